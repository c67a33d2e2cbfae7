// Frame-by-frame decoding of one VP9 stream into spatial-layer records.
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/decoder/jexvp9dectile.h"

namespace {

uint32_t AboveBytes(uint32_t stride) { return 2 * stride + 8 + 2 * (stride + 4) + stride + stride; }

// Frees the block arrays, contexts and loop-filter words of a layer.
void ReleaseArrays(JexVp9DecSLyrData* L) {
  JexAllocator* al = L->alignedAllocator;
  const JexSizeT cells = (JexSizeT)L->stride * L->rows;
  if (L->modes != nullptr) JexAllocatorDeallocate(al, L->modes, sizeof(JexVp9BlockModeInfo) * cells);
  for (int i = 0; i < 2; ++i)
    if (L->motion[i] != nullptr) JexAllocatorDeallocate(al, L->motion[i], sizeof(JexVp9BlockMotion) * cells);
  if (L->above != nullptr) JexAllocatorDeallocate(al, L->above, AboveBytes(L->stride));
  if (L->loopFilter.edges != nullptr) JexVp9LoopFilterInfoDestruct(&L->loopFilter, L->rows, al);
  L->modes = nullptr;
  L->motion[0] = L->motion[1] = nullptr;
  L->above = nullptr;
  memset(&L->loopFilter, 0, sizeof(L->loopFilter));
}

// Grows the shared segment-id map to cover a layer, keeping the
// overlapping content row by row.
bool FitSegmentMap(JexVp9DecStream* s, uint32_t stride, uint32_t rows) {
  if (s->segmentIds != nullptr && s->segmentStride >= stride && s->segmentRows >= rows) return true;
  uint32_t newStride = stride > s->segmentStride ? stride : s->segmentStride;
  uint32_t newRows = rows > s->segmentRows ? rows : s->segmentRows;
  uint8_t* map = (uint8_t*)JexAllocatorAllocate(s->allocator, (JexSizeT)newStride * newRows);
  if (map == nullptr) return false;
  memset(map, 0, (JexSizeT)newStride * newRows);
  if (s->segmentIds != nullptr) {
    for (uint32_t r = 0; r < s->segmentRows; ++r)
      memcpy(map + (JexSizeT)r * newStride, s->segmentIds + (JexSizeT)r * s->segmentStride, s->segmentStride);
    JexAllocatorDeallocate(s->allocator, s->segmentIds, (JexSizeT)s->segmentStride * s->segmentRows);
  }
  s->segmentIds = map;
  s->segmentStride = newStride;
  s->segmentRows = newRows;
  return true;
}

// The picture for a new frame of L: a free one nobody else holds, else a new
// one while the pool is small, else any free one, which then gets private
// pixel storage so that a frame held outside keeps its content.
JexVp9FrameBuffer* TakePicture(JexVp9DecStream* s, JexVp9DecSLyrData* L, bool display) {
  JexVp9FrameBuffer* p =
      JexVp9FrameBufferPoolTakeForDecoding(&L->pool, s->temporalLayer, (int32_t)s->timestamp, display);
  if (p == nullptr) return nullptr;
  if (!JexVp9FrameBufferIsExclusive(p)) {
    JEX_LOG_WARNING(
        JexVp9DecoderGetLogCategory(),
        "Image buffer is not exclusive; memory being reallocated for reconstructed image");
    if (!JexVp9FrameBufferMakeExclusive(p)) {
      JexVp9FrameBufferReset(p);
      return nullptr;
    }
  }
  return p;
}

// Decodes one frame; *taken receives the picture the frame took from the
// pool, if it got that far.
JexVp9Sts DecodeFrameInto(JexVp9DecStream* s, const uint8_t* data, uint32_t size,
                          JexVp9FrameBuffer** taken) {
  JexVp9DecFrameHeader* h = &s->header;
  JexVp9DecSLyrData* L = s->layer;
  L->temporalLayer = s->temporalLayer;
  L->speedMode = s->speedMode;
  L->concealed = 0;
  JexVp9BitReader r;
  JexVp9BitReaderConstruct(&r, data, size);
  JexVp9Sts sts = JexVp9HdrReadUncompressedHdr_(h, &L->size, &r, s->slots);
  if (sts != 0) return sts;
  if (h->showExistingFrame) {
    JexVp9FrameBuffer* p = s->slots[h->frameToShowMapIdx];
    if (p == nullptr) {
      JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "%s: Invalid frame_to_show_map_idx",
                    JexVp9StsToString(JEX_VP9_STS_INVALID_BITSTREAM));
      return JEX_VP9_STS_INVALID_BITSTREAM;
    }
    // A shown existing frame is a shown frame, whether it was decoded hidden
    // (an alternate reference) or is the repeat of a picture already shown
    // that an earlier output still holds (the output then hands out a copy).
    p->display = 1;
    s->shown = p;
    s->decoded = p;
    L->current = p;
    return 0;
  }
  const bool intra = JexVp9FrameHeaderIsIntra(&h->h);
  // Larger pictures than any layer the service sends are refused before
  // anything is allocated for them.
  if (L->size.width > JEX_VP9_DECSTREAM_MAX_SIDE || L->size.height > JEX_VP9_DECSTREAM_MAX_SIDE ||
      (uint64_t)L->size.width * L->size.height > JEX_VP9_DECSTREAM_MAX_AREA) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "%s: frame size %u x %u is not supported",
                  JexVp9StsToString(JEX_VP9_STS_INVALID_HEADER), L->size.width, L->size.height);
    return JEX_VP9_STS_INVALID_HEADER;
  }
  if (!s->haveLast && !h->pastIndependence) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "%s: First frame received is not independent",
                  JexVp9StsToString(JEX_VP9_STS_INVALID_BITSTREAM));
    return JEX_VP9_STS_INVALID_BITSTREAM;
  }
  if (!L->built || L->builtWidth != L->size.width || L->builtHeight != L->size.height) {
    L->current = nullptr;
    // The vectors of the last frame go with the arrays that hold them.
    if (s->motionSource != nullptr && (s->motionSource == L->motion[0] || s->motionSource == L->motion[1]))
      s->motionSource = nullptr;
    JexVp9DecSLyrDataRelease(L, s->slots, s->orphans, &s->orphanCount);
    if (JexVp9DecSLyrDataConstruct(L, L->allocator, L->workAllocator, L->alignedAllocator) == nullptr) {
      JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                    "%s: Error constructing spatial layer data for new resolution",
                    JexVp9StsToString(JEX_VP9_STS_MEMORY));
      return JEX_VP9_STS_MEMORY;
    }
  }
  if (!FitSegmentMap(s, L->stride, L->rows)) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                  "%s: Error resizing buffer for storing previous segment ID info",
                  JexVp9StsToString(JEX_VP9_STS_MEMORY));
    return JEX_VP9_STS_MEMORY;
  }
  // The map describes the frame size it was written for: a frame of
  // another size starts from a cleared map, as after past independence.
  const bool sizeChanged = s->haveLast && (s->last.width != L->size.width || s->last.height != L->size.height);
  if (h->pastIndependence || sizeChanged) memset(s->segmentIds, 0, (JexSizeT)s->segmentStride * s->segmentRows);
  if (h->pastIndependence) {
    JexVp9FrameContext defaults;
    JexVp9DecSetDefaultProbs(&defaults);
    if (h->h.frameType == 0 || h->h.errorResilientMode || h->resetFrameContext == 3) {
      for (int i = 0; i < 4; ++i) s->contexts[i] = defaults;
    } else if (h->resetFrameContext == 2) {
      s->contexts[h->h.frameContextIdx] = defaults;
    }
    h->h.frameContextIdx = 0;
  }
  const bool usePrev = s->haveLast && !h->h.errorResilientMode && s->last.width == L->size.width &&
                       s->last.height == L->size.height && !s->lastIntraOnly && s->last.showFrame &&
                       s->motionSource != nullptr && s->motionSourceStride == L->stride;
  JexVp9FrameBuffer* picture = TakePicture(s, L, h->h.showFrame != 0);
  if (picture == nullptr) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                  "%s: No more pic buffer for decoding current frame",
                  JexVp9StsToString(JEX_VP9_STS_MEMORY));
    return JEX_VP9_STS_MEMORY;
  }
  *taken = picture;
  L->current = picture;
  s->probabilities = s->contexts[h->h.frameContextIdx];
  JexVp9CountsReset(s->counts);
  const uint32_t start = h->uncompressedHeaderSize;
  if ((uint64_t)start + h->headerSizeInBytes > size) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                  "Error in initializing the BAC: invalid bitstream");
    return JEX_VP9_STS_INVALID_HEADER;
  }
  JexVp9BoolDecoder d;
  if (!JexVp9BoolDecoderStart(&d, data + start, h->headerSizeInBytes)) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                  "Error in initializing the BAC: invalid bitstream");
    return JEX_VP9_STS_INVALID_HEADER;
  }
  sts = JexVp9HdrReadCompressedHdr_(h, &s->probabilities, &d);
  if (sts != 0) return sts;
  JexVp9LoopFilterSetLevels(&h->h, L->loopFilter.levels);
  JexVp9DecFrameState f;
  memset(&f, 0, sizeof(f));
  if (!intra) {
    for (int i = 0; i < 3; ++i) {
      JexVp9FrameBuffer* ref = s->slots[h->refFrameIdx[i]];
      if (ref == nullptr || !ref->validReference) {
        JEX_LOG_ERROR(
            JexVp9DecoderGetLogCategory(),
            "Error in creating the reference picture list for current frame decoding: invalid bitstream");
        return JEX_VP9_STS_MISSING_REF;
      }
      // Borders are not extended here: the inter prediction reads a block
      // that crosses the picture's edge through an edge-clamped copy, which
      // gives the samples an extended border would hold, for the few edge
      // blocks instead of every border sample of every frame.
      f.references[i] = ref;
    }
  }
  for (int i = 0; i < 3; ++i) s->references[i] = f.references[i];
  // The vectors are written into the layer's array that the next frame
  // does not read them from.
  uint32_t write = L->currentMotion;
  if (s->motionSource == L->motion[write]) write ^= 1;
  f.header = h;
  f.size = &L->size;
  f.probabilities = &s->probabilities;
  f.counts = s->counts;
  f.picture = picture;
  f.modes = L->modes;
  f.motion = L->motion[write];
  f.previousMotion = usePrev ? s->motionSource : nullptr;
  f.stride = L->stride;
  f.aboveEntropy[0] = L->above;
  f.aboveEntropy[1] = L->above + 2 * L->stride + 8;
  f.aboveEntropy[2] = f.aboveEntropy[1] + L->stride + 4;
  f.abovePartition = f.aboveEntropy[2] + L->stride + 4;
  f.aboveSegmentPrediction = f.abovePartition + L->stride;
  f.previousSegmentIds = s->segmentIds;
  f.previousSegmentStride = s->segmentStride;
  f.loopFilter = &L->loopFilter;
  // Only a picture no later frame references may be filtered reduced:
  // filtering a reference differently from the encoder would let the
  // difference drift through every frame predicted from it.
  const bool reduced = s->speedMode != 0 && s->temporalLayer > 0 && h->refreshFrameFlags == 0;
  f.reducedLoopFilter = reduced;
  s->reducedDeblocking = reduced;
  f.scratch = s->tileScratch;
  sts = JexVp9DecodeTiles_(&f, data + start + h->headerSizeInBytes, size - start - h->headerSizeInBytes);
  if (sts != 0) return sts;
  L->currentMotion = write;
  picture->decodeTag = (int32_t)s->timestamp;
  if (h->h.segmentationEnabled && h->segmentationUpdateMap)
    JexVp9CopySegmentIds(s->segmentIds, s->segmentStride, L->modes, sizeof(JexVp9BlockModeInfo), L->stride,
                         L->size.miCols, L->size.miRows);
  // The full loop filter ran inside the tile walk, row by row.
  if (h->h.loopFilterLevel != 0 && reduced)
    JexVp9LoopFilterFrameReduced(L->size.sb64Cols, L->size.sb64Rows, &L->loopFilter, picture);
  // The reference update: slots of the set bits take the picture, and a
  // picture leaving its last slot goes back to its pool (freed when it is
  // an orphan); a picture no slot takes is given back at once.
  JexVp9RefreshReferenceSlots(s->slots, picture, h->refreshFrameFlags, s->orphans, &s->orphanCount);
  picture->validReference = h->refreshFrameFlags != 0;
  picture->display = h->h.showFrame;
  s->motionSource = L->motion[write];
  s->motionSourceStride = L->stride;
  if (h->h.refreshFrameContext) {
    JexVp9AdaptProbabilities(&s->contexts[h->h.frameContextIdx], &s->probabilities, s->counts, &h->h,
                             !s->lastWasKey);
  }
  s->shown = h->h.showFrame ? picture : nullptr;
  s->decoded = picture;
  JexVp9SavePreviousFrameInfo(&s->last, &h->h, L->size.width, L->size.height);
  s->lastIntraOnly = h->h.intraOnly != 0;
  s->lastWasKey = h->h.frameType == 0;
  s->haveLast = true;
  return 0;
}

