/* The reference effect kit: a small kit over OpenGL that implements the
 * effect kit interface (jex/zelkaclient/devices/zelkacameraeffectkit.h) without a
 * person segmentation model.
 *
 * - An effect folder ending in "blurred-background" blurs the whole frame
 *   with a separable Gaussian: taps -r..r with sigma r / 2, r the radius
 *   of the last "setBlurRaduis" call (1 to 32; 5 before any call), one
 *   pass along rows into a half-float texture, one along columns into the
 *   caller's framebuffer, the frame's edge samples standing in beyond it.
 * - An effect folder ending in "virtual-background" replaces every pixel
 *   whose colour lies within REFERENCE_KIT_KEY_DISTANCE (Euclidean, RGB in
 *   0..1) of the key colour, pure green, by the background picture's pixel
 *   at the same place (nearest sample, the picture stretched over the
 *   frame). "setBackgroundTexture" takes a "file://" URI of a PNG or JPEG
 *   picture; "file:///" alone takes the kit's own picture (a 64 x 64
 *   pattern: red 4x, green 128, blue 4y at column x and row y from the top).
 *
 * Frames come in as NV12 (or I420) BT.601 limited range and are converted
 * to RGB in the shaders. Built with REFERENCE_KIT_FAULTS, the kit exports
 * reference_effect_kit_faults() so that tests can change its version, make
 * its draws miss and log from a thread of its own; built with
 * REFERENCE_KIT_WITHOUT_SET_EFFECT_SIZE it lacks that entry point. */
#include <GL/glcorearb.h>
#include <math.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
/* After stdio.h: it uses size_t and FILE. */
#include <jpeglib.h>
#include <png.h>

#include "jex/zelkaclient/devices/zelkacameraeffectkit.h"
#include "kits/reference/referencekit.h"

#define KIT_EXPORT __attribute__((visibility("default")))
#define REFERENCE_KIT_VERSION 3700000
#define REFERENCE_KIT_MAX_RADIUS 32
#define REFERENCE_KIT_OWN_PICTURE 64

/* Allocated by Fail and owned by the caller, who frees it with effect_kit_error_destroy. Fail sets
   type to 1, so a type of 0 from the getter means there was no error object. */
struct effect_kit_error {
  int32_t type;
  char message[256];
};
struct effect_kit_utility {
  int32_t level;
};
/* Settings that the next draw reads. It lives inside the player, through the manager, so it is
   never freed on its own; only the picture is a separate allocation. A picture of NULL stands for
   the kit's own pattern. */
struct effect_kit_effect {
  int32_t mode; /* 1 blur, 2 key colour */
  int32_t radius;
  /* Set when the picture texture no longer matches the picture: after a load, a new background or
     a new surface. The draw clears it once the upload is done, so an unchanged picture is not sent
     again with every frame. */
  int32_t pictureChanged;
  int32_t pictureWidth, pictureHeight;
  uint8_t* picture; /* RGBA, top row first */
};
/* Embedded in the player, not allocated. The pointers given out for the manager and its effect
   therefore stay valid exactly as long as the player does. */
struct effect_kit_effect_manager {
  effect_kit_effect effect;
  int32_t loaded;
  int32_t width, height;
};
/* Both planes are tightly packed, with no stride. A 5 x 3 image has 15 bytes of y and 2 x 3 x 2 =
   12 bytes of uv, the odd column and row rounded up. */
struct effect_kit_full_image {
  int32_t width, height;
  uint8_t* y;  /* width x height */
  uint8_t* uv; /* 2 x ((width + 1) / 2) x ((height + 1) / 2), U first */
};
struct effect_kit_player {
  effect_kit_effect_manager manager;
  effect_kit_full_image* frame; /* the last pushed, owned here */
  int64_t drawn;
  int32_t surfaceWidth, surfaceHeight;
  /* Set last in surface creation, once every OpenGL object exists, and cleared when they are
     deleted. The draw and ReleaseGl touch the objects only while it is set. */
  int32_t glReady;
  GLuint programs[3]; /* rows blur, columns blur, key colour */
  GLuint yTexture, uvTexture, pictureTexture, rowsTexture, rowsFramebuffer, vertexArray;
  /* Frame size the rows texture was last allocated for. Zero matches no frame, so the first blur
     after a new surface allocates the texture and attaches it to its framebuffer. */
  int32_t textureWidth, textureHeight;
};

/* Shared by all players of the process. A pointer to it is given out only in builds with
   REFERENCE_KIT_FAULTS; in others the misses and the delay stay 0 and the draw passes straight
   through those checks. */
static reference_effect_kit_fault_state g_faults = {REFERENCE_KIT_VERSION, 0, 0, NULL};
/* One callback and one level serve the whole process. They are read and written atomically because
   logging may happen on another thread than the one that sets them. */
static effect_kit_log_callback g_log;
static int32_t g_logLevel = 1;

/* The OpenGL entry points the kit draws with, bound by the loader. */
#define REFERENCE_KIT_GL(X)                                                                     \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                                          \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                                          \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                    \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                                          \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                      \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                            \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                      \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                          \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                  \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                            \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                  \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                        \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                    \
  X(PFNGLVIEWPORTPROC, Viewport)                                                                \
  X(PFNGLCREATESHADERPROC, CreateShader)                                                        \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                        \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                                                      \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                          \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                                        \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                      \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                                        \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                          \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                        \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                                      \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                                            \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                            \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                                              \
  X(PFNGLUNIFORM2IPROC, Uniform2i)                                                              \
  X(PFNGLUNIFORM1FVPROC, Uniform1fv)                                                            \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                  \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                                            \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                  \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)

/* The same list is expanded twice, here into pointer fields and in the loader into lookups, so an
   entry point added to the list is both declared and bound. */
