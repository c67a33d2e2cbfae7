/*
 * Sends HTTP and HTTPS requests, either blocking the caller on one client shared by the service or
 * on a thread pool where a request has a client of its own. Both paths meet in SendHttpRequest_,
 * which may first discover a proxy, then builds or reuses transports, sends, and sleeps on a
 * semaphore until the response callback or a timer wakes it. State fields changed under a lock
 * decide which of the two wins. Proxy address, time-out and authorities belong to the service and
 * affect its later requests, while proxy credentials belong to one request. Requests and response
 * bodies pass through redaction before they are logged.
 */
#include "jex/networkservice/jexnetworkservice.h"

#include <string.h>

#include "jex/os/jexos.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexstr.h"

namespace {

typedef JexNetworkServiceImpl Impl;
typedef JexNetworkServiceHttpClient Client;
typedef JexNetworkServiceRequestHeader Header;

// Indexed by the request's method number, so the order is part of the interface: 0 is POST, 1 is
// GET, 8 is PATCH. Inserting a name anywhere but at the end would change what existing numbers
// send.
const char* const kMethods[] = {"POST",    "GET",     "HEAD",  "PUT",  "DELETE",
                                "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// 3 gives PUT, while -1 or 9 gives null. The header constructor stores the number unchecked, so a
// wrong one first shows here, where SendHttpRequest_ turns the null into a failed request.
const char* ConvertRequestMethodEnumToString(int32_t method) {
  if (method < 0 || method >= (int32_t)(sizeof kMethods / sizeof kMethods[0])) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Invalid request method.");
    return nullptr;
  }
  return kMethods[method];
}

// Plain substring search over a counted text, which may hold NUL bytes. Only the text's ASCII
// letters are folded, so the word must be given in lower case or it can't match.
bool ContainsIgnoringCase_(const char* text, JexSizeT length, const char* word) {
  const JexSizeT n = strlen(word);
  // Written as a sum because the sizes are unsigned: length - n would wrap to a huge value for a
  // text shorter than the word, and the scan would leave the buffer.
  for (JexSizeT i = 0; i + n <= length; ++i) {
    JexSizeT k = 0;
    while (k < n) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
      if (c != word[k]) break;
      ++k;
    }
    if (k == n) return true;
  }
  return false;
}

// Appends text with the value of every "api_secret=" query item left out.
bool AppendWithoutSecret_(JexString* out, const char* text, JexSizeT length) {
  static const char kKey[] = "api_secret=";
  const JexSizeT keyLength = sizeof kKey - 1;
  JexSizeT i = 0;
  while (i < length) {
    // The length test keeps memcmp inside the text. The name stays and the value goes:
    // "/a?api_secret=xy&b=1" becomes "/a?api_secret=&b=1".
    if (i + keyLength <= length && memcmp(text + i, kKey, keyLength) == 0) {
      if (!JexStringAppendCStrLen(out, kKey, keyLength)) return false;
      i += keyLength;
      // The value ends at the next query item, at the fragment, at the space before the HTTP
      // version in a request line, or at the line end. The stopping character is not consumed, so
      // the outer loop copies it.
      while (i < length && text[i] != '&' && text[i] != ' ' && text[i] != '#' && text[i] != '\r')
        ++i;
      continue;
    }
    if (!JexStringAppendChar(out, text[i])) return false;
    ++i;
  }
  return true;
}

// Errs towards withholding: the words match inside longer ones too, so a body with a field
// "accessToken" or "tokenCount" is held back whole.
bool SensitiveBody_(const char* body, JexSizeT length) {
  return ContainsIgnoringCase_(body, length, "password") ||
         ContainsIgnoringCase_(body, length, "token") ||
         ContainsIgnoringCase_(body, length, "secret");
}

// Used for request and response bodies alike. A sensitive body is replaced by its size, so the log
// still tells that one was there; an empty body adds nothing and counts as success.
bool AppendBody_(JexString* out, const char* body, JexSizeT length) {
  if (length == 0) return true;
  if (SensitiveBody_(body, length))
    return JexStringAppendFormatted(out, "<%zu bytes withheld>", (size_t)length) != nullptr;
  return JexStringAppendCStrLen(out, body, length) != nullptr;
}

// --- clients -----------------------------------------------------------------

void DropTransports_(Client* c) {
  // Torn down from the top: the HTTP client runs on the TLS transport, which may run on the proxy
  // transport, so a lower layer must outlive the ones above it. The flags let this run on a partly
  // built or already dropped set.
  if (c->httpConstructed) JexHttpClientDestruct(&c->http);
  c->httpConstructed = false;
  if (c->tlsConstructed) JexCsTlsTransportDestruct(&c->tls);
  c->tlsConstructed = false;
  if (c->proxyConstructed) JexCsWebProxyTransportDestruct(&c->proxy);
  c->proxyConstructed = false;
  // An empty key is how EnsureDirect_ recognises a direct client, and it keeps SetWebProxy from
  // taking the dropped transports for a match.
  JexStringAssignCStr(&c->proxyKey, "");
}

// The TLS address of the client side: the service's authorities, the
// server's name checked, TLS 1.2 at least.
bool TlsLocalAddress_(Impl* s, JexTransportPlugIn** tls, JexTransportAddress* local) {
  // On true the caller owns the address and must destruct it; on false it is already gone. Empty
  // authority strings are passed as null.
  if (JexTransportAddressConstructDefault(local, tls) == nullptr) return false;
  const bool ok = JexCsTlsTransportAddressSetTlsInfo(
                      local, nullptr, nullptr, nullptr,
                      s->caFile.length != 0 ? &s->caFile : nullptr,
                      s->caContent.length != 0 ? &s->caContent : nullptr, false, true) &&
                  JexCsTlsTransportAddressSetVerifyHostName(local) &&
                  JexCsTlsTransportAddressSetDisableOldTls(local, true);
  if (!ok) JexTransportAddressDestruct(local);
  return ok;
}

// Last step of both the direct and the proxy path: the transport passed in is already the right
// one for the security wanted. The local address exists only for this call and is released whether
// or not the client could be made.
bool MakeHttpClient_(Client* c, JexTransportPlugIn** transport, bool secure) {
  JexTransportAddress local;
  bool hasLocal = false;
  if (secure) {
    if (!TlsLocalAddress_(c->service, transport, &local)) return false;
    hasLocal = true;
  }
  c->httpConstructed = JexHttpClientConstruct(&c->http, transport, hasLocal ? &local : nullptr,
                                              &JexNetworkServiceHttpResponseProcess, 1, c,
                                              c->allocator) != nullptr;
  if (hasLocal) JexTransportAddressDestruct(&local);
  // Remembered for EnsureDirect_, which can reuse the client only for the same kind of connection.
  c->secure = secure;
  return c->httpConstructed;
}

bool EnsureDirect_(Client* c, bool secure) {
  // Reuse needs all three: a client exists, it has the same security, and it was not built for a
  // proxy. An http request after an https one therefore rebuilds the client, as does a direct
  // request after one through a proxy.
  if (c->httpConstructed && c->secure == secure && c->proxyKey.length == 0) return true;
  DropTransports_(c);
  JexTransportPlugIn** transport =
      JexTransportManagerGetTransport(JexTransportManagerGetDefault(), secure ? "TLS" : "TCP");
  if (transport == nullptr || !MakeHttpClient_(c, transport, secure)) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to set secures for http client.");
    return false;
  }
  return true;
}

