// The camera effect with the reference effect kit (kits/reference/) on
// Mesa's llvmpipe: its blur and key-colour replacement against a CPU
// reference of the same arithmetic, the faults its test build injects, the
// drops at 60 frames a second and the statistics.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libyuv.h>
#include <png.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "kits/reference/referencekit.h"
#include "tests/common/logcapture.h"
#include "tests/zelkaclient/cameraeffectfixture.h"

namespace refkit_test {

// The kit's arithmetic on the CPU: BT.601 limited range to RGB in 0..1.
struct Rgb {
  double c[3];
};
Rgb ToRgb(int y, int u, int v) {
  double l = y - 16.0, cb = u - 128.0, cr = v - 128.0;
  double c[3] = {(1.164 * l + 1.596 * cr) / 255, (1.164 * l - 0.391 * cb - 0.813 * cr) / 255,
                 (1.164 * l + 2.018 * cb) / 255};
  Rgb out;
  for (int i = 0; i < 3; i++) out.c[i] = std::min(1.0, std::max(0.0, c[i]));
  return out;
}
uint8_t Byte(double v) { return (uint8_t)std::lround(std::min(1.0, std::max(0.0, v)) * 255); }

// A tight I420 frame of w x h.
struct Planes {
  Planes(int w, int h) : w(w), h(h), cw((w + 1) / 2), ch((h + 1) / 2) {
    bytes.resize((size_t)w * h + 2 * (size_t)cw * ch);
  }
  uint8_t& Y(int x, int y) { return bytes[(size_t)y * w + x]; }
  uint8_t& U(int x, int y) { return bytes[(size_t)w * h + (size_t)y * cw + x]; }
  uint8_t& V(int x, int y) { return bytes[(size_t)w * h + (size_t)cw * ch + (size_t)y * cw + x]; }
  Rgb At(int x, int y) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return ToRgb(Y(x, y), U(x / 2, y / 2), V(x / 2, y / 2));
  }
  int w, h, cw, ch;
  std::vector<uint8_t> bytes;
};

// The RGBA picture (top row first) as I420 through libyuv, the reference
// of the effect's converter.
Planes ToI420(const std::vector<uint8_t>& rgba, int w, int h) {
  Planes p(w, h);
  libyuv::ABGRToI420(rgba.data(), w * 4, &p.Y(0, 0), w, &p.U(0, 0), p.cw, &p.V(0, 0), p.cw, w, h);
  return p;
}

// The kit's blur: a Gaussian of sigma r / 2 over -r..r, rows then columns.
std::vector<uint8_t> ReferenceGaussian(Planes& in, int r) {
  std::vector<double> weights(r + 1);
  double sigma = r / 2.0, sum = 0;
  for (int k = 0; k <= r; k++) {
    weights[k] = std::exp(-(double)k * k / (2 * sigma * sigma));
    sum += k == 0 ? weights[k] : 2 * weights[k];
  }
  for (double& v : weights) v /= sum;
  const int w = in.w, h = in.h;
  std::vector<Rgb> rows((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Rgb s{};
      for (int k = -r; k <= r; k++) {
        Rgb c = in.At(x + k, y);
        for (int i = 0; i < 3; i++) s.c[i] += weights[std::abs(k)] * c.c[i];
      }
      rows[(size_t)y * w + x] = s;
    }
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Rgb s{};
      for (int k = -r; k <= r; k++) {
        const Rgb& c = rows[(size_t)std::clamp(y + k, 0, h - 1) * w + x];
        for (int i = 0; i < 3; i++) s.c[i] += weights[std::abs(k)] * c.c[i];
      }
      for (int i = 0; i < 3; i++) rgba[((size_t)y * w + x) * 4 + i] = Byte(s.c[i]);
      rgba[((size_t)y * w + x) * 4 + 3] = 255;
    }
  return rgba;
}

// The kit's key-colour replacement with a picture (RGBA, top row first).
std::vector<uint8_t> ReferenceKey(Planes& in, const std::vector<uint8_t>& picture, int pw, int ph) {
  std::vector<uint8_t> rgba((size_t)in.w * in.h * 4);
  for (int y = 0; y < in.h; y++)
    for (int x = 0; x < in.w; x++) {
      Rgb c = in.At(x, y);
      double d = std::sqrt(c.c[0] * c.c[0] + (c.c[1] - 1) * (c.c[1] - 1) + c.c[2] * c.c[2]);
      uint8_t* out = &rgba[((size_t)y * in.w + x) * 4];
      if (d < REFERENCE_KIT_KEY_DISTANCE) {
        memcpy(out, &picture[((size_t)(y * ph / in.h) * pw + x * pw / in.w) * 4], 4);
      } else {
        for (int i = 0; i < 3; i++) out[i] = Byte(c.c[i]);
      }
      out[3] = 255;
    }
  return rgba;
}

