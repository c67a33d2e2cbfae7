// The window layer on an X11 display: one "JexWindow Message Loop" thread
// owns the connection, creates the windows and turns their events into
// the relay's messages. Windows have no frame of their own (a window
// manager may add one outside the client area).
#include <atomic>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"

namespace {

// Calls on a window become tasks that RunX11_ queues, and a byte down the wake pipe gets PumpX11_
// out of poll to run them between rounds of X events. Event_ looks up the window by its X id,
// keeps the record behind hwnd up to date and sends messages through DeliverX11_, which destroys
// the window when a close is answered with 1. The queue, the flags and the thread id are shared
// under the server's lock. JexWindowSetDisplay must have succeeded first, because RunX11_ drops
// tasks while no loop runs.
struct X11Window_ {
  Window xid;
  JexRectangle pixels;
  bool shown;
  bool child;
  Time lastPress;
  unsigned lastButton;
};

struct Server_ {
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  Display* display = nullptr;
  Atom deleteWindow = 0;
  // Read end and write end of a pipe. The loop sleeps in poll, which can watch a pipe next to the
  // X connection but not a condition variable.
  int wake[2] = {-1, -1};
  JexThread thread;
  JexThreadId threadId{};
  bool running = false, quit = false;
  std::map<Window, JexWindow*> windows;  // loop thread only
};

Server_& TheServer() {
  static Server_ server;
  return server;
}

X11Window_* X11Of_(const JexWindow* w) { return static_cast<X11Window_*>(w->hwnd); }

int32_t KeyOf_(KeySym sym) {
  switch (sym) {
    case XK_BackSpace: return JEX_WINDOW_KEY_BACK;
    case XK_Tab: return JEX_WINDOW_KEY_TAB;
    case XK_Return: return JEX_WINDOW_KEY_RETURN;
    case XK_Escape: return JEX_WINDOW_KEY_ESCAPE;
    case XK_End: return JEX_WINDOW_KEY_END;
    case XK_Home: return JEX_WINDOW_KEY_HOME;
    case XK_Left: return JEX_WINDOW_KEY_LEFT;
    case XK_Up: return JEX_WINDOW_KEY_UP;
    case XK_Right: return JEX_WINDOW_KEY_RIGHT;
    case XK_Down: return JEX_WINDOW_KEY_DOWN;
    case XK_Insert: return JEX_WINDOW_KEY_INSERT;
    case XK_Delete: return JEX_WINDOW_KEY_DELETE;
    default: break;
  }
  // Letters are folded to upper case, so XK_b and XK_B both give 66. Digits and space pass
  // through, because these key symbols have the values of their characters; keys not covered give
  // 0.
  if (sym >= XK_a && sym <= XK_z) return (int32_t)(sym - XK_a + 'A');
  if ((sym >= XK_A && sym <= XK_Z) || (sym >= XK_0 && sym <= XK_9) || sym == XK_space)
    return (int32_t)sym;
  return 0;
}

void Modifiers_(unsigned state, JexWindowMessage* m) {
  m->shift = (state & ShiftMask) != 0;
  m->control = (state & ControlMask) != 0;
  m->alt = (state & Mod1Mask) != 0;
}

void DestroyX11_(JexWindow* w) {
  Server_& s = TheServer();
  X11Window_* v = X11Of_(w);
  if (!v) return;
  // The window leaves the map before XDestroyWindow, whose DestroyNotify then finds no entry in
  // Event_. Otherwise that event would free the record a second time.
  s.windows.erase(v->xid);
  XDestroyWindow(s.display, v->xid);
  XFlush(s.display);
  JexWindowMessage m{};
  m.kind = JEX_WINDOW_MESSAGE_DESTROY;
  JexWindowHandleMessage_(w, &m);
  w->hwnd = nullptr;
  delete v;
}

// X errors on the layer's own display (a request on a window the server
// already destroyed with its parent, say) are logged and survived; Xlib's
// default handler would end the process. Errors on other displays go to the
// handler that was there before.
std::atomic<Display*> g_errorDisplay{nullptr};
int (*g_previousErrorHandler)(Display*, XErrorEvent*) = nullptr;

int OnXError_(Display* d, XErrorEvent* e) {
  if (d != nullptr && d == g_errorDisplay.load()) {
    JEX_LOG_WARNING(JexUiGetCategory(), "X error %d on request %d.%d for resource 0x%lx ignored",
                    (int)e->error_code, (int)e->request_code, (int)e->minor_code,
                    (unsigned long)e->resourceid);
    return 0;
  }
  return g_previousErrorHandler != nullptr ? g_previousErrorHandler(d, e) : 0;
}

void DeliverX11_(JexWindow* w, JexWindowMessage* m) {
  if (JexWindowHandleMessage_(w, m) == 1 && m->kind == JEX_WINDOW_MESSAGE_CLOSE) DestroyX11_(w);
}

void Event_(XEvent* e) {
  Server_& s = TheServer();
  auto it = s.windows.find(e->xany.window);
  if (it == s.windows.end()) return;
  JexWindow* w = it->second;
  X11Window_* v = X11Of_(w);
  JexWindowMessage m{};
  switch (e->type) {
    case DestroyNotify: {
      // Destroyed by the server (its parent, the application's window,
      // went): gone for the layer too, and the owner is told.
      if (e->xdestroywindow.window != v->xid) return;
      s.windows.erase(it);
      m.kind = JEX_WINDOW_MESSAGE_DESTROY;
      JexWindowHandleMessage_(w, &m);
      __atomic_store_n(&w->hwnd, (void*)nullptr, __ATOMIC_RELEASE);
      delete v;
      return;
    }
    case ConfigureNotify: {
      const XConfigureEvent& c = e->xconfigure;
      // Moves and resizes reach the record here, whoever caused them. Both messages go out each
      // time, even if just the position changed; at 100, 100 with 800 by 600 the rectangle ends at
      // 900, 700.
      v->pixels = {c.x, c.y, c.x + c.width, c.y + c.height};
      m.kind = JEX_WINDOW_MESSAGE_POSITION;
      m.rect = v->pixels;
      DeliverX11_(w, &m);
      JexWindowMessage size{};
      size.kind = JEX_WINDOW_MESSAGE_SIZE;
      size.width = c.width;
      size.height = c.height;
      DeliverX11_(w, &size);
      return;
    }
    case Expose:
      m.kind = JEX_WINDOW_MESSAGE_PAINT;
      break;
    case KeyPress:
    case KeyRelease: {
      char text[8] = {};
      KeySym sym = NoSymbol;
      // The lookup may give no byte, as for the arrows, and then just the key message is sent.
      // Delete gives the control byte 127, which is kept out of the text.
      int n = XLookupString(&e->xkey, text, sizeof text - 1, &sym, nullptr);
      m.kind = e->type == KeyPress ? JEX_WINDOW_MESSAGE_KEY_DOWN : JEX_WINDOW_MESSAGE_KEY_UP;
      m.key = KeyOf_(sym);
      m.repeat = 1;
      DeliverX11_(w, &m);
      // Text follows the key going down: Latin-1 from the lookup.
      if (e->type == KeyPress && n == 1 && (m.key != JEX_WINDOW_KEY_DELETE)) {
        JexWindowMessage c{};
        c.kind = JEX_WINDOW_MESSAGE_CHARACTER;
        c.character = (uint8_t)text[0];
        DeliverX11_(w, &c);
      }
      return;
    }
    case ButtonPress:
    case ButtonRelease: {
      const XButtonEvent& b = e->xbutton;
      Modifiers_(b.state, &m);
      if (b.button == Button4 || b.button == Button5) {
        // X reports a wheel step as a press and a release of button 4 or 5. Dropping the release
        // gives one message of 120 or -120 per step, with root coordinates where the other buttons
        // use window ones.
        if (e->type == ButtonRelease) return;
        m.kind = JEX_WINDOW_MESSAGE_WHEEL;
        m.x = b.x_root;
        m.y = b.y_root;
        m.wheelDelta = b.button == Button4 ? 120 : -120;
        break;
      }
      static const int32_t kButtons[4] = {0, 1, 3, 2};  // X: left, middle, right
      m.button = b.button <= 3 ? kButtons[b.button] : 0;
      m.x = b.x;
      m.y = b.y;
      if (e->type == ButtonRelease) {
        m.kind = JEX_WINDOW_MESSAGE_BUTTON_UP;
      } else {
        // Times are in milliseconds. Presses of one button at 100000 and 100300 make a double
        // click, which resets lastPress to 0, so a third at 100500 counts as a plain press rather
        // than a second double click.
        bool twice = b.button == v->lastButton && b.time - v->lastPress < 500;
        m.kind = twice ? JEX_WINDOW_MESSAGE_DOUBLE_CLICK : JEX_WINDOW_MESSAGE_BUTTON_DOWN;
        v->lastPress = twice ? 0 : b.time;
        v->lastButton = b.button;
      }
      break;
    }
    case MotionNotify:
      m.kind = JEX_WINDOW_MESSAGE_POINTER_MOVE;
      m.x = e->xmotion.x;
      m.y = e->xmotion.y;
      m.leftHeld = (e->xmotion.state & Button1Mask) != 0;
      Modifiers_(e->xmotion.state, &m);
      break;
    case ClientMessage:
      // The window manager asks for a close with this atom and leaves the window alone, so the
      // handler behind DeliverX11_ decides. Other client messages are ignored.
      if ((Atom)e->xclient.data.l[0] != s.deleteWindow) return;
      m.kind = JEX_WINDOW_MESSAGE_CLOSE;
      break;
    default:
      return;
  }
  DeliverX11_(w, &m);
}

void Drain_() {
  Server_& s = TheServer();
  while (XPending(s.display)) {
    XEvent e;
    XNextEvent(s.display, &e);
    Event_(&e);
  }
}

void* PumpX11_(JexThread*, void*) {
  Server_& s = TheServer();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.threadId = JexThreadGetCurrentId();
  }
  for (;;) {
    // Has to precede poll: Xlib may have read events into its own queue already, and poll would
    // not report the socket for those.
    Drain_();
    struct pollfd fds[2] = {{ConnectionNumber(s.display), POLLIN, 0}, {s.wake[0], POLLIN, 0}};
    poll(fds, 2, 100);
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      while (read(s.wake[0], buffer, sizeof buffer) == (ssize_t)sizeof buffer) {
      }
    }
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      // Taking the whole queue lets the tasks run without the lock, which RunX11_ needs when a
      // task calls it. Tasks added meanwhile wait for the next round, and quit ends the loop once
      // a round finds no tasks.
      tasks.swap(s.tasks);
      if (s.quit && tasks.empty()) break;
    }
    for (auto& task : tasks) task();
  }
  return nullptr;
}

