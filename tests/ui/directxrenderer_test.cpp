// The device renderer over a fake device back end: the factory's request
// states, the draw results, the rectangle arithmetic and the filter choice.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexscenelabel.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexwindow.h"
#include "jex/video/common/jexvideoformat.h"
#include "tests/common/logcapture.h"

namespace {

// A device back end whose answers the test chooses.
struct Fake {
  // Guards the containers, rectangles and filter below, because devices can be made in the
  // background while a test draws. The atomic fields are set and read by the tests without it.
  std::mutex mutex;
  std::atomic<int> created{0}, destroyed{0}, presents{0};
  std::atomic<uint32_t> createResult{JEX_DIRECTX_OK}, presentResult{JEX_DIRECTX_OK};
  std::atomic<uint32_t> cooperativeLevel{JEX_DIRECTX_OK};
  std::atomic<uint32_t> intervals{JEX_DIRECTX_INTERVAL_ONE};
  std::vector<std::pair<uint32_t, uint32_t>> sizes;  // back buffers made
  std::vector<void*> presentedBy;
  // Handles made and not yet destroyed. TearDown expects this to be empty, which catches a leaked
  // device.
  std::set<void*> live;
  JexRectangle lastSource{}, lastDestination{};
  // Starts at a value no test expects, so a check made before any conversion fails instead of
  // passing on a default 0.
  uint32_t lastFilter = 99;
  std::vector<JexRectangle> windowFills;  // painted outside any device
  std::atomic<uint32_t> convertResult{JEX_DIRECTX_OK};
  std::atomic<int> converts{0};
  JexRectangle lastPresentRect{};
  std::atomic<int> vblankWaits{0};
};
// The back end is a table of plain function pointers, so its lambdas cannot capture the fixture.
// They reach the current test's Fake through this pointer instead.
Fake* g_fake = nullptr;

const JexDirectXBackend kFake = {
    .getCaps =
        [](void*, JexWindow*, uint32_t, JexDirectXDeviceCaps* caps) {
          // Above every size these tests ask for, so the limit plays no part in the expected back
          // buffer sizes.
          caps->maxTextureWidth = caps->maxTextureHeight = 4096;
          caps->presentIntervals = g_fake->intervals;
          caps->displayFormat = JEX_DIRECTX_FORMAT_X8R8G8B8;
          caps->refreshRate = 75;
          caps->convertsYuy2 = true;
          caps->depthStencilSupported = caps->depthStencilMatches = true;
          return JEX_DIRECTX_OK;
        },
    .create =
        [](void*, JexWindow*, uint32_t, uint32_t w, uint32_t h, uint32_t, void** device) {
          std::lock_guard<std::mutex> hold(g_fake->mutex);
          // Fails before anything is allocated or counted, so created and destroyed still balance
          // after a refused device.
          if (g_fake->createResult != JEX_DIRECTX_OK) return g_fake->createResult.load();
          *device = new int(0);
          // The handle is just a distinct heap address. Two devices alive at once can't share it,
          // which lets the tests tell an old device from its replacement.
          g_fake->live.insert(*device);
          g_fake->sizes.push_back({w, h});
          ++g_fake->created;
          return JEX_DIRECTX_OK;
        },
    .destroy =
        [](void*, void* device) {
          std::lock_guard<std::mutex> hold(g_fake->mutex);
          g_fake->live.erase(device);
          // The handle was made as an int, and deleting it through void* would be undefined.
          delete static_cast<int*>(device);
          ++g_fake->destroyed;
        },
    .testCooperativeLevel = [](void*, void*) { return g_fake->cooperativeLevel.load(); },
    .clear = [](void*, void*, const uint8_t*) { return JEX_DIRECTX_OK; },
    .lockAndConvert =
        [](void*, void*, const JexVideoFrame*, uint32_t, uint32_t, uint32_t, uint32_t filter) {
          std::lock_guard<std::mutex> hold(g_fake->mutex);
          g_fake->lastFilter = filter;
          return JEX_DIRECTX_OK;
        },
    .stretch =
        [](void*, void*, const JexRectangle* s, const JexRectangle* d) {
          std::lock_guard<std::mutex> hold(g_fake->mutex);
          g_fake->lastSource = *s;
          g_fake->lastDestination = *d;
          return JEX_DIRECTX_OK;
        },
    .present =
        [](void*, void* device, const JexRectangle* rect) {
          std::lock_guard<std::mutex> hold(g_fake->mutex);
          // Recorded before the result is chosen, so a failing present leaves its rectangle here
          // too. The count and presentedBy grow on success alone.
          g_fake->lastPresentRect = *rect;
          if (g_fake->presentResult != JEX_DIRECTX_OK) return g_fake->presentResult.load();
          g_fake->presentedBy.push_back(device);
          ++g_fake->presents;
          return JEX_DIRECTX_OK;
        },
    .fillWindow =
        [](void*, JexWindow*, const JexRectangle* r, const uint8_t*) {
          std::lock_guard<std::mutex> hold(g_fake->mutex);
          g_fake->windowFills.push_back(*r);
          return JEX_DIRECTX_OK;
        },
    .convertToBack =
        [](void*, void*, const JexVideoFrame*, uint32_t filter) {
          std::lock_guard<std::mutex> hold(g_fake->mutex);
          g_fake->lastFilter = filter;
          ++g_fake->converts;
          // The conversion is counted even when the test has chosen a failing answer.
          return g_fake->convertResult.load();
        },
    // No labels are listed on the fake's windows.
    .waitForVerticalBlank =
        [](void*, void*) {
          ++g_fake->vblankWaits;
          return JEX_DIRECTX_OK;
        },
};

// Runs the renderer against the Fake with a hand-filled window record and one small frame. The
// renderer starts out not visible, so a test that wants a picture calls
// JexDirectXRendererSetVisible first.
class DirectXRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    // Set before the table is installed, since its callbacks dereference this pointer without a
    // check.
    g_fake = &fake_;
    JexDirectXSetBackend(&kFake);
    // The window is a bare record here, so zeroing gives the unset fields a known value, such as
    // scaling mode 0 and no labels. The cast to void* keeps the compiler from warning about
    // clearing a class type.
    memset((void*)&window_, 0, sizeof window_);
    window_.scale = 1.0f;
    window_.clientRect = {0, 0, 320, 180};
    // This name appears in brackets in the log lines the tests count.
    JexStringConstructCStr(&window_.name, "tile", JexAllocatorGetDefault());
    ASSERT_TRUE(JexCriticalSectionConstruct(&window_.labelLock));
    JexDirectXRendererConstruct(&renderer_, &window_, JexAllocatorGetDefault());
    // I420 takes one and a half bytes per pixel: 64 * 36 = 2304 for Y and 576 each for U and V,
    // 3456 in all. The trailing () zeroes them.
    uint8_t* data = new uint8_t[64 * 36 * 3 / 2]();
    ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(
        &frame_, JexVideoFourcc("I420"), 64, 36, data, 64 * 36 * 3 / 2, nullptr,
        JexAllocatorGetDefault(), JexAllocatorGetDefault()));
    delete[] data;
  }
  void TearDown() override {
    // Destroyed first, while the fake back end is still installed and the window is still whole.
    // The counts below are final only after this.
    JexDirectXRendererDestruct(&renderer_);
    EXPECT_EQ(fake_.created.load(), fake_.destroyed.load());
    EXPECT_TRUE(fake_.live.empty());
    JexVideoFrameDestruct(&frame_);
    JexCriticalSectionDestruct(&window_.labelLock);
    JexStringDestruct(&window_.name);
    JexDirectXSetBackend(nullptr);
    JexUiUninitialize();
  }
  uint32_t Draw(JexRectangle rect = {0, 0, 320, 180}) {
    return JexDirectXRendererRenderImage(&renderer_, &window_, &rect, &frame_);
  }
  // Draws until the result is the wanted one (the factory builds devices
  // after a random pause below 100 ms); false after many tries.
  bool DrawUntil(uint32_t wanted, void** device = nullptr) {
    // Up to 400 tries with 5 ms between them, about two seconds of sleeping, which leaves ample
    // room for the pause.
    for (int i = 0; i < 400; ++i) {
      // With a device given, a drawn frame is not enough: the old device may still be presenting,
      // so the current handle must differ as well.
      if (Draw() == wanted && (!device || renderer_.current.handle != *device)) return true;
      JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
    }
    return false;
  }
  Fake fake_;
  JexWindow window_;
  JexDirectXRenderer renderer_;
  JexVideoFrame frame_;
};

}  // namespace

