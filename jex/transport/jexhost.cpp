#include "jex/transport/jexhost.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstr.h"

namespace {

using AddressVector = jexcontainers::Vector<JexPlainElementOps<JexSocketAddress>>;
using PrefixVector = jexcontainers::Vector<JexPlainElementOps<JexHostNat64Prefix>>;

std::atomic<JexHostResolveFunc> g_resolver{nullptr};

const char* FamilyName_(int32_t family) {
  if (family == JEX_HOSTFAMILY_IPV4) return "IPv4";
  if (family == JEX_HOSTFAMILY_IPV6) return "IPv6";
  return "unknown";
}

// Text of an address without its port.
void AddressText_(const JexSocketAddress* address, char* buffer, JexSizeT size) {
  JexSocketAddress a = *address;
  a.port = 0;
  JexSocketAddressToString(&a, buffer, size);
  // Cut the ":0" (and the brackets of IPv6) added for the port.
  JexSizeT length = strlen(buffer);
  if (length >= 2) buffer[length - 2] = 0;
  if (a.family == JEX_SOCKETADDRESS_FAMILY_IPV6 && buffer[0] == '[') {
    length = strlen(buffer);
    memmove(buffer, buffer + 1, length);
    length = strlen(buffer);
    if (length > 0 && buffer[length - 1] == ']') buffer[length - 1] = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Host records

JexHost* JexHostConstructDefault(JexHost* host, JexAllocator* allocator) {
  AddressVector::ConstructDefault(&host->addresses, allocator);
  return host;
}

JexHost* JexHostConstructCopy(JexHost* host, const JexHost* other) {
  return AddressVector::ConstructCopy(&host->addresses, &other->addresses) != nullptr ? host
                                                                                      : nullptr;
}

void JexHostDestruct(JexHost* host) { AddressVector::Destruct(&host->addresses); }

bool JexHostAssign(JexHost* host, const JexHost* other) {
  return AddressVector::Assign(&host->addresses, &other->addresses) != nullptr;
}

bool JexHostReserve(JexHost* host, JexSizeT count) {
  return AddressVector::Reserve(&host->addresses, count);
}

bool JexHostPushBack(JexHost* host, const JexSocketAddress* address) {
  return AddressVector::PushBack(&host->addresses, address);
}

void JexHostClear(JexHost* host) { AddressVector::Clear(&host->addresses); }

const char* JexHostResultGetName(JexHostResult result) {
  static const char* const kNames[] = {
      "OK",        "BadResult",   "NoAddrInFamily", "ServerTempFail", "ServerFail",
      "BadFamily", "NoAddresses", "UnknownHost",    "OtherFailure"};
  if (result < 0 || result >= (JexHostResult)(sizeof(kNames) / sizeof(kNames[0])))
    return "Undefined";
  return kNames[result];
}

JexHostResolveFunc JexHostSetResolver(JexHostResolveFunc resolver) {
  return g_resolver.exchange(resolver);
}

// ---------------------------------------------------------------------------
// Synchronous resolution

JexHost* JexHostConstruct(JexHost* host, const char* hostText, uint16_t port, int32_t family,
                          JexAllocator* allocator, JexHostResult* result) {
  JexHostConstructDefault(host, allocator);
  JexHostResolveFunc resolve = g_resolver.load();
  if (resolve == nullptr) resolve = &JexHostSystemResolve;
  char errorText[256] = "";
  JexHostResult code = resolve(hostText != nullptr ? hostText : "", port, family, host, errorText,
                               sizeof(errorText));
  if (result != nullptr) *result = code;
  if (code != JEX_HOSTRESULT_OK) {
    JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                  "JexHostConstruct failed. (%s) name: %s family: %s (%d)", errorText,
                  hostText != nullptr ? hostText : "", FamilyName_(family), (int)family);
    JexHostDestruct(host);
    return nullptr;
  }
  if (JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexTransportGetLogCategory())) {
    for (JexSizeT i = 0; i < JexHostGetSize(host); ++i) {
      char text[64];
      JexSocketAddressToString(JexHostGetAt(host, i), text, sizeof(text));
      JEX_LOG_INFO(JexTransportGetLogCategory(), "JexHostConstruct: %s -> %s", hostText, text);
    }
  }
  return host;
}

bool JexHostGetNameAndPort(const char* text, JexString* name, uint16_t* port,
                           JexAllocator* allocator) {
  (void)allocator;  // the name keeps the allocator it was constructed with
  if (text == nullptr) return false;
  const char* nameStart = text;
  JexSizeT nameLength;
  const char* rest;
  if (text[0] == '[') {
    const char* close = strchr(text, ']');
    if (close == nullptr) return false;
    nameStart = text + 1;
    nameLength = (JexSizeT)(close - nameStart);
    rest = close + 1;
    if (*rest != 0 && *rest != ':') return false;
  } else {
    const char* colon = strchr(text, ':');
    nameLength = colon != nullptr ? (JexSizeT)(colon - text) : strlen(text);
    rest = text + nameLength;
  }
  uint32_t value = 0;
  if (*rest == ':') {
    const char* digits = rest + 1;
    JexSizeT count = 0;
    // Refuses a port above 65535 rather than keeping its low 16 bits.
    for (; digits[count] >= '0' && digits[count] <= '9'; ++count) {
      value = value * 10 + (uint32_t)(digits[count] - '0');
      if (value > 65535) return false;
    }
    if (count == 0 || digits[count] != 0) return false;
  }
  if (JexStringAssignCStrLen(name, nameStart, nameLength) == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostGetNameAndPort failed - construct host name string failed.");
    return false;
  }
  *port = (uint16_t)value;
  return true;
}

JexHost* JexHostConstructFromAddressString(JexHost* host, const char* text, JexAllocator* allocator,
                                           JexHostResult* result) {
  JexString name;
  JexStringConstructDefault(&name, allocator);
  uint16_t port = 0;
  JexHost* built = nullptr;
  JexSocketAddress literal;
  if (!JexHostGetNameAndPort(text, &name, &port, allocator)) {
    if (result != nullptr) *result = JEX_HOSTRESULT_OTHERFAILURE;
  } else if (JexHostParseAddressLiteral(JexStringGetCStr(&name), &literal)) {
    literal.port = port;
    JexHostConstructDefault(host, allocator);
    if (JexHostPushBack(host, &literal)) {
      built = host;
      if (result != nullptr) *result = JEX_HOSTRESULT_OK;
    } else {
      JexHostDestruct(host);
      if (result != nullptr) *result = JEX_HOSTRESULT_BADRESULT;
    }
  } else {
    built = JexHostConstruct(host, JexStringGetCStr(&name), port, JEX_HOSTFAMILY_ANY, allocator,
                             result);
  }
  JexStringDestruct(&name);
  return built;
}

// ---------------------------------------------------------------------------
// NAT64 prefixes

namespace {

const JexSizeT kNat64Lengths[] = {32, 40, 48, 56, 64, 96};

// The positions of the four IPv4 bytes for a prefix length (RFC 6052
// section 2.2: byte 8, bits 64 to 71, is skipped).
void Nat64Positions_(JexSizeT length, int positions[4]) {
  int at = (int)(length / 8);
  for (int i = 0; i < 4; ++i, ++at) {
    if (at == 8) ++at;
    positions[i] = at;
  }
}

// 1 for 192.0.0.170, 2 for 192.0.0.171 embedded at the length, else 0.
int EmbeddedWellKnown_(const uint8_t* address, JexSizeT length) {
  if (address[8] != 0) return 0;  // RFC 6052 keeps bits 64 to 71 zero for every length
  int p[4];
  Nat64Positions_(length, p);
  if (address[p[0]] != 192 || address[p[1]] != 0 || address[p[2]] != 0) return 0;
  if (address[p[3]] == 170) return 1;
  if (address[p[3]] == 171) return 2;
  return 0;
}

}  // namespace

bool JexHostAddNat64Prefix(JexVector<JexHostNat64Prefix>* prefixes,
                           const JexHostNat64Prefix* prefix) {
  if (prefix->prefixLength > 127) return false;
  for (const JexHostNat64Prefix* p = prefixes->begin; p != prefixes->end; ++p) {
    if (p->prefixLength == prefix->prefixLength && memcmp(p->address, prefix->address, 16) == 0)
      return true;
  }
  return PrefixVector::PushBack(prefixes, prefix);
}

bool JexHostFindNat64Prefixes(const JexHost* host, JexVector<JexHostNat64Prefix>* prefixes) {
  PrefixVector::Clear(prefixes);
  JexSizeT count = JexHostGetSize(host);
  for (JexSizeT i = 0; i < count; ++i) {
    const JexSocketAddress* a = JexHostGetAt(host, i);
    if (a->family != JEX_SOCKETADDRESS_FAMILY_IPV6) continue;
    JexSizeT found[6];
    int kinds[6];
    JexSizeT foundCount = 0;
    for (JexSizeT length : kNat64Lengths) {
      int kind = EmbeddedWellKnown_(a->address, length);
      if (kind != 0) {
        found[foundCount] = length;
        kinds[foundCount++] = kind;
      }
    }
    if (foundCount == 0) continue;
    JexSizeT taken = 0;
    if (foundCount == 1) {
      taken = found[0];
    } else {
      // Ambiguous: another address with the same prefix bytes carrying the
      // other well-known address at the same place settles the length.
      for (JexSizeT f = 0; f < foundCount && taken == 0; ++f) {
        JexSizeT prefixBytes = found[f] / 8;
        for (JexSizeT j = 0; j < count; ++j) {
          const JexSocketAddress* b = JexHostGetAt(host, j);
          if (j == i || b->family != JEX_SOCKETADDRESS_FAMILY_IPV6) continue;
          if (memcmp(a->address, b->address, prefixBytes) != 0) continue;
          int other = EmbeddedWellKnown_(b->address, found[f]);
          if (other != 0 && other != kinds[f]) {
            taken = found[f];
            break;
          }
        }
      }
      if (taken == 0) continue;
    }
    JexHostNat64Prefix prefix;
    memset(&prefix, 0, sizeof(prefix));
    prefix.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    memcpy(prefix.address, a->address, taken / 8);
    prefix.prefixLength = (uint32_t)taken;
    if (!JexHostAddNat64Prefix(prefixes, &prefix)) return false;
  }
  return !JexVectorIsEmpty(prefixes);
}

// ---------------------------------------------------------------------------
// Requests

#define JEX_HOSTREQUEST_CREATED 0
#define JEX_HOSTREQUEST_INITIATED 1
#define JEX_HOSTREQUEST_DONE 2

struct JexHostRequest {
  JexString hostText;
  uint16_t port;
  int32_t family;
  JexHostService* service;
  JexHostRequestCallback callback;
  void* userData;
  JexAllocator* allocator;
  JexCriticalSection lock;
  int32_t state;
  bool cancelled;
  std::atomic<int32_t> references;
  JexHostResult result;
  JexHost resultHost;
  // Service list links; `listed` tells whether they are in use.
  JexHostRequest* previous;
  JexHostRequest* next;
  bool listed;
  bool running;          // the pool job has started resolving
  bool cancelRequested;  // the job must do nothing when it starts
  bool hasJob;           // a pool job was queued and will release `completion`
  bool jobFinished;      // that job has released `completion` (or is about to)
  bool inCallback;       // the callback is running on callbackThread
  JexThreadId callbackThread;
  JexSemaphore completion;
  JexHostRequest* stopNext;  // a stopping service's chain of requests to finish
  bool stopWait;
};

namespace {

// Under the service lock.
void Unlink_(JexHostService* service, JexHostRequest* request) {
  if (request->previous != nullptr)
    request->previous->next = request->next;
  else
    service->first = request->next;
  if (request->next != nullptr)
    request->next->previous = request->previous;
  else
    service->last = request->previous;
  request->previous = request->next = nullptr;
  request->listed = false;
  --service->requestCount;
}

// Unlinks the request if listed, wakes a stopping service when the list
// became empty, and drops the list's reference.
void JexHostServiceRemoveRequest(JexHostService* service, JexHostRequest* request) {
  bool dropped = false;
  JexCriticalSectionEnter(&service->lock);
  if (request->listed) {
    Unlink_(service, request);
    dropped = true;
    if (service->stopped && service->first == nullptr) JexSemaphoreRelease(&service->drain);
  }
  JexCriticalSectionLeave(&service->lock);
  if (dropped) JexHostRequestDestroy(request);
}

void FreeRequest_(JexHostRequest* request) {
  JexAllocator* allocator = request->allocator;
  allocator->deallocate(allocator, request, sizeof(JexHostRequest));
}

// Calls the owner's callback, with no lock held.
void JexHostRequestResultCallback(JexHostRequest* request, JexHostResult code) {
  JEX_LOG_INFO(JexTransportGetLogCategory(), "Host request %p (%s) callback triggered: status=%d",
               (void*)request, JexStringGetCStr(&request->hostText), (int)code);
  request->callback(request, request->userData, code,
                    code == JEX_HOSTRESULT_OK ? &request->resultHost : nullptr, false);
}

void JexHostRequestSpecificCb(void* argument) {
  JexHostRequest* request = static_cast<JexHostRequest*>(argument);
  bool skip;
  JexCriticalSectionEnter(&request->lock);
  skip = request->cancelRequested;
  if (!skip) request->running = true;
  JexCriticalSectionLeave(&request->lock);
  if (!skip) {
    JexHost resolved;
    JexHostResult code = JEX_HOSTRESULT_OTHERFAILURE;
    if (JexHostConstruct(&resolved, JexStringGetCStr(&request->hostText), request->port,
                         request->family, request->allocator, &code) != nullptr) {
      if (!JexHostAssign(&request->resultHost, &resolved)) {
        JEX_LOG_ERROR(JexTransportGetLogCategory(),
                      "HostRequest for %s failed - could not copy JexHostConstruct results",
                      JexStringGetCStr(&request->hostText));
        code = JEX_HOSTRESULT_BADRESULT;
      }
      JexHostDestruct(&resolved);
    }
    bool call = false;
    JexCriticalSectionEnter(&request->lock);
    request->result = code;
    if (!request->cancelled) {
      request->state = JEX_HOSTREQUEST_DONE;
      request->inCallback = true;
      request->callbackThread = JexThreadGetCurrentId();
      call = true;
    }
    JexCriticalSectionLeave(&request->lock);
    if (call) {
      JexHostRequestResultCallback(request, code);
      JexCriticalSectionEnter(&request->lock);
      request->inCallback = false;
      JexCriticalSectionLeave(&request->lock);
      JexHostServiceRemoveRequest(request->service, request);
    }
  }
  JexCriticalSectionEnter(&request->lock);
  request->jobFinished = true;
  JexCriticalSectionLeave(&request->lock);
  JexSemaphoreRelease(&request->completion);
  JexHostRequestDestroy(request);
}

}  // namespace

namespace {

// Fills the request's storage: its lock, an empty result host, a copy of
// the text, the completion semaphore and the fields. Null (logged, all
// undone) on failure; the storage is then the caller's to free.
JexHostRequest* JexHostRequestConstruct(JexHostRequest* request, JexHostService* service,
                                        const char* hostText, uint16_t port, int32_t family,
                                        JexHostRequestCallback callback, void* userData,
                                        JexAllocator* allocator) {
  memset((void*)request, 0, sizeof(*request));
  new (&request->references) std::atomic<int32_t>(1);
  request->allocator = allocator;
  const char* failure = nullptr;
  int built = 0;  // steps to undo
  if (JexCriticalSectionConstruct(&request->lock) == nullptr) {
    failure = "HostRequestConstruct failed - could not construct mutex";
    goto on_error;
  }
  built = 1;
  JexHostConstructDefault(&request->resultHost, allocator);
  built = 2;
  if (JexStringConstructCStr(&request->hostText, hostText, allocator) == nullptr) {
    failure = "HostRequestConstruct failed - could not construct address string";
    goto on_error;
  }
  built = 3;
  if (JexSemaphoreConstructWithCount(&request->completion, 0, 32768) == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostRequestSpecificConstruct failed - could not construct semaphore");
    failure = "HostRequestConstruct failed - platform specific construct failed";
    goto on_error;
  }
  request->port = port;
  request->family = family;
  request->service = service;
  request->callback = callback;
  request->userData = userData;
  request->state = JEX_HOSTREQUEST_CREATED;
  request->result = JEX_HOSTRESULT_OK;
  return request;

on_error:
  JEX_LOG_ERROR(JexTransportGetLogCategory(), "%s", failure);
  if (built >= 3) JexStringDestruct(&request->hostText);
  if (built >= 2) JexHostDestruct(&request->resultHost);
  if (built >= 1) JexCriticalSectionDestruct(&request->lock);
  return nullptr;
}

}  // namespace

JexHostRequest* JexHostServiceCreateRequest(JexHostService* service, const char* hostText,
                                            uint16_t port, int32_t family,
                                            JexHostRequestCallback callback, void* userData,
                                            const JexHost** immediateResult) {
  if (service == nullptr || hostText == nullptr || callback == nullptr ||
      immediateResult == nullptr)
    return nullptr;
  *immediateResult = nullptr;
  JexAllocator* allocator = service->allocator;
  JexHostRequest* request = jexcontainers::AllocateOne<JexHostRequest>(allocator);
  if (request == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostRequestCreate failed - could not allocate request");
    return nullptr;
  }
  if (JexHostRequestConstruct(request, service, hostText, port, family, callback, userData,
                              allocator) == nullptr) {
    FreeRequest_(request);
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostServiceCreateRequest failed - HostRequestConstruct failed");
    return nullptr;
  }
  JEX_LOG_INFO(JexTransportGetLogCategory(), "Host request %p created for %s:%u", (void*)request,
               hostText, (unsigned)port);
  JexSocketAddress literal;
  if (JexHostParseAddressLiteral(hostText, &literal)) {
    literal.port = port;
    if (!JexHostPushBack(&request->resultHost, &literal)) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "HostRequestConstruct failed - could not construct result host");
      JexHostRequestDestroy(request);
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "HostServiceCreateRequest failed - HostRequestConstruct failed");
      return nullptr;
    }
    request->state = JEX_HOSTREQUEST_DONE;
    *immediateResult = &request->resultHost;
    char text[64];
    AddressText_(&literal, text, sizeof(text));
    JEX_LOG_INFO(JexTransportGetLogCategory(), "Host request completed immediately for %s", text);
  }
  return request;
}

