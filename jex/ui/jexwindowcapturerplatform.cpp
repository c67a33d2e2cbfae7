// The window capturer's capture thread and its captures over a capture
// source: the window's own picture where the desktop composites, else the
// screen under it with what covers it blanked on request; the pointer drawn
// in; the window's names and icons.
#include <atomic>
#include <new>
#include <vector>

#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexwindowcapturer.h"

struct JexWindowCapturerImpl {
  JexThread thread;
  bool threadBuilt;
  std::atomic<JexThreadId> captureThreadId;  // 0 while no capture thread runs
  bool teardownPending;  // Stop came from the capture thread itself
  JexSemaphore sleeper;  // cuts the wait between ticks short
  int64_t loggedOptions;  // -1: none logged since the start
  JexCaptureSource* source;  // the capture thread's, from Start to the teardown; under the lock
  std::vector<JexRectangle> occluded;  // what covers the window, desktop pixels
};

namespace {

// Where the redacted parts of a picture go.
const uint32_t kRedacted = 0xff000000u;

// A frame interval of 0 would spin the capture thread: it ticks at 10 per
// second instead.
const JexTime kWindowFallbackInterval = 100000000;

bool Intersect(const JexRectangle& a, const JexRectangle& b, JexRectangle* out) {
  *out = {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
          a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  return out->left < out->right && out->top < out->bottom;
}

bool PointInside(const JexRectangle& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The source of a capture on the capture thread, else the shared one, held
// for the scope.
struct Source_ {
  explicit Source_(JexWindowCapturerImpl* p) : source(p->source), shared(p->source == nullptr) {
    if (shared) source = JexCaptureSourceAcquireShared();
  }
  ~Source_() {
    if (shared && source != nullptr) JexCaptureSourceReleaseShared();
  }
  JexCaptureSource* source;
  bool shared;
};

// The shared source alone, for the queries.
struct Shared_ {
  Shared_() : source(JexCaptureSourceAcquireShared()) {}
  ~Shared_() {
    if (source != nullptr) JexCaptureSourceReleaseShared();
  }
  JexCaptureSource* source;
};

// The parts of rect that windows above the target cover: every shown window
// from the top of the stacking order down to the target.
void ComputeOccluded(JexWindowCapturer* c, JexCaptureSource* s, const JexRectangle& rect) {
  JexWindowCapturerImpl* p = c->platform;
  p->occluded.clear();
  const JexDesktopVirtualWindow* windows = nullptr;
  JexSizeT n = JexCaptureSourceListWindows(s, &windows);
  for (JexSizeT i = 0; i < n && windows[i].id != c->window; ++i) {
    JexRectangle cut;
    if (!windows[i].minimised && Intersect(windows[i].rect, rect, &cut)) p->occluded.push_back(cut);
  }
}

void Redact(JexWindowCapturerImpl* p, const JexRectangle& rect, uint32_t* pixels) {
  uint32_t width = (uint32_t)(rect.right - rect.left);
  for (const JexRectangle& r : p->occluded)
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x)
        pixels[(JexSizeT)(y - rect.top) * width + (x - rect.left)] = kRedacted;
}

// True when nothing was to be drawn or it was drawn.
bool CompositeCursor(JexWindowCapturerImpl* p, JexCaptureSource* s, const JexRectangle& rect,
                     uint32_t* pixels) {
  JexCaptureCursor cursor;
  if (!JexCaptureSourceGetCursor(s, &cursor)) {
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(), "CompositeCursor: Could not get cursor info");
    return false;
  }
  if (!cursor.visible) return true;
  int32_t x = cursor.x - cursor.hotX, y = cursor.y - cursor.hotY;
  if (!PointInside(rect, x, y)) return true;
  for (const JexRectangle& r : p->occluded)
    if (PointInside(r, x, y)) return true;
  JexCapturerDrawCursor_(pixels, (uint32_t)(rect.right - rect.left),
                         (uint32_t)(rect.bottom - rect.top), &cursor, x - rect.left, y - rect.top);
  return true;
}

void* JexWindowCapturerThread(JexThread*, void* argument) {
  JexWindowCapturer* c = static_cast<JexWindowCapturer*>(argument);
  JexWindowCapturerImpl* p = c->platform;
  JexTime deadline = JexTimeGetCurrentMonotonicTime();
  p->captureThreadId = JexThreadGetCurrentId();
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, c->allocator);
  uint32_t windowState = JEX_WINDOWSTATE_VISIBLE;
  JexRectangle rect = {0, 0, 0, 0};
  for (;;) {
    int32_t state = JexWindowCapturerGetState(c);
    if (state == JEX_CAPTURER_STOPPING) break;
    if (state != JEX_CAPTURER_RUNNING) continue;
    bool captured = JexWindowCapturerCaptureFrame(c, JexWindowCapturerGetOptions(c), &windowState,
                                                  &rect, &frame);
    // While the window is not visible the last frame goes out at every tick.
    if (captured || JexWindowCapturerGetWindowState(c) != JEX_WINDOWSTATE_VISIBLE)
      JexWindowCapturerExecuteCallback(c, windowState, &rect, &frame, c->userData);
    if (JexWindowCapturerGetState(c) == JEX_CAPTURER_RUNNING) {
      JexTime interval = JexWindowCapturerGetFrameInterval(c);
      deadline += interval > 0 ? interval : kWindowFallbackInterval;
      JexSemaphoreWaitUntil(&p->sleeper, deadline);
    }
  }
  JexWindowCapturerSetState(c, JEX_CAPTURER_STOPPED);
  JexVideoFrameDestruct(&frame);
  return nullptr;
}

