/*
 * Checks which sample rates the noise suppressor accepts, how many bands it uses for each, its
 * enable flag and its level setting, and that construction copes with every failed allocation.
 */
#include "jex/audio/common/jexaudions.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

TEST(AudioNS, RatesFlagsAndLevel) {
  JexTestFailingAllocator fa;
  JexAudioNS ns;
  EXPECT_EQ(JexAudioNSConstruct(&ns, 10, 12000, fa), nullptr);
  for (uint32_t rate : {8000u, 16000u, 48000u}) {
    ASSERT_NE(JexAudioNSConstruct(&ns, 10, rate, fa), nullptr) << rate;
    EXPECT_EQ(ns.bandCount, rate == 8000 ? 32u : (rate == 16000 ? 48u : 64u));
    JexAudioNSDestruct(&ns);
  }
  ASSERT_NE(JexAudioNSConstruct(&ns, 10, 16000, fa), nullptr);
  EXPECT_FALSE(JexAudioNSIsEnabled(&ns));
  JexAudioNSEnable(&ns);
  EXPECT_TRUE(JexAudioNSIsEnabled(&ns));
  JexAudioNSDisable(&ns);
  // A null pointer counts as not enabled.
  EXPECT_FALSE(JexAudioNSIsEnabled(nullptr));
  JexTestLogCapture log("info@JexAudioNoiseSuppression");
  JexAudioNSSetNsLevel(&ns, 1.5f);
  // 1.5 reads back as 0.5 while 0.25 is kept as given. The log shows the level asked for, not the
  // one stored, hence "1.50" below.
  EXPECT_EQ(JexAudioNSGetNsLevel(&ns), 0.5f);
  JexAudioNSSetNsLevel(&ns, 0.25f);
  EXPECT_EQ(JexAudioNSGetNsLevel(&ns), 0.25f);
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"ns level set to: 1.50", "ns level set to: 0.25"}));
  JexAudioNSDestruct(&ns);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioNS n;
    if (JexAudioNSConstruct(&n, 10, 32000, a) == nullptr) return false;
    JexAudioNSDestruct(&n);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
