/*
 * Converts RTP headers between wire octets and JexRtpPacket, and manages the two resources a
 * packet holds: a CSRC list from its allocator and an extension buffer that refers to a data
 * block. Parsing copies the CSRCs into the list but makes the extension and the payload views into
 * the received buffer's block, so no payload octets are copied. For sending, CSRCs and an
 * extension are added to a constructed packet, the header length gives the space needed, and the
 * header writer fills it. A packet has to be constructed before it is parsed into, assigned to or
 * destructed, because those steps act on the list and buffer it already holds.
 */
#include "jex/rtp/jexrtppacket.h"

#include <stdint.h>
#include <string.h>

namespace {

// Every CSRC list has this full size whatever its count, so a list can be refilled or grown in
// place, and each deallocation passes the same size as the allocation.
const JexSizeT kCsrcBlockBytes = JEX_RTP_MAX_CSRC_COUNT * sizeof(uint32_t);

uint16_t Read16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t Read32(const uint8_t* p) {
  // The casts come before the shifts because a first octet of 0x80 or more, shifted by 24 as a
  // promoted int, would not fit in a signed 32-bit value.
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
uint8_t* Write16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
  return p + 2;
}
uint8_t* Write32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
  return p + 4;
}

uint32_t* AllocateCsrcBlock(JexAllocator* allocator) {
  return (uint32_t*)JexAllocatorAllocate(allocator, kCsrcBlockBytes);
}

}  // namespace

// Makes target a view of length octets of source's block, starting at offset. The limit is the
// source's room, not its length. On false the target is unchanged.
bool JexRtpDataBufferView(JexDataBuffer* target, const JexDataBuffer* source, JexSizeT offset,
                          JexSizeT length) {
  JexSizeT room = JexDataBufferGetRoom(source);
  // The offset is tested first so that the subtraction cannot wrap. With room 100 and offset 98, a
  // length of 4 exceeds the remaining 2 and is refused.
  if (offset > room || length > room - offset) return false;
  // When both already share the block, the target's existing reference carries over and the count
  // stays as it is.
  if (target->block != source->block) {
    if (source->block != nullptr) JexDataBufferBlockAddRef(source->block);
    if (target->block != nullptr) JexDataBufferBlockRelease(target->block);
    target->block = source->block;
  }
  target->data = source->data + offset;
  target->length = length;
  target->bitLength = 0;
  return true;
}

// Sequence number, timestamp, SSRC and extension profile are not set here; parsing, assignment or
// the caller has to fill them before the header is written.
JexRtpPacket* JexRtpPacketConstruct(JexRtpPacket* packet, JexAllocator* allocator) {
  packet->paddingCount = 0;
  packet->extensionFlag = false;
  packet->marker = false;
  packet->payloadType = 0;
  packet->csrcCount = 0;
  packet->csrcList = nullptr;
  JexDataBufferConstructDefault(&packet->extension);
  packet->allocator = allocator;
  packet->time = JexTimeGetCurrentMonotonicTime();
  return packet;
}

JexRtpPacket* JexRtpPacketConstructCopy(JexRtpPacket* packet, const JexRtpPacket* other) {
  *packet = *other;
  JexDataBufferConstructCopy(&packet->extension, &other->extension);
  packet->extension.bitLength = 0;
  // The structure copy above also copied the other packet's list pointer. It is cleared so that
  // the two packets never own the same list.
  packet->csrcList = nullptr;
  if (other->csrcList != nullptr) {
    packet->csrcList = AllocateCsrcBlock(other->allocator);
    if (packet->csrcList == nullptr) {
      JexDataBufferDestruct(&packet->extension);
      return nullptr;
    }
    memcpy(packet->csrcList, other->csrcList, other->csrcCount * sizeof(uint32_t));
  }
  return packet;
}

