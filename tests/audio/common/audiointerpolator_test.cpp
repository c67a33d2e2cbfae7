/*
 * Runs synthetic signals through the interpolator, the resampler and the repacketizer and measures
 * what comes out. The tone tests pass the converted samples, with a settling stretch cut off the
 * front, to two correlation helpers that give the tone's amplitude and its distance from
 * everything else in the signal. The remaining tests feed blocks by hand and read state such as
 * phaseCount and scale between calls. Tests that build on a JexTestFailingAllocator end by
 * requiring an empty Problems(), so the objects have to be destructed before that check.
 */
#include "jex/audio/common/jexaudiointerpolator.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

// Amplitude of the component at frequency f (Hz) in x sampled at rate, by
// correlation over whole samples from `from` on.
double Amplitude(const std::vector<float>& x, double f, double rate, size_t from) {
  // Correlating with both cosine and sine makes the result independent of the tone's phase. For
  // 0.5 * sin over n samples of whole periods, s comes to 0.5 * n / 2 and c to about 0, so the
  // return is 0.5. `from` has to be below x.size(): n is unsigned and divides the result.
  double c = 0, s = 0;
  size_t n = x.size() - from;
  for (size_t i = from; i < x.size(); ++i) {
    c += x[i] * cos(2 * M_PI * f * (double)i / rate);
    s += x[i] * sin(2 * M_PI * f * (double)i / rate);
  }
  return 2 * sqrt(c * c + s * s) / (double)n;
}

// Residual after removing the best-fitting sine at f, relative to it, in dB.
double SineToResidualDb(const std::vector<float>& x, double f, double rate, size_t from) {
  double c = 0, s = 0;
  size_t n = x.size() - from;
  for (size_t i = from; i < x.size(); ++i) {
    c += x[i] * cos(2 * M_PI * f * (double)i / rate);
    s += x[i] * sin(2 * M_PI * f * (double)i / rate);
  }
  // Scaled by 2 / n the sums are the amplitudes of the best-fitting cosine and sine, provided the
  // window holds whole periods of f; otherwise part of the tone itself lands in the residual and
  // lowers the figure.
  c *= 2.0 / (double)n;
  s *= 2.0 / (double)n;
  double signal = 0, residual = 0;
  for (size_t i = from; i < x.size(); ++i) {
    // The fit has to use the same absolute index i as the correlation above, or its phase would
    // not match x.
    double fit = c * cos(2 * M_PI * f * (double)i / rate) + s * sin(2 * M_PI * f * (double)i / rate);
    signal += fit * fit;
    residual += (x[i] - fit) * (x[i] - fit);
  }
  // A ratio of energies, hence 10 and not 20: 60 dB means a residual of a thousandth of the tone's
  // amplitude.
  return 10 * log10(signal / residual);
}

// Runs a float tone through an interpolator in blocks of 10 ms.
std::vector<float> Convert(double f, double amplitude, uint32_t inRate, uint32_t outRate,
                           int blocks, JexAllocator* a) {
  // One interpolator serves all blocks and the tone's phase runs on through b * in + i, so a
  // discontinuity at a block join would show up as residual in the caller's measurement.
  JexAudioInterpolator ip;
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function has
  // to return a vector.
  EXPECT_NE(JexAudioInterpolatorConstruct(&ip, 1, JEX_AUDIO_FORMAT_FL32, a), nullptr);
  // Integer division: 44100 gives 441 and 8000 gives 80. A rate that is no multiple of 100 would
  // make the block shorter than 10 ms and shift the ratio.
  uint32_t in = inRate / 100, out = outRate / 100;
  std::vector<float> block(in), result;
  std::vector<float> converted(out);
  for (int b = 0; b < blocks; ++b) {
    for (uint32_t i = 0; i < in; ++i)
      block[i] = (float)(amplitude * sin(2 * M_PI * f * (double)(b * in + i) / inRate));
    EXPECT_TRUE(JexAudioInterpolatorResample(&ip, block.data(), in, converted.data(), out, 1,
                                             JEX_AUDIO_FORMAT_FL32));
    result.insert(result.end(), converted.begin(), converted.end());
  }
  JexAudioInterpolatorDestruct(&ip);
  return result;
}

