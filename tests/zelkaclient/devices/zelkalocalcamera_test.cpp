// The local camera on the virtual cameras of the device layer, with fake
// renderer streams and a real endpoint for its jobs.
#include "jex/zelkaclient/devices/zelkalocalcamera.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <fstream>
#include <list>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/endpoint/zelkacpuprofile.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkalocalcamera_test {

namespace {

// The receiving end of a fake renderer stream. The camera writes to it through the function
// pointers set in MakeSink, partly from other threads, while the test reads it.
struct FakeStream {
  // Guards sizes and numbers, which grow together by one entry for each delivered frame; tests
  // lock it before reading either of them.
  std::mutex mutex;
  std::vector<std::pair<size_t, size_t>> sizes;
  // With the pictures of WriteClip this sample is the frame's number times 10, so 0, 10, 20 stands
  // for the first three frames in order.
  std::vector<int> numbers;  // the first luma sample of each frame
  // The camera learns this value by asking wantsFrames. Changing it has no effect on the capture
  // until the camera is told that the stream changed.
  std::atomic<bool> wants{true};
  std::string label;
  // What the stream's encoder asks for (0x0: nothing) and the last
  // constraints the camera handed it.
  std::atomic<uint32_t> encodeWidth{0}, encodeHeight{0};
  // Filled by setConstraints with the maximum of the last record, and 0 as long as none has come.
  std::atomic<uint32_t> offeredMaxWidth{0}, offeredMaxHeight{0};
  // Raised after the two offered sizes are stored, so a reader who sees the count go up also sees
  // the sizes that belong to it.
  std::atomic<int> constraintsSeen{0};
  std::atomic<bool> paused{false};
};

// A renderer that lives on the test's stack. Handles to it do not own it, so it has to outlive the
// streams and handles made for it.
struct FakeRenderer {
  std::string name;
  // Copied into the stream when it is made. To change the answer of an existing stream, set wants
  // on the stream itself.
  bool initiallyWants = true;
  // Borrowed from the sink that owns it. After the camera releases the stream, as on removal of
  // the renderer, this pointer is stale until a new stream is made.
  FakeStream* stream = nullptr;
  std::atomic<int> released{0};
};

FakeRenderer* RendererOf(const JexSharedVoidPtr* h) {
  return static_cast<FakeRenderer*>(h->object);
}

// Makes a stream for the renderer and fills the sink's function table. The lambdas capture
// nothing, since the table takes plain function pointers, and get the stream back as their first
// argument. From here the sink's holder owns the stream and frees it through release.
bool MakeSink(FakeRenderer* r, ZelkaVirtualVideoSink* sink) {
  auto* s = new FakeStream();
  s->wants = r->initiallyWants;
  r->stream = s;
  sink->stream = s;
  // May run on a normalisation worker as well as on the thread that pushes frames, hence the lock.
  sink->deliver = [](void* stream, const JexVideoFrame* frame) {
    auto* st = static_cast<FakeStream*>(stream);
    auto* impl = static_cast<JexVideoFrameImpl*>(frame->object);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->sizes.push_back({impl->width, impl->height});
    // The first visible sample lies at the plane's offset, which need not be 0 when the frame is a
    // cut-out of a larger buffer.
    st->numbers.push_back(impl->planes[0].buffer[impl->planes[0].offset]);
  };
  sink->wantsFrames = [](void* stream) { return static_cast<FakeStream*>(stream)->wants.load(); };
  sink->setLabel = [](void* stream, const JexString* label) {
    static_cast<FakeStream*>(stream)->label = label->text;
  };
  // Frees the stream, so a test must not read the renderer's stream pointer after it removed that
  // renderer from the camera.
  sink->release = [](void* stream) { delete static_cast<FakeStream*>(stream); };
  sink->encodeRequest = [](void* stream, uint32_t* w, uint32_t* h, int64_t* t) {
    auto* st = static_cast<FakeStream*>(stream);
    *w = st->encodeWidth.load();
    *h = st->encodeHeight.load();
    *t = 33333333;
    // A size of 0x0 answers false, which means that this encoder asks for nothing. The interval
    // handed out is fixed at 33333333 nanoseconds, about 30 frames a second.
    return *w != 0 && *h != 0;
  };
  sink->setPaused = [](void* stream, bool on) { static_cast<FakeStream*>(stream)->paused = on; };
  sink->setConstraints = [](void* stream, const JexVideoSourceConstraints* record) {
    auto* st = static_cast<FakeStream*>(stream);
    st->offeredMaxWidth = JexVideoSourceConstraintsGetMaxWidth(record);
    st->offeredMaxHeight = JexVideoSourceConstraintsGetMaxHeight(record);
    st->constraintsSeen.fetch_add(1);
  };
  return true;
}

// Local and remote streams are made by the same MakeSink, so a test can look at either in the same
// way. The renderer's identity is the address of the FakeRenderer, which is the same for two
// handles over one renderer.
const ZelkaVirtualVideoSinkOps kSinkOps = {
    .rendererObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
    .rendererName = [](const JexSharedVoidPtr* h) { return RendererOf(h)->name.c_str(); },
    .makeLocalStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, const JexWeakVoidPtr*,
                          ZelkaVirtualVideoSink* sink) { return MakeSink(RendererOf(r), sink); },
    .makeRemoteStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, int32_t, const char*,
                           const JexWeakVoidPtr*,
                           ZelkaVirtualVideoSink* sink) { return MakeSink(RendererOf(r), sink); },
};

// The processor load in percent that the camera is told. It is atomic because the frame-rate watch
// may ask for it on another thread while a test sets it.
std::atomic<float> gCpuUsage{0.0f};

class ZelkaLocalCameraTest;
// Gives callbacks that cannot capture anything a way to the running test. It is set in SetUp and
// cleared in TearDown, so a callback that uses it must have finished before the fixture goes.
ZelkaLocalCameraTest* gTest = nullptr;

// Fixture for cameras built by hand over virtual capturers, and for those that the endpoint's
// detection builds. It owns the capturers, one reference to each camera made here and the timer
// manager, and TearDown releases them in the order in which they depend on one another.
class ZelkaLocalCameraTest : public ZelkaEndpointFixture {
 public:
  ZelkaLocalCameraTest() : ZelkaEndpointFixture("zelkalocalcamera") {}
  // The base comes first because it provides the endpoint. The sink and load hooks are in place
  // before a test can make a camera.
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    ASSERT_TRUE(JexDeviceManagerInitialize());
    // Virtual cameras belong to the device layer and not to the test object, so the layer is reset
    // both before and after a test.
    JexDeviceVirtualReset();
    gTest = this;
    gCpuUsage = 0.0f;
    ZelkaLocalCameraSetSinkOps(&kSinkOps);
    ZelkaLocalCameraSetCpuUsageQuery([](const JexSharedVoidPtr*) { return gCpuUsage.load(); });
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "camtest", 0, 1, JexMemoryGetAllocator()),
              nullptr);
  }
  // Dropping the handles is not enough to end a camera, as queued jobs and workers may hold it
  // too. So weak references are taken first, the strong ones are dropped, and the capturers and
  // timers go only after the weak ones no longer lead to a camera.
  void TearDown() override {
    std::vector<JexWeakVoidPtr> weak(cameras_.size());
    size_t i = 0;
    for (auto& h : cameras_) {
      // The weak reference has to be made before the strong one is dropped; afterwards there may
      // be no camera left to refer to.
      JexWeakVoidPtrConstructFromShared(&weak[i++], &h);
      JexSharedVoidPtrDestruct(&h);
    }
    cameras_.clear();
    // Jobs still queued and normalisation workers still sending hold
    // cameras; the last holder stops the capture (and the camera's timers)
    // before the capturers and the timer manager go.
    Drain();
    // Polls with a pause of one millisecond, for at least ten seconds if need be. The bound keeps
    // a camera that somebody still holds from hanging the whole test run.
    for (int round = 0; round < 10000; ++round) {
      ZelkaExecutorJoinCleanUps(true);
      bool alive = false;
      for (auto& w : weak) {
        JexSharedVoidPtr strong;
        // A successful upgrade proves that the camera still lives. The reference gained by asking
        // must be dropped at once, or the probe itself would keep the camera alive.
        if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &w) != nullptr) {
          alive = true;
          JexSharedVoidPtrDestruct(&strong);
        }
      }
      if (!alive) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ZelkaExecutorJoinCleanUps(true);
    for (auto& w : weak) JexWeakVoidPtrDestruct(&w);
    // The cameras were given these as raw pointers, so the capturers may be freed only after the
    // wait above.
    for (JexVideoCapturer* k : capturers_) {
      JexVideoCapturerDestruct(k);
      delete k;
    }
    capturers_.clear();
    // Cameras keep timers in this manager, which is why it is destructed after them.
    JexTimerManagerDestruct(&timers_);
    ZelkaLocalCameraSetSinkOps(nullptr);
    ZelkaLocalCameraSetCpuUsageQuery(nullptr);
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
    gTest = nullptr;
    // The base's tear-down comes last, because Drain and the camera clean-up above still need the
    // endpoint.
    ZelkaEndpointFixture::TearDown();
  }

  // A Y4M clip of count frames, each frame's samples all equal to its
  // number times 10.
  std::string WriteClip(uint32_t width, uint32_t height, int count) {
    // The name carries only the size, so a second clip of the same size in one test would
    // overwrite the first.
    std::string path = temp_ / ("clip" + std::to_string(width) + "x" + std::to_string(height) +
                                ".y4m");
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << width << " H" << height << " F30:1 Ip A1:1 C420jpeg\n";
    // One I420 picture: a full luma plane and two quarter-size chroma planes. 640x480 gives 640 *
    // 480 * 3 / 2 = 460800 bytes.
    std::string picture(width * height * 3 / 2, '\0');
    for (int i = 0; i < count; ++i) {
      out << "FRAME\n";
      // Frame 5 is filled with 50. The value has to fit in a byte, so frames are distinct up to
      // number 25 with 250; number 26 would wrap round to 4.
      std::fill(picture.begin(), picture.end(), (char)(i * 10));
      out << picture;
    }
    return path;
  }

  // A camera over a new capturer of the virtual camera id.
  ZelkaLocalCamera* Make(const char* id, JexSharedVoidPtr** handle) {
    // The camera uses the capturer by pointer, so it lives on the heap and is freed in TearDown,
    // after the camera.
    auto* capturer = new JexVideoCapturer();
    JexString text;
    JexStringConstructCStr(&text, id, JexMemoryGetAllocator());
    bool ok = JexVideoCapturerConstruct(capturer, &text, JexMemoryGetAllocator()) != nullptr;
    JexStringDestruct(&text);
    if (!ok) {
      // Its construct failed, so the memory is freed without a destruct.
      delete capturer;
      return nullptr;
    }
    // Recorded before the camera is built, so TearDown frees the capturer even if the camera's
    // construct fails.
    capturers_.push_back(capturer);
    cameras_.emplace_back();
    JexSharedVoidPtr* h = &cameras_.back();
    if (ZelkaLocalCameraConstruct(h, &endpoint_, capturer, &timers_, JexMemoryGetAllocator()) ==
        nullptr)
      return nullptr;
    if (handle != nullptr) *handle = h;
    // The returned pointer is borrowed from the handle in cameras_, and stays valid until TearDown
    // at least.
    return ZelkaLocalCameraGet(h, "test");
  }

  // The deleter does nothing because the renderer is on the caller's stack. Destructing the handle
  // frees only what the handle itself needed.
  static JexSharedVoidPtr RendererHandle(FakeRenderer* r) {
    JexSharedVoidPtr h;
    JexSharedVoidPtrConstruct(&h, r, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
    return h;
  }

  // Every job posted before has run (the executor runs them in order).
  void Drain() {
    // Static because the posted job is a plain function and cannot capture a local. All calls
    // share this one flag, so Drain must not run on two threads at once.
    static bool done;
    // Reset before the job is posted; doing it later could wipe out the answer of a job that has
    // already run.
    done = false;
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    // A failure here ends only Drain and not the calling test, because the assertion returns from
    // the function it stands in. The job needs no values of its own, so the property set stays
    // empty.
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        ZelkaEndpointGet(&endpoint_, "test"),
        [](JexProperties*) { gTest->Notify([] { done = true; }); }, &set));
    JexPropertiesDestruct(&set);
    // Covers the jobs queued before the call. A job that one of them posts in turn may land behind
    // this one, which is why some tests drain twice.
    ASSERT_TRUE(WaitFor([] { return done; }));
  }

  JexTimerManager timers_;
  // A list and not a vector: Make hands out pointers to its elements, and a second Make must not
  // move the first handle.
  std::list<JexSharedVoidPtr> cameras_;
  std::vector<JexVideoCapturer*> capturers_;
};

