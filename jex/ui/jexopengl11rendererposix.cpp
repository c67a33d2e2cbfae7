// The OpenGL 1.1 scene renderer: fixed-function pipeline, the driver's
// matrix stacks and client vertex arrays.

// Declared as in the library's other OpenGL sources: a unity batch reads
// the headers once, with the macro of whichever source comes first.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <cstring>

#include "jex/os/jexlog.h"
#include "jex/ui/jexopenglrenderer.h"
#include "jex/video/common/jexi420torgb.h"
#include "jex/ui/jexui.h"

namespace {

// Draws a scene through a table of callbacks that turn each drawing request into fixed-function
// OpenGL calls. The draw-view function loads the view's projection, resets the modelview matrix
// and walks the node tree, whose nodes draw through that table. Most state lives in the current
// OpenGL context, so the callbacks leave the modelview matrix selected and the client arrays
// disabled for whatever runs next. Clipping and text are bracketed: their begin, middle and end
// callbacks have to run in that order. Video pictures are converted to RGBA in a buffer kept with
// the texture and then uploaded.
JexOpenGl11Renderer* Gl11Of(JexSceneRenderer* r) {
  // Valid only while the base renderer sits at the very start of JexOpenGl11Renderer.
  return reinterpret_cast<JexOpenGl11Renderer*>(r);
}

// Acts on whichever stack is selected; this is the modelview stack because Gl11SetJitter and
// Gl11EndText switch back to it. Each push needs its pop.
void Gl11PushMatrix(JexSceneRenderer*) { glPushMatrix(); }
void Gl11PopMatrix(JexSceneRenderer*) { glPopMatrix(); }
void Gl11MultiplyMatrix(JexSceneRenderer*, const float m[16]) { glMultMatrixf(m); }
void Gl11SetColor(JexSceneRenderer*, float r, float g, float b, float a) { glColor4f(r, g, b, a); }

void Gl11SetVertices(JexSceneRenderer*, const float* xy, uint32_t) {
  // OpenGL keeps the pointer and reads the coordinates at draw time, so the array must outlive the
  // draws that use it.
  glVertexPointer(2, GL_FLOAT, 0, xy);
}

void Gl11DrawFan(JexSceneRenderer*, uint32_t first, uint32_t count) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glDrawArrays(GL_TRIANGLE_FAN, (GLint)first, (GLsizei)count);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void Gl11DrawIndexed(JexSceneRenderer*, bool strip, const uint16_t* indices, uint32_t count) {
  glEnableClientState(GL_VERTEX_ARRAY);
  // The indices are 16 bits wide, so a draw reaches vertices 0 to 65535 of the array set last.
  glDrawElements(strip ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN, (GLsizei)count, GL_UNSIGNED_SHORT,
                 indices);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void ReleaseTexture(JexSceneRenderer* base, JexSceneTexture* t) {
  if (t->pixels) JexAllocatorDeallocate(Gl11Of(base)->allocator, t->pixels, t->pixelBytes);
  // Cleared so that a second release frees nothing, and so that the next upload allocates and
  // defines the texture again even at the same size.
  t->pixels = nullptr;
  t->pixelBytes = 0;
  JexOpenGlTextureRelease(base, t);
}

// Converts on the processor into the texture's buffer, which is made
// again only when the picture's size changes.
bool UploadFrame(JexSceneRenderer* base, JexSceneTexture* t, const uint8_t* y, int32_t strideY,
                 const uint8_t* u, int32_t strideU, const uint8_t* v, int32_t strideV,
                 uint32_t width, uint32_t height) {
  JexOpenGl11Renderer* r = Gl11Of(base);
  JexSizeT bytes;
  // Four bytes per pixel: 1920 x 1080 needs 8294400. Checked before the texture is touched, so a
  // refused size leaves the previous picture intact.
  if (!JexAllocatorArrayBytes(r->allocator, (JexSizeT)width * height, 4, 0, &bytes)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Picture of %u x %u too large", width, height);
    return false;
  }
  // The null test matters when the stored size still matches but the buffer is gone, after a
  // release or a failed allocation.
  bool resize = width != t->width || height != t->height || t->pixels == nullptr;
  if (resize) {
    if (t->pixels) JexAllocatorDeallocate(r->allocator, t->pixels, t->pixelBytes);
    t->pixels = JexAllocatorAllocate(r->allocator, bytes);
    // Kept at 0 with a null buffer, since this is the size later handed back to the allocator.
    t->pixelBytes = t->pixels ? bytes : 0;
    if (!t->pixels) {
      JEX_LOG_ERROR(JexUiGetCategory(), "No memory for a picture of %u x %u", width, height);
      return false;
    }
  }
  if (t->names[0] == 0 && !JexOpenGlTextureCreate(t, 1)) return false;
  // Rows are packed without padding, width * 4 bytes apart, which is the layout both uploads below
  // read.
  JexI420ToRGBA_(y, (JexSizeT)strideY, u, (JexSizeT)strideU, v, (JexSizeT)strideV,
                 static_cast<uint8_t*>(t->pixels), (JexSizeT)width * 4, width, height, 0);
  glBindTexture(GL_TEXTURE_2D, t->names[0]);
  // Suits rows of width * 4 bytes, and is set each time because it is context state that other
  // code may have changed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (resize) {
    // Defines new storage at the new size; the other branch only overwrites storage that already
    // has this size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)width, (GLsizei)height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, t->pixels);
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, GL_RGBA,
                    GL_UNSIGNED_BYTE, t->pixels);
  }
  t->width = width;
  t->height = height;
  return true;
}

