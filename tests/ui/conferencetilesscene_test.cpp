// The conference tiles drawn offscreen on EGL: every tile a solid colour of
// its own, the bounding box of each colour in the read-back frame is the
// rectangle the layout gave the tile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "jex/os/jextime.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexui.h"

namespace {

constexpr uint32_t kWidth = 320, kHeight = 180;

struct Frame {
  std::mutex mutex;
  std::vector<uint8_t> rgba;  // bottom row first
  uint32_t frames = 0;
};

void OnReadBack(JexScene*, const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t, void* user) {
  auto* f = static_cast<Frame*>(user);
  std::lock_guard<std::mutex> lock(f->mutex);
  f->rgba.assign(rgba, rgba + (size_t)w * h * 4);
  f->frames++;
}

JexConferenceTiles* gTiles;

// The per-frame step runs on the render thread before each frame.
void OnPreRender(JexScene*, uint32_t, void*) {
  JexConferenceTilesStep(gTiles, JexTimeGetCurrentMonotonicTime() / 1000000);
}

}  // namespace

TEST(ConferenceTilesScene, EachTileDrawnInItsRectangle) {
  ASSERT_TRUE(JexUiInitialize());
  JexScene scene;
  if (!JexSceneImplCreate(&scene, kWidth, kHeight, 1.0f, nullptr, nullptr,
                          JexAllocatorGetDefault())) {
    JexUiUninitialize();
    GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
  }
  JexConferenceTiles tiles;
  ASSERT_TRUE(JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, JexAllocatorGetDefault()));
  gTiles = &tiles;
  JexConferenceTilesSetAnimationSpeed(0.001);  // layouts settle at once
  JexConferenceTilesSetBorderStyle(&tiles, 0);
  JexConferenceTilesView* view = JexConferenceTilesAddView(&tiles);
  ASSERT_NE(view, nullptr);
  const JexRectangle rect = {0, 0, (int32_t)kWidth, (int32_t)kHeight};
  JexConferenceTilesViewSetRect(view, &rect, nullptr, true);
  const uint8_t colors[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  std::vector<JexConferenceTilesParticipant*> participants;
  for (int i = 0; i < 4; i++) {
    participants.push_back(tiles.vtable.addParticipant(&tiles, "P", true, nullptr));
    JexVideoScreenSetBackgroundColor(participants.back()->mainTile->screen, colors[i]);
  }
  Frame frame;
  scene.loop->userData = &frame;
  JexSceneSetCallbacks(&scene, OnPreRender, OnReadBack);
  ASSERT_TRUE(JexSceneAddView(&scene, &view->sceneView));
  ASSERT_TRUE(JexSceneStart(&scene));
  auto frames = [&] {
    std::lock_guard<std::mutex> lock(frame.mutex);
    return frame.frames;
  };
  for (int i = 0; i < 500 && frames() < 20; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexSceneStop(&scene);
  ASSERT_GE(frames(), 20u);
  for (int i = 0; i < 4; i++) {
    const JexConferenceTile* tile = participants[i]->mainTile;
    ASSERT_EQ(tile->placement, 1);
    // The colour's bounding box in y-up pixels (rows come bottom first).
    int32_t left = kWidth, right = -1, bottom = kHeight, top = -1;
    for (uint32_t y = 0; y < kHeight; y++) {
      for (uint32_t x = 0; x < kWidth; x++) {
        const uint8_t* p = &frame.rgba[(y * kWidth + x) * 4];
        if (p[0] == colors[i][0] && p[1] == colors[i][1] && p[2] == colors[i][2]) {
          left = std::min(left, (int32_t)x);
          right = std::max(right, (int32_t)x + 1);
          bottom = std::min(bottom, (int32_t)y);
          top = std::max(top, (int32_t)y + 1);
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "tile " << i);
    // Drawn 1 % (at most 3 pixels) inside the layout's rectangle.
    EXPECT_NEAR(left, tile->target.left, 3);
    EXPECT_NEAR(right, tile->target.right, 3);
    EXPECT_NEAR(bottom, tile->target.top, 3);
    EXPECT_NEAR(top, tile->target.bottom, 3);
  }
  JexSceneRemoveView(&scene, &view->sceneView);
  for (JexConferenceTilesParticipant* p : participants) p->vtable->release(p);
  JexConferenceTilesDestruct(&tiles);
  JexSceneDestruct(&scene);
  JexConferenceTilesSetAnimationSpeed(1.0);
  JexUiUninitialize();
}
