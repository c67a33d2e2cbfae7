// The VP9 RTP payload descriptor writer and parser and the frame-header
// probe.
#include "jex/video/vp9/payload/jexvp9payloaddescriptor.h"

#include <string.h>

#include <algorithm>

#include "jex/os/jexlog.h"
#include "jex/video/vp9/payload/jexvp9payload.h"

namespace {

// Reads bits most significant first and refuses to read past the end.
struct BitReader {
  const uint8_t* bytes;
  uint32_t size;
  uint64_t position;  // in bits

  // The product is taken in 64 bits, so a size near 4 GB does not wrap. It relies on position
  // never passing the end: beyond it the subtraction would wrap to a huge count and Has would
  // accept reads outside the buffer.
  uint64_t Left() const { return (uint64_t)size * 8 - position; }
  bool Has(uint64_t n) const { return Left() >= n; }
  // The caller has checked that n bits remain.
  uint32_t Get(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // The upper part of position picks the byte and its low three bits pick the bit, counted
      // from the top: position 10 reads byte 1 with a shift of 5.
      uint32_t bit = (bytes[position >> 3] >> (7 - (position & 7))) & 1;
      v = (v << 1) | bit;
      ++position;
    }
    return v;
  }
  // Unchecked like Get, so a Has covering the skipped bits comes first.
  void Skip(uint32_t n) { position += n; }
};

// Appends the low n bits of value, highest first: value 5 with n 3 on a fresh byte gives 0xA0.
// There is no capacity check here; the descriptor writer tests the room for the whole descriptor
// beforehand.
void PutBits(JexVp9BitWriter* w, uint32_t value, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    uint32_t byte = w->bitPosition >> 3;
    uint32_t shift = 7 - (w->bitPosition & 7);
    // A byte is cleared when its first bit is written, so the caller's buffer need not be zeroed,
    // and bits already placed in a partly filled byte survive.
    if (shift == 7) w->bytes[byte] = 0;
    w->bytes[byte] |= (uint8_t)(((value >> i) & 1) << shift);
    ++w->bitPosition;
  }
  // Rounds up to whole bytes: 9 bits written count as 2 bytes.
  w->byteCount = (w->bitPosition + 7) >> 3;
}

// Sorts the first *count values and keeps each value once.
void MakeDistinct(uint8_t* values, uint8_t* count) {
  // std::unique drops only neighbouring duplicates, hence the sort. {5, 2, 5} becomes {2, 5} with
  // a count of 2.
  std::sort(values, values + *count);
  *count = (uint8_t)(std::unique(values, values + *count) - values);
}

// Checks the counts that drive the write loops and size the fields. Zero differences under P and F
// are refused because the parser expects at least one there and would take the next byte for it.
bool DescriptorIsWritable(const JexVp9PayloadDescriptor* d) {
  if (d->P && d->F && (d->pDiffCount < 1 || d->pDiffCount > JEX_VP9_PD_MAX_REFERENCES))
    return false;
  if (d->V) {
    if (d->spatialLayerCount < 1 || d->spatialLayerCount > JEX_VP9_PD_MAX_SPATIAL_LAYERS)
      return false;
    if (d->groupSize > JEX_VP9_PD_MAX_GROUP_SIZE) return false;
    for (uint32_t i = 0; i < d->groupSize; ++i)
      if (d->groupR[i] > JEX_VP9_PD_MAX_REFERENCES) return false;
  }
  return true;
}

