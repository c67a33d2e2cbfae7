// TURN client: destinations and credentials, the client's endpoint
// callbacks, allocations with refresh and deallocation.
#include "jex/turn/jexturnclient.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/security/jexhash.h"
#include "jex/utils/jexutils.h"

namespace {

std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
inline JexLogCategory Category_() { return JexTurnGetLogCategory(); }

const JexTime kSecond = 1000000000;
const uint16_t kNoMethod = 0xFFFF;
// 438 answers one request is retried after; the next one fails it.
const uint8_t kStaleNonceRetries = 3;
// Retries of one request for all causes together (401 with a new realm or
// nonce, 438): the unsigned first try's 401 and a stale nonce or two take
// three at most; the next retry past this bound fails the request.
const uint8_t kRequestRetries = 4;

// Guards the links of port pairs and the even allocation's token; taken
// last, inside any allocation lock.
std::mutex g_pairLock;

struct Locked {
  JexCriticalSection* section;
  explicit Locked(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~Locked() { JexCriticalSectionLeave(section); }
};

// Pointer lists of the client and the destination.
bool ListAdd_(JexTurnAllocation*** items, JexSizeT* count, JexSizeT* capacity, JexTurnAllocation* a,
              JexAllocator* allocator) {
  if (*count == *capacity) {
    JexSizeT grown = *capacity == 0 ? 4 : *capacity * 2;
    auto* fresh = static_cast<JexTurnAllocation**>(
        JexAllocatorAllocateArray(allocator, grown, sizeof(void*)));
    if (fresh == nullptr) return false;
    if (*count != 0) memcpy(fresh, *items, *count * sizeof(void*));
    if (*items != nullptr) JexAllocatorDeallocate(allocator, *items, *capacity * sizeof(void*));
    *items = fresh;
    *capacity = grown;
  }
  (*items)[(*count)++] = a;
  return true;
}

void ListRemove_(JexTurnAllocation** items, JexSizeT* count, JexTurnAllocation* a) {
  for (JexSizeT i = 0; i < *count; ++i) {
    if (items[i] == a) {
      memmove(items + i, items + i + 1, (*count - i - 1) * sizeof(void*));
      --*count;
      return;
    }
  }
}

void ListFree_(JexTurnAllocation*** items, JexSizeT* count, JexSizeT* capacity,
               JexAllocator* allocator) {
  if (*items != nullptr) JexAllocatorDeallocate(allocator, *items, *capacity * sizeof(void*));
  *items = nullptr;
  *count = *capacity = 0;
}

// A copy of a list, walked without its lock.
struct ListCopy {
  JexTurnAllocation** items = nullptr;
  JexSizeT count = 0;
  JexAllocator* allocator = nullptr;
  bool Take(JexTurnAllocation** from, JexSizeT n, JexAllocator* a) {
    allocator = a;
    if (n == 0) return true;
    items = static_cast<JexTurnAllocation**>(JexAllocatorAllocateArray(a, n, sizeof(void*)));
    if (items == nullptr) return false;
    memcpy(items, from, n * sizeof(void*));
    count = n;
    return true;
  }
  ~ListCopy() {
    if (items != nullptr) JexAllocatorDeallocate(allocator, items, count * sizeof(void*));
  }
};

bool SetBuffer_(JexDataBuffer* b, const void* bytes, JexSizeT n, JexAllocator* allocator) {
  JexDataBuffer fresh;
  JexDataBufferConstructDefault(&fresh);
  if (n != 0) {
    if (!JexDataBufferReserveDiscard(&fresh, n, allocator)) return false;
    memcpy(fresh.data, bytes, n);
    fresh.length = n;
  }
  JexDataBufferDestruct(b);
  *b = fresh;
  return true;
}

bool SetString_(JexString* s, const char* text, JexSizeT n) {
  JexStringClear(s);
  return n == 0 || JexStringAppendCStrLen(s, text, n) != nullptr;
}

bool StringEquals_(const JexString* s, const char* text) {
  JexSizeT n = strlen(text);
  return s->length == n && (n == 0 || memcmp(s->text, text, n) == 0);
}

// Destination lock held. Recomputes the key for the current kind.
bool ComputeKey_(JexTurnDestination* d) {
  if (d->credentialKind == JEX_TURNCREDENTIALS_SHORTTERM)
    return SetBuffer_(&d->key, d->password.text, d->password.length, d->allocator);
  if (d->credentialKind != JEX_TURNCREDENTIALS_LONGTERM)
    return SetBuffer_(&d->key, nullptr, 0, d->allocator);
  JexMd5 md5;
  uint8_t digest[16];
  JexMd5Construct(&md5);
  bool ok = JexMd5Update(&md5, d->username.text, d->username.length) &&
            JexMd5Update(&md5, ":", 1) && JexMd5Update(&md5, d->realm.text, d->realm.length) &&
            JexMd5Update(&md5, ":", 1) &&
            JexMd5Update(&md5, d->password.text, d->password.length) && JexMd5Final(&md5, digest);
  JexMd5Destruct(&md5);
  ok = ok && SetBuffer_(&d->key, digest, sizeof digest, d->allocator);
  memset(digest, 0, sizeof digest);
  return ok;
}

void ClearCredentials_(JexTurnDestination* d) {
  d->credentialKind = JEX_TURNCREDENTIALS_NONE;
  JexStringClear(&d->username);
  JexStringClear(&d->password);
  SetBuffer_(&d->key, nullptr, 0, d->allocator);
  d->credentialsSet = false;
  ++d->generation;
}

// The SOFTWARE value: prefix and the library version, most significant
// byte first.
JexSizeT SoftwareText_(char* text, JexSizeT size) {
  uint32_t v = JexUtilsGetVersion();
  int n = snprintf(text, size, "Zelka SDK TURN Client %u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF,
                   (v >> 8) & 0xFF, v & 0xFF);
  return n < 0 ? 0 : (JexSizeT)n;
}

bool AddAttribute_(JexStunMessage* m, uint16_t type, const void* bytes, JexSizeT n,
                   JexAllocator* allocator, const char* constructError, const char* addError) {
  JexStunAttribute a;
  if (JexStunAttributeConstruct(&a, type, bytes, n, allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "%s", constructError);
    return false;
  }
  bool ok = JexStunMessageAddAttribute(m, &a);
  JexStunAttributeDestruct(&a);
  if (!ok) JEX_LOG_ERROR(Category_(), "%s", addError);
  return ok;
}

// Allocation lock held. USERNAME, REALM, NONCE when credentials apply,
// SOFTWARE always, MESSAGE-INTEGRITY last when signed; key receives the
// signing key (empty when unsigned).
bool AddCredentialsAndSoftware(JexTurnAllocation* a, JexStunMessage* m, JexTurnRequestInfo* record,
                               JexDataBuffer* key, bool* isSigned) {
  JexTurnDestination* d = a->destination;
  JexAllocator* al = a->allocator;
  *isSigned = false;
  bool ok = true;
  {
    Locked lock(&d->lock);
    bool apply = d->credentialsSet &&
                 (d->credentialKind == JEX_TURNCREDENTIALS_SHORTTERM ||
                  (d->credentialKind == JEX_TURNCREDENTIALS_LONGTERM && a->nonceKnown));
    if (apply) {
      JexDataBufferAssign(key, &d->key);
      ok = AddAttribute_(m, JEX_STUN_ATTRIBUTE_USERNAME, d->username.text, d->username.length, al,
                         "Could not construct STUN USERNAME attribute",
                         "Could not add STUN USERNAME attribute to message");
      if (ok && d->credentialKind == JEX_TURNCREDENTIALS_LONGTERM) {
        if (!d->realmKnown)
          JEX_LOG_WARNING(Category_(), "No REALM set for destination long-term credentials");
        else
          ok = AddAttribute_(m, JEX_STUN_ATTRIBUTE_REALM, d->realm.text, d->realm.length, al,
                             "Could not construct STUN REALM attribute",
                             "Could not add STUN REALM attribute to message");
        if (ok && !a->nonceKnown)
          JEX_LOG_WARNING(Category_(), "No NONCE set for destination long-term credentials");
        else if (ok)
          ok = AddAttribute_(m, JEX_STUN_ATTRIBUTE_NONCE, a->nonce.data, a->nonce.length, al,
                             "Could not construct STUN NONCE attribute",
                             "Could not add STUN NONCE attribute to message");
      }
      record->generation = d->generation;
      *isSigned = true;
    }
  }
  char software[64];
  JexSizeT n = SoftwareText_(software, sizeof software);
  ok = ok && AddAttribute_(m, JEX_STUN_ATTRIBUTE_SOFTWARE, software, n, al,
                           "Could not construct STUN SOFTWARE attribute",
                           "Could not add STUN SOFTWARE attribute to message");
  if (ok && *isSigned && !JexStunMessageAddMessageIntegrity(m, key->data, key->length, al)) {
    JEX_LOG_ERROR(Category_(), "Could not add STUN MESSAGE-INTEGRITY attribute to message");
    ok = false;
  }
  return ok;
}

enum ErrorOutcome { kFail, kRetry, kWait };

// Allocation lock held. Decides what a 401, 438 or other error means,
// before the bound on retries.
ErrorOutcome DecideResponseError_(JexTurnAllocation* a, JexTurnRequestInfo* record, int32_t code,
                                  const JexStunAttribute* realm, const JexStunAttribute* nonce,
                                  char* realmText, JexSizeT realmTextSize, bool isRefresh) {
  JexTurnDestination* d = a->destination;
  realmText[0] = '\0';
  Locked lock(&d->lock);
  if (code == 401) {
    bool changed = false;
    if (realm != nullptr) {
      bool same = d->realmKnown && d->realm.length == realm->rawValue.length &&
                  (d->realm.length == 0 ||
                   memcmp(d->realm.text, realm->rawValue.data, d->realm.length) == 0);
      if (!same) {
        if (!SetString_(&d->realm, reinterpret_cast<const char*>(realm->rawValue.data),
                        realm->rawValue.length))
          return kFail;
        d->realmKnown = true;
        changed = true;
      }
    } else if (d->realmKnown) {
      JexStringClear(&d->realm);
      d->realmKnown = false;
      changed = true;
    }
    int32_t kind = realm != nullptr ? JEX_TURNCREDENTIALS_LONGTERM : JEX_TURNCREDENTIALS_SHORTTERM;
    if (d->credentialKind != kind) {
      d->credentialKind = kind;
      changed = true;
    }
    if (changed && d->credentialsSet) {
      ++d->generation;
      if (!ComputeKey_(d)) return kFail;
    }
    bool nonceChanged = false;
    if (nonce != nullptr) {
      nonceChanged = !a->nonceKnown || a->nonce.length != nonce->rawValue.length ||
                     memcmp(a->nonce.data, nonce->rawValue.data, nonce->rawValue.length) != 0;
      if (!SetBuffer_(&a->nonce, nonce->rawValue.data, nonce->rawValue.length, a->allocator))
        return kFail;
      a->nonceKnown = true;
    } else {
      SetBuffer_(&a->nonce, nullptr, 0, a->allocator);
      a->nonceKnown = false;
    }
    if (d->credentialsSet && record->generation < d->generation) return kRetry;
    // A Refresh signed with current credentials but answered by 401 (the
    // server moved its nonce on) is retried once with the fresh nonce, as
    // the Allocate is after its first challenge.
    if (isRefresh && d->credentialsSet && nonceChanged && !record->retriedAfter401) return kRetry;
    if (d->realmKnown) {
      JexSizeT n = d->realm.length < realmTextSize - 1 ? d->realm.length : realmTextSize - 1;
      memcpy(realmText, d->realm.text, n);
      realmText[n] = '\0';
    }
    return kWait;
  }
  if (code == 438) {
    if (nonce == nullptr) {
      JEX_LOG_ERROR(Category_(), "Stale Nonce error response did not contain new nonce to use");
      return kFail;
    }
    // A server rotates its nonce now and then; one that hands out a fresh
    // one to every retry would keep the request going for ever.
    if (record->staleNonceRetries >= kStaleNonceRetries) {
      JEX_LOG_WARNING(Category_(),
                      "Giving up TURN request after %d Stale Nonce answers with fresh nonces",
                      (int)record->staleNonceRetries + 1);
      return kFail;
    }
    ++record->staleNonceRetries;
    if (!SetBuffer_(&a->nonce, nonce->rawValue.data, nonce->rawValue.length, a->allocator))
      return kFail;
    a->nonceKnown = true;
    return d->credentialsSet && d->realmKnown ? kRetry : kFail;
  }
  return kFail;
}

// Allocation lock held. The outcome of an error answer, with every retry
// of the request counted: past the bound a retry becomes a failure, and an
// outcome that ends the run clears the counts.
ErrorOutcome HandleGenericResponseErrors(JexTurnAllocation* a, JexTurnRequestInfo* record,
                                         int32_t code, const JexStunAttribute* realm,
                                         const JexStunAttribute* nonce, char* realmText,
                                         JexSizeT realmTextSize, bool isRefresh) {
  ErrorOutcome outcome =
      DecideResponseError_(a, record, code, realm, nonce, realmText, realmTextSize, isRefresh);
  if (outcome == kRetry && record->retries >= kRequestRetries) {
    JEX_LOG_WARNING(Category_(),
                    "Giving up TURN request after %d answers that each asked for a retry (last %d)",
                    (int)record->retries + 1, (int)code);
    outcome = kFail;
  }
  if (outcome == kRetry) {
    ++record->retries;
  } else {
    record->retries = 0;
    record->staleNonceRetries = 0;
  }
  return outcome;
}

// What a handler tells the listener once the lock is released.
struct Notice {
  bool allocateComplete = false;
  bool allocateSuccess = false;
  int32_t allocateStatus = 0;
  bool closed = false;
  int32_t closedStatus = 0;
  bool credentialsRequired = false;
  char realm[256] = "";
  bool hasRealm = false;
  bool cleanUp = false;  // the allocation reached state 7
  // Permission outcomes and channel events, raised after the lock.
  JexVector<JexIpAddress> created{nullptr, nullptr, nullptr, nullptr};
  JexVector<JexIpAddress> failed{nullptr, nullptr, nullptr, nullptr};
  bool createdRaise = false;
  bool failedRaise = false;
  struct ChannelEvent {
    JexTurnChannel* channel;  // holds a reference
    bool closed;
    bool success;
    int32_t status;
    bool stopRequest;  // its ChannelBind was outstanding
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  };
  ChannelEvent* events = nullptr;
  JexSizeT eventCount = 0;
  JexSizeT eventCapacity = 0;
  // Relay connection events, with the requests to stop and the data
  // connection to close first, outside the lock.
  enum RelayRaise { kRaiseNothing, kRaiseComplete, kRaiseClosed, kRaiseNew };
  struct RelayEvent {
    JexTurnConnection* relay;
    RelayRaise raise;
    bool success;
    int32_t status;
    JexStunConnection* close;
    bool stopConnect;
    bool stopBind;
    uint8_t connectId[JEX_STUN_TRANSACTION_HEADER_SIZE];
    uint8_t bindId[JEX_STUN_TRANSACTION_HEADER_SIZE];
  };
  RelayEvent* relayEvents = nullptr;
  JexSizeT relayEventCount = 0;
  JexSizeT relayEventCapacity = 0;
  JexAllocator* allocator = nullptr;
  ~Notice() {
    JexIpAddressVectorDestruct(&created);
    JexIpAddressVectorDestruct(&failed);
    if (events != nullptr)
      JexAllocatorDeallocate(allocator, events, eventCapacity * sizeof(ChannelEvent));
    if (relayEvents != nullptr)
      JexAllocatorDeallocate(allocator, relayEvents, relayEventCapacity * sizeof(RelayEvent));
  }
};

void EmptyRecord_(JexTurnRequestInfo* r) { r->method = kNoMethod; }

bool SendRequestMessage_(JexTurnAllocation* a, JexStunMessage* m, JexTurnRequestInfo* record,
                         uint16_t method, const char* what,
                         const char* sendError = "Could not send TURN ALLOCATE request: error #%d",
                         JexStunConnection* connection = nullptr) {
  JexDataBuffer key;
  JexDataBufferConstructDefault(&key);
  bool isSigned = false;
  bool ok = AddCredentialsAndSoftware(a, m, record, &key, &isSigned);
  if (ok) {
    record->method = method;
    memcpy(record->transactionId, m->header.data, JEX_STUN_TRANSACTION_HEADER_SIZE);
    record->owner = a;
    int32_t status = 0;
    ok = JexStunEndpointSendRequest(
        &a->client->endpoint, m, connection != nullptr ? connection : a->serverConnection,
        isSigned ? key.data : nullptr, isSigned ? key.length : 0, true, record, &status);
    if (!ok) {
      JEX_LOG_ERROR(Category_(), sendError, (int)status);
      EmptyRecord_(record);
    } else if (what != nullptr) {
      JEX_LOG_SENT(Category_(), what, (void*)a);
    }
  }
  JexDataBufferDestruct(&key);
  return ok;
}

// Allocation lock held.
bool SendAllocateRequest(JexTurnAllocation* a) {
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_ALLOCATE, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN allocate request");
    return false;
  }
  JexStunAttribute transport;
  bool ok = JexStunAttributeConstructRequestedTransport(&transport, a->relayedTransport,
                                                        a->allocator) != nullptr;
  if (!ok) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN REQUESTED-TRANSPORT attribute");
  } else {
    ok = JexStunMessageAddAttribute(&m, &transport);
    JexStunAttributeDestruct(&transport);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN REQUESTED-TRANSPORT attribute to ALLOCATE request");
  }
  if (ok && a->portPair) {
    JexStunAttribute pair;
    bool made = false;
    if (a->even) {
      made = JexStunAttributeConstructEvenPort(&pair, true, a->allocator) != nullptr;
    } else {
      uint64_t token = 0;
      bool known = false;
      {
        std::lock_guard<std::mutex> lock(g_pairLock);
        if (a->other != nullptr && a->other->reservationTokenKnown) {
          token = a->other->reservationToken;
          known = true;
        }
      }
      if (!known)
        JEX_LOG_ERROR(Category_(), "No RESERVATION-TOKEN from the even allocation of pair %p",
                      (void*)a);
      made = known &&
             JexStunAttributeConstructReservationToken(&pair, token, a->allocator) != nullptr;
    }
    if (!made) {
      JEX_LOG_ERROR(Category_(), "Could not construct TURN %s attribute",
                    a->even ? "EVEN-PORT" : "RESERVATION-TOKEN");
      ok = false;
    } else {
      ok = JexStunMessageAddAttribute(&m, &pair);
      JexStunAttributeDestruct(&pair);
      if (!ok)
        JEX_LOG_ERROR(Category_(), "Could not add TURN %s attribute to ALLOCATE request",
                      a->even ? "EVEN-PORT" : "RESERVATION-TOKEN");
    }
  }
  ok = ok &&
       SendRequestMessage_(a, &m, &a->requests[JEX_TURNREQUEST_ALLOCATE], JEX_STUN_METHOD_ALLOCATE,
                           "Sent TURN ALLOCATE request for allocation %p");
  JexStunMessageDestruct(&m);
  return ok;
}

