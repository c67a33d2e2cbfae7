// Non-stationary noise detector: decides per 4 ms hop whether the capture
// signal is a transient, non-stationary noise (keyboard, clatter) rather than
// speech, from energy extrema and the quality of a pitch estimate, so that
// the capture chain can mute it. One thread.
#ifndef JEX_AUDIO_COMMON_JEXAUDIONOISEDETECTOR_H
#define JEX_AUDIO_COMMON_JEXAUDIONOISEDETECTOR_H

#include "jex/audio/common/jexaudiosegment.h"

typedef struct JexAudioPitchEstimator {
  uint32_t sampleRate;
  uint32_t maxLag, minLag;  // R / 80, R / 500
  uint32_t frameLength, advance;
  float* signal;  // frameLength + maxLag
  float* squares;
  float* difference;  // maxLag + 1
  bool voiced;
  float pitch, deepestPitch;  // Hz, 0: none
  float quality;
  JexAllocator* allocator;
} JexAudioPitchEstimator;

typedef struct JexAudioNonStationaryNoiseDetector {
  JexAllocator* allocator;
  uint32_t history;  // H hops
  float* energies;
  float* qualities;
  uint8_t* voicedHops;
  uint32_t writePosition;
  uint32_t advance, frameLength, fftLength;
  uint32_t firstBin, endBin;
  float* frame;  // fftLength
  uint8_t* voicedWindow;  // 750 hops
  uint32_t voicedPosition, voicedSum;
  bool voicedFull;
  uint32_t voicedThreshold;  // 50
  JexAudioExtremumDetector extremum;
  JexAudioTopList top;
  JexAudioDominanceTracker dominance;
  float recent[3];
  uint32_t recentCount;
  JexAudioPitchEstimator pitch;
  int32_t decision;
  int32_t hold;
  float threshold;
  uint32_t spanLimit;
  bool speechRich;
  uint32_t voicedSinceMinimum, hopsSinceExtremum;
  float previousQuality, smoothedQuality;
  float lastEnergy;
  bool enabled;
} JexAudioNonStationaryNoiseDetector;

extern "C" {

JexAudioPitchEstimator* JexAudioPitchEstimatorConstruct(JexAudioPitchEstimator* p, uint32_t sampleRate,
                                                        uint32_t frameLength, uint32_t advance,
                                                        JexAllocator* allocator);
void JexAudioPitchEstimatorDestruct(JexAudioPitchEstimator* p);
void JexAudioPitchEstimatorReset(JexAudioPitchEstimator* p);
// advance new samples; updates voiced, pitch and quality.
bool JexAudioPitchEstimatorInsert(JexAudioPitchEstimator* p, const float* samples);

JexAudioNonStationaryNoiseDetector* JexAudioNonStationaryNoiseDetectorConstruct(
    JexAudioNonStationaryNoiseDetector* d, uint32_t historyMs, uint32_t sampleRate, uint32_t frameMs,
    uint32_t advanceMs, uint32_t lowHz, uint32_t highHz, JexAllocator* allocator);
void JexAudioNonStationaryNoiseDetectorDestruct(JexAudioNonStationaryNoiseDetector* d);
void JexAudioNonStationaryNoiseDetectorReset(JexAudioNonStationaryNoiseDetector* d);
bool JexAudioNonStationaryNoiseDetectorIsEnabled(const JexAudioNonStationaryNoiseDetector* d);
void JexAudioNonStationaryNoiseDetectorEnable(JexAudioNonStationaryNoiseDetector* d);
void JexAudioNonStationaryNoiseDetectorDisable(JexAudioNonStationaryNoiseDetector* d);
// The decision step for one hop.
bool JexAudioNonStationaryNoiseDetectorInsertData(JexAudioNonStationaryNoiseDetector* d, float energyDb,
                                                  float quality, bool voiced, bool* mute);
// The hop analysis of a segment: its newest advance samples (newest) and its
// power spectrum.
// The same analysis from advance new samples, the hop's speech-band energy
// as a linear value (0 repeats the previous level), the speech flag and the
// flag the decision step takes as voiced.
bool JexAudioNonStationaryNoiseDetectorInsertSamples(JexAudioNonStationaryNoiseDetector* d, const float* samples,
                                                     float energy, bool speech, bool voiced, bool* mute);
bool JexAudioNonStationaryNoiseDetectorInsertSegment(JexAudioNonStationaryNoiseDetector* d,
                                                     const JexAudioSegmentImpl* segment, const float* newest,
                                                     bool* mute);

}  // extern "C"

#endif
