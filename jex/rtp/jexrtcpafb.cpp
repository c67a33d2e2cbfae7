// Congestion-control feedback (CCFB), transport-wide feedback, the older
// ABA feedback and the application-layer feedback family (PSFB FMT 15).
#include <math.h>

#include "jex/rtp/jexrtcpafb.h"
#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

const int64_t kTransportCcReferenceUnit = 64000000;  // 64 ms in ns
const int64_t kTransportCcDeltaUnit = 250000;        // 250 us in ns
const int64_t kTransportCcMinDelta = -8192124000LL;
const int64_t kTransportCcMaxDelta = 8191874000LL;
const uint32_t kNtpOffsetSeconds = 2208988800u;

uint32_t StampDelay(bool stamped, uint32_t delay, JexTime stamp) {
  if (!stamped) return delay;
  return (uint32_t)((JexTimeGetCurrentMonotonicTime() - stamp) / 1000);
}

bool AppendId(JexString* out, uint32_t subtype) {
  return Append8(out, 'Q') && Append8(out, 'z') && Append16(out, subtype);
}

// Reads the 'Q','z' identifier and skips the subtype number.
bool ReadId(Reader* rd) {
  uint8_t q = 0, z = 0;
  return rd->U8(&q) && rd->U8(&z) && q == 'Q' && z == 'z' && rd->Skip(2);
}

void BlockDestruct(JexRtcpCcfbBlock* b) { VecDestructPlain(&b->metrics); }

struct CcfbOps {
  using R = JexRtcpRtpfbCcfb;
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_RTPFB, 14);
    VecInit(&r->blocks, a);
    r->reportTimestamp = 0;
  }
  static void Destruct(R* r) { VecDestruct(&r->blocks, BlockDestruct); }
  static bool Assign(R* r, const R* s) {
    if (r == s) return true;
    JexVector<JexRtcpCcfbBlock> copy;
    VecInit(&copy, r->blocks.allocator);
    if (!VecReserve(&copy, JexVectorGetSize(&s->blocks))) return false;
    for (const JexRtcpCcfbBlock* b = s->blocks.begin; b != s->blocks.end; ++b) {
      JexRtcpCcfbBlock* d = copy.end++;
      d->ssrc = b->ssrc;
      d->beginSequence = b->beginSequence;
      VecInit(&d->metrics, copy.allocator);
      if (!VecAssignPlain(&d->metrics, &b->metrics)) {
        VecDestruct(&copy, BlockDestruct);
        return false;
      }
    }
    VecDestruct(&r->blocks, BlockDestruct);
    r->blocks = copy;
    r->head = s->head;
    r->reportTimestamp = s->reportTimestamp;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->blocks.allocator; }
  static JexSizeT Length(const R* r) {
    JexSizeT n = 12;
    for (const JexRtcpCcfbBlock* b = r->blocks.begin; b != r->blocks.end; ++b) {
      JexSizeT m = JexVectorGetSize(&b->metrics);
      n += 8 + 2 * m + (m % 2 ? 2 : 0);
    }
    return n;
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    for (const JexRtcpCcfbBlock* b = r->blocks.begin; b != r->blocks.end; ++b)
      if (JexVectorGetSize(&b->metrics) > 65535) return false;
    if (!JexRtcpWriteHeader(out, padding, 14, JEX_RTCP_RTPFB, Length(r)) ||
        !Append32(out, r->head.senderSsrc))
      return false;
    for (const JexRtcpCcfbBlock* b = r->blocks.begin; b != r->blocks.end; ++b) {
      JexSizeT m = JexVectorGetSize(&b->metrics);
      if (!Append32(out, b->ssrc) || !Append16(out, b->beginSequence) ||
          !Append16(out, (uint32_t)m))
        return false;
      for (const JexRtcpCcfbMetric* x = b->metrics.begin; x != b->metrics.end; ++x) {
        uint32_t v = x->received ? 0x8000u | ((x->ecn & 3u) << 13) | (x->ato & 0x1FFFu) : 0;
        if (!Append16(out, v)) return false;
      }
      if (m % 2 && !Append16(out, 0)) return false;
    }
    return Append32(out, r->reportTimestamp);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    VecClear(&r->blocks, BlockDestruct);
    r->head.packetType = pt;
    r->head.fmt = count;
    r->head.mediaSsrc = 0;
    if (!rd.U32(&r->head.senderSsrc)) return false;
    while (rd.Remaining() > 4) {
      JexRtcpCcfbBlock b;
      uint16_t n = 0;
      if (!rd.U32(&b.ssrc) || !rd.U16(&b.beginSequence) || !rd.U16(&n)) return false;
      if (rd.Remaining() < 2 * (JexSizeT)n + (n % 2 ? 2 : 0)) return false;
      VecInit(&b.metrics, r->blocks.allocator);
      if (!VecReserve(&b.metrics, n) || !VecPush(&r->blocks, b)) {
        VecDestructPlain(&b.metrics);
        return false;
      }
      JexRtcpCcfbBlock* added = r->blocks.end - 1;
      for (uint16_t i = 0; i < n; ++i) {
        uint16_t v = 0;
        rd.U16(&v);
        JexRtcpCcfbMetric m = {(uint8_t)(v >> 15), (uint8_t)((v >> 13) & 3),
                               (uint16_t)(v & 0x1FFF)};
        *added->metrics.end++ = m;
      }
      if (n % 2) rd.Skip(2);
    }
    return rd.U32(&r->reportTimestamp) && rd.AtEnd();
  }
};

