// The tiles' decorations drawn offscreen on EGL and read back: names in
// their label areas, selection borders, the pin button, status icons,
// audio meters following the level, the avatar with its speaking ring and
// the status panel's call timer. The tiles and the per-frame step run on
// a clock the test sets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexconferencetilesicons.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexscenelabel.h"
#include "jex/ui/jexui.h"

namespace conferencetilesdecor_test {

constexpr uint32_t kWidth = 640, kHeight = 360;

std::atomic<int64_t> gNowMs{100000};
int64_t FakeClockNs() { return gNowMs.load() * 1000000; }

struct Rig {
  JexScene scene{};
  JexConferenceTiles tiles{};
  JexConferenceTilesView* view = nullptr;
  bool sceneMade = false, tilesMade = false;
  std::mutex mutex;
  std::vector<uint8_t> rgba;  // bottom row first: row y is the shared space's y
  uint32_t frames = 0;
  std::function<void()> perFrame;  // render thread, before the step
  std::vector<JexConferenceTilesParticipant*> participants;
  std::vector<JexConferenceTilesStream*> streams;

  bool Make() {
    if (!JexUiInitialize()) return false;
    if (!JexSceneImplCreate(&scene, kWidth, kHeight, 1.0f, nullptr, nullptr,
                            JexAllocatorGetDefault())) {
      return false;
    }
    sceneMade = true;
    if (!JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, JexAllocatorGetDefault())) {
      return false;
    }
    tilesMade = true;
    tiles.clockNs = FakeClockNs;
    JexConferenceTilesSetAnimationSpeed(0.001);
    JexConferenceTilesSetBorderStyle(&tiles, 0);
    view = JexConferenceTilesAddView(&tiles);
    const JexRectangle rect = {0, 0, (int32_t)kWidth, (int32_t)kHeight};
    JexConferenceTilesViewSetRect(view, &rect, nullptr, true);
    return view != nullptr;
  }

  JexConferenceTilesParticipant* Add(const char* name, const uint8_t rgb[3]) {
    JexConferenceTilesParticipant* p = tiles.vtable.addParticipant(&tiles, name, true, nullptr);
    participants.push_back(p);
    JexVideoScreenSetBackgroundColor(p->mainTile->screen, rgb);
    return p;
  }

  static void OnPreRender(JexScene* scene, uint32_t, void*) {
    Rig* rig = static_cast<Rig*>(scene->loop->userData);
    if (rig->perFrame) rig->perFrame();
    // A millisecond a frame: layouts settle, pulses and timers barely move.
    JexConferenceTilesStep(&rig->tiles, ++gNowMs);
  }
  static void OnReadBack(JexScene* scene, const uint8_t* rgba, uint32_t w, uint32_t h, uint32_t,
                         void*) {
    Rig* rig = static_cast<Rig*>(scene->loop->userData);
    std::lock_guard<std::mutex> lock(rig->mutex);
    rig->rgba.assign(rgba, rgba + (size_t)w * h * 4);
    rig->frames++;
  }

  // Draws until count frames were read back.
  bool Run(uint32_t count) {
    scene.loop->userData = this;
    JexSceneSetCallbacks(&scene, OnPreRender, OnReadBack);
    if (!JexSceneAddView(&scene, &view->sceneView) || !JexSceneStart(&scene)) return false;
    for (int i = 0; i < 1000; i++) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (frames >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    JexSceneStop(&scene);
    JexSceneRemoveView(&scene, &view->sceneView);
    std::lock_guard<std::mutex> lock(mutex);
    return frames >= count;
  }

  const uint8_t* At(int32_t x, int32_t y) const {
    static const uint8_t kOutside[4] = {0, 0, 0, 0};
    if (x < 0 || y < 0 || x >= (int32_t)kWidth || y >= (int32_t)kHeight ||
        rgba.size() < (size_t)kWidth * kHeight * 4) {
      return kOutside;
    }
    return &rgba[((size_t)y * kWidth + (size_t)x) * 4];
  }

  ~Rig() {
    for (JexConferenceTilesStream* s : streams) s->vtable->release(s);
    for (JexConferenceTilesParticipant* p : participants) p->vtable->release(p);
    if (tilesMade) JexConferenceTilesDestruct(&tiles);
    if (sceneMade) JexSceneDestruct(&scene);
    JexConferenceTilesSetAnimationSpeed(1.0);
    JexUiUninitialize();
  }
};

#define MAKE_RIG(rig)                                                        \
  Rig rig;                                                                   \
  if (!rig.Make()) {                                                         \
    if (!rig.sceneMade) GTEST_SKIP() << "no EGL surfaceless OpenGL context"; \
    FAIL() << "tiles not built";                                             \
  }

bool Near(const uint8_t* p, int r, int g, int b, int tolerance = 3) {
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
         std::abs(p[2] - b) <= tolerance;
}

bool Light(const uint8_t* p) { return p[0] > 160 && p[1] > 160 && p[2] > 160; }

const uint8_t kBlue[3] = {0, 0, 255}, kRed[3] = {200, 0, 0}, kGreen[3] = {0, 120, 0};

// The share of pixels in rect whose light-or-not agrees with the icon's
// mask at their centres (the rectangle's edge pixels left out).
double IconAgreement(const Rig& rig, uint32_t icon, const double rect[4]) {
  uint32_t agree = 0, total = 0;
  const double w = rect[2] - rect[0], h = rect[3] - rect[1];
  for (int32_t y = (int32_t)std::ceil(rect[1]) + 1; y + 1 < (int32_t)std::floor(rect[3]); y++) {
    for (int32_t x = (int32_t)std::ceil(rect[0]) + 1; x + 1 < (int32_t)std::floor(rect[2]); x++) {
      const double u = (x + 0.5 - rect[0]) / w, v = (y + 0.5 - rect[1]) / h;
      // Pixels on the mask's edges may go either way.
      const double du = 0.6 / w, dv = 0.6 / h;
      const bool c = JexConferenceTilesIconCovers(icon, u, v);
      if (c != JexConferenceTilesIconCovers(icon, u - du, v) ||
          c != JexConferenceTilesIconCovers(icon, u + du, v) ||
          c != JexConferenceTilesIconCovers(icon, u, v - dv) ||
          c != JexConferenceTilesIconCovers(icon, u, v + dv)) {
        continue;
      }
      total++;
      agree += c == Light(rig.At(x, y));
    }
  }
  return total ? (double)agree / total : 0;
}

// ---------------------------------------------------------------- names

struct NameCase {
  const char* name;
  uint32_t statusIcons;
};

class TileNames : public testing::TestWithParam<NameCase> {};

// The name's pixels lie inside the name area of the label bar, left of the
// status icons; a long name is shrunk into it, never drawn past it.
TEST_P(TileNames, TheNameIsDrawnInsideItsArea) {
  MAKE_RIG(rig);
  JexConferenceTilesParticipant* p = rig.Add(GetParam().name, kBlue);
  if (GetParam().statusIcons > 0) p->vtable->setStatusIconA(p, true);
  if (GetParam().statusIcons > 1) p->vtable->setStatusIconB(p, true);
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  JexConferenceTileTextPlaces places;
  JexConferenceTilesComputeTextPlaces(&rig.tiles, tile, &sizes, &places);
  ASSERT_GT(places.nameX1, places.nameX0);
  EXPECT_GT(places.scale, 0);
  EXPECT_LE(places.scale, 1);
  uint32_t inside = 0, outside = 0;
  for (int32_t y = (int32_t)tile->drawn[1]; y < (int32_t)tile->drawn[3]; y++) {
    for (int32_t x = (int32_t)tile->drawn[0]; x < (int32_t)tile->drawn[2]; x++) {
      const uint8_t* px = rig.At(x, y);
      if (!Light(px)) continue;
      const bool inName = x >= places.nameX0 - 1 && x < places.nameX1 + 1 &&
                          y >= places.nameY0 - 1 && y < places.nameY1 + 1;
      const bool inIcons = y < places.iconBottom + places.iconSide + 1 &&
                           x >= places.iconRight - places.iconCount *
                                                       (places.iconSide + places.iconSpacing) - 1;
      if (inName) {
        inside++;
      } else if (!inIcons || places.iconCount == 0) {
        outside++;
      }
    }
  }
  EXPECT_GT(inside, 20u);
  EXPECT_EQ(outside, 0u);
  // The label shows the participant's name.
  JexSceneLabel* label = JexConferenceTileGetNameLabel_(tile);
  ASSERT_NE(label, nullptr);
  ASSERT_EQ(label->runCount, 1u);
  EXPECT_STREQ(JexSceneTextRunGetText(&label->runs[0]), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Decorations, TileNames,
    testing::Values(NameCase{"Ada", 0}, NameCase{"Grace Hopper", 2},
                    NameCase{"A participant whose name is far too long for the tile", 1}));

// ---------------------------------------------------------------- borders

struct BorderCase {
  int32_t style;
  bool select;
  uint8_t first[3], other[3];  // expected border colours; 0,0,0: none
};

class TileBorders : public testing::TestWithParam<BorderCase> {};

// Pixels of the border colour fill the outer band of each tile: the
// participant ranked first gets the highlight, the others grey.
TEST_P(TileBorders, TheBandShowsTheStylesColour) {
  MAKE_RIG(rig);
  const BorderCase& c = GetParam();
  JexConferenceTilesSetBorderStyle(&rig.tiles, c.style);
  JexConferenceTilesParticipant* a = rig.Add("A", kBlue);
  JexConferenceTilesParticipant* b = rig.Add("B", kBlue);
  if (c.select) rig.tiles.vtable.setSelectedParticipants(&rig.tiles, &a, 1);
  // Past the flash of a new selection.
  gNowMs += 5000;
  ASSERT_TRUE(rig.Run(20));
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(k == 0 ? "first" : "other");
    const uint8_t* want = k == 0 ? c.first : c.other;
    JexConferenceTile* tile = (k == 0 ? a : b)->mainTile;
    const int32_t x0 = (int32_t)std::ceil(tile->drawn[0]), y0 = (int32_t)std::ceil(tile->drawn[1]);
    const int32_t x1 = (int32_t)tile->drawn[2] - 1, y1 = (int32_t)tile->drawn[3] - 1;
    uint32_t band = 0, coloured = 0;
    auto count = [&](int32_t x, int32_t y) {
      band++;
      coloured += Near(rig.At(x, y), want[0], want[1], want[2], 2);
    };
    for (int32_t x = x0 + 4; x < x1 - 4; x++) count(x, y1);
    // The sides above the label bar, which is drawn over the border.
    double bar[4];
    const int32_t above = JexConferenceTileGetDecoration_(tile, 0, bar, nullptr)
                              ? (int32_t)std::ceil(bar[3]) + 1
                              : y0 + 4;
    for (int32_t y = above; y < y1 - 4; y++) {
      count(x0, y);
      count(x1, y);
    }
    if (want[0] == 0 && want[1] == 0 && want[2] == 0) {
      EXPECT_EQ(coloured, 0u);
    } else {
      EXPECT_GT(coloured, band * 9 / 10) << coloured << " of " << band;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decorations, TileBorders,
    testing::Values(BorderCase{0, true, {0, 0, 0}, {0, 0, 0}},
                    BorderCase{1, true, {128, 128, 128}, {128, 128, 128}},
                    BorderCase{2, true, {160, 0, 0}, {128, 128, 128}},
                    BorderCase{2, false, {128, 128, 128}, {128, 128, 128}},
                    BorderCase{3, true, {160, 0, 0}, {128, 128, 128}}));

// ---------------------------------------------------------------- icons

// A pinned tile whose stream may be controlled shows the pinned form of the
// pin button at its top right; status icons sit at its lower right, the
// second rightmost. Each icon's mask is drawn at its place.
TEST(TileIcons, PinButtonAndStatusIconsShowTheirMasks) {
  MAKE_RIG(rig);
  JexConferenceTilesParticipant* p = rig.Add("Pinned", kRed);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "camera", JEX_CONFERENCETILES_CAMERA, nullptr);
  ASSERT_NE(s, nullptr);
  rig.streams.push_back(s);
  s->vtable->setControlsAllowed(s, true);
  s->vtable->setPinned(s, true);
  p->vtable->setStatusIconA(p, true);
  p->vtable->setStatusIconB(p, true);
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  ASSERT_TRUE(tile->pinned);
  struct Want {
    uint32_t slot;
    int32_t icon;
  } wants[] = {{4, JEX_CONFERENCETILESICON_PINNED},
               {2, JEX_CONFERENCETILESICON_STATUSA},
               {3, JEX_CONFERENCETILESICON_STATUSB}};
  double rects[3][4];
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(wants[i].slot);
    int32_t kind = -9;
    ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, wants[i].slot, rects[i], &kind));
    EXPECT_EQ(kind, wants[i].icon);
    EXPECT_GT(rects[i][2] - rects[i][0], 8);
    EXPECT_GT(IconAgreement(rig, (uint32_t)wants[i].icon, rects[i]), 0.97);
  }
  const double w = tile->drawn[2] - tile->drawn[0], h = tile->drawn[3] - tile->drawn[1];
  // The pin button at the top right, inset to 31/32 of the tile.
  EXPECT_NEAR(rects[0][2], tile->drawn[2] - w / 64, 0.5);
  EXPECT_NEAR(rects[0][3], tile->drawn[3] - h / 64, 0.5);
  // Status icons at the lower right, B right of A, both in the lower half.
  EXPECT_GT(rects[2][0], rects[1][2]);
  EXPECT_LT(rects[2][3], tile->drawn[1] + h / 2);
  // Unpinned, without controls: no pin button.
  s->vtable->setPinned(s, false);
  s->vtable->setControlsAllowed(s, false);
  JexConferenceTilesStep(&rig.tiles, gNowMs.load());
  double rect[4];
  EXPECT_FALSE(JexConferenceTileGetDecoration_(tile, 4, rect, nullptr));
}

