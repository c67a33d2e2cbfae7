// Pre-analysis and scene change: see jexvp9preanalysis.h.
#include "jex/video/vp9/codec/encoder/jexvp9preanalysis.h"

#include <string.h>

#include <algorithm>

#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/encoder/jexvp9motionsearch.h"

namespace {

// The first threshold, before any histogram: a mean difference of 1/4 a
// sample over the block.
constexpr uint32_t kFirstStillThreshold = 64;

// Doubling both pitches makes each of the eight rows the SAD reads skip one, so rows 0, 2 .. 14
// are compared.
uint32_t SadOfEvenRows16(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch) {
  return JexSad16x8_(a, 2 * aPitch, b, 2 * bPitch);
}

// The rows 0, 2 .. 14 of two 16x16 blocks, doubled: the coarse distortion.
uint32_t CoarseDistortion16(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch) {
  // The factor 2 restores the scale of a full 16x16 SAD: a uniform difference of 1 gives 16 x 8 =
  // 128, doubled 256.
  return 2 * SadOfEvenRows16(a, aPitch, b, bPitch);
}

}  // namespace

extern "C" {

JexVp9EncPreAnalysis* JexVp9EncPreAnalysisConstruct(JexVp9EncPreAnalysis* a, uint32_t width,
                                                    uint32_t height, JexAllocator* allocator) {
  // Clearing comes first because the failure path below hands the record to the destructor, which
  // frees whatever pointer is not null.
  memset(a, 0, sizeof *a);
  a->allocator = allocator;
  a->width = width;
  a->height = height;
  // The division drops partial blocks: a height of 1080 gives 67 rows, and its last 8 sample rows
  // are never measured.
  a->blockCols = width / 16;
  a->blockRows = height / 16;
  a->threshold = kFirstStillThreshold;
  const size_t blocks = (size_t)a->blockCols * a->blockRows;
  // A picture under 16 samples in either direction has no blocks; the null array is then valid,
  // and the check below does not take it for a failure.
  a->blocks = blocks == 0 ? nullptr
                          : (JexVp9EncAnalysisBlock*)JexAllocatorAllocate(
                                allocator, blocks * sizeof(JexVp9EncAnalysisBlock));
  a->previous = (uint8_t*)JexAllocatorAllocate(allocator, (size_t)width * height);
  if ((blocks != 0 && a->blocks == nullptr) || a->previous == nullptr) {
    JexVp9EncPreAnalysisDestruct(a);
    return nullptr;
  }
  if (blocks != 0) memset(a->blocks, 0, blocks * sizeof(JexVp9EncAnalysisBlock));
  return a;
}

// The sizes handed back are recomputed from the dimensions, so these must not change after
// construction. Nulling the pointers makes a second call do nothing; the record itself stays the
// caller's.
void JexVp9EncPreAnalysisDestruct(JexVp9EncPreAnalysis* a) {
  if (a == nullptr) return;
  const size_t blocks = (size_t)a->blockCols * a->blockRows;
  if (a->blocks != nullptr)
    JexAllocatorDeallocate(a->allocator, a->blocks, blocks * sizeof(JexVp9EncAnalysisBlock));
  if (a->previous != nullptr)
    JexAllocatorDeallocate(a->allocator, a->previous, (size_t)a->width * a->height);
  a->blocks = nullptr;
  a->previous = nullptr;
}

uint32_t JexVp9EncoderFilterThreshold_(uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS],
                                       const JexVp9EncAnalysisBlock* blocks, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = blocks[i].metric;
    // Testing v < 16 first keeps the unsigned v / 4 - 3 from wrapping for v under 12. A metric of
    // 100 lands in bin 22, and everything from 488 up shares bin 119.
    ++histogram[v < 16 ? 0 : std::min<uint32_t>(v / 4 - 3, JEX_VP9_ENC_ANALYSIS_BINS - 1)];
  }
  // Bins 0 and 119 cannot be the peak, as they gather the near-identical blocks and the clipped
  // large metrics. The strict comparison keeps the lowest bin on a tie.
  uint32_t peak = 1;
  for (uint32_t b = 2; b <= JEX_VP9_ENC_ANALYSIS_BINS - 2; ++b)
    if (histogram[b] > histogram[peak]) peak = b;
  const uint32_t peakCount = histogram[peak];
  uint32_t bin = JEX_VP9_ENC_ANALYSIS_BINS - 1;
  // The limit is an integer: a peak of 50 needs a bin under 10, while a peak below 5 gives a limit
  // of 0 that no bin can be under, so bin stays 119.
  for (uint32_t b = peak + 1; b < JEX_VP9_ENC_ANALYSIS_BINS; ++b)
    if (histogram[b] < 20 * peakCount / 100) {
      bin = b;
      break;
    }
  // The threshold bin is already chosen, so the division affects later pictures only: old metrics
  // lose weight against new ones, and counts under 4 vanish.
  if (peakCount > 2 * count)
    for (uint32_t b = 0; b < JEX_VP9_ENC_ANALYSIS_BINS; ++b) histogram[b] /= 4;
  // Bin b holds metrics 4b + 12 .. 4b + 15, so bin 10 (52 .. 55) gives 72. The result runs from 40
  // (bin 2) to the cap of 320, reached at bin 72.
  return std::min<uint32_t>(bin * 4 + 32, 320);
}

