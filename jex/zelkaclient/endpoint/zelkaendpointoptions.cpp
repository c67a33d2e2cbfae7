// The endpoint's option operations.
#include "jex/zelkaclient/endpoint/zelkaendpointoptions.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaaudiosettings.h"
#include "jex/zelkaclient/core/zelkacodecs.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlowbandwidth.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Null until the device module registers its table; the appliers below then return without doing
// anything.
std::atomic<const ZelkaEndpointMicrophoneOps*> g_microphoneOps{nullptr};

// Holds a critical section for the length of a scope, so early returns release it too.
struct OptionsHold {
  explicit OptionsHold(JexCriticalSection* lock) : lock_(lock) { JexCriticalSectionEnter(lock_); }
  ~OptionsHold() { JexCriticalSectionLeave(lock_); }
  JexCriticalSection* lock_;
};

ZelkaEndpoint* EndpointOf(void* context) { return static_cast<ZelkaEndpoint*>(context); }

void OptionsApplyMinVolume(ZelkaEndpoint* e, uint32_t volume) {
  // Loaded once, so the null tests and the call see the same table even if another one is
  // registered meanwhile.
  const ZelkaEndpointMicrophoneOps* ops = g_microphoneOps.load();
  if (ops == nullptr || ops->setMinMicrophoneVolume == nullptr) return;
  OptionsHold hold(&e->lock);
  ops->setMinMicrophoneVolume(e, volume);
}

void OptionsApplyMaxBoost(ZelkaEndpoint* e, double level) {
  const ZelkaEndpointMicrophoneOps* ops = g_microphoneOps.load();
  if (ops == nullptr || ops->setMaxBoostLevel == nullptr) return;
  OptionsHold hold(&e->lock);
  // The option is a double but the operation takes a float, so digits beyond float precision are
  // lost here, while ZelkaEndpointSetMicrophoneMaxBoostLevel stores the full double.
  ops->setMaxBoostLevel(e, (float)level);
}

// The endpoint's low-bandwidth values: response 30, sample 5, threshold
// 200, recovery 0, audio streams 3 in a fresh endpoint.
void GetLowBandwidth(void* context, ZelkaLowBandwidthValues* v) {
  ZelkaEndpoint* e = EndpointOf(context);
  // All six values are read under one hold, so they belong to the same SetLowBandwidth call.
  OptionsHold hold(&e->lock);
  v->enabled = e->disableVideoOnLowBandwidth;
  v->responseTime = e->lowBandwidth[0];
  v->sampleTime = e->lowBandwidth[1];
  v->threshold = e->lowBandwidth[2];
  v->recoveryTime = e->lowBandwidth[3];
  v->audioStreams = e->lowBandwidth[4];
}

void SetLowBandwidth(void* context, const ZelkaLowBandwidthValues* v) {
  ZelkaEndpoint* e = EndpointOf(context);
  OptionsHold hold(&e->lock);
  e->disableVideoOnLowBandwidth = v->enabled;
  // The order must match the indexes used in GetLowBandwidth: response, sample, threshold,
  // recovery, audio streams.
  const uint64_t values[5] = {v->responseTime, v->sampleTime, v->threshold, v->recoveryTime,
                              v->audioStreams};
  // Values too large for 32 bits are capped, not wrapped: 5000000000 is stored as 4294967295,
  // where a plain cast would give 705032704.
  for (int i = 0; i < 5; ++i)
    e->lowBandwidth[i] = values[i] > UINT32_MAX ? UINT32_MAX : (uint32_t)values[i];
}

// Offers layered VP9 with its encoder first (on) or receiving only (off),
// VP8 after it, keeping the audio list; taken by the next connection.
bool ApplyLayeredVideo(ZelkaEndpoint* e, bool on) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Layered video send %s", on ? "on" : "off");
  JexVector<JexSharedPtr> video, audio, unused;
  // Both lists are read because the getter returns them together; the current video list is thrown
  // away and only the audio list goes back in.
  bool ok = ZelkaEndpointGetAudioVideoCodecPreference(e, &unused, &audio);
  ZelkaCodecListConstruct(&video, e->allocator);
  // Each step runs only if the one before succeeded, so a failed read or build never reaches the
  // setter and the old preference stays. The three lists are destructed either way.
  ok = ok && ZelkaCodecListBuildVideoLayered(&video, on, e->allocator) &&
       ZelkaEndpointSetAudioVideoCodecPreference(e, &video, &audio);
  ZelkaCodecListDestruct(&unused);
  ZelkaCodecListDestruct(&audio);
  ZelkaCodecListDestruct(&video);
  return ok;
}

