/*
 * Builds, parses, writes and reverses ULPFEC packets, and reads and writes RTX payloads. A
 * JexUlpFecPacket holds the XOR of the header fields and bytes of the media packets named by its
 * mask: adding and subtracting run the same XorPacket, and once a single number is left,
 * JexUlpFecPacketRecover reads that packet straight out of the fields. The generator fills one
 * shared FEC packet at a time and hands it over when a group ends or a number does not fit. Parsed
 * data may share the received block, so Grow must run before bytes are changed.
 */
#include "jex/mediapayload/jexulpfecrtp.h"

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/rtp/jexrtcppacket_impl.h"

#include <string.h>

namespace {

const uint64_t kFecMaskBits = 0xffffffffffffull;

// The module's one FEC category, shared with the receiver.
JexLogCategory UlpFecRtpCategory() { return JexMediaPayloadGetCategory(JEX_MPCAT_Fec); }

uint16_t Get16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}

// Offset 0, the base number, is bit 47 and offset 47 is bit 0; k must not exceed 47.
uint64_t Bit(uint32_t k) { return 1ull << (47 - k); }

// Offset k of the highest (first) and lowest (last) set bit.
uint32_t FirstOffset(uint64_t mask) {
  // The count of leading zeros is undefined for 0, hence the test. For bit 44 it is 19, so the
  // offset is 47 - (63 - 19) = 3.
  return mask == 0 ? 0 : (uint32_t)(47 - (63 - __builtin_clzll(mask)));
}
uint32_t LastOffset(uint64_t mask) {
  return mask == 0 ? 0 : (uint32_t)(47 - __builtin_ctzll(mask));
}

// XORs n bytes into the data at offset, limited to the data length.
void XorAt(JexUlpFecPacket* f, JexSizeT offset, const uint8_t* bytes, JexSizeT n) {
  // Must precede the subtraction below, which would wrap for an offset past the end. Bytes beyond
  // the data are dropped, as a received FEC packet may protect less than a whole media packet.
  if (offset >= f->data.length) return;
  if (n > f->data.length - offset) n = f->data.length - offset;
  for (JexSizeT i = 0; i < n; ++i) f->data.data[offset + i] ^= bytes[i];
}

// XORs the header bytes after the fixed 12 at offset 0; returns their count.
JexSizeT XorHeaderTail(JexUlpFecPacket* f, const JexRtpPacket* h) {
  JexSizeT offset = 0;
  uint8_t word[4];
  for (JexSizeT i = 0; i < h->csrcCount; ++i, offset += 4) {
    // The list holds numbers, so they are put back in network byte order before the XOR.
    Put32(word, h->csrcList[i]);
    XorAt(f, offset, word, 4);
  }
  if (h->extensionFlag) {
    Put16(word, h->extensionProfile);
    // The extension's length field counts 32-bit words: 8 bytes of extension give 2.
    Put16(word + 2, (uint32_t)(h->extension.length / 4));
    XorAt(f, offset, word, 4);
    offset += 4;
    if (h->extension.length != 0) XorAt(f, offset, h->extension.data, h->extension.length);
    offset += h->extension.length;
  }
  return offset;
}

JexSizeT ProtectedLength(const JexRtpPacket* h, const JexDataBuffer* payload) {
  // With a 16-byte header, 100 bytes of payload and 4 of padding this is 4 + 100 + 4 = 108.
  return JexRtpPacketGetHeaderLength(h) - JEX_RTP_FIXED_HEADER_LENGTH + payload->length +
         h->paddingCount;
}

// XORs one media packet's protected bit string in (or out: XOR is its own
// inverse).
void XorPacket(JexUlpFecPacket* f, const JexRtpPacket* h, const JexDataBuffer* payload) {
  JexSizeT n = ProtectedLength(h, payload);
  f->lengthRecovery ^= (uint16_t)n;
  f->paddingRecovery ^= h->paddingCount != 0 ? 1 : 0;
  f->extensionRecovery ^= h->extensionFlag ? 1 : 0;
  f->csrcCountRecovery ^= (uint8_t)(h->csrcCount & 15);
  f->markerRecovery ^= h->marker ? 1 : 0;
  f->payloadTypeRecovery ^= h->payloadType & 0x7f;
  f->timestampRecovery ^= h->timestamp;
  JexSizeT offset = XorHeaderTail(f, h);
  if (payload->length != 0) XorAt(f, offset, payload->data, payload->length);
  offset += payload->length;
  if (h->paddingCount != 0) {
    uint8_t last = h->paddingCount;
    // Only the last padding byte, which holds the count, is mixed in. The others are taken as
    // zero, and XOR with zero changes nothing.
    XorAt(f, offset + h->paddingCount - 1, &last, 1);
  }
}

