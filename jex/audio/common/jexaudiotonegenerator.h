// DTMF key tones (the dual tones of keys 0-9, A-D, * and #) as float
// samples. Callers queue keys with a duration; the audio thread asks for a
// buffer's worth of samples each period and gets the queued tones one after
// the other, then silence. Queue, current tone and phases are guarded by a
// critical section; the active flag is atomic so that owners may read it
// without the lock.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOTONEGENERATOR_H
#define JEX_AUDIO_COMMON_JEXAUDIOTONEGENERATOR_H

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/os/jexmutex.h"

typedef struct JexAudioToneEntry {
  char key;
  uint64_t remaining;  // samples
} JexAudioToneEntry;

// Circular array; one slot always stays free.
typedef struct JexAudioToneQueue {
  JexAudioToneEntry* begin;
  JexAudioToneEntry* end;  // end of storage
  JexAudioToneEntry* read;
  JexAudioToneEntry* write;
  JexAllocator* allocator;
} JexAudioToneQueue;

typedef struct JexAudioToneGenerator {
  bool active;  // atomic
  bool hasCurrent;
  JexAudioToneEntry current;
  JexAudioToneQueue queue;
  uint32_t rowPhase, columnPhase;
  uint32_t rowIncrement, columnIncrement;
  uint32_t levelShift;
  JexCriticalSection lock;
} JexAudioToneGenerator;

extern "C" {

JexAudioToneGenerator* JexAudioToneGeneratorConstruct(JexAudioToneGenerator* generator,
                                                      JexAllocator* allocator);
void JexAudioToneGeneratorDestruct(JexAudioToneGenerator* generator);
// 0 dB and above: full level; below, a right shift of ceil(-gain / 6).
bool JexAudioToneGeneratorSetLevel(JexAudioToneGenerator* generator, float gainDb);
// False for a character that is no key, or when the queue cannot grow.
bool JexAudioToneGeneratorPlayTone(JexAudioToneGenerator* generator, char key,
                                   uint32_t durationMs, uint32_t sampleRate);
// Writes frames x channels interleaved samples; false (nothing written) when
// nothing is queued.
bool JexAudioToneGeneratorGetSamples(JexAudioToneGenerator* generator, float* out,
                                     uint32_t frames, uint32_t sampleRate, uint32_t channels);
void JexAudioToneGeneratorStop(JexAudioToneGenerator* generator);
bool JexAudioToneGeneratorIsActive(const JexAudioToneGenerator* generator);
// Q15 sine of a 16-bit phase (a full turn is 65536).
int16_t JexAudioToneGeneratorSine(int16_t phase);

}  // extern "C"

#endif
