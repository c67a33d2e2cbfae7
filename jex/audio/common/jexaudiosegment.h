// Audio segment: the analysis record of one overlapping frame of mono audio
// (its samples, windowed copy, spectrum, power, smoothed power and noise
// power, and the speech, speech-band and silence decisions) that every
// frequency-domain block takes and gives. Segments are shared through
// JexSharedPtr handles; the segment factory hands out segments and recycles
// those nobody else holds. One thread.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOSEGMENT_H
#define JEX_AUDIO_COMMON_JEXAUDIOSEGMENT_H

#include "jex/audio/common/jexaudiobackgroundnoisetracker.h"
#include "jex/audio/common/jexaudiorfft.h"
#include "jex/audio/common/jexaudioutils.h"
#include "jex/audio/common/jexaudiovadinternal.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"

typedef struct JexAudioSegmentImpl {
  uint32_t frameLength;  // F
  uint32_t fftLength;    // L
  uint32_t bins;         // K = L / 2 + 1
  float* input;          // L: the frame, zero-padded
  float* output;         // F: overlap-add area of the chain
  float* inputSpectrum;  // L, dual mode only
  float* timeData;       // L: windowed frame, and the inverse transform's output
  float* spectrum;       // L, packed
  float* power;          // K
  float* inputPower;     // K: saved copy of power
  float* smoothedPower;  // K
  float* noisePower;     // K
  uint8_t* binFlags;     // K
  float* bandsA;         // bandCount
  float* bandsB;         // bandCount
  uint32_t bandCount;
  uint32_t bandLength;
  float value;
  uint8_t speech;
  uint8_t speechBand;
  float vadLevel;
  uint8_t silent;
  uint8_t flag;
  uint64_t timeStamp;
  uint8_t dual;
  JexAllocator* allocator;
} JexAudioSegmentImpl;

typedef JexSharedPtr JexAudioSegment;

typedef struct JexAudioSegmentFactory {
  JexAllocator* allocator;
  JexAudioSegment* segments;  // oldest first
  JexSizeT count;
  JexSizeT capacity;
  uint64_t allocated;
  JexString name;
  uint32_t frameLength, fftLength, bandCount, bandLength;
  bool dual;
} JexAudioSegmentFactory;

extern "C" {

JexAudioSegmentImpl* JexAudioSegmentImplConstruct(JexAudioSegmentImpl* segment,
                                                  uint32_t frameLength, uint32_t fftLength,
                                                  uint32_t bandCount, uint32_t bandLength,
                                                  bool dual, JexAllocator* allocator);
void JexAudioSegmentImplDestruct(JexAudioSegmentImpl* segment);
JexAudioSegment* JexAudioSegmentConstruct(JexAudioSegment* handle, uint32_t frameLength,
                                          uint32_t fftLength, uint32_t bandCount,
                                          uint32_t bandLength, bool dual, JexAllocator* allocator);
JexAudioSegmentImpl* JexAudioSegmentGet(const JexAudioSegment* handle);

bool JexAudioSegmentImplSetInput(JexAudioSegmentImpl* segment, const float* samples, uint32_t n);
bool JexAudioSegmentImplApplyWindow(JexAudioSegmentImpl* segment, JexAudioProcessingWindow* window);
bool JexAudioSegmentImplForwardTransform(JexAudioSegmentImpl* segment, JexAudioRFFT* fft);
bool JexAudioSegmentImplInverseTransform(JexAudioSegmentImpl* segment, JexAudioRFFT* fft);
bool JexAudioSegmentImplCalculatePower(JexAudioSegmentImpl* segment);
bool JexAudioSegmentImplCalculateNoisePower(JexAudioSegmentImpl* segment,
                                            JexAudioBackgroundNoiseTracker* tracker);
bool JexAudioSegmentImplComputeVad(JexAudioSegmentImpl* segment, JexAudioVadInternal* vad);
// The same decision against another background than the segment's noise
// (after the echo canceller: the noise and the echo it estimates it left).
bool JexAudioSegmentImplComputeVadAgainst(JexAudioSegmentImpl* segment, JexAudioVadInternal* vad,
                                          const float* noisePower);
void JexAudioSegmentImplSaveInputPower(JexAudioSegmentImpl* segment);
bool JexAudioSegmentImplCopy(JexAudioSegmentImpl* destination, const JexAudioSegmentImpl* source);
void JexAudioSegmentImplMarkSilent(JexAudioSegmentImpl* segment);
void JexAudioSegmentImplClearSilent(JexAudioSegmentImpl* segment);
// The analysis pair: dual mode the raw input and its spectrum, else the
// time data and spectrum.
const float* JexAudioSegmentImplGetAnalysisSamples(const JexAudioSegmentImpl* segment);
const float* JexAudioSegmentImplGetAnalysisSpectrum(const JexAudioSegmentImpl* segment);

JexAudioSegmentFactory* JexAudioSegmentFactoryConstruct(JexAudioSegmentFactory* factory,
                                                        uint32_t frameLength, uint32_t fftLength,
                                                        uint32_t bandCount, uint32_t bandLength,
                                                        bool dual, const char* name,
                                                        JexAllocator* allocator);
void JexAudioSegmentFactoryDestruct(JexAudioSegmentFactory* factory);
// The factory's own reference to a segment not held elsewhere (a new one when
// every listed segment is); share it to keep it. Null on failure.
JexAudioSegment* JexAudioSegmentFactoryGetSegment(JexAudioSegmentFactory* factory);
JexAudioSegment* JexAudioSegmentFactoryCreateNewSegment(JexAudioSegmentFactory* factory);

}  // extern "C"

#endif
