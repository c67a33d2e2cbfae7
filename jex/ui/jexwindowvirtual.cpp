// The virtual window layer: windows are records with pixel rectangles on
// the screen manager's virtual monitors, served by the one "JexWindow
// Message Loop" thread, which starts with the first window and ends with
// the JexWindow module. Titled windows get a frame of 8 pixels on the
// sides and the bottom and 31 above (the title bar).
#include <string.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "jex/ui/jexwindow.h"
#include "jex/utils/jexutf.h"

namespace {

// Public calls on a window go to the X11 layer if it is active; otherwise RunVirtual_ queues them
// as tasks that Pump_ runs in order, so the window records change on one thread. A window's hwnd
// points to its record, which Deliver_ updates before the message goes on to
// JexWindowHandleMessage_. Once Destroy_ has cleared hwnd, later tasks on that window do nothing.
// JexWindowCreate_ has to come first, because it alone starts the loop, and tasks handed over
// while no loop runs are dropped.
constexpr int32_t kBorder = 8;
constexpr int32_t kTitle = 31;
constexpr int32_t kDefaultX = 100, kDefaultY = 100;  // pixels

struct VirtualWindow_ {
  JexWindow* window;
  JexRectangle pixels;  // outer rectangle
  int32_t frameX, frameTop, frameBottom;
  bool shown;
};

// tasks, running, quit and threadId are used with lock held. wake works both ways: it tells Pump_
// of tasks or quit, and tells EnsureLoop_ that the thread has stored its id.
struct Loop_ {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool running = false, quit = false;
  JexThread thread;
  JexThreadId threadId{};
};

// Never destroyed: the process's exit must not take the lock and the
// condition from under a loop thread still waiting on them.
Loop_& TheLoop() {
  static Loop_* loop = new Loop_;
  return *loop;
}

void* Pump_(JexThread*, void*) {
  Loop_& l = TheLoop();
  {
    std::lock_guard<std::mutex> hold(l.lock);
    l.threadId = JexThreadGetCurrentId();
  }
  l.wake.notify_all();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(l.lock);
      // quit alone does not stop the loop: it leaves once the queue is empty too, so tasks queued
      // before the end still run and their waiting callers are released.
      l.wake.wait(hold, [&] { return l.quit || !l.tasks.empty(); });
      if (l.tasks.empty()) break;
      task = std::move(l.tasks.front());
      l.tasks.pop_front();
    }
    // Runs with the lock released, because a task may itself call RunVirtual_, whose OnLoop_ check
    // takes the same non-recursive mutex.
    task();
  }
  return nullptr;
}

// Starts the loop once; false when its thread cannot start.
bool EnsureLoop_() {
  Loop_& l = TheLoop();
  std::unique_lock<std::mutex> hold(l.lock);
  if (l.running) return true;
  l.quit = false;
  l.threadId = JexThreadId{};
  if (!JexThreadConstruct(&l.thread, "JexWindow Message Loop", JexThreadGetNormalPriority(),
                          nullptr, Pump_, nullptr))
    return false;
  if (!JexThreadStart(&l.thread)) {
    JexThreadDestruct(&l.thread);
    return false;
  }
  // The wait gives up the lock, which Pump_ needs to store its id. running is set after that, so
  // OnLoop_ does not compare with an empty id.
  l.wake.wait(hold, [&] { return !JexThreadIdEqual(l.threadId, JexThreadId{}); });
  l.running = true;
  return true;
}

bool OnLoop_() {
  Loop_& l = TheLoop();
  std::lock_guard<std::mutex> hold(l.lock);
  return l.running && JexThreadIdIsCurrent(l.threadId);
}

