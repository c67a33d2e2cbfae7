// The log category of the VP9 common code for the units that log outside
// the module's start: the name registered once returns the same index to
// every later registration, so the units share it with the module.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODECCOMMONLOG_IMPL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODECCOMMONLOG_IMPL_H

#include "jex/os/jexlog.h"

static inline JexLogCategory JexVp9CodecCommonLogCategory_(void) {
  static JexLogCategory category = JexLogRegisterCategoryWithGroups(
      "JexVp9CodecCommon", "Vp9CodecCommon related log", "Codec,Video,VP9");
  return category;
}

#endif
