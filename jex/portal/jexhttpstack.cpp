/*
 * Sends portal requests over HTTP and blocks the caller until an answer, a closed connection or a
 * timeout. The sender publishes a wait record as pending and sleeps on its semaphore; the response
 * callback or the request timer takes pending away and wakes it. lock covers a whole send, the
 * transport stack and the kept connections, while pendingLock covers just the hand-over, so
 * callbacks can finish while the sender holds lock. Connections that can be reused go back into
 * slots, which an idle timer empties. Message text is masked before it is logged.
 */
#include "jex/portal/jexhttpstack.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "jex/portal/jexportalresult.h"
#include "jex/transport/jextransportmanager.h"

namespace {

// Matched anywhere in a name and in any case, so "SessionToken" is caught by "token". Short words
// catch more than secrets, "shipping" through "pin" for one; such values are masked too.
const char* const kSecretWords[] = {"password", "pin", "token", "key", "secret"};
const char kMask[] = "****";

bool ContainsSecretWord(const char* name, JexSizeT length) {
  for (const char* word : kSecretWords) {
    const JexSizeT n = strlen(word);
    for (JexSizeT i = 0; i + n <= length; ++i) {
      if (strncasecmp(name + i, word, n) == 0) return true;
    }
  }
  return false;
}

bool IsNameChar(char c) {
  return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.' || c == ':';
}

JexTransportPlugIn** Transport(bool secure) {
  return JexTransportManagerGetTransport(JexTransportManagerGetDefault(), secure ? "TLS" : "TCP");
}

// --- kept-alive connections (under `lock`, or from the destructor) ---------------

void CloseKept(JexPortalHttpClient* c, JexPortalHttpClientKept* k) {
  // A slot's host string exists just while its connection is set, so an empty slot must be left
  // alone.
  if (k->connection == nullptr) return;
  if (c->httpConstructed) JexHttpClientCloseConnection(&c->http, k->connection);
  k->connection = nullptr;
  JexStringDestruct(&k->host);
}

// Has to run before the HTTP client is destructed, because the handles are closed through that
// client.
void ForgetKept(JexPortalHttpClient* c) {
  for (JexPortalHttpClientKept& k : c->kept) CloseKept(c, &k);
}

// Closes the connections idle for the limit; the time until the next one
// is due (0 when none is kept).
JexTime CloseExpired(JexPortalHttpClient* c, JexTime now) {
  // 0 can stand for none kept because left is above 0 for a connection that passes the age test.
  // With ages of 10 and 25 s under a limit of 30 s, the result would be 5 s.
  JexTime next = 0;
  for (JexPortalHttpClientKept& k : c->kept) {
    if (k.connection == nullptr) continue;
    const JexTime age = now - k.idleSince;
    if (age >= JEX_PORTALHTTPCLIENT_IDLE_NS || !JexHttpClientIsReusable(&c->http, k.connection)) {
      CloseKept(c, &k);
      continue;
    }
    const JexTime left = JEX_PORTALHTTPCLIENT_IDLE_NS - age;
    if (next == 0 || left < next) next = left;
  }
  return next;
}

// The kept connection to host:port, taken out of its slot, when it can
// carry a request now; one that cannot is closed.
JexHttpConnectionHandle TakeKept(JexPortalHttpClient* c, const char* host, uint32_t port) {
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  for (JexPortalHttpClientKept& k : c->kept) {
    if (k.connection == nullptr || k.port != port || !JexStringEqualCStr(&k.host, host)) continue;
    // Age is tested here as well, since an idle timer that found the lock taken returns without
    // closing anything.
    if (now - k.idleSince >= JEX_PORTALHTTPCLIENT_IDLE_NS ||
        !JexHttpClientIsReusable(&c->http, k.connection)) {
      CloseKept(c, &k);
      return nullptr;
    }
    JexHttpConnectionHandle connection = k.connection;
    k.connection = nullptr;
    JexStringDestruct(&k.host);
    return connection;
  }
  return nullptr;
}

// Keeps the connection for the next request to host:port (in place of the
// longest idle one when every slot is taken), or closes it.
void Keep(JexPortalHttpClient* c, const char* host, uint32_t port,
          JexHttpConnectionHandle connection) {
  // The first free slot wins; if none is free, slot ends on the smallest idleSince. An occupied
  // candidate gives way to a free slot found later, but not the other way round.
  JexPortalHttpClientKept* slot = nullptr;
  for (JexPortalHttpClientKept& k : c->kept) {
    if (k.connection == nullptr) {
      if (slot == nullptr || slot->connection != nullptr) slot = &k;
    } else if (slot == nullptr || (slot->connection != nullptr && k.idleSince < slot->idleSince)) {
      slot = &k;
    }
  }
  CloseKept(c, slot);
  if (JexStringConstructCStr(&slot->host, host, c->allocator) == nullptr) {
    JexHttpClientCloseConnection(&c->http, connection);
    return;
  }
  slot->connection = connection;
  slot->port = port;
  slot->idleSince = JexTimeGetCurrentMonotonicTime();
  JexTimerStart(&c->idleTimer, JEX_PORTALHTTPCLIENT_IDLE_NS);
}

// The idle timer: never waits for a send under way (that send looks at the
// kept connections itself and starts the timer again).
void IdleTimerExpired(JexTimer* timer, void* data) {
  auto* c = (JexPortalHttpClient*)data;
  // This timer and the request timeouts come from the same timer manager, so waiting for the lock
  // here could hold up the timeout that is to end the send.
  if (!JexCriticalSectionTryEnter(&c->lock)) return;
  const JexTime next = CloseExpired(c, JexTimeGetCurrentMonotonicTime());
  if (next > 0) JexTimerStart(timer, next);
  JexCriticalSectionLeave(&c->lock);
}

// Decides whether a request may be sent twice. POST is left out, because a server that had already
// handled it would act on it again.
bool Idempotent(const JexHttpRequest* request) {
  static const char* const kMethods[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"};
  for (const char* m : kMethods)
    if (JexStringEqualCStr(&request->method, m)) return true;
  return false;
}

// Takes the layers down from the top: kept connections, HTTP client, TLS, proxy transport, since
// each uses the one under it. The flags let a second call do nothing, and leave a client whose
// sends fail until a stack is built.
void DropStack(JexPortalHttpClient* c) {
  ForgetKept(c);
  if (c->httpConstructed) JexHttpClientDestruct(&c->http);
  c->httpConstructed = false;
  if (c->tlsConstructed) JexCsTlsTransportDestruct(&c->tls);
  c->tlsConstructed = false;
  if (c->webProxyConstructed) JexCsWebProxyTransportDestruct(&c->webProxy);
  c->webProxyConstructed = false;
}

// Builds `http` over transport (with the client's TLS address when secure).
bool MakeHttp(JexPortalHttpClient* c, JexTransportPlugIn** transport) {
  JexTransportAddress local;
  const bool hasLocal = c->secure;
  if (hasLocal && !JexPortalHttpClientTlsAddressConstruct(c, transport, &local)) return false;
  c->httpConstructed =
      JexHttpClientConstruct(&c->http, transport, hasLocal ? &local : nullptr,
                             &JexPortalHttpClientResponseRecieved, 1, c, c->allocator) != nullptr;
  if (hasLocal) JexTransportAddressDestruct(&local);
  if (!c->httpConstructed)
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "JexHttpClientConstruct failed");
  return c->httpConstructed;
}

// The stack without a proxy, or over the proxy already built.
bool Rebuild(JexPortalHttpClient* c) {
  // Works from whatever state the stack is in and leaves httpConstructed false on failure. The
  // proxy transport survives; what lies above it is made anew.
  ForgetKept(c);
  if (c->httpConstructed) JexHttpClientDestruct(&c->http);
  c->httpConstructed = false;
  if (!c->webProxyConstructed) {
    JexTransportPlugIn** transport = Transport(c->secure);
    if (transport == nullptr) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexTransportManagerGetTransport failed");
      return false;
    }
    return MakeHttp(c, transport);
  }
  if (c->tlsConstructed) JexCsTlsTransportDestruct(&c->tls);
  c->tlsConstructed = false;
  JexTransportPlugIn** top = JexCsWebProxyTransportGetPlugIn(&c->webProxy);
  if (c->secure) {
    c->tlsConstructed = JexCsTlsTransportConstruct(&c->tls, "TLS", top, nullptr, c->allocator) !=
                        nullptr;
    if (!c->tlsConstructed) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "JexCsTlsTransportConstruct failed");
      return false;  // https never falls back to plain http
    }
    top = JexCsTlsTransportGetPlugIn(&c->tls);
  }
  return MakeHttp(c, top);
}

