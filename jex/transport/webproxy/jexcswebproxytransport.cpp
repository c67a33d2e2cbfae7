#include "jex/transport/webproxy/jexcswebproxytransport.h"

#include <string.h>

#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/transport/webproxy/jexcswebproxyntlm.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

JexLogCategory Cat_() { return JexCsWebProxyGetLogCategory(); }
JexCsWebProxyTransport* Transport_(JexTransportPlugIn** plugIn) {
  return (JexCsWebProxyTransport*)plugIn;
}
JexCsWebProxySocket* Socket_(JexTransportSocket* socket) { return (JexCsWebProxySocket*)socket; }
JexCsWebProxyConnection* Conn_(JexTransportConnection connection) {
  return (JexCsWebProxyConnection*)connection;
}

// --- addresses -------------------------------------------------------------

JexCsWebProxyAddressData* Data_(const JexTransportAddress* address) {
  if (address == nullptr || (address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0) return nullptr;
  return (JexCsWebProxyAddressData*)address->plugInData;
}

void DataFree_(JexCsWebProxyAddressData* d) {
  JexTransportAddressDestruct(&d->proxyAddress);
  if (d->built) JexTransportAddressDestruct(&d->destination);
  JexStringDestruct(&d->destinationText);
  JexAllocatorDeallocate(d->allocator, d, sizeof(*d));
}

JexCsWebProxyAddressData* DataNew_(JexCsWebProxyTransport* t) {
  JexCsWebProxyAddressData* d = (JexCsWebProxyAddressData*)JexAllocatorAllocate(
      t->allocator, sizeof(JexCsWebProxyAddressData));
  if (d == nullptr) {
    JEX_LOG_ERROR(Cat_(), "WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
    return nullptr;
  }
  memset((void*)d, 0, sizeof(*d));
  d->allocator = t->allocator;
  if (JexTransportAddressConstructCopy(&d->proxyAddress, &t->proxyAddress) == nullptr) {
    JEX_LOG_ERROR(Cat_(), "WebProxyTransportAddressCreate: TransportAddressConstructCopy failed.");
    JexAllocatorDeallocate(t->allocator, d, sizeof(*d));
    return nullptr;
  }
  if (JexStringConstructDefault(&d->destinationText, t->allocator) == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "WebProxyTransportAddressCreate: Could not construct the address string.");
    JexTransportAddressDestruct(&d->proxyAddress);
    JexAllocatorDeallocate(t->allocator, d, sizeof(*d));
    return nullptr;
  }
  return d;
}

// The address arrives fresh from the address constructors, bound to the
// transport.
JexTransportAddress* Attach_(JexCsWebProxyTransport*, JexTransportAddress* address,
                             JexCsWebProxyAddressData* d) {
  address->plugInData = d;
  address->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return address;
}

// The TLS settings of a destination on a TLS base.
bool SetTlsSettings_(JexCsWebProxyTransport* t, JexTransportAddress* destination) {
  bool ok;
  if (t->hasCaMaterial) {
    ok = JexCsTlsTransportAddressSetTlsInfo(
        destination, nullptr, nullptr, nullptr, JexStringIsEmpty(&t->caList) ? nullptr : &t->caList,
        JexStringIsEmpty(&t->caText) ? nullptr : &t->caText, false, true);
  } else {
    ok = JexCsTlsTransportAddressSetTlsInfo(destination, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, false, true) &&
         JexCsTlsTransportAddressSetTlsCipherList(destination, &t->cipherList);
  }
  ok = ok && JexCsTlsTransportAddressSetVerification(destination, true, true);
  if (ok && t->tls12Only) ok = JexCsTlsTransportAddressSetDisableOldTls(destination, true);
  if (!ok)
    JEX_LOG_ERROR(Cat_(),
                  "WebProxyTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                  "TlsTransportAddressSetTlsCipherList failed.");
  return ok;
}

// Builds the destination of an address once.
bool BuildDestination_(JexCsWebProxyTransport* t, JexCsWebProxyAddressData* d) {
  if (d->built) return true;
  JexTransportAddress* made;
  if (!JexStringIsEmpty(&d->destinationText))
    made = JexTransportAddressConstructFromName(&d->destination, t->base,
                                                JexStringGetCStr(&d->destinationText),
                                                JexStringGetLength(&d->destinationText));
  else
    made = JexTransportAddressConstructDefault(&d->destination, t->base);
  if (made == nullptr) {
    JEX_LOG_ERROR(Cat_(), "WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
    return false;
  }
  if (t->useTls && !SetTlsSettings_(t, &d->destination)) {
    JexTransportAddressDestruct(&d->destination);
    return false;
  }
  d->built = true;
  return true;
}

// The base transport's text of a base address.
bool BaseText_(JexCsWebProxyTransport* t, const JexTransportAddress* address, JexString* out) {
  char buffer[256];
  // A base without a text operation (TCP) is rendered from the socket
  // address the address holds.
  JexSizeT n = 0;
  if ((*t->base)->addressToString == nullptr) {
    buffer[0] = 0;
    if (JexTransportAddressGetSocketAddress(address) != nullptr)
      n = JexSocketAddressToString(&address->socketAddress, buffer, sizeof(buffer));
    return JexStringAssignCStrLen(out, buffer, n < sizeof(buffer) ? n : 0) != nullptr;
  }
  n = (*t->base)->addressToString(t->base, address, buffer, sizeof(buffer));
  if (n < sizeof(buffer)) return JexStringAssignCStrLen(out, buffer, n) != nullptr;
  if (!JexStringResize(out, n, nullptr)) return false;
  (*t->base)->addressToString(t->base, address, (char*)JexStringGetCStr(out), n + 1);
  return true;
}

JexTransportAddress* ConstructDefaultAddress_(JexTransportPlugIn** plugIn,
                                              JexTransportAddress* address) {
  JexCsWebProxyTransport* t = Transport_(plugIn);
  JexCsWebProxyAddressData* d = DataNew_(t);
  return d != nullptr ? Attach_(t, address, d) : nullptr;
}

JexTransportAddress* ConstructAddressFromSocketAddress_(JexTransportPlugIn** plugIn,
                                                        JexTransportAddress* address,
                                                        const JexSocketAddress* socketAddress) {
  JexCsWebProxyTransport* t = Transport_(plugIn);
  JexCsWebProxyAddressData* d = DataNew_(t);
  if (d == nullptr) return nullptr;
  if (JexTransportAddressConstructFromSocketAddress(&d->destination, t->base, socketAddress) ==
      nullptr) {
    JEX_LOG_ERROR(Cat_(), "WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
    DataFree_(d);
    return nullptr;
  }
  d->built = true;
  if ((t->useTls && !SetTlsSettings_(t, &d->destination)) ||
      !BaseText_(t, &d->destination, &d->destinationText)) {
    JEX_LOG_ERROR(Cat_(),
                  "WebProxyTransportAddressCreate: Could not construct the address string.");
    DataFree_(d);
    return nullptr;
  }
  if (Attach_(t, address, d) == nullptr) return nullptr;
  JexTransportAddressSetSocketAddress(address, socketAddress);
  return address;
}

JexTransportAddress* ConstructAddressFromString_(JexTransportPlugIn** plugIn,
                                                 JexTransportAddress* address, const char* text,
                                                 JexSizeT length) {
  JexCsWebProxyTransport* t = Transport_(plugIn);
  JexCsWebProxyAddressData* d = DataNew_(t);
  if (d == nullptr) return nullptr;
  if (JexStringAssignCStrLen(&d->destinationText, text, length) == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "WebProxyTransportAddressCreate: Could not construct the address string.");
    DataFree_(d);
    return nullptr;
  }
  return Attach_(t, address, d);
}

bool CopyAddressPlugInData_(JexTransportPlugIn** plugIn, JexTransportAddress* destination,
                            const JexTransportAddress*, const void* data) {
  JexCsWebProxyTransport* t = Transport_(plugIn);
  const JexCsWebProxyAddressData* source = (const JexCsWebProxyAddressData*)data;
  JexCsWebProxyAddressData* d = DataNew_(t);
  if (d == nullptr) return false;
  if (JexStringAssign(&d->destinationText, &source->destinationText) == nullptr) {
    DataFree_(d);
    return false;
  }
  if (source->built) {
    if (JexTransportAddressConstructCopy(&d->destination, &source->destination) == nullptr) {
      JEX_LOG_ERROR(Cat_(),
                    "WebProxyTransportAddressCreate: TransportAddressConstructCopy failed.");
      DataFree_(d);
      return false;
    }
    d->built = true;
  }
  destination->plugInData = d;
  destination->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return true;
}

void DestructAddressPlugInData_(JexTransportPlugIn**, JexTransportAddress* address, void* data) {
  if (data != nullptr) DataFree_((JexCsWebProxyAddressData*)data);
  address->plugInData = nullptr;
}

JexSizeT AddressToString_(JexTransportPlugIn** plugIn, const JexTransportAddress* address,
                          char* buffer, JexSizeT size) {
  JexCsWebProxyTransport* t = Transport_(plugIn);
  JexCsWebProxyAddressData* d = Data_(address);
  if (d != nullptr && JexStringIsEmpty(&d->destinationText) && BuildDestination_(t, d))
    BaseText_(t, &d->destination, &d->destinationText);
  const char* text = d != nullptr ? JexStringGetCStr(&d->destinationText) : "";
  JexSizeT n = strlen(text);
  if (size > 0) {
    JexSizeT k = n < size - 1 ? n : size - 1;
    memcpy(buffer, text, k);
    buffer[k] = 0;
  }
  return n;
}

const char* GetAddressType_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&Transport_(plugIn)->addressKind);
}
const char* GetName_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&Transport_(plugIn)->plugInName);
}
bool Yes_(JexTransportPlugIn**) { return true; }
bool No_(JexTransportPlugIn**) { return false; }

