// The network service: the application's own HTTP and HTTPS requests
// through the library's request service (jex/networkservice), with the
// library's certificate authorities, web-proxy discovery and identity
// headers. The exports and the record accessors are in the public header.
//
// Lifecycle. ZelkaNetworkServiceConstruct builds the object and its request
// service behind a shared handle; the object goes with its last handle,
// after the requests still running have ended (their responses are then
// dropped). A release of the last handle on the request service's own
// worker (inside a response function) hands the destruction to a clean-up
// thread: a worker cannot join itself.
//
// Threads. Requests may be sent from any thread. Each response runs on the
// request service's worker, once per sent request, with a response header
// that is valid only during the call. Web-proxy credentials belong to the
// request that carries them; nothing of one request's credentials is kept
// for the next.
#ifndef JEX_ZELKACLIENT_CORE_ZELKANETWORKSERVICE_H
#define JEX_ZELKACLIENT_CORE_ZELKANETWORKSERVICE_H

#include <stdint.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_networkservice.h"

// The certificate authorities of a service.
struct ZelkaNetworkServiceCAInfo {
  JexString caFileContent;  // PEM text, or "default" (any case): the built-in authorities
  JexString caFilePath;     // a CA file, handed on unchanged
};

// One request. Every text is empty after default construction except the
// method, "POST".
struct ZelkaNetworkServiceRequestHeader {
  JexString requestUrl;      // mandatory
  JexString requestMethod;   // "POST" or empty, "GET", ... "PATCH"
  JexString requestPayload;  // may hold NUL bytes
  JexString requestContentType;
  JexString requestNumber;     // the application's tag, echoed in the response
  JexString userAuthToken;     // a whole Authorization value
  JexString userAuthUserName;  // Basic credentials (https only)
  JexString userAuthUserPassword;
  JexString webProxyUserName;  // the proxy's credentials, for this request only
  JexString webProxyUserPassword;
};

// One response.
struct ZelkaNetworkServiceResponseHeader {
  JexString requestNumber;          // copied from the request
  int32_t errorCode;                // 1 after default construction; 0 success
  int32_t httpStatusCode;           // the HTTP status, or the request service's failure status
  int32_t httpResponseContentSize;  // bytes of content
  JexString httpResponseContent;    // may hold NUL bytes
  JexString httpResponseContentType;
  JexString webProxyIPAddress;  // the proxy that carried the request; empty: none
  int32_t webProxyIPPort;       // its port; 0: none
};

// The records' operations. ConstructDefault and ConstructCopy return null
// (logged, nothing left allocated) for a null argument or when memory runs
// out; Assign returns null and leaves the record as it was; Destruct frees
// every text, wiping the secrets first.
ZelkaNetworkServiceCAInfo* ZelkaNetworkServiceCAInfoConstructDefault(
    ZelkaNetworkServiceCAInfo* info, JexAllocator* allocator);
ZelkaNetworkServiceCAInfo* ZelkaNetworkServiceCAInfoConstructCopy(
    ZelkaNetworkServiceCAInfo* info, const ZelkaNetworkServiceCAInfo* other);
ZelkaNetworkServiceCAInfo* ZelkaNetworkServiceCAInfoAssign(ZelkaNetworkServiceCAInfo* info,
                                                           const ZelkaNetworkServiceCAInfo* other);
void ZelkaNetworkServiceCAInfoDestruct(ZelkaNetworkServiceCAInfo* info);

ZelkaNetworkServiceRequestHeader* ZelkaNetworkServiceRequestHeaderConstructDefault(
    ZelkaNetworkServiceRequestHeader* header, JexAllocator* allocator);
ZelkaNetworkServiceRequestHeader* ZelkaNetworkServiceRequestHeaderConstructCopy(
    ZelkaNetworkServiceRequestHeader* header, const ZelkaNetworkServiceRequestHeader* other);
ZelkaNetworkServiceRequestHeader* ZelkaNetworkServiceRequestHeaderAssign(
    ZelkaNetworkServiceRequestHeader* header, const ZelkaNetworkServiceRequestHeader* other);
void ZelkaNetworkServiceRequestHeaderDestruct(ZelkaNetworkServiceRequestHeader* header);

ZelkaNetworkServiceResponseHeader* ZelkaNetworkServiceResponseHeaderConstructDefault(
    ZelkaNetworkServiceResponseHeader* header, JexAllocator* allocator);
ZelkaNetworkServiceResponseHeader* ZelkaNetworkServiceResponseHeaderConstructCopy(
    ZelkaNetworkServiceResponseHeader* header, const ZelkaNetworkServiceResponseHeader* other);
ZelkaNetworkServiceResponseHeader* ZelkaNetworkServiceResponseHeaderAssign(
    ZelkaNetworkServiceResponseHeader* header, const ZelkaNetworkServiceResponseHeader* other);
void ZelkaNetworkServiceResponseHeaderDestruct(ZelkaNetworkServiceResponseHeader* header);

// The object behind a service handle.
struct ZelkaNetworkService {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexAllocator* allocator;
  JexSharedPtr service;  // the request service; its owner word is this object
};

// The service into handle (the only strong reference); null, the handle
// empty, when anything fails (logged). A null info counts as an empty one.
JexSharedVoidPtr* ZelkaNetworkServiceConstruct(JexSharedVoidPtr* handle,
                                               const ZelkaNetworkServiceCAInfo* info);
// The steps of the construction, with the contract of the object
// constructor of zelkaapi_impl.h: the record's members, then the request
// service with the CA text (the built-in authorities for "default"), at
// most 10 requests at once, the endpoint id and the object as its owner.
ZelkaNetworkService* ZelkaNetworkServiceImplConstruct(ZelkaNetworkService* service,
                                                      JexAllocator* allocator);
bool ZelkaNetworkServiceImplConstructAfterSharedPtr(ZelkaNetworkService* service,
                                                    JexSharedVoidPtr* self,
                                                    const ZelkaNetworkServiceCAInfo* info);
// The object behind a handle; null (logged with api) for a null handle, the
// handle of another object or one not constructed.
ZelkaNetworkService* ZelkaNetworkServiceGet(const JexSharedVoidPtr* handle, const char* api);

// Sends one request: 0 sent (the response function will be called once),
// 1 failure inside the library, 2 no URL or no response function, 3 a null
// service or header, 4 ten requests already in flight, 5 as the request
// service reports it.
int32_t ZelkaNetworkServiceHttpRequestASync(const JexSharedVoidPtr* service,
                                            const ZelkaNetworkServiceRequestHeader* header,
                                            ZelkaNetworkServiceOnResponse onResponse,
                                            void* userData);

// The request service's method code for a method text: "POST" or empty 0,
// "GET" 1, "HEAD" 2, "PUT" 3, "DELETE" 4, "CONNECT" 5, "OPTIONS" 6,
// "TRACE" 7, "PATCH" 8, any other text 9 (which the request service
// refuses).
int32_t ZelkaNetworkServiceMethodCode(const JexString* method);
// The result handed to the caller for the request service's result: 0, 2,
// 3, 4 and 5 unchanged, every other value 1.
int32_t ZelkaNetworkServiceMapResult(int32_t result);

// The module: the "ZelkaNetworkService" category, then the request service's
// module; the stop undoes both and forgets the category.
JexLogCategory ZelkaNetworkServiceGetLogCategory(void);
bool ZelkaNetworkServiceInitialize(void);
void ZelkaNetworkServiceUninitialize(void);

#endif  // JEX_ZELKACLIENT_CORE_ZELKANETWORKSERVICE_H
