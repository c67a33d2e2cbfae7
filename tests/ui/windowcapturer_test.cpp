// The window capturer over the virtual desktop: what covers a window is
// blanked on request, the pointer lands where it is under a scaled monitor,
// rectangles come in logical units, the capture thread delivers frames and
// stops from its own callback; points map between logical units and
// desktop pixels and back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindowcapturer.h"
#include "tests/common/failingallocator.h"

namespace windowcapturer_test {

namespace {

// Pixels are compared as whole 32-bit words, so the top byte must match too; all four colours have
// it at 0xff.
const uint32_t kRed = 0xffff0000u, kBlue = 0xff0000ffu, kBlack = 0xff000000u,
               kWhite = 0xffffffffu;

// Replaces the monitor layout. Each pair is a rectangle in logical units and a scale factor, and
// the DPI follows from the factor: 1.5 gives 96 * 1.5 = 144.
void SetMonitors(std::vector<std::pair<JexRectangle, float>> monitors) {
  std::vector<JexScreen> screens;
  for (size_t i = 0; i < monitors.size(); ++i) {
    std::string id = "monitor" + std::to_string(i);
    JexScreen s;
    float dpi = 96 * monitors[i].second;
    EXPECT_TRUE(JexScreenConstruct(&s, id.c_str(), id.c_str(), id.c_str(), &monitors[i].first,
                                   &monitors[i].first, dpi, dpi, monitors[i].second, i == 0,
                                   JEX_SCREENORIENTATION_Normal, JexAllocatorGetDefault()));
    // The vector's copy takes over what the construct set up, so the local is not destructed here.
    // The loop after the call destructs each screen once, when the layout has been handed over.
    screens.push_back(s);
  }
  EXPECT_TRUE(JexScreenVirtualSetMonitors(screens.data(), screens.size()));
  for (JexScreen& s : screens) JexScreenDestruct(&s);
}

// Describes a plain application window; what is not set here, such as minimised, stays zero. The
// title pointer is stored as given, so the text must outlive the struct's use. The process id is
// this test's own, which lets a test compare it with getpid().
JexDesktopVirtualWindow Window(uint64_t id, JexRectangle rect, uint32_t colour,
                               const char* title = "window") {
  JexDesktopVirtualWindow w = {};
  w.id = id;
  w.pid = (uint32_t)getpid();
  w.title = title;
  w.className = "Tester";
  w.app = true;
  w.rect = rect;
  w.colour = colour;
  return w;
}

// Reads one 32-bit pixel from the first plane. The pitch counts bytes, so the row is found through
// a byte pointer before x steps in whole pixels. Nothing checks the range: x and y must lie inside
// the frame.
uint32_t Pixel(const JexVideoFrame* frame, uint32_t x, uint32_t y) {
  const JexVideoFrameImpl* f = (const JexVideoFrameImpl*)JexSharedPtrGet(frame);
  const uint8_t* row = f->planes[0].buffer + f->planes[0].offset + f->planes[0].pitch * y;
  return ((const uint32_t*)row)[x];
}

// A missing property comes back as -1, which matches no expected scale factor, so the comparison
// fails instead of reading through null.
double Property(const JexVideoFrame* frame, const char* name) {
  JexVideoFrameImpl* f = (JexVideoFrameImpl*)JexSharedPtrGet(frame);
  double* v = JexPropertiesGetFloat64(&f->base.properties, name);
  return v != nullptr ? *v : -1;
}

// Gives each test an initialised UI, an empty virtual desktop with one 1280 x 720 monitor, and a
// default frame that successive captures reuse. Teardown undoes this in reverse order.
class WindowCapturer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    JexDesktopVirtualReset();
    JexDesktopVirtualSetCursor(0, 0, 0, 0, 0, 0, nullptr);
    // At factor 1 logical units equal pixels, so tests that keep this layout can compare
    // rectangles without converting.
    SetMonitors({{{0, 0, 1280, 720}, 1.0f}});
    JexVideoFrameConstructDefault(&frame_, JexAllocatorGetDefault());
  }
  void TearDown() override {
    JexVideoFrameDestruct(&frame_);
    JexDesktopVirtualReset();
    JexUiUninitialize();
  }
  JexVideoFrame frame_;
};

