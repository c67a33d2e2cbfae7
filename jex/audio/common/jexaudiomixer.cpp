/*
 * Sums one frame from every active stream into one output frame, and moves streams in and out of
 * the active list as their buffers charge and run dry. Adding a frame to a stream fills its buffer
 * and, once that is charged, asks the mixer to list the stream; the mixer's frame call then pulls
 * from each listed stream and delists those that give nothing usable. Each object sits in one
 * allocation owned by a shared handle, whose deleter stops it before tearing it down. Pool, buffer
 * and output frame exist only between Start and Stop, so the frame calls check started under the
 * lock.
 */
#include "jex/audio/common/jexaudiomixer.h"

#include <string.h>

#include "jex/os/jexdirectory.h"
#include "jex/os/jextime.h"

namespace {

#define STREAM_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Stream, __VA_ARGS__)
#define MIXER_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Mixer, __VA_ARGS__)

const int64_t kMixerNsPerMs = 1000000;

// Holds the section until the end of the enclosing scope, so the many early returns below release
// it without further code.
struct MixerLock {
  explicit MixerLock(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~MixerLock() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

JexAudioStream* StreamOf(const JexSharedPtr* h) { return (JexAudioStream*)JexSharedPtrGet(h); }
JexAudioMixer* MixerOf(const JexSharedPtr* h) { return (JexAudioMixer*)JexSharedPtrGet(h); }

// Appends a new reference to the item, growing the array 0, 4, 8, 16 and so on. List and capacity
// are updated only after the reallocation succeeds, and count only after the copy, so a false
// return leaves the existing entries usable. Growth moves handles as plain bytes, as RemoveFirst
// does.
bool PushShared(JexAllocator* a, JexSharedPtr** list, JexSizeT* count, JexSizeT* capacity,
                const JexSharedPtr* item) {
  if (*count == *capacity) {
    JexSizeT grown = *capacity == 0 ? 4 : 2 * *capacity;
    auto* p = (JexSharedPtr*)JexAllocatorReallocateArray(a, *list, *capacity, grown, sizeof(JexSharedPtr));
    if (p == nullptr) return false;
    *list = p;
    *capacity = grown;
  }
  if (JexSharedPtrConstructCopy(&(*list)[*count], item) == nullptr) return false;
  ++*count;
  return true;
}

// Drops the list's reference to the object and closes the gap, keeping the order: removing B from
// A, B, C moves one handle and leaves count 2. The slot past the new end holds stale bytes that
// must not be destructed; PushShared constructs over them. An object that is not listed changes
// nothing.
bool RemoveFirst(JexSharedPtr* list, JexSizeT* count, const void* object) {
  for (JexSizeT i = 0; i < *count; ++i) {
    if (JexSharedPtrGet(&list[i]) != object) continue;
    JexSharedPtrDestruct(&list[i]);
    memmove(list + i, list + i + 1, (*count - i - 1) * sizeof(JexSharedPtr));
    --*count;
    return true;
  }
  return false;
}

bool Contains(const JexSharedPtr* list, JexSizeT count, const void* object) {
  for (JexSizeT i = 0; i < count; ++i)
    if (JexSharedPtrGet(&list[i]) == object) return true;
  return false;
}

void Put(JexLogFileWriter* w, const void* data, JexSizeT n) { JexLogFileWriterWrite(w, data, n); }

// Record files start with an 8-byte zero written by JexAudioStreamImplCreateDebugFiles. The real
// count is known only at the end, so the writer is stopped, rewound and that field overwritten. If
// the rewind fails, the zero stays in place.
void FinishCountFile(JexLogFileWriter* w, uint64_t count) {
  JexLogFileWriterStop(w);
  if (JexLogFileWriterRewind(w)) JexLogFileWriterWrite(w, &count, sizeof count);
  JexLogFileWriterDestruct(w);
}

bool SetFolder(JexString* folder, const char* path, JexAudioLogCategoryIndex category) {
  if (path == nullptr || path[0] == 0) {
    JEX_AUDIO_LOG(JEX_LOGLEVEL_ERROR, category, "Path is not valid: %s", path != nullptr ? path : "");
    return false;
  }
  if (JexStringAssignCStr(folder, path) == nullptr) {
    JEX_AUDIO_LOG(JEX_LOGLEVEL_ERROR, category, "Failed to set path %s", path);
    return false;
  }
  // Callers add their own "/" before the file name, so "rec//" is cut to "rec". The length test
  // keeps a lone "/" from becoming an empty path.
  while (folder->length > 1 && folder->text[folder->length - 1] == '/')
    folder->text[--folder->length] = 0;
  JexDirectory directory;
  if (JexDirectoryConstruct(&directory, folder) == nullptr) return false;
  bool ok = JexDirectoryExists(&directory) || JexDirectoryCreate(&directory, JEX_DIRECTORY_CREATE_PARENTS);
  if (!ok)
    JEX_AUDIO_LOG(JEX_LOGLEVEL_ERROR, category, "Failed to create directory for recordings: %s.", path);
  JexDirectoryDestruct(&directory);
  return ok;
}

// Runs when the last shared reference goes. Stop comes first because it takes the lock and needs
// the name and buffers intact; it returns at once for a stream that is not started. Either way
// output is a valid empty handle or a held frame, so destructing it here is balanced.
void DeleteStream(void* object, JexAllocator* allocator) {
  auto* s = (JexAudioStream*)object;
  JexAudioStreamImplStop(s);
  JexWeakPtrDestruct(&s->mixer);
  JexAudioFrameDestruct(&s->output);
  JexAudioBufferStatisticsDestruct(&s->statistics);
  JexStringDestruct(&s->uniqueId);
  JexStringDestruct(&s->debugFolder);
  JexStringDestruct(&s->name);
  JexCriticalSectionDestruct(&s->lock);
  JexAllocatorDeallocate(allocator, s, sizeof *s);
}

// Stop has to run while the stream list is still filled, since it walks that list to stop each
// one. Dropping the references then frees only streams that nobody else holds; a stream with an
// outside handle lives on, stopped, and can no longer reach a mixer through its weak reference.
void DeleteMixer(void* object, JexAllocator* allocator) {
  auto* m = (JexAudioMixer*)object;
  JexAudioMixerImplStop(m);
  for (JexSizeT i = 0; i < m->activeCount; ++i) JexSharedPtrDestruct(&m->active[i]);
  for (JexSizeT i = 0; i < m->streamCount; ++i) JexSharedPtrDestruct(&m->streams[i]);
  if (m->active != nullptr)
    JexAllocatorDeallocateArray(allocator, m->active, m->activeCapacity, sizeof(JexSharedPtr));
  if (m->streams != nullptr)
    JexAllocatorDeallocateArray(allocator, m->streams, m->streamCapacity, sizeof(JexSharedPtr));
  JexStringDestruct(&m->uniqueId);
  JexStringDestruct(&m->debugFolder);
  JexStringDestruct(&m->name);
  JexCriticalSectionDestruct(&m->lock);
  JexAllocatorDeallocate(allocator, m, sizeof *m);
}

}  // namespace

// Stream.

JexSharedPtr* JexAudioStreamConstruct(JexSharedPtr* handle, const JexSharedPtr* mixer,
                                      bool deJitter, uint32_t maximumBuffer, const char* name,
                                      JexAllocator* allocator) {
  const char* text = name != nullptr ? name : "";
  // The limit must be a non-zero multiple of 10 ms: 240 is accepted, 245 and 0 are not. A bad
  // limit skips the allocation, so the null branch below handles both causes.
  auto* s = maximumBuffer % 10 == 0 && maximumBuffer != 0
                ? (JexAudioStream*)JexAllocatorAllocate(allocator, sizeof(JexAudioStream))
                : nullptr;
  if (s == nullptr) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Unable to construct impl %s", text);
    return nullptr;
  }
  // Zeroing makes started, active, debug and debugOpen false, which Stop and the debug code rely
  // on before anything has been opened.
  memset((void*)s, 0, sizeof *s);
  s->allocator = allocator;
  s->maximumBuffer = maximumBuffer;
  s->deJitter = deJitter;
  // Counts the members built so far, so that undo destructs just those, in reverse. If uniqueId
  // fails, step is 3: debugFolder, name and lock are destructed, while statistics is left alone.
  int step = 0;
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) goto undo;
  step = 1;
  if (JexStringConstructCStr(&s->name, text, allocator) == nullptr) goto undo;
  step = 2;
  if (JexStringConstructDefault(&s->debugFolder, allocator) == nullptr) goto undo;
  step = 3;
  if (JexStringConstructDefault(&s->uniqueId, allocator) == nullptr) goto undo;
  step = 4;
  if (!JexAudioBufferStatisticsConstruct(&s->statistics, allocator)) goto undo;
  step = 5;
  JexSharedPtrConstructDefault(&s->output);
  // The mixer's lists hold strong references to streams, so a strong one back would form a cycle
  // that keeps both alive. Without a mixer, the stream can still be filled and read but does not
  // get itself activated.
  if (mixer != nullptr)
    JexWeakPtrConstructFromShared(&s->mixer, mixer);
  else
    JexWeakPtrConstructDefault(&s->mixer);
  // On success the handle owns s and DeleteStream ends its life. On failure s still belongs to
  // this function: the weak reference, which step does not count, is dropped by hand and undo does
  // the rest.
  if (JexSharedPtrConstruct(handle, s, allocator, &DeleteStream) == nullptr) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Error constructing shared pointer for impl %s ", text);
    JexWeakPtrDestruct(&s->mixer);
    goto undo;
  }
  return handle;
