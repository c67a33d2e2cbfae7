// Reads arbitrary bytes as a WAVE file through the audio file reader: a file
// it accepts is read to its end packet by packet into frames of its shape;
// nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "jex/audio/common/jexaudiowavefilereader.h"

namespace audiowave_fuzz {

// The file each input is written to, in the run's temporary folder, removed
// when the process ends.
static char path[512] = "";
static void RemoveFile() { unlink(path); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexAudioCommonInitialize();
  if (!started) return 0;
  if (path[0] == '\0') {
    const char* folder = getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
    int n = snprintf(path, sizeof path, "%s/audiowave_fuzz-%d.wav", folder, (int)getpid());
    if (n < 0 || (size_t)n >= sizeof path) {
      path[0] = '\0';
      return 0;
    }
    atexit(RemoveFile);
  }
  FILE* out = fopen(path, "wb");
  if (out == nullptr) return 0;
  if (size != 0) fwrite(data, 1, size, out);
  fclose(out);
  JexAllocator* allocator = JexAllocatorGetDefault();
  JexAudioWaveFileReader reader;
  if (JexAudioWaveFileReaderConstruct(&reader, path, 20, allocator) == nullptr) return 0;
  JexAudioFrame frame;
  uint64_t samples = JexAudioWaveFileReaderGetSamplesPerPacket(&reader);
  uint32_t bytes = reader.bytesPerSample;
  if (JexAudioFrameImplConstruct(&frame, reader.format, nullptr, samples * bytes, samples,
                                 JexAudioWaveFileReaderGetSampleRate(&reader),
                                 JexAudioWaveFileReaderGetNumChannels(&reader), nullptr, allocator) != nullptr) {
    bool more = true;
    for (int packets = 0; more && packets < 1000; ++packets)
      if (!JexAudioWaveFileReaderFillAudioFrame(&reader, &frame, &more)) break;
    JexAudioFrameDestruct(&frame);
  }
  JexAudioWaveFileReaderDestruct(&reader);
  return 0;
}

}  // namespace audiowave_fuzz
