#include "jex/rtp/jexrtcppacket.h"

#include "jex/os/jexos.h"
#include "jex/os/jexrandom.h"
#include "jex/rtp/jexrtcppacket_impl.h"
#include "jex/rtp/jexrtppcap.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

using namespace jexrtcp;

JexLogCategory JexRtpLogCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexRtcpLogCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexRtcpFeedbackLogCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexRtpNackLogCategory = JEX_LOGCATEGORY_INVALID;

namespace {

const JexRtcpPacketClass* ReportClass(uint32_t pt) {
  switch (pt) {
    case JEX_RTCP_SR:
      return &kSrClass;
    case JEX_RTCP_RR:
      return &kRrClass;
    case JEX_RTCP_SDES:
      return &kSdesClass;
    case JEX_RTCP_BYE:
      return &kByeClass;
    case JEX_RTCP_APP:
      return &kAppClass;
    default:
      return &kGenericClass;
  }
}

// The kind that a sub-packet with this header and body reads into.
const JexRtcpPacketClass* ClassForBuffer(uint32_t pt, uint32_t fmt, const JexString* input,
                                         JexSizeT start, JexSizeT end) {
  if (pt == JEX_RTCP_RTPFB) return RtpfbClass(fmt);
  if (pt == JEX_RTCP_PSFB) {
    if (fmt == 15) return AfbClass(JexRtcpPsfbAfbGetSubtype(input, start, end));
    return PsfbClass(fmt);
  }
  return ReportClass(pt);
}

}  // namespace

const JexRtcpPacketClass* JexRtcpPacketGetClass(const JexRtcpPacket* packet) {
  uint32_t pt = packet->packetType;
  if (pt == JEX_RTCP_RTPFB) return RtpfbClass(packet->feedback.fmt);
  if (pt == JEX_RTCP_PSFB) {
    if (packet->feedback.fmt == 15) return AfbClass(packet->afb.subtype);
    return PsfbClass(packet->feedback.fmt);
  }
  return ReportClass(pt);
}

// ---------------------------------------------------------------------------
// Generic record operations

JexRtcpPacket* JexRtcpPacketConstructCopyWithAllocator(JexRtcpPacket* destination,
                                                       const JexRtcpPacket* source,
                                                       JexAllocator* allocator) {
  return JexRtcpPacketGetClass(source)->constructCopy(destination, source, allocator);
}

JexRtcpPacket* JexRtcpPacketConstructCopy(JexRtcpPacket* destination, const JexRtcpPacket* source) {
  const JexRtcpPacketClass* c = JexRtcpPacketGetClass(source);
  return c->constructCopy(destination, source, c->getAllocator(source));
}

JexRtcpPacket* JexRtcpPacketAssign(JexRtcpPacket* destination, const JexRtcpPacket* source) {
  if (destination == source) return destination;
  const JexRtcpPacketClass* d = JexRtcpPacketGetClass(destination);
  const JexRtcpPacketClass* s = JexRtcpPacketGetClass(source);
  if (d == s) return d->assign(destination, source);
  JexAllocator* allocator = d->getAllocator(destination);
  if (allocator == nullptr) allocator = s->getAllocator(source);
  // Copy first, so that a failed copy leaves the destination as it was.
  JexRtcpPacket copy;
  if (s->constructCopy(&copy, source, allocator) == nullptr) return nullptr;
  d->destruct(destination);
  memcpy((void*)destination, (const void*)&copy, sizeof(JexRtcpPacket));
  return destination;
}

void JexRtcpPacketDestruct(JexRtcpPacket* packet) {
  JexRtcpPacketGetClass(packet)->destruct(packet);
}

JexAllocator* JexRtcpPacketGetAllocator(const JexRtcpPacket* packet) {
  return JexRtcpPacketGetClass(packet)->getAllocator(packet);
}

JexSizeT JexRtcpPacketGetPacketLength(const JexRtcpPacket* packet) {
  return JexRtcpPacketGetClass(packet)->getPacketLength(packet);
}

