/* The gateway: an API object that records one connection request. On this
 * platform nothing acts on the request: Connect stores its texts and
 * callbacks and leaves the gateway busy, no callback is ever called, and
 * Disconnect changes nothing, so a second Connect is refused. Included by
 * ZelkaClient.h; compiles as C99 and as C++.
 *
 * The library creates no gateway itself. A handle is copied with
 * ZelkaGatewayConstructCopyNative and each copy given back with
 * ZelkaGatewayDestructNative; a null handle is refused with a logged reason
 * (false, or null for the user data). */
#ifndef ZELKA_ZELKAAPI_GATEWAY_H
#define ZELKA_ZELKAAPI_GATEWAY_H

#include "zelkaexport.h"

/* The type of the three callbacks a Connect stores (never called). */
typedef void (*ZelkaGatewayCallbackNative)(const JexSharedVoidPtr* gateway, void* data);

ZELKA_EXTERN_C_BEGIN

/* A further handle to the same gateway; null on failure. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaGatewayConstructCopyNative(const JexSharedVoidPtr* gateway);
ZELKA_EXPORT void ZelkaGatewayDestructNative(JexSharedVoidPtr* gateway);
/* Stores both texts and the three callbacks and marks the gateway busy;
 * the two middle arguments are not used. False (logged) while the gateway
 * is busy, and for a missing text or callback, which leaves it idle. */
ZELKA_EXPORT bool ZelkaGatewayConnectNative(const JexSharedVoidPtr* gateway,
                                            const char* firstText, const void* unused1,
                                            const void* unused2, const char* secondText,
                                            ZelkaGatewayCallbackNative onFirst,
                                            ZelkaGatewayCallbackNative onSecond,
                                            ZelkaGatewayCallbackNative onThird);
/* Does nothing; the gateway stays busy. */
ZELKA_EXPORT void ZelkaGatewayDisconnectNative(const JexSharedVoidPtr* gateway);
/* The application's own word, kept with the gateway; null until set. */
ZELKA_EXPORT void* ZelkaGatewayGetUserDataNative(const JexSharedVoidPtr* gateway);
ZELKA_EXPORT void ZelkaGatewaySetUserDataNative(JexSharedVoidPtr* gateway, void* userData);

ZELKA_EXTERN_C_END

#endif
