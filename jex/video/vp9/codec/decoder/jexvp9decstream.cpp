// Frame-by-frame decoding of one VP9 stream.
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/decoder/jexvp9dectile.h"

namespace {

constexpr uint32_t kLumaBorder = JEX_VP9_FRAMEBUFFER_LUMA_PADDING;
constexpr uint32_t kChromaBorder = JEX_VP9_FRAMEBUFFER_CHROMA_PADDING;

uint32_t AboveBytes(uint32_t stride) { return 2 * stride + 8 + 2 * (stride + 4) + stride + stride; }

void ReleaseBuffers(JexVp9DecStream* s) {
  JexAllocator* al = s->allocator;
  if (s->modes != nullptr) JexAllocatorDeallocate(al, s->modes, sizeof(JexVp9BlockModeInfo) * s->stride * s->rows);
  for (int i = 0; i < 2; ++i)
    if (s->motion[i] != nullptr)
      JexAllocatorDeallocate(al, s->motion[i], sizeof(JexVp9BlockMotion) * s->stride * s->rows);
  if (s->above != nullptr) JexAllocatorDeallocate(al, s->above, AboveBytes(s->stride));
  if (s->segmentIds != nullptr) JexAllocatorDeallocate(al, s->segmentIds, (JexSizeT)s->stride * s->rows);
  if (s->loopFilterBuilt) JexVp9LoopFilterInfoDestruct(&s->loopFilter, s->rows, al);
  s->modes = nullptr;
  s->motion[0] = s->motion[1] = nullptr;
  s->above = nullptr;
  s->segmentIds = nullptr;
  s->loopFilterBuilt = false;
  s->builtWidth = s->builtHeight = 0;
}

bool BuildBuffers(JexVp9DecStream* s) {
  ReleaseBuffers(s);
  JexAllocator* al = s->allocator;
  s->stride = s->size.sb64Cols * 8;
  s->rows = s->size.sb64Rows * 8;
  const JexSizeT cells = (JexSizeT)s->stride * s->rows;
  s->modes = (JexVp9BlockModeInfo*)JexAllocatorAllocate(al, sizeof(JexVp9BlockModeInfo) * cells);
  s->motion[0] = (JexVp9BlockMotion*)JexAllocatorAllocate(al, sizeof(JexVp9BlockMotion) * cells);
  s->motion[1] = (JexVp9BlockMotion*)JexAllocatorAllocate(al, sizeof(JexVp9BlockMotion) * cells);
  s->above = (uint8_t*)JexAllocatorAllocate(al, AboveBytes(s->stride));
  s->segmentIds = (uint8_t*)JexAllocatorAllocate(al, cells);
  s->loopFilterBuilt = JexVp9LoopFilterInfoConstruct(&s->loopFilter, s->stride, s->rows, al) != nullptr;
  if (s->modes == nullptr || s->motion[0] == nullptr || s->motion[1] == nullptr || s->above == nullptr ||
      s->segmentIds == nullptr || !s->loopFilterBuilt) {
    ReleaseBuffers(s);
    return false;
  }
  memset(s->modes, 0, sizeof(JexVp9BlockModeInfo) * cells);
  memset(s->motion[0], 0, sizeof(JexVp9BlockMotion) * cells);
  memset(s->motion[1], 0, sizeof(JexVp9BlockMotion) * cells);
  // The segment-id map starts cleared whenever the frame size changes.
  memset(s->segmentIds, 0, cells);
  s->builtWidth = s->size.width;
  s->builtHeight = s->size.height;
  return true;
}

bool InSlot(const JexVp9DecStream* s, const JexVp9FrameBuffer* p) {
  for (int i = 0; i < 8; ++i)
    if (s->slots[i] == p || s->held[i] == p) return true;
  return false;
}

// A picture of the current size that no slot holds and that is not being
// shown; a picture of another size is rebuilt.
JexVp9FrameBuffer* TakePicture(JexVp9DecStream* s) {
  for (int i = 0; i < JEX_VP9_DECSTREAM_PICTURES; ++i) {
    JexVp9FrameBuffer* p = s->pictures[i];
    if (p != nullptr && (InSlot(s, p) || p == s->shown)) continue;
    if (p != nullptr && p->width == s->size.width && p->height == s->size.height) {
      // A frame still held outside (an output the application keeps) gets
      // new pixel storage so that its content stays as it was.
      if (!JexVp9FrameBufferIsExclusive(p)) {
        JEX_LOG_WARNING(JexVp9DecoderGetLogCategory(),
                        "Image buffer is not exclusive; memory being reallocated for reconstructed image");
        if (!JexVp9FrameBufferMakeExclusive(p)) continue;
      }
      return p;
    }
    if (p == nullptr) {
      p = (JexVp9FrameBuffer*)JexAllocatorAllocate(s->allocator, sizeof(JexVp9FrameBuffer));
      if (p == nullptr) return nullptr;
      memset(p, 0, sizeof(*p));
      s->pictures[i] = p;
    } else {
      JexVp9FrameBufferDestruct(p);
    }
    if (JexVp9FrameBufferConstruct(p, s->size.width, s->size.height, kLumaBorder, kChromaBorder, 0, true,
                                   s->allocator, s->allocator) == nullptr) {
      JexAllocatorDeallocate(s->allocator, p, sizeof(JexVp9FrameBuffer));
      s->pictures[i] = nullptr;
      return nullptr;
    }
    return p;
  }
  return nullptr;
}

JexVp9Sts DecodeFrame(JexVp9DecStream* s, const uint8_t* data, uint32_t size) {
  JexVp9DecFrameHeader* h = &s->header;
  JexVp9BitReader r;
  JexVp9BitReaderConstruct(&r, data, size);
  JexVp9Sts sts = JexVp9HdrReadUncompressedHdr_(h, &s->size, &r, s->slots);
  if (sts != 0) return sts;
  if (h->showExistingFrame) {
    JexVp9FrameBuffer* p = s->slots[h->frameToShowMapIdx];
    if (p == nullptr) {
      JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "%s: Invalid frame_to_show_map_idx",
                    JexVp9StsToString(JEX_VP9_STS_INVALID_BITSTREAM));
      return JEX_VP9_STS_INVALID_BITSTREAM;
    }
    s->shown = p;
    s->decoded = p;
    return 0;
  }
  const bool intra = JexVp9FrameHeaderIsIntra(&h->h);
  // Larger pictures than any layer the service sends are refused before
  // anything is allocated for them.
  if (s->size.width > JEX_VP9_DECSTREAM_MAX_SIDE || s->size.height > JEX_VP9_DECSTREAM_MAX_SIDE ||
      (uint64_t)s->size.width * s->size.height > JEX_VP9_DECSTREAM_MAX_AREA) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "%s: frame size %u x %u is not supported",
                  JexVp9StsToString(JEX_VP9_STS_INVALID_HEADER), s->size.width, s->size.height);
    return JEX_VP9_STS_INVALID_HEADER;
  }
  if (s->builtWidth != s->size.width || s->builtHeight != s->size.height) {
    if (!s->haveLast && !h->pastIndependence) {
      JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "%s: First frame received is not independent",
                    JexVp9StsToString(JEX_VP9_STS_INVALID_BITSTREAM));
      return JEX_VP9_STS_INVALID_BITSTREAM;
    }
    if (!BuildBuffers(s)) return JEX_VP9_STS_MEMORY;
  }
  if (!s->haveLast && !h->pastIndependence) return JEX_VP9_STS_INVALID_BITSTREAM;
  if (h->pastIndependence) {
    memset(s->segmentIds, 0, (JexSizeT)s->stride * s->rows);
    JexVp9FrameContext defaults;
    JexVp9DecSetDefaultProbs(&defaults);
    if (h->h.frameType == 0 || h->h.errorResilientMode || h->resetFrameContext == 3) {
      for (int i = 0; i < 4; ++i) s->contexts[i] = defaults;
    } else if (h->resetFrameContext == 2) {
      s->contexts[h->h.frameContextIdx] = defaults;
    }
    h->h.frameContextIdx = 0;
  }
  const bool usePrev = s->haveLast && !h->h.errorResilientMode && s->last.width == s->size.width &&
                       s->last.height == s->size.height && !s->lastIntraOnly && s->last.showFrame;
  JexVp9FrameBuffer* picture = TakePicture(s);
  if (picture == nullptr) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "%s: No more pic buffer for decoding current frame",
                  JexVp9StsToString(JEX_VP9_STS_MEMORY));
    return JEX_VP9_STS_MEMORY;
  }
  picture->validReference = 0;
  picture->bordersExtended = 0;
  s->probabilities = s->contexts[h->h.frameContextIdx];
  JexVp9CountsReset(s->counts);
  const uint32_t start = h->uncompressedHeaderSize;
  if ((uint64_t)start + h->headerSizeInBytes > size) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "Error in initializing the BAC: invalid bitstream");
    return JEX_VP9_STS_INVALID_HEADER;
  }
  JexVp9BoolDecoder d;
  if (!JexVp9BoolDecoderStart(&d, data + start, h->headerSizeInBytes)) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "Error in initializing the BAC: invalid bitstream");
    return JEX_VP9_STS_INVALID_HEADER;
  }
  sts = JexVp9HdrReadCompressedHdr_(h, &s->probabilities, &d);
  if (sts != 0) return sts;
  JexVp9LoopFilterSetLevels(&h->h, s->loopFilter.levels);
  JexVp9DecFrameState f;
  memset(&f, 0, sizeof(f));
  if (!intra) {
    for (int i = 0; i < 3; ++i) {
      JexVp9FrameBuffer* ref = s->slots[h->refFrameIdx[i]];
      if (ref == nullptr || !ref->validReference) {
        JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                      "Error in creating the reference picture list for current frame decoding: invalid bitstream");
        return JEX_VP9_STS_MISSING_REF;
      }
      if (!ref->bordersExtended) {
        JexVp9FrameBufferExtendBorders(ref);
        ref->bordersExtended = 1;
      }
      f.references[i] = ref;
    }
  }
  JexVp9BlockMotion* previous = s->motion[s->currentMotion];
  s->currentMotion ^= 1;
  f.header = h;
  f.size = &s->size;
  f.probabilities = &s->probabilities;
  f.counts = s->counts;
  f.picture = picture;
  f.modes = s->modes;
  f.motion = s->motion[s->currentMotion];
  f.previousMotion = usePrev ? previous : nullptr;
  f.stride = s->stride;
  f.aboveEntropy[0] = s->above;
  f.aboveEntropy[1] = s->above + 2 * s->stride + 8;
  f.aboveEntropy[2] = f.aboveEntropy[1] + s->stride + 4;
  f.abovePartition = f.aboveEntropy[2] + s->stride + 4;
  f.aboveSegmentPrediction = f.abovePartition + s->stride;
  f.previousSegmentIds = s->segmentIds;
  f.previousSegmentStride = s->stride;
  f.loopFilter = &s->loopFilter;
  f.allocator = s->allocator;
  sts = JexVp9DecodeTiles_(&f, data + start + h->headerSizeInBytes, size - start - h->headerSizeInBytes);
  if (sts != 0) return sts;
  if (h->h.loopFilterLevel != 0)
    JexVp9LoopFilterFrame(0, 0, s->size.sb64Cols, s->size.sb64Rows, &s->loopFilter, picture, s->size.width,
                          s->size.height);
  if (h->h.segmentationEnabled && h->segmentationUpdateMap)
    JexVp9CopySegmentIds(s->segmentIds, s->stride, s->modes, sizeof(JexVp9BlockModeInfo), s->stride,
                         s->size.miCols, s->size.miRows);
  if (h->h.refreshFrameContext) {
    JexVp9AdaptProbabilities(&s->contexts[h->h.frameContextIdx], &s->probabilities, s->counts, &h->h,
                             !s->lastWasKey);
  }
  picture->validReference = 1;
  for (int i = 0; i < 8; ++i)
    if (h->refreshFrameFlags & (1 << i)) s->slots[i] = picture;
  s->shown = h->h.showFrame ? picture : nullptr;
  s->decoded = picture;
  picture->display = h->h.showFrame;
  JexVp9SavePreviousFrameInfo(&s->last, &h->h, s->size.width, s->size.height);
  s->lastIntraOnly = h->h.intraOnly != 0;
  s->lastWasKey = h->h.frameType == 0;
  s->haveLast = true;
  return 0;
}

}  // namespace

JexVp9DecStream* JexVp9DecStreamConstruct(JexVp9DecStream* s, JexAllocator* allocator) {
  memset(s, 0, sizeof(*s));
  s->allocator = allocator;
  s->counts = (JexVp9Counts*)JexAllocatorAllocate(allocator, sizeof(JexVp9Counts));
  if (s->counts == nullptr) return nullptr;
  for (int i = 0; i < 4; ++i) JexVp9DecSetDefaultProbs(&s->contexts[i]);
  return s;
}

void JexVp9DecStreamDestruct(JexVp9DecStream* s) {
  ReleaseBuffers(s);
  for (int i = 0; i < JEX_VP9_DECSTREAM_PICTURES; ++i) {
    if (s->pictures[i] == nullptr) continue;
    JexVp9FrameBufferDestruct(s->pictures[i]);
    JexAllocatorDeallocate(s->allocator, s->pictures[i], sizeof(JexVp9FrameBuffer));
  }
  if (s->counts != nullptr) JexAllocatorDeallocate(s->allocator, s->counts, sizeof(JexVp9Counts));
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
