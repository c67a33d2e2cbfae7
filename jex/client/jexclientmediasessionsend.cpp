// The media session's send path: local senders' RTP packets sent at once
// or queued in the pacer, and the pacer's send and drop callbacks.
//
// The pacer's bookkeeping of a packet (queued, then sent or dropped) runs
// under the packet's sender lock, so a packet's "queued" report always
// precedes its "left" report; the local-source lock is not held there, as
// the order of the locks asks. A packet the pacer lets leave at once (its
// queues empty, budget left) is sent on the sender's thread through the
// same send as a queued one, after its "queued" report and with no lock
// held.
#include "jex/client/jexclient.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexudptransport.h"

namespace {

const char* SendTrueFalse(bool v) { return v ? "TRUE" : "FALSE"; }

uint32_t Tolerance(JexClientSender* sender) {
  return JexLeakyBucketDelayToleranceFromClass((uint32_t)sender->source->type);
}

int32_t TrafficClass(JexClientSender* sender) {
  int32_t kind = JexClientMediaSessionGetMediaKind(sender->source->type);
  return kind;
}

bool IsFec(JexClientSender* sender, const JexShapedPacket* p) {
  return p->fecPresent && JexSourceIsSecondarySsrc(sender->source, p->ssrc);
}

// What the connection's send keeps consistent with the header it writes:
// the FEC packets protecting a media packet; nothing for a FEC packet,
// whose own list names the packet it carries.
const JexVector<JexSharedPtr>* Protecting(JexClientSender* sender, uint32_t ssrc,
                                          const JexVector<JexSharedPtr>* fec) {
  if (fec == nullptr || JexSourceIsSecondarySsrc(sender->source, ssrc)) return nullptr;
  return fec;
}

// A FEC packet is written as it leaves: the protected packets sent before
// it have put the header bytes they were sent with into it. False (logged)
// when it cannot be written.
bool WriteFecPayload(JexShapedPacket* p, JexAllocator* allocator) {
  auto* fec = (JexUlpFecPacket*)JexSharedPtrGet(p->fecPackets.begin);
  if (fec != nullptr && JexUlpFecPacketWrite(fec, &p->payload, allocator)) return true;
  JEX_LOG_ERROR(JexClientSenderCategory, "Unable to write FEC packet seq %u ssrc %u",
                (unsigned)p->header.sequenceNumber, p->ssrc);
  return false;
}

bool SendShaped_(JexClientMediaSession* s, JexShapedPacket* p);
// SendShaped_ through the packet's sender and its connection, which the
// caller holds; deletes the packet.
bool SendShapedThrough_(JexClientMediaSession* s, JexShapedPacket* p, JexClientSender* sender,
                        JexMediaConnection* connection);

}  // namespace

