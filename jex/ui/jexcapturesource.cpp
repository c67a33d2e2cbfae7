// The capture source over the virtual desktop, and the hand-over to the
// X11 back end for sources opened while a display is chosen.
#include "jex/ui/jexcapturesource.h"

#include <math.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "jex/ui/jexscreenmanager.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframe.h"

// Answers questions about windows, monitors, pixels and the pointer either from an X11 connection
// or from the in-process virtual desktop. The choice is made once, when a source is opened from
// the current display name, and later calls branch on the x11 pointer. Lists and pointer images of
// the virtual desktop are kept in the source's vectors, so the pointers handed out last until such
// a vector is filled again. One shared source is opened on demand and stays locked between acquire
// and release; changing the display closes it, so that the next acquire opens a new one.
struct JexCaptureSource {
  JexAllocator* allocator;
  JexCaptureSourceX11_* x11;  // null: the virtual desktop
  std::vector<JexDesktopVirtualWindow> windows;
  std::vector<JexCaptureMonitor_> monitors;
  std::vector<uint32_t> cursor;
};

namespace {

// Guards g_display and g_cursor, and is held only for short copies.
std::mutex g_lock;
std::string g_display;  // empty: the virtual desktop

// The shared source; its lock is taken before g_lock.
std::mutex g_sharedLock;
// Owned here and guarded by g_sharedLock; null until the first successful acquire and again after
// a change of display.
JexCaptureSource* g_shared = nullptr;

// The virtual pointer.
struct Cursor_ {
  int32_t x = 0, y = 0, hotX = 0, hotY = 0;
  uint32_t width = 0, height = 0;
  // Empty means that there is no pointer to show.
  std::vector<uint32_t> pixels;
};
Cursor_ g_cursor;  // under g_lock

// The desktop's colour where no window is.
const uint32_t kBackground = 0xff000000u;

// The virtual monitors in desktop pixels.
void VirtualMonitors(JexCaptureSource* s) {
  // Rebuilt on each call, so a change of screens is seen at once. If the screens cannot be read
  // the list stays empty, which callers treat as scale 1 or as no conversion.
  s->monitors.clear();
  JexVector<JexScreen> screens{s->allocator, nullptr, nullptr, nullptr};
  if (JexScreenManagerProcessScreens(nullptr, &screens)) {
    for (const JexScreen* m = screens.begin; m != screens.end; ++m) {
      // A missing scale becomes 1, which also keeps the later division by the scale valid.
      float scale = m->scaleFactor > 0 ? m->scaleFactor : 1.0f;
      JexCaptureMonitor_ c = {m->bounds, scale};
      // The screen record holds logical bounds: 0 to 1280 at scale 1.5 becomes 0 to 1920 in
      // desktop pixels.
      JexRectangleScale(&c.physical, scale);
      s->monitors.push_back(c);
    }
  }
  JexScreenVectorDestruct(&screens);
}

// The result belongs to the source or its back end and may be null or dangling once the count is 0
// or the list is read again, so callers test the count first.
const JexCaptureMonitor_* Monitors(JexCaptureSource* s, JexSizeT* count) {
  if (s->x11 != nullptr) {
    const JexCaptureMonitor_* m = nullptr;
    *count = JexCaptureSourceX11GetMonitors_(s->x11, &m);
    return m;
  }
  VirtualMonitors(s);
  *count = s->monitors.size();
  return s->monitors.data();
}

// The squared distance from a point to a rectangle, 0 inside it. Right and bottom are exclusive:
// for 0 to 1920, x = 1919 gives 0 and x = 1920 gives 1. The squares need 64 bits, since an offset
// of 100000 already squares to 10000000000.
int64_t Distance(const JexRectangle& r, int32_t x, int32_t y) {
  int64_t dx = x < r.left ? r.left - x : x >= r.right ? x - r.right + 1 : 0;
  int64_t dy = y < r.top ? r.top - y : y >= r.bottom ? y - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

}  // namespace

bool JexCaptureSourceSetDisplay(const char* name) {
  if (name != nullptr) {
    // Opened once to know the display can be read.
    JexCaptureSourceX11_* probe = JexCaptureSourceX11Open_(name, JexAllocatorGetDefault());
    if (probe == nullptr) return false;
    JexCaptureSourceX11Close_(probe);
  }
  // Waits until no caller holds the shared source, so it is not closed while in use. A thread that
  // holds it must release it before changing the display, or it would wait for itself.
  std::lock_guard<std::mutex> shared(g_sharedLock);
  JexCaptureSourceClose(g_shared);
  g_shared = nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  g_display = name != nullptr ? name : "";
  return true;
}

// On success the lock stays held on return, and the same thread must call the release. On null it
// is already unlocked and must not be released. A failed open is tried again at the next acquire.
JexCaptureSource* JexCaptureSourceAcquireShared(void) {
  g_sharedLock.lock();
  if (g_shared == nullptr) g_shared = JexCaptureSourceOpen(JexAllocatorGetDefault());
  if (g_shared == nullptr) g_sharedLock.unlock();
  return g_shared;
}

void JexCaptureSourceReleaseShared(void) { g_sharedLock.unlock(); }

JexCaptureSource* JexCaptureSourceOpen(JexAllocator* allocator) {
  std::string display;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    // Copied so that the display is opened without holding g_lock.
    display = g_display;
  }
  void* block = JexAllocatorAllocate(allocator, sizeof(JexCaptureSource));
  if (block == nullptr) return nullptr;
  // The block is raw memory, so the vectors are constructed in place; for the same reason the
  // destructor is called by hand before the block is freed.
  JexCaptureSource* s = new (block) JexCaptureSource{allocator, nullptr, {}, {}, {}};
  // A chosen display that cannot be opened makes the whole open fail; there is no fall back to the
  // virtual desktop.
  if (!display.empty() && (s->x11 = JexCaptureSourceX11Open_(display.c_str(), allocator)) == nullptr) {
    s->~JexCaptureSource();
    JexAllocatorDeallocate(allocator, block, sizeof(JexCaptureSource));
    return nullptr;
  }
  return s;
}

