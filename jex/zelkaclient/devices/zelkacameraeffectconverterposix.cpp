// The camera effect's frame converter on OpenGL.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <stdio.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "jex/zelkaclient/devices/zelkacameraeffectconverter.h"

namespace {

// Packs an RGBA picture into planar I420 bytes by drawing it three times and reading the result
// back once. Construct builds the program and the vertex objects that every conversion uses; the
// render target comes later, on the first Convert, and is kept until the size changes. Convert
// checks the buffer before any drawing, gets the target, draws Y, U and V with the same program
// under different uniforms and viewports, then reads back and fills in the plane pointers. Helpers
// that fail delete what they built and leave zero names, which the other functions take to mean
// "none".
JexLogCategory ConverterCategory() { return ZelkaCameraEffectLogCategory_(); }

// Carries no version line, since BuildConverterSource puts it in front. uv_transform scales by xy
// and shifts by zw.
const char kConverterVertexBody[] =
    "precision mediump float;\n"
    "layout(location = 0) in vec3 in_vertex;\n"
    "layout(location = 1) in vec2 in_uv;\n"
    "uniform vec4 uv_transform;\n"
    "out vec2 uv_coord;\n"
    "void main() {\n"
    "  uv_coord = in_uv * uv_transform.xy + uv_transform.zw;\n"
    "  gl_Position = vec4(in_vertex, 1.0);\n"
    "}";

// Each target pixel holds four neighbouring samples of one plane in R, G, B, A order, so the
// read-back bytes lie in picture order. Alpha carries a sample too, not opacity. The offsets of
// -1.5 to +1.5 steps spread the four samples evenly around the pixel's centre.
const char kConverterFragmentBody[] =
    "precision mediump float;\n"
    "layout(location = 0) out vec4 out_color;\n"
    "uniform vec2 pixel_step;\n"
    "uniform vec4 plane_coef;\n"
    "uniform sampler2D in_texture;\n"
    "in vec2 uv_coord;\n"
    "float plane(vec2 at) {\n"
    "  return plane_coef.a + dot(plane_coef.rgb, texture(in_texture, at).rgb);\n"
    "}\n"
    "void main() {\n"
    "  out_color = vec4(plane(uv_coord - 1.5 * pixel_step), plane(uv_coord - 0.5 * pixel_step),\n"
    "                   plane(uv_coord + 0.5 * pixel_step), plane(uv_coord + 1.5 * pixel_step));\n"
    "}";

// x, y, z, u, v: a strip over the whole viewport, v = 0 along its top.
const float kConverterVertices[20] = {1, 1, 0, 1, 0, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, -1, -1, 0, 0, 1};

// BT.601 limited range: r, g, b weights and the offset.
const float kConverterY[4] = {0.2567879856f, 0.5041289926f, 0.0979058966f, 0.0627451017f};
// The three weights sum to about zero, so any grey gives just the offset: 0.50196 x 255 = 128.
// Pure blue gives 0.4392 + 0.5020 = 0.9412, or 240.
const float kConverterU[4] = {-0.1482229978f, -0.2909930050f, 0.4392159879f, 0.5019609928f};
const float kConverterV[4] = {0.4392159879f, -0.3677879870f, -0.0714273974f, 0.5019609928f};

// Only names the status for the log. The 0 that glCheckFramebufferStatus returns on an error falls
// to the default.
const char* ConverterFramebufferStatusName(GLenum status) {
  switch (status) {
    case GL_FRAMEBUFFER_UNDEFINED: return "GL_FRAMEBUFFER_UNDEFINED";
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case GL_FRAMEBUFFER_UNSUPPORTED: return "GL_FRAMEBUFFER_UNSUPPORTED";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE: return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    default: return "UNKNOWN GLenum";
  }
}

// "#version 330 core \n", a newline, the body and a newline.
bool BuildConverterSource(char* out, size_t size, const char* body) {
  int n = snprintf(out, size, "%s\n%s\n", "#version 330 core \n", body);
  // snprintf returns the length it wanted to write, so a value of size or more means the text was
  // cut; that is refused here instead of compiling half a shader.
  return n > 0 && (size_t)n < size;
}

}  // namespace

