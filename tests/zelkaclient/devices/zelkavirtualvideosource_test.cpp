/*
 * Takes a virtual video source from its first stream to its last and checks what the application
 * and the renderers see. Fake renderers hand the source a stream that keeps its frames, a fake
 * effect records frame sizes, and listeners write start, reconfigure, stop and buffer releases
 * into the fixture's lists. Changes in the streams are acted on by the endpoint's executor, so
 * tests call Drain before they look at the events. Frames come from application buffers, from
 * direct calls or from a looping YUV file. The last test swaps the fake streams for the library's
 * own local renderer streams.
 */
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkavirtualvideosource_test {

namespace {

// A renderer's stream: keeps the frames it is given and says whether it
// wants frames and at what interval.
struct FakeStream {
  // Guards frames, which the source can append to from a playback thread while a test counts or
  // reads them.
  std::mutex mutex;
  std::vector<JexVideoFrame> frames;
  std::atomic<bool> wants{true};
  // INT64_MAX asks for no particular interval, which leaves the source at its own maximum until a
  // test lowers it.
  std::atomic<int64_t> interval{INT64_MAX};
  std::string label;
  // Points into the FakeRenderer, which therefore has to outlive the stream.
  std::atomic<bool>* released;
};

struct FakeRenderer {
  std::string name;
  bool refuse = false;
  bool initiallyWants = true;
  std::atomic<bool> released{false};
  // Dangling once the source has released the sink, since release deletes the stream; after a
  // removal, look at released instead.
  FakeStream* stream = nullptr;
  int kind = 0;
  std::string contentType;
  JexWeakVoidPtr changed;
  // The weak pointer is raw storage until the first stream is made, and only then may it be
  // destructed.
  bool hasChanged = false;
  ~FakeRenderer() {
    if (hasChanged) JexWeakVoidPtrDestruct(&changed);
  }
};

FakeRenderer* RendererOf(const JexSharedVoidPtr* h) { return static_cast<FakeRenderer*>(h->object); }

// Fills the sink with a new FakeStream and callbacks that work on it. The source owns the stream
// from then on and ends it through release. A refusing renderer returns before anything is
// allocated or changed.
bool MakeSink(FakeRenderer* r, const JexWeakVoidPtr* changed, ZelkaVirtualVideoSink* sink) {
  if (r->refuse) return false;
  auto* s = new FakeStream();
  s->released = &r->released;
  s->wants = r->initiallyWants;
  r->stream = s;
  r->released = false;
  if (r->hasChanged) JexWeakVoidPtrDestruct(&r->changed);
  // Kept so that a test can play the renderer's part: it changes wants or interval, then passes
  // this weak pointer to the source's stream-changed function.
  JexWeakVoidPtrConstructCopy(&r->changed, changed);
  r->hasChanged = true;
  sink->stream = s;
  sink->deliver = [](void* stream, const JexVideoFrame* frame) {
    auto* st = static_cast<FakeStream*>(stream);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->frames.emplace_back();
    // The copy shares in the life of the frame's data, so an application buffer is not handed back
    // while the frame sits in this list.
    JexVideoFrameConstructCopy(&st->frames.back(), frame);
  };
  sink->wantsFrames = [](void* stream) { return static_cast<FakeStream*>(stream)->wants.load(); };
  sink->minFrameInterval = [](void* stream) {
    return static_cast<FakeStream*>(stream)->interval.load();
  };
  sink->setLabel = [](void* stream, const JexString* label) {
    static_cast<FakeStream*>(stream)->label = label->text;
  };
  sink->release = [](void* stream) {
    auto* st = static_cast<FakeStream*>(stream);
    for (JexVideoFrame& f : st->frames) JexVideoFrameDestruct(&f);
    // The flag is reached through the stream, so it has to be set before the delete.
    st->released->store(true);
    delete st;
  };
  return true;
}

// Both makers end in MakeSink. The remote one first notes the kind and content type the source
// chose, even if the renderer then refuses the stream.
const ZelkaVirtualVideoSinkOps kSinkOps = {
    .rendererObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
    .rendererName = [](const JexSharedVoidPtr* h) { return RendererOf(h)->name.c_str(); },
    .makeLocalStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, const JexWeakVoidPtr* changed,
           ZelkaVirtualVideoSink* sink) { return MakeSink(RendererOf(r), changed, sink); },
    .makeRemoteStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* r, int32_t kind, const char* content,
           const JexWeakVoidPtr* changed, ZelkaVirtualVideoSink* sink) {
          RendererOf(r)->kind = kind;
          RendererOf(r)->contentType = content;
          return MakeSink(RendererOf(r), changed, sink);
        },
};

