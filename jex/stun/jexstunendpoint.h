// The STUN endpoint: STUN over one transport socket, shared with non-STUN
// data. It answers malformed requests, keeps the requests it sent as
// transactions with retransmission, matches and authenticates responses,
// and opens connections from its socket.
//
// Lifecycle. The owner constructs the endpoint over a socket it made (the
// endpoint never destroys the socket), starts it, opens connections, sends
// requests, indications, responses and data, then stops and destructs it.
// Stop ends every outstanding request with status 2, closes the callback
// guard (waiting for callbacks of other threads) and stops the socket;
// callbacks that arrive later do nothing. A connection lives from
// JexStunEndpointOpenConnection, or the new-connection callback, until
// JexStunEndpointCloseConnection; closing one from inside its own callback
// frees it when that callback returns.
//
// Threads. Transport callbacks arrive on the socket-timer loop, transaction
// timers on the timer manager's threads, owner calls on any thread. Owner
// callbacks and timer stops always run with the endpoint lock released;
// a transaction is marked stopping under the lock first, so exactly one of
// response, failure and stop reports it. Messages handed to the owner are
// destructed when its callback returns.
//
// Lock order: the endpoint lock is innermost of this module; it is never
// held while a transport operation that may call back (start, stop,
// connection destruction), a timer stop or an owner callback runs. Guards
// are entered before the lock.
#ifndef JEX_STUN_JEXSTUNENDPOINT_H
#define JEX_STUN_JEXSTUNENDPOINT_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/stun/jexstunmessage.h"
#include "jex/stun/jexstunstreamframer.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexstring.h"

struct JexStunEndpoint;
struct JexStunConnection;
struct JexStunTransaction;

// Failure statuses of the request-failed callback.
#define JEX_STUNENDPOINT_FAILURE_TIMEOUT 0  // no response after the last transmission
#define JEX_STUNENDPOINT_FAILURE_SEND 1     // a (re)transmission could not be sent
#define JEX_STUNENDPOINT_FAILURE_STOPPED 2  // stopped by the owner
// SendRequest statuses.
#define JEX_STUNENDPOINT_SEND_REFUSED 4

// Framing modes of a connection.
#define JEX_STUNCONNECTION_MODE_UNKNOWN 0
#define JEX_STUNCONNECTION_MODE_DATAGRAM 1
#define JEX_STUNCONNECTION_MODE_MESSAGE 2
#define JEX_STUNCONNECTION_MODE_CALLERFRAMER 3
#define JEX_STUNCONNECTION_MODE_STUNFRAMER 4
#define JEX_STUNCONNECTION_MODE_CLOSED 5

typedef void (*JexStunEndpointMessageReceivedFunc)(
    JexStunEndpoint* endpoint, JexStunMessage* message, const JexDataBuffer* rawBytes,
    JexStunConnection* connection, void* connectionUserData, void* transactionUserData,
    const JexSocketPacketInfo* packetInfo);
typedef void (*JexStunEndpointDataReceivedFunc)(JexStunEndpoint* endpoint, const uint8_t* bytes,
                                                JexSizeT length, JexStunConnection* connection,
                                                void* connectionUserData,
                                                const JexSocketPacketInfo* packetInfo);
typedef void (*JexStunEndpointRequestFailedFunc)(JexStunEndpoint* endpoint, int32_t status,
                                                 void* transactionUserData);
typedef void (*JexStunEndpointStartCompleteFunc)(JexStunEndpoint* endpoint, bool success,
                                                 JexSocketStatus status);
typedef void (*JexStunEndpointSocketClosedFunc)(JexStunEndpoint* endpoint, JexSocketStatus status);
// The user data of an accepted connection; null refuses it.
typedef void* (*JexStunEndpointNewConnectionFunc)(JexStunEndpoint* endpoint,
                                                  JexStunConnection* connection);
typedef void (*JexStunEndpointConnectCompleteFunc)(JexStunEndpoint* endpoint,
                                                   JexStunConnection* connection, void* userData,
                                                   bool success, JexSocketStatus status);
typedef void (*JexStunEndpointConnectionClosedFunc)(JexStunEndpoint* endpoint,
                                                    JexStunConnection* connection, void* userData,
                                                    JexSocketStatus status);

struct JexStunConnection {
  JexTransportConnection connection;  // null once destroyed
  void* userData;
  JexDataBuffer receiveBuffer;  // one framed unit until it is complete
  int32_t mode;                 // JEX_STUNCONNECTION_MODE_*
  JexCallbackGuard guard;
  JexStunStreamFramer ownFramer;  // mode 4
  JexStreamFramer* framer;        // the framer in use (modes 3 and 4)
  bool deleted;                   // freed by the last callback to leave
  bool dataOnly;                  // every byte goes to the data callback
  // Private: callbacks of this record running now (endpoint lock).
  int32_t running;
  JexStunEndpoint* endpoint;
};

struct JexStunTransaction {
  JexDataBuffer key;  // the request's 16 header bytes
  JexTimer timer;
  JexTime deadline;        // absolute, monotonic ns
  JexDataBuffer header;    // second view on the same bytes
  JexDataBuffer request;   // serialized, sent again on every retransmission
  JexString integrityKey;  // empty: no integrity check of the response
  bool acceptUnauthenticatedErrorResponse;
  JexStunConnection* connection;
  int32_t sendCount;
  JexStunEndpoint* endpoint;
  void* userData;
  bool stopping;
  JexStunTransaction* next;  // bucket chain
};