undo:
  if (step >= 5) JexAudioBufferStatisticsDestruct(&s->statistics);
  if (step >= 4) JexStringDestruct(&s->uniqueId);
  if (step >= 3) JexStringDestruct(&s->debugFolder);
  if (step >= 2) JexStringDestruct(&s->name);
  if (step >= 1) JexCriticalSectionDestruct(&s->lock);
  // At step 5 the failure has already been logged above, so it isn't reported twice.
  if (step < 5) STREAM_LOG(JEX_LOGLEVEL_ERROR, "Unable to construct impl %s", text);
  JexAllocatorDeallocate(allocator, s, sizeof *s);
  return nullptr;
}

bool JexAudioStreamImplStart(JexAudioStream* s, uint32_t sampleRate, uint32_t numChannels,
                             JexMediaFormat format, bool spatial, int64_t interval) {
  MixerLock lock(&s->lock);
  if (s->started) {
    STREAM_LOG(JEX_LOGLEVEL_WARNING, "Stream %s has is already started.", s->name.text);
    return false;
  }
  // The interval is in nanoseconds: 20,000,000 (20 ms) passes, 15,000,000 does not. This also
  // guarantees ms is at least 10, so the division 2000 / ms below cannot be by zero.
  if (interval <= 0 || interval % (10 * kMixerNsPerMs) != 0) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Stream %s: duration should be a multiple of 10ms", s->name.text);
    return false;
  }
  uint32_t ms = (uint32_t)(interval / kMixerNsPerMs);
  if (JexAudioBufferConstruct(&s->buffer, sampleRate, numChannels, format, ms, s->maximumBuffer,
                              spatial, s->name.text, s->allocator) == nullptr) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Stream %s unable to construct audio buffer.", s->name.text);
    return false;
  }
  JexAudioBufferStateCalculatorSetDeJitter(&s->buffer.calculator, s->deJitter);
  // For 48000 Hz, 2 channels and 20 ms the arguments are 48000 * 2 * 20 / 1000 = 1920 samples over
  // both channels, and 2000 / 20 + 1 = 101. The cast widens the product before it could overflow
  // 32 bits.
  if (JexAudioFramePoolConstruct(&s->pool, sampleRate, numChannels, format,
                                 (uint64_t)sampleRate * numChannels * ms / 1000, 2000 / ms + 1,
                                 s->name.text, s->allocator) == nullptr) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Stream %s unable to construct audio frame factory.", s->name.text);
    JexAudioBufferDestruct(&s->buffer);
    return false;
  }
  if (!JexAudioFramePoolGetFrame(&s->pool, &s->output)) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Stream %s frame factory unable to get frame.", s->name.text);
    JexAudioFramePoolDestruct(&s->pool);
    JexAudioBufferDestruct(&s->buffer);
    return false;
  }
  // The buffer must exist before debug files are created, because the recording takes its format
  // from the buffer's ring. A failure there costs only the debug output; the stream still starts.
  s->started = true;
  if (s->debug && !JexAudioStreamImplCreateDebugFiles(s))
    STREAM_LOG(JEX_LOGLEVEL_WARNING, "Stream %s unable to set debug files", s->name.text);
  return true;
}

