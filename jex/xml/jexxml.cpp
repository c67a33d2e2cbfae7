// The JexXml module: the XML layer's start-up table.
#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// Starts at zero as a static; initialize and uninitialize must both pass this same counter for
// their calls to pair up.
int32_t g_xmlCount;

// JexXmlParserInitialize registers a log category through jex/os/jexlog.h, so its row stays below
// the JexOs one.
const JexInitTableEntry kXmlTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexXmlParserInitialize, JexXmlParserUninitialize, "JexXmlParser"},
    {JexXsdParserInitialize, JexXsdParserUninitialize, "JexXsdParser"},
};

}  // namespace

bool JexXmlInitialize(void) {
  return JexInitTableInitializeCounted(kXmlTable, JEX_INITTABLE_COUNT(kXmlTable), &g_xmlCount);
}

void JexXmlUninitialize(void) {
  JexInitTableUninitializeCounted(kXmlTable, JEX_INITTABLE_COUNT(kXmlTable), &g_xmlCount);
}
