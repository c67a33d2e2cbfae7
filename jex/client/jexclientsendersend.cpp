// The client sender's packets: numbering and sending the encoder's
// payloads, the packet cache, the answers to FIR, PLI, NACK and report
// blocks, and the pacer's bookkeeping.
#include <algorithm>

#include "jex/client/jexclient.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"
#include "jex/client/jexclientsender_impl.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jextime.h"

namespace {

const uint32_t kPacketKey = JEX_MEDIA_PAYLOAD_KEY('#', 'P', 'K', 'T');
const uint32_t kExtensionKey = JEX_MEDIA_PAYLOAD_KEY('#', 'R', 'X', 'H');
// A probe packet carries the most padding an RTP packet can (its count is
// one octet); a probe call sends at most this many (a cluster's share of
// one 100 ms reallocation at twice a 2 Mbit/s estimate is about 160), each
// counted as the datagram it leaves in.
const uint64_t kProbePadding = 255;
const size_t kProbeMostPackets = 256;
const uint8_t kIntraAllLayers[3] = JEX_CLIENTSENDER_INTRA_ALL_LAYERS;
// The pacer's queue counts as congested from this many frames waiting.
const JexSizeT kCongestedFrames = 2;
// How long a resend handed to the pacer counts as still waiting there at
// most, should its leaving never be reported.
const int64_t kResendWaitMost = 1000000000;

const JexEncoderRecord* SendRecord(void* encoder) {
  return static_cast<const JexEncoderRecord*>(static_cast<JexCodecPlugInObject*>(encoder)->record);
}

JexClientSenderRunnel* SendRunnel(JexClientSender* s, JexSizeT i) {
  return static_cast<JexClientSenderRunnel*>(s->runnels[i]);
}

const char* Id(JexClientSender* s) { return JexStringGetCStr(&s->source->id); }

const char* SendCodecName(void* encoder) {
  const JexMediaCodec* c = encoder != nullptr ? JexCodecPlugInGetCodec(encoder) : nullptr;
  return c != nullptr ? JexStringGetCStr(&c->name) : "unknown";
}

const char* Tf(bool v) { return v ? "T" : "F"; }
const char* SenderSendTrueFalse(bool v) { return v ? "true" : "false"; }

void AskForIntra(void* encoder) {
  if (SendRecord(encoder)->processFir != nullptr)
    SendRecord(encoder)->processFir(encoder, kIntraAllLayers);
}

// Serial-number order of 16-bit sequence numbers: a before b.
bool Before(uint16_t a, uint16_t b) { return (int16_t)(a - b) < 0; }

// Capture times reach the RTP session as wall-clock ns since 1970, from
// which the sender reports take their NTP times. One before 2001 is a
// monotonic time (a virtual microphone's frames, VP8's elapsed times):
// it is moved onto the wall clock, so that every stream of this sender
// reports on one clock and a receiver can play them in sync.
const int64_t kEarliestWallClock = 1000000000LL * 1000000000LL;  // 2001-09-09
int64_t WallClockCaptureTime(int64_t t) {
  if (t == INT64_MAX || t >= kEarliestWallClock) return t;
  return JexTimeGetCurrentSystemTime() - (JexTimeGetCurrentMonotonicTime() - t);
}

// The local bit rate the estimator announces: the larger of its present
// value and the nominal rates of the active senders and this one, each
// counted once (this sender is among the active ones from its first sent
// frame on: its nominal is not added again then). No lock held: each
// sender is read under its own lock, one at a time.
void AnnounceLocalRate(JexClientSender* s) {
  JexClientMediaSession* session = s->session;
  if (session == nullptr || session->registry == nullptr || session->aba == nullptr) return;
  uint32_t nominal = JexClientSenderGetNominalBitRate(s);
  // A call has a handful of senders: they are collected without allocating;
  // any beyond kMostSenders are left out of the sum.
  const JexSizeT kMostSenders = 32;
  JexClientSender* others[kMostSenders];
  JexSizeT count = 0;
  JexCriticalSectionEnter(&session->localSourceLock);
  for (auto& [id, other] : session->registry->localSources) {
    int32_t type = other->source->type;
    if (type != JEX_SOURCETYPE_InteractiveAudio && type != JEX_SOURCETYPE_NoninteractiveAudio &&
        type != JEX_SOURCETYPE_InteractiveVideo)
      continue;
    if (count == kMostSenders) break;
    JexClientSenderAcquire(other);
    others[count++] = other;
  }
  JexCriticalSectionLeave(&session->localSourceLock);
  uint64_t sum = 0;
  bool counted = false;  // this sender is in sum
  for (JexSizeT i = 0; i < count; ++i) {
    JexClientSender* other = others[i];
    bool active = false;
    if (other->built) {
      JexCriticalSectionEnter(&other->lock);
      active = other->active;
      JexCriticalSectionLeave(&other->lock);
    }
    if (active) {
      sum += JexClientSenderGetNominalBitRate(other);
      counted = counted || other == s;
    }
    JexClientSenderRelease(other);
  }
  uint32_t sum32 = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
  uint64_t aggregate64 = counted ? sum32 : (uint64_t)nominal + sum32;
  uint32_t aggregate = aggregate64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)aggregate64;
  const uint32_t before = JexAbaGetLocalRate(session->aba);
  uint32_t current = before;
  if (current == JEX_ABA_RATE_UNSET) current = sum32 != 0 ? 0xFFFFFFFFu : 0;
  uint32_t rate = std::max(current, aggregate);
  JexAbaSetLocalRate(session->aba, rate);
  // Announced with every frame: logged only when it moves the rate.
  if (rate != before)
    JEX_LOG_INFO(JexClientSenderCategory,
                 "Setting Local Aba rate (sourceType %d) aba=%d sum=%d (aggregate=%d, nominal=%d)",
                 (int)s->source->type, (int)current, (int)aggregate, (int)sum32, (int)nominal);
}

