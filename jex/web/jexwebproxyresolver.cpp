#include "jex/web/jexwebproxyresolver.h"

#include <string.h>

#include "jex/os/jexthread.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexwildcard.h"

namespace {

bool OptionalCopy_(JexString* target, bool* has, const char* value, JexAllocator* allocator) {
  *has = value != nullptr;
  if (value == nullptr) return JexStringConstructDefault(target, allocator) != nullptr;
  return JexStringConstructCStr(target, value, allocator) != nullptr;
}

bool IsBlank_(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDecimalDigit_(char c) { return c >= '0' && c <= '9'; }
bool IsTokenChar_(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDecimalDigit_(c) || c == '-' ||
         c == '.';
}

// The reader of one proxy string; every read is bounded by its length.
struct ListReader {
  const char* text;
  JexSizeT length;
  JexSizeT pos;

  bool AtEnd() const { return pos >= length; }
  char Peek(JexSizeT ahead = 0) const { return pos + ahead < length ? text[pos + ahead] : 0; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank_(text[pos])) ++pos;
  }
  // A token: letters, digits, "-", "." and a bracketed part in which ":"
  // counts too. False for any other character.
  bool Token(JexSizeT* start, JexSizeT* end) {
    *start = pos;
    bool bracket = false;
    while (!AtEnd()) {
      const char c = text[pos];
      if (c == '[' && !bracket) {
        bracket = true;
      } else if (c == ']' && bracket) {
        bracket = false;
      } else if (c == ':' && bracket) {
      } else if (IsBlank_(c) || c == ';' || c == '=' || c == ':') {
        break;
      } else if (!IsTokenChar_(c)) {
        return false;
      }
      ++pos;
    }
    *end = pos;
    return !bracket;
  }
  // Decimal port, at most 65535.
  bool Port(uint32_t* port) {
    uint32_t value = 0;
    if (!IsDecimalDigit_(Peek())) return false;
    while (IsDecimalDigit_(Peek())) {
      value = value * 10 + (uint32_t)(text[pos++] - '0');
      if (value > 65535) return false;
    }
    *port = value;
    return true;
  }
};

bool ParseEntries_(ListReader* r, JexVector<JexWebProxy>* result, JexAllocator* allocator) {
  r->SkipBlanks();
  while (!r->AtEnd()) {
    JexSizeT start, end, schemeStart = 0, schemeEnd = 0;
    bool hasScheme = false;
    if (!r->Token(&start, &end)) return false;
    if (r->Peek() == '=') {
      hasScheme = true;
      schemeStart = start;
      schemeEnd = end;
      ++r->pos;
      if (!r->Token(&start, &end)) return false;
    }
    uint32_t port = 0;
    if (r->Peek() == ':') {
      if (r->Peek(1) == '/' && r->Peek(2) == '/') {
        hasScheme = true;
        schemeStart = start;
        schemeEnd = end;
        r->pos += 3;
        if (!r->Token(&start, &end)) return false;
        if (r->Peek() == ':' && IsDecimalDigit_(r->Peek(1))) {
          ++r->pos;
          if (!r->Port(&port)) return false;
        }
      } else {
        ++r->pos;
        if (!r->Port(&port)) return false;
      }
    }
    if (!r->AtEnd() && !IsBlank_(r->Peek()) && r->Peek() != ';') return false;
    if (end == start) return false;  // no host
    JexString host;
    if (JexStringConstructDefault(&host, allocator) == nullptr) return false;
    bool ok = true;
    if (hasScheme)
      ok = JexStringAppendCStrLen(&host, r->text + schemeStart, schemeEnd - schemeStart) &&
           JexStringAppendCStr(&host, "://");
    ok = ok && JexStringAppendCStrLen(&host, r->text + start, end - start);
    JexWebProxy proxy;
    ok = ok && JexWebProxyConstruct(&proxy, host.text, port, nullptr, nullptr, allocator);
    JexStringDestruct(&host);
    if (!ok) return false;
    ok = JexWebProxyVectorPushBack(result, &proxy);
    JexWebProxyDestruct(&proxy);
    if (!ok) return false;
    r->SkipBlanks();
    if (r->Peek() == ';') ++r->pos;
    r->SkipBlanks();
  }
  return true;
}

bool SameIgnoringCase_(const char* a, const char* b, JexSizeT n) {
  for (JexSizeT i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

uint32_t EffectivePort_(const JexUri* uri) {
  if (uri->port != 0) return uri->port;
  const char* s = uri->scheme.text;
  if (JexStrCaseCmp(s, "https") == 0 || JexStrCaseCmp(s, "wss") == 0) return 443;
  if (JexStrCaseCmp(s, "http") == 0 || JexStrCaseCmp(s, "ws") == 0) return 80;
  return 0;
}

// One bypass entry against the target.
bool EntryMatches_(const char* entry, JexSizeT length, const JexUri* target,
                   JexAllocator* allocator) {
  JexSizeT from = 0;
  for (JexSizeT i = 0; i + 2 < length; ++i) {
    if (entry[i] == ':' && entry[i + 1] == '/' && entry[i + 2] == '/') {
      if (i != target->scheme.length || !SameIgnoringCase_(entry, target->scheme.text, i))
        return false;
      from = i + 3;
      break;
    }
    if (!IsTokenChar_(entry[i]) && entry[i] != '+') break;  // not a scheme
  }
  JexSizeT hostEnd = from;
  while (hostEnd < length && entry[hostEnd] != ':') ++hostEnd;
  const bool hasPort = hostEnd < length;
  if (!hasPort) {
    hostEnd = from;
    while (hostEnd < length && entry[hostEnd] != '/') ++hostEnd;
  }
  if (hasPort) {
    uint32_t port = 0;
    JexSizeT i = hostEnd + 1;
    if (i >= length || !IsDecimalDigit_(entry[i])) return false;
    for (; i < length && IsDecimalDigit_(entry[i]); ++i) {
      port = port * 10 + (uint32_t)(entry[i] - '0');
      if (port > 65535) return false;
    }
    if (i < length && entry[i] != '/') return false;
    if (port != EffectivePort_(target)) return false;
  }
  JexString pattern;
  if (JexStringConstructCStrLen(&pattern, entry + from, hostEnd - from, allocator) == nullptr)
    return false;
  const bool match =
      JexWildcardMatch(pattern.text, target->host.text,
                       JEX_WILDCARD_CASE_INSENSITIVE | JEX_WILDCARD_QUESTION_LITERAL);
  JexStringDestruct(&pattern);
  return match;
}

// --- discovery -------------------------------------------------------------

struct Request {
  JexWebProxyResolver* resolver;
  JexUri target;
  JexWebProxyDiscoveryFunc callback;
  void* userData;
  JexAllocator* allocator;
  JexVector<JexWebProxy> result;
};

// Automatic configuration by discovery (scriptUrl null) or script.
bool AutoConfiguration_(Request* q, const char* scriptUrl) {
  JexWebProxySource* source = q->resolver->source;
  if (source->autoConfigure == nullptr) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Automatic proxy configuration is not available here");
    return false;
  }
  JexString proxies, reason;
  JexStringConstructDefault(&proxies, q->allocator);
  JexStringConstructDefault(&reason, q->allocator);
  bool ok = source->autoConfigure(source, &q->target, scriptUrl, &proxies, &reason);
  if (!ok) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(), "Automatic proxy configuration failed: %s",
                  reason.text);
  } else if (proxies.length > JEX_WEBPROXY_MAX_STRING) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Proxy addresses string too long (max string size is %d characters).",
                  JEX_WEBPROXY_MAX_STRING);
    ok = false;
  } else if (!JexWebProxyParseList(proxies.text, proxies.length, &q->result)) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Unable to parse proxy addresses from the Web Proxy Autodiscovery Protocol "
                  "(WPAD) server. On Windows proxy addresses must conform to: "
                  "[<scheme>=][<scheme>://]<host>[:<port>] where <host> can be a domain name, "
                  "IPv4 address, or IPv6 address (enclosed in square backets). Proxy address "
                  "string: %s",
                  proxies.text);
    ok = false;
  }
  JexStringDestruct(&reason);
  JexStringDestruct(&proxies);
  return ok;
}

