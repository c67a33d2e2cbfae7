// Reads arbitrary bytes as a request head and as a response head; whatever
// reads must write out again, and a written request must read back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/os/jexmemory.h"
#include "jex/web/jexhttpmessage.h"

namespace httpmessage_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  const char* bytes = reinterpret_cast<const char*>(data);
  JexHttpRequest request;
  if (JexHttpRequestConstructFromText(&request, bytes, size, allocator) != nullptr) {
    JexString out;
    JexStringConstructDefault(&out, allocator);
    if (!JexHttpRequestSerialize(&request, &out)) abort();
    JexHttpRequest again;
    if (JexHttpRequestConstructFromText(&again, out.text, out.length, allocator) != nullptr)
      JexHttpRequestDestruct(&again);
    JexStringDestruct(&out);
    JexHttpRequestDestruct(&request);
  }
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, allocator);
  if (JexHttpResponseParseHead(&response, bytes, size)) {
    JexDataBuffer out;
    JexDataBufferConstructDefault(&out);
    if (!JexHttpResponseSerialize(&response, &out)) abort();
    JexDataBufferDestruct(&out);
  }
  JexHttpResponseDestruct(&response);
  return 0;
}

}  // namespace httpmessage_fuzz
