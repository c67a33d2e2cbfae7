// VP9 bit cursor, boolean decoder and frame headers.
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/common/jexvp9entropytables_gen.h"
#include "jex/video/vp9/codec/common/jexvp9probtables_gen.h"

namespace {

// Width of the value field. The bits to decode next sit at its top, and count is the number of
// valid bits held beyond the first 8, so -8 means an empty window.
constexpr int32_t kWindowBits = 64;
// Added to the count once the bytes are used up, so that the window is
// never refilled again and reads see zeros.
constexpr int32_t kLotsOfBits = 0x4000;
// Chance out of 256 that a probability is left alone, which makes an unchanged entry cheap to
// code.
constexpr uint32_t kDiffUpdateProbability = 252;

// Logs the reason and returns the status, so a parse step can fail in a single return statement.
JexVp9Sts HeaderError(const char* what) {
  JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(), "Error in uncompressed header: %s", what);
  return JEX_VP9_STS_INVALID_HEADER;
}

void Fill(JexVp9BoolDecoder* d) { JexVp9BoolDecoderFill_(d); }

// The magnitude comes first and the sign bit after it: with bits = 4, 0101 followed by 1 gives -5.
int32_t ReadSigned(JexVp9BitReader* r, uint32_t bits) {
  int32_t v = (int32_t)JexVp9BitReaderRead(r, bits);
  return JexVp9BitReaderRead(r, 1) ? -v : v;
}

// A clear flag means a delta of 0 and nothing more is read; otherwise the result lies in -15 to
// 15.
int8_t ReadDeltaQ(JexVp9BitReader* r) {
  return JexVp9BitReaderRead(r, 1) ? (int8_t)ReadSigned(r, 4) : 0;
}

// Sizes are coded minus one, so a parsed frame measures 1 to 65536 each way and cannot be empty.
void ReadFrameSize(JexVp9BitReader* r, JexVp9DecFrameHeader* h) {
  h->width = JexVp9BitReaderRead(r, 16) + 1;
  h->height = JexVp9BitReaderRead(r, 16) + 1;
}

void ReadRenderSize(JexVp9BitReader* r, JexVp9DecFrameHeader* h) {
  if (JexVp9BitReaderRead(r, 1)) {
    h->renderWidth = JexVp9BitReaderRead(r, 16) + 1;
    h->renderHeight = JexVp9BitReaderRead(r, 16) + 1;
  } else {
    // The fallback copies the frame size, so width and height must be set before this is called.
    h->renderWidth = h->width;
    h->renderHeight = h->height;
  }
}

bool SyncCodeValid(JexVp9BitReader* r) {
  // The comparison stops at the first wrong byte and leaves the rest unread; both callers then
  // abandon the header.
  return JexVp9BitReaderRead(r, 8) == 0x49 && JexVp9BitReaderRead(r, 8) == 0x83 &&
         JexVp9BitReaderRead(r, 8) == 0x42;
}

// Sub-exponential code of a probability difference.
uint32_t DecodeTermSubexp(JexVp9BoolDecoder* d) {
  // Up to three prefix bits choose the range: 0 to 15, 16 to 31, 32 to 63, or 64 and up, so small
  // differences take fewer bits.
  if (!JexVp9BoolDecoderReadLiteral(d, 1)) return JexVp9BoolDecoderReadLiteral(d, 4);
  if (!JexVp9BoolDecoderReadLiteral(d, 1)) return JexVp9BoolDecoderReadLiteral(d, 4) + 16;
  if (!JexVp9BoolDecoderReadLiteral(d, 1)) return JexVp9BoolDecoderReadLiteral(d, 5) + 32;
  uint32_t v = JexVp9BoolDecoderReadLiteral(d, 7);
  // In the last range, 7-bit values below 65 stand for themselves and larger ones take an extra
  // bit. A v of 64 returns 128, 65 returns 129 or 130, and 127 returns 253 or 254.
  if (v >= 65) v = (v << 1) - 65 + JexVp9BoolDecoderReadLiteral(d, 1);
  return v + 64;
}

// Undoes a folding of values around m: odd v lie below m, even v above, and v beyond 2 * m stands
// for itself. With m = 10, v = 1, 2, 3 give 9, 11, 8, and v = 21 gives 21.
uint32_t InvRecenterNonneg(uint32_t v, uint32_t m) {
  if (v > 2 * m) return v;
  return (v & 1) ? m - ((v + 1) >> 1) : m + (v >> 1);
}

