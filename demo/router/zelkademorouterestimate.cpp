// The demo's media router: its own estimate of the path to each leg that
// answers the router's transport-wide numbers with feedback (a browser
// does; it sends no REMB), handed to the streams' senders as REMB.
//
// The router keeps what it sent under each of a leg's last
// ROUTER_WIDE_SENT numbers (the time and the bytes) and matches the leg's
// feedback to it. Over at least ROUTER_ESTIMATE_WINDOW of arrivals it
// measures the rate that arrived, the share lost and the least queueing
// delay (the one-way delay over the least of the last 5 to 10 s: the
// least of a window, so that timing noise alone never counts as a queue).
// A standing queue, or a loss of more than a tenth of at least 100
// numbers, sets the estimate to 85 % of what arrived (counted as on the
// wire, with each packet's SRTP tag and UDP and IP headers); any other
// window lets it grow, by 50 % a second until the first fall and by 8 % a
// second after, never past half as much again as what arrived or
// 100 kbit/s over it, whichever is more (a sender that sends less than the
// path carries does not lift it without bound). A lossy path's random loss
// under a tenth is the sender's own loss-based side's to answer, from the
// report blocks. After a gap of ROUTER_REMB_FRESH in a leg's
// transport-wide feedback (what it received was cut off), the numbers sent
// in the gap that it reports lost are the outage's and not counted, and
// the measure starts again from the first feedback after it.
//
// The senders hear of the estimate only once the leg's path has shown its
// limit: a first fall (a standing queue or loss). A leg whose receiver
// tells its senders a rate of its own (REMB, or the application layer's
// feedback, as the library does) keeps to that: its estimate is used only
// once its transport-wide feedback has come for estimateHold (1 s), and
// while no such feedback came from it over the last ROUTER_REMB_FRESH of
// its transport-wide feedback (a gap in that feedback restarts the
// span: an outage of what it receives says nothing of whether it tells
// its own rate); its own rate feedback coming again ends the estimate's
// entries at once. Then
// the estimate is the leg's entry in the REMB table of every stream it
// receives, so that a receiver's own REMB passed on to the sender is
// lowered to it (LowerRemb_), and the router writes its own REMB to a
// stream's sender when nothing else told it the lowest rate in the last
// ROUTER_OWN_REMB_INTERVAL, at once on a fall of more than
// ROUTER_OWN_REMB_FALL percent: one REMB for all the sender's streams due.
#include "demo/router/zelkademorouter_impl.h"

#include "jex/utils/jexstring.h"

using namespace zelkarouter;

// One number the router sent a leg: state 0 empty, 1 sent, 2 reported
// lost, 3 reported received, 4 reported lost, sent in a gap in the leg's
// transport-wide feedback (not counted).
struct RouterWideSent {
  JexTime at;
  uint16_t number;
  uint16_t bytes;
  uint8_t state;
};

struct RouterLegEstimate {
  RouterWideSent sent[ROUTER_WIDE_SENT];  // by the number's low bits
  // The measure under way: the arrivals (the receiver's clock, ns) of its
  // first and last timed packet, the bytes that came after the first, the
  // packets received and lost, and the least queueing delay.
  bool measuring;
  int64_t firstArrival, lastArrival;
  uint64_t bytes;
  uint32_t received, lost;
  int64_t leastQueue;
  // The numbers counted towards the share lost, and the lost among them.
  uint64_t lossCounted, lossLost;
  // The least one-way delay (of two clocks apart: only its changes count)
  // since leastFrom, and of the span before.
  bool leastSet;
  int64_t least, earlierLeast;
  JexTime leastFrom;
  // The estimate (bit/s, 0 none yet), when it was set, whether it ever fell.
  uint64_t rate;
  JexTime rateAt;
  bool fallen;
  JexTime firstReadAt;  // the first feedback read; 0 none
  JexTime lastReadAt;   // the last feedback read
  // The last gap of ROUTER_REMB_FRESH in its feedback: the numbers sent in
  // it that are reported lost are the outage's (0, 0: none yet).
  JexTime gapFrom, gapTo;
  // The first feedback read since the leg's last rate feedback of its own
  // and since the last gap of ROUTER_REMB_FRESH in its transport-wide
  // feedback.
  JexTime quietFrom;
  bool told;            // the estimate was first kept for the leg's senders
};

