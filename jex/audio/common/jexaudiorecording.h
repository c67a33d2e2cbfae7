// Debug recordings of audio: a WAVE file per recording point, written by the
// buffered file writer's own thread so that the real-time caller only copies
// samples into a ring. The file gets a zero header at construction and the
// real one when the recording is destructed.
//
// File names are built from a prefix, the calling thread's unique id (a
// local time stamp given by JexAudioRecordingSetUniqueID) and the name, each
// joined by "_", with ".wav" appended. The name part is reduced to a safe
// file name (JexAudioRecordingMakeSafeName) by the callers that take it from
// outside.
#ifndef JEX_AUDIO_COMMON_JEXAUDIORECORDING_H
#define JEX_AUDIO_COMMON_JEXAUDIORECORDING_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/os/jexbufferedfilewriter.h"

typedef struct JexAudioRecording {
  JexLogFileWriter writer;
  JexAllocator* allocator;
  uint32_t sampleRate;
  uint32_t numChannels;
  uint32_t samplesWritten;
  JexMediaFormat format;
  uint32_t samplesPerSecond;  // sampleRate * numChannels
  JexString name;
  JexString path;
} JexAudioRecording;

// A local time stamp such as 251215_093007_42 (yyMMdd_hhmmss_milliseconds).
typedef struct JexAudioTimeStamp {
  JexString text;
  JexAllocator* allocator;
} JexAudioTimeStamp;

extern "C" {

bool JexAudioRecordingInitialize(void);
void JexAudioRecordingUninitialize(void);

// Null (logged, nothing left open) when the format is not "in16" or "fl32",
// the rate or channel count is 0, or the file cannot be made.
JexAudioRecording* JexAudioRecordingConstruct(JexAudioRecording* recording, const char* prefix,
                                              const char* name, uint32_t sampleRate,
                                              uint32_t numChannels, JexMediaFormat format,
                                              JexAllocator* allocator);
// Finishes the file: the real header, then close.
void JexAudioRecordingDestruct(JexAudioRecording* recording);
// False (logged) when the frame's format, rate or channels differ.
bool JexAudioRecordingInsertAudioFrame(JexAudioRecording* recording, JexAudioFrame* frame);
// count samples of the recording's format.
bool JexAudioRecordingInsertData(JexAudioRecording* recording, const void* data, uint64_t count);

// Unique ids per thread.
bool JexAudioRecordingSetUniqueID(void);
// The calling thread's id; "" when it has none. Valid until the thread's id
// changes or the module stops.
const char* JexAudioRecordingGetUniqueID(void);
bool JexAudioRecordingAssignUniqueID(JexString* out);

// Replaces every character outside [A-Za-z0-9._-] by "_" and any leading "."
// too, so that a name from outside cannot leave the debug folder or name a
// hidden file; an empty result becomes "_".
bool JexAudioRecordingMakeSafeName(const char* name, JexString* out);

JexAudioTimeStamp* JexAudioTimeStampConstruct(JexAudioTimeStamp* stamp, JexAllocator* allocator);
void JexAudioTimeStampDestruct(JexAudioTimeStamp* stamp);
// The current local time as text; "" (logged) when it cannot be had.
const char* JexAudioTimeStampGetTimeStamp(JexAudioTimeStamp* stamp);
// The same text for a given system time (nanoseconds since 1970 UTC).
const char* JexAudioTimeStampFormat(JexAudioTimeStamp* stamp, JexTime systemTime);

}  // extern "C"

#endif
