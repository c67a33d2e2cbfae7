#!/usr/bin/env bash
# The fuzz build as ./scripts/fuzz makes it (clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer), of the targets that
# link the API layer, into a tree of its own below the test tree:
#   fuzzbuild_test.sh <source root> <build folder> [jobs]
# It compiles without optimisation and debug information, which halves the
# cold build's CPU time: clang warns of the same with or without them, and
# the seeds only have to start. Without optimisation clang spends most of a
# unit parsing headers, so the library's unity batches are three times the
# usual size here (a tenth less CPU time; the sources that clash compile on
# their own at any size).
# Each built target runs its seed corpus once, so that a target that
# builds but cannot start fails too. Exits 77 (skipped, the reason
# printed) where the machine has no clang.
set -uo pipefail
root=$1
build=$2
# Without a job count, half the cores this process may use, two to four.
jobs=${3:-$(($(nproc) / 2))}
((jobs < 2)) && jobs=2
((jobs > 4)) && jobs=4
if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzzbuild: skipped: no clang on this machine (the fuzz build needs clang and clang++)"
  exit 77
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
targets=()
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
  if grep -q '^#include "jex/zelkaclient/' "$source"; then targets+=("$(basename "$source" .cpp)"); fi
done
if ((${#targets[@]} == 0)); then
  echo "fuzzbuild: no fuzz target links the API layer"
  exit 1
fi
echo "fuzzbuild: $(clang++ --version | head -n 1); targets: ${targets[*]}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO=-DNDEBUG -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-DNDEBUG \
  -DZELKA_FUZZ=ON -DZELKA_TESTS=OFF -DZELKA_BENCH=OFF -DZELKA_DEMO=OFF -DZELKA_EXAMPLES=OFF \
  -DJEX_UNITY_BATCH=48 \
  >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
if ! cmake --build "$build" -j "$jobs" --target "${targets[@]}"; then
  echo "fuzzbuild: the fuzz build of ${targets[*]} failed"
  exit 1
fi
failed=()
for name in "${targets[@]}"; do
  seeds=$root/tests/fuzz/corpus/$name
  [[ -d $seeds ]] || seeds=
  if ! (cd "$build" && "./$name" -runs=0 $seeds >"$build/$name.log" 2>&1); then
    tail -n 20 "$build/$name.log"
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzzbuild: failed to run: ${failed[*]}"
  exit 1
fi
echo "fuzzbuild: ${#targets[@]} targets built and ran their seeds"
