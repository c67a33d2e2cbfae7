// The capturers on an X11 display: an Xvfb server (with and without the
// Composite extension) and openbox as its window manager, both started by
// the test (skipped, with the reason, where either is missing), and windows
// of known colours opened by the test as another client. A covered window
// is read from its own pixmap where the server composites, from the screen
// with the covered part blanked where it does not; the desktop capture
// matches ffmpeg's x11grab of the same screen, and an excluded window
// leaves it with what lies behind it showing; windows moved and raised
// with xdotool are listed and captured where they now are; the window
// capturer manager follows windows opened, minimised and closed; icons
// come from _NET_WM_ICON.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexdesktopcapturer.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindowcapturer.h"
#include "jex/ui/jexwindowcapturermanager.h"
#include "tests/common/failingallocator.h"
#include "tests/common/peerprocess.h"
#include "tests/common/tempfolder.h"
#include "tests/common/xvfbserver.h"

// Last: the X11 headers define short macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const uint32_t kRed = 0xffff0000u, kBlue = 0xff0000ffu, kBlack = 0xff000000u;

struct Openbox {
  pid_t pid = -1;
  bool Start(const std::string& display) {
    if (access("/usr/bin/openbox", X_OK) != 0) return false;
    pid = JexTestForkPeer();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("DISPLAY", display.c_str(), 1);
      execl("/usr/bin/openbox", "openbox", "--sm-disable", (char*)nullptr);
      _exit(127);
    }
    return true;
  }
  ~Openbox() { JexTestStopPeer(pid); }
};

uint32_t Pixel(const JexVideoFrame* frame, uint32_t x, uint32_t y) {
  const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(frame);
  return ((const uint32_t*)(f->planes[0].buffer + f->planes[0].offset + f->planes[0].pitch * y))[x];
}

