// SR, RR, SDES, BYE, APP and the generic kind of any other packet type.
#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

// The Init functions below drop this result, because the Kind contract has Init unable to fail. A
// construct step that could really fail has to go elsewhere.
bool StringInit(JexString* s, JexAllocator* a) {
  return JexStringConstructDefault(s, a) != nullptr;
}
// Assigning a string to itself counts as success and leaves it untouched. False means that the
// copy could not be made.
bool StringAssign(JexString* to, const JexString* from) {
  return to == from || JexStringAssign(to, from) != nullptr;
}

// Each block takes 4 + 1 + 3 + 4 + 4 + 4 + 4 = 24 octets, the figure the Length functions multiply
// by, so a change here has to be made there too. The loss count is cut to its low 24 bits:
// 0x01000005 goes out as 0x000005. On failure the output keeps the octets already appended.
bool WriteBlocks(const JexVector<JexRtcpReportBlock>* blocks, JexString* out) {
  for (const JexRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b) {
    if (!Append32(out, b->ssrc) || !Append8(out, b->fractionLost) ||
        !Append24(out, b->cumulativeLost & 0xFFFFFF) ||
        !Append32(out, b->extendedHighestSequence) || !Append32(out, b->jitter) ||
        !Append32(out, b->lastSr) || !Append32(out, b->delaySinceLastSr))
      return false;
  }
  return true;
}

// Record layout: sender information, then report blocks, then an extension holding whatever
// follows the blocks. Init gives the vector and the string the same allocator, which is why
// Allocator can answer for the whole record from the vector alone.
struct SrOps {
  using R = JexRtcpSr;
  static void Init(R* r, JexAllocator* a) {
    r->packetType = JEX_RTCP_SR;
    r->ssrc = 0;
    r->ntpTimestamp = 0;
    r->rtpTimestamp = r->packetCount = r->octetCount = 0;
    VecInit(&r->reportBlocks, a);
    StringInit(&r->extension, a);
  }
  static void Destruct(R* r) {
    VecDestructPlain(&r->reportBlocks);
    JexStringDestruct(&r->extension);
  }
  static bool Assign(R* r, const R* s) {
    // The two copies that can fail come first and the plain fields after them. If the string copy
    // fails, the blocks are already replaced while the plain fields are still the old ones; the
    // record can still be destructed.
    if (!VecAssignPlain(&r->reportBlocks, &s->reportBlocks) ||
        !StringAssign(&r->extension, &s->extension))
      return false;
    r->packetType = s->packetType;
    r->ssrc = s->ssrc;
    r->ntpTimestamp = s->ntpTimestamp;
    r->rtpTimestamp = s->rtpTimestamp;
    r->packetCount = s->packetCount;
    r->octetCount = s->octetCount;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->reportBlocks.allocator; }
  static JexSizeT Length(const R* r) {
    // The 28 octets are the 4-octet header plus 24 of SSRC, NTP time, RTP time and the two counts.
    // Two blocks and no extension give 28 + 48 = 76.
    return 28 + 24 * JexVectorGetSize(&r->reportBlocks) + r->extension.length;
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    // The length goes into the header before the body is written, so the appends that follow must
    // add up to Length(r) less the 4 header octets. The header's count field is the number of
    // blocks.
    return JexRtcpWriteHeader(out, padding, (uint32_t)JexVectorGetSize(&r->reportBlocks),
                              r->packetType, Length(r)) &&
           Append32(out, r->ssrc) && Append32(out, (uint32_t)(r->ntpTimestamp >> 32)) &&
           Append32(out, (uint32_t)r->ntpTimestamp) && Append32(out, r->rtpTimestamp) &&
           Append32(out, r->packetCount) && Append32(out, r->octetCount) &&
           WriteBlocks(&r->reportBlocks, out) && AppendBytes(out, &r->extension);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    uint32_t hi = 0, lo = 0;
    r->packetType = pt;
    // Reading starts at the SSRC, so start lies just past the 4-octet header. A short input
    // returns false with some fields already overwritten, and the record stays fit for Destruct or
    // another Read.
    if (!rd.U32(&r->ssrc) || !rd.U32(&hi) || !rd.U32(&lo) || !rd.U32(&r->rtpTimestamp) ||
        !rd.U32(&r->packetCount) || !rd.U32(&r->octetCount))
      return false;
    r->ntpTimestamp = ((uint64_t)hi << 32) | lo;
    // The block reader advances its own position, which is copied back so that this reader goes on
    // after the last block. What is left becomes the extension: with a count of 1, a body of 24 +
    // 24 + 8 octets leaves an 8-octet extension, and an exact fit leaves an empty one.
    JexSizeT p = rd.position;
    if (!JexRtcpReportBlocksAssignFromBuffer(in, &p, rd.end, count, &r->reportBlocks)) return false;
    rd.position = p;
    return rd.Bytes(&r->extension, rd.Remaining());
  }
};

