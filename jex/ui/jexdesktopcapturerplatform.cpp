// The desktop capturer's capture thread and its captures over a capture
// source: the screen's area in desktop pixels, read by the server into a
// pooled buffer that the new frame wraps where the source has a pool
// (else copied once into a new frame), the pointer drawn in, excluded
// windows left out (what lies behind them shows).
#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexdesktopcapturer.h"

struct JexDesktopCapturerImpl {
  JexThread thread;
  bool threadBuilt;
  std::atomic<JexThreadId> captureThreadId;
  bool teardownPending;
  JexSemaphore sleeper;
  int64_t optionsSeen;         // -1: none logged since the start
  JexRectangle screenRect;     // desktop pixels of the last tick
  bool screenSaverMode;        // the screen could not be read at the last tick
  JexVideoFrame last;          // the last picture, repeated while the screen cannot be read
  bool lastPooled;             // the last picture is in the source's pool instead
  JexCaptureSource* source;    // under the capturer's lock
  std::vector<uint64_t> excluded;  // under the capturer's lock
};

namespace {

const JexTime kFallbackInterval = 100000000;

void* JexDesktopCapturerThread(JexThread*, void* argument) {
  JexDesktopCapturer* c = static_cast<JexDesktopCapturer*>(argument);
  JexDesktopCapturerImpl* p = c->platform;
  JexTime deadline = JexTimeGetCurrentMonotonicTime();
  p->captureThreadId = JexThreadGetCurrentId();
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, c->allocator);
  for (;;) {
    int32_t state = JexDesktopCapturerGetState(c);
    if (state == JEX_CAPTURER_STOPPING) break;
    if (state != JEX_CAPTURER_RUNNING) continue;
    if (JexDesktopCapturerCaptureFrame(c, JexDesktopCapturerGetOptions(c), &frame)) {
      JexDesktopCapturerExecuteCallback(c, &frame, c->userData);
      // Let go of the picture, so that its buffer can take the next one
      // once the callback's holders are done with it.
      JexVideoFrameDestruct(&frame);
      JexVideoFrameConstructDefault(&frame, c->allocator);
    }
    if (JexDesktopCapturerGetState(c) == JEX_CAPTURER_RUNNING) {
      JexTime interval = JexDesktopCapturerGetFrameInterval(c);
      deadline += interval > 0 ? interval : kFallbackInterval;
      JexSemaphoreWaitUntil(&p->sleeper, deadline);
    }
  }
  JexDesktopCapturerSetState(c, JEX_CAPTURER_STOPPED);
  JexVideoFrameDestruct(&frame);
  return nullptr;
}

void JexDesktopCapturerPendingDestruction(JexDesktopCapturer* c) {
  JexDesktopCapturerImpl* p = c->platform;
  if (p->threadBuilt) JexThreadDestruct(&p->thread);
  p->threadBuilt = false;
  p->captureThreadId = 0;
  p->teardownPending = false;
}

}  // namespace

JexDesktopCapturer* JexDesktopCapturerConstruct_(JexDesktopCapturer* c) {
  void* block = JexAllocatorAllocate(c->allocator, sizeof(JexDesktopCapturerImpl));
  if (block == nullptr) {
    JEX_LOG_ERROR(JexDesktopCapturerGetCategory(), "Failed to allocate implementation");
    return nullptr;
  }
  JexDesktopCapturerImpl* p = new (block) JexDesktopCapturerImpl;
  p->threadBuilt = false;
  p->captureThreadId = 0;
  p->teardownPending = false;
  p->optionsSeen = -1;
  p->screenRect = {0, 0, 1, 1};
  p->screenSaverMode = false;
  p->lastPooled = false;
  if (JexVideoFrameConstructDefault(&p->last, c->allocator) != nullptr) {
    if ((p->source = JexCaptureSourceOpen(c->allocator)) != nullptr) {
      if (JexSemaphoreConstruct(&p->sleeper) != nullptr) {
        c->platform = p;
        return c;
      }
      JEX_LOG_ERROR(JexDesktopCapturerGetCategory(), "Failed to construct interruptable sleeper");
      JexCaptureSourceClose(p->source);
    }
    JexVideoFrameDestruct(&p->last);
  }
  p->~JexDesktopCapturerImpl();
  JexAllocatorDeallocate(c->allocator, block, sizeof(JexDesktopCapturerImpl));
  return nullptr;
}

