// The audio debug window in a render window of its own: on the virtual
// window layer (the window shows, the kept frame holds the bars, a window
// its user closed opens again) and on an Xvfb display, whose window holds
// the same pixels when another client reads them (skipped, with the
// reason, where Xvfb or an EGL context is missing).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "jex/ui/jexdialogview.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "tests/common/xvfbserver.h"

// Last: the X11 headers define short macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dialogwindow_test {

std::vector<JexAudioDebugDialogBuffer> gBuffers;
uint32_t CapturerClock(JexAudioCapturer*) { return 48000; }
uint32_t PlaybackClock(JexAudioPlaybackDevice*) { return 44100; }
uint32_t ScriptedBuffers(JexAudioPlaybackDevice*, JexAudioDebugDialogBuffer* out,
                         uint32_t capacity, JexAllocator*) {
  uint32_t n = 0;
  for (; n < capacity && n < gBuffers.size(); n++) out[n] = gBuffers[n];
  return n;
}
const JexAudioDebugDialogReaders kScripted = {
    .capturerClock = CapturerClock, .playbackClock = PlaybackClock, .buffers = ScriptedBuffers};

JexAudioDebugDialogBuffer Level(int64_t levelMs) {
  JexAudioDebugDialogBuffer b{};
  snprintf(b.name, sizeof(b.name), "mixer %lld", (long long)levelMs);
  b.levelMs = levelMs;
  b.lowNs = 40000000, b.highNs = 120000000, b.maximumNs = 200000000;
  return b;
}

// Waits (bounded) until the dialog's window has read back a few frames
// after its model's first refresh.
bool WaitForFrames(JexAudioDebugDialog* dialog, uint32_t frames) {
  for (int i = 0; i < 1000; i++) {
    JexDialogWindow* w = dialog->window;
    JexCriticalSectionEnter(&dialog->lock);
    const uint32_t refreshes = dialog->refreshes;
    JexCriticalSectionLeave(&dialog->lock);
    if (w && refreshes > 0 && w->presented.load() >= frames) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The run of the bar's colour along the middle row of bar i's track, read
// through get(x, y, rgba).
template <typename Get>
int32_t BarRun(JexAudioDebugDialog* dialog, uint32_t i, Get get) {
  JexCriticalSectionEnter(&dialog->lock);  // its thread refreshes the bars
  const JexRectangle track = JexAudioDebugDialogBarRect(dialog, i);
  const JexAudioDebugDialogBar bar = dialog->bars[i];
  JexCriticalSectionLeave(&dialog->lock);
  const int32_t y = (track.top + track.bottom) / 2;
  int32_t run = 0;
  for (int32_t x = track.left; x < track.right; x++) {
    uint8_t p[4] = {};
    if (!get(x, y, p)) continue;
    run += p[0] == bar.color[0] && p[1] == bar.color[1] && p[2] == bar.color[2];
  }
  return run;
}

double Share(JexAudioDebugDialog* dialog, uint32_t i) {
  JexCriticalSectionEnter(&dialog->lock);
  const JexAudioDebugDialogBar bar = dialog->bars[i];
  JexCriticalSectionLeave(&dialog->lock);
  return std::min(1.0, (double)bar.position / (double)bar.rangeMax);
}

class DialogWindow : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    gBuffers = {Level(20), Level(100), Level(180)};
    ASSERT_TRUE(JexAudioDebugDialogConstruct(&dialog_,
                                             reinterpret_cast<JexAudioPlaybackDevice*>(&speaker_),
                                             nullptr, &kScripted, 1.0f, JexAllocatorGetDefault()));
    built_ = true;
  }
  void TearDown() override {
    if (built_) JexAudioDebugDialogDestruct(&dialog_);
    JexUiUninitialize();
  }
  // Shows the dialog; false (the test skips) where no window can be drawn.
  bool ShowWindow() {
    EXPECT_TRUE(JexAudioDebugDialogShow(&dialog_));
    return dialog_.window != nullptr;
  }
  JexAudioDebugDialog dialog_;
  int speaker_ = 0;
  bool built_ = false;
};

