#include "jex/audio/common/jexaudioframe.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexpropertyvalue.h"
#include "jex/utils/jexmediaframepool.h"

namespace {

#define FRAME_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Frame, __VA_ARGS__)

const char* FormatText(JexMediaFormat format, char text[5]) {
  for (int i = 0; i < 4; ++i) {
    char c = (char)((format >> (8 * i)) & 0xFF);
    text[i] = (c >= 32 && c < 127) ? c : '?';
  }
  text[4] = 0;
  return text;
}

uint32_t BytesPerSample(JexMediaFormat format) {
  if (format == JEX_AUDIO_FORMAT_IN16) return 2;
  if (format == JEX_AUDIO_FORMAT_FL32) return 4;
  return 0;
}

JexAudioFrameImpl* Object(const JexAudioFrame* frame) {
  return frame != nullptr ? (JexAudioFrameImpl*)JexSharedPtrGet(frame) : nullptr;
}

void DeleteFrame(void* object, JexAllocator* allocator) {
  auto* impl = (JexAudioFrameImpl*)object;
  JexMediaFrameDestruct(&impl->media);
  JexAllocatorDeallocate(allocator, impl, sizeof *impl);
}

// Runs the caller's release for a frame over an external buffer.
void ReleaseExternal(void* data, JexSizeT size, void* context) {
  auto* impl = (JexAudioFrameImpl*)context;
  impl->releaseCallback(data, size, impl->bufferOwner, impl->releaseContext);
}

bool CheckShape(JexMediaFormat format, JexSizeT size, uint64_t numSamples, uint32_t numChannels,
                bool allowNull) {
  if (numChannels != 0 && numSamples != 0 && numSamples % numChannels != 0) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "number of samples should be a multiple of number of channels.");
    return false;
  }
  if (format != JEX_AUDIO_FORMAT_IN16 && format != JEX_AUDIO_FORMAT_FL32 &&
      !(allowNull && format == JEX_AUDIO_FORMAT_NULL)) {
    char text[5];
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "invalid format for an audio frame: %s.",
              FormatText(format, text));
  }
  uint32_t bytes = BytesPerSample(format);
  if (bytes != 0 && (numSamples > (uint64_t)-1 / bytes || size < bytes * numSamples)) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "size is too small for the given format.");
    return false;
  }
  return true;
}

void SetCounts(JexAudioFrameImpl* impl, uint64_t numSamples, uint32_t sampleRate,
               uint32_t numChannels) {
  impl->numSamples = numSamples;
  impl->sampleRate = sampleRate;
  impl->numChannels = numChannels;
  impl->releaseCallback = nullptr;
  impl->releaseContext = nullptr;
  impl->bufferOwner = nullptr;
}

void RemoveFrameProperties(JexAudioFrameImpl* impl) {
  JexPropertiesRemove(&impl->media.properties, "energy");
  JexPropertiesRemove(&impl->media.properties, "speechDetected");
  JexPropertiesRemove(&impl->media.properties, "discontinuous");
}

std::atomic<int32_t> g_reallocationCountdown{100};

// A pooled frame's object: the pool keeps it, with its own buffer, between
// uses.
void DestroyPooledFrame(void* object) {
  JexMediaFrameDestruct(&((JexAudioFrameImpl*)object)->media);
}

}  // namespace

JexAudioFrame* JexAudioFrameImplConstruct(JexAudioFrame* frame, JexMediaFormat format,
                                          const void* data, JexSizeT size, uint64_t numSamples,
                                          uint32_t sampleRate, uint32_t numChannels,
                                          const JexProperties* properties,
                                          JexAllocator* allocator) {
  if (!CheckShape(format, size, numSamples, numChannels, true)) return nullptr;
  auto* impl = (JexAudioFrameImpl*)JexAllocatorAllocate(allocator, sizeof(JexAudioFrameImpl));
  if (impl == nullptr) return nullptr;
  if (JexMediaFrameConstruct(&impl->media, data, size, format, JEX_MEDIA_TYPE_AUDIO, properties,
                             allocator, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, impl, sizeof *impl);
    return nullptr;
  }
  SetCounts(impl, numSamples, sampleRate, numChannels);
  if (JexSharedPtrConstruct(frame, impl, allocator, &DeleteFrame) == nullptr) {
    DeleteFrame(impl, allocator);
    return nullptr;
  }
  return frame;
}