// Every built-in icon has a mask inside its square; the announce picture is 128 pixels.
TEST(TileIcons, TheTableHoldsEveryIcon) {
  ASSERT_TRUE(JexUiInitialize());  // the default allocator
  ASSERT_EQ(kJexConferenceTilesIconCount, 32u);
  for (uint32_t i = 0; i < kJexConferenceTilesIconCount; i++) {
    SCOPED_TRACE(i);
    const JexConferenceTilesIconInfo* icon = JexConferenceTilesIconGet(i);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->width, i == JEX_CONFERENCETILESICON_ANNOUNCE ? 128 : 64);
    EXPECT_GT(icon->rectCount, 0u);
    uint32_t area = 0;
    for (uint32_t k = 0; k < icon->rectCount; k++) {
      const JexConferenceTilesIconRect& r = kJexConferenceTilesIconRects[icon->firstRect + k];
      EXPECT_LT(r.x0, r.x1);
      EXPECT_LT(r.y0, r.y1);
      EXPECT_LE(r.x1, icon->width);
      EXPECT_LE(r.y1, icon->height);
      area += (r.x1 - r.x0) * (r.y1 - r.y0);
    }
    EXPECT_GT(area, icon->width * icon->height / 50u);
    EXPECT_LT(area, icon->width * icon->height * 3 / 4u);
    JexSceneMesh mesh;
    ASSERT_TRUE(JexConferenceTilesIconMeshConstruct(&mesh, i, JexAllocatorGetDefault()));
    EXPECT_EQ(mesh.polygonCount, icon->rectCount);
    JexSceneMeshDestruct(&mesh);
  }
  EXPECT_EQ(JexConferenceTilesIconGet(kJexConferenceTilesIconCount), nullptr);
  EXPECT_FALSE(JexConferenceTilesIconCovers(99, 0.5, 0.5));
  JexUiUninitialize();
}

// ---------------------------------------------------------------- meters

struct MeterCase {
  float level;
  double fraction;  // ((level + 96) / 96)^3
};

class TileMeters : public testing::TestWithParam<MeterCase> {};

// A speaking participant's meter fills the share of its length that the
// level gives, in green.
TEST_P(TileMeters, TheBarFollowsTheLevel) {
  MAKE_RIG(rig);
  JexConferenceTilesShowAudioMeters(&rig.tiles, true);
  JexConferenceTilesParticipant* p = rig.Add("Speaker", kBlue);
  const float level = GetParam().level;
  // The level reaches its target through the smoothing before the frames
  // that count; then it is fed once a frame.
  for (int i = 0; i < 80; i++) p->vtable->setAudioLevel(p, 0, level, true);
  rig.perFrame = [&] { p->vtable->setAudioLevel(p, 0, level, true); };
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  double back[4], bar[4];
  ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 6, back, nullptr));
  const double length = back[2] - back[0];
  ASSERT_GT(length, 20);
  const bool barShown = JexConferenceTileGetDecoration_(tile, 7, bar, nullptr);
  EXPECT_EQ(barShown, GetParam().fraction > 0);
  // Read back along the meter's middle row: the bright green run.
  const int32_t y = (int32_t)((back[1] + back[3]) / 2);
  int32_t green = 0;
  for (int32_t x = (int32_t)back[0]; x <= (int32_t)back[2]; x++) {
    green += Near(rig.At(x, y), 0, 255, 0, 8);
  }
  EXPECT_NEAR(green, GetParam().fraction * length, 2.5);
}

INSTANTIATE_TEST_SUITE_P(Decorations, TileMeters,
                         testing::Values(MeterCase{0.0f, 1.0}, MeterCase{-24.0f, 0.421875},
                                         MeterCase{-48.0f, 0.125}, MeterCase{-96.0f, 0.0}));

// Twenty audio indices give twenty meters, each 10/219 of the row; a meter
// not fed for 250 ms goes.
TEST(TileMeters, TwentyIndicesShareTheRowAndIdleMetersGo) {
  MAKE_RIG(rig);
  JexConferenceTilesShowAudioMeters(&rig.tiles, true);
  JexConferenceTilesParticipant* p = rig.Add("Many", kBlue);
  for (int n = 0; n < 80; n++) {
    for (uint32_t i = 0; i < 20; i++) p->vtable->setAudioLevel(p, 19 - i, -10, false);
  }
  ASSERT_TRUE(rig.Run(5));
  JexConferenceTile* tile = p->mainTile;
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  JexConferenceTileTextPlaces places;
  JexConferenceTilesComputeTextPlaces(&rig.tiles, tile, &sizes, &places);
  const double row = places.meterX1 - places.meterX0;
  for (uint32_t i = 0; i < 20; i++) {
    double back[4];
    ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 6 + 2 * i, back, nullptr));
    EXPECT_NEAR(back[2] - back[0], row * 10 / 219, 1e-3);
    EXPECT_NEAR(back[0], places.meterX0 + row * 11 / 219 * i, 1e-3);
  }
  double back[4];
  EXPECT_FALSE(JexConferenceTileGetDecoration_(tile, 6 + 2 * 20, back, nullptr));
  // Not speaking: yellow.
  int32_t yellow = 0;
  ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 6, back, nullptr));
  ASSERT_TRUE(back[0] >= 0 && back[2] <= kWidth) << back[0] << " " << back[2];
  for (int32_t x = (int32_t)back[0]; x <= (int32_t)back[2]; x++) {
    yellow += Near(rig.At(x, (int32_t)((back[1] + back[3]) / 2)), 255, 255, 0, 8);
  }
  EXPECT_GT(yellow, 0);
  gNowMs += 250;
  JexConferenceTilesStep(&rig.tiles, gNowMs.load());
  EXPECT_FALSE(JexConferenceTileGetDecoration_(tile, 6, back, nullptr));
}

