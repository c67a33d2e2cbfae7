// The local window share over a window of the virtual desktop and a real
// endpoint: capture starts with the first stream that wants frames and
// stops with the last (states reported), frames reach the streams as I420,
// a minimised window sends nothing and is reported Suspended once, previews
// answer by window state, icons are chosen strictly below the size asked,
// and no log line or statistics record shows the title while hashing.
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/ui/jexdesktopvirtual.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "ZelkaClient.h"
#include "zelkaapi_device.h"

namespace windowsharetest {

const uint32_t kGreen = 0xff00ff00u;
const char kTitle[] = "Quarterly numbers - private";

struct Stream {
  std::mutex mutex;
  std::vector<std::pair<size_t, size_t>> sizes;
  std::atomic<bool> wants{true};
  std::string label;
};

struct Renderer {
  std::string name;
  Stream* stream = nullptr;
  std::atomic<int> released{0};
};

Renderer* Of(const JexSharedVoidPtr* h) { return static_cast<Renderer*>(h->object); }

bool Make(Renderer* r, ZelkaVirtualVideoSink* sink) {
  auto* s = new Stream();
  r->stream = s;
  sink->stream = s;
  sink->deliver = [](void* stream, const JexVideoFrame* frame) {
    auto* st = static_cast<Stream*>(stream);
    auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
    EXPECT_EQ(impl->base.format, JexVideoFourcc("I420"));
    std::lock_guard<std::mutex> lock(st->mutex);
    st->sizes.push_back({impl->width, impl->height});
  };
  sink->wantsFrames = [](void* stream) { return static_cast<Stream*>(stream)->wants.load(); };
  sink->minFrameInterval = [](void*) { return INT64_MAX; };
  sink->setLabel = [](void* stream, const JexString* label) {
    static_cast<Stream*>(stream)->label = JexStringGetCStr(label);
  };
  sink->release = [](void* stream) { delete static_cast<Stream*>(stream); };
  return true;
}

const ZelkaVirtualVideoSinkOps kOps = {
    .rendererObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
    .rendererName = [](const JexSharedVoidPtr* h) { return Of(h)->name.c_str(); },
    .makeLocalStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, const JexWeakVoidPtr*,
                          ZelkaVirtualVideoSink* sink) { return Make(Of(r), sink); },
    .makeRemoteStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, int32_t, const char*,
                           const JexWeakVoidPtr*,
                           ZelkaVirtualVideoSink* sink) { return Make(Of(r), sink); },
};

