// The demo's media router: repair. Media streams and their retransmission
// streams, each leg's send history and the resends from it, the asks for
// what a sender's leg lost, key frames asked of senders, and the tick that
// asks again.
#include "demo/router/zelkademorouter_impl.h"

using namespace zelkarouter;

// ---- Retransmission pairs (under the router lock)

namespace {

void Pair_(RouterSsrc* media, RouterSsrc* repair) {
  media->hasPair = true;
  media->pairedSsrc = repair->ssrc;
  repair->isRepair = true;
  repair->pairedSsrc = media->ssrc;
}

// Whether a leg's description names an rtx payload type on the transport.
bool OffersRtx_(const RouterTransport* t) {
  for (uint32_t i = 0; i < t->media.payloadTypeCount; ++i)
    if (strcasecmp(t->media.payloadTypes[i].name, "rtx") == 0) return true;
  return false;
}

// Whether the router asks a sender for the gaps of its stream by itself:
// where its leg negotiated rtx for the stream's codec (or told no codecs),
// or once a receiver has asked for its packets.
bool Nackable_(const RouterTransport* t, RouterSsrc* s) {
  if (s->nackable) return true;
  if (!t->mediaSet) return s->nackable = true;
  for (uint32_t i = 0; i < t->media.payloadTypeCount; ++i) {
    const ZelkaDemoRouterPayloadType* p = &t->media.payloadTypes[i];
    if (strcasecmp(p->name, "rtx") == 0 && p->associated == s->lastPayloadType)
      return s->nackable = true;
  }
  return false;
}

}  // namespace

namespace zelkarouter {

RouterSsrc* PairOf_(ZelkaDemoRouter* r, const RouterSsrc* s) {
  if (!s->hasPair && !s->isRepair) return nullptr;
  RouterSsrc* other = FindSsrc_(r, s->pairedSsrc);
  return other != nullptr && other->owner == s->owner ? other : nullptr;
}

// A new SSRC of a transport paired as its leg's description pairs it. The
// router asks the sender of a paired stream for its gaps only where the
// leg offered rtx as well: a pair without it resends nothing (an audio
// source announcing one still keeps no history), and every ask would go
// unanswered.
void PairFromMedia_(RouterTransport* t, RouterSsrc* s) {
  if (!t->mediaSet) return;
  for (uint32_t i = 0; i < t->media.streamCount; ++i) {
    const ZelkaDemoRouterStreamPair* p = &t->media.streams[i];
    if (p->ssrc == p->retransmissionSsrc) continue;
    if (p->ssrc == s->ssrc) {
      s->hasPair = true;
      s->pairedSsrc = p->retransmissionSsrc;
      if (OffersRtx_(t)) s->nackable = true;
    } else if (p->retransmissionSsrc == s->ssrc) {
      s->isRepair = true;
      s->pairedSsrc = p->ssrc;
    }
  }
}

// An RTX packet of an unpaired SSRC: it repairs the transport's stream
// whose last payload type is the one rtx names.
void LearnPair_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* repair, uint8_t apt) {
  for (uint32_t i = 0; i < r->ssrcCount; ++i) {
    RouterSsrc* m = &r->ssrcs[i];
    if (m == repair || m->owner != t || m->isRepair || m->hasPair || m->lastPayloadType != apt)
      continue;
    Pair_(m, repair);
    m->nackable = true;
    JEX_LOG_INFO(Cat_(), "router: %s/%s resends ssrc %u on ssrc %u", t->leg->id, t->name, m->ssrc,
                 repair->ssrc);
    return;
  }
}

}  // namespace zelkarouter

// ---- Send histories