#define REFERENCE_KIT_GL_FIELD(type, name) type name;
static struct {
  REFERENCE_KIT_GL(REFERENCE_KIT_GL_FIELD)
} gl;
static int g_glLoaded;

/* Logs through the application's callback at or above the level set. */
static void Log(int32_t level, const char* message) {
  /* Read once into a local, so the pointer tested is the pointer called even when another thread
     clears the callback in between. The acquire pairs with the release stores of the setter and of
     the release function. */
  effect_kit_log_callback callback = __atomic_load_n(&g_log, __ATOMIC_ACQUIRE);
  if (callback != NULL && level >= __atomic_load_n(&g_logLevel, __ATOMIC_RELAXED))
    callback(level, "reference kit", message);
}

/* Stores an error (when the caller gave room for one); false. */
static int Fail(effect_kit_error** error, const char* message) {
  /* The first error wins: a slot that already holds one is left alone, so the caller must start
     with NULL there. Overwriting would leak the earlier object and hide the original cause. */
  if (error != NULL && *error == NULL) {
    *error = (effect_kit_error*)calloc(1, sizeof **error);
    if (*error != NULL) {
      (*error)->type = 1;
      snprintf((*error)->message, sizeof (*error)->message, "%s", message);
    }
  }
  /* Logged even when the caller passed no slot or the error could not be allocated. The return
     value of 0 lets callers write Fail(...) - 1 where they need -1. */
  Log(3, message);
  return 0;
}

KIT_EXPORT void effect_kit_error_destroy(effect_kit_error* error) { free(error); }
KIT_EXPORT const char* effect_kit_error_get_message(effect_kit_error* error) {
  return error != NULL ? error->message : "";
}
KIT_EXPORT int32_t effect_kit_error_get_type(effect_kit_error* error) {
  return error != NULL ? error->type : 0;
}

/* Only checks that at least one folder is named; the folders themselves are not opened here. On
   failure it returns NULL with the error filled in. */
KIT_EXPORT effect_kit_utility* effect_kit_utility_manager_init(const char* const* folders,
                                                               effect_kit_error** error) {
  effect_kit_utility* utility;
  if (folders == NULL || folders[0] == NULL) {
    Fail(error, "no resource folder");
    return NULL;
  }
  utility = (effect_kit_utility*)calloc(1, sizeof *utility);
  if (utility == NULL) Fail(error, "out of memory");
  return utility;
}
KIT_EXPORT void effect_kit_utility_manager_release(effect_kit_utility* utility,
                                                   effect_kit_error** error) {
  (void)error;
  /* Cleared before the handle is freed, so that later messages from players still alive find no
     callback. The log level is left as it was. */
  __atomic_store_n(&g_log, NULL, __ATOMIC_RELEASE);
  free(utility);
}
KIT_EXPORT void effect_kit_utility_manager_set_log_level(effect_kit_utility* utility,
                                                         int32_t level, effect_kit_error** error) {
  /* A rejected level changes nothing. Messages from Fail carry level 3, the highest level
     accepted, so no valid setting filters them out. */
  if (utility == NULL || level < 0 || level > 3) {
    Fail(error, "invalid log level");
    return;
  }
  utility->level = level;
  __atomic_store_n(&g_logLevel, level, __ATOMIC_RELAXED);
}
KIT_EXPORT void effect_kit_utility_manager_set_log_record_callback(
    effect_kit_utility* utility, effect_kit_log_callback callback, int32_t argument1,
    int32_t argument2, effect_kit_error** error) {
  (void)utility, (void)argument1, (void)argument2, (void)error;
  __atomic_store_n(&g_log, callback, __ATOMIC_RELEASE);
}
KIT_EXPORT const char* effect_kit_get_version_string(void) { return "0.37.0 reference"; }
KIT_EXPORT int32_t effect_kit_get_version_int(void) {
  return __atomic_load_n(&g_faults.version, __ATOMIC_RELAXED);
}

static void ReleaseImage(effect_kit_full_image* image) {
  if (image == NULL) return;
  free(image->y);
  free(image->uv);
  free(image);
}

/* Everything not set here is zero: no effect loaded, no frame, no OpenGL objects. A draw returns
   -1 until an effect is loaded, a frame is pushed and a surface is created, in whatever order
   these come. */
KIT_EXPORT effect_kit_player* effect_kit_player_create(
    const effect_kit_player_configuration* configuration, effect_kit_error** error) {
  effect_kit_player* player;
  if (configuration == NULL || configuration->width <= 0 || configuration->height <= 0) {
    Fail(error, "invalid player configuration");
    return NULL;
  }
  player = (effect_kit_player*)calloc(1, sizeof *player);
  if (player == NULL) {
    Fail(error, "out of memory");
    return NULL;
  }
  /* The radius must never be 0: Weights would get a sigma of 0 and divide zero by zero. With this
     start value a blur works before the first radius call. */
  player->manager.effect.radius = 5;
  player->manager.width = configuration->width;
  player->manager.height = configuration->height;
  return player;
}

/* Frees the player's OpenGL objects (its context current). */
static void ReleaseGl(effect_kit_player* p) {
  int i;
  /* Without a finished surface there are no names to delete, and the entry points may not be bound
     at all, so calling through them could crash. */
  if (!p->glReady) return;
  for (i = 0; i < 3; i++) gl.DeleteProgram(p->programs[i]);
  gl.DeleteTextures(1, &p->yTexture);
  gl.DeleteTextures(1, &p->uvTexture);
  gl.DeleteTextures(1, &p->pictureTexture);
  gl.DeleteTextures(1, &p->rowsTexture);
  gl.DeleteFramebuffers(1, &p->rowsFramebuffer);
  gl.DeleteVertexArrays(1, &p->vertexArray);
  memset(p->programs, 0, sizeof p->programs);
  p->yTexture = p->uvTexture = p->pictureTexture = p->rowsTexture = 0;
  p->rowsFramebuffer = p->vertexArray = 0;
  /* Forgetting the size matters as much as the names: the next rows texture is new and has no
     storage, and a stale size equal to the frame's would make the draw skip allocating it. */
  p->textureWidth = p->textureHeight = 0;
  p->glReady = 0;
}