// The tone, in Hz, lies well below half the lower rate of its pair, so the conversion has to keep
// it at full amplitude: 500 Hz goes with 8000 Hz, whose limit is 4000 Hz.
struct RateCase {
  uint32_t inRate, outRate;
  double tone;
};

TEST(AudioInterpolator, TonesPassCleanlyAtEveryRatePair) {
  const RateCase cases[] = {{48000, 16000, 1000}, {16000, 48000, 1000}, {44100, 48000, 3000},
                            {48000, 44100, 3000}, {8000, 48000, 500},   {48000, 8000, 500},
                            {32000, 16000, 2500}, {16000, 32000, 2500}};
  JexTestFailingAllocator fa;
  for (const RateCase& c : cases) {
    std::vector<float> y = Convert(c.tone, 0.5, c.inRate, c.outRate, 50, fa);
    // Drops the first fifth, where the start of the signal still shows. 50 blocks at 16000 Hz are
    // 8000 samples; 6400 remain, or 0.4 s, which is 400 whole periods of 1000 Hz. The other tones
    // also complete whole periods in 0.4 s.
    size_t settle = y.size() / 5;
    EXPECT_NEAR(Amplitude(y, c.tone, c.outRate, settle), 0.5, 0.01) << c.inRate << "->" << c.outRate;
    EXPECT_GT(SineToResidualDb(y, c.tone, c.outRate, settle), 60.0) << c.inRate << "->" << c.outRate;
  }
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioInterpolator, RejectsWhatWouldAlias) {
  JexTestFailingAllocator fa;
  // 10 kHz at 48 kHz would fold to 6 kHz at 16 kHz.
  std::vector<float> y = Convert(10000, 0.5, 48000, 16000, 50, fa);
  EXPECT_LT(Amplitude(y, 6000, 16000, y.size() / 5), 0.5 * 0.001);  // at least 60 dB down
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioInterpolator, ChecksCountsAndFormats) {
  JexTestFailingAllocator fa;
  JexAudioInterpolator ip;
  ASSERT_NE(JexAudioInterpolatorConstruct(&ip, 2, JEX_AUDIO_FORMAT_IN16, fa), nullptr);
  // Larger than the highest counts in the table, 1800 in and 1282 out, so a call that goes ahead
  // stays inside both vectors.
  std::vector<int16_t> in(2000, 100), out(2000, 0);
  // Counts are samples over all channels: 960 with 2 channels is 480 for each. The downsampling
  // limit is tried from both sides, 1800 / 200 = 9 being refused and 1600 / 200 = 8 accepted. A
  // message does not imply failure: the zero count logs an error and still returns true.
  struct Case {
    uint32_t inCount, outCount, channels;
    JexMediaFormat format;
    bool result;
    const char* error;
  } cases[] = {
      {960, 320, 1, JEX_AUDIO_FORMAT_IN16, false,
       "JexAudioInterpolator has 2 channels, can't process data with 1 channels."},
      {961, 320, 2, JEX_AUDIO_FORMAT_IN16, false,
       "input or output number of samples is not a multiple of num channels."},
      {960, 320, 2, JEX_AUDIO_FORMAT_FL32, false, "formats don't match."},
      {0, 320, 2, JEX_AUDIO_FORMAT_IN16, true,
       "input/output num samples are zero, no resampling necessary"},
      {1800, 200, 2, JEX_AUDIO_FORMAT_IN16, false,
       "JexAudioInterpolator doesn't support downsampling ratios more than 8."},
      {882, 1282, 2, JEX_AUDIO_FORMAT_IN16, false,
       "least common multiple of input and output number of samples divided by the input number "
       "of samples can't exceed 641."},
      {1600, 200, 2, JEX_AUDIO_FORMAT_IN16, true, nullptr},
      {882, 960, 2, JEX_AUDIO_FORMAT_IN16, true, nullptr},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that the count of 1 below refers to this call alone.
    JexTestLogCapture log("error@JexAudioInterpolator");
    EXPECT_EQ(JexAudioInterpolatorResample(&ip, in.data(), c.inCount, out.data(), c.outCount,
                                           c.channels, c.format),
              c.result)
        << c.inCount << " " << c.outCount;
    if (c.error != nullptr) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << log.Dump();
    }
  }
  // Reads what the last case of the table left behind, so a case added after it changes this
  // value. gcd(882, 960) is 6, and 960 / 6 = 160.
  EXPECT_EQ(ip.phaseCount, 160u);  // lcm(882, 960) / 882
  ASSERT_TRUE(JexAudioInterpolatorResample(&ip, in.data(), 960, out.data(), 320, 2,
                                           JEX_AUDIO_FORMAT_IN16));
  // 960 to 320 reduces to 3 to 1, which needs a single phase, and 65536 * 320 / 960 cut to an
  // integer is 21845. The same object switches ratio between calls without being constructed
  // again.
  EXPECT_EQ(ip.phaseCount, 1u);
  EXPECT_EQ(ip.ratio16, 21845u);
  EXPECT_EQ(ip.halfLength, 49u);
  EXPECT_EQ(ip.rowsBuilt, 1u);
  // The input value changes each round, so output left over from an earlier call cannot pass. The
  // last sample already equals this call's input, which a filter's delay would not allow.
  for (int i = 0; i < 3; ++i) {
    in.assign(2000, (int16_t)(i + 1));
    ASSERT_TRUE(JexAudioInterpolatorResample(&ip, in.data(), 320, out.data(), 320, 2,
                                             JEX_AUDIO_FORMAT_IN16));
    EXPECT_EQ(out[319], i + 1);  // equal counts copy
  }
  JexAudioInterpolatorDestruct(&ip);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioInterpolator, SixteenBitOutputSaturates) {
  JexTestFailingAllocator fa;
  JexAudioInterpolator ip;
  ASSERT_NE(JexAudioInterpolatorConstruct(&ip, 1, JEX_AUDIO_FORMAT_IN16, fa), nullptr);
  // A full-scale square wave overshoots when band-limited (Gibbs); the
  // overshoot must clip at the ends, not wrap to the other sign.
  std::vector<int16_t> in(160), out(480);
  int wrongSign = 0, clipped = 0;
  for (int b = 0; b < 20; ++b) {
    // The level flips every 8 samples, and the index runs on across blocks, so the wave has no
    // break at the joins.
    for (int i = 0; i < 160; ++i) in[i] = ((b * 160 + i) / 8) % 2 ? 32767 : -32768;
    ASSERT_TRUE(JexAudioInterpolatorResample(&ip, in.data(), 160, out.data(), 480, 1,
                                             JEX_AUDIO_FORMAT_IN16));
    // Blocks 0 to 2 are left out while the signal starts up, and the first and last samples of a
    // block because the check needs both neighbours.
    for (int i = 1; i + 1 < 480 && b > 2; ++i) {
      if (out[i] == 32767 || out[i] == -32768) ++clipped;
      // A value far from both neighbours' sign means a wrap.
      if ((out[i - 1] > 20000 && out[i + 1] > 20000 && out[i] < 0) ||
          (out[i - 1] < -20000 && out[i + 1] < -20000 && out[i] > 0))
        ++wrongSign;
    }
  }
  // Without this the test could pass on a signal that never reached the limits, proving nothing
  // about wrapping.
  EXPECT_GT(clipped, 0);
  EXPECT_EQ(wrongSign, 0);
  JexAudioInterpolatorDestruct(&ip);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioInterpolator, FloatGuardScalesLoudBlocksAndRecovers) {
  JexTestFailingAllocator fa;
  JexAudioInterpolator ip;
  ASSERT_NE(JexAudioInterpolatorConstruct(&ip, 1, JEX_AUDIO_FORMAT_FL32, fa), nullptr);
  // A constant 2.0 has to be halved to fit within 1.0, which is why scale is expected near 0.5
  // below.
  std::vector<float> in(160, 2.0f), out(320);
  for (int b = 0; b < 4; ++b)
    ASSERT_TRUE(JexAudioInterpolatorResample(&ip, in.data(), 160, out.data(), 320, 1,
                                             JEX_AUDIO_FORMAT_FL32));
  EXPECT_NEAR(ip.scale, 0.5f, 0.01f);
  // The step by which scale climbs back: the 0.5 it lacks, spread over 2000 output instants.
  EXPECT_NEAR(ip.scaleRecovery, 0.5f / 2000.0f, 1e-5f);
  // Each call overwrites out, so this looks at the fourth block only, after the scale has settled.
  for (float v : out) EXPECT_LE(fabsf(v), 1.0f + 1e-4f);
  in.assign(160, 0.0f);
  for (int b = 0; b < 8; ++b)
    ASSERT_TRUE(JexAudioInterpolatorResample(&ip, in.data(), 160, out.data(), 320, 1,
                                             JEX_AUDIO_FORMAT_FL32));
  // 8 blocks of 320 exceed the 2000 instants recovery takes. The comparison is exact because scale
  // has to stop at 1 and not merely come near it.
  EXPECT_EQ(ip.scale, 1.0f);  // 2560 instants later
  JexAudioInterpolatorDestruct(&ip);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioInterpolator, ConstructionFailures) {
  JexTestLogCapture log("error@JexAudioInterpolator");
  JexAudioInterpolator ip;
  EXPECT_EQ(JexAudioInterpolatorConstruct(&ip, 1, JEX_AUDIO_FORMAT_NULL, JexAllocatorGetDefault()),
            nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "format should be either in16 or fl32"), 1);
  // The callback tells the helper whether construction succeeded. A failed Construct is not
  // followed by Destruct, so Construct itself has to release what it had taken up to the failure.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioInterpolator i;
    if (JexAudioInterpolatorConstruct(&i, 2, JEX_AUDIO_FORMAT_FL32, a) == nullptr) return false;
    JexAudioInterpolatorDestruct(&i);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioResampler r;
    if (JexAudioResamplerConstruct(&r, 44100, 16000, 1, a) == nullptr) return false;
    JexAudioResamplerDestruct(&r);
    return true;
  });
}