void JexCaptureSourceClose(JexCaptureSource* source) {
  if (source == nullptr) return;
  if (source->x11 != nullptr) JexCaptureSourceX11Close_(source->x11);
  // Read out first, because the destructor ends the object that holds it.
  JexAllocator* allocator = source->allocator;
  source->~JexCaptureSource();
  JexAllocatorDeallocate(allocator, source, sizeof(JexCaptureSource));
}

bool JexCaptureSourceIsX11(const JexCaptureSource* source) { return source->x11 != nullptr; }

JexSizeT JexCaptureSourceListWindows(JexCaptureSource* source,
                                     const JexDesktopVirtualWindow** windows) {
  if (source->x11 != nullptr) return JexCaptureSourceX11ListWindows_(source->x11, windows);
  // The first call only asks for the number of windows. The second fills the records, and its own
  // result sets the final size in case the number has changed.
  source->windows.resize(JexDesktopVirtualGetWindows(nullptr, 0));
  source->windows.resize(JexDesktopVirtualGetWindows(source->windows.data(), source->windows.size()));
  *windows = source->windows.data();
  return source->windows.size();
}

uint32_t JexCaptureSourceGetWindowState(JexCaptureSource* source, uint64_t window) {
  if (source->x11 != nullptr) return JexCaptureSourceX11GetWindowState_(source->x11, window);
  const JexDesktopVirtualWindow* w = nullptr;
  // Lists the windows again, which ends the validity of records returned earlier. The virtual
  // desktop reports visible, minimised or closed, never hidden.
  JexSizeT n = JexCaptureSourceListWindows(source, &w);
  for (JexSizeT i = 0; i < n; ++i)
    if (w[i].id == window) return w[i].minimised ? JEX_WINDOWSTATE_MINIMISED : JEX_WINDOWSTATE_VISIBLE;
  return JEX_WINDOWSTATE_CLOSED;
}

bool JexCaptureSourceGetWindowRect(JexCaptureSource* source, uint64_t window, JexRectangle* rect) {
  if (source->x11 != nullptr) return JexCaptureSourceX11GetWindowRect_(source->x11, window, rect);
  const JexDesktopVirtualWindow* w = nullptr;
  JexSizeT n = JexCaptureSourceListWindows(source, &w);
  for (JexSizeT i = 0; i < n; ++i)
    if (w[i].id == window) {
      *rect = w[i].rect;
      return true;
    }
  // For an unknown virtual window the caller's rectangle is left as it was.
  return false;
}