// Checks how a target rectangle that may overhang the client is cut to it, with the image cut in
// the same proportion. In the cropped case the target is 400 wide and the client shows its part
// from 40 to 360, so 10% of the 640 columns go on each side, leaving 64 to 576.
TEST(DirectXRects, SourceAndDestinationInsideTheClient) {
  struct Case {
    uint32_t iw, ih;
    JexRectangle target, client;
    uint32_t bw, bh;
    JexRectangle source, destination;
  } cases[] = {
      // The target is the client: everything.
      {640, 360, {0, 0, 320, 180}, {0, 0, 320, 180}, 320, 180, {0, 0, 640, 360}, {0, 0, 320, 180}},
      // Letterboxed inside: the whole image into the middle band.
      {640,
       360,
       {0, 20, 320, 160},
       {0, 0, 320, 180},
       320,
       180,
       {0, 0, 640, 360},
       {0, 20, 320, 160}},
      // Cropped: the target overhangs the client by 40 on each side.
      {640,
       360,
       {-40, 0, 360, 180},
       {0, 0, 320, 180},
       320,
       180,
       {64, 0, 576, 360},
       {0, 0, 320, 180}},
      // A back buffer half the client's size scales the destination.
      {640, 360, {0, 20, 320, 160}, {0, 0, 320, 180}, 160, 90, {0, 0, 640, 360}, {0, 10, 160, 80}},
  };
  for (const Case& c : cases) {
    JexRectangle s, d;
    // The destination is in back buffer pixels, not client pixels. With a 160 x 90 buffer behind a
    // 320 x 180 client, rows 20 to 160 become 10 to 80.
    JexDirectXComputeRects_(c.iw, c.ih, &c.target, &c.client, c.bw, c.bh, &s, &d);
    EXPECT_EQ(memcmp(&s, &c.source, sizeof s), 0)
        << s.left << "," << s.top << "," << s.right << "," << s.bottom;
    EXPECT_EQ(memcmp(&d, &c.destination, sizeof d), 0)
        << d.left << "," << d.top << "," << d.right << "," << d.bottom;
  }
}