// The converter's fields are set only after a successful link, so a failure leaves program at 0.
static bool ZelkaCameraEffectConverterCreateProgram(ZelkaCameraEffectConverter* c) {
  char source[1024];
  // Both shaders share this one buffer, so the vertex shader must be built before the fragment
  // text overwrites it.
  const char* sources[1] = {source};
  uint32_t vertex = 0, fragment = 0;
  if (!BuildConverterSource(source, sizeof source, kConverterVertexBody)) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to create vertex code");
    return false;
  }
  if (!JexOpenGlContextBuildShaderEx(c->context, &vertex, GL_VERTEX_SHADER, sources, 1)) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to compile vertex code");
    return false;
  }
  if (!BuildConverterSource(source, sizeof source, kConverterFragmentBody)) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to create fragment code");
    glDeleteShader(vertex);
    return false;
  }
  if (!JexOpenGlContextBuildShaderEx(c->context, &fragment, GL_FRAGMENT_SHADER, sources, 1)) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to compile fragment code");
    glDeleteShader(vertex);
    return false;
  }
  GLuint program = glCreateProgram();
  bool linked = program != 0;
  if (linked) {
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    linked = JexOpenGlContextLinkProgramAndCheck(c->context, program);
  }
  // A linked program keeps its code; the shader objects go either way.
  glDeleteShader(vertex);
  // A shader still attached is only marked by the delete and goes when the program does. After a
  // failed glCreateProgram nothing is attached and both go at once.
  glDeleteShader(fragment);
  if (!linked) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to link program");
    if (program != 0) glDeleteProgram(program);
    return false;
  }
  c->program = program;
  c->inTextureLocation = glGetUniformLocation(program, "in_texture");
  c->pixelStepLocation = glGetUniformLocation(program, "pixel_step");
  c->planeCoefLocation = glGetUniformLocation(program, "plane_coef");
  c->uvTransformLocation = glGetUniformLocation(program, "uv_transform");
  return true;
}

// Zeroing the names makes a second call harmless, which the failure paths rely on. Width and
// height stay as they were.
static void ZelkaCameraEffectConverterDeleteFrameBuffer(ZelkaCameraEffectConverter* c) {
  if (c->texture != 0) glDeleteTextures(1, &c->texture);
  if (c->framebuffer != 0) glDeleteFramebuffers(1, &c->framebuffer);
  c->texture = 0;
  c->framebuffer = 0;
}

// A framebuffer around the target texture; false (logged, both deleted)
// when it is not complete.
static bool ZelkaCameraEffectConverterCreateFrameBuffer(ZelkaCameraEffectConverter* c) {
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &c->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c->texture, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // The caller's binding comes back before the status is judged, so success and failure both leave
  // it unchanged.
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  JEX_LOG_ERROR(ConverterCategory(), "Failed to create frame buffer %s", ConverterFramebufferStatusName(status));
  // This also deletes the texture the caller made.
  ZelkaCameraEffectConverterDeleteFrameBuffer(c);
  return false;
}

