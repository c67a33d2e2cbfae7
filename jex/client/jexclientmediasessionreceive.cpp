// The media session's receive path: received RTP is parsed into its
// extension map, feeds the bandwidth estimator and reaches its receiver;
// received RTCP reaches the receivers (sender reports), the senders
// (report blocks, NACK, PLI, FIR, show and hide) and the estimator.
#include <string.h>

#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/mediapayload/jexaba.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexrtcppacket.h"

namespace {

const uint32_t kTfrc = JEX_MEDIA_PAYLOAD_KEY('#', 'T', 'F', 'R');
const uint32_t kSessionSequence = JEX_MEDIA_PAYLOAD_KEY('#', 'S', 'S', 'Q');
const uint32_t kAbsSendTime = JEX_MEDIA_PAYLOAD_KEY('#', 'A', 'S', 'T');
const uint32_t kTransportWide = JEX_MEDIA_PAYLOAD_KEY('#', 'T', 'W', 'S');
const JexSizeT kMaxShowItems = 32;

// The element's bytes when it holds exactly n of them.
const uint8_t* Fixed(const JexMediaPayload* map, uint32_t key, JexSizeT n) {
  const JexMediaPayloadDescription* d = JexMediaPayloadFind(map, key);
  return d != nullptr && d->data.length == n ? d->data.data : nullptr;
}

// The received bits of a packet: payload, header and padding bytes plus 28
// bytes of IP and UDP headers.
uint64_t PacketBits(const JexRtpPacket* p, JexSizeT payload) {
  uint64_t header = 12 + 4 * (uint64_t)p->csrcCount;
  if (p->extensionFlag) header += 4 + p->extension.length;
  return (payload + header + p->paddingCount) * 8 + 224;
}

JexClientMediaSession* ReceiveSessionOf(JexMediaConnection* c) {
  return (JexClientMediaSession*)c->owner;
}

// Feedback of a kind ("RTP FB NACK", a literal) for an SSRC the session
// does not send: logged on the first of its kind and SSRC, counted after
// that (and past the table's entries, counted only, with one line saying
// so), the counts logged when the session goes.
void CountUnknownFeedback(JexClientMediaSession* s, const char* kind, uint32_t ssrc) {
  JexCriticalSectionEnter(&s->unknownLock);
  bool first = true, full = false;
  for (uint32_t i = 0; i < s->unknownFeedbackCount && first; ++i) {
    JexClientUnknownFeedback* e = &s->unknownFeedback[i];
    if (e->ssrc == ssrc && strcmp(e->kind, kind) == 0) {
      ++e->count;
      first = false;
    }
  }
  if (first && s->unknownFeedbackCount < JEX_CLIENT_UNKNOWN_SOURCES) {
    s->unknownFeedback[s->unknownFeedbackCount++] = JexClientUnknownFeedback{kind, ssrc, 1};
  } else if (first) {
    full = s->unknownFeedbackOverflow++ == 0;
    first = false;
  }
  JexCriticalSectionLeave(&s->unknownLock);
  if (first)
    JEX_LOG_WARNING(JexClientSenderCategory,
                    "Received %s for unknown ssrc %u (the later ones for it are counted, not "
                    "logged)",
                    kind, ssrc);
  if (full)
    JEX_LOG_WARNING(JexClientSenderCategory,
                    "Received %s for unknown ssrc %u: feedback for more than %d unknown SSRCs; "
                    "the rest is counted, not logged",
                    kind, ssrc, JEX_CLIENT_UNKNOWN_SOURCES);
}

// Runs fn(sender) for the sender of ssrc inside the callback guard; counts
// the feedback of the kind for an unknown SSRC (CountUnknownFeedback) when
// there is none. False when the guard is closed.
template <typename F>
bool WithSender(JexClientMediaSession* s, uint32_t ssrc, const char* kind, F fn) {
  JexClientSender* sender = JexClientMediaSessionFindSenderBySsrc(s, ssrc);
  if (sender == nullptr) {
    CountUnknownFeedback(s, kind, ssrc);
    return true;
  }
  bool open = JexCallbackGuardEnter(&s->callbackGuard);
  if (open) {
    fn(sender);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
  JexClientSenderRelease(sender);
  return open;
}

struct NackContext {
  JexClientMediaSession* session;
  uint32_t ssrc;
};

void ProcessNack(const JexRtcpPacket*, uint16_t sequenceNumber, void* user) {
  auto* n = (NackContext*)user;
  JexClientMediaSession* s = n->session;
  WithSender(s, n->ssrc, "RTP FB NACK", [&](JexClientSender* x) {
    if (s->onNack != nullptr && s->onNack(s, &x->source->id, n->ssrc, sequenceNumber, s->userData))
      return;
    JexClientSenderProcessNack(x, n->ssrc, sequenceNumber);
  });
}

void ProcessReportBlocks(JexClientMediaSession* s, const JexVector<JexRtcpReportBlock>* blocks,
                         uint32_t reporter) {
  // The blocks of the session's own media streams together make one loss
  // report. A retransmission stream's block tells how many repairs were
  // lost (a relay numbers that stream per receiver, so it is the far leg's
  // loss): counted in, it would pull the loss of the media towards it.
  uint32_t sum = 0, count = 0;
  for (const JexRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b) {
    JexClientSender* sender = JexClientMediaSessionFindSenderBySsrc(s, b->ssrc);
    if (sender == nullptr) continue;
    JexClientSenderProcessReportBlock(sender, b->ssrc, reporter, b);
    bool repair = JexSourceIsSecondarySsrc(sender->source, b->ssrc);
    JexClientSenderRelease(sender);
    if (repair) continue;
    sum += b->fractionLost;
    ++count;
  }
  if (count != 0)
    JexClientMediaSessionOnReportedLoss(s, sum / count, JexTimeGetCurrentMonotonicTime());
}

// requester: the SSRC that sent the request (several receivers' requests
// for one loss are answered by one key frame).
void OfferIntra(JexClientMediaSession* s, JexClientSender* x, uint32_t ssrc, uint32_t requester,
                bool fir, uint8_t sequence) {
  if (s->onIntraRequest != nullptr && s->onIntraRequest(s, &x->source->id, ssrc, s->userData))
    return;
  if (fir)
    JexClientSenderProcessFirFrom(x, ssrc, requester, sequence);
  else
    JexClientSenderProcessPliFrom(x, ssrc, requester);
}

void ProcessShowHide(JexClientMediaSession* s, const JexRtcpPsfbAfbShow* show) {
  uint32_t items[kMaxShowItems][2];
  uint32_t count = 0;
  for (const JexRtcpShowItem* i = show->items.begin; i != show->items.end && count < kMaxShowItems;
       ++i, ++count) {
    items[count][0] = i->key;
    items[count][1] = i->value > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)i->value;
  }
  JexClientSender* sender = JexClientMediaSessionFindSenderBySsrc(s, show->head.mediaSsrc);
  if (sender == nullptr) {
    JEX_LOG_WARNING(JexClientSenderCategory, "Received show/hide for unknown ssrc %u",
                    show->head.mediaSsrc);
    return;
  }
  (void)JexClientMediaSessionProcessShowHideLocalSource(s, &sender->source->id,
                                                        show->head.mediaSsrc, items, count);
  JexClientSenderRelease(sender);
}

// The estimator took the peer's congestion feedback: its send-side
// estimate may have moved.
void EstimateChanged(JexClientMediaSession* s, bool reallocate, bool notify) {
  __atomic_store_n(&s->estimatorFed, true, __ATOMIC_RELEASE);
  if (reallocate) JexClientMediaSessionReallocateBandwidth(s);
  if (notify) NotifySendBandwidth_(s, JexClientMediaSessionGetSendBandwidthEstimate(s));
}

// A packet no receiver takes: logged on the first packet of its SSRC,
// counted after that (and past the table's SSRCs, counted only, with one
// line saying so), the counts logged when the session goes.
void CountUnknownSource(JexClientMediaSession* s, uint32_t ssrc) {
  JexCriticalSectionEnter(&s->unknownLock);
  bool first = true, full = false;
  for (uint32_t i = 0; i < s->unknownSourceCount && first; ++i)
    if (s->unknownSources[i].ssrc == ssrc) {
      ++s->unknownSources[i].packets;
      first = false;
    }
  if (first && s->unknownSourceCount < JEX_CLIENT_UNKNOWN_SOURCES) {
    s->unknownSources[s->unknownSourceCount++] = JexClientUnknownSource{ssrc, 1};
  } else if (first) {
    full = s->unknownOverflowPackets++ == 0;
    first = false;
  }
  JexCriticalSectionLeave(&s->unknownLock);
  if (first)
    JEX_LOG_WARNING(JexClient,
                    "Packet received for unknown source ID %u (its later packets are counted, not "
                    "logged)",
                    ssrc);
  if (full)
    JEX_LOG_WARNING(JexClient,
                    "Packet received for unknown source ID %u: more than %d unknown source IDs; "
                    "their packets are counted, not logged",
                    ssrc, JEX_CLIENT_UNKNOWN_SOURCES);
}

// ---- The own leg's estimate from transport-wide feedback

// How long the peer's own estimate may stay away while transport-wide
// feedback for this side's packets comes before the estimate works from
// the latter: a peer's own estimator answers within its first second and
// then at least every half second while packets reach it.
const int64_t kNegotiatedFeedbackWait = 3 * JEX_TIME_NANOSECONDS_PER_SECOND;
// Transport-wide feedback whose packets were sent this long before it (the
// first sent after the last feedback; the feedback comes every tenth of a
// second or so while packets reach the peer) ends an outage of the path:
// the feedback has not been coming through it, and the wait above starts
// again from it. After an outage of everything the first transport-wide
// feedback (of the packets lost in it) can come just before the peer's
// own estimate does. A sender with little to send has long pauses between
// feedbacks but no packet waits that long for an answer: its wait runs on.
const int64_t kTransportFeedbackPause = JEX_TIME_NANOSECONDS_PER_SECOND;

// Whether a feedback type is one in which the peer estimates this side's
// path itself and says so (ABAFB in either form, ALBR, REMB): any of them
// arriving is the peer's estimate, whichever was negotiated first. A
// library peer behind a router is heard through its REMB, which the
// router lowers to the slowest receiver, where its ABAFB does not pass.
bool PeerEstimates(int32_t type) {
  return type == JEX_ABA_FEEDBACK_OldAbafb || type == JEX_ABA_FEEDBACK_Abafb ||
         type == JEX_ABA_FEEDBACK_Albr || type == JEX_ABA_FEEDBACK_Remb;
}

// Where the estimate from transport-wide feedback starts. After the
// peer's own estimate stopped coming: where the session's estimate is
// (the loss limit below it), no higher than what it sends, so that the
// target takes up where it was. With no estimate ever, the start rate has
// grown blind and on a narrow path has filled the bottleneck's queue by
// now: a delay-based estimate that began with the queue full would take
// its delay for the path's and never see it, so it begins at the
// estimator's own start, under a narrow path, and grows from there.
uint32_t OwnLegStart(JexClientMediaSession* s) {
  const uint64_t kFirst = 300000, kLeast = 100000;
  uint64_t start = JexClientMediaSessionGetSendBandwidthEstimate(s);
  if (!__atomic_load_n(&s->estimatorFed, __ATOMIC_ACQUIRE)) {
    if (start > kFirst) start = kFirst;
  } else {
    uint64_t sent = JexLeakyBucketGetInputRate(&s->shaper, JexTimeGetCurrentMonotonicTime());
    if (sent > 0 && sent < start) start = sent;
  }
  if (start < kLeast) start = kLeast;
  return start > 0xFFFFFFFEu ? 0xFFFFFFFEu : (uint32_t)start;
}

// The peer's own estimate came (feedback of `kind`): while the estimate
// works from transport-wide feedback in place of the negotiated kind it
// goes back to that (before the caller reads this one). Where the peer
// estimates nothing itself (transport-wide feedback or CCFB negotiated)
// this changes nothing.
void NegotiatedFeedbackCame(JexClientMediaSession* s, int32_t kind) {
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&s->ownLegLock);
  const int32_t back = s->ownLegNegotiated;
  const int32_t negotiated = back >= 0 ? back : JexAbaGetFeedbackType(s->aba);
  if (!PeerEstimates(kind) || !PeerEstimates(negotiated)) {
    JexCriticalSectionLeave(&s->ownLegLock);
    return;
  }
  s->negotiatedFeedbackAt = now;
  s->transportFeedbackFrom = 0;
  if (back >= 0) {
    s->ownLegNegotiated = -1;
    (void)JexAbaChangeFeedbackType(s->aba, back, 0);
  }
  JexCriticalSectionLeave(&s->ownLegLock);
  if (back >= 0)
    JEX_LOG_INFO(JexClientBw,
                 "%s feedback from the peer came: the send-side estimate works from %s feedback "
                 "again, no longer from the transport-wide feedback",
                 JexAbaGetFeedbackTypeName(kind), JexAbaGetFeedbackTypeName(back));
}

