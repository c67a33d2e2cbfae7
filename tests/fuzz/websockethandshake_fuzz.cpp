// Feeds arbitrary bytes as the server's answer to the WebSocket client's
// opening handshake, then frames, in blocks of the size the first byte
// picks; its top bit gives the request two sub-protocols and an extension
// to offer (else it offers none). "@ACCEPT@" in the input stands for the
// accept value of the client's key, so that answers the client must take
// are reached as well as those it must refuse. The client decides once: it
// opens only on a 101 with the upgrade headers and the right accept value
// and no body, never on one that chooses a sub-protocol or extension where
// none was offered (RFC 6455 4.1), and once refused it hands nothing over.
// Read in one block and in blocks, the answer is decided the same way.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/http/jexwebsocket.h"
#include "jex/os/jexmemory.h"
#include "websocketconnection.h"

namespace websockethandshake_fuzz {

namespace {

struct Outcome {
  bool offered = false;  // the request offered sub-protocols and an extension
  int results = 0;       // connect results heard
  bool opened = false;
  size_t received = 0;
  size_t delivered = 0;  // message bytes handed over
};

Outcome* g_outcome;

bool HeaderIs(const JexHttpResponse* r, const char* name, const char* value) {
  const char* v = JexHttpResponseGetHeader(r, name);
  return v != nullptr && strcasecmp(v, value) == 0;
}

// Whether the answer's header names something: an element of its comma
// list whose name (the text before any ";" parameters) is not blank.
bool Chooses(const JexHttpResponse* r, const char* name) {
  const char* v = JexHttpResponseGetHeader(r, name);
  bool inName = true;
  for (; v != nullptr && *v != '\0'; ++v) {
    if (*v == ',')
      inName = true;
    else if (*v == ';')
      inName = false;
    else if (inName && *v != ' ' && *v != '\t')
      return true;
  }
  return false;
}

void OnConnect(JexWebsocketConnection*, bool success, JexHttpResponse* response, void*) {
  Outcome* o = g_outcome;
  if (++o->results > 1) abort();
  o->opened = success;
  if (!success) return;
  JexString accept;
  JexStringConstructDefault(&accept, JexMemoryGetAllocator());
  const char* given =
      response != nullptr ? JexHttpResponseGetHeader(response, "Sec-WebSocket-Accept") : nullptr;
  if (response == nullptr || (uint16_t)response->status != 101 || response->body.length != 0 ||
      !HeaderIs(response, "Upgrade", "websocket") || given == nullptr ||
      !JexWebsocketComputeAccept(jexfuzz::WebsocketKey(), &accept) ||
      strcmp(given, accept.text) != 0)
    abort();
  if (!o->offered && (Chooses(response, "Sec-WebSocket-Protocol") ||
                      Chooses(response, "Sec-WebSocket-Extensions")))
    abort();
  JexStringDestruct(&accept);
}
void OnMessage(JexWebsocketConnection*, const JexDataBuffer* piece, bool, bool, void*) {
  Outcome* o = g_outcome;
  if (!o->opened) abort();
  o->delivered += piece->length;
  if (o->delivered > o->received) abort();
}
void OnClose(JexWebsocketConnection*, uint32_t, const JexString*, void*) {
  if (!g_outcome->opened) abort();
}

Outcome Read(const std::string& answer, size_t step, bool offer) {
  Outcome o;
  o.offered = offer;
  o.received = answer.size();
  g_outcome = &o;
  JexSharedPtr strong;
  JexWebsocketConnection* c = jexfuzz::MakeWebsocketConnection(
      &strong, JEX_WEBSOCKET_STATE_HANDSHAKE_SENT, offer, &OnConnect, &OnMessage, &OnClose);
  if (c == nullptr) abort();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(answer.data());
  if (step == 0) step = answer.empty() ? 1 : answer.size();
  for (size_t at = 0; at < answer.size(); at += step) {
    const size_t n = answer.size() - at < step ? answer.size() - at : step;
    JexWebsocketConnectionDataReceived_(nullptr, nullptr, &c->self, data + at, n, false, nullptr);
  }
  c->state = JEX_WEBSOCKET_STATE_CLOSED;
  JexSharedPtrDestruct(&strong);
  g_outcome = nullptr;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = (size_t)(data[0] & 0x7F) % 61 + 1;
  const bool offer = (data[0] & 0x80) != 0;
  std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  JexString accept;
  JexStringConstructDefault(&accept, JexMemoryGetAllocator());
  if (!JexWebsocketComputeAccept(jexfuzz::WebsocketKey(), &accept)) abort();
  for (size_t at; (at = answer.find("@ACCEPT@")) != std::string::npos;)
    answer.replace(at, 8, accept.text, accept.length);
  JexStringDestruct(&accept);

  const Outcome once = Read(answer, 0, offer);
  const Outcome blocks = Read(answer, step, offer);
  if (once.results != blocks.results || once.opened != blocks.opened) abort();
  return 0;
}

}  // namespace websockethandshake_fuzz