bool JexHostRequestNeedsInitiate(JexHostRequest* request, const JexHost* immediateResult) {
  if (request == nullptr || immediateResult != nullptr) return false;
  JexCriticalSectionEnter(&request->lock);
  bool needs = request->state == JEX_HOSTREQUEST_CREATED;
  JexCriticalSectionLeave(&request->lock);
  return needs;
}

bool JexHostRequestInitiate(JexHostRequest* request) {
  if (request == nullptr) return false;
  JexHostService* service = request->service;
  if (service == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostRequestInitiate failed - could not add request to request list");
    return false;
  }
  JexHostRequestAddReference(request);  // the list's
  JexCriticalSectionEnter(&service->lock);
  bool refused = !service->started || service->stopped || request->listed;
  if (!refused) {
    request->previous = service->last;
    request->next = nullptr;
    if (service->last != nullptr)
      service->last->next = request;
    else
      service->first = request;
    service->last = request;
    request->listed = true;
    ++service->requestCount;
  }
  JexCriticalSectionLeave(&service->lock);
  if (refused) {
    JEX_LOG_WARNING(
        JexTransportGetLogCategory(),
        "HostServiceNewRequest - host service not started or stopped, no new requests allowed");
    JexHostRequestDestroy(request);
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostRequestInitiate failed - could not add request to request list");
    return false;
  }
  JexCriticalSectionEnter(&request->lock);
  if (request->state != JEX_HOSTREQUEST_CREATED || request->cancelled) {
    JexCriticalSectionLeave(&request->lock);
    JEX_LOG_ERROR(
        JexTransportGetLogCategory(),
        "HostRequestInitiate failed - initiate already done or not required for this request");
    JexHostServiceRemoveRequest(service, request);
    return false;
  }
  request->state = JEX_HOSTREQUEST_INITIATED;
  request->hasJob = true;
  JexHostRequestAddReference(request);  // the job's
  JEX_LOG_INFO(JexTransportGetLogCategory(), "Host request %p (%s) being initiated", (void*)request,
               JexStringGetCStr(&request->hostText));
  bool queued = JexThreadPoolTryExecute(&service->pool, &JexHostRequestSpecificCb, request);
  if (!queued) {
    request->state = JEX_HOSTREQUEST_CREATED;
    request->hasJob = false;
  }
  JexCriticalSectionLeave(&request->lock);
  if (!queued) {
    JexHostRequestDestroy(request);
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostRequestSpecificInitiate failed - JexThreadPoolExecute failed");
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostRequestInitiate failed - platform specific initiate failed");
    JexHostServiceRemoveRequest(service, request);
    return false;
  }
  return true;
}