// The endpoint's receiver table is its first member's target, so the
// endpoint pointer's first member doubles as the transport receiver.
struct JexStunEndpoint {
  JexTransportReceiverPlugIn* receiver;  // must stay first
  JexCriticalSection lock;
  JexTransportPlugIn** transport;
  JexTransportSocket* socket;
  bool requireMagicCookie;
  bool stopped;
  bool addFingerprint;
  JexCallbackGuard guard;
  JexString key;  // signs the error responses the endpoint builds
  JexStunEndpointMessageReceivedFunc messageReceived;
  JexStunEndpointDataReceivedFunc dataReceived;
  JexStunEndpointRequestFailedFunc requestFailed;
  JexStunEndpointStartCompleteFunc startComplete;
  JexStunEndpointSocketClosedFunc socketClosed;
  JexStunEndpointNewConnectionFunc newConnection;
  JexStunEndpointConnectCompleteFunc connectComplete;
  JexStunEndpointConnectionClosedFunc connectionClosed;
  // Transaction table: chains keyed by the 16 header bytes, hash = XOR of
  // the four big-endian words, a prime bucket count that grows with the
  // transaction count.
  JexStunTransaction** buckets;
  JexSizeT bucketCount;
  JexSizeT transactionCount;
  JexTimerManager* timerManager;
  void* userData;
  JexAllocator* allocator;
  // The block each datagram of the socket is read into, kept for the next.
  JexDataBufferKeeper packetKeeper;
  // The transport connection to the last datagram's source (plug-in, flags
  // and socket address), kept for the next datagram from it; one datagram
  // at a time takes it (busy, atomic), the others get one of their own.
  JexTransportConnection packetConnection;
  JexTransportPlugIn** packetSourcePlugIn;
  uint32_t packetSourceFlags;
  JexSocketAddress packetSource;
  uint8_t packetConnectionBusy;
};

// Null, with everything undone, when the lock, guard, table or key copy
// cannot be made. Callbacks may be null (defaults: nothing; new connection
// keeps every accepted connection with the endpoint as its user data).
JexStunEndpoint* JexStunEndpointConstruct(
    JexStunEndpoint* endpoint, JexTransportPlugIn** transport, JexTransportSocket* socket,
    bool requireMagicCookie, const void* key, JexSizeT keyLength, bool addFingerprint,
    JexStunEndpointMessageReceivedFunc messageReceived,
    JexStunEndpointDataReceivedFunc dataReceived, JexStunEndpointRequestFailedFunc requestFailed,
    JexStunEndpointStartCompleteFunc startComplete, JexStunEndpointSocketClosedFunc socketClosed,
    JexStunEndpointNewConnectionFunc newConnection,
    JexStunEndpointConnectCompleteFunc connectComplete,
    JexStunEndpointConnectionClosedFunc connectionClosed, JexTimerManager* timerManager,
    void* userData, JexAllocator* allocator);
// Stops the socket unless stopped; frees every transaction without calling
// the owner. Connections still open must have been closed.
void JexStunEndpointDestruct(JexStunEndpoint* endpoint);
// False (status 0) once stopped. started, when given with a start-complete
// callback, is true only when the start completed at once.
bool JexStunEndpointStart(JexStunEndpoint* endpoint, bool* started, JexSocketStatus* status);
void JexStunEndpointStop(JexStunEndpoint* endpoint);

// Null when stopped, for an address of another transport type, or when the
// connection cannot be made. connectState: JEX_TRANSPORT_CONNECTSTATE_*.
JexStunConnection* JexStunEndpointOpenConnection(JexStunEndpoint* endpoint,
                                                 const JexTransportAddress* address,
                                                 JexStreamFramer* framer, void* userData,
                                                 int32_t* connectState, JexSocketStatus* status);
void JexStunEndpointCloseConnection(JexStunEndpoint* endpoint, JexStunConnection* connection);

// False with status 4 (refused: no request, no serialization, id already
// outstanding) or 1 (first transmission failed).
bool JexStunEndpointSendRequest(JexStunEndpoint* endpoint, const JexStunMessage* request,
                                JexStunConnection* connection, const void* key, JexSizeT keyLength,
                                bool acceptUnauthenticatedErrorResponse, void* userData,
                                int32_t* status);
bool JexStunEndpointRetransmitRequest(JexStunEndpoint* endpoint, const JexDataBuffer* header);
bool JexStunEndpointStopRequest(JexStunEndpoint* endpoint, const JexDataBuffer* header);
bool JexStunEndpointStopAllRequests(JexStunEndpoint* endpoint);
bool JexStunEndpointSendIndication(JexStunEndpoint* endpoint, const JexStunMessage* indication,
                                   JexStunConnection* connection);
bool JexStunEndpointSendResponse(JexStunEndpoint* endpoint, const JexStunMessage* response,
                                 JexStunConnection* connection);
// Non-STUN data; refused on a connection in mode 0, 4 or 5.
bool JexStunEndpointSendData(JexStunEndpoint* endpoint, const void* bytes, JexSizeT length,
                             JexStunConnection* connection);
bool JexStunEndpointSendDataVector(JexStunEndpoint* endpoint, const JexSocketBuffer* buffers,
                                   JexSizeT count, JexStunConnection* connection);
bool JexStunEndpointSetConnectionFramer(JexStunEndpoint* endpoint, JexStunConnection* connection,
                                        JexStreamFramer* framer);
void JexStunEndpointSetConnectionDataOnly(JexStunEndpoint* endpoint, JexStunConnection* connection,
                                          bool flag);

#endif
