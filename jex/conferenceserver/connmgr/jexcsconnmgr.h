// The conference-server connection manager and its connections: a private
// transport stack (socket engines, TCP, optional web proxy, reverse proxy
// and media-proxy tunnel, and TLS beside the top) and the framed stream
// connections made over it to conference servers.
//
// Lifecycle. The owner provides the manager's storage, constructs it (the
// transports are built, the socket engines run from then on), starts it,
// makes connections with JexCsConnMgrNewConn and establishes them, and at
// the end stops and destructs it. A connection is reference counted: the
// manager's list holds one reference, the caller of NewConn another (given
// back with JexCsConnMgrConnDestroy), and each armed timer, the transport
// connection and a running callback hold their own. The owner deletes a
// connection (JexCsConnMgrDeleteConn) before releasing it; after the delete
// returns no callback of that connection runs or will run.
//
// Threads. The manager's "Socket Engine" threads deliver connect, close and
// data events; the timer manager's threads run the connect time-out and the
// auto-close timer; owners call the public functions from their own
// threads. Callbacks run without any lock of this module, each inside the
// connection's callback guard; a callback may send on, or delete, its own
// connection.
//
// Framing. With useFramer every message travels as one packet-stream frame
// ("JX" header, jexpacketstreamframer.h) and received frames are joined
// into messages; a message longer than JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE,
// or a malformed header, closes the connection with a logged reason.
// Bytes that arrive while a message callback of the same connection runs
// are kept and parsed after it, in arrival order.
//
// Locks: manager mutex -> connection mutex; connection code never takes the
// manager mutex. No mutex is held while a callback runs.
#ifndef JEX_CONFERENCESERVER_CONNMGR_JEXCSCONNMGR_H
#define JEX_CONFERENCESERVER_CONNMGR_JEXCSCONNMGR_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/webproxy/jexcswebproxytransport.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxytcptransport.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexpacketstreamframer.h"
#include "jex/transport/jexsocketengine.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"

// The largest message a framed connection accepts: the largest signalling
// document the endpoint takes in (4 MiB), with its frame headers.
#define JEX_CSCONNMGRCONN_MAX_MESSAGE_SIZE (4u * 1024u * 1024u)

struct JexCsConnMgr;
struct JexCsConnMgrConn;

// Connection states.
typedef int32_t JexCsConnMgrConnState;
#define JEXCSCONNMGRCONN_State_Idle 0
#define JEXCSCONNMGRCONN_State_Connecting 1
#define JEXCSCONNMGRCONN_State_Open 2
#define JEXCSCONNMGRCONN_State_Closed 3
#define JEXCSCONNMGRCONN_State_Deleted 4

// The owner's view of its connections; userData is the connection's own.
struct JexCsConnMgrCallbacks {
  // An outgoing connection became Open.
  void (*connEstablished)(JexCsConnMgrConn* conn, void* userData);
  // A Connecting or Open connection was closed by the peer, the transport
  // or a timer.
  void (*connClosed)(JexCsConnMgrConn* conn, void* userData);
  // One complete message; the bytes are valid during the call.
  void (*msgReceived)(JexCsConnMgrConn* conn, void* userData, const char* msg, JexSizeT length);
};

// Every accepted connection, with the manager's user data.
typedef void (*JexCsConnMgrNewConnCallback)(JexCsConnMgr* mgr, void* userData,
                                            JexCsConnMgrConn* conn);

// Proxies of the stack; read only during construction. A NULL address
// leaves its layer out.
struct JexCsProxyInfo {
  // The service's media proxy (tunnel of TCP through it).
  const JexString* zelkaProxyAddress;
  uint16_t zelkaProxyPort;
  bool zelkaProxyUseTls;
  bool zelkaProxyTls12Only;
  const JexString* zelkaProxyCaList;
  // An HTTP CONNECT proxy.
  const JexString* webProxyAddress;
  uint16_t webProxyPort;
  bool webProxyUseTls;
  bool webProxyTls12Only;
  const JexString* webProxyAuthInfo;  // optional domain, user and password
  // A reverse proxy (left out when a media proxy is given).
  const JexString* reverseProxyAddress;
  uint16_t reverseProxyPort;
  bool reverseProxyUseTls;
  bool reverseProxyTls12Only;
  const JexString* reverseProxyCaList;
  const JexString* reverseProxyAuthInfo;
};

