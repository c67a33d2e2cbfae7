// RTPFB and PSFB feedback kinds: generic NACK, TMMBR, the FMT 3 message,
// PLI, SLI, RPSI, FIR, TSTR, TSTN and the raw kinds of other FMTs.
#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

// Raw FCI kinds (generic RTPFB and PSFB, PLI).
template <uint32_t PT, uint32_t FMT>
struct RawOps {
  using R = JexRtcpRtpfbGeneric;
  // Initialises an empty record without touching the SSRCs itself. For the generic kinds FMT is 0,
  // which stands for a whole range of numbers, so the real one has to be set afterwards, as
  // JexRtcpFeedbackConstruct does.
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, PT, FMT);
    JexStringConstructDefault(&r->fci, a);
  }
  static void Destruct(R* r) { JexStringDestruct(&r->fci); }
  // The string copy is the step that can fail, so it comes first: on failure r still has its old
  // header.
  static bool Assign(R* r, const R* s) {
    if (JexStringAssign(&r->fci, &s->fci) == nullptr) return false;
    r->head = s->head;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->fci.allocator; }
  // Twelve octets cover the common RTCP header and the two SSRCs. The FCI is counted as it stands,
  // without rounding up to a 32-bit word.
  static JexSizeT Length(const R* r) { return 12 + r->fci.length; }
  static bool Write(const R* r, JexString* out, bool padding) {
    return HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc) &&
           AppendBytes(out, &r->fci);
  }
  // Takes everything after the two SSRCs as the FCI, so no AtEnd check is needed here, unlike in
  // the kinds that parse entries.
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    return HeadRead(&r->head, &rd, pt, count) && rd.Bytes(&r->fci, rd.Remaining());
  }
};

// Kinds whose FCI is a vector of fixed-size entries.
template <typename Rec, typename Entry, JexVector<Entry> Rec::*Member>
struct EntryBase {
  using R = Rec;
  // Member is a template argument, so both accessors find the right vector of Rec at compile time.
  // The lifecycle functions below go through them, which leaves Init, Length, Write and Read to
  // each derived kind.
  static JexVector<Entry>* V(R* r) { return &(r->*Member); }
  static const JexVector<Entry>* V(const R* r) { return &(r->*Member); }
  static void InitVec(R* r, JexAllocator* a) { VecInit(V(r), a); }
  static void Destruct(R* r) { VecDestructPlain(V(r)); }
  // Copies the vector before the header, so a failed allocation does not leave the new header
  // beside the old entries.
  static bool Assign(R* r, const R* s) {
    if (!VecAssignPlain(V(r), V(s))) return false;
    r->head = s->head;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return V(r)->allocator; }
};

// Write and Read forward to the public NACK functions, which take a whole packet. The casts rely
// on the nack record lying at the very start of JexRtcpPacket; a field placed before it would
// break both directions.
struct NackOps : EntryBase<JexRtcpRtpfbNack, JexRtcpNackItem, &JexRtcpRtpfbNack::items> {
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_RTPFB, 1);
    InitVec(r, a);
  }
  static JexSizeT Length(const R* r) { return 12 + 4 * JexVectorGetSize(&r->items); }
  static bool Write(const R* r, JexString* out, bool padding) {
    return JexRtcpRtpfbNackWritePacket((const JexRtcpPacket*)(const void*)r, out, padding);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    return JexRtcpRtpfbNackAssignFromBuffer((JexRtcpPacket*)(void*)r, in, start, end, pt, count);
  }
};

struct TmmbrOps : EntryBase<JexRtcpRtpfbTmmbr, JexRtcpTmmbrEntry, &JexRtcpRtpfbTmmbr::entries> {
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_RTPFB, 2);
    InitVec(r, a);
  }
  static JexSizeT Length(const R* r) { return 12 + 8 * JexVectorGetSize(&r->entries); }
  static bool Write(const R* r, JexString* out, bool padding) {
    // The media SSRC goes out as 0 whatever the record holds, because TMMBR names its targets in
    // the entries. A non-zero value taken from a received message is therefore not repeated.
    if (!HeadWrite(&r->head, out, padding, Length(r), 0)) return false;
    if (JexVectorIsEmpty(&r->entries)) return false;
    for (const JexRtcpTmmbrEntry* e = r->entries.begin; e != r->entries.end; ++e)
      if (!Append32(out, e->ssrc) || !Append32(out, e->request)) return false;
    return true;
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    return JexRtcpRtpfbTmmbrAssignFromBuffer((JexRtcpPacket*)(void*)r, in, start, end, pt, count);
  }
};

