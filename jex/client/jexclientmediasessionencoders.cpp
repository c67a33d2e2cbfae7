// The media session's encoder operations by source id: codec selection
// with the audio encoder options, the encoder's use, dropping it,
// configuring it and handing it a shown source's parameters.
#include <cstring>

#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"
#include "jex/mediapayload/jexpayloadtypemanager.h"

namespace {

// What the Opus encoder sends to a peer of this library when neither the
// application nor the peer asked for another packet time (what its own
// conference server relies on), and what any other peer that names none
// takes: a receiver that names no packet time expects 20 ms (RFC 7587).
const uint32_t kOpusDefaultInterval = 40;
const uint32_t kOpusStandardInterval = 20;

const JexEncoderRecord* Record(void* encoder) {
  return static_cast<const JexEncoderRecord*>(static_cast<JexCodecPlugInObject*>(encoder)->record);
}

// Whether the codec's name is upper (an upper-case name), ignoring case.
bool IsNamed(const JexMediaCodec* codec, const char* upper) {
  const char* name = codec != nullptr ? JexStringGetCStr(&codec->name) : "";
  size_t n = strlen(upper);
  bool same = strlen(name) == n;
  for (size_t i = 0; same && i < n; ++i) same = (name[i] & ~0x20) == upper[i];
  return same;
}

bool IsOpus(const JexMediaCodec* codec) { return IsNamed(codec, "OPUS"); }

// A packet-time parameter of the peer's Opus format in ms (0: not given or
// not a number).
uint32_t TimeParameter(const JexSharedPtr* codec, const char* name) {
  const JexString* v = JexMediaCodecGetParameter(codec, name);
  if (v == nullptr || v->length == 0 || v->length > 5) return 0;
  uint32_t ms = 0;
  for (JexSizeT i = 0; i < v->length; ++i) {
    if (v->text[i] < '0' || v->text[i] > '9') return 0;
    ms = ms * 10 + (uint32_t)(v->text[i] - '0');
  }
  return ms;
}

// What the peer's Opus format asks of what we send, from the connection's
// remote description.
struct PeerOpusWishes {
  uint32_t ptime = 0, maxptime = 0;  // ms; 0 when absent
  bool inbandFec = false;            // useinbandfec=1
  bool ownPeer = false;              // the peer runs this library
};

// Whether a description is one of this library's: its media-level
// feedback names the library as its "app" (the bandwidth feedback only it
// offers and answers).
bool OfThisLibrary(const JexConnection* d) {
  const char* app = JexPayloadTypeManagerGetAppName();
  for (const JexFeedbackMessage* m = d->feedbackMessages.begin; m != d->feedbackMessages.end; ++m)
    for (const JexStringPair* a = m->attributes.begin; a != m->attributes.end; ++a)
      if (JexStringEqualCStr(&a->first, "app") && JexStringEqualCStr(&a->second, app)) return true;
  return false;
}

void PeerOpusFormat(JexClientSender* sender, PeerOpusWishes* out) {
  *out = PeerOpusWishes();
  JexMediaConnection* c = nullptr;
  JexCriticalSectionEnter(&sender->lock);
  if (sender->connection != nullptr) (void)JexMediaConnectionConstructCopy(&c, &sender->connection);
  JexCriticalSectionLeave(&sender->lock);
  if (c == nullptr) return;
  JexCriticalSectionEnter(&c->lock);
  const JexConnection* remote = c->remoteDescription;
  out->ownPeer = remote != nullptr && OfThisLibrary(remote);
  for (const JexPayloadEntry* p = remote != nullptr ? remote->payloads.begin : nullptr;
       p != nullptr && p != remote->payloads.end; ++p) {
    if (!IsOpus(JexMediaCodecGet(&p->codec))) continue;
    out->ptime = TimeParameter(&p->codec, "ptime");
    out->maxptime = TimeParameter(&p->codec, "maxptime");
    const JexString* fec = JexMediaCodecGetParameter(&p->codec, "useinbandfec");
    out->inbandFec = fec != nullptr && JexStringEqualCStr(fec, "1");
    break;
  }
  JexCriticalSectionLeave(&c->lock);
  JexMediaConnectionDestruct(&c);
}

}  // namespace