extern "C" {

uint32_t JexClientMediaSessionSendRtp(JexClientMediaSession* s, JexMediaConnection* connection,
                                      bool paced, const JexRtpPacket* packet,
                                      const JexDataBuffer* extensions,
                                      const JexDataBuffer* payload,
                                      const JexClientSendAttributes* a) {
  JexClientSender* sender = JexClientMediaSessionFindSenderBySsrc(s, packet->ssrc);
  if (sender == nullptr) return 0;
  uint32_t tolerance = Tolerance(sender);
  uint32_t result = 0;
  if (paced) {
    // The pacer counts the datagram the packet leaves in: its headers, the
    // elements the connection adds and the SRTP trailer. A packet sent at
    // once counts what its send reports.
    uint64_t size = JexMediaConnectionGetWireSize(connection, packet, extensions, payload->length);
    uint32_t kind = a->probe            ? JEX_LEAKY_BUCKET_FILLER
                    : a->retransmission ? JEX_LEAKY_BUCKET_RETRANSMISSION
                                        : JEX_LEAKY_BUCKET_NORMAL;
    JexShapedPacket* shaped = JexRtpSendRequestConstruct(
        kind, packet, extensions, payload, packet->ssrc, (uint64_t)a->wallClockTime,
        TrafficClass(sender), a->intra ? 1 : 0, a->shapingFlag, a->fecPackets,
        a->realSequenceNumber, s->allocator, &s->requestPool);
    if (shaped != nullptr) {
      uint8_t priority = a->shapingClass < 0 ? 0 : a->shapingClass > 7 ? 7 : (uint8_t)a->shapingClass;
      JexCriticalSectionEnter(&sender->lock);
      // With nothing queued and budget left the packet leaves on this
      // thread, as the pacer's pass would send it, without waking the pass.
      bool now = JexLeakyBucketClaimSend(&s->shaper, tolerance, (JexSizeT)size, kind);
      // The pacer's thread may send a queued packet at once: what this
      // thread's send batch keeps leaves first.
      if (!now) JexUdpTransportFlushSendBatch();
      bool queued = now || JexLeakyBucketSend(&s->shaper, tolerance, shaped, (JexSizeT)size,
                                              packet->timestamp, a->realSequenceNumber, kind,
                                              priority, packet->ssrc);
      if (queued)
        JexClientSenderOnPacketQueued(sender, packet->ssrc, a->realSequenceNumber,
                                      packet->timestamp, true, a->intra);
      JexCriticalSectionLeave(&sender->lock);
      // The sender and its connection are in hand: the packet leaves
      // through them as the pacer's send would find them; a send that
      // fails there is no send.
      bool failed = now && !SendShapedThrough_(s, shaped, sender, connection);
      if (queued && !failed)
        result = (uint32_t)size;
      else if (!queued)
        JexRtpSendRequestDelete(shaped);
    }
  } else {
    // The sender's sent rate counts RTP packets, the pacer and the
    // estimate datagrams.
    uint32_t rtpBytes = 0;
    uint64_t bytes = JexMediaConnectionSendRtpCounted(
        connection, packet, extensions, payload, (uint64_t)a->wallClockTime, TrafficClass(sender),
        Protecting(sender, packet->ssrc, a->fecPackets), &rtpBytes);
    if (bytes != 0) {
      int64_t now = JexTimeGetCurrentMonotonicTime();
      JexClientSenderAddTransmittedBytes(sender, packet->ssrc, rtpBytes);
      if (a->retransmission)
        (void)JexClientSenderSetRetransmitTime(sender, packet->ssrc, a->realSequenceNumber, now);
      JexLeakyBucketReportSend(&s->shaper, tolerance, (JexSizeT)bytes, now);
      result = (uint32_t)bytes;
    }
  }
  JexClientSenderRelease(sender);
  return result;
}

// A queued packet sent: every layer below stamps it with the one time this
// call reads (the sender's own when it leaves on the sender's thread).
bool JexClientMediaSessionSendShaped(JexClientMediaSession* s, JexShapedPacket* p) {
  JexTimeHoldMonotonicTime();
  bool ok = SendShaped_(s, p);
  JexTimeReleaseMonotonicTime();
  return ok;
}

}  // extern "C"

