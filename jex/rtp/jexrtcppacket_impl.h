// Private: helpers shared by the RTCP kind sources: bounded readers,
// vectors of record entries, and the template that turns a kind's field
// operations into its eight-slot class table.
#ifndef JEX_RTP_JEXRTCPPACKET_IMPL_H
#define JEX_RTP_JEXRTCPPACKET_IMPL_H

#include <string.h>

#include "jex/rtp/jexrtcpafb.h"
#include "jex/rtp/jexrtcppacket.h"

namespace jexrtcp {

// Reads big-endian fields from [position, end) of an input string; every
// read checks the field against end first and fails without moving.
struct Reader {
  const uint8_t* bytes;
  JexSizeT position;
  JexSizeT end;

  bool valid;  // false when [start, end) does not lie inside the input

  Reader(const JexString* input, JexSizeT start, JexSizeT stop)
      : bytes((const uint8_t*)input->text), position(start), end(stop), valid(true) {
    if (stop > input->length || start > stop) {
      position = end = 0;  // every read fails
      valid = false;
    }
  }
  JexSizeT Remaining() const { return end - position; }
  bool AtEnd() const { return valid && position == end; }
  bool U8(uint8_t* v) {
    if (Remaining() < 1) return false;
    *v = bytes[position++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (Remaining() < 2) return false;
    *v = (uint16_t)((bytes[position] << 8) | bytes[position + 1]);
    position += 2;
    return true;
  }
  bool U24(uint32_t* v) {
    if (Remaining() < 3) return false;
    *v = ((uint32_t)bytes[position] << 16) | ((uint32_t)bytes[position + 1] << 8) |
         bytes[position + 2];
    position += 3;
    return true;
  }
  bool U32(uint32_t* v) {
    if (Remaining() < 4) return false;
    const uint8_t* p = bytes + position;
    *v = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    position += 4;
    return true;
  }
  bool Skip(JexSizeT n) {
    if (Remaining() < n) return false;
    position += n;
    return true;
  }
  // Assigns the next n octets to a string.
  bool Bytes(JexString* s, JexSizeT n) {
    if (Remaining() < n) return false;
    if (JexStringAssignCStrLen(s, (const char*)bytes + position, n) == nullptr) return false;
    position += n;
    return true;
  }
};

inline bool Append8(JexString* s, uint32_t v) {
  return JexStringAppendChar(s, (char)(uint8_t)v) != nullptr;
}
inline bool Append16(JexString* s, uint32_t v) { return JexRtcpWriteUint16((uint16_t)v, s); }
inline bool Append24(JexString* s, uint32_t v) {
  return Append8(s, v >> 16) && Append8(s, v >> 8) && Append8(s, v);
}
inline bool Append32(JexString* s, uint32_t v) { return JexRtcpWriteUint32(v, s); }
inline bool AppendZeros(JexString* s, JexSizeT n) {
  return n == 0 || JexStringAppendCharN(s, n, '\0') != nullptr;
}
inline bool AppendBytes(JexString* s, const JexString* bytes) {
  return bytes->length == 0 || JexStringAppend(s, bytes) != nullptr;
}
inline JexSizeT Pad4(JexSizeT n) { return (n + 3) & ~(JexSizeT)3; }

// Vectors of entries. Entries are relocatable (plain fields, strings and
// vectors are pointer records), so growth moves them bytewise.
template <typename T>
inline void VecInit(JexVector<T>* v, JexAllocator* allocator) {
  v->allocator = allocator;
  v->begin = v->end = v->capacityEnd = nullptr;
}

template <typename T>
inline bool VecReserve(JexVector<T>* v, JexSizeT n) {
  JexSizeT capacity = JexVectorGetCapacity(v);
  if (n <= capacity) return true;
  T* block = (T*)JexAllocatorAllocateArray(v->allocator, n, sizeof(T));
  if (block == nullptr) return false;
  JexSizeT size = JexVectorGetSize(v);
  if (size != 0) memcpy((void*)block, (const void*)v->begin, size * sizeof(T));
  if (v->begin != nullptr) JexAllocatorDeallocateArray(v->allocator, v->begin, capacity, sizeof(T));
  v->begin = block;
  v->end = block + size;
  v->capacityEnd = block + n;
  return true;
}

// Raw storage for one more entry at the end (the size already counts it),
// or null when the vector cannot grow.
template <typename T>
inline T* VecGrowOne(JexVector<T>* v) {
  if (v->end == v->capacityEnd) {
    JexSizeT size = JexVectorGetSize(v);
    if (!VecReserve(v, size == 0 ? 2 : 2 * size)) return nullptr;
  }
  return v->end++;
}

template <typename T>
inline bool VecPush(JexVector<T>* v, const T& value) {
  T* slot = VecGrowOne(v);
  if (slot == nullptr) return false;
  memcpy((void*)slot, (const void*)&value, sizeof(T));
  return true;
}

template <typename T, typename D>
inline void VecClear(JexVector<T>* v, D destruct) {
  while (v->end != v->begin) destruct(--v->end);
}

template <typename T>
inline void VecClearPlain(JexVector<T>* v) {
  v->end = v->begin;
}

template <typename T, typename D>
inline void VecDestruct(JexVector<T>* v, D destruct) {
  VecClear(v, destruct);
  if (v->begin != nullptr)
    JexAllocatorDeallocateArray(v->allocator, v->begin, JexVectorGetCapacity(v), sizeof(T));
  v->begin = v->end = v->capacityEnd = nullptr;
}

template <typename T>
inline void VecDestructPlain(JexVector<T>* v) {
  VecDestruct(v, [](T*) {});
}

template <typename T>
inline bool VecAssignPlain(JexVector<T>* to, const JexVector<T>* from) {
  if (to == from) return true;
  JexSizeT n = JexVectorGetSize(from);
  if (!VecReserve(to, n)) return false;
  if (n != 0) memcpy((void*)to->begin, (const void*)from->begin, n * sizeof(T));
  to->end = to->begin + n;
  return true;
}

// Class tables built from a kind's field operations. K supplies:
//   using R = the kind's record type;
//   static void Init(R*, JexAllocator*)      empty record, cannot fail
//   static void Destruct(R*)
//   static bool Assign(R*, const R*)         deep copy of every field
//   static JexAllocator* Allocator(const R*)
//   static bool Write(const R*, JexString*, bool padding)
//   static JexSizeT Length(const R*)
//   static bool Read(R*, const JexString*, JexSizeT start, JexSizeT end, uint32_t pt, uint32_t
//   count)
template <typename K>
struct Kind {
  using R = typename K::R;
  static R* Of(JexRtcpPacket* p) { return (R*)(void*)p; }
  static const R* Of(const JexRtcpPacket* p) { return (const R*)(const void*)p; }

