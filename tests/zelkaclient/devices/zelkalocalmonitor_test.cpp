// The local monitor over the virtual desktop and a real endpoint: capture
// starts when a stream wants frames and stops when the last one goes (with
// the states reported), frames reach the streams as I420 of the screen's
// picture, the capture interval as a table, previews, exclusion and the
// screen going away.
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexdesktopvirtual.h"
#include "jex/ui/jexui.h"
#include "jex/os/jexthread.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/utils/jexbase64.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "ZelkaClient.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"
#include "tests/common/xvfbserver.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaapi_device.h"
#include "tests/common/lentblocks.h"

namespace zelkalocalmonitor_test {

namespace {

const uint32_t kRed = 0xffff0000u, kBlue = 0xff0000ffu;

// A renderer's stream: keeps the frames it is given.
struct FakeStream {
  std::mutex mutex;
  std::vector<JexVideoFrame> frames;
  std::atomic<bool> wants{true};
  std::atomic<int>* released;
  // What the stream's encoder asks for (0x0: nothing), and what the
  // monitor told it.
  std::atomic<uint32_t> encodeWidth{0}, encodeHeight{0};
  std::atomic<int64_t> encodeInterval{33333333};
  std::atomic<int> lowLatencyOn{0}, lowLatencyOff{0}, constraintsSeen{0};
  std::vector<int64_t> position;  // x, y, width, height, interval
};

struct FakeRenderer {
  std::string name;
  std::atomic<int> released{0};
  FakeStream* stream = nullptr;
  std::string contentType;
};

FakeRenderer* RendererOf(const JexSharedVoidPtr* h) {
  return static_cast<FakeRenderer*>(h->object);
}

bool MakeSink(FakeRenderer* r, ZelkaVirtualVideoSink* sink) {
  auto* s = new FakeStream();
  s->released = &r->released;
  r->stream = s;
  sink->stream = s;
  sink->deliver = [](void* stream, const JexVideoFrame* frame) {
    auto* st = static_cast<FakeStream*>(stream);
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->frames.size() >= 4) return;
    st->frames.emplace_back();
    JexVideoFrameConstructCopy(&st->frames.back(), frame);
  };
  sink->wantsFrames = [](void* stream) { return static_cast<FakeStream*>(stream)->wants.load(); };
  sink->minFrameInterval = [](void*) { return INT64_MAX; };
  sink->encodeRequest = [](void* stream, uint32_t* w, uint32_t* h, int64_t* t) {
    auto* st = static_cast<FakeStream*>(stream);
    *w = st->encodeWidth.load();
    *h = st->encodeHeight.load();
    *t = st->encodeInterval.load();
    return *w != 0;
  };
  sink->setConstraints = [](void* stream, const JexVideoSourceConstraints*) {
    static_cast<FakeStream*>(stream)->constraintsSeen.fetch_add(1);
  };
  sink->setPosition = [](void* stream, int32_t x, int32_t y, uint32_t w, uint32_t h,
                         int64_t interval) {
    static_cast<FakeStream*>(stream)->position = {x, y, w, h, interval};
    return true;
  };
  sink->setLowLatencyProfile = [](void* stream, bool on) {
    (on ? static_cast<FakeStream*>(stream)->lowLatencyOn
        : static_cast<FakeStream*>(stream)->lowLatencyOff)
        .fetch_add(1);
  };
  sink->release = [](void* stream) {
    auto* st = static_cast<FakeStream*>(stream);
    for (JexVideoFrame& f : st->frames) JexVideoFrameDestruct(&f);
    st->released->fetch_add(1);
    delete st;
  };
  return true;
}

const ZelkaVirtualVideoSinkOps kSinkOps = {
    .rendererObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
    .rendererName = [](const JexSharedVoidPtr* h) { return RendererOf(h)->name.c_str(); },
    .makeLocalStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, const JexWeakVoidPtr*,
                          ZelkaVirtualVideoSink* sink) { return MakeSink(RendererOf(r), sink); },
    .makeRemoteStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, int32_t, const char* content,
           const JexWeakVoidPtr*, ZelkaVirtualVideoSink* sink) {
          RendererOf(r)->contentType = content;
          return MakeSink(RendererOf(r), sink);
        },
};

const JexVideoFrameImpl* Impl(const JexVideoFrame* f) {
  return static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(f));
}

uint8_t LumaAt(const JexVideoFrame* f, size_t x, size_t y) {
  const JexVideoFrameImpl* i = Impl(f);
  return i->planes[0].buffer[i->planes[0].offset + i->planes[0].pitch * y + x];
}

