// Reads arbitrary bytes as a VP9 payload descriptor (and, with B set, the
// frame header behind it). A descriptor that parses must lie inside the
// input and write back into exactly the room it asks for.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "jex/video/vp9/payload/jexvp9payloaddescriptor.h"

namespace vp9payloaddescriptor_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  JexVp9PayloadDescriptor d;
  JexVp9PayloadDescriptorConstruct(&d);
  if (JexVp9PayloadDescriptorParseBytes(&d, data, (uint32_t)size) == nullptr) return 0;
  if (d.length > size) abort();
  JexVp9PayloadDescriptor copy;
  if (JexVp9PayloadDescriptorConstructCopy(&copy, &d) == nullptr) abort();
  uint32_t n = JexVp9PayloadDescriptorGetWrittenLength(&copy);
  std::vector<uint8_t> out(n);
  JexVp9BitWriter w;
  JexVp9BitWriterConstruct(&w, out.data(), n);
  bool ok = JexVp9PayloadDescriptorWrite(&copy, &w);
  // A parsed flexible inter picture always carries a reference.
  if (!ok || w.byteCount != n) abort();
  if (n > 1) {
    JexVp9BitWriterConstruct(&w, out.data(), n - 1);
    if (JexVp9PayloadDescriptorWrite(&copy, &w)) abort();
  }
  return 0;
}

}  // namespace vp9payloaddescriptor_fuzz