namespace {

// Slots and bytes for a history of `capacity` packets, within the budget
// of all histories; false with nothing allocated.
bool AllocateHistory_(ZelkaDemoRouter* r, uint32_t capacity, RouterHistorySlot** slots,
                      uint8_t** bytes) {
  const size_t size = (size_t)capacity * (sizeof(RouterHistorySlot) + ROUTER_HISTORY_SLOT_BYTES);
  if (r->historyBytes + size > ROUTER_HISTORY_BUDGET) return false;
  *slots = (RouterHistorySlot*)JexAllocatorAllocate(Heap_(), capacity * sizeof(RouterHistorySlot));
  *bytes = (uint8_t*)JexAllocatorAllocate(Heap_(), (size_t)capacity * ROUTER_HISTORY_SLOT_BYTES);
  if (*slots == nullptr || *bytes == nullptr) {
    if (*slots != nullptr)
      JexAllocatorDeallocate(Heap_(), *slots, capacity * sizeof(RouterHistorySlot));
    if (*bytes != nullptr)
      JexAllocatorDeallocate(Heap_(), *bytes, (size_t)capacity * ROUTER_HISTORY_SLOT_BYTES);
    return false;
  }
  memset((void*)*slots, 0, capacity * sizeof(RouterHistorySlot));
  r->historyBytes += size;
  return true;
}

void FreeHistory_(ZelkaDemoRouter* r, uint32_t capacity, RouterHistorySlot* slots, uint8_t* bytes) {
  JexAllocatorDeallocate(Heap_(), slots, capacity * sizeof(RouterHistorySlot));
  JexAllocatorDeallocate(Heap_(), bytes, (size_t)capacity * ROUTER_HISTORY_SLOT_BYTES);
  r->historyBytes -= (size_t)capacity * (sizeof(RouterHistorySlot) + ROUTER_HISTORY_SLOT_BYTES);
}

// Doubles a history that holds less than ROUTER_HISTORY_TIME of its
// stream; false (the history as it was) at its bound.
bool GrowHistory_(ZelkaDemoRouter* r, RouterOut* o) {
  if (o->capacity >= ROUTER_HISTORY_MOST) return false;
  const uint32_t capacity = o->capacity * 2;
  RouterHistorySlot* slots;
  uint8_t* bytes;
  if (!AllocateHistory_(r, capacity, &slots, &bytes)) return false;
  for (uint32_t i = 0; i < o->capacity; ++i) {
    const RouterHistorySlot* from = &o->slots[i];
    if (from->length == 0) continue;
    const uint32_t k = from->seq & (capacity - 1);
    slots[k] = *from;
    memcpy(bytes + (size_t)k * ROUTER_HISTORY_SLOT_BYTES,
           o->bytes + (size_t)i * ROUTER_HISTORY_SLOT_BYTES, from->length);
  }
  FreeHistory_(r, o->capacity, o->slots, o->bytes);
  o->slots = slots;
  o->bytes = bytes;
  o->capacity = capacity;
  return true;
}

// The leg's rtx payload type for its payload type `pt`; -1 without one.
int32_t RepairPayloadType_(const RouterTransport* to, uint8_t pt) {
  if (!to->mediaSet) return -1;
  for (uint32_t i = 0; i < to->media.payloadTypeCount; ++i) {
    const ZelkaDemoRouterPayloadType* e = &to->media.payloadTypes[i];
    if (strcasecmp(e->name, "rtx") == 0 && e->associated == pt) return e->payloadType;
  }
  return -1;
}

// Sends a packet of a leg's history again: as RTX (RFC 4588) on the leg's
// own rtx payload type and the stream's retransmission SSRC where both are
// known, else as it was sent (the receiver's SRTP takes a late packet of
// its window). Not again within the leg's round trip (5 ms at least): a
// NACK that comes sooner was sent before the resend could have reached
// the leg, so it asks again for what is already on its way (receivers
// repeat their NACKs until the packet comes). A tail probe (`probe`) goes
// only as RTX and only for a packet not resent yet: as the packet it was,
// it would be a replay to a receiver that has it.
void Resend_(ZelkaDemoRouter* r, RouterOut* o, RouterHistorySlot* slot, RouterSsrc* media,
             JexTime now, bool probe = false) {
  RouterTransport* to = o->to;
  JexTime guard = LegRoundTrip_(r, to->leg);
  if (guard < 5 * ROUTER_MS) guard = 5 * ROUTER_MS;
  if (probe && slot->resentAt != 0) return;
  if (slot->resentAt != 0 && now - slot->resentAt < guard) {
    ++r->counters.resendsHeld;
    if (o->record != nullptr) ++o->record->report.held;
    return;
  }
  const uint8_t* p = o->bytes + (size_t)(slot - o->slots) * ROUTER_HISTORY_SLOT_BYTES;
  size_t n = slot->length;
  const int32_t rtxType = media->hasPair ? RepairPayloadType_(to, p[1] & 0x7F) : -1;
  if (probe && rtxType < 0) return;
  if (rtxType >= 0) {
    size_t offset = 0, length = 0;
    ZelkaRouterRtpPayload(p, n, &offset, &length);
    uint8_t* q = r->repairScratch;
    memcpy(q, p, offset);
    q[0] = (uint8_t)(q[0] & ~0x20);  // no padding
    q[1] = (uint8_t)((p[1] & 0x80) | rtxType);
    const uint16_t seq = NextRepairSeq_(r, o, media);
    q[2] = (uint8_t)(seq >> 8), q[3] = (uint8_t)seq;
    Put32_(q + 8, media->pairedSsrc);
    q[offset] = p[2], q[offset + 1] = p[3];  // the original sequence number
    memcpy(q + offset + 2, p + offset, length);
    p = q;
    n = offset + 2 + length;
  }
  // An RTX is a packet of its own on the leg's path: the leg's next
  // transport-wide number (written into the router's copy). A resend as
  // the packet it was keeps every byte, its number too: SRTP protects an
  // index it used before only for the same packet.
  if (rtxType >= 0) StampWide_(to, r->repairScratch, n);
  JexSocketBuffer piece = {p, n};
  if (!to->dtls->ops->protectRtp(to->dtls, &piece, 1)) {
    ++r->counters.sendFailures;
    return;
  }
  ++to->leg->stats.rtpOut;
  to->leg->stats.bytesOut += n;
  slot->resentAt = now;
  if (probe) {
    ++r->counters.tailProbes;
    if (o->record != nullptr) ++o->record->report.tailProbes;
    return;
  }
  ++r->counters.resentFromHistory;
  if (rtxType >= 0) ++r->counters.resentAsRtx;
  if (o->record != nullptr) {
    ++o->record->report.resent;
    if (rtxType >= 0) ++o->record->report.resentAsRtx;
  }
}

// After a resend of `slot` from a leg's history: when the slot's packet
// is among the last ROUTER_TAIL_RUN the leg was sent, and nothing has been
// sent after them for ROUTER_TAIL_QUIET and half the leg's round trip (a
// stream that stopped), the
// receiver asked for the first packet of a tail it lost, and the rest of
// that tail goes again with it (a packet resent within the leg's round
// trip is held as ever).
void ResendTail_(ZelkaDemoRouter* r, RouterOut* o, RouterHistorySlot* slot, RouterSsrc* media,
                 JexTime now) {
  RouterHistorySlot* tail[ROUTER_TAIL_RUN];
  uint32_t count = 0;
  RouterHistorySlot* last = slot;
  for (uint16_t k = 1; k <= ROUTER_TAIL_RUN + 1; ++k) {
    const uint16_t seq = (uint16_t)(slot->seq + k);
    RouterHistorySlot* next = &o->slots[seq & (o->capacity - 1)];
    if (next->length == 0 || next->seq != seq || next->sentAt < last->sentAt) break;
    if (k > ROUTER_TAIL_RUN) return;  // more came after it: not the tail
    tail[count++] = next;
    last = next;
  }
  if (count == 0 || now - last->sentAt < ROUTER_TAIL_QUIET + LegRoundTrip_(r, o->to->leg) / 2)
    return;
  for (uint32_t i = 0; i < count; ++i) Resend_(r, o, tail[i], media, now);
}

// The resend figures of what a receiving leg is sent of an SSRC: the
// record it had (a leg sent the stream again on a new transport goes on
// counting) or a new one; null when the table is full.
RouterResendRecord* ResendRecord_(ZelkaDemoRouter* r, const RouterTransport* to, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->resendRecordCount; ++i) {
    RouterResendRecord* k = &r->resendRecords[i];
    if (k->report.ssrc == ssrc && strcmp(k->report.receiverLegId, to->leg->id) == 0) return k;
  }
  if (r->resendRecordCount == ROUTER_MAX_RESEND_RECORDS) return nullptr;
  RouterResendRecord* k = &r->resendRecords[r->resendRecordCount++];
  memset((void*)k, 0, sizeof *k);
  const RouterSsrc* s = FindSsrc_(r, ssrc);
  snprintf(k->report.receiverLegId, sizeof k->report.receiverLegId, "%s", to->leg->id);
  snprintf(k->report.legId, sizeof k->report.legId, "%s", s != nullptr ? s->owner->leg->id : "");
  snprintf(k->report.content, sizeof k->report.content, "%s", to->name);
  k->report.ssrc = ssrc;
  return k;
}

}  // namespace