// Transport-wide feedback came while the estimator works in `type`: true
// when the estimate now works from it instead (no estimate of the peer's
// has come for kNegotiatedFeedbackWait while this has). The feedback that
// decides it is of packets sent before, which the estimator has no record
// of: the next ones are read. Not without records to match them with
// (the peer's description does not take the feedback it sends).
bool OwnLegFromTransportWide(JexClientMediaSession* s, int32_t type) {
  if (!PeerEstimates(type) || JexAbaGetTransportCcPacketsTracked(s->aba) == 0) return false;
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&s->ownLegLock);
  uint16_t latest = 0;
  int64_t firstSent = INT64_MAX;
  JexAbaGetSentAfter(s->aba, s->transportFeedbackSequence, &latest, &firstSent);
  const bool outage = s->transportFeedbackAt != 0 && firstSent != INT64_MAX &&
                      now - firstSent >= kTransportFeedbackPause;
  if (s->transportFeedbackFrom == 0 || outage) s->transportFeedbackFrom = now;
  s->transportFeedbackAt = now;
  s->transportFeedbackSequence = latest;
  const int64_t from = s->transportFeedbackFrom, last = s->negotiatedFeedbackAt;
  const int64_t since = last > from ? last : from;
  const bool due = s->ownLegNegotiated < 0 && now - since >= kNegotiatedFeedbackWait;
  JexCriticalSectionLeave(&s->ownLegLock);
  if (!due) return false;
  // Read without the session's lock (the allocation's are taken), and
  // only when due: the peer answers the numbers all through a call.
  const uint32_t start = OwnLegStart(s);
  JexCriticalSectionEnter(&s->ownLegLock);
  // Still due: no estimate of the peer's and no connect came meanwhile.
  if (s->ownLegNegotiated >= 0 || s->transportFeedbackFrom != from ||
      s->negotiatedFeedbackAt != last || JexAbaGetFeedbackType(s->aba) != type) {
    JexCriticalSectionLeave(&s->ownLegLock);
    return false;
  }
  s->ownLegNegotiated = type;
  (void)JexAbaChangeFeedbackType(s->aba, JEX_ABA_FEEDBACK_TransportCc, start);
  JexCriticalSectionLeave(&s->ownLegLock);
  JEX_LOG_INFO(JexClientBw,
               "No %s feedback from the peer %s %lld ms while its transport-wide feedback for "
               "this side's packets comes: the send-side estimate works from the transport-wide "
               "feedback, from %u bit/s",
               JexAbaGetFeedbackTypeName(type), last != 0 ? "for" : "in the first",
               (long long)((now - since) / 1000000), start);
  return true;
}

