#include "jex/audio/common/jexaudioframe.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexpropertyvalue.h"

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

// Bounded multi-producer, multi-consumer queue of pointers (sequence numbers
// per slot), so that frames are taken and released on any thread without a
// lock.
struct PointerQueue {
  struct Slot {
    std::atomic<uint64_t> sequence;
    void* value;
  };
  Slot* slots;
  uint64_t capacity;
  alignas(64) std::atomic<uint64_t> head;
  alignas(64) std::atomic<uint64_t> tail;
};

bool QueueConstruct(PointerQueue* q, uint64_t capacity, JexAllocator* allocator) {
  q->capacity = capacity;
  q->head.store(0);
  q->tail.store(0);
  q->slots = nullptr;
  if (capacity == 0) return true;
  q->slots = (PointerQueue::Slot*)JexAllocatorAllocateArray(allocator, capacity,
                                                             sizeof(PointerQueue::Slot));
  if (q->slots == nullptr) return false;
  for (uint64_t i = 0; i < capacity; ++i) {
    new (&q->slots[i].sequence) std::atomic<uint64_t>(i);
    q->slots[i].value = nullptr;
  }
  return true;
}

void QueueDestruct(PointerQueue* q, JexAllocator* allocator) {
  if (q->slots != nullptr)
    JexAllocatorDeallocateArray(allocator, q->slots, q->capacity, sizeof(PointerQueue::Slot));
  q->slots = nullptr;
}

bool QueuePush(PointerQueue* q, void* value) {
  if (q->capacity == 0) return false;
  uint64_t pos = q->tail.load(std::memory_order_relaxed);
  for (;;) {
    PointerQueue::Slot* slot = &q->slots[pos % q->capacity];
    uint64_t seq = slot->sequence.load(std::memory_order_acquire);
    int64_t diff = (int64_t)seq - (int64_t)pos;
    if (diff == 0) {
      if (q->tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot->value = value;
        slot->sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = q->tail.load(std::memory_order_relaxed);
    }
  }
}

void* QueuePop(PointerQueue* q) {
  if (q->capacity == 0) return nullptr;
  uint64_t pos = q->head.load(std::memory_order_relaxed);
  for (;;) {
    PointerQueue::Slot* slot = &q->slots[pos % q->capacity];
    uint64_t seq = slot->sequence.load(std::memory_order_acquire);
    int64_t diff = (int64_t)seq - (int64_t)(pos + 1);
    if (diff == 0) {
      if (q->head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        void* value = slot->value;
        slot->sequence.store(pos + q->capacity, std::memory_order_release);
        return value;
      }
    } else if (diff < 0) {
      return nullptr;  // empty
    } else {
      pos = q->head.load(std::memory_order_relaxed);
    }
  }
}

struct PoolCore {
  uint64_t bytesPerFrame;
  PointerQueue records;  // idle frames, each with its buffer
  uint64_t capacity;
  std::atomic<uint64_t> idleBuffers;
  JexString name;
  JexAllocator* allocator;
};

// A frame out of the pool, kept whole between its uses: the frame object
// with its property tree, its buffer, and the count block of its handle.
// The handle's allocator is the record's own, which serves the one count
// block from the record; the count block's release is the last step of a
// handle's life, so that is where the record goes back to the pool.
struct PooledFrame {
  JexAudioFrameImpl impl;
  JexSharedPtrRefCount count;
  JexAllocator countAllocator;
  JexAudioFramePool pool;  // keeps the core alive while the frame is out
};

PooledFrame* RecordOf(void* object) { return (PooledFrame*)object; }

void* RecordAllocate(JexAllocator* allocator, JexSizeT size) {
  auto* record = (PooledFrame*)allocator->context;
  if (size == sizeof record->count) return &record->count;
  return nullptr;  // a handle asks for nothing else
}

void DestroyRecord(PooledFrame* record, JexAllocator* allocator, uint64_t bytes) {
  JexMediaFrame* media = &record->impl.media;
  JexAllocatorDeallocate(allocator, media->data, bytes);
  media->release = nullptr;
  JexMediaFrameDestruct(media);
  JexAllocatorDeallocate(allocator, record, sizeof *record);
}

// The last reference to a pooled frame went: what the frame holds goes now,
// as a new frame's destruction would drop it.
void EmptyRecord(void* object, JexAllocator* allocator) {
  (void)allocator;
  JexPropertiesClear(&RecordOf(object)->impl.media.properties);
}

// The count block's release: the record is idle from here on.
void RecordDeallocate(JexAllocator* allocator, void* pointer, JexSizeT size) {
  (void)pointer;
  (void)size;
  auto* record = (PooledFrame*)allocator->context;
  auto* core = (PoolCore*)JexSharedPtrGet(&record->pool.core);
  // The pool handle leaves the record before the record is queued: from
  // then on another thread may take the record and fill it. The handle
  // goes last, since it may free the core.
  JexSharedPtr handle = record->pool.core;
  JexSharedPtrConstructDefault(&record->pool.core);
  if (QueuePush(&core->records, record))
    core->idleBuffers.fetch_add(1);
  else
    DestroyRecord(record, core->allocator, core->bytesPerFrame);
  JexSharedPtrDestruct(&handle);
}

PooledFrame* NewRecord(PoolCore* core, const JexAudioFramePool* pool) {
  auto* record = (PooledFrame*)JexAllocatorAllocate(core->allocator, sizeof(PooledFrame));
  if (record == nullptr) return nullptr;
  void* buffer = JexAllocatorAllocate(core->allocator, core->bytesPerFrame);
  if (buffer == nullptr ||
      JexMediaFrameConstructWithExternalBuffer(&record->impl.media, buffer, core->bytesPerFrame,
                                               nullptr, nullptr, pool->format,
                                               JEX_MEDIA_TYPE_AUDIO, nullptr,
                                               pool->allocator) == nullptr) {
    if (buffer != nullptr) JexAllocatorDeallocate(core->allocator, buffer, core->bytesPerFrame);
    JexAllocatorDeallocate(core->allocator, record, sizeof *record);
    return nullptr;
  }
  record->countAllocator.allocate = &RecordAllocate;
  record->countAllocator.deallocate = &RecordDeallocate;
  record->countAllocator.maximumSize = sizeof record->count;
  record->countAllocator.context = record;
  JexSharedPtrConstructDefault(&record->pool.core);
  return record;
}

void DeleteCore(void* object, JexAllocator* allocator) {
  auto* core = (PoolCore*)object;
  while (void* record = QueuePop(&core->records))
    DestroyRecord((PooledFrame*)record, core->allocator, core->bytesPerFrame);
  QueueDestruct(&core->records, core->allocator);
  JexStringDestruct(&core->name);
  core->~PoolCore();
  JexAllocatorDeallocate(allocator, core, sizeof *core);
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
  uint32_t bytes = BytesPerSample(format);
  if (bytes == 0) {
    char text[5];
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "invalid format for an audio frame pool: %s.",
              FormatText(format, text));
    return nullptr;
  }
  if (samplesPerFrame == 0 || samplesPerFrame > ((uint64_t)1 << 32)) return nullptr;
  auto* core = (PoolCore*)JexAllocatorAllocate(allocator, sizeof(PoolCore));
  if (core == nullptr) return nullptr;
  new (core) PoolCore();
  core->bytesPerFrame = samplesPerFrame * bytes;
  core->capacity = capacity;
  core->idleBuffers.store(0);
  core->allocator = allocator;
  core->records.slots = nullptr;
  int step = 0;
  if (QueueConstruct(&core->records, capacity, allocator)) {
    step = 2;
    if (JexStringConstructCStr(&core->name, name != nullptr ? name : "", allocator) != nullptr)
      step = 3;
  }
  if (step == 3 && JexSharedPtrConstruct(&pool->core, core, allocator, &DeleteCore) != nullptr) {
    pool->sampleRate = sampleRate;
    pool->numChannels = numChannels;
    pool->format = format;
    pool->samplesPerFrame = samplesPerFrame;
    pool->bytesPerFrame = core->bytesPerFrame;
    pool->bytesPerSample = (uint8_t)bytes;
    pool->capacity = capacity;
    pool->allocator = allocator;
    return pool;
  }
  switch (step) {  // undo in reverse
    case 3:
      JexStringDestruct(&core->name);
      [[fallthrough]];
    case 2:
      QueueDestruct(&core->records, allocator);
      [[fallthrough]];
    default:
      break;
  }
  core->~PoolCore();
  JexAllocatorDeallocate(allocator, core, sizeof *core);
  return nullptr;
}

