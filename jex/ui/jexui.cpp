// The user interface module's start table.
#include "jex/ui/jexui.h"

#include "jex/os/jexos.h"
#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexdesktopcapturer.h"
#include "jex/ui/jexwindowcapturer.h"
#include "jex/ui/jexwindowcapturermanager.h"
#include "jex/ui/jexwindow.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// The start count that the counted table calls read and change through its address.
// JexUiInitialize and JexUiUninitialize must share this one variable, or starts and stops would no
// longer pair up.
int32_t g_uiModuleCount = 0;

// Lets the log category take a row of the table: it is found or registered here, and an invalid
// category makes the row report failure.
bool CategoryInitialize_(void) { return JexUiGetCategory() != JEX_LOGCATEGORY_INVALID; }

// Order matters: the utilities, the OS layer with its log and video common come before the
// category row, and the category before the parts that draw. That row has no stop function because
// it holds nothing to undo.
const JexInitTableEntry kUiTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {CategoryInitialize_, nullptr, "JexUi"},
    {JexFontInitialize, JexFontUninitialize, "JexFont"},
    {JexDirectXRendererInitialize, JexDirectXRendererUninitialize, "JexDirectXRenderer"},
    {JexWindowInitialize, JexWindowUninitialize, "JexWindow"},
    {JexScreenManagerInitialize, JexScreenManagerUninitialize, "JexScreenManager"},
    {JexWindowCapturerInitialize, JexWindowCapturerUninitialize, "JexWindowCapturer"},
    {JexWindowCapturerManagerInitialize, JexWindowCapturerManagerUninitialize,
     "JexWindowCapturerManager"},
    {JexDesktopCapturerInitialize, JexDesktopCapturerUninitialize, "JexDesktopCapturer"},
};

}  // namespace

bool JexUiInitialize(void) {
  return JexInitTableInitializeCounted(kUiTable, JEX_INITTABLE_COUNT(kUiTable), &g_uiModuleCount);
}

void JexUiUninitialize(void) {
  JexInitTableUninitializeCounted(kUiTable, JEX_INITTABLE_COUNT(kUiTable), &g_uiModuleCount);
}

JexLogCategory JexUiGetCategory(void) {
  // Looked up by name: the log forgets its categories when the runtime core
  // stops, so an index kept across a stop and a start would be stale.
  JexLogCategory category = JexLogFindCategory("JexUi");
  // Registers only after the lookup fails, so later calls find the existing entry instead of
  // adding a second one.
  if (category == JEX_LOGCATEGORY_INVALID)
    category = JexLogRegisterCategoryWithGroups("JexUi", "User interface library", "Ui");
  return category;
}
