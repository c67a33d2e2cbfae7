// The OpenGL 2.0 scene renderer: draws views of the scene graph with GLSL
// programs, solid fills and I420 video textures converted in the shader.
//
// The renderer lives on the thread its context is current on (the scene's
// render thread); all calls but construct happen there with the context
// current.
#ifndef JEX_UI_JEXOPENGLRENDERER_H
#define JEX_UI_JEXOPENGLRENDERER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/ui/jexmatrix.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/ui/jexscenegraph.h"

#define JEX_OPENGL_MATRIX_STACK_DEPTH 32

// Three luminance textures holding one I420 picture.
struct JexOpenGlVideoTexture {
  uint32_t planes[3];
  uint32_t width, height;
};

struct JexOpenGl2Renderer {
  JexSceneRenderer renderer;  // first: the scene reaches it through this
  JexOpenGlContext* context;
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
};

// Builds the programs on the context (made current and released here).
// Null, logged, when a program does not compile or link.
JexOpenGl2Renderer* JexOpenGl2RendererConstruct(JexOpenGl2Renderer* r, JexOpenGlContext* context);
// Context current.
void JexOpenGl2RendererDestruct(JexOpenGl2Renderer* r);
// Draws one view into the context's drawable: viewport and scissor from
// the view's rectangle (top-left origin), clear, projection, then the root.
void JexOpenGl2RendererDrawView(JexOpenGl2Renderer* r, JexScene* scene, JexSceneView* view);

// Video textures: false when the GL refuses the textures.
bool JexOpenGlVideoTextureConstruct(JexOpenGlVideoTexture* t);
void JexOpenGlVideoTextureDestruct(JexOpenGlVideoTexture* t);
// Uploads one picture; planes of width x height, (width+1)/2 x (height+1)/2.
// Reallocates the textures when the size changed.
void JexOpenGlVideoTextureUpload(JexOpenGlVideoTexture* t, const uint8_t* y, int32_t strideY,
                                 const uint8_t* u, int32_t strideU, const uint8_t* v,
                                 int32_t strideV, uint32_t width, uint32_t height);
// Draws the picture over the rectangle x0, y0 .. x1, y1 of the node plane
// with texture coordinates s0, t0 .. s1, t1 (t grows downwards in the picture).
void JexOpenGl2RendererDrawVideo(JexOpenGl2Renderer* r, const JexOpenGlVideoTexture* t,
                                 const float rect[4], const float texture[4]);

#endif
