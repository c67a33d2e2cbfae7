// The benchmark programs' precompiled header in the test tree, where they
// are built to be run once (bench/CMakeLists.txt): Google Benchmark and the
// standard headers most benchmark files use. Files still include what they
// use, as if it were not there.
#ifndef BENCH_BENCHPCH_H
#define BENCH_BENCHPCH_H

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#endif
