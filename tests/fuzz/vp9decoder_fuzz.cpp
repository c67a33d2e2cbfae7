// Feeds arbitrary bytes to the VP9 stream decoder as a sequence of frames:
// the first two bytes of each record give its length. Every status is
// fine; reading or writing outside a buffer, a leak or a hang is not.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // The module start fills the kernel jump tables.
  static bool started = JexVp9DecoderInitialize();
  if (!started) return 0;
  static JexVp9DecStream stream;
  if (JexVp9DecStreamConstruct(&stream, JexMemoryGetAllocator()) == nullptr) return 0;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t n = (size_t)data[at] | ((size_t)data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    JexVp9DecStreamDecode(&stream, data + at, (uint32_t)n);
    at += n;
  }
  JexVp9DecStreamDestruct(&stream);
  return 0;
}
