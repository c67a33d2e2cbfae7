#include "jex/transport/zelkaproxy/jexcszelkaproxytcptransport.h"

#include <stddef.h>
#include <string.h>

#include "jex/transport/zelkaproxy/jexcszelkaproxymessage.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxyudptransport.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

#define CAT JexCsZelkaProxyGetLogCategory()

const char kDefaultAddressType[] = "ZelkaProxyTCP";
// AES suites only, never one without encryption or without authentication.
const char kCipherList[] = "HIGH+AES:!eNULL:!aNULL";

JexCsZelkaProxyTcpTransport* Transport_(JexTransportPlugIn** plugIn) {
  return reinterpret_cast<JexCsZelkaProxyTcpTransport*>(plugIn);
}
JexCsZelkaProxyTcpSocket* Socket_(JexTransportSocket* socket) {
  return reinterpret_cast<JexCsZelkaProxyTcpSocket*>(socket);
}
JexCsZelkaProxyTcpConnection* Conn_(JexTransportConnection connection) {
  return reinterpret_cast<JexCsZelkaProxyTcpConnection*>(connection);
}
JexTransportConnection Handle_(JexCsZelkaProxyTcpConnection* c) { return &c->plugIn; }
JexCsZelkaProxyTcpSocket* SocketOfReceiver_(JexTransportReceiver receiver) {
  return reinterpret_cast<JexCsZelkaProxyTcpSocket*>(reinterpret_cast<char*>(receiver) -
                                                     offsetof(JexCsZelkaProxyTcpSocket,
                                                              receiverTable));
}

// The private data of an address of this transport, or NULL.
JexCsZelkaProxyTcpAddressData* Data_(JexCsZelkaProxyTcpTransport* t,
                                     const JexTransportAddress* a) {
  if (a == nullptr || a->plugIn != &t->plugIn ||
      (a->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0)
    return nullptr;
  return static_cast<JexCsZelkaProxyTcpAddressData*>(a->plugInData);
}

// The TLS settings of a lower address: the proxy's certificate is checked
// against the CA list, or against the system's trust store without one.
bool ApplyTls_(JexCsZelkaProxyTcpTransport* t, JexTransportAddress* lower) {
  if (!t->useTls) return true;
  bool ok = JexCsTlsTransportAddressSetTlsInfo(lower, nullptr, nullptr, nullptr,
                                               t->hasCaList ? &t->caList : nullptr, nullptr,
                                               false, true) &&
            JexCsTlsTransportAddressSetVerifyHostName(lower);
  if (ok && !t->hasCaList) ok = JexCsTlsTransportAddressSetTlsCipherList(lower, &t->cipherList);
  if (ok) ok = JexCsTlsTransportAddressSetDisableOldTls(lower, t->useTls12Only);
  return ok;
}

void FreeData_(JexCsZelkaProxyTcpAddressData* d) {
  JexStringDestruct(&d->text);
  JexTransportAddressDestruct(&d->lowerAddress);
  JexTransportAddressDestruct(&d->proxyAddress);
  JexAllocatorDeallocate(d->allocator, d, sizeof *d);
}

// Builds the private data of out (whose plug-in is this transport) from a
// lower address (a copy, or the lower default) and a text (or the lower
// address rendered).
bool AddressCreate_(JexCsZelkaProxyTcpTransport* t, JexTransportAddress* out,
                    const JexTransportAddress* proxy, const JexTransportAddress* lower,
                    const char* text, JexSizeT length) {
  JexCsZelkaProxyTcpAddressData* d = static_cast<JexCsZelkaProxyTcpAddressData*>(
      JexAllocatorAllocate(t->allocator, sizeof(JexCsZelkaProxyTcpAddressData)));
  if (d == nullptr) return false;
  d->allocator = t->allocator;
  if (JexTransportAddressConstructCopy(&d->proxyAddress, proxy) == nullptr) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyTcpTransportAddressCreate: TransportAddressConstructCopy failed.");
    JexAllocatorDeallocate(t->allocator, d, sizeof *d);
    return false;
  }
  bool built = lower != nullptr
                   ? JexTransportAddressConstructCopy(&d->lowerAddress, lower) != nullptr
                   : JexTransportAddressConstructDefault(&d->lowerAddress, t->lowerTransport) !=
                         nullptr;
  if (!built) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyTcpTransportAddressCreate: TransportAddressConstruct failed.");
    JexTransportAddressDestruct(&d->proxyAddress);
    JexAllocatorDeallocate(t->allocator, d, sizeof *d);
    return false;
  }
  JexStringConstructDefault(&d->text, t->allocator);
  bool ok = ApplyTls_(t, &d->lowerAddress);
  if (!ok)
    JEX_LOG_ERROR(CAT,
                  "ZelkaProxyTcpTransportAddressCreate: TlsTransportAddressSetTlsInfo or "
                  "TlsTransportAddressSetTlsCipherList failed.");
  if (ok) {
    if (text != nullptr) {
      ok = JexStringAssignCStrLen(&d->text, text, length) != nullptr;
    } else {
      ok = JexTransportAddressAssignAddressAsStr(&d->lowerAddress, &d->text);
    }
    if (!ok)
      JEX_LOG_ERROR(CAT, "ZelkaProxyTcpTransportAddressCreate: Could not construct the address string.");
  }
  if (!ok) {
    FreeData_(d);
    return false;
  }
  if ((out->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0 && out->plugInData != nullptr)
    JexCsZelkaProxyTcpTransportFreeAddress(&t->plugIn, out, out->plugInData);
  out->plugInData = d;
  out->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  JexSocketAddress socketAddress;
  if (d->text.length > 0 &&
      JexSocketAddressConstructFromStringN(&socketAddress, d->text.text, d->text.length) != nullptr)
    JexTransportAddressSetSocketAddress(out, &socketAddress);
  return true;
}

// Sets out to an address of this transport wrapping a lower address.
bool Wrap_(JexCsZelkaProxyTcpTransport* t, JexTransportAddress* out,
           const JexTransportAddress* lower) {
  if (JexTransportAddressConstructDefault(out, nullptr) == nullptr) return false;
  out->plugIn = &t->plugIn;
  if (AddressCreate_(t, out, &t->proxyAddress, lower, nullptr, 0)) return true;
  JexTransportAddressDestruct(out);
  return false;
}

