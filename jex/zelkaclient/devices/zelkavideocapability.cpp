#include "jex/zelkaclient/devices/zelkavideocapability.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "jex/client/jexresourcemanager_impl.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexbase64.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkabitwriter.h"

namespace {

JexLogCategory CapabilityCategory() {
  return JexLogRegisterCategory("ZelkaVideoCapability", "Video capabilities and previews");
}

constexpr int64_t kSecond = 1000000000;

struct Rung {
  uint32_t width, height;
};
constexpr Rung kLadder[] = {{320, 180},  {480, 270},   {640, 360},  {960, 540},
                            {1280, 720}, {1920, 1080}, {3840, 2160}};
constexpr int kRungs = sizeof(kLadder) / sizeof(kLadder[0]);

uint32_t RateOf(int64_t interval) {
  return interval > 0 ? (uint32_t)(kSecond / interval) : 0;
}

// A size compared like a point, at equal rates.
bool SizeLess(uint32_t w, uint32_t h, const ZelkaVideoOperatingPoint* b) {
  return w < b->width || (w == b->width && h < b->height);
}

}  // namespace

bool ZelkaVideoOperatingPointLess(const ZelkaVideoOperatingPoint* a,
                                  const ZelkaVideoOperatingPoint* b) {
  if (a->width != b->width) return a->width < b->width;
  if (a->height != b->height) return a->height < b->height;
  return a->frameInterval > b->frameInterval;
}

uint32_t ZelkaVideoCapabilityFrameRateClass(uint32_t rate) {
  if (rate < 4) return rate;
  if (rate <= 10) return 7;
  if (rate < 23) return 15;
  return 30;
}

void ZelkaVideoCapabilitySnapToLadder(uint32_t* width, uint32_t* height) {
  const bool portrait = *width < *height;
  const uint32_t w = portrait ? *height : *width;
  const uint32_t h = portrait ? *width : *height;
  int chosen = kRungs - 1;
  for (int i = 0; i + 1 < kRungs; ++i) {
    if (w < kLadder[i + 1].width || h < kLadder[i + 1].height) {
      chosen = i;
      break;
    }
  }
  *width = portrait ? kLadder[chosen].height : kLadder[chosen].width;
  *height = portrait ? kLadder[chosen].width : kLadder[chosen].height;
}

ZelkaVideoOperatingPoint ZelkaVideoCapabilityCalculateNewOperatingPoint(
    const ZelkaVideoOperatingPoint* current, const ZelkaVideoOperatingPoint* target,
    const ZelkaVideoOperatingPoint* floor, bool decrease, bool bigStep) {
  const uint32_t fpsNow = RateOf(current->frameInterval);
  const ZelkaVideoOperatingPoint* base =
      ZelkaVideoOperatingPointLess(target, current) ? target : current;
  uint32_t w = base->width, h = base->height;
  ZelkaVideoCapabilitySnapToLadder(&w, &h);
  float score = base->score;
  const uint32_t cls = ZelkaVideoCapabilityFrameRateClass(fpsNow);
  uint32_t rate = fpsNow;
  if (decrease) {
    uint32_t cw = bigStep ? w / 2 : w - 1, ch = bigStep ? h / 2 : h - 1;
    ZelkaVideoCapabilitySnapToLadder(&cw, &ch);
    const ZelkaVideoOperatingPoint candidate = {cw, ch, current->frameInterval, score};
    if (ZelkaVideoOperatingPointLess(&candidate, floor)) {
      cw = floor->width;
      ch = floor->height;
      score = floor->score;
    }
    if (cw == w && ch == h) {
      rate = bigStep ? cls / 4 : cls / 2;
      if (rate > 3) rate = ZelkaVideoCapabilityFrameRateClass(rate);
      const uint32_t floorRate = RateOf(floor->frameInterval);
      if (rate < floorRate) rate = floorRate;
    }
    w = cw;
    h = ch;
  } else {
    rate = bigStep ? 5 * cls + 1 : 2 * cls + 1;
    if (rate > 3) rate = ZelkaVideoCapabilityFrameRateClass(rate);
    const uint32_t targetRate = RateOf(target->frameInterval);
    if (rate > targetRate) rate = targetRate;
    if (rate == cls) {
      uint32_t gw = bigStep ? 2 * w : 2 * w - 1, gh = bigStep ? 2 * h : 2 * h - 1;
      ZelkaVideoCapabilitySnapToLadder(&gw, &gh);
      if (!SizeLess(gw, gh, target) && (gw != target->width || gh != target->height)) {
        gw = target->width;
        gh = target->height;
      }
      w = gw;
      h = gh;
    }
  }
  if (rate == 0) rate = 1;
  ZelkaVideoOperatingPoint result = {w & ~1u, h & ~1u, kSecond / rate, score};
  JEX_LOG_DEBUG(CapabilityCategory(), "New operatingPoint are %ux%u@%.2f", result.width,
                result.height, (double)kSecond / (double)result.frameInterval);
  return result;
}