TEST(AudioResampler, PushAndPullAlternate) {
  JexTestFailingAllocator fa;
  JexAudioResampler rs;
  ASSERT_NE(JexAudioResamplerConstruct(&rs, 8000, 48000, 1, fa), nullptr);
  EXPECT_EQ(rs.phaseCount, 6u);
  float x = 0.25f, y;
  bool more;
  // The object starts with a pull pending. Once that pull reports more == false the next step has
  // to be a push, and a further pull is refused.
  EXPECT_FALSE(JexAudioResamplerPushData(&rs, &x));  // a pull is pending first
  ASSERT_TRUE(JexAudioResamplerPullData(&rs, &y, &more));
  EXPECT_FALSE(more);
  EXPECT_FALSE(JexAudioResamplerPullData(&rs, &y, &more));
  std::vector<float> output;
  for (int i = 0; i < 800; ++i) {
    x = (float)(0.5 * sin(2 * M_PI * 500.0 * i / 8000.0));
    ASSERT_TRUE(JexAudioResamplerPushData(&rs, &x));
    int pulls = 0;
    // One push at 8000 Hz yields 48000 / 8000 = 6 samples, and they are drained until more is
    // false because a push is refused while pulls are pending.
    do {
      ASSERT_TRUE(JexAudioResamplerPullData(&rs, &y, &more));
      output.push_back(y);
      ++pulls;
    } while (more);
    EXPECT_EQ(pulls, 6);
  }
  // 800 pushes of 6 pulls give 4800 samples, exactly 960 to settle plus 40 periods of 96 samples
  // (48000 / 500).
  output.resize(960 + 96 * 40);  // whole periods of the tone
  EXPECT_NEAR(Amplitude(output, 500, 48000, 960), 0.5, 0.01);
  EXPECT_GT(SineToResidualDb(output, 500, 48000, 960), 60.0);
  JexAudioResamplerDestruct(&rs);
  EXPECT_EQ(fa.Problems(), "");
}

