// The reference every document benchmark compares with: libxml2's tree
// parse of the same text, bound by name at run time, counting libxml2's
// allocations per document.
#ifndef BENCH_LIBXML2TREE_H
#define BENCH_LIBXML2TREE_H

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace jexbench {

inline uint64_t g_xmlAllocations = 0;

inline void* XmlMalloc(size_t n) {
  ++g_xmlAllocations;
  return malloc(n);
}
inline void* XmlRealloc(void* p, size_t n) {
  ++g_xmlAllocations;
  return realloc(p, n);
}
inline char* XmlStrdup(const char* s) {
  ++g_xmlAllocations;
  return strdup(s);
}

// Parses the documents (texts[i], lengths[i] bytes; named name in
// libxml2's messages) into trees and frees them, all of them once per
// iteration; counters "allocs/doc" and bytes.
inline void Libxml2ParseTrees(benchmark::State& state, const char* const* texts, const size_t* lengths,
                              size_t count, const char* name) {
  size_t all = 0;
  for (size_t i = 0; i < count; ++i) all += lengths[i];
  if (count == 0 || all == 0) {
    state.SkipWithError("no document to parse");
    return;
  }
  void* lib = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    state.SkipWithError("libxml2.so.2 not found");
    return;
  }
  typedef int (*MemSetup)(void (*)(void*), void* (*)(size_t), void* (*)(void*, size_t),
                          char* (*)(const char*));
  typedef void* (*ReadMemory)(const char*, int, const char*, const char*, int);
  typedef void (*FreeDoc)(void*);
  auto memSetup = (MemSetup)dlsym(lib, "xmlMemSetup");
  auto readMemory = (ReadMemory)dlsym(lib, "xmlReadMemory");
  auto freeDoc = (FreeDoc)dlsym(lib, "xmlFreeDoc");
  if (memSetup == nullptr || readMemory == nullptr || freeDoc == nullptr) {
    state.SkipWithError("libxml2 functions not found");
    return;
  }
  memSetup(&free, &XmlMalloc, &XmlRealloc, &XmlStrdup);
  uint64_t before = g_xmlAllocations;
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      void* doc = readMemory(texts[i], (int)lengths[i], name, nullptr, 0);
      if (doc == nullptr) {
        state.SkipWithError("libxml2 refused the document");
        return;
      }
      freeDoc(doc);
    }
  }
  state.counters["allocs/doc"] =
      benchmark::Counter((double)(g_xmlAllocations - before) / (double)count, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)all);
}

// The same for one document.
inline void Libxml2ParseTree(benchmark::State& state, const char* text, size_t length,
                             const char* name) {
  Libxml2ParseTrees(state, &text, &length, 1, name);
}

}  // namespace jexbench

#endif
