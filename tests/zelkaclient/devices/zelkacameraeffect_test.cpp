/*
 * Checks a camera background effect: the blur arithmetic against a slow reference, the effect
 * object with its threads, and the effect driven through an endpoint and a virtual camera. A
 * configuration goes in through SetEffect, the start completes on the executor and the load on an
 * effect thread, then frames are offered until one is taken. Output and errors come back through
 * callbacks, so tests use WaitFor or Drain before judging frames_ and errors_. The last group runs
 * the same path with a fake effect kit, whose shared state the tests read and steer.
 */
#include "jex/zelkaclient/devices/zelkacameraeffect.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointoptions.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/ui/jexui.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/zelkaclient/cameraeffectfixture.h"
#include "tests/zelkaclient/fakeeffectkit.h"

namespace {

// The blur as its definition reads: for each of three passes along rows,
// then three along columns, every sample becomes the rounded mean of the
// 2r + 1 samples around it, the edge sample standing in beyond the edge.
std::vector<uint8_t> ReferenceBlur(std::vector<uint8_t> v, int w, int h, int r) {
  // The window is always odd. With r = 1 the row 10, 20, 60 becomes (10+10+20+1)/3 = 13,
  // (10+20+60+1)/3 = 30 and (20+60+60+1)/3 = 47 after one pass, where the added 1 is n / 2.
  const int n = 2 * r + 1;
  // Clamps an index into the plane: -2 becomes 0, and size or more becomes size - 1. This also
  // covers radii larger than the plane itself.
  auto at = [](int i, int size) { return i < 0 ? 0 : (i >= size ? size - 1 : i); };
  for (int pass = 0; pass < 6; pass++) {
    bool rows = pass < 3;
    // A pass writes into a fresh buffer, because its windows overlap: writing in place would feed
    // samples already blurred in this pass into the next sums.
    std::vector<uint8_t> out(v.size());
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int sum = 0;
        for (int k = -r; k <= r; k++)
          sum += rows ? v[y * w + at(x + k, w)] : v[at(y + k, h) * w + x];
        // Adding half the window before the division rounds to the nearest value. As n is odd
        // there are no ties to settle.
        out[y * w + x] = (uint8_t)((sum + n / 2) / n);
      }
    v = out;
  }
  return v;
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes on every run
// and a failure can be repeated. The cast keeps the low 8 bits of each number.
std::vector<uint8_t> RandomPlane(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(size);
  for (uint8_t& b : v) b = (uint8_t)random();
  return v;
}

TEST(ZelkaCameraEffectBlur, MatchesTheDefinitionForSizesAndRadii) {
  struct Case {
    // The table mixes ordinary sizes with planes smaller than the window: 1x1 with radius 3 and
    // 3x2 with radius 6 read almost entirely beyond the edges, where repeating the edge sample
    // decides the result.
    uint32_t w, h, r;
  } const kCases[] = {
      {1, 1, 3}, {7, 5, 3}, {5, 9, 8}, {64, 48, 5}, {33, 17, 4}, {160, 90, 8}, {3, 2, 6},
  };
  for (const Case& c : kCases) {
    // The seed depends on the size, so the cases get different data: 7x5 uses 7 * 131 + 5 = 922.
    std::vector<uint8_t> in = RandomPlane(c.w * c.h, c.w * 131 + c.h);
    // The source with a wider pitch, the output into a wider pitch too.
    const uint32_t srcPitch = c.w + 5, dstPitch = c.w + 3;
    // The padding is filled with marker bytes. Reading 0xEE from the source's padding would
    // disturb the result, and writing past a row's width would replace the 0xCD that is checked
    // after each row.
    std::vector<uint8_t> src(srcPitch * c.h, 0xEE), dst(dstPitch * c.h, 0xCD);
    for (uint32_t y = 0; y < c.h; y++) memcpy(&src[y * srcPitch], &in[y * c.w], c.w);
    std::vector<uint8_t> scratch(ZelkaCameraEffectBlurScratchSize_(c.w, c.h));
    ZelkaCameraEffectBlurPlane_(src.data(), srcPitch, dst.data(), dstPitch, c.w, c.h, c.r,
                                scratch.data());
    std::vector<uint8_t> want = ReferenceBlur(in, (int)c.w, (int)c.h, (int)c.r);
    for (uint32_t y = 0; y < c.h; y++) {
      ASSERT_EQ(0, memcmp(&dst[y * dstPitch], &want[y * c.w], c.w))
          << c.w << "x" << c.h << " r" << c.r << " row " << y;
      for (uint32_t x = c.w; x < dstPitch; x++) ASSERT_EQ(dst[y * dstPitch + x], 0xCD);
    }
  }
  // An empty plane needs no working memory, so a width of 0 gives 0 whatever the height.
  EXPECT_EQ(ZelkaCameraEffectBlurScratchSize_(0, 10), 0u);
}

// Folders for the checks, made in the test's folder.
struct Folders {
  // Creates parents before children, since mkdir makes one level at a time. The three effect
  // folders get identical contents, so a check that tells them apart can go by nothing but the
  // folder's name.
  explicit Folders(const std::string& root) {
    resources = root + "/res";
    effect = root + "/effects/blurred-background";
    virtualBackground = root + "/effects/virtual-background";
    for (const std::string& d : {resources, resources + "/frx", root + "/effects", effect,
                                 virtualBackground, root + "/effects/blurred-backgroundX"})
      mkdir(d.c_str(), 0700);
    std::ofstream(resources + "/frx/frx.js") << "//";
    for (const std::string& d : {effect, virtualBackground, root + "/effects/blurred-backgroundX"}) {
      std::ofstream(d + "/config.js") << "//";
      std::ofstream(d + "/version") << "1.0";
    }
    picture = root + "/beach.png";
    std::ofstream(picture) << "png";
    capitals = root + "/beach.PNG";
    std::ofstream(capitals) << "png";
    // The parameter has the same name as the member, so the plain name would mean the parameter
    // here.
    this->root = root;
  }
  std::string root, resources, effect, virtualBackground, picture, capitals;
};

bool VerifyEffect(const std::string& folder, const char* name) {
  JexString s;
  JexStringConstructCStr(&s, folder.c_str(), JexMemoryGetAllocator());
  bool ok = ZelkaCameraEffectWrapperVerifyEffect(&s, name);
  JexStringDestruct(&s);
  return ok;
}

// An I420 frame of w x h with the given planes (tight layout).
bool MakeFrame(JexVideoFrame* f, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes) {
  // The bytes must hold the luma plane followed by two chroma planes of a quarter of its size:
  // 64x48 takes 3072 + 768 + 768 = 4608 bytes, which is the w * h * 3 / 2 seen in the tests.
  return JexVideoFrameConstructFromKnownFormat(f, JexVideoFourcc("I420"), w, h, bytes.data(),
                                               bytes.size(), nullptr, JexMemoryGetAllocator(),
                                               JexMemoryGetAllocator()) != nullptr;
}

class ZelkaCameraEffectTest;
// The callbacks are plain function pointers, so their lambdas cannot capture the test. They reach
// it through this pointer, which is set between SetUp and TearDown.
ZelkaCameraEffectTest* gTest = nullptr;

class ZelkaCameraEffectTest : public ZelkaCameraEffectFixture {
 public:
  // The folders can be built from temp_ here because the base class, which holds it, is
  // constructed before the members of this class.
  ZelkaCameraEffectTest() : ZelkaCameraEffectFixture("zelkacameraeffect"), folders_(temp_.Path()) {}
  void SetUp() override {
    ZelkaCameraEffectFixture::SetUp();
    gTest = this;
  }
  void TearDown() override {
    gTest = nullptr;
    ZelkaCameraEffectFixture::TearDown();
  }
  // A configuration; the caller destructs it.
  ZelkaCameraEffectInfo Info(int32_t type, uint32_t intensity) {
    ZelkaCameraEffectInfo info;
    ZelkaCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
    info.effectType = type;
    info.blurIntensity = intensity;
    JexStringAssignCStr(&info.pathToResources, folders_.resources.c_str());
    JexStringAssignCStr(&info.pathToEffect, type == ZELKA_CAMERAEFFECTTYPE_VirtualBackground
                                                ? folders_.virtualBackground.c_str()
                                                : folders_.effect.c_str());
    return info;
  }
  // Takes over the configuration: its strings are destructed here whether the effect accepts it or
  // not, so a caller must not use or destruct the one it passed in.
  bool SetEffect(ZelkaCameraEffectInfo info) {
    bool ok = ZelkaCameraEffectSetEffect(e_, &info);
    ZelkaCameraEffectInfoDestruct(&info);
    return ok;
  }
  // Every job posted before has run (the executor has one worker).
  void Drain() {
    // Static because the job is a lambda without captures. Posting a marker job and waiting for it
    // works since the single worker runs jobs in order. It says nothing about the effect's own
    // thread, whose results need WaitFor.
    static bool done;
    done = false;
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        ZelkaEndpointGet(&endpoint_, "test"),
        [](JexProperties*) { gTest->Notify([] { done = true; }); }, &set));
    JexPropertiesDestruct(&set);
    ASSERT_TRUE(WaitFor([] { return done; }));
  }
  // Offers frames until one is taken (the first start completes on the
  // executor, the load on the effect thread).
  bool Offer(const JexVideoFrame* frame) {
    // Gives up after 2000 refusals, at least 2 seconds. True means that the frame was taken, not
    // that it was delivered; the output arrives later from the effect thread, so callers go on to
    // wait for frames_ to grow.
    for (int i = 0; i < 2000; i++) {
      if (ZelkaCameraEffectProcessFrame(e_, frame)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  Folders folders_;
};

// The folder and picture checks (they need the library's file layer).
TEST_F(ZelkaCameraEffectTest, FolderAndPictureChecks) {
  Folders& f = folders_;
  mkdir((f.root + "/effects/empty-version").c_str(), 0700);
  // The faulty folders sit under parents of their own so that they can keep the expected name
  // "blurred-background". They then fail for the missing or empty file, and not for their name.
  std::string noConfig = f.root + "/effects/noconfig/blurred-background";
  mkdir((f.root + "/effects/noconfig").c_str(), 0700);
  mkdir(noConfig.c_str(), 0700);
  std::ofstream(noConfig + "/version") << "1";
  std::string emptyVersion = f.root + "/effects/empty-version/blurred-background";
  mkdir(emptyVersion.c_str(), 0700);
  std::ofstream(emptyVersion + "/config.js") << "//";
  // Opening and closing the stream without writing creates the file with no content.
  std::ofstream(emptyVersion + "/version");
  struct Case {
    std::string folder;
    bool ok;
  } const kCases[] = {
      {f.effect, true},
      {f.effect + "/", true},                              // one trailing separator
      {f.root + "/effects/blurred-backgroundX", false},    // one character more
      {f.virtualBackground, false},                        // another effect
      {noConfig, false},                                   // no config.js
      {emptyVersion, false},                               // empty version file
      {f.root + "/nothing/blurred-background", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(VerifyEffect(c.folder, "blurred-background"), c.ok) << c.folder;
  JexString s;
  JexStringConstructCStr(&s, f.resources.c_str(), JexMemoryGetAllocator());
  EXPECT_TRUE(ZelkaCameraEffectWrapperVerifyResources(&s));
  JexStringAssignCStr(&s, f.effect.c_str());
  // The effect folder exists and has a config.js, but not the frx/frx.js that the resource folder
  // was given.
  EXPECT_FALSE(ZelkaCameraEffectWrapperVerifyResources(&s));
  // The ending is compared with its dot and its case: "a.PNG" and "a.jpeg" are refused although
  // they name common picture files, and so is "png" without a dot.
  for (auto [path, ok] : std::vector<std::pair<const char*, bool>>{
           {"a.png", true}, {"a.jpg", true}, {"a.PNG", false}, {"a.jpeg", false}, {"png", false}}) {
    JexStringAssignCStr(&s, path);
    EXPECT_EQ(ZelkaCameraEffectWrapperIsImageFormatSupported(&s), ok) << path;
  }
  JexStringDestruct(&s);
}

// The blurred frame is each plane blurred as the definition reads: luma
// with the intensity as radius, chroma with half of it rounded up, for
// every intensity; the frame's properties come along.
TEST_F(ZelkaCameraEffectTest, BlursFramesWithTheIntensityAsRadius) {
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 3)));
  const uint32_t w = 64, h = 48;
  std::vector<uint8_t> bytes = RandomPlane(w * h * 3 / 2, 7);
  JexVideoFrame frame;
  ASSERT_TRUE(MakeFrame(&frame, w, h, bytes));
  ASSERT_TRUE(JexPropertiesSetInt64(JexVideoFrameGetProperties(&frame), "timestamp", 1234, true));
  for (uint32_t intensity = 3; intensity <= 8; intensity++) {
    // The first round runs with the intensity given at the start; the later rounds change it on
    // the running effect.
    if (intensity > 3) {
      ASSERT_TRUE(ZelkaCameraEffectSetBlurIntensity(e_, intensity));
    }
    // The intensity reaches the effect thread before the frame (one queue).
    ASSERT_TRUE(Offer(&frame));
    // One frame is taken per round, starting at intensity 3, so the count is the intensity less 2:
    // 1 frame after the first round and 6 after intensity 8.
    ASSERT_TRUE(WaitFor([&] { return frames_.size() == intensity - 2; }));
    JexVideoFrameImpl* out = JexVideoFrameGetImpl(&frames_.back());
    ASSERT_EQ(out->base.format, JexVideoFourcc("I420"));
    ASSERT_EQ(out->width, w);
    ASSERT_EQ(out->height, h);
    const uint8_t* in = bytes.data();
    for (int p = 0; p < 3; p++) {
      uint32_t pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
      // Chroma planes have half the width and height, so their radius is halved and rounded up: 3
      // gives 2, 5 gives 3 and 8 gives 4.
      int r = p == 0 ? (int)intensity : (int)(intensity + 1) / 2;
      std::vector<uint8_t> want =
          ReferenceBlur(std::vector<uint8_t>(in, in + pw * ph), (int)pw, (int)ph, r);
      // Rows are found through the plane's own offset and pitch, and just the visible width is
      // compared, so the output may pad its rows.
      const JexVideoPlane& plane = out->planes[p];
      for (uint32_t y = 0; y < ph; y++)
        ASSERT_EQ(0, memcmp(plane.buffer + plane.offset + y * plane.pitch, &want[y * pw], pw))
            << "intensity " << intensity << " plane " << p << " row " << y;
      in += pw * ph;
    }
    int64_t* stamp = JexPropertiesGetInt64(JexVideoFrameGetProperties(&frames_.back()), "timestamp");
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(*stamp, 1234);
  }
  ZelkaCameraEffectStats stats, again;
  // Reading also resets the figures. No frame is offered between the two reads, so the second must
  // find zeros, dropped frames included.
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &stats));
  EXPECT_GT(stats.averageFrameProcessingTime, 0.0);
  EXPECT_GE(stats.maxFrameProcessingTime, stats.averageFrameProcessingTime);
  EXPECT_GE(stats.maxBanubaProcessingTime, stats.averageBanubaProcessingTime);
  EXPECT_GE(stats.maxBufferReadingTime, stats.averageBufferReadingTime);
  // Read twice: zeros.
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &again));
  EXPECT_EQ(again.averageFrameProcessingTime, 0.0);
  EXPECT_EQ(again.maxFrameProcessingTime, 0.0);
  EXPECT_EQ(again.framesDropped, 0u);
  JexVideoFrameDestruct(&frame);
  // Errors are reported on the executor, so an empty list means something just after the jobs
  // already queued there have run.
  Drain();
  EXPECT_TRUE(errors_.empty());
}

