/* The effect kit's interface: what a shared library must export for the
 * camera background effect to run its effects. C99; a kit includes this
 * header and nothing else of the library.
 *
 * Loading. The library loads the kit only from the absolute path of the
 * setting (ZelkaCameraEffectWrapperSetKitPath, or the environment variable
 * ZELKA_CAMERAEFFECT_KIT of a process that is not set-user-id), never
 * through the library search path. The file and every folder above it must
 * belong to root or to the process's user and must not be writable by
 * others (a folder with the sticky bit excepted). Every entry point below
 * is bound by its name when the effect starts; a kit that lacks one is not
 * used.
 *
 * Errors. A call that can fail takes the address of a null error handle
 * last; the kit stores a new error there on failure (the caller reads its
 * message and frees it with effect_kit_error_destroy) and leaves it null on
 * success.
 *
 * Threads and OpenGL. The player is created and destroyed on the thread
 * that starts and stops the effect. Everything from
 * effect_kit_player_load_gl_functions to effect_kit_player_surface_destroyed
 * runs on the effect's own thread with its OpenGL context (4.3 or newer)
 * current. effect_kit_player_draw draws the last pushed frame into the
 * framebuffer bound at the call, over the whole surface size announced
 * last, the picture's top row at the top (OpenGL's convention: the
 * texture's last row). The log callback may be called from any thread.
 *
 * Script calls. effect_kit_effect_call_js_method is called with the
 * methods "setBlurRaduis" (the blur intensity 3 to 8 as decimal text) and
 * "setBackgroundTexture" (a "file://" URI of a ".png" or ".jpg" picture;
 * "file:///" alone for the effect's own picture). */
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECTKIT_H
#define JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECTKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The oldest kit version the library runs: 0.37.0 as
 * major x 10^8 + minor x 10^5 + patch. */
#define EFFECT_KIT_MIN_VERSION 3700000

typedef struct effect_kit_error effect_kit_error;
typedef struct effect_kit_utility effect_kit_utility;
typedef struct effect_kit_player effect_kit_player;
typedef struct effect_kit_effect_manager effect_kit_effect_manager;
typedef struct effect_kit_effect effect_kit_effect;
typedef struct effect_kit_full_image effect_kit_full_image;

/* Kit log levels: 0 debug, 1 info, 2 warning, 3 error. */
typedef void (*effect_kit_log_callback)(int32_t level, const char* domain, const char* message);
/* The OpenGL entry point of a name (eglGetProcAddress). */
typedef void* (*effect_kit_gl_loader)(const char* name);

typedef struct effect_kit_player_configuration {
  int32_t width;
  int32_t height;
  int32_t value1; /* 1 */
  int32_t value2; /* 2 */
  uint8_t flag1;  /* 0 */
  uint8_t flag2;  /* 0 */
} effect_kit_player_configuration;

typedef struct effect_kit_image_format {
  int32_t width;
  int32_t height;
  int32_t reserved[3]; /* 0 */
} effect_kit_image_format;

/* Errors (bound first). */
void effect_kit_error_destroy(effect_kit_error* error);
const char* effect_kit_error_get_message(effect_kit_error* error);
int32_t effect_kit_error_get_type(effect_kit_error* error);

/* Utility: folders is a list of resource folders ended by a null entry. */
effect_kit_utility* effect_kit_utility_manager_init(const char* const* folders,
                                                    effect_kit_error** error);
void effect_kit_utility_manager_release(effect_kit_utility* utility, effect_kit_error** error);
void effect_kit_utility_manager_set_log_level(effect_kit_utility* utility, int32_t level,
                                              effect_kit_error** error);
void effect_kit_utility_manager_set_log_record_callback(effect_kit_utility* utility,
                                                        effect_kit_log_callback callback,
                                                        int32_t argument1, int32_t argument2,
                                                        effect_kit_error** error);
const char* effect_kit_get_version_string(void);
int32_t effect_kit_get_version_int(void);

/* Effect player. draw answers the number of the frame drawn, or -1 while
 * nothing could be drawn yet (the caller draws again). */
effect_kit_player* effect_kit_player_create(const effect_kit_player_configuration* configuration,
                                            effect_kit_error** error);
void effect_kit_player_destroy(effect_kit_player* player, effect_kit_error** error);
void effect_kit_player_load_gl_functions(effect_kit_gl_loader loader, effect_kit_error** error);
void effect_kit_player_surface_created(effect_kit_player* player, int32_t width, int32_t height,
                                       effect_kit_error** error);
void effect_kit_player_surface_changed(effect_kit_player* player, int32_t width, int32_t height,
                                       effect_kit_error** error);
void effect_kit_player_surface_destroyed(effect_kit_player* player, effect_kit_error** error);
void effect_kit_player_push_frame(effect_kit_player* player, effect_kit_full_image* image,
                                  effect_kit_error** error);
int64_t effect_kit_player_draw(effect_kit_player* player, effect_kit_error** error);
effect_kit_effect_manager* effect_kit_player_get_effect_manager(effect_kit_player* player,
                                                                effect_kit_error** error);

/* Effect manager. */
effect_kit_effect* effect_kit_effect_manager_load_effect(effect_kit_effect_manager* manager,
                                                         const char* folder,
                                                         effect_kit_error** error);
void effect_kit_effect_manager_set_effect_size(effect_kit_effect_manager* manager, int32_t width,
                                               int32_t height, effect_kit_error** error);
void effect_kit_effect_call_js_method(effect_kit_effect* effect, const char* method,
                                      const char* argument, effect_kit_error** error);

/* Images: the kit copies the planes it is given; strides in bytes. */
effect_kit_full_image* effect_kit_full_image_from_yuv_i420_img(
    const effect_kit_image_format* format, const uint8_t* y, int32_t yStride, const uint8_t* u,
    int32_t uStride, const uint8_t* v, int32_t vStride, effect_kit_error** error);
effect_kit_full_image* effect_kit_full_image_from_yuv_nv12_img(
    const effect_kit_image_format* format, const uint8_t* y, int32_t yStride, const uint8_t* uv,
    int32_t uvStride, effect_kit_error** error);
int32_t effect_kit_full_image_get_format(effect_kit_full_image* image, effect_kit_error** error);
void effect_kit_full_image_release(effect_kit_full_image* image, effect_kit_error** error);

#ifdef __cplusplus
}
#endif

#endif
