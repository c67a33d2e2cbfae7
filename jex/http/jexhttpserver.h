// JexHttpServer: a minimal HTTP/1.1 server on a transport plug-in. Each
// request is read whole (at most JEX_HTTP_MAX_MESSAGE_SIZE bytes), handed to
// the request callback with a response to fill, and answered; the connection
// stays open only when the client asks with "Connection: keep-alive".
#ifndef JEX_HTTP_JEXHTTPSERVER_H
#define JEX_HTTP_JEXHTTPSERVER_H

#include "jex/http/jexhttpconnection.h"

struct JexHttpServer;
// The request carries the property "Remote-Address" with the peer's address.
typedef void (*JexHttpServerRequestFunc)(JexHttpServer* server, JexHttpRequest* request,
                                         JexHttpResponse* response, void* userData);

struct JexHttpServer {
  JexAllocator* allocator;
  void* userData;
  JexHttpConnectionSet set;
  JexHttpServerRequestFunc requestCallback;
};

JexHttpServer* JexHttpServerConstruct(JexHttpServer* server, JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress,
                                      JexHttpServerRequestFunc callback, void* userData,
                                      JexAllocator* allocator);
void JexHttpServerDestruct(JexHttpServer* server);
// The dispatch callback of the server's connection set.
void JexHttpServerRequestReceived(JexHttpRequest* request, JexHttpResponse* response, void* server,
                                  JexHttpConnection* connection);

#endif
