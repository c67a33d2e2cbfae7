// The encoder's kernel listing and its small scalar kernels.
#include "jex/video/vp9/codec/encoder/jexvp9encoderoptimizedfunctionsauto_.h"

#include <stdio.h>

namespace {

// The form this build calls the kernels that have an SSE2 form in.
#ifdef __SSE2__
const char kSse2Called_[] = "SSE2i";
#else
const char kSse2Called_[] = "C";
#endif
// Unlike the called form, this text does not depend on the build, so a scalar build still lists
// SSE2i here.
const char kSse2Set_[] = "C Neoni SSE2i";

struct Kernel_ {
  const char* name;
  bool sse2;  // has an SSE2 form beside the scalar one
};

// In byte-wise order of the names.
const Kernel_ kKernels[] = {
    {"JexVp9Adst16x16_", true},
    {"JexVp9Adst4x4_", true},
    {"JexVp9Adst8x8_", true},
    {"JexVp9AdstDct16x16_", true},
    {"JexVp9AdstDct4x4_", true},
    {"JexVp9AdstDct8x8_", true},
    {"JexVp9AdstQuant16x16_", false},
    {"JexVp9AdstQuant4x4_", false},
    {"JexVp9AdstQuant8x8_", false},
    {"JexVp9Dct16x16_", true},
    {"JexVp9Dct32x32_", true},
    {"JexVp9Dct4x4_", true},
    {"JexVp9Dct8x8_", true},
    {"JexVp9DctAdst16x16_", true},
    {"JexVp9DctAdst4x4_", true},
    {"JexVp9DctAdst8x8_", true},
    {"JexVp9DctQuant4x4_", true},
    {"JexVp9DctQuant8x8_", true},
    {"JexVp9DiffDctQuant4x4_", true},
    {"JexVp9DiffDctQuant8x8_", true},
    {"JexVp9FindMinMaxDepthCU_", false},
    {"JexVp9JexAvgAndGrad4x4_", false},
    {"JexVp9Quant16x16_", true},
    {"JexVp9Quant32x32_", true},
    {"JexVp9Quant4x4_", true},
    {"JexVp9Quant8x8_", true},
    {"JexVp9SetCUDepth_", false},
    {"JexVp9Wht4x4_", true},
    {"JexVp9WhtQuant4x4_", false},
};

// Visits the map entries of a block, clipped to the 8x8 map.
template <typename Visit>
void ForEachEntry(uint32_t x, uint32_t y, uint32_t size, Visit visit) {
  // Pixel units become map entries: x = 16, y = 8, size = 32 gives row 1, column 2 and n = 4, so
  // indices 10 to 13, then 18 to 21, up to 34 to 37. A size below 8 gives n = 0 and visits
  // nothing.
  const uint32_t row0 = y / 8, col0 = x / 8, n = size / 8;
  // The bound of 8 keeps each index below 64 for a block that reaches past the area: from column 4
  // with n = 8, just columns 4 to 7 are visited.
  for (uint32_t r = row0; r < row0 + n && r < 8; ++r)
    for (uint32_t c = col0; c < col0 + n && c < 8; ++c) visit(r * 8 + c);
}

}  // namespace

extern "C" {

void JexVp9EncoderOptimizedFunctionsJumpTablesGetInfo(JexLogCategory category) {
  static const char kFile[] = "jex/video/vp9/codec/encoder/jexvp9encoderoptimizedfunctionsauto_";
  static const char kFunction[] = "JexVp9EncoderOptimizedFunctionsJumpTablesGetInfo";
  // Leaves before any line is formatted when INFO is off for the category.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, category)) return;
  JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction, "%s",
               "*** JexVp9EncoderOptimizedFunctions:");
  char form[128];
  for (const Kernel_& k : kKernels) {
    // snprintf cuts a text longer than the buffer instead of writing past it.
    snprintf(form, sizeof form, "%s: %s (direct call)", k.name, k.sse2 ? kSse2Called_ : "C");
    JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction, "%s [%s]", form,
                 k.sse2 ? kSse2Set_ : "C");
  }
}

void JexVp9FindMinMaxDepthCU_(const uint8_t* minimumMap, const uint8_t* maximumMap, uint32_t x,
                              uint32_t y, uint32_t size, uint32_t* minimum, uint32_t* maximum) {
  // These starting values are also the answer when no entry is visited, which leaves minimum above
  // maximum. Entries above 100 cannot raise the reported minimum past 100.
  uint32_t low = 100, high = 0;
  ForEachEntry(x, y, size, [&](uint32_t i) {
    if (minimumMap[i] < low) low = minimumMap[i];
    if (maximumMap[i] > high) high = maximumMap[i];
  });
  *minimum = low;
  *maximum = high;
}

void JexVp9SetCUDepth_(uint8_t* minimumMap, uint8_t* maximumMap, uint32_t x, uint32_t y,
                       uint32_t size, uint32_t minimum, uint32_t maximum) {
  ForEachEntry(x, y, size, [&](uint32_t i) {
    // Entries are bytes, so a minimum of 300 is stored as 255 instead of wrapping to 44.
    if (minimumMap[i] < minimum) minimumMap[i] = (uint8_t)(minimum > 255 ? 255 : minimum);
    // No clamp is needed: the test passes only if maximum is below a byte value.
    if (maximumMap[i] > maximum) maximumMap[i] = (uint8_t)maximum;
  });
}

void JexVp9JexAvgAndGrad4x4_(const uint8_t* pixels, uint64_t stride, uint32_t count,
                             uint8_t* averages, uint16_t* gradients) {
  for (uint32_t u = 0; u < count; ++u) {
    // Units lie 4 samples apart on the same four rows.
    const uint8_t* p = pixels + 4 * u;
    uint32_t sum = 0, gradient = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const int v = p[i * stride + j];
        sum += (uint32_t)v;
        // The j and i guards keep both differences inside the unit, giving 12 horizontal and 12
        // vertical pairs. Four rows of 10 20 10 20 give 4 x 30 = 120.
        if (j < 3) gradient += (uint32_t)__builtin_abs(p[i * stride + j + 1] - v);
        if (i < 3) gradient += (uint32_t)__builtin_abs(p[(i + 1) * stride + j] - v);
      }
    // Adding 8 rounds halves up: a sum of 24 gives 32 / 16 = 2. The largest sum, 4080, gives 255
    // and still fits the byte.
    averages[u] = (uint8_t)((sum + 8) / 16);
    gradients[u] = (uint16_t)gradient;
  }
}
}
