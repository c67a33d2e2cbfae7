// ZelkaTransport: the one network stack every API object of the process
// shares.
//
// Model. The ZelkaClientDependent module builds one transport when the
// library starts (ZelkaClientGetSharedTransport hands out its handle) and
// releases it at the last stop. It owns the socket-timer loops ("Sockets-%u"),
// a timer manager with its own lanes ("ZelkaTransportTimer-%u"), the TCP,
// UDP, TLS-over-TCP and XMPP-over-WebSocket transports registered with the
// process-wide transport manager, and, made on demand and kept until the
// transport goes, one transport set per XMPP agent and per TURN server.
//
// Threads. Network input and output runs on the socket loops; transport
// timers on the timer lanes. Agent and TURN sets are only added, each map
// under its own lock. Web-proxy discovery blocks its caller (never a socket
// loop) for at most the discovery bound, 20 s unless a test changes it, and
// then goes direct. The web-proxy settings are guarded by the proxy lock.
//
// Locks, in this order: TURN lock or agent lock, then the proxy lock; the
// proxy lock is a leaf. No lock is held while a transport calls out.
#ifndef JEX_ZELKACLIENT_CORE_ZELKATRANSPORT_H
#define JEX_ZELKACLIENT_CORE_ZELKATRANSPORT_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/webproxy/jexcswebproxytransport.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxyudptransport.h"
#include "jex/http/jexwebsockettransport.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/transport/jexudptransport.h"
#include "jex/turn/jexturntransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexuri.h"
#include "jex/web/jexwebproxyresolver.h"

struct ZelkaTransport;

// The default bound of a web-proxy discovery.
#define ZELKA_TRANSPORT_DISCOVERY_TIMEOUT ((JexTime)20000000000LL)

// TLS settings a user keeps for its TLS connections. A plain value owned by
// its holder; all six texts use the record's allocator.
struct ZelkaTransportTlsInfo {
  JexAllocator* allocator;
  uint8_t remoteCertificateRequired;  // 1 at construction
  uint8_t verifyHostName;             // 1 at construction: the host-name check is turned on
  JexString certificate;
  JexString privateKey;
  JexString privateKeyPassword;
  JexString caFilePath;     // handed to the TLS layer as its authority list
  JexString caExtra;        // kept for the user; no transport operation reads it
  JexString caFileContent;  // PEM text handed to the TLS layer as its CA text
};

// Puts TLS settings on a TLS transport address; false makes the builder
// destruct the address and fail. serverName may be null.
typedef bool (*ZelkaTransportTlsCallback)(JexSharedVoidPtr* transport,
                                          JexTransportAddress* address,
                                          const ZelkaTransportTlsInfo* info,
                                          const JexString* serverName, uint8_t flag,
                                          void* userData);

// The transports made for one agent or TURN server (or found by a
// discovery): each null when not used; the set owns all three.
struct ZelkaTransportSet {
  JexTransportPlugIn** transport;  // the WebSocket or TURN transport; null in a discovery result
  JexCsTlsTransport* tlsOverProxy;
  JexCsWebProxyTransport* webProxy;
  JexAllocator* allocator;
  // what transport points into, so that the set can free it
  JexWsTransport* websocket;
  JexTurnUdpTransport* turn;
};

// One entry of the agent or TURN map.
struct ZelkaTransportEntry {
  ZelkaTransportEntry* next;
  JexString key;
  ZelkaTransportSet set;
};

struct ZelkaTransport {
  bool constructed;  // set last by a successful construction
  JexAllocator* allocator;
  JexTransportManager* manager;
  uint32_t socketLoopCount;
  JexSocketTimerLoop* socketLoops;
  JexSocketEngine** loopEngines;
  JexTimerManager timerManager;
  JexTimerManager* timers;  // the timer manager as the transports take it
  // The DTLS-SRTP plug-in the media sessions protect their connections
  // with (its handshake timers on timerManager); null when it cannot be made.
  struct DtlsSrtpPlugIn* mediaCrypto;
  JexTcpTransport tcp;
  JexUdpTransport udp;
  JexCsTlsTransport* tlsPointer;
  JexWsTransport* websocketPointer;
  ZelkaTransportTlsCallback tlsCallback;
  void* tlsCallbackUserData;
  JexCsTlsTransport tls;
  JexWsTransport websocket;
  JexCriticalSection agentLock;
  ZelkaTransportEntry* agents;  // key: scheme "://" host ":" port
  JexCriticalSection turnLock;
  ZelkaTransportEntry* turns;  // key: the configuration text
  JexCriticalSection proxyLock;
  JexString webProxyAddress;
  int32_t webProxyPort;
  JexString webProxyUserName;
  JexString webProxyPassword;
  bool webProxyDiscovery;  // true after construction
  JexWebProxySource* discoverySource;  // null: the platform's source
  JexTime discoveryTimeout;
  JexWebProxyResolver* resolver;  // made by the first discovery, under the proxy lock
  uint8_t registered;             // which of TCP, UDP, TLS, WebSocket (bits 0-3) this registered
};

