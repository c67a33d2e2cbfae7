// The process-wide transport: construction, the agent and TURN maps, web
// proxy discovery and the media-proxy transports.
#include "jex/zelkaclient/core/zelkatransport.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string.h>

#include "jex/client/jexclientmediasession.h"
#include "jex/transport/tls/jexcstlscert.h"
#include "jex/http/jexweb.h"
#include "jex/os/jexfile.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/turn/jexturn.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

namespace {

// Builds one stack of socket loops, timers, TCP, UDP, TLS and WebSocket transports behind a shared
// handle, and keeps two maps of transports made for single agents and TURN servers. Object_ turns
// a handle into the live object or null. Adding an agent or server first asks
// ZelkaTransportDiscoverWebProxy for a route, which may wait on a resolver's worker, then builds a
// transport on that route and stores the set in a map. Both maps and the proxy settings have their
// own lock. Teardown starts with the upper layers, since they are built on plug-ins of the lower
// ones.
template <typename T>
T* New_(JexAllocator* allocator) {
  void* p = JexAllocatorAllocate(allocator, sizeof(T));
  if (p == nullptr) return nullptr;
  // Zero bytes are the initial state: Build_, Undo_ and Destruct_ rely on untouched pointers being
  // null. No constructor runs, so T must not need one.
  memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

template <typename T>
void Delete_(T* p, JexAllocator* allocator) {
  if (p != nullptr) JexAllocatorDeallocate(allocator, p, sizeof(T));
}

const JexInitTableEntry kModuleTable[] = {
    {&SrtpPlugInInitialize, &SrtpPlugInUninitialize, "SrtpPlugIn"},
    {&JexCsTlsInitialize, &JexCsTlsUninitialize, "JexCsTls"},
    {&JexWebInitialize, &JexWebUninitialize, "JexWeb"},
    {&JexTurnInitialize, &JexTurnUninitialize, "JexTurn"},
};
int32_t g_moduleCounter = 0;

// ---------------------------------------------------------------------------
// Maps: short singly linked lists; entries are only added until the
// transport goes.

ZelkaTransportEntry* Find_(ZelkaTransportEntry* first, const char* key) {
  // Walks the list linearly; callers hold the lock of the map they pass. For TURN the key is the
  // whole configuration text, so the same server with another query is another entry.
  for (ZelkaTransportEntry* e = first; e != nullptr; e = e->next)
    if (JexStringEqualCStr(&e->key, key)) return e;
  return nullptr;
}

// On success the entry takes over the set's transports through a plain struct copy, so the caller
// must no longer destruct its own set. On false nothing has been taken and the caller still has
// to. Duplicates are not looked for here; callers run Find_ first under the same lock.
bool Insert_(ZelkaTransportEntry** first, const char* key, const ZelkaTransportSet* set,
             JexAllocator* allocator) {
  ZelkaTransportEntry* e = New_<ZelkaTransportEntry>(allocator);
  if (e == nullptr) return false;
  if (JexStringConstructCStr(&e->key, key, allocator) == nullptr) {
    Delete_(e, allocator);
    return false;
  }
  e->set = *set;
  e->next = *first;
  *first = e;
  return true;
}

// Takes each entry off the list before destructing it and leaves the head null. The shared TCP and
// TLS transports must still exist, because transports in the sets were built on them.
void DestroyMap_(ZelkaTransportEntry** first, JexAllocator* allocator) {
  while (*first != nullptr) {
    ZelkaTransportEntry* e = *first;
    *first = e->next;
    ZelkaTransportSetDestruct(&e->set);
    JexStringDestruct(&e->key);
    Delete_(e, allocator);
  }
}

// A set with only its allocator filled in is the valid empty set: ZelkaTransportSetDestruct
// accepts it, and a null tlsOverProxy tells callers to connect without a proxy.
void ClearSet_(ZelkaTransportSet* set, JexAllocator* allocator) {
  memset(set, 0, sizeof(*set));
  set->allocator = allocator;
}

// ---------------------------------------------------------------------------
// Construction and destruction

struct Built_ {
  // Counts finished loops, so a failure on the third of four leaves 2 here and Undo_ destructs
  // just the first two.
  uint32_t loops = 0;
  bool timers = false, tcp = false, udp = false, tcpRegistered = false, udpRegistered = false;
  bool tls = false, websocket = false, tlsRegistered = false, websocketRegistered = false;
  // One flag covers all three locks and one all three strings, so Build_ sets each only after the
  // last of its group.
  bool locks = false, strings = false;
};

// Serves both a half-finished Build_ and the full teardown in Destruct_. Users of the timers and
// loops go before them, and transports leave the manager before they are destructed. Parts whose
// flag is unset are left alone.
void Undo_(ZelkaTransport* t, const Built_& b) {
  if (t->mediaCrypto != nullptr) {
    auto* p = const_cast<JexCryptoPlugIn* const*>(&t->mediaCrypto->operations);
    // The default may have been replaced since Build_ set it; only this transport's own plug-in is
    // taken back, and before it is destructed, so the default does not point at freed memory.
    if (JexClientMediaSessionGetDefaultCryptoPlugIn() == p)
      JexClientMediaSessionSetDefaultCryptoPlugIn(nullptr);
    DtlsSrtpPlugInDestruct(p);
    Delete_(t->mediaCrypto, t->allocator);
    t->mediaCrypto = nullptr;
  }
  if (b.strings) {
    JexStringDestruct(&t->webProxyPassword);
    JexStringDestruct(&t->webProxyUserName);
    JexStringDestruct(&t->webProxyAddress);
  }
  if (b.websocketRegistered)
    JexTransportManagerUnregisterTransport(t->manager, JexWsTransportGetPlugIn(&t->websocket));
  if (b.tlsRegistered)
    JexTransportManagerUnregisterTransport(t->manager, JexCsTlsTransportGetPlugIn(&t->tls));
  if (b.websocket) JexWsTransportDestruct(&t->websocket);
  if (b.tls) JexCsTlsTransportDestruct(&t->tls);
  if (b.udpRegistered)
    JexTransportManagerUnregisterTransport(t->manager, &t->udp.plugIn);
  if (b.tcpRegistered)
    JexTransportManagerUnregisterTransport(t->manager, JexTcpTransportGetPlugIn(&t->tcp));
  if (b.udp) JexUdpTransportDestruct(&t->udp);
  if (b.tcp) JexTcpTransportDestruct(&t->tcp);
  if (b.timers) JexTimerManagerDestruct(&t->timerManager);
  // The loops go after TCP and UDP, which use their engines. Counting from b.loops down to 1 and
  // using i - 1 keeps the unsigned index from wrapping at zero.
  for (uint32_t i = b.loops; i > 0; --i) JexSocketTimerLoopDestruct(&t->socketLoops[i - 1]);
  // The arrays are tested by pointer, not by flag, since one may have been allocated when the
  // other failed; the size comes from socketLoopCount, which Build_ stores before allocating.
  if (t->socketLoops != nullptr)
    JexAllocatorDeallocateArray(t->allocator, t->socketLoops, t->socketLoopCount,
                                sizeof(JexSocketTimerLoop));
  if (t->loopEngines != nullptr)
    JexAllocatorDeallocateArray(t->allocator, t->loopEngines, t->socketLoopCount,
                                sizeof(JexSocketEngine*));
  t->socketLoops = nullptr;
  t->loopEngines = nullptr;
  if (b.locks) {
    JexCriticalSectionDestruct(&t->proxyLock);
    JexCriticalSectionDestruct(&t->turnLock);
    JexCriticalSectionDestruct(&t->agentLock);
  }
}

// On false, whatever was finished is recorded in `b` and left for the caller to hand to Undo_. The
// order is that of dependence: loops, timers, media crypto, TCP and UDP, TLS over TCP, WebSocket
// over TLS, then locks and strings.
bool Build_(ZelkaTransport* t, uint32_t loopCount, uint32_t timerThreads, Built_* b) {
  t->manager = JexTransportManagerGetDefault();
  t->socketLoopCount = loopCount;
  if (t->manager == nullptr || loopCount == 0 || timerThreads == 0) return false;
  t->socketLoops = static_cast<JexSocketTimerLoop*>(
      JexAllocatorAllocateArray(t->allocator, loopCount, sizeof(JexSocketTimerLoop)));
  t->loopEngines = static_cast<JexSocketEngine**>(
      JexAllocatorAllocateArray(t->allocator, loopCount, sizeof(JexSocketEngine*)));
  if (t->socketLoops == nullptr || t->loopEngines == nullptr) return false;
  for (; b->loops < loopCount; ++b->loops) {
    char name[32];
    snprintf(name, sizeof(name), "Sockets-%u", b->loops);
    if (JexSocketTimerLoopConstruct(&t->socketLoops[b->loops], name, JexThreadGetMediaPriority(),
                                    t->allocator) == nullptr)
      return false;
    // The engine pointer points into the loop array, so that array must not be moved or
    // reallocated while the transports use it.
    t->loopEngines[b->loops] = &t->socketLoops[b->loops].engine;
  }
  if (JexTimerManagerConstruct(&t->timerManager, "ZelkaTransportTimer", 0, timerThreads,
                               t->allocator) == nullptr)
    return false;
  b->timers = true;
  t->timers = &t->timerManager;
  // Media is keyed by DTLS on its own path; without the plug-in the media
  // sessions have no crypto and a conference refuses them, so say so.
  t->mediaCrypto = New_<DtlsSrtpPlugIn>(t->allocator);
  // A failure here is not fatal: mediaCrypto goes back to null, which Undo_ also reads as nothing
  // to release, and construction goes on with the error logged below.
  if (t->mediaCrypto != nullptr &&
      DtlsSrtpPlugInConstruct(t->mediaCrypto, &t->timerManager, t->allocator) == nullptr) {
    Delete_(t->mediaCrypto, t->allocator);
    t->mediaCrypto = nullptr;
  }
  if (t->mediaCrypto != nullptr)
    JexClientMediaSessionSetDefaultCryptoPlugIn(
        const_cast<JexCryptoPlugIn* const*>(&t->mediaCrypto->operations));
  else
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "No DTLS-SRTP plug-in for media: media will not be protected");
  if (JexTcpTransportConstruct(&t->tcp, t->loopEngines, loopCount, t->allocator) == nullptr)
    return false;
  b->tcp = true;
  if (JexUdpTransportConstruct(&t->udp, t->loopEngines, loopCount, t->allocator) == nullptr)
    return false;
  b->udp = true;
  // A type another stack of the process registered first stays with it
  // (the manager warns); this transport then serves only its own users.
  b->tcpRegistered =
      JexTransportManagerRegisterTransport(t->manager, JexTcpTransportGetPlugIn(&t->tcp));
  b->udpRegistered = JexTransportManagerRegisterTransport(t->manager, &t->udp.plugIn);
  // TLS is built on this object's own TCP transport, not on whichever one the manager holds, so it
  // does not depend on the TCP registration having been accepted.
  if (JexCsTlsTransportConstruct(&t->tls, "TLS", JexTcpTransportGetPlugIn(&t->tcp), t->timers,
                                 t->allocator) == nullptr)
    return false;
  b->tls = true;
  t->tlsPointer = &t->tls;
  // This shared WebSocket transport runs over TLS; agents get their own, over a route chosen for
  // them, in ZelkaTransportAddXmppAgent.
  if (JexWsTransportConstruct(&t->websocket, JexCsTlsTransportGetPlugIn(&t->tls), nullptr, "xmpp",
                              true, t->allocator) == nullptr)
    return false;
  b->websocket = true;
  t->websocketPointer = &t->websocket;
  b->tlsRegistered =
      JexTransportManagerRegisterTransport(t->manager, JexCsTlsTransportGetPlugIn(&t->tls));
  t->tlsCallback = &ZelkaTransportDefaultTlsCallback;
  t->tlsCallbackUserData = nullptr;
  b->websocketRegistered =
      JexTransportManagerRegisterTransport(t->manager, JexWsTransportGetPlugIn(&t->websocket));
  if (JexCriticalSectionConstruct(&t->agentLock) == nullptr) return false;
  // A lock failing halfway is cleaned up on the spot, since the locks flag is still unset and
  // Undo_ would skip the ones already made.
  if (JexCriticalSectionConstruct(&t->turnLock) == nullptr) {
    JexCriticalSectionDestruct(&t->agentLock);
    return false;
  }
  if (JexCriticalSectionConstruct(&t->proxyLock) == nullptr) {
    JexCriticalSectionDestruct(&t->turnLock);
    JexCriticalSectionDestruct(&t->agentLock);
    return false;
  }
  b->locks = true;
  t->agents = nullptr;
  t->turns = nullptr;
  JexStringConstructDefault(&t->webProxyAddress, t->allocator);
  JexStringConstructDefault(&t->webProxyUserName, t->allocator);
  JexStringConstructDefault(&t->webProxyPassword, t->allocator);
  b->strings = true;
  t->webProxyPort = 0;
  t->webProxyDiscovery = true;
  t->discoverySource = nullptr;
  t->discoveryTimeout = ZELKA_TRANSPORT_DISCOVERY_TIMEOUT;
  // The resolver is made by the first Discover_ call, so a transport that never looks for a proxy
  // has none.
  t->resolver = nullptr;
  return true;
}

// Runs once per object: the constructed flag is cleared first, which makes a second call return at
// once and Object_ answer null from then on.
void Destruct_(ZelkaTransport* t) {
  if (!t->constructed) return;
  t->constructed = false;
  // the resolver first: answers still queued end empty and nobody waits for them
  if (t->resolver != nullptr) {
    JexWebProxyResolverDestruct(t->resolver);
    Delete_(t->resolver, t->allocator);
    t->resolver = nullptr;
  }
  // The maps go before the shared stack, because their transports lie on its TCP, TLS and timers.
  DestroyMap_(&t->agents, t->allocator);
  DestroyMap_(&t->turns, t->allocator);
  Built_ all;
  // A constructed transport has all its parts, so these flags are simply set; only the
  // registrations can differ and are read back from the bits ZelkaTransportConstruct stored.
  all.loops = t->socketLoopCount;
  all.timers = all.tcp = all.udp = all.tls = all.websocket = all.locks = all.strings = true;
  all.tcpRegistered = (t->registered & 1u) != 0;
  all.udpRegistered = (t->registered & 2u) != 0;
  all.tlsRegistered = (t->registered & 4u) != 0;
  all.websocketRegistered = (t->registered & 8u) != 0;
  Undo_(t, all);
}

void Deleter_(void* object, JexAllocator* allocator) {
  auto* t = static_cast<ZelkaTransport*>(object);
  Destruct_(t);
  Delete_(t, allocator);
}

// Entry check of the public functions: null for a null handle or a transport whose teardown has
// begun. It takes no reference, so the caller's handle must keep the object alive during the call.
ZelkaTransport* Object_(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = ZelkaTransportGet(handle);
  return t != nullptr && t->constructed ? t : nullptr;
}

// ---------------------------------------------------------------------------
// Built-in authorities

std::atomic<const char*> g_caBundlePath{nullptr};

struct CaBundle_ {
  std::once_flag once;
  JexString text;
  uint32_t count = 0;
  bool loaded = false;
};

CaBundle_& Bundle_() {
  static CaBundle_* bundle = new CaBundle_;  // kept for the process: handed-out text stays valid
  return *bundle;
}

// Runs once, under call_once. If the file cannot be opened or holds no certificate, loaded stays
// false and there is no second try.
void LoadBundle_(CaBundle_* b) {
  const char* path = g_caBundlePath.load();
  // A path set through ZelkaTransportSetCaBundlePath wins over the platform's file; it is read
  // only here, so setting it after the first load changes nothing.
  if (path == nullptr) path = JexCsTlsTransportGetPlatformCAFile();
  JexAllocator* heap = JexMemoryGetAllocator();
  JexStringConstructDefault(&b->text, heap);
  JexFile file;
  if (JexFileConstructCStr(&file, path, JEX_FILEMODE_ReadBinary, heap) == nullptr) return;
  if (JexFileReadAll(&file, &b->text)) {
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    // Counts begin markers, moving on by the marker's 27 characters after each match, so a file
    // with three PEM certificates gives 3.
    for (const char* p = strstr(b->text.text, kBegin); p != nullptr;
         p = strstr(p + sizeof(kBegin) - 1, kBegin))
      ++b->count;
    b->loaded = b->count > 0;
  }
  JexFileDestruct(&file);
  if (!b->loaded)
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "No certificate authorities found in %s",
                    path);
}

