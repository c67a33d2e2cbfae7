// JexTcpTransport: the TCP plug-in, registered under the address type
// "TCP". It opens listening sockets (with port ranges and a random port
// choice) and connect-only sockets, connects and accepts connections,
// spreads them over its socket engines by recent load, sends through one
// asynchronous sender per connection and closes gracefully, forcing the
// close of connections whose graceful close has not finished after 10 s.
//
// Lifecycle. The creator builds the transport over the engines of its
// socket-timer loops (destroying the transport before the loops),
// registers it with the transport manager, and reaches sockets and
// connections through the tables of jextransport.h. A connection belongs to
// its owner until DestroyConnection; after that the transport keeps it
// until its queued data is sent and the peer has closed (or 10 s passed),
// then frees it. A connection's receiver callbacks come from its engine's
// loop thread (NewConnection, ConnectComplete, ProcessData,
// ConnectionClosed); only one thread at a time is inside a connection's
// callbacks, the owner may destroy the connection from inside one, and no
// callback follows DestroyConnection. ConnectComplete follows only a
// connect state of "connecting": a connect that completed at once is
// reported by its connect state alone.
//
// Locks: connection lock (state, flags, callback guard) before the
// transport's destroyed-list lock, never the reverse; the statistics lock
// is a leaf. No lock is held while a receiver callback runs.
#ifndef JEX_TRANSPORT_JEXTCPTRANSPORT_H
#define JEX_TRANSPORT_JEXTCPTRANSPORT_H

#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/transport/jexasyncsender.h"
#include "jex/transport/jexnetworkinterfacelistener.h"
#include "jex/transport/jexsocketengine.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

struct JexTcpTransport;
struct JexTcpConnection;

// How long a destroyed connection may take to close gracefully.
#define JEX_TCPTRANSPORT_GRACEFUL_CLOSE_TIME ((JexTime)10000000000)
// How long the transport's destruction waits for records still going away on
// the engine threads (a callback that destroyed its own connection and has
// not returned yet).
#define JEX_TCPTRANSPORT_DESTRUCT_WAIT ((JexTime)10000000000)

// One per socket engine, with its recent load.
struct JexTcpEngine {
  JexSocketEngine* engine;
  int32_t listeners;
  int32_t connections;
  uint32_t packets;     // decayed
  uint64_t bytes;       // decayed
  JexTime windowStart;  // halved every 5 s
  uint32_t weight;      // the last pick's
};

struct JexTcpSocket {
  JexTransportSocket base;  // first: the TCP socket table
  JexSocketAddress local;
  bool hasLocal;
  bool connectOnly;
  JexSocket listening;
  JexSocketListener acceptListener;
  bool acceptListenerAdded;
  JexTransportReceiver receiver;  // null while stopped
  JexTcpEngine* engine;           // listening sockets only
  JexTcpTransport* transport;
  int32_t precedence;                             // -1 = none
  JexNetworkInterfaceListener interfaceListener;  // watches the local address; only with one
  bool hasInterfaceListener;
};

// Wait flags: what has finished; all four let the record go.
#define JEX_TCPCONNECTION_WAIT_SENDER 1u
#define JEX_TCPCONNECTION_WAIT_RECEIVER 2u
#define JEX_TCPCONNECTION_WAIT_OWNER 4u
#define JEX_TCPCONNECTION_WAIT_CONNECT 8u
#define JEX_TCPCONNECTION_WAIT_ALL 15u

// Destroy states.
#define JEX_TCPCONNECTION_ALIVE 0
#define JEX_TCPCONNECTION_DESTROYING 1
#define JEX_TCPCONNECTION_IN_DESTROYED_LIST 2
#define JEX_TCPCONNECTION_DESTROYED_IN_CALLBACK 3
#define JEX_TCPCONNECTION_EXPIRED 4

struct JexTcpConnection {
  JexTransportConnectionPlugIn* plugIn;  // first: the connection object given to the owner
  JexSocketAddress remote;
  JexSocket socket;
  JexCriticalSection lock;
  JexCondition condition;
  JexSocketListener listener;
  bool listenerAdded;
  JexAsyncSender sender;
  JexNetworkInterfaceListener interfaceListener;  // watches the local address
  // callback guard
  int32_t waiters;
  JexThreadId callbackThread;
  bool inCallback;
  int32_t recursion;
  int32_t pins;          // engine callbacks of this connection running now
  int32_t state;         // JEX_TRANSPORTCONNECTIONSTATE_*
  int32_t destroyState;  // JEX_TCPCONNECTION_*
  uint32_t waitFlags;
  JexTime destroyedAt;
  JexTcpConnection* previous;  // in the destroyed list
  JexTcpConnection* next;
  bool inList;
  bool expired;
  bool closeReported;
  bool counted;  // in the transport's count of records going away
  void* userData;
  JexTransportReceiver receiver;
  JexTcpSocket* tcpSocket;
  JexTcpEngine* engine;
  JexTcpTransport* transport;
};