// ---------------------------------------------------------------- avatar

// A remote participant without video shows the grey disc with its
// initials; ranked first and speaking, the ring pulses round it at the
// phase the clock gives, and stops a period after the speech ends.
TEST(TileAvatar, InitialsOnTheDiscAndTheSpeakingRing) {
  MAKE_RIG(rig);
  JexConferenceTilesShowLabels(&rig.tiles, false);
  JexConferenceTilesParticipant* p = rig.Add("Ada Lovelace", kGreen);
  p->vtable->setInitials(p, "AL");
  rig.tiles.vtable.setSelectedParticipants(&rig.tiles, &p, 1);
  p->vtable->setAudioLevel(p, 0, -20, true);  // the pulse starts now
  ASSERT_TRUE(rig.Run(10));
  JexConferenceTile* tile = p->mainTile;
  const double* r = tile->drawn;
  const double w = r[2] - r[0], h = r[3] - r[1];
  const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  const double radius =
      std::min(std::max(std::min(w / 2, h / 3), std::min(w / 3, h / 2)), sizes.avatarMax);
  // The disc: grey just inside its edge; the initials light at its centre.
  EXPECT_TRUE(Near(rig.At((int32_t)(cx + radius * 0.45), (int32_t)cy), 120, 120, 120));
  uint32_t light = 0;
  for (int32_t y = (int32_t)(cy - radius * 0.35); y < cy + radius * 0.35; y++) {
    for (int32_t x = (int32_t)(cx - radius * 0.35); x < cx + radius * 0.35; x++) {
      light += Light(rig.At(x, y));
    }
  }
  EXPECT_GT(light, 30u);
  // The ring at phase 0.65: grey at alpha (1 - 0.65) over the tile, between
  // the disc and 0.65 of the radius.
  const uint8_t* ring = rig.At((int32_t)(cx + radius * 0.575), (int32_t)cy);
  const double a = (uint8_t)((1 - 0.65) * 255) / 255.0;
  EXPECT_TRUE(Near(ring, (int)std::lround(120 * a), (int)std::lround(120 * a + 120 * (1 - a)),
                   (int)std::lround(120 * a), 3))
      << (int)ring[0] << "," << (int)ring[1] << "," << (int)ring[2];
  EXPECT_TRUE(Near(rig.At((int32_t)(cx + radius * 0.7), (int32_t)cy), 0, 120, 0));
  double rect[4];
  int32_t kind = 0;
  ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 1, rect, &kind));
  EXPECT_EQ(kind, -3);
  // Half a period later the ring has grown; after a silent period it ends.
  gNowMs += 750;
  JexConferenceTilesStep(&rig.tiles, gNowMs.load());
  ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 1, rect, nullptr));
  EXPECT_NEAR((rect[2] - rect[0]) / 2, radius * (0.5 * 0.35 + 0.65), 1.0);
  gNowMs += 750;
  JexConferenceTilesStep(&rig.tiles, gNowMs.load());
  EXPECT_FALSE(JexConferenceTileGetDecoration_(tile, 1, rect, nullptr));
}

// Not ranked first: speech starts no ring.
TEST(TileAvatar, OnlyTheFirstRankedParticipantPulses) {
  MAKE_RIG(rig);
  JexConferenceTilesParticipant* a = rig.Add("A", kGreen);
  JexConferenceTilesParticipant* b = rig.Add("B", kGreen);
  rig.tiles.vtable.setSelectedParticipants(&rig.tiles, &a, 1);
  b->vtable->setAudioLevel(b, 0, -20, true);
  JexConferenceTilesStep(&rig.tiles, gNowMs.load());
  double rect[4];
  EXPECT_FALSE(JexConferenceTileGetDecoration_(b->mainTile, 1, rect, nullptr));
}

// ---------------------------------------------------------------- panel

struct TimerCase {
  int64_t seconds;
  const char* text;
};

class CallTimer : public testing::TestWithParam<TimerCase> {};

// In a call the status panel shows the elapsed time at its right, drawn in
// the panel's strip at the top of the primary view.
TEST_P(CallTimer, TheTimerShowsTheCallsLength) {
  MAKE_RIG(rig);
  rig.Add("A", kBlue);
  JexConferenceTilesSetStatusPanelEnabled(&rig.tiles, true);
  rig.tiles.vtable.setCallState(&rig.tiles, 2);
  {
    JexCriticalSectionEnter(&rig.tiles.lock);
    rig.tiles.panelsShown = true;
    rig.tiles.panelsHideAt = 0;
    JexCriticalSectionLeave(&rig.tiles.lock);
  }
  gNowMs += GetParam().seconds * 1000;
  ASSERT_TRUE(rig.Run(10));
  JexSceneLabel* timer = JexConferenceTilesGetCallTimerLabel_(&rig.tiles);
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(timer->runCount, 1u);
  EXPECT_STREQ(JexSceneTextRunGetText(&timer->runs[0]), GetParam().text);
  EXPECT_TRUE(timer->node.visible.load());
  // Light pixels in the panel's strip, at its right end; none below it.
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  uint32_t inTimer = 0;
  for (int32_t y = (int32_t)(kHeight - sizes.panelH); y < (int32_t)kHeight; y++) {
    for (int32_t x = (int32_t)(timer->x0 - 1); x < (int32_t)(timer->x1 + 1); x++) {
      inTimer += Light(rig.At(x, y));
    }
  }
  EXPECT_GT(inTimer, 20u);
  EXPECT_NEAR(timer->x1, kWidth - std::min(sizes.gap, kWidth * 0.1 / 3), 0.5);
  EXPECT_GE(timer->y0, kHeight - sizes.panelH);
}

INSTANTIATE_TEST_SUITE_P(Decorations, CallTimer,
                         testing::Values(TimerCase{125, "02:05"}, TimerCase{3725, "1:02:05"}));

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// ---------------------------------------------------------------- photo

struct PhotoCase {
  int32_t style;  // plain 0, border 1, instantFilm 2
  bool skew;
};

class TilePhoto : public testing::TestWithParam<PhotoCase> {};

// The camera's photo sits at the expanded tile's lower right, its frame's
// right edge at 95 % of the width and lower edge at 15 % of the height: the
// picture's colour fills its place (or, turned, a wider box round it) and
// the white frame shows around it where the style has one. Collapsed, the
// tile hides it.
TEST_P(TilePhoto, ThePhotoIsDrawnAtItsPlaceInItsStyle) {
  MAKE_RIG(rig);
  JexConferenceTilesShowLabels(&rig.tiles, false);
  rig.tiles.options.photoStyle = GetParam().style;
  rig.tiles.options.photoSkew = GetParam().skew;
  JexConferenceTilesParticipant* p = rig.Add("Camera", kBlue);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "camera", JEX_CONFERENCETILES_CAMERA, nullptr);
  ASSERT_NE(s, nullptr);
  rig.streams.push_back(s);
  std::vector<uint8_t> magenta(64 * 64 * 4);
  for (size_t i = 0; i < magenta.size(); i += 4) {
    magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255, magenta[i + 3] = 255;
  }
  JexVideoFrame photo;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&photo, JexVideoFourcc("RGBA"), 64, 64,
                                                    magenta.data(), magenta.size(), nullptr,
                                                    JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  s->vtable->setPhoto(s, &photo);
  JexVideoFrameDestruct(&photo);
  rig.tiles.vtable.expandStream(&rig.tiles, s);
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  ASSERT_TRUE(tile->expanded);
  double frame[4], picture[4];
  float angle = 1;
  ASSERT_TRUE(JexConferenceTileGetPhoto_(tile, frame, picture, &angle));
  EXPECT_EQ(angle, GetParam().skew ? -10.0f : 0.0f);
  const double* r = tile->drawn;
  const double w = r[2] - r[0], h = r[3] - r[1];
  EXPECT_NEAR(frame[2], r[0] + 0.95 * w, 1e-6);
  EXPECT_NEAR(frame[1], r[1] + 0.15 * h, 1e-6);
  if (GetParam().style == 2) {
    const double u = std::min(w * 3 / 140, h * 3 / 170);
    EXPECT_NEAR(frame[2] - frame[0], 14 * u, 1e-6);
    EXPECT_NEAR(frame[3] - frame[1], 17 * u, 1e-6);
    EXPECT_NEAR(picture[1] - frame[1], 4 * u, 1e-6);
  }
  // The bounding box of the picture's colour.
  int32_t left = kWidth, right = -1, bottom = kHeight, top = -1;
  for (int32_t y = 0; y < (int32_t)kHeight; y++) {
    for (int32_t x = 0; x < (int32_t)kWidth; x++) {
      if (!Near(rig.At(x, y), 255, 0, 255, 40)) continue;
      left = std::min(left, x), right = std::max(right, x + 1);
      bottom = std::min(bottom, y), top = std::max(top, y + 1);
    }
  }
  const double side = picture[2] - picture[0];
  if (!GetParam().skew) {
    EXPECT_NEAR(left, picture[0], 1.5);
    EXPECT_NEAR(right, picture[2], 1.5);
    EXPECT_NEAR(bottom, picture[1], 1.5);
    EXPECT_NEAR(top, picture[3], 1.5);
    if (GetParam().style != 0) {
      // White between the frame's edge and the picture.
      EXPECT_TRUE(Near(rig.At((int32_t)(frame[0] + 1), (int32_t)((frame[1] + frame[3]) / 2)),
                       255, 255, 255));
    }
  } else {
    // Turned by 10 degrees: the box round the picture grows by cos + sin.
    const double turned = side * (std::cos(10 * 3.14159265 / 180) + std::sin(10 * 3.14159265 / 180));
    EXPECT_NEAR(right - left, turned, 3);
  }
  // Collapsed: no photo colour left.
  rig.tiles.vtable.expandStream(&rig.tiles, nullptr);
  const uint32_t before = rig.frames;
  ASSERT_TRUE(rig.Run(before + 20));
  ASSERT_FALSE(tile->expanded);
  uint32_t magentaLeft = 0;
  for (int32_t y = 0; y < (int32_t)kHeight; y++) {
    for (int32_t x = 0; x < (int32_t)kWidth; x++) magentaLeft += Near(rig.At(x, y), 255, 0, 255, 40);
  }
  EXPECT_EQ(magentaLeft, 0u);
}