// Polls check every 25 ms for at most 10 s.
bool Until(const std::function<bool()>& check) {
  for (int i = 0; i < 400; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class CaptureOnX11 : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> serverArguments = {}) {
    if (!server_.Start("1280x720x24", serverArguments)) GTEST_SKIP() << server_.reason;
    if (!wm_.Start(server_.name)) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(JexUiInitialize());
    initialised_ = true;
    other_ = XOpenDisplay(server_.name.c_str());
    ASSERT_NE(other_, nullptr);
    // The window manager is ready once it names itself on the root.
    ASSERT_TRUE(Until([&] {
      Atom check = XInternAtom(other_, "_NET_SUPPORTING_WM_CHECK", False), type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(other_, DefaultRootWindow(other_), check, 0, 1, False, XA_WINDOW, &type,
                         &format, &items, &after, &data);
      if (data != nullptr) XFree(data);
      return items == 1;
    }));
    ASSERT_TRUE(JexCaptureSourceSetDisplay(server_.name.c_str()));
    JexVideoFrameConstructDefault(&frame_, JexAllocatorGetDefault());
  }
  void TearDown() override {
    if (!initialised_) return;
    JexVideoFrameDestruct(&frame_);
    JexCaptureSourceSetDisplay(nullptr);
    if (other_ != nullptr) XCloseDisplay(other_);
    JexUiUninitialize();
  }
  // A mapped window of one colour with a title and this process's id.
  Window Open(const char* title, JexRectangle r, uint32_t colour) {
    Window w = XCreateSimpleWindow(other_, DefaultRootWindow(other_), r.left, r.top,
                                   r.right - r.left, r.bottom - r.top, 0, 0, colour & 0xffffff);
    XStoreName(other_, w, title);
    XClassHint hint = {(char*)"tester", (char*)"Tester"};
    XSetClassHint(other_, w, &hint);
    // A position the user chose: the window manager keeps it.
    XSizeHints size = {};
    size.flags = USPosition | USSize;
    size.x = r.left;
    size.y = r.top;
    size.width = r.right - r.left;
    size.height = r.bottom - r.top;
    XSetWMNormalHints(other_, w, &size);
    long pid = getpid();
    XChangeProperty(other_, w, XInternAtom(other_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, (const unsigned char*)&pid, 1);
    XMapWindow(other_, w);
    XSync(other_, False);
    return w;
  }
  // Where the window manager put the window, once it is viewable.
  JexRectangle Placed(Window w) {
    JexRectangle r = {0, 0, 0, 0};
    int polls = 0;
    EXPECT_TRUE(Until([&] {
      // A window manager just started may drop a map request: ask again.
      if (++polls % 40 == 0) {
        XMapWindow(other_, w);
        XSync(other_, False);
      }
      XWindowAttributes a;
      Window child;
      int x = 0, y = 0;
      if (!XGetWindowAttributes(other_, w, &a) || a.map_state != IsViewable) return false;
      XTranslateCoordinates(other_, w, DefaultRootWindow(other_), 0, 0, &x, &y, &child);
      r = {x, y, x + a.width, y + a.height};
      return true;
    })) << Describe(w);
    return r;
  }
  std::string Describe(Window w) {
    XWindowAttributes a = {};
    XGetWindowAttributes(other_, w, &a);
    Window root, parent;
    Window* children = nullptr;
    unsigned n = 0;
    XQueryTree(other_, w, &root, &parent, &children, &n);
    if (children) XFree(children);
    return "map_state " + std::to_string(a.map_state) + " parent " + std::to_string(parent) +
           " root " + std::to_string(root) + " wm alive " +
           std::to_string(kill(wm_.pid, 0) == 0 && waitpid(wm_.pid, nullptr, WNOHANG) == 0);
  }
  // xdotool on the test's display; false when it fails.
  bool Xdotool(const std::string& arguments) {
    JexTestPeerRun run = JexTestRunPeer("DISPLAY=" + server_.name + " xdotool " + arguments, 20);
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.log;
    return run.status == 0;
  }
  // Desktop captures until the screen is still: two captures 100 ms apart
  // are equal (a loaded server may still be painting).
  bool CaptureStill(JexDesktopCapturer* c, JexVideoFrame* frame, uint32_t w, uint32_t h) {
    auto digest = [&] {
      uint64_t d = 1469598103934665603ull;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) d = (d ^ (Pixel(frame, x, y) & 0xffffff)) * 1099511628211ull;
      return d;
    };
    if (!JexDesktopCapturerCapture(c, 0, frame)) return false;
    uint64_t last = digest();
    for (int i = 0; i < 50; ++i) {
      usleep(100 * 1000);
      if (!JexDesktopCapturerCapture(c, 0, frame)) return false;
      const uint64_t now = digest();
      if (now == last) return true;
      last = now;
    }
    return false;
  }
  // Captures until check holds for the frame (bounded).
  bool CaptureUntil(JexWindowCapturer* c, const std::function<bool()>& check) {
    return Until([&] {
      uint32_t state = 0;
      JexRectangle rect;
      return JexWindowCapturerCapture(c, 0, &state, &rect, &frame_) && check();
    });
  }

  JexTestXvfb server_;
  Openbox wm_;
  bool initialised_ = false;
  Display* other_ = nullptr;
  JexVideoFrame frame_;
};

// Where the server composites, the covered window's own content is read:
// the window on top never reaches its frame.
TEST_F(CaptureOnX11, CoveredWindowIsReadFromItsOwnPixmap) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window target = Open("target", {100, 80, 500, 380}, kRed);
  JexRectangle t = Placed(target);
  Window cover = Open("cover", {200, 150, 300, 250}, kBlue);
  JexRectangle c = Placed(cover);
  uint64_t id = target;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&capturer.title), "target");
  EXPECT_STREQ(JexStringGetCStr(&capturer.applicationName), "Tester");
  EXPECT_EQ(capturer.processId, (uint32_t)getpid());
  // The middle of the cover, in the target's frame.
  uint32_t x = (uint32_t)((c.left + c.right) / 2 - t.left), y = (uint32_t)((c.top + c.bottom) / 2 - t.top);
  ASSERT_LT(x, (uint32_t)(t.right - t.left));
  ASSERT_LT(y, (uint32_t)(t.bottom - t.top));
  EXPECT_TRUE(CaptureUntil(&capturer, [&] {
    return Pixel(&frame_, x, y) == kRed && Pixel(&frame_, 0, 0) == kRed;
  }));
  const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(&frame_);
  EXPECT_EQ(f->width, (JexSizeT)(t.right - t.left));
  EXPECT_EQ(f->height, (JexSizeT)(t.bottom - t.top));
  // Asked to, the covered part is blanked all the same.
  JexWindowCapturerSetOptions(&capturer, JEX_WINDOWCAPTURER_OPTION_REDACT);
  EXPECT_TRUE(CaptureUntil(&capturer, [&] { return Pixel(&frame_, x, y) == kBlack; }));
  // Closed, it yields no frame and says so.
  XDestroyWindow(other_, target);
  XSync(other_, False);
  uint32_t state = 0;
  JexRectangle rect;
  EXPECT_TRUE(Until([&] {
    return !JexWindowCapturerCapture(&capturer, 0, &state, &rect, &frame_) &&
           state == JEX_WINDOWSTATE_CLOSED;
  }));
  JexWindowCapturerDestruct(&capturer);
}

