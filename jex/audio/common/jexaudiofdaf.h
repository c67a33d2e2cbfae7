// Frequency-domain adaptive echo suppressor of the voice processing unit:
// per bin it learns a magnitude transfer factor from the playback spectrum to
// the capture spectrum while the far end is active, and turns the predicted
// echo magnitude into a spectral-subtraction gain. One thread.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOFDAF_H
#define JEX_AUDIO_COMMON_JEXAUDIOFDAF_H

#include "jex/audio/common/jexaudiosegment.h"

typedef struct JexAudioFDAF {
  uint32_t fftLength;  // L
  uint32_t bins;       // K
  float epsilon;       // 1 / (b c)
  float *crossAverage, *farPower, *transfer, *gain;
  float *crossMagnitude, *farSquare, *nearMagnitude, *farMagnitude;
  uint8_t* farActive;
  uint8_t* nearActive;
  uint32_t* counters;
  uint8_t skipped;
  JexAudioSlidingStatistics sumA, sumB, median;
  JexAllocator* allocator;
} JexAudioFDAF;

typedef struct JexAudioPowerAccumulator {
  uint32_t bands;
  uint32_t bandLength;
  uint32_t firstBin;  // 1: DC is skipped
  float* output;
  JexAllocator* allocator;
} JexAudioPowerAccumulator;

typedef struct JexAudioEchoDelayDetector {
  uint32_t history;     // H hops
  uint32_t candidates;  // C
  uint32_t bands;       // B <= 32
  uint32_t* capturePatterns;   // H
  uint8_t* captureValid;
  uint32_t* playbackPatterns;  // H + C
  uint8_t* playbackValid;
  float* scores;  // C x H
  float* sums;    // C
  float* averages;
  uint32_t position;
  bool full;
  JexAudioSlidingStatistics captureCounts, playbackCounts, playbackMeans;
  float meanCapture, meanPlayback, largestMeanPlayback, largestDrop;
  uint64_t estimate;
  float estimateAverage;
  float peak;
  bool startUp;
  JexAllocator* allocator;
} JexAudioEchoDelayDetector;

extern "C" {

JexAudioFDAF* JexAudioFDAFConstruct(JexAudioFDAF* fdaf, uint32_t fftLength, float b, float c,
                                    JexAllocator* allocator);
bool JexAudioFDAFAllocateMemory(JexAudioFDAF* fdaf);
void JexAudioFDAFReset(JexAudioFDAF* fdaf);
void JexAudioFDAFDestruct(JexAudioFDAF* fdaf);
bool JexAudioFDAFInsertSegment(JexAudioFDAF* fdaf, const JexAudioSegmentImpl* capture,
                               const JexAudioSegmentImpl* playback, uint32_t length);

JexAudioPowerAccumulator* JexAudioPowerAccumulatorConstruct(JexAudioPowerAccumulator* acc,
                                                            uint32_t bands, uint32_t bandLength,
                                                            JexAllocator* allocator);
void JexAudioPowerAccumulatorDestruct(JexAudioPowerAccumulator* acc);
const float* JexAudioPowerAccumulatorCalculateBins(JexAudioPowerAccumulator* acc, const float* power,
                                                   uint32_t length);

JexAudioEchoDelayDetector* JexAudioEchoDelayDetectorConstruct(JexAudioEchoDelayDetector* det,
                                                              uint32_t history, uint32_t candidates,
                                                              uint32_t bands, JexAllocator* allocator);
void JexAudioEchoDelayDetectorDestruct(JexAudioEchoDelayDetector* det);
bool JexAudioEchoDelayDetectorReset(JexAudioEchoDelayDetector* det);
// Either side may be null (its pattern of this hop is invalid).
bool JexAudioEchoDelayDetectorInsertBins(JexAudioEchoDelayDetector* det, const float* capture,
                                         const float* captureThreshold, const float* playback,
                                         const float* playbackThreshold, uint32_t bands);
uint64_t JexAudioEchoDelayDetectorGetDelay(const JexAudioEchoDelayDetector* det);

}  // extern "C"

#endif