// Adds the packet to the runnel's cache (under the sender's lock).
void CachePacket(JexClientSenderRunnel* r, const JexRtpPacket* packet,
                 const JexBufferRef* extensions, const JexBufferRef* payload, bool cache,
                 bool intraStart) {
  uint16_t n = packet->sequenceNumber;
  unsigned long ts = packet->timestamp;
  uint32_t ssrc = packet->ssrc;
  const char* start = SenderSendTrueFalse(intraStart);
  JexRtpPacketCache* pc = &r->packetCache;
  if (cache) {
    ++r->counters.packetsCached;
    // The entry is added as a tracked one and then given its elements: the
    // payload goes straight into the entry's own map, the extensions as a
    // copy in the block of the packet the slot held before (the sender
    // writes the next packet's extensions into its own block again).
    JexBufferRef own;
    JexDataBufferConstructDefault(&own);
    JexRtpPacketCacheEntry* slot = JexRtpPacketCacheGetSlot(pc, n);
    const JexMediaPayloadDescription* before =
        slot != nullptr ? JexMediaPayloadFind(&slot->payload, kExtensionKey) : nullptr;
    if (before != nullptr) JexDataBufferAssign(&own, &before->data);
    JexRtpPacketCacheEntry* e = nullptr;
    if (JexRtpPacketCacheAddEntry(pc, packet, nullptr, JEX_RTP_PACKET_CACHE_HEADER, intraStart))
      e = JexRtpPacketCacheGetEntry(pc, n);
    if (e == nullptr) {
      JEX_LOG_ERROR(JexClientSenderCategory,
                    "Error caching packet %d (ts %lu) in sender cache for ssrc %u, start=%s", n, ts,
                    ssrc, start);
      JexDataBufferDestruct(&own);
      return;
    }
    JexMediaPayloadDescription d;
    JexMediaPayloadDescriptionConstruct(&d, kPacketKey, payload);
    bool ok = JexMediaPayloadInsert(&e->payload, kPacketKey, &d);
    JexMediaPayloadDescriptionDestruct(&d);
    if (!ok)
      JEX_LOG_ERROR(JexClientSenderCategory,
                    "Unable to insert media description for packet payload for caching packet %d "
                    "(ts %lu) in sender cache for ssrc %u",
                    n, ts, ssrc);
    if (ok && extensions != nullptr && extensions->length != 0) {
      ok = JexDataBufferRefill(&own, extensions->data, extensions->length, 0, pc->allocator);
      if (ok) {
        JexMediaPayloadDescriptionConstruct(&d, kExtensionKey, &own);
        ok = JexMediaPayloadInsert(&e->payload, kExtensionKey, &d);
        JexMediaPayloadDescriptionDestruct(&d);
      }
      if (!ok)
        JEX_LOG_ERROR(JexClientSenderCategory,
                      "Unable to insert media description for packet extension header for "
                      "caching packet %d (ts %lu) in sender cache for ssrc %u",
                      n, ts, ssrc);
    }
    if (ok) {
      e->state = JEX_RTP_PACKET_CACHE_HEADER_AND_PAYLOAD;
      JEX_LOG_DEBUG(JexClientSenderCategory,
                    "Cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", n, ts, ssrc,
                    start);
    } else {
      // Only the number stays tracked; a NACK for it asks for an intra frame.
      JexMediaPayloadClear(&e->payload);
    }
    JexDataBufferDestruct(&own);
    return;
  }
  if (JexRtpPacketCacheGetSize(pc) == 0) {
    JEX_LOG_DEBUG(JexClientSenderCategory,
                  "Not tracking packet %d (ts %lu) in sender cache for ssrc %u: cache not enabled",
                  n, ts, ssrc);
    return;
  }
  if (JexRtpPacketCacheGetEntry(pc, n) != nullptr) {
    JEX_LOG_DEBUG(JexClientSenderCategory,
                  "Not tracking non-cached packet %d (ts %lu): already in in sender cache for "
                  "ssrc %u",
                  n, ts, ssrc);
    return;
  }
  if (JexRtpPacketCacheAddEntry(pc, packet, nullptr, JEX_RTP_PACKET_CACHE_HEADER, intraStart))
    JEX_LOG_DEBUG(JexClientSenderCategory,
                  "Tracked non-cached packet %d (ts %lu) in sender cache for ssrc %u, start=%s", n,
                  ts, ssrc, start);
  else
    JEX_LOG_ERROR(JexClientSenderCategory,
                  "Error tracking non-cached packet %d (ts %lu) in sender cache for ssrc %u, "
                  "start=%s",
                  n, ts, ssrc, start);
}

// The runnel of ssrc, without the unknown-SSRC log (under the lock).
JexClientSenderRunnel* FindRunnel(JexClientSender* s, uint32_t ssrc) {
  for (JexSizeT i = 0; i < s->runnelCount; ++i) {
    JexClientSenderRunnel* r = SendRunnel(s, i);
    if (r->stream->ssrc == ssrc || (r->stream->hasSecondarySsrc && r->stream->secondarySsrc == ssrc))
      return r;
  }
  return nullptr;
}

void LogTime(const char* what, int64_t t, unsigned* seconds, unsigned* nanos) {
  (void)what;
  if (t == INT64_MAX || t < 0) t = 0;
  *seconds = (unsigned)(t / 1000000000);
  *nanos = (unsigned)(t % 1000000000);
}

enum IntraKind { kFir, kPli };

// requester: the SSRC that sent the request; null when not known.
void ProcessIntra(JexClientSender* s, uint32_t ssrc, const uint32_t* requester, uint8_t sequence,
                  IntraKind kind) {
  const char* name = kind == kFir ? "FIR" : "PLI";
  if (!s->built) return;
  JexClientSenderRunnel* r = GetRunnelBySsrc(s, ssrc);
  if (r == nullptr) return;
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) {
    JEX_LOG_INFO(JexClientSenderCategory, "Received %s Request prior to encoder selection", name);
    return;
  }
  int64_t now = JexTimeGetCurrentMonotonicTime();
  int64_t rtt = JexClientSenderMeasuredRoundTripTime(s);  // INT64_MAX: none yet
  unsigned ns, nn, ls, ln, rs, rn;
  LogTime("now", now, &ns, &nn);
  LogTime("rtt", rtt, &rs, &rn);
  JexCriticalSectionEnter(&s->lock);
  LogTime("last", r->intra.lastIntraTime, &ls, &ln);
  bool accepted = false;
  if (!s->shown) {
    if (kind == kFir)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring FIR Request ssrc:%u seq:%u: source is not enabled", ssrc,
                   (unsigned)sequence);
    else
      JEX_LOG_INFO(JexClientSenderCategory, "Ignoring PLI Request ssrc:%u: source is not enabled",
                   ssrc);
  } else if (r->queuedIntraSlices != 0) {
    if (kind == kFir)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring FIR Request ssrc:%u seq:%u: %lu Intra slices already queued for "
                   "source",
                   ssrc, (unsigned)sequence, (unsigned long)r->queuedIntraSlices);
    else
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring PLI Request ssrc:%u: %lu Intra slices already queued for source", ssrc,
                   (unsigned long)r->queuedIntraSlices);
  } else if (kind == kFir) {
    bool repeat = r->intra.firSeen && sequence == r->intra.lastFirSeq &&
                  (requester == nullptr || *requester == r->intra.lastFirRequester);
    accepted = requester != nullptr
                   ? JexClientIntraRequestAcceptFirFrom(&r->intra, *requester, sequence, now, rtt)
                   : JexClientIntraRequestAcceptFir(&r->intra, sequence, now, rtt);
    if (!accepted && !repeat)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "FIR Request ssrc:%u seq:%u from %u is answered by the Intra just asked for",
                   ssrc, (unsigned)sequence, *requester);
    else if (!accepted)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring retransmission of FIR Request ssrc:%u seq:%u time:%u.%09u "
                   "lastFirTime=%u.%09u rtt:%u.%09u",
                   ssrc, (unsigned)sequence, ns, nn, ls, ln, rs, rn);
  } else {
    accepted = requester != nullptr
                   ? JexClientIntraRequestAcceptPliFrom(&r->intra, *requester, now, rtt)
                   : JexClientIntraRequestAcceptPli(&r->intra, now, rtt);
    if (!accepted)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring PLI Request ssrc:%u time:%u.%09u lastFirTime=%u.%09u rtt:%u.%09u",
                   ssrc, ns, nn, ls, ln, rs, rn);
  }
  JexCriticalSectionLeave(&s->lock);
  if (accepted) {
    AskForIntra(e);
    if (kind == kFir)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Received FIR Request ssrc:%u seq:%u time:%u.%09u rtt:%u.%09u", ssrc,
                   (unsigned)sequence, ns, nn, rs, rn);
    else
      JEX_LOG_INFO(JexClientSenderCategory, "Received PLI Request ssrc:%u time:%u.%09u rtt:%u.%09u",
                   ssrc, ns, nn, rs, rn);
  }
  JexCodecPlugInRelease(e);
}

// Asks for an intra frame because a NACKed packet cannot be repeated,
// under the same limit as PLI (the caller holds the lock and read rtt
// before taking it; the encoder is called after it is released). A
// refusal is logged unless logRefusal is clear (the NACKs of an outage
// come by the hundred, each refused but the first).
bool AcceptNackIntra(JexClientSender* s, JexClientSenderRunnel* r, uint16_t n, int64_t rtt,
                     bool logRefusal = true) {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  if (JexClientIntraRequestAcceptNack(&r->intra, now, rtt)) return true;
  if (!logRefusal) return false;
  JEX_LOG_INFO(JexClientSenderCategory,
               "Not asking for Intra for NACK of packet %i for source %s (ssrc %u): an Intra was "
               "requested within two round trips",
               (int)n, Id(s), r->stream->ssrc);
  return false;
}

