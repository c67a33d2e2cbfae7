// TURN client: destinations and credentials, requests and their error
// answers, allocations with refresh and deallocation.
#include "jex/turn/jexturnclient_impl.h"

using namespace jexturn;

namespace {

std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};

const JexTime kSecond = 1000000000;
// 438 answers one request is retried after; the next one fails it.
const uint8_t kStaleNonceRetries = 3;
// Retries of one request for all causes together (401 with a new realm or
// nonce, 438): the unsigned first try's 401 and a stale nonce or two take
// three at most; the next retry past this bound fails the request.
const uint8_t kRequestRetries = 4;

// Guards the links of port pairs and the even allocation's token; taken
// last, inside any allocation lock.
std::mutex g_pairLock;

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

}  // namespace

namespace jexturn {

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

void EmptyRecord_(JexTurnRequestInfo* r) { r->method = kNoMethod; }

bool SendRequestMessage_(JexTurnAllocation* a, JexStunMessage* m, JexTurnRequestInfo* record,
                         uint16_t method, const char* what,
                         const char* sendError,
                         JexStunConnection* connection) {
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

}  // namespace jexturn

namespace {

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

// An IPv6 address that is an IPv4 one in the IPv4-mapped form
// (::ffff:a.b.c.d).
bool IsV4Mapped_(const JexSocketAddress* s) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return s->family == JEX_SOCKETADDRESS_FAMILY_IPV6 && memcmp(s->address, kPrefix, 12) == 0;
}

bool ReadLifetime_(const JexStunMessage* m, JexTime* lifetime) {
  const JexStunAttribute* attribute = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_LIFETIME);
  if (attribute == nullptr) return false;
  *lifetime = (JexTime)attribute->uint32Value * kSecond;
  return true;
}

}  // namespace

namespace jexturn {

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

}  // namespace jexturn

namespace {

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

}  // namespace

namespace jexturn {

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

void End_(JexTurnAllocation* a, Notice* n) {
  a->state = JEX_TURNALLOCATION_STATE_ENDED;
  n->cleanUp = true;
  EndPermissionsAndChannels_(a, n);
  EndRelays_(a, n);
}

bool EnterGate_(JexTurnAllocation* a) { return JexRwLockTryReadLock(&a->gate); }
void LeaveGate_(JexTurnAllocation* a) { JexRwLockReadUnlock(&a->gate); }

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

}  // namespace jexturn

namespace {

// The status a refused Allocate reports: the server's error code, or a
// protocol failure when the answer has none a client can act on (never 0,
// which reads as success).
int32_t RefusalStatus_(const JexStunAttribute* error) {
  if (error == nullptr || error->errorCode.code < 300 || error->errorCode.code > 699)
    return JEX_SOCKETSTATUS_MISCELLANEOUS;
  return error->errorCode.code;
}

}  // namespace

namespace jexturn {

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
      // Why the success cannot stand (empty when it can).
      char why[256] = "";
      char text[64] = "";
      if (relayed != nullptr) JexSocketAddressToString(&relayed->address, text, sizeof text);
      if (bad != 0) {
        snprintf(why, sizeof why,
                 "Received allocation response included unsupported non-optional attribute 0x%04x",
                 bad);
      } else if (relayed == nullptr) {
        // A success that names no relayed address leaves the socket nothing
        // to send from or to announce: the Allocate has failed.
        snprintf(why, sizeof why,
                 "Received ALLOCATE Success response did not include XOR-RELAYED-ADDRESS "
                 "attribute; the allocation failed.");
      } else if (IsV4Mapped_(&relayed->address)) {
        // The allocation asks for no address family, so the server gives an
        // IPv4 relay; an IPv4 address written as IPv6 is neither that nor a
        // relay an IPv6 peer could reach.
        snprintf(why, sizeof why,
                 "Received ALLOCATE Success response with XOR-RELAYED-ADDRESS %s, an IPv4-mapped "
                 "IPv6 address, not the relay of an IPv4 allocation; the allocation failed.",
                 text);
      } else if (ReadLifetime_(m, &a->grantedLifetime) && a->grantedLifetime == 0) {
        snprintf(why, sizeof why,
                 "Received ALLOCATE Success response with LIFETIME 0: the allocation is already "
                 "gone; the allocation failed.");
      }
      if (why[0] != '\0') {
        JEX_LOG_WARNING(Category_(), "%s", why);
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
      } else if (ReadLifetime_(m, &a->grantedLifetime) && a->grantedLifetime == 0) {
        // A lifetime of 0 deletes the allocation (RFC 5766 7.2): the server
        // ended it, whatever we asked for.
        JEX_LOG_WARNING(Category_(),
                        "Received REFRESH Success response with LIFETIME 0: the server ended TURN "
                        "allocation %p",
                        (void*)a);
        End_(a, &n);
        n.closed = true;
        n.closedStatus = JEX_SOCKETSTATUS_CONNECTION_RESET;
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

}  // namespace jexturn

namespace {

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

}  // namespace

namespace jexturn {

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

}  // namespace jexturn

namespace {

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

}  // namespace

namespace jexturn {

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

}  // namespace jexturn

namespace {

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

}  // namespace

namespace jexturn {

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

JexTurnClient* ClientOf_(JexStunEndpoint* e) { return static_cast<JexTurnClient*>(e->userData); }

}  // namespace jexturn

JexLogCategory JexTurnGetLogCategory(void) {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups("JexTurn", "Traversal Using Relays around NAT (TURN)",
                                       "Transport,Turn");
  g_category.store(c, std::memory_order_release);
  return c;
}

void JexTurnForgetLogCategory(void) {
  g_category.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release);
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
