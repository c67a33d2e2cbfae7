// The exports of the endpoint's local devices (zelkaapi_endpointdevices.h).
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "zelkaapi_endpointdevices.h"

namespace {

// The application's list callback: the entries handed over as texts.
void RunWhitelistRequest(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || onComplete == nullptr || JexSharedPtrIsNull(handle)) return;
  auto* e = static_cast<ZelkaEndpoint*>(handle->object);
  ZelkaEndpointOnWhitelistedAudioDevicesNative callback = nullptr;
  memcpy(&callback, onComplete, sizeof(callback));
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, e->allocator);
  if (ZelkaEndpointCopyWhitelist_(e, &names)) {
    JexSizeT count = JexVectorGetSize(&names);
    auto* texts = static_cast<const char**>(
        JexAllocatorAllocateArray(e->allocator, count > 0 ? count : 1, sizeof(const char*)));
    if (texts != nullptr) {
      for (JexSizeT i = 0; i < count; ++i) texts[i] = JexStringGetCStr(&names.begin[i]);
      callback(handle, texts, (uint32_t)count);
      JexAllocatorDeallocateArray(e->allocator, texts, count > 0 ? count : 1, sizeof(const char*));
    }
  }
  JexVectorStringDestruct(&names);
}

}  // namespace

#define ENDPOINT_OR(result)                               \
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__); \
  if (e == nullptr) return result

ZELKA_EXPORT bool ZelkaEndpointStartLocalCameraDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointStartLocalCameraDetection(e);
}
ZELKA_EXPORT bool ZelkaEndpointStartLocalMicrophoneDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointStartLocalMicrophoneDetection(e);
}
ZELKA_EXPORT bool ZelkaEndpointStartLocalSpeakerDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointStartLocalSpeakerDetection(e);
}
ZELKA_EXPORT void ZelkaEndpointStopLocalCameraDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(, &endpoint);
  ENDPOINT_OR();
  ZelkaEndpointStopLocalCameraDetection(e);
}
ZELKA_EXPORT void ZelkaEndpointStopLocalMicrophoneDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(, &endpoint);
  ENDPOINT_OR();
  ZelkaEndpointStopLocalMicrophoneDetection(e);
}
ZELKA_EXPORT void ZelkaEndpointStopLocalSpeakerDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(, &endpoint);
  ENDPOINT_OR();
  ZelkaEndpointStopLocalSpeakerDetection(e);
}
ZELKA_EXPORT bool ZelkaEndpointStartLocalMonitorDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointStartLocalMonitorDetection(e);
}
ZELKA_EXPORT void ZelkaEndpointStopLocalMonitorDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(, &endpoint);
  ENDPOINT_OR();
  ZelkaEndpointStopLocalMonitorDetection(e);
}
ZELKA_EXPORT bool ZelkaEndpointStartLocalWindowShareDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointStartLocalWindowShareDetection(e);
}
ZELKA_EXPORT void ZelkaEndpointStopLocalWindowShareDetectionNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(, &endpoint);
  ENDPOINT_OR();
  ZelkaEndpointStopLocalWindowShareDetection(e);
}

ZELKA_EXPORT bool ZelkaEndpointSelectLocalCameraNative(JexSharedVoidPtr* endpoint,
                                                       const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &endpoint, &camera);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectLocalCamera(e, camera);
}
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultCameraNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectDefaultCamera(e);
}
ZELKA_EXPORT bool ZelkaEndpointSelectLocalMicrophoneNative(JexSharedVoidPtr* endpoint,
                                                           const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &endpoint, &microphone);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectLocalMicrophone(e, microphone);
}
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultMicrophoneNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectDefaultMicrophone(e);
}
ZELKA_EXPORT bool ZelkaEndpointSelectLocalSpeakerNative(JexSharedVoidPtr* endpoint,
                                                        const JexSharedVoidPtr* speaker) {
  ZELKA_API_HANDLES(false, &endpoint, &speaker);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectLocalSpeaker(e, speaker);
}
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultSpeakerNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectDefaultSpeaker(e);
}
ZELKA_EXPORT bool ZelkaEndpointCycleCameraNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointCycleCamera(e);
}
ZELKA_EXPORT bool ZelkaEndpointCycleMicrophoneNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointCycleMicrophone(e);
}
ZELKA_EXPORT bool ZelkaEndpointCycleSpeakerNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointCycleSpeaker(e);
}

