// The window capturer's record, states and accessors, and the frame helpers
// the window and desktop capturers share.
#include "jex/ui/jexwindowcapturer.h"

#include <algorithm>

#include "jex/os/jexthread.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/video/common/jexvideoformat.h"

namespace {

JexLogCategory g_windowCapturerCategory = JEX_LOGCATEGORY_INVALID;

struct CapturerLocked_ {
  explicit CapturerLocked_(JexWindowCapturer* c) : lock(&c->lock) { JexCriticalSectionEnter(lock); }
  ~CapturerLocked_() { JexCriticalSectionLeave(lock); }
  JexCriticalSection* lock;
};

JexSizeT FrameWidth(const JexSharedPtr* f) {
  return ((const JexVideoFrameImpl*)JexSharedPtrGet(f))->width;
}
JexSizeT FrameHeight(const JexSharedPtr* f) {
  return ((const JexVideoFrameImpl*)JexSharedPtrGet(f))->height;
}
JexMediaFormat FrameFormat(const JexSharedPtr* f) {
  return ((const JexVideoFrameImpl*)JexSharedPtrGet(f))->base.format;
}

}  // namespace

bool JexWindowCapturerInitialize(void) {
  g_windowCapturerCategory = JexLogFindCategory("JexWindowCapturer");
  if (g_windowCapturerCategory == JEX_LOGCATEGORY_INVALID)
    g_windowCapturerCategory =
        JexLogRegisterCategoryWithGroups("JexWindowCapturer", "Window Capturer Logging", "Ui");
  if (g_windowCapturerCategory == JEX_LOGCATEGORY_INVALID) return false;
  if (JexWindowCapturerPlatformInitialize()) return true;
  g_windowCapturerCategory = JEX_LOGCATEGORY_INVALID;
  return false;
}

void JexWindowCapturerUninitialize(void) {
  JexWindowCapturerPlatformUninitialize();
  g_windowCapturerCategory = JEX_LOGCATEGORY_INVALID;
}

JexLogCategory JexWindowCapturerGetCategory(void) { return g_windowCapturerCategory; }

JexWindowCapturer* JexWindowCapturerConstruct(JexWindowCapturer* capturer, const uint64_t* window,
                                              JexAllocator* allocator) {
  capturer->platform = nullptr;
  capturer->processId = 0;
  capturer->window = *window;
  capturer->windowState = 1;
  capturer->allocator = allocator;
  capturer->state = JEX_CAPTURER_STOPPED;
  capturer->frameInterval = 0;
  capturer->format = 0;
  capturer->options = 0;
  capturer->callback = nullptr;
  capturer->userData = nullptr;
  capturer->framesDelivered = 0;
  if (JexCriticalSectionConstruct(&capturer->lock) == nullptr) return nullptr;
  int built = 0;  // strings built so far
  if (JexStringConstructDefault(&capturer->title, allocator) != nullptr && ++built &&
      JexStringConstructDefault(&capturer->executableName, allocator) != nullptr && ++built &&
      JexStringConstructDefault(&capturer->applicationName, allocator) != nullptr && ++built) {
    if (JexWindowCapturerConstruct_(capturer) != nullptr) return capturer;
    JEX_LOG_ERROR(g_windowCapturerCategory, "JexWindowCapturerConstruct_ failed");
  }
  if (built > 2) JexStringDestruct(&capturer->applicationName);
  if (built > 1) JexStringDestruct(&capturer->executableName);
  if (built > 0) JexStringDestruct(&capturer->title);
  JexCriticalSectionDestruct(&capturer->lock);
  return nullptr;
}

void JexWindowCapturerDestruct(JexWindowCapturer* capturer) {
  JexWindowCapturerStop(capturer);
  JexWindowCapturerDestruct_(capturer);
  JexStringDestruct(&capturer->applicationName);
  JexStringDestruct(&capturer->executableName);
  JexStringDestruct(&capturer->title);
  JexCriticalSectionDestruct(&capturer->lock);
}

bool JexWindowCapturerStart(JexWindowCapturer* capturer, JexMediaFormat format,
                            JexTime frameInterval, JexWindowCapturerCallback callback,
                            void* userData) {
  while (JexWindowCapturerGetState(capturer) == JEX_CAPTURER_STOPPING) {
    JEX_LOG_DEBUG(g_windowCapturerCategory,
                  "Waiting for state to transition from stopping to stopped.");
    JexThreadSleep(100 * 1000000LL);
  }
  CapturerLocked_ hold(capturer);
  if (capturer->state != JEX_CAPTURER_STOPPED) return false;
  capturer->state = JEX_CAPTURER_RUNNING;
  capturer->format = format;
  capturer->frameInterval = frameInterval;
  capturer->userData = userData;
  capturer->callback = callback;
  if (!JexWindowCapturerStart_(capturer)) {
    capturer->state = JEX_CAPTURER_STOPPED;
    return false;
  }
  JEX_LOG_INFO(g_windowCapturerCategory, "Window capturer started for window %llu",
               (unsigned long long)capturer->window);
  return true;
}

