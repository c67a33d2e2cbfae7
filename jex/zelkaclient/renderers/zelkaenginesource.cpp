// The framework local sources behind the streams of a call's or a room's
// remote renderer and remote speaker.
#include "jex/zelkaclient/renderers/zelkaenginesource.h"

#include <stdio.h>

#include "jex/client/jexclientsender.h"
#include "jex/client/jexlocalsource.h"
#include "jex/utils/jexstringpair.h"

namespace {

// The stream keeps a strong handle to this record, which keeps the source.
struct EngineSource {
  // Constructed in place by the maker's construct function, so the record's memory is raw until
  // that call succeeds.
  JexSharedPtr source;
};

// Runs as the deleter of the shared handle. The source is stopped while it is still whole, then
// its reference is dropped, and the memory goes last with the same size it was allocated with.
void DeleteEngineSource(void* object, JexAllocator* allocator) {
  auto* e = static_cast<EngineSource*>(object);
  JexLocalSourceStop(&e->source);
  JexSharedPtrDestruct(&e->source);
  JexAllocatorDeallocate(allocator, e, sizeof(EngineSource));
}

// The opaque pointer must be a record built by MakeEngineSource, as neither null nor the type is
// checked here. The result points into that record and is good only while the stream's handle
// lives.
JexSharedPtr* Engine(void* source) { return &static_cast<EngineSource*>(source)->source; }

// Builds in three steps: memory, framework source, shared handle. Each failure undoes the steps
// before it, and only on true does out own the record.
bool MakeEngineSource(const ZelkaEngineSourceMaker* m, int32_t type, const char* name,
                      JexSharedVoidPtr* out) {
  auto* e = static_cast<EngineSource*>(JexAllocatorAllocate(m->allocator, sizeof(EngineSource)));
  if (e == nullptr) return false;
  if (m->construct(m->party, &e->source, type, name, m->allocator) == nullptr) {
    // Construction gave nothing, so only the memory is returned and the source is not destructed.
    JexAllocatorDeallocate(m->allocator, e, sizeof(EngineSource));
    JEX_LOG_ERROR(m->category, "No local source %s could be made on the framework %s", name,
                  m->partyName);
    return false;
  }
  if (JexSharedVoidPtrConstruct(out, e, m->allocator, &DeleteEngineSource) == nullptr) {
    // With no handle made, the deleter is not relied on and the record is taken apart by hand. No
    // stop is needed, as the source was never started.
    JexSharedPtrDestruct(&e->source);
    JexAllocatorDeallocate(m->allocator, e, sizeof(EngineSource));
    return false;
  }
  return true;
}

// ---- Video

int32_t Share(void* s) { return JexLocalSourceStart(Engine(s)); }
void Unshare(void* s) { JexLocalSourceStop(Engine(s)); }
bool SendVideoFrame(void* s, const JexVideoFrame* f) {
  return JexLocalSourceSendFrame(Engine(s), f);
}
void SetTargetBitRate(void* s, uint32_t bitRate) {
  // The framework call takes a signed rate, so a larger value is capped before the cast:
  // 3000000000 becomes 2147483647 instead of turning negative.
  JexLocalSourceSetMaxEncodeBitRate(Engine(s), bitRate > INT32_MAX ? INT32_MAX : (int32_t)bitRate);
}
bool GetProperties(void* s, JexVector<JexStringPair>* p) {
  return JexLocalSourceGetProperties(Engine(s), p);
}
bool SetProperties(void* s, const JexVector<JexStringPair>* p) {
  return JexLocalSourceSetProperties(Engine(s), p);
}
bool ApplyProperties(void* s) {
  // Setting properties does not notify by itself. This call does, so several can be set first and
  // announced once.
  JexLocalSourceNotifyUpdated(Engine(s));
  return true;
}
void SetCameraControl(void* s, const char* controlId,
                      const JexCameraControlCapabilities* capabilities) {
  JexLocalSourceSetCameraControl(Engine(s), controlId, capabilities);
}

// The first stream's sending figures of the engine source's sender.
bool GetSendStats(void* s, ZelkaLocalSourceSendStats* out) {
  JexClientSenderStats st;
  // When the sender has no figures, out is left as the caller passed it.
  if (!JexLocalSourceGetSenderStats(Engine(s), &st)) return false;
  JexSharedPtr codec;  // the sender assigns into it
  JexSharedPtrConstructDefault(&codec);
  // Emptied first, so that a source without a sender object reports an empty codec name and not
  // stale text.
  out->codecName[0] = '\0';
  if (JexLocalSourceGetSenderObject(Engine(s), &codec)) {
    const JexMediaCodec* c = JexMediaCodecGet(&codec);
    const char* name = c != nullptr ? JexStringGetCStr(&c->name) : nullptr;
    // A longer name is cut to fit the array and stays terminated.
    snprintf(out->codecName, sizeof out->codecName, "%s", name != nullptr ? name : "");
  }
  JexSharedPtrDestruct(&codec);
  const JexClientSenderRunnelCounters& r = st.runnel;
  out->bitRate = r.bitRate;
  out->inputFrameRate = st.inputFrameRate;
  out->frameRate = r.frameRate;
  out->packetsSent = r.packetsSent;
  out->nacksReceived = r.nacksReceived;
  out->retransmitted = r.retransmitted;
  out->resendsRefused = r.resendsRefused;
  out->fecPacketsSent = r.fecPacketsSent;
  out->intraRequestsAccepted = r.intraRequestsAccepted;
  out->intraFramesSent = r.intraStartsSent;
  out->cumulativeLost = r.cumulativeLost;
  out->fractionLost = r.fractionLost;
  out->jitterNs = r.reportedJitterNs;
  out->roundTripNs = r.lastRtt;
  out->spatialLayers = st.spatialLayers;
  out->temporalLayers = st.temporalLayers;
  out->inputWidth = (uint32_t)st.frameWidth;
  out->inputHeight = (uint32_t)st.frameHeight;
  out->encodedWidth = st.encodedWidth;
  out->encodedHeight = st.encodedHeight;
  out->shedLevel = st.shedLevel;
  out->shedChanges = st.shedChanges;
  return true;
}

// The device's constraints become the source's video configuration under
// the source's own id, and the owner hears that the source changed.
bool SetConstraints(void* s, const JexVideoSourceConstraints* constraints) {
  JexSharedPtr* engine = Engine(s);
  JexString id;
  // Without an id nothing has been built or changed yet, so this return needs no clean-up.
  if (!JexLocalSourceGetId(engine, &id)) return false;
  JexLocalSourceConfig config;
  config.kind = JEX_LOCALSOURCECONFIG_Video;
  // A copy is needed because the source id is overwritten below and the caller's constraints are
  // const.
  bool ok = JexVideoSourceConstraintsConstructCopy(&config.constraints, constraints) != nullptr;
  if (ok) {
    ok = JexStringAssign(&config.constraints.sourceId, &id) != nullptr &&
         JexLocalSourceSetConfig(engine, &config);
    // The copy is destructed whether or not the configuration was accepted, but only if it was
    // constructed.
    JexVideoSourceConstraintsDestruct(&config.constraints);
  }
  JexStringDestruct(&id);
  // Sent last and only on success, so whoever reacts to it finds the new configuration in place.
  if (ok) JexLocalSourceNotifyUpdated(engine);
  return ok;
}

// The same operations, without and with the camera's control.
const ZelkaVideoLocalSourceOps kVideoOperations = {.share = &Share,
                                                   .unshare = &Unshare,
                                                   .sendFrame = &SendVideoFrame,
                                                   .setTargetBitRate = &SetTargetBitRate,
                                                   .getProperties = &GetProperties,
                                                   .setProperties = &SetProperties,
                                                   .applyProperties = &ApplyProperties,
                                                   .getSendStats = &GetSendStats,
                                                   .setConstraints = &SetConstraints};
// Differs from the table above in setCameraControl alone. There the field is not named and is
// therefore null, which is how a sink can tell that no control is offered.
const ZelkaVideoLocalSourceOps kCameraControlVideoOperations = {
    .share = &Share,
    .unshare = &Unshare,
    .sendFrame = &SendVideoFrame,
    .setTargetBitRate = &SetTargetBitRate,
    .getProperties = &GetProperties,
    .setProperties = &SetProperties,
    .applyProperties = &ApplyProperties,
    .setCameraControl = &SetCameraControl,
    .getSendStats = &GetSendStats,
    .setConstraints = &SetConstraints};

// ---- Audio

bool SetAudioProperty(void* s, const char* name, const char* value) {
  JexStringPair pair;
  JexSharedPtr* engine = Engine(s);
  // A null value is stored as empty text. The pair is temporary and is destructed after the call,
  // whatever its result.
  if (JexStringPairConstructCStr(&pair, name, value != nullptr ? value : "", engine->allocator) ==
      nullptr)
    return false;
  bool ok = JexLocalSourceSetProperty(engine, &pair);
  JexStringPairDestruct(&pair);
  return ok;
}

// The start entry reduces the framework's start code to a bool, true for JEX_LOCALSOURCESTART_Ok
// alone, while the video table's share hands the code on unchanged.
const ZelkaLocalSourceOps kAudioOperations = {
    .sendFrame = [](void* s, JexAudioFrame* f) { return JexLocalSourceSendFrame(Engine(s), f); },
    .setProperty = &SetAudioProperty,
    .setVoiceProcessing = [](void*, bool) {},
    .setSignalType = [](void* s, const char* text) { JexLocalSourceSetSignal(Engine(s), text); },
    .getSignalType = [](void*) -> const char* { return ""; },
    /*start*/
    .start = [](void* s) { return JexLocalSourceStart(Engine(s)) == JEX_LOCALSOURCESTART_Ok; },
    .stop = [](void* s) { JexLocalSourceStop(Engine(s)); },
    .getSendStats = &GetSendStats};

}  // namespace