// Runs the task on the loop thread; with wait, returns once it ran (run in
// place when called on the loop thread itself).
void RunVirtual_(std::function<void()> task, bool wait) {
  // Waiting here on the loop thread would block the one thread able to run the task, so handlers
  // that call back get it run at once.
  if (OnLoop_()) {
    task();
    return;
  }
  Loop_& l = TheLoop();
  if (!wait) {
    {
      std::lock_guard<std::mutex> hold(l.lock);
      if (!l.running) return;
      l.tasks.push_back(std::move(task));
    }
    l.wake.notify_all();
    return;
  }
  std::mutex doneLock;
  std::condition_variable doneWake;
  bool done = false;
  {
    std::lock_guard<std::mutex> hold(l.lock);
    if (!l.running) return;
    l.tasks.push_back([&] {
      task();
      // Notifying under doneLock keeps the waiter from returning, and destroying doneWake, while
      // notify_all is still using it.
      std::lock_guard<std::mutex> h(doneLock);
      done = true;
      doneWake.notify_all();
    });
  }
  l.wake.notify_all();
  std::unique_lock<std::mutex> h(doneLock);
  doneWake.wait(h, [&] { return done; });
}

VirtualWindow_* Of_(const JexWindow* w) { return static_cast<VirtualWindow_*>(w->hwnd); }

bool Monitors_(JexVector<JexScreen>* out) { return JexScreenManagerProcessScreens(nullptr, out); }

float PrimaryScale_() {
  JexVector<JexScreen> screens{JexAllocatorGetDefault(), nullptr, nullptr, nullptr};
  float scale = 1.0f;
  if (Monitors_(&screens))
    for (const JexScreen* s = screens.begin; s != screens.end; ++s)
      if (s->primary || s == screens.begin) scale = s->scaleFactor > 0 ? s->scaleFactor : 1.0f;
  JexScreenVectorDestruct(&screens);
  return scale;
}

// The message's client size for the outer pixel rectangle.
void ClientSize_(const VirtualWindow_* v, JexWindowMessage* m) {
  // An outer width of 816 with 8 pixel sides gives 800, and an outer height of 639 gives 600 after
  // 31 above and 8 below.
  m->width = v->pixels.right - v->pixels.left - 2 * v->frameX;
  m->height = v->pixels.bottom - v->pixels.top - v->frameTop - v->frameBottom;
}

void Deliver_(JexWindow* w, JexWindowMessage* m);

void Destroy_(JexWindow* w) {
  VirtualWindow_* v = Of_(w);
  if (!v) return;
  JexWindowMessage m{};
  m.kind = JEX_WINDOW_MESSAGE_DESTROY;
  JexWindowHandleMessage_(w, &m);
  w->hwnd = nullptr;
  delete v;
}

void Deliver_(JexWindow* w, JexWindowMessage* m) {
  VirtualWindow_* v = Of_(w);
  if (!v) return;
  switch (m->kind) {
    case JEX_WINDOW_MESSAGE_POSITION:
      v->pixels = m->rect;
      break;
    // left and top stay put and the frame is added to the client size: 800 by 600 in a titled
    // window at 100, 100 ends at 916, 739.
    case JEX_WINDOW_MESSAGE_SIZE: {
      // The new outer rectangle is announced before the new client size.
      v->pixels.right = v->pixels.left + m->width + 2 * v->frameX;
      v->pixels.bottom = v->pixels.top + m->height + v->frameTop + v->frameBottom;
      JexWindowMessage position{};
      position.kind = JEX_WINDOW_MESSAGE_POSITION;
      position.rect = v->pixels;
      JexWindowHandleMessage_(w, &position);
      break;
    }
    case JEX_WINDOW_MESSAGE_EXIT_SIZE_MOVE:
      ClientSize_(v, m);
      break;
    default:
      break;
  }
  // An answer other than 1 to a close leaves the window alive. Destroy_ frees the record, so v
  // must not be used past this line.
  if (JexWindowHandleMessage_(w, m) == 1 && m->kind == JEX_WINDOW_MESSAGE_CLOSE) Destroy_(w);
}