// Reads on from the reader's position, so it serves both a bare frame and one behind a descriptor.
// Each variable part is preceded by a Has large enough for the skip, the flags and the 32 size
// bits together; when that fails, the frame still probes, without a size.
JexVp9FrameHeaderInfo* ProbeFrame(JexVp9FrameHeaderInfo* info, BitReader* r) {
  JexVp9FrameHeaderInfoConstruct(info);
  if (!r->Has(8)) return nullptr;
  info->frame_marker = (uint8_t)r->Get(2);
  uint32_t low = r->Get(1);
  uint32_t high = r->Get(1);
  // The profile's low bit comes first in the stream: bits 1, 0 mean profile 1 and bits 0, 1 mean
  // profile 2.
  info->profile = (uint8_t)((high << 1) | low);
  if (info->frame_marker != 2 || info->profile != 0) return nullptr;
  info->show_existing_frame = (uint8_t)r->Get(1);
  // Nothing more is read for a repeated frame, so frame_type stays 0, the value of a key frame.
  // Test show_existing_frame before trusting frame_type.
  if (info->show_existing_frame) return info;
  info->frame_type = (uint8_t)r->Get(1);
  info->show_frame = (uint8_t)r->Get(1);
  info->error_resilient_mode = (uint8_t)r->Get(1);
  bool haveSize = false;
  if (info->frame_type == 0) {
    if (r->Has(64)) {
      r->Skip(28);  // sync code, colour space and range
      haveSize = true;
    }
  } else if (r->Has(9)) {
    // The intra-only bit is present just for frames that are not shown; reading it regardless
    // would shift every later field by one bit.
    uint32_t intraOnly = info->show_frame ? 0 : r->Get(1);
    if (!info->error_resilient_mode) r->Skip(2);  // reset_frame_context
    if (intraOnly) {
      if (r->Has(64)) {
        r->Skip(32);  // sync code and refresh flags
        haveSize = true;
      }
    } else if (r->Has(56)) {
      r->Skip(20);  // refresh flags, reference indices and sign biases
      bool fromReference = false;
      // One flag per reference, ending at the first that is set: the size is then inherited from
      // that reference. An explicit size follows only after three zero flags.
      for (int i = 0; i < 3 && !fromReference; ++i) fromReference = r->Get(1) != 0;
      haveSize = !fromReference;
    }
  }
  if (haveSize) {
    // Sizes are stored minus one: 1279 in the stream is a width of 1280. The range is 1 to 65536,
    // which needs more than 16 bits and leaves 0 free to mean "no size".
    info->width = r->Get(16) + 1;
    info->height = r->Get(16) + 1;
  }
  return info;
}

}  // namespace

JexVp9BitWriter* JexVp9BitWriterConstruct(JexVp9BitWriter* writer, uint8_t* bytes,
                                          uint32_t capacity) {
  writer->bytes = bytes;
  // With no buffer the capacity is 0, whatever the caller passed.
  writer->capacity = bytes == nullptr ? 0 : capacity;
  writer->byteCount = 0;
  writer->bitPosition = 0;
  return writer;
}

JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoConstruct(JexVp9FrameHeaderInfo* info) {
  memset(info, 0, sizeof(*info));
  return info;
}

JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoConstructCopy(JexVp9FrameHeaderInfo* info,
                                                          const JexVp9FrameHeaderInfo* other) {
  *info = *other;
  return info;
}

JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoAssign(JexVp9FrameHeaderInfo* info,
                                                   const JexVp9FrameHeaderInfo* other) {
  if (info != other) *info = *other;
  return info;
}

JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoParseBytes(JexVp9FrameHeaderInfo* info,
                                                       const uint8_t* bytes, uint32_t size) {
  // Null bytes count as empty input, so the probe clears info and returns null.
  BitReader r = {bytes, bytes == nullptr ? 0 : size, 0};
  return ProbeFrame(info, &r);
}

JexVp9FrameHeaderInfo* JexVp9FrameHeaderInfoParse(JexVp9FrameHeaderInfo* info,
                                                  const JexDataBuffer* data) {
  JexDataBufferBlock* block = data->block;
  // The block is kept referenced while its bytes are read. The result holds no pointer into it, so
  // the reference can go right afterwards.
  if (block != nullptr) JexDataBufferBlockAddRef(block);
  JexVp9FrameHeaderInfo* result =
      JexVp9FrameHeaderInfoParseBytes(info, data->data, (uint32_t)std::min<JexSizeT>(data->length, 0xFFFFFFFFu));
  if (block != nullptr) JexDataBufferBlockRelease(block);
  return result;
}

JexVp9PayloadDescriptor* JexVp9PayloadDescriptorConstruct(JexVp9PayloadDescriptor* d) {
  memset(d, 0, sizeof(*d));
  return d;
}

JexVp9PayloadDescriptor* JexVp9PayloadDescriptorConstructCopy(JexVp9PayloadDescriptor* d,
                                                              const JexVp9PayloadDescriptor* s) {
  // Zeroing first gives the array entries beyond the source's counts a defined value, as the
  // assignment copies just the counted ones.
  JexVp9PayloadDescriptorConstruct(d);
  return JexVp9PayloadDescriptorAssign(d, s);
}

