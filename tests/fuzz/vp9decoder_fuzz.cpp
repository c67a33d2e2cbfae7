// Feeds arbitrary bytes to the VP9 spatial-layer decoder as a sequence of
// layer frames: each record starts with two bytes of length and one byte
// naming the spatial layer (bits 0-2), the temporal layer (bits 3-4) and
// the layer asked for afterwards (bits 5-7), which may be concealed from
// the ones below. Every status is fine; reading or writing outside a
// buffer, a leak or a hang is not.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"

namespace vp9decoder_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // The module start fills the kernel jump tables.
  static bool started = JexVp9DecoderInitialize();
  if (!started) return 0;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 3;
  static JexVp9Decoder dec;
  if (JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al) == nullptr) return 0;
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, al);
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  size_t at = 0;
  uint32_t timestamp = 0;
  while (at + 3 <= size) {
    size_t n = (size_t)data[at] | ((size_t)data[at + 1] << 8);
    uint8_t control = data[at + 2];
    at += 3;
    if (n > size - at) n = size - at;
    buffer.length = 0;
    if (n > 0 && JexDataBufferReserve(&buffer, n, al)) {
      memcpy(buffer.data, data + at, n);
      buffer.length = n;
    }
    uint32_t layer = control & 7, decoded = 0;
    if (layer == 0) {
      JexVp9DecoderFrameReset(&dec);
      timestamp += 3000;
    }
    JexVp9DecoderDecode(&dec, &buffer, timestamp, (control >> 3) & 3, layer, false, &decoded);
    bool interpolated = false;
    JexVp9DecoderGetVideoFrame(&dec, control >> 5, &frame, &info, &interpolated);
    at += n;
  }
  JexDataBufferDestruct(&buffer);
  JexDecodedImageInfoDestruct(&info);
  JexVideoFrameDestruct(&frame);
  JexVp9DecoderDestruct(&dec);
  return 0;
}

}  // namespace vp9decoder_fuzz
