/*
 * Streams a wave file of 16-bit integer or 32-bit float samples as fixed-length packets copied
 * into audio frames the caller supplies. Construction opens the file, checks its format, sizes one
 * packet buffer and seeks to the sample data; if any step fails it returns null with nothing left
 * to destruct. Each fill then reads from the current file position, so samplesRead and that
 * position must move together. After the last packet, fills fail until a rewind resets both.
 */
#include "jex/audio/common/jexaudiowavefilereader.h"

#include <string.h>

#include "jex/os/jextime.h"

namespace {

#define WAV_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_WaveFileReader, __VA_ARGS__)

// Largest packet a reader buffers: 10 s of 8 channels at 192 kHz.
const uint64_t kMaxPacketSamples = 8ull * 192000 * 10;

// Unpacks the four-character code lowest byte first, so 0x34333231 gives "1234"; text needs room
// for the terminator.
void WaveFormatText(JexMediaFormat format, char text[5]) {
  for (int i = 0; i < 4; ++i) text[i] = (char)(format >> (8 * i));
  text[4] = 0;
}

}  // namespace

JexAudioWaveFileReader* JexAudioWaveFileReaderConstruct(JexAudioWaveFileReader* reader,
                                                        const char* path, uint32_t packetization,
                                                        JexAllocator* allocator) {
  if (packetization == 0) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "Packetization should be greater than 0.");
    return nullptr;
  }
  reader->allocator = allocator;
  // The failure path below tests this pointer, even when the format could not be read and nothing
  // was allocated.
  reader->packet = nullptr;
  if (JexFileConstructCStr(&reader->file, path,
                           JEX_FILEMODE_BIT_READ | JEX_FILEMODE_BIT_BINARY, allocator) == nullptr) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "Failed to open file %s for reading", path);
    return nullptr;
  }
  if (!JexFileIsOpen(&reader->file) && !JexFileOpen(&reader->file, JEX_FILEMODE_BIT_READ |
                                                                       JEX_FILEMODE_BIT_BINARY)) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "Failed to open file %s for reading", path);
    JexFileDestruct(&reader->file);
    return nullptr;
  }
  const char* failure = nullptr;
  if (!JexAudioReadWaveFormat(&reader->file, &reader->wave, allocator)) {
    failure = "Failed to construct Jex Wav File.";
  } else if (reader->wave.formatTag == 1 && reader->wave.bitsPerSample == 16) {
    // Format tag 1 is integer PCM and 3 is IEEE float; the tag and the bit depth must both match.
    reader->format = JEX_AUDIO_FORMAT_IN16;
    reader->bytesPerSample = 2;
  } else if (reader->wave.formatTag == 3 && reader->wave.bitsPerSample == 32) {
    reader->format = JEX_AUDIO_FORMAT_FL32;
    reader->bytesPerSample = 4;
  } else {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "unacceptable wav file format: %u", reader->wave.formatTag);
    JexFileDestruct(&reader->file);
    return nullptr;
  }
  if (failure == nullptr) {
    // Samples are counted across all channels here and in samplesPerPacket, and a trailing partial
    // sample is dropped.
    reader->totalSamples = reader->wave.dataSize / reader->bytesPerSample;
    // With packetization in milliseconds, 2 channels at 48000 Hz and 20 ms give 2 * 48000 * 20 /
    // 1000 = 1920 samples. The cast makes the product 64-bit; the division rounds down.
    reader->samplesPerPacket =
        (uint64_t)reader->wave.channels * reader->wave.sampleRate * packetization / 1000;
    // Very low rates can round to 0, for example 1 ms of mono at 500 Hz, and such a reader would
    // never advance.
    if (reader->samplesPerPacket == 0 || reader->samplesPerPacket > kMaxPacketSamples) {
      WAV_LOG(JEX_LOGLEVEL_ERROR, "Failed to allocate buffer for %u samples",
              (unsigned)reader->samplesPerPacket);
      failure = "";
    } else {
      reader->packet = (uint8_t*)JexAllocatorAllocate(
          allocator, reader->samplesPerPacket * reader->bytesPerSample);
      if (reader->packet == nullptr) {
        WAV_LOG(JEX_LOGLEVEL_ERROR, "Failed to allocate buffer for %u samples",
                (unsigned)reader->samplesPerPacket);
        failure = "";
      } else if (!JexFileSetPosition(&reader->file, reader->wave.dataPosition)) {
        WAV_LOG(JEX_LOGLEVEL_ERROR, "can't set file position to data offset.");
        failure = "can't rewind wave file.";
      }
    }
  }
  if (failure != nullptr) {
    if (failure[0] != 0) WAV_LOG(JEX_LOGLEVEL_ERROR, "%s", failure);
    if (reader->packet != nullptr)
      JexAllocatorDeallocate(allocator, reader->packet,
                             reader->samplesPerPacket * reader->bytesPerSample);
    JexFileDestruct(&reader->file);
    return nullptr;
  }
  reader->samplesRead = 0;
  reader->endReached = false;
  // Milliseconds to nanoseconds: 20 becomes 20000000.
  reader->packetDuration = (int64_t)packetization * 1000000;
  reader->elapsed = 0;
  return reader;
}

