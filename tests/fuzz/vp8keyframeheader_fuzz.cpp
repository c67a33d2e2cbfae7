// Feeds arbitrary bytes to the VP8 decoder's key frame size check, as the
// reassembled frame it reads before libvpx decodes: the size it reports
// must be the one the 14-bit fields give, and a refusal must name a size
// beyond the bound. Reading outside the buffer is a failure.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace vp8keyframeheader_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // The bound comes from the input too, so that every comparison is met.
  uint32_t side = size > 0 ? 1u + data[0] * 64u : JEX_VP8_MAX_DECODE_SIDE;
  uint64_t area = (uint64_t)side * side / 2;
  uint32_t width = 0, height = 0;
  bool oversized = JexVp8DecoderPlugInIsOversizedKeyFrame(data, size, side, area, &width, &height);
  if (width > 0x3fff || height > 0x3fff) abort();
  if (oversized && width <= side && height <= side && (uint64_t)width * height <= area) abort();
  return 0;
}

}  // namespace vp8keyframeheader_fuzz