// ---------------------------------------------------------------------------
// Web-proxy discovery: the answer comes on the resolver's worker; a caller
// that stops waiting leaves the request to the worker, which frees it.

struct Discovery_ {
  // One reference is for the waiting caller and one for the worker's callback; whichever lets go
  // last frees the record, so a timeout cannot pull it away from a late answer.
  std::atomic<int32_t> references{2};
  JexSemaphore done;
  JexWebProxy proxy;  // the first proxy found
  bool found = false;
  JexAllocator* allocator = nullptr;
};

void ReleaseDiscovery_(Discovery_* d) {
  if (d->references.fetch_sub(1) != 1) return;
  JexSemaphoreDestruct(&d->done);
  if (d->found) JexWebProxyDestruct(&d->proxy);
  // Read out before the destructor runs, as the member is gone by the time the memory is returned.
  JexAllocator* allocator = d->allocator;
  d->~Discovery_();
  JexAllocatorDeallocate(allocator, d, sizeof(Discovery_));
}

void DiscoveryDone_(JexWebProxyResolver*, const JexUri*, const JexVector<JexWebProxy>* proxies,
                    void* userData) {
  auto* d = static_cast<Discovery_*>(userData);
  if (proxies != nullptr && JexVectorGetSize(proxies) > 0 &&
      JexWebProxyConstructCopy(&d->proxy, &proxies->begin[0]) != nullptr)
    d->found = true;
  // proxy and found are written before the release, so the waiter reads finished values. The
  // reference is dropped after it, because the semaphore lies inside the record.
  JexSemaphoreRelease(&d->done);
  ReleaseDiscovery_(d);
}