// format must take exactly one string. The level is tested first to spare the copy, and when
// masking fails the message is dropped instead of being logged as it came.
void LogExchange(JexLogLevel level, const char* format, const char* text, JexSizeT length,
                 JexAllocator* allocator) {
  if (!JexLogIsEnabled(level, JexPortalSessionGetLogCategory())) return;
  JexString masked;
  if (JexStringConstructDefault(&masked, allocator) == nullptr) return;
  if (JexPortalHttpClientAppendMasked(&masked, text, length))
    JEX_LOG(level, JexPortalSessionGetLogCategory(), format, masked.text);
  JexStringDestruct(&masked);
}

void LogRequest(JexLogLevel level, const char* format, const JexHttpRequest* request,
                JexAllocator* allocator) {
  if (!JexLogIsEnabled(level, JexPortalSessionGetLogCategory())) return;
  JexString text;
  if (JexStringConstructDefault(&text, allocator) == nullptr) return;
  if (JexHttpRequestSerialize(request, &text))
    LogExchange(level, format, text.text, text.length, allocator);
  JexStringDestruct(&text);
}

void LogResponse(JexLogLevel level, const char* format, const JexHttpResponse* response) {
  if (!JexLogIsEnabled(level, JexPortalSessionGetLogCategory())) return;
  JexDataBuffer text;
  JexDataBufferConstructDefault(&text);
  if (JexHttpResponseSerialize(response, &text))
    LogExchange(level, format, (const char*)text.data, text.length, response->allocator);
  JexDataBufferDestruct(&text);
}

}  // namespace

