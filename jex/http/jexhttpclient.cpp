/*
 * Puts a client's interface on a connection set, which does the socket work and the parsing.
 * Requests go down with the caller's own response object, and answers come back through Dispatch
 * to the client's callback. A handle is the set's list node, valid until it is closed or the
 * client destructed.
 */
#include "jex/http/jexhttpclient.h"

namespace {

void Dispatch(JexHttpRequest* request, JexHttpResponse* response, void* owner,
              JexHttpConnection* connection) {
  JexHttpClient* client = (JexHttpClient*)owner;
  client->responseCallback(client, request, response, connection->node, client->userData);
}

}  // namespace

JexHttpClient* JexHttpClientConstruct(JexHttpClient* client, JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress,
                                      JexHttpClientResponseFunc callback, uint32_t bufferBody,
                                      void* userData, JexAllocator* allocator) {
  // Filled before the set's constructor starts the socket, since Dispatch reads these fields.
  client->allocator = allocator;
  client->userData = userData;
  client->responseCallback = callback;
  if (transport == nullptr || callback == nullptr ||
      !JexHttpConnectionSetConstruct(&client->set, client, transport, localAddress, &Dispatch,
                                     bufferBody, allocator))
    return nullptr;
  return client;
}

void JexHttpClientDestruct(JexHttpClient* client) { JexHttpConnectionSetDestruct(&client->set); }

bool JexHttpClientCreateConnection(JexHttpClient* client, const JexString* host, uint32_t port,
                                   JexHttpConnectionHandle* handle) {
  if (host == nullptr || handle == nullptr) return false;
  *handle = JexHttpConnectionSetCreateConnection(&client->set, host, port);
  return *handle != nullptr;
}

// After true, the callback may already have run inside this call, as when the connection failed
// earlier; both objects are held by pointer until the final callback. After false none comes.
bool JexHttpClientSendRequest(JexHttpClient* client, JexHttpConnectionHandle handle,
                              JexHttpRequest* request, JexHttpResponse* response) {
  return JexHttpConnectionSetSendRequest(&client->set, handle, request, response);
}

void JexHttpClientCloseConnection(JexHttpClient* client, JexHttpConnectionHandle handle) {
  JexHttpConnectionSetCloseConnection(&client->set, handle);
}

bool JexHttpClientIsProgressCall(JexHttpConnectionHandle handle) {
  // The reader leaves this phase before the final call: to idle after a reusable exchange, to
  // finished after a failure or close.
  return handle != nullptr && handle->connection->phase == JEX_HTTP_PHASE_RESPONSE_BODY;
}

bool JexHttpClientIsReusable(JexHttpClient* client, JexHttpConnectionHandle handle) {
  return client != nullptr && JexHttpConnectionSetIsReusable(&client->set, handle);
}
