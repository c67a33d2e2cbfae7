/*
 * Writes blocks of audio samples to a WAV file whose name can carry an id set per thread.
 * Construction joins a prefix, the calling thread's id and a name into the file name, reserves
 * room for the header and starts the writer. Inserts then append samples and count them, and
 * destruction stops the writer and goes back to fill in the header from that count. The ids are
 * time stamps kept in one process-wide map, so a thread must set its id before it constructs a
 * recording if the name is to show it.
 */
#include "jex/audio/common/jexaudiorecording.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "jex/os/jexgregoriantime.h"
#include "jex/os/jextime.h"

namespace {

#define REC_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Recording, __VA_ARGS__)

// One thread's id. The map owns the text and keeps the entry until the whole map is torn down.
struct UidEntry {
  JexThreadId thread;
  JexString text;
};

// Thread id -> unique id text, guarded by g_uidLock.
struct UidMap {
  UidEntry* entries;
  JexSizeT count;
  JexSizeT capacity;
};

// Spin flag for creating and destroying g_uidLock, which cannot guard its own lifetime. g_uidReady
// is read and written only while this flag is held.
std::atomic<bool> g_busy{false};
bool g_uidReady = false;
JexCriticalSection g_uidLock;
UidMap g_uids = {nullptr, 0, 0};
std::atomic<bool> g_initialized{false};

void AcquireBusy_() {
  bool expected = false;
  while (!g_busy.compare_exchange_weak(expected, true)) {
    // A failed exchange stores the value it found, true, in expected. Without this reset the next
    // try would match true and enter while another thread still holds the flag.
    expected = false;
    JexThreadSleep(1000000);
  }
}

// Can be called repeatedly: the first call builds the lock and an empty map, later ones find
// g_uidReady set and change nothing. Both the update and the lookup of an id call it first, so the
// map also comes into being without JexAudioRecordingInitialize.
bool InitializeUniqueID_() {
  AcquireBusy_();
  bool ok = true;
  if (!g_uidReady) {
    if (JexCriticalSectionConstruct(&g_uidLock) == nullptr) {
      REC_LOG(JEX_LOGLEVEL_ERROR, "Can't construct thread to unique id map.");
      ok = false;
    } else {
      g_uids = {nullptr, 0, 0};
      g_uidReady = true;
      REC_LOG(JEX_LOGLEVEL_INFO, "JexAudioRecording UniqueID architecture initialized.");
    }
  }
  g_busy.store(false);
  return ok;
}

void UninitializeUniqueID_() {
  AcquireBusy_();
  if (g_uidReady) {
    JexAllocator* allocator = JexAllocatorGetDefault();
    // The strings go before the array that holds them. The array is then released by capacity, not
    // count, since capacity is the size it was allocated with.
    for (JexSizeT i = 0; i < g_uids.count; ++i) JexStringDestruct(&g_uids.entries[i].text);
    if (g_uids.entries != nullptr)
      JexAllocatorDeallocateArray(allocator, g_uids.entries, g_uids.capacity, sizeof(UidEntry));
    // Back to the empty state, so a later InitializeUniqueID_ can build the map again.
    g_uids = {nullptr, 0, 0};
    JexCriticalSectionDestruct(&g_uidLock);
    g_uidReady = false;
    REC_LOG(JEX_LOGLEVEL_INFO, "UniqueID architecture uninitialized.");
  }
  g_busy.store(false);
}

// Thread name for the log lines. It falls back to an empty string because the result goes straight
// to a %s.
const char* ThreadName_() {
  JexThread* thread = JexThreadGetCurrent();
  const char* name = thread != nullptr ? JexThreadGetName(thread) : nullptr;
  return name != nullptr ? name : "";
}

// Sets the calling thread's id: replaces the text if the thread has an entry, otherwise appends
// one. A thread therefore has at most one entry, and the map grows with the number of threads that
// ever set an id.
bool UpdateUniqueID_(const char* text) {
  if (!InitializeUniqueID_()) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "Can't initialize unique id.");
    return false;
  }
  JexThreadId self = JexThreadGetCurrentId();
  JexAllocator* allocator = JexAllocatorGetDefault();
  bool ok = false;
  JexCriticalSectionEnter(&g_uidLock);
  JexSizeT i = 0;
  while (i < g_uids.count && g_uids.entries[i].thread != self) ++i;
  if (i < g_uids.count) {
    ok = JexStringAssignCStr(&g_uids.entries[i].text, text) != nullptr;
    if (ok)
      REC_LOG(JEX_LOGLEVEL_INFO, "Update string in uid map for thread %s.", ThreadName_());
    else
      REC_LOG(JEX_LOGLEVEL_ERROR, "Can't update string in uid map for thread %s.", ThreadName_());
  } else {
    JexString value;
    if (JexStringConstructCStr(&value, text, allocator) == nullptr) {
      REC_LOG(JEX_LOGLEVEL_ERROR, "Can't construct unique string from cstr %s.", text);
    } else {
      if (g_uids.count == g_uids.capacity) {
        // Capacity runs 4, 8, 16 and so on. If the reallocation fails, the map's fields stay as
        // they were, the room check below fails and the new string is destroyed.
        JexSizeT grown = g_uids.capacity == 0 ? 4 : 2 * g_uids.capacity;
        auto* entries = (UidEntry*)JexAllocatorReallocateArray(
            allocator, g_uids.entries, g_uids.capacity, grown, sizeof(UidEntry));
        if (entries != nullptr) {
          g_uids.entries = entries;
          g_uids.capacity = grown;
        }
      }
      if (g_uids.count < g_uids.capacity) {
        g_uids.entries[g_uids.count].thread = self;
        // The entry takes over the string's storage, so value is not destructed on this path.
        // Destructing it too would leave the map with freed text.
        g_uids.entries[g_uids.count].text = value;
        ++g_uids.count;
        ok = true;
        REC_LOG(JEX_LOGLEVEL_INFO, "Inserted pair with thread %s and string %s to uid map.",
                ThreadName_(), text);
      } else {
        REC_LOG(JEX_LOGLEVEL_ERROR, "Can't insert pair with thread %s and string %s to uid map.",
                ThreadName_(), text);
        JexStringDestruct(&value);
      }
    }
  }
  JexCriticalSectionLeave(&g_uidLock);
  return ok;
}