// --- connections -------------------------------------------------------------

void FreeQueue_(JexCsWebProxyConnection* c) {
  while (c->queueFirst != nullptr) {
    JexCsWebProxyQueuedMessage* m = c->queueFirst;
    c->queueFirst = m->next;
    JexAllocatorDeallocate(c->allocator, m, sizeof(*m) + m->length);
  }
  c->queueLast = nullptr;
}

bool Enqueue_(JexCsWebProxyConnection* c, const JexSocketBuffer* buffers, JexSizeT count) {
  JexSizeT total = 0;
  for (JexSizeT i = 0; i < count; ++i) total += buffers[i].length;
  JexCsWebProxyQueuedMessage* m = (JexCsWebProxyQueuedMessage*)JexAllocatorAllocate(
      c->allocator, sizeof(JexCsWebProxyQueuedMessage) + total);
  if (m == nullptr) return false;
  m->next = nullptr;
  m->length = total;
  uint8_t* p = (uint8_t*)(m + 1);
  for (JexSizeT i = 0; i < count; ++i) {
    if (buffers[i].length > 0) memcpy(p, buffers[i].data, buffers[i].length);
    p += buffers[i].length;
  }
  if (c->queueLast != nullptr)
    c->queueLast->next = m;
  else
    c->queueFirst = m;
  c->queueLast = m;
  return true;
}

void DropNegotiate_(JexCsWebProxyConnection* c) {
  if (c->hasNegotiate) JexCsWebProxyNegotiateSessionDestruct(&c->negotiate);
  c->hasNegotiate = false;
}

void DropChallenge_(JexCsWebProxyConnection* c) {
  if (c->hasChallenge) JexStringDestruct(&c->challenge);
  c->hasChallenge = false;
}

void StopTimer_(JexCsWebProxyConnection* c) {
  if (c->hasTimer) JexTimerStop(&c->timer);
}

void DestroyLower_(JexCsWebProxySocket* s, JexTransportConnection lower) {
  if (lower != nullptr && s->baseSocket->plugIn->destroyConnection != nullptr)
    s->baseSocket->plugIn->destroyConnection(s->baseSocket, lower);
}

JexTransportReceiver Owner_(JexCsWebProxyConnection* c) { return c->socket->owner; }

void OwnerConnectComplete_(JexCsWebProxyConnection* c, void* userData, bool success,
                           JexSocketStatus status) {
  JexTransportReceiver r = Owner_(c);
  if (r != nullptr && (*r)->connectComplete != nullptr)
    (*r)->connectComplete(r, (JexTransportConnection)c, userData, success, status);
}

void TimerFired_(JexTimer*, void* data) {
  JexCsWebProxyConnection* c = (JexCsWebProxyConnection*)data;
  JexCriticalSectionEnter(&c->lock);
  bool waiting = c->state == JEX_CSWEBPROXY_STATE_CONNECTING ||
                 c->state == JEX_CSWEBPROXY_STATE_CONNECT_SENT;
  if (waiting) {
    c->state = JEX_CSWEBPROXY_STATE_CLOSED;
    FreeQueue_(c);
  }
  void* userData = c->userData;
  JexCriticalSectionLeave(&c->lock);
  if (!waiting) return;
  JEX_LOG_WARNING(Cat_(),
                  "Web Proxy connection %p (base %p) timed out waiting for the proxy server",
                  (void*)c, (void*)c->lower);
  OwnerConnectComplete_(c, userData, false, JEX_CSWEBPROXY_STATUS_RECEIVE);
}

JexCsWebProxyConnection* ConnectionCreate_(JexCsWebProxySocket* s,
                                           const JexTransportAddress* remote, void* userData,
                                           int32_t state, JexSocketStatus* status) {
  JexCsWebProxyTransport* t = s->transport;
  JexCsWebProxyConnection* c =
      (JexCsWebProxyConnection*)JexAllocatorAllocate(t->allocator, sizeof(JexCsWebProxyConnection));
  if (c == nullptr) {
    JEX_LOG_ERROR(Cat_(), "WebProxyTransportConnectionCreate: JexAllocatorAllocate failed.");
    *status = JEX_CSWEBPROXY_STATUS_ALLOCATION;
    return nullptr;
  }
  memset((void*)c, 0, sizeof(*c));
  c->plugIn = &t->connectionTable;
  c->transport = t;
  c->socket = s;
  c->userData = userData;
  c->allocator = t->allocator;
  c->state = state;
  int32_t last = __atomic_load_n(&t->lastGoodScheme, __ATOMIC_ACQUIRE);
  c->scheme = last != 0 ? last : JEX_CSWEBPROXY_SCHEME_NONE;
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) {
    JEX_LOG_ERROR(Cat_(), "WebProxyTransportConnectionCreate: MutexConstruct failed.");
    *status = JEX_CSWEBPROXY_STATUS_STRING;
    JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
    return nullptr;
  }
  if (JexCsWebProxyResponseScannerConstruct(&c->scanner, t->allocator) == nullptr) {
    *status = JEX_CSWEBPROXY_STATUS_STRING;
    JexCriticalSectionDestruct(&c->lock);
    JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
    return nullptr;
  }
  if (remote != nullptr) {
    if (JexTransportAddressConstructCopy(&c->remote, remote) == nullptr) {
      JEX_LOG_ERROR(Cat_(),
                    "WebProxyTransportConnectionCreate: TransportAddressConstructCopy failed.");
      *status = JEX_CSWEBPROXY_STATUS_ADDRESS_COPY;
      JexCsWebProxyResponseScannerDestruct(&c->scanner);
      JexCriticalSectionDestruct(&c->lock);
      JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
      return nullptr;
    }
    c->hasRemote = true;
  }
  if (state != JEX_CSWEBPROXY_STATE_THROUGH && t->timerManager != nullptr &&
      JexTimerConstruct(&c->timer, &TimerFired_, c, t->timerManager) != nullptr)
    c->hasTimer = true;
  JEX_LOG_INFO(Cat_(), "Web Proxy connection %p (base %p) created", (void*)c, (void*)c->lower);
  return c;
}