void FreeQueue_(JexCsZelkaProxyTcpConnection* c) {
  JexCsZelkaProxyTcpQueued* q = c->queueFirst;
  c->queueFirst = nullptr;
  c->queueLast = nullptr;
  while (q != nullptr) {
    JexCsZelkaProxyTcpQueued* next = q->next;
    JexDataBufferDestruct(&q->message);
    JexAllocatorDeallocate(c->transport->allocator, q, sizeof *q);
    q = next;
  }
}

// Frees a connection record whose lower connection is destroyed here.
void Free_(JexCsZelkaProxyTcpConnection* c, JexTransportConnection lower) {
  JexTransportSocket* ls = c->socket->lower;
  if (lower != nullptr && ls != nullptr && ls->plugIn->destroyConnection != nullptr)
    ls->plugIn->destroyConnection(ls, lower);
  FreeQueue_(c);
  if (c->tunnelled) JexTransportAddressDestruct(&c->target);
  JexPacketStreamFramerDestruct(&c->framer);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(c->transport->allocator, c, sizeof *c);
}

void FreeSocket_(JexCsZelkaProxyTcpSocket* s) {
  JexCsZelkaProxyTcpTransport* t = s->transport;
  if (s->lower != nullptr) (*t->lowerTransport)->destroySocket(t->lowerTransport, s->lower);
  JexTransportSocketDestructBase(&s->base);
  JexAllocatorDeallocate(t->allocator, s, sizeof *s);
}

// Destroys the socket once its last deferred connection is gone; exactly
// one of the racing callers wins the flag.
void ReleaseSocket_(JexCsZelkaProxyTcpSocket* s) {
  if (__atomic_sub_fetch(&s->holds, 1, __ATOMIC_ACQ_REL) == 0) FreeSocket_(s);
}

bool SendGather_(JexStreamFramer*, const JexSocketBuffer* buffers, JexSizeT count, void* data) {
  JexTransportConnection lower = static_cast<JexTransportConnection>(data);
  if (lower == nullptr || (*lower)->sendMsg == nullptr) return false;
  return (*lower)->sendMsg(lower, buffers, count);
}

// One tunnel message as one frame on the lower connection (lock held).
bool FramedSend_(JexCsZelkaProxyTcpConnection* c, const JexDataBuffer* m) {
  if (c->lower == nullptr) return false;
  JexSocketBuffer buffer = {m->data, m->length};
  return JexPacketStreamFramerFrame(&c->framer.framer, &c->framer, &buffer, 1, true, &SendGather_,
                                    c->lower);
}

bool SendConnectRequest_(JexCsZelkaProxyTcpConnection* c) {
  JexCsZelkaProxyTcpAddressData* d = Data_(c->transport, &c->target);
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  if (d == nullptr || ZelkaProxyBuildConnect(&m, &d->text) == nullptr) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyTcpTransportSendConnectRequest: Can not construct Open TCP command.");
    JexDataBufferDestruct(&m);
    return false;
  }
  bool sent = FramedSend_(c, &m);
  JexDataBufferDestruct(&m);
  return sent;
}

// Owner calls, made without the connection lock.
void OwnerConnectComplete_(JexCsZelkaProxyTcpConnection* c, bool success,
                           JexSocketStatus status) {
  JexTransportReceiver o = c->socket->owner;
  if (o != nullptr && (*o)->connectComplete != nullptr)
    (*o)->connectComplete(o, Handle_(c), c->userData, success, status);
}
void OwnerClosed_(JexCsZelkaProxyTcpConnection* c, JexSocketStatus status) {
  JexTransportReceiver o = c->socket->owner;
  if (o != nullptr && (*o)->connectionClosed != nullptr)
    (*o)->connectionClosed(o, Handle_(c), c->userData, status);
}
void OwnerData_(JexCsZelkaProxyTcpConnection* c, const uint8_t* bytes, JexSizeT length,
                const JexSocketPacketInfo* info) {
  JexTransportReceiver o = c->socket->owner;
  if (o != nullptr && (*o)->processData != nullptr)
    (*o)->processData(o, Handle_(c), c->userData, bytes, length, false, info);
}

// Ends a tunnel whose proxy broke the protocol (lock held; released for
// the owner's call and taken again).
void EndUnexpected_(JexCsZelkaProxyTcpConnection* c) {
  int32_t previous = c->state;
  c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
  JexCriticalSectionLeave(&c->lock);
  if (previous == JEX_CSZELKAPROXYTCP_STATE_REQUESTED)
    OwnerConnectComplete_(c, false, JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED);
  else if (previous == JEX_CSZELKAPROXYTCP_STATE_OPEN)
    OwnerClosed_(c, JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED);
  JexCriticalSectionEnter(&c->lock);
}

JexCsZelkaProxyTcpConnection* ConnectionCreate_(JexCsZelkaProxyTcpSocket* s,
                                                const JexTransportAddress* target, void* userData,
                                                JexSocketStatus* status) {
  JexCsZelkaProxyTcpTransport* t = s->transport;
  JexCsZelkaProxyTcpConnection* c = static_cast<JexCsZelkaProxyTcpConnection*>(
      JexAllocatorAllocate(t->allocator, sizeof(JexCsZelkaProxyTcpConnection)));
  if (c == nullptr) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyTcpTransportConnectionCreate: JexAllocatorAllocate failed.");
    *status = JEX_CSZELKAPROXYTCP_STATUS_ALLOCATOR;
    return nullptr;
  }
  memset(c, 0, sizeof *c);
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) {
    JexAllocatorDeallocate(t->allocator, c, sizeof *c);
    *status = JEX_CSZELKAPROXYTCP_STATUS_ALLOCATOR;
    return nullptr;
  }
  JexPacketStreamFramerConstruct(&c->framer, true, t->allocator);
  if (target != nullptr) {
    if (JexTransportAddressConstructCopy(&c->target, target) == nullptr) {
      JEX_LOG_ERROR(CAT, "ZelkaProxyTcpTransportConnectionCreate: TransportAddressConstructCopy failed.");
      JexPacketStreamFramerDestruct(&c->framer);
      JexCriticalSectionDestruct(&c->lock);
      JexAllocatorDeallocate(t->allocator, c, sizeof *c);
      *status = JEX_CSZELKAPROXYTCP_STATUS_ADDRESS_COPY;
      return nullptr;
    }
    c->tunnelled = true;
  }
  c->plugIn = &t->connectionTable;
  c->transport = t;
  c->socket = s;
  c->userData = userData;
  c->state = target != nullptr ? JEX_CSZELKAPROXYTCP_STATE_OPENING : JEX_CSZELKAPROXYTCP_STATE_OPEN;
  JEX_LOG_INFO(CAT, "Zelka Proxy connection %p (base %p) created", (void*)c, (void*)s);
  return c;
}