// Runs one discovery; true with proxy constructed when one was found.
bool Discover_(ZelkaTransport* t, const JexUri* uri, JexWebProxy* proxy) {
  JexCriticalSectionEnter(&t->proxyLock);
  // The resolver is created once, under the lock, and kept. A failed creation leaves null, so the
  // next discovery tries again.
  if (t->resolver == nullptr) {
    JexWebProxyResolver* r = New_<JexWebProxyResolver>(t->allocator);
    if (r != nullptr && JexWebProxyResolverConstruct(r, t->allocator) == nullptr) {
      Delete_(r, t->allocator);
      r = nullptr;
    }
    if (r != nullptr && t->discoverySource != nullptr)
      JexWebProxyResolverSetSource(r, t->discoverySource);
    t->resolver = r;
  }
  // Pointer and timeout are copied out so the wait below runs without proxyLock; the setters would
  // otherwise block for as long as the timeout.
  JexWebProxyResolver* resolver = t->resolver;
  const JexTime timeout = t->discoveryTimeout;
  JexCriticalSectionLeave(&t->proxyLock);
  if (resolver == nullptr) return false;
  void* storage = JexAllocatorAllocate(t->allocator, sizeof(Discovery_));
  if (storage == nullptr) return false;
  auto* d = new (storage) Discovery_;
  d->allocator = t->allocator;
  if (JexSemaphoreConstructWithCount(&d->done, 0, 1) == nullptr) {
    d->~Discovery_();
    JexAllocatorDeallocate(t->allocator, storage, sizeof(Discovery_));
    return false;
  }
  if (!JexWebProxyResolverDiscoverProxies(resolver, uri, &DiscoveryDone_, d)) {
    // The request was not accepted, so no callback is expected to drop the worker's reference; the
    // count is set to 1 and this release frees the record.
    d->references.store(1);
    ReleaseDiscovery_(d);
    return false;
  }
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Web Proxy Discover in Progress");
  bool answered = JexSemaphoreWaitTimeout(&d->done, timeout);
  bool found = false;
  if (!answered) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "Web Proxy Discover gave no answer in %lld ms; connecting directly",
                    (long long)(timeout / JEX_TIME_NANOSECONDS_PER_MILLISECOND));
  } else {
    JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Web Proxy Discover Completed");
    // found is read only after the semaphore was obtained; after a timeout the worker may still be
    // writing it.
    if (d->found && JexWebProxyConstructCopy(proxy, &d->proxy) != nullptr) {
      found = true;
      JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(),
                   "Web Proxy Discover Found Proxy Server at %s:%u", proxy->host.text,
                   (unsigned)JexWebProxyGetPort(proxy));
    }
  }
  ReleaseDiscovery_(d);
  return found;
}