// Refusals: each reports its error on the executor, in order, and leaves
// the configuration as it was.
TEST_F(ZelkaCameraEffectTest, RefusalsReportTheirErrorsAndChangeNothing) {
  JexString picture;
  JexStringConstructDefault(&picture, JexMemoryGetAllocator());
  // Points the resources at a folder that exists but has no frx/frx.js. The effect path stays
  // right, so this field alone causes the refusal.
  ZelkaCameraEffectInfo noResources = Info(ZELKA_CAMERAEFFECTTYPE_Blur, 5);
  JexStringAssignCStr(&noResources.pathToResources, folders_.effect.c_str());
  ZelkaCameraEffectInfo wrongEffect = Info(ZELKA_CAMERAEFFECTTYPE_Blur, 5);
  JexStringAssignCStr(&wrongEffect.pathToEffect, folders_.virtualBackground.c_str());
  // The configurations are copied into the table member by member, and SetEffect destructs each
  // copy's strings. For that reason noResources and wrongEffect must not be destructed again by
  // themselves.
  struct Case {
    ZelkaCameraEffectInfo info;
    ZelkaCameraEffectError error;
  } kCases[] = {
      {noResources, ZELKA_CAMERAEFFECTERROR_InvalidResources},
      {wrongEffect, ZELKA_CAMERAEFFECTERROR_InvalidEffect},
      {Info(ZELKA_CAMERAEFFECTTYPE_Blur, 2), ZELKA_CAMERAEFFECTERROR_InvalidBlurIntensity},
      {Info(ZELKA_CAMERAEFFECTTYPE_Blur, 9), ZELKA_CAMERAEFFECTERROR_InvalidBlurIntensity},
      // No person segmentation model: the virtual background is refused.
      {Info(ZELKA_CAMERAEFFECTTYPE_VirtualBackground, 5), ZELKA_CAMERAEFFECTERROR_LoadEffectFailed},
      {Info(7, 5), ZELKA_CAMERAEFFECTERROR_MiscError},
  };
  // Gathers one error per refused call in call order. The executor has one worker, so the reported
  // list can be compared as a whole, order included.
  std::vector<ZelkaCameraEffectError> expected;
  for (Case& c : kCases) {
    EXPECT_FALSE(SetEffect(c.info));
    expected.push_back(c.error);
  }
  // Setters for an effect that is not configured.
  EXPECT_FALSE(ZelkaCameraEffectSetBlurIntensity(e_, 5));
  expected.push_back(ZELKA_CAMERAEFFECTERROR_NotAllowedForCurrectEffect);
  // 9 is out of the 3 to 8 range and no effect is configured either. The range error is the one
  // expected, so the value is judged before the current effect is.
  EXPECT_FALSE(ZelkaCameraEffectSetBlurIntensity(e_, 9));
  expected.push_back(ZELKA_CAMERAEFFECTERROR_InvalidBlurIntensity);
  // The same order holds for pictures: the .PNG ending and the null path give
  // InvalidBackgroundPicture, and just the valid picture below gets as far as the error about the
  // current effect.
  EXPECT_FALSE(ZelkaCameraEffectSetVirtualBackgroundPicture(e_, folders_.capitals.c_str()));
  expected.push_back(ZELKA_CAMERAEFFECTERROR_InvalidBackgroundPicture);
  EXPECT_FALSE(ZelkaCameraEffectSetVirtualBackgroundPicture(e_, nullptr));
  expected.push_back(ZELKA_CAMERAEFFECTERROR_InvalidBackgroundPicture);
  EXPECT_FALSE(ZelkaCameraEffectSetVirtualBackgroundPicture(e_, folders_.picture.c_str()));
  expected.push_back(ZELKA_CAMERAEFFECTERROR_NotAllowedForCurrectEffect);
  Drain();
  EXPECT_EQ(errors_, expected);
  ZelkaCameraEffectInfo info;
  ZelkaCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaCameraEffectGetInfo(e_, &info));
  // The values of an untouched effect: type None, intensity 5 and empty paths. None of the refused
  // configurations left a trace.
  EXPECT_EQ(info.effectType, ZELKA_CAMERAEFFECTTYPE_None);
  EXPECT_EQ(info.blurIntensity, 5u);
  EXPECT_STREQ(info.pathToEffect.text, "");
  ZelkaCameraEffectInfoDestruct(&info);
  EXPECT_FALSE(ZelkaCameraEffectIsStarted(e_));
  // Frames before any start are dropped and counted.
  JexVideoFrame frame;
  ASSERT_TRUE(MakeFrame(&frame, 16, 16, std::vector<uint8_t>(16 * 16 * 3 / 2, 9)));
  EXPECT_FALSE(ZelkaCameraEffectProcessFrame(e_, &frame));
  ZelkaCameraEffectStats stats;
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &stats));
  EXPECT_EQ(stats.framesDropped, 1u);
  JexVideoFrameDestruct(&frame);
  // A second error listener is refused until the first goes.
  EXPECT_FALSE(ZelkaCameraEffectRegisterErrorEventListener(
      e_, [](const JexSharedVoidPtr*, ZelkaCameraEffectError) {}));
  EXPECT_TRUE(ZelkaCameraEffectUnregisterErrorEventListener(e_));
  EXPECT_TRUE(ZelkaCameraEffectRegisterErrorEventListener(
      e_, [](const JexSharedVoidPtr*, ZelkaCameraEffectError) {}));
  // A second frame callback is refused silently.
  EXPECT_FALSE(ZelkaCameraEffectRegisterFrameCallback(
      e_, [](const JexSharedVoidPtr*, const JexVideoFrame*, void*) {}, nullptr));
  JexStringDestruct(&picture);
}

