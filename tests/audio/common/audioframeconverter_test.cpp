/*
 * Runs audio frames through a converter, which changes sample format, rate and channel count, and
 * through a repacketizer, which cuts or joins input into frames of a fixed duration. Input and
 * output frames are built by one helper, and the checks then cover samples, times, flags and
 * logged errors. The repacketizer is driven as a loop: input one frame, then fill outputs for as
 * long as the available flag is true. Each test gives its objects one JexTestFailingAllocator and
 * reads Problems() after destructing them, so a new object must be destructed before that last
 * check.
 */
#include "jex/audio/common/jexaudioframeconverter.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

// The sample count is the total over all channels, so two stereo pairs are 4 samples. The byte
// size follows from it: 2 bytes a sample for IN16, otherwise 4. The caller owns the returned frame
// and must destruct it. EXPECT is used because gtest's ASSERT macros can't be used in a function
// that returns a value.
JexAudioFrame Frame(JexMediaFormat format, uint64_t samples, uint32_t rate, uint32_t channels,
                    JexAllocator* a, const void* data = nullptr) {
  JexAudioFrame f;
  JexSharedPtrConstructDefault(&f);
  EXPECT_NE(JexAudioFrameImplConstruct(&f, format, data,
                                       samples * (format == JEX_AUDIO_FORMAT_IN16 ? 2 : 4), samples,
                                       rate, channels, nullptr, a),
            nullptr);
  return f;
}

