// The intra predictors in 128-bit registers, written out for each size
// 4 .. 32: the edge pixels a mode reads form one byte line in registers
// (with the default values of missing edges), its 2-tap and 3-tap filters
// are formed sixteen bytes at a time, and every row of the block is a
// window of a filtered line at a constant offset, so nothing goes through
// memory.
#include <string.h>
#include <tmmintrin.h>

#include <utility>

#include "jex/video/vp9/codec/common/jexvp9intra_impl.h"

namespace {

// Predicts the directional modes by laying the edge pixels into a Line_, running Filters_ over it
// and storing each row as a window that slides along the result; DC and TM work on the edge
// registers directly. The bool overloads pick the template instance for n and return false for
// other sizes, and the exported kernel then calls its portable counterpart. Multi_ runs the ten
// modes on one 4x4 block and scores them against the source. Window offsets are compile-time
// constants because the byte shifts take immediate counts, so a change to a line's layout must be
// matched wherever windows are read from it.
inline uint8_t* Row_(uint8_t* dst, uint32_t stride, uint32_t r) {
  return dst + (JexSizeT)r * stride;
}

// The block sizes 4 .. 32 are written out at compile time: edges, filtered
// arrays and rows stay in registers, each row a byte window of a "line" of
// registers at a constant offset.

template <int... I, typename F>
inline void Unroll_(std::integer_sequence<int, I...>, F f) {
  (f(std::integral_constant<int, I>()), ...);
}
// f receives each index as an integral_constant, so the index can serve as a template argument
// inside the lambda, as in StoreWindow_<N, r>.
template <int Count, typename F>
inline void Unroll_(F f) {
  Unroll_(std::make_integer_sequence<int, Count>(), f);
}

// A byte string in consecutive registers, zero past what was put in, with
// one spare register so that every window of 16 bytes can be read.
template <int Bytes>
struct Line_ {
  static constexpr int kRegs = (Bytes + 15) / 16 + 1;
  __m128i v[kRegs];
  // Put merges with OR, so the registers must start at zero and no byte may be put twice;
  // overlapping puts would mix their bits.
  Line_() {
    for (__m128i& r : v) r = _mm_setzero_si128();
  }
  // Bytes Pos .. Pos + Len - 1 from the first Len bytes of y (Len <= 16).
  template <int Pos, int Len>
  void Put(__m128i y) {
    static_assert(Pos + Len <= 16 * kRegs && Len <= 16, "outside the line");
    constexpr int i = Pos / 16, s = Pos % 16;
    if constexpr (Len < 16) {
      // The sixteen entries not listed are zero, so a load at 16 - Len yields Len bytes of 255
      // followed by zeros. Len = 4 loads from entry 12.
      alignas(16) static constexpr uint8_t kMask[32] = {255, 255, 255, 255, 255, 255, 255, 255,
                                                        255, 255, 255, 255, 255, 255, 255, 255};
      y = _mm_and_si128(y, _mm_loadu_si128((const __m128i*)(kMask + 16 - Len)));
    }
    if constexpr (s == 0) {
      v[i] = _mm_or_si128(v[i], y);
    } else {
      v[i] = _mm_or_si128(v[i], _mm_slli_si128(y, s));
      // The bytes that do not fit register i go to the next one: with s = 12 and Len = 16, four
      // bytes land in v[i] and twelve in v[i + 1].
      if constexpr (s + Len > 16) v[i + 1] = _mm_or_si128(v[i + 1], _mm_srli_si128(y, 16 - s));
    }
  }
  // Bytes Off .. Off + 15.
  template <int Off>
  __m128i At() const {
    // An unaligned window joins two registers, so the register after the first must exist.
    static_assert(Off / 16 + 1 < kRegs || Off % 16 == 0, "outside the line");
    constexpr int i = Off / 16, s = Off % 16;
    if constexpr (s == 0)
      return v[i];
    else
      return _mm_alignr_epi8(v[i + 1], v[i], s);
  }
};

// Round2(a + 2b + c, 2) of bytes: the rounded-up mean of b and the
// rounded-down mean of a and c.
inline __m128i Avg3v_(__m128i a, __m128i b, __m128i c) {
  // _mm_avg_epu8 rounds up, so 1 is taken off where a + c is odd. Without that, a = 0, b = 0, c =
  // 1 would give 1, while (0 + 0 + 1 + 2) >> 2 is 0.
  __m128i ac =
      _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(ac, b);
}

// The two- and three-tap filters of line e: f2[k] = Round2(e[k] + e[k+1],
// 1), f3[k] = Round2(e[k] + 2e[k+1] + e[k+2], 2).
template <int Bytes>
void Filters_(const Line_<Bytes>& e, Line_<Bytes>* f2, Line_<Bytes>* f3) {
  // The last register is skipped because At needs a register after the one it starts in; that
  // register of f2 and f3 stays zero.
  Unroll_<Line_<Bytes>::kRegs - 1>([&](auto i) {
    constexpr int o = 16 * decltype(i)::value;
    __m128i a = e.v[i], b = e.template At<o + 1>(), c = e.template At<o + 2>();
    // D45 and D135 use only the 3-tap filter and pass null for f2.
    if (f2 != nullptr) f2->v[i] = _mm_avg_epu8(a, b);
    f3->v[i] = Avg3v_(a, b, c);
  });
}

// Writes exactly N bytes, so pixels to the right of a small block and the next row of a packed 4x4
// block are left alone.
template <int N>
inline void StoreN_(uint8_t* d, __m128i v) {
  if constexpr (N == 4) {
    int32_t w = _mm_cvtsi128_si32(v);
    memcpy(d, &w, 4);
  } else if constexpr (N == 8) {
    _mm_storel_epi64((__m128i*)d, v);
  } else {
    _mm_storeu_si128((__m128i*)d, v);
  }
}

// Reads exactly N bytes and clears the rest of the register. Dc_ depends on those zeros when it
// sums whole registers.
template <int N>
inline __m128i LoadN_(const uint8_t* p) {
  if constexpr (N == 4) {
    int32_t w;
    memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
  } else if constexpr (N == 8) {
    return _mm_loadl_epi64((const __m128i*)p);
  } else {
    return _mm_loadu_si128((const __m128i*)p);
  }
}

// Row r of an N x N block: bytes Off .. Off + N - 1 of line l.
template <int N, int Off, int Bytes>
inline void StoreWindow_(uint8_t* d, const Line_<Bytes>& l) {
  // A 32-pixel row is stored as two 16-byte windows, the second 16 bytes further along the line.
  StoreN_ < N<16 ? N : 16>(d, l.template At<Off>());
  if constexpr (N == 32) StoreN_<16>(d + 16, l.template At<Off + 16>());
}

// The row above (A(0 .. N-1), 127 when missing) in N / 16 registers, or
// one for N < 16.
template <int N>
struct Above_ {
  static constexpr int kRegs = N < 16 ? 1 : N / 16;
  __m128i v[kRegs];
  // For N < 16 a loaded row has zeros past pixel N-1, but a missing row has 127 in all sixteen
  // bytes, so code that puts it into a line must limit the length to N.
  explicit Above_(const uint8_t* above) {
    for (int k = 0; k < kRegs; ++k)
      v[k] = above != nullptr ? LoadN_ < N < 16 ? N : 16 > (above + 16 * k) : _mm_set1_epi8(127);
  }
};

// The left column L(0 .. N-1), 129 when missing, or reversed
// (L(N-1) first), in registers like Above_, gathered eight bytes at a time.
template <int N>
struct Left_ {
  static constexpr int kRegs = N < 16 ? 1 : N / 16;
  __m128i v[kRegs];
  Left_(const uint8_t* left, uint32_t stride, bool reversed) {
    // As in Above_, the default fills whole registers, also for N < 16.
    if (left == nullptr) {
      for (__m128i& r : v) r = _mm_set1_epi8((char)129);
      return;
    }
    if (stride == 1) {
      // A contiguous column: vector loads, reversed by a byte shuffle.
      const __m128i back = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
      for (int k = 0; k < kRegs; ++k) {
        if (!reversed) {
          v[k] = LoadN_ < N < 16 ? N : 16 > (left + 16 * k);
        } else if constexpr (N < 16) {
          // The shuffle leaves the N reversed pixels at the top of the register, and the shift
          // brings them down to byte 0. For N = 4 they move from bytes 12 .. 15 to 0 .. 3.
          v[k] = _mm_srli_si128(_mm_shuffle_epi8(LoadN_<N>(left), back), 16 - N);
        } else {
          // Reversing also swaps the registers: for N = 32, register 0 loads from left + 16 and
          // becomes L(31) .. L(16).
          v[k] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(left + N - 16 * (k + 1))), back);
        }
      }
      return;
    }
    // Each 64-bit group takes eight pixels; a 4-pixel column is one group of four, with the upper
    // bytes zero.
    constexpr int kGroups = N < 8 ? 1 : N / 8, kPer = N < 8 ? N : 8;
    uint64_t g[kGroups];
    for (int k = 0; k < kGroups; ++k) {
      uint64_t x = 0;
      for (int b = 0; b < kPer; ++b) {
        int i = 8 * k + b;
        if (reversed) i = N - 1 - i;
        // Pixel b of the group goes to byte b counted from the low end, which is the byte order of
        // the register.
        x |= (uint64_t)left[(JexSizeT)i * stride] << (8 * b);
      }
      g[k] = x;
    }
    if constexpr (N <= 8) {
      v[0] = _mm_cvtsi64_si128((long long)g[0]);
    } else {
      for (int k = 0; k < kRegs; ++k)
        v[k] = _mm_set_epi64x((long long)g[2 * k + 1], (long long)g[2 * k]);
    }
  }
};

