#include "jex/http/jexhttpconnection.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexstr.h"

namespace {

const char kHeadEnd[] = "\r\n\r\n";

// Offset of the first "\r\n\r\n" in the buffer, or -1.
long HeadEnd(const JexString* buffer) {
  const void* p = JexMemFind(buffer->text, buffer->length, kHeadEnd, 4);
  return p == nullptr ? -1 : (long)((const char*)p - buffer->text);
}

JexHttpConnectionSet* SetOf(JexTransportReceiver receiver) {
  return (JexHttpConnectionSet*)((char*)receiver - offsetof(JexHttpConnectionSet, listenerTable));
}

// A Content-Length value: decimal digits only, below 2^32.
bool ReadLength(const char* text, uint32_t* length) {
  while (*text == ' ') ++text;
  if (*text < '0' || *text > '9') return false;
  errno = 0;
  char* end;
  const unsigned long long n = strtoull(text, &end, 10);
  while (*end == ' ') ++end;
  if (*end != '\0' || errno != 0 || n > 0xFFFFFFFFull) return false;
  *length = (uint32_t)n;
  return true;
}

JexHttpConnection* NewConnection(JexHttpConnectionSet* set, uint32_t side) {
  JexHttpConnection* c =
      (JexHttpConnection*)JexAllocatorAllocate(set->allocator, sizeof(JexHttpConnection));
  if (c == nullptr) return nullptr;
  memset((void*)c, 0, sizeof *c);
  c->allocator = set->allocator;
  c->owner = set->owner;
  c->dispatch = set->dispatch;
  c->side = side;
  c->socket = set->socket;
  c->bufferBody = set->bufferBody;
  c->set = set;
  c->deadline = JEX_TIME_INFINITE;
  JexStringConstructDefault(&c->receiveBuffer, set->allocator);
  JexCriticalSectionConstruct(&c->lock);
  return c;
}

// Releases a server side's own exchange objects.
void DropServerExchange(JexHttpConnection* c) {
  if (c->side != 1) return;
  if (c->request != nullptr) {
    JexHttpRequestDestruct(c->request);
    JexAllocatorDeallocate(c->allocator, c->request, sizeof(JexHttpRequest));
  }
  if (c->response != nullptr) {
    JexHttpResponseDestruct(c->response);
    JexAllocatorDeallocate(c->allocator, c->response, sizeof(JexHttpResponse));
  }
  c->request = nullptr;
  c->response = nullptr;
}

void FreeConnection(JexHttpConnection* c) {
  DropServerExchange(c);
  JexStringDestruct(&c->receiveBuffer);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

bool Link(JexHttpConnectionSet* set, JexHttpConnection* c) {
  JexHttpConnectionNode* node =
      (JexHttpConnectionNode*)JexAllocatorAllocate(set->allocator, sizeof(JexHttpConnectionNode));
  if (node == nullptr) return false;
  node->connection = c;
  node->previous = nullptr;
  JexCriticalSectionEnter(&set->lock);
  node->next = set->first;
  if (set->first != nullptr) set->first->previous = node;
  set->first = node;
  c->node = node;
  ++set->count;
  JexCriticalSectionLeave(&set->lock);
  return true;
}

// Unlinks under the set's lock; false when the node is not in the list.
bool Unlink(JexHttpConnectionSet* set, JexHttpConnectionNode* node) {
  JexCriticalSectionEnter(&set->lock);
  JexHttpConnectionNode* n = set->first;
  while (n != nullptr && n != node) n = n->next;
  if (n != nullptr) {
    if (n->previous != nullptr)
      n->previous->next = n->next;
    else
      set->first = n->next;
    if (n->next != nullptr) n->next->previous = n->previous;
    --set->count;
  }
  JexCriticalSectionLeave(&set->lock);
  return n != nullptr;
}

void CloseNode(JexHttpConnectionSet* set, JexHttpConnectionNode* node) {
  JexHttpConnection* c = node->connection;
  // a connect completing on the socket thread writes lower under the lock
  JexCriticalSectionEnter(&c->lock);
  JexTransportConnection lower = c->lower;
  JexCriticalSectionLeave(&c->lock);
  // Destroying the lower connection waits for a delivery under way on the
  // socket thread, which hands this node to the owner's callback: the node
  // goes only after it.
  if (lower != nullptr) set->socket->plugIn->destroyConnection(set->socket, lower);
  JexAllocatorDeallocate(set->allocator, node, sizeof *node);
  FreeConnection(c);
}

// Writes the pending request; on failure the caller hears 503 at once.
void WriteRequest(JexHttpConnection* c) {
  JexString text;
  JexStringConstructDefault(&text, c->allocator);
  const int32_t before = c->phase;
  c->phase = JEX_HTTP_PHASE_RESPONSE_HEAD;
  bool ok = JexHttpRequestSerialize(c->request, &text) && c->lower != nullptr &&
            (*c->lower)->send(c->lower, text.text, text.length);
  JexStringDestruct(&text);
  if (!ok) {
    JexHttpRequest* request = c->request;
    JexHttpResponse* response = c->response;
    c->phase = before;
    c->request = nullptr;
    c->response = nullptr;
    response->status = 503;
    c->dispatch(request, response, c->owner, c);
  }
}

// A transport failure or close: the pending exchange, if any, ends with the code.
void Finish(JexHttpConnection* c, JexSocketStatus code) {
  JexCriticalSectionEnter(&c->lock);
  if (c->phase == JEX_HTTP_PHASE_FINISHED && c->state == JEX_HTTP_STATE_CLOSED) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  // Whatever the reader's phase, a request still held has its caller waiting.
  JexHttpRequest* request = c->request;
  JexHttpResponse* response = c->response;
  if (response != nullptr) response->status = (uint32_t)code;
  c->phase = JEX_HTTP_PHASE_FINISHED;
  c->state = JEX_HTTP_STATE_CLOSED;
  c->endStatus = (uint32_t)code;
  c->reusable = false;
  c->request = nullptr;
  c->response = nullptr;
  JexCriticalSectionLeave(&c->lock);
  // A connection that fails before a request was handed to it has nobody
  // waiting: the request handed to it later hears the status then.
  if (c->side == 0 && request != nullptr) c->dispatch(request, response, c->owner, c);
}

// Unlinks and closes a server connection unless another path has already.
void Drop(JexHttpConnectionSet* set, JexHttpConnection* c) {
  if (c->node == nullptr) return;
  JexCriticalSectionEnter(&set->lock);
  ++set->dropping;
  JexCriticalSectionLeave(&set->lock);
  if (Unlink(set, c->node)) CloseNode(set, c->node);
  JexCriticalSectionEnter(&set->lock);
  --set->dropping;
  JexCriticalSectionLeave(&set->lock);
}

// Marks a server connection for closing unless a block is being read on it;
// with its lock held. True when marked.
bool MarkClosing(JexHttpConnection* c) {
  if (c->busy || c->phase == JEX_HTTP_PHASE_FINISHED) return false;
  c->phase = JEX_HTTP_PHASE_FINISHED;
  return true;
}

// At the connection limit: marks the connection to give way, the oldest idle
// one (earliest deadline) or, when none is idle, the oldest of all. Null
// when every connection is busy.
JexHttpConnection* PickVictim(JexHttpConnectionSet* set) {
  JexHttpConnection* best = nullptr;
  bool bestIdle = false;
  JexTime bestDeadline = JEX_TIME_INFINITE;
  JexCriticalSectionEnter(&set->lock);
  for (JexHttpConnectionNode* n = set->first; n != nullptr; n = n->next) {
    JexHttpConnection* c = n->connection;
    JexCriticalSectionEnter(&c->lock);
    // the buffer is the reading thread's while busy
    const bool candidate = !c->busy && c->phase != JEX_HTTP_PHASE_FINISHED;
    const bool idle = candidate && c->receiveBuffer.length == 0;
    const JexTime deadline = c->deadline;
    JexCriticalSectionLeave(&c->lock);
    if (!candidate) continue;
    if (best == nullptr || (idle && !bestIdle) ||
        (idle == bestIdle && deadline <= bestDeadline)) {
      best = c, bestIdle = idle, bestDeadline = deadline;
    }
  }
  if (best != nullptr) {
    JexCriticalSectionEnter(&best->lock);
    const bool marked = MarkClosing(best);
    JexCriticalSectionLeave(&best->lock);
    if (!marked) best = nullptr;
  }
  JexCriticalSectionLeave(&set->lock);
  return best;
}

// --- listener table --------------------------------------------------------

void* OnNewConnection(JexTransportReceiver receiver, JexTransportSocket*,
                      JexTransportConnection lower, JexTransportPlugIn**) {
  JexHttpConnectionSet* set = SetOf(receiver);
  JexCriticalSectionEnter(&set->lock);
  const bool full = set->maxConnections != 0 && set->count >= set->maxConnections;
  const JexTime idleTimeout = set->idleTimeout;
  JexCriticalSectionLeave(&set->lock);
  if (full) {
    // The newcomer is served: the connection that waited longest gives way.
    JexHttpConnection* victim = PickVictim(set);
    if (victim == nullptr) {
      JEX_LOG_WARNING(JexHttpGetServerLogCategory(), "Connection limit reached, refused");
      return nullptr;
    }
    JEX_LOG_INFO(JexHttpGetServerLogCategory(),
                 "Connection limit reached: the oldest connection is closed");
    Drop(set, victim);
  }
  JexHttpConnection* c = NewConnection(set, 1);
  if (c == nullptr) return nullptr;
  c->lower = lower;
  c->state = (*lower)->getState != nullptr ? (*lower)->getState(lower) : JEX_HTTP_STATE_CONNECTED;
  if (idleTimeout > 0 && idleTimeout != JEX_TIME_INFINITE)
    c->deadline = JexTimeGetCurrentMonotonicTime() + idleTimeout;
  if (!Link(set, c)) {
    c->lower = nullptr;
    FreeConnection(c);
    return nullptr;
  }
  return c;
}

void OnConnectComplete(JexTransportReceiver, JexTransportConnection lower, void* upper,
                       bool success, JexSocketStatus status) {
  JexHttpConnection* c = (JexHttpConnection*)upper;
  if (c == nullptr) return;
  if (!success) {
    Finish(c, status);
    return;
  }
  JexCriticalSectionEnter(&c->lock);
  c->state = JEX_HTTP_STATE_CONNECTED;
  c->lower = lower;
  if (c->request != nullptr && c->phase == JEX_HTTP_PHASE_IDLE) WriteRequest(c);
  JexCriticalSectionLeave(&c->lock);
}

void OnConnectionClosed(JexTransportReceiver receiver, JexTransportConnection, void* upper,
                        JexSocketStatus status) {
  JexHttpConnection* c = (JexHttpConnection*)upper;
  if (c == nullptr) return;
  if (c->side == 1) {
    Drop(SetOf(receiver), c);
    return;
  }
  // An orderly close ends a body that runs to it; any other close fails it.
  if (status == JEX_SOCKETSTATUS_OK && JexHttpConnectionCompleteAtClose_(c)) return;
  Finish(c, status);
}

void OnData(JexTransportReceiver receiver, JexTransportConnection, void* upper,
            const uint8_t* bytes, JexSizeT length, bool, const JexSocketPacketInfo*) {
  JexHttpConnection* c = (JexHttpConnection*)upper;
  if (c == nullptr) return;
  if (c->side == 0) {
    JexHttpConnectionDataReceived(c, bytes, length);
    return;
  }
  // A server connection: the sweep leaves it alone while the block is read,
  // and one the sweep or the limit has marked reads nothing more.
  JexHttpConnectionSet* set = SetOf(receiver);
  JexCriticalSectionEnter(&c->lock);
  const bool closing = c->phase == JEX_HTTP_PHASE_FINISHED;
  const bool wasEmpty = c->receiveBuffer.length == 0;
  c->busy = !closing;
  JexCriticalSectionLeave(&c->lock);
  if (closing) return;
  JexHttpConnectionDataReceived(c, bytes, length);
  JexCriticalSectionEnter(&set->lock);
  const JexTime headerTimeout = set->headerTimeout, idleTimeout = set->idleTimeout;
  JexCriticalSectionLeave(&set->lock);
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&c->lock);
  c->busy = false;
  const bool finished = c->phase == JEX_HTTP_PHASE_FINISHED;
  // A request runs against the header time-out from its first byte; between
  // requests the idle time-out runs.
  if (c->receiveBuffer.length == 0)
    c->deadline = idleTimeout != JEX_TIME_INFINITE ? now + idleTimeout : JEX_TIME_INFINITE;
  else if (wasEmpty)
    c->deadline = headerTimeout != JEX_TIME_INFINITE ? now + headerTimeout : JEX_TIME_INFINITE;
  JexCriticalSectionLeave(&c->lock);
  if (finished) Drop(set, c);
}

// The sweep: closes the server connections past their deadline, a partial
// request with 408 first, and runs again.
void Sweep(JexTimer* timer, void* data) {
  JexHttpConnectionSet* set = (JexHttpConnectionSet*)data;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  for (;;) {
    JexHttpConnection* expired = nullptr;
    bool partial = false;
    JexCriticalSectionEnter(&set->lock);
    for (JexHttpConnectionNode* n = set->first; n != nullptr && expired == nullptr; n = n->next) {
      JexHttpConnection* c = n->connection;
      JexCriticalSectionEnter(&c->lock);
      if (c->deadline <= now && MarkClosing(c)) {
        expired = c;
        partial = c->receiveBuffer.length != 0;
      }
      JexCriticalSectionLeave(&c->lock);
    }
    JexCriticalSectionLeave(&set->lock);
    if (expired == nullptr) break;
    JEX_LOG_INFO(JexHttpGetServerLogCategory(), "%s",
                 partial ? "Request not complete in time: closed with 408"
                         : "Idle connection closed");
    if (partial && expired->lower != nullptr) {
      static const char k408[] =
          "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
      (*expired->lower)->send(expired->lower, k408, sizeof k408 - 1);
    }
    Drop(set, expired);
  }
  JexCriticalSectionEnter(&set->lock);
  JexTime period = set->headerTimeout < set->idleTimeout ? set->headerTimeout : set->idleTimeout;
  JexCriticalSectionLeave(&set->lock);
  period /= 4;
  if (period < 10 * JEX_TIME_NANOSECONDS_PER_MILLISECOND)
    period = 10 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
  if (period > JEX_TIME_NANOSECONDS_PER_SECOND) period = JEX_TIME_NANOSECONDS_PER_SECOND;
  JexTimerStart(timer, period);
}

JexTransportReceiverPlugIn g_listenerTable = {
    .newConnection = &OnNewConnection,
    .connectComplete = &OnConnectComplete,
    .connectionClosed = &OnConnectionClosed,
    .processData = &OnData,
};

// Basic credentials travel only on a secure connection.
bool BasicCredentialsAllowed(const JexHttpConnection* c, const JexHttpRequest* request) {
  const char* authorization = JexHttpRequestGetHeader(request, "Authorization");
  if (authorization == nullptr || strncasecmp(authorization, "Basic", 5) != 0) return true;
  bool secure = false;
  return c->lower != nullptr && (*c->lower)->getSecure != nullptr &&
         (*c->lower)->getSecure(c->lower, &secure) && secure;
}

}  // namespace