// A target of W/4 x (h + (h + 1) / 2) pixels: the Y rows, then one row of
// U and V samples for each two picture rows (the last odd row included).
static bool ZelkaCameraEffectConverterUpdateFrameBuffer(ZelkaCameraEffectConverter* c,
                                                        uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    JEX_LOG_ERROR(ConverterCategory(), "Zero size is not allowed width: %u height: %u", width, height);
    return false;
  }
  // The width is the aligned one, so pictures 1273 to 1280 wide share a target when their heights
  // match. The texture test keeps a deleted target from being reused.
  if (c->texture != 0 && c->width == width && c->height == height) return true;
  ZelkaCameraEffectConverterDeleteFrameBuffer(c);
  c->width = width;
  c->height = height;
  // Drops errors left by earlier calls, so that the check below reports only this allocation.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGenTextures(1, &c->texture);
  glBindTexture(GL_TEXTURE_2D, c->texture);
  // For 1280 x 720 this is 320 x 1080 pixels of 4 bytes: 1382400 bytes, exactly 1280 x 720 x 3 /
  // 2.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)(width / 4),
               (GLsizei)(height + (height + 1) / 2), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to create frame buffer texture %ux%u: GL error 0x%x",
                  width / 4, height + (height + 1) / 2, (unsigned)error);
  }
  // The framebuffer is tried only when the texture was allocated. If it fails it has already
  // deleted both, and the delete below finds zeros.
  if (error != GL_NO_ERROR || !ZelkaCameraEffectConverterCreateFrameBuffer(c)) {
    ZelkaCameraEffectConverterDeleteFrameBuffer(c);
    JEX_LOG_ERROR(ConverterCategory(), "Failed to create frame buffer");
    c->width = c->height = 0;
    return false;
  }
  return true;
}

ZelkaCameraEffectConverter* ZelkaCameraEffectConverterConstruct(ZelkaCameraEffectConverter* c,
                                                                JexOpenGlContext* ctx,
                                                                JexAllocator* allocator) {
  // Zero names let Destruct skip whatever was never created.
  memset(c, 0, sizeof *c);
  c->context = ctx;
  c->allocator = allocator;
  if (!ZelkaCameraEffectConverterCreateProgram(c)) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to create program");
    memset(c, 0, sizeof *c);
    return nullptr;
  }
  glGenVertexArrays(1, &c->vertexArray);
  glBindVertexArray(c->vertexArray);
  glGenBuffers(1, &c->vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, c->vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kConverterVertices, kConverterVertices, GL_STATIC_DRAW);
  // Reads only x and y of each five-float vertex; OpenGL fills the shader's missing z with 0.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
  glEnableVertexAttribArray(0);
  // u and v start after the three position floats, 12 bytes in.
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                        reinterpret_cast<const void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(1);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return c;
}