// The host of a proxy without a "scheme://" prefix.
const char* ProxyHost_(const JexWebProxy* proxy) {
  const char* s = strstr(proxy->host.text, "://");
  return s != nullptr ? s + 3 : proxy->host.text;
}

// ---------------------------------------------------------------------------
// TURN configurations: "turn" or "turns", ":", host ":" port, then "?" and
// "&"-separated name=value pairs whose values are percent-decoded.

#define TURN_CONFIG_MAX 4096

struct TurnConfig_ {
  bool secure = false;
  JexString hostPort, ip, transport, user, password;
};

// Finds the first parameter of that name and stores its decoded value. A missing name is also true
// and leaves `out` as it was, so false means only that the copy or the decoding failed.
bool QueryValue_(const char* query, const char* name, JexString* out) {
  const JexSizeT n = strlen(name);
  for (const char* p = query; p != nullptr && *p != 0;) {
    const char* end = strchr(p, '&');
    const JexSizeT length = end != nullptr ? (JexSizeT)(end - p) : strlen(p);
    // The length test comes first, so p[n] is inside this pair; the '=' test then keeps "usr" from
    // matching a pair such as "usrx=1".
    if (length > n && strncmp(p, name, n) == 0 && p[n] == '=') {
      JexString raw;
      // The value is cut at the '&' before it is decoded, so an encoded one does not end the pair:
      // "pwd=a%26b" gives "a&b".
      if (JexStringConstructCStrLen(&raw, p + n + 1, length - n - 1, out->allocator) == nullptr)
        return false;
      JexStringClear(out);
      const bool ok = JexUriPercentDecodeAppend(out, raw.text) != nullptr;
      JexStringDestruct(&raw);
      return ok;
    }
    p = end != nullptr ? end + 1 : nullptr;
  }
  return true;
}

// For a record that TurnConfigParse_ accepted; after a false result the strings are already gone
// and this must not run again.
void TurnConfigDestruct_(TurnConfig_* c) {
  JexStringDestruct(&c->password);
  JexStringDestruct(&c->user);
  JexStringDestruct(&c->transport);
  JexStringDestruct(&c->ip);
  JexStringDestruct(&c->hostPort);
}

// False (logged, the record destructed) for a text that is not a TURN
// configuration.
bool TurnConfigParse_(const char* text, TurnConfig_* c, JexAllocator* allocator) {
  // All five strings are constructed before any test, so each failure below can end in the same
  // TurnConfigDestruct_.
  JexStringConstructDefault(&c->hostPort, allocator);
  JexStringConstructDefault(&c->ip, allocator);
  JexStringConstructDefault(&c->transport, allocator);
  JexStringConstructDefault(&c->user, allocator);
  JexStringConstructDefault(&c->password, allocator);
  bool ok = text != nullptr && strlen(text) <= TURN_CONFIG_MAX;
  const char* rest = nullptr;
  if (ok && strncmp(text, "turns:", 6) == 0) {
    c->secure = true;
    rest = text + 6;
  } else if (ok && strncmp(text, "turn:", 5) == 0) {
    rest = text + 5;
  } else {
    ok = false;
  }
  if (ok) {
    while (*rest == '/') ++rest;
    // "turn:host:3478?transport=udp" leaves hostPort "host:3478" and the query "transport=udp". An
    // empty host part is an error, while a missing port is accepted at this point.
    const char* query = strchr(rest, '?');
    const JexSizeT length = query != nullptr ? (JexSizeT)(query - rest) : strlen(rest);
    ok = length > 0 && JexStringAssignCStrLen(&c->hostPort, rest, length) != nullptr;
    if (ok && query != nullptr) {
      ++query;
      ok = QueryValue_(query, "ip", &c->ip) && QueryValue_(query, "transport", &c->transport) &&
           QueryValue_(query, "usr", &c->user) && QueryValue_(query, "pwd", &c->password);
    }
  }
  if (!ok) {
    // the text may carry credentials: only its length is logged
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid TURN server configuration (%zu bytes)",
                  text != nullptr ? strlen(text) : (size_t)0);
    TurnConfigDestruct_(c);
  }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Module

bool ZelkaTransportInitialize(void) {
  return JexInitTableInitializeCounted(kModuleTable, JEX_INITTABLE_COUNT(kModuleTable),
                                       &g_moduleCounter);
}

void ZelkaTransportUninitialize(void) {
  JexInitTableUninitializeCounted(kModuleTable, JEX_INITTABLE_COUNT(kModuleTable),
                                  &g_moduleCounter);
}

// ---------------------------------------------------------------------------
// Construction and accessors

