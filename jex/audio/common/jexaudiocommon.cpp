/*
 * Starts and stops the audio subsystem, hands out its log categories and reads WAVE headers. The
 * counted start walks kAudioTable, whose last entry leads back to JexAudioCommonInit here; that
 * fills g_categories, which JEX_AUDIO_LOG reads through JexAudioGetLogCategory. Stopping puts the
 * entries back to JEX_LOGCATEGORY_INVALID. The WAVE reader keeps no state between calls and
 * touches the module only to log a refused header.
 */
#include "jex/audio/common/jexaudiocommon.h"

#include <string.h>

#include "jex/audio/common/jexaudiorecording.h"
#include "jex/os/jexos.h"
#include "jex/rtp/jexriffchunk.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexutils.h"

namespace {

struct CategoryText {
  const char* name;
  const char* description;
};

// Row i describes the JexAudioLogCategoryIndex value i, so a new index needs its row at the same
// place. The array is sized by JEX_AUDIOLOG_Count, so the compiler accepts a missing row and
// leaves its name null.
const CategoryText kCategories[JEX_AUDIOLOG_Count] = {
    {"JexAudio", "Common Audio logging"},
    {"JexAudioBuffer", "Audio Buffer logging"},
    {"JexAudioAec", "Acoustic Echo Cancellation Audio logging"},
    {"JexAudioNewAec", "New Acoustic Echo Cancellation Audio logging"},
    {"JexAudioAgc", "Audio auto gain control logging"},
    {"JexAudioAutoGain", "System audio auto gain control logging"},
    {"JexAudioStream", "Audio stream logging"},
    {"JexAudioMixer", "Audio mixer logging"},
    {"JexAudioFile", "Audio File logging"},
    {"JexAudioFrame", "Audio Frame logging"},
    {"JexAudioProcessing", "Audio Processing logging"},
    {"JexAudioRecording", "Audio Recording logging"},
    {"JexAudioUtils", "Audio utility functions logging."},
    {"JexAudioBgnTracker", "Audio background noise tracker logging."},
    {"JexAudioVad", "Voice activity detection logging."},
    {"JexAudioRfft", "Real fast fourier transform module logging."},
    {"JexAudioWaveFileReader", "Audio wave file reader logging"},
    {"JexAudioDataBuffer", "Audio circular data buffer logging"},
    {"JexAudioSegment", "Audio segment module logging"},
    {"JexAudioVadInternal", "Logging for the VAD algorithm"},
    {"JexAudioNoiseSuppression", "Noise suppression module logging."},
    {"JexAudioInterpolator", "audio data interpolation/resampling logging."},
    {"JexAudioVoiceProcessing", "audio voice processing logging"},
    {"JexAudioFDAF", "audio frequency dependent adaptive filter logging"},
    {"JexAudioEchoDelayDetector", "audio echo delay detector logging"},
};

// Each entry is written out because JexAudioCommonInit registers only entries equal to
// JEX_LOGCATEGORY_INVALID, and an entry left out here would start as zero instead.
JexLogCategory g_categories[JEX_AUDIOLOG_Count] = {
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID};

// The audio entry stands last, after the utilities, OS and media entries, because its init
// function already registers log categories and may log.
const JexInitTableEntry kAudioTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexMediaCommonInitialize, &JexMediaCommonUninitialize, "JexMediaCommon"},
    {&JexAudioCommonInit, &JexAudioCommonUninit, "JexAudioCommon"},
};
int32_t g_counter = 0;

uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int. The bytes 44 AC 00 00 give 0xAC44, a rate of 44100.
uint32_t Le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

bool JexAudioCommonInitialize(void) {
  return JexInitTableInitializeCounted(kAudioTable, JEX_INITTABLE_COUNT(kAudioTable), &g_counter);
}

void JexAudioCommonUninitialize(void) {
  JexInitTableUninitializeCounted(kAudioTable, JEX_INITTABLE_COUNT(kAudioTable), &g_counter);
}

bool JexAudioCommonInit(void) {
  for (int i = 0; i < JEX_AUDIOLOG_Count; ++i) {
    if (g_categories[i] == JEX_LOGCATEGORY_INVALID)
      g_categories[i] = JexLogRegisterCategoryWithGroups(kCategories[i].name,
                                                         kCategories[i].description, "Audio");
  }
  // Runs after the loop so that a failure is logged under a registered category. The failure is
  // not passed on; the start still reports success.
  if (!JexAudioRecordingInitialize())
    JEX_AUDIO_LOG(JEX_LOGLEVEL_ERROR, JEX_AUDIOLOG_Audio,
                  "Can't initialize JexAudioRecording module.");
  return true;
}

void JexAudioCommonUninit(void) {
  // The recordings go first, while the categories still resolve.
  JexAudioRecordingUninitialize();
  for (int i = 0; i < JEX_AUDIOLOG_Count; ++i) g_categories[i] = JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexAudioGetLogCategory(JexAudioLogCategoryIndex index) {
  if ((int)index < 0 || index >= JEX_AUDIOLOG_Count) return JEX_LOGCATEGORY_INVALID;
  return g_categories[index];
}

bool JexAudioReadWaveFormat(JexFile* file, JexAudioWaveFormat* format, JexAllocator* allocator) {
  JexRiffChunk top;
  // From here on top must be destructed, so the failures below fall through to the end instead of
  // returning early.
  if (JexRiffChunkRead(&top, file, allocator) == nullptr) return false;
  bool ok = false;
  const JexRiffChunk* fmt = JexRiffChunkFindChild(&top, "fmt ");
  const JexRiffChunk* data = JexRiffChunkFindChild(&top, "data");
  uint8_t bytes[16];
  // A longer "fmt " chunk is accepted, but only its first 16 bytes are read.
  if (fmt != nullptr && data != nullptr && fmt->size >= 16 &&
      JexFileSetPosition(file, fmt->dataPosition) && JexFileRead(file, bytes, 16) == 16) {
    // The caller's struct is written before the check below, so after a false result it may hold
    // the fields of a refused header.
    format->formatTag = Le16(bytes);
    format->channels = Le16(bytes + 2);
    format->sampleRate = Le32(bytes + 4);
    format->byteRate = Le32(bytes + 8);
    format->blockAlign = Le16(bytes + 12);
    format->bitsPerSample = Le16(bytes + 14);
    format->dataPosition = data->dataPosition;
    format->dataSize = data->size;
    // A header without channels or with a rate of 0 Hz describes no audio;
    // every later computation divides by them.
    if (format->channels == 0 || format->sampleRate == 0) {
      JEX_AUDIO_LOG(JEX_LOGLEVEL_ERROR, JEX_AUDIOLOG_WaveFileReader,
                    "wav header with %u channels at %u Hz refused.", format->channels,
                    format->sampleRate);
    } else {
      ok = true;
    }
  }
  JexRiffChunkDestruct(&top);
  return ok;
}