// Transport-wide feedback status symbols.
uint8_t Symbol(const JexRtcpTransportCcResult* r) {
  if (!r->received) return 0;
  if (!r->deltaPresent) return 3;
  return (r->delta >= 0 && r->delta <= 255) ? 1 : 2;
}

// One chunk from result i: its kind (0 run length, 1 one-bit vector,
// 2 two-bit vector) and the number of results it covers.
void NextChunk(const JexRtcpTransportCcResult* results, JexSizeT n, JexSizeT i, int* kind,
               JexSizeT* covered) {
  uint8_t first = Symbol(results + i);
  bool same = true, seen2 = false, seen3 = false;
  JexSizeT j = i;
  for (; j < n; ++j) {
    uint8_t s = Symbol(results + j);
    JexSizeT k = j - i;
    if (k >= 7 && (k >= 14 || seen2 || seen3 || s == 2 || s == 3)) {
      if (k >= 8191) {
        *kind = 0;
        *covered = k;
        return;
      }
      if (!same) {
        // A status vector that is not the last chunk always stands for its
        // full 14 or 7 results on the wire: a shorter one would shift every
        // following result at the reader. So a mixed run that meets a
        // symbol 2 or 3 before 14 results becomes a full 2-bit vector of 7.
        if (k >= 14 && !seen2 && !seen3) {
          *kind = 1;
          *covered = 14;
        } else {
          *kind = 2;
          *covered = 7;
        }
        return;
      }
      if (s != first) {
        *kind = 0;
        *covered = k;
        return;
      }
    }
    same = same && s == first;
    seen2 = seen2 || s == 2;
    seen3 = seen3 || s == 3;
  }
  *covered = j - i;
  *kind = same ? 0 : ((seen2 || seen3) ? 2 : 1);
}

uint16_t ChunkWord(const JexRtcpTransportCcResult* results, JexSizeT i, int kind,
                   JexSizeT covered) {
  if (kind == 0) return (uint16_t)((Symbol(results + i) << 13) | (covered & 0x1FFF));
  uint16_t w = kind == 1 ? 0x8000 : 0xC000;
  for (JexSizeT k = 0; k < covered; ++k) {
    uint8_t s = Symbol(results + i + k);
    if (kind == 1)
      w = (uint16_t)(w | (s << (13 - k)));
    else
      w = (uint16_t)(w | (s << (12 - 2 * k)));
  }
  return w;
}

struct TransportCcOps {
  using R = JexRtcpRtpfbTransportCc;
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_RTPFB, 15);
    r->baseSequence = 0;
    r->referenceTime = 0;
    r->feedbackCount = 0;
    VecInit(&r->results, a);
    r->lastArrival = INT64_MAX;
  }
  static void Destruct(R* r) { VecDestructPlain(&r->results); }
  static bool Assign(R* r, const R* s) {
    if (!VecAssignPlain(&r->results, &s->results)) return false;
    r->head = s->head;
    r->baseSequence = s->baseSequence;
    r->referenceTime = s->referenceTime;
    r->feedbackCount = s->feedbackCount;
    r->lastArrival = s->lastArrival;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->results.allocator; }
  static JexSizeT Length(const R* r) {
    JexSizeT n = JexVectorGetSize(&r->results);
    JexSizeT octets = 20;
    for (JexSizeT i = 0; i < n;) {
      int kind;
      JexSizeT covered;
      NextChunk(r->results.begin, n, i, &kind, &covered);
      octets += 2;
      i += covered;
    }
    for (const JexRtcpTransportCcResult* x = r->results.begin; x != r->results.end; ++x) {
      uint8_t s = Symbol(x);
      octets += s == 1 ? 1 : (s == 2 ? 2 : 0);
    }
    return Pad4(octets);
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    JexSizeT n = JexVectorGetSize(&r->results);
    if (n > 65535) return false;
    JexSizeT before = out->length;
    if (!HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc) ||
        !Append16(out, r->baseSequence) || !Append16(out, (uint32_t)n) ||
        !Append24(out, (uint32_t)r->referenceTime & 0xFFFFFF) || !Append8(out, r->feedbackCount))
      return false;
    for (JexSizeT i = 0; i < n;) {
      int kind;
      JexSizeT covered;
      NextChunk(r->results.begin, n, i, &kind, &covered);
      if (!Append16(out, ChunkWord(r->results.begin, i, kind, covered))) return false;
      i += covered;
    }
    for (const JexRtcpTransportCcResult* x = r->results.begin; x != r->results.end; ++x) {
      uint8_t s = Symbol(x);
      if (s == 1 && !Append8(out, (uint32_t)x->delta)) return false;
      if (s == 2 && !Append16(out, (uint16_t)x->delta)) return false;
    }
    return AppendZeros(out, (4 - (out->length - before) % 4) % 4);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    VecClearPlain(&r->results);
    uint16_t c = 0;
    uint32_t reference = 0;
    if (!HeadRead(&r->head, &rd, pt, count) || !rd.U16(&r->baseSequence) || !rd.U16(&c) ||
        !rd.U24(&reference) || !rd.U8(&r->feedbackCount))
      return false;
    r->referenceTime = (int32_t)(reference << 8) >> 8;
    r->lastArrival = INT64_MAX;
    if (!VecReserve(&r->results, c)) return false;
    // deltaPresent holds the delta's width in octets until the deltas are read.
    auto add = [r](uint8_t s) {
      JexRtcpTransportCcResult x = {(uint8_t)(s != 0), (uint8_t)(s == 1 ? 1 : (s == 2 ? 2 : 0)), 0};
      *r->results.end++ = x;
    };
    // A record that does not hold what it names is refused whole: a run
    // longer than the results still to come, or deltas cut short. Reading
    // such a record in part would hand the estimator arrivals that were
    // never reported, or packets without their arrival times as if they had
    // come without one. The last status vector's symbols beyond the count
    // are only filler and are not looked at.
    JexSizeT widths = 0;
    while (JexVectorGetSize(&r->results) < c) {
      uint16_t w = 0;
      if (!rd.U16(&w)) return false;
      if ((w & 0x8000) == 0) {
        uint8_t s = (w >> 13) & 3;
        JexSizeT run = w & 0x1FFF;
        if (run > c - JexVectorGetSize(&r->results)) return false;
        for (JexSizeT k = 0; k < run; ++k) add(s);
      } else if ((w & 0x4000) == 0) {
        for (int k = 13; k >= 0 && JexVectorGetSize(&r->results) < c; --k) add((w >> k) & 1);
      } else {
        for (int k = 12; k >= 0 && JexVectorGetSize(&r->results) < c; k -= 2) add((w >> k) & 3);
      }
    }
    for (const JexRtcpTransportCcResult* x = r->results.begin; x != r->results.end; ++x)
      widths += x->deltaPresent;
    if (rd.Remaining() < widths) return false;
    for (JexRtcpTransportCcResult* x = r->results.begin; x != r->results.end; ++x) {
      if (x->deltaPresent == 0) continue;
      if (x->deltaPresent == 1) {
        uint8_t d = 0;
        rd.U8(&d);
        x->delta = d;
      } else {
        uint16_t d = 0;
        rd.U16(&d);
        x->delta = (int16_t)d;
      }
      x->deltaPresent = 1;
    }
    return true;
  }
};

