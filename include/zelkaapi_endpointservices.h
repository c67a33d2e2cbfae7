/* The endpoint's services: the log and error listeners and usage
 * analytics (the measurement collector and the log-push service). Included
 * by ZelkaClient.h; compiles as C99 and as C++.
 *
 * Callbacks run on the thread that raised the event (OnLog on the thread
 * that logged) or, for the getters, on the calling thread before the call
 * returns; their arguments are borrowed for the call. A callback may call
 * the endpoint, and may register or unregister its own family. A null
 * endpoint handle is refused with a logged reason. */
#ifndef ZELKA_ZELKAAPI_ENDPOINTSERVICES_H
#define ZELKA_ZELKAAPI_ENDPOINTSERVICES_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"
#include "zelkaapi_logrecord.h"

ZELKA_EXTERN_C_BEGIN

typedef void (*ZelkaEndpointOnLogNative)(const JexSharedVoidPtr* endpoint,
                                         const ZelkaLogRecord* record);
typedef void (*ZelkaEndpointOnErrorNative)(const JexSharedVoidPtr* endpoint, int32_t error,
                                           const char* operation);
typedef void (*ZelkaEndpointOnGetGoogleAnalyticsOptionsNative)(
    const JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsOptions* options);
/* One entry per event action, in the table's order. */
typedef void (*ZelkaEndpointOnGetGoogleAnalyticsEventTableNative)(
    const JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsEventTable* const* entries,
    JexSizeT count);

/* Network interfaces: the interface handles are borrowed for the call. */
typedef void (*ZelkaEndpointOnNetworkInterfaceAddedNative)(const JexSharedVoidPtr* endpoint,
                                                           const JexSharedVoidPtr* networkInterface);
typedef void (*ZelkaEndpointOnNetworkInterfaceRemovedNative)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface);
typedef void (*ZelkaEndpointOnNetworkInterfaceSelectedNative)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface, int32_t value);
typedef void (*ZelkaEndpointOnNetworkInterfaceStateUpdatedNative)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface, int32_t state);
/* media and signaling are empty handles (an interface with no name) while
 * no interface is pinned. */
typedef void (*ZelkaEndpointOnGetActiveNetworkInterfaceNative)(const JexSharedVoidPtr* endpoint,
                                                               const JexSharedVoidPtr* media,
                                                               const JexSharedVoidPtr* signaling);

/* Replays Added for every known interface before it returns. */
ZELKA_EXPORT bool ZelkaEndpointRegisterNetworkInterfaceEventListenerNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnNetworkInterfaceAddedNative onAdded,
    ZelkaEndpointOnNetworkInterfaceRemovedNative onRemoved,
    ZelkaEndpointOnNetworkInterfaceSelectedNative onSelected,
    ZelkaEndpointOnNetworkInterfaceStateUpdatedNative onStateUpdated);
ZELKA_EXPORT bool ZelkaEndpointUnregisterNetworkInterfaceEventListenerNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSelectNetworkInterfaceForSignalingNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface);
ZELKA_EXPORT bool ZelkaEndpointSelectNetworkInterfaceForMediaNative(
    JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface);
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultNetworkInterfaceForSignalingNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointSelectDefaultNetworkInterfaceForMediaNative(
    JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointGetActiveNetworkInterfaceNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetActiveNetworkInterfaceNative onComplete);

/* Records from the library's log, from level "warning" unless filter (a
 * log filter text, null for none) says otherwise. One endpoint of the
 * process receives them: a registration while another endpoint receives
 * them succeeds and changes nothing. False when the filter is refused. */
ZELKA_EXPORT bool ZelkaEndpointRegisterLogEventListenerNative(JexSharedVoidPtr* endpoint,
                                                              ZelkaEndpointOnLogNative onLog,
                                                              const char* filter);
ZELKA_EXPORT bool ZelkaEndpointUnregisterLogEventListenerNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointRegisterErrorEventListenerNative(JexSharedVoidPtr* endpoint,
                                                                ZelkaEndpointOnErrorNative onError);
ZELKA_EXPORT bool ZelkaEndpointUnregisterErrorEventListenerNative(JexSharedVoidPtr* endpoint);

/* The collector runs from the endpoint's construction; options may be null
 * (the built-in id and key). Refused while it runs, or when only one of id
 * and key is given. */
ZELKA_EXPORT bool ZelkaEndpointStartGoogleAnalyticsServiceNative(
    JexSharedVoidPtr* endpoint, const ZelkaEndpointGoogleAnalyticsOptions* options);
ZELKA_EXPORT bool ZelkaEndpointStopGoogleAnalyticsServiceNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointIsGoogleAnalyticsServiceEnabledNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointGetGoogleAnalyticsOptionsNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetGoogleAnalyticsOptionsNative onComplete);
ZELKA_EXPORT bool ZelkaEndpointGetGoogleAnalyticsEventTableNative(
    JexSharedVoidPtr* endpoint, ZelkaEndpointOnGetGoogleAnalyticsEventTableNative onComplete);
/* category 0 to 4, action 0 to 30 (30: every action of the category);
 * other values stand for "unknown". */
ZELKA_EXPORT bool ZelkaEndpointGoogleAnalyticsControlEventActionNative(JexSharedVoidPtr* endpoint,
                                                                       int32_t category,
                                                                       int32_t action, bool enable);
ZELKA_EXPORT bool ZelkaEndpointGoogleAnalyticsSendActionNative(JexSharedVoidPtr* endpoint,
                                                               int32_t action);
ZELKA_EXPORT bool ZelkaEndpointStartNuvarisServiceNative(JexSharedVoidPtr* endpoint,
                                                         const char* serverUrl);
ZELKA_EXPORT bool ZelkaEndpointStopNuvarisServiceNative(JexSharedVoidPtr* endpoint);
ZELKA_EXPORT bool ZelkaEndpointIsNuvarisServiceEnabledNative(JexSharedVoidPtr* endpoint);
/* The push URL in use ("" when none); valid until the next call. */
ZELKA_EXPORT const char* ZelkaEndpointGetNuvarisServiceUrlNative(JexSharedVoidPtr* endpoint);
/* Records an application event with count parameters for the next push. */
ZELKA_EXPORT bool ZelkaEndpointNuvarisNotifyApplicationEventNative(JexSharedVoidPtr* endpoint,
                                                                   const char* eventName,
                                                                   const char* const* params,
                                                                   JexSizeT count);

ZELKA_EXTERN_C_END

#endif
