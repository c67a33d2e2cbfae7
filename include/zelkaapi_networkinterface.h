/* The network interfaces the endpoint reports: name, type, address text,
 * state and family, read through a handle. Included by ZelkaClient.h;
 * compiles as C99 and as C++.
 *
 * A handle is borrowed from the callback that hands it out; a copy made
 * with ZelkaNetworkInterfaceConstructCopyNative is the application's. A null handle
 * reads as "" or 0 (null for the user data) and is not changed, with a
 * logged reason. */
#ifndef ZELKA_ZELKAAPI_NETWORKINTERFACE_H
#define ZELKA_ZELKAAPI_NETWORKINTERFACE_H

#include "zelkaexport.h"

/* Types, as the endpoint logs them: "OTHER", "WIRED", "WIFI", "WWAN",
 * "LOOPBACK", "TUNNELED", "N/A". */
#define ZELKA_NETWORKINTERFACE_TYPE_OTHER 0
#define ZELKA_NETWORKINTERFACE_TYPE_WIRED 1
#define ZELKA_NETWORKINTERFACE_TYPE_WIFI 2
#define ZELKA_NETWORKINTERFACE_TYPE_WWAN 3
#define ZELKA_NETWORKINTERFACE_TYPE_LOOPBACK 4
#define ZELKA_NETWORKINTERFACE_TYPE_TUNNELED 5
#define ZELKA_NETWORKINTERFACE_TYPE_NA 6
/* Families: "UNSPECIFIED", "IPV4", "IPV6". */
#define ZELKA_NETWORKINTERFACE_FAMILY_UNSPECIFIED 0
#define ZELKA_NETWORKINTERFACE_FAMILY_IPV4 1
#define ZELKA_NETWORKINTERFACE_FAMILY_IPV6 2
/* States: "UNKNOWN", "UP", "DOWN". */
#define ZELKA_NETWORKINTERFACE_STATE_UNKNOWN 0
#define ZELKA_NETWORKINTERFACE_STATE_UP 1
#define ZELKA_NETWORKINTERFACE_STATE_DOWN 2

ZELKA_EXTERN_C_BEGIN

/* A further handle to the same interface, the application's until it gives
 * it back with ZelkaNetworkInterfaceDestructNative; null on failure. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaNetworkInterfaceConstructCopyNative(
    const JexSharedVoidPtr* handle);
ZELKA_EXPORT void ZelkaNetworkInterfaceDestructNative(JexSharedVoidPtr* handle);
ZELKA_EXPORT const char* ZelkaNetworkInterfaceGetNameNative(const JexSharedVoidPtr* handle);
/* The interface's IP address as text. */
ZELKA_EXPORT const char* ZelkaNetworkInterfaceGetAddressNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT int32_t ZelkaNetworkInterfaceGetTypeNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT int32_t ZelkaNetworkInterfaceGetFamilyNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT int32_t ZelkaNetworkInterfaceGetStateNative(const JexSharedVoidPtr* handle);
/* The application's own word, kept with the interface; null until set. */
ZELKA_EXPORT void* ZelkaNetworkInterfaceGetUserDataNative(const JexSharedVoidPtr* handle);
ZELKA_EXPORT void ZelkaNetworkInterfaceSetUserDataNative(JexSharedVoidPtr* handle, void* userData);

ZELKA_EXTERN_C_END

#endif