bool ZelkaCameraEffectConverterConvert(ZelkaCameraEffectConverter* c, uint32_t texture,
                                       uint32_t width, uint32_t height,
                                       ZelkaCameraEffectBuffer* buffer) {
  // Covers the read-back for odd heights: 5 x 5 has W = 8 and needs 8 x 5 x 3 / 2 + 4 = 64 bytes,
  // just what 8 rows of 8 bytes take.
  uint64_t need = ZelkaCameraEffectConverterBufferSize(width, height);
  if (need == 0) {
    JEX_LOG_ERROR(ConverterCategory(), "Zero size is not allowed width: %u height: %u", width, height);
    return false;
  }
  if (buffer == nullptr || buffer->data == nullptr || buffer->size < need) {
    JEX_LOG_ERROR(ConverterCategory(), "Wrong buffer size, need: %llu, got: %llu",
                  (unsigned long long)need,
                  (unsigned long long)(buffer != nullptr ? buffer->size : 0));
    return false;
  }
  const uint32_t w = ZelkaCameraEffectConverterAlignedWidth(width);
  const uint32_t chromaRows = (height + 1) / 2;
  if (!ZelkaCameraEffectConverterUpdateFrameBuffer(c, w, height)) return false;
  // One picture column in texture coordinates, taken from the real width and not from w.
  const float s = 1.0f / (float)width;
  // The viewports are W/4 and W/8 pixels wide while the picture is width
  // samples: u runs to W / width so each sample lands on its own column.
  // Chroma rows centre between picture rows 2r and 2r + 1 (counted from
  // the top, the texture's last row); an odd height's last chroma row
  // centres on the picture's bottom edge, taking the bottom row twice.
  const float uScale = (float)w / (float)width;
  // For height 5 there are 3 chroma rows, so the scale is 6 / 5 and the offset -1 / 5. The last
  // row's centre, at in_uv.y = 1 / 6, then maps to 0.2 - 0.2 = 0, the picture's bottom edge. Even
  // heights give 1 and 0.
  const float vScale = (float)(2 * chromaRows) / (float)height;
  const float vOffset = ((float)height - (float)(2 * chromaRows)) / (float)height;

  GLint previousFramebuffer = 0, previousTexture = 0, previousViewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  glGetIntegerv(GL_VIEWPORT, previousViewport);
  // Empties the error queue so that the single check after the read-back speaks for this
  // conversion alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glBindVertexArray(c->vertexArray);
  glUseProgram(c->program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The chroma passes need linear filtering: they sample where four texels meet, and the filter
  // gives their mean. The Y pass hits texel centres, where it changes nothing.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Samples beyond the edge repeat the edge, never the far side.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glUniform1i(c->inTextureLocation, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, c->framebuffer);
  // Blending would mix samples by the one stored in alpha, and a depth or scissor test could drop
  // part of a plane.
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_SCISSOR_TEST);

  // Target pixel i has its centre at column position 4i + 2, so the four samples fall at 4i + 0.5
  // to 4i + 3.5, the centres of columns 4i to 4i + 3.
  glUniform2f(c->pixelStepLocation, s, 0.0f);
  glUniform4f(c->uvTransformLocation, uScale, 1.0f, 0.0f, 0.0f);
  glUniform4fv(c->planeCoefLocation, 1, kConverterY);
  glViewport(0, 0, (GLsizei)(w / 4), (GLsizei)height);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // With the step doubled, pixel i samples at 8i + 1, 8i + 3, 8i + 5 and 8i + 7, the borders
  // inside four column pairs.
  glUniform2f(c->pixelStepLocation, 2.0f * s, 0.0f);
  glUniform4f(c->uvTransformLocation, uScale, vScale, 0.0f, vOffset);
  glUniform4fv(c->planeCoefLocation, 1, kConverterU);
  glViewport(0, (GLint)height, (GLsizei)(w / 8), (GLsizei)chromaRows);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // V differs from U only in weights and viewport; the step and the transform stay set from the U
  // pass.
  glUniform4fv(c->planeCoefLocation, 1, kConverterV);
  glViewport((GLint)(w / 8), (GLint)height, (GLsizei)(w / 8), (GLsizei)chromaRows);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  // Rows are w bytes, a multiple of 8, so alignment adds no padding. A row length left over from
  // other code would space the rows apart.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  // Reading starts at the target's bottom row, where v is near 1, so the picture's top row comes
  // first in memory.
  glReadPixels(0, 0, (GLsizei)(w / 4), (GLsizei)(height + chromaRows), GL_RGBA, GL_UNSIGNED_BYTE,
               buffer->data);
  GLenum error = glGetError();

  // The bindings and the viewport are restored before the error is judged, so a failed read-back
  // restores them too.
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previousFramebuffer);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, (GLuint)previousTexture);
  glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
  if (error != GL_NO_ERROR) {
    JEX_LOG_ERROR(ConverterCategory(), "Failed to read the converted frame: GL error 0x%x",
                  (unsigned)error);
    return false;
  }
  // The plane fields are written only on success. For 1280 x 720, U starts at byte 921600 and V
  // 640 bytes later.
  buffer->y = buffer->data;
  buffer->u = buffer->data + (JexSizeT)w * height;
  buffer->v = buffer->u + w / 2;
  buffer->strideY = buffer->strideU = buffer->strideV = w;
  return true;
}

// Needs no earlier conversion, and a second call finds only zeros. The context is forgotten here,
// not destroyed.
void ZelkaCameraEffectConverterDestruct(ZelkaCameraEffectConverter* c) {
  if (c->program != 0) glDeleteProgram(c->program);
  ZelkaCameraEffectConverterDeleteFrameBuffer(c);
  if (c->vertexBuffer != 0) glDeleteBuffers(1, &c->vertexBuffer);
  if (c->vertexArray != 0) glDeleteVertexArrays(1, &c->vertexArray);
  memset(c, 0, sizeof *c);
}

#undef GL_GLEXT_PROTOTYPES