class ZelkaLocalMonitorTest : public ZelkaEndpointFixture {
 public:
  ZelkaLocalMonitorTest() : ZelkaEndpointFixture("zelkalocalmonitor") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    ASSERT_TRUE(JexUiInitialize());
    JexDesktopVirtualReset();
    // A pointer off the screen: the monitor captures with it, and it is not
    // drawn.
    const uint32_t pointer = kRed;
    JexDesktopVirtualSetCursor(-10, -10, 0, 0, 1, 1, &pointer);
    ZelkaLocalMonitorSetSinkOps(&kSinkOps);
    // Left half red, right half blue on a 320x180 screen.
    JexDesktopVirtualWindow left = {}, right = {};
    left.id = 1;
    left.rect = {0, 0, 160, 180};
    left.colour = kRed;
    right.id = 2;
    right.rect = {160, 0, 320, 180};
    right.colour = kBlue;
    ASSERT_TRUE(JexDesktopVirtualAddWindow(&left));
    ASSERT_TRUE(JexDesktopVirtualAddWindow(&right));
    JexRectangle bounds = {0, 0, 320, 180};
    ASSERT_NE(JexScreenConstruct(&screen_, "screen-1", "Screen One", "desc", &bounds, &bounds, 96,
                                 96, 1.0f, true, JEX_SCREENORIENTATION_Normal,
                                 JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(ZelkaLocalMonitorConstruct(&monitor_, &endpoint_, &screen_, JexMemoryGetAllocator()),
              nullptr);
    m_ = ZelkaLocalMonitorGet(&monitor_, "test");
    ASSERT_NE(m_, nullptr);
    renderer_.name = "preview";
    JexSharedVoidPtrConstruct(&rendererHandle_, &renderer_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&monitor_);
    JexSharedVoidPtrDestruct(&rendererHandle_);
    JexScreenDestruct(&screen_);
    // The endpoint's executor first: its last jobs may still stop a capture.
    ZelkaEndpointFixture::TearDown();
    ZelkaLocalMonitorSetSinkOps(nullptr);
    JexDesktopVirtualReset();
    JexUiUninitialize();
  }
  // Waits for the state the reconfigure job reports last.
  bool StateBecomes(int32_t state) {
    for (int i = 0; i < 1000 && m_->lastState.load() != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_->lastState.load() == state;
  }
  bool FramesArrive() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> lock(renderer_.stream->mutex);
        if (!renderer_.stream->frames.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  JexScreen screen_;
  JexSharedVoidPtr monitor_;
  JexTestLent lentMonitor_{&monitor_};  // handed to exports as a callback would
  ZelkaLocalMonitor* m_ = nullptr;
  FakeRenderer renderer_;
  JexSharedVoidPtr rendererHandle_;
  JexTestLent lentRendererHandle_{&rendererHandle_};  // handed to exports as a callback would
  // Stopped only after the tear-down, which waits until the endpoint's
  // executor ran its last job: a job may hold the last reference to a
  // monitor, whose capturer then still talks to the server.
  JexTestXvfb xvfb_;
};

TEST_F(ZelkaLocalMonitorTest, IdentityComesFromTheScreen) {
  EXPECT_STREQ(ZelkaLocalMonitorGetId(&monitor_), "screen-1");
  EXPECT_STREQ(ZelkaLocalMonitorGetName(&monitor_), "Screen One");
  EXPECT_TRUE(ZelkaLocalMonitorIsPrimary(&monitor_));
  int data = 0;
  EXPECT_TRUE(ZelkaLocalMonitorSetUserData(&monitor_, &data));
  EXPECT_EQ(ZelkaLocalMonitorGetUserData(&monitor_), &data);
  EXPECT_EQ(ZelkaLocalMonitorGetId(nullptr), nullptr);
  JexSharedVoidPtr none;
  JexTestLent lentNone_{&none};  // handed to exports as a callback would
  EXPECT_EQ(ZelkaLocalMonitorConstruct(&none, &endpoint_, nullptr, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_TRUE(JexSharedPtrIsNull(&none));
}

TEST_F(ZelkaLocalMonitorTest, LocalStreamStartsCaptureOfTheScreenAndItsRemovalStopsIt) {
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor_, &rendererHandle_));
  // A second add keeps the one stream.
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  EXPECT_TRUE(m_->capturing.load());
  ASSERT_TRUE(FramesArrive());
  {
    std::lock_guard<std::mutex> lock(renderer_.stream->mutex);
    const JexVideoFrame* f = &renderer_.stream->frames.front();
    EXPECT_EQ(Impl(f)->base.format, JexVideoFourcc("I420"));
    EXPECT_EQ(Impl(f)->width, 320u);
    EXPECT_EQ(Impl(f)->height, 180u);
    // Red is brighter than blue (about 82 against 41).
    EXPECT_NEAR(LumaAt(f, 40, 90), 82, 6);
    EXPECT_NEAR(LumaAt(f, 280, 90), 41, 6);
  }
  EXPECT_EQ(renderer_.released.load(), 0);
  ASSERT_TRUE(ZelkaLocalMonitorRemoveFromLocalRenderer(&monitor_, &rendererHandle_));
  EXPECT_EQ(renderer_.released.load(), 1);
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Stopped));
  EXPECT_FALSE(m_->capturing.load());
}

TEST_F(ZelkaLocalMonitorTest, RemoteStreamIsAShareAndStartsCapture) {
  ASSERT_TRUE(ZelkaLocalMonitorAddToRemoteRenderer(&monitor_, &rendererHandle_));
  EXPECT_EQ(renderer_.contentType, "AppContentShare");
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  ASSERT_TRUE(FramesArrive());
  ASSERT_TRUE(ZelkaLocalMonitorRemoveFromRemoteRenderer(&monitor_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Stopped));
}

TEST_F(ZelkaLocalMonitorTest, CaptureIntervalTable) {
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  int64_t automatic = m_->currentInterval;
  struct Case {
    int64_t interval;
    int64_t inUse;  // the capturer's interval afterwards
    int32_t state;  // reported, -1 none
  } cases[] = {
      {100000000, 100000000, ZELKA_DEVICESTATE_ConfigureSuccess},
      {100000000, 100000000, -1},  // the interval in use: nothing posted
      {0, automatic, ZELKA_DEVICESTATE_ConfigureSuccess},  // back to automatic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    m_->lastState.store(-1);
    ASSERT_TRUE(ZelkaLocalMonitorSetCaptureInterval(&monitor_, c.interval));
    if (c.state >= 0) {
      ASSERT_TRUE(StateBecomes(c.state));
    }
    for (int i = 0; i < 500; ++i) {
      JexCriticalSectionEnter(&m_->stateLock);
      int64_t now = m_->currentInterval;
      JexCriticalSectionLeave(&m_->stateLock);
      if (now == c.inUse) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    JexCriticalSectionEnter(&m_->stateLock);
    EXPECT_EQ(m_->currentInterval, c.inUse);
    JexCriticalSectionLeave(&m_->stateLock);
    EXPECT_TRUE(m_->capturing.load());
  }
}

TEST_F(ZelkaLocalMonitorTest, PreviewGrabsAFrameWhenNotCapturingAndFailsOnceTheScreenIsGone) {
  JexVideoFrame preview;
  JexVideoFrameConstructDefault(&preview, JexMemoryGetAllocator());
  EXPECT_EQ(ZelkaLocalMonitorGetPreviewFrame(&monitor_, 160, 160, &preview), 0);
  ASSERT_NE(Impl(&preview), nullptr);
  EXPECT_EQ(Impl(&preview)->width, 160u);  // kept to the screen's aspect
  EXPECT_EQ(Impl(&preview)->height, 90u);
  EXPECT_FALSE(m_->capturing.load());

  EXPECT_TRUE(ZelkaLocalMonitorIsScreen_(&monitor_, "screen-1"));
  EXPECT_FALSE(ZelkaLocalMonitorDisableIfScreen(&monitor_, "screen-2"));
  EXPECT_TRUE(ZelkaLocalMonitorDisableIfScreen(&monitor_, "screen-1"));
  EXPECT_FALSE(ZelkaLocalMonitorDisableIfScreen(&monitor_, "screen-1"));
  EXPECT_FALSE(ZelkaLocalMonitorIsScreen_(&monitor_, "screen-1"));
  EXPECT_EQ(ZelkaLocalMonitorGetPreviewFrame(&monitor_, 160, 160, &preview), 2);
  // A disabled monitor never captures again.
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor_, &rendererHandle_));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(m_->capturing.load());
  JexVideoFrameDestruct(&preview);
}

