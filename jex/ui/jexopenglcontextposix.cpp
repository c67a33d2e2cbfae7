// The OpenGL context on Mesa's EGL: a compatibility-profile desktop OpenGL
// context on the surfaceless platform, drawing into a framebuffer object.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "jex/os/jexlog.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"

namespace {

const char* EglErrorText(EGLint error) {
  switch (error) {
    case EGL_SUCCESS: return "success";
    case EGL_NOT_INITIALIZED: return "not initialised";
    case EGL_BAD_ACCESS: return "bad access";
    case EGL_BAD_ALLOC: return "out of memory";
    case EGL_BAD_ATTRIBUTE: return "bad attribute";
    case EGL_BAD_CONFIG: return "bad configuration";
    case EGL_BAD_CONTEXT: return "bad context";
    case EGL_BAD_DISPLAY: return "bad display";
    case EGL_BAD_MATCH: return "mismatched arguments";
    case EGL_BAD_PARAMETER: return "bad parameter";
    case EGL_BAD_SURFACE: return "bad surface";
    case EGL_CONTEXT_LOST: return "context lost";
    default: return "unknown error";
  }
}

void LogEglFailure(const char* call) {
  // eglGetError returns the error of the thread's latest EGL call and resets it, so this must run
  // before any other EGL call, and the value is kept because it is used twice.
  EGLint error = eglGetError();
  JEX_LOG_ERROR(JexUiGetCategory(), "%s: error 0x%x (%s)", call, (unsigned)error,
                EglErrorText(error));
}

// The names belong to ctx's context, so that context must be current. Zeroing them afterwards
// makes a second call do nothing and keeps JexOpenGlContextMakeCurrent from binding a deleted
// framebuffer.
void FreeFrameBuffer(JexOpenGlContext* ctx) {
  if (ctx->framebuffer) glDeleteFramebuffers(1, &ctx->framebuffer);
  for (uint32_t& buffer : ctx->renderbuffers)
    if (buffer) glDeleteRenderbuffers(1, &buffer);
  ctx->framebuffer = 0;
  memset(ctx->renderbuffers, 0, sizeof ctx->renderbuffers);
}

}  // namespace