bool ZelkaVideoCapabilityGenerateCapabilities(JexVector<JexVideoSourceCapability>* list,
                                              uint32_t minWidth, uint32_t minHeight,
                                              const ZelkaVideoOperatingPoint* maximum,
                                              uint32_t aspectWidth, uint32_t aspectHeight,
                                              bool singleStep,
                                              ZelkaVideoOperatingPoint* smallest) {
  (void)minWidth;
  if (aspectWidth == 0 || aspectHeight == 0) return false;
  const double k = aspectWidth >= aspectHeight
                       ? (double)aspectHeight / aspectWidth * 16.0 / 9.0
                       : (double)aspectWidth / aspectHeight * 16.0 / 9.0 * 16.0 / 9.0;
  const int64_t s180 = llround(k * 180), s1080 = llround(k * 1080);
  const int64_t interval = maximum->frameInterval;
  JexString dump;
  JexStringConstructDefault(&dump, list->allocator);
  bool ok = true;
  char text[64];
  for (int64_t height = maximum->height; height >= (int64_t)minHeight;) {
    const int64_t step = height < 362 ? s180 / 2 : height <= s1080 ? s180 : 2 * s180;
    const uint32_t w = (uint32_t)llround((double)aspectWidth * height / aspectHeight) & ~1u;
    const uint32_t h = (uint32_t)height & ~1u;
    int steps = singleStep ? 1 : 4;
    if (step <= 0 || height - step < (int64_t)minHeight) {
      steps = 4;
      *smallest = {w, h, 4 * interval, smallest->score};
    }
    snprintf(text, sizeof(text), " {%dx%d@{", (int)w, (int)h);
    JexStringAppendCStr(&dump, text);
    for (int j = 1; j <= steps; ++j) {
      JexVideoSourceCapability entry;
      JexVideoSourceCapabilityConstruct(&entry, w, h, list->allocator);
      if (!JexVideoSourceCapabilityAddRange(&entry, interval, j * interval) ||
          !jexrm::CapabilityVec::PushBack(list, &entry)) {
        JEX_LOG_WARNING(CapabilityCategory(), "Failed to push caps: %dx%d", (int)w, (int)h);
        ok = false;
      }
      JexVideoSourceCapabilityDestruct(&entry);
      snprintf(text, sizeof(text), "%f, ", (double)kSecond / (double)(j * interval));
      JexStringAppendCStr(&dump, text);
    }
    JexStringAppendCStr(&dump, "}}");
    if (step <= 0) break;
    height -= step;
  }
  JEX_LOG_DEBUG(CapabilityCategory(), "Dump source configuration: %s", JexStringGetCStr(&dump));
  JexStringDestruct(&dump);
  return ok;
}

namespace {

// The size turned to the aspect ratio's orientation and shrunk about its
// centre to it; the capture size instead when given and smaller in both
// edges.
void FitToAspect(uint32_t* w, uint32_t* h, uint32_t aw, uint32_t ah, const uint32_t* capture) {
  if ((aw >= ah) != (*w >= *h)) {
    const uint32_t t = *w;
    *w = *h;
    *h = t;
  }
  if ((uint64_t)*w * ah > (uint64_t)*h * aw) {
    *w = (uint32_t)((uint64_t)*h * aw / ah);
  } else {
    *h = (uint32_t)((uint64_t)*w * ah / aw);
  }
  if (capture != nullptr && capture[0] < *w && capture[1] < *h) {
    *w = capture[0];
    *h = capture[1];
  }
}

}  // namespace

