// The desktop capturer over the virtual desktop: a scaled screen is read in
// desktop pixels, a second screen from its own origin, excluded windows stay
// out, the pointer is drawn only with its corner on the screen; the
// resolution rule and reconfiguration as tables; the capture thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexdesktopcapturer.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "tests/common/failingallocator.h"

namespace desktopcapturer_test {

namespace {

const uint32_t kRed = 0xffff0000u, kBlue = 0xff0000ffu, kGreen = 0xff00ff00u,
               kBlack = 0xff000000u, kWhite = 0xffffffffu;

JexScreen MakeScreen(JexRectangle bounds, float scale, const char* name = "screen") {
  JexScreen s;
  EXPECT_TRUE(JexScreenConstruct(&s, name, name, name, &bounds, &bounds, 96 * scale, 96 * scale,
                                 scale, true, JEX_SCREENORIENTATION_Normal,
                                 JexAllocatorGetDefault()));
  return s;
}

JexDesktopVirtualWindow Window(uint64_t id, JexRectangle rect, uint32_t colour) {
  JexDesktopVirtualWindow w = {};
  w.id = id;
  w.title = "window";
  w.app = true;
  w.rect = rect;
  w.colour = colour;
  return w;
}

const JexVideoFrameImpl* Impl(const JexVideoFrame* f) {
  return (const JexVideoFrameImpl*)JexSharedPtrGet(f);
}

uint32_t Pixel(const JexVideoFrame* frame, uint32_t x, uint32_t y) {
  const JexVideoFrameImpl* f = Impl(frame);
  return ((const uint32_t*)(f->planes[0].buffer + f->planes[0].offset + f->planes[0].pitch * y))[x];
}

double Property(const JexVideoFrame* frame, const char* name) {
  double* v = JexPropertiesGetFloat64(&((JexVideoFrameImpl*)JexSharedPtrGet(frame))->base.properties, name);
  return v != nullptr ? *v : -1;
}

class DesktopCapturer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    JexDesktopVirtualReset();
    JexDesktopVirtualSetCursor(0, 0, 0, 0, 0, 0, nullptr);
    JexVideoFrameConstructDefault(&frame_, JexAllocatorGetDefault());
  }
  void TearDown() override {
    JexVideoFrameDestruct(&frame_);
    JexDesktopVirtualReset();
    JexUiUninitialize();
  }
  JexVideoFrame frame_;
};

TEST_F(DesktopCapturer, ScaledScreenIsReadInDesktopPixels) {
  JexDesktopVirtualWindow a = Window(1, {1900, 1000, 2000, 1200}, kRed);
  JexDesktopVirtualWindow b = Window(2, {1280, 0, 1290, 10}, kBlue);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&b));
  struct Case {
    JexRectangle bounds;
    float scale;
    uint32_t width, height;
    // A pixel of the frame and its colour.
    uint32_t x, y, colour;
  } cases[] = {
      {{0, 0, 1280, 720}, 1.5f, 1920, 1080, 1919, 1079, kRed},
      {{0, 0, 1280, 720}, 1.5f, 1920, 1080, 1280, 0, kBlue},
      {{1280, 0, 2560, 1024}, 1.0f, 1280, 1024, 0, 0, kBlue},
      {{1280, 0, 2560, 1024}, 1.0f, 1280, 1024, 620, 1010, kRed},
      {{1280, 0, 2560, 1024}, 1.0f, 1280, 1024, 100, 100, kBlack},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.bounds.left) + " " + std::to_string(k.x));
    JexScreen screen = MakeScreen(k.bounds, k.scale);
    JexDesktopCapturer capturer;
    ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
    EXPECT_EQ(Impl(&frame_)->width, k.width);
    EXPECT_EQ(Impl(&frame_)->height, k.height);
    EXPECT_EQ(Impl(&frame_)->base.format, JexVideoFourcc("BGRA"));
    EXPECT_EQ(Pixel(&frame_, k.x, k.y), k.colour);
    EXPECT_DOUBLE_EQ(Property(&frame_, "screenScaleFactorX"), k.scale);
    EXPECT_DOUBLE_EQ(Property(&frame_, "screenScaleFactorY"), k.scale);
    JexDesktopCapturerDestruct(&capturer);
    JexScreenDestruct(&screen);
  }
}

TEST_F(DesktopCapturer, ExcludedWindowsStayOutOfThePicture) {
  JexDesktopVirtualWindow under = Window(1, {0, 0, 100, 100}, kGreen);
  JexDesktopVirtualWindow secret = Window(2, {10, 10, 50, 50}, kRed);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&under));
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&secret));
  JexScreen screen = MakeScreen({0, 0, 200, 100}, 1.0f);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
  struct Step {
    bool exclude;
    uint32_t seen;
  } steps[] = {{false, kRed}, {true, kGreen}, {true, kGreen}, {false, kRed}};
  for (const Step& s : steps) {
    EXPECT_TRUE(JexDesktopCapturerExcludeWindow(&capturer, 2, s.exclude));
    ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
    EXPECT_EQ(Pixel(&frame_, 20, 20), s.seen);
  }
  // The preclusion lists keep one entry per window and application.
  EXPECT_TRUE(JexDesktopCapturerPrecludeWindow(&capturer, 9));
  EXPECT_TRUE(JexDesktopCapturerPrecludeWindow(&capturer, 3));
  EXPECT_TRUE(JexDesktopCapturerPrecludeWindow(&capturer, 9));
  ASSERT_EQ(JexVectorGetSize(&capturer.precludedWindows), 2u);
  EXPECT_EQ((uintptr_t)capturer.precludedWindows.begin[0], 3u);
  JexString name;
  JexStringConstructCStr(&name, "player", JexAllocatorGetDefault());
  EXPECT_TRUE(JexDesktopCapturerPrecludeApplication(&capturer, &name));
  EXPECT_TRUE(JexDesktopCapturerPrecludeApplication(&capturer, &name));
  EXPECT_EQ(JexVectorGetSize(&capturer.precludedApplications), 1u);
  JexStringDestruct(&name);
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
}