void JexDesktopCapturerDestruct_(JexDesktopCapturer* c) {
  JexDesktopCapturerImpl* p = c->platform;
  if (p->teardownPending || p->threadBuilt) JexDesktopCapturerPendingDestruction(c);
  JexSemaphoreDestruct(&p->sleeper);
  // The last picture first: it holds one of the source's buffers.
  JexVideoFrameDestruct(&p->last);
  JexCaptureSourceClose(p->source);
  p->~JexDesktopCapturerImpl();
  JexAllocatorDeallocate(c->allocator, p, sizeof(JexDesktopCapturerImpl));
  c->platform = nullptr;
}

bool JexDesktopCapturerStart_(JexDesktopCapturer* c) {
  JexDesktopCapturerImpl* p = c->platform;
  if (p->teardownPending) JexDesktopCapturerPendingDestruction(c);
  JexSemaphoreWaitTimeout(&p->sleeper, 0);
  if (JexThreadConstruct(&p->thread, "Zelka Desktop Capturer", JexThreadGetNormalPriority(),
                         nullptr, JexDesktopCapturerThread, c) == nullptr) {
    JEX_LOG_ERROR(JexDesktopCapturerGetCategory(), "Failed to construct capturer thread.");
    return false;
  }
  p->threadBuilt = true;
  if (!JexThreadStart(&p->thread)) {
    JEX_LOG_ERROR(JexDesktopCapturerGetCategory(), "Failed to start capturer thread.");
    JexThreadDestruct(&p->thread);
    p->threadBuilt = false;
    return false;
  }
  return true;
}

void JexDesktopCapturerStop_(JexDesktopCapturer* c) {
  JexDesktopCapturerImpl* p = c->platform;
  if (JexThreadIdEqual(p->captureThreadId, JexThreadGetCurrentId())) {
    p->teardownPending = true;
  } else {
    JexSemaphoreRelease(&p->sleeper);
    JexDesktopCapturerPendingDestruction(c);
  }
  JexCriticalSectionEnter(&c->lock);
  p->optionsSeen = -1;
  JexCriticalSectionLeave(&c->lock);
}

void JexDesktopCapturerSetFrameProperties(JexVideoFrame* frame, const JexRectangle* rect) {
  JexCapturerSetFrameProperties_(frame, rect, JexDesktopCapturerGetCategory(),
                                 "JexDesktopCapturerSetFrameProperties");
}

