// The screen manager on an X11 display: the conversions as tables, then an
// Xvfb server the test starts (skipped, with the reason, where Xvfb is
// missing) whose monitors, work area and DPI another client changes, and
// whose monitor set the xrandr tool changes.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexui.h"
#include "tests/common/peerprocess.h"
#include "tests/common/xvfbserver.h"

// Last: the X11 headers define short macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace screenmanagerx11_test {

namespace {

struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex);
    lines.push_back(line);
    changed.notify_all();
  }
  // Waits (bounded) until line has been reported times times.
  bool WaitFor(const std::string& line, int times = 1) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] {
      int seen = 0;
      for (const std::string& l : lines) seen += l == line;
      return seen >= times;
    });
  }
};

void OnAdded(JexScreenManager*, JexScreen* s, void* user) {
  static_cast<Events*>(user)->Add("added " + std::string(JexStringGetCStr(&s->id)));
}
void OnRemoved(JexScreenManager*, JexScreen* s, void* user) {
  static_cast<Events*>(user)->Add("removed " + std::string(JexStringGetCStr(&s->id)));
}
void OnChanged(JexScreenManager*, JexScreen* s, uint32_t flags, void* user) {
  static_cast<Events*>(user)->Add("changed " + std::string(JexStringGetCStr(&s->id)) + " " +
                                  std::to_string(flags));
}

bool Same(const JexRectangle& a, const JexRectangle& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A screen manager on an Xvfb display, with its events recorded.
class ScreenOnX11 : public ::testing::Test {
 protected:
  void Begin() {
    if (!server_.Start()) GTEST_SKIP() << server_.reason;
    ASSERT_TRUE(JexUiInitialize());
    initialised_ = true;
    ASSERT_TRUE(JexScreenManagerSetDisplay(server_.name.c_str()));
    ASSERT_TRUE(JexScreenManagerConstruct(&manager_, &events_, JexAllocatorGetDefault()));
    built_ = true;
    manager_.onScreenAdded = OnAdded;
    manager_.onScreenRemoved = OnRemoved;
    manager_.onScreenChanged = OnChanged;
    other_ = XOpenDisplay(server_.name.c_str());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (built_) JexScreenManagerDestruct(&manager_);
    if (other_ != nullptr) XCloseDisplay(other_);
    JexScreenManagerSetDisplay(nullptr);
    if (initialised_) JexUiUninitialize();
  }
  // The one screen a fresh enumeration finds with this id.
  bool Find(const char* id, JexScreen* out) {
    JexVector<JexScreen> screens{JexAllocatorGetDefault(), nullptr, nullptr, nullptr};
    bool found = false;
    if (JexScreenManagerGetScreens(&manager_, &screens))
      for (const JexScreen* s = screens.begin; s != screens.end; ++s)
        if (!found && strcmp(JexStringGetCStr(&s->id), id) == 0)
          found = JexScreenConstructCopy(out, s) != nullptr;
    JexScreenVectorDestruct(&screens);
    return found;
  }
  // A change of the screen's size in millimetres, which the server announces.
  void Nudge() {
    XRRSetScreenSize(other_, DefaultRootWindow(other_), 1280, 720, ++screenMm_, 190);
    XSync(other_, False);
  }
  // The name of the display's first monitor, as the screen's id.
  std::string FirstMonitor() {
    int n = 0;
    XRRMonitorInfo* m = XRRGetMonitors(other_, DefaultRootWindow(other_), True, &n);
    std::string id;
    if (m != nullptr && n > 0) {
      char* name = XGetAtomName(other_, m[0].name);
      id = name;
      XFree(name);
    }
    if (m != nullptr) XRRFreeMonitors(m);
    return id;
  }

  JexTestXvfb server_;
  bool initialised_ = false, built_ = false;
  Events events_;
  JexScreenManager manager_;
  Display* other_ = nullptr;
  int screenMm_ = 300;
};

}  // namespace