// May run again on the same context, because the old extension list is freed before the new one is
// stored.
bool JexOpenGlContextIdentify_(JexOpenGlContext* ctx) {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // glGetString gives null when no context is current; the parser turns that into false, and the
  // log then prints "(none)".
  if (!JexOpenGlParseVersion(version, ctx->version)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Unreadable OpenGL version: %s",
                  version ? version : "(none)");
    return false;
  }
  const char* shading = nullptr;
  // The shading language string can be queried from OpenGL 2.0 on. On a 1.5 driver shading stays
  // null, the version becomes zeros and the log line further down is left out.
  if (ctx->version[0] > 1)
    shading = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  if (!shading || !JexOpenGlParseVersion(shading, ctx->shadingLanguageVersion))
    memset(ctx->shadingLanguageVersion, 0, sizeof ctx->shadingLanguageVersion);
  // The compatibility profile still answers GL_EXTENSIONS as one list.
  const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!extensions) extensions = "";
  // The length counts the terminator. Both places that free the list recompute its size as strlen
  // + 1, so the stored text must never be shortened in place.
  size_t length = strlen(extensions) + 1;
  if (ctx->extensions)
    JexAllocatorDeallocate(ctx->allocator, ctx->extensions, strlen(ctx->extensions) + 1);
  ctx->extensions = static_cast<char*>(JexAllocatorAllocate(ctx->allocator, length));
  if (!ctx->extensions) {
    JEX_LOG_ERROR(JexUiGetCategory(), "No memory for the extension list");
    return false;
  }
  memcpy(ctx->extensions, extensions, length);
  ctx->identified = true;
  // What follows only gathers values for the log, so with INFO off the extra driver queries are
  // skipped.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, JexUiGetCategory())) return true;
  JEX_LOG_INFO(JexUiGetCategory(), "Created OpenGL context:");
  JEX_LOG_INFO(JexUiGetCategory(), "Vendor: %s",
               reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
  JEX_LOG_INFO(JexUiGetCategory(), "Renderer: %s",
               reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  JEX_LOG_INFO(JexUiGetCategory(), "Version: %s", version);
  if (shading) JEX_LOG_INFO(JexUiGetCategory(), "Shading Language Version: %s", shading);
  if (extensions[0]) {
    JEX_LOG_INFO(JexUiGetCategory(), "Extensions:");
    JEX_LOG_INFO(JexUiGetCategory(), "%s", extensions);
  }
  GLboolean doubleBuffered = GL_FALSE;
  glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
  JEX_LOG_INFO(JexUiGetCategory(), "%s buffered", doubleBuffered ? "Double" : "Single");
  // Offscreen set-up identifies the context before it attaches the framebuffer object, so the
  // values logged then do not describe its render buffers.
  GLint bits[5] = {};
  glGetIntegerv(GL_RED_BITS, &bits[0]);
  glGetIntegerv(GL_GREEN_BITS, &bits[1]);
  glGetIntegerv(GL_BLUE_BITS, &bits[2]);
  glGetIntegerv(GL_DEPTH_BITS, &bits[3]);
  glGetIntegerv(GL_STENCIL_BITS, &bits[4]);
  JEX_LOG_INFO(JexUiGetCategory(), "Color bits: Red = %d, Green = %d, Blue = %d", bits[0], bits[1],
               bits[2]);
  JEX_LOG_INFO(JexUiGetCategory(), "Depth bits = %d, Stencil bits = %d", bits[3], bits[4]);
  // GL_SAMPLES exists from OpenGL 1.3 on: 1.2 skips the query, 1.3 and 2.0 make it.
  if (ctx->version[0] > 1 || (ctx->version[0] == 1 && ctx->version[1] > 2)) {
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    JEX_LOG_INFO(JexUiGetCategory(), "Samples = %u", (unsigned)samples);
  }
  return true;
}

// The interval applies to the surface bound to the current context, so the context is made current
// first. On return the calling thread has no current context, whether or not the interval was
// accepted.
bool JexOpenGlContextSetVsync(JexOpenGlContext* ctx) {
  if (!JexOpenGlContextMakeCurrent(ctx)) return false;
  // A swap interval belongs to a window surface; the offscreen drawable
  // has none, and EGL says so.
  bool on = eglSwapInterval(static_cast<EGLDisplay>(ctx->display), 1) == EGL_TRUE;
  if (on) {
    JEX_LOG_DEBUG(JexUiGetCategory(), "Turning On Vsync");
  } else {
    JEX_LOG_WARNING(JexUiGetCategory(), "Unable to turn On Vsync");
  }
  JexOpenGlContextReleaseCurrent(ctx);
  return on;
}

namespace {

// A context drawing into the X11 window through a window surface.
JexOpenGlContext* ConstructOnX11_(JexOpenGlContext* ctx, const JexWindow* window,
                                  const JexOpenGlPixelFormatRequest* request,
                                  const JexOpenGlContext* shareWith, JexAllocator* allocator) {
  // Zeroing comes first because JexOpenGlContextDestruct tells by the null fields what has been
  // built.
  memset(ctx, 0, sizeof *ctx);
  ctx->allocator = allocator;
  ctx->samples = 1;
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, JexWindowX11GetDisplay_(), nullptr);
  if (display == EGL_NO_DISPLAY) {
    LogEglFailure("eglGetPlatformDisplay (X11)");
    return nullptr;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    LogEglFailure("eglInitialize (X11)");
    return nullptr;
  }
  // Until here ctx holds nothing to undo, so failures return directly. From here on they go
  // through the failed label.
  ctx->display = display;
  // The sizes are minimums, so the chosen configuration may have more bits. Depth and stencil must
  // be asked for here because a window surface takes them from its configuration, whereas the
  // offscreen drawable gets them from render buffers. A null request asks for none.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                     EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE,
                                     request ? request->depthBits : 0, EGL_STENCIL_SIZE,
                                     request ? request->stencilBits : 0, EGL_NONE};
  const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  // These variables, down to the scale that is used only near the end, are declared before the
  // first goto because C++ forbids jumping forward past an initialisation into its scope.
  EGLConfig config = nullptr;
  EGLint found = 0;
  // EGL shares objects only between contexts of the same display, so shareWith must have been
  // created on this one; otherwise eglCreateContext fails.
  EGLContext shared = shareWith ? static_cast<EGLContext>(shareWith->glContext) : EGL_NO_CONTEXT;
  float s = window->scale > 0 ? window->scale : 1.0f;
  // The bound API is per-thread state and starts as OpenGL ES, so without this call
  // eglCreateContext would not create a desktop OpenGL context.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    LogEglFailure("eglBindAPI");
    goto failed;
  }
  // eglChooseConfig also succeeds when nothing matches, hence the test of found. In that case the
  // logged EGL error reads "success".
  if (!eglChooseConfig(display, configAttributes, &config, 1, &found) || found < 1) {
    LogEglFailure("eglChooseConfig (window)");
    goto failed;
  }
  ctx->config = config;
  ctx->glContext = eglCreateContext(display, config, shared, contextAttributes);
  if (ctx->glContext == EGL_NO_CONTEXT) {
    ctx->glContext = nullptr;
    LogEglFailure("eglCreateContext");
    goto failed;
  }
  ctx->surface = eglCreateWindowSurface(display, config,
                                        (EGLNativeWindowType)JexWindowX11GetId(window), nullptr);
  if (ctx->surface == EGL_NO_SURFACE) {
    ctx->surface = nullptr;
    LogEglFailure("eglCreateWindowSurface");
    goto failed;
  }
  if (!JexOpenGlContextMakeCurrent(ctx)) goto failed;
  if (!JexOpenGlContextIdentify_(ctx)) {
    // Released before the clean-up, since EGL puts off destroying a context for as long as it is
    // current on a thread.
    JexOpenGlContextReleaseCurrent(ctx);
    goto failed;
  }
  if (!JexOpenGlContextReleaseCurrent(ctx)) goto failed;
  // The client size is scaled to pixels and rounded to the nearest: 333 units at scale 1.5 give
  // 499.5, stored as 500. JexOpenGlContextReadPixels checks its rectangle against this size.
  ctx->width = (uint32_t)((float)(window->clientRect.right - window->clientRect.left) * s + 0.5f);
  ctx->height = (uint32_t)((float)(window->clientRect.bottom - window->clientRect.top) * s + 0.5f);
  return ctx;