TEST_F(WindowCapturer, CoveredPartsShowOrAreBlankedByTheOption) {
  JexDesktopVirtualWindow a = Window(1, {100, 50, 300, 250}, kRed, "target");
  JexDesktopVirtualWindow b = Window(2, {120, 60, 140, 80}, kBlue, "above");
  // Overlaps only the target's last 20 x 20 pixels: screen (280, 230)-(300, 250) is frame (180,
  // 180)-(200, 200), so frame pixel (199, 199) lies under it.
  JexDesktopVirtualWindow c = Window(3, {280, 230, 400, 400}, kBlue, "corner");
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&b));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&c));
  uint64_t id = 1;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexWindowCapturerGetTitle(&capturer)), "target");
  EXPECT_STREQ(JexStringGetCStr(&capturer.applicationName), "Tester");
  EXPECT_EQ(capturer.processId, (uint32_t)getpid());
  EXPECT_FALSE(JexStringIsEmpty(&capturer.executableName));
  struct Case {
    uint32_t options;
    uint32_t covered;  // what the frame shows where the windows above are
  } cases[] = {{0, kBlue}, {JEX_WINDOWCAPTURER_OPTION_REDACT, kBlack}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    // The options change on a live capturer, so both cases run without constructing it again.
    JexWindowCapturerSetOptions(&capturer, k.options);
    // A start value the capture has to overwrite; a state left untouched would fail the check
    // below.
    uint32_t state = 99;
    JexRectangle rect;
    ASSERT_TRUE(JexWindowCapturerCapture(&capturer, 0, &state, &rect, &frame_));
    EXPECT_EQ(state, (uint32_t)JEX_WINDOWSTATE_VISIBLE);
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.bottom, 250);
    // The occluder at screen (120, 60)-(140, 80) is at frame (20, 10)-(40, 30).
    EXPECT_EQ(Pixel(&frame_, 20, 10), k.covered);
    // Right and bottom edges are exclusive: (39, 29) is the last covered pixel, and (40, 30)
    // already shows the target.
    EXPECT_EQ(Pixel(&frame_, 39, 29), k.covered);
    EXPECT_EQ(Pixel(&frame_, 40, 30), kRed);
    EXPECT_EQ(Pixel(&frame_, 19, 10), kRed);
    EXPECT_EQ(Pixel(&frame_, 199, 199), k.covered);  // under the corner window
    EXPECT_EQ(Pixel(&frame_, 0, 0), kRed);
  }
  // Raised to the top, nothing covers it any more.
  ASSERT_TRUE(JexDesktopVirtualRaiseWindow(1));
  uint32_t state = 0;
  JexRectangle rect;
  // The redact option from the last case is still set, so red here also shows that an uncovered
  // window loses nothing to blanking.
  ASSERT_TRUE(JexWindowCapturerCapture(&capturer, 0, &state, &rect, &frame_));
  EXPECT_EQ(Pixel(&frame_, 20, 10), kRed);
  EXPECT_EQ(Pixel(&frame_, 199, 199), kRed);
  JexWindowCapturerDestruct(&capturer);
}

TEST_F(WindowCapturer, StatesOfMinimisedAndClosedWindows) {
  JexDesktopVirtualWindow a = Window(7, {0, 0, 64, 48}, kRed);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  uint64_t id = 7;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  uint32_t state = 0;
  JexRectangle rect;
  // The result says whether the state changed since it was last known, not whether the window is
  // visible: false for an untouched window, true once it is minimised.
  EXPECT_FALSE(JexWindowCapturerUpdateWindowState(&capturer));
  a.minimised = true;
  ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&a));
  EXPECT_TRUE(JexWindowCapturerUpdateWindowState(&capturer));
  EXPECT_EQ(JexWindowCapturerGetWindowState(&capturer), (uint32_t)JEX_WINDOWSTATE_MINIMISED);
  // A minimised window is still captured.
  EXPECT_TRUE(JexWindowCapturerCapture(&capturer, 0, &state, &rect, &frame_));
  EXPECT_EQ(state, (uint32_t)JEX_WINDOWSTATE_MINIMISED);
  ASSERT_TRUE(JexDesktopVirtualRemoveWindow(7));
  // A failed capture still writes the state, and that is how a caller learns that the window has
  // closed.
  EXPECT_FALSE(JexWindowCapturerCapture(&capturer, 0, &state, &rect, &frame_));
  EXPECT_EQ(state, (uint32_t)JEX_WINDOWSTATE_CLOSED);
  EXPECT_FALSE(JexWindowCapturerGetWindowRect(&capturer, &rect));
  // Without a state output nothing is captured.
  EXPECT_FALSE(JexWindowCapturerCapture(&capturer, 0, nullptr, &rect, &frame_));
  JexWindowCapturerDestruct(&capturer);
}