// Allocation lock held.
bool SendRefreshRequest(JexTurnAllocation* a, bool deallocate, bool retry) {
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_REFRESH, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN refresh ALLOCATE request");
    return false;
  }
  bool ok = true;
  if (deallocate) {
    JexStunAttribute lifetime;
    ok = JexStunAttributeConstructLifetime(&lifetime, 0, a->allocator) != nullptr;
    if (!ok) {
      JEX_LOG_ERROR(Category_(), "Could not construct TURN LIFETIME attribute");
    } else {
      ok = JexStunMessageAddAttribute(&m, &lifetime);
      JexStunAttributeDestruct(&lifetime);
      if (!ok)
        JEX_LOG_ERROR(Category_(),
                      "Could not add TURN LIFETIME attribute to refresh ALLOCATE request");
    }
  }
  JexTurnRequestInfo* record =
      &a->requests[deallocate ? JEX_TURNREQUEST_DEALLOCATE : JEX_TURNREQUEST_REFRESH];
  record->deallocate = deallocate;
  record->retriedAfter401 = retry;
  ok = ok && SendRequestMessage_(a, &m, record, JEX_STUN_METHOD_REFRESH,
                                 "Sent TURN refresh ALLOCATE request for allocation %p");
  JexStunMessageDestruct(&m);
  return ok;
}

// Allocation lock held. L/2 up to 120 s, else L - 60 s; no refresh for 0.
void StartRefreshTimer_(JexTurnAllocation* a) {
  JexTime l = a->grantedLifetime;
  a->expiry = JexTimeGetCurrentMonotonicTime() + l;
  JexTime delay = l <= 120 * kSecond ? l / 2 : l - 60 * kSecond;
  if (delay > 0) JexTimerStart(&a->refreshTimer, delay);
}

bool ReadLifetime_(const JexStunMessage* m, JexTime* lifetime) {
  const JexStunAttribute* attribute = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_LIFETIME);
  if (attribute == nullptr) return false;
  *lifetime = (JexTime)attribute->uint32Value * kSecond;
  return true;
}

// An unexpected comprehension-required attribute, or 0.
uint16_t UnsupportedAttribute_(const JexStunMessage* m, const uint16_t* accepted, JexSizeT count) {
  for (const JexStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at) {
    if (at->type >= 0x8000) continue;
    bool ok = false;
    for (JexSizeT i = 0; i < count && !ok; ++i) ok = at->type == accepted[i];
    if (!ok) return at->type;
  }
  return 0;
}

const char* TransportName_(uint8_t t) { return t == 17 ? "UDP" : t == 6 ? "TCP" : "Unknown"; }

void RaiseExtra_(JexTurnAllocation* a, Notice* n);
void EndPermissionsAndChannels_(JexTurnAllocation* a, Notice* n);
void RelaysAfterAllocate_(JexTurnAllocation* a, Notice* n, bool established);
void HandleRelayResponse_(JexTurnAllocation* a, JexTurnConnection* r, JexTurnRequestInfo* record,
                          const JexStunMessage* m);
void RelayTimedOut_(JexTurnAllocation* a, JexTurnConnection* r, bool isConnect, Notice* n);
void HandleConnectionAttempt_(JexTurnAllocation* a, const JexStunMessage* m);

// The stop clean-up: leaves the lists, stops the requests and closes the
// server connection. Runs with no allocation lock held, in state 7.
void CleanUp_(JexTurnAllocation* a) {
  JexTurnClient* c = a->client;
  JexTurnDestination* d = a->destination;
  {
    Locked lock(&d->lock);
    ListRemove_(d->allocations, &d->allocationCount, a);
  }
  {
    Locked lock(&c->lock);
    ListRemove_(c->allocations, &c->allocationCount, a);
  }
  uint8_t pending[4][JEX_STUN_TRANSACTION_HEADER_SIZE];
  bool outstanding[4];
  JexStunConnection* connection;
  {
    Locked lock(&a->lock);
    for (int i = 0; i < 4; ++i) {
      outstanding[i] = a->requests[i].method != kNoMethod;
      memcpy(pending[i], a->requests[i].transactionId, JEX_STUN_TRANSACTION_HEADER_SIZE);
      EmptyRecord_(&a->requests[i]);
    }
    connection = a->serverConnection;
    a->serverConnection = nullptr;
  }
  for (int i = 0; i < 4; ++i) {
    if (!outstanding[i]) continue;
    JexDataBuffer header = {nullptr, pending[i], JEX_STUN_TRANSACTION_HEADER_SIZE, 0};
    JexStunEndpointStopRequest(&c->endpoint, &header);
  }
  JexTimerStop(&a->permissionTimer);
  if (connection != nullptr) JexStunEndpointCloseConnection(&c->endpoint, connection);
}

void HandleOtherAllocationStart(JexTurnAllocation* even, bool success, int32_t status);

void Notify_(JexTurnAllocation* a, Notice* n) {
  if (n->cleanUp) CleanUp_(a);
  JexTurnAllocationListenerPlugIn* l = *a->listener;
  if (n->credentialsRequired && l->credentialsRequired != nullptr)
    l->credentialsRequired(a->listener, a, a->destination, n->hasRealm ? n->realm : nullptr);
  // A failure never reads as status 0 (a server connection closed in
  // order, for one, has no error of its own).
  if (n->allocateComplete && !n->allocateSuccess && n->allocateStatus == JEX_SOCKETSTATUS_OK)
    n->allocateStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
  if (n->allocateComplete && l->allocateComplete != nullptr)
    l->allocateComplete(a->listener, a, n->allocateSuccess, n->allocateStatus);
  if (n->allocateComplete && a->portPair && a->even)
    HandleOtherAllocationStart(a, n->allocateSuccess, n->allocateStatus);
  RaiseExtra_(a, n);
  if (n->closed && l->allocationClosed != nullptr)
    l->allocationClosed(a->listener, a, n->closedStatus);
}

void EndRelays_(JexTurnAllocation* a, Notice* n);

void End_(JexTurnAllocation* a, Notice* n) {
  a->state = JEX_TURNALLOCATION_STATE_ENDED;
  n->cleanUp = true;
  EndPermissionsAndChannels_(a, n);
  EndRelays_(a, n);
}

bool EnterGate_(JexTurnAllocation* a) { return JexRwLockTryReadLock(&a->gate); }
void LeaveGate_(JexTurnAllocation* a) { JexRwLockReadUnlock(&a->gate); }

// Allocation lock held. A response belongs to the record when it is
// outstanding with the same transaction id; the record is emptied.
// Any answer but a 401 or a 438 ends a run of retries (those two decide
// in HandleGenericResponseErrors whether the run goes on).
bool TakeResponse_(JexTurnRequestInfo* record, const JexStunMessage* m) {
  if (record->method == kNoMethod || m->header.length != JEX_STUN_TRANSACTION_HEADER_SIZE ||
      memcmp(record->transactionId, m->header.data, JEX_STUN_TRANSACTION_HEADER_SIZE) != 0)
    return false;
  EmptyRecord_(record);
  const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
  if (JexStunMessageGetClass(m) != JEX_STUNMESSAGECLASS_ErrorResponse || error == nullptr ||
      (error->errorCode.code != 401 && error->errorCode.code != 438)) {
    record->staleNonceRetries = 0;
    record->retries = 0;
  }
  return true;
}

// Permissions and channels. Everything below that takes "a" expects the
// allocation lock held unless it says otherwise.

void Prepare_(JexTurnAllocation* a, Notice* n) {
  if (n->allocator == nullptr) n->allocator = a->allocator;
  if (n->created.allocator == nullptr) n->created.allocator = a->allocator;
  if (n->failed.allocator == nullptr) n->failed.allocator = a->allocator;
}

bool SameIp_(const JexIpAddress& x, const JexIpAddress& y) {
  return x.family == y.family && memcmp(x.address, y.address, sizeof x.address) == 0;
}

JexIpAddress IpOf_(const JexSocketAddress* s) {
  JexIpAddress ip;
  memset(&ip, 0, sizeof ip);
  ip.family = s->family;
  memcpy(ip.address, s->address, sizeof ip.address);
  return ip;
}

bool SamePeer_(const JexSocketAddress& x, const JexSocketAddress& y) {
  return x.family == y.family && x.port == y.port &&
         memcmp(x.address, y.address, sizeof x.address) == 0;
}

JexTurnPermission* FindPermission_(JexTurnAllocation* a, const JexIpAddress* ip) {
  for (JexSizeT i = 0; i < a->permissionCount; ++i)
    if (SameIp_(a->permissions[i].address, *ip)) return &a->permissions[i];
  return nullptr;
}

void CountDown_(JexTurnAllocation* a, int32_t state) {
  if (state == JEX_TURNPERMISSION_STATE_PENDING) --a->pendingPermissions;
  if (state == JEX_TURNPERMISSION_STATE_REQUESTED) --a->requestedPermissions;
  if (state == JEX_TURNPERMISSION_STATE_INSTALLED) --a->installedPermissions;
}

void ErasePermission_(JexTurnAllocation* a, JexTurnPermission* p) {
  CountDown_(a, p->state);
  JexSizeT i = (JexSizeT)(p - a->permissions);
  memmove(p, p + 1, (a->permissionCount - i - 1) * sizeof *p);
  --a->permissionCount;
}

// Finds or makes the entry and takes one reference of the kind.
JexTurnPermission* TakePermission_(JexTurnAllocation* a, const JexIpAddress* ip, bool channel) {
  JexTurnPermission* p = FindPermission_(a, ip);
  if (p == nullptr) {
    if (a->permissionCount == a->permissionCapacity) {
      JexSizeT grown = a->permissionCapacity == 0 ? 4 : a->permissionCapacity * 2;
      auto* fresh = static_cast<JexTurnPermission*>(
          JexAllocatorAllocateArray(a->allocator, grown, sizeof(JexTurnPermission)));
      if (fresh == nullptr) return nullptr;
      if (a->permissionCount != 0)
        memcpy(fresh, a->permissions, a->permissionCount * sizeof *fresh);
      if (a->permissions != nullptr)
        JexAllocatorDeallocate(a->allocator, a->permissions, a->permissionCapacity * sizeof *fresh);
      a->permissions = fresh;
      a->permissionCapacity = grown;
    }
    p = &a->permissions[a->permissionCount++];
    memset(p, 0, sizeof *p);
    p->address = *ip;
    p->state = channel ? JEX_TURNPERMISSION_STATE_CHANNELPENDING : JEX_TURNPERMISSION_STATE_PENDING;
    if (!channel) ++a->pendingPermissions;
  } else if (!channel && (p->state == JEX_TURNPERMISSION_STATE_CHANNELPENDING ||
                          p->state == JEX_TURNPERMISSION_STATE_CHANNELONLY)) {
    p->state = JEX_TURNPERMISSION_STATE_PENDING;
    ++a->pendingPermissions;
  }
  ++(channel ? p->channelReferences : p->permissionReferences);
  return p;
}

void ReleasePermission_(JexTurnAllocation* a, const JexIpAddress* ip, bool channel) {
  JexTurnPermission* p = FindPermission_(a, ip);
  if (p == nullptr) return;  // failed and erased meanwhile
  uint64_t* count = channel ? &p->channelReferences : &p->permissionReferences;
  if (*count != 0) --*count;
  if (p->channelReferences == 0 && p->permissionReferences == 0) ErasePermission_(a, p);
}

// Requested entries are failed and reported. An entry that a channel
// still holds stays, left to its ChannelBind: the channel keeps the peer's
// permission at the server.
void FailRequested_(JexTurnAllocation* a, Notice* n) {
  Prepare_(a, n);
  for (JexSizeT i = 0; i < a->permissionCount;) {
    JexTurnPermission* p = &a->permissions[i];
    if (p->state != JEX_TURNPERMISSION_STATE_REQUESTED) {
      ++i;
      continue;
    }
    if (JexIpAddressVectorPushBack(&n->failed, &p->address)) n->failedRaise = true;
    if (p->channelReferences != 0) {
      --a->requestedPermissions;
      p->state = JEX_TURNPERMISSION_STATE_CHANNELPENDING;
      p->permissionReferences = 0;
      ++i;
    } else {
      ErasePermission_(a, p);
    }
  }
}

bool SendCreatePermissionRequest(JexTurnAllocation* a) {
  if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) return false;
  if (a->pendingPermissions == 0 && a->requestedPermissions == 0 && a->installedPermissions == 0) {
    JEX_LOG_ERROR(Category_(), "SendCreatePermissions called when no permissions to send");
    return false;
  }
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CREATEPERMISSION, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN CreatePermission request");
    return false;
  }
  bool ok = true;
  for (JexSizeT i = 0; ok && i < a->permissionCount; ++i) {
    const JexTurnPermission* p = &a->permissions[i];
    if (p->state != JEX_TURNPERMISSION_STATE_PENDING &&
        p->state != JEX_TURNPERMISSION_STATE_REQUESTED &&
        p->state != JEX_TURNPERMISSION_STATE_INSTALLED)
      continue;
    JexSocketAddress peer;
    memset(&peer, 0, sizeof peer);
    peer.family = p->address.family;
    memcpy(peer.address, p->address.address, sizeof peer.address);
    JexStunAttribute at;
    if (JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &peer,
                                            &m.header, a->allocator) == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not construct TURN XOR-PEER-ADDRESS attribute");
      ok = false;
      break;
    }
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN XOR-PEER-ADDRESS attribute to CREATE-PERMISSION request");
  }
  ok = ok && SendRequestMessage_(a, &m, &a->requests[JEX_TURNREQUEST_CREATEPERMISSION],
                                 JEX_STUN_METHOD_CREATEPERMISSION,
                                 "Sent TURN CREATE-PERMISSION request for allocation %p",
                                 "Could not send TURN CREATE-PERMISSION request: error #%d");
  JexStunMessageDestruct(&m);
  // Pending entries become requested only once a request carries them, so
  // a failed send leaves nothing stranded in the requested state.
  if (ok) {
    for (JexSizeT i = 0; i < a->permissionCount; ++i) {
      JexTurnPermission* p = &a->permissions[i];
      if (p->state != JEX_TURNPERMISSION_STATE_PENDING) continue;
      p->state = JEX_TURNPERMISSION_STATE_REQUESTED;
      --a->pendingPermissions;
      ++a->requestedPermissions;
    }
  }
  return ok;
}

// After every CreatePermission outcome: pending entries go out, and when
// the outcome was no success, installed entries are refreshed again soon
// rather than left to lapse at the server.
void AfterCreatePermission_(JexTurnAllocation* a, Notice* n, bool succeeded) {
  if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED && a->pendingPermissions != 0 &&
      a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
      !SendCreatePermissionRequest(a))
    FailRequested_(a, n);
  if (!succeeded && a->installedPermissions != 0 && a->state == JEX_TURNALLOCATION_STATE_ALLOCATED)
    JexTimerStart(&a->permissionTimer, a->permissionRetryInterval);
}

