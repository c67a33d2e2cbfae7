// The network service: single HTTP and HTTPS requests on behalf of the rest
// of the system (analytics, REST logins, the application's own calls),
// through the process-wide "TCP" and "TLS" transports, optionally through a
// web proxy that discovery found or the caller named.
//
// Lifecycle. JexNetworkServiceConstruct makes a shared handle; the service
// goes when the last handle does (destruction waits for the asynchronous
// requests still queued or running). A synchronous request runs on the
// caller's thread on the service's own HTTP client; an asynchronous one runs
// on a worker with a client of its own, at most 10 at a time, and ends in
// the completion function on that worker.
//
// Answers. Every request waits at most 20 s for its answer; a request that
// gets none fails. Transport, proxy and TLS failures arrive as the status
// codes JEX_NETWORKSERVICE_STATUS_* in an otherwise empty response; HTTP
// statuses stay as received. The port is the URL's own, else the scheme's
// default; "https" URLs go over TLS with the service's certificate
// authorities and the server's name checked.
//
// Credentials. User name and password become a Basic Authorization value
// only on "https" URLs: a plain "http" request with them fails. The log
// never shows an Authorization value, an "api_secret" query value or a body
// that mentions a password, token or secret. Web-proxy credentials belong
// to the request that carries them: the service keeps the proxy's address
// for later requests, never its user name or password.
//
// Threads. The service lock guards the in-flight count and the discovery
// state; each client's lock guards its state. Answers, time-outs and
// discovery results come from other threads and only release semaphores.
#ifndef JEX_NETWORKSERVICE_JEXNETWORKSERVICE_H
#define JEX_NETWORKSERVICE_JEXNETWORKSERVICE_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/webproxy/jexcswebproxytransport.h"
#include "jex/http/jexhttpclient.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jexthreadpool.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "jex/web/jexwebproxyresolver.h"

enum JexNetworkServiceRequestMethod {
  JEX_NETWORKSERVICEREQUESTMETHOD_Post = 0,
  JEX_NETWORKSERVICEREQUESTMETHOD_Get = 1,
  JEX_NETWORKSERVICEREQUESTMETHOD_Head = 2,
  JEX_NETWORKSERVICEREQUESTMETHOD_Put = 3,
  JEX_NETWORKSERVICEREQUESTMETHOD_Delete = 4,
  JEX_NETWORKSERVICEREQUESTMETHOD_Connect = 5,
  JEX_NETWORKSERVICEREQUESTMETHOD_Options = 6,
  JEX_NETWORKSERVICEREQUESTMETHOD_Trace = 7,
  JEX_NETWORKSERVICEREQUESTMETHOD_Patch = 8,
};

enum JexNetworkServiceResult {
  JEX_NETWORKSERVICERESULT_Success = 0,
  JEX_NETWORKSERVICERESULT_Failure = 1,
  JEX_NETWORKSERVICERESULT_MandatoryParametersMissing = 2,
  JEX_NETWORKSERVICERESULT_InvalidParameters = 3,
  JEX_NETWORKSERVICERESULT_MaxSimultaneousRequests = 4,
};

// Status codes written into a response in place of a transport failure.
#define JEX_NETWORKSERVICE_STATUS_SEND_FAILURE 1002
#define JEX_NETWORKSERVICE_STATUS_PROXY_AUTH_REQUIRED 1057
#define JEX_NETWORKSERVICE_STATUS_PROXY_AUTH_UNSUPPORTED 1061
#define JEX_NETWORKSERVICE_STATUS_PROXY_ERROR 1062
#define JEX_NETWORKSERVICE_STATUS_TLS_FAILURE 1065
#define JEX_NETWORKSERVICE_STATUS_CERTIFICATE 1066

#define JEX_NETWORKSERVICE_MAX_THREADS 10
#define JEX_NETWORKSERVICE_MAX_ASYNC 10
#define JEX_NETWORKSERVICE_TIMEOUT_NS 20000000000LL