failed:
  // Works at every stage of the set-up, because fields not yet reached are still null. It also
  // zeroes ctx, so the caller gets back an empty structure.
  JexOpenGlContextDestruct(ctx);
  return nullptr;
}

}  // namespace

JexOpenGlContext* JexOpenGlContextConstructEx(JexOpenGlContext* ctx, const JexWindow* window,
                                              const JexOpenGlPixelFormatRequest* request,
                                              const JexOpenGlContext* shareWith,
                                              JexAllocator* allocator) {
  // A non-zero X11 id selects the window surface. If that set-up fails the result is null; there
  // is no fall-back to offscreen drawing.
  if (window && JexWindowX11GetId(window) != 0) {
    if (!ConstructOnX11_(ctx, window, request, shareWith, allocator)) return nullptr;
    JexOpenGlContextSetVsync(ctx);
    return ctx;
  }
  // The window layer here draws offscreen: the drawable takes the client
  // area's pixel size (1 x 1 without a window).
  uint32_t width = 1, height = 1;
  if (window) {
    float s = window->scale > 0 ? window->scale : 1.0f;
    width = (uint32_t)((float)(window->clientRect.right - window->clientRect.left) * s + 0.5f);
    height = (uint32_t)((float)(window->clientRect.bottom - window->clientRect.top) * s + 0.5f);
    // A window with an empty client area still gets a drawable, since
    // JexOpenGlContextAttachFrameBuffer refuses a zero width or height.
    if (width == 0) width = 1;
    if (height == 0) height = 1;
  }
  if (!JexOpenGlContextConstructOffscreen(ctx, width, height, request, shareWith, allocator))
    return nullptr;
  JexOpenGlContextSetVsync(ctx);
  return ctx;
}