template <typename Rec>
struct FixedBase {
  using R = Rec;
  static void Destruct(R*) {}
  static bool Assign(R* r, const R* s) {
    *r = *s;
    return true;
  }
  static JexAllocator* Allocator(const R*) { return nullptr; }
};

struct OldAbafbOps : FixedBase<JexRtcpRtpfbOldAbafb> {
  static void Init(R* r, JexAllocator*) {
    memset((void*)r, 0, sizeof(*r));
    HeadInit(&r->head, JEX_RTCP_RTPFB, 30);
  }
  static JexSizeT Length(const R*) { return 32; }
  static bool Write(const R* r, JexString* out, bool padding) {
    return HeadWrite(&r->head, out, padding, 32, r->head.mediaSsrc) &&
           Append32(out, r->timestamp) &&
           Append32(out, StampDelay(r->delayStamped, r->delay, r->sendStamp)) &&
           Append32(out, r->rate) && Append32(out, r->loss) && Append32(out, r->bandwidth);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    if (rd.Remaining() != 28) return false;
    r->delayStamped = false;
    return HeadRead(&r->head, &rd, pt, count) && rd.U32(&r->timestamp) && rd.U32(&r->delay) &&
           rd.U32(&r->rate) && rd.U32(&r->loss) && rd.U32(&r->bandwidth);
  }
};

struct AfbGenericOps {
  using R = JexRtcpPsfbAfb;
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 15);
    r->subtype = 0;
    JexStringConstructDefault(&r->fci, a);
  }
  static void Destruct(R* r) { JexStringDestruct(&r->fci); }
  static bool Assign(R* r, const R* s) {
    if (JexStringAssign(&r->fci, &s->fci) == nullptr) return false;
    r->head = s->head;
    r->subtype = 0;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->fci.allocator; }
  static JexSizeT Length(const R* r) { return 12 + r->fci.length; }
  static bool Write(const R* r, JexString* out, bool padding) {
    return HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc) &&
           AppendBytes(out, &r->fci);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->subtype = 0;
    return HeadRead(&r->head, &rd, pt, count) && rd.Bytes(&r->fci, rd.Remaining());
  }
};

struct AbafbOps : FixedBase<JexRtcpPsfbAfbAbafb> {
  static void Init(R* r, JexAllocator*) {
    memset((void*)r, 0, sizeof(*r));
    HeadInit(&r->head, JEX_RTCP_PSFB, 15);
    r->subtype = 1;
  }
  static JexSizeT Length(const R*) { return 44; }
  static bool Write(const R* r, JexString* out, bool padding) {
    return JexRtcpPsfbAfbAbafbWritePacket((const JexRtcpPacket*)(const void*)r, out, padding);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    uint32_t diff = 0;
    r->subtype = 1;
    r->delayStamped = false;
    if (rd.Remaining() < 40) return false;
    if (!HeadRead(&r->head, &rd, pt, count) || !ReadId(&rd) || !rd.U32(&r->timestamp) ||
        !rd.U32(&r->delay) || !rd.U32(&r->rate) || !rd.U32(&r->loss) || !rd.U32(&r->abaRate) ||
        !rd.U32(&diff) || !rd.U32(&r->averageArrivalDifference))
      return false;
    r->averageDelayDifference = (int32_t)diff;
    return true;
  }
};