// One entry of the manager's lists (intrusive, unlinked in constant time).
struct JexCsConnMgrListEntry {
  JexCsConnMgrListEntry* previous;
  JexCsConnMgrListEntry* next;
  void* item;
};

struct JexCsConnMgrConn {
  uint64_t id;                    // given by the manager; only logged
  JexTimerManager* timerMgr;       // both timers run here
  JexCsConnMgr* owner;
  JexAllocator* allocator;
  bool isSecure;                   // through the TLS transport
  bool useFramer;
  JexCsConnMgrCallbacks callbacks;
  JexCriticalSection mutex;        // guards what follows, except the guard
  JexCallbackGuard callbackGuard;  // every callback runs inside it
  JexCsConnMgrConnState state;
  int32_t refCount;                // 1 at creation
  JexTimer* abortTimer;            // connect time-out, or NULL
  JexTimer* autoCloseTimer;        // or NULL
  JexTime pendingAutoCloseTime;    // armed once a pending connect completes
  JexTransportSocket* socket;      // accepted connections: the listener's
  JexTransportPlugIn** transport;  // NULL for accepted connections
  JexTransportConnection transportConnection;  // its user data is this record
  JexPacketStreamFramer framer;    // only with useFramer
  bool framerInUse;                // a parse runs now
  bool parseGuarded;               // the running parse entered the callback guard
  bool logMessages;                // the running parse logs each message at INFO
  bool parseFailed;                // the running parse met an oversized message
  JexString pending;               // bytes that arrived during a message callback
  JexCsConnMgrListEntry* listEntry;  // in the manager's list, or NULL
  void* userData;                  // handed to every callback
};

struct JexCsConnMgrListener {
  JexTransportSocket* socket;  // NULL while not started
  JexTransportAddress localAddress;
  JexTransportReceiver receiver;
  int32_t precedence;  // -1 = none
  JexCsConnMgrListEntry* listEntry;
};

struct JexCsConnMgrSocketEngine {
  JexSocketEngine engine;
  JexThread thread;
  volatile bool stop;   // the thread's loop ends when set
  bool running;         // thread started and not yet joined
};

struct JexCsConnMgr {
  JexCriticalSection mutex;            // guards the lists, next id, started
  JexCsConnMgrListEntry listeners;     // list heads (sentinels)
  JexCsConnMgrListEntry connections;
  uint64_t nextConnId;
  JexTimerManager* timerMgr;
  JexTime autoCloseTime;               // accepted connections; 0 = none
  JexCsConnMgrNewConnCallback newConn;
  void* newConnUserData;
  bool started;
  bool useFramer;
  JexCsConnMgrCallbacks callbacks;
  JexSizeT numSocketEngines;
  int32_t threadPriority;
  JexTransportPlugIn** topTransport;   // what plain connections use
  JexTcpTransport tcpTransport;
  JexCsZelkaProxyTcpTransport zelkaProxyTransport;
  bool zelkaProxyBuilt;
  JexCsWebProxyTransport webProxyTransport;
  bool webProxyBuilt;
  JexCsWebProxyTransport reverseProxyTransport;
  bool reverseProxyBuilt;
  JexCsTlsTransport tlsTransport;
  bool tlsBuilt;
  JexCsConnMgrSocketEngine* socketEngines;
  JexTransportReceiverPlugIn receiverPlugIn;
  JexTransportReceiverPlugIn* receiverTable;  // the receiver object: points at receiverPlugIn
  JexTransportReceiver receiver;       // &receiverTable, handed to sockets
  int32_t precedence;                  // -1 = none
  JexAllocator* allocator;
};

// ---------------------------------------------------------------------------
// Module JexCsConnMgr: JexUtils, JexOs, JexTransport, JexCsUtils,
// JexCsWebProxy, JexCsZelkaProxy, JexCsTls and the "JexCsConnMgr" category.
bool JexCsConnMgrInitialize(void);
void JexCsConnMgrUninitialize(void);
JexLogCategory JexCsConnMgrGetLogCategory(void);

// ---------------------------------------------------------------------------
// Manager

