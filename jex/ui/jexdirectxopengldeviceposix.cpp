// The device back end that draws through OpenGL: each device is an
// offscreen context on EGL's surfaceless platform whose framebuffer object
// is the back buffer. The image surface is a texture; stretches draw it
// unfiltered, label quads blend over the back buffer with linear sampling,
// and text is set by the memory fonts into the read-back pixels.
//
// Devices are made and destroyed on the factory thread and drawn on the
// window's render thread, so every call makes the context current and
// releases it before it returns.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <string.h>

#include <new>
#include <vector>

#include "jex/ui/jexdirectxmemorytext.h"
#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/video/common/jexi420torgb.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

constexpr uint32_t kOutOfMemory = 0x8007000Eu;

// Allocated by GlCreate_ and freed by GlDestroy_; the opaque device pointer of the back-end calls
// is this struct. Width and height are fixed at creation, so another back buffer size takes a new
// device.
struct GlDevice_ {
  JexOpenGlContext context;
  uint32_t width, height;
  GLuint image = 0;  // the image surface
  uint32_t imageWidth = 0, imageHeight = 0;
  std::vector<uint8_t> converted;  // kept while the size stays
  std::vector<uint8_t> back;       // read-back pixels, top row first
  uint32_t presented = 0;
  bool swapWaits = false;  // the swap interval of 1 was taken
};

// Makes the device's context current for one call and releases it after.
class Current_ {
 public:
  // Callers test ok() before their first GL call. The destructor releases only what was taken, and
  // does not touch d_ when making the context current failed.
  explicit Current_(GlDevice_* d) : d_(d), ok_(JexOpenGlContextMakeCurrent(&d->context)) {}
  ~Current_() {
    if (ok_) JexOpenGlContextReleaseCurrent(&d_->context);
  }
  bool ok() const { return ok_; }

 private:
  GlDevice_* d_;
  bool ok_;
};

