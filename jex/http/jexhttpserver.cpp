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
  return server;
}

void JexHttpServerDestruct(JexHttpServer* server) { JexHttpConnectionSetDestruct(&server->set); }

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
                         JexStrCaseCmp(connectionHeader, "keep-alive") == 0;
  if (keepAlive) JexHttpResponseAddHeader(response, "Connection", "Keep-Alive");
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