bool ZelkaEngineSourceCreateVideo(const ZelkaEngineSourceMaker* maker, int32_t sourceType,
                                  const char* name, bool cameraControl, JexSharedVoidPtr* source,
                                  const ZelkaVideoLocalSourceOps** ops) {
  // Other types are turned away before anything is allocated or constructed.
  if (sourceType != JEX_SOURCETYPE_InteractiveVideo &&
      sourceType != JEX_SOURCETYPE_NoninteractiveVideo)
    return false;
  if (!MakeEngineSource(maker, sourceType, name, source)) return false;
  *ops = cameraControl ? &kCameraControlVideoOperations : &kVideoOperations;
  return true;
}

bool ZelkaEngineSourceCreateAudio(const ZelkaEngineSourceMaker* maker, const char* name,
                                  int32_t mediaType, JexSharedVoidPtr* source,
                                  const ZelkaLocalSourceOps** ops) {
  // Unlike the video function this one refuses no type: whatever is not non-interactive audio is
  // made as interactive audio.
  int32_t type = mediaType == JEX_SOURCETYPE_NoninteractiveAudio
                     ? JEX_SOURCETYPE_NoninteractiveAudio
                     : JEX_SOURCETYPE_InteractiveAudio;
  if (!MakeEngineSource(maker, type, name, source)) return false;
  *ops = &kAudioOperations;
  return true;
}
