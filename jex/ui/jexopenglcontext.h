// An OpenGL context for the scene renderers: offscreen on EGL's
// surfaceless platform with a framebuffer object as its drawable. It
// identifies the driver (version, shading language, extensions), compiles
// and links GLSL programs, and ranks pixel formats.
//
// A context is built on one thread and left current on none; a user makes
// it current on its own thread (the scene's render thread) and releases it
// before another thread takes it. Every EGL call that can fail is checked;
// a failed one fails the set-up with a logged reason and undoes what was
// built.
#ifndef JEX_UI_JEXOPENGLCONTEXT_H
#define JEX_UI_JEXOPENGLCONTEXT_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"

struct JexOpenGlPixelFormatRequest {
  bool doubleBuffer;
  int32_t depthBits;
  int32_t stencilBits;
  bool useExtensions;
};

struct JexOpenGlContext {
  void* display;  // the EGL display
  void* config;
  void* glContext;
  void* surface;                       // the window surface on X11; null offscreen
  bool ownsWindow;                     // true offscreen: the context owns its drawable
  uint32_t version[3];                 // major, minor, release of GL_VERSION
  uint32_t shadingLanguageVersion[3];  // zeros when absent
  char* extensions;                    // GL_EXTENSIONS, space separated
  uint32_t samples;                    // per pixel; 1 offscreen
  bool identified;
  uint32_t framebuffer;  // the offscreen drawable, with its render buffers
  uint32_t renderbuffers[3];
  uint32_t width, height;
  JexAllocator* allocator;
};

// An offscreen context of width x height pixels drawing into a framebuffer
// object; with shareWith, the two share textures and programs. Null, with
// the reason logged, when any step fails.
JexOpenGlContext* JexOpenGlContextConstructOffscreen(JexOpenGlContext* ctx, uint32_t width,
                                                     uint32_t height,
                                                     const JexOpenGlPixelFormatRequest* request,
                                                     const JexOpenGlContext* shareWith,
                                                     JexAllocator* allocator);
// A context for a window of the window layer, or without one (null): on an
// X11 window a window surface of EGL's X11 platform; on the virtual layer
// an offscreen drawable of the window's client size in pixels (1 x 1
// without a window). Vsync is asked for. Null, logged, on failure.
struct JexWindow;
JexOpenGlContext* JexOpenGlContextConstructEx(JexOpenGlContext* ctx, const JexWindow* window,
                                              const JexOpenGlPixelFormatRequest* request,
                                              const JexOpenGlContext* shareWith,
                                              JexAllocator* allocator);
void JexOpenGlContextDestruct(JexOpenGlContext* ctx);
// Reads the driver's version, shading language version and extensions
// (context current); logs them at INFO when that is on. False, logged,
// when the version cannot be read.
bool JexOpenGlContextIdentify_(JexOpenGlContext* ctx);
// Asks for a swap interval of 1: DEBUG "Turning On Vsync" when the
// drawable takes it, WARNING "Unable to turn On Vsync" (and false)
// otherwise; the context stays usable either way.
bool JexOpenGlContextSetVsync(JexOpenGlContext* ctx);
// False (logged) when EGL refuses.
bool JexOpenGlContextMakeCurrent(JexOpenGlContext* ctx);
bool JexOpenGlContextReleaseCurrent(JexOpenGlContext* ctx);
// Whether the context is current on the calling thread.
bool JexOpenGlContextIsCurrent(const JexOpenGlContext* ctx);
// Shows the drawing on a window surface; offscreen it finishes the drawing.
bool JexOpenGlContextSwapBuffers(JexOpenGlContext* ctx);
// Binds a width x height framebuffer object with colour and, as asked,
// depth and stencil buffers; all drawing then goes into it. False (logged)
// when the driver has none or it is incomplete.
bool JexOpenGlContextAttachFrameBuffer(JexOpenGlContext* ctx, uint32_t width, uint32_t height,
                                       const JexOpenGlPixelFormatRequest* request);
// Compiles a shader of the given GL type from count sources; on failure
// logs the compiler's log and deletes the shader. Context current.
bool JexOpenGlContextBuildShaderEx(JexOpenGlContext* ctx, uint32_t* shaderOut, uint32_t type,
                                   const char** sources, uint32_t count);
// Links; on failure logs the linker's log and keeps the program.
bool JexOpenGlContextLinkProgramAndCheck(JexOpenGlContext* ctx, uint32_t program);
// Reads width x height RGBA pixels of the drawable, bottom row first.
bool JexOpenGlContextReadPixels(JexOpenGlContext* ctx, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height, uint8_t* rgba);

// ---- Pure helpers ----

// "OpenGL ES " is skipped; numbers separated by single characters; a
// missing part is 0. False when the text starts with no digit.
bool JexOpenGlParseVersion(const char* text, uint32_t out[3]);
// True when name occurs as a whole space-separated word of list.
bool JexOpenGlHasExtension(const char* list, const char* name);
// The rank that orders sample counts: 4 before 8 before 2 before 1, 0 last
// but one; counts above 8 rank below every other.
int32_t JexOpenGlSampleRank(int32_t samples);
// Of count formats {samples, depth bits, stencil bits}, the index of the
// best: the greatest (sample rank, depth, stencil), samples ignored when
// the driver has no multisampling; ties keep the earlier. -1 when empty.
int32_t JexOpenGlChoosePixelFormat(const int32_t (*formats)[3], uint32_t count,
                                   bool multisample);

#endif
