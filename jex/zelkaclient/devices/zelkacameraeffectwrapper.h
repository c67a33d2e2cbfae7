// The camera background effect's image engine: the checks the effect runs
// on the folders and pictures the application names, and the effect
// itself, in one of two engines.
//
// The effect kit. When the kit setting names a shared library
// (ZelkaCameraEffectWrapperSetKitPath; zelkacameraeffectkit.h is its
// interface), the engine loads it when the effect starts and binds its 25
// entry points; the kit then draws on the effect's OpenGL context (4.3 or
// newer) into the engine's RGBA output texture, which the converter
// (zelkacameraeffectconverter.h) turns back into I420. A kit that is not
// there, is not the setting's safe file, or lacks an entry point fails the
// load with its reason logged.
//
// The library's own blur, used when no kit is configured (or the
// configured one cannot be loaded): every plane goes through a box filter
// of radius r three times horizontally and three times vertically
// (together close to a Gaussian of sigma about r), edges repeating their
// last sample, each pass rounding to nearest. The luma radius is the blur
// intensity (3 to 8), the chroma radius half of it rounded up. There is no
// person mask: separating a person from the room needs a segmentation
// model, which this engine does not have, so the whole frame is blurred
// and the virtual background cannot be loaded (its load fails with a
// logged reason).
//
// Threads. The engine has no lock. The camera effect creates and destroys
// it (and its player) on the thread that starts and stops the effect; the
// effect's own thread binds the OpenGL context, loads the effect, sets the
// intensity or picture and draws. The kit's log records may come from any
// thread.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECTWRAPPER_H
#define JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECTWRAPPER_H

#include "jex/os/jexallocator.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/zelkaclient/devices/zelkacameraeffectkit.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"

#define ZELKA_CAMERAEFFECT_MIN_BLUR_INTENSITY 3u
#define ZELKA_CAMERAEFFECT_MAX_BLUR_INTENSITY 8u

// One I420 picture in memory: three planes in one block, each row of a
// plane starting a multiple of 8 bytes after the previous one.
struct ZelkaCameraEffectBuffer {
  uint8_t* data;
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  JexSizeT size;
  uint32_t strideY;
  uint32_t strideU;
  uint32_t strideV;
};

// Which effect the engine runs.
#define ZELKA_CAMERAEFFECTWRAPPER_EFFECT_None 0
#define ZELKA_CAMERAEFFECTWRAPPER_EFFECT_Blur 1

// The kit's entry points, in binding order.
struct ZelkaCameraEffectKitErrorOps {
  void (*destroy)(effect_kit_error*);
  const char* (*getMessage)(effect_kit_error*);
  int32_t (*getType)(effect_kit_error*);
};
struct ZelkaCameraEffectKitUtilityOps {
  effect_kit_utility* (*init)(const char* const*, effect_kit_error**);
  void (*release)(effect_kit_utility*, effect_kit_error**);
  void (*setLogLevel)(effect_kit_utility*, int32_t, effect_kit_error**);
  void (*setLogRecordCallback)(effect_kit_utility*, effect_kit_log_callback, int32_t, int32_t,
                               effect_kit_error**);
  const char* (*getVersionString)(void);
  int32_t (*getVersionInt)(void);
};
struct ZelkaCameraEffectKitPlayerOps {
  effect_kit_player* (*create)(const effect_kit_player_configuration*, effect_kit_error**);
  void (*destroy)(effect_kit_player*, effect_kit_error**);
  void (*loadGlFunctions)(effect_kit_gl_loader, effect_kit_error**);
  void (*surfaceCreated)(effect_kit_player*, int32_t, int32_t, effect_kit_error**);
  void (*surfaceChanged)(effect_kit_player*, int32_t, int32_t, effect_kit_error**);
  void (*surfaceDestroyed)(effect_kit_player*, effect_kit_error**);
  void (*pushFrame)(effect_kit_player*, effect_kit_full_image*, effect_kit_error**);
  int64_t (*draw)(effect_kit_player*, effect_kit_error**);
  effect_kit_effect_manager* (*getEffectManager)(effect_kit_player*, effect_kit_error**);
};
struct ZelkaCameraEffectKitManagerOps {
  effect_kit_effect* (*loadEffect)(effect_kit_effect_manager*, const char*, effect_kit_error**);
  void (*setEffectSize)(effect_kit_effect_manager*, int32_t, int32_t, effect_kit_error**);
  void (*callJsMethod)(effect_kit_effect*, const char*, const char*, effect_kit_error**);
};
struct ZelkaCameraEffectKitImageOps {
  effect_kit_full_image* (*fromI420)(const effect_kit_image_format*, const uint8_t*, int32_t,
                                     const uint8_t*, int32_t, const uint8_t*, int32_t,
                                     effect_kit_error**);
  effect_kit_full_image* (*fromNv12)(const effect_kit_image_format*, const uint8_t*, int32_t,
                                     const uint8_t*, int32_t, effect_kit_error**);
  int32_t (*getFormat)(effect_kit_full_image*, effect_kit_error**);
  void (*release)(effect_kit_full_image*, effect_kit_error**);
};

