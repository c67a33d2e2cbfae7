// WebSocket (RFC 6455), client side: JexWebsocketClient owns one socket of a
// lower transport plug-in and its connections; JexWebsocketConnection is one
// connection with its opening handshake, frame writer and frame parser.
//
// Parser bounds: a frame header is at most 14 bytes and is only read when
// all of it has arrived; control frames carry at most 125 bytes; a data
// message (all its frames) carries at most JEX_WEBSOCKET_MAX_MESSAGE_SIZE
// bytes; a handshake answer at most JEX_HTTP_MAX_MESSAGE_SIZE bytes. Data
// payloads are handed over as they arrive and never collected whole.
//
// The opening handshake fails when the answer is not a 101 with the
// upgrade headers and the right accept value, or when it names more than
// one sub-protocol, a sub-protocol the request did not offer, or an
// extension it did not ask for (RFC 6455 4.1).
//
// The client fails the connection (a close frame with the code, the close
// callback, nothing more read) on a masked frame, a reserved bit (no
// extension is negotiated), an unknown opcode, a continuation without a
// message or a new data frame inside one, a long or fragmented control
// frame, a close payload of one byte or with a code a peer may not send
// (1002 each); on text, or a close reason, that is not UTF-8 (1007); on a
// message over the limit (1009). A failed connection gives the peer
// JEX_WEBSOCKET_CLOSE_WAIT to close the TCP connection after the close
// frame, then closes it itself. A frame length not in its shortest form
// is read (RFC 6455 allows no other, but nothing is lost by it), counted,
// and logged once per connection.
#ifndef JEX_HTTP_JEXWEBSOCKET_H
#define JEX_HTTP_JEXWEBSOCKET_H

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jextransport.h"
#include "jex/web/jexhttpmessage.h"

#define JEX_WEBSOCKET_MAX_MESSAGE_SIZE ((uint64_t)16 * 1024 * 1024)
#define JEX_WEBSOCKET_MAX_CONTROL_PAYLOAD 125
// How long a failed connection waits for the peer to close the TCP
// connection after the close frame (ns).
#define JEX_WEBSOCKET_CLOSE_WAIT ((JexTime)2 * 1000000000)

#define JEX_WEBSOCKET_STATE_NEW 0
#define JEX_WEBSOCKET_STATE_CONNECTING 1
#define JEX_WEBSOCKET_STATE_CONNECTED 2
#define JEX_WEBSOCKET_STATE_HANDSHAKE_SENT 3
#define JEX_WEBSOCKET_STATE_HANDSHAKE_FAILED 4
#define JEX_WEBSOCKET_STATE_OPEN 5
#define JEX_WEBSOCKET_STATE_CLOSE_SENT 6
#define JEX_WEBSOCKET_STATE_CLOSE_RECEIVED 7
#define JEX_WEBSOCKET_STATE_CLOSED 8

struct JexWebsocketClient;
struct JexWebsocketConnection;

typedef void (*JexWebsocketConnectResultFunc)(JexWebsocketConnection* connection, bool success,
                                              JexHttpResponse* response, void* userData);
typedef void (*JexWebsocketCloseFunc)(JexWebsocketConnection* connection, uint32_t status,
                                      const JexString* reason, void* userData);
// The piece refers to received bytes and is valid during the call only.
typedef void (*JexWebsocketMessageFunc)(JexWebsocketConnection* connection,
                                        const JexDataBuffer* piece, bool text, bool final,
                                        void* userData);

// Frees the user data when the connection itself goes, that is after the
// last callback has returned.
typedef void (*JexWebsocketReleaseFunc)(void* userData);

struct JexWebsocketConnectionNode {
  JexWebsocketConnectionNode* previous;
  JexWebsocketConnectionNode* next;
  JexSharedPtr connection;  // strong
};

struct JexWebsocketConnection {
  int32_t state;
  JexTransportConnection lower;
  JexWebsocketClient* client;
  JexWebsocketConnectResultFunc connectResult;
  JexWebsocketCloseFunc closeCallback;
  JexWebsocketMessageFunc messageCallback;
  void* userData;
  JexHttpRequest request;
  bool hasRequest;
  bool secure;  // "wss"
  JexString key;
  JexString receiveBuffer;
  // frame in progress
  bool inProgress;
  bool frameFinal;
  uint8_t opcode;
  bool masked;
  uint64_t remaining;
  uint8_t maskKey[4];
  uint32_t maskIndex;
  bool messageText;
  bool messageOpen;        // a fragmented incoming message awaits its continuation
  uint64_t messageLength;  // data bytes of the current incoming message
  // UTF-8 check of the incoming text message across its pieces: the
  // continuation bytes still due and the range of the next one.
  uint8_t utf8Need;
  uint8_t utf8Low;
  uint8_t utf8High;
  bool failed;  // the connection was failed: nothing more is read
  // Monotonic time by which a failed connection's peer is to have closed
  // the TCP connection (0: none); read by the client's timer (atomic).
  JexTime closeDeadline;
  uint32_t longLengths;  // frames whose length was not in its shortest form
  bool clientSide;
  bool sendingFragmented;
  JexCriticalSection lock;
  JexAllocator* allocator;
  JexWeakPtr self;
  JexWebsocketConnectionNode* node;
  JexWebsocketReleaseFunc releaseUserData;  // null: the user data is not ours
};