bool JexRtcpPacketWritePacket(const JexRtcpPacket* packet, JexString* output) {
  return JexRtcpPacketGetClass(packet)->writePacket(packet, output, false);
}

bool JexRtcpPacketAssignFromBuffer(JexRtcpPacket* packet, const JexString* input,
                                   JexSizeT* position, bool* padding, bool reuse,
                                   JexAllocator* allocator, bool* constructed) {
  if (constructed != nullptr) *constructed = reuse;
  JexSizeT p = *position;
  if (p > input->length || input->length - p < 4) return false;
  const uint8_t* h = (const uint8_t*)input->text + p;
  if ((h[0] & 0xC0) != 0x80) return false;
  *padding = (h[0] & 0x20) != 0;
  uint32_t count = h[0] & 0x1F;
  uint32_t pt = h[1];
  JexSizeT bodyLength = 4 * (JexSizeT)((h[2] << 8) | h[3]);
  p += 4;
  if (input->length - p < bodyLength) return false;
  JexSizeT end = p + bodyLength;
  const JexRtcpPacketClass* c = ClassForBuffer(pt, count, input, p, end);
  bool ok;
  if (reuse && JexRtcpPacketGetClass(packet) == c) {
    ok = c->assignFromBuffer(packet, input, p, end, pt, count);
  } else {
    if (reuse) {
      JexAllocator* own = JexRtcpPacketGetAllocator(packet);
      if (own != nullptr) allocator = own;
      JexRtcpPacketDestruct(packet);
    }
    ok = c->constructFromBuffer(packet, input, p, end, pt, count, allocator);
    if (constructed != nullptr) *constructed = true;
  }
  if (!ok) return false;
  *position = end;
  return true;
}

// ---------------------------------------------------------------------------
// Compounds

JexRtcpPacketVector* JexRtcpPacketVectorConstruct(JexRtcpPacketVector* vector,
                                                  JexAllocator* allocator) {
  VecInit(vector, allocator);
  return vector;
}

void JexRtcpPacketVectorClear(JexRtcpPacketVector* vector) {
  VecClear(vector, JexRtcpPacketDestruct);
}

void JexRtcpPacketVectorDestruct(JexRtcpPacketVector* vector) {
  VecDestruct(vector, JexRtcpPacketDestruct);
}

bool JexRtcpPacketVectorReserve(JexRtcpPacketVector* vector, JexSizeT n) {
  return VecReserve(vector, n);
}

bool JexRtcpPacketVectorPushBack(JexRtcpPacketVector* vector, const JexRtcpPacket* packet) {
  JexRtcpPacket copy;
  if (JexRtcpPacketConstructCopyWithAllocator(&copy, packet, nullptr) == nullptr) return false;
  if (!VecPush(vector, copy)) {
    JexRtcpPacketDestruct(&copy);
    return false;
  }
  return true;
}

bool JexRtcpPacketVectorInsert(JexRtcpPacketVector* vector, JexSizeT position,
                               const JexRtcpPacket* first, const JexRtcpPacket* last) {
  JexSizeT size = JexVectorGetSize(vector);
  if (position > size) return false;
  JexSizeT n = (JexSizeT)(last - first);
  if (n == 0) return true;
  // Copies first (the range may lie inside the vector), then makes room.
  JexRtcpPacketVector copies;
  VecInit(&copies, vector->allocator);
  if (!VecReserve(&copies, n)) return false;
  for (const JexRtcpPacket* p = first; p != last; ++p) {
    if (JexRtcpPacketConstructCopyWithAllocator(copies.end, p, nullptr) == nullptr) {
      JexRtcpPacketVectorDestruct(&copies);
      return false;
    }
    ++copies.end;
  }
  if (JexVectorGetCapacity(vector) < size + n) {
    JexSizeT twice = 2 * JexVectorGetCapacity(vector);
    if (!VecReserve(vector, twice > size + n ? twice : size + n)) {
      JexRtcpPacketVectorDestruct(&copies);
      return false;
    }
  }
  JexRtcpPacket* at = vector->begin + position;
  memmove((void*)(at + n), (const void*)at, (size - position) * sizeof(JexRtcpPacket));
  memcpy((void*)at, (const void*)copies.begin, n * sizeof(JexRtcpPacket));
  vector->end += n;
  copies.end = copies.begin;  // the records moved into the vector
  JexRtcpPacketVectorDestruct(&copies);
  return true;
}