// Follows one camera from its first stream to its last: it runs while at least one stream wants
// frames, whether local or remote, and each step is checked once the executor has caught up.
TEST_F(ZelkaLocalCameraTest, StartsAndStopsAsStreamsComeAndGoAndNormalizesFrames) {
  ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("clip", WriteClip(640, 480, 4).c_str()));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("clip", &h);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(ZelkaLocalCameraGetId(h), "clip");
  FakeRenderer preview{"Preview window"}, conference{"Conference"};
  JexSharedVoidPtr ph = RendererHandle(&preview), ch = RendererHandle(&conference);

  // A preview that does not want frames yet starts nothing.
  preview.initiallyWants = false;
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
  FakeStream* first = preview.stream;
  // Adding the same renderer again succeeds but makes no second stream, as the unchanged pointer
  // shows.
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));  // the same stream
  EXPECT_EQ(preview.stream, first);
  Drain();
  EXPECT_FALSE(c->started.load());
  preview.stream->wants = true;
  // Setting wants alone goes unnoticed; this call is what makes the camera ask its streams again
  // and post the start.
  ZelkaLocalCameraLocalRendererStreamChanged_(&c->head.weakSelf);
  Drain();
  ASSERT_TRUE(c->started.load());
  EXPECT_EQ(c->lastState.load(), ZELKA_DEVICESTATE_Started);
  // The encode size is that of the capture, 640x480, and not the 640x360 that the streams receive
  // after the crop.
  EXPECT_EQ(c->encodeSize.width, 640u);
  EXPECT_EQ(c->encodeSize.height, 480u);

  // 640x480 is cut to 16:9 about its centre (640x360) and sent inline.
  ASSERT_TRUE(JexDeviceVirtualPushCamera(c->capturer, 3));
  {
    std::lock_guard<std::mutex> lock(preview.stream->mutex);
    // No wait is needed before this check: 480 lines give no normalisation workers, so the frames
    // are delivered before the push returns.
    ASSERT_EQ(preview.stream->sizes.size(), 3u);
    // The height for 16:9 at 640 is 640 * 9 / 16 = 360, so 60 rows are cut at the top and 60 at
    // the bottom.
    EXPECT_EQ(preview.stream->sizes[0], std::make_pair((size_t)640, (size_t)360));
    EXPECT_EQ(preview.stream->numbers, (std::vector<int>{0, 10, 20}));
  }
  EXPECT_EQ(c->framesSent.load(), 3u);

  // Paused frames are dropped before normalisation.
  ASSERT_TRUE(ZelkaLocalCameraPause_(h));
  EXPECT_TRUE(ZelkaLocalCameraIsPaused(h));
  ASSERT_TRUE(JexDeviceVirtualPushCamera(c->capturer, 2));
  // Unchanged at 3: the two frames pushed during the pause are counted as dropped and not as sent.
  EXPECT_EQ(c->framesSent.load(), 3u);
  EXPECT_EQ(c->framesDroppedPaused.load(), 2u);
  ASSERT_TRUE(ZelkaLocalCameraResume(h));

  // A conference stream keeps it running when the preview goes.
  ASSERT_TRUE(ZelkaLocalCameraAddToRemoteRenderer(h, &ch));
  // The remote stream was added before the local one goes, so the camera is not left without a
  // stream in between and has no reason to stop.
  ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(h, &ph));
  // The renderer is no longer attached, so a second removal answers false.
  EXPECT_FALSE(ZelkaLocalCameraRemoveFromLocalRenderer(h, &ph));
  Drain();
  EXPECT_TRUE(c->started.load());
  ASSERT_TRUE(ZelkaLocalCameraRemoveFromRemoteRenderer(h, &ch));
  Drain();
  EXPECT_FALSE(c->started.load());
  EXPECT_EQ(c->lastState.load(), ZELKA_DEVICESTATE_Stopped);
  JexSharedVoidPtrDestruct(&ph);
  JexSharedVoidPtrDestruct(&ch);
}

// While the endpoint's background effect runs, a started camera's frames go
// through it and come back to its streams; stopped, the camera lets go of
// the effect, and with the effect stopped frames go straight on.
TEST_F(ZelkaLocalCameraTest, FramesGoThroughTheEndpointsEffectWhileItRuns) {
  const std::string resources = temp_ / "res", effects = temp_ / "effects";
  const std::string blur = effects + "/blurred-background";
  // The folders are listed parents first, because mkdir makes only the last part of a path.
  for (const std::string& d : {resources, resources + "/frx", effects, blur}) mkdir(d.c_str(), 0700);
  std::ofstream(resources + "/frx/frx.js") << "//";
  std::ofstream(blur + "/config.js") << "//";
  std::ofstream(blur + "/version") << "1.0";
  ZelkaEndpoint* ep = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointCameraEffectInfo info;
  ZelkaEndpointCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
  info.effectType = ZELKA_ENDPOINTCAMERAEFFECTTYPE_Blur;
  info.blurIntensity = 3;
  JexStringAssignCStr(&info.pathToResources, resources.c_str());
  JexStringAssignCStr(&info.pathToEffect, blur.c_str());
  ASSERT_TRUE(ZelkaEndpointSetCameraBackgroundEffect(ep, &info));
  ZelkaEndpointCameraEffectInfoDestruct(&info);
  auto* effect = static_cast<ZelkaCameraEffect*>(ZelkaEndpointGetCameraEffect(ep));
  ASSERT_NE(effect, nullptr);
  // The executor has run its jobs after the drain, but the effect may still be starting, so its
  // started state is awaited separately.
  Drain();
  ASSERT_TRUE(WaitFor([&] { return ZelkaCameraEffectIsStarted(effect); }));

  ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("clip", WriteClip(640, 480, 4).c_str()));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("clip", &h);
  ASSERT_NE(c, nullptr);
  FakeRenderer preview{"Preview window"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
  Drain();
  ASSERT_TRUE(c->started.load());
  ASSERT_TRUE(c->effectAttached.load());
  ZelkaCameraEffectStats stats;
  // Reading also resets the figures, so what is read after the pushes covers this camera's frames
  // only.
  ZelkaCameraEffectGetAndResetStats(effect, &stats);
  // The effect takes one frame at a time: push until three came back.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(preview.stream->mutex);
      if (preview.stream->sizes.size() >= 3) break;
    }
    // Frames may be refused while the effect is busy, so one is pushed at a time with a pause
    // after it. 200 tries of 10 milliseconds bound the wait at a little over two seconds.
    ASSERT_TRUE(JexDeviceVirtualPushCamera(c->capturer, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lock(preview.stream->mutex);
    ASSERT_GE(preview.stream->sizes.size(), 3u);
    EXPECT_EQ(preview.stream->sizes[0], std::make_pair((size_t)640, (size_t)360));
  }
  ZelkaCameraEffectGetAndResetStats(effect, &stats);
  // A processing time above zero shows that the effect worked on the frames. Their size alone
  // would not, since a direct path gives 640x360 too.
  EXPECT_GT(stats.maxFrameProcessingTime, 0.0);  // they were the effect's

  // With the effect stopped the frames go straight to the streams.
  ASSERT_TRUE(ZelkaCameraEffectStop(effect));
  // Clears the figures once more, so that the zero expected below can only fail through work done
  // after the stop.
  ZelkaCameraEffectGetAndResetStats(effect, &stats);  // what it did before the stop
  size_t before;
  {
    std::lock_guard<std::mutex> lock(preview.stream->mutex);
    // The number of frames delivered so far varies from run to run, so the check below is made
    // against this count.
    before = preview.stream->sizes.size();
  }
  ASSERT_TRUE(JexDeviceVirtualPushCamera(c->capturer, 2));
  {
    std::lock_guard<std::mutex> lock(preview.stream->mutex);
    // Both frames are there as soon as the push returns, since neither the effect nor a worker
    // stands in the way.
    EXPECT_EQ(preview.stream->sizes.size(), before + 2);
  }
  ZelkaCameraEffectGetAndResetStats(effect, &stats);
  EXPECT_EQ(stats.maxFrameProcessingTime, 0.0);

  // A stopped camera lets go of the effect.
  ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(h, &ph));
  Drain();
  EXPECT_FALSE(c->started.load());
  // The effect belongs to the endpoint and outlives this capture, so the camera has to detach from
  // it when it stops.
  EXPECT_FALSE(c->effectAttached.load());
  JexSharedVoidPtrDestruct(&ph);
}