// Locks: a connection's lock is taken before the client's, never after.
struct JexWebsocketClient {
  JexAllocator* allocator;
  JexTransportReceiverPlugIn* listenerTable;  // the socket's receiver is &listenerTable
  JexTransportPlugIn** transport;
  JexTransportSocket* socket;
  JexCriticalSection lock;
  JexWebsocketConnectionNode* first;
  // The close wait of failed connections: one timer on a timer manager of
  // its own, made at the first failure (guarded by lock).
  JexTimerManager closeTimers;
  JexTimer closeTimer;
  bool closeTimerBuilt;
  bool stopping;  // the client is being destructed: no timer is started
};

JexWebsocketClient* JexWebsocketClientConstruct(JexWebsocketClient* client,
                                                JexTransportPlugIn** transport,
                                                const JexTransportAddress* localAddress,
                                                JexAllocator* allocator);
void JexWebsocketClientDestruct(JexWebsocketClient* client);
bool JexWebsocketClientAddConnection(JexWebsocketClient* client, const JexTransportAddress* remote,
                                     const JexSharedPtr* connection);
void JexWebsocketClientRemoveConnection(JexWebsocketClient* client,
                                        JexWebsocketConnection* connection);

JexSharedPtr* JexWebsocketConnectionConstruct(JexSharedPtr* out, JexWebsocketClient* client,
                                              const JexHttpRequest* request,
                                              const JexTransportAddress* remote,
                                              JexWebsocketConnectResultFunc connectResult,
                                              JexWebsocketMessageFunc messageCallback,
                                              JexWebsocketCloseFunc closeCallback, void* userData);
bool JexWebsocketConnectionSend(JexWebsocketConnection* connection, const void* bytes,
                                JexSizeT length, bool text, bool final);
// Ends an open connection from this side without waiting for the peer: a
// close frame with the status, then the transport connection shut down.
// Nothing the peer sends afterwards is read; the end is reported later,
// once, through the close callback (when the transport reports its close,
// or the peer's close frame arrives first). False when it was not open.
bool JexWebsocketConnectionShutDown(JexWebsocketConnection* connection, uint32_t status);
bool JexWebsocketConnectionClose(JexWebsocketConnection* connection, uint32_t status,
                                 const char* reason);
// Calls `call` with the transport connection this one runs on, under the
// connection's lock: the transport connection cannot go while it runs (its
// removal takes it away under the same lock). False when it has gone.
bool JexWebsocketConnectionWithLower(JexWebsocketConnection* connection,
                                     bool (*call)(JexTransportConnection lower, void* data),
                                     void* data);
// Hands the user data to the connection: release is called with it when the
// connection's memory goes, after any callback still running has returned.
void JexWebsocketConnectionSetUserDataRelease(JexWebsocketConnection* connection,
                                              JexWebsocketReleaseFunc release);

// Listener callbacks of the client's socket.
void* JexWebsocketClientNewConnection(JexTransportReceiver receiver, JexTransportSocket* socket,
                                      JexTransportConnection connection,
                                      JexTransportPlugIn** plugIn);
void JexWebsocketConnectionConnectComplete_(JexTransportReceiver receiver,
                                            JexTransportConnection lower, void* upper, bool success,
                                            JexSocketStatus status);
void JexWebsocketConnectionClosed_(JexTransportReceiver receiver, JexTransportConnection lower,
                                   void* upper, JexSocketStatus status);
void JexWebsocketConnectionDataReceived_(JexTransportReceiver receiver,
                                         JexTransportConnection lower, void* upper,
                                         const uint8_t* bytes, JexSizeT length, bool complete,
                                         const JexSocketPacketInfo* packetInfo);
void JexWebsocketClientProcessPacket(JexTransportReceiver receiver, JexTransportSocket* socket,
                                     const uint8_t* bytes, JexSizeT length,
                                     JexTransportPlugIn** plugIn, const JexTransportAddress* source,
                                     const JexSocketPacketInfo* packetInfo);

// Frame writing and the accept value, shared with tests.
bool JexWebsocketBuildFrame(JexString* out, uint8_t opcode, const void* payload, JexSizeT length,
                            bool final, bool mask);
bool JexWebsocketComputeAccept(const char* key, JexString* out);
JexLogCategory JexWebsocketGetLogCategory(void);

#endif