// Builds the table through which the option parser reaches this endpoint. The lambdas capture
// nothing, as they must to convert to plain function pointers, and get the endpoint back from the
// context.
ZelkaOptionsEndpointOps MakeOps(ZelkaEndpoint* e) {
  // Zeroed first, so an entry that is not assigned below is null.
  ZelkaOptionsEndpointOps ops = {};
  ops.context = e;
  ops.setConferenceNumber = [](void* c, const char* number) {
    ZelkaEndpointSetConferenceNumber(EndpointOf(c), number);
  };
  ops.getConferenceNumber = [](void* c) { return ZelkaEndpointGetConferenceNumber(EndpointOf(c)); };
  ops.applyMinMicrophoneVolume = [](void* c, uint32_t volume) {
    OptionsApplyMinVolume(EndpointOf(c), volume);
  };
  ops.applyMicrophoneMaxBoostLevel = [](void* c, double level) {
    OptionsApplyMaxBoost(EndpointOf(c), level);
  };
  ops.restartAnalytics = [](void* c, const char* id, const char* key) {
    return ZelkaEndpointRestartGoogleAnalyticsService(EndpointOf(c), id, key);
  };
  ops.applyBool = [](void* c, const char* key, bool value) {
    // the rest belongs to objects this module does not hold: applied there
    if (strcmp(key, "DropWhiteboardMessages") == 0) {
      // The hold ends with this block, so the reconnect, camera and codec calls below run without
      // the endpoint lock taken here.
      OptionsHold hold(&EndpointOf(c)->lock);
      EndpointOf(c)->dropWhiteboardMessages = value;
    }
    if (strcmp(key, "enableAutoReconnect") == 0)
      ZelkaEndpointSetAutoReconnect(EndpointOf(c), value);
    if (strcmp(key, "enableCameraEffectDebugLog") == 0)
      ZelkaEndpointApplyCameraEffectDebugLog_(EndpointOf(c), value);
    // The only key whose failure is passed back; keys not named here are accepted with true.
    if (strcmp(key, "enableLayeredVideoSend") == 0) return ApplyLayeredVideo(EndpointOf(c), value);
    return true;
  };
  ops.applyNumber = [](void* c, const char* key, uint64_t value) {
    // Capped as in SetLowBandwidth, so an oversized number of attempts does not wrap round to a
    // small one.
    const uint32_t v = value > UINT32_MAX ? UINT32_MAX : (uint32_t)value;
    if (strcmp(key, "maxReconnectAttempts") == 0)
      ZelkaEndpointSetAutoReconnectMaxAttempts(EndpointOf(c), v);
    if (strcmp(key, "reconnectBackoff") == 0)
      ZelkaEndpointSetAutoReconnectAttemptBackOff(EndpointOf(c), v);
    return true;
  };
  ops.getReconnect = [](void* c, bool* enabled, uint32_t* attempts, uint32_t* backoff) {
    *enabled = ZelkaEndpointGetAutoReconnect(EndpointOf(c));
    *attempts = ZelkaEndpointGetAutoReconnectMaxAttempts(EndpointOf(c));
    *backoff = ZelkaEndpointGetAutoReconnectAttemptBackOff(EndpointOf(c));
  };
  ops.getLowBandwidth = &GetLowBandwidth;
  // Stored first and applied second: the values must be in the endpoint before the apply call,
  // which gets only the endpoint. SetLowBandwidth has released its lock by then.
  ops.setLowBandwidth = [](void* c, const ZelkaLowBandwidthValues* v) {
    SetLowBandwidth(c, v);
    ZelkaEndpointApplyDisableVideoOnLowBandwidth_(EndpointOf(c));
  };
  return ops;
}

}  // namespace

void ZelkaEndpointSetMicrophoneOps(const ZelkaEndpointMicrophoneOps* ops) { g_microphoneOps = ops; }

bool ZelkaEndpointSetOptions(ZelkaEndpoint* e, const char* options) {
  // The table lives on this stack frame, so it may be used only during the call.
  const ZelkaOptionsEndpointOps ops = MakeOps(e);
  return ZelkaOptionsSetEndpointOptions(options, &ops);
}

bool ZelkaEndpointSetAdvancedOptions(ZelkaEndpoint* e, const char* options) {
  const ZelkaOptionsEndpointOps ops = MakeOps(e);
  return ZelkaOptionsSetAdvancedOptions(options, &ops);
}

const char* ZelkaEndpointGetOptions(ZelkaEndpoint* e) {
  const ZelkaOptionsEndpointOps ops = MakeOps(e);
  return ZelkaOptionsGetEndpointOptions(&ops);
}

bool ZelkaEndpointSetMinMicrophoneVolume(ZelkaEndpoint* e, uint32_t volume) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set min microphone volume : %u", volume);
  // The microphones are told first and the value is stored after. The result speaks for the store
  // alone: with no operations registered nothing is applied, yet the answer can still be true.
  OptionsApplyMinVolume(e, volume);
  return ZelkaEndpointStoreMinMicrophoneVolume(volume);
}

bool ZelkaEndpointSetMicrophoneMaxBoostLevel(ZelkaEndpoint* e, double level) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set microphone max boost level : %f", level);
  OptionsApplyMaxBoost(e, level);
  return ZelkaEndpointStoreMicrophoneMaxBoostLevel(level);
}
