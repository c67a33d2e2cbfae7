// Exports of the local cameras and microphones: thin layers over the
// functions of the same names without the suffix Native.
#include "zelkaapi_localdevices.h"

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"

namespace {

bool TextArgument(const char* text, const char* api) {
  return ZelkaApiCheckArgument_(text, api, "text");
}

// Appends copies of the records to a capability vector.
bool AppendCapabilities(JexVector<ZelkaVideoCapability>* vector,
                        const ZelkaVideoCapability** array, int32_t count, const char* api) {
  if (!ZelkaApiCheckArgument_(vector, api, "vector") || count < 0 ||
      (count > 0 && !ZelkaApiCheckArgument_(array, api, "array")))
    return false;
  for (int32_t i = 0; i < count; ++i)
    if (array[i] == nullptr || !ZelkaVideoCapabilityListAppend(vector, array[i])) return false;
  return true;
}

const ZelkaVideoCapability** CapabilityArray(const JexVector<ZelkaVideoCapability>* capabilities,
                                             JexSizeT* count, const char* api) {
  if (!ZelkaApiCheckArgument_(capabilities, api, "vector") ||
      !ZelkaApiCheckArgument_(count, api, "count"))
    return nullptr;
  JexSizeT n = JexVectorGetSize(capabilities);
  *count = 0;
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; ++i) array[i] = capabilities->begin + i;
  *count = n;
  return (const ZelkaVideoCapability**)array;
}

}  // namespace

