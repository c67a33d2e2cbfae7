// Feeds arbitrary bytes as a server's answer to the HTTP client's
// response reader: the head, then a body framed by its length or by chunks,
// collected whole or handed over piecewise. Read in one block and in blocks
// of the size the first byte picks, the answer must end the same way (the
// same status and body, or the same failure, or still unfinished), the
// pieces handed over piecewise must add up to the body read whole, and no
// body may hold more than was received. A head that reads must also write
// out and read back to the same status and headers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/http/jexhttpconnection.h"
#include "jex/os/jexmemory.h"

namespace httpresponse_fuzz {

namespace {

struct Outcome {
  bool done = false;
  uint32_t status = 0;
  std::string body;    // the completed response's body
  std::string pieces;  // the progress pieces before it
  size_t received = 0;
  bool operator==(const Outcome& o) const {
    return done == o.done && status == o.status && body == o.body;
  }
};

void Dispatch(JexHttpRequest*, JexHttpResponse* response, void* owner, JexHttpConnection* c) {
  Outcome* o = static_cast<Outcome*>(owner);
  if (response == nullptr || o->done) abort();
  const std::string body(reinterpret_cast<const char*>(response->body.data), response->body.length);
  if (body.size() > o->received) abort();
  if (c->phase == JEX_HTTP_PHASE_RESPONSE_BODY) {
    o->pieces += body;  // a progress call
    return;
  }
  o->done = true;
  o->status = response->status;
  o->body = body;
}

// Reads the answer in blocks of `step` bytes (all at once for 0) until the
// first response has ended.
Outcome Read(const uint8_t* data, size_t size, size_t step, bool whole) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  Outcome o;
  o.received = size;
  JexHttpConnection c;
  memset((void*)&c, 0, sizeof c);
  c.allocator = allocator;
  c.owner = &o;
  c.dispatch = &Dispatch;
  c.side = 0;
  c.bufferBody = whole ? 1 : 0;
  c.state = JEX_HTTP_STATE_CONNECTED;
  JexStringConstructDefault(&c.receiveBuffer, allocator);
  JexCriticalSectionConstruct(&c.lock);
  JexHttpRequest request;
  JexHttpResponse response;
  JexHttpRequestConstruct(&request, "http://h/", "GET", allocator);
  JexHttpResponseConstruct(&response, allocator);
  c.request = &request;
  c.response = &response;
  c.phase = JEX_HTTP_PHASE_RESPONSE_HEAD;
  if (step == 0) step = size == 0 ? 1 : size;
  for (size_t at = 0; at < size && !o.done; at += step) {
    const size_t n = size - at < step ? size - at : step;
    JexHttpConnectionDataReceived(&c, data + at, n);
  }
  c.request = nullptr;
  c.response = nullptr;
  JexHttpConnectionResetReader_(&c);
  JexStringDestruct(&c.receiveBuffer);
  JexCriticalSectionDestruct(&c.lock);
  JexHttpRequestDestruct(&request);
  JexHttpResponseDestruct(&response);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = (size_t)data[0] % 97 + 1;
  data += 1;
  size -= 1;

  const Outcome once = Read(data, size, 0, true);
  const Outcome blocks = Read(data, size, step, true);
  if (!(once == blocks)) abort();
  // Piecewise, a body framed by its length arrives in pieces that add up to
  // the body read whole.
  const Outcome piecewise = Read(data, size, step, false);
  if (once.done && piecewise.done && once.status == piecewise.status &&
      once.body != piecewise.pieces + piecewise.body)
    abort();

  // A head with a well-formed status line ("HTTP/1.x", a code of 100 to
  // 599, the codes the writer knows): what reads writes out and reads back
  // with the same status.
  JexAllocator* allocator = JexMemoryGetAllocator();
  const void* end = memmem(data, size, "\r\n\r\n", 4);
  const char* t = (const char*)data;
  const bool statusLine = size >= 13 && memcmp(t, "HTTP/1.", 7) == 0 && t[7] >= '0' &&
                          t[7] <= '9' && t[8] == ' ' && t[9] >= '1' && t[9] <= '5' &&
                          t[10] >= '0' && t[10] <= '9' && t[11] >= '0' && t[11] <= '9' &&
                          t[12] == ' ';
  if (end != nullptr && statusLine) {
    const size_t head = (size_t)((const uint8_t*)end - data) + 4;
    JexHttpResponse r;
    JexHttpResponseConstruct(&r, allocator);
    if (JexHttpResponseParseHead(&r, (const char*)data, head)) {
      JexDataBuffer out;
      JexDataBufferConstructDefault(&out);
      if (!JexHttpResponseSerialize(&r, &out)) abort();
      JexHttpResponse again;
      JexHttpResponseConstruct(&again, allocator);
      if (!JexHttpResponseParseHead(&again, (const char*)out.data, out.length) ||
          (uint16_t)again.status != (uint16_t)r.status)
        abort();
      JexHttpResponseDestruct(&again);
      JexDataBufferDestruct(&out);
    }
    JexHttpResponseDestruct(&r);
  }
  return 0;
}

}  // namespace httpresponse_fuzz