TEST(AudioFrameConverter, FormatSaturatesBothWays) {
  JexTestFailingAllocator fa;
  JexAudioFrameConverter cv;
  // Rate and channel count 0 leave those two as they are in the input, so only the sample format
  // changes here.
  ASSERT_NE(JexAudioFrameConverterConstruct(&cv, JEX_AUDIO_FORMAT_IN16, 0, 0, fa), nullptr);
  // Full scale is 32768: 0.5 becomes 16384 and -1.0 becomes exactly -32768, but 1.0 would be
  // 32768, one more than int16_t can hold, and is held at 32767. Values beyond full scale clamp to
  // the same ends, and NAN must become 0.
  const float in[6] = {1.0f, -1.0f, 0.5f, -2.5f, 3.0f, NAN};
  JexAudioFrame input = Frame(JEX_AUDIO_FORMAT_FL32, 6, 16000, 1, fa, in);
  JexAudioFrameSetEnergy(&input, -12);
  JexAudioFrameSetSpeechDetected(&input, true);
  // Elapsed time comes first and timestamp second, as the two getters below confirm.
  JexMediaFrameSetTimes(&input, 100, 200);
  JexAudioFrame output = Frame(JEX_AUDIO_FORMAT_IN16, 6, 16000, 1, fa);
  ASSERT_TRUE(JexAudioFrameConverterConvertFrame(&cv, &output, &input));
  auto* out = (int16_t*)JexAudioFrameGetData(&output);
  EXPECT_EQ(std::vector<int16_t>(out, out + 6),
            (std::vector<int16_t>{32767, -32768, 16384, -32768, 32767, 0}));
  EXPECT_EQ(JexAudioFrameGetEnergy(&output), -12);
  bool speech = false;
  EXPECT_TRUE(JexAudioFrameGetSpeechDetected(&output, &speech));
  EXPECT_TRUE(speech);
  EXPECT_EQ(JexMediaFrameGetTimestamp(&output), 200);
  EXPECT_EQ(JexMediaFrameGetElapsedTime(&output), 100);
  JexAudioFrameDestruct(&output);
  JexAudioFrameDestruct(&input);
  JexAudioFrameConverterDestruct(&cv);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrameConverter, ChannelsRepeatOrDrop) {
  JexTestFailingAllocator fa;
  JexAudioFrameConverter up, down;
  // A NULL format and rate 0 keep the input's own, which leaves the channel count as the only
  // change.
  ASSERT_NE(JexAudioFrameConverterConstruct(&up, JEX_AUDIO_FORMAT_NULL, 0, 2, fa), nullptr);
  ASSERT_NE(JexAudioFrameConverterConstruct(&down, JEX_AUDIO_FORMAT_NULL, 0, 1, fa), nullptr);
  const int16_t mono[2] = {1, 2};
  JexAudioFrame in = Frame(JEX_AUDIO_FORMAT_IN16, 2, 8000, 1, fa, mono);
  JexAudioFrame stereo = Frame(JEX_AUDIO_FORMAT_IN16, 4, 8000, 2, fa);
  ASSERT_TRUE(JexAudioFrameConverterConvertFrame(&up, &stereo, &in));
  auto* s = (int16_t*)JexAudioFrameGetData(&stereo);
  EXPECT_EQ(std::vector<int16_t>(s, s + 4), (std::vector<int16_t>{1, 1, 2, 2}));
  // Makes the second channel differ from the first. Going down to mono must then give 1, the first
  // channel; an average would give (1 + 7) / 2 = 4.
  s[1] = 7;
  JexAudioFrame back = Frame(JEX_AUDIO_FORMAT_IN16, 2, 8000, 1, fa);
  ASSERT_TRUE(JexAudioFrameConverterConvertFrame(&down, &back, &stereo));
  auto* b = (int16_t*)JexAudioFrameGetData(&back);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  for (JexAudioFrame* f : {&in, &stereo, &back}) JexAudioFrameDestruct(f);
  JexAudioFrameConverterDestruct(&up);
  JexAudioFrameConverterDestruct(&down);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrameConverter, AllStagesTogetherAndTheChecks) {
  JexTestFailingAllocator fa;
  JexAudioFrameConverter cv;
  ASSERT_NE(JexAudioFrameConverterConstruct(&cv, JEX_AUDIO_FORMAT_FL32, 16000, 1, fa), nullptr);
  std::vector<int16_t> in(960);
  // 960 samples over two channels are 480 a channel, 10 ms at 48 kHz. The output's 160 mono
  // samples are also 10 ms at 16 kHz, and the converter refuses any other count for this input.
  JexAudioFrame input = Frame(JEX_AUDIO_FORMAT_IN16, 960, 48000, 2, fa);
  JexAudioFrame output = Frame(JEX_AUDIO_FORMAT_FL32, 160, 16000, 1, fa);
  std::vector<float> all;
  for (int b = 0; b < 20; ++b) {
    auto* d = (int16_t*)JexAudioFrameGetData(&input);
    for (int i = 0; i < 480; ++i) {
      // The phase runs on from block to block through b * 480 + i, so the tone has no jumps at
      // block borders. Amplitude 16384 is 0.5 as a float. The second channel is silent, so mixing
      // the channels instead of dropping one would halve the peak to 0.25.
      d[2 * i] = (int16_t)(16384 * sin(2 * M_PI * 1000 * (b * 480 + i) / 48000.0));
      d[2 * i + 1] = 0;
    }
    ASSERT_TRUE(JexAudioFrameConverterConvertFrame(&cv, &output, &input));
    auto* o = (float*)JexAudioFrameGetData(&output);
    all.insert(all.end(), o, o + 160);
  }
  double peak = 0;
  // Skips the first 800 outputs, five blocks or 50 ms, so the start of the stream doesn't count.
  // At 16 kHz a 1 kHz tone has 16 samples a cycle, so some sample lies within 11.25 degrees of a
  // crest and reads at least 0.5 * 0.981 = 0.490, inside the tolerance.
  for (size_t i = 800; i < all.size(); ++i) peak = std::max(peak, (double)fabsf(all[i]));
  EXPECT_NEAR(peak, 0.5, 0.01);
  // Each output frame is wrong for this converter in one respect, to reach one particular message.
  // The stereo case holds 320 samples to keep 160 a channel, which leaves the channel count as its
  // fault.
  struct Case {
    JexAudioFrame out;
    const char* error;
  } cases[] = {
      {Frame(JEX_AUDIO_FORMAT_FL32, 160, 8000, 1, fa),
       "Audio frame converter  output sampling rate and frame sampling rate mismatch."},
      {Frame(JEX_AUDIO_FORMAT_FL32, 320, 16000, 2, fa),
       "Audio frame converter  output number of channels and frame number of channels mismatch."},
      {Frame(JEX_AUDIO_FORMAT_IN16, 160, 16000, 1, fa),
       "Audio frame converter  output format and frame format mismatch."},
      {Frame(JEX_AUDIO_FORMAT_FL32, 161, 16000, 1, fa),
       "Audio frame converter  output number of samples and frame number of samples mismatch."},
  };
  for (Case& c : cases) {
    JexTestLogCapture log("error@JexAudioFrame");
    EXPECT_FALSE(JexAudioFrameConverterConvertFrame(&cv, &c.out, &input));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << log.Dump();
    JexAudioFrameDestruct(&c.out);
  }
  JexTestLogCapture log("error@JexAudioFrame");
  // A frame can't be its own output. This one also has the wrong format, rate and channels for an
  // output, yet the shared impl is what must be reported.
  EXPECT_FALSE(JexAudioFrameConverterConvertFrame(&cv, &input, &input));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Audio frame converter  can't convert frames that have the same impl."),
            1);
  JexAudioFrameDestruct(&output);
  JexAudioFrameDestruct(&input);
  JexAudioFrameConverterDestruct(&cv);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioFrameConverter c;
    // A failed construct returns null, and the converter is then not destructed.
    if (JexAudioFrameConverterConstruct(&c, JEX_AUDIO_FORMAT_IN16, 16000, 2, a) == nullptr)
      return false;
    JexAudioFrameConverterDestruct(&c);
    return true;
  });
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrameRepacketizer, JoinsTenMsFramesIntoTwenty) {
  JexTestFailingAllocator fa;
  JexAudioFrameRepacketizer rp;
  // A 15 ms duration is refused with null, after which the same storage can be constructed again
  // with 20.
  EXPECT_EQ(JexAudioFrameRepacketizerConstruct(&rp, JEX_AUDIO_FORMAT_NULL, 0, 0, 15, fa), nullptr);
  ASSERT_NE(JexAudioFrameRepacketizerConstruct(&rp, JEX_AUDIO_FORMAT_NULL, 0, 0, 20, fa), nullptr);
  JexAudioFrame out = Frame(JEX_AUDIO_FORMAT_IN16, 320, 16000, 1, fa);
  bool available = true;
  {
    JexTestLogCapture log("error@JexAudioFrame");
    EXPECT_FALSE(JexAudioFrameRepacketizerFillAudioFrame(&rp, &out, &available));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "Frame repacketizer , audio not enough input in the repacketizer to ouput "
                        "data."),
              1);
  }
  for (int i = 0; i < 6; ++i) {
    JexAudioFrame in = Frame(JEX_AUDIO_FORMAT_IN16, 160, 16000, 1, fa);
    // Each input has its own constant level, so a sample tells which input it came from. The
    // output at i == 3 starts with 3000 from input 2 and ends with 4000 from input 3.
    std::vector<int16_t> v(160, (int16_t)(1000 * (i + 1)));
    JexAudioFrameCopyData(&in, v.data(), 160, JEX_AUDIO_FORMAT_IN16);
    JexMediaFrameSetTimes(&in, i * 10000000ll, 5000000000ll + i * 10000000ll);
    if (i == 2) JexAudioFrameSetDiscontinuityBit(&in, true);
    ASSERT_TRUE(JexAudioFrameRepacketizerInputAudioFrame(&rp, &in, &available));
    EXPECT_EQ(available, i % 2 == 1);
    if (available) {
      // The output is reshaped before each use, which drops its flags.
      ASSERT_EQ(JexAudioFrameReconstruct(&out, JEX_AUDIO_FORMAT_IN16, 320, 16000, 1),
                JEX_AUDIOFRAMERECONSTRUCTRESULT_Reused);
      ASSERT_TRUE(JexAudioFrameRepacketizerFillAudioFrame(&rp, &out, &available));
      EXPECT_FALSE(available);
      // A joined frame takes the timestamp of its first input, which arrived one round earlier.
      EXPECT_EQ(JexMediaFrameGetTimestamp(&out), 5000000000ll + (i - 1) * 10000000ll);
      auto* d = (int16_t*)JexAudioFrameGetData(&out);
      EXPECT_EQ(d[0], 1000 * i);
      EXPECT_EQ(d[319], 1000 * (i + 1));
      // The test sets no energy by hand. The expected values rise because each pair of inputs is
      // louder than the one before.
      EXPECT_EQ(JexAudioFrameGetEnergy(&out), i == 1 ? -33 : (i == 3 ? -26 : -22));
      bool disc = false;
      bool known = JexAudioFrameGetDiscontinuityBit(&out, &disc);
      // Input 2 carries the flag and is the first half of the output at i == 3. An unknown flag
      // counts as no discontinuity.
      EXPECT_EQ(known && disc, i == 3);
    }
    JexAudioFrameDestruct(&in);
  }
  JexAudioFrameDestruct(&out);
  JexAudioFrameRepacketizerDestruct(&rp);
  EXPECT_EQ(fa.Problems(), "");
}