uint32_t JexVp9EncoderBlockStatistics_(JexVp9EncPreAnalysis* a, const uint8_t* luma,
                                       uint32_t pitch, uint32_t first, uint32_t end,
                                       uint32_t* largest) {
  uint32_t still = 0;
  // The bound on i also protects the division below, since with no block columns the loop never
  // runs.
  for (uint32_t i = first; i < end && i < a->blockCols * a->blockRows; ++i) {
    const uint32_t r = i / a->blockCols, c = i % a->blockCols;
    JexVp9EncAnalysisBlock& b = a->blocks[i];
    // The kept picture is stored without padding, so its pitch is the width, unlike the input's.
    b.metric = JexSadBlock(luma + (size_t)16 * r * pitch + 16 * c, pitch,
                           a->previous + (size_t)16 * r * a->width + 16 * c, a->width, 16, 16);
    *largest = std::max(*largest, b.metric);
    if (b.metric < a->threshold) {
      b.flags |= JEX_VP9_ENC_ANALYSIS_STILL;
      // Saturates, so that a long-still block does not wrap back to age 0.
      b.age = (uint16_t)std::min<uint32_t>(b.age + 1u, 0xFFFF);
      // After a change, 84 still pictures take this from 60 down to -24, where it stays.
      b.refresh = (int16_t)std::max(b.refresh - 1, -24);
      ++still;
    } else {
      b.flags = (uint8_t)(b.flags & ~JEX_VP9_ENC_ANALYSIS_STILL);
      b.age = 0;
      // Grows with each changed picture; a still one leaves it alone.
      b.changes = (uint16_t)std::min<uint32_t>(b.changes + 1u, 0xFFFF);
      b.refresh = 60;
    }
    b.published = (uint8_t)(b.flags & 0x0F);
  }
  return still;
}