TEST(DirectXChoices, FilterAndInterval) {
  ASSERT_TRUE(JexUiInitialize());
  // Mode 0 decides by picture size: 1280 x 720 gets filter 2 and one row less gets 0. Mode 1 gives
  // 2 even for 2 x 2, and mode 2 gives 0 even for a large picture.
  EXPECT_EQ(JexDirectXChooseFilter_(0, 1920, 1080), 2u);
  EXPECT_EQ(JexDirectXChooseFilter_(0, 1280, 720), 2u);
  EXPECT_EQ(JexDirectXChooseFilter_(0, 1280, 719), 0u);
  EXPECT_EQ(JexDirectXChooseFilter_(1, 2, 2), 2u);
  EXPECT_EQ(JexDirectXChooseFilter_(2, 1920, 1080), 0u);
  // Must exist before the calls below, whose messages it counts.
  JexTestLogCapture log("all@JexRenderer");
  // The shortest interval on offer wins: ONE before TWO, TWO before THREE. Settling for TWO logs a
  // warning, and an empty set gives 0 and an error.
  EXPECT_EQ(JexDirectXChooseInterval_(JEX_DIRECTX_INTERVAL_ONE | JEX_DIRECTX_INTERVAL_TWO),
            JEX_DIRECTX_INTERVAL_ONE);
  EXPECT_EQ(JexDirectXChooseInterval_(JEX_DIRECTX_INTERVAL_THREE | JEX_DIRECTX_INTERVAL_TWO),
            JEX_DIRECTX_INTERVAL_TWO);
  EXPECT_EQ(JexDirectXChooseInterval_(0), 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Setting D3D PresentationInterval to D3DPRESENT_INTERVAL_TWO"),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Unable to find a valid presentation interval"), 1);
  JexUiUninitialize();
}

TEST_F(DirectXRenderer, AWindowNotShownNeverMakesADevice) {
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_NOT_SHOWN);
  EXPECT_EQ(fake_.created.load(), 0);
  // Now visible, so the empty client rectangle alone must hold the device back.
  JexDirectXRendererSetVisible(&renderer_);
  window_.clientRect = {0, 0, 0, 0};
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_NOT_SHOWN);
  EXPECT_EQ(fake_.created.load(), 0);
}

TEST_F(DirectXRenderer, FirstVisibleFrameWaitsForItsDeviceAndPresents) {
  JexDirectXRendererSetVisible(&renderer_);
  // One call without a retry loop: the first visible draw has to block until the factory delivers,
  // or it could not return DRAWN here.
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  EXPECT_EQ(fake_.created.load(), 1);
  EXPECT_EQ(fake_.sizes[0], (std::pair<uint32_t, uint32_t>{320, 180}));
  EXPECT_EQ(JexDirectXRendererGetRefreshRate(&renderer_), 75u);
  // The fake reports that it converts YUY2, and the renderer is expected to take that as its
  // surface format.
  EXPECT_EQ(renderer_.current.surfaceFormat, JEX_DIRECTX_FORMAT_YUY2);
  EXPECT_EQ(fake_.presents.load(), 1);
  EXPECT_EQ(fake_.lastFilter, 0u);  // scaling mode 0 of the zeroed record, small frame
  EXPECT_EQ(fake_.lastDestination.right, 320);
  // A failed present is a failure.
  fake_.presentResult = 0x88760868u;
  JexTestLogCapture log("all@JexRenderer");
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_FAILED);
  // The log prints the code as a signed number: 0x88760868 is 2289436776, and less 2^32 that is
  // -2005530520.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Unable to present back buffer for (tile): Err -2005530520: "
                      "D3DERR_DEVICELOST - Device lost"),
            1)
      << log.Dump();
}

TEST_F(DirectXRenderer, ResizeKeepsTheOldDeviceUntilTheNewOneIsReady) {
  JexDirectXRendererSetVisible(&renderer_);
  ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  // Kept to tell the old device from its replacement.
  void* first = renderer_.current.handle;
  // Odd on purpose: the back buffer made for 641 x 361 is expected to be 640 x 360.
  window_.clientRect = {0, 0, 641, 361};
  // The first draw after the resize still presents with the old device.
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  EXPECT_EQ(fake_.presentedBy.back(), first);
  // DRAWN alone would be met at once by the old device, so the wait is for a different handle too.
  ASSERT_TRUE(DrawUntil(JEX_DIRECTX_RESULT_DRAWN, &first));
  EXPECT_EQ(fake_.sizes.back(), (std::pair<uint32_t, uint32_t>{640, 360}));  // rounded down to even
  // A background construction that fails is reported once by a draw (4).
  window_.clientRect = {0, 0, 200, 100};
  // Set before the next draw, so the device for the new size cannot be requested while creation
  // still succeeds.
  fake_.createResult = 0x8876086Cu;
  // Draws made before the failure comes in may still succeed with the old device, and the loop
  // passes over them.
  EXPECT_TRUE(DrawUntil(JEX_DIRECTX_RESULT_NO_DEVICE));
  fake_.createResult = JEX_DIRECTX_OK;
}

