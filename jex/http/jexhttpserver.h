// JexHttpServer: a minimal HTTP/1.1 server on a transport plug-in. Each
// request is read whole (at most JEX_HTTP_MAX_MESSAGE_SIZE bytes), handed to
// the request callback with a response to fill, and answered; the connection
// stays open only when the client asks with "Connection: keep-alive", and
// otherwise the answer says "Connection: close". A request must carry
// exactly one Host header that names the address it came to (its numeric
// host and port, or "localhost" and the port on loopback; an absolute
// target "http://host:port/path" names it in place of the Host header):
// otherwise it is answered 400 and closed without reaching the callback, so
// that a page under a name rebound to this address reads nothing. Requests
// that do not read,
// slow requests, idle connections and the connection limit are handled as
// jexhttpconnection.h describes.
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
  // Requests refused for their Host (read on the socket thread, or once
  // the server is destroyed).
  uint64_t hostRefusals;
};

JexHttpServer* JexHttpServerConstruct(JexHttpServer* server, JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress,
                                      JexHttpServerRequestFunc callback, void* userData,
                                      JexAllocator* allocator);
void JexHttpServerDestruct(JexHttpServer* server);
// The time a request may take from its first byte, the time a connection
// may sit idle (nanoseconds) and the most connections held at once; a value
// that is not positive (0 for the count) keeps the current one.
void JexHttpServerSetLimits(JexHttpServer* server, JexTime headerTimeout, JexTime idleTimeout,
                            uint32_t maxConnections);
// The dispatch callback of the server's connection set.
void JexHttpServerRequestReceived(JexHttpRequest* request, JexHttpResponse* response, void* server,
                                  JexHttpConnection* connection);

#endif
