/* A small effect kit for the tests: it draws each pushed NV12 frame with
 * its colours inverted, and lets the tests inject failures, versions and
 * draws that miss (fakeeffectkit.h). Built twice: once whole, once without
 * effect_kit_effect_manager_set_effect_size. */
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jex/zelkaclient/devices/zelkacameraeffectkit.h"
#include "tests/zelkaclient/fakeeffectkit.h"

#define KIT_EXPORT __attribute__((visibility("default")))

struct effect_kit_error {
  char message[160];
};
struct effect_kit_utility {
  int unused;
};
struct effect_kit_player {
  effect_kit_effect_manager* manager;
};
struct effect_kit_effect_manager {
  effect_kit_effect* effect;
};
struct effect_kit_effect {
  int unused;
};
struct effect_kit_full_image {
  int32_t width, height;
  uint8_t* y;  /* width x height */
  uint8_t* uv; /* 2 x ((width + 1) / 2) x ((height + 1) / 2) */
};

static fake_effect_kit_state g_state = {.version = 3700000, .logLevel = -1};
static effect_kit_log_callback g_log;
static effect_kit_full_image* g_frame; /* the last pushed, owned here */
static uint8_t* g_rgba;
static size_t g_rgbaSize;

/* OpenGL 1.1 has no pointer types of its own in the headers. */
typedef void (*KitGetIntegerv)(GLenum, GLint*);
typedef void (*KitBindTexture)(GLenum, GLuint);
typedef void (*KitTexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                                 const void*);
typedef void (*KitPixelStorei)(GLenum, GLint);

static KitGetIntegerv p_glGetIntegerv;
static PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC p_glGetFramebufferAttachmentParameteriv;
static KitBindTexture p_glBindTexture;
static KitTexSubImage2D p_glTexSubImage2D;
static KitPixelStorei p_glPixelStorei;

/* True (error stored) when the test named this entry. */
static int Fails(const char* entry, effect_kit_error** error) {
  if (strcmp(g_state.fail, entry) != 0) return 0;
  if (error != NULL) {
    *error = (effect_kit_error*)calloc(1, sizeof **error);
    if (*error != NULL) {
      g_state.liveObjects++;
      snprintf((*error)->message, sizeof (*error)->message, "injected failure of %s", entry);
    }
  }
  return 1;
}

static void* Made(void* object) {
  if (object != NULL) g_state.liveObjects++;
  return object;
}

static void Freed(void* object) {
  if (object != NULL) g_state.liveObjects--;
  free(object);
}

KIT_EXPORT fake_effect_kit_state* fake_effect_kit_get_state(void) { return &g_state; }

struct LogRecord {
  int32_t level;
  const char* domain;
  const char* message;
};

static void* LogThread(void* argument) {
  struct LogRecord* r = (struct LogRecord*)argument;
  if (g_log != NULL) g_log(r->level, r->domain, r->message);
  return NULL;
}

KIT_EXPORT void fake_effect_kit_log_from_thread(int32_t level, const char* domain,
                                                const char* message) {
  struct LogRecord r = {level, domain, message};
  pthread_t thread;
  if (pthread_create(&thread, NULL, LogThread, &r) == 0) pthread_join(thread, NULL);
}

KIT_EXPORT void effect_kit_error_destroy(effect_kit_error* error) { Freed(error); }
KIT_EXPORT const char* effect_kit_error_get_message(effect_kit_error* error) {
  return error->message;
}
KIT_EXPORT int32_t effect_kit_error_get_type(effect_kit_error* error) {
  (void)error;
  return 1;
}

