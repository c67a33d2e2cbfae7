/*
 * Packs audio frames into RFC 2198 payloads and takes such payloads apart again. Both directions
 * work on the record's block list: a sender appends frames and encodes the tail of the list, while
 * a receiver appends what a payload holds. On the wire all headers come first and the data follow
 * in the same order, so encoding and decoding both handle headers and bytes in separate passes.
 * Blocks enter the list through one helper that cuts the header fields to their wire widths, and
 * the encoder relies on that.
 */
#include "jex/mediapayload/jexredrtp.h"

#include <string.h>

#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

// The output's smallest room: a payload that fits a 1,500-byte datagram.
constexpr JexSizeT kOutputRoom = 1500;

JexLogCategory RedRtpCategory() {
  static JexLogCategory last = JEX_LOGCATEGORY_INVALID;
  return JexLogFindOrRegisterCategory(&last, "JexRedRtp", "Redundant audio payloads.", "Media,RTP");
}

void BlockDestruct(JexRedRtpBlock* b) { JexDataBufferDestruct(&b->data); }

// The masks keep a stray high bit of the payload type out of the primary's header, where it would
// read as the redundant flag. Returns null when the list cannot grow.
JexRedRtpBlock* AppendBlock(JexRedRtp* red, uint8_t payloadType, uint16_t offset) {
  JexRedRtpBlock* b = VecGrowOne(&red->blocks);
  if (b == nullptr) return nullptr;
  b->payloadType = payloadType & 0x7f;
  b->timestampOffset = offset & 0x3fff;
  b->allocator = red->allocator;
  JexDataBufferConstructDefault(&b->data);
  return b;
}

}  // namespace

JexRedRtp* JexRedRtpConstruct(JexRedRtp* red, JexAllocator* allocator) {
  red->allocator = allocator;
  VecInit(&red->blocks, allocator);
  JexDataBufferConstructDefault(&red->output);
  return red;
}

void JexRedRtpDestruct(JexRedRtp* red) {
  VecDestruct(&red->blocks, BlockDestruct);
  JexDataBufferDestruct(&red->output);
}

void JexRedRtpClear(JexRedRtp* red) { VecClear(&red->blocks, BlockDestruct); }

bool JexRedRtpAssign(JexRedRtp* red, const JexRedRtp* other) {
  // Clearing first would destroy the source when both are the same record.
  if (red == other) return true;
  JexRedRtpClear(red);
  // The block storage has to go back to the allocator it came from, so the vector is destroyed
  // before the allocator is replaced.
  if (red->allocator != other->allocator) {
    VecDestruct(&red->blocks, BlockDestruct);
    red->allocator = other->allocator;
    VecInit(&red->blocks, other->allocator);
  }
  // Reserving for all blocks up front is what lets the loop below use the appended block without a
  // null test.
  if (!VecReserve(&red->blocks, JexVectorGetSize(&other->blocks))) return false;
  for (const JexRedRtpBlock* o = other->blocks.begin; o != other->blocks.end; ++o) {
    JexRedRtpBlock* b = AppendBlock(red, o->payloadType, o->timestampOffset);
    JexDataBufferAssign(&b->data, &o->data);
  }
  return true;
}

bool JexRedRtpBlockConstruct(JexRedRtp* red, uint8_t payloadType, uint16_t timestampOffset,
                             const JexDataBuffer* data) {
  if (data->length > JEX_RED_RTP_MAX_BLOCK_SIZE) {
    JEX_LOG_WARNING(RedRtpCategory(), "RED Data size %u exceeds maximum 1024 bytes",
                    (unsigned)data->length);
    return false;
  }
  JexRedRtpBlock* b = AppendBlock(red, payloadType, timestampOffset);
  if (b == nullptr) return false;
  JexDataBufferAssign(&b->data, data);
  return true;
}