// The endpoint's camera effect: running, it keeps the sizes it was given.
struct FakeEffect {
  std::vector<std::pair<size_t, size_t>> sizes;
  bool registered = false;
};
// Global because the effect callbacks capture nothing; SetUp replaces it with a fresh one so sizes
// do not carry over between tests.
FakeEffect gEffect;
// An effect that always counts as started but never calls the registered frame callback: frames go
// in, their sizes are noted, and nothing comes out to the renderers.
const ZelkaVirtualVideoEffectOps kEffectOps = {
    .get =
        [](const JexSharedVoidPtr*, JexSharedVoidPtr* effect) {
          JexSharedVoidPtrConstruct(effect, &gEffect, JexMemoryGetAllocator(),
                                    [](void*, JexAllocator*) {});
          return true;
        },
    .isStarted = [](const JexSharedVoidPtr*) { return true; },
    .processFrame =
        [](const JexSharedVoidPtr*, const JexVideoFrame* f) {
          auto* impl = static_cast<JexVideoFrameImpl*>(f->object);
          gEffect.sizes.push_back({impl->width, impl->height});
        },
    .registerFrameCallback = [](const JexSharedVoidPtr*, ZelkaVirtualVideoEffectFrameCallback,
                                void*) { return gEffect.registered = true; },
    .unregisterFrameCallback = [](const JexSharedVoidPtr*) { gEffect.registered = false; },
};

class ZelkaVirtualVideoSourceTest;
// Lets listeners and executor jobs without captures reach the running fixture. It is valid from
// SetUp to TearDown, so no callback may arrive later.
ZelkaVirtualVideoSourceTest* gTest = nullptr;

class ZelkaVirtualVideoSourceTest : public ZelkaEndpointFixture {
 public:
  ZelkaVirtualVideoSourceTest() : ZelkaEndpointFixture("zelkavirtualvideo") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    gTest = this;
    gEffect = FakeEffect{};
    ZelkaVirtualVideoSourceSetSinkOps(&kSinkOps);
    ZelkaVirtualVideoSourceSetEffectOps(&kEffectOps);
  }
  void TearDown() override {
    ZelkaVirtualVideoSourceSetSinkOps(nullptr);
    ZelkaVirtualVideoSourceSetEffectOps(nullptr);
    gTest = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  // Builds a source under the caller's handle and returns a raw pointer that is good only while
  // that handle lives, or null if the construct fails. Listeners turn calls into strings such as
  // "reconfigure 100000000", so a test can compare a whole sequence at once.
  ZelkaVirtualVideoSource* Make(JexSharedVoidPtr* h, int32_t type) {
    if (ZelkaVirtualVideoSourceConstruct(h, &endpoint_, type, "vs-1", "Slides",
                                         JexMemoryGetAllocator()) == nullptr)
      return nullptr;
    ZelkaVirtualVideoSource* s = ZelkaVirtualVideoSourceGet(h, "test");
    ZelkaVirtualVideoSourceRegisterEventListener(
        s,
        [](const JexSharedVoidPtr*, int64_t interval, int32_t format, void*) {
          gTest->Notify([&] { gTest->events_.push_back("start " + std::to_string(interval) +
                                                        " " + std::to_string(format)); });
        },
        [](const JexSharedVoidPtr*, int64_t interval, int32_t, void*) {
          gTest->Notify(
              [&] { gTest->events_.push_back("reconfigure " + std::to_string(interval)); });
        },
        [](const JexSharedVoidPtr*, void*) {
          gTest->Notify([&] { gTest->events_.push_back("stop"); });
        },
        [](const JexSharedVoidPtr*, void* buffer, JexSizeT size) {
          gTest->Notify([&] { gTest->releases_.push_back({buffer, size}); });
        });
    return s;
  }
  // The renderer usually sits on the test's stack, so the handle's deleter leaves it alone.
  static JexSharedVoidPtr RendererHandle(FakeRenderer* r) {
    JexSharedVoidPtr h;
    JexSharedVoidPtrConstruct(&h, r, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
    return h;
  }
  // Every job posted before has run (the executor has one worker).
  void Drain() {
    // Static so that the job's lambda needs no capture, and cleared on each call because the last
    // one left it true.
    static bool done;
    done = false;
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        ZelkaEndpointGet(&endpoint_, "test"),
        [](JexProperties*) { gTest->Notify([] { done = true; }); }, &set));
    // The job may not have run yet; it ignores its argument, so the set can go now. A failed
    // ASSERT in here ends only Drain, not the calling test.
    JexPropertiesDestruct(&set);
    ASSERT_TRUE(WaitFor([] { return done; }));
  }
  std::vector<std::string> events_;
  std::vector<std::pair<void*, JexSizeT>> releases_;
};