INSTANTIATE_TEST_SUITE_P(Decorations, TilePhoto,
                         testing::Values(PhotoCase{0, false}, PhotoCase{1, false},
                                         PhotoCase{2, false}, PhotoCase{0, true}));

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// ---------------------------------------------------------------- announce

// An announced participant's view flashes white (fading in over a quarter
// second, gone at half a second) and shows the announce picture with the
// name at its centre for four seconds.
TEST(TileAnnounce, FlashPictureAndNameOverTheView) {
  MAKE_RIG(rig);
  JexConferenceTilesShowLabels(&rig.tiles, false);
  JexConferenceTilesParticipant* p = rig.Add("Newcomer", kBlue);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  const int64_t start = gNowMs.load();
  p->vtable->announce(p);
  const struct {
    int64_t atMs;
    uint8_t alpha;  // the flash, 0 hidden
    bool picture;
  } steps[] = {{0, 0, true},      {100, 40, true},   {200, 163, true}, {300, 255, true},
               {499, 255, true},  {500, 0, true},    {3999, 0, true},  {4000, 0, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.atMs);
    JexConferenceTilesStep(&rig.tiles, start + step.atMs);
    uint8_t alpha = 1;
    double picture[4];
    EXPECT_EQ(JexConferenceTilesGetAnnounce_(&rig.tiles, &alpha, picture), step.picture);
    EXPECT_EQ(alpha, step.alpha);
  }
  // Drawn half a second in: no flash, the picture's mask at the view's centre.
  p->vtable->announce(p);
  gNowMs += 600;
  ASSERT_TRUE(rig.Run(5));
  uint8_t alpha = 1;
  double picture[4];
  ASSERT_TRUE(JexConferenceTilesGetAnnounce_(&rig.tiles, &alpha, picture));
  EXPECT_EQ(alpha, 0);
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  const double half = std::min(std::min(kWidth, kHeight) / 3.0, 3 * sizes.lineL);
  EXPECT_NEAR(picture[2] - picture[0], 2 * half, 1e-3);
  EXPECT_NEAR((picture[0] + picture[2]) / 2, kWidth / 2.0, 1e-3);
  // The name covers part of the picture's lower half: compare the mask
  // in its upper half only.
  const double upper[4] = {picture[0], (picture[1] + picture[3]) / 2, picture[2], picture[3]};
  uint32_t agree = 0, total = 0;
  for (int32_t y = (int32_t)upper[1] + 1; y + 1 < (int32_t)upper[3]; y++) {
    for (int32_t x = (int32_t)upper[0] + 1; x + 1 < (int32_t)upper[2]; x++) {
      const double u = (x + 0.5 - picture[0]) / (2 * half), v = (y + 0.5 - picture[1]) / (2 * half);
      const double d = 0.6 / (2 * half);
      const bool c = JexConferenceTilesIconCovers(JEX_CONFERENCETILESICON_ANNOUNCE, u, v);
      if (c != JexConferenceTilesIconCovers(JEX_CONFERENCETILESICON_ANNOUNCE, u + d, v) ||
          c != JexConferenceTilesIconCovers(JEX_CONFERENCETILESICON_ANNOUNCE, u - d, v) ||
          c != JexConferenceTilesIconCovers(JEX_CONFERENCETILESICON_ANNOUNCE, u, v + d) ||
          c != JexConferenceTilesIconCovers(JEX_CONFERENCETILESICON_ANNOUNCE, u, v - d)) {
        continue;
      }
      total++;
      agree += c == Light(rig.At(x, y));
    }
  }
  ASSERT_GT(total, 100u);
  EXPECT_GT((double)agree / total, 0.97);
}

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// ---------------------------------------------------------------- rates

// With the rate texts the tile shows its picture's size and frame rate in
// dark red from its top edge down, left of its centre.
TEST(TileRates, ThePicturesSizeAndRateFromTheTopEdge) {
  MAKE_RIG(rig);
  JexConferenceTilesShowRateTexts(&rig.tiles, true);
  JexConferenceTilesParticipant* p = rig.Add("Sender", kBlue);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "camera", JEX_CONFERENCETILES_CAMERA, nullptr);
  ASSERT_NE(s, nullptr);
  rig.streams.push_back(s);
  std::vector<uint8_t> dark(320 * 240 * 4, 0);
  for (size_t i = 3; i < dark.size(); i += 4) dark[i] = 255;
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 320, 240,
                                                    dark.data(), dark.size(), nullptr,
                                                    JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  s->vtable->deliverFrame(s, &frame);
  JexVideoFrameDestruct(&frame);
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  ASSERT_EQ(tile->frameWidth, 320u);
  JexSceneLabel* size = JexConferenceTileGetRateLabel_(tile, 0);
  JexSceneLabel* rate = JexConferenceTileGetRateLabel_(tile, 1);
  ASSERT_NE(size, nullptr);
  ASSERT_EQ(size->runCount, 1u);
  EXPECT_STREQ(JexSceneTextRunGetText(&size->runs[0]), "320 x 240");
  ASSERT_EQ(rate->runCount, 1u);
  EXPECT_TRUE(size->node.visible.load());
  EXPECT_LE(size->y1, tile->drawn[3]);
  EXPECT_LT(rate->y1, size->y0);
  EXPECT_LE(size->x1, (tile->drawn[0] + tile->drawn[2]) / 2 + 1e-6);
  // Dark red text over the tile (no other red there).
  uint32_t red = 0;
  for (int32_t y = (int32_t)size->y0; y < (int32_t)size->y1; y++) {
    for (int32_t x = (int32_t)size->x0; x < (int32_t)size->x1; x++) {
      const uint8_t* px = rig.At(x, y);
      red += px[0] > 60 && px[1] < 30;
    }
  }
  EXPECT_GT(red, 20u);
  // Switched off: hidden.
  JexConferenceTilesShowRateTexts(&rig.tiles, false);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  EXPECT_FALSE(size->node.visible.load());
}

// With the statistics text the tile shows its video buffer's delay and the
// frames the buffer holds, then the participant's audio statistics; the
// text is written again once a second, and closes up to the top edge when
// the rate texts are off.
TEST(TileRates, TheStatisticsTextNamesTheBuffersDelayAndFrames) {
  MAKE_RIG(rig);
  JexConferenceTilesShowStatisticsText(&rig.tiles, true);
  JexConferenceTilesParticipant* p = rig.Add("Sender", kBlue);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "camera", JEX_CONFERENCETILES_CAMERA, nullptr);
  ASSERT_NE(s, nullptr);
  rig.streams.push_back(s);
  p->vtable->setAudioStatistics(p, "48 kHz 20 ms");
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  JexSceneLabel* text = JexConferenceTileGetRateLabel_(tile, 2);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->node.visible.load());
  EXPECT_FALSE(JexConferenceTileGetRateLabel_(tile, 0)->node.visible.load());
  ASSERT_EQ(text->runCount, 1u);
  const std::string first = JexSceneTextRunGetText(&text->runs[0]);
  uint32_t ms = 0, frames = 99;
  char audio[64] = {};
  ASSERT_EQ(sscanf(first.c_str(), "V: %u ms / %u. A: %63[^\n]", &ms, &frames, audio), 3) << first;
  EXPECT_EQ(frames, 0u);
  EXPECT_STREQ(audio, "48 kHz 20 ms");
  EXPECT_GT(text->y1, tile->drawn[3] - 20);
  EXPECT_LE(text->y1, tile->drawn[3]);
  // Three frames held back by the buffer (it waits for 10 s of them), and
  // new audio figures: shown once the second has passed.
  ASSERT_TRUE(JexVideoBufferSetDelayLimits(&tile->screen->buffer, 10000000000LL, 20000000000LL));
  std::vector<uint8_t> dark(16 * 16 * 4, 0);
  for (int i = 0; i < 3; i++) {
    JexVideoFrame frame;
    ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 16, 16,
                                                      dark.data(), dark.size(), nullptr,
                                                      JexAllocatorGetDefault(),
                                                      JexAllocatorGetDefault()));
    ASSERT_TRUE(JexMediaFrameSetTimes(&frame, (int64_t)i * 33000000, 0));
    ASSERT_TRUE(JexVideoBufferAddFrame(&tile->screen->buffer, &frame));
    JexVideoFrameDestruct(&frame);
  }
  p->vtable->setAudioStatistics(p, "quiet");
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  EXPECT_EQ(first, JexSceneTextRunGetText(&text->runs[0]));
  gNowMs += 1000;
  JexConferenceTilesStep(&rig.tiles, gNowMs);
  ASSERT_EQ(sscanf(JexSceneTextRunGetText(&text->runs[0]), "V: %u ms / %u. A: %63[^\n]", &ms,
                   &frames, audio),
            3);
  EXPECT_EQ(frames, 3u);
  EXPECT_GE(ms, 66u);
  EXPECT_STREQ(audio, "quiet");
  JexConferenceTilesShowStatisticsText(&rig.tiles, false);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  EXPECT_FALSE(text->node.visible.load());
}

