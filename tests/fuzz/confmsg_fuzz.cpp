// libFuzzer target: arbitrary bytes parsed as a conference message, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include "jex/conferenceserver/confmsg/jexcsconfmsg.h"
#include "fuzz/xmlroundtrip.h"

namespace confmsg_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jexfuzz::XmlRoundTrip(
      data, size,
      [](const char* t, size_t n, JexAllocator* a) {
        return JexCsConfMsgParserMessageCreateFromXml(t, n, a);
      },
      [](const JexCsConfMsgParserMessage* v, JexString* out) {
        return JexCsConfMsgParserMessageEncodeRoot(v, 0, out);
      },
      JexCsConfMsgParserMessageDelete);
}

}  // namespace confmsg_fuzz