/* Makes no OpenGL call, so no context need be current. To free the OpenGL objects while the
   context lives on, call effect_kit_player_surface_destroyed first. Manager and effect pointers
   taken from this player dangle afterwards. */
KIT_EXPORT void effect_kit_player_destroy(effect_kit_player* player, effect_kit_error** error) {
  (void)error;
  if (player == NULL) return;
  /* The OpenGL objects went with the surface (or with the context). */
  ReleaseImage(player->frame);
  free(player->manager.effect.picture);
  free(player);
}

KIT_EXPORT void effect_kit_player_load_gl_functions(effect_kit_gl_loader loader,
                                                    effect_kit_error** error) {
  /* Turns 0 at the first name the loader does not know, and the remaining pointers are then set to
     NULL without asking the loader. Names are built from the list, GetIntegerv becoming
     "glGetIntegerv". Surface creation refuses to run unless every lookup succeeded. */
  int ok = loader != NULL;
#define REFERENCE_KIT_GL_LOAD(type, name)                                   \
  gl.name = ok ? (type)loader("gl" #name) : NULL;                           \
  if (gl.name == NULL) ok = 0;
  REFERENCE_KIT_GL(REFERENCE_KIT_GL_LOAD)
  g_glLoaded = ok;
  if (!ok) Fail(error, "an OpenGL entry point is missing");
}

/* One triangle that covers the whole viewport, without a vertex buffer: vertex numbers 0, 1 and 2
   give (-1, -1), (3, -1) and (-1, 3). The parts beyond the clip square are cut off. An empty
   vertex array is enough to draw it. */
static const char* kVertex =
    "#version 430 core\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

/* The input frame's colour at a pixel (row 0 the top), BT.601 limited. */
#define REFERENCE_KIT_YUV                                                                   \
  "uniform sampler2D yPlane;\n"                                                              \
  "uniform sampler2D uvPlane;\n"                                                             \
  "uniform ivec2 size;\n"                                                                    \
  "vec3 Rgb(ivec2 at) {\n"                                                                   \
  "  at = clamp(at, ivec2(0), size - 1);\n"                                                  \
  "  float y = texelFetch(yPlane, at, 0).r * 255.0 - 16.0;\n"                                \
  "  vec2 c = texelFetch(uvPlane, at / 2, 0).rg * 255.0 - 128.0;\n"                          \
  "  return clamp(vec3(1.164 * y + 1.596 * c.y, 1.164 * y - 0.391 * c.x - 0.813 * c.y,\n"     \
  "                    1.164 * y + 2.018 * c.x) / 255.0, 0.0, 1.0);\n"                       \
  "}\n"

/* Writes without turning the picture over: row 0 of the rows texture is the frame's top row, as in
   the uploaded planes. Samples beyond the left and right edges are clamped inside Rgb. The 33
   weights must match REFERENCE_KIT_MAX_RADIUS + 1, and abs(k) lets one half of the symmetric curve
   serve both sides. */
static const char* kRows =
    "#version 430 core\n" REFERENCE_KIT_YUV
    "uniform int radius;\n"
    "uniform float weights[33];\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  ivec2 at = ivec2(gl_FragCoord.xy);\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int k = -radius; k <= radius; k++) sum += weights[abs(k)] * Rgb(at + ivec2(k, 0));\n"
    "  colour = vec4(sum, 1.0);\n"
    "}\n";

/* The vertical flip happens here, once, because OpenGL counts framebuffer rows from the bottom: in
   a frame 480 high, fragment row 0 reads image row 479. The clamp repeats the top and bottom rows
   for taps outside the frame. */
static const char* kColumns =
    "#version 430 core\n"
    "uniform sampler2D rows;\n"
    "uniform ivec2 size;\n"
    "uniform int radius;\n"
    "uniform float weights[33];\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  ivec2 at = ivec2(gl_FragCoord.xy);\n"
    "  at.y = size.y - 1 - at.y;\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int k = -radius; k <= radius; k++)\n"
    "    sum += weights[abs(k)] * texelFetch(rows, ivec2(at.x, clamp(at.y + k, 0, size.y - 1)), 0).rgb;\n"
    "  colour = vec4(sum, 1.0);\n"
    "}\n";

/* The picture position is integer arithmetic: with a 64-wide picture over a 640-wide frame, column
   639 reads 639 * 64 / 640 = 63, the last column, so the index stays inside the picture.
   keyDistance is an array of one because the kit binds only the vector form of the float uniform
   call. */
static const char* kKey =
    "#version 430 core\n" REFERENCE_KIT_YUV
    "uniform sampler2D picture;\n"
    "uniform ivec2 pictureSize;\n"
    "uniform float keyDistance[1];\n"
    "out vec4 colour;\n"
    "void main() {\n"
    "  ivec2 at = ivec2(gl_FragCoord.xy);\n"
    "  at.y = size.y - 1 - at.y;\n"
    "  vec3 rgb = Rgb(at);\n"
    "  if (distance(rgb, vec3(0.0, 1.0, 0.0)) < keyDistance[0])\n"
    "    rgb = texelFetch(picture, at * pictureSize / size, 0).rgb;\n"
    "  colour = vec4(rgb, 1.0);\n"
    "}\n";

/* Returns 0 on failure, which OpenGL never uses as a shader name, and leaves no shader behind. The
   text buffer holds the prefix of 21 characters plus the longest log of 159, so the message is not
   cut a second time. */
static GLuint Compile(GLenum kind, const char* source, effect_kit_error** error) {
  GLuint shader = gl.CreateShader(kind);
  GLint ok = 0;
  char text[200];
  gl.ShaderSource(shader, 1, &source, NULL);
  gl.CompileShader(shader);
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[160] = "";
    gl.GetShaderInfoLog(shader, sizeof log, NULL, log);
    snprintf(text, sizeof text, "shader not compiled: %s", log);
    Fail(error, text);
    gl.DeleteShader(shader);
    return 0;
  }
  return shader;
}