namespace {

bool SendShaped_(JexClientMediaSession* s, JexShapedPacket* p) {
  uint32_t ssrc = p->ssrc;
  JexClientSender* sender = JexClientMediaSessionFindSenderBySsrc(s, ssrc);
  if (sender == nullptr) {
    JEX_LOG_INFO(JexClientSenderCategory,
                 "Failed to find client sender when sending queued RTP packet (ssrc: %u)", ssrc);
    JexRtpSendRequestDelete(p);
    return false;
  }
  JexMediaConnection* connection = nullptr;
  if (!JexClientSenderGetMediaConnection(sender, &connection)) {
    JEX_LOG_INFO(JexClientSenderCategory,
                 "Failed to find media connection when sending queued RTP packet (ssrc: %u)", ssrc);
    JexClientSenderRelease(sender);
    JexRtpSendRequestDelete(p);
    return false;
  }
  bool ok = SendShapedThrough_(s, p, sender, connection);
  JexMediaConnectionDestruct(&connection);
  JexClientSenderRelease(sender);
  return ok;
}

bool SendShapedThrough_(JexClientMediaSession* s, JexShapedPacket* p, JexClientSender* sender,
                        JexMediaConnection* connection) {
  uint32_t ssrc = p->ssrc;
  bool fec = IsFec(sender, p);
  JexCriticalSectionEnter(&connection->lock);
  bool enabled = connection->enabled;
  JexCriticalSectionLeave(&connection->lock);
  if (enabled)
    JEX_LOG_SENT(JexClientSenderCategory,
                 "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                 (unsigned)p->header.sequenceNumber, (unsigned)p->realSequenceNumber, ssrc,
                 SendTrueFalse(p->intra != 0), SendTrueFalse(fec));
  else
    JEX_LOG_DEBUG(JexClientSenderCategory,
                  "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc %u: "
                  "isIntra=%s; isFec=%s",
                  (unsigned)p->header.sequenceNumber, (unsigned)p->realSequenceNumber, ssrc,
                  SendTrueFalse(p->intra != 0), SendTrueFalse(fec));
  JexClientSenderOnPacketQueued(sender, ssrc, p->realSequenceNumber, p->header.timestamp, false,
                                p->intra != 0);
  bool ok = false;
  // The FEC packets' contents change under the runnel's FEC lock: a
  // protected packet's send puts its real header bytes into them, and the
  // encoder's thread may be adding the next packet of its group.
  JexCriticalSection* fecLock = nullptr;
  if (enabled && p->fecPresent) {
    JexClientSenderRunnel* runnel = GetRunnelBySsrc(sender, ssrc);
    if (runnel != nullptr) fecLock = &runnel->fecLock;
  }
  if (enabled) {
    int64_t now = JexTimeGetCurrentMonotonicTime();
    if (p->intra != 0) (void)JexClientSenderSetIntraSentTime(sender, ssrc, now);
    if (p->kind == JEX_LEAKY_BUCKET_RETRANSMISSION)
      (void)JexClientSenderSetRetransmitTime(sender, ssrc, p->realSequenceNumber, now);
  }
  if (fecLock != nullptr) JexCriticalSectionEnter(fecLock);
  if (enabled && fec) enabled = WriteFecPayload(p, s->allocator);
  if (enabled) {
    uint32_t rtpBytes = 0;
    uint64_t bytes = JexMediaConnectionSendRtpCounted(
        connection, &p->header, p->extensionPresent ? &p->extension : nullptr, &p->payload,
        p->sendArgument, p->trafficClass,
        Protecting(sender, ssrc, p->fecPresent ? &p->fecPackets : nullptr), &rtpBytes);
    if (bytes != 0) {
      JexClientSenderAddTransmittedBytes(sender, ssrc, rtpBytes);
      ok = true;
    } else {
      JEX_LOG_ERROR(JexClientSenderCategory, "SendRtpPacket_: Failed to send shaped RTP packet");
    }
  }
  if (fecLock != nullptr) JexCriticalSectionLeave(fecLock);
  // A media packet that never left is not resent one by one later.
  if (!ok && p->kind == JEX_LEAKY_BUCKET_NORMAL)
    (void)JexClientSenderNoteSendFailed(sender, ssrc, p->realSequenceNumber);
  JexRtpSendRequestDelete(p);
  return ok;
}

}  // namespace