// Takes a resend of bytes from the runnel's budget (under the lock); false,
// counted, when a storm has spent it. The start and the end of a spell of
// refusals are logged once each. After a fall of the capacity a packet of
// the newest key picture goes past a spent budget (once, for one key picture
// a second: JexRtpResendBudgetTakePacket); the first of a second is logged.
bool TakeResendBudget(JexClientSender* s, JexClientSenderRunnel* r, uint16_t n, JexSizeT bytes,
                      int64_t now) {
  JexRtpResendBudget* b = &r->resendBudget;
  JexRtpResendBudgetSetTarget(b, s->targetBitRate);
  bool wasSpent = b->spent;
  const int64_t lastPast = b->keyPastAt;
  bool past = false;
  if (JexRtpResendBudgetTakePacket(b, n, bytes, now, &past)) {
    if (past && (lastPast == INT64_MIN || now - lastPast >= JEX_TIME_NANOSECONDS_PER_SECOND))
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Retransmitting packet %i for source %s (ssrc %u) past the resend budget (%llu "
                   "bytes): it belongs to the newest key picture",
                   (int)n, Id(s), r->stream->ssrc,
                   (unsigned long long)JexRtpResendBudgetGetAllowance(b, now));
    if (!past && wasSpent)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Resend budget of source %s (ssrc %u) recovered: %llu NACKed packets were "
                   "not resent while it was spent",
                   Id(s), r->stream->ssrc, (unsigned long long)b->lastSpell);
    return true;
  }
  ++r->counters.resendsRefused;
  if (!wasSpent)
    JEX_LOG_INFO(JexClientSenderCategory,
                 "Not retransmitting packet %i for source %s (ssrc %u): %llu bytes were resent in "
                 "the last second, as much as the stream's rate and its target allow (%llu); "
                 "further NACKs are counted, not logged, until the budget recovers",
                 (int)n, Id(s), r->stream->ssrc,
                 (unsigned long long)JexRtpResendBudgetGetResent(b, now),
                 (unsigned long long)JexRtpResendBudgetGetAllowance(b, now));
  return false;
}

// The names of a runnel's packets for the peer: the RTP stream id element
// carries the runnel's stream name, and the MID element, in a session that
// routes by MID and RID, the source id, else the connection's content name,
// the media line's identification (RFC 8843) a standard receiver matches
// against its own lines. Each goes only where the connection sends that
// extension; a one-byte element holds at most 16 bytes, so a longer id or
// name goes without its element (the peer then routes by SSRC), as does a
// connection whose content name the signalling keeps (not its number).
struct SourceNames {
  uint8_t midId = 0, ridId = 0;
  const char* mid = nullptr;  // null: no MID element
  JexSizeT midLength = 0;
  const JexString* rid = nullptr;  // null: no RTP stream id element
  char content[16];
};

bool Writable(uint8_t id, JexSizeT length) {
  return id >= 1 && id <= 14 && length >= 1 && length <= 16;
}

void PickSourceNames(JexClientSender* s, JexClientSenderRunnel* r, SourceNames* n) {
  if (s->connection == nullptr) return;
  n->midId = s->connection->sendIds[JEX_MCID_Mid];
  n->ridId = s->connection->sendIds[JEX_MCID_StreamId];
  const bool bySource = s->session != nullptr &&
                        __atomic_load_n(&s->session->routeBySourceExtension, __ATOMIC_RELAXED);
  if (bySource) {
    n->mid = s->source->id.text;
    n->midLength = s->source->id.length;
  } else if (n->midId >= 1 && n->midId <= 14) {
    JexCriticalSectionEnter(&s->connection->lock);
    const uint32_t id = (uint32_t)s->connection->mediaIndex;
    JexCriticalSectionLeave(&s->connection->lock);
    if (id < JEX_CONNECTION_NAMED_ID_START) {
      snprintf(n->content, sizeof n->content, "%u", (unsigned)id);
      n->mid = n->content;
      n->midLength = strlen(n->content);
    }
  }
  if (n->mid == nullptr || !Writable(n->midId, n->midLength)) n->mid = nullptr;
  const JexString* rid = r->stream != nullptr ? &r->stream->rid : nullptr;
  if (rid != nullptr && Writable(n->ridId, rid->length)) n->rid = rid;
}

// The bytes the runnel's name elements take (their headers included).
JexSizeT SourceNameBytes(JexClientSender* s, JexClientSenderRunnel* r) {
  SourceNames n;
  PickSourceNames(s, r, &n);
  return (n.mid != nullptr ? 1 + n.midLength : 0) + (n.rid != nullptr ? 1 + n.rid->length : 0);
}

void AddSourceNames(JexClientSender* s, JexClientSenderRunnel* r, JexBufferRef* extensions) {
  SourceNames n;
  PickSourceNames(s, r, &n);
  if (n.mid != nullptr &&
      !JexRtpExtensionHeaderAddElement(extensions, n.midId, (const uint8_t*)n.mid, n.midLength,
                                       s->allocator))
    JEX_LOG_ERROR(JexClientSenderCategory, "Unable to add the MID to the header extension");
  if (n.rid != nullptr &&
      !JexRtpExtensionHeaderAddElement(extensions, n.ridId, (const uint8_t*)n.rid->text,
                                       n.rid->length, s->allocator))
    JEX_LOG_ERROR(JexClientSenderCategory,
                  "Unable to add the RTP stream id to the header extension");
}

uint32_t SendEncodedFrame_(JexClientSender* s, const JexDataBuffer* payload,
                           JexEncodedFrameInfo* info, bool frameStart, uint32_t layer);
uint32_t SendPacket_(JexClientSender* s, JexClientSenderRunnel* r, const JexRtpPacket* packet,
                     const JexRtpPacket* wire, const JexBufferRef* extensions,
                     const JexBufferRef* payload, int64_t wallClockTime, bool retransmission,
                     bool cache, bool isIntra, bool intraStart, int32_t shapingClass,
                     uint8_t shapingFlag, uint16_t sequenceNumber, bool frameStart,
                     const JexVector<JexSharedPtr>* fec);

// The payload type ULPFEC has on the sender's connection when the peer's
// answer kept it and the stream has a secondary SSRC to carry it; false
// otherwise.
bool FecPayloadType(JexClientSender* s, JexClientSenderRunnel* r, uint8_t* type) {
  if (s->session == nullptr || !r->stream->hasSecondarySsrc) return false;
  JexMediaConnection* c = nullptr;
  JexCriticalSectionEnter(&s->lock);
  if (s->connection != nullptr) (void)JexMediaConnectionConstructCopy(&c, &s->connection);
  JexCriticalSectionLeave(&s->lock);
  if (c == nullptr) return false;
  JexCriticalSectionEnter(&c->lock);
  uint32_t id = c->localDescription.connectionId;
  JexCriticalSectionLeave(&c->lock);
  JexMediaConnectionDestruct(&c);
  JexSharedPtr codec;
  JexSharedPtrConstructDefault(&codec);
  bool found = JexClientMediaSessionGetFecCodec(s->session, id, &codec);
  *type = found ? s->ops->getPayloadType(s, &codec) : 255;
  JexSharedPtrDestruct(&codec);
  return *type <= 127;
}

// What a packet the encoder marked for protection adds to the runnel's FEC:
// it joins the FEC packet being built, over its header with the
// connection's extensions as zeros (*wire, whose bytes the send replaces by
// the real ones), and the packets it closes land in *finished. An unmarked
// packet closes the open group. False when the packet goes unprotected.
bool ProtectPacket(JexClientSender* s, JexClientSenderRunnel* r, const JexRtpPacket* packet,
                   const JexBufferRef* extensions, const JexBufferRef* payload,
                   const JexEncodedFrameInfo* info, uint32_t groupSize, JexRtpPacket* wire,
                   JexVector<JexSharedPtr>* protecting, JexVector<JexSharedPtr>* finished) {
  if (groupSize == 0 || info->fecProtection == 0) {
    JexCriticalSectionEnter(&r->fecLock);
    bool ok = JexUlpFecGeneratorFinish(&r->fecGenerator, finished);
    r->fecGroupCount = 0;
    JexCriticalSectionLeave(&r->fecLock);
    if (!ok)
      JEX_LOG_ERROR(JexClientSenderCategory, "Unable to close the FEC packet of ssrc %u",
                    packet->ssrc);
    return false;
  }
  if (JexRtpPacketConstructCopy(wire, packet) == nullptr) return false;
  if (s->connection == nullptr ||
      !JexMediaConnectionAddDummyExtensionHeaders(s->connection, wire, extensions)) {
    JexRtpPacketDestruct(wire);
    return false;
  }
  JexCriticalSectionEnter(&r->fecLock);
  bool last = info->marker != 0 || info->fecBlockEnd != 0 || r->fecGroupCount + 1 >= groupSize;
  bool ok = JexUlpFecGeneratorAddPacket(&r->fecGenerator, wire, payload, last, protecting,
                                        finished);
  r->fecGroupCount = ok && !last ? r->fecGroupCount + 1 : 0;
  JexCriticalSectionLeave(&r->fecLock);
  if (!ok) {
    JEX_LOG_ERROR(JexClientSenderCategory, "Unable to protect packet %u of ssrc %u with FEC",
                  (unsigned)packet->sequenceNumber, packet->ssrc);
    JexVectorSharedVoidPtrClear(protecting);
    JexRtpPacketDestruct(wire);
  }
  return ok;
}

