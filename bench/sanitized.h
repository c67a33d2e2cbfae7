// Whether the benchmark program is built with a sanitizer. The sanitizer's
// run-time owns malloc there and calls it before the program is relocated,
// so a benchmark that counts the process's heap blocks by replacing malloc
// leaves the replacement out (its counters read 0): the sanitizer trees
// run the benchmarks only to show that they still run.
#ifndef BENCH_SANITIZED_H
#define BENCH_SANITIZED_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JEX_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define JEX_BENCH_SANITIZED 1
#endif
#endif
#ifndef JEX_BENCH_SANITIZED
#define JEX_BENCH_SANITIZED 0
#endif

#endif
