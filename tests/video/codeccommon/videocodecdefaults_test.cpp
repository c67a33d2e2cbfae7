// The encoder tuning defaults and the small codec utilities.
#include "jex/video/codeccommon/jexvideocodeccommondefaults.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/video/codeccommon/jexvideocodeccommoncontainers_gen.h"

namespace videocodecdefaults_test {

namespace {

// A handle's object is itself a handle, and that inner object is the content record, hence the two
// casts. Neither cast is checked, so R must be the content record that belongs to the handle's
// type. The pointer is borrowed and must not be used once the handle has been destructed.
template <typename R>
const R* ContentOf(const JexSharedPtr* type) {
  return (const R*)((const JexSharedPtr*)type->object)->object;
}

TEST(VideoCodecDefaults, DependencyLayerHasOneQualityAndFourTemporalLayers) {
  JexVideoEncoderTemporalLayerConfig before;
  ASSERT_NE(JexVideoCodecCommonDefaultTemporalLayerConfig(&before, JexMemoryGetAllocator()),
            nullptr);
  JexVideoEncoderDependencyLayerConfig layer;
  ASSERT_NE(JexVideoCodecCommonDefaultDependencyLayerConfig(&layer, JexMemoryGetAllocator()),
            nullptr);
  const auto* c = ContentOf<JexVideoEncoderDependencyLayerConfigContentRecord>(&layer);
  EXPECT_EQ(c->spatialMode, JEX_VIDEOSPATIALMODE_Empty);
  EXPECT_EQ(c->numQualityLayers, 1u);
  ASSERT_EQ(JexVectorGetSize(&c->qualityLayerConfigs), 1u);
  ASSERT_EQ(JexVectorGetSize(&c->temporalLayerConfigs), 4u);
  // One row per temporal layer, lowest index first. The search range halves from 16 to 8 at layer
  // 2, where the skip mode also goes from 1 to 2, while the accuracy drops only at layer 3. A
  // change to the tuning of a single layer therefore touches a single row.
  struct {
    uint32_t skip, accuracy, range;
  } expected[4] = {{1, 2, 16}, {1, 2, 16}, {2, 2, 8}, {2, 1, 8}};
  for (int i = 0; i < 4; ++i) {
    const auto* t = ContentOf<JexVideoEncoderTemporalLayerConfigContentRecord>(
        &c->temporalLayerConfigs.begin[i]);
    // The motion settings are handles nested inside the temporal layer's record, so each needs its
    // own ContentOf step.
    const auto* me = ContentOf<JexVideoMeConfigContentRecord>(&t->MeConfig);
    const auto* hme =
        ContentOf<JexVideoHierarchicalMeConfigContentRecord>(&t->hierarchicalMeConfig);
    EXPECT_EQ(t->intraSkipMode, expected[i].skip) << i;
    EXPECT_EQ(t->intraCodingMode, JEX_VIDEOINTRACODINGMODE_Fast) << i;
    EXPECT_EQ(me->accuracyMode, expected[i].accuracy) << i;
    EXPECT_EQ(me->searchRangeX, expected[i].range) << i;
    EXPECT_EQ(me->searchRangeY, expected[i].range) << i;
    EXPECT_EQ(me->method, JEX_VIDEOMEMETHOD_Hierarchical) << i;
    EXPECT_EQ(hme->srX, 4u) << i;
    EXPECT_EQ(hme->sparseX, 2u) << i;
  }
  // The temporal-layer default built before is untouched by the layers'
  // changes (copy on write).
  const auto* b = ContentOf<JexVideoEncoderTemporalLayerConfigContentRecord>(&before);
  EXPECT_EQ(b->intraSkipMode, JEX_VIDEOINTRASKIPMODE_Average);
  // Layers 2 and 3 also use a range of 8, so this value exposes a leak only from layers 0 and 1,
  // which use 16. The srX check that follows covers all four, since each layer has 4 there and the
  // separate default keeps 8. Both values sit in nested records, so copying just the outer record
  // before a write would not be enough.
  EXPECT_EQ(ContentOf<JexVideoMeConfigContentRecord>(&b->MeConfig)->searchRangeX, 8u);
  EXPECT_EQ(ContentOf<JexVideoHierarchicalMeConfigContentRecord>(&b->hierarchicalMeConfig)->srX,
            8u);
  const auto* q =
      ContentOf<JexVideoEncoderQualityLayerConfigContentRecord>(&c->qualityLayerConfigs.begin[0]);
  const auto* rc = ContentOf<JexVideoRateControllerContentRecord>(&q->rateController);
  EXPECT_EQ(rc->qpInit, 40u);
  // The size is asserted before the last entry, begin[3], is read.
  ASSERT_EQ(JexVectorGetSize(&rc->bitAllocationRatioPercent), 4u);
  EXPECT_EQ(rc->bitAllocationRatioPercent.begin[3], 10u);
  EXPECT_EQ(q->profileIdc, 66u);
  // The pointers c, q, rc and b all lead into these two objects, so the destructs come after the
  // last check.
  JexVideoEncoderDependencyLayerConfigDestruct(&layer);
  JexVideoEncoderTemporalLayerConfigDestruct(&before);
}

TEST(VideoCodecDefaults, EveryDefaultUndoesItselfWhenAnAllocationFails) {
  // The callback returns false when the construction failed and true when it was complete. On null
  // it destructs nothing, so the constructor must already have released whatever it had allocated
  // before the failing step.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoEncoderDependencyLayerConfig layer;
    if (JexVideoCodecCommonDefaultDependencyLayerConfig(&layer, a) == nullptr) return false;
    const auto* c = ContentOf<JexVideoEncoderDependencyLayerConfigContentRecord>(&layer);
    // Guards against a non-null result with layers missing. The answer is stored first because c
    // points into the layer that is destructed next.
    bool whole = JexVectorGetSize(&c->temporalLayerConfigs) == 4;
    JexVideoEncoderDependencyLayerConfigDestruct(&layer);
    return whole;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoGracefulDegradationConfig gd;
    if (JexVideoCodecCommonDefaultGracefulDegradationConfig(&gd, a) == nullptr) return false;
    JexVideoGracefulDegradationConfigDestruct(&gd);
    return true;
  });
}