TEST_F(ZelkaVirtualVideoSourceTest, StartReconfigureAndStopAsStreamsComeAndGo) {
  JexSharedVoidPtr h;
  ZelkaVirtualVideoSource* s = Make(&h, 0);
  ASSERT_NE(s, nullptr);
  FakeRenderer preview{"Preview window"}, conference{"Conference"}, other{"Other"};
  JexSharedVoidPtr ph = RendererHandle(&preview), ch = RendererHandle(&conference),
                   oh = RendererHandle(&other);
  const int64_t kMax = ZelkaConstraintsGetMaxFrameInterval(&s->constraints);

  // A local stream that does not want frames yet starts nothing.
  preview.initiallyWants = false;
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToLocalRenderer(&h, &ph));
  // previewOn follows the presence of a local stream, not whether that stream wants frames.
  EXPECT_TRUE(s->previewOn.load());
  EXPECT_EQ(preview.stream->label, "Preview");
  Drain();
  EXPECT_TRUE(events_.empty());
  preview.stream->wants = true;
  ZelkaVirtualVideoSourceLocalRendererStreamChanged_(&preview.changed);
  Drain();
  // The preview asks for INT64_MAX, so the start carries the source's own maximum interval
  // instead.
  EXPECT_EQ(events_, (std::vector<std::string>{"start " + std::to_string(kMax) + " 3"}));

  // A remote stream asking for a shorter interval reconfigures.
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&h, &ch));
  EXPECT_EQ(conference.kind, 3);
  EXPECT_EQ(conference.contentType, "AppContentShare");  // 3 fps maximum: not high rate
  EXPECT_TRUE(s->selected.load());
  // The preview still asks for INT64_MAX, so this shorter wish decides the interval for the whole
  // source.
  conference.stream->interval = 100000000;
  ZelkaVirtualVideoSourceOnStreamConfigurationChanged_(&conference.changed);
  Drain();
  // Just two events: adding the conference stream, which asked for nothing shorter, caused none of
  // its own.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1], "reconfigure 100000000");
  EXPECT_EQ(ZelkaVirtualVideoSourceGetCurrentEncodeFrameInterval(s), 100000000);
  ZelkaLocalVideoSourceStats stats;
  ZelkaLocalVideoSourceStatsConstructDefault(&stats, JexMemoryGetAllocator());
  EXPECT_TRUE(ZelkaVirtualVideoSourceGetStats_(s, &stats));
  EXPECT_STREQ(stats.name.text, "Slides");
  EXPECT_EQ(stats.frameIntervalSet, 100000000u);
  EXPECT_EQ(stats.format, ZELKA_MEDIAFORMAT_I420);

  // Removing one of two local renderers clears previewOn all the same.
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToLocalRenderer(&h, &oh));
  EXPECT_TRUE(ZelkaVirtualVideoSourceRemoveFromLocalRenderer(&h, &oh));
  EXPECT_FALSE(s->previewOn.load());
  EXPECT_TRUE(other.released.load());
  EXPECT_TRUE(ZelkaVirtualVideoSourceRemoveFromLocalRenderer(&h, &ph));
  EXPECT_TRUE(ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(&h, &ch));
  EXPECT_FALSE(s->selected.load());
  Drain();
  // The stop comes only when the last stream, local or remote, has gone.
  EXPECT_EQ(events_.back(), "stop");
  EXPECT_FALSE(s->capturing.load());
  // Statistics are given only while capturing; the same call succeeded before the stop.
  EXPECT_FALSE(ZelkaVirtualVideoSourceGetStats_(s, &stats));
  ZelkaLocalVideoSourceStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&h);
  for (JexSharedVoidPtr* x : {&ph, &ch, &oh}) JexSharedVoidPtrDestruct(x);
}