// Joins name parts with underscores and skips null or empty ones without leaving a separator.
// Parts "cap", "" and "mic" give "cap_mic".
bool AppendNamePart_(JexString* name, const char* part) {
  if (part == nullptr || part[0] == 0) return true;
  if (name->length != 0 && JexStringAppendCStr(name, "_") == nullptr) return false;
  return JexStringAppendCStr(name, part) != nullptr;
}

// Writes the low byte first whatever the host's byte order, as WAV requires: 0x1234 becomes 34 12.
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// Only logs; the caller has already put the finished text into name.
void JexAudioRecordingSetName(JexAudioRecording* recording) {
  REC_LOG(JEX_LOGLEVEL_INFO, "Name %s built.", recording->name.text);
}

// Anything but IN16 counts as four bytes. That holds because the constructor admits just IN16 and
// FL32.
uint32_t BytesPerSample_(JexMediaFormat format) {
  return format == JEX_AUDIO_FORMAT_IN16 ? 2 : 4;
}

void JexAudioRecordingCloseFile(JexAudioRecording* recording);

// Stops the writer's thread (pending data is written) and writes the real
// header.
void JexAudioRecordingDestructCommon(JexAudioRecording* recording) {
  JexLogFileWriterStop(&recording->writer);
  uint32_t bytes = BytesPerSample_(recording->format);
  uint8_t header[44];
  // samplesWritten counts single values over all channels, so the channel count is not a factor
  // here. The product is taken in 64 bits because a 32-bit count times four can exceed 32 bits.
  uint64_t dataBytes64 = (uint64_t)recording->samplesWritten * bytes;
  // Capped so that the RIFF size, 36 plus the data size, still fits in 32 bits: the largest data
  // size is 0xFFFFFFDB, which gives exactly 0xFFFFFFFF.
  uint32_t dataBytes = dataBytes64 > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : (uint32_t)dataBytes64;
  memcpy(header, "RIFF", 4);
  PutLe32(header + 4, 36 + dataBytes);
  memcpy(header + 8, "WAVE", 4);
  memcpy(header + 12, "fmt ", 4);
  PutLe32(header + 16, 16);
  // WAV format tags: 1 is integer PCM, 3 is IEEE float.
  PutLe16(header + 20, recording->format == JEX_AUDIO_FORMAT_IN16 ? 1 : 3);
  PutLe16(header + 22, recording->numChannels);
  PutLe32(header + 24, recording->sampleRate);
  // Bytes per second: 48000 Hz, two channels of FL32 give 384000, with a block size of 8 and 32
  // bits per sample below. The constructor's limit on rate times channels keeps this product
  // within 32 bits.
  PutLe32(header + 28, recording->sampleRate * recording->numChannels * bytes);
  PutLe16(header + 32, bytes * recording->numChannels);
  PutLe16(header + 34, 8 * bytes);
  memcpy(header + 36, "data", 4);
  PutLe32(header + 40, dataBytes);
  // If the rewind fails the header is not written, since it would not land at the start of the
  // file. Either failure is only logged, and the file is closed all the same.
  if (!JexLogFileWriterRewind(&recording->writer))
    REC_LOG(JEX_LOGLEVEL_WARNING, "can't set file position to 0");
  else if (!JexLogFileWriterWrite(&recording->writer, header, sizeof header))
    REC_LOG(JEX_LOGLEVEL_ERROR, "error on writing wav header to file");
  JexAudioRecordingCloseFile(recording);
}