// A TCP Data message for the bytes, queued or sent (lock held).
bool SendBytes_(JexCsZelkaProxyTcpConnection* c, const void* data, JexSizeT length) {
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  if (ZelkaProxyBuildTcpData(&m, static_cast<const uint8_t*>(data), length, true) == nullptr) {
    JEX_LOG_ERROR(CAT, "Zelka Proxy connection %p (base %p) send message failed - TcpDataConstruct failed",
                  (void*)c, (void*)c->socket);
    JexDataBufferDestruct(&m);
    return false;
  }
  bool ok;
  if (c->state == JEX_CSZELKAPROXYTCP_STATE_OPEN) {
    ok = FramedSend_(c, &m);
    JexDataBufferDestruct(&m);
    return ok;
  }
  JexCsZelkaProxyTcpQueued* q = static_cast<JexCsZelkaProxyTcpQueued*>(
      JexAllocatorAllocate(c->transport->allocator, sizeof(JexCsZelkaProxyTcpQueued)));
  if (q == nullptr) {
    JexDataBufferDestruct(&m);
    return false;
  }
  q->next = nullptr;
  JexDataBufferConstructDefault(&q->message);
  JexDataBufferAssign(&q->message, &m);
  JexDataBufferDestruct(&m);
  if (c->queueLast != nullptr)
    c->queueLast->next = q;
  else
    c->queueFirst = q;
  c->queueLast = q;
  return true;
}

// --- receiver slots (what the lower socket calls) ------------------------

void ReceiverConnectComplete_(JexTransportReceiver, JexTransportConnection, void* userData,
                              bool success, JexSocketStatus status) {
  JexCsZelkaProxyTcpConnection* c = static_cast<JexCsZelkaProxyTcpConnection*>(userData);
  JexCriticalSectionEnter(&c->lock);
  if (c->state != JEX_CSZELKAPROXYTCP_STATE_OPENING) {
    c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  JEX_LOG_INFO(CAT, "Zelka Proxy connection %p (base %p) complete (success = %d, statusCode=%d)",
               (void*)c, (void*)c->socket, success, (int)status);
  if (success) {
    c->state = JEX_CSZELKAPROXYTCP_STATE_REQUESTED;
    if (SendConnectRequest_(c)) {
      JexCriticalSectionLeave(&c->lock);
      return;
    }
    JEX_LOG_ERROR(CAT, "ProxyReceiverConnectComplete: SendConnectRequest failed.");
    status = JEX_CSZELKAPROXYTCP_STATUS_REQUEST;
  }
  c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
  JexCriticalSectionLeave(&c->lock);
  OwnerConnectComplete_(c, false, status);
}

void ReceiverConnectionClosed_(JexTransportReceiver, JexTransportConnection, void* userData,
                               JexSocketStatus status) {
  JexCsZelkaProxyTcpConnection* c = static_cast<JexCsZelkaProxyTcpConnection*>(userData);
  JEX_LOG_INFO(CAT, "Zelka Proxy connection %p (base %p) closed (statusCode=%d)", (void*)c,
               (void*)c->socket, (int)status);
  JexCriticalSectionEnter(&c->lock);
  int32_t previous = c->state;
  c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
  JexCriticalSectionLeave(&c->lock);
  // A proxy that goes away before the tunnel opens fails the connect at
  // once, whether or not the request was already sent.
  if (previous == JEX_CSZELKAPROXYTCP_STATE_OPENING ||
      previous == JEX_CSZELKAPROXYTCP_STATE_REQUESTED)
    OwnerConnectComplete_(c, false, status);
  else if (previous == JEX_CSZELKAPROXYTCP_STATE_OPEN)
    OwnerClosed_(c, status);
}

void ReceiverProcessData_(JexTransportReceiver, JexTransportConnection, void* userData,
                          const uint8_t* bytes, JexSizeT length, bool,
                          const JexSocketPacketInfo* info) {
  JexCsZelkaProxyTcpConnection* c = static_cast<JexCsZelkaProxyTcpConnection*>(userData);
  JexCriticalSectionEnter(&c->lock);
  JEX_LOG_DEBUG(CAT, "Zelka Proxy connection %p (base %p) received data", (void*)c,
                (void*)c->socket);
  if (c->state == JEX_CSZELKAPROXYTCP_STATE_OPENING ||
      c->state == JEX_CSZELKAPROXYTCP_STATE_CLOSED) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  if (!c->tunnelled) {
    JexCriticalSectionLeave(&c->lock);
    OwnerData_(c, bytes, length, info);
    return;
  }
  if (c->inFramer) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(CAT, "ZelkaProxyReceiverProcessData connection %p (base %p) failed, framer already in use.",
                  (void*)c, (void*)c->socket);
    return;
  }
  c->inFramer = true;
  c->framerThread = JexThreadGetCurrentId();
  if (!JexStreamFramerParse(&c->framer.framer, bytes, length, nullptr,
                            &JexCsZelkaProxyTcpTransportFramerRecv, c)) {
    JEX_LOG_WARNING(CAT, "ZelkaProxyReceiverProcessData connection %p (base %p) StreamFramer error, data probably invalid or corrupted.",
                    (void*)c, (void*)c->socket);
    // The stream cannot be resynchronised: end the tunnel with a reason
    // rather than lose every later message.
    EndUnexpected_(c);
  }
  c->inFramer = false;
  if (c->destroyDelayed) {
    JexCsZelkaProxyTcpSocket* s = c->socket;
    JexTransportConnection lower = c->lower;
    c->lower = nullptr;
    JexCriticalSectionLeave(&c->lock);
    Free_(c, lower);
    __atomic_sub_fetch(&s->delayedCount, 1, __ATOMIC_ACQ_REL);
    ReleaseSocket_(s);
    return;
  }
  JexCriticalSectionLeave(&c->lock);
}

void ReceiverNothing_(JexTransportReceiver, JexTransportSocket*, const uint8_t*, JexSizeT,
                      JexTransportPlugIn**, const JexTransportAddress*,
                      const JexSocketPacketInfo*) {}

}  // namespace