// A started capturer reads through a connection of its own on its thread.
TEST_F(CaptureOnX11, StartedCapturerDeliversTheWindowsFrames) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window target = Open("target", {100, 80, 300, 230}, kRed);
  Placed(target);
  uint64_t id = target;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  struct Seen {
    std::mutex mutex;
    int red = 0;
  } seen;
  auto on = [](JexWindowCapturer*, uint32_t state, const JexRectangle* rect,
               const JexVideoFrame* frame, void* user) {
    Seen* s = static_cast<Seen*>(user);
    const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(frame);
    bool red = state == JEX_WINDOWSTATE_VISIBLE && f->width == 200 && f->height == 150 &&
               rect->right - rect->left == 200 && Pixel(frame, 199, 149) == kRed;
    std::lock_guard<std::mutex> hold(s->mutex);
    s->red += red ? 1 : 0;
  };
  ASSERT_TRUE(JexWindowCapturerStart(&capturer, 0, 10000000, on, &seen));
  EXPECT_TRUE(Until([&] {
    std::lock_guard<std::mutex> hold(seen.mutex);
    return seen.red >= 3;
  }));
  JexWindowCapturerStop(&capturer);
  EXPECT_EQ(JexWindowCapturerGetState(&capturer), JEX_CAPTURER_STOPPED);
  JexWindowCapturerDestruct(&capturer);
}

// Without compositing the screen under the window is read: the cover shows
// unless the option blanks it.
TEST_F(CaptureOnX11, WithoutCompositingTheCoveredPartIsBlankedOnRequest) {
  Start({"-extension", "Composite"});
  if (HasFatalFailure() || IsSkipped()) return;
  Window target = Open("target", {100, 80, 500, 380}, kRed);
  JexRectangle t = Placed(target);
  Window cover = Open("cover", {200, 150, 300, 250}, kBlue);
  JexRectangle c = Placed(cover);
  uint64_t id = target;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  uint32_t x = (uint32_t)((c.left + c.right) / 2 - t.left), y = (uint32_t)((c.top + c.bottom) / 2 - t.top);
  EXPECT_TRUE(CaptureUntil(&capturer, [&] {
    return Pixel(&frame_, x, y) == kBlue && Pixel(&frame_, 0, 0) == kRed;
  }));
  JexWindowCapturerSetOptions(&capturer, JEX_WINDOWCAPTURER_OPTION_REDACT);
  EXPECT_TRUE(CaptureUntil(&capturer, [&] {
    return Pixel(&frame_, x, y) == kBlack && Pixel(&frame_, 0, 0) == kRed;
  }));
  JexWindowCapturerDestruct(&capturer);
}

