// Audio frame: a media frame of type audio that also records how many
// samples it holds (over all channels), at what rate and in how many
// channels; the frame pool that hands out frames over reused buffers for
// real-time paths; and the locked ring in which audio buffers keep frames.
//
// A JexAudioFrame is a shared pointer to the frame object: copying the handle
// shares the frame, and the last release destructs it (releasing its buffer).
// A shared frame is read-only by convention; only a sole owner reshapes it
// (JexAudioFrameReconstruct). Samples are interleaved, "in16" or "fl32".
#ifndef JEX_AUDIO_COMMON_JEXAUDIOFRAME_H
#define JEX_AUDIO_COMMON_JEXAUDIOFRAME_H

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexstring.h"

typedef JexSharedPtr JexAudioFrame;

// Called once when the last reference to a frame over an external buffer
// goes.
typedef void (*JexAudioFrameReleaseCallback)(void* data, JexSizeT size, void* bufferOwner,
                                             void* releaseContext);

// The object behind a handle; the media frame comes first so that the media
// frame functions work on audio frame handles.
typedef struct JexAudioFrameImpl {
  JexMediaFrame media;
  uint64_t numSamples;  // over all channels
  uint32_t sampleRate;  // Hz
  uint32_t numChannels;
  JexAudioFrameReleaseCallback releaseCallback;  // external buffers only
  void* releaseContext;
  void* bufferOwner;
} JexAudioFrameImpl;

typedef enum JexAudioFrameReconstructResult {
  JEX_AUDIOFRAMERECONSTRUCTRESULT_Reallocated = 0,
  JEX_AUDIOFRAMERECONSTRUCTRESULT_Reused = 1,
  JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed = 2,
} JexAudioFrameReconstructResult;

// Pool handle, kept by value by its owner.
typedef struct JexAudioFramePool {
  JexSharedPtr core;  // freed when the last handle and the last frame are gone
  uint32_t sampleRate;
  uint32_t numChannels;
  JexMediaFormat format;
  uint64_t samplesPerFrame;
  uint64_t bytesPerFrame;
  uint8_t bytesPerSample;  // 2 or 4
  uint64_t capacity;       // idle frames kept at most
  JexAllocator* allocator;
} JexAudioFramePool;

// Locked ring of frame handles; holds at most capacity - 1 frames.
typedef struct JexAudioFrameRing {
  JexAllocator* allocator;
  uint32_t writeIndex;
  uint32_t readIndex;
  JexAudioFrame* slots;
  uint32_t capacity;
  JexString name;
  JexCriticalSection lock;  // guards every field
} JexAudioFrameRing;