namespace {

// The first half of a cancel, under the request lock: marks the request
// cancelled. Returns false when it was cancelled before; otherwise *finish
// tells whether the second half has work (a request that never got a job is
// done here) and *wait whether it must wait for a running job.
bool CancelBegin_(JexHostRequest* request, bool* finish, bool* wait) {
  if (request->cancelled) return false;
  request->cancelled = true;
  JEX_LOG_INFO(JexTransportGetLogCategory(), "Host request %p (%s) being canceled", (void*)request,
               JexStringGetCStr(&request->hostText));
  *finish = true;
  *wait = false;
  if (request->state == JEX_HOSTREQUEST_CREATED) {
    request->state = JEX_HOSTREQUEST_DONE;
    *finish = false;
    return true;
  }
  if (request->state == JEX_HOSTREQUEST_INITIATED) request->cancelRequested = true;
  // Only a job that has started resolving can still call back; a request
  // done at creation never had one, and the callback's own thread must not
  // wait for itself.
  bool ownCallback = request->inCallback && JexThreadIdIsCurrent(request->callbackThread);
  *wait = request->hasJob && !request->jobFinished && !ownCallback &&
          (request->running || request->state == JEX_HOSTREQUEST_DONE);
  return true;
}

// Waits until the request's job has finished, then passes the wake-up on
// to any other waiter (a cancel and a wait for callbacks may both wait).
void AwaitJob_(JexHostRequest* request) {
  JexSemaphoreWaitTimeout(&request->completion, INT64_MAX);
  JexSemaphoreRelease(&request->completion);
}

void CancelFinish_(JexHostRequest* request, bool wait, int32_t* alreadyDone) {
  if (wait) AwaitJob_(request);
  bool remove = false;
  JexCriticalSectionEnter(&request->lock);
  if (request->state == JEX_HOSTREQUEST_DONE) {
    if (alreadyDone != nullptr) *alreadyDone = 1;
  } else {
    request->state = JEX_HOSTREQUEST_DONE;
    remove = true;
  }
  JexCriticalSectionLeave(&request->lock);
  if (remove && request->service != nullptr) JexHostServiceRemoveRequest(request->service, request);
}

}  // namespace

