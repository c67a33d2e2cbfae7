// A client WebSocket connection with no transport under it, held by a
// strong pointer, for the fuzz targets that feed it what a server sends.
#ifndef TESTS_FUZZ_WEBSOCKETCONNECTION_H
#define TESTS_FUZZ_WEBSOCKETCONNECTION_H

#include <string.h>

#include "jex/http/jexwebsocket.h"
#include "jex/os/jexmemory.h"

namespace jexfuzz {

// The key the connection's handshake was sent with.
inline const char* WebsocketKey() { return "dGhlIHNhbXBsZSBub25jZQ=="; }

inline void DeleteWebsocketConnection(void* object, JexAllocator* allocator) {
  JexWebsocketConnection* c = (JexWebsocketConnection*)object;
  if (c->hasRequest) JexHttpRequestDestruct(&c->request);
  JexStringDestruct(&c->key);
  JexStringDestruct(&c->receiveBuffer);
  JexCriticalSectionDestruct(&c->lock);
  JexWeakPtrDestruct(&c->self);
  JexAllocatorDeallocate(allocator, c, sizeof *c);
}

// The sub-protocols and extension a request that offers any offers.
inline const char* WebsocketOfferedProtocols() { return "xmpp, chat"; }
inline const char* WebsocketOfferedExtensions() { return "x-test; a=1"; }

// A connection in the state given, owned by strong, whose request offers
// the sub-protocols and extension above when offer is set (else none); null
// when memory runs out. Received bytes go to
// JexWebsocketConnectionDataReceived_ with &connection->self; set the state
// to closed before strong is destructed.
inline JexWebsocketConnection* MakeWebsocketConnection(JexSharedPtr* strong, int32_t state,
                                                       bool offer,
                                                       JexWebsocketConnectResultFunc connect,
                                                       JexWebsocketMessageFunc message,
                                                       JexWebsocketCloseFunc close) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexWebsocketConnection* c = (JexWebsocketConnection*)JexAllocatorAllocate(allocator, sizeof *c);
  if (c == nullptr) return nullptr;
  memset((void*)c, 0, sizeof *c);
  c->allocator = allocator;
  c->state = state;
  c->connectResult = connect;
  c->messageCallback = message;
  c->closeCallback = close;
  c->clientSide = true;
  JexStringConstructCStr(&c->key, WebsocketKey(), allocator);
  if (offer) {
    c->hasRequest = JexHttpRequestConstruct(&c->request, "ws://a.test/x", "GET", allocator) !=
                    nullptr;
    if (c->hasRequest) {
      JexHttpRequestAddHeader(&c->request, "Sec-WebSocket-Protocol", WebsocketOfferedProtocols());
      JexHttpRequestAddHeader(&c->request, "Sec-WebSocket-Extensions",
                              WebsocketOfferedExtensions());
    }
  }
  JexStringConstructDefault(&c->receiveBuffer, allocator);
  JexCriticalSectionConstruct(&c->lock);
  JexWeakPtrConstructDefault(&c->self);
  if (JexSharedPtrConstruct(strong, c, allocator, &DeleteWebsocketConnection) == nullptr) {
    DeleteWebsocketConnection(c, allocator);
    return nullptr;
  }
  JexWeakPtrDestruct(&c->self);
  JexWeakPtrConstructFromShared(&c->self, strong);
  return c;
}

}  // namespace jexfuzz

#endif