TEST_F(DirectXRenderer, LostDeviceIsSwappedOutAndRebuilt) {
  JexDirectXRendererSetVisible(&renderer_);
  ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  fake_.cooperativeLevel = JEX_DIRECTX_DEVICE_LOST;
  // The loss is found by the cooperative level test. The draw gives up its device there and then,
  // which the next two checks confirm.
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_LOST);
  EXPECT_TRUE(renderer_.noDevice);
  EXPECT_EQ(renderer_.current.handle, nullptr);
  fake_.cooperativeLevel = JEX_DIRECTX_OK;
  // With no old device to fall back on, this draw waits for the new one as the first visible frame
  // does, so one call is enough.
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  EXPECT_EQ(fake_.created.load(), 2);
  // A device that cannot be made at all: no device now.
  fake_.cooperativeLevel = JEX_DIRECTX_DEVICE_LOST;
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_LOST);
  fake_.cooperativeLevel = JEX_DIRECTX_OK;
  fake_.createResult = 0x8876086Cu;
  // On this path a failed rebuild after a loss still reports LOST. NO_DEVICE came, in the resize
  // test, from a replacement that failed while an older device existed.
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_LOST);
  fake_.createResult = JEX_DIRECTX_OK;
}

// In this method the device has the frame's size and presenting does the scaling. The checks share
// one renderer, so the state left by one step is the start of the next.
TEST_F(DirectXRenderer, BackBufferPathConvertsIntoAFrameSizedBufferAndPresents) {
  JexDirectXRendererSetMethod(&renderer_, JEX_DIRECTX_METHOD_BACK_BUFFER);
  // Not shown: the band around the target is painted, no device is made.
  EXPECT_EQ(Draw({0, 20, 320, 160}), (uint32_t)JEX_DIRECTX_RESULT_NOT_SHOWN);
  EXPECT_EQ(fake_.created.load(), 0);
  // The target covers rows 20 to 160 of 180, which leaves rows 0 to 20 and 160 to 180. There are
  // no side bands, as it spans the full width.
  ASSERT_EQ(fake_.windowFills.size(), 2u);  // above and below the letterbox
  // The address of a temporary cannot be taken directly. The cast binds it to a const reference,
  // and it lives until the end of the full expression, so memcmp reads a live object.
  EXPECT_EQ(memcmp(&fake_.windowFills[0], &(const JexRectangle&)JexRectangle{0, 0, 320, 20},
                   sizeof(JexRectangle)),
            0);
  EXPECT_EQ(memcmp(&fake_.windowFills[1], &(const JexRectangle&)JexRectangle{0, 160, 320, 180},
                   sizeof(JexRectangle)),
            0);
  JexDirectXRendererSetVisible(&renderer_);
  // Dropped so that the next check sees what the visible draw paints: nothing, as its target
  // covers the whole client.
  fake_.windowFills.clear();
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  EXPECT_TRUE(fake_.windowFills.empty());
  ASSERT_EQ(fake_.created.load(), 1);  // made here, on the drawing thread, at the frame's size
  // 64 x 36 is the frame's size, not the window's 320 x 180. The present rectangle checked below
  // carries the window's width.
  EXPECT_EQ(fake_.sizes[0], (std::pair<uint32_t, uint32_t>{64, 36}));
  EXPECT_EQ(fake_.converts.load(), 1);
  EXPECT_EQ(fake_.lastPresentRect.right, 320);
  // The same frame size keeps the device.
  EXPECT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  EXPECT_EQ(fake_.created.load(), 1);

  // The rows depend on their order. The fourth needs the device lost by the third, so that its
  // failing creation is reached at all, and the last needs creation to work again to get a device
  // back.
  struct Case {
    uint32_t present, convert, create, cooperative;
    uint32_t result;
  } cases[] = {
      // A failed present is a failed draw.
      {0x88760868u, JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_RESULT_FAILED},
      {JEX_DIRECTX_OK, 0x8876086Cu, JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_RESULT_FAILED},
      {JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_DEVICE_LOST,
       JEX_DIRECTX_RESULT_LOST},
      // After the loss there is no device; one that cannot be made is 4.
      {JEX_DIRECTX_OK, JEX_DIRECTX_OK, 0x8876086Cu, JEX_DIRECTX_OK, JEX_DIRECTX_RESULT_NO_DEVICE},
      {JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_OK, JEX_DIRECTX_RESULT_DRAWN},
  };
  for (const Case& c : cases) {
    // All four answers are set for every row, so no failure leaks from one row into the next.
    fake_.presentResult = c.present;
    fake_.convertResult = c.convert;
    fake_.createResult = c.create;
    fake_.cooperativeLevel = c.cooperative;
    // A new capture per row, so the count of 1 belongs to this draw alone.
    JexTestLogCapture log("all@JexRenderer");
    EXPECT_EQ(Draw(), c.result) << std::hex << c.present << " " << c.convert << " " << c.create;
    if (c.present != JEX_DIRECTX_OK) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                          "Unable to present back buffer for (tile): Err -2005530520: "
                          "D3DERR_DEVICELOST - Device lost"),
                1)
          << log.Dump();
    }
  }
  // The last row drew, so the mark left by the loss must be cleared again.
  EXPECT_FALSE(renderer_.noDevice);
  // A frame of a new size rebuilds the device; no frame paints the client.
  JexVideoFrame big;
  uint8_t* data = new uint8_t[128 * 72 * 3 / 2]();
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(
      &big, JexVideoFourcc("I420"), 128, 72, data, 128 * 72 * 3 / 2, nullptr,
      JexAllocatorGetDefault(), JexAllocatorGetDefault()));
  delete[] data;
  JexRectangle all = {0, 0, 320, 180};
  // Mode 1 forces filter 2. By size alone, as in mode 0, a 128 x 72 picture would get 0.
  window_.scalingMode = 1;
  EXPECT_EQ(JexDirectXRendererRenderImage(&renderer_, &window_, &all, &big),
            (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  // The window has not changed, so the new back buffer comes from the frame's size alone.
  EXPECT_EQ(fake_.sizes.back(), (std::pair<uint32_t, uint32_t>{128, 72}));
  EXPECT_EQ(fake_.lastFilter, 2u);
  JexVideoFrameDestruct(&big);
  fake_.windowFills.clear();
  // A null frame is a valid request and counts as drawn. The client is filled through fillWindow
  // in one piece, not as bands.
  EXPECT_EQ(JexDirectXRendererRenderImage(&renderer_, &window_, &all, nullptr),
            (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  ASSERT_EQ(fake_.windowFills.size(), 1u);
  EXPECT_EQ(fake_.windowFills[0].right, 320);
}

TEST_F(DirectXRenderer, VsyncWaitsForTheVerticalBlankBeforeLargePicturesOnly) {
  JexDirectXRendererSetVisible(&renderer_);
  // Gives the renderer a device first, so the zero waits below belong to frames that really were
  // drawn.
  ASSERT_TRUE(DrawUntil(JEX_DIRECTX_RESULT_DRAWN));
  EXPECT_EQ(fake_.vblankWaits.load(), 0);  // off by default
  JexDirectXRendererSetVsync(&renderer_, true);
  ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  EXPECT_EQ(fake_.vblankWaits.load(), 0);  // 64 x 36 is too small to wait for
  JexVideoFrame large;
  // No pixels are supplied, because the fake never reads them. The width and height are what
  // decide whether to wait.
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&large, JexVideoFourcc("I420"), 640, 480,
                                                    nullptr, 0, nullptr, JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  JexRectangle all = {0, 0, 320, 180};
  // Compared as a difference, since the draws above have already presented.
  int presents = fake_.presents.load();
  ASSERT_EQ(JexDirectXRendererRenderImage(&renderer_, &window_, &all, &large),
            (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  // Exactly one wait for one large picture, and it is still presented once.
  EXPECT_EQ(fake_.vblankWaits.load(), 1);
  EXPECT_EQ(fake_.presents.load(), presents + 1);
  JexDirectXRendererSetVsync(&renderer_, false);
  ASSERT_EQ(JexDirectXRendererRenderImage(&renderer_, &window_, &all, &large),
            (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  // The count stays at 1: switching vsync off takes effect on the very next draw.
  EXPECT_EQ(fake_.vblankWaits.load(), 1);
  JexVideoFrameDestruct(&large);
}

// An 8 x 8 picture grows to the label's shorter side, 20, and slides along the longer one. In the
// wide label, x is 10, then 10 + (100 - 20) / 2 = 50, then 110 - 20 = 90. In the tall one the
// order runs upward: alignment 0 sits at the bottom (90 to 110) and 2 at the top (10 to 30).
TEST(DirectXLabelPlacement, PicturesKeepTheirAspectAndFollowTheirAlignment) {
  const JexRectangle wide = {10, 0, 110, 20}, tall = {0, 10, 20, 110};
  struct Case {
    JexRectangle label;
    uint32_t alignment;
    JexRectangle placed;
  } cases[] = {
      {wide, 0, {10, 0, 30, 20}},  {wide, 1, {50, 0, 70, 20}}, {wide, 2, {90, 0, 110, 20}},
      {tall, 0, {0, 90, 20, 110}}, {tall, 1, {0, 50, 20, 70}}, {tall, 2, {0, 10, 20, 30}},
  };
  for (const Case& c : cases) {
    JexRectangle p = JexDirectXPlacePicture_(&c.label, 8, 8, c.alignment);
    EXPECT_EQ(memcmp(&p, &c.placed, sizeof p), 0)
        << c.alignment << ": " << p.left << "," << p.top << "," << p.right << "," << p.bottom;
  }
}

namespace {

// Labels on the library's back ends (memory and OpenGL), checked by the
// back buffer's pixels.
class DirectXLabels : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    // The parameter picks OpenGL. Otherwise the default back end stays, and Draw reads its pixels
    // through the memory accessor.
    if (GetParam()) JexDirectXSetBackend(JexDirectXOpenGlBackend_());
    memset((void*)&window_, 0, sizeof window_);
    window_.scale = 1.0f;
    // Adding a label allocates the window's list, and TearDown returns that list to this same
    // allocator.
    window_.allocator = JexAllocatorGetDefault();
    window_.clientRect = {0, 0, 200, 100};
    JexStringConstructCStr(&window_.name, "tile", JexAllocatorGetDefault());
    ASSERT_TRUE(JexCriticalSectionConstruct(&window_.labelLock));
    JexDirectXRendererConstruct(&renderer_, &window_, JexAllocatorGetDefault());
    JexDirectXRendererSetVisible(&renderer_);
    // A mid-grey frame: Y 128, U and V 128.
    std::vector<uint8_t> data(64 * 32 * 3 / 2, 128);
    // The vector ends with this function while the frame is drawn later, so the tests rely on the
    // frame not pointing into it.
    ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(
        &frame_, JexVideoFourcc("I420"), 64, 32, data.data(), data.size(), nullptr,
        JexAllocatorGetDefault(), JexAllocatorGetDefault()));
  }
  void TearDown() override {
    // Goes before the back end is reset and before the window's lock and name are destroyed, as it
    // was built on all of them.
    JexDirectXRendererDestruct(&renderer_);
    JexDirectXSetBackend(nullptr);
    JexVideoFrameDestruct(&frame_);
    // No window teardown runs on this hand-made record, so the test frees the list itself. The
    // size passed is the capacity, not the number of labels.
    if (window_.labels)
      JexAllocatorDeallocate(window_.allocator, window_.labels,
                             window_.labelCapacity * sizeof(void*));
    JexCriticalSectionDestruct(&window_.labelLock);
    JexStringDestruct(&window_.name);
    JexUiUninitialize();
  }
  // Draws the frame over the whole window and keeps the back buffer's pixels.
  uint32_t Draw() {
    JexRectangle all = {0, 0, 200, 100};
    uint32_t result = JexDirectXRendererRenderImage(&renderer_, &window_, &all, &frame_);
    // Emptied first, so a draw that ends without a device cannot be judged by the previous frame's
    // pixels.
    back_.clear();
    if (renderer_.current.handle) {
      const uint8_t* back =
          GetParam() ? JexDirectXOpenGlBackBuffer_(renderer_.current.handle, &width_, &height_)
                     : JexDirectXMemoryBackBuffer_(renderer_.current.handle, &width_, &height_);
      // Copied, because the buffer belongs to a device that a later draw may replace.
      if (back) back_.assign(back, back + (size_t)width_ * height_ * 4);
    }
    return result;
  }
  const uint8_t* Pixel(int32_t x, int32_t y) {
    static const uint8_t kNone[4] = {};
    // Tests only for the end of the buffer, and gives black there. x must stay below width_: at a
    // width of 200, (200, 0) would read the pixel at (0, 1). The pointer returned is good until
    // the next Draw.
    if ((size_t)(((size_t)y * width_ + x) * 4 + 4) > back_.size()) return kNone;
    return &back_[((size_t)y * width_ + x) * 4];
  }
  // Pixels in the rectangle brighter than the grey frame.
  int Bright(JexRectangle r) {
    // Looks at the first channel alone. White text passes 200 while the grey frame and navy do
    // not. A red picture passes as well, so a count of text has to leave its area out.
    int n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) n += Pixel(x, y)[0] > 200;
    return n;
  }
  JexWindow window_;
  JexDirectXRenderer renderer_;
  JexVideoFrame frame_;
  std::vector<uint8_t> back_;
  uint32_t width_ = 0, height_ = 0;
};

}  // namespace

// Runs each test of the fixture twice, and the last argument names the two runs.
INSTANTIATE_TEST_SUITE_P(Backends, DirectXLabels, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OpenGl" : "Memory";
                         });

TEST_P(DirectXLabels, BackgroundPictureAndTextAreDrawnWhereLaidOut) {
  const uint8_t navy[3] = {0, 0, 128}, white[3] = {255, 255, 255};
  // Positions and sizes are percentages of the window: 0, 50, 100, 50 on 200 x 100 covers rows 50
  // to 100 at full width.
  JexDirectXLabel label;
  // The lower half, opaque navy, with a long white text that must shrink.
  JexDirectXLabelConstruct(&label, 0, 50, 100, 50, navy, 255, JEX_SCENELABEL_ALIGN_CENTRE,
                           JexAllocatorGetDefault());
  ASSERT_TRUE(JexDirectXLabelAddRun(&label, "WWWWWWWWWWWW", nullptr, white));
  // A red square picture at the right edge.
  std::vector<uint8_t> red(4 * 4 * 4);
  // Four bytes per pixel, red first and alpha last. Green and blue stay 0.
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  // Alignment 2 puts it at the right. The band is 50 high, so the square covers columns 150 to
  // 200.
  ASSERT_TRUE(JexDirectXLabelSetImage(&label, red.data(), 4, 4, 2));
  // The window now refers to a label on this test's stack, so it has to be unlisted before the
  // label is destroyed.
  ASSERT_TRUE(JexWindowAddLabel(&window_, &label));

  ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  // The frame above the label is grey.
  EXPECT_NEAR(Pixel(100, 20)[0], 128, 20);
  // The picture is 50 x 50 at the right of the label's band.
  const uint8_t* picture = Pixel(197, 53);  // a corner the centred text leaves alone
  EXPECT_EQ(picture[0], 255);
  EXPECT_EQ(picture[2], 0);
  // The background shows at the band's left edge, below the text.
  const uint8_t* background = Pixel(2, 98);
  // Red tells the two apart here: the grey frame has about 128 in blue as well, but navy has no
  // red.
  EXPECT_EQ(background[0], 0);
  EXPECT_EQ(background[2], 128);
  // The text shrank until it fits the label's width and lies inside it.
  ASSERT_NE(label.cachedImage, nullptr);
  EXPECT_FALSE(label.cachedImage->dirty);
  EXPECT_LT(label.cachedImage->textWidth, 200);
  EXPECT_LT(label.cachedImage->textHeight, 50);
  // Stops at column 150 because the red picture beyond it would count as bright.
  EXPECT_GT(Bright({0, 50, 150, 100}), 50);
  // Nothing bright above the band, so the text does not spill out of its label.
  EXPECT_EQ(Bright({0, 0, 200, 50}), 0);

  // Unlisted: its resources go with the next frame, and the band is grey.
  ASSERT_TRUE(JexWindowRemoveLabel(&window_, &label));
  {
    // Scoped to this one draw, which is when the resources are released and the messages logged.
    // Removing the label merely unlists it.
    JexTestLogCapture log("all@JexRenderer");
    ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Stale label Images detected for (tile)"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Stale label text detected for (tile)"), 1);
  }
  EXPECT_EQ(renderer_.current.labelImages, nullptr);
  EXPECT_EQ(renderer_.current.labelFonts, nullptr);
  // Covers the picture's area too, whose red would count, so 0 shows that text and picture are
  // both gone.
  EXPECT_EQ(Bright({0, 50, 200, 100}), 0);
  // Removing a label that is no longer listed is refused rather than ignored.
  EXPECT_FALSE(JexWindowRemoveLabel(&window_, &label));
  JexDirectXLabelDestruct(&label);
}