uint8_t InvRemapProb(uint32_t v, uint32_t m) {
  // A difference index beyond the table (only from a corrupt stream) is
  // clamped; the result stays a valid probability either way.
  v = JexVp9InvMapTable[v < 254 ? v : 253];
  // Moves the probability to a base of 0, so the old value must be at least 1. The recentring then
  // works from the nearer end of the range: for an old value of 201, m is 200, and a table value
  // of 1 gives 255 - InvRecenterNonneg(1, 54) = 202.
  --m;
  if ((m << 1) <= 255) return (uint8_t)(1 + InvRecenterNonneg(v, m));
  return (uint8_t)(255 - InvRecenterNonneg(v, 254 - m));
}

void DiffUpdate(JexVp9BoolDecoder* d, uint8_t* p) {
  // The new value is coded relative to the old one, so *p must hold the probability in force
  // before the update.
  if (JexVp9BoolDecoderRead(d, kDiffUpdateProbability)) *p = InvRemapProb(DecodeTermSubexp(d), *p);
}

void DiffUpdateAll(JexVp9BoolDecoder* d, uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) DiffUpdate(d, &p[i]);
}

// Motion vector probabilities are replaced outright, not adjusted. Seven bits are sent and the low
// bit is forced to 1, so 64 becomes 129 and 0 becomes 1; a probability of 0 cannot arise.
void MvUpdate(JexVp9BoolDecoder* d, uint8_t* p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (JexVp9BoolDecoderRead(d, kDiffUpdateProbability))
      p[i] = (uint8_t)((JexVp9BoolDecoderReadLiteral(d, 7) << 1) | 1);
}

}  // namespace

JexVp9BitReader* JexVp9BitReaderConstruct(JexVp9BitReader* reader, const uint8_t* data,
                                          uint32_t size) {
  reader->data = data;
  // Null data is treated as zero bytes, so later reads return zeros without touching the pointer.
  reader->size = data == nullptr ? 0 : size;
  reader->bitPosition = 0;
  return reader;
}

uint32_t JexVp9BitReaderRead(JexVp9BitReader* reader, uint32_t bits) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    uint64_t byte = reader->bitPosition >> 3;
    // Bits are taken from the most significant end of a byte. Past the end they read as 0 while
    // bitPosition still advances, which is how the header parser detects truncation afterwards.
    uint32_t bit = byte < reader->size
                       ? (reader->data[byte] >> (7 - (reader->bitPosition & 7))) & 1
                       : 0;
    v = (v << 1) | bit;
    ++reader->bitPosition;
  }
  return v;
}

void JexVp9BitReaderAlign(JexVp9BitReader* reader) {
  // Rounds up to a byte boundary: position 13 becomes 16, and 16 stays 16.
  reader->bitPosition = (reader->bitPosition + 7) & ~(uint64_t)7;
}

bool JexVp9BoolDecoderStart(JexVp9BoolDecoder* decoder, const uint8_t* data, uint32_t size) {
  // On this failure the decoder's fields are left as they were, so it must not be read from.
  if (data == nullptr || size == 0) return false;
  decoder->value = 0;
  // The window starts empty, and the fill below must come before the marker read. With fewer than
  // 8 bytes of data that first fill already reaches the end and sets overrun.
  decoder->count = -8;
  decoder->range = 255;
  decoder->next = data;
  decoder->end = data + size;
  decoder->overrun = false;
  Fill(decoder);
  return JexVp9BoolDecoderRead(decoder, 128) == 0;  // the marker bit
}