// The same type again changes nothing; None stops and resets; a stop of a
// stopped effect is fine.
TEST_F(ZelkaCameraEffectTest, StartSameTypeAndStop) {
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 4)));
  // SetEffect returns before the start has completed on the executor, so the state is read after
  // the queued jobs have run.
  Drain();
  EXPECT_TRUE(ZelkaCameraEffectIsStarted(e_));
  // Answers true although nothing changes, so success here does not mean that the new values
  // apply: the intensity read back is 4, not 8. ZelkaCameraEffectSetBlurIntensity is the call that
  // changes it on a running effect.
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 8)));  // same type: ignored
  ZelkaCameraEffectInfo info;
  ZelkaCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaCameraEffectGetInfo(e_, &info));
  EXPECT_EQ(info.blurIntensity, 4u);
  EXPECT_EQ(info.effectType, ZELKA_CAMERAEFFECTTYPE_Blur);
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_None, 4)));
  Drain();
  EXPECT_FALSE(ZelkaCameraEffectIsStarted(e_));
  ASSERT_TRUE(ZelkaCameraEffectGetInfo(e_, &info));
  EXPECT_EQ(info.effectType, ZELKA_CAMERAEFFECTTYPE_None);
  // The None configuration carried 4, so the 5 read here is the default: switching off resets the
  // settings and does not store the ones passed in.
  EXPECT_EQ(info.blurIntensity, 5u);
  EXPECT_STREQ(info.pathToResources.text, "");
  ZelkaCameraEffectInfoDestruct(&info);
  EXPECT_TRUE(ZelkaCameraEffectStop(e_));
  JexVideoFrame frame;
  ASSERT_TRUE(MakeFrame(&frame, 16, 16, std::vector<uint8_t>(16 * 16 * 3 / 2, 9)));
  EXPECT_FALSE(ZelkaCameraEffectProcessFrame(e_, &frame));
  // Started again, it blurs again.
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 3)));
  ASSERT_TRUE(Offer(&frame));
  ASSERT_TRUE(WaitFor([&] { return frames_.size() == 1; }));
  JexVideoFrameDestruct(&frame);
  Drain();
  EXPECT_TRUE(errors_.empty());
}