// Checks the path through the worker pool, where delivery happens on other threads after the push
// has returned.
TEST_F(ZelkaLocalCameraTest, LargeCapturesGoThroughTheWorkersInArrivalOrder) {
  ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("hd", WriteClip(1920, 1080, 6).c_str()));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("hd", &h);
  ASSERT_NE(c, nullptr);
  // Set before the first renderer is added, so that the capture starts at the full 1080 lines, the
  // height from which the pool has three workers.
  ASSERT_TRUE(ZelkaLocalCameraSetMaxConstraint(h, 1920, 1080, 33333333));
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
  Drain();
  ASSERT_TRUE(c->started.load());
  ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&c->frameNormalizer);
  EXPECT_EQ(item->workerCount, 3);
  // The clip has six frames, so twelve pushes play it twice.
  ASSERT_TRUE(JexDeviceVirtualPushCamera(c->capturer, 12));
  uint64_t taken = item->framesTaken.load();
  // With the workers busy a frame may be dropped, and how many are depends on the machine. What
  // holds is that taken and dropped add up to the frames pushed, for example 10 + 2 = 12.
  EXPECT_EQ(taken + item->framesDropped.load(), 12u);
  // Waits for as many deliveries as frames were taken, since dropped frames will not come. The
  // lock is released before the sleep so that the workers can deliver meanwhile.
  for (int i = 0; i < 10000; ++i) {
    {
      std::lock_guard<std::mutex> lock(preview.stream->mutex);
      if (preview.stream->numbers.size() >= taken) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> lock(preview.stream->mutex);
  // Frames carry 0, 10, ..., 50 in turn; what was taken arrives in order.
  std::vector<int> order;
  int round = 0, last = -1;
  for (int n : preview.stream->numbers) {
    if (n <= last) ++round;
    order.push_back(round * 100 + n);
    last = n;
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // 1920x1080 is 16:9 already, so nothing is cut off.
  EXPECT_EQ(preview.stream->sizes[0], std::make_pair((size_t)1920, (size_t)1080));
  JexSharedVoidPtrDestruct(&ph);
}

// A start that finds the reconfigure flag taken must not be lost: it is refused with an error for
// now and made up for when the flag is released.
TEST_F(ZelkaLocalCameraTest, ARendererAddedWhileTheFlagIsHeldStillStartsTheCamera) {
  ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("clip", WriteClip(640, 360, 2).c_str()));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("clip", &h);
  ASSERT_NE(c, nullptr);
  // Captured from before the renderer is added, because the refusal is logged by the job on the
  // executor.
  JexTestLogCapture log("error@ZelkaLocalCamera");
  // The frame-rate recalculation holds the flag.
  c->reconfiguring.store(true);
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
  Drain();
  // The renderer was accepted, but the start behind it could not take the flag.
  EXPECT_FALSE(c->started.load());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed due to other reconfigure in progress"), 1)
      << log.Dump();
  // Releasing through this call is what brings the start back: no renderer or stream changes
  // between here and the check that the camera runs.
  ZelkaLocalCameraReleaseReconfigure_(c);
  Drain();
  EXPECT_TRUE(c->started.load());
  JexSharedVoidPtrDestruct(&ph);
}

// A caller can tell from the result whether this very call disabled the camera, so of several
// calls only one is answered with true.
TEST_F(ZelkaLocalCameraTest, DisableAnswersWhetherItDisabled) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  // The capturer acts as a condition here: null does not match the camera's own, so the camera
  // stays enabled.
  EXPECT_FALSE(ZelkaLocalCameraDisableIfVideoCapturer(h, nullptr));
  EXPECT_TRUE(ZelkaLocalCameraIsVideoCapturer(h, c->capturer));
  {
    JexTestLogCapture log("error@ZelkaLocalCamera");
    // Set by hand to look like a disable in progress on another thread. The call must give up at
    // once with an error instead of waiting.
    c->disabling.store(true);  // another disable runs
    EXPECT_FALSE(ZelkaLocalCameraDisable(h));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed due to other reconfigure in progress"), 1);
    // Nothing else clears the hand-set flag, and with it left on, the disable below would be
    // refused too.
    c->disabling.store(false);
  }
  EXPECT_TRUE(ZelkaLocalCameraDisableIfVideoCapturer(h, c->capturer));
  // After the disable the camera no longer answers to its capturer, so a late call for the same
  // capturer finds no match.
  EXPECT_FALSE(ZelkaLocalCameraIsVideoCapturer(h, c->capturer));
  EXPECT_FALSE(ZelkaLocalCameraDisable(h));
  // A disabled camera starts nothing.
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  // Adding a renderer still succeeds on a disabled camera; the only difference is that no capture
  // follows.
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
  Drain();
  EXPECT_FALSE(c->started.load());
  JexSharedVoidPtrDestruct(&ph);
}

// The states the endpoint's camera family hears, "<id> <state>" in order.
std::vector<std::string> gHeard;

// The line is put together first and only the append runs inside Notify. Tests that read gHeard
// lock mutex_ for it, because the callbacks come from other threads.
void Hear(const JexSharedVoidPtr* camera, const char* what) {
  std::string line = std::string(ZelkaLocalCameraGetId(camera)) + " " + what;
  gTest->Notify([&] { gHeard.push_back(line); });
}

// A new reference to the camera the endpoint's detection built for an id;
// empty when there is none.
JexSharedVoidPtr DetectedCamera(ZelkaEndpoint* e, const char* id) {
  // Returned by value with a reference of its own, which the caller has to destruct. Because of it
  // the camera can still be looked at after the endpoint has let go of it.
  JexSharedVoidPtr found;
  JexSharedVoidPtrConstructDefault(&found);
  // The list may change as cameras come and go, so both the walk and the copy of the entry are
  // made under the endpoint's lock. Copying after the unlock could read an entry that was just
  // removed.
  JexCriticalSectionEnter(&e->lock);
  for (JexSharedPtr* p = e->devices.cameras.begin; p != e->devices.cameras.end; ++p) {
    if (strcmp(ZelkaLocalCameraGetId(p), id) == 0) {
      // found already holds a default-constructed value, which is destructed before the copy is
      // constructed in the same place.
      JexSharedVoidPtrDestruct(&found);
      JexSharedVoidPtrConstructCopy(&found, p);
      break;
    }
  }
  JexCriticalSectionLeave(&e->lock);
  return found;
}

// A camera that the endpoint's detection built starts and stops capturing
// on the executor while the device layer adds and removes other cameras;
// then the capturing camera goes, and the endpoint is destroyed while
// another one captures. Every lock is taken in one order (ThreadSanitizer
// reports a cycle of the camera's, the capture manager's and the
// endpoint's locks otherwise), capture changes are told in order, and
// nothing after the camera's removal.
TEST_F(ZelkaLocalCameraTest, DetectedCamerasCaptureWhileCamerasComeAndGoAndTheEndpointGoes) {
  // The list is global and would still hold the lines of an earlier test.
  gHeard.clear();
  // The cameras are there before the listener is registered, and "cam-a added" is still expected
  // below as the first thing heard.
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-a"));
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam-b"));
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointLocalCallbacks callbacks = {
      .onAdded = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d) { Hear(d, "added"); },
      .onRemoved = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d) { Hear(d, "removed"); },
      .onStateUpdated =
          [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d, int32_t state) {
            // Other states are left out, so the expected list holds only additions, removals and
            // capture changes.
            if (state == ZELKA_DEVICESTATE_Started || state == ZELKA_DEVICESTATE_Stopped)
              Hear(d, state == ZELKA_DEVICESTATE_Started ? "started" : "stopped");
          }};
  ASSERT_TRUE(ZelkaEndpointRegisterLocalCameraEventListener(e, &callbacks));
  JexSharedVoidPtr a = DetectedCamera(e, "cam-a"), b = DetectedCamera(e, "cam-b");
  ASSERT_FALSE(JexSharedPtrIsNull(&a));
  ASSERT_FALSE(JexSharedPtrIsNull(&b));
  ZelkaLocalCamera* ca = ZelkaLocalCameraGet(&a, "test");
  ZelkaLocalCamera* cb = ZelkaLocalCameraGet(&b, "test");
  FakeRenderer preview{"Preview"}, other{"Other preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview), oh = RendererHandle(&other);

  std::atomic<bool> done{false};
  // Keeps adding and removing a third camera so that the device layer's own work overlaps with the
  // starts and stops below. The wait after each change lets it take effect before the next.
  std::thread churn([&] {
    while (!done.load()) {
      JexDeviceVirtualAddCamera("cam-x");
      JexDeviceVirtualWaitQuiet();
      JexDeviceVirtualRemoveCamera("cam-x");
      JexDeviceVirtualWaitQuiet();
    }
  });
  // Ten full cycles while cameras come and go. The drains make each result definite before the
  // next change is asked for.
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&a, &ph));
    Drain();
    EXPECT_TRUE(ca->started.load());
    ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(&a, &ph));
    Drain();
    EXPECT_FALSE(ca->started.load());
  }
  // The extra camera stops coming and going here, so that the steps that follow are driven by this
  // thread alone. The join is also needed because the lambda uses the local done.
  done.store(true);
  churn.join();

  // The capturing camera is unplugged: disabled, and heard of no more.
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&a, &ph));
  Drain();
  ASSERT_TRUE(ca->started.load());
  // Removed while it captures. Once the device layer is quiet the camera must already be disabled
  // and stopped, without a further drain.
  ASSERT_TRUE(JexDeviceVirtualRemoveCamera("cam-a"));
  JexDeviceVirtualWaitQuiet();
  EXPECT_FALSE(ca->enabled.load());
  EXPECT_FALSE(ca->started.load());
  // The preview is still attached and wants frames, so this call would start an enabled camera.
  // For the removed one it must do nothing.
  ZelkaLocalCameraLocalRendererStreamChanged_(&ca->head.weakSelf);
  Drain();
  EXPECT_FALSE(ca->started.load());

  // The endpoint goes while the other camera captures: it is disabled. A
  // second endpoint keeps the library (and the timers the cameras use)
  // running meanwhile.
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&b, &oh));
  Drain();
  ASSERT_TRUE(cb->started.load());
  // Built before the old endpoint goes, so that there is at no time no endpoint at all.
  JexSharedVoidPtr next;
  ASSERT_NE(ZelkaEndpointConstruct(&next, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()),
            nullptr);
  JexSharedVoidPtrDestruct(&endpoint_);
  // The handle is taken over by plain assignment, so next must not be destructed as well; the
  // fixture releases it through endpoint_.
  endpoint_ = next;
  // The endpoint's clean-up does not have to be over when its handle is destructed, so the disable
  // is awaited, with a bound of 10000 rounds of a millisecond or more.
  for (int i = 0; i < 10000 && cb->enabled.load(); ++i) {
    ZelkaExecutorJoinCleanUps(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(cb->enabled.load());
  EXPECT_FALSE(cb->started.load());

  // cam-a's capture changes alternate, each told once (though both the
  // capturer and the camera report it), and its removal is the last thing
  // heard of it.
  std::vector<std::string> heardA;
  {
    // Copies out the lines of cam-a under the lock. Those of cam-b and cam-x depend on timing and
    // are left out.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : gHeard)
      if (line.rfind("cam-a ", 0) == 0) heardA.push_back(line);
  }
  // One addition, ten pairs of start and stop, a last start and the removal make 23 lines. The
  // stop forced by the removal is not expected, since the removal must be the last line.
  std::vector<std::string> expected{"cam-a added"};
  for (int round = 0; round < 10; ++round) {
    expected.push_back("cam-a started");
    expected.push_back("cam-a stopped");
  }
  expected.push_back("cam-a started");
  expected.push_back("cam-a removed");
  EXPECT_EQ(heardA, expected);
  JexSharedVoidPtrDestruct(&ph);
  JexSharedVoidPtrDestruct(&oh);
  // The test's own references kept both cameras readable after their removal and after the
  // endpoint's end; they are given up last.
  JexSharedVoidPtrDestruct(&a);
  JexSharedVoidPtrDestruct(&b);
}

// Each capture start and stop of a detected camera reaches the
// application's camera family once, though both the capturer and the camera
// report it; a start that fails is heard as ConfigureError.
TEST_F(ZelkaLocalCameraTest, EachCaptureChangeReachesTheApplicationOnce) {
  gHeard.clear();
  ASSERT_TRUE(JexDeviceVirtualAddCamera("once"));
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointLocalCallbacks callbacks = {
      .onStateUpdated = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d, int32_t state) {
        // Every state is written down here, unlike in the test above, so an unexpected one makes
        // the comparison fail too.
        Hear(d, ZelkaDeviceStateToString(state));
      }};
  ASSERT_TRUE(ZelkaEndpointRegisterLocalCameraEventListener(e, &callbacks));
  JexSharedVoidPtr h = DetectedCamera(e, "once");
  ASSERT_FALSE(JexSharedPtrIsNull(&h));
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  // Draining after each change keeps a start and the following stop from being merged into one
  // reconfiguration, which would make lines disappear.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&h, &ph));
    Drain();
    ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(&h, &ph));
    Drain();
  }
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    expected.push_back("once Started");
    expected.push_back("once Stopped");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Three rounds give exactly six lines. A change told by both the capturer and the camera would
    // make twelve.
    EXPECT_EQ(gHeard, expected);
  }
  // The callbacks use gTest and gHeard, so they are unregistered while both are still valid for
  // this test.
  ZelkaEndpointUnregisterLocalCameraEventListener(e);
  JexSharedVoidPtrDestruct(&ph);
  JexSharedVoidPtrDestruct(&h);
}

