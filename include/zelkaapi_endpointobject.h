/* The endpoint object: construction and release, the application's word,
 * Disable, identity values and statistics. Included by ZelkaClient.h;
 * compiles as C99 and as C++.
 *
 * A handle from ZelkaEndpointConstructNative or
 * ZelkaEndpointConstructCopyNative is the application's until it is passed
 * to ZelkaEndpointDestructNative; the endpoint itself lives until its last
 * handle is destructed. Texts returned are the endpoint's and stay valid
 * until the next call of the same function on the same endpoint. Callback
 * arguments are borrowed for the call. Asynchronous getters call back on
 * the endpoint's "Execute Async" worker; a callback may call the endpoint
 * but must not wait for a thread that is registering a listener of the
 * same family. A null handle is refused with a logged reason. */
#ifndef ZELKA_ZELKAAPI_ENDPOINTOBJECT_H
#define ZELKA_ZELKAAPI_ENDPOINTOBJECT_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* Starts the library for the endpoint and builds it. viewStyle 0
 * "Default", 1 "Tiles" or 2 "Tiles-RemoteCameraControlV2" (3 and 4 are
 * refused); null on failure, with the library's start count as it was. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaEndpointConstructNative(void* viewId, int32_t viewStyle,
                                                           uint32_t remoteParticipants,
                                                           const char* logFilter);
/* A further handle to the same endpoint; null on failure. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaEndpointConstructCopyNative(const JexSharedVoidPtr* endpoint);
ZELKA_EXPORT void ZelkaEndpointDestructNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT void ZelkaEndpointSetUserDataNative(JexSharedVoidPtr* endpoint, void* userData);
ZELKA_EXPORT void* ZelkaEndpointGetUserDataNative(const JexSharedVoidPtr* endpoint);
/* Stops the delivery of events before the endpoint is released. */
ZELKA_EXPORT bool ZelkaEndpointDisableNative(JexSharedVoidPtr* endpoint);
/* The installation's endpoint id (the "endpointId" option when given). */
ZELKA_EXPORT const char* ZelkaEndpointGetIdNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSetApplicationTagNative(JexSharedVoidPtr* endpoint,
                                                       const char* tag);
ZELKA_EXPORT void ZelkaEndpointSetConferenceNumberNative(JexSharedVoidPtr* endpoint,
                                                         const char* number);
/* Null when no number is set. */
ZELKA_EXPORT const char* ZelkaEndpointGetConferenceNumberNative(JexSharedVoidPtr* endpoint);
/* Degrees. */
ZELKA_EXPORT bool ZelkaEndpointSetLocationNative(JexSharedVoidPtr* endpoint, double latitude,
                                                 double longitude);
ZELKA_EXPORT bool ZelkaEndpointSetPoolNative(JexSharedVoidPtr* endpoint, const char* pool);
/* baseTransport 0 TLS over TCP, 1 TCP, 2 UDP; user and password may be
 * null. The password is never logged. */
ZELKA_EXPORT bool ZelkaEndpointSetTURNAddressCredentialsNative(JexSharedVoidPtr* endpoint,
                                                               const char* address, uint32_t port,
                                                               const char* user,
                                                               const char* password,
                                                               int32_t baseTransport);
ZELKA_EXPORT bool ZelkaEndpointSetTURNServerCertificateRequiredNative(JexSharedVoidPtr* endpoint,
                                                                      bool required);
ZELKA_EXPORT bool ZelkaEndpointAddMessageClassNative(JexSharedVoidPtr* endpoint, const char* name);
ZELKA_EXPORT bool ZelkaEndpointSetReceiveRawMessageNative(JexSharedVoidPtr* endpoint, bool on);
/* Nanoseconds since 1970-01-01 UTC. */
ZELKA_EXPORT void ZelkaEndpointSetConnectStartTimeNative(JexSharedVoidPtr* endpoint, int64_t time);
/* The statistics snapshot as JSON text; null on failure. */
ZELKA_EXPORT const char* ZelkaEndpointGetStatsJsonNative(JexSharedVoidPtr* endpoint);
/* One process-wide rate in seconds: 2, 5, 10, 20 or 30 (10 at start); any
 * other value is refused and the rate kept. */
ZELKA_EXPORT bool ZelkaEndpointSetStatisticRateNative(uint64_t seconds);
ZELKA_EXPORT uint64_t ZelkaEndpointGetStatisticRateNative(void);

ZELKA_EXTERN_C_END

#endif
