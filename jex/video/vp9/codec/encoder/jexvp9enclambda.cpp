#include "jex/video/vp9/codec/encoder/jexvp9enclambda.h"

#include <array>
#include <cmath>

#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"

namespace jexvp9enclambda {

// Each table is given at five quantiser indices and filled linearly
// between them (rounded to the nearest), the fast searches' table by steps
// (below); past 252 each keeps the last value.
// Linear filling lies above a geometric one between the given entries:
// measured on 720p clips of three spatial and three temporal layers against
// libvpx, it gave the lowest BD-rates of the monotone fills tried
// (geometric, linear, square-root and square steps).
constexpr uint32_t kKnots[5] = {0, 60, 120, 200, 252};

constexpr std::array<uint32_t, 256> Fill(const uint32_t (&v)[5]) {
  std::array<uint32_t, 256> t{};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t a = kKnots[k], n = kKnots[k + 1] - a;
    for (uint32_t q = a; q < kKnots[k + 1]; ++q) {
      const int64_t d = ((int64_t)v[k + 1] - (int64_t)v[k]) * (int64_t)(q - a);
      t[q] = (uint32_t)((int64_t)v[k] + (d >= 0 ? (d + n / 2) / n : -((-d + n / 2) / n)));
    }
  }
  for (uint32_t q = kKnots[4]; q < 256; ++q) t[q] = v[4];
  return t;
}

// Each given entry held up to the next (the lowest monotone fill): the
// fast searches' table. Its vector costs and split costs weigh the SAD of
// every second line doubled; on 720p clips of three spatial and three
// temporal layers the linear fill's higher weights between the entries
// kept vectors short and blocks merged where the motion differed (PSNR
// BD-rate at speed levels 1-3 against the linear fill: testsrc2 -8.2,
// -5.4, -9.0 %, with the motion grid -4.5, -0.5, -7.0 %; mandelbrot with
// the motion grid -3.5, -1.4, -4.5 %). Lower weights still (the entries
// scaled to a quarter) gained more, but no fill through the entries that
// rises with the quantiser goes lower than this one.
constexpr std::array<uint32_t, 256> Steps(const uint32_t (&v)[5]) {
  std::array<uint32_t, 256> t{};
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t q = kKnots[k]; q < kKnots[k + 1]; ++q) t[q] = v[k];
  for (uint32_t q = kKnots[4]; q < 256; ++q) t[q] = v[4];
  return t;
}

constexpr uint32_t kLambdaKnots[4][5] = {
    {1, 8, 16, 74, 974},  // key frames
    {6, 12, 12, 32, 50},  // speed level above 0
    {7, 8, 10, 26, 26},   // speed level 0, temporal layer 0
    {8, 10, 20, 42, 44},  // speed level 0, higher temporal layers
};

constexpr std::array<uint32_t, 256> kLambda[4] = {Fill(kLambdaKnots[0]), Steps(kLambdaKnots[1]),
                                                  Fill(kLambdaKnots[2]), Fill(kLambdaKnots[3])};

// lambda2 follows the squared quantiser step, as the squared error of a
// quantised coefficient does: a rate-distortion weight that stays high
// where the step is small makes every residual too dear, and quality
// stops where the prediction alone leaves it (at index 1 a camera clip's
// inter pictures came out at 41 dB with 57 dB key pictures, its grain
// never coded: the weight fell 2-fold from index 60 to 1 while the
// squared step fell 70-fold). Given at 120, 200 and 252 (70, 1200 and
// 4000 squared-error units a bit: about 0.003 of the squared step at 120
// and 200, less at the top), filled linearly between them; below 120 the
// share of the squared step at 120 (so 13.6 at 60 and 0.19 at 1): at
// fixed quantisers from 160 to 40 on a camera-like clip (360p in two
// spatial layers, 720p in three layers of each kind) half, 0.7, 1.4 and
// twice that share all cost 2 to 6 % more bits. Held in 1/512 of a unit,
// the small weights of the low indices keep their precision.
constexpr uint32_t kLambda2KnotAt = 2;  // below this knot: the squared step's share
constexpr uint32_t kLambda2Knots[5] = {0, 0, 70, 1200, 4000};

std::array<uint32_t, 256> Lambda2Table() {
  std::array<uint32_t, 256> t{};
  const double at = kKnots[kLambda2KnotAt], step = JexVp9AcQLookup[kKnots[kLambda2KnotAt]];
  const double share = kLambda2Knots[kLambda2KnotAt] / (step * step);
  for (uint32_t q = 0; q < (uint32_t)at; ++q) {
    const double s = JexVp9AcQLookup[q];
    t[q] = (uint32_t)std::lround(512 * share * s * s);
  }
  for (uint32_t k = kLambda2KnotAt; k < 4; ++k) {
    const uint32_t a = kKnots[k], n = kKnots[k + 1] - a;
    for (uint32_t q = a; q < kKnots[k + 1]; ++q)
      t[q] = (uint32_t)std::lround(
          512 * (kLambda2Knots[k] + (double)(kLambda2Knots[k + 1] - kLambda2Knots[k]) * (q - a) / n));
  }
  for (uint32_t q = kKnots[4]; q < 256; ++q) t[q] = 512 * kLambda2Knots[4];
  return t;
}

const std::array<uint32_t, 256>& Lambda2() {
  static const std::array<uint32_t, 256> table = Lambda2Table();
  return table;
}

constexpr bool KeepsKnots(const std::array<uint32_t, 256>& t, const uint32_t (&v)[5]) {
  for (uint32_t k = 0; k < 5; ++k)
    if (t[kKnots[k]] != v[k]) return false;
  for (uint32_t q = 1; q < 256; ++q)
    if (t[q] < t[q - 1]) return false;
  return true;
}
static_assert(KeepsKnots(kLambda[0], kLambdaKnots[0]) && KeepsKnots(kLambda[1], kLambdaKnots[1]) &&
              KeepsKnots(kLambda[2], kLambdaKnots[2]) && KeepsKnots(kLambda[3], kLambdaKnots[3]));

}  // namespace jexvp9enclambda

extern "C" {

uint32_t JexVp9EncLambda_(uint32_t table, uint32_t q) {
  return jexvp9enclambda::kLambda[table < 4 ? table : 3][q < 256 ? q : 255];
}

uint32_t JexVp9EncLambda2_(uint32_t q, bool temporalLayer0) {
  const uint32_t v = jexvp9enclambda::Lambda2()[q < 256 ? q : 255];
  return temporalLayer0 ? v >> 1 : v;
}

const uint32_t* JexVp9EncLambdaTable_(uint32_t table) {
  return jexvp9enclambda::kLambda[table < 4 ? table : 3].data();
}

const uint32_t* JexVp9EncLambda2Table_(void) { return jexvp9enclambda::Lambda2().data(); }

uint32_t JexVp9EncLambdaTableOf_(bool interFrame, uint32_t speedLevel, uint32_t temporalLayer) {
  if (!interFrame) return JEX_VP9_ENC_LAMBDA_KEY;
  if (speedLevel > 0) return JEX_VP9_ENC_LAMBDA_FAST;
  return temporalLayer == 0 ? JEX_VP9_ENC_LAMBDA_TL0 : JEX_VP9_ENC_LAMBDA_UPPER;
}

}