// The same scheme as the sender report without its 20 octets of sender information, so the blocks
// follow the SSRC directly.
struct RrOps {
  using R = JexRtcpRr;
  static void Init(R* r, JexAllocator* a) {
    r->packetType = JEX_RTCP_RR;
    r->ssrc = 0;
    VecInit(&r->reportBlocks, a);
    StringInit(&r->extension, a);
  }
  static void Destruct(R* r) {
    VecDestructPlain(&r->reportBlocks);
    JexStringDestruct(&r->extension);
  }
  static bool Assign(R* r, const R* s) {
    if (!VecAssignPlain(&r->reportBlocks, &s->reportBlocks) ||
        !StringAssign(&r->extension, &s->extension))
      return false;
    r->packetType = s->packetType;
    r->ssrc = s->ssrc;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->reportBlocks.allocator; }
  static JexSizeT Length(const R* r) {
    // Header and SSRC make the 8 octets; three blocks without an extension give 8 + 72 = 80.
    return 8 + 24 * JexVectorGetSize(&r->reportBlocks) + r->extension.length;
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    return JexRtcpWriteHeader(out, padding, (uint32_t)JexVectorGetSize(&r->reportBlocks),
                              r->packetType, Length(r)) &&
           Append32(out, r->ssrc) && WriteBlocks(&r->reportBlocks, out) &&
           AppendBytes(out, &r->extension);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->packetType = pt;
    if (!rd.U32(&r->ssrc)) return false;
    JexSizeT p = rd.position;
    // A header count larger than the blocks present fails here. Extra octets after the counted
    // blocks are not an error and are kept as the extension.
    if (!JexRtcpReportBlocksAssignFromBuffer(in, &p, rd.end, count, &r->reportBlocks)) return false;
    rd.position = p;
    return rd.Bytes(&r->extension, rd.Remaining());
  }
};

void SdesItemDestruct(JexRtcpSdesItem* item) { JexStringDestruct(&item->text); }
// Frees the item texts first and then the array that holds them. VecClear, VecDestruct and the
// shrinking loops call it on slots just taken off the end of a vector.
void ChunkDestruct(JexRtcpSdesChunk* chunk) { VecDestruct(&chunk->items, SdesItemDestruct); }

// An item costs two octets for type and length plus its text. Adding 1 before rounding reserves
// the zero that ends the list: items of 7 octets give 4 + 8 = 12, while items of 8 octets give 4 +
// 12 = 16. Write has to pad in the same way.
JexSizeT ChunkLength(const JexRtcpSdesChunk* c) {
  JexSizeT s = 0;
  for (const JexRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i) s += 2 + i->text.length;
  return 4 + Pad4(s + 1);
}