// A fixed-size record that owns no storage. That is why Destruct is empty, Assign is a plain
// struct copy and Allocator has only null to return; adding an owning field would require changing
// all three.
struct Fmt3Ops {
  using R = JexRtcpRtpfbFmt3;
  static void Init(R* r, JexAllocator*) {
    HeadInit(&r->head, JEX_RTCP_RTPFB, 3);
    r->value = 0;
  }
  static void Destruct(R*) {}
  static bool Assign(R* r, const R* s) {
    *r = *s;
    return true;
  }
  static JexAllocator* Allocator(const R*) { return nullptr; }
  static JexSizeT Length(const R*) { return 16; }
  static bool Write(const R* r, JexString* out, bool padding) {
    return HeadWrite(&r->head, out, padding, 16, r->head.mediaSsrc) && Append32(out, r->value);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    // The FCI must be exactly one word: a shorter one fails in U32, a longer one in AtEnd.
    return HeadRead(&r->head, &rd, pt, count) && rd.U32(&r->value) && rd.AtEnd();
  }
};

struct SliOps : EntryBase<JexRtcpPsfbSli, JexRtcpSliEntry, &JexRtcpPsfbSli::entries> {
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 2);
    InitVec(r, a);
  }
  static JexSizeT Length(const R* r) { return 12 + 4 * JexVectorGetSize(&r->entries); }
  static bool Write(const R* r, JexString* out, bool padding) {
    if (!HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc)) return false;
    for (const JexRtcpSliEntry* e = r->entries.begin; e != r->entries.end; ++e) {
      // Packs 13 bits of first, 13 bits of number and 6 bits of pictureId into four octets. With
      // first 100, number 5 and pictureId 3 the octets are 03 20 01 43 in hex. The shifted values
      // can exceed an octet, so this depends on Append8 writing just the low eight bits.
      if (!Append8(out, e->first >> 5) ||
          !Append8(out, (uint32_t)(e->first << 3) | ((e->number >> 10) & 7)) ||
          !Append8(out, e->number >> 2) ||
          !Append8(out, (uint32_t)(e->number << 6) | (e->pictureId & 0x3F)))
        return false;
    }
    return true;
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    // Cleared before parsing, since the record may still hold entries of an earlier message and
    // the loop only appends.
    VecClearPlain(&r->entries);
    if (!HeadRead(&r->head, &rd, pt, count)) return false;
    // Zero entries are accepted, unlike in FIR and TSTR; Write likewise produces a bare header for
    // an empty list.
    while (rd.Remaining() >= 4) {
      const uint8_t* o = rd.bytes + rd.position;
      JexRtcpSliEntry e;
      // Reverses the packing in Write: octets 03 20 give (3 << 5) | (0x20 >> 3) = 96 + 4 = 100.
      e.first = (uint16_t)(((o[0] << 5) | (o[1] >> 3)) & 0x1FFF);
      e.number = (uint16_t)(((o[1] & 7) << 10) | (o[2] << 2) | (o[3] >> 6));
      e.pictureId = o[3] & 0x3F;
      if (!VecPush(&r->entries, e)) return false;
      rd.position += 4;
    }
    return rd.AtEnd();
  }
};