// A frame that carries no times (a source that stamps none) gives output
// frames without times, never a time made up by overflowing the "none".
TEST(AudioFrameRepacketizer, AnUntimedInputGivesUntimedOutputs) {
  JexTestFailingAllocator fa;
  JexAudioFrameRepacketizer rp;
  ASSERT_NE(JexAudioFrameRepacketizerConstruct(&rp, JEX_AUDIO_FORMAT_NULL, 0, 0, 10, fa), nullptr);
  // 480 samples at 16 kHz are 30 ms, so each input yields three 10 ms outputs.
  JexAudioFrame in = Frame(JEX_AUDIO_FORMAT_FL32, 480, 16000, 1, fa);
  ASSERT_EQ(JexMediaFrameGetTimestamp(&in), INT64_MAX);
  JexAudioFrame out = Frame(JEX_AUDIO_FORMAT_FL32, 160, 16000, 1, fa);
  bool available = false;
  // The second round shows that draining the first untimed input leaves no made-up time behind for
  // the next.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(JexAudioFrameRepacketizerInputAudioFrame(&rp, &in, &available));
    int frames = 0;
    while (available) {
      ASSERT_TRUE(JexAudioFrameRepacketizerFillAudioFrame(&rp, &out, &available));
      EXPECT_EQ(JexMediaFrameGetElapsedTime(&out), INT64_MAX);
      EXPECT_EQ(JexMediaFrameGetTimestamp(&out), INT64_MAX);
      ++frames;
    }
    EXPECT_EQ(frames, 3);
  }
  for (JexAudioFrame* f : {&in, &out}) JexAudioFrameDestruct(f);
  JexAudioFrameRepacketizerDestruct(&rp);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioFrameRepacketizer, SplitsThirtyMsIntoThreeAndReprimes) {
  JexTestFailingAllocator fa;
  JexAudioFrameRepacketizer rp;
  ASSERT_NE(JexAudioFrameRepacketizerConstruct(&rp, JEX_AUDIO_FORMAT_NULL, 0, 0, 10, fa), nullptr);
  JexAudioFrame in = Frame(JEX_AUDIO_FORMAT_FL32, 480, 16000, 1, fa);
  JexMediaFrameSetTimes(&in, 1000000000ll, 7000000000ll);
  JexAudioFrame out = Frame(JEX_AUDIO_FORMAT_FL32, 160, 16000, 1, fa);
  bool available = false;
  ASSERT_TRUE(JexAudioFrameRepacketizerInputAudioFrame(&rp, &in, &available));
  int frames = 0;
  while (available) {
    {
      JexTestLogCapture log("error@JexAudioFrame");
      // New input is refused with one logged error while outputs are still waiting. The refusal
      // must not disturb them: the loop still gets all three frames with the right times.
      EXPECT_FALSE(JexAudioFrameRepacketizerInputAudioFrame(&rp, &in, &available));
      EXPECT_EQ(log.Messages().size(), 1u);
    }
    ASSERT_TRUE(JexAudioFrameRepacketizerFillAudioFrame(&rp, &out, &available));
    // Elapsed time moves on 10 ms with each output cut from the input, while the timestamp stays
    // that of the input for all three.
    EXPECT_EQ(JexMediaFrameGetElapsedTime(&out), 1000000000ll + frames * 10000000ll);
    EXPECT_EQ(JexMediaFrameGetTimestamp(&out), 7000000000ll);
    ++frames;
  }
  EXPECT_EQ(frames, 3);
  // Half a frame at 16 kHz, then a 48 kHz frame: the half frame is dropped.
  JexAudioFrame half = Frame(JEX_AUDIO_FORMAT_FL32, 80, 16000, 1, fa);
  ASSERT_TRUE(JexAudioFrameRepacketizerInputAudioFrame(&rp, &half, &available));
  EXPECT_FALSE(available);
  JexAudioFrame fast = Frame(JEX_AUDIO_FORMAT_FL32, 480, 48000, 1, fa);
  JexTestLogCapture log("info@JexAudioFrame");
  ASSERT_TRUE(JexAudioFrameRepacketizerInputAudioFrame(&rp, &fast, &available));
  EXPECT_TRUE(available);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Frame repacketizer , input sampling rate changed from 16000 to 48000"),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Frame repacketizer , re-priming the internal objects mid use."),
            1);
  // The output length follows the new input rate: 10 ms is 480 samples at 48 kHz, where it was 160
  // at 16 kHz.
  EXPECT_EQ(rp.outputLength, 480u);
  for (JexAudioFrame* f : {&in, &out, &half, &fast}) JexAudioFrameDestruct(f);
  // The 48 kHz output is still waiting here, so this also covers destructing a repacketizer that
  // was not drained.
  JexAudioFrameRepacketizerDestruct(&rp);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