TEST_F(CaptureOnX11, DesktopCaptureMatchesFfmpegGrab) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
  Window a = Open("a", {100, 80, 500, 380}, kRed);
  Window b = Open("b", {300, 200, 700, 500}, kBlue);
  JexRectangle placedA = Placed(a);
  Placed(b);
  XSync(other_, False);
  JexRectangle bounds = {0, 0, 1280, 720};
  JexScreen screen;
  ASSERT_NE(JexScreenConstruct(&screen, "screen", "screen", "screen", &bounds, &bounds, 96, 96, 1,
                               true, JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()),
            nullptr);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
  JexTestTempFolder folder("capturex11");
  std::string raw = folder / "grab.bgra";
  // A window placed is not yet painted: the grab waits until a capture
  // shows both windows' colours, and from then on the screen stays still.
  JexRectangle firstB = Placed(b);
  bool painted = false;
  for (int i = 0; i < 100 && !painted; ++i) {
    ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
    painted = (Pixel(&frame_, (uint32_t)placedA.left + 5, (uint32_t)placedA.top + 5) & 0xffffff) ==
                  (kRed & 0xffffff) &&
              (Pixel(&frame_, (uint32_t)firstB.left + 5, (uint32_t)firstB.top + 5) & 0xffffff) ==
                  (kBlue & 0xffffff);
    if (!painted) usleep(50 * 1000);
  }
  ASSERT_TRUE(painted);
  // A loaded server may still be painting: the screen counts as still once
  // two captures 100 ms apart are equal.
  auto digest = [&] {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t y = 0; y < 720; ++y)
      for (uint32_t x = 0; x < 1280; ++x) h = (h ^ (Pixel(&frame_, x, y) & 0xffffff)) * 1099511628211ull;
    return h;
  };
  uint64_t last = digest();
  bool still = false;
  for (int i = 0; i < 50 && !still; ++i) {
    usleep(100 * 1000);
    ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
    const uint64_t now = digest();
    still = now == last;
    last = now;
  }
  EXPECT_TRUE(still) << "the screen kept changing";
  JexTestPeerRun run = JexTestRunPeer("ffmpeg -hide_banner -loglevel error -f x11grab -draw_mouse 0 "
                                      "-video_size 1280x720 -i " + server_.name +
                                      " -frames:v 1 -f rawvideo -pix_fmt bgra -y " + raw, 60);
  ASSERT_EQ(run.status, 0) << run.log;
  std::string bytes = JexTestTempFolder::ReadFile(raw);
  ASSERT_EQ(bytes.size(), 1280u * 720u * 4u);
  const uint32_t* grabbed = (const uint32_t*)bytes.data();
  size_t differing = 0;
  for (uint32_t y = 0; y < 720; ++y)
    for (uint32_t x = 0; x < 1280; ++x)
      differing += (Pixel(&frame_, x, y) & 0xffffff) != (grabbed[y * 1280 + x] & 0xffffff);
  EXPECT_EQ(differing, 0u);
  JexRectangle placedB = Placed(b);
  // The fourth byte is the server's padding in frames read straight from it.
  EXPECT_EQ(Pixel(&frame_, (uint32_t)placedB.left + 5, (uint32_t)placedB.top + 5) & 0xffffff,
            kBlue & 0xffffff);
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
}

