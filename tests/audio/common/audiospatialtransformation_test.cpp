/*
 * Tests the spatial transformation by itself and as an audio buffer uses it. A direction is
 * snapped to a grid point, whose filters then shape interleaved stereo blocks in place; until a
 * direction is set, blocks pass unchanged. The tests check the snapping, the delay and level
 * difference between the ears, and the path from a frame property through the buffer to the chosen
 * direction. Block lengths count samples of both channels, so 960 at 48000 Hz is 480 per ear, or
 * 10 ms.
 */
#include "jex/audio/common/jexaudiospatialtransformation.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/audio/common/jexaudiobuffer.h"

namespace {

TEST(AudioSpatialTransformation, RatesDirectionsAndPassThrough) {
  JexTestFailingAllocator fa;
  JexAudioSpatialTransformation s;
  {
    JexTestLogCapture log("warning@JexAudioUtils");
    // A refused construction returns null and s is not destructed, so the same object can be
    // constructed again below.
    EXPECT_EQ(JexAudioSpatialTransformationConstruct(&s, 320, 16000, fa), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Spatial audio: sampling rate 16000 is not supported."), 1);
  }
  ASSERT_NE(JexAudioSpatialTransformationConstruct(&s, 960, 48000, fa), nullptr);
  std::vector<float> x(960);
  for (int i = 0; i < 960; ++i) x[i] = 0.1f * (i % 7);
  std::vector<float> y = x;
  ASSERT_TRUE(JexAudioSpatialTransformationProcess(&s, y.data(), 960));
  EXPECT_EQ(y, x);  // no direction yet
  // An azimuth of 91 is refused, while the 80 used in the next test is accepted.
  EXPECT_FALSE(JexAudioSpatialTransformationSetDirection(&s, 91, 0));
  ASSERT_TRUE(JexAudioSpatialTransformationSetDirection(&s, 50, 10));
  EXPECT_EQ(s.gridAzimuth, 45.0f);  // tie with 55: the first
  EXPECT_EQ(s.gridElevation, 0.0f);
  ASSERT_TRUE(JexAudioSpatialTransformationSetDirection(&s, 15, 0));
  const float* before = s.left.filterSpectrum;
  // The value is copied because the pointer refers to the live filter, which a reload could change
  // underneath it.
  float first = before[3];
  ASSERT_TRUE(JexAudioSpatialTransformationSetDirection(&s, 12, 0));  // same grid: nothing reloaded
  EXPECT_EQ(s.left.filterSpectrum[3], first);
  JexAudioSpatialTransformationDestruct(&s);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioSpatialTransformation t;
    if (JexAudioSpatialTransformationConstruct(&t, 640, 32000, a) == nullptr) return false;
    JexAudioSpatialTransformationDestruct(&t);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

// A source on the right: the right ear hears it first and louder.
TEST(AudioSpatialTransformation, RightSourceLeadsAndDominatesOnTheRight) {
  JexTestFailingAllocator fa;
  JexAudioSpatialTransformation s;
  ASSERT_NE(JexAudioSpatialTransformationConstruct(&s, 960, 48000, fa), nullptr);
  ASSERT_TRUE(JexAudioSpatialTransformationSetDirection(&s, 80, 0));
  std::vector<float> block(960, 0.0f);
  block[0] = block[1] = 1.0f;  // an impulse on both channels
  ASSERT_TRUE(JexAudioSpatialTransformationProcess(&s, block.data(), 960));
  int peakLeft = 0, peakRight = 0;
  double energyLeft = 0, energyRight = 0;
  for (int i = 0; i < 480; ++i) {
    // The strict comparison keeps the earliest of equal peaks, which suits a measurement of
    // arrival time.
    if (fabsf(block[2 * i]) > fabsf(block[2 * peakLeft])) peakLeft = i;
    if (fabsf(block[2 * i + 1]) > fabsf(block[2 * peakRight + 1])) peakRight = i;
    energyLeft += block[2 * i] * block[2 * i];
    energyRight += block[2 * i + 1] * block[2 * i + 1];
  }
  // 0.65 ms is about 31 samples at 48 kHz, so the margin of 20 leaves room for the shape of the
  // responses.
  EXPECT_GT(peakLeft, peakRight + 20);  // about 0.65 ms at 48 kHz
  // A factor of 2 in energy is about 3 dB.
  EXPECT_GT(energyRight, 2 * energyLeft);
  JexAudioConvolver c;
  EXPECT_EQ(JexAudioConvolverConstruct(&c, 480, 0, fa), nullptr);
  JexAudioSpatialTransformationDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioSpatialTransformation, BufferSteersStereoStreams) {
  JexTestFailingAllocator fa;
  JexAudioBuffer b;
  ASSERT_NE(JexAudioBufferConstruct(&b, 48000, 2, JEX_AUDIO_FORMAT_FL32, 20, 200, true, "s", fa), nullptr);
  EXPECT_TRUE(b.spatial);
  JexAudioFrame f;
  ASSERT_NE(JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 1920 * 4, 1920, 48000, 2, nullptr, fa),
            nullptr);
  memset(JexAudioFrameGetData(&f), 0, 1920 * 4);
  auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&f);
  // The property counts tenths of a degree. 40 lies midway between the grid points 35 and 45, and
  // the first one wins, as 45 does for 50 above.
  JexPropertiesSetFloat64(&impl->media.properties, "direction-azimuth", 400.0, true);  // 40 degrees
  JexMediaFrameSetTimes(&f, 20000000, 0);
  // Inserting the frame is what steers the buffer: the grid azimuth is checked straight after,
  // with nothing read out in between.
  ASSERT_TRUE(JexAudioBufferInsertAudioFrame(&b, &f));
  EXPECT_EQ(b.spatialTransformation.gridAzimuth, 35.0f);
  JexAudioFrameDestruct(&f);
  JexAudioBufferDestruct(&b);
  ASSERT_NE(JexAudioBufferConstruct(&b, 16000, 2, JEX_AUDIO_FORMAT_FL32, 20, 200, true, "s", fa), nullptr);
  EXPECT_FALSE(b.spatial);  // no responses at this rate: plays as it comes
  JexAudioBufferDestruct(&b);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