// The same rule as Edges_::A(-1) in the portable kernels; above[-1] is touched only when both
// edges exist.
inline uint8_t Corner_(const uint8_t* above, const uint8_t* left) {
  if (above == nullptr) return 127;
  return left != nullptr ? above[-1] : 129;
}

template <int N>
void FillN_(uint8_t* dst, uint32_t stride, uint8_t value) {
  __m128i v = _mm_set1_epi8((char)value);
  for (int r = 0; r < N; ++r) {
    StoreN_ < N<16 ? N : 16>(Row_(dst, stride, r), v);
    if constexpr (N == 32) StoreN_<16>(Row_(dst, stride, r) + 16, v);
  }
}

template <int N>
void Dc_(uint8_t* dst, uint32_t stride, const uint8_t* above, const uint8_t* left,
         uint32_t leftStride) {
  if (above == nullptr && left == nullptr) {
    FillN_<N>(dst, stride, 128);
    return;
  }
  __m128i sum = _mm_setzero_si128();
  // log2(N), the right divisor for one edge. The second edge adds 1 further down.
  int shift = __builtin_ctz(N);
  if (above != nullptr) {
    Above_<N> a(above);
    // A difference against zero adds up the eight bytes of each register half, leaving two partial
    // sums in the 64-bit lanes.
    for (__m128i x : a.v) sum = _mm_add_epi64(sum, _mm_sad_epu8(x, _mm_setzero_si128()));
  }
  if (left != nullptr) {
    Left_<N> l(left, leftStride, false);
    for (__m128i x : l.v) sum = _mm_add_epi64(sum, _mm_sad_epu8(x, _mm_setzero_si128()));
  }
  if (above != nullptr && left != nullptr) ++shift;
  // Joins the two partial sums. At most 64 pixels of 255 are added, 16320 in all.
  uint32_t total = (uint32_t)(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
  FillN_<N>(dst, stride, (uint8_t)((total + (1u << (shift - 1))) >> shift));
}

template <int N>
void Tm_(uint8_t* dst, uint32_t stride, const uint8_t* above, const uint8_t* left,
         uint32_t leftStride) {
  // A shortcut for what the general path would give: 129 + 127 - 127.
  if (above == nullptr && left == nullptr) {
    FillN_<N>(dst, stride, 129);
    return;
  }
  Above_<N> a(above);
  Left_<N> l(left, leftStride, false);
  const __m128i zero = _mm_setzero_si128(), corner = _mm_set1_epi16(Corner_(above, left));
  constexpr int kHalves = N < 16 ? 1 : N / 8;
  __m128i d[kHalves];  // A(j) - A(-1) in 16-bit lanes
  for (int k = 0; k < kHalves; ++k) {
    __m128i x = a.v[k / 2];
    // Even k widens the low eight pixels of a register and odd k the high eight, so N = 32 fills
    // four registers of differences.
    d[k] = _mm_sub_epi16(k & 1 ? _mm_unpackhi_epi8(x, zero) : _mm_unpacklo_epi8(x, zero), corner);
  }
  // L(i) in every 16-bit lane: byte i of the left register, zero above it.
  __m128i pick = _mm_set1_epi16((short)0x8000);
  // Each lane of pick holds selector i in its low byte and 0x80 in its high byte, which makes the
  // shuffle write zero there. Adding 1 per row steps to the next left pixel and leaves the high
  // byte alone.
  const __m128i one = _mm_set1_epi16(1);
  for (int i = 0; i < N; ++i) {
    // Row 16 begins the second register of the left column, so the selector goes back to byte 0.
    if (N == 32 && i == 16) pick = _mm_set1_epi16((short)0x8000);
    __m128i li = _mm_shuffle_epi8(l.v[i / 16], pick);
    pick = _mm_add_epi16(pick, one);
    uint8_t* row = Row_(dst, stride, i);
    if constexpr (N < 16) {
      // The sums lie between -255 and 510, so they fit 16-bit lanes, and the unsigned pack clamps
      // them to 0 .. 255.
      __m128i s = _mm_add_epi16(d[0], li);
      StoreN_<N>(row, _mm_packus_epi16(s, s));
    } else {
      // Each pass packs two halves into sixteen pixels: k = 0 writes at row and k = 2 at row + 16.
      for (int k = 0; k < kHalves; k += 2)
        StoreN_<16>(row + 8 * k,
                    _mm_packus_epi16(_mm_add_epi16(d[k], li), _mm_add_epi16(d[k + 1], li)));
    }
  }
}

// The row above extended by its last pixel: the line of D45 and D63.
template <int N>
Line_<2 * N + 16> AboveExtended_(const uint8_t* above) {
  Line_<2 * N + 16> e;
  Above_<N> a(above);
  Unroll_<Above_<N>::kRegs>([&](auto k) { e.template Put < 16 * k, N<16 ? N : 16>(a.v[k]); });
  __m128i last = _mm_set1_epi8((char)(above != nullptr ? above[N - 1] : 127));
  // Starts right after the N pixels, so nothing is put twice. The extension must reach at least
  // e[2N], which the last pixel of D45 reads through f3[2N-2].
  Unroll_<(N + 16) / 16 + 1>([&](auto k) { e.template Put<N + 16 * k, 16>(last); });
  return e;
}

template <int N>
void D45_(uint8_t* dst, uint32_t stride, const uint8_t* above) {
  Line_<2 *N + 16> e = AboveExtended_<N>(above), f3;
  Filters_(e, (Line_<2 * N + 16>*)nullptr, &f3);
  // Row r starts at f3[r]. For N = 4 and above 10 20 30 40, f3 begins 20 30 38 40 40 40 40, so row
  // 1 is 30 38 40 40.
  Unroll_<N>([&](auto r) { StoreWindow_<N, r>(Row_(dst, stride, r), f3); });
}

template <int N>
void D63_(uint8_t* dst, uint32_t stride, const uint8_t* above) {
  Line_<2 *N + 16> e = AboveExtended_<N>(above), f2, f3;
  Filters_(e, &f2, &f3);
  // The window moves one byte every two rows: rows 4 and 5 both start at 2, one in f2 and the
  // other in f3.
  Unroll_<N>([&](auto r) {
    if constexpr (r & 1)
      StoreWindow_<N, r / 2>(Row_(dst, stride, r), f3);
    else
      StoreWindow_<N, r / 2>(Row_(dst, stride, r), f2);
  });
}

// L(N-1) .. L(0), A(-1), A(0) .. A(count - 1): the line of D135 and D153.
template <int N, int Count>
Line_<2 * N + 16> Around_(const uint8_t* above, const uint8_t* left, uint32_t leftStride) {
  Line_<2 * N + 16> e;
  Left_<N> l(left, leftStride, true);
  Unroll_<Left_<N>::kRegs>([&](auto k) { e.template Put < 16 * k, N<16 ? N : 16>(l.v[k]); });
  // The corner sits at byte N, between L(0) at N-1 and A(0) at N+1. The windows of D135 and D153
  // count from this position.
  e.template Put<N, 1>(_mm_cvtsi32_si128(Corner_(above, left)));
  Above_<N> a(above);
  Unroll_<Above_<N>::kRegs>([&](auto k) {
    // Cuts the last register to what Count asks for: N = 32 with Count = 31 puts 16 and then 15
    // pixels.
    constexpr int from = 16 * k, len = Count - from < 16 ? Count - from : 16;
    if constexpr (len > 0) e.template Put<N + 1 + from, len>(a.v[k]);
  });
  return e;
}

template <int N>
void D135_(uint8_t* dst, uint32_t stride, const uint8_t* above, const uint8_t* left,
           uint32_t leftStride) {
  Line_<2 *N + 16> e = Around_<N, N>(above, left, leftStride), f3;
  Filters_(e, (Line_<2 * N + 16>*)nullptr, &f3);
  // f3[N-1] is the filter over L(0), the corner and A(0), the top left pixel. Each row down starts
  // one byte earlier, until row N-1 starts at f3[0], over L(N-1), L(N-2) and L(N-3).
  Unroll_<N>([&](auto r) { StoreWindow_<N, N - 1 - r>(Row_(dst, stride, r), f3); });
}

template <int N>
void D153_(uint8_t* dst, uint32_t stride, const uint8_t* above, const uint8_t* left,
           uint32_t leftStride) {
  // Only N-1 pixels of the row above are needed, as the top right pixel filters up to A(N-2).
  Line_<2 *N + 16> e = Around_<N, N - 1>(above, left, leftStride), f2, f3;
  Filters_(e, &f2, &f3);
  // (F2[m], F3[m]) for m = 0 .. N-1, then F3[N] .. F3[2N-3]; row r starts at
  // pair N - 1 - r.
  Line_<3 * N + 16> p;
  Unroll_<(N + 15) / 16>([&](auto k) {
    __m128i lo = _mm_unpacklo_epi8(f2.v[k], f3.v[k]), hi = _mm_unpackhi_epi8(f2.v[k], f3.v[k]);
    // For N = 4 only four of the eight pairs belong to the line. The others must be masked off,
    // because the F3 tail is merged into those bytes below.
    constexpr int len = 2 * N < 16 ? 2 * N : 16;
    p.template Put<32 * k, len>(lo);
    if constexpr (N >= 16) p.template Put<32 * k + 16, 16>(hi);
  });
  Unroll_<(N - 2 + 15) / 16>([&](auto k) {
    constexpr int from = 16 * k, len = N - 2 - from < 16 ? N - 2 - from : 16;
    // Past the top left pair, row 0 goes on with 3-tap values alone, so the tail is not
    // interleaved.
    p.template Put<2 * N + from, len>(f3.template At<N + from>());
  });
  // A pair is two bytes, so each row down starts two bytes earlier: for N = 4 the rows start at 6,
  // 4, 2 and 0.
  Unroll_<N>([&](auto r) { StoreWindow_<N, 2 * (N - 1 - r)>(Row_(dst, stride, r), p); });
}

template <int N>
void D117_(uint8_t* dst, uint32_t stride, const uint8_t* above, const uint8_t* left,
           uint32_t leftStride) {
  // L(N-2) .. L(0), A(-1), A(0) .. A(N-1).
  Line_<2 * N + 16> e, f2, f3;
  Line_<N + 16> reversed;
  Left_<N> l(left, leftStride, true);
  Unroll_<Left_<N>::kRegs>([&](auto k) { reversed.template Put < 16 * k, N<16 ? N : 16>(l.v[k]); });
  // Copying from byte 1 of the reversed column drops L(N-1), which this mode does not read.
  Unroll_<(N - 1 + 15) / 16>([&](auto k) {
    constexpr int from = 16 * k, len = N - 1 - from < 16 ? N - 1 - from : 16;
    e.template Put<from, len>(reversed.template At<1 + from>());
  });
  // With L(N-1) dropped, the corner is at byte N-1, one place lower than in Around_.
  e.template Put<N - 1, 1>(_mm_cvtsi32_si128(Corner_(above, left)));
  Above_<N> a(above);
  Unroll_<Above_<N>::kRegs>([&](auto k) { e.template Put < N + 16 * k, N<16 ? N : 16>(a.v[k]); });
  Filters_(e, &f2, &f3);
  // Even rows are windows of F3[1], F3[3] .. F3[N-3] and F2[N-1 ..]; odd
  // rows of F3[0], F3[2] .. F3[N-4] and F3[N-2 ..].
  constexpr int m = N / 2 - 1;
  // Both index tables gather eight bytes of alternate position into the low half; the -1 entries
  // give zeros.
  const __m128i oddIndex = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i evenIndex =
      _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  Line_<2 * N> even, odd;
  if constexpr (m > 0) {
    // The two halves join to F3[1], F3[3] .. F3[31], of which the first m are kept. For N = 32, m
    // is 15 and the last one is F3[29].
    even.template Put<0, m>(_mm_unpacklo_epi64(_mm_shuffle_epi8(f3.v[0], oddIndex),
                                               _mm_shuffle_epi8(f3.v[1], oddIndex)));
    odd.template Put<0, m>(_mm_unpacklo_epi64(_mm_shuffle_epi8(f3.v[0], evenIndex),
                                              _mm_shuffle_epi8(f3.v[1], evenIndex)));
  }
  Unroll_<(N + 15) / 16>([&](auto k) {
    constexpr int from = 16 * k, len = N < 16 ? N : 16;
    // The values of row 0 begin at byte m of even, and those of row 1 at byte m of odd, right
    // behind the column-0 values of the later rows.
    even.template Put<m + from, len>(f2.template At<N - 1 + from>());
    odd.template Put<m + from, len>(f3.template At<N - 2 + from>());
  });
  Unroll_<N>([&](auto r) {
    // Two rows down starts one byte earlier. For N = 8, m is 3 and row 4 starts at even[1] =
    // F3[3], the filter over L(3), L(2) and L(1).
    if constexpr (r & 1)
      StoreWindow_<N, m - r / 2>(Row_(dst, stride, r), odd);
    else
      StoreWindow_<N, m - r / 2>(Row_(dst, stride, r), even);
  });
}

template <int N>
void D207_(uint8_t* dst, uint32_t stride, const uint8_t* left, uint32_t leftStride) {
  // Must come before the last pixel is read from left below.
  if (left == nullptr) {
    FillN_<N>(dst, stride, 129);
    return;
  }
  // The left column extended by its last pixel; row r starts at pair r of
  // (F2[m], F3[m]).
  Line_<2 * N + 16> e, f2, f3;
  Left_<N> l(left, leftStride, false);
  Unroll_<Left_<N>::kRegs>([&](auto k) { e.template Put < 16 * k, N<16 ? N : 16>(l.v[k]); });
  __m128i last = _mm_set1_epi8((char)left[(JexSizeT)(N - 1) * leftStride]);
  // Past the end of the column both filters see only copies of the last pixel, so row N-1 comes
  // out constant.
  Unroll_<(N + 16) / 16 + 1>([&](auto k) { e.template Put<N + 16 * k, 16>(last); });
  Filters_(e, &f2, &f3);
  Line_<4 * N> p;
  Unroll_<(2 * N + 15) / 16>([&](auto k) {
    p.template Put<32 * k, 16>(_mm_unpacklo_epi8(f2.v[k], f3.v[k]));
    if constexpr (2 * N >= 16) p.template Put<32 * k + 16, 16>(_mm_unpackhi_epi8(f2.v[k], f3.v[k]));
  });
  // Each row down starts one pair later: for N = 4 the rows start at bytes 0, 2, 4 and 6.
  Unroll_<N>([&](auto r) { StoreWindow_<N, 2 * r>(Row_(dst, stride, r), p); });
}

// Runs kernel K<N> for n = 4, 8, 16, 32; false for other sizes.
#define JEX_BY_SIZE_(K, ...) \
  switch (n) {               \
    case 4:                  \
      K<4>(__VA_ARGS__);     \
      return true;           \
    case 8:                  \
      K<8>(__VA_ARGS__);     \
      return true;           \
    case 16:                 \
      K<16>(__VA_ARGS__);    \
      return true;           \
    case 32:                 \
      K<32>(__VA_ARGS__);    \
      return true;           \
    default:                 \
      return false;          \
  }

// This overload and the template share a name, but K<4> and the like can only mean the template,
// so the call does not recurse.
bool Dc_(JEX_VP9_INTRA_ARGS) { JEX_BY_SIZE_(Dc_, dst, dstStride, above, left, leftStride) }
bool Tm_(JEX_VP9_INTRA_ARGS) { JEX_BY_SIZE_(Tm_, dst, dstStride, above, left, leftStride) }
bool D45_(JEX_VP9_INTRA_ABOVE_ARGS) { JEX_BY_SIZE_(D45_, dst, dstStride, above) }
bool D63_(JEX_VP9_INTRA_ABOVE_ARGS) { JEX_BY_SIZE_(D63_, dst, dstStride, above) }
bool D135_(JEX_VP9_INTRA_ARGS) { JEX_BY_SIZE_(D135_, dst, dstStride, above, left, leftStride) }
bool D153_(JEX_VP9_INTRA_ARGS) { JEX_BY_SIZE_(D153_, dst, dstStride, above, left, leftStride) }
bool D117_(JEX_VP9_INTRA_ARGS) { JEX_BY_SIZE_(D117_, dst, dstStride, above, left, leftStride) }
bool D207_(JEX_VP9_INTRA_LEFT_ARGS) { JEX_BY_SIZE_(D207_, dst, dstStride, left, leftStride) }
#undef JEX_BY_SIZE_

}  // namespace