void JexWindowCapturerPendingDestruction(JexWindowCapturer* c) {
  JexWindowCapturerImpl* p = c->platform;
  if (p->threadBuilt) JexThreadDestruct(&p->thread);
  p->threadBuilt = false;
  p->captureThreadId = 0;
  p->teardownPending = false;
  // The thread has ended: its source goes (under the lock, since a caller's
  // capture may look at it).
  JexCriticalSectionEnter(&c->lock);
  JexCaptureSourceClose(p->source);
  p->source = nullptr;
  JexCriticalSectionLeave(&c->lock);
}

}  // namespace

uint32_t JexWindowGetState(JexCaptureSource* source, uint64_t window) {
  return JexCaptureSourceGetWindowState(source, window);
}

bool JexWindowCapturerPlatformInitialize(void) { return true; }

void JexWindowCapturerPlatformUninitialize(void) {}

JexWindowCapturer* JexWindowCapturerConstruct_(JexWindowCapturer* c) {
  void* block = JexAllocatorAllocate(c->allocator, sizeof(JexWindowCapturerImpl));
  if (block == nullptr) {
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(), "Failed to allocate implementation");
    return nullptr;
  }
  JexWindowCapturerImpl* p = new (block) JexWindowCapturerImpl;
  p->threadBuilt = false;
  p->captureThreadId = 0;
  p->teardownPending = false;
  p->loggedOptions = -1;
  p->source = nullptr;
  if (JexSemaphoreConstruct(&p->sleeper) != nullptr) {
    // Who the window belongs to, read once.
    bool named = false;
    Shared_ shared;
    if (shared.source != nullptr) {
      named = true;
      const JexDesktopVirtualWindow* windows = nullptr;
      JexSizeT n = JexCaptureSourceListWindows(shared.source, &windows);
      for (JexSizeT i = 0; i < n; ++i) {
        if (windows[i].id != c->window) continue;
        c->processId = windows[i].pid;
        named = JexStringAssignCStr(&c->title, windows[i].title) != nullptr &&
                JexCaptureSourceGetProcessName(c->processId, &c->executableName) &&
                JexStringAssignCStr(&c->applicationName, windows[i].className) != nullptr;
        break;
      }
      if (named && JexStringIsEmpty(&c->applicationName))
        named = JexStringAssign(&c->applicationName, &c->executableName) != nullptr;
    }
    if (named) {
      c->platform = p;
      return c;
    }
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(), "Failed to construct the window's names");
    JexSemaphoreDestruct(&p->sleeper);
  } else {
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(), "Failed to construct interruptable sleeper");
  }
  p->~JexWindowCapturerImpl();
  JexAllocatorDeallocate(c->allocator, block, sizeof(JexWindowCapturerImpl));
  return nullptr;
}