struct JexTcpTransport {
  JexTransportPlugIn* plugIn;  // first: the TCP transport table
  JexTcpEngine* engines;
  uint32_t engineCount;
  JexCriticalSection listLock;
  JexCriticalSection statisticsLock;
  JexTcpConnection* destroyedFirst;  // oldest first
  JexTcpConnection* destroyedLast;
  uint64_t bytesSent;
  uint64_t bytesReceived;
  bool reservedListenFlag;
  bool reuseAddress;                 // listening sockets set SO_REUSEADDR; true by default
  int32_t freeing;                   // records destroyed or being freed, not yet gone (atomic)
  JexSharedVoidPtr listenerManager;  // the removal listeners of all sockets and connections
  JexAllocator* allocator;
};

// Null for no engines or when memory runs out.
JexTcpTransport* JexTcpTransportConstruct(JexTcpTransport* transport, JexSocketEngine** engines,
                                          uint32_t count, JexAllocator* allocator);
// Every socket must be destroyed first; destroyed connections still
// closing are freed now, and one destroyed inside its own callback is waited
// for until the loop has freed it (at most JEX_TCPTRANSPORT_DESTRUCT_WAIT;
// past that the engines and locks are left to it and an error is logged).
void JexTcpTransportDestruct(JexTcpTransport* transport);
uint64_t JexTcpTransportGetBytesSent(JexTcpTransport* transport);
uint64_t JexTcpTransportGetBytesReceived(JexTcpTransport* transport);
void JexTcpTransportSetReservedListenFlag(JexTcpTransport* transport, bool on);
// Whether listening sockets opened from now on set SO_REUSEADDR (POSIX's
// meaning: bind while connections of an earlier listener linger in
// TIME-WAIT, never two listeners on one port). True after construction.
void JexTcpTransportSetReuseAddress(JexTcpTransport* transport, bool on);
// Frees destroyed connections that have waited more than 10 s (all of them
// when all is true).
void JexTcpTransportExpireConnections(JexTcpTransport* transport, bool all);
// The plug-in pointer for the manager and the tables.
inline JexTransportPlugIn** JexTcpTransportGetPlugIn(JexTcpTransport* transport) {
  return &transport->plugIn;
}

// Address operations shared by the IP plug-ins: the port range 0..65535,
// and a copy of the socket address.
JexTransportAddress* JexIpTransportConstructDefaultAddress(JexTransportPlugIn** plugIn,
                                                           JexTransportAddress* address);
JexTransportAddress* JexIpTransportConstructAddressFromSocketAddress(
    JexTransportPlugIn** plugIn, JexTransportAddress* address,
    const JexSocketAddress* socketAddress);
// Resolves the text (at most length characters, up to a NUL) synchronously:
// a host name or literal address, optionally ":" and a decimal port, an
// IPv6 literal in square brackets; the first address found is taken, with
// the range 0..65535. Null (logged) when nothing resolves.
JexTransportAddress* JexIpTransportConstructAddressFromName(JexTransportPlugIn** plugIn,
                                                            JexTransportAddress* address,
                                                            const char* text, JexSizeT length);
JexTransportAddress* JexTcpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                               JexTransportAddress* address,
                                                               const char* text, JexSizeT length);

// Transport, socket and connection operations (the table slots).
JexTransportSocket* JexTcpTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                const JexTransportAddress* local,
                                                JexSocketStatus* status);
void JexTcpTransportDestroySocket(JexTransportPlugIn** plugIn, JexTransportSocket* socket);
bool JexTcpSocketStart(JexTransportSocket* socket, JexTransportReceiver receiver, int32_t* state,
                       JexSocketStatus* status);
void JexTcpSocketStop(JexTransportSocket* socket);
JexTransportConnection JexTcpSocketCreateConnection(JexTransportSocket* socket,
                                                    const JexTransportAddress* remote,
                                                    void* userData, int32_t* connectState,
                                                    JexSocketStatus* status);
void JexTcpSocketDestroyConnection(JexTransportSocket* socket, JexTransportConnection connection);
bool JexTcpSocketGetLocalAddress(JexTransportSocket* socket, JexTransportAddress* address);
bool JexTcpSocketGetPrecedence(JexTransportSocket* socket, int32_t* value);
bool JexTcpSocketSetPrecedence(JexTransportSocket* socket, int32_t dscpClass);
bool JexTcpSocketCanConnectTo(JexTransportSocket* socket, const JexTransportAddress* remote);
int32_t JexTcpConnectionGetState(JexTransportConnection connection);
void JexTcpConnectionShutDown(JexTransportConnection connection);
bool JexTcpConnectionSend(JexTransportConnection connection, const void* bytes, JexSizeT length);
bool JexTcpConnectionSendMsg(JexTransportConnection connection, const JexSocketBuffer* buffers,
                             JexSizeT count);

// Events that the network-interface listeners deliver: the local address
// of a socket or a connection went away (status 9 to the receiver).
void JexTcpSocketOnAddressRemoved(JexTcpSocket* socket);
void JexTcpConnectionAddressRemoved(JexTcpConnection* connection);

#endif
