// Feeds arbitrary bytes, in blocks of varying size, to the frame parser of
// an open WebSocket connection (and, with the first byte's low bit, to one
// still waiting for its handshake answer, whose request offered two
// sub-protocols and an extension for the answer's choices to be read
// against). Every piece handed over must lie inside what was received, and
// the receive buffer never grows beyond the largest control frame plus one
// block.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/http/jexwebsocket.h"
#include "jex/os/jexmemory.h"

namespace websocketframe_fuzz {

namespace {

size_t g_received;

void OnConnect(JexWebsocketConnection*, bool, JexHttpResponse*, void*) {}
void OnMessage(JexWebsocketConnection*, const JexDataBuffer* piece, bool, bool, void*) {
  if (piece->length > g_received) abort();
}
void OnClose(JexWebsocketConnection*, uint32_t, const JexString*, void*) {}

void Delete(void* object, JexAllocator* allocator) {
  JexWebsocketConnection* c = (JexWebsocketConnection*)object;
  if (c->hasRequest) JexHttpRequestDestruct(&c->request);
  JexStringDestruct(&c->key);
  JexStringDestruct(&c->receiveBuffer);
  JexCriticalSectionDestruct(&c->lock);
  JexWeakPtrDestruct(&c->self);
  JexAllocatorDeallocate(allocator, c, sizeof *c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  JexAllocator* allocator = JexMemoryGetAllocator();
  const bool handshake = (data[0] & 1) != 0;
  const size_t step = (size_t)data[1] % 200 + 1;
  data += 2;
  size -= 2;
  g_received = size;
  JexWebsocketConnection* c = (JexWebsocketConnection*)JexAllocatorAllocate(allocator, sizeof *c);
  if (c == nullptr) return 0;
  memset((void*)c, 0, sizeof *c);
  c->allocator = allocator;
  c->state = handshake ? JEX_WEBSOCKET_STATE_HANDSHAKE_SENT : JEX_WEBSOCKET_STATE_OPEN;
  c->connectResult = &OnConnect;
  c->messageCallback = &OnMessage;
  c->closeCallback = &OnClose;
  c->clientSide = true;
  JexStringConstructCStr(&c->key, "dGhlIHNhbXBsZSBub25jZQ==", allocator);
  c->hasRequest = JexHttpRequestConstruct(&c->request, "ws://a.test/x", "GET", allocator) != nullptr;
  if (c->hasRequest) {
    JexHttpRequestAddHeader(&c->request, "Sec-WebSocket-Protocol", "xmpp, chat");
    JexHttpRequestAddHeader(&c->request, "Sec-WebSocket-Extensions", "x-test; a=1");
  }
  JexStringConstructDefault(&c->receiveBuffer, allocator);
  JexCriticalSectionConstruct(&c->lock);
  JexWeakPtrConstructDefault(&c->self);
  JexSharedPtr strong;
  if (JexSharedPtrConstruct(&strong, c, allocator, &Delete) == nullptr) {
    Delete(c, allocator);
    return 0;
  }
  JexWeakPtrDestruct(&c->self);
  JexWeakPtrConstructFromShared(&c->self, &strong);
  for (size_t at = 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    JexWebsocketConnectionDataReceived_(nullptr, nullptr, &c->self, data + at, n, false, nullptr);
    if (c->state == JEX_WEBSOCKET_STATE_OPEN && c->receiveBuffer.length > 14 + 125 + step) abort();
  }
  c->state = JEX_WEBSOCKET_STATE_CLOSED;
  JexSharedPtrDestruct(&strong);
  return 0;
}

}  // namespace websocketframe_fuzz
