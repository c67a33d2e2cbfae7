// The video screen's layout: scaling modes, crop and zoom limits, anchors;
// its textures' release from a thread without the context.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "jex/ui/jexopenglrenderer.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexvideoscreen.h"
#include "jex/video/common/jexvideoformat.h"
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

namespace videoscreen_test {

// Taking a screen out of its scene on a thread without the context (the
// tiles' update thread, an application thread) hands its textures to the
// render thread, which deletes them before its next view: the names are
// free afterwards, rather than kept for the context's life.
TEST(VideoScreen, TexturesLeftOffTheRenderThreadAreDeletedThere) {
  ASSERT_TRUE(JexUiInitialize());
  JexScene scene;
  if (!JexSceneImplCreate(&scene, 32, 32, 1.0f, nullptr, nullptr, JexAllocatorGetDefault())) {
    JexUiUninitialize();
    GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
  }
  auto* gl = reinterpret_cast<JexOpenGlScene*>(scene.renderer);
  JexSceneView view;
  ASSERT_TRUE(JexSceneViewConstruct(&view, nullptr, JexAllocatorGetDefault()));
  const int32_t rect[4] = {0, 0, 32, 32};
  JexSceneViewSetViewport(&view, rect);
  JexVideoScreen screen;
  ASSERT_TRUE(JexVideoScreenConstruct(&screen, JexAllocatorGetDefault()));
  JexVideoScreenSetBounds(&screen, 0, 0, 32, 32, 0);
  ASSERT_TRUE(JexSceneGroupAddNode(&view.root, &screen.node));
  std::vector<uint8_t> rgba(16 * 16 * 4, 200);
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 16, 16,
                                                    rgba.data(), rgba.size(), nullptr,
                                                    JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  ASSERT_TRUE(JexVideoScreenAddFrame(&screen, &frame));
  JexVideoFrameDestruct(&frame);
  ASSERT_TRUE(JexSceneAddView(&scene, &view));
  auto draw = [&](uint32_t frames) {
    const uint32_t until = JexSceneGetFrameCount(&scene) + frames;
    if (!JexSceneStart(&scene)) return false;
    for (int i = 0; i < 1000 && JexSceneGetFrameCount(&scene) < until; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    JexSceneStop(&scene);
    return JexSceneGetFrameCount(&scene) >= until;
  };
  ASSERT_TRUE(draw(3));
  uint32_t names[3];
  memcpy(names, screen.texture.names, sizeof names);
  ASSERT_NE(names[0], 0u);

  JexSceneGroupRemoveNode(&view.root, &screen.node);  // this thread has no context
  EXPECT_EQ(screen.texture.names[0], 0u);
  EXPECT_GE(JexOpenGlSceneGetPendingCount_(gl), 1u);
  ASSERT_TRUE(draw(2));
  EXPECT_EQ(JexOpenGlSceneGetPendingCount_(gl), 0u);
  ASSERT_TRUE(JexOpenGlContextMakeCurrent(JexSceneGetContext(&scene)));
  for (uint32_t name : names) {
    if (name) {
      EXPECT_EQ(glIsTexture(name), GL_FALSE) << name;
    }
  }
  JexOpenGlContextReleaseCurrent(JexSceneGetContext(&scene));

  JexSceneRemoveView(&scene, &view);
  JexSceneDestruct(&scene);
  JexVideoScreenDestruct(&screen);
  JexSceneViewDestruct(&view);
  JexUiUninitialize();
}

}  // namespace videoscreen_test