class ZelkaLocalWindowShareTest : public ZelkaEndpointFixture {
 public:
  ZelkaLocalWindowShareTest() : ZelkaEndpointFixture("zelkalocalwindowshare") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    ASSERT_TRUE(JexUiInitialize());
    JexDesktopVirtualReset();
    // A pointer off the window: drawn when asked for, and never seen.
    static const uint32_t pointer = 0xffff0000u;
    JexDesktopVirtualSetCursor(-10, -10, 0, 0, 1, 1, &pointer);
    JexRectangle bounds = {0, 0, 640, 360};
    JexScreen screen;
    ASSERT_NE(JexScreenConstruct(&screen, "m0", "m0", "m0", &bounds, &bounds, 96, 96, 1.0f, true,
                                 JEX_SCREENORIENTATION_Normal, JexMemoryGetAllocator()),
              nullptr);
    ASSERT_TRUE(JexScreenVirtualSetMonitors(&screen, 1));
    JexScreenDestruct(&screen);
    window_ = {};
    window_.id = 4242;
    window_.pid = (uint32_t)getpid();
    window_.title = kTitle;
    window_.className = "Spreadsheet";
    window_.app = true;
    window_.rect = {10, 10, 330, 190};
    window_.colour = kGreen;
    ASSERT_TRUE(JexDesktopVirtualAddWindow(&window_));
    ASSERT_NE(JexWindowCapturerConstruct(&capturer_, &window_.id, JexMemoryGetAllocator()),
              nullptr);
    ZelkaLocalWindowShareSetSinkOps(&kOps);
    ASSERT_NE(
        ZelkaLocalWindowShareConstruct(&share_, &endpoint_, &capturer_, JexMemoryGetAllocator()),
        nullptr);
    w_ = ZelkaLocalWindowShareGet(&share_, "test");
    renderer_.name = "preview";
    JexSharedVoidPtrConstruct(&rendererHandle_, &renderer_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&share_);
    JexSharedVoidPtrDestruct(&rendererHandle_);
    // The executor's last jobs may hold the share (and stop its capture).
    ZelkaEndpointFixture::TearDown();
    JexWindowCapturerDestruct(&capturer_);
    ZelkaLocalWindowShareSetSinkOps(nullptr);
    JexDesktopVirtualReset();
    JexUiUninitialize();
  }
  bool StateBecomes(int32_t state) {
    for (int i = 0; i < 1000 && w_->lastState.load() != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return w_->lastState.load() == state;
  }
  size_t Frames() {
    std::lock_guard<std::mutex> lock(renderer_.stream->mutex);
    return renderer_.stream->sizes.size();
  }
  bool FramesArrive(size_t after) {
    for (int i = 0; i < 1000 && Frames() <= after; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Frames() > after;
  }

  JexDesktopVirtualWindow window_;
  JexWindowCapturer capturer_;
  JexSharedVoidPtr share_;
  JexTestLent lentShare_{&share_};  // handed to exports as a callback would
  ZelkaLocalWindowShare* w_ = nullptr;
  Renderer renderer_;
  JexSharedVoidPtr rendererHandle_;
  JexTestLent lentRendererHandle_{&rendererHandle_};  // handed to exports as a callback would
};

TEST_F(ZelkaLocalWindowShareTest, IdentityComesFromTheWindow) {
  ASSERT_NE(w_, nullptr);
  EXPECT_STREQ(ZelkaLocalWindowShareGetId(&share_), "4242");
  EXPECT_STREQ(ZelkaLocalWindowShareGetName(&share_), kTitle);
  EXPECT_TRUE(ZelkaLocalWindowShareIsNameSet(&share_));
  EXPECT_STREQ(ZelkaLocalWindowShareGetUpdatedName(&share_), kTitle);
  EXPECT_EQ(ZelkaLocalWindowShareGetProcessId(&share_), (uint32_t)getpid());
  EXPECT_STREQ(ZelkaLocalWindowShareGetPreviewLabel(&share_), "Preview");
  EXPECT_EQ(ZelkaLocalWindowShareGetWindowState(&share_), ZELKA_LOCALWINDOWSHARE_Visible);
  int word = 0;
  ASSERT_TRUE(ZelkaLocalWindowShareSetUserData(&share_, &word));
  EXPECT_EQ(ZelkaLocalWindowShareGetUserData(&share_), &word);
  // The device record gives the share back; another kind gives nothing.
  JexSharedVoidPtr device, back;
  ASSERT_NE(ZelkaDeviceConstructFromLocalWindowShare(&device, &share_, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaDeviceGetLocalWindowShare(&back, static_cast<ZelkaDevice*>(device.object),
                                           JexMemoryGetAllocator()),
            nullptr);
  EXPECT_EQ(back.object, share_.object);
  JexSharedVoidPtrDestruct(&back);
  JexSharedVoidPtrDestruct(&device);
  EXPECT_TRUE(ZelkaLocalWindowShareIsWindowCapturer_(&share_, &capturer_));
  EXPECT_FALSE(ZelkaLocalWindowShareDisableIfWindowCapturer(&share_, nullptr));
  EXPECT_TRUE(ZelkaLocalWindowShareDisable(&share_));
  EXPECT_FALSE(ZelkaLocalWindowShareDisable(&share_));
  EXPECT_FALSE(ZelkaLocalWindowShareIsWindowCapturer_(&share_, &capturer_));
  JexVideoFrame preview;
  JexVideoFrameConstructDefault(&preview, JexMemoryGetAllocator());
  EXPECT_EQ(ZelkaLocalWindowShareGetPreviewFrame(&share_, 160, 160, &preview),
            ZELKA_LOCALWINDOWSHAREPREVIEW_Failure);
  JexVideoFrameDestruct(&preview);
}

// Capture follows the streams; the label reaches local streams; the
// interval 0 is taken as the shortest the constraints allow; an unchanged
// capability posts nothing.
TEST_F(ZelkaLocalWindowShareTest, CaptureFollowsTheStreamsWithItsSettings) {
  ASSERT_TRUE(ZelkaLocalWindowShareSetPreviewLabel(&share_, "Numbers"));
  ASSERT_TRUE(ZelkaLocalWindowShareAddToLocalRenderer(&share_, &rendererHandle_));
  EXPECT_EQ(renderer_.stream->label, "Numbers");
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  ASSERT_TRUE(FramesArrive(0));
  {
    std::lock_guard<std::mutex> lock(renderer_.stream->mutex);
    EXPECT_EQ(renderer_.stream->sizes[0], std::make_pair((size_t)320, (size_t)180));
  }
  EXPECT_EQ(ZelkaConstraintsGetActualWidth(&w_->constraints), 320u);

  w_->lastState.store(-1);
  ASSERT_TRUE(ZelkaLocalWindowShareSetCaptureInterval(&share_, 0));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_ConfigureSuccess));
  JexCriticalSectionEnter(&w_->stateLock);
  EXPECT_EQ(w_->currentInterval, 33333333);
  JexCriticalSectionLeave(&w_->stateLock);
  EXPECT_EQ(JexWindowCapturerGetFrameInterval(&capturer_), 33333333);

  w_->lastState.store(-1);
  ASSERT_TRUE(ZelkaLocalWindowShareSetCapability(&share_, 100000000, false, true));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_ConfigureSuccess));
  EXPECT_EQ(JexWindowCapturerGetOptions(&capturer_), JEX_WINDOWCAPTURER_OPTION_REDACT);
  EXPECT_EQ(JexWindowCapturerGetFrameInterval(&capturer_), 100000000);
  w_->intervalChanged = false;
  ASSERT_TRUE(ZelkaLocalWindowShareSetCapability(&share_, 100000000, false, true));
  EXPECT_FALSE(w_->intervalChanged);  // nothing changed, nothing posted

  ZelkaLocalVideoSourceStats stats = {};
  JexStringConstructDefault(&stats.name, JexMemoryGetAllocator());
  JexStringConstructDefault(&stats.id, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaLocalWindowShareGetStats_(&share_, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.id), "4242");
  EXPECT_EQ(stats.width, 320u);
  EXPECT_GT(stats.totalFrames, 0u);
  JexStringDestruct(&stats.name);
  JexStringDestruct(&stats.id);

  ASSERT_TRUE(ZelkaLocalWindowShareRemoveFromLocalRenderer(&share_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Stopped));
  EXPECT_FALSE(w_->capturing.load());
}