bool Discover_(Request* q) {
  JexWebProxySource* source = q->resolver->source;
  JexWebProxySettings settings;
  settings.autoDetect = false;
  JexStringConstructDefault(&settings.autoConfigUrl, q->allocator);
  JexStringConstructDefault(&settings.proxyList, q->allocator);
  JexStringConstructDefault(&settings.bypassList, q->allocator);
  bool ok = source->readSettings != nullptr && source->readSettings(source, &q->target, &settings);
  bool done = !ok;
  if (!done && settings.autoDetect && AutoConfiguration_(q, nullptr)) done = true;
  if (!done && settings.autoConfigUrl.length != 0 &&
      AutoConfiguration_(q, settings.autoConfigUrl.text))
    done = true;
  if (!done && settings.proxyList.length != 0) {
    done = true;
    if (settings.bypassList.length > JEX_WEBPROXY_MAX_STRING) {
      JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                    "Proxy bypass string too long (max string size is %d characters).",
                    JEX_WEBPROXY_MAX_STRING);
    } else if (JexWebProxyBypassMatches(settings.bypassList.text, settings.bypassList.length,
                                        &q->target)) {
    } else if (settings.proxyList.length > JEX_WEBPROXY_MAX_STRING) {
      JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                    "Proxy addresses string too long (max string size is %d characters).",
                    JEX_WEBPROXY_MAX_STRING);
    } else {
      ok = JexWebProxyParseList(settings.proxyList.text, settings.proxyList.length, &q->result);
      if (!ok)
        JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                      "The manual proxy list cannot be parsed: %s", settings.proxyList.text);
    }
  }
  // Nothing set at all: a direct connection. Something set that failed,
  // with nothing after it: a failure.
  if (!done) ok = !settings.autoDetect && settings.autoConfigUrl.length == 0;
  JexStringDestruct(&settings.bypassList);
  JexStringDestruct(&settings.proxyList);
  JexStringDestruct(&settings.autoConfigUrl);
  return ok;
}