namespace zelkarouter {

RouterOut* FindOut_(ZelkaDemoRouter* r, const RouterTransport* to, uint32_t ssrc) {
  for (uint32_t i = 0; i < r->outCount; ++i)
    if (r->outs[i]->to == to && r->outs[i]->ssrc == ssrc) return r->outs[i];
  return nullptr;
}

// The leg's history of a stream, made on its first packet; null (the
// stream then goes without one) when the table or the budget is full.
RouterOut* Out_(ZelkaDemoRouter* r, RouterTransport* to, uint32_t ssrc) {
  RouterOut* o = FindOut_(r, to, ssrc);
  if (o != nullptr) return o;
  if (r->outCount < ROUTER_MAX_OUTS)
    o = (RouterOut*)JexAllocatorAllocate(Heap_(), sizeof(RouterOut));
  if (o != nullptr) {
    memset((void*)o, 0, sizeof *o);
    if (!AllocateHistory_(r, ROUTER_HISTORY_FIRST, &o->slots, &o->bytes)) {
      JexAllocatorDeallocate(Heap_(), o, sizeof *o);
      o = nullptr;
    }
  }
  if (o == nullptr) {
    if (!r->outsFullLogged)
      JEX_LOG_WARNING(Cat_(), "router: no send history for ssrc %u to %s (tables or memory full)",
                      ssrc, to->leg->id);
    r->outsFullLogged = true;
    return nullptr;
  }
  o->to = to;
  o->ssrc = ssrc;
  o->capacity = ROUTER_HISTORY_FIRST;
  o->lastFir = -1;
  o->record = ResendRecord_(r, to, ssrc);
  r->outs[r->outCount++] = o;
  return o;
}

// Keeps a packet sent to a leg (its pieces, in the leg's numbers).
void Remember_(ZelkaDemoRouter* r, RouterTransport* to, uint32_t ssrc,
               const JexSocketBuffer* pieces, size_t count, uint16_t seq) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) n += pieces[i].length;
  if (n > ROUTER_HISTORY_SLOT_BYTES) return;
  RouterOut* o = Out_(r, to, ssrc);
  if (o == nullptr) return;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  RouterHistorySlot* slot = &o->slots[seq & (o->capacity - 1)];
  if (slot->length != 0 && slot->seq != seq && now - slot->sentAt < ROUTER_HISTORY_TIME &&
      GrowHistory_(r, o))
    slot = &o->slots[seq & (o->capacity - 1)];
  uint8_t* at = o->bytes + (size_t)(slot - o->slots) * ROUTER_HISTORY_SLOT_BYTES;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].length > 0) memcpy(at, pieces[i].data, pieces[i].length);
    at += pieces[i].length;
  }
  slot->seq = seq;
  slot->length = (uint16_t)n;
  slot->sentAt = now;
  slot->resentAt = 0;
  slot->late = o->newestSet && (int16_t)(uint16_t)(seq - o->newestSeq) <= 0;
  if (now - o->lossWindowAt >= ROUTER_PROBE_FRESH) {
    o->lastWindowSent = now - o->lossWindowAt < 2 * ROUTER_PROBE_FRESH ? o->windowSent : 0;
    o->lastWindowLost = now - o->lossWindowAt < 2 * ROUTER_PROBE_FRESH ? o->windowLost : 0;
    o->lastWindowBytes = now - o->lossWindowAt < 2 * ROUTER_PROBE_FRESH ? o->windowBytes : 0;
    o->windowSent = o->windowLost = 0;
    o->windowBytes = 0;
    o->lossWindowAt = now;
  }
  ++o->windowSent;
  o->windowBytes += n;
  // The newest packet the leg was sent: a picture's end is probed later,
  // anything after it shows the receiver what it lost before.
  if (!slot->late) {
    o->newestSet = true;
    o->newestSeq = seq;
    o->probeFrom =
        pieces[0].length > 1 && (((const uint8_t*)pieces[0].data)[1] & 0x80) != 0 ? now : 0;
  }
}

