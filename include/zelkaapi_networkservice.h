/* The network service: the application's own HTTP and HTTPS requests
 * through the library's request stack, with its certificate authorities,
 * web-proxy discovery (the http_proxy and https_proxy environment) and
 * identity headers. Included by ZelkaClient.h; compiles as C99 and as C++.
 *
 * The application fills a ZelkaNetworkServiceRequestHeader (its accessors
 * are in zelkaapi_gen.h), sends it with ZelkaNetworkServiceHttpRequestASyncNative
 * and receives a ZelkaNetworkServiceResponseHeader in its response function.
 *
 * Threads. Requests may be sent from any thread, at most 10 in flight per
 * service. Each response function runs on the service's worker thread, once
 * per sent request. The response header is borrowed: it is valid only during
 * the call (copy it with ZelkaNetworkServiceResponseHeaderConstructCopyNative
 * to keep it). A response function may send the next request, and may give
 * back the service's last handle (the service then goes on a library
 * thread once the function has returned); a response that arrives after the
 * service's last handle was given back is dropped. Give the last handle
 * back, and let running response functions return, before the library's
 * last stop.
 *
 * Credentials. userAuthUserName and userAuthUserPassword travel as Basic
 * credentials over https only (a plain http request with them fails).
 * webProxyUserName and webProxyUserPassword are the web proxy's credentials
 * for that request alone: a later request without them reaches the proxy
 * without credentials.
 *
 * Handles. ZelkaNetworkServiceConstructNative gives the application a handle,
 * ZelkaNetworkServiceConstructCopyNative further ones; each is given back
 * with ZelkaNetworkServiceDestructNative. A null handle, or the handle of
 * another object, is refused with a logged reason. */
#ifndef ZELKA_ZELKAAPI_NETWORKSERVICE_H
#define ZELKA_ZELKAAPI_NETWORKSERVICE_H

#include "zelkaexport.h"
#include "zelkaapi_gen.h"

/* Results of ZelkaNetworkServiceHttpRequestASyncNative, and the response
 * header's errorCode (which is 0 or 1 for a request that was sent). */
#define ZELKA_NETWORKSERVICE_RESULT_SENT 0
#define ZELKA_NETWORKSERVICE_RESULT_FAILURE 1
/* No URL or no response function ("Mandatory parameters missing for http
 * request."). */
#define ZELKA_NETWORKSERVICE_RESULT_MANDATORY_MISSING 2
/* A null service or header ("Invalid parameters."). */
#define ZELKA_NETWORKSERVICE_RESULT_INVALID_PARAMETERS 3
/* Ten requests of the service are in flight already. */
#define ZELKA_NETWORKSERVICE_RESULT_TOO_MANY_REQUESTS 4

/* The response header's httpStatusCode for a request that got no HTTP
 * answer: the transport failed (1002), the web proxy wants credentials
 * (1057) or offers no method the library has (1061) or failed otherwise
 * (1062), TLS failed (1065), or the server's certificate was not trusted
 * (1066). */
#define ZELKA_NETWORKSERVICE_STATUS_SEND_FAILURE 1002
#define ZELKA_NETWORKSERVICE_STATUS_PROXY_AUTH_REQUIRED 1057
#define ZELKA_NETWORKSERVICE_STATUS_PROXY_AUTH_UNSUPPORTED 1061
#define ZELKA_NETWORKSERVICE_STATUS_PROXY_ERROR 1062
#define ZELKA_NETWORKSERVICE_STATUS_TLS_FAILURE 1065
#define ZELKA_NETWORKSERVICE_STATUS_CERTIFICATE 1066

/* Called once per sent request on the service's worker; the service handle
 * and the header are borrowed for the call. */
typedef void (*ZelkaNetworkServiceOnResponse)(const JexSharedVoidPtr* service,
                                              const ZelkaNetworkServiceResponseHeader* header,
                                              void* userData);

ZELKA_EXTERN_C_BEGIN

/* A service trusting the authorities of info: caFileContent is PEM text,
 * or "default" (any case) for the system's trusted roots; caFilePath names
 * a CA file. Empty texts trust nothing. Null when it cannot be built. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaNetworkServiceConstructNative(
    const ZelkaNetworkServiceCAInfo* info);
/* A further handle to the same service; null on failure. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaNetworkServiceConstructCopyNative(
    const JexSharedVoidPtr* service);
ZELKA_EXPORT void ZelkaNetworkServiceDestructNative(JexSharedVoidPtr* service);
/* Sends the request (a method outside POST, GET, HEAD, PUT, DELETE,
 * CONNECT, OPTIONS, TRACE and PATCH fails in the response with errorCode
 * 1); one of the ZELKA_NETWORKSERVICE_RESULT_ values. onResponse is called
 * only for a result of 0. */
ZELKA_EXPORT int32_t ZelkaNetworkServiceHttpRequestASyncNative(
    const JexSharedVoidPtr* service, const ZelkaNetworkServiceRequestHeader* header,
    ZelkaNetworkServiceOnResponse onResponse, void* userData);
/* The application's own word, kept with the service; null until set. */
ZELKA_EXPORT void* ZelkaNetworkServiceGetUserDataNative(const JexSharedVoidPtr* service);
ZELKA_EXPORT void ZelkaNetworkServiceSetUserDataNative(JexSharedVoidPtr* service,
                                                       void* userData);

ZELKA_EXTERN_C_END

#endif