// After a read, paddingBits has two meanings. Beside a non-empty bitString it is the 0 to 7 unused
// bits of the last octet; beside an empty one it is the full count from the wire, which can be
// larger.
struct RpsiOps {
  using R = JexRtcpPsfbRpsi;
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 3);
    r->paddingBits = 0;
    r->payloadType = 0;
    JexStringConstructDefault(&r->bitString, a);
  }
  static void Destruct(R* r) { JexStringDestruct(&r->bitString); }
  static bool Assign(R* r, const R* s) {
    if (JexStringAssign(&r->bitString, &s->bitString) == nullptr) return false;
    r->head = s->head;
    r->paddingBits = s->paddingBits;
    r->payloadType = s->payloadType;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->bitString.allocator; }
  static JexSizeT Length(const R* r) { return 12 + Pad4(2 + r->bitString.length); }
  static bool Write(const R* r, JexString* out, bool padding) {
    JexSizeT l = r->bitString.length;
    // Zero octets needed to bring the two fixed octets and the string to a word boundary; the
    // outer modulo turns 4 into 0. For a 5-octet string with paddingBits 3, z is 1, the count sent
    // is 3 + 8 = 11 and Length is 12 + 8 = 20. Reading that back drops 11 / 8 = 1 octet and
    // restores 11 & 7 = 3.
    JexSizeT z = (4 - ((2 + l) % 4)) % 4;
    // The padding bits count the zero octets written after the string, so
    // that a reader drops exactly those; a received empty string may have
    // come with more padding than the two octets written here.
    uint32_t pb = l > 0 ? r->paddingBits + 8 * (uint32_t)z
                        : (r->paddingBits & 7u) + 8 * (uint32_t)z;
    return HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc) &&
           Append16(out, ((pb & 0xFF) << 8) | (r->payloadType & 0x7F)) &&
           AppendBytes(out, &r->bitString) && AppendZeros(out, z);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    uint8_t pb = 0, type = 0;
    if (!HeadRead(&r->head, &rd, pt, count) || !rd.U8(&pb) || !rd.U8(&type)) return false;
    r->payloadType = type & 0x7F;
    JexSizeT remaining = rd.Remaining();
    JexSizeT dropped = pb / 8;
    // The count comes from the wire and can claim up to 31 whole octets, so it is checked before
    // the subtraction below.
    if (dropped > remaining) return false;
    // Nothing but padding is left, so the string is empty and the whole count is kept. Write later
    // uses just its low three bits: a count of 48 over six octets is sent again as 16 over two.
    if (dropped == remaining) {
      r->paddingBits = pb;
      JexStringClear(&r->bitString);
      return true;
    }
    r->paddingBits = pb & 7;
    return rd.Bytes(&r->bitString, remaining - dropped);
  }
};

struct FirOps : EntryBase<JexRtcpPsfbFir, JexRtcpFirEntry, &JexRtcpPsfbFir::entries> {
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 4);
    InitVec(r, a);
  }
  static JexSizeT Length(const R* r) { return 12 + 8 * JexVectorGetSize(&r->entries); }
  static bool Write(const R* r, JexString* out, bool padding) {
    // Tested before HeadWrite, so an empty list fails with the output untouched.
    if (JexVectorIsEmpty(&r->entries)) return false;
    if (!HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc)) return false;
    // The sequence number fills the top octet of the second word and the other three are zero: 7
    // becomes 0x07000000. Read matches this with one U8 and Skip(3).
    for (const JexRtcpFirEntry* e = r->entries.begin; e != r->entries.end; ++e)
      if (!Append32(out, e->ssrc) || !Append32(out, (uint32_t)e->sequenceNumber << 24))
        return false;
    return true;
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    VecClearPlain(&r->entries);
    // At least one complete entry is required, matching the refusal of Write to send none.
    if (!HeadRead(&r->head, &rd, pt, count) || rd.Remaining() < 8) return false;
    while (rd.Remaining() >= 8) {
      JexRtcpFirEntry e;
      // The results of these reads can be ignored because the loop condition guarantees eight
      // octets.
      rd.U32(&e.ssrc);
      rd.U8(&e.sequenceNumber);
      rd.Skip(3);
      if (!VecPush(&r->entries, e)) return false;
    }
    // Fails when a partial entry is left over, for example 12 octets of FCI: one entry and four
    // stray octets.
    return rd.AtEnd();
  }
};

