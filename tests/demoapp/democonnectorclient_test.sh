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
# second one (demonetns.sh). Exit 77 (skipped, reason logged) where
# namespaces cannot be made or a program is missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
CLIENT=$3
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[[ -x "$CLIENT" ]] || skip "$CLIENT is not built"
source "$SOURCE/tests/demoapp/demonetns.sh"
demo_namespaces zc democonnector
demo_servers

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
  grep -m1 -A24 "ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:" "$RUN/client.log"
  grep " ERR: \| WRN: " "$RUN/client.log" | tail -20
  fail "expected: $(tr '\n' ' ' <<<"$expected")"
fi
# The host saw it: the client joined its room's conference and was
# accepted. The host writes its transcript whole when it stops.
signal_children TERM "$HOST_PID"
wait "$HOST_PID" 2>/dev/null
for part in "<cJoin " 'reply result="200"' 'from="C99 client"'; do
  grep -q -- "$part" "$RUN/cmcp.xml" 2>/dev/null ||
    fail "the conference host's transcript has no $part: $(head -c 2000 "$RUN/cmcp.xml" 2>/dev/null; tail -5 "$RUN/host.log")"
done
if grep -q "ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:" "$RUN/client.log"; then
  grep -m1 -A24 "ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:" "$RUN/client.log"
  fail "a sanitizer report in the client"
fi