// The module table: SrtpPlugIn, JexCsTls, JexWeb, JexTurn.
bool ZelkaTransportInitialize(void);
void ZelkaTransportUninitialize(void);

// Builds the transport into handle; null (everything undone, handle empty)
// on failure. The handle's deleter destructs and frees it.
JexSharedVoidPtr* ZelkaTransportConstruct(JexSharedVoidPtr* handle, uint32_t socketLoopCount,
                                          uint32_t timerThreadCount, JexAllocator* allocator);
// The object behind a handle; null for an empty handle.
ZelkaTransport* ZelkaTransportGet(const JexSharedVoidPtr* handle);

JexTransportPlugIn** ZelkaTransportGetTcpTransport(JexSharedVoidPtr* handle);
JexTransportPlugIn** ZelkaTransportGetUdpTransport(JexSharedVoidPtr* handle);
JexCsTlsTransport* ZelkaTransportGetTlsTransport(JexSharedVoidPtr* handle);
JexTimerManager* ZelkaTransportGetTimerManager(JexSharedVoidPtr* handle);
uint64_t ZelkaTransportGetTcpBytesSent(JexSharedVoidPtr* handle);
uint64_t ZelkaTransportGetTcpBytesReceived(JexSharedVoidPtr* handle);
uint64_t ZelkaTransportGetUdpBytesSent(JexSharedVoidPtr* handle);
uint64_t ZelkaTransportGetUdpBytesReceived(JexSharedVoidPtr* handle);
// The authorities of the system bundle as PEM text, read once; count gets
// the number of certificates. Null (count 0) when the bundle is missing.
const char* ZelkaTransportGetBuiltInCaCertificates(uint32_t* count);
// The bundle read by ZelkaTransportGetBuiltInCaCertificates; for tests,
// before the first call.
void ZelkaTransportSetCaBundlePath(const char* path);

// Local addresses. The plug-in defaults to TLS with settings, else TCP.
// Null (the address destructed) when the plug-in or the TLS callback
// refuses ("Failed TLS Transport Callback").
JexTransportAddress* ZelkaTransportBuildLocalTransportAddress(JexSharedVoidPtr* handle,
                                                             JexTransportAddress* address,
                                                             JexTransportPlugIn** plugIn,
                                                             const ZelkaTransportTlsInfo* info,
                                                             uint8_t flag);
// The same on the TLS plug-in, stored as the local address of a TURN-side
// socket object; returns the data or null.
JexTurnAddressData* ZelkaTransportApplyLocalTransportAddress(JexSharedVoidPtr* handle,
                                                             JexTurnAddressData* data,
                                                             const ZelkaTransportTlsInfo* info,
                                                             uint8_t flag);
// Stores a copy of lower in a WebSocket address; null when it fails.
JexTransportAddress* ZelkaTransportSetWebSocketLowerAddress(JexTransportAddress* address,
                                                           const JexTransportAddress* lower);

// TLS settings record; the setters return the field or null when the copy
// fails (the record keeps its other fields).
ZelkaTransportTlsInfo* ZelkaTransportTlsInfoConstruct(ZelkaTransportTlsInfo* info,
                                                      JexAllocator* allocator);
void ZelkaTransportTlsInfoDestruct(ZelkaTransportTlsInfo* info);
JexString* ZelkaTransportTlsInfoSetCaFileContent(ZelkaTransportTlsInfo* info, const char* text);
JexString* ZelkaTransportTlsInfoSetCaExtra(ZelkaTransportTlsInfo* info, const char* text);
JexString* ZelkaTransportTlsInfoSetCaFilePath(ZelkaTransportTlsInfo* info, const char* text);
void ZelkaTransportTlsInfoSetVerifyHostName(ZelkaTransportTlsInfo* info, uint8_t on);
void ZelkaTransportTlsInfoSetRemoteCertificateRequired(ZelkaTransportTlsInfo* info, uint8_t on);
// Copies the texts of info onto a TLS address and, when asked, turns on its
// host-name check; false when the address carries no TLS data.
bool ZelkaTransportDefaultTlsCallback(JexSharedVoidPtr* transport, JexTransportAddress* address,
                                      const ZelkaTransportTlsInfo* info,
                                      const JexString* serverName, uint8_t flag, void* userData);

// Address builders on the TCP or (useTls) TLS plug-in. ip: the family (2
// IPv4, 23 IPv6) followed by 16 address bytes. Null, with nothing to
// destruct, on failure. A TLS address from an IP without a certificate in
// info is built for the TLS plug-in alone, in active mode, with no socket
// address.
JexTransportAddress* ZelkaTransportBuildIpTransportAddress(JexSharedVoidPtr* handle,
                                                          JexTransportAddress* address,
                                                          const uint8_t* ip, uint16_t port,
                                                          uint8_t useTls,
                                                          const ZelkaTransportTlsInfo* info,
                                                          uint8_t flag);