// The kit's own picture.
std::vector<uint8_t> OwnPicture() {
  std::vector<uint8_t> p(64 * 64 * 4);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      uint8_t* o = &p[((size_t)y * 64 + x) * 4];
      o[0] = (uint8_t)(4 * x), o[1] = 128, o[2] = (uint8_t)(4 * y), o[3] = 255;
    }
  return p;
}

// A smooth picture with detail: the blur changes it, the key misses it.
Planes Scene(int w, int h) {
  Planes p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) p.Y(x, y) = (uint8_t)(60 + ((x / 3 + y / 2) % 2) * 90 + (x * 40) / w);
  for (int y = 0; y < p.ch; y++)
    for (int x = 0; x < p.cw; x++) {
      p.U(x, y) = (uint8_t)(110 + (x * 30) / p.cw);
      p.V(x, y) = (uint8_t)(120 + (y * 30) / p.ch);
    }
  return p;
}

// The largest difference of the effect's I420 output from a reference.
int Worst(const JexVideoFrame* frame, Planes& want) {
  const JexVideoFrameImpl* f = JexVideoFrameGetImpl(frame);
  int worst = 0;
  for (int plane = 0; plane < 3; plane++) {
    int pw = plane == 0 ? want.w : want.cw, ph = plane == 0 ? want.h : want.ch;
    const JexVideoPlane& p = f->planes[plane];
    for (int y = 0; y < ph; y++)
      for (int x = 0; x < pw; x++) {
        uint8_t expected = plane == 0 ? want.Y(x, y) : plane == 1 ? want.U(x, y) : want.V(x, y);
        worst = std::max(worst, std::abs((int)p.buffer[p.offset + (size_t)y * p.pitch + x] - expected));
      }
  }
  return worst;
}

class ZelkaReferenceKitTest : public ZelkaCameraEffectFixture {
 public:
  ZelkaReferenceKitTest() : ZelkaCameraEffectFixture("zelkareferencekit") {}
  void SetUp() override {
    ZelkaCameraEffectFixture::SetUp();
    if (!OpenGlAvailable()) GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
    // Folders the effect's checks accept.
    root_ = temp_.Path();
    resources_ = root_ + "/res";
    for (const std::string& d : {resources_, resources_ + "/frx", root_ + "/effects",
                                 root_ + "/effects/blurred-background",
                                 root_ + "/effects/virtual-background"})
      mkdir(d.c_str(), 0700);
    std::ofstream(resources_ + "/frx/frx.js") << "//";
    for (const char* name : {"blurred-background", "virtual-background"}) {
      std::ofstream(root_ + "/effects/" + name + "/config.js") << "//";
      std::ofstream(root_ + "/effects/" + name + "/version") << "1.0";
    }
    InstallKits("zelkaclient_referencekit.so", "zelkaclient_referencekit_partial.so");
    if (HasFatalFailure()) return;
    faults_ = reinterpret_cast<reference_effect_kit_faults_function>(
        dlsym(handle_, "reference_effect_kit_faults"))();
    __atomic_store_n(&faults_->version, 3700000, __ATOMIC_SEQ_CST);
    __atomic_store_n(&faults_->drawMisses, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&faults_->drawDelay, 0, __ATOMIC_SEQ_CST);
    ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(kit_.c_str()));
  }
  void TearDown() override {
    if (e_ != nullptr) ZelkaCameraEffectStop(e_);
    ZelkaCameraEffectWrapperSetKitPath(nullptr);
    ZelkaCameraEffectFixture::TearDown();
    EndKitsAndUi();
  }
  bool SetEffect(int32_t type, uint32_t intensity, const std::string& picture = "") {
    ZelkaCameraEffectInfo info;
    ZelkaCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
    info.effectType = type;
    info.blurIntensity = intensity;
    JexStringAssignCStr(&info.pathToResources, resources_.c_str());
    std::string effect = root_ + (type == ZELKA_CAMERAEFFECTTYPE_VirtualBackground
                                      ? "/effects/virtual-background"
                                      : "/effects/blurred-background");
    JexStringAssignCStr(&info.pathToEffect, effect.c_str());
    JexStringAssignCStr(&info.virtualBackgroundPicture, picture.c_str());
    bool ok = ZelkaCameraEffectSetEffect(e_, &info);
    ZelkaCameraEffectInfoDestruct(&info);
    return ok;
  }
  // Offers the frame until one is taken; then waits for its output.
  bool Run(Planes& in) {
    JexVideoFrame frame;
    if (JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), in.w, in.h,
                                              in.bytes.data(), in.bytes.size(), nullptr,
                                              JexMemoryGetAllocator(),
                                              JexMemoryGetAllocator()) == nullptr)
      return false;
    size_t before = Delivered();
    bool taken = Poll([&] { return ZelkaCameraEffectProcessFrame(e_, &frame); });
    JexVideoFrameDestruct(&frame);
    return taken && WaitFor([&] { return frames_.size() == before + 1; });
  }
  std::string root_, resources_;
  reference_effect_kit_fault_state* faults_ = nullptr;
};