void PermissionTimer_(JexTimer*, void* data) {
  auto* a = static_cast<JexTurnAllocation*>(data);
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED &&
        a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
        a->pendingPermissions + a->requestedPermissions + a->installedPermissions != 0 &&
        !SendCreatePermissionRequest(a)) {
      FailRequested_(a, &n);
      AfterCreatePermission_(a, &n, false);
    }
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

void HandleCreatePermissionResponse_(JexTurnAllocation* a, JexTurnRequestInfo* record,
                                     const JexStunMessage* m) {
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (!TakeResponse_(record, m)) return;
    bool succeeded = false;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    if (JexStunMessageGetMethod(m) != JEX_STUN_METHOD_CREATEPERMISSION) {
      JEX_LOG_WARNING(Category_(),
                      "Received response's method 0x%04x not a create permission response",
                      JexStunMessageGetMethod(m));
      FailRequested_(a, &n);
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 1);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
            bad);
        FailRequested_(a, &n);
      } else {
        succeeded = true;
        JexSizeT before = a->installedPermissions, fresh = 0;
        for (JexSizeT i = 0; i < a->permissionCount; ++i) {
          JexTurnPermission* p = &a->permissions[i];
          if (p->state != JEX_TURNPERMISSION_STATE_REQUESTED) continue;
          p->state = JEX_TURNPERMISSION_STATE_INSTALLED;
          --a->requestedPermissions;
          ++a->installedPermissions;
          ++fresh;
          if (JexIpAddressVectorPushBack(&n.created, &p->address)) n.createdRaise = true;
        }
        JexTimerStart(&a->permissionTimer, a->permissionRefreshInterval);
        const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
        JEX_LOG_INFO(
            Category_(),
            "Successful TURN CreatePermission for %zu new permissions, %zu existing permissions on %s "
            "allocation, connected over %s",
            (size_t)fresh, (size_t)before, TransportName_(a->relayedTransport),
            lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "");
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
            bad);
        FailRequested_(a, &n);
      } else if (error == nullptr) {
        JEX_LOG_WARNING(
            Category_(),
            "Received STUN CREATE-PERMISSION error response with no error code attribute");
        FailRequested_(a, &n);
      } else {
        int32_t code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to CREATE-PERMISSION: %d %.*s",
                     (int)code, (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, record, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            false);
        if (outcome == kRetry && SendCreatePermissionRequest(a)) {
          succeeded = true;  // a new request is outstanding
        } else if (outcome == kWait) {
          n.credentialsRequired = true;
          n.hasRealm = n.realm[0] != '\0';
        } else {
          FailRequested_(a, &n);
        }
      }
    } else {
      JEX_LOG_WARNING(
          Category_(),
          "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
          (unsigned)cls);
      FailRequested_(a, &n);
    }
    AfterCreatePermission_(a, &n, succeeded);
  }
  Notify_(a, &n);
}

// Channels.

void AddEvent_(JexTurnAllocation* a, Notice* n, JexTurnChannel* c, bool closed, bool success,
               int32_t status) {
  Prepare_(a, n);
  if (n->eventCount == n->eventCapacity) {
    JexSizeT grown = n->eventCapacity == 0 ? 4 : n->eventCapacity * 2;
    auto* fresh = static_cast<Notice::ChannelEvent*>(
        JexAllocatorAllocateArray(n->allocator, grown, sizeof(Notice::ChannelEvent)));
    if (fresh == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not report the outcome of TURN channel %p", (void*)c);
      return;
    }
    if (n->eventCount != 0) memcpy(fresh, n->events, n->eventCount * sizeof *fresh);
    if (n->events != nullptr)
      JexAllocatorDeallocate(n->allocator, n->events, n->eventCapacity * sizeof *fresh);
    n->events = fresh;
    n->eventCapacity = grown;
  }
  ++c->references;
  n->events[n->eventCount++] = {c, closed, success, status, false, {}};
}

// Keeps the number of a channel the server may still have bound to its
// peer (nothing is kept when memory is short: the number is then lost).
void RetireNumber_(JexTurnAllocation* a, JexTurnChannel* c) {
  if (c->number == 0 ||
      (c->state != JEX_TURNCHANNEL_STATE_BINDING && c->state != JEX_TURNCHANNEL_STATE_BOUND))
    return;
  if (a->retiredCount == a->retiredCapacity) {
    JexSizeT grown = a->retiredCapacity == 0 ? 4 : a->retiredCapacity * 2;
    auto* fresh = static_cast<JexTurnRetiredChannel*>(
        JexAllocatorAllocateArray(a->allocator, grown, sizeof(JexTurnRetiredChannel)));
    if (fresh == nullptr) return;
    if (a->retiredCount != 0) memcpy(fresh, a->retired, a->retiredCount * sizeof *fresh);
    if (a->retired != nullptr)
      JexAllocatorDeallocate(a->allocator, a->retired, a->retiredCapacity * sizeof *fresh);
    a->retired = fresh;
    a->retiredCapacity = grown;
  }
  a->retired[a->retiredCount++] = {c->peer, c->number};
}

void RemoveChannel_(JexTurnAllocation* a, JexTurnChannel* c) {
  for (JexSizeT i = 0; i < a->channelCount; ++i) {
    if (a->channels[i] != c) continue;
    memmove(a->channels + i, a->channels + i + 1,
            (a->channelCount - i - 1) * sizeof(JexTurnChannel*));
    --a->channelCount;
    break;
  }
  c->number = 0;
}

// Ends the channel: state 3, permission reference released, out of the
// indexes. Its outstanding ChannelBind id goes to *pending (the caller
// stops it without the lock).
bool EndChannel_(JexTurnAllocation* a, JexTurnChannel* c, uint8_t* pending) {
  bool outstanding = c->request.method != kNoMethod;
  if (outstanding) memcpy(pending, c->request.transactionId, JEX_STUN_TRANSACTION_HEADER_SIZE);
  EmptyRecord_(&c->request);
  if (c->holdsPermission) {
    JexIpAddress ip = IpOf_(&c->peer);
    ReleasePermission_(a, &ip, true);
    c->holdsPermission = false;
  }
  if (c->number != 0) RetireNumber_(a, c);
  c->state = JEX_TURNCHANNEL_STATE_STOPPED;
  RemoveChannel_(a, c);
  return outstanding;
}

void StopRequestId_(JexTurnAllocation* a, const uint8_t* id) {
  uint8_t copy[JEX_STUN_TRANSACTION_HEADER_SIZE];
  memcpy(copy, id, sizeof copy);
  JexDataBuffer header = {nullptr, copy, JEX_STUN_TRANSACTION_HEADER_SIZE, 0};
  JexStunEndpointStopRequest(&a->client->endpoint, &header);
}

bool SendChannelBindRequest(JexTurnAllocation* a, JexTurnChannel* c) {
  if (c->state == JEX_TURNCHANNEL_STATE_STOPPED) return false;
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CHANNELBIND, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN ChannelBind request");
    return false;
  }
  bool ok = true;
  JexStunAttribute at;
  if (JexStunAttributeConstructChannelNumber(&at, c->number, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN CHANNEL-NUMBER attribute");
    ok = false;
  } else {
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN CHANNEL-NUMBER attribute to CHANNEL-BIND request");
  }
  if (ok && JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &c->peer,
                                                &m.header, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN XOR-PEER-ADDRESS attribute");
    ok = false;
  } else if (ok) {
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN XOR-PEER-ADDRESS attribute to CHANNEL-BIND request");
  }
  // Set before the send: an answer may be read on the socket thread at
  // once. An emptied record keeps its channel.
  c->request.owner = a;
  c->request.channel = c;
  // The record is complete before the send: from then on the receive
  // thread may read it (without the allocation lock) for the response.
  ok = ok && SendRequestMessage_(a, &m, &c->request, JEX_STUN_METHOD_CHANNELBIND, nullptr,
                                 "Could not send TURN CHANNEL-BIND request: error #%d");
  JexStunMessageDestruct(&m);
  if (ok) ++c->inFlight;  // the endpoint now holds the record until it delivers
  if (ok) {
    char peer[64];
    JexSocketAddressToString(&c->peer, peer, sizeof peer);
    JEX_LOG_SENT(
        Category_(),
        "Sent TURN CHANNEL-BIND request binding %s to channel %#x for channel %p, allocation %p",
        peer, (unsigned)c->number, (void*)c, (void*)a);
  }
  return ok;
}

// The Allocate succeeded: waiting channels take their permission
// reference and bind; pending permissions go out.
void AllocationEstablished_(JexTurnAllocation* a, Notice* n) {
  for (JexSizeT i = 0; i < a->channelCount;) {
    JexTurnChannel* c = a->channels[i];
    if (c->state != JEX_TURNCHANNEL_STATE_WAITING || c->references == 0) {
      ++i;
      continue;
    }
    JexIpAddress ip = IpOf_(&c->peer);
    if (TakePermission_(a, &ip, true) != nullptr) {
      c->holdsPermission = true;
      c->state = JEX_TURNCHANNEL_STATE_BINDING;
      if (SendChannelBindRequest(a, c)) {
        ++i;
        continue;
      }
    }
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
    EndChannel_(a, c, pending);  // nothing outstanding: the send failed
    AddEvent_(a, n, c, false, false, JEX_SOCKETSTATUS_MISCELLANEOUS);
  }
  if (a->pendingPermissions != 0 &&
      a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
      !SendCreatePermissionRequest(a))
    FailRequested_(a, n);
  RelaysAfterAllocate_(a, n, true);
}

// The allocation ended: every channel ends with an event, every entry not
// yet installed is reported as failed.
void EndPermissionsAndChannels_(JexTurnAllocation* a, Notice* n) {
  while (a->channelCount != 0) {
    JexTurnChannel* c = a->channels[a->channelCount - 1];
    int32_t former = c->state;
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
    bool outstanding = EndChannel_(a, c, pending);
    if (c->references == 0) continue;  // being freed by its last release
    if (former == JEX_TURNCHANNEL_STATE_WAITING)
      AddEvent_(a, n, c, false, false, JEX_SOCKETSTATUS_MISCELLANEOUS);
    else if (former == JEX_TURNCHANNEL_STATE_BINDING)
      AddEvent_(a, n, c, false, false, JEX_SOCKETSTATUS_SHUT_DOWN);
    else if (former == JEX_TURNCHANNEL_STATE_BOUND)
      AddEvent_(a, n, c, true, false, JEX_SOCKETSTATUS_SHUT_DOWN);
    if (outstanding && n->eventCount != 0 && n->events[n->eventCount - 1].channel == c) {
      // Stopped with the notice, outside the lock.
      n->events[n->eventCount - 1].stopRequest = true;
      memcpy(n->events[n->eventCount - 1].pending, pending, sizeof pending);
    }
  }
  for (JexSizeT i = 0; i < a->permissionCount; ++i) {
    JexTurnPermission* p = &a->permissions[i];
    if (p->state == JEX_TURNPERMISSION_STATE_PENDING) {
      --a->pendingPermissions;
      ++a->requestedPermissions;
      p->state = JEX_TURNPERMISSION_STATE_REQUESTED;
    }
  }
  FailRequested_(a, n);
}

void ChannelFailed_(JexTurnAllocation* a, JexTurnChannel* c, Notice* n, int32_t status) {
  int32_t former = c->state;
  uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  EndChannel_(a, c, pending);
  if (former == JEX_TURNCHANNEL_STATE_BINDING)
    AddEvent_(a, n, c, false, false, status);
  else if (former == JEX_TURNCHANNEL_STATE_BOUND)
    AddEvent_(a, n, c, true, false, status);
}

void ChannelTimedOut_(JexTurnAllocation* a, JexTurnChannel* c, Notice* n) {
  if (c->references == 0 ||
      (c->state != JEX_TURNCHANNEL_STATE_BINDING && c->state != JEX_TURNCHANNEL_STATE_BOUND))
    return;
  ChannelFailed_(a, c, n, JEX_SOCKETSTATUS_TIMED_OUT);
}

void HandleChannelBindResponse_(JexTurnAllocation* a, JexTurnChannel* c, const JexStunMessage* m) {
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (c->references == 0 ||
        (c->state != JEX_TURNCHANNEL_STATE_BINDING && c->state != JEX_TURNCHANNEL_STATE_BOUND) ||
        !TakeResponse_(&c->request, m))
      return;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    bool failed = false;
    int32_t code = 0;
    if (JexStunMessageGetMethod(m) != JEX_STUN_METHOD_CHANNELBIND) {
      JEX_LOG_WARNING(Category_(), "Received response's method 0x%04x not a ChannelBind response",
                      JexStunMessageGetMethod(m));
      failed = true;
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 1);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CHANNEL-BIND response included unsupported non-optional attribute 0x%04x",
            bad);
        failed = true;
      } else {
        JexTimerStart(&c->refreshTimer, a->channelRefreshInterval);
        char peer[64];
        JexSocketAddressToString(&c->peer, peer, sizeof peer);
        const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
        JEX_LOG_INFO(
            Category_(), "Successful TURN ChannelBind for %s channel 0x%04x, connected over %s",
            peer, (unsigned)c->number,
            lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "");
        if (c->state == JEX_TURNCHANNEL_STATE_BINDING) {
          c->state = JEX_TURNCHANNEL_STATE_BOUND;
          JexIpAddress ip = IpOf_(&c->peer);
          JexTurnPermission* p = FindPermission_(a, &ip);
          if (p != nullptr && p->state == JEX_TURNPERMISSION_STATE_CHANNELPENDING)
            p->state = JEX_TURNPERMISSION_STATE_CHANNELONLY;
          AddEvent_(a, &n, c, false, true, 0);
        }
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CHANNEL-BIND response included unsupported non-optional attribute 0x%04x",
            bad);
        failed = true;
      } else if (error == nullptr) {
        JEX_LOG_WARNING(Category_(),
                        "Received STUN CHANNEL-BIND error response with no error code attribute");
        failed = true;
      } else {
        code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to CHANNEL-BIND: %d %.*s", (int)code,
                     (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, &c->request, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            false);
        if (outcome == kRetry) {
          if (!SendChannelBindRequest(a, c)) {
            failed = true;
            code = JEX_SOCKETSTATUS_MISCELLANEOUS;
          }
        } else if (outcome == kWait) {
          n.credentialsRequired = true;
          n.hasRealm = n.realm[0] != '\0';
        } else {
          failed = true;
        }
      }
    } else {
      JEX_LOG_WARNING(
          Category_(),
          "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
          (unsigned)cls);
      failed = true;
    }
    if (failed) ChannelFailed_(a, c, &n, code);
  }
  Notify_(a, &n);
}