JexLogCategory JexHttpGetClientLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexHttpClient", "HTTP Client", "Web");
}

JexLogCategory JexHttpGetServerLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexHttpServer", "HTTP Server", "Web");
}

// --- connection set ---------------------------------------------------------

bool JexHttpConnectionSetConstruct(JexHttpConnectionSet* set, void* owner,
                                   JexTransportPlugIn** transport,
                                   const JexTransportAddress* localAddress,
                                   JexHttpDispatchFunc dispatch, uint32_t bufferBody,
                                   JexAllocator* allocator) {
  memset((void*)set, 0, sizeof *set);
  set->allocator = allocator;
  set->owner = owner;
  set->listenerTable = &g_listenerTable;
  set->transport = transport;
  set->dispatch = dispatch;
  set->bufferBody = bufferBody;
  set->headerTimeout = JEX_HTTP_DEFAULT_HEADER_TIMEOUT;
  set->idleTimeout = JEX_HTTP_DEFAULT_IDLE_TIMEOUT;
  set->maxConnections = JEX_HTTP_DEFAULT_MAX_CONNECTIONS;
  JexSocketStatus status = 0;
  if (localAddress != nullptr) {
    set->socket = (*transport)->createSocket(transport, localAddress, &status);
  } else {
    JexTransportAddress any;
    if (JexTransportAddressConstructDefault(&any, transport) == nullptr) return false;
    set->socket = (*transport)->createSocket(transport, &any, &status);
    JexTransportAddressDestruct(&any);
  }
  if (set->socket == nullptr) return false;
  JexCriticalSectionConstruct(&set->lock);
  if (!JexTransportSocketStart(set->socket, &set->listenerTable, &status)) {
    (*transport)->destroySocket(transport, set->socket);
    JexCriticalSectionDestruct(&set->lock);
    set->socket = nullptr;
    return false;
  }
  return true;
}