// Whether the leg's receiver leaves room for probes (ROUTER_PROBE_HEADROOM):
// true without a fresh REMB of it for the stream.
static bool RoomForProbes_(const RouterOut* o, const RouterSsrc* media, JexTime now) {
  const RouterRemb* remb = nullptr;
  for (const RouterRemb& e : media->rembs)
    if (e.from == o->to && now - e.at < ROUTER_REMB_FRESH) remb = &e;
  if (remb == nullptr) return true;
  JexTime span = now - o->lossWindowAt + (o->lastWindowSent != 0 ? ROUTER_PROBE_FRESH : 0);
  if (span < 100 * ROUTER_MS) span = 100 * ROUTER_MS;
  const double sentRate = (double)(o->windowBytes + o->lastWindowBytes) * 8 * 1e9 / (double)span;
  return (double)remb->bitrate * 100 >= sentRate * ROUTER_PROBE_HEADROOM;
}

// Under the router lock, on the repair tick: the tail probes due. The last
// packet of a picture sent to a leg that has asked for the stream's
// packets within ROUTER_PROBE_FRESH goes again as RTX, once nothing else
// of the stream has followed it for ROUTER_PROBE_WAIT; not while the leg's
// path holds a queue (its losses are then its bottleneck's, which more
// packets would feed).
void SendTailProbes_(ZelkaDemoRouter* r, JexTime now) {
  for (uint32_t i = 0; i < r->outCount; ++i) {
    RouterOut* o = r->outs[i];
    if (o->probeFrom == 0 || now - o->probeFrom < ROUTER_PROBE_WAIT) continue;
    o->probeFrom = 0;
    const uint64_t lost = (uint64_t)(o->windowLost + o->lastWindowLost) * 1000,
                   sent = o->windowSent + o->lastWindowSent;
    if (o->nackedAt == 0 || now - o->nackedAt > ROUTER_PROBE_FRESH || !o->to->connected ||
        o->to->closed || LegQueueing_(r, o->to->leg) || lost < sent * ROUTER_PROBE_LOSS_LEAST ||
        lost > sent * ROUTER_PROBE_LOSS_SHARE)
      continue;
    RouterSsrc* media = FindSsrc_(r, o->ssrc);
    if (media != nullptr && !RoomForProbes_(o, media, now)) continue;
    RouterHistorySlot* slot = &o->slots[o->newestSeq & (o->capacity - 1)];
    if (media == nullptr || slot->length == 0 || slot->seq != o->newestSeq) continue;
    Resend_(r, o, slot, media, now, true);
  }
}

// Frees the histories a closing transport is sent or whose stream it sends.
void ReleaseOuts_(ZelkaDemoRouter* r, RouterTransport* t) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r->outCount; ++i) {
    RouterOut* o = r->outs[i];
    const RouterSsrc* s = FindSsrc_(r, o->ssrc);
    if (o->to == t || (s != nullptr && s->owner == t)) {
      FreeHistory_(r, o->capacity, o->slots, o->bytes);
      JexAllocatorDeallocate(Heap_(), o, sizeof *o);
      continue;
    }
    r->outs[kept++] = o;
  }
  r->outCount = kept;
  for (uint32_t i = 0; i < r->ssrcCount; ++i)
    for (RouterRemb& e : r->ssrcs[i].rembs)
      if (e.from == t) e = RouterRemb{};
}

// The next number of a leg's retransmission stream of a media stream: the
// router numbers that stream for each leg itself (its own RTX and the
// sender's FEC on it), from past anything the sender sent on it.
uint16_t NextRepairSeq_(ZelkaDemoRouter* r, RouterOut* o, const RouterSsrc* media) {
  if (!o->repairSeqSet) {
    const RouterSsrc* repair = PairOf_(r, media);
    o->repairSeq = repair != nullptr && repair->seqStarted
                       ? (uint16_t)(repair->highest + 1)
                       : (uint16_t)(media->ssrc ^ ROUTER_OWN_SSRC);
    o->repairSeqSet = true;
  }
  return o->repairSeq++;
}

}  // namespace zelkarouter

// ---- Upstream losses