struct Collected {
  std::vector<float> samples;
  int packets = 0;
};
// Copies the packet during the call and keeps no pointer to it. size counts samples, not bytes, as
// the arithmetic on float* shows.
void Collect(JexAudioRepacketizer*, void* packet, uint32_t size, void* context) {
  auto* c = (Collected*)context;
  ++c->packets;
  c->samples.insert(c->samples.end(), (float*)packet, (float*)packet + size);
}

TEST(AudioRepacketizer, StereoIn16ToMonoFloatPackets) {
  JexTestFailingAllocator fa;
  JexAudioDataFormat in, out;
  JexAudioDataFormatConstruct(&in, 44100, 2, JEX_AUDIO_FORMAT_IN16);
  JexAudioDataFormatConstruct(&out, 16000, 1, JEX_AUDIO_FORMAT_FL32);
  Collected collected;
  JexAudioRepacketizer rp;
  ASSERT_NE(JexAudioRepacketizerConstruct(&rp, &in, &out, 160, &Collect, &collected, "mic", fa),
            nullptr);
  std::vector<int16_t> block(2 * 441);
  // Each block is 10 ms, 441 samples per channel, and makes 160 samples at 16000 Hz, one packet;
  // the tolerance of 1 allows for delay at the start. 16384 is half of full scale, hence the
  // amplitude of 0.5.
  for (int b = 0; b < 100; ++b) {
    for (int i = 0; i < 441; ++i) {
      block[2 * i] = (int16_t)(16384 * sin(2 * M_PI * 1000.0 * (b * 441 + i) / 44100.0));
      // Averaging the two channels would halve the tone to 0.25 and fail the amplitude check.
      block[2 * i + 1] = 12345;  // the second channel is ignored
    }
    ASSERT_TRUE(JexAudioRepacketizerInputData(&rp, block.data(), block.size()));
  }
  EXPECT_NEAR(collected.packets, 100, 1);
  EXPECT_NEAR(Amplitude(collected.samples, 1000, 16000, 3200), 0.5, 0.01);
  EXPECT_FALSE(JexAudioRepacketizerInputData(&rp, nullptr, 2));
  JexAudioRepacketizerDestruct(&rp);
  JexAudioDataFormatConstruct(&in, 16000, 2, JEX_AUDIO_FORMAT_IN16);
  JexAudioDataFormatConstruct(&out, 16000, 2, JEX_AUDIO_FORMAT_IN16);
  // Two channels on both sides are refused. rp was destructed above, so it can be handed to
  // Construct again, and after the refusal it needs no Destruct.
  EXPECT_EQ(JexAudioRepacketizerConstruct(&rp, &in, &out, 160, &Collect, &collected, "x", fa),
            nullptr);
  EXPECT_EQ(fa.Problems(), "");
}