// A false return means that nothing was written to dst, so the portable kernel does the whole
// block. The wrappers for the other modes that take n follow the same pattern.
void JexVp9IntraGetPredDCSsse3_(JEX_VP9_INTRA_ARGS) {
  if (!Dc_(dst, dstStride, n, above, left, leftStride))
    JexVp9IntraGetPredDCPortable_(dst, dstStride, n, above, left, leftStride);
}

void JexVp9IntraGetPredTMSsse3_(JEX_VP9_INTRA_ARGS) {
  if (!Tm_(dst, dstStride, n, above, left, leftStride))
    JexVp9IntraGetPredTMPortable_(dst, dstStride, n, above, left, leftStride);
}

void JexVp9IntraGetPredD45Ssse3_(JEX_VP9_INTRA_ABOVE_ARGS) {
  if (!D45_(dst, dstStride, n, above)) JexVp9IntraGetPredD45Portable_(dst, dstStride, n, above);
}

void JexVp9IntraGetPredD63Ssse3_(JEX_VP9_INTRA_ABOVE_ARGS) {
  if (!D63_(dst, dstStride, n, above)) JexVp9IntraGetPredD63Portable_(dst, dstStride, n, above);
}

void JexVp9IntraGetPredD135Ssse3_(JEX_VP9_INTRA_ARGS) {
  if (!D135_(dst, dstStride, n, above, left, leftStride))
    JexVp9IntraGetPredD135Portable_(dst, dstStride, n, above, left, leftStride);
}

