// The temporal-filter configuration (jexvideocommonconfigauto_gen.h): the
// filter's switch and thresholds and the luma dynamic-range mapping, as
// two-level copy-on-write values, with the standard values and the small
// operations the encoders use on top of the generated ones.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOCOMMONCONFIG_H
#define JEX_VIDEO_COMMON_JEXVIDEOCOMMONCONFIG_H

#include "jex/os/jexlog.h"
#include "jex/video/common/jexvideocommonconfigauto_gen.h"

// Where the bindings log an enumeration text that names no value: the XSD
// parser's category.
JexLogCategory JexVideoCommonConfigGetLogCategory(void);

// A filter switched on with the standard thresholds (1, 1, 1, 256, 64, 10,
// 10, 2, 2, 10, 2, 1024, 20, 64, 128 in member order); null when an
// allocation fails.
JexTemporalFilter* JexTemporalFilterConstructStandard(JexTemporalFilter* h,
                                                      JexAllocator* allocator);
// A dynamic range of four zeros: the samples are used as they are.
JexDynamicRange* JexDynamicRangeConstructStandard(JexDynamicRange* h, JexAllocator* allocator);
// Every threshold back to its standard value; the switch and the kept
// unknown elements stay. What the last setter returns (null for an empty
// handle or a failed copy).
uint16_t* JexTemporalFilterResetStandardThresholds(JexTemporalFilter* h);

// Pair setters over the type-level setters; the 8-bit values are stored
// zero-extended. Each returns 0.
int JexTemporalFilterSetBlockThresholds(JexTemporalFilter* h, uint16_t luma, uint16_t chroma);
int JexTemporalFilterSetBackgroundThresholds(JexTemporalFilter* h, uint8_t luma, uint8_t chroma);
int JexTemporalFilterSetNonBackgroundThresholds(JexTemporalFilter* h, uint8_t luma, uint8_t chroma);
int JexTemporalFilterSetBackgroundLimits(JexTemporalFilter* h, uint16_t sad, uint8_t y, uint8_t cb,
                                         uint8_t cr);
// The low 8 bits of the two thresholds; 0 and 0 for an empty handle.
void JexTemporalFilterGetBackgroundThresholds(const JexTemporalFilter* h, uint8_t* luma,
                                              uint8_t* chroma);
void JexTemporalFilterGetNonBackgroundThresholds(const JexTemporalFilter* h, uint8_t* luma,
                                                 uint8_t* chroma);

#endif  // JEX_VIDEO_COMMON_JEXVIDEOCOMMONCONFIG_H
