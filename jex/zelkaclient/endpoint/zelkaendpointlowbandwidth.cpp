#include "jex/zelkaclient/endpoint/zelkaendpointlowbandwidth.h"

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"

namespace {

struct LowBandwidthHold {
  explicit LowBandwidthHold(JexCriticalSection* s) : section(s) {
    JexCriticalSectionEnter(section);
  }
  ~LowBandwidthHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Positions in the endpoint's value array.
enum { kResponse = 0, kSample = 1, kThreshold = 2, kRecovery = 3, kAudioStreams = 4 };

bool SetValue(ZelkaEndpoint* e, int index, uint32_t value) {
  {
    LowBandwidthHold hold(&e->lock);
    e->lowBandwidth[index] = value;
  }
  ZelkaEndpointApplyDisableVideoOnLowBandwidth_(e);
  return true;
}

uint32_t GetValue(ZelkaEndpoint* e, int index) {
  LowBandwidthHold hold(&e->lock);
  return e->lowBandwidth[index];
}

void ApplyToRoom(const JexSharedVoidPtr* room, const ZelkaEndpointRoomOps* ops, void* context) {
  auto* values = static_cast<const ZelkaLowBandwidthValues*>(context);
  // The room's operation starts the monitor when on and stops it when off.
  if (ops != nullptr && ops->startLowBandwidthMonitor != nullptr)
    ops->startLowBandwidthMonitor(room, nullptr, values);
}

}  // namespace

bool ZelkaEndpointSetDisableVideoOnLowBandwidth(ZelkaEndpoint* e, bool enable) {
  {
    LowBandwidthHold hold(&e->lock);
    e->disableVideoOnLowBandwidth = enable;
  }
  ZelkaEndpointApplyDisableVideoOnLowBandwidth_(e);
  return true;
}
bool ZelkaEndpointSetDisableVideoOnLowBandwidthResponseTime(ZelkaEndpoint* e, uint32_t seconds) {
  return SetValue(e, kResponse, seconds);
}
bool ZelkaEndpointSetDisableVideoOnLowBandwidthSampleTime(ZelkaEndpoint* e, uint32_t seconds) {
  return SetValue(e, kSample, seconds);
}
bool ZelkaEndpointSetDisableVideoOnLowBandwidthThreshold(ZelkaEndpoint* e, uint32_t kbps) {
  return SetValue(e, kThreshold, kbps);
}
bool ZelkaEndpointSetDisableVideoOnLowBandwidthRecoveryTime(ZelkaEndpoint* e, uint32_t seconds) {
  return SetValue(e, kRecovery, seconds);
}
bool ZelkaEndpointSetDisableVideoOnLowBandwidthAudioStreams(ZelkaEndpoint* e, uint32_t count) {
  return SetValue(e, kAudioStreams, count);
}

bool ZelkaEndpointGetDisableVideoOnLowBandwidth(ZelkaEndpoint* e) {
  LowBandwidthHold hold(&e->lock);
  return e->disableVideoOnLowBandwidth;
}
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthResponseTime(ZelkaEndpoint* e) {
  return GetValue(e, kResponse);
}
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthSampleTime(ZelkaEndpoint* e) {
  return GetValue(e, kSample);
}
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthThreshold(ZelkaEndpoint* e) {
  return GetValue(e, kThreshold);
}
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthRecoveryTime(ZelkaEndpoint* e) {
  return GetValue(e, kRecovery);
}
uint32_t ZelkaEndpointGetDisableVideoOnLowBandwidthAudioStreams(ZelkaEndpoint* e) {
  return GetValue(e, kAudioStreams);
}

void ZelkaEndpointApplyDisableVideoOnLowBandwidth_(ZelkaEndpoint* e) {
  ZelkaLowBandwidthValues values;
  {
    LowBandwidthHold hold(&e->lock);
    values.enabled = e->disableVideoOnLowBandwidth;
    values.responseTime = e->lowBandwidth[kResponse];
    values.sampleTime = e->lowBandwidth[kSample];
    values.recoveryTime = e->lowBandwidth[kRecovery];
    values.threshold = e->lowBandwidth[kThreshold];
    values.audioStreams = e->lowBandwidth[kAudioStreams];
  }
  ZelkaEndpointForEachRoom_(e, &ApplyToRoom, &values);
}

uint32_t ZelkaEndpointOnLowBandwidthEvent_(const JexSharedVoidPtr* endpoint, int32_t event) {
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, "ZelkaEndpointOnLowBandwidthEvent_");
  if (e == nullptr) return event == 1 ? 0 : 15;
  switch (event) {
    case 1:
      ZelkaEndpointRaiseDisableVideoOnLowBw_(e, true);
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Setting max remote videos to zero on low bw started");
      {
        LowBandwidthHold hold(&e->lock);
        e->lowBandwidthVideoOff = true;
      }
      return 0;
    case 2:
      ZelkaEndpointRaiseDisableVideoOnLowBw_(e, false);
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                      "Resetting max remote videos on low bw ended");
      {
        LowBandwidthHold hold(&e->lock);
        e->lowBandwidthVideoOff = false;
      }
      return e->remoteParticipants;
    default:
      return e->remoteParticipants;
  }
}

bool ZelkaEndpointIsLowBandwidthVideoOff_(ZelkaEndpoint* e) {
  LowBandwidthHold hold(&e->lock);
  return e->lowBandwidthVideoOff;
}

int32_t ZelkaEndpointGetCpuUsage(ZelkaEndpoint* e) { return JexCpuUtilizationGetCurrentUsage(&e->cpuMonitor); }
