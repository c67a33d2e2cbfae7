// Exports of the virtual device and share managers: thin layers over the
// functions of the same names without the suffix Native.
// The plain exports are generated from tools/genexports/tables/zelkavirtualdevicemanagerapi.txt.
#include "zelkaapi_virtualdevices.h"

#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/room/zelkavirtualdevicemanager.h"

// Reports changes of local devices and shares, and media failures, to the virtual managers on
// behalf of an endpoint. Each export passes its handles through ZELKA_API_HANDLES, resolves the
// endpoint with this macro and then forwards; manager and device stay handles, and only the
// endpoint becomes an object pointer. The macro needs a parameter named endpoint, declares e in
// the surrounding scope and may return from the export. It is several statements, so it can stand
// only once in a scope and not as the body of an unbraced if.
#define ENDPOINT_OR(result)                               \
  ZelkaEndpoint* e = ZelkaEndpointGet(endpoint, __func__); \
  if (e == nullptr) return result

// ---- Virtual device manager -------------------------------------------------

extern "C" ZELKA_EXPORT bool ZelkaVirtualDeviceManagerLocalCameraEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera,
    int32_t state) {
  ZELKA_API_HANDLES(false, &manager, &endpoint, &camera);
  // Comes after ZELKA_API_HANDLES, which was given the address of endpoint, and before the first
  // use of e. Since it expands in place, __func__ is the export's name.
  ENDPOINT_OR(false);
  // The state is forwarded as a bare int32_t, with no range check or conversion at this level.
  return ZelkaVirtualDeviceManagerLocalCameraEvent(manager, e, camera, state);
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualDeviceManagerLocalMicrophoneEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint,
    const JexSharedVoidPtr* microphone, int32_t state) {
  ZELKA_API_HANDLES(false, &manager, &endpoint, &microphone);
  ENDPOINT_OR(false);
  // False can be the manager's own answer or mean that the endpoint was refused.
  return ZelkaVirtualDeviceManagerLocalMicrophoneEvent(manager, e, microphone, state);
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualDeviceManagerLocalSpeakerEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* speaker,
    int32_t state) {
  ZELKA_API_HANDLES(false, &manager, &endpoint, &speaker);
  ENDPOINT_OR(false);
  return ZelkaVirtualDeviceManagerLocalSpeakerEvent(manager, e, speaker, state);
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualDeviceManagerMediaFailedEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &manager, &endpoint);
  ENDPOINT_OR(false);
  // A media failure carries no device and no state, so the manager learns only which endpoint it
  // concerns.
  return ZelkaVirtualDeviceManagerMediaFailedEvent(manager, e);
}

// ---- Virtual share manager --------------------------------------------------

extern "C" ZELKA_EXPORT bool ZelkaVirtualShareManagerLocalMonitorEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor,
    int32_t state) {
  ZELKA_API_HANDLES(false, &manager, &endpoint, &monitor);
  ENDPOINT_OR(false);
  // The share manager's handle has the same C++ type as the device manager's, so the compiler does
  // not notice if one is passed for the other.
  return ZelkaVirtualShareManagerLocalMonitorEvent(manager, e, monitor, state);
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualShareManagerLocalWindowShareEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint,
    const JexSharedVoidPtr* windowShare, int32_t state) {
  ZELKA_API_HANDLES(false, &manager, &endpoint, &windowShare);
  ENDPOINT_OR(false);
  return ZelkaVirtualShareManagerLocalWindowShareEvent(manager, e, windowShare, state);
}
extern "C" ZELKA_EXPORT bool ZelkaVirtualShareManagerMediaFailedEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(false, &manager, &endpoint);
  ENDPOINT_OR(false);
  return ZelkaVirtualShareManagerMediaFailedEvent(manager, e);
}