  static JexRtcpPacket* ConstructCopy(JexRtcpPacket* d, const JexRtcpPacket* s, JexAllocator* a) {
    if (a == nullptr) a = K::Allocator(Of(s));
    K::Init(Of(d), a);
    if (!K::Assign(Of(d), Of(s))) {
      K::Destruct(Of(d));
      return nullptr;
    }
    return d;
  }
  static void Destruct(JexRtcpPacket* p) { K::Destruct(Of(p)); }
  static JexRtcpPacket* Assign(JexRtcpPacket* d, const JexRtcpPacket* s) {
    if (d == s) return d;
    return K::Assign(Of(d), Of(s)) ? d : nullptr;
  }
  static JexAllocator* GetAllocator(const JexRtcpPacket* p) { return K::Allocator(Of(p)); }
  static bool Write(const JexRtcpPacket* p, JexString* out, bool padding) {
    return K::Write(Of(p), out, padding);
  }
  static JexSizeT Length(const JexRtcpPacket* p) { return K::Length(Of(p)); }
  static bool ConstructFromBuffer(JexRtcpPacket* p, const JexString* in, JexSizeT start,
                                  JexSizeT end, uint32_t pt, uint32_t count, JexAllocator* a) {
    K::Init(Of(p), a);
    return K::Read(Of(p), in, start, end, pt, count);
  }
  static bool AssignFromBuffer(JexRtcpPacket* p, const JexString* in, JexSizeT start, JexSizeT end,
                               uint32_t pt, uint32_t count) {
    return K::Read(Of(p), in, start, end, pt, count);
  }
  static constexpr JexRtcpPacketClass Table(uint32_t key) {
    return JexRtcpPacketClass{key,    ConstructCopy,       Destruct,
                              Assign, GetAllocator,        Write,
                              Length, ConstructFromBuffer, AssignFromBuffer};
  }
};

// Feedback head helpers.
inline void HeadInit(JexRtcpFeedbackHead* h, uint32_t pt, uint32_t fmt) {
  h->packetType = pt;
  h->fmt = fmt;
  h->senderSsrc = 0;
  h->mediaSsrc = 0;
}
inline bool HeadRead(JexRtcpFeedbackHead* h, Reader* r, uint32_t pt, uint32_t fmt) {
  h->packetType = pt;
  h->fmt = fmt;
  return r->U32(&h->senderSsrc) && r->U32(&h->mediaSsrc);
}
inline bool HeadWrite(const JexRtcpFeedbackHead* h, JexString* out, bool padding, JexSizeT length,
                      uint32_t mediaSsrc) {
  return JexRtcpWriteHeader(out, padding, h->fmt, h->packetType, length) &&
         Append32(out, h->senderSsrc) && Append32(out, mediaSsrc);
}

// Class lookups of the three feedback tables (never null).
const JexRtcpPacketClass* RtpfbClass(uint32_t fmt);
const JexRtcpPacketClass* PsfbClass(uint32_t fmt);
const JexRtcpPacketClass* AfbClass(uint32_t subtype);
// Kinds of the report and feedback sources.
extern const JexRtcpPacketClass kSrClass, kRrClass, kSdesClass, kByeClass, kAppClass, kGenericClass;
extern const JexRtcpPacketClass kRtpfbGenericClass, kNackClass, kTmmbrClass, kFmt3Class;
extern const JexRtcpPacketClass kPsfbGenericClass, kPliClass, kSliClass, kRpsiClass, kFirClass,
    kTstrClass, kTstnClass;
extern const JexRtcpPacketClass kCcfbClass, kTransportCcClass, kOldAbafbClass;
extern const JexRtcpPacketClass kAfbGenericClass, kAbafbClass, kAlbrClass, kShowClass,
    kShowAckClass, kEntryListClass, kRembClass;

}  // namespace jexrtcp

#endif