bool OnX11Loop_() {
  Server_& s = TheServer();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.running && JexThreadIdIsCurrent(s.threadId);
}

void RunX11_(std::function<void()> task, bool wait) {
  if (OnX11Loop_()) {
    task();
    return;
  }
  Server_& s = TheServer();
  std::mutex doneLock;
  std::condition_variable doneWake;
  bool done = false;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.running) return;
    if (wait) {
      s.tasks.push_back([&] {
        task();
        std::lock_guard<std::mutex> h(doneLock);
        done = true;
        doneWake.notify_all();
      });
    } else {
      s.tasks.push_back(std::move(task));
    }
  }
  char one = 1;
  (void)!write(s.wake[1], &one, 1);
  if (!wait) return;
  std::unique_lock<std::mutex> h(doneLock);
  doneWake.wait(h, [&] { return done; });
}

}  // namespace

bool JexWindowSetDisplay(const char* name) {
  Server_& s = TheServer();
  // An earlier display is shut down first, so the call can switch displays; a null name stops here
  // and leaves the virtual layer in charge.
  JexWindowX11End_();
  if (!name) return true;
  // Has to come before the other Xlib calls, since the display is used by the loop thread and also
  // handed out by JexWindowX11GetDisplay_.
  if (!XInitThreads()) return false;
  Display* display = XOpenDisplay(name);
  if (!display) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Unable to open display %s", name);
    return false;
  }
  if (pipe(s.wake) != 0) {
    XCloseDisplay(display);
    return false;
  }
  s.display = display;
  g_errorDisplay = display;
  {
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(OnXError_);
    // On a second call OnXError_ is already installed and comes back as the previous handler.
    // Storing it would make the fallback call itself without end.
    if (previous != OnXError_) g_previousErrorHandler = previous;
  }
  s.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  s.quit = false;
  s.threadId = JexThreadId{};
  if (!JexThreadConstruct(&s.thread, "JexWindow Message Loop", JexThreadGetNormalPriority(),
                          nullptr, PumpX11_, nullptr) ||
      !JexThreadStart(&s.thread)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Unable to start the window message loop");
    close(s.wake[0]);
    close(s.wake[1]);
    XCloseDisplay(display);
    s.display = nullptr;
    return false;
  }
  // running is set once the thread has stored its id; OnX11Loop_ would otherwise compare with an
  // empty one.
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(s.lock);
      if (!JexThreadIdEqual(s.threadId, JexThreadId{})) break;
    }
    JexThreadSleep(1000000);
  }
  std::lock_guard<std::mutex> hold(s.lock);
  s.running = true;
  return true;
}