struct JexNetworkServiceRequestHeader {
  JexString tag;   // handed back with the answer
  JexString url;   // mandatory
  int32_t method;  // JexNetworkServiceRequestMethod
  JexString body;
  JexString contentType;
  JexString authorization;  // a whole Authorization value
  JexString userName;       // Basic credentials without an authorization value
  JexString password;
  JexAllocator* allocator;
};

// What the caller says about a proxy. A host or port given is kept for the
// service's later requests (null or empty members change nothing); the
// credentials serve this request only.
struct JexNetworkServiceWebProxySettings {
  const char* host;
  uint32_t port;
  const char* userName;
  const char* password;
};

struct JexNetworkServiceImpl;

// Client states.
#define JEX_NETWORKSERVICECLIENT_IDLE 0
#define JEX_NETWORKSERVICECLIENT_WAITING 1
#define JEX_NETWORKSERVICECLIENT_ANSWERED 2

struct JexNetworkServiceHttpClient {
  JexCsTlsTransport tls;  // over the proxy transport
  bool tlsConstructed;
  JexCsWebProxyTransport proxy;
  bool proxyConstructed;
  JexHttpClient http;
  bool httpConstructed;
  bool secure;         // the HTTP client was made for https
  JexString proxyKey;  // "host:port user" of the proxy the client runs through; empty: none
  JexString proxyUserName;  // the current request's proxy credentials; empty: none
  JexString proxyPassword;  // wiped before it is replaced or released
  JexCriticalSection lock;
  JexSemaphore responseSemaphore;
  JexTimer responseTimer;
  int32_t state;  // JEX_NETWORKSERVICECLIENT_*
  bool answered;  // the answer came (not the time-out)
  JexString clientVersion;
  void* context;
  JexAllocator* allocator;
  JexNetworkServiceImpl* service;
  bool discoverProxy;
};

// The service handle is lent for the call (copy it to keep the service);
// proxy is a copy of the service's proxy address taken for the call (null
// when it could not be copied), without credentials.
typedef void (*JexNetworkServiceCompletionFunc)(JexSharedPtr* service, JexHttpResponse* response,
                                                const JexWebProxy* proxy,
                                                const JexNetworkServiceRequestHeader* header,
                                                uint8_t failed, void* context);

// Discovery states.
#define JEX_NETWORKSERVICEDISCOVERY_IDLE 0
#define JEX_NETWORKSERVICEDISCOVERY_RUNNING 1
#define JEX_NETWORKSERVICEDISCOVERY_DONE 2

struct JexNetworkServiceImpl {
  JexWeakPtr self;
  bool constructed;
  JexWebProxyResolver resolver;
  JexWebProxy proxy;  // empty host: no proxy
  int32_t discoveryState;
  JexString caContent;
  JexString caFile;
  JexTimer discoveryTimer;
  JexTimerManager timerManager;  // "JexNetworkServiceTimer", one thread
  uint32_t inFlight;
  JexThreadPool pool;  // "JexNetworkService"
  JexCriticalSection lock;
  JexSemaphore discoverySemaphore;
  JexAllocator* allocator;
  JexNetworkServiceHttpClient client;  // of the synchronous requests
  JexString userAgent;
  JexString endpointId;  // the QGUID header when not empty
  void* owner;
  JexTime timeout;  // for an answer and for discovery; 20 s
};

// Null (logged) for a null handle or allocator, more than 10 threads, or
// when the service cannot be built.
JexSharedPtr* JexNetworkServiceConstruct(JexSharedPtr* handle, uint32_t threadCount,
                                         const char* caContent, const char* caFile,
                                         const char* clientVersion, JexAllocator* allocator);
JexNetworkServiceImpl* JexNetworkServiceImplConstruct(JexNetworkServiceImpl* impl,
                                                      uint32_t threadCount, const char* caContent,
                                                      const char* caFile, const char* clientVersion,
                                                      JexAllocator* allocator);