// Capture threads offering frames while the effect is started, switched
// off and destroyed: at most one frame inside at a time, every offer either
// taken or dropped, no frame delivered after the callback is gone.
TEST_F(ZelkaCameraEffectTest, OffersRacingStartsAndStops) {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> taken{0}, refused{0};
  JexVideoFrame frame;
  ASSERT_TRUE(MakeFrame(&frame, 64, 36, RandomPlane(64 * 36 * 3 / 2, 3)));
  std::vector<std::thread> threads;
  // Two threads share one frame and keep offering it without pause, so offers overlap with each
  // other as well as with the starts and stops made below.
  for (int t = 0; t < 2; t++)
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (ZelkaCameraEffectProcessFrame(e_, &frame))
          taken++;
        else
          refused++;
        std::this_thread::yield();
      }
    });
  for (int round = 0; round < 5; round++) {
    // The rounds use intensities 3 to 7, all within the accepted range, so no start is refused for
    // its value.
    ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 3 + round)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_None, 5)));
    // In this round the effect has just been switched off by the None above, so the call meets an
    // effect that is already stopping or stopped and must still succeed.
    if (round == 3) {
      EXPECT_TRUE(ZelkaCameraEffectStop(e_));
    }
  }
  Drain();
  // The callback is removed while the two threads are still offering frames. The count is taken
  // right after it and compared again once the threads have been joined, so a late delivery would
  // show as a difference.
  ZelkaCameraEffectUnregisterFrameCallback(e_);
  size_t delivered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delivered = frames_.size();
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GT(taken.load(), 0u);
  EXPECT_GT(refused.load(), 0u);
  // Less than or equal, not equal: a frame that was taken can be lost when the effect is stopped
  // before its output is delivered.
  EXPECT_LE(delivered, taken.load());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(frames_.size(), delivered);
  }
  JexVideoFrameDestruct(&frame);
}

