// Audio utilities: the small signal-processing tools the processing chain,
// the echo canceller, the noise suppressor and the gain control share, and
// the frame energy measures behind the audio frame's "energy" property.
//
// Every buffer is allocated at construction; no operation allocates. Each
// tool belongs to one thread, except the spin lock.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOUTILS_H
#define JEX_AUDIO_COMMON_JEXAUDIOUTILS_H

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/os/jexallocator.h"

typedef enum JexAudioWindowType {
  JEX_AUDIOWINDOWTYPE_Hamming = 1,
  JEX_AUDIOWINDOWTYPE_Sine = 2,
} JexAudioWindowType;

typedef struct JexAudioProcessingWindow {
  JexAudioWindowType type;
  uint64_t length;
  float* coefficients;  // length values
  JexAllocator* allocator;
} JexAudioProcessingWindow;

// Cuts a stream into blocks of blockLength samples that start every hop
// samples (overlapping when hop < blockLength, with gaps when larger).
typedef struct JexAudioSignalDivider {
  float* block;
  uint64_t blockLength;
  uint64_t hop;
  uint64_t inputPosition;  // next input sample to take
  uint64_t fill;           // samples in the block
  uint64_t initialFill;    // blockLength - hop, or 0
  uint64_t skip;           // input samples still to skip
  JexAllocator* allocator;
} JexAudioSignalDivider;

typedef struct JexAudioSlidingStatistics {
  uint64_t length;
  uint64_t position;
  bool full;
  float* values;   // length values
  float* scratch;  // for the median
  float sum;
  float max;
  float min;
  JexAllocator* allocator;
} JexAudioSlidingStatistics;

// Finds alternating maxima and minima that stand out by at least threshold.
typedef struct JexAudioExtremumDetector {
  JexAllocator* allocator;
  float threshold;
  float* ring;  // the last windowLength samples
  uint64_t windowLength;
  uint64_t count;  // samples seen; sample n is ring[n % windowLength]
  uint64_t minPosition, maxPosition;
  float minValue, maxValue;
  bool initial;
  uint64_t candidatePosition;
  float candidateValue;
  bool searchingMaximum;
  bool fresh;
} JexAudioExtremumDetector;

typedef struct JexAudioTopList {
  JexAllocator* allocator;
  bool largest;  // keeps the largest values, else the smallest
  uint64_t length;
  float* values;  // sorted, best first
} JexAudioTopList;

typedef bool (*JexAudioDominanceFunc)(float older, float newer);

typedef struct JexAudioDominanceTracker {
  JexAllocator* allocator;
  float* ring;
  uint64_t front;
  uint64_t position;
  uint64_t size;
  JexAudioDominanceFunc fn;
} JexAudioDominanceTracker;

// Direct form II sections over interleaved channels.
typedef struct JexAudioBiquadCascade {
  uint32_t sections;
  float* feedback;     // per section: input gain, -a1/a0, -a2/a0
  float* feedforward;  // per section: b0, b1, b2
  float* states;       // per channel and section: w1, w2, spare
  uint32_t numChannels;
  JexAllocator* allocator;
} JexAudioBiquadCascade;

typedef struct JexAudioKeySorterEntry {
  uint64_t item;
  float key;
} JexAudioKeySorterEntry;

typedef struct JexAudioKeySorter {
  JexAllocator* allocator;
  uint64_t capacity;
  JexAudioKeySorterEntry* scratch;
} JexAudioKeySorter;

typedef struct JexAudioSpinLock {
  uint32_t locked;    // changed by atomic exchange only
  int64_t sleepTime;  // ns between attempts, > 0
} JexAudioSpinLock;