// Pixels with the origin at the back buffer's top-left corner.
void Project_(const GlDevice_* d) {
  glViewport(0, 0, (GLsizei)d->width, (GLsizei)d->height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Passing the height as the bottom and 0 as the top turns GL's upward y axis over, so rectangles
  // can be given with the top row at 0.
  glOrtho(0, d->width, d->height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// GL keeps an error until glGetError fetches it. An error raised in a call that did not check is
// therefore reported by the next function that ends with Result_.
uint32_t Result_() {
  return glGetError() == GL_NO_ERROR ? JEX_DIRECTX_OK : JEX_DIRECTX_INVALID_CALL;
}

// A textured quad: texture coordinates (u0, v0)-(u1, v1) over the
// rectangle.
void Quad_(const JexRectangle* r, float u0, float v0, float u1, float v1) {
  glBegin(GL_QUADS);
  glTexCoord2f(u0, v0);
  glVertex2i(r->left, r->top);
  glTexCoord2f(u1, v0);
  glVertex2i(r->right, r->top);
  glTexCoord2f(u1, v1);
  glVertex2i(r->right, r->bottom);
  glTexCoord2f(u0, v1);
  glVertex2i(r->left, r->bottom);
  glEnd();
}

// Fixed answers, whatever the window. With no packed YUV conversion offered, DeviceConstruct_
// settles on X8R8G8B8 from the display format, and it takes interval ONE because both intervals
// are on offer.
uint32_t GlGetCaps_(void*, JexWindow*, uint32_t, JexDirectXDeviceCaps* caps) {
  caps->maxTextureWidth = caps->maxTextureHeight = 8192;
  caps->presentIntervals = JEX_DIRECTX_INTERVAL_ONE | JEX_DIRECTX_INTERVAL_IMMEDIATE;
  caps->displayFormat = JEX_DIRECTX_FORMAT_X8R8G8B8;
  caps->refreshRate = 60;
  caps->depthStencilSupported = caps->depthStencilMatches = true;
  return JEX_DIRECTX_OK;
}

void GlDestroy_(void*, void* device);

uint32_t GlCreate_(void*, JexWindow*, uint32_t, uint32_t width, uint32_t height, uint32_t interval,
                   void** device) {
  auto* d = new (std::nothrow) GlDevice_{};
  if (!d) return kOutOfMemory;
  d->width = width;
  d->height = height;
  const JexOpenGlPixelFormatRequest request = {false, 0, 0, true};
  if (width == 0 || height == 0 ||
      !JexOpenGlContextConstructOffscreen(&d->context, width, height, &request, nullptr,
                                          JexAllocatorGetDefault())) {
    delete d;
    return JEX_DIRECTX_INVALID_CALL;
  }
  {
    Current_ current(d);
    if (!current.ok()) {
      // The context is not current here, so it can go at once. Deleting d before current goes out
      // of scope works because the destructor reads d_ only when ok() is true.
      JexOpenGlContextDestruct(&d->context);
      delete d;
      return JEX_DIRECTX_INVALID_CALL;
    }
    // Offscreen there is no vertical blank to wait for; a window surface
    // takes the interval.
    if (interval == JEX_DIRECTX_INTERVAL_ONE && d->context.surface)
      d->swapWaits = JexOpenGlContextSetVsync(&d->context);
    glGenTextures(1, &d->image);
    glBindTexture(GL_TEXTURE_2D, d->image);
    // The default minifying filter expects mipmaps, and a texture with a single level would be
    // incomplete under it. Nearest sampling also keeps stretches unfiltered.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Failure is only marked here, by a zero image. The context must first be released at the end
    // of this block; the test after it then destroys the context and the device.
    if (Result_() != JEX_DIRECTX_OK || d->image == 0) {
      if (d->image) glDeleteTextures(1, &d->image);
      d->image = 0;
    }
  }
  if (d->image == 0) {
    JexOpenGlContextDestruct(&d->context);
    delete d;
    return JEX_DIRECTX_INVALID_CALL;
  }
  *device = d;
  return JEX_DIRECTX_OK;
}

void GlDestroy_(void*, void* device) {
  auto* d = static_cast<GlDevice_*>(device);
  {
    // The texture name belongs to this context, so it is deleted while the context is current. The
    // inner block releases the context before it is destroyed.
    Current_ current(d);
    if (current.ok() && d->image) glDeleteTextures(1, &d->image);
  }
  JexOpenGlContextDestruct(&d->context);
  delete d;
}

// A lost context cannot be told from here: EGL keeps a surfaceless
// context until it is destroyed.
uint32_t GlTestCooperativeLevel_(void*, void*) { return JEX_DIRECTX_OK; }

uint32_t GlClear_(void*, void* device, const uint8_t rgb[3]) {
  auto* d = static_cast<GlDevice_*>(device);
  Current_ current(d);
  if (!current.ok()) return JEX_DIRECTX_DEVICE_LOST;
  glClearColor(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  return Result_();
}

const JexVideoFrameImpl* I420_(const JexVideoFrame* frame) {
  // Gives the frame's implementation if it is I420 with its three planes, and null for an empty
  // pointer or another format. The pointer is borrowed: the caller's frame has to stay alive while
  // it is used.
  const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (!f || f->base.format != JexVideoFourcc("I420") || f->planeCount < 3) return nullptr;
  return f;
}

// Converts width x height of the frame and uploads it as the image.
uint32_t Upload_(GlDevice_* d, const JexVideoFrameImpl* f, uint32_t width, uint32_t height) {
  size_t size = (size_t)width * height * 4;
  // Only the byte count matters for this buffer, so 640 x 360 and 360 x 640 share one of 921600
  // bytes. The back end reports by code, so a failed allocation is caught and returned as one.
  if (d->converted.size() != size) {
    try {
      d->converted.resize(size);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
  }
  const JexVideoPlane* p = f->planes;
  JexI420ToRGBA_(p[0].buffer + p[0].offset, p[0].pitch, p[1].buffer + p[1].offset, p[1].pitch,
                 p[2].buffer + p[2].offset, p[2].pitch, d->converted.data(), (JexSizeT)width * 4,
                 width, height, 0);
  glBindTexture(GL_TEXTURE_2D, d->image);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The first upload and each change of size allocate new texture storage; frames of the same size
  // only overwrite it. Both sides are compared, since equal byte counts can have different shapes.
  // GlStretch_ and GlDrawImage_ rely on the size recorded here.
  if (width != d->imageWidth || height != d->imageHeight) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)width, (GLsizei)height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, d->converted.data());
    d->imageWidth = width;
    d->imageHeight = height;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA,
                    GL_UNSIGNED_BYTE, d->converted.data());
  }
  return Result_();
}

uint32_t GlLockAndConvert_(void*, void* device, const JexVideoFrame* frame, uint32_t width,
                           uint32_t height, uint32_t, uint32_t) {
  auto* d = static_cast<GlDevice_*>(device);
  const JexVideoFrameImpl* f = I420_(frame);
  // A part smaller than the frame is converted from its top-left corner. A larger one is refused,
  // because the conversion would read past the planes.
  if (!f || width == 0 || height == 0 || width > f->width || height > f->height)
    return JEX_DIRECTX_INVALID_CALL;
  Current_ current(d);
  if (!current.ok()) return JEX_DIRECTX_DEVICE_LOST;
  return Upload_(d, f, width, height);
}

// Draws the source part of the image onto the destination, unfiltered.
void GlDrawImage_(GlDevice_* d, const JexRectangle* s, const JexRectangle* t) {
  Project_(d);
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, d->image);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  // Texture coordinates are fractions of the uploaded size: columns 120 to 520 of a 640 wide image
  // become 0.1875 to 0.8125. The callers make sure that the image has a size, as these are
  // divisions by it.
  Quad_(t, (float)s->left / d->imageWidth, (float)s->top / d->imageHeight,
        (float)s->right / d->imageWidth, (float)s->bottom / d->imageHeight);
  glDisable(GL_TEXTURE_2D);
}

