// The OpenGL 2.0 scene renderer.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <cstring>

#include "jex/os/jexlog.h"
#include "jex/ui/jexopenglrenderer.h"
#include "jex/ui/jexui.h"

namespace {

// BuildProgram binds these slots by name, so both programs share them. OpenGL 2.0 produces
// vertices from arrays only when attribute 0 or the classic vertex array is enabled, so position
// takes slot 0.
constexpr GLuint kPosition = 0;
constexpr GLuint kTexcoord = 1;

// Vertices are flat, at z = 0 in the node's own space; any depth comes from the matrix.
const char kVertexShader[] =
    "#version 110\n"
    "attribute vec2 position;\n"
    "attribute vec2 texcoord;\n"
    "uniform mat4 matrix;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  uv = texcoord;\n"
    "  gl_Position = matrix * vec4(position, 0.0, 1.0);\n"
    "}\n";

// Does not read uv, so UseSolid enables the position array alone.
const char kSolidShader[] =
    "#version 110\n"
    "uniform vec4 color;\n"
    "void main() { gl_FragColor = color; }\n";

// Limited-range BT.601, as cameras and decoders deliver it.
const char kVideoShader[] =
    "#version 110\n"
    "uniform sampler2D planeY;\n"
    "uniform sampler2D planeU;\n"
    "uniform sampler2D planeV;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  float y = 1.164383 * (texture2D(planeY, uv).r - 0.0627451);\n"
    "  float u = texture2D(planeU, uv).r - 0.5019608;\n"
    "  float v = texture2D(planeV, uv).r - 0.5019608;\n"
    "  gl_FragColor = vec4(y + 1.596027 * v, y - 0.391762 * u - 0.812968 * v,\n"
    "                      y + 2.017232 * u, 1.0);\n"
    "}\n";

// Writes programOut only on success, so a failed build leaves the caller's zero in place. Each
// failure path deletes what was made before it.
bool BuildProgram(JexOpenGlContext* ctx, const char* fragment, uint32_t* programOut) {
  uint32_t vs = 0, fs = 0;
  const char* vertexSources[1] = {kVertexShader};
  const char* fragmentSources[1] = {fragment};
  if (!JexOpenGlContextBuildShaderEx(ctx, &vs, GL_VERTEX_SHADER, vertexSources, 1)) return false;
  if (!JexOpenGlContextBuildShaderEx(ctx, &fs, GL_FRAGMENT_SHADER, fragmentSources, 1)) {
    glDeleteShader(vs);
    return false;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Locations take effect at link time, so both have to be bound before the link below.
  glBindAttribLocation(program, kPosition, "position");
  glBindAttribLocation(program, kTexcoord, "texcoord");
  bool linked = JexOpenGlContextLinkProgramAndCheck(ctx, program);
  // An attached shader is only marked for deletion and goes away with the program, so this is
  // right whether or not the link succeeded.
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (!linked) {
    glDeleteProgram(program);
    return false;
  }
  *programOut = program;
  return true;
}

// The cast holds because renderer is the first member of JexOpenGlScene, which is the first member
// of JexOpenGl2Renderer. Moving either breaks every slot in the table.
JexOpenGl2Renderer* Of(JexSceneRenderer* r) { return reinterpret_cast<JexOpenGl2Renderer*>(r); }

// Projection times the stack's top: a vertex goes through the model-view first. It is computed at
// draw time, so a jittered projection takes effect without touching the stack.
void CurrentMatrix(JexOpenGl2Renderer* r, JexMatrix4* out) {
  JexMatrix4Multiply(&r->projection, &r->stack[r->depth], out);
}

void PushMatrix(JexSceneRenderer* base) {
  JexOpenGl2Renderer* r = Of(base);
  // Slots 0 to 31 exist and slot 0 is the view's base, so 31 nested pushes fit and the next one is
  // logged and ignored.
  if (r->depth + 1 >= JEX_OPENGL_MATRIX_STACK_DEPTH) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Matrix stack overflow");
    return;
  }
  r->stack[r->depth + 1] = r->stack[r->depth];
  ++r->depth;
}

void PopMatrix(JexSceneRenderer* base) {
  JexOpenGl2Renderer* r = Of(base);
  // The base matrix at depth 0 is not popped, so a surplus call does nothing.
  if (r->depth > 0) --r->depth;
}

void MultiplyMatrix(JexSceneRenderer* base, const float m[16]) {
  JexOpenGl2Renderer* r = Of(base);
  JexMatrix4 b;
  memcpy(b.m, m, sizeof b.m);
  // The new matrix goes on the right, so it acts on vertices before those already stacked. The
  // output is also the left operand, which JexMatrix4Multiply has to allow.
  JexMatrix4Multiply(&r->stack[r->depth], &b, &r->stack[r->depth]);
}

// Only stored here; UseSolid and DrawCharacter pass it to GL when they draw.
void SetColor(JexSceneRenderer* base, float red, float green, float blue, float alpha) {
  JexOpenGl2Renderer* r = Of(base);
  r->color[0] = red;
  r->color[1] = green;
  r->color[2] = blue;
  r->color[3] = alpha;
}

// Keeps the pointer, not a copy: the array must stay valid and unchanged until the last draw that
// uses it.
void SetVertices(JexSceneRenderer* base, const float* xy, uint32_t count) {
  Of(base)->vertices = xy;
  Of(base)->vertexCount = count;
}

// Shared set-up of the solid draws. Matrix, colour and vertices are sent each time, as any of them
// may have changed since the last draw; the caller disables the array afterwards.
void UseSolid(JexOpenGl2Renderer* r) {
  JexMatrix4 m;
  CurrentMatrix(r, &m);
  // glUniform calls act on the program in use, so this has to precede them.
  glUseProgram(r->solidProgram);
  glUniformMatrix4fv(r->solidMatrix, 1, GL_FALSE, m.m);
  glUniform4fv(r->solidColor, 1, r->color);
  glEnableVertexAttribArray(kPosition);
  glVertexAttribPointer(kPosition, 2, GL_FLOAT, GL_FALSE, 0, r->vertices);
}

void DrawFan(JexSceneRenderer* base, uint32_t first, uint32_t count) {
  JexOpenGl2Renderer* r = Of(base);
  // A range beyond the vertices set is dropped whole. With 4 vertices, first 1 and count 3 draws;
  // first 2 and count 3 does not.
  if (!r->vertices || first + count > r->vertexCount) return;
  UseSolid(r);
  glDrawArrays(GL_TRIANGLE_FAN, (GLint)first, (GLsizei)count);
  glDisableVertexAttribArray(kPosition);
}

void DrawIndexed(JexSceneRenderer* base, bool strip, const uint16_t* indices, uint32_t count) {
  JexOpenGl2Renderer* r = Of(base);
  if (!r->vertices) return;
  // GL reads client memory at whatever index it is given, so one index out of range cancels the
  // whole draw.
  for (uint32_t i = 0; i < count; ++i)
    if (indices[i] >= r->vertexCount) return;
  UseSolid(r);
  glDrawElements(strip ? GL_TRIANGLE_STRIP : GL_TRIANGLE_FAN, (GLsizei)count, GL_UNSIGNED_SHORT,
                 indices);
  glDisableVertexAttribArray(kPosition);
}

}  // namespace