// One thread may carry several share records, so every stage loops over them and the barriers are
// told how many. Totals are gathered locally and added under the lock once per stage.
void JexVp9EncoderPreAnalysisWorker_(JexVp9EncThreadData* first, uint32_t carried) {
  JexVp9EncAnalysisThreads* threads = first->threads;
  const JexVp9EncPreAnalysisFrame* f = (const JexVp9EncPreAnalysisFrame*)first->frame;
  JexVp9EncPreAnalysis* a = f->analysis;
  JexVp9EncThreadData* const end = first + carried;
  // Block statistics of the share against the previous input.
  if (a->previousValid && f->luma != nullptr) {
    uint32_t still = 0;
    for (JexVp9EncThreadData* d = first; d != end; ++d) {
      d->staticBlocks = JexVp9EncoderBlockStatistics_(
          a, f->luma, f->pitch, d->blockFirst[f->topLayer], d->blockEnd[f->topLayer],
          &d->largestMetric);
      still += d->staticBlocks;
    }
    JexCriticalSectionEnter(&threads->lock);
    threads->staticBlocks += still;
    JexCriticalSectionLeave(&threads->lock);
  }
  // Outside the condition above, so every thread arrives here whether or not blocks were compared.
  JexVp9EncBarrier_(threads, 1, carried);
  // Every lower layer from the thread's band of the layer above, which the
  // same thread made just before (or the caller, for the top layer).
  for (uint32_t p = 0; p < f->pairs && f->downscale != nullptr; ++p)
    for (JexVp9EncThreadData* d = first; d != end; ++d) {
      // Pairs form the outer loop: all carried bands of one layer are finished before the next
      // pair reads them.
      const uint32_t k = f->pairLower[p];
      f->downscale(f->context, p, d->chromaRowFirst[k], d->chromaRowFirst[k] + d->chromaRowCount[k]);
    }
  // The search can read reference and source rows beyond the thread's own band, so no thread may
  // start it until all bands are made.
  JexVp9EncBarrier_(threads, 4, carried);
  // Coarse motion over the share of the (now complete) layer's blocks.
  if (f->motionSource != nullptr)
    for (JexVp9EncThreadData* d = first; d != end; ++d)
      JexVp9EncoderCoarseMotion_(f->motionSource, f->motionSourcePitch, f->motionReference,
                                 f->motionReferencePitch, f->motionWidth, f->motionHeight,
                                 d->blockFirst[f->motionLayer], d->blockEnd[f->motionLayer],
                                 &d->motionCost, &d->motionBlocks);
  // The coarse motion adds to the records' totals, and they are summed here even without a motion
  // source, so they must be zero when the worker starts.
  uint32_t cost = 0, blocks = 0, largest = 0;
  for (JexVp9EncThreadData* d = first; d != end; ++d) {
    cost += d->motionCost;
    blocks += d->motionBlocks;
    largest = std::max(largest, d->largestMetric);
  }
  JexCriticalSectionEnter(&threads->lock);
  threads->motionCost += cost;
  threads->motionBlocks += blocks;
  threads->largestMetric = std::max(threads->largestMetric, largest);
  JexCriticalSectionLeave(&threads->lock);
  JexVp9EncBarrierFinal_(threads, carried);
}

uint32_t JexVp9EncoderPreAnalysis_(JexVp9EncAnalysisThreads* threads,
                                   const JexVp9EncPreAnalysisFrame* frame) {
  JexVp9EncPreAnalysis* a = frame->analysis;
  const uint32_t count = a->blockCols * a->blockRows;
  a->staticBlocks = 0;
  a->largestMetric = 0;
  a->motionCost = 0;
  a->motionBlocks = 0;
  // Without a previous input, ages and flags start over, but the histogram and threshold carry on.
  if (!a->previousValid && count != 0) memset(a->blocks, 0, count * sizeof *a->blocks);
  JexVp9EncAnalysisThreadsRun(threads, (void*)frame, JexVp9EncoderPreAnalysisWorker_);
  a->staticBlocks = threads->staticBlocks;
  a->largestMetric = threads->largestMetric;
  a->motionCost = threads->motionCost;
  a->motionBlocks = threads->motionBlocks;
  // The workers read the threshold while they run, so it changes only after they finish, and this
  // picture was judged by the earlier value.
  if (a->previousValid && count != 0)
    a->threshold = JexVp9EncoderFilterThreshold_(a->histogram, a->blocks, count);
  return a->staticBlocks;
}

void JexVp9EncoderPropagateFlags_(const uint8_t* upper, uint32_t upperCols, uint32_t upperRows,
                                  uint8_t* lower, uint32_t lowerCols, uint32_t lowerRows,
                                  bool stillPicture) {
  // Returns with the lower flags untouched; going on would wrap upperCols - 1 or upperRows - 1.
  if (upperCols == 0 || upperRows == 0) return;
  for (uint32_t y = 0; y < lowerRows; ++y)
    for (uint32_t x = 0; x < lowerCols; ++x) {
      uint8_t& out = lower[(size_t)y * lowerCols + x];
      if (stillPicture) {
        out = upper[0];
        continue;
      }
      // With 5 upper columns, lower column 2 gets x0 = x1 = 4, so the last column is simply tested
      // twice.
      const uint32_t x0 = std::min(2 * x, upperCols - 1), x1 = std::min(2 * x + 1, upperCols - 1);
      const uint32_t y0 = std::min(2 * y, upperRows - 1), y1 = std::min(2 * y + 1, upperRows - 1);
      const uint8_t f = upper[(size_t)y0 * upperCols + x0];
      bool allStill = true;
      for (uint32_t yy : {y0, y1})
        for (uint32_t xx : {x0, x1})
          allStill = allStill && (upper[(size_t)yy * upperCols + xx] & JEX_VP9_ENC_ANALYSIS_STILL) ==
                                     JEX_VP9_ENC_ANALYSIS_STILL;
      out = allStill ? f : (uint8_t)(f & ~JEX_VP9_ENC_ANALYSIS_STILL);
    }
}