bool JexHttpConnectionSetStartSweep(JexHttpConnectionSet* set) {
  if (set->sweeping) return true;
  if (JexTimerManagerConstruct(&set->timerManager, "JexHttpServerTimer",
                               JexThreadGetNormalPriority(), 1, set->allocator) == nullptr)
    return false;
  JexTimerConstruct(&set->sweepTimer, &Sweep, set, &set->timerManager);
  if (!JexTimerStart(&set->sweepTimer, 10 * JEX_TIME_NANOSECONDS_PER_MILLISECOND)) {
    JexTimerDestruct(&set->sweepTimer);
    JexTimerManagerDestruct(&set->timerManager);
    return false;
  }
  set->sweeping = true;
  return true;
}

void JexHttpConnectionSetSetLimits(JexHttpConnectionSet* set, JexTime headerTimeout,
                                   JexTime idleTimeout, uint32_t maxConnections) {
  JexCriticalSectionEnter(&set->lock);
  if (headerTimeout > 0) set->headerTimeout = headerTimeout;
  if (idleTimeout > 0) set->idleTimeout = idleTimeout;
  if (maxConnections != 0) set->maxConnections = maxConnections;
  JexCriticalSectionLeave(&set->lock);
}

void JexHttpConnectionSetDestruct(JexHttpConnectionSet* set) {
  if (set->socket == nullptr) return;
  if (set->sweeping) {
    // The lane thread is joined first: the sweep restarts its own timer.
    JexTimerManagerStop(&set->timerManager);
    JexTimerDestruct(&set->sweepTimer);
    JexTimerManagerDestruct(&set->timerManager);
    set->sweeping = false;
  }
  // Stopped first, so that no connection is accepted while the list empties.
  if (set->socket->plugIn->stop != nullptr) set->socket->plugIn->stop(set->socket);
  for (;;) {
    JexCriticalSectionEnter(&set->lock);
    JexHttpConnectionNode* node = set->first;
    JexCriticalSectionLeave(&set->lock);
    if (node == nullptr) break;
    if (Unlink(set, node)) CloseNode(set, node);
  }
  // A connection that closed on the socket thread meanwhile is unlinked
  // but still closing there, with the set's socket and allocator.
  for (;;) {
    JexCriticalSectionEnter(&set->lock);
    const uint32_t dropping = set->dropping;
    JexCriticalSectionLeave(&set->lock);
    if (dropping == 0) break;
    JexThreadSleep(1000000);
  }
  (*set->transport)->destroySocket(set->transport, set->socket);
  set->socket = nullptr;
  JexCriticalSectionDestruct(&set->lock);
}

