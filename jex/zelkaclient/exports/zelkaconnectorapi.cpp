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

ZELKA_EXPORT bool ZelkaConnectorInitializeNative(const char* logFileName) {
  return ZelkaConnectorInitialize(logFileName);
}

ZELKA_EXPORT void ZelkaConnectorUninitializeNative(void) { ZelkaConnectorUninitialize(); }

ZELKA_EXPORT const char* ZelkaConnectorGetVersionNative(void) { return ZelkaConnectorGetVersion(); }

ZELKA_EXPORT const char* ZelkaConnectorGetVersionWithoutBuildNumberNative(void) {
  return ZelkaConnectorGetVersionWithoutBuildNumber();
}

ZELKA_EXPORT JexSharedVoidPtr* ZelkaConnectorConstructNative(void* viewId, int32_t viewStyle,
                                                            uint32_t remoteParticipants,
                                                            const char* logFilter,
                                                            uint64_t userData) {
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* handle) {
        return ZelkaConnectorConstruct(handle, viewId, viewStyle, remoteParticipants, logFilter,
                                       userData);
      },
      __func__);
}

ZELKA_EXPORT uint64_t ZelkaConnectorGetUserDataNative(JexSharedVoidPtr* connector) {
  ZELKA_API_HANDLES(0, &connector);
  ZelkaConnector* c = ZelkaConnectorGet(connector, __func__);
  return c != nullptr ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c->head.userData)) : 0;
}

}  // extern "C"

// Participant vectors and the element arrays of the moderation and
// recording-profile answers.
extern "C" {

ZELKA_EXPORT JexVector<JexSharedVoidPtr>* ZelkaConnectorVectorZelkaParticipantAllocateNative(void) {
  return zelkaapi::VectorAllocate<zelkaapi::HandleElementOps>();
}

ZELKA_EXPORT void ZelkaConnectorVectorZelkaParticipantDeallocateNative(
    JexVector<JexSharedVoidPtr>* vector) {
  zelkaapi::VectorDeallocate<zelkaapi::HandleElementOps>(vector, __func__);
}

ZELKA_EXPORT void ZelkaConnectorDismissRaisedHandSetparticipantsArrayNative(
    JexVector<JexSharedVoidPtr>* vector, const JexSharedVoidPtr* const* participants,
    int32_t count) {
  zelkaapi::AppendElements<zelkaapi::HandleElementOps>(vector, participants, count, __func__);
}

}  // extern "C"
