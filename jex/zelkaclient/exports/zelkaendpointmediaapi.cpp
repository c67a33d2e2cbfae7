// The exports of the endpoint's virtual sources and energy families: thin
// checks in front of the endpoint object.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkaaudioframe.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "zelkaapi_endpointmedia.h"

extern "C" {

ZELKA_EXPORT bool ZelkaEndpointRegisterVirtualVideoSourceEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnVirtualSourceNative onAdded,
    ZelkaEndpointOnVirtualSourceNative onRemoved,
    ZelkaEndpointOnVirtualSourceStateUpdatedNative onStateUpdated,
    ZelkaEndpointOnVirtualSourceExternalMediaBufferReleasedNative onExternalMediaBufferReleased) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointVirtualVideoCallbacks c = {onAdded, onRemoved, onStateUpdated,
                                                onExternalMediaBufferReleased};
  return e != nullptr && ZelkaEndpointRegisterVirtualVideoSourceEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterVirtualVideoSourceEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterVirtualVideoSourceEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterVirtualAudioSourceEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnVirtualSourceNative onAdded,
    ZelkaEndpointOnVirtualSourceNative onRemoved,
    ZelkaEndpointOnVirtualSourceStateUpdatedNative onStateUpdated,
    ZelkaEndpointOnVirtualSourceNative onSelected,
    ZelkaEndpointOnVirtualSourceExternalMediaBufferReleasedNative onExternalMediaBufferReleased) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointVirtualAudioCallbacks c = {onAdded, onRemoved, onStateUpdated, onSelected,
                                                onExternalMediaBufferReleased};
  return e != nullptr && ZelkaEndpointRegisterVirtualAudioSourceEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterVirtualAudioSourceEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterVirtualAudioSourceEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointCreateVirtualAudioSourceNative(JexSharedVoidPtr* endpoint,
                                                              const char* name, const char* id,
                                                              const char* configuration) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointCreateVirtualAudioSource(e, name, id, configuration);
}

ZELKA_EXPORT bool ZelkaEndpointDestroyVirtualAudioSourceNative(JexSharedVoidPtr* endpoint,
                                                               const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &endpoint, &source);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(source, __func__, "source") &&
         ZelkaEndpointDestroyVirtualAudioSource(e, source);
}

ZELKA_EXPORT bool ZelkaEndpointCreateVirtualVideoSourceNative(JexSharedVoidPtr* endpoint,
                                                              int32_t type, const char* id,
                                                              const char* name) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointCreateVirtualVideoSource(e, type, id, name);
}

ZELKA_EXPORT bool ZelkaEndpointDestroyVirtualVideoSourceNative(JexSharedVoidPtr* endpoint,
                                                               const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &endpoint, &source);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(source, __func__, "source") &&
         ZelkaEndpointDestroyVirtualVideoSource(e, source);
}

ZELKA_EXPORT bool ZelkaEndpointSelectVirtualMicrophoneNative(JexSharedVoidPtr* endpoint,
                                                             const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &endpoint, &source);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSelectVirtualMicrophone(e, source);
}

ZELKA_EXPORT bool ZelkaEndpointSelectVirtualAudioContentShareNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &endpoint, &source);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSelectVirtualAudioContentShare(e, source);
}

ZELKA_EXPORT bool ZelkaEndpointSelectVirtualCameraNative(JexSharedVoidPtr* endpoint,
                                                         const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &endpoint, &source);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSelectVirtualCamera(e, source);
}

ZELKA_EXPORT bool ZelkaEndpointSelectVirtualSourceWindowShareNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source) {
  ZELKA_API_HANDLES(false, &endpoint, &source);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSelectVirtualSourceWindowShare(e, source);
}

ZELKA_EXPORT bool ZelkaEndpointSendVirtualAudioSourceFrameNative(JexSharedVoidPtr* endpoint,
                                                                 const JexSharedVoidPtr* source,
                                                                 const JexSharedVoidPtr* frame) {
  ZELKA_API_HANDLES(false, &endpoint, &source, &frame);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  if (e == nullptr || !ZelkaApiCheckArgument_(frame, __func__, "frame")) return false;
  auto* wrapper = static_cast<ZelkaAudioFrame*>(JexSharedVoidPtrGet(frame));
  if (wrapper == nullptr) return false;
  return ZelkaEndpointSendVirtualAudioSourceFrame(e, source, &wrapper->frame);
}