// Pixels in the label's bounds that pass the test.
uint32_t CountIn(const Rig& rig, const JexSceneLabel* label, bool (*test)(const uint8_t*)) {
  uint32_t n = 0;
  for (int32_t y = (int32_t)label->y0; y < (int32_t)label->y1; y++) {
    for (int32_t x = (int32_t)label->x0; x < (int32_t)label->x1; x++) n += test(rig.At(x, y));
  }
  return n;
}

bool DarkRed(const uint8_t* px) { return px[0] > 60 && px[1] < 30 && px[2] < 30; }

// With the rate texts the tile also shows its stream's name (white) and,
// while its participant is ranked in the current selection, the index
// "#rank" (dark red), stacked below the frame rate; a newer selection
// without the participant hides the index.
TEST(TileRates, TheStreamsNameAndTheSelectionIndexBelowTheRates) {
  MAKE_RIG(rig);
  JexConferenceTilesShowRateTexts(&rig.tiles, true);
  JexConferenceTilesParticipant* p = rig.Add("Sender", kBlue);
  JexConferenceTilesParticipant* q = rig.Add("Other", kGreen);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "Front camera", JEX_CONFERENCETILES_CAMERA, nullptr);
  ASSERT_NE(s, nullptr);
  rig.streams.push_back(s);
  std::vector<uint8_t> dark(320 * 240 * 4, 0);
  for (size_t i = 3; i < dark.size(); i += 4) dark[i] = 255;
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 320, 240,
                                                    dark.data(), dark.size(), nullptr,
                                                    JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  s->vtable->deliverFrame(s, &frame);
  JexVideoFrameDestruct(&frame);
  JexConferenceTilesParticipant* selection[2] = {q, p};
  rig.tiles.vtable.setSelectedParticipants(&rig.tiles, selection, 2);
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  JexSceneLabel* rate = JexConferenceTileGetRateLabel_(tile, 1);
  JexSceneLabel* name = JexConferenceTileGetRateLabel_(tile, 3);
  JexSceneLabel* index = JexConferenceTileGetRateLabel_(tile, 4);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(JexConferenceTileGetRateLabel_(tile, 5), nullptr);
  ASSERT_TRUE(name->node.visible.load());
  ASSERT_TRUE(index->node.visible.load());
  ASSERT_EQ(name->runCount, 1u);
  EXPECT_STREQ(JexSceneTextRunGetText(&name->runs[0]), "Front camera");
  ASSERT_EQ(index->runCount, 1u);
  EXPECT_STREQ(JexSceneTextRunGetText(&index->runs[0]), "#1");
  // The statistics text is off: the name closes up below the frame rate.
  EXPECT_LT(name->y1, rate->y0);
  EXPECT_LT(index->y1, name->y0);
  EXPECT_NEAR(name->y0 - index->y1, rate->y0 - name->y1, 1e-6);
  EXPECT_GE(index->x0, tile->drawn[0]);
  EXPECT_LE(index->x1, (tile->drawn[0] + tile->drawn[2]) / 2 + 1e-6);
  // Read back: white name, dark red index over the black picture.
  EXPECT_GT(CountIn(rig, name, Light), 20u);
  EXPECT_EQ(CountIn(rig, name, DarkRed), 0u);
  EXPECT_GT(CountIn(rig, index, DarkRed), 10u);
  EXPECT_EQ(CountIn(rig, index, Light), 0u);
  // The other participant's tile has no stream name, but its index.
  EXPECT_FALSE(JexConferenceTileGetRateLabel_(q->mainTile, 3)->node.visible.load());
  EXPECT_STREQ(JexSceneTextRunGetText(&JexConferenceTileGetRateLabel_(q->mainTile, 4)->runs[0]),
               "#0");
  // A newer selection without the participant: no index.
  rig.tiles.vtable.setSelectedParticipants(&rig.tiles, &q, 1);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  EXPECT_FALSE(index->node.visible.load());
  EXPECT_TRUE(name->node.visible.load());
  JexConferenceTilesShowRateTexts(&rig.tiles, false);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  EXPECT_FALSE(name->node.visible.load());
  EXPECT_FALSE(JexConferenceTileGetRateLabel_(q->mainTile, 4)->node.visible.load());
}

// With the rate texts each view shows the frames stepped in the last whole
// second at its lower left, inset by the gap, a line high and four wide.
TEST(TileRates, TheViewsFrameRateAtItsLowerLeft) {
  MAKE_RIG(rig);
  JexConferenceTilesShowRateTexts(&rig.tiles, true);
  // A black tile without its label bar and name under the text.
  JexConferenceTilesShowLabels(&rig.tiles, false);
  static const uint8_t kBlack[3] = {0, 0, 0};
  rig.Add("Sender", kBlack);
  // Forty steps a second for three seconds: the last whole second counts 40.
  for (int i = 0; i < 120; i++) {
    gNowMs += 25;
    JexConferenceTilesStep(&rig.tiles, gNowMs);
  }
  JexSceneLabel* label = JexConferenceTilesGetViewRateLabel_(&rig.tiles, 0);
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(label->node.visible.load());
  ASSERT_EQ(label->runCount, 1u);
  EXPECT_STREQ(JexSceneTextRunGetText(&label->runs[0]), "40");
  // Views not added show nothing.
  EXPECT_FALSE(JexConferenceTilesGetViewRateLabel_(&rig.tiles, 1)->node.visible.load());
  // The rig's frames come a millisecond apart and do not finish a second.
  ASSERT_TRUE(rig.Run(10));
  EXPECT_STREQ(JexSceneTextRunGetText(&label->runs[0]), "40");
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  EXPECT_NEAR(label->x0, sizes.gap, 1e-6);
  EXPECT_NEAR(label->y0, sizes.gap, 1e-6);
  EXPECT_NEAR(label->x1 - label->x0, 4 * sizes.lineH, 1e-6);
  EXPECT_NEAR(label->y1 - label->y0, sizes.lineH, 1e-6);
  EXPECT_GT(CountIn(rig, label, DarkRed), 10u);
  JexConferenceTilesShowRateTexts(&rig.tiles, false);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  EXPECT_FALSE(label->node.visible.load());
}

// ---------------------------------------------------------------- strip arrows