// The Gaussian of each intensity's radius, odd sizes included, matches the
// CPU reference; the output is visibly not the input.
TEST_F(ZelkaReferenceKitTest, BlurMatchesTheGaussianReference) {
  struct Case {
    int w, h;
    uint32_t intensity;
  } const kCases[] = {{96, 64, 3}, {96, 64, 8}, {75, 41, 5}};
  ASSERT_TRUE(SetEffect(ZELKA_CAMERAEFFECTTYPE_Blur, 3));
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " r" + std::to_string(c.intensity));
    ASSERT_TRUE(ZelkaCameraEffectSetBlurIntensity(e_, c.intensity));
    Planes in = Scene(c.w, c.h);
    ASSERT_TRUE(Run(in));
    ASSERT_TRUE(ZelkaCameraEffectWrapperIsKit(e_->wrapper));
    Planes want = ToI420(ReferenceGaussian(in, (int)c.intensity), c.w, c.h);
    EXPECT_LE(Worst(&frames_.back(), want), 3);
    std::vector<uint8_t> sharp = ReferenceKey(in, OwnPicture(), 64, 64);  // no green: the input
    Planes unblurred = ToI420(sharp, c.w, c.h);
    EXPECT_GE(Worst(&frames_.back(), unblurred), 20);
  }
  EXPECT_TRUE(WaitFor([&] { return errors_.empty(); }));
}

// Pixels of the key colour show the picture: the kit's own, then a PNG.
TEST_F(ZelkaReferenceKitTest, KeyColourShowsThePicture) {
  const int w = 80, h = 45;
  Planes in = Scene(w, h);
  // A green band (RGB 0, 255, 0 in BT.601 limited range) across the middle.
  for (int y = 10; y < 30; y++)
    for (int x = 0; x < w; x++) in.Y(x, y) = 145;
  for (int y = 5; y < 15; y++)
    for (int x = 0; x < in.cw; x++) in.U(x, y) = 54, in.V(x, y) = 34;
  ASSERT_TRUE(SetEffect(ZELKA_CAMERAEFFECTTYPE_VirtualBackground, 5));
  ASSERT_TRUE(Run(in));
  ASSERT_TRUE(ZelkaCameraEffectWrapperIsKit(e_->wrapper));
  Planes want = ToI420(ReferenceKey(in, OwnPicture(), 64, 64), w, h);
  EXPECT_LE(Worst(&frames_.back(), want), 3);
  // A 7 x 3 PNG of its own.
  std::vector<uint8_t> picture(7 * 3 * 4);
  for (size_t i = 0; i < picture.size(); i++) picture[i] = i % 4 == 3 ? 255 : (uint8_t)(i * 37);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 7;
  image.height = 3;
  image.format = PNG_FORMAT_RGBA;
  std::string path = root_ + "/room.png";
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, picture.data(), 0, nullptr));
  ASSERT_TRUE(ZelkaCameraEffectSetVirtualBackgroundPicture(e_, path.c_str()));
  ASSERT_TRUE(Run(in));
  want = ToI420(ReferenceKey(in, picture, 7, 3), w, h);
  EXPECT_LE(Worst(&frames_.back(), want), 3);
  EXPECT_TRUE(WaitFor([&] { return errors_.empty(); }));
}