ZELKA_EXPORT bool ZelkaEndpointSelectLocalMonitorNative(JexSharedVoidPtr* endpoint,
                                                        const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(false, &endpoint, &monitor);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectLocalMonitor(e, monitor);
}
ZELKA_EXPORT bool ZelkaEndpointSelectLocalMonitorAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor,
    const ZelkaEndpointShareOptions* options) {
  ZELKA_API_HANDLES(false, &endpoint, &monitor);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectLocalMonitorAdvanced(e, monitor, options);
}
ZELKA_EXPORT bool ZelkaEndpointSelectLocalWindowShareNative(JexSharedVoidPtr* endpoint,
                                                            const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(false, &endpoint, &windowShare);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectLocalWindowShare(e, windowShare);
}
ZELKA_EXPORT bool ZelkaEndpointSelectLocalWindowShareAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare,
    const ZelkaEndpointShareOptions* options) {
  ZELKA_API_HANDLES(false, &endpoint, &windowShare);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectLocalWindowShareAdvanced(e, windowShare, options);
}
ZELKA_EXPORT bool ZelkaEndpointSelectVideoContentShareNative(JexSharedVoidPtr* endpoint,
                                                             const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &endpoint, &camera);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectVideoContentShare(e, camera);
}
ZELKA_EXPORT bool ZelkaEndpointSelectAudioContentShareNative(JexSharedVoidPtr* endpoint,
                                                             const JexSharedVoidPtr* microphone) {
  ZELKA_API_HANDLES(false, &endpoint, &microphone);
  ENDPOINT_OR(false);
  return ZelkaEndpointSelectAudioContentShare(e, microphone);
}
ZELKA_EXPORT void ZelkaEndpointLocalMonitorSelectAdvancedNative(JexSharedVoidPtr* endpoint,
                                                                const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(, &endpoint, &monitor);
  ENDPOINT_OR();
  ZelkaEndpointLocalMonitorSelectAdvanced(e, monitor);
}
ZELKA_EXPORT void ZelkaEndpointLocalMonitorUnselectAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(, &endpoint, &monitor);
  ENDPOINT_OR();
  ZelkaEndpointLocalMonitorUnselectAdvanced(e, monitor);
}
ZELKA_EXPORT void ZelkaEndpointLocalWindowShareSelectAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(, &endpoint, &windowShare);
  ENDPOINT_OR();
  ZelkaEndpointLocalWindowShareSelectAdvanced(e, windowShare);
}
ZELKA_EXPORT void ZelkaEndpointLocalWindowShareUnselectAdvancedNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(, &endpoint, &windowShare);
  ENDPOINT_OR();
  ZelkaEndpointLocalWindowShareUnselectAdvanced(e, windowShare);
}

ZELKA_EXPORT bool ZelkaEndpointSetCameraPrivacyNative(JexSharedVoidPtr* endpoint, bool privacy) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetCameraPrivacy(e, privacy);
}
ZELKA_EXPORT bool ZelkaEndpointSetMicrophonePrivacyNative(JexSharedVoidPtr* endpoint,
                                                          bool privacy) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetMicrophonePrivacy(e, privacy);
}
ZELKA_EXPORT bool ZelkaEndpointSetSpeakerPrivacyNative(JexSharedVoidPtr* endpoint, bool privacy) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetSpeakerPrivacy(e, privacy);
}

