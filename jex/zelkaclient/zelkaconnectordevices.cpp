// The connector's device operations with work of their own: an
// application's audio frame unwrapped for the endpoint, and the one-shot
// query of the active network interfaces.
#include "jex/zelkaclient/zelkaconnectordevices.h"

#include "jex/zelkaclient/zelkaapi.h"
#include "jex/zelkaclient/zelkaaudioframe.h"
#include "jex/zelkaclient/zelkaconnector.h"
#include "jex/zelkaclient/zelkaconnectorsettings.h"
#include "jex/zelkaclient/zelkaendpointinterfaces.h"
#include "jex/zelkaclient/zelkaendpointvirtual.h"

namespace {

JexLogCategory Category() { return ZelkaConnectorGetLogCategory(); }

void FromEndpointOnGetActiveNetworkInterfaceCallback_(const JexSharedVoidPtr* endpoint,
                                                      const JexSharedVoidPtr* media,
                                                      const JexSharedVoidPtr* signaling) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromEndpoint_(&self, endpoint)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  auto onComplete = reinterpret_cast<ZelkaConnectorOnGetActiveNetworkInterface>(
      c->oneShot[ZELKA_CONNECTORONESHOT_ActiveNetworkInterface].exchange(nullptr));
  if (onComplete != nullptr) onComplete(&self, media, signaling);
  JexSharedVoidPtrDestruct(&self);
}

}  // namespace

bool ZelkaConnectorSendVirtualAudioSourceFrame(ZelkaConnector* c, const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* frame) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  if (!ZelkaApiCheckArgument_(frame, __func__, "frame")) return false;
  auto* wrapper = static_cast<ZelkaAudioFrame*>(JexSharedVoidPtrGet(frame));
  if (wrapper == nullptr) {
    JEX_LOG_ERROR(Category(), "%s: an empty frame handle", __func__);
    return false;
  }
  return ZelkaEndpointSendVirtualAudioSourceFrame(ZelkaConnectorEndpoint_(c), source,
                                                  &wrapper->frame);
}

bool ZelkaConnectorGetActiveNetworkInterface(ZelkaConnector* c,
                                             ZelkaConnectorOnGetActiveNetworkInterface onComplete) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  if (onComplete == nullptr) {
    JEX_LOG_ERROR(Category(), "%s: no callback", __func__);
    return false;
  }
  // Claimed by one caller only: a second caller finds the slot taken.
  void* none = nullptr;
  std::atomic<void*>& slot = c->oneShot[ZELKA_CONNECTORONESHOT_ActiveNetworkInterface];
  if (!slot.compare_exchange_strong(none, reinterpret_cast<void*>(onComplete))) {
    JEX_LOG_WARNING(Category(), "Waiting for previous call response for GetActiveNetworkInterface.");
    return false;
  }
  if (ZelkaEndpointGetActiveNetworkInterface(ZelkaConnectorEndpoint_(c),
                                             &FromEndpointOnGetActiveNetworkInterfaceCallback_))
    return true;
  // Only this request's callback is cleared: an answer may already have
  // freed the slot for another.
  void* mine = reinterpret_cast<void*>(onComplete);
  slot.compare_exchange_strong(mine, nullptr);
  return false;
}