struct AlbrOps : FixedBase<JexRtcpPsfbAfbAlbr> {
  static void Init(R* r, JexAllocator*) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 15);
    r->subtype = 2;
    r->bitrate = 0;
  }
  static JexSizeT Length(const R*) { return 20; }
  static bool Write(const R* r, JexString* out, bool padding) {
    return HeadWrite(&r->head, out, padding, 20, r->head.mediaSsrc) && AppendId(out, 2) &&
           Append32(out, r->bitrate);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->subtype = 2;
    return rd.Remaining() >= 16 && HeadRead(&r->head, &rd, pt, count) && ReadId(&rd) &&
           rd.U32(&r->bitrate);
  }
};

JexSizeT ValueOctets(uint64_t v) {
  JexSizeT n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

struct ShowOps {
  using R = JexRtcpPsfbAfbShow;
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 15);
    r->subtype = 3;
    r->sequenceNumber = 0;
    VecInit(&r->items, a);
  }
  static void Destruct(R* r) { VecDestructPlain(&r->items); }
  static bool Assign(R* r, const R* s) {
    if (!VecAssignPlain(&r->items, &s->items)) return false;
    r->head = s->head;
    r->subtype = 3;
    r->sequenceNumber = s->sequenceNumber;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->items.allocator; }
  static JexSizeT Length(const R* r) {
    JexSizeT n = 17;
    for (const JexRtcpShowItem* i = r->items.begin; i != r->items.end; ++i)
      n += 1 + ValueOctets(i->value);
    return Pad4(n);
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    JexSizeT before = out->length;
    if (!HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc) || !AppendId(out, 3) ||
        !Append8(out, r->sequenceNumber))
      return false;
    for (const JexRtcpShowItem* i = r->items.begin; i != r->items.end; ++i) {
      JexSizeT n = ValueOctets(i->value);
      uint32_t header = ((i->key & 0x1F) << 3) | (uint32_t)(n - 1);
      // A header octet of 0 ends the list: key 0 cannot carry a one-octet
      // value, so such an item is refused rather than silently lost.
      if (header == 0) return false;
      if (!Append8(out, header)) return false;
      for (JexSizeT k = n; k-- > 0;)
        if (!Append8(out, (uint32_t)(i->value >> (8 * k)))) return false;
    }
    return AppendZeros(out, (4 - (out->length - before) % 4) % 4);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->subtype = 3;
    VecClearPlain(&r->items);
    if (!HeadRead(&r->head, &rd, pt, count) || !ReadId(&rd) || !rd.U8(&r->sequenceNumber))
      return false;
    while (!rd.AtEnd()) {
      uint8_t header = 0;
      rd.U8(&header);
      if (header == 0) {
        while (!rd.AtEnd()) {
          uint8_t z = 0;
          rd.U8(&z);
          if (z != 0) return false;
        }
        return true;
      }
      JexSizeT n = (header & 7u) + 1;
      if (rd.Remaining() < n) return false;
      JexRtcpShowItem item = {(uint32_t)(header >> 3), 0};
      for (JexSizeT k = 0; k < n; ++k) {
        uint8_t b = 0;
        rd.U8(&b);
        item.value = (item.value << 8) | b;
      }
      if (!VecPush(&r->items, item)) return false;
    }
    return true;
  }
};

struct ShowAckOps : FixedBase<JexRtcpPsfbAfbShowAck> {
  static void Init(R* r, JexAllocator*) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 15);
    r->subtype = 4;
    r->sequenceNumber = 0;
    r->showSenderSsrc = 0;
  }
  static JexSizeT Length(const R*) { return 24; }
  static bool Write(const R* r, JexString* out, bool padding) {
    return HeadWrite(&r->head, out, padding, 24, 0) && AppendId(out, 4) &&
           Append32(out, r->showSenderSsrc) && Append8(out, r->sequenceNumber) &&
           AppendZeros(out, 3);
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->subtype = 4;
    return rd.Remaining() >= 17 && HeadRead(&r->head, &rd, pt, count) && ReadId(&rd) &&
           rd.U32(&r->showSenderSsrc) && rd.U8(&r->sequenceNumber);
  }
};

void EntryDestruct(JexRtcpEntry* e) { JexStringDestruct(&e->data); }