TEST_F(ZelkaLocalMonitorTest, ExclusionAndPreclusion) {
  // The virtual desktop can keep a window out of the picture.
  EXPECT_TRUE(ZelkaLocalMonitorExcludeWindow(&monitor_, 1, true));
  EXPECT_TRUE(ZelkaLocalMonitorPrecludeWindow(&monitor_, 2));
  EXPECT_TRUE(ZelkaLocalMonitorPrecludeApplication(&monitor_, "editor"));
  EXPECT_FALSE(ZelkaLocalMonitorPrecludeApplication(&monitor_, nullptr));
  ASSERT_EQ(JexVectorGetSize(&m_->capturer.precludedWindows), 1u);
}

TEST_F(ZelkaLocalMonitorTest, AnUpdatedScreenRestartsARunningCapture) {
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  m_->lastState.store(-1);
  JexScreen renamed;
  JexRectangle bounds = {0, 0, 160, 180};
  ASSERT_NE(JexScreenConstruct(&renamed, "screen-1", "Screen Renamed", "desc", &bounds, &bounds,
                               96, 96, 1.0f, true, JEX_SCREENORIENTATION_Normal,
                               JexMemoryGetAllocator()),
            nullptr);
  EXPECT_TRUE(ZelkaLocalMonitorUpdateIfScreen(&monitor_, &renamed));
  EXPECT_STREQ(ZelkaLocalMonitorGetName(&monitor_), "Screen Renamed");
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  JexScreenDestruct(&renamed);
}