// Through the endpoint: the effect is built on first use, the application's
// error listener hears the effect's errors (mapped), and the getter answers
// on the executor with the configuration.
TEST_F(ZelkaCameraEffectTest, EndpointForwardsToItsEffect) {
  ZelkaEndpoint* ep = ZelkaEndpointGet(&endpoint_, "test");
  // Static because the listeners are lambdas without captures. They are cleared below since static
  // objects keep their contents if the test is run again in the same process.
  static std::vector<int32_t> appErrors;
  static std::vector<std::pair<int32_t, uint32_t>> infos;
  appErrors.clear();
  infos.clear();
  ASSERT_TRUE(ZelkaEndpointRegisterCameraEffectErrorListener(
      ep, [](const JexSharedVoidPtr*, int32_t error) {
        gTest->Notify([&] { appErrors.push_back(error); });
      }));
  ASSERT_NE(ZelkaEndpointGetCameraEffect(ep), nullptr);
  EXPECT_FALSE(ZelkaEndpointRegisterCameraEffectErrorListener(
      ep, [](const JexSharedVoidPtr*, int32_t) {}));
  ZelkaEndpointCameraEffectInfo info;
  ZelkaEndpointCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
  info.effectType = ZELKA_ENDPOINTCAMERAEFFECTTYPE_Blur;
  info.blurIntensity = 6;
  JexStringAssignCStr(&info.pathToResources, folders_.resources.c_str());
  JexStringAssignCStr(&info.pathToEffect, folders_.effect.c_str());
  EXPECT_TRUE(ZelkaEndpointSetCameraBackgroundEffect(ep, &info));
  // 11 lies above the highest intensity, 8, and so yields the first of the two errors expected
  // below. The blur set before stays in force.
  EXPECT_FALSE(ZelkaEndpointSetBlurIntensity(ep, 11));
  // Reuses the configuration with another type and still the blur's folder. The error expected is
  // LoadEffectFailed and not InvalidEffect, so the lack of the virtual background is found before
  // the folder is judged.
  info.effectType = ZELKA_ENDPOINTCAMERAEFFECTTYPE_VirtualBackground;
  EXPECT_FALSE(ZelkaEndpointSetCameraBackgroundEffect(ep, &info));
  // True means that the request was accepted; the configuration arrives later through the
  // callback. It shows Blur with intensity 6, as neither of the two refused calls may change it.
  EXPECT_TRUE(ZelkaEndpointGetCameraBackgroundEffect(
      ep, [](const JexSharedVoidPtr*, const ZelkaEndpointCameraEffectInfo* got) {
        gTest->Notify([&] { infos.push_back({got->effectType, got->blurIntensity}); });
      }));
  ASSERT_TRUE(WaitFor([] { return infos.size() == 1 && appErrors.size() == 2; }));
  EXPECT_EQ(infos[0], (std::pair<int32_t, uint32_t>{ZELKA_ENDPOINTCAMERAEFFECTTYPE_Blur, 6}));
  EXPECT_EQ(appErrors, (std::vector<int32_t>{ZELKA_CAMERAEFFECTERROR_InvalidBlurIntensity,
                                             ZELKA_CAMERAEFFECTERROR_LoadEffectFailed}));
  // Disabling the endpoint stops the effect.
  EXPECT_TRUE(ZelkaEndpointDisable(ep));
  // Read without a Drain in between, so the effect has to be stopped by the time
  // ZelkaEndpointDisable returns.
  EXPECT_FALSE(ZelkaCameraEffectIsStarted(static_cast<ZelkaCameraEffect*>(ZelkaEndpointGetCameraEffect(ep))));
  EXPECT_TRUE(ZelkaEndpointUnregisterCameraEffectErrorListener(ep));
  ZelkaEndpointCameraEffectInfoDestruct(&info);
}


// The advanced option "enableCameraEffectDebugLog" sets the effect's log
// level, for an effect already built and for one built afterwards.
TEST_F(ZelkaCameraEffectTest, TheDebugLogOptionSetsTheEffectsLevel) {
  ZelkaEndpoint* ep = ZelkaEndpointGet(&endpoint_, "test");
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(ep, R"({"enableCameraEffectDebugLog": true})"));
  JexSharedVoidPtr handle;
  // The handle holds a reference to the effect for the rest of the test, which keeps the raw
  // pointer taken from it valid until the handle is destructed at the end.
  ASSERT_TRUE(ZelkaEndpointGetCameraEffect_(ep, &handle));  // built on first use
  auto* effect = static_cast<ZelkaCameraEffect*>(handle.object);
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->logLevel, 4);  // read from the option when built
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(ep, R"({"enableCameraEffectDebugLog": false})"));
  // From here on the option acts on an effect that already exists. Switching it off and on again
  // moves the level between 3 and 4 at once, with no frame or restart needed.
  EXPECT_EQ(effect->logLevel, 3);
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(ep, R"({"enableCameraEffectDebugLog": true})"));
  EXPECT_EQ(effect->logLevel, 4);
  ASSERT_TRUE(ZelkaEndpointSetAdvancedOptions(ep, R"({"enableCameraEffectDebugLog": false})"));
  JexSharedVoidPtrDestruct(&handle);
}

// A virtual camera source feeds the endpoint's effect: a 1280x720 frame
// pushed by the application reaches the remote stream blurred, and the
// effect is let go when the stream goes.
struct EffectSink {
  std::mutex mutex;
  // Shares the fixture's lock: frames are added inside Notify, looked at in a WaitFor predicate
  // and cleared under mutex_. They are copies owned by the sink, so the test destructs them.
  std::vector<JexVideoFrame> frames;
};
EffectSink* gSink = nullptr;