bool OwnLegFromTransportWideNow(JexClientMediaSession* s) {
  JexCriticalSectionEnter(&s->ownLegLock);
  const bool on = s->ownLegNegotiated >= 0;
  JexCriticalSectionLeave(&s->ownLegLock);
  return on;
}

// ---- A REMB from the next hop

// How long a limit of the next hop's REMB holds without the next: a
// router that estimates its path on to a receiver tells it at least every
// half second while it does.
const int64_t kPathLimitFresh = 2 * JEX_TIME_NANOSECONDS_PER_SECOND;

void NoteSender(uint32_t* ssrc, bool* known, uint32_t sender) {
  __atomic_store_n(ssrc, sender, __ATOMIC_RELAXED);
  __atomic_store_n(known, true, __ATOMIC_RELEASE);
}

// Whether a REMB from `sender` is the next hop's estimate of a leg beyond
// it: the one that answers this side's transport-wide numbers is the next
// hop, and where it gives no estimate of the service's own kind (ABAFB,
// ALBR) it is not the far end estimating the whole path. A router answers
// the numbers itself and passes the far end's REMB on under the far end's
// SSRC: that stays the far end's estimate. A peer that answers the
// numbers and estimates in ABAFB beside its REMB is heard as before.
bool FromTheNextHop(JexClientMediaSession* s, uint32_t sender) {
  if (!__atomic_load_n(&s->transportFeedbackSenderKnown, __ATOMIC_ACQUIRE) ||
      __atomic_load_n(&s->transportFeedbackSender, __ATOMIC_RELAXED) != sender)
    return false;
  return !__atomic_load_n(&s->peerEstimateSenderKnown, __ATOMIC_ACQUIRE) ||
         __atomic_load_n(&s->peerEstimateSender, __ATOMIC_RELAXED) != sender;
}