void JexCsZelkaProxyTcpTransportFramerRecv(JexStreamFramer*, const uint8_t* message,
                                           JexSizeT length, bool, uint32_t, void* data) {
  JexCsZelkaProxyTcpConnection* c = static_cast<JexCsZelkaProxyTcpConnection*>(data);
  if (length == 0) {
    JEX_LOG_WARNING(CAT, "FramerRecv %p provided zero length message.", (void*)c);
    return;
  }
  JEX_LOG_INFO(CAT, "FramerRecv %p complete message received (len=%lu).", (void*)c,
               (unsigned long)length);
  uint32_t type = ZelkaProxyGetMessageType(message, length);
  switch (c->state) {
    case JEX_CSZELKAPROXYTCP_STATE_OPENING:
      JEX_LOG_WARNING(CAT, "FramerRecv: Unexpected message received from ZelkaProxy while opening TCP connection.");
      return;
    case JEX_CSZELKAPROXYTCP_STATE_REQUESTED: {
      bool success = false;
      JexSocketStatus status = 0;
      if (type == ZELKAPROXY_MSG_TCP_OPENED) {
        c->state = JEX_CSZELKAPROXYTCP_STATE_OPEN;
        JEX_LOG_INFO(CAT, "FramerRecv: Zelka Proxy connection %p (base %p) complete through proxy server",
                     (void*)c, (void*)c->socket);
        JexCsZelkaProxyTcpQueued* q = c->queueFirst;
        c->queueFirst = nullptr;
        c->queueLast = nullptr;
        while (q != nullptr) {
          JexCsZelkaProxyTcpQueued* next = q->next;
          if (!FramedSend_(c, &q->message))
            JEX_LOG_WARNING(CAT, "FramerRecv: Could not send buffered data, data will be lost.");
          JexDataBufferDestruct(&q->message);
          JexAllocatorDeallocate(c->transport->allocator, q, sizeof *q);
          q = next;
        }
        success = true;
      } else if (type == ZELKAPROXY_MSG_TCP_OPEN_FAILED) {
        c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
        JEX_LOG_INFO(CAT, "Zelka Proxy connection %p (base %p) failed through proxy server",
                     (void*)c, (void*)c->socket);
        status = JEX_CSZELKAPROXYTCP_STATUS_REFUSED;
      } else {
        c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
        JEX_LOG_WARNING(CAT, "ZelkaProxyReceiverProcessData: Unexpected message received from Zelka Proxy while waiting for connect result.");
        status = JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED;
      }
      JexCriticalSectionLeave(&c->lock);
      OwnerConnectComplete_(c, success, status);
      JexCriticalSectionEnter(&c->lock);
      return;
    }
    case JEX_CSZELKAPROXYTCP_STATE_OPEN: {
      JexSocketStatus status;
      if (type == ZELKAPROXY_MSG_TCP_DATA_IN && length > ZELKAPROXY_HEADER_SIZE) {
        JexCriticalSectionLeave(&c->lock);
        OwnerData_(c, message + ZELKAPROXY_HEADER_SIZE, length - ZELKAPROXY_HEADER_SIZE, nullptr);
        JexCriticalSectionEnter(&c->lock);
        return;
      }
      if (type == ZELKAPROXY_MSG_TCP_DATA_IN) {
        JEX_LOG_WARNING(CAT, "FramerRecv: Empty or bad TcpData Message received from ZelkaProxy, closing connection %p",
                        (void*)c);
        status = JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED;
      } else if (type == ZELKAPROXY_MSG_TCP_CLOSED) {
        JEX_LOG_INFO(CAT, "FramerRecv: Received closed from ZelkaProxy on connection %p", (void*)c);
        status = JEX_CSZELKAPROXYTCP_STATUS_TARGET_CLOSED;
      } else {
        JEX_LOG_WARNING(CAT, "FramerRecv: Unexpected Message Type (%u) received from ZelkaProxy, closing connection %p",
                        type, (void*)c);
        status = JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED;
      }
      c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
      JexCriticalSectionLeave(&c->lock);
      OwnerClosed_(c, status);
      JexCriticalSectionEnter(&c->lock);
      return;
    }
    default:
      return;
  }
}

void* JexCsZelkaProxyReceiverNewConnection(JexTransportReceiver receiver, JexTransportSocket*,
                                           JexTransportConnection lowerConnection,
                                           JexTransportPlugIn**) {
  JexCsZelkaProxyTcpSocket* s = SocketOfReceiver_(receiver);
  JexSocketStatus status = 0;
  JexCsZelkaProxyTcpConnection* c = ConnectionCreate_(s, nullptr, nullptr, &status);
  if (c == nullptr) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyReceiverNewConnection: ZelkaProxyTcpTransportConnectionCreate failed (statusCode=%d).",
                  (int)status);
    return nullptr;
  }
  c->lower = lowerConnection;
  JEX_LOG_INFO(CAT, "Zelka Proxy new incoming connection %p (base %p) created from socket %p",
               (void*)c, (void*)s, (void*)s->lower);
  JexTransportReceiver o = s->owner;
  void* answer = o != nullptr && (*o)->newConnection != nullptr
                     ? (*o)->newConnection(o, &s->base, Handle_(c), &s->transport->plugIn)
                     : nullptr;
  if (answer == nullptr) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
    Free_(c, nullptr);  // the lower transport destroys its refused connection
    return nullptr;
  }
  c->userData = answer;
  return c;
}

// --- transport table ------------------------------------------------------

JexTransportAddress* JexCsZelkaProxyTcpTransportConstructAddressDefault(
    JexTransportPlugIn** plugIn, JexTransportAddress* address) {
  JexCsZelkaProxyTcpTransport* t = Transport_(plugIn);
  return AddressCreate_(t, address, &t->proxyAddress, nullptr, nullptr, 0) ? address : nullptr;
}

JexTransportAddress* JexCsZelkaProxyTcpTransportConstructAddressFromSocketAddress(
    JexTransportPlugIn** plugIn, JexTransportAddress* address,
    const JexSocketAddress* socketAddress) {
  JexCsZelkaProxyTcpTransport* t = Transport_(plugIn);
  JexTransportAddress lower;
  if (JexTransportAddressConstructFromSocketAddress(&lower, t->lowerTransport, socketAddress) ==
      nullptr)
    return nullptr;
  bool ok = AddressCreate_(t, address, &t->proxyAddress, &lower, nullptr, 0);
  JexTransportAddressDestruct(&lower);
  return ok ? address : nullptr;
}