bool JexHostRequestCancel(JexHostRequest* request, int32_t* alreadyDone) {
  if (request == nullptr) return false;
  if (alreadyDone != nullptr) *alreadyDone = 0;
  bool finish = false, wait = false;
  JexCriticalSectionEnter(&request->lock);
  bool begun = CancelBegin_(request, &finish, &wait);
  JexCriticalSectionLeave(&request->lock);
  if (!begun) return false;
  if (finish) CancelFinish_(request, wait, alreadyDone);
  return true;
}

JexHostRequest* JexHostRequestAddReference(JexHostRequest* request) {
  request->references.fetch_add(1, std::memory_order_relaxed);
  return request;
}

void JexHostRequestDestroy(JexHostRequest* request) {
  if (request == nullptr) return;
  if (request->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Host request %p (%s) being destroyed",
                (void*)request, JexStringGetCStr(&request->hostText));
  JexSemaphoreDestruct(&request->completion);
  JexStringDestruct(&request->hostText);
  JexHostDestruct(&request->resultHost);
  JexCriticalSectionDestruct(&request->lock);
  FreeRequest_(request);
}

const JexHost* JexHostRequestGetResult(JexHostRequest* request) { return &request->resultHost; }

// ---------------------------------------------------------------------------
// Service

JexHostService* JexHostServiceConstruct(JexHostService* service, JexAllocator* allocator) {
  memset((void*)service, 0, sizeof(*service));
  service->allocator = allocator;
  if (JexCriticalSectionConstruct(&service->lock) == nullptr) return nullptr;
  if (JexSemaphoreConstructWithCount(&service->drain, 0, 32768) == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostServiceConstruct failed - could not construct semaphore");
    goto undo_lock;
  }
  service->simultaneousRequests = 10;
  if (JexThreadPoolConstruct(&service->pool, "HostServiceThreadPool", JexThreadGetNormalPriority(),
                             nullptr, 0, 100, allocator) == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "HostServiceConstruct failed - platform speicific construct failed");
    goto undo_semaphore;
  }
  JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                "HostServiceConstruct complete for %p with simultaneousRequests = %lu",
                (void*)service, (unsigned long)service->simultaneousRequests);
  return service;