JexHttpConnectionNode* JexHttpConnectionSetCreateConnection(JexHttpConnectionSet* set,
                                                            const JexString* host, uint32_t port) {
  JexHttpConnection* c = NewConnection(set, 0);
  if (c == nullptr) return nullptr;
  c->state = JEX_HTTP_STATE_CONNECTING;
  JexString text;
  JexTransportAddress address;
  bool addressMade = false;
  const bool v6 = memchr(host->text, ':', host->length) != nullptr && host->text[0] != '[';
  bool ok = JexStringConstructFormatted(&text, set->allocator, v6 ? "[%s]:%d" : "%s:%d", host->text,
                                        (int)port) != nullptr;
  if (ok)
    addressMade = ok = JexTransportAddressConstructFromName(&address, set->transport, text.text,
                                                            text.length) != nullptr;
  if (ok && Link(set, c)) {
    int32_t connectState = 0;
    JexSocketStatus status = 0;
    JexCriticalSectionEnter(&c->lock);
    JexTransportConnection lower =
        JexTransportSocketCreateConnection(set->socket, &address, c, &connectState, &status);
    if (lower == nullptr || connectState == 0) {
      if (lower != nullptr) set->socket->plugIn->destroyConnection(set->socket, lower);
      ok = false;
    } else {
      c->lower = lower;
      // A connect that completes at once is reported by no later callback.
      if (connectState == JEX_TRANSPORT_CONNECTSTATE_CONNECTED) c->state = JEX_HTTP_STATE_CONNECTED;
    }
    JexCriticalSectionLeave(&c->lock);
    if (!ok) Unlink(set, c->node);
  } else if (ok) {
    ok = false;
    c->node = nullptr;
  }
  if (addressMade) JexTransportAddressDestruct(&address);
  JexStringDestruct(&text);
  if (!ok) {
    if (c->node != nullptr)
      JexAllocatorDeallocate(set->allocator, c->node, sizeof(JexHttpConnectionNode));
    FreeConnection(c);
    return nullptr;
  }
  return c->node;
}