// On an X11 display the monitor reads the screen the server shows (the
// pointer drawn in), and refuses to keep out a window the display does not
// have.
TEST_F(ZelkaLocalMonitorTest, OnXvfbCapturesTheDisplayAndRefusesToExcludeAnUnknownWindow) {
  if (!xvfb_.Start("640x360x24")) GTEST_SKIP() << xvfb_.reason;
  ASSERT_TRUE(JexCaptureSourceSetDisplay(xvfb_.name.c_str()));
  JexScreen x11;
  JexRectangle bounds = {0, 0, 640, 360};
  ASSERT_NE(JexScreenConstruct(&x11, "x11-0", "Xvfb", "desc", &bounds, &bounds, 96, 96, 1.0f, true,
                               JEX_SCREENORIENTATION_Normal, JexMemoryGetAllocator()),
            nullptr);
  JexSharedVoidPtr monitor;
  JexTestLent lentMonitor_{&monitor};  // handed to exports as a callback would
  ASSERT_NE(ZelkaLocalMonitorConstruct(&monitor, &endpoint_, &x11, JexMemoryGetAllocator()),
            nullptr);
  ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(&monitor, "test");
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor, &rendererHandle_));
  for (int i = 0; i < 1000 && m->lastState.load() != ZELKA_DEVICESTATE_Started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(m->lastState.load(), ZELKA_DEVICESTATE_Started);
  ASSERT_TRUE(FramesArrive());
  {
    std::lock_guard<std::mutex> lock(renderer_.stream->mutex);
    const JexVideoFrame* f = &renderer_.stream->frames.front();
    EXPECT_EQ(Impl(f)->base.format, JexVideoFourcc("I420"));
    EXPECT_EQ(Impl(f)->width, 640u);
    EXPECT_EQ(Impl(f)->height, 360u);
  }
  EXPECT_FALSE(ZelkaLocalMonitorExcludeWindow(&monitor, 1, true));
  ASSERT_TRUE(ZelkaLocalMonitorRemoveFromLocalRenderer(&monitor, &rendererHandle_));
  JexSharedVoidPtrDestruct(&monitor);
  JexScreenDestruct(&x11);
  JexCaptureSourceSetDisplay(nullptr);
}

}  // namespace