TEST(ScreenX11, Conversions) {
  struct DpiCase {
    int32_t pixels, millimetres;
    float resource, expected;
  } dpis[] = {{1920, 508, 0, 96},  {1280, 339, 0, 96}, {3840, 508, 144, 192},
              {1920, 0, 120, 120}, {1920, 0, 0, 96},   {0, 300, 0, 96}};
  for (const DpiCase& c : dpis)
    EXPECT_NEAR(JexScreenX11GetDpi_(c.pixels, c.millimetres, c.resource), c.expected, 0.01f)
        << c.pixels << " " << c.millimetres;

  struct OrientationCase {
    uint16_t rotation;
    JexScreenOrientation expected;
  } orientations[] = {{RR_Rotate_0, JEX_SCREENORIENTATION_Normal},
                      {RR_Rotate_90, JEX_SCREENORIENTATION_Left},
                      {RR_Rotate_180, JEX_SCREENORIENTATION_UpsideDown},
                      {RR_Rotate_270, JEX_SCREENORIENTATION_Right},
                      {RR_Rotate_180 | RR_Reflect_X, JEX_SCREENORIENTATION_UpsideDown},
                      {0, JEX_SCREENORIENTATION_Normal}};
  for (const OrientationCase& c : orientations)
    EXPECT_EQ(JexScreenX11GetOrientation_(c.rotation), c.expected) << c.rotation;

  // A work area spanning two monitors is cut to each; one that misses a
  // monitor leaves it its bounds.
  JexRectangle left = {0, 0, 1920, 1080}, right = {1920, 0, 3840, 1080};
  JexRectangle area = {0, 30, 3840, 1040}, top = {0, 0, 1920, 40};
  struct AreaCase {
    const JexRectangle* bounds;
    const JexRectangle* desktop;
    JexRectangle expected;
  } areas[] = {{&left, &area, {0, 30, 1920, 1040}},
               {&right, &area, {1920, 30, 3840, 1040}},
               {&right, &top, {1920, 0, 3840, 1080}},
               {&left, nullptr, {0, 0, 1920, 1080}}};
  for (const AreaCase& c : areas) {
    JexRectangle out;
    JexScreenX11GetWorkArea_(c.bounds, c.desktop, &out);
    EXPECT_TRUE(Same(out, c.expected))
        << out.left << "," << out.top << "," << out.right << "," << out.bottom;
  }
}

TEST(ScreenX11, DisplayWithoutServerIsRefused) {
  EXPECT_FALSE(JexScreenManagerSetDisplay(":4999"));
  EXPECT_FALSE(JexScreenManagerX11Active_());
}

