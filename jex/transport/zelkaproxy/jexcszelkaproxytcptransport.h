// The proxy-TCP transport: a transport plug-in whose outgoing connections
// reach any target through the service's media proxy. Each connection opens
// one connection of the lower transport to the proxy (TLS through an
// embedded TLS transport over the given one, or the given one itself), asks
// the proxy to open a TCP connection to the target (Open TCP, the target's
// address text), and, once the proxy answers that it is open, carries the
// bytes both ways as TCP Data messages, each one packet of the packet
// stream framer. Connections accepted on a listening socket of this
// transport are passed through untouched.
//
// The owner sees a new outgoing connection as pending ("connecting") and
// learns the outcome from its connect-complete call: success once the proxy
// has opened the target, failure with one of the status codes below (or the
// lower transport's) otherwise. Bytes sent before that are queued and go out
// in order right after the Open TCP request's answer. A stream from the
// proxy that breaks the framing, or a message the protocol does not allow,
// ends the connection with JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED.
//
// Threads. Lower events arrive on the lower transport's socket-timer loop;
// sends, shut-down and destruction come from the owner's threads. One lock
// per connection; it is released around every call into the owner's
// receiver, which may send on, or destroy, the connection (and destroy the
// socket) from inside the call: the destruction then completes when the
// running parse ends. A destruction asked for from another thread while a
// parse runs is deferred the same way.
//
// Addresses are texts "host:port" (an IPv6 host in brackets); a numeric one
// also carries its socket address. The text of a target is what goes to
// the proxy in Open TCP.
#ifndef JEX_TRANSPORT_ZELKAPROXY_JEXCSZELKAPROXYTCPTRANSPORT_H
#define JEX_TRANSPORT_ZELKAPROXY_JEXCSZELKAPROXYTCPTRANSPORT_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jexpacketstreamframer.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"

#define JEX_CSZELKAPROXYTCP_STATUS_FRAMER 0x3000001
#define JEX_CSZELKAPROXYTCP_STATUS_ALLOCATOR 0x3000002
#define JEX_CSZELKAPROXYTCP_STATUS_SEMAPHORE 0x3000003
#define JEX_CSZELKAPROXYTCP_STATUS_FOREIGN_ADDRESS 0x3000004
#define JEX_CSZELKAPROXYTCP_STATUS_INCOMPATIBLE 0x3000005
#define JEX_CSZELKAPROXYTCP_STATUS_ADDRESS_COPY 0x3000006
#define JEX_CSZELKAPROXYTCP_STATUS_REQUEST 0x3000007
#define JEX_CSZELKAPROXYTCP_STATUS_REFUSED 0x3000008
#define JEX_CSZELKAPROXYTCP_STATUS_UNEXPECTED 0x3000009
#define JEX_CSZELKAPROXYTCP_STATUS_TARGET_CLOSED 0x300000a

// Tunnel messages of this transport (jexcszelkaproxymessage.h has the rest).
#define ZELKAPROXY_MSG_TCP_OPENED 20010u
#define ZELKAPROXY_MSG_TCP_OPEN_FAILED 20011u
#define ZELKAPROXY_MSG_TCP_DATA_IN 20020u
#define ZELKAPROXY_MSG_TCP_CLOSED 20032u

// Connection states.
#define JEX_CSZELKAPROXYTCP_STATE_OPENING 0
#define JEX_CSZELKAPROXYTCP_STATE_REQUESTED 1
#define JEX_CSZELKAPROXYTCP_STATE_OPEN 2
#define JEX_CSZELKAPROXYTCP_STATE_CLOSED 3

struct JexCsZelkaProxyTcpTransport {
  JexTransportPlugIn* plugIn;  // first: points at transportTable
  JexTransportPlugIn transportTable;
  JexTransportSocketPlugIn socketTable;
  JexTransportConnectionPlugIn connectionTable;
  JexTransportReceiverPlugIn receiverTable;
  JexString addressType;  // "ZelkaProxyTCP" unless given
  JexString plugInName;   // "JexCsZelkaProxyTcp/<lower name>"
  JexTransportPlugIn** lowerTransport;  // the embedded TLS transport or the given one
  JexCsTlsTransport tls;                // constructed only when useTls
  bool useTls;
  bool hasCaList;
  bool useTls12Only;
  JexString caList;      // empty without one
  JexString cipherList;  // for the proxy without a CA list
  JexTransportAddress proxyAddress;  // an address of the lower transport
  JexAllocator* allocator;
};

// Plug-in data of this transport's addresses.
struct JexCsZelkaProxyTcpAddressData {
  JexTransportAddress proxyAddress;  // copy of the transport's
  JexTransportAddress lowerAddress;  // the target, or the lower socket's binding
  JexString text;
  JexAllocator* allocator;
};

struct JexCsZelkaProxyTcpSocket {
  JexTransportSocket base;  // first: the socket table
  JexTransportSocket* lower;
  JexTransportReceiverPlugIn* receiverTable;  // its address is the lower socket's receiver
  JexCsZelkaProxyTcpTransport* transport;
  JexTransportReceiver owner;  // given at start, cleared at stop
  int32_t delayedCount;        // connections whose destruction waits for a parse (atomic)
  bool destroyPending;         // destroy asked for while delayedCount > 0
  // The owner's hold (until destroy) plus one per deferred connection; the
  // record goes with the last (atomic).
  int32_t holds;
};

