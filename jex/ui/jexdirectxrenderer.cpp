// The device renderer: the factory thread, the device request and its
// swap, and the surface drawing path.
#include "jex/ui/jexdirectxrenderer.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <deque>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/ui/jexdirectxerror.h"
#include "jex/ui/jexwindow.h"

namespace {

constexpr int64_t kRendererMs = JEX_TIME_NANOSECONDS_PER_MILLISECOND;

JexLogCategory g_rendererCategory = JEX_LOGCATEGORY_INVALID;
// Null selects the memory back end. The functions here look the back end up anew each time, and a
// device handle means something only to the back end that made it, so it has to be chosen before
// devices exist.
std::atomic<const JexDirectXBackend*> g_backend{nullptr};

const JexDirectXBackend* Backend_() {
  const JexDirectXBackend* b = g_backend.load();
  return b ? b : JexDirectXMemoryBackend_();
}

// The factory: one thread serving device requests in order. It lives as
// long as the process and is never destroyed: the clean-up thread that the
// library's stop starts may still take it down while process exit runs the
// static destructors, and a destroyed queue under its clear is freed memory.
struct Factory_ {
  // Guards the ring alone. It is never held while a request is served.
  JexCriticalSection lock;
  JexCriticalSection presentLock;  // around every present of the process
  JexSemaphore wake;
  std::deque<JexDirectXRequest*> ring;
  JexThread thread;
  // Decides both whether the thread goes on and whether Push_ may queue. The two locks and the
  // semaphore exist only between the factory's construction and destruction, so users test this
  // flag first.
  std::atomic<bool> running{false};
};
Factory_& g_factory = *new Factory_;

const char* WindowName_(const JexWindow* w) { return w ? JexStringGetCStr(&w->name) : ""; }

// "<what>: Err <code>: <name> - <description>".
void LogError_(JexLogLevel level, const char* what, uint32_t code) {
  char description[256];
  JexDirectXErrorGetDescription(code, description, sizeof description);
  // The code goes through int32_t so that it prints as a signed 32-bit number where long has 64
  // bits: 0x8007000E appears as -2147024882.
  JEX_LOG(level, g_rendererCategory, "%s: Err %ld: %s - %s", what, (long)(int32_t)code,
          JexDirectXErrorGetName(code), description);
}

void LogWindowCode_(JexLogLevel level, const char* what, const JexWindow* w, uint32_t code) {
  char text[320];
  snprintf(text, sizeof text, "%s for (%s)", what, WindowName_(w));
  LogError_(level, text, code);
}

// The state is shared by the render thread and the factory.
int32_t State_(JexDirectXRequest* r) { return __atomic_load_n(&r->state, __ATOMIC_ACQUIRE); }

void SetState_(JexDirectXRequest* r, int32_t state) {
  __atomic_store_n(&r->state, state, __ATOMIC_RELEASE);
}

// Empties the device but keeps its allocator and window, which outlast any single handle. It
// releases nothing, so a live handle must have been destroyed or moved elsewhere before.
void DeviceClear_(JexDirectXDevice* d) {
  JexAllocator* a = d->allocator;
  JexWindow* w = d->window;
  memset(d, 0, sizeof *d);
  d->allocator = a;
  d->window = w;
}

void DeviceDestroy_(JexDirectXDevice* d) {
  // Label resources are freed while the handle they were made with is still alive. The clear at
  // the end leaves a null handle, so destroying an empty or already destroyed device does not
  // reach the back end.
  JexDirectXFreeLabelResources_(d);
  if (d->handle) Backend_()->destroy(Backend_()->context, d->handle);
  DeviceClear_(d);
}

bool DeviceConstruct_(JexDirectXDevice* d, JexWindow* w, uint32_t width, uint32_t height) {
  const JexDirectXBackend* b = Backend_();
  DeviceClear_(d);
  d->window = w;
  // Back buffers have even sides: 1281 x 721 becomes 1280 x 720. The draw paths round in the same
  // way before they compare sizes; otherwise an odd window would ask for a new device on every
  // frame.
  d->backBufferWidth = width & ~1u;
  d->backBufferHeight = height & ~1u;
  d->adapter = 0;  // the virtual layer's monitors share one adapter
  JexDirectXDeviceCaps caps;
  memset(&caps, 0, sizeof caps);
  uint32_t code = b->getCaps(b->context, w, d->adapter, &caps);
  if (code != JEX_DIRECTX_OK) {
    LogWindowCode_(JEX_LOGLEVEL_WARNING, "GetDeviceCaps", w, code);
    DeviceClear_(d);
    return false;
  }
  d->maxTextureWidth = caps.maxTextureWidth;
  d->maxTextureHeight = caps.maxTextureHeight;
  d->presentationInterval = JexDirectXChooseInterval_(caps.presentIntervals);
  JEX_LOG_DEBUG(g_rendererCategory, "Vendor ID %d, Device ID %d", (int)caps.vendorId,
                (int)caps.deviceId);
  d->displayFormat = caps.displayFormat;
  d->refreshRate = caps.refreshRate;
  // From here on ok carries the first failure past the remaining steps to the single clean-up at
  // the end. An interval of 0 means that none was usable, which has been logged already.
  bool ok = d->presentationInterval != 0;
  if (ok && !caps.depthStencilSupported) {
    LogError_(JEX_LOGLEVEL_ERROR, "Requested format is not supported", JEX_DIRECTX_INVALID_CALL);
    ok = false;
  }
  if (ok && !caps.depthStencilMatches) {
    LogError_(JEX_LOGLEVEL_ERROR, "Requested depth stencil is not supported",
              JEX_DIRECTX_INVALID_CALL);
    ok = false;
  }
  // Order of preference: UYVY, then YUY2, then plain RGB when the display itself uses it. The
  // choice is handed to lockAndConvert with each frame.
  if (ok) {
    if (caps.convertsUyvy) {
      d->surfaceFormat = JEX_DIRECTX_FORMAT_UYVY;
    } else if (caps.convertsYuy2) {
      d->surfaceFormat = JEX_DIRECTX_FORMAT_YUY2;
    } else if (caps.displayFormat == JEX_DIRECTX_FORMAT_X8R8G8B8) {
      d->surfaceFormat = JEX_DIRECTX_FORMAT_X8R8G8B8;
    } else {
      JEX_LOG_ERROR(g_rendererCategory, "Requested format conversion is not supported");
      ok = false;
    }
  }
  if (ok) {
    code = b->create(b->context, w, d->adapter, d->backBufferWidth, d->backBufferHeight,
                     d->presentationInterval, &d->handle);
    // Success without a handle counts as a failure too, because the rest of the renderer takes a
    // null handle to mean that there is no device.
    if (code != JEX_DIRECTX_OK || !d->handle) {
      char text[320];
      snprintf(text, sizeof text, "CreateDevice for (%s) with %d x %d buffer failed",
               WindowName_(w), (int)d->backBufferWidth, (int)d->backBufferHeight);
      LogError_(JEX_LOGLEVEL_WARNING, text, code);
      d->handle = nullptr;
      ok = false;
    }
  }
  if (!ok) DeviceClear_(d);
  return ok;
}

// One request's work, on the factory thread (or inline without one).
void Serve_(JexDirectXRequest* r) {
  int32_t state = State_(r);
  if (state == JEX_DIRECTX_REQUEST_CONSTRUCT) {
    bool ok = true;
    // A request of 0 x 0 succeeds with an empty device. SwapOut_ uses this to put nothing in the
    // current device's place.
    if (r->width != 0 && r->height != 0) {
      uint32_t random = 0;
      JexRandomGetBytes(&random, sizeof random);
      JexThreadSleep((int64_t)(random % 100000000u));
      ok = DeviceConstruct_(&r->device, r->window, r->width, r->height);
    } else {
      DeviceClear_(&r->device);
      r->device.window = r->window;
    }
    // The state is set before the semaphore is released, so a thread that wakes finds the outcome.
    // Each construct releases readySemaphore once, even on failure, and each destroy releases
    // destroyedSemaphore once; the waits elsewhere are matched to these counts.
    SetState_(r, ok ? JEX_DIRECTX_REQUEST_CONSTRUCTED : JEX_DIRECTX_REQUEST_FAILED);
    JexSemaphoreRelease(&r->readySemaphore);
  } else if (state == JEX_DIRECTX_REQUEST_DESTROY) {
    DeviceDestroy_(&r->device);
    SetState_(r, JEX_DIRECTX_REQUEST_DESTROYED);
    JexSemaphoreRelease(&r->destroyedSemaphore);
  }
}

void Push_(JexDirectXRequest* r) {
  // Without the factory the work is done before this returns, with the same states and semaphore
  // releases, so callers need no second path.
  if (!g_factory.running.load()) {
    Serve_(r);
    return;
  }
  JexCriticalSectionEnter(&g_factory.lock);
  g_factory.ring.push_back(r);
  JexCriticalSectionLeave(&g_factory.lock);
  JexSemaphoreRelease(&g_factory.wake);
}

void* FactoryThread_(JexThread*, void*) {
  while (g_factory.running.load()) {
    // Push_ releases the semaphore once per request and each turn takes at most one, so none is
    // left behind. An empty ring after a wake is normal: that is how the destructor gets the loop
    // to test running again.
    JexSemaphoreWaitTimeout(&g_factory.wake, INT64_MAX);
    JexCriticalSectionEnter(&g_factory.lock);
    JexDirectXRequest* r = nullptr;
    if (!g_factory.ring.empty()) {
      r = g_factory.ring.front();
      g_factory.ring.pop_front();
    }
    // The lock is left before serving, so a render thread can queue its request while a slow
    // device is being made.
    JexCriticalSectionLeave(&g_factory.lock);
    if (r) Serve_(r);
  }
  return nullptr;
}

void Wait_(JexSemaphore* s) { JexSemaphoreWaitTimeout(s, INT64_MAX); }

// Asks the factory for a device; without wait nothing is queued while a
// request is in flight.
void Request_(JexDirectXRenderer* x, uint32_t width, uint32_t height, uint32_t frameWidth,
              uint32_t frameHeight, bool wait) {
  JexDirectXRequest* r = &x->pending;
  int32_t state = State_(r);
  if (state != JEX_DIRECTX_REQUEST_IDLE) {
    if (!wait) return;
    // A device that was asked for but not swapped in is given up: its construction is waited for,
    // then it goes back to be destroyed. The test relies on the construct, constructed and failed
    // states being adjacent values. A failed request holds an empty device, for which destroying
    // is harmless.
    if (state >= JEX_DIRECTX_REQUEST_CONSTRUCT && state <= JEX_DIRECTX_REQUEST_FAILED) {
      Wait_(&r->readySemaphore);
      SetState_(r, JEX_DIRECTX_REQUEST_DESTROY);
      Push_(r);
    }
    // Also uses up the release left by a destroy that was already under way or finished. The
    // request can be filled in anew only after that, since until then the factory may still be
    // using it.
    Wait_(&r->destroyedSemaphore);
  }
  r->window = x->window;
  r->width = width;
  r->height = height;
  r->frameWidth = frameWidth;
  r->frameHeight = frameHeight;
  SetState_(r, JEX_DIRECTX_REQUEST_CONSTRUCT);
  Push_(r);
}

// Swaps a constructed device in; false when the construction failed.
bool Swap_(JexDirectXRenderer* x, bool wait) {
  JexDirectXRequest* r = &x->pending;
  // Moves the request one step on, on the drawing side. Its usual round is idle, construct,
  // constructed, destroy, destroyed and idle again, with failed leading straight back to idle.
  // True means only that no failure was found: the current device may be unchanged or even empty.
  switch (State_(r)) {
    case JEX_DIRECTX_REQUEST_IDLE:
    case JEX_DIRECTX_REQUEST_DESTROY:
      return true;
    case JEX_DIRECTX_REQUEST_CONSTRUCT:
    case JEX_DIRECTX_REQUEST_CONSTRUCTED: {
      if (State_(r) == JEX_DIRECTX_REQUEST_CONSTRUCT && !wait) return true;
      // Blocks only in the waiting case; for a constructed device it collects the release that is
      // already due. The outcome is read again afterwards, as the construction may have failed in
      // the meantime.
      Wait_(&r->readySemaphore);
      if (State_(r) == JEX_DIRECTX_REQUEST_FAILED) {
        SetState_(r, JEX_DIRECTX_REQUEST_IDLE);
        return false;
      }
      if (x->window) JexDirectXForgetLabels_(x->window);
      // The structs trade places by value, so each handle keeps one owner. The old device travels
      // back in the same request and is destroyed by the factory, which is why one request serves
      // both jobs.
      JexDirectXDevice old = x->current;
      x->current = r->device;
      r->device = old;
      if (x->current.handle)
        JEX_LOG_DEBUG(g_rendererCategory, "New Device available for (%s)", WindowName_(x->window));
      SetState_(r, JEX_DIRECTX_REQUEST_DESTROY);
      Push_(r);
      return true;
    }
    case JEX_DIRECTX_REQUEST_FAILED:
      Wait_(&r->readySemaphore);
      SetState_(r, JEX_DIRECTX_REQUEST_IDLE);
      return false;
    case JEX_DIRECTX_REQUEST_DESTROYED:
      // The release must be collected before the state turns idle, or a later wait would return
      // before its own destroy is done.
      Wait_(&r->destroyedSemaphore);
      SetState_(r, JEX_DIRECTX_REQUEST_IDLE);
      return true;
  }
  return true;
}

// Replaces the current device with an empty one. Both steps wait, so the current handle is null on
// return, but the old device may still be in the factory's hands.
void SwapOut_(JexDirectXRenderer* x) {
  Request_(x, 0, 0, 0, 0, true);
  Swap_(x, true);
}

uint32_t FrameSize_(const JexVideoFrame* f, bool height) {
  const auto* impl = static_cast<const JexVideoFrameImpl*>(f ? JexSharedPtrGet(f) : nullptr);
  return impl ? (uint32_t)(height ? impl->height : impl->width) : 0;
}

// Scales logical units to pixels, rounding half up for positive values: 101 at 1.5 gives 151.5 and
// becomes 152.
int32_t Px_(int32_t logical, float s) { return (int32_t)((float)logical * s + 0.5f); }

bool DrawImage_(JexDirectXRenderer* x, JexWindow* w, const JexVideoFrame* frame,
                const JexRectangle* target, const JexRectangle* client) {
  const JexDirectXBackend* b = Backend_();
  JexDirectXDevice* d = &x->current;
  // Rounds the frame down to even sides, then caps it at the device's texture limits, where a
  // limit of 0 means no cap. A frame one pixel wide or high becomes 0 and is not drawn.
  uint32_t iw = FrameSize_(frame, false) & ~1u, ih = FrameSize_(frame, true) & ~1u;
  if (d->maxTextureWidth && iw > d->maxTextureWidth) iw = d->maxTextureWidth;
  if (d->maxTextureHeight && ih > d->maxTextureHeight) ih = d->maxTextureHeight;
  if (iw == 0 || ih == 0 || target->right <= target->left || target->bottom <= target->top)
    return false;
  uint32_t filter =
      JexDirectXChooseFilter_(w->scalingMode, FrameSize_(frame, false), FrameSize_(frame, true));
  uint32_t code = b->lockAndConvert(b->context, d->handle, frame, iw, ih, d->surfaceFormat, filter);
  if (code != JEX_DIRECTX_OK) {
    LogWindowCode_(JEX_LOGLEVEL_WARNING, "Unable to lock Image surface in system memory", w, code);
    return false;
  }
  JexRectangle source, destination;
  // The back buffer's size is passed apart from the client's because the two can differ for some
  // frames after a resize.
  JexDirectXComputeRects_(iw, ih, target, client, d->backBufferWidth, d->backBufferHeight, &source,
                          &destination);
  code = b->stretch(b->context, d->handle, &source, &destination);
  if (code != JEX_DIRECTX_OK) {
    LogWindowCode_(JEX_LOGLEVEL_WARNING,
                   "Unable to stretch Image surface from video memory to back buffer", w, code);
    return false;
  }
  return true;
}

bool Present_(JexWindow* w, void* device, const JexRectangle* rect);

uint32_t DrawSurface_(JexDirectXRenderer* x, JexWindow* w, const JexRectangle* rect,
                      const JexVideoFrame* frame) {
  const JexDirectXBackend* b = Backend_();
  float s = w->scale > 0 ? w->scale : 1.0f;
  JexRectangle target = {Px_(rect->left, s), Px_(rect->top, s), Px_(rect->right, s),
                         Px_(rect->bottom, s)};
  JexRectangle client = {0, 0, Px_(w->clientRect.right - w->clientRect.left, s),
                         Px_(w->clientRect.bottom - w->clientRect.top, s)};
  uint32_t fw = FrameSize_(frame, false), fh = FrameSize_(frame, true);
  // A hidden or empty window gives its device up rather than hold it. The next draw that is shown
  // finds no handle and waits for a new one.
  if (!x->visible || client.right == 0 || client.bottom == 0) {
    if (x->current.handle) {
      SwapOut_(x);
      x->noDevice = true;
    }
    return JEX_DIRECTX_RESULT_NOT_SHOWN;
  }
  if (x->current.handle) {
    uint32_t level = b->testCooperativeLevel(b->context, x->current.handle);
    if (level == JEX_DIRECTX_DEVICE_LOST) {
      JEX_LOG_DEBUG(g_rendererCategory, "Device Lost for (%s)", WindowName_(w));
      SwapOut_(x);
      x->noDevice = true;
      return JEX_DIRECTX_RESULT_LOST;
    }
    // A device that needs a reset is replaced as a whole, and this frame waits for the new one.
    if (level == JEX_DIRECTX_DEVICE_NOT_RESET) {
      Request_(x, (uint32_t)client.right, (uint32_t)client.bottom, fw, fh, true);
      Swap_(x, true);
    }
  } else {
    Request_(x, (uint32_t)client.right, (uint32_t)client.bottom, fw, fh, true);
    Swap_(x, true);
    x->noDevice = false;
  }
  // A resize does not hold up drawing: the new device is only asked for, and the old one goes on
  // being used, its picture stretched to the window, until a later Swap_ finds the new one ready.
  // If the request is still busy nothing is queued, and the next frame tries again.
  if (((uint32_t)client.right & ~1u) != x->current.backBufferWidth ||
      ((uint32_t)client.bottom & ~1u) != x->current.backBufferHeight)
    Request_(x, (uint32_t)client.right, (uint32_t)client.bottom, fw, fh, false);
  // Picks up a finished device or completes the last destroy without blocking. The handle has to
  // be read after this, since the swap may have replaced it.
  bool ok = Swap_(x, false);
  if (!x->current.handle) return JEX_DIRECTX_RESULT_LOST;
  void* device = x->current.handle;
  bool narrower = target.left > client.left || target.top > client.top ||
                  target.right < client.right || target.bottom < client.bottom;
  // Clearing is needed only where the picture leaves part of the client uncovered, or where there
  // is no picture. Without a frame, the background and the labels are still drawn and presented.
  if (narrower || fw == 0 || fh == 0) {
    if (b->clear(b->context, device, w->backgroundColor) != JEX_DIRECTX_OK)
      return JEX_DIRECTX_RESULT_FAILED;
  }
  if (fw != 0 && fh != 0 && !DrawImage_(x, w, frame, &target, &client))
    return JEX_DIRECTX_RESULT_FAILED;
  const JexRectangle back = {0, 0, (int32_t)x->current.backBufferWidth,
                             (int32_t)x->current.backBufferHeight};
  JexDirectXDrawLabels_(&x->current, w, &back);
  // Large pictures wait for the vertical blank so that the present does not
  // tear through them; small ones are not worth the wait.
  if (x->vsync && fw >= 640 && fh >= 480 && b->waitForVerticalBlank &&
      b->waitForVerticalBlank(b->context, device) != JEX_DIRECTX_OK)
    JEX_LOG_DEBUG(g_rendererCategory, "No vertical blank to wait for on (%s)", WindowName_(w));
  if (!Present_(w, device, &client)) return JEX_DIRECTX_RESULT_FAILED;
  // The frame has been presented either way. NO_DEVICE tells the caller that the replacement could
  // not be made and that the existing device did the drawing.
  return ok ? JEX_DIRECTX_RESULT_DRAWN : JEX_DIRECTX_RESULT_NO_DEVICE;
}

// Presents under the process-wide present lock; false (logged) on failure.
bool Present_(JexWindow* w, void* device, const JexRectangle* rect) {
  const JexDirectXBackend* b = Backend_();
  // The lock exists only while the factory runs. The flag is read once so that leaving always
  // matches entering, even if the factory stops during the present.
  bool serialised = g_factory.running.load();
  if (serialised) JexCriticalSectionEnter(&g_factory.presentLock);
  uint32_t code = b->present(b->context, device, rect);
  if (serialised) JexCriticalSectionLeave(&g_factory.presentLock);
  if (code == JEX_DIRECTX_OK) return true;
  LogWindowCode_(JEX_LOGLEVEL_WARNING, "Unable to present back buffer", w, code);
  return false;
}

// Paints the client area outside the target (all of it when the target is
// empty) with the background colour, as up to four bands.
void FillAround_(JexWindow* w, const JexRectangle* client, const JexRectangle* target) {
  const JexDirectXBackend* b = Backend_();
  JexRectangle t = *target;
  if (t.left < client->left) t.left = client->left;
  if (t.top < client->top) t.top = client->top;
  if (t.right > client->right) t.right = client->right;
  if (t.bottom > client->bottom) t.bottom = client->bottom;
  if (t.right <= t.left || t.bottom <= t.top) {
    b->fillWindow(b->context, w, client, w->backgroundColor);
    return;
  }
  // The top and bottom bands take the full width and the side bands only the target's height, so
  // none overlap. For a client of 800 x 600 and a target from (100, 50) to (700, 550), they are
  // 800 x 50 twice and 100 x 500 twice; empty bands are skipped.
  const JexRectangle bands[] = {{client->left, client->top, client->right, t.top},
                                {client->left, t.bottom, client->right, client->bottom},
                                {client->left, t.top, t.left, t.bottom},
                                {t.right, t.top, client->right, t.bottom}};
  for (const JexRectangle& band : bands) {
    if (band.right > band.left && band.bottom > band.top)
      b->fillWindow(b->context, w, &band, w->backgroundColor);
  }
}

// The back-buffer path: the frame is converted straight into a back buffer
// of its own size and the present scales it. Devices are made and
// destroyed here, on the render thread.
uint32_t DrawBackBuffer_(JexDirectXRenderer* x, JexWindow* w, const JexRectangle* rect,
                         const JexVideoFrame* frame) {
  const JexDirectXBackend* b = Backend_();
  float s = w->scale > 0 ? w->scale : 1.0f;
  JexRectangle target = {Px_(rect->left, s), Px_(rect->top, s), Px_(rect->right, s),
                         Px_(rect->bottom, s)};
  JexRectangle client = {0, 0, Px_(w->clientRect.right - w->clientRect.left, s),
                         Px_(w->clientRect.bottom - w->clientRect.top, s)};
  uint32_t fw = FrameSize_(frame, false), fh = FrameSize_(frame, true);
  if (fw == 0 || fh == 0) {
    b->fillWindow(b->context, w, &client, w->backgroundColor);
    return JEX_DIRECTX_RESULT_DRAWN;
  }
  bool narrower = target.left > client.left || target.top > client.top ||
                  target.right < client.right || target.bottom < client.bottom;
  if (narrower) FillAround_(w, &client, &target);
  if (!x->visible) {
    JexDirectXForgetLabels_(w);
    DeviceDestroy_(&x->current);
    x->noDevice = true;
    return JEX_DIRECTX_RESULT_NOT_SHOWN;
  }
  // Size and state are checked before drawing, and any rebuild is done at once. Nothing goes
  // through the pending request on this path, so the frame that finds a mismatch already uses the
  // new device.
  bool rebuild = x->current.handle == nullptr;
  if (!rebuild) {
    uint32_t level = b->testCooperativeLevel(b->context, x->current.handle);
    if (level == JEX_DIRECTX_DEVICE_LOST) {
      JEX_LOG_DEBUG(g_rendererCategory, "Device Lost for (%s)", WindowName_(w));
      JexDirectXForgetLabels_(w);
      DeviceDestroy_(&x->current);
      x->noDevice = true;
      return JEX_DIRECTX_RESULT_LOST;
    }
    // An odd frame is compared by the even size its back buffer has.
    rebuild = level == JEX_DIRECTX_DEVICE_NOT_RESET || (fw & ~1u) != x->current.backBufferWidth ||
              (fh & ~1u) != x->current.backBufferHeight;
  }
  if (rebuild) {
    JexDirectXForgetLabels_(w);
    DeviceDestroy_(&x->current);
    // The back buffer takes the frame's size, not the window's. After a failure the handle stays
    // null, so the next draw tries again.
    x->noDevice = !DeviceConstruct_(&x->current, w, fw, fh) || !x->current.handle;
    if (x->noDevice) return JEX_DIRECTX_RESULT_NO_DEVICE;
  }
  uint32_t filter = JexDirectXChooseFilter_(w->scalingMode, fw, fh);
  uint32_t code = b->convertToBack(b->context, x->current.handle, frame, filter);
  if (code != JEX_DIRECTX_OK) {
    LogWindowCode_(JEX_LOGLEVEL_WARNING, "Unable to lock back buffer", w, code);
    return JEX_DIRECTX_RESULT_FAILED;
  }
  // A present that fails is a failed draw, not a drawn one.
  if (!Present_(w, x->current.handle, &target)) return JEX_DIRECTX_RESULT_FAILED;
  return JEX_DIRECTX_RESULT_DRAWN;
}

}  // namespace

