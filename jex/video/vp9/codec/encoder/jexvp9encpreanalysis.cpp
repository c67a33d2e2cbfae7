// Pre-analysis and scene change: see jexvp9encpreanalysis.h.
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/common/jexblockmetric.h"
#include "jex/video/common/jexspatialfilter.h"
#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/common/jexvideocommonconfig.h"
#include "jex/video/vp9/codec/encoder/jexvp9encinterlayer.h"
#include "jex/video/vp9/codec/encoder/jexvp9encmotionsearch.h"

namespace {

// The first background threshold, before any histogram: the filter's
// standard one.
constexpr uint32_t kFirstStillThreshold = 128;
// Temporal-layer-0 pictures after a key picture from which the tracked
// flags are published (0: from the first).
constexpr uint32_t kPublishTrackedAfter = 0;

uint32_t SadOfEvenRows16(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch) {
  return JexSad16x8_(a, 2 * aPitch, b, 2 * bPitch);
}

// The rows 0, 2 .. 14 of two 16x16 blocks, doubled: the coarse distortion.
uint32_t CoarseDistortion16(const uint8_t* a, uint32_t aPitch, const uint8_t* b, uint32_t bPitch) {
  return 2 * SadOfEvenRows16(a, aPitch, b, bPitch);
}

bool PreStillFlags(uint8_t f) { return (f & JEX_VP9_ENC_ANALYSIS_STILL) == JEX_VP9_ENC_ANALYSIS_STILL; }

// The filter settings a picture's thresholds come from.
const JexTemporalFilter* PreGivenSettings(const JexVp9EncPreAnalysis* a,
                                          const JexVp9EncPreAnalysisFrame* f) {
  return f->settings != nullptr ? f->settings : &a->filter;
}

// The filter settings a picture is analysed with: the given ones, or their
// copy scaled to the picture's strength.
const JexTemporalFilter* PreSettings(const JexVp9EncPreAnalysis* a,
                                     const JexVp9EncPreAnalysisFrame* f) {
  return a->scaledInUse ? &a->scaled : PreGivenSettings(a, f);
}

const JexTemporalFilterContentRecord* PreSettingsContent(const JexTemporalFilter* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  const JexTemporalFilterContent* c = &((const JexTemporalFilterRecord*)h->object)->content;
  return (const JexTemporalFilterContentRecord*)c->object;
}

// The five thresholds under which the kernels blend a sample with the
// previous source's or replace it by that (the blend thresholds of still
// and moving blocks, luma and chroma, and the strong background one).
constexpr uint16_t JexTemporalFilterContentRecord::*kSampleThresholds[] = {
    &JexTemporalFilterContentRecord::lumaThresholdBackground,
    &JexTemporalFilterContentRecord::chromaThresholdBackground,
    &JexTemporalFilterContentRecord::lumaThresholdNonBackground,
    &JexTemporalFilterContentRecord::chromaThresholdNonBackground,
    &JexTemporalFilterContentRecord::strongBackgroundTemporalFilterThreshold};

uint16_t PreScaledThreshold(uint16_t full, uint32_t strength) {
  return (uint16_t)(((uint32_t)full * strength + 128) >> 8);
}

// The other thresholds, which the copy keeps as given.
constexpr uint16_t JexTemporalFilterContentRecord::*kKeptThresholds[] = {
    &JexTemporalFilterContentRecord::maxNonBackgroundPixelsAllowedForBackgroundY,
    &JexTemporalFilterContentRecord::maxNonBackgroundPixelsAllowedForBackgroundCb,
    &JexTemporalFilterContentRecord::maxNonBackgroundPixelsAllowedForBackgroundCr,
    &JexTemporalFilterContentRecord::lumaBlockThreshold,
    &JexTemporalFilterContentRecord::chromaBlockThreshold,
    &JexTemporalFilterContentRecord::backgroundDetectionThresholdBackground,
    &JexTemporalFilterContentRecord::backgroundDetectionThresholdNonBackground,
    &JexTemporalFilterContentRecord::sadAllowedForBackgroundY,
    &JexTemporalFilterContentRecord::sumIntraFrameDiffThreshold,
    &JexTemporalFilterContentRecord::backgroundDetectionLumaBlockThreshold};

// Before the threads run: the picture's settings below full strength are
// the record's own copy of the given ones with the sample thresholds
// scaled (built with the record, owned by it alone, so that taking new
// values allocates nothing), written again for each picture.
void PreScaleSettings(JexVp9EncPreAnalysis* a, const JexVp9EncPreAnalysisFrame* f) {
  a->scaledInUse = false;
  if (!f->scaleFilter || f->filterStrength >= 256 || !a->settingsBuilt) return;
  const JexTemporalFilterContentRecord* g = PreSettingsContent(PreGivenSettings(a, f));
  if (g == nullptr || !JexTemporalFilterMakeUnique(&a->scaled)) return;
  JexTemporalFilterRecord* r = (JexTemporalFilterRecord*)a->scaled.object;
  if (r == nullptr || !JexTemporalFilterContentMakeUnique(&r->content)) return;
  JexTemporalFilterContentRecord* held = (JexTemporalFilterContentRecord*)r->content.object;
  if (held == nullptr) return;
  held->on = g->on;
  for (const auto m : kKeptThresholds) held->*m = g->*m;
  for (const auto m : kSampleThresholds) held->*m = PreScaledThreshold(g->*m, f->filterStrength);
  a->scaledInUse = true;
}

// 2 for a block on the top or bottom row, 2 more in the first or last
// column: the missing neighbours count as still.
uint32_t PreEdgeCount(uint32_t r, uint32_t c, uint32_t rows, uint32_t cols) {
  return (r == 0 || r + 1 == rows ? 2u : 0u) + (c == 0 || c + 1 == cols ? 2u : 0u);
}

// Calls f(k) for each existing neighbour k of block (r, c) of the eight.
template <typename F>
void PreForNeighbours(uint32_t r, uint32_t c, uint32_t rows, uint32_t cols, F f) {
  for (int32_t dr = -1; dr <= 1; ++dr)
    for (int32_t dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      const int32_t rr = (int32_t)r + dr, cc = (int32_t)c + dc;
      if (rr < 0 || cc < 0 || rr >= (int32_t)rows || cc >= (int32_t)cols) continue;
      f((uint32_t)rr * cols + (uint32_t)cc);
    }
}

uint16_t PreGrow(uint16_t v, uint32_t by) { return (uint16_t)std::min<uint32_t>(v + by, 0xFFFF); }

// Visits the samples of a plane of width x height beyond its whole blocks
// (cols x rows of them, of size samples): the columns right of them on
// their rows, then every sample of the rows below.
template <class F>
void PreForEdgeSamples(uint32_t width, uint32_t height, uint32_t cols, uint32_t rows, F f) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = y < rows ? cols : 0; x < width; ++x) f(x, y);
}