TEST_P(DirectXLabels, ATranslucentBackgroundBlendsAndIsKeptAcrossFrames) {
  const uint8_t black[3] = {0, 0, 0};
  JexDirectXLabel label;
  // Black at opacity 128 leaves 127/255 of what lies beneath: a grey of 130 becomes 130 * 127 /
  // 255 = 64.
  JexDirectXLabelConstruct(&label, 0, 0, 50, 50, black, 128, JEX_SCENELABEL_ALIGN_LEFT,
                           JexAllocatorGetDefault());
  ASSERT_TRUE(JexWindowAddLabel(&window_, &label));
  ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  // Taken from the drawn frame outside the label, which covers 100 x 50 pixels, so the check needs
  // no exact grey from the conversion.
  int grey = Pixel(150, 80)[1];
  EXPECT_NEAR(Pixel(10, 10)[1], grey * 127 / 255, 1);
  // The address is compared after a second draw: the same pointer means that the image was reused.
  JexDirectXLabelImage* built = label.cachedImage;
  ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  EXPECT_EQ(label.cachedImage, built);  // not rebuilt
  // A new device (the window grew) rebuilds it for the new back buffer.
  window_.clientRect = {0, 0, 400, 200};
  // The old device goes on drawing until its replacement is ready, so the results in here are
  // ignored and the back buffer's width ends the wait.
  for (int i = 0; i < 400 && renderer_.current.backBufferWidth != 400; ++i) {
    Draw();
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  }
  ASSERT_EQ(Draw(), (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  ASSERT_NE(label.cachedImage, nullptr);
  // Half of the new width of 400. The old image was 100 wide.
  EXPECT_EQ(label.cachedImage->width, 200);
  // Outside the label at its old size, inside it at the new 200 x 100. It is also within the area
  // Draw fills, which stays 200 x 100, so there is frame beneath to blend with.
  EXPECT_NEAR(Pixel(190, 90)[1], grey * 127 / 255, 1);
  ASSERT_TRUE(JexWindowRemoveLabel(&window_, &label));
  JexDirectXLabelDestruct(&label);
}

namespace {

// The back buffer of one draw of a frame into rect on a 160 x 120 window,
// through the memory or the OpenGL back end and the surface or back-buffer
// method.
std::vector<uint8_t> DrawOnBackend(bool openGl, int32_t method, const JexVideoFrame* frame,
                                   JexRectangle rect, bool vsync = false) {
  // Stays empty if no device or back buffer is there to read, which the callers check.
  std::vector<uint8_t> pixels;
  // Installed before the renderer exists and reset after it is destroyed, so one back end serves
  // the renderer for its whole life.
  if (openGl) JexDirectXSetBackend(JexDirectXOpenGlBackend_());
  JexWindow window;
  memset((void*)&window, 0, sizeof window);
  window.scale = 1.0f;
  window.allocator = JexAllocatorGetDefault();
  window.clientRect = {0, 0, 160, 120};
  JexStringConstructCStr(&window.name, "tile", JexAllocatorGetDefault());
  EXPECT_TRUE(JexCriticalSectionConstruct(&window.labelLock));
  JexDirectXRenderer renderer;
  JexDirectXRendererConstruct(&renderer, &window, JexAllocatorGetDefault());
  JexDirectXRendererSetVisible(&renderer);
  JexDirectXRendererSetMethod(&renderer, method);
  JexDirectXRendererSetVsync(&renderer, vsync);
  // A single draw is enough, since the first visible one waits for its device.
  EXPECT_EQ(JexDirectXRendererRenderImage(&renderer, &window, &rect, frame),
            (uint32_t)JEX_DIRECTX_RESULT_DRAWN);
  uint32_t w = 0, h = 0;
  if (renderer.current.handle) {
    const uint8_t* back = openGl ? JexDirectXOpenGlBackBuffer_(renderer.current.handle, &w, &h)
                                 : JexDirectXMemoryBackBuffer_(renderer.current.handle, &w, &h);
    // Copied before the renderer, and the device that owns the buffer, is destroyed.
    if (back) pixels.assign(back, back + (size_t)w * h * 4);
  }
  JexDirectXRendererDestruct(&renderer);
  JexDirectXSetBackend(nullptr);
  JexCriticalSectionDestruct(&window.labelLock);
  JexStringDestruct(&window.name);
  return pixels;
}

}  // namespace

// A frame of four coloured quadrants drawn through both back ends gives the
// same pixels inside each quadrant, by either drawing method.
TEST(DirectXOpenGlBackend, AgreesWithTheMemoryBackendAtSampledPoints) {
  ASSERT_TRUE(JexUiInitialize());
  // Quadrants: Y 40 / 200, U and V so that the four colours differ.
  const uint32_t fw = 64, fh = 48;
  std::vector<uint8_t> data(fw * fh * 3 / 2);
  uint8_t* y = data.data();
  // The planes follow one another: Y takes 64 * 48 = 3072 bytes, U starts at 3072 and V at 3840,
  // 768 bytes each.
  uint8_t* u = y + fw * fh;
  uint8_t* v = u + fw * fh / 4;
  // Luma forms a checkerboard: 40 at top left and bottom right, 200 in the other two.
  for (uint32_t r = 0; r < fh; ++r)
    for (uint32_t c = 0; c < fw; ++c) y[r * fw + c] = (c < fw / 2) == (r < fh / 2) ? 40 : 200;
  for (uint32_t r = 0; r < fh / 2; ++r)
    for (uint32_t c = 0; c < fw / 2; ++c) {
      // U splits left from right and V top from bottom. The two quadrants with equal luma
      // therefore still differ: 90 and 160 at top left, 170 and 100 at bottom right.
      u[r * fw / 2 + c] = c < fw / 4 ? 90 : 170;
      v[r * fw / 2 + c] = r < fh / 4 ? 160 : 100;
    }
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(
      &frame, JexVideoFourcc("I420"), fw, fh, data.data(), data.size(), nullptr,
      JexAllocatorGetDefault(), JexAllocatorGetDefault()));
  struct Case {
    int32_t method;
    JexRectangle rect;
  } cases[] = {
      {JEX_DIRECTX_METHOD_SURFACE, {0, 0, 160, 120}},
      {JEX_DIRECTX_METHOD_SURFACE, {20, 10, 140, 100}},
      {JEX_DIRECTX_METHOD_BACK_BUFFER, {0, 0, 160, 120}},
  };
  for (const Case& c : cases) {
    // Each call builds and destroys its own renderer, so the two runs share nothing but the frame.
    std::vector<uint8_t> memory = DrawOnBackend(false, c.method, &frame, c.rect);
    std::vector<uint8_t> openGl = DrawOnBackend(true, c.method, &frame, c.rect);
    ASSERT_FALSE(memory.empty());
    // Asserted, as the loop below indexes both buffers with the same offsets.
    ASSERT_EQ(openGl.size(), memory.size()) << c.method;
    // Both back buffers have the same size: compare at points a quarter in
    // from each corner, at the centre of each quadrant, and on the margins.
    uint32_t width = c.method == JEX_DIRECTX_METHOD_BACK_BUFFER ? fw : 160;
    // Derived from the byte count: 76800 / 4 / 160 = 120 rows for the surface method, and 48 for a
    // frame-sized buffer 64 wide.
    uint32_t height = (uint32_t)(memory.size() / 4 / width);
    int compared = 0;
    for (uint32_t py = height / 8; py < height; py += height / 4)
      for (uint32_t px = width / 8; px < width; px += width / 4) {
        // On 160 x 120 the points are at x 20, 60, 100, 140 and y 15, 45, 75, 105. They keep away
        // from the quadrant borders, where the two back ends may filter differently.
        size_t at = ((size_t)py * width + px) * 4;
        // Three colour channels, with alpha left out. A difference of 2 allows for rounding.
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(openGl[at + k], memory[at + k], 2)
              << "method " << c.method << " at " << px << "," << py << " channel " << k;
        ++compared;
      }
    // Four by four points. A wrong width or height could otherwise leave the loop with little or
    // nothing to compare.
    EXPECT_EQ(compared, 16);
    // The quadrants differ, so the comparison is not of a flat picture.
    size_t topLeft = ((size_t)(height / 8 + height / 8) * width + width / 4) * 4;
    size_t bottomRight = ((size_t)(height * 7 / 8) * width + width * 7 / 8) * 4;
    // Compares green at (40, 30) and (140, 105) on 160 x 120. With the inset rectangle the second
    // point lies on the margin, so there it is picture against margin.
    EXPECT_NE(memory[topLeft + 1], memory[bottomRight + 1]);
  }
  JexVideoFrameDestruct(&frame);
  JexUiUninitialize();
}

// Offscreen there is no vertical blank: with vsync on, a large picture is
// still drawn, and the missing wait is logged.
TEST(DirectXOpenGlBackend, VsyncOffscreenDrawsWithoutAWait) {
  ASSERT_TRUE(JexUiInitialize());
  // 640 x 480 is a size that waits when vsync is on, so the missing blank is really met.
  std::vector<uint8_t> data(640 * 480 * 3 / 2, 128);
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(
      &frame, JexVideoFourcc("I420"), 640, 480, data.data(), data.size(), nullptr,
      JexAllocatorGetDefault(), JexAllocatorGetDefault()));
  {
    // Opened before the renderer is built, because the whole life of that renderer lies inside the
    // one call.
    JexTestLogCapture log("all@JexRenderer");
    std::vector<uint8_t> pixels =
        DrawOnBackend(true, JEX_DIRECTX_METHOD_SURFACE, &frame, {0, 0, 160, 120}, true);
    ASSERT_EQ(pixels.size(), (size_t)160 * 120 * 4);
    // Green at the centre, row 60 and column 80. Video-range luma of 128 becomes (128 - 16) * 255
    // / 219 = 130, hence not 128.
    EXPECT_NEAR(pixels[(60 * 160 + 80) * 4 + 1], 130, 3);  // mid grey
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "No vertical blank to wait for on (tile)"), 1)
        << log.Dump();
  }
  JexVideoFrameDestruct(&frame);
  JexUiUninitialize();
}