// A window of 1080 lines is normalised by three workers, which send its
// frames at its size; the workers stop with the capture.
TEST_F(ZelkaLocalWindowShareTest, ATallWindowIsNormalisedByWorkersThatStopWithTheCapture) {
  window_.rect = {0, 0, 1920, 1080};
  ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&window_));
  ASSERT_TRUE(ZelkaLocalWindowShareAddToLocalRenderer(&share_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&w_->frameNormalizer);
  ASSERT_NE(item, nullptr);
  auto workers = [&] { return ZelkaFrameNormalizationItemGetWorkerCount(item); };
  ASSERT_TRUE(FramesArrive(2));
  EXPECT_EQ(workers(), 3u);
  EXPECT_GE(item->framesSent.load(), 1u);
  {
    std::lock_guard<std::mutex> lock(renderer_.stream->mutex);
    EXPECT_EQ(renderer_.stream->sizes.back(), std::make_pair((size_t)1920, (size_t)1080));
  }
  ASSERT_TRUE(ZelkaLocalWindowShareRemoveFromLocalRenderer(&share_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Stopped));
  EXPECT_EQ(workers(), 0u);
}

// A minimised window sends no frames, is reported Suspended once however
// many ticks the capture thread makes, and answers previews with 2; a
// closed one with 3.
TEST_F(ZelkaLocalWindowShareTest, MinimisedAndClosedWindows) {
  JexTestLogCapture log("all@ZelkaLocalWindowShare");
  ASSERT_TRUE(ZelkaLocalWindowShareSetCaptureInterval(&share_, 40000000));
  ASSERT_TRUE(ZelkaLocalWindowShareAddToRemoteRenderer(&share_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  ASSERT_TRUE(FramesArrive(0));
  JexVideoFrame preview;
  JexVideoFrameConstructDefault(&preview, JexMemoryGetAllocator());
  EXPECT_EQ(ZelkaLocalWindowShareGetPreviewFrame(&share_, 160, 160, &preview),
            ZELKA_LOCALWINDOWSHAREPREVIEW_Success);

  window_.minimised = true;
  ASSERT_TRUE(JexDesktopVirtualUpdateWindow(&window_));
  JexWindowCapturerUpdateWindowState(&capturer_);
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Suspended));
  EXPECT_EQ(ZelkaLocalWindowShareGetWindowState(&share_), ZELKA_LOCALWINDOWSHARE_Minimized);
  const size_t frames = Frames();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // about 10 ticks
  EXPECT_EQ(Frames(), frames);
  EXPECT_EQ(ZelkaLocalWindowShareGetPreviewFrame(&share_, 160, 160, &preview),
            ZELKA_LOCALWINDOWSHAREPREVIEW_Minimized);

  ASSERT_TRUE(JexDesktopVirtualRemoveWindow(window_.id));
  JexWindowCapturerUpdateWindowState(&capturer_);
  EXPECT_EQ(ZelkaLocalWindowShareGetPreviewFrame(&share_, 160, 160, &preview),
            ZELKA_LOCALWINDOWSHAREPREVIEW_Closed);
  JexVideoFrameDestruct(&preview);
  for (int i = 0;
       i < 100 && ZelkaLocalWindowShareGetWindowState(&share_) != ZELKA_LOCALWINDOWSHARE_Closed;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(ZelkaLocalWindowShareRemoveFromRemoteRenderer(&share_, &rendererHandle_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Stopped));
  // Once on minimising, once on closing: not once a tick.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "LocalWindowShare 4242 reports state 4"), 2)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to run async updating"), 0);
}

// The C exports: the preview and the icon reach C callbacks on the
// executor; the virtual window has no icon, so the icon text is empty.
TEST_F(ZelkaLocalWindowShareTest, ExportedPreviewAndIcon) {
  static std::mutex mutex;
  static std::vector<std::pair<std::string, int32_t>> answers;
  answers.clear();
  ASSERT_TRUE(ZelkaLocalWindowShareGetPreviewFrameDataUriAsyncNative(
      &share_, 160, 160, [](const JexSharedVoidPtr*, const char* text, int32_t result) {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({text, result});
      }));
  ASSERT_TRUE(ZelkaLocalWindowShareGetApplicationIconFrameDataUriAsyncNative(
      &share_, 64, 64, [](const JexSharedVoidPtr*, const char* icon) {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back({icon, -1});
      }));
  EXPECT_FALSE(ZelkaLocalWindowShareGetPreviewFrameDataUriAsyncNative(&share_, 160, 160, nullptr));
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (answers.size() == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].second, ZELKA_LOCALWINDOWSHAREPREVIEW_Success);
  EXPECT_EQ(answers[0].first.rfind("data:image/bmp;base64,", 0), 0u);
  EXPECT_EQ(answers[1].first, "");
  EXPECT_STREQ(ZelkaLocalWindowShareGetIdNative(&share_), "4242");
}

