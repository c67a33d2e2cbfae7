// The exports of the endpoint's virtual sources and energy families: thin
// checks in front of the endpoint object.
// The plain exports are generated from tools/genexports/tables/zelkaendpointmediaapi.txt.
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

ZELKA_EXPORT bool ZelkaEndpointRegisterReconnectEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnReconnectingNative onReconnecting,
    ZelkaEndpointOnReconnectedNative onReconnected,
    ZelkaEndpointOnConferenceLostNative onConferenceLost) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointReconnectCallbacks c = {onReconnecting, onReconnected, onConferenceLost};
  return e != nullptr && ZelkaEndpointRegisterReconnectEventListener(e, &c);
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

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalMicrophoneEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalMicrophoneEventListener(e, &c);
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

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalWindowShareEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalDeviceNative onAdded,
    ZelkaEndpointOnLocalDeviceNative onRemoved, ZelkaEndpointOnLocalDeviceNative onSelected,
    ZelkaEndpointOnLocalDeviceStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalWindowShareEventListener(e, &c);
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

ZELKA_EXPORT bool ZelkaEndpointRegisterLocalRendererEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnLocalRendererNative onAdded,
    ZelkaEndpointOnLocalRendererNative onRemoved, ZelkaEndpointOnLocalRendererNative onSelected,
    ZelkaEndpointOnLocalRendererStateUpdatedNative onStateUpdated) {
  ZELKA_API_HANDLES(false, &endpoint);
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__);
  const ZelkaEndpointLocalRendererCallbacks c = {onAdded, onRemoved, onSelected, onStateUpdated};
  return e != nullptr && ZelkaEndpointRegisterLocalRendererEventListener(e, &c);
}

}  // extern "C"