extern "C" {

// Windows: Hamming 0.54 - 0.46 cos(2 pi i / (n - 1)), Sine sin(pi i / n).
JexAudioProcessingWindow* JexAudioProcessingWindowConstruct(JexAudioProcessingWindow* window,
                                                            JexAudioWindowType type,
                                                            uint64_t length,
                                                            JexAllocator* allocator);
void JexAudioProcessingWindowDestruct(JexAudioProcessingWindow* window);
// False (logged) when count is not the window's length.
bool JexAudioProcessingWindowApplyWindowInPlace(JexAudioProcessingWindow* window, float* samples,
                                                uint64_t count);

JexAudioSignalDivider* JexAudioSignalDividerConstruct(JexAudioSignalDivider* divider,
                                                      uint64_t blockLength, uint64_t hop,
                                                      JexAllocator* allocator);
void JexAudioSignalDividerDestruct(JexAudioSignalDivider* divider);
// Call with the same input until it returns null; each block is valid until
// the next call.
const float* JexAudioSignalDividerGetBlock(JexAudioSignalDivider* divider, const float* input,
                                           uint64_t count);
void JexAudioSignalDividerReset(JexAudioSignalDivider* divider);

JexAudioSlidingStatistics* JexAudioSlidingStatisticsConstruct(JexAudioSlidingStatistics* stats,
                                                              uint64_t length,
                                                              JexAllocator* allocator);
void JexAudioSlidingStatisticsDestruct(JexAudioSlidingStatistics* stats);
bool JexAudioSlidingStatisticsAdd(JexAudioSlidingStatistics* stats, float x, float* evicted);
float JexAudioSlidingStatisticsGetMax(const JexAudioSlidingStatistics* stats);
float JexAudioSlidingStatisticsGetMin(const JexAudioSlidingStatistics* stats);
float JexAudioSlidingStatisticsGetSum(const JexAudioSlidingStatistics* stats);
float JexAudioSlidingStatisticsGetMean(const JexAudioSlidingStatistics* stats);
float JexAudioSlidingStatisticsGetMedian(JexAudioSlidingStatistics* stats);
void JexAudioSlidingStatisticsReset(JexAudioSlidingStatistics* stats);

JexAudioExtremumDetector* JexAudioExtremumDetectorConstruct(JexAudioExtremumDetector* detector,
                                                            uint64_t windowLength,
                                                            float threshold,
                                                            JexAllocator* allocator);
void JexAudioExtremumDetectorDestruct(JexAudioExtremumDetector* detector);
void JexAudioExtremumDetectorReset(JexAudioExtremumDetector* detector);
// found is set when this sample confirms an extremum, age counting samples
// from it to this one plus one.
bool JexAudioExtremumDetectorUpdate(JexAudioExtremumDetector* detector, float x, bool* found,
                                    bool* isMaximum, uint64_t* age);

JexAudioTopList* JexAudioTopListConstruct(JexAudioTopList* list, uint64_t length, bool largest,
                                          JexAllocator* allocator);
void JexAudioTopListDestruct(JexAudioTopList* list);
bool JexAudioTopListInsert(JexAudioTopList* list, float x);
void JexAudioTopListReset(JexAudioTopList* list);

JexAudioDominanceTracker* JexAudioDominanceTrackerConstruct(JexAudioDominanceTracker* tracker,
                                                            uint64_t size,
                                                            JexAudioDominanceFunc fn,
                                                            JexAllocator* allocator);
void JexAudioDominanceTrackerDestruct(JexAudioDominanceTracker* tracker);
uint64_t JexAudioDominanceTrackerUpdate(JexAudioDominanceTracker* tracker, float x);

JexAudioBiquadCascade* JexAudioBiquadCascadeConstruct(JexAudioBiquadCascade* cascade,
                                                      uint32_t sections, uint32_t numChannels,
                                                      JexAllocator* allocator);
void JexAudioBiquadCascadeDestruct(JexAudioBiquadCascade* cascade);
// coefficients: per section b0, b1, b2, a0, a1, a2. Zeroes the states.
bool JexAudioBiquadCascadeSetCoefficients(JexAudioBiquadCascade* cascade, float gain,
                                          const float* coefficients);
bool JexAudioBiquadCascadeProcess(JexAudioBiquadCascade* cascade, float* samples, uint64_t count);
void JexAudioBiquadCascadeReset(JexAudioBiquadCascade* cascade);

JexAudioKeySorter* JexAudioKeySorterConstruct(JexAudioKeySorter* sorter, uint64_t capacity,
                                              JexAllocator* allocator);
void JexAudioKeySorterDestruct(JexAudioKeySorter* sorter);
bool JexAudioKeySorterSort(JexAudioKeySorter* sorter, const float* keys, uint64_t* items,
                           uint64_t count);

JexAudioSpinLock* JexAudioSpinLockConstruct(JexAudioSpinLock* lock, int64_t sleepTime);
void JexAudioSpinLockLock(JexAudioSpinLock* lock);
bool JexAudioSpinLockTryLock(JexAudioSpinLock* lock);
bool JexAudioSpinLockUnlock(JexAudioSpinLock* lock);

bool JexAudioVectorMultiply(const float* a, const float* b, float* out, uint64_t count);
bool JexAudioVectorDivide(const float* numerator, const float* denominator, float* out,
                          uint64_t count);
bool JexAudioVectorScale(float* samples, float factor, uint64_t count);
bool JexAudioVectorMax(const float* values, float* result, uint64_t count);
bool JexAudioVectorMin(const float* values, float* result, uint64_t count);
bool JexAudioVectorShiftLeft(float* values, uint64_t shift, uint64_t count);

// Energy of interleaved float samples (full scale 1.0): the largest mean
// square over the channels, in dB (-127 to 0) or scaled by 2^31.
int32_t JexAudioSamplesGetEnergy(const float* samples, uint64_t count, uint32_t numChannels,
                                 bool inDecibels);
// Energy of 16-bit samples: dB from -96 to -5 referred to an amplitude of
// 65536 (-127 for silence), or the integer mean square.
int32_t JexAudioSamplesGetEnergyInt16(const int16_t* samples, uint64_t count,
                                      uint32_t numChannels, bool inDecibels);

}  // extern "C"

#endif