bool JexWindowX11Active_(void) {
  Server_& s = TheServer();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.running;
}

void JexWindowX11End_(void) {
  Server_& s = TheServer();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.running) return;
    s.quit = true;
  }
  char one = 1;
  (void)!write(s.wake[1], &one, 1);
  // Runs without the lock, which the loop needs to see quit. The display and the pipe are closed
  // after it because the loop uses both.
  JexThreadDestruct(&s.thread);
  std::lock_guard<std::mutex> hold(s.lock);
  s.running = false;
  s.windows.clear();
  g_errorDisplay = nullptr;
  XCloseDisplay(s.display);
  s.display = nullptr;
  close(s.wake[0]);
  close(s.wake[1]);
}

bool JexWindowX11Create_(JexWindow* w, JexWindowKind_ kind, const char* title,
                         const JexScreen* screen, bool border) {
  bool created = false;
  RunX11_(
      [&] {
        Server_& s = TheServer();
        Display* d = s.display;
        float scale = screen && screen->scaleFactor > 0 ? screen->scaleFactor : 1.0f;
        auto px = [&](int32_t logical) { return (int32_t)((float)logical * scale + 0.5f); };
        Window parent = DefaultRootWindow(d);
        JexRectangle r{};
        if (kind == JEX_WINDOW_KIND_TITLED) {
          // right and bottom serve as width and height here, so clientRect has to start at 0, 0.
          // With 800 by 600 at scale 1.5 the window is 1200 by 900 pixels.
          r = {100, 100, 100 + px(w->clientRect.right), 100 + px(w->clientRect.bottom)};
        } else if (kind == JEX_WINDOW_KIND_CHILD) {
          // Here parentHwnd is an X window id, not a record like the one hwnd points to.
          parent = (Window)(uintptr_t)w->parentHwnd;
          r = {px(w->windowRect.left), px(w->windowRect.top), px(w->windowRect.right),
               px(w->windowRect.bottom)};
        } else if (screen) {
          r = {px(screen->bounds.left), px(screen->bounds.top), px(screen->bounds.right),
               px(screen->bounds.bottom)};
        }
        // X refuses windows of zero size. A full-screen window without a screen ends here too, as
        // its rectangle is still empty.
        if (r.right <= r.left || r.bottom <= r.top) return;
        XSetWindowAttributes a{};
        a.background_pixel = BlackPixel(d, DefaultScreen(d));
        a.override_redirect = kind == JEX_WINDOW_KIND_FULL_SCREEN;
        a.event_mask = StructureNotifyMask | ExposureMask | KeyPressMask | KeyReleaseMask |
                       ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
        // X draws the border outside the given size, so the client area keeps the full rectangle,
        // unlike in the virtual layer.
        Window xid = XCreateWindow(d, parent, r.left, r.top, (unsigned)(r.right - r.left),
                                   (unsigned)(r.bottom - r.top), border ? 1 : 0, CopyFromParent,
                                   InputOutput, CopyFromParent,
                                   CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
        if (!xid) return;
        if (title) XStoreName(d, xid, title);
        // Without this protocol a window manager has no close message to send and would usually
        // cut the connection instead.
        XSetWMProtocols(d, xid, &s.deleteWindow, 1);
        auto* v = new X11Window_{xid, r, false, kind == JEX_WINDOW_KIND_CHILD, 0, 0};
        s.windows[xid] = w;
        w->hwnd = v;
        w->scale = scale;
        auto logical = [&](int32_t p) { return JexWindowToLogical_(p, scale); };
        w->windowRect = {logical(r.left), logical(r.top), logical(r.right), logical(r.bottom)};
        w->clientRect = {0, 0, logical(r.right - r.left), logical(r.bottom - r.top)};
        XSync(d, False);
        created = true;
      },
      true);
  return created;
}

void JexWindowX11Close_(JexWindow* w) {
  RunX11_(
      [w] {
        JexWindowMessage m{};
        m.kind = JEX_WINDOW_MESSAGE_CLOSE;
        DeliverX11_(w, &m);
      },
      true);
}

void JexWindowX11Show_(JexWindow* w) {
  RunX11_(
      [w] {
        X11Window_* v = X11Of_(w);
        if (!v) return;
        XMapRaised(TheServer().display, v->xid);
        XSync(TheServer().display, False);
        v->shown = true;
      },
      true);
}

void JexWindowX11Move_(JexWindow* w, const JexRectangle* pixels, bool wait) {
  JexRectangle r = *pixels;
  RunX11_(
      [w, r, wait] {
        X11Window_* v = X11Of_(w);
        if (!v || r.right <= r.left || r.bottom <= r.top) return;
        Display* d = TheServer().display;
        XMoveResizeWindow(d, v->xid, r.left, r.top, (unsigned)(r.right - r.left),
                          (unsigned)(r.bottom - r.top));
        XSync(d, False);
        // The record changes when ConfigureNotify is handled, not here. XSync has brought in what
        // the server sent so far, and draining it now updates the record before the caller goes
        // on.
        if (wait) Drain_();  // the caller sees the new size
      },
      wait);
}

void JexWindowX11Send_(JexWindow* w, JexWindowMessage* m) {
  RunX11_([w, m] { DeliverX11_(w, m); }, true);
}

bool JexWindowX11IsShown_(const JexWindow* w) {
  bool shown = false;
  RunX11_(
      [&] {
        if (X11Window_* v = X11Of_(w)) shown = v->shown;
      },
      true);
  return shown;
}

void JexWindowX11GetPixelRect_(const JexWindow* w, JexRectangle* out) {
  RunX11_(
      [&] {
        X11Window_* v = X11Of_(w);
        *out = v ? v->pixels : JexRectangle{0, 0, 0, 0};
      },
      true);
}

uint32_t JexWindowX11GetId(const JexWindow* w) {
  if (!JexWindowX11Active_()) return 0;  // a window of the virtual layer
  X11Window_* v = X11Of_(w);
  return v ? (uint32_t)v->xid : 0;
}

// The display still belongs to this layer, which closes it in JexWindowX11End_; the result is null
// when none is open.
void* JexWindowX11GetDisplay_(void) { return TheServer().display; }

bool JexWindowX11PutPixels_(JexWindow* w, const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (!JexWindowX11Active_() || !rgba || width == 0 || height == 0) return false;
  bool put = false;
  RunX11_(
      [&] {
        Server_& s = TheServer();
        // Only a window of this display that still exists.
        bool known = false;
        // w is compared as a pointer and not followed until it is found, so a window already
        // destroyed just gives false.
        for (const auto& entry : s.windows) known |= entry.second == w;
        X11Window_* v = known ? X11Of_(w) : nullptr;
        if (!v) return;
        Display* d = s.display;
        const int screen = DefaultScreen(d);
        Visual* visual = DefaultVisual(d, screen);
        const int depth = DefaultDepth(d, screen);
        if (depth != 24 && depth != 32) return;
        // The rows bottom first become a 32-bit image top first, each
        // channel at the visual's mask.
        auto shift = [](unsigned long mask) {
          // Counts the zero bits below the mask: 0xFF0000 gives 16, 0xFF00 gives 8 and 0xFF gives
          // 0. An empty mask gives 0 instead of looping for ever.
          int n = 0;
          while (mask && !(mask & 1)) mask >>= 1, n++;
          return n;
        };
        const int rs = shift(visual->red_mask), gs = shift(visual->green_mask),
                  bs = shift(visual->blue_mask);
        // Has to come from malloc, as XDestroyImage releases it with free. The size_t cast keeps
        // the product from wrapping at 32 bits.
        auto* data = static_cast<uint32_t*>(malloc((size_t)width * height * 4));
        if (!data) return;
        for (uint32_t y = 0; y < height; y++) {
          // With width 4 and height 3, output row 0 is read from byte 32, the last source row, and
          // output row 2 from byte 0.
          const uint8_t* row = rgba + (size_t)(height - 1 - y) * width * 4;
          uint32_t* out = data + (size_t)y * width;
          for (uint32_t x = 0; x < width; x++) {
            const uint8_t* p = row + 4 * x;
            // Alpha is dropped. With shifts of 16, 8 and 0 the bytes 16, 32, 48 become 0x102030.
            out[x] = ((uint32_t)p[0] << rs) | ((uint32_t)p[1] << gs) | ((uint32_t)p[2] << bs);
          }
        }
        XImage* image = XCreateImage(d, visual, (unsigned)depth, ZPixmap, 0, (char*)data, width,
                                     height, 32, (int)width * 4);
        if (!image) {
          free(data);
          return;
        }
        GC gc = XCreateGC(d, v->xid, 0, nullptr);
        XPutImage(d, v->xid, gc, image, 0, 0, 0, 0, width, height);
        XFreeGC(d, gc);
        XDestroyImage(image);  // frees data
        XFlush(d);
        put = true;
      },
      true);
  return put;
}
