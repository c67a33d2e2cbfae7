#include "jex/zelkaclient/core/zelkanetworkservice.h"

#include <string.h>

#include <atomic>

#include "jex/networkservice/jexnetworkservice.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexstr.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/core/zelkatransport.h"

// The file's helpers keep a namespace of their own: the library compiles in
// unity batches.
namespace zelkanetworkservice {

std::atomic<JexLogCategory> gCategory{JEX_LOGCATEGORY_INVALID};

// ---------------------------------------------------------------------------
// Records: each is its texts (built, copied and wiped alike) and a few
// scalars, described by a traits class.

using CaInfo = ZelkaNetworkServiceCAInfo;
using Request = ZelkaNetworkServiceRequestHeader;
using Response = ZelkaNetworkServiceResponseHeader;

template <typename R>
struct Traits;

template <>
struct Traits<CaInfo> {
  static constexpr JexString CaInfo::*kTexts[] = {&CaInfo::caFileContent, &CaInfo::caFilePath};
  static constexpr const char* kInvalid = "Invalid arguments.";
  static constexpr const char* kDefaultFailed =
      "Failed to construct default ZelkaNetworkServiceCAInfo object.";
  static constexpr const char* kCopyFailed =
      "Failed to construct copy ZelkaNetworkServiceCAInfo object.";
  static bool Defaults(CaInfo*) { return true; }
  static void CopyScalars(CaInfo*, const CaInfo*) {}
};

template <>
struct Traits<Request> {
  static constexpr JexString Request::*kTexts[] = {
      &Request::requestUrl,          &Request::requestMethod,        &Request::requestPayload,
      &Request::requestContentType,  &Request::requestNumber,        &Request::userAuthToken,
      &Request::userAuthUserName,    &Request::userAuthUserPassword, &Request::webProxyUserName,
      &Request::webProxyUserPassword};
  static constexpr const char* kInvalid =
      "Failed to construct default ZelkaNetworkServiceRequestHeader object.";
  static constexpr const char* kDefaultFailed = kInvalid;
  static constexpr const char* kCopyFailed =
      "Failed to construct copy ZelkaNetworkServiceRequestHeader object.";
  static bool Defaults(Request* x) {
    return JexStringAssignCStr(&x->requestMethod, "POST") != nullptr;
  }
  static void CopyScalars(Request*, const Request*) {}
};

template <>
struct Traits<Response> {
  static constexpr JexString Response::*kTexts[] = {
      &Response::requestNumber, &Response::httpResponseContent, &Response::httpResponseContentType,
      &Response::webProxyIPAddress};
  static constexpr const char* kInvalid =
      "Failed to construct default ZelkaNetworkServiceResponseHeader object.";
  static constexpr const char* kDefaultFailed = kInvalid;
  static constexpr const char* kCopyFailed =
      "Failed to construct copy ZelkaNetworkServiceResponseHeader object.";
  static bool Defaults(Response* x) {
    x->errorCode = JEX_NETWORKSERVICERESULT_Failure;
    x->httpStatusCode = 0;
    x->httpResponseContentSize = 0;
    x->webProxyIPPort = 0;
    return true;
  }
  static void CopyScalars(Response* x, const Response* y) {
    x->errorCode = y->errorCode;
    x->httpStatusCode = y->httpStatusCode;
    x->httpResponseContentSize = y->httpResponseContentSize;
    x->webProxyIPPort = y->webProxyIPPort;
  }
};

// Destroys texts [0, count) in reverse order, wiping each first (the
// records carry passwords and tokens).
template <typename R>
void DestroyTexts(R* x, size_t count) {
  while (count-- > 0) ZelkaStringWipeDestruct(&(x->*Traits<R>::kTexts[count]));
}

// Builds every text of x: empty ones, or copies of from's. False, nothing
// left built, when memory runs out.
template <typename R>
bool BuildTexts(R* x, const R* from, JexAllocator* allocator) {
  constexpr size_t n = sizeof Traits<R>::kTexts / sizeof Traits<R>::kTexts[0];
  for (size_t i = 0; i < n; ++i) {
    JexString* text = &(x->*Traits<R>::kTexts[i]);
    const bool ok = from != nullptr
                        ? JexStringConstructCopy(text, &(from->*Traits<R>::kTexts[i])) != nullptr
                        : JexStringConstructDefault(text, allocator) != nullptr;
    if (!ok) {
      DestroyTexts(x, i);
      return false;
    }
  }
  return true;
}

template <typename R>
void Destruct(R* x) {
  if (x == nullptr) return;
  DestroyTexts(x, sizeof Traits<R>::kTexts / sizeof Traits<R>::kTexts[0]);
}

template <typename R>
R* ConstructDefault(R* x, JexAllocator* allocator) {
  if (x == nullptr || allocator == nullptr) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "%s", Traits<R>::kInvalid);
    return nullptr;
  }
  if (!BuildTexts<R>(x, nullptr, allocator)) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "%s", Traits<R>::kDefaultFailed);
    return nullptr;
  }
  if (!Traits<R>::Defaults(x)) {
    Destruct(x);
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "%s", Traits<R>::kDefaultFailed);
    return nullptr;
  }
  return x;
}