// A TCP Data message waiting for the tunnel to open.
struct JexCsZelkaProxyTcpQueued {
  JexCsZelkaProxyTcpQueued* next;
  JexDataBuffer message;
};

struct JexCsZelkaProxyTcpConnection {
  JexTransportConnectionPlugIn* plugIn;  // first: the connection table
  JexCsZelkaProxyTcpTransport* transport;
  JexCsZelkaProxyTcpSocket* socket;
  JexTransportAddress target;  // outgoing connections only
  bool tunnelled;              // false for accepted connections
  void* userData;              // the owner's
  JexCriticalSection lock;
  int32_t state;  // JEX_CSZELKAPROXYTCP_STATE_*
  JexTransportConnection lower;
  JexPacketStreamFramer framer;
  bool inFramer;
  JexThreadId framerThread;
  bool destroyDelayed;
  JexCsZelkaProxyTcpQueued* queueFirst;
  JexCsZelkaProxyTcpQueued* queueLast;
};

// addressType NULL: "ZelkaProxyTCP". caList NULL: the proxy's certificate
// is checked against the system's trust store. proxyAddress: "host:port".
// NULL (nothing logged) without storage, lower transport, proxy text or
// allocator; NULL (logged, nothing left built) on any other failure.
JexCsZelkaProxyTcpTransport* JexCsZelkaProxyTcpTransportConstruct(
    JexCsZelkaProxyTcpTransport* transport, const char* addressType,
    JexTransportPlugIn** lowerTransport, bool useTls, bool useTls12Only, const JexString* caList,
    const JexString* proxyAddress, JexAllocator* allocator);
// Sockets must have been destroyed before. NULL is ignored.
void JexCsZelkaProxyTcpTransportDestruct(JexCsZelkaProxyTcpTransport* transport);
inline JexTransportPlugIn** JexCsZelkaProxyTcpTransportGetPlugIn(
    JexCsZelkaProxyTcpTransport* transport) {
  return &transport->plugIn;
}

// Table slots.
JexTransportSocket* JexCsZelkaProxyTcpTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                            const JexTransportAddress* localAddress,
                                                            JexSocketStatus* status);
void JexCsZelkaProxyTcpTransportDestroySocket(JexTransportPlugIn** plugIn,
                                              JexTransportSocket* socket);
JexTransportAddress* JexCsZelkaProxyTcpTransportConstructAddressDefault(
    JexTransportPlugIn** plugIn, JexTransportAddress* address);
JexTransportAddress* JexCsZelkaProxyTcpTransportConstructAddressFromSocketAddress(
    JexTransportPlugIn** plugIn, JexTransportAddress* address,
    const JexSocketAddress* socketAddress);
JexTransportAddress* JexCsZelkaProxyTcpTransportConstructAddressFromString(
    JexTransportPlugIn** plugIn, JexTransportAddress* address, const char* text,
    JexSizeT length);
bool JexCsZelkaProxyTcpTransportCopyAddress(JexTransportPlugIn** plugIn,
                                            JexTransportAddress* destination,
                                            const JexTransportAddress* source,
                                            const void* sourcePrivateData);
void JexCsZelkaProxyTcpTransportFreeAddress(JexTransportPlugIn** plugIn,
                                            JexTransportAddress* address, void* privateData);
JexSizeT JexCsZelkaProxyTcpTransportAddressToString(JexTransportPlugIn** plugIn,
                                                    const JexTransportAddress* address,
                                                    char* buffer, JexSizeT size);
bool JexCsZelkaProxyTcpTransportSocketStart(JexTransportSocket* socket,
                                            JexTransportReceiver ownerReceiver,
                                            JexSocketStatus* status);
void JexCsZelkaProxyTcpTransportSocketStop(JexTransportSocket* socket);
JexTransportConnection JexCsZelkaProxyTcpTransportSocketCreateConnection(
    JexTransportSocket* socket, const JexTransportAddress* remoteAddress, void* userData,
    int32_t* pending, JexSocketStatus* status);
void JexCsZelkaProxyTcpTransportSocketDestroyConnection(JexTransportSocket* socket,
                                                        JexTransportConnection connection);
bool JexCsZelkaProxyTcpTransportSocketGetAddress(JexTransportSocket* socket,
                                                 JexTransportAddress* address);
void JexCsZelkaProxyTcpTransportConnectionShutDown(JexTransportConnection connection);
bool JexCsZelkaProxyTcpTransportConnectionSend(JexTransportConnection connection,
                                               const void* data, JexSizeT length);
bool JexCsZelkaProxyTcpTransportConnectionSendMsg(JexTransportConnection connection,
                                                  const JexSocketBuffer* buffers, JexSizeT count);
bool JexCsZelkaProxyTcpTransportConnectionGetLocalAddress(JexTransportConnection connection,
                                                          JexTransportAddress* address);
bool JexCsZelkaProxyTcpTransportConnectionGetRemoteAddress(JexTransportConnection connection,
                                                           JexTransportAddress* address);
// What the lower socket calls.
void* JexCsZelkaProxyReceiverNewConnection(JexTransportReceiver receiver,
                                           JexTransportSocket* lowerSocket,
                                           JexTransportConnection lowerConnection,
                                           JexTransportPlugIn** plugIn);
// Called by the framer once per complete message, with the connection lock.
void JexCsZelkaProxyTcpTransportFramerRecv(JexStreamFramer* framer, const uint8_t* message,
                                           JexSizeT length, bool complete, uint32_t reserved,
                                           void* connection);

#endif