void JexOpenGlSetBlending_(JexSceneRenderer*, bool on) {
  if (on) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
}

uint32_t JexOpenGlGetMaxTextureSize_(JexSceneRenderer*) {
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // If the query writes nothing, size is still 0 and the caller gets 0.
  return size > 0 ? (uint32_t)size : 0;
}

uint32_t JexOpenGlSceneCheckError(const char* label) {
  // A lost context answers every call with an error: bound the loop.
  for (int i = 0; i < 64; ++i) {
    // Each call returns and clears one recorded error, and several can be waiting, so a single
    // call would not empty the queue.
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    JEX_LOG_ERROR(JexUiGetCategory(), "%s: OpenGL error %d. (%s)", label, (int)error,
                  reinterpret_cast<const char*>(gluErrorString(error)));
  }
  return GL_NO_ERROR;
}

// Expects zeroed names, which is how a missing texture is told from a created one. On failure the
// names are zeroed again, so a later upload can retry.
bool JexOpenGlTextureCreate(JexSceneTexture* t, uint32_t count) {
  glGenTextures((GLsizei)count, t->names);
  for (uint32_t i = 0; i < count; ++i) {
    GLuint plane = t->names[i];
    if (plane == 0) {
      JEX_LOG_ERROR(JexUiGetCategory(), "No video texture");
      // Deletes the whole set; GL ignores the zero names among them.
      glDeleteTextures((GLsizei)count, t->names);
      memset(t->names, 0, sizeof t->names);
      return false;
    }
    glBindTexture(GL_TEXTURE_2D, plane);
    // The default minifying filter wants mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete and not sample the picture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Keeps linear filtering at the border from blending in texels of the opposite edge.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  return true;
}

namespace {

// Appends the non-zero names; false when the list cannot grow.
bool PendNames(JexOpenGlScene* scene, JexOpenGlPendingNames* list, const uint32_t* names,
               uint32_t count) {
  // The caller holds pendingLock, since the render thread empties the same list. Capacity runs 16,
  // 32, 64; names appended before a failed growth stay in the list.
  for (uint32_t i = 0; i < count; ++i) {
    if (names[i] == 0) continue;
    if (list->count == list->capacity) {
      const uint32_t capacity = list->capacity ? list->capacity * 2 : 16;
      auto* grown = static_cast<uint32_t*>(
          JexAllocatorAllocate(scene->allocator, sizeof(uint32_t) * capacity));
      if (!grown) return false;
      if (list->count) memcpy(grown, list->names, sizeof(uint32_t) * list->count);
      if (list->names) {
        JexAllocatorDeallocate(scene->allocator, list->names, sizeof(uint32_t) * list->capacity);
      }
      list->names = grown;
      list->capacity = capacity;
    }
    list->names[list->count++] = names[i];
  }
  return true;
}

// Frees only the array. Deleting the GL names in it is the job of JexOpenGlSceneReleasePending_,
// which has to run first.
void FreeNames(JexOpenGlScene* scene, JexOpenGlPendingNames* list) {
  if (list->names) {
    JexAllocatorDeallocate(scene->allocator, list->names, sizeof(uint32_t) * list->capacity);
  }
  memset(list, 0, sizeof *list);
}

}  // namespace

void JexOpenGlTextureRelease(JexSceneRenderer* renderer, JexSceneTexture* t) {
  auto* scene = reinterpret_cast<JexOpenGlScene*>(renderer);
  if (JexOpenGlContextIsCurrent(scene->context)) {
    glDeleteTextures(3, t->names);  // names 0 are skipped
    if (t->bufferCount) glDeleteBuffers((GLsizei)t->bufferCount, t->buffers);
  } else {
    // No context here: deleting now would delete nothing and the names
    // would stay taken for the context's life.
    JexCriticalSectionEnter(&scene->pendingLock);
    const bool kept = PendNames(scene, &scene->pendingTextures, t->names, 3) &&
                      PendNames(scene, &scene->pendingBuffers, t->buffers, t->bufferCount);
    JexCriticalSectionLeave(&scene->pendingLock);
    if (!kept)
      JEX_LOG_ERROR(JexUiGetCategory(), "No memory to hand video textures to the render thread");
  }
  memset(t->names, 0, sizeof t->names);
  memset(t->buffers, 0, sizeof t->buffers);
  t->bufferCount = t->bufferIndex = 0;
  // A zero size makes the next upload see a change and allocate storage for its new names.
  t->width = t->height = 0;
}

namespace {

// Copies a plane into the bound pixel buffer, row by row when the stride
// is not the width.
void CopyToBufferObject(const uint8_t* data, GLsizei width, GLsizei height, int32_t stride) {
  // The bound buffer must already hold width * height bytes; both callers size it with
  // glBufferData just before.
  auto* out = static_cast<uint8_t*>(glMapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY));
  if (!out) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Unable to map PBO");
    return;
  }
  if (stride == width) {
    memcpy(out, data, (size_t)width * (size_t)height);
  } else {
    // Packs the rows. At width 640 and stride 704, row 1 is read from byte 704 and written at byte
    // 640.
    for (GLsizei row = 0; row < height; ++row)
      memcpy(out + (size_t)row * (size_t)width, data + (size_t)row * (size_t)stride, (size_t)width);
  }
  // GL may not read from a buffer while it is mapped, so this comes before the texture upload that
  // uses it.
  glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
}