uint32_t GlStretch_(void*, void* device, const JexRectangle* s, const JexRectangle* t) {
  auto* d = static_cast<GlDevice_*>(device);
  // Before the first upload the image size is 0 x 0, so a source that is not empty fails here and
  // GlDrawImage_ never divides by zero. The target has to lie wholly inside the back buffer;
  // JexDirectXComputeRects_ does that clamping for the renderer.
  if (s->right <= s->left || s->bottom <= s->top || t->right <= t->left || t->bottom <= t->top ||
      s->left < 0 || s->top < 0 || s->right > (int32_t)d->imageWidth ||
      s->bottom > (int32_t)d->imageHeight || t->left < 0 || t->top < 0 ||
      t->right > (int32_t)d->width || t->bottom > (int32_t)d->height)
    return JEX_DIRECTX_INVALID_CALL;
  Current_ current(d);
  if (!current.ok()) return JEX_DIRECTX_DEVICE_LOST;
  GlDrawImage_(d, s, t);
  return Result_();
}

uint32_t GlPresent_(void*, void* device, const JexRectangle*) {
  auto* d = static_cast<GlDevice_*>(device);
  Current_ current(d);
  // The whole buffer is swapped; the rectangle is not used. A context that cannot be made current
  // and a swap that fails are both reported as a lost device.
  if (!current.ok() || !JexOpenGlContextSwapBuffers(&d->context)) return JEX_DIRECTX_DEVICE_LOST;
  ++d->presented;
  return JEX_DIRECTX_OK;
}

// Offscreen devices have no window pixels outside the back buffer.
uint32_t GlFillWindow_(void*, JexWindow*, const JexRectangle*, const uint8_t*) {
  return JEX_DIRECTX_OK;
}

uint32_t GlConvertToBack_(void*, void* device, const JexVideoFrame* frame, uint32_t) {
  auto* d = static_cast<GlDevice_*>(device);
  const JexVideoFrameImpl* f = I420_(frame);
  // The upload takes exactly the back buffer's size from the frame, so a smaller frame cannot fill
  // it. The picture then goes through the same image texture as the stretch path, drawn one to
  // one.
  if (!f || (uint32_t)f->width < d->width || (uint32_t)f->height < d->height)
    return JEX_DIRECTX_INVALID_CALL;
  Current_ current(d);
  if (!current.ok()) return JEX_DIRECTX_DEVICE_LOST;
  // An odd frame loses its last column or row to the even back buffer.
  uint32_t result = Upload_(d, f, d->width, d->height);
  if (result != JEX_DIRECTX_OK) return result;
  const JexRectangle all = {0, 0, (int32_t)d->width, (int32_t)d->height};
  GlDrawImage_(d, &all, &all);
  return Result_();
}