// The capability query answers the effective configuration once; a null
// callback or a disabled monitor answers nothing.
TEST_F(ZelkaLocalMonitorTest, CapabilitiesAndTheOlderConstraintSetters) {
  static std::vector<std::vector<int64_t>> answers;
  answers.clear();
  const ZelkaLocalMonitorCapabilitiesCallback record = [](const JexSharedVoidPtr*, uint32_t w,
                                                          uint32_t h, int64_t interval) {
    answers.push_back({w, h, interval});
  };
  ASSERT_TRUE(ZelkaLocalMonitoreGetCapabilities(&monitor_, record));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_GT(answers[0][0], 0);
  EXPECT_GT(answers[0][2], 0);
  {
    JexTestLogCapture log("error@ZelkaLocalMonitor");
    EXPECT_FALSE(ZelkaLocalMonitoreGetCapabilities(&monitor_, nullptr));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid callback"), 1);
    // No headroom at all is refused and named.
    EXPECT_FALSE(ZelkaLocalMonitorSetMaxLimitBitratePct(&monitor_, 0));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "Failed to update max allowed bitrate percentage constraint (0) for "
                        "Screen One monitor"),
              1)
        << log.Dump();
  }
  EXPECT_TRUE(ZelkaLocalMonitorSetMaxLimitBitratePct(&monitor_, 80));

  // The older setters each set the maximum; the table gives their texts.
  const struct {
    bool (*set)(const JexSharedVoidPtr*);
    bool ok;
    const char* text;
    int64_t interval;  // the maximum's interval afterwards
  } cases[] = {
      {[](const JexSharedVoidPtr* h) {
         return ZelkaLocalMonitorSetBoundsConstraints(h, 333333333, 100000000, 1280, 1920, 720,
                                                      1080);
       },
       true, "DEPRECATED: Screen One set bounds constraints: 1280-1920 X 720-1080 : 3-10",
       100000000},
      {[](const JexSharedVoidPtr* h) {
         return ZelkaLocalMonitorSetDiscreteConstraints(h, 333333333, 66666666, 1280, 720);
       },
       true, "DEPRECATED: Screen One set discrete constraints: 1280 X 720 : 15-3", 66666666},
      {[](const JexSharedVoidPtr* h) { return ZelkaLocalMonitorSetFrameInterval(h, 50000000); },
       true, "DEPRECATED: Screen One set frame interval: 20", 50000000},
      // 16x16 is below the smallest maximum.
      {[](const JexSharedVoidPtr* h) {
         return ZelkaLocalMonitorSetDiscreteConstraints(h, 333333333, 66666666, 16, 16);
       },
       false, "DEPRECATED: Failed to set discrete constraints", 50000000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    JexTestLogCapture log("info@ZelkaLocalMonitor");
    EXPECT_EQ(k.set(&monitor_), k.ok);
    EXPECT_EQ(log.Count(k.ok ? JEX_LOGLEVEL_INFO : JEX_LOGLEVEL_ERROR, k.text), 1) << log.Dump();
    EXPECT_EQ(ZelkaConstraintsGetMaxFrameInterval(&m_->constraints), k.interval);
  }
  EXPECT_TRUE(ZelkaLocalMonitorDisableIfScreen(&monitor_, "screen-1"));
  JexTestLogCapture log("error@ZelkaLocalMonitor");
  EXPECT_FALSE(ZelkaLocalMonitoreGetCapabilities(&monitor_, record));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Unable to get capabilities of a monitor that is not initialized"),
            1);
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(ZelkaLocalMonitorGetScreen_(&monitor_), &m_->screen);
  // The device record gives the monitor back.
  JexSharedVoidPtr device, back;
  ASSERT_NE(ZelkaDeviceConstructFromLocalMonitor(&device, &monitor_, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaDeviceGetLocalMonitor(&back, static_cast<ZelkaDevice*>(device.object),
                                       JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(back.object, monitor_.object);
  JexSharedVoidPtrDestruct(&back);
  EXPECT_EQ(ZelkaDeviceGetLocalMonitor(&back, nullptr, JexMemoryGetAllocator()), nullptr);
  JexSharedVoidPtrDestruct(&back);
  JexSharedVoidPtrDestruct(&device);
}

// While a high-frame-rate share runs, what its encoders ask for becomes the
// optimal configuration and the running capture is reconfigured; a share at
// the slow default, or one that does not capture, is left as it is. The
// low-latency profile reaches every remote stream.
TEST_F(ZelkaLocalMonitorTest, EncoderRequestsReconfigureAHighFrameRateShare) {
  EXPECT_FALSE(ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_(&monitor_));  // not capturing
  ASSERT_TRUE(ZelkaLocalMonitorAddToRemoteRenderer(&monitor_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  renderer_.stream->encodeWidth = 640;
  renderer_.stream->encodeHeight = 360;
  EXPECT_FALSE(ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_(&monitor_));  // 3 fps share
  const int seen = renderer_.stream->constraintsSeen.load();
  ASSERT_TRUE(ZelkaLocalMonitorSetMaxConstraints(&monitor_, 1920, 1080, 33333333));
  EXPECT_GT(renderer_.stream->constraintsSeen.load(), seen);
  ASSERT_TRUE(ZelkaConstraintsIsHighFrameRate(&m_->constraints));
  m_->lastState.store(-1);
  {
    // A share never goes below its floor: 640x360 is raised to 1280x720.
    JexTestLogCapture log("info@ZelkaLocalMonitor");
    ASSERT_TRUE(ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_(&monitor_));
    EXPECT_EQ(ZelkaConstraintsGetWidth(&m_->constraints), 1280u);
    EXPECT_EQ(ZelkaConstraintsGetHeight(&m_->constraints), 720u);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "New configuration for Screen One are 1280x720@"), 1)
        << log.Dump();
  }
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_ConfigureSuccess));
  // The same request again changes nothing.
  EXPECT_FALSE(ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_(&monitor_));
  ASSERT_TRUE(ZelkaLocalMonitorSetLowLatencyProfile(&monitor_, true));
  EXPECT_GE(renderer_.stream->lowLatencyOn.load(), 1);
  ASSERT_TRUE(ZelkaLocalMonitorRemoveFromRemoteRenderer(&monitor_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Stopped));
}