static GLuint Link(const char* fragment, effect_kit_error** error) {
  GLuint vertex = Compile(GL_VERTEX_SHADER, kVertex, error), pixels, program;
  GLint ok = 0;
  if (vertex == 0) return 0;
  pixels = Compile(GL_FRAGMENT_SHADER, fragment, error);
  if (pixels == 0) {
    gl.DeleteShader(vertex);
    return 0;
  }
  program = gl.CreateProgram();
  gl.AttachShader(program, vertex);
  gl.AttachShader(program, pixels);
  gl.LinkProgram(program);
  /* The shaders can go right after linking: OpenGL only marks an attached shader for deletion and
     frees it together with the program. This also covers the failed link below, where deleting the
     program is enough. */
  gl.DeleteShader(vertex);
  gl.DeleteShader(pixels);
  gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    gl.DeleteProgram(program);
    Fail(error, "shader program not linked");
    return 0;
  }
  return program;
}

/* The filter setting is required, not cosmetic: the default minifying filter expects mipmaps, and
   with only level 0 uploaded the texture would be incomplete and could not be sampled properly.
   Leaves the texture bound, so callers must save the binding themselves. */
static void NearestTexture(GLuint texture) {
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

/* Needs the context current and the entry points loaded. It may be called again for a new surface;
   the effect, its radius, its picture and the last frame belong to the player and carry over. */
KIT_EXPORT void effect_kit_player_surface_created(effect_kit_player* player, int32_t width,
                                                  int32_t height, effect_kit_error** error) {
  const char* sources[3] = {kRows, kColumns, kKey};
  GLint previous = 0;
  int i;
  if (player == NULL || width <= 0 || height <= 0) {
    Fail(error, "invalid surface");
    return;
  }
  if (!g_glLoaded) {
    Fail(error, "the OpenGL entry points are not loaded");
    return;
  }
  ReleaseGl(player);
  for (i = 0; i < 3; i++) {
    player->programs[i] = Link(sources[i], error);
    /* If the third program fails, i is 2 and the loop deletes programs 1 and 0. glReady is still 0
       here, so the draw will not use the names left in the array. */
    if (player->programs[i] == 0) {
      while (--i >= 0) gl.DeleteProgram(player->programs[i]);
      return;
    }
  }
  gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  gl.GenTextures(1, &player->yTexture);
  gl.GenTextures(1, &player->uvTexture);
  gl.GenTextures(1, &player->pictureTexture);
  gl.GenTextures(1, &player->rowsTexture);
  NearestTexture(player->yTexture);
  NearestTexture(player->uvTexture);
  NearestTexture(player->pictureTexture);
  NearestTexture(player->rowsTexture);
  gl.BindTexture(GL_TEXTURE_2D, (GLuint)previous);
  gl.GenFramebuffers(1, &player->rowsFramebuffer);
  gl.GenVertexArrays(1, &player->vertexArray);
  /* The new picture texture is empty, so the picture must be uploaded again even though the effect
     itself has not changed. */
  player->manager.effect.pictureChanged = 1;
  player->surfaceWidth = width;
  player->surfaceHeight = height;
  player->glReady = 1;
}
KIT_EXPORT void effect_kit_player_surface_changed(effect_kit_player* player, int32_t width,
                                                  int32_t height, effect_kit_error** error) {
  if (player == NULL || width <= 0 || height <= 0) {
    Fail(error, "invalid surface");
    return;
  }
  /* Only remembered: the next draw uses the size as its viewport. No OpenGL object depends on the
     surface size, since the rows texture follows the frame, so nothing is rebuilt. */
  player->surfaceWidth = width;
  player->surfaceHeight = height;
}
KIT_EXPORT void effect_kit_player_surface_destroyed(effect_kit_player* player,
                                                    effect_kit_error** error) {
  (void)error;
  if (player == NULL) return;
  ReleaseGl(player);
  player->surfaceWidth = player->surfaceHeight = 0;
}

static effect_kit_full_image* NewImage(int32_t width, int32_t height) {
  effect_kit_full_image* image;
  size_t cw = (size_t)(width + 1) / 2, ch = (size_t)(height + 1) / 2;
  /* The upper limit keeps the products below small: at most 16384 * 16384 = 268435456 bytes of
     luma. The planes come back uninitialised, and callers fill them completely. */
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return NULL;
  image = (effect_kit_full_image*)calloc(1, sizeof *image);
  if (image == NULL) return NULL;
  image->width = width;
  image->height = height;
  image->y = (uint8_t*)malloc((size_t)width * (size_t)height);
  image->uv = (uint8_t*)malloc(2 * cw * ch);
  if (image->y == NULL || image->uv == NULL) {
    ReleaseImage(image);
    return NULL;
  }
  return image;
}

KIT_EXPORT void effect_kit_player_push_frame(effect_kit_player* player,
                                             effect_kit_full_image* image,
                                             effect_kit_error** error) {
  effect_kit_full_image* copy;
  size_t cw, ch;
  if (player == NULL || image == NULL) {
    Fail(error, "no frame");
    return;
  }
  /* Kept: the caller releases its image after the push. */
  copy = NewImage(image->width, image->height);
  if (copy == NULL) {
    Fail(error, "out of memory");
    return;
  }
  cw = (size_t)(image->width + 1) / 2;
  ch = (size_t)(image->height + 1) / 2;
  memcpy(copy->y, image->y, (size_t)image->width * (size_t)image->height);
  memcpy(copy->uv, image->uv, 2 * cw * ch);
  /* Released only after the copy has succeeded, so a failed push leaves the previous frame in
     place to be drawn again. */
  ReleaseImage(player->frame);
  player->frame = copy;
}

/* The kit's own picture (see the top of the file). */
static uint8_t* OwnPicture(int32_t* width, int32_t* height) {
  const int n = REFERENCE_KIT_OWN_PICTURE;
  uint8_t* rgba = (uint8_t*)malloc((size_t)n * n * 4);
  int x, y;
  if (rgba == NULL) return NULL;
  for (y = 0; y < n; y++)
    for (x = 0; x < n; x++) {
      uint8_t* p = rgba + ((size_t)y * n + x) * 4;
      /* With 64 columns the largest value is 4 * 63 = 252, so the ramp fits a byte without
         wrapping. */
      p[0] = (uint8_t)(4 * x);
      p[1] = 128;
      p[2] = (uint8_t)(4 * y);
      p[3] = 255;
    }
  *width = *height = n;
  return rgba;
}

/* Computes one half of the curve and scales it so that all taps together add up to 1, which keeps
   the brightness. For radius 2, sigma is 1, the raw values are 1, 0.607 and 0.135, their sum with
   both sides is 2.484, and the weights are 0.403, 0.244 and 0.054. Entries beyond the radius are
   0, because the whole array is uploaded. */
static void Weights(int32_t radius, float* weights) {
  double sigma = radius / 2.0, sum = 0.0, w[REFERENCE_KIT_MAX_RADIUS + 1];
  int k;
  for (k = 0; k <= radius; k++) {
    w[k] = exp(-(double)k * k / (2.0 * sigma * sigma));
    sum += k == 0 ? w[k] : 2.0 * w[k];
  }
  for (k = 0; k <= REFERENCE_KIT_MAX_RADIUS; k++) weights[k] = k <= radius ? (float)(w[k] / sum) : 0.0f;
}

static void Upload(GLuint texture, GLenum internal, GLenum format, GLenum type, int32_t width,
                   int32_t height, const void* pixels) {
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.TexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, width, height, 0, format, type, pixels);
}

