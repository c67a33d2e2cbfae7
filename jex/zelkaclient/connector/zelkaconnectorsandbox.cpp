// The sandbox picture: decoding its run-length table once for the process.
#include "jex/zelkaclient/connector/zelkaconnectorsandbox.h"

#include <mutex>
#include <new>

#include "jex/zelkaclient/devices/zelkavideoframe.h"

// The run-length table is expanded into one RGBA buffer that the whole process shares, and frames
// are built over it. The first caller decodes while others wait in call_once; a failed decode is
// not tried again, so null then stays the answer.
const uint8_t* ZelkaSandboxPicturePixels(void) {
  static std::once_flag once;
  static uint8_t* pixels = nullptr;
  std::call_once(once, [] {
    JexSizeT total = static_cast<JexSizeT>(kZelkaSandboxPictureWidth) * kZelkaSandboxPictureHeight;
    auto* out = new (std::nothrow) uint8_t[total * 4];
    if (out == nullptr) return;
    JexSizeT at = 0;
    for (JexSizeT i = 0; i < kZelkaSandboxPictureRunCount; ++i) {
      const ZelkaSandboxRun& run = kZelkaSandboxPictureRuns[i];
      for (uint32_t n = 0; n < run.count && at < total; ++n, ++at) {
        // The shifts put red first whatever the machine's byte order: 0x11223344 becomes the bytes
        // 11, 22, 33, 44.
        out[at * 4 + 0] = static_cast<uint8_t>(run.rgba >> 24);
        out[at * 4 + 1] = static_cast<uint8_t>(run.rgba >> 16);
        out[at * 4 + 2] = static_cast<uint8_t>(run.rgba >> 8);
        out[at * 4 + 3] = static_cast<uint8_t>(run.rgba);
      }
    }
    if (at != total) {
      delete[] out;
      return;
    }
    pixels = out;
  });
  return pixels;
}

JexVideoFrame* ZelkaSandboxPictureConstructFrame(JexVideoFrame* frame, JexAllocator* allocator) {
  const uint8_t* pixels = ZelkaSandboxPicturePixels();
  if (pixels == nullptr) return nullptr;
  // The cast only suits the struct's field type; the buffer is shared, so nothing may write
  // through it.
  ZelkaRgbaImage image = {kZelkaSandboxPictureWidth, kZelkaSandboxPictureHeight,
                          const_cast<uint8_t*>(pixels)};
  return ZelkaVideoFrameConstructFromRgba(frame, &image, allocator);
}