struct ZelkaCameraEffectWrapper {
  JexAllocator* allocator;
  // The kit; null for the library's own blur.
  void* library;
  ZelkaCameraEffectKitErrorOps errorOps;
  ZelkaCameraEffectKitUtilityOps utilityOps;
  ZelkaCameraEffectKitPlayerOps playerOps;
  ZelkaCameraEffectKitManagerOps managerOps;
  ZelkaCameraEffectKitImageOps imageOps;
  effect_kit_utility* utility;
  effect_kit_player* player;
  effect_kit_effect_manager* effectManager;
  effect_kit_effect* kitEffect;
  JexOpenGlContext* context;  // the surface's, while it exists
  uint32_t framebuffer;       // made with the surface
  uint32_t outputTexture;     // 0 while none exists
  // The library's own blur.
  bool playerCreated;
  int32_t effect;           // none until an effect is loaded
  uint32_t blurIntensity;   // 3 to 8
  uint32_t lastWidth;       // of the last frame drawn; 0 before the first
  uint32_t lastHeight;
  uint8_t* scratch;         // two planes of the largest size seen, then the column sums
  JexSizeT scratchSize;
};

// ---- Checks on the application's configuration (any thread).
// True when the file opens for reading; "File %s could not be read" at INFO
// otherwise.
bool ZelkaCameraEffectWrapperIsFileExists(const JexString* path);
// True when the path ends in ".png" or ".jpg" (case matters).
bool ZelkaCameraEffectWrapperIsImageFormatSupported(const JexString* path);
// True when the resource folder holds "frx/frx.js".
bool ZelkaCameraEffectWrapperVerifyResources(const JexString* folder);
// True when the folder (one trailing separator allowed) ends in folderName,
// holds "config.js", and its "version" file yields at least one byte in one
// read of at most 8 (logged as the effect's version).
bool ZelkaCameraEffectWrapperVerifyEffect(const JexString* folder, const char* folderName);

// ---- The kit setting (any thread).
// The kit's shared library by absolute path; null or "" forgets it. False
// (logged, setting unchanged) for a relative path or one of 4096 bytes or
// more. Without a setting, the environment variable ZELKA_CAMERAEFFECT_KIT
// of a process that is not set-user-id is read at each start.
bool ZelkaCameraEffectWrapperSetKitPath(const char* path);
// True when a kit is configured, by the setting or the environment.
bool ZelkaCameraEffectWrapperIsKitConfigured(void);

// ---- The engine.
// With a kit configured, the kit loaded and bound, or null when it cannot
// be: a path that is not a regular file safe from other users, a library
// that does not load, or a missing entry point (the library freed; the
// reason logged). Without one, the library's own blur (null only when
// memory is short).
ZelkaCameraEffectWrapper* ZelkaCameraEffectWrapperCreate(JexAllocator* allocator);
// The library's own blur, whatever the setting says.
ZelkaCameraEffectWrapper* ZelkaCameraEffectWrapperCreateBuiltIn(JexAllocator* allocator);
void ZelkaCameraEffectWrapperDestroy(ZelkaCameraEffectWrapper* w);
// True for a kit engine (which needs an OpenGL context and the converter).
bool ZelkaCameraEffectWrapperIsKit(const ZelkaCameraEffectWrapper* w);
// The kit's version must be 0.37.0 (3700000) or newer; the library's own
// blur always passes.
bool ZelkaCameraEffectWrapperVerifyVersion(ZelkaCameraEffectWrapper* w);
// True for OpenGL 4.3 or newer; logged otherwise.
bool ZelkaCameraEffectWrapperVerifyOpenGLContextVersion(uint32_t major, uint32_t minor);
// Starts the kit with the resource folder (or prepares the own blur for
// frames of up to width x height; more are taken later as they come);
// false (logged, nothing left) on failure.
bool ZelkaCameraEffectWrapperCreateEffectPlayer(ZelkaCameraEffectWrapper* w,
                                                const JexString* resources, uint32_t width,
                                                uint32_t height);
