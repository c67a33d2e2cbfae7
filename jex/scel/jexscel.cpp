/*
 * Starts and stops the SCEL layer through a table of modules and holds the log category registered
 * on the way. Start and stop share one counter, so callers must pair them.
 */
#include "jex/scel/jexscel.h"

#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

JexLogCategory g_scelCategory = (JexLogCategory)-1;
int32_t g_scelCounter = 0;

// This library's own entry comes last because it registers with the log, which is declared in the
// os layer listed before it.
const JexInitTableEntry kScelTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
    {&JexScelLibInitialize, &JexScelLibUninitialize, "JexScelLib"},
};

}  // namespace

bool JexScelLibInitialize(void) {
  g_scelCategory = JexLogRegisterCategoryWithGroups(
      "JexScel", "Session Configuration Exchange Language (SCEL)", "Signaling,SCEL");
  return g_scelCategory != (JexLogCategory)-1;
}

// Back to the invalid index, so that a stopped module hands out no stale category.
void JexScelLibUninitialize(void) { g_scelCategory = (JexLogCategory)-1; }

JexLogCategory JexScelGetLogCategory(void) { return g_scelCategory; }

JexScelCapabilities* JexScelCapabilitiesConstructDefault(JexScelCapabilities* h,
                                                         JexAllocator* allocator) {
  return JexScelCapabilitiesConstruct(h, allocator);
}

bool JexScelInitialize(void) {
  return JexInitTableInitializeCounted(kScelTable, JEX_INITTABLE_COUNT(kScelTable), &g_scelCounter);
}

void JexScelUninitialize(void) {
  JexInitTableUninitializeCounted(kScelTable, JEX_INITTABLE_COUNT(kScelTable), &g_scelCounter);
}