void JexAudioFramePoolDestruct(JexAudioFramePool* pool) { JexSharedPtrDestruct(&pool->core); }

bool JexAudioFramePoolGetFrame(JexAudioFramePool* pool, JexAudioFrame* frame) {
  auto* core = (PoolCore*)JexSharedPtrGet(&pool->core);
  if (core == nullptr) return false;
  auto* record = (PooledFrame*)QueuePop(&core->records);
  if (record != nullptr)
    core->idleBuffers.fetch_sub(1);
  else
    record = NewRecord(core, pool);
  if (record == nullptr) return false;
  // The frame reads as a new one: the shape of the pool, no properties.
  JexAudioFrameImpl* impl = &record->impl;
  impl->media.format = pool->format;
  impl->media.size = core->bytesPerFrame;
  SetCounts(impl, pool->samplesPerFrame, pool->sampleRate, pool->numChannels);
  record->pool = *pool;
  JexSharedPtrConstructCopy(&record->pool.core, &pool->core);
  JexAudioFrame made;
  JexSharedPtrConstruct(&made, impl, &record->countAllocator, &EmptyRecord);
  JexSharedPtrAssign(frame, &made);
  JexSharedPtrDestruct(&made);
  return true;
}

uint64_t JexAudioFramePoolGetIdleBufferCount(const JexAudioFramePool* pool) {
  auto* core = (PoolCore*)JexSharedPtrGet(&pool->core);
  return core != nullptr ? core->idleBuffers.load() : 0;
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