// Streams the three planes through two buffers each: the texture takes the
// buffer filled by the previous upload (this one's right after a resize),
// then the other buffer takes this picture.
bool UploadThroughBuffers(JexSceneTexture* t, const uint8_t* const data[3],
                          const int32_t strides[3], uint32_t width, uint32_t height) {
  // Plane i owns buffers 2i and 2i + 1, and bufferIndex says which of the pair the texture reads
  // next. The names are made once and reused until the texture is released.
  if (t->bufferCount < 6) {
    glGenBuffers(6 - (GLsizei)t->bufferCount, t->buffers + t->bufferCount);
    t->bufferCount = 6;
    t->bufferIndex = 0;
    for (uint32_t b : t->buffers) {
      if (b == 0) {
        JEX_LOG_ERROR(JexUiGetCategory(), "No pixel buffer");
        return false;
      }
    }
  }
  bool reallocate = width != t->width || height != t->height;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    // Chroma planes have half the size, rounded up: a 5 x 3 picture has 3 x 2 chroma samples.
    GLsizei w = (GLsizei)(i == 0 ? width : (width + 1) / 2);
    GLsizei h = (GLsizei)(i == 0 ? height : (height + 1) / 2);
    GLsizeiptr size = (GLsizeiptr)w * h;
    // With bufferIndex 1, plane 1 reads buffer 3 and fills buffer 2; the next upload swaps them.
    // While the size stays, the texture therefore shows the picture of the upload before.
    GLuint current = t->buffers[2 * i + t->bufferIndex];
    GLuint other = t->buffers[2 * i + 1 - t->bufferIndex];
    glBindTexture(GL_TEXTURE_2D, t->names[i]);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, current);
    if (reallocate) {
      // A null pointer asks for fresh storage, so mapping need not wait for a transfer still
      // reading the old contents.
      glBufferData(GL_PIXEL_UNPACK_BUFFER, size, nullptr, GL_STREAM_DRAW);
      CopyToBufferObject(data[i], w, h, strides[i]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                   nullptr);
    } else {
      // With an unpack buffer bound, the last argument is an offset into it, so nullptr means its
      // first byte.
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, other);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, size, nullptr, GL_STREAM_DRAW);
    CopyToBufferObject(data[i], w, h, strides[i]);
    // Left bound, the buffer would make a later upload from client memory treat its pointer as an
    // offset.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  }
  // Flipped once after all three planes, so that they stay on the same picture.
  t->bufferIndex = 1 - t->bufferIndex;
  t->width = width;
  t->height = height;
  return true;
}