void JexWindowCapturerDestruct_(JexWindowCapturer* c) {
  JexWindowCapturerImpl* p = c->platform;
  if (p->teardownPending || p->threadBuilt) JexWindowCapturerPendingDestruction(c);
  JexSemaphoreDestruct(&p->sleeper);
  p->~JexWindowCapturerImpl();
  JexAllocatorDeallocate(c->allocator, p, sizeof(JexWindowCapturerImpl));
  c->platform = nullptr;
}

bool JexWindowCapturerStart_(JexWindowCapturer* c) {
  JexWindowCapturerImpl* p = c->platform;
  if (p->teardownPending) JexWindowCapturerPendingDestruction(c);
  // A release left by an earlier stop would cut the first wait short.
  JexSemaphoreWaitTimeout(&p->sleeper, 0);
  // The capture thread reads through a connection of its own.
  if ((p->source = JexCaptureSourceOpen(c->allocator)) == nullptr) {
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(), "Failed to open the desktop for capture.");
    return false;
  }
  if (JexThreadConstruct(&p->thread, "Zelka Window Capturer", JexThreadGetNormalPriority(), nullptr,
                         JexWindowCapturerThread, c) != nullptr) {
    p->threadBuilt = true;
    if (JexThreadStart(&p->thread)) return true;
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(), "Failed to start capturer thread.");
    JexThreadDestruct(&p->thread);
    p->threadBuilt = false;
  } else {
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(), "Failed to construct capturer thread.");
  }
  JexCaptureSourceClose(p->source);
  p->source = nullptr;
  return false;
}

bool JexWindowCapturerStop_(JexWindowCapturer* c) {
  JexWindowCapturerImpl* p = c->platform;
  if (JexThreadIdEqual(p->captureThreadId, JexThreadGetCurrentId())) {
    // A stop from the callback cannot wait for its own thread.
    p->teardownPending = true;
  } else {
    JexSemaphoreRelease(&p->sleeper);
    JexWindowCapturerPendingDestruction(c);
  }
  JexCriticalSectionEnter(&c->lock);
  p->loggedOptions = -1;
  JexCriticalSectionLeave(&c->lock);
  return true;
}

void JexWindowCapturerSetFrameProperties(JexVideoFrame* frame, const JexRectangle* rect) {
  JexCapturerSetFrameProperties_(frame, rect, JexWindowCapturerGetCategory(),
                                 "JexWindowCapturerSetFrameProperties");
}

// Fills frame with the window's picture at rect (desktop pixels).
bool JexWindowCapturerCaptureWindowFrame(JexWindowCapturer* c, JexCaptureSource* s,
                                         uint32_t options, const JexRectangle& rect,
                                         JexVideoFrame* frame) {
  JexWindowCapturerImpl* p = c->platform;
  uint32_t w = (uint32_t)(rect.right - rect.left), h = (uint32_t)(rect.bottom - rect.top);
  uint32_t* pixels = nullptr;
  if (!JexCapturerNewFrame_(frame, w, h, c->allocator, JexWindowCapturerGetCategory(), &pixels))
    return false;
  bool own = JexCaptureSourceGrabWindow(s, c->window, w, h, pixels, (JexSizeT)w * 4);
  if (!own && !JexCaptureSourceGrabArea(s, &rect, pixels, (JexSizeT)w * 4, nullptr, 0)) {
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(),
                  "Failed to capture the window content from the window.");
    return false;
  }
  p->occluded.clear();
  if (!own || (options & (JEX_WINDOWCAPTURER_OPTION_CURSOR | JEX_WINDOWCAPTURER_OPTION_REDACT)))
    ComputeOccluded(c, s, rect);
  if (options & JEX_WINDOWCAPTURER_OPTION_REDACT) Redact(p, rect, pixels);
  if ((options & JEX_WINDOWCAPTURER_OPTION_CURSOR) && !CompositeCursor(p, s, rect, pixels)) {
    JEX_LOG_ERROR(JexWindowCapturerGetCategory(),
                  "Failed to composite cursor into window content.");
    return false;
  }
  return true;
}