// Copies text in one pass and replaces secret values with kMask in three forms: an Authorization
// header, the text of an XML element and the value of a JSON key. The input may mix them, as a
// serialised message has headers and a body. False comes from a failed append, with out holding
// the part copied so far.
bool JexPortalHttpClientAppendMasked(JexString* out, const char* text, JexSizeT length) {
  JexSizeT i = 0;
  static const char kAuthorization[] = "Authorization:";
  const JexSizeT authLength = sizeof(kAuthorization) - 1;
  while (i < length) {
    const char c = text[i];
    // The match is not tied to the start of a line, so Proxy-Authorization is covered too: its
    // first six characters are copied and the rest matches. The line end is left for the next
    // turn.
    if ((c == 'A' || c == 'a') && i + authLength <= length &&
        strncasecmp(text + i, kAuthorization, authLength) == 0) {
      if (!JexStringAppendCStr(out, "Authorization: ") || !JexStringAppendCStr(out, kMask))
        return false;
      i += authLength;
      while (i < length && text[i] != '\r' && text[i] != '\n') ++i;
      continue;
    }
    if (c == '<' && i + 1 < length && IsNameChar(text[i + 1])) {
      // An opening tag: copy it whole, then mask a secret element's text.
      JexSizeT nameEnd = i + 1;
      while (nameEnd < length && IsNameChar(text[nameEnd])) ++nameEnd;
      JexSizeT tagEnd = nameEnd;
      while (tagEnd < length && text[tagEnd] != '>') ++tagEnd;
      // A tag cut off before its end has no element text after it, so the rest is copied and the
      // pass is over.
      if (tagEnd >= length) return JexStringAppendCStrLen(out, text + i, length - i) != nullptr;
      if (!JexStringAppendCStrLen(out, text + i, tagEnd + 1 - i)) return false;
      const bool selfClosing = text[tagEnd - 1] == '/';
      const char* name = text + i + 1;
      JexSizeT nameLength = nameEnd - (i + 1);
      // Just the part after the namespace prefix is judged: x:Password has 10 characters, of which
      // 8 remain, and a prefix that contains a secret word does not count.
      const char* colon = (const char*)memchr(name, ':', nameLength);
      if (colon != nullptr) {
        nameLength -= (JexSizeT)(colon + 1 - name);
        name = colon + 1;
      }
      i = tagEnd + 1;
      // If the next character opens another tag, there is no text to mask at this point; a child
      // is judged by its own name when its turn comes.
      if (!selfClosing && ContainsSecretWord(name, nameLength) && i < length && text[i] != '<') {
        if (!JexStringAppendCStr(out, kMask)) return false;
        while (i < length && text[i] != '<') ++i;
      }
      continue;
    }
    if (c == '"') {
      // A JSON string; when a colon follows it, it is a key.
      JexSizeT end = i + 1;
      while (end < length && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // An escape advances by two, so end can land one past length; hence >= and not ==.
      if (end >= length) return JexStringAppendCStrLen(out, text + i, length - i) != nullptr;
      if (!JexStringAppendCStrLen(out, text + i, end + 1 - i)) return false;
      JexSizeT next = end + 1;
      while (next < length && (text[next] == ' ' || text[next] == '\t')) ++next;
      const bool isKey = next < length && text[next] == ':';
      const bool secret = isKey && ContainsSecretWord(text + i + 1, end - i - 1);
      i = end + 1;
      if (secret) {
        JexSizeT value = next + 1;
        while (value < length && text[value] == ' ') ++value;
        if (!JexStringAppendCStrLen(out, text + i, value - i)) return false;
        i = value;
        // Both quoted and bare values become a quoted mask, so a pin of 1234 turns into a string
        // and the JSON keeps its form. A bare value ends at a comma, a closing brace or a line
        // end; a string that is cut off is dropped to the end of the text.
        if (i < length && text[i] == '"') {
          JexSizeT valueEnd = i + 1;
          while (valueEnd < length && text[valueEnd] != '"')
            valueEnd += text[valueEnd] == '\\' ? 2 : 1;
          i = valueEnd < length ? valueEnd + 1 : length;
        } else {
          while (i < length && text[i] != ',' && text[i] != '}' && text[i] != '\n') ++i;
        }
        if (!JexStringAppendChar(out, '"') || !JexStringAppendCStr(out, kMask) ||
            !JexStringAppendChar(out, '"'))
          return false;
      }
      continue;
    }
    if (!JexStringAppendChar(out, c)) return false;
    ++i;
  }
  return true;
}

// Turns the status of an exchange into a portal result; HTTP codes from 101 to 599 pass through,
// so 503 stays 503. A proxy or TLS code without a case of its own keeps the default, as 0x4000001
// does, and JexPortalHttpClientSendRequestSyncFor_ treats that default as a broken connection.
uint32_t JexPortalHttpClientMapStatus(uint32_t status) {
  if (status == 200) return status;
  uint32_t mapped = JEX_PORTALRESULT_HTTPSendFailure;
  if ((status & 0x1000000u) != 0) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "SOAP request got WebProxy error: %x",
                    status);
    if (status == 0x100000Bu || status == 0x100000Cu) mapped = JEX_PORTALRESULT_MiscWebProxyError;
    else if (status == 0x100000Du || status == 0x100000Eu)
      mapped = JEX_PORTALRESULT_WebProxyAuthenticationRequired;
    else if (status == 0x100000Fu) mapped = JEX_PORTALRESULT_NotSupportedWebProxyAuthMethod;
  } else if ((status & 0x4000000u) != 0) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "SOAP request got TLS error: 0x%x", status);
    // A server whose name is not the one asked for is a certificate
    // failure too, not a plain send failure.
    if (status == 0x4000006u || status == 0x4000008u || status == 0x4000009u)
      mapped = JEX_PORTALRESULT_CertificateVerificationError;
    else if (status == 0x4000007u) mapped = JEX_PORTALRESULT_TlsFailure;
  } else if (status >= 101 && status <= 599) {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "SOAP request got error. StatusCode is: %u",
                    status);
    mapped = status;
  } else {
    JEX_LOG_WARNING(JexPortalSessionGetLogCategory(), "SOAP request got error. errorcode is: 0x%x",
                    status);
  }
  return mapped;
}

