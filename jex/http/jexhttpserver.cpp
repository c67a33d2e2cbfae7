/*
 * Answers HTTP requests that a connection set reads from a transport. The set calls
 * JexHttpServerRequestReceived with a request; there CheckHost compares the authority the request
 * names with the address the connection came to, and either the user's callback fills the response
 * or a 400 is written in its place. The same function then adds the Connection header, sends the
 * serialized answer and marks the connection finished unless it is to be kept. The server must
 * stay where it is while the set exists, because the set is given a pointer to it as owner.
 */
#include "jex/http/jexhttpserver.h"

#include <string.h>

#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstr.h"

JexHttpServer* JexHttpServerConstruct(JexHttpServer* server, JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress,
                                      JexHttpServerRequestFunc callback, void* userData,
                                      JexAllocator* allocator) {
  // The fields are filled before the connection set is built, because the set is handed this
  // server and its dispatch function, which reads them. A null result leaves nothing to destruct:
  // a set that was built is taken down again when its sweep does not start.
  server->allocator = allocator;
  server->userData = userData;
  server->requestCallback = callback;
  server->hostRefusals = 0;
  if (transport == nullptr || callback == nullptr ||
      !JexHttpConnectionSetConstruct(&server->set, server, transport, localAddress,
                                     &JexHttpServerRequestReceived, 1, allocator))
    return nullptr;
  if (!JexHttpConnectionSetStartSweep(&server->set)) {
    JexHttpConnectionSetDestruct(&server->set);
    return nullptr;
  }
  return server;
}

void JexHttpServerDestruct(JexHttpServer* server) { JexHttpConnectionSetDestruct(&server->set); }

void JexHttpServerSetLimits(JexHttpServer* server, JexTime headerTimeout, JexTime idleTimeout,
                            uint32_t maxConnections) {
  JexHttpConnectionSetSetLimits(&server->set, headerTimeout, idleTimeout, maxConnections);
}

namespace {

// Whether a Connection header's list holds the option.
bool ConnectionListHasOption(const char* value, const char* option) {
  // Elements are compared whole and without case: in "Upgrade, Keep-Alive" the second pass finds
  // ten characters and matches "keep-alive", while "keep-alive-x" has another length and does not.
  // A null or empty value holds no option.
  const JexSizeT n = strlen(option);
  for (const char* p = value; p != nullptr && *p != '\0';) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ',') ++p;
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if ((JexSizeT)(end - start) == n && strncasecmp(start, option, n) == 0) return true;
  }
  return false;
}