bool JexRtcpPacketVectorAppend(JexRtcpPacketVector* vector, const JexRtcpPacketVector* other) {
  return JexRtcpPacketVectorInsert(vector, JexVectorGetSize(vector), other->begin, other->end);
}

bool JexRtcpPacketVectorResize(JexRtcpPacketVector* vector, JexSizeT n) {
  if (n > JexVectorGetSize(vector)) return false;
  while (JexVectorGetSize(vector) > n) JexRtcpPacketDestruct(--vector->end);
  return true;
}

bool JexRtcpPacketVectorSet(JexRtcpPacketVector* vector, JexSizeT i, const JexRtcpPacket* packet) {
  JexSizeT size = JexVectorGetSize(vector);
  if (i < size) return JexRtcpPacketAssign(vector->begin + i, packet) != nullptr;
  if (i == size) return JexRtcpPacketVectorPushBack(vector, packet);
  return false;
}

bool JexRtcpPacketVectorTruncateOrReserve(JexRtcpPacketVector* vector, JexSizeT n) {
  if (n <= JexVectorGetSize(vector)) return JexRtcpPacketVectorResize(vector, n);
  return VecReserve(vector, n);
}

bool JexRtcpPacketVectorMoveAppend(JexRtcpPacketVector* vector, JexRtcpPacketVector* from) {
  JexSizeT n = JexVectorGetSize(from);
  if (n == 0 || vector == from) return true;
  JexSizeT size = JexVectorGetSize(vector);
  if (JexVectorGetCapacity(vector) < size + n) {
    JexSizeT twice = 2 * JexVectorGetCapacity(vector);
    if (!VecReserve(vector, twice > size + n ? twice : size + n)) return false;
  }
  memcpy((void*)vector->end, (const void*)from->begin, n * sizeof(JexRtcpPacket));
  vector->end += n;
  from->end = from->begin;
  return true;
}

void JexRtcpPacketVectorCutInto(JexRtcpPacketVector* vector, JexSizeT n, JexRtcpPacketVector* spare,
                                JexSizeT keep) {
  if (n >= JexVectorGetSize(vector)) return;
  for (JexRtcpPacket* p = vector->begin + n; p != vector->end; ++p) {
    if (keep == 0) {
      JexRtcpPacketDestruct(p);
      continue;
    }
    if (JexVectorGetSize(spare) >= keep) {
      JexRtcpPacketDestruct(spare->begin);
      memmove((void*)spare->begin, (const void*)(spare->begin + 1),
              (JexVectorGetSize(spare) - 1) * sizeof(JexRtcpPacket));
      --spare->end;
    }
    if (JexVectorGetCapacity(spare) < keep && !VecReserve(spare, keep)) {
      JexRtcpPacketDestruct(p);
      continue;
    }
    memcpy((void*)spare->end, (const void*)p, sizeof(JexRtcpPacket));
    ++spare->end;
  }
  vector->end = vector->begin + n;
}

bool JexRtcpPacketVectorTakeSpare(JexRtcpPacketVector* spare, uint32_t packetType, uint32_t fmt,
                                  uint32_t subtype, JexRtcpPacket* out) {
  const bool feedback = packetType == JEX_RTCP_RTPFB || packetType == JEX_RTCP_PSFB;
  for (JexRtcpPacket* p = spare->end; p != spare->begin;) {
    --p;
    if (p->packetType != packetType) continue;
    if (feedback && p->feedback.fmt != fmt) continue;
    if (packetType == JEX_RTCP_PSFB && fmt == 15 && p->afb.subtype != subtype) continue;
    memcpy((void*)out, (const void*)p, sizeof(JexRtcpPacket));
    memmove((void*)p, (const void*)(p + 1), (JexSizeT)(spare->end - p - 1) * sizeof(JexRtcpPacket));
    --spare->end;
    return true;
  }
  return false;
}

