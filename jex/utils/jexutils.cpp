// The JexUtils module.
#include "jex/utils/jexutils.h"

#include "jex/utils/jexinittable.h"
#include "jex/utils/jexmotionprofile.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexversion.h"

#ifndef JEX_BUILD_LABEL
#define JEX_BUILD_LABEL "HEAD"
#endif

namespace {

const char kBuildLabel[] = JEX_BUILD_LABEL;
uint32_t g_version;
char g_versionText[64];
int32_t g_utilsCount;

bool UtilsStart_(void) {
  char label[64];
  JexStrCopyBounded(label, kBuildLabel, sizeof label);
  JexVersionParse(&g_version, label);
  JexVersionToCStr(g_version, g_versionText, sizeof g_versionText);
  return true;
}

bool StackTraceStart_(void) { return true; }

const JexInitTableEntry kUtilsTable[] = {
    {UtilsStart_, nullptr, "JexUtils"},
    {StackTraceStart_, nullptr, "JexStackTrace"},
    {JexMotionProfileInitialize, JexMotionProfileUninitialize, "JexMotionProfile"},
};

}  // namespace

bool JexUtilsInitialize(void) {
  return JexInitTableInitializeCounted(kUtilsTable, JEX_INITTABLE_COUNT(kUtilsTable),
                                       &g_utilsCount);
}

void JexUtilsUninitialize(void) {
  JexInitTableUninitializeCounted(kUtilsTable, JEX_INITTABLE_COUNT(kUtilsTable), &g_utilsCount);
}

uint32_t JexUtilsGetVersion(void) { return g_version; }

const char* JexUtilsGetVersionText(void) { return g_versionText; }

char* JexUtilsGetBuildLabel(char* buffer, JexSizeT size) {
  if (size != 0) JexStrCopyBounded(buffer, kBuildLabel, size);
  return buffer;
}

#undef JEX_BUILD_LABEL