void Run_(void* argument) {
  Request* q = (Request*)argument;
  const bool stopping = __atomic_load_n(&q->resolver->stopping, __ATOMIC_ACQUIRE);
  const bool ok = !stopping && Discover_(q);
  if (ok) {
    JexString list;
    JexStringConstructDefault(&list, q->allocator);
    for (const JexWebProxy* p = q->result.begin; p != q->result.end; ++p) {
      JexStringAppend(&list, &p->host);
      if (p->port != 0) JexStringAppendFormatted(&list, ":%hu", JexWebProxyGetPort(p));
      JexStringAppendCStr(&list, "; ");
    }
    JEX_LOG_INFO(JexWebProxyResolverGetLogCategory(),
                 "Web proxy resolver discovered %zu proxies for target URL %s: \"%s\"",
                 (size_t)JexVectorGetSize(&q->result), q->target.text.text, list.text);
    JexStringDestruct(&list);
  } else {
    JexWebProxyVectorClear(&q->result);
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Web proxy resolver for target URL %s failed", q->target.text.text);
  }
  q->callback(q->resolver, &q->target, &q->result, q->userData);
  JexWebProxyVectorDestruct(&q->result);
  JexUriDestruct(&q->target);
  JexAllocatorDeallocate(q->allocator, q, sizeof *q);
}

}  // namespace

// --- JexWebProxy -------------------------------------------------------------

JexWebProxy* JexWebProxyConstruct(JexWebProxy* p, const char* host, uint32_t port,
                                  const char* userName, const char* password,
                                  JexAllocator* allocator) {
  if (p == nullptr) return nullptr;
  p->allocator = allocator;
  p->port = port;
  if (JexStringConstructCStr(&p->host, host != nullptr ? host : "", allocator) == nullptr)
    return nullptr;
  if (!OptionalCopy_(&p->userName, &p->hasUserName, userName, allocator)) {
    JexStringDestruct(&p->host);
    return nullptr;
  }
  if (!OptionalCopy_(&p->password, &p->hasPassword, password, allocator)) {
    JexStringDestruct(&p->userName);
    JexStringDestruct(&p->host);
    return nullptr;
  }
  return p;
}

JexWebProxy* JexWebProxyConstructDefault(JexWebProxy* p, JexAllocator* allocator) {
  return JexWebProxyConstruct(p, "", 0, "", "", allocator);
}

JexWebProxy* JexWebProxyConstructCopy(JexWebProxy* p, const JexWebProxy* o) {
  if (o == nullptr) return nullptr;
  return JexWebProxyConstruct(p, o->host.text, o->port, o->hasUserName ? o->userName.text : nullptr,
                              o->hasPassword ? o->password.text : nullptr, o->allocator);
}