bool JexDesktopCapturerCapture_(JexDesktopCapturer* c, uint32_t options, JexVideoFrame* frame) {
  JexDesktopCapturerImpl* p = c->platform;
  const char* name = JexStringGetCStr(&c->screen->name);
  if ((int64_t)options != p->optionsSeen) {
    JEX_LOG_DEBUG(JexDesktopCapturerGetCategory(), "Capture options: %s",
                  (options & JEX_DESKTOPCAPTURER_OPTION_CURSOR) ? "CompositeCursor " : "");
    p->optionsSeen = options;
  }
  // The screen's bounds in desktop pixels.
  JexRectangle r;
  float scale = c->screen->scaleFactor > 0 ? c->screen->scaleFactor : 1.0f;
  JexRectangleScaleTo(&c->screen->bounds, &r, scale);
  if (r.right <= r.left || r.bottom <= r.top) {
    JEX_LOG_DEBUG(JexDesktopCapturerGetCategory(),
                  "DidWindowResize: Failed to get screen's bounds");
    r = {0, 0, 1, 1};
  }
  p->screenRect = r;
  if (frame == nullptr) return false;
  uint32_t w = (uint32_t)(r.right - r.left), h = (uint32_t)(r.bottom - r.top);
  JexVideoFrame fresh;
  JexVideoFrameConstructDefault(&fresh, c->allocator);
  uint32_t* pixels = nullptr;
  // Straight into a pooled buffer where the desktop offers one, else a copy
  // into a new frame.
  if (JexCaptureSourceIsX11(p->source)) {
    // A window that is gone is no longer kept out: the server may give its
    // number to another window later.
    auto gone = [&](uint64_t w) {
      return JexCaptureSourceGetWindowState(p->source, w) == JEX_WINDOWSTATE_CLOSED;
    };
    p->excluded.erase(std::remove_if(p->excluded.begin(), p->excluded.end(), gone),
                      p->excluded.end());
  }
  bool built = true, read = JexCaptureSourceGrabAreaFrame(p->source, &r, &fresh, c->allocator,
                                                          &pixels, p->excluded.data(),
                                                          p->excluded.size());
  bool pooled = read;
  if (!read) {
    built =
        JexCapturerNewFrame_(&fresh, w, h, c->allocator, JexDesktopCapturerGetCategory(), &pixels);
    read = built && JexCaptureSourceGrabArea(p->source, &r, pixels, (JexSizeT)w * 4,
                                             p->excluded.data(), p->excluded.size());
  }
  if (built && !read && !p->screenSaverMode) {
    p->screenSaverMode = true;
    JEX_LOG_INFO(JexDesktopCapturerGetCategory(),
                 "CaptureFromDesktop: Screen \"%s\" entered screen saver mode", name);
  } else if (read && p->screenSaverMode) {
    p->screenSaverMode = false;
    JEX_LOG_INFO(JexDesktopCapturerGetCategory(),
                 "CaptureFromDesktop: Screen \"%s\" returned from screen saver mode", name);
  }
  bool ok = false;
  if (read) {
    if (options & JEX_DESKTOPCAPTURER_OPTION_CURSOR) {
      JexCaptureCursor cursor;
      if (!JexCaptureSourceGetCursor(p->source, &cursor)) {
        JEX_LOG_DEBUG(JexDesktopCapturerGetCategory(),
                      "CompositeCursor: Could not get cursor info");
        JexVideoFrameDestruct(&fresh);
        return false;
      }
      int32_t x = cursor.x - cursor.hotX, y = cursor.y - cursor.hotY;
      if (cursor.visible && x >= r.left && x < r.right && y >= r.top && y < r.bottom)
        JexCapturerDrawCursor_(pixels, w, h, &cursor, x - r.left, y - r.top);
    }
    JexDesktopCapturerSetFrameProperties(&fresh, &c->screen->bounds);
    // The last picture of a pooled read stays in its buffer, which the
    // source hands out again when needed; holding it here would keep that
    // buffer from the next read.
    if (!pooled) {
      JexVideoFrameAssign(&p->last, &fresh);
    } else if (!p->lastPooled) {
      JexVideoFrameDestruct(&p->last);
      JexVideoFrameConstructDefault(&p->last, c->allocator);
    }
    p->lastPooled = pooled;
    ok = JexVideoFrameAssign(frame, &fresh) != nullptr;
    JEX_LOG_DEBUG(JexDesktopCapturerGetCategory(),
                  "Captured desktop image from screen %s (%s): %u x %u", name,
                  JexStringGetCStr(&c->screen->id), w, h);
  } else if (p->lastPooled) {
    // The last picture again, over its buffer.
    if (JexCaptureSourceRepeatFrame(p->source, &fresh, c->allocator)) {
      JexDesktopCapturerSetFrameProperties(&fresh, &c->screen->bounds);
      ok = JexVideoFrameAssign(frame, &fresh) != nullptr;
    }
  } else if (!JexSharedPtrIsNull(&p->last) &&
             ((JexVideoFrameImpl*)JexSharedPtrGet(&p->last))->width != 0) {
    // The last picture again, shared rather than copied.
    ok = JexVideoFrameAssign(frame, &p->last) != nullptr;
  }
  JexVideoFrameDestruct(&fresh);
  return ok;
}

bool JexDesktopCapturerExcludeWindow_(JexDesktopCapturer* c, uint64_t window, bool exclude) {
  JexDesktopCapturerImpl* p = c->platform;
  const char* name = JexStringGetCStr(&c->screen->name);
  JexCriticalSectionEnter(&c->lock);
  // An X11 display needs compositing for it, and the window must exist (the
  // virtual desktop keeps any number, for windows added later).
  const char* why = nullptr;
  if (!JexCaptureSourceCanExclude(p->source))
    why = "the display cannot keep windows out of its pictures (no compositing)";
  else if (JexCaptureSourceIsX11(p->source) &&
           JexCaptureSourceGetWindowState(p->source, window) == JEX_WINDOWSTATE_CLOSED)
    why = "no such window";
  auto at = std::find(p->excluded.begin(), p->excluded.end(), window);
  if (why == nullptr && exclude && at == p->excluded.end()) p->excluded.push_back(window);
  if (!exclude && at != p->excluded.end()) p->excluded.erase(at);
  JexCriticalSectionLeave(&c->lock);
  if (why == nullptr)
    JEX_LOG_INFO(JexDesktopCapturerGetCategory(), "%s successfully set display affinity (%llu)",
                 name, (unsigned long long)window);
  else
    JEX_LOG_ERROR(JexDesktopCapturerGetCategory(),
                  "%s error during setting display affinity (%llu): %s", name,
                  (unsigned long long)window, why);
  return why == nullptr;
}