// Sends one finished FEC packet on the runnel's secondary SSRC, after the
// media packet it follows (timestamp and pacer class of that packet).
void SendFecPacket(JexClientSender* s, JexClientSenderRunnel* r, const JexSharedPtr* fec,
                   uint8_t type, const JexRtpPacket* media, const JexEncodedFrameInfo* info) {
  JexVector<JexSharedPtr> carried;
  JexVectorSharedVoidPtrConstructDefault(&carried, s->allocator);
  JexBufferRef payload;
  JexDataBufferConstructDefault(&payload);
  JexRtpPacket header;
  JexCriticalSectionEnter(&s->lock);
  JexRtpPacket* h = &r->secondaryHeader;
  h->payloadType = type;
  h->sequenceNumber = (uint16_t)(h->sequenceNumber + 1);
  h->timestamp = media->timestamp;
  h->marker = false;
  bool ok = JexRtpPacketConstructCopy(&header, h) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (ok) {
    header.time = media->time;
    JexCriticalSectionEnter(&r->fecLock);
    ok = JexUlpFecPacketWrite((const JexUlpFecPacket*)JexSharedPtrGet(fec), &payload,
                              s->allocator);
    JexCriticalSectionLeave(&r->fecLock);
    ok = ok && JexVectorSharedVoidPtrPushBack(&carried, fec);
  }
  JexMediaConnection* connection = nullptr;
  JexCriticalSectionEnter(&s->lock);
  if (s->connection != nullptr) (void)JexMediaConnectionConstructCopy(&connection, &s->connection);
  JexCriticalSectionLeave(&s->lock);
  uint32_t sent = 0;
  if (ok && connection != nullptr) {
    uint32_t tolerance = JexLeakyBucketDelayToleranceFromClass((uint32_t)s->source->type);
    JexClientSendAttributes attributes = {
        info->captureTime,     false,    false, (int32_t)info->layerPriority, info->sendClass,
        header.sequenceNumber, &carried, false};
    sent = JexClientMediaSessionSendRtp(
        s->session, connection,
        tolerance == JEX_LEAKY_BUCKET_DELAY_LOW || tolerance == JEX_LEAKY_BUCKET_DELAY_HIGH,
        &header, nullptr, &payload, &attributes);
  } else if (!ok) {
    JEX_LOG_ERROR(JexClientSenderCategory, "Unable to build a FEC packet for ssrc %u", media->ssrc);
  }
  if (connection != nullptr) JexMediaConnectionDestruct(&connection);
  if (sent != 0) {
    int64_t now = JexTimeGetCurrentMonotonicTime();
    JexCriticalSectionEnter(&s->lock);
    (void)JexRateTrackerUpdate(&r->sentBitRate, 8 * (uint64_t)sent, now);
    (void)JexRateTrackerUpdate(&r->fecBitRate, 8 * (uint64_t)sent, now);
    ++r->counters.fecPacketsSent;
    JexCriticalSectionLeave(&s->lock);
  }
  if (ok) JexRtpPacketDestruct(&header);
  JexDataBufferDestruct(&payload);
  JexVectorSharedVoidPtrDestruct(&carried);
}

}  // namespace

extern "C" {

int64_t JexClientSenderMeasuredRoundTripTime(JexClientSender* s) {
  if (s->session == nullptr) return INT64_MAX;
  JexAba* aba = s->session->aba;
  int64_t rtt = aba != nullptr ? JexAbaGetRoundTripTime(aba) : INT64_MAX;
  // An estimator that was never fed knows no round trip (0 after its
  // reset): the RTCP report blocks of the session's connections do.
  if (rtt <= 0 || rtt == INT64_MAX) rtt = JexClientMediaSessionGetRoundTripTime(s->session);
  return rtt;
}

int64_t JexClientSenderRoundTripTime(JexClientSender* s) {
  return JexClientIntraRequestClampRtt(JexClientSenderMeasuredRoundTripTime(s));
}

int64_t JexClientSenderResendRepeatTime(JexClientSender* s) {
  const int64_t kFloor = 10000000;  // the reports' jitter on a short path
  const int64_t kMost = JexClientIntraRequestClampRtt(INT64_MAX);
  int64_t rtt = JexClientSenderMeasuredRoundTripTime(s);
  if (rtt <= 0 || rtt == INT64_MAX) return JexClientIntraRequestClampRtt(rtt);
  return rtt < kFloor ? kFloor : rtt > kMost ? kMost : rtt;
}

uint32_t JexClientSenderFecGroupSize(uint32_t fractionLost) {
  if (fractionLost < 3) return 0;
  uint32_t k = 51 / fractionLost;
  return k < 2 ? 2 : k > 16 ? 16 : k;
}

JexClientSenderRunnel* GetRunnelBySsrc(JexClientSender* s, uint32_t ssrc) {
  JexCriticalSectionEnter(&s->lock);
  JexClientSenderRunnel* r = FindRunnel(s, ssrc);
  JexCriticalSectionLeave(&s->lock);
  if (r == nullptr) JEX_LOG_ERROR(JexClientSenderCategory, "Unknown ssrc: %u", ssrc);
  return r;
}

// One encoded packet sent: every layer below stamps it with the one time
// this call reads.
uint32_t JexClientSenderSendEncodedFrameEngine(JexClientSender* s, const JexDataBuffer* payload,
                                               JexEncodedFrameInfo* info, bool frameStart,
                                               uint32_t layer) {
  JexTimeHoldMonotonicTime();
  uint32_t sent = SendEncodedFrame_(s, payload, info, frameStart, layer);
  JexTimeReleaseMonotonicTime();
  return sent;
}

uint32_t JexClientSenderSend(JexClientSender* s, JexClientSenderRunnel* r,
                             const JexRtpPacket* packet, const JexBufferRef* extensions,
                             const JexBufferRef* payload, int64_t wallClockTime,
                             bool retransmission, bool cache, bool isIntra, bool intraStart,
                             int32_t shapingClass, uint8_t shapingFlag, uint16_t sequenceNumber,
                             bool frameStart) {
  return SendPacket_(s, r, packet, nullptr, extensions, payload, wallClockTime, retransmission,
                     cache, isIntra, intraStart, shapingClass, shapingFlag, sequenceNumber,
                     frameStart, nullptr);
}

}  // extern "C"