// May be called repeatedly; only the first call after a start does anything. The debug setting and
// the active flag are left as they are.
void JexAudioStreamImplStop(JexAudioStream* s) {
  MixerLock lock(&s->lock);
  if (!s->started) return;
  JexAudioStreamImplCloseDebugFiles(s);
  // The frame goes back before its pool is destructed. Resetting output to an empty handle lets
  // the next Start or DeleteStream treat it as valid.
  JexAudioFrameDestruct(&s->output);
  JexSharedPtrConstructDefault(&s->output);
  JexAudioFramePoolDestruct(&s->pool);
  JexAudioBufferDestruct(&s->buffer);
  s->started = false;
}

bool JexAudioStreamImplAddFrame(JexSharedPtr* handle, JexAudioFrame* frame) {
  JexAudioStream* s = StreamOf(handle);
  bool inserted, activate;
  {
    MixerLock lock(&s->lock);
    if (!s->started) {
      STREAM_LOG(JEX_LOGLEVEL_ERROR, "Stream %s not started, unable to play audio frame", s->name.text);
      return false;
    }
    if (s->debugOpen) {
      int64_t now = JexTimeGetCurrentMonotonicTime(), elapsed = JexMediaFrameGetElapsedTime(frame);
      bool value = false;
      // The getter's result tells whether the frame carries the flag, and value holds it. A flag
      // that is absent is written as 0, the same as one that is false.
      uint8_t disc = JexAudioFrameGetDiscontinuityBit(frame, &value) && value;
      uint8_t speech = JexAudioFrameGetSpeechDetected(frame, &value) && value;
      int32_t energy = JexAudioFrameGetEnergy(frame);
      Put(&s->inputFile, &now, 8);
      Put(&s->inputFile, &elapsed, 8);
      Put(&s->inputFile, &disc, 1);
      Put(&s->inputFile, &speech, 1);
      Put(&s->inputFile, &energy, 4);
      ++s->inputRecords;
    }
    inserted = JexAudioBufferInsertAudioFrame(&s->buffer, frame);
    int32_t state = JexAudioBufferGetState(&s->buffer);
    // A buffer that is still charging has too little to play, so the stream stays out of the mix
    // until it leaves both charging states. Testing active spares a call into the mixer for each
    // frame while the stream is already listed.
    activate = inserted && !s->active && state != JEX_AUDIOBUFFERSTATE_Charging &&
               state != JEX_AUDIOBUFFERSTATE_Recharging;
  }
  // The stream's lock is released by now. The playback thread holds the mixer's lock while it
  // takes this one, so calling the mixer from inside the block above could deadlock the two
  // threads.
  if (activate) {
    JexSharedPtr mixer;
    // Promotion fails once the mixer is gone, and the frame then simply stays in the buffer. While
    // it succeeds, the temporary reference keeps the mixer alive for the call; if it turns out to
    // be the last one, DeleteMixer runs right here.
    if (JexSharedPtrConstructFromWeakPtr(&mixer, &s->mixer) != nullptr) {
      JexAudioMixerSetStreamActive(MixerOf(&mixer), handle, true);
      JexSharedPtrDestruct(&mixer);
    }
  }
  return inserted;
}