void ZelkaCameraEffectWrapperDestroyEffectPlayer(ZelkaCameraEffectWrapper* w);
// Kit only, effect thread: makes ctx current, binds the kit to it and
// creates the width x height surface. False (logged) on failure.
bool ZelkaCameraEffectWrapperContextCreated(ZelkaCameraEffectWrapper* w, JexOpenGlContext* ctx,
                                            uint32_t width, uint32_t height);
// Kit only: deletes the engine's GL objects and ends the surface.
void ZelkaCameraEffectWrapperContextDestroyed(ZelkaCameraEffectWrapper* w);
// Loads the effect of the folder. The own blur: "blurred-background" only;
// any other folder, the virtual background included, is refused (logged).
bool ZelkaCameraEffectWrapperEnableBackgroundEffect(ZelkaCameraEffectWrapper* w,
                                                    const JexString* folder);
// False (logged) outside 3 to 8, the intensity kept.
bool ZelkaCameraEffectWrapperSetBlurIntensity(ZelkaCameraEffectWrapper* w, uint32_t intensity);
// Kit only: the picture ("" for the effect's own) as a "file://" URI.
// False (logged) for a path over 255 characters or a failed kit call.
bool ZelkaCameraEffectWrapperSetTexture(ZelkaCameraEffectWrapper* w, const JexString* picture);
// The system level (1 ERROR to 4 DEBUG) to the kit; false for any other.
bool ZelkaCameraEffectWrapperSetLogLevel(ZelkaCameraEffectWrapper* w, int32_t level);
// The kit: pushes an I420 frame and draws the kit's output into the output
// texture (out unused); a kit that draws nothing for 100 ms fails the
// frame. The own blur: runs the loaded effect into out, which holds a
// picture of the frame's size. False (logged) for another format, a frame
// of no pixels, no effect loaded, memory that cannot be had, or a kit
// failure.
bool ZelkaCameraEffectWrapperDraw(ZelkaCameraEffectWrapper* w, const JexVideoFrame* frame,
                                  ZelkaCameraEffectBuffer* out);
// The kit's output texture (0 before the first draw).
uint32_t ZelkaCameraEffectWrapperGetTexture(const ZelkaCameraEffectWrapper* w);
// The receiver of the kit's log records (any thread): kit levels 0 to 3 as
// DEBUG, INFO, WARNING, ERROR; other levels dropped.
void ZelkaCameraEffectWrapperOnKitLog(int32_t level, const char* domain, const char* message);

// The kit's side of the engine (zelkacameraeffectwrapperposix.cpp).
ZelkaCameraEffectWrapper* ZelkaCameraEffectWrapperLoadKit_(ZelkaCameraEffectWrapper* w);
void ZelkaCameraEffectWrapperUnloadKit_(ZelkaCameraEffectWrapper* w);
bool ZelkaCameraEffectWrapperKitCreateEffectPlayer_(ZelkaCameraEffectWrapper* w,
                                                    const JexString* resources, uint32_t width,
                                                    uint32_t height);
void ZelkaCameraEffectWrapperKitDestroyEffectPlayer_(ZelkaCameraEffectWrapper* w);
bool ZelkaCameraEffectWrapperKitEnableBackgroundEffect_(ZelkaCameraEffectWrapper* w,
                                                        const JexString* folder);
bool ZelkaCameraEffectWrapperKitSetBlurIntensity_(ZelkaCameraEffectWrapper* w,
                                                  uint32_t intensity);
bool ZelkaCameraEffectWrapperKitDraw_(ZelkaCameraEffectWrapper* w, const JexVideoFrame* frame);
// The configured kit path into out (PATH_MAX bytes); false when none.
bool ZelkaCameraEffectWrapperGetKitPath_(char* out, JexSizeT size);

// The blur of one 8-bit plane, src to dst (may be the same block), with
// scratch of at least 2 x width x height bytes plus 4 x width bytes.
// Exposed for the tests and the benchmark.
void ZelkaCameraEffectBlurPlane_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                 JexSizeT dstPitch, uint32_t width, uint32_t height,
                                 uint32_t radius, uint8_t* scratch);
// Scratch bytes ZelkaCameraEffectBlurPlane_ needs for a plane; 0 when the
// size does not fit in memory.
JexSizeT ZelkaCameraEffectBlurScratchSize_(uint32_t width, uint32_t height);

#endif
