// Reconfiguration of a configured encoder: each kind of change applied or
// refused, the previous configuration running on after every refusal and
// after an allocation failure at any step of a rebuild, and the stream
// still decoding with libvpx across the changes.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <functional>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encreconfigure.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace vp9encoderreconfigure_test {

class Vp9Reconfigure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexVp9EncoderInitialize()); }
  void TearDown() override { JexVp9EncoderUninitialize(); }
};

// Codes one picture of the encoder's size; its top layer decoded by dec
// (may be null) must have that size. The result and whether it was a key
// picture.
JexVp9Sts EncodeOne(JexVp9Encoder* e, vpx_codec_ctx_t* dec, bool* key, uint32_t seed = 1) {
  const uint32_t w = JexVp9EncoderGetLayerWidth(e, e->numLayers - 1);
  const uint32_t h = JexVp9EncoderGetLayerHeight(e, e->numLayers - 1);
  const Picture p = MakePicture(w, h, seed);
  std::vector<uint8_t> out(1 << 20);
  uint64_t size = 0;
  const JexVp9Sts sts = JexVp9EncoderEncode(e, p.y.data(), w, p.u.data(), p.v.data(), (w + 1) / 2,
                                            false, out.data(), out.size(), &size, nullptr);
  *key = JexVp9EncoderLastWasKeyFrame(e);
  if (sts == JEX_VP9_STS_OK && dec != nullptr) {
    EXPECT_EQ(vpx_codec_decode(dec, out.data(), (unsigned)size, nullptr, 0), VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    const vpx_image_t* img = nullptr;
    for (const vpx_image_t* next; (next = vpx_codec_get_frame(dec, &it)) != nullptr;) img = next;
    EXPECT_NE(img, nullptr);
    if (img != nullptr) {
      EXPECT_EQ(img->d_w, w);
      EXPECT_EQ(img->d_h, h);
    }
  }
  return sts;
}

int32_t ActiveWidth(JexVp9Encoder* e) {
  JexVp9EncoderConfig c;
  JexVp9EncoderGetConfiguration(e, &c);
  const int32_t w = JexVp9EncoderConfigGet(&c)->width;
  JexVp9EncoderConfigDestruct(&c);
  return w;
}

int32_t ActiveThreads(JexVp9Encoder* e) {
  JexVp9EncoderConfig c;
  JexVp9EncoderGetConfiguration(e, &c);
  const int32_t n = JexVp9EncoderConfigGet(&c)->maxThreads;
  JexVp9EncoderConfigDestruct(&c);
  return n;
}

struct ChangeCase {
  const char* name;
  std::function<void(JexVp9EncoderConfig*)> change;
  JexVp9EncChangeKind kind;
  JexVp9Sts result;
  bool keyNext;           // the next picture is a key picture
  int32_t width, threads;  // of the active configuration afterwards
  uint32_t layers;
};

TEST_F(Vp9Reconfigure, EachKindOfChangeIsAppliedOrRevertedToTheRunningConfiguration) {
  JexVp9EncoderConfig base;
  ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&base, 2, JexMemoryGetAllocator()),
            nullptr);
  JexVp9EncoderConfigSetWidth(&base, 128);
  JexVp9EncoderConfigSetHeight(&base, 96);
  JexVp9EncoderConfigSetMaxThreads(&base, 4);
  JexVp9Encoder e;
  JexVp9Sts sts;
  ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &base, nullptr, &sts), nullptr);
  vpx_codec_ctx_t dec;
  ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  bool key = false;
  ASSERT_EQ(EncodeOne(&e, &dec, &key), JEX_VP9_STS_OK);
  EXPECT_TRUE(key);
  const ChangeCase cases[] = {
      {"spatial filter and frame age: parameters",
       [](JexVp9EncoderConfig* c) {
         JexVp9EncoderConfigSetSpatialFilter(c, 1);
         JexVp9EncoderConfigSetFrameAgeLevel(c, 3);
       },
       JEX_VP9_ENC_CHANGE_PARAMETERS, JEX_VP9STS_Ok, false, 128, 4, 2},
      {"threads 4 to 2", [](JexVp9EncoderConfig* c) { JexVp9EncoderConfigSetMaxThreads(c, 2); },
       JEX_VP9_ENC_CHANGE_THREADS, JEX_VP9STS_Ok, false, 128, 2, 2},
      {"threads 0 refused", [](JexVp9EncoderConfig* c) { JexVp9EncoderConfigSetMaxThreads(c, 0); },
       JEX_VP9_ENC_CHANGE_THREADS, JEX_VP9STS_ReconfigureReverted, false, 128, 2, 2},
      {"width 8200 refused", [](JexVp9EncoderConfig* c) { JexVp9EncoderConfigSetWidth(c, 8200); },
       JEX_VP9_ENC_CHANGE_REBUILD, JEX_VP9STS_ReconfigureReverted, true, 128, 2, 2},
      // A successful change after a revert says so (the status of the
      // revert is not carried into it).
      {"parameters after a revert",
       [](JexVp9EncoderConfig* c) { JexVp9EncoderConfigSetFrameAgeLevel(c, 1); },
       JEX_VP9_ENC_CHANGE_PARAMETERS, JEX_VP9STS_Ok, false, 128, 2, 2},
      {"four dependency layers refused",
       [](JexVp9EncoderConfig* c) { JexVp9EncoderConfigSetNumDependencyLayers(c, 4); },
       JEX_VP9_ENC_CHANGE_REBUILD, JEX_VP9STS_ReconfigureReverted, true, 128, 2, 2},
      {"temporal mode outside the encoder's",
       [](JexVp9EncoderConfig* c) { JexVp9EncoderConfigSetTemporalMode(c, 4); },
       JEX_VP9_ENC_CHANGE_REBUILD, JEX_VP9STS_ReconfigureReverted, true, 128, 2, 2},
      {"a new size rebuilds",
       [](JexVp9EncoderConfig* c) {
         JexVp9EncoderConfigSetWidth(c, 160);
         JexVp9EncoderConfigSetHeight(c, 90);
       },
       JEX_VP9_ENC_CHANGE_REBUILD, JEX_VP9STS_Ok, true, 160, 2, 2},
      {"one spatial layer rebuilds",
       [](JexVp9EncoderConfig* c) { JexVp9EncoderConfigSetNumDependencyLayers(c, 1); },
       JEX_VP9_ENC_CHANGE_REBUILD, JEX_VP9STS_Ok, true, 160, 2, 1},
  };
  for (const ChangeCase& k : cases) {
    SCOPED_TRACE(k.name);
    JexVp9EncoderConfig next;
    JexVp9EncoderGetConfiguration(&e, &next);
    k.change(&next);
    JexVp9EncoderConfig active;
    JexVp9EncoderGetConfiguration(&e, &active);
    EXPECT_EQ(JexVp9EncChangeKind_(&active, &next), k.kind);
    JexVp9EncoderConfigDestruct(&active);
    EXPECT_EQ(JexVp9EncoderSetConfiguration(&e, &next), k.result);
    JexVp9EncoderConfigDestruct(&next);
    EXPECT_EQ(ActiveWidth(&e), k.width);
    EXPECT_EQ(ActiveThreads(&e), k.threads);
    EXPECT_EQ(e.numLayers, k.layers);
    EXPECT_EQ(e.config.maxThreads, (uint32_t)k.threads);
    ASSERT_EQ(EncodeOne(&e, &dec, &key, 2), JEX_VP9_STS_OK);
    EXPECT_EQ(key, k.keyNext);
    ASSERT_EQ(EncodeOne(&e, &dec, &key, 3), JEX_VP9_STS_OK);
    EXPECT_FALSE(key);
  }
  vpx_codec_destroy(&dec);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&base);
  EXPECT_EQ(JexVp9EncoderSetConfiguration(nullptr, &base), JEX_VP9STS_InvalidCodec);
}

