// Feeds arbitrary bytes, in blocks of varying size, to the frame parser of
// an open WebSocket connection (and, with the first byte's low bit, to one
// still waiting for its handshake answer). Every piece handed over must lie
// inside what was received, and the receive buffer never grows beyond the
// largest control frame plus one block.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/http/jexwebsocket.h"
#include "jex/os/jexmemory.h"
#include "websocketconnection.h"

namespace {

size_t g_received;

void OnConnect(JexWebsocketConnection*, bool, JexHttpResponse*, void*) {}
void OnMessage(JexWebsocketConnection*, const JexDataBuffer* piece, bool, bool, void*) {
  if (piece->length > g_received) abort();
}
void OnClose(JexWebsocketConnection*, uint32_t, const JexString*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool handshake = (data[0] & 1) != 0;
  const size_t step = (size_t)data[1] % 200 + 1;
  data += 2;
  size -= 2;
  g_received = size;
  JexSharedPtr strong;
  JexWebsocketConnection* c = jexfuzz::MakeWebsocketConnection(
      &strong, handshake ? JEX_WEBSOCKET_STATE_HANDSHAKE_SENT : JEX_WEBSOCKET_STATE_OPEN,
      &OnConnect, &OnMessage, &OnClose);
  if (c == nullptr) return 0;
  for (size_t at = 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    JexWebsocketConnectionDataReceived_(nullptr, nullptr, &c->self, data + at, n, false, nullptr);
    if (c->state == JEX_WEBSOCKET_STATE_OPEN && c->receiveBuffer.length > 14 + 125 + step) abort();
  }
  c->state = JEX_WEBSOCKET_STATE_CLOSED;
  JexSharedPtrDestruct(&strong);
  return 0;
}
