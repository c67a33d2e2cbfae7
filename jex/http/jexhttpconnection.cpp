#include "jex/http/jexhttpconnection.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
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
  }
  JexCriticalSectionLeave(&set->lock);
  return n != nullptr;
}

void CloseNode(JexHttpConnectionSet* set, JexHttpConnectionNode* node) {
  JexHttpConnection* c = node->connection;
  JexAllocatorDeallocate(set->allocator, node, sizeof *node);
  // a connect completing on the socket thread writes lower under the lock
  JexCriticalSectionEnter(&c->lock);
  JexTransportConnection lower = c->lower;
  JexCriticalSectionLeave(&c->lock);
  if (lower != nullptr) set->socket->plugIn->destroyConnection(set->socket, lower);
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
  const bool waiting = c->phase == JEX_HTTP_PHASE_RESPONSE_HEAD ||
                       c->phase == JEX_HTTP_PHASE_RESPONSE_BODY ||
                       c->state == JEX_HTTP_STATE_CONNECTING;
  JexHttpRequest* request = c->request;
  JexHttpResponse* response = c->response;
  if (response != nullptr) response->status = (uint32_t)code;
  c->phase = JEX_HTTP_PHASE_FINISHED;
  c->state = JEX_HTTP_STATE_CLOSED;
  c->endStatus = (uint32_t)code;
  c->request = nullptr;
  c->response = nullptr;
  JexCriticalSectionLeave(&c->lock);
  // A connection that fails before a request was handed to it has nobody
  // waiting: the request handed to it later hears the status then.
  if (waiting && request != nullptr) c->dispatch(request, response, c->owner, c);
}

// --- listener table --------------------------------------------------------

void* OnNewConnection(JexTransportReceiver receiver, JexTransportSocket*,
                      JexTransportConnection lower, JexTransportPlugIn**) {
  JexHttpConnectionSet* set = SetOf(receiver);
  JexHttpConnection* c = NewConnection(set, 1);
  if (c == nullptr) return nullptr;
  c->lower = lower;
  c->state = (*lower)->getState != nullptr ? (*lower)->getState(lower) : JEX_HTTP_STATE_CONNECTED;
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
    JexHttpConnectionSet* set = SetOf(receiver);
    if (c->node != nullptr && Unlink(set, c->node)) CloseNode(set, c->node);
    return;
  }
  Finish(c, status);
}

void OnData(JexTransportReceiver receiver, JexTransportConnection, void* upper,
            const uint8_t* bytes, JexSizeT length, bool, const JexSocketPacketInfo*) {
  JexHttpConnection* c = (JexHttpConnection*)upper;
  if (c == nullptr) return;
  JexHttpConnectionDataReceived(c, bytes, length);
  // the phase is also written by a sender on another thread
  JexCriticalSectionEnter(&c->lock);
  const bool finished = c->side == 1 && c->phase == JEX_HTTP_PHASE_FINISHED;
  JexCriticalSectionLeave(&c->lock);
  if (finished) {
    JexHttpConnectionSet* set = SetOf(receiver);
    if (c->node != nullptr && Unlink(set, c->node)) CloseNode(set, c->node);
  }
}

JexTransportReceiverPlugIn g_listenerTable = {
    &OnNewConnection, nullptr, nullptr, &OnConnectComplete, &OnConnectionClosed, &OnData, nullptr};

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

