// The camera background effect's image engine.
#include "jex/zelkaclient/devices/zelkacameraeffectwrapper.h"

#include <string.h>

#include "jex/os/jexfile.h"
#include "jex/os/jexlog.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"

namespace {

// Exact (v + n / 2) / n for the sums a box of at most 2 x 255 + 1 samples
// of 8 bits makes: m = ceil(2^32 / n) errs by less than v n / 2^32 < 1 / n.
struct Divider {
  // n is 2 x radius + 1 here, so it is odd and half of it rounds down. For radius 3, n is 7, half
  // is 3 and m is 613566757: a sum of 704 gives 707 / 7 = 101, a sum of 703 gives 706 / 7 = 100.
  explicit Divider(uint32_t n) : half(n / 2), m(((uint64_t)1 << 32) / n + 1) {}
  // The product needs the 64 bits of m; in 32 bits it would overflow. n samples of 255 give back
  // 255, so the narrowing to a byte loses nothing.
  uint8_t operator()(uint32_t v) const { return (uint8_t)(((v + half) * m) >> 32); }
  uint32_t half;
  uint64_t m;
};

// Maps a position outside 0 to n - 1 to the nearest end, which is how the filter repeats its edge
// samples. n must be at least 1, since n - 1 would wrap for 0.
inline uint32_t Clamp(int64_t i, uint32_t n) {
  return i < 0 ? 0 : (i >= (int64_t)n ? n - 1 : (uint32_t)i);
}

// One horizontal box pass with a running sum, so the cost per sample does not grow with the
// radius. in and out must be different rows: the sample leaving the window is read after out has
// been written at that position. For 10, 20, 30 and radius 1 the sums are 40, 60, 80 and the
// output is 13, 20, 27.
void BoxRow(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t radius, const Divider& d) {
  uint32_t sum = 0;
  // The window around x = 0, where each position left of the row counts the first sample again.
  for (int64_t k = -(int64_t)radius; k <= (int64_t)radius; ++k) sum += in[Clamp(k, width)];
  for (uint32_t x = 0; x < width; ++x) {
    out[x] = d(sum);
    // Moves the window from x to x + 1. The 64-bit signed positions let x - radius go below 0 and
    // reach Clamp as a negative number.
    sum += in[Clamp((int64_t)x + radius + 1, width)];
    sum -= in[Clamp((int64_t)x - radius, width)];
  }
}

// The vertical counterpart of BoxRow: one running sum per column, advanced a whole row at a time
// so that memory is walked along the rows. in and out must not overlap, because the row leaving
// the window is read again after its output row was written.
void BoxColumns(const uint8_t* in, JexSizeT inPitch, uint8_t* out, JexSizeT outPitch,
                uint32_t width, uint32_t height, uint32_t radius, uint32_t* sums,
                const Divider& d) {
  // The scratch still holds whatever the previous pass or plane left there, so the sums start from
  // zero.
  memset(sums, 0, (JexSizeT)width * sizeof *sums);
  for (int64_t k = -(int64_t)radius; k <= (int64_t)radius; ++k) {
    const uint8_t* row = in + Clamp(k, height) * inPitch;
    for (uint32_t x = 0; x < width; ++x) sums[x] += row[x];
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* o = out + y * outPitch;
    const uint8_t* add = in + Clamp((int64_t)y + radius + 1, height) * inPitch;
    const uint8_t* sub = in + Clamp((int64_t)y - radius, height) * inPitch;
    for (uint32_t x = 0; x < width; ++x) {
      o[x] = d(sums[x]);
      sums[x] += add[x];
      sums[x] -= sub[x];
    }
  }
}

// Opens and closes the file without reading it, so an empty file passes too.
bool OpensForReading(const char* path) {
  JexFile file;
  if (JexFileConstructCStr(&file, path, JEX_FILEMODE_ReadBinary, JexAllocatorGetDefault()) ==
      nullptr) {
    JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "File %s could not be read", path);
    return false;
  }
  JexFileDestruct(&file);
  return true;
}

// folder + "/" (left out after a trailing separator) + name.
bool JoinPath(const JexString* folder, const char* name, JexString* out) {
  // On success the caller owns out and must destruct it; on failure nothing is left to destruct.
  if (JexStringConstructCopy(out, folder) == nullptr) return false;
  JexSizeT n = JexStringGetLength(folder);
  // The test for n > 0 keeps an empty folder from being read at text[-1].
  bool separated = n > 0 && (folder->text[n - 1] == '/' || folder->text[n - 1] == '\\');
  if ((!separated && JexStringAppendCStr(out, "/") == nullptr) ||
      JexStringAppendCStr(out, name) == nullptr) {
    JexStringDestruct(out);
    return false;
  }
  return true;
}