// An excluded window leaves the desktop's pictures with its window
// manager's frame: the picture is the one taken before the window opened,
// the window below and the root's background showing where it lies. Let
// back in, it shows again; a window that does not exist is refused.
TEST_F(CaptureOnX11, ExcludedWindowLeavesThePictureWithWhatLiesBehindShowing) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  Window under = Open("under", {100, 80, 500, 380}, kRed);
  JexRectangle u = Placed(under);
  JexRectangle bounds = {0, 0, 1280, 720};
  JexScreen screen;
  ASSERT_NE(JexScreenConstruct(&screen, "screen", "screen", "screen", &bounds, &bounds, 96, 96, 1,
                               true, JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()),
            nullptr);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
  ASSERT_TRUE(Until([&] {
    return JexDesktopCapturerCapture(&capturer, 0, &frame_) &&
           (Pixel(&frame_, (uint32_t)u.left + 5, (uint32_t)u.top + 5) & 0xffffff) == (kRed & 0xffffff);
  }));
  JexVideoFrame before;
  JexVideoFrameConstructDefault(&before, JexAllocatorGetDefault());
  ASSERT_TRUE(CaptureStill(&capturer, &before, 1280, 720));

  // The secret window half over the one below, half over the background.
  Window secret = Open("secret", {300, 200, 700, 500}, kBlue);
  JexRectangle s = Placed(secret);
  uint32_t sx = (uint32_t)s.right - 5, sy = (uint32_t)s.bottom - 5;
  ASSERT_TRUE(Until([&] {
    return JexDesktopCapturerCapture(&capturer, 0, &frame_) &&
           (Pixel(&frame_, sx, sy) & 0xffffff) == (kBlue & 0xffffff);
  }));
  // The window below has the focus again, as in the first picture (its
  // frame's colours follow the focus), and comes on top.
  ASSERT_TRUE(Xdotool("windowactivate --sync " + std::to_string(under)));
  EXPECT_TRUE(JexDesktopCapturerExcludeWindow(&capturer, secret, true));
  size_t differing = 0;
  EXPECT_TRUE(Until([&] {
    if (!CaptureStill(&capturer, &frame_, 1280, 720)) return false;
    differing = 0;
    for (uint32_t y = 0; y < 720; ++y)
      for (uint32_t x = 0; x < 1280; ++x)
        differing += (Pixel(&frame_, x, y) & 0xffffff) != (Pixel(&before, x, y) & 0xffffff);
    return differing == 0;
  })) << differing << " pixels differ";
  // Frames still come over the pool of shared buffers.
  const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(&frame_);
  EXPECT_EQ(f->width, 1280u);
  EXPECT_EQ(f->height, 720u);

  EXPECT_TRUE(JexDesktopCapturerExcludeWindow(&capturer, secret, false));
  EXPECT_TRUE(Until([&] {
    return JexDesktopCapturerCapture(&capturer, 0, &frame_) &&
           (Pixel(&frame_, sx, sy) & 0xffffff) == (kBlue & 0xffffff);
  }));
  // A window that is gone cannot be kept out.
  Window gone = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(other_, gone);
  XSync(other_, False);
  EXPECT_FALSE(JexDesktopCapturerExcludeWindow(&capturer, gone, true));
  // Excluded and then closed, it is dropped from the list; capture goes on.
  EXPECT_TRUE(JexDesktopCapturerExcludeWindow(&capturer, secret, true));
  XDestroyWindow(other_, secret);
  XSync(other_, False);
  EXPECT_TRUE(Until([&] {
    return JexDesktopCapturerCapture(&capturer, 0, &frame_) &&
           (Pixel(&frame_, sx, sy) & 0xffffff) != (kBlue & 0xffffff);
  }));
  EXPECT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
  JexVideoFrameDestruct(&before);
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
}

// Without compositing no window can be kept out: the call fails.
TEST_F(CaptureOnX11, WithoutCompositingNoWindowIsKeptOut) {
  Start({"-extension", "Composite"});
  if (HasFatalFailure() || IsSkipped()) return;
  Window w = Open("w", {100, 80, 300, 280}, kRed);
  Placed(w);
  JexRectangle bounds = {0, 0, 1280, 720};
  JexScreen screen;
  ASSERT_NE(JexScreenConstruct(&screen, "screen", "screen", "screen", &bounds, &bounds, 96, 96, 1,
                               true, JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()),
            nullptr);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
  EXPECT_FALSE(JexDesktopCapturerExcludeWindow(&capturer, w, true));
  EXPECT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
}

