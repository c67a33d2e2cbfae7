#!/bin/bash
# Runs the example applications against the demo's servers (Prosody, the
# conference host and its media router), as a newcomer would run them:
#
#   examples_test.sh SOURCE_DIR BUILD_DIR EXAMPLES_DIR join_leave|send_and_draw
#
# join_leave: join_leave joins a room and leaves it. send_and_draw:
# draw_remote_video joins a room and waits for 30 remote pictures, then
# send_video joins it and sends its camera until the drawing ended (an
# interrupt); draw_remote_video must draw the pictures and write the last
# as a PGM file of the sent size and pattern, and both must leave cleanly.
#
# The servers run in a network namespace of their own and the examples in
# a second one (tests/demoapp/demonetns.sh, shared with the demo's other
# end-to-end tests). Exit 77 (skipped, reason logged) where namespaces
# cannot be made or a program is missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
EXAMPLES=$3
MODE=$4
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for program in join_leave send_video draw_remote_video; do
  [[ -x "$EXAMPLES/$program" ]] || skip "$EXAMPLES/$program is not built"
done
source "$SOURCE/tests/demoapp/demonetns.sh"
demo_namespaces ze "example_$MODE"
demo_servers
for user in sender receiver; do
  python3 "$SOURCE/demo/tools/zelka-demo-token" --run "$RUN/prosody" --user "$user" >/dev/null ||
    fail "no tenant token could be minted for $user"
done

sanitizer='ERROR: \(Address\|UndefinedBehavior\|Leak\)Sanitizer\|runtime error:'
# example NAME TOKEN ARGS...: becomes one example in the client namespace,
# bounded, its output in $RUN/NAME.out and $RUN/NAME.log (run it in the
# background or a subshell: a signal to that process reaches the example,
# and a SIGKILL follows 30 s later, past the example's own 20 s bound for
# leaving).
example() {
  local name=$1 token=$2
  shift 2
  exec timeout -k 30 150 ip netns exec "$CLIENT_NS" "$EXAMPLES/$name" "$DOMAIN:443" \
    "$RUN/prosody/tokens/$token.token" examples "$RUN/prosody/ca.crt" "$@" \
    >"$RUN/$name.out" 2>"$RUN/$name.log"
}
# check NAME STATUS: shows what the example printed; fails on a non-zero
# status or a sanitizer report.
check() {
  echo "$1 (status $2):"
  sed 's/^/  /' "$RUN/$1.out"
  if grep -q "$sanitizer" "$RUN/$1.log"; then
    grep -m1 -A24 "$sanitizer" "$RUN/$1.log"
    fail "a sanitizer report in $1"
  fi
  if [[ $2 -ne 0 ]]; then
    grep -v " DBG: \| INF: " "$RUN/$1.log" | tail -20
    fail "$1 ended with status $2"
  fi
}

case $MODE in
  join_leave)
    (example join_leave c99 1)
    check join_leave $?
    grep -qx "left room examples" "$RUN/join_leave.out" || fail "join_leave did not say it left"
    ;;
  send_and_draw)
    example draw_remote_video receiver "$RUN/last.pgm" 30 90 &
    RECEIVER_PID=$!
    PIDS+=($RECEIVER_PID)
    wait_line "$RUN/draw_remote_video.out" "joined room examples, waiting for 30 pictures" 70 ||
      { signal_children TERM "$RECEIVER_PID"; wait "$RECEIVER_PID"; check draw_remote_video 1; }
    example send_video sender 120 &
    SENDER_PID=$!
    PIDS+=($SENDER_PID)
    wait "$RECEIVER_PID"
    receiverStatus=$?
    signal_children INT "$SENDER_PID"
    wait "$SENDER_PID"
    senderStatus=$?
    check send_video $senderStatus
    check draw_remote_video $receiverStatus
    # The last picture is the sender's size: a binary PGM of 320x180.
    [[ "$(head -c 15 "$RUN/last.pgm" | tr '\n' ' ')" == "P5 320 180 255 " ]] ||
      fail "last.pgm is not a 320x180 picture: $(head -c 15 "$RUN/last.pgm" | od -c | head -2)"
    # ... and the sender's moving pattern, not a flat picture.
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read()[15:]
sys.exit(0 if len(d) == 320 * 180 and max(d) - min(d) > 100 else 1)' "$RUN/last.pgm" ||
      fail "last.pgm is flat: the sender's pattern did not come through"
    ;;
  *)
    fail "unknown mode $MODE"
    ;;
esac
echo "PASSED"