bool IsFileExistsAtLocation(const JexString* folder, const char* name) {
  JexString path;
  if (!JoinPath(folder, name, &path)) {
    JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "File %s not found in %s", name,
                 JexStringGetCStr(folder));
    return false;
  }
  bool found = OpensForReading(JexStringGetCStr(&path));
  JexStringDestruct(&path);
  return found;
}

// Compares bytes, so case counts. The length is passed separately because VerifyEffect cuts a
// trailing separator off by shortening it, not by changing the text.
bool EndsWith(const char* text, JexSizeT length, const char* suffix) {
  JexSizeT n = strlen(suffix);
  return length >= n && memcmp(text + length - n, suffix, n) == 0;
}

// Grows the scratch block to fit a frame and does not shrink it, so frames of a size seen before
// cost no allocation. A 640 x 480 frame needs 614400 + 2560 + 16 = 616976 bytes.
bool EnsureScratch(ZelkaCameraEffectWrapper* w, uint32_t width, uint32_t height) {
  JexSizeT need = ZelkaCameraEffectBlurScratchSize_(width, height);
  if (need == 0) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Frame %ux%u is too large", width, height);
    return false;
  }
  if (need <= w->scratchSize) return true;
  // The new block is obtained before the old one is released, so a failed allocation leaves
  // scratch and scratchSize as they were. The old contents are not carried over, since a blur
  // fills the scratch before reading it.
  auto* block = static_cast<uint8_t*>(JexAllocatorAllocate(w->allocator, need));
  if (block == nullptr) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to allocate buffer with size %zu",
                  (size_t)need);
    return false;
  }
  if (w->scratch != nullptr) JexAllocatorDeallocate(w->allocator, w->scratch, w->scratchSize);
  w->scratch = block;
  w->scratchSize = need;
  return true;
}

}  // namespace

JexSizeT ZelkaCameraEffectBlurScratchSize_(uint32_t width, uint32_t height) {
  uint64_t plane = (uint64_t)width * height;
  // Two tight planes, one 4-byte sum per column, and 16 spare bytes, of which aligning the sums
  // uses up to 3.
  uint64_t total = 2 * plane + 4 * (uint64_t)width + 16;
  if (width == 0 || height == 0 || total > (uint64_t)(JexSizeT)-1 / 2) return 0;
  return (JexSizeT)total;
}

void ZelkaCameraEffectBlurPlane_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst,
                                 JexSizeT dstPitch, uint32_t width, uint32_t height,
                                 uint32_t radius, uint8_t* scratch) {
  // Horizontal and vertical passes share the radius and therefore the divisor.
  const Divider d(2 * radius + 1);
  JexSizeT plane = (JexSizeT)width * height;
  uint8_t* a = scratch;
  uint8_t* b = scratch + plane;
  // Column sums 4-byte aligned behind the two planes.
  auto* sums = reinterpret_cast<uint32_t*>(((uintptr_t)(b + plane) + 3) & ~(uintptr_t)3);
  // Each row goes src to a, a to b, b to a, so the horizontal result ends in a. Both scratch
  // planes are tight, with a pitch of width, whatever the pitch of src.
  for (uint32_t y = 0; y < height; ++y) {
    BoxRow(src + y * srcPitch, a + (JexSizeT)y * width, width, radius, d);
    BoxRow(a + (JexSizeT)y * width, b + (JexSizeT)y * width, width, radius, d);
    BoxRow(b + (JexSizeT)y * width, a + (JexSizeT)y * width, width, radius, d);
  }
  // Three vertical passes swap the planes again and end in dst. src has been read completely
  // before dst is first written, which is why both may be the same block.
  BoxColumns(a, width, b, width, width, height, radius, sums, d);
  BoxColumns(b, width, a, width, width, height, radius, sums, d);
  BoxColumns(a, width, dst, dstPitch, width, height, radius, sums, d);
}

// ---------------------------------------------------------------------------
// Checks.

bool ZelkaCameraEffectWrapperIsFileExists(const JexString* path) {
  return path != nullptr && OpensForReading(JexStringGetCStr(path));
}

// Looks at the name alone; the file is not opened.
bool ZelkaCameraEffectWrapperIsImageFormatSupported(const JexString* path) {
  if (path == nullptr) return false;
  const char* text = JexStringGetCStr(path);
  JexSizeT n = JexStringGetLength(path);
  return EndsWith(text, n, ".png") || EndsWith(text, n, ".jpg");
}

bool ZelkaCameraEffectWrapperVerifyResources(const JexString* folder) {
  return folder != nullptr && IsFileExistsAtLocation(folder, "frx/frx.js");
}