// Statistics only while capturing; previews as BMP data URIs, read back by
// python3-pil, synchronously and through the executor.
TEST_F(ZelkaLocalMonitorTest, StatisticsAndPreviewDataUris) {
  ZelkaLocalVideoSourceStats stats = {};
  JexStringConstructDefault(&stats.name, JexMemoryGetAllocator());
  JexStringConstructDefault(&stats.id, JexMemoryGetAllocator());
  EXPECT_FALSE(ZelkaLocalMonitorGetStats_(&monitor_, &stats));
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  ASSERT_TRUE(FramesArrive());
  ASSERT_TRUE(ZelkaLocalMonitorGetStats_(&monitor_, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.name), "Screen One");
  EXPECT_STREQ(JexStringGetCStr(&stats.id), "screen-1");
  EXPECT_EQ(stats.width, 320u);
  EXPECT_EQ(stats.height, 180u);
  EXPECT_GT(stats.totalFrames, 0u);
  EXPECT_EQ(stats.frameIntervalSet, (uint64_t)m_->currentInterval);
  JexStringDestruct(&stats.name);
  JexStringDestruct(&stats.id);

  JexString uri;
  JexStringConstructDefault(&uri, JexMemoryGetAllocator());
  ASSERT_EQ(ZelkaLocalMonitorGetPreviewFrameDataUri(&monitor_, 160, 160, &uri), 0);
  const std::string text = JexStringGetCStr(&uri);
  JexStringDestruct(&uri);
  ASSERT_EQ(text.rfind("data:image/bmp;base64,", 0), 0u) << text.substr(0, 40);

  static std::mutex mutex;
  static std::vector<std::pair<std::string, int32_t>> async;
  async.clear();
  ASSERT_TRUE(ZelkaLocalMonitorGetPreviewFrameDataUriAsync(
      &monitor_, 160, 160, [](const JexSharedVoidPtr*, const JexString* t, int32_t result) {
        std::lock_guard<std::mutex> lock(mutex);
        async.push_back({JexStringGetCStr(t), result});
      }));
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!async.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(async.size(), 1u);
    EXPECT_EQ(async[0].second, 0);
    EXPECT_EQ(async[0].first.rfind("data:image/bmp;base64,", 0), 0u);
  }
  EXPECT_FALSE(ZelkaLocalMonitorGetPreviewFrameDataUriAsync(&monitor_, 160, 160, nullptr));
  {
    JexTestLogCapture log("warning@ZelkaLocalMonitor");
    JexProperties empty;
    JexPropertiesConstruct(&empty, JexMemoryGetAllocator());
    ZelkaLocalMonitorPreviewDataUriCallback(&empty);
    JexPropertiesDestruct(&empty);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "ZelkaLocalMonitorOnPreviewDataUriComplete has invalid parameters"),
              1);
  }

  if (system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-pil is not installed";
  const std::string uriPath = JexTestTempPath("monitor-preview.txt");
  const std::string outPath = JexTestTempPath("monitor-pixels.txt");
  std::ofstream(uriPath) << text;
  const std::string scriptPath = JexTestTempPath("monitor-decode.py");
  std::ofstream(scriptPath)
      << "import base64,io,sys\n"
         "from PIL import Image\n"
         "t=open(sys.argv[1]).read().split(',',1)[1]\n"
         "im=Image.open(io.BytesIO(base64.b64decode(t))).convert('RGB')\n"
         "l=im.getpixel((20,45)); r=im.getpixel((140,45))\n"
         "open(sys.argv[2],'w').write('%d %d %d %d %d %d %d %d'%((im.width,im.height)+l+r))\n";
  ASSERT_EQ(system(("/usr/bin/python3 " + scriptPath + " " + uriPath + " " + outPath).c_str()),
            0);
  std::stringstream read;
  read << std::ifstream(outPath).rdbuf();
  int w = 0, h = 0, lr = 0, lg = 0, lb = 0, rr = 0, rg = 0, rb = 0;
  ASSERT_EQ(sscanf(read.str().c_str(), "%d %d %d %d %d %d %d %d", &w, &h, &lr, &lg, &lb, &rr, &rg,
                   &rb),
            8)
      << read.str();
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 90);
  // Red on the left, blue on the right, within the I420 round trip.
  EXPECT_GT(lr, 200);
  EXPECT_LT(lb, 60);
  EXPECT_GT(rb, 200);
  EXPECT_LT(rr, 60);
}