TEST_F(WindowCapturer, PointerUnderAScaledMonitorAndRectangleInLogicalUnits) {
  // A monitor at 144 DPI: logical (0, 0, 1280, 720) is 1920 x 1080 pixels.
  SetMonitors({{{0, 0, 1280, 720}, 1.5f}});
  // Window rectangles on the virtual desktop are in pixels, while the capturer reports logical
  // units: (300, 150)-(600, 450) over 1.5 is the (200, 100)-(400, 300) expected below.
  JexDesktopVirtualWindow target = Window(1, {300, 150, 600, 450}, kRed);
  // Covers the target's upper right part, frame (200, 0)-(300, 100).
  JexDesktopVirtualWindow above = Window(2, {500, 150, 600, 250}, kBlue);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&target));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&above));
  std::vector<uint32_t> arrow(4 * 4, kWhite);
  uint64_t id = 1;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  JexWindowCapturerSetOptions(&capturer, JEX_WINDOWCAPTURER_OPTION_CURSOR);
  struct Case {
    int32_t x, y;    // the hot spot on the desktop (the hot spot is (1, 1) of the image)
    // The corner is the hot spot less (1, 1). For (300, 150) it is (299, 149), just outside; for
    // (551, 201) it is (550, 200), under the other window; for (598, 448) it is (597, 447), inside
    // although the 4 x 4 image runs one pixel past the window's edges.
    bool drawn;      // the image's corner inside the window and not covered
  } cases[] = {{311, 161, true}, {300, 150, false}, {301, 151, true},
               {551, 201, false}, {601, 300, false}, {598, 448, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    JexDesktopVirtualSetCursor(k.x, k.y, 1, 1, 4, 4, arrow.data());
    uint32_t state = 0;
    JexRectangle rect;
    ASSERT_TRUE(JexWindowCapturerCapture(&capturer, 0, &state, &rect, &frame_));
    EXPECT_EQ(rect.left, 200);
    EXPECT_EQ(rect.top, 100);
    EXPECT_EQ(rect.right, 400);
    EXPECT_EQ(rect.bottom, 300);
    EXPECT_DOUBLE_EQ(Property(&frame_, "screenScaleFactorX"), 1.5);
    EXPECT_DOUBLE_EQ(Property(&frame_, "screenScaleFactorY"), 1.5);
    // A corner left of or above the window wraps to a huge unsigned value, so the single
    // comparison with 300 rejects both sides. Hot spot x = 300 gives -1, which wraps; 601 gives
    // 300, just too far. Pixel() is then not called.
    uint32_t fx = (uint32_t)(k.x - 1 - 300), fy = (uint32_t)(k.y - 1 - 150);
    if (fx < 300 && fy < 300) {
      EXPECT_EQ(Pixel(&frame_, fx, fy) == kWhite, k.drawn);
    }
  }
  JexWindowCapturerDestruct(&capturer);
}

TEST_F(WindowCapturer, PointsRoundTripBetweenLogicalUnitsAndPixels) {
  // Side by side in pixels: 1920 x 1080 at 1.5, 1280 x 1024 at 1, and
  // 1920 x 1080 at 2 to the left; each logical rectangle is its pixels over
  // its factor.
  SetMonitors({{{0, 0, 1280, 720}, 1.5f}, {{1920, 0, 3200, 1024}, 1.0f}, {{-960, 0, 0, 540}, 2.0f}});
  JexCaptureSource* source = JexCaptureSourceOpen(JexAllocatorGetDefault());
  ASSERT_NE(source, nullptr);
  struct Case {
    // Odd products show the rounding: 1279 * 1.5 = 1918.5 becomes 1919, and 1919 / 1.5 = 1279.33
    // returns to 1279. On the left monitor (-1, 539) doubles to (-2, 1078).
    int32_t lx, ly, px, py;
  } cases[] = {{0, 0, 0, 0},           {100, 200, 150, 300},  {1279, 719, 1919, 1079},
               {1920, 10, 1920, 10},   {3000, 1000, 3000, 1000}, {-960, 0, -1920, 0},
               {-1, 539, -2, 1078}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.lx) + "," + std::to_string(k.ly));
    // Both conversions work in place, so the second one starts from the first one's result and has
    // to restore the logical point.
    int32_t x = k.lx, y = k.ly;
    JexCaptureSourceLogicalToPhysical(source, &x, &y);
    EXPECT_EQ(x, k.px);
    EXPECT_EQ(y, k.py);
    JexCaptureSourcePhysicalToLogical(source, &x, &y);
    EXPECT_EQ(x, k.lx);
    EXPECT_EQ(y, k.ly);
  }
  JexRectangle onSecond = {2000, 10, 2100, 110};
  EXPECT_FLOAT_EQ(JexCaptureSourceGetScale(source, &onSecond), 1.0f);
  JexRectangle onFirst = {10, 10, 20, 20};
  EXPECT_FLOAT_EQ(JexCaptureSourceGetScale(source, &onFirst), 1.5f);
  JexCaptureSourceClose(source);
}