void ChannelTimer_(JexTimer*, void* data) {
  auto* c = static_cast<JexTurnChannel*>(data);
  JexTurnAllocation* a = c->allocation;
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (c->references != 0 && c->state == JEX_TURNCHANNEL_STATE_BOUND &&
        c->request.method == kNoMethod && !SendChannelBindRequest(a, c))
      ChannelFailed_(a, c, &n, JEX_SOCKETSTATUS_MISCELLANEOUS);
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

// TCP relay connections. Everything below that takes "a" expects the
// allocation lock held unless it says otherwise.

Notice::RelayEvent* AddRelayEvent_(JexTurnAllocation* a, Notice* n, JexTurnConnection* r,
                                   Notice::RelayRaise raise, bool success, int32_t status) {
  Prepare_(a, n);
  if (n->relayEventCount == n->relayEventCapacity) {
    JexSizeT grown = n->relayEventCapacity == 0 ? 4 : n->relayEventCapacity * 2;
    auto* fresh = static_cast<Notice::RelayEvent*>(
        JexAllocatorAllocateArray(n->allocator, grown, sizeof(Notice::RelayEvent)));
    if (fresh == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not report the outcome of TURN connection %p", (void*)r);
      return nullptr;
    }
    if (n->relayEventCount != 0) memcpy(fresh, n->relayEvents, n->relayEventCount * sizeof *fresh);
    if (n->relayEvents != nullptr)
      JexAllocatorDeallocate(n->allocator, n->relayEvents, n->relayEventCapacity * sizeof *fresh);
    n->relayEvents = fresh;
    n->relayEventCapacity = grown;
  }
  Notice::RelayEvent* e = &n->relayEvents[n->relayEventCount++];
  memset(static_cast<void*>(e), 0, sizeof *e);
  e->relay = r;
  e->raise = raise;
  e->success = success;
  e->status = status;
  return e;
}

// Ends the relay connection: outstanding requests and the data connection
// go to the notice (stopped and closed outside the lock), state 5, out of
// the pending set. An outgoing connection that had not reached state 4
// reports its failure once; a connected one reports its close. When no
// event can be recorded, the data connection stays with the record and is
// closed when the allocation is destructed.
void EndRelay_(JexTurnAllocation* a, Notice* n, JexTurnConnection* r, int32_t status,
               bool raise = true) {
  if (r->state == JEX_TURNCONNECTION_STATE_ENDED) return;
  int32_t former = r->state;
  Notice::RelayRaise what = Notice::kRaiseNothing;
  if (raise && !r->reported && former == JEX_TURNCONNECTION_STATE_CONNECTED)
    what = Notice::kRaiseClosed;
  else if (raise && !r->reported && !r->incoming)
    what = Notice::kRaiseComplete;
  if (what != Notice::kRaiseNothing || former == JEX_TURNCONNECTION_STATE_CONNECTED)
    r->reported = true;
  r->state = JEX_TURNCONNECTION_STATE_ENDED;
  r->pending = false;
  Notice::RelayEvent* e = AddRelayEvent_(a, n, r, what, false, status);
  if (e == nullptr) {
    EmptyRecord_(&r->connectRequest);
    EmptyRecord_(&r->bindRequest);
    return;
  }
  if ((e->stopConnect = r->connectRequest.method != kNoMethod))
    memcpy(e->connectId, r->connectRequest.transactionId, sizeof e->connectId);
  if ((e->stopBind = r->bindRequest.method != kNoMethod))
    memcpy(e->bindId, r->bindRequest.transactionId, sizeof e->bindId);
  EmptyRecord_(&r->connectRequest);
  EmptyRecord_(&r->bindRequest);
  e->close = r->dataConnection;
  r->dataConnection = nullptr;
}

bool AddConnectionId_(JexTurnAllocation* a, JexStunMessage* m, uint32_t id) {
  JexStunAttribute at;
  if (JexStunAttributeConstructConnectionId(&at, id, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN CONNECTION-ID attribute");
    return false;
  }
  bool ok = JexStunMessageAddAttribute(m, &at);
  JexStunAttributeDestruct(&at);
  if (!ok) JEX_LOG_ERROR(Category_(), "Could not add TURN CONNECTION-ID attribute to request");
  return ok;
}

bool SendConnectRequest(JexTurnAllocation* a, JexTurnConnection* r) {
  if (r->state == JEX_TURNCONNECTION_STATE_ENDED) return false;
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CONNECT, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN Connect request");
    return false;
  }
  bool ok = true;
  JexStunAttribute at;
  if (JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &r->peer,
                                          &m.header, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN XOR-PEER-ADDRESS attribute");
    ok = false;
  } else {
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN XOR-PEER-ADDRESS attribute to CONNECT request");
  }
  r->connectRequest.owner = a;
  r->connectRequest.relay = r;
  ok = ok && SendRequestMessage_(a, &m, &r->connectRequest, JEX_STUN_METHOD_CONNECT, nullptr,
                                 "Could not send TURN CONNECT request: error #%d");
  JexStunMessageDestruct(&m);
  if (ok) {
    r->state = JEX_TURNCONNECTION_STATE_CONNECTING;
    char peer[64];
    JexSocketAddressToString(&r->peer, peer, sizeof peer);
    JEX_LOG_SENT(Category_(),
                 "Sent TURN CONNECT request connecting to %s for connection %p, allocation %p",
                 peer, (void*)r, (void*)a);
  }
  return ok;
}

bool SendConnectionBindRequest(JexTurnAllocation* a, JexTurnConnection* r) {
  if (r->state == JEX_TURNCONNECTION_STATE_ENDED || r->dataConnection == nullptr) return false;
  r->state = JEX_TURNCONNECTION_STATE_BINDING;
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CONNECTIONBIND, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN ConnectionBind request");
    return false;
  }
  r->bindRequest.owner = a;
  r->bindRequest.relay = r;
  bool ok = AddConnectionId_(a, &m, r->connectionId) &&
            SendRequestMessage_(a, &m, &r->bindRequest, JEX_STUN_METHOD_CONNECTIONBIND, nullptr,
                                "Could not send TURN CONNECTION-BIND request: error #%d",
                                r->dataConnection);
  JexStunMessageDestruct(&m);
  return ok;
}

// State 2: opens the data connection and, when it is connected at once,
// sends the ConnectionBind. False on failure (status in *status).
bool OpenTurnDataConnection(JexTurnAllocation* a, JexTurnConnection* r, int32_t* status) {
  int32_t connectState = 0;
  JexSocketStatus socketStatus = JEX_SOCKETSTATUS_OK;
  r->state = JEX_TURNCONNECTION_STATE_OPENING;
  r->dataConnection = JexStunEndpointOpenConnection(
      &a->client->endpoint, &a->destination->serverAddress, &r->framer.framer, &r->connectionKind,
      &connectState, &socketStatus);
  if (r->dataConnection == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error opening transport connection for TURN data connection %p",
                  (void*)r);
    *status = socketStatus != JEX_SOCKETSTATUS_OK ? socketStatus : JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  if (connectState == JEX_TRANSPORT_CONNECTSTATE_CONNECTING) return true;
  if (SendConnectionBindRequest(a, r)) return true;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  return false;
}

// The Allocate outcome reaches the connections made before it.
void RelaysAfterAllocate_(JexTurnAllocation* a, Notice* n, bool established) {
  for (JexSizeT i = 0; i < a->relayCount; ++i) {
    JexTurnConnection* r = a->relays[i];
    if (r->state != JEX_TURNCONNECTION_STATE_WAITING) continue;
    if (!established)
      EndRelay_(a, n, r, 437);
    else if (!SendConnectRequest(a, r))
      EndRelay_(a, n, r, 400);
  }
}

// The allocation ended: every relay connection ends; those still waiting
// for the Allocate hear 437, the others 28.
void EndRelays_(JexTurnAllocation* a, Notice* n) {
  for (JexSizeT i = 0; i < a->relayCount; ++i) {
    JexTurnConnection* r = a->relays[i];
    EndRelay_(a, n, r,
              r->state == JEX_TURNCONNECTION_STATE_WAITING ? 437 : JEX_SOCKETSTATUS_MISCELLANEOUS);
  }
}

// A response to a Connect or ConnectionBind of relay connection r.
void HandleRelayResponse_(JexTurnAllocation* a, JexTurnConnection* r, JexTurnRequestInfo* record,
                          const JexStunMessage* m) {
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    bool isConnect = record == &r->connectRequest;
    int32_t wanted = isConnect ? JEX_TURNCONNECTION_STATE_CONNECTING
                               : JEX_TURNCONNECTION_STATE_BINDING;
    if (r->state != wanted || !TakeResponse_(record, m)) return;
    const char* name = isConnect ? "CONNECT" : "CONNECTION-BIND";
    uint16_t method = isConnect ? JEX_STUN_METHOD_CONNECT : JEX_STUN_METHOD_CONNECTIONBIND;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    bool failed = false, waiting = false, retrying = false;
    int32_t code = 0;
    const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
    const char* lowerName =
        lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "";
    char peer[64];
    JexSocketAddressToString(&r->peer, peer, sizeof peer);
    if (JexStunMessageGetMethod(m) != method) {
      JEX_LOG_WARNING(Category_(),
                      isConnect ? "Received response's method 0x%04x not a Connect response"
                                : "Received response's method 0x%04x not a ConnectionBind response",
                      JexStunMessageGetMethod(m));
      failed = true;
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      const JexStunAttribute* id = nullptr;
      for (const JexStunAttribute* at = m->attributes.begin; at != m->attributes.end && !failed;
           ++at) {
        if (at->type == JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY || at->type >= 0x8000) continue;
        if (isConnect && at->type == JEX_STUN_ATTRIBUTE_CONNECTION_ID) {
          if (id != nullptr) {
            JEX_LOG_WARNING(Category_(),
                            "Received CONNECT response included duplicate CONNECTION-ID attribute");
            failed = true;
          }
          id = at;
          continue;
        }
        JEX_LOG_WARNING(Category_(),
                        "Received %s response included unsupported non-optional attribute 0x%04x",
                        name, (unsigned)at->type);
        failed = true;
      }
      if (!failed && isConnect && id == nullptr) {
        JEX_LOG_WARNING(Category_(),
                        "Received CONNECT response did not include CONNECTION-ID attribute");
        failed = true;
      } else if (!failed && isConnect && id->rawValue.length != 4) {
        JEX_LOG_WARNING(Category_(),
                        "Received CONNECT response has a malformed CONNECTION-ID attribute");
        failed = true;
      }
      if (!failed && isConnect) {
        r->connectionId = id->uint32Value;
        JEX_LOG_INFO(Category_(),
                     "Successful TURN Connect for %s connection 0x%08x, connected over %s",
                     TransportName_(a->relayedTransport), (unsigned)r->connectionId, lowerName);
        int32_t status = 0;
        if (!OpenTurnDataConnection(a, r, &status)) {
          failed = true;
          code = status;
        }
      } else if (!failed) {
        JEX_LOG_INFO(Category_(),
                     "Successful TURN ConnectionBind for %s connection 0x%08x, connected over %s",
                     TransportName_(a->relayedTransport), (unsigned)r->connectionId, lowerName);
        r->state = JEX_TURNCONNECTION_STATE_CONNECTED;
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      if (bad != 0) {
        JEX_LOG_WARNING(Category_(),
                        "Received %s response included unsupported non-optional attribute 0x%04x",
                        name, bad);
        failed = true;
      } else if (error == nullptr) {
        JEX_LOG_WARNING(Category_(), "Received STUN %s error response with no error code attribute",
                        name);
        failed = true;
      } else {
        code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to %s: %d %.*s", name, (int)code,
                     (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, record, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            false);
        if (outcome == kRetry) {
          retrying = isConnect ? SendConnectRequest(a, r) : SendConnectionBindRequest(a, r);
          if (!retrying) failed = true;
        } else if (outcome == kWait) {
          waiting = true;
          n.credentialsRequired = true;
          n.hasRealm = n.realm[0] != '\0';
        } else {
          failed = true;
        }
      }
    } else {
      JEX_LOG_WARNING(
          Category_(),
          "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
          (unsigned)cls);
      failed = true;
    }
    if (failed) {
      EndRelay_(a, &n, r, code);
    } else if (!isConnect && !retrying && !waiting) {
      // Bound: every later byte on the data connection is the peer's.
      r->framer.passThrough = true;
      JexStunEndpointSetConnectionDataOnly(&a->client->endpoint, r->dataConnection, true);
      bool wasPending = r->pending;
      r->pending = false;
      if (!r->incoming || wasPending) {
        r->reported = true;
        AddRelayEvent_(a, &n, r, r->incoming ? Notice::kRaiseNew : Notice::kRaiseComplete, true, 0);
      }
    }
  }
  Notify_(a, &n);
}

void RelayTimedOut_(JexTurnAllocation* a, JexTurnConnection* r, bool isConnect, Notice* n) {
  if (isConnect && r->state == JEX_TURNCONNECTION_STATE_CONNECTING)
    EndRelay_(a, n, r, JEX_SOCKETSTATUS_TIMED_OUT);
  else if (!isConnect && r->state == JEX_TURNCONNECTION_STATE_BINDING)
    EndRelay_(a, n, r, 0);
}

// A new record for the peer, state 0, listed with the allocation.
JexTurnConnection* NewRelay_(JexTurnAllocation* a, const JexSocketAddress* peer) {
  // Records stay until the allocation goes: a server that keeps announcing
  // connections cannot make the allocation grow without end.
  if (a->relayCount >= JEX_TURN_MAX_RELAY_CONNECTIONS) {
    JEX_LOG_WARNING(Category_(), "TURN allocation %p already has %zu connections", (void*)a,
                    (size_t)a->relayCount);
    return nullptr;
  }
  if (a->relayCount == a->relayCapacity) {
    JexSizeT grown = a->relayCapacity == 0 ? 4 : a->relayCapacity * 2;
    auto* fresh = static_cast<JexTurnConnection**>(
        JexAllocatorAllocateArray(a->allocator, grown, sizeof(void*)));
    if (fresh == nullptr) return nullptr;
    if (a->relayCount != 0) memcpy(fresh, a->relays, a->relayCount * sizeof(void*));
    if (a->relays != nullptr)
      JexAllocatorDeallocate(a->allocator, a->relays, a->relayCapacity * sizeof(void*));
    a->relays = fresh;
    a->relayCapacity = grown;
  }
  auto* r = static_cast<JexTurnConnection*>(
      JexAllocatorAllocate(a->allocator, sizeof(JexTurnConnection)));
  if (r == nullptr) return nullptr;
  memset(static_cast<void*>(r), 0, sizeof *r);
  if (JexTurnStreamFramerConstruct(&r->framer, a->allocator) == nullptr) {
    JexAllocatorDeallocate(a->allocator, r, sizeof *r);
    return nullptr;
  }
  r->state = JEX_TURNCONNECTION_STATE_WAITING;
  r->allocation = a;
  r->connectionId = 0xFFFFFFFFu;
  r->peer = *peer;
  r->connectionKind = 1;
  EmptyRecord_(&r->connectRequest);
  EmptyRecord_(&r->bindRequest);
  r->connectRequest.owner = r->bindRequest.owner = a;
  r->connectRequest.relay = r->bindRequest.relay = r;
  r->allocator = a->allocator;
  a->relays[a->relayCount++] = r;
  return r;
}

// A ConnectionAttempt indication on the server connection.
void HandleConnectionAttempt_(JexTurnAllocation* a, const JexStunMessage* m) {
  const JexStunAttribute* peer = nullptr;
  const JexStunAttribute* id = nullptr;
  for (const JexStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at) {
    if (at->type == JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS) {
      if (peer == nullptr) peer = at;
    } else if (at->type == JEX_STUN_ATTRIBUTE_CONNECTION_ID) {
      if (id == nullptr) id = at;
    } else if (at->type != JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000) {
      JEX_LOG_WARNING(
          Category_(),
          "Received CONNECTION-ATTEMPT indication included unsupported non-optional attribute 0x%04x",
          (unsigned)at->type);
      return;
    }
  }
  if (peer == nullptr) {
    JEX_LOG_WARNING(
        Category_(),
        "Received CONNECTION-ATTEMPT indication did not include XOR-PEER-ADDRESS attribute.");
    return;
  }
  if (id == nullptr || id->rawValue.length != 4) {
    JEX_LOG_WARNING(
        Category_(),
        "Received CONNECTION-ATTEMPT indication did not include CONNECTION-ID attribute.");
    return;
  }
  char text[64];
  JexSocketAddressToString(&peer->address, text, sizeof text);
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (a->relayedTransport != JEX_TURN_TRANSPORT_TCP ||
        a->state != JEX_TURNALLOCATION_STATE_ALLOCATED) {
      JEX_LOG_INFO(Category_(),
                   "Ignoring CONNECTION-ATTEMPT indication from %s in allocation state %d", text,
                   (int)a->state);
      return;
    }
    JEX_LOG_INFO(Category_(),
                 "Received CONNECTION-ATTEMPT indication from %s, creating data channel", text);
    JexTurnConnection* r = NewRelay_(a, &peer->address);
    if (r == nullptr) {
      JEX_LOG_ERROR(Category_(), "Error inserting TURN connection into pending connections list");
      return;
    }
    r->incoming = true;
    r->pending = true;
    r->connectionId = id->uint32Value;
    int32_t status = 0;
    if (!OpenTurnDataConnection(a, r, &status)) EndRelay_(a, &n, r, status);
  }
  Notify_(a, &n);
}

void RaiseExtra_(JexTurnAllocation* a, Notice* n) {
  for (JexSizeT i = 0; i < n->eventCount; ++i)
    if (n->events[i].stopRequest) StopRequestId_(a, n->events[i].pending);
  JexTurnAllocationListenerPlugIn* l = *a->listener;
  if (n->createdRaise && l->permissionCreated != nullptr)
    l->permissionCreated(a->listener, a, &n->created, true);
  if (n->failedRaise && l->permissionCreated != nullptr)
    l->permissionCreated(a->listener, a, &n->failed, false);
  for (JexSizeT i = 0; i < n->eventCount; ++i) {
    Notice::ChannelEvent* e = &n->events[i];
    if (e->closed && l->channelClosed != nullptr)
      l->channelClosed(a->listener, a, e->channel, e->status);
    else if (!e->closed && l->channelBindComplete != nullptr)
      l->channelBindComplete(a->listener, a, e->channel, e->success, e->status);
  }
  JexSizeT count = n->eventCount;
  n->eventCount = 0;
  for (JexSizeT i = 0; i < count; ++i) JexTurnChannelRelease(n->events[i].channel);
  JexSizeT relays = n->relayEventCount;
  n->relayEventCount = 0;
  for (JexSizeT i = 0; i < relays; ++i) {
    Notice::RelayEvent* e = &n->relayEvents[i];
    if (e->stopConnect) StopRequestId_(a, e->connectId);
    if (e->stopBind) StopRequestId_(a, e->bindId);
    if (e->close != nullptr) JexStunEndpointCloseConnection(&a->client->endpoint, e->close);
  }
  for (JexSizeT i = 0; i < relays; ++i) {
    Notice::RelayEvent* e = &n->relayEvents[i];
    if (e->raise == Notice::kRaiseComplete && l->relayConnectComplete != nullptr) {
      l->relayConnectComplete(a->listener, a, e->relay, e->success, e->status);
    } else if (e->raise == Notice::kRaiseClosed && l->relayConnectionClosed != nullptr) {
      l->relayConnectionClosed(a->listener, a, e->relay, e->status);
    } else if (e->raise == Notice::kRaiseNew) {
      void* kept = l->newRelayConnection != nullptr
                       ? l->newRelayConnection(a->listener, a, e->relay)
                       : nullptr;
      if (kept == nullptr) {
        JEX_LOG_INFO(Category_(), "Incoming TURN connection %p refused", (void*)e->relay);
        JexTurnConnectionClose(e->relay);
      } else {
        Locked lock(&a->lock);
        e->relay->userData = kept;
        ++e->relay->references;  // the listener's
      }
    }
  }
}