// Unlike copy construction, this keeps the target's own allocator and reuses its CSRC list when it
// has one. The extension goes first, so if that fails the header fields are still the old ones.
JexRtpPacket* JexRtpPacketAssign(JexRtpPacket* packet, const JexRtpPacket* other) {
  if (packet == other) return packet;
  if (JexDataBufferAssign(&packet->extension, &other->extension) == nullptr) return nullptr;
  packet->extension.bitLength = 0;
  if (other->csrcList != nullptr) {
    if (packet->csrcList == nullptr) {
      packet->csrcList = AllocateCsrcBlock(packet->allocator);
      if (packet->csrcList == nullptr) {
        // A packet without a list must have count 0, since the header writer reads as many entries
        // as the count says.
        packet->csrcCount = 0;
        return nullptr;
      }
    }
    packet->csrcCount = other->csrcCount;
    memcpy(packet->csrcList, other->csrcList, other->csrcCount * sizeof(uint32_t));
  } else {
    if (packet->csrcList != nullptr)
      JexAllocatorDeallocate(packet->allocator, packet->csrcList, kCsrcBlockBytes);
    packet->csrcList = nullptr;
    packet->csrcCount = 0;
  }
  packet->paddingCount = other->paddingCount;
  packet->extensionFlag = other->extensionFlag;
  packet->marker = other->marker;
  packet->payloadType = other->payloadType;
  packet->sequenceNumber = other->sequenceNumber;
  packet->extensionProfile = other->extensionProfile;
  packet->timestamp = other->timestamp;
  packet->ssrc = other->ssrc;
  packet->time = other->time;
  return packet;
}

void JexRtpPacketDestruct(JexRtpPacket* packet) {
  JexDataBufferDestruct(&packet->extension);
  if (packet->csrcList != nullptr)
    JexAllocatorDeallocate(packet->allocator, packet->csrcList, kCsrcBlockBytes);
  packet->csrcList = nullptr;
  packet->csrcCount = 0;
}

// Returns false on a malformed header or a failed list allocation. By then some packet fields may
// already be overwritten, but payload is set only at the very end. For example, 100 octets with 2
// CSRCs, a one-word extension and 4 octets of padding give position 12 + 8 + 4 + 4 = 28 and a
// payload of 100 - 28 - 4 = 68 octets.
bool JexRtpPacketParse(JexRtpPacket* packet, const JexDataBuffer* buffer, JexTime arrivalTime,
                       JexDataBuffer* payload) {
  packet->time = arrivalTime;
  const uint8_t* p = buffer->data;
  JexSizeT length = buffer->length;
  if (p == nullptr || length < JEX_RTP_FIXED_HEADER_LENGTH) return false;
  if ((p[0] & 0xC0) != 0x80) return false;
  // The last octet holds the padding count. It can be checked only further down, once the CSRCs
  // and the extension have fixed where the payload starts.
  packet->paddingCount = (p[0] & 0x20) ? p[length - 1] : 0;
  packet->extensionFlag = (p[0] & 0x10) != 0;
  JexSizeT cc = p[0] & 0x0F;
  packet->marker = (p[1] & 0x80) != 0;
  packet->payloadType = p[1] & 0x7F;
  packet->sequenceNumber = Read16(p + 2);
  packet->timestamp = Read32(p + 4);
  packet->ssrc = Read32(p + 8);
  JexSizeT position = JEX_RTP_FIXED_HEADER_LENGTH;
  if (cc != 0) {
    // Position never exceeds length at any of these checks, so the unsigned subtraction cannot
    // wrap.
    if (length - position < 4 * cc) return false;
    if (packet->csrcList == nullptr) {
      packet->csrcList = AllocateCsrcBlock(packet->allocator);
      if (packet->csrcList == nullptr) return false;
    }
    for (JexSizeT i = 0; i < cc; ++i) packet->csrcList[i] = Read32(p + position + 4 * i);
    position += 4 * cc;
  }
  // Set only once the list holds cc entries. With cc 0 a list from an earlier parse is kept for
  // reuse.
  packet->csrcCount = cc;
  // Without the flag, the extension buffer keeps whatever it held before, so readers have to go by
  // extensionFlag rather than by the buffer's length.
  if (packet->extensionFlag) {
    if (length - position < 4) return false;
    packet->extensionProfile = Read16(p + position);
    JexSizeT words = Read16(p + position + 2);
    position += 4;
    if (length - position < 4 * words) return false;
    (void)JexRtpDataBufferView(&packet->extension, buffer, position, 4 * words);
    position += 4 * words;
  }
  JexSizeT payloadLength = length - position;
  if (packet->paddingCount != 0) {
    if (packet->paddingCount > payloadLength) return false;
    payloadLength -= packet->paddingCount;
  }
  (void)JexRtpDataBufferView(payload, buffer, position, payloadLength);
  return true;
}