bool JexWebProxyAssign(JexWebProxy* p, const JexWebProxy* o) {
  if (p == o) return true;
  JexWebProxy copy;
  if (JexWebProxyConstruct(&copy, o->host.text, o->port,
                           o->hasUserName ? o->userName.text : nullptr,
                           o->hasPassword ? o->password.text : nullptr, p->allocator) == nullptr)
    return false;
  JexWebProxyDestruct(p);
  *p = copy;
  return true;
}

void JexWebProxyDestruct(JexWebProxy* p) {
  if (p == nullptr) return;
  JexStringDestruct(&p->password);
  JexStringDestruct(&p->userName);
  JexStringDestruct(&p->host);
}

uint16_t JexWebProxyGetPort(const JexWebProxy* p) { return (uint16_t)p->port; }

void JexWebProxyVectorConstructDefault(JexVector<JexWebProxy>* v, JexAllocator* allocator) {
  v->allocator = allocator;
  v->begin = v->end = v->capacityEnd = nullptr;
}

bool JexWebProxyVectorPushBack(JexVector<JexWebProxy>* v, const JexWebProxy* proxy) {
  const JexSizeT size = JexVectorGetSize(v);
  if (v->end == v->capacityEnd) {
    const JexSizeT capacity = size == 0 ? 2 : size * 2;
    JexWebProxy* block =
        (JexWebProxy*)JexAllocatorAllocateArray(v->allocator, capacity, sizeof(JexWebProxy));
    if (block == nullptr) return false;
    if (size != 0) memcpy((void*)block, (const void*)v->begin, size * sizeof(JexWebProxy));
    if (v->begin != nullptr)
      JexAllocatorDeallocate(v->allocator, v->begin, JexVectorGetCapacity(v) * sizeof(JexWebProxy));
    v->begin = block;
    v->end = block + size;
    v->capacityEnd = block + capacity;
  }
  if (JexWebProxyConstruct(v->end, proxy->host.text, proxy->port,
                           proxy->hasUserName ? proxy->userName.text : nullptr,
                           proxy->hasPassword ? proxy->password.text : nullptr,
                           v->allocator) == nullptr)
    return false;
  ++v->end;
  return true;
}

void JexWebProxyVectorClear(JexVector<JexWebProxy>* v) {
  for (JexWebProxy* p = v->begin; p != v->end; ++p) JexWebProxyDestruct(p);
  v->end = v->begin;
}

void JexWebProxyVectorDestruct(JexVector<JexWebProxy>* v) {
  JexWebProxyVectorClear(v);
  if (v->begin != nullptr)
    JexAllocatorDeallocate(v->allocator, v->begin, JexVectorGetCapacity(v) * sizeof(JexWebProxy));
  v->begin = v->end = v->capacityEnd = nullptr;
}

// --- parsing and matching ------------------------------------------------------

bool JexWebProxyParseList(const char* text, JexSizeT length, JexVector<JexWebProxy>* result) {
  if (text == nullptr || result == nullptr) return false;
  const JexSizeT before = JexVectorGetSize(result);
  ListReader reader{text, length, 0};
  if (ParseEntries_(&reader, result, result->allocator)) return true;
  JEX_LOG_DEBUG(JexWebProxyResolverGetLogCategory(), "Invalid proxy string at offset %zu",
                (size_t)reader.pos);
  while (JexVectorGetSize(result) > before) JexWebProxyDestruct(--result->end);
  return false;
}

bool JexWebProxyBypassMatches(const char* list, JexSizeT length, const JexUri* target) {
  if (list == nullptr || target == nullptr) return false;
  JexSizeT i = 0;
  while (i < length) {
    while (i < length && (IsBlank_(list[i]) || list[i] == ';')) ++i;
    const JexSizeT start = i;
    while (i < length && !IsBlank_(list[i]) && list[i] != ';') ++i;
    if (i > start && EntryMatches_(list + start, i - start, target, target->allocator)) return true;
  }
  return false;
}