// Logs the recording's name, so callers must destruct the name and path strings after this, not
// before.
void JexAudioRecordingCloseFile(JexAudioRecording* recording) {
  JexLogFileWriterDestruct(&recording->writer);
  REC_LOG(JEX_LOGLEVEL_INFO, "Recording object %s closed file.", recording->name.text);
  REC_LOG(JEX_LOGLEVEL_INFO, "destroy file %s with %u samples written.", recording->name.text,
          recording->samplesWritten);
}

}  // namespace

// The fixed parts of every header: the four chunk tags, the "fmt " size and
// the two format tags, checked once.
bool JexAudioRecordingConstructWaveHeaderStuff(void) {
  static const char* const kTags[] = {"RIFF", "WAVE", "fmt ", "data"};
  static const char* const kErrors[] = {"can't construct RIFF.", "can't construct WAVE",
                                        "can't construct fmt.", "can't construct data."};
  for (int i = 0; i < 4; ++i) {
    if (strlen(kTags[i]) != 4) {
      REC_LOG(JEX_LOGLEVEL_ERROR, "%s", kErrors[i]);
      return false;
    }
  }
  return true;
}

bool JexAudioRecordingInitialize(void) {
  // The exchange lets one caller through to do the setup. The failure paths clear the flag again
  // so that a later call can retry.
  if (g_initialized.exchange(true)) return true;
  if (!InitializeUniqueID_()) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "can't initialize unique ID.");
    g_initialized.store(false);
    return false;
  }
  if (!JexAudioRecordingConstructWaveHeaderStuff()) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "can't construct structures for wav headers.");
    UninitializeUniqueID_();
    g_initialized.store(false);
    return false;
  }
  return true;
}

void JexAudioRecordingUninitialize(void) {
  g_initialized.store(false);
  UninitializeUniqueID_();
}

