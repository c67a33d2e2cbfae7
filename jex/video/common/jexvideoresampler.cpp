// The general resampler: windowed-sinc polyphase filters in 6-bit precision.
#include "jex/video/common/jexvideoresampler.h"

#include <math.h>
#include <string.h>

#include <mutex>

#include "jex/video/common/jexresample.h"

namespace {

// Derives the coefficient tables for scaling a plane and drives the kernels that apply them.
// Construction samples a shared windowed-sinc table into one set of phase rows for each direction,
// and reserves a middle plane when both directions change size. Processing then picks a plain
// copy, one pass, or two passes through that middle plane. The order of the two passes is chosen
// when the plane is sized and again when it is filled, and the two choices have to agree.
constexpr int kTable = 16384;
int16_t g_kernel[kTable];
int16_t g_difference[kTable];
std::once_flag g_tableOnce;

// The four-term Blackman-Nuttall window centred at 0 with a half-width of
// 16, times sin(0.83 pi x) / (pi x), at x = i / 1024, in single precision
// as the taps were tuned with.
void BuildKernelTable_() {
  const float twoPi = 6.2831855f, fourPi = 12.566371f, sixPi = 18.849556f;
  const float step = 1.0f / 1024.0f;
  // The loop's formula divides by x, so the centre entry is written from its limit and the loop
  // starts at 1.
  g_kernel[0] = 27197;  // 0.83 x 32768
  float x = 0.0f;
  for (int i = 1; i < kTable; ++i) {
    x += step;
    float d = 16.0f - x;
    // At x = 0 the cosines are -1, 1 and -1 and the window is 1; it falls to about 0.0004 as x
    // nears 16.
    float w = 0.3635819f - 0.4891775f * cosf(d * twoPi * (1.0f / 32.0f)) +
              0.1365995f * cosf(d * fourPi * (1.0f / 32.0f)) -
              0.0106411f * cosf(d * sixPi * (1.0f / 32.0f));
    float k = w * sinf(2.607522f * x) / (3.1415927f * x) * 32768.0f;
    if (k > 32767.0f) k = 32767.0f;
    g_kernel[i] = (int16_t)k;
  }
  for (int i = 0; i + 1 < kTable; ++i) g_difference[i] = (int16_t)(g_kernel[i + 1] - g_kernel[i]);
  // The last entry has no successor; a zero slope keeps Lookup_ flat there.
  g_difference[kTable - 1] = 0;
}

// Linear interpolation between table entries; p in 1/65536 of a step.
int32_t Lookup_(int32_t p) {
  int32_t j = p >> 16;
  if (j < 0) j = 0;
  if (j >= kTable) return 0;  // beyond the window: no weight
  int32_t f = p & 0xffff;
  // The shift by 10 brings table values down to tap size: the centre, 27197, becomes 26.
  return (g_kernel[j] + ((g_difference[j] * f) >> 16)) >> 10;
}

int64_t Gcd_(int64_t a, int64_t b) {
  while (b != 0) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

void FreeFilter_(JexVideoResamplerFilter* f, int64_t halfTaps) {
  // The size is rebuilt from phaseCount and halfTaps, so neither may change while taps is held.
  if (f->taps != nullptr)
    JexAllocatorDeallocate(f->allocator, f->taps, (JexSizeT)f->phaseCount * 2 * halfTaps);
  f->taps = nullptr;
}

}  // namespace

bool JexVideoResamplerBuildFilter_(JexVideoResamplerFilter* f, JexSizeT S, JexSizeT D,
                                   int64_t halfTaps, JexAllocator* allocator) {
  std::call_once(g_tableOnce, &BuildKernelTable_);
  memset(f, 0, sizeof(*f));
  f->allocator = allocator;
  if (S == 0 || D == 0) return false;
  // q is D / S with 16 fraction bits, capped at 1. Going from 1920 to 960 gives 32768, which
  // halves the kernel distance between neighbouring taps; enlarging keeps the full distance.
  int64_t q = (int64_t)(((uint64_t)D << 32) / ((uint64_t)S << 16));
  if (q > 65536) q = 65536;
  int64_t s = q * 1024;
  int64_t phases = (int64_t)D / Gcd_((int64_t)S, (int64_t)D);  // lcm(S, D) / S
  if (phases > JEX_VIDEORESAMPLER_MAX_PHASES) return false;
  int64_t L = halfTaps, taps = 2 * halfTaps;
  f->phaseCount = (uint32_t)phases;
  f->taps = (int8_t*)JexAllocatorAllocate(allocator, (JexSizeT)(phases * taps));
  if (f->taps == nullptr) return false;
  int64_t l = (int64_t)D;
  // l steps by S and is wrapped into 1 to D; o is the part of D it falls short by. For 1280 to
  // 1920 the three rows have l = 1920, 1280, 640 and o = 0, 21845, 43690.
  for (int64_t i = 0; i < phases; ++i) {
    while (l > (int64_t)D) l -= (int64_t)D;
    int64_t o = (int64_t)((((uint64_t)(D - l)) << 32) / ((uint64_t)D << 16));
    int64_t t = (o * s) >> 16;
    int8_t* row = f->taps + i * taps;
    // o stays below 65536, so t stays below s and no position passed to Lookup_ is negative.
    for (int64_t c = 0; c < L; ++c) row[c] = (int8_t)Lookup_((int32_t)(L * s - t - c * s));
    for (int64_t c = 0; c < L; ++c) row[L + c] = (int8_t)Lookup_((int32_t)(t + c * s));
    int32_t sum = 0;
    for (int64_t c = 0; c < taps; ++c) sum += row[c];
    for (int64_t c = 0; c < taps; ++c) row[c] = (int8_t)((row[c] * 64 + (sum >> 1)) / sum);
    int32_t again = 0;
    for (int64_t c = 0; c < taps; ++c) again += row[c];
    // Rounding can leave the scaled row slightly off 64; the tap just left of the centre takes the
    // difference, so the sum is exact.
    row[L - 1] = (int8_t)(row[L - 1] + 64 - again);
    l += (int64_t)S;
  }
  return true;
}

JexVideoResampler* JexVideoResamplerConstruct(JexVideoResampler* r, JexSizeT srcWidth,
                                              JexSizeT srcHeight, JexSizeT dstWidth,
                                              JexSizeT dstHeight, JexAllocator* allocator) {
  memset(r, 0, sizeof(*r));
  r->allocator = allocator;
  r->srcWidth = (int64_t)srcWidth;
  r->srcHeight = (int64_t)srcHeight;
  r->dstWidth = (int64_t)dstWidth;
  r->dstHeight = (int64_t)dstHeight;
  // Set before the first step that can fail, because JexVideoResamplerDestruct computes the table
  // sizes from it.
  r->halfTaps = 4;
  JexAlignedAllocatorConstruct(&r->aligned, 16, allocator);
  bool ok = JexVideoResamplerBuildFilter_(&r->horizontal, srcWidth, dstWidth, r->halfTaps,
                                          &r->aligned.base) &&
            JexVideoResamplerBuildFilter_(&r->vertical, srcHeight, dstHeight, r->halfTaps,
                                          &r->aligned.base);
  if (ok && srcWidth != dstWidth && srcHeight != dstHeight) {
    // 640x360 to 1280x720 changes the height first and needs 640 x 720 = 460800 bytes; a shrinking
    // height puts the width first. JexVideoResamplerProcess must test the same condition.
    r->intermediateSize = dstHeight < srcHeight ? dstWidth * srcHeight : srcWidth * dstHeight;
    r->intermediate = (uint8_t*)JexAllocatorAllocate(allocator, r->intermediateSize);
    ok = r->intermediate != nullptr;
  }
  if (!ok) {
    JexVideoResamplerDestruct(r);
    return nullptr;
  }
  return r;
}

void JexVideoResamplerDestruct(JexVideoResampler* r) {
  FreeFilter_(&r->vertical, r->halfTaps);
  FreeFilter_(&r->horizontal, r->halfTaps);
  if (r->intermediate != nullptr)
    JexAllocatorDeallocate(r->allocator, r->intermediate, r->intermediateSize);
  // Comes after both FreeFilter_ calls, which return their tables through this allocator.
  JexAlignedAllocatorDestruct(&r->aligned);
  memset(r, 0, sizeof(*r));
}

bool JexVideoResamplerProcess(JexVideoResampler* r, const uint8_t* src, JexSizeT srcStride,
                              JexSizeT srcWidth, JexSizeT srcHeight, uint8_t* dst,
                              JexSizeT dstStride, JexSizeT dstWidth, JexSizeT dstHeight) {
  // The intermediate plane is sized for the construction sizes: larger ones
  // would write past it.
  if ((int64_t)srcWidth > r->srcWidth || (int64_t)srcHeight > r->srcHeight ||
      (int64_t)dstWidth > r->dstWidth || (int64_t)dstHeight > r->dstHeight)
    return false;
  bool four = r->halfTaps == 2;
  JexResampleGeneralFunc horizontal = four ? &JexResampleGeneralHorizontal4_
                                           : &JexResampleGeneralHorizontal_;
  JexResampleGeneralFunc vertical = four ? &JexResampleGeneralVertical4_
                                         : &JexResampleGeneralVertical_;
  const JexVideoResamplerFilter* h = &r->horizontal;
  const JexVideoResamplerFilter* v = &r->vertical;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    for (JexSizeT y = 0; y < dstHeight; ++y)
      memcpy(dst + y * dstStride, src + y * srcStride, dstWidth);
    return true;
  }
  if (srcWidth == dstWidth) {
    vertical(src, srcStride, srcHeight, dstWidth, dst, dstStride, dstHeight, v->taps, v->phaseCount,
             32, 6);
    return true;
  }
  if (srcHeight == dstHeight) {
    horizontal(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, h->taps,
               h->phaseCount, 32, 6);
    return true;
  }
  // No plane exists when construction left a direction unscaled, so a call that scales both is
  // refused.
  if (r->intermediate == nullptr) return false;
  if (dstHeight < srcHeight) {
    horizontal(src, srcStride, srcWidth, srcHeight, r->intermediate, dstWidth, dstWidth, h->taps,
               h->phaseCount, 32, 6);
    vertical(r->intermediate, dstWidth, srcHeight, dstWidth, dst, dstStride, dstHeight, v->taps,
             v->phaseCount, 32, 6);
  } else {
    vertical(src, srcStride, srcHeight, srcWidth, r->intermediate, srcWidth, dstHeight, v->taps,
             v->phaseCount, 32, 6);
    horizontal(r->intermediate, srcWidth, srcWidth, dstHeight, dst, dstStride, dstWidth, h->taps,
               h->phaseCount, 32, 6);
  }
  return true;
}