// Makes the data private (it may share a received block) and at least n
// bytes long, new bytes zero.
bool Grow(JexUlpFecPacket* f, JexSizeT n) {
  JexSizeT length = f->data.length;
  // Reserves even when no growth is needed, so Grow(f, 0) is how callers get a private copy before
  // they write.
  if (!JexDataBufferReserve(&f->data, n > length ? n : length, f->allocator)) return false;
  if (n > length) {
    // A shorter packet counts as padded with zeros, so new bytes must be zero for the XOR of the
    // earlier packets to stay right.
    memset(f->data.data + length, 0, n - length);
    f->data.length = n;
  }
  return true;
}

bool Protects(const JexUlpFecPacket* f, uint16_t s) {
  // A number before the base wraps to a large offset and fails the range test: base 100 and s 99
  // give 65535.
  uint16_t k = (uint16_t)(s - f->sequenceNumberBase);
  return k < JEX_ULPFEC_MAX_PROTECTED && (f->mask & Bit(k)) != 0;
}

}  // namespace

JexUlpFecPacket* JexUlpFecPacketConstruct(JexUlpFecPacket* packet, JexAllocator* allocator) {
  memset((void*)packet, 0, sizeof *packet);
  JexDataBufferConstructDefault(&packet->data);
  packet->allocator = allocator;
  return packet;
}

JexUlpFecPacket* JexUlpFecPacketConstructFromPayload(JexUlpFecPacket* packet,
                                                     const JexDataBuffer* payload,
                                                     JexAllocator* allocator) {
  // Comes before any check, so that a packet whose parsing fails can still be destructed.
  JexUlpFecPacketConstruct(packet, allocator);
  const uint8_t* p = payload->data;
  JexSizeT len = payload->length;
  // Ten bytes of FEC header, two of protection length and a short mask of two.
  if (len < 14) return nullptr;
  bool longMask = (p[0] & 0x40) != 0;
  JexSizeT maskLength = longMask ? 6 : 2;
  JexSizeT protectionLength = Get16(p + 10);
  // Covers the mask bytes and the protected data, so the reads below stay inside the payload and
  // `extra` cannot fall below 0.
  if (len < 12 + maskLength + protectionLength) return nullptr;
  packet->paddingRecovery = (p[0] >> 5) & 1;
  packet->extensionRecovery = (p[0] >> 4) & 1;
  packet->csrcCountRecovery = p[0] & 15;
  packet->markerRecovery = p[1] >> 7;
  packet->payloadTypeRecovery = p[1] & 0x7f;
  packet->sequenceNumberBase = Get16(p + 2);
  packet->timestampRecovery = Get32(p + 4);
  packet->lengthRecovery = Get16(p + 8);
  uint64_t mask = 0;
  for (JexSizeT i = 0; i < maskLength; ++i) mask = mask << 8 | p[12 + i];
  // A short mask covers offsets 0 to 15. Moving it up 32 bits puts 0x8000 on bit 47, the same
  // place as in a long mask.
  packet->mask = longMask ? mask : mask << 32;
  if (!JexRtpDataBufferView(&packet->data, payload, 12 + maskLength, protectionLength))
    return nullptr;
  JexSizeT extra = len - 12 - maskLength - protectionLength;
  if (extra != 0)
    JEX_LOG_DEBUG(UlpFecRtpCategory(), "Ignoring FEC layers 1+ (%zu extra bytes) in ULP FEC packet",
                  (size_t)extra);
  return packet;
}

void JexUlpFecPacketDestruct(JexUlpFecPacket* packet) { JexDataBufferDestruct(&packet->data); }

JexSizeT JexUlpFecPacketGetLength(const JexUlpFecPacket* packet) {
  // The low 32 bits stand for offsets 16 to 47. A last packet 15 past the base still fits the
  // short mask; one 16 past it needs the long one and four more bytes.
  return packet->data.length + ((packet->mask & 0xffffffffull) != 0 ? 18 : 14);
}