// An expanded strip with more tiles than it holds shows an arrow towards
// each side it can scroll to, 32 pixels square, 4 pixels from its ends and
// vertically centred; a strip it can no longer scroll to one side loses
// that arrow, a collapsed strip both.
TEST(TileStripArrows, AnExpandedStripShowsWhereItCanScroll) {
  MAKE_RIG(rig);
  JexConferenceTilesSetViewCapacity(rig.view, 1);
  for (int i = 0; i < 12; i++) rig.Add("Member", kBlue);
  {
    JexCriticalSectionEnter(&rig.tiles.lock);
    rig.tiles.cameraStrip.expanded = true;
    JexCriticalSectionLeave(&rig.tiles.lock);
  }
  JexConferenceTilesRequestRelayout_(&rig.tiles, true, true);
  ASSERT_TRUE(rig.Run(30));
  const JexConferenceTilesStrip& strip = rig.tiles.cameraStrip;
  ASSERT_GT(strip.list.count, 4u);
  ASSERT_TRUE(strip.canScrollLeft || strip.canScrollRight);
  const JexRectangle& r = strip.rect;
  for (uint32_t side = 0; side < 2; side++) {
    double rect[4];
    const bool can = side ? strip.canScrollRight : strip.canScrollLeft;
    EXPECT_EQ(JexConferenceTilesGetStripArrow_(&rig.tiles, 0, side, rect), can) << side;
    EXPECT_NEAR(rect[2] - rect[0], 32, 1e-3);
    EXPECT_NEAR(rect[3] - rect[1], 32, 1e-3);
    EXPECT_NEAR(rect[0], side ? r.right - 36 : r.left + 4, 1e-3);
    EXPECT_NEAR((rect[1] + rect[3]) / 2, (r.top + r.bottom) / 2.0, 1e-3);
    if (can) {
      const uint32_t icon = side ? JEX_CONFERENCETILESICON_ARROWRIGHT : JEX_CONFERENCETILESICON_ARROWLEFT;
      EXPECT_GT(IconAgreement(rig, icon, rect), 0.95) << side;
    }
    // The content strip has no tiles: no arrows.
    EXPECT_FALSE(JexConferenceTilesGetStripArrow_(&rig.tiles, 1, side, rect));
  }
  // Scrolled to its left end: only the right arrow is left.
  {
    JexCriticalSectionEnter(&rig.tiles.lock);
    rig.tiles.cameraStrip.offset = rig.tiles.cameraStrip.maximumOffset;
    rig.tiles.cameraStrip.canScrollLeft = false;
    rig.tiles.cameraStrip.canScrollRight = true;
    JexCriticalSectionLeave(&rig.tiles.lock);
  }
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  double rect[4];
  EXPECT_FALSE(JexConferenceTilesGetStripArrow_(&rig.tiles, 0, 0, rect));
  EXPECT_TRUE(JexConferenceTilesGetStripArrow_(&rig.tiles, 0, 1, rect));
  // Collapsed: none.
  {
    JexCriticalSectionEnter(&rig.tiles.lock);
    rig.tiles.cameraStrip.expanded = false;
    JexCriticalSectionLeave(&rig.tiles.lock);
  }
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  EXPECT_FALSE(JexConferenceTilesGetStripArrow_(&rig.tiles, 0, 1, rect));
}

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// The label scale follows the tile's height: within (0, 1], 1 from twice
// the needed height on, and the name shrinks with it.
TEST(TileTextPlaces, TheScaleFollowsTheHeight) {
  JexConferenceTiles tiles;
  memset((void*)&tiles, 0, sizeof(tiles));
  tiles.showLabels = tiles.showAudioMeters = true;
  JexConferenceTilesParticipant participant;
  memset((void*)&participant, 0, sizeof(participant));
  JexConferenceTile tile;
  memset((void*)&tile, 0, sizeof(tile));
  tile.kind = JEX_CONFERENCETILES_CAMERA;
  tile.participant = &participant;
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(nullptr, &sizes);
  const double unit = std::max(sizes.gap + sizes.gap + sizes.lineL + sizes.gap + sizes.meterH,
                               4 * sizes.lineL);
  const struct {
    double height;
    double scale;
  } cases[] = {{40, (1 - 40 / unit / 4) * 40 / unit},
               {unit, 0.75},
               {2 * unit, 1.0},
               {1000, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const double drawn[4] = {0, 0, 300, c.height};
    memcpy(tile.drawn, drawn, sizeof(drawn));
    JexConferenceTileTextPlaces p;
    JexConferenceTilesComputeTextPlaces(&tiles, &tile, &sizes, &p);
    EXPECT_NEAR(p.scale, c.scale, 1e-9);
    EXPECT_GT(p.scale, 0);
    EXPECT_LE(p.scale, 1);
    EXPECT_NEAR(p.nameY1 - p.nameY0, p.scale * sizes.lineL, 1e-9);
    EXPECT_NEAR(p.barY1 - p.barY0, p.scale * (3 * sizes.gap + sizes.lineL + sizes.meterH), 1e-9);
    EXPECT_LE(p.barY1, c.height);
  }
  // Two status icons narrow the texts: the icons' side and spacing.
  participant.statusIconA = participant.statusIconB = true;
  JexConferenceTileTextPlaces p;
  JexConferenceTilesComputeTextPlaces(&tiles, &tile, &sizes, &p);
  EXPECT_EQ(p.iconCount, 2u);
  EXPECT_NEAR(p.iconSide, std::min({4 * 300.0 / 42, 1000 / 2 - 2 * sizes.gap, sizes.textH}), 1e-9);
  EXPECT_NEAR(p.nameX1, p.iconRight - 2 * (p.iconSide + p.iconSpacing), 1e-9);
}

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// ---------------------------------------------------------------- corner

struct CornerCase {
  uint32_t width, height;
  bool centredX, centredY;
};

class TileCorner : public testing::TestWithParam<CornerCase> {};

// The default tile frame shows at its own size 4 pixels from the view's
// right and lower edges, or centred along an axis with no room for that;
// forgetting it hides it.
TEST_P(TileCorner, TheDefaultFrameSitsAtTheLowerRight) {
  MAKE_RIG(rig);
  JexConferenceTilesShowLabels(&rig.tiles, false);
  rig.Add("A", kBlue);
  const CornerCase& c = GetParam();
  std::vector<uint8_t> magenta((size_t)c.width * c.height * 4);
  for (size_t i = 0; i < magenta.size(); i += 4) {
    magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255, magenta[i + 3] = 255;
  }
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), c.width,
                                                    c.height, magenta.data(), magenta.size(),
                                                    nullptr, JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  ASSERT_TRUE(JexConferenceTilesSetDefaultTileFrame(&rig.tiles, &frame));
  JexVideoFrameDestruct(&frame);
  ASSERT_TRUE(rig.Run(20));
  int32_t left = kWidth, right = -1, bottom = kHeight, top = -1;
  for (int32_t y = 0; y < (int32_t)kHeight; y++) {
    for (int32_t x = 0; x < (int32_t)kWidth; x++) {
      if (!Near(rig.At(x, y), 255, 0, 255, 40)) continue;
      left = std::min(left, x), right = std::max(right, x + 1);
      bottom = std::min(bottom, y), top = std::max(top, y + 1);
    }
  }
  EXPECT_EQ(right - left, (int32_t)c.width);
  EXPECT_EQ(top - bottom, (int32_t)c.height);
  EXPECT_EQ(right, c.centredX ? (int32_t)(kWidth + c.width) / 2 : (int32_t)kWidth - 4);
  EXPECT_EQ(bottom, c.centredY ? (int32_t)(kHeight - c.height) / 2 : 4);
}

// When the view changes the frame moves to its new place over a second
// (half way after half of it, allowing for the profile's easing).
TEST(TileCornerMotion, TheFrameMovesOverASecond) {
  MAKE_RIG(rig);
  rig.Add("A", kBlue);
  std::vector<uint8_t> pixels(40 * 30 * 4, 255);
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 40, 30,
                                                    pixels.data(), pixels.size(), nullptr,
                                                    JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  ASSERT_TRUE(JexConferenceTilesSetDefaultTileFrame(&rig.tiles, &frame));
  JexVideoFrameDestruct(&frame);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  double x = 0, y = 0;
  ASSERT_TRUE(JexConferenceTilesGetCorner_(&rig.tiles, 0, &x, &y));
  EXPECT_EQ(x, kWidth - 4.0 - 40);  // shown at once
  EXPECT_EQ(y, 4.0);
  JexConferenceTilesSetAnimationSpeed(1.0);
  const JexRectangle smaller = {0, 0, (int32_t)kWidth - 200, (int32_t)kHeight};
  JexConferenceTilesViewSetRect(rig.view, &smaller, nullptr, true);
  const double from = kWidth - 4.0 - 40, to = from - 200;
  const int64_t start = ++gNowMs;
  JexConferenceTilesStep(&rig.tiles, start);
  JexConferenceTilesStep(&rig.tiles, start + 500);
  ASSERT_TRUE(JexConferenceTilesGetCorner_(&rig.tiles, 0, &x, &y));
  EXPECT_LT(x, from - 20);
  EXPECT_GT(x, to + 20);
  JexConferenceTilesStep(&rig.tiles, start + 990);
  ASSERT_TRUE(JexConferenceTilesGetCorner_(&rig.tiles, 0, &x, &y));
  EXPECT_GT(x, to);
  JexConferenceTilesStep(&rig.tiles, start + 1001);
  ASSERT_TRUE(JexConferenceTilesGetCorner_(&rig.tiles, 0, &x, &y));
  EXPECT_EQ(x, to);
  EXPECT_EQ(y, 4.0);
  // Forgotten: hidden.
  ASSERT_TRUE(JexConferenceTilesSetDefaultTileFrame(&rig.tiles, nullptr));
  JexConferenceTilesStep(&rig.tiles, start + 1002);
  EXPECT_FALSE(JexConferenceTilesGetCorner_(&rig.tiles, 0, &x, &y));
}

INSTANTIATE_TEST_SUITE_P(Decorations, TileCorner,
                         testing::Values(CornerCase{40, 30, false, false},
                                         CornerCase{636, 20, true, false},
                                         CornerCase{100, 356, false, true}));

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// The participant's picture replaces the initials inside the avatar's
// circle; outside the circle the tile shows.
TEST(TileAvatar, ThePictureFillsTheCircle) {
  MAKE_RIG(rig);
  JexConferenceTilesShowLabels(&rig.tiles, false);
  JexConferenceTilesParticipant* p = rig.Add("Ada", kGreen);
  p->vtable->setInitials(p, "AL");
  std::vector<uint8_t> magenta(64 * 64 * 4);
  for (size_t i = 0; i < magenta.size(); i += 4) {
    magenta[i] = 255, magenta[i + 1] = 0, magenta[i + 2] = 255, magenta[i + 3] = 255;
  }
  JexVideoFrame frame;
  ASSERT_TRUE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("RGBA"), 64, 64,
                                                    magenta.data(), magenta.size(), nullptr,
                                                    JexAllocatorGetDefault(),
                                                    JexAllocatorGetDefault()));
  p->vtable->setAvatar(p, &frame);
  JexVideoFrameDestruct(&frame);
  ASSERT_TRUE(rig.Run(20));
  const double* r = p->mainTile->drawn;
  const double w = r[2] - r[0], h = r[3] - r[1];
  const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  const double t =
      0.5 * std::min(std::max(std::min(w / 2, h / 3), std::min(w / 3, h / 2)), sizes.avatarMax);
  uint32_t inside = 0, insideMagenta = 0, light = 0;
  for (int32_t y = (int32_t)(cy - t); y < cy + t; y++) {
    for (int32_t x = (int32_t)(cx - t); x < cx + t; x++) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const uint8_t* px = rig.At(x, y);
      light += Light(px);
      if (d < t - 1.5) {
        inside++;
        insideMagenta += Near(px, 255, 0, 255, 40);
      } else if (d > t + 1.5) {
        EXPECT_TRUE(Near(px, 0, 120, 0)) << x << "," << y;
      }
    }
  }
  EXPECT_GT(insideMagenta, inside * 98 / 100);
  EXPECT_EQ(light, 0u);  // no initials over the picture
}

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// ---------------------------------------------------------------- camera controls

