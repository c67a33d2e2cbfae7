// ZelkaApplication: the software update check of the hosting application.
//
// Model. One object per endpoint (held strongly). Its worker thread "Endpoint
// Check For Update" owns the state machine (idle, discovering the web
// proxy, discovery finished, waiting for proxy credentials, ready to check,
// downloading), the download objects and the software tag. Exports, the
// timer, the proxy resolver and the HTTP response callback only set event
// bits under the event lock and wake the worker, or change the proxy data
// (and the one step from discovering to discovery finished) under the
// proxy lock. The two locks are never held together.
//
// Lifetime. The worker holds the object weakly between events and strongly
// only while it handles one batch of them, so the object ends when the
// application's last handle goes. When that last release happens on the
// worker itself (inside an application callback), the worker is not joined
// from itself: the rest of the destruction goes to a clean-up thread.
//
// Timers run on the timer manager of the process-wide transport, or on the
// manager a test installs, on the monotonic clock that tests replace.
//
// Security. Installers are fetched over https only (a setting allows plain
// http); a secure download always checks the server's certificate against
// the authority list and its host name, and fails when that address cannot
// be built. Proxy credentials are never logged.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAAPPLICATION_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAAPPLICATION_H

#include <atomic>

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/webproxy/jexcswebproxytransport.h"
#include "jex/http/jexhttpclient.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexfile.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimer.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/web/jexwebproxyresolver.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_application.h"

// Events (bits of the event word).
#define ZELKA_APPLICATION_EVENT_START 0x01u
#define ZELKA_APPLICATION_EVENT_STOP 0x02u
#define ZELKA_APPLICATION_EVENT_TIMER 0x04u
#define ZELKA_APPLICATION_EVENT_DATA 0x08u
#define ZELKA_APPLICATION_EVENT_COMPLETE 0x10u
#define ZELKA_APPLICATION_EVENT_SHUTDOWN 0x20u
#define ZELKA_APPLICATION_EVENT_DISCOVERED 0x40u
#define ZELKA_APPLICATION_EVENT_CREDENTIALS 0x80u

// Worker states.
#define ZELKA_APPLICATION_STATE_IDLE 0u
#define ZELKA_APPLICATION_STATE_DISCOVERING 1u
#define ZELKA_APPLICATION_STATE_DISCOVERED 2u
#define ZELKA_APPLICATION_STATE_WAIT_CREDENTIALS 3u
#define ZELKA_APPLICATION_STATE_READY 4u
#define ZELKA_APPLICATION_STATE_DOWNLOADING 5u

// Proxy states.
#define ZELKA_APPLICATION_PROXY_DIRECT 0u
#define ZELKA_APPLICATION_PROXY_USE 1u
#define ZELKA_APPLICATION_PROXY_UNKNOWN 2u

// Waits of the worker (nanoseconds).
#define ZELKA_APPLICATION_RETRY_WAIT ((JexTime)10800 * JEX_TIME_NANOSECONDS_PER_SECOND)
#define ZELKA_APPLICATION_STEP_WAIT ((JexTime)30 * JEX_TIME_NANOSECONDS_PER_SECOND)
#define ZELKA_APPLICATION_DISCOVERY_WAIT ((JexTime)20 * JEX_TIME_NANOSECONDS_PER_SECOND)

struct ZelkaApplication {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexAllocator* allocator;
  JexSharedVoidPtr owner;  // the endpoint
  JexTimerManager* timers;
  JexTimer timer;
  // Under the event lock.
  JexString currentVersion;
  JexString serverUrl;
  JexString downloadFolder;
  JexString certificateAuthorities;
  uint32_t events;
  bool workerWaiting;  // the worker waits for events
  JexCriticalSection eventLock;
  JexCondition wakeUp;
  // Worker state: written by the worker, and from discovering to discovery
  // finished under the proxy lock by the resolver and the timer.
  std::atomic<uint32_t> state;
  // Under the proxy lock.
  JexCriticalSection proxyLock;
  uint32_t proxyState;
  JexString lastResolvedServer;
  JexString discoveryServer;  // the server URL of the discovery under way
  JexString proxyAddress;
  uint16_t proxyPort;
  JexString proxyUserName;
  JexString proxyPassword;
  JexWebProxyResolver resolver;
  JexThread worker;
  bool releasedOnWorker;  // the last handle went on the worker (worker only)
  // Download objects: the worker's, and the response callback's while a
  // download runs.
  JexString installerFilePath;
  bool downloading;
  JexHttpClient httpClient;
  bool httpClientBuilt;
  JexHttpRequest request;
  bool requestBuilt;
  JexHttpResponse response;
  bool responseBuilt;
  JexHttpConnectionHandle connection;
  JexTransportAddress address;
  bool addressBuilt;
  JexCsWebProxyTransport webProxy;
  bool webProxyBuilt;
  JexCsTlsTransport tls;
  bool tlsBuilt;
  JexFile file;
  bool fileBuilt;
  uint64_t bytesWritten;
  bool writeError;
  std::atomic<bool> allowPlainHttp;  // setting: installers over plain http
  std::atomic<ZelkaApplicationDownloadCompletedCallback> onDownloadCompleted;
  std::atomic<ZelkaApplicationUpdateFailedCallback> onUpdateFailed;
};

