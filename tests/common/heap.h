// The heap the test sources allocate from: the runtime core's tracked heap
// allocator. One definition for every test source, so that sources which
// each defined their own can share a translation unit in their program's
// unity build (tests/CMakeLists.txt).
#ifndef TESTS_COMMON_HEAP_H
#define TESTS_COMMON_HEAP_H

#include "jex/os/jexmemory.h"

inline JexAllocator* Heap() { return JexMemoryGetAllocator(); }

#endif