undo_semaphore:
  JexSemaphoreDestruct(&service->drain);
undo_lock:
  JexCriticalSectionDestruct(&service->lock);
  return nullptr;
}

bool JexHostServiceStart(JexHostService* service) {
  JexCriticalSectionEnter(&service->lock);
  bool ok = true;
  if (!service->started && !service->stopped) {
    JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Starting HostService %p", (void*)service);
    if (JexThreadPoolSetThreadCount(&service->pool, service->simultaneousRequests)) {
      service->started = true;
    } else {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "HostServiceStart failed - platform speicific start failed");
      ok = false;
    }
  } else if (service->stopped) {
    ok = false;
  }
  JexCriticalSectionLeave(&service->lock);
  return ok;
}

bool JexHostServiceStop(JexHostService* service) {
  JexCriticalSectionEnter(&service->lock);
  if (!service->started) {
    JexCriticalSectionLeave(&service->lock);
    return true;
  }
  if (service->stopped) {
    JexCriticalSectionLeave(&service->lock);
    JEX_LOG_WARNING(JexTransportGetLogCategory(), "HostServiceStop - host service already stopped");
    return false;
  }
  service->stopped = true;
  JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Stopping HostService %p", (void*)service);
  if (service->first == nullptr) {
    JexCriticalSectionLeave(&service->lock);
    return true;
  }
  // Every listed request is marked cancelled first, so that none can call
  // back while the stop waits for another's running job; the stop's own
  // chain holds a reference to each.
  JexHostRequest* chain = nullptr;
  for (JexHostRequest* r = service->first; r != nullptr; r = r->next) {
    JexCriticalSectionEnter(&r->lock);
    bool finish = false, wait = false;
    if (CancelBegin_(r, &finish, &wait) && finish) {
      r->stopWait = wait;
      r->stopNext = chain;
      chain = JexHostRequestAddReference(r);
    }
    JexCriticalSectionLeave(&r->lock);
  }
  JexCriticalSectionLeave(&service->lock);
  while (chain != nullptr) {
    JexHostRequest* r = chain;
    chain = r->stopNext;
    CancelFinish_(r, r->stopWait, nullptr);
    JexHostRequestDestroy(r);
  }
  JexCriticalSectionEnter(&service->lock);
  while (service->first != nullptr) {
    JexCriticalSectionLeave(&service->lock);
    JexSemaphoreWaitTimeout(&service->drain, INT64_MAX);
    JexCriticalSectionEnter(&service->lock);
  }
  JexCriticalSectionLeave(&service->lock);
  JexThreadPoolSetThreadCount(&service->pool, 0);
  return true;
}