JexAudioFrame* JexAudioStreamImplGetAudioFrame(JexSharedPtr* handle, JexAudioFrame* out) {
  JexAudioStream* s = StreamOf(handle);
  MixerLock lock(&s->lock);
  if (!s->started) return nullptr;
  // These values are taken before the fill, so they show the buffer as it was when the frame was
  // asked for, not what was left afterwards.
  if (s->debugOpen) {
    int64_t now = JexTimeGetCurrentMonotonicTime();
    int64_t buffered = (int64_t)JexAudioBufferGetBufferedMs(&s->buffer) * kMixerNsPerMs;
    int64_t target = (int64_t)JexAudioBufferGetTargetDelayMs(&s->buffer) * kMixerNsPerMs;
    int32_t state = JexAudioBufferGetState(&s->buffer);
    Put(&s->outputFile, &now, 8);
    Put(&s->outputFile, &buffered, 8);
    Put(&s->outputFile, &target, 8);
    Put(&s->outputFile, &state, 4);
  }
  // The stream gives up its share of the previous frame and fills a newly drawn one, so a caller
  // still holding the old frame doesn't see its samples change.
  JexAudioFrameDestruct(&s->output);
  JexSharedPtrConstructDefault(&s->output);
  if (!JexAudioFramePoolGetFrame(&s->pool, &s->output)) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Stream %s, unable to get frame from factory", s->name.text);
    return nullptr;
  }
  bool handed = JexAudioBufferFillAudioFrame(&s->buffer, &s->output);
  if (s->debugOpen) {
    uint8_t flag = handed;
    int32_t energy = handed ? JexAudioFrameGetEnergy(&s->output) : 0;
    Put(&s->outputFile, &flag, 1);
    Put(&s->outputFile, &energy, 4);
    ++s->outputRecords;
    if (handed) JexAudioRecordingInsertAudioFrame(&s->recording, &s->output);
  }
  if (!handed) return nullptr;
  // Shares the frame without copying samples; output keeps its own reference until the next call
  // or Stop.
  JexSharedPtrAssign(out, &s->output);
  return out;
}

// The result points into the stream itself and is overwritten by the next successful call, so a
// caller copies what it wants to keep, as JexAudioMixerGetStatistics does. A stream that is not
// started gives null.
const JexAudioBufferStatistics* JexAudioStreamImplGetStatistics(JexSharedPtr* handle) {
  JexAudioStream* s = StreamOf(handle);
  MixerLock lock(&s->lock);
  if (!s->started || !JexAudioBufferGetStatistics(&s->buffer, &s->statistics)) return nullptr;
  return &s->statistics;
}

