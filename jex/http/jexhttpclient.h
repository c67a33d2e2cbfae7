// JexHttpClient: requests over any transport plug-in, one exchange at a time
// per connection, answers through a callback. No pooling, redirects, retries
// or time-outs: callers keep their own timers and close connections, and may
// send the next request on a connection that JexHttpClientIsReusable names.
#ifndef JEX_HTTP_JEXHTTPCLIENT_H
#define JEX_HTTP_JEXHTTPCLIENT_H

#include "jex/http/jexhttpconnection.h"

struct JexHttpClient;
typedef JexHttpConnectionNode* JexHttpConnectionHandle;

// Called once per accepted request with the completed response (status 503
// when it could not be sent, the transport's code when the connection failed
// or closed first, JEX_SOCKETSTATUS_MESSAGE_TOO_BIG or
// JEX_SOCKETSTATUS_MISCELLANEOUS when the response was over the limit or
// could not be read, after which the connection is closed); in piecewise
// mode also for each piece before that, while JexHttpClientIsProgressCall is
// true for the connection.
typedef void (*JexHttpClientResponseFunc)(JexHttpClient* client, JexHttpRequest* request,
                                          JexHttpResponse* response,
                                          JexHttpConnectionHandle connection, void* userData);

struct JexHttpClient {
  JexAllocator* allocator;
  void* userData;
  JexHttpConnectionSet set;
  JexHttpClientResponseFunc responseCallback;
};

JexHttpClient* JexHttpClientConstruct(JexHttpClient* client, JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress,
                                      JexHttpClientResponseFunc callback, uint32_t bufferBody,
                                      void* userData, JexAllocator* allocator);
void JexHttpClientDestruct(JexHttpClient* client);
bool JexHttpClientCreateConnection(JexHttpClient* client, const JexString* host, uint32_t port,
                                   JexHttpConnectionHandle* handle);
bool JexHttpClientSendRequest(JexHttpClient* client, JexHttpConnectionHandle handle,
                              JexHttpRequest* request, JexHttpResponse* response);
void JexHttpClientCloseConnection(JexHttpClient* client, JexHttpConnectionHandle handle);
// Inside the callback: true for a progress piece, false for the final call.
bool JexHttpClientIsProgressCall(JexHttpConnectionHandle handle);
// True when the connection is open, idle, and its server kept it alive
// after the last response (see JexHttpConnectionSetIsReusable).
bool JexHttpClientIsReusable(JexHttpClient* client, JexHttpConnectionHandle handle);

#endif
