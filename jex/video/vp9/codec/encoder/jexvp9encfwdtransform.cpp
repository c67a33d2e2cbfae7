/*
 * Turns a block's residual into quantised levels and a count of the nonzero ones: difference if
 * the input is pixels, a transform down the columns and then along the rows, then a division by
 * the step done as multiply and shift. Scalar transforms and quantisers are defined here, and the
 * combined kernels chain the public per-size functions, choosing them by size and transform type.
 * The quantiser tables are built from the DC and AC step lookups, and the scalar quantiser reads
 * them through a per-thread pointer. A coder therefore changes the AC rounding by setting that
 * pointer before the quantising calls it should affect, with no extra argument. Larger blocks pass
 * through the caller's scratch buffer, while the small fixed-size kernels keep their intermediates
 * on the stack.
 */
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform.h"

#include "jex/video/vp9/codec/common/jexvp9tables_gen.h"
#include "jex/video/vp9/codec/encoder/jexvp9encfwdtransform1d.h"

namespace {

using namespace jexvp9encfwd;

using Tx1D = void (*)(const int64_t*, int64_t*);

// A coefficient beyond 16 bits as the nearest one 16 bits hold (the SSE2
// forms' packing does the same).
inline int16_t Saturate16(int64_t v) {
  // Tested on the 64-bit value before the cast, because a cast alone would wrap: 32768 would
  // become -32768 instead of 32767.
  return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// The 1-D transforms are template arguments so that they inline into the
// passes. The sums run 64 bits wide: 32 bits hold them only for residuals
// up to about 1023 in magnitude (255 at 32x32), and these forms are exact
// for every 16-bit residual, the reference of the SSE2 forms beyond the
// 8-bit range too.
template <int N, Tx1D vertical, Tx1D horizontal, Scaling scaling>
void Transform2D(const int16_t* src, uint64_t srcStride, int16_t* dst, uint64_t dstStride) {
  int64_t m[N][N];  // m[v][h] after pass 1
  int64_t in[N], out[N];
  // The residual is scaled up for precision and the rounding shifts take it back. Apart from the
  // 1-D transforms' own gain, the net factor is 16/4 = 4 at 4x4, 4/2 = 2 at 8x8, 4/4 = 1 at 16x16
  // and 4/16 = 1/4 at 32x32.
  const int64_t scale = N == 4 ? 16 : 4;
  for (int h = 0; h < N; ++h) {
    for (int k = 0; k < N; ++k) in[k] = scale * src[k * srcStride + h];
    // A small bias on the first sample of the first column, applied after the scaling: a top-left
    // residual of 1 enters as 17, not 16. It can change the rounded coefficients, so the scalar
    // and SSE2 forms must both apply it to give the same results.
    if (N == 4 && h == 0 && src[0] != 0) in[0] += 1;
    vertical(in, out);
    for (int v = 0; v < N; ++v) {
      int64_t y = out[v];
      // The three roundings by 4 differ only on ties. For y = 2 and y = -2, the 16x16 DCT gives 0
      // and -1, the 16x16 hybrids give 0 and 0, and 32x32 gives 1 and -1. They are not
      // interchangeable, and 4x4 and 8x8 do not round here at all.
      if (scaling == k16x16Dct) y = (y + 1) >> 2;
      else if (scaling == k16x16Hybrid) y = (y + 1 + (y < 0)) >> 2;
      else if (scaling == k32x32) y = y > 0 ? (y + 2) >> 2 : (y + 1) >> 2;
      m[v][h] = y;
    }
  }
  // Pass 2 takes one row of vertical frequency v at a time and overwrites it with its result,
  // which works because the 1-D transform writes to out and not to the row it reads.
  for (int v = 0; v < N; ++v) {
    horizontal(m[v], out);
    for (int h = 0; h < N; ++h) {
      int64_t z = out[h];
      // Again the ties decide the form: 4x4 takes z = -2 to -1 but z = 2 to 0, 8x8 truncates
      // towards zero (-3 to -1, 3 to 1), and 32x32 takes both 2 and -2 to 0. The 16x16 sizes have
      // already had their whole shift in pass 1.
      if (scaling == k4x4) z = (z + 1) >> 2;
      else if (scaling == k8x8) z = z < 0 ? (z + 1) >> 1 : z >> 1;
      else if (scaling == k32x32) z = z < 0 ? (z + 2) >> 2 : (z + 1) >> 2;
      m[v][h] = z;
    }
  }
  // Written after everything is read, so that the transform runs in place.
  for (int v = 0; v < N; ++v)
    for (int h = 0; h < N; ++h) dst[v * dstStride + h] = Saturate16(m[v][h]);
}

// v must not be 0, for which __builtin_clz is undefined.
uint16_t Log2Floor(uint32_t v) { return (uint16_t)(31 - __builtin_clz(v)); }

// Writes entry q of one multiplier, shift and rounding triple so that (a * multiplier) >> shift
// equals a / step rounded down.
void FillEntry(uint32_t q, uint32_t step, uint16_t* multiplier, uint16_t* shift,
               uint16_t* rounding) {
  // A power of two needs its own case: the general formula would give a multiplier of exactly
  // 65536, which does not fit in 16 bits.
  if ((step & (step - 1)) == 0) {
    multiplier[q] = 1;
    shift[q] = Log2Floor(step);
  } else {
    shift[q] = (uint16_t)(16 + Log2Floor(step));
    // The multiplier is rounded up so that exact multiples do not fall one level short. For step
    // 10 the shift is 19 and the multiplier 52429: 30 * 52429 >> 19 is 3, whereas 52428 would give
    // 2. The 1ull keeps the shifted value 64 bits wide.
    multiplier[q] = (uint16_t)(((1ull << shift[q]) + step - 1) / step);
  }
  // Index 0 rounds to nearest. The others add 3/8 of the step, which widens the zero zone: with
  // step 10 the rounding is 3, so magnitudes up to 6 become 0 and 7 becomes 1.
  rounding[q] = q == 0 ? (uint16_t)(step / 2) : (uint16_t)(3 * step / 8);
}

JexVp9QuantTableRecord BuildQuantTable() {
  JexVp9QuantTableRecord t{};
  for (uint32_t q = 0; q < 256; ++q) {
    FillEntry(q, (uint32_t)JexVp9DcQLookup[q], t.dcMultiplier, t.dcShift, t.dcRounding);
    FillEntry(q, (uint32_t)JexVp9AcQLookup[q], t.acMultiplier, t.acShift, t.acRounding);
  }
  return t;
}

// Eight sixteenths is half a step, that is, rounding to nearest.
constexpr uint32_t kMostRounding = 8;

// The tables of AC rounding 1 .. 8 sixteenths (index 0 unused), the DC
// rounding the quantisers' own.
struct RoundingTables {
  JexVp9QuantTableRecord table[kMostRounding + 1];
};

RoundingTables BuildRoundingTables() {
  RoundingTables r{};
  for (uint32_t k = 1; k <= kMostRounding; ++k) {
    JexVp9QuantTableRecord& t = r.table[k];
    t = BuildQuantTable();
    // Starts at 1 so that index 0 keeps its half-step rounding in every table, which lossless
    // coding relies on. For step 10, k = 4 gives a rounding of 40 / 16 = 2.
    for (uint32_t q = 1; q < 256; ++q) {
      t.acRounding[q] = (uint16_t)(k * JexVp9AcQLookup[q] / 16);
    }
  }
  return r;
}

// Quantises magnitudes and puts the sign back, so c and -c give opposite levels. Each coefficient
// is read before its level is written, so both may share one buffer if the strides are equal. With
// kHalfStep the division is by half the step.
template <int N, bool kHalfStep>
void Quantise(const int16_t* c, uint64_t cStride, int16_t* levels, uint64_t lStride, uint8_t dcQ,
              uint8_t acQ, uint32_t* nonZeroCount) {
  // Read once per block, so a block is quantised with one table throughout.
  const JexVp9QuantTableRecord& t = *JexVp9ActiveQuantTable;
  uint32_t count = 0;
  for (int v = 0; v < N; ++v) {
    for (int h = 0; h < N; ++h) {
      const bool dc = v == 0 && h == 0;
      const int32_t value = c[v * cStride + h];
      int32_t level = 0;
      if (value != 0) {
        uint32_t rounding = dc ? t.dcRounding[dcQ] : t.acRounding[acQ];
        uint32_t shift = dc ? t.dcShift[dcQ] : t.acShift[acQ];
        const uint32_t multiplier = dc ? t.dcMultiplier[dcQ] : t.acMultiplier[acQ];
        if (kHalfStep) {
          // Halving the rounding and dropping one bit of shift halves the divisor while the
          // multiplier stays. For step 10 the rounding goes from 3 to 2 and the shift from 19 to
          // 18, so 13 becomes 15 * 52429 >> 18 = 3, which is 15 / 5.
          rounding = (rounding + 1) >> 1;
          shift -= 1;
        }
        uint32_t a = (uint32_t)(value < 0 ? -value : value) + rounding;
        // With the cap the product is at most 32767 * 65535, just under 2^31, so it fits in 32
        // bits. The negation above runs on 32 bits, so -32768 is handled too.
        if (a > 32767) a = 32767;
        const int32_t m = (int32_t)((a * multiplier) >> shift);
        level = value < 0 ? -m : m;
      }
      levels[v * lStride + h] = (int16_t)level;
      count += level != 0;
    }
  }
  *nonZeroCount = count;
}

// The residual of an N x N block into r (its own buffer, never a picture).
template <int N>
void Difference(const uint8_t* s, uint64_t sStride, const uint8_t* p, uint64_t pStride,
                int16_t* __restrict r) {
  // Rows are packed at stride N, and values lie in -255..255. Because of __restrict, r must not
  // overlap either picture.
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) r[i * N + j] = (int16_t)(s[i * sStride + j] - p[i * pStride + j]);
}

}  // namespace

