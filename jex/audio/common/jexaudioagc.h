// Automatic gain control: brings speech to a fixed level. Per block it
// measures the loudness of speech through a high-pass weighting filter over
// three time scales, moves a linear gain towards target / loudness with
// limited attack and release, lets the gain return to 1 during pauses, keeps
// the block's peak below 0.9 and scales the block. One thread.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOAGC_H
#define JEX_AUDIO_COMMON_JEXAUDIOAGC_H

#include "jex/audio/common/jexaudioutils.h"

typedef struct JexAudioAgc {
  JexAllocator* allocator;
  uint32_t sampleRate;
  uint32_t blockMs;
  uint32_t samplesPerBlock;
  float target;  // 0.09765625
  JexAudioSlidingStatistics levels[3];  // 1 s, 5 s, 30 s of filtered mean squares
  float rms[3];
  JexAudioSlidingStatistics longWindow;  // 10 minutes of speech levels
  float* block;
  JexAudioBiquadCascade filter;
  bool filterInUse;
  float gain;
  float pauseMultiplier;  // 0: to be computed
  bool enabled;
} JexAudioAgc;

extern "C" {

// Rates 16000, 24000, 32000 and 48000 Hz; null (logged) otherwise or when
// something cannot be made.
JexAudioAgc* JexAudioAgcConstruct(JexAudioAgc* agc, uint32_t sampleRate, uint32_t blockMs,
                                  JexAllocator* allocator);
void JexAudioAgcDestruct(JexAudioAgc* agc);
bool JexAudioAgcSetEnabled(JexAudioAgc* agc, bool on);
void JexAudioAgcReset(JexAudioAgc* agc);
// Scales one block in place; false (logged, block unchanged) on a block of
// another length.
bool JexAudioAgcAdjustVolume(JexAudioAgc* agc, float* samples, uint32_t n, bool speech,
                             float level);

}  // extern "C"

#endif