// Frames in three formats come out as I420 close to ffmpeg's swscale
// (BT.601, limited range) on a smooth picture.
TEST_F(ZelkaVirtualVideoSourceTest, FramesConvertToI420LikeSwscale) {
  JexSharedVoidPtr h;
  ZelkaVirtualVideoSource* s = Make(&h, 0);
  ASSERT_NE(s, nullptr);
  FakeRenderer conference{"Conference"};
  JexSharedVoidPtr ch = RendererHandle(&conference);
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&h, &ch));
  const uint32_t w = 64, ht = 48;
  std::vector<uint8_t> bgra(w * ht * 4);
  for (uint32_t y = 0; y < ht; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &bgra[(y * w + x) * 4];
      // The factors keep the gradients inside a byte: x reaches 63, so blue ends at 252 and red at
      // 66, and y reaches 47, so green ends at 235. A wrap would put a hard edge into the picture
      // and upset the chroma comparison.
      p[0] = (uint8_t)(x * 4), p[1] = (uint8_t)(y * 5), p[2] = (uint8_t)(255 - x * 3), p[3] = 255;
    }
  std::string raw = temp_ / "in.bgra", i420 = temp_ / "ref.yuv", nv12 = temp_ / "ref.nv12";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(raw, std::ios::binary).write((const char*)bgra.data(), bgra.size());
  std::string ff = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 64x48 -i " + raw +
                   " -sws_flags bilinear+accurate_rnd+full_chroma_int";
  if (system((ff + " -f rawvideo -pix_fmt yuv420p " + i420 + " >/dev/null 2>&1").c_str()) != 0 ||
      system((ff + " -f rawvideo -pix_fmt nv12 " + nv12 + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "ffmpeg could not convert";
  std::vector<uint8_t> reference = JexTestReadBytes(i420), nv12Bytes = JexTestReadBytes(nv12);
  // One luma byte per pixel and two quarter-size chroma planes: 64 * 48 * 3 / 2 = 4608 bytes.
  ASSERT_EQ(reference.size(), w * ht * 3 / 2);
  struct Case {
    int32_t format;  // the application's media format
    std::vector<uint8_t>* bytes;
    int tolerance;
  } const kCases[] = {
      // The video-common RGB kernel rounds its luma in 8-bit steps: up to
      // 2 away from swscale's 15-bit arithmetic.
      {ZELKA_MEDIAFORMAT_BGRA, &bgra, 2},
      {ZELKA_MEDIAFORMAT_NV12, &nv12Bytes, 1},
      {ZELKA_MEDIAFORMAT_I420, &reference, 0},
  };
  for (const Case& c : kCases) {
    ASSERT_GT(c.format, 0);
    // The source works on this buffer itself, so each frame made from it has to be destructed
    // before the iteration ends and the vector frees it.
    std::vector<uint8_t> buffer = *c.bytes;
    ASSERT_TRUE(ZelkaVirtualVideoSourceSendFrameWithExternalData(&h, c.format, buffer.data(),
                                                                 (uint32_t)buffer.size(), w, ht))
        << c.format;
    JexVideoFrame got;
    {
      std::lock_guard<std::mutex> lock(conference.stream->mutex);
      ASSERT_FALSE(conference.stream->frames.empty());
      JexVideoFrameConstructCopy(&got, &conference.stream->frames.back());
      // Only got holds the picture after this, and its destruct at the end of the loop body lets
      // the buffer go.
      for (JexVideoFrame& f : conference.stream->frames) JexVideoFrameDestruct(&f);
      conference.stream->frames.clear();
    }
    auto* impl = static_cast<JexVideoFrameImpl*>(got.object);
    ASSERT_EQ(impl->base.format, JexVideoFourcc("I420"));
    int worst = 0, worstPlane = -1;
    const uint8_t* ref = reference.data();
    for (int p = 0; p < 3; p++) {
      const JexVideoPlane& plane = impl->planes[p];
      // For 64x48 the luma plane is 3072 bytes and each chroma plane 32 * 24 = 768.
      uint32_t pw = p == 0 ? w : w / 2, ph = p == 0 ? ht : ht / 2;
      for (uint32_t y = 0; y < ph; y++)
        for (uint32_t x = 0; x < pw; x++)
          if (abs((int)plane.buffer[plane.offset + y * plane.pitch + x] - (int)ref[y * pw + x]) >
              worst) {
            // The frame's rows are pitch bytes apart and may be padded, while the reference file
            // is packed, so the two are indexed differently.
            worst = abs((int)plane.buffer[plane.offset + y * plane.pitch + x] - (int)ref[y * pw + x]);
            worstPlane = p;
          }
      ref += pw * ph;
    }
    EXPECT_LE(worst, c.tolerance) << c.format << " plane " << worstPlane;
    JexVideoFrameDestruct(&got);
  }
  // Every buffer came back once, after its frames were let go.
  EXPECT_EQ(releases_.size(), 3u);
  EXPECT_FALSE(ZelkaVirtualVideoSourceSendFrameWithExternalData(&h, 0, nullptr, 0, w, ht));
  std::vector<uint8_t> small(10);
  EXPECT_FALSE(ZelkaVirtualVideoSourceSendFrameWithExternalData(
      &h, ZELKA_MEDIAFORMAT_I420, small.data(), 10, w, ht));
  // A refused buffer is not reported as released: null data and ten bytes where 4608 are needed
  // leave the count at three, so the application still owns them.
  EXPECT_EQ(releases_.size(), 3u);
  EXPECT_EQ(s->framesSent.load(), 3u);
  JexSharedVoidPtrDestruct(&h);
  JexSharedVoidPtrDestruct(&ch);
}

TEST_F(ZelkaVirtualVideoSourceTest, CameraSourcesFeedTheEffectSizesOfTheLadder) {
  JexSharedVoidPtr h;
  ZelkaVirtualVideoSource* s = Make(&h, 1);
  ASSERT_NE(s, nullptr);
  FakeRenderer conference{"Conference"};
  JexSharedVoidPtr ch = RendererHandle(&conference);
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&h, &ch));
  // A source of type 1 gets kind 2 and "VideoContent", where type 0 above got kind 3 and
  // "AppContentShare".
  EXPECT_EQ(conference.kind, 2);
  EXPECT_EQ(conference.contentType, "VideoContent");
  Drain();
  // The frame callback is registered when the capture starts, which happens on the executor, hence
  // the Drain before it.
  ASSERT_TRUE(gEffect.registered);
  for (uint32_t width : {1279u, 1280u}) {
    JexVideoFrame frame;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), width, 720,
                                                    nullptr, 0, nullptr, JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    ZelkaVirtualVideoSourceOnFrame(&h, &frame);
    JexVideoFrameDestruct(&frame);
  }
  // One pixel decides the step: 1279 wide is too small for 1280x720 and drops to 960x540, while
  // 1280 keeps its full size.
  EXPECT_EQ(gEffect.sizes, (std::vector<std::pair<size_t, size_t>>{{960, 540}, {1280, 720}}));
  EXPECT_TRUE(conference.stream->frames.empty());  // the effect delivers later
  EXPECT_TRUE(ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(&h, &ch));
  Drain();
  EXPECT_FALSE(gEffect.registered);
  JexSharedVoidPtrDestruct(&h);
  JexSharedVoidPtrDestruct(&ch);
}