bool ZelkaCameraEffectWrapperVerifyEffect(const JexString* folder, const char* folderName) {
  if (folder == nullptr || folderName == nullptr) return false;
  JexSizeT n = JexStringGetLength(folder);
  const char* text = JexStringGetCStr(folder);
  // "fx/blurred-background/" is compared without its last character; the joins below use the
  // folder as given and handle the separator themselves.
  if (n > 0 && (text[n - 1] == '/' || text[n - 1] == '\\')) --n;
  if (!EndsWith(text, n, folderName)) return false;
  if (!IsFileExistsAtLocation(folder, "config.js")) return false;
  JexString versionPath;
  if (!JoinPath(folder, "version", &versionPath)) return false;
  // Nine zeroed bytes for a read of at most eight keep the text terminated for the log line.
  char version[9] = {0};
  JexSizeT read = 0;
  JexFile file;
  if (JexFileConstructCStr(&file, JexStringGetCStr(&versionPath), JEX_FILEMODE_ReadBinary,
                           JexAllocatorGetDefault()) != nullptr) {
    read = JexFileRead(&file, version, 8);
    JexFileDestruct(&file);
  }
  // A version file that does not open and one that yields no bytes both end here with read at 0.
  // The path is destructed after the log line that prints it.
  if (read == 0) {
    JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "Could not read file %s",
                 JexStringGetCStr(&versionPath));
    JexStringDestruct(&versionPath);
    return false;
  }
  JexStringDestruct(&versionPath);
  JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "The %s version: %s.", "effect", version);
  return true;
}

// ---------------------------------------------------------------------------
// The engine.

ZelkaCameraEffectWrapper* ZelkaCameraEffectWrapperCreateBuiltIn(JexAllocator* allocator) {
  auto* w = static_cast<ZelkaCameraEffectWrapper*>(
      JexAllocatorAllocate(allocator, sizeof(ZelkaCameraEffectWrapper)));
  if (w == nullptr) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to allocate the memory");
    return nullptr;
  }
  // Zero is the starting state the other functions test for: no library means the own blur, and
  // there is no player, no effect and no scratch.
  memset(w, 0, sizeof *w);
  w->allocator = allocator;
  w->blurIntensity = 5;
  return w;
}

ZelkaCameraEffectWrapper* ZelkaCameraEffectWrapperCreate(JexAllocator* allocator) {
  ZelkaCameraEffectWrapper* w = ZelkaCameraEffectWrapperCreateBuiltIn(allocator);
  if (w == nullptr || !ZelkaCameraEffectWrapperIsKitConfigured()) return w;
  // A failed load has already closed the library and cleared its pointers, so the block alone is
  // left to free. There is no silent fallback: a caller that wants the own blur asks for
  // CreateBuiltIn.
  if (ZelkaCameraEffectWrapperLoadKit_(w) != nullptr) return w;
  memset(w, 0, sizeof *w);
  JexAllocatorDeallocate(allocator, w, sizeof *w);
  return nullptr;
}

void ZelkaCameraEffectWrapperDestroy(ZelkaCameraEffectWrapper* w) {
  if (w == nullptr) return;
  // The player goes before the library, because destroying it calls through function pointers into
  // that library. A surface must have been ended earlier with ContextDestroyed, which needs both.
  ZelkaCameraEffectWrapperDestroyEffectPlayer(w);
  if (w->library != nullptr) ZelkaCameraEffectWrapperUnloadKit_(w);
  // Saved first, since the memset clears the field.
  JexAllocator* a = w->allocator;
  memset(w, 0, sizeof *w);
  JexAllocatorDeallocate(a, w, sizeof *w);
}

bool ZelkaCameraEffectWrapperIsKit(const ZelkaCameraEffectWrapper* w) {
  return w != nullptr && w->library != nullptr;
}

bool ZelkaCameraEffectWrapperVerifyOpenGLContextVersion(uint32_t major, uint32_t minor) {
  // 4.2 is refused; 4.3 and 5.0 pass.
  if (major < 4 || (major == 4 && minor < 3)) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(),
                  "OpenGL version %u.%u is not supported, require %u.%u and higher", major, minor,
                  4u, 3u);
    return false;
  }
  return true;
}

bool ZelkaCameraEffectWrapperCreateEffectPlayer(ZelkaCameraEffectWrapper* w,
                                                const JexString* resources, uint32_t width,
                                                uint32_t height) {
  if (w->library != nullptr)
    return ZelkaCameraEffectWrapperKitCreateEffectPlayer_(w, resources, width, height);
  // The own blur needs no files; the effect checked them before it started.
  if (!EnsureScratch(w, width, height)) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to create effect player, error: %s",
                  "out of memory");
    return false;
  }
  // A new player starts without an effect, so EnableBackgroundEffect has to succeed before Draw
  // does. The blur intensity is not reset.
  w->playerCreated = true;
  w->effect = ZELKA_CAMERAEFFECTWRAPPER_EFFECT_None;
  w->lastWidth = w->lastHeight = 0;
  return true;
}