// What the application hears of a detected camera in either order: a start
// the capturer refuses is heard as ConfigureError alone (no Stopped for a
// capture that never ran) and a stop with nothing running says nothing;
// a restart at another size is the capture's real stop and start, and the
// last stop ends it.
TEST_F(ZelkaLocalCameraTest, AFailedStartIsHeardAloneAndARestartAsTheCapturesStopAndStart) {
  gHeard.clear();
  ASSERT_TRUE(JexDeviceVirtualAddCamera("orders"));
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointLocalCallbacks callbacks = {
      .onStateUpdated = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* d, int32_t state) {
        Hear(d, ZelkaDeviceStateToString(state));
      }};
  ASSERT_TRUE(ZelkaEndpointRegisterLocalCameraEventListener(e, &callbacks));
  JexSharedVoidPtr h = DetectedCamera(e, "orders");
  ASSERT_FALSE(JexSharedPtrIsNull(&h));
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(&h, "test");
  // Returns what was heard since the last call and empties the list by the swap, so each check
  // covers only its own step.
  auto heard = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(gHeard);
    return lines;
  };
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);

  // A capture size the capturer does not have: its start is refused.
  ZelkaLocalCameraConfig good;
  // The executor's jobs use the chosen capture settings too, so they are saved and overwritten
  // under the device lock.
  JexCriticalSectionEnter(&c->deviceLock);
  good = c->captureCapability;
  // The virtual camera offers 1280x720 and 640x480, so a start at 100x100 has to be refused by the
  // capturer.
  c->captureCapability.width = 100;
  c->captureCapability.height = 100;
  JexCriticalSectionLeave(&c->deviceLock);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&h, &ph));
  Drain();
  EXPECT_FALSE(c->started.load());
  // One line only: neither a Started before the error nor a Stopped after it.
  EXPECT_EQ(heard(), (std::vector<std::string>{"orders ConfigureError"}));
  ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(&h, &ph));
  Drain();
  // The capture was not running, so removing the renderer changes nothing that the application
  // should hear.
  EXPECT_EQ(heard(), (std::vector<std::string>{}));

  JexCriticalSectionEnter(&c->deviceLock);
  // With the former settings back, the same camera must start normally; the failed start may not
  // leave it blocked.
  c->captureCapability = good;
  JexCriticalSectionLeave(&c->deviceLock);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&h, &ph));
  Drain();
  ASSERT_TRUE(c->started.load());
  // The capture runs at another size when this comes, so it has to be stopped and started again to
  // follow the new maximum.
  ASSERT_TRUE(ZelkaLocalCameraSetMaxConstraint(&h, 640, 360, 33333333));
  Drain();
  EXPECT_TRUE(c->started.load());
  // 640x480 is the camera's size that covers 640x360, hence the width of 640.
  EXPECT_EQ(c->encodeSize.width, 640u);
  // The first Started belongs to the renderer added above; the Stopped and the second Started are
  // the restart.
  EXPECT_EQ(heard(),
            (std::vector<std::string>{"orders Started", "orders Stopped", "orders Started"}));
  ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(&h, &ph));
  Drain();
  EXPECT_EQ(heard(), (std::vector<std::string>{"orders Stopped"}));
  ZelkaEndpointUnregisterLocalCameraEventListener(e);
  JexSharedVoidPtrDestruct(&ph);
  JexSharedVoidPtrDestruct(&h);
}

// A camera handle the application keeps after its endpoint and the library
// have gone: the camera was disabled with its endpoint, calls on it fail,
// and neither they nor its release touch the stopped library's timers.
TEST_F(ZelkaLocalCameraTest, AHandleKeptAfterTheLibraryStoppedFailsAndReleasesCleanly) {
  // This variant has motors, which the timed zoom below needs for its timer.
  ASSERT_TRUE(JexDeviceVirtualAddCameraWithMoves("kept", true));
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  // An empty table is enough here: the camera is looked up in the endpoint's list, and no event
  // has to be heard.
  ZelkaEndpointLocalCallbacks callbacks = {};
  ASSERT_TRUE(ZelkaEndpointRegisterLocalCameraEventListener(e, &callbacks));
  JexSharedVoidPtr h = DetectedCamera(e, "kept");
  ASSERT_FALSE(JexSharedPtrIsNull(&h));
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(&h, "test");
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(&h, &ph));
  Drain();
  ASSERT_TRUE(c->started.load());
  // A long timed zoom keeps the camera's second timer pending too.
  ASSERT_TRUE(ZelkaLocalCameraControlPTZStart(&h, 4, 60000000000));
  ASSERT_TRUE(JexTimerIsPending(&c->ptzTimer));

  JexSharedVoidPtrDestruct(&endpoint_);
  // The fixture's member must hold a valid empty handle after the destruct, since it is used again
  // at the end of the test.
  JexSharedVoidPtrConstructDefault(&endpoint_);
  ASSERT_TRUE(ZelkaTestAwaitLibraryStop());
  EXPECT_FALSE(c->enabled.load());
  EXPECT_FALSE(c->started.load());
  EXPECT_FALSE(ZelkaLocalCameraControlPTZStart(&h, 4, 500000000));
  // Stopping answers true even now, while starting a move is refused.
  EXPECT_TRUE(ZelkaLocalCameraControlPTZStop(&h));
  EXPECT_FALSE(ZelkaLocalCameraReconfigureAsync(c));  // no executor to run it
  ZelkaLocalVideoSourceStats stats;
  ZelkaLocalVideoSourceStatsConstructDefault(&stats, JexMemoryGetAllocator());
  // The statistics come only from a capturing camera, so the call fails and the prepared record
  // merely has to be destructed again.
  EXPECT_FALSE(ZelkaLocalCameraGetStats(&h, &stats));
  ZelkaLocalVideoSourceStatsDestruct(&stats);
  EXPECT_FALSE(ZelkaLocalCameraSetNudgeTimes(&h, 1, 1, 1));
  // The camera itself ends here, after the library. Its renderer is still on the stack and its
  // handle still valid, because the camera may release the attached stream on the way out.
  JexSharedVoidPtrDestruct(&h);  // the last reference
  JexSharedVoidPtrDestruct(&ph);
  // The fixture's tear-down runs on an endpoint of its own.
  ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()),
            nullptr);
}