// Windows raised and moved with xdotool: the list's stacking and
// rectangles follow, the window capturer reports the new rectangle, and the
// desktop picture shows the window on top and at its new place.
TEST_F(CaptureOnX11, WindowsRaisedAndMovedAreListedAndCapturedWhereTheyAre) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
  Window first = Open("first", {100, 100, 400, 400}, kRed);
  JexRectangle f = Placed(first);
  Window second = Open("second", {250, 250, 550, 550}, kBlue);
  JexRectangle s = Placed(second);
  JexCaptureSource* source = JexCaptureSourceOpen(JexAllocatorGetDefault());
  ASSERT_NE(source, nullptr);
  auto listed = [&](Window w, JexSizeT* index, JexRectangle* rect) {
    const JexDesktopVirtualWindow* windows = nullptr;
    JexSizeT n = JexCaptureSourceListWindows(source, &windows);
    for (JexSizeT i = 0; i < n; ++i)
      if (windows[i].id == (uint64_t)w) {
        *index = i;
        *rect = windows[i].rect;
        return true;
      }
    return false;
  };
  auto onTop = [&](Window a, Window b) {
    JexSizeT ia = 0, ib = 0;
    JexRectangle r;
    return listed(a, &ia, &r) && listed(b, &ib, &r) && ia < ib;
  };
  JexRectangle bounds = {0, 0, 1280, 720};
  JexScreen screen;
  ASSERT_NE(JexScreenConstruct(&screen, "screen", "screen", "screen", &bounds, &bounds, 96, 96, 1,
                               true, JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()),
            nullptr);
  JexDesktopCapturer desktop;
  ASSERT_NE(JexDesktopCapturerConstruct(&desktop, &screen, JexAllocatorGetDefault()), nullptr);
  auto shows = [&](int32_t x, int32_t y, uint32_t colour) {
    return Until([&] {
      return JexDesktopCapturerCapture(&desktop, 0, &frame_) &&
             (Pixel(&frame_, (uint32_t)x, (uint32_t)y) & 0xffffff) == (colour & 0xffffff);
    });
  };
  // Where both lie, the later one is on top.
  int32_t bothX = (s.left + f.right) / 2, bothY = (s.top + f.bottom) / 2;
  EXPECT_TRUE(Until([&] { return onTop(second, first); }));
  EXPECT_TRUE(shows(bothX, bothY, kBlue));
  ASSERT_TRUE(Xdotool("windowactivate --sync " + std::to_string(first)));
  EXPECT_TRUE(Until([&] { return onTop(first, second); }));
  EXPECT_TRUE(shows(bothX, bothY, kRed));

  // Moved right by 500 pixels (the window manager places the frame; the
  // window follows it).
  uint64_t id = first;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  ASSERT_TRUE(Xdotool("windowmove --sync " + std::to_string(first) + " 600 100"));
  JexRectangle moved = {0, 0, 0, 0};
  JexSizeT index = 0;
  EXPECT_TRUE(Until([&] { return listed(first, &index, &moved) && moved.left >= f.left + 400; }))
      << moved.left;
  EXPECT_EQ(moved.right - moved.left, f.right - f.left);
  EXPECT_EQ(moved.bottom - moved.top, f.bottom - f.top);
  uint32_t state = 0;
  JexRectangle rect = {0, 0, 0, 0};
  EXPECT_TRUE(Until([&] {
    return JexWindowCapturerCapture(&capturer, 0, &state, &rect, &frame_) && rect.left == moved.left &&
           rect.top == moved.top && Pixel(&frame_, 10, 10) == kRed;
  })) << rect.left << " " << rect.top;
  EXPECT_TRUE(shows(moved.left + 10, moved.top + 10, kRed));
  // Where only the first lay, the background shows now.
  EXPECT_TRUE(Until([&] {
    return JexDesktopCapturerCapture(&desktop, 0, &frame_) &&
           (Pixel(&frame_, (uint32_t)f.left + 10, (uint32_t)f.top + 10) & 0xffffff) !=
               (kRed & 0xffffff);
  }));
  JexWindowCapturerDestruct(&capturer);
  JexDesktopCapturerDestruct(&desktop);
  JexScreenDestruct(&screen);
  JexCaptureSourceClose(source);
}