// --- discovery -----------------------------------------------------------------

void Discover_(Impl* s, const JexString* url) {
  // Runs one discovery at a time for the whole service. A caller that finds another one running
  // does not wait for it; its request goes on with the proxy settings as they are at that moment.
  JexCriticalSectionEnter(&s->lock);
  if (s->discoveryState == JEX_NETWORKSERVICEDISCOVERY_RUNNING) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to discover webproxy.");
    return;
  }
  // Set before the resolver is asked, because the callback ignores a result that arrives in any
  // other state. An answer that comes before the wait below is not lost: the semaphore keeps its
  // count and the wait returns at once.
  s->discoveryState = JEX_NETWORKSERVICEDISCOVERY_RUNNING;
  JexCriticalSectionLeave(&s->lock);
  JexUri target;
  bool ok = JexUriConstructStr(&target, url->text, s->allocator) != nullptr;
  if (ok) {
    // The timer starts only once the resolver has accepted the query. It is what bounds the wait
    // at the end of this function.
    ok = JexWebProxyResolverDiscoverProxies(&s->resolver, &target,
                                            &JexNetworkServiceWebProxyDiscoveryCallback, s) &&
         JexTimerStart(&s->discoveryTimer, s->timeout);
    JexUriDestruct(&target);
  }
  if (!ok) {
    JexCriticalSectionEnter(&s->lock);
    // Without this reset the state would stay RUNNING with nobody left to end it, and later
    // discoveries would be turned away.
    s->discoveryState = JEX_NETWORKSERVICEDISCOVERY_IDLE;
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to discover web proxy.");
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to discover webproxy.");
    return;
  }
  // No limit of its own: the discovery callback or the discovery timer releases the semaphore,
  // whichever is first to find the state RUNNING.
  JexSemaphoreWaitTimeout(&s->discoverySemaphore, INT64_MAX);
}

// The proxy's address stays for the service's later requests; its
// credentials are the request's own (SetRequestCredentials_).
void ApplyProxySettings_(Impl* s, const JexNetworkServiceWebProxySettings* p) {
  // Null settings leave the service's proxy alone. Host and port are taken separately, so an empty
  // host or a zero port keeps the earlier value: with 8080 stored, a new host given with port 0 is
  // reached at 8080.
  if (p == nullptr) return;
  JexCriticalSectionEnter(&s->lock);
  if (p->host != nullptr && p->host[0] != 0) JexStringAssignCStr(&s->proxy.host, p->host);
  if (p->port != 0) s->proxy.port = p->port;
  JexCriticalSectionLeave(&s->lock);
}

// False, the field left empty, when the value cannot be stored.
bool WipeAssign_(JexString* field, const char* value) {
  // The old bytes are cleared before the assignment, which may write a shorter value over them or
  // move to another block and leave them readable in memory.
  if (field->length != 0) memset(field->text, 0, field->length);
  if (JexStringAssignCStr(field, value != nullptr ? value : "") != nullptr) return true;
  JexStringAssignCStr(field, "");
  return false;
}

// The client's proxy credentials become those of the request about to run
// on it: none when the request names none. False (logged, none kept) when
// they cannot be stored.
bool SetRequestCredentials_(Client* c, const JexNetworkServiceWebProxySettings* p) {
  // The second assignment is skipped when the first fails, so the password could still be that of
  // an earlier request. That is why the failure branch clears both fields.
  const bool ok = WipeAssign_(&c->proxyUserName, p != nullptr ? p->userName : nullptr) &&
                  WipeAssign_(&c->proxyPassword, p != nullptr ? p->password : nullptr);
  if (!ok) {
    WipeAssign_(&c->proxyUserName, nullptr);
    WipeAssign_(&c->proxyPassword, nullptr);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to set web proxy credentials.");
  }
  return ok;
}

// --- sending -----------------------------------------------------------------

bool AddHeaders_(Client* c, const Header* h, bool secure, JexHttpRequest* r) {
  // Called after the scheme is known, as that decides whether Basic credentials may go out. False
  // stops the request before a connection is made.
  Impl* s = c->service;
  char length[32];
  // Counted from the stored length and not with strlen, since a body may hold NUL bytes. It is
  // sent for requests without a body as well, as 0.
  JexSnprintf(length, sizeof length, "%zu", (size_t)h->body.length);
  bool ok = JexHttpRequestAddHeader(r, "Content-Type", h->contentType.text) &&
            JexHttpRequestAddHeader(r, "User-Agent", s->userAgent.text);
  if (ok && s->endpointId.length != 0) ok = JexHttpRequestAddHeader(r, "QGUID", s->endpointId.text);
  ok = ok && JexHttpRequestAddHeader(r, "Content-Length", length) &&
       JexHttpRequestAddHeader(r, "Connection", "Keep-Alive");
  if (!ok) return false;
  // A ready-made Authorization value wins; user name and password are then not looked at.
  if (h->authorization.length != 0)
    return JexHttpRequestAddHeader(r, "Authorization", h->authorization.text) != nullptr;
  if (h->userName.length != 0 && h->password.length != 0) {
    // Base64 is only a coding, not encryption, so over plain http the password could be read on
    // the way. The whole request fails instead of going out without credentials.
    if (!secure) {
      JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                    "Basic credentials are not sent over plain http.");
      return false;
    }
    JexString plain, coded;
    JexStringConstructDefault(&coded, c->allocator);
    ok = JexStringConstructFormatted(&plain, c->allocator, "%s:%s", h->userName.text,
                                     h->password.text) != nullptr;
    // User "u" with password "p" gives "u:p", coded as "dTpw", and the header value "Basic dTpw".
    ok = ok && JexBase64EncodeToString(plain.text, plain.length, &coded, false) &&
         JexStringInsertCStr(&coded, 0, "Basic ") &&
         JexHttpRequestAddHeader(r, "Authorization", coded.text);
    if (plain.allocator != nullptr) {
      // This buffer holds the password in clear and is wiped before its memory goes back to the
      // allocator.
      if (plain.length != 0) memset(plain.text, 0, plain.length);
      JexStringDestruct(&plain);
    }
    JexStringDestruct(&coded);
    return ok;
  }
  // Reached when there is no ready-made value and the user name or the password is empty. The
  // header is then still sent, with an empty value.
  return JexHttpRequestAddHeader(r, "Authorization", "") != nullptr;
}

void LogRequest_(Client* c, const JexHttpRequest* r) {
  // Asked first, so that a request is not serialised and copied when nobody would see the result.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexNetworkServiceGetLogCategory())) return;
  JexString text, shown;
  JexStringConstructDefault(&text, c->allocator);
  JexStringConstructDefault(&shown, c->allocator);
  if (AppendWithoutSecret_(&shown, r->uri.text.text, r->uri.text.length))
    JEX_LOG(JEX_LOGLEVEL_SENT, JexNetworkServiceGetLogCategory(), "request uri: %s", shown.text);
  // The string is reused for the second message, and the redaction below appends to what it is
  // given.
  JexStringAssignCStr(&shown, "");
  // The serialised text holds the Authorization header, so only its redacted copy reaches the log.
  // A failure here costs the log entry and not the request.
  if (JexHttpRequestSerialize(r, &text) && JexNetworkServiceRedactForLog(&text, &shown))
    JEX_LOG(JEX_LOGLEVEL_SENT, JexNetworkServiceGetLogCategory(), "request:\n%s", shown.text);
  JexStringDestruct(&shown);
  JexStringDestruct(&text);
}