TEST(VideoCodecDefaults, QpRangeIsCheckedAgainstTheCodecMaximum) {
  JexVideoRateController rc;
  ASSERT_NE(JexVideoCodecCommonDefaultRateController(&rc, JexMemoryGetAllocator()), nullptr);
  // Status 3 refuses and 0 accepts. The refused rows have a maximum of 52, a minimum of 20 above a
  // maximum of 19, and an initial value of 52 above its maximum of 37. The last row shows that 51
  // itself is still allowed.
  struct {
    uint32_t init, min, max, status;
  } cases[] = {{40, 15, 52, 3}, {40, 20, 19, 3}, {52, 15, 37, 3}, {40, 15, 37, 0}, {30, 10, 51, 0}};
  // Starts at the default's qpMax, which must survive the three refused calls at the top of the
  // table. It then stays 37 after the fourth row and becomes 51 after the fifth.
  uint32_t lastMax = 37;
  for (auto k : cases) {
    EXPECT_EQ(JexVideoCodecCommonSetQpRange(&rc, k.init, k.min, k.max), k.status) << k.max;
    if (k.status == 0) lastMax = k.max;
    // The record is looked up through the handle again after every call, so the check also holds
    // if the setter replaced the content instead of writing in place.
    EXPECT_EQ(ContentOf<JexVideoRateControllerContentRecord>(&rc)->qpMax, lastMax);
  }
  JexVideoRateControllerDestruct(&rc);
}

TEST(VideoCodecDefaults, LevelsAspectRatiosAndTriples) {
  // Levels 1 to 4 map to themselves and the others tried give 0, including 0 and 5 right next to
  // the valid range.
  for (int32_t v : {0, 5, -1, 100}) EXPECT_EQ(JexVideoCodecCommonNormalizeLevel(v), 0u) << v;
  for (int32_t v : {1, 2, 3, 4}) EXPECT_EQ(JexVideoCodecCommonNormalizeLevel(v), (uint32_t)v);
  struct {
    // Indexes 2, 13 and 16 give ratios of their own, while 0 and 17, on either side of the range 1
    // to 16, fall back to 1:1.
    uint32_t index;
    uint16_t w, h;
  } cases[] = {{13, 160, 99}, {2, 12, 11}, {16, 2, 1}, {0, 1, 1}, {1, 1, 1}, {17, 1, 1}};
  for (auto k : cases) {
    // Zeroed for each case, so the 1:1 fallback has to be written by the call and cannot be left
    // over from an earlier index.
    uint16_t w = 0, h = 0;
    JexVideoCodecCommonGetSampleAspectRatio(k.index, &w, &h);
    EXPECT_EQ(w, k.w) << k.index;
    EXPECT_EQ(h, k.h) << k.index;
  }
  // Index 255 differs from 17: it does not write the 1:1 fallback. The values set here keep their
  // sum, 7 + 9 = 16, where the fallback would give 2.
  uint16_t w = 7, h = 9;
  JexVideoCodecCommonGetSampleAspectRatio(255, &w, &h);
  EXPECT_EQ(w + h, 16);
  JexVideoCodecCommonTriple t;
  JexVideoCodecCommonTripleConstruct(&t, 1, 2, 3);
  JexVector<JexVideoCodecCommonTriple> v;
  ASSERT_NE(JexVectorVideoCodecCommonTripleConstructN(&v, 3, &t, JexMemoryGetAllocator()), nullptr);
  // The last of the three elements is read, which shows that t was copied through to the end of
  // the vector.
  EXPECT_EQ(v.begin[2].third, 3);
  JexVectorVideoCodecCommonTripleDestruct(&v);
}

}  // namespace

}  // namespace videocodecdefaults_test
