// Mouse and touch strokes on the conference tiles, as event sequences
// through a view: taps and double taps, drags, pinches, wheel zoom, the
// background tap, moving the floating picture, and the rubber band's camera
// commands.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexconferencetilesicons.h"
#include "jex/ui/jexui.h"

namespace {

int64_t gNowNs = 0;
int64_t FakeClock() { return gNowNs; }

struct Command {
  int32_t type;
  double a, b;
};

class ConferenceTilesStrokes : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    ASSERT_TRUE(JexConferenceTilesConstruct(&tiles_, nullptr, nullptr, this, JexAllocatorGetDefault()));
    tiles_.clockNs = FakeClock;
    tiles_.onCameraCommands = &ConferenceTilesStrokes::OnCommands;
    gNowNs = 1000000000;
    view_ = JexConferenceTilesAddView(&tiles_);
    const JexRectangle rect = {0, 0, 1280, 720};
    JexConferenceTilesViewSetRect(view_, &rect, nullptr, false);
  }
  void TearDown() override {
    for (JexConferenceTilesStream* s : streams_) s->vtable->release(s);
    for (JexConferenceTilesParticipant* p : participants_) p->vtable->release(p);
    JexConferenceTilesDestruct(&tiles_);
    JexUiUninitialize();
  }
  static void OnCommands(JexConferenceTiles*, JexConferenceTilesStream*,
                         const JexCameraCommand* commands, uint32_t count, void* owner) {
    auto* self = static_cast<ConferenceTilesStrokes*>(owner);
    for (uint32_t i = 0; i < count; i++) {
      const JexCameraCommand& c = commands[i];
      if (c.type == JEX_CAMERACOMMANDTYPE_Move) {
        self->commands_.push_back({c.type, c.move.pan, c.move.tilt});
      } else if (c.type == JEX_CAMERACOMMANDTYPE_Magnify) {
        self->commands_.push_back({c.type, c.magnify.zoom, 0});
      } else if (c.type == JEX_CAMERACOMMANDTYPE_Nudge) {
        // a: the axis (0 pan, 1 tilt, 2 zoom), b: the steps.
        const std::string axis = JexStringGetCStr(&c.nudge.axis);
        self->commands_.push_back(
            {c.type, axis == "pan" ? 0.0 : axis == "tilt" ? 1.0 : 2.0, (double)c.nudge.steps});
      } else if (c.type == JEX_CAMERACOMMANDTYPE_RelativePanTilt) {
        self->commands_.push_back(
            {c.type, (double)c.relativePanTilt.pan, (double)c.relativePanTilt.tilt});
      } else if (c.type == JEX_CAMERACOMMANDTYPE_RelativeZoom) {
        self->commands_.push_back({c.type, (double)c.relativeZoom.zoom, 0});
      }
    }
    if (count == 0) self->commands_.push_back({-1, 0, 0});  // an empty list
  }
  static void OnPhoto(JexConferenceTiles*, JexConferenceTilesStream* stream, void* owner) {
    static_cast<ConferenceTilesStrokes*>(owner)->photos_.push_back(stream);
  }
  JexConferenceTilesStream* Remote(const char* name) {
    JexConferenceTilesParticipant* p = tiles_.vtable.addParticipant(&tiles_, name, true, nullptr);
    participants_.push_back(p);
    JexConferenceTilesStream* s = p->vtable->addStream(p, "cam", JEX_CONFERENCETILES_CAMERA, nullptr);
    streams_.push_back(s);
    return s;
  }
  void Layout() {
    JexCriticalSectionEnter(&tiles_.lock);
    JexConferenceTilesDoLayout(&tiles_);
    JexCriticalSectionLeave(&tiles_.lock);
  }
  // A window point (y down) at (fx, fy) of the tile's rectangle, y from its top.
  void Point(const JexConferenceTile* tile, double fx, double fy, int32_t* x, int32_t* y) {
    const JexRectangle& r = tile->target;
    *x = r.left + (int32_t)((r.right - r.left) * fx) - view_->rect.left;
    *y = view_->rect.bottom - (r.bottom - (int32_t)((r.bottom - r.top) * fy));
  }
  void Mouse(int32_t action, int32_t x, int32_t y, int32_t wheel = 0) {
    const JexConferenceTilesMouseEvent e = {action, x, y, wheel};
    view_->vtable->mouseEvent(view_, &e);
  }
  void Touch(int32_t phase, int64_t id, int32_t x, int32_t y) {
    const JexConferenceTilesTouchEvent e = {phase, id, x, y};
    view_->vtable->touchEvent(view_, &e);
  }
  void Click(int32_t x, int32_t y) {
    Mouse(0, x, y);
    Mouse(1, x, y);
  }
  void AdvanceMs(int64_t ms) { gNowNs += ms * 1000000; }

  JexConferenceTiles tiles_;
  JexConferenceTilesView* view_ = nullptr;
  std::vector<JexConferenceTilesParticipant*> participants_;
  std::vector<JexConferenceTilesStream*> streams_;
  std::vector<Command> commands_;
  std::vector<JexConferenceTilesStream*> photos_;
};

}  // namespace

