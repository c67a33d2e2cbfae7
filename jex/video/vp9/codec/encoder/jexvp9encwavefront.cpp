#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"

#include <string.h>

#include <algorithm>

#include "jex/os/jexlog.h"

namespace {

JexLogCategory WavefrontCategory_() {
  static JexLogCategory category = JEX_LOGCATEGORY_INVALID;
  if (category == JEX_LOGCATEGORY_INVALID)
    category = JexLogRegisterCategoryWithGroups("JexVp9Encoder", "VP9 encoder related log",
                                                "Codec,Video,VP9");
  return category;
}

void WaitTimes_(JexSemaphore* semaphore, uint32_t times) {
  for (uint32_t k = 0; k < times; ++k)
    while (!JexSemaphoreWaitTimeout(semaphore, INT64_MAX)) {
    }
}

// One more column finished: the one that completes the stage releases the
// frame barrier once per column.
void FinishColumn_(JexVp9EncWavefront* w) {
  // The count is read under the lock: once the caller is released it may
  // set the next stage up.
  JexCriticalSectionEnter(&w->lock);
  const uint32_t columns = w->columns;
  const bool last = ++w->barrierCount == columns;
  JexCriticalSectionLeave(&w->lock);
  if (last)
    for (uint32_t k = 0; k < columns; ++k) JexSemaphoreRelease(&w->frameBarrier);
}

uint32_t FirstSbCol_(const JexVp9EncThreadCtx* ctx) { return ctx->startCol / 8u; }
uint32_t EndSbCol_(const JexVp9EncThreadCtx* ctx) { return (ctx->endCol + 7u) / 8u; }

// Superblocks the row above is let run ahead before a thread that had to
// wait for it is woken: the wait then gives the thread room for the next
// few superblocks instead of one, so a row that keeps pace with the one
// above sleeps every few superblocks at most rather than at each (every
// sleep and wake-up costs a context switch each way and the cache).
constexpr uint32_t kWakeAhead = 2;

// Sleeps until row r - 1 of the column has finished superblock column c,
// and then until it has finished kWakeAhead more of the tile (or the row).
void WaitForRowAbove_(JexVp9EncWavefront* w, JexVp9EncThreadCtx* ctx, uint32_t r, uint32_t c) {
  if (r == 0) return;
  const uint16_t* above = &ctx->item->progress[r - 1];
  JexCriticalSectionEnter(&w->lock);
  if (*above <= c) {
    ctx->waitRow = r - 1;
    ctx->waitNeed = std::min(c + 1 + kWakeAhead, EndSbCol_(ctx));
    while (*above < ctx->waitNeed) JexConditionWait(&ctx->progressed);
    ctx->waitNeed = 0;
  }
  JexCriticalSectionLeave(&w->lock);
}

// Row r of the column has finished superblock column c: the thread of row
// r + 1 is woken when it waits for that.
void StoreProgress_(JexVp9EncWavefront* w, JexVp9EncWorkItem* item, uint32_t r, uint32_t c) {
  JexVp9EncThreadCtx* below =
      r + 1 < w->sbRows ? JexVp9EncWavefrontContext(w, item->index, (r + 1) % w->rowThreads)
                        : nullptr;
  JexCriticalSectionEnter(&w->lock);
  item->progress[r] = (uint16_t)(c + 1);
  const bool wake = below != nullptr && below->waitNeed != 0 && below->waitRow == r &&
                    c + 1 >= below->waitNeed;
  JexCriticalSectionLeave(&w->lock);
  // The woken thread takes the lock at once: it is no longer held. The
  // condition lives as long as the wavefront, and a waiter woken early
  // checks the progress again.
  if (wake) JexConditionNotify(&below->progressed);
}

// Runs the rows of the column's contexts in mask, in row order: row r
// belongs to context r mod n. Mode decision (or analysis) of each
// superblock, then its progress.
void RunRows_(JexVp9EncWorkItem* item, uint64_t mask) {
  JexVp9EncWavefront* w = item->wavefront;
  const uint32_t n = w->rowThreads;
  JexVp9EncThreadCtx* first = JexVp9EncWavefrontContext(w, item->index, 0);
  for (uint32_t i = 0; i < n; ++i) {
    if (((mask >> i) & 1) == 0) continue;
    JexVp9EncThreadCtx* ctx = first + i;
    ctx->status = JEX_VP9_STS_OK;
    ctx->qIndexSum = 0;
    ctx->spareSum = 0;
    if (!w->analysing) {
      if (!JexVp9EncSymbolsReset(&ctx->symbols, w->recordContext, w->expectedSymbols)) ctx->status = JEX_VP9_STS_OUTPUT_MEMORY;
      if (ctx->firstSbRow == 0 && w->resetAbove != nullptr) w->resetAbove(ctx);
    }
  }
  const uint32_t firstCol = FirstSbCol_(first), endCol = EndSbCol_(first);
  for (uint32_t r = 0; r < w->sbRows; ++r) {
    const uint32_t i = r % n;
    if (((mask >> i) & 1) == 0) continue;
    JexVp9EncThreadCtx* ctx = first + i;
    if (!w->analysing && w->resetLeft != nullptr) w->resetLeft(ctx);
    for (uint32_t c = firstCol; c < endCol; ++c) {
      WaitForRowAbove_(w, ctx, r, c);
      ctx->sbRow = (uint16_t)r;
      ctx->sbCol = (uint16_t)c;
      ctx->sbIndex = r * w->sbCols + c;
      if (w->analysing) {
        if (w->analyse != nullptr) (void)w->analyse(ctx);
      } else {
        w->sbSymbolStart[ctx->sbIndex] = ctx->symbols.count;
        // A context that failed decides nothing more, but still passes its
        // rows on (they gate the others); the frame is dropped.
        if (ctx->status == JEX_VP9_STS_OK) ctx->status = w->decide(ctx);
        w->sbSymbolEnd[ctx->sbIndex] = ctx->symbols.count;
      }
      if (w->project != nullptr) (void)w->project(ctx);
      StoreProgress_(w, item, r, c);
    }
  }
  uint32_t finished = 0;
  JexCriticalSectionEnter(&w->lock);
  for (uint32_t i = 0; i < n; ++i) {
    if (((mask >> i) & 1) == 0) continue;
    JexVp9EncThreadCtx* ctx = first + i;
    if (!w->analysing) {
      if (ctx->symbols.failed && ctx->status == JEX_VP9_STS_OK) ctx->status = JEX_VP9_STS_OUTPUT_MEMORY;
      if (w->counting && ctx->symbols.counts != nullptr)
        JexVp9FrameCountsAdd(w->counts, ctx->symbols.counts);
    }
    ++finished;
  }
  item->done += (int32_t)finished;
  const bool last = item->done == (int32_t)n;
  JexCriticalSectionLeave(&w->lock);
  if (last)
    for (uint32_t k = 0; k < n; ++k) JexSemaphoreRelease(&item->barrier);
}

// The common body of both tile workers: row threads 0 .. n-2 to the pool,
// the rest (the last, and any the pool refused) here in row order; then
// the wait for all of them and the frame barrier.
void TileWorker_(JexVp9EncWorkItem* item, JexThreadPoolFunction rowWorker) {
  JexVp9EncWavefront* w = item->wavefront;
  const uint32_t n = w->rowThreads;
  memset(item->progress, 0, sizeof(uint16_t) * w->sbRows);
  item->done = 0;
  uint64_t here = 1ull << (n - 1);
  for (uint32_t i = 0; i + 1 < n; ++i) {
    JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(w, item->index, i);
    if (w->workers == nullptr || !JexThreadPoolExecute(&w->workers->pool, rowWorker, ctx))
      here |= 1ull << i;
  }
  RunRows_(item, here);
  WaitTimes_(&item->barrier, n);
  FinishColumn_(w);
}

// Every column's tile worker: columns 1 .. count-1 to the pool, column 0
// (and any the pool refused) on the calling thread; then the frame barrier.
void RunColumns_(JexVp9EncWavefront* w, JexThreadPoolFunction tileWorker) {
  w->barrierCount = 0;
  for (uint32_t b = w->columns; b-- > 1;)
    if (w->workers == nullptr || !JexThreadPoolExecute(&w->workers->pool, tileWorker, &w->items[b]))
      tileWorker(&w->items[b]);
  tileWorker(&w->items[0]);
  WaitTimes_(&w->frameBarrier, w->columns);
}

template <typename T>
bool GrowArray_(JexAllocator* a, T*& p, uint32_t& capacity, uint32_t need) {
  if (capacity >= need) return true;
  T* grown = (T*)JexAllocatorAllocateArray(a, need, sizeof(T));
  if (grown == nullptr) return false;
  if (p != nullptr) JexAllocatorDeallocate(a, p, (size_t)capacity * sizeof(T));
  p = grown;
  capacity = need;
  return true;
}

}  // namespace

