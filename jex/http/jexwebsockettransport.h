// The WebSocket transport: a transport plug-in whose connections are
// WebSocket connections (jexwebsocket.h) over a lower stream plug-in (TCP,
// TLS or a web-proxy transport), so that a stream protocol such as XMPP runs
// over "ws" and "wss" without knowing WebSocket.
//
// Lifecycle. The caller provides the storage and builds the transport over a
// lower transport that must outlive it; registering it with the transport
// manager under its type name ("WS" short kind, "WS/<lower name>" name) is
// the caller's business. An address of this transport carries the URI text
// (made with the from-name operation) and may decide the lower address, the
// sub-protocol and the text flag; what it leaves open comes from the socket,
// and what the socket leaves open from the transport. A socket owns one
// WebSocket client; every connection is one WebSocket connection opened with
// the sub-protocol, which a connection must have.
//
// Data. A send is one message in one final frame (text frames when the text
// flag is set, binary otherwise); a gather send is one message in one frame
// per buffer. Received messages reach the receiver's ProcessData piece by
// piece, with complete set on the last piece of a message.
//
// Threads. Receiver callbacks come from the lower transport's socket-timer
// loop. DestroyConnection waits for callbacks of that connection running on
// other threads; called from inside one of them on the same thread, it
// closes at once and the memory goes when that callback returns.
#ifndef JEX_HTTP_JEXWEBSOCKETTRANSPORT_H
#define JEX_HTTP_JEXWEBSOCKETTRANSPORT_H

#include "jex/http/jexwebsocket.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"

struct JexWsTransport {
  JexTransportPlugIn* plugIn;               // first: the WebSocket transport table
  JexTransportPlugIn** lower;               // not owned
  JexString typeName;                       // "WS/" and the lower transport's name
  JexTransportAddress defaultLocalAddress;  // of the lower transport
  JexString subProtocol;                    // default sub-protocol
  bool hasSubProtocol;
  uint8_t text;  // default: text messages when set, binary otherwise
  JexAllocator* allocator;
};

// The plug-in data of a WebSocket transport address (owned by the address).
// A "given" flag means the address decides that item, the value or its
// absence; otherwise the socket's or the transport's default applies.
struct JexWsTransportAddressData {
  JexString uri;                     // "wss://host:443/ws-xmpp"
  JexTransportAddress lowerAddress;  // valid when hasLowerAddress
  JexString subProtocol;             // valid when hasSubProtocol
  uint8_t text;
  uint8_t hasLowerAddress;
  uint8_t hasSubProtocol;
  uint8_t lowerAddressGiven;
  uint8_t subProtocolGiven;
  uint8_t textGiven;
  JexAllocator* allocator;
};

struct JexWsTransportSocket {
  JexTransportSocket base;  // first: the WebSocket socket table
  JexWebsocketClient client;
  JexTransportReceiver upper;  // null until started
  JexString subProtocol;
  JexAllocator* allocator;
  bool hasSubProtocol;
  uint8_t text;
};

struct JexWsTransportConnection {
  JexTransportConnectionPlugIn* plugIn;  // first: the WebSocket connection table
  JexSharedPtr websocket;                // JexWebsocketConnection
  JexWsTransportSocket* socket;
  uint8_t text;
  void* userData;  // the upper user data
  JexCriticalSection lock;
  JexSemaphore busy;  // one token, held while callbacks run
  uint32_t busyCount;
  JexThreadId busyThread;
  bool busyThreadValid;
  bool closed;
  bool destroyPending;
  JexAllocator* allocator;  // the socket's; the memory may outlive the socket
};

// Null (logged, nothing left built) when the name, the default local address
// or the sub-protocol cannot be made; null without storage or lower transport.
JexWsTransport* JexWsTransportConstruct(JexWsTransport* transport, JexTransportPlugIn** lower,
                                        const JexTransportAddress* localAddress,
                                        const char* subProtocol, bool text,
                                        JexAllocator* allocator);
void JexWsTransportDestruct(JexWsTransport* transport);
inline JexTransportPlugIn** JexWsTransportGetPlugIn(JexWsTransport* transport) {
  return &transport->plugIn;
}

// The address decides the lower address: a copy of lower, or none when
// lower is null. False (the data unchanged) when the copy fails.
bool JexWsTransportAddressSetTransportAddress(JexWsTransportAddressData* data,
                                              const JexTransportAddress* lower);
// The address decides the sub-protocol (null: none) and the text flag.
bool JexWsTransportAddressSetSubProtocol(JexWsTransportAddressData* data, const char* subProtocol);
void JexWsTransportAddressSetText(JexWsTransportAddressData* data, bool text);
// The data of an address of this plug-in; null when it has none.
JexWsTransportAddressData* JexWsTransportAddressGetData(const JexTransportAddress* address);

#endif
