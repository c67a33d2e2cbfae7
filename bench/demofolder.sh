#!/bin/sh
# CTest's bench_demoendtoend_folder: a run of the demo end to end that
# fails leaves no folder in $TMPDIR. The demo's programs are named in a tree
# where they are not built (the endpoint program an empty file), so the
# demo fails at its endpoints' stage, in about a second.
#
#   demofolder.sh BENCH_DEMOENDTOEND
[ "$(id -u)" = 0 ] || { echo "skipped: the demo needs root (network namespaces)"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/demo" "$work/tmp" && : >"$work/tree/demo/zelka-demo-endpoint" || exit 1
TMPDIR="$work/tmp" ZELKA_DEMO_BUILD="$work/tree" "$1" --benchmark_filter='^BM_GlassToGlassCiVariant/' \
  >"$work/out" 2>&1
if ! grep -q "the demo failed" "$work/out"; then
  echo "the run did not fail as the demo: its output follows"
  cat "$work/out"
  exit 1
fi
# The run's folder, as the output names it.
run=$(grep -o "[^ ()'\"]*/bench-demo\.[A-Za-z0-9]*" "$work/out" | head -n 1)
if [ -z "$run" ]; then
  echo "the output names no folder of the run: it follows"
  cat "$work/out"
  exit 1
fi
if [ -e "$run" ]; then
  echo "the failed run left $run behind"
  case "$run" in */bench-demo.*) rm -rf "$run" ;; esac
  exit 1
fi
left=$(ls -A "$work/tmp")
if [ -n "$left" ]; then
  echo "the failed run left behind in its TMPDIR: $left"
  exit 1
fi
echo "the failed run left no folder ($run is gone)"