bool JexUlpFecPacketWrite(const JexUlpFecPacket* packet, JexDataBuffer* output,
                          JexAllocator* allocator) {
  // The protection length is written in 16 bits.
  if (packet->data.length > 65535) return false;
  bool longMask = (packet->mask & 0xffffffffull) != 0;
  JexSizeT total = JexUlpFecPacketGetLength(packet);
  if (!JexDataBufferReserveDiscard(output, total, allocator)) return false;
  uint8_t* p = output->data;
  p[0] = (uint8_t)((longMask ? 0x40 : 0) | (packet->paddingRecovery & 1) << 5 |
                   (packet->extensionRecovery & 1) << 4 | (packet->csrcCountRecovery & 15));
  p[1] = (uint8_t)((packet->markerRecovery & 1) << 7 | (packet->payloadTypeRecovery & 0x7f));
  Put16(p + 2, packet->sequenceNumberBase);
  Put32(p + 4, packet->timestampRecovery);
  Put16(p + 8, packet->lengthRecovery);
  Put16(p + 10, (uint32_t)packet->data.length);
  uint64_t mask = packet->mask & kFecMaskBits;
  JexSizeT maskLength = longMask ? 6 : 2;
  // Byte 0 takes bits 47 to 40; a short mask ends after bit 32.
  for (JexSizeT i = 0; i < maskLength; ++i) p[12 + i] = (uint8_t)(mask >> (40 - 8 * i));
  if (packet->data.length != 0) memcpy(p + 12 + maskLength, packet->data.data, packet->data.length);
  output->length = total;
  return true;
}

uint16_t JexUlpFecPacketGetFirstSeq(const JexUlpFecPacket* packet) {
  // An empty mask gives offset 0, hence the base number itself.
  return (uint16_t)(packet->sequenceNumberBase + FirstOffset(packet->mask & kFecMaskBits));
}

uint16_t JexUlpFecPacketGetLastSeq(const JexUlpFecPacket* packet) {
  return (uint16_t)(packet->sequenceNumberBase + LastOffset(packet->mask & kFecMaskBits));
}

bool JexUlpFecPacketCanAdd(const JexUlpFecPacket* packet, uint16_t sequenceNumber) {
  uint64_t mask = packet->mask & kFecMaskBits;
  if (mask == 0) return true;
  // A second copy would cancel the first in the XOR while the mask still claimed the packet.
  if (Protects(packet, sequenceNumber)) return false;
  uint16_t first = JexUlpFecPacketGetFirstSeq(packet), last = JexUlpFecPacketGetLastSeq(packet);
  uint32_t span;
  // Works out how many numbers the mask would cover with the new one included. For packets 100 to
  // 110, number 147 gives 48 and fits, 148 gives 49 and does not; on the other side 63 is the last
  // that fits.
  if ((int16_t)(uint16_t)(sequenceNumber - first) < 0)
    span = (uint16_t)(last - sequenceNumber) + 1u;
  else if ((int16_t)(uint16_t)(sequenceNumber - last) > 0)
    span = (uint16_t)(sequenceNumber - first) + 1u;
  else
    span = (uint16_t)(last - first) + 1u;
  return span <= JEX_ULPFEC_MAX_PROTECTED;
}

bool JexUlpFecPacketAddMediaPacket(JexUlpFecPacket* packet, const JexRtpPacket* header,
                                   const JexDataBuffer* payload) {
  uint16_t s = header->sequenceNumber;
  if (!JexUlpFecPacketCanAdd(packet, s)) return false;
  // The only step that can still fail, so it comes before the mask, the base and the recovery
  // fields change.
  if (!Grow(packet, ProtectedLength(header, payload))) return false;
  if ((packet->mask & kFecMaskBits) == 0) {
    packet->sequenceNumberBase = s;
    packet->mask = 0;
  } else if ((int16_t)(uint16_t)(s - packet->sequenceNumberBase) < 0) {
    // The base moves back, so each bit moves down by the same distance: from base 100 to 97,
    // packet 100 goes from bit 47 to bit 44. The span check has made sure that no bit falls off
    // the end.
    packet->mask >>= (uint16_t)(packet->sequenceNumberBase - s);
    packet->sequenceNumberBase = s;
  }
  packet->mask |= Bit((uint16_t)(s - packet->sequenceNumberBase));
  XorPacket(packet, header, payload);
  return true;
}

bool JexUlpFecPacketSubtract(JexUlpFecPacket* packet, const JexRtpPacket* header,
                             const JexDataBuffer* payload) {
  if ((packet->mask & kFecMaskBits) == 0 || !Protects(packet, header->sequenceNumber)) return false;
  // The data may be a view of the received payload, which must not change under its other holders.
  if (!Grow(packet, 0)) return false;
  packet->mask &= ~Bit((uint16_t)(header->sequenceNumber - packet->sequenceNumberBase));
  XorPacket(packet, header, payload);
  return true;
}