// The faults the kit's test build injects, each with its outcome.
TEST_F(ZelkaReferenceKitTest, FaultTable) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t version;
    bool partial;
    ZelkaCameraEffectError error;  // None: starts
  } const kCases[] = {
      {"version 3699999", ZELKA_CAMERAEFFECTTYPE_Blur, 3699999, false,
       ZELKA_CAMERAEFFECTERROR_UnsupportedLibraryVersion},
      {"version 3700000", ZELKA_CAMERAEFFECTTYPE_Blur, 3700000, false, ZELKA_CAMERAEFFECTERROR_None},
      {"missing entry, blur", ZELKA_CAMERAEFFECTTYPE_Blur, 3700000, true,
       ZELKA_CAMERAEFFECTERROR_None},
      {"missing entry, virtual background", ZELKA_CAMERAEFFECTTYPE_VirtualBackground, 3700000,
       true, ZELKA_CAMERAEFFECTERROR_MiscError},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WaitFor([&] {
      errors_.clear();
      return true;
    });
    __atomic_store_n(&faults_->version, c.version, __ATOMIC_SEQ_CST);
    ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(c.partial ? partial_.c_str() : kit_.c_str()));
    ASSERT_TRUE(SetEffect(c.type, 5));
    if (c.error == ZELKA_CAMERAEFFECTERROR_None) {
      ASSERT_TRUE(Poll([&] { return ZelkaCameraEffectIsStarted(e_); }));
      EXPECT_EQ(ZelkaCameraEffectWrapperIsKit(e_->wrapper), !c.partial);
    } else {
      ASSERT_TRUE(WaitFor([&] { return !errors_.empty(); }));
      EXPECT_TRUE(WaitFor([&] { return errors_ == std::vector<ZelkaCameraEffectError>{c.error}; }));
      ASSERT_TRUE(Poll([&] { return !ZelkaCameraEffectIsStarted(e_); }));
    }
    EXPECT_TRUE(ZelkaCameraEffectStop(e_));
  }
  __atomic_store_n(&faults_->version, 3700000, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(ZelkaCameraEffectWrapperSetKitPath(kit_.c_str()));
  ASSERT_TRUE(SetEffect(ZELKA_CAMERAEFFECTTYPE_Blur, 4));
  Planes in = Scene(32, 18);
  // Three draws that miss: the frame still comes out, blurred.
  __atomic_store_n(&faults_->drawMisses, 3, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(Run(in));
  EXPECT_EQ(__atomic_load_n(&faults_->drawMisses, __ATOMIC_SEQ_CST), 0);
  Planes want = ToI420(ReferenceGaussian(in, 4), 32, 18);
  EXPECT_LE(Worst(&frames_.back(), want), 3);
  // Draws that always miss lose the frame after a while, not the effect.
  __atomic_store_n(&faults_->drawMisses, -1, __ATOMIC_SEQ_CST);
  size_t before = Delivered();
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 18,
                                                  in.bytes.data(), in.bytes.size(), nullptr,
                                                  JexMemoryGetAllocator(), JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(Poll([&] { return ZelkaCameraEffectProcessFrame(e_, &frame); }));
  ASSERT_TRUE(Poll([&] { return ZelkaCameraEffectProcessFrame(e_, &frame); }));  // the first failed
  JexVideoFrameDestruct(&frame);
  EXPECT_TRUE(ZelkaCameraEffectIsStarted(e_));
  EXPECT_EQ(Delivered(), before);  // nothing drawn, nothing delivered
  __atomic_store_n(&faults_->drawMisses, 0, __ATOMIC_SEQ_CST);
  // An offer made while the effect thread still waits out a failing draw is
  // turned away: offer until one is taken and drawn (a loaded machine's
  // draws take their whole time).
  bool delivered = false;
  for (int i = 0; i < 40 && !delivered; ++i) {
    JexVideoFrame again;
    ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&again, JexVideoFourcc("I420"), 32, 18,
                                                    in.bytes.data(), in.bytes.size(), nullptr,
                                                    JexMemoryGetAllocator(),
                                                    JexMemoryGetAllocator()),
              nullptr);
    ASSERT_TRUE(Poll([&] { return ZelkaCameraEffectProcessFrame(e_, &again); }));
    JexVideoFrameDestruct(&again);
    std::unique_lock<std::mutex> lock(mutex_);
    delivered = changed_.wait_for(lock, std::chrono::milliseconds(250),
                                  [&] { return frames_.size() >= before + 1; });
  }
  EXPECT_TRUE(delivered);
  // Log records from a thread of the kit reach the library's log.
  {
    JexTestLogCapture log("warning@ZelkaCameraEffect");
    faults_->logFromThread(2, "slow frame");
    faults_->logFromThread(0, "below the level");
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaCameraEffect : reference kit : slow frame"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "ZelkaCameraEffect : reference kit : below the level"), 0);
  }
  EXPECT_TRUE(ZelkaCameraEffectStop(e_));
}