JexVp9PayloadDescriptor* JexVp9PayloadDescriptorAssign(JexVp9PayloadDescriptor* d,
                                                       const JexVp9PayloadDescriptor* s) {
  // Needed for correctness, not speed: the pDiffCount reset below would otherwise wipe the
  // source's own count and make the range check fail.
  if (d == s) return d;
  d->I = s->I;
  d->P = s->P;
  d->L = s->L;
  d->F = s->F;
  d->B = s->B;
  d->E = s->E;
  d->V = s->V;
  d->pictureId = s->pictureId;
  d->pictureIdMask = s->pictureIdMask;
  d->tid = s->tid;
  d->u = s->u;
  d->sid = s->sid;
  d->d = s->d;
  d->tl0PicIdx = s->tl0PicIdx;
  d->spatialLayerCount = s->spatialLayerCount;
  d->y = s->y;
  d->groupSize = s->groupSize;
  d->length = s->length;
  // Differences count only with both P and F; otherwise the copy ends up with none, even if the
  // source holds a leftover count.
  d->pDiffCount = 0;
  if (s->P && s->F) {
    if (s->pDiffCount < 1 || s->pDiffCount > JEX_VP9_PD_MAX_REFERENCES) return nullptr;
    d->pDiffCount = s->pDiffCount;
    memcpy(d->pDiff, s->pDiff, s->pDiffCount);
  }
  if (s->V) {
    if (s->y) {
      if (s->spatialLayerCount > JEX_VP9_PD_MAX_SPATIAL_LAYERS) return nullptr;
      for (uint32_t i = 0; i < s->spatialLayerCount; ++i) {
        d->width[i] = s->width[i];
        d->height[i] = s->height[i];
      }
    }
    if (s->groupSize > JEX_VP9_PD_MAX_GROUP_SIZE) return nullptr;
    for (uint32_t i = 0; i < s->groupSize; ++i) {
      if (s->groupR[i] > JEX_VP9_PD_MAX_REFERENCES) return nullptr;
      d->groupT[i] = s->groupT[i];
      d->groupU[i] = s->groupU[i];
      d->groupR[i] = s->groupR[i];
      memcpy(d->groupPDiff[i], s->groupPDiff[i], s->groupR[i]);
    }
  }
  return d;
}

// The length as parsed, or as copied from a parsed record; writing does not update it. It can
// differ from the written length, since the writer uses the 15-bit picture id and the parser
// merges duplicate references.
uint32_t JexVp9PayloadDescriptorGetLength(const JexVp9PayloadDescriptor* d) { return d->length; }

// Must mirror the writer branch by branch, because the room check there depends on it. With I, L,
// P, F and two differences: 1 + 2 + 1 + 2 = 6 bytes.
uint32_t JexVp9PayloadDescriptorGetWrittenLength(const JexVp9PayloadDescriptor* d) {
  uint32_t n = 1;
  if (d->I) n += 2;
  if (d->L) n += d->F ? 1 : 2;
  if (d->P && d->F) n += d->pDiffCount;
  if (d->V) {
    n += 1;
    if (d->y) n += 4u * d->spatialLayerCount;
    if (d->groupSize != 0) {
      n += 1;
      for (uint32_t i = 0; i < d->groupSize && i < JEX_VP9_PD_MAX_GROUP_SIZE; ++i)
        n += 1 + d->groupR[i];
    }
  }
  return n;
}