void LogResponse_(Client* c, const JexHttpResponse* response) {
  if (!JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexNetworkServiceGetLogCategory())) return;
  JexString shown;
  JexStringConstructDefault(&shown, c->allocator);
  if (AppendBody_(&shown, (const char*)response->body.data, response->body.length))
    JEX_LOG(JEX_LOGLEVEL_RECEIVED, JexNetworkServiceGetLogCategory(), "response:\n%s", shown.text);
  JexStringDestruct(&shown);
}

// Sends one request on the client and waits for its answer. False when it
// cannot be sent or no answer came in time. With takeCredentials the
// client's proxy credentials become those of credentials once the client is
// this request's (a client of its own already holds them).
bool SendHttpRequest_(Client* c, const Header* h, JexHttpResponse* response,
                      const JexNetworkServiceWebProxySettings* credentials,
                      bool takeCredentials) {
  // Runs on the caller's thread for a blocking request and on a pool thread for an asynchronous
  // one.
  if (c == nullptr || c->service == nullptr || h == nullptr || response == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Mandatory parameters are missing.");
    return false;
  }
  Impl* s = c->service;
  JexCriticalSectionEnter(&c->lock);
  // One client carries one exchange. Since blocking calls share the service's client, a second one
  // made while the first still waits fails here at once; it is not queued.
  if (c->state == JEX_NETWORKSERVICECLIENT_WAITING) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "The http client is busy with another request.");
    return false;
  }
  // Claims the client; check and claim sit under one lock, so two callers can't both pass. From
  // here on the function must run to its end, where the state is changed back. An early return
  // would leave the client busy for good.
  c->state = JEX_NETWORKSERVICECLIENT_WAITING;
  c->answered = false;
  JexCriticalSectionLeave(&c->lock);
  // Done only after the claim: before it, the fields might still be serving another request on the
  // same client.
  bool ok = !takeCredentials || SetRequestCredentials_(c, credentials);

  // The result is not checked: a failed or timed-out discovery leaves the proxy as it was and the
  // request goes ahead. Discovery and answer each get the full time-out, so with 10 seconds set a
  // call can wait for about 20.
  if (c->discoverProxy) Discover_(s, &h->url);
  JexHttpRequest request;
  bool hasRequest = false, waited = false;
  const char* method = ConvertRequestMethodEnumToString(h->method);
  // The flag is set inside the condition, so the request is destructed at the end only if its
  // construction was tried and succeeded.
  ok = ok && method != nullptr && (hasRequest = JexHttpRequestConstruct(&request, h->url.text, method,
                                                                  c->allocator) != nullptr);
  bool secure = false;
  uint32_t port = 0;
  if (ok) {
    const char* scheme = request.uri.scheme.text;
    secure = JexStrCaseCmp(scheme, "https") == 0;
    ok = secure || JexStrCaseCmp(scheme, "http") == 0;
    if (!ok)
      JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Only http and https URLs are served: %s",
                    scheme);
    // an explicit port in the URL wins over the scheme's default
    port = request.uri.port != 0 ? request.uri.port : (secure ? 443 : 80);
  }
  if (ok) {
    JexCriticalSectionEnter(&s->lock);
    // A host is enough to send through a proxy, whether it came from the caller's settings, from
    // this discovery or from an earlier request.
    const bool viaProxy = s->proxy.host.length != 0;
    JexCriticalSectionLeave(&s->lock);
    if (viaProxy) {
      ok = JexNetworkServiceHttpClientSetWebProxy(c, secure);
      if (!ok)
        JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to set web proxy information.");
    } else {
      ok = EnsureDirect_(c, secure);
    }
  }
  ok = ok && AddHeaders_(c, h, secure, &request);
  if (ok && h->body.length != 0) ok = JexHttpRequestSetBody(&request, &h->body) != nullptr;
  JexHttpConnectionHandle connection = nullptr;
  if (ok) {
    LogRequest_(c, &request);
    // Must follow the transport choice above, which builds the HTTP client used here. Host and
    // port are those of the target even when a proxy is used; reaching the target through it is
    // the work of the transport below.
    ok = JexHttpClientCreateConnection(&c->http, &request.uri.host, port, &connection) &&
         JexHttpClientSendRequest(&c->http, connection, &request, response);
  }
  if (ok) {
    // The timer is what ends the wait below when no answer comes. If it can't start, the request
    // still goes on and ends with the answer or with the closing of the connection.
    if (!JexTimerStart(&c->responseTimer, s->timeout))
      JEX_LOG_WARNING(JexNetworkServiceGetLogCategory(),
                      "The response timer cannot start; waiting for the answer.");
    JexSemaphoreWaitTimeout(&c->responseSemaphore, INT64_MAX);
    waited = true;
    JexTimerStop(&c->responseTimer);
  }
  if (connection != nullptr) JexHttpClientCloseConnection(&c->http, connection);
  JexCriticalSectionEnter(&c->lock);
  // Tells an answer from the other ways to be woken: a time-out and a connection that closed early
  // both release the semaphore but leave the flag false.
  const bool answered = c->answered;
  // Either value frees the client for its next request, as only WAITING blocks one. Callbacks that
  // arrive later find the client not waiting and do nothing.
  c->state = ok ? JEX_NETWORKSERVICECLIENT_ANSWERED : JEX_NETWORKSERVICECLIENT_IDLE;
  JexCriticalSectionLeave(&c->lock);
  // waited can be true only if the request was constructed, so its host can be read here.
  if (waited && !answered) {
    // a time-out is a failure: the response may hold nothing
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "No answer in time from %s",
                  request.uri.host.text);
    ok = false;
  }
  if (ok) LogResponse_(c, response);
  if (hasRequest) JexHttpRequestDestruct(&request);
  if (!ok) JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to send http request.");
  return ok;
}

// --- asynchronous packets ------------------------------------------------------

struct NetworkServiceRequestPkt {
  // A deep copy, so the caller may destruct its own header as soon as the asynchronous call
  // returns.
  JexNetworkServiceRequestHeader header;
  JexNetworkServiceCompletionFunc completion;
  // A client per request gives it its own state, semaphore and timer, which lets asynchronous
  // requests run side by side without meeting the busy check.
  JexNetworkServiceHttpClient client;
  JexSharedPtr handle;  // lent: a copy of the caller's handle without a count
  Impl* impl;
};

// Gives back the place that JexNetworkServiceHttpRequestASync took. It is called once for each
// accepted request, on the failure paths there or in the worker. The test against zero keeps the
// unsigned count from wrapping.
void LowerInFlight_(Impl* s) {
  JexCriticalSectionEnter(&s->lock);
  if (s->inFlight != 0) --s->inFlight;
  JexCriticalSectionLeave(&s->lock);
}

// Run by the shared pointer when the last reference goes, and called directly when that pointer
// could not be made. The size must be the one used for the allocation.
void DeleteService_(void* object, JexAllocator* allocator) {
  Impl* s = (Impl*)object;
  JexNetworkServiceImplDestruct(s);
  JexAllocatorDeallocate(allocator, s, sizeof *s);
}