ZELKA_EXPORT bool ZelkaEndpointSendVirtualAudioSourceFrameWithExternalDataNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* source, void* buffer,
    uint64_t numberOfSamples, int64_t timestamp) {
  ZELKA_API_HANDLES(false, &endpoint, &source);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(
                             e, source, buffer, numberOfSamples, timestamp);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalMicrophoneEnergyNative onEnergy) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointRegisterLocalMicrophoneEnergyListener(e, onEnergy);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLocalMicrophoneEnergyListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteMicrophoneEnergyNative onEnergy) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointRegisterRemoteMicrophoneEnergyListener(e, onEnergy);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteMicrophoneEnergyListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterRemoteMicrophoneEnergyListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteCameraEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSourceNative onAdded,
    ZelkaEndpointOnRemoteSourceNative onRemoved,
    ZelkaEndpointOnRemoteSourceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointRemoteCallbacks c = {onAdded, onRemoved, onStateUpdated,
                                          nullptr, nullptr,   nullptr};
  return e != nullptr && ZelkaEndpointRegisterRemoteCameraEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteCameraEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterRemoteCameraEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSourceNative onAdded,
    ZelkaEndpointOnRemoteSourceNative onRemoved,
    ZelkaEndpointOnRemoteSourceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointRemoteCallbacks c = {onAdded, onRemoved, onStateUpdated,
                                          nullptr, nullptr,   nullptr};
  return e != nullptr && ZelkaEndpointRegisterRemoteMicrophoneEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterRemoteMicrophoneEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSourceNative onAdded,
    ZelkaEndpointOnRemoteSourceNative onRemoved,
    ZelkaEndpointOnRemoteSourceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointRemoteCallbacks c = {onAdded, onRemoved, onStateUpdated,
                                          nullptr, nullptr,   nullptr};
  return e != nullptr && ZelkaEndpointRegisterRemoteWindowShareEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterRemoteWindowShareEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteRendererEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSinkNative onAdded,
    ZelkaEndpointOnRemoteSinkNative onRemoved,
    ZelkaEndpointOnRemoteSinkStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointRemoteCallbacks c = {nullptr, nullptr,   nullptr,
                                          onAdded, onRemoved, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterRemoteRendererEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteRendererEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterRemoteRendererEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnRemoteSinkNative onAdded,
    ZelkaEndpointOnRemoteSinkNative onRemoved,
    ZelkaEndpointOnRemoteSinkStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointRemoteCallbacks c = {nullptr, nullptr,   nullptr,
                                          onAdded, onRemoved, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterRemoteSpeakerEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterRemoteSpeakerEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterReconnectEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnReconnectingNative onReconnecting,
    ZelkaEndpointOnReconnectedNative onReconnected,
    ZelkaEndpointOnConferenceLostNative onConferenceLost) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointReconnectCallbacks c = {onReconnecting, onReconnected, onConferenceLost};
  return e != nullptr && ZelkaEndpointRegisterReconnectEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterReconnectEventListenerNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterReconnectEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterDisableVideoOnLowBwEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnDisableVideoOnLowBwNative onStarted,
    ZelkaEndpointOnDisableVideoOnLowBwNative onEnded) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr &&
         ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(e, onStarted, onEnded);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterDisableVideoOnLowBwEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterDisableVideoOnLowBwEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterNGRResultEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnNGRResultNative onResult) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointRegisterNGRResultEventListener(e, onResult);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterNGRResultEventListenerNative(JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterNGRResultEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterCameraEffectErrorListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnCameraEffectErrorNative onError) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointRegisterCameraEffectErrorListener(e, onError);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterCameraEffectErrorListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterCameraEffectErrorListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalCameraEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalCameraEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalCameraEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLocalCameraEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalMicrophoneEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLocalMicrophoneEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMonitorEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalMonitorEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMonitorEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLocalMonitorEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalWindowShareEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLocalWindowShareEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalSpeakerEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalSpeakerEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLocalSpeakerEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalRendererEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalRendererNative onAdded,
    ZelkaEndpointOnLocalRendererNative onRemoved, ZelkaEndpointOnLocalRendererNative onSelected,
    ZelkaEndpointOnLocalRendererStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalRendererCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalRendererEventListener(e, &c);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalRendererEventListenerNative(
    JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterLocalRendererEventListener(e);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera,
    ZelkaEndpointOnLocalVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval) {
  ZELKA_API_HANDLES(false, &endpoint, &camera);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(camera, __func__, "camera") &&
         ZelkaEndpointRegisterLocalCameraFrameListener(e, camera, callback, width, height,
                                                       frameInterval);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &endpoint, &camera);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(camera, __func__, "camera") &&
         ZelkaEndpointUnregisterLocalCameraFrameListener(e, camera);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMonitorFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor,
    ZelkaEndpointOnLocalVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval) {
  ZELKA_API_HANDLES(false, &endpoint, &monitor);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(monitor, __func__, "monitor") &&
         ZelkaEndpointRegisterLocalMonitorFrameListener(e, monitor, callback, width, height,
                                                        frameInterval);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalMonitorFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor) {
  ZELKA_API_HANDLES(false, &endpoint, &monitor);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(monitor, __func__, "monitor") &&
         ZelkaEndpointUnregisterLocalMonitorFrameListener(e, monitor);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare,
    ZelkaEndpointOnLocalVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval) {
  ZELKA_API_HANDLES(false, &endpoint, &windowShare);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(windowShare, __func__, "windowShare") &&
         ZelkaEndpointRegisterLocalWindowShareFrameListener(e, windowShare, callback, width, height,
                                                            frameInterval);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterLocalWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(false, &endpoint, &windowShare);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(windowShare, __func__, "windowShare") &&
         ZelkaEndpointUnregisterLocalWindowShareFrameListener(e, windowShare);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera,
    ZelkaEndpointOnRemoteVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval) {
  ZELKA_API_HANDLES(false, &endpoint, &camera);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(camera, __func__, "camera") &&
         ZelkaEndpointRegisterRemoteCameraFrameListener(e, camera, callback, width, height,
                                                        frameInterval);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteCameraFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera) {
  ZELKA_API_HANDLES(false, &endpoint, &camera);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(camera, __func__, "camera") &&
         ZelkaEndpointUnregisterRemoteCameraFrameListener(e, camera);
}