bool JexRtcpPacketVectorAssignFromBuffer(JexRtcpPacketVector* vector, const JexString* input) {
  if (input->length == 0) return false;
  JexSizeT position = 0;
  JexSizeT i = 0;
  bool padding = false;
  while (position < input->length) {
    if (i < JexVectorGetSize(vector)) {
      if (!JexRtcpPacketAssignFromBuffer(vector->begin + i, input, &position, &padding, true,
                                         vector->allocator, nullptr))
        return false;
    } else {
      JexRtcpPacket* slot = VecGrowOne(vector);
      if (slot == nullptr) return false;
      bool constructed = false;
      if (!JexRtcpPacketAssignFromBuffer(slot, input, &position, &padding, false, vector->allocator,
                                         &constructed)) {
        if (constructed) JexRtcpPacketDestruct(slot);
        --vector->end;
        return false;
      }
    }
    ++i;
  }
  return JexRtcpPacketVectorResize(vector, i);
}

bool JexRtcpPacketGetPartialNetworkPacket(const JexRtcpPacketVector* vector, JexString* output,
                                          JexSizeT start, JexSizeT maxSize,
                                          const JexRtcpPacketVector* prefix, JexSizeT* nextIndex) {
  JexSizeT size = JexVectorGetSize(vector);
  if (start >= size) return false;
  JexStringClear(output);
  if (prefix != nullptr) {
    for (const JexRtcpPacket* p = prefix->begin; p != prefix->end; ++p) {
      if (!JexRtcpPacketGetClass(p)->writePacket(p, output, false)) return false;
    }
  }
  JexSizeT i = start;
  for (; i < size; ++i) {
    const JexRtcpPacket* p = vector->begin + i;
    const JexRtcpPacketClass* c = JexRtcpPacketGetClass(p);
    JexSizeT n = c->getPacketLength(p);
    if (n == 0) return false;
    if (output->length + n > maxSize) break;
    if (!c->writePacket(p, output, false)) return false;
  }
  if (i > start) {
    *nextIndex = i;
    return true;
  }
  const JexRtcpPacket* p = vector->begin + start;
  const JexRtcpPacketClass* c = JexRtcpPacketGetClass(p);
  JEX_LOG_WARNING(
      JexRtcpLogCategory,
      "Partial network packet must violate maxSize %lu: first subpacket %lu (type %u) is %lu bytes "
      "(after %lu byte prefix)",
      (unsigned long)maxSize, (unsigned long)start, (unsigned)p->packetType,
      (unsigned long)c->getPacketLength(p), (unsigned long)output->length);
  if (!c->writePacket(p, output, false)) return false;
  *nextIndex = start + 1;
  return true;
}

// ---------------------------------------------------------------------------
// Writers

bool JexRtcpWriteHeader(JexString* output, bool padding, uint32_t count, uint32_t packetType,
                        JexSizeT totalLength) {
  return Append8(output, (padding ? 0xA0u : 0x80u) | count) && Append8(output, packetType) &&
         JexRtcpWriteUint16((uint16_t)(totalLength / 4 - 1), output);
}

bool JexRtcpWriteUint16(uint16_t value, JexString* output) {
  char b[2] = {(char)(value >> 8), (char)value};
  return JexStringAppendCStrLen(output, b, 2) != nullptr;
}

bool JexRtcpWriteUint32(uint32_t value, JexString* output) {
  char b[4] = {(char)(value >> 24), (char)(value >> 16), (char)(value >> 8), (char)value};
  return JexStringAppendCStrLen(output, b, 4) != nullptr;
}

