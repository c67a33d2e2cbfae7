// The connector's device, view and camera-effect operations with work of
// their own: an application's audio frame unwrapped for the endpoint, the
// one-at-a-time queries and their relays, the composite renderer's view
// styles, the statistics window and the effect record conversions.
#include "jex/zelkaclient/connector/zelkaconnectordevices.h"

#include "jex/os/jexallocator.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkaaudioframe.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointinterfaces.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/room/zelkaroom.h"

namespace {

void FromEndpointOnGetActiveNetworkInterfaceCallback_(const JexSharedVoidPtr* endpoint,
                                                      const JexSharedVoidPtr* media,
                                                      const JexSharedVoidPtr* signaling) {
  ZelkaConnectorAnswerOnce_<ZelkaConnectorOnGetActiveNetworkInterface>(
      endpoint, ZELKA_CONNECTORONESHOT_ActiveNetworkInterface,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnGetActiveNetworkInterface onComplete) {
        zelkaapi::CallApp(onComplete, self, media, signaling);
      });
}

// The names go to the application as C texts in one array from the
// connector's allocator; without it the application hears of no names.
void FromEndpointOnGetWhitelistedAudioDevicesCallback_(const JexSharedVoidPtr* endpoint,
                                                       const JexVector<JexString>* names) {
  ZelkaConnectorAnswerOnce_<ZelkaConnectorOnGetWhitelistedAudioDevices>(
      endpoint, ZELKA_CONNECTORONESHOT_WhitelistedAudioDevices,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnGetWhitelistedAudioDevices onComplete) {
        JexAllocator* allocator = static_cast<ZelkaConnector*>(self->object)->allocator;
        const JexSizeT count = names != nullptr ? JexVectorGetSize(names) : 0;
        auto* texts = static_cast<const char**>(
            JexAllocatorAllocateArray(allocator, count != 0 ? count : 1, sizeof(const char*)));
        if (texts == nullptr) {
          JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                        "Failed to hand over %zu whitelisted audio devices.", (size_t)count);
          zelkaapi::CallApp(onComplete, self, nullptr, 0);
          return;
        }
        for (JexSizeT i = 0; i < count; ++i) texts[i] = names->begin[i].text;
        zelkaapi::CallApp(onComplete, self, texts, count);
        JexAllocatorDeallocateArray(allocator, texts, count != 0 ? count : 1, sizeof(const char*));
      });
}

void FromEndpointOnGetCameraBackgroundEffectCallback_(const JexSharedVoidPtr* endpoint,
                                                      const ZelkaEndpointCameraEffectInfo* info) {
  ZelkaConnectorAnswerOnce_<ZelkaConnectorOnGetCameraBackgroundEffect>(
      endpoint, ZELKA_CONNECTORONESHOT_CameraBackgroundEffect,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnGetCameraBackgroundEffect onComplete) {
        ZelkaConnectorCameraEffectInfo copy;
        if (info == nullptr || !ZelkaConnectorCameraEffectFromEndpoint_(
                                   info, &copy, static_cast<ZelkaConnector*>(self->object)->allocator)) {
          JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                        "Failed to construct ZelkaConnectorCameraEffectInfo from "
                        "ZelkaEndpointCameraEffectInfo.");
          zelkaapi::CallApp(onComplete, self, nullptr);
          return;
        }
        zelkaapi::CallApp(onComplete, self, &copy);
        ZelkaConnectorCameraEffectInfoDestruct(&copy);
      });
}

// Both effect records have the same fields; only known effect types pass.
template <typename To, typename From>
bool CopyEffect(const From* in, To* out, JexAllocator* allocator,
                To* (*construct)(To*, JexAllocator*), void (*destruct)(To*)) {
  if (construct(out, allocator) == nullptr) return false;
  out->effectType = (in->effectType == ZELKA_ENDPOINTCAMERAEFFECTTYPE_Blur ||
                     in->effectType == ZELKA_ENDPOINTCAMERAEFFECTTYPE_VirtualBackground)
                        ? in->effectType
                        : ZELKA_ENDPOINTCAMERAEFFECTTYPE_None;
  out->blurIntensity = in->blurIntensity;
  if (JexStringAssign(&out->pathToResources, &in->pathToResources) != nullptr &&
      JexStringAssign(&out->pathToEffect, &in->pathToEffect) != nullptr &&
      JexStringAssign(&out->virtualBackgroundPicture, &in->virtualBackgroundPicture) != nullptr)
    return true;
  destruct(out);
  return false;
}

const char* ViewStyleName(int32_t style) {
  switch (style) {
    case ZELKA_CONNECTORVIEWSTYLE_Tiles: return "Tiles";
    case ZELKA_CONNECTORVIEWSTYLE_NgrGrid: return "NGR-Grid";
    case ZELKA_CONNECTORVIEWSTYLE_NgrSpeaker: return "NGR-Speaker";
    default: return "Default";
  }
}

