// The scene's render loop: renderer choice, frame pacing figures, views
// drawn on the render thread and read back per frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "jex/os/jexthread.h"
#include "jex/ui/jexscene.h"
#include "tests/common/failingallocator.h"

namespace scene_test {

namespace {

// The render thread fills this while the test thread polls it, so access during a run goes through
// the mutex.
struct ReadBack {
  std::mutex mutex;
  std::vector<uint32_t> frames;
  uint8_t centre[4] = {};
  uint32_t width = 0, height = 0;
};

void OnReadBack(JexScene*, const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t frame,
                void* user) {
  auto* r = static_cast<ReadBack*>(user);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->frames.push_back(frame);
  // Four bytes per pixel, rows packed without padding: at 32x16 the centre is pixel 8 * 32 + 16 =
  // 272, byte offset 1088.
  memcpy(r->centre, rgba + ((h / 2) * w + w / 2) * 4, 4);
  r->width = w;
  r->height = h;
}

class Scene : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexThreadInitialize()); }
  void TearDown() override { JexThreadUninitialize(); }
  JexTestFailingAllocator fa_;
};

}  // namespace

TEST_F(Scene, RendererChoiceAndFramePeriod) {
  // The period is one second in nanoseconds divided by the rate, truncated: 1000000000 / 30 =
  // 33333333. A rate of 0 counts as 60, giving 16666666, as does passing no config. OpenGL 2.0
  // wins when both versions are allowed, and a config allowing neither makes creation fail.
  struct Case {
    bool hasConfig, allow11, allow20;
    uint32_t rate;
    bool built, opengl20;
    int64_t period;
  } cases[] = {{false, false, false, 0, true, true, 16666666},
               {true, true, false, 30, true, false, 33333333},
               {true, true, true, 0, true, true, 16666666},
               {true, false, false, 0, false, false, 0}};
  for (const Case& c : cases) {
    JexSceneConfig config = {c.allow11, c.allow20, false, true, c.rate};
    JexScene scene;
    JexScene* made = JexSceneImplCreate(&scene, 16, 16, 1.0f, c.hasConfig ? &config : nullptr,
                                        nullptr, fa_);
    // Tested before the skip below, because a null result is the expected outcome for this case
    // and not a sign of a lacking context.
    if (!c.built) {
      EXPECT_EQ(made, nullptr);
      continue;
    }
    if (!made) GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
    EXPECT_EQ(scene.loop->useOpenGl20, c.opengl20);
    EXPECT_EQ(scene.loop->framePeriod, c.period);
    JexSceneDestruct(&scene);
  }
  EXPECT_EQ(fa_.Problems(), "");
}

TEST_F(Scene, RenderThreadDrawsViewsAndReadsThemBack) {
  JexScene scene;
  if (!JexSceneImplCreate(&scene, 32, 16, 1.0f, nullptr, nullptr, fa_))
    GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
  ReadBack seen;
  // Set before the start so that the first callback already finds its ReadBack.
  scene.loop->userData = &seen;
  JexSceneView view;
  ASSERT_TRUE(JexSceneViewConstruct(&view, nullptr, fa_));
  const int32_t rect[4] = {0, 0, 32, 16};
  JexSceneViewSetViewport(&view, rect);
  const uint8_t teal[3] = {0, 128, 128};
  JexSceneViewSetClearColor(&view, teal);
  ASSERT_TRUE(JexSceneAddView(&scene, &view));
  JexSceneSetCallbacks(&scene, nullptr, OnReadBack);

  ASSERT_TRUE(JexSceneStart(&scene));
  EXPECT_TRUE(JexSceneStart(&scene));  // running already: no second thread
  auto frames = [&] {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.frames.size();
  };
  // Polls for at most 1000 * 10 ms, about ten seconds, so a stalled loop ends in the assertion on
  // the frame count instead of a hang.
  for (int i = 0; i < 1000 && frames() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The unlocked reads of seen further down rely on no callback running after the stop. The second
  // call checks that stopping a stopped scene does no harm.
  JexSceneStop(&scene);
  JexSceneStop(&scene);
  ASSERT_GE(frames(), 3u);
  EXPECT_EQ(seen.frames[0], 0u);
  EXPECT_EQ(seen.frames[1], 1u);
  EXPECT_EQ(seen.width, 32u);
  EXPECT_EQ(seen.height, 16u);
  EXPECT_EQ(seen.centre[0], 0);
  EXPECT_EQ(seen.centre[1], 128);
  EXPECT_EQ(seen.centre[2], 128);
  EXPECT_GE(JexSceneGetFrameCount(&scene), 3u);

  // A zero size draws nothing and reads nothing back, but frames go on.
  JexSceneSetSize(&scene, 0, 16);
  // Both baselines are taken while the loop is stopped, so no frame can slip in between them.
  size_t before = frames();
  uint32_t counted = JexSceneGetFrameCount(&scene);
  ASSERT_TRUE(JexSceneStart(&scene));
  // Waits on the scene's own counter, since the read-back list is expected not to grow at zero
  // width.
  for (int i = 0; i < 1000 && JexSceneGetFrameCount(&scene) < counted + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexSceneStop(&scene);
  EXPECT_GE(JexSceneGetFrameCount(&scene), counted + 2);
  EXPECT_EQ(frames(), before);

  // The scene was given the view's address, so the view is taken out first and destructed last.
  JexSceneRemoveView(&scene, &view);
  JexSceneDestruct(&scene);
  JexSceneViewDestruct(&view);
  EXPECT_EQ(fa_.Problems(), "");
}

}  // namespace scene_test
