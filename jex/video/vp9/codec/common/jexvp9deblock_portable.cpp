// The edge kernels' reference: one column (row) at a time, every output
// computed from the unfiltered pixels of its column.
#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"

namespace {

inline int Abs_(int v) { return v < 0 ? -v : v; }
inline int ClampSigned_(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

// The narrow filter over p1..q1, at step bytes between neighbours.
inline void Narrow_(uint8_t* s, int64_t step, uint8_t thresh, int q0, int q1, int p0, int p1) {
  // The comparison is strict, so a difference equal to thresh still counts as low variance and p1
  // and q1 may change too.
  bool hev = Abs_(p1 - p0) > thresh || Abs_(q1 - q0) > thresh;
  // Moving 0..255 to -128..127 makes each clamp below stop at a valid pixel value; adding 128
  // moves the result back.
  int ps1 = p1 - 128, ps0 = p0 - 128, qs0 = q0 - 128, qs1 = q1 - 128;
  int filter = hev ? ClampSigned_(ps1 - qs1) : 0;
  filter = ClampSigned_(filter + 3 * (qs0 - ps0));
  // With p1 = p0 = 100, q0 = q1 = 108 and low variance, filter is 24 and both shifts give 3, so p0
  // becomes 103 and q0 105; outer is 2, giving p1 102 and q1 106. The unequal offsets matter at
  // filter 4, where only q0 moves.
  int filter1 = ClampSigned_(filter + 4) >> 3;
  int filter2 = ClampSigned_(filter + 3) >> 3;
  s[0] = (uint8_t)(ClampSigned_(qs0 - filter1) + 128);
  s[-step] = (uint8_t)(ClampSigned_(ps0 + filter2) + 128);
  if (!hev) {
    int outer = (filter1 + 1) >> 1;
    s[step] = (uint8_t)(ClampSigned_(qs1 - outer) + 128);
    s[-2 * step] = (uint8_t)(ClampSigned_(ps1 + outer) + 128);
  }
}

// The wide filter over x[0..2h-1] (p(h-1) .. q(h-1)), writing outputs 1 ..
// 2h-2: each is the rounded mean of the 2h-1 taps around it (clamped to the
// ends) plus itself once more, kept as a running sum.
inline void Wide_(uint8_t* s, int64_t step, const int* x, int h, int shift) {
  int last = 2 * h - 1;
  auto at = [&](int k) { return x[k < 0 ? 0 : (k > last ? last : k)]; };
  // Half the divisor, for rounding. The weights add up to 1 << shift: 7 + 1 = 8 for h 4, 15 + 1 =
  // 16 for h 8.
  int sum = 1 << (shift - 1);
  // For h 4 this covers k = -2..4, so p3 counts three times and the first output is (3*p3 + 2*p2 +
  // p1 + p0 + q0 + 4) >> 3.
  for (int k = 1 - (h - 1); k <= 1 + (h - 1); ++k) sum += at(k);
  sum += x[1];
  for (int i = 1; i <= last - 1; ++i) {
    s[(i - h) * step] = (uint8_t)(sum >> shift);
    // Slides the window one tap on and moves the extra weight from x[i] to x[i + 1]. It reads x,
    // never s, because s already holds filtered pixels.
    sum += at(i + h) + x[i + 1] - at(i - (h - 1)) - x[i];
  }
}

inline void FilterOne_(uint8_t* s, int64_t step, uint8_t limit, uint8_t blimit, uint8_t thresh,
                       int32_t filterSizeCode, bool row) {
  int p3 = s[-4 * step], p2 = s[-3 * step], p1 = s[-2 * step], p0 = s[-step];
  int q0 = s[0], q1 = s[step], q2 = s[2 * step], q3 = s[3 * step];
  // Differences equal to a limit still pass. A plain step of 8 across the edge scores 8 * 2 + 8 /
  // 2 = 20, so blimit 20 filters it and 19 leaves it alone.
  if (Abs_(p3 - p2) > limit || Abs_(p2 - p1) > limit || Abs_(p1 - p0) > limit ||
      Abs_(q1 - q0) > limit || Abs_(q2 - q1) > limit || Abs_(q3 - q2) > limit ||
      Abs_(p0 - q0) * 2 + Abs_(p1 - q1) / 2 > blimit)
    return;
  bool flat = Abs_(p1 - p0) <= 1 && Abs_(q1 - q0) <= 1 && Abs_(p2 - p0) <= 1 &&
              Abs_(q2 - q0) <= 1 && Abs_(p3 - p0) <= 1 && Abs_(q3 - q0) <= 1;
  if (filterSizeCode == 1 || !flat) {
    if (row)
      JexVp9DeblockNarrowFilterRow_(s, thresh, (uint8_t)q0, (uint8_t)q1, (uint8_t)p0, (uint8_t)p1);
    else
      JexVp9DeblockNarrowFilterColumn_(s, step, thresh, (uint8_t)q0, (uint8_t)q1, (uint8_t)p0,
                                       (uint8_t)p1);
    return;
  }
  // The outer pixels are read only past this test, so other codes and columns that are not flat
  // need just four pixels on each side.
  if (filterSizeCode == 3) {
    int x[16];
    for (int k = 0; k < 16; ++k) x[k] = s[(k - 8) * step];
    bool flat2 = true;
    // x[7 - k] runs over p4..p7 and x[8 + k] over q4..q7.
    for (int k = 4; k < 8; ++k)
      flat2 = flat2 && Abs_(x[7 - k] - p0) <= 1 && Abs_(x[8 + k] - q0) <= 1;
    if (flat2) {
      Wide_(s, step, x, 8, 4);
      return;
    }
  }
  // Reached by flat columns of code 3 that fail the outer test, and by flat columns of every code
  // other than 1 and 3.
  const int x[8] = {p3, p2, p1, p0, q0, q1, q2, q3};
  Wide_(s, step, x, 4, 3);
}

}  // namespace

void JexVp9DeblockNarrowFilterColumn_(uint8_t* q0Pixel, int64_t stride, uint8_t thresh, uint8_t q0,
                                      uint8_t q1, uint8_t p0, uint8_t p1) {
  Narrow_(q0Pixel, stride, thresh, q0, q1, p0, p1);
}

void JexVp9DeblockNarrowFilterRow_(uint8_t* q0Pixel, uint8_t thresh, uint8_t q0, uint8_t q1,
                                   uint8_t p0, uint8_t p1) {
  Narrow_(q0Pixel, 1, thresh, q0, q1, p0, p1);
}

void JexVp9DeblockHorizontalEdgeColumn_(uint8_t* q0Pixel, int64_t stride, uint8_t limit,
                                        uint8_t blimit, uint8_t thresh, int32_t filterSizeCode) {
  FilterOne_(q0Pixel, stride, limit, blimit, thresh, filterSizeCode, false);
}

void JexVp9DeblockVerticalEdgeRow_(uint8_t* q0Pixel, uint8_t limit, uint8_t blimit, uint8_t thresh,
                                   int32_t filterSizeCode) {
  FilterOne_(q0Pixel, 1, limit, blimit, thresh, filterSizeCode, true);
}

void JexVp9DeblockHorizontalEdgePortable_(JEX_VP9_DEBLOCK_EDGE_ARGS) {
  for (uint32_t i = 0; i < count; ++i) {
    bool second = count == 16 && i >= 8;
    // stride widens to int64_t here, which keeps the negative offsets to the p side signed.
    JexVp9DeblockHorizontalEdgeColumn_(pixels + i, stride, second ? limit1 : limit0,
                                       second ? blimit1 : blimit0, second ? thresh1 : thresh0,
                                       filterSizeCode);
  }
}

void JexVp9DeblockVerticalEdgePortable_(JEX_VP9_DEBLOCK_EDGE_ARGS) {
  for (uint32_t i = 0; i < count; ++i) {
    bool second = count == 16 && i >= 8;
    JexVp9DeblockVerticalEdgeRow_(pixels + (JexSizeT)i * stride, second ? limit1 : limit0,
                                  second ? blimit1 : blimit0, second ? thresh1 : thresh0,
                                  filterSizeCode);
  }
}

void JexVp9DeblockHorizontalEdgeDual8Portable_(JEX_VP9_DEBLOCK_DUAL8_ARGS) {
  // Each column touches only its own pixels, so alternating between the planes does not affect the
  // result.
  for (int i = 0; i < 8; ++i) {
    JexVp9DeblockHorizontalEdgeColumn_(pixels0 + i, stride, limit, blimit, thresh, filterSizeCode);
    JexVp9DeblockHorizontalEdgeColumn_(pixels1 + i, stride, limit, blimit, thresh, filterSizeCode);
  }
}

void JexVp9DeblockVerticalEdgeDual8Portable_(JEX_VP9_DEBLOCK_DUAL8_ARGS) {
  for (int i = 0; i < 8; ++i) {
    JexVp9DeblockVerticalEdgeRow_(pixels0 + (JexSizeT)i * stride, limit, blimit, thresh,
                                  filterSizeCode);
    JexVp9DeblockVerticalEdgeRow_(pixels1 + (JexSizeT)i * stride, limit, blimit, thresh,
                                  filterSizeCode);
  }
}
