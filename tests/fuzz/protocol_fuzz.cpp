// libFuzzer target: the first byte picks one of the JexProtocol.xsd roots
// (header, source, show parameters, version mismatch), the rest is parsed
// as that document, what was parsed is written, and the written text parsed
// again: it must parse and write back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/scel/jexprotocol.h"
#include "jex/scel/jexscel.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsd.h"
#include "jex/xml/jexxsdparser.h"

namespace protocol_fuzz {

namespace {

typedef bool (*Writer)(const JexSharedPtr*, const char*, const char*, const char*, const char*, int,
                       JexString*);
const Writer kWriters[] = {&JexProtocolHeaderInfoWriteElement, &JexProtocolSourceWriteElement,
                           &JexProtocolShowParametersWriteElement,
                           &JexProtocolVersionMismatchWriteElement};
const char* const kNames[] = {"headerInfo", "source", "showParameters", "versionMismatch"};

JexSharedPtr* Parse(uint32_t r, const char* text, size_t size, JexAllocator* a) {
  const JexXsdParticle* const* root = JexProtocolGetRootElement() + r;
  auto* h = (JexSharedPtr*)JexXsdParse(text, size, root, a);
  if (h != nullptr && h->object == nullptr) {
    (*root)->destroy(h, a);
    return nullptr;
  }
  return h;
}

bool Write(uint32_t r, const JexSharedPtr* h, int shortNames, JexString* out) {
  JexStringConstructDefault(out, JexMemoryGetAllocator());
  return kWriters[r](h, kNames[r], "", JEX_PROTOCOL_NAMESPACE, JEX_PROTOCOL_NAMESPACE, shortNames,
                     out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexScelInitialize();
  if (!started || size == 0) return 0;
  uint32_t r = data[0] % 4u;
  int shortNames = (data[0] / 4u) % 2;
  JexAllocator* a = JexMemoryGetAllocator();
  const JexXsdParticle* root = *(JexProtocolGetRootElement() + r);
  JexSharedPtr* value = Parse(r, (const char*)data + 1, size - 1, a);
  if (value == nullptr) return 0;
  JexString first, second;
  if (Write(r, value, shortNames, &first)) {
    JexSharedPtr* again = Parse(r, first.text, first.length, a);
    if (again == nullptr) abort();  // a written document must parse
    Write(r, again, shortNames, &second);
    if (second.length != first.length || memcmp(second.text, first.text, first.length) != 0) abort();
    JexStringDestruct(&second);
    root->destroy(again, a);
  }
  JexStringDestruct(&first);
  root->destroy(value, a);
  return 0;
}

}  // namespace protocol_fuzz