TEST_F(ZelkaVirtualVideoSourceTest, YuvFilePlaysLoopsAndFollowsTheInterval) {
  // Raw YUV has no header, so the file name carries width, height and rate.
  std::string yuv = temp_ / "clip_160x120x30.yuv";
  std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 5 "
                        "-f rawvideo -pix_fmt yuv420p " + yuv + " >/dev/null 2>&1";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the clip";
  JexSharedVoidPtr h;
  ZelkaVirtualVideoSource* s = Make(&h, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(ZelkaVirtualVideoSourceSetFilePlayback(s, ""));
  EXPECT_FALSE(ZelkaVirtualVideoSourceSetFilePlayback(s, (temp_ / "clip.YUV").c_str()));
  ASSERT_TRUE(ZelkaVirtualVideoSourceSetFilePlayback(s, yuv.c_str()));
  // The name is well formed, but there is no such file.
  EXPECT_FALSE(ZelkaVirtualVideoSourceSetFilePlayback(s, (temp_ / "missing_1x1x1.yuv").c_str()));
  EXPECT_STREQ(s->fileName.text, yuv.c_str());  // the refused name changed nothing

  FakeRenderer conference{"Conference"};
  JexSharedVoidPtr ch = RendererHandle(&conference);
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&h, &ch));
  // Good until the renderer is removed at the end, which deletes the stream; count must not be
  // called after that.
  FakeStream* stream = conference.stream;
  auto count = [&] {
    std::lock_guard<std::mutex> lock(stream->mutex);
    return stream->frames.size();
  };
  // Waits at most 500 * 10 ms, about five seconds; twelve frames at 30 a second need well under
  // one.
  for (int i = 0; i < 500 && count() < 12; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(count(), 12u);  // more than the file's five: it loops
  EXPECT_TRUE(events_.empty());  // playback instead of onStart
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    auto* impl = static_cast<JexVideoFrameImpl*>(stream->frames[0].object);
    EXPECT_EQ(impl->width, 160u);
    EXPECT_EQ(impl->height, 120u);
  }
  // A new interval restarts the playback instead of stopping it.
  stream->interval = 100000000;
  ZelkaVirtualVideoSourceOnStreamConfigurationChanged_(&conference.changed);
  Drain();
  // Checked after the Drain because the restart is done by an executor job.
  EXPECT_TRUE(JexVideoFileCapturerIsRunning(&s->fileCapturer));
  size_t before = count();
  for (int i = 0; i < 500 && count() < before + 3; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(count(), before + 3);
  EXPECT_TRUE(ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(&h, &ch));
  Drain();
  EXPECT_FALSE(JexVideoFileCapturerIsRunning(&s->fileCapturer));
  // File playback replaces the stop listener as well as the start listener, so the application
  // hears nothing at all.
  EXPECT_TRUE(events_.empty());
  JexSharedVoidPtrDestruct(&h);
  JexSharedVoidPtrDestruct(&ch);
}

}  // namespace