// A three-level record: chunks own item vectors and items own texts. Assign and Read both try to
// refill existing storage, so a slot may be counted in a vector only while it can be destructed.
struct SdesOps {
  using R = JexRtcpSdes;
  static void Init(R* r, JexAllocator* a) {
    r->packetType = JEX_RTCP_SDES;
    VecInit(&r->chunks, a);
  }
  static void Destruct(R* r) { VecDestruct(&r->chunks, ChunkDestruct); }
  // True when r's chunks, items and texts can take s's without growing.
  static bool FitsInPlace(const R* r, const R* s) {
    // Chunks and items are compared index by index, so a record with more chunks or items than the
    // source still fits. The surplus is destructed by Assign.
    if (JexVectorGetSize(&s->chunks) > JexVectorGetSize(&r->chunks)) return false;
    for (JexSizeT c = 0; c < JexVectorGetSize(&s->chunks); ++c) {
      const JexRtcpSdesChunk* from = s->chunks.begin + c;
      const JexRtcpSdesChunk* to = r->chunks.begin + c;
      if (JexVectorGetSize(&from->items) > JexVectorGetSize(&to->items)) return false;
      for (JexSizeT i = 0; i < JexVectorGetSize(&from->items); ++i)
        if (from->items.begin[i].text.length > to->items.begin[i].text.capacity) return false;
    }
    return true;
  }
  static bool Assign(R* r, const R* s) {
    if (r == s) return true;
    // A record of the same shape (a compound slot or a delivery refilled
    // report after report) takes the copy in place: nothing can fail there.
    if (FitsInPlace(r, s)) {
      // Shrinks first and then overwrites what remains. The texts are within the capacities
      // FitsInPlace has just compared, which is why the string assignment's result is ignored.
      JexSizeT n = JexVectorGetSize(&s->chunks);
      while (JexVectorGetSize(&r->chunks) > n) ChunkDestruct(--r->chunks.end);
      for (JexSizeT c = 0; c < n; ++c) {
        const JexRtcpSdesChunk* from = s->chunks.begin + c;
        JexRtcpSdesChunk* to = r->chunks.begin + c;
        to->ssrc = from->ssrc;
        JexSizeT items = JexVectorGetSize(&from->items);
        while (JexVectorGetSize(&to->items) > items) SdesItemDestruct(--to->items.end);
        for (JexSizeT i = 0; i < items; ++i) {
          to->items.begin[i].type = from->items.begin[i].type;
          (void)JexStringAssign(&to->items.begin[i].text, &from->items.begin[i].text);
        }
      }
      r->packetType = s->packetType;
      return true;
    }
    // Builds the copy aside, so that a failure leaves r as it was.
    JexVector<JexRtcpSdesChunk> copy;
    VecInit(&copy, r->chunks.allocator);
    // Reserving the full count up front lets the loop take slots with end++ without a capacity
    // check. The same is done for the items of each chunk.
    if (!VecReserve(&copy, JexVectorGetSize(&s->chunks))) return false;
    for (const JexRtcpSdesChunk* c = s->chunks.begin; c != s->chunks.end; ++c) {
      // The chunk is counted at once and its item vector made empty right after, so a failure
      // further down can destruct the whole copy, this half-filled chunk included.
      JexRtcpSdesChunk* d = copy.end++;
      d->ssrc = c->ssrc;
      VecInit(&d->items, copy.allocator);
      if (!VecReserve(&d->items, JexVectorGetSize(&c->items))) {
        VecDestruct(&copy, ChunkDestruct);
        return false;
      }
      for (const JexRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i) {
        // An item is counted only after its text has been constructed. Counting it earlier would
        // make the failure path destruct a string that does not exist.
        JexRtcpSdesItem* di = d->items.end;
        di->type = i->type;
        if (JexStringConstructCStrLen(&di->text, i->text.text, i->text.length, copy.allocator) ==
            nullptr) {
          VecDestruct(&copy, ChunkDestruct);
          return false;
        }
        ++d->items.end;
      }
    }
    // The old chunks go only once the copy is complete. The struct assignment then hands the
    // storage over to r, so copy must not be destructed afterwards.
    VecDestruct(&r->chunks, ChunkDestruct);
    r->chunks = copy;
    r->packetType = s->packetType;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->chunks.allocator; }
  static JexSizeT Length(const R* r) {
    JexSizeT n = 4;
    for (const JexRtcpSdesChunk* c = r->chunks.begin; c != r->chunks.end; ++c) n += ChunkLength(c);
    return n;
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    if (!JexRtcpWriteHeader(out, padding, (uint32_t)JexVectorGetSize(&r->chunks), r->packetType,
                            Length(r)))
      return false;
    for (const JexRtcpSdesChunk* c = r->chunks.begin; c != r->chunks.end; ++c) {
      if (!Append32(out, c->ssrc)) return false;
      JexSizeT s = 0;
      for (const JexRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i) {
        if (!Append8(out, i->type) || !Append8(out, (uint32_t)i->text.length) ||
            !AppendBytes(out, &i->text))
          return false;
        s += 2 + i->text.length;
      }
      // Adds one to four zeros, at least one being needed to end the item list: items of 7 octets
      // get 1 and items of 8 get 4. This matches ChunkLength, which went into the header.
      if (!AppendZeros(out, 4 - (s % 4))) return false;
    }
    return true;
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->packetType = pt;
    // Keeps the chunk records (and their item storage) of an earlier read.
    JexSizeT reusable = JexVectorGetSize(&r->chunks);
    // With no chunks announced the body has to be empty. Octets that nobody accounts for make the
    // packet fail.
    if (count == 0) {
      VecClear(&r->chunks, ChunkDestruct);
      return rd.AtEnd();
    }
    JexSizeT i = 0;
    for (; i < count; ++i) {
      JexRtcpSdesChunk* c;
      // Chunks left from an earlier read are refilled, later ones are appended. Growth can move
      // the array, so c is looked up anew in each round.
      if (i < reusable) {
        c = r->chunks.begin + i;
      } else {
        c = VecGrowOne(&r->chunks);
        if (c == nullptr) return false;
        // VecGrowOne returns raw storage that the vector already counts. The item vector has to be
        // made empty before a failing read below clears all chunks.
        VecInit(&c->items, r->chunks.allocator);
        c->ssrc = 0;
      }
      if (!rd.U32(&c->ssrc)) {
        VecClear(&r->chunks, ChunkDestruct);
        return false;
      }
      JexSizeT p = rd.position;
      // On failure the chunks are dropped altogether, so the caller does not find a mix of fresh
      // chunks and ones from an earlier packet.
      if (!JexRtcpSdesItemsAssignFromBuffer((JexRtcpPacket*)(void*)r, in, &p, rd.end, &c->items)) {
        VecClear(&r->chunks, ChunkDestruct);
        return false;
      }
      rd.position = p;
    }
    while (JexVectorGetSize(&r->chunks) > count) ChunkDestruct(--r->chunks.end);
    return rd.AtEnd();
  }
};