Impl* ImplOf_(JexSharedPtr* handle) {
  return handle != nullptr ? (Impl*)JexSharedPtrGet(handle) : nullptr;
}

// Turns null into an empty string, so later code can read text and length without null checks.
// False means that the value could not be stored.
bool CopyOrEmpty_(JexString* target, const char* value, JexAllocator* allocator) {
  return JexStringConstructCStr(target, value != nullptr ? value : "", allocator) != nullptr;
}

}  // namespace

// --- module ----------------------------------------------------------------------

JexLogCategory JexNetworkServiceGetLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexNetworkService", "Network Service Interface.", "Web");
}

namespace {
// Makes module start-up fail when the log category can't be registered, since the other functions
// here log through it.
bool RegisterCategory_(void) {
  return JexNetworkServiceGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}
void ForgetCategory_(void) {}
const JexInitTableEntry kTable[] = {{&RegisterCategory_, &ForgetCategory_, "JexNetworkService"}};
// Handed to both counted calls below, so each successful Initialize needs its own Uninitialize.
int32_t g_counter = 0;
}  // namespace

bool JexNetworkServiceInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}
void JexNetworkServiceUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

// --- logging helpers ---------------------------------------------------------------

uint32_t JexNetworkServiceMapStatus(uint32_t status) {
  // Turns transport error codes into numbers above 599, where they can't be mistaken for HTTP
  // statuses. 404 comes back as 404, 0x100000D becomes 1057, and 0 or 100 becomes 1002. Apply it
  // once per response: 1057 given in again lies outside 101 to 599 and would come out as 1002.
  if (status == 200) return status;
  uint32_t mapped;
  const char* message = nullptr;
  // Tested before the other error bit, so a code with both set is handled as a proxy or send
  // error. 200 has already left above, and other HTTP statuses have neither bit.
  if ((status & 0x1000000u) != 0) {
    if (status == 0x100000Bu || status == 0x100000Cu) {
      mapped = 1062, message = "Webproxy error misc.";
    } else if (status == 0x100000Du || status == 0x100000Eu) {
      mapped = 1057, message = "Webproxy authentication required.";
    } else if (status == 0x100000Fu) {
      mapped = 1061, message = "Webproxy authentication method not supported.";
    } else {
      mapped = 1002, message = "Http send failure.";
    }
  } else if ((status & 0x4000000u) != 0) {
    if (status == 0x4000006u || status == 0x4000008u) {
      mapped = 1066, message = "Certificate verification error.";
    } else if (status == 0x4000007u) {
      mapped = 1065, message = "Tls failure.";
    } else {
      mapped = 1002, message = "Http send failure.";
    }
  } else if (status >= 101 && status <= 599) {
    return status;
  } else {
    mapped = 1002, message = "Http send failure.";
  }
  JEX_LOG_WARNING(JexNetworkServiceGetLogCategory(), "%s", message);
  return mapped;
}

// Copies a serialised request line by line, leaving out Authorization lines and api_secret values
// and withholding a sensitive body. It appends to out, and on false out may hold the part done so
// far.
bool JexNetworkServiceRedactForLog(const JexString* text, JexString* out) {
  const char* p = text->text;
  const char* end = p + text->length;
  // The first blank line ends the head. When there is none, the whole text is treated as head and
  // there is no body.
  const char* headEnd = (const char*)JexMemFind(p, text->length, "\r\n\r\n", 4);
  const char* bodyStart = headEnd != nullptr ? headEnd + 4 : end;
  if (headEnd == nullptr) headEnd = end;
  bool first = true;
  while (p < headEnd) {
    const char* lineEnd = (const char*)JexMemFind(p, (JexSizeT)(headEnd - p), "\r\n", 2);
    if (lineEnd == nullptr) lineEnd = headEnd;
    const JexSizeT n = (JexSizeT)(lineEnd - p);
    // "authorization:" is 14 characters long, so looking at just the first 14 of the line makes
    // this a test for how the line begins. The length check keeps shorter lines from being read
    // past their end.
    const bool authorization = n >= 14 && ContainsIgnoringCase_(p, 14, "authorization:");
    if (!authorization) {
      // The separator goes in front of a kept line and not behind it, so a dropped line leaves no
      // empty line that would look like the end of the head.
      if (!first && !JexStringAppendCStrLen(out, "\r\n", 2)) return false;
      if (!AppendWithoutSecret_(out, p, n)) return false;
      first = false;
    }
    // Steps over the line break only if there was one; the last line of the head ends at headEnd,
    // and moving two further would pass the loop's limit.
    p = lineEnd + (lineEnd < headEnd ? 2 : 0);
  }
  // True only when no blank line was found. A head followed by an empty body still gets its
  // closing blank line.
  if (bodyStart == end && headEnd == end) return true;
  return JexStringAppendCStrLen(out, "\r\n\r\n", 4) &&
         AppendBody_(out, bodyStart, (JexSizeT)(end - bodyStart));
}

// --- request headers -------------------------------------------------------------

JexNetworkServiceRequestHeader* JexNetworkServiceRequestHeaderConstruct(
    Header* h, const char* tag, const char* url, int32_t method, const char* body,
    const char* contentType, const char* authorization, const char* userName, const char* password,
    JexAllocator* allocator) {
  // Only the URL is required; the other texts may be null and are stored empty. Method and URL are
  // not checked here but when the request is sent.
  if (h == nullptr || url == nullptr || allocator == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct JexNetworkServiceRequestHeader object.");
    return nullptr;
  }
  h->allocator = allocator;
  h->method = method;
  JexString* fields[] = {&h->tag,           &h->url,      &h->body,    &h->contentType,
                         &h->authorization, &h->userName, &h->password};
  const char* values[] = {tag, url, body, contentType, authorization, userName, password};
  // The two arrays must keep the same order. If field 3 fails, the inner loop destructs 2, 1 and
  // 0; the failed one is not touched. On null the caller therefore has nothing to destruct.
  for (int i = 0; i < 7; ++i) {
    if (!CopyOrEmpty_(fields[i], values[i], allocator)) {
      while (i-- > 0) JexStringDestruct(fields[i]);
      JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                    "Failed to construct JexNetworkServiceRequestHeader object.");
      return nullptr;
    }
  }
  return h;
}

// The copy is made with the allocator of the source header, not with one chosen by the caller.
JexNetworkServiceRequestHeader* JexNetworkServiceRequestHeaderConstructCopy(Header* h,
                                                                            const Header* o) {
  if (o == nullptr ||
      JexNetworkServiceRequestHeaderConstruct(
          h, o->tag.text, o->url.text, o->method, nullptr, o->contentType.text,
          o->authorization.text, o->userName.text, o->password.text, o->allocator) == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct copy JexNetworkServiceRequestHeader object.");
    return nullptr;
  }
  if (JexStringAssign(&h->body, &o->body) == nullptr) {  // the body may hold NUL bytes
    // The constructor succeeded, so the seven strings exist and the normal destructor can undo
    // them.
    JexNetworkServiceRequestHeaderDestruct(h);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct copy JexNetworkServiceRequestHeader object.");
    return nullptr;
  }
  return h;
}

