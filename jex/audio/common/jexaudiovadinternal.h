// Voice activity detector: per analysis frame, compares the loudest recent
// level of each frequency band with the band's noise level, averages the
// ratios over the bands and reports speech when the average exceeds a slowly
// tracked floor by more than 6 dB. One thread; decisions allocate nothing.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOVADINTERNAL_H
#define JEX_AUDIO_COMMON_JEXAUDIOVADINTERNAL_H

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/os/jexallocator.h"

typedef struct JexAudioVadBand {
  uint32_t firstBin;
  uint32_t binCount;
} JexAudioVadBand;

typedef struct JexAudioVadInternal {
  uint32_t fftLength;      // N: the spectrum length callers pass
  uint32_t historyLength;  // L frames
  uint32_t sampleRate;
  JexAllocator* allocator;
  JexAudioVadBand* bands;
  uint32_t bandCount;
  float* signalHistory;  // (L + 10) frames of per-band means
  float* noiseHistory;
  uint32_t writePosition;
  uint32_t readPosition;
  uint32_t historySize;  // bandCount * (L + 10)
  float* maxSignal;
  float* ratio;
  float level;         // dB
  float floor;         // dB
  float clampedFloor;  // dB, within [0, 4]
  float threshold;     // dB
} JexAudioVadInternal;

// Hz pairs of the bands used in this subsystem.
extern const float kJexAudioVadTwelveBands[12][2];
extern const float kJexAudioVadSpeechBand[1][2];

extern "C" {

JexAudioVadInternal* JexAudioVadInternalConstruct(JexAudioVadInternal* vad, uint32_t sampleRate,
                                                  uint32_t fftLength, uint32_t historyLength,
                                                  JexAllocator* allocator);
void JexAudioVadInternalDestruct(JexAudioVadInternal* vad);
// pairs: count {low, high} Hz. False (logged, no bands left) on an order
// error or allocation failure.
bool JexAudioVadInternalSetBandInfo(JexAudioVadInternal* vad, const float (*pairs)[2],
                                    uint32_t count);
// length must be N (else false, logged).
bool JexAudioVadInternalComputeVad(JexAudioVadInternal* vad, const float* power,
                                   const float* noise, uint32_t length, bool* speech,
                                   float* level);
bool JexAudioVadInternalReset(JexAudioVadInternal* vad);

}  // extern "C"

#endif
