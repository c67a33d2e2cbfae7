#!/bin/bash
# The scripts' clean-up (scripts/lib/children.sh, what scripts/demo and the
# demo's test scripts stop their processes with) signals only its own
# children. In a process namespace of its own the test gives the ids of
# children that have already ended to processes of another session (the
# kernel's next id set by hand, as a busy machine's wrapping ids would),
# runs the clean-up with those stored ids, and checks that the other
# session's processes got no signal, while the children still running are
# stopped as before: SIGKILL for the media writers, SIGCONT and SIGTERM
# (a stopped one included) for the rest.
#
#   children_test.sh SOURCE_DIR
#
# Exit 77 (skipped, reason logged) where a process namespace cannot be made.
set -uo pipefail
SOURCE=$1
skip() { echo "SKIPPED: $*"; exit 77; }

if [[ ${2-} != --inside ]]; then
  ((EUID == 0)) || skip "a process namespace and its next id need root"
  command -v unshare >/dev/null || skip "unshare (util-linux) is missing"
  unshare --pid --fork --mount-proc true 2>/dev/null || skip "no process namespace can be made"
  DIR=$(mktemp -d "${TMPDIR:-/tmp}/children.XXXXXX")
  trap 'rm -rf "$DIR"' EXIT
  # The test runs as the namespace's second process, so that the other
  # session's processes have a first one to be the children of.
  timeout 120 unshare --pid --fork --mount-proc bash -c '"$@" & wait $!' _ "$0" "$SOURCE" --inside "$DIR"
  exit $?
fi
DIR=$3
source "$SOURCE/scripts/lib/children.sh"
status=0
failed() { echo "FAILED: $*"; status=1; }

# other ID NAME: starts a process of another session (not this shell's
# child) that is given process id ID, and logs every signal it can catch
# to $DIR/NAME.log. Returns false when the kernel gave it another id.
# The process waits on a FIFO of its own, opened once, so that it makes no
# process while it runs: a fork of its (a process substitution each turn
# of its loop, before) took the id the next one was to be given whenever
# it came between the setting of the next id and that one's start, which
# a loaded machine made likely. One given another id is ended at once (a
# process of this test's own, still running).
other() {
  local id=$1 name=$2 i got
  rm -f "$DIR/$name.pid" "$DIR/$name.log" "$DIR/$name.fifo"
  : >"$DIR/$name.log"
  mkfifo "$DIR/$name.fifo" || return 1
  # The subshell takes ID - 1 (the spacer's, free by now), the process it
  # starts ID.
  echo $((id - 2)) >/proc/sys/kernel/ns_last_pid || return 1
  (setsid bash -c 'for s in TERM INT HUP CONT USR1; do trap "echo $s >>$1" $s; done
    exec 3<>"$3"; echo $$ >"$2"; while :; do read -r -t 0.05 -u 3 || true; done' \
    _ "$DIR/$name.log" "$DIR/$name.pid" "$DIR/$name.fifo" &)
  for ((i = 0; i < 100; ++i)); do [[ -s $DIR/$name.pid ]] && break; sleep 0.05; done
  got=$(cat "$DIR/$name.pid" 2>/dev/null)
  [[ $got == "$id" ]] && return 0
  echo "  ($name: wanted id $id, given ${got:-none})"
  [[ -n $got && -e /proc/$got ]] && kill -KILL "$got" 2>/dev/null
  return 1
}
# untouched NAME: the other process NAME is still there, running, and
# caught no signal.
untouched() {
  local pid state
  pid=$(cat "$DIR/$1.pid")
  state=$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null)
  [[ -n $state ]] || { failed "$1 (process $pid of another session) was ended"; return; }
  [[ $state != T ]] || failed "$1 (process $pid of another session) was stopped"
  [[ ! -s $DIR/$1.log ]] || failed "$1 (process $pid of another session) was signalled: $(paste -sd' ' "$DIR/$1.log")"
}

# Cases: how the stored children ended before the clean-up ran.
#   waited  the script waited for them (the job table forgot them)
#   exited  they ended on their own and the shell reaped them unasked
for how in waited exited; do
  # A spacer before each: the id just below a child's must be free when
  # that child's id is given away (below).
  true &
  wait $!
  sleep 0.05 &
  writer=$!
  true &
  wait $!
  sleep 0.05 &
  server=$!
  if [[ $how == waited ]]; then
    wait "$writer" "$server"
  else
    for ((i = 0; i < 100; ++i)); do [[ -e /proc/$writer || -e /proc/$server ]] || break; sleep 0.05; done
  fi
  before=$status made=0 w=0 v=0
  for ((try = 0; try < 5; ++try)); do
    ((w)) || { other "$writer" "writer-$how" && w=1; }
    ((w && !v)) && { other "$server" "server-$how" && v=1; }
    ((w && v)) && { made=1; break; }
  done
  ((made)) || { failed "$how: the ended children's ids could not be given to other processes"; continue; }
  # Still running children of this shell, stopped as before: a writer
  # (KILL), a server (TERM) and one held stopped (CONT, then TERM).
  sleep 30 &
  live_writer=$!
  bash -c 'trap "exit 0" TERM; while :; do sleep 0.05; done' &
  live_server=$!
  bash -c 'trap "exit 0" TERM; while :; do sleep 0.05; done' &
  held=$!
  kill -STOP "$held"
  stop_children "$writer" "$live_writer" -- "$server" "$live_server" "$held"
  untouched "writer-$how"
  untouched "server-$how"
  for pid in "$live_writer" "$live_server" "$held"; do
    [[ ! -e /proc/$pid ]] || failed "$how: child $pid of this shell is still there after the clean-up"
  done
  children_live "$writer" "$server" "$live_writer" "$live_server" "$held"
  ((${#CHILDREN_LIVE[@]} == 0)) || failed "$how: children listed as live after the clean-up: ${CHILDREN_LIVE[*]}"
  ((status == before)) &&
    echo "$how: the ended children's ids $writer and $server, given to another session's processes, were not signalled"
done
# child_alive tells an own child from another's process of the same id.
if child_alive "$(cat "$DIR/writer-exited.pid")"; then failed "another session's process taken for a child"; fi
sleep 30 &
child_alive $! || failed "a running child not taken for one"
signal_children KILL $!
wait $! 2>/dev/null
# A child that ended on its own, not waited for, is no longer live: a
# poll for its end (the demo's for its peers) ends.
sleep 0.1 &
ended=$!
for ((i = 0; i < 100; ++i)); do child_alive "$ended" || break; sleep 0.05; done
if child_alive "$ended"; then failed "a child that ended on its own is still taken for a live one"; fi
# A stopped child is still live.
sleep 30 &
kill -STOP $!
child_alive $! || failed "a stopped child not taken for a live one"
signal_children CONT $!
signal_children KILL $!
wait $! 2>/dev/null
((status == 0)) && echo "PASSED"
exit $status