// Replaces a packet's CSRCs and extension in the XOR after they were changed for sending: the old
// bytes are taken out and the new ones put in. The header length must be the same, or the
// payload's bytes would sit at another offset. Marker, timestamp and the other fixed fields are
// not updated, so they must not differ.
bool JexUlpFecPacketUpdateMediaHeader(JexUlpFecPacket* packet, const JexRtpPacket* generated,
                                      const JexRtpPacket* sent) {
  if (!Protects(packet, generated->sequenceNumber) ||
      generated->sequenceNumber != sent->sequenceNumber ||
      JexRtpPacketGetHeaderLength(generated) != JexRtpPacketGetHeaderLength(sent))
    return false;
  if (!Grow(packet, 0)) return false;
  XorHeaderTail(packet, generated);
  XorHeaderTail(packet, sent);
  return true;
}

// With the other packets subtracted, the recovery fields are those of the missing packet, and its
// CSRCs, extension, payload and padding lie in the data in that order. The header must be
// constructed by the caller; on failure it may be partly filled. The returned payload is a view of
// the FEC packet's data.
bool JexUlpFecPacketRecover(JexUlpFecPacket* packet, uint32_t mediaSsrc, JexRtpPacket* header,
                            JexDataBuffer* payload) {
  uint64_t mask = packet->mask & kFecMaskBits;
  const uint8_t* d = packet->data.data;
  JexSizeT length = packet->lengthRecovery;
  JexSizeT offset = 0;
  // mask & (mask - 1) removes the lowest set bit, so 0 is left only when a single packet is
  // missing. The recovered length must lie within the data, as the reads below are checked against
  // it.
  bool ok = mask != 0 && (mask & (mask - 1)) == 0 && packet->data.length >= length;
  if (ok) {
    header->sequenceNumber = JexUlpFecPacketGetFirstSeq(packet);
    header->ssrc = mediaSsrc;
    header->marker = packet->markerRecovery & 1;
    header->payloadType = packet->payloadTypeRecovery & 0x7f;
    header->timestamp = packet->timestampRecovery;
    header->paddingCount = 0;
    header->csrcCount = 0;
    header->extensionFlag = false;
    JexDataBufferDestruct(&header->extension);
    JexDataBufferConstructDefault(&header->extension);
    if (packet->paddingRecovery & 1) {
      ok = length != 0;
      // The last protected byte holds the padding count, so a padded packet of length 0 is
      // refused.
      if (ok) header->paddingCount = d[length - 1];
    }
  }
  JexSizeT csrcs = packet->csrcCountRecovery & 15;
  if (ok && csrcs * 4 <= length) {
    for (JexSizeT i = 0; ok && i < csrcs; ++i, offset += 4)
      ok = JexRtpPacketAddCsrc(header, Get32(d + offset));
  } else {
    ok = false;
  }
  if (ok && (packet->extensionRecovery & 1)) {
    ok = offset + 4 <= length;
    if (ok) {
      uint16_t profile = Get16(d + offset);
      JexSizeT body = (JexSizeT)Get16(d + offset + 2) * 4;
      offset += 4;
      // Compared by subtraction after offset is known to be within length, so neither side can
      // wrap.
      ok = body <= length - offset;
      JexDataBuffer view;
      JexDataBufferConstructDefault(&view);
      if (ok) ok = JexRtpDataBufferView(&view, &packet->data, offset, body);
      if (ok) ok = JexRtpPacketSetExtension(header, profile, &view);
      // Runs on failure too, so the view's reference is not left behind.
      JexDataBufferDestruct(&view);
      offset += body;
    }
  }
  // For 108 bytes with one CSRC and 4 of padding, offset is 4 and the payload gets 100 bytes.
  // Padding that would reach into the header part is refused.
  if (ok) ok = offset + header->paddingCount <= length;
  if (ok)
    ok = JexRtpDataBufferView(payload, &packet->data, offset,
                              length - offset - header->paddingCount);
  if (!ok) {
    JEX_LOG_WARNING(
        UlpFecRtpCategory(),
        "Error recovering RTP packet %u from FEC packet in media receiver %p (mediaSsrc %lu)",
        (unsigned)JexUlpFecPacketGetFirstSeq(packet), (void*)packet, (unsigned long)mediaSsrc);
    return false;
  }
  return true;
}