JexPortalHttpClient* JexPortalHttpClientConstruct(JexPortalHttpClient* client,
                                                  JexTimerManager* timerManager,
                                                  const char* authorityList, const char* caPem,
                                                  bool secure, JexAllocator* allocator) {
  if (client == nullptr || timerManager == nullptr || allocator == nullptr) return nullptr;
  if (Transport(secure) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "JexTransportManagerGetTransport failed");
    return nullptr;
  }
  // Zeroing makes each kept slot empty and each layer's flag false, which CloseKept, Rebuild and
  // DropStack rely on.
  memset((void*)client, 0, sizeof(*client));
  client->allocator = allocator;
  client->timerManager = timerManager;
  client->secure = secure;
  if (JexStringConstructCStr(&client->authorityList, authorityList != nullptr ? authorityList : "",
                             allocator) == nullptr)
    return nullptr;
  if (JexStringConstructCStr(&client->caPem, caPem != nullptr ? caPem : "", allocator) == nullptr)
    goto undoAuthorities;
  if (JexCriticalSectionConstruct(&client->lock) == nullptr) goto undoCa;
  if (JexCriticalSectionConstruct(&client->pendingLock) == nullptr) goto undoLock;
  JexTimerConstruct(&client->idleTimer, &IdleTimerExpired, client, timerManager);
  // Needs the strings, since a secure stack reads both for its TLS address. When it fails no layer
  // is left standing, so the labels below undo just the timer, the locks and the strings, in
  // reverse order.
  if (!Rebuild(client)) goto undoTimer;
  return client;
