// The library's device back end: the back buffer and the image surface in
// memory (RGBA, four bytes a pixel). The image is converted from I420 and
// stretched by nearest sample; a present counts the pictures shown.
#include <string.h>

#include <new>
#include <vector>

#include "jex/ui/jexdirectxmemorytext.h"
#include "jex/ui/jexdirectxrenderer.h"
#include "jex/video/common/jexi420torgb.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

// Back holds the finished picture and image the last converted frame, each as tightly packed rows.
// The image size is zero until MemoryLockAndConvert_ has succeeded, and until then MemoryStretch_
// refuses any source rectangle.
struct MemoryDevice_ {
  uint32_t width, height;
  std::vector<uint8_t> back;
  uint32_t imageWidth = 0, imageHeight = 0;
  std::vector<uint8_t> image;
  uint32_t presented = 0;
};

// Reports the same fixed abilities whatever the window or adapter.
uint32_t MemoryGetCaps_(void*, JexWindow*, uint32_t, JexDirectXDeviceCaps* caps) {
  caps->maxTextureWidth = caps->maxTextureHeight = 8192;
  caps->presentIntervals = JEX_DIRECTX_INTERVAL_ONE | JEX_DIRECTX_INTERVAL_IMMEDIATE;
  caps->displayFormat = JEX_DIRECTX_FORMAT_X8R8G8B8;
  caps->refreshRate = 60;
  caps->depthStencilSupported = caps->depthStencilMatches = true;
  return JEX_DIRECTX_OK;
}

// The back buffer gets its size here and keeps it for the device's life; it starts as zero bytes,
// transparent black.
uint32_t MemoryCreate_(void*, JexWindow*, uint32_t, uint32_t width, uint32_t height, uint32_t,
                       void** device) {
  auto* d = new (std::nothrow) MemoryDevice_{width, height, {}};
  if (!d) return 0x8007000Eu;  // out of memory
  d->back.assign((size_t)width * height * 4, 0);
  *device = d;
  return JEX_DIRECTX_OK;
}

void MemoryDestroy_(void*, void* device) { delete static_cast<MemoryDevice_*>(device); }

// Memory cannot be lost like a display device, so the device is always ready.
uint32_t MemoryTestCooperativeLevel_(void*, void*) { return JEX_DIRECTX_OK; }

// Alpha is set to 255, so cleared pixels are opaque.
uint32_t MemoryClear_(void*, void* device, const uint8_t rgb[3]) {
  auto* d = static_cast<MemoryDevice_*>(device);
  for (size_t i = 0; i < d->back.size(); i += 4) {
    d->back[i] = rgb[0];
    d->back[i + 1] = rgb[1];
    d->back[i + 2] = rgb[2];
    d->back[i + 3] = 255;
  }
  return JEX_DIRECTX_OK;
}

// Converts the top left width by height pixels of the frame into the image surface, not the back
// buffer; MemoryStretch_ brings them there. Frames of another format, with too few planes or
// smaller than asked are refused, and the old image then stays.
uint32_t MemoryLockAndConvert_(void*, void* device, const JexVideoFrame* frame, uint32_t width,
                               uint32_t height, uint32_t, uint32_t) {
  auto* d = static_cast<MemoryDevice_*>(device);
  const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (!f || f->base.format != JexVideoFourcc("I420") || f->planeCount < 3 || width > f->width ||
      height > f->height)
    return JEX_DIRECTX_INVALID_CALL;
  d->imageWidth = width;
  d->imageHeight = height;
  d->image.resize((size_t)width * height * 4);
  const JexVideoPlane* p = f->planes;
  JexI420ToRGBA_(p[0].buffer + p[0].offset, p[0].pitch, p[1].buffer + p[1].offset, p[1].pitch,
                 p[2].buffer + p[2].offset, p[2].pitch, d->image.data(), (JexSizeT)width * 4, width,
                 height, 0);
  return JEX_DIRECTX_OK;
}

// Copies the source rectangle of the image onto the target rectangle of the back buffer. Both must
// be non-empty and lie fully inside their surfaces; nothing is clipped, a rectangle that sticks
// out is refused.
uint32_t MemoryStretch_(void*, void* device, const JexRectangle* s, const JexRectangle* t) {
  auto* d = static_cast<MemoryDevice_*>(device);
  int32_t sw = s->right - s->left, sh = s->bottom - s->top;
  int32_t tw = t->right - t->left, th = t->bottom - t->top;
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || s->left < 0 || s->top < 0 ||
      s->right > (int32_t)d->imageWidth || s->bottom > (int32_t)d->imageHeight || t->left < 0 ||
      t->top < 0 || t->right > (int32_t)d->width || t->bottom > (int32_t)d->height)
    return JEX_DIRECTX_INVALID_CALL;
  for (int32_t y = 0; y < th; ++y) {
    // Rounding down keeps the sample inside the source, as y is below th. Scaling 4 rows to 8,
    // target row 5 reads source row 5 * 4 / 8 = 2. The 64-bit product cannot overflow.
    int32_t sy = s->top + (int32_t)((int64_t)y * sh / th);
    for (int32_t x = 0; x < tw; ++x) {
      int32_t sx = s->left + (int32_t)((int64_t)x * sw / tw);
      memcpy(&d->back[((size_t)(t->top + y) * d->width + t->left + x) * 4],
             &d->image[((size_t)sy * d->imageWidth + sx) * 4], 4);
    }
  }
  return JEX_DIRECTX_OK;
}

