// HTTP/1.1 over a transport plug-in: the connection set that owns one
// transport socket and its HTTP connections, and the message reader that
// turns received bytes into complete requests (server side) or responses
// (client side).
//
// A client connection carries one exchange after another when the server
// keeps it alive (JexHttpConnectionSetIsReusable); bytes that come while no
// request is outstanding are dropped and end its reuse.
//
// Reader bounds: at most JEX_HTTP_MAX_MESSAGE_SIZE bytes of head and body are
// collected. A Content-Length must be a plain decimal number; the only
// transfer coding read is "chunked" alone (names and lists compared without
// regard to case), and chunked bodies are collected whole and bounded the
// same way. Unsolicited bytes on a client connection (no request
// outstanding) are dropped.
//
// A server connection reads requests strictly: a head larger than
// JEX_HTTP_MAX_REQUEST_HEAD_SIZE is answered 431, a body larger than the
// message limit 413, and a head that does not read (a bad request line,
// control or NUL bytes, a header line without a name and colon, a
// Content-Length that is not a decimal number or comes twice, any
// Transfer-Encoding) 400; each answer says "Connection: close", is logged
// once and ends the connection. Requests pipelined on a kept-alive
// connection are served in order.
//
// A client reads a response head strictly too (a status line of a version
// and three digits, header lines as above): a head that does not read fails
// the exchange. Interim answers (1xx) are skipped, at most
// JEX_HTTP_MAX_INTERIM_RESPONSES of them; a 101 ends the exchange only when
// the request asked for an upgrade, and fails it otherwise. A response
// without a length or chunks (and with a body by its status and method)
// runs to the connection's close: an orderly close completes it, any other
// ends it with the transport's code.
//
// A client exchange ends in exactly one completion call: with the response,
// or with JEX_SOCKETSTATUS_MESSAGE_TOO_BIG for a response over the limit,
// JEX_SOCKETSTATUS_MISCELLANEOUS for one that does not read (logged), or the
// transport's code; the connection is closed after a failed read.
//
// Time-outs and the connection limit (server sets only): a request must be
// complete within the header time-out of its first byte, and a connection
// without a request under way is closed after the idle time-out (a partial
// request hears 408 first). When the limit of connections is reached, a new
// one closes the oldest idle connection first (the oldest of all when none
// is idle). A timer thread of the set sweeps once per fraction of the
// shorter time-out.
#ifndef JEX_HTTP_JEXHTTPCONNECTION_H
#define JEX_HTTP_JEXHTTPCONNECTION_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jextransport.h"
#include "jex/web/jexhttpmessage.h"

struct JexHttpConnection;

// Interim (1xx) answers a client skips before a response; one more fails it.
#define JEX_HTTP_MAX_INTERIM_RESPONSES 16
// Largest request head a server connection reads: 64 KiB.
#define JEX_HTTP_MAX_REQUEST_HEAD_SIZE ((JexSizeT)64 * 1024)
// Server defaults: 10 s for a request, 30 s idle, 1024 connections (below
// the socket engine's 4096 listeners).
#define JEX_HTTP_DEFAULT_HEADER_TIMEOUT ((JexTime)10 * JEX_TIME_NANOSECONDS_PER_SECOND)
#define JEX_HTTP_DEFAULT_IDLE_TIMEOUT ((JexTime)30 * JEX_TIME_NANOSECONDS_PER_SECOND)
#define JEX_HTTP_DEFAULT_MAX_CONNECTIONS 1024

// Completion, progress (piecewise bodies, phase still 3) and failure of an exchange.
typedef void (*JexHttpDispatchFunc)(JexHttpRequest* request, JexHttpResponse* response, void* owner,
                                    JexHttpConnection* connection);

#define JEX_HTTP_PHASE_IDLE 0
#define JEX_HTTP_PHASE_RESPONSE_HEAD 1
#define JEX_HTTP_PHASE_REQUEST_BODY 2
#define JEX_HTTP_PHASE_RESPONSE_BODY 3
#define JEX_HTTP_PHASE_COMPLETE 4
#define JEX_HTTP_PHASE_FINISHED 5

#define JEX_HTTP_STATE_CLOSED 0
#define JEX_HTTP_STATE_CONNECTED 1
#define JEX_HTTP_STATE_CONNECTING 2

// A node of the set's list; the client's callers name a connection by it.
struct JexHttpConnectionNode {
  JexHttpConnectionNode* previous;
  JexHttpConnectionNode* next;
  JexHttpConnection* connection;
};

struct JexHttpConnectionSet {
  JexAllocator* allocator;
  void* owner;
  JexTransportReceiverPlugIn* listenerTable;  // the socket's receiver is &listenerTable
  JexTransportPlugIn** transport;
  JexTransportSocket* socket;
  JexCriticalSection lock;  // guards the list
  JexHttpConnectionNode* first;
  JexHttpDispatchFunc dispatch;
  uint32_t bufferBody;
  uint32_t count;  // linked connections, under the lock
  // Server connections a drop has unlinked and is closing, under the lock:
  // the set's end waits for them, since they close on the socket thread
  // with the set's socket and allocator.
  uint32_t dropping;
  // Server limits; read under the lock.
  JexTime headerTimeout;
  JexTime idleTimeout;
  uint32_t maxConnections;
  // The sweep of a server set (made by JexHttpConnectionSetStartSweep).
  bool sweeping;
  JexTimerManager timerManager;
  JexTimer sweepTimer;
};