undoTimer:
  JexTimerDestruct(&client->idleTimer);
  JexCriticalSectionDestruct(&client->pendingLock);
undoLock:
  JexCriticalSectionDestruct(&client->lock);
undoCa:
  JexStringDestruct(&client->caPem);
undoAuthorities:
  JexStringDestruct(&client->authorityList);
  return nullptr;
}

// No send may be running or start later: the stack is taken down without the lock, and the locks
// themselves go right after.
void JexPortalHttpClientDestruct(JexPortalHttpClient* client) {
  if (client == nullptr) return;
  JexTimerDestruct(&client->idleTimer);  // its callback only tries the lock
  DropStack(client);  // the HTTP client before the transports under it
  JexCriticalSectionDestruct(&client->pendingLock);
  JexCriticalSectionDestruct(&client->lock);
  JexStringDestruct(&client->caPem);
  JexStringDestruct(&client->authorityList);
}

void JexPortalHttpClientCloseIdleConnections(JexPortalHttpClient* client) {
  if (client == nullptr) return;
  // Waits for a send under way. Should that one keep its connection, it sits in a slot by then and
  // is closed too.
  JexCriticalSectionEnter(&client->lock);
  ForgetKept(client);
  JexCriticalSectionLeave(&client->lock);
  JexTimerStop(&client->idleTimer);
}

uint32_t JexPortalHttpClientGetConnectionsMade(JexPortalHttpClient* client) {
  if (client == nullptr) return 0;
  JexCriticalSectionEnter(&client->lock);
  const uint32_t n = client->connectionsMade;
  JexCriticalSectionLeave(&client->lock);
  return n;
}

uint32_t JexPortalHttpClientGetKeptConnections(JexPortalHttpClient* client) {
  if (client == nullptr) return 0;
  JexCriticalSectionEnter(&client->lock);
  uint32_t n = 0;
  for (const JexPortalHttpClientKept& k : client->kept) n += k.connection != nullptr ? 1 : 0;
  JexCriticalSectionLeave(&client->lock);
  return n;
}

// On false the address is already destructed, so the caller destructs it just after a true. An
// empty authority list or certificate text is passed as null. Host name checking and the ban on
// old TLS versions are part of the same chain, so an address for which either step failed is not
// handed out.
bool JexPortalHttpClientTlsAddressConstruct(JexPortalHttpClient* client,
                                            JexTransportPlugIn** transport,
                                            JexTransportAddress* address) {
  if (JexTransportAddressConstructDefault(address, transport) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexTransportAddressConstructDefault failed");
    return false;
  }
  const bool ok =
      JexCsTlsTransportAddressSetTlsInfo(
          address, nullptr, nullptr, nullptr,
          client->authorityList.length != 0 ? &client->authorityList : nullptr,
          client->caPem.length != 0 ? &client->caPem : nullptr, false, true) &&
      JexCsTlsTransportAddressSetVerifyHostName(address) &&
      JexCsTlsTransportAddressSetDisableOldTls(address, true);
  if (!ok) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexTransportAddressSetConnectionMode failed");
    JexTransportAddressDestruct(address);
  }
  return ok;
}