extern "C" {

uint32_t JexClientOpusPacketInterval(uint32_t configured, uint32_t ptime, uint32_t maxptime,
                                     bool ownPeer) {
  if (ptime == 0 && maxptime == 0 && (ownPeer || configured != 0)) return configured;
  uint32_t want = ptime != 0      ? ptime
                  : configured != 0 ? configured
                  : ownPeer         ? kOpusDefaultInterval
                                    : kOpusStandardInterval;
  if (maxptime != 0 && want > maxptime) want = maxptime;
  // The encoder's packet sizes: the largest not above what the peer asked
  // (10 ms when it asked for less).
  return want >= 60 ? 60 : want >= 40 ? 40 : want >= 20 ? 20 : 10;
}

}  // extern "C"

namespace {

// Asks the encoder to code Opus in-band FEC.
void AskForInbandFec(JexClientMediaSession* s, void* e) {
  const JexEncoderRecord* r = Record(e);
  if (r->setProperties == nullptr) return;
  JexProperties properties;
  if (JexPropertiesConstruct(&properties, s->allocator) == nullptr) return;
  if (!JexPropertiesSetBool(&properties, "audio-inbandFec", true, false) ||
      !r->setProperties(e, &properties))
    JEX_LOG_WARNING(JexClient, "The %s encoder did not take the peer's in-band FEC",
                    JexStringGetCStr(&JexCodecPlugInGetCodec(e)->name));
  JexPropertiesDestruct(&properties);
}

// Opus takes the session's audio options; a value of 0 was never set and
// is left to the encoder's default. A peer that gave "ptime" or "maxptime"
// gets packets of what it asked for, and another than this library's that
// gave neither 20 ms packets. A call sends Opus inside RED, whose
// sub-encoders are built from the local format: they take the loss
// percentage and, where the peer's Opus format asks for it, in-band FEC.
void ApplyAudioOptions(JexClientMediaSession* s, JexClientSender* sender) {
  void* e = JexClientSenderGetEncoder(sender);
  if (e == nullptr) return;
  const JexMediaCodec* codec = JexCodecPlugInGetCodec(e);
  bool opus = IsOpus(codec);
  if (opus || IsNamed(codec, "RED")) {
    const JexEncoderRecord* r = Record(e);
    PeerOpusWishes peer;
    PeerOpusFormat(sender, &peer);
    uint32_t interval =
        JexClientOpusPacketInterval(s->audioPacketInterval, peer.ptime, peer.maxptime, peer.ownPeer);
    // RED takes it too and hands it to its Opus (its blocks span that time).
    if (r->setPacketInterval != nullptr && interval != 0) (void)r->setPacketInterval(e, interval);
    if (r->setPacketLossPercentage != nullptr && s->audioPacketLossPercentage != 0)
      (void)r->setPacketLossPercentage(e, s->audioPacketLossPercentage);
    if (opus && r->setBitrateMultiplier != nullptr && s->audioBitrateMultiplier != 0)
      (void)r->setBitrateMultiplier(e, s->audioBitrateMultiplier);
    if (peer.inbandFec) AskForInbandFec(s, e);
  }
  JexClientSenderReleaseEncoder(sender, e);
}

}  // namespace

