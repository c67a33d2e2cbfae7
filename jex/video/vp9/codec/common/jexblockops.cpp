#include "jex/video/vp9/codec/common/jexblockops.h"

#include <string.h>

#include "jex/video/common/jexblockarithmetic.h"
#include "jex/video/common/jexblockmemory.h"

namespace {

// Packs a block shape into one key for the switches below.
constexpr uint32_t Shape_(uint32_t width, uint32_t height) { return (width << 8) | height; }

}  // namespace

extern "C" {

void JexAddBlock(const uint8_t* pred, uint32_t predStride, const int16_t* res, uint32_t resStride,
                 uint8_t* dst, uint32_t dstStride, uint32_t width, uint32_t height) {
  if (width == height) {
    switch (width) {
      case 4: JexAdd4x4_(pred, predStride, res, resStride, dst, dstStride); return;
      case 8: JexAdd8x8_(pred, predStride, res, resStride, dst, dstStride); return;
      case 16: JexAdd16x16_(pred, predStride, res, resStride, dst, dstStride); return;
      case 32: JexAdd32x32_(pred, predStride, res, resStride, dst, dstStride); return;
      case 64: JexAdd64x64_(pred, predStride, res, resStride, dst, dstStride); return;
      default: break;
    }
  }
  JexAddWxH_(pred, predStride, res, resStride, dst, dstStride, width, height);
}

void JexDiffBlock(const uint8_t* src, uint32_t srcStride, const uint8_t* pred, uint32_t predStride,
                  int16_t* dst, uint32_t dstStride, uint32_t width, uint32_t height) {
  if (width == height) {
    switch (width) {
      case 4: JexDiff4x4_(src, srcStride, pred, predStride, dst, dstStride); return;
      case 8: JexDiff8x8_(src, srcStride, pred, predStride, dst, dstStride); return;
      case 16: JexDiff16x16_(src, srcStride, pred, predStride, dst, dstStride); return;
      case 32: JexDiff32x32_(src, srcStride, pred, predStride, dst, dstStride); return;
      default: break;
    }
  }
  JexDiffWxH_(src, srcStride, pred, predStride, dst, dstStride, width, height);
}

void JexMemSetBlock(uint8_t* dst, uint32_t stride, uint32_t width, uint32_t height, uint8_t value) {
  switch (Shape_(width, height)) {
    case Shape_(1, 1): dst[0] = value; return;
    case Shape_(2, 2): JexMemSet2x2_(dst, stride, value); return;
    case Shape_(4, 2): JexMemSet4x2_(dst, stride, value); return;
    case Shape_(4, 4): JexMemSet4x4_(dst, stride, value); return;
    case Shape_(4, 8): JexMemSet4x8_(dst, stride, value); return;
    case Shape_(8, 4): JexMemSet8x4_(dst, stride, value); return;
    case Shape_(8, 8): JexMemSet8x8_(dst, stride, value); return;
    case Shape_(8, 16): JexMemSet8x16_(dst, stride, value); return;
    case Shape_(16, 8): JexMemSet16x8_(dst, stride, value); return;
    case Shape_(16, 16): JexMemSet16x16_(dst, stride, value); return;
    case Shape_(16, 32): JexMemSet16x32_(dst, stride, value); return;
    case Shape_(32, 16): JexMemSet32x16_(dst, stride, value); return;
    case Shape_(32, 32): JexMemSet32x32_(dst, stride, value); return;
    case Shape_(32, 64): JexMemSet32x64_(dst, stride, value); return;
    case Shape_(64, 32): JexMemSet64x32_(dst, stride, value); return;
    case Shape_(64, 64): JexMemSet64x64_(dst, stride, value); return;
    default: JexMemSetWxH_(dst, stride, width, height, value); return;
  }
}

void JexMemSetBlockInt16(int16_t* dst, uint32_t stride, uint32_t width, uint32_t height,
                         int32_t value) {
  int16_t v = (int16_t)(uint16_t)value;
  switch (Shape_(width, height)) {
    case Shape_(1, 1): dst[0] = v; return;
    case Shape_(2, 2): JexMemSet2x2Int16_(dst, stride, v); return;
    case Shape_(4, 4): JexMemSet4x4Int16_(dst, stride, v); return;
    case Shape_(4, 8): JexMemSet4x8Int16_(dst, stride, v); return;
    case Shape_(8, 4): JexMemSet8x4Int16_(dst, stride, v); return;
    case Shape_(8, 8): JexMemSet8x8Int16_(dst, stride, v); return;
    case Shape_(8, 16): JexMemSet8x16Int16_(dst, stride, v); return;
    case Shape_(16, 8): JexMemSet16x8Int16_(dst, stride, v); return;
    case Shape_(16, 16): JexMemSet16x16Int16_(dst, stride, v); return;
    case Shape_(16, 32): JexMemSet16x32Int16_(dst, stride, v); return;
    case Shape_(32, 16): JexMemSet32x16Int16_(dst, stride, v); return;
    case Shape_(32, 32): JexMemSet32x32Int16_(dst, stride, v); return;
    case Shape_(32, 64): JexMemSet32x64Int16_(dst, stride, v); return;
    case Shape_(64, 32): JexMemSet64x32Int16_(dst, stride, v); return;
    case Shape_(64, 64): JexMemSet64x64Int16_(dst, stride, v); return;
    default: JexMemSetWxHInt16_(dst, stride, width, height, v); return;
  }
}

void JexMemZeroBlock(uint8_t* dst, uint32_t stride, uint32_t width, uint32_t height) {
  switch (Shape_(width, height)) {
    case Shape_(2, 2): JexMemZero2x2_(dst, stride); return;
    case Shape_(4, 4): JexMemZero4x4_(dst, stride); return;
    case Shape_(4, 8): JexMemZero4x8_(dst, stride); return;
    case Shape_(8, 4): JexMemZero8x4_(dst, stride); return;
    case Shape_(8, 8): JexMemZero8x8_(dst, stride); return;
    case Shape_(8, 16): JexMemZero8x16_(dst, stride); return;
    case Shape_(16, 8): JexMemZero16x8_(dst, stride); return;
    case Shape_(16, 16): JexMemZero16x16_(dst, stride); return;
    case Shape_(16, 32): JexMemZero16x32_(dst, stride); return;
    case Shape_(32, 16): JexMemZero32x16_(dst, stride); return;
    case Shape_(32, 32): JexMemZero32x32_(dst, stride); return;
    case Shape_(32, 64): JexMemZero32x64_(dst, stride); return;
    case Shape_(64, 32): JexMemZero64x32_(dst, stride); return;
    case Shape_(64, 64): JexMemZero64x64_(dst, stride); return;
    default: JexMemZeroWxH_(dst, stride, width, height); return;
  }
}

void JexMemZeroBlockInt16(int16_t* dst, uint32_t stride, uint32_t width, uint32_t height) {
  switch (Shape_(width, height)) {
    case Shape_(4, 4): JexMemZero4x4Int16_(dst, stride); return;
    case Shape_(4, 8): JexMemZero4x8Int16_(dst, stride); return;
    case Shape_(8, 4): JexMemZero8x4Int16_(dst, stride); return;
    case Shape_(8, 8): JexMemZero8x8Int16_(dst, stride); return;
    case Shape_(8, 16): JexMemZero8x16Int16_(dst, stride); return;
    case Shape_(16, 8): JexMemZero16x8Int16_(dst, stride); return;
    case Shape_(16, 16): JexMemZero16x16Int16_(dst, stride); return;
    case Shape_(16, 32): JexMemZero16x32Int16_(dst, stride); return;
    case Shape_(32, 16): JexMemZero32x16Int16_(dst, stride); return;
    case Shape_(32, 32): JexMemZero32x32Int16_(dst, stride); return;
    case Shape_(32, 64): JexMemZero32x64Int16_(dst, stride); return;
    case Shape_(64, 32): JexMemZero64x32Int16_(dst, stride); return;
    case Shape_(64, 64): JexMemZero64x64Int16_(dst, stride); return;
    default: JexMemZeroWxHInt16_(dst, stride, width, height); return;
  }
}

void JexMemZeroBlockInt16Dual(int16_t* a, int16_t* b, uint32_t stride, uint32_t width,
                              uint32_t height) {
  JexMemZeroWxHInt16Dual_(a, b, stride, width, height);
}
}