bool JexPortalHttpClientSetSecure(JexPortalHttpClient* client, bool secure) {
  if (client == nullptr) return false;
  JexCriticalSectionEnter(&client->lock);
  bool ok = true;
  // A missing stack is rebuilt even when the mode stays the same, which lets a caller recover from
  // an earlier failure. Rebuild also drops the kept connections, so one made in the other mode is
  // not reused.
  if (client->secure != secure || !client->httpConstructed) {
    client->secure = secure;
    ok = Rebuild(client);
  }
  JexCriticalSectionLeave(&client->lock);
  return ok;
}

bool JexPortalHttpClientSetCertificateAuthority(JexPortalHttpClient* client, const char* caPem) {
  if (client == nullptr) return false;
  if (caPem == nullptr || caPem[0] == '\0') return true;
  JexCriticalSectionEnter(&client->lock);
  bool ok = true;
  // Equal text skips the rebuild and so spares the kept connections. A client that is not secure
  // just stores the text, which the next switch to secure reads.
  if (!JexStringEqualCStr(&client->caPem, caPem)) {
    ok = JexStringAssignCStr(&client->caPem, caPem) != nullptr;
    // The TLS address is built with the stack: rebuild it to trust the list.
    if (ok && client->secure) ok = Rebuild(client);
  }
  JexCriticalSectionLeave(&client->lock);
  return ok;
}

bool JexPortalHttpClientSetWebProxy(JexPortalHttpClient* client,
                                    const JexPortalHttpClientProxy* proxy) {
  if (client == nullptr || proxy == nullptr) return false;
  // A missing host is accepted without any change; a proxy set before stays in use.
  if (proxy->host == nullptr || proxy->host[0] == '\0') return true;
  const bool hasUser = proxy->userName != nullptr && proxy->userName[0] != '\0';
  const bool hasPassword = proxy->password != nullptr && proxy->password[0] != '\0';
  if (hasUser && !hasPassword) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Webproxy - have username, but password is missing");
    return false;
  }
  const int port = proxy->port != 0 ? proxy->port : 443;
  JexString address, credentials;
  // Both texts are built before the lock is taken, so running out of memory here leaves the
  // working stack untouched.
  if (JexStringConstructFormatted(&address, client->allocator, "%s:%d", proxy->host, port) ==
      nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "JexStringConstructFormatted failed");
    return false;
  }
  const bool made =
      hasUser ? JexStringConstructFormatted(&credentials, client->allocator, "%s:%s",
                                            proxy->userName, proxy->password) != nullptr
              : JexStringConstructDefault(&credentials, client->allocator) != nullptr;
  if (!made) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "JexStringConstructFormatted failed");
    JexStringDestruct(&address);
    return false;
  }
  JexCriticalSectionEnter(&client->lock);
  JexTransportPlugIn** tcp = Transport(false);
  bool ok = tcp != nullptr;
  if (ok) {
    // The old stack is gone from this point. If a later step fails the client ends up with no
    // stack, and sends fail at once instead of going out past the proxy.
    DropStack(client);
    client->webProxyConstructed =
        JexCsWebProxyTransportConstruct(&client->webProxy, "TCP", tcp, port == 443, false,
                                        client->authorityList.text, client->caPem.text,
                                        address.text, credentials.text,
                                        client->allocator) != nullptr;
    ok = client->webProxyConstructed;
    if (!ok)
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                    "JexCsWebProxyTransportConstruct failed");
  }
  ok = ok && Rebuild(client);
  if (!ok) DropStack(client);
  JexCriticalSectionLeave(&client->lock);
  // Overwrites this copy of the password before its memory is given back; it has to come after the
  // transport was constructed from it.
  if (credentials.length != 0) memset(credentials.text, 0, credentials.length);
  JexStringDestruct(&credentials);
  JexStringDestruct(&address);
  return ok;
}

void JexPortalHttpClientResponseRecieved(JexHttpClient*, JexHttpRequest* request,
                                         JexHttpResponse* response, JexHttpConnectionHandle,
                                         void* userData) {
  auto* client = (JexPortalHttpClient*)userData;
  // Takes pendingLock and not lock, which the sender holds while it waits for this call.
  JexCriticalSectionEnter(&client->pendingLock);
  JexPortalHttpClientWait* wait = client->pending;
  // A request that differs belongs to an exchange that is over; a null request is taken for the
  // current one.
  if (wait == nullptr || (request != nullptr && wait->request != request)) {
    JexCriticalSectionLeave(&client->pendingLock);
    return;  // timed out already, or no send of ours
  }
  if (response != nullptr) {
    if (response->status != 200) response->status = JexPortalHttpClientMapStatus(response->status);
  } else {
    wait->closed = true;
  }
  JexTimerStop(&wait->timer);
  // Clearing pending under the lock lets just one of this callback and the timer wake the sender,
  // and once. The wait record is not touched after the release, because the sender may free it
  // soon after waking.
  client->pending = nullptr;
  JexSemaphoreRelease(&wait->semaphore);
  JexCriticalSectionLeave(&client->pendingLock);
}