JexSharedVoidPtr* ZelkaTransportConstruct(JexSharedVoidPtr* handle, uint32_t socketLoopCount,
                                          uint32_t timerThreadCount, JexAllocator* allocator) {
  if (handle == nullptr) return nullptr;
  // The handle is made a valid empty one before the steps that can fail, so after a failed build
  // the caller still holds a constructed handle.
  JexSharedVoidPtrConstructDefault(handle);
  if (allocator == nullptr) return nullptr;
  ZelkaTransport* t = New_<ZelkaTransport>(allocator);
  if (t == nullptr) return nullptr;
  t->allocator = allocator;
  Built_ built;
  if (!Build_(t, socketLoopCount, timerThreadCount, &built)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "ZelkaTransport construction failed");
    Undo_(t, built);
    Delete_(t, allocator);
    return nullptr;
  }
  // Keeps for Destruct_ which registrations succeeded, one bit each: TCP 1, UDP 2, TLS 4,
  // WebSocket 8. With only TCP and TLS accepted the value is 5.
  t->registered = (uint8_t)((built.tcpRegistered ? 1u : 0u) | (built.udpRegistered ? 2u : 0u) |
                            (built.tlsRegistered ? 4u : 0u) | (built.websocketRegistered ? 8u : 0u));
  // Set before the shared pointer is made, because Destruct_ does nothing while it is false and
  // the failure path below depends on it.
  t->constructed = true;
  if (JexSharedVoidPtrConstruct(handle, t, allocator, &Deleter_) == nullptr) {
    Destruct_(t);
    Delete_(t, allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

ZelkaTransport* ZelkaTransportGet(const JexSharedVoidPtr* handle) {
  return handle != nullptr ? static_cast<ZelkaTransport*>(JexSharedVoidPtrGet(handle)) : nullptr;
}

// The result points into the transport itself, as with the UDP, TLS and timer getters below, so it
// is valid only while a handle keeps the transport alive.
JexTransportPlugIn** ZelkaTransportGetTcpTransport(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? JexTcpTransportGetPlugIn(&t->tcp) : nullptr;
}

JexTransportPlugIn** ZelkaTransportGetUdpTransport(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? &t->udp.plugIn : nullptr;
}

JexCsTlsTransport* ZelkaTransportGetTlsTransport(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? t->tlsPointer : nullptr;
}

JexTimerManager* ZelkaTransportGetTimerManager(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? t->timers : nullptr;
}

uint64_t ZelkaTransportGetTcpBytesSent(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? JexTcpTransportGetBytesSent(&t->tcp) : 0;
}

uint64_t ZelkaTransportGetTcpBytesReceived(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? JexTcpTransportGetBytesReceived(&t->tcp) : 0;
}

uint64_t ZelkaTransportGetUdpBytesSent(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? JexUdpTransportGetBytesSent(&t->udp) : 0;
}

uint64_t ZelkaTransportGetUdpBytesReceived(JexSharedVoidPtr* handle) {
  ZelkaTransport* t = Object_(handle);
  return t != nullptr ? JexUdpTransportGetBytesReceived(&t->udp) : 0;
}

// Stores the pointer, not the text, so the text must stay in place until the certificates have
// been loaded. Null selects the platform's file.
void ZelkaTransportSetCaBundlePath(const char* path) { g_caBundlePath.store(path); }

const char* ZelkaTransportGetBuiltInCaCertificates(uint32_t* count) {
  CaBundle_& b = Bundle_();
  // The first caller loads and the others wait for it. A load that found nothing also counts as
  // done, and later calls then return null with a count of 0.
  std::call_once(b.once, [&b] { LoadBundle_(&b); });
  if (count != nullptr) *count = b.loaded ? b.count : 0;
  return b.loaded ? b.text.text : nullptr;
}

// ---------------------------------------------------------------------------
// Local addresses

JexTransportAddress* ZelkaTransportBuildLocalTransportAddress(JexSharedVoidPtr* handle,
                                                             JexTransportAddress* address,
                                                             JexTransportPlugIn** plugIn,
                                                             const ZelkaTransportTlsInfo* info,
                                                             uint8_t flag) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr || address == nullptr) return nullptr;
  if (plugIn == nullptr)
    plugIn = info != nullptr ? JexCsTlsTransportGetPlugIn(t->tlsPointer)
                             : JexTcpTransportGetPlugIn(&t->tcp);
  if (JexTransportAddressConstruct(address, plugIn) == nullptr) return nullptr;
  address->flags |= JEX_TRANSPORTADDRESS_DEFAULT;
  // Without TLS information the callback is not asked, even if the caller passed the TLS plug-in;
  // the address is then finished.
  if (info == nullptr) return address;
  // The address is handed over only if the callback accepts it; otherwise it is destructed here,
  // so null leaves nothing for the caller to release.
  if (t->tlsCallback == nullptr ||
      !t->tlsCallback(handle, address, info, nullptr, flag, t->tlsCallbackUserData)) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Failed TLS Transport Callback");
    JexTransportAddressDestruct(address);
    return nullptr;
  }
  return address;
}

JexTurnAddressData* ZelkaTransportApplyLocalTransportAddress(JexSharedVoidPtr* handle,
                                                             JexTurnAddressData* data,
                                                             const ZelkaTransportTlsInfo* info,
                                                             uint8_t flag) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr || data == nullptr) return nullptr;
  // Differs from ZelkaTransportBuildLocalTransportAddress called with a null plug-in: Build_ sets
  // tlsPointer, so a constructed transport uses TLS here even when info is null.
  JexTransportPlugIn** plugIn = t->tlsPointer != nullptr || info != nullptr
                                    ? JexCsTlsTransportGetPlugIn(t->tlsPointer)
                                    : JexTcpTransportGetPlugIn(&t->tcp);
  JexTransportAddress address;
  if (ZelkaTransportBuildLocalTransportAddress(handle, &address, plugIn, info, flag) == nullptr)
    return nullptr;
  const bool ok = JexTurnAddressDataSetLocalAddress(data, &address);
  JexTransportAddressDestruct(&address);
  return ok ? data : nullptr;
}

JexTransportAddress* ZelkaTransportSetWebSocketLowerAddress(JexTransportAddress* address,
                                                           const JexTransportAddress* lower) {
  if (address == nullptr) return nullptr;
  JexWsTransportAddressData* data = JexWsTransportAddressGetData(address);
  if (data == nullptr || !JexWsTransportAddressSetTransportAddress(data, lower)) return nullptr;
  return address;
}

// ---------------------------------------------------------------------------
// Web proxy

void ZelkaTransportSetWebProxyAddress(JexSharedVoidPtr* handle, const char* address,
                                      uint16_t port) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr) return;
  JexCriticalSectionEnter(&t->proxyLock);
  // A null address becomes empty, and with discovery off that means no proxy at all:
  // ZelkaTransportDiscoverWebProxy then returns an empty set.
  JexStringAssignCStr(&t->webProxyAddress, address != nullptr ? address : "");
  t->webProxyPort = port;
  // A configured address is used only while discovery is off, so setting one ends the other.
  // Turning discovery on again leaves the stored address in place but unused.
  t->webProxyDiscovery = false;
  JexCriticalSectionLeave(&t->proxyLock);
}

void ZelkaTransportSetWebProxyCredentials(JexSharedVoidPtr* handle, const char* userName,
                                          const char* password) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr) return;
  JexCriticalSectionEnter(&t->proxyLock);
  JexStringAssignCStr(&t->webProxyUserName, userName != nullptr ? userName : "");
  JexStringAssignCStr(&t->webProxyPassword, password != nullptr ? password : "");
  JexCriticalSectionLeave(&t->proxyLock);
}

void ZelkaTransportSetWebProxyDiscovery(JexSharedVoidPtr* handle, bool on) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr) return;
  JexCriticalSectionEnter(&t->proxyLock);
  t->webProxyDiscovery = on;
  JexCriticalSectionLeave(&t->proxyLock);
}

void ZelkaTransportSetWebProxyDiscoverySource(JexSharedVoidPtr* handle, JexWebProxySource* source,
                                              JexTime timeout) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr) return;
  JexCriticalSectionEnter(&t->proxyLock);
  // The source is given to the resolver only when Discover_ creates it, so it has to be set before
  // the first discovery; the timeout is read anew for each one.
  t->discoverySource = source;
  t->discoveryTimeout = timeout > 0 ? timeout : ZELKA_TRANSPORT_DISCOVERY_TIMEOUT;
  JexCriticalSectionLeave(&t->proxyLock);
}

// Destructs from the top down: WebSocket and TURN, then TLS, then the proxy transport that carries
// it. Ends as an empty set with its allocator kept, so a second call finds nothing to release.
void ZelkaTransportSetDestruct(ZelkaTransportSet* set) {
  if (set == nullptr) return;
  JexAllocator* allocator = set->allocator;
  if (set->websocket != nullptr) {
    JexWsTransportDestruct(set->websocket);
    Delete_(set->websocket, allocator);
  }
  ZelkaTransportDestroyTurnTransport(set->turn, allocator);
  if (set->tlsOverProxy != nullptr) {
    JexCsTlsTransportDestruct(set->tlsOverProxy);
    Delete_(set->tlsOverProxy, allocator);
  }
  ZelkaTransportDestroyWebProxyTransport(set->webProxy, allocator);
  ClearSet_(set, allocator);
}

