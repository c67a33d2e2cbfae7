// The video screen's layout: scaling modes, crop and zoom limits, anchors.
#include <gtest/gtest.h>

#include "jex/ui/jexvideoscreen.h"
#include "tests/common/failingallocator.h"

TEST(VideoScreenLayout, ScalingModesOfA720pPictureInTheUnitSquare) {
  JexTestFailingAllocator fa;
  JexVideoScreen s;
  ASSERT_TRUE(JexVideoScreenConstruct(&s, fa));
  struct Case {
    int32_t scaling;
    double cropX, zoom;
    double width, height, left, bottom;
  } cases[] = {
      // Fill: the height fills, the middle 9/16 of the width shows.
      {JEX_VIDEOSCREEN_FILL, 0, 1, 16.0 / 9, 1, 0.5 - 8.0 / 9, 0},
      // Fit: the whole width, 0.5625 high, centred.
      {JEX_VIDEOSCREEN_FIT, 0, 1, 1, 0.5625, 0, 0.21875},
      // Fill with at most a quarter cropped: 1 / 0.75 wide, bars above and below.
      {JEX_VIDEOSCREEN_FILL, 0.25, 1, 1 / 0.75, 0.5625 / 0.75, 0.5 - 0.5 / 0.75,
       0.5 - 0.28125 / 0.75},
      // Natural size: one unit per pixel, centred, overflowing.
      {JEX_VIDEOSCREEN_NATURAL, 0, 1, 1280, 720, -639.5, -359.5},
      // Integer multiple: at least once the natural size.
      {JEX_VIDEOSCREEN_INTEGER, 0, 1, 1280, 720, -639.5, -359.5},
      // Zoom 10 is clamped to 4.
      {JEX_VIDEOSCREEN_FIT, 0, 10, 4, 2.25, -1.5, -0.625},
  };
  for (const Case& c : cases) {
    JexVideoScreenSetScaling(&s, c.scaling);
    JexVideoScreenSetMaxCrop(&s, c.cropX ? c.cropX : 1, c.cropX ? c.cropX : 1);
    double zoom = c.zoom;
    JexVideoScreenLayout layout;
    JexVideoScreenComputeLayout(&s, 1280, 720, &zoom, &layout);
    SCOPED_TRACE(testing::Message() << "mode " << c.scaling << " crop " << c.cropX << " zoom "
                                    << c.zoom);
    EXPECT_NEAR(layout.right - layout.left, c.width, 1e-9);
    EXPECT_NEAR(layout.top - layout.bottom, c.height, 1e-9);
    EXPECT_NEAR(layout.left, c.left, 1e-9);
    EXPECT_NEAR(layout.bottom, c.bottom, 1e-9);
  }
  // A zoom below what a fitting picture needs is raised to 1.
  JexVideoScreenSetScaling(&s, JEX_VIDEOSCREEN_FIT);
  double zoom = 0.1;
  JexVideoScreenLayout layout;
  JexVideoScreenComputeLayout(&s, 1280, 720, &zoom, &layout);
  EXPECT_EQ(zoom, 1);
  JexVideoScreenDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(VideoScreenLayout, AnchorsAreClampedAndApplyOnlyToOverflowingSides) {
  JexTestFailingAllocator fa;
  JexVideoScreen s;
  ASSERT_TRUE(JexVideoScreenConstruct(&s, fa));
  JexVideoScreenSetCropAnchor(&s, -1, 2);
  EXPECT_EQ(s.anchorX, 0);
  EXPECT_EQ(s.anchorY, 1);
  // Fill overflows horizontally only: anchor x 0 shows the left edge; the
  // vertical anchor has nothing to move.
  double zoom = 1;
  JexVideoScreenLayout layout;
  JexVideoScreenComputeLayout(&s, 1280, 720, &zoom, &layout);
  EXPECT_NEAR(layout.right, 1, 1e-9);
  EXPECT_NEAR(layout.bottom, 0, 1e-9);
  JexVideoScreenSetCropAnchor(&s, 1, 0.5);
  JexVideoScreenComputeLayout(&s, 1280, 720, &zoom, &layout);
  EXPECT_NEAR(layout.left, 0, 1e-9);
  JexVideoScreenDestruct(&s);
}

TEST(VideoScreen, ConstructionUndoesEveryStep) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVideoScreen s;
    if (!JexVideoScreenConstruct(&s, a)) return false;
    JexVideoScreenDestruct(&s);
    return true;
  });
}