void MoveNow_(JexWindow* w, const JexRectangle* pixels) {
  VirtualWindow_* v = Of_(w);
  if (!v) return;
  JexRectangle old = v->pixels;
  JexWindowMessage m{};
  m.kind = JEX_WINDOW_MESSAGE_POSITION;
  m.rect = *pixels;
  Deliver_(w, &m);
  // A plain move sends the position alone. Taking a titled window from 816 by 639 to 1016 by 639
  // also sends a size, with a client width of 1000.
  if (old.right - old.left != pixels->right - pixels->left ||
      old.bottom - old.top != pixels->bottom - pixels->top) {
    JexWindowMessage size{};
    size.kind = JEX_WINDOW_MESSAGE_SIZE;
    ClientSize_(v, &size);
    JexWindowHandleMessage_(w, &size);  // the position is known already
  }
}

}  // namespace

bool JexWindowCreate_(JexWindow* w, JexWindowKind_ kind, const char* title,
                      const JexScreen* screen, bool border) {
  // The active layer decides what hwnd points to, a VirtualWindow_ here and an X11Window_ there,
  // so a window must be used under the layer that created it.
  if (JexWindowX11Active_()) return JexWindowX11Create_(w, kind, title, screen, border);
  if (!EnsureLoop_()) return false;
  bool created = false;
  RunVirtual_(
      [&] {
        // Titles are UTF-8 of at most 256 UTF-16 units, as the layer stores them.
        if (title) {
          if (!JexUtf8IsValid(title, strlen(title))) return;
          JexSizeT units = 0;
          JexUtf8ToUtf16(title, nullptr, 0, &units);
          if (units > 256) return;
        }
        auto* v = new VirtualWindow_{w, {}, 0, 0, 0, false};
        float scale = 1.0f;
        if (kind == JEX_WINDOW_KIND_TITLED) {
          scale = screen && screen->scaleFactor > 0 ? screen->scaleFactor : PrimaryScale_();
          v->frameX = v->frameBottom = kBorder;
          v->frameTop = kTitle;
          // Adding 0.5 before the cut rounds to the nearest pixel: 803 units at scale 1.25 are
          // 1003.75 and become 1004.
          int32_t cw = (int32_t)((float)(w->clientRect.right - w->clientRect.left) * scale + 0.5f);
          int32_t ch = (int32_t)((float)(w->clientRect.bottom - w->clientRect.top) * scale + 0.5f);
          v->pixels = {kDefaultX, kDefaultY, kDefaultX + cw + 2 * kBorder,
                       kDefaultY + ch + kTitle + kBorder};
        } else if (kind == JEX_WINDOW_KIND_CHILD) {
          // The scale comes from the parent's monitor, not from the screen argument. The border
          // lies inside the given rectangle, so 200 by 100 pixels leave a client area of 198 by
          // 98.
          scale = JexWindowGetScaleFactorForHandle(w->parentHwnd);
          if (border) v->frameX = v->frameTop = v->frameBottom = 1;
          const JexRectangle& r = w->windowRect;
          v->pixels = {(int32_t)((float)r.left * scale + 0.5f), (int32_t)((float)r.top * scale + 0.5f),
                       (int32_t)((float)r.right * scale + 0.5f),
                       (int32_t)((float)r.bottom * scale + 0.5f)};
        } else {
          scale = screen && screen->scaleFactor > 0 ? screen->scaleFactor : PrimaryScale_();
          const JexRectangle b = screen ? screen->bounds : JexRectangle{0, 0, 0, 0};
          v->pixels = {(int32_t)((float)b.left * scale + 0.5f), (int32_t)((float)b.top * scale + 0.5f),
                       (int32_t)((float)b.right * scale + 0.5f),
                       (int32_t)((float)b.bottom * scale + 0.5f)};
        }
        w->scale = scale;
        w->hwnd = v;
        auto logical = [&](int32_t p) { return JexWindowToLogical_(p, scale); };
        w->windowRect = {logical(v->pixels.left), logical(v->pixels.top), logical(v->pixels.right),
                         logical(v->pixels.bottom)};
        JexWindowMessage size{};
        ClientSize_(v, &size);
        w->clientRect = {0, 0, logical(size.width), logical(size.height)};
        created = true;
      },
      true);
  return created;
}

