// The proxy-UDP transport: a transport plug-in whose UDP sockets carry their
// datagrams through the service's media proxy. Each socket holds one stream
// connection to the proxy (TLS through an embedded TLS transport over the
// given lower transport, or a plain lower connection) on which it asks the
// proxy for a UDP port (Create UDP) and then exchanges UDP Data messages,
// one per datagram, as packets of the packet stream framer.
//
// CreateSocket blocks the calling thread until the proxy has answered
// Create UDP, at most 15 s; it must not be called on the thread that
// delivers the connection transport's events. GetLocalAddress then gives
// the address the proxy assigned. A ping every second watches the
// connection; an unanswered or slow ping opens a replacement connection
// and moves the proxy's port to it (Replace UDP) without the owner seeing
// it. Sends fail quietly while the socket is not open.
//
// Address texts are "host:port"; the port is always the number after the
// last ":", so bracketed IPv6 hosts ("[::1]:5000") work too.
//
// Threads. Events arrive on the connection transport's socket-timer loop
// and on the timer manager's thread. Each socket has one recursive lock,
// released around calls into the upper receiver and around destroying
// lower connections and sockets. The upper receiver may destroy the socket
// from ProcessPacket; the destruction then happens after the running parse,
// and the lower connection delivering the packet (with its socket) is
// destroyed on the timer thread once that callback has returned. The
// transport's destruction waits for such destructions.
#ifndef JEX_TRANSPORT_ZELKAPROXY_JEXCSZELKAPROXYUDPTRANSPORT_H
#define JEX_TRANSPORT_ZELKAPROXY_JEXCSZELKAPROXYUDPTRANSPORT_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexpacketstreamframer.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"

#define JEX_CSZELKAPROXY_STATUS_RESOURCE 0x2000001
#define JEX_CSZELKAPROXY_STATUS_ALLOCATOR 0x2000002
#define JEX_CSZELKAPROXY_STATUS_SEMAPHORE 0x2000003
#define JEX_CSZELKAPROXY_STATUS_FOREIGN_ADDRESS 0x2000004
#define JEX_CSZELKAPROXY_STATUS_ADDRESS 0x2000005
#define JEX_CSZELKAPROXY_STATUS_SEND 0x2000006
#define JEX_CSZELKAPROXY_STATUS_SOCKET_FAILED 0x2000007
#define JEX_CSZELKAPROXY_STATUS_REFUSED 0x2000008
#define JEX_CSZELKAPROXY_STATUS_UNEXPECTED 0x2000009
#define JEX_CSZELKAPROXY_STATUS_END_OF_RANGE 0x200000a
#define JEX_CSZELKAPROXY_STATUS_TLS_INFO 0x200000b
#define JEX_CSZELKAPROXY_STATUS_CREATE_FAILED 0x200000c

// Socket states.
#define JEX_CSZELKAPROXY_STATE_OPENING 0
#define JEX_CSZELKAPROXY_STATE_CREATE_SENT 1
#define JEX_CSZELKAPROXY_STATE_OPEN 2
#define JEX_CSZELKAPROXY_STATE_FAILED 3

// Ping states.
#define JEX_CSZELKAPROXY_PING_NONE 0
#define JEX_CSZELKAPROXY_PING_OUTSTANDING 1
#define JEX_CSZELKAPROXY_PING_ANSWERED 2
#define JEX_CSZELKAPROXY_PING_REPLACE 3

struct JexCsZelkaProxyUdpTransport {
  JexTransportPlugIn* plugIn;  // first: points at transportTable
  JexTransportPlugIn transportTable;
  JexTransportSocketPlugIn socketTable;
  JexTransportConnectionPlugIn connectionTable;
  JexTransportReceiverPlugIn receiverTable;
  JexString addressType;
  JexString plugInName;
  JexTransportPlugIn** connectionTransport;  // the embedded TLS transport or the lower one
  JexTransportPlugIn** lowerTransport;
  JexCsTlsTransport tls;  // constructed only when useTls
  bool useTls;
  bool caListGiven;
  bool tls12Only;
  JexString caList;
  JexString cipherList;
  JexTransportAddress proxyAddress;  // an address of the connection transport
  JexTimerManager* timerManager;     // not owned
  JexAllocator* allocator;
  // Destructions of lower connections and sockets handed to the timer
  // thread because they were asked for inside one of their own callbacks.
  JexCriticalSection deferredLock;
  struct JexCsZelkaProxyDeferredDestroy* deferred;
};

// Plug-in data of this transport's addresses.
struct JexCsZelkaProxyAddressData {
  JexString text;  // "host:port"
  JexAllocator* allocator;
};

// What a proxy-UDP socket registers as receiver with its lower sockets.
struct JexCsZelkaProxyReceiverHandOff {
  JexTransportReceiverPlugIn* table;  // first: the transport's receiver table
  JexTimerManager* timerManager;
  JexAllocator* allocator;
};