// The next hop's REMB (`total` bit/s with the audio): the send estimate is
// held under it while fresh, whatever it is otherwise made of. It is not
// the far end's estimate: the one of the session's own leg, or the far
// end's, goes on under it, so that a receiver's narrow downlink does not
// stand for the sender's uplink too.
void LimitPath(JexClientMediaSession* s, uint32_t sender, uint32_t total) {
  __atomic_store_n(&s->pathLimit, total, __ATOMIC_RELAXED);
  __atomic_store_n(&s->pathLimitAt, JexTimeGetCurrentMonotonicTime(), __ATOMIC_RELEASE);
  if (!__atomic_exchange_n(&s->pathLimitLogged, true, __ATOMIC_RELAXED))
    JEX_LOG_INFO(JexClientBw,
                 "REMB from ssrc %u, which answers this side's transport-wide numbers and gives "
                 "no estimate of its own kind: it limits the send-side estimate (%u bit/s now) "
                 "and replaces none",
                 sender, total);
  JexClientMediaSessionReallocateBandwidth(s);
  NotifySendBandwidth_(s, JexClientMediaSessionGetSendBandwidthEstimate(s));
}

}  // namespace

extern "C" {

uint32_t JexClientMediaSessionGetPathLimit(JexClientMediaSession* s) {
  const int64_t at = __atomic_load_n(&s->pathLimitAt, __ATOMIC_ACQUIRE);
  if (at == 0 || JexTimeGetCurrentMonotonicTime() - at > kPathLimitFresh) return 0xFFFFFFFFu;
  return __atomic_load_n(&s->pathLimit, __ATOMIC_RELAXED);
}

void JexClientMediaSessionSetNegotiatedFeedback(JexClientMediaSession* s, int32_t type) {
  JexCriticalSectionEnter(&s->ownLegLock);
  const bool wasOn = s->ownLegNegotiated >= 0;
  s->ownLegNegotiated = -1;
  s->transportFeedbackFrom = 0;
  (void)JexAbaSetFeedbackType(s->aba, type);
  JexCriticalSectionLeave(&s->ownLegLock);
  if (wasOn)
    JEX_LOG_INFO(JexClientBw,
                 "The peer's description negotiates %s feedback: the send-side estimate works "
                 "from it, no longer from the transport-wide feedback",
                 JexAbaGetFeedbackTypeName(type));
}

bool JexClientMediaSessionReceiveConstruct(JexClientMediaSession* s) {
  if (JexEnergyRankerConstruct(&s->receiverEnergyRanker, s->allocator) == nullptr) return false;
  if (!JexClientAvSyncConstruct(&s->avSync)) {
    JexEnergyRankerDestruct(&s->receiverEnergyRanker);
    return false;
  }
  JexCriticalSectionConstruct(&s->unknownLock);
  JexCriticalSectionConstruct(&s->ownLegLock);
  s->negotiatedFeedbackAt = 0;
  s->transportFeedbackFrom = 0;
  s->transportFeedbackAt = 0;
  s->transportFeedbackSequence = 0;
  s->ownLegNegotiated = -1;
  s->unknownSourceCount = 0;
  s->unknownOverflowPackets = 0;
  s->unknownFeedbackCount = 0;
  s->unknownFeedbackOverflow = 0;
  for (JexRateTracker& t : s->receiveRate) JexRateTrackerConstruct(&t, 1000000000, s->allocator);
  s->loudestSpeaker = -1;
  s->minRtpReceiveBuffer = s->minRtpSendBuffer = 65536;
  JexMediaPayloadConstruct(&s->receiveMap, s->allocator);
  s->receiveMapBusy = 0;
  return true;
}

bool JexClientMediaSessionTakeUnknownSource(JexClientMediaSession* s, uint32_t ssrc) {
  uint32_t packets = 0;
  JexCriticalSectionEnter(&s->unknownLock);
  for (uint32_t i = 0; i < s->unknownSourceCount; ++i)
    if (s->unknownSources[i].ssrc == ssrc) {
      packets = s->unknownSources[i].packets;
      s->unknownSources[i] = s->unknownSources[--s->unknownSourceCount];
      break;
    }
  JexCriticalSectionLeave(&s->unknownLock);
  if (packets > 0)
    JEX_LOG_INFO(JexClient, "%u packets of source ID %u came before it was known", packets, ssrc);
  return packets > 0;
}

void JexClientMediaSessionReceiveDestruct(JexClientMediaSession* s) {
  for (uint32_t i = 0; i < s->unknownSourceCount; ++i)
    if (s->unknownSources[i].packets > 1)
      JEX_LOG_INFO(JexClient, "%u packets received for unknown source ID %u",
                   s->unknownSources[i].packets, s->unknownSources[i].ssrc);
  if (s->unknownOverflowPackets > 0)
    JEX_LOG_INFO(JexClient, "%llu packets received for unknown source IDs past the first %d",
                 (unsigned long long)s->unknownOverflowPackets, JEX_CLIENT_UNKNOWN_SOURCES);
  for (uint32_t i = 0; i < s->unknownFeedbackCount; ++i)
    if (s->unknownFeedback[i].count > 1)
      JEX_LOG_INFO(JexClientSenderCategory, "Received %s for unknown ssrc %u %u times in all",
                   s->unknownFeedback[i].kind, s->unknownFeedback[i].ssrc,
                   s->unknownFeedback[i].count);
  if (s->unknownFeedbackOverflow > 0)
    JEX_LOG_INFO(JexClientSenderCategory,
                 "Received %llu feedback packets or entries for unknown SSRCs past the first %d",
                 (unsigned long long)s->unknownFeedbackOverflow, JEX_CLIENT_UNKNOWN_SOURCES);
  JexCriticalSectionDestruct(&s->unknownLock);
  JexCriticalSectionDestruct(&s->ownLegLock);
  JexMediaPayloadDestruct(&s->receiveMap);
  for (JexRateTracker& t : s->receiveRate) JexRateTrackerDestruct(&t);
  JexClientAvSyncDestruct(&s->avSync);
  JexEnergyRankerDestruct(&s->receiverEnergyRanker);
}

bool JexMediaPayloadFillFromPayload(JexMediaPayload* map, const JexRtpPacket* packet,
                                    const JexDataBuffer* payload, JexMediaConnection* connection) {
  JexMediaPayloadClear(map);
  JexMediaPayloadDescription d;
  JexMediaPayloadDescriptionConstruct(&d, JEX_CODECPLUGIN_PAYLOAD_KEY, payload);
  bool ok = JexMediaPayloadInsert(map, JEX_CODECPLUGIN_PAYLOAD_KEY, &d);
  JexMediaPayloadDescriptionDestruct(&d);
  if (!ok) {
    JEX_LOG_ERROR(JexClient, "Unable to insert media description for received packet");
    return false;
  }
  // An extension that cannot be parsed leaves the elements read so far.
  if (connection != nullptr) (void)JexMediaConnectionParseExtensionHeader(connection, packet, map);
  return true;
}

bool JexMediaPayloadConstructFromPayload(JexMediaPayload* map, const JexRtpPacket* packet,
                                         const JexDataBuffer* payload,
                                         JexMediaConnection* connection, JexAllocator* allocator) {
  JexMediaPayloadConstruct(map, allocator);
  if (JexMediaPayloadFillFromPayload(map, packet, payload, connection)) return true;
  JexMediaPayloadDestruct(map);
  return false;
}

int64_t JexClientMediaSessionGetRoundTripTime(JexClientMediaSession* s) {
  int64_t best = INT64_MAX;
  int64_t bestShown = -1;
  JexCriticalSectionEnter(&s->connectionLock);
  for (const JexClientMediaConnectionEntry& e : s->registry->connections) {
    JexTime rtt = __atomic_load_n(&e.connection->session.rtcp.smoothedRtt, __ATOMIC_RELAXED);
    if (rtt == INT64_MAX) continue;
    if (best == INT64_MAX || e.shownSenders > bestShown) {
      best = rtt < 0 ? 0 : rtt / 8;
      bestShown = e.shownSenders;
    }
  }
  JexCriticalSectionLeave(&s->connectionLock);
  return best;
}

void JexClientMediaSessionOnRtpReceived(JexMediaConnection* connection, const JexRtpPacket* packet,
                                        const JexDataBuffer* payload, uint8_t flag,
                                        const JexTransportReceiveTime* receiveTime) {
  JexMediaConnection* c = nullptr;
  if (JexMediaConnectionTryAcquire(&c, connection) == nullptr || c == nullptr) return;
  JexClientMediaSession* s = ReceiveSessionOf(c);
  JexTime now = receiveTime != nullptr && receiveTime->arrival != INT64_MAX
                    ? receiveTime->arrival
                    : JexTimeGetCurrentMonotonicTime();
  JexMediaConnectionCountReceivedPacket(c, packet);
  JexClientMediaSessionNoteMediaFlowing(c);
  JexMediaPayload own;
  const bool scratch = __atomic_exchange_n(&s->receiveMapBusy, 1, __ATOMIC_ACQUIRE) == 0;
  JexMediaPayload& map = scratch ? s->receiveMap : own;
  if (!scratch) JexMediaPayloadConstruct(&own, s->allocator);
  auto release = [&] {
    if (!scratch) {
      JexMediaPayloadDestruct(&own);
      return;
    }
    // The payload and extension blocks go now; the nodes stay for the next packet.
    JexMediaPayloadClear(&map);
    __atomic_store_n(&s->receiveMapBusy, 0, __ATOMIC_RELEASE);
  };
  if (!JexMediaPayloadFillFromPayload(&map, packet, payload, c)) {
    release();
    JexMediaConnectionDestruct(&c);
    return;
  }
  uint64_t bits = PacketBits(packet, payload->length);
  JexRateTrackerUpdate(&c->receiveRate, bits, now);
  const uint8_t* tfrc = Fixed(&map, kTfrc, 8);
  const uint8_t* ssq = Fixed(&map, kSessionSequence, 4);
  const uint8_t* ast = Fixed(&map, kAbsSendTime, 4);
  if (s->aba != nullptr && (tfrc != nullptr || ast != nullptr)) {
    uint32_t t[2] = {0, 0}, q = 0, a = 0;
    if (tfrc != nullptr) memcpy(t, tfrc, 8);
    if (ssq != nullptr) memcpy(&q, ssq, 4);
    if (ast != nullptr) memcpy(&a, ast, 4);
    uint64_t rate = JexRateTrackerGetRateAtTime(&c->receiveRate, now);
    // The delay-based estimate reads each arrival delta: it takes the
    // datagram's own stamp, not the loop's, which is up to a wait early and
    // shared by every datagram of the pass; without one, the time now.
    const JexTime arrived = receiveTime != nullptr && receiveTime->datagramArrival != INT64_MAX
                                ? receiveTime->datagramArrival
                                : JexTimeGetCurrentMonotonicTime();
    JexAbaRtpPacketArrived(s->aba, packet->ssrc, bits, tfrc != nullptr ? t : nullptr,
                           ssq != nullptr ? &q : nullptr, ast != nullptr ? &a : nullptr, arrived,
                           rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rate, receiveTime,
                           JexClientMediaSessionConnectionKind(c),
                           JexClientMediaSessionGetRoundTripTime(s));
  }
  const uint8_t* tws = Fixed(&map, kTransportWide, 2);
  if (tws != nullptr) {
    uint16_t sequence;
    memcpy(&sequence, tws, 2);
    JexMediaConnection* preferred = nullptr;
    if (!JexClientMediaSessionGetPreferredConnection(s, &preferred)) {
      release();
      JexMediaConnectionDestruct(&c);
      return;
    }
    if (receiveTime != nullptr)
      (void)JexRtcpSessionTransportSeqReceived(&preferred->session.rtcp, packet->ssrc, sequence,
                                               receiveTime);
    JexMediaConnectionDestruct(&preferred);
  }
  int32_t delayClass = 0;
  if (JexCallbackGuardEnter(&s->callbackGuard)) {
    bool consumed =
        s->onRtpPacket != nullptr && s->onRtpPacket(s, packet, payload, flag, s->userData);
    JexClientReceiver* r = nullptr;
    if (!consumed) {
      r = JexClientMediaSessionRouteRtp(s, packet->ssrc, &map);
      if (r == nullptr && s->onUnknownSource != nullptr &&
          s->onUnknownSource(s, packet->ssrc, c, packet->payloadType, s->userData))
        r = JexClientMediaSessionRouteRtp(s, packet->ssrc, &map);
      if (r == nullptr) CountUnknownSource(s, packet->ssrc);
    }
    JexCallbackGuardLeave(&s->callbackGuard);
    if (r != nullptr) {
      JexClientMediaSessionUpdateDecoderLruCache(s, r, now);
      JexClientReceiverReceivePacket(r, c, packet, &map);
      int32_t k = JexClientMediaSessionGetDelayClass(r->source->type);
      delayClass = k < JEX_CLIENT_DELAYCLASS_COUNT ? k : -1;
      JexClientReceiverRelease(r);
    }
  }
  if (delayClass >= 0) JexRateTrackerUpdate(&s->receiveRate[delayClass], bits, now);
  release();
  JexMediaConnectionDestruct(&c);
}

void JexClientMediaSessionOnRtcpReceived(JexMediaConnection* connection,
                                         const JexRtcpPacket* packet) {
  JexMediaConnection* c = nullptr;
  if (JexMediaConnectionTryAcquire(&c, connection) == nullptr || c == nullptr) return;
  JexClientMediaSession* s = ReceiveSessionOf(c);
  switch (packet->packetType) {
    case JEX_RTCP_SR: {
      JexClientReceiver* r = JexClientMediaSessionFindReceiver(s, packet->sr.ssrc);
      if (r != nullptr) {
        JexClientReceiverProcessSenderReport(r, packet->sr.ntpTimestamp, packet->sr.rtpTimestamp);
        JexClientReceiverRelease(r);
      }
      ProcessReportBlocks(s, &packet->sr.reportBlocks, packet->sr.ssrc);
      break;
    }
    case JEX_RTCP_RR:
      ProcessReportBlocks(s, &packet->rr.reportBlocks, packet->rr.ssrc);
      break;
    case JEX_RTCP_RTPFB:
      if (packet->feedback.fmt == 1) {
        NackContext n = {s, packet->feedback.mediaSsrc};
        JexRtcpRtpfbNackForEachLost(packet, &ProcessNack, &n);
      } else if (s->aba != nullptr && packet->feedback.fmt == 14) {
        (void)JexAbaCcfbReceived(s->aba, &packet->ccfb, JexClientMediaSessionGetRoundTripTime(s));
        EstimateChanged(s, false, true);
      } else if (s->aba != nullptr && packet->feedback.fmt == 15) {
        NoteSender(&s->transportFeedbackSender, &s->transportFeedbackSenderKnown,
                   packet->feedback.senderSsrc);
        // The peer answers the transport-wide numbers it was sent whether or
        // not this side's estimate works from them; only then are they read,
        // or when the negotiated feedback does not come while they do.
        const int32_t type = JexAbaGetFeedbackType(s->aba);
        if (type == JEX_ABA_FEEDBACK_TransportCc) {
          (void)JexAbaTransportCcReceived(s->aba, &packet->transportCc,
                                          JexClientMediaSessionGetRoundTripTime(s));
          // Taken over mid-call, the estimate counts once it has decided
          // from its own measurements: until then the local rate holds
          // what the senders announced, and the session goes on by what it
          // went by.
          if (!OwnLegFromTransportWideNow(s) || JexAbaSendSideDecided(s->aba))
            EstimateChanged(s, true, true);
        } else if (OwnLegFromTransportWide(s, type)) {
          // Taken over from now on (this one's packets have no records).
        } else {
          // Not the estimate's own, but a measure of the leg to the next hop.
          JexClientMediaSessionMeasureLeg(s, &packet->transportCc);
          if (!__atomic_exchange_n(&s->transportFeedbackSkipped, true, __ATOMIC_RELAXED))
            JEX_LOG_INFO(JexClientBw,
                         "Transport-wide feedback from the peer is not used: the estimate works "
                         "from %s feedback",
                         JexAbaGetFeedbackTypeName(type));
        }
      } else if (s->aba != nullptr && packet->feedback.fmt == 30) {
        NoteSender(&s->peerEstimateSender, &s->peerEstimateSenderKnown,
                   packet->feedback.senderSsrc);
        NegotiatedFeedbackCame(s, JEX_ABA_FEEDBACK_OldAbafb);
        (void)JexAbaOldFeedbackReceived(s->aba, &packet->oldAbafb);
        EstimateChanged(s, true, false);
      }
      break;
    case JEX_RTCP_PSFB: {
      uint32_t fmt = packet->feedback.fmt;
      if (fmt == 1) {
        uint32_t ssrc = packet->feedback.mediaSsrc;
        WithSender(s, ssrc, "PSFB PLI", [&](JexClientSender* x) {
          OfferIntra(s, x, ssrc, packet->feedback.senderSsrc, false, 0);
        });
      } else if (fmt == 4) {
        for (const JexRtcpFirEntry* e = packet->fir.entries.begin; e != packet->fir.entries.end;
             ++e) {
          if (!WithSender(s, e->ssrc, "PSFB FIR", [&](JexClientSender* x) {
                OfferIntra(s, x, e->ssrc, packet->feedback.senderSsrc, true, e->sequenceNumber);
              }))
            break;
        }
      } else if (fmt == 15) {
        switch (packet->afb.subtype) {
          case 1:
            NoteSender(&s->peerEstimateSender, &s->peerEstimateSenderKnown,
                       packet->feedback.senderSsrc);
            if (s->aba != nullptr) {
              NegotiatedFeedbackCame(s, JEX_ABA_FEEDBACK_Abafb);
              (void)JexAbaFeedbackReceived(s->aba, &packet->abafb);
              EstimateChanged(s, true, true);
            }
            break;
          case 2:
            NoteSender(&s->peerEstimateSender, &s->peerEstimateSenderKnown,
                       packet->feedback.senderSsrc);
            if (s->aba != nullptr) NegotiatedFeedbackCame(s, JEX_ABA_FEEDBACK_Albr);
            JexClientMediaSessionOnSendEstimate(s, packet->albr.bitrate, false);
            break;
          case 3:
            ProcessShowHide(s, &packet->show);
            break;
          case JEX_RTCP_AFB_REMB: {
            const uint32_t total =
                JexClientMediaSessionCalcTotalBandwidthFromRemb(s, packet->remb.bitrate);
            if (FromTheNextHop(s, packet->feedback.senderSsrc)) {
              LimitPath(s, packet->feedback.senderSsrc, total);
              break;
            }
            if (s->aba != nullptr) NegotiatedFeedbackCame(s, JEX_ABA_FEEDBACK_Remb);
            JexClientMediaSessionOnSendEstimate(s, total, true);
            break;
          }
          default:
            break;
        }
      }
      break;
    }
    default:
      break;
  }
  JexMediaConnectionDestruct(&c);
}

}  // extern "C"