struct EntryListOps {
  using R = JexRtcpPsfbAfbEntryList;
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 15);
    r->subtype = 5;
    VecInit(&r->entries, a);
  }
  static void Destruct(R* r) { VecDestruct(&r->entries, EntryDestruct); }
  static bool Assign(R* r, const R* s) {
    if (r == s) return true;
    JexVector<JexRtcpEntry> copy;
    VecInit(&copy, r->entries.allocator);
    if (!VecReserve(&copy, JexVectorGetSize(&s->entries))) return false;
    for (const JexRtcpEntry* e = s->entries.begin; e != s->entries.end; ++e) {
      JexRtcpEntry* d = copy.end;
      d->word = e->word;
      d->firstCode = e->firstCode;
      d->secondCode = e->secondCode;
      if (JexStringConstructCStrLen(&d->data, e->data.text, e->data.length, copy.allocator) ==
          nullptr) {
        VecDestruct(&copy, EntryDestruct);
        return false;
      }
      ++copy.end;
    }
    VecDestruct(&r->entries, EntryDestruct);
    r->entries = copy;
    r->head = s->head;
    r->subtype = 5;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->entries.allocator; }
  static JexSizeT Length(const R* r) {
    JexSizeT n = 16;
    for (const JexRtcpEntry* e = r->entries.begin; e != r->entries.end; ++e)
      n += 8 + Pad4(e->data.length);
    return n;
  }
  static bool Write(const R* r, JexString* out, bool padding) {
    if (JexVectorIsEmpty(&r->entries)) return false;
    if (!HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc) || !AppendId(out, 5))
      return false;
    for (const JexRtcpEntry* e = r->entries.begin; e != r->entries.end; ++e) {
      if (e->data.length > 65535) return false;
      if (!Append32(out, e->word) || !Append8(out, e->firstCode) || !Append8(out, e->secondCode) ||
          !Append16(out, (uint32_t)e->data.length) || !AppendBytes(out, &e->data) ||
          !AppendZeros(out, (4 - e->data.length % 4) % 4))
        return false;
    }
    return true;
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->subtype = 5;
    VecClear(&r->entries, EntryDestruct);
    if (!HeadRead(&r->head, &rd, pt, count) || !ReadId(&rd) || rd.AtEnd()) return false;
    while (!rd.AtEnd()) {
      JexRtcpEntry e;
      uint16_t d = 0;
      if (!rd.U32(&e.word) || !rd.U8(&e.firstCode) || !rd.U8(&e.secondCode) || !rd.U16(&d))
        return false;
      if (e.secondCode >= 128) return false;
      if (rd.Remaining() < Pad4(d)) return false;
      JexRtcpEntry* slot = VecGrowOne(&r->entries);
      if (slot == nullptr) return false;
      *slot = e;
      if (JexStringConstructCStrLen(&slot->data, (const char*)rd.bytes + rd.position, d,
                                    r->entries.allocator) == nullptr) {
        --r->entries.end;
        return false;
      }
      rd.position += Pad4(d);
    }
    return true;
  }
};

bool RembEncode(float bitrate, uint32_t* exponent, uint32_t* mantissa) {
  if (!(bitrate >= 0) || !isfinite(bitrate)) return false;
  int e = 0;
  double m = frexp((double)bitrate, &e);
  if (e <= 18) {
    *exponent = 0;
    *mantissa = (uint32_t)bitrate;
  } else {
    *mantissa = (uint32_t)(m * 262144.0);
    if (e - 18 > 63) return false;
    *exponent = (uint32_t)(e - 18);
  }
  return true;
}

struct RembOps {
  using R = JexRtcpPsfbAfbRemb;
  static void Init(R* r, JexAllocator* a) {
    HeadInit(&r->head, JEX_RTCP_PSFB, 15);
    r->subtype = JEX_RTCP_AFB_REMB;
    r->bitrate = 0;
    VecInit(&r->ssrcs, a);
  }
  static void Destruct(R* r) { VecDestructPlain(&r->ssrcs); }
  static bool Assign(R* r, const R* s) {
    if (!VecAssignPlain(&r->ssrcs, &s->ssrcs)) return false;
    r->head = s->head;
    r->subtype = JEX_RTCP_AFB_REMB;
    r->bitrate = s->bitrate;
    return true;
  }
  static JexAllocator* Allocator(const R* r) { return r->ssrcs.allocator; }
  static JexSizeT Length(const R* r) { return 20 + 4 * JexVectorGetSize(&r->ssrcs); }
  static bool Write(const R* r, JexString* out, bool padding) {
    uint32_t exponent = 0, mantissa = 0;
    JexSizeT n = JexVectorGetSize(&r->ssrcs);
    if (n > 255 || !RembEncode(r->bitrate, &exponent, &mantissa)) return false;
    if (!HeadWrite(&r->head, out, padding, Length(r), r->head.mediaSsrc) ||
        JexStringAppendCStrLen(out, "REMB", 4) == nullptr || !Append8(out, (uint32_t)n) ||
        !Append24(out, (exponent << 18) | (mantissa & 0x3FFFF)))
      return false;
    for (const uint32_t* s = r->ssrcs.begin; s != r->ssrcs.end; ++s)
      if (!Append32(out, *s)) return false;
    return true;
  }
  static bool Read(R* r, const JexString* in, JexSizeT start, JexSizeT end, uint32_t pt,
                   uint32_t count) {
    Reader rd(in, start, end);
    r->subtype = JEX_RTCP_AFB_REMB;
    VecClearPlain(&r->ssrcs);
    uint32_t id = 0, field = 0;
    uint8_t n = 0;
    if (!HeadRead(&r->head, &rd, pt, count) || !rd.U32(&id) || id != 0x52454D42u || !rd.U8(&n) ||
        !rd.U24(&field))
      return false;
    if (rd.Remaining() != 4 * (JexSizeT)n) return false;
    r->bitrate = (float)ldexp((double)(field & 0x3FFFF), (int)(field >> 18));
    for (uint8_t i = 0; i < n; ++i) {
      uint32_t s = 0;
      rd.U32(&s);
      if (!VecPush(&r->ssrcs, s)) return false;
    }
    return true;
  }
};

}  // namespace