void JexNetworkServiceImplDestruct(JexNetworkServiceImpl* impl);
// An empty id leaves the stored one.
bool JexNetworkServiceSetEndpointId(JexSharedPtr* handle, const char* id);
// Replaces each of the two values that is not empty.
bool JexNetworkServiceSetCA(JexNetworkServiceImpl* impl, const char* caContent, const char* caFile);
// How long a request waits for its answer and for proxy discovery (ns > 0).
void JexNetworkServiceSetTimeout(JexSharedPtr* handle, JexTime timeout);
void JexNetworkServiceSetOwner(JexSharedPtr* handle, void* owner);
void* JexNetworkServiceGetOwner(JexSharedPtr* handle);

// Absent texts become empty; url and allocator are required.
JexNetworkServiceRequestHeader* JexNetworkServiceRequestHeaderConstruct(
    JexNetworkServiceRequestHeader* header, const char* tag, const char* url, int32_t method,
    const char* body, const char* contentType, const char* authorization, const char* userName,
    const char* password, JexAllocator* allocator);
JexNetworkServiceRequestHeader* JexNetworkServiceRequestHeaderConstructCopy(
    JexNetworkServiceRequestHeader* header, const JexNetworkServiceRequestHeader* other);
void JexNetworkServiceRequestHeaderDestruct(JexNetworkServiceRequestHeader* header);

// The response (constructed by the caller) gets the answer. Success means
// an answer came, whatever its status.
int32_t JexNetworkServiceHttpRequestSync(JexSharedPtr* handle, JexHttpResponse* response,
                                         const JexNetworkServiceRequestHeader* header,
                                         bool discoverProxy,
                                         const JexNetworkServiceWebProxySettings* proxy);
int32_t JexNetworkServiceHttpRequestASync(JexSharedPtr* handle,
                                          const JexNetworkServiceRequestHeader* header,
                                          bool discoverProxy,
                                          const JexNetworkServiceWebProxySettings* proxy,
                                          JexNetworkServiceCompletionFunc completion,
                                          void* context);

// Client records (one per synchronous service, one per asynchronous request).
JexNetworkServiceHttpClient* JexNetworkServiceConstructHttpClient(
    JexNetworkServiceHttpClient* client, JexNetworkServiceImpl* service, const char* clientVersion,
    JexAllocator* allocator);
void JexNetworkServiceDestructHttpClient(JexNetworkServiceHttpClient* client);
// Remakes the client's HTTP client over a proxy transport to the service's
// proxy (and TLS over it for https). False (logged) on failure.
bool JexNetworkServiceHttpClientSetWebProxy(JexNetworkServiceHttpClient* client, bool secure);

// Callbacks (exposed for the tests).
void JexNetworkServiceHttpResponseProcess(JexHttpClient* http, JexHttpRequest* request,
                                          JexHttpResponse* response,
                                          JexHttpConnectionHandle connection, void* userData);
void JexNetworkServiceHttpResponseProcessTimeout(JexTimer* timer, void* data);
void JexNetworkServiceWebProxyDiscoveryCallback(JexWebProxyResolver* resolver, const JexUri* target,
                                                const JexVector<JexWebProxy>* proxies,
                                                void* userData);
void JexNetworkServiceWebProxyDiscoveryTimeout(JexTimer* timer, void* data);
void JexNetworkServiceHttpRequestThread(void* packet);

// The status a response check writes for a received status (the status
// itself when it stays).
uint32_t JexNetworkServiceMapStatus(uint32_t status);
// The request text as the log may show it.
bool JexNetworkServiceRedactForLog(const JexString* text, JexString* out);

// The "JexNetworkService" category and the module table of one entry.
JexLogCategory JexNetworkServiceGetLogCategory(void);
bool JexNetworkServiceInitialize(void);
void JexNetworkServiceUninitialize(void);

#endif