void JexHostServiceAwaitCallbacks(JexHostService* service) {
  for (;;) {
    JexHostRequest* busy = nullptr;
    JexCriticalSectionEnter(&service->lock);
    for (JexHostRequest* r = service->first; r != nullptr && busy == nullptr; r = r->next) {
      JexCriticalSectionEnter(&r->lock);
      if (r->inCallback && !JexThreadIdIsCurrent(r->callbackThread))
        busy = JexHostRequestAddReference(r);
      JexCriticalSectionLeave(&r->lock);
    }
    JexCriticalSectionLeave(&service->lock);
    if (busy == nullptr) return;
    // A request in its callback has a job, which releases the completion
    // once the callback has returned.
    AwaitJob_(busy);
    JexHostRequestDestroy(busy);
  }
}

void JexHostServiceDestruct(JexHostService* service) {
  JexCriticalSectionEnter(&service->lock);
  bool stop = service->started && !service->stopped;
  JexCriticalSectionLeave(&service->lock);
  if (stop) JexHostServiceStop(service);
  JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Destructing HostService %p", (void*)service);
  JexThreadPoolDestruct(&service->pool);
  JexSemaphoreDestruct(&service->drain);
  JexCriticalSectionDestruct(&service->lock);
}

// ---------------------------------------------------------------------------
// Default service and module entry