// Shows nothing, as the back buffer is already the result; only the count changes.
uint32_t MemoryPresent_(void*, void* device, const JexRectangle*) {
  ++static_cast<MemoryDevice_*>(device)->presented;
  return JEX_DIRECTX_OK;
}

// Memory windows have no pixels of their own outside a device.
uint32_t MemoryFillWindow_(void*, JexWindow*, const JexRectangle*, const uint8_t*) {
  return JEX_DIRECTX_OK;
}

// Converts straight into the back buffer, without the image surface or scaling. The frame must be
// at least as large as the back buffer, and what lies beyond it on the right or below is cut off.
uint32_t MemoryConvertToBack_(void*, void* device, const JexVideoFrame* frame, uint32_t) {
  auto* d = static_cast<MemoryDevice_*>(device);
  const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (!f || f->base.format != JexVideoFourcc("I420") || f->planeCount < 3 ||
      (uint32_t)f->width < d->width || (uint32_t)f->height < d->height)
    return JEX_DIRECTX_INVALID_CALL;
  // An odd frame loses its last column or row to the even back buffer.
  const JexVideoPlane* p = f->planes;
  JexI420ToRGBA_(p[0].buffer + p[0].offset, p[0].pitch, p[1].buffer + p[1].offset, p[1].pitch,
                 p[2].buffer + p[2].offset, p[2].pitch, d->back.data(), (JexSizeT)d->width * 4,
                 d->width, d->height, 0);
  return JEX_DIRECTX_OK;
}

// A private copy of the pixels in packed RGBA rows; both sides are at least 1, which Sample_ needs
// for its clamping.
struct Texture_ {
  uint32_t width, height;
  std::vector<uint8_t> rgba;
};

uint32_t MemoryCreateTexture_(void*, void*, const uint8_t* rgba, uint32_t width, uint32_t height,
                              void** texture) {
  auto* t = new (std::nothrow) Texture_{width, height, {}};
  // Empty pictures are refused because width - 1 in Sample_ would wrap around for an unsigned
  // zero. Deleting a null t does nothing.
  if (!t || width == 0 || height == 0) {
    delete t;
    return JEX_DIRECTX_INVALID_CALL;
  }
  t->rgba.assign(rgba, rgba + (size_t)width * height * 4);
  *texture = t;
  return JEX_DIRECTX_OK;
}

void MemoryReleaseTexture_(void*, void*, void* texture) { delete static_cast<Texture_*>(texture); }

// Samples the texture bilinearly at (u, v) in texels, edges clamped.
void Sample_(const Texture_* t, double u, double v, double out[4]) {
  // Clamping first makes the conversion to unsigned below valid, since u and v can be slightly
  // negative at the edges.
  u = u < 0 ? 0 : u > t->width - 1 ? t->width - 1 : u;
  v = v < 0 ? 0 : v > t->height - 1 ? t->height - 1 : v;
  uint32_t x0 = (uint32_t)u, y0 = (uint32_t)v;
  // The last column and row have no neighbour, so they are blended with themselves.
  uint32_t x1 = x0 + 1 < t->width ? x0 + 1 : x0, y1 = y0 + 1 < t->height ? y0 + 1 : y0;
  // The fractions are the weights of the right and lower neighbours: u = 1.25 takes three quarters
  // of texel 1 and one quarter of texel 2.
  double fx = u - x0, fy = v - y0;
  const uint8_t* p = t->rgba.data();
  for (int k = 0; k < 4; ++k) {
    double top = p[((size_t)y0 * t->width + x0) * 4 + k] * (1 - fx) +
                 p[((size_t)y0 * t->width + x1) * 4 + k] * fx;
    double bottom = p[((size_t)y1 * t->width + x0) * 4 + k] * (1 - fx) +
                    p[((size_t)y1 * t->width + x1) * 4 + k] * fx;
    out[k] = top * (1 - fy) + bottom * fy;
  }
}