TEST_F(DesktopCapturer, PointerIsDrawnOnlyWithItsCornerOnTheScreen) {
  JexScreen screen = MakeScreen({100, 100, 300, 200}, 1.0f);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
  std::vector<uint32_t> arrow(3 * 3, kWhite);
  struct Case {
    int32_t x, y;  // hot spot (2, 2) of the image
    bool drawn;
  } cases[] = {{102, 102, true}, {101, 102, false}, {102, 101, false}, {301, 201, true},
               {302, 150, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
    JexDesktopVirtualSetCursor(k.x, k.y, 2, 2, 3, 3, arrow.data());
    ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, JEX_DESKTOPCAPTURER_OPTION_CURSOR, &frame_));
    bool white = false;
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = 0; x < 200; ++x) white = white || Pixel(&frame_, x, y) == kWhite;
    EXPECT_EQ(white, k.drawn);
  }
  // Without the option it never is.
  JexDesktopVirtualSetCursor(150, 150, 0, 0, 3, 3, arrow.data());
  ASSERT_TRUE(JexDesktopCapturerCapture(&capturer, 0, &frame_));
  EXPECT_EQ(Pixel(&frame_, 50, 50), kBlack);
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
}

TEST_F(DesktopCapturer, ResolutionRuleAndReconfiguration) {
  JexScreen screen = MakeScreen({0, 0, 1920, 1080}, 1.0f);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
  EXPECT_EQ(capturer.frameInterval, 333333333);
  struct Case {
    uint32_t width, height, storedWidth, storedHeight;
  } cases[] = {{3840, 2160, 1920, 1080}, {3840, 720, 3840, 720}, {0, 720, 3840, 720},
               {1280, 0, 3840, 720},     {640, 360, 640, 360}};
  for (const Case& k : cases) {
    EXPECT_TRUE(JexDesktopCapturerReconfigure(&capturer, 0, 333333333, k.width, k.height));
    EXPECT_EQ(capturer.width, k.storedWidth);
    EXPECT_EQ(capturer.height, k.storedHeight);
  }
  // Running: unchanged values are accepted, a change is not.
  ASSERT_TRUE(JexDesktopCapturerStart(&capturer, 0, 640, 360, 333333333, nullptr, nullptr));
  EXPECT_TRUE(JexDesktopCapturerReconfigure(&capturer, 0, 333333333, 640, 360));
  EXPECT_FALSE(JexDesktopCapturerReconfigure(&capturer, 0, 100000000, 640, 360));
  JexDesktopCapturerStop(&capturer);
  EXPECT_TRUE(JexDesktopCapturerReconfigure(&capturer, 0, 200000000, 640, 360));
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
}

struct Delivery {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
};

void OnFrame(JexDesktopCapturer*, const JexVideoFrame* frame, void* user) {
  Delivery* d = static_cast<Delivery*>(user);
  EXPECT_EQ(Pixel(frame, 5, 5), kRed);
  std::lock_guard<std::mutex> hold(d->mutex);
  ++d->frames;
  d->changed.notify_all();
}

TEST_F(DesktopCapturer, ThreadDeliversFramesUntilStopped) {
  JexDesktopVirtualWindow a = Window(1, {0, 0, 64, 64}, kRed);
  ASSERT_TRUE(JexDesktopVirtualAddWindow(&a));
  JexScreen screen = MakeScreen({0, 0, 64, 64}, 1.0f);
  JexDesktopCapturer capturer;
  ASSERT_NE(JexDesktopCapturerConstruct(&capturer, &screen, JexAllocatorGetDefault()), nullptr);
  Delivery d;
  for (int run = 0; run < 2; ++run) {
    int before = d.frames;
    ASSERT_TRUE(JexDesktopCapturerStart(&capturer, 0, 64, 64, 2000000, OnFrame, &d));
    std::unique_lock<std::mutex> hold(d.mutex);
    EXPECT_TRUE(d.changed.wait_for(hold, std::chrono::seconds(10),
                                   [&] { return d.frames >= before + 3; }));
    hold.unlock();
    JexDesktopCapturerStop(&capturer);
    EXPECT_EQ(JexDesktopCapturerGetState(&capturer), JEX_CAPTURER_STOPPED);
  }
  JexDesktopCapturerDestruct(&capturer);
  JexScreenDestruct(&screen);
}

TEST_F(DesktopCapturer, ConstructRollsBackOnEveryFailedAllocation) {
  JexScreen screen = MakeScreen({0, 0, 64, 64}, 1.0f);
  JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexDesktopCapturer capturer;
    if (JexDesktopCapturerConstruct(&capturer, &screen, allocator) == nullptr) return false;
    JexDesktopCapturerDestruct(&capturer);
    return true;
  });
  JexScreenDestruct(&screen);
}

}  // namespace

}  // namespace desktopcapturer_test