namespace jexrtcp {
const JexRtcpPacketClass kCcfbClass = Kind<CcfbOps>::Table(14);
const JexRtcpPacketClass kTransportCcClass = Kind<TransportCcOps>::Table(15);
const JexRtcpPacketClass kOldAbafbClass = Kind<OldAbafbOps>::Table(30);
const JexRtcpPacketClass kAfbGenericClass = Kind<AfbGenericOps>::Table(0);
const JexRtcpPacketClass kAbafbClass = Kind<AbafbOps>::Table(1);
const JexRtcpPacketClass kAlbrClass = Kind<AlbrOps>::Table(2);
const JexRtcpPacketClass kShowClass = Kind<ShowOps>::Table(3);
const JexRtcpPacketClass kShowAckClass = Kind<ShowAckOps>::Table(4);
const JexRtcpPacketClass kEntryListClass = Kind<EntryListOps>::Table(5);
const JexRtcpPacketClass kRembClass = Kind<RembOps>::Table(JEX_RTCP_AFB_REMB);

const JexRtcpPacketClass* AfbClass(uint32_t subtype) {
  switch (subtype) {
    case 1:
      return &kAbafbClass;
    case 2:
      return &kAlbrClass;
    case 3:
      return &kShowClass;
    case 4:
      return &kShowAckClass;
    case 5:
      return &kEntryListClass;
    case JEX_RTCP_AFB_REMB:
      return &kRembClass;
    default:
      return &kAfbGenericClass;
  }
}
}  // namespace jexrtcp

uint32_t JexRtcpPsfbAfbGetSubtype(const JexString* input, JexSizeT start, JexSizeT end) {
  if (end > input->length || start > end || end - start < 12) return 0;
  const uint8_t* f = (const uint8_t*)input->text + start + 8;
  if (f[0] == 'Q' && f[1] == 'z') return (uint32_t)((f[2] << 8) | f[3]);
  if (memcmp(f, "REMB", 4) == 0) return JEX_RTCP_AFB_REMB;
  return 0;
}

const JexRtcpPacketClass* JexRtcpPsfbAfbGetClass(const JexRtcpPacket* packet) {
  return AfbClass(packet->afb.subtype);
}

JexRtcpPacket* JexRtcpRtpfbCcfbConstruct(JexRtcpPacket* packet, uint32_t senderSsrc, JexTime t,
                                         JexAllocator* allocator) {
  CcfbOps::Init(&packet->ccfb, allocator);
  packet->ccfb.head.senderSsrc = senderSsrc;
  packet->ccfb.reportTimestamp = JexRtcpNtpMiddle(t);
  return packet;
}

uint32_t JexRtcpNtpMiddle(JexTime t) {
  int64_t s = t / 1000000000;
  int64_t r = t - s * 1000000000;
  if (r < 0) {  // times before 1970 round down to the previous second
    r += 1000000000;
    s -= 1;
  }
  uint32_t seconds = (uint32_t)((uint64_t)s + kNtpOffsetSeconds);
  uint32_t fraction = (uint32_t)(((uint64_t)r << 32) / 1000000000u);
  return ((seconds & 0xFFFF) << 16) | (fraction >> 16);
}

JexRtcpCcfbBlock* JexRtcpRtpfbCcfbAddBlock(JexRtcpPacket* packet, uint32_t ssrc) {
  JexRtcpCcfbBlock* b = VecGrowOne(&packet->ccfb.blocks);
  if (b == nullptr) return nullptr;
  b->ssrc = ssrc;
  b->beginSequence = 0;
  VecInit(&b->metrics, packet->ccfb.blocks.allocator);
  return b;
}

bool JexRtcpRtpfbCcfbAddReport(JexRtcpCcfbBlock* block, uint16_t sequenceNumber, bool received,
                               uint8_t ecn, uint16_t ato) {
  JexSizeT n = JexVectorGetSize(&block->metrics);
  if (n == 0) {
    block->beginSequence = sequenceNumber;
  } else if (sequenceNumber != (uint16_t)(block->beginSequence + n)) {
    return false;
  }
  JexRtcpCcfbMetric m = {(uint8_t)(received ? 1 : 0), (uint8_t)(ecn & 3), (uint16_t)(ato & 0x1FFF)};
  return VecPush(&block->metrics, m);
}

JexRtcpPacket* JexRtcpRtpfbTransportCcConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                uint32_t mediaSsrc, uint8_t feedbackCount,
                                                JexAllocator* allocator) {
  TransportCcOps::Init(&packet->transportCc, allocator);
  packet->transportCc.head.senderSsrc = senderSsrc;
  packet->transportCc.head.mediaSsrc = mediaSsrc;
  packet->transportCc.feedbackCount = feedbackCount;
  return packet;
}

