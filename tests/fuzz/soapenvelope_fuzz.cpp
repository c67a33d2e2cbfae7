// libFuzzer target: arbitrary bytes parsed as a portal SOAP envelope (the
// first byte picks the parser options), what was parsed written, and the
// written text parsed again: it must parse and write back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalsoap.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxsdparser.h"

namespace soapenvelope_fuzz {

namespace {

bool Write(const JexPortalSoapEnvelopeType* env, JexString* out) {
  JexStringConstructDefault(out, JexMemoryGetAllocator());
  return JexPortalSoapEnvelopeEncodeRoot(env, 0, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t flags = data[0] & (JEX_XSDPARSER_FLAG_ANY_ORDER | JEX_XSDPARSER_FLAG_VALIDATE |
                              JEX_XSDPARSER_FLAG_VALIDATION_FATAL);
  JexAllocator* a = JexMemoryGetAllocator();
  JexString text;
  if (JexStringConstructCStrLen(&text, (const char*)data + 1, size - 1, a) == nullptr) return 0;
  JexPortalSoapEnvelopeType* env = JexPortalSoapEnvelopeCreateFromXml(&text, flags, a);
  JexStringDestruct(&text);
  if (env == nullptr) return 0;
  JexString first, second;
  if (Write(env, &first)) {
    JexPortalSoapEnvelopeType* again = JexPortalSoapEnvelopeCreateFromXml(&first, 0, a);
    if (again == nullptr) abort();  // a written envelope must parse
    Write(again, &second);
    if (first.length != second.length || memcmp(first.text, second.text, first.length) != 0)
      abort();
    JexPortalSoapEnvelopeDelete(again);
    JexStringDestruct(&second);
  }
  JexStringDestruct(&first);
  JexPortalSoapEnvelopeDelete(env);
  return 0;
}

}  // namespace soapenvelope_fuzz