TEST_F(ConferenceTilesStrokes, DoubleTapExpandsAndALateTapTogglesThePanels) {
  JexConferenceTilesStream* a = Remote("A");
  Remote("B");
  Layout();
  int32_t x, y;
  Point(a->tile, 0.5, 0.5, &x, &y);
  Click(x, y);
  EXPECT_EQ(tiles_.pendingTapTile, a->tile);
  AdvanceMs(200);
  Click(x, y);
  EXPECT_EQ(tiles_.expandedTile, a->tile);
  EXPECT_EQ(tiles_.pendingTapTile, nullptr);
  // Collapse with another double tap, then a tap whose second comes late.
  Click(x, y);
  AdvanceMs(100);
  Click(x, y);
  EXPECT_EQ(tiles_.expandedTile, nullptr);
  Click(x, y);
  AdvanceMs(400);
  const bool panels = tiles_.panelsShown;
  JexConferenceTilesStep(&tiles_, gNowNs / 1000000);
  EXPECT_NE(tiles_.panelsShown, panels);
  Click(x, y);
  EXPECT_EQ(tiles_.expandedTile, nullptr);
  EXPECT_EQ(tiles_.pendingTapTile, a->tile);
}

TEST_F(ConferenceTilesStrokes, JitterStaysATapAndFivePixelsDrag) {
  JexConferenceTilesStream* a = Remote("A");
  Remote("B");
  Layout();
  int32_t x, y;
  Point(a->tile, 0.5, 0.5, &x, &y);
  const struct {
    int32_t dx, dy;
    int32_t state;
  } cases[] = {{4, 0, JEX_CONFERENCETILESSTROKESTATE_TILE},
               {2, -2, JEX_CONFERENCETILESSTROKESTATE_TILE},
               {5, 0, JEX_CONFERENCETILESSTROKESTATE_DRAG},
               {3, 2, JEX_CONFERENCETILESSTROKESTATE_DRAG}};
  for (const auto& c : cases) {
    Mouse(0, x, y);
    Mouse(2, x + c.dx, y + c.dy);
    EXPECT_EQ(tiles_.mouseStroke.state, c.state) << c.dx << "," << c.dy;
    tiles_.pendingTapTile = nullptr;
    Mouse(1, x + c.dx, y + c.dy);
    EXPECT_EQ(tiles_.pendingTapTile != nullptr, c.state == JEX_CONFERENCETILESSTROKESTATE_TILE);
    EXPECT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_IDLE);
    AdvanceMs(1000);
  }
}

TEST_F(ConferenceTilesStrokes, WheelAndPinchZoom) {
  JexConferenceTilesStream* a = Remote("A");
  Remote("B");
  Layout();
  int32_t x, y;
  Point(a->tile, 0.5, 0.5, &x, &y);
  Mouse(3, x, y, -3);
  EXPECT_NEAR(a->tile->zoom, std::pow(16.0 / 17.0, 3), 1e-12);
  Mouse(3, x, y, 3);
  EXPECT_NEAR(a->tile->zoom, 1.0, 1e-12);
  // Two fingers 40 pixels apart move to 80: twice the zoom.
  Touch(0, 7, x - 20, y);
  Touch(0, 8, x + 20, y);
  EXPECT_EQ(tiles_.touchStrokes[0].state, JEX_CONFERENCETILESSTROKESTATE_PINCH);
  Touch(1, 8, x + 60, y);
  EXPECT_NEAR(a->tile->zoom, 2.0, 1e-9);
  // The first finger lifts: the other continues as a drag.
  Touch(2, 7, x - 20, y);
  EXPECT_EQ(tiles_.touchStrokes[1].state, JEX_CONFERENCETILESSTROKESTATE_DRAG);
  EXPECT_EQ(a->tile->head, &tiles_.touchStrokes[1]);
  Touch(2, 8, x + 60, y);
  Touch(1, 99, x, y);  // no stroke with that id: ignored
  // Zoom switched off on the view: the wheel does nothing.
  JexConferenceTilesSetViewZoomEnabled(view_, false);
  Mouse(3, x, y, 2);
  EXPECT_NEAR(a->tile->zoom, 2.0, 1e-9);
}