ZELKA_EXPORT bool ZelkaEndpointRegisterRemoteWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare,
    ZelkaEndpointOnRemoteVideoFrameNative callback, int32_t width, int32_t height,
    uint64_t frameInterval) {
  ZELKA_API_HANDLES(false, &endpoint, &windowShare);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(windowShare, __func__, "windowShare") &&
         ZelkaEndpointRegisterRemoteWindowShareFrameListener(e, windowShare, callback, width,
                                                             height, frameInterval);
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterRemoteWindowShareFrameListenerNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare) {
  ZELKA_API_HANDLES(false, &endpoint, &windowShare);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(windowShare, __func__, "windowShare") &&
         ZelkaEndpointUnregisterRemoteWindowShareFrameListener(e, windowShare);
}

ZELKA_EXPORT bool ZelkaEndpointRequestVideoForRemoteCameraNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera, uint32_t width, uint32_t height,
    int64_t frameInterval, ZelkaEndpointOnVideoRequestCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint, &camera);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(camera, __func__, "camera") &&
         ZelkaEndpointRequestVideoForRemoteCamera(e, camera, width, height, frameInterval,
                                                  onComplete);
}

ZELKA_EXPORT bool ZelkaEndpointRequestVideoForRemoteWindowShareNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* windowShare, uint32_t width,
    uint32_t height, int64_t frameInterval, ZelkaEndpointOnVideoRequestCompleteNative onComplete) {
  ZELKA_API_HANDLES(false, &endpoint, &windowShare);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaApiCheckArgument_(windowShare, __func__, "windowShare") &&
         ZelkaEndpointRequestVideoForRemoteWindowShare(e, windowShare, width, height,
                                                       frameInterval, onComplete);
}

ZELKA_EXPORT void* ZelkaEndpointRegisterPluginNative(JexSharedVoidPtr* endpoint,
                                                     const ZelkaPluginDescriptor* plugin) {
  ZELKA_API_HANDLES(nullptr, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr ? ZelkaEndpointRegisterPlugin(e, plugin) : nullptr;
}

ZELKA_EXPORT bool ZelkaEndpointUnregisterPluginNative(JexSharedVoidPtr* endpoint, void* plugin) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  return e != nullptr && ZelkaEndpointUnregisterPlugin(e, plugin);
}

}  // extern "C"