void JexWindowCapturerStop(JexWindowCapturer* capturer) {
  {
    CapturerLocked_ hold(capturer);
    if (capturer->state != JEX_CAPTURER_RUNNING) return;
    capturer->callback = nullptr;
    capturer->state = JEX_CAPTURER_STOPPING;
  }
  JexWindowCapturerStop_(capturer);
  JEX_LOG_INFO(g_windowCapturerCategory, "Window capturer stopped for window %llu",
               (unsigned long long)capturer->window);
}

bool JexWindowCapturerSetParameters(JexWindowCapturer* capturer, JexMediaFormat format,
                                    JexTime frameInterval) {
  CapturerLocked_ hold(capturer);
  if (capturer->state != JEX_CAPTURER_RUNNING) return false;
  capturer->format = format;
  capturer->frameInterval = frameInterval;
  return true;
}

void JexWindowCapturerSetOptions(JexWindowCapturer* capturer, uint32_t options) {
  CapturerLocked_ hold(capturer);
  capturer->options = options;
}

uint32_t JexWindowCapturerGetOptions(JexWindowCapturer* capturer) {
  CapturerLocked_ hold(capturer);
  return capturer->options;
}

void JexWindowCapturerSetState(JexWindowCapturer* capturer, int32_t state) {
  CapturerLocked_ hold(capturer);
  capturer->state = state;
}

int32_t JexWindowCapturerGetState(JexWindowCapturer* capturer) {
  CapturerLocked_ hold(capturer);
  return capturer->state;
}

JexTime JexWindowCapturerGetFrameInterval(JexWindowCapturer* capturer) {
  CapturerLocked_ hold(capturer);
  return capturer->frameInterval;
}

JexMediaFormat JexWindowCapturerGetFormat(JexWindowCapturer* capturer) {
  CapturerLocked_ hold(capturer);
  return capturer->format;
}

JexWindowCapturerWindowState JexWindowCapturerGetWindowState(JexWindowCapturer* capturer) {
  CapturerLocked_ hold(capturer);
  return capturer->windowState;
}

bool JexWindowCapturerUpdateWindowState(JexWindowCapturer* capturer) {
  return JexWindowCapturerUpdateWindowState_(capturer);
}

const uint64_t* JexWindowCapturerGetId(const JexWindowCapturer* capturer) {
  return &capturer->window;
}

const JexString* JexWindowCapturerGetTitle(const JexWindowCapturer* capturer) {
  return &capturer->title;
}

JexString* JexWindowCapturerGetApplicationName(JexWindowCapturer* capturer, JexString* out) {
  return JexStringAssign(out, &capturer->applicationName);
}

bool JexWindowCapturerGetWindowRect(JexWindowCapturer* capturer, JexRectangle* out) {
  return JexWindowCapturerGetWindowRect_(capturer, out);
}

bool JexWindowCapturerCapture(JexWindowCapturer* capturer, JexMediaFormat,
                              uint32_t* windowState, JexRectangle* windowRect,
                              JexVideoFrame* frame) {
  return JexWindowCapturerCaptureFrame(capturer, JexWindowCapturerGetOptions(capturer),
                                       windowState, windowRect, frame);
}

bool JexWindowCapturerCaptureFrame(JexWindowCapturer* capturer, uint32_t options,
                                   uint32_t* windowState, JexRectangle* windowRect,
                                   JexVideoFrame* frame) {
  CapturerLocked_ hold(capturer);
  return JexWindowCapturerCapture_(capturer, options, windowState, windowRect, frame);
}

bool JexWindowCapturerGetIcons(JexWindowCapturer* capturer, JexVector<JexSharedPtr>* icons) {
  if (!JexWindowCapturerGetApplicationIcons_(capturer, icons)) return false;
  std::stable_sort(icons->begin, icons->end, [](const JexSharedPtr& a, const JexSharedPtr& b) {
    if (FrameWidth(&a) != FrameWidth(&b)) return FrameWidth(&a) < FrameWidth(&b);
    if (FrameHeight(&a) != FrameHeight(&b)) return FrameHeight(&a) < FrameHeight(&b);
    return FrameFormat(&a) < FrameFormat(&b);
  });
  // Repeats of the same size and format go; the first of each stays.
  JexSharedPtr* at = icons->begin;
  while (at != icons->end && at + 1 != icons->end) {
    JexSharedPtr* next = at + 1;
    if (FrameWidth(at) == FrameWidth(next) && FrameHeight(at) == FrameHeight(next) &&
        FrameFormat(at) == FrameFormat(next))
      JexVectorSharedVoidPtrErase(icons, next);
    else
      ++at;
  }
  return true;
}