// The C exports: the synchronous preview is written whole into the
// caller's buffer or not at all; the asynchronous one hands the same text
// to a C callback. The monitor is placed only in a renderer that shows it.
TEST_F(ZelkaLocalMonitorTest, ExportedPreviewsAndPlacement) {
  {
    JexTestLogCapture log("warning@ZelkaLocalMonitor");
    EXPECT_FALSE(ZelkaLocalMonitorSetPositionInLocalRendererNative(&monitor_, &rendererHandle_, 1,
                                                                   2, 320, 180, 33333333));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Unable to find stream for Screen One > preview"), 1);
  }
  ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRendererNative(&monitor_, &rendererHandle_));
  ASSERT_TRUE(ZelkaLocalMonitorSetPositionInLocalRendererNative(&monitor_, &rendererHandle_, 1, 2,
                                                                320, 180, 33333333));
  EXPECT_EQ(renderer_.stream->position, (std::vector<int64_t>{1, 2, 320, 180, 33333333}));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  ASSERT_TRUE(FramesArrive());

  std::vector<char> small(64, 'x');
  EXPECT_EQ(ZelkaLocalMonitorGetPreviewFrameDataUriNative(&monitor_, 160, 160, small.data(),
                                                          small.size()),
            ZELKA_LOCALMONITORSTATE_MiscError);
  EXPECT_EQ(small[0], 'x');  // nothing written
  std::vector<char> big(1 << 20, 'x');
  ASSERT_EQ(ZelkaLocalMonitorGetPreviewFrameDataUriNative(&monitor_, 160, 160, big.data(),
                                                          big.size()),
            ZELKA_LOCALMONITORSTATE_Success);
  const std::string sync = big.data();
  EXPECT_EQ(sync.rfind("data:image/bmp;base64,", 0), 0u);

  static std::mutex mutex;
  static std::string async;
  static int32_t asyncResult = -1;
  {
    // What a run before in this process left: the wait below reads the result.
    std::lock_guard<std::mutex> lock(mutex);
    async.clear();
    asyncResult = -1;
  }
  ASSERT_TRUE(ZelkaLocalMonitorGetPreviewFrameDataUriAsyncNative(
      &monitor_, 160, 160, [](const JexSharedVoidPtr*, const char* text, int32_t result) {
        std::lock_guard<std::mutex> lock(mutex);
        async = text;
        asyncResult = result;
      }));
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (asyncResult >= 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(asyncResult, ZELKA_LOCALMONITORSTATE_Success);
  EXPECT_EQ(async.rfind("data:image/bmp;base64,", 0), 0u);
  EXPECT_EQ(async.size(), sync.size());
}