namespace {

struct DefaultState_ {
  JexCriticalSection lock;
  bool lockMade = false;
  JexHostService service;
  JexHostService* made = nullptr;
};

DefaultState_& Default_() {
  static DefaultState_ state;
  static bool once = [] {
    state.lockMade = JexCriticalSectionConstruct(&state.lock) != nullptr;
    return true;
  }();
  (void)once;
  return state;
}

}  // namespace

JexHostService* JexHostServiceGetDefault(void) {
  DefaultState_& state = Default_();
  if (!state.lockMade) return nullptr;
  JexCriticalSectionEnter(&state.lock);
  if (state.made == nullptr) {
    if (JexHostServiceConstruct(&state.service, JexMemoryGetAllocator()) == nullptr) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "JexHostServiceConstruct failed creating default service");
    } else if (!JexHostServiceStart(&state.service)) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "JexHostServiceStart failed for default service");
      JexHostServiceDestruct(&state.service);
    } else {
      state.made = &state.service;
    }
  }
  JexHostService* service = state.made;
  JexCriticalSectionLeave(&state.lock);
  return service;
}

void JexHostAwaitDefaultCallbacks(void) {
  DefaultState_& state = Default_();
  if (!state.lockMade) return;
  JexCriticalSectionEnter(&state.lock);
  JexHostService* service = state.made;
  JexCriticalSectionLeave(&state.lock);
  if (service != nullptr) JexHostServiceAwaitCallbacks(service);
}

bool JexHostInitialize(void) { return Default_().lockMade; }

void JexHostUninitialize(void) {
  DefaultState_& state = Default_();
  if (!state.lockMade) return;
  JexCriticalSectionEnter(&state.lock);
  JexHostService* service = state.made;
  state.made = nullptr;
  JexCriticalSectionLeave(&state.lock);
  if (service != nullptr) {
    JexHostServiceStop(service);
    JexHostServiceDestruct(service);
  }
}

#undef JEX_HOSTREQUEST_CREATED
#undef JEX_HOSTREQUEST_INITIATED
#undef JEX_HOSTREQUEST_DONE
