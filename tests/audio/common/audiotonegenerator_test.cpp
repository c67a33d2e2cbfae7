/*
 * Tests the generator of two-tone telephone keys, from its integer sine up to a decoder that
 * listens to the result. Tones are queued by key, duration and rate, then pulled out in buffers of
 * the caller's size until the call returns false. The tests pin down how a tone ends inside a
 * buffer, how the next one starts, and that the queue keeps its order as it grows.
 */
#include "jex/audio/common/jexaudiotonegenerator.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "audio/common/audiotestsupport.h"
#include "common/failingallocator.h"

namespace {

// Owns a generator for one test. The destructor body runs before the members go, so the allocator
// is still there when the generator is released and the check is made. The constructor uses EXPECT
// because ASSERT returns from its function, which a constructor does not allow.
struct Generator {
  JexTestFailingAllocator fa;
  JexAudioToneGenerator g;
  Generator() { EXPECT_NE(JexAudioToneGeneratorConstruct(&g, fa), nullptr); }
  ~Generator() {
    JexAudioToneGeneratorDestruct(&g);
    EXPECT_EQ(fa.Problems(), "");
  }
};

TEST(AudioToneGenerator, SineStaysCloseToTheTrueSine) {
  int worst = 0;
  // The counter is an int because an int16_t could not reach 32768 to end the loop. The argument
  // is a phase with 65536 steps per turn: 16384 is a quarter turn, where the exact value is 32767.
  for (int x = -32768; x < 32768; ++x) {
    double exact = 32767.0 * sin(2 * M_PI * x / 65536.0);
    worst = std::max(worst, (int)ceil(fabs(JexAudioToneGeneratorSine((int16_t)x) - exact)));
  }
  EXPECT_LE(worst, 3);
}

TEST(AudioToneGenerator, TenBuffersOfTenMsThenNothing) {
  Generator t;
  EXPECT_FALSE(JexAudioToneGeneratorPlayTone(&t.g, 'e', 100, 48000));
  EXPECT_FALSE(JexAudioToneGeneratorPlayTone(&t.g, ' ', 100, 48000));
  ASSERT_TRUE(JexAudioToneGeneratorPlayTone(&t.g, '5', 100, 48000));
  EXPECT_TRUE(JexAudioToneGeneratorIsActive(&t.g));
  std::vector<float> out(2 * 480);
  float peak = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(JexAudioToneGeneratorGetSamples(&t.g, out.data(), 480, 48000, 2));
    for (float v : out) peak = std::max(peak, fabsf(v));
    EXPECT_EQ(out[0], out[1]);  // every channel alike
  }
  EXPECT_FALSE(JexAudioToneGeneratorIsActive(&t.g));
  EXPECT_FALSE(JexAudioToneGeneratorGetSamples(&t.g, out.data(), 480, 48000, 2));
  EXPECT_LE(peak, 14533.0f / 32768.0f);
  EXPECT_GT(peak, 0.3f);
}

TEST(AudioToneGenerator, RemainderThenSilenceAndNextToneFromPhaseZero) {
  Generator t;
  ASSERT_TRUE(JexAudioToneGeneratorSetLevel(&t.g, -12));
  ASSERT_TRUE(JexAudioToneGeneratorPlayTone(&t.g, 'a', 30, 16000));
  ASSERT_TRUE(JexAudioToneGeneratorPlayTone(&t.g, '#', 30, 16000));
  std::vector<float> out(320);
  float peak = 0;
  ASSERT_TRUE(JexAudioToneGeneratorGetSamples(&t.g, out.data(), 320, 16000, 1));  // 20 ms tone
  for (float v : out) peak = std::max(peak, fabsf(v));
  // 30 ms is 480 samples, of which the first buffer took 320. The remaining 160 fill half of this
  // one, and the rest is silence even though a second tone is waiting.
  ASSERT_TRUE(JexAudioToneGeneratorGetSamples(&t.g, out.data(), 320, 16000, 1));  // 10 ms + silence
  EXPECT_NE(out[159], 0.0f);
  for (int i = 160; i < 320; ++i) ASSERT_EQ(out[i], 0.0f);
  ASSERT_TRUE(JexAudioToneGeneratorGetSamples(&t.g, out.data(), 320, 16000, 1));  // tone 2
  EXPECT_EQ(out[0], 0.0f);  // phase 0: both sines start at 0
  // A quarter of the 14533 bound that holds when no level is set, as -12 dB is a factor of about
  // 0.25.
  EXPECT_LE(peak, 3634.0f / 32768.0f);
  // 10 ms of the second tone are still due here, and stopping discards them.
  JexAudioToneGeneratorStop(&t.g);
  EXPECT_FALSE(JexAudioToneGeneratorGetSamples(&t.g, out.data(), 320, 16000, 1));
}

TEST(AudioToneGenerator, QueueGrowsKeepingOrder) {
  Generator t;
  const char keys[] = "0123456789ABCD*#0123456789ABCD*#";
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(JexAudioToneGeneratorPlayTone(&t.g, keys[i], 1, 8000));
  // Nothing has been read yet, so all 32 entries lie in a row from the read position.
  EXPECT_EQ(t.g.queue.end - t.g.queue.begin, 64);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(t.g.queue.read[i].key, keys[i]);
  }
}

// multimon-ng hears the keys: tones of 100 ms with 100 ms pauses at
// 22050 Hz, its raw input format.
TEST(AudioToneGenerator, MultimonNgDecodesTheKeys) {
  Generator t;
  const std::string keys = "159#*0D";
  std::vector<int16_t> pcm;
  std::vector<float> buffer(220);
  for (char key : keys) {
    ASSERT_TRUE(JexAudioToneGeneratorPlayTone(&t.g, key, 100, 22050));
    while (JexAudioToneGeneratorGetSamples(&t.g, buffer.data(), 220, 22050, 1))
      for (float v : buffer) pcm.push_back((int16_t)(v * 32767.0f));
    pcm.insert(pcm.end(), 2205, 0);
  }
  std::string path = JexTestTempPath("dtmf.raw");
  JexAudioTestWriteBytes(path, pcm.data(), pcm.size() * 2);
  std::string output;
  ASSERT_TRUE(JexAudioTestRun("multimon-ng -q -a DTMF -t raw '" + path + "'", &output)) << output;
  std::string heard;
  size_t at = 0;
  while ((at = output.find("DTMF: ", at)) != std::string::npos) {
    // The key follows the six characters of the marker, and stepping on by 7 moves past both.
    heard += output[at + 6];
    at += 7;
  }
  EXPECT_EQ(heard, keys) << output;
}

}  // namespace