// Returns null on failure, after destructing in reverse order whatever was built so far. The id in
// the name is that of the thread running this constructor, not of the thread that later inserts
// audio.
JexAudioRecording* JexAudioRecordingConstruct(JexAudioRecording* recording, const char* prefix,
                                              const char* name, uint32_t sampleRate,
                                              uint32_t numChannels, JexMediaFormat format,
                                              JexAllocator* allocator) {
  if (format != JEX_AUDIO_FORMAT_IN16 && format != JEX_AUDIO_FORMAT_FL32) {
    // The format is a four-character code with its first character in the lowest byte; the fifth
    // element ends the string.
    char text[5] = {(char)format, (char)(format >> 8), (char)(format >> 16), (char)(format >> 24),
                    0};
    REC_LOG(JEX_LOGLEVEL_ERROR, "invalid media format %s.", text);
    return nullptr;
  }
  // The limit 0x3FFFFFFF times four bytes is 0xFFFFFFFC, so the header's byte rate cannot
  // overflow. Widening before the multiplication keeps the test itself from wrapping.
  if (sampleRate == 0 || numChannels == 0 || (uint64_t)sampleRate * numChannels > 0x3FFFFFFF) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "invalid recording shape: %u Hz, %u channels.", sampleRate,
            numChannels);
    return nullptr;
  }
  recording->allocator = allocator;
  recording->sampleRate = sampleRate;
  recording->numChannels = numChannels;
  recording->samplesWritten = 0;
  recording->format = format;
  recording->samplesPerSecond = sampleRate * numChannels;
  if (JexStringConstructDefault(&recording->name, allocator) == nullptr) return nullptr;
  if (!AppendNamePart_(&recording->name, prefix) ||
      !AppendNamePart_(&recording->name, JexAudioRecordingGetUniqueID()) ||
      !AppendNamePart_(&recording->name, name)) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "problem making name.");
    REC_LOG(JEX_LOGLEVEL_ERROR, "Can't build name.");
    JexStringDestruct(&recording->name);
    return nullptr;
  }
  JexAudioRecordingSetName(recording);
  if (JexStringConstructCopy(&recording->path, &recording->name) == nullptr) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "Can't construct filename string");
    JexStringDestruct(&recording->name);
    return nullptr;
  }
  if (JexStringAppendCStr(&recording->path, ".wav") == nullptr) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "cant append .wav to filename string.");
    JexStringDestruct(&recording->path);
    JexStringDestruct(&recording->name);
    return nullptr;
  }
  // The size passed is one second of audio at four bytes a sample, 384000 for 48000 Hz stereo. For
  // IN16 the same figure covers two seconds.
  if (JexLogFileWriterConstruct(&recording->writer, recording->path.text,
                                (JexSizeT)numChannels * sampleRate * 4, allocator) == nullptr) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "failed to open wav file for %s.", recording->name.text);
    REC_LOG(JEX_LOGLEVEL_ERROR, "Can't open audio recording for %s", recording->name.text);
    JexStringDestruct(&recording->path);
    JexStringDestruct(&recording->name);
    return nullptr;
  }
  // Holds the place of the 44-byte header, whose sizes are known only at the end. It must be
  // written before any sample, or the final header would overwrite audio. Until destruction the
  // file has only zeros here.
  uint8_t placeholder[44] = {0};
  if (!JexLogFileWriterWrite(&recording->writer, placeholder, sizeof placeholder))
    REC_LOG(JEX_LOGLEVEL_WARNING, "dummy wave header not correctly written for file %s.",
            recording->name.text);
  else
    REC_LOG(JEX_LOGLEVEL_INFO, "files for %s successfully created.", recording->name.text);
  if (!JexLogFileWriterStart(&recording->writer)) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "Can't start async file.");
    // Nothing has been inserted yet, so the header written here describes an empty recording: RIFF
    // size 36, data size 0.
    JexAudioRecordingDestructCommon(recording);
    JexStringDestruct(&recording->path);
    JexStringDestruct(&recording->name);
    return nullptr;
  }
  REC_LOG(JEX_LOGLEVEL_INFO, "Recording object %s constructed with sampling rate %u.",
          recording->name.text, sampleRate);
  return recording;
}

void JexAudioRecordingDestruct(JexAudioRecording* recording) {
  JexAudioRecordingDestructCommon(recording);
  JexStringDestruct(&recording->path);
  JexStringDestruct(&recording->name);
}

// Refuses a frame whose format, rate or channel count differs, before anything is written. Nothing
// is converted, and the single header can describe only one layout.
bool JexAudioRecordingInsertAudioFrame(JexAudioRecording* recording, JexAudioFrame* frame) {
  if (JexAudioFrameGetFormat(frame) != recording->format) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "audio formats do not match with recording's.");
    return false;
  }
  if (JexAudioFrameGetSampleRate(frame) != recording->sampleRate) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "audio frame sampling rate doesn't match with recording's.");
    return false;
  }
  if (JexAudioFrameGetNumChannels(frame) != recording->numChannels) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "audio frame number of channels doesn't match with recording's.");
    return false;
  }
  return JexAudioRecordingInsertData(recording, JexAudioFrameGetData(frame),
                                     JexAudioFrameGetNumSamples(frame));
}

// The count is in single samples, not bytes: 960 samples of IN16 are 1920 bytes. Only blocks the
// writer accepted are added to samplesWritten, so the header matches the file, and a dropped block
// still returns true.
bool JexAudioRecordingInsertData(JexAudioRecording* recording, const void* data, uint64_t count) {
  if (count == 0) return true;
  // The writer refuses what does not fit its ring; a recording loses that
  // block rather than stall the real-time caller.
  if (JexLogFileWriterWrite(&recording->writer, data, count * BytesPerSample_(recording->format)))
    recording->samplesWritten += (uint32_t)count;
  return true;
}

