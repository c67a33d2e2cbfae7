// The standard temporal-filter values and the encoders' small operations.
#include "jex/video/common/jexvideocommonconfig.h"

#include "jex/xml/jexxsdparser.h"

namespace {

// Members 2 to 16 of the filter, in order.
constexpr uint16_t kStandard[15] = {1, 1, 1, 256, 64, 10, 10, 2, 2, 10, 2, 1024, 20, 64, 128};

// Follows both levels, from the handle to its record and from there to the content record, and
// only reads, so a shared value is not copied. The result is null for a null or empty handle and
// also when the inner handle is empty; callers test it once for these cases.
const JexTemporalFilterContentRecord* ConfigContent_(const JexTemporalFilter* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  const JexTemporalFilterContent* c = &((const JexTemporalFilterRecord*)h->object)->content;
  return (const JexTemporalFilterContentRecord*)c->object;
}

}  // namespace

JexLogCategory JexVideoCommonConfigGetLogCategory(void) {
  return (JexLogCategory)JexXsdParserGetLogCategory();
}

JexTemporalFilter* JexTemporalFilterConstructStandard(JexTemporalFilter* h,
                                                      JexAllocator* allocator) {
  const uint16_t* v = kStandard;
  // The values are passed by position, so the array has to keep the constructor's parameter order.
  // The leading true is the filter's switch.
  return JexTemporalFilterConstruct(h, true, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                                    v[9], v[10], v[11], v[12], v[13], v[14], allocator);
}

JexDynamicRange* JexDynamicRangeConstructStandard(JexDynamicRange* h, JexAllocator* allocator) {
  return JexDynamicRangeConstruct(h, 0, 0, 0, 0, allocator);
}

// Applies the same array as the standard constructor, setter by setter, so an index here must stay
// matched to the member it names: v[3] = 256 is the luma block threshold and v[11] = 1024 the SAD
// limit.
uint16_t* JexTemporalFilterResetStandardThresholds(JexTemporalFilter* h) {
  const uint16_t* v = kStandard;
  // The first setter doubles as the test of the handle: when it returns null, the reset ends
  // before the other setters run.
  if (JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(h, v[0]) == nullptr)
    return nullptr;
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(h, v[1]);
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCr(h, v[2]);
  JexTemporalFilterSetLumaBlockThreshold(h, v[3]);
  JexTemporalFilterSetChromaBlockThreshold(h, v[4]);
  JexTemporalFilterSetLumaThresholdBackground(h, v[5]);
  JexTemporalFilterSetChromaThresholdBackground(h, v[6]);
  JexTemporalFilterSetLumaThresholdNonBackground(h, v[7]);
  JexTemporalFilterSetChromaThresholdNonBackground(h, v[8]);
  JexTemporalFilterSetBackgroundDetectionThresholdBackground(h, v[9]);
  JexTemporalFilterSetBackgroundDetectionThresholdNonBackground(h, v[10]);
  JexTemporalFilterSetSadAllowedForBackgroundY(h, v[11]);
  JexTemporalFilterSetStrongBackgroundTemporalFilterThreshold(h, v[12]);
  JexTemporalFilterSetSumIntraFrameDiffThreshold(h, v[13]);
  return JexTemporalFilterSetBackgroundDetectionLumaBlockThreshold(h, v[14]);
}

// The 0 comes back whatever the two setters return, so it says nothing about an empty handle.
int JexTemporalFilterSetBlockThresholds(JexTemporalFilter* h, uint16_t luma, uint16_t chroma) {
  JexTemporalFilterSetLumaBlockThreshold(h, luma);
  JexTemporalFilterSetChromaBlockThreshold(h, chroma);
  return 0;
}

int JexTemporalFilterSetBackgroundThresholds(JexTemporalFilter* h, uint8_t luma, uint8_t chroma) {
  JexTemporalFilterSetLumaThresholdBackground(h, luma);
  JexTemporalFilterSetChromaThresholdBackground(h, chroma);
  return 0;
}

int JexTemporalFilterSetNonBackgroundThresholds(JexTemporalFilter* h, uint8_t luma,
                                                uint8_t chroma) {
  JexTemporalFilterSetLumaThresholdNonBackground(h, luma);
  JexTemporalFilterSetChromaThresholdNonBackground(h, chroma);
  return 0;
}

// The arguments start with the SAD limit, unlike the member order, where it follows the pixel
// limits and the thresholds.
int JexTemporalFilterSetBackgroundLimits(JexTemporalFilter* h, uint16_t sad, uint8_t y, uint8_t cb,
                                         uint8_t cr) {
  JexTemporalFilterSetSadAllowedForBackgroundY(h, sad);
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(h, y);
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(h, cb);
  JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCr(h, cr);
  return 0;
}

void JexTemporalFilterGetBackgroundThresholds(const JexTemporalFilter* h, uint8_t* luma,
                                              uint8_t* chroma) {
  // Both outputs are written on each path, so neither pointer may be null. The cast keeps the low
  // byte: a stored 300 reads back as 44, while values set through the 8-bit pair setter come back
  // unchanged.
  const JexTemporalFilterContentRecord* c = ConfigContent_(h);
  *luma = c != nullptr ? (uint8_t)c->lumaThresholdBackground : 0;
  *chroma = c != nullptr ? (uint8_t)c->chromaThresholdBackground : 0;
}

void JexTemporalFilterGetNonBackgroundThresholds(const JexTemporalFilter* h, uint8_t* luma,
                                                 uint8_t* chroma) {
  // Reads the other pair of members by the same rules; setting the background pair does not change
  // what is returned here.
  const JexTemporalFilterContentRecord* c = ConfigContent_(h);
  *luma = c != nullptr ? (uint8_t)c->lumaThresholdNonBackground : 0;
  *chroma = c != nullptr ? (uint8_t)c->chromaThresholdNonBackground : 0;
}