JexOpenGlContext* JexOpenGlContextConstructOffscreen(JexOpenGlContext* ctx, uint32_t width,
                                                     uint32_t height,
                                                     const JexOpenGlPixelFormatRequest* request,
                                                     const JexOpenGlContext* shareWith,
                                                     JexAllocator* allocator) {
  // The same order as for a window: clear, open the display, choose a configuration, create the
  // context, identify it. A framebuffer object then takes the place of the surface.
  memset(ctx, 0, sizeof *ctx);
  ctx->allocator = allocator;
  ctx->ownsWindow = true;
  ctx->samples = 1;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                             nullptr);
  if (display == EGL_NO_DISPLAY) {
    LogEglFailure("eglGetPlatformDisplay");
    return nullptr;
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    LogEglFailure("eglInitialize");
    return nullptr;
  }
  ctx->display = display;
  // Declared ahead of the first goto, which may not jump over an initialised variable.
  EGLConfig config = nullptr;
  EGLint found = 0;
  // Surfaceless displays offer their configurations for pixel buffers, not
  // windows (EGL's default surface type).
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                                     EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
  EGLContext shared = shareWith ? static_cast<EGLContext>(shareWith->glContext) : EGL_NO_CONTEXT;
  const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
  // Selects desktop OpenGL for this thread; eglCreateContext below depends on it.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    LogEglFailure("eglBindAPI");
    goto failed;
  }
  if (!eglChooseConfig(display, configAttributes, &config, 1, &found) || found < 1) {
    LogEglFailure("eglChooseConfig");
    goto failed;
  }
  ctx->config = config;
  ctx->glContext = eglCreateContext(display, config, shared, contextAttributes);
  if (ctx->glContext == EGL_NO_CONTEXT) {
    ctx->glContext = nullptr;
    LogEglFailure("eglCreateContext");
    goto failed;
  }
  if (!JexOpenGlContextMakeCurrent(ctx)) goto failed;
  if (!JexOpenGlContextIdentify_(ctx)) {
    JexOpenGlContextReleaseCurrent(ctx);
    goto failed;
  }
  if (!JexOpenGlContextReleaseCurrent(ctx)) goto failed;
  // Must follow JexOpenGlContextIdentify_, whose version and extension list decide whether
  // framebuffer objects can be used. It makes the context current by itself, so the release above
  // costs nothing.
  if (!JexOpenGlContextAttachFrameBuffer(ctx, width, height, request)) goto failed;
  return ctx;
failed:
  JexOpenGlContextDestruct(ctx);
  return nullptr;
}

// Takes a complete, partly built or already destructed ctx, as each step tests its own field. The
// structure's own memory stays with the caller. The context must not be current on another thread,
// or it cannot be made current here to delete its buffers.
void JexOpenGlContextDestruct(JexOpenGlContext* ctx) {
  EGLDisplay display = static_cast<EGLDisplay>(ctx->display);
  if (ctx->glContext) {
    // GL names can be deleted only while their context exists and is current, so this comes before
    // eglDestroyContext.
    if (ctx->framebuffer && JexOpenGlContextMakeCurrent(ctx)) {
      FreeFrameBuffer(ctx);
      JexOpenGlContextReleaseCurrent(ctx);
    }
    if (!eglDestroyContext(display, static_cast<EGLContext>(ctx->glContext)))
      LogEglFailure("eglDestroyContext");
  }
  if (ctx->surface && !eglDestroySurface(display, static_cast<EGLSurface>(ctx->surface)))
    LogEglFailure("eglDestroySurface");
  // The display stays initialised: EGL counts no references, and another
  // context of the process may still use it.
  if (ctx->extensions) JexAllocatorDeallocate(ctx->allocator, ctx->extensions,
                                              strlen(ctx->extensions) + 1);
  // Comes last, because freeing the extension list still needs the allocator and the text.
  memset(ctx, 0, sizeof *ctx);
}