// The strip of the luma plane and of both chroma planes, in that order
// (a null chroma plane reads 128), each sample handed to f with its
// running index.
template <class F>
void PreForEdges(const JexVp9EncPreAnalysis* a, const uint8_t* luma, uint32_t pitch,
                 const uint8_t* const chroma[2], uint32_t chromaPitch, F f) {
  uint32_t k = 0;
  PreForEdgeSamples(a->width, a->height, a->blockCols * 16, a->blockRows * 16,
                    [&](uint32_t x, uint32_t y) { f(k++, luma[(size_t)y * pitch + x]); });
  for (uint32_t p = 0; p < 2; ++p)
    PreForEdgeSamples((a->width + 1) / 2, (a->height + 1) / 2, a->blockCols * 8,
                      a->blockRows * 8, [&](uint32_t x, uint32_t y) {
                        f(k++, chroma[p] != nullptr ? chroma[p][(size_t)y * chromaPitch + x]
                                                    : (uint8_t)128);
                      });
}

// Keeps a picture's strip in `into` and returns its sum of absolute
// differences against `previous` (0 for none).
uint32_t PreKeepEdges(const JexVp9EncPreAnalysis* a, const uint8_t* luma, uint32_t pitch,
                      const uint8_t* const chroma[2], uint32_t chromaPitch,
                      const uint8_t* previous, uint8_t* into) {
  if (a->edgeSize == 0 || luma == nullptr) return 0;
  uint64_t sum = 0;
  PreForEdges(a, luma, pitch, chroma, chromaPitch, [&](uint32_t k, uint8_t v) {
    if (previous != nullptr) sum += (uint32_t)std::abs((int)v - (int)previous[k]);
    into[k] = v;
  });
  return (uint32_t)std::min<uint64_t>(sum, UINT32_MAX);
}

}  // namespace

extern "C" {

JexVp9EncPreAnalysis* JexVp9EncPreAnalysisConstruct(JexVp9EncPreAnalysis* a, uint32_t width,
                                                    uint32_t height, JexAllocator* allocator) {
  memset(a, 0, sizeof *a);
  a->allocator = allocator;
  a->width = width;
  a->height = height;
  a->blockCols = width / 16;
  a->blockRows = height / 16;
  a->threshold = a->keptThreshold = kFirstStillThreshold;
  a->convergeThreshold = 6;
  a->chain[0] = 0;
  a->chain[1] = 1;
  a->spare = 2;
  a->keepBackgroundOf = -1;
  a->pitch = a->blockCols * 16;
  a->chromaPitch = a->blockCols * 8;
  const size_t blocks = (size_t)a->blockCols * a->blockRows;
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  a->edgeSize = (uint32_t)((size_t)width * height - blocks * 256 +
                           2 * ((size_t)cw * ch - blocks * 64));
  bool ok = JexTemporalFilterConstructStandard(&a->filter, allocator) != nullptr;
  if (ok) {
    ok = JexTemporalFilterConstructStandard(&a->scaled, allocator) != nullptr;
    if (!ok) JexTemporalFilterDestruct(&a->filter);
  }
  if (ok) {
    ok = JexDynamicRangeConstructStandard(&a->range, allocator) != nullptr;
    if (!ok) {
      JexTemporalFilterDestruct(&a->filter);
      JexTemporalFilterDestruct(&a->scaled);
    }
  }
  a->settingsBuilt = ok;
  if (ok && blocks != 0) {
    a->blocks = (JexVp9EncAnalysisBlock*)JexAllocatorAllocate(
        allocator, blocks * sizeof(JexVp9EncAnalysisBlock));
    a->kept = (JexVp9EncAnalysisBlock*)JexAllocatorAllocate(
        allocator, blocks * sizeof(JexVp9EncAnalysisBlock));
    a->filterBlocks = (JexPreProcessingBlock*)JexAllocatorAllocate(
        allocator, blocks * sizeof(JexPreProcessingBlock));
    const size_t luma = blocks * 256, chroma = blocks * 64;
    a->spatial = (uint8_t*)JexAllocatorAllocate(allocator, luma);
    ok = a->blocks != nullptr && a->kept != nullptr && a->filterBlocks != nullptr &&
         a->spatial != nullptr;
    for (uint32_t i = 0; i < JEX_VP9_ENC_ANALYSIS_PICTURES && ok; ++i)
      for (uint32_t p = 0; p < 3 && ok; ++p) {
        a->pictures[i][p] = (uint8_t*)JexAllocatorAllocate(allocator, p == 0 ? luma : chroma);
        ok = a->pictures[i][p] != nullptr;
        if (ok) memset(a->pictures[i][p], p == 0 ? 0 : 128, p == 0 ? luma : chroma);
      }
  }
  for (uint32_t i = 0; i < JEX_VP9_ENC_ANALYSIS_PICTURES && ok && a->edgeSize != 0; ++i) {
    a->edges[i] = (uint8_t*)JexAllocatorAllocate(allocator, a->edgeSize);
    ok = a->edges[i] != nullptr;
  }
  if (!ok) {
    JexVp9EncPreAnalysisDestruct(a);
    return nullptr;
  }
  if (blocks != 0) {
    memset(a->blocks, 0, blocks * sizeof(JexVp9EncAnalysisBlock));
    memset(a->kept, 0, blocks * sizeof(JexVp9EncAnalysisBlock));
    memset(a->filterBlocks, 0, blocks * sizeof(JexPreProcessingBlock));
  }
  return a;
}

void JexVp9EncPreAnalysisDestruct(JexVp9EncPreAnalysis* a) {
  if (a == nullptr) return;
  const size_t blocks = (size_t)a->blockCols * a->blockRows;
  if (a->blocks != nullptr)
    JexAllocatorDeallocate(a->allocator, a->blocks, blocks * sizeof(JexVp9EncAnalysisBlock));
  if (a->kept != nullptr)
    JexAllocatorDeallocate(a->allocator, a->kept, blocks * sizeof(JexVp9EncAnalysisBlock));
  if (a->filterBlocks != nullptr)
    JexAllocatorDeallocate(a->allocator, a->filterBlocks, blocks * sizeof(JexPreProcessingBlock));
  if (a->spatial != nullptr) JexAllocatorDeallocate(a->allocator, a->spatial, blocks * 256);
  a->spatial = nullptr;
  for (uint32_t i = 0; i < JEX_VP9_ENC_ANALYSIS_PICTURES; ++i)
    for (uint32_t p = 0; p < 3; ++p) {
      if (a->pictures[i][p] != nullptr)
        JexAllocatorDeallocate(a->allocator, a->pictures[i][p], blocks * (p == 0 ? 256 : 64));
      a->pictures[i][p] = nullptr;
    }
  for (uint32_t i = 0; i < JEX_VP9_ENC_ANALYSIS_PICTURES; ++i) {
    if (a->edges[i] != nullptr) JexAllocatorDeallocate(a->allocator, a->edges[i], a->edgeSize);
    a->edges[i] = nullptr;
  }
  if (a->settingsBuilt) {
    JexTemporalFilterDestruct(&a->filter);
    JexTemporalFilterDestruct(&a->scaled);
    JexDynamicRangeDestruct(&a->range);
  }
  a->settingsBuilt = false;
  a->scaledInUse = false;
  a->blocks = nullptr;
  a->kept = nullptr;
  a->filterBlocks = nullptr;
}

uint32_t JexVp9EncoderFilterThreshold_(uint32_t histogram[JEX_VP9_ENC_ANALYSIS_BINS],
                                       const JexVp9EncAnalysisBlock* blocks, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t v = blocks[i].metric;
    ++histogram[v < 16 ? 0 : std::min<uint32_t>(v / 4 - 3, JEX_VP9_ENC_ANALYSIS_BINS - 1)];
  }
  uint32_t peak = 1;
  for (uint32_t b = 2; b <= JEX_VP9_ENC_ANALYSIS_BINS - 2; ++b)
    if (histogram[b] > histogram[peak]) peak = b;
  const uint32_t peakCount = histogram[peak];
  uint32_t bin = JEX_VP9_ENC_ANALYSIS_BINS - 1;
  for (uint32_t b = peak + 1; b < JEX_VP9_ENC_ANALYSIS_BINS; ++b)
    if (histogram[b] < 20 * peakCount / 100) {
      bin = b;
      break;
    }
  if (peakCount > 2 * count)
    for (uint32_t b = 0; b < JEX_VP9_ENC_ANALYSIS_BINS; ++b) histogram[b] /= 4;
  return std::min<uint32_t>(bin * 4 + 32, 320);
}