struct JexCsZelkaProxyUdpSocket {
  JexTransportSocket base;  // first: the socket table
  JexCsZelkaProxyUdpTransport* transport;
  JexTransportAddress localAddress;
  JexTransportPlugIn** connectionTransport;
  JexCsZelkaProxyReceiverHandOff handOff;
  JexCriticalSection lock;
  JexSemaphore creation;
  int32_t state;
  JexSocketStatus status;
  int32_t pingState;
  uint32_t pingSequence;
  JexTime pingSentTime;
  JexTime lastRoundTrip;
  JexTimer* pingTimer;
  JexTransportReceiver upper;
  JexTransportSocket* currentSocket;
  JexTransportConnection currentConnection;
  JexTransportSocket* replacementSocket;
  JexTransportConnection replacementConnection;
  JexTransportSocket* replacedSocket;
  JexTransportConnection replacedConnection;
  JexTime replacementStartTime;
  JexString assignedAddress;
  bool assignedAddressSet;
  JexPacketStreamFramer framer;
  bool framerExists;
  bool framerInUse;
  JexThreadId framerThread;
  bool switchRequested;
  bool destroyRequested;
  // A deferred destruction of this socket's lower pairs still under way
  // (transport's deferredLock): the socket's memory goes after it.
  struct JexCsZelkaProxyDeferredDestroy* pendingDestroy;
  JexAllocator* allocator;
};

struct JexCsZelkaProxyUdpConnection {
  JexTransportConnectionPlugIn* plugIn;  // first: the connection table
  JexCsZelkaProxyUdpTransport* transport;
  JexCsZelkaProxyUdpSocket* socket;
  JexTransportAddress destination;  // an address of this transport
  void* applicationData;
  JexAllocator* allocator;
};

// Module JexCsZelkaProxy: JexUtils, JexOs, JexTransport, JexCsUtils and the
// "JexCsZelkaProxy" log category.
bool JexCsZelkaProxyInitialize(void);
void JexCsZelkaProxyUninitialize(void);
JexLogCategory JexCsZelkaProxyGetLogCategory(void);

// addressType null: "ZelkaProxyUDP". caList null: the proxy certificate is
// verified against the system's trust store. proxyAddress: "host:port".
// Null (logged, nothing left built) on failure.
JexCsZelkaProxyUdpTransport* JexCsZelkaProxyUdpTransportConstruct(
    JexCsZelkaProxyUdpTransport* transport, const char* addressType, JexTransportPlugIn** lower,
    bool useTls, bool tls12Only, const JexString* caList, const JexString* proxyAddress,
    JexTimerManager* timerManager, JexAllocator* allocator);
// Sockets must have been destroyed before. Null is ignored.
void JexCsZelkaProxyUdpTransportDestruct(JexCsZelkaProxyUdpTransport* transport);
inline JexTransportPlugIn** JexCsZelkaProxyUdpTransportGetPlugIn(
    JexCsZelkaProxyUdpTransport* transport) {
  return &transport->plugIn;
}

// Address-text helpers. The port after the last ":" (0 when there is none
// or it is not a number of 1..65535 digits' worth up to 65535).
uint16_t ZelkaProxyUdpTransportGetPortNum(const char* text, JexSizeT length);
// "<host of text>:<port>", the host being the text before its last ":".
// False when the string cannot grow.
bool ZelkaProxyUdpTransportConstructNewAddress(JexString* result, const char* text, JexSizeT length,
                                               uint16_t port);

// Table slots.
JexTransportSocket* JexCsZelkaProxyUdpTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                            const JexTransportAddress* localAddress,
                                                            JexSocketStatus* status);
bool JexCsZelkaProxyUdpTransportCreateSocketPair(
    JexTransportPlugIn** plugIn, const JexTransportAddress* address1,
    const JexTransportAddress* address2, JexTransportSocket** socket1, JexTransportSocket** socket2,
    JexSocketStatus* status1, JexSocketStatus* status2);
void JexCsZelkaProxyUdpTransportDestroySocket(JexTransportPlugIn** plugIn,
                                              JexTransportSocket* socket);
bool JexCsZelkaProxyUdpTransportSocketStart(JexTransportSocket* socket,
                                            JexTransportReceiver receiver, JexSocketStatus* status);
void JexCsZelkaProxyUdpTransportSocketStop(JexTransportSocket* socket);
JexTransportConnection JexCsZelkaProxyUdpTransportSocketCreateConnection(
    JexTransportSocket* socket, const JexTransportAddress* destination, void* applicationData,
    int32_t* established, JexSocketStatus* status);
void JexCsZelkaProxyUdpTransportSocketDestroyConnection(JexTransportSocket* socket,
                                                        JexTransportConnection connection);
bool JexCsZelkaProxyUdpTransportSocketGetLocalAddress(JexTransportSocket* socket,
                                                      JexTransportAddress* address);
bool JexCsZelkaProxyUdpTransportConnectionSend(JexTransportConnection connection, const void* bytes,
                                               JexSizeT length);
bool JexCsZelkaProxyUdpTransportConnectionSendMsg(JexTransportConnection connection,
                                                  const JexSocketBuffer* buffers, JexSizeT count);

// Internals, visible for tests.
// Applies a ping response with the given sequence at the current monotonic
// time (the socket lock must be held).
void JexCsZelkaProxyUdpTransportSocketPingResponse(JexCsZelkaProxyUdpSocket* socket,
                                                   uint32_t sequence);

#endif