ZELKA_EXPORT bool ZelkaEndpointRequestToResumeVideoNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointRequestToResumeVideo(e);
}
ZELKA_EXPORT bool ZelkaEndpointRequestToSpeakNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointRequestToSpeak(e);
}
ZELKA_EXPORT void ZelkaEndpointSetMaxSendBitRateNative(JexSharedVoidPtr* endpoint,
                                                       int32_t bitRate) {
  ZELKA_API_HANDLES(, &endpoint);
  ENDPOINT_OR();
  ZelkaEndpointSetMaxSendBitRate(e, bitRate);
}
ZELKA_EXPORT void ZelkaEndpointSetMaxReceiveBitRateNative(JexSharedVoidPtr* endpoint,
                                                          int32_t bitRate) {
  ZELKA_API_HANDLES(, &endpoint);
  ENDPOINT_OR();
  ZelkaEndpointSetMaxReceiveBitRate(e, bitRate);
}
ZELKA_EXPORT int32_t ZelkaEndpointGetMaxSendBitRateNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(-1, &endpoint);
  ENDPOINT_OR(-1);
  return ZelkaEndpointGetMaxSendBitRate(e);
}
ZELKA_EXPORT int32_t ZelkaEndpointGetMaxReceiveBitRateNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(-1, &endpoint);
  ENDPOINT_OR(-1);
  return ZelkaEndpointGetMaxReceiveBitRate(e);
}

ZELKA_EXPORT bool ZelkaEndpointSetCameraBackgroundEffectNative(
    JexSharedVoidPtr* endpoint, const ZelkaEndpointCameraEffectInfo* info) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetCameraBackgroundEffect(e, info);
}
ZELKA_EXPORT bool ZelkaEndpointGetCameraBackgroundEffectNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetCameraEffectInfoNative onGetEffectInfo) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointGetCameraBackgroundEffect(e, onGetEffectInfo);
}
ZELKA_EXPORT bool ZelkaEndpointSetBlurIntensityNative(JexSharedVoidPtr* endpoint,
                                                      uint32_t intensity) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetBlurIntensity(e, intensity);
}
ZELKA_EXPORT bool ZelkaEndpointSetVirtualBackgroundPictureNative(JexSharedVoidPtr* endpoint,
                                                                 const char* path) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetVirtualBackgroundPicture(e, path);
}
ZELKA_EXPORT bool ZelkaEndpointSetCameraNudgeConfigurationNative(JexSharedVoidPtr* endpoint,
                                                                 const char* configuration) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetCameraNudgeConfiguration(e, configuration);
}

ZELKA_EXPORT bool ZelkaEndpointAddAudioDeviceToWhitelistNative(JexSharedVoidPtr* endpoint,
                                                               const char* name) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointAddAudioDeviceToWhitelist(e, name);
}
ZELKA_EXPORT bool ZelkaEndpointRemoveAudioDeviceFromWhitelistNative(JexSharedVoidPtr* endpoint,
                                                                    const char* name) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointRemoveAudioDeviceFromWhitelist(e, name);
}
ZELKA_EXPORT bool ZelkaEndpointGetWhitelistedAudioDevicesNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnWhitelistedAudioDevicesNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  JEX_LOG_INFO(JexLogRegisterCategory("ZelkaEndpoint", "The endpoint object"),
               "Get a vector of audio devices from the whitelist.");
  if (onComplete == nullptr) return false;
  void* callback = nullptr;
  memcpy(&callback, &onComplete, sizeof(callback));
  return ZelkaEndpointPostWhitelistRequest_(e, &RunWhitelistRequest, callback);
}

ZELKA_EXPORT bool ZelkaEndpointAssignViewToCompositeRendererNative(JexSharedVoidPtr* endpoint,
                                                                   void* viewId, int32_t viewStyle,
                                                                   int32_t remoteParticipants) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointAssignViewToCompositeRenderer(e, viewId, viewStyle, remoteParticipants);
}
#define ASSIGN_VIEW(name)                                                                        \
  ZELKA_EXPORT bool name##Native(JexSharedVoidPtr* endpoint, void* viewId,                       \
                                 const JexSharedVoidPtr* object, bool cropped, bool allowZoom) { \
    ZELKA_API_HANDLES(false, &endpoint, &object);                                                \
    ENDPOINT_OR(false);                                                                          \
    return name(e, viewId, object, cropped, allowZoom);                                          \
  }
ASSIGN_VIEW(ZelkaEndpointAssignViewToLocalCamera)
ASSIGN_VIEW(ZelkaEndpointAssignViewToLocalMonitor)
ASSIGN_VIEW(ZelkaEndpointAssignViewToLocalWindowShare)
ASSIGN_VIEW(ZelkaEndpointAssignViewToRemoteCamera)
ASSIGN_VIEW(ZelkaEndpointAssignViewToRemoteWindowShare)
ASSIGN_VIEW(ZelkaEndpointAssignViewToVirtualVideoSource)
#undef ASSIGN_VIEW