// Relay data the allocation cannot take may come by the thousand (a peer
// without a permission keeps sending, a channel has ended): the first of a
// kind is logged, every one counted. Allocation lock held.
const char kFloodNote[] = " (the allocation counts further ones without logging them)";
bool FirstOfFlood_(uint64_t* dropped) { return ++*dropped == 1; }

void HandleChannelData_(JexTurnAllocation* a, const uint8_t* bytes, JexSizeT length,
                        const JexSocketPacketInfo* packetInfo) {
  uint16_t number;
  const uint8_t* payload;
  JexSizeT payloadLength;
  if (length < 4 || !JexTurnParseChannelData(bytes, length, &number, &payload, &payloadLength)) {
    bool first;
    {
      Locked lock(&a->lock);
      first = FirstOfFlood_(&a->channelDataDropped);
    }
    if (first && length < 4)
      JEX_LOG_INFO(Category_(),
                   "Received non-stun packet has length %zu, too short to be ChannelData message.%s",
                   (size_t)length, kFloodNote);
    else if (first)
      JEX_LOG_INFO(
          Category_(),
          "Received ChannelData message has length %zu, but internal length field specifies %u.%s",
          (size_t)length, (unsigned)((bytes[2] << 8) | bytes[3]), kFloodNote);
    return;
  }
  JexTurnChannel* found = nullptr;
  JexSocketAddress peer;
  {
    Locked lock(&a->lock);
    JexTurnChannel* c = nullptr;
    for (JexSizeT i = 0; i < a->channelCount && c == nullptr; ++i)
      if (a->channels[i]->number == number) c = a->channels[i];
    if (c != nullptr && c->references != 0 &&
        (c->state == JEX_TURNCHANNEL_STATE_BINDING || c->state == JEX_TURNCHANNEL_STATE_BOUND)) {
      ++c->references;
      found = c;
      peer = c->peer;
    } else if (FirstOfFlood_(&a->channelDataDropped)) {
      if (c == nullptr)
        JEX_LOG_INFO(Category_(), "Received ChannelData for unknown channel 0x%04x%s",
                     (unsigned)number, kFloodNote);
      else if (c->references == 0)
        JEX_LOG_INFO(Category_(), "Received ChannelData for expired channel 0x%04x%s",
                     (unsigned)number, kFloodNote);
      else
        JEX_LOG_INFO(Category_(), "Received ChannelData for channel 0x%04x in state %d%s",
                     (unsigned)number, (int)c->state, kFloodNote);
    }
  }
  if (found == nullptr) return;
  JexTurnAllocationListenerPlugIn* l = *a->listener;
  if (l->dataReceived != nullptr)
    l->dataReceived(a->listener, a, payload, payloadLength, found, &peer, packetInfo);
  JexTurnChannelRelease(found);
}

void HandleDataIndication_(JexTurnAllocation* a, const JexStunMessage* m,
                           const JexSocketPacketInfo* packetInfo) {
  const JexStunAttribute* data = nullptr;
  const JexStunAttribute* peerAttribute = nullptr;
  for (const JexStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at) {
    if (at->type == JEX_STUN_ATTRIBUTE_DATA) {
      if (data == nullptr) data = at;
    } else if (at->type == JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS) {
      if (peerAttribute == nullptr) peerAttribute = at;
    } else if (at->type != JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000) {
      JEX_LOG_WARNING(Category_(),
                      "Received DATA indication included unsupported non-optional attribute 0x%04x",
                      (unsigned)at->type);
      return;
    }
  }
  if (data == nullptr) {
    JEX_LOG_WARNING(Category_(), "Received DATA indication did not include DATA attribute.");
    return;
  }
  if (peerAttribute == nullptr) {
    JEX_LOG_WARNING(Category_(),
                    "Received DATA indication did not include XOR-PEER-ADDRESS attribute.");
    return;
  }
  JexSocketAddress peer = peerAttribute->address;
  {
    Locked lock(&a->lock);
    JexIpAddress ip = IpOf_(&peer);
    if (FindPermission_(a, &ip) == nullptr) {
      if (FirstOfFlood_(&a->unpermittedDropped)) {
        char text[64];
        JexSocketAddressToString(&peer, text, sizeof text);
        JEX_LOG_WARNING(
            Category_(),
            "Ignoring received DATA indication: no permission installed for XOR-PEER-ADDRESS %s%s",
            text, kFloodNote);
      }
      return;
    }
  }
  JexTurnAllocationListenerPlugIn* l = *a->listener;
  if (l->dataReceived != nullptr)
    l->dataReceived(a->listener, a, data->rawValue.data, data->rawValue.length, nullptr, &peer,
                    packetInfo);
}

// The status a refused Allocate reports: the server's error code, or a
// protocol failure when the answer has none a client can act on (never 0,
// which reads as success).
int32_t RefusalStatus_(const JexStunAttribute* error) {
  if (error == nullptr || error->errorCode.code < 300 || error->errorCode.code > 699)
    return JEX_SOCKETSTATUS_MISCELLANEOUS;
  return error->errorCode.code;
}

void HandleAllocateResponse_(JexTurnAllocation* a, JexTurnRequestInfo* record,
                             const JexStunMessage* m) {
  Notice n;
  n.allocator = a->allocator;
  {
    Locked lock(&a->lock);
    if (a->state != JEX_TURNALLOCATION_STATE_ALLOCATING || !TakeResponse_(record, m)) return;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    if (JexStunMessageGetMethod(m) != JEX_STUN_METHOD_ALLOCATE) {
      JEX_LOG_WARNING(Category_(), "Received response's method 0x%04x not an allocate response",
                      JexStunMessageGetMethod(m));
      End_(a, &n);
      n.allocateComplete = true;
      n.allocateStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      static const uint16_t kAccepted[] = {
          JEX_STUN_ATTRIBUTE_LIFETIME, JEX_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS,
          JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, JEX_STUN_ATTRIBUTE_RESERVATION_TOKEN,
          JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 5);
      const JexStunAttribute* relayed =
          JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_XOR_RELAYED_ADDRESS);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received allocation response included unsupported non-optional attribute 0x%04x", bad);
        End_(a, &n);
        n.allocateComplete = true;
        n.allocateStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
      } else if (relayed == nullptr) {
        // A success that names no relayed address leaves the socket nothing
        // to send from or to announce: the Allocate has failed.
        JEX_LOG_WARNING(Category_(),
                        "Received ALLOCATE Success response did not include XOR-RELAYED-ADDRESS "
                        "attribute; the allocation failed.");
        End_(a, &n);
        n.allocateComplete = true;
        n.allocateStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
      } else {
        if (!ReadLifetime_(m, &a->grantedLifetime)) {
          JEX_LOG_WARNING(
              Category_(),
              "Received ALLOCATE Success response did not include LIFETIME attribute; assuming 10 minutes.");
          a->grantedLifetime = 600 * kSecond;
        }
        const JexStunAttribute* mapped =
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS);
        a->relayedKnown = true;
        a->relayedAddress = relayed->address;
        if ((a->mappedKnown = mapped != nullptr)) a->mappedAddress = mapped->address;
        const JexStunAttribute* token =
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_RESERVATION_TOKEN);
        if (token != nullptr && token->rawValue.length == 8) {
          std::lock_guard<std::mutex> lock(g_pairLock);
          a->reservationToken = token->uint64Value;
          a->reservationTokenKnown = true;
        }
        StartRefreshTimer_(a);
        char relayedText[64] = "missing", mappedText[64] = "missing";
        if (a->relayedKnown)
          JexSocketAddressToString(&a->relayedAddress, relayedText, sizeof relayedText);
        if (a->mappedKnown)
          JexSocketAddressToString(&a->mappedAddress, mappedText, sizeof mappedText);
        const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
        JEX_LOG_INFO(
            Category_(),
            "Successful TURN Allocation for %s socket, connected over %s: relayed address %s, mapped address "
            "%s, lifetime %lld s",
            TransportName_(a->relayedTransport),
            lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "",
            relayedText, mappedText, (long long)(a->grantedLifetime / kSecond));
        a->state = JEX_TURNALLOCATION_STATE_ALLOCATED;
        n.allocateComplete = true;
        n.allocateSuccess = true;
        AllocationEstablished_(a, &n);
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received allocation response included unsupported non-optional attribute 0x%04x", bad);
        End_(a, &n);
        n.allocateComplete = true;
        n.allocateStatus = RefusalStatus_(error);
      } else if (error == nullptr) {
        JEX_LOG_WARNING(Category_(),
                        "Received STUN ALLOCATE error response with no error code attribute");
        End_(a, &n);
        n.allocateComplete = true;
        n.allocateStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
      } else {
        int32_t code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to ALLOCATE: %d %.*s", (int)code,
                     (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, record, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            false);
        if (outcome == kRetry && SendAllocateRequest(a)) {
          // a new Allocate is outstanding in state 3
        } else if (outcome == kWait) {
          a->state = JEX_TURNALLOCATION_STATE_WAITCREDENTIALS;
          n.credentialsRequired = true;
          n.hasRealm = n.realm[0] != '\0';
        } else {
          End_(a, &n);
          n.allocateComplete = true;
          n.allocateStatus = outcome == kRetry ? JEX_SOCKETSTATUS_MISCELLANEOUS
                                               : RefusalStatus_(error);
        }
      }
    } else {
      JEX_LOG_WARNING(
          Category_(),
          "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
          (unsigned)cls);
      End_(a, &n);
      n.allocateComplete = true;
      n.allocateStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
    }
  }
  Notify_(a, &n);
}

void HandleRefreshResponse_(JexTurnAllocation* a, JexTurnRequestInfo* record,
                            const JexStunMessage* m) {
  Notice n;
  {
    Locked lock(&a->lock);
    if ((a->state != JEX_TURNALLOCATION_STATE_ALLOCATED &&
         a->state != JEX_TURNALLOCATION_STATE_STOPPING) ||
        !TakeResponse_(record, m))
      return;
    bool deallocate = record->deallocate;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    if (JexStunMessageGetMethod(m) != JEX_STUN_METHOD_REFRESH) {
      JEX_LOG_WARNING(Category_(), "Received response's method 0x%04x not a refresh response",
                      JexStunMessageGetMethod(m));
      End_(a, &n);
      n.closed = true;
    } else if (deallocate && cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      End_(a, &n);
      n.closed = true;
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_LIFETIME,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 2);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received refresh response included unsupported non-optional attribute 0x%04x", bad);
        End_(a, &n);
        n.closed = true;
      } else {
        if (!ReadLifetime_(m, &a->grantedLifetime)) {
          JEX_LOG_WARNING(
              Category_(),
              "Received REFRESH Success response did not include LIFETIME attribute; assuming 10 minutes.");
          a->grantedLifetime = 600 * kSecond;
        }
        a->refreshWaitsForCredentials = false;
        StartRefreshTimer_(a);
        const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
        JEX_LOG_INFO(
            Category_(),
            "Successful TURN Refresh for %s socket, connected over %s: lifetime %lld s",
            TransportName_(a->relayedTransport),
            lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "",
            (long long)(a->grantedLifetime / kSecond));
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      if (bad != 0 || error == nullptr) {
        if (bad != 0)
          JEX_LOG_WARNING(
              Category_(),
              "Received REFRESH response included unsupported non-optional attribute 0x%04x", bad);
        else
          JEX_LOG_WARNING(Category_(),
                          "Received STUN refresh error response with no error code attribute");
        End_(a, &n);
        n.closed = true;
      } else {
        int32_t code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to REFRESH: %d %.*s", (int)code,
                     (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        bool wasRetry = record->retriedAfter401;
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, record, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            !deallocate);
        if (outcome == kRetry && SendRefreshRequest(a, deallocate, code == 401 || wasRetry)) {
          // the same kind of Refresh is outstanding again
        } else if (outcome == kWait && !deallocate) {
          // No credentials to answer with: the relay stays until its
          // lifetime ends; the refresh timer then reports the loss unless
          // new credentials let a Refresh through first.
          a->refreshWaitsForCredentials = true;
          JexTimerStartAbsolute(&a->refreshTimer, a->expiry > 0 ? a->expiry : 1);
          n.credentialsRequired = true;
          n.hasRealm = n.realm[0] != '\0';
        } else {
          End_(a, &n);
          n.closed = true;
          n.closedStatus = outcome == kRetry ? JEX_SOCKETSTATUS_MISCELLANEOUS : code;
        }
      }
    } else {
      JEX_LOG_WARNING(
          Category_(),
          "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
          (unsigned)cls);
      End_(a, &n);
      n.closed = true;
    }
  }
  Notify_(a, &n);
}

void HandleTimeOut_(JexTurnAllocation* a, JexTurnRequestInfo* record) {
  Notice n;
  n.allocator = a->allocator;
  {
    Locked lock(&a->lock);
    if (record->method == kNoMethod) return;
    uint16_t method = record->method;
    EmptyRecord_(record);
    record->retries = 0;  // a time-out ends the run of retries
    record->staleNonceRetries = 0;
    if (record->relay != nullptr) {
      RelayTimedOut_(a, record->relay, record == &record->relay->connectRequest, &n);
    } else if (record->channel != nullptr) {
      ChannelTimedOut_(a, record->channel, &n);
    } else if (method == JEX_STUN_METHOD_CREATEPERMISSION) {
      JEX_LOG_INFO(Category_(), "CreatePermission request failed");
      FailRequested_(a, &n);
      AfterCreatePermission_(a, &n, false);
    } else if (method == JEX_STUN_METHOD_ALLOCATE &&
               a->state == JEX_TURNALLOCATION_STATE_ALLOCATING) {
      JEX_LOG_INFO(Category_(), "Allocation request failed");
      End_(a, &n);
      n.allocateComplete = true;
      n.allocateStatus = JEX_SOCKETSTATUS_TIMED_OUT;
    } else if (method == JEX_STUN_METHOD_REFRESH &&
               (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED ||
                a->state == JEX_TURNALLOCATION_STATE_STOPPING)) {
      JEX_LOG_INFO(Category_(), "Refresh request failed");
      End_(a, &n);
      n.closed = true;
      n.closedStatus = JEX_SOCKETSTATUS_TIMED_OUT;
    }
  }
  Notify_(a, &n);
}