uint32_t GlCreateTexture_(void*, void* device, const uint8_t* rgba, uint32_t width, uint32_t height,
                          void** texture) {
  auto* d = static_cast<GlDevice_*>(device);
  if (width == 0 || height == 0) return JEX_DIRECTX_INVALID_CALL;
  Current_ current(d);
  if (!current.ok()) return JEX_DIRECTX_DEVICE_LOST;
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)width, (GLsizei)height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  // The check covers all the calls above at once, and a half-made texture is deleted before the
  // failure is returned. On success the GL name itself, cast to a pointer, is the handle; it is
  // not zero, which lets GlDrawQuad_ take null as no texture.
  if (name == 0 || Result_() != JEX_DIRECTX_OK) {
    if (name) glDeleteTextures(1, &name);
    return JEX_DIRECTX_INVALID_CALL;
  }
  *texture = reinterpret_cast<void*>((uintptr_t)name);
  return JEX_DIRECTX_OK;
}

void GlReleaseTexture_(void*, void* device, void* texture) {
  Current_ current(static_cast<GlDevice_*>(device));
  GLuint name = (GLuint) reinterpret_cast<uintptr_t>(texture);
  if (current.ok()) glDeleteTextures(1, &name);
}

uint32_t GlDrawQuad_(void*, void* device, const JexRectangle* r, uint32_t argb, void* texture) {
  auto* d = static_cast<GlDevice_*>(device);
  // An empty quad is a success with nothing to draw, and needs no context.
  if (r->right <= r->left || r->bottom <= r->top) return JEX_DIRECTX_OK;
  Current_ current(d);
  if (!current.ok()) return JEX_DIRECTX_DEVICE_LOST;
  Project_(d);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The casts keep the low eight bits after each shift: 0x80FF0000 gives red 255, green 0, blue 0
  // and alpha 128, a red that covers about half.
  glColor4ub((GLubyte)(argb >> 16), (GLubyte)(argb >> 8), (GLubyte)argb, (GLubyte)(argb >> 24));
  if (texture) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, (GLuint) reinterpret_cast<uintptr_t>(texture));
    // Modulating multiplies the texels by the colour set above, so opaque white shows the texture
    // unchanged and a lower alpha fades it.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  }
  Quad_(r, 0, 0, 1, 1);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  // GL state outlives the call in this context, so blending, texturing and the colour go back to
  // what the next drawing call starts from.
  glColor4ub(255, 255, 255, 255);
  return Result_();
}