bool JexWebProxyFromEnvironmentValue(const char* value, JexString* entry) {
  const char* from = value;
  const char* scheme = strstr(value, "://");
  if (scheme != nullptr) from = scheme + 3;
  const char* end = from + strcspn(from, "/?#");
  // credentials before "@" are not used: the resolver hands out no passwords
  const char* at = (const char*)memchr(from, '@', (JexSizeT)(end - from));
  if (at != nullptr) from = at + 1;
  return JexStringAssignCStrLen(entry, from, (JexSizeT)(end - from)) != nullptr;
}

bool JexWebProxyBypassFromNoProxy(const char* value, JexString* bypass) {
  if (JexStringAssignCStr(bypass, "") == nullptr) return false;
  const char* p = value;
  while (*p != 0) {
    while (*p == ',' || IsBlank_(*p) || *p == ';') ++p;
    const char* start = p;
    while (*p != 0 && *p != ',' && !IsBlank_(*p) && *p != ';') ++p;
    JexSizeT n = (JexSizeT)(p - start);
    if (n == 0) continue;
    bool ok = true;
    if (bypass->length != 0) ok = JexStringAppendChar(bypass, ';') != nullptr;
    if (start[0] == '.') {  // ".b.org": every name below b.org
      ok = ok && JexStringAppendChar(bypass, '*') &&
           JexStringAppendCStrLen(bypass, start, n) != nullptr;
    } else if (n == 1 && start[0] == '*') {
      ok = ok && JexStringAppendChar(bypass, '*') != nullptr;
    } else {  // "a.com": the name itself and every name below it
      ok = ok && JexStringAppendCStrLen(bypass, start, n) && JexStringAppendCStr(bypass, ";*.") &&
           JexStringAppendCStrLen(bypass, start, n) != nullptr;
    }
    if (!ok) return false;
  }
  return true;
}

// --- resolver ----------------------------------------------------------------

JexLogCategory JexWebProxyResolverGetLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexWebProxyResolver", "Web Proxy Resolver", "Web");
}

bool JexWebProxyResolverInitialize(void) {
  JexWebProxyResolverGetLogCategory();
  return true;
}
void JexWebProxyResolverUninitialize(void) {}

JexWebProxyResolver* JexWebProxyResolverConstruct(JexWebProxyResolver* r, JexAllocator* allocator) {
  if (r == nullptr || allocator == nullptr) return nullptr;
  r->allocator = allocator;
  r->source = JexWebProxyGetEnvironmentSource();
  r->stopping = false;
  if (JexThreadPoolConstruct(&r->pool, "Zelka Web Proxy Discovery", JexThreadGetNormalPriority(),
                             nullptr, 1, 10, allocator) == nullptr) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Web proxy resolver: the discovery thread cannot be started");
    return nullptr;
  }
  return r;
}

void JexWebProxyResolverDestruct(JexWebProxyResolver* r) {
  if (r == nullptr) return;
  __atomic_store_n(&r->stopping, true, __ATOMIC_RELEASE);
  JexThreadPoolDestruct(&r->pool);
}

void JexWebProxyResolverSetSource(JexWebProxyResolver* r, JexWebProxySource* source) {
  r->source = source != nullptr ? source : JexWebProxyGetEnvironmentSource();
}

bool JexWebProxyResolverDiscoverProxies(JexWebProxyResolver* r, const JexUri* target,
                                        JexWebProxyDiscoveryFunc callback, void* userData) {
  if (r == nullptr || target == nullptr || callback == nullptr) return false;
  Request* q = (Request*)JexAllocatorAllocate(r->allocator, sizeof(Request));
  if (q == nullptr) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Web proxy discovery request: out of memory");
    return false;
  }
  q->resolver = r;
  q->callback = callback;
  q->userData = userData;
  q->allocator = r->allocator;
  JexWebProxyVectorConstructDefault(&q->result, r->allocator);
  if (JexUriConstructCopy(&q->target, target) == nullptr) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Web proxy discovery request: the target cannot be copied");
    JexAllocatorDeallocate(r->allocator, q, sizeof *q);
    return false;
  }
  if (!JexThreadPoolExecute(&r->pool, &Run_, q)) {
    JEX_LOG_ERROR(JexWebProxyResolverGetLogCategory(),
                  "Web proxy discovery request cannot be queued");
    JexUriDestruct(&q->target);
    JexAllocatorDeallocate(r->allocator, q, sizeof *q);
    return false;
  }
  return true;
}