TEST_F(ConferenceTilesStrokes, BackgroundTapTogglesThePanels) {
  // No tiles: everything is background.
  const bool panels = tiles_.panelsShown;
  Click(100, 100);
  EXPECT_NE(tiles_.panelsShown, panels);
  Mouse(0, 100, 100);
  Mouse(2, 105, 100);  // more than 4 pixels: no longer a tap
  Mouse(1, 105, 100);
  EXPECT_NE(tiles_.panelsShown, panels);
}

TEST_F(ConferenceTilesStrokes, DraggedPictureSnapsToTheNearestCorner) {
  JexConferenceTilesParticipant* me = tiles_.vtable.addParticipant(&tiles_, "Me", false, nullptr);
  participants_.push_back(me);
  JexConferenceTilesStream* local = me->vtable->addStream(me, "cam", JEX_CONFERENCETILES_CAMERA, nullptr);
  streams_.push_back(local);
  Remote("A");
  Layout();
  ASSERT_EQ(tiles_.floatingTile, local->tile);
  int32_t x, y;
  Point(local->tile, 0.5, 0.5, &x, &y);  // lower right
  Mouse(0, x, y);
  Mouse(2, x - 10, y);  // starts the drag
  Mouse(2, 100, 100);   // to the upper left
  Mouse(1, 100, 100);
  EXPECT_EQ(tiles_.options.pipX, 0);
  EXPECT_EQ(tiles_.options.pipY, 2);
  EXPECT_TRUE(tiles_.relayoutRequested);
  Layout();
  EXPECT_EQ(local->tile->target.left, 5);
  EXPECT_EQ(local->tile->target.bottom, 720 - 5);
}

TEST_F(ConferenceTilesStrokes, RubberBandBecomesCameraCommands) {
  JexConferenceTilesStream* a = Remote("A");
  Remote("B");
  JexCameraControlCapabilities caps;
  ASSERT_TRUE(JexCameraControlCapabilitiesConstructDefault(&caps, JexAllocatorGetDefault()));
  caps.panTiltHasNudge = true;
  caps.zoomHasNudge = true;
  a->vtable->setCameraControlCapabilities(a, &caps);
  tiles_.vtable.expandStream(&tiles_, a);
  Layout();
  ASSERT_EQ(tiles_.floatingTile, a->tile);
  struct Case {
    const char* name;
    bool zoom;
    double u0, v0, u1, v1;
    std::vector<Command> expected;
  } cases[] = {
      // A click moves the pressed point to the centre.
      {"click", true, 0.25, 0.25, 0.25, 0.25, {{JEX_CAMERACOMMANDTYPE_Move, 0.25, 0.25}}},
      // A band from (0.5, 0.5) to (0.75, 0.75): centre it, magnify 4x.
      {"band", true, 0.5, 0.5, 0.75, 0.75,
       {{JEX_CAMERACOMMANDTYPE_Move, -0.125, -0.125}, {JEX_CAMERACOMMANDTYPE_Magnify, 4.0, 0}}},
      // Without absolute zoom no band is drawn: only the pressed point moves.
      {"no zoom", false, 0.5, 0.25, 0.9, 0.9, {{JEX_CAMERACOMMANDTYPE_Move, 0.0, 0.25}}},
  };
  for (const Case& c : cases) {
    caps.zoomHasNudge = c.zoom;
    a->vtable->setCameraControlCapabilities(a, &caps);
    commands_.clear();
    int32_t x0, y0, x1, y1;
    Point(a->tile, c.u0, c.v0, &x0, &y0);
    Point(a->tile, c.u1, c.v1, &x1, &y1);
    Mouse(0, x0, y0);
    EXPECT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_RUBBERBAND) << c.name;
    Mouse(2, x1, y1);
    EXPECT_EQ(view_->rubberBandShown, c.zoom && (x1 != x0 || y1 != y0)) << c.name;
    Mouse(1, x1, y1);
    EXPECT_FALSE(view_->rubberBandShown);
    EXPECT_EQ(a->activeStroke, nullptr);
    ASSERT_EQ(commands_.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < commands_.size(); i++) {
      EXPECT_EQ(commands_[i].type, c.expected[i].type) << c.name;
      EXPECT_NEAR(commands_[i].a, c.expected[i].a, 0.01) << c.name;
      EXPECT_NEAR(commands_[i].b, c.expected[i].b, 0.01) << c.name;
    }
  }
  JexCameraControlCapabilitiesDestruct(&caps);
}

