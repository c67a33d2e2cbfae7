// The conference user-interface module's start table.
#include "jex/ui/jexconferenceui.h"

#include "jex/os/jexos.h"
#include "jex/ui/jexui.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

int32_t g_moduleCount = 0;

bool CategoriesInitialize_(void) {
  return JexConferenceUiGetCategory() != JEX_LOGCATEGORY_INVALID &&
         JexConferenceTilesGetCategory() != JEX_LOGCATEGORY_INVALID;
}

// The log forgets its categories when the runtime core stops.
const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {JexUiInitialize, JexUiUninitialize, "JexUi"},
    {CategoriesInitialize_, nullptr, "JexConferenceUi"},
};

// Looked up by name: an index kept across a stop and a start of the log
// would be stale.
JexLogCategory FindOrRegister(const char* name, const char* description, const char* groups) {
  JexLogCategory category = JexLogFindCategory(name);
  if (category != JEX_LOGCATEGORY_INVALID) return category;
  return groups ? JexLogRegisterCategoryWithGroups(name, description, groups)
                : JexLogRegisterCategory(name, description);
}

}  // namespace

bool JexConferenceUiInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

void JexConferenceUiUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

JexLogCategory JexConferenceUiGetCategory(void) {
  return FindOrRegister("JexConferenceUi", "Conferencing user-interface library", "Ui");
}

JexLogCategory JexConferenceTilesGetCategory(void) {
  return FindOrRegister("JexConferenceTiles", "Conference tiles", nullptr);
}
