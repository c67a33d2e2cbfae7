// JexPortalHttpClient: the portal session's blocking HTTP client. It wraps
// the framework's asynchronous HTTP client and turns one request into a
// call that returns a result code within 30 s, over plain TCP, TLS, an HTTP
// CONNECT web proxy, or TLS through a web proxy.
//
// Lifecycle and threads. The owner (a portal session, or the caller of a
// request made without a session) constructs the client, configures it with
// SetSecure, SetWebProxy and SetCertificateAuthority, sends requests from
// its own threads and destructs it when no send is under way. `lock` makes
// sends and reconfigurations of one client strictly sequential (a
// reconfiguration waits for a request in flight). The answer arrives on a
// socket-timer thread and the time-out on a timer thread; both take only
// `pendingLock`, so exactly one of them wakes the sender, and the other
// finds nothing pending and does nothing.
//
// Kept-alive connections. A connection whose answer lets it carry another
// request (HTTP/1.1 keep-alive, see JexHttpClientIsReusable) is kept for the
// next request to the same host and port over the same stack (the stack
// holds the proxy and the trust, and a reconfiguration drops them all); it
// is closed when the server says "Connection: close", on any failure or
// time-out, after JEX_PORTALHTTPCLIENT_IDLE_NS without a request, by
// JexPortalHttpClientCloseIdleConnections (log-out, session stop) and with
// the client. An answer is only ever read into the response of the send
// under way: a connection is kept only once its exchange is complete, and
// closing one first waits for a delivery in progress. A kept connection
// found broken when its request is sent (closed or reset, no answer) is
// replaced by a new one and the request sent again, once, for idempotent
// methods only (GET, HEAD, PUT, DELETE, OPTIONS, TRACE); a SOAP POST then
// fails with 1002 as on a new connection.
//
// Secrets. TLS connections check the server's chain against the client's
// authorities and its host name, TLS 1.2 at least. Log lines that show a
// request or an answer mask the Authorization value and the contents of
// elements and keys that carry passwords, PINs, keys or tokens.
#ifndef JEX_PORTAL_JEXHTTPSTACK_H
#define JEX_PORTAL_JEXHTTPSTACK_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/webproxy/jexcswebproxytransport.h"
#include "jex/http/jexhttpclient.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"

// How long a request waits for its answer.
#define JEX_PORTALHTTPCLIENT_TIMEOUT_NS ((JexTime)30 * 1000000000)
// How long an idle connection is kept: below the keep-alive time-outs that
// servers commonly use (5 s and more), so that a server rarely closes one
// just as a request goes out on it.
#define JEX_PORTALHTTPCLIENT_IDLE_NS ((JexTime)4 * 1000000000)
// Connections kept at most (one per host and port).
#define JEX_PORTALHTTPCLIENT_KEPT 4

// An idle kept-alive connection; a null connection is a free slot.
struct JexPortalHttpClientKept {
  JexHttpConnectionHandle connection;
  JexString host;
  uint32_t port;
  JexTime idleSince;  // monotonic
};

// The wait of one synchronous send.
struct JexPortalHttpClientWait {
  JexSemaphore semaphore;
  JexTimer timer;
  bool timedOut;  // written before the semaphore is released
  bool closed;    // the connection ended without an answer
  JexHttpRequest* request;
  struct JexPortalHttpClient* client;
};

struct JexPortalHttpClient {
  JexHttpClient http;
  bool httpConstructed;
  JexCriticalSection lock;  // one send or reconfiguration at a time
  JexString authorityList;  // trust of portal TLS connections: a list file or folder
  JexString caPem;          // and PEM text; the login's CA list replaces it
  bool secure;
  JexTimerManager* timerManager;
  bool webProxyConstructed;
  JexCsWebProxyTransport webProxy;
  bool tlsConstructed;
  JexCsTlsTransport tls;  // only over the web proxy
  JexCriticalSection pendingLock;  // guards `pending`
  JexPortalHttpClientWait* pending;  // the send waiting for its answer, or null
  JexAllocator* allocator;
  // Under `lock`: the kept-alive connections, and the connections made
  // (for tests and statistics).
  JexPortalHttpClientKept kept[JEX_PORTALHTTPCLIENT_KEPT];
  uint32_t connectionsMade;
  JexTimer idleTimer;  // closes connections idle too long
};

