#include "jex/transport/zelkaproxy/jexcszelkaproxyudptransport.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "jex/transport/tls/jexcsutils.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxymessage.h"
#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

const JexTime kCreateTimeout = 15000000000LL;
const JexTime kReplacementTimeout = 15000000000LL;
const JexTime kPingPeriod = 1000000000LL;
const JexTime kPingLimit = 500000000LL;
const JexTime kPingSlack = 100000000LL;
const char kDefaultAddressText[] = "0.0.0.0:0";
const char kUdpCipherList[] = "HIGH+AES:eNULL:!aNULL";

std::atomic<JexLogCategory> g_category{JEX_LOGCATEGORY_INVALID};
int32_t g_counter = 0;

bool CategoryStart_(void) {
  JexLogCategory c = JexLogRegisterCategory("JexCsZelkaProxy", "Zelka Proxy Client");
  g_category.store(c, std::memory_order_release);
  return c != JEX_LOGCATEGORY_INVALID;
}
void CategoryStop_(void) { g_category.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release); }

const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&CategoryStart_, &CategoryStop_, "JexCsZelkaProxy"},
};

#define CAT JexCsZelkaProxyGetLogCategory()

JexCsZelkaProxyUdpTransport* UdpTransport_(JexTransportPlugIn** plugIn) {
  return (JexCsZelkaProxyUdpTransport*)plugIn;
}
JexCsZelkaProxyUdpSocket* UdpSocket_(JexTransportSocket* socket) {
  return (JexCsZelkaProxyUdpSocket*)socket;
}
JexCsZelkaProxyUdpConnection* UdpConn_(JexTransportConnection connection) {
  return (JexCsZelkaProxyUdpConnection*)connection;
}

// The address text of an address of this transport; null for others.
const JexString* AddressText_(JexCsZelkaProxyUdpTransport* t, const JexTransportAddress* address) {
  if (address == nullptr || address->plugIn != &t->plugIn) return nullptr;
  if ((address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0 || address->plugInData == nullptr)
    return nullptr;
  return &((JexCsZelkaProxyAddressData*)address->plugInData)->text;
}

// Attaches a data record with the text; also the socket address when the
// text parses as one.
bool AttachText_(JexCsZelkaProxyUdpTransport* t, JexTransportAddress* address, const char* text,
                 JexSizeT length) {
  JexCsZelkaProxyAddressData* data = (JexCsZelkaProxyAddressData*)JexAllocatorAllocate(
      t->allocator, sizeof(JexCsZelkaProxyAddressData));
  if (data == nullptr) return false;
  data->allocator = t->allocator;
  if (JexStringConstructCStrLen(&data->text, text, length, t->allocator) == nullptr) {
    JexAllocatorDeallocate(t->allocator, data, sizeof(JexCsZelkaProxyAddressData));
    return false;
  }
  address->plugInData = data;
  address->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  JexSocketAddress s;
  if (length != 0 && JexSocketAddressConstructFromStringN(&s, text, length) != nullptr)
    JexTransportAddressSetSocketAddress(address, &s);
  return true;
}

// A fresh address of this transport holding the text.
JexTransportAddress* MakeAddress_(JexCsZelkaProxyUdpTransport* t, JexTransportAddress* address,
                                  const char* text, JexSizeT length) {
  return JexTransportAddressConstructFromName(address, &t->plugIn, text, length);
}

// --- transport table ---------------------------------------------------

JexTransportAddress* ConstructDefaultAddress_(JexTransportPlugIn** plugIn,
                                              JexTransportAddress* address) {
  return AttachText_(UdpTransport_(plugIn), address, kDefaultAddressText,
                     sizeof kDefaultAddressText - 1)
             ? address
             : nullptr;
}

JexTransportAddress* ConstructAddressFromSocketAddress_(JexTransportPlugIn** plugIn,
                                                        JexTransportAddress* address,
                                                        const JexSocketAddress* socketAddress) {
  char text[48];
  JexSizeT n = JexSocketAddressToString(socketAddress, text, sizeof text);
  if (n == 0 || n >= sizeof text) return nullptr;
  return AttachText_(UdpTransport_(plugIn), address, text, n) ? address : nullptr;
}

JexTransportAddress* ConstructAddressFromString_(JexTransportPlugIn** plugIn,
                                                 JexTransportAddress* address, const char* text,
                                                 JexSizeT length) {
  if (text == nullptr) length = 0;
  return AttachText_(UdpTransport_(plugIn), address, text != nullptr ? text : "", length) ? address
                                                                                          : nullptr;
}

bool CopyAddressPlugInData_(JexTransportPlugIn** plugIn, JexTransportAddress* destination,
                            const JexTransportAddress*, const void* data) {
  const JexCsZelkaProxyAddressData* source = (const JexCsZelkaProxyAddressData*)data;
  JexCsZelkaProxyUdpTransport* t = UdpTransport_(plugIn);
  JexCsZelkaProxyAddressData* copy = (JexCsZelkaProxyAddressData*)JexAllocatorAllocate(
      t->allocator, sizeof(JexCsZelkaProxyAddressData));
  if (copy == nullptr) return false;
  copy->allocator = t->allocator;
  if (JexStringConstructCStrLen(&copy->text, source->text.text, source->text.length,
                                t->allocator) == nullptr) {
    JexAllocatorDeallocate(t->allocator, copy, sizeof(JexCsZelkaProxyAddressData));
    return false;
  }
  destination->plugInData = copy;
  destination->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return true;
}

void DestructAddressPlugInData_(JexTransportPlugIn**, JexTransportAddress* address, void* data) {
  JexCsZelkaProxyAddressData* d = (JexCsZelkaProxyAddressData*)data;
  if (d != nullptr) {
    JexStringDestruct(&d->text);
    JexAllocatorDeallocate(d->allocator, d, sizeof(JexCsZelkaProxyAddressData));
  }
  address->plugInData = nullptr;
}

JexSizeT CopyBounded_(const JexString* text, char* buffer, JexSizeT size) {
  if (buffer != nullptr && size > 0) {
    JexSizeT n = text->length < size - 1 ? text->length : size - 1;
    memcpy(buffer, text->text, n);
    buffer[n] = 0;
  }
  return text->length;
}

JexSizeT AddressToString_(JexTransportPlugIn** plugIn, const JexTransportAddress* address,
                          char* buffer, JexSizeT size) {
  const JexString* text = AddressText_(UdpTransport_(plugIn), address);
  if (text == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return 0;
  }
  return CopyBounded_(text, buffer, size);
}

const char* GetAddressType_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&UdpTransport_(plugIn)->addressType);
}
const char* GetName_(JexTransportPlugIn** plugIn) {
  return JexStringGetCStr(&UdpTransport_(plugIn)->plugInName);
}
bool UdpNo_(JexTransportPlugIn**) { return false; }
bool UdpYes_(JexTransportPlugIn**) { return true; }

// --- socket helpers ----------------------------------------------------

void DestroyPair_(JexTransportPlugIn** ct, JexTransportSocket* socket,
                  JexTransportConnection connection) {
  if (socket == nullptr) return;
  if (connection != nullptr && socket->plugIn->destroyConnection != nullptr)
    socket->plugIn->destroyConnection(socket, connection);
  (*ct)->destroySocket(ct, socket);
}

bool JexCsZelkaProxyUdpFramerOutput(JexStreamFramer*, const JexSocketBuffer* buffers,
                                    JexSizeT count, void* sendData) {
  JexTransportConnection connection = (JexTransportConnection)sendData;
  if (connection == nullptr || (*connection)->sendMsg == nullptr) return false;
  return (*connection)->sendMsg(connection, buffers, count);
}

// Sends one message as one final fragment on the current connection (lock held).
bool SendMessage_(JexCsZelkaProxyUdpSocket* s, const JexDataBuffer* message) {
  if (s->currentConnection == nullptr || !s->framerExists) return false;
  JexSocketBuffer piece = {message->data, message->length};
  return JexPacketStreamFramerFrame(&s->framer.framer, &s->framer, &piece, 1, true,
                                    &JexCsZelkaProxyUdpFramerOutput, (void*)s->currentConnection);
}

bool JexCsZelkaProxyUdpTransportSendCreateUdpRequest(JexCsZelkaProxyUdpSocket* s) {
  const JexString* text = AddressText_(s->transport, &s->localAddress);
  uint16_t port = text != nullptr ? ZelkaProxyUdpTransportGetPortNum(text->text, text->length) : 0;
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  if (ZelkaProxyBuildCreateUdp(&m, port) == nullptr) {
    JEX_LOG_ERROR(
        CAT, "ZelkaProxyUdpTransportSendCreateUdpRequest: Can not construct Create Udp command.");
    return false;
  }
  bool ok = SendMessage_(s, &m);
  JexDataBufferDestruct(&m);
  return ok;
}

bool SendStartUdpRequest_(JexCsZelkaProxyUdpSocket* s) {
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  if (ZelkaProxyBuildStartUdp(&m) == nullptr) {
    JEX_LOG_ERROR(
        CAT, "ZelkaProxyUdpTransportSendStartUdpRequest: Can not construct Start Udp command.");
    return false;
  }
  bool ok = SendMessage_(s, &m);
  JexDataBufferDestruct(&m);
  return ok;
}

bool SendReplaceUdpRequest_(JexCsZelkaProxyUdpSocket* s, uint16_t port) {
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  if (ZelkaProxyBuildReplaceUdp(&m, port) == nullptr) {
    JEX_LOG_ERROR(
        CAT, "ZelkaProxyUdpTransportSendReplaceUdpRequest: Can not construct Replace Udp command.");
    return false;
  }
  bool ok = SendMessage_(s, &m);
  JexDataBufferDestruct(&m);
  return ok;
}

