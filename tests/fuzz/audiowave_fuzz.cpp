// Reads arbitrary bytes as a WAVE file through the audio file reader: a file
// it accepts is read to its end packet by packet into frames of its shape;
// nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "fuzz/fuzzfile.h"
#include "jex/audio/common/jexaudiowavefilereader.h"

namespace audiowave_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexAudioCommonInitialize();
  if (!started) return 0;
  static JexFuzzInputFile input("audiowave_fuzz", ".wav");
  const char* path = input.Write(data, size);
  if (path == nullptr) return 0;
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