JexAudioFrame* JexAudioFrameImplConstructWithExternalBuffer(
    JexAudioFrame* frame, void* data, JexSizeT size, void* bufferOwner,
    JexAudioFrameReleaseCallback releaseCallback, void* releaseContext, uint64_t numSamples,
    uint32_t sampleRate, uint32_t numChannels, JexMediaFormat format,
    const JexProperties* properties, JexAllocator* allocator) {
  if (!CheckShape(format, size, numSamples, numChannels, false)) return nullptr;
  auto* impl = (JexAudioFrameImpl*)JexAllocatorAllocate(allocator, sizeof(JexAudioFrameImpl));
  if (impl == nullptr) return nullptr;
  // The release is installed only once the frame is whole, so that a failed
  // construction leaves the buffer to the caller.
  if (JexMediaFrameConstructWithExternalBuffer(&impl->media, data, size, impl, nullptr, format,
                                               JEX_MEDIA_TYPE_AUDIO, properties,
                                               allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, impl, sizeof *impl);
    return nullptr;
  }
  SetCounts(impl, numSamples, sampleRate, numChannels);
  if (JexSharedPtrConstruct(frame, impl, allocator, &DeleteFrame) == nullptr) {
    DeleteFrame(impl, allocator);
    return nullptr;
  }
  impl->releaseCallback = releaseCallback;
  impl->releaseContext = releaseContext;
  impl->bufferOwner = bufferOwner;
  if (releaseCallback != nullptr) impl->media.release = &ReleaseExternal;
  return frame;
}

JexAudioFrame* JexAudioFrameConstructDefault(JexAudioFrame* frame, JexAllocator* allocator) {
  return JexAudioFrameImplConstruct(frame, JEX_AUDIO_FORMAT_NULL, nullptr, 0, 0, 0, 0, nullptr,
                                    allocator);
}

JexAudioFrame* JexAudioFrameConstructCopy(JexAudioFrame* frame, const JexAudioFrame* other) {
  return JexSharedPtrConstructCopy(frame, other);
}

JexAudioFrame* JexAudioFrameConstructCopyChecked(JexAudioFrame* frame,
                                                 const JexSharedPtr* mediaFrame) {
  auto* media = (JexMediaFrame*)JexSharedPtrGet(mediaFrame);
  if (media == nullptr || media->mediaType != JEX_MEDIA_TYPE_AUDIO) return nullptr;
  return JexSharedPtrConstructCopy(frame, mediaFrame);
}

JexAudioFrame* JexAudioFrameAssign(JexAudioFrame* frame, const JexAudioFrame* other) {
  return JexSharedPtrAssign(frame, other);
}

void JexAudioFrameDestruct(JexAudioFrame* frame) { JexSharedPtrDestruct(frame); }

uint64_t JexAudioFrameGetNumSamples(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr ? impl->numSamples : 0;
}
uint32_t JexAudioFrameGetSampleRate(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr ? impl->sampleRate : 0;
}
uint32_t JexAudioFrameGetNumChannels(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr ? impl->numChannels : 0;
}
uint32_t JexAudioFrameGetBitsPerSample(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr ? 8 * BytesPerSample(impl->media.format) : 0;
}
JexMediaFormat JexAudioFrameGetFormat(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr ? impl->media.format : JEX_AUDIO_FORMAT_NULL;
}
JexSizeT JexAudioFrameGetSize(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr ? impl->media.size : 0;
}
void* JexAudioFrameGetData(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr ? impl->media.data : nullptr;
}
int64_t JexAudioFrameGetDuration(const JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  if (impl == nullptr || impl->sampleRate == 0 || impl->numChannels == 0) return 0;
  return (int64_t)(impl->numSamples * 1000000000ull /
                   ((uint64_t)impl->sampleRate * impl->numChannels));
}

