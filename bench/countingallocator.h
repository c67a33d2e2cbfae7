// An allocator over the process's default one that counts the allocations
// made through it, for the benchmarks' "allocations per item" counters. The
// count is atomic and relaxed: cheap, and right when several threads of a
// benchmark allocate.
#ifndef BENCH_COUNTINGALLOCATOR_H
#define BENCH_COUNTINGALLOCATOR_H

#include <execinfo.h>
#include <stdio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "jex/os/jexallocator.h"

namespace jexbench {

inline std::atomic<uint64_t> g_allocations{0};
// Bytes allocated through the counting allocator and not given back yet.
inline std::atomic<int64_t> g_liveBytes{0};

// The call stack of the first allocation after ArmFirstAllocationTrace(): a
// row that must not allocate says where it did (addresses for addr2line).
inline std::atomic<bool> g_traceArmed{false};
inline void* g_traceFrames[32];
inline std::atomic<int> g_traceDepth{0};
inline void ArmFirstAllocationTrace() {
  void* warm[1];
  backtrace(warm, 1);  // its first call loads what it needs, outside the allocator
  g_traceDepth.store(0);
  g_traceArmed.store(true);
}
inline void PrintFirstAllocationTrace() {
  g_traceArmed.store(false);
  const int depth = g_traceDepth.load();
  if (depth == 0) return;
  fprintf(stderr, "the first allocation of the row came from:\n");
  fflush(stderr);
  backtrace_symbols_fd(g_traceFrames, depth, fileno(stderr));
}

inline void* CountingAllocate(JexAllocator*, JexSizeT size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (g_traceArmed.load(std::memory_order_relaxed) && g_traceArmed.exchange(false))
    g_traceDepth.store(backtrace(g_traceFrames, 32));
  void* p = JexAllocatorAllocate(JexAllocatorGetDefault(), size);
  if (p != nullptr) g_liveBytes.fetch_add((int64_t)size, std::memory_order_relaxed);
  return p;
}
inline void CountingDeallocate(JexAllocator*, void* p, JexSizeT size) {
  if (p != nullptr) g_liveBytes.fetch_sub((int64_t)size, std::memory_order_relaxed);
  JexAllocatorDeallocate(JexAllocatorGetDefault(), p, size);
}
// The counting allocator; hand it to constructors.
inline JexAllocator* Counting() {
  static JexAllocator a = {
      .allocate = &CountingAllocate,
      .deallocate = &CountingDeallocate,
      .maximumSize = (JexSizeT)-1,
  };
  return &a;
}

// The reference containers' allocator: adds up the bytes the standard
// containers and strings of a benchmark ask for, in g_referenceBytes.
inline std::atomic<int64_t> g_referenceBytes{0};
template <typename T>
struct CountingStd {
  typedef T value_type;
  CountingStd() = default;
  template <typename U>
  CountingStd(const CountingStd<U>&) {}
  T* allocate(size_t n) {
    g_referenceBytes += (int64_t)(n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    g_referenceBytes -= (int64_t)(n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const CountingStd<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const CountingStd<U>&) const {
    return false;
  }
};

}  // namespace jexbench

#endif