// Goes through small answers that need no frames: labels, features this camera lacks, trade-off
// values and the capability list.
TEST_F(ZelkaLocalCameraTest, PreviewLabelsAndPlatformAnswers) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  // The default label, given before a stream exists.
  EXPECT_STREQ(ZelkaLocalCameraGetPreviewLabel(h), "Preview");
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
  // The stream label shows in two places, in the camera's own answer and in the stream that is
  // already attached.
  ASSERT_TRUE(ZelkaLocalCameraSetPreviewStreamLabel(h, "Me"));
  EXPECT_STREQ(ZelkaLocalCameraGetPreviewLabel(h), "Me");
  EXPECT_EQ(preview.stream->label, "Me");
  ASSERT_TRUE(ZelkaLocalCameraSetPreviewLabel(h, "Desk"));
  EXPECT_STREQ(ZelkaLocalCameraGetPreviewLabel(h), "Desk");
  // Setting the preview label replaces the stream label set before it and also ends the override.
  EXPECT_FALSE(c->labelOverride);
  EXPECT_FALSE(ZelkaLocalCameraHasTorch(h));
  // With no torch present the mode still has a defined answer, which is 2.
  EXPECT_EQ(ZelkaLocalCameraGetTorchMode(h), 2);
  EXPECT_FALSE(ZelkaLocalCameraSetOrientation(h, 1));
  // 7 is no known profile. It is stored as 1 and reads back as 1, so an unknown value does not
  // reach the record as it is.
  ZelkaLocalCameraSetFramerateTradeOffProfile(h, 7);
  EXPECT_EQ(c->sourceConstraints.framerateQualityTradeoff, 1u);
  EXPECT_EQ(ZelkaLocalCameraGetFramerateTradeOffProfile(h), 1);
  ZelkaLocalCameraSetResolutionTradeOffProfile(h, ZELKA_LOCALCAMERATRADEOFFPROFILE_Low);
  EXPECT_EQ(c->sourceConstraints.resolutionQualityTradeoff, 0u);
  EXPECT_EQ(ZelkaLocalCameraGetResolutionTradeOffProfile(h), ZELKA_LOCALCAMERATRADEOFFPROFILE_Low);
  // An empty vector with an allocator; the call fills it and the caller releases the entries with
  // the list's own destruct.
  JexVector<ZelkaVideoCapability> caps = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(ZelkaLocalCameraGetVideoCapabilities(h, &caps));
  // The virtual camera has two sizes, 1280x720 and 640x480.
  EXPECT_EQ(JexVectorGetSize(&caps), 2u);
  ZelkaVideoCapabilityListDestruct(&caps);
  JexSharedVoidPtrDestruct(&ph);
}

// A capability list for the capture choice.
struct CapabilityList {
  std::vector<JexVideoCapability> items;
  // Adds one size with a single interval range from 200000000 nanoseconds, 5 frames a second, down
  // to the fastest interval, 30 a second by default. The order of the formats matters to the
  // choice, so callers pass it deliberately.
  void Add(uint64_t w, uint64_t h, std::vector<const char*> formats, int64_t fastest = 33333333) {
    items.emplace_back();
    JexVideoCapabilityConstruct(&items.back(), w, h, 1.0, JexMemoryGetAllocator());
    std::vector<JexMediaFormat> codes;
    for (const char* f : formats) {
      JexMediaFormat code;
      JexMediaFormatConstructFromCStr(&code, f);
      codes.push_back(code);
    }
    JexVideoFrameIntervalRange range;
    JexVideoFrameIntervalRangeConstruct(&range, 200000000, fastest, 0, codes.data(), codes.size(),
                                        JexMemoryGetAllocator());
    JexVideoCapabilityAddRange(&items.back(), &range);
    JexVideoFrameIntervalRangeDestruct(&range);
  }
  ~CapabilityList() {
    // The capabilities are plain structs filled by construct calls, so the vector alone would not
    // release what they hold.
    for (auto& c : items) JexVideoCapabilityDestruct(&c);
  }
};

// Checks the choice of a capture size on its own, without a camera. Each row gives a request and
// whether a larger size is allowed, followed by the size and format expected; a null format means
// that no choice may be made.
TEST(ZelkaLocalCameraCapture, ClosestCapability) {
  CapabilityList list;
  list.Add(640, 480, {"MJPG", "YUY2"});
  list.Add(1280, 720, {"MJPG", "YUY2"});
  list.Add(1920, 1080, {"MJPG", "YUY2"});
  // The only portrait entry. It must be picked for portrait requests and must not be picked for
  // landscape ones.
  list.Add(720, 1280, {"I420"});  // portrait
  const struct {
    uint32_t w, h;
    int64_t t;
    bool larger;
    uint32_t ew, eh;
    const char* format;
  } cases[] = {
      {1280, 720, 33333333, true, 1280, 720, "NULL"},     // exact
      {1000, 600, 33333333, true, 1280, 720, "NULL"},     // next larger covers it
      {1000, 600, 33333333, false, 640, 480, "YUY2"},     // larger refused: raw below 720
      {640, 480, 33333333, true, 640, 480, "YUY2"},       // MJPG second format below 720 lines
      {3840, 2160, 33333333, true, 1920, 1080, "NULL"},   // nothing covers: the nearest
      {720, 1280, 33333333, true, 720, 1280, "NULL"},     // portrait asks portrait
      {360, 640, 33333333, false, 0, 0, nullptr},         // portrait, none smaller
  };
  for (const auto& k : cases) {
    ZelkaLocalCameraConfig chosen{};
    bool ok = ZelkaLocalCameraGetClosestCapability(list.items.data(), list.items.size(), k.w, k.h,
                                                   k.t, k.larger, &chosen);
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
    if (k.format == nullptr) {
      EXPECT_FALSE(ok);
      // The contents of chosen are not checked after a refusal.
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(chosen.width, k.ew);
    EXPECT_EQ(chosen.height, k.eh);
    char text[8];
    EXPECT_STREQ(JexMediaFormatGetCStr(&chosen.format, text), k.format);
    // The interval is the one asked for, which lies within the listed range, and not the fastest
    // the capability offers.
    EXPECT_EQ(chosen.interval, k.t);
  }
  ZelkaLocalCameraConfig chosen{};
  // With no entries the function must answer false without reading the null list.
  EXPECT_FALSE(ZelkaLocalCameraGetClosestCapability(nullptr, 0, 640, 480, 1, true, &chosen));
}

// Drives the watch by calling its timer callback directly with a made-up start time, frame count
// and load, so no real half minute has to pass.
TEST_F(ZelkaLocalCameraTest, FrameRateWatchLowersOnlyUnderLoadAndTooFewFrames) {
  ASSERT_TRUE(JexDeviceVirtualAddCameraFromFile("clip", WriteClip(640, 360, 2).c_str()));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("clip", &h);
  ASSERT_NE(c, nullptr);
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
  Drain();
  ASSERT_TRUE(c->started.load());
  // About 30 frames a second are being encoded, and at this rate the watch requires 21.
  ASSERT_EQ(c->encodeSize.interval, 33333333);
  // Cleared so that a request left over from the start does not take part in what the watch does.
  c->reconfigureNeeded.store(false);
  const int64_t kSecond = 1000000000;
  // Three conditions have to meet before the watch acts: a busy processor, a capture that has run
  // long enough and too few frames. The first three rows each miss one of them. 630 frames over 30
  // seconds are 21 a second and pass; 600 are 20 and do not.
  const struct {
    float cpu;
    int64_t runningFor;
    uint64_t frames;
    bool lowers;
  } cases[] = {
      {97.0f, 31 * kSecond, 0, false},    // processor not busy: never lowers
      {99.0f, 10 * kSecond, 0, false},    // started too recently
      {99.0f, 31 * kSecond, 630, false},  // 21 fps kept
      {99.0f, 31 * kSecond, 600, true},   // 20 fps against 21 required
  };
  for (const auto& k : cases) {
    JexTestLogCapture log("warning@ZelkaLocalCamera");
    gCpuUsage = k.cpu;
    // Moves the start into the past, so a capture that has just begun looks 10 or 31 seconds old.
    c->startTime.store(JexTimeGetCurrentMonotonicTime() - k.runningFor);
    c->windowFrames.store(k.frames);
    ZelkaLocalCameraFrameRateTimerCallback(nullptr, c);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "failed keep framerate above 21"), k.lowers ? 1 : 0)
        << k.cpu << " " << k.frames << log.Dump();
    // Whatever the outcome, the window is counted afresh afterwards and the flag is free again.
    // Frames left over would raise the next window's rate.
    EXPECT_EQ(c->windowFrames.load(), 0u);
    EXPECT_FALSE(c->reconfiguring.load());
  }
  JexSharedVoidPtrDestruct(&ph);
}

// The frame-rate watch on a timer lane reads the encode size that the
// executor's starts and stops write (ThreadSanitizer saw the unlocked read).
TEST_F(ZelkaLocalCameraTest, TheFrameRateWatchReadsTheEncodeSizeWhileCaptureRestarts) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("watched"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("watched", &h);
  ASSERT_NE(c, nullptr);
  FakeRenderer preview{"Preview"};
  JexSharedVoidPtr ph = RendererHandle(&preview);
  // A high load is needed for the watch to get as far as comparing frame rates, where it reads the
  // encode size.
  gCpuUsage = 99.0f;
  c->reconfigureNeeded.store(false);
  std::atomic<bool> done{false};
  std::atomic<int> watches{0};
  std::thread watch([&] {
    while (!done.load()) {
      // Enough frames that the watch never lowers the capture.
      c->startTime.store(JexTimeGetCurrentMonotonicTime() - 31000000000);
      // Far above the 630 frames that 21 a second need in 30 seconds, so the watch keeps reading
      // but finds no reason to lower the capture.
      c->windowFrames.store(100000);
      ZelkaLocalCameraFrameRateTimerCallback(nullptr, c);
      watches.fetch_add(1);
    }
  });
  // Each round writes the encode size through a start and a stop while the other thread reads it.
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(ZelkaLocalCameraAddToLocalRenderer(h, &ph));
    Drain();
    EXPECT_TRUE(c->started.load());
    ASSERT_TRUE(ZelkaLocalCameraRemoveFromLocalRenderer(h, &ph));
    Drain();
  }
  // On a loaded machine the watch thread may not have run yet.
  for (int i = 0; i < 10000 && watches.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  done.store(true);
  // Joined before the locals it uses, and the camera, can go.
  watch.join();
  // A reconfigure the watch's last pass handed over may still be running.
  Drain();
  // Without at least one pass of the watch the test would not have tried the two against each
  // other.
  EXPECT_GT(watches.load(), 0);
  EXPECT_FALSE(c->reconfiguring.load());
  JexSharedVoidPtrDestruct(&ph);
}