void JexDirectXSetBackend(const JexDirectXBackend* backend) { g_backend.store(backend); }

const JexDirectXBackend* JexDirectXGetBackend_(void) { return Backend_(); }

JexLogCategory JexDirectXLogCategory_(void) { return g_rendererCategory; }

uint32_t JexDirectXChooseInterval_(uint32_t offered) {
  // One wait per refresh is preferred and logged only for debugging. The others are tried in table
  // order with a warning, so IMMEDIATE comes before TWO when both are offered; 0 makes the device
  // construction fail.
  if (offered & JEX_DIRECTX_INTERVAL_ONE) {
    JEX_LOG_DEBUG(g_rendererCategory,
                  "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_ONE");
    return JEX_DIRECTX_INTERVAL_ONE;
  }
  static const struct {
    uint32_t bit;
    const char* text;
  } kFallbacks[] = {
      {JEX_DIRECTX_INTERVAL_IMMEDIATE,
       "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_IMMEDIATE"},
      {JEX_DIRECTX_INTERVAL_TWO, "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_TWO"},
      {JEX_DIRECTX_INTERVAL_THREE, "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_THREE"},
      {JEX_DIRECTX_INTERVAL_FOUR, "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_FOUR"},
  };
  for (const auto& f : kFallbacks) {
    if (offered & f.bit) {
      JEX_LOG_WARNING(g_rendererCategory, "%s", f.text);
      return f.bit;
    }
  }
  JEX_LOG_ERROR(g_rendererCategory, "Unable to find a valid presentation interval");
  return 0;
}