namespace conferencetilesstrokes_test {

// ---------------------------------------------------------------- buttons

constexpr double kNone = 1e9;  // no second value

struct ButtonStroke {
  const char* name;
  bool continuous;     // the camera moves continuously (steps 8 pan, 6 tilt, 4 zoom)
  bool cross;          // expanded camera control: arrows and zoom buttons
  uint32_t slot;       // the button pressed
  double fx, fy;       // where in it (0..1, y from its top)
  double moveFx, moveFy;  // a move inside it before the release, or kNone
  std::vector<Command> commands;  // sent, in order, over the press, move and release
  int32_t pressedIcon;  // the button's icon while pressed (-1: not checked)
};

class TileButtonStrokes : public ConferenceTilesStrokes,
                          public testing::WithParamInterface<ButtonStroke> {
 protected:
  // A remote camera that can be steered, expanded, its buttons placed.
  JexConferenceTile* Steerable(bool continuous, bool cross) {
    JexConferenceTilesEnableExpandedCameraControl(&tiles_, cross);
    JexConferenceTilesStream* s = Remote("Far end");
    JexCameraControlCapabilities caps;
    EXPECT_TRUE(JexCameraControlCapabilitiesConstructDefault(&caps, JexAllocatorGetDefault()));
    caps.hasPhotoCapture = true;
    if (continuous) {
      caps.panTiltHasContinuousMove = caps.zoomHasContinuousMove = true;
      caps.panRelativeMax = 8, caps.tiltRelativeMax = 6, caps.zoomRelativeMax = 4;
    } else {
      caps.hasLegacyControl = true;  // nudges only
      caps.zoomHasNudge = false;
    }
    s->vtable->setCameraControlCapabilities(s, &caps);
    JexCameraControlCapabilitiesDestruct(&caps);
    s->vtable->setControlsAllowed(s, true);
    tiles_.vtable.expandStream(&tiles_, s);
    Settle();
    return s->tile;
  }
  void Settle() {
    for (int i = 0; i < 4; i++) {
      Layout();
      AdvanceMs(1000);
      JexConferenceTilesStep(&tiles_, gNowNs / 1000000);
    }
  }
  // A window point (y down) at (fx, fy) of a button, fy from its top.
  bool ButtonPoint(JexConferenceTile* tile, uint32_t slot, double fx, double fy, int32_t* x,
                   int32_t* y) {
    double r[4];
    if (!JexConferenceTileGetDecoration_(tile, slot, r, nullptr)) return false;
    *x = (int32_t)std::floor(r[0] + (r[2] - r[0]) * fx) - view_->rect.left;
    *y = view_->rect.bottom - (int32_t)std::floor(r[3] - (r[3] - r[1]) * fy);
    return true;
  }
  int32_t Icon(JexConferenceTile* tile, uint32_t slot) {
    double r[4];
    int32_t kind = -99;
    JexConferenceTileGetDecoration_(tile, slot, r, &kind);
    return kind;
  }
};

// Each stroke presses a camera button of the expanded tile (and moves on
// it), then lets go: a momentary button nudges at once and sends an empty
// list on release; a continuous one sends its steps and a stop; the
// joystick follows the pointer; arrows show their pressed forms meanwhile.
TEST_P(TileButtonStrokes, CameraButtonsSendTheirCommands) {
  const ButtonStroke& c = GetParam();
  JexConferenceTile* tile = Steerable(c.continuous, c.cross);
  ASSERT_NE(tile, nullptr);
  ASSERT_TRUE(tile->expanded);
  const int32_t normalIcon = Icon(tile, c.slot);
  int32_t x, y;
  ASSERT_TRUE(ButtonPoint(tile, c.slot, c.fx, c.fy, &x, &y)) << c.name;
  Mouse(0, x, y);
  if (c.pressedIcon >= 0) {
    JexConferenceTilesStep(&tiles_, gNowNs / 1000000);
    EXPECT_EQ(Icon(tile, c.slot), c.pressedIcon) << c.name;
  }
  if (c.moveFx != kNone) {
    ASSERT_TRUE(ButtonPoint(tile, c.slot, c.moveFx, c.moveFy, &x, &y));
    Mouse(2, x, y);
  }
  Mouse(1, x, y);
  JexConferenceTilesStep(&tiles_, gNowNs / 1000000);
  EXPECT_EQ(Icon(tile, c.slot), normalIcon) << c.name;
  ASSERT_EQ(commands_.size(), c.commands.size()) << c.name;
  for (size_t i = 0; i < c.commands.size(); i++) {
    EXPECT_EQ(commands_[i].type, c.commands[i].type) << c.name << " " << i;
    EXPECT_EQ(commands_[i].a, c.commands[i].a) << c.name << " " << i;
    if (c.commands[i].b != kNone) {
      EXPECT_EQ(commands_[i].b, c.commands[i].b) << c.name << " " << i;
    }
  }
  EXPECT_EQ(tile->stream->activeStroke, nullptr);
}

constexpr int32_t kNudge = JEX_CAMERACOMMANDTYPE_Nudge;
constexpr int32_t kPanTilt = JEX_CAMERACOMMANDTYPE_RelativePanTilt;
constexpr int32_t kZoom = JEX_CAMERACOMMANDTYPE_RelativeZoom;
constexpr int32_t kEmpty = -1;

INSTANTIATE_TEST_SUITE_P(
    Strokes, TileButtonStrokes,
    testing::Values(
        // The arrows nudge (pan right +1, tilt up +1) and show pressed forms.
        ButtonStroke{"up nudges", false, true, 75, 0.5, 0.5, kNone, kNone,
                     {{kNudge, 1, 1}, {kEmpty, 0, 0}}, JEX_CONFERENCETILESICON_UP + 6},
        ButtonStroke{"right nudges", false, true, 78, 0.5, 0.5, kNone, kNone,
                     {{kNudge, 0, 1}, {kEmpty, 0, 0}}, JEX_CONFERENCETILESICON_UP + 9},
        // Continuous: the camera's steps, then a stop.
        ButtonStroke{"left moves", true, true, 77, 0.5, 0.5, kNone, kNone,
                     {{kPanTilt, -8, 0}, {kPanTilt, 0, 0}}, JEX_CONFERENCETILESICON_UP + 8},
        ButtonStroke{"zoom out moves", true, true, 80, 0.5, 0.5, kNone, kNone,
                     {{kZoom, -4, kNone}, {kZoom, 0, kNone}}, JEX_CONFERENCETILESICON_UP + 11},
        // The joystick: its upper right sector, then straight right, then stop.
        ButtonStroke{"joystick follows", true, false, 73, 0.9, 0.1, 0.95, 0.5,
                     {{kPanTilt, 8, 6}, {kPanTilt, 8, 0}, {kPanTilt, 0, 0}}, -1},
        // Its centre has no direction: a nudging camera gets an empty list only.
        ButtonStroke{"joystick centre", false, false, 73, 0.5, 0.5, kNone, kNone,
                     {{kEmpty, 0, 0}}, -1},
        // The zoom slider's upper part zooms in by its share of the steps.
        ButtonStroke{"slider zooms", true, false, 74, 0.5, 0.25, kNone, kNone,
                     {{kZoom, 2, kNone}, {kZoom, 0, kNone}}, -1}));

// The pin, strip and collapse buttons act on the press; the photo button
// asks the owner for a photo; a wheel turn over the pin acts as a press.
TEST_F(TileButtonStrokes, PinStripCollapseAndPhotoButtons) {
  tiles_.onPhoto = &ConferenceTilesStrokes::OnPhoto;
  JexConferenceTile* tile = Steerable(true, false);
  ASSERT_NE(tile, nullptr);
  int32_t x, y;
  ASSERT_TRUE(ButtonPoint(tile, 4, 0.5, 0.5, &x, &y));
  Click(x, y);
  EXPECT_TRUE(tile->pinned);
  EXPECT_EQ(tile->priority, 1);
  EXPECT_EQ(tiles_.pendingTapTile, nullptr);  // not a tap on the tile
  Mouse(3, x, y, 1);
  EXPECT_FALSE(tile->pinned);
  EXPECT_EQ(tile->priority, 0);
  ASSERT_TRUE(ButtonPoint(tile, 72, 0.5, 0.5, &x, &y));
  Click(x, y);
  ASSERT_EQ(photos_.size(), 1u);
  EXPECT_EQ(photos_[0], tile->stream);
  ASSERT_TRUE(ButtonPoint(tile, 5, 0.5, 0.5, &x, &y));
  Click(x, y);
  EXPECT_EQ(tile->priority, 2);
  EXPECT_TRUE(commands_.empty());
  ASSERT_TRUE(ButtonPoint(tile, 71, 0.5, 0.5, &x, &y));
  Click(x, y);
  EXPECT_FALSE(tile->expanded);
  EXPECT_EQ(tiles_.expandedTile, nullptr);
}

// A momentary press that leaves its button before the release sends
// nothing more and lets the button go.
TEST_F(TileButtonStrokes, LeavingAMomentaryButtonLetsItGo) {
  JexConferenceTile* tile = Steerable(false, true);
  ASSERT_NE(tile, nullptr);
  int32_t x, y;
  ASSERT_TRUE(ButtonPoint(tile, 76, 0.5, 0.5, &x, &y));
  Mouse(0, x, y);
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0].type, kNudge);
  EXPECT_EQ(commands_[0].a, 1);   // tilt
  EXPECT_EQ(commands_[0].b, -1);  // down
  int32_t cx, cy;
  Point(tile, 0.5, 0.6, &cx, &cy);
  Mouse(2, cx, cy);
  Mouse(1, cx, cy);
  EXPECT_EQ(commands_.size(), 1u);
  JexConferenceTilesStep(&tiles_, gNowNs / 1000000);
  EXPECT_EQ(Icon(tile, 76), JEX_CONFERENCETILESICON_UP + 1);
}

}  // namespace conferencetilesstrokes_test