// ---- Local camera

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalCameraConstructCopyNative(
    const JexSharedVoidPtr* camera) {
  return zelkaapi::CopyExport(camera, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return ZelkaLocalCameraGet(block, api) != nullptr;
  });
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraDestructNative(JexSharedVoidPtr* camera) {
  zelkaapi::DestructExport(camera, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return ZelkaLocalCameraGet(block, api) != nullptr;
  });
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalCameraGetIdNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(nullptr, &camera);
  return ZelkaLocalCameraGetId(camera);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalCameraGetNameNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(nullptr, &camera);
  return ZelkaLocalCameraGetName(camera);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalCameraGetPreviewLabelNative(
    const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(nullptr, &camera);
  return ZelkaLocalCameraGetPreviewLabel(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetPreviewLabelNative(const JexSharedVoidPtr* camera,
                                                                   const char* label) {
  ZELKA_API_HANDLES(false, &camera);
  return TextArgument(label, __func__) && ZelkaLocalCameraSetPreviewLabel(camera, label);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetPreviewStreamLabelNative(
    const JexSharedVoidPtr* camera, const char* label) {
  ZELKA_API_HANDLES(false, &camera);
  return TextArgument(label, __func__) && ZelkaLocalCameraSetPreviewStreamLabel(camera, label);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalCameraGetPositionNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(0, &camera);
  return ZelkaLocalCameraGetPosition(camera);
}
extern "C" ZELKA_EXPORT void* ZelkaLocalCameraGetUserDataNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(nullptr, &camera);
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, __func__);
  return c != nullptr ? c->head.userData : nullptr;
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraSetUserDataNative(JexSharedVoidPtr* camera,
                                                               void* userData) {
  ZELKA_API_HANDLES(, &camera);
  if (ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, __func__)) c->head.userData = userData;
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraAddToLocalRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &camera, &renderer);
  return ZelkaLocalCameraAddToLocalRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraRemoveFromLocalRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &camera, &renderer);
  return ZelkaLocalCameraRemoveFromLocalRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraAddToRemoteRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &camera, &renderer);
  return ZelkaLocalCameraAddToRemoteRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraRemoveFromRemoteRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &camera, &renderer);
  return ZelkaLocalCameraRemoveFromRemoteRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsPausedNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraIsPaused(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraResumeNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraResume(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsSuspendedNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraIsSuspended(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetTargetBitRateNative(
    const JexSharedVoidPtr* camera, int32_t bitsPerSecond) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetTargetBitRate(camera, bitsPerSecond);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraGetBacklightCompensationNative(
    const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraGetBacklightCompensation(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetBacklightCompensationNative(
    const JexSharedVoidPtr* camera, bool on) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetBacklightCompensation(camera, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraHasTorchNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraHasTorch(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsTorchModeSupportedNative(
    const JexSharedVoidPtr* camera, int32_t mode) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraIsTorchModeSupported(camera, mode);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetTorchModeNative(const JexSharedVoidPtr* camera,
                                                                int32_t mode) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetTorchMode(camera, mode);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalCameraGetTorchModeNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(2, &camera);
  return ZelkaLocalCameraGetTorchMode(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetOrientationNative(const JexSharedVoidPtr* camera,
                                                                  int32_t orientation) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetOrientation(camera, orientation);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetMaxConstraintNative(
    const JexSharedVoidPtr* camera, uint32_t maxWidth, uint32_t maxHeight,
    int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetMaxConstraint(camera, maxWidth, maxHeight, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetAspectRatioConstraintNative(
    const JexSharedVoidPtr* camera, uint32_t width, uint32_t height) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetAspectRatioConstraint(camera, width, height);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetFramerateTradeOffProfileNative(
    const JexSharedVoidPtr* camera, ZelkaLocalCameraTradeOffProfile profile) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetFramerateTradeOffProfile(camera, profile);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetResolutionTradeOffProfileNative(
    const JexSharedVoidPtr* camera, ZelkaLocalCameraTradeOffProfile profile) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetResolutionTradeOffProfile(camera, profile);
}
extern "C" ZELKA_EXPORT ZelkaLocalCameraTradeOffProfile
ZelkaLocalCameraGetFramerateTradeOffProfileNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium, &camera);
  return ZelkaLocalCameraGetFramerateTradeOffProfile(camera);
}
extern "C" ZELKA_EXPORT ZelkaLocalCameraTradeOffProfile
ZelkaLocalCameraGetResolutionTradeOffProfileNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(ZELKA_LOCALCAMERATRADEOFFPROFILE_Medium, &camera);
  return ZelkaLocalCameraGetResolutionTradeOffProfile(camera);
}
extern "C" ZELKA_EXPORT JexVector<ZelkaVideoCapability>*
ZelkaLocalCameraVectorZelkaVideoCapabilityAllocateNative(void) {
  JexAllocator* a = JexMemoryGetAllocator();
  auto* v = static_cast<JexVector<ZelkaVideoCapability>*>(
      JexAllocatorAllocate(a, sizeof(JexVector<ZelkaVideoCapability>)));
  if (v != nullptr) *v = {a, nullptr, nullptr, nullptr};
  return v;
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraVectorZelkaVideoCapabilityDeallocateNative(
    JexVector<ZelkaVideoCapability>* vector) {
  if (vector == nullptr) return;
  ZelkaVideoCapabilityListDestruct(vector);
  JexAllocatorDeallocate(vector->allocator, vector, sizeof *vector);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraGetVideoCapabilitiesNative(
    const JexSharedVoidPtr* camera, JexVector<ZelkaVideoCapability>* capabilities) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaApiCheckArgument_(capabilities, __func__, "vector") &&
         ZelkaLocalCameraGetVideoCapabilities(camera, capabilities);
}
extern "C" ZELKA_EXPORT const ZelkaVideoCapability**
ZelkaLocalCameraGetVideoCapabilitiesGetcapabilitiesArrayNative(
    const JexVector<ZelkaVideoCapability>* capabilities, JexSizeT* count) {
  if (!ZelkaApiCheckArgument_(capabilities, __func__, "vector") ||
      !ZelkaApiCheckArgument_(count, __func__, "count"))
    return nullptr;
  JexSizeT n = JexVectorGetSize(capabilities);
  *count = 0;
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; ++i) array[i] = capabilities->begin + i;
  *count = n;
  return (const ZelkaVideoCapability**)array;
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraGetVideoCapabilitiesFreecapabilitiesArrayNative(
    const ZelkaVideoCapability** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraControlPTZNative(const JexSharedVoidPtr* camera,
                                                              int32_t pan, int32_t tilt,
                                                              int32_t zoom) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraControlPTZ(camera, pan, tilt, zoom);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraControlPTZStartNative(
    const JexSharedVoidPtr* camera, int32_t direction, int64_t timeout) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraControlPTZStart(camera, direction, timeout);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraControlPTZStopNative(const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraControlPTZStop(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetNudgeTimesNative(const JexSharedVoidPtr* camera,
                                                                 int64_t pan, int64_t tilt,
                                                                 int64_t zoom) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetNudgeTimes(camera, pan, tilt, zoom);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetControlDigitalNative(
    const JexSharedVoidPtr* camera, bool on) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetControlDigital(camera, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsControlDigitalNative(
    const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraIsControlDigital(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraAllowRemoteCameraControlNative(
    const JexSharedVoidPtr* camera, bool allow) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraAllowRemoteCameraControl(camera, allow);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraShowCameraControlNative(
    const JexSharedVoidPtr* camera, bool show) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraShowCameraControl(camera, show);
}

// ---- Local microphone

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalMicrophoneConstructCopyNative(
    const JexSharedVoidPtr* microphone) {
  return zelkaapi::CopyExport(microphone, __func__,
                              [](const JexSharedVoidPtr* block, const char* api) {
                                return ZelkaLocalMicrophoneGet(block, api) != nullptr;
                              });
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneDestructNative(JexSharedVoidPtr* microphone) {
  zelkaapi::DestructExport(microphone, __func__,
                           [](const JexSharedVoidPtr* block, const char* api) {
                             return ZelkaLocalMicrophoneGet(block, api) != nullptr;
                           });
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetIdNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES("", &microphone);
  return ZelkaLocalMicrophoneGetId(microphone);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetNameNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES("", &microphone);
  return ZelkaLocalMicrophoneGetName(microphone);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetTypeNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES("", &microphone);
  return ZelkaLocalMicrophoneGetType(microphone);
}
extern "C" ZELKA_EXPORT void* ZelkaLocalMicrophoneGetUserDataNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(nullptr, &microphone);
  ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, __func__);
  return m != nullptr ? m->head.userData : nullptr;
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneSetUserDataNative(JexSharedVoidPtr* microphone,
                                                                   void* userData) {
  ZELKA_API_HANDLES(, &microphone);
  if (ZelkaLocalMicrophone* m = ZelkaLocalMicrophoneGet(microphone, __func__))
    m->head.userData = userData;
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneAddToLocalSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  ZELKA_API_HANDLES(false, &microphone, &speaker);
  return ZelkaLocalMicrophoneAddToLocalSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneRemoveFromLocalSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  ZELKA_API_HANDLES(false, &microphone, &speaker);
  return ZelkaLocalMicrophoneRemoveFromLocalSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneAddToRemoteSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  ZELKA_API_HANDLES(false, &microphone, &speaker);
  return ZelkaLocalMicrophoneAddToRemoteSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneRemoveFromRemoteSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  ZELKA_API_HANDLES(false, &microphone, &speaker);
  return ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophonePauseNative(const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophonePause(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneResumeNative(const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneResume(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneIsPausedNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneIsPaused(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneRestartNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneRestart(microphone);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneSetVolumeNative(
    const JexSharedVoidPtr* microphone, int32_t volume) {
  ZELKA_API_HANDLES(, &microphone);
  ZelkaLocalMicrophoneSetVolume(microphone, volume);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalMicrophoneGetVolumeNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(0, &microphone);
  return ZelkaLocalMicrophoneGetVolume(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetBoostNative(
    const JexSharedVoidPtr* microphone, float boost) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneSetBoost(microphone, boost);
}
extern "C" ZELKA_EXPORT float ZelkaLocalMicrophoneGetBoostNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(-1.0f, &microphone);
  return ZelkaLocalMicrophoneGetBoost(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetAutoGainNative(
    const JexSharedVoidPtr* microphone, bool on) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneSetAutoGain(microphone, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneGetAutoGainNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneGetAutoGain(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetVoiceProcessingNative(
    const JexSharedVoidPtr* microphone, bool on, int32_t mode) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneSetVoiceProcessing(microphone, on, mode);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneGetVoiceProcessingNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneGetVoiceProcessing(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetSignalTypeNative(
    const JexSharedVoidPtr* microphone, int32_t type) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneSetSignalType(microphone, type);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalMicrophoneGetSignalTypeNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(0, &microphone);
  return ZelkaLocalMicrophoneGetSignalType(microphone);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophonePlayToneNative(
    const JexSharedVoidPtr* microphone, char tone) {
  ZELKA_API_HANDLES(, &microphone);
  ZelkaLocalMicrophonePlayTone(microphone, tone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetEchoCancellationNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker, bool on) {
  ZELKA_API_HANDLES(false, &microphone, &speaker);
  return ZelkaLocalMicrophoneSetEchoCancellation(microphone, speaker, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneGetEchoCancellationNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneGetEchoCancellation(microphone);
}

// ---- Camera constraints

extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetBoundsConstraintNative(
    const JexSharedVoidPtr* camera, uint32_t minWidth, uint32_t minHeight, uint32_t maxWidth,
    uint32_t maxHeight, int64_t longestFrameInterval, int64_t shortestFrameInterval, uint32_t a,
    uint32_t b, uint32_t c) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaLocalCameraSetBoundsConstraint(camera, minWidth, minHeight, maxWidth, maxHeight,
                                             longestFrameInterval, shortestFrameInterval, a, b, c);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetCapabilitiesConstraintNative(
    const JexSharedVoidPtr* camera, const JexVector<ZelkaVideoCapability>* capabilities,
    uint32_t c) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaApiCheckArgument_(capabilities, __func__, "vector") &&
         ZelkaLocalCameraSetCapabilitiesConstraint(camera, capabilities, c);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetConstraintsNative(
    const JexSharedVoidPtr* camera, uint32_t minWidth, uint32_t minHeight, uint32_t maxWidth,
    uint32_t maxHeight, int64_t longestFrameInterval, int64_t shortestFrameInterval, uint32_t a,
    uint32_t b, uint32_t c, const JexVector<ZelkaVideoCapability>* capabilities) {
  ZELKA_API_HANDLES(false, &camera);
  return ZelkaApiCheckArgument_(capabilities, __func__, "vector") &&
         ZelkaLocalCameraSetConstraints(camera, minWidth, minHeight, maxWidth, maxHeight,
                                        longestFrameInterval, shortestFrameInterval, a, b, c,
                                        capabilities);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetCapabilitiesConstraintSetcapabilitiesArrayNative(
    JexVector<ZelkaVideoCapability>* capabilities, const ZelkaVideoCapability** array,
    int32_t count) {
  return AppendCapabilities(capabilities, array, count, __func__);
}
extern "C" ZELKA_EXPORT const ZelkaVideoCapability**
ZelkaLocalCameraSetCapabilitiesConstraintGetcapabilitiesArrayNative(
    const JexVector<ZelkaVideoCapability>* capabilities, JexSizeT* count) {
  return CapabilityArray(capabilities, count, __func__);
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraSetCapabilitiesConstraintFreecapabilitiesArrayNative(
    const ZelkaVideoCapability** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetConstraintsSetcapabilitiesArrayNative(
    JexVector<ZelkaVideoCapability>* capabilities, const ZelkaVideoCapability** array,
    int32_t count) {
  return AppendCapabilities(capabilities, array, count, __func__);
}
extern "C" ZELKA_EXPORT const ZelkaVideoCapability**
ZelkaLocalCameraSetConstraintsGetcapabilitiesArrayNative(
    const JexVector<ZelkaVideoCapability>* capabilities, JexSizeT* count) {
  return CapabilityArray(capabilities, count, __func__);
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraSetConstraintsFreecapabilitiesArrayNative(
    const ZelkaVideoCapability** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetPositionInLocalRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
    uint32_t width, uint32_t height, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &camera, &renderer);
  return ZelkaLocalCameraSetPositionInLocalRenderer(camera, renderer, x, y, width, height,
                                                    frameInterval);
}

// ---- Local monitor

namespace {

typedef void (*NativePreviewDone)(const JexSharedVoidPtr*, const char*, int32_t);

// The asynchronous preview's job for the C callback.
void NativePreviewJob(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  JexSizeT* maxWidth = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* maxHeight = JexPropertiesGetSizeT(properties, "maxHeight");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || maxWidth == nullptr ||
      maxHeight == nullptr || onComplete == nullptr || *onComplete == nullptr) {
    ZelkaLocalMonitorPreviewDataUriCallback(properties);  // logs and ends
    return;
  }
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr) return;
  int32_t result = ZelkaLocalMonitorGetPreviewFrameDataUri(handle, *maxWidth, *maxHeight, &text);
  reinterpret_cast<NativePreviewDone>(*onComplete)(
      handle, result == ZELKA_LOCALMONITORSTATE_Success ? JexStringGetCStr(&text) : "", result);
  JexStringDestruct(&text);
}

}  // namespace

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalMonitorConstructCopyNative(
    const JexSharedVoidPtr* monitor) {
  return zelkaapi::CopyExport(monitor, __func__,
                              [](const JexSharedVoidPtr* block, const char* api) {
                                return ZelkaLocalMonitorGet(block, api) != nullptr;
                              });
}
extern "C" ZELKA_EXPORT void ZelkaLocalMonitorDestructNative(JexSharedVoidPtr* monitor) {
  zelkaapi::DestructExport(monitor, __func__, [](const JexSharedVoidPtr* block, const char* api) {
    return ZelkaLocalMonitorGet(block, api) != nullptr;
  });
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMonitorGetIdNative(const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(nullptr, &monitor);
  return ZelkaLocalMonitorGetId(monitor);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMonitorGetNameNative(
    const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(nullptr, &monitor);
  return ZelkaLocalMonitorGetName(monitor);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorIsPrimaryNative(const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorIsPrimary(monitor);
}
extern "C" ZELKA_EXPORT void* ZelkaLocalMonitorGetUserDataNative(
    const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(nullptr, &monitor);
  return ZelkaLocalMonitorGetUserData(monitor);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMonitorSetUserDataNative(const JexSharedVoidPtr* monitor,
                                                                void* userData) {
  ZELKA_API_HANDLES(, &monitor);
  ZelkaLocalMonitorSetUserData(monitor, userData);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorAddToLocalRendererNative(
    const JexSharedVoidPtr* monitor, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &monitor, &renderer);
  return ZelkaLocalMonitorAddToLocalRenderer(monitor, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorRemoveFromLocalRendererNative(
    const JexSharedVoidPtr* monitor, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &monitor, &renderer);
  return ZelkaLocalMonitorRemoveFromLocalRenderer(monitor, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorAddToRemoteRendererNative(
    const JexSharedVoidPtr* monitor, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &monitor, &renderer);
  return ZelkaLocalMonitorAddToRemoteRenderer(monitor, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorRemoveFromRemoteRendererNative(
    const JexSharedVoidPtr* monitor, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &monitor, &renderer);
  return ZelkaLocalMonitorRemoveFromRemoteRenderer(monitor, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetPositionInLocalRendererNative(
    const JexSharedVoidPtr* monitor, const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
    uint32_t width, uint32_t height, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &monitor, &renderer);
  return ZelkaLocalMonitorSetPositionInLocalRenderer(monitor, renderer, x, y, width, height,
                                                     frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetCaptureIntervalNative(
    const JexSharedVoidPtr* monitor, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorSetCaptureInterval(monitor, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetMaxConstraintsNative(
    const JexSharedVoidPtr* monitor, uint32_t width, uint32_t height, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorSetMaxConstraints(monitor, width, height, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetMinFrameIntervalNative(
    const JexSharedVoidPtr* monitor, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorSetMinFrameInterval(monitor, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorClearConstraintsNative(
    const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorClearConstraints(monitor);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetBoundsConstraintsNative(
    const JexSharedVoidPtr* monitor, int64_t a, int64_t b, uint32_t w1, uint32_t w2, uint32_t h1,
    uint32_t h2) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorSetBoundsConstraints(monitor, a, b, w1, w2, h1, h2);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetDiscreteConstraintsNative(
    const JexSharedVoidPtr* monitor, int64_t a, int64_t b, uint32_t width, uint32_t height) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorSetDiscreteConstraints(monitor, a, b, width, height);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetFrameIntervalNative(
    const JexSharedVoidPtr* monitor, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorSetFrameInterval(monitor, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorSetLowLatencyProfileNative(
    const JexSharedVoidPtr* monitor, bool enable) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitorSetLowLatencyProfile(monitor, enable);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitoreGetCapabilitiesNative(
    const JexSharedVoidPtr* monitor, ZelkaLocalMonitorOnCapabilities onCapabilities) {
  ZELKA_API_HANDLES(false, &monitor);
  return ZelkaLocalMonitoreGetCapabilities(monitor, onCapabilities);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalMonitorGetPreviewFrameDataUriNative(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight, char* dataUri,
    JexSizeT length) {
  ZELKA_API_HANDLES(ZELKA_LOCALMONITORSTATE_MiscError, &monitor);
  if (!ZelkaApiCheckArgument_(dataUri, __func__, "text") || length == 0)
    return ZELKA_LOCALMONITORSTATE_MiscError;
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr)
    return ZELKA_LOCALMONITORSTATE_MiscError;
  int32_t result = ZelkaLocalMonitorGetPreviewFrameDataUri(monitor, maxWidth, maxHeight, &text);
  const JexSizeT size = JexStringGetLength(&text);
  if (result == ZELKA_LOCALMONITORSTATE_Success && size < length) {
    memcpy(dataUri, JexStringGetCStr(&text), size + 1);
  } else {
    if (result == ZELKA_LOCALMONITORSTATE_Success)
      JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the preview needs %zu bytes, %zu given",
                    __func__, (size_t)size + 1, (size_t)length);
    result = ZELKA_LOCALMONITORSTATE_MiscError;
  }
  JexStringDestruct(&text);
  return result;
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMonitorGetPreviewFrameDataUriAsyncNative(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalMonitorOnPreviewDataUriCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &monitor);
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(monitor, __func__);
  if (m == nullptr || !ZelkaApiCheckArgument_((void*)onComplete, __func__, "callback"))
    return false;
  JexProperties set;
  if (JexPropertiesConstruct(&set, JexMemoryGetAllocator()) == nullptr) return false;
  bool ok = JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
            JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", (void*)onComplete, false) &&
            ZelkaLocalMonitorPostJob_(monitor, &m->endpoint, &NativePreviewJob, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

// ---- Microphone diagnostics

extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneEnableDebugRecordingNative(
    const JexSharedVoidPtr* microphone, const char* folder) {
  ZELKA_API_HANDLES(false, &microphone);
  return TextArgument(folder, __func__) &&
         ZelkaLocalMicrophoneEnableDebugRecording(microphone, folder);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneDisableDebugRecordingNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneDisableDebugRecording(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneIsDebugRecordingEnabledNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &microphone);
  return ZelkaLocalMicrophoneIsDebugRecordingEnabled(microphone);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneShowDebugDialogNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(, &microphone);
  ZelkaLocalMicrophoneShowDebugDialog(microphone);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneHideDebugDialogNative(
    const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(, &microphone);
  ZelkaLocalMicrophoneHideDebugDialog(microphone);
}

// ---- Local window share

namespace {

typedef void (*NativeShareDone)(const JexSharedVoidPtr*, const char*, int32_t);
typedef void (*NativeIconDone)(const JexSharedVoidPtr*, const char*);

bool ReadShareJob(JexProperties* properties, JexSharedVoidPtr** handle, JexSizeT* maxWidth,
                  JexSizeT* maxHeight, void** onComplete) {
  *handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  JexSizeT* w = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* h = JexPropertiesGetSizeT(properties, "maxHeight");
  void** done = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (*handle == nullptr || JexSharedPtrIsNull(*handle) || w == nullptr || h == nullptr ||
      done == nullptr || *done == nullptr)
    return false;
  *maxWidth = *w;
  *maxHeight = *h;
  *onComplete = *done;
  return true;
}

void NativeSharePreviewJob(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadShareJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    ZelkaLocalWindowSharePreviewDataUriCallback(properties);  // logs and ends
    return;
  }
  JexAllocator* a = JexMemoryGetAllocator();
  JexString text;
  JexVideoFrame frame;
  if (JexStringConstructDefault(&text, a) == nullptr) return;
  JexVideoFrameConstructDefault(&frame, a);
  int32_t result = ZelkaLocalWindowShareGetPreviewFrame(handle, maxWidth, maxHeight, &frame);
  if (result == ZELKA_LOCALWINDOWSHAREPREVIEW_Success && !ZelkaVideoFrameToBase64(&frame, &text, a))
    result = ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
  reinterpret_cast<NativeShareDone>(onComplete)(
      handle, result == ZELKA_LOCALWINDOWSHAREPREVIEW_Success ? JexStringGetCStr(&text) : "",
      result);
  JexVideoFrameDestruct(&frame);
  JexStringDestruct(&text);
}

void NativeShareIconJob(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadShareJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    ZelkaLocalWindowShareApplicationIconDataUriCallback(properties);  // logs and ends
    return;
  }
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr) return;
  const bool got = ZelkaLocalWindowShareGetApplicationIcons(handle, maxWidth, maxHeight, &text);
  reinterpret_cast<NativeIconDone>(onComplete)(handle, got ? JexStringGetCStr(&text) : "");
  JexStringDestruct(&text);
}

bool PostShareJob(const JexSharedVoidPtr* share, JexSizeT maxWidth, JexSizeT maxHeight,
                  void* callback, ZelkaExecutorFunction job, const char* api) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(share, api);
  if (w == nullptr || !ZelkaApiCheckArgument_(callback, api, "callback")) return false;
  JexProperties set;
  if (JexPropertiesConstruct(&set, JexMemoryGetAllocator()) == nullptr) return false;
  bool ok = JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
            JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", callback, false) &&
            ZelkaLocalMonitorPostJob_(share, &w->endpoint, job, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

}  // namespace

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalWindowShareConstructCopyNative(
    const JexSharedVoidPtr* windowShare) {
  return zelkaapi::CopyExport(windowShare, __func__,
                              [](const JexSharedVoidPtr* block, const char* api) {
                                return ZelkaLocalWindowShareGet(block, api) != nullptr;
                              });
}
extern "C" ZELKA_EXPORT void ZelkaLocalWindowShareDestructNative(JexSharedVoidPtr* windowShare) {
  zelkaapi::DestructExport(windowShare, __func__,
                           [](const JexSharedVoidPtr* block, const char* api) {
                             return ZelkaLocalWindowShareGet(block, api) != nullptr;
                           });
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetPreviewLabelNative(
    const JexSharedVoidPtr* windowShare, const char* label) {
  ZELKA_API_HANDLES(false, &windowShare);
  return TextArgument(label, __func__) && ZelkaLocalWindowShareSetPreviewLabel(windowShare, label);
}
extern "C" ZELKA_EXPORT void ZelkaLocalWindowShareSetUserDataNative(
    const JexSharedVoidPtr* windowShare, void* userData) {
  ZELKA_API_HANDLES(, &windowShare);
  ZelkaLocalWindowShareSetUserData(windowShare, userData);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareGetPreviewFrameDataUriAsyncNative(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnPreviewDataUriCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &windowShare);
  return PostShareJob(windowShare, maxWidth, maxHeight, (void*)onComplete, &NativeSharePreviewJob,
                      __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareGetApplicationIconFrameDataUriAsyncNative(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnApplicationIconDataUriCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &windowShare);
  return PostShareJob(windowShare, maxWidth, maxHeight, (void*)onComplete, &NativeShareIconJob,
                      __func__);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalWindowShareGetIdNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(nullptr, &windowShare);
  return ZelkaLocalWindowShareGetId(windowShare);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalWindowShareGetNameNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(nullptr, &windowShare);
  return ZelkaLocalWindowShareGetName(windowShare);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalWindowShareGetUpdatedNameNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(nullptr, &windowShare);
  return ZelkaLocalWindowShareGetUpdatedName(windowShare);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareIsNameSetNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareIsNameSet(windowShare);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalWindowShareGetApplicationNameNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(nullptr, &windowShare);
  return ZelkaLocalWindowShareGetApplicationName(windowShare);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareIsApplicationNameSetNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareIsApplicationNameSet(windowShare);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalWindowShareGetProcessNameNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(nullptr, &windowShare);
  return ZelkaLocalWindowShareGetProcessName(windowShare);
}
extern "C" ZELKA_EXPORT uint32_t
ZelkaLocalWindowShareGetProcessIdNative(const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(0, &windowShare);
  return ZelkaLocalWindowShareGetProcessId(windowShare);
}
extern "C" ZELKA_EXPORT int32_t
ZelkaLocalWindowShareGetWindowStateNative(const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(ZELKA_LOCALWINDOWSHARE_Closed, &windowShare);
  return ZelkaLocalWindowShareGetWindowState(windowShare);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalWindowShareGetPreviewLabelNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(nullptr, &windowShare);
  return ZelkaLocalWindowShareGetPreviewLabel(windowShare);
}
extern "C" ZELKA_EXPORT void* ZelkaLocalWindowShareGetUserDataNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(nullptr, &windowShare);
  return ZelkaLocalWindowShareGetUserData(windowShare);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareAddToLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &windowShare, &renderer);
  return ZelkaLocalWindowShareAddToLocalRenderer(windowShare, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareRemoveFromLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &windowShare, &renderer);
  return ZelkaLocalWindowShareRemoveFromLocalRenderer(windowShare, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareAddToRemoteRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &windowShare, &renderer);
  return ZelkaLocalWindowShareAddToRemoteRenderer(windowShare, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareRemoveFromRemoteRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &windowShare, &renderer);
  return ZelkaLocalWindowShareRemoveFromRemoteRenderer(windowShare, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetPositionInLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer, int32_t x, int32_t y,
    uint32_t width, uint32_t height, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &windowShare, &renderer);
  return ZelkaLocalWindowShareSetPositionInLocalRenderer(windowShare, renderer, x, y, width, height,
                                                         frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetCaptureIntervalNative(
    const JexSharedVoidPtr* windowShare, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetCaptureInterval(windowShare, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetCapabilityNative(
    const JexSharedVoidPtr* windowShare, int64_t frameInterval, bool showCursor,
    bool redactOccludedAreas) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetCapability(windowShare, frameInterval, showCursor,
                                            redactOccludedAreas);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetCursorVisibilityNative(
    const JexSharedVoidPtr* windowShare, bool visible) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetCursorVisibility(windowShare, visible);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetRedactOccludedAreasNative(
    const JexSharedVoidPtr* windowShare, bool redact) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetRedactOccludedAreas(windowShare, redact);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetMaxConstraintsNative(
    const JexSharedVoidPtr* windowShare, uint32_t width, uint32_t height, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetMaxConstraints(windowShare, width, height, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetMinFrameIntervalNative(
    const JexSharedVoidPtr* windowShare, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetMinFrameInterval(windowShare, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareClearConstraintsNative(
    const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareClearConstraints(windowShare);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetBoundsConstraintsNative(
    const JexSharedVoidPtr* windowShare, int64_t a, int64_t b, uint32_t w1, uint32_t w2,
    uint32_t h1) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetBoundsConstraints(windowShare, a, b, w1, w2, h1);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetDiscreteConstraintsNative(
    const JexSharedVoidPtr* windowShare, int64_t a, int64_t b, uint32_t width, uint32_t height) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetDiscreteConstraints(windowShare, a, b, width, height);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetFrameIntervalNative(
    const JexSharedVoidPtr* windowShare, int64_t frameInterval) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetFrameInterval(windowShare, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetLowLatencyProfileNative(
    const JexSharedVoidPtr* windowShare, bool enable) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetLowLatencyProfile(windowShare, enable);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareSetScaleFactorNative(
    const JexSharedVoidPtr* windowShare, float factor) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareSetScaleFactor(windowShare, factor);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalWindowShareGetCapabilitiesNative(
    const JexSharedVoidPtr* windowShare, ZelkaLocalWindowShareOnCapabilitiesNative onCapabilities) {
  ZELKA_API_HANDLES(false, &windowShare);
  return ZelkaLocalWindowShareGetCapabilities(windowShare, onCapabilities);
}