void SendPingRequest_(JexCsZelkaProxyUdpSocket* s) {
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  if (ZelkaProxyBuildPing(&m, s->pingSequence, true) == nullptr) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyUdpTransportSendPingRequest: Can not construct Ping command.");
    return;
  }
  SendMessage_(s, &m);  // a lost ping shows as a missing answer
  JexDataBufferDestruct(&m);
}

// The TLS setup of a connection-transport address for the proxy.
bool PrepareTlsAddress_(JexCsZelkaProxyUdpTransport* t, JexTransportAddress* address) {
  if (!t->useTls) return true;
  bool ok = JexCsTlsTransportAddressSetTlsInfo(address, nullptr, nullptr, nullptr,
                                               t->caListGiven ? &t->caList : nullptr, nullptr,
                                               false, true) &&
            JexCsTlsTransportAddressSetVerifyHostName(address);
  return ok;
}

// Creates a socket of the connection transport, starts it and connects it
// to the proxy (lock held by the caller when connection must be stored
// before events). Fills *socket and *connection; *established tells an
// immediate connect.
bool OpenConnection_(JexCsZelkaProxyUdpSocket* s, bool setCipherList, JexTransportSocket** socket,
                     JexTransportConnection* connection, int32_t* established,
                     JexSocketStatus* status, const char* who) {
  JexCsZelkaProxyUdpTransport* t = s->transport;
  JexTransportAddress local;
  if (JexTransportAddressConstructDefault(&local, t->connectionTransport) == nullptr) {
    JEX_LOG_ERROR(CAT, "%s: Could not construct default transport address.", who);
    *status = JEX_CSZELKAPROXY_STATUS_ADDRESS;
    return false;
  }
  if (t->useTls) {
    bool ok = PrepareTlsAddress_(t, &local) &&
              (!setCipherList || JexCsTlsTransportAddressSetTlsCipherList(&local, &t->cipherList));
    if (!ok) {
      JEX_LOG_ERROR(
          CAT, "%s: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.",
          who);
      JexTransportAddressDestruct(&local);
      *status = JEX_CSZELKAPROXY_STATUS_TLS_INFO;
      return false;
    }
    JexCsTlsTransportAddressSetDisableOldTls(&local, t->tls12Only);
  }
  JexSocketStatus st = 0;
  JexTransportSocket* ls =
      (*t->connectionTransport)->createSocket(t->connectionTransport, &local, &st);
  JexTransportAddressDestruct(&local);
  if (ls == nullptr) {
    JEX_LOG_ERROR(CAT, "%s: Could not create transport socket (statusCode=%d).", who, (int)st);
    *status = st;
    return false;
  }
  if (!JexTransportSocketStart(ls, (JexTransportReceiver)&s->handOff.table, &st)) {
    JEX_LOG_ERROR(CAT, "%s: Could not create transport socket (statusCode=%d).", who, (int)st);
    (*t->connectionTransport)->destroySocket(t->connectionTransport, ls);
    *status = st;
    return false;
  }
  *socket = ls;
  JexCriticalSectionEnter(&s->lock);
  int32_t state = 0;
  JexTransportConnection c =
      JexTransportSocketCreateConnection(ls, &t->proxyAddress, s, &state, &st);
  *connection = c;
  *established = state;
  if (c == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_ERROR(CAT, "%s: TransportCreateConnection failed (statusCode=%d).", who, (int)st);
    (*t->connectionTransport)->destroySocket(t->connectionTransport, ls);
    *socket = nullptr;
    *status = st;
    return false;
  }
  return true;  // the lock stays held: the caller stores the pair and leaves
}

void CreationTimeout_(JexTimer*, void* data) {
  JexSemaphoreRelease(&((JexCsZelkaProxyUdpSocket*)data)->creation);
}

void JexCsZelkaProxyUdpTransportPingTimer(JexTimer* timer, void* data);

void StartPingTimer_(JexCsZelkaProxyUdpSocket* s) {
  if (s->pingTimer == nullptr) {
    s->pingTimer = JexTimerCreate(&JexCsZelkaProxyUdpTransportPingTimer, s,
                                  s->transport->timerManager, s->allocator);
    if (s->pingTimer == nullptr) {
      JEX_LOG_WARNING(
          CAT,
          "ZelkaProxyUdpTransportSocketStartPingTimer: Zelka Proxy UDP socket %p (base %p) pingTimer "
          "creation failed.",
          (void*)s, (void*)&s->base);
      return;
    }
  }
  if (!JexTimerStart(s->pingTimer, kPingPeriod)) {
    JEX_LOG_WARNING(
        CAT,
        "ZelkaProxyUdpTransportSocketStartPingTimer: Zelka Proxy UDP socket %p (base %p) pingTimer start "
        "failed.",
        (void*)s, (void*)&s->base);
  }
}

}  // namespace

// The pair to destroy after the lock is released.
struct JexCsZelkaProxyLowerPair {
  JexTransportSocket* socket = nullptr;
  JexTransportConnection connection = nullptr;
};

// Lower pairs destroyed on the timer thread: a lower connection cannot be
// destroyed with its socket from inside its own callback.
struct JexCsZelkaProxyDeferredDestroy {
  JexTimer timer;
  JexCsZelkaProxyUdpTransport* transport;
  JexCsZelkaProxyUdpSocket* socket;
  JexCsZelkaProxyUdpSocket* socketToFree;  // set when the socket was destroyed meanwhile
  JexCsZelkaProxyLowerPair pairs[3];
  JexCsZelkaProxyDeferredDestroy* next;
};

