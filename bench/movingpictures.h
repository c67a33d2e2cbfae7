// Moving I420 pictures for the video benchmarks: a pattern that shifts
// every picture, so that encoders find motion and texture in each.
#ifndef BENCH_MOVINGPICTURES_H
#define BENCH_MOVINGPICTURES_H

#include <string.h>

#include <cstdint>
#include <vector>

#include "jex/utils/jexmediaframe.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "samples/videopluginsamples/vp8plugin/jexvp8plugin.h"

namespace jexbench {

// `count` pictures of width x height; with a frame period (ns), picture i
// carries the capture time i x period, else no time.
inline std::vector<JexVideoFrame> MovingPictures(uint32_t width, uint32_t height, uint32_t count,
                                                 int64_t periodNs = 0) {
  std::vector<JexVideoFrame> out;
  std::vector<uint8_t> bytes(width * height * 3 / 2);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        bytes[y * width + x] = (uint8_t)(16 + ((x + 3 * i) ^ (y + i)) % 200);
    memset(bytes.data() + width * height, 128, width * height / 2);
    JexVideoFrame f;
    JexVideoFrameConstructFromKnownFormat(&f, JEX_VP8_FORMAT_I420, width, height, bytes.data(),
                                          bytes.size(), nullptr, JexAllocatorGetDefault(),
                                          JexAllocatorGetDefault());
    if (periodNs != 0) JexMediaFrameSetTimes(&f, (int64_t)i * periodNs, 0);
    out.push_back(f);
  }
  return out;
}

}  // namespace jexbench

#endif
