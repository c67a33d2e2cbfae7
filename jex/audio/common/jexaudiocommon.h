// Audio module: start-up of the audio subsystem and its log categories.
//
// JexAudioCommonInitialize and JexAudioCommonUninitialize are counted: the
// first start registers the categories and sets up the recordings' unique
// ids; the last stop tears the unique ids down and forgets the indices (the
// log keeps the registrations, so a later start finds the same ones).
#ifndef JEX_AUDIO_COMMON_JEXAUDIOCOMMON_H
#define JEX_AUDIO_COMMON_JEXAUDIOCOMMON_H

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexmediaformat.h"

// Sample formats of audio frames.
#define JEX_AUDIO_FORMAT_IN16 ((JexMediaFormat)0x36316E69u)  // "in16"
#define JEX_AUDIO_FORMAT_FL32 ((JexMediaFormat)0x32336C66u)  // "fl32"
#define JEX_AUDIO_FORMAT_NULL ((JexMediaFormat)0x4C4C554Eu)  // "NULL"

// Index of each log category in the audio module's table.
typedef enum JexAudioLogCategoryIndex {
  JEX_AUDIOLOG_Audio,
  JEX_AUDIOLOG_Buffer,
  JEX_AUDIOLOG_Aec,
  JEX_AUDIOLOG_NewAec,
  JEX_AUDIOLOG_Agc,
  JEX_AUDIOLOG_AutoGain,
  JEX_AUDIOLOG_Stream,
  JEX_AUDIOLOG_Mixer,
  JEX_AUDIOLOG_File,
  JEX_AUDIOLOG_Frame,
  JEX_AUDIOLOG_Processing,
  JEX_AUDIOLOG_Recording,
  JEX_AUDIOLOG_Utils,
  JEX_AUDIOLOG_BgnTracker,
  JEX_AUDIOLOG_Vad,
  JEX_AUDIOLOG_Rfft,
  JEX_AUDIOLOG_WaveFileReader,
  JEX_AUDIOLOG_DataBuffer,
  JEX_AUDIOLOG_Segment,
  JEX_AUDIOLOG_VadInternal,
  JEX_AUDIOLOG_NoiseSuppression,
  JEX_AUDIOLOG_Interpolator,
  JEX_AUDIOLOG_VoiceProcessing,
  JEX_AUDIOLOG_FDAF,
  JEX_AUDIOLOG_EchoDelayDetector,
  JEX_AUDIOLOG_Count
} JexAudioLogCategoryIndex;

// The fields of a WAVE file's "fmt " chunk and where its samples are.
typedef struct JexAudioWaveFormat {
  uint16_t formatTag;      // 1 integer PCM, 3 IEEE float
  uint16_t channels;
  uint32_t sampleRate;     // Hz
  uint32_t byteRate;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  int64_t dataPosition;    // file position of the first sample
  uint64_t dataSize;       // size field of the "data" chunk
} JexAudioWaveFormat;

extern "C" {

bool JexAudioCommonInitialize(void);
void JexAudioCommonUninitialize(void);
// The module's own entry of its table.
bool JexAudioCommonInit(void);
void JexAudioCommonUninit(void);

// The category of one index; JEX_LOGCATEGORY_INVALID while the module is
// stopped.
JexLogCategory JexAudioGetLogCategory(JexAudioLogCategoryIndex index);

// Reads the RIFF chunk list at the file's position and the "fmt " fields.
// False (logged) when a chunk is missing, the "fmt " chunk is shorter than 16
// bytes, or a field is impossible (no channels, a rate of 0 Hz, no bits).
bool JexAudioReadWaveFormat(JexFile* file, JexAudioWaveFormat* format, JexAllocator* allocator);

}  // extern "C"

#define JEX_AUDIO_LOG(level, index, ...) \
  JEX_LOG((level), JexAudioGetLogCategory(index), __VA_ARGS__)

#endif