// The deallocation size is recomputed, so samplesPerPacket and bytesPerSample must stay as
// construction set them.
void JexAudioWaveFileReaderDestruct(JexAudioWaveFileReader* reader) {
  JexAllocatorDeallocate(reader->allocator, reader->packet,
                         reader->samplesPerPacket * reader->bytesPerSample);
  reader->packet = nullptr;
  JexFileDestruct(&reader->file);
}

// Returns true with the last packet too, and signals the end by setting more to false. When it
// returns false, more is left unwritten.
bool JexAudioWaveFileReaderFillAudioFrame(JexAudioWaveFileReader* reader, JexAudioFrame* frame,
                                          bool* more) {
  if (reader->endReached) return false;
  if (JexAudioFrameGetFormat(frame) != reader->format) {
    char expected[5], got[5];
    WaveFormatText(reader->format, expected);
    WaveFormatText(JexAudioFrameGetFormat(frame), got);
    WAV_LOG(JEX_LOGLEVEL_ERROR, "wrong audio frame format expected %s got %s.", expected, got);
    return false;
  }
  if (JexAudioFrameGetNumChannels(frame) != reader->wave.channels) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "wrong number of channels in the audio frame.");
    return false;
  }
  if (JexAudioFrameGetSampleRate(frame) != reader->wave.sampleRate) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "wrong sampling rate in the audio frame.");
    return false;
  }
  JexSizeT packetBytes = reader->samplesPerPacket * reader->bytesPerSample;
  // A larger frame is accepted, but just the first packetBytes of it are written.
  if (JexAudioFrameGetNumSamples(frame) < reader->samplesPerPacket ||
      JexAudioFrameGetSize(frame) < packetBytes) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "audio frame holds less than a packet of %u samples.",
            (unsigned)reader->samplesPerPacket);
    return false;
  }
  // Zeroing first pads a short last packet with silence. With 5000 samples in packets of 1920, the
  // third fill reads 1160 and leaves 760 zeros. A file without samples yields one silent packet.
  memset(reader->packet, 0, packetBytes);
  uint64_t left = reader->totalSamples - reader->samplesRead;
  uint64_t wanted = left < reader->samplesPerPacket ? left : reader->samplesPerPacket;
  JexSizeT got = JexFileRead(&reader->file, reader->packet, wanted * reader->bytesPerSample);
  if (got != wanted * reader->bytesPerSample) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "incorrect number of samples read.");
    return false;
  }
  reader->samplesRead += wanted;
  if (reader->samplesRead >= reader->totalSamples) {
    *more = false;
    reader->endReached = true;
  } else {
    *more = true;
  }
  memcpy(JexAudioFrameGetData(frame), reader->packet, packetBytes);
  JexMediaFrameSetTimes(frame, reader->elapsed, JexTimeGetCurrentMonotonicTime());
  reader->elapsed += reader->packetDuration;
  return true;
}

// Leaves elapsed alone, so frame times keep rising when a file is played again. If the seek fails,
// the counters keep their values.
bool JexAudioWaveFileReaderRewind(JexAudioWaveFileReader* reader) {
  if (!JexFileSetPosition(&reader->file, reader->wave.dataPosition)) {
    WAV_LOG(JEX_LOGLEVEL_ERROR, "can't set file position to data offset.");
    return false;
  }
  reader->samplesRead = 0;
  reader->endReached = false;
  return true;
}

uint32_t JexAudioWaveFileReaderGetNumChannels(const JexAudioWaveFileReader* reader) {
  return reader->wave.channels;
}
uint32_t JexAudioWaveFileReaderGetSampleRate(const JexAudioWaveFileReader* reader) {
  return reader->wave.sampleRate;
}
uint64_t JexAudioWaveFileReaderGetSamplesPerPacket(const JexAudioWaveFileReader* reader) {
  return reader->samplesPerPacket;
}

#undef WAV_LOG