void JexPortalHttpClientRequestTimedout(JexTimer*, void* data) {
  auto* wait = (JexPortalHttpClientWait*)data;
  JexPortalHttpClient* client = wait->client;
  JexCriticalSectionEnter(&client->pendingLock);
  // If the answer came first, pending no longer names this record and nothing happens. Otherwise
  // the sender is still blocked, so the request it was given can be read for the log.
  if (client->pending == wait) {
    LogExchange(JEX_LOGLEVEL_WARNING, "SOAP request timedout: %s", wait->request->body.text,
                wait->request->body.length, client->allocator);
    wait->timedOut = true;
    client->pending = nullptr;
    JexSemaphoreRelease(&wait->semaphore);
  }
  JexCriticalSectionLeave(&client->pendingLock);
}

// Holds lock for the whole exchange, so requests of one client go out one after another.
// JEX_PORTALRESULT_OK means an HTTP answer with a status from 101 to 599 arrived: a 404 counts as
// OK too, and the caller has to look at response->status.
uint32_t JexPortalHttpClientSendRequestSyncFor_(JexPortalHttpClient* client, const char* host,
                                                uint32_t port, JexHttpRequest* request,
                                                JexHttpResponse* response, JexTime timeout,
                                                JexAllocator* allocator) {
  if (client == nullptr || host == nullptr || request == nullptr || response == nullptr ||
      allocator == nullptr)
    return JEX_PORTALRESULT_HTTPSendFailure;
  auto* wait =
      (JexPortalHttpClientWait*)JexAllocatorAllocate(allocator, sizeof(JexPortalHttpClientWait));
  if (wait == nullptr) return JEX_PORTALRESULT_MiscConstructFailure;
  memset((void*)wait, 0, sizeof(*wait));
  wait->client = client;
  wait->request = request;
  if (JexSemaphoreConstructWithCount(&wait->semaphore, 0, 32768) == nullptr) {
    JexAllocatorDeallocate(allocator, wait, sizeof(*wait));
    return JEX_PORTALRESULT_MiscConstructFailure;
  }
  JexTimerConstruct(&wait->timer, &JexPortalHttpClientRequestTimedout, wait,
                    client->timerManager);
  // A body goes with its length, so that the server's reader ends where
  // the next request on the connection begins.
  if (request->body.length != 0 && JexHttpRequestGetHeader(request, "Content-Length") == nullptr) {
    char length[24];
    snprintf(length, sizeof length, "%lu", (unsigned long)request->body.length);
    JexHttpRequestAddHeader(request, "Content-Length", length);
  }
  uint32_t result = JEX_PORTALRESULT_HTTPSendFailure;
  JexCriticalSectionEnter(&client->lock);
  JexString hostText;
  const bool hostMade = JexStringConstructCStr(&hostText, host, allocator) != nullptr;
  for (int attempt = 0; hostMade && client->httpConstructed; ++attempt) {
    JexHttpConnectionHandle connection = TakeKept(client, host, port);
    const bool reused = connection != nullptr;
    if (!reused) {
      // On a second attempt result still holds the send failure of the first.
      if (!JexHttpClientCreateConnection(&client->http, &hostText, port, &connection)) break;
      ++client->connectionsMade;
    }
    wait->timedOut = false;
    wait->closed = false;
    // No HTTP answer came: the connection failed or closed first.
    bool broken = false;
    JEX_LOG_SENT(JexPortalSessionGetLogCategory(), "SOAP request URI: %s", request->target.text);
    LogExchange(JEX_LOGLEVEL_SENT, "SOAP request Message:\n%s", request->body.text,
                request->body.length, allocator);
    // Published before sending, because the answer can arrive before JexHttpClientSendRequest
    // returns; the callback would otherwise find no pending record and drop it.
    JexCriticalSectionEnter(&client->pendingLock);
    client->pending = wait;
    JexCriticalSectionLeave(&client->pendingLock);
    if (!JexHttpClientSendRequest(&client->http, connection, request, response)) {
      // Withdrawn so that a late callback does not touch a record that is about to be reused or
      // freed.
      JexCriticalSectionEnter(&client->pendingLock);
      if (client->pending == wait) client->pending = nullptr;
      JexCriticalSectionLeave(&client->pendingLock);
      // A callback that already ran released the semaphore: take it back.
      JexSemaphoreWaitTimeout(&wait->semaphore, 0);
      result = JEX_PORTALRESULT_HTTPSendFailure;
      broken = true;
    } else {
      JexTimerStart(&wait->timer, timeout);
      // No limit of its own: the response callback or the timer releases it.
      JexSemaphoreWaitTimeout(&wait->semaphore, INT64_MAX);
      LogResponse(JEX_LOGLEVEL_RECEIVED, "SOAP response:\n%s", response);
      // Looked at first, and not marked broken: a request that timed out may still be running on
      // the server, so it is not sent again.
      if (wait->timedOut) {
        result = JEX_PORTALRESULT_HTTPRequestTimedOut;
      } else if (wait->closed) {
        result = JEX_PORTALRESULT_HTTPSendFailure;
        broken = true;
      } else if (response->status >= 101 && response->status <= 599) {
        result = JEX_PORTALRESULT_OK;
        if (response->status >= 400 &&
            !JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexPortalSessionGetLogCategory())) {
          LogRequest(JEX_LOGLEVEL_ERROR, "SOAP request error message:\n%s\n", request, allocator);
          LogResponse(JEX_LOGLEVEL_ERROR, "SOAP response error message:\n%s\n", response);
        }
      } else {
        // The callback has put a mapped result into status. Just the plain send failure counts as
        // a broken connection; certificate, TLS and proxy results end the loop.
        result = response->status;
        broken = result == JEX_PORTALRESULT_HTTPSendFailure;
        if (result == JEX_PORTALRESULT_WebProxyAuthenticationRequired ||
            result == JEX_PORTALRESULT_NotSupportedWebProxyAuthMethod ||
            result == JEX_PORTALRESULT_MiscWebProxyError)
          JEX_LOG_ERROR(JexPortalSessionGetLogCategory(),
                        "WebProxy authentication failed, code : %s",
                        JexPortalSessionResultCodeGetName(result));
      }
    }
    // A complete answer on a connection the server keeps alive: kept for
    // the next request. Anything else is closed before returning, which
    // keeps late bytes out of the caller's response.
    if (result == JEX_PORTALRESULT_OK && JexHttpClientIsReusable(&client->http, connection))
      Keep(client, host, port, connection);
    else
      JexHttpClientCloseConnection(&client->http, connection);
    // A kept connection the server had closed meanwhile: the request may
    // have reached it, so only an idempotent one goes again, on a new one.
    if (!(reused && broken && attempt == 0 && Idempotent(request))) break;
    JEX_LOG_INFO(JexPortalSessionGetLogCategory(), "%s",
                 "Kept-alive connection was closed; the request is sent again");
    // Read before the response is destructed. The second attempt needs an empty response, with
    // nothing left from the broken exchange.
    JexAllocator* responseAllocator = response->allocator;
    JexHttpResponseDestruct(response);
    JexHttpResponseConstruct(response, responseAllocator);
  }
  // The timer goes first, because its callback uses the wait record and the semaphore in it.
  JexTimerDestruct(&wait->timer);
  JexCriticalSectionLeave(&client->lock);
  if (hostMade) JexStringDestruct(&hostText);
  JexSemaphoreDestruct(&wait->semaphore);
  JexAllocatorDeallocate(allocator, wait, sizeof(*wait));
  return result;
}

uint32_t JexPortalHttpClientSendRequestSyncWithoutSession(JexPortalHttpClient* client,
                                                          const char* host, uint32_t port,
                                                          JexHttpRequest* request,
                                                          JexHttpResponse* response,
                                                          JexAllocator* allocator) {
  return JexPortalHttpClientSendRequestSyncFor_(client, host, port, request, response,
                                                JEX_PORTALHTTPCLIENT_TIMEOUT_NS, allocator);
}