void JexVp9BoolDecoderFill_(JexVp9BoolDecoder* d) {
  // Left shift that puts the next byte just below the bits already held: 56 for an empty window,
  // 49 when count is -1.
  int32_t shift = kWindowBits - 8 - (d->count + 8);
  if (shift >= 0 && d->end - d->next >= 8) {
    // Whole bytes at once, as many as fit below the bits still held: 8 at
    // the start, at most 7 later (a read leaves the count at -7 or more).
    const uint32_t bytes = (uint32_t)(shift >> 3) + 1;
    uint64_t big;
    // Loads 8 bytes but keeps only the first ones that fit, so next moves on by bytes, not by 8.
    // With count -1, shift is 49 and bytes is 7; the 56 new bits are placed one above the bottom
    // of the window and count becomes 55.
    memcpy(&big, d->next, 8);
    big = __builtin_bswap64(big);
    d->value |= (big >> (64 - 8 * bytes)) << (shift - 8 * (int32_t)(bytes - 1));
    d->next += bytes;
    d->count += 8 * (int32_t)bytes;
    return;
  }
  while (shift >= 0) {
    // Fewer than 8 bytes were left, so they are added singly until the window is full or the data
    // ends. Overrun records that a refill met the end of the data, which can happen while real
    // bits are still waiting in the window.
    if (d->next >= d->end) {
      d->count += kLotsOfBits;
      d->overrun = true;
      return;
    }
    d->count += 8;
    d->value |= (uint64_t)*d->next++ << shift;
    shift -= 8;
  }
}

uint32_t JexVp9BoolDecoderRead(JexVp9BoolDecoder* d, uint32_t probability) {
  // Equals 1 + (((range - 1) * probability) >> 8), so with a probability of 1 to 255 and a range
  // of at least 2 both outcomes keep a part of the range. Range 255 with probability 128 gives a
  // split of 128.
  uint32_t split = (d->range * probability + (256 - probability)) >> 8;
  if (d->count < 0) Fill(d);
  // Split is lined up with the top 8 bits of the window, where the range is measured. The refill
  // has to come first, or the comparison could miss data bits.
  uint64_t bigSplit = (uint64_t)split << (kWindowBits - 8);
  uint32_t bit;
  if (d->value >= bigSplit) {
    d->range -= split;
    d->value -= bigSplit;
    bit = 1;
  } else {
    d->range = split;
    bit = 0;
  }
  // Range, value and count move by the same amount, which keeps the range aligned with the top of
  // the window and count true to the bits left.
  const uint32_t shift = kJexVp9RangeShifts.shift[d->range];
  d->range <<= shift;
  d->value <<= shift;
  d->count -= (int32_t)shift;
  return bit;
}

uint32_t JexVp9BoolDecoderReadLiteral(JexVp9BoolDecoder* decoder, uint32_t bits) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bits; ++i) v = (v << 1) | JexVp9BoolDecoderRead(decoder, 128);
  return v;
}

int32_t JexVp9BoolDecoderReadTree(JexVp9BoolDecoder* decoder, const int8_t* tree,
                                  const uint8_t* probabilities) {
  int32_t i = 0;
  // A positive entry is the index of the next pair; zero or a negative entry is a leaf holding the
  // negated symbol. Each pair has one probability, hence i >> 1. With the tree {0, 2, -1, -2},
  // bits 1 then 0 go through index 2 to -1 and return 1.
  while ((i = tree[i + JexVp9BoolDecoderRead(decoder, probabilities[i >> 1])]) > 0) {
  }
  return -i;
}