// NULL (with nothing left built) on a missing argument, numSocketEngines 0,
// a negative autoCloseTime, or a failing transport; the manager is not
// started. precedence above 255 means none.
JexCsConnMgr* JexCsConnMgrConstruct(JexCsConnMgr* mgr, JexTimerManager* timerMgr,
                                    JexSizeT numSocketEngines, int threadPriority,
                                    const JexCsProxyInfo* proxyInfo, unsigned precedence,
                                    bool enableTls, bool useFramer, JexTime autoCloseTime,
                                    const JexCsConnMgrCallbacks* callbacks,
                                    JexCsConnMgrNewConnCallback newConn, void* userData);
void JexCsConnMgrDestruct(JexCsConnMgr* mgr);
// Start after Stop brings the socket engines back (false, logged, when one
// cannot be started again).
bool JexCsConnMgrStart(JexCsConnMgr* mgr);
// Deletes every connection (no connClosed), then ends the engine threads.
void JexCsConnMgrStop(JexCsConnMgr* mgr);
// In the list, one reference for the caller; NULL when not started.
JexCsConnMgrConn* JexCsConnMgrNewConn(JexCsConnMgr* mgr, bool isSecure, void* userData);
// False when an argument is NULL or the connection was already deleted.
bool JexCsConnMgrDeleteConn(JexCsConnMgr* mgr, JexCsConnMgrConn* conn);
bool JexCsConnMgrEstablishConn(JexCsConnMgr* mgr, JexCsConnMgrConn* conn,
                               const JexString* address, JexTime connectTimeout,
                               JexTime autoCloseTime, bool* establishedAtOnce);
// The host name of address is verified against the server's certificate;
// without authorityList and caPem the system's trust store is the trust.
bool JexCsConnMgrEstablishConnSecure(
    JexCsConnMgr* mgr, JexCsConnMgrConn* conn, const JexString* address, JexTime connectTimeout,
    JexTime autoCloseTime, const JexString* authorityList, const JexString* caPem,
    const JexString* certificate, const JexString* privateKey,
    const JexString* privateKeyPassword, const JexString* pskKey, const JexString* pskIdentity,
    const JexString* pskHint, bool disableOldTls, bool* establishedAtOnce);
JexTransportPlugIn** JexCsConnMgrGetTopTransport(JexCsConnMgr* mgr);

// Internals (the stack's layers and the receiver slots).
bool JexCsConnMgrTransportConstruct(JexCsConnMgr* mgr);
void JexCsConnMgrTransportDestruct(JexCsConnMgr* mgr);
bool JexCsConnMgrWebProxyConstruct(JexCsConnMgr* mgr, const JexCsProxyInfo* proxyInfo);
bool JexCsConnMgrReverseProxyConstruct(JexCsConnMgr* mgr, const JexCsProxyInfo* proxyInfo);
bool JexCsConnMgrZelkaProxyConstruct(JexCsConnMgr* mgr, const JexCsProxyInfo* proxyInfo);
void JexCsConnMgrZelkaProxyDestruct(JexCsConnMgr* mgr);
bool JexCsConnMgrTlsConstruct(JexCsConnMgr* mgr);
bool JexCsConnMgrListenerStart(JexCsConnMgrListener* listener);
void* JexCsConnMgrReceiverNewConnection(JexTransportReceiver receiver, JexTransportSocket* socket,
                                        JexTransportConnection transportConnection,
                                        JexTransportPlugIn** acceptingTransport);
void JexCsConnMgrReceiverConnectComplete(JexTransportReceiver receiver,
                                         JexTransportConnection transportConnection,
                                         void* conn, bool success, JexSocketStatus statusCode);
void JexCsConnMgrReceiverConnectionClosed(JexTransportReceiver receiver,
                                          JexTransportConnection transportConnection, void* conn,
                                          JexSocketStatus reason);
void JexCsConnMgrReceiverProcessData(JexTransportReceiver receiver,
                                     JexTransportConnection transportConnection, void* conn,
                                     const uint8_t* data, JexSizeT length, bool complete,
                                     const JexSocketPacketInfo* info);
void JexCsConnMgrReceiverProcessPacket(JexTransportReceiver receiver, JexTransportSocket* socket,
                                       const uint8_t* data, JexSizeT length,
                                       JexTransportPlugIn** plugIn,
                                       const JexTransportAddress* source,
                                       const JexSocketPacketInfo* info);

// ---------------------------------------------------------------------------
// Connection