struct ControlsCase {
  bool expand, expandedControl;
  std::vector<std::pair<uint32_t, int32_t>> shown;  // slot, icon
};

class TileCameraControls : public testing::TestWithParam<ControlsCase> {};

// A controllable camera's tile shows the badge; expanded, the collapse,
// strip, pin and photo buttons along its top right and the joystick and
// zoom slider, or the arrows' cross and the zoom buttons, at its top left.
// Each shows its icon's mask.
TEST_P(TileCameraControls, TheButtonsOfTheCamerasCapabilities) {
  MAKE_RIG(rig);
  JexConferenceTilesShowLabels(&rig.tiles, false);
  JexConferenceTilesEnableExpandedCameraControl(&rig.tiles, GetParam().expandedControl);
  JexConferenceTilesParticipant* p = rig.Add("Far end", kRed);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "camera", JEX_CONFERENCETILES_CAMERA, nullptr);
  ASSERT_NE(s, nullptr);
  rig.streams.push_back(s);
  JexCameraControlCapabilities caps;
  ASSERT_TRUE(JexCameraControlCapabilitiesConstructDefault(&caps, JexAllocatorGetDefault()));
  caps.panTiltHasContinuousMove = caps.zoomHasContinuousMove = caps.hasPhotoCapture = true;
  s->vtable->setCameraControlCapabilities(s, &caps);
  JexCameraControlCapabilitiesDestruct(&caps);
  s->vtable->setControlsAllowed(s, true);
  if (GetParam().expand) rig.tiles.vtable.expandStream(&rig.tiles, s);
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  ASSERT_EQ(tile->expanded, GetParam().expand);
  std::vector<bool> expected(81, false);
  for (const auto& want : GetParam().shown) {
    SCOPED_TRACE(want.first);
    expected[want.first] = true;
    double rect[4];
    int32_t kind = -9;
    ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, want.first, rect, &kind));
    EXPECT_EQ(kind, want.second);
    EXPECT_GE(rect[0], tile->drawn[0]);
    EXPECT_LE(rect[2], tile->drawn[2]);
    EXPECT_LE(rect[3], tile->drawn[3]);
    EXPECT_GT(IconAgreement(rig, (uint32_t)want.second, rect), 0.95);
  }
  for (uint32_t slot = 4; slot < 81; slot++) {
    if (slot >= 6 && slot < 70) continue;  // the meters
    double rect[4];
    EXPECT_EQ(JexConferenceTileGetDecoration_(tile, slot, rect, nullptr), expected[slot]) << slot;
  }
  if (GetParam().expand && GetParam().expandedControl) {
    // The cross: up above left and right, down below them.
    double up[4], down[4], left[4], right[4];
    ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 75, up, nullptr));
    ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 76, down, nullptr));
    ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 77, left, nullptr));
    ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 78, right, nullptr));
    EXPECT_GT(up[1], left[3]);
    EXPECT_LT(down[3], left[1]);
    EXPECT_NEAR(left[1], right[1], 1e-9);
    EXPECT_GT(up[0], left[2]);
    EXPECT_LT(up[2], right[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Decorations, TileCameraControls,
    testing::Values(ControlsCase{false, false, {{70, JEX_CONFERENCETILESICON_CAMERABADGE}}},
                    ControlsCase{true,
                                 false,
                                 {{71, JEX_CONFERENCETILESICON_COLLAPSE},
                                  {5, JEX_CONFERENCETILESICON_STRIP},
                                  {4, JEX_CONFERENCETILESICON_PIN},
                                  {72, JEX_CONFERENCETILESICON_PHOTO},
                                  {73, JEX_CONFERENCETILESICON_JOYSTICK},
                                  {74, JEX_CONFERENCETILESICON_ZOOMSLIDER}}},
                    ControlsCase{true,
                                 true,
                                 {{71, JEX_CONFERENCETILESICON_COLLAPSE},
                                  {5, JEX_CONFERENCETILESICON_STRIP},
                                  {4, JEX_CONFERENCETILESICON_PIN},
                                  {72, JEX_CONFERENCETILESICON_PHOTO},
                                  {75, JEX_CONFERENCETILESICON_UP},
                                  {76, JEX_CONFERENCETILESICON_UP + 1},
                                  {77, JEX_CONFERENCETILESICON_UP + 2},
                                  {78, JEX_CONFERENCETILESICON_UP + 3},
                                  {79, JEX_CONFERENCETILESICON_UP + 4},
                                  {80, JEX_CONFERENCETILESICON_UP + 5}}}));

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

void NoClick(void*) {}

// The panels slide in over half a second when shown and out when hidden;
// the toolbar's background spans the primary view's lower edge, 2 gaps
// and a button high, with its visible items centred in a row.
TEST(TilePanels, ThePanelsSlideAndTheToolbarArrangesItsItems) {
  MAKE_RIG(rig);
  JexConferenceTilesSetAnimationSpeed(1.0);
  JexConferenceTilesSetStatusPanelEnabled(&rig.tiles, true);
  JexConferenceTilesSetToolbarPanelEnabled(&rig.tiles, true);
  rig.Add("A", kBlue);
  auto* items = static_cast<JexConferenceTilesIndicator*>(
      rig.tiles.vtable.addIndicator(&rig.tiles, NoClick, nullptr));
  auto* second = static_cast<JexConferenceTilesIndicator*>(
      rig.tiles.vtable.addIndicator(&rig.tiles, NoClick, nullptr));
  ASSERT_NE(items, nullptr);
  ASSERT_NE(second, nullptr);
  int64_t t = gNowMs.load();
  JexConferenceTilesStep(&rig.tiles, t);
  EXPECT_DOUBLE_EQ(JexConferenceTilesGetPanelsHiddenness_(&rig.tiles), 1.0);
  double rect[4];
  EXPECT_FALSE(JexConferenceTilesGetToolbarRect_(&rig.tiles, rect));
  // An item made visible shows the panels: they slide in.
  items->vtable->setVisible(items, true);
  second->vtable->setVisible(second, true);
  JexConferenceTilesStep(&rig.tiles, t += 1);
  JexConferenceTilesStep(&rig.tiles, t += 250);
  const double half = JexConferenceTilesGetPanelsHiddenness_(&rig.tiles);
  EXPECT_GT(half, 0.0);
  EXPECT_LT(half, 1.0);
  JexConferenceTilesStep(&rig.tiles, t += 300);
  EXPECT_DOUBLE_EQ(JexConferenceTilesGetPanelsHiddenness_(&rig.tiles), 0.0);
  ASSERT_TRUE(JexConferenceTilesGetToolbarRect_(&rig.tiles, rect));
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  EXPECT_DOUBLE_EQ(rect[0], 0);
  EXPECT_DOUBLE_EQ(rect[2], kWidth);
  EXPECT_DOUBLE_EQ(rect[1], 0);
  EXPECT_NEAR(rect[3], 2 * sizes.gap + sizes.buttonW, 1e-4);
  // Two items of a button's size, centred, a gap above the lower edge.
  const JexVideoScreen& a = items->screen;
  const JexVideoScreen& b = second->screen;
  EXPECT_NEAR(a.x1 - a.x0, sizes.buttonW, 1e-9);
  EXPECT_NEAR(a.y0, sizes.gap, 1e-9);
  EXPECT_NEAR((a.x0 + b.x1) / 2, kWidth / 2.0, 1e-9);
  EXPECT_GT(b.x0, a.x1);
  // Hidden again after the hold: they slide out and their groups hide.
  rig.tiles.panelsHideAt = t;  // the hold is over
  JexConferenceTilesStep(&rig.tiles, t += 1);
  JexConferenceTilesStep(&rig.tiles, t += 600);
  EXPECT_DOUBLE_EQ(JexConferenceTilesGetPanelsHiddenness_(&rig.tiles), 1.0);
  EXPECT_FALSE(JexConferenceTilesGetToolbarRect_(&rig.tiles, rect));
  items->vtable->release(items);
  second->vtable->release(second);
}

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// With the custom camera-badge layout the badge of a controllable tile sits
// at its lower right: without meters 0.9 b by b, 0.2 b in from the right
// edge and 0.05 b up; with meters a square of the badge size at the text
// inset, a 32nd of the height up. The name leaves 1.3 b free beside it.
TEST(TileCameraControls, TheCustomBadgeLayoutPutsTheBadgeAtTheLowerRight) {
  MAKE_RIG(rig);
  JexConferenceTilesEnableFECCIconCustomLayout(&rig.tiles, true);
  JexConferenceTilesParticipant* p = rig.Add("Far end with a long name", kRed);
  JexConferenceTilesStream* s = p->vtable->addStream(p, "camera", JEX_CONFERENCETILES_CAMERA, nullptr);
  ASSERT_NE(s, nullptr);
  rig.streams.push_back(s);
  JexCameraControlCapabilities caps;
  ASSERT_TRUE(JexCameraControlCapabilitiesConstructDefault(&caps, JexAllocatorGetDefault()));
  caps.panTiltHasContinuousMove = true;
  s->vtable->setCameraControlCapabilities(s, &caps);
  JexCameraControlCapabilitiesDestruct(&caps);
  s->vtable->setControlsAllowed(s, true);
  ASSERT_TRUE(rig.Run(20));
  JexConferenceTile* tile = p->mainTile;
  const double* r = tile->drawn;
  double badge[4];
  int32_t kind = -9;
  ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 70, badge, &kind));
  EXPECT_EQ(kind, JEX_CONFERENCETILESICON_CAMERABADGE);
  const double b = badge[3] - badge[1];
  EXPECT_GT(b, 1.0);
  EXPECT_NEAR(badge[2] - badge[0], 0.9 * b, 1e-3);
  EXPECT_NEAR(badge[2], r[2] - 0.2 * b, 1e-3);
  EXPECT_NEAR(badge[1], r[1] + 0.05 * b, 1e-3);
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  JexConferenceTileTextPlaces places;
  JexConferenceTilesComputeTextPlaces(&rig.tiles, tile, &sizes, &places);
  JexSceneLabel* name = JexConferenceTileGetNameLabel_(tile);
  EXPECT_NEAR(name->x1, places.nameX1 - 1.3 * b, 1e-3);
  // The badge's icon shows where it is placed.
  EXPECT_GT(IconAgreement(rig, JEX_CONFERENCETILESICON_CAMERABADGE, badge), 0.9);

  JexConferenceTilesShowAudioMeters(&rig.tiles, true);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 70, badge, nullptr));
  JexConferenceTilesComputeTextPlaces(&rig.tiles, tile, &sizes, &places);
  EXPECT_NEAR(badge[2] - badge[0], badge[3] - badge[1], 1e-3);
  EXPECT_LE(badge[2] - badge[0], sizes.textH + 1e-6);
  EXPECT_NEAR(badge[2], places.iconRight, 1e-3);
  EXPECT_NEAR(badge[1], r[1] + (r[3] - r[1]) / 32, 1e-3);

  // Switched off: back at the top left.
  JexConferenceTilesEnableFECCIconCustomLayout(&rig.tiles, false);
  JexConferenceTilesStep(&rig.tiles, ++gNowMs);
  ASSERT_TRUE(JexConferenceTileGetDecoration_(tile, 70, badge, nullptr));
  EXPECT_LT(badge[0], (r[0] + r[2]) / 2);
  EXPECT_GT(badge[1], (r[1] + r[3]) / 2);
}

}  // namespace conferencetilesdecor_test

