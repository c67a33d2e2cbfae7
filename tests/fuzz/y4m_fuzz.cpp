// Reads arbitrary bytes as a Y4M stream through the virtual camera's
// reader: nothing may crash, overread or leak, and a stream it accepts
// stays within the stated bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/devicemanager/jexdevicevirtual.h"

namespace y4m_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t width = 0, height = 0, frames = 0;
  int64_t interval = 0;
  if (JexDeviceVirtualCheckY4m(data, size, &width, &height, &interval, &frames) &&
      (width == 0 || width > 8192 || height == 0 || height > 8192 || frames == 0 ||
       (uint64_t)frames * width * height * 3 / 2 > size || interval < 1000000 ||
       interval > 10000000000ll))
    abort();
  return 0;
}

}  // namespace y4m_fuzz