// Accepts null, but otherwise needs a fully constructed header. The record itself is not freed, as
// it may be part of a larger one, such as the packet of an asynchronous request.
void JexNetworkServiceRequestHeaderDestruct(Header* h) {
  if (h == nullptr) return;
  JEX_LOG_INFO(JexNetworkServiceGetLogCategory(), "JexNetworkServiceRequestHeaderDestruct");
  if (h->password.length != 0) memset(h->password.text, 0, h->password.length);
  JexStringDestruct(&h->password);
  JexStringDestruct(&h->userName);
  JexStringDestruct(&h->authorization);
  JexStringDestruct(&h->contentType);
  JexStringDestruct(&h->body);
  JexStringDestruct(&h->url);
  JexStringDestruct(&h->tag);
}

// --- clients -----------------------------------------------------------------------

JexNetworkServiceHttpClient* JexNetworkServiceConstructHttpClient(Client* c, Impl* service,
                                                                  const char* clientVersion,
                                                                  JexAllocator* allocator) {
  // The cleared flags say that no transport exists yet. They are built by the first request, and
  // DropTransports_ relies on these flags.
  memset((void*)c, 0, sizeof *c);
  c->allocator = allocator;
  c->service = service;
  // Counts the members already built: it is raised just before the next one is tried. If the
  // response timer fails, step is 3 and the switch destructs the semaphore, the lock and the key
  // string, in reverse order. A new member needs a step and a case at the matching place.
  int step = 0;
  bool ok = JexStringConstructDefault(&c->proxyKey, allocator) != nullptr;
  if (ok) step = 1, ok = JexCriticalSectionConstruct(&c->lock) != nullptr;
  if (ok)
    step = 2, ok = JexSemaphoreConstructWithCount(&c->responseSemaphore, 0, 0x8000) != nullptr;
  if (ok)
    step = 3,
    ok = JexTimerConstruct(&c->responseTimer, &JexNetworkServiceHttpResponseProcessTimeout, c,
                           &service->timerManager) != nullptr;
  if (ok) step = 4, ok = CopyOrEmpty_(&c->clientVersion, clientVersion, allocator);
  if (ok) step = 5, ok = JexStringConstructDefault(&c->proxyUserName, allocator) != nullptr;
  if (ok) step = 6, ok = JexStringConstructDefault(&c->proxyPassword, allocator) != nullptr;
  if (ok) return c;
  switch (step) {
    case 6:
      JexStringDestruct(&c->proxyUserName);
      [[fallthrough]];
    case 5:
      JexStringDestruct(&c->clientVersion);
      [[fallthrough]];
    case 4:
      JexTimerDestruct(&c->responseTimer);
      [[fallthrough]];
    case 3:
      JexSemaphoreDestruct(&c->responseSemaphore);
      [[fallthrough]];
    case 2:
      JexCriticalSectionDestruct(&c->lock);
      [[fallthrough]];
    case 1:
      JexStringDestruct(&c->proxyKey);
      [[fallthrough]];
    default:
      break;
  }
  JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                "Failed to construct JexNetworkServiceHttpClient.");
  return nullptr;
}

// The transports go first, because the HTTP client's callback uses the lock and the semaphore. The
// response timer belongs to the service's timer manager, so this must run while that manager still
// exists.
void JexNetworkServiceDestructHttpClient(Client* c) {
  DropTransports_(c);
  if (c->proxyPassword.length != 0) memset(c->proxyPassword.text, 0, c->proxyPassword.length);
  JexStringDestruct(&c->proxyPassword);
  JexStringDestruct(&c->proxyUserName);
  JexStringDestruct(&c->clientVersion);
  JexTimerDestruct(&c->responseTimer);
  JexSemaphoreDestruct(&c->responseSemaphore);
  JexCriticalSectionDestruct(&c->lock);
  JexStringDestruct(&c->proxyKey);
}

// Makes the client's transports lead through the service's proxy with the client's current
// credentials, or keeps them when nothing has changed. The caller must have claimed the client and
// made sure that a proxy host is set.
bool JexNetworkServiceHttpClientSetWebProxy(Client* c, bool secure) {
  Impl* s = c->service;
  JexString address, auth, key;
  JexStringConstructDefault(&auth, c->allocator);
  // Held until the address has been formatted, since host points into the service's own string and
  // a discovery for another request may replace that string.
  JexCriticalSectionEnter(&s->lock);
  // a host given as "scheme://host" is reached at host
  const char* host = s->proxy.host.text;
  const char* schemeEnd = strstr(host, "://");
  if (schemeEnd != nullptr) host = schemeEnd + 3;
  // A port of 0 means not given and becomes 443.
  const uint32_t port = s->proxy.port != 0 ? s->proxy.port : 443;
  bool ok = JexStringConstructFormatted(&address, c->allocator, "%s:%d", host, (int)port) !=
            nullptr;
  JexCriticalSectionLeave(&s->lock);
  // the credentials are the current request's own
  if (ok && c->proxyUserName.length != 0 && c->proxyPassword.length != 0)
    ok = JexStringAssignFormatted(&auth, "%s:%s", c->proxyUserName.text, c->proxyPassword.text) !=
         nullptr;
  if (!ok) {
    JexStringDestruct(&auth);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to set web proxy for http client.");
    return false;
  }
  // Names what the transports were built for: proxy address, target security and credentials, as
  // in "h:8080 1 u:p". A change in one of them gives a different key, so a connection set up with
  // one request's credentials is not reused for another's.
  const bool keyMade = JexStringConstructFormatted(&key, c->allocator, "%s %d %s", address.text,
                                                   secure ? 1 : 0, auth.text) != nullptr;
  ok = keyMade;
  if (ok && c->httpConstructed && JexStringCompare(&key, &c->proxyKey) == 0) {
    // the same proxy and security as before: the client stays
  } else if (ok) {
    DropTransports_(c);
    JexTransportPlugIn** tcp =
        JexTransportManagerGetTransport(JexTransportManagerGetDefault(), "TCP");
    // The port alone decides this flag: 443 sets it, also when it was filled in for a missing
    // port, while 8080 does not.
    const bool proxyTls = port == 443;
    ok = tcp != nullptr &&
         (c->proxyConstructed =
              JexCsWebProxyTransportConstruct(&c->proxy, nullptr, tcp, proxyTls, false,
                                              s->caFile.text, s->caContent.text, address.text,
                                              auth.text, c->allocator) != nullptr);
    JexTransportPlugIn** transport = ok ? JexCsWebProxyTransportGetPlugIn(&c->proxy) : nullptr;
    // For an https target a TLS transport is put on top of the proxy transport, so the encryption
    // reaches through the proxy to the target. For http the HTTP client runs on the proxy
    // transport directly.
    if (ok && secure) {
      ok = c->tlsConstructed =
          JexCsTlsTransportConstruct(&c->tls, "TLS", transport, nullptr, c->allocator) != nullptr;
      transport = JexCsTlsTransportGetPlugIn(&c->tls);
    }
    // The key is stored last, when the client works. If something failed, what was built is
    // dropped and the key is empty, so the next request starts afresh.
    ok = ok && MakeHttpClient_(c, transport, secure) && JexStringAssign(&c->proxyKey, &key);
    if (!ok) DropTransports_(c);
  }
  if (auth.length != 0) memset(auth.text, 0, auth.length);
  JexStringDestruct(&auth);
  JexStringDestruct(&address);
  if (keyMade) {
    // The key contains the proxy password, so this copy is wiped like the credentials string
    // above.
    if (key.length != 0) memset(key.text, 0, key.length);
    JexStringDestruct(&key);
  }
  if (!ok)
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to set web proxy for http client.");
  return ok;
}