uint32_t JexDirectXChooseFilter_(uint32_t scalingMode, uint32_t width, uint32_t height) {
  if (scalingMode == 1) return 2;
  // The product is taken in 64 bits so that large sizes cannot wrap. A frame of 1280 x 720 has
  // exactly 921600 pixels and gets 2; with 718 rows it has 919040 and gets 0.
  if (scalingMode == 0 && (uint64_t)width * height >= 921600u) return 2;
  return 0;
}

// Finds the part of the image to show and where it lands in the back buffer. A target reaching
// outside the client crops the source; one lying inside it insets the destination. For a 640 wide
// image, a target from -240 to 1040 and a client and buffer 800 wide, kx is 0.5: the source runs
// from 120 to 520 and the destination from 0 to 800.
void JexDirectXComputeRects_(uint32_t iw, uint32_t ih, const JexRectangle* t, const JexRectangle* c,
                             uint32_t bw, uint32_t bh, JexRectangle* src, JexRectangle* dst) {
  double tw = t->right - t->left, th = t->bottom - t->top;
  double cw = c->right - c->left, ch = c->bottom - c->top;
  double kx = tw > 0 ? iw / tw : 0, ky = th > 0 ? ih / th : 0;
  // Client pixels are scaled to the back buffer's, so a buffer of another size still gets the
  // right layout: an inset of 100 in an 800 wide client becomes 50 in a buffer 400 wide.
  double fx = cw > 0 ? bw / cw : 0, fy = ch > 0 ? bh / ch : 0;
  int32_t left = (int32_t)((c->left - t->left) * kx) & ~1;
  src->left = left < 2 ? 0 : left;
  int32_t top = (int32_t)((c->top - t->top) * ky);
  src->top = top < 1 ? 0 : top;
  int32_t right = (int32_t)((c->right - t->right) * kx);
  // A negative value is the amount cut off the right side. Masking rounds it down to even, so -121
  // becomes -122 and a 640 wide image ends at column 518.
  src->right = right < 0 ? (int32_t)iw + (right & ~1) : (int32_t)iw;
  int32_t bottom = (int32_t)((c->bottom - t->bottom) * ky);
  src->bottom = bottom < 0 ? (int32_t)ih + bottom : (int32_t)ih;
  int32_t dl = (int32_t)((t->left - c->left) * fx), dt = (int32_t)((t->top - c->top) * fy);
  dst->left = dl > 0 ? dl : 0;
  dst->top = dt > 0 ? dt : 0;
  int32_t dr = (int32_t)((c->right - t->right) * fx), db = (int32_t)((c->bottom - t->bottom) * fy);
  dst->right = dr >= 1 ? (int32_t)bw - dr : (int32_t)bw;
  dst->bottom = db >= 1 ? (int32_t)bh - db : (int32_t)bh;
}