void ConnectionDestroy_(JexCsWebProxyConnection* c) {
  JEX_LOG_INFO(Cat_(), "Destroying Web Proxy connection %p (base %p)", (void*)c, (void*)c->lower);
  if (c->hasTimer) JexTimerDestruct(&c->timer);
  JexCriticalSectionEnter(&c->lock);
  c->state = JEX_CSWEBPROXY_STATE_CLOSED;
  JexTransportConnection lower = c->lower;
  c->lower = nullptr;
  JexCriticalSectionLeave(&c->lock);
  DestroyLower_(c->socket, lower);
  DropNegotiate_(c);
  DropChallenge_(c);
  JexCsWebProxyResponseScannerDestruct(&c->scanner);
  FreeQueue_(c);
  if (c->hasRemote) JexTransportAddressDestruct(&c->remote);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

// The CONNECT request's token for the current scheme; *word the scheme
// word, null for none. 0 or a status code (logged).
uint32_t MakeToken_(JexCsWebProxyConnection* c, const char** word, JexString* token,
                    bool* hasToken) {
  JexCsWebProxyTransport* t = c->transport;
  *word = nullptr;
  *hasToken = false;
  switch (c->scheme) {
    case JEX_CSWEBPROXY_SCHEME_NONE:
      return 0;
    case JEX_CSWEBPROXY_SCHEME_BASIC:
      if (!t->hasCredentials) {
        JEX_LOG_ERROR(Cat_(),
                      "WebProxyTransportSendConnectRequest: Authorization info required for basic "
                      "authorization, ignoring.");
        return JEX_CSWEBPROXY_STATUS_AUTH_REQUIRED;
      }
      if (JexStringConstructCopy(token, &t->authInfo) == nullptr) {
        JEX_LOG_ERROR(Cat_(),
                      "WebProxyTransportSendConnectRequest: StringConstructDefault failed.");
        return JEX_CSWEBPROXY_STATUS_STRING;
      }
      *word = "Basic";
      *hasToken = true;
      return 0;
    case JEX_CSWEBPROXY_SCHEME_NTLM:
      if (!c->hasChallenge) {
        if (!JexCsWebProxyNtlmConstructNegotiate(token, c->allocator)) {
          JEX_LOG_ERROR(Cat_(), "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                        "Negotiate");
          return JEX_CSWEBPROXY_STATUS_NTLM;
        }
      } else {
        if (!t->hasCredentials) {
          JEX_LOG_ERROR(Cat_(),
                        "WebProxyTransportSendConnectRequest: Authorization info required for NTML "
                        "authorization, ignoring.");
          return JEX_CSWEBPROXY_STATUS_AUTH_REQUIRED;
        }
        if (!JexCsWebProxyNtlmConstructAuthenticate(token, &c->challenge, &t->user, &t->password,
                                                    &t->domain, c->allocator)) {
          JEX_LOG_ERROR(Cat_(), "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                        "Authenticate");
          return JEX_CSWEBPROXY_STATUS_NTLM;
        }
      }
      *word = "NTLM";
      *hasToken = true;
      return 0;
    case JEX_CSWEBPROXY_SCHEME_NEGOTIATE: {
      if (!c->hasNegotiate) {
        if (JexCsWebProxyNegotiateSessionConstruct(&c->negotiate, JexStringGetCStr(&t->proxyText),
                                                   c->allocator) == nullptr) {
          JEX_LOG_ERROR(
              Cat_(),
              "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstruct failed.");
          return JEX_CSWEBPROXY_STATUS_NEGOTIATE;
        }
        c->hasNegotiate = true;
      }
      bool complete = false;
      if (JexCsWebProxyNegotiateSessionConstructToken(&c->negotiate, token,
                                                      c->hasChallenge ? &c->challenge : nullptr,
                                                      &complete) == nullptr) {
        JEX_LOG_ERROR(
            Cat_(),
            "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstructToken failed.");
        DropNegotiate_(c);
        return JEX_CSWEBPROXY_STATUS_NEGOTIATE;
      }
      if (complete) DropNegotiate_(c);
      *word = "Negotiate";
      *hasToken = true;
      return 0;
    }
    default:
      JEX_LOG_ERROR(Cat_(),
                    "WebProxyTransportSendConnectRequest: Invalid authorization type, ignoring.");
      return JEX_CSWEBPROXY_STATUS_NO_SCHEME;
  }
}

void StartTimer_(JexCsWebProxyConnection* c) {
  if (c->hasTimer) JexTimerStart(&c->timer, c->transport->connectTimeout);
}

// --- transport table: sockets ----------------------------------------------

JexTransportSocket* CreateSocket_(JexTransportPlugIn** plugIn, const JexTransportAddress* local,
                                  JexSocketStatus* status) {
  JexSocketStatus localStatus = JEX_SOCKETSTATUS_OK;
  if (status == nullptr) status = &localStatus;
  JexCsWebProxyTransport* t = Transport_(plugIn);
  JexCsWebProxyAddressData* d = Data_(local);
  if (local == nullptr || local->plugIn != plugIn || d == nullptr) {
    JEX_LOG_ERROR(Cat_(), "ProxyTransportCreateSocket: Address not created by this transport.");
    *status = JEX_CSWEBPROXY_STATUS_FOREIGN_ADDRESS;
    return nullptr;
  }
  if (!BuildDestination_(t, d)) {
    *status = JEX_CSWEBPROXY_STATUS_STRING;
    return nullptr;
  }
  JexCsWebProxySocket* s =
      (JexCsWebProxySocket*)JexAllocatorAllocate(t->allocator, sizeof(JexCsWebProxySocket));
  if (s == nullptr) {
    JEX_LOG_ERROR(Cat_(), "ProxyTransportCreateSocket: JexAllocatorAllocate failed.");
    *status = JEX_CSWEBPROXY_STATUS_ALLOCATION;
    return nullptr;
  }
  memset((void*)s, 0, sizeof(*s));
  s->transport = t;
  s->handOff.table = &t->receiverTable;
  s->handOff.socket = s;
  if (JexTransportSocketConstructBase(&s->base, &t->socketTable) == nullptr) {
    JEX_LOG_ERROR(Cat_(), "ProxyTransportCreateSocket: SocketConstructBase failed.");
    *status = JEX_CSWEBPROXY_STATUS_SOCKET_BASE;
    JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
    return nullptr;
  }
  s->baseSocket = (*t->base)->createSocket(t->base, &d->destination, status);
  if (s->baseSocket == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "ProxyTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).",
                  (int)*status);
    JexTransportSocketDestructBase(&s->base);
    JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
    return nullptr;
  }
  if (s->baseSocket->plugIn->canConnectTo == nullptr ||
      !s->baseSocket->plugIn->canConnectTo(s->baseSocket, &t->proxyAddress)) {
    JEX_LOG_ERROR(
        Cat_(),
        "ProxyTransportCreateSocket: Socket address not compatible with web proxy address.");
    *status = JEX_CSWEBPROXY_STATUS_INCOMPATIBLE_ADDRESS;
    (*t->base)->destroySocket(t->base, s->baseSocket);
    JexTransportSocketDestructBase(&s->base);
    JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
    return nullptr;
  }
  JEX_LOG_INFO(Cat_(), "Web Proxy socket %p (base %p) created", (void*)s, (void*)s->baseSocket);
  return &s->base;
}

void DestroySocket_(JexTransportPlugIn** plugIn, JexTransportSocket* socket) {
  JexCsWebProxyTransport* t = Transport_(plugIn);
  JexCsWebProxySocket* s = Socket_(socket);
  if (s == nullptr || s->transport != t) return;
  JEX_LOG_INFO(Cat_(), "Destroying Web Proxy socket %p (base %p)", (void*)s, (void*)s->baseSocket);
  (*t->base)->destroySocket(t->base, s->baseSocket);
  JexTransportSocketDestructBase(&s->base);
  JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
}

// --- socket table ----------------------------------------------------------

bool SocketStart_(JexTransportSocket* socket, JexTransportReceiver receiver,
                  JexSocketStatus* status) {
  JexCsWebProxySocket* s = Socket_(socket);
  JEX_LOG_INFO(Cat_(), "Web Proxy socket %p (base %p) starting", (void*)s, (void*)s->baseSocket);
  s->owner = receiver;
  return JexTransportSocketStart(s->baseSocket, (JexTransportReceiver)&s->handOff, status);
}

void SocketStop_(JexTransportSocket* socket) {
  JexCsWebProxySocket* s = Socket_(socket);
  JEX_LOG_INFO(Cat_(), "Web Proxy socket %p (base %p) stopping", (void*)s, (void*)s->baseSocket);
  if (s->baseSocket->plugIn->stop != nullptr) s->baseSocket->plugIn->stop(s->baseSocket);
}

// Wraps a base address as an address of the transport.
bool Wrap_(JexCsWebProxyTransport* t, const JexTransportAddress* baseAddress,
           JexTransportAddress* address) {
  JexTransportAddress made;
  if (JexTransportAddressConstructDefault(&made, &t->plugIn) == nullptr) return false;
  JexCsWebProxyAddressData* d = Data_(&made);
  if (JexTransportAddressConstructCopy(&d->destination, baseAddress) == nullptr) {
    JexTransportAddressDestruct(&made);
    return false;
  }
  d->built = true;
  BaseText_(t, baseAddress, &d->destinationText);
  if ((baseAddress->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0)
    JexTransportAddressSetSocketAddress(&made, &baseAddress->socketAddress);
  JexTransportAddressDestruct(address);
  *address = made;
  return true;
}

bool SocketGetLocalAddress_(JexTransportSocket* socket, JexTransportAddress* address) {
  JexCsWebProxySocket* s = Socket_(socket);
  JexCsWebProxyTransport* t = s->transport;
  if (address == nullptr || s->baseSocket->plugIn->getLocalAddress == nullptr) return false;
  JexTransportAddress lower;
  if (JexTransportAddressConstructDefault(&lower, t->base) == nullptr) return false;
  bool ok = s->baseSocket->plugIn->getLocalAddress(s->baseSocket, &lower) &&
            Wrap_(t, &lower, address);
  JexTransportAddressDestruct(&lower);
  return ok;
}

bool SocketGetPrecedence_(JexTransportSocket* socket, int32_t* value) {
  JexTransportSocket* b = Socket_(socket)->baseSocket;
  return b->plugIn->getPrecedence != nullptr && b->plugIn->getPrecedence(b, value);
}

bool SocketSetPrecedence_(JexTransportSocket* socket, int32_t dscpClass) {
  JexTransportSocket* b = Socket_(socket)->baseSocket;
  return b->plugIn->setPrecedence != nullptr && b->plugIn->setPrecedence(b, dscpClass);
}

bool SocketCanConnectTo_(JexTransportSocket*, const JexTransportAddress*) { return true; }

JexTransportConnection SocketCreateConnection_(JexTransportSocket* socket,
                                               const JexTransportAddress* remote, void* userData,
                                               int32_t* connectState, JexSocketStatus* status) {
  JexSocketStatus localStatus = JEX_SOCKETSTATUS_OK;
  int32_t localState = 0;
  if (status == nullptr) status = &localStatus;
  if (connectState == nullptr) connectState = &localState;
  JexCsWebProxySocket* s = Socket_(socket);
  if (remote == nullptr || remote->plugIn != &s->transport->plugIn || Data_(remote) == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed "
                  "(statusCode=%d).",
                  (int)JEX_CSWEBPROXY_STATUS_FOREIGN_ADDRESS);
    *status = JEX_CSWEBPROXY_STATUS_FOREIGN_ADDRESS;
    return nullptr;
  }
  JexCsWebProxyConnection* c =
      ConnectionCreate_(s, remote, userData, JEX_CSWEBPROXY_STATE_CONNECTING, status);
  if (c == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed "
                  "(statusCode=%d).",
                  (int)*status);
    return nullptr;
  }
  JexCriticalSectionEnter(&c->lock);
  bool ok = JexCsWebProxyTransportConnectionConnect(c, status);
  JexCriticalSectionLeave(&c->lock);
  if (!ok) {
    JEX_LOG_ERROR(Cat_(),
                  "ProxyTransportSocketCreateConnection: ProxyTransportConnectionConnect failed "
                  "(statusCode=%d).",
                  (int)*status);
    ConnectionDestroy_(c);
    return nullptr;
  }
  *connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
  JEX_LOG_INFO(Cat_(), "Web Proxy socket %p (base %p) creating outgoing connection %p", (void*)s,
               (void*)s->baseSocket, (void*)c);
  return (JexTransportConnection)c;
}

void SocketDestroyConnection_(JexTransportSocket*, JexTransportConnection connection) {
  if (connection != nullptr) ConnectionDestroy_(Conn_(connection));
}

// --- connection table --------------------------------------------------------

const JexTransportConnectionPlugIn* LowerTable_(JexCsWebProxyConnection* c) {
  return c->lower != nullptr ? *c->lower : nullptr;
}

int32_t ConnGetState_(JexTransportConnection connection) {
  JexCsWebProxyConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  int32_t result;
  if (c->state == JEX_CSWEBPROXY_STATE_CLOSED) {
    result = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  } else if (c->state != JEX_CSWEBPROXY_STATE_THROUGH) {
    result = JEX_TRANSPORTCONNECTIONSTATE_CONNECTING;
  } else {
    const JexTransportConnectionPlugIn* l = LowerTable_(c);
    result = l != nullptr && l->getState != nullptr ? l->getState(c->lower)
                                                    : JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
  }
  JexCriticalSectionLeave(&c->lock);
  return result;
}

void ConnShutDown_(JexTransportConnection connection) {
  JexCsWebProxyConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  if (c->state == JEX_CSWEBPROXY_STATE_THROUGH) {
    JEX_LOG_INFO(Cat_(), "Web Proxy connection %p (base %p) shutting down", (void*)c,
                 (void*)c->lower);
    const JexTransportConnectionPlugIn* l = LowerTable_(c);
    if (l != nullptr && l->shutDown != nullptr) l->shutDown(c->lower);
  }
  JexCriticalSectionLeave(&c->lock);
}

bool ConnSendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers,
                  JexSizeT count) {
  JexCsWebProxyConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  bool ok = false;
  if (c->state == JEX_CSWEBPROXY_STATE_CONNECTING ||
      c->state == JEX_CSWEBPROXY_STATE_CONNECT_SENT) {
    JEX_LOG_DEBUG(Cat_(),
                  count == 1 ? "Web Proxy connection %p (base %p) queuing message"
                             : "Web Proxy connection %p (base %p) queuing message list",
                  (void*)c, (void*)c->lower);
    ok = Enqueue_(c, buffers, count);
  } else if (c->state == JEX_CSWEBPROXY_STATE_THROUGH) {
    JEX_LOG_DEBUG(Cat_(),
                  count == 1 ? "Web Proxy connection %p (base %p) sending message"
                             : "Web Proxy connection %p (base %p) sending message list",
                  (void*)c, (void*)c->lower);
    const JexTransportConnectionPlugIn* l = LowerTable_(c);
    if (l != nullptr) {
      if (count == 1 && l->send != nullptr)
        ok = l->send(c->lower, buffers[0].data, buffers[0].length);
      else if (l->sendMsg != nullptr)
        ok = l->sendMsg(c->lower, buffers, count);
    }
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool ConnSend_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
  JexSocketBuffer b = {bytes, length};
  return ConnSendMsg_(connection, &b, 1);
}

bool ConnGetAddress_(JexTransportConnection connection, JexTransportAddress* address, bool local) {
  JexCsWebProxyConnection* c = Conn_(connection);
  JexCsWebProxyTransport* t = c->transport;
  bool ok = false;
  JexCriticalSectionEnter(&c->lock);
  const JexTransportConnectionPlugIn* l = LowerTable_(c);
  if (c->state == JEX_CSWEBPROXY_STATE_THROUGH && l != nullptr && address != nullptr) {
    JexTransportConnectionGetAddressFunc f = local ? l->getLocalAddress : l->getRemoteAddress;
    JexTransportAddress lower;
    if (f != nullptr && JexTransportAddressConstructDefault(&lower, t->base) != nullptr) {
      ok = f(c->lower, &lower) && Wrap_(t, &lower, address);
      JexTransportAddressDestruct(&lower);
    }
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool ConnGetLocalAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  return ConnGetAddress_(connection, address, true);
}
bool ConnGetRemoteAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  return ConnGetAddress_(connection, address, false);
}

JexSizeT ConnGetRemoteAddressText_(JexTransportConnection connection, char* buffer, JexSizeT size) {
  JexCsWebProxyConnection* c = Conn_(connection);
  JexSizeT n = 0;
  JexCriticalSectionEnter(&c->lock);
  const JexTransportConnectionPlugIn* l = LowerTable_(c);
  if (c->state == JEX_CSWEBPROXY_STATE_THROUGH && l != nullptr &&
      l->getRemoteAddressText != nullptr)
    n = l->getRemoteAddressText(c->lower, buffer, size);
  else if (size > 0)
    buffer[0] = 0;
  JexCriticalSectionLeave(&c->lock);
  return n;
}

// Slots 7-14, forwarded whenever the connection is not closed.
template <typename F, typename... A>
bool Forward_(JexTransportConnection connection, F JexTransportConnectionPlugIn::*slot, A... args) {
  JexCsWebProxyConnection* c = Conn_(connection);
  bool ok = false;
  JexCriticalSectionEnter(&c->lock);
  const JexTransportConnectionPlugIn* l = LowerTable_(c);
  if (c->state != JEX_CSWEBPROXY_STATE_CLOSED && l != nullptr && l->*slot != nullptr)
    ok = (l->*slot)(c->lower, args...);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool ConnGetSendBufferSize_(JexTransportConnection c, uint32_t* v) {
  return Forward_(c, &JexTransportConnectionPlugIn::getSendBufferSize, v);
}
bool ConnSetSendBufferSize_(JexTransportConnection c, uint32_t v) {
  return Forward_(c, &JexTransportConnectionPlugIn::setSendBufferSize, v);
}
bool ConnGetReceiveBufferSize_(JexTransportConnection c, uint32_t* v) {
  return Forward_(c, &JexTransportConnectionPlugIn::getReceiveBufferSize, v);
}
bool ConnSetReceiveBufferSize_(JexTransportConnection c, uint32_t v) {
  return Forward_(c, &JexTransportConnectionPlugIn::setReceiveBufferSize, v);
}
bool ConnGetPrecedence_(JexTransportConnection c, int32_t* v) {
  return Forward_(c, &JexTransportConnectionPlugIn::getPrecedence, v);
}
bool ConnSetPrecedence_(JexTransportConnection c, int32_t v) {
  return Forward_(c, &JexTransportConnectionPlugIn::setPrecedence, v);
}
bool ConnGetCloseOnExec_(JexTransportConnection c, bool* v) {
  return Forward_(c, &JexTransportConnectionPlugIn::getCloseOnExec, v);
}
bool ConnSetCloseOnExec_(JexTransportConnection c, bool v) {
  return Forward_(c, &JexTransportConnectionPlugIn::setCloseOnExec, v);
}

// --- receiver table (from the base socket) -------------------------------------

void ConnectComplete_(JexTransportReceiver, JexTransportConnection lower, void* userData,
                      bool success, JexSocketStatus status) {
  JexCsWebProxyConnection* c = (JexCsWebProxyConnection*)userData;
  if (c == nullptr) return;
  JexCriticalSectionEnter(&c->lock);
  JEX_LOG_INFO(Cat_(), "Web Proxy connection %p (base %p) complete (success = %d, statusCode=%d)",
               (void*)c, (void*)lower, (int)success, (int)status);
  if (lower != c->lower || c->state != JEX_CSWEBPROXY_STATE_CONNECTING) {
    if (lower == c->lower) c->state = JEX_CSWEBPROXY_STATE_CLOSED;
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  void* owner = c->userData;
  if (success) {
    c->state = JEX_CSWEBPROXY_STATE_CONNECT_SENT;
    JexSocketStatus sendStatus = 0;
    if (JexCsWebProxyTransportSendConnectRequest(c, &sendStatus)) {
      JexCriticalSectionLeave(&c->lock);
      return;
    }
    JEX_LOG_ERROR(Cat_(),
                  "ProxyReceiverConnectComplete: SendConnectRequest failed (statusCode=%d).",
                  (int)sendStatus);
    status = sendStatus;
  }
  c->state = JEX_CSWEBPROXY_STATE_CLOSED;
  FreeQueue_(c);
  StopTimer_(c);
  JexCriticalSectionLeave(&c->lock);
  OwnerConnectComplete_(c, owner, false, status);
}

void ConnectionClosed_(JexTransportReceiver, JexTransportConnection lower, void* userData,
                       JexSocketStatus status) {
  JexCsWebProxyConnection* c = (JexCsWebProxyConnection*)userData;
  if (c == nullptr) return;
  JexCriticalSectionEnter(&c->lock);
  if (lower != c->lower) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  JEX_LOG_INFO(Cat_(), "Web Proxy connection %p (base %p) closed (statusCode=%d)", (void*)c,
               (void*)lower, (int)status);
  int32_t old = c->state;
  c->state = JEX_CSWEBPROXY_STATE_CLOSED;
  FreeQueue_(c);
  StopTimer_(c);
  void* owner = c->userData;
  JexCriticalSectionLeave(&c->lock);
  if (old == JEX_CSWEBPROXY_STATE_CONNECTING) {
    JEX_LOG_ERROR(
        Cat_(),
        "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
  } else if (old == JEX_CSWEBPROXY_STATE_CONNECT_SENT) {
    OwnerConnectComplete_(c, owner, false, status);
  } else if (old == JEX_CSWEBPROXY_STATE_THROUGH) {
    JexTransportReceiver r = Owner_(c);
    if (r != nullptr && (*r)->connectionClosed != nullptr)
      (*r)->connectionClosed(r, (JexTransportConnection)c, owner, status);
  }
}

void ProcessPacket_(JexTransportReceiver, JexTransportSocket*, const uint8_t*, JexSizeT,
                    JexTransportPlugIn**, const JexTransportAddress*, const JexSocketPacketInfo*) {}

// Acts on a complete answer (lock held). Returns 1 when the tunnel is up,
// 0 when the exchange goes on, -1 with *status on failure; *oldLower a lower
// connection to destroy after the lock is left.
int ActOnAnswer_(JexCsWebProxyConnection* c, const JexString* header, JexSocketStatus* status,
                 JexTransportConnection* oldLower) {
  JexCsWebProxyTransport* t = c->transport;
  JexCsWebProxyResponse response;
  uint32_t code = JexCsWebProxyTransportParseConnectResponse(
      JexStringGetCStr(header), JexStringGetLength(header), t->offered, &response, c->allocator);
  if (code != 0) {
    JEX_LOG_ERROR(Cat_(), "ProxyReceiverProcessData: ParseConnectResponse failed.");
    *status = code;
    return -1;
  }
  int result = -1;
  if (response.scheme == JEX_CSWEBPROXY_SCHEME_NONE) {
    c->state = JEX_CSWEBPROXY_STATE_THROUGH;
    StopTimer_(c);
    JEX_LOG_INFO(Cat_(), "Web Proxy connection %p (base %p) complete through proxy server",
                 (void*)c, (void*)c->lower);
    __atomic_store_n(&t->lastGoodScheme, c->scheme, __ATOMIC_RELEASE);
    DropNegotiate_(c);
    DropChallenge_(c);
    const JexTransportConnectionPlugIn* l = LowerTable_(c);
    while (c->queueFirst != nullptr) {
      JexCsWebProxyQueuedMessage* m = c->queueFirst;
      c->queueFirst = m->next;
      if (l == nullptr || l->send == nullptr || !l->send(c->lower, m + 1, m->length))
        JEX_LOG_WARNING(
            Cat_(),
            "WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
      JexAllocatorDeallocate(c->allocator, m, sizeof(*m) + m->length);
    }
    c->queueLast = nullptr;
    result = 1;
  } else if (response.scheme < JEX_CSWEBPROXY_SCHEME_BASIC) {
    JEX_LOG_ERROR(
        Cat_(),
        "ProxyReceiverProcessData: ParseConnectResponse set unexpected authorization scheme, "
        "aborting.");
    *status = JEX_CSWEBPROXY_STATUS_NO_SCHEME;
  } else if (response.scheme == c->scheme &&
             (c->scheme == JEX_CSWEBPROXY_SCHEME_BASIC || !response.hasChallenge)) {
    JEX_LOG_ERROR(
        Cat_(),
        "ProxyReceiverProcessData: Authentication attempt caused authentication request for same "
        "scheme, assuming bad authentication info and aborting.");
    *status = JEX_CSWEBPROXY_STATUS_AUTH_FAILED;
  } else {
    DropChallenge_(c);
    if (response.hasChallenge) {
      if (JexStringConstructCopy(&c->challenge, &response.challenge) == nullptr) {
        JEX_LOG_ERROR(Cat_(),
                      "ProxyReceiverProcessData: StringConstructDefault failed for challengeInfo.");
        *status = JEX_CSWEBPROXY_STATUS_STRING;
        JexCsWebProxyResponseDestruct(&response);
        return -1;
      }
      c->hasChallenge = true;
    }
    if (response.scheme == c->scheme) {
      JEX_LOG_INFO(
          Cat_(),
          "Web Proxy connection %p (base %p) responding to NTLM or Negotiate challenge response",
          (void*)c, (void*)c->lower);
      JexCsWebProxyResponseScannerReset(&c->scanner);
      if (JexCsWebProxyTransportSendConnectRequest(c, status)) {
        result = 0;
      } else {
        JEX_LOG_ERROR(
            Cat_(),
            "ProxyReceiverProcessData: WebProxyTransportSendConnectRequest failed sending NTLM or "
            "Negotiate challenge response (statusCode=%d), aborting.",
            (int)*status);
      }
    } else {
      c->scheme = response.scheme;
      DropNegotiate_(c);
      JEX_LOG_INFO(Cat_(), "Web Proxy connection %p (base %p) trying authentication scheme %d",
                   (void*)c, (void*)c->lower, (int)c->scheme);
      *oldLower = c->lower;
      c->lower = nullptr;
      if (JexCsWebProxyTransportConnectionConnect(c, status)) {
        result = 0;
      } else {
        JEX_LOG_ERROR(
            Cat_(),
            "ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt failed "
            "(statusCode=%d), aborting.",
            (int)*status);
      }
    }
  }
  JexCsWebProxyResponseDestruct(&response);
  return result;
}

void ConnectionClosedStub_(JexTransportReceiver, JexTransportSocket*, JexSocketStatus) {}
void StartCompleteStub_(JexTransportReceiver, JexTransportSocket*, bool, JexSocketStatus) {}

}  // namespace

// --- exported ------------------------------------------------------------------

bool JexCsWebProxyTransportConnectionConnect(JexCsWebProxyConnection* c, JexSocketStatus* status) {
  JexCsWebProxyTransport* t = c->transport;
  c->state = JEX_CSWEBPROXY_STATE_CONNECTING;
  JexCsWebProxyResponseScannerReset(&c->scanner);
  int32_t connectState = 0;
  JexTransportConnection lower = JexTransportSocketCreateConnection(
      c->socket->baseSocket, &t->proxyAddress, c, &connectState, status);
  if (lower == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "ProxyTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
    c->state = JEX_CSWEBPROXY_STATE_CLOSED;
    return false;
  }
  c->lower = lower;
  StartTimer_(c);
  if (connectState != JEX_TRANSPORT_CONNECTSTATE_CONNECTED) {
    JEX_LOG_INFO(Cat_(), "Web Proxy connection %p to proxy server in progress", (void*)c);
    return true;
  }
  c->state = JEX_CSWEBPROXY_STATE_CONNECT_SENT;
  JEX_LOG_INFO(
      Cat_(),
      "Web Proxy connection %p to proxy server completed immediately, sending connect request",
      (void*)c);
  if (!JexCsWebProxyTransportSendConnectRequest(c, status)) {
    JEX_LOG_ERROR(Cat_(), "ProxyTransportConnectionConnect: SendConnectRequest failed.");
    c->state = JEX_CSWEBPROXY_STATE_CLOSED;
    return false;
  }
  return true;
}

bool JexCsWebProxyTransportSendConnectRequest(JexCsWebProxyConnection* c, JexSocketStatus* status) {
  JexCsWebProxyAddressData* d = c->hasRemote ? Data_(&c->remote) : nullptr;
  if (d == nullptr) {
    *status = JEX_CSWEBPROXY_STATUS_STRING;
    return false;
  }
  if (JexStringIsEmpty(&d->destinationText) &&
      (!BuildDestination_(c->transport, d) ||
       !BaseText_(c->transport, &d->destination, &d->destinationText))) {
    JEX_LOG_ERROR(Cat_(),
                  "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
    *status = JEX_CSWEBPROXY_STATUS_STRING;
    return false;
  }
  const char* word = nullptr;
  JexString token;
  bool hasToken = false;
  uint32_t code = MakeToken_(c, &word, &token, &hasToken);
  if (code != 0) {
    *status = code;
    return false;
  }
  JexString request, logText;
  code = JexCsWebProxyTransportBuildConnectRequest(&request, &logText,
                                                   JexStringGetCStr(&d->destinationText), word,
                                                   hasToken ? &token : nullptr, c->allocator);
  if (hasToken) {
    // Tokens and passwords leave no copy behind in freed memory.
    memset((void*)JexStringGetCStr(&token), 0, JexStringGetLength(&token));
    JexStringDestruct(&token);
  }
  if (code != 0) {
    JEX_LOG_ERROR(Cat_(),
                  "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
    *status = code;
    return false;
  }
  JEX_LOG_INFO(Cat_(), "Sending connect request to proxy server: %s", JexStringGetCStr(&logText));
  const JexTransportConnectionPlugIn* l = LowerTable_(c);
  bool ok = l != nullptr && l->send != nullptr &&
            l->send(c->lower, JexStringGetCStr(&request), JexStringGetLength(&request));
  memset((void*)JexStringGetCStr(&request), 0, JexStringGetLength(&request));
  JexStringDestruct(&request);
  JexStringDestruct(&logText);
  if (!ok) {
    JEX_LOG_ERROR(Cat_(), "WebProxyTransportSendConnectRequest: ConnectionSend failed.");
    *status = JEX_CSWEBPROXY_STATUS_SEND_CONNECT;
  }
  return ok;
}

void* JexCsWebProxyReceiverNewConnection(JexTransportReceiver receiver, JexTransportSocket*,
                                         JexTransportConnection lower, JexTransportPlugIn**) {
  JexCsWebProxySocket* s = ((JexCsWebProxyReceiverHandOff*)receiver)->socket;
  JexSocketStatus status = 0;
  JexCsWebProxyConnection* c =
      ConnectionCreate_(s, nullptr, nullptr, JEX_CSWEBPROXY_STATE_THROUGH, &status);
  if (c == nullptr) {
    JEX_LOG_ERROR(
        Cat_(),
        "WebProxyReceiverNewConnection: WebProxyTransportConnectionCreate failed (statusCode=%d).",
        (int)status);
    return nullptr;
  }
  c->lower = lower;
  JEX_LOG_INFO(Cat_(), "Web Proxy new incoming connection %p (base %p) created from socket %p",
               (void*)c, (void*)lower, (void*)s);
  JexTransportReceiver r = s->owner;
  void* userData = nullptr;
  if (r != nullptr && (*r)->newConnection != nullptr)
    userData = (*r)->newConnection(r, &s->base, (JexTransportConnection)c, &s->transport->plugIn);
  if (userData == nullptr) {
    JEX_LOG_ERROR(Cat_(), "WebProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
    c->lower = nullptr;  // the base refuses and destroys it
    ConnectionDestroy_(c);
    return nullptr;
  }
  c->userData = userData;
  return c;
}

void JexCsWebProxyReceiverProcessData(JexTransportReceiver, JexTransportConnection lower,
                                      void* userData, const uint8_t* bytes, JexSizeT length,
                                      bool complete, const JexSocketPacketInfo* packetInfo) {
  JexCsWebProxyConnection* c = (JexCsWebProxyConnection*)userData;
  if (c == nullptr) return;
  JexCriticalSectionEnter(&c->lock);
  if (lower != c->lower) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  void* owner = c->userData;
  if (c->state == JEX_CSWEBPROXY_STATE_THROUGH) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_DEBUG(Cat_(), "Web Proxy connection %p (base %p) received data", (void*)c,
                  (void*)lower);
    JexTransportReceiver r = Owner_(c);
    if (r != nullptr && (*r)->processData != nullptr)
      (*r)->processData(r, (JexTransportConnection)c, owner, bytes, length, complete, packetInfo);
    return;
  }
  if (c->state != JEX_CSWEBPROXY_STATE_CONNECT_SENT) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  JexSocketStatus status = 0;
  JexTransportConnection oldLower = nullptr;
  int result = 0;
  JexSizeT offset = 0;
  while (offset < length && c->state == JEX_CSWEBPROXY_STATE_CONNECT_SENT && result == 0) {
    JexSizeT consumed = 0;
    JexString header;
    uint32_t scanStatus = 0;
    int found = JexCsWebProxyTransportRecvConnectResponse(
        &c->scanner, bytes + offset, length - offset, &consumed, &header, &scanStatus);
    offset += consumed;
    if (found < 0) {
      JEX_LOG_ERROR(Cat_(), "ProxyReceiverProcessData: RecvConnectResponse failed.");
      status = scanStatus;
      result = -1;
    } else if (found == 0) {
      break;
    } else {
      result = ActOnAnswer_(c, &header, &status, &oldLower);
      JexStringDestruct(&header);
      if (oldLower != nullptr) break;  // the rest of the old connection's bytes is of no use
    }
  }
  if (result < 0) {
    c->state = JEX_CSWEBPROXY_STATE_CLOSED;
    FreeQueue_(c);
    StopTimer_(c);
  }
  JexCriticalSectionLeave(&c->lock);
  DestroyLower_(c->socket, oldLower);
  if (result < 0) {
    OwnerConnectComplete_(c, owner, false, status);
  } else if (result > 0) {
    JexTransportReceiver r = Owner_(c);
    OwnerConnectComplete_(c, owner, true, 0);
    // The owner may have destroyed the connection: c is not touched again.
    if (offset < length && r != nullptr && (*r)->processData != nullptr)
      (*r)->processData(r, (JexTransportConnection)c, owner, bytes + offset, length - offset,
                        complete, packetInfo);
  }
}

JexCsWebProxyTransport* JexCsWebProxyTransportConstruct(
    JexCsWebProxyTransport* t, const char* addressKind, JexTransportPlugIn** lowerTransport,
    bool useTls, bool tls12Only, const char* caList, const char* caText, const char* proxyAddress,
    const char* authInfo, JexAllocator* allocator) {
  if (t == nullptr || lowerTransport == nullptr || proxyAddress == nullptr || allocator == nullptr)
    return nullptr;
  memset((void*)t, 0, sizeof(*t));
  t->allocator = allocator;
  t->useTls = useTls;
  t->tls12Only = tls12Only;
  t->connectTimeout = JEX_CSWEBPROXY_DEFAULT_CONNECT_TIMEOUT;
  // Undo stack: each step that succeeded raises built.
  int built = 0;
  const char* failure = nullptr;
  auto undo = [&]() {
    if (built >= 11) JexStringDestruct(&t->addressKind);
    if (built >= 10 && t->hasCredentials) {
      JexStringDestruct(&t->domain);
      JexStringDestruct(&t->user);
      memset((void*)JexStringGetCStr(&t->password), 0, JexStringGetLength(&t->password));
      JexStringDestruct(&t->password);
      memset((void*)JexStringGetCStr(&t->authInfo), 0, JexStringGetLength(&t->authInfo));
      JexStringDestruct(&t->authInfo);
    }
    if (built >= 7) JexTransportAddressDestruct(&t->proxyAddress);
    if (built >= 6) JexStringDestruct(&t->proxyText);
    if (built >= 5) JexStringDestruct(&t->cipherList);
    if (built >= 4) JexStringDestruct(&t->caText);
    if (built >= 3) JexStringDestruct(&t->caList);
    if (built >= 2 && t->useTls) JexCsTlsTransportDestruct(&t->tls);
  };
  do {
    if (useTls) {
      if (JexCsTlsTransportConstruct(&t->tls, nullptr, lowerTransport, nullptr, allocator) ==
          nullptr) {
        failure = "ProxyTransportConstruct: TlsTransportConstruct failed.";
        break;
      }
      t->base = JexCsTlsTransportGetPlugIn(&t->tls);
    } else {
      t->base = lowerTransport;
    }
    built = 2;
    if (JexStringConstructCStr(&t->caList, caList != nullptr ? caList : "", allocator) == nullptr) {
      failure = "ProxyTransportConstruct: String construct of caList failed.";
      break;
    }
    built = 3;
    if (JexStringConstructCStr(&t->caText, caText != nullptr ? caText : "", allocator) == nullptr) {
      failure = "ProxyTransportConstruct: String construct of caString failed.";
      break;
    }
    built = 4;
    t->hasCaMaterial = !JexStringIsEmpty(&t->caList) || !JexStringIsEmpty(&t->caText);
    // Never a cipher without encryption, whatever else is allowed.
    if (JexStringConstructCStr(&t->cipherList, "HIGH+AES:!eNULL:!aNULL", allocator) == nullptr) {
      failure = "ProxyTransportConstruct: String construct of ciphers failed.";
      break;
    }
    built = 5;
    if (JexStringConstructCStr(&t->proxyText, proxyAddress, allocator) == nullptr) {
      failure = "ProxyTransportConstruct: StringConstructCopy of proxyAddress failed.";
      break;
    }
    built = 6;
    if (JexTransportAddressConstructFromName(&t->proxyAddress, t->base, proxyAddress,
                                             strlen(proxyAddress)) == nullptr) {
      failure = "ProxyTransportConstruct: TransportAddressConstructFromString failed.";
      break;
    }
    built = 7;
    if (authInfo != nullptr && authInfo[0] != 0) {
      t->offered = JEX_CSWEBPROXY_OFFER_BASIC | JEX_CSWEBPROXY_OFFER_NTLM;
      if (!JexCsWebProxyTransportSplitAuthInfo(authInfo, &t->domain, &t->user, &t->password,
                                               allocator)) {
        failure = "ProxyTransportConstruct: authInfo is not in the format [domain\\]user:password.";
        break;
      }
      if (JexStringConstructCStr(&t->authInfo, authInfo, allocator) == nullptr) {
        JexStringDestruct(&t->domain);
        JexStringDestruct(&t->user);
        JexStringDestruct(&t->password);
        failure = "ProxyTransportConstruct: StringConstructCopy of authInfo failed.";
        break;
      }
      t->hasCredentials = true;
    } else if (JexCsWebProxyNegotiateInit()) {
      t->offered = JEX_CSWEBPROXY_OFFER_NEGOTIATE;
    }
    built = 10;
    if (JexStringConstructCStr(&t->addressKind, addressKind != nullptr ? addressKind : "WebProxy",
                               allocator) == nullptr) {
      failure = "ProxyTransportConstruct: StringConstructCStr of addressType failed.";
      break;
    }
    built = 11;
    const char* baseName = (*t->base)->getName != nullptr ? (*t->base)->getName(t->base) : "";
    if (JexStringConstructFormatted(&t->plugInName, allocator, "%s/%s", "JexCsWebProxy",
                                    baseName) == nullptr) {
      failure = "ProxyTransportConstruct: StringConstructCStr of plugInName failed.";
      break;
    }
  } while (false);
  if (failure != nullptr) {
    JEX_LOG_ERROR(Cat_(), "%s", failure);
    undo();
    return nullptr;
  }
  JexTransportPlugInConstruct(&t->transportTable, &CreateSocket_, nullptr, &DestroySocket_,
                              &ConstructDefaultAddress_, &ConstructAddressFromSocketAddress_,
                              &ConstructAddressFromString_, &CopyAddressPlugInData_,
                              &DestructAddressPlugInData_, &AddressToString_, &GetAddressType_,
                              &GetName_, &Yes_, &No_, &No_, &No_);
  JexTransportSocketPlugInConstruct(
      &t->socketTable, &SocketStart_, nullptr, &SocketStop_, &SocketCreateConnection_,
      &SocketDestroyConnection_, &SocketGetLocalAddress_, nullptr, nullptr, nullptr, nullptr,
      &SocketGetPrecedence_, &SocketSetPrecedence_, &SocketCanConnectTo_);
  JexTransportConnectionPlugInConstruct(
      &t->connectionTable, &ConnGetState_, &ConnShutDown_, &ConnSend_, &ConnSendMsg_,
      &ConnGetLocalAddress_, &ConnGetRemoteAddress_, &ConnGetRemoteAddressText_,
      &ConnGetSendBufferSize_, &ConnSetSendBufferSize_, &ConnGetReceiveBufferSize_,
      &ConnSetReceiveBufferSize_, &ConnGetPrecedence_, &ConnSetPrecedence_, &ConnGetCloseOnExec_,
      &ConnSetCloseOnExec_, nullptr, nullptr);
  JexTransportReceiverPlugInConstruct(&t->receiverTable, &JexCsWebProxyReceiverNewConnection,
                                      &StartCompleteStub_, &ConnectionClosedStub_,
                                      &ConnectComplete_, &ConnectionClosed_,
                                      &JexCsWebProxyReceiverProcessData, &ProcessPacket_);
  t->plugIn = &t->transportTable;
  t->lastGoodScheme = t->hasCredentials ? 0 : JEX_CSWEBPROXY_SCHEME_NONE;
  JEX_LOG_INFO(
      Cat_(),
      "Web Proxy transport %p constructed (addressType:%s, proxyaddress:%s, useTls:%d, useTls12Only:%d, "
      "caList=%s)",
      (void*)t, JexStringGetCStr(&t->addressKind), proxyAddress, (int)useTls, (int)tls12Only,
      caList != nullptr ? caList : "NULL");
  return t;
}

void JexCsWebProxyTransportDestruct(JexCsWebProxyTransport* t) {
  if (t == nullptr) return;
  JEX_LOG_INFO(Cat_(), "Destructing Web Proxy transport %p", (void*)t);
  JexStringDestruct(&t->plugInName);
  JexStringDestruct(&t->addressKind);
  if (t->hasCredentials) {
    JexStringDestruct(&t->domain);
    JexStringDestruct(&t->user);
    memset((void*)JexStringGetCStr(&t->password), 0, JexStringGetLength(&t->password));
    JexStringDestruct(&t->password);
    memset((void*)JexStringGetCStr(&t->authInfo), 0, JexStringGetLength(&t->authInfo));
    JexStringDestruct(&t->authInfo);
  }
  JexTransportAddressDestruct(&t->proxyAddress);
  JexStringDestruct(&t->proxyText);
  JexStringDestruct(&t->cipherList);
  JexStringDestruct(&t->caText);
  JexStringDestruct(&t->caList);
  if (t->useTls) JexCsTlsTransportDestruct(&t->tls);
}

void JexCsWebProxyTransportSetConnectTimeout(JexCsWebProxyTransport* t, JexTimerManager* manager,
                                             JexTime timeout) {
  t->timerManager = manager;
  t->connectTimeout = timeout > 0 ? timeout : JEX_CSWEBPROXY_DEFAULT_CONNECT_TIMEOUT;
}
