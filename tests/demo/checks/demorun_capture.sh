#!/bin/bash
# One run of the demo's CI variant kept for the independent checks
# (demorun_check.py): ./scripts/demo --ci with this tree's programs while
# dumpcap captures the UDP of the server namespace's link, so that every
# datagram between the endpoints and the media router is seen once.
#
#   demorun_capture.sh SOURCE_DIR BUILD_DIR OUT
#
# A second capture inside the server namespace takes its loopback's
# component link (Prosody to the conference host, clear XML): the Jingle
# the host answers, which names the payload types the legs agreed.
# Leaves OUT/run (the demo's run directory: the router's dumps, the logs,
# the summaries), OUT/capture.pcapng, OUT/signalling.pcapng and
# OUT/demo.out; whether the demo
# itself held is demoapp_ci's business, so only a run that left nothing to
# check fails here. Exit 77 (skipped, reason logged and kept in
# OUT/skipped for the checks) where namespaces, dumpcap or the programs
# are missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
OUT=$3
source "$SOURCE/scripts/lib/children.sh"
rm -rf "$OUT"
mkdir -p "$OUT"
chmod 700 "$OUT"
skip() { echo "SKIPPED: $*"; echo "$*" >"$OUT/skipped"; exit 77; }

((EUID == 0)) || skip "namespaces need root"
command -v ip >/dev/null || skip "iproute2 is missing"
command -v prosody >/dev/null || skip "prosody is missing"
[[ -x /usr/bin/dumpcap ]] || skip "dumpcap (tshark) is missing"
probe="zdc-probe-$$"
ip netns add "$probe" 2>/dev/null || skip "no CAP_NET_ADMIN: namespaces cannot be made"
ip netns delete "$probe"
for p in demo/zelka-demo-host demo/zelka-demo-endpoint; do
  [[ -x "$BUILD/$p" ]] || skip "$BUILD/$p is not built"
done

# A tenth of a second for the polling loops below, without a process of its
# own: read waits out its timeout on a pipe that nothing writes to.
exec {TICK_FD}<> <(:)
tick() { read -r -t 0.1 -u "$TICK_FD" _ || true; }
DEMO=""
CAPTURE=""
SIGNALLING=""
stop() {
  # Only what is still this shell's child: an ended one's id may be another's.
  [[ -n "$CAPTURE" ]] && { signal_children INT "$CAPTURE"; wait "$CAPTURE" 2>/dev/null; }
  [[ -n "$SIGNALLING" ]] && { signal_children INT "$SIGNALLING"; wait "$SIGNALLING" 2>/dev/null; }
  [[ -n "$DEMO" ]] && { signal_children TERM "$DEMO"; wait "$DEMO" 2>/dev/null; }
}
trap stop EXIT
trap 'exit 130' INT TERM

# The demo runs as a child of its own (no timeout wrapper), so that its
# process id names its links; the bound is kept here (300 s).
ZELKA_DEMO_RUN="$OUT/run" "$SOURCE/scripts/demo" --ci --build "$BUILD" >"$OUT/demo.out" 2>&1 &
DEMO=$!
# The server's end of its link is zd1-<the demo's pid> (the demo names its
# links zdN-PID, the server first; other demos may run beside it); it
# exists from the network stage on, seconds before the endpoints start
# their media.
link=""
for ((i = 0; i < 600; ++i)); do
  child_alive "$DEMO" || break
  if ip link show "zd1-$DEMO" >/dev/null 2>&1; then
    link="zd1-$DEMO"
    break
  fi
  tick
done
if [[ -z "$link" ]]; then
  wait "$DEMO"
  DEMO=""
  cat "$OUT/demo.out"
  echo "FAILED: the demo made no server link to capture"
  exit 1
fi
/usr/bin/dumpcap -q -i "$link" -f udp -w "$OUT/capture.pcapng" >"$OUT/dumpcap.log" 2>&1 &
CAPTURE=$!
# The namespace's loopback is up once the network stage has ended; the
# host connects to Prosody seconds after that.
for ((i = 0; i < 600; ++i)); do
  child_alive "$DEMO" || break
  grep -q "stage prosody" "$OUT/demo.out" && break
  tick
done
ip netns exec "zd${link#zd1-}-server" /usr/bin/dumpcap -q -i lo -f "tcp port 5347" \
  -w "$OUT/signalling.pcapng" >"$OUT/dumpcap-signalling.log" 2>&1 &
SIGNALLING=$!
echo "capturing UDP on $link and the component link in zd${link#zd1-}-server"
# The capture ends once the endpoints have (the table stage) or the demo.
for ((i = 0; i < 3000; ++i)); do
  child_alive "$DEMO" || break
  grep -q "stage table" "$OUT/demo.out" && break
  tick
done
signal_children INT "$CAPTURE" "$SIGNALLING"
wait "$CAPTURE" "$SIGNALLING"
CAPTURE=""
SIGNALLING=""
# The demo stops everything it started however it ends; 300 s in all.
for ((i = 0; i < 3000; ++i)); do
  child_alive "$DEMO" || break
  tick
done
signal_children TERM "$DEMO"
wait "$DEMO"
status=$?
DEMO=""
cat "$OUT/demo.out"
echo "demo status $status"
# The run's keys, tokens and accounts are not the checks' business: they
# do not outlive it.
rm -rf "$OUT/run/prosody/tokens" "$OUT/run/prosody/data"
rm -f "$OUT/run/prosody/ca.key" "$OUT/run/prosody/server.key" "$OUT/run/prosody/component.secret"
[[ -s "$OUT/capture.pcapng" ]] || { cat "$OUT/dumpcap.log"; echo "FAILED: nothing captured"; exit 1; }
compgen -G "$OUT/run/dumps/*.rtp" >/dev/null || { echo "FAILED: the router dumped nothing"; exit 1; }
echo "kept: $OUT/capture.pcapng, $OUT/run"