namespace {

// The web-proxy transport to the chosen proxy with its TLS transport above;
// the set keeps a null proxy when the proxy transport cannot be built, and
// the whole set fails when the TLS transport cannot.
ZelkaTransportSet* ZelkaTransportWebProxyConstruct(ZelkaTransport* t, ZelkaTransportSet* set,
                                                   const JexWebProxy* proxy,
                                                   const JexString* credentials,
                                                   JexAllocator* allocator) {
  JEX_LOG_INFO(ZelkaClientLibraryLogCategory_(), "Web Proxy Server: %s", ProxyHost_(proxy));
  set->webProxy = ZelkaTransportCreateWebProxyTransport(
      ProxyHost_(proxy), JexWebProxyGetPort(proxy), JexTcpTransportGetPlugIn(&t->tcp), false, false,
      credentials->text, allocator);
  if (set->webProxy == nullptr) return set;
  JexCsTlsTransport* tls = New_<JexCsTlsTransport>(allocator);
  if (tls != nullptr && JexCsTlsTransportConstruct(tls, "TLS",
                                                   JexCsWebProxyTransportGetPlugIn(set->webProxy),
                                                   t->timers, allocator) == nullptr) {
    Delete_(tls, allocator);
    tls = nullptr;
  }
  if (tls == nullptr) {
    // Also releases the proxy transport made above and empties the set, so the null result leaves
    // the caller nothing to clean up.
    ZelkaTransportSetDestruct(set);
    return nullptr;
  }
  set->tlsOverProxy = tls;
  return set;
}

}  // namespace

// Chooses the route for one connection. An empty set means direct, and is also the answer when
// discovery finds nothing or times out; null is kept for bad arguments, missing or unbuildable
// credentials and a failed TLS layer. After a null from the later steps the set owns nothing.
ZelkaTransportSet* ZelkaTransportDiscoverWebProxy(ZelkaTransportSet* set, JexSharedVoidPtr* handle,
                                                  const JexUri* uri, JexAllocator* allocator) {
  ZelkaTransport* t = Object_(handle);
  if (set == nullptr || t == nullptr || allocator == nullptr) return nullptr;
  ClearSet_(set, allocator);
  if (uri == nullptr) return set;
  JexCriticalSectionEnter(&t->proxyLock);
  const bool discover = t->webProxyDiscovery;
  JexWebProxy stored;
  bool haveStored = false;
  JexString userName, password;
  // The settings are copied under the lock and used after it, since discovery can wait for the
  // whole timeout.
  JexStringConstructCopy(&userName, &t->webProxyUserName);
  JexStringConstructCopy(&password, &t->webProxyPassword);
  // A stored address counts only while discovery is off. Empty names and passwords are passed as
  // null, so that absent is not confused with empty.
  if (!discover && !JexStringIsEmpty(&t->webProxyAddress))
    haveStored = JexWebProxyConstruct(&stored, t->webProxyAddress.text, (uint32_t)t->webProxyPort,
                                      JexStringIsEmpty(&t->webProxyUserName)
                                          ? nullptr
                                          : t->webProxyUserName.text,
                                      JexStringIsEmpty(&t->webProxyPassword)
                                          ? nullptr
                                          : t->webProxyPassword.text,
                                      allocator) != nullptr;
  JexCriticalSectionLeave(&t->proxyLock);
  JexWebProxy proxy;
  bool have = false;
  if (discover) {
    have = Discover_(t, uri, &proxy);
  } else if (haveStored) {
    have = JexWebProxyConstructCopy(&proxy, &stored) != nullptr;
  }
  if (haveStored) JexWebProxyDestruct(&stored);
  ZelkaTransportSet* result = set;
  if (have) {
    JexString credentials;
    JexStringConstructDefault(&credentials, allocator);
    bool ok = true;
    // Credentials take the form "name:password". The proxy's own pair comes first; if it has a
    // name without a password, the stored pair replaces both parts, not just the password.
    if (proxy.hasUserName && !JexStringIsEmpty(&proxy.userName)) {
      if (!proxy.hasPassword || JexStringIsEmpty(&proxy.password)) {
        if (!JexStringIsEmpty(&userName) && !JexStringIsEmpty(&password)) {
          ok = JexStringAssign(&credentials, &userName) != nullptr &&
               JexStringAppendChar(&credentials, ':') != nullptr &&
               JexStringAppend(&credentials, &password) != nullptr;
        } else {
          JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                        "Web Proxy Credentials Missing for: %s, %s", ProxyHost_(&proxy),
                        proxy.userName.text);
          // A proxy that names a user for whom no full pair exists fails the whole call instead of
          // falling back to a direct connection.
          ok = false;
        }
      } else {
        ok = JexStringAssign(&credentials, &proxy.userName) != nullptr &&
             JexStringAppendChar(&credentials, ':') != nullptr &&
             JexStringAppend(&credentials, &proxy.password) != nullptr;
      }
    } else if (!JexStringIsEmpty(&userName) && !JexStringIsEmpty(&password)) {
      // a proxy that asks for credentials later gets the stored ones
      ok = JexStringAssign(&credentials, &userName) != nullptr &&
           JexStringAppendChar(&credentials, ':') != nullptr &&
           JexStringAppend(&credentials, &password) != nullptr;
    }
    if (!ok) {
      result = nullptr;
    } else {
      result = ZelkaTransportWebProxyConstruct(t, set, &proxy, &credentials, allocator);
    }
    // the credentials text is wiped before it goes
    if (credentials.length > 0) memset(credentials.text, 0, credentials.length);
    JexStringDestruct(&credentials);
    JexWebProxyDestruct(&proxy);
  }
  if (password.length > 0) memset(password.text, 0, password.length);
  JexStringDestruct(&password);
  JexStringDestruct(&userName);
  return result;
}

// ---------------------------------------------------------------------------
// Agents

namespace {

// scheme "://" host ":" port: a "ws" and a "wss" agent on one host never
// share a transport, so a token meant for TLS is never sent in clear.
bool AgentKey_(const JexUri* agent, JexString* key) {
  return JexStringAssignFormatted(key, "%s://%s:%u", agent->scheme.text, agent->host.text,
                                  (unsigned)agent->port) != nullptr;
}

}  // namespace