bool UploadPlanes(JexSceneRenderer* base, JexSceneTexture* t, const uint8_t* y, int32_t strideY,
                  const uint8_t* u, int32_t strideU, const uint8_t* v, int32_t strideV,
                  uint32_t width, uint32_t height) {
  // Textures are created by the first upload, and again by the first one after a release.
  if (t->names[0] == 0 && !JexOpenGlTextureCreate(t, 3)) return false;
  if (Of(base)->usePixelBuffers) {
    const uint8_t* planes[3] = {y, u, v};
    const int32_t pitches[3] = {strideY, strideU, strideV};
    return UploadThroughBuffers(t, planes, pitches, width, height);
  }
  const uint8_t* data[3] = {y, u, v};
  const int32_t strides[3] = {strideY, strideU, strideV};
  // New storage is allocated only when the size changes; otherwise glTexSubImage2D overwrites the
  // existing texels.
  bool resize = width != t->width || height != t->height;
  // Rows are byte-packed. With the default alignment of 4, a plane 3 bytes wide would be read as
  // if each row took 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    GLsizei w = (GLsizei)(i == 0 ? width : (width + 1) / 2);
    GLsizei h = (GLsizei)(i == 0 ? height : (height + 1) / 2);
    glBindTexture(GL_TEXTURE_2D, t->names[i]);
    // Row length counts pixels, and a luminance pixel is one byte, so the stride in bytes can be
    // passed as it is.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, strides[i]);
    if (resize) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                   data[i]);
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_LUMINANCE, GL_UNSIGNED_BYTE, data[i]);
    }
  }
  // Back to 0, meaning rows as wide as the image: UploadThroughBuffers relies on that for its
  // packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  t->width = width;
  t->height = height;
  return true;
}