void CollectInt16(JexAudioRepacketizer*, void* packet, uint32_t size, void* context) {
  auto* v = (std::vector<int16_t>*)context;
  v->insert(v->end(), (int16_t*)packet, (int16_t*)packet + size);
}

TEST(AudioRepacketizer, Int16OutputSaturatesAndDuplicatesChannels) {
  JexTestFailingAllocator fa;
  JexAudioDataFormat in, out;
  JexAudioDataFormatConstruct(&in, 16000, 1, JEX_AUDIO_FORMAT_FL32);
  JexAudioDataFormatConstruct(&out, 16000, 2, JEX_AUDIO_FORMAT_IN16);
  std::vector<int16_t> got;
  JexAudioRepacketizer rp;
  ASSERT_NE(JexAudioRepacketizerConstruct(&rp, &in, &out, 320, &CollectInt16, &got, "spk", fa),
            nullptr);
  // Output runs one frame behind input and each frame holds two equal samples: block[0] lands in
  // got[2] and got[3], and block[10] in frame 11, which starts at got[22].
  std::vector<float> block(160, 1.5f);
  block[10] = -3.0f;
  ASSERT_TRUE(JexAudioRepacketizerInputData(&rp, block.data(), 160));
  ASSERT_EQ(got.size(), 320u);
  EXPECT_EQ(got[0], 0);      // the pull before the first push
  EXPECT_EQ(got[2], 32767);  // 1.5 clips instead of wrapping
  EXPECT_EQ(got[3], 32767);
  EXPECT_EQ(got[22], -32768);
  JexAudioRepacketizerDestruct(&rp);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