JexRtxPayload* JexRtxPayloadParse(JexRtxPayload* rtx, const JexDataBuffer* buffer) {
  // A buffer of exactly two bytes is accepted and gives an empty payload. On a shorter one `rtx`
  // is left untouched, so its payload is not constructed.
  if (buffer->length < 2) return nullptr;
  rtx->originalSequenceNumber = Get16(buffer->data);
  JexDataBufferConstructDefault(&rtx->payload);
  if (!JexRtpDataBufferView(&rtx->payload, buffer, 2, buffer->length - 2)) return nullptr;
  return rtx;
}

bool JexRtxPayloadWrite(const JexRtxPayload* rtx, JexDataBuffer* output, JexAllocator* allocator) {
  JexSizeT n = rtx->payload.length;
  if (!JexDataBufferReserveDiscard(output, n + 2, allocator)) return false;
  Put16(output->data, rtx->originalSequenceNumber);
  if (n != 0) memcpy(output->data + 2, rtx->payload.data, n);
  output->length = n + 2;
  return true;
}

namespace {

void DeleteFecPacket(void* object, JexAllocator* allocator) {
  JexUlpFecPacketDestruct((JexUlpFecPacket*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexUlpFecPacket));
}

// Appends a new reference to the handle.
bool PushRef(JexVector<JexSharedPtr>* list, const JexSharedPtr* p) {
  JexSharedPtr* slot = jexrtcp::VecGrowOne(list);
  // The new element is raw until the copy is constructed in it.
  if (slot == nullptr) return false;
  JexSharedPtrConstructCopy(slot, p);
  return true;
}

// Hands the current FEC packet over and leaves the generator with none, so the next media packet
// starts another. The generator lets go of it even when the append fails.
bool Close(JexUlpFecGenerator* g, JexVector<JexSharedPtr>* finished) {
  bool ok = PushRef(finished, &g->current);
  JexSharedPtrDestruct(&g->current);
  JexSharedPtrConstructDefault(&g->current);
  return ok;
}

}  // namespace

JexUlpFecGenerator* JexUlpFecGeneratorConstruct(JexUlpFecGenerator* generator,
                                                JexAllocator* allocator) {
  JexSharedPtrConstructDefault(&generator->current);
  generator->allocator = allocator;
  return generator;
}

void JexUlpFecGeneratorDestruct(JexUlpFecGenerator* generator) {
  // Drops a FEC packet still being filled; JexUlpFecGeneratorFinish has to come first if it is
  // wanted.
  JexSharedPtrDestruct(&generator->current);
}

bool JexUlpFecGeneratorAddPacket(JexUlpFecGenerator* generator, const JexRtpPacket* header,
                                 const JexDataBuffer* payload, bool lastOfGroup,
                                 JexVector<JexSharedPtr>* fecList,
                                 JexVector<JexSharedPtr>* finished) {
  auto* fec = (JexUlpFecPacket*)JexSharedPtrGet(&generator->current);
  // A number that spreads the group over more than 48, or that is already in it, closes the group
  // and opens a new one with this packet.
  if (fec != nullptr && !JexUlpFecPacketCanAdd(fec, header->sequenceNumber)) {
    if (!Close(generator, finished)) return false;
    fec = nullptr;
  }
  if (fec == nullptr) {
    fec = (JexUlpFecPacket*)JexAllocatorAllocate(generator->allocator, sizeof(JexUlpFecPacket));
    if (fec == nullptr) return false;
    JexUlpFecPacketConstruct(fec, generator->allocator);
    if (JexSharedPtrConstruct(&generator->current, fec, generator->allocator, &DeleteFecPacket) ==
        nullptr) {
      // No shared pointer owns the packet at this point, so it is deleted by hand and the handle
      // is set back to empty.
      DeleteFecPacket(fec, generator->allocator);
      JexSharedPtrConstructDefault(&generator->current);
      return false;
    }
  }
  if (!JexUlpFecPacketAddMediaPacket(fec, header, payload)) return false;
  // One reference is appended per media packet: three packets in a group give three handles to the
  // same FEC packet, which may still be changing until it appears in `finished`.
  if (fecList != nullptr && !PushRef(fecList, &generator->current)) return false;
  if (lastOfGroup && !Close(generator, finished)) return false;
  return true;
}

bool JexUlpFecGeneratorFinish(JexUlpFecGenerator* generator, JexVector<JexSharedPtr>* finished) {
  // With no group open nothing is appended, and that counts as success.
  if (JexSharedPtrGet(&generator->current) == nullptr) return true;
  return Close(generator, finished);
}
