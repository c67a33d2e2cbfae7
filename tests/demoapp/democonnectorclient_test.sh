#!/bin/bash
# The connector end to end from a plain C99 client that uses only the
# connector's exports (tests/zelkaclient/connectorclient.c): it connects
# with a minted tenant token to Prosody over a secure WebSocket and the
# demo's conference host and media router, gets onSuccess, sends a chat
# line, and after ZelkaConnectorDisconnect hears onDisconnected with the
# reason Disconnected.
#
#   democonnectorclient_test.sh SOURCE_DIR BUILD_DIR CLIENT_PROGRAM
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
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

((EUID == 0)) || skip "namespaces need root"
command -v ip >/dev/null || skip "iproute2 is missing"
command -v prosody >/dev/null || skip "prosody is missing"
command -v openssl >/dev/null || skip "openssl is missing"
HOST_PROGRAM="$BUILD/demo/zelka-demo-host"
[[ -x "$HOST_PROGRAM" ]] || skip "$HOST_PROGRAM is not built"
[[ -x "$CLIENT" ]] || skip "$CLIENT is not built"

SERVER_NS="zc$$-server"
CLIENT_NS="zc$$-client"
NAMESPACES=()
PIDS=()
RUN=$(mktemp -d "${TMPDIR:-/tmp}/democonnector.XXXXXX")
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
ip link add "zc$$-s" netns "$SERVER_NS" type veth peer name "zc$$-c" netns "$CLIENT_NS" ||
  fail "no veth pair between the namespaces"
ip -n "$SERVER_NS" addr add 192.0.2.1/24 dev "zc$$-s"
ip -n "$CLIENT_NS" addr add 192.0.2.2/24 dev "zc$$-c"
for ns in "$SERVER_NS" "$CLIENT_NS"; do
  # No IPv6 on the pair: a link-local address that appears a second after
  # the link comes up is a change of interfaces the client's watcher reports,
  # and a login in flight then ends as a lost connection.
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 \
    net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
  ip -n "$ns" link set lo up
  mkdir -p "/etc/netns/$ns"
done
ip -n "$SERVER_NS" link set "zc$$-s" up
ip -n "$CLIENT_NS" link set "zc$$-c" up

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
timeout -k 5 120 ip netns exec "$CLIENT_NS" "$CLIENT" "$DOMAIN:443" "@$TOKEN_FILE" demo \
  "$RUN/prosody/ca.crt" 3>"$RUN/client.txt" >"$RUN/client.log" 2>&1
status=$?
got=$(cat "$RUN/client.txt")
echo "client (status $status):"
sed 's/^/  /' "$RUN/client.txt"
expected=$'registered\nsuccess\ndisconnected 0\ndone'
if [[ $status -ne 0 || "$got" != "$expected" ]]; then
  grep -m1 -A24 "ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|runtime error:" "$RUN/client.log"
  grep " ERR: \| WRN: " "$RUN/client.log" | tail -20
  fail "expected: $(tr '\n' ' ' <<<"$expected")"
fi
# The host saw it: the client joined its room's conference and was
# accepted. The host writes its transcript whole when it stops.
kill "$HOST_PID" 2>/dev/null
wait "$HOST_PID" 2>/dev/null
for part in "<cJoin " 'reply result="200"' 'from="C99 client"'; do
  grep -q -- "$part" "$RUN/cmcp.xml" 2>/dev/null ||
    fail "the conference host's transcript has no $part: $(head -c 2000 "$RUN/cmcp.xml" 2>/dev/null; tail -5 "$RUN/host.log")"
done
if grep -q "ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|runtime error:" "$RUN/client.log"; then
  grep -m1 -A24 "ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|runtime error:" "$RUN/client.log"
  fail "a sanitizer report in the client"
fi