void DrawTexture(JexSceneRenderer* base, const JexSceneTexture* t, const float rect[4],
                 const float texture[4]) {
  JexOpenGl2Renderer* r = Of(base);
  // Nothing has been uploaded yet, so there is nothing to draw.
  if (t->names[0] == 0) return;
  // Corners in fan order, paired one to one with st. For a texture rectangle of 0, 0, 1, 1 the
  // corner (x0, y0) gets (0, 1), the picture's last row.
  const float xy[8] = {rect[0], rect[1], rect[2], rect[1], rect[2], rect[3], rect[0], rect[3]};
  // The picture's first row is its top: t0 belongs to the upper edge y1.
  const float st[8] = {texture[0], texture[3], texture[2], texture[3],
                       texture[2], texture[1], texture[0], texture[1]};
  JexMatrix4 m;
  CurrentMatrix(r, &m);
  // This program expands the limited range: luma byte 235 gives 1.164383 * (0.921569 - 0.0627451)
  // = 1.0, and byte 16 gives 0.
  glUseProgram(r->videoProgram);
  glUniformMatrix4fv(r->videoMatrix, 1, GL_FALSE, m.m);
  for (int i = 0; i < 3; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, t->names[i]);
    glUniform1i(r->videoPlanes[i], i);
  }
  // Uploads bind to whichever unit is active, so unit 0 is selected again for them.
  glActiveTexture(GL_TEXTURE0);
  glEnableVertexAttribArray(kPosition);
  glEnableVertexAttribArray(kTexcoord);
  glVertexAttribPointer(kPosition, 2, GL_FLOAT, GL_FALSE, 0, xy);
  glVertexAttribPointer(kTexcoord, 2, GL_FLOAT, GL_FALSE, 0, st);
  // xy and st are local arrays. GL reads them during this call, and the arrays are disabled below
  // before they go out of scope.
  glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  glDisableVertexAttribArray(kPosition);
  glDisableVertexAttribArray(kTexcoord);
}

// First step of a clip: what is drawn until UseClip marks the stencil and not the picture.
// Clearing drops any earlier mark, so one clip is active at a time.
void BeginClip(JexSceneRenderer*) {
  glEnable(GL_STENCIL_TEST);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);  // within the view's scissor
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  glStencilFunc(GL_ALWAYS, 1, 1);
  // Replaces on all three outcomes, so the shape is marked even where the depth test rejects it.
  glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
}