JexTransportAddress* JexCsZelkaProxyTcpTransportConstructAddressFromString(
    JexTransportPlugIn** plugIn, JexTransportAddress* address, const char* text,
    JexSizeT length) {
  JexCsZelkaProxyTcpTransport* t = Transport_(plugIn);
  if (text == nullptr) length = 0;
  // The target is reached by the proxy: a name that does not resolve here
  // still makes an address, over the lower default, with its text.
  JexTransportAddress lower;
  bool haveLower = false;
  JexSocketAddress socketAddress;
  // Only a numeric text is handed to the lower transport: a host name is
  // the proxy's to resolve, never looked up here.
  if (length > 0 && JexSocketAddressConstructFromStringN(&socketAddress, text, length) != nullptr)
    haveLower =
        JexTransportAddressConstructFromName(&lower, t->lowerTransport, text, length) != nullptr;
  bool ok = AddressCreate_(t, address, &t->proxyAddress, haveLower ? &lower : nullptr,
                           text != nullptr ? text : "", length);
  if (haveLower) JexTransportAddressDestruct(&lower);
  return ok ? address : nullptr;
}

bool JexCsZelkaProxyTcpTransportCopyAddress(JexTransportPlugIn** plugIn,
                                            JexTransportAddress* destination,
                                            const JexTransportAddress*, const void* data) {
  const JexCsZelkaProxyTcpAddressData* d = static_cast<const JexCsZelkaProxyTcpAddressData*>(data);
  if (d == nullptr) return false;
  destination->plugInData = nullptr;
  return AddressCreate_(Transport_(plugIn), destination, &d->proxyAddress, &d->lowerAddress,
                        d->text.text, d->text.length);
}

void JexCsZelkaProxyTcpTransportFreeAddress(JexTransportPlugIn**, JexTransportAddress* address,
                                            void* data) {
  if (data != nullptr) FreeData_(static_cast<JexCsZelkaProxyTcpAddressData*>(data));
  address->plugInData = nullptr;
  address->flags &= ~JEX_TRANSPORTADDRESS_PLUGINDATA;
}

JexSizeT JexCsZelkaProxyTcpTransportAddressToString(JexTransportPlugIn** plugIn,
                                                    const JexTransportAddress* address,
                                                    char* buffer, JexSizeT size) {
  JexCsZelkaProxyTcpAddressData* d = Data_(Transport_(plugIn), address);
  JexSizeT length = d != nullptr ? d->text.length : 0;
  if (buffer != nullptr && size > 0) {
    JexSizeT n = length < size - 1 ? length : size - 1;
    if (n > 0) memcpy(buffer, d->text.text, n);
    buffer[n] = 0;
  }
  return length;
}

namespace {

const char* AddressType_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&Transport_(plugIn)->addressType);
}
const char* Name_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&Transport_(plugIn)->plugInName);
}
bool Yes_(JexTransportPlugIn**) { return true; }
bool No_(JexTransportPlugIn**) { return false; }

// --- connection table, forwarded slots -------------------------------------

int32_t GetState_(JexTransportConnection connection) {
  JexCsZelkaProxyTcpConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  int32_t result = JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
  if (c->state == JEX_CSZELKAPROXYTCP_STATE_CLOSED)
    result = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  else if (c->state != JEX_CSZELKAPROXYTCP_STATE_OPEN)
    result = JEX_TRANSPORTCONNECTIONSTATE_CONNECTING;
  else if (c->lower != nullptr && (*c->lower)->getState != nullptr)
    result = (*c->lower)->getState(c->lower);
  JexCriticalSectionLeave(&c->lock);
  return result;
}

// The lower connection while the state allows it (lock held by the caller).
JexTransportConnection Lower_(JexCsZelkaProxyTcpConnection* c, bool openOnly) {
  if (c->state == JEX_CSZELKAPROXYTCP_STATE_CLOSED) return nullptr;
  if (openOnly && c->state != JEX_CSZELKAPROXYTCP_STATE_OPEN) return nullptr;
  return c->lower;
}

JexSizeT RemoteText_(JexTransportConnection connection, char* buffer, JexSizeT size) {
  JexCsZelkaProxyTcpConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  JexTransportConnection lower = Lower_(c, true);
  JexSizeT n = lower != nullptr && (*lower)->getRemoteAddressText != nullptr
                   ? (*lower)->getRemoteAddressText(lower, buffer, size)
                   : 0;
  JexCriticalSectionLeave(&c->lock);
  return n;
}

#define JEX_ZPT_FORWARD(name, slot, Arg)                                   \
  bool name(JexTransportConnection connection, Arg value) {                \
    JexCsZelkaProxyTcpConnection* c = Conn_(connection);                   \
    JexCriticalSectionEnter(&c->lock);                                     \
    JexTransportConnection lower = Lower_(c, false);                       \
    bool ok = lower != nullptr && (*lower)->slot != nullptr &&             \
              (*lower)->slot(lower, value);                                \
    JexCriticalSectionLeave(&c->lock);                                     \
    return ok;                                                             \
  }
JEX_ZPT_FORWARD(GetSendSize_, getSendBufferSize, uint32_t*)
JEX_ZPT_FORWARD(SetSendSize_, setSendBufferSize, uint32_t)
JEX_ZPT_FORWARD(GetReceiveSize_, getReceiveBufferSize, uint32_t*)
JEX_ZPT_FORWARD(SetReceiveSize_, setReceiveBufferSize, uint32_t)
JEX_ZPT_FORWARD(GetPrecedence_, getPrecedence, int32_t*)
JEX_ZPT_FORWARD(SetPrecedence_, setPrecedence, int32_t)
JEX_ZPT_FORWARD(GetCloseOnExec_, getCloseOnExec, bool*)
JEX_ZPT_FORWARD(SetCloseOnExec_, setCloseOnExec, bool)
#undef JEX_ZPT_FORWARD

bool SocketGetPrecedence_(JexTransportSocket* socket, int32_t* value) {
  JexTransportSocket* l = Socket_(socket)->lower;
  return l != nullptr && l->plugIn->getPrecedence != nullptr && l->plugIn->getPrecedence(l, value);
}
bool SocketSetPrecedence_(JexTransportSocket* socket, int32_t value) {
  JexTransportSocket* l = Socket_(socket)->lower;
  return l != nullptr && l->plugIn->setPrecedence != nullptr && l->plugIn->setPrecedence(l, value);
}
bool SocketCanConnectTo_(JexTransportSocket*, const JexTransportAddress*) { return true; }

}  // namespace

