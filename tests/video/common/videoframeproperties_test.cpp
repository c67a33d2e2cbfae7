// Typed frame properties: defaults, rotation arithmetic, type mismatches,
// layer entries, partial getters and the all-or-none setters under
// allocation failures.
#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/os/jexproperties.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoframeproperties.h"

namespace {

TEST(VideoFrameProperties, DefaultsAndRotation) {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&f, fa));
  EXPECT_EQ(JexVideoFrameGetRotation(&f), 0u);
  EXPECT_FALSE(JexVideoFrameGetMirrored(&f));
  EXPECT_EQ(JexVideoFrameGetQuality(&f), 0);
  JexSizeT w = 0, h = 0;
  EXPECT_FALSE(JexVideoFrameGetPixelSize(&f, &w, &h));
  // Left uninitialised on purpose: the getter reports absence through its return value, so an
  // unset flag can be told apart from one stored as false.
  bool concealed;
  EXPECT_FALSE(JexVideoFrameGetConcealed(&f, &concealed));
  // Angles are stored clockwise, as (360 - in % 360) % 360. The input 450 reduces to 90 and is
  // stored as 270, and the outer modulo makes 0 stay 0 instead of becoming 360.
  const std::pair<uint32_t, uint32_t> ccw[] = {{90, 270}, {0, 0}, {450, 270}, {270, 90}};
  for (auto [in, stored] : ccw) {
    ASSERT_TRUE(JexVideoFrameSetRotationCounterClockwise(&f, in));
    EXPECT_EQ(JexVideoFrameGetRotation(&f), stored) << in;
  }
  ASSERT_TRUE(JexVideoFrameSetRotation(&f, 270));
  EXPECT_EQ(JexVideoFrameGetRotationCounterClockwise(&f), 90u);
  // The unsigned entry is removed first, so that the signed one is the only value under this name
  // when the getter looks for an unsigned one.
  ASSERT_TRUE(JexPropertiesRemove(JexVideoFrameGetProperties(&f), "rotation"));
  ASSERT_TRUE(JexPropertiesSetInt(JexVideoFrameGetProperties(&f), "rotation", 90, true));
  EXPECT_EQ(JexVideoFrameGetRotation(&f), 0u);  // wrong type reads as absent
  // The rotation entry still has the signed type at this point, and the combined setter has to
  // succeed regardless.
  ASSERT_TRUE(JexVideoFrameSetBasicProperties(&f, 640, 360, 180, true, 7, true));
  EXPECT_TRUE(JexVideoFrameGetPixelSize(&f, &w, &h));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 360u);
  EXPECT_TRUE(JexVideoFrameGetMirrored(&f));
  EXPECT_TRUE(JexVideoFrameGetInterpolated(&f));
  EXPECT_EQ(JexVideoFrameGetQuality(&f), 7);
  ASSERT_TRUE(JexVideoFrameSetRotationRelativeToInterface(&f, 90));
  EXPECT_EQ(JexVideoFrameGetRotationRelativeToInterface(&f), 90u);
  ASSERT_TRUE(JexVideoFrameSetMovementAlert(&f, 3));
  uint32_t alert = 0;
  EXPECT_TRUE(JexVideoFrameGetMovementAlert(&f, &alert));
  EXPECT_EQ(alert, 3u);
  ASSERT_TRUE(JexVideoFrameSetConcealed(&f, true));
  EXPECT_TRUE(JexVideoFrameGetConcealed(&f, &concealed));
  EXPECT_TRUE(concealed);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameProperties, GenerationAndSpatialLayers) {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&f, fa));
  // The 9s are markers: a getter that finds nothing must leave its outputs as they were.
  uint32_t a = 9, b = 9, c = 9;
  EXPECT_FALSE(JexVideoFrameGetGeneration(&f, &a, &b, &c));
  EXPECT_EQ(a, 9u);
  ASSERT_TRUE(JexVideoFrameSetGeneration(&f, 1, 2, 3));
  EXPECT_TRUE(JexVideoFrameGetGeneration(&f, &a, &b, &c));
  EXPECT_EQ(c, 3u);
  // Written straight into the properties so that just one of the three layer values exists. The
  // getter then succeeds, fills temporal with 2 and leaves active at its marker 7.
  ASSERT_TRUE(JexPropertiesSetSizeT(JexVideoFrameGetProperties(&f), "temporalLayer", 2, true));
  JexSizeT active = 7, max = 7, temporal = 7;
  EXPECT_TRUE(JexVideoFrameGetSpatialLayerInfo(&f, &active, &max, &temporal));
  EXPECT_EQ(temporal, 2u);
  EXPECT_EQ(active, 7u);
  // A null output means the value is not asked for. With temporal left out, neither of the two
  // requested values exists, so the call fails.
  EXPECT_FALSE(JexVideoFrameGetSpatialLayerInfo(&f, &active, &max, nullptr));
  ASSERT_TRUE(JexVideoFrameSetSpatialLayerInfo(&f, 1, 3, 0));
  EXPECT_TRUE(JexVideoFrameGetSpatialLayerInfo(&f, &active, &max, &temporal));
  EXPECT_EQ(max, 3u);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameProperties, LayersAreCreatedUpToTheirIndex) {
  JexTestFailingAllocator fa;
  JexVideoFrame f;
  ASSERT_TRUE(JexVideoFrameConstructDefault(&f, fa));
  // Storing index 2 also creates entries 0 and 1 as empty placeholders. Reading those fails just
  // like reading index 3, which does not exist at all.
  ASSERT_TRUE(JexVideoFrameSetLayer(&f, 2, 320, 180, true, 15.0, 30));
  JexSizeT w, h;
  bool p, concealed;
  double fps;
  uint32_t qp;
  EXPECT_FALSE(JexVideoFrameGetLayer(&f, 0, &w, &h, &p, &fps, &qp));
  EXPECT_FALSE(JexVideoFrameGetLayer(&f, 1, &w, &h, &p, &fps, &qp));
  EXPECT_FALSE(JexVideoFrameGetLayer(&f, 3, &w, &h, &p, &fps, &qp));
  ASSERT_TRUE(JexVideoFrameGetLayer(&f, 2, &w, &h, &p, &fps, &qp));
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(fps, 15.0);
  EXPECT_EQ(qp, 30u);
  EXPECT_FALSE(JexVideoFrameGetLayerConcealed(&f, 0, &concealed));
  // Extends the list from three entries to five. Entry 4 holds nothing but this flag, so a layer's
  // flag can be stored without its size.
  ASSERT_TRUE(JexVideoFrameSetLayerConcealed(&f, 4, true));
  EXPECT_TRUE(JexVideoFrameGetLayerConcealed(&f, 4, &concealed));
  EXPECT_TRUE(concealed);
  JexVideoFrameDestruct(&f);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoFrameProperties, SettersLeaveNothingBehindWhenMemoryFails) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoFrame f;
    if (!JexVideoFrameConstructDefault(&f, a)) return false;
    bool ok = JexVideoFrameSetBasicProperties(&f, 4, 4, 90, true, 1, false);
    // The setter writes several properties, and an allocation can fail between any two of them. A
    // count of 0 proves that those already written were taken back.
    if (!ok) {
      EXPECT_EQ(JexPropertiesGetCount(JexVideoFrameGetProperties(&f)), 0u);
    }
    // Runs only after the basic properties are in place, so a failure here cannot be checked by a
    // zero count. It is reported through the return value, after the frame is destructed.
    bool layer = ok && JexVideoFrameSetLayer(&f, 1, 2, 2, false, 30.0, 4);
    JexVideoFrameDestruct(&f);
    return ok && layer;
  });
}

}  // namespace