// Takes no lock: the caller holds the stream's lock, and the stream must be started because the
// buffer's ring is read. It opens all three outputs or none. With folder "rec", name "mic" and id
// "7", the input file is "rec/mic_7_input.jex"; without a folder the path begins with the safe
// name.
bool JexAudioStreamImplCreateDebugFiles(JexAudioStream* s) {
  if (s->debugOpen) return true;
  JexString safe, base, path;
  JexStringConstructDefault(&safe, s->allocator);
  JexStringConstructDefault(&base, s->allocator);
  JexStringConstructDefault(&path, s->allocator);
  bool ok = JexAudioRecordingMakeSafeName(s->name.text, &safe) &&
            JexStringAssign(&base, &s->debugFolder) != nullptr &&
            (base.length == 0 || JexStringAppendCStr(&base, "/") != nullptr) &&
            JexStringAppend(&base, &safe) != nullptr;
  // Counts the writers really constructed, so the failure path destructs just those: if the second
  // one fails, only the input file is closed.
  int opened = 0;
  const char* suffixes[2] = {"_input.jex", "_output.jex"};
  JexLogFileWriter* files[2] = {&s->inputFile, &s->outputFile};
  for (int i = 0; i < 2 && ok; ++i) {
    ok = JexStringAssign(&path, &base) != nullptr &&
         (s->uniqueId.length == 0 ||
          (JexStringAppendCStr(&path, "_") != nullptr && JexStringAppend(&path, &s->uniqueId) != nullptr)) &&
         JexStringAppendCStr(&path, suffixes[i]) != nullptr &&
         JexLogFileWriterConstruct(files[i], path.text, 4096, s->allocator) != nullptr;
    if (ok) ++opened;
  }
  bool recording = false;
  if (ok) {
    JexAudioRingBuffer* ring = &s->buffer.ring;
    ok = JexStringAssign(&path, &base) != nullptr &&
         (JexAudioRecordingGetUniqueID()[0] != 0 || s->uniqueId.length == 0 ||
          (JexStringAppendCStr(&path, "_") != nullptr && JexStringAppend(&path, &s->uniqueId) != nullptr)) &&
         JexAudioRecordingConstruct(&s->recording, path.text, "stream", ring->sampleRate,
                                    ring->numChannels, ring->format, s->allocator) != nullptr;
    recording = ok;
  }
  // Reserves the first 8 bytes for the record count that FinishCountFile fills in. It has to be
  // written here, ahead of the first record.
  uint64_t placeholder = 0;
  for (int i = 0; i < 2 && ok; ++i)
    ok = JexLogFileWriterWrite(files[i], &placeholder, 8) && JexLogFileWriterStart(files[i]);
  if (!ok) {
    STREAM_LOG(JEX_LOGLEVEL_ERROR, "Failed to create debug files for stream %s.", s->name.text);
    if (recording) JexAudioRecordingDestruct(&s->recording);
    for (int i = 0; i < opened; ++i) JexLogFileWriterDestruct(files[i]);
  } else {
    s->inputRecords = s->outputRecords = 0;
    // Set last, since AddFrame and GetAudioFrame write to the files whenever this is true.
    s->debugOpen = true;
  }
  JexStringDestruct(&path);
  JexStringDestruct(&base);
  JexStringDestruct(&safe);
  return ok;
}

// The caller holds the stream's lock. The debug flag stays untouched, so when Stop closes the
// files a later Start opens them again; only JexAudioStreamImplSetDebug changes that wish.
void JexAudioStreamImplCloseDebugFiles(JexAudioStream* s) {
  if (!s->debugOpen) return;
  JexAudioRecordingDestruct(&s->recording);
  FinishCountFile(&s->inputFile, s->inputRecords);
  FinishCountFile(&s->outputFile, s->outputRecords);
  s->debugOpen = false;
}

bool JexAudioStreamImplSetDebugDir(JexSharedPtr* handle, const char* folder) {
  JexAudioStream* s = StreamOf(handle);
  MixerLock lock(&s->lock);
  return SetFolder(&s->debugFolder, folder, JEX_AUDIOLOG_Stream);
}

// Null clears the id. Names are built when files are opened, so a new id does not affect files
// already open.
bool JexAudioStreamImplSetUniqueId(JexSharedPtr* handle, const char* id) {
  JexAudioStream* s = StreamOf(handle);
  MixerLock lock(&s->lock);
  return JexStringAssignCStr(&s->uniqueId, id != nullptr ? id : "") != nullptr;
}

// Before the start there is no format to record with, so the wish is only stored and Start acts on
// it. On a running stream the files open or close at once, and if opening fails the flag keeps its
// old value.
bool JexAudioStreamImplSetDebug(JexSharedPtr* handle, bool on) {
  JexAudioStream* s = StreamOf(handle);
  MixerLock lock(&s->lock);
  if (!s->started) {
    s->debug = on;
    return true;
  }
  if (on) {
    if (!JexAudioStreamImplCreateDebugFiles(s)) return false;
  } else {
    JexAudioStreamImplCloseDebugFiles(s);
  }
  s->debug = on;
  return true;
}

bool JexAudioStreamImplIsActive(JexSharedPtr* handle) {
  JexAudioStream* s = StreamOf(handle);
  MixerLock lock(&s->lock);
  return s->active;
}

// Changes only the flag. The mixer calls this under its own lock next to the matching list change,
// which keeps flag and list in step; calling it alone would separate them.
void JexAudioStreamImplSetActive(JexSharedPtr* handle, bool active) {
  JexAudioStream* s = StreamOf(handle);
  MixerLock lock(&s->lock);
  s->active = active;
}

// Mixer.

