#include "jex/http/jexhttpserver.h"

#include <string.h>

#include "jex/utils/jexstr.h"

JexHttpServer* JexHttpServerConstruct(JexHttpServer* server, JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress,
                                      JexHttpServerRequestFunc callback, void* userData,
                                      JexAllocator* allocator) {
  server->allocator = allocator;
  server->userData = userData;
  server->requestCallback = callback;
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
bool HasConnectionOption(const char* value, const char* option) {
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

}  // namespace

void JexHttpServerRequestReceived(JexHttpRequest* request, JexHttpResponse* response, void* owner,
                                  JexHttpConnection* connection) {
  JexHttpServer* server = (JexHttpServer*)owner;
  JexTransportConnection lower = connection->lower;
  char address[64] = "";
  if (lower != nullptr && (*lower)->getRemoteAddressText != nullptr)
    (*lower)->getRemoteAddressText(lower, address, sizeof address);
  address[sizeof address - 1] = '\0';
  JexHttpRequestAddProperty(request, "Remote-Address", address);
  server->requestCallback(server, request, response, server->userData);
  const char* connectionHeader = JexHttpRequestGetHeader(request, "connection");
  const bool keepAlive = connectionHeader != nullptr &&
                         HasConnectionOption(connectionHeader, "keep-alive") &&
                         !HasConnectionOption(connectionHeader, "close");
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