// TSTR and TSTN share one record type and entry layout. kRequest selects the differences: a
// request is written with media SSRC 0 and a non-zero one is reported on reading, while a
// notification carries the SSRC of its header.
template <uint32_t FMT, bool kRequest>
struct TstOps : EntryBase<JexRtcpPsfbTstr, JexRtcpTstrEntry, &JexRtcpPsfbTstr::entries> {
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, FMT);
    InitVec(r, a);
  }
  static JexSizeT Length(const R* r) { return 12 + 8 * JexVectorGetSize(&r->entries); }
  static bool Write(const R* r, JexString* out, bool padding) {
    if (JexVectorIsEmpty(&r->entries)) return false;
    if (!HeadWrite(&r->head, out, padding, Length(r), kRequest ? 0 : r->head.mediaSsrc))
      return false;
    for (const JexRtcpTstrEntry* e = r->entries.begin; e != r->entries.end; ++e)
      if (!Append32(out, e->ssrc) ||
          !Append32(out, ((uint32_t)e->sequenceNumber << 24) | (e->index & 0x1F)))
        return false;
    return true;
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    VecClearPlain(&r->entries);
    if (!HeadRead(&r->head, &rd, pt, count)) return false;
    // Only a warning: the message is still parsed and the value stays in the header, though Write
    // would send 0 in its place.
    if (kRequest && r->head.mediaSsrc != 0)
      JEX_LOG_WARNING(JexRtcpFeedbackLogCategory,
                      "Non-zero SSRC of media source in RTCP TSTR message");
    if (rd.Remaining() < 8) return false;
    while (rd.Remaining() >= 8) {
      JexRtcpTstrEntry e;
      // The two octets between sequence number and index are consumed to keep the position right,
      // then dropped; Write sends them as zero.
      uint8_t skip[2];
      uint8_t index = 0;
      rd.U32(&e.ssrc);
      rd.U8(&e.sequenceNumber);
      rd.U8(&skip[0]);
      rd.U8(&skip[1]);
      rd.U8(&index);
      // The index has five bits and the upper three are ignored, so 0xE3 reads as 3. Write applies
      // the same mask.
      e.index = index & 0x1F;
      if (!VecPush(&r->entries, e)) return false;
    }
    return rd.AtEnd();
  }
};

}  // namespace

namespace jexrtcp {
// One operation table per kind, generated from the Ops structs above. The generic tables are
// registered under 0 and shared by all FMTs that the switches below do not name.
const JexRtcpPacketClass kRtpfbGenericClass = Kind<RawOps<JEX_RTCP_RTPFB, 0>>::Table(0);
const JexRtcpPacketClass kNackClass = Kind<NackOps>::Table(1);
const JexRtcpPacketClass kTmmbrClass = Kind<TmmbrOps>::Table(2);
const JexRtcpPacketClass kFmt3Class = Kind<Fmt3Ops>::Table(3);
const JexRtcpPacketClass kPsfbGenericClass = Kind<RawOps<JEX_RTCP_PSFB, 0>>::Table(0);
// PLI needs no parser of its own: it is a raw kind whose FCI is normally empty.
const JexRtcpPacketClass kPliClass = Kind<RawOps<JEX_RTCP_PSFB, 1>>::Table(1);
const JexRtcpPacketClass kSliClass = Kind<SliOps>::Table(2);
const JexRtcpPacketClass kRpsiClass = Kind<RpsiOps>::Table(3);
const JexRtcpPacketClass kFirClass = Kind<FirOps>::Table(4);
const JexRtcpPacketClass kTstrClass = Kind<TstOps<5, true>>::Table(5);
const JexRtcpPacketClass kTstnClass = Kind<TstOps<6, false>>::Table(6);

// An FMT not listed here falls back to the generic kind, which keeps the FCI as uninterpreted
// octets instead of rejecting the message. A new kind needs a case here to be recognised.
const JexRtcpPacketClass* RtpfbClass(uint32_t fmt) {
  switch (fmt) {
    case 1:
      return &kNackClass;
    case 2:
      return &kTmmbrClass;
    case 3:
      return &kFmt3Class;
    case 14:
      return &kCcfbClass;
    case 15:
      return &kTransportCcClass;
    case 30:
      return &kOldAbafbClass;
    default:
      return &kRtpfbGenericClass;
  }
}

const JexRtcpPacketClass* PsfbClass(uint32_t fmt) {
  switch (fmt) {
    case 1:
      return &kPliClass;
    case 2:
      return &kSliClass;
    case 3:
      return &kRpsiClass;
    case 4:
      return &kFirClass;
    case 5:
      return &kTstrClass;
    case 6:
      return &kTstnClass;
    default:
      return &kPsfbGenericClass;  // FMT 15 goes through the AFB table first
  }
}
}  // namespace jexrtcp