void Gl11DrawTexture(JexSceneRenderer*, const JexSceneTexture* t, const float rect[4],
                     const float part[4]) {
  // A texture without a name has had no upload yet or was released, so nothing is drawn.
  if (t->names[0] == 0) return;
  const float xy[8] = {rect[0], rect[1], rect[2], rect[1], rect[2], rect[3], rect[0], rect[3]};
  // The vertical coordinates are swapped because the first picture row is stored at t = 0. With
  // part {0, 0, 1, 1}, the corner at rect[1] gets t = 1, the last row, and the corner at rect[3]
  // gets t = 0, the first.
  const float st[8] = {part[0], part[3], part[2], part[3], part[2], part[1], part[0], part[1]};
  glBindTexture(GL_TEXTURE_2D, t->names[0]);
  glEnable(GL_TEXTURE_2D);
  // The texel replaces the current colour, so Gl11SetColor neither tints nor fades a picture.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // Points at a local array, which is enough for the draw below; the vertices have to be set again
  // before the next fan or indexed draw.
  glVertexPointer(2, GL_FLOAT, 0, xy);
  glTexCoordPointer(2, GL_FLOAT, 0, st);
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // Left enabled, texturing would also apply to the plain coloured shapes that follow.
  glDisable(GL_TEXTURE_2D);
}

void Gl11BeginClip(JexSceneRenderer*) {
  glEnable(GL_STENCIL_TEST);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);  // within the view's scissor
  // The clip shape drawn next marks the stencil without showing on screen.
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glStencilFunc(GL_ALWAYS, 1, 1);
  // Each fragment of the shape writes 1 whatever the tests say, so overlapping parts still form
  // one region. Every begin clears the stencil, so a clip started inside another replaces it
  // instead of intersecting with it.
  glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
}

