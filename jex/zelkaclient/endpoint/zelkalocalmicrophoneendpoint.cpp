// What the local microphone tells its endpoint: its device states, to the
// endpoint's local microphone family, and the energy of its frames.
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"

void ZelkaLocalMicrophoneNotifyStateUpdate(ZelkaLocalMicrophone* microphone, int32_t state) {
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &microphone->endpoint) == nullptr) {
    JEX_LOG_ERROR(JexLogRegisterCategory("ZelkaLocalMicrophone", "Local microphone"),
                  "Failed to construct endpoint from handle");
    return;
  }
  ZelkaEndpointNotifyDeviceState_(&endpoint, &microphone->head.weakSelf, ZELKA_DEVICETYPE_LocalMicrophone, state);
  JexSharedVoidPtrDestruct(&endpoint);
}

bool ZelkaLocalMicrophonePostEnergy_(ZelkaLocalMicrophone* microphone, int32_t energy) {
  JexSharedVoidPtr endpoint, self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &microphone->endpoint) == nullptr)
    return false;
  bool posted = false;
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &microphone->head.weakSelf) != nullptr) {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaLocalMicrophoneAddAudioFrameAsync");
    posted = e != nullptr && ZelkaEndpointPostLocalAudioLevel(e, &self, energy);
    // On the send thread the last reference must not run the destruction,
    // which joins this thread.
    ZelkaExecutorReleaseAway(&self);
  }
  JexSharedVoidPtrDestruct(&endpoint);
  return posted;
}
