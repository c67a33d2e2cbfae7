/*
 * Adapts a WebSocket client to the transport plug-in interface through three static function
 * tables, one each for the transport, its sockets and its connections. CreateSocket_ builds a
 * client over the lower transport, taking settings from the local address or else from the
 * transport, and CreateConnection_ opens a WebSocket connection on that client. Events come back
 * through OnConnect_, OnMessage_ and OnClose_, which look up the receiver that Start_ stored in
 * the socket. Each of these callbacks runs between Enter_ and Leave_, whose count and token let
 * DestroyConnection_ tell whether a callback is still running and on which thread. Connections
 * point to their socket, so they must be destroyed before it.
 */
#include "jex/http/jexwebsockettransport.h"

#include <stddef.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexstr.h"

namespace {

typedef JexWsTransportAddressData Data;
typedef JexWsTransportSocket Sock;
typedef JexWsTransportConnection WsConn;

// The cast holds because plugIn is the first field of JexWsTransport: the address of the table
// pointer is also the address of the transport. Moving that field would break the table functions
// that use it.
JexWsTransport* Transport_(JexTransportPlugIn** plugIn) { return (JexWsTransport*)plugIn; }

JexLogCategory Category_(void) { return JexWebsocketGetLogCategory(); }

// The flag says that plug-in data is present, not whose it is, so callers must pass an address
// that belongs to this transport. JexWsTransportAddressGetData compares the table before it comes
// here.
Data* DataOf_(const JexTransportAddress* address) {
  if (address == nullptr || (address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0) return nullptr;
  return (Data*)address->plugInData;
}

// The has flags decide what is destructed, so this also works on data that is only partly filled,
// as when CopyData_ fails halfway. The uri has no flag: it must have been built, which DataNew_
// ensures for whatever it returns.
void DataFree_(Data* d) {
  if (d == nullptr) return;
  JexStringDestruct(&d->uri);
  if (d->hasLowerAddress) JexTransportAddressDestruct(&d->lowerAddress);
  if (d->hasSubProtocol) JexStringDestruct(&d->subProtocol);
  JexAllocatorDeallocate(d->allocator, d, sizeof *d);
}

Data* DataNew_(JexAllocator* allocator, const char* uri, JexSizeT length) {
  Data* d = (Data*)JexAllocatorAllocate(allocator, sizeof(Data));
  if (d == nullptr) return nullptr;
  // Zeroing clears the has and given flags, so fresh data decides nothing beyond its URI, and
  // DataFree_ touches no string or address that was never built.
  memset((void*)d, 0, sizeof *d);
  d->allocator = allocator;
  if (JexStringConstructCStrLen(&d->uri, uri, length, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, d, sizeof *d);
    return nullptr;
  }
  return d;
}

// Frees what the address held through its own plug-in, then attaches d.
void Attach_(JexTransportAddress* address, Data* d) {
  if ((address->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0 && address->plugInData != nullptr) {
    const JexTransportPlugIn* t = address->plugIn != nullptr ? *address->plugIn : nullptr;
    if (t != nullptr && t->destructAddressPlugInData != nullptr)
      t->destructAddressPlugInData(address->plugIn, address, address->plugInData);
  }
  // Ownership of d passes to the address here. The callers create d before calling, so when memory
  // runs out the address still holds its earlier data.
  address->plugInData = d;
  address->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
}

// --- transport table -----------------------------------------------------

JexTransportSocket* CreateSocket_(JexTransportPlugIn** plugIn, const JexTransportAddress* local,
                                  JexSocketStatus* status);
void DestroySocket_(JexTransportPlugIn** plugIn, JexTransportSocket* socket);

JexTransportAddress* DefaultAddress_(JexTransportPlugIn** plugIn, JexTransportAddress* address) {
  Data* d = DataNew_(Transport_(plugIn)->allocator, "", 0);
  if (d == nullptr) return nullptr;
  Attach_(address, d);
  return address;
}

JexTransportAddress* AddressFromName_(JexTransportPlugIn** plugIn, JexTransportAddress* address,
                                      const char* text, JexSizeT length) {
  Data* d = DataNew_(Transport_(plugIn)->allocator, text, length);
  if (d == nullptr) return nullptr;
  Attach_(address, d);
  return address;
}

// The destination's previous plugInData is overwritten, not freed as in Attach_, so the
// destination must not own any when this is called.
bool CopyData_(JexTransportPlugIn** plugIn, JexTransportAddress* destination,
               const JexTransportAddress*, const void* data) {
  const Data* s = (const Data*)data;
  Data* d = DataNew_(Transport_(plugIn)->allocator, s->uri.text, s->uri.length);
  if (d == nullptr) return false;
  bool ok = true;
  if (s->hasLowerAddress) {
    ok = JexTransportAddressConstructCopy(&d->lowerAddress, &s->lowerAddress) != nullptr;
    // Each has flag is set only after its copy succeeded, so DataFree_ below releases exactly what
    // was built. If the lower address fails, the sub-protocol is not tried.
    d->hasLowerAddress = ok;
  }
  if (ok && s->hasSubProtocol) {
    ok = JexStringConstructCopy(&d->subProtocol, &s->subProtocol) != nullptr;
    d->hasSubProtocol = ok;
  }
  if (!ok) {
    DataFree_(d);
    return false;
  }
  d->text = s->text;
  // The given flags are copied apart from the values, because an address may decide that an item
  // is absent: lowerAddressGiven 1 with hasLowerAddress 0 has to survive the copy.
  d->lowerAddressGiven = s->lowerAddressGiven;
  d->subProtocolGiven = s->subProtocolGiven;
  d->textGiven = s->textGiven;
  destination->plugInData = d;
  destination->flags |= JEX_TRANSPORTADDRESS_PLUGINDATA;
  return true;
}

void FreeData_(JexTransportPlugIn**, JexTransportAddress* address, void* data) {
  DataFree_((Data*)data);
  // The flag in address->flags stays set. DataOf_ then returns the null pointer, and Attach_ tests
  // the pointer as well, so the data is not freed twice.
  address->plugInData = nullptr;
}

// Returns the full length of the URI even when the buffer is too small, so a caller can detect
// truncation. With a URI of 30 characters and size 10, nine characters and the terminator are
// written and 30 is returned. With size 0 the buffer is not touched, which also keeps size - 1
// from wrapping round.
JexSizeT AddressToString_(JexTransportPlugIn**, const JexTransportAddress* address, char* buffer,
                          JexSizeT size) {
  const Data* d = DataOf_(address);
  const JexSizeT length = d != nullptr ? d->uri.length : 0;
  if (size > 0) {
    const JexSizeT n = length < size - 1 ? length : size - 1;
    if (n != 0) memcpy(buffer, d->uri.text, n);
    buffer[n] = 0;
  }
  return length;
}

const char* ShortKind_(JexTransportPlugIn**) { return "WS"; }
// The text belongs to the transport and is valid until JexWsTransportDestruct.
const char* TypeName_(JexTransportPlugIn** plugIn) { return Transport_(plugIn)->typeName.text; }
bool Yes_(JexTransportPlugIn**) { return true; }
bool No_(JexTransportPlugIn**) { return false; }

// One table serves all transports of this kind, since the functions get the instance through
// plugIn. Its address also serves as the type mark that JexWsTransportAddressGetData compares.
JexTransportPlugIn g_transportTable = {.createSocket = &CreateSocket_,
                                       .destroySocket = &DestroySocket_,
                                       .constructDefaultAddress = &DefaultAddress_,
                                       .constructAddressFromString = &AddressFromName_,
                                       .copyAddressPlugInData = &CopyData_,
                                       .destructAddressPlugInData = &FreeData_,
                                       .addressToString = &AddressToString_,
                                       .getAddressType = &ShortKind_,
                                       .getName = &TypeName_,
                                       .isReliable = &Yes_,
                                       .isDatagram = &No_,
                                       .isMessageOriented = &Yes_,
                                       .isRelayed = &No_};

// --- connections ---------------------------------------------------------

JexWebsocketConnection* Websocket_(WsConn* c) {
  return (JexWebsocketConnection*)JexSharedPtrGet(&c->websocket);
}

// Runs as the release hook of the WebSocket connection, or directly from CreateConnection_ when
// that connection could not be constructed. It needs both the lock and the semaphore to have been
// built.
void ConnFree_(void* userData) {
  WsConn* c = (WsConn*)userData;
  JexSemaphoreDestruct(&c->busy);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// Closes the WebSocket connection and lets it go; the memory of c goes with
// the WebSocket connection, after any callback still on its way returns.
void CloseAndRelease_(WsConn* c) {
  JexWebsocketConnection* w = Websocket_(c);
  if (w != nullptr) JexWebsocketConnectionClose(w, 1000, nullptr);
  // The reference is moved to a local before it is dropped. Dropping the last one runs ConnFree_,
  // which frees c, and the pointer being destructed must not lie inside that memory. After the
  // last statement c must not be used.
  JexSharedPtr hold = c->websocket;
  JexSharedPtrConstructDefault(&c->websocket);
  JexSharedPtrDestruct(&hold);
}

// Enters the connection around a callback to the upper receiver: refused
// once the connection is being destroyed.
bool Enter_(WsConn* c) {
  JexCriticalSectionEnter(&c->lock);
  if (c->closed) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  // Only the step from 0 to 1 takes the token. A callback that leads to another on the same
  // connection counts 1, 2, 1, 0 and takes and returns the token once, so nesting does not block.
  if (c->busyCount++ == 0) {
    // Waiting with the lock held cannot deadlock with Leave_: when the count is 0, a thread that
    // still holds the token has finished with the lock and is about to release it.
    JexSemaphoreWaitTimeout(&c->busy, INT64_MAX);
    c->busyThread = JexThreadGetCurrentId();
    c->busyThreadValid = true;
  }
  JexCriticalSectionLeave(&c->lock);
  return true;
}

void Leave_(WsConn* c) {
  JexCriticalSectionEnter(&c->lock);
  bool release = false, pending = false;
  if (--c->busyCount == 0) {
    c->busyThreadValid = false;
    // Read under the lock, since c->lock guards the flag. A pending destroy is carried out only by
    // the outermost Leave_, when the count is back to 0.
    pending = c->destroyPending;
    release = true;
  }
  JexCriticalSectionLeave(&c->lock);
  if (release) JexSemaphoreRelease(&c->busy);
  // This has to be the last use of c, because the call may free it. The token is returned first,
  // while the semaphore still exists.
  if (pending) CloseAndRelease_(c);
}

// Hands back the receiver together with its table, both from one load, so a Stop_ between the two
// uses cannot pair a table with a null receiver. It reads c->socket, which must still exist.
JexTransportReceiverPlugIn* Upper_(WsConn* c, JexTransportReceiver* receiver) {
  // Stop clears the receiver while connections may still report on the
  // socket threads: one atomic word.
  *receiver = __atomic_load_n(&c->socket->upper, __ATOMIC_ACQUIRE);
  return *receiver != nullptr ? **receiver : nullptr;
}

void OnConnect_(JexWebsocketConnection*, bool success, JexHttpResponse* response, void* user) {
  WsConn* c = (WsConn*)user;
  if (!Enter_(c)) return;
  JexTransportReceiver receiver;
  JexTransportReceiverPlugIn* t = Upper_(c, &receiver);
  // Success reports 0 and a refusal the HTTP status of the response, for example 404. With no
  // response at all the code is 500.
  const JexSocketStatus code =
      success ? 0 : (response != nullptr ? (JexSocketStatus)(uint16_t)response->status : 500);
  if (t != nullptr && t->connectComplete != nullptr)
    t->connectComplete(receiver, &c->plugIn, c->userData, success, code);
  Leave_(c);
}

// The flag for text or binary is not passed on. The final flag goes up as the complete argument,
// so a message in three pieces arrives with false, false, true.
void OnMessage_(JexWebsocketConnection*, const JexDataBuffer* piece, bool, bool final, void* user) {
  WsConn* c = (WsConn*)user;
  if (!Enter_(c)) return;
  JexTransportReceiver receiver;
  JexTransportReceiverPlugIn* t = Upper_(c, &receiver);
  if (t != nullptr && t->processData != nullptr)
    t->processData(receiver, &c->plugIn, c->userData, piece->data, piece->length, final, nullptr);
  Leave_(c);
}

// The close code and reason stop here: the receiver gets status 0 whatever the peer sent.
void OnClose_(JexWebsocketConnection*, uint32_t, const JexString*, void* user) {
  WsConn* c = (WsConn*)user;
  if (!Enter_(c)) return;
  JexTransportReceiver receiver;
  JexTransportReceiverPlugIn* t = Upper_(c, &receiver);
  if (t != nullptr && t->connectionClosed != nullptr)
    t->connectionClosed(receiver, &c->plugIn, c->userData, 0);
  Leave_(c);
}

WsConn* ConnOf_(JexTransportConnection connection) { return (WsConn*)connection; }

bool Send_(JexTransportConnection connection, const void* bytes, JexSizeT length) {
  WsConn* c = ConnOf_(connection);
  JexWebsocketConnection* w = Websocket_(c);
  return w != nullptr && JexWebsocketConnectionSend(w, bytes, length, c->text != 0, true);
}

// Only the last buffer carries the final flag, so three buffers go out with false, false, true as
// one message. A count of 0 sends nothing and returns true.
bool SendMsg_(JexTransportConnection connection, const JexSocketBuffer* buffers, JexSizeT count) {
  WsConn* c = ConnOf_(connection);
  JexWebsocketConnection* w = Websocket_(c);
  if (w == nullptr) return false;
  for (JexSizeT i = 0; i < count; ++i)
    if (!JexWebsocketConnectionSend(w, buffers[i].data, buffers[i].length, c->text != 0,
                                    i + 1 == count))
      return false;
  return true;
}

JexSizeT RemoteAddressText_(JexTransportConnection, char* buffer, JexSizeT size) {
  JEX_LOG_ERROR(Category_(), "JexWsTransportConnectionGetRemoteAddressStr");
  if (size > 0) buffer[0] = 0;
  return 0;
}

// These are the lower connection's, asked under the WebSocket connection's
// lock: a timer's question (the signalling's path watch reads the
// addresses) may come while the socket thread removes the lower connection
// after its close.
#define JEX_WS_PASS(name, slot, Type, Arg)                                        \
  bool name(JexTransportConnection connection, Type value) {                      \
    JexWebsocketConnection* w = Websocket_(ConnOf_(connection));                  \
    return w != nullptr && JexWebsocketConnectionWithLower(                       \
                               w,                                                 \
                               [](JexTransportConnection l, void* data) {         \
                                 return (*l)->slot != nullptr &&                  \
                                        (*l)->slot(l, *static_cast<Type*>(data)); \
                               },                                                 \
                               &value);                                           \
  }
// Getters pass a pointer as the value, so the lower connection writes straight into the caller's
// variable, while setters pass the value itself. The lambda captures nothing so that it can serve
// as a plain function pointer; the value travels through data. A slot the lower table leaves null
// gives false instead of a call through null.
JEX_WS_PASS(GetSendSize_, getSendBufferSize, uint32_t*, value)
JEX_WS_PASS(SetSendSize_, setSendBufferSize, uint32_t, value)
JEX_WS_PASS(GetReceiveSize_, getReceiveBufferSize, uint32_t*, value)
JEX_WS_PASS(SetReceiveSize_, setReceiveBufferSize, uint32_t, value)
JEX_WS_PASS(GetPrecedence_, getPrecedence, int32_t*, value)
JEX_WS_PASS(SetPrecedence_, setPrecedence, int32_t, value)
JEX_WS_PASS(GetCloseOnExec_, getCloseOnExec, bool*, value)
JEX_WS_PASS(SetCloseOnExec_, setCloseOnExec, bool, value)
JEX_WS_PASS(GetSecure_, getSecure, bool*, value)
// The addresses are the lower connection's (TLS or TCP), in its plug-in's
// form: what a caller needs of them is the socket address, which a
// WebSocket connection has only through the connection it runs on.
JEX_WS_PASS(LocalAddress_, getLocalAddress, JexTransportAddress*, value)
JEX_WS_PASS(RemoteAddress_, getRemoteAddress, JexTransportAddress*, value)
#undef JEX_WS_PASS

// A shut-down: the WebSocket connection ends from this side; the close
// comes back through OnClose_ once the lower connection reports its end.
void ShutDown_(JexTransportConnection connection) {
  JexWebsocketConnection* w = Websocket_(ConnOf_(connection));
  if (w != nullptr) JexWebsocketConnectionShutDown(w, 1000);
}

// The security of a WebSocket connection is its lower connection's: the
// answer is whether that already is what the caller asks for.
bool SetSecure_(JexTransportConnection connection, bool value) {
  // If the lower connection cannot answer, the result is false even when the caller asks for
  // false, because the comparison is reached only after a successful read.
  bool secure = false;
  return GetSecure_(connection, &secure) && secure == value;
}

JexTransportConnectionPlugIn g_connectionTable = {.shutDown = &ShutDown_,
                                                  .send = &Send_,
                                                  .sendMsg = &SendMsg_,
                                                  .getLocalAddress = &LocalAddress_,
                                                  .getRemoteAddress = &RemoteAddress_,
                                                  .getRemoteAddressText = &RemoteAddressText_,
                                                  .getSendBufferSize = &GetSendSize_,
                                                  .setSendBufferSize = &SetSendSize_,
                                                  .getReceiveBufferSize = &GetReceiveSize_,
                                                  .setReceiveBufferSize = &SetReceiveSize_,
                                                  .getPrecedence = &GetPrecedence_,
                                                  .setPrecedence = &SetPrecedence_,
                                                  .getCloseOnExec = &GetCloseOnExec_,
                                                  .setCloseOnExec = &SetCloseOnExec_,
                                                  .getSecure = &GetSecure_,
                                                  .setSecure = &SetSecure_};

// --- socket table ----------------------------------------------------------

bool Start_(JexTransportSocket* socket, JexTransportReceiver receiver, JexSocketStatus*) {
  // The release store pairs with the acquire load in Upper_: a socket thread that sees the
  // receiver also sees everything written before Start_.
  __atomic_store_n(&((Sock*)socket)->upper, receiver, __ATOMIC_RELEASE);
  return true;
}

// Callbacks that look up the receiver afterwards find null and report nothing. One that has
// already loaded it may still be running, as nothing is waited for here; that wait belongs to
// DestroyConnection_.
void Stop_(JexTransportSocket* socket) {
  __atomic_store_n(&((Sock*)socket)->upper, (JexTransportReceiver) nullptr, __ATOMIC_RELEASE);
}

JexTransportConnection CreateConnection_(JexTransportSocket* socket,
                                         const JexTransportAddress* remote, void* userData,
                                         int32_t* connectState, JexSocketStatus* status) {
  Sock* s = (Sock*)socket;
  *connectState = 0;
  *status = 0;
  const Data* d = DataOf_(remote);
  const JexString* subProtocol = nullptr;
  if (d != nullptr && d->hasSubProtocol)
    subProtocol = &d->subProtocol;
  else if (s->hasSubProtocol)
    subProtocol = &s->subProtocol;
  if (d == nullptr || subProtocol == nullptr) {
    JEX_LOG_ERROR(Category_(), "WebSocket connection refused: %s",
                  d == nullptr ? "the address has no WebSocket data" : "no sub-protocol");
    return nullptr;
  }
  JexAllocator* allocator = s->allocator;
  // From its construction on, the request is destructed on every path, success included, so the
  // steps below record failure in ok instead of returning early.
  JexHttpRequest request;
  if (JexHttpRequestConstruct(&request, d->uri.text, "GET", allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "WebSocket connection refused: bad URI \"%s\"", d->uri.text);
    return nullptr;
  }
  WsConn* c = nullptr;
  bool ok = JexHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", subProtocol->text) !=
            nullptr;
  if (ok) ok = (c = (WsConn*)JexAllocatorAllocate(allocator, sizeof(WsConn))) != nullptr;
  if (ok) {
    memset((void*)c, 0, sizeof *c);
    c->plugIn = &g_connectionTable;
    c->socket = s;
    c->allocator = allocator;
    c->userData = userData;
    // textGiven separates a chosen 0 from no choice: an address with textGiven 1 and text 0 sends
    // binary even if the socket's default is text.
    c->text = d->textGiven ? d->text : s->text;
    JexSharedPtrConstructDefault(&c->websocket);
    JexCriticalSectionConstruct(&c->lock);
    // The count starts at 1, so the first Enter_ gets the token without waiting. On failure the
    // cleanup is done by hand, since ConnFree_ would destruct a semaphore that was never built.
    if (JexSemaphoreConstructWithCount(&c->busy, 1, 32768) == nullptr) {
      JexCriticalSectionDestruct(&c->lock);
      JexAllocatorDeallocate(allocator, c, sizeof *c);
      c = nullptr;
      ok = false;
    }
  }
  if (ok) {
    // The fields of c that the callbacks use are set before this call, because c goes along as
    // their user data.
    ok = JexWebsocketConnectionConstruct(&c->websocket, &s->client, &request,
                                         d->hasLowerAddress ? &d->lowerAddress : nullptr,
                                         &OnConnect_, &OnMessage_, &OnClose_, c) != nullptr;
    if (ok) {
      // From here on the memory of c belongs to the WebSocket connection, which frees it through
      // ConnFree_. If the construction failed no hook is in place, so the other branch frees c
      // itself.
      JexWebsocketConnectionSetUserDataRelease(Websocket_(c), &ConnFree_);
    } else {
      ConnFree_(c);
      c = nullptr;
    }
  }
  JexHttpRequestDestruct(&request);
  if (!ok) {
    JEX_LOG_ERROR(Category_(), "WebSocket connection to %s could not be opened", d->uri.text);
    return nullptr;
  }
  *connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
  // The handle is the address of the first field, which ConnOf_ casts back to the whole
  // connection.
  return &c->plugIn;
}

// Three cases: no callback is running and the connection is released at once; one is running on
// this very thread and the release is left to Leave_; or one is running on another thread and this
// call waits for it. Waiting in the second case would block the thread on itself.
void DestroyConnection_(JexTransportSocket*, JexTransportConnection connection) {
  if (connection == nullptr) return;
  WsConn* c = ConnOf_(connection);
  JexCriticalSectionEnter(&c->lock);
  // Set under the lock, so Enter_ refuses new callbacks from now on and the busy count can only
  // fall.
  c->closed = true;
  if (c->busyCount != 0) {
    if (c->busyThreadValid && JexThreadIdIsCurrent(c->busyThread)) {
      // Inside one of its own callbacks: closed now, freed when it returns.
      JexWebsocketConnection* w = Websocket_(c);
      // The reference in c->websocket is kept for now. The callback further up the stack still
      // uses c, and Leave_ drops the reference once the count reaches 0.
      c->destroyPending = true;
      JexCriticalSectionLeave(&c->lock);
      if (w != nullptr) JexWebsocketConnectionClose(w, 1000, nullptr);
      return;
    }
    // The lock must be left before the wait, since the running callback needs it in Leave_ to
    // bring the count down and return the token.
    JexCriticalSectionLeave(&c->lock);
    JexSemaphoreWaitTimeout(&c->busy, INT64_MAX);
    // The token only signals that the callbacks are over. It is put back so the semaphore is free
    // again before it is destructed.
    JexSemaphoreRelease(&c->busy);
  } else {
    JexCriticalSectionLeave(&c->lock);
  }
  CloseAndRelease_(c);
}

bool SocketLocalAddress_(JexTransportSocket*, JexTransportAddress*) {
  JEX_LOG_ERROR(Category_(), "JexWsTransportSocketGetLocalAddress");
  return false;
}

JexTransportSocketPlugIn g_socketTable = {
    .start = &Start_,
    .stop = &Stop_,
    .createConnection = &CreateConnection_,
    .destroyConnection = &DestroyConnection_,
    .getLocalAddress = &SocketLocalAddress_,
};

JexTransportSocket* CreateSocket_(JexTransportPlugIn** plugIn, const JexTransportAddress* local,
                                  JexSocketStatus* status) {
  JexWsTransport* t = Transport_(plugIn);
  if (status != nullptr) *status = 0;
  Sock* s = (Sock*)JexAllocatorAllocate(t->allocator, sizeof(Sock));
  if (s == nullptr) {
    JEX_LOG_ERROR(Category_(), "WebSocket socket: out of memory");
    return nullptr;
  }
  memset((void*)s, 0, sizeof *s);
  s->allocator = t->allocator;
  // Records how far construction got, so the failure path undoes only the parts that exist.
  enum { kNone, kBase, kClient, kSubProtocol } built = kNone;
  const Data* d = DataOf_(local);
  bool ok = JexTransportSocketConstructBase(&s->base, &g_socketTable) != nullptr;
  if (ok) {
    built = kBase;
    // The address wins when it decides the item, even if it decides for none: lowerAddressGiven 1
    // without a lower address passes null to the client, not the transport's default. The
    // sub-protocol below follows the same rule.
    const JexTransportAddress* lower = &t->defaultLocalAddress;
    if (d != nullptr && d->lowerAddressGiven)
      lower = d->hasLowerAddress ? &d->lowerAddress : nullptr;
    ok = JexWebsocketClientConstruct(&s->client, t->lower, lower, t->allocator) != nullptr;
  }
  if (ok) {
    built = kClient;
    const JexString* subProtocol = t->hasSubProtocol ? &t->subProtocol : nullptr;
    if (d != nullptr && d->subProtocolGiven)
      subProtocol = d->hasSubProtocol ? &d->subProtocol : nullptr;
    if (subProtocol != nullptr) {
      ok = JexStringConstructCopy(&s->subProtocol, subProtocol) != nullptr;
      s->hasSubProtocol = ok;
    }
    s->text = d != nullptr && d->textGiven ? d->text : t->text;
  }
  if (ok) return &s->base;
  JEX_LOG_ERROR(Category_(), "WebSocket socket could not be created");
  // The cases fall through in reverse order of construction. If the client fails, built is still
  // kBase, so the base is destructed and the client is left alone.
  switch (built) {
    case kSubProtocol:
    case kClient:
      JexWebsocketClientDestruct(&s->client);
      [[fallthrough]];
    case kBase:
      JexTransportSocketDestructBase(&s->base);
      [[fallthrough]];
    case kNone:
      break;
  }
  JexAllocatorDeallocate(t->allocator, s, sizeof *s);
  return nullptr;
}

// Takes the socket apart in the reverse order of CreateSocket_.
void DestroySocket_(JexTransportPlugIn**, JexTransportSocket* socket) {
  if (socket == nullptr) return;
  Sock* s = (Sock*)socket;
  if (s->hasSubProtocol) JexStringDestruct(&s->subProtocol);
  JexWebsocketClientDestruct(&s->client);
  JexTransportSocketDestructBase(&s->base);
  JexAllocatorDeallocate(s->allocator, s, sizeof *s);
}

}  // namespace

JexWsTransport* JexWsTransportConstruct(JexWsTransport* t, JexTransportPlugIn** lower,
                                        const JexTransportAddress* localAddress,
                                        const char* subProtocol, bool text,
                                        JexAllocator* allocator) {
  // Checked before t is touched, so storage passed with a missing lower transport or allocator
  // stays as it was.
  if (t == nullptr || lower == nullptr || *lower == nullptr || allocator == nullptr) return nullptr;
  memset((void*)t, 0, sizeof *t);
  t->plugIn = &g_transportTable;
  t->lower = lower;
  t->allocator = allocator;
  t->text = text ? 1 : 0;
  // A lower transport named "TCP" gives "WS/TCP". One without a getName slot, or with a null name,
  // gives just "WS/".
  const char* lowerName = (*lower)->getName != nullptr ? (*lower)->getName(lower) : nullptr;
  if (JexStringConstructFormatted(&t->typeName, allocator, "WS/%s",
                                  lowerName != nullptr ? lowerName : "") == nullptr) {
    JEX_LOG_ERROR(Category_(), "WebSocket transport: the type name could not be made");
    return nullptr;
  }
  bool ok;
  if (localAddress != nullptr) {
    ok = JexTransportAddressConstructCopy(&t->defaultLocalAddress, localAddress) != nullptr;
  } else {
    // With no address from the caller, the default is one the lower transport makes itself, marked
    // with the default flag.
    ok = JexTransportAddressConstructDefault(&t->defaultLocalAddress, lower) != nullptr;
    if (ok) t->defaultLocalAddress.flags |= JEX_TRANSPORTADDRESS_DEFAULT;
  }
  if (!ok) {
    JEX_LOG_ERROR(Category_(), "WebSocket transport: the default local address could not be made");
    JexStringDestruct(&t->typeName);
    return nullptr;
  }
  // Without a sub-protocol hasSubProtocol stays false from the memset. Connections then need one
  // from their socket or remote address, or CreateConnection_ refuses them.
  if (subProtocol != nullptr) {
    if (JexStringConstructCStr(&t->subProtocol, subProtocol, allocator) == nullptr) {
      JEX_LOG_ERROR(Category_(), "WebSocket transport: the sub-protocol could not be copied");
      JexTransportAddressDestruct(&t->defaultLocalAddress);
      JexStringDestruct(&t->typeName);
      return nullptr;
    }
    t->hasSubProtocol = true;
  }
  return t;
}

// Releases what the transport holds but neither its storage nor the lower transport. The fields
// are not reset, so it must run once per successful construct.
void JexWsTransportDestruct(JexWsTransport* t) {
  if (t == nullptr) return;
  if (t->hasSubProtocol) JexStringDestruct(&t->subProtocol);
  JexTransportAddressDestruct(&t->defaultLocalAddress);
  JexStringDestruct(&t->typeName);
}

bool JexWsTransportAddressSetTransportAddress(JexWsTransportAddressData* d,
                                              const JexTransportAddress* lower) {
  if (d == nullptr) return false;
  JexTransportAddress copy;
  // The copy is made before the old value goes, so lower may even point at d->lowerAddress itself.
  if (lower != nullptr && JexTransportAddressConstructCopy(&copy, lower) == nullptr) return false;
  if (d->hasLowerAddress) JexTransportAddressDestruct(&d->lowerAddress);
  d->hasLowerAddress = lower != nullptr;
  // The struct assignment hands the copy's contents over to d, which is why the local is not
  // destructed.
  if (lower != nullptr) d->lowerAddress = copy;
  d->lowerAddressGiven = 1;
  return true;
}

bool JexWsTransportAddressSetSubProtocol(JexWsTransportAddressData* d, const char* subProtocol) {
  if (d == nullptr) return false;
  JexString copy;
  // Copied first, as for the lower address: a failure leaves the old sub-protocol in place, and
  // the argument may be the text d already holds.
  if (subProtocol != nullptr && JexStringConstructCStr(&copy, subProtocol, d->allocator) == nullptr)
    return false;
  if (d->hasSubProtocol) JexStringDestruct(&d->subProtocol);
  d->hasSubProtocol = subProtocol != nullptr;
  if (subProtocol != nullptr) d->subProtocol = copy;
  // Set for null as well. CreateSocket_ then leaves the socket without a sub-protocol, even if the
  // transport has a default.
  d->subProtocolGiven = 1;
  return true;
}

void JexWsTransportAddressSetText(JexWsTransportAddressData* d, bool text) {
  if (d == nullptr) return;
  d->text = text ? 1 : 0;
  d->textGiven = 1;
}

// Compares tables rather than instances, so an address made by a different JexWsTransport is
// accepted too. The result still belongs to the address, and the setters above change that address
// in place.
JexWsTransportAddressData* JexWsTransportAddressGetData(const JexTransportAddress* address) {
  if (address == nullptr || address->plugIn == nullptr || *address->plugIn != &g_transportTable)
    return nullptr;
  return DataOf_(address);
}