// A web proxy as the session knows it; absent texts are null or empty.
struct JexPortalHttpClientProxy {
  const char* host;
  uint16_t port;  // 0: 443, with TLS to the proxy
  const char* userName;
  const char* password;
};

// The client over "TLS" when secure, else "TCP" (both looked up in the
// default transport manager), with the given trust texts (either may be
// null). Null, with nothing left, when a transport is missing or anything
// cannot be built.
JexPortalHttpClient* JexPortalHttpClientConstruct(JexPortalHttpClient* client,
                                                  JexTimerManager* timerManager,
                                                  const char* authorityList, const char* caPem,
                                                  bool secure, JexAllocator* allocator);
// No send may be under way.
void JexPortalHttpClientDestruct(JexPortalHttpClient* client);
// Rebuilds the stack for https or http; true at once when nothing changes.
// On failure the next send fails with 1002.
bool JexPortalHttpClientSetSecure(JexPortalHttpClient* client, bool secure);
// Puts the proxy under every later request (an empty host changes nothing).
// False, logged, with the previous stack in place, when a user name comes
// without a password or the proxy's transport cannot be built.
bool JexPortalHttpClientSetWebProxy(JexPortalHttpClient* client,
                                    const JexPortalHttpClientProxy* proxy);
// The CA list (PEM) of a login: later TLS connections trust it instead of
// the construction's text. Null or empty keeps the present one. False when
// it cannot be copied or the stack cannot be rebuilt.
bool JexPortalHttpClientSetCertificateAuthority(JexPortalHttpClient* client, const char* caPem);
// Builds in address the TLS address of the client's connections over
// transport: the client's trust, the server's host name checked, TLS 1.0
// and 1.1 off. False, logged, with nothing left.
bool JexPortalHttpClientTlsAddressConstruct(JexPortalHttpClient* client,
                                            JexTransportPlugIn** transport,
                                            JexTransportAddress* address);

// One exchange with host:port: 200 when an HTTP answer of any status came
// (the caller reads it from response), 1001 when the wait cannot be had,
// 1002 when the request could not be sent or the connection failed, 1003
// after 30 s without an answer, 1047/1051/1052 for web-proxy failures,
// 1055/1056 for TLS and certificate failures.
uint32_t JexPortalHttpClientSendRequestSyncWithoutSession(JexPortalHttpClient* client,
                                                          const char* host, uint32_t port,
                                                          JexHttpRequest* request,
                                                          JexHttpResponse* response,
                                                          JexAllocator* allocator);
// As above with the session's time-out; waits at most timeout (tests).
uint32_t JexPortalHttpClientSendRequestSyncFor_(JexPortalHttpClient* client, const char* host,
                                                uint32_t port, JexHttpRequest* request,
                                                JexHttpResponse* response, JexTime timeout,
                                                JexAllocator* allocator);

// Closes the kept-alive connections (log-out, session stop).
void JexPortalHttpClientCloseIdleConnections(JexPortalHttpClient* client);
// The connections made so far, and those kept now.
uint32_t JexPortalHttpClientGetConnectionsMade(JexPortalHttpClient* client);
uint32_t JexPortalHttpClientGetKeptConnections(JexPortalHttpClient* client);

// The answer and time-out callbacks (not for callers).
void JexPortalHttpClientResponseRecieved(JexHttpClient* http, JexHttpRequest* request,
                                         JexHttpResponse* response,
                                         JexHttpConnectionHandle connection, void* userData);
void JexPortalHttpClientRequestTimedout(JexTimer* timer, void* data);

// The status of a finished exchange as a result code: 101..599 stay, web
// proxy (bit 0x1000000) and TLS (bit 0x4000000) failures get their codes,
// anything else 1002.
uint32_t JexPortalHttpClientMapStatus(uint32_t status);
// Appends text[0, length) to out with secrets masked: the rest of a line
// after "Authorization:", and the contents of XML elements and JSON keys
// whose names contain "password", "pin", "token", "key" or "secret" (any
// case). False when an append fails.
bool JexPortalHttpClientAppendMasked(JexString* out, const char* text, JexSizeT length);

#endif  // JEX_PORTAL_JEXHTTPSTACK_H