/* The program must already be in use, as Uniform1i writes to the current program. The unit chosen
   here stays active afterwards. */
static void Bind(GLuint program, const char* name, int unit, GLuint texture) {
  gl.ActiveTexture(GL_TEXTURE0 + (GLenum)unit);
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.Uniform1i(gl.GetUniformLocation(program, name), unit);
}

/* Uploads the last frame, runs the passes of the loaded effect into the framebuffer the caller has
   bound, and returns the number of draws done so far, from 1 up. A negative result means nothing
   was drawn. Needs the context of the surface current; the same frame may be drawn repeatedly. */
KIT_EXPORT int64_t effect_kit_player_draw(effect_kit_player* player, effect_kit_error** error) {
  effect_kit_effect* e;
  effect_kit_full_image* f;
  GLint framebuffer = 0, viewport[4], texture = 0, active = 0, program = 0, vertexArray = 0;
  float weights[REFERENCE_KIT_MAX_RADIUS + 1];
  int32_t misses;
  if (player == NULL) {
    Fail(error, "no player");
    return -1;
  }
  /* The tests change the misses while the effect's thread draws. */
  for (;;) {
    misses = __atomic_load_n(&g_faults.drawMisses, __ATOMIC_SEQ_CST);
    if (misses == 0) break;
    /* A negative count makes every draw miss until it is changed. A positive one is used up: with
       2, the next two draws return -1 and the third goes through. */
    if (misses < 0) return -1;
    /* The exchange takes one miss only if the count is still the one just read. If a test stored a
       new value meanwhile, the loop reads again, so that value is not overwritten by a stale one
       less one. */
    if (__atomic_compare_exchange_n(&g_faults.drawMisses, &misses, misses - 1, 0,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
      return -1;
  }
  misses = __atomic_load_n(&g_faults.drawDelay, __ATOMIC_RELAXED);
  if (misses > 0) {
    /* The variable now holds the delay in microseconds: 1500000 becomes 1 second and 500000 * 1000
       nanoseconds, keeping the nanosecond part below one second as nanosleep demands. */
    struct timespec delay = {misses / 1000000, (long)(misses % 1000000) * 1000};
    nanosleep(&delay, NULL);
  }
  e = &player->manager.effect;
  f = player->frame;
  /* Checked before the first OpenGL call, so an early return leaves the caller's state untouched
     and does not need a context. */
  if (f == NULL || !player->glReady || !player->manager.loaded) return -1;
  gl.GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  gl.GetIntegerv(GL_VIEWPORT, viewport);
  gl.GetIntegerv(GL_ACTIVE_TEXTURE, &active);
  gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
  gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  /* The 2D texture binding belongs to the active unit, so unit 0 is selected before its binding is
     read. The uploads below then also work on unit 0, the one whose binding is put back at the
     end. */
  gl.ActiveTexture(GL_TEXTURE0);
  gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &texture);

  /* The planes have no padding. With OpenGL's default alignment of 4, a row 638 bytes wide would
     be read as 640 and each following row would start too late. */
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  Upload(player->yTexture, GL_R8, GL_RED, GL_UNSIGNED_BYTE, f->width, f->height, f->y);
  Upload(player->uvTexture, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, (f->width + 1) / 2,
         (f->height + 1) / 2, f->uv);
  /* The upload waits for the draw because only here is the context known to be needed: a
     background can be set without one. In blur mode the flag simply stays set. */
  if (e->mode == 2 && e->pictureChanged) {
    int32_t pw = 0, ph = 0;
    uint8_t* own = e->picture == NULL ? OwnPicture(&pw, &ph) : NULL;
    if (e->picture == NULL && own == NULL) return (int64_t)Fail(error, "out of memory") - 1;
    Upload(player->pictureTexture, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,
           own != NULL ? pw : e->pictureWidth, own != NULL ? ph : e->pictureHeight,
           own != NULL ? own : e->picture);
    /* The shader scales by these sizes, so they must describe the picture actually uploaded. The
       effect's picture stays NULL, which keeps the kit's own pattern selected, and free(own) does
       nothing when the effect's picture was used. */
    if (own != NULL) {
      e->pictureWidth = pw;
      e->pictureHeight = ph;
    }
    free(own);
    e->pictureChanged = 0;
  }
  gl.BindVertexArray(player->vertexArray);
  if (e->mode == 1) {
    GLuint rows = player->programs[0], columns = player->programs[1];
    Weights(e->radius, weights);
    if (player->textureWidth != f->width || player->textureHeight != f->height) {
      /* NULL pixels only reserve storage. Half floats keep the fractions of the first pass, which
         8 bits per channel would round before the second pass adds them up. */
      Upload(player->rowsTexture, GL_RGBA16F, GL_RGBA, GL_FLOAT, f->width, f->height, NULL);
      gl.BindFramebuffer(GL_FRAMEBUFFER, player->rowsFramebuffer);
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                              player->rowsTexture, 0);
      player->textureWidth = f->width;
      player->textureHeight = f->height;
    }
    gl.BindFramebuffer(GL_FRAMEBUFFER, player->rowsFramebuffer);
    /* The first pass fills a texture of the frame's size, so the viewport follows the frame here
       and the surface only in the second pass. */
    gl.Viewport(0, 0, f->width, f->height);
    gl.UseProgram(rows);
    Bind(rows, "yPlane", 0, player->yTexture);
    Bind(rows, "uvPlane", 1, player->uvTexture);
    gl.Uniform2i(gl.GetUniformLocation(rows, "size"), f->width, f->height);
    gl.Uniform1i(gl.GetUniformLocation(rows, "radius"), e->radius);
    gl.Uniform1fv(gl.GetUniformLocation(rows, "weights"), REFERENCE_KIT_MAX_RADIUS + 1, weights);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
    /* The second pass goes to the framebuffer that was bound when the draw began, which need not
       be number 0. */
    gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)framebuffer);
    gl.Viewport(0, 0, player->surfaceWidth, player->surfaceHeight);
    gl.UseProgram(columns);
    Bind(columns, "rows", 0, player->rowsTexture);
    gl.Uniform2i(gl.GetUniformLocation(columns, "size"), f->width, f->height);
    gl.Uniform1i(gl.GetUniformLocation(columns, "radius"), e->radius);
    gl.Uniform1fv(gl.GetUniformLocation(columns, "weights"), REFERENCE_KIT_MAX_RADIUS + 1,
                  weights);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
  } else {
    /* Reached with mode 2 only, since a loaded effect has mode 1 or 2 and an unloaded one returned
       earlier. One pass is enough, as each pixel depends on its own colour alone. */
    GLuint key = player->programs[2];
    float distance = REFERENCE_KIT_KEY_DISTANCE;
    gl.Viewport(0, 0, player->surfaceWidth, player->surfaceHeight);
    gl.UseProgram(key);
    Bind(key, "yPlane", 0, player->yTexture);
    Bind(key, "uvPlane", 1, player->uvTexture);
    Bind(key, "picture", 2, player->pictureTexture);
    gl.Uniform2i(gl.GetUniformLocation(key, "size"), f->width, f->height);
    gl.Uniform2i(gl.GetUniformLocation(key, "pictureSize"), e->pictureWidth, e->pictureHeight);
    gl.Uniform1fv(gl.GetUniformLocation(key, "keyDistance"), 1, &distance);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
  }
  /* The caller's state as it was. */
  gl.BindVertexArray((GLuint)vertexArray);
  gl.UseProgram((GLuint)program);
  gl.ActiveTexture(GL_TEXTURE0);
  /* Unit 0 gets its texture back before the caller's active unit is selected again; in the other
     order the texture would land on whichever unit the caller had active. */
  gl.BindTexture(GL_TEXTURE_2D, (GLuint)texture);
  gl.ActiveTexture((GLenum)active);
  gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  gl.BindFramebuffer(GL_FRAMEBUFFER, (GLuint)framebuffer);
  return ++player->drawn;
}
KIT_EXPORT effect_kit_effect_manager* effect_kit_player_get_effect_manager(
    effect_kit_player* player, effect_kit_error** error) {
  if (player == NULL) {
    Fail(error, "no player");
    return NULL;
  }
  return &player->manager;
}

