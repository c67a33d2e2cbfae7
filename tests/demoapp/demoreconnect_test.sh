#!/bin/bash
# Automatic reconnection over a real outage: the C99 client of
# tests/zelkaclient/reconnectclient.c joins the demo's conference (Prosody
# over a secure WebSocket, the demo's conference host and media router)
# with automatic reconnection on (back-off 5 s, 4 attempts), and then the
# link between its namespace and the servers' fails, or the XMPP server
# stops, in one of these ways:
#
#   down  the client's adapter goes down for 5 s. Its address leaves the
#         machine's interfaces, so every connection bound to it ends at
#         once: the XMPP stream is lost and the user is logged out with
#         ConnectionLost. With automatic reconnection on, the connector
#         signs in again (OnReconnecting per attempt) once the link is back;
#         the conference host, whose own connection went with the link's
#         other end, is started again as a supervisor would, and the client
#         hears OnReconnected; a disconnect of its own ends with
#         Disconnected.
#   drop  the adapters stay up and everything crossing the link is dropped
#         (nftables in both namespaces) for 35 s, past the room's 30 s
#         media watchdog; the XMPP stream outlives it, so the client hears
#         OnReconnecting for its first attempt (5 s; an attempt made while
#         the link is still silent fails and the next waits twice as
#         long), then OnReconnected, and a disconnect of its own ends with
#         Disconnected.
#   xmppstop, xmppkill
#         Prosody is stopped (SIGTERM, or SIGKILL) under the client, which
#         has a virtual camera of its own selected and automatic
#         reconnection off: the server's stop is the user's logout, which
#         unwinds the conference (the camera's senders let go while the
#         room's media stops) without a crash or a sanitizer report, and
#         ends with onDisconnected ConnectionLost. Prosody's stream
#         management keeps a resumable session through its own stop: it
#         closes the connection under the stream rather than the stream,
#         so that the client may resume once it is back; the client tries
#         at once, finds no server and reports the connection lost. (A
#         server without stream management closes the stream, Terminated.)
#   hostrestart
#         the conference host (and its media router) is killed and started
#         again 5 s later, knowing nothing of the room: the client's media
#         stops, it hears OnReconnecting, enters the room again when the
#         new host refuses it as a stranger, gets a new media route and
#         hears OnReconnected; a disconnect of its own ends with
#         Disconnected.
#   xmpprestart
#         Prosody is stopped (SIGTERM) under the client, which has
#         automatic reconnection on, and started again 5 s later with the
#         conference host after it: the server's logout is not the end,
#         the client hears OnReconnecting, signs in again with the same
#         token, joins the room again and hears OnReconnected; a
#         disconnect of its own ends with Disconnected.
#
#   demoreconnect_test.sh SOURCE_DIR BUILD_DIR CLIENT_PROGRAM MODE
#
# The servers run in a network namespace of their own and the client in a
# second one (demonetns.sh). Exit 77 (skipped, reason logged) where
# namespaces cannot be made or a program is missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
CLIENT=$3
MODE=${4:-down}
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[[ -x "$CLIENT" ]] || skip "$CLIENT is not built"
[[ $MODE =~ ^(down|drop|xmppstop|xmppkill|hostrestart|xmpprestart)$ ]] || fail "unknown mode $MODE"
if [[ $MODE == drop ]]; then
  command -v nft >/dev/null || skip "nftables is missing"
  # TCP's retransmissions double up to two minutes by default: after 35 s
  # of silence the XMPP stream would resume only up to a minute after the
  # link did, past the last attempt. Capped at 1 s it resumes at once.
  [[ -e /proc/sys/net/ipv4/tcp_rto_max_ms ]] ||
    skip "this kernel cannot cap TCP's retransmission time-out (net.ipv4.tcp_rto_max_ms)"
fi

source "$SOURCE/tests/demoapp/demonetns.sh"
demo_namespaces zr demoreconnect
if [[ $MODE == drop ]]; then
  # With retransmissions a second apart, TCP would give the stream up after
  # its usual 15 of them; 120 hold it through the outage. Set before any
  # socket is made: a socket takes the cap when it is created.
  for ns in "$SERVER_NS" "$CLIENT_NS"; do
    ip netns exec "$ns" sysctl -qw net.ipv4.tcp_rto_max_ms=1000 net.ipv4.tcp_retries2=120 ||
      fail "TCP's retransmissions cannot be set in $ns"
  done
fi
demo_servers

