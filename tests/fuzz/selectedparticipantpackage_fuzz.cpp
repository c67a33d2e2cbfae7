// libFuzzer target: arbitrary bytes parsed as a selected-participant package, what was parsed written,
// and the written text parsed again: it must parse and write back unchanged.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/conferenceserver/eventpackages/jexeventpackages.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

bool Write(const JexSelPartPkgSelectedParticipantPackage* value, JexString* out) {
  JexStringConstructDefault(out, JexMemoryGetAllocator());
  return JexSelPartPkgSelectedParticipantPackageWriteXml(value, 1, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexXmlInitialize();
  if (!started) return 0;
  JexAllocator* a = JexMemoryGetAllocator();
  const char* text = (const char*)data;
  JexSelPartPkgSelectedParticipantPackage* value = JexSelPartPkgSelectedParticipantPackageParseXmlText(text, size, 0, a);
  if (value == nullptr) return 0;
  JexString first, second;
  if (Write(value, &first)) {
    text = first.text;
    size = first.length;
    JexSelPartPkgSelectedParticipantPackage* again = JexSelPartPkgSelectedParticipantPackageParseXmlText(text, size, 0, a);
    if (again == nullptr) abort();  // a written document must parse
    Write(again, &second);
    if (second.length != first.length || memcmp(second.text, first.text, first.length) != 0) abort();
    JexStringDestruct(&second);
    JexSelPartPkgSelectedParticipantPackageDelete(again);
  }
  JexStringDestruct(&first);
  JexSelPartPkgSelectedParticipantPackageDelete(value);
  return 0;
}