void Gl11UseClip(JexSceneRenderer*) {
  // Colour writes come back here and not in Gl11EndClip, so this step cannot be left out.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_EQUAL, 1, 1);
  // Drawing inside the clip leaves the marks as they are, so any number of shapes can share them.
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void Gl11EndClip(JexSceneRenderer*) { glDisable(GL_STENCIL_TEST); }

void Gl11FillGradient(JexSceneRenderer*, const float rect[4], const float colors[16]) {
  JexOpenGlFillGradient_(rect, colors);
}

void* Gl11GetFont(JexSceneRenderer* base, const JexSharedPtr* font) {
  return JexOpenGlFontCacheGet(&Gl11Of(base)->scene.fonts, font);
}

void Gl11BeginText(JexSceneRenderer* base) {
  // Saved so that each jitter starts from the unshifted projection and shifts do not add up.
  glGetFloatv(GL_PROJECTION_MATRIX, Gl11Of(base)->textProjection.m);
  // Balanced by the glPopAttrib in Gl11EndText, which undoes polygon state changed in between.
  glPushAttrib(GL_POLYGON_BIT);
}

// A shift of (dx, dy) pixels before the projection: 2 / size in clip units.
void Gl11SetJitter(JexSceneRenderer* base, float dx, float dy) {
  GLint viewport[4] = {0, 0, 1, 1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // In a viewport 800 pixels wide, dx = 0.5 gives 0.00125. Because the translation stands to the
  // left of the projection it is scaled by w, so after the divide the shift is the same number of
  // pixels at every depth. An empty viewport counts as 1 to avoid dividing by zero.
  glTranslatef(2.0f * dx / (float)(viewport[2] > 0 ? viewport[2] : 1),
               2.0f * dy / (float)(viewport[3] > 0 ? viewport[3] : 1), 0);
  glMultMatrixf(Gl11Of(base)->textProjection.m);
  glMatrixMode(GL_MODELVIEW);
}

// The list ends by moving the pen on.
void Gl11DrawCharacter(JexSceneRenderer*, void* font, uint32_t codePoint) {
  auto* glFont = static_cast<JexOpenGlFont*>(font);
  // A character that cannot be had is skipped, and the pen stays where it is.
  if (JexOpenGlCharacter* c = JexOpenGlFontGetCharacter(glFont, codePoint))
    JexOpenGlDrawCharacter_(glFont, c);
}

void Gl11EndText(JexSceneRenderer* base) {
  glMatrixMode(GL_PROJECTION);
  // Removes the last jitter, which would otherwise shift everything drawn after the text.
  glLoadMatrixf(Gl11Of(base)->textProjection.m);
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
}

const JexSceneRendererOps kOpenGl11Class = {.pushMatrix = Gl11PushMatrix,
                                            .popMatrix = Gl11PopMatrix,
                                            .multiplyMatrix = Gl11MultiplyMatrix,
                                            .setColor = Gl11SetColor,
                                            .setVertices = Gl11SetVertices,
                                            .drawFan = Gl11DrawFan,
                                            .drawIndexed = Gl11DrawIndexed,
                                            .uploadFrame = UploadFrame,
                                            .drawTexture = Gl11DrawTexture,
                                            .releaseTexture = ReleaseTexture,
                                            .beginClip = Gl11BeginClip,
                                            .useClip = Gl11UseClip,
                                            .endClip = Gl11EndClip,
                                            .setBlending = JexOpenGlSetBlending_,
                                            .fillGradient = Gl11FillGradient,
                                            .getSamples = JexOpenGlGetSamples_,
                                            .getFont = Gl11GetFont,
                                            .beginText = Gl11BeginText,
                                            .setJitter = Gl11SetJitter,
                                            .drawCharacter = Gl11DrawCharacter,
                                            .endText = Gl11EndText,
                                            .getMaxTextureSize = JexOpenGlGetMaxTextureSize_};

}  // namespace

JexOpenGl11Renderer* JexOpenGl11RendererConstruct(JexOpenGl11Renderer* r,
                                                  JexOpenGlContext* context,
                                                  JexAllocator* allocator) {
  // Set before the table is handed over, since the upload and release callbacks allocate through
  // it.
  r->allocator = allocator;
  return JexOpenGlSceneConstruct(&r->scene, &kOpenGl11Class, context, 1, 1, allocator) ? r
                                                                                       : nullptr;
}

void JexOpenGl11RendererDestruct(JexOpenGl11Renderer* r) { JexOpenGlSceneDestruct(&r->scene); }

void JexOpenGl11RendererDrawView(JexOpenGl11Renderer* r, JexScene* scene, JexSceneView* view) {
  // Comes before the early return, so it also runs when the view cannot be begun.
  JexOpenGlSceneReleasePending_(&r->scene);
  JexMatrix4 projection;
  if (!JexOpenGlBeginView(r->scene.context, view, &projection)) return;
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(projection.m);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  JexSceneNode* root = &view->root.node;
  // A hidden root skips the whole tree, but the scissor test is still switched off below.
  if (root->visible.load()) JexSceneNodeDrawTransformed(root, scene);
  glDisable(GL_SCISSOR_TEST);
}

#undef GL_GLEXT_PROTOTYPES