bool JexHttpConnectionSetSendRequest(JexHttpConnectionSet* set, JexHttpConnectionNode* node,
                                     JexHttpRequest* request, JexHttpResponse* response) {
  (void)set;
  if (node == nullptr || request == nullptr || response == nullptr) return false;
  JexHttpConnection* c = node->connection;
  JexCriticalSectionEnter(&c->lock);
  if (c->state == JEX_HTTP_STATE_CLOSED && c->endStatus != 0 && c->request == nullptr) {
    // The connection failed before the request came (a refused connect, a
    // failed TLS handshake): the request is answered with that failure, as
    // it would have been had it been handed over a moment earlier.
    response->status = c->endStatus;
    JexCriticalSectionLeave(&c->lock);
    c->dispatch(request, response, c->owner, c);
    return true;
  }
  bool ok = c->request == nullptr && c->state != JEX_HTTP_STATE_CLOSED &&
            c->phase == JEX_HTTP_PHASE_IDLE;
  if (ok && !BasicCredentialsAllowed(c, request)) {
    JEX_LOG_ERROR(JexHttpGetClientLogCategory(),
                  "Basic credentials refused on a connection that is not secure");
    ok = false;
  }
  if (ok) {
    c->request = request;
    c->response = response;
    c->reusable = false;
    if (c->state == JEX_HTTP_STATE_CONNECTED) WriteRequest(c);
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

void JexHttpConnectionSetCloseConnection(JexHttpConnectionSet* set, JexHttpConnectionNode* node) {
  if (node != nullptr && Unlink(set, node)) CloseNode(set, node);
}

bool JexHttpConnectionSetIsReusable(JexHttpConnectionSet*, JexHttpConnectionNode* node) {
  if (node == nullptr) return false;
  JexHttpConnection* c = node->connection;
  JexCriticalSectionEnter(&c->lock);
  const bool reusable = c->side == 0 && c->reusable && c->state == JEX_HTTP_STATE_CONNECTED &&
                        c->phase == JEX_HTTP_PHASE_IDLE && c->request == nullptr &&
                        c->endStatus == 0;
  JexCriticalSectionLeave(&c->lock);
  return reusable;
}

// --- message reader ---------------------------------------------------------

void JexHttpConnectionResetReader_(JexHttpConnection* c) {
  DropServerExchange(c);
  JexStringAssignCStrLen(&c->receiveBuffer, "", 0);
  c->phase = JEX_HTTP_PHASE_IDLE;
  c->expectedLength = 0;
  c->receivedLength = 0;
  c->chunked = false;
  c->closeDelimited = false;
  c->interimCount = 0;
  c->chunkStep = 0;
  c->chunkPosition = 0;
  c->chunkSize = 0;
  c->bodyStart = 0;
  c->request = nullptr;
  c->response = nullptr;
}

namespace {

bool IsTokenChar(uint8_t ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
         (ch != 0 && strchr("!#$%&'*+-.^_`|~", ch) != nullptr);
}

bool IsSpace(char ch) { return ch == ' ' || ch == '\t'; }

bool NameIs(const char* name, JexSizeT length, const char* expected) {
  return strlen(expected) == length && strncasecmp(name, expected, length) == 0;
}

// The body length of a Content-Length value: 1*DIGIT with optional white
// space around it. 0 when it reads, else 400, or 413 when larger than limit.
uint32_t ReadRequestLength(const char* value, JexSizeT length, uint64_t limit, uint64_t* out) {
  while (length != 0 && IsSpace(value[length - 1])) --length;
  if (length == 0) return 400;
  uint64_t n = 0;
  bool tooBig = false;
  for (JexSizeT i = 0; i < length; ++i) {
    if (value[i] < '0' || value[i] > '9') return 400;
    if (n > limit) tooBig = true;
    else n = n * 10 + (uint64_t)(value[i] - '0');
  }
  if (tooBig || n > limit) return 413;
  *out = n;
  return 0;
}

}  // namespace

namespace {

// One header line of a head as ReadHeaderLine finds it.
struct HeaderLine {
  const char* name;
  JexSizeT nameLength;
  const char* value;  // without the white space around it
  JexSizeT valueLength;
};

// Reads the header line at p[*at]: token ":" OWS value OWS CRLF, with no
// control byte but tab (so no NUL, bare CR or bare LF) and no folding; moves
// *at past its CRLF. False with *reason when the line does not read.
bool ReadHeaderLine(const char* p, JexSizeT n, JexSizeT* at, HeaderLine* line,
                    const char** reason) {
  JexSizeT i = *at;
  if (IsSpace(p[i])) {
    *reason = "folded header line";
    return false;
  }
  const JexSizeT start = i;
  while (i < n && IsTokenChar((uint8_t)p[i])) ++i;
  if (i == start || i >= n || p[i] != ':') {
    *reason = "header line without a name and colon";
    return false;
  }
  line->name = p + start;
  line->nameLength = i - start;
  ++i;
  while (i < n && IsSpace(p[i])) ++i;
  const JexSizeT valueStart = i;
  while (i < n && (p[i] == '\t' || ((uint8_t)p[i] >= 0x20 && (uint8_t)p[i] != 0x7F))) ++i;
  if (n - i < 2 || p[i] != '\r' || p[i + 1] != '\n') {
    *reason = "header line with a control byte";
    return false;
  }
  JexSizeT valueEnd = i;
  while (valueEnd > valueStart && IsSpace(p[valueEnd - 1])) --valueEnd;
  line->value = p + valueStart;
  line->valueLength = valueEnd - valueStart;
  *at = i + 2;
  return true;
}

}  // namespace

uint32_t JexHttpCheckRequestHead(const char* p, JexSizeT n, uint64_t* contentLength,
                                 const char** reason) {
  *contentLength = 0;
  JexSizeT at = 0;
  // Request line: method SP request-target SP HTTP/d.d CRLF.
  JexSizeT start = at;
  while (at < n && IsTokenChar((uint8_t)p[at])) ++at;
  if (at == start || at >= n || p[at] != ' ') {
    *reason = "request line lacks a method";
    return 400;
  }
  start = ++at;
  while (at < n && (uint8_t)p[at] > 0x20 && (uint8_t)p[at] < 0x7F) ++at;
  if (at == start || at >= n || p[at] != ' ') {
    *reason = "request line lacks a target";
    return 400;
  }
  ++at;
  if (n - at < 10 || strncmp(p + at, "HTTP/", 5) != 0 || p[at + 5] < '0' || p[at + 5] > '9' ||
      p[at + 6] != '.' || p[at + 7] < '0' || p[at + 7] > '9' || p[at + 8] != '\r' ||
      p[at + 9] != '\n') {
    *reason = "request line lacks an HTTP version";
    return 400;
  }
  at += 10;
  // Header lines; Content-Length at most once, no transfer coding.
  bool haveLength = false;
  uint32_t lengthStatus = 0;
  while (at < n) {
    HeaderLine line;
    if (!ReadHeaderLine(p, n, &at, &line, reason)) return 400;
    if (NameIs(line.name, line.nameLength, "Transfer-Encoding")) {
      *reason = "transfer coding on a request";
      return 400;
    }
    if (NameIs(line.name, line.nameLength, "Content-Length")) {
      if (haveLength) {
        *reason = "two Content-Length headers";
        return 400;
      }
      haveLength = true;
      lengthStatus = ReadRequestLength(line.value, line.valueLength, JEX_HTTP_MAX_MESSAGE_SIZE,
                                       contentLength);
      if (lengthStatus == 400) {
        *reason = "Content-Length is not a decimal number";
        return 400;
      }
    }
  }
  if (lengthStatus != 0) *reason = "body larger than the limit";
  return lengthStatus;
}

bool JexHttpCheckResponseHead(const char* p, JexSizeT n, uint32_t* status, const char** reason) {
  // Status line: HTTP/d.d SP 3DIGIT [SP reason-phrase] CRLF.
  if (n < 14 || strncmp(p, "HTTP/", 5) != 0 || p[5] < '0' || p[5] > '9' || p[6] != '.' ||
      p[7] < '0' || p[7] > '9' || p[8] != ' ' || !JexHttpReadStatusCode(p + 9, n - 9, status)) {
    *reason = "status line is not a version and a three-digit status";
    return false;
  }
  JexSizeT at = 12;
  while (at < n && (p[at] == '\t' || ((uint8_t)p[at] >= 0x20 && (uint8_t)p[at] != 0x7F))) ++at;
  if (n - at < 2 || p[at] != '\r' || p[at + 1] != '\n') {
    *reason = "status line with a control byte";
    return false;
  }
  at += 2;
  while (at < n) {
    HeaderLine line;
    if (!ReadHeaderLine(p, n, &at, &line, reason)) return false;
  }
  return true;
}

namespace {

// Ends the server side of a connection with an error status: logged once,
// answered with "Connection: close", the reader stopped for good.
void Refuse(JexHttpConnection* c, uint32_t status, const char* reason) {
  JEX_LOG_WARNING(JexHttpGetServerLogCategory(), "Request refused with %u: %s", (unsigned)status,
                  reason);
  DropServerExchange(c);
  JexStringAssignCStrLen(&c->receiveBuffer, "", 0);
  c->phase = JEX_HTTP_PHASE_FINISHED;
  if (c->lower == nullptr) return;
  char text[160];
  const char* phrase = JexHttpGetReasonPhrase(status);
  const int n = JexSnprintf(text, sizeof text,
                            "HTTP/1.1 %u %s\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                            (unsigned)status, phrase != nullptr ? phrase : "Error");
  if (n > 0 && (JexSizeT)n < sizeof text) (*c->lower)->send(c->lower, text, (JexSizeT)n);
}

// Reads the requests in the buffer of a server connection, in order, while
// the connection stays open.
void ServerRead(JexHttpConnection* c) {
  JexString* b = &c->receiveBuffer;
  for (;;) {
    if (c->phase == JEX_HTTP_PHASE_IDLE) {
      const JexSizeT window = b->length < JEX_HTTP_MAX_REQUEST_HEAD_SIZE + 4
                                  ? b->length
                                  : JEX_HTTP_MAX_REQUEST_HEAD_SIZE + 4;
      const void* end = JexMemFind(b->text, window, kHeadEnd, 4);
      if (end == nullptr) {
        if (b->length > JEX_HTTP_MAX_REQUEST_HEAD_SIZE)
          Refuse(c, 431, "request head larger than the limit");
        else if (memchr(b->text, '\0', b->length) != nullptr)
          Refuse(c, 400, "NUL byte in the request head");
        return;
      }
      const JexSizeT head = (JexSizeT)((const char*)end - b->text);
      uint64_t length = 0;
      const char* reason = "";
      const uint32_t status = JexHttpCheckRequestHead(b->text, head + 2, &length, &reason);
      if (status != 0) {
        Refuse(c, status, reason);
        return;
      }
      if (length > JEX_HTTP_MAX_MESSAGE_SIZE - (head + 4)) {
        Refuse(c, 413, "body larger than the limit");
        return;
      }
      JexHttpRequest* request =
          (JexHttpRequest*)JexAllocatorAllocate(c->allocator, sizeof(JexHttpRequest));
      JexHttpResponse* response =
          (JexHttpResponse*)JexAllocatorAllocate(c->allocator, sizeof(JexHttpResponse));
      if (request == nullptr || response == nullptr ||
          JexHttpRequestConstructFromText(request, b->text, head + 4, c->allocator) == nullptr) {
        if (request != nullptr) JexAllocatorDeallocate(c->allocator, request, sizeof *request);
        if (response != nullptr) JexAllocatorDeallocate(c->allocator, response, sizeof *response);
        Refuse(c, 400, "request head cannot be read");
        return;
      }
      JexHttpResponseConstruct(response, c->allocator);
      c->request = request;
      c->response = response;
      c->bodyStart = head + 4;
      c->expectedLength = (uint32_t)length;
      c->phase = JEX_HTTP_PHASE_REQUEST_BODY;
    }
    if (b->length - c->bodyStart < c->expectedLength) return;
    const JexSizeT end = c->bodyStart + c->expectedLength;
    JexHttpRequestSetBodyData(c->request, b->text + c->bodyStart, c->expectedLength);
    c->dispatch(c->request, c->response, c->owner, c);
    DropServerExchange(c);
    if (c->phase == JEX_HTTP_PHASE_FINISHED) return;
    // The bytes after this request are the next one.
    JexStringErase(b, 0, end);
    c->phase = JEX_HTTP_PHASE_IDLE;
    c->bodyStart = 0;
    c->expectedLength = 0;
    if (b->length == 0) return;
  }
}

// Stops a client's reader for good and takes its exchange: the connection
// counts as closed with endStatus before the caller hears of the exchange,
// so that a request handed over from the callback hears it at once. The
// lower connection, to shut down.
JexTransportConnection StopClientReader(JexHttpConnection* c, JexSocketStatus endStatus,
                                        JexHttpRequest** request, JexHttpResponse** response) {
  JexCriticalSectionEnter(&c->lock);
  *request = c->request;
  *response = c->response;
  JexHttpConnectionResetReader_(c);
  c->phase = JEX_HTTP_PHASE_FINISHED;
  c->state = JEX_HTTP_STATE_CLOSED;
  c->endStatus = (uint32_t)endStatus;
  c->reusable = false;
  JexTransportConnection lower = c->lower;
  JexCriticalSectionLeave(&c->lock);
  return lower;
}

// Ends a client exchange whose response cannot be read: the caller hears
// the status, the connection is closed and later requests hear it at once.
void FailResponse(JexHttpConnection* c, JexSocketStatus status, const char* reason) {
  JEX_LOG_WARNING(JexHttpGetClientLogCategory(), "Response refused: %s", reason);
  JexHttpRequest* request;
  JexHttpResponse* response;
  JexTransportConnection lower = StopClientReader(c, status, &request, &response);
  if (lower != nullptr && (*lower)->shutDown != nullptr) (*lower)->shutDown(lower);
  if (response == nullptr) return;
  response->status = (uint32_t)status;
  c->dispatch(request, response, c->owner, c);
}

// Whether a "Connection" header of the list names the option (any case).
bool HasConnectionOption(const JexVector<JexStringPair>* headers, const char* option) {
  const JexSizeT n = strlen(option);
  for (const JexStringPair* h = headers->begin; h != headers->end; ++h) {
    if (JexStrCaseCmp(h->first.text, "Connection") != 0) continue;
    const char* p = h->second.text;
    for (;;) {
      while (IsSpace(*p) || *p == ',') ++p;
      if (*p == '\0') break;
      const char* start = p;
      while (*p != '\0' && *p != ',') ++p;
      const char* end = p;
      while (end > start && IsSpace(end[-1])) --end;
      if ((JexSizeT)(end - start) == n && strncasecmp(start, option, n) == 0) return true;
    }
  }
  return false;
}

// Whether the server lets the connection carry another exchange after this
// response: HTTP/1.1 unless either side said "close", HTTP/1.0 only with
// "keep-alive"; and the body's end must be known from its framing.
bool KeepsAlive(const JexHttpConnection* c, const char* head, bool framed) {
  if (!framed || c->bufferBody == 0) return false;
  if (c->request != nullptr) {
    if (HasConnectionOption(&c->request->headers, "close")) return false;
    // A body sent without its length may have been read in part: the
    // server's reader is not known to be at a request's start.
    if (c->request->body.length != 0 && JexHttpRequestGetHeader(c->request, "Content-Length") == nullptr)
      return false;
  }
  const JexVector<JexStringPair>* headers = &c->response->headers;
  if (HasConnectionOption(headers, "close")) return false;
  if (strncmp(head, "HTTP/1.1 ", 9) == 0) return true;
  return strncmp(head, "HTTP/1.0 ", 9) == 0 && HasConnectionOption(headers, "keep-alive");
}

// The transfer codings of a response: 0 none, 1 "chunked" alone, -1 any
// other list (names and list compared without regard to case).
int32_t ReadTransferCoding(const JexHttpResponse* response) {
  int32_t result = 0;
  for (const JexStringPair* h = response->headers.begin; h != response->headers.end; ++h) {
    if (JexStrCaseCmp(h->first.text, "Transfer-Encoding") != 0) continue;
    const char* p = h->second.text;
    bool any = false;
    for (;;) {
      while (IsSpace(*p) || *p == ',') ++p;
      if (*p == '\0') break;
      const char* start = p;
      while (*p != '\0' && *p != ',') ++p;
      const char* end = p;
      while (end > start && IsSpace(end[-1])) --end;
      any = true;
      // chunked must be the one coding, once
      if (result != 0 || !NameIs(start, (JexSizeT)(end - start), "chunked")) return -1;
      result = 1;
    }
    if (!any) return -1;
  }
  return result;
}

// The Content-Length of a response: false when one does not read or two differ.
bool ReadResponseLength(const JexHttpResponse* response, bool* present, uint32_t* length) {
  *present = false;
  for (const JexStringPair* h = response->headers.begin; h != response->headers.end; ++h) {
    if (JexStrCaseCmp(h->first.text, "Content-Length") != 0) continue;
    uint32_t n = 0;
    if (!ReadLength(h->second.text, &n) || (*present && n != *length)) return false;
    *present = true;
    *length = n;
  }
  return true;
}

// Appends exactly n body bytes to the response.
bool AppendBodyBytes(JexHttpResponse* response, const char* bytes, JexSizeT n) {
  JexDataBuffer* body = &response->body;
  const JexSizeT total = body->length + n;
  if (!JexDataBufferReserve(body, total, response->allocator) || JexDataBufferGetRoom(body) < total)
    return false;
  if (n != 0) memcpy(body->data + body->length, bytes, n);
  body->length = total;
  return true;
}

void ReplaceBody(JexHttpResponse* response, const char* bytes, JexSizeT n) {
  JexDataBuffer empty;
  JexDataBufferConstructDefault(&empty);
  JexDataBufferAssign(&response->body, &empty);
  AppendBodyBytes(response, bytes, n);
}

// Whether the pending request asked the server to switch protocols.
bool UpgradeAsked(const JexHttpConnection* c) {
  return c->request != nullptr && JexHttpRequestGetHeader(c->request, "Upgrade") != nullptr &&
         HasConnectionOption(&c->request->headers, "upgrade");
}

// Whether a response of this status to the pending request has no body
// whatever its head says: 1xx, 204, 304 and any answer to HEAD.
bool HasNoBody(const JexHttpConnection* c, uint32_t status) {
  return status < 200 || status == 204 || status == 304 ||
         (c->request != nullptr && JexStrCaseCmp(c->request->method.text, "HEAD") == 0);
}

// Reads the head of a client's response, skipping interim answers; false
// when it failed the exchange.
bool ClientReadHead(JexHttpConnection* c) {
  JexString* b = &c->receiveBuffer;
  long head = -1;
  uint32_t status = 0;
  for (;;) {
    head = HeadEnd(b);
    if (head < 0) {
      if (b->length >= JEX_HTTP_MAX_MESSAGE_SIZE) {
        FailResponse(c, JEX_SOCKETSTATUS_MESSAGE_TOO_BIG, "head larger than the limit");
        return false;
      }
      if (memchr(b->text, '\0', b->length) != nullptr) {
        FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, "NUL byte in the response head");
        return false;
      }
      return true;
    }
    const char* reason = "";
    if (!JexHttpCheckResponseHead(b->text, (JexSizeT)head + 2, &status, &reason)) {
      FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, reason);
      return false;
    }
    if (status >= 200) break;
    if (status == 101) {
      if (UpgradeAsked(c)) break;
      FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, "101 to a request that asked no upgrade");
      return false;
    }
    // An interim answer: the response proper follows it.
    if (++c->interimCount > JEX_HTTP_MAX_INTERIM_RESPONSES) {
      FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, "too many interim responses");
      return false;
    }
    JexStringErase(b, 0, (JexSizeT)head + 4);
  }
  if (!JexHttpResponseParseHead(c->response, b->text, (JexSizeT)head + 4)) {
    FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, "status line cannot be read");
    return false;
  }
  c->bodyStart = (JexSizeT)head + 4;
  c->phase = JEX_HTTP_PHASE_RESPONSE_BODY;
  if (HasNoBody(c, status)) {
    // After a 101 the bytes are the new protocol's, not another response.
    c->keepAliveAnswer = status != 101 && KeepsAlive(c, b->text, true);
    c->expectedLength = 0;
    c->phase = JEX_HTTP_PHASE_COMPLETE;
    return true;
  }
  const int32_t coding = ReadTransferCoding(c->response);
  if (coding < 0) {
    FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, "unsupported transfer coding");
    return false;
  }
  if (coding == 1) {
    c->keepAliveAnswer = KeepsAlive(c, b->text, true);
    c->chunked = true;
    c->chunkPosition = c->bodyStart;
    c->chunkStep = 0;
    c->chunkSize = 0;
    return true;
  }
  bool present = false;
  uint32_t length = 0;
  if (!ReadResponseLength(c->response, &present, &length)) {
    FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, "Content-Length is not a length");
    return false;
  }
  c->expectedLength = length;
  c->response->contentLength = length;
  c->keepAliveAnswer = KeepsAlive(c, b->text, present);
  if (!present) {
    // Neither length nor chunks: the body is what comes until the close.
    c->closeDelimited = true;
    return true;
  }
  // A whole body must fit the limit; a piecewise one is handed on as it comes.
  if (c->bufferBody != 0 && (uint64_t)length > JEX_HTTP_MAX_MESSAGE_SIZE - c->bodyStart) {
    FailResponse(c, JEX_SOCKETSTATUS_MESSAGE_TOO_BIG, "body larger than the limit");
    return false;
  }
  c->receivedLength = b->length - c->bodyStart;
  if (length == 0 || c->receivedLength >= length) c->phase = JEX_HTTP_PHASE_COMPLETE;
  return true;
}

