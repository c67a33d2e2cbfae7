#include "jex/video/vp9/codec/common/jexblockmetric.h"


#include "jex/video/common/jexblockmetric_impl.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"

extern "C" {

JexBlockMetricFunc JexVp9BlockDistortionTable[JEX_BLOCKMETRIC_COUNT][JEX_BLOCKMETRIC_SIZES]
                                      [JEX_BLOCKMETRIC_SIZES];

uint32_t JexSad4x4Generic(JEX_BLOCKMETRIC_ARGS) { return JexSad4x4Portable_(a, aStride, b, bStride); }
uint32_t JexSad8x8Generic(JEX_BLOCKMETRIC_ARGS) { return JexSad8x8Portable_(a, aStride, b, bStride); }

uint32_t JexBlockMetricUnsupported(JEX_BLOCKMETRIC_ARGS) {
  (void)a;
  (void)aStride;
  (void)b;
  (void)bStride;
  return JEX_BLOCKMETRIC_UNSUPPORTED;
}

uint32_t JexSadBlock(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride,
                     uint32_t width, uint32_t height) {
  switch ((width << 8) | height) {
    case (4 << 8) | 4: return JexSad4x4_(a, aStride, b, bStride);
    case (4 << 8) | 1: return JexSad4x1_(a, b);
    case (4 << 8) | 8: return JexSad4x8_(a, aStride, b, bStride);
    case (8 << 8) | 4: return JexSad8x4_(a, aStride, b, bStride);
    case (8 << 8) | 8: return JexSad8x8_(a, aStride, b, bStride);
    case (8 << 8) | 16: return JexSad8x16_(a, aStride, b, bStride);
    case (16 << 8) | 8: return JexSad16x8_(a, aStride, b, bStride);
    case (16 << 8) | 16: return JexSad16x16_(a, aStride, b, bStride);
    case (16 << 8) | 32: return JexSad16x32_(a, aStride, b, bStride);
    case (32 << 8) | 16: return JexSad32x16_(a, aStride, b, bStride);
    case (32 << 8) | 32: return JexSad32x32_(a, aStride, b, bStride);
    case (32 << 8) | 64: return JexSad32x64_(a, aStride, b, bStride);
    case (64 << 8) | 32: return JexSad64x32_(a, aStride, b, bStride);
    case (64 << 8) | 64: return JexSad64x64_(a, aStride, b, bStride);
    default: return JexSadWxH_(a, aStride, b, bStride, width, height);
  }
}

uint32_t JexScaleByQpDelta(uint32_t value, uint32_t qpA, uint32_t qpB) {
  static const uint8_t kMultiplier[32] = {1,  5,  3,  1,  5,  3,  1,  5,  13, 1,  5,
                                          3,  1,  5,  3,  2,  5,  3,  4,  5,  25, 8,
                                          10, 25, 16, 20, 25, 32, 40, 51, 64, 81};
  static const uint8_t kShift[32] = {4, 6, 5, 3, 5, 4, 2, 4, 5, 1, 3, 2, 0, 2, 1, 0,
                                     1, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  int32_t d = (int32_t)(qpA % 256) - (int32_t)(qpB % 256);
  // Outside the table's range the value is left as it is rather than read
  // beyond the table.
  if (d < -12 || d > 19) return value;
  return (uint32_t)(((uint64_t)value * kMultiplier[d + 12]) >> kShift[d + 12]);
}
}

namespace {

// Composed sizes: halves or quarters of a smaller kernel, summed in 32 bits.
template <JexBlockMetricFunc* Part, uint32_t PW, uint32_t PH, uint32_t NX, uint32_t NY>
uint32_t Compose_(JEX_BLOCKMETRIC_ARGS) {
  uint32_t sum = 0;
  for (uint32_t y = 0; y < NY; ++y)
    for (uint32_t x = 0; x < NX; ++x) {
      sum += (*Part)(a + (JexSizeT)y * PH * aStride + x * PW, aStride,
                     b + (JexSizeT)y * PH * bStride + x * PW, bStride);
    }
  return sum;
}

JexBlockMetricFunc gSatd4x4 = nullptr, gSatd8x8 = nullptr, gSatd16x16 = nullptr,
                   gSatd32x32 = nullptr;


// Twice the SAD over the even rows: the kernel of half the height with both
// strides doubled.
template <JexBlockMetricFunc Half>
uint32_t HalfRows_(JEX_BLOCKMETRIC_ARGS) {
  return 2u * Half(a, 2 * aStride, b, 2 * bStride);
}
uint32_t HalfRows4x4_(JEX_BLOCKMETRIC_ARGS) {
  return 2u * JexSadWxH_(a, 2 * aStride, b, 2 * bStride, 4, 2);
}
uint32_t Wide32x16_(JEX_BLOCKMETRIC_ARGS) { return JexSad32x16_(a, aStride, b, bStride); }
uint32_t Wide64x32_(JEX_BLOCKMETRIC_ARGS) { return JexSad64x32_(a, aStride, b, bStride); }

template <uint32_t W, uint32_t H>
uint32_t SadWxH_(JEX_BLOCKMETRIC_ARGS) { return JexSadWxH_(a, aStride, b, bStride, W, H); }
template <uint32_t W, uint32_t H>
uint32_t SsdWxH_(JEX_BLOCKMETRIC_ARGS) { return JexSsdWxH_(a, aStride, b, bStride, W, H); }

int Log2_(uint32_t n) {
  int k = 0;
  while ((1u << k) < n) ++k;
  return k;
}

// The slot's kernel when the video kernels' table is filled (saving one
// call), else the named kernel that goes through the slot.
JexBlockMetricFunc Slot_(JexBlockMetricFunc filled, JexBlockMetricFunc named) {
  return filled != nullptr ? filled : named;
}

void Set_(int metric, uint32_t w, uint32_t h, JexBlockMetricFunc f) {
  JexVp9BlockDistortionTable[metric][Log2_(w)][Log2_(h)] = f;
}

}  // namespace

extern "C" void JexBlockMetricTableInitialize(void) {
  for (auto& metric : JexVp9BlockDistortionTable)
    for (auto& row : metric)
      for (auto& entry : row) entry = JexBlockMetricUnsupported;
  // SAD.
  Set_(0, 2, 2, SadWxH_<2, 2>);
  Set_(0, 2, 4, SadWxH_<2, 4>);
  Set_(0, 4, 2, SadWxH_<4, 2>);
  Set_(0, 4, 4, JexSad4x4_);
  Set_(0, 4, 8, JexSad4x8_);
  Set_(0, 8, 4, JexSad8x4_);
  Set_(0, 8, 8, JexSad8x8_);
  Set_(0, 8, 16, JexSad8x16_);
  Set_(0, 16, 8, JexSad16x8_);
  Set_(0, 16, 16, JexSad16x16_);
  Set_(0, 16, 32, JexSad16x32_);
  Set_(0, 32, 16, Slot_(JexVideoCommonOptimizedFunctionsJumpTable.JexSad32x16_, JexSad32x16_));
  Set_(0, 32, 32, Slot_(JexVideoCommonOptimizedFunctionsJumpTable.JexSad32x32_, JexSad32x32_));
  Set_(0, 32, 64, Slot_(JexVideoCommonOptimizedFunctionsJumpTable.JexSad32x64_, JexSad32x64_));
  Set_(0, 64, 32, Slot_(JexVideoCommonOptimizedFunctionsJumpTable.JexSad64x32_, JexSad64x32_));
  Set_(0, 64, 64, Slot_(JexVideoCommonOptimizedFunctionsJumpTable.JexSad64x64_, JexSad64x64_));
  // SATD from the 4x4 and 8x8 Hadamard kernels.
  gSatd4x4 = Slot_(JexVideoCommonOptimizedFunctionsJumpTable.JexHad4x4_, JexHad4x4_);
  gSatd8x8 = Slot_(JexVideoCommonOptimizedFunctionsJumpTable.JexHad8x8_, JexHad8x8_);
  gSatd16x16 = Compose_<&gSatd8x8, 8, 8, 2, 2>;
  gSatd32x32 = Compose_<&gSatd16x16, 16, 16, 2, 2>;
  Set_(1, 4, 4, gSatd4x4);
  Set_(1, 4, 8, Compose_<&gSatd4x4, 4, 4, 1, 2>);
  Set_(1, 8, 4, Compose_<&gSatd4x4, 4, 4, 2, 1>);
  Set_(1, 8, 8, gSatd8x8);
  Set_(1, 8, 16, Compose_<&gSatd8x8, 8, 8, 1, 2>);
  Set_(1, 16, 8, Compose_<&gSatd8x8, 8, 8, 2, 1>);
  Set_(1, 16, 16, gSatd16x16);
  Set_(1, 16, 32, Compose_<&gSatd16x16, 16, 16, 1, 2>);
  Set_(1, 32, 16, Compose_<&gSatd16x16, 16, 16, 2, 1>);
  Set_(1, 32, 32, gSatd32x32);
  Set_(1, 32, 64, Compose_<&gSatd32x32, 32, 32, 1, 2>);
  Set_(1, 64, 32, Compose_<&gSatd32x32, 32, 32, 2, 1>);
  Set_(1, 64, 64, Compose_<&gSatd32x32, 32, 32, 2, 2>);
  // SSD.
  Set_(2, 2, 2, SsdWxH_<2, 2>);
  Set_(2, 2, 4, SsdWxH_<2, 4>);
  Set_(2, 4, 2, SsdWxH_<4, 2>);
  Set_(2, 4, 4, JexSsd4x4_);
  Set_(2, 4, 8, JexSsd4x8_);
  Set_(2, 8, 4, JexSsd8x4_);
  Set_(2, 8, 8, JexSsd8x8_);
  Set_(2, 8, 16, JexSsd8x16_);
  Set_(2, 16, 8, JexSsd16x8_);
  Set_(2, 16, 16, JexSsd16x16_);
  Set_(2, 16, 32, JexSsd16x32_);
  Set_(2, 32, 16, JexSsd32x16_);
  Set_(2, 32, 32, JexSsd32x32_);
  Set_(2, 32, 64, JexSsd32x64_);
  Set_(2, 64, 32, JexSsd64x32_);
  Set_(2, 64, 64, JexSsd64x64_);
  // SAD over the even rows; the wide shapes take the full SAD.
  Set_(3, 4, 4, HalfRows4x4_);
  Set_(3, 4, 8, HalfRows_<JexSad4x4_>);
  Set_(3, 8, 4, JexSad8x4_);
  Set_(3, 8, 8, HalfRows_<JexSad8x4_>);
  Set_(3, 8, 16, HalfRows_<JexSad8x8_>);
  Set_(3, 16, 8, JexSad16x8_);
  Set_(3, 16, 16, HalfRows_<JexSad16x8_>);
  Set_(3, 16, 32, HalfRows_<JexSad16x16_>);
  Set_(3, 32, 16, Wide32x16_);
  Set_(3, 32, 32, HalfRows_<JexSad32x16_>);
  Set_(3, 32, 64, HalfRows_<JexSad32x32_>);
  Set_(3, 64, 32, Wide64x32_);
  Set_(3, 64, 64, HalfRows_<JexSad64x32_>);
}