void FromEndpointOnGetAutoReconnectSettingCallback_(const JexSharedVoidPtr* endpoint, bool enabled,
                                                    uint32_t backOff, uint32_t maxAttempts) {
  ZelkaConnectorAnswerOnce_<ZelkaConnectorOnGetAutoReconnectSetting>(
      endpoint, ZELKA_CONNECTORONESHOT_AutoReconnectSetting,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnGetAutoReconnectSetting onComplete) {
        zelkaapi::CallApp(onComplete, self, enabled, backOff, maxAttempts);
      });
}

}  // namespace

bool ZelkaConnectorSendVirtualAudioSourceFrame(ZelkaConnector* c, const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* frame) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  if (!ZelkaApiCheckArgument_(frame, __func__, "frame")) return false;
  auto* wrapper = static_cast<ZelkaAudioFrame*>(JexSharedVoidPtrGet(frame));
  if (wrapper == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: an empty frame handle", __func__);
    return false;
  }
  return ZelkaEndpointSendVirtualAudioSourceFrame(ZelkaConnectorEndpoint_(c), source,
                                                  &wrapper->frame);
}

bool ZelkaConnectorGetActiveNetworkInterface(ZelkaConnector* c,
                                             ZelkaConnectorOnGetActiveNetworkInterface onComplete) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaConnectorAskOnce_(
      c, __func__, ZELKA_CONNECTORONESHOT_ActiveNetworkInterface,
      reinterpret_cast<void*>(onComplete),
      "Waiting for previous call response for GetActiveNetworkInterface.", [c] {
        return ZelkaEndpointGetActiveNetworkInterface(
            ZelkaConnectorEndpoint_(c), &FromEndpointOnGetActiveNetworkInterfaceCallback_);
      });
}

bool ZelkaConnectorGetWhitelistedAudioDevices(
    ZelkaConnector* c, ZelkaConnectorOnGetWhitelistedAudioDevices onComplete) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaConnectorAskOnce_(
      c, __func__, ZELKA_CONNECTORONESHOT_WhitelistedAudioDevices,
      reinterpret_cast<void*>(onComplete), "Getting the whitelisted devices already in progress.",
      [c] {
        return ZelkaEndpointGetWhitelistedAudioDevices(
            ZelkaConnectorEndpoint_(c), &FromEndpointOnGetWhitelistedAudioDevicesCallback_);
      });
}

bool ZelkaConnectorAssignViewToCompositeRenderer(ZelkaConnector* c, void* viewId,
                                                 int32_t viewStyle, uint32_t remoteParticipants) {
  if (viewStyle == ZELKA_CONNECTORVIEWSTYLE_NgrGrid ||
      viewStyle == ZELKA_CONNECTORVIEWSTYLE_NgrSpeaker) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "Invalid params, requested view style is not supported, style : %s",
                  ViewStyleName(viewStyle));
    return false;
  }
  JEX_LOG_INFO(
      ZelkaConnectorGetLogCategory(),
      "Assign view to composite renderer, remoteParticipants : %u, viewId : %p, style : %s",
      remoteParticipants, viewId, ViewStyleName(viewStyle));
  if (ZelkaConnectorInDeadOrDisconnectingState(c, __func__)) return false;
  // Only Default and Tiles reach here; every other style is the default.
  const ZelkaEndpointViewStyle style = viewStyle == ZELKA_CONNECTORVIEWSTYLE_Tiles
                                           ? ZELKA_ENDPOINTVIEWSTYLE_Tiles
                                           : ZELKA_ENDPOINTVIEWSTYLE_Default;
  return ZelkaEndpointAssignViewToCompositeRenderer(ZelkaConnectorEndpoint_(c), viewId, style,
                                                    static_cast<int32_t>(remoteParticipants));
}

const char* ZelkaConnectorGetRendererOptionsForViewId(ZelkaConnector* c, void* viewId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called viewId : %p", __func__, viewId);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return nullptr;
  ZelkaEndpoint* e = ZelkaConnectorEndpoint_(c);
  JexString options;
  if (JexStringConstructDefault(&options, c->allocator) == nullptr) return nullptr;
  const char* text = nullptr;
  // The endpoint says why when it has none.
  if (ZelkaEndpointGetRendererOptionsForViewId(e, viewId, &options))
    text = ZelkaEndpointKeepViewText_(e, &options);
  JexStringDestruct(&options);
  return text;
}

bool ZelkaConnectorShowStatisticsDialog(ZelkaConnector* c, bool show) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Requested to %s statistics dialog",
               show ? "show" : "hide");
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  JexSharedVoidPtr room;
  if (ZelkaConnectorRoomPresent_(c, &room)) {
    if (show)
      ZelkaRoomShowStatisticsDialog(&room);
    else
      ZelkaRoomHideStatisticsDialog(&room);
  }
  JexSharedVoidPtrDestruct(&room);
  return true;
}

