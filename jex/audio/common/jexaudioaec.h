// Acoustic echo canceller: removes the echo of the loudspeaker signal from
// the microphone signal, in 4 ms blocks of mono audio at 16000 or 32000 Hz,
// in the frequency domain against a history of far-end blocks.
//
// Three layers: the public object (enable flags, levels, the far/capture
// clock-skew estimator, one lock); the block engine AecCore (far-end rings
// and history under their own lock, two adaptive filters, the residual echo
// suppressor and the band noise suppressor); and the delay estimator that
// AecCore owns. The owner feeds every playback segment (dual mode: raw and
// windowed spectra) through JexAudioAecAddPlayback and every capture segment
// through JexAudioAecProcessCapture from its processing thread; the result
// replaces the capture segment's windowed spectrum. The two filters span
// 48 ms, 12 ms where the echo path is that short; at 48 ms they share a
// slower tail to 192 ms below 1 kHz, where a ringing room's echo lasts
// longest. The residual echo suppression lowers each bin by the coherence of
// far, near and error and by an estimate of the echo the filters leave (a
// room's reverberation past them included), and mutes a block that is mostly
// echo, never one whose error the estimate and the room's noise do not
// explain. Where it lowers or mutes, the near background (the segment's noise
// estimate, as it was while the far end was quiet) fills in, so the output
// never goes dead; an owner that suppresses further takes that comfort noise
// apart (the whole background, with the power it stands for) and adds what
// its own gains leave room for. A segment marked silent (digital silence)
// moves the far history on without adapting and is left as it is. With echo
// cancellation off and noise suppression on, the capture path runs band noise
// suppression only.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOAEC_H
#define JEX_AUDIO_COMMON_JEXAUDIOAEC_H

#include "jex/audio/common/jexaudiosegment.h"
#include "jex/os/jexmutex.h"

// Fixed-capacity ring of equal-size elements; holds at most capacity
// elements (full and empty are told apart by a count).
typedef struct AecRingBuffer {
  JexAllocator* allocator;
  uint32_t readIndex;
  uint32_t writeIndex;
  uint32_t count;
  uint32_t capacity;
  uint32_t elementSize;
  uint8_t* storage;
} AecRingBuffer;

typedef struct AecDelayEstimator AecDelayEstimator;
typedef struct AecCore AecCore;

typedef struct JexAudioAec {
  JexCriticalSection lock;
  bool enabled;  // echo cancellation; set under the lock, read without it
  JexAllocator* allocator;
  float level;  // 0..1, 1/3 by default
  uint32_t captureBlocks;
  uint32_t farBlocksSinceCapture;
  // Clock-skew estimator.
  int32_t* skewFar;      // 2500 far-block counts per capture block
  int32_t* skewCapture;  // 2500 capture-block counts
  uint32_t skewPosition;
  int64_t skewFarSum;
  int64_t skewCaptureSum;
  float skewRatio;
  int32_t skewPeriod;
  int32_t skewThreshold;
  int32_t skewSign;
  int32_t skewAccumulator;
  int32_t skewRequest;  // +1 duplicate, -1 drop the next far block without voice
  AecCore* core;
} JexAudioAec;