namespace {

void DestroySocketNow_(JexCsZelkaProxyUdpSocket* s);

void DeferredDestroy_(JexTimer*, void* data) {
  JexCsZelkaProxyDeferredDestroy* d = (JexCsZelkaProxyDeferredDestroy*)data;
  JexCsZelkaProxyUdpTransport* t = d->transport;
  // waits (in the lower transports) for the callback that asked for it
  for (const JexCsZelkaProxyLowerPair& p : d->pairs)
    DestroyPair_(t->connectionTransport, p.socket, p.connection);
  JexCriticalSectionEnter(&t->deferredLock);
  d->socket->pendingDestroy = nullptr;
  JexCsZelkaProxyUdpSocket* toFree = d->socketToFree;
  JexCriticalSectionLeave(&t->deferredLock);
  if (toFree != nullptr) DestroySocketNow_(toFree);
  // from inside its own callback: the manager no longer touches the timer
  JexTimerDestruct(&d->timer);
  JexCriticalSectionEnter(&t->deferredLock);
  JexCsZelkaProxyDeferredDestroy** link = &t->deferred;
  while (*link != nullptr && *link != d) link = &(*link)->next;
  if (*link != nullptr) *link = d->next;
  JexAllocatorDeallocate(t->allocator, d, sizeof(*d));
  JexCriticalSectionLeave(&t->deferredLock);
}

// Waits until every deferred destruction has finished.
void WaitForDeferred_(JexCsZelkaProxyUdpTransport* t) {
  for (;;) {
    JexCriticalSectionEnter(&t->deferredLock);
    bool pending = t->deferred != nullptr;
    JexCriticalSectionLeave(&t->deferredLock);
    if (!pending) return;
    JexThreadSleep(1000000);
  }
}

// Hands the pairs to the timer thread; false (nothing taken) when that
// cannot be set up.
bool DeferPairs_(JexCsZelkaProxyUdpSocket* s, const JexCsZelkaProxyLowerPair* pairs) {
  JexCsZelkaProxyUdpTransport* t = s->transport;
  JexCsZelkaProxyDeferredDestroy* d = (JexCsZelkaProxyDeferredDestroy*)JexAllocatorAllocate(
      t->allocator, sizeof(JexCsZelkaProxyDeferredDestroy));
  if (d == nullptr) {
    JEX_LOG_ERROR(
        CAT, "Zelka Proxy UDP socket %p: no memory to defer the destruction of its connections",
        (void*)s);
    return false;
  }
  memset((void*)d, 0, sizeof(*d));
  d->transport = t;
  d->socket = s;
  for (int i = 0; i < 3; ++i) d->pairs[i] = pairs[i];
  if (JexTimerConstruct(&d->timer, &DeferredDestroy_, d, t->timerManager) == nullptr) {
    JexAllocatorDeallocate(t->allocator, d, sizeof(*d));
    return false;
  }
  JexCriticalSectionEnter(&t->deferredLock);
  s->pendingDestroy = d;
  d->next = t->deferred;
  t->deferred = d;
  bool started = JexTimerStart(&d->timer, 1);
  if (!started) {
    t->deferred = d->next;
    s->pendingDestroy = nullptr;
  }
  JexCriticalSectionLeave(&t->deferredLock);
  if (!started) {
    JEX_LOG_ERROR(CAT,
                  "Zelka Proxy UDP socket %p: could not defer the destruction of its connections",
                  (void*)s);
    JexTimerDestruct(&d->timer);
    JexAllocatorDeallocate(t->allocator, d, sizeof(*d));
    return false;
  }
  JEX_LOG_INFO(CAT, "Zelka Proxy UDP socket %p: connections destroyed after the running callback",
               (void*)s);
  return true;
}

// Frees the socket now, or hands it to its deferred destruction.
void FreeUdpSocket_(JexCsZelkaProxyUdpSocket* s) {
  JexCsZelkaProxyUdpTransport* t = s->transport;
  JexCriticalSectionEnter(&t->deferredLock);
  JexCsZelkaProxyDeferredDestroy* d = s->pendingDestroy;
  if (d != nullptr) d->socketToFree = s;
  JexCriticalSectionLeave(&t->deferredLock);
  if (d == nullptr) DestroySocketNow_(s);
}

bool JexCsZelkaProxyUdpTransportSocketInitiateReplacement(JexCsZelkaProxyUdpSocket* s,
                                                          bool* established) {
  JEX_LOG_INFO(CAT,
               "Zelka Proxy UDP Client socket %p (base %p) initiating replacement TCP connection.",
               (void*)s, (void*)&s->base);
  JexTransportSocket* ls = nullptr;
  JexTransportConnection c = nullptr;
  int32_t state = 0;
  JexSocketStatus st = 0;
  if (!OpenConnection_(s, false, &ls, &c, &state, &st,
                       "ZelkaProxyUdpTransportSocketInitiateReplacement"))
    return false;
  // OpenConnection_ returned with the lock entered once more.
  s->replacementSocket = ls;
  s->replacementConnection = c;
  s->replacementStartTime = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionLeave(&s->lock);
  *established = state == JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
  return true;
}

// Lock held. Hands back the pair the caller destroys after leaving it.
void JexCsZelkaProxyUdpTransportSocketSwitchToReplacement(JexCsZelkaProxyUdpSocket* s,
                                                          JexCsZelkaProxyLowerPair* out) {
  if (s->framerInUse) {
    s->switchRequested = true;
    return;
  }
  if (s->framerExists) JexPacketStreamFramerDestruct(&s->framer);
  JexPacketStreamFramerConstruct(&s->framer, true, s->allocator);
  s->framerExists = true;
  JexCsZelkaProxyLowerPair previousReplaced = {s->replacedSocket, s->replacedConnection};
  JexCsZelkaProxyLowerPair previousCurrent = {s->currentSocket, s->currentConnection};
  s->replacedSocket = s->currentSocket;
  s->replacedConnection = s->currentConnection;
  s->currentSocket = s->replacementSocket;
  s->currentConnection = s->replacementConnection;
  s->replacementSocket = nullptr;
  s->replacementConnection = nullptr;
  uint16_t port = s->assignedAddressSet ? ZelkaProxyUdpTransportGetPortNum(
                                              s->assignedAddress.text, s->assignedAddress.length)
                                        : 0;
  if (s->assignedAddressSet && SendReplaceUdpRequest_(s, port)) {
    *out = previousReplaced;
    s->pingState = JEX_CSZELKAPROXY_PING_NONE;
    JEX_LOG_INFO(CAT, "Zelka Proxy UDP Client socket %p (base %p) switching to new TCP connection.",
                 (void*)s, (void*)&s->base);
    return;
  }
  JEX_LOG_INFO(
      CAT,
      "Zelka Proxy UDP Client socket %p (base %p) SendReplaceUdpRequest failed, will have to retry the TCP "
      "connection.",
      (void*)s, (void*)&s->base);
  out->socket = s->currentSocket;
  out->connection = s->currentConnection;
  s->currentSocket = previousCurrent.socket;
  s->currentConnection = previousCurrent.connection;
  s->replacedSocket = previousReplaced.socket;
  s->replacedConnection = previousReplaced.connection;
}

// Lock held on entry and exit; may release it in between.
void JexCsZelkaProxyUdpTransportSocketCheckReplacement(JexCsZelkaProxyUdpSocket* s) {
  JexTransportPlugIn** ct = s->connectionTransport;
  if (s->switchRequested) return;
  if (s->replacementSocket != nullptr) {
    if (JexTimeGetCurrentMonotonicTime() - s->replacementStartTime < kReplacementTimeout) return;
    JEX_LOG_WARNING(
        CAT,
        "Zelka Proxy UDP Client socket %p (base %p) replacement TCP connect took too long, aborting.",
        (void*)s, (void*)&s->base);
    JexCsZelkaProxyLowerPair p = {s->replacementSocket, s->replacementConnection};
    s->replacementSocket = nullptr;
    s->replacementConnection = nullptr;
    JexCriticalSectionLeave(&s->lock);
    DestroyPair_(ct, p.socket, p.connection);
    JexCriticalSectionEnter(&s->lock);
    if (s->state == JEX_CSZELKAPROXY_STATE_FAILED) return;
  }
  bool established = false;
  if (!JexCsZelkaProxyUdpTransportSocketInitiateReplacement(s, &established)) {
    JEX_LOG_WARNING(
        CAT,
        "ZelkaProxyUdpTransportSocketCheckReplacement: Zelka Proxy UDP socket %p (base %p) couldn't "
        "initiate replacement TCP connection.",
        (void*)s, (void*)&s->base);
    return;
  }
  if (established) {
    JexCsZelkaProxyLowerPair p;
    JexCsZelkaProxyUdpTransportSocketSwitchToReplacement(s, &p);
    if (p.socket != nullptr) {
      JexCriticalSectionLeave(&s->lock);
      DestroyPair_(ct, p.socket, p.connection);
      JexCriticalSectionEnter(&s->lock);
    }
  }
}

void JexCsZelkaProxyUdpTransportPingTimer(JexTimer*, void* data) {
  JexCsZelkaProxyUdpSocket* s = (JexCsZelkaProxyUdpSocket*)data;
  JexCriticalSectionEnter(&s->lock);
  if (s->state == JEX_CSZELKAPROXY_STATE_FAILED) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  if (s->currentConnection == nullptr || s->pingState == JEX_CSZELKAPROXY_PING_OUTSTANDING) {
    JEX_LOG_WARNING(
        CAT,
        "Zelka Proxy UDP Client socket %p (base %p) will initiate a TCP replacement (TCP conn = %p).",
        (void*)s, (void*)&s->base, (void*)s->currentConnection);
    s->pingState = JEX_CSZELKAPROXY_PING_REPLACE;
    JexCsZelkaProxyUdpTransportSocketCheckReplacement(s);
  } else if (s->pingState == JEX_CSZELKAPROXY_PING_REPLACE) {
    JexCsZelkaProxyUdpTransportSocketCheckReplacement(s);
  } else {
    if (s->pingState == JEX_CSZELKAPROXY_PING_NONE) s->lastRoundTrip = kPingLimit;
    s->pingSequence += 1;
    s->pingState = JEX_CSZELKAPROXY_PING_OUTSTANDING;
    JEX_LOG_INFO(CAT, "Zelka Proxy UDP Client socket %p (base %p) sending ping request %u.",
                 (void*)s, (void*)&s->base, s->pingSequence);
    s->pingSentTime = JexTimeGetCurrentMonotonicTime();
    SendPingRequest_(s);
  }
  if (s->state != JEX_CSZELKAPROXY_STATE_FAILED && s->pingTimer != nullptr)
    JexTimerStart(s->pingTimer, kPingPeriod);
  JexCriticalSectionLeave(&s->lock);
}

void DestroySocketNow_(JexCsZelkaProxyUdpSocket* s) {
  if (s->framerExists) JexPacketStreamFramerDestruct(&s->framer);
  JexStringDestruct(&s->assignedAddress);
  JexSemaphoreDestruct(&s->creation);
  JexCriticalSectionDestruct(&s->lock);
  JexTransportSocketDestructBase(&s->base);
  JexTransportAddressDestruct(&s->localAddress);
  JexAllocatorDeallocate(s->allocator, s, sizeof(JexCsZelkaProxyUdpSocket));
}

void JexCsZelkaProxyUdpTransportSocketDestroy(JexCsZelkaProxyUdpSocket* s) {
  JexCsZelkaProxyUdpTransportSocketStop(&s->base);
  JexCriticalSectionEnter(&s->lock);
  if (s->framerInUse) {
    s->destroyRequested = true;
    JEX_LOG_INFO(CAT,
                 "Destroy of Zelka Proxy socket %p (base %p) delayed until end of framer callback",
                 (void*)s, (void*)&s->base);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexCriticalSectionLeave(&s->lock);
  FreeUdpSocket_(s);
}

// Lock held; may release it around the upper receiver.
void JexCsZelkaProxyUdpTransportFramerRecv(JexStreamFramer*, const uint8_t* bytes, JexSizeT n, bool,
                                           uint32_t, void* data) {
  JexCsZelkaProxyUdpSocket* s = (JexCsZelkaProxyUdpSocket*)data;
  if (n == 0) {
    JEX_LOG_WARNING(CAT, "FramerRecv on UDP socket %p (base %p) provided zero length message.",
                    (void*)s, (void*)&s->base);
    return;
  }
  JEX_LOG_INFO(CAT, "FramerRecv on UDP socket %p (base %p) complete message received (len=%lu).",
               (void*)s, (void*)&s->base, (unsigned long)n);
  uint32_t type = ZelkaProxyGetMessageType(bytes, n);
  switch (s->state) {
    case JEX_CSZELKAPROXY_STATE_OPENING:
      JEX_LOG_WARNING(
          CAT,
          "FramerRecv: Unexpected message (type %u) received from ZelkaProxy while opening TCP "
          "connection for UDP.",
          type);
      return;
    case JEX_CSZELKAPROXY_STATE_CREATE_SENT:
      if (type == ZELKAPROXY_MSG_CREATE_UDP_SUCCEEDED) {
        s->state = JEX_CSZELKAPROXY_STATE_OPEN;
        if (ZelkaProxyGetUdpCreateSuccess(bytes, n, &s->assignedAddress)) {
          JEX_LOG_INFO(
              CAT,
              "ZelkaProxyUdpTransportFramerRecv: Zelka Proxy UDP socket %p (base %p) created through "
              "proxy server",
              (void*)s, (void*)&s->base);
          s->assignedAddressSet = true;
          StartPingTimer_(s);
        } else {
          s->state = JEX_CSZELKAPROXY_STATE_FAILED;
          JEX_LOG_ERROR(CAT,
                        "ZelkaProxyUdpTransportFramerRecv: ZelkaProxyGetUdpCreateSuccess failed.");
        }
      } else if (type == ZELKAPROXY_MSG_CREATE_UDP_FAILED) {
        s->state = JEX_CSZELKAPROXY_STATE_FAILED;
        JEX_LOG_INFO(CAT, "Zelka Proxy UDP socket %p (base %p) failed through proxy server",
                     (void*)s, (void*)&s->base);
        s->status = JEX_CSZELKAPROXY_STATUS_REFUSED;
      } else {
        s->state = JEX_CSZELKAPROXY_STATE_FAILED;
        JEX_LOG_WARNING(
            CAT,
            "ZelkaProxyUdpTransportFramerRecv: Unexpected message (type %u) received from Zelka Proxy "
            "while waiting for Create UDP result.",
            type);
        s->status = JEX_CSZELKAPROXY_STATUS_UNEXPECTED;
      }
      JexSemaphoreRelease(&s->creation);
      return;
    case JEX_CSZELKAPROXY_STATE_OPEN:
      break;
    default:
      return;
  }
  switch (type) {
    case ZELKAPROXY_MSG_UDP_DATA: {
      JexSizeT length = 0;
      JexString source;
      JexStringConstructDefault(&source, s->allocator);
      const uint8_t* datagram = ZelkaProxyGetUdpData(bytes, n, &length, &source);
      if (datagram == nullptr) {
        JEX_LOG_WARNING(
            CAT,
            "ZelkaProxyUdpTransportFramerRecv: Empty or bad UdpData Message received from ZelkaProxy for "
            "socket %p (base %p)",
            (void*)s, (void*)&s->base);
        JexStringDestruct(&source);
        return;
      }
      JexTransportAddress from;
      if (MakeAddress_(s->transport, &from, source.text, source.length) == nullptr) {
        JEX_LOG_WARNING(
            CAT,
            "ZelkaProxyUdpTransportFramerRecv: TransportAddressConstructFromString failed on message from "
            "ZelkaProxy socket %p (base %p), ignoring message",
            (void*)s, (void*)&s->base);
        JexStringDestruct(&source);
        return;
      }
      JexStringDestruct(&source);
      JexTransportReceiver upper = s->upper;
      if (upper != nullptr && !s->destroyRequested) {
        JexCriticalSectionLeave(&s->lock);
        if ((*upper)->processPacket != nullptr)
          (*upper)->processPacket(upper, &s->base, datagram, length, &s->transport->plugIn, &from,
                                  nullptr);
        JexCriticalSectionEnter(&s->lock);
      }
      JexTransportAddressDestruct(&from);
      return;
    }
    case ZELKAPROXY_MSG_REPLACE_UDP_SUCCEEDED: {
      JEX_LOG_INFO(CAT,
                   "ZelkaProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) succeeded.",
                   (void*)s, (void*)&s->base);
      if (s->replacedSocket != nullptr) {
        JexCsZelkaProxyLowerPair p = {s->replacedSocket, s->replacedConnection};
        s->replacedSocket = nullptr;
        s->replacedConnection = nullptr;
        JexCriticalSectionLeave(&s->lock);
        DestroyPair_(s->connectionTransport, p.socket, p.connection);
        JexCriticalSectionEnter(&s->lock);
      }
      return;
    }
    case ZELKAPROXY_MSG_REPLACE_UDP_FAILED:
      JEX_LOG_WARNING(
          CAT,
          "ZelkaProxyUdpTransportFramerRecv: Replace UDP socket %p (base %p) failed, marking UDP socket as "
          "bad.",
          (void*)s, (void*)&s->base);
      s->state = JEX_CSZELKAPROXY_STATE_FAILED;
      return;
    case ZELKAPROXY_MSG_START_UDP_SUCCEEDED:
      JEX_LOG_INFO(CAT,
                   "ZelkaProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) succeeded.",
                   (void*)s, (void*)&s->base);
      return;
    case ZELKAPROXY_MSG_START_UDP_FAILED:
      JEX_LOG_WARNING(
          CAT,
          "ZelkaProxyUdpTransportFramerRecv: Start UDP socket %p (base %p) failed, no data will be "
          "received.",
          (void*)s, (void*)&s->base);
      return;
    case ZELKAPROXY_MSG_PING_RESPONSE: {
      uint32_t sequence = 0;
      if (!ZelkaProxyGetPingResponse(bytes, n, &sequence)) {
        JEX_LOG_WARNING(
            CAT,
            "ZelkaProxyUdpTransportFramerRecv: Bad ping response on UDP socket %p (base %p), ignoring.",
            (void*)s, (void*)&s->base);
        return;
      }
      JEX_LOG_INFO(
          CAT,
          "ZelkaProxyUdpTransportFramerRecv: Ping response %u on UDP socket %p (base %p) received.",
          sequence, (void*)s, (void*)&s->base);
      JexCsZelkaProxyUdpTransportSocketPingResponse(s, sequence);
      return;
    }
    case ZELKAPROXY_MSG_UDP_SEND_FAILED:
      JEX_LOG_WARNING(
          CAT, "ZelkaProxyUdpTransportFramerRecv: UDP data send on socket %p (base %p) failed.",
          (void*)s, (void*)&s->base);
      return;
    default:
      JEX_LOG_WARNING(
          CAT,
          "ZelkaProxyUdpTransportFramerRecv: Unexpected Message Type (%u) received from ZelkaProxy, "
          "marking UDP socket %p (base %p) as bad.",
          type, (void*)s, (void*)&s->base);
      s->state = JEX_CSZELKAPROXY_STATE_FAILED;
      return;
  }
}

// --- receiver table (events of the connection transport) -----------------

void* NewConnection_(JexTransportReceiver, JexTransportSocket*, JexTransportConnection,
                     JexTransportPlugIn**) {
  return nullptr;
}
void StartComplete_(JexTransportReceiver, JexTransportSocket*, bool, JexSocketStatus) {}
void SocketClosed_(JexTransportReceiver, JexTransportSocket*, JexSocketStatus) {}
void ProcessPacketIgnored_(JexTransportReceiver, JexTransportSocket*, const uint8_t*, JexSizeT,
                           JexTransportPlugIn**, const JexTransportAddress*,
                           const JexSocketPacketInfo*) {}

}  // namespace

JexLogCategory JexCsZelkaProxyGetLogCategory(void) {
  JexLogCategory c = g_category.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategory("JexCsZelkaProxy", "Zelka Proxy Client");
  g_category.store(c, std::memory_order_release);
  return c;
}

bool JexCsZelkaProxyInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

void JexCsZelkaProxyUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

uint16_t ZelkaProxyUdpTransportGetPortNum(const char* text, JexSizeT length) {
  if (text == nullptr) return 0;
  // The port follows the last ":", so that an IPv6 host's own colons are
  // not taken for the separator.
  JexSizeT colon = length;
  for (JexSizeT i = length; i > 0; --i) {
    if (text[i - 1] == ':') {
      colon = i - 1;
      break;
    }
  }
  if (colon == length || colon + 1 == length || length - colon - 1 > 5) return 0;
  uint32_t port = 0;
  for (JexSizeT i = colon + 1; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    port = port * 10 + (uint32_t)(text[i] - '0');
  }
  return port <= 65535 ? (uint16_t)port : 0;
}

bool ZelkaProxyUdpTransportConstructNewAddress(JexString* result, const char* text, JexSizeT length,
                                               uint16_t port) {
  if (result == nullptr || text == nullptr) return false;
  JexSizeT hostLength = 0;
  for (JexSizeT i = length; i > 0; --i) {
    if (text[i - 1] == ':') {
      hostLength = i - 1;
      break;
    }
  }
  if (hostLength == 0 && (length == 0 || text[0] != ':'))
    hostLength = length;  // no port in the text
  JexString out;
  if (JexStringConstructCStrLen(&out, text, hostLength, result->allocator) == nullptr) return false;
  bool ok = JexStringAppendFormatted(&out, ":%u", (unsigned)port) != nullptr &&
            JexStringSwap(result, &out);
  JexStringDestruct(&out);
  return ok;
}

void JexCsZelkaProxyUdpTransportSocketPingResponse(JexCsZelkaProxyUdpSocket* s, uint32_t sequence) {
  if (s->pingState != JEX_CSZELKAPROXY_PING_OUTSTANDING || sequence != s->pingSequence) {
    JEX_LOG_INFO(CAT, "Zelka Proxy UDP Client socket %p (base %p) old ping response received.",
                 (void*)s, (void*)&s->base);
    return;
  }
  JexTime rtt = JexTimeGetCurrentMonotonicTime() - s->pingSentTime;
  if (rtt < kPingLimit && rtt < s->lastRoundTrip + kPingSlack) {
    JEX_LOG_INFO(CAT, "Zelka Proxy UDP Client socket %p (base %p) ping response OK (%lld ms).",
                 (void*)s, (void*)&s->base, (long long)(rtt / 1000000));
    s->pingState = JEX_CSZELKAPROXY_PING_ANSWERED;
    s->lastRoundTrip = rtt;
  } else {
    JEX_LOG_WARNING(
        CAT,
        "Zelka Proxy UDP Client socket %p (base %p) ping response took too long (%lld ms), will initiate "
        "a TCP replacement.",
        (void*)s, (void*)&s->base, (long long)(rtt / 1000000));
    s->pingState = JEX_CSZELKAPROXY_PING_REPLACE;
  }
}

namespace {

void JexCsZelkaProxyReceiverConnectComplete(JexTransportReceiver, JexTransportConnection connection,
                                            void* userData, bool success, JexSocketStatus status) {
  JexCsZelkaProxyUdpSocket* s = (JexCsZelkaProxyUdpSocket*)userData;
  if (s == nullptr) return;
  JexCsZelkaProxyLowerPair p;
  JexCriticalSectionEnter(&s->lock);
  if (connection == s->replacementConnection && connection != nullptr) {
    if (s->state != JEX_CSZELKAPROXY_STATE_FAILED) {
      if (success) {
        JexCsZelkaProxyUdpTransportSocketSwitchToReplacement(s, &p);
      } else {
        JEX_LOG_WARNING(
            CAT,
            "Zelka Proxy UDP socket %p (base %p) replacement connection attempt to ZelkaProxy server "
            "failed (statusCode=%d)",
            (void*)s, (void*)&s->base, (int)status);
        p.socket = s->replacementSocket;
        p.connection = s->replacementConnection;
        s->replacementSocket = nullptr;
        s->replacementConnection = nullptr;
      }
    }
  } else if (connection == s->currentConnection && connection != nullptr) {
    if (s->state == JEX_CSZELKAPROXY_STATE_OPENING) {
      bool sent = false;
      if (success) {
        JEX_LOG_INFO(
            CAT,
            "Zelka Proxy UDP socket %p (base %p) connection complete, sending Create Socket request.",
            (void*)s, (void*)&s->base);
        s->state = JEX_CSZELKAPROXY_STATE_CREATE_SENT;
        sent = JexCsZelkaProxyUdpTransportSendCreateUdpRequest(s);
        if (!sent) {
          JEX_LOG_ERROR(
              CAT,
              "ZelkaProxyReceiverConnectComplete: ZelkaProxyUdpTransportSendCreateUdpRequest failed.");
          s->status = JEX_CSZELKAPROXY_STATUS_SEND;
        }
      } else {
        JEX_LOG_INFO(
            CAT,
            "Zelka Proxy UDP socket %p (base %p) connection to ZelkaProxy server failed (statusCode=%d).",
            (void*)s, (void*)&s->base, (int)status);
        s->status = status;
      }
      if (!sent) {
        s->state = JEX_CSZELKAPROXY_STATE_FAILED;
        JexSemaphoreRelease(&s->creation);
      }
    } else {
      s->state = JEX_CSZELKAPROXY_STATE_FAILED;
    }
  } else {
    JEX_LOG_INFO(
        CAT, "Zelka Proxy UDP Socket %p (base %p) connection complete on unassociated connection",
        (void*)s, (void*)&s->base);
  }
  JexTransportPlugIn** ct = s->connectionTransport;
  JexCriticalSectionLeave(&s->lock);
  DestroyPair_(ct, p.socket, p.connection);
}

void JexCsZelkaProxyReceiverConnectionClosed(JexTransportReceiver,
                                             JexTransportConnection connection, void* userData,
                                             JexSocketStatus status) {
  JexCsZelkaProxyUdpSocket* s = (JexCsZelkaProxyUdpSocket*)userData;
  if (s == nullptr || connection == nullptr) return;
  JexCsZelkaProxyLowerPair p;
  JexCriticalSectionEnter(&s->lock);
  if (connection == s->replacementConnection) {
    JEX_LOG_INFO(
        CAT, "Zelka Proxy UDP Socket %p (base %p) lost replacement TCP connection (statusCode=%d).",
        (void*)s, (void*)&s->base, (int)status);
    p = {s->replacementSocket, s->replacementConnection};
    s->replacementSocket = nullptr;
    s->replacementConnection = nullptr;
  } else if (connection == s->replacedConnection) {
    JEX_LOG_INFO(
        CAT, "Zelka Proxy UDP Socket %p (base %p) replaced TCP connection closed (statusCode=%d).",
        (void*)s, (void*)&s->base, (int)status);
    p = {s->replacedSocket, s->replacedConnection};
    s->replacedSocket = nullptr;
    s->replacedConnection = nullptr;
  } else if (connection == s->currentConnection) {
    JEX_LOG_INFO(CAT, "Zelka Proxy UDP Socket %p (base %p) lost TCP connection (statusCode=%d).",
                 (void*)s, (void*)&s->base, (int)status);
    p = {s->currentSocket, s->currentConnection};
    s->currentSocket = nullptr;
    s->currentConnection = nullptr;
    if (s->state == JEX_CSZELKAPROXY_STATE_CREATE_SENT) {
      s->state = JEX_CSZELKAPROXY_STATE_FAILED;
      s->status = status;
      JEX_LOG_INFO(
          CAT, "Zelka Proxy UDP Socket %p (base %p) lost TCP connection while creating the socket.",
          (void*)s, (void*)&s->base);
      JexSemaphoreRelease(&s->creation);
    }
  } else {
    JEX_LOG_INFO(
        CAT, "Zelka Proxy UDP Socket %p (base %p) lost unassociated connection (statusCode=%d).",
        (void*)s, (void*)&s->base, (int)status);
  }
  JexTransportPlugIn** ct = s->connectionTransport;
  JexCriticalSectionLeave(&s->lock);
  DestroyPair_(ct, p.socket, p.connection);
}

// Marks the framer as used by this thread's parse (lock held); false
// (logged) without a framer or while another parse runs.
bool JexCsZelkaProxyUdpTransportSocketEnterFramer(JexCsZelkaProxyUdpSocket* s) {
  if (!s->framerExists) {
    JEX_LOG_ERROR(
        CAT,
        "ZelkaProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer destroyed.",
        (void*)s, (void*)&s->base);
    return false;
  }
  if (s->framerInUse) {
    JEX_LOG_ERROR(
        CAT,
        "ZelkaProxyUdpTransportSocketEnterFramer socket %p (base %p) failed, framer already in use.",
        (void*)s, (void*)&s->base);
    return false;
  }
  s->framerInUse = true;
  s->framerThread = JexThreadGetCurrentId();
  return true;
}

void JexCsZelkaProxyReceiverProcessData(JexTransportReceiver, JexTransportConnection connection,
                                        void* userData, const uint8_t* bytes, JexSizeT length, bool,
                                        const JexSocketPacketInfo* info) {
  JexCsZelkaProxyUdpSocket* s = (JexCsZelkaProxyUdpSocket*)userData;
  if (s == nullptr) return;
  JEX_LOG_DEBUG(CAT, "Zelka Proxy UDP socket %p (base %p) received data", (void*)s,
                (void*)&s->base);
  JexCriticalSectionEnter(&s->lock);
  if (connection != s->currentConnection || connection == nullptr ||
      (s->state != JEX_CSZELKAPROXY_STATE_CREATE_SENT && s->state != JEX_CSZELKAPROXY_STATE_OPEN)) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  if (!JexCsZelkaProxyUdpTransportSocketEnterFramer(s)) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  if (!JexStreamFramerParse(&s->framer.framer, bytes, length, info,
                            &JexCsZelkaProxyUdpTransportFramerRecv, s)) {
    JEX_LOG_WARNING(
        CAT,
        "ZelkaProxyReceiverProcessData socket %p (base %p) StreamFramer error, data probably invalid or "
        "corrupted.",
        (void*)s, (void*)&s->base);
    // A failed parse leaves the framer unusable; start clean on the next
    // bytes rather than dropping the connection's data for good.
    JexPacketStreamFramerReset(&s->framer.framer, &s->framer);
  }
  s->framerInUse = false;
  JexCsZelkaProxyLowerPair p;
  if (!s->destroyRequested && s->switchRequested) {
    s->switchRequested = false;
    JexCsZelkaProxyUdpTransportSocketSwitchToReplacement(s, &p);
  }
  bool destroy = s->destroyRequested;
  JexTransportPlugIn** ct = s->connectionTransport;
  JexCriticalSectionLeave(&s->lock);
  DestroyPair_(ct, p.socket, p.connection);
  if (destroy) FreeUdpSocket_(s);
}

// --- socket table --------------------------------------------------------

bool SetPrecedence_(JexTransportSocket*, int32_t) { return true; }
bool CanConnectTo_(JexTransportSocket*, const JexTransportAddress*) { return true; }

// --- connection table ----------------------------------------------------

bool ConnGetLocalAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  return JexCsZelkaProxyUdpTransportSocketGetLocalAddress(&UdpConn_(connection)->socket->base,
                                                          address);
}
bool ConnGetRemoteAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  return JexTransportAddressConstructCopy(address, &UdpConn_(connection)->destination) != nullptr;
}
JexSizeT ConnGetRemoteAddressText_(JexTransportConnection connection, char* buffer, JexSizeT size) {
  JexCsZelkaProxyUdpConnection* c = UdpConn_(connection);
  const JexString* text = AddressText_(c->transport, &c->destination);
  if (text == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return 0;
  }
  return CopyBounded_(text, buffer, size);
}

