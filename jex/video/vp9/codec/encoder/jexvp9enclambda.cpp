#include "jex/video/vp9/codec/encoder/jexvp9enclambda.h"

#include <array>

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
constexpr uint32_t kLambda2Knots[5] = {15, 30, 70, 1200, 4000};

constexpr std::array<uint32_t, 256> kLambda[4] = {Fill(kLambdaKnots[0]), Steps(kLambdaKnots[1]),
                                                  Fill(kLambdaKnots[2]), Fill(kLambdaKnots[3])};
constexpr std::array<uint32_t, 256> kLambda2 = Fill(kLambda2Knots);

constexpr bool KeepsKnots(const std::array<uint32_t, 256>& t, const uint32_t (&v)[5]) {
  for (uint32_t k = 0; k < 5; ++k)
    if (t[kKnots[k]] != v[k]) return false;
  for (uint32_t q = 1; q < 256; ++q)
    if (t[q] < t[q - 1]) return false;
  return true;
}
static_assert(KeepsKnots(kLambda[0], kLambdaKnots[0]) && KeepsKnots(kLambda[1], kLambdaKnots[1]) &&
              KeepsKnots(kLambda[2], kLambdaKnots[2]) && KeepsKnots(kLambda[3], kLambdaKnots[3]) &&
              KeepsKnots(kLambda2, kLambda2Knots));

}  // namespace jexvp9enclambda

extern "C" {

uint32_t JexVp9EncLambda_(uint32_t table, uint32_t q) {
  return jexvp9enclambda::kLambda[table < 4 ? table : 3][q < 256 ? q : 255];
}

uint32_t JexVp9EncLambda2_(uint32_t q, bool temporalLayer0) {
  const uint32_t v = jexvp9enclambda::kLambda2[q < 256 ? q : 255];
  return temporalLayer0 ? v >> 1 : v;
}

const uint32_t* JexVp9EncLambdaTable_(uint32_t table) {
  return jexvp9enclambda::kLambda[table < 4 ? table : 3].data();
}

const uint32_t* JexVp9EncLambda2Table_(void) { return jexvp9enclambda::kLambda2.data(); }

uint32_t JexVp9EncLambdaTableOf_(bool interFrame, uint32_t speedLevel, uint32_t temporalLayer) {
  if (!interFrame) return JEX_VP9_ENC_LAMBDA_KEY;
  if (speedLevel > 0) return JEX_VP9_ENC_LAMBDA_FAST;
  return temporalLayer == 0 ? JEX_VP9_ENC_LAMBDA_TL0 : JEX_VP9_ENC_LAMBDA_UPPER;
}

}