// Gives the calling thread a new id made from the current time. Recordings it constructs
// afterwards share that id until the next call.
bool JexAudioRecordingSetUniqueID(void) {
  JexAudioTimeStamp stamp;
  if (JexAudioTimeStampConstruct(&stamp, JexAllocatorGetDefault()) == nullptr) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "Can't get audio time stamp.");
    return false;
  }
  const char* text = JexAudioTimeStampGetTimeStamp(&stamp);
  // Formatting reports failure as empty text, so an empty stamp must not replace the thread's
  // present id.
  bool ok = text[0] != 0 && UpdateUniqueID_(text);
  if (!ok) REC_LOG(JEX_LOGLEVEL_ERROR, "Can't update unique id with time stamp.");
  // The text belongs to the stamp, so the stamp goes only after the last use of it.
  JexAudioTimeStampDestruct(&stamp);
  return ok;
}

// Returns the calling thread's id, or an empty string if it has none, which name building then
// leaves out. The pointer leads into the map's own string: the caller must not free it or keep it
// past a change of the id or the teardown of the map.
const char* JexAudioRecordingGetUniqueID(void) {
  if (!InitializeUniqueID_()) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "Problem with initializing unique id, returning empty string.");
    return "";
  }
  JexThreadId self = JexThreadGetCurrentId();
  const char* result = "";
  JexCriticalSectionEnter(&g_uidLock);
  for (JexSizeT i = 0; i < g_uids.count; ++i)
    if (g_uids.entries[i].thread == self) result = g_uids.entries[i].text.text;
  JexCriticalSectionLeave(&g_uidLock);
  REC_LOG(JEX_LOGLEVEL_INFO, "Using unique id %s.", result);
  return result;
}

bool JexAudioRecordingAssignUniqueID(JexString* out) {
  return JexStringAssignCStr(out, JexAudioRecordingGetUniqueID()) != nullptr;
}

// Replaces each byte outside letters, digits, '-', '_' and '.' with an underscore, so the length
// stays the same. A dot in first place is replaced too: "../x" becomes "_._x". A null or empty
// name becomes "_".
bool JexAudioRecordingMakeSafeName(const char* name, JexString* out) {
  if (JexStringAssignCStr(out, name != nullptr ? name : "") == nullptr) return false;
  for (JexSizeT i = 0; i < out->length; ++i) {
    char c = out->text[i];
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || (c == '.' && i != 0);
    if (!keep) out->text[i] = '_';
  }
  if (out->length == 0) return JexStringAssignCStr(out, "_") != nullptr;
  return true;
}

JexAudioTimeStamp* JexAudioTimeStampConstruct(JexAudioTimeStamp* stamp, JexAllocator* allocator) {
  stamp->allocator = allocator;
  if (JexStringConstructDefault(&stamp->text, allocator) == nullptr) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "Can't construct string.");
    return nullptr;
  }
  return stamp;
}

void JexAudioTimeStampDestruct(JexAudioTimeStamp* stamp) { JexStringDestruct(&stamp->text); }

// Stores the formatted time in the stamp and returns a pointer to that text, which the next call
// overwrites. On failure the result is empty text, not null.
const char* JexAudioTimeStampFormat(JexAudioTimeStamp* stamp, JexTime systemTime) {
  JexGregorianTime time;
  if (JexGregorianTimeConstructFromSystemTime(&time, systemTime, true) == nullptr) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "can't construct gregorian time.");
    JexStringAssignCStr(&stamp->text, "");
    return stamp->text.text;
  }
  char text[64];
  // Fields are two digits wide except the milliseconds, which are not padded: 04:05:06 and 7 ms
  // ends in "040506_7".
  snprintf(text, sizeof text, "%02u%02u%02u_%02u%02u%02u_%u", (unsigned)(time.year % 100),
           (unsigned)time.month, (unsigned)time.day, (unsigned)time.hour, (unsigned)time.minute,
           (unsigned)time.second, (unsigned)time.millisecond);
  if (JexStringAssignCStr(&stamp->text, text) == nullptr) {
    REC_LOG(JEX_LOGLEVEL_ERROR, "string append error while creating time stamp.");
    // Drops any text from an earlier call, so a failed assignment does not return an old stamp as
    // the new one.
    JexStringClear(&stamp->text);
  }
  return stamp->text.text;
}

const char* JexAudioTimeStampGetTimeStamp(JexAudioTimeStamp* stamp) {
  return JexAudioTimeStampFormat(stamp, JexTimeGetCurrentSystemTime());
}

#undef REC_LOG