// --- callbacks ---------------------------------------------------------------------

void JexNetworkServiceHttpResponseProcess(JexHttpClient*, JexHttpRequest*,
                                          JexHttpResponse* response, JexHttpConnectionHandle,
                                          void* userData) {
  Client* c = (Client*)userData;
  JexCriticalSectionEnter(&c->lock);
  // Answer and time-out may arrive together on different threads. The first to take the lock ends
  // the waiting state; the other one stops here, so the semaphore is not released twice and a
  // later request is not woken too early.
  if (c->state != JEX_NETWORKSERVICECLIENT_WAITING || c->answered) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_WARNING(JexNetworkServiceGetLogCategory(),
                    "Http response process callback, (not waiting for this call).");
    return;
  }
  if (response == nullptr) {
    // The connection ended without an exchange: the waiter fails at once
    // instead of sitting out the response time-out.
    c->state = JEX_NETWORKSERVICECLIENT_ANSWERED;  // answered stays false
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Http connection closed without a response.");
    JexSemaphoreRelease(&c->responseSemaphore);
    return;
  }
  JEX_LOG_DEBUG(JexNetworkServiceGetLogCategory(), "Http response received [statusCode = %d].",
                (int)response->status);
  // The caller's response is changed in place before the waiter is woken, so it sees only the
  // mapped status.
  response->status = JexNetworkServiceMapStatus(response->status);
  c->answered = true;
  c->state = JEX_NETWORKSERVICECLIENT_ANSWERED;
  JexCriticalSectionLeave(&c->lock);
  JEX_LOG_DEBUG(JexNetworkServiceGetLogCategory(), "Http response process received.");
  // Must come after state and flag are set, since the woken thread reads the flag to learn whether
  // it has an answer.
  JexSemaphoreRelease(&c->responseSemaphore);
}

// Ends the wait when no answer came within the service's time-out. It does not touch the response,
// and the connection is closed by the woken SendHttpRequest_.
void JexNetworkServiceHttpResponseProcessTimeout(JexTimer*, void* data) {
  Client* c = (Client*)data;
  JexCriticalSectionEnter(&c->lock);
  if (c->state != JEX_NETWORKSERVICECLIENT_WAITING || c->answered) {
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_DEBUG(JexNetworkServiceGetLogCategory(),
                  "Http response process timeout, (not waiting for this call).");
    return;
  }
  c->state = JEX_NETWORKSERVICECLIENT_ANSWERED;  // answered stays false
  JexCriticalSectionLeave(&c->lock);
  JEX_LOG_WARNING(JexNetworkServiceGetLogCategory(), "Http response process timeout.");
  JexSemaphoreRelease(&c->responseSemaphore);
}

// Stores the resolver's result in the service and wakes Discover_. An empty list also ends the
// discovery, but leaves the earlier proxy in place.
void JexNetworkServiceWebProxyDiscoveryCallback(JexWebProxyResolver*, const JexUri*,
                                                const JexVector<JexWebProxy>* proxies,
                                                void* userData) {
  Impl* s = (Impl*)userData;
  JexCriticalSectionEnter(&s->lock);
  if (s->discoveryState != JEX_NETWORKSERVICEDISCOVERY_RUNNING) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_WARNING(JexNetworkServiceGetLogCategory(),
                    "Webproxy discovery callBack, (not waiting for this call).");
    return;
  }
  if (!JexVectorIsEmpty(proxies)) {
    // Only the first proxy of the list is used, and only its host and port; credentials come from
    // the request.
    JexStringAssign(&s->proxy.host, &proxies->begin->host);
    s->proxy.port = proxies->begin->port;
  }
  s->discoveryState = JEX_NETWORKSERVICEDISCOVERY_DONE;
  JexCriticalSectionLeave(&s->lock);
  // Called with the lock released, because the timer's handler takes the same lock. A handler that
  // still gets to run finds the state DONE and does nothing.
  JexTimerStop(&s->discoveryTimer);
  JEX_LOG_DEBUG(JexNetworkServiceGetLogCategory(),
                "Webproxy discovery callBack, total webproxy found : %u",
                (unsigned)JexVectorGetSize(proxies));
  JexSemaphoreRelease(&s->discoverySemaphore);
}

// Counterpart of the discovery callback for a resolver that stays silent. The proxy is left
// unchanged, so the waiting request goes on with the address known before.
void JexNetworkServiceWebProxyDiscoveryTimeout(JexTimer*, void* data) {
  Impl* s = (Impl*)data;
  JexCriticalSectionEnter(&s->lock);
  if (s->discoveryState != JEX_NETWORKSERVICEDISCOVERY_RUNNING) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_DEBUG(JexNetworkServiceGetLogCategory(),
                  "Timeout for webproxy discovery (not waiting for this call).");
    return;
  }
  s->discoveryState = JEX_NETWORKSERVICEDISCOVERY_DONE;
  JexCriticalSectionLeave(&s->lock);
  JEX_LOG_WARNING(JexNetworkServiceGetLogCategory(), "Timeout for webproxy discovery.");
  JexSemaphoreRelease(&s->discoverySemaphore);
}

// Pool entry point for one asynchronous request. The worker owns the packet from here on and
// releases its client, its header and the packet itself at the end.
void JexNetworkServiceHttpRequestThread(void* argument) {
  NetworkServiceRequestPkt* p = (NetworkServiceRequestPkt*)argument;
  Impl* s = p->impl;
  if (s == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Network service request is not valid");
    return;
  }
  JexAllocator* allocator = p->header.allocator;
  JexHttpResponse response;
  if (JexHttpResponseConstruct(&response, allocator) == nullptr) {
    LowerInFlight_(s);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct response object");
  } else {
    // No credentials are passed, as they were stored in this client before the packet was queued.
    const bool failed = !SendHttpRequest_(&p->client, &p->header, &response, nullptr, false);
    if (failed) JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to send http request");
    // The request stops counting against the limit before its caller hears
    // the answer, so that the caller may send the next one at once (from the
    // completion itself, too).
    LowerInFlight_(s);
    // The handle is lent, not counted: were the worker to hold the last
    // reference, the service would have to stop its own worker. The service
    // lives on until its workers are done, so the loan stays good.
    if (p->completion != nullptr) {
      // Discovery for another request may change the service's proxy while
      // the completion reads it: the completion gets a copy.
      JexWebProxy used;
      JexCriticalSectionEnter(&s->lock);
      const bool copied = JexWebProxyConstructCopy(&used, &s->proxy) != nullptr;
      JexCriticalSectionLeave(&s->lock);
      // Response, proxy copy and header are destructed after the completion returns, so it must
      // copy what it wants to keep. The proxy is null when it could not be copied, and after a
      // failed request (code 1) the response may hold nothing.
      p->completion(&p->handle, &response, copied ? &used : nullptr, &p->header, failed ? 1 : 0,
                    p->client.context);
      if (copied) JexWebProxyDestruct(&used);
    }
    JexHttpResponseDestruct(&response);
  }
  JexNetworkServiceDestructHttpClient(&p->client);
  JexNetworkServiceRequestHeaderDestruct(&p->header);
  JexAllocatorDeallocate(allocator, p, sizeof *p);
}

// --- service -----------------------------------------------------------------------