namespace {

// The common header of a feedback packet from the router's SSRC naming a
// media SSRC; its length is the writer's to set.
void FeedbackHead_(uint8_t* out, uint8_t format, uint8_t type, uint32_t media) {
  out[0] = (uint8_t)(0x80 | format);
  out[1] = type;
  out[2] = out[3] = 0;
  Put32_(out + 4, ROUTER_OWN_SSRC);
  Put32_(out + 8, media);
}

// Writes a generic NACK from the router's SSRC for one media SSRC into
// r->nackScratch: each number asked for joins the entry before it when
// within its 16 (a packet id and a bitmask of the 16 after it), else
// opens an entry; numbers past the scratch's room are left out.
struct NackWriter {
  uint8_t* out;
  size_t room, at = 12;
  uint16_t pid = 0, mask = 0;
  bool open = false;
  NackWriter(ZelkaDemoRouter* r, uint32_t media)
      : out(r->nackScratch), room(sizeof r->nackScratch) {
    FeedbackHead_(out, 1, ZELKA_ROUTER_RTCP_RTPFB, media);
  }
  void Close() {
    if (!open || at + 4 > room) return;
    out[at] = (uint8_t)(pid >> 8), out[at + 1] = (uint8_t)pid;
    out[at + 2] = (uint8_t)(mask >> 8), out[at + 3] = (uint8_t)mask;
    at += 4;
  }
  void Put(uint16_t seq) {
    const uint16_t distance = (uint16_t)(seq - pid);
    if (open && distance >= 1 && distance <= 16) {
      mask = (uint16_t)(mask | (1u << (distance - 1)));
      return;
    }
    Close();
    pid = seq;
    mask = 0;
    open = true;
  }
  // The packet's length; 0 when nothing was put.
  size_t Finish() {
    Close();
    open = false;
    if (at == 12) return 0;
    const size_t words = at / 4 - 1;
    out[2] = (uint8_t)(words >> 8);
    out[3] = (uint8_t)words;
    return at;
  }
};

// Calls `each` with every sequence number a generic NACK (`q`, `length`
// bytes) asks for, in order.
template <typename Each>
void ForEachNacked_(const uint8_t* q, size_t length, Each each) {
  for (size_t i = 12; i + 4 <= length; i += 4) {
    const uint16_t first = (uint16_t)(q[i] << 8 | q[i + 1]);
    const uint16_t bits = (uint16_t)(q[i + 2] << 8 | q[i + 3]);
    for (uint32_t k = 0; k <= 16; ++k)
      if (k == 0 || (bits & (1u << (k - 1))) != 0) each((uint16_t)(first + k));
  }
}

bool Seen_(const RouterSsrc* s, uint16_t seq) {
  const uint32_t k = seq % ROUTER_SEEN_WINDOW;
  return (s->seen[k / 64] >> (k % 64)) & 1u;
}
void SetSeen_(RouterSsrc* s, uint16_t seq, bool on) {
  const uint32_t k = seq % ROUTER_SEEN_WINDOW;
  const uint64_t bit = (uint64_t)1 << (k % 64);
  s->seen[k / 64] = on ? s->seen[k / 64] | bit : s->seen[k / 64] & ~bit;
}

RouterMissing* FindMissing_(RouterSsrc* s, uint16_t seq) {
  RouterMissing* m = &s->missing[seq % ROUTER_MISSING_SLOTS];
  return m->used && m->seq == seq ? m : nullptr;
}

// An asked-for packet of a stream given up. The sender that lets
// ROUTER_UNANSWERED_LIMIT of them go by in a row is asked once in a while
// only, which is logged once each time it begins: on a leg that lost a
// burst at once its receivers go unrepaired until the sender answers again.
void GiveUp_(ZelkaDemoRouter* r, RouterSsrc* s) {
  ++r->counters.upstreamGivenUp;
  if (++s->unanswered == ROUTER_UNANSWERED_LIMIT)
    JEX_LOG_INFO(Cat_(),
                 "router: %s/%s: ssrc %u answered none of %u asks in a row; asked once a second "
                 "until it answers",
                 s->owner->leg->id, s->owner->name, s->ssrc, (unsigned)ROUTER_UNANSWERED_LIMIT);
}

// Notes a packet not come; one older in its slot is given up.
RouterMissing* AddMissing_(ZelkaDemoRouter* r, RouterSsrc* s, uint16_t seq, JexTime now) {
  RouterMissing* m = &s->missing[seq % ROUTER_MISSING_SLOTS];
  if (m->used && m->seq == seq) return m;
  if (!m->used) {
    ++s->missingCount;
  } else if (m->tries > 0) {
    GiveUp_(r, s);
  }
  *m = RouterMissing{now, 0, seq, 0, true};
  return m;
}

void DropMissing_(RouterSsrc* s, RouterMissing* m) {
  m->used = false;
  --s->missingCount;
}

// The time between two asks for a packet of a stream: its sender's own
// leg's round trip and a quarter (for its jitter), which is also the
// round trip the sender measures (the reports it gets are rewritten to
// it), within which a sender takes a second NACK of a packet it has just
// resent for the same loss and ignores it; 20 ms at least.
JexTime AskInterval_(const ZelkaDemoRouter* r, const RouterSsrc* s) {
  const JexTime up = LegRoundTrip_(r, s->owner->leg);
  const JexTime interval = up + up / 4 + 5 * ROUTER_MS;
  return interval < 20 * ROUTER_MS ? 20 * ROUTER_MS : interval;
}

// Whether a missing packet may be asked for now: not yet asked, or asked
// `interval` ago and still within the tries.
bool AskDue_(const RouterMissing* m, JexTime interval, JexTime now) {
  if (m->askedAt == 0) return true;
  return m->tries < ROUTER_ASK_TRIES && now - m->askedAt >= interval;
}

// Sends one NACK from the router's SSRC for the packets in `seqs` to the
// stream's sender, and notes them asked.
void AskUpstream_(ZelkaDemoRouter* r, RouterSsrc* s, const uint16_t* seqs, uint32_t count,
                  JexTime now) {
  if (count == 0) return;
  // A sender that answers none of the asks is asked once in a while only
  // (it may start answering); the packets stay missing, so its receivers'
  // NACKs join them rather than ask again.
  if (s->unanswered >= ROUTER_UNANSWERED_LIMIT && s->lastAskAt != 0 &&
      now - s->lastAskAt < ROUTER_ASK_DEADLINE) {
    r->counters.upstreamNotAsked += count;
    return;
  }
  s->lastAskAt = now;
  NackWriter nack(r, s->ssrc);
  for (uint32_t i = 0; i < count; ++i) {
    nack.Put(seqs[i]);
    RouterMissing* m = FindMissing_(s, seqs[i]);
    if (m != nullptr) {
      m->askedAt = now;
      ++m->tries;
    }
  }
  const size_t n = nack.Finish();
  RouterTransport* owner = s->owner;
  if (n == 0 || !owner->connected) return;
  if (!owner->dtls->ops->protectRtcp(owner->dtls, r->nackScratch, n)) {
    ++r->counters.sendFailures;
    return;
  }
  ++owner->leg->stats.rtcpOut;
  owner->leg->stats.bytesOut += n;
  r->counters.upstreamAsked += count;
}

// The packets of a stream that are due to be asked for again; those past
// their tries or the deadline are given up.
uint32_t DueAgain_(ZelkaDemoRouter* r, RouterSsrc* s, JexTime now, uint16_t* seqs, uint32_t most) {
  if (s->missingCount == 0) return 0;
  const JexTime interval = AskInterval_(r, s);
  uint32_t count = 0;
  for (RouterMissing& m : s->missing) {
    if (!m.used) continue;
    if (now - m.since > ROUTER_ASK_DEADLINE ||
        (m.tries >= ROUTER_ASK_TRIES && now - m.askedAt > ROUTER_ASK_DEADLINE / 2)) {
      if (m.tries > 0) GiveUp_(r, s);
      DropMissing_(s, &m);
      continue;
    }
    if (m.askedAt != 0 && count < most && AskDue_(&m, interval, now)) seqs[count++] = m.seq;
  }
  return count;
}

enum RouterArrival { kArrivalNew, kArrivalLate, kArrivalDuplicate };

// What a packet of a sender stream is: new (the gaps it leaves before it
// go to `gaps`), late (a gap filled: reordered or repaired) or a
// duplicate of one already forwarded. A jump of more than the window
// either way is a sender that started again; a repair from further back
// than the window is taken for a duplicate (too late for any receiver).
RouterArrival NoteArrival_(ZelkaDemoRouter* r, RouterSsrc* s, uint16_t seq, bool repaired,
                           JexTime now, uint16_t* gaps, uint32_t* gapCount, uint32_t most) {
  *gapCount = 0;
  const int32_t ahead = (int16_t)(uint16_t)(seq - s->highest);
  if (s->seqStarted && repaired && -ahead >= ROUTER_SEEN_WINDOW) return kArrivalDuplicate;
  // A sender whose stream comes back after a jump too long to ask for (an
  // outage, or a start again) did not leave the asks made meanwhile
  // unanswered: its receivers' asks reach it at once again.
  if (!s->seqStarted || ahead > ROUTER_MISSING_SLOTS || -ahead >= ROUTER_SEEN_WINDOW) {
    s->unanswered = 0;
    s->lastAskAt = 0;
  }
  if (!s->seqStarted || ahead > ROUTER_SEEN_WINDOW || -ahead >= ROUTER_SEEN_WINDOW) {
    s->seqStarted = true;
    memset(s->seen, 0, sizeof s->seen);
    for (RouterMissing& m : s->missing) m.used = false;
    s->missingCount = 0;
    s->highest = seq;
    SetSeen_(s, seq, true);
    return kArrivalNew;
  }
  if (ahead > 0) {
    for (uint16_t k = (uint16_t)(s->highest + 1); k != seq; ++k) {
      SetSeen_(s, k, false);
      if (ahead > ROUTER_MISSING_SLOTS) continue;
      RouterMissing* m = AddMissing_(r, s, k, now);
      if (m->askedAt == 0 && *gapCount < most) gaps[(*gapCount)++] = k;
    }
    // A number falling out of the window behind is no longer missing.
    RouterMissing* old = FindMissing_(s, (uint16_t)(seq - ROUTER_SEEN_WINDOW));
    if (old != nullptr) DropMissing_(s, old);
    // Asked for before it was due (a receiver's ask past the newest, for
    // a tail it lost): a resend of it is the sender's answer.
    RouterMissing* self = FindMissing_(s, seq);
    if (self != nullptr) {
      if (repaired && self->askedAt != 0) {
        ++r->counters.upstreamRepaired;
        s->unanswered = 0;
      }
      DropMissing_(s, self);
    }
    s->highest = seq;
    SetSeen_(s, seq, true);
    return kArrivalNew;
  }
  if (Seen_(s, seq)) return kArrivalDuplicate;
  SetSeen_(s, seq, true);
  RouterMissing* m = FindMissing_(s, seq);
  if (m != nullptr) {
    if (m->askedAt != 0) {
      ++r->counters.upstreamRepaired;
      s->unanswered = 0;
    }
    DropMissing_(s, m);
  }
  return kArrivalLate;
}

}  // namespace