JexVp9Sts JexVp9HdrReadUncompressedHdr_(JexVp9DecFrameHeader* header, JexVp9DecLayerSize* size,
                                        JexVp9BitReader* r,
                                        JexVp9FrameBuffer* const* referenceSlots) {
  // Fields are read strictly in stream order, and many reads depend on earlier flags, so moving
  // one shifts everything after it. An error return leaves the header partly updated.
  JexVp9FrameHeader* h = &header->h;
  header->pastIndependence = 0;
  h->independentFrame = 0;
  if (JexVp9BitReaderRead(r, 2) != 2) return HeaderError("Invalid frame_marker value");
  // The low profile bit comes first, so bits 1 then 0 mean profile 1.
  uint32_t low = JexVp9BitReaderRead(r, 1);
  uint32_t high = JexVp9BitReaderRead(r, 1);
  header->profile = (uint8_t)((high << 1) | low);
  if (header->profile != 0) {
    JEX_LOG_ERROR(JexVp9DecoderGetLogCategory(),
                  "Error in uncompressed header: Unsupported VP9 profile");
    return JEX_VP9_STS_UNSUPPORTED_HEADER;
  }
  header->showExistingFrame = (uint8_t)JexVp9BitReaderRead(r, 1);
  // Such a frame only names a slot to display. Parsing ends here, with size and
  // uncompressedHeaderSize not written.
  if (header->showExistingFrame) {
    header->frameToShowMapIdx = (uint8_t)JexVp9BitReaderRead(r, 3);
    header->headerSizeInBytes = 0;
    header->refreshFrameFlags = 0;
    h->loopFilterLevel = 0;
    return JEX_VP9_STS_OK;
  }
  h->frameType = (uint8_t)JexVp9BitReaderRead(r, 1);
  h->showFrame = (uint8_t)JexVp9BitReaderRead(r, 1);
  h->errorResilientMode = (uint8_t)JexVp9BitReaderRead(r, 1);
  h->intraOnly = 0;
  header->resetFrameContext = 0;
  if (h->frameType == 0) {
    if (!SyncCodeValid(r)) return HeaderError("Invalid VP9 sync code");
    header->colorSpace = (uint8_t)JexVp9BitReaderRead(r, 3);
    if (header->colorSpace == 7) return HeaderError("Invalid color space for the given profile");
    header->colorRange = (uint8_t)JexVp9BitReaderRead(r, 1);
    ReadFrameSize(r, header);
    ReadRenderSize(r, header);
    // A key frame replaces all eight reference slots, so no mask is sent.
    header->refreshFrameFlags = 0xFF;
  } else {
    // A shown frame carries no intra-only bit, and an error resilient one no reset field; reading
    // either anyway would misalign the rest.
    h->intraOnly = h->showFrame ? 0 : (uint8_t)JexVp9BitReaderRead(r, 1);
    header->resetFrameContext = h->errorResilientMode ? 0 : (uint8_t)JexVp9BitReaderRead(r, 2);
    if (h->intraOnly) {
      if (!SyncCodeValid(r)) return HeaderError("Invalid VP9 sync code");
      // An intra-only frame sends no colour fields here, so fixed values are used.
      header->colorSpace = 2;  // BT.601
      header->colorRange = 0;
      header->refreshFrameFlags = (uint8_t)JexVp9BitReaderRead(r, 8);
      ReadFrameSize(r, header);
      ReadRenderSize(r, header);
    } else {
      header->refreshFrameFlags = (uint8_t)JexVp9BitReaderRead(r, 8);
      for (int i = 0; i < 3; ++i) {
        header->refFrameIdx[i] = (uint8_t)JexVp9BitReaderRead(r, 3);
        h->refFrameSignBias[1 + i] = (uint8_t)JexVp9BitReaderRead(r, 1);
      }
      // One flag per reference is read up to the first that is set, and the frame takes that
      // reference's size. Flags 0, 1 choose the second reference and leave the third flag unsent;
      // 0, 0, 0 mean an explicit size follows.
      bool found = false;
      for (int i = 0; i < 3 && !found; ++i) {
        if (!JexVp9BitReaderRead(r, 1)) continue;
        found = true;
        const JexVp9FrameBuffer* ref =
            referenceSlots == nullptr ? nullptr : referenceSlots[header->refFrameIdx[i]];
        if (ref == nullptr || !ref->validReference)
          return HeaderError("Invalid ref_frame_idx");
        header->width = ref->width;
        header->height = ref->height;
        if (ref->width == 0 || ref->height == 0) found = false;
      }
      if (!found) ReadFrameSize(r, header);
      ReadRenderSize(r, header);
      h->allowHighPrecisionMv = (uint8_t)JexVp9BitReaderRead(r, 1);
      h->interpFilter = JexVp9BitReaderRead(r, 1) ? (uint8_t)JEX_VP9_INTERP_SWITCHABLE
                                                  : (uint8_t)JexVp9BitReaderRead(r, 2);
    }
  }
  size->width = header->width;
  size->height = header->height;
  size->renderWidth = header->renderWidth;
  size->renderHeight = header->renderHeight;
  // Sizes round up to 8-pixel units and then to 64-pixel blocks: 1920x1080 gives 240 by 135 units
  // and 30 by 17 blocks.
  size->miCols = (header->width + 7) >> 3;
  size->miRows = (header->height + 7) >> 3;
  size->sb64Cols = (size->miCols + 7) >> 3;
  size->sb64Rows = (size->miRows + 7) >> 3;
  if (!h->errorResilientMode) {
    h->refreshFrameContext = (uint8_t)JexVp9BitReaderRead(r, 1);
    h->frameParallelDecodingMode = (uint8_t)JexVp9BitReaderRead(r, 1);
  } else {
    h->refreshFrameContext = 0;
    h->frameParallelDecodingMode = 1;
  }
  h->frameContextIdx = (uint8_t)JexVp9BitReaderRead(r, 2);
  if (JexVp9FrameHeaderIsIntra(h) || h->errorResilientMode) {
    // Runs before the loop filter and segmentation fields are parsed, so values sent by this frame
    // land on top of whatever it sets in h.
    JexVp9SetupPastIndependence(h);
    header->pastIndependence = 1;
  }
  // Loop filter.
  h->loopFilterLevel = (uint8_t)JexVp9BitReaderRead(r, 6);
  h->loopFilterSharpness = (uint8_t)JexVp9BitReaderRead(r, 3);
  h->loopFilterDeltaEnabled = (uint8_t)JexVp9BitReaderRead(r, 1);
  header->loopFilterDeltaUpdate = 0;
  if (h->loopFilterDeltaEnabled) {
    header->loopFilterDeltaUpdate = (uint8_t)JexVp9BitReaderRead(r, 1);
    // Deltas whose flag is clear keep the value already in h, so h must carry over from frame to
    // frame.
    if (header->loopFilterDeltaUpdate) {
      for (int i = 0; i < 4; ++i)
        if (JexVp9BitReaderRead(r, 1)) h->loopFilterRefDeltas[i] = (int8_t)ReadSigned(r, 6);
      for (int i = 0; i < 2; ++i)
        if (JexVp9BitReaderRead(r, 1)) h->loopFilterModeDeltas[i] = (int8_t)ReadSigned(r, 6);
    }
  }
  // Quantisation.
  header->baseQIdx = (uint8_t)JexVp9BitReaderRead(r, 8);
  header->deltaQYDc = ReadDeltaQ(r);
  header->deltaQUvDc = ReadDeltaQ(r);
  header->deltaQUvAc = ReadDeltaQ(r);
  header->lossless = header->baseQIdx == 0 && header->deltaQYDc == 0 && header->deltaQUvDc == 0 &&
                     header->deltaQUvAc == 0;
  // Segmentation.
  header->segmentationUpdateMap = 0;
  header->segmentationUpdateData = 0;
  header->segmentationTemporalUpdate = 0;
  h->segmentationEnabled = (uint8_t)JexVp9BitReaderRead(r, 1);
  if (h->segmentationEnabled) {
    header->segmentationUpdateMap = (uint8_t)JexVp9BitReaderRead(r, 1);
    if (header->segmentationUpdateMap) {
      // A probability that is not sent becomes 255. The prediction probabilities below have their
      // flags read only when temporal update is on.
      for (int i = 0; i < 7; ++i)
        header->segmentationTreeProbs[i] =
            JexVp9BitReaderRead(r, 1) ? (uint8_t)JexVp9BitReaderRead(r, 8) : 255;
      header->segmentationTemporalUpdate = (uint8_t)JexVp9BitReaderRead(r, 1);
      for (int i = 0; i < 3; ++i)
        header->segmentationPredProbs[i] =
            header->segmentationTemporalUpdate && JexVp9BitReaderRead(r, 1)
                ? (uint8_t)JexVp9BitReaderRead(r, 8)
                : 255;
    }
    header->segmentationUpdateData = (uint8_t)JexVp9BitReaderRead(r, 1);
    if (header->segmentationUpdateData) {
      static const uint8_t kBits[4] = {8, 6, 2, 0};
      static const int16_t kMax[4] = {255, 63, 3, 0};
      h->segmentationAbsOrDeltaUpdate = (uint8_t)JexVp9BitReaderRead(r, 1);
      for (int s = 0; s < JEX_VP9_MAX_SEGMENTS; ++s) {
        for (int f = 0; f < JEX_VP9_SEG_LVL_MAX; ++f) {
          // An update replaces the whole set: a feature not enabled here is zeroed. Without an
          // update the earlier data stays in force.
          h->featureData[s][f] = 0;
          h->featureEnabled[s][f] = (uint8_t)JexVp9BitReaderRead(r, 1);
          if (!h->featureEnabled[s][f]) continue;
          int16_t v = (int16_t)JexVp9BitReaderRead(r, kBits[f]);
          if (v > kMax[f]) v = kMax[f];
          // Only the first two features are signed. For f = 1, the bits 1, 001010, 1 mean enabled,
          // 10, negative, so -10 is stored; the last feature has no value bits, just its enabled
          // flag.
          if (f < 2 && JexVp9BitReaderRead(r, 1)) v = (int16_t)-v;
          h->featureData[s][f] = v;
        }
      }
    }
  }
  // Tiles.
  JexVp9GetTileColsLog2Bounds(&size->minLog2TileCols, &size->maxLog2TileCols, size->sb64Cols);
  // The count is unary between the bounds, with no closing 0 at the maximum. For bounds 0 and 2,
  // bits 1, 0 give 1, and 1, 1 give 2.
  uint32_t cols = size->minLog2TileCols;
  while (cols < size->maxLog2TileCols && JexVp9BitReaderRead(r, 1)) ++cols;
  header->tileColsLog2 = (uint8_t)cols;
  header->tileRowsLog2 = (uint8_t)JexVp9BitReaderRead(r, 1);
  // Bit 0 gives 0, bits 1, 0 give 1, and bits 1, 1 give 2.
  if (header->tileRowsLog2) header->tileRowsLog2 = (uint8_t)(1 + JexVp9BitReaderRead(r, 1));
  header->headerSizeInBytes = (uint16_t)JexVp9BitReaderRead(r, 16);
  if (header->headerSizeInBytes == 0) return HeaderError("Invalid VP9 header_size_in_bytes");
  JexVp9BitReaderAlign(r);
  header->uncompressedHeaderSize = (uint32_t)(r->bitPosition >> 3);
  // One check covers every read above, since bits past the end were returned as zeros and still
  // counted.
  if (r->bitPosition > (uint64_t)r->size * 8) return HeaderError("Truncated frame header");
  return JEX_VP9_STS_OK;
}