void JexDirectXRendererConstruct(JexDirectXRenderer* x, JexWindow* window,
                                 JexAllocator* allocator) {
  // Nothing below sets the request's state, so Request_ and Swap_ count on the zero left here
  // being the idle state. The current handle is null for the same reason.
  memset((void*)x, 0, sizeof *x);
  x->allocator = allocator;
  x->window = window;
  x->method = JEX_DIRECTX_METHOD_SURFACE;
  x->noDevice = true;
  x->fpsClock = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionConstruct(&x->lock);
  x->current.allocator = x->pending.device.allocator = allocator;
  x->current.window = x->pending.device.window = window;
  x->pending.allocator = allocator;
  x->pending.window = window;
  // Both semaphores start at 0, so the first wait on either lasts until the factory has finished
  // that piece of work.
  JexSemaphoreConstructWithCount(&x->pending.readySemaphore, 0, 32768);
  JexSemaphoreConstructWithCount(&x->pending.destroyedSemaphore, 0, 32768);
  JEX_LOG_DEBUG(g_rendererCategory, "Renderer constructed for (%s)", WindowName_(window));
}

void JexDirectXRendererDestruct(JexDirectXRenderer* x) {
  JexCriticalSectionEnter(&x->lock);
  x->method = JEX_DIRECTX_METHOD_NONE;
  x->noDevice = true;
  // Works under the lock, so a draw in progress ends first and a later one finds no method to draw
  // with.
  SwapOut_(x);
  // The old device is on its way to the factory: wait for its end.
  if (State_(&x->pending) == JEX_DIRECTX_REQUEST_DESTROY ||
      State_(&x->pending) == JEX_DIRECTX_REQUEST_DESTROYED) {
    // The wait is right for both states, since the release is still uncollected in either. The
    // factory uses the request until then, so its semaphores must not be destroyed any earlier.
    Wait_(&x->pending.destroyedSemaphore);
    SetState_(&x->pending, JEX_DIRECTX_REQUEST_IDLE);
  }
  // Both devices have lost their handles by now; this frees whatever label resources remain and
  // leaves them cleared.
  DeviceDestroy_(&x->current);
  DeviceDestroy_(&x->pending.device);
  JexCriticalSectionLeave(&x->lock);
  JexSemaphoreDestruct(&x->pending.destroyedSemaphore);
  JexSemaphoreDestruct(&x->pending.readySemaphore);
  JexCriticalSectionDestruct(&x->lock);
  JEX_LOG_DEBUG(g_rendererCategory, "Renderer destructed for (%s)", WindowName_(x->window));
}