bool ZelkaVideoCapabilityCreateMaxConstraints(JexVideoSourceConstraints* record,
                                              const ZelkaVideoOperatingPoint* minimum,
                                              const ZelkaVideoOperatingPoint* maximum,
                                              const uint32_t* captureSize,
                                              uint32_t aspectWidth, uint32_t aspectHeight,
                                              uint32_t sourceClass, uint32_t layers,
                                              bool singleStep, bool forceUpdate) {
  JEX_LOG_INFO(CapabilityCategory(),
               "Create max constraints Capture: %zux%zu Min: %dx%d Max: %dx%d AspectRatio: "
               "%zux%zu MaxNumLayers %d",
               (size_t)(captureSize != nullptr ? captureSize[0] : 0),
               (size_t)(captureSize != nullptr ? captureSize[1] : 0), (int)minimum->width,
               (int)minimum->height, (int)maximum->width, (int)maximum->height, (size_t)aspectWidth,
               (size_t)aspectHeight, (int)layers);
  if (aspectWidth == 0 || aspectHeight == 0) return false;
  uint32_t minW = minimum->width, minH = minimum->height;
  uint32_t maxW = maximum->width, maxH = maximum->height;
  FitToAspect(&minW, &minH, aspectWidth, aspectHeight, captureSize);
  FitToAspect(&maxW, &maxH, aspectWidth, aspectHeight, captureSize);
  if (maxW < minW && maxH < minH) {
    minW = maxW;
    minH = maxH;
  }
  const ZelkaVideoOperatingPoint fittedMax = {maxW, maxH, maximum->frameInterval, maximum->score};
  ZelkaVideoOperatingPoint smallest = {minW, minH, minimum->frameInterval, 0};
  JexVector<JexVideoSourceCapability> list;
  jexrm::Init(&list, record->allocator);
  bool ok = ZelkaVideoCapabilityGenerateCapabilities(&list, minW, minH, &fittedMax, aspectWidth,
                                                     aspectHeight, singleStep, &smallest);
  jexrm::CapabilityVec::Destruct(&record->capabilities);
  record->capabilities = list;
  ok = JexBitSetInsert(&record->presence, JEX_VIDEOSOURCECONSTRAINTS_Capabilities) && ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_MaxFrameInterval,
                                    (uint64_t)smallest.frameInterval) && ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_MinFrameInterval,
                                    (uint64_t)maximum->frameInterval) && ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_MinWidth, smallest.width) &&
       ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_MinHeight,
                                    smallest.height) && ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_MaxWidth, maxW) && ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_MaxHeight, maxH) && ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_Preference, sourceClass) &&
       ok;
  ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_MaxSpatialLayers, layers) &&
       ok;
  if (forceUpdate) {
    ok = JexVideoSourceConstraintsSet(record, JEX_VIDEOSOURCECONSTRAINTS_ForceEncoderUpdate, 1) &&
         ok;
  }
  return ok;
}