// A frame that fails gives its picture back to the pool at once: no slot
// holds it, and a caller that only decodes (no frame reset, no output)
// would otherwise lose one picture per failure until the pool has none
// left. The pixels stay, so that a concealment of the same instant may
// still take the picture over.
JexVp9Sts DecodeFrame(JexVp9DecStream* s, const uint8_t* data, uint32_t size) {
  JexVp9FrameBuffer* taken = nullptr;
  JexVp9Sts sts = DecodeFrameInto(s, data, size, &taken);
  if (sts != 0 && taken != nullptr) JexVp9FrameBufferReset(taken);
  return sts;
}

}  // namespace

JexVp9DecSLyrData* JexVp9DecSLyrDataConstruct(JexVp9DecSLyrData* L, JexAllocator* allocator,
                                              JexAllocator* workAllocator, JexAllocator* alignedAllocator) {
  JexVp9DecSLyrDataRelease(L, nullptr, nullptr, nullptr);
  L->allocator = allocator;
  L->workAllocator = workAllocator;
  L->alignedAllocator = alignedAllocator;
  L->stride = L->size.sb64Cols * 8;
  L->rows = L->size.sb64Rows * 8;
  const JexSizeT cells = (JexSizeT)L->stride * L->rows;
  bool ok = JexVp9FrameBufferPoolConstruct(&L->pool, JEX_VP9_DECSLYR_PICTURES - 1, L->size.width, L->size.height,
                                           allocator, workAllocator) != nullptr;
  if (ok) {
    L->modes = (JexVp9BlockModeInfo*)JexAllocatorAllocate(alignedAllocator, sizeof(JexVp9BlockModeInfo) * cells);
    L->motion[0] = (JexVp9BlockMotion*)JexAllocatorAllocate(alignedAllocator, sizeof(JexVp9BlockMotion) * cells);
    L->motion[1] = (JexVp9BlockMotion*)JexAllocatorAllocate(alignedAllocator, sizeof(JexVp9BlockMotion) * cells);
    L->above = (uint8_t*)JexAllocatorAllocate(alignedAllocator, AboveBytes(L->stride));
    ok = L->modes != nullptr && L->motion[0] != nullptr && L->motion[1] != nullptr && L->above != nullptr &&
         JexVp9LoopFilterInfoConstruct(&L->loopFilter, L->stride, L->rows, alignedAllocator) != nullptr;
  }
  if (!ok) {
    JEX_LOG_DEBUG(
        JexVp9DecoderGetLogCategory(),
        "Decoder error in JexVp9DecSLyrDataConstruct: error in allocating or contructing decoder "
        "related objects");
    ReleaseArrays(L);
    if (L->pool.pictures != nullptr) JexVp9FrameBufferPoolDestruct(&L->pool);
    memset(&L->pool, 0, sizeof(L->pool));
    L->builtWidth = L->builtHeight = 0;
    return nullptr;
  }
  memset(L->modes, 0, sizeof(JexVp9BlockModeInfo) * cells);
  memset(L->motion[0], 0, sizeof(JexVp9BlockMotion) * cells);
  memset(L->motion[1], 0, sizeof(JexVp9BlockMotion) * cells);
  L->currentMotion = 0;
  L->builtWidth = L->size.width;
  L->builtHeight = L->size.height;
  L->built = true;
  return L;
}

