#!/bin/bash
# Automatic reconnection over a real outage: the C99 client of
# tests/zelkaclient/reconnectclient.c joins the demo's conference (Prosody
# over a secure WebSocket, the demo's conference host and media router)
# with automatic reconnection on (back-off 5 s, 4 attempts), and then the
# link between its namespace and the servers' fails in one of two ways:
#
#   down  the client's adapter goes down for 5 s. Its address leaves the
#         machine's interfaces, so every connection bound to it ends at
#         once: the XMPP stream is lost, the user is logged out with
#         ConnectionLost and the connector ends the conference
#         (onDisconnected ConnectionLost); nothing reconnects, and a
#         reconnection the room may have begun ends as conference lost.
#   drop  the adapters stay up and everything crossing the link is dropped
#         (nftables in both namespaces) for 35 s, past the room's 30 s
#         media watchdog; the XMPP stream outlives it, so the client hears
#         OnReconnecting for its first attempt (5 s; an attempt made while
#         the link is still silent fails and the next waits twice as
#         long), then OnReconnected, and a disconnect of its own ends with
#         Disconnected.
#
#   demoreconnect_test.sh SOURCE_DIR BUILD_DIR CLIENT_PROGRAM MODE
#
# The servers run in a network namespace of their own and the client in a
# second one, joined by a veth pair with TEST-NET-1 addresses (RFC 5737)
# that route nowhere else; both are removed at the end, and every process
# started here is stopped by its id. Exit 77 (skipped, reason logged)
# where namespaces cannot be made or a program is missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
CLIENT=$3
MODE=${4:-down}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

((EUID == 0)) || skip "namespaces need root"
command -v ip >/dev/null || skip "iproute2 is missing"
command -v prosody >/dev/null || skip "prosody is missing"
command -v openssl >/dev/null || skip "openssl is missing"
HOST_PROGRAM="$BUILD/demo/zelka-demo-host"
[[ -x "$HOST_PROGRAM" ]] || skip "$HOST_PROGRAM is not built"
[[ -x "$CLIENT" ]] || skip "$CLIENT is not built"
[[ $MODE == down || $MODE == drop ]] || fail "unknown mode $MODE"
if [[ $MODE == drop ]]; then
  command -v nft >/dev/null || skip "nftables is missing"
  # TCP's retransmissions double up to two minutes by default: after 35 s
  # of silence the XMPP stream would resume only up to a minute after the
  # link did, past the last attempt. Capped at 1 s it resumes at once.
  [[ -e /proc/sys/net/ipv4/tcp_rto_max_ms ]] ||
    skip "this kernel cannot cap TCP's retransmission time-out (net.ipv4.tcp_rto_max_ms)"
fi