namespace conferencetilesdecor_test {

// ---------------------------------------------------------------- strip toggles

// The share of pixels of rect, outside the skipped square, whose
// light-or-not agrees with the icon's mask (edge pixels left out).
double IconAgreementOutside(const Rig& rig, uint32_t icon, const double rect[4],
                            const double skip[4]) {
  uint32_t agree = 0, total = 0;
  const double w = rect[2] - rect[0], h = rect[3] - rect[1];
  for (int32_t y = (int32_t)std::ceil(rect[1]) + 1; y + 1 < (int32_t)std::floor(rect[3]); y++) {
    for (int32_t x = (int32_t)std::ceil(rect[0]) + 1; x + 1 < (int32_t)std::floor(rect[2]); x++) {
      if (x + 1 >= skip[0] && x <= skip[2] && y + 1 >= skip[1] && y <= skip[3]) continue;
      const double u = (x + 0.5 - rect[0]) / w, v = (y + 0.5 - rect[1]) / h;
      const double du = 0.6 / w, dv = 0.6 / h;
      const bool c = JexConferenceTilesIconCovers(icon, u, v);
      if (c != JexConferenceTilesIconCovers(icon, u - du, v) ||
          c != JexConferenceTilesIconCovers(icon, u + du, v) ||
          c != JexConferenceTilesIconCovers(icon, u, v - dv) ||
          c != JexConferenceTilesIconCovers(icon, u, v + dv)) {
        continue;
      }
      total++;
      agree += c == Light(rig.At(x, y));
    }
  }
  return total ? (double)agree / total : 0;
}

// A strip with tiles has its toggle item in the toolbar: the strip's icon
// and, in a red badge of the Part's size at the item's upper left, the
// strip's tile count in white. A press shows the item's blue background;
// a click expands the strip and the expanded icon is drawn.
TEST(TileStripToggle, TheToggleShowsTheStripsIconAndCount) {
  MAKE_RIG(rig);
  JexConferenceTilesSetToolbarPanelEnabled(&rig.tiles, true);
  JexConferenceTilesSetViewCapacity(rig.view, 1);
  for (int i = 0; i < 4; i++) rig.Add("Member", kBlue);
  JexConferenceTilesSetAnimationSpeed(0.001);
  ASSERT_TRUE(rig.Run(40));
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(rig.view, &sizes);
  double item[4], badge[4];
  uint32_t count = 0;
  int32_t icon = -1;
  ASSERT_TRUE(JexConferenceTilesGetStripToggle_(&rig.tiles, 0, item, badge, &count, &icon));
  EXPECT_FALSE(JexConferenceTilesGetStripToggle_(&rig.tiles, 1, item, badge, nullptr, nullptr));
  ASSERT_TRUE(JexConferenceTilesGetStripToggle_(&rig.tiles, 0, item, badge, &count, &icon));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(icon, JEX_CONFERENCETILESICON_CAMERASTRIP);
  EXPECT_NEAR(item[2] - item[0], sizes.buttonW, 1e-3);
  const double half = 0.171875 * sizes.buttonW;
  EXPECT_NEAR(badge[2] - badge[0], 2 * half, 1e-3);
  EXPECT_NEAR((badge[0] + badge[2]) / 2, (item[0] + item[2]) / 2 - 0.28125 * sizes.buttonW, 1e-3);
  EXPECT_NEAR((badge[1] + badge[3]) / 2, item[1] + 0.78125 * sizes.buttonW, 1e-3);
  EXPECT_GT(IconAgreementOutside(rig, JEX_CONFERENCETILESICON_CAMERASTRIP, item, badge), 0.95);
  // The badge: red round its white digit.
  uint32_t red = 0, white = 0, all = 0;
  const double cx = (badge[0] + badge[2]) / 2, cy = (badge[1] + badge[3]) / 2;
  for (int32_t y = (int32_t)badge[1]; y <= (int32_t)badge[3]; y++) {
    for (int32_t x = (int32_t)badge[0]; x <= (int32_t)badge[2]; x++) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (dx * dx + dy * dy > 0.6 * half * half) continue;
      all++;
      red += Near(rig.At(x, y), 200, 0, 0, 8);
      white += rig.At(x, y)[1] > 80;  // the small digit blends into the red
    }
  }
  ASSERT_GT(all, 0u);
  EXPECT_GT(red, all / 3) << red << " of " << all;
  EXPECT_GT(white, 0u) << "badge " << badge[2] - badge[0] << " px";
  // Pressed: the item's background shows where the icon does not.
  const int32_t px = (int32_t)((item[0] + item[2]) / 2) - rig.view->rect.left;
  const int32_t py = rig.view->rect.bottom - (int32_t)((item[1] + item[3]) / 2);
  const JexConferenceTilesMouseEvent down = {0, px, py, 0}, up = {1, px, py, 0};
  rig.view->vtable->mouseEvent(rig.view, &down);
  ASSERT_TRUE(rig.Run(rig.frames + 3));
  uint32_t blue = 0, open = 0;
  for (int32_t y = (int32_t)item[1] + 1; y + 1 < (int32_t)item[3]; y++) {
    for (int32_t x = (int32_t)item[0] + 1; x + 1 < (int32_t)item[2]; x++) {
      const double u = (x + 0.5 - item[0]) / (item[2] - item[0]);
      const double v = (y + 0.5 - item[1]) / (item[3] - item[1]);
      if (x + 1 >= badge[0] && x <= badge[2] && y + 1 >= badge[1] && y <= badge[3]) continue;
      if (JexConferenceTilesIconCovers(JEX_CONFERENCETILESICON_CAMERASTRIP, u, v)) continue;
      open++;
      blue += Near(rig.At(x, y), 0, 65, 117, 6);
    }
  }
  ASSERT_GT(open, 0u);
  EXPECT_GT(blue, open * 9 / 10) << blue << " of " << open;
  // Clicked: the strip expands and its expanded icon is drawn (the panels
  // hide after the click; shown again to look at the item).
  rig.view->vtable->mouseEvent(rig.view, &up);
  EXPECT_TRUE(rig.tiles.cameraStrip.expanded);
  {
    JexCriticalSectionEnter(&rig.tiles.lock);
    rig.tiles.panelsShown = true;
    rig.tiles.panelsHideAt = gNowMs.load() + 100000;
    JexCriticalSectionLeave(&rig.tiles.lock);
  }
  ASSERT_TRUE(rig.Run(rig.frames + 30));
  ASSERT_TRUE(JexConferenceTilesGetStripToggle_(&rig.tiles, 0, item, badge, &count, &icon));
  EXPECT_EQ(icon, JEX_CONFERENCETILESICON_CAMERASTRIP + 1);
  EXPECT_GT(IconAgreementOutside(rig, JEX_CONFERENCETILESICON_CAMERASTRIP + 1, item, badge), 0.95);
}

}  // namespace conferencetilesdecor_test
