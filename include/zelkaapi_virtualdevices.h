/* The virtual device and share managers: an application that captures
 * devices itself reports its cameras, microphones, speakers and monitors,
 * and a failure of its media, to an endpoint as the library's own device
 * managers would. Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Every event names the endpoint it is for and affects that endpoint only;
 * the manager handle is not used (any manager handle, or null, serves).
 * state is a ZelkaDeviceState. The events run on the calling thread, and
 * so do the endpoint's device listeners they call. Window share events are
 * refused (false): the endpoint keeps no list of application windows. */
#ifndef ZELKA_ZELKAAPI_VIRTUALDEVICES_H
#define ZELKA_ZELKAAPI_VIRTUALDEVICES_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* ---- Virtual device manager --------------------------------------------- */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualDeviceManagerConstructCopyNative(
    const JexSharedVoidPtr* manager);
ZELKA_EXPORT void ZelkaVirtualDeviceManagerDestructNative(JexSharedVoidPtr* manager);
ZELKA_EXPORT void* ZelkaVirtualDeviceManagerGetUserDataNative(const JexSharedVoidPtr* manager);
ZELKA_EXPORT void ZelkaVirtualDeviceManagerSetUserDataNative(JexSharedVoidPtr* manager,
                                                            void* userData);
ZELKA_EXPORT bool ZelkaVirtualDeviceManagerLocalCameraEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* camera,
    int32_t state);
ZELKA_EXPORT bool ZelkaVirtualDeviceManagerLocalMicrophoneEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint,
    const JexSharedVoidPtr* microphone, int32_t state);
ZELKA_EXPORT bool ZelkaVirtualDeviceManagerLocalSpeakerEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* speaker,
    int32_t state);
ZELKA_EXPORT bool ZelkaVirtualDeviceManagerMediaFailedEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint);

/* ---- Virtual share manager ---------------------------------------------- */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaVirtualShareManagerConstructCopyNative(
    const JexSharedVoidPtr* manager);
ZELKA_EXPORT void ZelkaVirtualShareManagerDestructNative(JexSharedVoidPtr* manager);
ZELKA_EXPORT void* ZelkaVirtualShareManagerGetUserDataNative(const JexSharedVoidPtr* manager);
ZELKA_EXPORT void ZelkaVirtualShareManagerSetUserDataNative(JexSharedVoidPtr* manager,
                                                           void* userData);
ZELKA_EXPORT bool ZelkaVirtualShareManagerLocalMonitorEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* monitor,
    int32_t state);
ZELKA_EXPORT bool ZelkaVirtualShareManagerLocalWindowShareEventNative(
    const JexSharedVoidPtr* manager, JexSharedVoidPtr* endpoint,
    const JexSharedVoidPtr* windowShare, int32_t state);
ZELKA_EXPORT bool ZelkaVirtualShareManagerMediaFailedEventNative(const JexSharedVoidPtr* manager,
                                                                JexSharedVoidPtr* endpoint);

ZELKA_EXTERN_C_END

#endif
