# Signals and checks of a script's own background jobs, sourced by the
# demo and the test scripts. bash reaps an ended child at once, and from
# then on its process id may be given to any process on the machine (the
# ids wrap within a minute on a busy one): an id stored when the job
# started is signalled only while the shell's job table still lists it.
# Between the look-up and the signal a child may still end, but its id
# cannot come round again in that instant.

# children_live PID...: sets CHILDREN_LIVE to those of the PIDs that are
# jobs of this shell that have not ended (running or stopped).
children_live() {
  local -A mine=()
  local pid
  # Running and stopped ones only: jobs -p also lists a job that has ended
  # until the shell has told of it, which a script's command substitution
  # never does, so that a poll for a child's end would wait out its bound.
  for pid in $(jobs -rp) $(jobs -sp); do mine[$pid]=1; done
  CHILDREN_LIVE=()
  for pid; do
    [[ -n $pid && -n ${mine[$pid]-} ]] && CHILDREN_LIVE+=("$pid")
  done
  return 0
}

# child_alive PID: true while PID is a job of this shell that has not ended.
child_alive() {
  children_live "$1"
  ((${#CHILDREN_LIVE[@]}))
}

# signal_children SIGNAL PID...: sends SIGNAL to those of the PIDs that are
# still this shell's jobs; the others are left alone.
signal_children() {
  local signal=$1 pid
  shift
  children_live "$@"
  for pid in "${CHILDREN_LIVE[@]}"; do kill "-$signal" "$pid" 2>/dev/null || true; done
  return 0
}

# stop_children KILLED... -- OTHERS...: ends the shell's jobs at exit. The
# KILLED get SIGKILL (a writer blocked in the open of a pipe nobody reads
# takes no other signal), the OTHERS SIGCONT (one may have been stopped on
# purpose) and SIGTERM; then every one of them is waited for.
stop_children() {
  local killed=() others=() pid
  while (($#)) && [[ $1 != -- ]]; do killed+=("$1"); shift; done
  (($#)) && shift
  others=("$@")
  # bash's notices of the jobs ended here ("Killed ...") say nothing new.
  {
    signal_children KILL "${killed[@]}"
    signal_children CONT "${others[@]}"
    signal_children TERM "${others[@]}"
    for pid in "${killed[@]}" "${others[@]}"; do wait "$pid" || true; done
  } 2>/dev/null
  return 0
}
