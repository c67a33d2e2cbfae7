// The user interface module's start table.
#include "jex/ui/jexui.h"

#include "jex/os/jexos.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

int32_t g_moduleCount = 0;
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

bool CategoryInitialize_(void) {
  g_category = JexLogFindCategory("JexUi");
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups("JexUi", "User interface library", "Ui");
  return g_category != JEX_LOGCATEGORY_INVALID;
}

void CategoryUninitialize_(void) { g_category = JEX_LOGCATEGORY_INVALID; }

const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {CategoryInitialize_, CategoryUninitialize_, "JexUi"},
    {JexFontInitialize, JexFontUninitialize, "JexFont"},
    {JexScreenManagerInitialize, JexScreenManagerUninitialize, "JexScreenManager"},
};

}  // namespace

bool JexUiInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

void JexUiUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_moduleCount);
}

JexLogCategory JexUiGetCategory(void) { return g_category; }