bool JexRedRtpDecodeFromBuf(JexRedRtp* red, const JexDataBuffer* payload) {
  JexSizeT len = payload->length;
  const uint8_t* p = payload->data;
  if (len <= 1) return false;
  // Counts the bytes not yet claimed by a header or by a block's length. Each round starts with at
  // least 2 left, so reading the header's first byte stays inside the payload.
  JexSizeT r = len;
  // Kept as an index, not a pointer, because growing the list may move the blocks.
  JexSizeT firstNew = JexVectorGetSize(&red->blocks);
  for (;;) {
    bool redundant = (*p & 0x80) != 0;
    uint8_t payloadType = *p & 0x7f;
    uint16_t offset = 0;
    JexSizeT length;
    if (redundant) {
      if (r < 4) {  // the 4-byte header itself does not fit
        JEX_LOG_WARNING(RedRtpCategory(),
                        "RED Block payload size %u exceeds remaining packet size %u", 4u,
                        (unsigned)r);
        return false;
      }
      r -= 4;
      // After the first byte come 14 bits of offset and 10 bits of length. Bytes 0x0f, 0x01, 0x2c
      // give offset 15 * 64 + 0 = 960 and length 256 + 44 = 300.
      offset = (uint16_t)(((uint32_t)p[1] << 6) | (p[2] >> 2));
      length = ((JexSizeT)(p[2] & 0x03) << 8) | p[3];
      p += 4;
    } else {
      // The primary carries no length: it takes all that is left.
      r -= 1;
      length = r;
      p += 1;
    }
    if (length > r) {
      JEX_LOG_WARNING(RedRtpCategory(),
                      "RED Block payload size %u exceeds remaining packet size %u",
                      (unsigned)length, (unsigned)r);
      return false;
    }
    r -= length;
    JexRedRtpBlock* b = AppendBlock(red, payloadType, offset);
    if (b == nullptr) return false;
    if (length != 0) {
      b->data.block = JexDataBufferBlockAllocate(length, red->allocator);
      if (b->data.block == nullptr) {
        // The new block owns no data yet, so moving the end back undoes the append.
        --red->blocks.end;
        return false;
      }
      b->data.data = JexDataBufferBlockGetBytes(b->data.block);
    }
    b->data.length = length;  // capacity, filled below
    // After a redundant block there must be room for the primary's header and at least one data
    // byte. A primary leaves 0 here, which ends the loop. Blocks of a refused payload have lengths
    // but no bytes filled in, so they must not be played.
    if (r <= 1) {
      if (redundant) return false;
      break;
    }
  }
  // All headers accepted: the data follow the last header, in header order.
  for (JexRedRtpBlock* b = red->blocks.begin + firstNew; b != red->blocks.end; ++b) {
    if (b->data.length != 0) memcpy(b->data.data, p, b->data.length);
    p += b->data.length;
  }
  return true;
}

// The result points at the record's own output member, so the next encode changes what it shows.
const JexDataBuffer* JexRedRtpEncodeToBuf(JexRedRtp* red, JexSizeT maximumBlocks) {
  JexSizeT count = JexVectorGetSize(&red->blocks);
  JexSizeT n = count < maximumBlocks ? count : maximumBlocks;
  if (n == 0) return nullptr;
  const JexRedRtpBlock* first = red->blocks.end - n;
  const JexRedRtpBlock* primary = red->blocks.end - 1;
  // One header byte for the primary, four for a redundant block: 100 redundant and 120 primary
  // bytes make 1 + 120 + 4 + 100 = 225.
  JexSizeT total = 1 + primary->data.length;
  for (const JexRedRtpBlock* b = first; b != red->blocks.end; ++b) {
    if (b->data.length > JEX_RED_RTP_MAX_BLOCK_SIZE) {
      JEX_LOG_WARNING(RedRtpCategory(), "RED Payload size %u exceeds 1024 bytes",
                      (unsigned)b->data.length);
      return nullptr;
    }
    // A redundant block whose length the 10-bit field cannot carry is left
    // out rather than written with a wrapped length.
    if (b != primary && b->data.length <= JEX_RED_RTP_MAX_REDUNDANT_SIZE)
      total += 4 + b->data.length;
  }
  // The output is reused while this record alone holds it and it is large
  // enough; a view handed out earlier and still held forces a new block.
  if (red->output.block != nullptr) {
    red->output.data = JexDataBufferBlockGetBytes(red->output.block);
    red->output.length = 0;
  }
  // Room for a packet of a common path's size at least, so that packets
  // growing a little over the run do not take a new block each time.
  const JexSizeT room = total < kOutputRoom ? kOutputRoom : total;
  if (!JexDataBufferReserveDiscard(&red->output, room, red->allocator)) return nullptr;
  uint8_t* w = red->output.data;
  for (const JexRedRtpBlock* b = first; b != primary; ++b) {
    JexSizeT length = b->data.length;
    // The sizing loop, this one and the copying loop below must leave out the same blocks, or the
    // bytes written would disagree with the total.
    if (length > JEX_RED_RTP_MAX_REDUNDANT_SIZE) continue;
    *w++ = (uint8_t)(0x80 | b->payloadType);
    *w++ = (uint8_t)(b->timestampOffset >> 6);
    *w++ = (uint8_t)(((b->timestampOffset & 0x3f) << 2) | (length >> 8));
    *w++ = (uint8_t)length;
  }
  *w++ = primary->payloadType;
  for (const JexRedRtpBlock* b = first; b != red->blocks.end; ++b) {
    if (b != primary && b->data.length > JEX_RED_RTP_MAX_REDUNDANT_SIZE) continue;
    if (b->data.length != 0) memcpy(w, b->data.data, b->data.length);
    w += b->data.length;
  }
  red->output.length = total;
  red->output.bitLength = 0;
  return &red->output;
}