extern "C" {

// A const object at namespace scope would be local to this file, but the extern declaration in the
// header gives it external linkage.
const JexVp9QuantTableRecord JexVp9QuantTable = BuildQuantTable();

// The initialiser is only an address, so it is a constant although the table's contents come from
// a function call; constinit makes the compiler enforce that. Being thread-local, one thread's
// change of rounding does not affect another's.
thread_local constinit const JexVp9QuantTableRecord* JexVp9ActiveQuantTable = &JexVp9QuantTable;

const JexVp9QuantTableRecord* JexVp9QuantTableOfRounding_(uint32_t sixteenths) {
  // Built on the first call, once even if several threads arrive together, and kept until the
  // program ends, so callers may hold on to the pointer.
  static const RoundingTables kTables = BuildRoundingTables();
  // Six sixteenths is the 3/8 of the default table, so that request shares the default's address
  // instead of returning an equal copy.
  if (sixteenths == 0 || sixteenths > kMostRounding || sixteenths == 6) return &JexVp9QuantTable;
  return &kTables.table[sixteenths];
}

void JexVp9FwdTransformScalar_(JEX_VP9_FWDTX_ARGS, uint32_t size, uint32_t type) {
  using Fwd = void (*)(JEX_VP9_FWDTX_ARGS);
  // In the column index, bit 0 selects the ADST for the vertical pass and bit 1 for the horizontal
  // one. At 16x16 the pure DCT has its own scaling mode, because its first-pass rounding differs
  // from the hybrids'.
  static constexpr Fwd kForms[3][4] = {
      {Transform2D<4, Dct4, Dct4, k4x4>, Transform2D<4, Adst4, Dct4, k4x4>,
       Transform2D<4, Dct4, Adst4, k4x4>, Transform2D<4, Adst4, Adst4, k4x4>},
      {Transform2D<8, Dct8, Dct8, k8x8>, Transform2D<8, Adst8, Dct8, k8x8>,
       Transform2D<8, Dct8, Adst8, k8x8>, Transform2D<8, Adst8, Adst8, k8x8>},
      {Transform2D<16, Dct16, Dct16, k16x16Dct>, Transform2D<16, Adst16, Dct16, k16x16Hybrid>,
       Transform2D<16, Dct16, Adst16, k16x16Hybrid>,
       Transform2D<16, Adst16, Adst16, k16x16Hybrid>}};
  // Every size from 3 up runs the 32x32 DCT and ignores type; below that only the low two bits of
  // type count.
  if (size >= 3)
    Transform2D<32, Dct32, Dct32, k32x32>(residual, residualStride, coefficients,
                                          coefficientStride);
  else
    kForms[size][type & 3](residual, residualStride, coefficients, coefficientStride);
}

// Columns first, into m, then rows. The whole residual has been read before the first coefficient
// is written, so it can run in place. The factor 4 is applied in 64 bits so that saturation sees
// the true product.
void JexVp9Wht4x4Scalar_(JEX_VP9_FWDTX_ARGS) {
  int32_t m[16];
  for (int h = 0; h < 4; ++h) {
    int32_t out[4];
    WhtLift<int32_t>(residual[h], residual[residualStride + h], residual[2 * residualStride + h],
            residual[3 * residualStride + h], out);
    for (int v = 0; v < 4; ++v) m[v * 4 + h] = out[v];
  }
  for (int v = 0; v < 4; ++v) {
    int32_t out[4];
    WhtLift(m[v * 4], m[v * 4 + 1], m[v * 4 + 2], m[v * 4 + 3], out);
    for (int h = 0; h < 4; ++h)
      coefficients[v * coefficientStride + h] = Saturate16((int64_t)out[h] * 4);
  }
}

void JexVp9DiffWhtQuant4x4_(const uint8_t* source, uint64_t sourceStride,
                            const uint8_t* prediction, uint64_t predictionStride, int16_t* levels,
                            uint64_t levelStride, uint32_t* nonZeroCount) {
  int16_t r[16];
  Difference<4>(source, sourceStride, prediction, predictionStride, r);
  // Both indices are 0, whose step of 4 undoes the transform's factor of 4: a coefficient of 12
  // gives (12 + 2) >> 2 = 3. The tables of other AC roundings leave index 0 alone, so this holds
  // with any of them active.
  JexVp9WhtQuant4x4_(r, 4, levels, levelStride, 0, 0, nonZeroCount);
}

// The argument list is shared with the plain quantisers, so here and in the other
// transform-and-quantise kernels that use it, the parameter called coefficients carries the
// residual.
void JexVp9WhtQuant4x4_(JEX_VP9_QUANT_ARGS) {
  int16_t c[16];
  JexVp9Wht4x4_(coefficients, coefficientStride, c, 4);
  JexVp9Quant4x4_(c, 4, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}

void JexVp9AdstQuant4x4_(JEX_VP9_QUANT_ARGS) {
  int16_t c[16];
  JexVp9Adst4x4_(coefficients, coefficientStride, c, 4);
  JexVp9Quant4x4_(c, 4, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}

void JexVp9AdstQuant8x8_(JEX_VP9_QUANT_ARGS) {
  int16_t c[64];
  JexVp9Adst8x8_(coefficients, coefficientStride, c, 8);
  JexVp9Quant8x8_(c, 8, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}

void JexVp9AdstQuant16x16_(JEX_VP9_QUANT_ARGS) {
  int16_t c[256];
  JexVp9Adst16x16_(coefficients, coefficientStride, c, 16);
  JexVp9Quant16x16_(c, 16, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}

void JexVp9QuantScalar_(JEX_VP9_QUANT_ARGS, uint32_t n) {
  switch (n) {
    case 4:
      Quantise<4, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
      return;
    case 8:
      Quantise<8, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
      return;
    // Any n other than 4 or 8 is taken as 16; 32x32 has a separate entry point because it divides
    // by half the step.
    default:
      Quantise<16, false>(coefficients, coefficientStride, levels, levelStride, dcQIndex,
                          acQIndex, nonZeroCount);
      return;
  }
}
void JexVp9Quant32x32Scalar_(JEX_VP9_QUANT_ARGS) {
  Quantise<32, true>(coefficients, coefficientStride, levels, levelStride, dcQIndex, acQIndex,
                     nonZeroCount);
}

void JexVp9DctQuant4x4_(JEX_VP9_QUANT_ARGS) {
  int16_t c[16];
  JexVp9Dct4x4_(coefficients, coefficientStride, c, 4);
  JexVp9Quant4x4_(c, 4, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}
void JexVp9DctQuant8x8_(JEX_VP9_QUANT_ARGS) {
  int16_t c[64];
  JexVp9Dct8x8_(coefficients, coefficientStride, c, 8);
  JexVp9Quant8x8_(c, 8, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}
void JexVp9DiffDctQuant4x4_(JEX_VP9_DIFFQUANT_ARGS) {
  int16_t r[16];
  Difference<4>(source, sourceStride, prediction, predictionStride, r);
  JexVp9DctQuant4x4_(r, 4, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}
void JexVp9DiffDctQuant8x8_(JEX_VP9_DIFFQUANT_ARGS) {
  int16_t r[64];
  Difference<8>(source, sourceStride, prediction, predictionStride, r);
  JexVp9DctQuant8x8_(r, 8, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}

void JexVp9DiffTransformQuant_(const uint8_t* source, uint64_t sourceStride,
                               const uint8_t* prediction, uint64_t predictionStride,
                               int16_t* levels, uint64_t levelStride, int16_t* scratch,
                               uint32_t size, uint32_t type, uint8_t dcQIndex, uint8_t acQIndex,
                               uint32_t* nonZeroCount) {
  using Fwd = void (*)(JEX_VP9_FWDTX_ARGS);
  // Indexed by size, then type, without masking, so sizes 0 to 2 need a type of 0 to 3. Size must
  // not exceed 3.
  static constexpr Fwd kHybrid[3][4] = {
      {JexVp9Dct4x4_, JexVp9AdstDct4x4_, JexVp9DctAdst4x4_, JexVp9Adst4x4_},
      {JexVp9Dct8x8_, JexVp9AdstDct8x8_, JexVp9DctAdst8x8_, JexVp9Adst8x8_},
      {JexVp9Dct16x16_, JexVp9AdstDct16x16_, JexVp9DctAdst16x16_, JexVp9Adst16x16_}};
  // The two small DCT sizes go to the combined kernels, which have their own buffers and leave
  // scratch untouched.
  if (type == 0 && size == 0) {
    JexVp9DiffDctQuant4x4_(source, sourceStride, prediction, predictionStride, levels, levelStride,
                           dcQIndex, acQIndex, nonZeroCount);
    return;
  }
  if (type == 0 && size == 1) {
    JexVp9DiffDctQuant8x8_(source, sourceStride, prediction, predictionStride, levels, levelStride,
                           dcQIndex, acQIndex, nonZeroCount);
    return;
  }
  const uint32_t n = 4u << size;
  // Rows of a fixed width, which the compiler turns into vector code.
  switch (size) {
    case 0:
      Difference<4>(source, sourceStride, prediction, predictionStride, scratch);
      break;
    case 1:
      Difference<8>(source, sourceStride, prediction, predictionStride, scratch);
      break;
    case 2:
      Difference<16>(source, sourceStride, prediction, predictionStride, scratch);
      break;
    default:
      Difference<32>(source, sourceStride, prediction, predictionStride, scratch);
      break;
  }
  // Must come before the table lookups, which have rows for sizes 0 to 2 only. The type is ignored
  // here.
  if (size == 3) {
    JexVp9Dct32x32_(scratch, n, scratch, n);
    JexVp9Quant32x32_(scratch, n, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
    return;
  }
  // Runs in place on the packed residual, so one scratch block of n * n values serves both the
  // residual and its coefficients.
  kHybrid[size][type](scratch, n, scratch, n);
  using Quant = void (*)(JEX_VP9_QUANT_ARGS);
  static constexpr Quant kQuant[3] = {JexVp9Quant4x4_, JexVp9Quant8x8_, JexVp9Quant16x16_};
  kQuant[size](scratch, n, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}

#define JEX_VP9_DIFF_DISPATCH_PASS(type)                                                   \
  JexVp9DiffTransformQuant_(source, sourceStride, prediction, predictionStride, levels,    \
                            levelStride, scratch, size, type, dcQIndex, acQIndex, nonZeroCount)

// These four fix the transform type, so they share one signature and a caller can pick the
// transform once and then call by size.
void JexVp9DiffDctQuant_(JEX_VP9_DIFF_DISPATCH_ARGS) { JEX_VP9_DIFF_DISPATCH_PASS(0); }
void JexVp9DiffAdstDctQuant_(JEX_VP9_DIFF_DISPATCH_ARGS) { JEX_VP9_DIFF_DISPATCH_PASS(1); }
void JexVp9DiffDctAdstQuant_(JEX_VP9_DIFF_DISPATCH_ARGS) { JEX_VP9_DIFF_DISPATCH_PASS(2); }
void JexVp9DiffAdstQuant_(JEX_VP9_DIFF_DISPATCH_ARGS) { JEX_VP9_DIFF_DISPATCH_PASS(3); }

// Scratch is used only from 16x16 up, where it receives the coefficients and the residual is left
// as it was if the two do not overlap. Any size above 2 is treated as 32x32.
void JexVp9DctQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                     uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                     uint8_t acQIndex, uint32_t* nonZeroCount) {
  switch (size) {
    case 0:
      JexVp9DctQuant4x4_(residual, residualStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
      return;
    case 1:
      JexVp9DctQuant8x8_(residual, residualStride, levels, levelStride, dcQIndex, acQIndex,
                         nonZeroCount);
      return;
    case 2:
      JexVp9Dct16x16_(residual, residualStride, scratch, 16);
      JexVp9Quant16x16_(scratch, 16, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
      return;
    default:
      JexVp9Dct32x32_(residual, residualStride, scratch, 32);
      JexVp9Quant32x32_(scratch, 32, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
      return;
  }
}
}  // extern "C"

namespace {
// Shared body of the three hybrid entry points below. Unlike the path from pixels, the transform
// reads the caller's residual directly and writes its coefficients packed into scratch.
void HybridQuant(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                 uint64_t levelStride, int16_t* scratch, uint32_t size, uint32_t type,
                 uint8_t dcQIndex, uint8_t acQIndex, uint32_t* nonZeroCount) {
  using Fwd = void (*)(JEX_VP9_FWDTX_ARGS);
  using Quant = void (*)(JEX_VP9_QUANT_ARGS);
  static constexpr Fwd kHybrid[3][3] = {
      {JexVp9AdstDct4x4_, JexVp9DctAdst4x4_, JexVp9Adst4x4_},
      {JexVp9AdstDct8x8_, JexVp9DctAdst8x8_, JexVp9Adst8x8_},
      {JexVp9AdstDct16x16_, JexVp9DctAdst16x16_, JexVp9Adst16x16_}};
  static constexpr Quant kQuant[3] = {JexVp9Quant4x4_, JexVp9Quant8x8_, JexVp9Quant16x16_};
  // There is no 32x32 hybrid, so larger sizes fall back to the DCT whatever the type.
  if (size > 2) {
    JexVp9DctQuant_(residual, residualStride, levels, levelStride, scratch, size, dcQIndex,
                    acQIndex, nonZeroCount);
    return;
  }
  const uint32_t n = 4u << size;
  // The table has no DCT_DCT column, hence type - 1; type must be 1 to 3 here, as a 0 would index
  // outside the row.
  kHybrid[size][type - 1](residual, residualStride, scratch, n);
  kQuant[size](scratch, n, levels, levelStride, dcQIndex, acQIndex, nonZeroCount);
}
}  // namespace

extern "C" {
// Type 1 is the ADST down the columns and the DCT along the rows; the next function passes 2 for
// the reverse, and the last passes 3 for the ADST both ways.
void JexVp9AdstDctQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                         uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                         uint8_t acQIndex, uint32_t* nonZeroCount) {
  HybridQuant(residual, residualStride, levels, levelStride, scratch, size, 1, dcQIndex, acQIndex,
              nonZeroCount);
}
void JexVp9DctAdstQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                         uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                         uint8_t acQIndex, uint32_t* nonZeroCount) {
  HybridQuant(residual, residualStride, levels, levelStride, scratch, size, 2, dcQIndex, acQIndex,
              nonZeroCount);
}
void JexVp9AdstQuant_(const int16_t* residual, uint64_t residualStride, int16_t* levels,
                      uint64_t levelStride, int16_t* scratch, uint32_t size, uint8_t dcQIndex,
                      uint8_t acQIndex, uint32_t* nonZeroCount) {
  HybridQuant(residual, residualStride, levels, levelStride, scratch, size, 3, dcQIndex, acQIndex,
              nonZeroCount);
}
}

#undef JEX_VP9_DIFF_DISPATCH_PASS