JexRtcpPacket* JexRtcpFeedbackConstruct(JexRtcpPacket* packet, uint32_t packetType, uint32_t fmt,
                                        uint32_t senderSsrc, uint32_t mediaSsrc,
                                        JexAllocator* allocator) {
  JexRtcpPacket empty;
  // This packet serves just as the key for the class lookup. It is zeroed whole so that the lookup
  // reads defined values whichever field it examines.
  memset((void*)&empty, 0, sizeof(empty));
  empty.feedback.packetType = packetType;
  empty.feedback.fmt = fmt;
  const JexRtcpPacketClass* c = JexRtcpPacketGetClass(&empty);
  // An empty record of the kind: construct from an empty body is not
  // possible for every kind, so build through a copy of a zero record.
  JexString none;
  JexStringConstructDefault(&none, allocator);
  (void)c->constructFromBuffer(packet, &none, 0, 0, packetType, fmt, allocator);
  JexStringDestruct(&none);
  // The header is filled in after the table call, so these values replace whatever that call left
  // in the fields.
  packet->feedback.packetType = packetType;
  packet->feedback.fmt = fmt;
  packet->feedback.senderSsrc = senderSsrc;
  packet->feedback.mediaSsrc = mediaSsrc;
  return packet;
}

// The new record has no items, and JexRtcpRtpfbNackWritePacket refuses to write it in that state;
// add at least one sequence number first.
JexRtcpPacket* JexRtcpRtpfbNackConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                         uint32_t mediaSsrc, JexAllocator* allocator) {
  NackOps::Init(&packet->nack, allocator);
  packet->nack.head.senderSsrc = senderSsrc;
  packet->nack.head.mediaSsrc = mediaSsrc;
  return packet;
}

// The FCI stays empty, which makes the packet 12 octets long. The allocator is still needed, as
// the fci string keeps it.
JexRtcpPacket* JexRtcpPsfbPliConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                       uint32_t mediaSsrc, JexAllocator* allocator) {
  RawOps<JEX_RTCP_PSFB, 1>::Init(&packet->pli, allocator);
  packet->pli.head.senderSsrc = senderSsrc;
  packet->pli.head.mediaSsrc = mediaSsrc;
  return packet;
}

bool JexRtcpRtpfbNackWritePacket(const JexRtcpPacket* packet, JexString* output, bool padding) {
  const JexRtcpRtpfbNack* r = &packet->nack;
  JexSizeT n = JexVectorGetSize(&r->items);
  // From here on ok carries the first failure through to the single exit, so each later step is
  // skipped and the error is logged once. An empty list counts as a failure.
  bool ok = n != 0;
  if (ok && n > 1)
    JEX_LOG_DEBUG(
        JexRtcpLogCategory,
        "Writing Generic NACK subpacket containing multiple sequence number/map fields.  Old versions of "
        "the code could not produce or parse such subpackets.  Make sure receiving endpoint has "
        "support.");
  if (ok) ok = HeadWrite(&r->head, output, padding, 12 + 4 * n, r->head.mediaSsrc);
  for (const JexRtcpNackItem* i = r->items.begin; ok && i != r->items.end; ++i)
    ok = Append16(output, i->pid) && Append16(output, i->blp);
  if (!ok) JEX_LOG_ERROR(JexRtcpLogCategory, "Unable to write Generic NACK subpacket");
  return ok;
}

bool JexRtcpRtpfbNackAssignFromBuffer(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                                      JexSizeT end, uint32_t packetType, uint32_t count) {
  JexRtcpRtpfbNack* r = &packet->nack;
  Reader rd(input, start, end);
  VecClearPlain(&r->items);
  // Needs at least one four-octet item after the SSRCs.
  bool ok = HeadRead(&r->head, &rd, packetType, count) && rd.Remaining() >= 4;
  while (ok && rd.Remaining() >= 4) {
    JexRtcpNackItem item;
    rd.U16(&item.pid);
    rd.U16(&item.blp);
    // True only while the second item is being handled, so the message appears at most once per
    // packet.
    if (JexVectorGetSize(&r->items) == 1)
      JEX_LOG_DEBUG(JexRtcpLogCategory,
                    "Generic NACK subpacket contains multiple sequence number/map fields.");
    ok = VecPush(&r->items, item);
  }
  ok = ok && rd.AtEnd();
  if (!ok) JEX_LOG_ERROR(JexRtcpLogCategory, "Unable to parse Generic NACK subpacket");
  return ok;
}