namespace {

const int64_t kTransportCcReference = 64 * ROUTER_MS;
const int64_t kTransportCcDelta = 250000;     // ns
const JexTime kLeastSpan = 5000 * ROUTER_MS;  // the least delay's halves
const JexTime kSentFresh = 5000 * ROUTER_MS;  // a send older is not matched
const int64_t kStandingQueue = 30 * ROUTER_MS;
const uint32_t kLossToFall = 26;  // of 256: a tenth
const uint32_t kLossCount = 100;
const uint64_t kLeastRate = 30000;
// A clean window lets the estimate stand at most this far (bit/s) or half
// again over what arrived, whichever is more: a sender keeps its audio and
// headers out of a REMB and its encoders often fall short of their
// target, so under a bound of what arrived alone it would settle far under
// its path.
const uint64_t kHeadroom = 100000;
// What a packet takes on the wire besides the RTP packet: SRTP's tag and
// the UDP and IPv4 headers (a REMB counts everything on the path).
const size_t kWireOverhead = 38;

// A measure starts again from the next arrival.
void RestartWindow_(RouterLegEstimate* e) {
  e->measuring = false;
  e->bytes = 0;
  e->received = e->lost = 0;
}

// The window's figures turned into the estimate, kept for every stream
// the leg receives.
void Measure_(ZelkaDemoRouter* r, RouterLeg* leg, RouterLegEstimate* e, JexTime now) {
  const int64_t span = e->lastArrival - e->firstArrival;
  const uint64_t arrived = e->bytes * 8 * JEX_TIME_NANOSECONDS_PER_SECOND / (uint64_t)span;
  // The share lost counts over kLossCount numbers at least: over a
  // window's few packets a path's random loss of a few percent came to a
  // tenth often enough that the estimate fell step by step to nothing.
  e->lossCounted += e->received + e->lost;
  e->lossLost += e->lost;
  uint32_t share = 0;
  if (e->lossCounted >= kLossCount) {
    share = (uint32_t)(e->lossLost * 256 / e->lossCounted);
    e->lossCounted = e->lossLost = 0;
  }
  const bool queue = e->leastQueue > kStandingQueue;
  if (queue || share > kLossToFall) {
    const uint64_t target = arrived * 85 / 100;
    e->rate = e->rate == 0 || target < e->rate ? target : e->rate;
    e->fallen = true;
  } else if (e->rate == 0) {
    e->rate = arrived;
  } else {
    const double seconds = (double)(now - e->rateAt) / JEX_TIME_NANOSECONDS_PER_SECOND;
    const double grown = (double)e->rate * (1.0 + (e->fallen ? 0.08 : 0.5) * seconds);
    const uint64_t most = arrived / 2 > kHeadroom ? arrived * 3 / 2 : arrived + kHeadroom;
    e->rate = grown > (double)most ? most : (uint64_t)grown;
  }
  if (e->rate < kLeastRate) e->rate = kLeastRate;
  e->rateAt = now;
  JEX_LOG_DEBUG(Cat_(),
                "router: %s: path estimate %llu bit/s (arrived %llu bit/s, lost %u/256, "
                "queue %lld us)",
                leg->id, (unsigned long long)e->rate, (unsigned long long)arrived, share,
                (long long)(e->leastQueue / 1000));
  RestartWindow_(e);
  // Only for a leg that tells its senders no rate of its own, and has
  // answered the router's numbers for a while without one; and only once
  // its path has shown its limit (a fall): until then the estimate only
  // follows what the senders send, and a sender told it would take it for
  // its path's measure and leave the bounds it keeps while it has none
  // (with its own uplink narrower than the receiver's path, it sent more
  // into that uplink and lost twice as much there).
  if (!e->fallen || now - e->firstReadAt < r->estimateHold ||
      (leg->rateFeedbackAt != 0 && now - e->quietFrom < ROUTER_REMB_FRESH))
    return;
  if (!e->told)
    JEX_LOG_INFO(Cat_(),
                 "router: %s: it sends no rate feedback of its own: the router's "
                 "estimate of its path from its transport-wide feedback goes to its senders "
                 "as REMB, from %llu kbit/s",
                 leg->id, (unsigned long long)(e->rate / 1000));
  e->told = true;
  for (uint32_t i = 0; i < r->outCount; ++i) {
    RouterOut* o = r->outs[i];
    if (o->to->leg != leg) continue;
    RouterSsrc* s = FindSsrc_(r, o->ssrc);
    if (s == nullptr || s->isRepair || s->owner == nullptr || s->owner->leg == leg) continue;
    KeepRemb_(s, o->to, e->rate, true, now);
  }
}

// A received number's one-way delay: the least is kept, the queue over it
// measured.
void Arrived_(RouterLegEstimate* e, const RouterWideSent* sent, int64_t arrival, JexTime now) {
  const int64_t delay = arrival - sent->at;
  if (!e->leastSet || now - e->leastFrom >= kLeastSpan) {
    e->earlierLeast = e->leastSet ? e->least : delay;
    e->least = delay;
    e->leastFrom = now;
    e->leastSet = true;
  } else if (delay < e->least) {
    e->least = delay;
  }
  const int64_t queue = delay - (e->least < e->earlierLeast ? e->least : e->earlierLeast);
  if (!e->measuring) {
    e->measuring = true;
    e->firstArrival = e->lastArrival = arrival;
    e->leastQueue = queue;
    return;
  }
  e->bytes += sent->bytes;
  if (arrival > e->lastArrival) e->lastArrival = arrival;
  if (queue < e->leastQueue) e->leastQueue = queue;
}

// Writes one REMB from the router's SSRC (`rate` bit/s, naming `count`
// streams) to `to`.
void SendRemb_(ZelkaDemoRouter* r, RouterTransport* to, RouterSsrc* const* named, uint32_t count,
               uint64_t rate, JexTime now) {
  uint8_t q[20 + 4 * ROUTER_REMB_REPORTERS];
  uint32_t exponent = 0;
  uint64_t mantissa = rate;
  while (mantissa > 0x3FFFF) {
    mantissa >>= 1;
    ++exponent;
  }
  const uint32_t words = 4 + count;
  q[0] = 0x8F, q[1] = ZELKA_ROUTER_RTCP_PSFB, q[2] = (uint8_t)(words >> 8), q[3] = (uint8_t)words;
  Put32_(q + 4, ROUTER_OWN_SSRC);
  Put32_(q + 8, 0);
  memcpy(q + 12, "REMB", 4);
  q[16] = (uint8_t)count;
  q[17] = (uint8_t)(exponent << 2 | mantissa >> 16);
  q[18] = (uint8_t)(mantissa >> 8);
  q[19] = (uint8_t)mantissa;
  for (uint32_t k = 0; k < count; ++k) {
    Put32_(q + 20 + 4 * k, named[k]->ssrc);
    named[k]->rembToldRate = rate;
    named[k]->rembToldAt = now;
  }
  const size_t length = 20 + 4 * (size_t)count;
  if (!to->dtls->ops->protectRtcp(to->dtls, q, length)) {
    ++r->counters.sendFailures;
    return;
  }
  ++to->leg->stats.rtcpOut;
  to->leg->stats.bytesOut += length;
  ++r->counters.rembsOwn;
  JEX_LOG_DEBUG(Cat_(), "router: %s/%s: REMB %llu bit/s for %u streams", to->leg->id, to->name,
                (unsigned long long)rate, count);
}

// The lowest fresh rate in the stream's REMB table, when one of them is the
// router's estimate; 0 otherwise.
uint64_t LowestWithEstimate_(const RouterSsrc* s, JexTime now) {
  uint64_t lowest = UINT64_MAX;
  bool estimated = false;
  for (const RouterRemb& e : s->rembs) {
    if (e.from == nullptr || now - e.at >= ROUTER_REMB_FRESH) continue;
    estimated = estimated || e.estimated;
    if (e.bitrate < lowest) lowest = e.bitrate;
  }
  return estimated ? lowest : 0;
}

}  // namespace

