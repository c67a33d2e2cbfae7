// Arbitrary bytes as a JPEG picture: the header and EXIF read and the
// decodes into planes sized from the header (the block decoder's and
// libjpeg's raw-data path) must end with a status, never read or write
// outside their buffers.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "jex/video/common/jexjpeginfo.h"
#include "jex/video/common/jexvideocommon.h"

namespace jpeg_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexVideoCommonInitialize();
  (void)started;
  if (size > (1u << 20)) return 0;
  JexJpegInfo info;
  if (JexJpegInfoConstruct(&info, data, (int32_t)size) == nullptr) return 0;
  size_t w = info.width, h = info.height;
  if (w == 0 || h == 0 || w * h > (1u << 22)) return 0;
  size_t pitch = (w + 15) / 16 * 16, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> y(pitch * ((h + 15) / 16 * 16)), u(cw * ch), v(cw * ch);
  JexJpegToI420_(data, (int32_t)size, y.data(), pitch, u.data(), cw, v.data(), cw, w, h);
  JexJpegRawToI420_(data, size, y.data(), pitch, u.data(), cw, v.data(), cw, w, h);
  return 0;
}

}  // namespace jpeg_fuzz