// Turns colour writes back on and lets through only pixels marked 1, leaving the marks alone. It
// has to come before EndClip, which does not restore the colour mask.
void UseClip(JexSceneRenderer*) {
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glStencilFunc(GL_EQUAL, 1, 1);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void EndClip(JexSceneRenderer*) { glDisable(GL_STENCIL_TEST); }

// Text and gradients go through the fixed-function pipeline of the
// compatibility context, loaded with this renderer's matrices.
void LoadFixedFunction(JexOpenGl2Renderer* r) {
  // Program 0 hands drawing back to the fixed pipeline. UseSolid and DrawTexture select their own
  // program again, so nothing is restored here.
  glUseProgram(0);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(r->projection.m);
  // Model-view stays the selected mode, because the glTranslatef inside a glyph's list must act on
  // that matrix.
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(r->stack[r->depth].m);
}

void FillGradient(JexSceneRenderer* base, const float rect[4], const float colors[16]) {
  LoadFixedFunction(Of(base));
  JexOpenGlFillGradient_(rect, colors);
}

void* GetFont(JexSceneRenderer* base, const JexSharedPtr* font) {
  return JexOpenGlFontCacheGet(&Of(base)->scene.fonts, font);
}

void BeginText(JexSceneRenderer* base) {
  JexOpenGl2Renderer* r = Of(base);
  // Saved so that each SetJitter starts from the unshifted projection; otherwise the shifts would
  // add up from pass to pass.
  r->textProjection = r->projection;
  // Polygon state changed during the text is restored by the glPopAttrib in EndText, so the two
  // calls must be paired.
  glPushAttrib(GL_POLYGON_BIT);
}

// A shift of (dx, dy) pixels before the projection: 2 / size in clip units.
void JitteredProjection(const JexMatrix4* projection, float dx, float dy, JexMatrix4* out) {
  GLint viewport[4] = {0, 0, 1, 1};
  glGetIntegerv(GL_VIEWPORT, viewport);
  JexMatrix4 shift;
  // Clip space is 2 units wide: 1 pixel in a viewport of 800 is 2 / 800 = 0.0025. Applied after
  // the projection, the shift scales with w, so it stays the same number of pixels at any depth.
  JexMatrix4SetTranslation(&shift, 2.0f * dx / (float)(viewport[2] > 0 ? viewport[2] : 1),
                           2.0f * dy / (float)(viewport[3] > 0 ? viewport[3] : 1), 0);
  JexMatrix4Multiply(&shift, projection, out);
}

void SetJitter(JexSceneRenderer* base, float dx, float dy) {
  JexOpenGl2Renderer* r = Of(base);
  JitteredProjection(&r->textProjection, dx, dy, &r->projection);
}

void DrawCharacter(JexSceneRenderer* base, void* font, uint32_t codePoint) {
  JexOpenGl2Renderer* r = Of(base);
  auto* glFont = static_cast<JexOpenGlFont*>(font);
  // May compile the glyph's list here, on first use, so the context has to be current.
  JexOpenGlCharacter* c = JexOpenGlFontGetCharacter(glFont, codePoint);
  if (!c) return;
  LoadFixedFunction(r);
  glColor4fv(r->color);
  JexOpenGlDrawCharacter_(glFont, c);
  JexMatrix4 advance;
  JexMatrix4SetTranslation(&advance, c->glyph->advance, 0, 0);
  // The list moves only the driver's matrix, which the next LoadFixedFunction overwrites. The
  // advance is repeated on this renderer's stack, so the next character starts after this one.
  JexMatrix4Multiply(&r->stack[r->depth], &advance, &r->stack[r->depth]);
}

void EndText(JexSceneRenderer* base) {
  JexOpenGl2Renderer* r = Of(base);
  r->projection = r->textProjection;
  glPopAttrib();
}

// Renderers keep a pointer to this table, so it has static storage. C++ requires the initializers
// to follow the members' declaration order.
const JexSceneRendererOps kOpenGl2Class = {.pushMatrix = PushMatrix,
                                           .popMatrix = PopMatrix,
                                           .multiplyMatrix = MultiplyMatrix,
                                           .setColor = SetColor,
                                           .setVertices = SetVertices,
                                           .drawFan = DrawFan,
                                           .drawIndexed = DrawIndexed,
                                           .uploadFrame = UploadPlanes,
                                           .drawTexture = DrawTexture,
                                           .releaseTexture = JexOpenGlTextureRelease,
                                           .beginClip = BeginClip,
                                           .useClip = UseClip,
                                           .endClip = EndClip,
                                           .setBlending = JexOpenGlSetBlending_,
                                           .fillGradient = FillGradient,
                                           .getSamples = JexOpenGlGetSamples_,
                                           .getFont = GetFont,
                                           .beginText = BeginText,
                                           .setJitter = SetJitter,
                                           .drawCharacter = DrawCharacter,
                                           .endText = EndText,
                                           .getMaxTextureSize = JexOpenGlGetMaxTextureSize_};

}  // namespace