bool ZelkaVideoFrameResizeTransform_(JexVideoFrameTransform* t, uint32_t sourceWidth,
                                     uint32_t sourceHeight, int32_t rotation, bool mirror,
                                     uint32_t width, uint32_t height, bool preserveAspect) {
  JexVideoFrameTransformConstructDefault(t);
  if (sourceWidth == 0 || sourceHeight == 0 || width == 0 || height == 0) return false;
  t->rotation = rotation;
  t->mirror = mirror;
  if (rotation % 180 != 0) {
    const uint32_t swap = width;
    width = height;
    height = swap;
  }
  const uint64_t sw = sourceWidth, sh = sourceHeight;
  if (preserveAspect) {
    uint64_t tw = width, th = height;
    if (sw * height > sh * width) {
      th = sh * width / sw;
    } else {
      tw = sw * height / sh;
    }
    t->cropWidth = sw & ~1ull;
    t->cropHeight = sh & ~1ull;
    t->scaleWidth = tw & ~1ull;
    t->scaleHeight = th & ~1ull;
    JEX_LOG_DEBUG(CapabilityCategory(),
                  "Preserve Orignial Aspect with rotation %d Set Crop to %zux%zu Set Resize %dx%d",
                  (int)rotation, (size_t)t->cropWidth, (size_t)t->cropHeight, (int)t->scaleWidth,
                  (int)t->scaleHeight);
  } else {
    uint64_t cw = sw, ch = sh;
    if (sw * height > sh * width) {
      cw = sh * width / height;
    } else {
      ch = sw * height / width;
    }
    t->cropWidth = cw & ~1ull;
    t->cropHeight = ch & ~1ull;
    t->cropX = ((sw - t->cropWidth) / 2) & ~1ull;
    t->cropY = ((sh - t->cropHeight) / 2) & ~1ull;
    t->scaleWidth = width & ~1u;
    t->scaleHeight = height & ~1u;
    JEX_LOG_DEBUG(CapabilityCategory(),
                  "Discard Original Aspect with rotation %d Set Crop to %dx%d at %dx%d Set Resize "
                  "%zux%zu",
                  (int)rotation, (int)t->cropWidth, (int)t->cropHeight, (int)t->cropX,
                  (int)t->cropY, (size_t)t->scaleWidth, (size_t)t->scaleHeight);
  }
  const bool ok =
      t->cropWidth != 0 && t->cropHeight != 0 && t->scaleWidth != 0 && t->scaleHeight != 0;
  // A crop of the whole picture is no crop: the transform then scales the
  // source directly instead of copying it first.
  if (t->cropWidth == sw && t->cropHeight == sh && t->cropX == 0 && t->cropY == 0) {
    t->cropWidth = t->cropHeight = 0;
  }
  return ok;
}

bool ZelkaVideoFrameResizeFrame(const JexVideoFrame* source, JexVideoFrame* output,
                                uint32_t width, uint32_t height, JexMediaFormat format,
                                bool preserveAspect, JexAllocator* bufferAllocator,
                                JexAllocator* allocator) {
  JexSharedPtrConstructDefault(output);
  const auto* s = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(source));
  JexVideoFrameTransform t;
  JexVideoFrameTransformConstructDefault(&t);
  if (s != nullptr) JexVideoFrameTransformSetFromOrientation(source, &t);
  const int32_t rotation = t.rotation;
  bool ok = s != nullptr;
  if (ok && width == (s->width & ~(JexSizeT)1) && height == (s->height & ~(JexSizeT)1) &&
      rotation % 180 == 0) {
    ok = JexVideoFrameConstructTransformed(output, format, &t, source, bufferAllocator,
                                           allocator) != nullptr;
  } else if (ok) {
    ok = ZelkaVideoFrameResizeTransform_(&t, (uint32_t)s->width, (uint32_t)s->height, rotation,
                                         t.mirror, width, height, preserveAspect) &&
         JexVideoFrameConstructTransformed(output, format, &t, source, bufferAllocator,
                                           allocator) != nullptr;
  }
  if (!ok) {
    JEX_LOG_WARNING(CapabilityCategory(),
                    "Failed with rotation %d width/height %zux%zu image width/hegiht %zux%zu",
                    (int)rotation, (size_t)width, (size_t)height,
                    (size_t)(s != nullptr ? s->width : 0), (size_t)(s != nullptr ? s->height : 0));
    JexSharedPtrDestruct(output);
    JexSharedPtrConstructDefault(output);
  }
  JexVideoFrameTransformDestruct(&t);
  return ok;
}

namespace {

// A little-endian field of the BMP header, byte by byte: the bit writer
// puts the most significant bit of each write first.
bool PutLittle(JexBitWriter* w, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    if (!JexBitWriterPutBits8(w, (uint8_t)(value >> (8 * i)), 8)) return false;
  return true;
}

// The 54-byte header of a 32-bit top-down BMP of n pixel bytes. The writer
// clears the byte after its last write; the pixels overwrite it.
bool WriteBmpHeader(uint8_t* bmp, uint64_t capacity, uint32_t width, uint32_t height,
                    uint32_t n) {
  JexBitWriter w;
  JexBitWriterConstruct(&w, bmp, capacity);
  const struct {
    uint32_t value;
    int bytes;
  } fields[] = {
      {'B', 1}, {'M', 1}, {n + 54, 4}, {0, 2}, {0, 2}, {54, 4},  // file header
      {40, 4}, {width, 4}, {(uint32_t)(-(int32_t)height), 4},    // rows top to bottom
      {1, 2}, {32, 2}, {0, 4}, {n, 4}, {2835, 4}, {2835, 4}, {0, 4}, {0, 4},
  };
  for (const auto& f : fields)
    if (!PutLittle(&w, f.value, f.bytes)) return false;
  return w.size == 54;
}

}  // namespace