template <typename R>
R* ConstructCopy(R* x, const R* y) {
  if (x == nullptr || y == nullptr || !BuildTexts(x, y, nullptr)) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "%s", Traits<R>::kCopyFailed);
    return nullptr;
  }
  Traits<R>::CopyScalars(x, y);
  return x;
}

// A copy is built aside first, so that a failure leaves x as it was.
template <typename R>
R* Assign(R* x, const R* y) {
  if (x == nullptr || y == nullptr) return nullptr;
  if (x == y) return x;
  R copy;
  if (ConstructCopy(&copy, y) == nullptr) return nullptr;
  Destruct(x);
  memcpy((void*)x, (const void*)&copy, sizeof copy);
  return x;
}

// ---------------------------------------------------------------------------
// The object.

void ImplDestruct(ZelkaNetworkService* x) {
  // The request service lets its running requests end first; their
  // responses find this object gone and are dropped.
  JexSharedPtrDestruct(&x->service);
  ZelkaClientUninitialize();  // the start the construction made
}

constexpr JexSharedPtrDeleter kDeleter =
    &zelkaapi::ObjectDeleter_<ZelkaNetworkService, &ImplDestruct>;

// What a sent request's response needs: the application's function and word.
struct ResponseData {
  ZelkaNetworkServiceOnResponse onResponse;
  void* userData;
  JexAllocator* allocator;
};

void FreeResponseData(ResponseData* data) {
  JexAllocatorDeallocate(data->allocator, data, sizeof *data);
}

// The address of a proxy whose host may carry a "scheme://" in front.
const char* ProxyHost(const JexWebProxy* proxy) {
  const char* host = JexStringGetCStr(&proxy->host);
  const char* schemeEnd = strstr(host, "://");
  return schemeEnd != nullptr ? schemeEnd + 3 : host;
}

int32_t Clamp32(uint64_t value) { return value > INT32_MAX ? INT32_MAX : (int32_t)value; }

// Fills a default response header from the request service's answer. False
// when a text cannot be stored.
bool FillResponse(Response* r, const JexHttpResponse* response, const JexWebProxy* proxy,
                  const JexNetworkServiceRequestHeader* header, uint8_t failed) {
  bool ok = JexStringAssign(&r->requestNumber, &header->tag) != nullptr;
  if (ok && response->body.length != 0)
    ok = JexStringAssignCStrLen(&r->httpResponseContent, (const char*)response->body.data,
                                response->body.length) != nullptr;
  const char* type = response->contentType.length != 0
                         ? response->contentType.text
                         : JexHttpResponseGetHeader(response, "Content-Type");
  if (ok && type != nullptr) ok = JexStringAssignCStr(&r->httpResponseContentType, type) != nullptr;
  if (ok && proxy != nullptr && proxy->host.length != 0) {
    ok = JexStringAssignCStr(&r->webProxyIPAddress, ProxyHost(proxy)) != nullptr;
    r->webProxyIPPort = (int32_t)JexWebProxyGetPort(proxy);
  }
  r->errorCode = ZelkaNetworkServiceMapResult(failed != 0 ? JEX_NETWORKSERVICERESULT_Failure
                                                          : JEX_NETWORKSERVICERESULT_Success);
  r->httpStatusCode = (int32_t)response->status;
  r->httpResponseContentSize = Clamp32(response->body.length);
  return ok;
}