// Whether the authority text[0, length) ("host" or "host:port") names the
// address the connection came to: its numeric host (IPv6 in brackets), or
// "localhost" on loopback, and its port, which only port 80 may leave out.
bool NamesAddress(const char* text, JexSizeT length, const JexSocketAddress* local) {
  const char* colon = nullptr;
  // An IPv6 host has colons of its own, so the port's colon is looked for after the closing
  // bracket. An unbracketed "::1" is cut at its first colon and then fails the digit check below.
  if (length != 0 && text[0] == '[') {
    const char* close = (const char*)memchr(text, ']', length);
    if (close == nullptr) return false;
    if (close + 1 != text + length) {
      if (close[1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = (const char*)memchr(text, ':', length);
  }
  const JexSizeT hostLength = colon != nullptr ? (JexSizeT)(colon - text) : length;
  uint32_t port = 80;
  if (colon != nullptr) {
    const JexSizeT digits = length - hostLength - 1;
    // Five digits give at most 99999, so the sum cannot overflow. For "localhost:8080" the length
    // is 14, the host takes 9 and 4 digits remain, which give 8080.
    if (digits == 0 || digits > 5) return false;
    port = 0;
    for (JexSizeT i = 1; i <= digits; ++i) {
      if (colon[i] < '0' || colon[i] > '9') return false;
      port = port * 10 + (uint32_t)(colon[i] - '0');
    }
  }
  if (port != local->port) return false;
  if (hostLength == 9 && strncasecmp(text, "localhost", 9) == 0)
    return JexSocketAddressIsLoopback(local);
  char host[64];
  // The upper bound leaves room in the buffer for the terminating NUL.
  if (hostLength < 2 || hostLength >= sizeof host) return false;
  const bool bracketed = text[0] == '[';
  if (bracketed != (local->family == JEX_SOCKETADDRESS_FAMILY_IPV6)) return false;
  const JexSizeT inner = bracketed ? hostLength - 2 : hostLength;
  memcpy(host, text + (bracketed ? 1 : 0), inner);
  host[inner] = '\0';
  JexSocketAddress named;
  memset(&named, 0, sizeof named);
  if (JexSocketAddressConstructFromHostString(&named, host) == nullptr) return false;
  // The port was compared above and the scope is taken as given, so both are copied and the
  // comparison turns on the address itself.
  named.port = local->port;
  named.scopeId = local->scopeId;
  return JexSocketAddressEqual(&named, local);
}

// Why a request is refused before its handler sees it (RFC 9112 3.2: one
// Host, and one that names this server, which keeps a rebound name out), or
// null when it is served.
const char* CheckHost(JexHttpServer* server, const JexHttpRequest* request,
                      JexTransportConnection lower) {
  const char* host = nullptr;
  uint32_t count = 0;
  for (const JexStringPair* h = request->headers.begin; h != request->headers.end; ++h)
    if (JexStrCaseCmp(h->first.text, "Host") == 0) host = h->second.text, ++count;
  if (count == 0) return "no Host header";
  if (count > 1) return "more than one Host header";
  // An absolute target names the server itself; the Host header is then not read.
  const char* authority = host;
  JexSizeT length = strlen(host);
  while (length != 0 && (host[length - 1] == ' ' || host[length - 1] == '\t')) --length;
  const char* target = request->target.text;
  const char* scheme = strstr(target, "://");
  if (target[0] != '/' && scheme != nullptr) {
    authority = scheme + 3;
    length = strcspn(authority, "/?#");
  }
  JexTransportAddress local;
  if (JexTransportAddressConstructDefault(&local, server->set.transport) == nullptr)
    return "out of memory";
  const bool known = lower != nullptr && (*lower)->getLocalAddress != nullptr &&
                     (*lower)->getLocalAddress(lower, &local);
  const bool named = known && NamesAddress(authority, length, &local.socketAddress);
  JexTransportAddressDestruct(&local);
  // A connection that cannot tell its local address is refused, because there is nothing to
  // compare the name with.
  if (!known) return "the address the request came to is not known";
  return named ? nullptr : "Host names another server";
}

}  // namespace

void JexHttpServerRequestReceived(JexHttpRequest* request, JexHttpResponse* response, void* owner,
                                  JexHttpConnection* connection) {
  JexHttpServer* server = (JexHttpServer*)owner;
  JexTransportConnection lower = connection->lower;
  // Stays empty when there is no text for the peer; the property is then added with an empty
  // value.
  char address[64] = "";
  if (lower != nullptr && (*lower)->getRemoteAddressText != nullptr)
    (*lower)->getRemoteAddressText(lower, address, sizeof address);
  address[sizeof address - 1] = '\0';
  JexHttpRequestAddProperty(request, "Remote-Address", address);
  const char* refusal = CheckHost(server, request, lower);
  if (refusal != nullptr) {
    // Logged the first time; a page that keeps trying adds only to the count.
    if (server->hostRefusals++ == 0)
      JEX_LOG_WARNING(JexHttpGetServerLogCategory(), "Request refused with 400: %s", refusal);
    else
      JEX_LOG_DEBUG(JexHttpGetServerLogCategory(), "Request refused with 400: %s", refusal);
    JexString text;
    // Each refusal is a string literal, so the text outlives the response that uses it.
    JexStringWrapCStrLen(&text, refusal, strlen(refusal), server->allocator);
    response->status = 400;
    JexHttpResponseSetContent(response, "text/plain", &text);
  } else {
    server->requestCallback(server, request, response, server->userData);
  }
  const char* connectionHeader = JexHttpRequestGetHeader(request, "connection");
  // A request without the header is closed, and "close" wins when both options are listed. A
  // refused request is closed whatever it asked for.
  const bool keepAlive = refusal == nullptr && connectionHeader != nullptr &&
                         ConnectionListHasOption(connectionHeader, "keep-alive") &&
                         !ConnectionListHasOption(connectionHeader, "close");
  JexHttpResponseAddHeader(response, "Connection", keepAlive ? "Keep-Alive" : "close");
  JexDataBuffer out;
  JexDataBufferConstructDefault(&out);
  if (JexHttpResponseSerialize(response, &out) && lower != nullptr)
    (*lower)->send(lower, out.data, out.length);
  JexDataBufferDestruct(&out);
  if (!keepAlive) {
    connection->phase = JEX_HTTP_PHASE_FINISHED;
    JEX_LOG_INFO(JexHttpGetServerLogCategory(), "JexHttpServerConnectionClosed");
  }
}