int32_t JexAudioFrameGetEnergy(JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  int32_t* value = impl != nullptr ? JexPropertiesGetInt(&impl->media.properties, "energy")
                                   : nullptr;
  return value != nullptr ? *value : -96;
}
bool JexAudioFrameHasEnergy(JexAudioFrame* frame) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr && JexPropertiesGetInt(&impl->media.properties, "energy") != nullptr;
}
bool JexAudioFrameSetEnergy(JexAudioFrame* frame, int32_t energy) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr && JexPropertiesSetInt(&impl->media.properties, "energy", energy, true);
}
bool JexAudioFrameGetSpeechDetected(JexAudioFrame* frame, bool* value) {
  JexAudioFrameImpl* impl = Object(frame);
  bool* v = impl != nullptr ? JexPropertiesGetBool(&impl->media.properties, "speechDetected")
                            : nullptr;
  if (v == nullptr) {
    *value = false;
    FRAME_LOG(JEX_LOGLEVEL_DEBUG, "can't get speech detected property.");
    return false;
  }
  *value = *v;
  return true;
}
bool JexAudioFrameSetSpeechDetected(JexAudioFrame* frame, bool value) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr &&
         JexPropertiesSetBool(&impl->media.properties, "speechDetected", value, true);
}
bool JexAudioFrameGetDiscontinuityBit(JexAudioFrame* frame, bool* value) {
  JexAudioFrameImpl* impl = Object(frame);
  bool* v = impl != nullptr ? JexPropertiesGetBool(&impl->media.properties, "discontinuous")
                            : nullptr;
  if (v == nullptr) {
    FRAME_LOG(JEX_LOGLEVEL_DEBUG, "can't get marker bit property.");
    return false;
  }
  *value = *v;
  return true;
}
bool JexAudioFrameSetDiscontinuityBit(JexAudioFrame* frame, bool value) {
  JexAudioFrameImpl* impl = Object(frame);
  return impl != nullptr &&
         JexPropertiesSetBool(&impl->media.properties, "discontinuous", value, true);
}

JexAudioFrameReconstructResult JexAudioFrameReconstruct(JexAudioFrame* frame,
                                                        JexMediaFormat format,
                                                        uint64_t numSamples, uint32_t sampleRate,
                                                        uint32_t numChannels) {
  JexAudioFrameImpl* impl = Object(frame);
  if (impl == nullptr || frame->refCount == nullptr ||
      __atomic_load_n(&frame->refCount->useCount, __ATOMIC_ACQUIRE) != 1) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "Audio frames with multiple references can't be reconstructed.");
    return JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed;
  }
  uint64_t perSample = format == JEX_AUDIO_FORMAT_IN16 ? 2 : 4;
  if (numSamples > (uint64_t)-1 / 4) return JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed;
  uint64_t needed = numSamples * perSample;
  if (impl->media.size >= needed) {
    impl->numSamples = numSamples;
    impl->numChannels = numChannels;
    impl->sampleRate = sampleRate;
    impl->media.format = format;
    RemoveFrameProperties(impl);
    return JEX_AUDIOFRAMERECONSTRUCTRESULT_Reused;
  }
  if (impl->media.data != nullptr) {
    if (g_reallocationCountdown.fetch_sub(1) == 1) {
      FRAME_LOG(JEX_LOGLEVEL_WARNING, "allocating new buffer in audio frame reconstruct 100 times.");
      g_reallocationCountdown.store(100);
    }
  } else {
    FRAME_LOG(JEX_LOGLEVEL_DEBUG, "reconstruct frame has no buffer, allocating new buffer.");
  }
  JexAudioFrame fresh;
  if (JexAudioFrameImplConstruct(&fresh, format, nullptr, needed, numSamples, sampleRate,
                                 numChannels, nullptr, impl->media.allocator) == nullptr)
    return JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed;
  JexSharedPtrSwap(frame, &fresh);
  JexSharedPtrDestruct(&fresh);
  return JEX_AUDIOFRAMERECONSTRUCTRESULT_Reallocated;
}

