// The connector's exports that are not forwarders: the library's start and
// stop, versions, construction and handle copies. The forwarders are
// generated (zelkaconnectorexports_gen.cpp).
// The plain exports are generated from tools/genexports/tables/zelkaconnectorapi.txt.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"

const char* ZelkaConnectorGetVersion(void) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  return ZelkaClientGetVersion();
}

const char* ZelkaConnectorGetVersionWithoutBuildNumber(void) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  return ZelkaClientGetVersionWithoutBuildNumber();
}

extern "C" {

ZELKA_EXPORT uint64_t ZelkaConnectorGetUserDataNative(JexSharedVoidPtr* connector) {
  ZELKA_API_HANDLES(0, &connector);
  ZelkaConnector* c = ZelkaConnectorGet(connector, __func__);
  return c != nullptr ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c->head.userData)) : 0;
}

}  // extern "C"

// Participant vectors and the element arrays of the moderation and
// recording-profile answers.
extern "C" {

}  // extern "C"