uint32_t JexVp9EncBlockStatistics_(JexVp9EncPreAnalysis* a, const JexVp9EncPreAnalysisFrame* f,
                                   uint32_t previous, uint32_t output, uint32_t first, uint32_t end,
                                   uint8_t* scratch, uint32_t* largest) {
  end = std::min(end, a->blockCols * a->blockRows);
  if (first >= end) return 0;
  uint8_t* const* out = a->pictures[output];
  uint8_t* const* prev = a->pictures[previous];
  // Without chroma the previous source's stands in (unchanged chroma).
  const bool own = f->chroma[0] != nullptr && f->chroma[1] != nullptr;
  const uint8_t* u = own ? f->chroma[0] : prev[1];
  const uint8_t* v = own ? f->chroma[1] : prev[2];
  const JexSizeT cp = own ? f->chromaPitch : a->chromaPitch;
  for (uint32_t k = first; k < end; ++k) a->filterBlocks[k].filterFlags = a->blocks[k].flags;
  uint32_t shareLargest = 0;
  // The full pass classifies all three planes (its range mapping is the
  // identity here).
  const uint32_t still = JexVideoCodecCommonTemporalFilterPass(
      a->filterBlocks, PreSettings(a, f), &a->range, f->luma, u, v, f->pitch, cp, nullptr, 0,
      scratch, prev[0], prev[1], prev[2], a->pitch, a->chromaPitch, out[0], out[1], out[2],
      a->pitch, a->chromaPitch, first, end - 1, a->blockCols, 4, true, false, false,
      &shareLargest, f->filter);
  // The metric is the block's luma SAD against the previous source: the
  // kernels' statistic is the difference of the block sums (blind to a
  // texture moving at the same mean) or, for every changed block the
  // detection finds, one fixed value below the background thresholds the
  // histogram gives, so it cannot tell a changed block from background.
  // A block whose luma is the same takes its chroma SAD instead, so that
  // only a block equal in all three planes counts as identical (a change
  // of colour alone is not lost with a repeated picture).
  shareLargest = 0;
  for (uint32_t k = first; k < end; ++k) {
    const uint32_t r = k / a->blockCols, c = k % a->blockCols;
    a->blocks[k].flags = a->filterBlocks[k].filterFlags;
    a->blocks[k].metric = JexSadBlock(f->luma + (size_t)16 * r * f->pitch + 16 * c, f->pitch,
                                      prev[0] + (size_t)16 * r * a->pitch + 16 * c, a->pitch, 16,
                                      16);
    if (a->blocks[k].metric == 0 && own)
      a->blocks[k].metric =
          JexSadBlock(u + (size_t)8 * r * cp + 8 * c, cp,
                      prev[1] + (size_t)8 * r * a->chromaPitch + 8 * c, a->chromaPitch, 8, 8) +
          JexSadBlock(v + (size_t)8 * r * cp + 8 * c, cp,
                      prev[2] + (size_t)8 * r * a->chromaPitch + 8 * c, a->chromaPitch, 8, 8);
    shareLargest = std::max(shareLargest, a->blocks[k].metric);
  }
  *largest = std::max(*largest, shareLargest);
  return still;
}

}  // extern "C"