// Blends a rectangle over the back buffer, tinting the texture with argb, or filling with plain
// argb when there is no texture. An empty rectangle counts as success and draws nothing.
uint32_t MemoryDrawQuad_(void*, void* device, const JexRectangle* r, uint32_t argb, void* texture) {
  auto* d = static_cast<MemoryDevice_*>(device);
  const auto* t = static_cast<const Texture_*>(texture);
  int32_t w = r->right - r->left, h = r->bottom - r->top;
  if (w <= 0 || h <= 0) return JEX_DIRECTX_OK;
  const double colour[4] = {(double)(argb >> 16 & 255), (double)(argb >> 8 & 255),
                            (double)(argb & 255), (double)(argb >> 24)};
  // The loops visit only pixels inside the back buffer, but the texture position is still measured
  // from the quad's own corner, so a quad that sticks out is cropped and not squeezed.
  for (int32_t y = r->top < 0 ? 0 : r->top; y < r->bottom && y < (int32_t)d->height; ++y) {
    for (int32_t x = r->left < 0 ? 0 : r->left; x < r->right && x < (int32_t)d->width; ++x) {
      double texel[4] = {255, 255, 255, 255};
      if (t) {
        // Maps pixel centres to texel centres. With 2 texels over 4 pixels, the pixels sample at
        // -0.25, 0.25, 0.75 and 1.25, and the outer two are clamped to the edge texels.
        Sample_(t, ((x - r->left) + 0.5) * t->width / w - 0.5,
                ((y - r->top) + 0.5) * t->height / h - 0.5, texel);
      }
      // Colour alpha times texel alpha, scaled to 0..1. For 0x80FF0000 over white without a
      // texture, a is 128/255, so red stays 255 and green drops to 127; the 0.5 rounds to nearest.
      // The back buffer's own alpha is left alone.
      double a = colour[3] * texel[3] / (255.0 * 255.0);
      uint8_t* p = &d->back[((size_t)y * d->width + x) * 4];
      for (int k = 0; k < 3; ++k)
        p[k] = (uint8_t)(colour[k] * texel[k] / 255.0 * a + p[k] * (1 - a) + 0.5);
    }
  }
  return JEX_DIRECTX_OK;
}

// The font calls pass straight on to the shared memory text functions; the font handle is theirs,
// so it must be freed through MemoryDestroyFont_ and not deleted here.
uint32_t MemoryCreateFont_(void*, void*, const JexFont* face, int32_t height, void** font) {
  return JexDirectXMemoryCreateFont_(face, height, font);
}

void MemoryDestroyFont_(void*, void*, void* font) { JexDirectXMemoryDestroyFont_(font); }

uint32_t MemoryMeasureText_(void*, void*, void* font, const char* utf8, int32_t* width,
                            int32_t* height) {
  JexDirectXMemoryMeasureText_(font, utf8, width, height);
  return JEX_DIRECTX_OK;
}

// Hands over the raw back buffer with its size, so the text is blended into the same pixels that
// quads and video use.
uint32_t MemoryDrawText_(void*, void* device, void* font, const char* utf8, int32_t x, int32_t y,
                         const uint8_t rgb[3], const JexRectangle* clip) {
  auto* d = static_cast<MemoryDevice_*>(device);
  JexDirectXMemoryDrawText_(font, utf8, x, y, rgb, clip, d->back.data(), d->width, d->height);
  return JEX_DIRECTX_OK;
}

// The one table shared by all memory devices. Its functions ignore the context argument and keep
// their state in the device, texture or font handle they are given.
const JexDirectXBackend kMemoryBackend = {
    .getCaps = MemoryGetCaps_,
    .create = MemoryCreate_,
    .destroy = MemoryDestroy_,
    .testCooperativeLevel = MemoryTestCooperativeLevel_,
    .clear = MemoryClear_,
    .lockAndConvert = MemoryLockAndConvert_,
    .stretch = MemoryStretch_,
    .present = MemoryPresent_,
    .fillWindow = MemoryFillWindow_,
    .convertToBack = MemoryConvertToBack_,
    .createTexture = MemoryCreateTexture_,
    .releaseTexture = MemoryReleaseTexture_,
    .drawQuad = MemoryDrawQuad_,
    .createFont = MemoryCreateFont_,
    .destroyFont = MemoryDestroyFont_,
    .measureText = MemoryMeasureText_,
    .drawText = MemoryDrawText_,
};  // memory has no vertical blank

}  // namespace

// The back buffer of a memory device (RGBA rows), for checks.
const uint8_t* JexDirectXMemoryBackBuffer_(void* device, uint32_t* width, uint32_t* height) {
  // The rows are not copied: the pointer shows later drawing too and ends with MemoryDestroy_.
  auto* d = static_cast<MemoryDevice_*>(device);
  *width = d->width;
  *height = d->height;
  return d->back.data();
}

// The table is constant and lives as long as the program, so the caller must not free it.
const JexDirectXBackend* JexDirectXMemoryBackend_(void) { return &kMemoryBackend; }
