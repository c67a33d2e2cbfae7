// The JexVp9CodecCommon module.
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"

#include "jex/os/jexos.h"
#include "jex/os/jexprocessor.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/common/jexvideocommon.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"

namespace {

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
// One count for the whole table, so the modules below are started and stopped together with this
// one.
int32_t g_count = 0;

// The module's own entry comes last because its start registers a log category and reads the
// processor record, which the entries above must have made ready.
const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexLogInitialize, JexLogUninitialize, "JexLog"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {JexVideoCodecCommonInitialize, JexVideoCodecCommonUninitialize, "JexVideoCodecCommon"},
    {JexVp9CodecCommonInitialize_, JexVp9CodecCommonUninitialize_, "JexVp9CodecCommon"},
};

}  // namespace

bool JexVp9CodecCommonInitialize_(void) {
  // Keeps the index already held if the entry is called again without a stop between.
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups("JexVp9CodecCommon", "Vp9CodecCommon related log",
                                                  "Codec,Video,VP9");
  // Runs on each call and rewrites every slot, so a variant forced earlier is lost here.
  JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(JexProcessorGetInfo());
  return true;
}

// The reset makes the next start register again and obtain the index anew.
void JexVp9CodecCommonUninitialize_(void) { g_category = JEX_LOGCATEGORY_INVALID; }

bool JexVp9CodecCommonInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void JexVp9CodecCommonUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

JexLogCategory JexVp9CodecCommonGetLogCategory(void) { return g_category; }