JexOpenGlScene* JexOpenGlSceneConstruct(JexOpenGlScene* scene,
                                        const JexSceneRendererOps* rendererClass,
                                        JexOpenGlContext* context, uint32_t minMajor,
                                        uint32_t minMinor, JexAllocator* allocator) {
  scene->renderer.rendererClass = rendererClass;
  scene->context = context;
  scene->allocator = allocator;
  // Emptied before any check can fail. A null result leaves neither lock nor font cache behind, so
  // the caller must not call Destruct after it.
  memset(&scene->pendingTextures, 0, sizeof scene->pendingTextures);
  memset(&scene->pendingBuffers, 0, sizeof scene->pendingBuffers);
  uint32_t major = context->version[0], minor = context->version[1];
  // The minor version counts only when the majors are equal: with 2.0 required, 1.5 is refused and
  // 3.0 passes.
  if (major < minMajor || (major == minMajor && minor < minMinor)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "OpenGL %u.%u renderer on version %u.%u", minMajor, minMinor,
                  major, minor);
    return nullptr;
  }
  if (!JexCriticalSectionConstruct(&scene->pendingLock)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "No lock for the renderer");
    return nullptr;
  }
  JexOpenGlFontCacheConstruct(&scene->fonts, context, allocator);
  return scene;
}

uint32_t JexOpenGlSceneReleasePending_(JexOpenGlScene* scene) {
  JexCriticalSectionEnter(&scene->pendingLock);
  const uint32_t count = scene->pendingTextures.count + scene->pendingBuffers.count;
  if (scene->pendingTextures.count) {
    glDeleteTextures((GLsizei)scene->pendingTextures.count, scene->pendingTextures.names);
  }
  if (scene->pendingBuffers.count) {
    glDeleteBuffers((GLsizei)scene->pendingBuffers.count, scene->pendingBuffers.names);
  }
  // Only the counts are reset; the arrays keep their capacity for the next names handed over.
  scene->pendingTextures.count = scene->pendingBuffers.count = 0;
  JexCriticalSectionLeave(&scene->pendingLock);
  return count;
}

uint32_t JexOpenGlSceneGetPendingCount_(JexOpenGlScene* scene) {
  JexCriticalSectionEnter(&scene->pendingLock);
  const uint32_t count = scene->pendingTextures.count + scene->pendingBuffers.count;
  JexCriticalSectionLeave(&scene->pendingLock);
  return count;
}

// The names handed over go now if the context is current, else with it.
void JexOpenGlSceneDestruct(JexOpenGlScene* scene) {
  if (JexOpenGlContextIsCurrent(scene->context)) JexOpenGlSceneReleasePending_(scene);
  FreeNames(scene, &scene->pendingTextures);
  FreeNames(scene, &scene->pendingBuffers);
  JexCriticalSectionDestruct(&scene->pendingLock);
  // Deletes display lists, so it needs the context current if any glyph was built.
  JexOpenGlFontCacheDestruct(&scene->fonts);
}