TEST_F(ZelkaCameraEffectTest, VirtualCameraSourceFramesGoThroughTheEffect) {
  // Static, so the table stays valid for as long as the library holds the pointer; the end of the
  // test replaces it with null.
  static const ZelkaVirtualVideoSinkOps kOps = {
      .rendererObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
      .rendererName = [](const JexSharedVoidPtr*) { return "Conference"; },
      .makeLocalStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexWeakVoidPtr*,
                            ZelkaVirtualVideoSink*) { return false; },
      .makeRemoteStream =
          [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t, const char*,
             const JexWeakVoidPtr*, ZelkaVirtualVideoSink* sink) {
            sink->stream = gSink;
            sink->deliver = [](void*, const JexVideoFrame* frame) {
              gTest->Notify([&] {
                // Makes an empty slot first and then builds the copy in place, because frames are
                // constructed by a function into memory the caller provides.
                gSink->frames.emplace_back();
                JexVideoFrameConstructCopy(&gSink->frames.back(), frame);
              });
            };
            sink->wantsFrames = [](void*) { return true; };
            sink->minFrameInterval = [](void*) { return (int64_t)INT64_MAX; };
            sink->release = [](void*) {};
            return true;
          },
  };
  EffectSink sink;
  gSink = &sink;
  ZelkaVirtualVideoSourceSetSinkOps(&kOps);
  ZelkaEndpoint* ep = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointCameraEffectInfo info;
  ZelkaEndpointCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
  info.effectType = ZELKA_ENDPOINTCAMERAEFFECTTYPE_Blur;
  info.blurIntensity = 3;
  JexStringAssignCStr(&info.pathToResources, folders_.resources.c_str());
  JexStringAssignCStr(&info.pathToEffect, folders_.effect.c_str());
  ASSERT_TRUE(ZelkaEndpointSetCameraBackgroundEffect(ep, &info));
  ZelkaEndpointCameraEffectInfoDestruct(&info);
  auto* effect = static_cast<ZelkaCameraEffect*>(ZelkaEndpointGetCameraEffect(ep));
  ASSERT_NE(effect, nullptr);
  // Lets the start complete, so the source is added to the renderer when the effect is already
  // running.
  Drain();
  ASSERT_TRUE(ZelkaCameraEffectIsStarted(effect));

  JexSharedVoidPtr source, renderer;
  ASSERT_NE(ZelkaVirtualVideoSourceConstruct(&source, &endpoint_, 1, "cam-1", "Camera",
                                             JexMemoryGetAllocator()),
            nullptr);
  // Its address is all that matters: it serves as the renderer's identity. It lives on the stack,
  // so the handle over it gets a release function that does nothing.
  int rendererObject = 0;
  JexSharedVoidPtrConstruct(&renderer, &rendererObject, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  ASSERT_TRUE(ZelkaVirtualVideoSourceAddToRemoteRenderer(&source, &renderer));
  // The queued jobs must have run before the source's link to the effect can be checked; the same
  // holds after the removal further down.
  Drain();
  ZelkaVirtualVideoSource* s = ZelkaVirtualVideoSourceGet(&source, "test");
  ASSERT_TRUE(s->effectAttached.load());

  const uint32_t w = 1280, h = 720;
  std::vector<uint8_t> bytes = RandomPlane(w * h * 3 / 2, 11);
  // The frames wrap the buffers: they stay until the effect is stopped.
  std::deque<std::vector<uint8_t>> buffers;
  bool taken = false;
  for (int i = 0; i < 2000 && !taken; i++) {
    buffers.push_back(bytes);
    ASSERT_TRUE(ZelkaVirtualVideoSourceSendFrameWithExternalData(
        &source, ZELKA_MEDIAFORMAT_I420, buffers.back().data(), (uint32_t)bytes.size(), w, h));
    ZelkaCameraEffectStats stats;
    // Sending succeeds even when the effect drops the frame, so the counter tells them apart.
    // Reading resets it, which means that 0 here speaks of the frame just sent and not of earlier
    // attempts.
    ZelkaCameraEffectGetAndResetStats(effect, &stats);
    taken = stats.framesDropped == 0;
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(WaitFor([&] { return !sink.frames.empty(); }));
  JexVideoFrameImpl* out = JexVideoFrameGetImpl(&sink.frames.front());
  ASSERT_EQ(out->width, w);
  ASSERT_EQ(out->height, h);
  // Compares the luma plane alone, with the intensity 3 as radius; the chroma planes follow it in
  // the buffer and are left out.
  std::vector<uint8_t> luma(bytes.begin(), bytes.begin() + w * h);
  std::vector<uint8_t> want = ReferenceBlur(luma, (int)w, (int)h, 3);
  for (uint32_t y = 0; y < h; y++)
    ASSERT_EQ(0, memcmp(out->planes[0].buffer + out->planes[0].offset + y * out->planes[0].pitch,
                        &want[y * w], w))
        << "row " << y;

  // The order counts: removing the source from the renderer detaches it from the effect, stopping
  // the effect ends the use of the buffers, and after that the copied frames and the handles can
  // go.
  EXPECT_TRUE(ZelkaVirtualVideoSourceRemoveFromRemoteRenderer(&source, &renderer));
  Drain();
  EXPECT_FALSE(s->effectAttached.load());
  EXPECT_TRUE(ZelkaCameraEffectStop(effect));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (JexVideoFrame& f : sink.frames) JexVideoFrameDestruct(&f);
    sink.frames.clear();
  }
  JexSharedVoidPtrDestruct(&source);
  JexSharedVoidPtrDestruct(&renderer);
  ZelkaVirtualVideoSourceSetSinkOps(nullptr);
  ZelkaVirtualVideoSourceSetEffectOps(nullptr);
  gSink = nullptr;
}

// The test kit installed in the test's folder and named by the kit
// setting; its controls through the test's own reference to it.
class ZelkaCameraEffectKitTest : public ZelkaCameraEffectTest {
 public:
  void SetUp() override {
    ZelkaCameraEffectTest::SetUp();
    // Skipping returns from SetUp, but gtest still runs TearDown. handle_ is then null, which is
    // why TearDown tests it before looking at state_.
    if (!OpenGlAvailable()) GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
    InstallKits("zelkaclient_fakeeffectkit.so", "zelkaclient_fakeeffectkit_partial.so");
    // A fatal assertion inside InstallKits leaves just that function, so the failure has to be
    // asked for here before the library handle is used.
    if (HasFatalFailure()) return;
    state_ = reinterpret_cast<fake_effect_kit_get_state_function>(
        dlsym(handle_, "fake_effect_kit_get_state"))();
    // The library's state lasts from one test to the next. Everything is zeroed except this count:
    // objects still alive will lower it when they go, and from a zeroed count it would end below
    // 0.
    int32_t live = state_->liveObjects;
    memset(state_, 0, sizeof *state_);
    state_->liveObjects = live;
    // The lowest version the effect accepts; the fault table shows that 3699999 is refused.
    state_->version = 3700000;
    ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(kit_.c_str()));
  }
  void TearDown() override {
    // Stopping comes first, as it makes the effect give up its kit objects. The count checked
    // below must then be 0, so anything other than that is an object the effect failed to release.
    if (e_ != nullptr) ZelkaCameraEffectStop(e_);
    ZelkaCameraEffectWrapperSetKitPath(nullptr);
    if (handle_ != nullptr) {
      EXPECT_EQ(state_->liveObjects, 0);
    }
    ZelkaCameraEffectTest::TearDown();
    EndKitsAndUi();
  }
  // A frame whose samples keep RGB unclipped, so the kit's inversion reads
  // back as Y' = 251 - Y and C' = 256 - C.
  static std::vector<uint8_t> MidRange(uint32_t w, uint32_t h) {
    // Luma runs from 70 to 169 and chroma from 115 to 139. Chroma sizes are rounded up, so a 64x47
    // frame has 3008 luma bytes and two planes of 32x24.
    std::vector<uint8_t> b;
    for (uint32_t i = 0; i < w * h; i++) b.push_back((uint8_t)(70 + (i * 7) % 100));
    for (uint32_t i = 0; i < 2 * ((w + 1) / 2) * ((h + 1) / 2); i++)
      b.push_back((uint8_t)(115 + (i * 3) % 25));
    return b;
  }
  // Returns the largest difference over the three planes, 0 for an exact inversion. A luma sample
  // of 100 should come back as 151 and a chroma sample of 120 as 136; callers allow a small
  // difference because the colour conversions round.
  static int InvertedWorst(const JexVideoFrame* out, const std::vector<uint8_t>& in, uint32_t w,
                           uint32_t h) {
    const JexVideoFrameImpl* f = JexVideoFrameGetImpl(out);
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    int worst = 0;
    const uint8_t* src = in.data();
    for (int p = 0; p < 3; p++) {
      uint32_t pw = p == 0 ? w : cw, ph = p == 0 ? h : ch;
      int base = p == 0 ? 251 : 256;
      const JexVideoPlane& plane = f->planes[p];
      for (uint32_t y = 0; y < ph; y++)
        for (uint32_t x = 0; x < pw; x++)
          worst = std::max(worst, std::abs((int)plane.buffer[plane.offset + y * plane.pitch + x] -
                                           (base - src[y * pw + x])));
      src += pw * ph;
    }
    return worst;
  }
  // Starting finishes on other threads, so this polls for it. A false result means that the effect
  // was not seen running in the allotted time.
  bool Started() { return Poll([&] { return ZelkaCameraEffectIsStarted(e_); }); }
  fake_effect_kit_state* state_ = nullptr;
};

