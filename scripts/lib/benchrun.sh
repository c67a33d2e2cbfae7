# One benchmark program's run for scripts/bench: its stderr (the library's
# log lines, the benchmark library's notes) goes to the run's log file, its
# stdout (the table of its rows) where the script's goes.

# bench_run LOG NAME COMMAND...: runs COMMAND with its stderr appended to
# LOG under a "== NAME" line. On a non-zero exit prints
# "== NAME failed (exit status N): REASON (its stderr: LOG)", REASON the
# last line it wrote to stderr; returns COMMAND's status.
bench_run() {
  local log=$1 name=$2 status=0 errors reason
  shift 2
  errors=$(mktemp "${TMPDIR:-/tmp}/benchrun.XXXXXX") || return 1
  "$@" 2>"$errors" || status=$?
  { echo "== $name"; cat "$errors"; } >>"$log"
  if ((status != 0)); then
    reason=$(grep -v '^[[:space:]]*$' "$errors" | tail -n 1 || true)
    echo "== $name failed (exit status $status): ${reason:-nothing on stderr} (its stderr: $log)"
  fi
  rm -f "$errors"
  return "$status"
}
