// WAVE file reader: reads 16-bit integer or 32-bit float WAVE files packet by
// packet into audio frames, for the audio file capturer. One owner thread.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOWAVEFILEREADER_H
#define JEX_AUDIO_COMMON_JEXAUDIOWAVEFILEREADER_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/os/jexfile.h"

typedef struct JexAudioWaveFileReader {
  JexFile file;  // open for binary reading
  JexAllocator* allocator;
  JexAudioWaveFormat wave;  // the "fmt " fields and the data chunk
  JexMediaFormat format;    // "in16" or "fl32"
  uint8_t* packet;          // samplesPerPacket * bytesPerSample bytes
  uint64_t samplesPerPacket;
  uint32_t bytesPerSample;
  uint64_t totalSamples;
  uint64_t samplesRead;
  bool endReached;
  int64_t packetDuration;  // ns
  int64_t elapsed;         // ns
} JexAudioWaveFileReader;

extern "C" {

// packetization in milliseconds. Null (logged, file closed) on a file that
// cannot be read or is not 16-bit PCM or 32-bit float with channels and a
// rate.
JexAudioWaveFileReader* JexAudioWaveFileReaderConstruct(JexAudioWaveFileReader* reader,
                                                        const char* path, uint32_t packetization,
                                                        JexAllocator* allocator);
void JexAudioWaveFileReaderDestruct(JexAudioWaveFileReader* reader);
// Fills the frame with the next packet (the last one zero-padded); more is
// false after the last. False after the end or when the frame's format, rate
// or channels differ or it holds less than a packet.
bool JexAudioWaveFileReaderFillAudioFrame(JexAudioWaveFileReader* reader, JexAudioFrame* frame,
                                          bool* more);
bool JexAudioWaveFileReaderRewind(JexAudioWaveFileReader* reader);
uint32_t JexAudioWaveFileReaderGetNumChannels(const JexAudioWaveFileReader* reader);
uint32_t JexAudioWaveFileReaderGetSampleRate(const JexAudioWaveFileReader* reader);
uint64_t JexAudioWaveFileReaderGetSamplesPerPacket(const JexAudioWaveFileReader* reader);

}  // extern "C"

#endif