// Counts and room are both checked before the first bit goes out, which is what leaves the writer
// untouched on failure. Fields go out in the order the parser reads them.
bool JexVp9PayloadDescriptorWrite(const JexVp9PayloadDescriptor* d, JexVp9BitWriter* writer) {
  if (!DescriptorIsWritable(d)) {
    JEX_LOG_ERROR(JexVp9PayloadGetLogCategory(), "VP9 payload descriptor has invalid counts");
    return false;
  }
  uint64_t bits = (uint64_t)JexVp9PayloadDescriptorGetWrittenLength(d) * 8;
  if (writer->bytes == nullptr || writer->bitPosition + bits > (uint64_t)writer->capacity * 8) {
    JEX_LOG_ERROR(JexVp9PayloadGetLogCategory(),
                  "VP9 payload descriptor needs %u bytes, the buffer has %u",
                  (uint32_t)(bits / 8), writer->capacity - writer->bitPosition / 8);
    return false;
  }
  PutBits(writer, d->I, 1);
  PutBits(writer, d->P, 1);
  PutBits(writer, d->L, 1);
  PutBits(writer, d->F, 1);
  PutBits(writer, d->B, 1);
  PutBits(writer, d->E, 1);
  PutBits(writer, d->V, 1);
  PutBits(writer, 0, 1);
  if (d->I) {
    // A leading 1 announces the 15-bit form, used even for an id that was parsed from 7 bits.
    PutBits(writer, 1, 1);
    PutBits(writer, d->pictureId & 0x7FFF, 15);
  }
  if (d->L) {
    PutBits(writer, d->tid, 3);
    PutBits(writer, d->u, 1);
    PutBits(writer, d->sid, 3);
    PutBits(writer, d->d, 1);
    if (!d->F) PutBits(writer, d->tl0PicIdx, 8);
  }
  if (d->P && d->F) {
    for (uint32_t i = 0; i < d->pDiffCount; ++i) {
      PutBits(writer, d->pDiff[i], 7);
      // The low bit says another difference follows: three differences carry 1, 1, 0.
      PutBits(writer, i + 1 < d->pDiffCount, 1);
    }
  }
  if (d->V) {
    // Layer counts 1 to 8 travel as 0 to 7; the earlier count check keeps 0 from wrapping here.
    PutBits(writer, d->spatialLayerCount - 1u, 3);
    PutBits(writer, d->y, 1);
    PutBits(writer, d->groupSize != 0, 1);
    PutBits(writer, 0, 3);
    if (d->y) {
      for (uint32_t i = 0; i < d->spatialLayerCount; ++i) {
        PutBits(writer, d->width[i], 16);
        PutBits(writer, d->height[i], 16);
      }
    }
    if (d->groupSize != 0) {
      PutBits(writer, d->groupSize == JEX_VP9_PD_MAX_GROUP_SIZE ? 128 : d->groupSize, 8);
      for (uint32_t i = 0; i < d->groupSize; ++i) {
        PutBits(writer, d->groupT[i], 3);
        PutBits(writer, d->groupU[i], 1);
        PutBits(writer, d->groupR[i], 2);
        PutBits(writer, 0, 2);
        for (uint32_t k = 0; k < d->groupR[i]; ++k) PutBits(writer, d->groupPDiff[i][k], 8);
      }
    }
  }
  return true;
}