// ---------------------------------------------------------------------------
// Module

namespace {

struct CategoryEntry {
  JexLogCategory* index;
  const char* name;
  const char* description;
};

const CategoryEntry kCategories[] = {
    {&JexRtpLogCategory, "JexRtp", "The Real-Time Transport Protocol (RTP)"},
    {&JexRtcpLogCategory, "JexRtcp",
     "The Real-Time Tranpsort Control Protocol (RTCP), ordinary traffic"},
    {&JexRtcpFeedbackLogCategory, "JexRtcpFeedback",
     "Real-Time Tranpsort Control Protocol (RTCP) feedback (AVPF) traffic"},
    {&JexRtpNackLogCategory, "JexRtpNack",
     "Real-Time Tranpsort Control Protocol (RTCP) NACK feedback traffic"},
};

// The transport, NAT-traversal, rate-shaper and media-transport entries
// stand in the table in their places; their modules list themselves where
// they are linked, so these slots start nothing here.
const JexInitTableEntry kRtpTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {nullptr, nullptr, "JexTransport"},
    {nullptr, nullptr, "JexStun"},
    {nullptr, nullptr, "JexIce"},
    {nullptr, nullptr, "JexRateShaper"},
    {nullptr, nullptr, "JexMediaTransport"},
    {JexRtpCategoriesInitialize, JexRtpCategoriesUninitialize, "JexRtp"},
    {JexRtpPcapInitialize, JexRtpPcapUninitialize, "JexRtpPcap"},
};

int32_t g_rtpCount = 0;

}  // namespace

bool JexRtpCategoriesInitialize(void) {
  for (const CategoryEntry& e : kCategories) {
    *e.index = JexLogRegisterCategoryWithGroups(e.name, e.description, "Media,RTP");
    if (*e.index == JEX_LOGCATEGORY_INVALID) return false;
  }
  return true;
}

void JexRtpCategoriesUninitialize(void) {
  for (const CategoryEntry& e : kCategories) *e.index = JEX_LOGCATEGORY_INVALID;
}

bool JexRtpInitialize(void) {
  return JexInitTableInitializeCounted(kRtpTable, JEX_INITTABLE_COUNT(kRtpTable), &g_rtpCount);
}

void JexRtpUninitialize(void) {
  JexInitTableUninitializeCounted(kRtpTable, JEX_INITTABLE_COUNT(kRtpTable), &g_rtpCount);
}

// ---------------------------------------------------------------------------
// Outgoing stream header state

JexRtpSendStream* JexRtpSendStreamConstruct(JexRtpSendStream* stream, JexAllocator* allocator) {
  uint32_t timestamp = 0;
  uint16_t sequence = 0;
  uint32_t ssrc = 0;
  if (!JexRandomGetBytes(&timestamp, 4) || !JexRandomGetBytes(&sequence, 2) ||
      !JexRandomGetBytes(&ssrc, 4))
    return nullptr;
  sequence &= 0x7FFF;
  stream->initialTimestamp = timestamp;
  stream->initialSequenceNumber = sequence;
  JexRtpPacketConstruct(&stream->rtpTemplate, allocator);
  stream->rtpTemplate.timestamp = timestamp;
  stream->rtpTemplate.sequenceNumber = sequence;
  stream->rtpTemplate.ssrc = ssrc;
  stream->rtpTemplate.extensionProfile = 0;
  return stream;
}

bool JexRtpSendStreamSetSsrc(JexRtpSendStream* stream, uint32_t value, uint32_t mask) {
  if (mask == 0xFFFFFFFFu) {
    stream->rtpTemplate.ssrc = value;
    return true;
  }
  uint32_t r = 0;
  if (!JexRandomGetBytes(&r, 4)) return false;
  stream->rtpTemplate.ssrc = (value & mask) | (r & ~mask);
  return true;
}

void JexRtpSendStreamDestruct(JexRtpSendStream* stream) {
  JexRtpPacketDestruct(&stream->rtpTemplate);
}
