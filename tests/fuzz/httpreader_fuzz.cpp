// Feeds arbitrary bytes, in blocks of varying size, to the HTTP message
// reader of a client connection (whole and piecewise bodies, chunked or not)
// and of a server connection (its request reader: heads checked strictly,
// pipelined requests, refusals; interim answers and bodies that run to the
// close, which ends each input). Every body handed over must lie inside what
// was received, the reader never holds more than the message limit plus one
// block, and a reader that has stopped holds nothing.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/http/jexhttpconnection.h"
#include "jex/os/jexmemory.h"

namespace httpreader_fuzz {

namespace {

size_t g_received;

void Check(JexHttpRequest* request, JexHttpResponse* response, void*, JexHttpConnection* c) {
  if (c->side == 1) {
    if (request == nullptr || request->body.length > g_received) abort();
  } else if (response == nullptr || response->body.length > g_received) {
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  JexAllocator* allocator = JexMemoryGetAllocator();
  const uint8_t mode = data[0];
  const size_t step = (size_t)data[1] % 64 + 1;
  data += 2;
  size -= 2;
  g_received = size;
  JexHttpConnection c;
  memset((void*)&c, 0, sizeof c);
  c.allocator = allocator;
  c.dispatch = &Check;
  c.side = mode & 1;
  c.bufferBody = (mode >> 1) & 1;
  if (c.side == 1) c.bufferBody = 1;
  JexStringConstructDefault(&c.receiveBuffer, allocator);
  JexCriticalSectionConstruct(&c.lock);
  JexHttpRequest request;
  JexHttpResponse response;
  JexHttpRequestConstruct(&request, "http://h/", "GET", allocator);
  JexHttpResponseConstruct(&response, allocator);
  for (size_t at = 0; at < size; at += step) {
    if (c.side == 0 && c.phase == JEX_HTTP_PHASE_IDLE && c.request == nullptr) {
      c.request = &request;
      c.response = &response;
      c.phase = JEX_HTTP_PHASE_RESPONSE_HEAD;
    }
    const size_t n = size - at < step ? size - at : step;
    JexHttpConnectionDataReceived(&c, data + at, n);
    if (c.receiveBuffer.length > JEX_HTTP_MAX_MESSAGE_SIZE + step) abort();
    if (c.phase == JEX_HTTP_PHASE_FINISHED && c.receiveBuffer.length != 0) abort();
  }
  // The peer's orderly close ends a body that runs to it.
  if (c.side == 0) JexHttpConnectionCompleteAtClose_(&c);
  if (c.side == 0) {
    c.request = nullptr;
    c.response = nullptr;
  }
  JexHttpConnectionResetReader_(&c);
  JexStringDestruct(&c.receiveBuffer);
  JexCriticalSectionDestruct(&c.lock);
  JexHttpRequestDestruct(&request);
  JexHttpResponseDestruct(&response);
  return 0;
}

}  // namespace httpreader_fuzz