TEST_F(ZelkaCameraEffectKitTest, BlurAndVirtualBackgroundRunInTheKit) {
  // The odd height makes the chroma height 24 and not 23, so planes sized by rounding down would
  // be caught.
  const uint32_t w = 64, h = 47;
  std::vector<uint8_t> bytes = MidRange(w, h);
  JexVideoFrame frame;
  ASSERT_TRUE(MakeFrame(&frame, w, h, bytes));
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 6)));
  ASSERT_TRUE(Offer(&frame));
  ASSERT_TRUE(WaitFor([&] { return frames_.size() == 1; }));
  EXPECT_LE(InvertedWorst(&frames_.back(), bytes, w, h), 3);
  EXPECT_EQ(state_->loadedEffect, folders_.effect);
  EXPECT_EQ(state_->resourceFolder, folders_.resources);
  EXPECT_STREQ(state_->lastMethod, "setBlurRaduis");
  EXPECT_STREQ(state_->lastArgument, "6");
  EXPECT_EQ(state_->logLevel, 1);  // INFO
  ASSERT_TRUE(ZelkaCameraEffectSetBlurIntensity(e_, 8));
  // The new radius is read from the kit just after another frame has come out, because the change
  // is carried out on the effect thread ahead of that frame.
  ASSERT_TRUE(Offer(&frame));
  ASSERT_TRUE(WaitFor([&] { return frames_.size() == 2; }));
  EXPECT_STREQ(state_->lastArgument, "8");
  // The kit's level read 1 before and must read 0 now. No frame is offered and nothing is waited
  // for, so the setting has to reach the kit within this call.
  EXPECT_TRUE(ZelkaCameraEffectSetLogLevel(e_, 4));
  EXPECT_EQ(state_->logLevel, 0);

  // The virtual background: loaded on the running thread with its picture.
  ZelkaCameraEffectInfo vb = Info(ZELKA_CAMERAEFFECTTYPE_VirtualBackground, 5);
  JexStringAssignCStr(&vb.virtualBackgroundPicture, folders_.picture.c_str());
  // Switches directly from the blur, without None in between. Just a configuration of the same
  // type is ignored; a different type replaces the running effect.
  ASSERT_TRUE(SetEffect(vb));
  Drain();  // the load is queued before the next frame
  ASSERT_TRUE(Offer(&frame));
  ASSERT_TRUE(WaitFor([&] { return frames_.size() == 3; }));
  EXPECT_EQ(state_->loadedEffect, folders_.virtualBackground);
  EXPECT_STREQ(state_->lastMethod, "setBackgroundTexture");
  EXPECT_EQ(state_->lastArgument, "file://" + folders_.picture);
  std::string other = folders_.root + "/room.jpg";
  std::ofstream(other) << "jpg";
  ASSERT_TRUE(ZelkaCameraEffectSetVirtualBackgroundPicture(e_, other.c_str()));
  ASSERT_TRUE(Offer(&frame));
  ASSERT_TRUE(WaitFor([&] { return frames_.size() == 4; }));
  EXPECT_EQ(state_->lastArgument, "file://" + other);
  EXPECT_FALSE(ZelkaCameraEffectSetBlurIntensity(e_, 5));  // not the current effect
  // 260 letters and ".png" make a name of 264 characters, longer than the 255 bytes that common
  // Linux file systems allow for one name. The refusal gives the second error expected below.
  std::string longer = folders_.root + "/" + std::string(260, 'p') + ".png";
  EXPECT_FALSE(ZelkaCameraEffectSetVirtualBackgroundPicture(e_, longer.c_str()));

  ZelkaCameraEffectStats stats, again;
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &stats));
  EXPECT_GT(stats.averageBufferReadingTime, 0.0);
  EXPECT_GE(stats.maxFrameProcessingTime, stats.averageFrameProcessingTime);
  EXPECT_GT(stats.averageBanubaProcessingTime, 0.0);
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &again));
  EXPECT_EQ(again.averageFrameProcessingTime, 0.0);
  EXPECT_EQ(again.maxBufferReadingTime, 0.0);
  EXPECT_EQ(again.framesDropped, 0u);
  // Waits for the whole list, so it checks that the two refused calls reported their errors in
  // order and that the frames and switches before them reported none.
  ASSERT_TRUE(WaitFor([&] {
    return errors_ == std::vector<ZelkaCameraEffectError>{
                          ZELKA_CAMERAEFFECTERROR_NotAllowedForCurrectEffect,
                          ZELKA_CAMERAEFFECTERROR_InvalidBackgroundPicture};
  }));
  EXPECT_TRUE(ZelkaCameraEffectStop(e_));
  JexVideoFrameDestruct(&frame);
}