void JexVp9IntraGetPredD153Ssse3_(JEX_VP9_INTRA_ARGS) {
  if (!D153_(dst, dstStride, n, above, left, leftStride))
    JexVp9IntraGetPredD153Portable_(dst, dstStride, n, above, left, leftStride);
}

// Loads eight bytes from above without a null test, so the caller must have the whole above-right
// row.
void JexVp9IntraGetPredD45_4x4_ARSsse3_(JEX_VP9_INTRA_AR_ARGS) {
  // A(0 .. 7), zero beyond; F3[6] is A(7) itself.
  __m128i e = _mm_loadl_epi64((const __m128i*)above), e1 = _mm_srli_si128(e, 1);
  __m128i f3 = Avg3v_(e, e1, _mm_srli_si128(e, 2));
  // f3[6] was filtered with a zero shifted in after A(7). This mask replaces it with byte 6 of e1,
  // which is A(7).
  const __m128i six = _mm_setr_epi8(0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  f3 = _mm_or_si128(_mm_andnot_si128(six, f3), _mm_and_si128(six, e1));
  StoreN_<4>(Row_(dst, dstStride, 0), f3);
  StoreN_<4>(Row_(dst, dstStride, 1), _mm_srli_si128(f3, 1));
  StoreN_<4>(Row_(dst, dstStride, 2), _mm_srli_si128(f3, 2));
  // The last row uses f3[3] .. f3[6], so the bytes past 6, also filtered with zeros, are not
  // stored.
  StoreN_<4>(Row_(dst, dstStride, 3), _mm_srli_si128(f3, 3));
}

// Eight bytes are loaded from above, but the last value stored is f3[4], over A(4), A(5) and A(6),
// so A(7) does not reach the output.
void JexVp9IntraGetPredD63_4x4_ARSsse3_(JEX_VP9_INTRA_AR_ARGS) {
  // A(0 .. 6), zero beyond.
  __m128i e = _mm_and_si128(_mm_loadl_epi64((const __m128i*)above),
                            _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  __m128i e1 = _mm_srli_si128(e, 1);
  __m128i f2 = _mm_avg_epu8(e, e1), f3 = Avg3v_(e, e1, _mm_srli_si128(e, 2));
  StoreN_<4>(Row_(dst, dstStride, 0), f2);
  StoreN_<4>(Row_(dst, dstStride, 1), f3);
  // Rows 2 and 3 repeat rows 0 and 1 moved by one pixel.
  StoreN_<4>(Row_(dst, dstStride, 2), _mm_srli_si128(f2, 1));
  StoreN_<4>(Row_(dst, dstStride, 3), _mm_srli_si128(f3, 1));
}

void JexVp9IntraGetPredD117Ssse3_(JEX_VP9_INTRA_ARGS) {
  if (!D117_(dst, dstStride, n, above, left, leftStride))
    JexVp9IntraGetPredD117Portable_(dst, dstStride, n, above, left, leftStride);
}

void JexVp9IntraGetPredD207Ssse3_(JEX_VP9_INTRA_LEFT_ARGS) {
  if (!D207_(dst, dstStride, n, left, leftStride))
    JexVp9IntraGetPredD207Portable_(dst, dstStride, n, left, leftStride);
}

namespace {

// Writes the ten packed 4x4 blocks in mode order, 16 bytes apart, and then scores them. Both
// exported multi-prediction kernels end up here.
void Multi_(uint8_t* preds, uint32_t* sads, const uint8_t* src, uint32_t srcStride,
            const uint8_t* above, uint8_t aboveRight, const uint8_t* left, uint32_t leftStride) {
  // The above-right kernels do not accept a null row, so the flag counts only when the row above
  // exists; the plain forms supply the default 127.
  bool ar = aboveRight != 0 && above != nullptr;
  JexVp9IntraGetPredDCSsse3_(preds + 0, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredV_(preds + 16, 4, 4, above);
  JexVp9IntraGetPredH_(preds + 32, 4, 4, left, leftStride);
  if (ar)
    JexVp9IntraGetPredD45_4x4_ARSsse3_(preds + 48, 4, above);
  else
    JexVp9IntraGetPredD45Ssse3_(preds + 48, 4, 4, above);
  // Modes 4 to 7 go straight to the portable kernels here, not through the SSSE3 wrappers.
  JexVp9IntraGetPredD135Portable_(preds + 64, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredD117Portable_(preds + 80, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredD153Portable_(preds + 96, 4, 4, above, left, leftStride);
  JexVp9IntraGetPredD207Portable_(preds + 112, 4, 4, left, leftStride);
  if (ar)
    JexVp9IntraGetPredD63_4x4_ARSsse3_(preds + 128, 4, above);
  else
    JexVp9IntraGetPredD63Ssse3_(preds + 128, 4, 4, above);
  JexVp9IntraGetPredTMSsse3_(preds + 144, 4, 4, above, left, leftStride);
  // The source's four rows in one register, against each prediction.
  int32_t rows[4];
  // Copies four bytes per row, so no source pixel outside the block is read and src needs no
  // alignment.
  for (int r = 0; r < 4; ++r) memcpy(&rows[r], src + (JexSizeT)r * srcStride, 4);
  __m128i s = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
  for (int mode = 0; mode < 10; ++mode) {
    // A prediction is 16 contiguous bytes in row order, the same layout as s, so one instruction
    // compares the whole block.
    __m128i sad = _mm_sad_epu8(s, _mm_loadu_si128((const __m128i*)(preds + 16 * mode)));
    // Adds the sums of the upper two rows and the lower two rows; the total is at most 4080.
    sads[mode] = (uint32_t)(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
  }
}

}  // namespace

void JexVp9IntraGetMultiPredWithSad4x4Ssse3_(JEX_VP9_INTRA_MULTI_PRED_ARGS) {
  Multi_(preds, sads, src, srcStride, above, aboveRight, left, leftStride);
}

void JexVp9IntraGetMultiPredSad4x4Ssse3_(JEX_VP9_INTRA_MULTI_ARGS) {
  // Holds the ten predictions while they are scored; only sads reaches the caller.
  uint8_t preds[160];
  Multi_(preds, sads, src, srcStride, above, aboveRight, left, leftStride);
}