// Each length step matches bytes consumed from the reader, so on success length is the offset of
// the VP9 data. On null, d may be partly filled and should not be used.
JexVp9PayloadDescriptor* JexVp9PayloadDescriptorParseBytes(JexVp9PayloadDescriptor* d,
                                                           const uint8_t* bytes, uint32_t size) {
  BitReader r = {bytes, bytes == nullptr ? 0 : size, 0};
  d->spatialLayerCount = 0;
  d->groupSize = 0;
  d->pDiffCount = 0;
  d->length = 1;
  if (!r.Has(8)) return nullptr;
  d->I = r.Get(1);
  d->P = r.Get(1);
  d->L = r.Get(1);
  d->F = r.Get(1);
  d->B = r.Get(1);
  d->E = r.Get(1);
  d->V = r.Get(1);
  r.Skip(1);
  // Flexible-mode differences are subtracted from the picture id, so they mean nothing without
  // one.
  if (d->F && !d->I) return nullptr;
  if (d->I) {
    if (!r.Has(8)) return nullptr;
    // The first bit selects the form: 0x05 is id 5 with mask 127, while 0x81 0x02 is id 258 with
    // mask 0x7FFF. The mask is also the largest id, so mask + 1 is the modulus for wrapping ids.
    if (r.Get(1)) {
      if (!r.Has(15)) return nullptr;
      d->pictureId = (uint16_t)r.Get(15);
      d->pictureIdMask = 0x7FFF;
      d->length += 2;
    } else {
      d->pictureId = (uint16_t)r.Get(7);
      d->pictureIdMask = 127;
      d->length += 1;
    }
  }
  if (d->L) {
    if (!r.Has(8)) return nullptr;
    d->tid = (uint8_t)r.Get(3);
    d->u = r.Get(1);
    d->sid = (uint8_t)r.Get(3);
    d->d = r.Get(1);
    d->length += 1;
    if (!d->F) {
      if (!r.Has(8)) return nullptr;
      d->tl0PicIdx = (uint8_t)r.Get(8);
      d->length += 1;
    } else {
      d->tl0PicIdx = 0;
    }
  } else {
    // The record may be reused from an earlier packet, so absent layer fields are reset
    // explicitly.
    d->tid = 0;
    d->u = false;
    d->sid = 0;
    d->d = false;
    d->tl0PicIdx = 0;
  }
  if (d->P && d->F) {
    bool more = true;
    while (more && d->pDiffCount < JEX_VP9_PD_MAX_REFERENCES) {
      if (!r.Has(8)) return nullptr;
      // Seven bits of difference, then the continuation bit: 0x05 0x02 yields 2 with more to come,
      // then 1 and the end, stored sorted as {1, 2}.
      d->pDiff[d->pDiffCount++] = (uint8_t)r.Get(7);
      more = r.Get(1) != 0;
      d->length += 1;
    }
    // A fourth reference does not fit the record: reading on would take
    // its byte for picture data.
    if (more) {
      JEX_LOG_WARNING(JexVp9PayloadGetLogCategory(),
                      "VP9 payload descriptor claims more than %d reference pictures",
                      JEX_VP9_PD_MAX_REFERENCES);
      return nullptr;
    }
    // The count may shrink here, but length keeps the bytes actually read.
    MakeDistinct(d->pDiff, &d->pDiffCount);
  }
  if (d->V) {
    if (!r.Has(8)) return nullptr;
    d->spatialLayerCount = (uint8_t)(r.Get(3) + 1);
    d->y = r.Get(1);
    bool g = r.Get(1) != 0;
    r.Skip(3);
    d->length += 1;
    if (d->y) {
      if (!r.Has(32ull * d->spatialLayerCount)) return nullptr;
      for (uint32_t i = 0; i < d->spatialLayerCount; ++i) {
        d->width[i] = (uint16_t)r.Get(16);
        d->height[i] = (uint16_t)r.Get(16);
        d->length += 4;
      }
    }
    if (g) {
      if (!r.Has(8)) return nullptr;
      uint32_t n = r.Get(8);
      d->length += 1;
      // The byte can claim up to 255 pictures while the group arrays hold 128, so this check must
      // precede the loop.
      if (n > JEX_VP9_PD_MAX_GROUP_SIZE) return nullptr;
      d->groupSize = (uint8_t)n;
      for (uint32_t i = 0; i < n; ++i) {
        if (!r.Has(8)) return nullptr;
        d->groupT[i] = (uint8_t)r.Get(3);
        d->groupU[i] = r.Get(1);
        d->groupR[i] = (uint8_t)r.Get(2);
        r.Skip(2);
        d->length += 1;
        // The reference count is two bits, at most 3, which fits a groupPDiff row; all its bytes
        // are checked at once.
        if (!r.Has(8ull * d->groupR[i])) return nullptr;
        for (uint32_t k = 0; k < d->groupR[i]; ++k) {
          d->groupPDiff[i][k] = (uint8_t)r.Get(8);
          d->length += 1;
        }
        MakeDistinct(d->groupPDiff[i], &d->groupR[i]);
      }
    }
  }
  if (d->B) {
    // The reader now stands on the first byte of VP9 data, so the probe continues with it.
    if (ProbeFrame(&d->frameInfo, &r) == nullptr) return nullptr;
  } else {
    // Clears what an earlier parse into the same record may have left.
    JexVp9FrameHeaderInfoConstruct(&d->frameInfo);
  }
  return d;
}

JexVp9PayloadDescriptor* JexVp9PayloadDescriptorParse(JexVp9PayloadDescriptor* d,
                                                      const JexDataBuffer* data) {
  JexDataBufferBlock* block = data->block;
  if (block != nullptr) JexDataBufferBlockAddRef(block);
  JexVp9PayloadDescriptor* result = JexVp9PayloadDescriptorParseBytes(
      d, data->data, (uint32_t)std::min<JexSizeT>(data->length, 0xFFFFFFFFu));
  if (block != nullptr) JexDataBufferBlockRelease(block);
  return result;
}