JexOpenGl2Renderer* JexOpenGl2RendererConstruct(JexOpenGl2Renderer* r, JexOpenGlContext* context) {
  // Programs, depth and vertex pointer start at zero; the draw slots test for a null vertex
  // pointer.
  memset(r, 0, sizeof *r);
  if (!JexOpenGlSceneConstruct(&r->scene, &kOpenGl2Class, context, 2, 0,
                               JexAllocatorGetDefault()))
    return nullptr;
  if (!JexOpenGlContextMakeCurrent(context)) {
    JexOpenGlSceneDestruct(&r->scene);
    return nullptr;
  }
  bool built = BuildProgram(context, kSolidShader, &r->solidProgram);
  if (built && !BuildProgram(context, kVideoShader, &r->videoProgram)) {
    // The first program was built and the second was not, so this one is undone here; BuildProgram
    // cleans up after itself.
    glDeleteProgram(r->solidProgram);
    built = false;
  }
  if (built) {
    r->solidMatrix = glGetUniformLocation(r->solidProgram, "matrix");
    r->solidColor = glGetUniformLocation(r->solidProgram, "color");
    r->videoMatrix = glGetUniformLocation(r->videoProgram, "matrix");
    const char* names[3] = {"planeY", "planeU", "planeV"};
    // The index i is also the texture unit and the entry in names that DrawTexture uses: Y, U, V.
    for (int i = 0; i < 3; ++i) r->videoPlanes[i] = glGetUniformLocation(r->videoProgram, names[i]);
  }
  // Has to run before the context is released, because the scene's clean-up deletes GL names.
  if (!built) JexOpenGlSceneDestruct(&r->scene);
  JexOpenGlContextReleaseCurrent(context);
  if (!built) return nullptr;
  JexMatrix4SetIdentity(&r->projection);
  JexMatrix4SetIdentity(&r->stack[0]);
  // With the other components zeroed, the starting colour is opaque black.
  r->color[3] = 1.0f;
  return r;
}

void JexOpenGl2RendererDestruct(JexOpenGl2Renderer* r) {
  JexOpenGlSceneDestruct(&r->scene);
  glDeleteProgram(r->solidProgram);
  glDeleteProgram(r->videoProgram);
  r->solidProgram = r->videoProgram = 0;
}

bool JexOpenGlBeginView(JexOpenGlContext* context, JexSceneView* view, JexMatrix4* projection) {
  // Copies the settings under the lock, so a change from another thread cannot mix an old
  // rectangle with a new one.
  JexCriticalSectionEnter(&view->lock);
  bool enabled = view->enabled;
  int32_t left = view->left, top = view->top, right = view->right, bottom = view->bottom;
  uint8_t clear[3];
  memcpy(clear, view->clearColor, 3);
  bool clearEnabled = view->clearEnabled, depthTest = view->depthTest;
  JexCriticalSectionLeave(&view->lock);
  // Returns before any GL state is touched, so a skipped view leaves nothing to undo.
  if (!enabled || right <= left || bottom <= top) return false;
  // Window rows grow downwards, GL rows upwards.
  GLint y = (GLint)context->height - bottom;
  // In a window 600 high, a view from row 100 to 300 gets y = 600 - 300 = 300 and height 200.
  glViewport(left, y, right - left, bottom - top);
  glScissor(left, y, right - left, bottom - top);
  // The viewport does not limit glClear, the scissor does; without it, clearing one view would
  // wipe the others. BeginClip relies on it too.
  glEnable(GL_SCISSOR_TEST);
  if (clearEnabled) {
    glClearColor(clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | (depthTest ? GL_DEPTH_BUFFER_BIT : 0));
  }
  if (depthTest) {
    // Equal depths pass: what a node draws later at its own depth (a
    // border over its background, a picture inside its clip, a text's
    // passes) shows over what it drew first.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  JexSceneViewComputeProjection(view, projection);
  return true;
}

void JexOpenGl2RendererDrawView(JexOpenGl2Renderer* r, JexScene* scene, JexSceneView* view) {
  // Runs before the view is examined, so handed-over names are deleted even when the view is off
  // or empty.
  JexOpenGlSceneReleasePending_(&r->scene);
  if (!JexOpenGlBeginView(r->scene.context, view, &r->projection)) return;
  // Each view starts from a single identity matrix, whatever depth the previous one ended at.
  r->depth = 0;
  JexMatrix4SetIdentity(&r->stack[0]);
  JexSceneNode* root = &view->root.node;
  if (root->visible.load()) JexSceneNodeDrawTransformed(root, scene);
  // Switched off again so that later clears and draws in this context are not cut to this view's
  // rectangle.
  glDisable(GL_SCISSOR_TEST);
}

#undef GL_GLEXT_PROTOTYPES
