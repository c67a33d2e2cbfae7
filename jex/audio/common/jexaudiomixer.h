// Audio streams and the mixer. The mixer sums the received audio of all
// remote participants for one playback device; a stream is one of its
// inputs, with its own jitter buffer. The playback device builds one mixer,
// creates a stream per remote source through it, feeds decoded frames into
// each stream from the receiving side and takes one mixed frame per period
// on its playback thread. Streams with nothing to play drop out of the mix
// and rejoin when their buffer has filled again.
//
// Both are reached through shared handles. Lock order: the mixer's lock
// before a stream's; a stream asks its mixer to activate it only after
// releasing its own lock, through a weak reference.
//
// Debug files: per stream "<folder>/<name>_<id>_input.jex" (8-byte count, then
// 22-byte records), "_output.jex" (33-byte records) and a WAVE recording;
// stream names are reduced to safe file names first.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOMIXER_H
#define JEX_AUDIO_COMMON_JEXAUDIOMIXER_H

#include "jex/audio/common/jexaudiobuffer.h"
#include "jex/audio/common/jexaudiorecording.h"
#include "jex/os/jexbufferedfilewriter.h"
#include "jex/os/jexmutex.h"

typedef struct JexAudioStream {
  JexAllocator* allocator;
  JexCriticalSection lock;
  JexAudioFrame output;
  JexAudioBuffer buffer;  // while started
  JexAudioFramePool pool;
  JexString name;
  uint32_t maximumBuffer;  // ms
  bool deJitter;
  bool started;
  bool active;  // in the mixer's active list
  JexAudioBufferStatistics statistics;
  JexWeakPtr mixer;
  bool debug;
  JexLogFileWriter inputFile;
  JexLogFileWriter outputFile;
  JexAudioRecording recording;
  uint64_t inputRecords, outputRecords;
  JexString debugFolder;
  JexString uniqueId;
  bool debugOpen;
} JexAudioStream;

typedef struct JexAudioMixer {
  JexString name;
  JexAllocator* allocator;
  bool alwaysOutput;
  int64_t mixedTime;
  JexCriticalSection lock;
  JexSharedPtr* streams;  // all streams
  JexSizeT streamCount, streamCapacity;
  JexSharedPtr* active;
  JexSizeT activeCount, activeCapacity;
  JexAudioFramePool pool;
  JexAudioFrame output;
  uint32_t sampleRate, numChannels;
  int64_t interval;  // ns
  JexMediaFormat format;
  bool spatial, started, debug;
  JexAudioRecording recording;
  bool recordingOpen;
  JexString debugFolder;
  JexString uniqueId;
} JexAudioMixer;

extern "C" {

JexSharedPtr* JexAudioStreamConstruct(JexSharedPtr* handle, const JexSharedPtr* mixer,
                                      bool deJitter, uint32_t maximumBuffer, const char* name,
                                      JexAllocator* allocator);
bool JexAudioStreamImplStart(JexAudioStream* stream, uint32_t sampleRate, uint32_t numChannels,
                             JexMediaFormat format, bool spatial, int64_t interval);
void JexAudioStreamImplStop(JexAudioStream* stream);
bool JexAudioStreamImplAddFrame(JexSharedPtr* stream, JexAudioFrame* frame);
// A frame of the stream's interval, or null (none to play). out receives a
// share of it; null leaves out untouched.
JexAudioFrame* JexAudioStreamImplGetAudioFrame(JexSharedPtr* stream, JexAudioFrame* out);
const JexAudioBufferStatistics* JexAudioStreamImplGetStatistics(JexSharedPtr* stream);
bool JexAudioStreamImplSetDebugDir(JexSharedPtr* stream, const char* folder);
bool JexAudioStreamImplSetUniqueId(JexSharedPtr* stream, const char* id);
bool JexAudioStreamImplSetDebug(JexSharedPtr* stream, bool on);
bool JexAudioStreamImplIsActive(JexSharedPtr* stream);
void JexAudioStreamImplSetActive(JexSharedPtr* stream, bool active);
bool JexAudioStreamImplCreateDebugFiles(JexAudioStream* stream);
void JexAudioStreamImplCloseDebugFiles(JexAudioStream* stream);

JexSharedPtr* JexAudioMixerConstruct(JexSharedPtr* handle, const char* name, bool alwaysOutput,
                                     JexAllocator* allocator);
bool JexAudioMixerImplStart(JexAudioMixer* mixer, uint32_t sampleRate, uint32_t numChannels,
                            JexMediaFormat format, bool spatial, int64_t interval);
void JexAudioMixerImplStop(JexAudioMixer* mixer);
JexSharedPtr* JexAudioMixerCreateStream(JexSharedPtr* mixer, JexSharedPtr* stream,
                                        const char* name, bool deJitter, uint32_t maximumBuffer);
void JexAudioMixerRemoveStream(JexSharedPtr* mixer, JexSharedPtr* stream);
bool JexAudioMixerSetStreamActive(JexAudioMixer* mixer, JexSharedPtr* stream, bool active);
bool JexAudioMixerIsStreamActive(JexAudioMixer* mixer, JexSharedPtr* stream);
// The mixed frame of one period into out, or null (nothing to play).
JexAudioFrame* JexAudioMixerImplGetFrame(JexSharedPtr* mixer, JexAudioFrame* out);
// Copies of the statistics of every started stream; count receives how many
// (at most capacity).
bool JexAudioMixerGetStatistics(JexAudioMixer* mixer, JexAudioBufferStatistics* out,
                                JexSizeT capacity, JexSizeT* count);
bool JexAudioMixerImplSetDebugDir(JexSharedPtr* mixer, const char* folder);
bool JexAudioMixerImplSetDebug(JexSharedPtr* mixer, bool on);

}  // extern "C"

#endif