// While the log hashes personal values, the title reaches neither a log
// line nor the statistics.
TEST_F(ZelkaLocalWindowShareTest, HashingKeepsTheTitleOutOfLogsAndStatistics) {
  JexLogSetHashing(true);
  JexSharedVoidPtr hashed;
  JexTestLent lentHashed_{&hashed};  // handed to exports as a callback would
  JexTestLogCapture log("all@all");
  ASSERT_NE(
      ZelkaLocalWindowShareConstruct(&hashed, &endpoint_, &capturer_, JexMemoryGetAllocator()),
      nullptr);
  ZelkaLocalWindowShare* h = ZelkaLocalWindowShareGet(&hashed, "test");
  ASSERT_TRUE(ZelkaLocalWindowShareSetMaxConstraints(&hashed, 1280, 720, 100000000));
  ASSERT_TRUE(ZelkaLocalWindowShareSetMinFrameInterval(&hashed, 100000000));
  ASSERT_TRUE(ZelkaLocalWindowShareAddToLocalRenderer(&hashed, &rendererHandle_));
  for (int i = 0; i < 1000 && h->lastState.load() != ZELKA_DEVICESTATE_Started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(FramesArrive(0));
  ZelkaLocalVideoSourceStats stats = {};
  JexStringConstructDefault(&stats.name, JexMemoryGetAllocator());
  JexStringConstructDefault(&stats.id, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaLocalWindowShareGetStats_(&hashed, &stats));
  EXPECT_EQ(JexStringGetLength(&stats.name), 40u);
  EXPECT_EQ(std::string(JexStringGetCStr(&stats.name)).find("Quarterly"), std::string::npos);
  JexStringDestruct(&stats.name);
  JexStringDestruct(&stats.id);
  EXPECT_FALSE(ZelkaLocalWindowShareSetPositionInLocalRenderer(&hashed, &rendererHandle_, 0, 0, 10,
                                                               10, 33333333));
  ASSERT_TRUE(ZelkaLocalWindowShareRemoveFromLocalRenderer(&hashed, &rendererHandle_));
  for (int i = 0; i < 1000 && h->lastState.load() != ZELKA_DEVICESTATE_Stopped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexSharedVoidPtrDestruct(&hashed);
  JexLogSetHashing(false);
  ASSERT_FALSE(log.Messages().empty());
  for (const std::string& m : log.Messages())
    EXPECT_EQ(m.find("Quarterly"), std::string::npos) << m;
}

// Icons: the last one strictly below the size asked in both sides.
TEST(ZelkaLocalWindowShareIcons, TheLastIconStrictlyBelowTheSizeWins) {
  JexAllocator* a = JexMemoryGetAllocator();
  const uint32_t sides[][2] = {{16, 16}, {32, 32}, {48, 40}, {64, 64}, {128, 128}};
  JexVector<JexSharedPtr> icons;
  JexVectorSharedVoidPtrConstructDefault(&icons, a);
  for (const auto& s : sides) {
    JexVideoFrame f;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("BGRA"), s[0], s[1], nullptr,
                                                    0, nullptr, a, a),
              nullptr);
    ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&icons, &f));
    JexVideoFrameDestruct(&f);
  }
  const struct {
    JexSizeT w, h;
    int64_t chosen;
  } cases[] = {{64, 64, 2}, {65, 65, 3}, {16, 16, -1}, {1000, 1000, 4}, {49, 41, 2}, {48, 48, 1}};
  for (const auto& k : cases)
    EXPECT_EQ(ZelkaLocalWindowShareChooseIcon_(&icons, k.w, k.h), k.chosen) << k.w << "x" << k.h;
  JexVectorSharedVoidPtrDestruct(&icons);
}

}  // namespace windowsharetest