void ClientRead(JexHttpConnection* c, JexSizeT blockLength, bool headBlock) {
  JexString* b = &c->receiveBuffer;
  if (c->phase == JEX_HTTP_PHASE_RESPONSE_BODY) {
    if (c->chunked) {
      const int32_t r = JexHttpConnectionReadChunks_(c);
      if (r == -1) {
        FailResponse(c, JEX_SOCKETSTATUS_MISCELLANEOUS, "chunk framing cannot be read");
        return;
      }
      if (r == -2 || (r == 0 && b->length >= JEX_HTTP_MAX_MESSAGE_SIZE)) {
        FailResponse(c, JEX_SOCKETSTATUS_MESSAGE_TOO_BIG, "chunked body larger than the limit");
        return;
      }
      if (r == 1) c->phase = JEX_HTTP_PHASE_COMPLETE;
    } else if (c->closeDelimited) {
      // Complete only at the close (JexHttpConnectionCompleteAtClose_).
      if (c->bufferBody != 0) {
        if (b->length >= JEX_HTTP_MAX_MESSAGE_SIZE)
          FailResponse(c, JEX_SOCKETSTATUS_MESSAGE_TOO_BIG, "body larger than the limit");
      } else if (b->length > c->bodyStart) {
        JexHttpConnectionDeliverBody_(c, b->text + c->bodyStart, b->length - c->bodyStart);
        JexStringErase(b, c->bodyStart, b->length - c->bodyStart);
      }
      return;
    } else if (c->bufferBody != 0) {
      if (b->length - c->bodyStart >= c->expectedLength) c->phase = JEX_HTTP_PHASE_COMPLETE;
    } else if (!headBlock) {
      // Piecewise: everything after the head is the next piece.
      c->receivedLength += blockLength;
      const JexSizeT pieceLength = b->length - c->bodyStart;
      if (c->receivedLength >= c->expectedLength) {
        c->phase = JEX_HTTP_PHASE_COMPLETE;
      } else {
        JexHttpConnectionDeliverBody_(c, b->text + c->bodyStart, pieceLength);
        JexStringErase(b, c->bodyStart, pieceLength);
      }
    }
  }
  if (c->phase != JEX_HTTP_PHASE_COMPLETE) return;
  // Put the body in place, then the completion call.
  const char* body = b->text + c->bodyStart;
  const JexSizeT available = c->chunked ? c->chunkPosition - c->bodyStart : b->length - c->bodyStart;
  if (c->chunked) {
    c->response->contentLength = c->expectedLength;
    ReplaceBody(c->response, body, available);
  } else if (c->bufferBody != 0) {
    ReplaceBody(c->response, body, available < c->expectedLength ? available : c->expectedLength);
  } else {
    // Piecewise: the final piece is what has not been handed over yet, and
    // nothing beyond the announced length.
    const uint64_t delivered = c->receivedLength >= available ? c->receivedLength - available : 0;
    const uint64_t remaining = c->expectedLength > delivered ? c->expectedLength - delivered : 0;
    ReplaceBody(c->response, body, available < remaining ? available : (JexSizeT)remaining);
  }
  JexHttpRequest* request = c->request;
  JexHttpResponse* response = c->response;
  // Another exchange may follow only when the response ended at its last
  // byte: anything after it would be read as the next response.
  bool exact = false;
  if (c->chunked) {
    // The last chunk's line, no trailers, the final line end all here.
    const JexSizeT tail = b->length - c->chunkPosition;
    const char* last = b->text + c->chunkPosition;
    const char* lineEnd = (const char*)JexMemFind(last, tail, "\r\n", 2);
    exact = lineEnd != nullptr && (JexSizeT)(lineEnd - last) + 4 == tail &&
            lineEnd[2] == '\r' && lineEnd[3] == '\n';
  } else if (c->bufferBody != 0) {
    exact = available == c->expectedLength;
  }
  const bool reusable = c->keepAliveAnswer && exact;
  // The exchange is over before the caller hears of it, so that it may send
  // the next request at once; the completion call comes at phase 0
  // (progress calls come at phase 3).
  JexCriticalSectionEnter(&c->lock);
  JexHttpConnectionResetReader_(c);
  c->reusable = reusable && c->state == JEX_HTTP_STATE_CONNECTED;
  JexCriticalSectionLeave(&c->lock);
  c->dispatch(request, response, c->owner, c);
}

}  // namespace