bool JexCaptureSourceGrabWindow(JexCaptureSource* source, uint64_t window, uint32_t width,
                                uint32_t height, uint32_t* bgra, JexSizeT stride) {
  // The virtual desktop has no separate window pictures, so callers have to use the area grab
  // there.
  if (source->x11 == nullptr) return false;
  return JexCaptureSourceX11GrabWindow_(source->x11, window, width, height, bgra, stride);
}

bool JexCaptureSourceGrabArea(JexCaptureSource* source, const JexRectangle* area, uint32_t* bgra,
                              JexSizeT stride, const uint64_t* exclude, JexSizeT excludeCount) {
  if (source->x11 != nullptr)
    return JexCaptureSourceX11GrabArea_(source->x11, area, bgra, stride, exclude, excludeCount);
  return JexDesktopVirtualCompose(area, kBackground, bgra, stride, exclude, excludeCount);
}

bool JexCaptureSourceCanExclude(const JexCaptureSource* source) {
  // The virtual desktop can do it because its compose call takes the list of windows to leave out.
  return source->x11 == nullptr || JexCaptureSourceX11CanExclude_(source->x11);
}

bool JexCaptureSourceGrabAreaFrame(JexCaptureSource* source, const JexRectangle* area,
                                   JexSharedPtr* frame, JexAllocator* allocator, uint32_t** pixels,
                                   const uint64_t* exclude, JexSizeT excludeCount) {
  if (source->x11 == nullptr) return false;
  return JexCaptureSourceX11GrabAreaFrame_(source->x11, area, frame, allocator, pixels, exclude,
                                           excludeCount);
}

bool JexCaptureSourceRepeatFrame(JexCaptureSource* source, JexSharedPtr* frame,
                                 JexAllocator* allocator) {
  return source->x11 != nullptr && JexCaptureSourceX11RepeatFrame_(source->x11, frame, allocator);
}

bool JexCaptureSourceGetCursor(JexCaptureSource* source, JexCaptureCursor* cursor) {
  if (source->x11 != nullptr) return JexCaptureSourceX11GetCursor_(source->x11, cursor);
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_cursor.pixels.empty()) return false;
  // Copied into the source under the lock, so the returned pixels stay valid when another thread
  // sets a new pointer.
  source->cursor = g_cursor.pixels;
  *cursor = {true,           g_cursor.x,      g_cursor.y,           g_cursor.hotX, g_cursor.hotY,
             g_cursor.width, g_cursor.height, source->cursor.data()};
  return true;
}

void JexDesktopVirtualSetCursor(int32_t x, int32_t y, int32_t hotX, int32_t hotY, uint32_t width,
                                uint32_t height, const uint32_t* pixels) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_cursor.x = x;
  g_cursor.y = y;
  g_cursor.hotX = hotX;
  g_cursor.hotY = hotY;
  g_cursor.width = width;
  g_cursor.height = height;
  // Cleared first, so null pixels hide the pointer while its position and size are still stored.
  g_cursor.pixels.clear();
  // One factor is widened before the product, which would otherwise wrap in 32 bits. The caller
  // must supply width x height values.
  if (pixels != nullptr) g_cursor.pixels.assign(pixels, pixels + (JexSizeT)width * height);
}

