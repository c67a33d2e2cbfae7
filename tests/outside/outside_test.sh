#!/bin/bash
# An outside participant in the demo's conference: ./scripts/demo --ci
# --outside, the library's endpoint A beside tests/outside/outsideclient.py
# in B's namespace (python3-slixmpp and python3-aiortc: a MUC join and a
# standard Jingle offer with aiortc's own payload numbers), through
# Prosody, the conference host and the media router of this build tree.
#
#   outside_test.sh SOURCE_DIR BUILD_DIR [--percent N] [--stack aiortc|webrtcbin|chromium]
#                   [--loss PERCENT] [--seconds N] [--late SECONDS | --codecs h264-first |
#                    --ice-restart SECONDS | --also aiortc|webrtcbin|chromium]
#
# The demo's CI check decides (tests/demoapp/democi_test.sh): both sides
# connect and leave cleanly, each reads back from the pixels at least 90 %
# (--percent N) of the video frames the other sent in its run, each hears the other's
# tone in the samples it decoded, and each gets the other's three chat
# lines. --loss PERCENT drops that share of the UDP datagrams each way on
# the outside client's link (nft, where each arrives), where lost video is
# asked for again on both sides; --seconds N runs that long (8 s by
# default), where a share of frames counted over more of them varies less
# from run to run. --stack webrtcbin has GStreamer's webrtcbin
# (tests/outside/webrtcbinclient.py) take part in aiortc's place, --stack
# chromium a browser (headless Debian chromium over puppeteer-core running
# demo/web/participant: StanzaJS over XMPP over WebSocket, the browser's own
# WebRTC; its screenshot of the page checked too). The
# outside clients are stock: nothing in them makes up for the library
# (what a stock stack departs from a standard in is carried in the least
# code, marked).
# The cases tests/outside/outside_check.py then checks in the run's files:
# --late SECONDS (B joins that much later; its first picture within 1 s of
# its connection coming up), --codecs h264-first (B offers H264 before VP8
# under numbers that name other formats than the library's; the session
# goes on VP8), --ice-restart SECONDS (B, webrtcbin or chromium, restarts ICE that far
# into its run; new pairs within 1 s of the router's answer, the pictures
# going on), --also STACK (a second outside participant C of that stack:
# each of the three decodes at least 90 % of every other's frames, each
# outside one every sender on a track of its own).
# Exit 77 (skipped, reason logged) where namespaces cannot be made, the
# servers are missing, python3 lacks a module the client imports, or the
# browser's node, chromium or npm libraries are missing (demo/web/deps).
set -uo pipefail
SOURCE=$1
BUILD=$2
shift 2
ARGS=(--outside)
STACKS=(aiortc)
CHECK=""
PERCENT=90
while (($#)); do
  case "$1" in
    --percent) PERCENT=$2; shift 2 ;;
    --stack) STACKS[0]=$2; ARGS+=(--outside-stack "$2"); shift 2 ;;
    --loss) ARGS+=(--outside-loss "$2"); shift 2 ;;
    --seconds) ARGS+=(--seconds "$2"); shift 2 ;;
    --late) ARGS+=(--outside-late "$2"); CHECK=late; shift 2 ;;
    --codecs) ARGS+=(--outside-codecs "$2"); CHECK=h264-first; shift 2 ;;
    --ice-restart) ARGS+=(--outside-ice-restart "$2"); CHECK=restart; shift 2 ;;
    --also) STACKS+=("$2"); ARGS+=(--outside-also "$2"); CHECK=three; shift 2 ;;
    *) echo "outside_test.sh: unknown argument $1"; exit 2 ;;
  esac
done
skip() { echo "SKIPPED: $*"; exit 77; }

for stack in "${STACKS[@]}"; do
  if [[ $stack == chromium ]]; then
    why=$("$SOURCE/demo/web/deps" --check 2>&1) || skip "$why"
    # python3 runs the demo's tools and the aiortc participant beside it.
    continue
  elif [[ $stack == webrtcbin ]]; then
    /usr/bin/python3 -c 'import gi, numpy, slixmpp; gi.require_version("GstWebRTC", "1.0"); gi.require_version("Nice", "0.1"); from gi.repository import GstWebRTC, Nice' 2>/dev/null ||
      skip "python3 cannot import gi (GstWebRTC, Nice), numpy and slixmpp (install python3-gi gir1.2-gst-plugins-bad-1.0 gir1.2-nice-0.1 gstreamer1.0-plugins-bad gstreamer1.0-nice python3-numpy python3-slixmpp)"
  elif ! /usr/bin/python3 -c "import aiortc, av, numpy, slixmpp" 2>/dev/null; then
    # One interpreter for the four where they are there (an interpreter
    # that imports aiortc costs about 0.3 s of CPU); the one missing named
    # where they are not.
    for module in aiortc av numpy slixmpp; do
      /usr/bin/python3 -c "import $module" 2>/dev/null ||
        skip "python3 cannot import $module (install python3-aiortc python3-av python3-numpy python3-slixmpp)"
    done
  fi
done
[[ " ${ARGS[*]} " == *" --outside-loss "* ]] && { command -v nft >/dev/null || skip "nft is missing (install nftables)"; }
if [[ $CHECK == three ]]; then
  # Three participants: the CI check's table is one of two endpoints, so the
  # run is checked from its files alone.
  source "$SOURCE/tests/demoapp/demoprelude.sh"
  demo_prelude outside3
  ZELKA_DEMO_RUN="$RUN/run" timeout -k 10 300 "$SOURCE/scripts/demo" --ci --build "$BUILD" "${ARGS[@]}" \
    >"$RUN/demo.out" 2>&1
  status=$?
  cat "$RUN/demo.out"
  ((status == 0)) || echo "FAILED: the demo ended with status $status"
  /usr/bin/python3 "$SOURCE/tests/outside/outside_check.py" three "$RUN/run" && ((status == 0))
  exit
fi
# A browser's run keeps a screenshot of its page: checked in every case.
[[ -z $CHECK && " ${STACKS[*]} " == *" chromium "* ]] && CHECK=screenshot
[[ -n $CHECK ]] && export OUTSIDE_CHECK=$CHECK DEMO_CI_CHECK=$SOURCE/tests/outside/outside_check.py
exec "$SOURCE/tests/demoapp/democi_test.sh" "$SOURCE" "$BUILD" --percent "$PERCENT" "${ARGS[@]}"