void ZelkaCameraEffectWrapperDestroyEffectPlayer(ZelkaCameraEffectWrapper* w) {
  if (w->library != nullptr) {
    ZelkaCameraEffectWrapperKitDestroyEffectPlayer_(w);
    return;
  }
  // The deallocation needs the size the block was allocated with, so scratch and scratchSize must
  // change together. Clearing both lets a second call pass through harmlessly.
  if (w->scratch != nullptr) JexAllocatorDeallocate(w->allocator, w->scratch, w->scratchSize);
  w->scratch = nullptr;
  w->scratchSize = 0;
  w->playerCreated = false;
  w->effect = ZELKA_CAMERAEFFECTWRAPPER_EFFECT_None;
}

bool ZelkaCameraEffectWrapperEnableBackgroundEffect(ZelkaCameraEffectWrapper* w,
                                                    const JexString* folder) {
  if (w->library != nullptr) return ZelkaCameraEffectWrapperKitEnableBackgroundEffect_(w, folder);
  if (!w->playerCreated) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to load effect, error: %s",
                  "no effect player");
    return false;
  }
  // The folder serves as a check and as the choice of effect; the blur itself takes no data from
  // it. A refused folder leaves an effect loaded earlier in place.
  if (folder != nullptr && ZelkaCameraEffectWrapperVerifyEffect(folder, "blurred-background")) {
    w->effect = ZELKA_CAMERAEFFECTWRAPPER_EFFECT_Blur;
    return true;
  }
  JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to load effect, error: %s",
                "only the background blur is built in; a virtual background needs a person "
                "segmentation model, which this build does not have");
  return false;
}

bool ZelkaCameraEffectWrapperSetBlurIntensity(ZelkaCameraEffectWrapper* w, uint32_t intensity) {
  // Checked ahead of the engine choice, so both engines take the same range. For a kit the value
  // goes to its script and blurIntensity stays unchanged.
  if (intensity < ZELKA_CAMERAEFFECT_MIN_BLUR_INTENSITY ||
      intensity > ZELKA_CAMERAEFFECT_MAX_BLUR_INTENSITY) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Invalid blur intensity: %u", intensity);
    return false;
  }
  if (w->library != nullptr) return ZelkaCameraEffectWrapperKitSetBlurIntensity_(w, intensity);
  w->blurIntensity = intensity;
  return true;
}

bool ZelkaCameraEffectWrapperDraw(ZelkaCameraEffectWrapper* w, const JexVideoFrame* frame,
                                  ZelkaCameraEffectBuffer* out) {
  JexVideoFrameImpl* f = JexVideoFrameGetImpl(frame);
  // Runs before the engine choice because KitDraw_ uses the frame and its three planes without
  // checking them again.
  if (f == nullptr || f->base.format != JexVideoFourcc("I420") || f->planeCount < 3 ||
      f->width == 0 || f->height == 0) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to push frame, error: %s",
                  "not an I420 frame");
    return false;
  }
  if (w->library != nullptr) return ZelkaCameraEffectWrapperKitDraw_(w, frame);
  if (w->effect != ZELKA_CAMERAEFFECTWRAPPER_EFFECT_Blur) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to push frame, error: %s",
                  "no effect loaded");
    return false;
  }
  uint32_t width = (uint32_t)f->width, height = (uint32_t)f->height;
  if (width != w->lastWidth || height != w->lastHeight) {
    w->lastWidth = width;
    w->lastHeight = height;
    JEX_LOG_DEBUG(ZelkaCameraEffectLogCategory_(), "Frame size %ux%u", width, height);
  }
  // A frame larger than the size given to CreateEffectPlayer makes the scratch grow here.
  if (!EnsureScratch(w, width, height)) return false;
  // Odd sizes round up: a 5 x 3 frame has 3 x 2 chroma samples. Chroma is no larger than luma, so
  // scratch sized for luma serves the three planes in turn.
  uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  // Chroma has half the resolution, so about half the radius covers the same picture area:
  // intensity 5 blurs luma with 5 and chroma with 3.
  uint32_t radius = w->blurIntensity, chromaRadius = (w->blurIntensity + 1) / 2;
  const JexVideoPlane* p = f->planes;
  ZelkaCameraEffectBlurPlane_(p[0].buffer + p[0].offset, p[0].pitch, out->y, out->strideY, width,
                              height, radius, w->scratch);
  ZelkaCameraEffectBlurPlane_(p[1].buffer + p[1].offset, p[1].pitch, out->u, out->strideU, cw, ch,
                              chromaRadius, w->scratch);
  ZelkaCameraEffectBlurPlane_(p[2].buffer + p[2].offset, p[2].pitch, out->v, out->strideV, cw, ch,
                              chromaRadius, w->scratch);
  return true;
}
