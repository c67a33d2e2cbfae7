// Reads arbitrary bytes as the 32-bit values of a window's _NET_WM_ICON
// property, which any client on the display may write: every image the
// split returns must lie inside the values and keep the side bounds, and
// reading all its pixels must not overread.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "jex/ui/jexcapturesource.h"

namespace windowicon_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that AddressSanitizer sees a read past the end.
  std::vector<uint32_t> values(size / 4);
  if (!values.empty()) memcpy(values.data(), data, values.size() * 4);
  JexWindowIconImage images[8];
  JexSizeT n = JexWindowIconParse(values.data(), values.size(), images, 8);
  if (n > 8) abort();
  uint32_t sum = 0;
  for (JexSizeT i = 0; i < n; ++i) {
    const JexWindowIconImage& image = images[i];
    if (image.width < 1 || image.height < 1 || image.width > JEX_WINDOWICON_MAX_SIDE ||
        image.height > JEX_WINDOWICON_MAX_SIDE)
      abort();
    const uint32_t* end = values.data() + values.size();
    if (image.pixels < values.data() || image.pixels + (size_t)image.width * image.height > end)
      abort();
    for (size_t p = 0; p < (size_t)image.width * image.height; ++p) sum += image.pixels[p];
  }
  return sum == 0x12345678u ? 0 : 0;
}

}  // namespace windowicon_fuzz
