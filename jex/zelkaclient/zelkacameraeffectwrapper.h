// The camera background effect's image engine, written in this library:
// the checks the effect runs on the folders and pictures the application
// names, and the effect itself over I420 frames.
//
// What it does. Blur softens the whole picture: every plane goes through a
// box filter of radius r three times horizontally and three times
// vertically (together close to a Gaussian of sigma about r), edges
// repeating their last sample, each pass rounding to nearest. The luma
// radius is the blur intensity (3 to 8), the chroma radius half of it
// rounded up. There is no person mask: separating a person from the room
// needs a segmentation model, which this build does not have, so the whole
// frame is blurred and the virtual background cannot be loaded (its load
// fails with a logged reason).
//
// Threads. The engine has no lock. The camera effect creates and destroys
// it (and its player) on the thread that starts and stops the effect; the
// effect's own thread loads the effect, sets the intensity and draws.
#ifndef JEX_ZELKACLIENT_ZELKACAMERAEFFECTWRAPPER_H
#define JEX_ZELKACLIENT_ZELKACAMERAEFFECTWRAPPER_H

#include "jex/os/jexallocator.h"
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

struct ZelkaCameraEffectWrapper {
  JexAllocator* allocator;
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

// ---- The engine.
// A new engine, or null (logged) when memory is short.
ZelkaCameraEffectWrapper* ZelkaCameraEffectWrapperCreate(JexAllocator* allocator);
void ZelkaCameraEffectWrapperDestroy(ZelkaCameraEffectWrapper* w);
// Prepares the engine for frames of up to width x height (more are taken
// later as they come); false (logged) when the scratch memory cannot be had.
bool ZelkaCameraEffectWrapperCreateEffectPlayer(ZelkaCameraEffectWrapper* w,
                                                const JexString* resources, uint32_t width,
                                                uint32_t height);
void ZelkaCameraEffectWrapperDestroyEffectPlayer(ZelkaCameraEffectWrapper* w);
// Loads the effect of the folder: "blurred-background" is the blur; any
// other folder, the virtual background included, is refused (logged).
bool ZelkaCameraEffectWrapperEnableBackgroundEffect(ZelkaCameraEffectWrapper* w,
                                                    const JexString* folder);
// False (logged) outside 3 to 8, the intensity kept.
bool ZelkaCameraEffectWrapperSetBlurIntensity(ZelkaCameraEffectWrapper* w, uint32_t intensity);
// Runs the loaded effect on an I420 frame into out, which holds a picture
// of the frame's size. False (logged) for another format, a frame of no
// pixels, no effect loaded, or scratch memory that cannot be had.
bool ZelkaCameraEffectWrapperDraw(ZelkaCameraEffectWrapper* w, const JexVideoFrame* frame,
                                  ZelkaCameraEffectBuffer* out);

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