TEST_F(ScreenOnX11, MonitorsWorkAreaAndChangesAreFollowed) {
  Begin();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string first = FirstMonitor();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(JexScreenManagerStart(&manager_));
  ASSERT_TRUE(events_.WaitFor("added " + first));
  JexScreen s;
  ASSERT_TRUE(Find(first.c_str(), &s));
  EXPECT_TRUE(Same(s.bounds, {0, 0, 1280, 720}));
  EXPECT_TRUE(Same(s.workArea, s.bounds));
  EXPECT_EQ(s.dpiX, 96);
  EXPECT_EQ(s.scaleFactor, 1);
  EXPECT_EQ(s.orientation, JEX_SCREENORIENTATION_Normal);
  JexScreenDestruct(&s);

  // A window manager's work area (a 30-pixel panel at the top).
  long area[4] = {0, 30, 1280, 690};
  XChangeProperty(other_, DefaultRootWindow(other_), XInternAtom(other_, "_NET_WORKAREA", False),
                  XA_CARDINAL, 32, PropModeReplace, (unsigned char*)area, 4);
  XSync(other_, False);
  ASSERT_TRUE(
      events_.WaitFor("changed " + first + " " + std::to_string(JEX_SCREEN_CHANGE_WORK_AREA)));
  ASSERT_TRUE(Find(first.c_str(), &s));
  EXPECT_TRUE(Same(s.workArea, {0, 30, 1280, 720}));
  JexScreenDestruct(&s);

  // A monitor another client defines, at twice the usual density, appears
  // with logical bounds (half its pixels) and goes when deleted. Defining
  // a monitor is not announced by itself; the screen-size request that
  // follows is.
  Atom side = XInternAtom(other_, "SIDE", False);
  XRRMonitorInfo* monitor = XRRAllocateMonitor(other_, 0);
  monitor->name = side;
  monitor->x = 320;
  monitor->y = 0;
  monitor->width = 960;
  monitor->height = 480;
  monitor->mwidth = 127;
  monitor->mheight = 64;
  Window root = DefaultRootWindow(other_);
  XRRSetMonitor(other_, root, monitor);
  XRRFreeMonitors(monitor);
  Nudge();
  ASSERT_TRUE(events_.WaitFor("added SIDE"));
  ASSERT_TRUE(Find("SIDE", &s));
  EXPECT_EQ(s.dpiX, 192);
  EXPECT_EQ(s.scaleFactor, 2);
  EXPECT_TRUE(Same(s.bounds, {160, 0, 640, 240}));
  EXPECT_TRUE(Same(s.workArea, {160, 15, 640, 240}));
  JexScreenDestruct(&s);
  XRRDeleteMonitor(other_, root, side);
  Nudge();
  ASSERT_TRUE(events_.WaitFor("removed SIDE"));

  // Started again after a stop, the manager follows changes again.
  JexScreenManagerStop(&manager_);
  ASSERT_TRUE(events_.WaitFor("removed " + first));
  ASSERT_TRUE(JexScreenManagerStart(&manager_));
  long full[4] = {0, 0, 1280, 720};
  XChangeProperty(other_, root, XInternAtom(other_, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                  PropModeReplace, (unsigned char*)full, 4);
  XSync(other_, False);
  ASSERT_TRUE(
      events_.WaitFor("changed " + first + " " + std::to_string(JEX_SCREEN_CHANGE_WORK_AREA), 2));
  JexScreenManagerStop(&manager_);
}

// The xrandr tool splits the screen into two monitors and joins them
// again: the manager reports each monitor that comes and goes, with its
// bounds, and the screen's own monitor throughout.
TEST_F(ScreenOnX11, MonitorSetChangedByTheXrandrToolIsReported) {
  Begin();
  if (IsSkipped() || HasFatalFailure()) return;
  if (access("/usr/bin/xrandr", X_OK) != 0) GTEST_SKIP() << "xrandr is not installed";
  std::string first = FirstMonitor();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(JexScreenManagerStart(&manager_));
  ASSERT_TRUE(events_.WaitFor("added " + first));
  auto xrandr = [&](const std::string& arguments) {
    JexTestPeerRun run = JexTestRunPeer("xrandr -display " + server_.name + " " + arguments, 20);
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.log;
  };
  // 640 x 720 pixels on 169 x 190 mm: about 96 dots per inch.
  xrandr("--setmonitor LEFT 640/169x720/190+0+0 none");
  xrandr("--setmonitor RIGHT 640/169x720/190+640+0 none");
  ASSERT_TRUE(events_.WaitFor("added LEFT"));
  ASSERT_TRUE(events_.WaitFor("added RIGHT"));
  JexScreen s;
  ASSERT_TRUE(Find("RIGHT", &s));
  EXPECT_TRUE(Same(s.bounds, {640, 0, 1280, 720})) << s.bounds.left << " " << s.bounds.right;
  EXPECT_EQ(s.scaleFactor, 1);
  JexScreenDestruct(&s);
  xrandr("--delmonitor RIGHT");
  ASSERT_TRUE(events_.WaitFor("removed RIGHT"));
  EXPECT_TRUE(Find("LEFT", &s));
  JexScreenDestruct(&s);
  xrandr("--delmonitor LEFT");
  ASSERT_TRUE(events_.WaitFor("removed LEFT"));
  EXPECT_TRUE(Find(first.c_str(), &s));
  JexScreenDestruct(&s);
  JexScreenManagerStop(&manager_);
}

}  // namespace screenmanagerx11_test