// Checks the digital window and the handling of commands on the bare state, with no camera behind
// it.
TEST(ZelkaLocalCameraPtz, DigitalCropAndCommands) {
  ZelkaLocalCameraDigitalPtz ptz;
  ZelkaFeccSimConstruct(&ptz);
  ZelkaLocalCameraCrop crop = ZelkaFeccSimGetCrop(&ptz, 1280, 720);
  // At rest the zoom is 0 and the whole picture is used, so there is nothing to crop.
  EXPECT_FALSE(crop.cropped);
  // Full zoom shows a quarter of each side: 1280 / 4 = 320 and 720 / 4 = 180.
  ptz.zoom.position = 1.0;
  crop = ZelkaFeccSimGetCrop(&ptz, 1280, 720);
  EXPECT_TRUE(crop.cropped);
  EXPECT_EQ(crop.x, 0u);
  // Tilt 0 is the lowest position: the window is 180 high, so it starts at 720 - 180 = 540. Pan 0
  // puts it at the left edge.
  EXPECT_EQ(crop.y, 540u);
  EXPECT_EQ(crop.width, 320u);
  EXPECT_EQ(crop.height, 180u);
  // Commands move positions by tenths, clamped to [0, 1].
  JexCameraCommand commands[3];
  JexCameraNudge n;
  // Three steps of pan from 0 give 0.3.
  JexCameraNudgeConstruct(&n, "pan", 3, JexMemoryGetAllocator());
  JexCameraCommandConstructNudge(&commands[0], &n, JexMemoryGetAllocator());
  JexCameraNudgeDestruct(&n);
  JexCameraRelativeZoom z;
  // Twenty steps out from a zoom of 1.0 would end at -1.0, so this checks the lower bound: the
  // result is 0.
  JexCameraRelativeZoomConstruct(&z, -20, 0);
  JexCameraCommandConstructRelativeZoom(&commands[1], &z, JexMemoryGetAllocator());
  JexCameraRelativePanTilt pt;
  // No pan and five steps of tilt: tilt becomes 0.5, and pan keeps the 0.3 of the nudge before it.
  JexCameraRelativePanTiltConstruct(&pt, 0, 5, 0);
  JexCameraCommandConstructRelativePanTilt(&commands[2], &pt, JexMemoryGetAllocator());
  // The vector only points at the array on the stack and does not own it. So the commands are
  // destructed one by one below and the vector is not.
  JexVector<JexCameraCommand> v{JexMemoryGetAllocator(), commands, commands + 3, commands + 3};
  ZelkaFeccSimProcessCommands(&ptz, &v);
  EXPECT_DOUBLE_EQ(ptz.pan.position.load(), 0.3);
  EXPECT_DOUBLE_EQ(ptz.zoom.position.load(), 0.0);
  EXPECT_DOUBLE_EQ(ptz.tilt.position.load(), 0.5);
  for (auto& k : commands) JexCameraCommandDestruct(&k);
}

// One camera is made to move digitally only, the other uses its motors. The same calls must reach
// the right mechanism in each case.
TEST_F(ZelkaLocalCameraTest, PanTiltZoomByMotorsDigitallyAndFromTheFarEnd) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("still"));
  ASSERT_TRUE(JexDeviceVirtualAddCameraWithMoves("motor", true));
  JexSharedVoidPtr *sh = nullptr, *mh = nullptr;
  ZelkaLocalCamera* still = Make("still", &sh);
  ZelkaLocalCamera* motor = Make("motor", &mh);
  ASSERT_NE(still, nullptr);
  ASSERT_NE(motor, nullptr);

  // Without motors and digital control nothing can move (the plain virtual
  // camera zooms by position: its motors are switched off here).
  ZelkaCameraControlCapabilities none{};
  // An empty set of capabilities switches the motors off, so a refusal below is due to having
  // nothing that can move.
  ASSERT_TRUE(ZelkaLocalCameraSetControlCapabilities(sh, &none));
  EXPECT_FALSE(ZelkaLocalCameraIsControlDigital(sh));
  EXPECT_FALSE(ZelkaLocalCameraControlPTZStart(sh, 4, 500000000));
  EXPECT_FALSE(ZelkaLocalCameraControlPTZStart(sh, 9, 500000000));  // invalid direction
  // The result is the former setting and not a success flag: the first call answers false although
  // it turns digital control on, and the second answers true.
  EXPECT_FALSE(ZelkaLocalCameraSetControlDigital(sh, true));         // the state before
  EXPECT_TRUE(ZelkaLocalCameraSetControlDigital(sh, true));
  EXPECT_TRUE(ZelkaLocalCameraControlPTZ(sh, 0, 0, 0));
  EXPECT_DOUBLE_EQ(still->digitalPtz.zoom.position.load(), 0.0);
  EXPECT_TRUE(ZelkaLocalCameraControlPTZStart(sh, 4, 500000000));
  // One start of a digital zoom in direction 4 moves the position by a single step of 0.1.
  EXPECT_DOUBLE_EQ(still->digitalPtz.zoom.position.load(), 0.1);
  // Direction -1 is invalid even now that digital control is on, as 9 was before.
  EXPECT_FALSE(ZelkaLocalCameraControlPTZStart(sh, -1, 0));

  // Far-end control: only for this camera's id and only when allowed.
  JexCameraCommand zoom;
  JexCameraRelativeZoom z;
  JexCameraRelativeZoomConstruct(&z, 1, 0);
  JexCameraCommandConstructRelativeZoom(&zoom, &z, JexMemoryGetAllocator());
  JexVector<JexCameraCommand> v{JexMemoryGetAllocator(), &zoom, &zoom + 1, &zoom + 1};
  // The id is right, but control from the far end has not been allowed yet, so the command is
  // refused.
  EXPECT_FALSE(ZelkaLocalCameraControlProcessRemoteFecc_(still, still->remoteControlId, "Ann", &v));
  ZelkaLocalCameraAllowRemoteCameraControl(sh, true);
  EXPECT_FALSE(ZelkaLocalCameraControlProcessRemoteFecc_(still, "another-id", "Ann", &v));
  // Still 0.1 after both refusals; neither of them may have moved the picture.
  EXPECT_DOUBLE_EQ(still->digitalPtz.zoom.position.load(), 0.1);
  EXPECT_TRUE(ZelkaLocalCameraControlProcessRemoteFecc_(still, still->remoteControlId, "Ann", &v));
  // One relative step on top of 0.1 gives 0.2, the same step as for a local command.
  EXPECT_DOUBLE_EQ(still->digitalPtz.zoom.position.load(), 0.2);
  EXPECT_EQ(strlen(still->remoteControlId), 12u);
  JexCameraCommandDestruct(&zoom);

  // With motors a timed zoom starts a move and the timer that ends it.
  ZelkaCameraControlCapabilities caps{};
  ASSERT_TRUE(ZelkaLocalCameraGetControlCapabilities(mh, &caps));
  // The motor path with a timer is taken only for a camera that can move continuously, so this is
  // made sure of first.
  ASSERT_TRUE(caps.zooomHasContinuousMove);
  JexTestLogCapture log("info@ZelkaLocalCamera");
  // The count before the call, since only the increase shows that the motor was started.
  uint32_t moves = JexDeviceVirtualGetCameraMoves(motor->capturer);
  EXPECT_TRUE(ZelkaLocalCameraControlPTZStart(mh, 4, 500000000));
  // The time is passed as 500000000 nanoseconds and logged as 500, in milliseconds.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "[cmd : ZELKA_CAMERACONTROLDIRECTION_ZoomIn] [timeout : 500]"), 1) << log.Dump();
  EXPECT_GT(JexDeviceVirtualGetCameraMoves(motor->capturer), moves);
  EXPECT_TRUE(JexTimerIsPending(&motor->ptzTimer));
  // The timer runs on another thread for half a second. The wait is bounded at about ten seconds
  // for slow machines.
  for (int i = 0; i < 10000 && JexTimerIsPending(&motor->ptzTimer); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(JexTimerIsPending(&motor->ptzTimer));
  EXPECT_GE(log.Count(JEX_LOGLEVEL_INFO, "[camera : "), 2) << log.Dump();
  // The move has already ended by its timer; a stop after that is still answered with true.
  EXPECT_TRUE(ZelkaLocalCameraControlPTZStop(mh));
}

}  // namespace

namespace {

// The visible rows of an I420 frame, plane after plane, without padding.
std::vector<uint8_t> PlainI420(const JexVideoFrame* f) {
  // Makes frames comparable with raw files by leaving out what lies between the visible rows. At
  // most three planes are taken, in their stored order.
  auto* impl = static_cast<JexVideoFrameImpl*>(JexSharedPtrGet(f));
  std::vector<uint8_t> out;
  for (JexSizeT p = 0; p < impl->planeCount && p < 3; ++p) {
    const JexVideoPlane& plane = impl->planes[p];
    for (JexSizeT y = 0; y < plane.height; ++y) {
      // Rows are pitch bytes apart, which may be more than the visible width, and the plane starts
      // at its own offset in the buffer.
      const uint8_t* row = plane.buffer + plane.offset + y * plane.pitch;
      out.insert(out.end(), row, row + plane.width);
    }
  }
  return out;
}

// Likeness of two pictures in decibels. Pictures of different sizes, and empty ones, give 0, so
// they fail a lower limit. Equal pictures give 99, because the formula would divide by zero. A
// difference of 1 in every sample gives about 48.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0;
  // The bytes are widened to int before the subtraction, so 3 - 5 is -2 and does not wrap round.
  for (size_t i = 0; i < a.size(); ++i) sum += (double)(a[i] - b[i]) * (a[i] - b[i]);
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / (double)a.size()));
}

}  // namespace