// The object behind a handle; null (logged) for a null or empty handle.
ZelkaApplication* ZelkaApplicationGet(const JexSharedVoidPtr* handle, const char* api);

// Builds the object for the endpoint into handle; null (everything undone,
// handle empty) on failure.
JexSharedVoidPtr* ZelkaApplicationConstruct(JexSharedVoidPtr* handle,
                                            const JexSharedVoidPtr* endpoint,
                                            JexAllocator* allocator);
bool ZelkaApplicationRegisterUpdaterEventListener(ZelkaApplication* x,
                                                  ZelkaApplicationDownloadCompletedCallback done,
                                                  ZelkaApplicationUpdateFailedCallback failed);
void ZelkaApplicationSetWebProxyCredentials(ZelkaApplication* x, const char* userName,
                                            const char* password);
bool ZelkaApplicationStartUpdateService(ZelkaApplication* x, const char* currentVersion,
                                        const char* downloadFolder, const char* serverUrl,
                                        const char* certificateAuthorities,
                                        const char* proxyUserName, const char* proxyPassword);
void ZelkaApplicationStopUpdateService(ZelkaApplication* x);
// The setting that lets installers come over plain http (off).
void ZelkaApplicationSetAllowPlainHttpInstaller(ZelkaApplication* x, bool allow);

// Worker steps, on the worker thread (tests call them there too).
// The server URL as it is when it names "http" anywhere, else "https://"
// before it; false (logged) when a string cannot be built.
bool ZelkaApplicationConstructFinalDestinationFromServer(const JexString* server,
                                                         JexString* destination);
void ZelkaApplicationDiscoverWebProxy(ZelkaApplication* x);
void ZelkaApplicationDoCheckForUpdateAndDownload(ZelkaApplication* x, JexString* softwareTag);
bool ZelkaApplicationDownloadUpdate(ZelkaApplication* x, const JexString* installerUri);
bool ZelkaApplicationConstructHttpClient(ZelkaApplication* x, bool secure);
bool ZelkaApplicationConstructHttpClientTransportAddress(ZelkaApplication* x,
                                                         JexTransportPlugIn** transport,
                                                         JexTransportAddress* address, bool tls);
void ZelkaApplicationResponseRecieved(JexHttpClient* client, JexHttpRequest* request,
                                      JexHttpResponse* response,
                                      JexHttpConnectionHandle connection, void* userData);
// Under the proxy lock: takes the first proxy of a discovery's list.
void ZelkaApplicationSetWebProxyDiscoveryData(ZelkaApplication* x,
                                              const JexVector<JexWebProxy>* proxies);
void ZelkaApplicationReleaseDownload(ZelkaApplication* x);

// The two versions are the same: both hold a digit and are equal from
// their first digit on.
bool ZelkaApplicationSameVersion(const char* a, const char* b);
// The installer file path: the folder, "/" unless it ends with one, then
// the URI's text after its last slash, which must be one valid path
// component. False when it is not.
bool ZelkaApplicationInstallerPath(const char* folder, const char* uri, JexString* path);

// Tests: the timer manager of later objects (null: the shared transport's)
// and the proxy settings source of later objects' resolvers (null: the
// environment's).
void ZelkaApplicationSetTimerManager_(JexTimerManager* timers);
void ZelkaApplicationSetWebProxySource_(JexWebProxySource* source);
uint32_t ZelkaApplicationGetState_(const ZelkaApplication* x);
// True while the worker waits with no event pending (a batch is done).
bool ZelkaApplicationIsSettled_(ZelkaApplication* x);

#endif  // JEX_ZELKACLIENT_ENDPOINT_ZELKAAPPLICATION_H