void JexVp9DecSLyrDataRelease(JexVp9DecSLyrData* L, JexVp9FrameBuffer** slots, JexVp9FrameBuffer** orphans,
                              uint32_t* orphanCount) {
  if (!L->built && L->pool.pictures == nullptr) return;
  ReleaseArrays(L);
  if (L->pool.pictures != nullptr) {
    if (slots != nullptr) {
      JexVp9FrameBufferPoolRetire(&L->pool, slots, orphans, orphanCount);
    } else {
      JexVp9FrameBufferPoolDestruct(&L->pool);
    }
  }
  memset(&L->pool, 0, sizeof(L->pool));
  L->concealment = nullptr;
  L->built = false;
  L->builtWidth = L->builtHeight = 0;
}

JexVp9DecStream* JexVp9DecStreamConstruct(JexVp9DecStream* s, JexAllocator* allocator) {
  memset(s, 0, sizeof(*s));
  s->allocator = allocator;
  s->ownLayer.allocator = s->ownLayer.workAllocator = s->ownLayer.alignedAllocator = allocator;
  s->layer = &s->ownLayer;
  s->counts = (JexVp9Counts*)JexAllocatorAllocate(allocator, sizeof(JexVp9Counts));
  if (s->counts == nullptr) return nullptr;
  s->tileScratch = JexAllocatorAllocate(allocator, JexVp9DecTileScratchSize_());
  if (s->tileScratch == nullptr) {
    JexAllocatorDeallocate(allocator, s->counts, sizeof(JexVp9Counts));
    s->counts = nullptr;
    return nullptr;
  }
  for (int i = 0; i < 4; ++i) JexVp9DecSetDefaultProbs(&s->contexts[i]);
  return s;
}