KIT_EXPORT effect_kit_utility* effect_kit_utility_manager_init(const char* const* folders,
                                                               effect_kit_error** error) {
  if (Fails("utility_manager_init", error)) return NULL;
  snprintf(g_state.resourceFolder, sizeof g_state.resourceFolder, "%s",
           folders != NULL && folders[0] != NULL && folders[1] == NULL ? folders[0] : "?");
  return (effect_kit_utility*)Made(calloc(1, sizeof(effect_kit_utility)));
}
KIT_EXPORT void effect_kit_utility_manager_release(effect_kit_utility* utility,
                                                   effect_kit_error** error) {
  g_log = NULL;
  Freed(utility);
  Fails("utility_manager_release", error);
}
KIT_EXPORT void effect_kit_utility_manager_set_log_level(effect_kit_utility* utility,
                                                         int32_t level, effect_kit_error** error) {
  (void)utility;
  if (Fails("set_log_level", error)) return;
  g_state.logLevel = level;
}
KIT_EXPORT void effect_kit_utility_manager_set_log_record_callback(
    effect_kit_utility* utility, effect_kit_log_callback callback, int32_t argument1,
    int32_t argument2, effect_kit_error** error) {
  (void)utility;
  if (Fails("set_log_record_callback", error)) return;
  g_log = callback;
  g_state.logArguments[0] = argument1;
  g_state.logArguments[1] = argument2;
}
KIT_EXPORT const char* effect_kit_get_version_string(void) { return "test kit"; }
KIT_EXPORT int32_t effect_kit_get_version_int(void) { return g_state.version; }

KIT_EXPORT effect_kit_player* effect_kit_player_create(
    const effect_kit_player_configuration* configuration, effect_kit_error** error) {
  if (Fails("player_create", error)) return NULL;
  g_state.configuration[0] = configuration->width;
  g_state.configuration[1] = configuration->height;
  g_state.configuration[2] = configuration->value1;
  g_state.configuration[3] = configuration->value2;
  g_state.flags[0] = configuration->flag1;
  g_state.flags[1] = configuration->flag2;
  effect_kit_player* player = (effect_kit_player*)Made(calloc(1, sizeof *player));
  if (player != NULL) player->manager = (effect_kit_effect_manager*)Made(calloc(1, sizeof *player->manager));
  return player;
}
KIT_EXPORT void effect_kit_player_destroy(effect_kit_player* player, effect_kit_error** error) {
  if (player != NULL) {
    if (player->manager != NULL) Freed(player->manager->effect);
    Freed(player->manager);
  }
  Freed(player);
  if (g_frame != NULL) {
    free(g_frame->y);
    free(g_frame->uv);
    Freed(g_frame);
    g_frame = NULL;
  }
  free(g_rgba);
  g_rgba = NULL;
  g_rgbaSize = 0;
  Fails("player_destroy", error);
}
KIT_EXPORT void effect_kit_player_load_gl_functions(effect_kit_gl_loader loader,
                                                    effect_kit_error** error) {
  if (Fails("load_gl_functions", error)) return;
  p_glGetIntegerv = (KitGetIntegerv)loader("glGetIntegerv");
  p_glGetFramebufferAttachmentParameteriv = (PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC)loader(
      "glGetFramebufferAttachmentParameteriv");
  p_glBindTexture = (KitBindTexture)loader("glBindTexture");
  p_glTexSubImage2D = (KitTexSubImage2D)loader("glTexSubImage2D");
  p_glPixelStorei = (KitPixelStorei)loader("glPixelStorei");
  g_state.glLoaded = p_glGetIntegerv && p_glGetFramebufferAttachmentParameteriv &&
                     p_glBindTexture && p_glTexSubImage2D && p_glPixelStorei;
}
KIT_EXPORT void effect_kit_player_surface_created(effect_kit_player* player, int32_t width,
                                                  int32_t height, effect_kit_error** error) {
  (void)player;
  if (Fails("surface_created", error)) return;
  g_state.surfaceWidth = width;
  g_state.surfaceHeight = height;
}
KIT_EXPORT void effect_kit_player_surface_changed(effect_kit_player* player, int32_t width,
                                                  int32_t height, effect_kit_error** error) {
  (void)player;
  if (Fails("surface_changed", error)) return;
  g_state.surfaceWidth = width;
  g_state.surfaceHeight = height;
  g_state.surfaceChanges++;
}
KIT_EXPORT void effect_kit_player_surface_destroyed(effect_kit_player* player,
                                                    effect_kit_error** error) {
  (void)player;
  if (Fails("surface_destroyed", error)) return;
  g_state.surfaceWidth = g_state.surfaceHeight = 0;
}
KIT_EXPORT void effect_kit_player_push_frame(effect_kit_player* player,
                                             effect_kit_full_image* image,
                                             effect_kit_error** error) {
  (void)player;
  if (Fails("push_frame", error)) return;
  /* Kept: the caller releases its image after the push. */
  effect_kit_full_image* copy = (effect_kit_full_image*)calloc(1, sizeof *copy);
  size_t cw = (size_t)(image->width + 1) / 2, ch = (size_t)(image->height + 1) / 2;
  if (copy == NULL) return;
  copy->width = image->width;
  copy->height = image->height;
  copy->y = (uint8_t*)malloc((size_t)image->width * image->height);
  copy->uv = (uint8_t*)malloc(2 * cw * ch);
  if (copy->y == NULL || copy->uv == NULL) {
    free(copy->y);
    free(copy->uv);
    free(copy);
    return;
  }
  memcpy(copy->y, image->y, (size_t)image->width * image->height);
  memcpy(copy->uv, image->uv, 2 * cw * ch);
  if (g_frame != NULL) {
    free(g_frame->y);
    free(g_frame->uv);
    Freed(g_frame);
  }
  g_frame = (effect_kit_full_image*)Made(copy);
  g_state.framesPushed++;
}