JexTransportAddress* ZelkaTransportBuildIpv4AnyTransportAddress(
    JexSharedVoidPtr* handle, JexTransportAddress* address, uint16_t port, uint8_t useTls,
    const ZelkaTransportTlsInfo* info, uint8_t flag);
JexTransportAddress* ZelkaTransportBuildIpv6AnyTransportAddress(
    JexSharedVoidPtr* handle, JexTransportAddress* address, uint16_t port, uint8_t useTls,
    const ZelkaTransportTlsInfo* info, uint8_t flag);
JexTransportAddress* ZelkaTransportBuildNamedTransportAddress(
    JexSharedVoidPtr* handle, JexTransportAddress* address, const JexString* serverName,
    const JexString* text, uint8_t useTls, const ZelkaTransportTlsInfo* info, uint8_t flag);

// Web proxy. Address and port clear the discovery flag.
void ZelkaTransportSetWebProxyAddress(JexSharedVoidPtr* handle, const char* address,
                                      uint16_t port);
void ZelkaTransportSetWebProxyCredentials(JexSharedVoidPtr* handle, const char* userName,
                                          const char* password);
void ZelkaTransportSetWebProxyDiscovery(JexSharedVoidPtr* handle, bool on);
// Tests: the settings source of discoveries (null: the platform's) and the
// bound of one discovery; before the first discovery.
void ZelkaTransportSetWebProxyDiscoverySource(JexSharedVoidPtr* handle, JexWebProxySource* source,
                                              JexTime timeout);
// The proxy transports for reaching uri: an empty set to go direct (no URI,
// no proxy found, discovery failing or not answering within the bound), null
// when the proxy wants credentials that are missing or a transport cannot
// be built.
ZelkaTransportSet* ZelkaTransportDiscoverWebProxy(ZelkaTransportSet* set, JexSharedVoidPtr* handle,
                                                  const JexUri* uri, JexAllocator* allocator);
// Destructs the transports of a set (top first) and clears it.
void ZelkaTransportSetDestruct(ZelkaTransportSet* set);

// Agents: one WebSocket transport per scheme, host and port.
void ZelkaTransportAddXmppAgent(JexSharedVoidPtr* handle, const JexUri* agent);
const ZelkaTransportSet* ZelkaTransportGetXmppAgentTransport(JexSharedVoidPtr* handle,
                                                             const JexUri* agent);
// TURN servers: one TURN transport per configuration text
// ("turn:host:port?transport=udp&ip=...&usr=...&pwd=...").
void ZelkaTransportAddTurnServer(JexSharedVoidPtr* handle, const char* configuration);
JexTransportPlugIn** ZelkaTransportGetTurnTransport(JexSharedVoidPtr* handle,
                                                    const char* configuration);
// Whether the text parses as a TURN configuration (at most 4096 bytes; the
// values of "ip", "transport", "usr" and "pwd" percent-decoded). False is
// logged without the text, which may hold credentials.
bool ZelkaTransportIsTurnConfiguration(const char* configuration, JexAllocator* allocator);
// A TURN transport for a configuration text over lower (null: TLS for
// "turns", TCP for transport=tcp, else UDP); the caller owns the result
// (ZelkaTransportDestroyTurnTransport). Null (logged) on failure.
JexTurnUdpTransport* ZelkaTransportCreateTurnTransport(JexSharedVoidPtr* handle,
                                                       const char* configuration,
                                                       JexTransportPlugIn** lower);
void ZelkaTransportDestroyTurnTransport(JexTurnUdpTransport* turn, JexAllocator* allocator);

// Media-proxy transports named "UDP" to host:port; null on failure. The
// destroy functions ignore null.
JexCsZelkaProxyUdpTransport* ZelkaTransportCreateProxyUdpTransport(
    JexSharedVoidPtr* handle, const char* host, uint16_t port, bool useTls, bool tls12Only,
    JexTransportPlugIn** lower, JexAllocator* allocator);
void ZelkaTransportDestroyProxyUdpTransport(JexCsZelkaProxyUdpTransport* transport,
                                            JexAllocator* allocator);
JexCsWebProxyTransport* ZelkaTransportCreateWebProxyTransport(const char* host, uint16_t port,
                                                              JexTransportPlugIn** lower,
                                                              bool useTls, bool tls12Only,
                                                              const char* credentials,
                                                              JexAllocator* allocator);
void ZelkaTransportDestroyWebProxyTransport(JexCsWebProxyTransport* transport,
                                            JexAllocator* allocator);

#endif