bool JexAudioFrameCopyData(JexAudioFrame* frame, const void* data, uint64_t count,
                           JexMediaFormat format) {
  JexAudioFrameImpl* impl = Object(frame);
  if (impl == nullptr || format != impl->media.format) return false;
  uint32_t bytes = BytesPerSample(format);
  if (bytes == 0 || count > impl->numSamples || count * bytes > impl->media.size) return false;
  if (count != 0) memcpy(impl->media.data, data, count * bytes);
  return true;
}

JexAudioFramePool* JexAudioFramePoolConstruct(JexAudioFramePool* pool, uint32_t sampleRate,
                                              uint32_t numChannels, JexMediaFormat format,
                                              uint64_t samplesPerFrame, uint64_t capacity,
                                              const char* name, JexAllocator* allocator) {
  (void)name;
  uint32_t bytes = BytesPerSample(format);
  if (bytes == 0) {
    char text[5];
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "invalid format for an audio frame pool: %s.",
              FormatText(format, text));
    return nullptr;
  }
  if (samplesPerFrame == 0 || samplesPerFrame > ((uint64_t)1 << 32)) return nullptr;
  if (JexMediaFramePoolCoreConstruct(&pool->core, sizeof(JexAudioFrameImpl), capacity,
                                     &DestroyPooledFrame, allocator) == nullptr)
    return nullptr;
  pool->sampleRate = sampleRate;
  pool->numChannels = numChannels;
  pool->format = format;
  pool->samplesPerFrame = samplesPerFrame;
  pool->bytesPerFrame = samplesPerFrame * bytes;
  pool->bytesPerSample = (uint8_t)bytes;
  pool->capacity = capacity;
  pool->allocator = allocator;
  return pool;
}

void JexAudioFramePoolDestruct(JexAudioFramePool* pool) { JexSharedPtrDestruct(&pool->core); }

bool JexAudioFramePoolGetFrame(JexAudioFramePool* pool, JexAudioFrame* frame) {
  bool fresh = false;
  auto* impl = (JexAudioFrameImpl*)JexMediaFramePoolCoreTake(&pool->core, &fresh);
  if (impl == nullptr) return false;
  if (fresh && JexMediaFrameConstruct(&impl->media, nullptr, pool->bytesPerFrame, pool->format,
                                      JEX_MEDIA_TYPE_AUDIO, nullptr, pool->allocator,
                                      pool->allocator) == nullptr) {
    JexMediaFramePoolCoreDiscard(&pool->core, impl, false);
    return false;
  }
  // The frame reads as a new one: the shape of the pool, no properties.
  impl->media.format = pool->format;
  SetCounts(impl, pool->samplesPerFrame, pool->sampleRate, pool->numChannels);
  JexMediaFramePoolCoreHandOut(&pool->core, impl, frame);
  return true;
}

uint64_t JexAudioFramePoolGetIdleBufferCount(const JexAudioFramePool* pool) {
  return JexMediaFramePoolCoreGetIdleCount(&pool->core);
}