JexCsZelkaProxyUdpSocket* JexCsZelkaProxyUdpTransportSocketCreate(JexCsZelkaProxyUdpTransport* t,
                                                                  const JexTransportAddress* local,
                                                                  JexSocketStatus* status) {
  JexAllocator* a = t->allocator;
  JexCsZelkaProxyUdpSocket* s =
      (JexCsZelkaProxyUdpSocket*)JexAllocatorAllocate(a, sizeof(JexCsZelkaProxyUdpSocket));
  if (s == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportSocketCreate: JexAllocatorAllocate failed.");
    *status = JEX_CSZELKAPROXY_STATUS_ALLOCATOR;
    return nullptr;
  }
  memset((void*)s, 0, sizeof *s);
  s->allocator = a;
  s->transport = t;
  s->connectionTransport = t->connectionTransport;
  s->handOff.table = &t->receiverTable;
  s->handOff.timerManager = t->timerManager;
  s->handOff.allocator = a;
  if (JexTransportAddressConstructCopy(&s->localAddress, local) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportSocketCreate: TransportAddressConstructCopy failed.");
    JexAllocatorDeallocate(a, s, sizeof *s);
    *status = JEX_CSZELKAPROXY_STATUS_ADDRESS;
    return nullptr;
  }
  if (JexTransportSocketConstructBase(&s->base, &t->socketTable) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportSocketCreate: SocketConstructBase failed.");
    JexTransportAddressDestruct(&s->localAddress);
    JexAllocatorDeallocate(a, s, sizeof *s);
    *status = JEX_CSZELKAPROXY_STATUS_SEMAPHORE;
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportSocketCreate: MutexConstruct failed.");
    JexTransportSocketDestructBase(&s->base);
    JexTransportAddressDestruct(&s->localAddress);
    JexAllocatorDeallocate(a, s, sizeof *s);
    *status = JEX_CSZELKAPROXY_STATUS_RESOURCE;
    return nullptr;
  }
  if (JexSemaphoreConstructWithCount(&s->creation, 0, 32768) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportSocketCreate: SemaphoreConstruct failed.");
    JexCriticalSectionDestruct(&s->lock);
    JexTransportSocketDestructBase(&s->base);
    JexTransportAddressDestruct(&s->localAddress);
    JexAllocatorDeallocate(a, s, sizeof *s);
    *status = JEX_CSZELKAPROXY_STATUS_RESOURCE;
    return nullptr;
  }
  JexPacketStreamFramerConstruct(&s->framer, true, a);
  s->framerExists = true;
  JexStringConstructDefault(&s->assignedAddress, a);
  s->state = JEX_CSZELKAPROXY_STATE_OPENING;
  s->pingState = JEX_CSZELKAPROXY_PING_NONE;
  JEX_LOG_INFO(CAT, "Zelka Proxy UDP Client socket %p (base %p) created", (void*)s,
               (void*)&s->base);
  return s;
}