// Desktop frames come over a pool of three shared buffers: more frames held
// at once are copies; a buffer comes back when its frame goes; frames still
// held when the capturer goes stay readable.
TEST_F(CaptureOnX11, DesktopFramesComeOverAPoolOfBuffers) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window a = Open("a", {0, 0, 64, 64}, kRed);
  JexRectangle placed = Placed(a);
  uint32_t x = (uint32_t)placed.left + 5, y = (uint32_t)placed.top + 5;
  JexRectangle bounds = {0, 0, 1280, 720};
  JexScreen screen;
  ASSERT_NE(JexScreenConstruct(&screen, "screen", "screen", "screen", &bounds, &bounds, 96, 96, 1,
                               true, JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()),
            nullptr);
  JexDesktopCapturer* capturer = new JexDesktopCapturer;
  ASSERT_NE(JexDesktopCapturerConstruct(capturer, &screen, JexAllocatorGetDefault()), nullptr);
  std::vector<JexVideoFrame> held(6);
  std::vector<const uint8_t*> buffers;
  for (JexVideoFrame& f : held) {
    JexVideoFrameConstructDefault(&f, JexAllocatorGetDefault());
    ASSERT_TRUE(JexDesktopCapturerCapture(capturer, 0, &f));
    const JexVideoFrameImpl* impl = (const JexVideoFrameImpl*)JexSharedPtrGet(&f);
    buffers.push_back(impl->planes[0].buffer);
    EXPECT_EQ(Pixel(&f, x, y) & 0xffffff, kRed & 0xffffff);
  }
  // Distinct buffers for frames held together.
  std::vector<const uint8_t*> distinct = buffers;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 6);
  // Let go of all but the first: its buffer stays its own.
  for (size_t i = 1; i < held.size(); ++i) JexVideoFrameDestruct(&held[i]);
  JexVideoFrame again;
  JexVideoFrameConstructDefault(&again, JexAllocatorGetDefault());
  ASSERT_TRUE(JexDesktopCapturerCapture(capturer, 0, &again));
  EXPECT_NE(((const JexVideoFrameImpl*)JexSharedPtrGet(&again))->planes[0].buffer, buffers[0]);
  JexVideoFrameDestruct(&again);
  // The capturer goes while the first frame is held: the frame stays whole.
  JexDesktopCapturerDestruct(capturer);
  delete capturer;
  EXPECT_EQ(Pixel(&held[0], x, y) & 0xffffff, kRed & 0xffffff);
  JexVideoFrameDestruct(&held[0]);
  JexScreenDestruct(&screen);
}

// Pooled frames are read with no copy in this process: the capturer's
// allocator refuses any block of a picture's size. The buffer read last is
// read into again once its frame is gone; while the screen cannot be read
// (here: its bounds lie off the display) the last picture repeats over
// its buffer, whether or not a frame still holds it.
TEST_F(CaptureOnX11, LastPictureRepeatsWhileTheScreenCannotBeRead) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window a = Open("a", {0, 0, 64, 64}, kRed);
  JexRectangle placed = Placed(a);
  uint32_t x = (uint32_t)placed.left + 5, y = (uint32_t)placed.top + 5;
  JexRectangle bounds = {0, 0, 1280, 720};
  JexScreen screen;
  ASSERT_NE(JexScreenConstruct(&screen, "screen", "screen", "screen", &bounds, &bounds, 96, 96, 1,
                               true, JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()),
            nullptr);
  JexTestFailingAllocator small(1 << 20);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, small), nullptr);
  ASSERT_TRUE(Until([&] {
    return JexDesktopCapturerCapture(&capturer, 0, &frame_) &&
           (Pixel(&frame_, x, y) & 0xffffff) == (kRed & 0xffffff);
  }));
  const uint8_t* buffer = ((const JexVideoFrameImpl*)JexSharedPtrGet(&frame_))->planes[0].buffer;
  // Frames let go of before the next capture: the same buffer takes it.
  JexVideoFrameDestruct(&frame_);
  JexVideoFrameConstructDefault(&frame_, JexAllocatorGetDefault());
  ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
  EXPECT_EQ(((const JexVideoFrameImpl*)JexSharedPtrGet(&frame_))->planes[0].buffer, buffer);
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "let go of");
    buffer = ((const JexVideoFrameImpl*)JexSharedPtrGet(&frame_))->planes[0].buffer;
    if (!held) {
      JexVideoFrameDestruct(&frame_);
      JexVideoFrameConstructDefault(&frame_, JexAllocatorGetDefault());
    }
    screen.bounds = {4000, 0, 5280, 720};
    JexVideoFrame again;
    JexVideoFrameConstructDefault(&again, JexAllocatorGetDefault());
    ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &again));
    const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(&again);
    EXPECT_EQ(f->planes[0].buffer, buffer);
    EXPECT_EQ(f->width, 1280u);
    EXPECT_EQ(Pixel(&again, x, y) & 0xffffff, kRed & 0xffffff);
    JexVideoFrameDestruct(&again);
    screen.bounds = bounds;
    ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
    EXPECT_EQ(Pixel(&frame_, x, y) & 0xffffff, kRed & 0xffffff);
  }
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
  // The frame's record came from the allocator that goes now.
  JexVideoFrameDestruct(&frame_);
  JexVideoFrameConstructDefault(&frame_, JexAllocatorGetDefault());
}