namespace {

// JexClientSenderSendEncodedFrameEngine under its held time.
uint32_t SendEncodedFrame_(JexClientSender* s, const JexDataBuffer* payload,
                           JexEncodedFrameInfo* info, bool frameStart, uint32_t layer) {
  if (layer >= s->runnelCount) {
    JEX_LOG_ERROR(JexClientSenderCategory, "Unable to get runnel %d for simulcast layer",
                  (int)s->runnelCount - 1 - (int)layer);
    return 0;
  }
  JexClientSenderRunnel* r = SendRunnel(s, s->runnelCount - 1 - layer);
  info->captureTime = WallClockCaptureTime(info->captureTime);
  JexRtpPacket packet;
  JexCriticalSectionEnter(&s->lock);
  JexRtpPacket* h = &r->primaryHeader;
  h->payloadType = s->payloadType & 0x7F;
  h->sequenceNumber = (uint16_t)(h->sequenceNumber + 1);
  h->timestamp += info->timestampIncrement;
  h->marker = info->marker != 0;
  if (info->spatialLayers != 0) {
    s->sentSpatialLayers = info->spatialLayers;
    s->sentTemporalLayers = info->temporalLayers;
  }
  bool made = JexRtpPacketConstructCopy(&packet, h) != nullptr;
  int8_t energy = s->lastEnergy;
  bool speech = s->lastSpeech;
  // FEC as the receivers' reports ask, over the packets the encoder marks.
  uint32_t groupSize = JexClientSenderFecGroupSize(r->fecLoss);
  JexCriticalSectionLeave(&s->lock);
  if (!made) {
    JEX_LOG_ERROR(JexClientSenderCategory, "Unable to get next RTP header");
    return 0;
  }
  packet.time = JexTimeGetCurrentMonotonicTime();
  // The encoder's elements, then the audio level, MID and RID (each at most
  // 17 bytes with padding), in the runnel's block when the previous packet
  // let go of it.
  JexBufferRef extensions;
  bool keptExtensions = false;
  if (!JexDataBufferKeeperOpen(&r->extensions, &extensions, info->extension.data,
                               info->extension.length, 64, s->allocator, &keptExtensions))
    JexDataBufferConstructCopy(&extensions, &info->extension);
  if (s->source->type == JEX_SOURCETYPE_InteractiveAudio && s->connection != nullptr) {
    uint8_t id = s->connection->sendIds[JEX_MCID_AudioLevel];
    if (id >= 1 && id <= 14) {
      uint8_t level[2] = {(uint8_t)(energy <= 0 ? -energy : 0), (uint8_t)(speech ? 1 : 0)};
      if (!JexRtpExtensionHeaderAddAudioLevel(level, &extensions, id, s->allocator))
        JEX_LOG_ERROR(JexClientSenderCategory,
                      "Unable to add the audio level to the header extension");
    }
  }
  AddSourceNames(s, r, &extensions);
  JexCriticalSectionEnter(&r->fecLock);
  bool open = r->fecGroupCount != 0;
  JexCriticalSectionLeave(&r->fecLock);
  uint8_t fecType = 255;
  if (info->fecProtection != 0 && groupSize != 0 && !FecPayloadType(s, r, &fecType))
    groupSize = 0;
  JexVector<JexSharedPtr> protecting, finished;
  JexVectorSharedVoidPtrConstructDefault(&protecting, s->allocator);
  JexVectorSharedVoidPtrConstructDefault(&finished, s->allocator);
  JexRtpPacket wire;
  bool protect = (open || (info->fecProtection != 0 && groupSize != 0)) &&
                 ProtectPacket(s, r, &packet, &extensions, payload, info, groupSize, &wire,
                               &protecting, &finished);
  uint32_t sent =
      SendPacket_(s, r, &packet, protect ? &wire : nullptr, &extensions, payload,
                  info->captureTime, false, info->cache != 0, info->intra != 0, info->clear != 0,
                  (int32_t)info->layerPriority, info->sendClass, packet.sequenceNumber, frameStart,
                  protect ? &protecting : nullptr);
  if (!JexVectorIsEmpty(&finished) && (fecType <= 127 || FecPayloadType(s, r, &fecType)))
    for (const JexSharedPtr* f = finished.begin; f != finished.end; ++f)
      SendFecPacket(s, r, f, fecType, &packet, info);
  if (protect) JexRtpPacketDestruct(&wire);
  JexVectorSharedVoidPtrDestruct(&protecting);
  JexVectorSharedVoidPtrDestruct(&finished);
  // The encoder (for its name) is taken only for a line that is written.
  bool unknownTime = info->captureTime == INT64_MAX;
  if (unknownTime || JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexClientSenderCategory)) {
    void* e = JexClientSenderGetEncoder(s);
    if (unknownTime)
      JEX_LOG_WARNING(JexClientSenderCategory,
                      "%s packet (ssrc=%lu, seq=%d, ts=%lu) has unknown wall-clock time; cannot "
                      "associate timestamps for RTCP",
                      SendCodecName(e), (unsigned long)packet.ssrc, (int)packet.sequenceNumber,
                      (unsigned long)packet.timestamp);
    JEX_LOG_DEBUG(JexClientSenderCategory,
                  "Sent %lu byte %s payload, ssrc=%lu, seq=%d, ts=%lu, isIntra=%s, intraStart=%s, "
                  "marker=%s",
                  (unsigned long)payload->length, SendCodecName(e), (unsigned long)packet.ssrc,
                  (int)packet.sequenceNumber, (unsigned long)packet.timestamp, Tf(info->intra != 0),
                  Tf(info->clear != 0), Tf(info->marker != 0));
    if (e != nullptr) JexCodecPlugInRelease(e);
  }
  JexDataBufferKeeperClose(&r->extensions, &extensions, keptExtensions);
  JexRtpPacketDestruct(&packet);
  return sent;
}

// JexClientSenderSend with, for a packet FEC protects, the header the FEC
// was built over (wire) and the FEC packets protecting it.
uint32_t SendPacket_(JexClientSender* s, JexClientSenderRunnel* r, const JexRtpPacket* packet,
                     const JexRtpPacket* wire, const JexBufferRef* extensions,
                     const JexBufferRef* payload, int64_t wallClockTime, bool retransmission,
                     bool cache, bool isIntra, bool intraStart, int32_t shapingClass,
                     uint8_t shapingFlag, uint16_t sequenceNumber, bool frameStart,
                     const JexVector<JexSharedPtr>* fec) {
  JexClientMediaSession* session = s->session;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  bool primary = packet->ssrc == r->stream->ssrc;
  if (session != nullptr && session->onSenderSend != nullptr &&
      JexCallbackGuardEnter(&session->callbackGuard)) {
    session->onSenderSend(session, s->source->type, packet, extensions, payload, wallClockTime,
                          cache, isIntra, intraStart, shapingFlag);
    JexCallbackGuardLeave(&session->callbackGuard);
  }
  // One hold of the lock for the frame count, the rate announcement's
  // mark and the connection, unless the rate is announced in between (it
  // reads every sender's lock).
  JexCriticalSectionEnter(&s->lock);
  if (primary) {
    bool fresh = false;
    (void)JexFrameTrackerAddFrame(&r->frameCounter, packet->timestamp, 0, now, &fresh);
  }
  if (frameStart) s->rateAnnounced = false;
  bool announce = !s->rateAnnounced && !retransmission;
  s->rateAnnounced = true;
  if (announce) {
    JexCriticalSectionLeave(&s->lock);
    AnnounceLocalRate(s);
    JexCriticalSectionEnter(&s->lock);
  }
  s->active = true;
  r->counters.bytesSent += (uint32_t)payload->length;
  JexMediaConnection* connection = nullptr;
  if (s->connection != nullptr) (void)JexMediaConnectionConstructCopy(&connection, &s->connection);
  JexCriticalSectionLeave(&s->lock);
  uint32_t result = 0;
  if (session != nullptr && connection != nullptr) {
    uint32_t tolerance = JexLeakyBucketDelayToleranceFromClass((uint32_t)s->source->type);
    JexClientSendAttributes attributes = {wallClockTime, retransmission, isIntra, shapingClass,
                                          shapingFlag,   sequenceNumber, fec,     false};
    result = JexClientMediaSessionSendRtp(
        session, connection,
        tolerance == JEX_LEAKY_BUCKET_DELAY_LOW || tolerance == JEX_LEAKY_BUCKET_DELAY_HIGH,
        wire != nullptr ? wire : packet, extensions, payload, &attributes);
  }
  if (connection != nullptr) JexMediaConnectionDestruct(&connection);
  JexCriticalSectionEnter(&s->lock);
  (void)JexRateTrackerUpdate(&r->sentBitRate, 8 * (uint64_t)result, now);
  if (primary && !retransmission) {
    JexRtpResendBudgetAddSentPacket(&r->resendBudget, sequenceNumber, payload->length, isIntra,
                                    now);
    JexClientSenderLossWindowAddSent(&r->lossWindow, now);
  }
  ++r->counters.packetsSent;
  if (intraStart) ++r->counters.intraStartsSent;
  if (primary) CachePacket(r, packet, extensions, payload, cache, intraStart);
  // A first send that failed never left: its number is not one to resend.
  if (primary && !retransmission && result == 0) {
    JexRtpPacketCacheEntry* entry = JexRtpPacketCacheGetEntry(&r->packetCache, sequenceNumber);
    if (entry != nullptr) entry->unsent = true;
  }
  JexCriticalSectionLeave(&s->lock);
  return result;
}

}  // namespace