// The request service's completion, on its worker.
void OnServiceResponse(JexSharedPtr* jexService, JexHttpResponse* response,
                       const JexWebProxy* proxy, const JexNetworkServiceRequestHeader* header,
                       uint8_t failed, void* context) {
  ResponseData* data = static_cast<ResponseData*>(context);
  auto* x = static_cast<ZelkaNetworkService*>(JexNetworkServiceGetOwner(jexService));
  JexSharedVoidPtr strong;
  if (x == nullptr || !ZelkaApiObjectPromote_(&x->head, &strong)) {
    JEX_LOG_DEBUG(ZelkaNetworkServiceGetLogCategory(),
                  "A response for a released service is dropped.");
    FreeResponseData(data);
    return;
  }
  // The relay may hold the service's last reference once the application's
  // function returned, and the service's destruction gives back a start:
  // counted until it is handed on, so that a wait for the stop sees it.
  ZelkaClientHoldExit_();
  Response r;
  if (ZelkaNetworkServiceResponseHeaderConstructDefault(&r, x->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to construct ZelkaNetworkServiceResponseHeader object.");
  } else {
    if (!FillResponse(&r, response, proxy, header, failed)) {
      JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "Failed to fill the response header.");
      r.errorCode = JEX_NETWORKSERVICERESULT_Failure;
    }
    zelkaapi::CallApp(data->onResponse, &strong, &r, data->userData);
    ZelkaNetworkServiceResponseHeaderDestruct(&r);
  }
  FreeResponseData(data);
  // The worker must not run the destruction that joins it: a last reference
  // (the application let go inside its function) goes to a clean-up thread.
  ZelkaExecutorReleaseAway(&strong);
  ZelkaClientReleaseExit_();
}

// ---------------------------------------------------------------------------
// Module: the category, then the request service.

// The start registers afresh: a category used while the log was stopped
// (a record built before the library started) was not kept by its start.
bool RegisterCategory(void) {
  const JexLogCategory c = JexLogRegisterCategory("ZelkaNetworkService", "Network Service Library");
  gCategory.store(c, std::memory_order_release);
  return c != JEX_LOGCATEGORY_INVALID;
}
void ForgetCategory(void) { gCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release); }

const JexInitTableEntry kTable[] = {
    {&RegisterCategory, &ForgetCategory, "ZelkaNetworkServiceCategory"},
    {&JexNetworkServiceInitialize, &JexNetworkServiceUninitialize, "JexNetworkService"},
};
int32_t gCounter = 0;

}  // namespace zelkanetworkservice

namespace zns = zelkanetworkservice;

JexLogCategory ZelkaNetworkServiceGetLogCategory(void) {
  JexLogCategory c = zns::gCategory.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategory("ZelkaNetworkService", "Network Service Library");
  zns::gCategory.store(c, std::memory_order_release);
  return c;
}

bool ZelkaNetworkServiceInitialize(void) {
  return JexInitTableInitializeCounted(zns::kTable, JEX_INITTABLE_COUNT(zns::kTable),
                                       &zns::gCounter);
}

void ZelkaNetworkServiceUninitialize(void) {
  JexInitTableUninitializeCounted(zns::kTable, JEX_INITTABLE_COUNT(zns::kTable), &zns::gCounter);
}

int32_t ZelkaNetworkServiceMapResult(int32_t result) {
  switch (result) {
    case JEX_NETWORKSERVICERESULT_Success:
    case JEX_NETWORKSERVICERESULT_MandatoryParametersMissing:
    case JEX_NETWORKSERVICERESULT_InvalidParameters:
    case JEX_NETWORKSERVICERESULT_MaxSimultaneousRequests:
    case 5:
      return result;
    default:
      return JEX_NETWORKSERVICERESULT_Failure;
  }
}