// Length and writing go through the public BYE functions, so the class table and direct callers
// share one set of range checks.
struct ByeOps {
  using R = JexRtcpBye;
  static void Init(R* r, JexAllocator* a) {
    r->packetType = JEX_RTCP_BYE;
    VecInit(&r->sources, a);
    StringInit(&r->reason, a);
  }
  static void Destruct(R* r) {
    VecDestructPlain(&r->sources);
    JexStringDestruct(&r->reason);
  }
  static bool Assign(R* r, const R* s) {
    if (!VecAssignPlain(&r->sources, &s->sources) || !StringAssign(&r->reason, &s->reason))
      return false;
    r->packetType = s->packetType;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->reason.allocator; }
  static JexSizeT Length(const R* r) {
    return JexRtcpByeGetPacketLength((const JexRtcpPacket*)(const void*)r);
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    return JexRtcpByeWritePacket((const JexRtcpPacket*)(const void*)r, out, padding);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->packetType = pt;
    // The record may be refilled, so the old sources go first. A count of zero then fails, just as
    // a BYE without sources cannot be written.
    VecClearPlain(&r->sources);
    if (count == 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t ssrc;
      if (!rd.U32(&ssrc) || !VecPush(&r->sources, ssrc)) return false;
    }
    // A BYE may end right after its sources. The reason is cleared here because a reused record
    // could still hold the text of an earlier packet.
    if (rd.AtEnd()) {
      JexStringClear(&r->reason);
      return true;
    }
    uint8_t l = 0;
    if (!rd.U8(&l)) return false;
    // Length octet and text together are padded to a multiple of four. For l = 5 that is 6 octets
    // and 2 zeros, so exactly 7 must remain after the length octet; for l = 3 no padding is
    // expected.
    JexSizeT zeros = (4 - ((l + 1u) % 4)) % 4;
    if (rd.Remaining() != l + zeros) return false;
    return rd.Bytes(&r->reason, l);
  }
};

