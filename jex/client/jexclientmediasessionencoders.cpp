// The media session's encoder operations by source id: codec selection
// with the audio encoder options, the encoder's use, dropping it,
// configuring it and handing it a shown source's parameters.
#include <cstring>

#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender.h"

namespace {

// What the Opus encoder sends when neither the application nor the peer
// asked for another packet time.
const uint32_t kOpusDefaultInterval = 40;

const JexEncoderRecord* Record(void* encoder) {
  return static_cast<const JexEncoderRecord*>(static_cast<JexCodecPlugInObject*>(encoder)->record);
}

bool IsOpus(const JexMediaCodec* codec) {
  const char* name = codec != nullptr ? JexStringGetCStr(&codec->name) : "";
  bool opus = strlen(name) == 4;
  for (int i = 0; opus && i < 4; ++i) opus = (name[i] & ~0x20) == "OPUS"[i];
  return opus;
}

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

// The peer's "ptime" and "maxptime" for Opus from the connection's remote
// description (0 each when absent).
void PeerPacketTimes(JexClientSender* sender, uint32_t* ptime, uint32_t* maxptime) {
  *ptime = *maxptime = 0;
  JexMediaConnection* c = nullptr;
  JexCriticalSectionEnter(&sender->lock);
  if (sender->connection != nullptr) (void)JexMediaConnectionConstructCopy(&c, &sender->connection);
  JexCriticalSectionLeave(&sender->lock);
  if (c == nullptr) return;
  JexCriticalSectionEnter(&c->lock);
  const JexConnection* remote = c->remoteDescription;
  for (const JexPayloadEntry* p = remote != nullptr ? remote->payloads.begin : nullptr;
       p != nullptr && p != remote->payloads.end; ++p) {
    if (!IsOpus(JexMediaCodecGet(&p->codec))) continue;
    *ptime = TimeParameter(&p->codec, "ptime");
    *maxptime = TimeParameter(&p->codec, "maxptime");
    break;
  }
  JexCriticalSectionLeave(&c->lock);
  JexMediaConnectionDestruct(&c);
}

}  // namespace

extern "C" {

uint32_t JexClientOpusPacketInterval(uint32_t configured, uint32_t ptime, uint32_t maxptime) {
  if (ptime == 0 && maxptime == 0) return configured;
  uint32_t want = ptime != 0 ? ptime : configured != 0 ? configured : kOpusDefaultInterval;
  if (maxptime != 0 && want > maxptime) want = maxptime;
  // The encoder's packet sizes: the largest not above what the peer asked
  // (10 ms when it asked for less).
  return want >= 60 ? 60 : want >= 40 ? 40 : want >= 20 ? 20 : 10;
}

}  // extern "C"

namespace {

// Opus takes the session's audio options; a value of 0 was never set and
// is left to the encoder's default. A peer that gave "ptime" or "maxptime"
// gets packets of what it asked for.
void ApplyAudioOptions(JexClientMediaSession* s, JexClientSender* sender) {
  void* e = JexClientSenderGetEncoder(sender);
  if (e == nullptr) return;
  if (IsOpus(JexCodecPlugInGetCodec(e))) {
    const JexEncoderRecord* r = Record(e);
    uint32_t ptime = 0, maxptime = 0;
    PeerPacketTimes(sender, &ptime, &maxptime);
    uint32_t interval = JexClientOpusPacketInterval(s->audioPacketInterval, ptime, maxptime);
    if (r->setPacketInterval != nullptr && interval != 0) (void)r->setPacketInterval(e, interval);
    if (r->setPacketLossPercentage != nullptr && s->audioPacketLossPercentage != 0)
      (void)r->setPacketLossPercentage(e, s->audioPacketLossPercentage);
    if (r->setBitrateMultiplier != nullptr && s->audioBitrateMultiplier != 0)
      (void)r->setBitrateMultiplier(e, s->audioBitrateMultiplier);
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