extern "C" {

bool JexClientMediaSessionSelectSendCodec(JexClientMediaSession* s, const JexString* sourceId,
                                          const JexSharedPtr* codec, uint32_t payloadType) {
  if (payloadType > 127) return false;
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return false;
  bool ok = JexClientSenderSelectCodec(sender, codec, (uint8_t)payloadType);
  if (ok) ApplyAudioOptions(s, sender);
  JexClientSenderRelease(sender);
  return ok;
}

bool JexClientMediaSessionSelectCodec(JexClientMediaSession* s, const JexString* sourceId,
                                      const JexVector<JexSharedPtr>* codecs, int index) {
  if (index < 0 || (JexSizeT)index >= JexVectorGetSize(codecs)) return false;
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return false;
  const JexSharedPtr* codec = &codecs->begin[index];
  uint8_t payloadType = JexClientSenderGetPayloadType(sender, codec);
  JexClientSenderRelease(sender);
  return JexClientMediaSessionSelectSendCodec(s, sourceId, codec, payloadType);
}

void JexClientMediaSessionUseDefaultCodec(JexClientMediaSession* s, const JexString* sourceId) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) {
    JEX_LOG_WARNING(JexClient, "No sender for source %s: no default codec",
                    JexStringGetCStr(sourceId));
    return;
  }
  if (JexClientSenderUseDefaultCodec(sender)) ApplyAudioOptions(s, sender);
  JexClientSenderRelease(sender);
}

bool JexClientMediaSessionSetFecCodec(JexClientMediaSession* s, uint32_t connectionId,
                                      const JexSharedPtr* codec) {
  JexCriticalSectionEnter(&s->connectionLock);
  if (codec == nullptr || JexSharedPtrGet(codec) == nullptr)
    s->registry->fecCodecs.erase(connectionId);
  else
    (void)JexSharedPtrAssign(&s->registry->fecCodecs[connectionId].codec, codec);
  JexCriticalSectionLeave(&s->connectionLock);
  return true;
}

bool JexClientMediaSessionGetFecCodec(JexClientMediaSession* s, uint32_t connectionId,
                                      JexSharedPtr* out) {
  bool found = false;
  JexCriticalSectionEnter(&s->connectionLock);
  auto it = s->registry->fecCodecs.find(connectionId);
  if (it != s->registry->fecCodecs.end() && JexSharedPtrGet(&it->second.codec) != nullptr)
    found = JexSharedPtrAssign(out, &it->second.codec) != nullptr;
  JexCriticalSectionLeave(&s->connectionLock);
  return found;
}

void* JexClientMediaSessionAcquireEncoder(JexClientMediaSession* s, const JexString* sourceId) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return nullptr;
  void* e = JexClientSenderGetEncoder(sender);
  JexClientSenderRelease(sender);
  return e;
}

void JexClientMediaSessionReleaseEncoder(JexClientMediaSession*, const JexString*, void* encoder) {
  // The use is the encoder's own: it goes back also when the sender is gone.
  JexCodecPlugInRelease(encoder);
}

void JexClientMediaSessionDropEncoder(JexClientMediaSession* s, const JexString* sourceId) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return;
  JexClientSenderDropEncoder(sender);
  JexClientSenderRelease(sender);
}

bool JexClientMediaSessionConfigureEncoder(JexClientMediaSession* s, const JexString* sourceId,
                                           JexProperties* properties) {
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return false;
  bool active = false;
  if (sender->built) {
    JexCriticalSectionEnter(&sender->lock);
    active = sender->active;
    JexCriticalSectionLeave(&sender->lock);
  }
  bool ok = active && JexClientSenderConfigureEncoder(sender, properties);
  JexClientSenderRelease(sender);
  return ok;
}

void JexClientMediaSessionApplyShowParams(JexClientMediaSession* s, const JexString* sourceId,
                                          const JexShowParams* params) {
  if (params == nullptr) return;
  JexClientSender* sender = JexClientMediaSessionFindSender(s, sourceId);
  if (sender == nullptr) return;
  // The show parameters travel at the start of the encoder's parameter
  // block, the rest zero.
  static_assert(sizeof(JexShowParams) <= sizeof(JexCodecSourceParameters), "fits the block");
  JexCodecSourceParameters block;
  memset(&block, 0, sizeof block);
  memcpy(&block, params, sizeof *params);
  JexClientSenderSetEncoderParameters(sender, &block);
  JexClientSenderRelease(sender);
}

}  // extern "C"