SERVER_NS="zr$$-server"
CLIENT_NS="zr$$-client"
NAMESPACES=()
PIDS=()
RUN=$(mktemp -d "${TMPDIR:-/tmp}/demoreconnect.XXXXXX")
chmod 700 "$RUN"
cleanup() {
  local status=$?
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${NAMESPACES[@]}"; do
    ip netns delete "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  rm -rf "$RUN"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$SERVER_NS" 2>/dev/null || skip "no CAP_NET_ADMIN: namespaces cannot be made"
NAMESPACES+=("$SERVER_NS")
ip netns add "$CLIENT_NS" || fail "namespace $CLIENT_NS cannot be made"
NAMESPACES+=("$CLIENT_NS")
ip link add "zr$$-s" netns "$SERVER_NS" type veth peer name "zr$$-c" netns "$CLIENT_NS" ||
  fail "no veth pair between the namespaces"
ip -n "$SERVER_NS" addr add 192.0.2.1/24 dev "zr$$-s"
ip -n "$CLIENT_NS" addr add 192.0.2.2/24 dev "zr$$-c"
for ns in "$SERVER_NS" "$CLIENT_NS"; do
  # No IPv6 on the pair: a link-local address that appears a second after
  # the link comes up is a change of interfaces the client's watcher reports,
  # and a login in flight then ends as a lost connection.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
    net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
  # With retransmissions a second apart, TCP would give the stream up after
  # its usual 15 of them; 120 hold it through the outage.
  [[ $MODE == drop ]] && { ip netns exec "$ns" sysctl -qw net.ipv4.tcp_rto_max_ms=1000 \
    net.ipv4.tcp_retries2=120 || fail "TCP's retransmissions cannot be set in $ns"; }
  ip -n "$ns" link set lo up
  mkdir -p "/etc/netns/$ns"
done
ip -n "$SERVER_NS" link set "zr$$-s" up
ip -n "$CLIENT_NS" link set "zr$$-c" up

NAMES=$(python3 "$SOURCE/demo/tools/zelkademonames.py") || fail "the demo's names cannot be read"
name() { sed -n "s/^$1=//p" <<<"$NAMES"; }
DOMAIN=$(name ZELKA_DEMO_DOMAIN)
ROOMS=$(name ZELKA_DEMO_ROOMS_DOMAIN)
for ns in "${NAMESPACES[@]}"; do
  printf '127.0.0.1 localhost\n192.0.2.1 %s %s\n' "$DOMAIN" "$ROOMS" >"/etc/netns/$ns/hosts"
done

# Waits up to $3 seconds for a TCP port ($2 = address:port) in namespace $1.
wait_port() {
  local ns=$1 where=$2 bound=$3 i
  for ((i = 0; i < bound * 10; ++i)); do
    ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/${where%:*}/${where#*:}" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $3 seconds for a line in a file.
wait_line() {
  local file=$1 line=$2 bound=$3 i
  for ((i = 0; i < bound * 10; ++i)); do
    grep -qx "$line" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

python3 "$SOURCE/demo/prosody/zelka-demo-prosody" --run "$RUN/prosody" --address 192.0.2.1 \
  --c2s-port 5222 --https-port 443 --component-port 5347 >/dev/null ||
  fail "the Prosody configuration could not be written"
python3 "$SOURCE/demo/tools/zelka-demo-token" --run "$RUN/prosody" --user c99 >/dev/null ||
  fail "no tenant token could be minted"
TOKEN_FILE="$RUN/prosody/tokens/c99.token"
[[ -s "$TOKEN_FILE" ]] || fail "the token tool wrote no $TOKEN_FILE"

ip netns exec "$SERVER_NS" prosody --config "$RUN/prosody/prosody.cfg.lua" -F \
  >"$RUN/prosody.out" 2>&1 &
PIDS+=($!)
wait_port "$SERVER_NS" 192.0.2.1:443 20 && wait_port "$SERVER_NS" 192.0.2.1:5347 20 ||
  fail "prosody did not open its ports within 20 s: $(tail -5 "$RUN/prosody.out")"
ip netns exec "$SERVER_NS" "$HOST_PROGRAM" --server 192.0.2.1:5347 \
  --secret-file "$RUN/prosody/component.secret" --bind 192.0.2.1 --transcript "$RUN/cmcp.xml" \
  >"$RUN/host.out" 2>"$RUN/host.log" &
HOST_PID=$!
PIDS+=($HOST_PID)
wait_line "$RUN/host.out" ready 20 || fail "the conference host did not sign in: $(tail -5 "$RUN/host.log")"

# The client reports on descriptor 3; the token reaches it as a file name,
# never on a command line.
timeout -k 5 200 ip netns exec "$CLIENT_NS" "$CLIENT" "$DOMAIN:443" "@$TOKEN_FILE" demo \
  "$RUN/prosody/ca.crt" 3>"$RUN/client.txt" >"$RUN/client.log" 2>&1 &
CLIENT_PID=$!
PIDS+=($CLIENT_PID)
wait_line "$RUN/client.txt" success 60 ||
  fail "the client did not join: $(cat "$RUN/client.txt"; grep " ERR: " "$RUN/client.log" | tail -5)"
# Media flows for a moment, then the link fails.
sleep 2
case $MODE in
  down)
    ip -n "$CLIENT_NS" link set "zr$$-c" down || fail "the client's link cannot be taken down"
    sleep 5
    ip -n "$CLIENT_NS" link set "zr$$-c" up || fail "the client's link cannot be brought up"
    ;;
  drop)
    # Dropped on arrival at either end, so that no sender sees an error:
    # to both sides the peer has simply gone quiet.
    for side in "$SERVER_NS:zr$$-s" "$CLIENT_NS:zr$$-c"; do
      ip netns exec "${side%%:*}" nft -f - <<NFT || fail "no nftables rule in ${side%%:*}"
table inet zroutage {
  chain input { type filter hook input priority 0; policy accept; iifname "${side#*:}" drop; }
}
NFT
    done
    sleep 35
    for ns in "$SERVER_NS" "$CLIENT_NS"; do
      ip netns exec "$ns" nft delete table inet zroutage || fail "the rule in $ns cannot be removed"
    done
    ;;
esac
wait "$CLIENT_PID"
status=$?
got=$(cat "$RUN/client.txt")
echo "client (status $status):"
sed 's/^/  /' "$RUN/client.txt"
sanitizer() {
  grep -q "ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|runtime error:" "$RUN/client.log"
}
explain() {
  sanitizer && grep -m1 -A24 "ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|runtime error:" "$RUN/client.log"
  grep " ERR: \| WRN: \|ZelkaReconnect\|ConnectorOnLoggedOut\|Media disabled" "$RUN/client.log" | tail -40
  fail "$1"
}
[[ $status -eq 0 ]] || explain "the client ended with status $status"
# Reconnecting lines aside, the outcome in order.
outcome=$(grep -v '^reconnecting ' <<<"$got" | tr '\n' ' ')
case $MODE in
  down)
    # A reconnection the room may have begun before the stream's loss was
    # known ends as conference lost (cancelled: MediaFailed, 14) when the connector ends.
    [[ $outcome == "success disconnected 1 done " || $outcome == "success lost 14 disconnected 1 done " ]] ||
      explain "expected success, (lost 14,) disconnected 1 (ConnectionLost), done"
    ;;
  drop)
    grep -q "^reconnecting 1 5 " <<<"$got" && [[ $outcome == "success reconnected disconnected 0 done " ]] ||
      explain "expected success, reconnecting 1 5 ..., reconnected, disconnected 0, done"
    ;;
esac
sanitizer && explain "a sanitizer report in the client"
echo "outage ($MODE) outcome as expected"
exit 0