JexSharedPtr* JexAudioMixerConstruct(JexSharedPtr* handle, const char* name, bool alwaysOutput,
                                     JexAllocator* allocator) {
  const char* text = name != nullptr ? name : "";
  auto* m = (JexAudioMixer*)JexAllocatorAllocate(allocator, sizeof(JexAudioMixer));
  if (m == nullptr) {
    MIXER_LOG(JEX_LOGLEVEL_ERROR, "Unable to construct impl %s", text);
    return nullptr;
  }
  memset((void*)m, 0, sizeof *m);
  m->allocator = allocator;
  m->alwaysOutput = alwaysOutput;
  m->spatial = true;
  // Same undo scheme as for a stream. The two lists need no step, since they stay null until the
  // first PushShared.
  int step = 0;
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) goto undo;
  step = 1;
  if (JexStringConstructCStr(&m->name, text, allocator) == nullptr) goto undo;
  step = 2;
  if (JexStringConstructDefault(&m->debugFolder, allocator) == nullptr) goto undo;
  step = 3;
  if (JexStringConstructDefault(&m->uniqueId, allocator) == nullptr) goto undo;
  step = 4;
  JexSharedPtrConstructDefault(&m->output);
  if (JexSharedPtrConstruct(handle, m, allocator, &DeleteMixer) == nullptr) {
    MIXER_LOG(JEX_LOGLEVEL_ERROR, "Error constructing shared pointer for impl %s ", text);
    goto undo;
  }
  return handle;
undo:
  if (step >= 4) JexStringDestruct(&m->uniqueId);
  if (step >= 3) JexStringDestruct(&m->debugFolder);
  if (step >= 2) JexStringDestruct(&m->name);
  if (step >= 1) JexCriticalSectionDestruct(&m->lock);
  if (step < 4) MIXER_LOG(JEX_LOGLEVEL_ERROR, "Unable to construct impl %s", text);
  JexAllocatorDeallocate(allocator, m, sizeof *m);
  return nullptr;
}

// Starting a running mixer returns true and ignores the arguments, so changing the format takes a
// Stop first.
bool JexAudioMixerImplStart(JexAudioMixer* m, uint32_t sampleRate, uint32_t numChannels,
                            JexMediaFormat format, bool spatial, int64_t interval) {
  if (interval <= 0 || interval % (10 * kMixerNsPerMs) != 0) return false;
  MixerLock lock(&m->lock);
  if (m->started) return true;
  m->spatial = spatial;
  // Samples per period over all channels: 44100 * 2 * 10 / 1000 = 882 for 10 ms of stereo.
  uint64_t samples = (uint64_t)sampleRate * numChannels * (uint64_t)(interval / kMixerNsPerMs) /
                     1000;
  if (JexAudioFramePoolConstruct(&m->pool, sampleRate, numChannels, format, samples, 100,
                                 m->name.text, m->allocator) == nullptr)
    return false;
  if (!JexAudioFramePoolGetFrame(&m->pool, &m->output)) {
    JexAudioFramePoolDestruct(&m->pool);
    return false;
  }
  m->sampleRate = sampleRate;
  m->numChannels = numChannels;
  m->format = format;
  m->interval = interval;
  // Each start begins a new timeline at zero.
  m->mixedTime = 0;
  // Reaches streams created before the start; later ones are started by JexAudioMixerCreateStream
  // from the values stored just above.
  for (JexSizeT i = 0; i < m->streamCount; ++i)
    JexAudioStreamImplStart(StreamOf(&m->streams[i]), sampleRate, numChannels, format, spatial, interval);
  m->started = true;
  return true;
}

// Both lists keep their entries, so another Start brings the same streams back. Each stream's lock
// is taken inside the mixer's, in the required order.
void JexAudioMixerImplStop(JexAudioMixer* m) {
  MixerLock lock(&m->lock);
  if (!m->started) return;
  if (m->recordingOpen) JexAudioRecordingDestruct(&m->recording);
  m->recordingOpen = false;
  for (JexSizeT i = 0; i < m->streamCount; ++i) JexAudioStreamImplStop(StreamOf(&m->streams[i]));
  JexAudioFrameDestruct(&m->output);
  JexSharedPtrConstructDefault(&m->output);
  JexAudioFramePoolDestruct(&m->pool);
  m->started = false;
}