JexNetworkServiceImpl* JexNetworkServiceImplConstruct(Impl* s, uint32_t threadCount,
                                                      const char* caContent, const char* caFile,
                                                      const char* clientVersion,
                                                      JexAllocator* allocator) {
  // Zeroing also sets constructed to false, so JexNetworkServiceImplDestruct ignores a service
  // that was not finished.
  memset((void*)s, 0, sizeof *s);
  s->allocator = allocator;
  s->timeout = JEX_NETWORKSERVICE_TIMEOUT_NS;
  JexWeakPtrConstructDefault(&s->self);
  // Works like the step counter of the client: the number of parts built so far, undone in reverse
  // by the switch below. The timer manager has to come before the discovery timer and the client,
  // since both have timers on it.
  int step = 0;
  bool ok = JexWebProxyResolverConstruct(&s->resolver, allocator) != nullptr;
  if (ok)
    step = 1, ok = JexTimerManagerConstruct(&s->timerManager, "JexNetworkServiceTimer",
                                            JexThreadGetNormalPriority(), 1, allocator) != nullptr;
  if (ok) {
    step = 2;
    ok = JexCriticalSectionConstruct(&s->lock) != nullptr;
    if (!ok) JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct mutex.");
  }
  if (ok) {
    step = 3;
    ok = JexSemaphoreConstructWithCount(&s->discoverySemaphore, 0, 0x8000) != nullptr;
    if (!ok) JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct semaphore.");
  }
  if (ok)
    step = 4, ok = JexTimerConstruct(&s->discoveryTimer, &JexNetworkServiceWebProxyDiscoveryTimeout,
                                     s, &s->timerManager) != nullptr;
  if (ok) step = 5, ok = JexWebProxyConstruct(&s->proxy, "", 0, nullptr, nullptr, allocator);
  if (ok) step = 6, ok = CopyOrEmpty_(&s->caContent, caContent, allocator);
  if (ok) step = 7, ok = CopyOrEmpty_(&s->caFile, caFile, allocator);
  if (ok)
    step = 8, ok = JexThreadPoolConstruct(
                       &s->pool, "JexNetworkService", JexThreadGetNormalPriority(), nullptr,
                       threadCount == 0 ? 1 : threadCount, 10, allocator) != nullptr;
  if (ok)
    step = 9,
    ok = JexNetworkServiceConstructHttpClient(&s->client, s, clientVersion, allocator) != nullptr;
  if (ok) step = 10, ok = JexStringConstructDefault(&s->endpointId, allocator) != nullptr;
  if (ok) {
    step = 11;
    JexString os;
    JexStringConstructDefault(&os, allocator);
    ok = JexOsGetName(&os) != nullptr;
    // The User-Agent has the form "product/1.2 (Windows NT 10.0)" and falls back to "product/1.2"
    // on other systems. A null version leaves the part after the slash empty.
    const char* v = clientVersion != nullptr ? clientVersion : "";
    const int major = (int)JexOsGetMajorVersion(), minor = (int)JexOsGetMinorVersion();
    const char* product = "ZelkaClient Binary";
    if (ok) {
      if (strstr(os.text, "Windows") != nullptr)
        ok = JexStringConstructFormatted(&s->userAgent, allocator, "%s/%s (%s %d.%d)", product, v,
                                         "Windows NT", major, minor) != nullptr;
      else if (strstr(os.text, "Android") != nullptr || strstr(os.text, "Linux") != nullptr)
        ok = JexStringConstructFormatted(
                 &s->userAgent, allocator, "%s/%s (%s %d.%d)", product, v,
                 strstr(os.text, "Android") != nullptr ? "Android " : "Linux ", major,
                 minor) != nullptr;
      else
        ok = JexStringConstructFormatted(&s->userAgent, allocator, "%s/%s", product, v) != nullptr;
    }
    JexStringDestruct(&os);
  }
  if (ok) {
    // Set only when everything exists, as the destructor assumes that each member can be
    // destructed.
    s->constructed = true;
    return s;
  }
  switch (step) {
    case 11:
      JexStringDestruct(&s->endpointId);
      [[fallthrough]];
    case 10:
      JexNetworkServiceDestructHttpClient(&s->client);
      [[fallthrough]];
    case 9:
      JexThreadPoolDestruct(&s->pool);
      [[fallthrough]];
    case 8:
      JexStringDestruct(&s->caFile);
      [[fallthrough]];
    case 7:
      JexStringDestruct(&s->caContent);
      [[fallthrough]];
    case 6:
      JexWebProxyDestruct(&s->proxy);
      [[fallthrough]];
    case 5:
      JexTimerDestruct(&s->discoveryTimer);
      [[fallthrough]];
    case 4:
      JexSemaphoreDestruct(&s->discoverySemaphore);
      [[fallthrough]];
    case 3:
      JexCriticalSectionDestruct(&s->lock);
      [[fallthrough]];
    case 2:
      JexTimerManagerDestruct(&s->timerManager);
      [[fallthrough]];
    case 1:
      JexWebProxyResolverDestruct(&s->resolver);
      [[fallthrough]];
    default:
      break;
  }
  JexWeakPtrDestruct(&s->self);
  return nullptr;
}

// Does nothing for null, for an unfinished service or on a second call, as long as the record's
// memory is still there.
void JexNetworkServiceImplDestruct(Impl* s) {
  if (s == nullptr || !s->constructed) return;
  // the workers finish their requests first; then no discovery can be on its way
  JexThreadPoolDestruct(&s->pool);
  // The resolver goes before the discovery timer, the semaphore and the lock, because its callback
  // uses all three.
  JexWebProxyResolverDestruct(&s->resolver);
  JexStringDestruct(&s->userAgent);
  JexStringDestruct(&s->endpointId);
  // Has to precede the timer manager, which runs this client's response timer; the same holds for
  // the discovery timer.
  JexNetworkServiceDestructHttpClient(&s->client);
  JexStringDestruct(&s->caFile);
  JexStringDestruct(&s->caContent);
  JexWebProxyDestruct(&s->proxy);
  JexTimerDestruct(&s->discoveryTimer);
  JexTimerManagerDestruct(&s->timerManager);
  JexSemaphoreDestruct(&s->discoverySemaphore);
  JexCriticalSectionDestruct(&s->lock);
  JexWeakPtrDestruct(&s->self);
  s->constructed = false;
}

// On null the handle owns nothing and what was allocated has been released. A thread count of 0 is
// accepted and becomes one thread; a count above the maximum is refused.
JexSharedPtr* JexNetworkServiceConstruct(JexSharedPtr* handle, uint32_t threadCount,
                                         const char* caContent, const char* caFile,
                                         const char* clientVersion, JexAllocator* allocator) {
  JEX_LOG_INFO(JexNetworkServiceGetLogCategory(), "JexNetworkServiceConstruct");
  if (handle == nullptr || allocator == nullptr || threadCount > JEX_NETWORKSERVICE_MAX_THREADS) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Invalid parameter.");
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct JexNetworkService.");
    return nullptr;
  }
  Impl* s = (Impl*)JexAllocatorAllocate(allocator, sizeof(Impl));
  if (s == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to allocate memory to impl.");
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct JexNetworkService.");
    return nullptr;
  }
  if (JexNetworkServiceImplConstruct(s, threadCount, caContent, caFile, clientVersion, allocator) ==
      nullptr) {
    JexAllocatorDeallocate(allocator, s, sizeof *s);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct impl.");
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct JexNetworkService.");
    return nullptr;
  }
  if (JexSharedPtrConstruct(handle, s, allocator, &DeleteService_) == nullptr) {
    // The shared pointer did not take the service over, so it is destructed and freed here by the
    // same function the pointer would have used.
    DeleteService_(s, allocator);
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to construct JexNetworkService.");
    return nullptr;
  }
  JexWeakPtrConstructFromShared(&s->self, handle);
  return handle;
}