// Counts the same parts the header writer emits: 2 CSRCs and an 8-octet extension give 12 + 8 + 4
// + 8 = 32. Padding is not included.
JexSizeT JexRtpPacketGetHeaderLength(const JexRtpPacket* packet) {
  JexSizeT n = JEX_RTP_FIXED_HEADER_LENGTH + 4 * packet->csrcCount;
  if (packet->extensionFlag) n += 4 + packet->extension.length;
  return n;
}

bool JexRtpPacketAddCsrc(JexRtpPacket* packet, uint32_t csrc) {
  if (packet->csrcCount >= JEX_RTP_MAX_CSRC_COUNT) return false;
  if (packet->csrcList == nullptr) {
    packet->csrcList = AllocateCsrcBlock(packet->allocator);
    if (packet->csrcList == nullptr) return false;
  }
  packet->csrcList[packet->csrcCount++] = csrc;
  return true;
}

// The wire format counts the extension in 32-bit words, so a length that is not a multiple of 4 is
// filled up with zero octets.
bool JexRtpPacketSetExtension(JexRtpPacket* packet, uint16_t profile, const JexDataBuffer* buffer) {
  packet->extensionFlag = true;
  packet->extensionProfile = profile;
  JexSizeT length = buffer->length;
  if (length % 4 == 0) {
    if (JexDataBufferAssign(&packet->extension, buffer) == nullptr) return false;
    packet->extension.bitLength = 0;
    return true;
  }
  // Rounds up to the next multiple of 4: a length of 5 becomes 8, with three zero octets added.
  JexSizeT padded = (length + 3) & ~(JexSizeT)3;
  if (JexDataBufferGetRoom(buffer) < padded) {
    JexDataBufferBlock* block = JexDataBufferBlockAllocate(padded, packet->allocator);
    if (block == nullptr) return false;
    uint8_t* bytes = JexDataBufferBlockGetBytes(block);
    // Copied before the old block is released, as buffer may refer to that same block.
    if (length != 0) memcpy(bytes, buffer->data, length);
    if (packet->extension.block != nullptr) JexDataBufferBlockRelease(packet->extension.block);
    packet->extension.block = block;
    packet->extension.data = bytes;
  } else {
    if (JexDataBufferAssign(&packet->extension, buffer) == nullptr) return false;
    // The zeros below are written past the buffer's length inside the block, so the packet needs a
    // block of its own before that write.
    if (!JexDataBufferMakeUnique(&packet->extension)) return false;
  }
  memset(packet->extension.data + length, 0, padded - length);
  packet->extension.length = padded;
  packet->extension.bitLength = 0;
  return true;
}

// Output must have room for the length JexRtpPacketGetHeaderLength returns; nothing is checked
// here. The result points just past the header, where the payload goes. A non-zero padding count
// only sets the P bit, and the padding octets themselves are left to the caller.
uint8_t* JexRtpPacketWriteHeader(const JexRtpPacket* packet, uint8_t* output) {
  uint8_t* p = output;
  *p++ = (uint8_t)(0x80 | (packet->paddingCount != 0 ? 0x20 : 0) |
                   (packet->extensionFlag ? 0x10 : 0) | (packet->csrcCount & 0x0F));
  *p++ = (uint8_t)((packet->marker ? 0x80 : 0) | (packet->payloadType & 0x7F));
  p = Write16(p, packet->sequenceNumber);
  p = Write32(p, packet->timestamp);
  p = Write32(p, packet->ssrc);
  for (JexSizeT i = 0; i < packet->csrcCount; ++i) p = Write32(p, packet->csrcList[i]);
  if (packet->extensionFlag) {
    p = Write16(p, packet->extensionProfile);
    // The length field leaves out its own 4-octet header: an 8-octet extension is written as 2.
    p = Write16(p, (uint16_t)(packet->extension.length / 4));
    if (packet->extension.length != 0) memcpy(p, packet->extension.data, packet->extension.length);
    p += packet->extension.length;
  }
  return p;
}