// Builds without holding agentLock, because discovery may wait, and so looks twice: once to avoid
// the work and once more before inserting. The caller is not told of a failure and sees it only as
// a null from ZelkaTransportGetXmppAgentTransport.
void ZelkaTransportAddXmppAgent(JexSharedVoidPtr* handle, const JexUri* agent) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr || agent == nullptr) return;
  JexString key;
  JexStringConstructDefault(&key, t->allocator);
  if (!AgentKey_(agent, &key)) {
    JexStringDestruct(&key);
    return;
  }
  JexCriticalSectionEnter(&t->agentLock);
  const bool present = Find_(t->agents, key.text) != nullptr;
  JexCriticalSectionLeave(&t->agentLock);
  if (present) {
    JexStringDestruct(&key);
    return;
  }
  JexString text;
  JexUri target;
  // The address for the proxy search is written as https whatever the agent's own scheme; port 0
  // is left out, so the URI then has no explicit port.
  bool ok = JexStringConstructFormatted(&text, t->allocator, "https://%s", agent->host.text) !=
            nullptr;
  if (ok && agent->port != 0) ok = JexStringAppendFormatted(&text, ":%u", agent->port) != nullptr;
  ok = ok && JexUriConstructStr(&target, text.text, t->allocator) != nullptr;
  if (!ok) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Invalid XMPP agent address %s",
                  agent->host.text);
    JexStringDestruct(&text);
    JexStringDestruct(&key);
    return;
  }
  ZelkaTransportSet set;
  if (ZelkaTransportDiscoverWebProxy(&set, handle, &target, t->allocator) == nullptr) {
    JexUriDestruct(&target);
    JexStringDestruct(&text);
    JexStringDestruct(&key);
    return;
  }
  JexUriDestruct(&target);
  JexStringDestruct(&text);
  JexTransportPlugIn** lower;
  // A TLS layer through the proxy takes precedence over the scheme, so a "ws" agent uses it too
  // when a proxy is in place; without one, "ws" goes over TCP and any other scheme over TLS.
  if (set.tlsOverProxy != nullptr)
    lower = JexCsTlsTransportGetPlugIn(set.tlsOverProxy);
  else if (JexStringEqualCStr(&agent->scheme, "ws"))
    lower = JexTcpTransportGetPlugIn(&t->tcp);
  else
    lower = JexCsTlsTransportGetPlugIn(t->tlsPointer);
  JexWsTransport* ws = New_<JexWsTransport>(t->allocator);
  if (ws != nullptr &&
      JexWsTransportConstruct(ws, lower, nullptr, "xmpp", true, t->allocator) == nullptr) {
    Delete_(ws, t->allocator);
    ws = nullptr;
  }
  // The set may already hold the proxy layers from the discovery, so they are released with it
  // when the WebSocket transport cannot be built.
  if (ws == nullptr) {
    ZelkaTransportSetDestruct(&set);
    JexStringDestruct(&key);
    return;
  }
  set.websocket = ws;
  set.transport = JexWsTransportGetPlugIn(ws);
  JexCriticalSectionEnter(&t->agentLock);
  // another thread may have added the same agent meanwhile: the first stays
  const bool inserted =
      Find_(t->agents, key.text) == nullptr && Insert_(&t->agents, key.text, &set, t->allocator);
  JexCriticalSectionLeave(&t->agentLock);
  // The loser of the race, or a failed insertion, releases its whole set; after success the map's
  // copy owns the transports and this local one is simply dropped.
  if (!inserted) ZelkaTransportSetDestruct(&set);
  JexStringDestruct(&key);
}

const ZelkaTransportSet* ZelkaTransportGetXmppAgentTransport(JexSharedVoidPtr* handle,
                                                             const JexUri* agent) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr || agent == nullptr) return nullptr;
  JexString key;
  JexStringConstructDefault(&key, t->allocator);
  const ZelkaTransportSet* result = nullptr;
  if (AgentKey_(agent, &key)) {
    JexCriticalSectionEnter(&t->agentLock);
    ZelkaTransportEntry* e = Find_(t->agents, key.text);
    result = e != nullptr ? &e->set : nullptr;  // entries stay until the transport goes
    JexCriticalSectionLeave(&t->agentLock);
  }
  JexStringDestruct(&key);
  return result;
}

// ---------------------------------------------------------------------------
// TURN servers

void ZelkaTransportAddTurnServer(JexSharedVoidPtr* handle, const char* configuration) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr || configuration == nullptr) return;
  // Unlike agents, TURN servers are looked up, built and inserted under one hold of the lock, so
  // no second look is needed. Lookups in ZelkaTransportGetTurnTransport wait meanwhile, also
  // through a proxy discovery.
  JexCriticalSectionEnter(&t->turnLock);
  if (Find_(t->turns, configuration) != nullptr) {
    JexCriticalSectionLeave(&t->turnLock);
    return;
  }
  TurnConfig_ config;
  if (!TurnConfigParse_(configuration, &config, t->allocator)) {
    JexCriticalSectionLeave(&t->turnLock);
    return;
  }
  JexString text;
  JexUri target;
  // With transport=udp no proxy is sought: haveTarget stays false and the null uri gives an empty
  // set. A host that does not form a URI takes the same path.
  const bool direct = JexStringEqualCStr(&config.transport, "udp");
  bool ok = JexStringConstructFormatted(&text, t->allocator, "https://%s", config.hostPort.text) !=
            nullptr;
  bool haveTarget = ok && !direct && JexUriConstructStr(&target, text.text, t->allocator) != nullptr;
  ZelkaTransportSet set;
  ok = ok && ZelkaTransportDiscoverWebProxy(&set, handle, haveTarget ? &target : nullptr,
                                            t->allocator) != nullptr;
  if (haveTarget) JexUriDestruct(&target);
  JexStringDestruct(&text);
  TurnConfigDestruct_(&config);
  if (ok) {
    // A null lower lets ZelkaTransportCreateTurnTransport choose by scheme and transport; with a
    // proxy, the TLS layer through it is imposed.
    JexTurnUdpTransport* turn = ZelkaTransportCreateTurnTransport(
        handle, configuration,
        set.tlsOverProxy != nullptr ? JexCsTlsTransportGetPlugIn(set.tlsOverProxy) : nullptr);
    if (turn != nullptr) {
      // Stored in the set first, so ZelkaTransportSetDestruct also releases the TURN transport
      // when the insertion fails.
      set.turn = turn;
      set.transport = &turn->plugIn;
      if (!Insert_(&t->turns, configuration, &set, t->allocator)) ZelkaTransportSetDestruct(&set);
    } else {
      ZelkaTransportSetDestruct(&set);
    }
  }
  JexCriticalSectionLeave(&t->turnLock);
}

// Only checks the form and keeps nothing, but a rejected text is still logged as an error. True
// does not mean that the host resolves or that a port was given.
bool ZelkaTransportIsTurnConfiguration(const char* configuration, JexAllocator* allocator) {
  TurnConfig_ c;
  if (!TurnConfigParse_(configuration, &c, allocator)) return false;
  TurnConfigDestruct_(&c);
  return true;
}

JexTransportPlugIn** ZelkaTransportGetTurnTransport(JexSharedVoidPtr* handle,
                                                    const char* configuration) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr || configuration == nullptr) return nullptr;
  JexCriticalSectionEnter(&t->turnLock);
  ZelkaTransportEntry* e = Find_(t->turns, configuration);
  JexTransportPlugIn** result = e != nullptr ? e->set.transport : nullptr;
  JexCriticalSectionLeave(&t->turnLock);
  return result;
}