// EGL refuses a context that is current on another thread, so that thread has to release it first.
// With no surface the context is bound without any, which the surfaceless platform allows.
bool JexOpenGlContextMakeCurrent(JexOpenGlContext* ctx) {
  EGLSurface surface = ctx->surface ? static_cast<EGLSurface>(ctx->surface) : EGL_NO_SURFACE;
  if (!eglMakeCurrent(static_cast<EGLDisplay>(ctx->display), surface, surface,
                      static_cast<EGLContext>(ctx->glContext))) {
    LogEglFailure("eglMakeCurrent");
    return false;
  }
  // Brings the offscreen drawable back if other code bound a different framebuffer in the
  // meantime. During set-up the name is still 0 and nothing is bound.
  if (ctx->framebuffer) glBindFramebuffer(GL_FRAMEBUFFER, ctx->framebuffer);
  return true;
}

bool JexOpenGlContextIsCurrent(const JexOpenGlContext* ctx) {
  // The null test matters: with nothing current eglGetCurrentContext returns a null context, which
  // would equal the empty field of a destructed ctx.
  return ctx->glContext != nullptr && eglGetCurrentContext() == static_cast<EGLContext>(ctx->glContext);
}

// Of ctx only the display is used: this releases whichever context the calling thread has current,
// even if it is not this one. Other threads keep theirs.
bool JexOpenGlContextReleaseCurrent(JexOpenGlContext* ctx) {
  if (!eglMakeCurrent(static_cast<EGLDisplay>(ctx->display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                      EGL_NO_CONTEXT)) {
    LogEglFailure("eglMakeCurrent (release)");
    return false;
  }
  return true;
}

// The context must be current on the calling thread, both for glFinish and for the swap.
bool JexOpenGlContextSwapBuffers(JexOpenGlContext* ctx) {
  if (!ctx->surface) {
    // Blocks until the driver has carried out all drawing so far, as there is no surface to
    // present.
    glFinish();
    return true;
  }
  if (!eglSwapBuffers(static_cast<EGLDisplay>(ctx->display), static_cast<EGLSurface>(ctx->surface))) {
    LogEglFailure("eglSwapBuffers");
    return false;
  }
  return true;
}

// Once the context has been made current, every path out releases it, so a caller that wants to
// draw must make it current again. Calling it again replaces the drawable, for instance at another
// size.
bool JexOpenGlContextAttachFrameBuffer(JexOpenGlContext* ctx, uint32_t width, uint32_t height,
                                       const JexOpenGlPixelFormatRequest* request) {
  // Framebuffer objects are core from OpenGL 3.0 on; a 2.1 driver passes only if it lists the
  // extension.
  if (ctx->version[0] < 3 && !JexOpenGlHasExtension(ctx->extensions, "GL_ARB_framebuffer_object")) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Frame buffer not available: Version %u.%u", ctx->version[0],
                  ctx->version[1]);
    return false;
  }
  // Tested before the old buffers are freed, so a zero size leaves an existing drawable as it was.
  if (width == 0 || height == 0) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Failed to make complete framebuffer object: %s",
                  "no attachments");
    return false;
  }
  if (!JexOpenGlContextMakeCurrent(ctx)) return false;
  // The old drawable goes first; if the new one then fails, ctx is left with none.
  FreeFrameBuffer(ctx);
  glGenFramebuffers(1, &ctx->framebuffer);
  // Binding GL_FRAMEBUFFER sets both the drawing and the reading target, so glReadPixels later
  // reads from this object too.
  glBindFramebuffer(GL_FRAMEBUFFER, ctx->framebuffer);
  // Only zero or non-zero counts, not the number of bits: a request for 24 depth bits without
  // stencil gets the 16-bit format below.
  bool depth = request && request->depthBits != 0;
  bool stencil = request && request->stencilBits != 0;
  // Row i fills renderbuffers[i]. Depth 24 with stencil 8 first leaves rows 1 and 2 unwanted, then
  // row 1 becomes the packed buffer and renderbuffers[2] stays 0. Depth alone uses row 1, stencil
  // alone row 2.
  struct Attachment {
    bool wanted;
    GLenum format;
    GLenum point;
  } attachments[3] = {{true, GL_RGBA8, GL_COLOR_ATTACHMENT0},
                      {depth && !stencil, GL_DEPTH_COMPONENT16, GL_DEPTH_ATTACHMENT},
                      {stencil && !depth, GL_STENCIL_INDEX8, GL_STENCIL_ATTACHMENT}};
  // Drivers take depth and stencil together only as one packed buffer.
  if (depth && stencil) attachments[1] = {true, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT};
  for (int i = 0; i < 3; ++i) {
    if (!attachments[i].wanted) continue;
    glGenRenderbuffers(1, &ctx->renderbuffers[i]);
    glBindRenderbuffer(GL_RENDERBUFFER, ctx->renderbuffers[i]);
    // Allocates one sample per pixel, which is why samples is set to 1 at the end.
    glRenderbufferStorage(GL_RENDERBUFFER, attachments[i].format, (GLsizei)width, (GLsizei)height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachments[i].point, GL_RENDERBUFFER,
                              ctx->renderbuffers[i]);
  }
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    const char* reason = status == GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT           ? "bad attachment"
                         : status == GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT ? "no attachments"
                         : status == GL_FRAMEBUFFER_UNSUPPORTED ? "unsupported combination of formats"
                                                                : "unknown error";
    JEX_LOG_ERROR(JexUiGetCategory(), "Failed to make complete framebuffer object: %s", reason);
    // Must come before the release, since deleting the buffers needs the current context.
    FreeFrameBuffer(ctx);
    JexOpenGlContextReleaseCurrent(ctx);
    return false;
  }
  ctx->width = width;
  ctx->height = height;
  ctx->samples = 1;
  return JexOpenGlContextReleaseCurrent(ctx);
}

