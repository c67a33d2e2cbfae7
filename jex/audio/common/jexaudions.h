// Noise-suppression switch of a capture chain: validates the sample rate and
// keeps the enable flag and the level under a lock, for the chains to
// consult. The band suppressor itself runs inside the echo canceller.
#ifndef JEX_AUDIO_COMMON_JEXAUDIONS_H
#define JEX_AUDIO_COMMON_JEXAUDIONS_H

#include "jex/audio/common/jexaudiorfft.h"
#include "jex/os/jexmutex.h"

typedef struct JexAudioNS {
  JexCriticalSection lock;
  bool enabled;  // false after construction
  uint32_t sampleRate;
  float level;  // 0..1, 0.5 after construction
  uint32_t packetInterval;
  JexAudioRFFT fft;  // the smallest power of two >= 20 ms
  float* spectrum;   // fft length floats
  uint32_t bandCount;
  JexAllocator* allocator;
} JexAudioNS;

extern "C" {

// Null for a rate other than 8000, 11025, 16000, 22050, 24000, 32000, 44100
// or 48000 Hz, or when something cannot be made.
JexAudioNS* JexAudioNSConstruct(JexAudioNS* ns, uint32_t packetInterval, uint32_t sampleRate,
                                JexAllocator* allocator);
void JexAudioNSDestruct(JexAudioNS* ns);
bool JexAudioNSIsEnabled(JexAudioNS* ns);
void JexAudioNSEnable(JexAudioNS* ns);
void JexAudioNSDisable(JexAudioNS* ns);
// Stores a level within [0, 1]; logs the value asked for in every case.
void JexAudioNSSetNsLevel(JexAudioNS* ns, float level);
float JexAudioNSGetNsLevel(JexAudioNS* ns);

}  // extern "C"

#endif
