// The bytes the test process has allocated now, to tell whether a step
// made the heap grow: the sanitizer's heap when one runs (libraries that
// are not instrumented allocate through it too), else the C library's.
#ifndef TESTS_COMMON_HEAPINUSE_H
#define TESTS_COMMON_HEAPINUSE_H

#include <malloc.h>
#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

inline size_t JexTestHeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// How much the heap grew from before (0 when it shrank).
inline size_t JexTestHeapGrowthSince(size_t before) {
  size_t now = JexTestHeapInUse();
  return now > before ? now - before : 0;
}

#endif
