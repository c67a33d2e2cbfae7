#!/bin/bash
# The demo's impairment relay between two namespaces the test makes: with
# no loss every UDP datagram and a TCP connection get through; with all UDP
# dropped none does, while TCP still connects; the report counts both
# directions. Behind its drop-tail bottleneck (100 kbit/s, a 50 ms queue,
# timing noise) a burst ten times the rate gets through in part and the
# rest is counted as dropped at the bottleneck, while TCP still connects.
# A direction's rate of its own holds that direction alone: with only the
# down direction narrow every datagram up gets through and the up
# direction has no bottleneck; with --rate wide and the up direction's own
# rate narrow, the burst up is cut as behind --rate alone.
# (Its delay is not timed here: no timing in pass conditions.)
#
#   demorelay_test.sh SOURCE_DIR
#
# Exit 77 (skipped, reason logged) where namespaces or TUN devices cannot
# be made.
set -uo pipefail
SOURCE=$1
source "$SOURCE/scripts/lib/children.sh"
skip() { echo "SKIPPED: $*"; exit 77; }
((EUID == 0)) || skip "namespaces need root"
command -v ip >/dev/null || skip "iproute2 is missing"
[[ -c /dev/net/tun ]] || skip "no /dev/net/tun"

TAG="zrt$$"
INNER="$TAG-in" OUTER="$TAG-out"
ip netns add "$INNER" 2>/dev/null || skip "no CAP_NET_ADMIN: namespaces cannot be made"
ip netns add "$OUTER" || { ip netns delete "$INNER"; skip "a second namespace cannot be made"; }
DIR=$(mktemp -d "${TMPDIR:-/tmp}/demorelay.XXXXXX")
RELAY=""
cleanup() {
  [[ -n "$RELAY" ]] && signal_children TERM "$RELAY"
  ip netns delete "$INNER" 2>/dev/null
  ip netns delete "$OUTER" 2>/dev/null
  rm -rf "$DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for ns in "$INNER" "$OUTER"; do ip -n "$ns" link set lo up; done
# The loopback device holds each side's address, as eth0 does in the demo.
ip -n "$INNER" addr add 192.0.2.2/32 dev lo && ip -n "$OUTER" addr add 192.0.2.1/32 dev lo ||
  skip "addresses cannot be added"

# run LOSS [RELAY_ARGUMENT ...]: the relay at that loss; prints what came through.
run() {
  local loss=$1
  shift
  rm -f "$DIR/ready" "$DIR/report"
  /usr/bin/python3 "$SOURCE/demo/relay/zelka-demo-relay" --inner "$INNER" --outer "$OUTER" --name zdr \
    --loss "$loss" --seed 1 "$@" --ready "$DIR/ready" --report "$DIR/report" 2>"$DIR/relay.log" &
  RELAY=$!
  for ((i = 0; i < 100; ++i)); do [[ -s "$DIR/ready" ]] && break; sleep 0.1; done
  [[ -s "$DIR/ready" ]] || { cat "$DIR/relay.log"; echo "FAILED: the relay did not start"; exit 1; }
  for ns in "$INNER" "$OUTER"; do
    ip netns exec "$ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.zdr.rp_filter=0
    ip -n "$ns" link set zdr up
  done
  ip -n "$INNER" route add 192.0.2.1/32 dev zdr src 192.0.2.2
  ip -n "$OUTER" route add 192.0.2.2/32 dev zdr src 192.0.2.1
  # The outer side listens (UDP echo count, one TCP accept); the inner sends.
  ip netns exec "$OUTER" timeout 20 /usr/bin/python3 -c '
import socket, sys
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("192.0.2.1", 40000))
t = socket.socket(); t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(("192.0.2.1", 40001)); t.listen(1)
open(sys.argv[1], "w").write("listening\n")
c, _ = t.accept(); c.recv(16); c.close()
u.settimeout(1.0); n = 0
try:
    while True:
        u.recv(2048); n += 1
except socket.timeout:
    pass
open(sys.argv[1], "a").write("udp %d\n" % n)
' "$DIR/outer.txt" &
  local listener=$!
  for ((i = 0; i < 100; ++i)); do [[ -s "$DIR/outer.txt" ]] && break; sleep 0.1; done
  ip netns exec "$INNER" timeout 20 /usr/bin/python3 -c '
import socket, time
t = socket.create_connection(("192.0.2.1", 40001), timeout=10); t.sendall(b"go"); t.close()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(200):
    u.sendto(b"x" * 100, ("192.0.2.1", 40000)); time.sleep(0.001)
' || echo "tcp failed"
  wait "$listener"
  signal_children TERM "$RELAY"
  wait "$RELAY"
  RELAY=""
  grep '^udp' "$DIR/outer.txt"
  cat "$DIR/report"
  rm -f "$DIR/outer.txt"
}