// Records a lost number in the first item that can hold it, or else in a new one. An item covers
// its pid and the 16 numbers after it, and adding a number twice changes nothing. False means that
// the vector could not grow.
bool JexRtcpRtpfbNackAddSequenceNumber(JexRtcpPacket* packet, uint16_t sequenceNumber) {
  JexVector<JexRtcpNackItem>* items = &packet->nack.items;
  for (JexRtcpNackItem* i = items->begin; i != items->end; ++i) {
    // The difference is taken in int, without 16-bit wrap-around: for pid 65535 and number 0 it is
    // -65535, so a new item is started.
    int d = (int)sequenceNumber - (int)i->pid;
    if (d == 0) return true;
    if (d >= 1 && d <= 16) {
      // Bit 0 stands for pid + 1. With pid 100, number 103 gives d = 3 and sets 0x0004; number 117
      // gives 17 and number 99 gives -1, so neither fits this item.
      i->blp = (uint16_t)(i->blp | (1u << (d - 1)));
      return true;
    }
  }
  return VecPush(items, JexRtcpNackItem{sequenceNumber, 0});
}

bool JexRtcpRtpfbNackCoversSequenceNumber(const JexRtcpPacket* packet, uint16_t sequenceNumber) {
  const JexVector<JexRtcpNackItem>* items = &packet->nack.items;
  for (const JexRtcpNackItem* i = items->begin; i != items->end; ++i) {
    int d = (int)sequenceNumber - (int)i->pid;
    if (d >= 0 && d <= 16) return false;
  }
  return true;
}

// Calls function for each pid and each set bit, item by item in list order and ascending within an
// item. Pid 100 with blp 0x0005 reports 100, 101 and 103. The loop holds pointers into the vector,
// so the callback must not add items to this packet.
void JexRtcpRtpfbNackForEachLost(const JexRtcpPacket* packet,
                                 void (*function)(const JexRtcpPacket* packet,
                                                  uint16_t sequenceNumber, void* userData),
                                 void* userData) {
  const JexVector<JexRtcpNackItem>* items = &packet->nack.items;
  for (const JexRtcpNackItem* i = items->begin; i != items->end; ++i) {
    function(packet, i->pid, userData);
    // The cast in the call wraps modulo 65536, so the first bit of pid 65535 reports 0.
    for (unsigned j = 1; j <= 16; ++j)
      if (i->blp & (1u << (j - 1))) function(packet, (uint16_t)(i->pid + j), userData);
  }
}

// Stores the pair exactly as given, without merging it into existing items. Overlapping pairs make
// JexRtcpRtpfbNackForEachLost report a number more than once.
bool JexRtcpRtpfbNackAppendItem(JexRtcpPacket* packet, uint16_t pid, uint16_t blp) {
  return VecPush(&packet->nack.items, JexRtcpNackItem{pid, blp});
}

bool JexRtcpRtpfbTmmbrAssignFromBuffer(JexRtcpPacket* packet, const JexString* input,
                                       JexSizeT start, JexSizeT end, uint32_t packetType,
                                       uint32_t count) {
  JexRtcpRtpfbTmmbr* r = &packet->tmmbr;
  Reader rd(input, start, end);
  if (!HeadRead(&r->head, &rd, packetType, count)) return false;
  if (r->head.mediaSsrc != 0)
    JEX_LOG_WARNING(JexRtcpLogCategory, "Non-zero SSRC of media source in RTCP TMMBR message");
  VecClearPlain(&r->entries);
  // An FCI without entries is accepted here, although TmmbrOps::Write does not send one. A
  // remainder shorter than eight octets ends the loop and fails in AtEnd.
  while (rd.Remaining() >= 8) {
    JexRtcpTmmbrEntry e;
    rd.U32(&e.ssrc);
    rd.U32(&e.request);
    if (!VecPush(&r->entries, e)) return false;
  }
  return rd.AtEnd();
}

// Uses the request variant of TstOps, so a non-zero media SSRC is logged and at least one entry is
// required.
bool JexRtcpPsfbTstrAssignFromBuffer(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                                     JexSizeT end, uint32_t packetType, uint32_t count) {
  return TstOps<5, true>::Read(&packet->tstr, input, start, end, packetType, count);
}