void RefreshTimer_(JexTimer*, void* data) {
  auto* a = static_cast<JexTurnAllocation*>(data);
  if (!EnterGate_(a)) return;
  Notice n;
  {
    Locked lock(&a->lock);
    if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED) {
      if (a->refreshWaitsForCredentials) {
        JEX_LOG_WARNING(Category_(),
                        "TURN allocation %p: lifetime ended while waiting for credentials",
                        (void*)a);
        End_(a, &n);
        n.closed = true;
        n.closedStatus = 401;
      } else if (!SendRefreshRequest(a, false, false)) {
        End_(a, &n);
        n.closed = true;
        n.closedStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
      }
    }
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

// The socket address a STUN connection's transport connection talks to.
bool RemoteSocketAddress_(JexStunConnection* c, JexSocketAddress* out) {
  if (c == nullptr || c->connection == nullptr || *c->connection == nullptr ||
      (*c->connection)->getRemoteAddress == nullptr)
    return false;
  JexTransportAddress remote;
  if (!(*c->connection)->getRemoteAddress(c->connection, &remote)) return false;
  const JexSocketAddress* s = JexTransportAddressGetSocketAddress(&remote);
  bool ok = s != nullptr;
  if (ok) *out = *s;
  JexTransportAddressDestruct(&remote);
  return ok;
}

// Allocation lock held. Opens the server connection and sends the Allocate.
bool StartTurnAllocation(JexTurnAllocation* a, int32_t* status, Notice* n) {
  if (a->state >= JEX_TURNALLOCATION_STATE_ALLOCATING) {
    JEX_LOG_ERROR(Category_(), "Not starting TURN allocation %p: already in state %u", (void*)a,
                  (unsigned)a->state);
    return false;
  }
  if (a->portPair && !a->even) {
    // The even allocation is kept alive by its gate while its state is read
    // (allocation locks are taken odd before even).
    JexTurnAllocation* even;
    {
      std::lock_guard<std::mutex> lock(g_pairLock);
      even = a->other;
      if (even != nullptr && !EnterGate_(even)) even = nullptr;
    }
    if (even == nullptr) {
      JEX_LOG_INFO(
          Category_(),
          "Not starting TURN allocation %p: handle to other allocation in pair has expired",
          (void*)a);
      return false;
    }
    int32_t evenState;
    {
      Locked lock(&even->lock);
      evenState = even->state;
    }
    LeaveGate_(even);
    if (evenState == JEX_TURNALLOCATION_STATE_WAITPAIR ||
        evenState == JEX_TURNALLOCATION_STATE_STOPPING ||
        evenState == JEX_TURNALLOCATION_STATE_ENDED) {
      JEX_LOG_INFO(Category_(),
                   "Not starting TURN allocation %p: other allocation %p is in state %d", (void*)a,
                   (void*)even, (int)evenState);
      return false;
    }
    if (evenState != JEX_TURNALLOCATION_STATE_ALLOCATED &&
        a->state != JEX_TURNALLOCATION_STATE_WAITPAIR) {
      JEX_LOG_INFO(Category_(),
                   "TURN allocation %p: other allocation %p is not yet established; queueing "
                   "allocation start",
                   (void*)a, (void*)even);
      a->state = JEX_TURNALLOCATION_STATE_WAITPAIR;
      return true;
    }
  }
  if (a->serverConnection != nullptr) {
    JEX_LOG_ERROR(Category_(),
                  "Not starting TURN allocation %p: already have transport connection %p", (void*)a,
                  (void*)a->serverConnection);
    return false;
  }
  int32_t connectState = 0;
  JexSocketStatus socketStatus = JEX_SOCKETSTATUS_OK;
  // Datagrams carry one STUN message or one ChannelData each, unpadded;
  // only a stream needs the framer to find their bounds.
  JexTransportPlugIn** lower = a->client->lower;
  bool datagram = lower != nullptr && *lower != nullptr && (*lower)->isDatagram != nullptr &&
                  (*lower)->isDatagram(lower);
  a->serverConnection = JexStunEndpointOpenConnection(
      &a->client->endpoint, &a->destination->serverAddress, datagram ? nullptr : &a->framer.framer,
      &a->connectionKind, &connectState, &socketStatus);
  if (a->serverConnection == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error opening transport connection for TURN allocation %p",
                  (void*)a);
    if (status != nullptr) *status = socketStatus;
    return false;
  }
  a->serverSourceKnown = datagram && RemoteSocketAddress_(a->serverConnection, &a->serverSource);
  a->state = JEX_TURNALLOCATION_STATE_ALLOCATING;
  if (connectState == JEX_TRANSPORT_CONNECTSTATE_CONNECTING) {
    JEX_LOG_INFO(Category_(), "Transport connection %p in progress for TURN allocation %p",
                 (void*)a->serverConnection, (void*)a);
    return true;
  }
  if (SendAllocateRequest(a)) return true;
  End_(a, n);
  return false;
}

// The user data of a STUN connection is a connection-kind byte: 0 the
// allocation's server connection, 1 a relay connection's data connection.
JexTurnConnection* RelayOfKind_(void* userData) {
  if (userData == nullptr || *static_cast<uint8_t*>(userData) != 1) return nullptr;
  auto* kind = static_cast<uint8_t*>(userData);
  return reinterpret_cast<JexTurnConnection*>(kind - offsetof(JexTurnConnection, connectionKind));
}

JexTurnAllocation* AllocationOfKind_(void* userData) {
  if (userData == nullptr) return nullptr;
  if (JexTurnConnection* r = RelayOfKind_(userData)) return r->allocation;
  auto* kind = static_cast<uint8_t*>(userData);
  return reinterpret_cast<JexTurnAllocation*>(kind - offsetof(JexTurnAllocation, connectionKind));
}

// The even allocation's Allocate ended: the odd one waiting for it starts,
// or ends with the even one's failure.
void HandleOtherAllocationStart(JexTurnAllocation* even, bool success, int32_t status) {
  JexTurnAllocation* odd;
  {
    std::lock_guard<std::mutex> lock(g_pairLock);
    odd = even->other;
    // Entered under the pair lock: a destruct of the odd allocation takes
    // its gate first and then the pair lock to unlink it.
    if (odd != nullptr && !EnterGate_(odd)) odd = nullptr;
  }
  if (odd == nullptr) {
    JEX_LOG_ERROR(Category_(), "Not starting other allocation in pair: expired");
    return;
  }
  Notice n;
  {
    Locked lock(&odd->lock);
    if (odd->state == JEX_TURNALLOCATION_STATE_WAITPAIR) {
      int32_t startStatus = status;
      if (!success || !StartTurnAllocation(odd, &startStatus, &n)) {
        End_(odd, &n);
        n.allocateComplete = true;
        n.allocateStatus =
            success ? (startStatus != 0 ? startStatus : JEX_SOCKETSTATUS_MISCELLANEOUS) : status;
      }
    }
  }
  Notify_(odd, &n);
  LeaveGate_(odd);
}

void HandlePendingAllocations(JexTurnClient* c, bool success, int32_t status) {
  ListCopy copy;
  {
    Locked lock(&c->lock);
    if (!copy.Take(c->allocations, c->allocationCount, c->allocator)) {
      JEX_LOG_ERROR(Category_(), "Failure duplicating TURN client %p's allocations list", (void*)c);
      return;
    }
  }
  for (JexSizeT i = 0; i < copy.count; ++i) {
    JexTurnAllocation* a = copy.items[i];
    if (!EnterGate_(a)) continue;
    Notice n;
    {
      Locked lock(&a->lock);
      if (a->state == JEX_TURNALLOCATION_STATE_WAITCLIENT) {
        int32_t startStatus = status;
        if (!success || !StartTurnAllocation(a, &startStatus, &n)) {
          End_(a, &n);
          n.allocateComplete = true;
          n.allocateStatus = success ? startStatus : status;
        }
      }
    }
    Notify_(a, &n);
    LeaveGate_(a);
  }
}

// Endpoint callbacks.

// A ChannelBind transaction's answer or failure has been delivered: the
// record is the endpoint's no more. Frees the channel when its last release
// came while the delivery was under way.
void ChannelTransactionLanded_(JexTurnChannel* c) {
  if (c == nullptr) return;
  JexTurnAllocation* a = c->allocation;
  bool free;
  {
    Locked lock(&a->lock);
    if (c->inFlight != 0) --c->inFlight;
    free = c->inFlight == 0 && c->freeWhenLanded;
  }
  if (free) JexAllocatorDeallocate(c->allocator, c, sizeof *c);  // its timer went with the release
}

// Calls ChannelTransactionLanded_ on every way out of a delivery.
struct LandOnExit_ {
  JexTurnChannel* channel;
  ~LandOnExit_() { ChannelTransactionLanded_(channel); }
};

JexTurnClient* ClientOf_(JexStunEndpoint* e) { return static_cast<JexTurnClient*>(e->userData); }
JexTurnAllocation* EnterReceivingAllocation_(JexTurnClient* c, void* connectionUserData,
                                             JexStunConnection* via);

void JexTurnClientStunMessageReceived(JexStunEndpoint* e, JexStunMessage* m, const JexDataBuffer*,
                                      JexStunConnection* via, void* connectionUserData,
                                      void* transactionUserData,
                                      const JexSocketPacketInfo* packetInfo) {
  (void)e;
  JexStunMessageClass cls = JexStunMessageGetClass(m);
  auto* record = static_cast<JexTurnRequestInfo*>(transactionUserData);
  if (cls == JEX_STUNMESSAGECLASS_Request) {
    JEX_LOG_INFO(Category_(), "Ignoring unexpected inbound request on TURN client.");
    return;
  }
  if (cls == JEX_STUNMESSAGECLASS_Indication &&
      JexStunMessageGetMethod(m) == JEX_STUN_METHOD_DATA) {
    JexTurnAllocation* a = EnterReceivingAllocation_(ClientOf_(e), connectionUserData, via);
    if (a != nullptr) {
      HandleDataIndication_(a, m, packetInfo);
      LeaveGate_(a);
    }
    return;
  }
  if (cls == JEX_STUNMESSAGECLASS_Indication &&
      JexStunMessageGetMethod(m) == JEX_STUN_METHOD_CONNECTIONATTEMPT) {
    JexTurnAllocation* a = EnterReceivingAllocation_(ClientOf_(e), connectionUserData, via);
    if (a != nullptr) {
      HandleConnectionAttempt_(a, m);
      LeaveGate_(a);
    }
    return;
  }
  if (cls == JEX_STUNMESSAGECLASS_Indication) {
    JEX_LOG_INFO(Category_(), "TURN client received indication with unexpected method 0x%04x",
                 JexStunMessageGetMethod(m));
    return;
  }
  if (record == nullptr) {
    JEX_LOG_INFO(Category_(),
                 "Ignoring unexpected inbound STUN messsage with class 0x%04x on TURN client.",
                 (unsigned)cls);
    return;
  }
  LandOnExit_ landing{record->channel};
  JexTurnAllocation* a = record->owner;
  if (a == nullptr || !EnterGate_(a)) return;
  uint16_t method;
  {
    Locked lock(&a->lock);
    method = record->method;
  }
  if (method != kNoMethod && JexStunMessageGetMethod(m) != method)
    JEX_LOG_WARNING(
        Category_(),
        "TURN client received response with STUN method 0x%04x, but reqInfo has method 0x%04x",
        JexStunMessageGetMethod(m), method);
  if (record->relay != nullptr)
    HandleRelayResponse_(a, record->relay, record, m);
  else if (record->channel != nullptr)
    HandleChannelBindResponse_(a, record->channel, m);
  else if (method == JEX_STUN_METHOD_CREATEPERMISSION)
    HandleCreatePermissionResponse_(a, record, m);
  else if (method == JEX_STUN_METHOD_ALLOCATE)
    HandleAllocateResponse_(a, record, m);
  else if (method == JEX_STUN_METHOD_REFRESH)
    HandleRefreshResponse_(a, record, m);
  else if (method != kNoMethod)
    JEX_LOG_WARNING(Category_(),
                    "TURN client received response with unexpected reqInfo method value 0x%04x",
                    method);
  LeaveGate_(a);
}

}  // namespace

void JexTurnClientStunRequestFailed(JexStunEndpoint*, int32_t, void* transactionUserData) {
  auto* record = static_cast<JexTurnRequestInfo*>(transactionUserData);
  if (record == nullptr) return;
  LandOnExit_ landing{record->channel};
  if (record->owner == nullptr) return;
  JexTurnAllocation* a = record->owner;
  if (!EnterGate_(a)) return;
  HandleTimeOut_(a, record);
  LeaveGate_(a);
}

namespace {

// Datagrams that arrive on the client's socket rather than on a server
// connection belong to the client's established allocation: the server
// keeps one allocation per client address, so there is at most one. They
// count only when they come from that allocation's server: anyone can
// send a datagram that looks like relayed data, and the listener would
// take it as the peer's. Returns the allocation with its gate entered, or
// null.
JexTurnAllocation* EnterReceivingAllocation_(JexTurnClient* c, void* connectionUserData,
                                             JexStunConnection* via) {
  JexTurnAllocation* a = AllocationOfKind_(connectionUserData);
  if (a != nullptr) return EnterGate_(a) ? a : nullptr;
  JexSocketAddress source;
  bool sourceKnown = RemoteSocketAddress_(via, &source);
  ListCopy copy;
  {
    Locked lock(&c->lock);
    if (!copy.Take(c->allocations, c->allocationCount, c->allocator)) return nullptr;
  }
  for (JexSizeT i = 0; i < copy.count; ++i) {
    JexTurnAllocation* candidate = copy.items[i];
    if (!EnterGate_(candidate)) continue;
    bool established, fromServer = false;
    uint64_t dropped = 0;
    {
      Locked lock(&candidate->lock);
      established = candidate->state == JEX_TURNALLOCATION_STATE_ALLOCATED;
      if (established) {
        fromServer = sourceKnown && candidate->serverSourceKnown &&
                     JexSocketAddressEqual(&source, &candidate->serverSource);
        if (!fromServer) dropped = ++candidate->foreignDropped;
      }
    }
    if (established && fromServer) return candidate;
    LeaveGate_(candidate);
    if (established) {
      // The first and then every 1024th, so that a flood does not flood
      // the log as well.
      if ((dropped & 1023) == 1) {
        char text[64] = "unknown";
        if (sourceKnown) JexSocketAddressToString(&source, text, sizeof text);
        JEX_LOG_WARNING(Category_(),
                        "Dropping relay data from %s, not the TURN server of allocation %p "
                        "(%llu dropped)",
                        text, (void*)candidate, (unsigned long long)dropped);
      }
      return nullptr;
    }
  }
  return nullptr;
}

void JexTurnClientDataReceived(JexStunEndpoint* e, const uint8_t* bytes, JexSizeT length,
                               JexStunConnection* via, void* connectionUserData,
                               const JexSocketPacketInfo* packetInfo) {
  JexTurnAllocation* a = EnterReceivingAllocation_(ClientOf_(e), connectionUserData, via);
  if (a == nullptr) return;
  if (JexTurnConnection* r = RelayOfKind_(connectionUserData)) {
    // The peer's stream on a bound relay connection.
    bool connected;
    {
      Locked lock(&a->lock);
      connected = r->state == JEX_TURNCONNECTION_STATE_CONNECTED;
    }
    JexTurnAllocationListenerPlugIn* l = *a->listener;
    if (connected && l->relayConnectionData != nullptr)
      l->relayConnectionData(a->listener, a, r, bytes, length);
    else if (!connected)
      JEX_LOG_INFO(Category_(), "Dropping %zu bytes on TURN connection %p in state %d",
                   (size_t)length, (void*)r, (int)r->state);
    LeaveGate_(a);
    return;
  }
  HandleChannelData_(a, bytes, length, packetInfo);
  LeaveGate_(a);
}

void JexTurnClientStartComplete(JexStunEndpoint* e, bool success, JexSocketStatus status) {
  JexTurnClient* c = ClientOf_(e);
  if (success)
    JEX_LOG_INFO(Category_(), "Turn client %p: STUN endpoint successfully started", (void*)c);
  else
    JEX_LOG_WARNING(Category_(), "Turn client %p: STUN endpoint failed to start", (void*)c);
  {
    Locked lock(&c->lock);
    if (c->state == JEX_TURNCLIENT_STATE_STARTING) c->state = JEX_TURNCLIENT_STATE_STARTED;
  }
  HandlePendingAllocations(c, success, status);
}

void JexTurnClientSocketClosed(JexStunEndpoint* e, JexSocketStatus) {
  JexTurnClient* c = ClientOf_(e);
  JEX_LOG_WARNING(Category_(), "Turn client %p: Underlying STUN socket closed", (void*)c);
  JexTurnClientStop(c);
}

void* JexTurnClientNewConnection(JexStunEndpoint* e, JexStunConnection*) {
  JEX_LOG_WARNING(Category_(), "Unexpected incoming connection to TURN client endpoint %p from %s",
                  (void*)e, "peer");
  return nullptr;
}

void JexTurnClientConnectComplete(JexStunEndpoint*, JexStunConnection*, void* userData,
                                  bool success, JexSocketStatus status) {
  JexTurnAllocation* a = AllocationOfKind_(userData);
  if (a == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error constructing TURN allocation from selfRef");
    return;
  }
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  if (JexTurnConnection* r = RelayOfKind_(userData)) {
    // A relay connection's data connection: bind it, or end the relay.
    {
      Locked lock(&a->lock);
      if (r->state == JEX_TURNCONNECTION_STATE_OPENING) {
        if (!success || !SendConnectionBindRequest(a, r))
          EndRelay_(a, &n, r, success ? JEX_SOCKETSTATUS_MISCELLANEOUS : status);
      }
    }
    Notify_(a, &n);
    LeaveGate_(a);
    return;
  }
  {
    Locked lock(&a->lock);
    if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATING) {
      if (!success || !SendAllocateRequest(a)) {
        End_(a, &n);
        n.allocateComplete = true;
        n.allocateStatus = success ? JEX_SOCKETSTATUS_MISCELLANEOUS : status;
      }
    } else if (!success && a->state < JEX_TURNALLOCATION_STATE_ENDED) {
      End_(a, &n);
    }
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

void JexTurnClientConnectionClosed(JexStunEndpoint*, JexStunConnection*, void* userData,
                                   JexSocketStatus status) {
  JexTurnAllocation* a = AllocationOfKind_(userData);
  if (a == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error constructing TURN allocation from selfRef");
    return;
  }
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  if (JexTurnConnection* r = RelayOfKind_(userData)) {
    {
      Locked lock(&a->lock);
      EndRelay_(a, &n, r, status);
    }
    Notify_(a, &n);
    LeaveGate_(a);
    return;
  }
  {
    Locked lock(&a->lock);
    int32_t former = a->state;
    if (former < JEX_TURNALLOCATION_STATE_ENDED) {
      End_(a, &n);
      if (former == JEX_TURNALLOCATION_STATE_ALLOCATING ||
          former == JEX_TURNALLOCATION_STATE_WAITCREDENTIALS) {
        n.allocateComplete = true;
        n.allocateStatus = status;
      } else if (former == JEX_TURNALLOCATION_STATE_ALLOCATED ||
                 former == JEX_TURNALLOCATION_STATE_STOPPING) {
        n.closed = true;
        n.closedStatus = status;
      }
    }
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

}  // namespace

JexLogCategory JexTurnGetLogCategory(void) {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexTurn", "Traversal Using Relays around NAT (TURN)",
                                       "Transport,Turn");
  g_category.store(c, std::memory_order_release);
  return c;
}

// Destination.

JexTurnDestination* JexTurnDestinationConstruct(JexTurnDestination* destination,
                                                const JexTransportAddress* serverAddress,
                                                JexAllocator* allocator) {
  JexTurnDestination* d = destination;
  memset(static_cast<void*>(d), 0, sizeof *d);
  d->allocator = allocator;
  JexDataBufferConstructDefault(&d->key);
  if (JexCriticalSectionConstruct(&d->lock) == nullptr) return nullptr;
  if (JexTransportAddressConstructCopy(&d->serverAddress, serverAddress) == nullptr) goto noAddress;
  if (JexStringConstructDefault(&d->username, allocator) == nullptr) goto noUser;
  if (JexStringConstructDefault(&d->password, allocator) == nullptr) goto noPassword;
  if (JexStringConstructDefault(&d->realm, allocator) == nullptr) goto noRealm;
  return d;
noRealm:
  JexStringDestruct(&d->password);
noPassword:
  JexStringDestruct(&d->username);
noUser:
  JexTransportAddressDestruct(&d->serverAddress);
noAddress:
  JexCriticalSectionDestruct(&d->lock);
  return nullptr;
}

void JexTurnDestinationDestruct(JexTurnDestination* destination) {
  JexTurnDestination* d = destination;
  ListFree_(&d->allocations, &d->allocationCount, &d->allocationCapacity, d->allocator);
  if (d->key.length != 0) JexDataBufferMakeUnique(&d->key), memset(d->key.data, 0, d->key.length);
  JexDataBufferDestruct(&d->key);
  JexStringDestruct(&d->realm);
  JexStringDestruct(&d->password);
  JexStringDestruct(&d->username);
  JexTransportAddressDestruct(&d->serverAddress);
  JexCriticalSectionDestruct(&d->lock);
}

namespace {

// Restarts allocations that wait for credentials: an Allocate for those in
// state 4, the held-back Refresh for allocated ones.
bool UpdateAllocationCredentials(JexTurnDestination* d) {
  ListCopy copy;
  {
    Locked lock(&d->lock);
    if (d->credentialKind == JEX_TURNCREDENTIALS_NONE) return true;
    if (!copy.Take(d->allocations, d->allocationCount, d->allocator)) {
      JEX_LOG_ERROR(Category_(), "Failure duplicating TURN destination %p's allocations list",
                    (void*)d);
      return false;
    }
  }
  for (JexSizeT i = 0; i < copy.count; ++i) {
    JexTurnAllocation* a = copy.items[i];
    if (!EnterGate_(a)) continue;
    Notice n;
    {
      Locked lock(&a->lock);
      if (a->state == JEX_TURNALLOCATION_STATE_WAITCREDENTIALS) {
        a->state = JEX_TURNALLOCATION_STATE_ALLOCATING;
        if (!SendAllocateRequest(a)) {
          End_(a, &n);
          n.allocateComplete = true;
          n.allocateStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
        }
      } else if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED && a->refreshWaitsForCredentials &&
                 a->requests[JEX_TURNREQUEST_REFRESH].method == kNoMethod) {
        a->refreshWaitsForCredentials = false;
        if (!SendRefreshRequest(a, false, false)) {
          End_(a, &n);
          n.closed = true;
          n.closedStatus = JEX_SOCKETSTATUS_MISCELLANEOUS;
        }
      }
    }
    Notify_(a, &n);
    LeaveGate_(a);
  }
  return true;
}

}  // namespace

bool JexTurnDestinationSetCredentials(JexTurnDestination* destination, const char* username,
                                      const char* password) {
  JexTurnDestination* d = destination;
  {
    Locked lock(&d->lock);
    if (d->credentialsSet && StringEquals_(&d->username, username) &&
        StringEquals_(&d->password, password))
      return true;
    bool ok = SetString_(&d->username, username, strlen(username)) &&
              SetString_(&d->password, password, strlen(password));
    ++d->generation;
    d->credentialsSet = true;
    ok = ok && ComputeKey_(d);
    if (!ok) {
      ClearCredentials_(d);
      return false;
    }
  }
  return UpdateAllocationCredentials(d);
}

// Client.

JexTurnClient* JexTurnClientConstruct(JexTurnClient* client, JexTransportPlugIn** lower,
                                      JexTransportSocket* lowerSocket,
                                      JexTimerManager* timerManager, JexAllocator* allocator) {
  JexTurnClient* c = client;
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->lower = lower;
  c->timerManager = timerManager;
  c->allocator = allocator;
  c->state = JEX_TURNCLIENT_STATE_NEW;
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) return nullptr;
  if (JexStunEndpointConstruct(&c->endpoint, lower, lowerSocket, true, nullptr, 0, true,
                               &JexTurnClientStunMessageReceived, &JexTurnClientDataReceived,
                               &JexTurnClientStunRequestFailed, &JexTurnClientStartComplete,
                               &JexTurnClientSocketClosed, &JexTurnClientNewConnection,
                               &JexTurnClientConnectComplete, &JexTurnClientConnectionClosed,
                               timerManager, c, allocator) == nullptr) {
    JexCriticalSectionDestruct(&c->lock);
    return nullptr;
  }
  return c;
}

