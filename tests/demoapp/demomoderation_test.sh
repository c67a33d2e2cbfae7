#!/bin/bash
# A moderator pauses another participant's camera and microphone and then
# resumes them, end to end through the connector's exports: two C99
# endpoints (tests/zelkaclient/moderationclient.c) connect with tenant
# tokens to Prosody and the demo's conference host and media router, each
# sending a moving picture and speech (espeak-ng). The moderator (the
# room's first occupant) sees the other's video and speech, pauses both
# (a hard mute), gets both requests answered, sees neither for a while,
# resumes both and sees both again. The paused endpoint is told each
# command (camera and microphone, hard, mute then unmute).
#
#   demomoderation_test.sh SOURCE_DIR BUILD_DIR CLIENT_PROGRAM
#
# The servers run in a network namespace of their own, both endpoints in a
# second one (demonetns.sh). Exit 77 (skipped, reason logged) where
# namespaces cannot be made or a program is missing.
set -uo pipefail
SOURCE=$1
BUILD=$2
CLIENT=$3
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

[[ -x "$CLIENT" ]] || skip "$CLIENT is not built"
command -v espeak-ng >/dev/null || skip "espeak-ng is missing"
command -v sox >/dev/null || skip "sox is missing"
source "$SOURCE/tests/demoapp/demonetns.sh"
demo_namespaces zm demomoderation
# DEMO_KEEP=FOLDER keeps the run's files there (logs, results) for a look;
# the test's status is kept through the copy.
[[ -n "${DEMO_KEEP:-}" ]] &&
  trap 'kept=$?; rm -rf "$DEMO_KEEP"; cp -r "$RUN" "$DEMO_KEEP"; (exit $kept); demo_cleanup' EXIT
demo_servers
for user in moderator paused; do
  /usr/bin/python3 "$SOURCE/demo/tools/zelka-demo-token" --run "$RUN/prosody" --user "$user" >/dev/null ||
    fail "no tenant token could be minted for $user"
done
espeak-ng -w "$RUN/speech.wav" "The moderator may pause this participant and then let it speak again." \
  >/dev/null 2>&1 && sox "$RUN/speech.wav" -r 48000 -c 1 -b 16 -e signed-integer -t raw \
  "$RUN/speech.raw" >/dev/null 2>&1 || fail "no speech could be made"

sanitizer='ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:'
client() {  # role, then its files are $RUN/ROLE.txt and $RUN/ROLE.log
  timeout -k 5 240 ip netns exec "$CLIENT_NS" "$CLIENT" "$1" "$DOMAIN:443" \
    "@$RUN/prosody/tokens/$1.token" demo "$RUN/prosody/ca.crt" "$1" "$RUN/speech.raw" \
    "$RUN/stop" 3>"$RUN/$1.txt" >"$RUN/$1.log" 2>&1
}
show() {
  echo "$1 (status $2):"
  sed 's/^/  /' "$RUN/$1.txt"
}
# The moderator joins first: the room's first occupant moderates it.
client moderator &
MODERATOR_PID=$!
PIDS+=($MODERATOR_PID)
wait_line "$RUN/moderator.txt" success 60 ||
  { show moderator "running"; fail "the moderator did not connect: $(tail -5 "$RUN/moderator.log")"; }
client paused &
PAUSED_PID=$!
PIDS+=($PAUSED_PID)
wait "$MODERATOR_PID"
moderatorStatus=$?
touch "$RUN/stop"
wait "$PAUSED_PID"
pausedStatus=$?
show moderator $moderatorStatus
show paused $pausedStatus

for role in moderator paused; do
  if grep -q "$sanitizer" "$RUN/$role.log"; then
    grep -m1 -A24 "$sanitizer" "$RUN/$role.log"
    fail "a sanitizer report in the $role"
  fi
done
[[ $moderatorStatus -eq 0 && $pausedStatus -eq 0 ]] ||
  { grep " ERR: \| WRN: " "$RUN/moderator.log" "$RUN/paused.log" | tail -20; fail "a client failed"; }

# The moderator: media flowed, both pauses and both resumes were answered
# OK (action 0 mute, 1 unmute; result 0), nothing of the peer came through
# the pause, and both came back.
got=$(grep -v "^result \|^stopped " "$RUN/moderator.txt")
expected=$'registered\nsuccess\nflowing\nresumed\ndisconnected 0\ndone'
[[ "$got" == "$expected" ]] || fail "the moderator's stages: expected $(tr '\n' ' ' <<<"$expected")"
[[ $(grep -c "^result 0 0$" "$RUN/moderator.txt") -eq 2 &&
   $(grep -c "^result 1 0$" "$RUN/moderator.txt") -eq 2 ]] ||
  fail "the moderator did not get two mute and two unmute results OK"
read -r _ video speech < <(grep "^stopped " "$RUN/moderator.txt")
[[ "$video" == 0 && "$speech" == 0 ]] ||
  fail "the paused camera and microphone still reached the moderator: $video frames, $speech of speech"
# The paused endpoint: told of both hard mutes and both unmutes.
for command in "command 0 1 1" "command 1 1 1" "command 0 1 0" "command 1 1 0"; do
  grep -qx "$command" "$RUN/paused.txt" || fail "the paused endpoint was not told: $command"
done
grep -qx "done" "$RUN/paused.txt" || fail "the paused endpoint did not end cleanly"
echo "PASSED"
