/*
 * Lays a one-plane video frame over pixels that the application owns, and gives the frame a
 * release callback that does nothing. The pixel memory therefore has to stay valid for as long as
 * the frame or a copy of it is in use.
 */
#include "jex/zelkaclient/zelkavideoframe.h"

#include "jex/utils/jexmediaformat.h"

namespace {
// The pixels stay the application's.
void KeepPixels_(void*, JexSizeT, void*) {}
}  // namespace

JexVideoFrame* ZelkaVideoFrameConstructFromRgba(JexVideoFrame* frame, const ZelkaRgbaImage* image,
                                                JexAllocator* allocator) {
  if (frame == nullptr || image == nullptr || image->pixels == nullptr || image->width == 0 ||
      image->height == 0 || allocator == nullptr)
    return nullptr;
  // Rows follow each other without padding, so the pitch is four bytes per pixel: a width of 640
  // gives 2560.
  const uint64_t pitch = (uint64_t)image->width * 4;
  const uint64_t size = pitch * image->height;  // below 2^66 / 2^2: fits 64 bits
  if (size > (uint64_t)(JexSizeT)-1 / 2) return nullptr;
  JexMediaFormat rgba = 0;
  if (JexMediaFormatConstructFromCStr(&rgba, "RGBA") == nullptr) return nullptr;
  // The single plane covers the whole buffer from offset 0, with the same pointer and size as the
  // frame itself.
  JexVideoPlane plane = {};
  plane.buffer = image->pixels;
  plane.size = (JexSizeT)size;
  plane.width = image->width;
  plane.height = image->height;
  plane.pitch = (JexSizeT)pitch;
  plane.step = 1;
  plane.offset = 0;
  return JexVideoFrameConstructWithExternalBuffer(frame, rgba, image->pixels, (JexSizeT)size,
                                                  nullptr, &KeepPixels_, image->width,
                                                  image->height, &plane, 1, nullptr, allocator);
}