ZELKA_EXPORT bool ZelkaEndpointCreateRendererNative(JexSharedVoidPtr* endpoint,
                                                    const JexSharedVoidPtr* localMonitor,
                                                    uint32_t width, uint32_t height) {
  ZELKA_API_HANDLES(false, &endpoint, &localMonitor);
  ENDPOINT_OR(false);
  return ZelkaEndpointCreateRenderer(e, localMonitor, width, height);
}
ZELKA_EXPORT bool ZelkaEndpointCreateRendererFromViewIdNative(JexSharedVoidPtr* endpoint,
                                                              const char* viewId, int32_t x,
                                                              int32_t y, uint32_t width,
                                                              uint32_t height) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointCreateRendererFromViewId(e, viewId, x, y, width, height);
}
ZELKA_EXPORT bool ZelkaEndpointCreateRendererMultiScreenNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointCreateRendererMultiScreen(e);
}
ZELKA_EXPORT bool ZelkaEndpointHideViewNative(JexSharedVoidPtr* endpoint, void* viewId) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointHideView(e, static_cast<const char*>(viewId));
}

ZELKA_EXPORT bool ZelkaEndpointShowViewAtNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                int32_t x, int32_t y, uint32_t width,
                                                uint32_t height) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointShowViewAt(e, viewId, x, y, width, height);
}
ZELKA_EXPORT bool ZelkaEndpointShowViewAtPointsNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                      int32_t x, int32_t y, uint32_t width,
                                                      uint32_t height) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointShowViewAtPoints(e, viewId, x, y, width, height);
}
ZELKA_EXPORT bool ZelkaEndpointShowViewLabelNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                   bool show) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointShowViewLabel(e, viewId, show);
}
ZELKA_EXPORT bool ZelkaEndpointShowAudioMetersNative(JexSharedVoidPtr* endpoint, void* viewId,
                                                     bool show) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointShowAudioMeters(e, viewId, show);
}
ZELKA_EXPORT bool ZelkaEndpointSetViewAnimationSpeedNative(JexSharedVoidPtr* endpoint,
                                                           void* viewId, int32_t speed) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetViewAnimationSpeed(e, viewId, speed);
}
ZELKA_EXPORT bool ZelkaEndpointSetViewBackgroundColorNative(JexSharedVoidPtr* endpoint,
                                                            void* viewId, uint32_t red,
                                                            uint32_t green, uint32_t blue) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetViewBackgroundColor(e, viewId, red, green, blue);
}
ZELKA_EXPORT bool ZelkaEndpointSwapStreamsBetweenViewsNative(JexSharedVoidPtr* endpoint,
                                                             void* viewId1, void* viewId2) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSwapStreamsBetweenViews(e, viewId1, viewId2);
}
ZELKA_EXPORT bool ZelkaEndpointSetRendererOptionsForViewIdNative(JexSharedVoidPtr* endpoint,
                                                                 void* viewId,
                                                                 const char* options) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointSetRendererOptionsForViewId(e, viewId, options);
}
ZELKA_EXPORT const char* ZelkaEndpointGetRendererOptionsForViewIdNative(
    JexSharedVoidPtr* endpoint, void* viewId) {
  ZELKA_API_HANDLES("", &endpoint);
  ENDPOINT_OR("");
  JexString text;
  JexStringConstructDefault(&text, e->allocator);
  const bool ok = ZelkaEndpointGetRendererOptionsForViewId(e, viewId, &text);
  const char* result = ZelkaEndpointKeepViewText_(e, ok ? &text : nullptr);
  JexStringDestruct(&text);
  return result;
}
ZELKA_EXPORT bool ZelkaEndpointShowPreviewNative(JexSharedVoidPtr* endpoint, bool show) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointShowPreview(e, show);
}
ZELKA_EXPORT bool ZelkaEndpointShowWindowSharePreviewNative(JexSharedVoidPtr* endpoint,
                                                            bool show) {
  ZELKA_API_HANDLES(false, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaEndpointShowWindowSharePreview(e, show);
}