bool JexCsZelkaProxyUdpTransportSocketInitiateAndWait(JexCsZelkaProxyUdpSocket* s,
                                                      JexSocketStatus* status) {
  JEX_LOG_INFO(
      CAT,
      "Zelka Proxy UDP Client socket %p (base %p) initiating connection to ZelkaProxy server and creating "
      "the socket",
      (void*)s, (void*)&s->base);
  JexTransportSocket* ls = nullptr;
  JexTransportConnection c = nullptr;
  int32_t established = 0;
  if (!OpenConnection_(s, true, &ls, &c, &established, status,
                       "ZelkaProxyUdpTransportSocketInitiateAndWait"))
    return false;
  // The lock is held here.
  s->currentSocket = ls;
  s->currentConnection = c;
  if (established == JEX_TRANSPORT_CONNECTSTATE_CONNECTED) {
    s->state = JEX_CSZELKAPROXY_STATE_CREATE_SENT;
    if (!JexCsZelkaProxyUdpTransportSendCreateUdpRequest(s)) {
      JEX_LOG_ERROR(
          CAT,
          "ZelkaProxyUdpTransportSocketInitiateAndWait: ZelkaProxyUdpTransportSendCreateUdpRequest failed.");
      s->state = JEX_CSZELKAPROXY_STATE_FAILED;
      JexCriticalSectionLeave(&s->lock);
      *status = JEX_CSZELKAPROXY_STATUS_SEND;
      return false;
    }
  }
  JexTimer* timer = JexTimerCreate(&CreationTimeout_, s, s->transport->timerManager, s->allocator);
  if (timer == nullptr) {
    JEX_LOG_ERROR(
        CAT,
        "ProxyUdpTransportSocketInitiateAndWait: Could not create timer, not waiting for CreateSocket to complete.");
  } else if (!JexTimerStart(timer, kCreateTimeout)) {
    JEX_LOG_ERROR(
        CAT,
        "ProxyUdpTransportSocketInitiateAndWait: Could not start timer, not waiting for CreateSocket to complete.");
  } else {
    JexCriticalSectionLeave(&s->lock);
    JexSemaphoreWaitTimeout(&s->creation, INT64_MAX);
    JexTimerStop(timer);
    JexCriticalSectionEnter(&s->lock);
  }
  JexTimerFree(timer);
  if (s->state == JEX_CSZELKAPROXY_STATE_OPEN) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_INFO(CAT, "Zelka Proxy UDP Client socket %p (base %p) created on ZelkaProxy server",
                 (void*)s, (void*)&s->base);
    return true;
  }
  JEX_LOG_ERROR(
      CAT,
      "ProxyUdpTransportSocketInitiateAndWait: Attempt to create UDP socket on ProxyServer failed or timed out.");
  *status = s->status != 0 ? s->status : JEX_CSZELKAPROXY_STATUS_CREATE_FAILED;
  s->state = JEX_CSZELKAPROXY_STATE_FAILED;
  JexCriticalSectionLeave(&s->lock);
  return false;
}

}  // namespace