// The id is sent as the QGUID header of later requests. A null or empty id is not an error and
// keeps the earlier one, so an id can't be removed this way.
bool JexNetworkServiceSetEndpointId(JexSharedPtr* handle, const char* id) {
  Impl* s = ImplOf_(handle);
  if (s == nullptr) return false;
  if (id == nullptr || id[0] == 0) return true;
  JexCriticalSectionEnter(&s->lock);
  const bool ok = JexStringAssignCStr(&s->endpointId, id) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!ok) JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to assign endpoint id.");
  return ok;
}

// Null or empty arguments keep the stored value. The authorities are read when a client builds its
// transports, so the shared client uses new ones only after its transports are next rebuilt. If
// storing the file name fails, the new content stays in place.
bool JexNetworkServiceSetCA(Impl* s, const char* caContent, const char* caFile) {
  if (s == nullptr) return false;
  bool ok = true;
  JexCriticalSectionEnter(&s->lock);
  if (caContent != nullptr && caContent[0] != 0)
    ok = JexStringAssignCStr(&s->caContent, caContent) != nullptr;
  if (ok && caFile != nullptr && caFile[0] != 0)
    ok = JexStringAssignCStr(&s->caFile, caFile) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// Zero and negative values are ignored. The same value limits a proxy discovery and the wait for
// an answer, each on its own.
void JexNetworkServiceSetTimeout(JexSharedPtr* handle, JexTime timeout) {
  Impl* s = ImplOf_(handle);
  if (s != nullptr && timeout > 0) s->timeout = timeout;
}

void JexNetworkServiceSetOwner(JexSharedPtr* handle, void* owner) {
  Impl* s = ImplOf_(handle);
  if (s != nullptr) s->owner = owner;
}

void* JexNetworkServiceGetOwner(JexSharedPtr* handle) {
  Impl* s = ImplOf_(handle);
  return s != nullptr ? s->owner : nullptr;
}

// Blocks until the request has ended. Success means that an answer came, not that it was a good
// one: a 404 or a mapped transport error such as 1002 is found in the response's status.
int32_t JexNetworkServiceHttpRequestSync(JexSharedPtr* handle, JexHttpResponse* response,
                                         const Header* header, bool discoverProxy,
                                         const JexNetworkServiceWebProxySettings* proxy) {
  JEX_LOG_INFO(JexNetworkServiceGetLogCategory(), "JexNetworkServiceHttpRequestSync");
  if (handle == nullptr || header == nullptr || response == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Invalid parameters.");
    return JEX_NETWORKSERVICERESULT_InvalidParameters;
  }
  if (header->url.length == 0) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Mandatory parameters missing for http sync request.");
    return JEX_NETWORKSERVICERESULT_MandatoryParametersMissing;
  }
  Impl* s = ImplOf_(handle);
  if (s == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to get JexNetworkService impl.");
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  // Host and port change the service's proxy for later requests too, whereas the credentials
  // passed below stay with this request.
  ApplyProxySettings_(s, proxy);
  s->client.discoverProxy = discoverProxy;
  return SendHttpRequest_(&s->client, header, response, proxy, true)
             ? JEX_NETWORKSERVICERESULT_Success
             : JEX_NETWORKSERVICERESULT_Failure;
}

// Success means that the request was queued; its outcome goes to the completion, which may be null
// and runs on a pool thread. On another result the completion is not called.
int32_t JexNetworkServiceHttpRequestASync(JexSharedPtr* handle, const Header* header,
                                          bool discoverProxy,
                                          const JexNetworkServiceWebProxySettings* proxy,
                                          JexNetworkServiceCompletionFunc completion,
                                          void* context) {
  JEX_LOG_INFO(JexNetworkServiceGetLogCategory(), "JexNetworkServiceHttpRequestASync");
  if (handle == nullptr || header == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Invalid parameters.");
    return JEX_NETWORKSERVICERESULT_InvalidParameters;
  }
  if (header->url.length == 0) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Mandatory parameters missing for http async request.");
    return JEX_NETWORKSERVICERESULT_MandatoryParametersMissing;
  }
  Impl* s = ImplOf_(handle);
  if (s == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to get JexNetworkService impl.");
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  JexCriticalSectionEnter(&s->lock);
  // Test and increment happen under one lock, so two callers can't both take the last place. The
  // place is held from here, and each failure path below has to give it back.
  const bool full = s->inFlight >= JEX_NETWORKSERVICE_MAX_ASYNC;
  if (!full) ++s->inFlight;
  JexCriticalSectionLeave(&s->lock);
  if (full) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Maximum simultaneous request reached, not able to process current request.");
    return JEX_NETWORKSERVICERESULT_MaxSimultaneousRequests;
  }
  JexAllocator* allocator = s->allocator;
  NetworkServiceRequestPkt* p =
      (NetworkServiceRequestPkt*)JexAllocatorAllocate(allocator, sizeof(NetworkServiceRequestPkt));
  if (p == nullptr) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(), "Failed to allocate memory for requestPkt.");
    LowerInFlight_(s);
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  // The packet is filled before it is queued, because a worker may start on it, and free it,
  // before JexThreadPoolExecute has even returned. After a successful call it must not be touched
  // here.
  memset((void*)p, 0, sizeof *p);
  p->impl = s;
  p->completion = completion;
  p->handle = *handle;
  bool headerMade = JexNetworkServiceRequestHeaderConstructCopy(&p->header, header) != nullptr;
  // Not tried when the header failed, so clientMade implies headerMade. The failure branch
  // therefore has at most the header to undo.
  bool clientMade = headerMade &&
                    JexNetworkServiceConstructHttpClient(
                        &p->client, s, s->client.clientVersion.text, allocator) != nullptr;
  if (!clientMade) {
    JEX_LOG_ERROR(JexNetworkServiceGetLogCategory(),
                  "Failed to construct NetworkServiceRequestPkt.");
    if (headerMade) JexNetworkServiceRequestHeaderDestruct(&p->header);
    JexAllocatorDeallocate(allocator, p, sizeof *p);
    LowerInFlight_(s);
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  p->client.discoverProxy = discoverProxy;
  p->client.context = context;
  ApplyProxySettings_(s, proxy);
  if (!SetRequestCredentials_(&p->client, proxy) ||
      !JexThreadPoolExecute(&s->pool, &JexNetworkServiceHttpRequestThread, p)) {
    // The pool did not take the packet, so it still belongs to this function and is undone in the
    // order the worker would use.
    JexNetworkServiceDestructHttpClient(&p->client);
    JexNetworkServiceRequestHeaderDestruct(&p->header);
    JexAllocatorDeallocate(allocator, p, sizeof *p);
    LowerInFlight_(s);
    return JEX_NETWORKSERVICERESULT_Failure;
  }
  return JEX_NETWORKSERVICERESULT_Success;
}