// --- sockets -----------------------------------------------------------------

JexTransportSocket* JexCsZelkaProxyTcpTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                            const JexTransportAddress* local,
                                                            JexSocketStatus* status) {
  JexSocketStatus ignored = 0;
  if (status == nullptr) status = &ignored;
  JexCsZelkaProxyTcpTransport* t = Transport_(plugIn);
  JexCsZelkaProxyTcpAddressData* d = Data_(t, local);
  if (d == nullptr) {
    *status = JEX_CSZELKAPROXYTCP_STATUS_FOREIGN_ADDRESS;
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportCreateSocket: Address not created by this transport.");
    return nullptr;
  }
  JexCsZelkaProxyTcpSocket* s = static_cast<JexCsZelkaProxyTcpSocket*>(
      JexAllocatorAllocate(t->allocator, sizeof(JexCsZelkaProxyTcpSocket)));
  if (s == nullptr) {
    *status = JEX_CSZELKAPROXYTCP_STATUS_ALLOCATOR;
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportCreateSocket: JexAllocatorAllocate failed.");
    return nullptr;
  }
  memset(s, 0, sizeof *s);
  if (JexTransportSocketConstructBase(&s->base, &t->socketTable) == nullptr) {
    JexAllocatorDeallocate(t->allocator, s, sizeof *s);
    *status = JEX_CSZELKAPROXYTCP_STATUS_SEMAPHORE;
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportCreateSocket: SocketConstructBase failed.");
    return nullptr;
  }
  s->transport = t;
  s->holds = 1;
  s->receiverTable = &t->receiverTable;
  s->lower = (*t->lowerTransport)->createSocket(t->lowerTransport, &d->lowerAddress, status);
  if (s->lower == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).",
                  (int)*status);
    JexTransportSocketDestructBase(&s->base);
    JexAllocatorDeallocate(t->allocator, s, sizeof *s);
    return nullptr;
  }
  if (s->lower->plugIn->canConnectTo != nullptr &&
      !s->lower->plugIn->canConnectTo(s->lower, &t->proxyAddress)) {
    *status = JEX_CSZELKAPROXYTCP_STATUS_INCOMPATIBLE;
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportCreateSocket: Socket address not compatible with Zelka proxy address.");
    FreeSocket_(s);
    return nullptr;
  }
  JEX_LOG_INFO(CAT, "Zelka Proxy TCP Client socket %p (base %p) created", (void*)s, (void*)s->lower);
  return &s->base;
}

void JexCsZelkaProxyTcpTransportDestroySocket(JexTransportPlugIn** plugIn,
                                              JexTransportSocket* socket) {
  if (socket == nullptr || socket->plugIn != &Transport_(plugIn)->socketTable) return;
  JexCsZelkaProxyTcpSocket* s = Socket_(socket);
  JEX_LOG_INFO(CAT, "Destroying Zelka Proxy TCP Client socket %p (base %p)", (void*)s,
               (void*)s->lower);
  // After the owner's hold is given back, the last deferred connection may
  // free the socket on its own thread: nothing of the record is read then.
  if (__atomic_load_n(&s->delayedCount, __ATOMIC_ACQUIRE) != 0) {
    s->destroyPending = true;
    JEX_LOG_INFO(CAT, "Destroy of Zelka Proxy TCP Client socket %p (base %p) delayed waiting for connection in framer",
                 (void*)s, (void*)s->lower);
  }
  ReleaseSocket_(s);
}

bool JexCsZelkaProxyTcpTransportSocketStart(JexTransportSocket* socket,
                                            JexTransportReceiver ownerReceiver,
                                            JexSocketStatus* status) {
  JexCsZelkaProxyTcpSocket* s = Socket_(socket);
  JEX_LOG_INFO(CAT, "Zelka Proxy TCP socket %p (base %p) starting", (void*)s, (void*)s->lower);
  s->owner = ownerReceiver;
  return JexTransportSocketStart(s->lower, &s->receiverTable, status);
}

void JexCsZelkaProxyTcpTransportSocketStop(JexTransportSocket* socket) {
  JexCsZelkaProxyTcpSocket* s = Socket_(socket);
  JEX_LOG_INFO(CAT, "Zelka Proxy TCP socket %p (base %p) stopping", (void*)s, (void*)s->lower);
  if (s->lower->plugIn->stop != nullptr) s->lower->plugIn->stop(s->lower);
  s->owner = nullptr;
}

JexTransportConnection JexCsZelkaProxyTcpTransportSocketCreateConnection(
    JexTransportSocket* socket, const JexTransportAddress* remote, void* userData,
    int32_t* pending, JexSocketStatus* status) {
  JexSocketStatus ignoredStatus = 0;
  int32_t ignoredPending = 0;
  if (status == nullptr) status = &ignoredStatus;
  if (pending == nullptr) pending = &ignoredPending;
  *pending = 0;
  JexCsZelkaProxyTcpSocket* s = Socket_(socket);
  JexCsZelkaProxyTcpAddressData* d = Data_(s->transport, remote);
  if (d == nullptr) {
    *status = JEX_CSZELKAPROXYTCP_STATUS_FOREIGN_ADDRESS;
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportSocketCreateConnection: Address not created by this transport.");
    return nullptr;
  }
  JexCsZelkaProxyTcpConnection* c = ConnectionCreate_(s, remote, userData, status);
  if (c == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionCreate failed(statusCode=%d).",
                  (int)*status);
    return nullptr;
  }
  JEX_LOG_INFO(CAT, "Zelka Proxy TCP socket %p (base %p) creating outgoing connection %p", (void*)s,
               (void*)s->lower, (void*)c);
  JexCriticalSectionEnter(&c->lock);
  int32_t lowerState = 0;
  c->lower = JexTransportSocketCreateConnection(s->lower, &d->proxyAddress, c, &lowerState, status);
  if (c->lower == nullptr) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportConnectionConnect: SocketCreateConnection of TCP socket failed (statusCode=%d).",
                  (int)*status);
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect failed (statusCode=%d).",
                  (int)*status);
    Free_(c, nullptr);
    return nullptr;
  }
  *pending = JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
  if (lowerState == JEX_TRANSPORT_CONNECTSTATE_CONNECTING) {
    JEX_LOG_INFO(CAT, "Zelka Proxy connection %p to proxy server in progress", (void*)c);
    JexCriticalSectionLeave(&c->lock);
    return Handle_(c);
  }
  c->state = JEX_CSZELKAPROXYTCP_STATE_REQUESTED;
  JEX_LOG_INFO(CAT, "Zelka Proxy connection %p to proxy server completed immediately, sending connect request",
               (void*)c);
  if (!SendConnectRequest_(c)) {
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportConnectionConnect: SendConnectRequest failed.");
    c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
    *pending = 0;
    *status = JEX_CSZELKAPROXYTCP_STATUS_REQUEST;
    JexTransportConnection lower = c->lower;
    c->lower = nullptr;
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(CAT, "ProxyTcpTransportSocketCreateConnection: ProxyTcpTransportConnectionConnect failed (statusCode=%d).",
                  (int)*status);
    Free_(c, lower);
    return nullptr;
  }
  JexCriticalSectionLeave(&c->lock);
  return Handle_(c);
}