namespace zelkarouter {

// A receiver's NACK (`q`, `length` bytes) for a media stream of another
// leg: what its history holds is sent again at once; for the rest, which
// the router never got, the sender is asked once for all receivers
// (asks for a packet already asked within the sender's round trip join
// that ask). A limited stream's NACK names the leg's numbers.
void AnswerNack_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* s, const uint8_t* q,
                 size_t length, JexTime now) {
  RouterOut* o = FindOut_(r, t, s->ssrc);
  RouterRewrite* w = FindRewrite_(r, t, s->ssrc);
  s->nackable = true;
  const JexTime interval = AskInterval_(r, s);
  uint16_t ask[256];
  uint32_t count = 0;
  bool pastNewest = false;
  uint16_t farthest = 0;  // the farthest number asked for past the newest
  ForEachNacked_(q, length, [&](uint16_t leg) {
    RouterHistorySlot* slot = o != nullptr ? &o->slots[leg & (o->capacity - 1)] : nullptr;
    if (slot != nullptr && slot->length != 0 && slot->seq == leg &&
        now - slot->sentAt < 2 * ROUTER_HISTORY_TIME) {
      // Lost on this leg, its pictures' ends are probed for a while; not a
      // packet that came late from upstream, which the leg's NACK crossed.
      if (!slot->late) {
        o->nackedAt = now;
        if (slot->resentAt == 0) ++o->windowLost;  // its first ask (receivers repeat theirs)
      }
      Resend_(r, o, slot, s, now);
      ResendTail_(r, o, slot, s, now);
      return;
    }
    uint16_t seq = leg;
    if (w != nullptr && !SenderSeq_(w, leg, &seq)) return;
    const int32_t ahead = (int16_t)(uint16_t)(seq - s->highest);
    if (!s->seqStarted || ahead > ROUTER_ASK_AHEAD || -ahead >= ROUTER_SEEN_WINDOW ||
        (ahead <= 0 && Seen_(s, seq))) {
      ++r->counters.historyMisses;
      if (o != nullptr) ++o->unrepaired;
      return;
    }
    RouterMissing* m = AddMissing_(r, s, seq, now);
    if (AskDue_(m, interval, now) && count < sizeof ask / sizeof ask[0]) {
      ask[count++] = seq;
      if (ahead > 0 && (!pastNewest || (int16_t)(uint16_t)(seq - farthest) > 0)) {
        pastNewest = true;
        farthest = seq;
      }
    } else {
      ++r->counters.upstreamAbsorbed;
    }
  });
  // The numbers after the farthest one asked for past the newest go in the
  // same NACK entry, untracked: the sender resends those it sent and
  // ignores the rest, and what comes is new to every leg.
  for (uint16_t k = 1; pastNewest && k <= ROUTER_TAIL_RUN && count < sizeof ask / sizeof ask[0];
       ++k) {
    const uint16_t seq = (uint16_t)(farthest + k);
    if ((int16_t)(uint16_t)(seq - s->highest) > ROUTER_ASK_AHEAD) break;
    ask[count++] = seq;
  }
  AskUpstream_(r, s, ask, count, now);
}