JexAudioFrameRing* JexAudioFrameRingConstruct(JexAudioFrameRing* ring, uint32_t capacity,
                                              const char* name, JexAllocator* allocator) {
  if (capacity == 0) return nullptr;
  ring->allocator = allocator;
  ring->writeIndex = 0;
  ring->readIndex = 0;
  ring->capacity = capacity;
  ring->slots = (JexAudioFrame*)JexAllocatorAllocateArray(allocator, capacity, sizeof(JexAudioFrame));
  if (ring->slots == nullptr) return nullptr;
  for (uint32_t i = 0; i < capacity; ++i) JexSharedPtrConstructDefault(&ring->slots[i]);
  if (JexStringConstructCStr(&ring->name, name != nullptr ? name : "", allocator) == nullptr) {
    JexAllocatorDeallocateArray(allocator, ring->slots, capacity, sizeof(JexAudioFrame));
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&ring->lock) == nullptr) {
    JexStringDestruct(&ring->name);
    JexAllocatorDeallocateArray(allocator, ring->slots, capacity, sizeof(JexAudioFrame));
    return nullptr;
  }
  return ring;
}

void JexAudioFrameRingDestruct(JexAudioFrameRing* ring) {
  JexAudioFrameRingClear(ring);
  JexCriticalSectionDestruct(&ring->lock);
  JexStringDestruct(&ring->name);
  JexAllocatorDeallocateArray(ring->allocator, ring->slots, ring->capacity, sizeof(JexAudioFrame));
  ring->slots = nullptr;
}

namespace {
struct RingLock {
  explicit RingLock(JexAudioFrameRing* r) : ring(r) { JexCriticalSectionEnter(&ring->lock); }
  ~RingLock() { JexCriticalSectionLeave(&ring->lock); }
  JexAudioFrameRing* ring;
};
bool Empty_(const JexAudioFrameRing* r) { return r->writeIndex == r->readIndex; }
bool Full_(const JexAudioFrameRing* r) { return (r->writeIndex + 1) % r->capacity == r->readIndex; }
}  // namespace

bool JexAudioFrameRingIsEmpty(JexAudioFrameRing* ring) {
  RingLock lock(ring);
  return Empty_(ring);
}
bool JexAudioFrameRingIsFull(JexAudioFrameRing* ring) {
  RingLock lock(ring);
  return Full_(ring);
}
uint32_t JexAudioFrameRingGetCount(JexAudioFrameRing* ring) {
  RingLock lock(ring);
  int64_t count = (int64_t)ring->writeIndex - (int64_t)ring->readIndex;
  if (count < 0) count += ring->capacity;
  return (uint32_t)count;
}
bool JexAudioFrameRingPeek(JexAudioFrameRing* ring, JexAudioFrame* frame) {
  RingLock lock(ring);
  if (Empty_(ring)) return false;
  return JexSharedPtrAssign(frame, &ring->slots[ring->readIndex]) != nullptr;
}
bool JexAudioFrameRingPush(JexAudioFrameRing* ring, const JexAudioFrame* frame, bool* wasFull) {
  RingLock lock(ring);
  *wasFull = Full_(ring);
  if (*wasFull) return true;
  bool ok = JexSharedPtrAssign(&ring->slots[ring->writeIndex], frame) != nullptr;
  ring->writeIndex = (ring->writeIndex + 1) % ring->capacity;
  return ok;
}
void JexAudioFrameRingPop(JexAudioFrameRing* ring) {
  RingLock lock(ring);
  if (Empty_(ring)) return;
  JexSharedPtrDestruct(&ring->slots[ring->readIndex]);
  JexSharedPtrConstructDefault(&ring->slots[ring->readIndex]);
  ring->readIndex = (ring->readIndex + 1) % ring->capacity;
}
void JexAudioFrameRingClear(JexAudioFrameRing* ring) {
  RingLock lock(ring);
  for (uint32_t i = 0; i < ring->capacity; ++i) {
    JexSharedPtrDestruct(&ring->slots[i]);
    JexSharedPtrConstructDefault(&ring->slots[i]);
  }
  ring->writeIndex = 0;
  ring->readIndex = 0;
}

#undef FRAME_LOG