// Each fault ends in its error with the effect stopped and configured None;
// a kit without an entry point leaves the blur to the library's own code.
TEST_F(ZelkaCameraEffectKitTest, FaultTable) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t version;
    const char* fail;
    bool partial;
    ZelkaCameraEffectError error;  // None: starts
  } const kCases[] = {
      {"version 3699999", ZELKA_CAMERAEFFECTTYPE_Blur, 3699999, "", false,
       ZELKA_CAMERAEFFECTERROR_UnsupportedLibraryVersion},
      {"version 3700000", ZELKA_CAMERAEFFECTTYPE_Blur, 3700000, "", false,
       ZELKA_CAMERAEFFECTERROR_None},
      {"no player", ZELKA_CAMERAEFFECTTYPE_Blur, 3700000, "player_create", false,
       ZELKA_CAMERAEFFECTERROR_LoadEffectFailed},
      {"effect load", ZELKA_CAMERAEFFECTTYPE_Blur, 3700000, "load_effect", false,
       ZELKA_CAMERAEFFECTERROR_LoadEffectFailed},
      {"missing entry, blur", ZELKA_CAMERAEFFECTTYPE_Blur, 3700000, "", true,
       ZELKA_CAMERAEFFECTERROR_None},
      {"missing entry, virtual background", ZELKA_CAMERAEFFECTTYPE_VirtualBackground, 3700000,
       "", true, ZELKA_CAMERAEFFECTERROR_MiscError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    state_->version = c.version;
    // The name of the step that is to fail goes into the kit's shared state before the start,
    // where the effect thread will find it. An empty name makes nothing fail.
    snprintf(state_->fail, sizeof state_->fail, "%s", c.fail);
    ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(c.partial ? partial_.c_str() : kit_.c_str()));
    // The call succeeds even in the faulty cases: the configuration itself is valid, and the fault
    // shows up later, while the effect is starting. It is then reported through the error listener
    // and not by this return value.
    ASSERT_TRUE(SetEffect(Info(c.type, 5)));
    if (c.error == ZELKA_CAMERAEFFECTERROR_None) {
      ASSERT_TRUE(Started());
      // Looked at once the start is complete. With the partial kit the effect runs too, but on the
      // library's own blur, so the wrapper must say that it is not a kit.
      EXPECT_EQ(ZelkaCameraEffectWrapperIsKit(e_->wrapper), !c.partial);
    } else {
      ASSERT_TRUE(WaitFor([&] { return !errors_.empty(); }));
      EXPECT_EQ(errors_, std::vector<ZelkaCameraEffectError>{c.error});
      // A stop holds the info lock until it is done, so "not started" is
      // read only once the thread has been joined.
      ASSERT_TRUE(Poll([&] { return !ZelkaCameraEffectIsStarted(e_); }));
      ZelkaCameraEffectInfo now;
      ZelkaCameraEffectInfoConstructDefault(&now, JexMemoryGetAllocator());
      ASSERT_TRUE(ZelkaCameraEffectGetInfo(e_, &now));
      EXPECT_EQ(now.effectType, ZELKA_CAMERAEFFECTTYPE_None);
      ZelkaCameraEffectInfoDestruct(&now);
    }
    EXPECT_TRUE(ZelkaCameraEffectStop(e_));
    Drain();
    state_->fail[0] = '\0';  // the effect thread has been joined
  }
  // A kit draw that answers "nothing drawn" three times still delivers;
  // one that never draws loses its frames but not the effect.
  ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(kit_.c_str()));
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 5)));
  std::vector<uint8_t> bytes = MidRange(32, 16);
  JexVideoFrame frame;
  ASSERT_TRUE(MakeFrame(&frame, 32, 16, bytes));
  // Written atomically because the effect thread reads it while the test runs. 3 makes three draws
  // answer with nothing before one succeeds, -1 makes them go on failing, and 0 restores normal
  // drawing.
  __atomic_store_n(&state_->drawMisses, 3, __ATOMIC_SEQ_CST);
  size_t before = frames_.size();
  ASSERT_TRUE(Offer(&frame));
  ASSERT_TRUE(WaitFor([&] { return frames_.size() == before + 1; }));
  __atomic_store_n(&state_->drawMisses, -1, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(Offer(&frame));
  ASSERT_TRUE(Offer(&frame));  // taken again once the first failed
  EXPECT_TRUE(ZelkaCameraEffectIsStarted(e_));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(frames_.size(), before + 1);  // nothing drawn, nothing delivered
  }
  __atomic_store_n(&state_->drawMisses, 0, __ATOMIC_SEQ_CST);
  // Offers made while the thread still waits out a failing draw are turned
  // away: offer until one is taken and drawn (a loaded machine's draws take
  // their whole 100 ms).
  bool delivered = false;
  // Up to 40 rounds of 250 ms bound the waiting at about 10 seconds, besides the time spent in
  // Offer. More than one frame may be taken on the way, so the test asks for at least before + 2.
  for (int i = 0; i < 40 && !delivered; ++i) {
    ASSERT_TRUE(Offer(&frame));
    // The lock belongs to the loop body and is released before the next Offer; wait_for also lets
    // go of it while waiting, so that the callback can store its frame.
    std::unique_lock<std::mutex> lock(mutex_);
    delivered = changed_.wait_for(lock, std::chrono::milliseconds(250),
                                  [&] { return frames_.size() >= before + 2; });
  }
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(ZelkaCameraEffectStop(e_));
  JexVideoFrameDestruct(&frame);
}

// Mesa reports the OpenGL version it is told to when the process starts:
// the test runs itself once per version with MESA_GL_VERSION_OVERRIDE. A
// 4.2 context is refused with UnsupportedOpenGLVersion; 4.3 runs.
TEST_F(ZelkaCameraEffectKitTest, OpenGlVersionsBelow43AreRefused) {
  const char* forced =
      ForcedOpenGlVersion("ZelkaCameraEffectKitTest.OpenGlVersionsBelow43AreRefused");
  // Null means that this process is not one of the runs with a forced version, so it has nothing
  // left to check itself.
  if (forced == nullptr) return;
  const JexOpenGlPixelFormatRequest request = {true, 0, 0, true};
  JexOpenGlContext probe;
  // Creates a context just to ask which version this process gets. It is destructed before the
  // effect starts, so the version numbers are copied out first.
  ASSERT_NE(JexOpenGlContextConstructOffscreen(&probe, 16, 16, &request, nullptr,
                                               JexMemoryGetAllocator()),
            nullptr);
  uint32_t major = probe.version[0], minor = probe.version[1];
  JexOpenGlContextDestruct(&probe);
  // Compares versions as two-digit numbers: "4.2" gives 4 * 10 + 2 = 42. If the override had no
  // effect, the rest would test the machine's own version, so the test ends here.
  ASSERT_EQ(major * 10 + minor, (uint32_t)(forced[0] - '0') * 10 + (uint32_t)(forced[2] - '0'))
      << "MESA_GL_VERSION_OVERRIDE not taken";
  const bool refused = major == 4 && minor < 3;
  // Accepted even under 4.2, as the version is found out during the start and not by this call.
  // The refusal arrives as an error through the listener.
  ASSERT_TRUE(SetEffect(Info(ZELKA_CAMERAEFFECTTYPE_Blur, 5)));
  if (!refused) {
    EXPECT_TRUE(Started());
  } else {
    ASSERT_TRUE(WaitFor([&] { return !errors_.empty(); }));
    EXPECT_EQ(errors_, std::vector<ZelkaCameraEffectError>{
                           ZELKA_CAMERAEFFECTERROR_UnsupportedOpenGLVersion});
    // The error can be heard before the stop is finished, so the stopped state is polled for and
    // not read once.
    EXPECT_TRUE(Poll([&] { return !ZelkaCameraEffectIsStarted(e_); }));
  }
  EXPECT_TRUE(ZelkaCameraEffectStop(e_));
  Drain();
}

}  // namespace