extern "C" {

JexVp9EncWavefront* JexVp9EncWavefrontConstruct(JexVp9EncWorkers* workers, JexAllocator* allocator) {
  JexVp9EncWavefront* w = (JexVp9EncWavefront*)JexAllocatorAllocate(allocator, sizeof *w);
  if (w == nullptr) {
    JEX_LOG_ERROR(WavefrontCategory_(), "Out of memory for the frame workers");
    return nullptr;
  }
  memset((void*)w, 0, sizeof *w);
  memset(w->segmentTreeProbs, 128, sizeof w->segmentTreeProbs);
  w->workers = workers;
  w->allocator = allocator;
  uint32_t items = 0, conditions = 0;
  bool ok = JexCriticalSectionConstruct(&w->lock) != nullptr;
  bool barrier = ok && JexSemaphoreConstructWithCount(&w->frameBarrier, 0, 0x8000) != nullptr;
  if (barrier)
    for (; items < JEX_VP9_WAVEFRONT_MAX_COLUMNS; ++items)
      if (JexSemaphoreConstructWithCount(&w->items[items].barrier, 0, 0x8000) == nullptr) break;
  if (items == JEX_VP9_WAVEFRONT_MAX_COLUMNS)
    for (; conditions < JEX_VP9_WAVEFRONT_MAX_CONTEXTS; ++conditions)
      if (JexConditionConstruct(&w->contexts[conditions].progressed, &w->lock) == nullptr) break;
  w->counts = conditions == JEX_VP9_WAVEFRONT_MAX_CONTEXTS
                  ? (JexVp9FrameCounts*)JexAllocatorAllocate(allocator, sizeof *w->counts)
                  : nullptr;
  if (w->counts != nullptr) {
    for (JexVp9EncThreadCtx& ctx : w->contexts) {
      JexVp9EncSymbolsConstruct(&ctx.symbols, allocator);
      ctx.allocator = allocator;
    }
    for (uint32_t b = 0; b < JEX_VP9_WAVEFRONT_MAX_COLUMNS; ++b) {
      w->items[b].wavefront = w;
      w->items[b].index = b;
    }
    return w;
  }
  // Undone in reverse order.
  while (conditions > 0) JexConditionDestruct(&w->contexts[--conditions].progressed);
  while (items > 0) JexSemaphoreDestruct(&w->items[--items].barrier);
  if (barrier) JexSemaphoreDestruct(&w->frameBarrier);
  if (ok) JexCriticalSectionDestruct(&w->lock);
  JexAllocatorDeallocate(allocator, w, sizeof *w);
  JEX_LOG_ERROR(WavefrontCategory_(), "Cannot build the frame workers' locks");
  return nullptr;
}

void JexVp9EncWavefrontDestruct(JexVp9EncWavefront* w) {
  if (w == nullptr) return;
  JexAllocator* a = w->allocator;
  for (JexVp9EncThreadCtx& ctx : w->contexts) JexVp9EncSymbolsDestruct(&ctx.symbols);
  if (w->sbSymbolStart != nullptr) {
    JexAllocatorDeallocate(a, w->sbSymbolStart, (size_t)w->sbCapacity * sizeof(size_t));
    JexAllocatorDeallocate(a, w->sbSymbolEnd, (size_t)w->sbCapacity * sizeof(size_t));
  }
  if (w->progress != nullptr)
    JexAllocatorDeallocate(a, w->progress, (size_t)w->progressCapacity * sizeof(uint16_t));
  JexAllocatorDeallocate(a, w->counts, sizeof *w->counts);
  for (JexVp9EncThreadCtx& ctx : w->contexts) JexConditionDestruct(&ctx.progressed);
  for (JexVp9EncWorkItem& item : w->items) JexSemaphoreDestruct(&item.barrier);
  JexSemaphoreDestruct(&w->frameBarrier);
  JexCriticalSectionDestruct(&w->lock);
  JexAllocatorDeallocate(a, w, sizeof *w);
}

uint32_t JexVp9EncWavefrontRowThreads(uint32_t columns, uint32_t threads, uint32_t sbRows) {
  const uint32_t each = columns == 0 ? 1 : threads / columns;
  return std::max(1u, std::min({each, sbRows, JEX_VP9_WAVEFRONT_MAX_CONTEXTS / std::max(1u, columns)}));
}

bool JexVp9EncWavefrontPrepare(JexVp9EncWavefront* w, void* layer, uint32_t columns,
                               uint32_t rowThreads, uint32_t miCols, uint32_t miRows) {
  columns = std::clamp(columns, 1u, (uint32_t)JEX_VP9_WAVEFRONT_MAX_COLUMNS);
  rowThreads = std::clamp(rowThreads, 1u, (uint32_t)JEX_VP9_WAVEFRONT_MAX_CONTEXTS / columns);
  // Every posted item waiting for its row threads holds a pool thread:
  // more row threads than the pool can run at once could wait for ever.
  const uint32_t threads = w->workers != nullptr ? w->workers->threads + 1 : 1;
  if (columns * rowThreads > threads) rowThreads = std::max(1u, threads / columns);
  w->columns = columns;
  w->rowThreads = rowThreads;
  w->miCols = miCols;
  w->miRows = miRows;
  w->sbCols = (miCols + 7) / 8;
  w->sbRows = (miRows + 7) / 8;
  w->analysing = false;
  w->project = nullptr;
  const uint32_t sbs = w->sbCols * w->sbRows;
  uint32_t startCapacity = w->sbCapacity;
  bool ok = GrowArray_(w->allocator, w->sbSymbolStart, startCapacity, sbs);
  if (ok && startCapacity != w->sbCapacity) {
    // Both mark arrays share one capacity.
    uint32_t endCapacity = w->sbCapacity;
    ok = GrowArray_(w->allocator, w->sbSymbolEnd, endCapacity, sbs);
    if (!ok) {
      JexAllocatorDeallocate(w->allocator, w->sbSymbolStart, (size_t)startCapacity * sizeof(size_t));
      w->sbSymbolStart = nullptr;
      if (w->sbSymbolEnd != nullptr)
        JexAllocatorDeallocate(w->allocator, w->sbSymbolEnd, (size_t)w->sbCapacity * sizeof(size_t));
      w->sbSymbolEnd = nullptr;
      w->sbCapacity = 0;
    } else {
      w->sbCapacity = startCapacity;
    }
  }
  ok = ok && GrowArray_(w->allocator, w->progress, w->progressCapacity, columns * w->sbRows);
  if (!ok) {
    JEX_LOG_ERROR(WavefrontCategory_(), "Out of memory for the superblock marks of %ux%u units",
                  miCols, miRows);
    return false;
  }
  uint32_t log2 = 0;
  while ((1u << log2) < columns) ++log2;
  for (uint32_t b = 0; b < columns; ++b) {
    JexVp9EncWorkItem* item = &w->items[b];
    item->layer = layer;
    item->progress = w->progress + (size_t)b * w->sbRows;
    const uint32_t startSb = (b * w->sbCols) >> log2, endSb = ((b + 1) * w->sbCols) >> log2;
    for (uint32_t i = 0; i < rowThreads; ++i) {
      JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(w, b, i);
      ctx->item = item;
      ctx->startCol = (uint16_t)std::min(startSb * 8, miCols);
      ctx->endCol = (uint16_t)std::min(endSb * 8, miCols);
      ctx->startRow = 0;
      ctx->endRow = (uint16_t)miRows;
      ctx->firstSbRow = i;
      ctx->status = JEX_VP9_STS_OK;
      ctx->tileSize = 0;
    }
  }
  return true;
}

JexVp9EncThreadCtx* JexVp9EncWavefrontContext(JexVp9EncWavefront* w, uint32_t column,
                                              uint32_t thread) {
  return &w->contexts[column * w->rowThreads + thread];
}

void JexVp9EncModeDecisionRowWorker_(void* argument) {
  JexVp9EncThreadCtx* ctx = (JexVp9EncThreadCtx*)argument;
  RunRows_(ctx->item, 1ull << ctx->firstSbRow);
}

void JexVp9EncAnalysisRowWorker_(void* argument) { JexVp9EncModeDecisionRowWorker_(argument); }

void JexVp9EncModeDecisionTileWorker_(void* item) {
  TileWorker_((JexVp9EncWorkItem*)item, JexVp9EncModeDecisionRowWorker_);
}

void JexVp9EncAnalysisTileWorker_(void* item) {
  TileWorker_((JexVp9EncWorkItem*)item, JexVp9EncAnalysisRowWorker_);
}

JexVp9Sts JexVp9EncWavefrontModeDecision(JexVp9EncWavefront* w) {
  w->analysing = false;
  if (w->counting) JexVp9FrameCountsClear(w->counts);
  RunColumns_(w, JexVp9EncModeDecisionTileWorker_);
  for (uint32_t b = 0; b < w->columns; ++b)
    for (uint32_t i = 0; i < w->rowThreads; ++i) {
      const JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(w, b, i);
      if (ctx->status != JEX_VP9_STS_OK) return ctx->status;
    }
  return JEX_VP9_STS_OK;
}

void JexVp9EncWavefrontAnalysis(JexVp9EncWavefront* w) {
  w->analysing = true;
  RunColumns_(w, JexVp9EncAnalysisTileWorker_);
  w->analysing = false;
}

size_t JexVp9EncWavefrontColumnSymbols(const JexVp9EncWavefront* w, uint32_t column) {
  size_t n = 0;
  for (uint32_t i = 0; i < w->rowThreads; ++i) n += w->contexts[column * w->rowThreads + i].symbols.count;
  return n;
}

void JexVp9EncWriteSuperblock_(JexVp9EncWavefront* w, JexVp9EncThreadCtx* writer, uint32_t sbRow,
                               uint32_t sbCol) {
  const uint32_t at = sbRow * w->sbCols + sbCol;
  const JexVp9EncThreadCtx* recorder =
      JexVp9EncWavefrontContext(w, writer->item->index, sbRow % w->rowThreads);
  JexVp9EncSymbolsReplayRange(&recorder->symbols, w->sbSymbolStart[at], w->sbSymbolEnd[at],
                              w->probabilities, &writer->boolEncoder);
}

void JexVp9EncTileWriterWorker_(void* argument) {
  JexVp9EncWorkItem* item = (JexVp9EncWorkItem*)argument;
  JexVp9EncWavefront* w = item->wavefront;
  JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(w, item->index, 0);
  ctx->status = JEX_VP9_STS_OK;
  // The caller gave the buffer a byte per symbol and room for the finish:
  // nothing is written past it.
  JexVp9BitstreamConstruct(&ctx->bitstream, item->tileBuffer, item->tileCapacity, 0);
  JexVp9BoolEncoderStart(&ctx->boolEncoder, &ctx->bitstream);
  const uint32_t firstCol = FirstSbCol_(ctx), endCol = EndSbCol_(ctx);
  for (uint32_t r = 0; r < w->sbRows; ++r)
    for (uint32_t c = firstCol; c < endCol; ++c) JexVp9EncWriteSuperblock_(w, ctx, r, c);
  JexVp9BoolEncoderFinish(&ctx->boolEncoder);
  ctx->tileSize = (uint32_t)ctx->bitstream.bytePosition;
  if (ctx->bitstream.bytePosition > item->tileCapacity) ctx->status = JEX_VP9_STS_BUFFER_TOO_SMALL;
  FinishColumn_(w);
}

JexVp9Sts JexVp9EncWavefrontWriteTiles(JexVp9EncWavefront* w, const JexVp9FrameContext* context) {
  JexVp9EncSymbolsProbabilities(w->probabilities, context);
  JexVp9EncSymbolsSegmentProbabilities(w->probabilities, w->segmentTreeProbs);
  RunColumns_(w, JexVp9EncTileWriterWorker_);
  for (uint32_t b = 0; b < w->columns; ++b) {
    const JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(w, b, 0);
    if (ctx->status != JEX_VP9_STS_OK) return ctx->status;
  }
  return JEX_VP9_STS_OK;
}
}