// The aspect crop and the digital pan-tilt-zoom window of numbered 1080p
// and 2160p frames against ffmpeg's crop of the same pictures.
TEST_F(ZelkaLocalCameraTest, NormalizedFramesMatchFfmpegsCrop) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  // Turns digital control on. The answer is the former state, so false is the expected result.
  ASSERT_FALSE(ZelkaLocalCameraSetControlDigital(h, true));
  // The first row has no zoom and checks that the picture passes whole; the others zoom in and
  // move the window, the last one to the right and bottom edges.
  const struct {
    uint32_t width, height;
    double zoom, pan, tilt;
  } cases[] = {{1920, 1080, 0.0, 0.0, 0.0}, {1920, 1080, 0.4, 0.3, 0.6},
               {3840, 2160, 0.5, 1.0, 0.0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.height) + " zoom " + std::to_string(k.zoom));
    // Set directly, so the window does not depend on the step size of the commands.
    c->digitalPtz.zoom.position = k.zoom;
    c->digitalPtz.pan.position = k.pan;
    c->digitalPtz.tilt.position = k.tilt;
    std::vector<uint8_t> picture((size_t)k.width * k.height * 3 / 2);
    // Neighbouring samples differ by 3 along a row and by 7 from row to row, wrapping at 256, so a
    // window that is off by one column or row gives other values almost everywhere.
    for (size_t i = 0; i < picture.size(); ++i)
      picture[i] = (uint8_t)((i % k.width) * 3 + (i / k.width) * 7);
    JexVideoFrame input, output;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&input, JexVideoFourcc("I420"), k.width,
                                                    k.height, picture.data(), picture.size(),
                                                    nullptr, JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    JexVideoFrameConstructDefault(&output, JexMemoryGetAllocator());
    // Called directly on this thread; the camera needs neither a stream nor a running capture for
    // it.
    ASSERT_TRUE(ZelkaLocalCameraNormalizeFrame(c, &input, &output));
    auto* made = static_cast<JexVideoFrameImpl*>(JexSharedPtrGet(&output));
    // The window is worked out again from the same positions and handed to ffmpeg. So this test
    // covers how the samples are cut, and relies on the digital crop test for the window itself.
    ZelkaLocalCameraCrop crop = ZelkaFeccSimGetCrop(&c->digitalPtz, k.width, k.height);
    uint32_t w = crop.cropped ? crop.width : k.width, hgt = crop.cropped ? crop.height : k.height;
    EXPECT_EQ(made->width, w);
    EXPECT_EQ(made->height, hgt);
    std::string in = temp_ / "in.yuv", out = temp_ / "out.yuv";
    {
      // The block closes the file, and so writes it out in full, before ffmpeg opens it.
      std::ofstream f(in, std::ios::binary);
      f.write(reinterpret_cast<const char*>(picture.data()), (std::streamsize)picture.size());
    }
    char filter[128];
    // The filter takes width, height, x and y in this order. Without a crop it is given the full
    // size at 0, 0, so the same command serves every row.
    snprintf(filter, sizeof filter, "crop=%u:%u:%u:%u", w, hgt, crop.cropped ? crop.x : 0,
             crop.cropped ? crop.y : 0);
    // Each row reuses the same two file names, so ffmpeg is told to overwrite the result of the
    // row before.
    JexTestPeerRun run = JexTestRunPeer(
        "/usr/bin/ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuv420p -s " +
        std::to_string(k.width) + "x" + std::to_string(k.height) + " -i " + in + " -vf " +
        filter + " -f rawvideo -pix_fmt yuv420p -y " + out);
    ASSERT_EQ(run.status, 0) << run.log;
    std::vector<uint8_t> reference = JexTestReadBytes(out);
    // At 40 decibels the mean squared difference is about 6.5, which leaves room for small
    // rounding differences but not for a shifted window.
    EXPECT_GE(Psnr(PlainI420(&output), reference), 40.0);
    JexVideoFrameDestruct(&input);
    JexVideoFrameDestruct(&output);
  }
}

// The camera's offer to the resource manager: the maximum it can send
// reaches every remote stream, the application's bounds, capability list
// and trade-off profiles land in the record under their flags.
TEST_F(ZelkaLocalCameraTest, OffersItsConstraintsAndKeepsTheApplicationsBounds) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));  // 1280x720 and 640x480
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  FakeRenderer conference{"Conference"};
  JexSharedVoidPtr rh = RendererHandle(&conference);
  ASSERT_TRUE(ZelkaLocalCameraAddToRemoteRenderer(h, &rh));
  Drain();
  ASSERT_TRUE(ZelkaLocalCameraSetMaxConstraint(h, 640, 360, 33333333));
  // At least one, because the camera may hand over its constraints more than once, for instance
  // when the stream is added.
  EXPECT_GE(conference.stream->constraintsSeen.load(), 1);
  EXPECT_EQ(conference.stream->offeredMaxWidth.load(), 640u);
  EXPECT_EQ(conference.stream->offeredMaxHeight.load(), 360u);

  // Fetches a fresh record, lets read pick something from it and releases it. The result must be a
  // value of its own, since pointers into the record would be stale after the destruct.
  auto record = [&](auto read) {
    JexVideoSourceConstraints r;
    EXPECT_TRUE(ZelkaLocalCameraGetSourceConstraints_(c, &r));
    auto value = read(&r);
    JexVideoSourceConstraintsDestruct(&r);
    return value;
  };
  // The two sizes are the smallest and the largest, followed by the longest interval, 100000000
  // for 10 frames a second, and the shortest. 4 and 3 are the aspect, 7 the trade-off.
  ASSERT_TRUE(ZelkaLocalCameraSetBoundsConstraint(h, 320, 180, 1280, 720, 100000000, 33333333,
                                                  4, 3, 7));
  EXPECT_EQ(record([](JexVideoSourceConstraints* r) {
              return std::vector<uint64_t>{r->minWidth,
                                           r->minHeight,
                                           r->maxWidth,
                                           r->maxHeight,
                                           (uint64_t)r->maxFrameInterval,
                                           (uint64_t)r->minFrameInterval,
                                           r->frameAspectWidth,
                                           r->frameAspectHeight,
                                           r->temporalSpatialTradeoff};
            }),
            (std::vector<uint64_t>{320, 180, 1280, 720, 100000000, 33333333, 4, 3, 7}));
  // The new maximum reaches the stream that is already attached, in place of the 640 offered
  // before.
  EXPECT_EQ(conference.stream->offeredMaxWidth.load(), 1280u);

  // The capturer's own list as the application's capability list.
  JexVector<ZelkaVideoCapability> list = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(ZelkaLocalCameraGetVideoCapabilities(h, &list));
  ASSERT_EQ(JexVectorGetSize(&list), 2u);
  ASSERT_TRUE(ZelkaLocalCameraSetCapabilitiesConstraint(h, &list, 5));
  // Reads the trade-off together with the width and the number of interval ranges of each entry:
  // two sizes with one range each are expected, in the order of the list passed in.
  EXPECT_EQ(record([](JexVideoSourceConstraints* r) {
              std::vector<std::pair<uint32_t, size_t>> out;
              for (auto* k = r->capabilities.begin; k != r->capabilities.end; ++k)
                out.push_back({k->width, JexVectorGetSize(&k->frameIntervalRanges)});
              return std::make_pair(r->temporalSpatialTradeoff, out);
            }),
            std::make_pair(5u, std::vector<std::pair<uint32_t, size_t>>{
                                   {(uint32_t)list.begin[0].width, 1},
                                   {(uint32_t)list.begin[1].width, 1}}));
  // An empty vector keeps the list and sets only the trade-off.
  JexVector<ZelkaVideoCapability> empty = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(ZelkaLocalCameraSetConstraints(h, 160, 90, 640, 360, 200000000, 50000000, 16, 9, 2,
                                             &empty));
  // The new maximum width is 640 and the trade-off 2, while the list still has its 2 entries from
  // the call before.
  EXPECT_EQ(record([](JexVideoSourceConstraints* r) {
              return std::vector<uint64_t>{r->maxWidth, r->temporalSpatialTradeoff,
                                           JexVectorGetSize(&r->capabilities)};
            }),
            (std::vector<uint64_t>{640, 2, 2}));
  ZelkaVideoCapabilityListDestruct(&list);

  // Trade-off profiles: API value, stored value, value read back.
  const struct {
    // The stored numbers rise from Low with 0 over the fallback 1 and High with 2 to Max with 3.
    // The getters turn them back into profile values, so 2 reads as 0 and 0 reads as 2, while 1
    // and 3 stay as they are.
    int32_t profile;
    uint32_t stored;
    int32_t readBack;
    const char* logged;
  } profiles[] = {{ZELKA_LOCALCAMERATRADEOFFPROFILE_High, 2, 0, "High"},
                  {ZELKA_LOCALCAMERATRADEOFFPROFILE_Low, 0, 2, "Low"},
                  {ZELKA_LOCALCAMERATRADEOFFPROFILE_Max, 3, 3, "Max"},
                  {7, 1, 1, "Unknown"}};
  for (const auto& k : profiles) {
    JexTestLogCapture log("info@ZelkaLocalCamera");
    ASSERT_TRUE(ZelkaLocalCameraSetFramerateTradeOffProfile(h, k.profile));
    ASSERT_TRUE(ZelkaLocalCameraSetResolutionTradeOffProfile(h, k.profile));
    // Both fields are set from the same profile and must be stored alike, as the two setters share
    // one mapping of values.
    EXPECT_EQ(record([](JexVideoSourceConstraints* r) {
                return std::make_pair(r->framerateQualityTradeoff, r->resolutionQualityTradeoff);
              }),
              std::make_pair(k.stored, k.stored));
    EXPECT_EQ(ZelkaLocalCameraGetFramerateTradeOffProfile(h), k.readBack);
    EXPECT_EQ(ZelkaLocalCameraGetResolutionTradeOffProfile(h), k.readBack);
    // Known profiles are logged under their full constant name; the unknown 7 is logged as plain
    // "Unknown", so the prefix is left out for it.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, std::string("Set framerate tradeoff profile [profile : ") +
                                               (k.profile == 7 ? "" : "ZELKA_LOCALCAMERATRADEOFFPROFILE_") +
                                               k.logged + "]"),
              1)
        << log.Dump();
  }
  ASSERT_TRUE(ZelkaLocalCameraSetMaxLimitBitratePct(h, 80));
  EXPECT_EQ(record([](JexVideoSourceConstraints* r) { return r->maxBitRatePercentage; }), 80u);
  JexSharedVoidPtrDestruct(&rh);
}

TEST(ZelkaLocalCameraCapture, MaximumCapability) {
  JexAllocator* a = JexMemoryGetAllocator();
  // The two entries of 1280x720 differ only in their frame rate, so the size alone cannot decide
  // between them.
  JexVideoCapability list[3];
  JexVideoCapabilityConstruct(&list[0], 640, 480, 30.0, a);
  JexVideoCapabilityConstruct(&list[1], 1280, 720, 15.0, a);
  JexVideoCapabilityConstruct(&list[2], 1280, 720, 30.0, a);
  ZelkaLocalCameraConfig out{};
  // A count of 0 is refused although the pointer is valid.
  EXPECT_FALSE(ZelkaLocalCameraGetMaximumCapability(list, 0, &out));
  ASSERT_TRUE(ZelkaLocalCameraGetMaximumCapability(list, 3, &out));
  EXPECT_EQ(out.width, 1280u);
  EXPECT_EQ(out.height, 720u);
  // 30 frames a second and not 15: among equal sizes the shorter interval wins.
  EXPECT_EQ(out.interval, 33333333);
  for (auto& k : list) JexVideoCapabilityDestruct(&k);
}