// On success the caller owns the shader and has to delete it; on failure shaderOut is left
// untouched.
bool JexOpenGlContextBuildShaderEx(JexOpenGlContext*, uint32_t* shaderOut, uint32_t type,
                                   const char** sources, uint32_t count) {
  GLuint shader = glCreateShader(type);
  // glCreateShader returns 0 for a type it does not know, among other errors.
  if (shader == 0) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Error loading shader: %s", "no shader object");
    return false;
  }
  // With no length array each source must end in a null character. GL copies the text, so the
  // caller may free the sources afterwards.
  glShaderSource(shader, (GLsizei)count, sources, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled) {
    *shaderOut = shader;
    return true;
  }
  // Longer logs are cut to 1023 characters and a terminator. Starting out empty keeps the text
  // printable even if the query writes nothing.
  char log[1024] = "";
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  JEX_LOG_ERROR(JexUiGetCategory(), "Error loading shader: %s", log);
  glDeleteShader(shader);
  return false;
}

// The caller attaches the shaders beforehand, with the context current, and still owns the program
// after a failure.
bool JexOpenGlContextLinkProgramAndCheck(JexOpenGlContext*, uint32_t program) {
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked) return true;
  char log[1024] = "";
  glGetProgramInfoLog(program, sizeof log, nullptr, log);
  // Drivers may fail a link without giving any text, which gets a message of its own.
  if (log[0]) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Error linking program: %s", log);
  } else {
    JEX_LOG_ERROR(JexUiGetCategory(), "Error linking program. No log available");
  }
  return false;
}

bool JexOpenGlContextReadPixels(JexOpenGlContext* ctx, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height, uint8_t* rgba) {
  // Comparing with the remaining space avoids overflow in x + width. At width 800, x 700 leaves
  // 100, so a width of 200 is refused; x 10 with width 0xFFFFFFFF would wrap to 9 if added. The
  // first two tests keep the subtractions from going below zero.
  if (x > ctx->width || y > ctx->height || width > ctx->width - x || height > ctx->height - y)
    return false;
  // Rows are packed without padding, so rgba must hold width * height * 4 bytes: 20000 for 100 x
  // 50. The setting stays in force in the context afterwards.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels((GLint)x, (GLint)y, (GLsizei)width, (GLsizei)height, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba);
  // glGetError also returns an error still recorded from earlier GL calls, so false can stem from
  // drawing done before the read.
  return glGetError() == GL_NO_ERROR;
}

#undef GL_GLEXT_PROTOTYPES
