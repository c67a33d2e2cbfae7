// The application's audio frames over framework frames.
#include "jex/zelkaclient/devices/zelkaaudioframe.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "tests/common/lentblocks.h"

namespace {

// Turns a format name such as "in16" into its value; the variable starts at 0, so a defined value
// is returned even if nothing is stored.
JexMediaFormat Format(const char* text) {
  JexMediaFormat f = 0;
  JexMediaFormatConstructFromCStr(&f, text);
  return f;
}

// The 960 samples count both channels together: 480 per channel, or 10 ms at 48000 Hz. At 2 bytes
// each they make the 1920 bytes passed in and expected back.
TEST(ZelkaAudioFrameTest, FiguresOfASixteenBitStereoFrame) {
  std::vector<int16_t> samples(960);
  // Each sample holds its own index, so reading 959 at position 959 later shows that the data
  // reaches to the last sample.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)i;
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, Format("in16"), samples.data(), 1920, 960, 48000,
                                       2, nullptr, JexMemoryGetAllocator()),
            nullptr);
  JexSharedVoidPtr handle;
  JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
  ASSERT_NE(ZelkaAudioFrameConstruct(&handle, &frame, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(ZelkaAudioFrameGetSizeNative(&handle), 1920u);
  EXPECT_EQ(ZelkaAudioFrameGetNumberOfSamplesNative(&handle), 960u);
  EXPECT_EQ(ZelkaAudioFrameGetNumberOfChannelsNative(&handle), 2u);
  EXPECT_EQ(ZelkaAudioFrameGetSampleRateNative(&handle), 48000u);
  EXPECT_EQ(ZelkaAudioFrameGetBitsPerSampleNative(&handle), 16u);
  EXPECT_STREQ(ZelkaAudioFrameGetFormatNative(&handle), "in16");
  // Absent properties read as their defaults.
  EXPECT_FALSE(ZelkaAudioFrameGetEnergyBitPresentNative(&handle));
  // The presence bit is what tells a missing energy from a measured one, since the getter answers
  // -96 either way when that is the measured value.
  EXPECT_EQ(ZelkaAudioFrameGetEnergyNative(&handle), -96);
  EXPECT_FALSE(ZelkaAudioFrameGetSpeechBitPresentNative(&handle));
  EXPECT_FALSE(ZelkaAudioFrameGetDiscontinuityBitPresentNative(&handle));
  EXPECT_EQ(ZelkaAudioFrameGetTimestampNative(&handle), INT64_MAX);
  EXPECT_EQ(ZelkaAudioFrameGetElapsedTimeNative(&handle), INT64_MAX);
  // A copy keeps the samples once the library's frame and handle are gone.
  JexSharedVoidPtr* copy = ZelkaAudioFrameConstructCopyNative(&handle);
  JexAudioFrameDestruct(&frame);
  JexSharedVoidPtrDestruct(&handle);
  ASSERT_NE(copy, nullptr);
  const int16_t* data = static_cast<const int16_t*>(ZelkaAudioFrameGetDataNative(copy));
  EXPECT_EQ(data[959], 959);
  // Left unset on purpose of its use: the address alone serves as user data, and the pointer is
  // compared without being followed.
  int word;
  ZelkaAudioFrameSetUserDataNative(copy, &word);
  EXPECT_EQ(ZelkaAudioFrameGetUserDataNative(copy), &word);
  ZelkaAudioFrameDestructNative(copy);
}

TEST(ZelkaAudioFrameTest, PropertiesAndFloatFormat) {
  JexAudioFrame frame;
  // 480 samples of 4 bytes give 1920 bytes, the same size as the stereo frame above with half the
  // samples, so the 32 bits per sample must follow from the format. The data pointer is null
  // because this test reads properties and sizes, not samples.
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, Format("fl32"), nullptr, 480 * 4, 480, 48000, 1,
                                       nullptr, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(JexAudioFrameSetEnergy(&frame, -20));
  ASSERT_TRUE(JexAudioFrameSetSpeechDetected(&frame, true));
  ASSERT_TRUE(JexAudioFrameSetDiscontinuityBit(&frame, true));
  // The two times differ so that an exchange would show: the first, 1234, must come back as the
  // elapsed time and the second, 5678, as the timestamp.
  ASSERT_TRUE(JexMediaFrameSetTimes(&frame, 1234, 5678));
  JexSharedVoidPtr handle;
  JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
  ASSERT_NE(ZelkaAudioFrameConstruct(&handle, &frame, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(ZelkaAudioFrameGetBitsPerSampleNative(&handle), 32u);
  EXPECT_EQ(ZelkaAudioFrameGetSizeNative(&handle), 1920u);
  EXPECT_STREQ(ZelkaAudioFrameGetFormatNative(&handle), "fl32");
  EXPECT_TRUE(ZelkaAudioFrameGetEnergyBitPresentNative(&handle));
  EXPECT_EQ(ZelkaAudioFrameGetEnergyNative(&handle), -20);
  EXPECT_TRUE(ZelkaAudioFrameGetSpeechBitPresentNative(&handle));
  EXPECT_TRUE(ZelkaAudioFrameGetSpeechNative(&handle));
  EXPECT_TRUE(ZelkaAudioFrameGetDiscontinuityBitPresentNative(&handle));
  EXPECT_TRUE(ZelkaAudioFrameGetDiscontinuityNative(&handle));
  EXPECT_EQ(ZelkaAudioFrameGetElapsedTimeNative(&handle), 1234);
  EXPECT_EQ(ZelkaAudioFrameGetTimestampNative(&handle), 5678);
  // The handle built over the frame is destructed first, then the frame itself.
  JexSharedVoidPtrDestruct(&handle);
  JexAudioFrameDestruct(&frame);
  // A null handle reads as nothing.
  EXPECT_EQ(ZelkaAudioFrameGetSizeNative(nullptr), 0u);
  EXPECT_STREQ(ZelkaAudioFrameGetFormatNative(nullptr), "");
}

// The frame comes from the ordinary allocator outside the loop, so the failures injected through
// the lambda's allocator hit the construction of the handle alone.
TEST(ZelkaAudioFrameTest, UnderFailingAllocations) {
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, Format("in16"), nullptr, 320, 160, 16000, 1,
                                       nullptr, JexMemoryGetAllocator()),
            nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedVoidPtr handle;
    JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
    // A failed construction leaves no handle to destruct, so the lambda just reports false; it
    // destructs and reports true once construction succeeds.
    if (ZelkaAudioFrameConstruct(&handle, &frame, a) == nullptr) return false;
    JexSharedVoidPtrDestruct(&handle);
    return true;
  });
  JexAudioFrameDestruct(&frame);
}

}  // namespace