static uint8_t Clamp(int v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

KIT_EXPORT int64_t effect_kit_player_draw(effect_kit_player* player, effect_kit_error** error) {
  GLint framebuffer = 0, texture = 0, previous = 0;
  int32_t w, h, x, row;
  size_t need;
  (void)player;
  g_state.drawCalls++;
  if (Fails("draw", error)) return -1;
  /* The tests change the misses while the effect's thread draws. */
  for (;;) {
    int32_t misses = __atomic_load_n(&g_state.drawMisses, __ATOMIC_SEQ_CST);
    if (misses == 0) break;
    if (misses < 0) return -1;
    if (__atomic_compare_exchange_n(&g_state.drawMisses, &misses, misses - 1, 0, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
      return -1;
  }
  if (g_frame == NULL || !g_state.glLoaded) return -1;
  w = g_frame->width;
  h = g_frame->height;
  need = (size_t)w * h * 4;
  if (need > g_rgbaSize) {
    free(g_rgba);
    g_rgba = (uint8_t*)malloc(need);
    g_rgbaSize = g_rgba != NULL ? need : 0;
    if (g_rgba == NULL) return -1;
  }
  /* BT.601 limited range to RGB, inverted, the top row last. */
  for (row = 0; row < h; row++) {
    const uint8_t* ys = g_frame->y + (size_t)row * w;
    const uint8_t* uvs = g_frame->uv + (size_t)(row / 2) * 2 * ((w + 1) / 2);
    uint8_t* out = g_rgba + (size_t)(h - 1 - row) * w * 4;
    for (x = 0; x < w; x++) {
      int c = 298 * (ys[x] - 16), d = uvs[2 * (x / 2)] - 128, e = uvs[2 * (x / 2) + 1] - 128;
      out[4 * x + 0] = (uint8_t)(255 - Clamp((c + 409 * e + 128) >> 8));
      out[4 * x + 1] = (uint8_t)(255 - Clamp((c - 100 * d - 208 * e + 128) >> 8));
      out[4 * x + 2] = (uint8_t)(255 - Clamp((c + 516 * d + 128) >> 8));
      out[4 * x + 3] = 255;
    }
  }
  p_glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  if (framebuffer == 0) return -1;
  p_glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  p_glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_rgba);
  p_glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
  return ++g_state.framesDrawn;
}
KIT_EXPORT effect_kit_effect_manager* effect_kit_player_get_effect_manager(
    effect_kit_player* player, effect_kit_error** error) {
  if (Fails("get_effect_manager", error)) return NULL;
  return player->manager;
}

KIT_EXPORT effect_kit_effect* effect_kit_effect_manager_load_effect(
    effect_kit_effect_manager* manager, const char* folder, effect_kit_error** error) {
  if (Fails("load_effect", error)) return NULL;
  snprintf(g_state.loadedEffect, sizeof g_state.loadedEffect, "%s", folder);
  if (manager->effect == NULL)
    manager->effect = (effect_kit_effect*)Made(calloc(1, sizeof *manager->effect));
  return manager->effect;
}
#ifndef FAKE_EFFECT_KIT_WITHOUT_SET_EFFECT_SIZE
KIT_EXPORT void effect_kit_effect_manager_set_effect_size(effect_kit_effect_manager* manager,
                                                          int32_t width, int32_t height,
                                                          effect_kit_error** error) {
  (void)manager;
  (void)width;
  (void)height;
  if (Fails("set_effect_size", error)) return;
  g_state.effectSizeChanges++;
}
#endif
KIT_EXPORT void effect_kit_effect_call_js_method(effect_kit_effect* effect, const char* method,
                                                 const char* argument, effect_kit_error** error) {
  (void)effect;
  if (Fails(method, error)) return;
  snprintf(g_state.lastMethod, sizeof g_state.lastMethod, "%s", method);
  snprintf(g_state.lastArgument, sizeof g_state.lastArgument, "%s", argument);
}

KIT_EXPORT effect_kit_full_image* effect_kit_full_image_from_yuv_i420_img(
    const effect_kit_image_format* format, const uint8_t* y, int32_t yStride, const uint8_t* u,
    int32_t uStride, const uint8_t* v, int32_t vStride, effect_kit_error** error) {
  (void)format, (void)y, (void)yStride, (void)u, (void)uStride, (void)v, (void)vStride;
  Fails("from_yuv_i420_img", error);
  return NULL; /* never called by the library */
}
KIT_EXPORT effect_kit_full_image* effect_kit_full_image_from_yuv_nv12_img(
    const effect_kit_image_format* format, const uint8_t* y, int32_t yStride, const uint8_t* uv,
    int32_t uvStride, effect_kit_error** error) {
  effect_kit_full_image* image;
  int32_t cw = (format->width + 1) / 2, ch = (format->height + 1) / 2, row;
  if (Fails("from_yuv_nv12_img", error)) return NULL;
  if (format->width <= 0 || format->height <= 0 || yStride < format->width ||
      uvStride < 2 * cw || format->reserved[0] != 0 || format->reserved[1] != 0 ||
      format->reserved[2] != 0)
    return NULL;
  image = (effect_kit_full_image*)calloc(1, sizeof *image);
  if (image == NULL) return NULL;
  image->width = format->width;
  image->height = format->height;
  image->y = (uint8_t*)malloc((size_t)format->width * format->height);
  image->uv = (uint8_t*)malloc((size_t)2 * cw * ch);
  if (image->y == NULL || image->uv == NULL) {
    free(image->y);
    free(image->uv);
    free(image);
    return NULL;
  }
  /* Reads every row the format promises: an odd height's last chroma row
   * included. */
  for (row = 0; row < format->height; row++)
    memcpy(image->y + (size_t)row * format->width, y + (size_t)row * yStride, (size_t)format->width);
  for (row = 0; row < ch; row++)
    memcpy(image->uv + (size_t)row * 2 * cw, uv + (size_t)row * uvStride, (size_t)2 * cw);
  return (effect_kit_full_image*)Made(image);
}
KIT_EXPORT int32_t effect_kit_full_image_get_format(effect_kit_full_image* image,
                                                    effect_kit_error** error) {
  (void)image;
  (void)error;
  return 2;
}
KIT_EXPORT void effect_kit_full_image_release(effect_kit_full_image* image,
                                              effect_kit_error** error) {
  if (image != NULL) {
    free(image->y);
    free(image->uv);
  }
  Freed(image);
  Fails("full_image_release", error);
}
