#!/bin/bash
# An outside participant in the demo's conference: ./scripts/demo --ci
# --outside, the library's endpoint A beside tests/outside/outsideclient.py
# in B's namespace (python3-slixmpp and python3-aiortc: a MUC join and a
# standard Jingle offer with aiortc's own payload numbers), through
# Prosody, the conference host and the media router of this build tree.
#
#   outside_test.sh SOURCE_DIR BUILD_DIR [--stack aiortc|webrtcbin] [--loss PERCENT]
#
# The demo's CI check decides (tests/demoapp/democi_test.sh): both sides
# connect and leave cleanly, each reads back from the pixels at least 90 %
# of the video frames the other sent in its run, each hears the other's
# tone in the samples it decoded, and each gets the other's three chat
# lines. --loss PERCENT drops that share of the UDP datagrams each way on
# the outside client's link (nft in its namespace), where lost video is
# asked for again on both sides. --stack webrtcbin has GStreamer's webrtcbin
# (tests/outside/webrtcbinclient.py) take part in aiortc's place. The
# outside clients are stock: nothing in them makes up for the library.
# Exit 77 (skipped, reason logged) where namespaces cannot be made, the
# servers are missing or python3 lacks a module the client imports.
set -uo pipefail
SOURCE=$1
BUILD=$2
shift 2
ARGS=(--outside)
STACK=aiortc
if [[ "${1-}" == --stack ]]; then
  STACK=$2
  ARGS+=(--outside-stack "$2")
  shift 2
fi
if [[ "${1-}" == --loss ]]; then
  ARGS+=(--outside-loss "$2")
  shift 2
fi
skip() { echo "SKIPPED: $*"; exit 77; }

if [[ $STACK == webrtcbin ]]; then
  /usr/bin/python3 -c 'import gi, numpy, slixmpp; gi.require_version("GstWebRTC", "1.0"); from gi.repository import GstWebRTC' 2>/dev/null ||
    skip "python3 cannot import gi (GstWebRTC), numpy and slixmpp (install python3-gi gir1.2-gst-plugins-bad-1.0 gstreamer1.0-plugins-bad gstreamer1.0-nice python3-numpy python3-slixmpp)"
else
  for module in aiortc av numpy slixmpp; do
    /usr/bin/python3 -c "import $module" 2>/dev/null ||
      skip "python3 cannot import $module (install python3-aiortc python3-av python3-numpy python3-slixmpp)"
  done
fi
((${#ARGS[@]} == 1)) || command -v nft >/dev/null || skip "nft is missing (install nftables)"
exec "$SOURCE/tests/demoapp/democi_test.sh" "$SOURCE" "$BUILD" --percent 90 "${ARGS[@]}"