JexSharedPtr* JexAudioMixerCreateStream(JexSharedPtr* handle, JexSharedPtr* stream,
                                        const char* name, bool deJitter, uint32_t maximumBuffer) {
  JexAudioMixer* m = MixerOf(handle);
  if (JexAudioStreamConstruct(stream, handle, deJitter, maximumBuffer, name, m->allocator) == nullptr)
    return nullptr;
  MixerLock lock(&m->lock);
  JexAudioStream* s = StreamOf(stream);
  // Must come before the stream starts: the start opens the debug files and builds their names
  // from the folder and id set here.
  if (m->debug) {
    if (m->debugFolder.length != 0) JexAudioStreamImplSetDebugDir(stream, m->debugFolder.text);
    JexAudioStreamImplSetUniqueId(stream, m->uniqueId.text);
    JexAudioStreamImplSetDebug(stream, true);
  }
  // With a stopped mixer the stream is only listed, and JexAudioMixerImplStart starts it later. On
  // success both the list and the caller's handle hold a reference.
  bool ok = !m->started ||
            JexAudioStreamImplStart(s, m->sampleRate, m->numChannels, m->format, m->spatial, m->interval);
  ok = ok && PushShared(m->allocator, &m->streams, &m->streamCount, &m->streamCapacity, stream);
  if (!ok) {
    // Needed when the start worked but the list could not grow; for a stream that never started it
    // does nothing.
    JexAudioStreamImplStop(s);
    JexSharedPtrDestruct(stream);
    return nullptr;
  }
  return stream;
}

void JexAudioMixerRemoveStream(JexSharedPtr* handle, JexSharedPtr* stream) {
  JexAudioMixer* m = MixerOf(handle);
  {
    MixerLock lock(&m->lock);
    void* object = JexSharedPtrGet(stream);
    // Dropping the list references can't free the stream yet, because the caller's handle still
    // holds it for the Stop below.
    RemoveFirst(m->streams, &m->streamCount, object);
    RemoveFirst(m->active, &m->activeCount, object);
    if (m->started) JexAudioStreamImplStop(StreamOf(stream));
  }
  // Consumes the caller's handle, which must be constructed again before reuse. It happens after
  // the mixer's lock is released, so a resulting DeleteStream does not run under it.
  JexSharedPtrDestruct(stream);
}

bool JexAudioMixerSetStreamActive(JexAudioMixer* m, JexSharedPtr* stream, bool active) {
  MixerLock lock(&m->lock);
  if (!m->started) return false;
  void* object = JexSharedPtrGet(stream);
  bool ok = true;
  if (active) {
    // Guards against a second entry, which would draw two frames from the same stream in one
    // period and add both to the mix.
    if (!Contains(m->active, m->activeCount, object))
      ok = PushShared(m->allocator, &m->active, &m->activeCount, &m->activeCapacity, stream);
  } else {
    RemoveFirst(m->active, &m->activeCount, object);
  }
  // If the list could not grow, the flag stays false, so the stream asks again with a later
  // inserted frame.
  if (ok) JexAudioStreamImplSetActive(stream, active);
  return ok;
}

bool JexAudioMixerIsStreamActive(JexAudioMixer* m, JexSharedPtr* stream) {
  MixerLock lock(&m->lock);
  return Contains(m->active, m->activeCount, JexSharedPtrGet(stream));
}