// The share's blocks copied unchanged into picture `output` (no previous
// source to compare with).
namespace {

void PreCopyShare(JexVp9EncPreAnalysis* a, const JexVp9EncPreAnalysisFrame* f,
                      uint32_t output, uint32_t first, uint32_t end) {
  end = std::min(end, a->blockCols * a->blockRows);
  uint8_t* const* out = a->pictures[output];
  for (uint32_t k = first; k < end; ++k) {
    const uint32_t r = k / a->blockCols, c = k % a->blockCols;
    for (uint32_t i = 0; i < 16; ++i)
      memcpy(out[0] + (size_t)(16 * r + i) * a->pitch + 16 * c,
             f->luma + (size_t)(16 * r + i) * f->pitch + 16 * c, 16);
    for (uint32_t p = 1; p < 3; ++p)
      for (uint32_t i = 0; i < 8; ++i) {
        uint8_t* to = out[p] + (size_t)(8 * r + i) * a->chromaPitch + 8 * c;
        if (f->chroma[p - 1] != nullptr)
          memcpy(to, f->chroma[p - 1] + (size_t)(8 * r + i) * f->chromaPitch + 8 * c, 8);
        else
          memset(to, 128, 8);
      }
  }
}

// The background blocks (still in all three planes as published; every
// block with all) keep the samples of picture `previous` in picture
// `output`.
void PreKeepBackground(JexVp9EncPreAnalysis* a, uint32_t previous, uint32_t output, bool all) {
  const uint32_t end = a->blockCols * a->blockRows;
  uint8_t* const* out = a->pictures[output];
  uint8_t* const* prev = a->pictures[previous];
  for (uint32_t k = 0; k < end; ++k) {
    if (!all && !PreStillFlags(a->blocks[k].published)) continue;
    const uint32_t r = k / a->blockCols, c = k % a->blockCols;
    for (uint32_t p = 0; p < 3; ++p) {
      const uint32_t n = p == 0 ? 16 : 8, pitch = p == 0 ? a->pitch : a->chromaPitch;
      for (uint32_t i = 0; i < n; ++i) {
        const size_t at = (size_t)(n * r + i) * pitch + n * c;
        memcpy(out[p] + at, prev[p] + at, n);
      }
    }
  }
}

// The share's blocks of picture `from` into the coding source.
void PreIntoCodedSource(const JexVp9EncPreAnalysis* a, const JexVp9EncPreAnalysisFrame* f,
                            uint32_t from, uint32_t first, uint32_t end) {
  end = std::min(end, a->blockCols * a->blockRows);
  uint8_t* const* in = a->pictures[from];
  for (uint32_t k = first; k < end; ++k) {
    const uint32_t r = k / a->blockCols, c = k % a->blockCols;
    for (uint32_t p = 0; p < 3; ++p) {
      if (f->coded[p] == nullptr) continue;
      const uint32_t n = p == 0 ? 16 : 8, pitch = p == 0 ? a->pitch : a->chromaPitch;
      for (uint32_t i = 0; i < n; ++i)
        memcpy(f->coded[p] + (size_t)(n * r + i) * f->codedPitch[p] + n * c,
               in[p] + (size_t)(n * r + i) * pitch + n * c, n);
    }
  }
}

// The spatial low-pass of the share's luma blocks of picture `from` (whose
// every block is final: the neighbours' samples are read across the
// block edges) into the spatial plane, then into the coded luma. The
// strength follows the quantiser, lower among still neighbours (their
// count from the published flags of a tracked picture, else none).
void PreSpatialShare(JexVp9EncPreAnalysis* a, const JexVp9EncPreAnalysisFrame* f, uint32_t from,
                     uint32_t first, uint32_t end, bool tracked, uint8_t* scratch) {
  end = std::min(end, a->blockCols * a->blockRows);
  if (first >= end || a->spatial == nullptr || f->coded[0] == nullptr) return;
  for (uint32_t k = first; k < end; ++k) {
    a->filterBlocks[k].qp = f->quantiser;
    a->filterBlocks[k].background = tracked ? (uint8_t)(a->blocks[k].published & 0xF1) : 0;
  }
  uint8_t* const* in = a->pictures[from];
  // No temporal filtering here (that was the pass before the barrier):
  // the pass only smooths the luma.
  JexVideoCodecCommonStrongBackgroundFilterPass(
      a->filterBlocks, &a->filter, &a->range, in[0], in[1], in[2], a->pitch, a->chromaPitch,
      in[0], in[1], in[2], a->pitch, a->chromaPitch, a->spatial, a->pitch, scratch, in[0], in[1],
      in[2], a->pitch, a->chromaPitch, first, end - 1, a->blockCols, a->blockRows, 4, true,
      (JexSpatialFilter)f->spatialLevel, false);
  for (uint32_t k = first; k < end; ++k) {
    const uint32_t r = k / a->blockCols, c = k % a->blockCols;
    for (uint32_t i = 0; i < 16; ++i)
      memcpy(f->coded[0] + (size_t)(16 * r + i) * f->codedPitch[0] + 16 * c,
             a->spatial + (size_t)(16 * r + i) * a->pitch + 16 * c, 16);
  }
}

// Rows of 16x16 blocks [r0, r1) of the lower layer's luma into the
// smoothed plane: the whole blocks low-pass filtered at the level's
// strength for a mid quantiser (reading their left and upper neighbours'
// samples, which no thread writes here), the part blocks at the right
// copied; the last band also copies the rows below the whole blocks.
void PreSmoothBaseRows(const JexVp9EncPreAnalysisFrame* f, uint32_t r0, uint32_t r1, bool last,
                       uint8_t* scratch) {
  const uint32_t cols = f->baseWidth / 16;
  const uint32_t s = JexVideoCodecCommonSpatialFilterStrength(60, f->baseLevel, 0);
  const uint32_t lastLine = last ? f->baseRows : 16 * r1;
  for (uint32_t y = 16 * r0; y < lastLine; ++y)
    memcpy(f->baseSmoothed + (size_t)y * f->basePitch, f->baseLuma + (size_t)y * f->basePitch,
           f->basePitch);
  if (s < 2) return;
  for (uint32_t r = r0; r < r1; ++r)
    for (uint32_t c = 0; c < cols; ++c) {
      const size_t at = (size_t)16 * r * f->basePitch + 16 * c;
      JexLpf5x5VariableStrength_(f->baseLuma + at, f->basePitch, 16, 16, f->baseSmoothed + at,
                                 f->basePitch, scratch, c != 0, 0, r != 0, 0, s);
    }
}

}  // namespace