// The name and the data are separate strings on the wire one after the other. Read leaves the work
// to JexRtcpAppAssignFromBuffer, which splits them at four octets.
struct AppOps {
  using R = JexRtcpApp;
  static void Init(R* r, JexAllocator* a) {
    r->packetType = JEX_RTCP_APP;
    r->ssrc = 0;
    StringInit(&r->name, a);
    StringInit(&r->data, a);
  }
  static void Destruct(R* r) {
    JexStringDestruct(&r->name);
    JexStringDestruct(&r->data);
  }
  static bool Assign(R* r, const R* s) {
    if (!StringAssign(&r->name, &s->name) || !StringAssign(&r->data, &s->data)) return false;
    r->packetType = s->packetType;
    r->ssrc = s->ssrc;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->data.allocator; }
  // With a name of 4 octets and data of 5 this is Pad4(17) = 20, and Write supplies the 3 missing
  // zeros. The zeros are worked out from the data alone, which relies on the name being a multiple
  // of four long.
  static JexSizeT Length(const R* r) { return Pad4(8 + r->name.length + r->data.length); }
  static bool Write(const R* r, JexString* out, bool padding) {
    return JexRtcpWriteHeader(out, padding, 0, JEX_RTCP_APP, Length(r)) && Append32(out, r->ssrc) &&
           AppendBytes(out, &r->name) && AppendBytes(out, &r->data) &&
           AppendZeros(out, (4 - r->data.length % 4) % 4);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    return JexRtcpAppAssignFromBuffer((JexRtcpPacket*)(void*)r, in, start, end, pt, count);
  }
};

// Keeps a packet of another type as raw octets together with its type and count, so that it can be
// copied and written back without being understood.
struct GenericOps {
  using R = JexRtcpGeneric;
  static void Init(R* r, JexAllocator* a) {
    r->packetType = 0;
    r->count = 0;
    StringInit(&r->body, a);
  }
  static void Destruct(R* r) { JexStringDestruct(&r->body); }
  static bool Assign(R* r, const R* s) {
    if (!StringAssign(&r->body, &s->body)) return false;
    r->packetType = s->packetType;
    r->count = s->count;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->body.allocator; }
  static JexSizeT Length(const R* r) { return 4 + r->body.length; }
  static bool Write(const R* r, JexString* out, bool padding) {
    // The masks hold the two values to the 5 and 8 bits they have in the header, so a count of 33
    // would be written as 1.
    return JexRtcpWriteHeader(out, padding, r->count & 0x1F, r->packetType & 0xFF, Length(r)) &&
           AppendBytes(out, &r->body);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->packetType = pt;
    r->count = count;
    // An invalid range leaves the reader with nothing remaining, which looks like an empty body.
    // Without this check such a range would be accepted as a packet of no content.
    if (!rd.valid) return false;
    return rd.Bytes(&r->body, rd.Remaining());
  }
};

}  // namespace