void JexCsZelkaProxyTcpTransportSocketDestroyConnection(JexTransportSocket*,
                                                        JexTransportConnection connection) {
  if (connection == nullptr) return;
  JexCsZelkaProxyTcpConnection* c = Conn_(connection);
  JEX_LOG_INFO(CAT, "Destroying Zelka Proxy connection %p (base %p)", (void*)c, (void*)c->socket);
  JexCriticalSectionEnter(&c->lock);
  c->state = JEX_CSZELKAPROXYTCP_STATE_CLOSED;
  if (c->inFramer) {
    // A parse runs (inside an owner callback on this thread, or on the
    // lower transport's thread): it finishes the destruction.
    if (!c->destroyDelayed) {
      c->destroyDelayed = true;
      __atomic_add_fetch(&c->socket->delayedCount, 1, __ATOMIC_ACQ_REL);
      __atomic_add_fetch(&c->socket->holds, 1, __ATOMIC_ACQ_REL);
    }
    // The parse may free the record as soon as the lock is left.
    JexCsZelkaProxyTcpSocket* s = c->socket;
    JEX_LOG_INFO(CAT, "Destroy of Zelka Proxy connection %p (base %p) delayed until end of framer callback",
                 (void*)c, (void*)s);
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  JexTransportConnection lower = c->lower;
  c->lower = nullptr;
  JexCriticalSectionLeave(&c->lock);
  Free_(c, lower);
}

bool JexCsZelkaProxyTcpTransportSocketGetAddress(JexTransportSocket* socket,
                                                 JexTransportAddress* address) {
  JexCsZelkaProxyTcpSocket* s = Socket_(socket);
  JexTransportAddress lower;
  if (s->lower->plugIn->getLocalAddress == nullptr ||
      !s->lower->plugIn->getLocalAddress(s->lower, &lower))
    return false;
  bool ok = Wrap_(s->transport, address, &lower);
  JexTransportAddressDestruct(&lower);
  return ok;
}

// --- connections ---------------------------------------------------------------

void JexCsZelkaProxyTcpTransportConnectionShutDown(JexTransportConnection connection) {
  JexCsZelkaProxyTcpConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  JexTransportConnection lower = Lower_(c, true);
  if (lower != nullptr) {
    JEX_LOG_INFO(CAT, "Zelka Proxy connection %p (base %p) shutting down", (void*)c,
                 (void*)c->socket);
    if ((*lower)->shutDown != nullptr) (*lower)->shutDown(lower);
  }
  JexCriticalSectionLeave(&c->lock);
}

bool JexCsZelkaProxyTcpTransportConnectionSend(JexTransportConnection connection,
                                               const void* data, JexSizeT length) {
  JexSocketBuffer buffer = {data, length};
  return JexCsZelkaProxyTcpTransportConnectionSendMsg(connection, &buffer, 1);
}

bool JexCsZelkaProxyTcpTransportConnectionSendMsg(JexTransportConnection connection,
                                                  const JexSocketBuffer* buffers,
                                                  JexSizeT count) {
  JexCsZelkaProxyTcpConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  bool result = false;
  if (c->state == JEX_CSZELKAPROXYTCP_STATE_CLOSED) {
    result = false;
  } else if (!c->tunnelled) {
    JexTransportConnection lower = c->lower;
    result = lower != nullptr && (*lower)->sendMsg != nullptr &&
             (*lower)->sendMsg(lower, buffers, count);
  } else {
    JEX_LOG_DEBUG(CAT, c->state == JEX_CSZELKAPROXYTCP_STATE_OPEN
                           ? "Zelka Proxy connection %p (base %p) sending message list"
                           : "Zelka Proxy connection %p (base %p) queuing message list",
                  (void*)c, (void*)c->socket);
    // Each buffer is a TCP Data message of its own, in order; the first
    // that fails ends the list.
    for (JexSizeT i = 0; i < count; ++i) {
      result = SendBytes_(c, buffers[i].data, buffers[i].length);
      if (!result) break;
    }
  }
  JexCriticalSectionLeave(&c->lock);
  return result;
}

namespace {
bool ConnAddress_(JexTransportConnection connection, JexTransportAddress* address, bool local) {
  JexCsZelkaProxyTcpConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  JexTransportConnection lower = Lower_(c, true);
  JexTransportConnectionGetAddressFunc get =
      lower == nullptr ? nullptr : local ? (*lower)->getLocalAddress : (*lower)->getRemoteAddress;
  JexTransportAddress lowerAddress;
  bool ok = get != nullptr && get(lower, &lowerAddress);
  JexCriticalSectionLeave(&c->lock);
  if (!ok) return false;
  ok = Wrap_(c->transport, address, &lowerAddress);
  JexTransportAddressDestruct(&lowerAddress);
  return ok;
}
}  // namespace

bool JexCsZelkaProxyTcpTransportConnectionGetLocalAddress(JexTransportConnection connection,
                                                          JexTransportAddress* address) {
  return ConnAddress_(connection, address, true);
}

bool JexCsZelkaProxyTcpTransportConnectionGetRemoteAddress(JexTransportConnection connection,
                                                           JexTransportAddress* address) {
  return ConnAddress_(connection, address, false);
}

// --- construction ----------------------------------------------------------------

JexCsZelkaProxyTcpTransport* JexCsZelkaProxyTcpTransportConstruct(
    JexCsZelkaProxyTcpTransport* t, const char* addressType, JexTransportPlugIn** lowerTransport,
    bool useTls, bool useTls12Only, const JexString* caList, const JexString* proxyAddress,
    JexAllocator* allocator) {
  if (t == nullptr || lowerTransport == nullptr || proxyAddress == nullptr || allocator == nullptr)
    return nullptr;
  memset(t, 0, sizeof *t);
  t->allocator = allocator;
  t->hasCaList = caList != nullptr;
  t->useTls12Only = useTls12Only;
  t->useTls = useTls;
  t->lowerTransport = lowerTransport;
  // One ladder: `built` counts the steps done, undone in reverse.
  int built = 0;
  const char* failure = nullptr;
  if (useTls) {
    if (JexCsTlsTransportConstruct(&t->tls, nullptr, lowerTransport, nullptr, allocator) ==
        nullptr) {
      failure = "TlsTransportConstruct failed";
      goto undo;
    }
    t->lowerTransport = JexCsTlsTransportGetPlugIn(&t->tls);
  }
  built = 1;
  if ((caList != nullptr ? JexStringConstructCopy(&t->caList, caList)
                         : JexStringConstructDefault(&t->caList, allocator)) == nullptr) {
    failure = "String construct of caList failed";
    goto undo;
  }
  built = 2;
  if (JexStringConstructCStr(&t->cipherList, kCipherList, allocator) == nullptr) {
    failure = "String construct of ciphers failed";
    goto undo;
  }
  built = 3;
  if (JexTransportAddressConstructFromName(&t->proxyAddress, t->lowerTransport,
                                           JexStringGetCStr(proxyAddress),
                                           JexStringGetLength(proxyAddress)) == nullptr) {
    failure = "TransportAddressConstructFromString failed";
    goto undo;
  }
  built = 4;
  if (JexStringConstructCStr(&t->addressType,
                             addressType != nullptr ? addressType : kDefaultAddressType,
                             allocator) == nullptr) {
    failure = "StringConstructCStr of addressType failed";
    goto undo;
  }
  built = 5;
  {
    const char* lowerName =
        (*t->lowerTransport)->getName != nullptr ? (*t->lowerTransport)->getName(t->lowerTransport)
                                                 : "";
    if (JexStringConstructFormatted(&t->plugInName, allocator, "%s/%s", "JexCsZelkaProxyTcp",
                                    lowerName != nullptr ? lowerName : "") == nullptr) {
      failure = "StringConstructCStr of plugInName failed";
      goto undo;
    }
  }
  JexTransportPlugInConstruct(
      &t->transportTable, &JexCsZelkaProxyTcpTransportCreateSocket, nullptr,
      &JexCsZelkaProxyTcpTransportDestroySocket,
      &JexCsZelkaProxyTcpTransportConstructAddressDefault,
      &JexCsZelkaProxyTcpTransportConstructAddressFromSocketAddress,
      &JexCsZelkaProxyTcpTransportConstructAddressFromString,
      &JexCsZelkaProxyTcpTransportCopyAddress, &JexCsZelkaProxyTcpTransportFreeAddress,
      &JexCsZelkaProxyTcpTransportAddressToString, &AddressType_, &Name_, &Yes_, &No_, &No_,
      &Yes_);
  JexTransportSocketPlugInConstruct(
      &t->socketTable, &JexCsZelkaProxyTcpTransportSocketStart, nullptr,
      &JexCsZelkaProxyTcpTransportSocketStop, &JexCsZelkaProxyTcpTransportSocketCreateConnection,
      &JexCsZelkaProxyTcpTransportSocketDestroyConnection,
      &JexCsZelkaProxyTcpTransportSocketGetAddress, nullptr, nullptr, nullptr, nullptr,
      &SocketGetPrecedence_, &SocketSetPrecedence_, &SocketCanConnectTo_);
  JexTransportConnectionPlugInConstruct(
      &t->connectionTable, &GetState_, &JexCsZelkaProxyTcpTransportConnectionShutDown,
      &JexCsZelkaProxyTcpTransportConnectionSend, &JexCsZelkaProxyTcpTransportConnectionSendMsg,
      &JexCsZelkaProxyTcpTransportConnectionGetLocalAddress,
      &JexCsZelkaProxyTcpTransportConnectionGetRemoteAddress, &RemoteText_, &GetSendSize_,
      &SetSendSize_, &GetReceiveSize_, &SetReceiveSize_, &GetPrecedence_, &SetPrecedence_,
      &GetCloseOnExec_, &SetCloseOnExec_, nullptr, nullptr);
  JexTransportReceiverPlugInConstruct(&t->receiverTable, &JexCsZelkaProxyReceiverNewConnection,
                                      nullptr, nullptr, &ReceiverConnectComplete_,
                                      &ReceiverConnectionClosed_, &ReceiverProcessData_,
                                      &ReceiverNothing_);
  t->plugIn = &t->transportTable;
  JEX_LOG_INFO(CAT,
               "Zelka Proxy TCP Client transport %p constructed (addressType:%s, proxyAddress:%s, "
               "useTls:%d, useTls12Only:%d, caList=%s)",
               (void*)t, JexStringGetCStr(&t->addressType), JexStringGetCStr(proxyAddress), useTls,
               useTls12Only, caList != nullptr ? JexStringGetCStr(caList) : "NULL");
  return t;
undo:
  JEX_LOG_ERROR(CAT, "ProxyTcpTransportConstruct: %s.", failure);
  if (built >= 5) JexStringDestruct(&t->addressType);
  if (built >= 4) JexTransportAddressDestruct(&t->proxyAddress);
  if (built >= 3) JexStringDestruct(&t->cipherList);
  if (built >= 2) JexStringDestruct(&t->caList);
  if (built >= 1 && useTls) JexCsTlsTransportDestruct(&t->tls);
  return nullptr;
}

void JexCsZelkaProxyTcpTransportDestruct(JexCsZelkaProxyTcpTransport* t) {
  if (t == nullptr) return;
  JEX_LOG_INFO(CAT, "Destructing Zelka Proxy TCP Client transport %p", (void*)t);
  JexStringDestruct(&t->plugInName);
  JexStringDestruct(&t->addressType);
  JexTransportAddressDestruct(&t->proxyAddress);
  JexStringDestruct(&t->caList);
  JexStringDestruct(&t->cipherList);
  if (t->useTls) JexCsTlsTransportDestruct(&t->tls);
}

#undef CAT