bool JexWindowCapturerCapture_(JexWindowCapturer* c, uint32_t options, uint32_t* windowState,
                               JexRectangle* windowRect, JexVideoFrame* frame) {
  JexWindowCapturerImpl* p = c->platform;
  if ((int64_t)options != p->loggedOptions) {
    JEX_LOG_DEBUG(JexWindowCapturerGetCategory(), "Capture options: %s%s",
                  (options & JEX_WINDOWCAPTURER_OPTION_REDACT) ? "RedactOccludedAreas " : "",
                  (options & JEX_WINDOWCAPTURER_OPTION_CURSOR) ? "CompositeCursor " : "");
    p->loggedOptions = options;
  }
  if (windowState == nullptr) return false;
  Source_ source(p);
  JexCaptureSource* s = source.source;
  if (s == nullptr) return false;
  *windowState = JexWindowGetState(s, c->window);
  // A minimised window is still captured where its picture can be read.
  if (*windowState == JEX_WINDOWSTATE_CLOSED || *windowState == JEX_WINDOWSTATE_HIDDEN)
    return false;
  JexRectangle rect;
  if (!JexCaptureSourceGetWindowRect(s, c->window, &rect) || rect.right <= rect.left ||
      rect.bottom <= rect.top || windowRect == nullptr || frame == nullptr)
    return false;
  if (!JexWindowCapturerCaptureWindowFrame(c, s, options, rect, frame)) return false;
  // Handed out in logical units; the frame keeps the pixels.
  float scale = JexCaptureSourceGetScale(s, &rect);
  JexRectangleScaleTo(&rect, windowRect, 1.0f / scale);
  JexWindowCapturerSetFrameProperties(frame, windowRect);
  JEX_LOG_DEBUG(JexWindowCapturerGetCategory(), "Captured image from window %s (%u): %d x %d",
                JexStringGetCStr(&c->applicationName), c->processId, rect.right - rect.left,
                rect.bottom - rect.top);
  return true;
}

bool JexWindowCapturerUpdateWindowState_(JexWindowCapturer* c) {
  JexCriticalSectionEnter(&c->lock);
  Shared_ shared;
  uint32_t state = shared.source != nullptr ? JexWindowGetState(shared.source, c->window)
                                            : (uint32_t)c->windowState;
  bool changed = state != c->windowState;
  c->windowState = state;
  JexCriticalSectionLeave(&c->lock);
  return changed;
}

bool JexWindowCapturerGetWindowRect_(JexWindowCapturer* c, JexRectangle* out) {
  JexCriticalSectionEnter(&c->lock);
  Shared_ shared;
  bool ok = shared.source != nullptr && JexCaptureSourceGetWindowRect(shared.source, c->window, out);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool JexWindowCapturerGetWindowName_(JexWindowCapturer* c, JexString* out) {
  JexCriticalSectionEnter(&c->lock);
  Shared_ shared;
  const JexDesktopVirtualWindow* windows = nullptr;
  JexSizeT n = shared.source != nullptr ? JexCaptureSourceListWindows(shared.source, &windows) : 0;
  const char* title = "";
  for (JexSizeT i = 0; i < n; ++i)
    if (windows[i].id == c->window) title = windows[i].title;
  if (JexStringAssignCStr(out, title) == nullptr) JexStringAssignCStr(out, "");
  JexCriticalSectionLeave(&c->lock);
  return true;
}

bool JexWindowCapturerGetApplicationIcons_(JexWindowCapturer* c, JexVector<JexSharedPtr>* icons) {
  JexCriticalSectionEnter(&c->lock);
  Shared_ shared;
  if (shared.source != nullptr) JexCaptureSourceGetIcons(shared.source, c->window, icons, c->allocator);
  else JexVectorSharedVoidPtrClear(icons);
  JexCriticalSectionLeave(&c->lock);
  return true;
}