void JexVp9DecStreamDestruct(JexVp9DecStream* s) {
  JexVp9DecSLyrDataRelease(&s->ownLayer, nullptr, nullptr, nullptr);
  for (uint32_t i = 0; i < s->orphanCount; ++i) JexVp9FrameBufferDelete(s->orphans[i]);
  if (s->segmentIds != nullptr)
    JexAllocatorDeallocate(s->allocator, s->segmentIds, (JexSizeT)s->segmentStride * s->segmentRows);
  if (s->counts != nullptr) JexAllocatorDeallocate(s->allocator, s->counts, sizeof(JexVp9Counts));
  if (s->tileScratch != nullptr) JexAllocatorDeallocate(s->allocator, s->tileScratch, JexVp9DecTileScratchSize_());
  memset(s, 0, sizeof(*s));
}

JexVp9Sts JexVp9DecStreamDecode(JexVp9DecStream* s, const uint8_t* data, uint32_t size) {
  uint32_t sizes[8], count;
  s->shown = nullptr;
  if (!JexVp9ParseSuperframeIndex_(data, size, sizes, &count)) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "The superframe seems to be corrupted");
    return JEX_VP9_STS_INVALID_BITSTREAM;
  }
  if (count == 0) return DecodeFrame(s, data, size);
  uint32_t offset = 0;
  JexVp9FrameBuffer* shown = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    JexVp9Sts sts = DecodeFrame(s, data + offset, sizes[i]);
    if (sts != 0) return sts;
    if (s->shown != nullptr) shown = s->shown;
    offset += sizes[i];
  }
  s->shown = shown;
  return 0;
}
