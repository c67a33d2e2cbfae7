#!/bin/bash
# scripts/bench's run of one program (scripts/lib/benchrun.sh): what the
# program writes to stderr goes to the run's log, not to the terminal; its
# stdout (its table of rows) is shown; a program that fails is named with
# its exit status and the last line it wrote to stderr; the script's
# --help and its refusal of an unknown option.
#
#   benchrun_test.sh SOURCE_DIR
set -uo pipefail
. "$1/scripts/lib/benchrun.sh"
DIR=$(mktemp -d "${TMPDIR:-/tmp}/benchrun_test.XXXXXX") || exit 1
trap 'rm -rf "$DIR"' EXIT
failures=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }

# A program that succeeds: its row on the terminal, its log lines in the log.
status=0
bench_run "$DIR/log.txt" bench_good sh -c 'echo "BM_Row 1 ms"; echo "INF: a log line" >&2' \
  >"$DIR/shown" 2>&1 || status=$?
check "a program that succeeds returns 0 (got $status)" test "$status" = 0
check "its table is shown" has "$DIR/shown" "BM_Row 1 ms"
check "its stderr is not shown" lacks "$DIR/shown" "a log line"
check "its stderr is in the log under its name" has "$DIR/log.txt" "== bench_good"
check "its stderr is in the log" has "$DIR/log.txt" "INF: a log line"
check "no failure is named" lacks "$DIR/shown" "failed"

# A program that fails: named with its status and reason, its log kept.
status=0
bench_run "$DIR/log.txt" bench_bad sh -c 'echo "BM_Other"; echo "noise" >&2; echo "no device" >&2; echo >&2; exit 3' \
  >"$DIR/shown" 2>&1 || status=$?
check "a program that fails returns its status (got $status)" test "$status" = 3
check "the failure is named with its reason" has "$DIR/shown" \
  "== bench_bad failed (exit status 3): no device (its stderr: $DIR/log.txt)"
check "its table is shown" has "$DIR/shown" "BM_Other"
check "its other stderr lines are not shown" lacks "$DIR/shown" "noise"
check "the log holds both programs' stderr" has "$DIR/log.txt" "noise"
check "the first program's lines are kept" has "$DIR/log.txt" "INF: a log line"

# A failure with nothing on stderr still names the program.
status=0
bench_run "$DIR/log.txt" bench_silent sh -c 'exit 1' >"$DIR/shown" 2>&1 || status=$?
check "a silent failure is named" has "$DIR/shown" "== bench_silent failed (exit status 1): nothing on stderr"

# The script's options: --help prints its text, a word that starts with
# "-" and is no option is refused before anything is built (it was taken
# as a program's name and handed to the build as a target).
status=0
"$1/scripts/bench" --help >"$DIR/shown" 2>&1 || status=$?
check "--help returns 0 (got $status)" test "$status" = 0
check "--help prints the script's text" has "$DIR/shown" "--pin CPUS runs each program on those CPUs"
status=0
"$1/scripts/bench" --no-such-option >"$DIR/shown" 2>&1 || status=$?
check "an unknown option returns 2 (got $status)" test "$status" = 2
check "an unknown option is named" has "$DIR/shown" "unknown option '--no-such-option'"
check "nothing is built for it" lacks "$DIR/shown" "CMake"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every check passed"