int32_t JexHttpConnectionReadChunks_(JexHttpConnection* c) {
  JexString* b = &c->receiveBuffer;
  for (;;) {
    if (c->chunkPosition > b->length) return 0;
    if (c->chunkStep == 0) {
      // chunk-size: 1 to 16 hex digits, then white space, ";" or CR.
      const char* p = b->text + c->chunkPosition;
      const JexSizeT left = b->length - c->chunkPosition;
      JexSizeT i = 0;
      uint64_t size = 0;
      while (i < left && i <= 16 && isxdigit((unsigned char)p[i])) {
        const char ch = p[i];
        size = size * 16 + (uint64_t)(ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10);
        ++i;
      }
      if (i == left) return 0;
      if (i == 0 || i > 16 || (!IsSpace(p[i]) && p[i] != ';' && p[i] != '\r')) return -1;
      if (size > JEX_HTTP_MAX_MESSAGE_SIZE) return -2;
      c->chunkSize = (uint32_t)size;
      c->chunkStep = 1;
    } else if (c->chunkStep == 1) {
      if (c->chunkSize == 0) return 1;
      const void* crlf =
          JexMemFind(b->text + c->chunkPosition, b->length - c->chunkPosition, "\r\n", 2);
      if (crlf == nullptr) return 0;
      const JexSizeT lineEnd = (JexSizeT)((const char*)crlf - b->text) + 2;
      JexStringErase(b, c->chunkPosition, lineEnd - c->chunkPosition);
      c->chunkStep = 2;
    } else {
      if ((uint64_t)c->expectedLength + c->chunkSize > JEX_HTTP_MAX_MESSAGE_SIZE) return -2;
      if (b->length - c->chunkPosition < (JexSizeT)c->chunkSize + 2) return 0;
      const char* after = b->text + c->chunkPosition + c->chunkSize;
      if (after[0] != '\r' || after[1] != '\n') return -1;
      c->expectedLength += c->chunkSize;
      c->chunkPosition += c->chunkSize;
      JexStringErase(b, c->chunkPosition, 2);
      c->chunkStep = 0;
      c->chunkSize = 0;
    }
  }
}