# The client reports on descriptor 3; the token reaches it as a file name,
# never on a command line.
OPTIONS=""
[[ $MODE == xmppstop || $MODE == xmppkill ]] && OPTIONS=cm
# (no camera: its senders meet the room-lock cycle under ThreadSanitizer that the
# xmppstop runs show, which is not this road's)
timeout -k 5 200 ip netns exec "$CLIENT_NS" "$CLIENT" "$DOMAIN:443" "@$TOKEN_FILE" demo \
  "$RUN/prosody/ca.crt" $OPTIONS 3>"$RUN/client.txt" >"$RUN/client.log" 2>&1 &
CLIENT_PID=$!
PIDS+=($CLIENT_PID)
wait_line "$RUN/client.txt" success 60 ||
  fail "the client did not join: $(cat "$RUN/client.txt"; grep " ERR: " "$RUN/client.log" | tail -5)"
# Media flows for a moment, then the link fails.
sleep 2
case $MODE in
  down)
    ip -n "$CLIENT_NS" link set "$CLIENT_LINK" down || fail "the client's link cannot be taken down"
    sleep 5
    ip -n "$CLIENT_NS" link set "$CLIENT_LINK" up || fail "the client's link cannot be brought up"
    wait_running "$SERVER_NS" "$SERVER_LINK" 10 || fail "the servers' link did not come up again"
    if ! child_alive "$HOST_PID"; then
      wait "$HOST_PID" 2>/dev/null
      demo_host
    fi
    ;;
  drop)
    # Dropped on arrival at either end, so that no sender sees an error:
    # to both sides the peer has simply gone quiet.
    for side in "$SERVER_NS:$SERVER_LINK" "$CLIENT_NS:$CLIENT_LINK"; do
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
  xmppstop | xmppkill)
    signal=TERM
    [[ $MODE == xmppkill ]] && signal=KILL
    child_alive "$PROSODY_PID" || fail "prosody ended before it was stopped"
    signal_children "$signal" "$PROSODY_PID"
    wait "$PROSODY_PID" 2>/dev/null
    ;;
  hostrestart)
    child_alive "$HOST_PID" || fail "the host ended before it was stopped"
    signal_children KILL "$HOST_PID"
    wait "$HOST_PID" 2>/dev/null
    sleep 5
    demo_host
    ;;
  xmpprestart)
    child_alive "$PROSODY_PID" || fail "prosody ended before it was stopped"
    signal_children TERM "$PROSODY_PID"
    wait "$PROSODY_PID" 2>/dev/null
    # The host leaves when its server does.
    wait "$HOST_PID" 2>/dev/null
    sleep 5
    demo_prosody
    demo_host
    ;;
esac
wait "$CLIENT_PID"
status=$?
got=$(cat "$RUN/client.txt")
echo "client (status $status):"
sed 's/^/  /' "$RUN/client.txt"
sanitizer() {
  grep -q "ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:" "$RUN/client.log"
}
explain() {
  # The first report whole (up to its summary line), the library's log
  # lines between its stacks left out.
  sanitizer && sed -n '/ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:/,/^SUMMARY: /p' \
    "$RUN/client.log" | grep -v "^20[0-9][0-9]-" | head -200
  grep " ERR: \| WRN: \|ZelkaReconnect\|ConnectorOnLoggedOut\|Media disabled" "$RUN/client.log" | tail -40
  fail "$1"
}
[[ $status -eq 0 ]] || explain "the client ended with status $status"
# Reconnecting lines aside, the outcome in order.
outcome=$(grep -v '^reconnecting ' <<<"$got" | tr '\n' ' ')
case $MODE in
  down)
    grep -q "^reconnecting 1 5 " <<<"$got" && [[ $outcome == "success reconnected disconnected 0 done " ]] ||
      explain "expected success, reconnecting 1 5 ..., reconnected, disconnected 0, done"
    ;;
  drop)
    grep -q "^reconnecting 1 5 " <<<"$got" && [[ $outcome == "success reconnected disconnected 0 done " ]] ||
      explain "expected success, reconnecting 1 5 ..., reconnected, disconnected 0, done"
    ;;
  xmppstop)
    [[ $got == $'success\ndisconnected 1\ndone' ]] || explain "expected success, disconnected 1 (ConnectionLost), done"
    grep -q "Stream with .* not resumed" "$RUN/client.log" ||
      explain "the client did not try to resume the stream the server left open"
    ;;
  xmppkill)
    [[ $got == $'success\ndisconnected 1\ndone' ]] || explain "expected success, disconnected 1 (ConnectionLost), done"
    ;;
  hostrestart | xmpprestart)
    grep -q "^reconnecting 1 5 " <<<"$got" && [[ $outcome == "success reconnected disconnected 0 done " ]] ||
      explain "expected success, reconnecting 1 5 ..., reconnected, disconnected 0, done"
    ;;
  *)
    fail "no expectation for $MODE"
    ;;
esac
sanitizer && explain "a sanitizer report in the client"
echo "outage ($MODE) outcome as expected"
exit 0
