// The test tree's smoke run of a benchmark program (bench/smoke.py sets
// JEX_BENCH_SMOKE=1): it shows that every row still runs, and a row whose
// iteration count is fixed (paced on the wall clock, or a sequence of whole
// runs) takes the smaller count it gives for that, and an input made for
// the run may be made smaller, so that the smoke run stays short on a
// loaded machine. ./scripts/bench runs the full counts.
#ifndef BENCH_BENCHSMOKE_H
#define BENCH_BENCHSMOKE_H

#include <stdint.h>
#include <stdlib.h>

// Whether this run is the smoke run.
inline bool JexBenchSmokeRun() {
  const char* run = getenv("JEX_BENCH_SMOKE");
  return run != nullptr && run[0] == '1';
}

// full outside the smoke run, smoke in it.
inline int64_t JexBenchIterations(int64_t full, int64_t smoke) {
  return JexBenchSmokeRun() ? smoke : full;
}

// A row's own least run time, which overrides the command line's: seconds
// outside the smoke run, the smoke run's shortest (bench/smoke.py's) in it.
inline double JexBenchMinTime(double seconds) { return JexBenchSmokeRun() ? 0.01 : seconds; }

#endif
