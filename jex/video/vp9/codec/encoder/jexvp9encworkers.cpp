#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"

#include <string.h>

#include <algorithm>

#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"

namespace {

void RunShare(void* argument) {
  JexVp9EncShareItem* d = (JexVp9EncShareItem*)argument;
  d->function(d->argument, d->share, d->shares);
  JexSemaphoreRelease(&d->workers->done);
}

}  // namespace

extern "C" {

JexVp9EncWorkers* JexVp9EncWorkersConstruct(uint32_t shares, JexAllocator* allocator,
                                            bool* failed) {
  return JexVp9EncWorkersConstructWithPriority(shares, JexThreadGetNormalPriority(), allocator,
                                               failed);
}

JexVp9EncWorkers* JexVp9EncWorkersConstructWithPriority(uint32_t shares, int32_t priority,
                                                        JexAllocator* allocator, bool* failed) {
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
  if (JexThreadPoolConstruct(&w->pool, "VP9 encoder thread", priority, nullptr, w->threads, 256,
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
    JexVp9EncShareItem* d = &w->data[s];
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

// The analysis threads.
namespace {

void RunPostedRecord(void* argument) {
  JexVp9EncThreadData* d = (JexVp9EncThreadData*)argument;
  d->threads->routine(d, 1);
}

}  // namespace

extern "C" {

uint32_t JexVp9EncAnalysisThreadCount_(uint32_t maxThreads, uint32_t height, uint32_t blocks16) {
  if (maxThreads == 0 || maxThreads > JEX_VP9_ENCWORKERS_MAX) return 0;
  if (height < 16) return 1;
  uint32_t t = maxThreads;
  // Every band at least two units of four rows, and a block for each.
  const uint32_t units = height / 4;
  while (t > 1 && units / t < 2) --t;
  while (t > 1 && blocks16 / t == 0) --t;
  return t;
}

JexVp9EncAnalysisThreads* JexVp9EncAnalysisThreadsConstruct(uint32_t maxThreads,
                                                            const JexVp9EncBandLayer* layers,
                                                            uint32_t count,
                                                            JexVp9EncWorkers* workers,
                                                            JexAllocator* allocator) {
  const JexLogCategory cat = JexVp9EncoderStsLog();
  const uint32_t threads =
      count == 0 || count > JEX_VP9_ENC_BAND_LAYERS
          ? 0
          : JexVp9EncAnalysisThreadCount_(maxThreads, layers[0].height, layers[0].blocks16);
  if (threads == 0) {
    JEX_LOG_ERROR(cat, "Num threads value not valid: %u, max supported %u", maxThreads,
                  (uint32_t)JEX_VP9_ENCWORKERS_MAX);
    return nullptr;
  }
  if (workers != nullptr && workers->threads + 1 < threads) {
    JEX_LOG_ERROR(cat, "%u analysis threads need more than the pool's %u workers", threads,
                  workers->threads);
    return nullptr;
  }
  JexVp9EncAnalysisThreads* a =
      (JexVp9EncAnalysisThreads*)JexAllocatorAllocate(allocator, sizeof *a);
  if (a == nullptr) return nullptr;
  memset(a, 0, sizeof *a);
  a->allocator = allocator;
  a->count = threads;
  a->layers = count;
  a->workers = workers;
  if (JexCriticalSectionConstruct(&a->lock) == nullptr) {
    JexAllocatorDeallocate(allocator, a, sizeof *a);
    return nullptr;
  }
  for (uint32_t k = 0; k < JEX_VP9_ENC_BARRIERS; ++k)
    if (JexSemaphoreConstructWithCount(&a->semaphores[k], 0, 32768) == nullptr) {
      JEX_LOG_ERROR(cat, "Error constructing needed semaphores for multi-threading");
      for (uint32_t j = 0; j < k; ++j) JexSemaphoreDestruct(&a->semaphores[j]);
      JexCriticalSectionDestruct(&a->lock);
      JexAllocatorDeallocate(allocator, a, sizeof *a);
      return nullptr;
    }
  // Bands: the reference layer's are 2 x (units / T) chroma rows high, and
  // each layer above doubles them, so that a band of a layer is made from
  // the same thread's band of the layer above; the last band of each layer
  // runs to its padded height. Too low a layer (under 16 rows) has T = 1.
  const uint32_t units = layers[0].height / 4;
  const uint32_t band0 = 2 * (units / threads);
  const uint32_t unitEnd = (layers[0].paddedHeight + 15) / 16 * 4;
  for (uint32_t t = 0; t < threads; ++t) {
    JexVp9EncThreadData* d = &a->data[t];
    const bool last = t == threads - 1;
    d->index = t;
    d->threads = a;
    d->bandAbove = t > 0;
    d->bandBelow = !last;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t end = layers[k].paddedHeight / 2;
      const uint32_t first = std::min(t * (band0 << k), end);
      d->chromaRowFirst[k] = first;
      d->chromaRowCount[k] = last ? end - first : std::min(band0 << k, end - first);
      const uint32_t f = layers[k].wholeBlocks16 / threads;
      d->blockFirst[k] = t * f;
      d->blockEnd[k] = last ? layers[k].wholeBlocks16 : t * f + f;
    }
    d->unitFirst = std::min(t * (units / threads), unitEnd);
    d->unitCount = last ? unitEnd - d->unitFirst : units / threads;
  }
  return a;
}

void JexVp9EncAnalysisThreadsDestruct(JexVp9EncAnalysisThreads* a) {
  if (a == nullptr) return;
  for (uint32_t k = 0; k < JEX_VP9_ENC_BARRIERS; ++k) JexSemaphoreDestruct(&a->semaphores[k]);
  JexCriticalSectionDestruct(&a->lock);
  JexAllocatorDeallocate(a->allocator, a, sizeof *a);
}

void JexVp9EncBarrierArrive_(JexVp9EncAnalysisThreads* a, uint32_t k, uint32_t carried) {
  JexCriticalSectionEnter(&a->lock);
  a->counters[k - 1] += (int32_t)carried;
  // The completing arrival zeroes the counter, so that the barrier can be
  // entered again within the frame once another barrier lies between (by
  // then every participant has taken its permit of this one).
  if (a->counters[k - 1] == (int32_t)a->count) {
    a->counters[k - 1] = 0;
    for (uint32_t i = 0; i < a->waiters; ++i) JexSemaphoreRelease(&a->semaphores[k - 1]);
  }
  JexCriticalSectionLeave(&a->lock);
}

void JexVp9EncBarrierWait_(JexVp9EncAnalysisThreads* a, uint32_t k) {
  while (!JexSemaphoreWaitTimeout(&a->semaphores[k - 1], INT64_MAX)) {
  }
}

void JexVp9EncBarrier_(JexVp9EncAnalysisThreads* a, uint32_t k, uint32_t carried) {
  JexVp9EncBarrierArrive_(a, k, carried);
  JexVp9EncBarrierWait_(a, k);
}

void JexVp9EncBarrierFinal_(JexVp9EncAnalysisThreads* a, uint32_t carried) {
  JexCriticalSectionEnter(&a->lock);
  a->counters[JEX_VP9_ENC_BARRIERS - 1] += (int32_t)carried;
  const bool last = a->counters[JEX_VP9_ENC_BARRIERS - 1] == (int32_t)a->count;
  const uint32_t permits = a->count;
  JexCriticalSectionLeave(&a->lock);
  // After the lock: the caller may free the record once it has the last
  // permit, and nothing of it is touched after that but the semaphore's
  // own release.
  if (last)
    for (uint32_t i = 0; i < permits; ++i)
      JexSemaphoreRelease(&a->semaphores[JEX_VP9_ENC_BARRIERS - 1]);
}

void JexVp9EncAnalysisThreadsRun(JexVp9EncAnalysisThreads* a, void* frame,
                                 JexVp9EncAnalysisRoutine routine) {
  // No worker runs between frames: everything here is the caller's.
  memset(a->counters, 0, sizeof a->counters);
  a->staticBlocks = a->largestMetric = a->motionCost = a->motionBlocks = 0;
  a->routine = routine;
  for (uint32_t t = 0; t < a->count; ++t) {
    JexVp9EncThreadData* d = &a->data[t];
    d->frame = frame;
    d->staticBlocks = d->largestMetric = d->motionCost = d->motionBlocks = 0;
  }
  // The participants are known before anyone can complete a barrier: the
  // caller's records count towards every one of them.
  uint32_t carried = a->count;
  JexCriticalSectionEnter(&a->lock);
  a->waiters = 1;
  JexCriticalSectionLeave(&a->lock);
  for (uint32_t t = a->count - 1; t >= 1 && a->workers != nullptr; --t) {
    JexCriticalSectionEnter(&a->lock);
    ++a->waiters;
    JexCriticalSectionLeave(&a->lock);
    if (!JexThreadPoolExecute(&a->workers->pool, RunPostedRecord, &a->data[t])) {
      JexCriticalSectionEnter(&a->lock);
      --a->waiters;
      JexCriticalSectionLeave(&a->lock);
      break;
    }
    carried = t;
  }
  routine(&a->data[0], carried);
  for (uint32_t i = 0; i < a->count; ++i) JexVp9EncBarrierWait_(a, JEX_VP9_ENC_BARRIERS);
}
}

// The pool's size and the loop filter split.
namespace {

struct LayerFilterJob {
  JexVp9EncAnalysisThreads* threads;
  const JexVp9LoopFilterInfo* info;
  JexVp9FrameBuffer* picture;
  uint32_t cols, rows, width, height;
  int32_t arrived;  // parties at the join (under the thread lock)
};

// The second party to arrive releases both permits, after the lock: the
// job lives in the caller's frame, which may end once it has them.
void ArriveAtFilterJoin(LayerFilterJob* job) {
  JexVp9EncAnalysisThreads* a = job->threads;
  JexCriticalSectionEnter(&a->lock);
  const bool last = ++job->arrived == 2;
  JexCriticalSectionLeave(&a->lock);
  if (last)
    for (int i = 0; i < 2; ++i) JexSemaphoreRelease(&a->semaphores[JEX_VP9_ENC_BARRIERS - 1]);
}

void FilterLumaOfLayer(void* argument) {
  LayerFilterJob* job = (LayerFilterJob*)argument;
  JexVp9LoopFilterFrameLuma(0, 0, job->cols, job->rows, job->info, job->picture, job->width,
                            job->height);
  ArriveAtFilterJoin(job);
}

}  // namespace

extern "C" {

uint32_t JexVp9EncPoolThreads_(uint32_t maxThreads, uint32_t analysisThreads,
                               uint32_t tileColumns, uint32_t rowWorkers) {
  const uint64_t shares = std::max<uint64_t>(analysisThreads, (uint64_t)tileColumns * rowWorkers);
  const uint64_t used = std::min<uint64_t>({shares, maxThreads, JEX_VP9_ENCWORKERS_MAX});
  return used <= 1 ? 0 : (uint32_t)used - 1;
}

uint32_t JexVp9EncTileColumnsLog2_(uint32_t asked, uint32_t maxThreads, uint32_t sbCols) {
  // Two columns whenever there is a thread for each: more columns cost
  // bits (every column starts its contexts afresh) and the row workers
  // share a column's rows at no cost in bits.
  const uint32_t wanted = asked != JEX_VP9_ENC_TILES_BY_THREADS ? asked : maxThreads > 1 ? 1 : 0;
  uint32_t minLog2 = 0, maxLog2 = 0;
  JexVp9GetTileColsLog2Bounds(&minLog2, &maxLog2, sbCols);
  return std::max(minLog2, std::min(maxLog2, wanted));
}

uint32_t JexVp9EncRowWorkers_(uint32_t maxThreads, uint32_t sbRows) {
  const uint32_t each = maxThreads > 1 ? maxThreads / 2 : maxThreads;
  return std::max(1u, std::min(each, sbRows));
}

void JexVp9EncLoopFilterLayer_(JexVp9EncAnalysisThreads* a, const JexVp9LoopFilterInfo* info,
                               JexVp9FrameBuffer* picture, uint32_t cols, uint32_t rows,
                               uint32_t width, uint32_t height) {
  if (a == nullptr || a->workers == nullptr) {
    JexVp9LoopFilterFrame(0, 0, cols, rows, info, picture, width, height);
    return;
  }
  LayerFilterJob job = {a, info, picture, cols, rows, width, height, 0};
  if (!JexThreadPoolExecute(&a->workers->pool, FilterLumaOfLayer, &job)) {
    JexVp9LoopFilterFrame(0, 0, cols, rows, info, picture, width, height);
    return;
  }
  JexVp9LoopFilterFrameChroma(0, 0, cols, rows, info, picture, width, height);
  ArriveAtFilterJoin(&job);
  for (int i = 0; i < 2; ++i) JexVp9EncBarrierWait_(a, JEX_VP9_ENC_BARRIERS);
}
}
