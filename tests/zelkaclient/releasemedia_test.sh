#!/bin/bash
# A careless application lets go of its only connector handle while a
# media callback runs (tests/zelkaclient/releaseclient.c): inside remote
# camera added, remote microphone added or a virtual renderer's stream
# added, or from its main thread while that callback waits. Another
# endpoint (moderationclient.c, the role that only sends) sends a moving
# picture and a tone into the room through Prosody and the demo's
# conference host and media router; the careless one must end with status
# 0, no sanitizer report and nothing left for the leak checker.
#
#   releasemedia_test.sh SOURCE_DIR BUILD_DIR RELEASE_CLIENT SENDER_CLIENT CASE
#
# The servers run in a network namespace of their own, both endpoints in a
# second one (tests/demoapp/demonetns.sh). Exit 77 (skipped, reason logged)
# where namespaces cannot be made or a program is missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
CLIENT=$3
SENDER=$4
CASE=$5
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[[ -x "$CLIENT" ]] || skip "$CLIENT is not built"
[[ -x "$SENDER" ]] || skip "$SENDER is not built"
source "$SOURCE/tests/demoapp/demonetns.sh"
demo_namespaces zr "releasemedia_$CASE"
# RELEASE_KEEP=FOLDER keeps the run's files there (logs, results) for a
# look; the test's status is kept through the copy.
[[ -n "${RELEASE_KEEP:-}" ]] &&
  trap 'kept=$?; rm -rf "$RELEASE_KEEP"; cp -r "$RUN" "$RELEASE_KEEP"; (exit $kept); demo_cleanup' EXIT
demo_servers
for user in sender careless; do
  /usr/bin/python3 "$SOURCE/demo/tools/zelka-demo-token" --run "$RUN/prosody" --user "$user" >/dev/null ||
    fail "no tenant token could be minted for $user"
done
# Two seconds of a 440 Hz tone at 48 kHz, mono, 16 bits, looped by the sender.
/usr/bin/python3 -c 'import math, struct, sys
sys.stdout.buffer.write(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 48000)))
                                 for i in range(96000)))' >"$RUN/tone.raw" || fail "no tone could be made"

sanitizer='ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:'
show() {  # name, status: what it reported, and a sanitizer report
  echo "$1 (status $2):"
  sed 's/^/  /' "$RUN/$1.txt"
  if grep -q "$sanitizer" "$RUN/$1.log"; then
    grep -m1 -A40 "$sanitizer" "$RUN/$1.log"
    fail "a sanitizer report in the $1"
  fi
}

timeout -k 5 240 ip netns exec "$CLIENT_NS" "$SENDER" paused "$DOMAIN:443" \
  "@$RUN/prosody/tokens/sender.token" demo "$RUN/prosody/ca.crt" sender "$RUN/tone.raw" \
  "$RUN/stop" 3>"$RUN/sender.txt" >"$RUN/sender.log" 2>&1 &
SENDER_PID=$!
PIDS+=($SENDER_PID)
wait_line "$RUN/sender.txt" success 60 ||
  { show sender running; fail "the sender did not connect: $(tail -5 "$RUN/sender.log")"; }

timeout -k 5 150 ip netns exec "$CLIENT_NS" "$CLIENT" "$CASE" "$DOMAIN:443" \
  "@$RUN/prosody/tokens/careless.token" demo "$RUN/prosody/ca.crt" \
  3>"$RUN/careless.txt" >"$RUN/careless.log" 2>&1
status=$?
touch "$RUN/stop"
wait "$SENDER_PID"
show careless $status
[[ $status -eq 0 ]] ||
  { grep " ERR: \| WRN: " "$RUN/careless.log" | tail -20; fail "the careless client ended with status $status"; }
got=$(tr '\n' ' ' <"$RUN/careless.txt")
[[ "$got" == "registered success released done " ]] ||
  fail "the careless client's stages: $got (expected registered success released done)"
echo "PASSED"
