/*
 * Checks a real-input FFT for the power of two lengths from 2 to 4096 against hand-computed
 * spectra, a direct DFT, its own inverse and, bit for bit, its portable variant. The packed
 * spectrum holds n floats: the real part of bin 0, then real and imaginary pairs for bins 1 to n/2
 * - 1, then the real part of bin n/2. For n = 8 that is re0, re1, im1, re2, im2, re3, im3, re4. A
 * transform object is constructed for one length and destructed before it is constructed again,
 * and where the allocator's problems are read, that comes after the last destruct.
 */
#include "jex/audio/common/jexaudiorfft.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <complex>
#include <random>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/audio/common/jexaudiorfft_impl.h"

namespace {

// The output needs no more room than the input, because bins 0 and n/2 of a real signal have no
// imaginary part to store.
std::vector<float> Forward(JexAudioRFFT* rfft, const std::vector<float>& x) {
  std::vector<float> out(x.size());
  EXPECT_TRUE(JexAudioRFFTForwardTransform(rfft, x.data(), x.size(), out.data()));
  return out;
}

TEST(AudioRFFT, RefusesBadLengths) {
  // 8192 is a power of 2 and fails only on the limit, while 4097 is above 4096 but gets the power
  // of 2 message. 0 and 1 need care in the constructor, since the usual test n & (n - 1) gives 0
  // for both.
  struct Case {
    uint64_t length;
    const char* error;
  } cases[] = {{3, "input length should be a power of 2"},
               {4097, "input length should be a power of 2"},
               {8192, "input length should be less than or equal to 4192"},
               {1ull << 32, "input length too long."},
               {0, "input length should be a power of 2"},
               {1, "input length should be a power of 2"}};
  JexTestFailingAllocator fa;
  for (const Case& c : cases) {
    JexTestLogCapture log("error@JexAudioRfft");
    JexAudioRFFT rfft;
    // No destruct follows a refused construct, so the constructor must leave nothing behind for
    // the caller to release.
    EXPECT_EQ(JexAudioRFFTConstruct(&rfft, c.length, fa), nullptr);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.error), 1) << c.length << log.Dump();
  }
  JexAudioRFFT rfft;
  ASSERT_NE(JexAudioRFFTConstruct(&rfft, 4096, fa), nullptr);
  JexAudioRFFTDestruct(&rfft);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioRFFT, KnownSpectra) {
  JexTestFailingAllocator fa;
  JexAudioRFFT rfft;
  ASSERT_NE(JexAudioRFFTConstruct(&rfft, 8, fa), nullptr);
  // A single impulse has the value 1 + 0i in every bin. Packed, that is 1 for bin 0, three pairs
  // of 1 and 0, and 1 for bin 4.
  EXPECT_EQ(Forward(&rfft, {1, 0, 0, 0, 0, 0, 0, 0}), (std::vector<float>{1, 1, 0, 1, 0, 1, 0, 1}));
  JexAudioRFFTDestruct(&rfft);
  ASSERT_NE(JexAudioRFFTConstruct(&rfft, 16, fa), nullptr);
  std::vector<float> ones(16, 1.0f);
  std::vector<float> expected(16, 0.0f);
  // A constant signal puts its whole sum, 16 times 1, into bin 0 and leaves the others at zero.
  expected[0] = 16;
  EXPECT_EQ(Forward(&rfft, ones), expected);
  JexAudioRFFTSetNormalizeForward(&rfft, true);
  // Normalizing divides the forward result by the length, so 16 / 16 gives 1.
  expected[0] = 1;
  EXPECT_EQ(Forward(&rfft, ones), expected);
  JexAudioRFFTDestruct(&rfft);
  float out[4];
  // The shortest length has only bins 0 and n/2, the sum 3 + 1 = 4 and the difference 3 - 1 = 2.
  ASSERT_NE(JexAudioRFFTConstruct(&rfft, 2, fa), nullptr);
  const float two[2] = {3, 1};
  ASSERT_TRUE(JexAudioRFFTForwardTransform(&rfft, two, 2, out));
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 2);
  JexTestLogCapture log("error@JexAudioRfft");
  // The length must be refused before any sample is read, as the input array holds just two
  // values.
  EXPECT_FALSE(JexAudioRFFTForwardTransform(&rfft, two, 4, out));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "input length and fft length don't match."), 1);
  JexAudioRFFTDestruct(&rfft);
  EXPECT_EQ(fa.Problems(), "");
}

