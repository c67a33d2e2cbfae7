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
  JexConferenceTilesShowLabels(&tiles, false);  // the pictures alone, without label bars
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

namespace {

const uint8_t* Pixel(const Frame& f, uint32_t width, uint32_t height, int32_t x, int32_t yDown) {
  const uint32_t row = height - 1 - (uint32_t)yDown;  // rows come bottom first
  return &f.rgba[(row * width + (uint32_t)x) * 4];
}

bool Same(const uint8_t* p, const uint8_t* rgb) {
  return p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
}

}  // namespace

// Two virtual screens: the first holds one tile, the second the rest. Each
// screen draws in a scene of its own, one after the other (the first runs
// the tiles' per-frame step until the layout has settled).
TEST(ConferenceTilesScene, TwoScreens) {
  ASSERT_TRUE(JexUiInitialize());
  JexConferenceTiles tiles;
  ASSERT_TRUE(JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, JexAllocatorGetDefault()));
  gTiles = &tiles;
  JexConferenceTilesSetAnimationSpeed(0.001);
  JexConferenceTilesSetBorderStyle(&tiles, 0);
  JexConferenceTilesShowLabels(&tiles, false);  // the pictures alone, without label bars
  JexConferenceTilesView* views[2];
  const int32_t offset[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    views[i] = JexConferenceTilesAddView(&tiles);
    ASSERT_NE(views[i], nullptr);
    // Side by side in the shared space: the second window to the right.
    const JexRectangle rect = {i * (int32_t)kWidth, 0, (i + 1) * (int32_t)kWidth, (int32_t)kHeight};
    JexConferenceTilesViewSetRect(views[i], &rect, offset, true);
    // Each window's viewport is its scene's whole drawable.
    const int32_t viewport[4] = {0, 0, (int32_t)kWidth, (int32_t)kHeight};
    JexSceneViewSetViewport(&views[i]->sceneView, viewport);
  }
  JexConferenceTilesSetViewCapacity(views[0], 1);
  const uint8_t colors[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<JexConferenceTilesParticipant*> participants;
  for (int i = 0; i < 3; i++) {
    participants.push_back(tiles.vtable.addParticipant(&tiles, "P", true, nullptr));
    JexVideoScreenSetBackgroundColor(participants.back()->mainTile->screen, colors[i]);
  }
  Frame frames[2];
  bool skipped = false;
  for (int i = 0; i < 2 && !skipped; i++) {
    JexScene scene;
    if (!JexSceneImplCreate(&scene, kWidth, kHeight, 1.0f, nullptr, nullptr,
                            JexAllocatorGetDefault())) {
      skipped = true;
      break;
    }
    scene.loop->userData = &frames[i];
    JexSceneSetCallbacks(&scene, i == 0 ? OnPreRender : nullptr, OnReadBack);
    ASSERT_TRUE(JexSceneAddView(&scene, &views[i]->sceneView));
    ASSERT_TRUE(JexSceneStart(&scene));
    for (int k = 0; k < 500; k++) {
      {
        std::lock_guard<std::mutex> lock(frames[i].mutex);
        if (frames[i].frames >= 20) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    JexSceneStop(&scene);
    JexSceneRemoveView(&scene, &views[i]->sceneView);
    JexSceneDestruct(&scene);
    ASSERT_GE(frames[i].frames, 20u);
  }
  if (!skipped) {
    EXPECT_EQ(views[0]->list.count, 1u);
    EXPECT_EQ(views[1]->list.count, 2u);
    // Each tile's colour just inside the left edge of its rectangle, half
    // way up, in its screen (the centre shows the avatar of a participant
    // without video).
    for (int i = 0; i < 3; i++) {
      const JexConferenceTile* tile = participants[i]->mainTile;
      ASSERT_EQ(tile->placement, 1);
      const int v = tile->view == views[0] ? 0 : 1;
      const JexRectangle& r = views[v]->rect;
      const int32_t cx = tile->target.left + 6 - r.left;
      const int32_t cy = r.bottom - (tile->target.top + tile->target.bottom) / 2;
      EXPECT_TRUE(Same(Pixel(frames[v], kWidth, kHeight, cx, cy), colors[i]))
          << "tile " << i << " on screen " << v;
    }
  }
  for (JexConferenceTilesParticipant* p : participants) p->vtable->release(p);
  JexConferenceTilesDestruct(&tiles);
  JexConferenceTilesSetAnimationSpeed(1.0);
  JexUiUninitialize();
  if (skipped) GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine";
}

TEST(ConferenceTilesScene, LocalCameraFloatsInTheLowerRightCorner) {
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
  JexConferenceTilesSetAnimationSpeed(0.001);
  JexConferenceTilesSetBorderStyle(&tiles, 0);
  JexConferenceTilesShowLabels(&tiles, false);  // the pictures alone, without label bars
  JexConferenceTilesView* view = JexConferenceTilesAddView(&tiles);
  const JexRectangle rect = {0, 0, (int32_t)kWidth, (int32_t)kHeight};
  JexConferenceTilesViewSetRect(view, &rect, nullptr, true);
  const uint8_t remoteColor[3] = {255, 0, 0}, localColor[3] = {0, 0, 255};
  JexConferenceTilesParticipant* remote = tiles.vtable.addParticipant(&tiles, "R", true, nullptr);
  JexConferenceTilesParticipant* me = tiles.vtable.addParticipant(&tiles, "Me", false, nullptr);
  JexConferenceTilesStream* camera = me->vtable->addStream(me, "cam", JEX_CONFERENCETILES_CAMERA, nullptr);
  JexVideoScreenSetBackgroundColor(remote->mainTile->screen, remoteColor);
  JexVideoScreenSetBackgroundColor(camera->tile->screen, localColor);
  Frame frame;
  scene.loop->userData = &frame;
  JexSceneSetCallbacks(&scene, OnPreRender, OnReadBack);
  ASSERT_TRUE(JexSceneAddView(&scene, &view->sceneView));
  ASSERT_TRUE(JexSceneStart(&scene));
  for (int i = 0; i < 500; i++) {
    {
      std::lock_guard<std::mutex> lock(frame.mutex);
      if (frame.frames >= 20) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  JexSceneStop(&scene);
  ASSERT_EQ(tiles.floatingTile, camera->tile);
  // The picture: a quarter of the width, 5 pixels in from the lower right
  // corner; the remote fills the rest.
  const JexRectangle& p = camera->tile->target;
  EXPECT_EQ(p.right, (int32_t)kWidth - 5);
  EXPECT_EQ(p.top, 5);
  EXPECT_TRUE(Same(Pixel(frame, kWidth, kHeight, (p.left + p.right) / 2,
                         kHeight - (p.top + p.bottom) / 2),
                   localColor));
  EXPECT_TRUE(Same(Pixel(frame, kWidth, kHeight, 20, 20), remoteColor));
  EXPECT_TRUE(Same(Pixel(frame, kWidth, kHeight, kWidth - 2, kHeight - 2), remoteColor));
  JexSceneRemoveView(&scene, &view->sceneView);
  JexSceneDestruct(&scene);
  camera->vtable->release(camera);
  me->vtable->release(me);
  remote->vtable->release(remote);
  JexConferenceTilesDestruct(&tiles);
  JexConferenceTilesSetAnimationSpeed(1.0);
  JexUiUninitialize();
}
