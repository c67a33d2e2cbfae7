# Sourced by the demo's end-to-end tests: demo_prelude NAME exits 77
# (skipped, the reason logged) where the demo cannot run here (no root, no
# iproute2 or prosody, no namespaces, $BUILD without the demo's programs),
# and else makes the test's own folder RUN (removed when the test passes or
# is skipped; kept and named when it fails, or always when ZELKA_DEMO_KEEP
# is set, to look into a failure).
demo_prelude() {
  skip() { echo "SKIPPED: $*"; exit 77; }
  ((EUID == 0)) || skip "namespaces need root"
  command -v ip >/dev/null || skip "iproute2 is missing"
  command -v prosody >/dev/null || skip "prosody is missing"
  local probe="zdt-probe-$$" p
  ip netns add "$probe" 2>/dev/null || skip "no CAP_NET_ADMIN: namespaces cannot be made"
  ip netns delete "$probe"
  for p in demo/zelka-demo-host demo/zelka-demo-endpoint; do
    [[ -x "$BUILD/$p" ]] || skip "$BUILD/$p is not built"
  done
  RUN=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  if [[ -n ${ZELKA_DEMO_KEEP:-} ]]; then
    trap 'echo "the run kept in $RUN"' EXIT
  else
    # A failed run's folder stays, named, so that a failure seen once (in
    # CI, on a busy machine) can be looked into; a passed or skipped one goes.
    trap 'status=$?; if ((status != 0 && status != 77)); then echo "the failed run kept in $RUN"; else rm -rf "$RUN"; fi' EXIT
  fi
  trap 'exit 130' INT TERM
}

# demo_sanitizer_reports RUN_FOLDER: for each endpoint log of a demo run
# with a sanitizer's report, its first report as FAILED lines (the
# library's own log lines between left out); status 1 when there was one.
demo_sanitizer_reports() {
  local log found=0
  local report="ERROR: \(Address\|UndefinedBehavior\|Leak\|Thread\)Sanitizer\|WARNING: ThreadSanitizer\|runtime error:"
  for log in "$1"/endpoint-*/endpoint.log; do
    grep -q "$report" "$log" || continue
    found=1
    grep -m1 -A24 "$report" "$log" | grep -v "^[0-9-]* [0-9:.]*: [A-Z]*: " |
      sed "s|^|FAILED: ${log#"$1"/}: |"
  done
  return "$found"
}