void JexWindowClose_(JexWindow* w) {
  if (JexWindowX11Active_()) return JexWindowX11Close_(w);
  RunVirtual_(
      [w] {
        JexWindowMessage m{};
        m.kind = JEX_WINDOW_MESSAGE_CLOSE;
        Deliver_(w, &m);
      },
      true);
}

void JexWindowShow_(JexWindow* w) {
  if (JexWindowX11Active_()) return JexWindowX11Show_(w);
  RunVirtual_(
      [w] {
        if (VirtualWindow_* v = Of_(w)) v->shown = true;
      },
      true);
}

void JexWindowMove_(JexWindow* w, const JexRectangle* pixels, bool wait) {
  if (JexWindowX11Active_()) return JexWindowX11Move_(w, pixels, wait);
  // Copied because without wait the task may run after the caller's rectangle is gone.
  JexRectangle r = *pixels;
  RunVirtual_([w, r] { MoveNow_(w, &r); }, wait);
}

void JexWindowSend_(JexWindow* w, JexWindowMessage* m) {
  if (JexWindowX11Active_()) return JexWindowX11Send_(w, m);
  // Waiting keeps m valid for the loop thread and lets the caller read fields that Deliver_ fills
  // in, such as the client size on EXIT_SIZE_MOVE.
  RunVirtual_([w, m] { Deliver_(w, m); }, true);
}

void JexWindowVirtualInject(JexWindow* w, JexWindowMessage* m) { JexWindowSend_(w, m); }

bool JexWindowVirtualIsShown(const JexWindow* w) {
  if (JexWindowX11Active_()) return JexWindowX11IsShown_(w);
  bool shown = false;
  RunVirtual_(
      [&] {
        if (VirtualWindow_* v = Of_(w)) shown = v->shown;
      },
      true);
  return shown;
}

void JexWindowVirtualGetPixelRect(const JexWindow* w, JexRectangle* out) {
  if (JexWindowX11Active_()) return JexWindowX11GetPixelRect_(w, out);
  RunVirtual_(
      [&] {
        VirtualWindow_* v = Of_(w);
        *out = v ? v->pixels : JexRectangle{0, 0, 0, 0};
      },
      true);
}

float JexWindowGetScaleFactorForHandle(void* hwnd) {
  // X11 windows are not placed on the virtual monitors: the primary's.
  auto* v = JexWindowX11Active_() ? nullptr : static_cast<VirtualWindow_*>(hwnd);
  JexVector<JexScreen> screens{JexAllocatorGetDefault(), nullptr, nullptr, nullptr};
  float scale = 0, primary = 1.0f;
  if (Monitors_(&screens)) {
    for (const JexScreen* s = screens.begin; s != screens.end; ++s) {
      float f = s->scaleFactor > 0 ? s->scaleFactor : 1.0f;
      if (s->primary || s == screens.begin) primary = f;
      // The first match wins, but the loop goes on because the primary monitor may still come
      // later.
      if (!v || scale != 0) continue;
      // The monitor holding the window's centre, in logical units.
      int32_t cx = JexWindowToLogical_((v->pixels.left + v->pixels.right) / 2, f);
      int32_t cy = JexWindowToLogical_((v->pixels.top + v->pixels.bottom) / 2, f);
      if (cx >= s->bounds.left && cx < s->bounds.right && cy >= s->bounds.top &&
          cy < s->bounds.bottom)
        scale = f;
    }
  }
  JexScreenVectorDestruct(&screens);
  return scale != 0 ? scale : primary;
}

bool JexWindowModuleStart_(void) { return true; }

void JexWindowModuleEnd_(void) {
  JexWindowX11End_();
  Loop_& l = TheLoop();
  {
    std::lock_guard<std::mutex> hold(l.lock);
    if (!l.running) return;
    // Set under the lock that Pump_ holds while testing it, so the wakeup cannot fall between its
    // test and its sleep.
    l.quit = true;
  }
  l.wake.notify_all();
  // Done without the lock, which the loop thread needs to see quit and finish.
  JexThreadDestruct(&l.thread);
  std::lock_guard<std::mutex> hold(l.lock);
  l.running = false;
  l.tasks.clear();
}