extern "C" {

// Construction: each returns frame, or null with nothing left allocated.
// A frame with a buffer of size bytes (data copied in when given).
JexAudioFrame* JexAudioFrameImplConstruct(JexAudioFrame* frame, JexMediaFormat format,
                                          const void* data, JexSizeT size, uint64_t numSamples,
                                          uint32_t sampleRate, uint32_t numChannels,
                                          const JexProperties* properties,
                                          JexAllocator* allocator);
// A frame over the caller's buffer; releaseCallback runs when the last
// reference goes. On failure it does not run and the buffer stays the
// caller's.
JexAudioFrame* JexAudioFrameImplConstructWithExternalBuffer(
    JexAudioFrame* frame, void* data, JexSizeT size, void* bufferOwner,
    JexAudioFrameReleaseCallback releaseCallback, void* releaseContext, uint64_t numSamples,
    uint32_t sampleRate, uint32_t numChannels, JexMediaFormat format,
    const JexProperties* properties, JexAllocator* allocator);
JexAudioFrame* JexAudioFrameConstructDefault(JexAudioFrame* frame, JexAllocator* allocator);
JexAudioFrame* JexAudioFrameConstructCopy(JexAudioFrame* frame, const JexAudioFrame* other);
// Shares a media frame handle when its media type is audio; else null.
JexAudioFrame* JexAudioFrameConstructCopyChecked(JexAudioFrame* frame,
                                                 const JexSharedPtr* mediaFrame);
JexAudioFrame* JexAudioFrameAssign(JexAudioFrame* frame, const JexAudioFrame* other);
void JexAudioFrameDestruct(JexAudioFrame* frame);

// Accessors (0 or null on a null handle).
uint64_t JexAudioFrameGetNumSamples(const JexAudioFrame* frame);
uint32_t JexAudioFrameGetSampleRate(const JexAudioFrame* frame);
uint32_t JexAudioFrameGetNumChannels(const JexAudioFrame* frame);
uint32_t JexAudioFrameGetBitsPerSample(const JexAudioFrame* frame);
JexMediaFormat JexAudioFrameGetFormat(const JexAudioFrame* frame);
JexSizeT JexAudioFrameGetSize(const JexAudioFrame* frame);
void* JexAudioFrameGetData(const JexAudioFrame* frame);
// numSamples * 1e9 / (sampleRate * numChannels); 0 without rate or channels.
int64_t JexAudioFrameGetDuration(const JexAudioFrame* frame);

// Properties.
int32_t JexAudioFrameGetEnergy(JexAudioFrame* frame);  // -96 when absent
bool JexAudioFrameHasEnergy(JexAudioFrame* frame);
bool JexAudioFrameSetEnergy(JexAudioFrame* frame, int32_t energy);
// False, value set false, when absent.
bool JexAudioFrameGetSpeechDetected(JexAudioFrame* frame, bool* value);
bool JexAudioFrameSetSpeechDetected(JexAudioFrame* frame, bool value);
// False, value left as it was, when absent.
bool JexAudioFrameGetDiscontinuityBit(JexAudioFrame* frame, bool* value);
bool JexAudioFrameSetDiscontinuityBit(JexAudioFrame* frame, bool value);

// Reshapes a frame with a single reference; reuses its buffer when large
// enough. Failed leaves the frame as it was.
JexAudioFrameReconstructResult JexAudioFrameReconstruct(JexAudioFrame* frame,
                                                        JexMediaFormat format,
                                                        uint64_t numSamples, uint32_t sampleRate,
                                                        uint32_t numChannels);
// Copies count samples of the frame's own format into its buffer; false on a
// format mismatch or more samples than the frame holds.
bool JexAudioFrameCopyData(JexAudioFrame* frame, const void* data, uint64_t count,
                           JexMediaFormat format);

// Pool. Format "in16" or "fl32", else null.
JexAudioFramePool* JexAudioFramePoolConstruct(JexAudioFramePool* pool, uint32_t sampleRate,
                                              uint32_t numChannels, JexMediaFormat format,
                                              uint64_t samplesPerFrame, uint64_t capacity,
                                              const char* name, JexAllocator* allocator);
void JexAudioFramePoolDestruct(JexAudioFramePool* pool);
// Assigns a frame over a pooled buffer (old samples not cleared); never
// blocks. False, frame unchanged, on allocation failure.
bool JexAudioFramePoolGetFrame(JexAudioFramePool* pool, JexAudioFrame* frame);
// Idle buffers held by the pool now (for tests and statistics).
uint64_t JexAudioFramePoolGetIdleBufferCount(const JexAudioFramePool* pool);

// Ring (every operation under the ring's lock). Null on capacity 0.
JexAudioFrameRing* JexAudioFrameRingConstruct(JexAudioFrameRing* ring, uint32_t capacity,
                                              const char* name, JexAllocator* allocator);
void JexAudioFrameRingDestruct(JexAudioFrameRing* ring);
bool JexAudioFrameRingIsEmpty(JexAudioFrameRing* ring);
bool JexAudioFrameRingIsFull(JexAudioFrameRing* ring);
uint32_t JexAudioFrameRingGetCount(JexAudioFrameRing* ring);
bool JexAudioFrameRingPeek(JexAudioFrameRing* ring, JexAudioFrame* frame);
// When full stores nothing, sets wasFull and returns true.
bool JexAudioFrameRingPush(JexAudioFrameRing* ring, const JexAudioFrame* frame, bool* wasFull);
void JexAudioFrameRingPop(JexAudioFrameRing* ring);
void JexAudioFrameRingClear(JexAudioFrameRing* ring);

}  // extern "C"

#endif
