// libFuzzer target: arbitrary bytes parsed as a selected-participant package, what was parsed
// written, and the written text parsed again: it must parse and write back unchanged.
#include "jex/scel/eventpackages/jexeventpackages.h"
#include "fuzz/xmlroundtrip.h"

namespace selectedparticipantpackage_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jexfuzz::XmlRoundTrip(
      data, size,
      [](const char* t, size_t n, JexAllocator* a) {
        return JexSelPartPkgSelectedParticipantPackageParseXmlText(t, n, 0, a);
      },
      [](const JexSelPartPkgSelectedParticipantPackage* v, JexString* out) {
        return JexSelPartPkgSelectedParticipantPackageWriteXml(v, 1, out);
      },
      JexSelPartPkgSelectedParticipantPackageDelete);
}

}  // namespace selectedparticipantpackage_fuzz
