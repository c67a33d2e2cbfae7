// libFuzzer target: arbitrary bytes parsed as a participant package, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include "jex/scel/eventpackages/jexeventpackages.h"
#include "fuzz/xmlroundtrip.h"

namespace participantpackage_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jexfuzz::XmlRoundTrip(
      data, size,
      [](const char* t, size_t n, JexAllocator* a) {
        return JexPartPkgParticipantPackageParseXmlText(t, n, 0, a);
      },
      [](const JexPartPkgParticipantPackage* v, JexString* out) {
        return JexPartPkgParticipantPackageWriteXml(v, 1, out);
      },
      JexPartPkgParticipantPackageDelete);
}

}  // namespace participantpackage_fuzz