// Mesa reports the OpenGL version it is told to when the process starts:
// the test runs itself with 4.2 (refused) and 4.3 (runs the kit).
TEST_F(ZelkaReferenceKitTest, OpenGl42IsRefusedAnd43Runs) {
  const char* forced = ForcedOpenGlVersion("ZelkaReferenceKitTest.OpenGl42IsRefusedAnd43Runs");
  if (forced == nullptr) return;
  const bool refused = std::string(forced).rfind("4.2", 0) == 0;
  ASSERT_TRUE(SetEffect(ZELKA_CAMERAEFFECTTYPE_Blur, 5));
  if (refused) {
    ASSERT_TRUE(WaitFor([&] { return !errors_.empty(); }));
    EXPECT_TRUE(WaitFor([&] {
      return errors_ == std::vector<ZelkaCameraEffectError>{
                            ZELKA_CAMERAEFFECTERROR_UnsupportedOpenGLVersion};
    }));
  } else {
    Planes in = Scene(40, 30);
    ASSERT_TRUE(Run(in));
    Planes want = ToI420(ReferenceGaussian(in, 5), 40, 30);
    EXPECT_LE(Worst(&frames_.back(), want), 3);
  }
  EXPECT_TRUE(ZelkaCameraEffectStop(e_));
}

// 720p frames offered at 60 a second for a second to a kit that takes at
// least 25 ms a frame: every one is either delivered or counted as
// dropped, and some are dropped; the statistics read twice give zeros.
TEST_F(ZelkaReferenceKitTest, DropsAt60FpsAndStatisticsReadTwice) {
  ASSERT_TRUE(SetEffect(ZELKA_CAMERAEFFECTTYPE_Blur, 8));
  Planes in = Scene(1280, 720);
  ASSERT_TRUE(Run(in));  // started, the first frame out
  ZelkaCameraEffectStats stats{};
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &stats));
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 1280, 720,
                                                  in.bytes.data(), in.bytes.size(), nullptr,
                                                  JexMemoryGetAllocator(), JexMemoryGetAllocator()),
            nullptr);
  __atomic_store_n(&faults_->drawDelay, 25000, __ATOMIC_SEQ_CST);
  size_t before = Delivered();
  uint32_t taken = 0;
  const int kOffers = 60;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kOffers; i++) {
    if (ZelkaCameraEffectProcessFrame(e_, &frame)) taken++;
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  JexVideoFrameDestruct(&frame);
  ASSERT_TRUE(WaitFor([&] { return frames_.size() == before + taken; }));
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &stats));
  EXPECT_EQ(stats.framesDropped, (uint32_t)(kOffers - taken));
  EXPECT_GE(stats.framesDropped, (uint32_t)kOffers / 4);
  EXPECT_GE(stats.maxBanubaProcessingTime, 25.0);  // milliseconds
  EXPECT_GT(stats.averageFrameProcessingTime, 0.0);
  EXPECT_GE(stats.maxFrameProcessingTime, stats.averageFrameProcessingTime);
  EXPECT_GT(stats.averageBanubaProcessingTime, 0.0);
  EXPECT_GE(stats.maxBanubaProcessingTime, stats.averageBanubaProcessingTime);
  EXPECT_GT(stats.averageBufferReadingTime, 0.0);
  EXPECT_GE(stats.maxBufferReadingTime, stats.averageBufferReadingTime);
  ZelkaCameraEffectStats again{};
  ASSERT_TRUE(ZelkaCameraEffectGetAndResetStats(e_, &again));
  EXPECT_EQ(again.averageFrameProcessingTime, 0.0);
  EXPECT_EQ(again.maxFrameProcessingTime, 0.0);
  EXPECT_EQ(again.averageBanubaProcessingTime, 0.0);
  EXPECT_EQ(again.maxBanubaProcessingTime, 0.0);
  EXPECT_EQ(again.averageBufferReadingTime, 0.0);
  EXPECT_EQ(again.maxBufferReadingTime, 0.0);
  EXPECT_EQ(again.framesDropped, 0u);
  EXPECT_TRUE(WaitFor([&] { return errors_.empty(); }));
}

}  // namespace refkit_test