JexTransportSocket* JexCsZelkaProxyUdpTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                            const JexTransportAddress* localAddress,
                                                            JexSocketStatus* status) {
  JexSocketStatus local = 0;
  if (status == nullptr) status = &local;
  JexCsZelkaProxyUdpTransport* t = UdpTransport_(plugIn);
  if (AddressText_(t, localAddress) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportCreateSocket: Address not created by this transport.");
    *status = JEX_CSZELKAPROXY_STATUS_FOREIGN_ADDRESS;
    return nullptr;
  }
  JexCsZelkaProxyUdpSocket* s = JexCsZelkaProxyUdpTransportSocketCreate(t, localAddress, status);
  if (s == nullptr) {
    JEX_LOG_ERROR(
        CAT, "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketCreate failed (statusCode=%d).",
        (int)*status);
    return nullptr;
  }
  if (!JexCsZelkaProxyUdpTransportSocketInitiateAndWait(s, status)) {
    JEX_LOG_ERROR(
        CAT,
        "ProxyUdpTransportCreateSocket: ProxyUdpTransportSocketInitiateAndWait failed (statusCode=%d).",
        (int)*status);
    JexCsZelkaProxyUdpTransportSocketDestroy(s);
    return nullptr;
  }
  *status = 0;
  JEX_LOG_INFO(CAT, "Zelka Proxy UDP Client socket %p (base %p) created", (void*)s,
               (void*)&s->base);
  return &s->base;
}

bool JexCsZelkaProxyUdpTransportCreateSocketPair(
    JexTransportPlugIn** plugIn, const JexTransportAddress* address1,
    const JexTransportAddress* address2, JexTransportSocket** socket1, JexTransportSocket** socket2,
    JexSocketStatus* status1, JexSocketStatus* status2) {
  JexSocketStatus l1 = 0, l2 = 0;
  if (status1 == nullptr) status1 = &l1;
  if (status2 == nullptr) status2 = &l2;
  if (socket1 == nullptr || socket2 == nullptr) return false;
  *socket1 = *socket2 = nullptr;
  JexCsZelkaProxyUdpTransport* t = UdpTransport_(plugIn);
  JexTransportSocket* first = JexCsZelkaProxyUdpTransportCreateSocket(plugIn, address1, status1);
  if (first == nullptr) {
    JEX_LOG_ERROR(
        CAT, "ProxyUdpTransportCreateSocketPair: creation of first socket failed (statusCode=%d).",
        (int)*status1);
    return false;
  }
  const JexString* text2 = AddressText_(t, address2);
  if (text2 != nullptr && ZelkaProxyUdpTransportGetPortNum(text2->text, text2->length) != 0) {
    JexTransportSocket* second = JexCsZelkaProxyUdpTransportCreateSocket(plugIn, address2, status2);
    if (second == nullptr) {
      JEX_LOG_ERROR(
          CAT,
          "ProxyUdpTransportCreateSocketPair: creation of second socket failed using specified address "
          "(statusCode=%d).",
          (int)*status2);
      JexCsZelkaProxyUdpTransportDestroySocket(plugIn, first);
      return false;
    }
    *socket1 = first;
    *socket2 = second;
    return true;
  }
  auto fail = [&](JexSocketStatus status) {
    *status2 = status;
    JexCsZelkaProxyUdpTransportDestroySocket(plugIn, first);
    return false;
  };
  JexTransportAddress assigned;
  if (!JexCsZelkaProxyUdpTransportSocketGetLocalAddress(first, &assigned)) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportCreateSocketPair: TransportSocketGetLocalAddress failed.");
    return fail(JEX_CSZELKAPROXY_STATUS_SOCKET_FAILED);
  }
  const JexString* assignedText = AddressText_(t, &assigned);
  uint16_t port = assignedText != nullptr
                      ? ZelkaProxyUdpTransportGetPortNum(assignedText->text, assignedText->length)
                      : 0;
  JexTransportAddressDestruct(&assigned);
  if (port == 0) {
    JEX_LOG_ERROR(
        CAT,
        "ProxyUdpTransportCreateSocketPair: ZelkaProxyUdpTransportGetPortNum failed on local address.");
    return fail(JEX_CSZELKAPROXY_STATUS_SOCKET_FAILED);
  }
  if (port == 65535) {
    JEX_LOG_ERROR(
        CAT, "ProxyUdpTransportCreateSocketPair: socket1 port number at end of range, aborting.");
    return fail(JEX_CSZELKAPROXY_STATUS_END_OF_RANGE);
  }
  const JexString* base = text2 != nullptr ? text2 : AddressText_(t, address1);
  JexString text;
  JexStringConstructDefault(&text, t->allocator);
  if (!ZelkaProxyUdpTransportConstructNewAddress(&text, base->text, base->length,
                                                 (uint16_t)(port + 1))) {
    JexStringDestruct(&text);
    JEX_LOG_ERROR(
        CAT,
        "ProxyUdpTransportCreateSocketPair: ZelkaProxyUdpTransportConstructNewAddress failed with local "
        "address string.");
    return fail(JEX_CSZELKAPROXY_STATUS_RESOURCE);
  }
  JexTransportAddress address;
  if (MakeAddress_(t, &address, text.text, text.length) == nullptr) {
    JexStringDestruct(&text);
    JEX_LOG_ERROR(
        CAT,
        "ProxyUdpTransportCreateSocketPair: TransportAddressConstructFromString failed with new address "
        "string.");
    return fail(JEX_CSZELKAPROXY_STATUS_ADDRESS);
  }
  JexStringDestruct(&text);
  JexTransportSocket* second = JexCsZelkaProxyUdpTransportCreateSocket(plugIn, &address, status2);
  JexTransportAddressDestruct(&address);
  if (second == nullptr) {
    JEX_LOG_ERROR(
        CAT, "ProxyUdpTransportCreateSocketPair: creation of second socket failed (statusCode=%d).",
        (int)*status2);
    JexCsZelkaProxyUdpTransportDestroySocket(plugIn, first);
    return false;
  }
  *socket1 = first;
  *socket2 = second;
  return true;
}