extern "C" {

void JexClientSenderProcessFir(JexClientSender* s, uint32_t ssrc, uint8_t sequence) {
  ProcessIntra(s, ssrc, nullptr, sequence, kFir);
}

void JexClientSenderProcessPli(JexClientSender* s, uint32_t ssrc) {
  ProcessIntra(s, ssrc, nullptr, 0, kPli);
}

void JexClientSenderProcessFirFrom(JexClientSender* s, uint32_t ssrc, uint32_t requester,
                                   uint8_t sequence) {
  ProcessIntra(s, ssrc, &requester, sequence, kFir);
}

void JexClientSenderProcessPliFrom(JexClientSender* s, uint32_t ssrc, uint32_t requester) {
  ProcessIntra(s, ssrc, &requester, 0, kPli);
}

void JexClientSenderProcessNack(JexClientSender* s, uint32_t ssrc, uint16_t n) {
  if (!s->built) return;
  JexClientSenderRunnel* r = GetRunnelBySsrc(s, ssrc);
  if (r == nullptr) return;
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) {
    JEX_LOG_INFO(JexClientSenderCategory, "Received NACK prior to encoder selection");
    return;
  }
  // The repeat, when one goes out, carries one time through every layer.
  JexTimeHoldMonotonicTime();
  JexClientSenderProcessNack_(s, r, e, n);
  JexTimeReleaseMonotonicTime();
  JexCodecPlugInRelease(e);
}

void JexClientSenderProcessNack_(JexClientSender* s, JexClientSenderRunnel* r, void* e,
                                 uint16_t n) {
  const char* id = Id(s);
  uint32_t ssrc = r->stream->ssrc;
  bool needed = SendRecord(e)->shouldRetransmit == nullptr || SendRecord(e)->shouldRetransmit(e, n);
  int64_t now = JexTimeGetCurrentMonotonicTime();
  int64_t rtt = JexClientSenderRoundTripTime(s);
  bool intra = false;
  JexCriticalSectionEnter(&s->lock);
  ++r->counters.nacksReceived;
  JexRtpPacketCache* pc = &r->packetCache;
  JexRtpPacketCacheEntry* entry = JexRtpPacketCacheGetEntry(pc, n);
  // While a storm has spent the resend budget, the NACKs of cached packets
  // are counted rather than logged one by one.
  const bool quiet = r->resendBudget.spent;
  // A number past the last one the stream has given out was not lost: a
  // receiver that lost the tail of a burst asks for the number after the
  // newest it has, and the packet, once there is one, goes out as usual.
  // A picture to repair nothing would cost a key frame's bits. A relay
  // asks for a run of numbers past the tail it lost at once: only the
  // first of them is logged as information.
  if (entry == nullptr && Before(r->primaryHeader.sequenceNumber, n)) {
    const uint16_t last = r->primaryHeader.sequenceNumber;
    if (!quiet)
      JEX_LOG((uint16_t)(n - last) == 1 ? JEX_LOGLEVEL_INFO : JEX_LOGLEVEL_DEBUG,
              JexClientSenderCategory,
              "Received NACK for packet %i for source %s (ssrc %u): not sent yet (last sent "
              "%i).  Ignoring.",
              (int)n, id, ssrc, (int)last);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  if (entry == nullptr) {
    uint16_t start = JexRtpPacketCacheGetFirstSeq(pc);
    uint16_t newest = JexRtpPacketCacheGetLastSeq(pc);
    uint16_t size = (uint16_t)JexRtpPacketCacheGetSize(pc);
    JexRtpPacketCacheEntry* first = pc->valid ? JexRtpPacketCacheGetEntry(pc, start) : nullptr;
    if (pc->valid && Before(n, start) &&
        (Before((uint16_t)(newest - size), n) || (first != nullptr && first->streamStart))) {
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Received NACK for packet %i for source %s (ssrc %u): before most recent "
                   "stream start packet %i.  Ignoring.",
                   (int)n, id, ssrc, (int)start);
    } else {
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Received NACK for packet %i for source %s (ssrc %u): not tracked in sender "
                   "cache.  Telling encoder to send Intra.",
                   (int)n, id, ssrc);
      intra = AcceptNackIntra(s, r, n, rtt);
    }
    JexCriticalSectionLeave(&s->lock);
    if (intra) AskForIntra(e);
    return;
  }
  if (entry->unsent) {
    // Its send failed (an outage): the key picture goes in place of it and
    // of every packet lost with it, one answer for all of their NACKs.
    intra = AcceptNackIntra(s, r, n, rtt, false);
    if (intra)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Received NACK for packet %i for source %s (ssrc %u): its send failed, it never "
                   "left.  Telling encoder to send Intra.",
                   (int)n, id, ssrc);
    JexCriticalSectionLeave(&s->lock);
    if (intra) AskForIntra(e);
    return;
  }
  if (!quiet)
    JEX_LOG_INFO(JexClientSenderCategory, "Received NACK for packet %i for source %s (ssrc %u)",
                 (int)n, id, ssrc);
  if (entry->queued) {
    if (!quiet)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring NACK for packet %i for source %s (ssrc %u): packet is currently in "
                   "leaky bucket queue.",
                   (int)n, id, ssrc);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  if (!entry->secondFlag) {
    ++r->counters.packetsNacked;
    entry->secondFlag = true;
    const uint32_t burst =
        JexClientSenderLossWindowAddNacked(&r->lossWindow, entry->timeAdded, now, rtt);
    JexClientMediaSession* session = s->session;
    if (burst != 0) {
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Packets of source %s (ssrc %u) NACKed at once: %u/256 of those sent over two "
                   "round trips, taken as a fall of the path",
                   id, ssrc, burst);
    }
    if (burst != 0 && session != nullptr) {
      // The loss-based side hears of it as of a report, and the encoders
      // step down now, not a report later. The session takes every
      // sender's lock for that, so this one is left meanwhile, and the
      // entry looked up again after (the cache may have moved on).
      JexCriticalSectionLeave(&s->lock);
      JexClientMediaSessionOnReportedLoss(session, burst, now);
      JexCriticalSectionEnter(&s->lock);
      entry = JexRtpPacketCacheGetEntry(pc, n);
      if (entry == nullptr) {
        JexCriticalSectionLeave(&s->lock);
        return;
      }
    }
  }
  if (entry->state != JEX_RTP_PACKET_CACHE_HEADER_AND_PAYLOAD) {
    JEX_LOG_INFO(JexClientSenderCategory,
                 "Ignoring NACK for packet %i for source %s (ssrc %u): packet was not cached when "
                 "transmitted.",
                 (int)n, id, ssrc);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  if (!needed) {
    JEX_LOG_INFO(JexClientSenderCategory,
                 "Ignoring NACK for packet %i for source %s (ssrc %u): encoder plug-in indicated "
                 "NACK not necessary.",
                 (int)n, id, ssrc);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  int64_t age = now - entry->timeAdded;
  if (age > JEX_CLIENTSENDER_CACHE_TIME) {
    JEX_LOG_INFO(JexClientSenderCategory,
                 "NACK-ed packet %i (source %s (ssrc %u))was initially sent %lld.%06ld ms ago "
                 "(MaxPacketCacheTime=%lld.%06ld ms). Telling encoder to send Intra.",
                 (int)n, id, ssrc, (long long)(age / 1000000), (long)(age % 1000000),
                 (long long)(JEX_CLIENTSENDER_CACHE_TIME / 1000000), 0L);
    intra = AcceptNackIntra(s, r, n, rtt);
    JexCriticalSectionLeave(&s->lock);
    if (intra) AskForIntra(e);
    return;
  }
  // The last resend: when the pacer sent it, or when it was handed on if
  // it may still wait in the pacer, so that it is not repeated within one
  // round trip.
  int64_t last = entry->secondTime;
  if (entry->resendTime != INT64_MAX && (last == INT64_MAX || entry->resendTime > last))
    last = entry->resendTime;
  int64_t since = last != INT64_MAX ? now - last : 0;
  // A resend on the RTX stream still waiting in the pacer answers this NACK
  // as well, however long it has waited: under a small rate it can wait
  // longer than the round trip, and the receiver's repeated NACKs each
  // queued another copy behind it, into the same queue. One handed on over
  // a second ago is taken for lost to the pacer.
  if (entry->resendQueued && entry->resendTime != INT64_MAX &&
      now - entry->resendTime < kResendWaitMost) {
    if (!quiet)
      JEX_LOG_DEBUG(JexClientSenderCategory,
                    "Ignoring NACK for packet %i (source %s (ssrc %u)): its resend of %lld.%06ld "
                    "ms ago still waits in the leaky bucket queue",
                    (int)n, id, ssrc, (long long)(since / 1000000), (long)(since % 1000000));
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  int64_t repeat = JexClientSenderResendRepeatTime(s);
  if (last != INT64_MAX && last + repeat > now) {
    if (!quiet)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring NACK for packet %i (source %s (ssrc %u)): Last retransmitted "
                   "%lld.%06ld ms ago, rtt = %lld.%06ld ms",
                   (int)n, id, ssrc, (long long)(since / 1000000), (long)(since % 1000000),
                   (long long)(repeat / 1000000), (long)(repeat % 1000000));
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  const JexMediaPayloadDescription* cached = JexMediaPayloadFind(&entry->payload, kPacketKey);
  if (cached != nullptr && !TakeResendBudget(s, r, n, cached->data.length, now)) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexRtpPacket packet;
  if (cached == nullptr || JexRtpPacketConstructCopy(&packet, &entry->header) == nullptr) {
    JEX_LOG_ERROR(JexClientSenderCategory, "Unable to read the cached packet %i", (int)n);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  packet.extensionFlag = false;
  JexDataBufferDestruct(&packet.extension);
  JexDataBufferConstructDefault(&packet.extension);
  JexBufferRef payload;
  JexDataBufferConstructDefault(&payload);
  uint8_t rtxType = 255;
  if (!JexSharedPtrIsNull(&s->rtxCodec) && r->stream->hasSecondarySsrc)
    rtxType = s->ops->getPayloadType(s, &s->rtxCodec);
  bool ok = true;
  if (rtxType != 255) {
    JexRtpPacket* h = &r->secondaryHeader;
    h->payloadType = rtxType;
    h->sequenceNumber = (uint16_t)(h->sequenceNumber + 1);
    h->marker = packet.marker;
    packet.payloadType = rtxType;
    packet.sequenceNumber = h->sequenceNumber;
    packet.ssrc = h->ssrc;
    JexRtxPayload rtx;
    rtx.originalSequenceNumber = n;
    rtx.payload = cached->data;
    if (!JexRtxPayloadWrite(&rtx, &payload, s->allocator)) {
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Ignoring NACK for packet %i (source %s (ssrc %u)): Unable to encode RTX "
                   "payload",
                   (int)n, id, ssrc);
      ok = false;
    }
  } else {
    JEX_LOG_INFO(JexClientSenderCategory, "Not using RTX for sending retx packets");
    JexDataBufferAssign(&payload, &cached->data);
  }
  JexBufferRef extensions;
  JexDataBufferConstructDefault(&extensions);
  bool haveExtensions = false;
  if (ok) {
    const JexMediaPayloadDescription* x = JexMediaPayloadFind(&entry->payload, kExtensionKey);
    if (x != nullptr) {
      if (x->data.block == nullptr) {
        JEX_LOG_ERROR(JexClientSenderCategory,
                      "Error constructing extension header for cached packet");
      } else {
        JexDataBufferAssign(&extensions, &x->data);
        haveExtensions = true;
      }
    }
    if (last == INT64_MAX)
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Received NACK for packet %i, source %s (ssrc %u): not previously "
                   "retransmitted.  Retransmitting.",
                   (int)n, id, ssrc);
    else
      JEX_LOG_INFO(JexClientSenderCategory,
                   "Received NACK for packet %i, source %s (ssrc %u): Last retransmitted "
                   "%lld.%06ld ms ago, rtt = %lld.%06ld ms.  Retransmitting again.",
                   (int)n, id, ssrc, (long long)(since / 1000000), (long)(since % 1000000),
                   (long long)(rtt / 1000000), (long)(rtt % 1000000));
    entry->resendTime = now;
    // Marked as the pacer takes it and cleared as the pacer lets it go
    // (JexClientSenderOnPacketQueued): a resend sent at once, unpaced, is
    // never marked; one without RTX marks the entry queued itself.
  }
  JexCriticalSectionLeave(&s->lock);
  if (ok && JexClientSenderSend(s, r, &packet, haveExtensions ? &extensions : nullptr, &payload,
                                INT64_MAX, true, false, false, false, 2, 0, n, false) == 0) {
    // Neither queued nor sent: nothing waits for it.
    JexCriticalSectionEnter(&s->lock);
    entry = JexRtpPacketCacheGetEntry(pc, n);
    if (entry != nullptr) entry->resendQueued = false;
    JexCriticalSectionLeave(&s->lock);
  }
  JexDataBufferDestruct(&extensions);
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&packet);
}

