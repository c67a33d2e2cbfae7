// Web proxy discovery: which HTTP proxies a URL must be reached through.
//
// A resolver asks a settings source for the user's proxy settings and
// tries, in this order, automatic discovery, an automatic-configuration
// script address and a manual proxy list with its bypass list. The source
// of this platform reads the http_proxy, https_proxy and no_proxy
// environment (as the manual list and bypass list) and has no automatic
// configuration; a caller or a test may give the resolver another source.
//
// Lifecycle. The resolver owns one worker thread; each
// JexWebProxyResolverDiscoverProxies call queues one request, and its
// callback runs once on that worker with the result, successful or not.
// Destructing the resolver lets requests still queued end in their
// callbacks with an empty result, without asking the source.
//
// Proxy strings are "[scheme=][scheme://]host[:port]" entries separated by
// ";" and blanks; a bypass list holds host patterns ("*" for any run of
// characters), each with an optional "scheme://" before and ":port" after.
// Both are at most JEX_WEBPROXY_MAX_STRING characters.
#ifndef JEX_WEB_JEXWEBPROXYRESOLVER_H
#define JEX_WEB_JEXWEBPROXYRESOLVER_H

#include "jex/os/jexlog.h"
#include "jex/os/jexthreadpool.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexuri.h"
#include "jex/utils/jexvector.h"

#define JEX_WEBPROXY_MAX_STRING 65536

struct JexWebProxy {
  JexAllocator* allocator;
  JexString host;  // may start with "scheme://" when the proxy string named one
  uint32_t port;   // 0 when none was given
  JexString userName;
  bool hasUserName;
  JexString password;
  bool hasPassword;
};

// Null (nothing left allocated) when memory runs out.
JexWebProxy* JexWebProxyConstruct(JexWebProxy* proxy, const char* host, uint32_t port,
                                  const char* userName, const char* password,
                                  JexAllocator* allocator);
// Empty host, port 0, empty user name and password present.
JexWebProxy* JexWebProxyConstructDefault(JexWebProxy* proxy, JexAllocator* allocator);
JexWebProxy* JexWebProxyConstructCopy(JexWebProxy* proxy, const JexWebProxy* other);
// False (the proxy unchanged) when memory runs out.
bool JexWebProxyAssign(JexWebProxy* proxy, const JexWebProxy* other);
void JexWebProxyDestruct(JexWebProxy* proxy);
uint16_t JexWebProxyGetPort(const JexWebProxy* proxy);

// Vectors of proxies: they grow to twice their count (2 when empty).
void JexWebProxyVectorConstructDefault(JexVector<JexWebProxy>* vector, JexAllocator* allocator);
bool JexWebProxyVectorPushBack(JexVector<JexWebProxy>* vector, const JexWebProxy* proxy);
void JexWebProxyVectorClear(JexVector<JexWebProxy>* vector);
void JexWebProxyVectorDestruct(JexVector<JexWebProxy>* vector);

// Appends the entries of a proxy string to the vector. False, with the
// vector as it was, for an invalid string (logged at debug level) or when
// memory runs out. An empty or blank string is a valid empty list.
bool JexWebProxyParseList(const char* text, JexSizeT length, JexVector<JexWebProxy>* result);
// True when an entry of the bypass list matches the target: its scheme (if
// any) and host pattern, and its port (if any) against the target's port,
// the scheme's default port when the URI names none.
bool JexWebProxyBypassMatches(const char* bypassList, JexSizeT length, const JexUri* target);

// What a source reports. Empty texts mean "not set".
struct JexWebProxySettings {
  bool autoDetect;
  JexString autoConfigUrl;
  JexString proxyList;
  JexString bypassList;
};

// A settings source; the functions run on the resolver's worker and may
// block. autoConfigure is null when the source has no automatic
// configuration.
struct JexWebProxySource {
  // Fills settings (constructed empty); false when they cannot be read.
  bool (*readSettings)(JexWebProxySource* source, const JexUri* target,
                       JexWebProxySettings* settings);
  // By discovery when scriptUrl is null, else by the script at that
  // address: true with the proxy string for the target in proxies (empty
  // for a direct connection), or false with the reason.
  bool (*autoConfigure)(JexWebProxySource* source, const JexUri* target, const char* scriptUrl,
                        JexString* proxies, JexString* reason);
};

// The environment source of this platform.
JexWebProxySource* JexWebProxyGetEnvironmentSource(void);
// Turns an environment proxy value ("http://user:pw@host:3128/") into a
// proxy string entry ("host:3128"), and a no_proxy value ("a.com,.b.org,*")
// into a bypass list ("a.com;*.a.com;*.b.org;*"). False when memory runs out.
bool JexWebProxyFromEnvironmentValue(const char* value, JexString* entry);
bool JexWebProxyBypassFromNoProxy(const char* value, JexString* bypass);

struct JexWebProxyResolver;
// The URI and the vector are valid during the call only.
typedef void (*JexWebProxyDiscoveryFunc)(JexWebProxyResolver* resolver, const JexUri* target,
                                         const JexVector<JexWebProxy>* proxies, void* userData);

struct JexWebProxyResolver {
  JexAllocator* allocator;
  JexThreadPool pool;  // "Zelka Web Proxy Discovery", 1 worker, 10 items
  JexWebProxySource* source;
  bool stopping;  // set by the destructor: queued requests end empty
};

JexWebProxyResolver* JexWebProxyResolverConstruct(JexWebProxyResolver* resolver,
                                                  JexAllocator* allocator);
void JexWebProxyResolverDestruct(JexWebProxyResolver* resolver);
// Before the first discovery only; null restores the environment source.
void JexWebProxyResolverSetSource(JexWebProxyResolver* resolver, JexWebProxySource* source);
// Queues a discovery for the target (waiting while the queue is full).
// False when the request cannot be made or queued; the callback then never
// runs.
bool JexWebProxyResolverDiscoverProxies(JexWebProxyResolver* resolver, const JexUri* target,
                                        JexWebProxyDiscoveryFunc callback, void* userData);

// The "JexWebProxyResolver" log category and its module entry.
JexLogCategory JexWebProxyResolverGetLogCategory(void);
bool JexWebProxyResolverInitialize(void);
void JexWebProxyResolverUninitialize(void);

#endif