void JexHttpConnectionSetDestruct(JexHttpConnectionSet* set) {
  if (set->socket == nullptr) return;
  // Stopped first, so that no connection is accepted while the list empties.
  if (set->socket->plugIn->stop != nullptr) set->socket->plugIn->stop(set->socket);
  for (;;) {
    JexCriticalSectionEnter(&set->lock);
    JexHttpConnectionNode* node = set->first;
    JexCriticalSectionLeave(&set->lock);
    if (node == nullptr) break;
    if (Unlink(set, node)) CloseNode(set, node);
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
    if (c->state == JEX_HTTP_STATE_CONNECTED) WriteRequest(c);
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

void JexHttpConnectionSetCloseConnection(JexHttpConnectionSet* set, JexHttpConnectionNode* node) {
  if (node != nullptr && Unlink(set, node)) CloseNode(set, node);
}

// --- message reader ---------------------------------------------------------

void JexHttpConnectionResetReader_(JexHttpConnection* c) {
  DropServerExchange(c);
  JexStringAssignCStrLen(&c->receiveBuffer, "", 0);
  c->phase = JEX_HTTP_PHASE_IDLE;
  c->expectedLength = 0;
  c->receivedLength = 0;
  c->chunked = false;
  c->chunkStep = 0;
  c->chunkPosition = 0;
  c->chunkSize = 0;
  c->request = nullptr;
  c->response = nullptr;
}

bool JexHttpConnectionReadHead_(JexHttpConnection* c) {
  const char* lengthText = nullptr;
  const char* encoding = nullptr;
  if (c->phase == JEX_HTTP_PHASE_IDLE && c->side == 1) {
    if (c->request != nullptr) return false;
    JexHttpRequest* request =
        (JexHttpRequest*)JexAllocatorAllocate(c->allocator, sizeof(JexHttpRequest));
    JexHttpResponse* response =
        (JexHttpResponse*)JexAllocatorAllocate(c->allocator, sizeof(JexHttpResponse));
    if (request == nullptr || response == nullptr ||
        JexHttpRequestConstructFromText(request, c->receiveBuffer.text, c->receiveBuffer.length,
                                        c->allocator) == nullptr) {
      if (request != nullptr) JexAllocatorDeallocate(c->allocator, request, sizeof *request);
      if (response != nullptr) JexAllocatorDeallocate(c->allocator, response, sizeof *response);
      return false;
    }
    JexHttpResponseConstruct(response, c->allocator);
    c->request = request;
    c->response = response;
    lengthText = JexHttpRequestGetHeader(request, "Content-Length");
    c->phase = JEX_HTTP_PHASE_REQUEST_BODY;
  } else if (c->phase == JEX_HTTP_PHASE_RESPONSE_HEAD && c->response != nullptr) {
    if (!JexHttpResponseParseHead(c->response, c->receiveBuffer.text, c->receiveBuffer.length))
      return false;
    lengthText = JexHttpResponseGetHeader(c->response, "Content-Length");
    encoding = JexHttpResponseGetHeader(c->response, "Transfer-Encoding");
    c->phase = JEX_HTTP_PHASE_RESPONSE_BODY;
  } else {
    return false;
  }
  if (encoding != nullptr && strcmp(encoding, "chunked") == 0) {
    c->chunked = true;
    return true;
  }
  if (lengthText == nullptr) {
    c->phase = JEX_HTTP_PHASE_COMPLETE;
    return true;
  }
  if (!ReadLength(lengthText, &c->expectedLength)) {
    JEX_LOG_WARNING(JexHttpGetServerLogCategory(), "Content-Length \"%.32s\" is not a length",
                    lengthText);
    return false;
  }
  if (c->expectedLength == 0) c->phase = JEX_HTTP_PHASE_COMPLETE;
  return true;
}

void JexHttpConnectionReadChunks_(JexHttpConnection* c) {
  JexString* b = &c->receiveBuffer;
  for (;;) {
    if (c->chunkPosition > b->length) return;
    if (c->chunkStep == 0) {
      JexSizeT i = c->chunkPosition;
      while (i < b->length && b->text[i] != ';' && b->text[i] != '\r') ++i;
      if (i == b->length) return;
      // The size text ends at ';' or '\r', so the conversion stays inside it.
      const char saved = b->text[i];
      b->text[i] = '\0';
      const char* sizeText = b->text + c->chunkPosition;
      while (*sizeText == ' ') ++sizeText;
      char* end;
      const unsigned long long size = strtoull(sizeText, &end, 16);
      const bool valid = end != sizeText && *sizeText != '-' && *sizeText != '+' &&
                         size <= 0xFFFFFFFFull;
      b->text[i] = saved;
      if (!valid) {
        JEX_LOG_WARNING(JexHttpGetServerLogCategory(), "Chunk size line cannot be read");
        c->phase = JEX_HTTP_PHASE_FINISHED;
        return;
      }
      c->chunkSize = (uint32_t)size;
      c->chunkStep = 1;
    } else if (c->chunkStep == 1) {
      if (c->chunkSize == 0) {
        if (c->response != nullptr) c->response->contentLength = c->expectedLength;
        c->phase = JEX_HTTP_PHASE_COMPLETE;
        return;
      }
      const void* crlf =
          JexMemFind(b->text + c->chunkPosition, b->length - c->chunkPosition, "\r\n", 2);
      if (crlf == nullptr) return;
      const JexSizeT lineEnd = (JexSizeT)((const char*)crlf - b->text) + 2;
      JexStringErase(b, c->chunkPosition, lineEnd - c->chunkPosition);
      c->chunkStep = 2;
    } else {
      if (b->length - c->chunkPosition < (JexSizeT)c->chunkSize + 2) return;
      if ((uint64_t)c->expectedLength + c->chunkSize > 0xFFFFFFFFull) {
        c->phase = JEX_HTTP_PHASE_FINISHED;
        return;
      }
      c->expectedLength += c->chunkSize;
      c->chunkPosition += c->chunkSize;
      JexStringErase(b, c->chunkPosition, 2);
      c->chunkStep = 0;
      c->chunkSize = 0;
    }
  }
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

namespace {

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

}  // namespace

void JexHttpConnectionDataReceived(JexHttpConnection* c, const uint8_t* bytes, JexSizeT length) {
  JexString* b = &c->receiveBuffer;
  const char* text = (const char*)bytes;
  JexSizeT pieceStart = 0, pieceLength = 0;
  if (c->phase == JEX_HTTP_PHASE_IDLE && c->side == 0) return;  // nothing asked: dropped
  if (c->phase == JEX_HTTP_PHASE_IDLE || c->phase == JEX_HTTP_PHASE_RESPONSE_HEAD) {
    if (JexStringAppendCStrLen(b, text, length) == nullptr) {
      JexHttpConnectionResetReader_(c);
      return;
    }
    const long head = HeadEnd(b);
    if (head >= 0) {
      if (!JexHttpConnectionReadHead_(c)) {
        JexHttpConnectionResetReader_(c);
        return;
      }
      const JexSizeT bodyStart = (JexSizeT)head + 4;
      if (c->chunked) {
        c->chunkPosition = bodyStart;
        c->chunkStep = 0;
        c->chunkSize = 0;
        JexHttpConnectionReadChunks_(c);
      } else if (c->phase == JEX_HTTP_PHASE_REQUEST_BODY ||
                 c->phase == JEX_HTTP_PHASE_RESPONSE_BODY) {
        c->receivedLength = b->length - bodyStart;
        if (c->receivedLength >= c->expectedLength) c->phase = JEX_HTTP_PHASE_COMPLETE;
      }
    }
  } else if (c->phase == JEX_HTTP_PHASE_REQUEST_BODY || c->phase == JEX_HTTP_PHASE_RESPONSE_BODY) {
    if (JexStringAppendCStrLen(b, text, length) == nullptr) {
      JexHttpConnectionResetReader_(c);
      return;
    }
    const long head = HeadEnd(b);
    if (c->chunked) {
      JexHttpConnectionReadChunks_(c);
    } else if (head >= 0) {
      const JexSizeT bodyStart = (JexSizeT)head + 4;
      c->receivedLength = c->bufferBody != 0 ? b->length - bodyStart : c->receivedLength + length;
      if (c->bufferBody == 0 && c->side == 0) {
        // Piecewise: everything after the head is the next piece.
        pieceStart = bodyStart;
        pieceLength = b->length - bodyStart;
        if (c->receivedLength >= c->expectedLength) {
          c->phase = JEX_HTTP_PHASE_COMPLETE;
        } else {
          JexHttpConnectionDeliverBody_(c, b->text + pieceStart, pieceLength);
          JexStringErase(b, bodyStart, pieceLength);
        }
      } else if (c->receivedLength >= c->expectedLength) {
        c->phase = JEX_HTTP_PHASE_COMPLETE;
      }
    }
  }
  if (c->phase == JEX_HTTP_PHASE_FINISHED) return;
  if (b->length >= JEX_HTTP_MAX_MESSAGE_SIZE) {
    JEX_LOG_WARNING(JexHttpGetServerLogCategory(),
                    "Message of size %zu bytes exceeded maximum size", (size_t)b->length);
    c->phase = JEX_HTTP_PHASE_COMPLETE;
    return;
  }
  if (c->phase != JEX_HTTP_PHASE_COMPLETE) return;
  if (c->request == nullptr) {
    JEX_LOG_WARNING(JexHttpGetServerLogCategory(),
                    "Request received message cannot be parsed. Message of size %zu bytes.",
                    (size_t)b->length);
    return;
  }
  // Put the body in place, then the completion call.
  const long head = HeadEnd(b);
  const JexSizeT bodyStart = head >= 0 ? (JexSizeT)head + 4 : b->length;
  JexSizeT available = b->length - bodyStart;
  if (c->chunked) available = c->chunkPosition - bodyStart;  // the joined chunk data
  if (c->bufferBody != 0 || c->side == 1 || c->chunked) {
    const JexSizeT n = available < c->expectedLength ? available : c->expectedLength;
    if (c->side == 1) {
      JexHttpRequestSetBodyData(c->request, b->text + bodyStart, n);
    } else if (c->response != nullptr) {
      if (c->bufferBody == 0) {
        JexDataBuffer empty;
        JexDataBufferConstructDefault(&empty);
        JexDataBufferAssign(&c->response->body, &empty);
      }
      AppendBodyBytes(c->response, b->text + bodyStart, n);
    }
  } else if (c->response != nullptr) {
    // Piecewise: the final piece is what has not been handed over yet, and
    // nothing beyond the announced length.
    const uint64_t delivered = c->receivedLength >= available ? c->receivedLength - available : 0;
    const uint64_t remaining = c->expectedLength > delivered ? c->expectedLength - delivered : 0;
    const JexSizeT n = available < remaining ? available : (JexSizeT)remaining;
    JexDataBuffer empty;
    JexDataBufferConstructDefault(&empty);
    JexDataBufferAssign(&c->response->body, &empty);
    AppendBodyBytes(c->response, b->text + bodyStart, n);
  }
  JexHttpRequest* request = c->request;
  JexHttpResponse* response = c->response;
  if (c->side == 0) {
    // The exchange is over before the caller hears of it, so that it may
    // send the next request at once; the completion call comes at phase 0
    // (progress calls come at phase 3).
    JexCriticalSectionEnter(&c->lock);
    JexHttpConnectionResetReader_(c);
    JexCriticalSectionLeave(&c->lock);
    c->dispatch(request, response, c->owner, c);
    return;
  }
  c->dispatch(request, response, c->owner, c);
  if (c->phase != JEX_HTTP_PHASE_FINISHED)
    JexHttpConnectionResetReader_(c);
  else
    DropServerExchange(c);
}