extern "C" {

void JexClientMediaSessionDropShaped(JexClientMediaSession* s, JexShapedPacket* p) {
  if (!s->closed) {
    JexClientSender* sender = JexClientMediaSessionFindSenderBySsrc(s, p->ssrc);
    if (sender != nullptr) {
      JEX_LOG_DEBUG(JexClientSenderCategory,
                    "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                    (unsigned)p->header.sequenceNumber, (unsigned)p->realSequenceNumber, p->ssrc,
                    SendTrueFalse(p->intra != 0), SendTrueFalse(IsFec(sender, p)));
      JexClientSenderOnPacketQueued(sender, p->ssrc, p->realSequenceNumber, p->header.timestamp,
                                    false, p->intra != 0);
      JexClientSenderRelease(sender);
    } else {
      JEX_LOG_DEBUG(JexClientSenderCategory,
                    "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                    (unsigned)p->header.sequenceNumber, (unsigned)p->realSequenceNumber, p->ssrc);
    }
  }
  JexRtpSendRequestDelete(p);
}

}  // extern "C"

namespace {

// The connection the estimator's feedback leaves on: the one with the most
// shown senders, the first on a tie; a use taken. Null without connections.
JexMediaConnection* FeedbackConnection(JexClientMediaSession* s) {
  JexMediaConnection* best = nullptr;
  int64_t most = -1;
  JexCriticalSectionEnter(&s->connectionLock);
  for (auto& e : s->registry->connections)
    if (e.shownSenders > most) {
      most = e.shownSenders;
      best = e.connection;
    }
  JexMediaConnection* out = nullptr;
  if (best != nullptr) (void)JexMediaConnectionConstructCopy(&out, &best);
  JexCriticalSectionLeave(&s->connectionLock);
  return out;
}

}  // namespace

extern "C" {

void JexClientMediaSessionSendFeedback(void* context, uint32_t timestamp, uint32_t holdTime,
                                       uint32_t receivedRate, uint32_t lossEventRate,
                                       uint32_t bitRate, int32_t averageDelayDifferenceUs,
                                       uint32_t averageArrivalDifferenceUs, int32_t type) {
  auto* s = static_cast<JexClientMediaSession*>(context);
  JexMediaConnection* c = FeedbackConnection(s);
  if (c == nullptr) return;
  JexRtcpSession* rtcp = JexRtpSessionGetRtcpSession(&c->session);
  bool ok = true;
  // REMB names the media sources the estimate covers: every remote stream
  // the session receives, as many as one REMB carries.
  auto remb = [&] {
    uint32_t ssrcs[255];
    JexSizeT n = 0;
    JexCriticalSectionEnter(&s->remoteSourceLock);
    for (auto& [ssrc, receiver] : s->registry->remoteSsrcs) {
      if (n == sizeof ssrcs / sizeof ssrcs[0]) break;
      ssrcs[n++] = ssrc;
    }
    JexCriticalSectionLeave(&s->remoteSourceLock);
    return n == 0 || JexRtcpSessionSendRemoteEstimatedBitrateFor(rtcp, (float)bitRate, ssrcs, n);
  };
  switch (type) {
    case 0:
      ok = JexRtcpSessionSendOldAbaFeedback(rtcp, timestamp, holdTime, receivedRate, lossEventRate,
                                            bitRate);
      break;
    case 1:
      ok = JexRtcpSessionSendAbaFeedback(rtcp, timestamp, holdTime, receivedRate, lossEventRate,
                                         bitRate, averageDelayDifferenceUs,
                                         averageArrivalDifferenceUs);
      // A media router between the endpoints routes feedback by the
      // streams it names: the ABA feedback names none and never reached a
      // sender. The same estimate goes beside it as a REMB, which names
      // every stream received, for the router to take to their senders.
      ok = remb() && ok;
      break;
    case 2: ok = JexRtcpSessionSendAvailableLinkBitrate(rtcp, bitRate); break;
    case 3: ok = remb(); break;
    default: break;
  }
  if (!ok)
    JEX_LOG_DEBUG(JexClientSenderCategory, "Unable to send bandwidth feedback of type %d",
                  (int)type);
  JexMediaConnectionDestruct(&c);
}

}  // extern "C"