// A packet of a sender's media stream (`repaired`: carried by its RTX):
// forwarded unless it was already, and the gaps it shows asked for at once
// (with those due again), so that a loss on the sender's leg is on its way
// before receivers ask.
void ArriveMedia_(ZelkaDemoRouter* r, RouterTransport* t, RouterSsrc* s, const uint8_t* p, size_t n,
                  bool repaired, JexTime now) {
  uint16_t ask[256];
  uint32_t count = 0;
  const RouterArrival a = NoteArrival_(r, s, (uint16_t)(p[2] << 8 | p[3]), repaired, now, ask,
                                       &count, sizeof ask / sizeof ask[0]);
  if (a == kArrivalDuplicate) {
    ++r->counters.duplicatesDropped;
    return;
  }
  if (!repaired) ++s->arrivals;
  s->payloadTypesSeen[(p[1] & 0x7F) / 64] |= (uint64_t)1 << ((p[1] & 0x7F) % 64);
  SendToOthers_(r, t, p, n, false, s);
  if (!Nackable_(t, s)) return;
  count += DueAgain_(r, s, now, ask + count, sizeof ask / sizeof ask[0] - count);
  AskUpstream_(r, s, ask, count, now);
}

}  // namespace zelkarouter

// ---- Key frames

namespace {

// Under the router lock, every repair tick: the second ask for new receivers.
void AskAgainForNewReceivers_(ZelkaDemoRouter* r, JexTime now) {
  for (uint32_t i = 0; i < r->legCount; ++i)
    for (uint32_t k = 0; k < r->legs[i]->transportCount; ++k) {
      RouterTransport* t = r->legs[i]->transports[k];
      if (t == nullptr || t->keyAgainAt == 0 || now < t->keyAgainAt) continue;
      t->keyAgainAt = 0;
      if (t->connected && !t->closed) RequestKeyFrames_(r, t);
    }
}

// A stream known to carry sound (the clock rate of its last media packet's
// payload type is not the 90 kHz of every video format) has no key frames:
// a request for one would only make its sender take note of it.
bool HasKeyFrames_(const RouterSsrc* s) {
  const RouterTransport* t = s->owner;
  if (s->arrivals == 0 || !t->mediaSet) return true;
  const ZelkaDemoRouterPayloadType* p = FindPayloadType_(&t->media, s->lastPayloadType);
  return p == nullptr || p->clockRate == 0 || p->clockRate == 90000;
}

}  // namespace