namespace zelkarouter {

void NoteWideSent_(RouterLeg* leg, uint16_t number, size_t n, JexTime now) {
  if (leg->estimate == nullptr) {
    leg->estimate = (RouterLegEstimate*)JexAllocatorAllocate(Heap_(), sizeof(RouterLegEstimate));
    if (leg->estimate == nullptr) return;
    memset((void*)leg->estimate, 0, sizeof *leg->estimate);
  }
  RouterWideSent* slot = &leg->estimate->sent[number % ROUTER_WIDE_SENT];
  n += kWireOverhead;
  *slot = RouterWideSent{now, number, (uint16_t)(n > 0xFFFF ? 0xFFFF : n), 1};
}

void ReadWideFeedback_(ZelkaDemoRouter* r, RouterTransport* t, const uint8_t* q, size_t length,
                       JexTime now) {
  RouterLeg* leg = t->leg;
  RouterLegEstimate* e = leg->estimate;
  JexAllocator* heap = Heap_();
  JexString input;
  if (JexStringConstructCStrLen(&input, (const char*)q, length, heap) == nullptr) {
    ++r->counters.transportFeedbackRefused;
    return;
  }
  JexRtcpPacketVector records;
  JexRtcpPacketVectorConstruct(&records, heap);
  const bool read = JexRtcpPacketVectorAssignFromBuffer(&records, &input) &&
                    records.end - records.begin == 1 &&
                    records.begin->packetType == ZELKA_ROUTER_RTCP_RTPFB &&
                    records.begin->feedback.fmt == 15;
  uint32_t known = 0;
  // The first feedback after a gap of ROUTER_REMB_FRESH in the leg's
  // transport-wide feedback: what it received was cut off, and the numbers
  // sent in the gap that it reports lost (in this feedback or a later one)
  // are the outage's, not a measure of its path's rate; the measure starts
  // again from this feedback's arrivals.
  const bool afterGap = read && e != nullptr && e->lastReadAt != 0 &&
                        now - e->lastReadAt >= ROUTER_REMB_FRESH;
  if (afterGap) {
    RestartWindow_(e);
    e->gapFrom = e->lastReadAt;
    e->gapTo = now;
  }
  if (read && e != nullptr) {
    const JexRtcpRtpfbTransportCc* f = &records.begin->transportCc;
    int64_t arrival = (int64_t)f->referenceTime * kTransportCcReference;
    for (JexSizeT i = 0; i < JexVectorGetSize(&f->results); ++i) {
      const JexRtcpTransportCcResult* result = &f->results.begin[i];
      const uint16_t number = (uint16_t)(f->baseSequence + i);
      if (result->received && result->deltaPresent)
        arrival += (int64_t)result->delta * kTransportCcDelta;
      RouterWideSent* slot = &e->sent[number % ROUTER_WIDE_SENT];
      if (slot->state == 0 || slot->number != number || now - slot->at > kSentFresh) continue;
      ++known;
      if (!result->received) {
        if (slot->state == 1) {
          const bool outage = slot->at >= e->gapFrom && slot->at < e->gapTo;
          slot->state = outage ? 4 : 2;
          if (!outage) ++e->lost;
        }
        continue;
      }
      if (slot->state == 3) continue;
      if (slot->state == 2 && e->lost > 0) --e->lost;  // late, not lost
      slot->state = 3;
      ++e->received;
      if (result->deltaPresent) Arrived_(e, slot, arrival, now);
    }
  }
  JexRtcpPacketVectorDestruct(&records);
  JexStringDestruct(&input);
  if (known == 0) {
    ++r->counters.transportFeedbackRefused;
    JEX_LOG_DEBUG(Cat_(), "router: %s/%s: transport-wide feedback %s; not read", leg->id, t->name,
                  read ? "names no number the router sent" : "is malformed");
    return;
  }
  ++r->counters.transportFeedbackRead;
  if (e->firstReadAt == 0) e->firstReadAt = now;
  if (afterGap || e->quietFrom <= leg->rateFeedbackAt) e->quietFrom = now;
  e->lastReadAt = now;
  if (e->measuring && e->lastArrival - e->firstArrival >= ROUTER_ESTIMATE_WINDOW && e->bytes > 0)
    Measure_(r, leg, e, now);
}

void SendOwnRembs_(ZelkaDemoRouter* r, JexTime now) {
  bool done[ROUTER_MAX_SSRCS] = {};
  for (uint32_t i = 0; i < r->ssrcCount; ++i) {
    RouterSsrc* s = &r->ssrcs[i];
    if (done[i] || s->isRepair || s->owner == nullptr || !s->owner->connected || s->owner->closed)
      continue;
    // The sender's streams due a REMB together, at their lowest rate, in
    // one REMB on the transport of the first (a REMB is the receiver's
    // estimate of all it names; one a transport, a sender whose every
    // content has its own transport heard the same rate twice).
    RouterSsrc* named[ROUTER_REMB_REPORTERS];
    uint32_t count = 0;
    uint64_t rate = UINT64_MAX;
    for (uint32_t j = i; j < r->ssrcCount && count < ROUTER_REMB_REPORTERS; ++j) {
      RouterSsrc* x = &r->ssrcs[j];
      if (done[j] || x->owner == nullptr || x->owner->leg != s->owner->leg || x->isRepair ||
          !x->owner->connected || x->owner->closed)
        continue;
      const uint64_t lowest = LowestWithEstimate_(x, now);
      if (lowest == 0) continue;
      done[j] = true;
      const bool due = x->rembToldAt == 0 || now - x->rembToldAt >= ROUTER_OWN_REMB_INTERVAL ||
                       (double)lowest * 100 <
                           (double)x->rembToldRate * (100 - ROUTER_OWN_REMB_FALL);
      if (!due) continue;
      named[count++] = x;
      if (lowest < rate) rate = lowest;
    }
    if (count > 0) SendRemb_(r, s->owner, named, count, rate, now);
  }
}

void OwnRateFeedback_(ZelkaDemoRouter* r, RouterLeg* leg, JexTime now) {
  leg->rateFeedbackAt = now;
  RouterLegEstimate* e = leg->estimate;
  if (e == nullptr || !e->told) return;
  // The leg tells its rate itself again: the estimate no longer speaks for
  // it (held on, it would lower the leg's own REMB to a rate measured
  // before, as after an outage of what the leg receives).
  for (uint32_t i = 0; i < r->ssrcCount; ++i)
    for (RouterRemb& x : r->ssrcs[i].rembs)
      if (x.estimated && x.from != nullptr && x.from->leg == leg) x.from = nullptr;
  e->told = false;
  JEX_LOG_INFO(Cat_(),
               "router: %s: its own rate feedback came again: the router's estimate of its "
               "path no longer goes to its senders",
               leg->id);
}

void FreeEstimate_(RouterLeg* leg) {
  if (leg->estimate != nullptr)
    JexAllocatorDeallocate(Heap_(), leg->estimate, sizeof *leg->estimate);
  leg->estimate = nullptr;
}

}  // namespace zelkarouter