// What the remote streams' encoders ask for becomes the capture, unless the
// frame-rate watch lowered the camera below it; the request is refused
// while another reconfiguration holds the flag.
TEST_F(ZelkaLocalCameraTest, EncoderRequestsChooseTheCaptureUnlessTheWatchLoweredIt) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  FakeRenderer conference{"Conference"};
  JexSharedVoidPtr rh = RendererHandle(&conference);
  ASSERT_TRUE(ZelkaLocalCameraAddToRemoteRenderer(h, &rh));
  Drain();
  ASSERT_TRUE(c->started.load());
  // While no encoder has asked for anything, the capture runs at the larger of the camera's two
  // sizes.
  ASSERT_EQ(c->encodeSize.width, 1280u);

  // No request: nothing changes.
  ASSERT_TRUE(ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(h));
  Drain();
  EXPECT_EQ(c->encodeSize.width, 1280u);

  // 640x360 asked: the covering 640x480 is captured.
  conference.stream->encodeWidth = 640;
  conference.stream->encodeHeight = 360;
  {
    JexTestLogCapture log("error@ZelkaLocalCamera");
    // Held by hand in place of another reconfiguration. The request must be refused at once,
    // naming the camera, and not wait for the flag.
    c->reconfiguring.store(true);
    EXPECT_FALSE(ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(h));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "Fail to update camera configs due to other reconfigure in progress: cam"),
              1)
        << log.Dump();
    // Given back by a plain store, so that the successful call below is the one that brings the
    // change about.
    c->reconfiguring.store(false);
  }
  ASSERT_TRUE(ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(h));
  // Drained twice because the first job may post a further one, and the new size is in force only
  // after that.
  Drain();
  Drain();
  EXPECT_EQ(c->encodeSize.width, 640u);
  // The camera has no 360 lines; 640x480 is its smallest size that covers the request.
  EXPECT_EQ(c->encodeSize.height, 480u);
  EXPECT_FALSE(c->reconfiguring.load());

  // The watch lowered the camera to 640x360: a 1280x720 request is kept
  // back.
  {
    JexCriticalSectionEnter(&c->deviceLock);
    // Written under the device lock, because the executor's jobs read the same settings. It stands
    // for what the watch would have left behind after lowering the capture.
    c->configuredCapability = {640, 360, 33333333, JexVideoFourcc("NULL")};
    JexCriticalSectionLeave(&c->deviceLock);
  }
  conference.stream->encodeWidth = 1280;
  conference.stream->encodeHeight = 720;
  {
    JexTestLogCapture log("debug@ZelkaLocalCamera");
    ASSERT_TRUE(ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(h));
    // The call itself succeeds, so only this message and the unchanged size below show that the
    // request was held back.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                        "New capabilities based on maximum encode capabilities restricted by CPU"),
              1)
        << log.Dump();
  }
  Drain();
  EXPECT_EQ(c->encodeSize.width, 640u);
  JexSharedVoidPtrDestruct(&rh);
}

// A CPU trade-off profile gives the camera the resource manager's maximum
// for the headroom and posts a reconfiguration.
TEST_F(ZelkaLocalCameraTest, ACpuProfileSetsTheMaximumThroughTheResourceManager) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  c->reconfigureNeeded.store(false);
  JexTestLogCapture log("info@ZelkaLocalCamera");
  // Whether the resource manager has an answer is left open here; the test checks that result,
  // flag and log agree in either case.
  const bool ok = ZelkaLocalCameraReconfigureCapability(h, 1, 100.0f);
  // A reconfiguration is asked for exactly when a new maximum was set.
  EXPECT_EQ(c->reconfigureNeeded.load(), ok);
  if (ok) {
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Set max constraint for local camera [camera : cam]"), 1)
        << log.Dump();
    JexVideoSourceConstraints r;
    ASSERT_TRUE(ZelkaLocalCameraGetSourceConstraints_(c, &r));
    EXPECT_GT(JexVideoSourceConstraintsGetMaxWidth(&r), 0u);
    // The maximum may not exceed 1280, the widest size this camera has.
    EXPECT_LE(JexVideoSourceConstraintsGetMaxWidth(&r), 1280u);
    JexVideoSourceConstraintsDestruct(&r);
  }
  // Lets the posted reconfiguration run before the tear-down begins.
  Drain();
}

// The resource manager's request reaches every camera of the endpoint
// through one work item on the executor; a request after the executor is
// stopped is refused, and an item without its endpoint does nothing.
TEST_F(ZelkaLocalCameraTest, TheEndpointsReconfigureRequestAsksEveryCameraAgain) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  FakeRenderer conference{"Conference"};
  JexSharedVoidPtr rh = RendererHandle(&conference);
  ASSERT_TRUE(ZelkaLocalCameraAddToRemoteRenderer(h, &rh));
  Drain();
  ASSERT_EQ(c->encodeSize.width, 1280u);
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  JexCriticalSectionEnter(&e->lock);
  // A camera from Make is not known to the endpoint, since detection did not build it, so it is
  // put into the endpoint's list by hand. The endpoint's lock guards that list.
  ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&e->devices.cameras, h));
  JexCriticalSectionLeave(&e->lock);

  conference.stream->encodeWidth = 640;
  conference.stream->encodeHeight = 360;
  {
    JexTestLogCapture log("debug@ZelkaEndpoint");
    // Success means only that the work item was queued.
    ASSERT_TRUE(ZelkaEndpointRequestReconfigureLocalVideoSources(e));
    Drain();
    // The item may post one more job for the camera it visits; the second drain covers that one.
    Drain();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                        "Reconfigure local video sources called from resource manager"),
              1)
        << log.Dump();
  }
  EXPECT_EQ(c->encodeSize.width, 640u);
  {
    JexTestLogCapture log("warning@ZelkaEndpoint");
    JexProperties empty;
    JexPropertiesConstruct(&empty, JexMemoryGetAllocator());
    // Called directly with a set that names no endpoint. It has to warn and return without going
    // on to any camera.
    ZelkaEndpointReconfigureLocalVideoSources_(&empty);
    JexPropertiesDestruct(&empty);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaEndpoint is invalid"), 1) << log.Dump();
  }
  // A disabled endpoint's executor takes no request.
  JexCriticalSectionEnter(&e->executorLock);
  // Imitates a stopped executor without stopping it, so that the refusal can be seen while the
  // endpoint lives on.
  e->executorStopped = true;
  JexCriticalSectionLeave(&e->executorLock);
  EXPECT_FALSE(ZelkaEndpointRequestReconfigureLocalVideoSources(e));
  JexCriticalSectionEnter(&e->executorLock);
  // Taken back because the tear-down still has to post its own job to this executor.
  e->executorStopped = false;
  JexCriticalSectionLeave(&e->executorLock);

  JexCriticalSectionEnter(&e->lock);
  // The list holds a further reference to the camera. Without this the camera would live on with
  // the endpoint, and the tear-down would wait for it until its bound.
  JexVectorSharedVoidPtrClear(&e->devices.cameras);
  JexCriticalSectionLeave(&e->lock);
  JexSharedVoidPtrDestruct(&rh);
}

// Statistics only while the camera captures; pausing toward one remote
// renderer reaches that stream only; the capabilities arrive on the
// executor.
TEST_F(ZelkaLocalCameraTest, StatisticsRemotePausesAndCapabilitiesOnTheExecutor) {
  ASSERT_TRUE(JexDeviceVirtualAddCamera("cam"));
  JexSharedVoidPtr* h = nullptr;
  ZelkaLocalCamera* c = Make("cam", &h);
  ASSERT_NE(c, nullptr);
  // The record starts as zeros, but its two strings need a proper construct before the call may
  // write to them, and a destruct later.
  ZelkaLocalVideoSourceStats stats = {};
  JexStringConstructDefault(&stats.name, JexMemoryGetAllocator());
  JexStringConstructDefault(&stats.id, JexMemoryGetAllocator());
  // The camera has no stream yet and does not capture, so there is nothing to report.
  EXPECT_FALSE(ZelkaLocalCameraGetStats(h, &stats));
  FakeRenderer conference{"Conference"}, other{"Other"};
  JexSharedVoidPtr rh = RendererHandle(&conference), oh = RendererHandle(&other);
  ASSERT_TRUE(ZelkaLocalCameraAddToRemoteRenderer(h, &rh));
  Drain();
  ASSERT_TRUE(c->started.load());
  ASSERT_TRUE(ZelkaLocalCameraSetTargetBitRate(h, 800000));
  ASSERT_TRUE(JexDeviceVirtualPushCamera(c->capturer, 2));
  ASSERT_TRUE(ZelkaLocalCameraGetStats(h, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.id), "cam");
  EXPECT_EQ(stats.width, 1280u);
  EXPECT_EQ(stats.height, 720u);
  EXPECT_EQ(stats.frameIntervalSet, (uint64_t)c->encodeSize.interval);
  EXPECT_EQ(stats.targetBitRate, 800000u);
  // At least two, for the two frames pushed above.
  EXPECT_GE(stats.totalFrames, 2u);
  JexStringDestruct(&stats.name);
  JexStringDestruct(&stats.id);

  // This renderer was not added to the camera, so there is no stream to pause.
  EXPECT_FALSE(ZelkaLocalCameraPauseRemoteRenderer(h, &oh));  // not sent there
  ASSERT_TRUE(ZelkaLocalCameraPauseRemoteRenderer(h, &rh));
  EXPECT_TRUE(conference.stream->paused.load());
  ASSERT_TRUE(ZelkaLocalCameraResumeRemoteRenderer(h, &rh));
  EXPECT_FALSE(conference.stream->paused.load());

  // Static because the callback is a plain function and cannot capture a local. -1 means that it
  // has not been called, which differs from a call with an empty list.
  static std::atomic<int> sizes{-1};
  sizes = -1;
  ASSERT_TRUE(ZelkaLocalCameraGetVideoCapabilitiesAsync(
      h, [](const JexSharedVoidPtr*, const JexVector<ZelkaVideoCapability>* list) {
        sizes = (int)JexVectorGetSize(list);
      }));
  // Without a callback there is nobody to tell, so the request is refused and no job is queued for
  // it.
  EXPECT_FALSE(ZelkaLocalCameraGetVideoCapabilitiesAsync(h, nullptr));
  Drain();
  // Read after the drain, since the callback runs on the executor and not inside the call that
  // asked for it.
  EXPECT_EQ(sizes.load(), 2);
  JexSharedVoidPtrDestruct(&rh);
  JexSharedVoidPtrDestruct(&oh);
}

}  // namespace zelkalocalcamera_test