uint64_t JexClientSenderSendProbe(JexClientSender* s, uint64_t bytes) {
  if (bytes == 0 || s->session == nullptr) return 0;
  // The stream sent most of: its RTX stream is the one a receiver knows.
  JexClientSenderRunnel* r = nullptr;
  uint8_t rtxType = 255;
  JexMediaConnection* connection = nullptr;
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  const uint32_t tolerance = JexLeakyBucketDelayToleranceFromClass((uint32_t)s->source->type);
  const bool paced = tolerance == JEX_LEAKY_BUCKET_DELAY_LOW ||
                     tolerance == JEX_LEAKY_BUCKET_DELAY_HIGH;
  // The packets' numbers are taken under the lock and the packets sent
  // without it: the session's send looks the sender up under the
  // local-source lock.
  JexRtpPacket packet;
  JexRtpPacketConstruct(&packet, s->allocator);
  uint16_t first = 0;
  size_t count = 0;
  JexCriticalSectionEnter(&s->lock);
  if (s->connection != nullptr) (void)JexMediaConnectionConstructCopy(&connection, &s->connection);
  JexCriticalSectionLeave(&s->lock);
  // Each packet's size on the wire, read without the sender's lock (the
  // connection's feedback type is the estimator's, under its own lock):
  // the headers of the datagram it leaves in, the elements its connection
  // adds, the padding.
  packet.paddingCount = (uint8_t)kProbePadding;
  const uint64_t each =
      connection != nullptr ? JexMediaConnectionGetWireSize(connection, &packet, nullptr, 0) : 0;
  JexCriticalSectionEnter(&s->lock);
  uint64_t most = 0;
  for (JexSizeT i = 0; i < s->runnelCount; ++i) {
    JexClientSenderRunnel* c = SendRunnel(s, i);
    const uint64_t rate = JexRateTrackerGetRateAtTime(&c->sentBitRate, now);
    if (c->stream->hasSecondarySsrc && (r == nullptr || rate > most)) {
      r = c;
      most = rate;
    }
  }
  if (r != nullptr && !JexSharedPtrIsNull(&s->rtxCodec))
    rtxType = s->ops->getPayloadType(s, &s->rtxCodec);
  if (r != nullptr && rtxType != 255 && connection != nullptr && paced) {
    JexRtpPacket* h = &r->secondaryHeader;
    packet.payloadType = rtxType;
    packet.ssrc = h->ssrc;
    packet.timestamp = r->primaryHeader.timestamp;  // the stream's newest picture
    packet.marker = false;
    count = (size_t)std::min<uint64_t>((bytes + each - 1) / each, kProbeMostPackets);
    first = (uint16_t)(h->sequenceNumber + 1);
    h->sequenceNumber = (uint16_t)(h->sequenceNumber + count);
  }
  JexCriticalSectionLeave(&s->lock);
  // RTP padding alone, numbered on the RTX stream: no original number and
  // no payload, so that no receiver can take one for media, while each
  // counts on the path as the cluster's bytes.
  JexBufferRef empty;
  JexDataBufferConstructDefault(&empty);
  uint64_t queued = 0;
  for (size_t k = 0; k < count; ++k) {
    packet.sequenceNumber = (uint16_t)(first + k);
    JexClientSendAttributes attributes = {INT64_MAX, true, false, 7, 0, packet.sequenceNumber,
                                          nullptr,   true};
    queued += JexClientMediaSessionSendRtp(s->session, connection, true, &packet, nullptr, &empty,
                                           &attributes);
  }
  JexDataBufferDestruct(&empty);
  JexRtpPacketDestruct(&packet);
  if (connection != nullptr) JexMediaConnectionDestruct(&connection);
  return queued;
}