bool ZelkaVideoFrameToBase64(const JexVideoFrame* frame, JexString* output,
                             JexAllocator* allocator) {
  if (JexSharedPtrGet(frame) == nullptr) return false;
  JexVideoFrame bgra;
  if (JexVideoFrameConstructTransformed(&bgra, JexVideoFourcc("BGRA"), nullptr, frame, allocator,
                                        allocator) == nullptr)
    return false;
  const auto* f = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(&bgra));
  // Rows are written packed, whatever the converted frame's pitch.
  const uint64_t row = (uint64_t)f->width * 4;
  const uint64_t n = row * f->height;
  bool ok = f->planeCount >= 1 && n != 0 && n <= UINT32_MAX - 54 && f->planes[0].pitch >= row;
  uint8_t* bmp = nullptr;
  if (ok) {
    bmp = static_cast<uint8_t*>(JexAllocatorAllocate(allocator, (JexSizeT)n + 54));
    ok = bmp != nullptr;
  }
  if (ok) {
    ok = WriteBmpHeader(bmp, n + 54, (uint32_t)f->width, (uint32_t)f->height, (uint32_t)n);
    const uint8_t* pixels = f->planes[0].buffer + f->planes[0].offset;
    for (JexSizeT y = 0; ok && y < f->height; ++y) {
      memcpy(bmp + 54 + y * row, pixels + y * f->planes[0].pitch, (size_t)row);
    }
    JexString text;
    JexStringConstructDefault(&text, allocator);
    ok = ok && JexBase64EncodeToString(bmp, (JexSizeT)n + 54, &text, false) &&
         JexStringAssignCStr(output, "data:image/bmp;base64,") != nullptr &&
         JexStringAppend(output, &text) != nullptr;
    JexStringDestruct(&text);
    JexAllocatorDeallocate(allocator, bmp, (JexSizeT)n + 54);
  }
  JexVideoFrameDestruct(&bgra);
  return ok;
}

namespace {

template <typename T, T* (*copy)(T*, const T*), T* (*assign)(T*, const T*), void (*destruct)(T*)>
struct RecordOps : JexElementOpsBase {
  using Type = T;
  static bool Copy(T* to, const T* from) { return copy(to, from) != nullptr; }
  static bool Assign(T* to, const T* from) { return assign(to, from) != nullptr; }
  static void Destruct(T* x) { destruct(x); }
};
using RangeVec = jexcontainers::Vector<
    RecordOps<ZelkaVideoFrameIntervalRange, &ZelkaVideoFrameIntervalRangeConstructCopy,
              &ZelkaVideoFrameIntervalRangeAssign, &ZelkaVideoFrameIntervalRangeDestruct>>;
using CapabilityVec = jexcontainers::Vector<
    RecordOps<ZelkaVideoCapability, &ZelkaVideoCapabilityConstructCopy,
              &ZelkaVideoCapabilityAssign, &ZelkaVideoCapabilityDestruct>>;
using FormatVec = jexcontainers::Vector<JexPlainElementOps<uint32_t>>;

}  // namespace