// Against a direct DFT in double precision, and forward then inverse back
// to the input, for every length and both scalings.
TEST(AudioRFFT, MatchesTheDftAndInverts) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  JexTestFailingAllocator fa;
  for (uint64_t n = 2; n <= 4096; n *= 2) {
    JexAudioRFFT rfft;
    ASSERT_NE(JexAudioRFFTConstruct(&rfft, n, fa), nullptr);
    std::vector<float> x(n);
    for (float& v : x) v = uniform(random);
    std::vector<float> packed = Forward(&rfft, x);
    // The direct DFT takes on the order of n * n steps, so the longer lengths are covered by the
    // round trip alone.
    if (n <= 1024) {
      double worst = 0;
      // Bins above n/2 are the complex conjugates of those below for real input, and the packed
      // form does not hold them.
      for (uint64_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        // Reducing k * t modulo n keeps the angle within one turn, where it loses less precision.
        // For n = 8, k = 3 and t = 7, 21 becomes 5, which is the same angle.
        for (uint64_t t = 0; t < n; ++t)
          sum += (double)x[t] * std::polar(1.0, -2.0 * M_PI * (double)(k * t % n) / (double)n);
        // For n = 8, bin 3 is read from packed[5] and packed[6], and bin 4 from packed[7].
        double r = k == 0 ? packed[0] : (k == n / 2 ? packed[n - 1] : packed[2 * k - 1]);
        double i = (k == 0 || k == n / 2) ? 0.0 : packed[2 * k];
        worst = std::max(worst, std::abs(sum - std::complex<double>(r, i)));
      }
      // The allowed error grows with the square root of the length: at n = 1024 it is 32 * 1e-4 =
      // 0.0032.
      EXPECT_LT(worst, 1e-4 * sqrt((double)n)) << n;
    }
    for (bool normalize : {false, true}) {
      JexAudioRFFTSetNormalizeForward(&rfft, normalize);
      // The spectrum is computed again after each change of scaling, because the inverse has to
      // undo the scaling that the forward transform applied under the same setting.
      std::vector<float> spectrum = Forward(&rfft, x);
      std::vector<float> back(n);
      ASSERT_TRUE(JexAudioRFFTInverseTransform(&rfft, spectrum.data(), n, back.data()));
      for (uint64_t i = 0; i < n; ++i) ASSERT_NEAR(back[i], x[i], 1e-5) << n << " " << i;
    }
    JexAudioRFFTDestruct(&rfft);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// The four transforms of one variant on one input: packed forward, split
// forward, packed inverse of the packed spectrum, split inverse of the split
// one.
struct Transforms {
  std::vector<float> packed, real, imaginary, packedBack, splitBack;
};

Transforms RunAll(JexAudioRFFT* rfft, const std::vector<float>& x) {
  uint64_t n = x.size();
  // The split arrays hold n/2 + 1 bins and start at 7, so a bin that the transform fails to write
  // does not pass for a zero.
  Transforms t{std::vector<float>(n), std::vector<float>(n / 2 + 1, 7.0f),
               std::vector<float>(n / 2 + 1, 7.0f), std::vector<float>(n), std::vector<float>(n)};
  EXPECT_TRUE(JexAudioRFFTForwardTransform(rfft, x.data(), n, t.packed.data()));
  EXPECT_TRUE(JexAudioRFFTForwardTransformSplit(rfft, x.data(), n, t.real.data(), t.imaginary.data()));
  EXPECT_TRUE(JexAudioRFFTInverseTransform(rfft, t.packed.data(), n, t.packedBack.data()));
  EXPECT_TRUE(JexAudioRFFTInverseTransformSplit(rfft, t.real.data(), t.imaginary.data(), n,
                                                t.splitBack.data()));
  return t;
}

// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 are equal as floats but differ
// here.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Every variant the processor has gives the portable form's results bit for
// bit, at every length, on random inputs; the split forms hold the packed
// spectrum's values.
TEST(AudioRFFT, EveryVariantMatchesThePortableOne) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  JexTestFailingAllocator fa;
  // The portable form is in the list too, so it is also run a second time against its own
  // reference.
  const JexAudioRFFTRoutine* variants[] = {&g_jexAudioRFFTPortable, &g_jexAudioRFFTAvx2};
  int ran = 0;
  for (uint64_t n = 2; n <= 4096; n *= 2) {
    JexAudioRFFT rfft;
    ASSERT_NE(JexAudioRFFTConstruct(&rfft, n, fa), nullptr);
    for (int round = 0; round < 3; ++round) {
      std::vector<float> x(n);
      // The third round scales the input up to 30000, which checks the rounding at a much larger
      // magnitude.
      for (float& v : x) v = uniform(random) * (round == 2 ? 3e4f : 1.0f);
      // The forced variant outlasts the loop below, so the portable one has to be selected again
      // before each reference is made.
      ASSERT_TRUE(JexAudioRFFTForceVariant_("portable"));
      Transforms reference = RunAll(&rfft, x);
      uint64_t m = n / 2;
      EXPECT_EQ(reference.real[0], reference.packed[0]);
      EXPECT_EQ(reference.real[m], reference.packed[n - 1]);
      // The packed form has no place for these two imaginary parts, but the split form must write
      // them as zero.
      EXPECT_EQ(reference.imaginary[0], 0.0f);
      EXPECT_EQ(reference.imaginary[m], 0.0f);
      for (uint64_t k = 1; k < m; ++k) {
        ASSERT_EQ(reference.real[k], reference.packed[2 * k - 1]) << n << " " << k;
        ASSERT_EQ(reference.imaginary[k], reference.packed[2 * k]) << n << " " << k;
      }
      EXPECT_TRUE(SameBits(reference.packedBack, reference.splitBack)) << n;
      for (const JexAudioRFFTRoutine* v : variants) {
        if (!JexAudioRFFTForceVariant_(v->name)) continue;  // the processor lacks it
        EXPECT_STREQ(JexAudioRFFTGetVariant_(), v->name);
        ++ran;
        Transforms t = RunAll(&rfft, x);
        EXPECT_TRUE(SameBits(t.packed, reference.packed)) << v->name << " " << n;
        EXPECT_TRUE(SameBits(t.real, reference.real)) << v->name << " " << n;
        EXPECT_TRUE(SameBits(t.imaginary, reference.imaginary)) << v->name << " " << n;
        EXPECT_TRUE(SameBits(t.packedBack, reference.packedBack)) << v->name << " " << n;
        EXPECT_TRUE(SameBits(t.splitBack, reference.splitBack)) << v->name << " " << n;
      }
    }
    JexAudioRFFTDestruct(&rfft);
  }
  EXPECT_GE(ran, 36);  // the portable form at least, 12 lengths, 3 rounds
  EXPECT_FALSE(JexAudioRFFTForceVariant_("neon"));
  EXPECT_TRUE(JexAudioRFFTForceVariant_(nullptr));
  EXPECT_EQ(fa.Problems(), "");
}

TEST(AudioRFFT, DestructLogsTheCounts) {
  JexTestFailingAllocator fa;
  JexAudioRFFT rfft;
  ASSERT_NE(JexAudioRFFTConstruct(&rfft, 64, fa), nullptr);
  std::vector<float> x(64, 0.5f), y(64);
  // Three forward and two inverse transforms differ in number, so exchanged counters would show in
  // the message.
  for (int i = 0; i < 3; ++i) JexAudioRFFTForwardTransform(&rfft, x.data(), 64, y.data());
  for (int i = 0; i < 2; ++i) JexAudioRFFTInverseTransform(&rfft, y.data(), 64, x.data());
  // The capture starts just before the destruct, which is the call that writes the counts.
  JexTestLogCapture log("info@JexAudioRfft");
  JexAudioRFFTDestruct(&rfft);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "3 forward, 2 inverse transforms."), 1) << log.Dump();
  // The callback returns false when an allocation failure made the construct fail, and true once
  // it succeeded. Only a successful construct is destructed.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAudioRFFT r;
    if (JexAudioRFFTConstruct(&r, 512, a) == nullptr) return false;
    JexAudioRFFTDestruct(&r);
    return true;
  });
}

}  // namespace