struct Events {
  std::mutex mutex;
  std::vector<std::string> lines;
  static void On(JexWindowCapturerManager*, uint32_t event, JexWindowCapturer* c, void* user) {
    static const char* const kNames[] = {"added", "state", "removed"};
    std::string line = std::string(kNames[event]) + " " + JexStringGetCStr(&c->title);
    if (event == JEX_WINDOWCAPTURERMANAGER_STATE_CHANGED)
      line += " " + std::to_string(JexWindowCapturerGetWindowState(c));
    Events* e = static_cast<Events*>(user);
    std::lock_guard<std::mutex> hold(e->mutex);
    e->lines.push_back(line);
  }
  bool Has(const std::string& line) {
    JexWindowCapturerManagerWake_();
    std::lock_guard<std::mutex> hold(mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(CaptureOnX11, ManagerFollowsWindowsOpenedMinimisedAndClosed) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window first = Open("first", {10, 10, 210, 160}, kRed);
  Placed(first);
  Events events;
  JexWindowCapturerManager client;
  ASSERT_TRUE(JexWindowCapturerManagerStart(&client, Events::On, &events));
  EXPECT_TRUE(Until([&] { return events.Has("added first"); }));
  Window second = Open("second", {300, 10, 500, 160}, kBlue);
  EXPECT_TRUE(Until([&] { return events.Has("added second"); }));
  XIconifyWindow(other_, second, DefaultScreen(other_));
  XSync(other_, False);
  EXPECT_TRUE(Until([&] { return events.Has("state second 2"); }));
  XDestroyWindow(other_, first);
  XSync(other_, False);
  EXPECT_TRUE(Until([&] { return events.Has("removed first"); }));
  JexWindowCapturerManagerStop(&client);
  EXPECT_TRUE(events.Has("removed second"));
}

TEST_F(CaptureOnX11, IconsComeSortedWithoutRepeats) {
  Start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window w = Open("icons", {10, 10, 110, 110}, kRed);
  // 32 x 32, 16 x 16, 32 x 32 again, then a broken entry that claims more
  // pixels than follow.
  std::vector<long> values;
  auto add = [&](long side, long argb) {
    values.push_back(side);
    values.push_back(side);
    values.insert(values.end(), side * side, argb);
  };
  add(32, 0xff112233);
  add(16, 0xff445566);
  add(32, 0xff778899);
  values.push_back(64);
  values.push_back(64);
  values.push_back(0);
  XChangeProperty(other_, w, XInternAtom(other_, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, (const unsigned char*)values.data(), (int)values.size());
  XSync(other_, False);
  uint64_t id = w;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  JexVector<JexSharedPtr> icons;
  JexVectorSharedVoidPtrConstructDefault(&icons, JexAllocatorGetDefault());
  ASSERT_TRUE(JexWindowCapturerGetIcons(&capturer, &icons));
  ASSERT_EQ(JexVectorGetSize(&icons), 2u);
  const JexVideoFrameImpl* small = (const JexVideoFrameImpl*)JexSharedPtrGet(&icons.begin[0]);
  const JexVideoFrameImpl* large = (const JexVideoFrameImpl*)JexSharedPtrGet(&icons.begin[1]);
  EXPECT_EQ(small->width, 16u);
  EXPECT_EQ(large->width, 32u);
  EXPECT_EQ(Pixel(&icons.begin[0], 3, 3), 0xff445566u);
  EXPECT_EQ(Pixel(&icons.begin[1], 31, 31), 0xff112233u);
  JexVectorSharedVoidPtrDestruct(&icons);
  JexWindowCapturerDestruct(&capturer);
}

}  // namespace