TEST_F(DialogWindow, TheAudioDebugWindowShowsItsBarsInAWindowOfItsOwn) {
  if (!ShowWindow()) GTEST_SKIP() << "no window can be drawn here (no EGL context)";
  JexDialogWindow* w = dialog_.window;
  EXPECT_TRUE(JexWindowVirtualIsShown(&w->window));
  EXPECT_STREQ(JexStringGetCStr(&w->title), "Audio Debug");
  int32_t width, height;
  JexAudioDebugDialogGetSize(&dialog_, &width, &height);
  EXPECT_EQ(w->window.clientRect.right, width);
  EXPECT_EQ(w->window.clientRect.bottom, height);
  ASSERT_TRUE(WaitForFrames(&dialog_, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // frames after the refresh
  uint8_t p[4];
  ASSERT_TRUE(JexDialogWindowGetPixel_(w, 1, 1, p));
  EXPECT_EQ(p[0], 240);  // the dialog's background
  for (uint32_t i = 0; i < gBuffers.size(); i++) {
    const JexRectangle track = JexAudioDebugDialogBarRect(&dialog_, i);
    ASSERT_GT(Share(&dialog_, i), 0.05) << i;
    const int32_t run =
        BarRun(&dialog_, i, [&](int32_t x, int32_t y, uint8_t* out) {
          return JexDialogWindowGetPixel_(w, x, y, out);
        });
    EXPECT_NEAR(run, Share(&dialog_, i) * (track.right - track.left), 1.5) << i;
  }
  // Hidden: the window goes; shown again: a new one.
  JexAudioDebugDialogHide(&dialog_);
  EXPECT_EQ(dialog_.window, nullptr);
  EXPECT_FALSE(dialog_.open);
  ASSERT_TRUE(JexAudioDebugDialogShow(&dialog_));
  ASSERT_NE(dialog_.window, nullptr);
  // Closed by its user: the model keeps running, a show opens it again.
  JexWindowMessage close{};
  close.kind = JEX_WINDOW_MESSAGE_CLOSE;
  JexWindowVirtualInject(&dialog_.window->window, &close);
  EXPECT_FALSE(JexDialogWindowIsOpen(dialog_.window));
  ASSERT_TRUE(JexAudioDebugDialogShow(&dialog_));
  ASSERT_NE(dialog_.window, nullptr);
  EXPECT_TRUE(JexDialogWindowIsOpen(dialog_.window));
  EXPECT_TRUE(JexWindowVirtualIsShown(&dialog_.window->window));
  ASSERT_TRUE(WaitForFrames(&dialog_, 2));
}

TEST_F(DialogWindow, OnAnX11DisplayTheWindowHoldsTheDrawnBars) {
  JexTestXvfb server;
  if (!server.Start()) GTEST_SKIP() << server.reason;
  ASSERT_TRUE(JexWindowSetDisplay(server.name.c_str()));
  if (!ShowWindow()) {
    JexWindowSetDisplay(nullptr);
    GTEST_SKIP() << "no window can be drawn here (no EGL context)";
  }
  JexDialogWindow* w = dialog_.window;
  const uint32_t xid = JexWindowX11GetId(&w->window);
  ASSERT_NE(xid, 0u);
  ASSERT_TRUE(WaitForFrames(&dialog_, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Another client reads the window's pixels.
  Display* other = XOpenDisplay(server.name.c_str());
  ASSERT_NE(other, nullptr);
  int32_t width, height;
  JexAudioDebugDialogGetSize(&dialog_, &width, &height);
  XImage* image = XGetImage(other, (Window)xid, 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                            ZPixmap);
  ASSERT_NE(image, nullptr);
  auto get = [&](int32_t x, int32_t y, uint8_t* out) {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const unsigned long px = XGetPixel(image, x, y);
    out[0] = (uint8_t)((px & image->red_mask) >> 16);
    out[1] = (uint8_t)((px & image->green_mask) >> 8);
    out[2] = (uint8_t)(px & image->blue_mask);
    return true;
  };
  uint8_t p[4];
  ASSERT_TRUE(get(1, 1, p));
  EXPECT_EQ(p[0], 240);
  EXPECT_EQ(p[1], 240);
  for (uint32_t i = 0; i < gBuffers.size(); i++) {
    const JexRectangle track = JexAudioDebugDialogBarRect(&dialog_, i);
    EXPECT_NEAR(BarRun(&dialog_, i, get), Share(&dialog_, i) * (track.right - track.left), 1.5)
        << i;
  }
  XDestroyImage(image);
  XCloseDisplay(other);
  JexAudioDebugDialogHide(&dialog_);
  EXPECT_TRUE(JexWindowSetDisplay(nullptr));
}

}  // namespace dialogwindow_test