/* Matches whole path components and ignores trailing slashes: "/kits/virtual-background/" matches
   "virtual-background", "/kits/my-virtual-background" does not. The test n == m comes first so
   that a bare name is not read one byte before its start. */
static int EndsWith(const char* text, const char* end) {
  size_t n = strlen(text), m = strlen(end);
  while (n > 0 && text[n - 1] == '/') n--;
  return n >= m && memcmp(text + n - m, end, m) == 0 && (n == m || text[n - m - 1] == '/');
}

/* Selects the effect by folder name alone; no file in the folder is read. An unknown folder leaves
   the earlier effect loaded. Radius and picture survive a change of effect, and the returned
   pointer is the same for every load on this manager. */
KIT_EXPORT effect_kit_effect* effect_kit_effect_manager_load_effect(
    effect_kit_effect_manager* manager, const char* folder, effect_kit_error** error) {
  int32_t mode;
  if (manager == NULL || folder == NULL) {
    Fail(error, "no effect folder");
    return NULL;
  }
  mode = EndsWith(folder, "blurred-background") ? 1 : EndsWith(folder, "virtual-background") ? 2 : 0;
  if (mode == 0) {
    Fail(error, "unknown effect folder");
    return NULL;
  }
  manager->effect.mode = mode;
  manager->effect.pictureChanged = 1;
  manager->loaded = 1;
  return &manager->effect;
}
#ifndef REFERENCE_KIT_WITHOUT_SET_EFFECT_SIZE
KIT_EXPORT void effect_kit_effect_manager_set_effect_size(effect_kit_effect_manager* manager,
                                                          int32_t width, int32_t height,
                                                          effect_kit_error** error) {
  if (manager == NULL || width <= 0 || height <= 0) {
    Fail(error, "invalid effect size");
    return;
  }
  manager->width = width;
  manager->height = height;
}
#endif