extern "C" {

AecRingBuffer* AecRingBufferCreate(AecRingBuffer* ring, uint32_t capacity, uint32_t elementSize,
                                   JexAllocator* allocator);
void AecRingBufferDestroy(AecRingBuffer* ring);
void AecRingBufferClear(AecRingBuffer* ring);
uint32_t AecRingBufferCount(const AecRingBuffer* ring);
uint32_t AecRingBufferFree(const AecRingBuffer* ring);
uint32_t AecRingBufferWrite(AecRingBuffer* ring, const void* data, uint32_t n);
// A pointer to the n elements (into the storage when contiguous, else into
// scratch, which must hold n elements); null when fewer are readable.
const void* AecRingBufferRead(AecRingBuffer* ring, void* scratch, uint32_t n);
// Moves the read index by count (negative: back over elements read before);
// clamped; returns the count moved.
int32_t AecRingBufferMoveReadIndex(AecRingBuffer* ring, int32_t count);

AecDelayEstimator* AecDelayEstimatorConstruct(AecDelayEstimator* estimator,
                                              JexAllocator* allocator);
JexSizeT AecDelayEstimatorSize(void);
void AecDelayEstimatorReset(AecDelayEstimator* estimator);
// Split spectra (K real parts, then K imaginary parts at offset K). Returns a
// shift hint in blocks: 0, +65 or -65.
int32_t AecDelayEstimatorProcess(AecDelayEstimator* estimator, const float* nearSpectrum,
                                 const float* farSpectrum, uint32_t imaginaryOffset,
                                 bool farVoice);
int32_t AecDelayEstimatorGetEstimate(const AecDelayEstimator* estimator);
int32_t AecDelayEstimatorGetTrend(const AecDelayEstimator* estimator);

// sampleRate 16000 or 32000; the second, third and fifth arguments are not
// used. Null (logged) when something cannot be made.
JexAudioAec* JexAudioAecConstruct(JexAudioAec* aec, uint32_t rate2, uint32_t unused3,
                                  uint32_t sampleRate, uint32_t unused5, JexAllocator* allocator);
void JexAudioAecDestruct(JexAudioAec* aec);
void JexAudioAecEnable(JexAudioAec* aec);
void JexAudioAecDisable(JexAudioAec* aec);
bool JexAudioAecIsEnabled(const JexAudioAec* aec);
bool JexAudioAecIsNsEnabled(const JexAudioAec* aec);
void JexAudioAecEnableNs(JexAudioAec* aec);
void JexAudioAecDisableNs(JexAudioAec* aec);
void JexAudioAecSetLevel(JexAudioAec* aec, float level);
void JexAudioAecSetNsLevel(JexAudioAec* aec, float level);
void JexAudioAecReset(JexAudioAec* aec);
int JexAudioAecAddPlayback(JexAudioAec* aec, JexAudioSegmentImpl* segment);
int JexAudioAecProcessCapture(JexAudioAec* aec, JexAudioSegmentImpl* segment);

// Figures for tests and statistics.
int32_t JexAudioAecGetDelay(const JexAudioAec* aec);
// The adaptive filters' length (ms), their shared tail included: 192 to
// start with, down to 12 (and no tail) where the echo path is that short.
uint32_t JexAudioAecGetFilterLength(const JexAudioAec* aec);
uint32_t JexAudioAecGetBufferedFarBlocks(const JexAudioAec* aec);
bool JexAudioAecIsStarted(const JexAudioAec* aec);
// Whether the far end has been quiet for longer than an echo lasts.
bool JexAudioAecIsFarQuiet(const JexAudioAec* aec);
// The block's estimate of the echo its filters left in the error before the
// suppression's gains (N + 1 values, the segment's power scale: what a
// reverberant room still rings with past the filters and their
// misadjustment), zero before the far end has talked; false before the
// canceller has started.
bool JexAudioAecGetResidualEcho(const JexAudioAec* aec, float* power);
// The same for a block where the far end talks alone: its filters' leak
// taken only over the last quarter seconds in which the owner heard no
// near talker (JexAudioAecSetNearTalker), the second least of them where
// two are known, never less than the estimate above. Through double talk
// the filters' estimate stands over the echo, and the ratio of such a
// quarter would hold the estimate under the echo for two seconds after the
// talker stopped.
bool JexAudioAecGetFarAloneResidualEcho(const JexAudioAec* aec, float* power);
// The estimate the canceller's own gains take while a near talker is told:
// its filters' leak taken from the error less half the room's noise, so
// that at a low SNR it stands on the echo rather than on the noise.
bool JexAudioAecGetTalkerResidualEcho(const JexAudioAec* aec, float* power);
// The owner's word on the block just processed: whether a near talker
// spoke in it (or is held as speaking), told after each capture block.
void JexAudioAecSetNearTalker(JexAudioAec* aec, bool talking);
// With apart set, the comfort noise is not added to the capture segment's
// spectrum; the owner takes the block's (packed, the segment's scale, L
// values) after JexAudioAecProcessCapture, with the power per bin it stands
// for (N + 1 values, the segment's power scale; a bin of the noise itself
// varies about it) and, when kept is not null, the part of that background
// which the block's gains left in the segment (N + 1 values): false when
// the block has none.
void JexAudioAecKeepComfortNoiseApart(JexAudioAec* aec, bool apart);
bool JexAudioAecGetComfortNoise(const JexAudioAec* aec, float* spectrum, float* power,
                                float* kept);

}  // extern "C"

#endif