JexSizeT JexCaptureSourceFindMonitor_(const JexCaptureMonitor_* monitors, JexSizeT count, int32_t x,
                                      int32_t y) {
  // An empty list also gives 0, so callers check the count before they use the index.
  JexSizeT best = 0;
  int64_t bestDistance = INT64_MAX;
  for (JexSizeT i = 0; i < count; ++i) {
    int64_t d = Distance(monitors[i].physical, x, y);
    // Strictly less, so the first monitor wins a tie, as when two monitors cover the same point.
    // With monitors 0 to 1920 and 1920 to 3840, x = 1920 is 1 away from the first and inside the
    // second, so index 1 is returned.
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

float JexCaptureSourceGetScale(JexCaptureSource* source, const JexRectangle* rect) {
  JexSizeT count = 0;
  const JexCaptureMonitor_* m = Monitors(source, &count);
  if (count == 0) return 1.0f;
  // Half the extent is added to the near edge, which avoids summing two large coordinates: 100 to
  // 301 gives 200.
  int32_t x = rect->left + (rect->right - rect->left) / 2, y = rect->top + (rect->bottom - rect->top) / 2;
  return m[JexCaptureSourceFindMonitor_(m, count, x, y)].scale;
}

void JexCaptureSourceLogicalToPhysical(JexCaptureSource* source, int32_t* x, int32_t* y) {
  JexSizeT count = 0;
  const JexCaptureMonitor_* m = Monitors(source, &count);
  if (count == 0) return;
  // The monitor whose logical bounds hold the point.
  std::vector<JexCaptureMonitor_> logical(m, m + count);
  // Works on a copy, since the source's own list must keep physical bounds. Dividing by each scale
  // puts the bounds into the units of the incoming point.
  for (JexCaptureMonitor_& l : logical) JexRectangleScale(&l.physical, 1.0f / l.scale);
  // Chosen once from both coordinates before either is changed. At scale 1.25 the point (100, 40)
  // becomes (125, 50).
  float scale = logical[JexCaptureSourceFindMonitor_(logical.data(), count, *x, *y)].scale;
  *x = (int32_t)lroundf((float)*x * scale);
  *y = (int32_t)lroundf((float)*y * scale);
}

void JexCaptureSourcePhysicalToLogical(JexCaptureSource* source, int32_t* x, int32_t* y) {
  JexSizeT count = 0;
  const JexCaptureMonitor_* m = Monitors(source, &count);
  if (count == 0) return;
  // The bounds are already physical, so no copy is needed. Rounding can make a round trip inexact:
  // at scale 1.5, 4 becomes 3, and 3 goes back to 5.
  float scale = m[JexCaptureSourceFindMonitor_(m, count, *x, *y)].scale;
  *x = (int32_t)lroundf((float)*x / scale);
  *y = (int32_t)lroundf((float)*y / scale);
}

JexSizeT JexWindowIconParse(const uint32_t* values, JexSizeT count, JexWindowIconImage* images,
                            JexSizeT capacity) {
  JexSizeT found = 0, at = 0;
  // The position never passes count, so this unsigned difference cannot wrap. For the values 1, 2,
  // a, b, 1, 1, c the first image takes four values and the second three, which ends the loop with
  // two images.
  while (found < capacity && count - at >= 2) {
    uint32_t w = values[at], h = values[at + 1];
    if (w < 1 || h < 1 || w > JEX_WINDOWICON_MAX_SIDE || h > JEX_WINDOWICON_MAX_SIDE) break;
    JexSizeT pixels = (JexSizeT)w * h;
    // Compared by subtraction, which the loop condition keeps from going below zero.
    if (count - at - 2 < pixels) break;
    // The image points into the caller's values, which must outlive it.
    images[found++] = {w, h, values + at + 2};
    at += 2 + pixels;
  }
  return found;
}

void JexCaptureSourceGetIcons(JexCaptureSource* source, uint64_t window,
                              JexVector<JexSharedPtr>* icons, JexAllocator* allocator) {
  // Emptied before any return, so a source without icons leaves an empty list and no stale one.
  JexVectorSharedVoidPtrClear(icons);
  if (source->x11 == nullptr) return;
  const uint32_t* values = nullptr;
  JexSizeT count = JexCaptureSourceX11GetIconValues_(source->x11, window, &values);
  // At most eight images are taken; later ones in the property are ignored.
  JexWindowIconImage images[8];
  JexSizeT n = JexWindowIconParse(values, count, images, 8);
  for (JexSizeT i = 0; i < n; ++i) {
    const JexWindowIconImage& image = images[i];
    // ARGB values sit in memory as B, G, R, A on this little-endian machine.
    JexVideoPlane plane = {(uint8_t*)image.pixels, (JexSizeT)image.width * image.height * 4,
                           image.width, image.height, (JexSizeT)image.width * 4, 1, 0};
    JexVideoFrame frame;
    // An image whose frame cannot be built is skipped and the others are still tried.
    if (JexVideoFrameConstruct(&frame, JexVideoFourcc("BGRA"), image.width, image.height, &plane, 1,
                               nullptr, allocator, allocator) == nullptr)
      continue;
    JexVectorSharedVoidPtrPushBack(icons, &frame);
    JexVideoFrameDestruct(&frame);
  }
}