namespace {

// The toolbar items: a press shows the item pressed and keeps the panels
// up; the release clicks it and the press lasts 300 ms more; a pointer
// that leaves the item takes the press back without a click.
class ToolbarItemStrokes : public ConferenceTilesStrokes {
 protected:
  void SetUp() override {
    ConferenceTilesStrokes::SetUp();
    JexConferenceTilesSetToolbarPanelEnabled(&tiles_, true);
  }
  void Step(int64_t ms) {
    AdvanceMs(ms);
    JexConferenceTilesStep(&tiles_, gNowNs / 1000000);
  }
  // Shows the panels and lets them slide in.
  void SettlePanels() {
    for (int i = 0; i < 8; i++) Step(100);
  }
  // The window point at the item's centre.
  void Centre(const JexConferenceTilesIndicator* item, int32_t* x, int32_t* y) {
    const JexVideoScreen& s = item->screen;
    *x = (int32_t)((s.x0 + s.x1) / 2) - view_->rect.left;
    *y = view_->rect.bottom - (int32_t)((s.y0 + s.y1) / 2);
  }
  static void Count(void* context) { ++*static_cast<int*>(context); }
  int64_t NowMs() const { return gNowNs / 1000000; }
};

}  // namespace

TEST_F(ToolbarItemStrokes, APressClicksOnReleaseAndStaysPressedAWhile) {
  int clicks = 0;
  auto* item = static_cast<JexConferenceTilesIndicator*>(
      tiles_.vtable.addIndicator(&tiles_, Count, &clicks));
  ASSERT_NE(item, nullptr);
  item->vtable->setVisible(item, true);
  SettlePanels();
  int32_t x, y;
  Centre(item, &x, &y);
  Mouse(0, x, y);
  EXPECT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_ITEM);
  EXPECT_EQ(item->pressCount, 1u);
  EXPECT_EQ(item->screen.backgroundAlpha, 255);
  EXPECT_EQ(tiles_.panelsHideAt, NowMs() + 5000);
  // Held past the hide time: the panels stay while the item is pressed.
  Step(6000);
  EXPECT_TRUE(tiles_.panelsShown);
  EXPECT_EQ(clicks, 0);
  Mouse(2, x + 1, y);  // a move on the item keeps it
  Mouse(1, x + 1, y);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_IDLE);
  EXPECT_EQ(tiles_.panelsHideAt, NowMs() + 5000);
  Step(299);
  EXPECT_EQ(item->pressCount, 1u);
  Step(2);
  EXPECT_EQ(item->pressCount, 0u);
  EXPECT_EQ(item->screen.backgroundAlpha, 0);
  // Pressed and dragged off: no click, no press left.
  Mouse(0, x, y);
  ASSERT_EQ(item->pressCount, 1u);
  Mouse(2, x, y - 200);
  EXPECT_EQ(item->pressCount, 0u);
  EXPECT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_IDLE);
  Mouse(1, x, y - 200);
  EXPECT_EQ(clicks, 1);
  // A finger as well as the mouse.
  Touch(0, 7, x, y);
  Touch(2, 7, x, y);
  EXPECT_EQ(clicks, 2);
  // Released by the owner while pressed: the stroke ends, nothing clicks.
  Step(400);
  Mouse(0, x, y);
  ASSERT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_ITEM);
  item->vtable->release(item);
  EXPECT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_IDLE);
  Mouse(1, x, y);
  EXPECT_EQ(clicks, 2);
}