struct JexHttpConnection {
  JexAllocator* allocator;
  void* owner;
  JexHttpDispatchFunc dispatch;
  JexHttpConnectionNode* node;
  uint32_t side;  // 1 accepted by a server, 0 client
  int32_t phase;
  JexTransportConnection lower;
  JexTransportSocket* socket;
  // message reader
  JexString receiveBuffer;
  uint32_t expectedLength;
  uint64_t receivedLength;
  bool chunked;
  bool closeDelimited;     // client: the body runs to the connection's close
  uint32_t interimCount;   // client: 1xx answers skipped before this response
  int32_t chunkStep;
  JexSizeT chunkPosition;
  uint32_t chunkSize;
  uint32_t bufferBody;
  JexSizeT bodyStart;  // offset of the body in the buffer once the head is read
  JexCriticalSection lock;  // guards the pending exchange, the state and the fields below
  JexTime deadline;         // server: when the sweep closes it (JEX_TIME_INFINITE: never)
  bool busy;                // server: a received block is being read
  JexHttpRequest* request;
  JexHttpResponse* response;
  int32_t state;
  // The status the connection ended with (0 while it lives): a request
  // handed to it afterwards is answered with this status at once.
  uint32_t endStatus;
  JexHttpConnectionSet* set;
  // Client: the response being read lets the connection carry another
  // exchange (HTTP/1.1 without "Connection: close", or HTTP/1.0 with
  // "keep-alive", its body framed by a length or chunks); then, once it
  // is complete, whether it ended exactly at its last byte.
  bool keepAliveAnswer;
  bool reusable;  // under the lock
};

// Builds the set: creates the socket on the local address (the transport's
// wildcard default when null) and starts it. False with nothing left.
bool JexHttpConnectionSetConstruct(JexHttpConnectionSet* set, void* owner,
                                   JexTransportPlugIn** transport,
                                   const JexTransportAddress* localAddress,
                                   JexHttpDispatchFunc dispatch, uint32_t bufferBody,
                                   JexAllocator* allocator);
// Starts the time-out sweep of a server set (its own timer thread). False
// with nothing started.
bool JexHttpConnectionSetStartSweep(JexHttpConnectionSet* set);
// Sets the server limits; a time-out that is not positive or a count of 0
// keeps that value.
void JexHttpConnectionSetSetLimits(JexHttpConnectionSet* set, JexTime headerTimeout,
                                   JexTime idleTimeout, uint32_t maxConnections);
// Closes and frees every connection, stops and destroys the socket.
void JexHttpConnectionSetDestruct(JexHttpConnectionSet* set);
// Starts a client connection to host:port; its node is the handle.
JexHttpConnectionNode* JexHttpConnectionSetCreateConnection(JexHttpConnectionSet* set,
                                                            const JexString* host, uint32_t port);
// Sends (or, while connecting, keeps) one request; false when an exchange is
// pending, the connection is closed, or Basic credentials would go out on a
// connection that is not secure.
bool JexHttpConnectionSetSendRequest(JexHttpConnectionSet* set, JexHttpConnectionNode* node,
                                     JexHttpRequest* request, JexHttpResponse* response);
// Unlinks, closes and frees one connection; an unknown node does nothing.
void JexHttpConnectionSetCloseConnection(JexHttpConnectionSet* set, JexHttpConnectionNode* node);
// True while a client connection is open with no exchange under way and
// its last response allowed another request on it (and no byte came after
// that response): a request handed to it now is its next exchange.
bool JexHttpConnectionSetIsReusable(JexHttpConnectionSet* set, JexHttpConnectionNode* node);

// Message reader, run on the socket-timer thread for each received block.
// Once a connection's reader has stopped (phase finished) further blocks
// are dropped without a word.
void JexHttpConnectionDataReceived(JexHttpConnection* connection, const uint8_t* bytes,
                                   JexSizeT length);
// Joins the chunks of a chunked body in place from chunkPosition on: 1 at
// the last chunk, 0 while more bytes are needed, -1 when a size line or
// the line end after a chunk does not read, -2 when the body outgrows the
// message limit.
int32_t JexHttpConnectionReadChunks_(JexHttpConnection* connection);
void JexHttpConnectionDeliverBody_(JexHttpConnection* connection, const char* piece,
                                   JexSizeT length);
// Completes a client response whose body runs to the close, at the close:
// the completion call comes and the connection is closed. False (nothing
// done) when no such response is being read.
bool JexHttpConnectionCompleteAtClose_(JexHttpConnection* connection);
// 0 when head[0, length) (request line and header lines, each ending in
// CRLF) is a request head a server reads, else the status to refuse it
// with (400 or 413) and *reason; *contentLength is the body's length.
uint32_t JexHttpCheckRequestHead(const char* head, JexSizeT length, uint64_t* contentLength,
                                 const char** reason);
// True when head[0, length) (status line and header lines, each ending in
// CRLF) is a response head a client reads: "HTTP/d.d", a three-digit status
// (*status), header lines as a server requires them (no NUL, no bare CR or
// LF, no folded line). Else false and *reason.
bool JexHttpCheckResponseHead(const char* head, JexSizeT length, uint32_t* status,
                              const char** reason);
// Empties the reader for the next message.
void JexHttpConnectionResetReader_(JexHttpConnection* connection);

JexLogCategory JexHttpGetClientLogCategory(void);
JexLogCategory JexHttpGetServerLogCategory(void);

#endif
