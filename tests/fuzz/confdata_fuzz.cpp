// libFuzzer target: arbitrary bytes parsed as a conference data message, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "fuzz/xmlroundtrip.h"

namespace confdata_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jexfuzz::XmlRoundTrip(
      data, size,
      [](const char* t, size_t n, JexAllocator* a) {
        return JexCsConfDataParserMessageCreateFromXml(t, n, a);
      },
      [](const JexCsConfDataParserMessage* v, JexString* out) {
        return JexCsConfDataParserMessageEncodeRoot(v, 0, out);
      },
      JexCsConfDataParserMessageDelete);
}

}  // namespace confdata_fuzz