uint32_t JexClientSenderGetPacketOverhead(JexClientSender* s) {
  JexMediaConnection* connection = nullptr;
  if (!s->built || !JexClientSenderGetMediaConnection(s, &connection)) return 0;
  JexSizeT names = 0;
  JexCriticalSectionEnter(&s->lock);
  for (JexSizeT i = 0; i < s->runnelCount; ++i)
    names = std::max(names, SourceNameBytes(s, SendRunnel(s, i)));
  JexCriticalSectionLeave(&s->lock);
  const uint32_t overhead = JexMediaConnectionGetPacketOverhead(connection, names);
  JexMediaConnectionDestruct(&connection);
  return overhead;
}

void JexClientSenderProcessReportBlock(JexClientSender* s, uint32_t ssrc, uint32_t reporter,
                                       const JexRtcpReportBlock* block) {
  if (!s->built) return;
  JexClientSenderRunnel* r = GetRunnelBySsrc(s, ssrc);
  if (r == nullptr) return;
  int64_t rtt = JexClientSenderMeasuredRoundTripTime(s);
  JexCriticalSectionEnter(&s->lock);
  r->counters.lastRtt = rtt;
  // The loss, jitter and FEC size are the media stream's: a block about
  // the retransmission stream counts lost repairs.
  bool repair = JexSourceIsSecondarySsrc(s->source, ssrc);
  if (!repair) {
    r->counters.fractionLost = block->fractionLost;
    // FEC is sized for the worst receiver's loss, which decays by a quarter
    // with each report that names less.
    r->fecLoss = std::max<uint32_t>(block->fractionLost, r->fecLoss * 3 / 4);
    uint32_t lost = block->cumulativeLost & 0xFFFFFF;
    r->counters.cumulativeLost = (int32_t)(lost << 8) >> 8;
    r->counters.reportedJitter = block->jitter;
  }
  JexCriticalSectionLeave(&s->lock);
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return;
  const JexMediaCodec* codec = JexMediaCodecGet(&static_cast<JexCodecPlugInObject*>(e)->codec);
  if (!repair && codec != nullptr && codec->clockRate != 0) {
    JexCriticalSectionEnter(&s->lock);
    r->counters.reportedJitterNs = (uint64_t)block->jitter * 1000000000ull / codec->clockRate;
    JexCriticalSectionLeave(&s->lock);
  }
  if (SendRecord(e)->processReceiverReport != nullptr)
    SendRecord(e)->processReceiverReport(e, reporter, block);
  JexCodecPlugInRelease(e);
}

void JexClientSenderOnPacketQueued(JexClientSender* s, uint32_t ssrc, uint16_t n, uint32_t ts,
                                   bool queued, bool intraSlice) {
  if (!s->built) return;
  void* e = nullptr;
  bool congested = false, changed = false;
  JexCriticalSectionEnter(&s->lock);
  JexClientSenderRunnel* r = FindRunnel(s, ssrc);
  if (r == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_ERROR(JexClientSenderCategory, "Unknown ssrc: %u", ssrc);
    return;
  }
  if (intraSlice) {
    if (queued)
      ++r->queuedIntraSlices;
    else if (r->queuedIntraSlices != 0)
      --r->queuedIntraSlices;
  }
  if (ssrc != r->stream->ssrc) {
    // A packet of the RTX stream went into the pacer or left it (sent or
    // dropped): a resend carries the number and the timestamp of the packet
    // it repeats.
    JexRtpPacketCacheEntry* entry = JexRtpPacketCacheGetEntry(&r->packetCache, n);
    if (entry != nullptr && entry->header.timestamp == ts) entry->resendQueued = queued;
  }
  if (ssrc == r->stream->ssrc) {
    JexRtpPacketCacheEntry* entry = JexRtpPacketCacheGetEntry(&r->packetCache, n);
    if (entry != nullptr) entry->queued = queued;
    auto& list = r->queuedTimestamps;
    JexSizeT before = list.size();
    auto it = std::find_if(list.begin(), list.end(), [ts](auto& p) { return p.first == ts; });
    if (queued) {
      if (it != list.end()) {
        ++it->second;
      } else {
        try {
          list.emplace_back(ts, 1u);
        } catch (...) {
          JEX_LOG_ERROR(JexClientSenderCategory, "Unable to track queued timestamp %lu",
                        (unsigned long)ts);
        }
      }
    } else if (it != list.end() && --it->second == 0) {
      *it = list.back();
      list.pop_back();
    }
    JexSizeT after = list.size();
    if ((before < kCongestedFrames) != (after < kCongestedFrames)) {
      changed = true;
      congested = after >= kCongestedFrames;
      e = s->encoder;
      if (e != nullptr) JexCodecPlugInAcquire(e);
    }
  }
  JexCriticalSectionLeave(&s->lock);
  // Outside the lock: an encoder may deliver (taking this lock) while it
  // holds its own.
  if (changed && e != nullptr && SendRecord(e)->setSendBacklog != nullptr)
    SendRecord(e)->setSendBacklog(e, congested);
  if (e != nullptr) JexCodecPlugInRelease(e);
}

bool JexClientSenderSetIntraSentTime(JexClientSender* s, uint32_t ssrc, int64_t time) {
  if (!s->built) return false;
  JexClientSenderRunnel* r = GetRunnelBySsrc(s, ssrc);
  if (r == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  JexClientIntraRequestSetSentTime(&r->intra, time);
  JexCriticalSectionLeave(&s->lock);
  return true;
}

bool JexClientSenderNoteSendFailed(JexClientSender* s, uint32_t ssrc, uint16_t n) {
  if (!s->built) return false;
  JexCriticalSectionEnter(&s->lock);
  JexClientSenderRunnel* r = FindRunnel(s, ssrc);
  JexRtpPacketCacheEntry* entry =
      r != nullptr && r->stream->ssrc == ssrc ? JexRtpPacketCacheGetEntry(&r->packetCache, n)
                                              : nullptr;
  if (entry != nullptr) entry->unsent = true;
  JexCriticalSectionLeave(&s->lock);
  return entry != nullptr;
}

bool JexClientSenderSetRetransmitTime(JexClientSender* s, uint32_t ssrc, uint16_t n, int64_t time) {
  if (!s->built) return false;
  JexClientSenderRunnel* r = GetRunnelBySsrc(s, ssrc);
  if (r == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  JexRtpPacketCacheEntry* entry = JexRtpPacketCacheGetEntry(&r->packetCache, n);
  if (entry != nullptr) {
    if (entry->secondTime == INT64_MAX) ++r->counters.retransmitted;
    entry->secondTime = time;
  }
  JexCriticalSectionLeave(&s->lock);
  return entry != nullptr;
}

void JexClientSenderAddTransmittedBytes(JexClientSender* s, uint32_t ssrc, uint32_t bytes) {
  if (!s->built) return;
  JexCriticalSectionEnter(&s->lock);
  JexClientSenderRunnel* r = FindRunnel(s, ssrc);
  if (r != nullptr) r->counters.bytesTransmitted += bytes;
  JexCriticalSectionLeave(&s->lock);
  if (r == nullptr) JEX_LOG_ERROR(JexClientSenderCategory, "Unknown ssrc: %u", ssrc);
}

}  // extern "C"