namespace {

std::vector<std::string> g_vvsShown;

TEST_F(ZelkaVirtualVideoSourceTest, ShownOnALocalRendererAndPlacedThere) {
  // Takes the place of the fake stream makers from SetUp for this test; TearDown clears them
  // either way.
  ZelkaEndpointVirtualSinksRegister_();  // the library's own stream makers
  g_vvsShown.clear();
  ZelkaLocalRendererVirtualHooks hooks = {};
  hooks.onAddStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                         const JexSharedVoidPtr* device, const JexSharedVoidPtr*,
                         void*) -> uint64_t {
    g_vvsShown.push_back(std::string("add ") + ZelkaDeviceGetNameNative(device));
    // The token comes back in onRemoveStream, which is how "remove 5" gets into the list below.
    return 5;
  };
  hooks.onRemoveStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                            const JexSharedVoidPtr*, void*, uint64_t token) {
    g_vvsShown.push_back("remove " + std::to_string(token));
  };
  JexSharedVoidPtr renderer, other, h, device;
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&renderer, "view-1", "View", &hooks, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaLocalRendererConstructVirtual(&other, "view-2", "Other", &hooks, nullptr, "",
                                               JexMemoryGetAllocator()),
            nullptr);
  ZelkaVirtualVideoSource* s = Make(&h, 1);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToLocalRenderer(&h, &renderer));
  // The source has a single local stream here, so the head of its list is the one in renderer.
  ZelkaLocalRendererStream* stream = ZelkaLocalRendererSinkStream_(s->localStreams);
  ASSERT_NE(stream, nullptr);
  // The placement through the device handle reaches the stream (x and y
  // are not the source's).
  ASSERT_NE(ZelkaDeviceConstructFromVirtualVideoSource(&device, &h, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_TRUE(ZelkaDeviceSetPositionInLocalRenderer(static_cast<ZelkaDevice*>(device.object),
                                                    &renderer, 7, 9, 640, 360, 33333333));
  EXPECT_EQ(ZelkaLocalRendererStreamGetWidth(stream), 640u);
  EXPECT_EQ(ZelkaLocalRendererStreamGetHeight(stream), 360u);
  EXPECT_EQ(ZelkaLocalRendererStreamGetFrameInterval(stream), 33333333);
  EXPECT_EQ(stream->state.load(), ZELKA_LOCALRENDERERSTREAM_ON);
  Drain();
  // The stream is on once it has been placed, and that is what lets the source start.
  ASSERT_TRUE(WaitFor([&] { return !events_.empty(); }));
  EXPECT_EQ(events_.front().substr(0, 6), "start ");
  // No stream in another renderer: refused.
  EXPECT_FALSE(ZelkaVirtualVideoSourceSetStreamParametersInLocalRenderer(&h, &other, 320, 180,
                                                                         33333333));
  ASSERT_TRUE(ZelkaVirtualVideoSourceRemoveFromLocalRenderer(&h, &renderer));
  // A single add and a single remove: the refused call for the other renderer made no stream
  // there.
  EXPECT_EQ(g_vvsShown, (std::vector<std::string>{"add Slides", "remove 5"}));
  JexSharedVoidPtrDestruct(&device);
  JexSharedVoidPtrDestruct(&h);
  // Lets jobs still queued by the removal and the destruct finish before the renderers go.
  Drain();
  JexSharedVoidPtrDestruct(&other);
  JexSharedVoidPtrDestruct(&renderer);
}

}  // namespace

}  // namespace zelkavirtualvideosource_test