namespace jexrtcp {
// These constants have external linkage only because the header declares them extern first; a
// namespace-scope const would otherwise be private to this source.
const JexRtcpPacketClass kSrClass = Kind<SrOps>::Table(JEX_RTCP_SR);
const JexRtcpPacketClass kRrClass = Kind<RrOps>::Table(JEX_RTCP_RR);
const JexRtcpPacketClass kSdesClass = Kind<SdesOps>::Table(JEX_RTCP_SDES);
const JexRtcpPacketClass kByeClass = Kind<ByeOps>::Table(JEX_RTCP_BYE);
const JexRtcpPacketClass kAppClass = Kind<AppOps>::Table(JEX_RTCP_APP);
const JexRtcpPacketClass kGenericClass = Kind<GenericOps>::Table(0);
}  // namespace jexrtcp

// Expects raw storage: whatever the packet held before is overwritten without being freed. The
// same goes for the construct functions that follow.
JexRtcpPacket* JexRtcpSrConstruct(JexRtcpPacket* packet, JexAllocator* allocator) {
  SrOps::Init(&packet->sr, allocator);
  return packet;
}
JexRtcpPacket* JexRtcpRrConstruct(JexRtcpPacket* packet, JexAllocator* allocator) {
  RrOps::Init(&packet->rr, allocator);
  return packet;
}
JexRtcpPacket* JexRtcpSdesConstruct(JexRtcpPacket* packet, JexAllocator* allocator) {
  SdesOps::Init(&packet->sdes, allocator);
  return packet;
}
JexRtcpPacket* JexRtcpByeConstruct(JexRtcpPacket* packet, JexAllocator* allocator) {
  ByeOps::Init(&packet->bye, allocator);
  return packet;
}
JexRtcpPacket* JexRtcpAppConstruct(JexRtcpPacket* packet, JexAllocator* allocator) {
  AppOps::Init(&packet->app, allocator);
  return packet;
}
JexRtcpPacket* JexRtcpGenericConstruct(JexRtcpPacket* packet, uint32_t packetType,
                                       JexAllocator* allocator) {
  GenericOps::Init(&packet->generic, allocator);
  packet->generic.packetType = packetType;
  return packet;
}

bool JexRtcpReportBlockPush(JexVector<JexRtcpReportBlock>* blocks,
                            const JexRtcpReportBlock* block) {
  return VecPush(blocks, *block);
}

// Adds the item to the chunk of that SSRC, creating the chunk when there is none. A failed call
// removes what it added, so the record keeps its former content.
bool JexRtcpSdesAddItem(JexRtcpPacket* sdes, uint32_t ssrc, uint8_t type, const char* text,
                        JexSizeT length) {
  JexVector<JexRtcpSdesChunk>* chunks = &sdes->sdes.chunks;
  JexRtcpSdesChunk* chunk = nullptr;
  for (JexRtcpSdesChunk* c = chunks->begin; c != chunks->end; ++c)
    if (c->ssrc == ssrc) chunk = c;
  bool added = false;
  if (chunk == nullptr) {
    chunk = VecGrowOne(chunks);
    if (chunk == nullptr) return false;
    chunk->ssrc = ssrc;
    VecInit(&chunk->items, chunks->allocator);
    added = true;
  }
  // The slot is already counted when it is returned, so a text that cannot be constructed has to
  // be uncounted again below before anyone destructs it.
  JexRtcpSdesItem* item = VecGrowOne(&chunk->items);
  if (item != nullptr) {
    item->type = type;
    if (JexStringConstructCStrLen(&item->text, text, length, chunks->allocator) != nullptr)
      return true;
    --chunk->items.end;
  }
  // Only a chunk created by this call is taken back. A chunk that was there before keeps its other
  // items.
  if (added) ChunkDestruct(--chunks->end);
  return false;
}