// A 1080-line screen is normalised by three workers, which send its
// frames on as I420 at the screen's size; a small screen needs none, and
// the workers stop with the capture.
TEST_F(ZelkaLocalMonitorTest, LargeScreensAreNormalisedByWorkersThatStopWithTheCapture) {
  struct Case {
    uint32_t width, height;
    uint8_t workers;
  };
  for (const Case c : {Case{1920, 1080, 3}, Case{320, 180, 0}}) {
    SCOPED_TRACE(c.height);
    JexRectangle bounds = {0, 0, (int32_t)c.width, (int32_t)c.height};
    JexScreen screen;
    ASSERT_NE(JexScreenConstruct(&screen, "screen-2", "Screen Two", "desc", &bounds, &bounds, 96,
                                 96, 1.0f, false, JEX_SCREENORIENTATION_Normal,
                                 JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtr monitor;
    JexTestLent lentMonitor_{&monitor};  // handed to exports as a callback would
    ASSERT_NE(ZelkaLocalMonitorConstruct(&monitor, &endpoint_, &screen, JexMemoryGetAllocator()),
              nullptr);
    ZelkaLocalMonitor* m = ZelkaLocalMonitorGet(&monitor, "test");
    FakeRenderer renderer;
    renderer.name = "big";
    JexSharedVoidPtr rh;
    JexTestLent lentRh_{&rh};  // handed to exports as a callback would
    JexSharedVoidPtrConstruct(&rh, &renderer, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
    ASSERT_TRUE(ZelkaLocalMonitorAddToLocalRenderer(&monitor, &rh));
    ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&m->frameNormalizer);
    ASSERT_NE(item, nullptr);
    auto workers = [&] { return ZelkaFrameNormalizationItemGetWorkerCount(item); };
    bool arrived = false;
    for (int i = 0; i < 1000 && !arrived; ++i) {
      {
        std::lock_guard<std::mutex> lock(renderer.stream->mutex);
        arrived = renderer.stream->frames.size() >= 3;
      }
      if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(arrived);
    EXPECT_EQ(workers(), c.workers);
    if (c.workers != 0) {
      EXPECT_GE(item->framesSent.load(), 1u);
    }
    {
      std::lock_guard<std::mutex> lock(renderer.stream->mutex);
      for (const JexVideoFrame& f : renderer.stream->frames) {
        EXPECT_EQ(Impl(&f)->base.format, JexVideoFourcc("I420"));
        EXPECT_EQ(Impl(&f)->height, c.height);
      }
    }
    ASSERT_TRUE(ZelkaLocalMonitorRemoveFromLocalRenderer(&monitor, &rh));
    for (int i = 0; i < 1000 && m->lastState.load() != ZELKA_DEVICESTATE_Stopped; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(m->lastState.load(), ZELKA_DEVICESTATE_Stopped);
    EXPECT_EQ(workers(), 0u);
    JexSharedVoidPtrDestruct(&rh);
    JexSharedVoidPtrDestruct(&monitor);
    JexScreenDestruct(&screen);
  }
}

// A source's own thread (a capture thread whose picture changed size) posts
// work on the endpoint through a reference it takes for the post; when the
// application lets go of the source meanwhile and the endpoint takes no
// more work (it is going too), that reference is the last one. The source's
// destruction joins the source's threads, so it must not run on the posting
// thread: it goes to a clean-up thread. Many rounds with the application's
// release racing the post; the source is never destructed on the posting
// thread.
TEST_F(ZelkaLocalMonitorTest, ASourceReleasedWhileItsThreadPostsIsNeverDestructedOnThatThread) {
  struct Round {
    JexWeakVoidPtr endpoint, self;
    std::atomic<bool> go{false}, destructed{false};
    std::atomic<JexThreadId> poster{}, destructedOn{};
  };
  JexWeakVoidPtr endpointWeak;
  JexWeakVoidPtrConstructFromShared(&endpointWeak, &endpoint_);
  auto* endpoint = static_cast<ZelkaEndpoint*>(endpoint_.object);
  auto stopped = [endpoint](bool value) {
    JexCriticalSectionEnter(&endpoint->executorLock);
    endpoint->executorStopped = value;
    JexCriticalSectionLeave(&endpoint->executorLock);
  };
  stopped(true);
  int onPoster = 0, rounds = 0;
  for (int i = 0; i < 400; ++i) {
    Round r;
    JexWeakVoidPtrConstructCopy(&r.endpoint, &endpointWeak);
    JexSharedVoidPtr source;
    JexSharedVoidPtrConstruct(&source, &r, JexMemoryGetAllocator(), [](void* object, JexAllocator*) {
      auto* round = static_cast<Round*>(object);
      round->destructedOn.store(JexThreadGetCurrentId());
      round->destructed.store(true);
    });
    JexWeakVoidPtrConstructFromShared(&r.self, &source);
    JexThread poster;
    ASSERT_NE(JexThreadConstruct(&poster, "Test Source Thread", JexThreadGetNormalPriority(),
                                 nullptr,
                                 [](JexThread*, void* argument) -> void* {
                                   auto* round = static_cast<Round*>(argument);
                                   round->poster.store(JexThreadGetCurrentId());
                                   while (!round->go.load()) {
                                   }
                                   ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
                                       &round->endpoint, &round->self, [](JexProperties*) {},
                                       JexMemoryGetAllocator(), 0);
                                   return nullptr;
                                 },
                                 &r),
              nullptr);
    ASSERT_TRUE(JexThreadStart(&poster));
    while (r.poster.load() == JexThreadId{}) {
    }
    r.go.store(true);
    // The release lands anywhere from before the post's own reference to after it.
    for (int spin = 0; spin < (i % 40) * 50; ++spin)
      std::atomic_signal_fence(std::memory_order_seq_cst);
    JexSharedVoidPtrDestruct(&source);
    JexThreadJoin(&poster);
    for (int k = 0; k < 1000 && !r.destructed.load(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(r.destructed.load());
    if (JexThreadIdEqual(r.destructedOn.load(), r.poster.load())) ++onPoster;
    ++rounds;
    JexThreadDestruct(&poster);
    JexWeakVoidPtrDestruct(&r.self);
    JexWeakVoidPtrDestruct(&r.endpoint);
  }
  stopped(false);
  JexWeakVoidPtrDestruct(&endpointWeak);
  EXPECT_EQ(rounds, 400);
  EXPECT_EQ(onPoster, 0);
}

}  // namespace zelkalocalmonitor_test