bool JexHttpConnectionCompleteAtClose_(JexHttpConnection* c) {
  if (c->side != 0 || !c->closeDelimited || c->phase != JEX_HTTP_PHASE_RESPONSE_BODY) return false;
  JexString* b = &c->receiveBuffer;
  // Whole: the body collected; piecewise: what is not handed over yet.
  ReplaceBody(c->response, b->text + c->bodyStart, b->length - c->bodyStart);
  JexHttpRequest* request;
  JexHttpResponse* response;
  StopClientReader(c, JEX_SOCKETSTATUS_NOT_CONNECTED, &request, &response);
  c->dispatch(request, response, c->owner, c);
  return true;
}

void JexHttpConnectionDeliverBody_(JexHttpConnection* c, const char* piece, JexSizeT length) {
  JexHttpResponse* response = c->response;
  if (response == nullptr) return;
  JexDataBuffer data;
  JexDataBufferConstructDefault(&data);
  if (!JexDataBufferReserveDiscard(&data, length, c->allocator)) return;
  if (length != 0) memcpy(data.data, piece, length);
  data.length = length;
  JexDataBufferAssign(&response->body, &data);
  JexDataBufferDestruct(&data);
  c->dispatch(c->request, response, c->owner, c);
}

void JexHttpConnectionDataReceived(JexHttpConnection* c, const uint8_t* bytes, JexSizeT length) {
  // A stopped reader has said its word once: further blocks go unread.
  if (c->phase == JEX_HTTP_PHASE_FINISHED) return;
  if (c->side == 0) {
    JexCriticalSectionEnter(&c->lock);
    const bool idle = c->phase == JEX_HTTP_PHASE_IDLE || c->response == nullptr;
    // Bytes nobody asked for: the connection's state is unknown from now on.
    if (idle) c->reusable = false;
    JexCriticalSectionLeave(&c->lock);
    if (idle) return;  // dropped
  }
  if (JexStringAppendCStrLen(&c->receiveBuffer, (const char*)bytes, length) == nullptr) {
    if (c->side == 1)
      Refuse(c, 500, "out of memory");
    else
      FailResponse(c, JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY, "out of memory");
    return;
  }
  if (c->side == 1) {
    ServerRead(c);
    return;
  }
  bool headBlock = false;
  if (c->phase == JEX_HTTP_PHASE_RESPONSE_HEAD) {
    if (!ClientReadHead(c)) return;
    headBlock = true;
    if (c->phase == JEX_HTTP_PHASE_RESPONSE_HEAD) return;
  }
  ClientRead(c, length, headBlock);
}