void JexTurnClientDestruct(JexTurnClient* client) {
  JexStunEndpointDestruct(&client->endpoint);
  ListFree_(&client->allocations, &client->allocationCount, &client->allocationCapacity,
            client->allocator);
  JexCriticalSectionDestruct(&client->lock);
}

bool JexTurnClientStart(JexTurnClient* client, int32_t* status) {
  int32_t local;
  if (status == nullptr) status = &local;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  {
    Locked lock(&client->lock);
    if (client->state != JEX_TURNCLIENT_STATE_NEW) {
      JEX_LOG_ERROR(Category_(), "JexTurnClientState called for client in state %d",
                    (int)client->state);
      return false;
    }
    client->state = JEX_TURNCLIENT_STATE_STARTING;
  }
  bool started = false;
  JexSocketStatus socketStatus = JEX_SOCKETSTATUS_OK;
  bool ok = JexStunEndpointStart(&client->endpoint, &started, &socketStatus);
  if (!ok) {
    Locked lock(&client->lock);
    client->state = JEX_TURNCLIENT_STATE_STARTED;
  }
  if (!ok || started) {
    {
      Locked lock(&client->lock);
      client->state = JEX_TURNCLIENT_STATE_STARTED;
    }
    HandlePendingAllocations(client, ok, socketStatus);
    *status = ok ? 0 : socketStatus;
    return ok;
  }
  *status = 0;
  return true;
}

// Ends every allocation of a started client, then its endpoint.
static void JexTurnClientImplStop(JexTurnClient* client) {
  JexTurnClient* c = client;
  ListCopy copy;
  {
    Locked lock(&c->lock);
    if (c->state != JEX_TURNCLIENT_STATE_STARTED) return;
    c->state = JEX_TURNCLIENT_STATE_STOPPED;
    if (!copy.Take(c->allocations, c->allocationCount, c->allocator)) {
      JEX_LOG_ERROR(Category_(), "Failure duplicating TURN client %p's allocations list", (void*)c);
      return;
    }
  }
  for (JexSizeT i = 0; i < copy.count; ++i) {
    JexTurnAllocation* a = copy.items[i];
    if (!EnterGate_(a)) continue;
    Notice n;
    {
      Locked lock(&a->lock);
      int32_t former = a->state;
      if (former < JEX_TURNALLOCATION_STATE_ENDED) {
        End_(a, &n);
        if (former == JEX_TURNALLOCATION_STATE_WAITCLIENT ||
            former == JEX_TURNALLOCATION_STATE_ALLOCATING ||
            former == JEX_TURNALLOCATION_STATE_WAITCREDENTIALS) {
          n.allocateComplete = true;
          n.allocateStatus = JEX_SOCKETSTATUS_SHUT_DOWN;
        } else if (former == JEX_TURNALLOCATION_STATE_ALLOCATED) {
          n.closed = true;
          n.closedStatus = JEX_SOCKETSTATUS_SHUT_DOWN;
        }
      }
    }
    JexTimerStop(&a->refreshTimer);
    Notify_(a, &n);
    LeaveGate_(a);
  }
  JexStunEndpointStop(&c->endpoint);
}

void JexTurnClientStop(JexTurnClient* client) { JexTurnClientImplStop(client); }

// Allocation.

// The record with its lock, gate, framer and timer, listed with its
// client and destination; null with everything undone.
static JexTurnAllocation* JexTurnAllocationImplConstruct(JexTurnAllocation* allocation,
                                                         JexTurnClient* client, uint8_t transport,
                                                         bool portPair, JexTurnAllocation* other,
                                                         JexTurnDestination* destination,
                                                         JexTurnAllocationListener listener,
                                                         JexAllocator* allocator) {
  JexTurnAllocation* a = allocation;
  if (other != nullptr && !portPair) {
    JEX_LOG_ERROR(Category_(),
                  "non-NULL otherAllocation passed to TURN allocation when portPair==FALSE");
    return nullptr;
  }
  if (portPair && transport == JEX_TURN_TRANSPORT_TCP) {
    JEX_LOG_WARNING(Category_(), "Ignoring port pair request for TURN/TCP allocation");
    portPair = false;
    other = nullptr;
  }
  if (other != nullptr) {
    std::lock_guard<std::mutex> lock(g_pairLock);
    const char* refusal = !other->portPair          ? "was not configured as a port pair"
                          : !other->even            ? "was not an even port"
                          : other->other != nullptr ? "is already a member of another port pair"
                                                    : nullptr;
    if (refusal != nullptr) {
      JEX_LOG_WARNING(Category_(), "Requested otherAllocation for port pair %s", refusal);
      return nullptr;
    }
  }
  if (transport != JEX_TURN_TRANSPORT_UDP && transport != JEX_TURN_TRANSPORT_TCP) {
    JEX_LOG_ERROR(Category_(), "Unsupported transport type %d for TURN", (int)transport);
    return nullptr;
  }
  const JexTurnAllocationListenerPlugIn* l = listener != nullptr ? *listener : nullptr;
  if (transport == JEX_TURN_TRANSPORT_TCP &&
      (l == nullptr || l->allocateComplete == nullptr || l->newRelayConnection == nullptr ||
       l->relayConnectComplete == nullptr || l->relayConnectionClosed == nullptr ||
       l->relayConnectionData == nullptr)) {
    JEX_LOG_ERROR(Category_(),
                  "Missing necessary listener plug-in callbacks for TURN/TCP allocation");
    return nullptr;
  }
  if (transport == JEX_TURN_TRANSPORT_UDP && (l == nullptr || l->allocateComplete == nullptr)) {
    JEX_LOG_ERROR(Category_(),
                  "Missing necessary listener plug-in callbacks for TURN/UCP allocation");
    return nullptr;
  }
  memset(static_cast<void*>(a), 0, sizeof *a);
  a->client = client;
  a->destination = destination;
  a->relayedTransport = transport;
  a->listener = listener;
  a->allocator = allocator;
  a->grantedLifetime = INT64_MAX;
  a->state = JEX_TURNALLOCATION_STATE_NEW;
  a->portPair = portPair;
  a->even = portPair && other == nullptr;
  for (JexTurnRequestInfo& r : a->requests) {
    EmptyRecord_(&r);
    r.owner = a;
  }
  JexDataBufferConstructDefault(&a->nonce);
  if (JexCriticalSectionConstruct(&a->lock) == nullptr) return nullptr;
  if (JexRwLockConstruct(&a->gate, allocator) == nullptr) goto noGate;
  if (JexTurnStreamFramerConstruct(&a->framer, allocator) == nullptr) goto noFramer;
  a->permissionRefreshInterval = 240 * kSecond;
  a->permissionRetryInterval = 30 * kSecond;
  a->channelRefreshInterval = 240 * kSecond;
  a->nextChannelNumber = 0x4000;
  if (JexTimerConstruct(&a->refreshTimer, &RefreshTimer_, a, client->timerManager) == nullptr)
    goto noTimer;
  JexTimerConstruct(&a->permissionTimer, &PermissionTimer_, a, client->timerManager);
  {
    Locked lock(&client->lock);
    if (!ListAdd_(&client->allocations, &client->allocationCount, &client->allocationCapacity, a,
                  client->allocator))
      goto noClientList;
  }
  {
    Locked lock(&destination->lock);
    if (ListAdd_(&destination->allocations, &destination->allocationCount,
                 &destination->allocationCapacity, a, destination->allocator)) {
      if (other != nullptr) {
        std::lock_guard<std::mutex> pairLock(g_pairLock);
        a->other = other;
        other->other = a;
      }
      return a;
    }
  }
  {
    Locked lock(&client->lock);
    ListRemove_(client->allocations, &client->allocationCount, a);
  }
noClientList:
  JexTimerDestruct(&a->permissionTimer);
  JexTimerDestruct(&a->refreshTimer);
noTimer:
  JexTurnStreamFramerDestruct(&a->framer);
noFramer:
  JexRwLockDestruct(&a->gate);
noGate:
  JexCriticalSectionDestruct(&a->lock);
  return nullptr;
}

JexTurnAllocation* JexTurnAllocationConstruct(JexTurnAllocation* allocation, JexTurnClient* client,
                                              uint8_t transport, JexTurnDestination* destination,
                                              JexTurnAllocationListener listener,
                                              JexAllocator* allocator) {
  return JexTurnAllocationImplConstruct(allocation, client, transport, false, nullptr, destination,
                                        listener, allocator);
}

JexTurnAllocation* JexTurnAllocationConstructPair(JexTurnAllocation* allocation,
                                                  JexTurnClient* client, uint8_t transport,
                                                  bool portPair, JexTurnAllocation* other,
                                                  JexTurnDestination* destination,
                                                  JexTurnAllocationListener listener,
                                                  JexAllocator* allocator) {
  return JexTurnAllocationImplConstruct(allocation, client, transport, portPair, other, destination,
                                        listener, allocator);
}

void JexTurnAllocationDestruct(JexTurnAllocation* allocation) {
  JexTurnAllocation* a = allocation;
  if (!a->gateClosed) {
    JexRwLockWriteLock(&a->gate);
    a->gateClosed = true;
  }
  {
    std::lock_guard<std::mutex> lock(g_pairLock);
    if (a->other != nullptr) a->other->other = nullptr;
    a->other = nullptr;
  }
  JexTimerDestruct(&a->refreshTimer);
  JexTimerDestruct(&a->permissionTimer);
  if (a->state != JEX_TURNALLOCATION_STATE_ENDED) {
    a->state = JEX_TURNALLOCATION_STATE_ENDED;
    CleanUp_(a);
  } else {
    // Ended allocations have left their lists; make sure of it.
    CleanUp_(a);
  }
  JexTurnStreamFramerDestruct(&a->framer);
  JexDataBufferDestruct(&a->nonce);
  if (a->permissions != nullptr)
    JexAllocatorDeallocate(a->allocator, a->permissions,
                           a->permissionCapacity * sizeof(JexTurnPermission));
  if (a->channels != nullptr)
    JexAllocatorDeallocate(a->allocator, a->channels, a->channelCapacity * sizeof(JexTurnChannel*));
  if (a->retired != nullptr)
    JexAllocatorDeallocate(a->allocator, a->retired,
                           a->retiredCapacity * sizeof(JexTurnRetiredChannel));
  for (JexSizeT i = 0; i < a->relayCount; ++i) {
    JexTurnConnection* r = a->relays[i];
    if (r->dataConnection != nullptr)
      JexStunEndpointCloseConnection(&a->client->endpoint, r->dataConnection);
    JexTurnStreamFramerDestruct(&r->framer);
    JexAllocatorDeallocate(a->allocator, r, sizeof *r);
  }
  if (a->relays != nullptr)
    JexAllocatorDeallocate(a->allocator, a->relays, a->relayCapacity * sizeof(JexTurnConnection*));
  JexRwLockWriteUnlock(&a->gate);
  JexRwLockDestruct(&a->gate);
  JexCriticalSectionDestruct(&a->lock);
}