// The result belongs to the caller and goes back through ZelkaTransportDestroyTurnTransport with
// the transport's allocator. turnLock is not taken here, as ZelkaTransportAddTurnServer calls this
// while holding it.
JexTurnUdpTransport* ZelkaTransportCreateTurnTransport(JexSharedVoidPtr* handle,
                                                       const char* configuration,
                                                       JexTransportPlugIn** lower) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr) return nullptr;
  TurnConfig_ c;
  if (!TurnConfigParse_(configuration, &c, t->allocator)) return nullptr;
  const bool tcp = JexStringEqualCStr(&c.transport, "tcp");
  // A "turns" configuration without transport=tcp, including one that names no transport, only
  // gets the warning and is not refused.
  if (c.secure && !tcp)
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(),
                    "TURN with secure UDP is not supported; will use TLS");
  // The caller's plug-in wins. Otherwise secure is tested first, so "turns" with udp gives TLS;
  // "turn" gives TCP for tcp and UDP for anything else.
  if (lower == nullptr)
    lower = c.secure ? JexCsTlsTransportGetPlugIn(t->tlsPointer)
            : tcp    ? JexTcpTransportGetPlugIn(&t->tcp)
                     : &t->udp.plugIn;
  JexString target, serverName;
  JexStringConstructCopy(&target, &c.hostPort);
  JexStringConstructDefault(&serverName, t->allocator);
  // With an ip parameter the connection goes there while the host is kept for the certificate
  // check: hostPort "host:3478" and ip "A" give target "A:3478" and serverName "host".
  if (!JexStringIsEmpty(&c.ip)) {
    const char* colon = strrchr(c.hostPort.text, ':');
    if (colon == nullptr || colon == c.hostPort.text) {
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "No port in TURN server config");
      JexStringAssign(&target, &c.ip);
      // the certificate is still checked against the configured host
      if (colon == nullptr) JexStringAssign(&serverName, &c.hostPort);
    } else {
      JexStringAssignCStrLen(&serverName, c.hostPort.text, (JexSizeT)(colon - c.hostPort.text));
      JexStringAssignFormatted(&target, "%s%s", c.ip.text, colon);
    }
  }
  JexTransportAddress server;
  JexTransportAddress* built = JexTransportAddressConstructFromName(&server, lower, target.text,
                                                                    target.length);
  JexTurnUdpTransport* turn = nullptr;
  if (built == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Failed to create transport address for %s",
                  target.text);
  } else {
    bool ok = true;
    // The name is needed only when an ip replaced the host; without one serverName is empty and
    // the address keeps the host it was built from.
    if (!JexStringIsEmpty(&serverName) && c.secure)
      ok = JexCsTlsTransportAddressSetHostName(&server, &serverName) &&
           JexCsTlsTransportAddressSetVerifyHostName(&server);
    if (ok) {
      turn = New_<JexTurnUdpTransport>(t->allocator);
      if (turn != nullptr &&
          JexTurnUdpTransportConstruct(
              turn, lower, nullptr, &server, JexStringIsEmpty(&c.user) ? nullptr : c.user.text,
              JexStringIsEmpty(&c.password) ? nullptr : c.password.text, t->timers,
              t->allocator) == nullptr) {
        Delete_(turn, t->allocator);
        turn = nullptr;
      }
    } else {
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(), "Failed to set the TLS server name for %s",
                    target.text);
    }
    JexTransportAddressDestruct(&server);
  }
  JexStringDestruct(&serverName);
  JexStringDestruct(&target);
  if (c.password.length > 0) memset(c.password.text, 0, c.password.length);
  TurnConfigDestruct_(&c);
  return turn;
}

void ZelkaTransportDestroyTurnTransport(JexTurnUdpTransport* turn, JexAllocator* allocator) {
  if (turn == nullptr) return;
  JexTurnUdpTransportDestruct(turn);
  Delete_(turn, allocator);
}

// ---------------------------------------------------------------------------
// Media-proxy transports

JexCsZelkaProxyUdpTransport* ZelkaTransportCreateProxyUdpTransport(
    JexSharedVoidPtr* handle, const char* host, uint16_t port, bool useTls, bool tls12Only,
    JexTransportPlugIn** lower, JexAllocator* allocator) {
  ZelkaTransport* t = Object_(handle);
  if (t == nullptr || host == nullptr || lower == nullptr || allocator == nullptr) return nullptr;
  JexString address;
  if (JexStringConstructFormatted(&address, allocator, "%s:%u", host, (unsigned)port) == nullptr)
    return nullptr;
  auto* p = New_<JexCsZelkaProxyUdpTransport>(allocator);
  // The transport is given this object's timers, so it must be destroyed before the last handle to
  // the object goes.
  if (p != nullptr && JexCsZelkaProxyUdpTransportConstruct(p, "UDP", lower, useTls, tls12Only,
                                                           nullptr, &address, t->timers,
                                                           allocator) == nullptr) {
    Delete_(p, allocator);
    p = nullptr;
  }
  JexStringDestruct(&address);
  return p;
}

// `allocator` must be the one given to ZelkaTransportCreateProxyUdpTransport, because the block is
// returned to it.
void ZelkaTransportDestroyProxyUdpTransport(JexCsZelkaProxyUdpTransport* transport,
                                            JexAllocator* allocator) {
  if (transport == nullptr) return;
  JexCsZelkaProxyUdpTransportDestruct(transport);
  Delete_(transport, allocator);
}

// Takes no handle and no timers: the result is built on lower alone, which must therefore outlive
// it.
JexCsWebProxyTransport* ZelkaTransportCreateWebProxyTransport(const char* host, uint16_t port,
                                                              JexTransportPlugIn** lower,
                                                              bool useTls, bool tls12Only,
                                                              const char* credentials,
                                                              JexAllocator* allocator) {
  if (host == nullptr || lower == nullptr || allocator == nullptr) return nullptr;
  JexString address;
  if (JexStringConstructFormatted(&address, allocator, "%s:%u", host, (unsigned)port) == nullptr)
    return nullptr;
  auto* p = New_<JexCsWebProxyTransport>(allocator);
  if (p != nullptr &&
      JexCsWebProxyTransportConstruct(p, "UDP", lower, useTls, tls12Only, nullptr, nullptr,
                                      address.text, credentials, allocator) == nullptr) {
    Delete_(p, allocator);
    p = nullptr;
  }
  JexStringDestruct(&address);
  return p;
}

// Null is accepted, which lets ZelkaTransportSetDestruct call this for sets without a proxy.
void ZelkaTransportDestroyWebProxyTransport(JexCsWebProxyTransport* transport,
                                            JexAllocator* allocator) {
  if (transport == nullptr) return;
  JexCsWebProxyTransportDestruct(transport);
  Delete_(transport, allocator);
}

#undef TURN_CONFIG_MAX
