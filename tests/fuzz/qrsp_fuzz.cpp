// libFuzzer target: arbitrary bytes parsed as a QRSP document, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include "jex/portal/jexqrsp.h"
#include "fuzz/xmlroundtrip.h"

namespace qrsp_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jexfuzz::XmlRoundTrip(
      data, size,
      [](const char* t, size_t n, JexAllocator* a) { return QRSP20MessageCreateFromXml(t, n, a); },
      [](const QRSP20Message* v, JexString* out) { return QRSP20MessageWriteXml(v, 0, out); },
      QRSP20MessageDelete);
}

}  // namespace qrsp_fuzz