// A rebuild to a new size and layer count, with the 1st, 2nd, ...
// allocation from the call on failing: every failed run leaves the previous
// configuration encoding (and libvpx decoding it), nothing leaks, and
// the run that reaches no failure applies the change.
TEST_F(Vp9Reconfigure, ARebuildFailingAtAnyAllocationLeavesThePreviousOneEncoding) {
  JexTestFailingAllocator fa;
  uint32_t failures = 0;
  for (JexSizeT n = 1; n < 5000; ++n) {
    JexVp9EncoderConfig base;
    ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&base, 2, fa.Get()), nullptr);
    JexVp9EncoderConfigSetWidth(&base, 96);
    JexVp9EncoderConfigSetHeight(&base, 64);
    JexVp9EncoderConfigSetMaxThreads(&base, 2);
    JexVp9Encoder e;
    JexVp9Sts sts;
    ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &base, fa.Get(), &sts), nullptr);
    vpx_codec_ctx_t dec;
    ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    bool key;
    ASSERT_EQ(EncodeOne(&e, &dec, &key), JEX_VP9_STS_OK);
    JexVp9EncoderConfig next;
    JexVp9EncoderGetConfiguration(&e, &next);
    JexVp9EncoderConfigSetWidth(&next, 128);
    JexVp9EncoderConfigSetHeight(&next, 96);
    JexVp9EncoderConfigSetNumDependencyLayers(&next, 1);
    JexVp9EncoderConfigSetMaxThreads(&next, 3);
    fa.FailAt(n);
    const JexVp9Sts result = JexVp9EncoderSetConfiguration(&e, &next);
    const bool reachedFailure = fa.FailureHit();
    fa.FailAt(0);
    JexVp9EncoderConfigDestruct(&next);
    // A failure in freeing the replaced encoder (its worker pool's exit
    // tokens) comes after the change is in place: that rebuild stands.
    const bool reverted = reachedFailure && result != JEX_VP9STS_Ok;
    if (reachedFailure && !reverted) ++failures;
    if (reverted) {
      ++failures;
      EXPECT_EQ(result, JEX_VP9STS_ReconfigureReverted) << "allocation " << n;
      EXPECT_EQ(ActiveWidth(&e), 96) << "allocation " << n;
      EXPECT_EQ(e.numLayers, 2u) << "allocation " << n;
      EXPECT_EQ(EncodeOne(&e, &dec, &key, 2), JEX_VP9_STS_OK) << "allocation " << n;
      EXPECT_TRUE(key);
    } else {
      EXPECT_EQ(result, JEX_VP9STS_Ok);
      EXPECT_EQ(ActiveWidth(&e), 128);
      EXPECT_EQ(e.numLayers, 1u);
      vpx_codec_destroy(&dec);
      ASSERT_EQ(vpx_codec_dec_init(&dec, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
      EXPECT_EQ(EncodeOne(&e, &dec, &key, 2), JEX_VP9_STS_OK);
      EXPECT_TRUE(key);
    }
    vpx_codec_destroy(&dec);
    JexVp9EncoderDestruct(&e);
    JexVp9EncoderConfigDestruct(&base);
    ASSERT_EQ(fa.Problems(), "") << "allocation " << n;
    if (!reachedFailure) break;
  }
  EXPECT_GT(failures, 10u);
}

}  // namespace vp9encoderreconfigure_test