void JexDirectXRendererSetVisible(JexDirectXRenderer* x) {
  JexCriticalSectionEnter(&x->lock);
  x->visible = true;
  JexCriticalSectionLeave(&x->lock);
}

void JexDirectXRendererSetMethod(JexDirectXRenderer* x, int32_t method) {
  JexCriticalSectionEnter(&x->lock);
  x->method = method;
  JexCriticalSectionLeave(&x->lock);
}

void JexDirectXRendererSetVsync(JexDirectXRenderer* x, bool on) {
  JexCriticalSectionEnter(&x->lock);
  x->vsync = on;
  JexCriticalSectionLeave(&x->lock);
}

uint32_t JexDirectXRendererGetRefreshRate(JexDirectXRenderer* x) {
  // Zero stands for no renderer or no device; otherwise it is the rate the back end reported when
  // the device was made.
  return x && x->current.handle ? x->current.refreshRate : 0;
}

uint32_t JexDirectXRendererRenderImage(JexDirectXRenderer* x, JexWindow* w,
                                       const JexRectangle* rect, const JexVideoFrame* frame) {
  if (++x->frameCount % 120 == 0) {
    int64_t now = JexTimeGetCurrentMonotonicTime();
    // The rate covers the last 120 frames: 2000 ms give 120000 / 2000 = 60. An interval under a
    // millisecond counts as 1, which avoids a division by zero.
    int64_t ms = (now - x->fpsClock) / kRendererMs;
    JEX_LOG_DEBUG(g_rendererCategory,
                  "Rendered FPS for (%s): %d TotalFrames: %d @ %zux%zu with method %d vsync %s",
                  WindowName_(w), (int)(120000 / (ms < 1 ? 1 : ms)), (int)x->frameCount,
                  (size_t)FrameSize_(frame, false), (size_t)FrameSize_(frame, true), x->method,
                  x->vsync ? "On" : "Off");
    x->fpsClock = now;
  }
  JexCriticalSectionEnter(&x->lock);
  uint32_t result = x->method == JEX_DIRECTX_METHOD_SURFACE ? DrawSurface_(x, w, rect, frame)
                    : x->method == JEX_DIRECTX_METHOD_BACK_BUFFER
                        ? DrawBackBuffer_(x, w, rect, frame)
                        : JEX_DIRECTX_RESULT_NO_METHOD;
  JexCriticalSectionLeave(&x->lock);
  return result;
}

