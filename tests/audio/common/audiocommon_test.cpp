/*
 * Checks that starting and stopping the audio area is counted and that its log categories exist
 * while it runs. The global environment holds one start for all tests. Each test must leave that
 * count as it found it, since the tests after it rely on the area still running.
 */
#include "jex/audio/common/jexaudiocommon.h"

#include <gtest/gtest.h>
#include <string.h>

#include "audio/common/audiotestsupport.h"
#include "common/logcapture.h"
#include "jex/audio/common/jexaudiorecording.h"

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new JexAudioTestEnvironment);

TEST(AudioCommon, CategoriesAreRegisteredOnceWithTheAudioArea) {
  JexLogCategory frame = JexAudioGetLogCategory(JEX_AUDIOLOG_Frame);
  ASSERT_NE(frame, JEX_LOGCATEGORY_INVALID);
  EXPECT_STREQ(JexLogGetCategoryName(frame), "JexAudioFrame");
  EXPECT_STREQ(JexLogGetCategoryDescription(frame), "Audio Frame logging");
  EXPECT_TRUE(JexLogCategoryHasGroup(frame, "Audio"));
  EXPECT_STREQ(JexLogGetCategoryName(JexAudioGetLogCategory(JEX_AUDIOLOG_EchoDelayDetector)),
               "JexAudioEchoDelayDetector");
  JexSizeT before = JexLogGetCategoryCount();
  ASSERT_TRUE(JexAudioCommonInitialize());  // a second start only counts
  EXPECT_EQ(JexLogGetCategoryCount(), before);
  // Pairs with the extra start above, so the environment's own start remains.
  JexAudioCommonUninitialize();  // one stop leaves it running
  EXPECT_EQ(JexAudioGetLogCategory(JEX_AUDIOLOG_Frame), frame);
  // The enum's end marker names no category and reads as invalid.
  EXPECT_EQ(JexAudioGetLogCategory(JEX_AUDIOLOG_Count), JEX_LOGCATEGORY_INVALID);
}

TEST(AudioCommon, StopAndStartAgainGivesTheSameCategories) {
  JexLogCategory vad = JexAudioGetLogCategory(JEX_AUDIOLOG_Vad);
  ASSERT_TRUE(JexAudioRecordingSetUniqueID());
  EXPECT_STRNE(JexAudioRecordingGetUniqueID(), "");
  JexAudioCommonUninitialize();  // the environment's start was the only one
  EXPECT_EQ(JexAudioGetLogCategory(JEX_AUDIOLOG_Vad), JEX_LOGCATEGORY_INVALID);
  // Starting again also restores the state for later tests. The log keeps its categories by name,
  // so the same id comes back, while the recording's unique id is lost.
  ASSERT_TRUE(JexAudioCommonInitialize());
  EXPECT_EQ(JexAudioGetLogCategory(JEX_AUDIOLOG_Vad), vad);
  EXPECT_STREQ(JexAudioRecordingGetUniqueID(), "");  // the map was torn down
}

}  // namespace