status=0
got=$(run 0)
echo "loss 0: $got"
grep -qx 'udp 200' <<<"$got" || { echo "FAILED: not every datagram got through"; status=1; }
grep -q '^up packets [0-9]* udp 200 dropped 0$' <<<"$got" || { echo "FAILED: report"; status=1; }
grep -q 'tcp failed' <<<"$got" && { echo "FAILED: TCP did not connect"; status=1; }
got=$(run 100)
echo "loss 100: $got"
grep -qx 'udp 0' <<<"$got" || { echo "FAILED: datagrams got through"; status=1; }
grep -q '^up packets [0-9]* udp 200 dropped 200$' <<<"$got" || { echo "FAILED: report"; status=1; }
grep -q 'tcp failed' <<<"$got" && { echo "FAILED: TCP did not connect"; status=1; }
got=$(run 0 --rate 100 --queue 50 --jitter 5)
echo "bottleneck: $got"
through=$(sed -n 's/^udp \([0-9]*\)$/\1/p' <<<"$got")
tail_dropped=$(sed -n 's/^up packets [0-9]* udp 200 dropped 0 bottleneck dropped \([0-9]*\)$/\1/p' <<<"$got")
if [[ -z "$through" || -z "$tail_dropped" ]]; then
  echo "FAILED: report"; status=1
elif ((through == 0 || through >= 200 || tail_dropped == 0 || through + tail_dropped < 200)); then
  echo "FAILED: $through datagrams through and $tail_dropped dropped at the bottleneck, of 200"; status=1
fi
grep -q 'tcp failed' <<<"$got" && { echo "FAILED: TCP did not connect"; status=1; }
got=$(run 0 --down-rate 100 --queue 50 --jitter 5)
echo "narrow down only: $got"
grep -qx 'udp 200' <<<"$got" || { echo "FAILED: a narrow down direction held datagrams up"; status=1; }
grep -q '^up packets [0-9]* udp 200 dropped 0$' <<<"$got" || { echo "FAILED: report (up has no bottleneck)"; status=1; }
grep -q '^down packets [0-9]* udp 0 dropped 0 bottleneck dropped [0-9]*$' <<<"$got" ||
  { echo "FAILED: report (down has one)"; status=1; }
grep -q 'tcp failed' <<<"$got" && { echo "FAILED: TCP did not connect"; status=1; }
got=$(run 0 --rate 100000 --up-rate 100 --queue 50 --jitter 5)
echo "narrow up of its own: $got"
through=$(sed -n 's/^udp \([0-9]*\)$/\1/p' <<<"$got")
tail_dropped=$(sed -n 's/^up packets [0-9]* udp 200 dropped 0 bottleneck dropped \([0-9]*\)$/\1/p' <<<"$got")
if [[ -z "$through" || -z "$tail_dropped" ]]; then
  echo "FAILED: report"; status=1
elif ((through == 0 || through >= 200 || tail_dropped == 0 || through + tail_dropped < 200)); then
  echo "FAILED: $through datagrams through and $tail_dropped dropped at the up direction's own bottleneck, of 200"; status=1
fi
grep -q 'tcp failed' <<<"$got" && { echo "FAILED: TCP did not connect"; status=1; }
exit $status
