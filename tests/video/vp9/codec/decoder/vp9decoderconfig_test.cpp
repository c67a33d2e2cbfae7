/*
 * Checks the decoder's status texts, the defaults, limits and copying of its configuration, and
 * the paired start and stop of the module.
 */
#include <gtest/gtest.h>

#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"

namespace {

TEST(Vp9Sts, TextsAndUnknownNumbers) {
  EXPECT_STREQ(JexVp9StsToString(0), "Ok");
  EXPECT_STREQ(JexVp9StsToString(8), "Invalid dependency/quality layer");
  EXPECT_STREQ(JexVp9StsToString(23), "The bitstream is invalid");
  EXPECT_STREQ(JexVp9StsToString(35), "Unsupported VP9 header");
  // 26 is a gap below the known number 35, and 36 is the first number past it; both get the
  // fallback text, as does the largest 32-bit value.
  for (JexVp9Sts s : {26u, 36u, 37u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(s);
    EXPECT_STREQ(JexVp9StsToString(s), "Unknown error");
  }
}

TEST(Vp9DecCfg, DefaultsSettersAndLimits) {
  JexVp9DecCfg cfg;
  ASSERT_EQ(JexVp9DecCfgConstruct(&cfg), &cfg);
  EXPECT_EQ(JexVp9DecCfgGetMaxThreads(&cfg), 1u);
  EXPECT_EQ(JexVp9DecCfgGetMaxSLyrs(&cfg), 8u);
  EXPECT_EQ(cfg.speedMode, 1u);
  EXPECT_EQ(JexVp9DecCfgGetInterpolationType(&cfg), 0u);
  // Values above the limits are ignored, not clamped: 17 threads and 9 layers leave the defaults 1
  // and 8 in place.
  JexVp9DecCfgSetMaxThreads(&cfg, 17);
  JexVp9DecCfgSetMaxSLyrs(&cfg, 9);
  EXPECT_EQ(cfg.maxThreads, 1u);
  EXPECT_EQ(cfg.maxSLyrs, 8u);
  JexVp9DecCfgSetMaxThreads(&cfg, 0);  // accepted here, refused by construction
  JexVp9DecCfgSetMaxSLyrs(&cfg, 6);
  JexVp9DecCfgSetEncoderVersionToSupport(&cfg, 7);
  JexVp9DecCfgSetInterpolationType(&cfg, 1);
  JexVp9DecCfgSetSpeedMode(&cfg, 0);
  // Filled from raw storage by the copy constructor, after every setting was moved off its
  // default, so a field that was not copied would show.
  JexVp9DecCfg copy;
  ASSERT_EQ(JexVp9DecCfgConstructCopy(&copy, &cfg), &copy);
  EXPECT_EQ(JexVp9DecCfgGetMaxThreads(&copy), 0u);
  EXPECT_EQ(JexVp9DecCfgGetMaxSLyrs(&copy), 6u);
  EXPECT_EQ(JexVp9DecCfgGetEncoderVersionToSupport(&copy), 7u);
  EXPECT_EQ(JexVp9DecCfgGetInterpolationType(&copy), 1u);
  EXPECT_EQ(copy.speedMode, 0u);
  EXPECT_EQ(JexVp9DecCfgAssign(nullptr, &cfg), nullptr);
  EXPECT_EQ(JexVp9DecCfgAssign(&copy, nullptr), nullptr);
  // A null configuration reads as 0, not as the default 8.
  EXPECT_EQ(JexVp9DecCfgGetMaxSLyrs(nullptr), 0u);
  JexVp9DecCfgSetMaxSLyrs(nullptr, 1);  // logged, nothing else
  JexVp9DecCfgDestruct(&cfg);
}

TEST(Vp9DecoderModule, CountedStart) {
  ASSERT_TRUE(JexVp9DecoderInitialize());
  // The second start must succeed too, and each start is matched by its own stop below.
  ASSERT_TRUE(JexVp9DecoderInitialize());
  JexLogCategory c = JexVp9DecoderGetLogCategory();
  EXPECT_NE(c, JEX_LOGCATEGORY_INVALID);
  EXPECT_STREQ(JexLogGetCategoryDescription(c), "VP9 decoder related log");
  EXPECT_TRUE(JexLogCategoryHasGroup(c, "VP9"));
  JexVp9DecoderUninitialize();
  JexVp9DecoderUninitialize();
}

}  // namespace