JexAudioFrame* JexAudioMixerImplGetFrame(JexSharedPtr* handle, JexAudioFrame* out) {
  JexAudioMixer* m = MixerOf(handle);
  MixerLock lock(&m->lock);
  // With alwaysOutput an empty list still yields a frame, which is silence.
  if (!m->started || (!m->alwaysOutput && m->activeCount == 0)) return nullptr;
  JexAudioFrameDestruct(&m->output);
  JexSharedPtrConstructDefault(&m->output);
  if (!JexAudioFramePoolGetFrame(&m->pool, &m->output)) {
    MIXER_LOG(JEX_LOGLEVEL_ERROR, "Mixer %s: no frame from frame factory.", m->name.text);
    return nullptr;
  }
  uint64_t n = JexAudioFrameGetNumSamples(&m->output);
  bool isFloat = m->format == JEX_AUDIO_FORMAT_FL32;
  void* mix = JexAudioFrameGetData(&m->output);
  // Zero bytes mean silence in both sample formats, and each stream is added on top.
  memset(mix, 0, n * (isFloat ? 4 : 2));
  // Streams that delivered stay active; the list is compacted in place.
  JexSizeT kept = 0, contributed = 0;
  bool speechKnown = false, speech = false;
  for (JexSizeT i = 0; i < m->activeCount; ++i) {
    JexAudioFrame frame;
    JexSharedPtrConstructDefault(&frame);
    // A frame whose sample count differs from the output's cannot be added sample by sample, so it
    // is treated like no frame and its stream is delisted.
    if (JexAudioStreamImplGetAudioFrame(&m->active[i], &frame) != nullptr &&
        JexAudioFrameGetNumSamples(&frame) == n) {
      if (isFloat) {
        const float* x = (const float*)JexAudioFrameGetData(&frame);
        for (uint64_t k = 0; k < n; ++k) ((float*)mix)[k] += x[k];
      } else {
        const int16_t* x = (const int16_t*)JexAudioFrameGetData(&frame);
        int16_t* y = (int16_t*)mix;
        for (uint64_t k = 0; k < n; ++k) {
          // Adds in 32 bits and clamps after each stream: 30000 + 10000 gives 32767, and a further
          // -5000 gives 27767. Float samples are added without a limit.
          int32_t v = (int32_t)y[k] + x[k];
          y[k] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
      }
      bool value = false;
      if (JexAudioFrameGetSpeechDetected(&frame, &value)) {
        // The mix carries speech when any contributing stream does.
        speechKnown = true;
        speech = speech || value;
      }
      ++contributed;
      if (kept != i) {
        // A move by plain copy, with no change to the reference count. Emptying the old slot
        // leaves a single owner.
        m->active[kept] = m->active[i];
        JexSharedPtrConstructDefault(&m->active[i]);
      }
      ++kept;
    } else {
      // Clearing the flag lets AddFrame list the stream again once its buffer has recharged; left
      // true, it would never ask.
      JexAudioStreamImplSetActive(&m->active[i], false);
      JexSharedPtrDestruct(&m->active[i]);
    }
    JexAudioFrameDestruct(&frame);
  }
  m->activeCount = kept;
  // Returns before the time advances, so a period with nothing to play takes up no room on the
  // media timeline.
  if (!m->alwaysOutput && contributed == 0) return nullptr;
  // When no contributing frame carries the flag, the mix is left without one instead of claiming
  // there is no speech.
  if (speechKnown) JexAudioFrameSetSpeechDetected(&m->output, speech);
  JexMediaFrameSetTimes(&m->output, m->mixedTime, JexTimeGetCurrentMonotonicTime());
  // At 20 ms, delivered frames are stamped 0, 20,000,000, 40,000,000 ns.
  m->mixedTime += m->interval;
  if (m->recordingOpen) JexAudioRecordingInsertAudioFrame(&m->recording, &m->output);
  JexSharedPtrAssign(out, &m->output);
  return out;
}

bool JexAudioMixerGetStatistics(JexAudioMixer* m, JexAudioBufferStatistics* out, JexSizeT capacity,
                                JexSizeT* count) {
  MixerLock lock(&m->lock);
  *count = 0;
  // The count doubles as the next free index, so a stream without statistics leaves no gap in out.
  for (JexSizeT i = 0; i < m->streamCount && *count < capacity; ++i) {
    const JexAudioBufferStatistics* s = JexAudioStreamImplGetStatistics(&m->streams[i]);
    if (s != nullptr && JexAudioBufferStatisticsAssign(&out[*count], s)) ++*count;
  }
  return true;
}

bool JexAudioMixerImplSetDebugDir(JexSharedPtr* handle, const char* folder) {
  JexAudioMixer* m = MixerOf(handle);
  MixerLock lock(&m->lock);
  return SetFolder(&m->debugFolder, folder, JEX_AUDIOLOG_Mixer);
}

bool JexAudioMixerImplSetDebug(JexSharedPtr* handle, bool on) {
  JexAudioMixer* m = MixerOf(handle);
  MixerLock lock(&m->lock);
  // No change, or no running mixer: the value is only stored, and streams created later pick it up
  // from there.
  if (on == m->debug || !m->started) {
    m->debug = on;
    return true;
  }
  if (on) {
    JexAudioRecordingSetUniqueID();
    // One id is drawn per switch-on and handed to each stream below, so files from the same
    // session share it.
    JexAudioRecordingAssignUniqueID(&m->uniqueId);
    JexString safe, base;
    JexStringConstructDefault(&safe, m->allocator);
    JexStringConstructDefault(&base, m->allocator);
    bool ok = JexAudioRecordingMakeSafeName(m->name.text, &safe) &&
              JexStringAssign(&base, &m->debugFolder) != nullptr &&
              (base.length == 0 || JexStringAppendCStr(&base, "/") != nullptr) &&
              JexStringAppend(&base, &safe) != nullptr &&
              JexAudioRecordingConstruct(&m->recording, base.text, "mixer", m->sampleRate,
                                         m->numChannels, m->format, m->allocator) != nullptr;
    JexStringDestruct(&base);
    JexStringDestruct(&safe);
    // Leaves debug off and the streams untouched, so the call can be repeated.
    if (!ok) return false;
    m->recordingOpen = true;
  } else if (m->recordingOpen) {
    JexAudioRecordingDestruct(&m->recording);
    m->recordingOpen = false;
  }
  for (JexSizeT i = 0; i < m->streamCount; ++i) {
    if (on) {
      // Without a folder of its own the mixer leaves each stream's folder as it was set. Folder
      // and id go in before debug is switched on, because that call opens the files.
      if (m->debugFolder.length != 0) JexAudioStreamImplSetDebugDir(&m->streams[i], m->debugFolder.text);
      JexAudioStreamImplSetUniqueId(&m->streams[i], m->uniqueId.text);
    }
    JexAudioStreamImplSetDebug(&m->streams[i], on);
  }
  m->debug = on;
  return true;
}

#undef STREAM_LOG
#undef MIXER_LOG