int32_t ZelkaNetworkServiceMethodCode(const JexString* method) {
  static const char* const kMethods[] = {"POST",    "GET",     "HEAD",  "PUT",  "DELETE",
                                         "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  constexpr int32_t n = (int32_t)(sizeof kMethods / sizeof kMethods[0]);
  if (method == nullptr || method->length == 0) return JEX_NETWORKSERVICEREQUESTMETHOD_Post;
  for (int32_t i = 0; i < n; ++i) {
    if (JexStringEqualCStr(method, kMethods[i])) return i;
  }
  return n;
}

// --- records -----------------------------------------------------------------

// The four named operations of record T over the templates above.
#define ZELKA_NETWORKSERVICE_RECORD_OPS_(T)                                                 \
  T* T##ConstructDefault(T* x, JexAllocator* allocator) {                                 \
    return zns::ConstructDefault(x, allocator);                                           \
  }                                                                                       \
  T* T##ConstructCopy(T* x, const T* other) { return zns::ConstructCopy(x, other); }      \
  T* T##Assign(T* x, const T* other) { return zns::Assign(x, other); }                    \
  void T##Destruct(T* x) { zns::Destruct(x); }

ZELKA_NETWORKSERVICE_RECORD_OPS_(ZelkaNetworkServiceCAInfo)
ZELKA_NETWORKSERVICE_RECORD_OPS_(ZelkaNetworkServiceRequestHeader)
ZELKA_NETWORKSERVICE_RECORD_OPS_(ZelkaNetworkServiceResponseHeader)
#undef ZELKA_NETWORKSERVICE_RECORD_OPS_

// --- the service -------------------------------------------------------------

ZelkaNetworkService* ZelkaNetworkServiceImplConstruct(ZelkaNetworkService* x,
                                                      JexAllocator* allocator) {
  JEX_LOG_INFO(ZelkaNetworkServiceGetLogCategory(), "%s", "ZelkaNetworkServiceImplConstruct");
  x->allocator = allocator;
  JexSharedPtrConstructDefault(&x->service);
  return x;
}

bool ZelkaNetworkServiceImplConstructAfterSharedPtr(ZelkaNetworkService* x, JexSharedVoidPtr* self,
                                                    const ZelkaNetworkServiceCAInfo* info) {
  JEX_LOG_INFO(ZelkaNetworkServiceGetLogCategory(), "%s",
               "ZelkaNetworkServiceImplConstructAfterSharedPtr");
  ZelkaApiObjectStoreSelf_(&x->head, self);
  const char* content = info != nullptr ? JexStringGetCStr(&info->caFileContent) : "";
  const char* path = info != nullptr ? JexStringGetCStr(&info->caFilePath) : "";
  JexString ca, id;
  if (JexStringConstructDefault(&ca, x->allocator) == nullptr) return false;
  bool ok = true;
  if (content[0] != 0 && JexStrCaseCmp(content, "default") == 0) {
    uint32_t count = 0;
    const char* roots = ZelkaTransportGetBuiltInCaCertificates(&count);
    ok = roots != nullptr && JexStringAssignCStr(&ca, roots) != nullptr &&
         JexStringAppendChar(&ca, '\n');
    if (!ok)
      JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                    "The built-in certificate authorities could not be read.");
  } else {
    ok = JexStringAssignCStr(&ca, content) != nullptr;
  }
  ok = ok && JexNetworkServiceConstruct(&x->service, JEX_NETWORKSERVICE_MAX_ASYNC, ca.text, path,
                                        ZELKA_CLIENT_VERSION, x->allocator) != nullptr;
  JexStringDestruct(&ca);
  if (!ok) return false;
  // The installation's id goes out as the QGUID header; without one the
  // requests go without it.
  if (JexStringConstructDefault(&id, x->allocator) != nullptr) {
    if (ZelkaIdentityMakeEndpointId(&id)) JexNetworkServiceSetEndpointId(&x->service, id.text);
    JexStringDestruct(&id);
  }
  JexNetworkServiceSetOwner(&x->service, x);
  x->head.constructed = 1;
  return true;
}

