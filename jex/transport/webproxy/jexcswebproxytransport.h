// The web-proxy transport: a transport plug-in that reaches any destination
// through an HTTP proxy. Each connection is a connection of the base
// transport (the lower transport, or TLS over it) to the proxy server, on
// which an HTTP CONNECT for the destination is sent; the proxy's
// authentication challenges (Basic, NTLM, Negotiate) are answered, and once
// the proxy answers 200 the connection carries the owner's bytes.
//
// Lifecycle. The caller provides the transport's storage and constructs it
// over a lower transport (not owned, must outlive it). Sockets and
// connections must be destroyed before the transport.
//
// Time-out. A proxy that accepts the connection and never answers would
// leave the connection waiting for ever; with a timer manager set by
// JexCsWebProxyTransportSetConnectTimeout a connection whose tunnel is not
// up within the time-out fails with JEX_CSWEBPROXY_STATUS_RECEIVE.
//
// Credentials. The auth-info text ("[domain\]user:password") and every
// Proxy-Authorization value stay out of the log.
//
// Threads. Callbacks arrive on the base transport's threads (and on the
// timer manager's thread for a time-out); each connection has its own lock,
// which is left before the owner is called.
#ifndef JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYTRANSPORT_H
#define JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYTRANSPORT_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/webproxy/jexcswebproxynegotiate.h"
#include "jex/transport/webproxy/jexcswebproxyprotocol.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"

// Connection states.
#define JEX_CSWEBPROXY_STATE_CONNECTING 0
#define JEX_CSWEBPROXY_STATE_CONNECT_SENT 1
#define JEX_CSWEBPROXY_STATE_THROUGH 2
#define JEX_CSWEBPROXY_STATE_CLOSED 3

// The default time a connection may wait for its tunnel (with a timer manager).
#define JEX_CSWEBPROXY_DEFAULT_CONNECT_TIMEOUT 30000000000LL

struct JexCsWebProxyTransport {
  JexTransportPlugIn* plugIn;  // first: points at transportTable
  JexTransportPlugIn transportTable;
  JexTransportSocketPlugIn socketTable;
  JexTransportConnectionPlugIn connectionTable;
  JexTransportReceiverPlugIn receiverTable;
  JexString addressKind;
  JexString plugInName;
  JexTransportPlugIn** base;
  JexCsTlsTransport tls;  // the base when useTls
  bool useTls;
  bool hasCaMaterial;
  bool tls12Only;
  JexString caList;
  JexString caText;
  JexString cipherList;
  JexString proxyText;
  JexTransportAddress proxyAddress;  // on the base transport
  uint32_t offered;                  // JEX_CSWEBPROXY_OFFER_* bits
  int32_t lastGoodScheme;            // 0 before any tunnel, else JEX_CSWEBPROXY_SCHEME_*
  bool hasCredentials;
  JexString domain;
  JexString user;
  JexString password;
  JexString authInfo;
  JexTimerManager* timerManager;  // null: no time-out
  JexTime connectTimeout;
  JexAllocator* allocator;
};

// The plug-in data of every address of the transport.
struct JexCsWebProxyAddressData {
  JexTransportAddress proxyAddress;
  JexTransportAddress destination;  // on the base transport, valid when built
  bool built;
  JexString destinationText;  // "host:port" as written in the CONNECT line
  JexAllocator* allocator;
};

struct JexCsWebProxySocket;

// What a web-proxy socket registers as receiver with its base socket.
struct JexCsWebProxyReceiverHandOff {
  JexTransportReceiverPlugIn* table;  // first: the transport's receiver table
  JexCsWebProxySocket* socket;
};

struct JexCsWebProxySocket {
  JexTransportSocket base;  // first: the socket table and the start event
  JexTransportSocket* baseSocket;
  JexCsWebProxyReceiverHandOff handOff;
  JexTransportReceiver owner;
  JexCsWebProxyTransport* transport;
};

// A message sent before the tunnel was up; bytes follow the header.
struct JexCsWebProxyQueuedMessage {
  JexCsWebProxyQueuedMessage* next;
  JexSizeT length;
};

struct JexCsWebProxyConnection {
  JexTransportConnectionPlugIn* plugIn;  // first: the connection table
  JexCsWebProxyTransport* transport;
  JexCsWebProxySocket* socket;
  JexTransportAddress remote;  // outgoing connections only
  bool hasRemote;
  void* userData;
  JexCriticalSection lock;
  int32_t state;
  int32_t scheme;
  JexTransportConnection lower;
  JexCsWebProxyNegotiateSession negotiate;
  bool hasNegotiate;
  JexCsWebProxyResponseScanner scanner;
  JexString challenge;
  bool hasChallenge;
  JexCsWebProxyQueuedMessage* queueFirst;
  JexCsWebProxyQueuedMessage* queueLast;
  JexTimer timer;
  bool hasTimer;
  JexAllocator* allocator;
};

extern "C" {

// Null (logged, nothing left built) on failure. addressKind null gives
// "WebProxy"; caList, caText and authInfo may be null or empty.
JexCsWebProxyTransport* JexCsWebProxyTransportConstruct(
    JexCsWebProxyTransport* transport, const char* addressKind, JexTransportPlugIn** lowerTransport,
    bool useTls, bool tls12Only, const char* caList, const char* caText, const char* proxyAddress,
    const char* authInfo, JexAllocator* allocator);
void JexCsWebProxyTransportDestruct(JexCsWebProxyTransport* transport);
inline JexTransportPlugIn** JexCsWebProxyTransportGetPlugIn(JexCsWebProxyTransport* transport) {
  return &transport->plugIn;
}
// Bounds the wait for the proxy's answer on connections made from now on:
// timeout ns (> 0) on timers of manager; a null manager turns it off.
void JexCsWebProxyTransportSetConnectTimeout(JexCsWebProxyTransport* transport,
                                             JexTimerManager* manager, JexTime timeout);

// Connects c (anew) to the proxy server; *status on failure.
bool JexCsWebProxyTransportConnectionConnect(JexCsWebProxyConnection* c, JexSocketStatus* status);
// Sends the CONNECT request for the connection's current scheme (lock held).
bool JexCsWebProxyTransportSendConnectRequest(JexCsWebProxyConnection* c, JexSocketStatus* status);

// Receiver slots given to the base socket.
void* JexCsWebProxyReceiverNewConnection(JexTransportReceiver receiver, JexTransportSocket* socket,
                                         JexTransportConnection connection,
                                         JexTransportPlugIn** plugIn);
void JexCsWebProxyReceiverProcessData(JexTransportReceiver receiver,
                                      JexTransportConnection connection, void* userData,
                                      const uint8_t* bytes, JexSizeT length, bool complete,
                                      const JexSocketPacketInfo* packetInfo);
}

#endif