bool JexTurnAllocationStart(JexTurnAllocation* allocation, int32_t* status) {
  JexTurnAllocation* a = allocation;
  int32_t local;
  if (status == nullptr) status = &local;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  int32_t clientState;
  {
    Locked lock(&a->client->lock);
    clientState = a->client->state;
  }
  Notice n;
  bool ok;
  {
    Locked lock(&a->lock);
    if (a->state != JEX_TURNALLOCATION_STATE_NEW) {
      JEX_LOG_INFO(Category_(), "Not starting TURN allocation %p: already in state %u", (void*)a,
                   (unsigned)a->state);
      return false;
    }
    if (clientState == JEX_TURNCLIENT_STATE_STOPPED) {
      JEX_LOG_INFO(Category_(), "Not starting TURN allocation %p: client %p has already stopped",
                   (void*)a, (void*)a->client);
      return false;
    }
    if (clientState != JEX_TURNCLIENT_STATE_STARTED) {
      JEX_LOG_INFO(Category_(),
                   "TURN allocation %p: client %p has not yet started; queueing allocation start",
                   (void*)a, (void*)a->client);
      a->state = JEX_TURNALLOCATION_STATE_WAITCLIENT;
      *status = 0;
      return true;
    }
    ok = StartTurnAllocation(a, status, &n);
    if (ok) *status = 0;
  }
  Notify_(a, &n);
  return ok;
}

void JexTurnAllocationStop(JexTurnAllocation* allocation) {
  JexTurnAllocation* a = allocation;
  JexTimerStop(&a->refreshTimer);
  uint8_t pending[4][JEX_STUN_TRANSACTION_HEADER_SIZE];
  bool outstanding[4] = {false, false, false, false};
  bool refreshWasOutstanding = false;
  Notice n;
  int32_t former;
  {
    Locked lock(&a->lock);
    former = a->state;
    if (former >= JEX_TURNALLOCATION_STATE_STOPPING) {
      JEX_LOG_INFO(Category_(), "Not stopping TURN allocation %p: already in state %u", (void*)a,
                   (unsigned)former);
      return;
    }
    refreshWasOutstanding = a->requests[JEX_TURNREQUEST_REFRESH].method != kNoMethod;
    for (int i = 0; i < 4; ++i) {
      outstanding[i] = a->requests[i].method != kNoMethod;
      memcpy(pending[i], a->requests[i].transactionId, JEX_STUN_TRANSACTION_HEADER_SIZE);
      EmptyRecord_(&a->requests[i]);
    }
    a->state = JEX_TURNALLOCATION_STATE_STOPPING;
  }
  for (int i = 0; i < 4; ++i) {
    if (!outstanding[i]) continue;
    JexDataBuffer header = {nullptr, pending[i], JEX_STUN_TRANSACTION_HEADER_SIZE, 0};
    JexStunEndpointStopRequest(&a->client->endpoint, &header);
  }
  (void)refreshWasOutstanding;
  {
    Locked lock(&a->lock);
    if ((former == JEX_TURNALLOCATION_STATE_ALLOCATING ||
         former == JEX_TURNALLOCATION_STATE_ALLOCATED) &&
        a->serverConnection != nullptr && !SendRefreshRequest(a, true, false)) {
      End_(a, &n);
      n.closed = former == JEX_TURNALLOCATION_STATE_ALLOCATED;
    }
    if (former <= JEX_TURNALLOCATION_STATE_WAITCREDENTIALS) {
      n.allocateComplete = true;
      n.allocateStatus = JEX_SOCKETSTATUS_SHUT_DOWN;
    }
  }
  Notify_(a, &n);
}

void JexTurnAllocationStopNow(JexTurnAllocation* allocation) {
  JexTurnAllocation* a = allocation;
  JexTimerStop(&a->refreshTimer);
  if (a->gateClosed) return;
  JexRwLockWriteLock(&a->gate);
  a->gateClosed = true;
  Notice n;
  int32_t former;
  {
    Locked lock(&a->lock);
    former = a->state;
    if (former == JEX_TURNALLOCATION_STATE_ENDED) {
      JEX_LOG_INFO(Category_(), "Not stopping TURN allocation %p: already in state %u", (void*)a,
                   (unsigned)former);
      return;
    }
    End_(a, &n);
    if (former <= JEX_TURNALLOCATION_STATE_WAITCREDENTIALS) {
      n.allocateComplete = true;
      n.allocateStatus = JEX_SOCKETSTATUS_SHUT_DOWN;
    }
  }
  Notify_(a, &n);
}

bool JexTurnAllocationGetRelayedAddress(JexTurnAllocation* allocation, JexSocketAddress* address) {
  Locked lock(&allocation->lock);
  if (!allocation->relayedKnown) return false;
  *address = allocation->relayedAddress;
  return true;
}

bool JexTurnAllocationGetMappedAddress(JexTurnAllocation* allocation, JexSocketAddress* address) {
  Locked lock(&allocation->lock);
  if (!allocation->mappedKnown) return false;
  *address = allocation->mappedAddress;
  return true;
}

// Permissions and channels.

bool JexTurnAllocationAddPermissions(JexTurnAllocation* allocation,
                                     const JexVector<JexIpAddress>* addresses) {
  JexTurnAllocation* a = allocation;
  Notice n;
  Prepare_(a, &n);
  bool ok = true;
  {
    Locked lock(&a->lock);
    if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) {
      JEX_LOG_ERROR(
          Category_(),
          "Not installing permissions for allocation %p: already stopping/stopped (state %d)",
          (void*)a, (int)a->state);
      return false;
    }
    JexSizeT count = JexVectorGetSize(addresses), taken = 0;
    for (; taken < count; ++taken) {
      if (TakePermission_(a, &addresses->begin[taken], false) == nullptr) {
        JEX_LOG_ERROR(Category_(), "Could not add TURN permission entry for allocation %p",
                      (void*)a);
        ok = false;
        break;
      }
    }
    if (ok && a->state == JEX_TURNALLOCATION_STATE_ALLOCATED && a->pendingPermissions != 0 &&
        a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
        !SendCreatePermissionRequest(a))
      ok = false;
    if (!ok)
      for (JexSizeT i = 0; i < taken; ++i) ReleasePermission_(a, &addresses->begin[i], false);
  }
  Notify_(a, &n);
  return ok;
}

JexTurnChannel* JexTurnChannelConstruct(JexTurnChannel** channel, JexTurnAllocation* allocation,
                                        const JexSocketAddress* peer, void* userData) {
  JexTurnAllocation* a = allocation;
  JexTurnChannel* local;
  if (channel == nullptr) channel = &local;
  *channel = nullptr;
  Locked lock(&a->lock);
  for (JexSizeT i = 0; i < a->channelCount; ++i) {
    JexTurnChannel* c = a->channels[i];
    if (c->references != 0 && c->state != JEX_TURNCHANNEL_STATE_STOPPED &&
        SamePeer_(c->peer, *peer)) {
      ++c->references;
      return *channel = c;
    }
  }
  if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) {
    JEX_LOG_WARNING(Category_(), "Cannot create TURN channel when allocation is stopping/stopped");
    return nullptr;
  }
  if (a->relayedTransport != JEX_TURN_TRANSPORT_UDP) {
    JEX_LOG_WARNING(Category_(), "TURN/TCP must use connections, not channels");
    return nullptr;
  }
  // A number the server still binds to this peer is taken again.
  JexSizeT retiredAt = a->retiredCount;
  for (JexSizeT i = 0; i < a->retiredCount && retiredAt == a->retiredCount; ++i)
    if (SamePeer_(a->retired[i].peer, *peer)) retiredAt = i;
  if (retiredAt == a->retiredCount && (int16_t)a->nextChannelNumber < 0) {
    JEX_LOG_ERROR(Category_(),
                  "Cannot create TURN channel: next channel ID is 0x%04x, out of valid range",
                  (unsigned)a->nextChannelNumber);
    return nullptr;
  }
  uint16_t number = retiredAt != a->retiredCount ? a->retired[retiredAt].number
                                                 : a->nextChannelNumber;
  if (a->channelCount == a->channelCapacity) {
    JexSizeT grown = a->channelCapacity == 0 ? 4 : a->channelCapacity * 2;
    auto* fresh = static_cast<JexTurnChannel**>(
        JexAllocatorAllocateArray(a->allocator, grown, sizeof(void*)));
    if (fresh == nullptr) {
      JEX_LOG_ERROR(Category_(),
                    "Error inserting TURN channel ref into channel map: insert failure");
      return nullptr;
    }
    if (a->channelCount != 0) memcpy(fresh, a->channels, a->channelCount * sizeof(void*));
    if (a->channels != nullptr)
      JexAllocatorDeallocate(a->allocator, a->channels, a->channelCapacity * sizeof(void*));
    a->channels = fresh;
    a->channelCapacity = grown;
  }
  auto* c =
      static_cast<JexTurnChannel*>(JexAllocatorAllocate(a->allocator, sizeof(JexTurnChannel)));
  if (c == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not allocate TURN channel");
    return nullptr;
  }
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->state = JEX_TURNCHANNEL_STATE_WAITING;
  c->allocation = a;
  c->number = number;
  c->peer = *peer;
  EmptyRecord_(&c->request);
  c->request.owner = a;
  c->request.channel = c;
  c->references = 1;
  c->userData = userData;
  c->allocator = a->allocator;
  JexTimerConstruct(&c->refreshTimer, &ChannelTimer_, c, a->client->timerManager);
  if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED) {
    JexIpAddress ip = IpOf_(peer);
    if (TakePermission_(a, &ip, true) == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not add TURN permission entry for allocation %p", (void*)a);
      JexTimerDestruct(&c->refreshTimer);
      JexAllocatorDeallocate(a->allocator, c, sizeof *c);
      return nullptr;
    }
    c->holdsPermission = true;
    c->state = JEX_TURNCHANNEL_STATE_BINDING;
  }
  a->channels[a->channelCount++] = c;
  if (retiredAt != a->retiredCount) {
    a->retired[retiredAt] = a->retired[--a->retiredCount];
  } else {
    ++a->nextChannelNumber;
  }
  if (c->state == JEX_TURNCHANNEL_STATE_BINDING && !SendChannelBindRequest(a, c)) {
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
    EndChannel_(a, c, pending);
    JexTimerDestruct(&c->refreshTimer);
    JexAllocatorDeallocate(a->allocator, c, sizeof *c);
    return nullptr;
  }
  return *channel = c;
}

bool JexTurnChannelSendMsg(JexTurnChannel* channel, const JexSocketBuffer* buffers,
                           JexSizeT count) {
  JexTurnChannel* c = channel;
  JexTurnAllocation* a = c->allocation;
  Locked lock(&a->lock);
  if (c->state == JEX_TURNCHANNEL_STATE_STOPPED) {
    JEX_LOG_INFO(Category_(), "Not sending data on stopped TURN channel");
    return false;
  }
  JexSizeT total = 0;
  for (JexSizeT i = 0; i < count; ++i) {
    total += buffers[i].length;
    if (total > 65535) break;
  }
  if (total > 65535) {
    JEX_LOG_ERROR(
        Category_(),
        "Unable to send message on turn channel 0x%04x: length %zu is greater than maximum TURN channel "
        "length %u",
        (unsigned)c->number, (size_t)total, 65535u);
    return false;
  }
  uint8_t header[4] = {(uint8_t)(c->number >> 8), (uint8_t)c->number, (uint8_t)(total >> 8),
                       (uint8_t)total};
  JexSocketBuffer onStack[15];
  JexSocketBuffer* gather = onStack;
  if (count > 14) {
    gather = static_cast<JexSocketBuffer*>(
        JexAllocatorAllocateArray(a->allocator, count + 1, sizeof *gather));
    if (gather == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not gather %zu buffers for TURN channel 0x%04x",
                    (size_t)count, (unsigned)c->number);
      return false;
    }
  }
  gather[0] = {header, sizeof header};
  for (JexSizeT i = 0; i < count; ++i) gather[i + 1] = buffers[i];
  bool ok =
      a->serverConnection != nullptr &&
      JexStunEndpointSendDataVector(&a->client->endpoint, gather, count + 1, a->serverConnection);
  if (gather != onStack) JexAllocatorDeallocate(a->allocator, gather, (count + 1) * sizeof *gather);
  return ok;
}

bool JexTurnChannelStop(JexTurnChannel* channel) {
  JexTurnChannel* c = channel;
  JexTurnAllocation* a = c->allocation;
  uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  bool outstanding = false;
  {
    Locked lock(&a->lock);
    if (c->state != JEX_TURNCHANNEL_STATE_STOPPED) outstanding = EndChannel_(a, c, pending);
  }
  if (outstanding) StopRequestId_(a, pending);
  JexTimerStop(&c->refreshTimer);
  return true;
}

void JexTurnChannelRelease(JexTurnChannel* channel) {
  if (channel == nullptr) return;
  JexTurnChannel* c = channel;
  JexTurnAllocation* a = c->allocation;
  uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  bool outstanding = false;
  {
    Locked lock(&a->lock);
    if (--c->references != 0) return;
    outstanding = EndChannel_(a, c, pending);
  }
  // Stopping a transaction the endpoint still holds delivers its failure
  // here and now; one it has already let go of is being delivered elsewhere.
  if (outstanding) StopRequestId_(a, pending);
  JexTimerDestruct(&c->refreshTimer);
  {
    Locked lock(&a->lock);
    if (c->inFlight != 0) {
      c->freeWhenLanded = true;  // the delivery frees it
      return;
    }
  }
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

bool JexTurnParseChannelData(const uint8_t* bytes, JexSizeT length, uint16_t* number,
                             const uint8_t** payload, JexSizeT* payloadLength) {
  if (length < 4) return false;
  uint16_t declared = (uint16_t)((bytes[2] << 8) | bytes[3]);
  if (declared > length - 4) return false;
  *number = (uint16_t)((bytes[0] << 8) | bytes[1]);
  *payload = bytes + 4;
  *payloadLength = declared;
  return true;
}

// TCP relay connections.

bool JexTurnConnectionConstruct_(JexTurnConnection** connection, JexTurnAllocation* allocation,
                                 const JexSocketAddress* peer, bool* sendNow) {
  JexTurnAllocation* a = allocation;
  *connection = nullptr;
  *sendNow = false;
  Locked lock(&a->lock);
  if (a->relayedTransport != JEX_TURN_TRANSPORT_TCP) {
    JEX_LOG_WARNING(Category_(), "TURN/UDP must use channels, not connections");
    return false;
  }
  if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) {
    JEX_LOG_WARNING(Category_(),
                    "Cannot create TURN connection when allocation is stopping/stopped");
    return false;
  }
  JexTurnConnection* r = NewRelay_(a, peer);
  if (r == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error inserting TURN connection into connections list");
    return false;
  }
  r->references = 1;
  *sendNow = a->state == JEX_TURNALLOCATION_STATE_ALLOCATED;
  *connection = r;
  return true;
}

JexTurnConnection* JexTurnConnectionOpen(JexTurnAllocation* allocation,
                                         const JexSocketAddress* peer, void* userData) {
  JexTurnConnection* r;
  bool sendNow;
  if (!JexTurnConnectionConstruct_(&r, allocation, peer, &sendNow)) return nullptr;
  JexTurnAllocation* a = allocation;
  Locked lock(&a->lock);
  r->userData = userData;
  if (sendNow && !SendConnectRequest(a, r)) {
    r->state = JEX_TURNCONNECTION_STATE_ENDED;
    r->references = 0;
    return nullptr;
  }
  return r;
}

bool JexTurnConnectionSendMsg(JexTurnConnection* connection, const JexSocketBuffer* buffers,
                              JexSizeT count) {
  JexTurnConnection* r = connection;
  JexTurnAllocation* a = r->allocation;
  Locked lock(&a->lock);
  if (r->state != JEX_TURNCONNECTION_STATE_CONNECTED || r->dataConnection == nullptr) {
    JEX_LOG_INFO(Category_(), "Not sending data on TURN connection in state %d", (int)r->state);
    return false;
  }
  return JexStunEndpointSendDataVector(&a->client->endpoint, buffers, count, r->dataConnection);
}

bool JexTurnConnectionClose(JexTurnConnection* connection) {
  JexTurnConnection* r = connection;
  JexTurnAllocation* a = r->allocation;
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    EndRelay_(a, &n, r, 0, false);
  }
  RaiseExtra_(a, &n);
  return true;
}

void JexTurnConnectionAddRef(JexTurnConnection* connection) {
  Locked lock(&connection->allocation->lock);
  ++connection->references;
}

void JexTurnConnectionRelease(JexTurnConnection* connection) {
  if (connection == nullptr) return;
  bool last;
  {
    Locked lock(&connection->allocation->lock);
    last = connection->references != 0 && --connection->references == 0;
  }
  if (last) JexTurnConnectionClose(connection);
}

int32_t JexTurnConnectionGetState(JexTurnConnection* connection) {
  Locked lock(&connection->allocation->lock);
  return connection->state;
}

bool JexTurnConnectionGetPeer(JexTurnConnection* connection, JexSocketAddress* peer) {
  Locked lock(&connection->allocation->lock);
  *peer = connection->peer;
  return true;
}