// Reads the back buffer into d->back, top row first.
bool ReadBack_(GlDevice_* d) {
  size_t row = (size_t)d->width * 4;
  try {
    d->back.resize(row * d->height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!JexOpenGlContextReadPixels(&d->context, 0, 0, d->width, d->height, d->back.data()))
    return false;
  std::vector<uint8_t> swap(row);
  // GL delivers the bottom row first, so rows are exchanged in pairs: with 480 rows, 0 swaps with
  // 479 and 239 with 240. An odd height leaves its middle row in place.
  for (uint32_t y = 0; y < d->height / 2; ++y) {
    uint8_t* a = &d->back[y * row];
    uint8_t* b = &d->back[(d->height - 1 - y) * row];
    memcpy(swap.data(), a, row);
    memcpy(a, b, row);
    memcpy(b, swap.data(), row);
  }
  return true;
}

// Fonts live in ordinary memory and belong to no context, so creating, measuring and destroying
// them neither uses the device nor makes its context current.
uint32_t GlCreateFont_(void*, void*, const JexFont* face, int32_t height, void** font) {
  return JexDirectXMemoryCreateFont_(face, height, font);
}

void GlDestroyFont_(void*, void*, void* font) { JexDirectXMemoryDestroyFont_(font); }

uint32_t GlMeasureText_(void*, void*, void* font, const char* utf8, int32_t* width,
                        int32_t* height) {
  JexDirectXMemoryMeasureText_(font, utf8, width, height);
  return JEX_DIRECTX_OK;
}

// Sets the text into the read-back pixels and writes back the clipped part.
uint32_t GlDrawText_(void*, void* device, void* font, const char* utf8, int32_t x, int32_t y,
                     const uint8_t rgb[3], const JexRectangle* clip) {
  auto* d = static_cast<GlDevice_*>(device);
  Current_ current(d);
  if (!current.ok()) return JEX_DIRECTX_DEVICE_LOST;
  // The glyphs are blended in memory, so they need the pixels drawn so far. The whole back buffer
  // is read for each text, which makes this much dearer than a quad.
  if (!ReadBack_(d)) return JEX_DIRECTX_INVALID_CALL;
  JexDirectXMemoryDrawText_(font, utf8, x, y, rgb, clip, d->back.data(), d->width, d->height);
  // The same clamping as in the memory text code, so the part written back is the part that could
  // have changed. A clip that ends up empty has nothing to write.
  JexRectangle c = *clip;
  if (c.left < 0) c.left = 0;
  if (c.top < 0) c.top = 0;
  if (c.right > (int32_t)d->width) c.right = (int32_t)d->width;
  if (c.bottom > (int32_t)d->height) c.bottom = (int32_t)d->height;
  if (c.right <= c.left || c.bottom <= c.top) return JEX_DIRECTX_OK;
  // Rows top first, drawn upwards from the clip's bottom edge.
  Project_(d);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The source rows are as long as the back buffer, not as the clip; without this, each row after
  // the first would start at the wrong pixel.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)d->width);
  // The negative zoom makes successive rows go down the screen from the raster position, which
  // matches pixels stored top row first.
  glPixelZoom(1.0f, -1.0f);
  glRasterPos2i(c.left, c.top);
  glDrawPixels(c.right - c.left, c.bottom - c.top, GL_RGBA, GL_UNSIGNED_BYTE,
               &d->back[((size_t)c.top * d->width + c.left) * 4]);
  glPixelZoom(1.0f, 1.0f);
  // Upload_ and GlCreateTexture_ pass tightly packed rows and do not set the row length
  // themselves, so it must be 0 again.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return Result_();
}

// EGL waits inside the swap of a surface whose swap interval is 1; there
// is nothing to wait for offscreen.
uint32_t WaitForVerticalBlank_(void*, void* device) {
  // Nothing blocks here: the result only says whether the swap will wait. DrawSurface_ logs the
  // refusal and presents all the same.
  return static_cast<GlDevice_*>(device)->swapWaits ? JEX_DIRECTX_OK : JEX_DIRECTX_INVALID_CALL;
}

const JexDirectXBackend kOpenGlBackend = {.getCaps = GlGetCaps_,
                                          .create = GlCreate_,
                                          .destroy = GlDestroy_,
                                          .testCooperativeLevel = GlTestCooperativeLevel_,
                                          .clear = GlClear_,
                                          .lockAndConvert = GlLockAndConvert_,
                                          .stretch = GlStretch_,
                                          .present = GlPresent_,
                                          .fillWindow = GlFillWindow_,
                                          .convertToBack = GlConvertToBack_,
                                          .createTexture = GlCreateTexture_,
                                          .releaseTexture = GlReleaseTexture_,
                                          .drawQuad = GlDrawQuad_,
                                          .createFont = GlCreateFont_,
                                          .destroyFont = GlDestroyFont_,
                                          .measureText = GlMeasureText_,
                                          .drawText = GlDrawText_,
                                          .waitForVerticalBlank = WaitForVerticalBlank_};

}  // namespace

const JexDirectXBackend* JexDirectXOpenGlBackend_(void) { return &kOpenGlBackend; }

// The pixels belong to the device and are overwritten by the next read-back, which text drawing
// also does, so callers copy what they want to keep. Width and height are set even when null is
// returned.
const uint8_t* JexDirectXOpenGlBackBuffer_(void* device, uint32_t* width, uint32_t* height) {
  auto* d = static_cast<GlDevice_*>(device);
  *width = d->width;
  *height = d->height;
  Current_ current(d);
  if (!current.ok() || !ReadBack_(d)) return nullptr;
  return d->back.data();
}

#undef GL_GLEXT_PROTOTYPES