JexSharedVoidPtr* ZelkaNetworkServiceConstruct(JexSharedVoidPtr* handle,
                                               const ZelkaNetworkServiceCAInfo* info) {
  JEX_LOG_INFO(ZelkaNetworkServiceGetLogCategory(), "%s", "ZelkaNetworkServiceConstruct");
  if (handle == nullptr) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to construct ZelkaNetworkService object.");
    return nullptr;
  }
  // The service stands on the started library (the request service's
  // module, the identity, the certificate authorities), as an endpoint
  // does: each service holds a start of its own, so that an application may
  // make one before it starts the library itself. Its memory comes from the
  // heap record the default allocator copies once the library runs: that
  // record stays valid after the last stop, which the service's own
  // destruction may make before the object's memory is given back.
  if (!ZelkaClientInitialize(nullptr)) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to construct ZelkaNetworkService object: the library could not start.");
    return nullptr;
  }
  JexAllocator* allocator = JexMemoryGetAllocator();
  auto after = [&](ZelkaNetworkService* x, JexSharedVoidPtr* self) {
    return ZelkaNetworkServiceImplConstruct(x, allocator) != nullptr &&
           ZelkaNetworkServiceImplConstructAfterSharedPtr(x, self, info);
  };
  JexSharedVoidPtrConstructDefault(handle);
  if (zelkaapi::ObjectConstruct<ZelkaNetworkService, &zns::ImplDestruct>(handle, allocator,
                                                                         after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to construct shared pointer for ZelkaNetworkService.");
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to construct ZelkaNetworkService object.");
    ZelkaClientUninitialize();
    return nullptr;
  }
  return handle;
}

ZelkaNetworkService* ZelkaNetworkServiceGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaNetworkService*>(
      ZelkaApiHandleObject_(handle, zns::kDeleter, api, "network service"));
}

int32_t ZelkaNetworkServiceHttpRequestASync(const JexSharedVoidPtr* service,
                                            const ZelkaNetworkServiceRequestHeader* header,
                                            ZelkaNetworkServiceOnResponse onResponse,
                                            void* userData) {
  JEX_LOG_INFO(ZelkaNetworkServiceGetLogCategory(), "%s", "ZelkaNetworkServiceHttpRequestASync");
  if (service == nullptr || header == nullptr) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "Invalid parameters.");
    return JEX_NETWORKSERVICERESULT_InvalidParameters;
  }
  if (header->requestUrl.length == 0 || onResponse == nullptr) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Mandatory parameters missing for http request.");
    return JEX_NETWORKSERVICERESULT_MandatoryParametersMissing;
  }
  ZelkaNetworkService* x = ZelkaNetworkServiceGet(service, "ZelkaNetworkServiceHttpRequestASync");
  if (x == nullptr) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "Failed to get ZelkaNetworkService impl.");
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  JexNetworkServiceRequestHeader request;
  const auto text = [](const JexString& s) { return JexStringGetCStr(&s); };
  if (JexNetworkServiceRequestHeaderConstruct(
          &request, text(header->requestNumber), text(header->requestUrl),
          ZelkaNetworkServiceMethodCode(&header->requestMethod), nullptr,
          text(header->requestContentType), text(header->userAuthToken),
          text(header->userAuthUserName), text(header->userAuthUserPassword),
          x->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to construct JexNetworkServiceRequestHeader object.");
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  // the payload may hold NUL bytes
  if (JexStringAssign(&request.body, &header->requestPayload) == nullptr) {
    JexNetworkServiceRequestHeaderDestruct(&request);
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to construct JexNetworkServiceRequestHeader object.");
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  auto* data = static_cast<zns::ResponseData*>(
      JexAllocatorAllocate(x->allocator, sizeof(zns::ResponseData)));
  if (data == nullptr) {
    JexNetworkServiceRequestHeaderDestruct(&request);
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(),
                  "Failed to allocate memory for networkServiceData.");
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  *data = {onResponse, userData, x->allocator};
  // The proxy's credentials travel with this request alone; the proxy
  // itself is the one discovery finds for the URL.
  JexNetworkServiceWebProxySettings credentials = {
      nullptr, 0, header->webProxyUserName.length != 0 ? header->webProxyUserName.text : nullptr,
      header->webProxyUserPassword.length != 0 ? header->webProxyUserPassword.text : nullptr};
  const int32_t sent = JexNetworkServiceHttpRequestASync(&x->service, &request, true, &credentials,
                                                         &zns::OnServiceResponse, data);
  JexNetworkServiceRequestHeaderDestruct(&request);
  if (sent != JEX_NETWORKSERVICERESULT_Success) {
    JEX_LOG_ERROR(ZelkaNetworkServiceGetLogCategory(), "Failed to send http request async.");
    zns::FreeResponseData(data);
  }
  return ZelkaNetworkServiceMapResult(sent);
}
