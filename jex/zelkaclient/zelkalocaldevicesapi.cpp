// Exports of the local cameras and microphones: thin layers over the
// functions of the same names without the suffix Native.
#include "zelkaapi_localdevices.h"

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/zelkalocalcamera.h"
#include "jex/zelkaclient/zelkalocalmicrophone.h"
#include "jex/zelkaclient/zelkavideocapability.h"

namespace {

bool TextArgument(const char* text, const char* api) {
  return ZelkaApiCheckArgument_(text, api, "text");
}

}  // namespace

// ---- Local camera

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalCameraConstructCopyNative(
    const JexSharedVoidPtr* camera) {
  return ZelkaApiHandleConstructCopy_(camera, __func__);
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraDestructNative(JexSharedVoidPtr* camera) {
  ZelkaApiHandleDestruct_(camera, __func__);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalCameraGetIdNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraGetId(camera);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalCameraGetNameNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraGetName(camera);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalCameraGetPreviewLabelNative(
    const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraGetPreviewLabel(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetPreviewLabelNative(const JexSharedVoidPtr* camera,
                                                                   const char* label) {
  return TextArgument(label, __func__) && ZelkaLocalCameraSetPreviewLabel(camera, label);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetPreviewStreamLabelNative(
    const JexSharedVoidPtr* camera, const char* label) {
  return TextArgument(label, __func__) && ZelkaLocalCameraSetPreviewStreamLabel(camera, label);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalCameraGetPositionNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraGetPosition(camera);
}
extern "C" ZELKA_EXPORT void* ZelkaLocalCameraGetUserDataNative(const JexSharedVoidPtr* camera) {
  return ZelkaApiHandleGetUserData_(camera, __func__);
}
extern "C" ZELKA_EXPORT void ZelkaLocalCameraSetUserDataNative(JexSharedVoidPtr* camera,
                                                               void* userData) {
  ZelkaApiHandleSetUserData_(camera, userData, __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraAddToLocalRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  return ZelkaLocalCameraAddToLocalRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraRemoveFromLocalRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  return ZelkaLocalCameraRemoveFromLocalRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraAddToRemoteRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  return ZelkaLocalCameraAddToRemoteRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraRemoveFromRemoteRendererNative(
    const JexSharedVoidPtr* camera, const JexSharedVoidPtr* renderer) {
  return ZelkaLocalCameraRemoveFromRemoteRenderer(camera, renderer);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsPausedNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraIsPaused(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraResumeNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraResume(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsSuspendedNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraIsSuspended(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetTargetBitRateNative(
    const JexSharedVoidPtr* camera, int32_t bitsPerSecond) {
  return ZelkaLocalCameraSetTargetBitRate(camera, bitsPerSecond);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraGetBacklightCompensationNative(
    const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraGetBacklightCompensation(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetBacklightCompensationNative(
    const JexSharedVoidPtr* camera, bool on) {
  return ZelkaLocalCameraSetBacklightCompensation(camera, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraHasTorchNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraHasTorch(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsTorchModeSupportedNative(
    const JexSharedVoidPtr* camera, int32_t mode) {
  return ZelkaLocalCameraIsTorchModeSupported(camera, mode);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetTorchModeNative(const JexSharedVoidPtr* camera,
                                                                int32_t mode) {
  return ZelkaLocalCameraSetTorchMode(camera, mode);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalCameraGetTorchModeNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraGetTorchMode(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetOrientationNative(const JexSharedVoidPtr* camera,
                                                                  int32_t orientation) {
  return ZelkaLocalCameraSetOrientation(camera, orientation);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetMaxConstraintNative(
    const JexSharedVoidPtr* camera, uint32_t maxWidth, uint32_t maxHeight,
    int64_t frameInterval) {
  return ZelkaLocalCameraSetMaxConstraint(camera, maxWidth, maxHeight, frameInterval);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetAspectRatioConstraintNative(
    const JexSharedVoidPtr* camera, uint32_t width, uint32_t height) {
  return ZelkaLocalCameraSetAspectRatioConstraint(camera, width, height);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetFramerateTradeOffProfileNative(
    const JexSharedVoidPtr* camera, ZelkaLocalCameraTradeOffProfile profile) {
  return ZelkaLocalCameraSetFramerateTradeOffProfile(camera, profile);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetResolutionTradeOffProfileNative(
    const JexSharedVoidPtr* camera, ZelkaLocalCameraTradeOffProfile profile) {
  return ZelkaLocalCameraSetResolutionTradeOffProfile(camera, profile);
}
extern "C" ZELKA_EXPORT ZelkaLocalCameraTradeOffProfile
ZelkaLocalCameraGetFramerateTradeOffProfileNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraGetFramerateTradeOffProfile(camera);
}
extern "C" ZELKA_EXPORT ZelkaLocalCameraTradeOffProfile
ZelkaLocalCameraGetResolutionTradeOffProfileNative(const JexSharedVoidPtr* camera) {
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
  return ZelkaLocalCameraControlPTZ(camera, pan, tilt, zoom);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraControlPTZStartNative(
    const JexSharedVoidPtr* camera, int32_t direction, int64_t timeout) {
  return ZelkaLocalCameraControlPTZStart(camera, direction, timeout);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraControlPTZStopNative(const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraControlPTZStop(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetNudgeTimesNative(const JexSharedVoidPtr* camera,
                                                                 int64_t pan, int64_t tilt,
                                                                 int64_t zoom) {
  return ZelkaLocalCameraSetNudgeTimes(camera, pan, tilt, zoom);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraSetControlDigitalNative(
    const JexSharedVoidPtr* camera, bool on) {
  return ZelkaLocalCameraSetControlDigital(camera, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraIsControlDigitalNative(
    const JexSharedVoidPtr* camera) {
  return ZelkaLocalCameraIsControlDigital(camera);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraAllowRemoteCameraControlNative(
    const JexSharedVoidPtr* camera, bool allow) {
  return ZelkaLocalCameraAllowRemoteCameraControl(camera, allow);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalCameraShowCameraControlNative(
    const JexSharedVoidPtr* camera, bool show) {
  return ZelkaLocalCameraShowCameraControl(camera, show);
}

// ---- Local microphone

extern "C" ZELKA_EXPORT JexSharedVoidPtr* ZelkaLocalMicrophoneConstructCopyNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaApiHandleConstructCopy_(microphone, __func__);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneDestructNative(JexSharedVoidPtr* microphone) {
  ZelkaApiHandleDestruct_(microphone, __func__);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetIdNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetId(microphone);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetNameNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetName(microphone);
}
extern "C" ZELKA_EXPORT const char* ZelkaLocalMicrophoneGetTypeNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetType(microphone);
}
extern "C" ZELKA_EXPORT void* ZelkaLocalMicrophoneGetUserDataNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaApiHandleGetUserData_(microphone, __func__);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneSetUserDataNative(JexSharedVoidPtr* microphone,
                                                                   void* userData) {
  ZelkaApiHandleSetUserData_(microphone, userData, __func__);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneAddToLocalSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  return ZelkaLocalMicrophoneAddToLocalSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneRemoveFromLocalSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  return ZelkaLocalMicrophoneRemoveFromLocalSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneAddToRemoteSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  return ZelkaLocalMicrophoneAddToRemoteSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneRemoveFromRemoteSpeakerNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker) {
  return ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(microphone, speaker);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophonePauseNative(const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophonePause(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneResumeNative(const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneResume(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneIsPausedNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneIsPaused(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneRestartNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneRestart(microphone);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophoneSetVolumeNative(
    const JexSharedVoidPtr* microphone, int32_t volume) {
  ZelkaLocalMicrophoneSetVolume(microphone, volume);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalMicrophoneGetVolumeNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetVolume(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetBoostNative(
    const JexSharedVoidPtr* microphone, float boost) {
  return ZelkaLocalMicrophoneSetBoost(microphone, boost);
}
extern "C" ZELKA_EXPORT float ZelkaLocalMicrophoneGetBoostNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetBoost(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetAutoGainNative(
    const JexSharedVoidPtr* microphone, bool on) {
  return ZelkaLocalMicrophoneSetAutoGain(microphone, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneGetAutoGainNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetAutoGain(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetVoiceProcessingNative(
    const JexSharedVoidPtr* microphone, bool on, int32_t mode) {
  return ZelkaLocalMicrophoneSetVoiceProcessing(microphone, on, mode);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneGetVoiceProcessingNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetVoiceProcessing(microphone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetSignalTypeNative(
    const JexSharedVoidPtr* microphone, int32_t type) {
  return ZelkaLocalMicrophoneSetSignalType(microphone, type);
}
extern "C" ZELKA_EXPORT int32_t ZelkaLocalMicrophoneGetSignalTypeNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetSignalType(microphone);
}
extern "C" ZELKA_EXPORT void ZelkaLocalMicrophonePlayToneNative(
    const JexSharedVoidPtr* microphone, char tone) {
  ZelkaLocalMicrophonePlayTone(microphone, tone);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneSetEchoCancellationNative(
    const JexSharedVoidPtr* microphone, const JexSharedVoidPtr* speaker, bool on) {
  return ZelkaLocalMicrophoneSetEchoCancellation(microphone, speaker, on);
}
extern "C" ZELKA_EXPORT bool ZelkaLocalMicrophoneGetEchoCancellationNative(
    const JexSharedVoidPtr* microphone) {
  return ZelkaLocalMicrophoneGetEchoCancellation(microphone);
}