// Call it after the picture's analysis; before it, the picture would be compared with itself. Rows
// are copied singly because the pitches may differ.
void JexVp9EncPreAnalysisKeepInput(JexVp9EncPreAnalysis* a, const uint8_t* luma, uint32_t pitch) {
  for (uint32_t r = 0; r < a->height; ++r)
    memcpy(a->previous + (size_t)r * a->width, luma + (size_t)r * pitch, a->width);
  a->previousValid = true;
}

void JexVp9EncoderCoarseMotion_(const uint8_t* source, uint32_t sourcePitch,
                                const uint8_t* reference, uint32_t referencePitch, uint32_t width,
                                uint32_t height, uint32_t first, uint32_t end, uint32_t* total,
                                uint32_t* blocks) {
  const uint32_t cols = width / 16;
  // For a width under 16 this makes end 0, so the loop never divides by zero columns.
  end = std::min(end, cols * (height / 16));
  for (uint32_t i = first; i < end; ++i) {
    const uint32_t y = 16 * (i / cols), x = 16 * (i % cols);
    const uint8_t* s = source + (size_t)y * sourcePitch + x;
    JexVp9Mv mv = {0, 0};
    // The cost at the zero vector seeds the search as the value to beat; an exact match cannot
    // improve and skips it.
    uint32_t cost =
        CoarseDistortion16(s, sourcePitch, reference + (size_t)y * referencePitch + x, referencePitch);
    // Two rounds of the pattern, no vector cost: the motion, not its bits.
    if (cost != 0)
      cost = JexVp9EncFullPelSearch_(reference, referencePitch, s, sourcePitch, (int32_t)width,
                                     (int32_t)height, 16, 16, (int32_t)x, (int32_t)y, 3, 3,
                                     &CoarseDistortion16, 0, {0, 0}, &mv, cost);
    *total += cost;
    // Counted even at zero cost, so that cost over blocks is a true mean.
    ++*blocks;
  }
}

// Reads the totals the last analysis left in the record, so it must follow
// JexVp9EncoderPreAnalysis_ for the same picture.
uint32_t JexVp9EncoderProcessSceneChange(JexVp9EncPreAnalysis* a, JexLogCategory category,
                                         uint32_t temporalLayer, uint32_t tl0SinceKey,
                                         bool synthetic, uint32_t* action) {
  const uint32_t blocks = a->blockCols * a->blockRows;
  uint32_t level = JexVideoSceneChangeDetection(a->staticBlocks, blocks, a->motionCost,
                                                a->motionBlocks, synthetic);
  uint32_t what = JEX_VP9_ENC_SCENE_KEEP;
  if (level > JEX_SCENECHANGE_NONE && tl0SinceKey > 5) {
    if (level == JEX_SCENECHANGE_STRONG) {
      JEX_LOG_INFO(category, "Convert TL%u to intra frame", temporalLayer);
      what = JEX_VP9_ENC_SCENE_TO_KEY;
    } else {
      // Only the message depends on the layer; a picture already on layer 0 gets the same action.
      if (temporalLayer != 0) JEX_LOG_INFO(category, "Convert TL%u to TL0 frame", temporalLayer);
      what = JEX_VP9_ENC_SCENE_TO_TL0;
    }
  }
  // The detected level is kept and returned even when too few pictures since the key picture leave
  // the action at keep.
  a->sceneLevel = level;
  if (action != nullptr) *action = what;
  return level;
}
}