bool ZelkaConnectorCameraEffectToEndpoint_(const ZelkaConnectorCameraEffectInfo* in,
                                           ZelkaEndpointCameraEffectInfo* out,
                                           JexAllocator* allocator) {
  return CopyEffect(in, out, allocator, &ZelkaEndpointCameraEffectInfoConstructDefault,
                    &ZelkaEndpointCameraEffectInfoDestruct);
}

bool ZelkaConnectorCameraEffectFromEndpoint_(const ZelkaEndpointCameraEffectInfo* in,
                                             ZelkaConnectorCameraEffectInfo* out,
                                             JexAllocator* allocator) {
  return CopyEffect(in, out, allocator, &ZelkaConnectorCameraEffectInfoConstructDefault,
                    &ZelkaConnectorCameraEffectInfoDestruct);
}

bool ZelkaConnectorSetCameraBackgroundEffect(ZelkaConnector* c,
                                             const ZelkaConnectorCameraEffectInfo* info) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  if (!ZelkaApiCheckArgument_(info, __func__, "info")) return false;
  ZelkaEndpointCameraEffectInfo copy;
  if (!ZelkaConnectorCameraEffectToEndpoint_(info, &copy, c->allocator)) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(),
                  "Failed to construct ZelkaEndpointCameraEffectInfo from "
                  "ZelkaConnectorCameraEffectInfo.");
    return false;
  }
  bool ok = ZelkaEndpointSetCameraBackgroundEffect(ZelkaConnectorEndpoint_(c), &copy);
  ZelkaEndpointCameraEffectInfoDestruct(&copy);
  return ok;
}

bool ZelkaConnectorGetCameraBackgroundEffect(ZelkaConnector* c,
                                             ZelkaConnectorOnGetCameraBackgroundEffect onComplete) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaConnectorAskOnce_(
      c, __func__, ZELKA_CONNECTORONESHOT_CameraBackgroundEffect,
      reinterpret_cast<void*>(onComplete),
      "Getting the current configuration of camera background effect already in progress.", [c] {
        return ZelkaEndpointGetCameraBackgroundEffect(
            ZelkaConnectorEndpoint_(c), &FromEndpointOnGetCameraBackgroundEffectCallback_);
      });
}

bool ZelkaConnectorSetMaxSendBitRate(ZelkaConnector* c, uint32_t bitRate) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, bitRate : %u", __func__, bitRate);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // As the export ZelkaConnectorSetMaxBitRate does, which stands in the row
  // above: its own line, the same check, then the endpoint's limit.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, bitRate : %u",
               "ZelkaConnectorSetMaxBitRate", bitRate);
  if (ZelkaConnectorInDeadOrDisablingState(c, "ZelkaConnectorSetMaxBitRate")) return true;
  ZelkaEndpointSetMaxSendBitRate(ZelkaConnectorEndpoint_(c), bitRate);
  return true;
}

bool ZelkaConnectorGetAutoReconnectSetting(ZelkaConnector* c,
                                           ZelkaConnectorOnGetAutoReconnectSetting onComplete) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaConnectorAskOnce_(
      c, __func__, ZELKA_CONNECTORONESHOT_AutoReconnectSetting, reinterpret_cast<void*>(onComplete),
      "Getting the automatic reconnection settings already in progress.", [c] {
        return ZelkaEndpointGetAutoReconnectSetting(ZelkaConnectorEndpoint_(c),
                                                    &FromEndpointOnGetAutoReconnectSettingCallback_);
      });
}

ZelkaEndpointShareOptions ZelkaConnectorShareOptionsToEndpoint_(
    const ZelkaConnectorShareOptions* options) {
  ZelkaEndpointShareOptions out;
  out.enableAudio = options != nullptr && options->enableAudio;
  out.enableHighFramerate = options != nullptr && options->enableHighFramerate;
  return out;
}

bool ZelkaConnectorSelectLocalMonitorAdvanced(ZelkaConnector* c, const JexSharedVoidPtr* monitor,
                                              const ZelkaConnectorShareOptions* options) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  ZelkaEndpointShareOptions shared = ZelkaConnectorShareOptionsToEndpoint_(options);
  return ZelkaEndpointSelectLocalMonitorAdvanced(ZelkaConnectorEndpoint_(c), monitor, &shared);
}

bool ZelkaConnectorSelectLocalWindowShareAdvanced(ZelkaConnector* c,
                                                  const JexSharedVoidPtr* windowShare,
                                                  const ZelkaConnectorShareOptions* options) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  ZelkaEndpointShareOptions shared = ZelkaConnectorShareOptionsToEndpoint_(options);
  return ZelkaEndpointSelectLocalWindowShareAdvanced(ZelkaConnectorEndpoint_(c), windowShare,
                                                     &shared);
}

bool ZelkaConnectorHideView(ZelkaConnector* c, void* viewId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called with parameter viewId : %p", __func__,
               viewId);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The view id is the address of the application's window handle, as the
  // endpoint's renderers compare it.
  return ZelkaEndpointHideView(ZelkaConnectorEndpoint_(c), static_cast<const char*>(viewId));
}