JexVp9Sts JexVp9HdrReadCompressedHdr_(JexVp9DecFrameHeader* header, JexVp9FrameContext* fc,
                                      JexVp9BoolDecoder* d) {
  // Updates fc in place, so it must already hold the probabilities this frame starts from. Running
  // out of data is not reported in the return value; it shows in d->overrun.
  JexVp9FrameHeader* h = &header->h;
  if (header->lossless) {
    h->txMode = 0;
  } else {
    h->txMode = (uint8_t)JexVp9BoolDecoderReadLiteral(d, 2);
    // Modes 3 and 4 share the first two bits, 11, and the extra bit tells them apart.
    if (h->txMode == 3) h->txMode = (uint8_t)(h->txMode + JexVp9BoolDecoderReadLiteral(d, 1));
  }
  if (h->txMode == JEX_VP9_TX_MODE_SELECT) {
    for (int i = 0; i < 2; ++i) DiffUpdateAll(d, fc->tx8x8[i], 1);
    for (int i = 0; i < 2; ++i) DiffUpdateAll(d, fc->tx16x16[i], 2);
    for (int i = 0; i < 2; ++i) DiffUpdateAll(d, fc->tx32x32[i], 3);
  }
  // Largest transform size, by mode, whose coefficient probabilities may be updated; modes 3 and 4
  // both reach the fourth size.
  static const uint8_t kBiggest[5] = {0, 1, 2, 3, 3};
  for (uint32_t t = 0; t <= kBiggest[h->txMode]; ++t) {
    if (!JexVp9BoolDecoderReadLiteral(d, 1)) continue;
    // The first band has 3 contexts and the other five have 6, so a size covers 2 * 2 * 33 = 132
    // contexts of 3 probabilities.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 6; ++k)
          for (int l = 0; l < (k == 0 ? 3 : 6); ++l) DiffUpdateAll(d, fc->coef[t][i][j][k][l], 3);
  }
  DiffUpdateAll(d, fc->skip, 3);
  header->referenceMode = JEX_VP9_REFERENCE_SINGLE;
  if (!JexVp9FrameHeaderIsIntra(h)) {
    for (int i = 0; i < 7; ++i) DiffUpdateAll(d, fc->interMode[i], 3);
    if (h->interpFilter == JEX_VP9_INTERP_SWITCHABLE)
      for (int i = 0; i < 4; ++i) DiffUpdateAll(d, fc->switchableInterp[i], 2);
    DiffUpdateAll(d, fc->intraInter, 4);
    const uint8_t* bias = h->refFrameSignBias;
    // Compound prediction is offered only if the sign biases differ. Then bit 0 means single, 1, 0
    // compound and 1, 1 a choice per block.
    if (bias[2] != bias[1] || bias[3] != bias[1]) {
      if (JexVp9BoolDecoderReadLiteral(d, 1))
        header->referenceMode = JexVp9BoolDecoderReadLiteral(d, 1) ? JEX_VP9_REFERENCE_SELECT
                                                                   : JEX_VP9_REFERENCE_COMPOUND;
    }
    if (header->referenceMode != JEX_VP9_REFERENCE_SINGLE) {
      // The fixed reference is the one whose sign bias differs from the other two. Biases 0, 0, 1
      // for references 1, 2, 3 give fixed 3 and variable 1 and 2.
      if (bias[1] == bias[2]) {
        header->compFixedRef = 3;
        header->compVarRef[0] = 1;
        header->compVarRef[1] = 2;
      } else if (bias[1] == bias[3]) {
        header->compFixedRef = 2;
        header->compVarRef[0] = 1;
        header->compVarRef[1] = 3;
      } else {
        header->compFixedRef = 1;
        header->compVarRef[0] = 2;
        header->compVarRef[1] = 3;
      }
    }
    if (header->referenceMode == JEX_VP9_REFERENCE_SELECT) DiffUpdateAll(d, fc->compInter, 5);
    if (header->referenceMode != JEX_VP9_REFERENCE_COMPOUND)
      for (int i = 0; i < 5; ++i) DiffUpdateAll(d, fc->singleRef[i], 2);
    if (header->referenceMode != JEX_VP9_REFERENCE_SINGLE) DiffUpdateAll(d, fc->compRef, 5);
    for (int i = 0; i < 4; ++i) DiffUpdateAll(d, fc->yMode[i], 9);
    for (int i = 0; i < 16; ++i) DiffUpdateAll(d, fc->partition[i], 3);
    MvUpdate(d, fc->mvJoints, 3);
    for (int i = 0; i < 2; ++i) {
      MvUpdate(d, &fc->mvSign[i], 1);
      MvUpdate(d, fc->mvClasses[i], 10);
      MvUpdate(d, fc->mvClass0[i], 1);
      MvUpdate(d, fc->mvBits[i], 10);
    }
    // A separate loop, because the stream sends sign, class and integer bits for both components
    // before any fractional probabilities.
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) MvUpdate(d, fc->mvClass0Fp[i][j], 3);
      MvUpdate(d, fc->mvFp[i], 3);
    }
    if (h->allowHighPrecisionMv) {
      for (int i = 0; i < 2; ++i) {
        MvUpdate(d, &fc->mvClass0Hp[i], 1);
        MvUpdate(d, &fc->mvHp[i], 1);
      }
    }
  }
  return JEX_VP9_STS_OK;
}