#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "tests/common/lentblocks.h"

namespace windowsharetest {

std::atomic<int> rawFrames{0};
std::atomic<const void*> rawDevice{nullptr};

void OnRawFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
                const JexSharedVoidPtr*) {
  rawDevice = device->object;
  ++rawFrames;
}

// The endpoint's frame listener for a window share: the share's stream on
// the hidden raw-frames renderer is placed at the size and rate asked for
// (the registration failed there before), its frames reach the listener,
// and nothing after the listener is unregistered. The placement is read
// from its log record: the window is captured at its own size, and the
// stream's size follows each delivered frame, so a frame that arrives
// before the check (the capture runs once the share is attached) has
// already replaced the size asked for.
TEST_F(ZelkaLocalWindowShareTest, ItsRawFramesAreShownAtTheSizeAskedForUntilUnregistered) {
  ZelkaLocalRendererRegisterSinkOps();  // the library's own renderer streams
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ASSERT_NE(e, nullptr);
  rawFrames = 0;
  JexTestLogCapture log("all");
  ASSERT_TRUE(
      ZelkaEndpointRegisterLocalWindowShareFrameListener(e, &share_, &OnRawFrame, 160, 90, 50000000))
      << log.Dump();
  {
    JexCriticalSectionEnter(&w_->renderersLock);
    ZelkaLocalRendererStream* s = ZelkaLocalRendererSinkStream_(w_->localStreams);
    JexCriticalSectionLeave(&w_->renderersLock);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frameInterval.load(), 50000000);
    EXPECT_EQ(s->state.load(), ZELKA_LOCALRENDERERSTREAM_ON);
  }
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, " with 160x90@20.00 state: 1"), 1) << log.Dump();
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Started));
  for (int i = 0; i < 1000 && rawFrames.load() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(rawFrames.load(), 2);
  EXPECT_EQ(rawDevice.load(), share_.object);

  ASSERT_TRUE(ZelkaEndpointUnregisterLocalWindowShareFrameListener(e, &share_));
  ASSERT_TRUE(StateBecomes(ZELKA_DEVICESTATE_Stopped));
  const int seen = rawFrames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rawFrames.load(), seen);
  EXPECT_EQ(w_->localStreams, nullptr);
}

}  // namespace windowsharetest