namespace zelkarouter {

// Asks the sender of a stream for a key frame, from the router's SSRC, at
// most once per max(its leg's round trip, 200 ms): requests within that
// are answered by the key frame already on its way. A FIR where the
// request was one, numbered by the router for that sender (a repeated
// request keeps its number, a new one takes the next), else a PLI. True
// when sent.
bool RequestKeyFrame_(ZelkaDemoRouter* r, RouterSsrc* s, bool fir, bool repeat, JexTime now) {
  if (!HasKeyFrames_(s)) return false;
  JexTime interval = LegRoundTrip_(r, s->owner->leg);
  if (interval < ROUTER_KEY_INTERVAL) interval = ROUTER_KEY_INTERVAL;
  if (s->keyRequestAt != 0 && now - s->keyRequestAt < interval) {
    ++r->counters.keyFrameRequestsAbsorbed;
    return false;
  }
  uint8_t packet[20];
  size_t n = 12;
  if (!fir) {
    FeedbackHead_(packet, 1, ZELKA_ROUTER_RTCP_PSFB, s->ssrc);
  } else {
    if (!repeat || s->firSeq == 0xFF) ++s->firSeq;
    FeedbackHead_(packet, 4, ZELKA_ROUTER_RTCP_PSFB, 0);  // FIR names its media in the entries
    Put32_(packet + 12, s->ssrc);
    packet[16] = s->firSeq;
    packet[17] = packet[18] = packet[19] = 0;
    n = 20;
  }
  packet[2] = 0;
  packet[3] = (uint8_t)(n / 4 - 1);
  RouterTransport* owner = s->owner;
  if (!owner->dtls->ops->protectRtcp(owner->dtls, packet, n)) {
    ++r->counters.sendFailures;
    return false;
  }
  s->keyRequestAt = now;
  ++owner->leg->stats.rtcpOut;
  owner->leg->stats.bytesOut += n;
  ++r->counters.keyFramesAsked;
  return true;
}

// Under the router lock: a new receiver cannot decode video until the next
// key frame, and a receiver that lost nothing never asks for one; so the
// router asks each sender of the content on the other legs (a PLI from the
// router's own SSRC).
void RequestKeyFrames_(ZelkaDemoRouter* r, RouterTransport* receiver) {
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  for (uint32_t i = 0; i < r->ssrcCount; ++i) {
    RouterTransport* owner = r->ssrcs[i].owner;
    if (owner->leg == receiver->leg || !owner->connected || r->ssrcs[i].isRepair ||
        !Delivers_(owner, receiver))
      continue;
    RequestKeyFrame_(r, &r->ssrcs[i], false, false, now);
  }
}

}  // namespace zelkarouter

// ---- The repair tick

namespace zelkarouter {

// Every ROUTER_REPAIR_TICK on the loop thread: the gaps of every stream due
// to be asked for again, whether or not packets of it still come, and
// those past their tries or the deadline given up. A stream whose sender is
// asked once in a while only is left to its next arrival or receiver's ask
// (its due gaps would only be counted as not asked, once per tick).
void RepairTimer_(JexTimer* timer, void* data) {
  ZelkaDemoRouter* r = (ZelkaDemoRouter*)data;
  JexCriticalSectionEnter(&r->lock);
  const bool made = r->repairTimerMade;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  if (made) AskAgainForNewReceivers_(r, now);
  for (uint32_t i = 0; made && i < r->ssrcCount; ++i) {
    RouterSsrc* s = &r->ssrcs[i];
    RouterTransport* owner = s->owner;
    if (s->missingCount == 0 || s->isRepair || owner->closed || !owner->connected) continue;
    const bool resting = s->unanswered >= ROUTER_UNANSWERED_LIMIT && s->lastAskAt != 0 &&
                         now - s->lastAskAt < ROUTER_ASK_DEADLINE;
    uint16_t ask[256];
    const uint32_t count = DueAgain_(r, s, now, ask, resting ? 0 : sizeof ask / sizeof ask[0]);
    AskUpstream_(r, s, ask, count, now);
  }
  if (made) SendTailProbes_(r, now);
  for (uint32_t i = 0; made && i < r->legCount; ++i) SendWideFeedback_(r, r->legs[i], now);
  if (made) SendOwnRembs_(r, now);
  JexCriticalSectionLeave(&r->lock);
  // From its own callback a start does not wait; a destruction waits for
  // this callback and refuses the start once it has begun.
  if (made) JexTimerStart(timer, ROUTER_REPAIR_TICK);
}

}  // namespace zelkarouter