bool JexVp9ParseSuperframeIndex_(const uint8_t* data, uint32_t size, uint32_t sizes[8],
                                 uint32_t* count) {
  *count = 0;
  // True with a count of 0 means there is no index and the data is to be taken as one plain frame.
  if (data == nullptr || size == 0) return true;
  uint8_t marker = data[size - 1];
  if ((marker & 0xE0) != 0xC0) return true;
  // The marker carries both dimensions of the index: 0xC9 means 2 bytes per size and 2 frames, so
  // the index takes 2 + 2 * 2 = 6 bytes, including a marker at each end.
  uint32_t bytes = ((marker >> 3) & 3) + 1;
  uint32_t frames = (marker & 7) + 1;
  uint32_t indexSize = 2 + bytes * frames;
  // Without a matching marker at the front, the last byte merely resembled one, so this is not an
  // error.
  if (size < indexSize || data[size - indexSize] != marker) return true;
  const uint8_t* p = data + size - indexSize + 1;
  // Summed in 64 bits so that eight 32-bit sizes cannot wrap and slip under the limit below.
  uint64_t total = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    uint32_t v = 0;
    // Sizes are little-endian: bytes 0x34, 0x12 give 0x1234.
    for (uint32_t b = 0; b < bytes; ++b) v |= (uint32_t)p[b] << (8 * b);
    p += bytes;
    sizes[i] = v;
    total += v;
  }
  // The frames must fit in front of the index. On failure count is still 0, although sizes has
  // been written.
  if (total > size - indexSize) return false;
  *count = frames;
  return true;
}
