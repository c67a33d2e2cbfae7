// libFuzzer target: arbitrary bytes parsed as an EMCP message, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include "jex/conferenceserver/emcp/jexcsemcpdocument.h"
#include "fuzz/xmlroundtrip.h"

namespace emcpmessage_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jexfuzz::XmlRoundTrip(
      data, size,
      [](const char* t, size_t n, JexAllocator* a) {
        return JexCsEmcpParserMessageCreateFromXml(t, n, a);
      },
      [](const JexCsEmcpParserMessage* v, JexString* out) {
        return JexCsEmcpParserEmcpMessageElementEncode(v, 0, out);
      },
      JexCsEmcpParserMessageDelete);
}

}  // namespace emcpmessage_fuzz
