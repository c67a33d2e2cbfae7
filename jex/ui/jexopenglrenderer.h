// The OpenGL 2.0 scene renderer: draws views of the scene graph with GLSL
// programs, solid fills and I420 video textures converted in the shader.
//
// The renderer lives on the thread its context is current on (the scene's
// render thread); all calls but construct happen there with the context
// current.
#ifndef JEX_UI_JEXOPENGLRENDERER_H
#define JEX_UI_JEXOPENGLRENDERER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextypes.h"
#include "jex/ui/jexmatrix.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexopenglfont.h"
#include "jex/ui/jexscenegraph.h"

#define JEX_OPENGL_MATRIX_STACK_DEPTH 32

// What both renderers share: the table nodes reach, the context they draw
// with and the font caches they build.
// GL names given back on a thread without the context current (a node
// taken out of its scene there): kept until the render thread next draws.
struct JexOpenGlPendingNames {
  uint32_t* names;
  uint32_t count, capacity;
};
struct JexOpenGlScene {
  JexSceneRenderer renderer;  // first: the scene reaches it through this
  JexOpenGlContext* context;
  JexOpenGlFontCache fonts;   // built on the render thread, freed by Destruct
  JexAllocator* allocator;
  JexCriticalSection pendingLock;
  JexOpenGlPendingNames pendingTextures, pendingBuffers;
};

// False (logged) when the driver's version is below minMajor.minMinor.
JexOpenGlScene* JexOpenGlSceneConstruct(JexOpenGlScene* scene,
                                        const JexSceneRendererOps* rendererClass,
                                        JexOpenGlContext* context, uint32_t minMajor,
                                        uint32_t minMinor, JexAllocator* allocator);
// Frees the font caches (their lists with the context current).
void JexOpenGlSceneDestruct(JexOpenGlScene* scene);

struct JexOpenGl2Renderer {
  JexOpenGlScene scene;  // first
  uint32_t solidProgram;
  int32_t solidMatrix, solidColor;
  uint32_t videoProgram;
  int32_t videoMatrix, videoPlanes[3];
  JexMatrix4 projection;
  JexMatrix4 stack[JEX_OPENGL_MATRIX_STACK_DEPTH];  // model-view
  uint32_t depth;
  float color[4];
  const float* vertices;
  uint32_t vertexCount;
  JexMatrix4 textProjection;  // the projection before jitter, between beginText and endText
  bool usePixelBuffers;       // stream uploads through pixel buffer objects
};

// Builds the programs on the context (made current and released here). The
// font caches take the default allocator.
// Null, logged, when a program does not compile or link.
JexOpenGl2Renderer* JexOpenGl2RendererConstruct(JexOpenGl2Renderer* r, JexOpenGlContext* context);
// Context current.
void JexOpenGl2RendererDestruct(JexOpenGl2Renderer* r);
// Draws one view into the context's drawable: viewport and scissor from
// the view's rectangle (top-left origin), clear, projection, then the root.
void JexOpenGl2RendererDrawView(JexOpenGl2Renderer* r, JexScene* scene, JexSceneView* view);

// The OpenGL 1.1 renderer: the driver's matrix stacks and client vertex
// arrays; pictures are converted to RGBA on the processor and uploaded as
// one texture (the conversion buffer is kept while the size stays).
struct JexOpenGl11Renderer {
  JexOpenGlScene scene;  // first
  JexAllocator* allocator;
  JexMatrix4 textProjection;
};

JexOpenGl11Renderer* JexOpenGl11RendererConstruct(JexOpenGl11Renderer* r,
                                                  JexOpenGlContext* context,
                                                  JexAllocator* allocator);
void JexOpenGl11RendererDestruct(JexOpenGl11Renderer* r);
void JexOpenGl11RendererDrawView(JexOpenGl11Renderer* r, JexScene* scene, JexSceneView* view);

// Logs every pending OpenGL error as "<label>: OpenGL error <code>.
// (<text>)" and returns GL_NO_ERROR (0) once the queue is empty.
uint32_t JexOpenGlSceneCheckError(const char* label);

// Both renderers' slots: blending (source alpha over) on or off, and the
// driver's largest texture side.
void JexOpenGlSetBlending_(JexSceneRenderer* renderer, bool on);
uint32_t JexOpenGlGetMaxTextureSize_(JexSceneRenderer* renderer);

// Both renderers: count textures, filtered linearly and clamped; false
// (logged, none left) when the GL gives none.
bool JexOpenGlTextureCreate(JexSceneTexture* texture, uint32_t count);
// Deletes the texture's names, with the context current; on another thread
// it hands them to the render thread, which deletes them before it next
// draws a view (the texture is empty at once either way).
void JexOpenGlTextureRelease(JexSceneRenderer* renderer, JexSceneTexture* texture);
// Deletes the names handed over; context current. The number deleted.
uint32_t JexOpenGlSceneReleasePending_(JexOpenGlScene* scene);
// The names waiting for the render thread.
uint32_t JexOpenGlSceneGetPendingCount_(JexOpenGlScene* scene);
// Both renderers: viewport, scissor and clear of a view; writes the
// projection and returns false when the view is off or empty.
bool JexOpenGlBeginView(JexOpenGlContext* context, JexSceneView* view, JexMatrix4* projection);

#endif