// Measures the first chunks of the record, header included, and stops early when there are fewer.
// This lets a builder check the size for the part in use while spare chunks stay behind it.
JexSizeT JexRtcpSdesGetLength(const JexRtcpPacket* sdes, JexSizeT chunks) {
  JexSizeT n = 4;
  const JexRtcpSdesChunk* c = sdes->sdes.chunks.begin;
  for (JexSizeT i = 0; i < chunks && c + i != sdes->sdes.chunks.end; ++i) n += ChunkLength(c + i);
  return n;
}

bool JexRtcpByeAddSource(JexRtcpPacket* bye, uint32_t ssrc) {
  return VecPush(&bye->bye.sources, ssrc);
}

bool JexRtcpReportBlocksAssignFromBuffer(const JexString* input, JexSizeT* position, JexSizeT end,
                                         JexSizeT count, JexVector<JexRtcpReportBlock>* blocks) {
  Reader rd(input, *position, end);
  // Old blocks are dropped before reading, and the reserve makes the unchecked end++ below valid.
  // If the input runs out, the blocks read so far remain in the vector but the caller's position
  // does not move.
  VecClearPlain(blocks);
  if (!VecReserve(blocks, count)) return false;
  for (JexSizeT i = 0; i < count; ++i) {
    JexRtcpReportBlock b;
    if (!rd.U32(&b.ssrc) || !rd.U8(&b.fractionLost) || !rd.U24(&b.cumulativeLost) ||
        !rd.U32(&b.extendedHighestSequence) || !rd.U32(&b.jitter) || !rd.U32(&b.lastSr) ||
        !rd.U32(&b.delaySinceLastSr))
      return false;
    *blocks->end++ = b;
  }
  *position = rd.position;
  return true;
}

bool JexRtcpSdesItemsAssignFromBuffer(JexRtcpPacket* packet, const JexString* input,
                                      JexSizeT* position, JexSizeT end,
                                      JexVector<JexRtcpSdesItem>* items) {
  (void)packet;
  Reader rd(input, *position, end);
  // Padding is counted from here. The SDES reader calls with the position right after the 4-octet
  // SSRC, so alignment to this point is also alignment to the start of the chunk.
  JexSizeT p0 = rd.position;
  // Keeps the item records of an earlier read and refills them.
  JexSizeT reusable = JexVectorGetSize(items);
  JexSizeT used = 0;
  bool ok = false;
  for (;;) {
    uint8_t type = 0, l = 0;
    if (!rd.U8(&type) || !rd.U8(&l)) break;
    if (rd.Remaining() <= l) break;  // the item and at least one octet after it
    // Types outside 1 to 15 are stepped over by their length and reading goes on, so an unknown
    // item does not cost the chunk its known ones.
    if (type >= 1 && type <= 15) {
      JexRtcpSdesItem* item;
      if (used < reusable) {
        item = items->begin + used;
        item->type = type;
        if (!rd.Bytes(&item->text, l)) break;
      } else {
        item = VecGrowOne(items);
        if (item == nullptr) break;
        item->type = type;
        // Constructs the text straight from the input, within the length checked above. The
        // position is therefore moved by hand, and a failed construct uncounts the raw slot.
        if (JexStringConstructCStrLen(&item->text, (const char*)rd.bytes + rd.position, l,
                                      items->allocator) == nullptr) {
          --items->end;
          break;
        }
        rd.position += l;
        // Keeps reusable equal to the vector's size, so the next item is appended again instead of
        // being taken for an old record.
        ++reusable;
      }
      ++used;
    } else {
      JEX_LOG_INFO(JexRtcpLogCategory, "Skipping unsupported RTCP SDES item of type %u",
                   (unsigned)type);
      rd.position += l;
    }
    // Looks at the next octet without consuming it; it is inside the input because more than l
    // octets remained. A nonzero octet is the type of another item, a zero ends the list.
    if (rd.bytes[rd.position] != 0) continue;
    rd.position += 1;
    // Items of 7 octets and the ending zero make 8, so nothing is skipped; items of 8 octets end
    // at 9 and 3 more are skipped. Input that ends inside the padding leaves the sum unaligned and
    // fails.
    while ((rd.position - p0) % 4 != 0) {
      if (!rd.Skip(1)) break;
    }
    ok = (rd.position - p0) % 4 == 0;
    break;
  }
  while (JexVectorGetSize(items) > used) SdesItemDestruct(--items->end);
  if (!ok) return false;
  *position = rd.position;
  return true;
}