bool JexDirectXDeviceFactoryConstruct(void) {
  Factory_& f = g_factory;
  if (!JexCriticalSectionConstruct(&f.lock)) return false;
  if (!JexCriticalSectionConstruct(&f.presentLock)) goto on_present;
  if (!JexSemaphoreConstructWithCount(&f.wake, 0, 32768)) goto on_wake;
  // Set before the thread starts, because its loop tests the flag first and would otherwise end at
  // once.
  f.running = true;
  if (!JexThreadConstruct(&f.thread, "JexDirectXDeviceFactory", JexThreadGetMinPriority(), nullptr,
                          FactoryThread_, nullptr))
    goto on_thread;
  if (!JexThreadStart(&f.thread)) {
    JexThreadDestruct(&f.thread);
    goto on_thread;
  }
  return true;
// The labels undo the steps in reverse and fall through, so each failure enters at the last step
// that succeeded. Clearing the flag first sends later requests down the inline path.
on_thread:
  f.running = false;
  JexSemaphoreDestruct(&f.wake);
on_wake:
  JexCriticalSectionDestruct(&f.presentLock);
on_present:
  JexCriticalSectionDestruct(&f.lock);
  return false;
}

void JexDirectXDeviceFactoryDestruct(void) {
  Factory_& f = g_factory;
  // The flag has to change before the wake: the thread waits without a time limit and looks at the
  // flag only after it has been woken. From here on Push_ serves requests inline.
  f.running = false;
  JexSemaphoreRelease(&f.wake);
  JexThreadDestruct(&f.thread);
  f.ring.clear();
  JexSemaphoreDestruct(&f.wake);
  JexCriticalSectionDestruct(&f.presentLock);
  JexCriticalSectionDestruct(&f.lock);
}

bool JexDirectXRendererInitialize(void) {
  // Looks for an existing category first, so starting again after an uninitialize does not
  // register it twice. Without a category or a factory the start is reported as failed.
  g_rendererCategory = JexLogFindCategory("JexRenderer");
  if (g_rendererCategory == JEX_LOGCATEGORY_INVALID)
    g_rendererCategory =
        JexLogRegisterCategoryWithGroups("JexRenderer", "Direct X Renderer Log", "Ui");
  if (g_rendererCategory == JEX_LOGCATEGORY_INVALID) return false;
  return JexDirectXDeviceFactoryConstruct();
}

void JexDirectXRendererUninitialize(void) {
  // The factory goes first because its thread logs with the category while it serves requests.
  JexDirectXDeviceFactoryDestruct();
  g_rendererCategory = JEX_LOGCATEGORY_INVALID;
}
