// Background noise tracker: estimates the noise power spectrum of a signal
// from its short-time power spectra by minimum statistics with optimal
// smoothing (time-varying smoothing, bias compensation, a minimum search over
// sub-windows). One power spectrum per hop in; the smoothed power and the
// noise power of that hop out. One thread; nothing allocated after
// construction.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOBACKGROUNDNOISETRACKER_H
#define JEX_AUDIO_COMMON_JEXAUDIOBACKGROUNDNOISETRACKER_H

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/os/jexallocator.h"

typedef struct JexAudioBackgroundNoiseTracker {
  JexAllocator* allocator;
  uint32_t sampleRate;
  float windowSeconds;  // W
  float hopMs;          // R
  uint32_t bins;        // N
  uint32_t subWindows;  // U
  uint32_t subLength;   // V hops
  uint32_t searchLength;  // D = U V
  float* y;       // current input power
  float* p;       // smoothed power
  float* noise;   // sigma^2, the output
  float* m1;      // first moment of P
  float* m2;      // second moment of P
  float* actmin;
  float* actminSub;
  float* store;   // U columns of N sub-window minima
  float* pminU;
  uint8_t* mflag;
  uint8_t* kmod;
  uint32_t column;
  float alphaC;
  uint32_t subCounter;
  uint64_t hops;
  float md, mv;                  // M(D), M(V)
  float minus2Md, minus2Mv;      // -2 M(D), -2 M(V)
  float biasD, biasV;            // (D - 1) 2 (1 - M(D)), (V - 1) 2 (1 - M(V))
  float alphaMinExponent;        // R / 64
  double lowerBoundSum;          // N times the inverse degrees of freedom's lower bound, summed in order
  float momentLimit;             // 0.8, the moments' largest smoothing factor
} JexAudioBackgroundNoiseTracker;

extern "C" {

// Null (logged) when the arrays cannot be had or a parameter is 0.
JexAudioBackgroundNoiseTracker* JexAudioBackgroundNoiseTrackerConstruct(
    JexAudioBackgroundNoiseTracker* tracker, uint32_t sampleRate, float windowSeconds,
    float hopMs, uint32_t bins, JexAllocator* allocator);
void JexAudioBackgroundNoiseTrackerDestruct(JexAudioBackgroundNoiseTracker* tracker);
// Back to the first-hop state (after digital silence ends).
void JexAudioBackgroundNoiseTrackerInitialize(JexAudioBackgroundNoiseTracker* tracker);
// Adds 1e-9 to every bin of power (in place), then runs one hop. Null
// (logged, state unchanged) when n is not the tracker's bin count.
JexAudioBackgroundNoiseTracker* JexAudioBackgroundNoiseTrackerInsertDataFloat32(
    JexAudioBackgroundNoiseTracker* tracker, float* power, uint32_t n);
void JexAudioBackgroundNoiseTrackerMainProcessingMartin(JexAudioBackgroundNoiseTracker* tracker);
const float* JexAudioBackgroundNoiseTrackerGetSmoothedPower(
    const JexAudioBackgroundNoiseTracker* tracker);
const float* JexAudioBackgroundNoiseTrackerGetNoisePower(
    const JexAudioBackgroundNoiseTracker* tracker);

}  // extern "C"

#endif
