// The JexVp9Decoder module and the decoder configuration.
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"

#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/video/common/jexvideocommon.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommon.h"
#include "jex/video/vp9/payload/jexvp9payload.h"

namespace {

JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
int32_t g_count = 0;

const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexLogInitialize, JexLogUninitialize, "JexLog"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {JexVideoCommonInitialize, JexVideoCommonUninitialize, "JexVideoCommon"},
    {JexVp9CommonInitialize, JexVp9CommonUninitialize, "JexVp9Common"},
    {JexVp9CodecCommonInitialize, JexVp9CodecCommonUninitialize, "JexVp9CodecCommon"},
    {JexVp9DecoderInitialize_, JexVp9DecoderUninitialize_, "JexVp9Decoder"},
};

bool CheckCfg(const void* cfg) {
  if (cfg != nullptr) return true;
  JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Invalid decoder config pointer");
  return false;
}

}  // namespace

bool JexVp9DecoderInitialize_(void) {
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups("JexVp9Decoder", "VP9 decoder related log",
                                                  "Codec,Video,VP9");
  return true;
}

void JexVp9DecoderUninitialize_(void) { g_category = JEX_LOGCATEGORY_INVALID; }

bool JexVp9DecoderInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void JexVp9DecoderUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

JexLogCategory JexVp9DecoderGetLogCategory(void) {
  // Lines logged outside the module's start still carry the category: the
  // name registered once gives the same index again.
  if (g_category == JEX_LOGCATEGORY_INVALID)
    return JexLogRegisterCategoryWithGroups("JexVp9Decoder", "VP9 decoder related log",
                                            "Codec,Video,VP9");
  return g_category;
}

JexVp9DecCfg* JexVp9DecCfgConstruct(JexVp9DecCfg* cfg) {
  if (!CheckCfg(cfg)) return nullptr;
  cfg->maxThreads = 1;
  cfg->maxSLyrs = JEX_VP9_DEC_MAX_SLYRS;
  cfg->speedMode = 1;
  cfg->interpolationType = 0;
  cfg->encoderVersionToSupport = 0;
  return cfg;
}

JexVp9DecCfg* JexVp9DecCfgConstructCopy(JexVp9DecCfg* dst, const JexVp9DecCfg* src) {
  return JexVp9DecCfgAssign(dst, src);
}

JexVp9DecCfg* JexVp9DecCfgAssign(JexVp9DecCfg* dst, const JexVp9DecCfg* src) {
  if (!CheckCfg(dst) || !CheckCfg(src)) return nullptr;
  *dst = *src;
  return dst;
}

void JexVp9DecCfgDestruct(JexVp9DecCfg* cfg) { CheckCfg(cfg); }

void JexVp9DecCfgSetMaxThreads(JexVp9DecCfg* cfg, uint32_t n) {
  if (!CheckCfg(cfg)) return;
  if (n <= JEX_VP9_DEC_MAX_THREADS)
    cfg->maxThreads = n;
  else
    JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Unsupported number of threads %u", n);
}

void JexVp9DecCfgSetMaxSLyrs(JexVp9DecCfg* cfg, uint32_t n) {
  if (!CheckCfg(cfg)) return;
  if (n <= JEX_VP9_DEC_MAX_SLYRS)
    cfg->maxSLyrs = n;
  else
    JEX_LOG_DEBUG(JexVp9DecoderGetLogCategory(), "Unsupported number of spatial layers %u", n);
}

void JexVp9DecCfgSetSpeedMode(JexVp9DecCfg* cfg, uint32_t mode) {
  if (CheckCfg(cfg)) cfg->speedMode = mode;
}

void JexVp9DecCfgSetInterpolationType(JexVp9DecCfg* cfg, uint32_t type) {
  if (CheckCfg(cfg)) cfg->interpolationType = type;
}

void JexVp9DecCfgSetEncoderVersionToSupport(JexVp9DecCfg* cfg, uint32_t version) {
  if (CheckCfg(cfg)) cfg->encoderVersionToSupport = version;
}

uint32_t JexVp9DecCfgGetMaxThreads(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->maxThreads : 0;
}

uint32_t JexVp9DecCfgGetMaxSLyrs(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->maxSLyrs : 0;
}

uint32_t JexVp9DecCfgGetInterpolationType(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->interpolationType : 0;
}

uint32_t JexVp9DecCfgGetEncoderVersionToSupport(const JexVp9DecCfg* cfg) {
  return CheckCfg(cfg) ? cfg->encoderVersionToSupport : 0;
}