void JexWindowCapturerExecuteCallback(JexWindowCapturer* capturer, uint32_t windowState,
                                      const JexRectangle* windowRect, const JexVideoFrame* frame,
                                      void* userData) {
  JexWindowCapturerCallback callback = nullptr;
  {
    CapturerLocked_ hold(capturer);
    if (capturer->state == JEX_CAPTURER_RUNNING) callback = capturer->callback;
    ++capturer->framesDelivered;
  }
  if (callback == nullptr) return;
  JEX_LOG_DEBUG(g_windowCapturerCategory, "Window capturer callback called");
  callback(capturer, windowState, windowRect, frame, userData);
}

void JexCapturerSetFrameProperties_(JexVideoFrame* frame, const JexRectangle* rect,
                                    JexLogCategory category, const char* function) {
  JexVideoFrameImpl* f = (JexVideoFrameImpl*)JexSharedPtrGet(frame);
  JexSizeT w = (JexSizeT)(rect->right - rect->left), h = (JexSizeT)(rect->bottom - rect->top);
  double x = 0, y = 0;
  if (w == 0)
    JEX_LOG_WARNING(category, "%s: Incorrect screen width : %zu", function, w);
  else
    x = (double)f->width / (double)w;
  if (h == 0)
    JEX_LOG_WARNING(category, "%s: Incorrect screen height : %zu", function, h);
  else
    y = (double)f->height / (double)h;
  JexPropertiesSetFloat64(&f->base.properties, "screenScaleFactorX", x, false);
  JexPropertiesSetFloat64(&f->base.properties, "screenScaleFactorY", y, false);
  JexMediaFrameSetTimes(frame, JexTimeGetCurrentMonotonicTime(), JexTimeGetCurrentSystemTime());
}

bool JexCapturerNewFrame_(JexVideoFrame* frame, uint32_t width, uint32_t height,
                          JexAllocator* allocator, JexLogCategory category, uint32_t** pixels) {
  JexVideoPlane plane = {nullptr, (JexSizeT)width * height * 4, width, height,
                         (JexSizeT)width * 4, 1, 0};
  JexVideoFrame fresh;
  if (JexVideoFrameConstruct(&fresh, JexVideoFourcc("BGRA"), width, height, &plane, 1, nullptr,
                             allocator, allocator) == nullptr) {
    JEX_LOG_ERROR(category, "Failed to construct frame");
    return false;
  }
  bool swapped = JexSharedPtrSwap(frame, &fresh);
  JexVideoFrameDestruct(&fresh);
  if (!swapped) {
    JEX_LOG_ERROR(category, "Failed to swap frames");
    return false;
  }
  JexVideoFrameImpl* f = (JexVideoFrameImpl*)JexSharedPtrGet(frame);
  *pixels = (uint32_t*)(f->planes[0].buffer + f->planes[0].offset);
  return true;
}

void JexCapturerDrawCursor_(uint32_t* bgra, uint32_t width, uint32_t height,
                            const JexCaptureCursor* cursor, int32_t x, int32_t y) {
  for (uint32_t row = 0; row < cursor->height; ++row) {
    int64_t ty = (int64_t)y + row;
    if (ty < 0 || ty >= (int64_t)height) continue;
    for (uint32_t column = 0; column < cursor->width; ++column) {
      int64_t tx = (int64_t)x + column;
      if (tx < 0 || tx >= (int64_t)width) continue;
      uint32_t s = cursor->pixels[(JexSizeT)row * cursor->width + column];
      uint32_t a = s >> 24;
      uint32_t* d = &bgra[(JexSizeT)ty * width + tx];
      if (a == 0) continue;
      // Premultiplied "over": each channel is source + dest × (255 - a) / 255.
      uint32_t out = 0xff000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        uint32_t sc = (s >> shift) & 0xff, dc = (*d >> shift) & 0xff;
        uint32_t c = sc + (dc * (255 - a) + 127) / 255;
        out |= (c > 255 ? 255 : c) << shift;
      }
      *d = out;
    }
  }
}