void JexCsZelkaProxyUdpTransportDestroySocket(JexTransportPlugIn** plugIn,
                                              JexTransportSocket* socket) {
  JexCsZelkaProxyUdpTransport* t = UdpTransport_(plugIn);
  if (socket == nullptr || socket->plugIn != &t->socketTable) return;
  JEX_LOG_INFO(CAT, "Destroying Zelka Proxy UDP Client socket %p (base %p)", (void*)socket,
               (void*)socket);
  JexCsZelkaProxyUdpTransportSocketDestroy(UdpSocket_(socket));
}

bool JexCsZelkaProxyUdpTransportSocketStart(JexTransportSocket* socket,
                                            JexTransportReceiver receiver,
                                            JexSocketStatus* status) {
  JexSocketStatus local = 0;
  if (status == nullptr) status = &local;
  JexCsZelkaProxyUdpSocket* s = UdpSocket_(socket);
  JEX_LOG_INFO(CAT, "Zelka Proxy UDP socket %p (base %p) starting", (void*)s, (void*)&s->base);
  JexCriticalSectionEnter(&s->lock);
  if (s->upper != nullptr) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_WARNING(
        CAT,
        "ZelkaProxyUdpTransportSocketStart: SocketStart called on an already started socket, ignoring");
    return true;
  }
  s->upper = receiver;
  if (!SendStartUdpRequest_(s)) {
    s->state = JEX_CSZELKAPROXY_STATE_FAILED;
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_ERROR(
        CAT,
        "ZelkaProxyUdpTransportSocketStart: ZelkaProxyUdpTransportSendStartUdpRequest failed, socket marked "
        "as closed");
    *status = JEX_CSZELKAPROXY_STATUS_SEND;
    return false;
  }
  JexCriticalSectionLeave(&s->lock);
  *status = 0;
  return true;
}

void JexCsZelkaProxyUdpTransportSocketStop(JexTransportSocket* socket) {
  JexCsZelkaProxyUdpSocket* s = UdpSocket_(socket);
  JEX_LOG_INFO(CAT, "Zelka Proxy UDP socket %p (base %p) stopping", (void*)s, (void*)&s->base);
  JexCriticalSectionEnter(&s->lock);
  s->state = JEX_CSZELKAPROXY_STATE_FAILED;
  JexTimer* timer = s->pingTimer;
  s->pingTimer = nullptr;
  JexCsZelkaProxyLowerPair pairs[3] = {{s->currentSocket, s->currentConnection},
                                       {s->replacementSocket, s->replacementConnection},
                                       {s->replacedSocket, s->replacedConnection}};
  s->currentSocket = s->replacementSocket = s->replacedSocket = nullptr;
  s->currentConnection = s->replacementConnection = s->replacedConnection = nullptr;
  JexTransportPlugIn** ct = s->connectionTransport;
  // inside a callback of the current connection (the owner's ProcessPacket)
  bool inCallback = s->framerInUse && JexThreadIdIsCurrent(s->framerThread);
  JexCriticalSectionLeave(&s->lock);
  if (timer != nullptr) {
    JexTimerStop(timer);
    JexTimerFree(timer);
  }
  bool any = false;
  for (const JexCsZelkaProxyLowerPair& p : pairs) any = any || p.socket != nullptr;
  if (any && inCallback && DeferPairs_(s, pairs)) return;
  for (const JexCsZelkaProxyLowerPair& p : pairs) DestroyPair_(ct, p.socket, p.connection);
}