// What the capture thread delivers, and a stop from inside the callback.
struct Delivery {
  // Guards the other fields, which the capture thread writes or reads in OnFrame while the test
  // thread waits or sets the flag.
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  bool stopInCallback = false;
  std::vector<uint32_t> states;
};

void OnFrame(JexWindowCapturer* c, uint32_t windowState, const JexRectangle*,
             const JexVideoFrame* frame, void* user) {
  Delivery* d = static_cast<Delivery*>(user);
  EXPECT_EQ(Pixel(frame, 0, 0), kRed);
  bool stop;
  {
    std::lock_guard<std::mutex> hold(d->mutex);
    ++d->frames;
    d->states.push_back(windowState);
    // The flag is copied under the lock so that the stop can be made after the lock is released,
    // leaving the mutex free for the waiting test thread.
    stop = d->stopInCallback;
    d->changed.notify_all();
  }
  if (stop) JexWindowCapturerStop(c);
}

TEST_F(WindowCapturer, ThreadDeliversFramesAndStopsFromItsOwnCallback) {
  JexDesktopVirtualWindow a = Window(5, {10, 10, 74, 58}, kRed);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  uint64_t id = 5;
  JexWindowCapturer capturer;
  ASSERT_NE(JexWindowCapturerConstruct(&capturer, &id, JexAllocatorGetDefault()), nullptr);
  // Parameters can be changed only while the capturer runs: refused here before the start,
  // accepted below after it. A second start while running is refused as well.
  EXPECT_FALSE(JexWindowCapturerSetParameters(&capturer, 0, 1000000));
  Delivery d;
  ASSERT_TRUE(JexWindowCapturerStart(&capturer, 0, 5000000, OnFrame, &d));
  EXPECT_FALSE(JexWindowCapturerStart(&capturer, 0, 5000000, OnFrame, &d));
  EXPECT_TRUE(JexWindowCapturerSetParameters(&capturer, 0, 2000000));
  {
    std::unique_lock<std::mutex> hold(d.mutex);
    // The time limit turns a thread that delivers nothing into a failure instead of a hang.
    ASSERT_TRUE(d.changed.wait_for(hold, std::chrono::seconds(10), [&] { return d.frames >= 3; }));
  }
  JexWindowCapturerStop(&capturer);
  EXPECT_EQ(JexWindowCapturerGetState(&capturer), JEX_CAPTURER_STOPPED);
  int frames;
  {
    std::lock_guard<std::mutex> hold(d.mutex);
    // The count carries over between runs, so the next wait asks for more than this number to
    // prove that the new run delivered a frame.
    frames = d.frames;
    d.stopInCallback = true;
  }
  // Again, stopped by the callback this time: the teardown waits for the
  // next start or the destruct.
  ASSERT_TRUE(JexWindowCapturerStart(&capturer, 0, 2000000, OnFrame, &d));
  {
    std::unique_lock<std::mutex> hold(d.mutex);
    ASSERT_TRUE(d.changed.wait_for(hold, std::chrono::seconds(10), [&] { return d.frames > frames; }));
  }
  // The callback stops the capturer after it has counted the frame.
  for (int i = 0; i < 1000 && JexWindowCapturerGetState(&capturer) == JEX_CAPTURER_RUNNING; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(JexWindowCapturerStart(&capturer, 0, 2000000, OnFrame, &d));
  // stopInCallback is still set, so the destruct may meet a running capturer or one already
  // stopped by its callback. It comes before the loop below, which reads the states without the
  // lock.
  JexWindowCapturerDestruct(&capturer);
  for (uint32_t s : d.states) EXPECT_EQ(s, (uint32_t)JEX_WINDOWSTATE_VISIBLE);
}

TEST_F(WindowCapturer, ConstructRollsBackOnEveryFailedAllocation) {
  JexDesktopVirtualWindow a = Window(9, {0, 0, 8, 8}, kRed);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  uint64_t id = 9;
  // Returning false reports a failed construct. Nothing is destructed in that case, so the
  // construct itself has to release whatever it had already allocated; only a complete capturer is
  // destructed.
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexWindowCapturer capturer;
    if (JexWindowCapturerConstruct(&capturer, &id, allocator) == nullptr) return false;
    JexWindowCapturerDestruct(&capturer);
    return true;
  });
}

}  // namespace

}  // namespace windowcapturer_test