// Zero stands for failure, which JexRtcpByeWritePacket tests before writing anything. Two sources
// and a reason of 5 octets give 4 + 8 + Pad4(6) = 20; without a reason the length octet is left
// out as well.
JexSizeT JexRtcpByeGetPacketLength(const JexRtcpPacket* packet) {
  const JexRtcpBye* r = &packet->bye;
  JexSizeT n = JexVectorGetSize(&r->sources);
  if (n < 1 || n > 31) {
    JEX_LOG_ERROR(JexRtcpLogCategory,
                  "Number of sources for bye subpacket is not in the range 1 -- 31.");
    return 0;
  }
  JexSizeT length = 4 + 4 * n;
  if (r->reason.length != 0) length += Pad4(r->reason.length + 1);
  return length;
}

bool JexRtcpByeWritePacket(const JexRtcpPacket* packet, JexString* output, bool padding) {
  const JexRtcpBye* r = &packet->bye;
  JexSizeT length = JexRtcpByeGetPacketLength(packet);
  if (length == 0) return false;
  if (!JexRtcpWriteHeader(output, padding, (uint32_t)JexVectorGetSize(&r->sources), JEX_RTCP_BYE,
                          length))
    return false;
  for (const uint32_t* s = r->sources.begin; s != r->sources.end; ++s)
    if (!Append32(output, *s)) return false;
  if (r->reason.length == 0) return true;
  JexSizeT l = r->reason.length & 0xFF;
  return Append8(output, (uint32_t)l) &&
         JexStringAppendCStrLen(output, r->reason.text, l) != nullptr &&
         AppendZeros(output, (4 - ((l + 1) % 4)) % 4);
}

// The reason's length travels in one octet, hence the limit of 255. A longer reason is refused
// before the assignment, so the former one stays.
bool JexRtcpByeSetReason(JexRtcpPacket* packet, const JexString* reason) {
  if (reason->length > 255) {
    JEX_LOG_ERROR(JexRtcpLogCategory, "Length of bye subpacket reason is greater than 255");
    return false;
  }
  return JexStringAssign(&packet->bye.reason, reason) != nullptr;
}

bool JexRtcpAppAssignFromBuffer(JexRtcpPacket* packet, const JexString* input, JexSizeT start,
                                JexSizeT end, uint32_t packetType, uint32_t count) {
  (void)count;
  JexRtcpApp* r = &packet->app;
  Reader rd(input, start, end);
  r->packetType = packetType;
  // These 8 octets are the SSRC and the name, so the SSRC read below cannot fail and its result is
  // not looked at.
  if (rd.Remaining() < 8) return false;
  rd.U32(&r->ssrc);
  if (!rd.Bytes(&r->name, 4)) return false;
  // A packet that ends after the name is valid and has empty data. Clearing matters when the
  // record still holds data from an earlier read.
  if (rd.AtEnd()) {
    JexStringClear(&r->data);
    return true;
  }
  if (rd.Remaining() % 4 != 0) {
    JEX_LOG_ERROR(JexRtcpLogCategory, "Length of application data is not a multiple of 4 octets");
    return false;
  }
  return rd.Bytes(&r->data, rd.Remaining());
}