/* The error manager must stay the first member: libjpeg hands back a pointer to it, and JpegExit
   casts that pointer to the whole structure to reach the jump buffer. */
struct JpegFailure {
  struct jpeg_error_mgr manager;
  jmp_buf back;
};
/* libjpeg requires that this handler does not return, and its default ends the process. The jump
   makes a damaged picture an ordinary failure of ReadJpeg instead. */
static void JpegExit(j_common_ptr info) { longjmp(((struct JpegFailure*)info->err)->back, 1); }
static void JpegQuiet(j_common_ptr info) { (void)info; }

/* A JPEG picture as RGBA, top row first; NULL when it cannot be read. */
static uint8_t* ReadJpeg(const char* path, int32_t* width, int32_t* height) {
  struct jpeg_decompress_struct info;
  struct JpegFailure failure;
  /* Assigned after setjmp and read after a longjmp; without volatile its value would be
     indeterminate there, and the cleanup could free a wrong pointer or leak the pixels. */
  uint8_t* volatile rgba = NULL;
  uint8_t* row = NULL;
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegExit;
  failure.manager.output_message = JpegQuiet;
  /* Every libjpeg error after this point lands here. Before the pixels are allocated rgba is still
     NULL, which free accepts. */
  if (setjmp(failure.back)) {
    jpeg_destroy_decompress(&info);
    fclose(file);
    free(rgba);
    return NULL;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  /* Must come after the header is read, which sets a default, and before decompression starts. The
     four-byte output is what the row offsets and the buffer size below count on. */
  info.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  /* Checked before allocating: the limit caps the buffer at 16384 * 16384 * 4 bytes, 1 GiB. */
  if (info.output_width == 0 || info.output_height == 0 || info.output_width > 16384 ||
      info.output_height > 16384) {
    jpeg_destroy_decompress(&info);
    fclose(file);
    return NULL;
  }
  rgba = (uint8_t*)malloc((size_t)info.output_width * info.output_height * 4);
  if (rgba == NULL) {
    jpeg_destroy_decompress(&info);
    fclose(file);
    return NULL;
  }
  /* libjpeg advances output_scanline itself as rows are delivered, so it serves as both loop
     counter and row index. Each row is decoded straight into its place. */
  while (info.output_scanline < info.output_height) {
    row = rgba + (size_t)info.output_scanline * info.output_width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  *width = (int32_t)info.output_width;
  *height = (int32_t)info.output_height;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  fclose(file);
  return rgba;
}

/* A PNG picture as RGBA, top row first; NULL when it cannot be read. */
static uint8_t* ReadPng(const char* path, int32_t* width, int32_t* height) {
  png_image image;
  uint8_t* rgba;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return NULL;
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return NULL;
  }
  /* Set between reading the header and the pixels: libpng then converts whatever the file holds,
     grey or palette included, to four bytes per pixel, and PNG_IMAGE_SIZE counts with this format. */
  image.format = PNG_FORMAT_RGBA;
  rgba = (uint8_t*)malloc(PNG_IMAGE_SIZE(image));
  /* A stride of 0 asks for tightly packed rows, as the upload expects. If the allocation failed,
     the read is not attempted, and the shared cleanup copes with a NULL buffer. */
  if (rgba == NULL || !png_image_finish_read(&image, NULL, rgba, 0, NULL)) {
    png_image_free(&image);
    free(rgba);
    return NULL;
  }
  *width = (int32_t)image.width;
  *height = (int32_t)image.height;
  return rgba;
}

static void SetBackground(effect_kit_effect* effect, const char* uri, effect_kit_error** error) {
  const char* path;
  size_t n;
  int32_t w = 0, h = 0;
  uint8_t* rgba = NULL;
  if (strncmp(uri, "file://", 7) != 0) {
    Fail(error, "the background is not a file:// URI");
    return;
  }
  path = uri + 7;
  if (strcmp(path, "/") == 0) {
    free(effect->picture); /* the kit's own picture at the next draw */
    effect->picture = NULL;
    effect->pictureChanged = 1;
    return;
  }
  /* The ending of the name picks the decoder, not the contents, and the comparison is
     case-sensitive. A path that matches neither ending leaves rgba NULL and is reported like an
     unreadable file. */
  n = strlen(path);
  if (n > 4 && strcmp(path + n - 4, ".png") == 0)
    rgba = ReadPng(path, &w, &h);
  else if (n > 4 && strcmp(path + n - 4, ".jpg") == 0)
    rgba = ReadJpeg(path, &w, &h);
  if (rgba == NULL) {
    Fail(error, "the background picture cannot be read");
    return;
  }
  /* The old picture is given up only once the new one is decoded, so a failed call keeps the
     current background. The effect now owns the new pixels. */
  free(effect->picture);
  effect->picture = rgba;
  effect->pictureWidth = w;
  effect->pictureHeight = h;
  effect->pictureChanged = 1;
}

KIT_EXPORT void effect_kit_effect_call_js_method(effect_kit_effect* effect, const char* method,
                                                 const char* argument, effect_kit_error** error) {
  if (effect == NULL || method == NULL || argument == NULL) {
    Fail(error, "no effect, method or argument");
    return;
  }
  if (strcmp(method, "setBlurRaduis") == 0) {
    char* end = NULL;
    long radius = strtol(argument, &end, 10);
    /* The whole argument must be a number: "12" passes, while "", "12px", "0" and "33" fail and
       keep the earlier radius. A number too large for long is clamped by strtol and fails the
       range test as well. The method name is matched exactly as spelled above. */
    if (end == argument || *end != '\0' || radius < 1 || radius > REFERENCE_KIT_MAX_RADIUS) {
      Fail(error, "invalid blur radius");
      return;
    }
    effect->radius = (int32_t)radius;
  } else if (strcmp(method, "setBackgroundTexture") == 0) {
    SetBackground(effect, argument, error);
  } else {
    Fail(error, "unknown method");
  }
}

/* Serves both input layouts: v NULL means that u points to interleaved U and V pairs, otherwise
   the two planes are woven together. The caller keeps its buffers, and the result is a new image
   to be released with effect_kit_full_image_release. */
static effect_kit_full_image* CopyPlanes(const effect_kit_image_format* format, const uint8_t* y,
                                         int32_t yStride, const uint8_t* u, int32_t uStride,
                                         const uint8_t* v, int32_t vStride,
                                         effect_kit_error** error) {
  effect_kit_full_image* image;
  int32_t cw, ch, row, x;
  if (format == NULL || y == NULL || u == NULL || format->width <= 0 || format->height <= 0) {
    Fail(error, "invalid image");
    return NULL;
  }
  cw = (format->width + 1) / 2;
  ch = (format->height + 1) / 2;
  /* Strides may exceed the row length but not fall short, or rows would overlap. At width 5, cw is
     3, so interleaved chroma needs a stride of at least 6 and separate planes 3 each. Negative
     strides are refused too. */
  if (yStride < format->width || uStride < (v == NULL ? 2 * cw : cw) || (v != NULL && vStride < cw)) {
    Fail(error, "invalid image strides");
    return NULL;
  }
  image = NewImage(format->width, format->height);
  if (image == NULL) {
    Fail(error, "out of memory");
    return NULL;
  }
  /* Every row the format promises: an odd height's last chroma row too. */
  for (row = 0; row < format->height; row++)
    memcpy(image->y + (size_t)row * format->width, y + (size_t)row * yStride,
           (size_t)format->width);
  for (row = 0; row < ch; row++) {
    uint8_t* out = image->uv + (size_t)row * 2 * cw;
    if (v == NULL) {
      memcpy(out, u + (size_t)row * uStride, (size_t)2 * cw);
    } else {
      for (x = 0; x < cw; x++) {
        out[2 * x] = u[(size_t)row * uStride + x];
        out[2 * x + 1] = v[(size_t)row * vStride + x];
      }
    }
  }
  return image;
}

KIT_EXPORT effect_kit_full_image* effect_kit_full_image_from_yuv_i420_img(
    const effect_kit_image_format* format, const uint8_t* y, int32_t yStride, const uint8_t* u,
    int32_t uStride, const uint8_t* v, int32_t vStride, effect_kit_error** error) {
  /* Stopped here because CopyPlanes would take a missing V plane as a sign of NV12 and read the U
     plane as interleaved pairs. */
  if (v == NULL) {
    Fail(error, "invalid image");
    return NULL;
  }
  return CopyPlanes(format, y, yStride, u, uStride, v, vStride, error);
}
KIT_EXPORT effect_kit_full_image* effect_kit_full_image_from_yuv_nv12_img(
    const effect_kit_image_format* format, const uint8_t* y, int32_t yStride, const uint8_t* uv,
    int32_t uvStride, effect_kit_error** error) {
  return CopyPlanes(format, y, yStride, uv, uvStride, NULL, 0, error);
}
KIT_EXPORT int32_t effect_kit_full_image_get_format(effect_kit_full_image* image,
                                                    effect_kit_error** error) {
  if (image == NULL) return Fail(error, "no image") - 1;
  return 2; /* NV12, the layout kept */
}
KIT_EXPORT void effect_kit_full_image_release(effect_kit_full_image* image,
                                              effect_kit_error** error) {
  (void)error;
  ReleaseImage(image);
}

#ifdef REFERENCE_KIT_FAULTS
struct LogRecord {
  int32_t level;
  const char* message;
};
static void* LogThread(void* argument) {
  struct LogRecord* r = (struct LogRecord*)argument;
  Log(r->level, r->message);
  return NULL;
}
static void LogFromThread(int32_t level, const char* message) {
  /* The record may live on this stack because the thread is joined before returning. The caller
     thus sees the message delivered, yet the callback runs on another thread. If no thread can be
     created, nothing is logged. */
  struct LogRecord r = {level, message};
  pthread_t thread;
  if (pthread_create(&thread, NULL, LogThread, &r) == 0) pthread_join(thread, NULL);
}
/* Returns the live state, not a copy: values stored through the pointer take effect at the next
   draw or version query. The log function is filled in here, so it is NULL until the first call. */
KIT_EXPORT reference_effect_kit_fault_state* reference_effect_kit_faults(void) {
  g_faults.logFromThread = LogFromThread;
  return &g_faults;
}
#endif