JexTransportConnection JexCsZelkaProxyUdpTransportSocketCreateConnection(
    JexTransportSocket* socket, const JexTransportAddress* destination, void* applicationData,
    int32_t* established, JexSocketStatus* status) {
  JexSocketStatus localStatus = 0;
  int32_t localEstablished = 0;
  if (status == nullptr) status = &localStatus;
  if (established == nullptr) established = &localEstablished;
  JexCsZelkaProxyUdpSocket* s = UdpSocket_(socket);
  JexCsZelkaProxyUdpTransport* t = s->transport;
  bool own = AddressText_(t, destination) != nullptr;
  bool udp = false;
  if (!own && destination != nullptr && destination->plugIn != nullptr &&
      *destination->plugIn != nullptr && (*destination->plugIn)->getAddressType != nullptr) {
    const char* type = (*destination->plugIn)->getAddressType(destination->plugIn);
    udp = type != nullptr && strcasecmp(type, "UDP") == 0;
  }
  if (!own && !udp) {
    JEX_LOG_ERROR(
        CAT,
        "ZelkaProxyUdpTransportSocketCreateConnection: Address not created by this transport.");
    *status = JEX_CSZELKAPROXY_STATUS_FOREIGN_ADDRESS;
    return nullptr;
  }
  JexCriticalSectionEnter(&s->lock);
  bool failed = s->state == JEX_CSZELKAPROXY_STATE_FAILED;
  JexCriticalSectionLeave(&s->lock);
  if (failed) {
    JEX_LOG_ERROR(CAT, "ZelkaProxyUdpTransportSocketCreateConnection: Socket failed.");
    *status = JEX_CSZELKAPROXY_STATUS_SOCKET_FAILED;
    return nullptr;
  }
  JexCsZelkaProxyUdpConnection* c = (JexCsZelkaProxyUdpConnection*)JexAllocatorAllocate(
      s->allocator, sizeof(JexCsZelkaProxyUdpConnection));
  if (c == nullptr) {
    JEX_LOG_ERROR(CAT,
                  "ZelkaProxyUdpTransportSocketCreateConnection:  JexAllocatorAllocate failed.");
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  bool copied;
  if (own) {
    copied = JexTransportAddressConstructCopy(&c->destination, destination) != nullptr;
  } else {
    const JexSocketAddress* sa = JexTransportAddressGetSocketAddress(destination);
    copied = sa != nullptr && JexTransportAddressConstructFromSocketAddress(
                                  &c->destination, &t->plugIn, sa) != nullptr;
  }
  if (!copied) {
    JEX_LOG_ERROR(
        CAT,
        "ZelkaProxyUdpTransportSocketCreateConnection: Could not copy destination address (convert=%d).",
        (int)udp);
    JexAllocatorDeallocate(s->allocator, c, sizeof *c);
    *status = JEX_CSZELKAPROXY_STATUS_ADDRESS;
    return nullptr;
  }
  c->plugIn = &t->connectionTable;
  c->transport = t;
  c->socket = s;
  c->applicationData = applicationData;
  c->allocator = s->allocator;
  *established = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
  *status = 0;
  JEX_LOG_INFO(CAT, "Zelka Proxy UDP socket %p (base %p) created connection %p (base %p)", (void*)s,
               (void*)&s->base, (void*)c, (void*)c);
  return &c->plugIn;
}

void JexCsZelkaProxyUdpTransportSocketDestroyConnection(JexTransportSocket* socket,
                                                        JexTransportConnection connection) {
  if (connection == nullptr) return;
  JexCsZelkaProxyUdpConnection* c = UdpConn_(connection);
  JEX_LOG_INFO(CAT, "Zelka Proxy UDP socket %p (base %p) destroying connection %p (base %p)",
               (void*)socket, (void*)socket, (void*)c, (void*)c);
  JexTransportAddressDestruct(&c->destination);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

bool JexCsZelkaProxyUdpTransportSocketGetLocalAddress(JexTransportSocket* socket,
                                                      JexTransportAddress* address) {
  JexCsZelkaProxyUdpSocket* s = UdpSocket_(socket);
  if (address == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  bool ok = s->state == JEX_CSZELKAPROXY_STATE_OPEN && s->assignedAddressSet &&
            MakeAddress_(s->transport, address, s->assignedAddress.text,
                         s->assignedAddress.length) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!ok)
    JEX_LOG_ERROR(CAT,
                  "ZelkaProxyUdpTransportSocketGetLocalAddress failed for UDP socket %p (base %p)",
                  (void*)s, (void*)&s->base);
  return ok;
}

bool JexCsZelkaProxyUdpTransportConnectionSend(JexTransportConnection connection, const void* bytes,
                                               JexSizeT length) {
  JexCsZelkaProxyUdpConnection* c = UdpConn_(connection);
  JexCsZelkaProxyUdpSocket* s = c->socket;
  JexCriticalSectionEnter(&s->lock);
  if (s->state != JEX_CSZELKAPROXY_STATE_OPEN) {
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  JEX_LOG_DEBUG(CAT, "Zelka Proxy UDP connection %p (base %p) sending message", (void*)c, (void*)c);
  const JexString* text = AddressText_(c->transport, &c->destination);
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  bool ok = false;
  if (ZelkaProxyBuildUdpData(&m, (const uint8_t*)bytes, length, text) == nullptr) {
    JEX_LOG_ERROR(CAT,
                  "ZelkaProxyUdpTransportSendUdpDataRequest: Can not construct Udp Data command.");
  } else {
    ok = SendMessage_(s, &m);
  }
  if (!ok)
    JEX_LOG_ERROR(
        CAT,
        "Zelka Proxy UDP connection %p (base %p) send message on socket %p (base %p) failed - "
        "ZelkaProxyUdpTransportSendUdpDataRequest failed",
        (void*)c, (void*)c, (void*)s, (void*)&s->base);
  JexCriticalSectionLeave(&s->lock);
  JexDataBufferDestruct(&m);
  return ok;
}

bool JexCsZelkaProxyUdpTransportConnectionSendMsg(JexTransportConnection connection,
                                                  const JexSocketBuffer* buffers, JexSizeT count) {
  JexCsZelkaProxyUdpConnection* c = UdpConn_(connection);
  JexCsZelkaProxyUdpSocket* s = c->socket;
  JexCriticalSectionEnter(&s->lock);
  if (s->state != JEX_CSZELKAPROXY_STATE_OPEN) {
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  JEX_LOG_DEBUG(CAT, "Zelka Proxy UDP connection %p (base %p) sending message list", (void*)c,
                (void*)c);
  const JexString* text = AddressText_(c->transport, &c->destination);
  JexDataBuffer m;
  JexDataBufferConstructDefault(&m);
  bool ok = false;
  static_assert(sizeof(ZelkaProxyBuf) == sizeof(JexSocketBuffer),
                "gather pieces share their layout");
  if (ZelkaProxyBuildUdpDataFromBufs(&m, (const ZelkaProxyBuf*)buffers, count, text) == nullptr) {
    JEX_LOG_ERROR(
        CAT,
        "ZelkaProxyUdpTransportSendUdpDataRequestFromBufs: Can not construct Udp Data command.");
  } else {
    ok = SendMessage_(s, &m);
  }
  if (!ok)
    JEX_LOG_ERROR(
        CAT,
        "Zelka Proxy UDP connection %p (base %p) send message bufs on socket %p (base %p) failed - "
        "ZelkaProxyUdpTransportSendUdpDataRequestFromBuf failed",
        (void*)c, (void*)c, (void*)s, (void*)&s->base);
  JexCriticalSectionLeave(&s->lock);
  JexDataBufferDestruct(&m);
  return ok;
}

JexCsZelkaProxyUdpTransport* JexCsZelkaProxyUdpTransportConstruct(
    JexCsZelkaProxyUdpTransport* t, const char* addressType, JexTransportPlugIn** lower,
    bool useTls, bool tls12Only, const JexString* caList, const JexString* proxyAddress,
    JexTimerManager* timerManager, JexAllocator* allocator) {
  if (t == nullptr || lower == nullptr || proxyAddress == nullptr || timerManager == nullptr ||
      allocator == nullptr)
    return nullptr;
  memset((void*)t, 0, sizeof *t);
  t->plugIn = &t->transportTable;
  t->timerManager = timerManager;
  t->allocator = allocator;
  t->caListGiven = caList != nullptr;
  t->tls12Only = tls12Only;
  t->useTls = useTls;
  t->lowerTransport = lower;
  t->connectionTransport = lower;
  if (useTls) {
    if (JexCsTlsTransportConstruct(&t->tls, nullptr, lower, nullptr, allocator) == nullptr) {
      JEX_LOG_ERROR(CAT, "ProxyUdpTransportConstruct: TlsTransportConstruct failed.");
      return nullptr;
    }
    t->connectionTransport = JexCsTlsTransportGetPlugIn(&t->tls);
  }
  auto undo = [&](int step) {
    if (step > 4) JexStringDestruct(&t->addressType);
    if (step > 3) JexTransportAddressDestruct(&t->proxyAddress);
    if (step > 2) JexStringDestruct(&t->cipherList);
    if (step > 1) JexStringDestruct(&t->caList);
    if (useTls) JexCsTlsTransportDestruct(&t->tls);
    return (JexCsZelkaProxyUdpTransport*)nullptr;
  };
  bool caOk = caList != nullptr ? JexStringConstructCopy(&t->caList, caList) != nullptr
                                : JexStringConstructDefault(&t->caList, allocator) != nullptr;
  if (!caOk) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportConstruct: String construct of CA list failed.");
    return undo(1);
  }
  if (JexStringConstructCStr(&t->cipherList, kUdpCipherList, allocator) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportConstruct: String construct of ciphers failed.");
    return undo(2);
  }
  if (JexTransportAddressConstructFromName(&t->proxyAddress, t->connectionTransport,
                                           proxyAddress->text, proxyAddress->length) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportConstruct: TransportAddressConstructFromString failed.");
    return undo(3);
  }
  if (JexStringConstructCStr(&t->addressType,
                             addressType != nullptr ? addressType : "ZelkaProxyUDP",
                             allocator) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportConstruct: StringConstructCStr of addressType failed.");
    return undo(4);
  }
  const char* lowerName = (*t->connectionTransport)->getName != nullptr
                              ? (*t->connectionTransport)->getName(t->connectionTransport)
                              : "";
  if (JexStringConstructFormatted(&t->plugInName, allocator, "%s/%s", "JexCsZelkaProxyUdp",
                                  lowerName) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportConstruct: StringConstructCStr of plugInName failed.");
    return undo(5);
  }
  if (JexCriticalSectionConstruct(&t->deferredLock) == nullptr) {
    JEX_LOG_ERROR(CAT, "ProxyUdpTransportConstruct: MutexConstruct failed.");
    JexStringDestruct(&t->plugInName);
    return undo(5);
  }
  JexTransportPlugInConstruct(
      &t->transportTable, &JexCsZelkaProxyUdpTransportCreateSocket,
      &JexCsZelkaProxyUdpTransportCreateSocketPair, &JexCsZelkaProxyUdpTransportDestroySocket,
      &ConstructDefaultAddress_, &ConstructAddressFromSocketAddress_, &ConstructAddressFromString_,
      &CopyAddressPlugInData_, &DestructAddressPlugInData_, &AddressToString_, &GetAddressType_,
      &GetName_, &UdpNo_, &UdpYes_, &UdpYes_, &UdpYes_);
  JexTransportSocketPlugInConstruct(
      &t->socketTable, &JexCsZelkaProxyUdpTransportSocketStart, nullptr,
      &JexCsZelkaProxyUdpTransportSocketStop, &JexCsZelkaProxyUdpTransportSocketCreateConnection,
      &JexCsZelkaProxyUdpTransportSocketDestroyConnection,
      &JexCsZelkaProxyUdpTransportSocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr,
      nullptr, &SetPrecedence_, &CanConnectTo_);
  JexTransportConnectionPlugInConstruct(
      &t->connectionTable, nullptr, nullptr, &JexCsZelkaProxyUdpTransportConnectionSend,
      &JexCsZelkaProxyUdpTransportConnectionSendMsg, &ConnGetLocalAddress_, &ConnGetRemoteAddress_,
      &ConnGetRemoteAddressText_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr);
  JexTransportReceiverPlugInConstruct(&t->receiverTable, &NewConnection_, &StartComplete_,
                                      &SocketClosed_, &JexCsZelkaProxyReceiverConnectComplete,
                                      &JexCsZelkaProxyReceiverConnectionClosed,
                                      &JexCsZelkaProxyReceiverProcessData, &ProcessPacketIgnored_);
  JEX_LOG_INFO(
      CAT,
      "Zelka Proxy UDP Client transport %p constructed (proxyAddress:%s, useTls:%d, useTls12Only:%d, "
      "caList=%s)",
      (void*)t, JexStringGetCStr(proxyAddress), (int)useTls, (int)tls12Only,
      caList != nullptr ? JexStringGetCStr(caList) : "NULL");
  return t;
}

void JexCsZelkaProxyUdpTransportDestruct(JexCsZelkaProxyUdpTransport* t) {
  if (t == nullptr) return;
  JEX_LOG_INFO(CAT, "Destructing Zelka Proxy UDP Client transport %p", (void*)t);
  WaitForDeferred_(t);
  JexCriticalSectionDestruct(&t->deferredLock);
  JexStringDestruct(&t->plugInName);
  JexStringDestruct(&t->addressType);
  JexTransportAddressDestruct(&t->proxyAddress);
  JexStringDestruct(&t->caList);
  JexStringDestruct(&t->cipherList);
  if (t->useTls) JexCsTlsTransportDestruct(&t->tls);
}

#undef CAT
