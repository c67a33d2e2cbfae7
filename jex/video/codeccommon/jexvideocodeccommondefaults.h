// The default values of the encoders' tuning configuration, as the VP9
// encoder configuration starts from them, and small codec utilities: the
// checked quantiser range of a rate controller, level values, the sample
// aspect ratios and a record of three integers.
#ifndef JEX_VIDEO_CODECCOMMON_JEXVIDEOCODECCOMMONDEFAULTS_H
#define JEX_VIDEO_CODECCOMMON_JEXVIDEOCODECCOMMONDEFAULTS_H

#include "jex/video/codeccommon/jexvideocodeccommonconfigauto_gen.h"

// Each builds its value into result with the allocator; null (nothing left
// allocated) when an allocation fails.
JexVideoGracefulDegradationConfig* JexVideoCodecCommonDefaultGracefulDegradationConfig(
    JexVideoGracefulDegradationConfig* result, JexAllocator* allocator);
JexVideoAdaptiveFrameRateConfig* JexVideoCodecCommonDefaultAdaptiveFrameRateConfig(
    JexVideoAdaptiveFrameRateConfig* result, JexAllocator* allocator);
JexVideoRateController* JexVideoCodecCommonDefaultRateController(JexVideoRateController* result,
                                                                 JexAllocator* allocator);
JexVideoBackgroundRefresh* JexVideoCodecCommonDefaultBackgroundRefresh(
    JexVideoBackgroundRefresh* result, JexAllocator* allocator);
JexVideoNewBlockQualityEnhancer* JexVideoCodecCommonDefaultNewBlockQualityEnhancer(
    JexVideoNewBlockQualityEnhancer* result, JexAllocator* allocator);
JexVideoUncoveredRegionHandler* JexVideoCodecCommonDefaultUncoveredRegionHandler(
    JexVideoUncoveredRegionHandler* result, JexAllocator* allocator);
JexVideoMeConfig* JexVideoCodecCommonDefaultMeConfig(JexVideoMeConfig* result,
                                                     JexAllocator* allocator);
JexVideoHierarchicalMeConfig* JexVideoCodecCommonDefaultHierarchicalMeConfig(
    JexVideoHierarchicalMeConfig* result, JexAllocator* allocator);
JexVideoEncoderTemporalLayerConfig* JexVideoCodecCommonDefaultTemporalLayerConfig(
    JexVideoEncoderTemporalLayerConfig* result, JexAllocator* allocator);
JexVideoEncoderQualityLayerConfig* JexVideoCodecCommonDefaultQualityLayerConfig(
    JexVideoEncoderQualityLayerConfig* result, JexAllocator* allocator);
// One quality layer and four temporal layers, the upper ones searching less.
JexVideoEncoderDependencyLayerConfig* JexVideoCodecCommonDefaultDependencyLayerConfig(
    JexVideoEncoderDependencyLayerConfig* result, JexAllocator* allocator);

// 3 ("General error"), nothing changed, when the rate controller's
// codecMaxQp is below one of the three or qpMax is below qpMin; else sets
// qpInit, qpMin and qpMax and gives 0.
uint32_t JexVideoCodecCommonSetQpRange(JexVideoRateController* rateController, uint32_t qpInit,
                                       uint32_t qpMin, uint32_t qpMax);
// 1 to 4 stay; anything else is 0.
uint32_t JexVideoCodecCommonNormalizeLevel(int32_t value);
// The H.264 sample aspect ratios of indexes 2 to 16; 255 (explicit) leaves
// the outputs alone; every other index gives 1:1.
void JexVideoCodecCommonGetSampleAspectRatio(uint32_t index, uint16_t* width, uint16_t* height);

typedef struct JexVideoCodecCommonTriple {
  int32_t first;
  int32_t second;
  int32_t third;
} JexVideoCodecCommonTriple;
typedef struct JexVideoCodecCommonTripleB {
  int32_t first;
  int32_t second;
  int32_t third;
} JexVideoCodecCommonTripleB;
JexVideoCodecCommonTriple* JexVideoCodecCommonTripleConstruct(JexVideoCodecCommonTriple* t,
                                                              int32_t first, int32_t second,
                                                              int32_t third);
JexVideoCodecCommonTriple* JexVideoCodecCommonTripleConstructDefault(JexVideoCodecCommonTriple* t);
void JexVideoCodecCommonTripleDestruct(JexVideoCodecCommonTriple* t);
JexVideoCodecCommonTripleB* JexVideoCodecCommonTripleBConstruct(JexVideoCodecCommonTripleB* t,
                                                                int32_t first, int32_t second,
                                                                int32_t third);
JexVideoCodecCommonTripleB* JexVideoCodecCommonTripleBConstructDefault(
    JexVideoCodecCommonTripleB* t);
void JexVideoCodecCommonTripleBDestruct(JexVideoCodecCommonTripleB* t);

#endif  // JEX_VIDEO_CODECCOMMON_JEXVIDEOCODECCOMMONDEFAULTS_H