JexRtcpPacket* JexRtcpRtpfbTransportCcRefill(JexRtcpPacket* packet, uint32_t senderSsrc,
                                             uint32_t mediaSsrc, uint8_t feedbackCount) {
  JexVector<JexRtcpTransportCcResult> results = packet->transportCc.results;
  VecClearPlain(&results);
  TransportCcOps::Init(&packet->transportCc, results.allocator);
  packet->transportCc.results = results;
  packet->transportCc.head.senderSsrc = senderSsrc;
  packet->transportCc.head.mediaSsrc = mediaSsrc;
  packet->transportCc.feedbackCount = feedbackCount;
  return packet;
}

bool JexRtcpRtpfbTransportCcAddPacket(JexRtcpPacket* packet, bool received, uint16_t sequenceNumber,
                                      JexTime t) {
  JexRtcpRtpfbTransportCc* r = &packet->transportCc;
  if (JexVectorGetSize(&r->results) >= 65535) return false;
  bool first = JexVectorIsEmpty(&r->results);
  if (!received) {
    if (!VecPush(&r->results, JexRtcpTransportCcResult{0, 0, 0})) return false;
  } else if (t == INT64_MAX) {
    if (!VecPush(&r->results, JexRtcpTransportCcResult{1, 1, 0})) return false;
  } else {
    JexTime last = r->lastArrival;
    int32_t reference = r->referenceTime;
    if (last == INT64_MAX) {
      int64_t q = t / kTransportCcReferenceUnit;
      reference = (int32_t)(q & 0xFFFFFF);
      last = q * kTransportCcReferenceUnit;
    }
    int64_t d = t - last;
    if (d < kTransportCcMinDelta || d > kTransportCcMaxDelta) return false;
    if (!VecPush(&r->results, JexRtcpTransportCcResult{1, 1, (int16_t)(d / kTransportCcDeltaUnit)}))
      return false;
    r->referenceTime = reference;
    r->lastArrival = t;
  }
  if (first) r->baseSequence = sequenceNumber;
  return true;
}

JexSizeT JexRtcpRtpfbTransportCcGetPacketLength(const JexRtcpPacket* packet) {
  return TransportCcOps::Length(&packet->transportCc);
}

JexSizeT JexRtcpRtpfbTransportCcGetRemainingPackets(const JexRtcpPacket* packet, JexSizeT budget) {
  JexSizeT length = JexRtcpRtpfbTransportCcGetPacketLength(packet);
  return budget > length ? (budget - length) * 7 / 16 : 0;
}

JexRtcpPacket* JexRtcpRtpfbOldAbafbConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                             uint32_t timestamp, uint32_t delay, uint32_t rate,
                                             uint32_t loss, uint32_t bandwidth) {
  JexRtcpRtpfbOldAbafb* r = &packet->oldAbafb;
  OldAbafbOps::Init(r, nullptr);
  r->head.senderSsrc = senderSsrc;
  r->timestamp = timestamp;
  r->delay = delay;
  r->rate = rate;
  r->loss = loss;
  r->bandwidth = bandwidth;
  return packet;
}

JexRtcpPacket* JexRtcpRtpfbOldAbafbConstructTimed(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                  uint32_t timestamp, JexTime sendStamp,
                                                  uint32_t rate, uint32_t loss,
                                                  uint32_t bandwidth) {
  JexRtcpRtpfbOldAbafbConstruct(packet, senderSsrc, timestamp, 0, rate, loss, bandwidth);
  packet->oldAbafb.delayStamped = true;
  packet->oldAbafb.sendStamp = sendStamp;
  return packet;
}

uint32_t JexRtcpRtpfbOldAbafbGetDelay(const JexRtcpPacket* packet) {
  const JexRtcpRtpfbOldAbafb* r = &packet->oldAbafb;
  return StampDelay(r->delayStamped, r->delay, r->sendStamp);
}

JexRtcpPacket* JexRtcpPsfbAfbAbafbConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                            uint32_t timestamp, uint32_t delay, uint32_t rate,
                                            uint32_t loss, uint32_t abaRate,
                                            int32_t averageDelayDifference,
                                            uint32_t averageArrivalDifference) {
  JexRtcpPsfbAfbAbafb* r = &packet->abafb;
  AbafbOps::Init(r, nullptr);
  r->head.senderSsrc = senderSsrc;
  r->timestamp = timestamp;
  r->delay = delay;
  r->rate = rate;
  r->loss = loss;
  r->abaRate = abaRate;
  r->averageDelayDifference = averageDelayDifference;
  r->averageArrivalDifference = averageArrivalDifference;
  return packet;
}

JexRtcpPacket* JexRtcpPsfbAfbAbafbConstructTimed(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                 uint32_t timestamp, JexTime sendStamp,
                                                 uint32_t rate, uint32_t loss, uint32_t abaRate,
                                                 int32_t averageDelayDifference,
                                                 uint32_t averageArrivalDifference) {
  JexRtcpPsfbAfbAbafbConstruct(packet, senderSsrc, timestamp, 0, rate, loss, abaRate,
                               averageDelayDifference, averageArrivalDifference);
  packet->abafb.delayStamped = true;
  packet->abafb.sendStamp = sendStamp;
  return packet;
}

