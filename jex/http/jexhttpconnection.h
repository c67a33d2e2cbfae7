// HTTP/1.1 over a transport plug-in: the connection set that owns one
// transport socket and its HTTP connections, and the message reader that
// turns received bytes into complete requests (server side) or responses
// (client side).
//
// Reader bounds: at most JEX_HTTP_MAX_MESSAGE_SIZE bytes of head and body are
// collected; a larger message stops the connection's reader. A Content-Length
// must be a plain decimal number below 2^32. Chunked bodies are collected
// whole and bounded the same way. Unsolicited bytes on a client connection
// (no request outstanding) are dropped.
#ifndef JEX_HTTP_JEXHTTPCONNECTION_H
#define JEX_HTTP_JEXHTTPCONNECTION_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/transport/jextransport.h"
#include "jex/web/jexhttpmessage.h"

struct JexHttpConnection;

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
  int32_t chunkStep;
  JexSizeT chunkPosition;
  uint32_t chunkSize;
  uint32_t bufferBody;
  JexCriticalSection lock;  // guards the pending exchange and the state
  JexHttpRequest* request;
  JexHttpResponse* response;
  int32_t state;
  // The status the connection ended with (0 while it lives): a request
  // handed to it afterwards is answered with this status at once.
  uint32_t endStatus;
  JexHttpConnectionSet* set;
};

// Builds the set: creates the socket on the local address (the transport's
// wildcard default when null) and starts it. False with nothing left.
bool JexHttpConnectionSetConstruct(JexHttpConnectionSet* set, void* owner,
                                   JexTransportPlugIn** transport,
                                   const JexTransportAddress* localAddress,
                                   JexHttpDispatchFunc dispatch, uint32_t bufferBody,
                                   JexAllocator* allocator);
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

// Message reader, run on the socket-timer thread for each received block.
void JexHttpConnectionDataReceived(JexHttpConnection* connection, const uint8_t* bytes,
                                   JexSizeT length);
bool JexHttpConnectionReadHead_(JexHttpConnection* connection);
void JexHttpConnectionReadChunks_(JexHttpConnection* connection);
void JexHttpConnectionDeliverBody_(JexHttpConnection* connection, const char* piece,
                                   JexSizeT length);
// Empties the reader for the next message.
void JexHttpConnectionResetReader_(JexHttpConnection* connection);

JexLogCategory JexHttpGetClientLogCategory(void);
JexLogCategory JexHttpGetServerLogCategory(void);

#endif