TEST_F(ToolbarItemStrokes, ItemsAreOnlyHitWhileTheToolbarShows) {
  int clicks = 0;
  auto* item = static_cast<JexConferenceTilesIndicator*>(
      tiles_.vtable.addIndicator(&tiles_, Count, &clicks));
  ASSERT_NE(item, nullptr);
  item->vtable->setVisible(item, true);
  SettlePanels();
  int32_t x, y;
  Centre(item, &x, &y);
  // The toolbar disabled: the point is background.
  JexConferenceTilesSetToolbarPanelEnabled(&tiles_, false);
  Step(1);
  Mouse(0, x, y);
  EXPECT_EQ(tiles_.mouseStroke.state, JEX_CONFERENCETILESSTROKESTATE_BACKGROUND);
  Mouse(1, x, y);
  EXPECT_EQ(clicks, 0);
  item->vtable->release(item);
}

// A strip's toggle item shows while the strip has tiles; a click expands
// the strip (its thumbnails are asked for again, at most once a minute)
// and hides the panels; a second click collapses it.
TEST_F(ToolbarItemStrokes, TheStripToggleExpandsAndCollapsesItsStrip) {
  JexConferenceTilesSetViewCapacity(view_, 1);
  for (const char* name : {"A", "B", "C", "D"}) Remote(name);
  Layout();
  JexConferenceTilesStrip& strip = tiles_.cameraStrip;
  ASSERT_EQ(strip.list.count, 3u);
  ASSERT_NE(strip.toggle, nullptr);
  EXPECT_TRUE(strip.toggle->visible);
  EXPECT_FALSE(tiles_.contentStrip.toggle->visible);
  tiles_.panelsShown = true;
  SettlePanels();
  int32_t x, y;
  Centre(strip.toggle, &x, &y);
  tiles_.relayoutRequested = false;
  Click(x, y);
  EXPECT_TRUE(strip.expanded);
  EXPECT_TRUE(tiles_.relayoutRequested);
  EXPECT_FALSE(tiles_.panelsShown);
  for (uint32_t i = 0; i < strip.list.count; i++) {
    EXPECT_TRUE(static_cast<JexConferenceTile*>(strip.list.items[i])->refreshThumbnail) << i;
  }
  Layout();  // the thumbnails are asked for
  for (uint32_t i = 0; i < strip.list.count; i++) {
    EXPECT_FALSE(static_cast<JexConferenceTile*>(strip.list.items[i])->refreshThumbnail) << i;
  }
  // Shown again and clicked: collapsed, the panels stay; within the minute
  // no thumbnails are asked for.
  tiles_.panelsShown = true;
  SettlePanels();
  Centre(strip.toggle, &x, &y);
  Click(x, y);
  EXPECT_FALSE(strip.expanded);
  EXPECT_TRUE(tiles_.panelsShown);
  for (uint32_t i = 0; i < strip.list.count; i++) {
    EXPECT_FALSE(static_cast<JexConferenceTile*>(strip.list.items[i])->refreshThumbnail) << i;
  }
  // An empty strip hides its toggle.
  for (JexConferenceTilesStream* s : streams_) s->vtable->release(s);
  for (JexConferenceTilesParticipant* p : participants_) p->vtable->release(p);
  streams_.clear();
  participants_.clear();
  Layout();
  EXPECT_FALSE(strip.toggle->visible);
}