uint32_t JexRtcpPsfbAfbAbafbGetDelay(const JexRtcpPacket* packet) {
  const JexRtcpPsfbAfbAbafb* r = &packet->abafb;
  return StampDelay(r->delayStamped, r->delay, r->sendStamp);
}

bool JexRtcpPsfbAfbAbafbWritePacket(const JexRtcpPacket* packet, JexString* output, bool padding) {
  const JexRtcpPsfbAfbAbafb* r = &packet->abafb;
  if (r->averageArrivalDifference == 0)
    JEX_LOG_WARNING(JexRtcpFeedbackLogCategory,
                    "Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet.");
  return HeadWrite(&r->head, output, padding, 44, r->head.mediaSsrc) && AppendId(output, 1) &&
         Append32(output, r->timestamp) &&
         Append32(output, StampDelay(r->delayStamped, r->delay, r->sendStamp)) &&
         Append32(output, r->rate) && Append32(output, r->loss) && Append32(output, r->abaRate) &&
         Append32(output, (uint32_t)r->averageDelayDifference) &&
         Append32(output, r->averageArrivalDifference);
}

JexRtcpPacket* JexRtcpPsfbAfbAlbrConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                           uint32_t bitrate) {
  AlbrOps::Init(&packet->albr, nullptr);
  packet->albr.head.senderSsrc = senderSsrc;
  packet->albr.bitrate = bitrate;
  return packet;
}

JexRtcpPacket* JexRtcpPsfbAfbShowConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                           uint32_t mediaSsrc, uint8_t sequenceNumber,
                                           JexAllocator* allocator) {
  ShowOps::Init(&packet->show, allocator);
  packet->show.head.senderSsrc = senderSsrc;
  packet->show.head.mediaSsrc = mediaSsrc;
  packet->show.sequenceNumber = sequenceNumber;
  return packet;
}

JexRtcpPacket* JexRtcpPsfbAfbShowAckConstruct(JexRtcpPacket* packet, uint32_t mediaSourceSsrc,
                                              uint32_t showSenderSsrc, uint8_t sequenceNumber) {
  ShowAckOps::Init(&packet->showAck, nullptr);
  packet->showAck.head.senderSsrc = mediaSourceSsrc;
  packet->showAck.showSenderSsrc = showSenderSsrc;
  packet->showAck.sequenceNumber = sequenceNumber;
  return packet;
}

JexRtcpPacket* JexRtcpPsfbAfbEntryListConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                uint32_t mediaSsrc, JexAllocator* allocator) {
  EntryListOps::Init(&packet->entryList, allocator);
  packet->entryList.head.senderSsrc = senderSsrc;
  packet->entryList.head.mediaSsrc = mediaSsrc;
  return packet;
}

bool JexRtcpPsfbAfbEntryListAdd(JexRtcpPacket* packet, uint32_t word, uint8_t firstCode,
                                uint8_t secondCode, const void* data, JexSizeT length) {
  if (secondCode >= 128 || length > 65535) return false;
  JexVector<JexRtcpEntry>* v = &packet->entryList.entries;
  JexRtcpEntry* e = VecGrowOne(v);
  if (e == nullptr) return false;
  e->word = word;
  e->firstCode = firstCode;
  e->secondCode = secondCode;
  if (JexStringConstructCStrLen(&e->data, (const char*)data, length, v->allocator) == nullptr) {
    --v->end;
    return false;
  }
  return true;
}

namespace {

// A REMB's bounds: 1 to 255 sources, a bitrate its exponent and mantissa
// can carry.
bool RembWritable(float bitrate, JexSizeT n) {
  return n >= 1 && n <= 255 && bitrate >= 0 && isfinite(bitrate) &&
         (double)bitrate < 262143.0 * 9223372036854775808.0;
}

}  // namespace

JexRtcpPacket* JexRtcpPsfbAfbRembConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                           float bitrate, const JexVector<uint32_t>* ssrcs,
                                           JexAllocator* allocator) {
  if (!RembWritable(bitrate, JexVectorGetSize(ssrcs))) return nullptr;
  RembOps::Init(&packet->remb, allocator);
  if (JexRtcpPsfbAfbRembRefill(packet, senderSsrc, bitrate, ssrcs->begin,
                               JexVectorGetSize(ssrcs)) == nullptr) {
    RembOps::Destruct(&packet->remb);
    return nullptr;
  }
  return packet;
}

JexRtcpPacket* JexRtcpPsfbAfbRembRefill(JexRtcpPacket* packet, uint32_t senderSsrc, float bitrate,
                                        const uint32_t* ssrcs, JexSizeT n) {
  if (!RembWritable(bitrate, n) || !VecReserve(&packet->remb.ssrcs, n)) return nullptr;
  memcpy((void*)packet->remb.ssrcs.begin, (const void*)ssrcs, n * sizeof(uint32_t));
  packet->remb.ssrcs.end = packet->remb.ssrcs.begin + n;
  HeadInit(&packet->remb.head, JEX_RTCP_PSFB, 15);
  packet->remb.head.senderSsrc = senderSsrc;
  packet->remb.subtype = JEX_RTCP_AFB_REMB;
  packet->remb.bitrate = bitrate;
  return packet;
}