extern "C" {

void JexVp9EncTrackBackground_(JexVp9EncPreAnalysis* a, uint32_t first, uint32_t end,
                               uint32_t temporalLayer, uint32_t tl0Coded, bool synthetic) {
  const uint32_t cols = a->blockCols, rows = a->blockRows, F = a->threshold;
  end = std::min(end, cols * rows);
  for (uint32_t k = first; k < end; ++k) {
    JexVp9EncAnalysisBlock& b = a->blocks[k];
    const uint32_t r = k / cols, c = k % cols;
    uint32_t m = PreEdgeCount(r, c, rows, cols);
    PreForNeighbours(r, c, rows, cols, [&](uint32_t n) { m += a->blocks[n].metric < F ? 1 : 0; });
    if (temporalLayer == 0) b.flags |= JEX_VP9_ENC_ANALYSIS_TL0;
    b.published = (uint8_t)(b.flags & 0x0F);
    if (synthetic) {
      // Drawn content: nothing ages or resets.
    } else if (temporalLayer == 0) {
      if (b.metric < F || (b.flags & 1) != 0 || (b.metric < 2 * F && m > 6)) {
        b.age = PreGrow(b.age, b.statistic == 3 ? 2 : 1);
        if (b.age > a->convergeThreshold && m > 3) {
          b.changes = 0;
          b.flags |= 0x8F;
        } else {
          b.changes = PreGrow(b.changes, 1);
          b.flags = (uint8_t)((b.flags & 0x76) | 8);
        }
      } else {
        b.age = 0;
        b.changes = PreGrow(b.changes, 1);
        b.flags = (uint8_t)((b.flags & 0x76) | 8);
      }
    } else if ((b.metric >= 2 * F && (b.flags & 1) == 0) ||
               (b.flags & JEX_VP9_ENC_ANALYSIS_CONVERGED) == 0) {
      b.changes = PreGrow(b.changes, 1);
      b.flags = (uint8_t)(b.flags & ~1u);
    } else {
      b.changes = 0;
      b.flags |= JEX_VP9_ENC_ANALYSIS_STILL;
    }
    b.refresh = b.changes != 0 ? (int16_t)60 : (int16_t)std::max(b.refresh - 1, -24);
    // The tracked flags are what the layers get from the first picture
    // on: a block the decisions skip as background has converged (stayed
    // still over several temporal-layer-0 pictures), never one that only
    // matched its previous picture once.
    if (tl0Coded >= kPublishTrackedAfter) b.published = (uint8_t)(b.flags & 0x0F);
  }
}

void JexVp9EncPublishFlags_(JexVp9EncPreAnalysis* a, uint32_t first, uint32_t end,
                            uint32_t tl0Coded, JexVp9EncBlockStat* stats, uint32_t statCols) {
  const uint32_t cols = a->blockCols, rows = a->blockRows;
  end = std::min(end, cols * rows);
  for (uint32_t k = first; k < end; ++k) {
    JexVp9EncAnalysisBlock& b = a->blocks[k];
    const uint32_t r = k / cols, c = k % cols;
    uint32_t n = PreEdgeCount(r, c, rows, cols);
    PreForNeighbours(r, c, rows, cols, [&](uint32_t i) { n += a->blocks[i].flags & 1; });
    if (tl0Coded >= kPublishTrackedAfter && n < 6) b.published = (uint8_t)(b.published & ~1u);
    if (stats != nullptr) stats[(size_t)r * statCols + c].flags = (uint8_t)(b.published & 0x0F);
    b.published = (uint8_t)((b.published & 0x0F) | (std::min<uint32_t>(n, 15) << 4));
  }
}

void JexVp9EncCleanUpBackground_(const JexVp9EncPreAnalysis* a, uint32_t first, uint32_t end,
                                 JexVp9EncBlockStat* stats, uint32_t statCols, bool synthetic) {
  const uint32_t cols = a->blockCols, rows = a->blockRows;
  end = std::min(end, cols * rows);
  // The published flags are final for every block since barrier 2; the
  // statistics of this share are the only ones written here.
  const auto still = [&](int32_t r, int32_t c) {
    if (r < 0 || c < 0 || r >= (int32_t)rows || c >= (int32_t)cols) return true;
    return PreStillFlags(a->blocks[(size_t)r * cols + (uint32_t)c].published);
  };
  for (uint32_t k = first; k < end; ++k) {
    const int32_t r = (int32_t)(k / cols), c = (int32_t)(k % cols);
    uint8_t& flags = stats[(size_t)r * statCols + (uint32_t)c].flags;
    if (still(r, c)) {
      const bool column = r > 0 && r + 1 < (int32_t)rows && !still(r - 1, c) && !still(r + 1, c);
      const bool row = c > 0 && c + 1 < (int32_t)cols && !still(r, c - 1) && !still(r, c + 1);
      if (column || row) flags = (uint8_t)(flags & ~JEX_VP9_ENC_ANALYSIS_STILL);
    } else if (a->blocks[k].metric < 2 * a->threshold && still(r - 1, c) && still(r + 1, c) &&
               still(r, c - 1) && still(r, c + 1)) {
      // A lone block within the noise among background is background too;
      // one that changed beyond it (a clock's digit, a cursor) is coded.
      flags |= JEX_VP9_ENC_ANALYSIS_STILL;
    }
    if (synthetic && a->blocks[k].metric == 0) flags |= JEX_VP9_ENC_ANALYSIS_STILL;
  }
}

void JexVp9EncPropagateStatFlags_(const JexVp9EncBlockStat* upper, uint32_t upperCols,
                                  uint32_t upperRows, JexVp9EncBlockStat* lower, uint32_t lowerCols,
                                  uint32_t firstRow, uint32_t endRow, bool stillPicture,
                                  uint32_t wholeCols, uint32_t wholeRows) {
  if (upperCols == 0 || upperRows == 0) return;
  for (uint32_t y = firstRow; y < endRow; ++y)
    for (uint32_t x = 0; x < lowerCols; ++x) {
      uint8_t& out = lower[(size_t)y * lowerCols + x].flags;
      // A part block is coded from samples the analysis never compared.
      if (x >= wholeCols || y >= wholeRows) {
        out = (uint8_t)(upper[0].flags & ~JEX_VP9_ENC_ANALYSIS_STILL);
        continue;
      }
      if (stillPicture) {
        out = upper[0].flags;
        continue;
      }
      const uint32_t x0 = std::min(2 * x, upperCols - 1), x1 = std::min(2 * x + 1, upperCols - 1);
      const uint32_t y0 = std::min(2 * y, upperRows - 1), y1 = std::min(2 * y + 1, upperRows - 1);
      bool allStill = true;
      for (uint32_t yy : {y0, y1})
        for (uint32_t xx : {x0, x1})
          allStill = allStill && PreStillFlags(upper[(size_t)yy * upperCols + xx].flags);
      const uint8_t f = upper[(size_t)y0 * upperCols + x0].flags;
      out = allStill ? f : (uint8_t)(f & ~JEX_VP9_ENC_ANALYSIS_STILL);
    }
}

void JexVp9EncoderPreAnalysisWorker_(JexVp9EncThreadData* first, uint32_t carried) {
  JexVp9EncAnalysisThreads* threads = first->threads;
  const JexVp9EncPreAnalysisFrame* f = (const JexVp9EncPreAnalysisFrame*)first->frame;
  JexVp9EncPreAnalysis* a = f->analysis;
  JexVp9EncThreadData* const end = first + carried;
  const uint32_t top = f->topLayer;
  const bool compared = a->chainValid[f->chain] && f->luma != nullptr;
  // 1. Block statistics of the share against the previous source, the
  // share filtered (or copied) into the spare.
  if (f->luma != nullptr) {
    uint32_t still = 0;
    for (JexVp9EncThreadData* d = first; d != end; ++d) {
      if (compared) {
        d->staticBlocks = JexVp9EncBlockStatistics_(a, f, d->pictureB, d->pictureC,
                                                    d->blockFirst[top], d->blockEnd[top],
                                                    d->scratch, &d->largestMetric);
        still += d->staticBlocks;
      } else {
        PreCopyShare(a, f, d->pictureC, d->blockFirst[top], d->blockEnd[top]);
      }
    }
    JexCriticalSectionEnter(&threads->lock);
    threads->staticBlocks += still;
    JexCriticalSectionLeave(&threads->lock);
  }
  JexVp9EncBarrier_(threads, 1, carried);
  JexCriticalSectionEnter(&threads->lock);
  const uint32_t frameStatic = threads->staticBlocks;
  JexCriticalSectionLeave(&threads->lock);
  const bool tracked = compared && !f->keyFrame;
  const bool stillFrame = compared && frameStatic == a->blockCols * a->blockRows;
  // 2. Background tracking, then (all flags final) the neighbours and the
  // published flags.
  if (tracked)
    for (JexVp9EncThreadData* d = first; d != end; ++d)
      JexVp9EncTrackBackground_(a, d->blockFirst[top], d->blockEnd[top], f->temporalLayer,
                                f->tl0Coded, f->syntheticWithoutAfr);
  JexVp9EncBarrier_(threads, 2, carried);
  if (tracked)
    for (JexVp9EncThreadData* d = first; d != end; ++d)
      JexVp9EncPublishFlags_(a, d->blockFirst[top], d->blockEnd[top], f->tl0Coded, f->stats[top],
                             f->statCols[top]);
  // 3. The filter's second pass over a changing picture's share: still
  // background blocks take the previous source's samples where they are
  // close; then the filtered share is the picture coded.
  if (f->filter && f->luma != nullptr) {
    for (JexVp9EncThreadData* d = first; d != end; ++d) {
      const uint32_t lo = d->blockFirst[top], hi = std::min(d->blockEnd[top], a->blockCols * a->blockRows);
      if (compared && !stillFrame && tracked && lo < hi) {
        for (uint32_t k = lo; k < hi; ++k)
          a->filterBlocks[k].background = (uint8_t)(a->blocks[k].published & 1);
        uint8_t* const* out = a->pictures[d->pictureC];
        uint8_t* const* prev = a->pictures[d->pictureB];
        JexVideoCodecCommonStrongBackgroundFilterPass(
            a->filterBlocks, PreSettings(a, f), &a->range, out[0], out[1], out[2], a->pitch,
            a->chromaPitch, prev[0], prev[1], prev[2], a->pitch, a->chromaPitch, nullptr, 0,
            d->scratch, out[0], out[1], out[2], a->pitch, a->chromaPitch, lo, hi - 1,
            a->blockCols, a->blockRows, 4, true, JEX_SPATIALFILTER_None, true);
      }
      PreIntoCodedSource(a, f, d->pictureC, lo, hi);
    }
  }
  JexVp9EncBarrier_(threads, 3, carried);
  // The spatial filter of a changing picture, from the picture the
  // barrier made final (filtered or as given) into the coded luma, which
  // the lower layers are made from once every share is in.
  const bool spatial = f->spatialLevel != JEX_SPATIALFILTER_None && f->luma != nullptr && !stillFrame;
  if (spatial)
    for (JexVp9EncThreadData* d = first; d != end; ++d)
      PreSpatialShare(a, f, d->pictureC, d->blockFirst[top], d->blockEnd[top], tracked,
                      d->scratch);
  // 4. The clean-up of the top layer's flags.
  if (tracked && !stillFrame && f->stats[top] != nullptr)
    for (JexVp9EncThreadData* d = first; d != end; ++d)
      JexVp9EncCleanUpBackground_(a, d->blockFirst[top], d->blockEnd[top], f->stats[top],
                                  f->statCols[top], f->syntheticWithoutAfr);
  if (spatial) JexVp9EncBarrier_(threads, 6, carried);
  // 5. Every lower layer from the thread's band of the layer above, which the
  // same thread made just before (or the caller, for the top layer).
  for (uint32_t p = 0; p < f->pairs && f->downscale != nullptr; ++p)
    for (JexVp9EncThreadData* d = first; d != end; ++d) {
      const uint32_t k = f->pairLower[p];
      f->downscale(f->context, p, d->chromaRowFirst[k], d->chromaRowFirst[k] + d->chromaRowCount[k]);
    }
  JexVp9EncBarrier_(threads, 4, carried);
  // 6. The flags down the layers, pair by pair (each from the layer the
  // pair before completed), rows shared by record index. The steps from
  // here on pass barriers 5 and 7 in turn: a barrier is entered again only
  // after everyone has passed the other one, and so has left it.
  uint32_t barrier = 5;
  const auto passBarrier = [&] {
    JexVp9EncBarrier_(threads, barrier, carried);
    barrier = barrier == 5 ? 7 : 5;
  };
  if (tracked)
    for (uint32_t p = 0; p < f->pairs; ++p) {
      const uint32_t k = f->pairLower[p], u = k + 1;
      if (f->stats[k] != nullptr && f->stats[u] != nullptr)
        for (JexVp9EncThreadData* d = first; d != end; ++d) {
          const uint32_t rows = f->statRows[k], T = threads->count;
          JexVp9EncPropagateStatFlags_(f->stats[u], f->statCols[u], f->statRows[u], f->stats[k],
                                       f->statCols[k], rows * d->index / T,
                                       rows * (d->index + 1) / T, stillFrame, f->wholeCols[k],
                                       f->wholeRows[k]);
        }
      if (p + 1 < f->pairs) passBarrier();
    }
  // The lower layer's smoothed source, rows of blocks shared by record
  // index (the layers are complete since barrier 4).
  const bool smoothBase = f->baseLevel != JEX_SPATIALFILTER_None && f->baseLuma != nullptr &&
                          f->baseSmoothed != nullptr;
  if (smoothBase) {
    const uint32_t rows = f->baseHeight / 16, T = threads->count;
    for (JexVp9EncThreadData* d = first; d != end; ++d)
      PreSmoothBaseRows(f, rows * d->index / T, rows * (d->index + 1) / T, d->index + 1 == T,
                        d->scratch);
    passBarrier();
  }
  // 7. Coarse motion over the share of the (now complete) layer's blocks.
  if (f->motionSource != nullptr)
    for (JexVp9EncThreadData* d = first; d != end; ++d)
      JexVp9EncCoarseMotion_(f->motionSource, f->motionSourcePitch, f->motionReference,
                             f->motionReferencePitch, f->motionWidth, f->motionHeight,
                             d->blockFirst[f->motionLayer], d->blockEnd[f->motionLayer],
                             &d->motionCost, &d->motionBlocks);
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

uint32_t JexVp9EncPreAnalysisChainOf_(uint32_t temporalLayers, uint32_t position) {
  return temporalLayers == 3 && (position & 3) == 3 ? 1u : 0u;
}

uint32_t JexVp9EncPreAnalysisChainsOfRefresh_(uint32_t refreshSlots, uint32_t temporalLayers) {
  return ((refreshSlots & 1u) != 0 ? 1u : 0u) |
         ((refreshSlots & 8u) != 0 && temporalLayers == 3 ? 2u : 0u);
}

uint32_t JexVp9EncoderPreAnalysis_(JexVp9EncAnalysisThreads* threads,
                                   const JexVp9EncPreAnalysisFrame* frame) {
  JexVp9EncPreAnalysis* a = frame->analysis;
  const uint32_t count = a->blockCols * a->blockRows;
  a->staticBlocks = 0;
  a->largestMetric = 0;
  a->motionCost = 0;
  a->motionBlocks = 0;
  const uint32_t chain = std::min<uint32_t>(frame->chain, 1);
  const bool compared = a->chainValid[chain] && frame->luma != nullptr;
  a->comparedChain = (uint8_t)chain;
  if (!compared && count != 0) memset(a->blocks, 0, count * sizeof *a->blocks);
  for (uint32_t t = 0; t < threads->count; ++t) {
    threads->data[t].pictureB = a->chain[chain];
    threads->data[t].pictureC = a->spare;
  }
  // The previous source a tracked picture's background keeps: unfiltered,
  // its background blocks'; on a still picture (filtered or not) all of it.
  a->keepBackgroundOf = -1;
  PreScaleSettings(a, frame);
  JexVp9EncAnalysisThreadsRun(threads, (void*)frame, JexVp9EncoderPreAnalysisWorker_);
  a->staticBlocks = threads->staticBlocks;
  // The strip beyond the whole blocks counts as a block of its own: a
  // change there alone is a change of the picture.
  a->edgeDifference =
      PreKeepEdges(a, frame->luma, frame->pitch, frame->chroma, frame->chromaPitch,
                   compared ? a->edges[a->chain[chain]] : nullptr, a->edges[a->spare]);
  a->largestMetric = std::max(threads->largestMetric, a->edgeDifference);
  a->keepWholePrevious = compared && !frame->keyFrame && count != 0 &&
                         a->staticBlocks == count && a->edgeDifference == 0;
  if (compared && !frame->keyFrame && (!frame->filter || a->keepWholePrevious))
    a->keepBackgroundOf = (int8_t)a->chain[chain];
  a->motionCost = threads->motionCost;
  a->motionBlocks = threads->motionBlocks;
  // The background threshold follows the metrics of temporal-layer-0
  // pictures (the histogram is theirs).
  if (compared && count != 0 && frame->temporalLayer == 0)
    a->threshold = JexVp9EncoderFilterThreshold_(a->histogram, a->blocks, count);
  // Neither the filter (whose previous source is what it filters against)
  // nor a SAD limit for background: nothing of this picture is kept to
  // compare the next one with.
  const JexTemporalFilterContentRecord* settings = PreSettingsContent(PreSettings(a, frame));
  const bool filtering = frame->filter && settings != nullptr && settings->on;
  a->keepNoSource = !filtering && settings != nullptr && settings->sadAllowedForBackgroundY == 0;
  if (a->keepNoSource) return 0;
  return a->staticBlocks;
}

void JexVp9EncPreAnalysisCommit_(JexVp9EncPreAnalysis* a, uint32_t chain) {
  JexVp9EncPreAnalysisCommitSources_(a, 1u << std::min<uint32_t>(chain, 1));
}

void JexVp9EncPreAnalysisCommitSources_(JexVp9EncPreAnalysis* a, uint32_t chains) {
  chains &= 3u;
  const int8_t keep = a->keepBackgroundOf;
  a->keepBackgroundOf = -1;
  if (chains != 0) {
    // A still picture's source is the one it was compared with, whole;
    // otherwise the analysed picture, its background blocks (without the
    // filter) keeping the samples they were compared with.
    uint8_t source = a->spare;
    if (keep >= 0 && a->keepWholePrevious)
      source = (uint8_t)keep;
    else if (keep >= 0 && keep != a->spare)
      PreKeepBackground(a, (uint32_t)keep, a->spare, false);
    for (uint32_t k = 0; k < 2; ++k)
      if (((chains >> k) & 1) != 0) a->chain[k] = source;
    for (uint8_t i = 0; i < JEX_VP9_ENC_ANALYSIS_PICTURES; ++i)
      if (i != a->chain[0] && i != a->chain[1]) {
        a->spare = i;
        break;
      }
    // The picture compared with is the source of the reference this one
    // predicted from, which a picture of its chain still predicts from
    // unless this one replaced it.
    a->chainValid[std::min<uint32_t>(a->comparedChain, 1)] = true;
    for (uint32_t k = 0; k < 2; ++k)
      if (((chains >> k) & 1) != 0) a->chainValid[k] = true;
  }
  if (a->keepNoSource) a->chainValid[0] = a->chainValid[1] = false;
  a->previousValid = a->chainValid[0];
  const size_t count = (size_t)a->blockCols * a->blockRows;
  if (count != 0) memcpy(a->kept, a->blocks, count * sizeof *a->blocks);
  memcpy(a->keptHistogram, a->histogram, sizeof a->histogram);
  a->keptThreshold = a->threshold;
}

void JexVp9EncClearStatVectors_(JexVp9EncBlockStat* stats, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    stats[k].cost = 0;
    stats[k].mvx = stats[k].mvy = 0;
  }
}

void JexVp9EncPreAnalysisRestore_(JexVp9EncPreAnalysis* a) {
  a->keepBackgroundOf = -1;
  const size_t count = (size_t)a->blockCols * a->blockRows;
  if (count != 0) memcpy(a->blocks, a->kept, count * sizeof *a->blocks);
  memcpy(a->histogram, a->keptHistogram, sizeof a->histogram);
  a->threshold = a->keptThreshold;
}

void JexVp9EncoderPropagateFlags_(const uint8_t* upper, uint32_t upperCols, uint32_t upperRows,
                                  uint8_t* lower, uint32_t lowerCols, uint32_t lowerRows,
                                  bool stillPicture) {
  if (upperCols == 0 || upperRows == 0) return;
  for (uint32_t y = 0; y < lowerRows; ++y)
    for (uint32_t x = 0; x < lowerCols; ++x) {
      uint8_t& out = lower[(size_t)y * lowerCols + x];
      if (stillPicture) {
        out = upper[0];
        continue;
      }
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

void JexVp9EncPreAnalysisKeepInput(JexVp9EncPreAnalysis* a, const uint8_t* luma, uint32_t pitch,
                                   const uint8_t* u, const uint8_t* v, uint32_t chromaPitch) {
  // Row by row over the whole blocks.
  uint8_t* const* out = a->pictures[a->spare];
  const uint32_t rows = a->blockRows * 16;
  for (uint32_t r = 0; r < rows; ++r)
    memcpy(out[0] + (size_t)r * a->pitch, luma + (size_t)r * pitch, a->pitch);
  const uint8_t* chroma[2] = {u, v};
  for (uint32_t p = 0; p < 2; ++p)
    for (uint32_t r = 0; r < rows / 2; ++r) {
      uint8_t* to = out[p + 1] + (size_t)r * a->chromaPitch;
      if (chroma[p] != nullptr)
        memcpy(to, chroma[p] + (size_t)r * chromaPitch, a->chromaPitch);
      else
        memset(to, 128, a->chromaPitch);
    }
  PreKeepEdges(a, luma, pitch, chroma, chromaPitch, nullptr, a->edges[a->spare]);
  JexVp9EncPreAnalysisCommit_(a, 0);
}

void JexVp9EncCoarseMotion_(const uint8_t* source, uint32_t sourcePitch, const uint8_t* reference,
                            uint32_t referencePitch, uint32_t width, uint32_t height,
                            uint32_t first, uint32_t end, uint32_t* total, uint32_t* blocks) {
  const uint32_t cols = width / 16;
  end = std::min(end, cols * (height / 16));
  for (uint32_t i = first; i < end; ++i) {
    const uint32_t y = 16 * (i / cols), x = 16 * (i % cols);
    const uint8_t* s = source + (size_t)y * sourcePitch + x;
    JexVp9Mv mv = {0, 0};
    uint32_t cost =
        CoarseDistortion16(s, sourcePitch, reference + (size_t)y * referencePitch + x, referencePitch);
    // Two rounds of the pattern, no vector cost: the motion, not its bits.
    if (cost != 0)
      cost = JexVp9EncFullPelSearch_(reference, referencePitch, s, sourcePitch, (int32_t)width,
                                     (int32_t)height, 16, 16, (int32_t)x, (int32_t)y, 3, 3,
                                     &CoarseDistortion16, 0, {0, 0}, &mv, cost);
    *total += cost;
    ++*blocks;
  }
}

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
      if (temporalLayer != 0) JEX_LOG_INFO(category, "Convert TL%u to TL0 frame", temporalLayer);
      what = JEX_VP9_ENC_SCENE_TO_TL0;
    }
  }
  a->sceneLevel = level;
  if (action != nullptr) *action = what;
  return level;
}
}