// Reference count 1, state Idle; NULL on a missing argument or when
// something cannot be built (nothing left).
JexCsConnMgrConn* JexCsConnMgrConnCreate(uint64_t id, JexTimerManager* timerMgr, bool isSecure,
                                         bool useFramer, JexCsConnMgr* owner, void* userData,
                                         const JexCsConnMgrCallbacks* callbacks,
                                         JexAllocator* allocator);
JexCsConnMgrConn* JexCsConnMgrConnAddRef(JexCsConnMgrConn* conn);
// True when this call freed the record.
bool JexCsConnMgrConnDestroy(JexCsConnMgrConn* conn);
// The owner's final stop; false when NULL or already Deleted. Never calls
// connClosed; afterwards no callback runs.
bool JexCsConnMgrConnDelete(JexCsConnMgrConn* conn);
// Outgoing connect; a failure leaves the connection Idle (before the
// transport connection) or Closed (after), with no callback.
bool JexCsConnMgrConnEstablish(JexCsConnMgrConn* conn, JexTransportPlugIn** transport,
                               JexTransportReceiver receiver, const JexString* address,
                               JexTime connectTimeout, JexTime autoCloseTime,
                               const JexString* authorityList, const JexString* caPem,
                               const JexString* certificate, const JexString* privateKey,
                               const JexString* privateKeyPassword, bool verifyHostName,
                               bool disableOldTls, const JexString* pskKey,
                               const JexString* pskIdentity, const JexString* pskHint,
                               int precedence, bool* establishedAtOnce);
bool JexCsConnMgrConnAccepted(JexCsConnMgrConn* conn, JexTransportConnection transportConnection,
                              JexTransportSocket* socket, JexTime autoCloseTime);
bool JexCsConnMgrConnEstablished(JexCsConnMgrConn* conn);
bool JexCsConnMgrConnClosed(JexCsConnMgrConn* conn, int reason);
// False unless Connecting or Open, or when the transport refuses.
bool JexCsConnMgrConnSendMsg(JexCsConnMgrConn* conn, const char* msg, JexSizeT length);
// Bytes from the transport. False (the connection then closes, with its
// connClosed) on a malformed or oversized stream.
bool JexCsConnMgrConnRecvMsg(JexCsConnMgrConn* conn, const char* data, JexSizeT length);
JexString* JexCsConnMgrConnGetLocalAddressStr(JexCsConnMgrConn* conn, JexString* out);
JexString* JexCsConnMgrConnGetRemoteAddressStr(JexCsConnMgrConn* conn, JexString* out);
X509* JexCsConnMgrConnGetPeerCertificate(JexCsConnMgrConn* conn, int* verifyResult);
void JexCsConnMgrConnSetUserData(JexCsConnMgrConn* conn, void* userData);
void JexCsConnMgrConnStopAutoClose(JexCsConnMgrConn* conn);
JexCsConnMgrConnState JexCsConnMgrConnGetState(JexCsConnMgrConn* conn);

// Internals.
bool JexCsConnMgrConnAbortTimerStart(JexCsConnMgrConn* conn, JexTime time);
JexTimer* JexCsConnMgrConnAbortTimerStop(JexCsConnMgrConn* conn);
bool JexCsConnMgrConnAutoCloseStart(JexCsConnMgrConn* conn, JexTime time);
JexTimer* JexCsConnMgrConnAutoCloseStop(JexCsConnMgrConn* conn);
void JexCsConnMgrConnCancelTimer(JexCsConnMgrConn* conn, JexTimer* timer);
void JexCsConnMgrConnAbortExpired(JexTimer* timer, void* conn);
void JexCsConnMgrConnAutoCloseExpired(JexTimer* timer, void* conn);
// Under the mutex: Closed, and what is to be stopped taken out.
void JexCsConnMgrConnClose(JexCsConnMgrConn* conn, JexTimer** abortTimer,
                           JexTimer** autoCloseTimer, JexTransportConnection* transportConnection,
                           JexTransportSocket** socket, JexTransportPlugIn*** transport);
void JexCsConnMgrConnStop(JexCsConnMgrConn* conn, JexTimer* abortTimer, JexTimer* autoCloseTimer,
                          JexTransportConnection transportConnection, JexTransportSocket* socket,
                          JexTransportPlugIn** transport);
void JexCsConnMgrConnFramerRecv(JexStreamFramer* framer, const uint8_t* payload, JexSizeT length,
                                bool complete, uint32_t reserved, void* conn);

#endif