// The records' copies do not fail (a list that cannot be copied is left
// empty), so the lists are grown with empty records, whose copies allocate
// nothing, and each record is then filled in place where a failure shows.
bool ZelkaVideoCapabilityFromCapturer(ZelkaVideoCapability* out, const JexVideoCapability* in) {
  out->width = in->width;
  out->height = in->height;
  RangeVec::Clear(&out->ranges);
  ZelkaVideoFrameIntervalRange empty;
  ZelkaVideoFrameIntervalRangeConstructDefault(&empty, out->ranges.allocator);
  const JexSizeT n = JexVectorGetSize(&in->ranges);
  bool ok = RangeVec::Resize(&out->ranges, n, &empty);
  ZelkaVideoFrameIntervalRangeDestruct(&empty);
  for (JexSizeT i = 0; ok && i < n; ++i) {
    const JexVideoFrameIntervalRange* r = in->ranges.begin + i;
    ZelkaVideoFrameIntervalRange* range = out->ranges.begin + i;
    range->range.begin = r->shortestInterval;
    range->range.end = r->longestInterval;
    range->step = (uint64_t)r->step;
    // The capturer's formats are four-character codes already.
    static_assert(sizeof(JexMediaFormat) == sizeof(uint32_t));
    ok = FormatVec::Reserve(&range->formats, JexVectorGetSize(&r->formats));
    for (const JexMediaFormat* f = r->formats.begin; ok && f != r->formats.end; ++f) {
      const uint32_t code = *f;
      ok = FormatVec::PushBack(&range->formats, &code);
    }
  }
  if (!ok) {
    RangeVec::Clear(&out->ranges);
    JEX_LOG_WARNING(CapabilityCategory(), "Capability %zux%zu could not be copied",
                    (size_t)in->width, (size_t)in->height);
  }
  return ok;
}

bool ZelkaVideoCapabilityListFromCapturer(JexVector<ZelkaVideoCapability>* list,
                                          const JexVideoCapability* capabilities,
                                          JexSizeT count) {
  const JexSizeT before = JexVectorGetSize(list);
  ZelkaVideoCapability empty;
  ZelkaVideoCapabilityConstructDefault(&empty, list->allocator);
  bool ok = CapabilityVec::Resize(list, before + count, &empty);
  ZelkaVideoCapabilityDestruct(&empty);
  for (JexSizeT i = 0; ok && i < count; ++i) {
    ok = ZelkaVideoCapabilityFromCapturer(list->begin + before + i, &capabilities[i]);
  }
  if (!ok) CapabilityVec::Resize(list, before, nullptr);
  return ok;
}

bool ZelkaVideoCapabilityListAppend(JexVector<ZelkaVideoCapability>* list,
                                    const ZelkaVideoCapability* item) {
  return CapabilityVec::PushBack(list, item);
}

void ZelkaVideoCapabilityListDestruct(JexVector<ZelkaVideoCapability>* list) {
  CapabilityVec::Destruct(list);
}

JexVector<ZelkaVideoCapability>* ZelkaVideoCapabilityListAllocate(void) {
  JexAllocator* a = JexMemoryGetAllocator();
  auto* v = static_cast<JexVector<ZelkaVideoCapability>*>(
      JexAllocatorAllocate(a, sizeof(JexVector<ZelkaVideoCapability>)));
  if (v != nullptr) *v = {a, nullptr, nullptr, nullptr};
  return v;
}

void ZelkaVideoCapabilityListDeallocate(JexVector<ZelkaVideoCapability>* list) {
  if (list == nullptr) return;
  ZelkaVideoCapabilityListDestruct(list);
  JexAllocatorDeallocate(list->allocator, list, sizeof *list);
}

bool ZelkaVideoCapabilityListAppendArray(JexVector<ZelkaVideoCapability>* list,
                                         const ZelkaVideoCapability** array, int32_t count,
                                         const char* api) {
  if (!ZelkaApiCheckArgument_(list, api, "vector") || count < 0 ||
      (count > 0 && !ZelkaApiCheckArgument_(array, api, "array")))
    return false;
  for (int32_t i = 0; i < count; ++i)
    if (array[i] == nullptr || !ZelkaVideoCapabilityListAppend(list, array[i])) return false;
  return true;
}

const ZelkaVideoCapability** ZelkaVideoCapabilityListArray(
    const JexVector<ZelkaVideoCapability>* list, JexSizeT* count, const char* api) {
  if (!ZelkaApiCheckArgument_(list, api, "vector") || !ZelkaApiCheckArgument_(count, api, "count"))
    return nullptr;
  const JexSizeT n = JexVectorGetSize(list);
  *count = 0;
  void** array = ZelkaApiElementArrayAllocate_(n);
  if (array == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; ++i) array[i] = list->begin + i;
  *count = n;
  return (const ZelkaVideoCapability**)array;
}
