#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"

#include <string.h>

#include <algorithm>

namespace {

void RunShare(void* argument) {
  JexVp9EncThreadData* d = (JexVp9EncThreadData*)argument;
  d->function(d->argument, d->share, d->shares);
  JexSemaphoreRelease(&d->workers->done);
}

}  // namespace

extern "C" {

JexVp9EncWorkers* JexVp9EncWorkersConstruct(uint32_t shares, JexAllocator* allocator,
                                            bool* failed) {
  *failed = false;
  if (shares <= 1) return nullptr;
  shares = std::min<uint32_t>(shares, JEX_VP9_ENCWORKERS_MAX);
  JexVp9EncWorkers* w = (JexVp9EncWorkers*)JexAllocatorAllocate(allocator, sizeof *w);
  if (w == nullptr) {
    *failed = true;
    return nullptr;
  }
  memset(w, 0, sizeof *w);
  w->allocator = allocator;
  w->threads = shares - 1;
  if (JexSemaphoreConstructWithCount(&w->done, 0, 0x8000) == nullptr) {
    JexAllocatorDeallocate(allocator, w, sizeof *w);
    *failed = true;
    return nullptr;
  }
  if (JexThreadPoolConstruct(&w->pool, "VP9 encoder thread", 0, nullptr, w->threads, 256,
                             allocator) == nullptr) {
    JexSemaphoreDestruct(&w->done);
    JexAllocatorDeallocate(allocator, w, sizeof *w);
    *failed = true;
    return nullptr;
  }
  return w;
}

void JexVp9EncWorkersDestruct(JexVp9EncWorkers* w) {
  if (w == nullptr) return;
  JexThreadPoolDestruct(&w->pool);
  JexSemaphoreDestruct(&w->done);
  JexAllocatorDeallocate(w->allocator, w, sizeof *w);
}

void JexVp9EncWorkersRun(JexVp9EncWorkers* w, uint32_t shares, JexVp9EncShareFunction function,
                         void* argument) {
  if (w == nullptr || shares <= 1) {
    for (uint32_t s = 0; s < shares; ++s) function(argument, s, shares);
    return;
  }
  shares = std::min(shares, w->threads + 1);
  uint32_t queued = 0;
  for (uint32_t s = 1; s < shares; ++s) {
    JexVp9EncThreadData* d = &w->data[s];
    *d = {w, function, argument, s, shares};
    if (JexThreadPoolExecute(&w->pool, RunShare, d))
      ++queued;
    else
      function(argument, s, shares);
  }
  function(argument, 0, shares);
  for (uint32_t k = 0; k < queued; ++k)
    while (!JexSemaphoreWaitTimeout(&w->done, INT64_MAX)) {
    }
}
}
