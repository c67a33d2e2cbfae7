// What the tiles draw around and over their pictures: each tile's label
// bar with the participant's name, its audio meters, the avatar with the
// initials and the speaking ring, the status icons and the pin and strip
// buttons; the status panel's background, title, items and call timer.
//
// Everything is placed once per frame by the per-frame step (render
// thread, main lock held) from the tile's drawn rectangle and the sizes of
// its view, and allocates nothing unless a text changed. Filled shapes
// (bars, meters, rings, icons) are items of one paint node per tile, drawn
// as quads and fans in their colours; texts are scene labels in the tiles'
// font; the avatar is a video screen clipped by a circle so that it can
// show the participant's picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexconferencetilesicons.h"
#include "jex/ui/jexconferenceui.h"
#include "jex/ui/jexscenelabel.h"
#include "jex/ui/jexuilocked.h"
#include "jex/utils/jexmediaframe.h"

namespace {

using Locked = JexUiLocked;

constexpr double kPi = 3.14159265358979323846;
// Bounds both a tile's meter array and its meter slots, two paint items per meter, in the paint
// node. An audio index that would become the 33rd meter of a tile is dropped.
constexpr uint32_t kMaxMeters = 32;
// StepTile removes a meter whose last update is this old or older, so a source that falls silent
// without a final report doesn't leave a frozen bar.
constexpr int64_t kMeterIdleMs = 250;
// One sweep of the speaking ring from 0.65 to 1.0 of its full radius. Whether the pulse goes on is
// decided when a sweep ends, so a started sweep runs to its end.
constexpr int64_t kPulsePeriodMs = 1500;
constexpr int64_t kPulseQuietMs = 250;
// Used for discs, rings and the circle that clips the avatars. DrawItem sizes its stack array from
// it, and ring vertices are indexed with 16 bits.
constexpr uint32_t kCircleSides = 36;
// A tile's debug texts: resolution, frame rate, statistics, stream name and
// selection index.
constexpr uint32_t kDebugTexts = 5;

}  // namespace

// Shapes are negative so that they share the kind field with icon indices, which count up from 0;
// DrawItem tests for the shapes before it looks up an icon.
#define PAINT_RECT (-1)
#define PAINT_DISC (-2)
#define PAINT_RING (-3)

// One filled item of a paint node: a rectangle, a disc or ring inside its
// square, or a built-in icon over its rectangle.
struct JexConferenceTilesPaintItem {
  // Scene coordinates with y upwards, so (x0, y0) is the lower left corner. z is applied as a
  // translation when the item is drawn, because the vertices are two-dimensional.
  float x0, y0, x1, y1, z;
  // Read for rings alone. SetItem leaves it as it was, so whoever places a ring sets it
  // separately.
  float inner;  // a ring's inner radius as a fraction of its outer one
  uint8_t rgba[4];
  int32_t kind;  // PAINT_* or an icon index
  bool shown;
};

// Item slots of a tile's paint node.
enum : uint32_t {
  // Slot 0 is the bar, which is not a button; this is what lets pressedSlot use 0 for no button
  // held.
  kBarItem,
  kRingItem,
  kStatusItemA,
  kStatusItemB,
  kPinItem,
  kStripItem,
  // Meter i has its back at kMeterItems + 2 * i and its bar right after it. With 32 meters these
  // are slots 6 to 69, and the buttons begin at 70.
  kMeterItems,  // back and bar of each meter
  // PlaceButtons hides the slots from here to the end in one loop. The pin and strip buttons lie
  // before the meters and are hidden on their own.
  kButtonItems = kMeterItems + 2 * kMaxMeters,
  kBadgeItem = kButtonItems,
  kCollapseItem,
  kPhotoButtonItem,
  kJoystickItem,
  kZoomSliderItem,
  // The order must match the icons that begin at JEX_CONFERENCETILESICON_UP, since the icon is
  // chosen by the same offset as the slot. The pressed forms follow six icons later.
  kArrowItems,  // up, down, left, right, zoom in, zoom out
  kPaintItems = kArrowItems + 6
};

// A scene node that draws a fixed array of items. The step writes the items and the render
// callback reads them, both under the node's lock.
struct JexConferenceTilesPaint {
  // Must stay the first member: PaintDraw gets a pointer to the node and casts it back to the
  // paint.
  JexSceneNode node;
  // Sized for a tile, which needs the most slots; the shared paints use the first one to five.
  JexConferenceTilesPaintItem items[kPaintItems];
  uint32_t count;
};

// Plain data, because adding and removing meters shifts the array with memmove.
struct JexConferenceTilesMeter {
  uint32_t audioIndex;
  // Starts at -96 and moves a fifth of the way to the reported level with each report, so a bar
  // glides instead of jumping.
  float level;  // dB, -96..0, smoothed
  bool speaking;
  int64_t updatedAt;  // ms
};

using PaintItem = JexConferenceTilesPaintItem;
using Paint = JexConferenceTilesPaint;
using Meter = JexConferenceTilesMeter;

// The decorations of one tile, owned through tile->decor. The block is zeroed before its parts are
// built, so flags and counts start at 0. Attach builds it, Detach takes it out of the scene and
// Free destroys it.
struct JexConferenceTileDecor {
  JexSceneGroup group;
  Paint paint;
  JexSceneLabel name;
  JexSceneLabel initials;
  JexVideoScreen avatar;
  // True once the avatar screen has accepted a picture; the initials are hidden from then on.
  bool hasAvatarPicture;
  // The camera's photo: a white frame and the picture, turned together.
  JexSceneGroup photoGroup;
  // The photo group's node points at this transform, so the pointer is cleared before the
  // transform is destroyed.
  JexSceneRotateTransform photoTurn;
  JexVideoScreen photoFrame;
  JexVideoScreen photo;
  // Also true between a photo request and its arrival. The photo screen is then cleared, and its
  // white background shows as a blank print.
  bool hasPhoto;
  // The text the label was last laid out with. ShowText compares against it, so an unchanged name
  // costs one string comparison per frame.
  JexString nameShown;
  JexString initialsShown;
  // The debug texts from the tile's top edge: resolution, frame rate, the
  // statistics text, the stream's name and the selection index.
  JexSceneLabel rates[kDebugTexts];
  JexString ratesShown[kDebugTexts];
  // Number of debug labels constructed so far; the teardown counts it down and so destroys just
  // those that exist.
  uint32_t ratesBuilt;
  // At most one entry per audio index. The order fixes the places from left to right, so a meter
  // changes place just when one before it comes or goes.
  Meter meters[kMaxMeters];  // sorted by audio index
  uint32_t meterCount;
  bool pulsing;
  // lastSpoke is renewed by each speaking report that qualifies for the pulse; pulseStart stays
  // put while the pulse runs, which keeps the ring's phase steady.
  int64_t pulseStart, lastSpoke;  // ms
  int64_t pulsePeriod;            // the period the ring is in
  // With the custom camera-badge layout: the badge's rectangle this frame
  // (its side 0 without one).
  double badgeRect[4];
  // The camera button held down (its paint slot; 0 none): an arrow or zoom
  // button shows its pressed form.
  uint32_t pressedSlot;
  // The statistics text is written again once a second while shown.
  bool statisticsWritten;
  int64_t statisticsAt;  // ms
};

// Decoration state that exists once per tiles object. The tiles' avatars and the recording
// indicator point at shapes stored here, so those users must let go before this is freed.
struct JexConferenceTilesDecorShared {
  // A circle in the unit square, which clips the avatar screen of every tile; it has to outlive
  // their decorations.
  JexScenePolygon circle;
  // The recording icon as a shape, lent to the recording indicator's screen until the shared
  // decoration is destroyed.
  JexSceneMesh recordingMesh;
  Paint panelPaint;  // item 0: the status panel's background
  JexSceneLabel title;
  JexSceneLabel timer;
  // Item 0: the toolbar panel's background; 1 and 2 the camera and content
  // strips' toggle icons, 3 and 4 their count badges.
  Paint toolbarPaint;
  // The strips' tile counts on their badges.
  JexSceneLabel badgeTexts[2];
  JexString badgeShown[2];
  uint32_t badgesBuilt;
  // Both panels slide between their shown (0) and hidden (1) places.
  JexConferenceTilesAnimation panelMotion;
  // Arrays of one, as the animation works on arrays of values. StepPanel writes the target, and
  // the value is the hiddenness that places both panels.
  double panelTarget[1], panelValue[1];
  bool panelHideRequested;
  JexString titleShown;
  // Stands in for a remembered text: the timer is laid out again when this number changes.
  int64_t timerSecond;  // shown; -1 none
  // The announce effect over every view (each view's root holds the group):
  // item 0 the flash overlay, item 1 the announce picture; the name.
  JexSceneGroup overlays;
  // The strips' arrows: items 0 and 1 the camera strip's left and right,
  // 2 and 3 the content strip's.
  Paint arrowPaint;
  Paint announcePaint;
  JexSceneLabel announceName;
  JexString announceNameShown;
  // Not owned, and the view may be gone by the next frame. StepAnnounce looks it up among the
  // current views before it reads from it.
  const JexConferenceTilesView* announceView;
  int64_t announceStart;  // ms; -1 none
  // The default tile frame at each view's lower right, by the view's slot.
  JexVideoScreen corners[JEX_CONFERENCETILES_MAX_VIEWS];
  uint32_t cornersBuilt;
  // Set when the corner picture changes and consumed by the next StepCorners, which hands the
  // picture to the screens.
  bool cornerChanged;
  // Their lower left corners (x, y by view slot) move over a second when a
  // view changes; a corner shown anew jumps to its place.
  JexConferenceTilesAnimation cornerMotion;
  // Two entries per view slot, x at 2 * v and y at 2 * v + 1, all driven by one animation.
  double cornerTarget[2 * JEX_CONFERENCETILES_MAX_VIEWS];
  double cornerValue[2 * JEX_CONFERENCETILES_MAX_VIEWS];
  // Whether the slot had a corner in the last step. It tells a corner that moves, and slides, from
  // one that appears, and jumps.
  bool cornerPlaced[JEX_CONFERENCETILES_MAX_VIEWS];
  // Each view's frame rate at its lower left (debug statistics), by view
  // slot: the frames stepped in the last whole second.
  JexSceneLabel viewRates[JEX_CONFERENCETILES_MAX_VIEWS];
  JexString viewRatesShown[JEX_CONFERENCETILES_MAX_VIEWS];
  uint32_t viewRatesBuilt;
  int64_t rateSecondStart;  // ms; -1 before the first step
  // rateFrames counts steps in the running second; frameRate keeps the result of the last finished
  // one, which is what the labels show.
  uint32_t rateFrames, frameRate;
};

namespace {

// ---------------------------------------------------------------- paint node

void FillQuad(const JexSceneRendererOps* c, JexSceneRenderer* r, float x0, float y0, float x1,
              float y1) {
  // The corners run counterclockwise from the lower left, so a fan of four vertices fills the
  // rectangle.
  const float q[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  c->setVertices(r, q, 4);
  c->drawFan(r, 0, 4);
}

// Draws one item at z 0 of the current matrix; PaintDraw has already moved the matrix to the
// item's depth. Shapes are computed from the rectangle, and icons are scaled from their table of
// rectangles.
void DrawItem(const JexSceneRendererOps* c, JexSceneRenderer* r, const PaintItem& item) {
  const float w = item.x1 - item.x0, h = item.y1 - item.y0;
  // An item without area draws nothing, which also keeps the radii and scales below above zero.
  if (w <= 0 || h <= 0) return;
  c->setColor(r, item.rgba[0] / 255.0f, item.rgba[1] / 255.0f, item.rgba[2] / 255.0f,
              item.rgba[3] / 255.0f);
  if (item.kind == PAINT_RECT) {
    FillQuad(c, r, item.x0, item.y0, item.x1, item.y1);
    return;
  }
  if (item.kind == PAINT_DISC || item.kind == PAINT_RING) {
    const float cx = (item.x0 + item.x1) / 2, cy = (item.y0 + item.y1) / 2;
    // The smaller side decides, so a circle stays round in a rectangle that isn't square. With
    // sides 100 and 60 the outer radius is 30, and an inner fraction of 0.5 gives 15.
    const float ro = std::min(w, h) / 2, ri = ro * item.inner;
    // Room for 37 pairs of ring points at two floats a point, 148 floats. A disc needs the first
    // 72.
    float xy[4 * kCircleSides + 4];
    if (item.kind == PAINT_DISC) {
      // 36 points, 10 degrees apart. The fan closes by itself, so the first point isn't repeated.
      for (uint32_t i = 0; i < kCircleSides; i++) {
        const double a = 2 * kPi * i / kCircleSides;
        xy[2 * i] = cx + ro * (float)std::cos(a);
        xy[2 * i + 1] = cy + ro * (float)std::sin(a);
      }
      c->setVertices(r, xy, kCircleSides);
      c->drawFan(r, 0, kCircleSides);
      return;
    }
    // The ring as one quad per side (72 vertices, outer and inner in turn).
    for (uint32_t i = 0; i <= kCircleSides; i++) {
      // The last pair, at i = 36, lies on the first again. That way the last side takes its
      // vertices like the others and needs no wrap-around.
      const double a = 2 * kPi * i / kCircleSides;
      const float ca = (float)std::cos(a), sa = (float)std::sin(a);
      // Vertex 2 * i is on the outer circle and 2 * i + 1 on the inner one; the quad indices below
      // count on this.
      xy[4 * i] = cx + ro * ca;
      xy[4 * i + 1] = cy + ro * sa;
      xy[4 * i + 2] = cx + ri * ca;
      xy[4 * i + 3] = cy + ri * sa;
    }
    // 37 pairs make 74 vertices, uploaded once and then shared by the 36 quads.
    c->setVertices(r, xy, 2 * kCircleSides + 2);
    for (uint32_t i = 0; i < kCircleSides; i++) {
      // Goes round the side's edge: outer, next outer, next inner, inner. Side 0 uses vertices 0,
      // 2, 3 and 1; another order would cross the quad over itself.
      const uint16_t quad[4] = {(uint16_t)(2 * i), (uint16_t)(2 * i + 2), (uint16_t)(2 * i + 3),
                                (uint16_t)(2 * i + 1)};
      c->drawIndexed(r, false, quad, 4);
    }
    return;
  }
  // What is left is an icon index. One without an icon draws nothing.
  const JexConferenceTilesIconInfo* icon = JexConferenceTilesIconGet((uint32_t)item.kind);
  if (!icon) return;
  // Icon units to scene units, separately for each axis, so an icon stretches to fill its
  // rectangle.
  const float sx = w / icon->width, sy = h / icon->height;
  for (uint32_t i = 0; i < icon->rectCount; i++) {
    const JexConferenceTilesIconRect& q = kJexConferenceTilesIconRects[icon->firstRect + i];
    // Icon rows count down from the top while scene y counts up, hence the subtraction from y1. At
    // a scale of 2, rows 0 to 4 cover the top 8 units of the item.
    FillQuad(c, r, item.x0 + q.x0 * sx, item.y1 - q.y1 * sy, item.x0 + q.x1 * sx,
             item.y1 - q.y0 * sy);
  }
}

// The node's draw callback. It holds the node's lock for the whole pass, so a step can't change
// items halfway through a picture.
void PaintDraw(JexSceneNode* node, JexScene* scene) {
  JexSceneRenderer* r = scene->renderer;
  if (!r) return;
  Paint* paint = reinterpret_cast<Paint*>(node);
  Locked locked(&node->lock);
  const JexSceneRendererOps* c = r->rendererClass;
  // The label bar, meter backs, ring, flash and panel backgrounds are translucent. Blending is
  // switched off again at the end so that later nodes don't inherit it.
  c->setBlending(r, true);
  // Items are drawn in slot order, and count limits the walk to the slots this paint uses.
  for (uint32_t i = 0; i < paint->count; i++) {
    const PaintItem& item = paint->items[i];
    if (!item.shown) continue;
    // The push and pop keep one item's depth from adding to the next one's.
    c->pushMatrix(r);
    JexMatrix4 at;
    JexMatrix4SetTranslation(&at, 0, 0, item.z);
    c->multiplyMatrix(r, at.m);
    DrawItem(c, r, item);
    c->popMatrix(r);
  }
  c->setBlending(r, false);
}

// Decorations are never hit: strokes find tiles by their pictures.
const JexSceneNodeClass kPaintClass = {
    .draw = PaintDraw,
};

// Builds a paint with its first count slots in use; count must not exceed kPaintItems. Zeroing
// first leaves every item hidden until a step places it.
bool PaintConstruct(Paint* paint, uint32_t count) {
  memset((void*)paint, 0, sizeof(*paint));
  if (!JexSceneNodeConstruct(&paint->node, &kPaintClass)) return false;
  paint->node.pickable.store(false);
  paint->count = count;
  return true;
}

// Fills an item and decides whether it shows: a rectangle with no width or no height is hidden, so
// callers may pass empty ones. The callers hold the paint's lock. A ring's inner radius is left
// untouched.
void SetItem(PaintItem* item, int32_t kind, double x0, double y0, double x1, double y1, double z,
             const uint8_t rgb[3], uint8_t alpha) {
  item->kind = kind;
  item->x0 = (float)x0;
  item->y0 = (float)y0;
  item->x1 = (float)x1;
  item->y1 = (float)y1;
  item->z = (float)z;
  memcpy(item->rgba, rgb, 3);
  item->rgba[3] = alpha;
  // Callers with a further condition narrow this afterwards instead of setting it anew, so an
  // empty item stays hidden.
  item->shown = x1 > x0 && y1 > y0;
}

// ---------------------------------------------------------------- texts

const uint8_t kTextWhite[3] = {255, 255, 255};

// Shows text in the label (white unless given, the tiles' font) when it
// changed; the label keeps its old text when the copy cannot be made.
void ShowText(JexConferenceTiles* tiles, JexSceneLabel* label, JexString* shown,
              const char* text, const uint8_t* rgb = kTextWhite) {
  // Only the text is compared, not the colour, so a label keeps its first colour until its text
  // changes. A new label's record is empty, and an empty text therefore does nothing.
  if (JexStringCompareCStr(shown, text) == 0) return;
  JexSceneTextRun run;
  if (!JexSceneTextRunConstruct(&run, text, &tiles->labelFont, rgb, tiles->allocator)) return;
  // The record follows the label: if the label refuses the run, the old text stays recorded and
  // the next call tries again.
  if (JexSceneLabelSetRuns(label, &run, 1)) JexStringAssignCStr(shown, text);
  JexSceneTextRunDestruct(&run);
}

// Labels start out hidden and are shown by the step that places them, so none appears at an unset
// position. They also can't be picked, like the paints.
bool LabelConstruct(JexSceneLabel* label, int32_t alignment, JexAllocator* allocator) {
  if (!JexSceneLabelConstruct(label, allocator)) return false;
  label->node.pickable.store(false);
  label->node.visible.store(false);
  JexSceneLabelSetAlignment(label, alignment);
  return true;
}

// ---------------------------------------------------------------- tiles

const char* NameOf(const JexConferenceTile* tile) {
  // The stream's own name wins if it is set and not empty; otherwise the participant's name is
  // used. The result points into that string, so it is for use at once, not for keeping.
  const JexConferenceTilesStream* stream = tile->stream;
  if (stream && stream->hasName && JexStringGetLength(&stream->name)) {
    return JexStringGetCStr(&stream->name);
  }
  return JexStringGetCStr(&tile->participant->name);
}

// A remote camera tile without video shows the avatar.
bool ShowsAvatar(const JexConferenceTile* tile) {
  // Any one sign is enough: a placeholder tile, no stream, or a stream whose picture has no width
  // yet. Local cameras and other kinds of tile show no avatar.
  return tile->kind == JEX_CONFERENCETILES_CAMERA && tile->isRemote &&
         (tile->placeholder || !tile->stream || tile->frameWidth == 0);
}

const JexConferenceTilesView* ViewOf(const JexConferenceTiles* tiles,
                                     const JexConferenceTile* tile) {
  // A tile without a view of its own is measured by the primary view. That may be null too, so
  // callers must cope with a null result.
  return tile->view ? tile->view : tiles->primary;
}

// The tile that shows the participant's meters: its last tile.
JexConferenceTile* MeterTile(JexConferenceTilesParticipant* participant) {
  // Walks the streams from last to first; the test before the decrement lets the unsigned index
  // stop at 0. Streams whose tile has no decoration are passed over.
  for (uint32_t i = participant->streams.count; i-- > 0;) {
    auto* stream = static_cast<JexConferenceTilesStream*>(participant->streams.items[i]);
    if (stream->tile && stream->tile->decor) return stream->tile;
  }
  // No stream has a decorated tile, so the main tile takes the meters if it can. Null means that
  // the levels have nowhere to go.
  return participant->mainTile && participant->mainTile->decor ? participant->mainTile : nullptr;
}

// f = ((level + 96) / 96)^3 of the meter's rectangle, along its longer side.
double MeterFraction(float level) {
  // The cube keeps quiet sound small on the meter: -96 dB gives 0, -48 dB gives 0.5 cubed, or
  // 0.125, and 0 dB gives 1.
  const double f = std::pow((level + 96.0) / 96.0, 3.0);
  return f <= 0 ? 0 : f >= 1 ? 1 : f;
}

void PlaceMeters(JexConferenceTileDecor* d, const JexConferenceTileTextPlaces& p, double z,
                 bool shown) {
  static const uint8_t kGreen[3] = {0, 255, 0}, kYellow[3] = {255, 255, 0};
  const uint32_t n = d->meterCount;
  const double width = p.meterX1 - p.meterX0;
  // Meters are 10 units wide with 1 unit between them, so n meters span 11 * n - 1 units. Two
  // meters in a width of 210 give a unit of 10 and lie at 0 to 100 and 110 to 210.
  const double u = n ? width / (11.0 * n - 1) : 0;
  // Goes through all slots, not just those in use, so the items of a meter that has gone are
  // hidden.
  for (uint32_t i = 0; i < kMaxMeters; i++) {
    PaintItem* back = &d->paint.items[kMeterItems + 2 * i];
    PaintItem* bar = back + 1;
    // The unit is 0 when the label area has no width left; the meters then vanish instead of
    // collapsing into lines.
    if (!shown || i >= n || u <= 0) {
      back->shown = bar->shown = false;
      continue;
    }
    const Meter& m = d->meters[i];
    const double x0 = p.meterX0 + 11.0 * u * i, x1 = x0 + 10.0 * u;
    SetItem(back, PAINT_RECT, x0, p.meterY0, x1, p.meterY1, z, kGreen, 96);
    const double f = MeterFraction(m.level);
    const double h = p.meterY1 - p.meterY0;
    // Green while the source counts as speaking, yellow for sound that doesn't.
    const uint8_t* color = m.speaking ? kGreen : kYellow;
    const double barZ = z + 1e-4;  // above the back, which the depth test would keep
    // The bar grows along the meter's longer side: rightwards in a wide meter, upwards in a narrow
    // one, as happens when many meters share a small tile. At fraction 0 the bar is empty and
    // SetItem hides it.
    if (10.0 * u >= h) {
      SetItem(bar, PAINT_RECT, x0, p.meterY0, x0 + f * (x1 - x0), p.meterY1, barZ, color, 255);
    } else {
      SetItem(bar, PAINT_RECT, x0, p.meterY0, x1, p.meterY0 + f * h, barZ, color, 255);
    }
  }
}

// Whether the stream's camera takes any command.
bool Controllable(const JexConferenceTilesStream* stream) {
  // Without permission to control, the camera's capabilities don't matter. A true result also
  // proves that the stream isn't null, and PlanButtons relies on that.
  if (!stream || !stream->controlsAllowed) return false;
  const JexCameraControlCapabilities& c = stream->capabilities;
  return c.panTiltHasNudge || c.panTiltHasContinuousMove || c.zoomHasNudge ||
         c.zoomHasContinuousMove || c.hasLegacyControl || c.hasPresetSupport;
}

// Which buttons a tile shows and the scale m that fits them; false when
// none shows.
struct JexConferenceTilesButtonPlan {
  // cross chooses arrows instead of joystick and slider, and byChoice chooses the strip button's
  // icon; the others say which items show.
  bool pin, strip, collapse, photo, panTilt, zoom, cross, badge, byChoice;
  // At most 1: buttons shrink to fit a small tile but don't grow on a large one.
  double m;
};

// Decides without changing the tile, so PlaceCustomBadge and PlaceButtons reach the same plan in
// the same step. The plan is written only when the result is true.
bool PlanButtons(const JexConferenceTiles* tiles, const JexConferenceTile* tile,
                 const JexConferenceTilesSizes& sizes, JexConferenceTilesButtonPlan* plan) {
  const double* r = tile->drawn;
  const double w = r[2] - r[0], h = r[3] - r[1];
  if (w <= 0 || h <= 0) return false;
  const JexConferenceTilesStream* stream = tile->stream;
  const bool controls = stream && stream->controlsAllowed;
  const bool controllable = Controllable(stream);
  const bool expanded = tile->expanded;
  const bool byChoice = tile->priority == 2;  // kept in the strip
  // A pinned tile keeps its pin button while collapsed, so it can be unpinned there. An unpinned
  // one offers it when expanded.
  const bool pin = controls && (tile->pinned || expanded);
  const bool strip = controls && (byChoice || expanded);
  const bool collapse = expanded && controllable;
  const bool photo = expanded && controllable && stream->capabilities.hasPhotoCapture;
  // May be null, but the tests below read it only after controllable, which requires a stream.
  const JexCameraControlCapabilities* c = stream ? &stream->capabilities : nullptr;
  // Legacy control counts as pan and tilt here but not as zoom, so a camera with nothing else gets
  // no zoom buttons.
  const bool panTilt = expanded && controllable &&
                       (c->panTiltHasNudge || c->panTiltHasContinuousMove || c->hasLegacyControl);
  const bool zoom = expanded && controllable && (c->zoomHasNudge || c->zoomHasContinuousMove);
  const bool cross = tiles->expandedCameraControl;
  const bool badge = controllable && !expanded;
  // The unscaled extents: the top-right row and the top-left group.
  const uint32_t row = (uint32_t)collapse + strip + pin + photo;
  // Buttons plus the gaps between them: three buttons of 40 with gaps of 10 take 140. The test for
  // 0 also keeps row - 1, which is unsigned, from wrapping.
  double rowW = row ? row * sizes.buttonW + (row - 1) * sizes.gap : 0, rowH = row ? sizes.buttonW : 0;
  double leftW = 0, leftH = 0;
  if (badge) {
    leftW = leftH = sizes.textH;
  } else if (cross && (panTilt || zoom)) {
    // Three columns for the arrows and one for zoom. With buttons of 40 and gaps of 10 the cross
    // is 140 wide, 190 with zoom beside it, and 140 high.
    leftW = (panTilt ? 3 * sizes.buttonW + 2 * sizes.gap : 0) +
            (zoom ? sizes.buttonW + (panTilt ? sizes.gap : 0) : 0);
    leftH = 3 * sizes.buttonW + 2 * sizes.gap;
  } else if (panTilt || zoom) {
    // Joystick and zoom slider are one large button each, side by side.
    leftW = (panTilt ? sizes.buttonL : 0) + (zoom ? sizes.buttonL : 0) +
            (panTilt && zoom ? sizes.gap : 0);
    leftH = sizes.buttonL;
  }
  // The row and the left group share the tile's width, so they are added up; of their heights only
  // the larger counts.
  const double totalW = rowW + leftW + (rowW > 0 && leftW > 0 ? sizes.gap : 0);
  const double totalH = std::max(rowH, leftH);
  if (totalW <= 0) return false;
  // Buttons may cover a bit less than half of the tile in each direction. The large arrow cross on
  // an expanded tile may take almost the whole.
  const double share = expanded && cross ? 15.0 / 16 : 15.0 / 32;
  // The tightest limit wins: full size, a button at most a quarter of the tile's height, and the
  // total within the share of width and height. In a tile 320 wide, a total of 300 against a share
  // of 15/32 allows 150 and gives 0.5 for the width.
  const double m = std::min({1.0, h / (4 * sizes.buttonW), w * share / totalW, h * share / totalH});
  *plan = {pin, strip, collapse, photo, panTilt, zoom, cross, badge, byChoice, m};
  return true;
}

// The buttons: along the top right (inset to 31/32 of the tile) the
// collapse button at the corner, then leftwards the strip, pin and photo
// buttons; at the top left the camera badge, or on the expanded tile the
// joystick and zoom slider, or with expanded camera control the four
// arrows as a cross with the zoom buttons beside it. All scale by m so
// that they fit the share of the tile the rules give.
void PlaceButtons(JexConferenceTiles* tiles, JexConferenceTile* tile, JexConferenceTileDecor* d,
                  const JexConferenceTilesSizes& sizes, double z) {
  static const uint8_t kWhite[3] = {255, 255, 255};
  PaintItem* items = d->paint.items;
  // Everything is hidden first, so the early returns below leave no button from an earlier frame,
  // either to be seen or to be hit.
  items[kPinItem].shown = items[kStripItem].shown = false;
  for (uint32_t i = kButtonItems; i < kPaintItems; i++) items[i].shown = false;
  const double* r = tile->drawn;
  const double w = r[2] - r[0], h = r[3] - r[1];
  if (w <= 0 || h <= 0) return;
  JexConferenceTilesButtonPlan plan;
  if (!PlanButtons(tiles, tile, sizes, &plan)) return;
  const bool pin = plan.pin, strip = plan.strip, collapse = plan.collapse, photo = plan.photo;
  const bool panTilt = plan.panTilt, zoom = plan.zoom, cross = plan.cross, badge = plan.badge;
  const bool byChoice = plan.byChoice;
  const double m = plan.m;
  const double side = sizes.buttonW * m, gap = sizes.gap * m;
  // A 64th in from each edge leaves the 31/32 in which the buttons lie.
  const double top = r[3] - h / 64;
  // The right edge of the next button in the row. It moves left by one button and one gap for each
  // one placed, so missing buttons leave no hole.
  double right = r[2] - w / 64;
  // Places an icon by its upper right corner; the size extends to the left and down. Groups that
  // run from the left therefore pass their left edge plus the size.
  auto place = [&](uint32_t slot, int32_t icon, double x1, double y1, double size) {
    // Icons 14 to 19 are the pressed forms of the arrows and zoom buttons.
    const bool pressed = slot == d->pressedSlot && slot >= kArrowItems && slot < kArrowItems + 6;
    SetItem(&items[slot], pressed ? icon + 6 : icon, x1 - size, y1 - size, x1, y1, z, kWhite, 255);
  };
  if (collapse) {
    place(kCollapseItem, JEX_CONFERENCETILESICON_COLLAPSE, right, top, side);
    right -= side + gap;
  }
  if (strip) {
    place(kStripItem, byChoice ? JEX_CONFERENCETILESICON_STRIPPED : JEX_CONFERENCETILESICON_STRIP,
          right, top, side);
    right -= side + gap;
  }
  if (pin) {
    place(kPinItem, tile->pinned ? JEX_CONFERENCETILESICON_PINNED : JEX_CONFERENCETILESICON_PIN,
          right, top, side);
    right -= side + gap;
  }
  // Last in the row, so the position needs no further move.
  if (photo) place(kPhotoButtonItem, JEX_CONFERENCETILESICON_PHOTO, right, top, side);
  double left = r[0] + w / 64;
  // PlaceCustomBadge has filled the rectangle earlier in the same step if the custom layout
  // applies. An empty one means the usual place at the upper left.
  if (badge && d->badgeRect[2] > d->badgeRect[0]) {
    const double* b = d->badgeRect;
    SetItem(&items[kBadgeItem], JEX_CONFERENCETILESICON_CAMERABADGE, b[0], b[1], b[2], b[3], z,
            kWhite, 255);
  } else if (badge) {
    const double b = sizes.textH * m;
    place(kBadgeItem, JEX_CONFERENCETILESICON_CAMERABADGE, left + b, top, b);
  } else if (cross) {
    if (panTilt) {
      // The cross: up and down in the middle column, left and right in the middle row.
      const double cx1 = left + 2 * side + gap;
      // With side 40, gap 10 and left 0, up and down cover 50 to 90, the left arrow 0 to 40 and
      // the right one 100 to 140.
      place(kArrowItems + 0, JEX_CONFERENCETILESICON_UP, cx1, top, side);
      // Two rows below up; the row between them belongs to left and right.
      place(kArrowItems + 1, JEX_CONFERENCETILESICON_UP + 1, cx1, top - 2 * (side + gap), side);
      place(kArrowItems + 2, JEX_CONFERENCETILESICON_UP + 2, left + side, top - side - gap, side);
      place(kArrowItems + 3, JEX_CONFERENCETILESICON_UP + 3, left + 3 * side + 2 * gap,
            top - side - gap, side);
      // Past the three columns and one more gap, to where the zoom column starts. Without pan and
      // tilt, zoom takes the cross's place at the left.
      left += 3 * side + 3 * gap;
    }
    if (zoom) {
      // Zoom in lies level with the up arrow and zoom out with the down arrow, leaving the middle
      // row empty.
      place(kArrowItems + 4, JEX_CONFERENCETILESICON_UP + 4, left + side, top, side);
      place(kArrowItems + 5, JEX_CONFERENCETILESICON_UP + 5, left + side, top - 2 * (side + gap), side);
    }
  } else {
    const double large = sizes.buttonL * m;
    if (panTilt) {
      place(kJoystickItem, JEX_CONFERENCETILESICON_JOYSTICK, left + large, top, large);
      left += large + gap;
    }
    if (zoom) place(kZoomSliderItem, JEX_CONFERENCETILESICON_ZOOMSLIDER, left + large, top, large);
  }
}

// The photo at the tile's lower right: an instant film's frame (14 x 17
// units, the picture inset by one unit and four at the bottom), a bordered
// square or the picture alone; turned by -10 degrees about the frame's
// upper left corner with skew. Only the expanded tile shows it: a collapsed
// tile is too small for it beside its texts and buttons.
void PlacePhoto(JexConferenceTiles* tiles, JexConferenceTile* tile, JexConferenceTileDecor* d) {
  // The photo itself is kept while the tile is collapsed and shows again when the tile is
  // expanded.
  const bool shown = d->hasPhoto && tile->expanded;
  d->photoGroup.node.visible.store(shown);
  if (!shown) return;
  const double* r = tile->drawn;
  const double w = r[2] - r[0], h = r[3] - r[1];
  // The right edge is 5 percent in from the tile's right, and the lower edge 15 percent up.
  const double right = r[0] + 0.95 * w, bottom = r[1] + 0.15 * h;
  double fw, fh, inL, inR, inT, inB;
  const int32_t style = tiles->options.photoStyle;
  if (style == 2) {
    // Picks the unit so that the frame takes at most three tenths of the tile either way. For 1400
    // x 850 the width allows 30 and the height 15; with 15 the frame is 210 x 255.
    const double u = std::min(w * 3 / 140, h * 3 / 170);
    fw = 14 * u, fh = 17 * u;
    // One unit at three sides and four at the bottom leave a square picture of 12 x 12 units.
    inL = inR = inT = u, inB = 4 * u;
  } else {
    fw = fh = 0.3 * std::min(w, h);
    // Style 1 has an even border of a fourteenth of the side; without a border the picture fills
    // the whole square.
    inL = inR = inT = inB = style == 1 ? fw / 14 : 0;
  }
  const double x0 = right - fw, y0 = bottom, x1 = right, y1 = bottom + fh;
  d->photoFrame.node.visible.store(style != 0);
  JexVideoScreenSetBounds(&d->photoFrame, x0, y0, x1, y1, tile->depths[4] / 10);
  JexVideoScreenSetBounds(&d->photo, x0 + inL, y0 + inB, x1 - inR, y1 - inT, tile->depths[5] / 10);
  // y counts upwards, so x0 with y1 is the upper left corner. The pivot is set again each step
  // because the frame moves with the tile.
  JexSceneRotateTransformSetPivot(&d->photoTurn, (float)x0, (float)y1, 0);
  JexSceneRotateTransformSetAngle(&d->photoTurn, tiles->options.photoSkew ? -10.0f : 0.0f);
}

// With the rate texts: the picture's size and the frame rate its buffer
// measures; with the statistics text: the buffer's delay in ms and the
// number of frames it holds, then the participant's audio statistics; with
// the rate texts again: the stream's name (white) and, while the participant
// is ranked in the current selection, its index "#rank". In dark red,
// stacked down from the tile's top edge, from the left inset to the centre,
// the texts shown closing up. A text is laid out again only
// when it changed, the statistics text at most once a second (its delay
// moves with every frame, and a figure that changes faster cannot be read).
void PlaceRates(JexConferenceTiles* tiles, JexConferenceTile* tile, JexConferenceTileDecor* d,
                const JexConferenceTilesSizes& sizes, const JexConferenceTileTextPlaces& p,
                int64_t nowMs) {
  // The size and frame rate mean nothing before a picture has come, so these two texts wait for a
  // width.
  const bool rates = tiles->showRates && tile->frameWidth != 0;
  const bool statistics = tiles->showStatistics && tile->stream != nullptr;
  const JexConferenceTilesStream* stream = tile->stream;
  const JexConferenceTilesParticipant* participant = tile->participant;
  const bool streamName = tiles->showRates && stream && stream->hasName &&
                          JexStringGetLength(&stream->name) != 0;
  // The rank holds only if it was given in the current selection. Generation 0 doesn't count as
  // ranked, even if the tiles' own counter is 0 as well.
  const bool ranked = tiles->showRates && participant->generation != 0 &&
                      participant->generation == tiles->selectionGeneration;
  const bool shown[kDebugTexts] = {rates, rates, statistics, streamName, ranked};
  for (uint32_t i = 0; i < kDebugTexts; i++) d->rates[i].node.visible.store(shown[i]);
  // Forgets the last writing time, so the statistics appear at once when switched on again instead
  // of up to a second later.
  if (!statistics) d->statisticsWritten = false;
  if (!rates && !statistics && !streamName && !ranked) return;
  // Entry 2 is filled only on a refresh, 4 only for a ranked participant, and 3 not at all, since
  // the stream's name is used directly. The loop below must not read them in other cases.
  char text[kDebugTexts][160];
  // Null without statistics; the frame rate and delay then read 0.
  const JexVideoBufferStatistics* status = JexVideoScreenGetBufferStatus(tile->screen);
  snprintf(text[0], sizeof(text[0]), "%u x %u", tile->frameWidth, tile->frameHeight);
  snprintf(text[1], sizeof(text[1]), "%u", status ? (uint32_t)status->fps : 0u);
  const bool refresh = statistics && (!d->statisticsWritten || nowMs - d->statisticsAt >= 1000);
  if (refresh) {
    d->statisticsWritten = true;
    d->statisticsAt = nowMs;
    // The delay is divided by a million to get milliseconds: 42000000 shows as 42.
    const uint32_t delayMs = status ? (uint32_t)(status->totalDelay / 1000000) : 0u;
    const uint32_t frames = JexVideoBufferGetQueuedCount(&tile->screen->buffer);
    snprintf(text[2], sizeof(text[2]), "V: %u ms / %u. A: %s", delayMs, frames,
             JexStringGetCStr(&tile->participant->audioStatistics));
  }
  if (ranked) snprintf(text[4], sizeof(text[4]), "#%u", participant->rank);
  const double* r = tile->drawn;
  const double s = p.scale, x0 = p.nameX0, x1 = (r[0] + r[2]) / 2;
  double top = r[3] - s * sizes.gap;
  for (uint32_t i = 0; i < kDebugTexts; i++) {
    if (!shown[i]) continue;
    static const uint8_t kDebugText[3] = {128, 0, 0};
    if (i == 3) {
      // The stream's own name, white like the names.
      ShowText(tiles, &d->rates[i], &d->ratesShown[i], JexStringGetCStr(&stream->name));
    } else if (i != 2 || refresh) {
      // Entry 2 is passed on just when it was written in this step; at other times the label keeps
      // its old text.
      ShowText(tiles, &d->rates[i], &d->ratesShown[i], text[i], kDebugText);
    }
    // The place is set each step even if the text stays, as the tile may be moving or changing
    // size.
    JexSceneLabelSetBounds(&d->rates[i], x0, top - s * sizes.lineH, x1, top, tile->depths[7] / 10);
    // Moves down past shown texts only, since hidden ones skip the rest of the loop; this is what
    // closes the stack up.
    top -= s * (sizes.lineH + sizes.gap);
  }
}

// The custom camera-badge layout: the badge of a controllable tile that is
// not expanded sits at the lower right, a square of side b (a fixed visual
// angle, at most the label bar's height) or, with audio meters, of the
// buttons' badge size at the text inset, a 32nd of the height up; without
// meters 0.9 b wide, 0.2 b in from the right edge and 0.05 b up. The name
// and the meters leave 1.3 b free at the right.
void PlaceCustomBadge(const JexConferenceTiles* tiles, const JexConferenceTile* tile,
                      JexConferenceTileDecor* d, const JexConferenceTilesSizes& sizes,
                      JexConferenceTileTextPlaces* p) {
  // An empty rectangle tells PlaceButtons that there is no custom badge. Clearing it before the
  // early return drops the one from the last frame.
  memset(d->badgeRect, 0, sizeof(d->badgeRect));
  JexConferenceTilesButtonPlan plan;
  if (!tiles->feccIconCustomLayout || !PlanButtons(tiles, tile, sizes, &plan) || !plan.badge) return;
  const double* r = tile->drawn;
  const double h = r[3] - r[1];
  double b;
  if (tiles->showAudioMeters) {
    // The same scale as the plan's, so this badge is as large as the usual one would be in this
    // tile.
    b = plan.m * sizes.textH;
    d->badgeRect[0] = p->iconRight - b;
    d->badgeRect[1] = r[1] + h / 32;
    d->badgeRect[2] = p->iconRight;
    d->badgeRect[3] = r[1] + h / 32 + b;
  } else {
    const JexConferenceTilesView* view = ViewOf(tiles, tile);
    // Without a view a density of 96 and a scale of 1 are assumed; an unset scale is also taken as
    // 1, which avoids a division by zero.
    const double density = view ? view->pixelDensity : 96;
    const double scale = view && view->scaleFactor > 0 ? view->scaleFactor : 1;
    const double angle = std::tan(0.165 * kPi / 180) * 234.46656 * density / scale;
    // The cap is the height of a label bar that holds the name alone: two gaps and a large line,
    // at the tile's scale.
    b = std::min(angle, p->scale * (2 * sizes.gap + sizes.lineL));
    // For b = 20 and a right edge at 640 the badge spans 618 to 636, and from 1 to 21 above the
    // tile's lower edge.
    d->badgeRect[0] = r[2] - 0.2 * b - 0.9 * b;
    d->badgeRect[1] = r[1] + 0.05 * b;
    d->badgeRect[2] = r[2] - 0.2 * b;
    d->badgeRect[3] = r[1] + 0.05 * b + b;
  }
  // For b = 20 the name loses 26 at the right. It is held at its start, so the width can reach 0
  // but not go negative, and StepTile then hides the name.
  p->nameX1 = std::max(p->nameX0, p->nameX1 - 1.3 * b);
  p->meterX1 = std::max(p->meterX0, p->meterX1 - 1.3 * b);
}

// Brings one tile's decorations up to this frame: sizes, text places, meters, texts, photo, debug
// texts and finally the painted items. It follows the drawn rectangle, so decorations move along
// while the tile is animated.
void StepTile(JexConferenceTiles* tiles, JexConferenceTile* tile, int64_t nowMs) {
  JexConferenceTileDecor* d = tile->decor;
  // An unplaced tile hides its whole group and skips the rest; its pulse and meters are looked at
  // again when it is next placed.
  const bool placed = tile->placement != 0;
  d->group.node.visible.store(placed);
  if (!placed) return;
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(ViewOf(tiles, tile), &sizes);
  JexConferenceTileTextPlaces p;
  JexConferenceTilesComputeTextPlaces(tiles, tile, &sizes, &p);
  // Has to come before the name and the meters are placed, because it takes width away from both.
  PlaceCustomBadge(tiles, tile, d, sizes, &p);
  const double* r = tile->drawn;
  const double w = r[2] - r[0], h = r[3] - r[1];
  const double cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
  // The better of a landscape and an upright fit: at 640 x 360 they give 120 and 180, so 180, and
  // a tile turned to 360 x 640 gets the same.
  const double ring = std::max(std::min(w / 2, h / 3), std::min(w / 3, h / 2));
  const double avatarR = std::min(ring, sizes.avatarMax);
  // The avatar's radius is half of the ring's reach, which leaves the other half for the pulse
  // around it.
  const double t = avatarR * 0.5;
  // Meters not updated for a while go, oldest first.
  for (uint32_t i = 0; i < d->meterCount;) {
    if (nowMs - d->meters[i].updatedAt >= kMeterIdleMs) {
      // Closes the gap without disturbing the order by audio index. i stays where it is, because
      // the next meter has moved into its place.
      memmove(&d->meters[i], &d->meters[i + 1], sizeof(Meter) * (d->meterCount - i - 1));
      d->meterCount--;
    } else {
      i++;
    }
  }
  // Texts.
  const bool avatar = ShowsAvatar(tile);
  ShowText(tiles, &d->name, &d->nameShown, NameOf(tile));
  // With labels off, or with icons and badge taking the whole width, there is no room and the name
  // hides.
  d->name.node.visible.store(tiles->showLabels && p.nameX1 > p.nameX0);
  JexSceneLabelSetBounds(&d->name, p.nameX0, p.nameY0, p.nameX1, p.nameY1, tile->depths[7] / 10);
  const char* initials = JexStringGetCStr(&tile->participant->initials);
  ShowText(tiles, &d->initials, &d->initialsShown, initials);
  // The initials stand in for a missing picture, so they go once the avatar has one, and an empty
  // text isn't shown.
  d->initials.node.visible.store(avatar && !d->hasAvatarPicture && initials[0] != 0);
  // 0.7071 is about half the square root of two, so the label is the largest square inside the
  // avatar's circle and its box doesn't reach over the rim.
  JexSceneLabelSetBounds(&d->initials, cx - 0.7071 * t, cy - 0.7071 * t, cx + 0.7071 * t,
                         cy + 0.7071 * t, tile->depths[3] / 10);
  d->avatar.node.visible.store(avatar);
  JexVideoScreenSetBounds(&d->avatar, cx - t, cy - t, cx + t, cy + t, tile->depths[2] / 10);
  PlacePhoto(tiles, tile, d);
  PlaceRates(tiles, tile, d, sizes, p, nowMs);
  // The pulse: a new period without speech in its last 250 ms ends it.
  Locked locked(&d->paint.node.lock);
  PaintItem* ringItem = &d->paint.items[kRingItem];
  ringItem->shown = false;
  if (d->pulsing) {
    const int64_t e = nowMs - d->pulseStart;
    // With 3100 ms elapsed this is sweep 2, 100 ms in.
    const int64_t period = e / kPulsePeriodMs;
    if (period != d->pulsePeriod) {
      d->pulsePeriod = period;
      // Looked at just when a new sweep begins. With a start at 0 and the check at 1510, speech at
      // 1300 is 210 ms old and buys another sweep, while speech at 1000 ends the pulse.
      if (nowMs - d->lastSpoke > kPulseQuietMs) d->pulsing = false;
    }
    if (d->pulsing && avatar) {
      static const uint8_t kRing[3] = {120, 120, 120};
      // Runs from 0.65 to 1 over the sweep; halfway, at 750 ms, it is 0.825.
      const double phase = (double)(e % kPulsePeriodMs) / kPulsePeriodMs * 0.35 + 0.65;
      const double outer = avatarR * phase;
      // The ring fades as it grows: its alpha falls from 89 to nearly 0, so the jump back to the
      // small radius isn't seen as a cut.
      SetItem(ringItem, PAINT_RING, cx - outer, cy - outer, cx + outer, cy + outer,
              tile->depths[1] / 10, kRing, (uint8_t)((1 - phase) * 255));
      // Keeps the inner edge on the avatar's rim while the outer one grows: the fraction falls
      // from about 0.77 to 0.5. It is set after SetItem, which doesn't touch it.
      ringItem->inner = (float)std::min(1.0, t / outer);
    }
  }
  static const uint8_t kBar[3] = {40, 40, 40}, kWhite[3] = {255, 255, 255};
  // Empty, and so hidden, when neither labels nor meters are on. The tile's depths put the bar at
  // index 6, its contents at 7 and the buttons at 8.
  SetItem(&d->paint.items[kBarItem], PAINT_RECT, p.barX0, p.barY0, p.barX1, p.barY1,
          tile->depths[6] / 10, kBar, 80);
  // Status icons, the second rightmost.
  const bool camera = tile->kind == JEX_CONFERENCETILES_CAMERA;
  // Tiles of other kinds show no status icons, even if the participant has them set.
  const bool flags[2] = {camera && tile->participant->statusIconA,
                         camera && tile->participant->statusIconB};
  double right = p.iconRight;
  // Runs from the second icon to the first while the position moves left. If only the first is
  // set, it takes the rightmost place, as the position moves for shown icons alone.
  for (int k = 1; k >= 0; k--) {
    PaintItem* item = &d->paint.items[kStatusItemA + k];
    item->shown = false;
    if (!flags[k]) continue;
    // The two status icons must stay next to each other in the icon list, as k is added to the
    // first.
    SetItem(item, JEX_CONFERENCETILESICON_STATUSA + k, right - p.iconSide, p.iconBottom, right,
            p.iconBottom + p.iconSide, tile->depths[7] / 10, kWhite, 255);
    right -= p.iconSide + p.iconSpacing;
  }
  PlaceMeters(d, p, tile->depths[7] / 10, tiles->showAudioMeters);
  PlaceButtons(tiles, tile, d, sizes, tile->depths[8] / 10);
}

// ---------------------------------------------------------------- panel

void PanelComputeTarget(void*) {}
// Both animation callbacks are empty: the steps write the targets before stepping the animation
// and read the values after it, so there is nothing to compute or apply in between.
void PanelApply(void*) {}

// The toolbar's items in a centred row a gap above its lower edge.
void StepToolbar(JexConferenceTiles* tiles, const JexConferenceTilesView* view,
                 const JexConferenceTilesSizes& sizes, double hiddenness) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  JexConferenceTilesPanel* panel = &tiles->toolbarPanel;
  // Fully hidden panels are switched off, not just drawn outside the view. Nothing below runs
  // then, so the items keep their last places.
  const bool shown = view && tiles->toolbarPanelEnabled && hiddenness < 1;
  panel->group.node.visible.store(shown);
  if (!shown) return;
  const JexRectangle& v = view->rotatedRect;
  const double width = v.right - v.left;
  // y counts upwards, so rotatedRect.top is the view's lower edge. Hidden means one gap further
  // than the panel's height: with gaps of 10 and buttons of 40 the 60 high panel moves down by 70.
  const double bottom = v.top - hiddenness * (3 * sizes.gap + sizes.buttonW);
  Locked locked(&s->toolbarPaint.node.lock);
  static const uint8_t kBack[3] = {40, 40, 40};
  SetItem(&s->toolbarPaint.items[0], PAINT_RECT, v.left, bottom, v.right,
          bottom + 2 * sizes.gap + sizes.buttonW, 0.97, kBack,
          (uint8_t)tiles->options.toolbarsOpacity);
  uint32_t n = 0;
  for (uint32_t i = 0; i < panel->items.count; i++) {
    n += static_cast<JexConferenceTilesIndicator*>(panel->items.items[i])->visible;
  }
  // Free space is shared by n + 1 gaps, each at most a button wide, but the n - 1 inner gaps get
  // at least a tenth of the width together. For width 1000 and four buttons of 40 this gives 168,
  // cut to 40, above the floor of 33. Fewer than two items have no inner gap, so the division is
  // skipped.
  const double l = std::max(std::min((width - n * sizes.buttonW) / (n + 1), sizes.buttonW),
                            n < 2 ? 0.0 : width * 0.1 / (n - 1));
  // Centres the row: in the same example (1000 - 160 - 120) / 2 puts the first button at 360.
  double x = v.left + (width - n * sizes.buttonW - (n ? (n - 1) * l : 0)) / 2;
  for (uint32_t i = 0; i < panel->items.count; i++) {
    auto* indicator = static_cast<JexConferenceTilesIndicator*>(panel->items.items[i]);
    // Invisible items were not counted in n and take no place here either; the two must agree for
    // the row to be centred.
    if (!indicator->visible) continue;
    JexVideoScreenSetBounds(&indicator->screen, x, bottom + sizes.gap, x + sizes.buttonW,
                            bottom + sizes.gap + sizes.buttonW, 0.98);
    x += sizes.buttonW + l;
  }
  panel->needsArranging = false;
  // The strips' toggle items: the strip's icon as it is (collapsed or
  // expanded), and its tile count in a badge at the item's upper left.
  static const uint8_t kBadge[3] = {200, 0, 0};
  const JexConferenceTilesStrip* strips[2] = {&tiles->cameraStrip, &tiles->contentStrip};
  for (uint32_t i = 0; i < 2; i++) {
    const JexConferenceTilesStrip* strip = strips[i];
    PaintItem* icon = &s->toolbarPaint.items[1 + i];
    PaintItem* badge = &s->toolbarPaint.items[3 + i];
    JexSceneLabel* text = &s->badgeTexts[i];
    const JexConferenceTilesIndicator* toggle = strip->toggle;
    // Hidden first, so a strip whose toggle is missing or invisible shows neither icon nor badge.
    icon->shown = badge->shown = false;
    text->node.visible.store(false);
    if (!toggle || !toggle->visible) continue;
    // These bounds were set by the loop above, so the icon and badge have to be placed after it.
    const JexVideoScreen& item = toggle->screen;
    // The icon for the expanded strip comes right after the one for the collapsed strip, for both
    // kinds.
    const int32_t kind = (i ? JEX_CONFERENCETILESICON_CONTENTSTRIP : JEX_CONFERENCETILESICON_CAMERASTRIP) +
                         (strip->expanded ? 1 : 0);
    SetItem(icon, kind, item.x0, item.y0, item.x1, item.y1, 0.985,
            JexConferenceTilesIconGet((uint32_t)kind)->rgb, 255);
    // The badge's radius. For a button of 64 it is 11, with the centre 18 left of the middle and
    // 50 above the lower edge.
    const double half = 0.171875 * sizes.buttonW;
    const double cx = (item.x0 + item.x1) / 2 - 0.28125 * sizes.buttonW;
    const double cy = item.y0 + 0.78125 * (item.y1 - item.y0);
    SetItem(badge, PAINT_DISC, cx - half, cy - half, cx + half, cy + half, 0.99, kBadge, 255);
    char count[16];
    snprintf(count, sizeof(count), "%u", strip->list.count);
    ShowText(tiles, text, &s->badgeShown[i], count);
    JexSceneLabelSetBounds(text, cx - half, cy - half, cx + half, cy + half, 0.99);
    text->node.visible.store(true);
  }
}

// Moves both panels' slide on, places the toolbar and then lays out the status panel: title at the
// left, items after it, call timer at the right.
void StepPanel(JexConferenceTiles* tiles, int64_t nowMs) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  JexConferenceTilesPanel* panel = &tiles->statusPanel;
  const JexConferenceTilesView* view = tiles->primary;
  // Showing or hiding starts both panels' slide.
  const double target = tiles->panelsShown ? 0 : 1;
  // The slide is requested when the wish changes, not on each frame, which would keep starting it
  // over. It sets out from the present value, so a change halfway turns the panels round.
  if (target != s->panelTarget[0]) {
    s->panelTarget[0] = target;
    JexConferenceTilesAnimationRequest(&s->panelMotion, JexConferenceTilesScaledDuration(500),
                                       false);
  }
  JexConferenceTilesAnimationStep(&s->panelMotion, nowMs);
  // Held within 0 and 1, so a value outside can't push a panel past its end places.
  const double hiddenness = std::min(1.0, std::max(0.0, s->panelValue[0]));
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(view, &sizes);
  // Before the returns below, because the toolbar has its own switch and must be placed even with
  // the status panel off.
  StepToolbar(tiles, view, sizes, hiddenness);
  const bool shown = view && tiles->statusPanelEnabled && hiddenness < 1;
  panel->group.node.visible.store(shown);
  if (!shown) return;
  const JexRectangle& v = view->rotatedRect;
  const double width = v.right - v.left;
  // The mirror image of the toolbar: rotatedRect.bottom is the view's upper edge, and hiding moves
  // the panel up by its height and a gap.
  const double top = v.bottom + hiddenness * (sizes.panelH + sizes.gap);
  const double bottom = top - sizes.panelH;
  {
    static const uint8_t kBack[3] = {40, 40, 40};
    // Guards the background item only; the labels and indicator screens belong to other nodes.
    Locked locked(&s->panelPaint.node.lock);
    SetItem(&s->panelPaint.items[0], PAINT_RECT, v.left, bottom, v.right, top, 0.97, kBack,
            (uint8_t)tiles->options.toolbarsOpacity);
  }
  // Items of size textH with margin e; the title takes three quarters of
  // the free space, the timer the last quarter.
  uint32_t n = 0;
  for (uint32_t i = 0; i < panel->items.count; i++) {
    n += static_cast<JexConferenceTilesIndicator*>(panel->items.items[i])->visible;
  }
  // The layout has n + 3 margins, which together may take at most a tenth of the width.
  const double e = std::min(sizes.gap, width * 0.1 / (n + 3));
  // With width 1000, two items of 20 and margins of 10, 910 remains. The title ends at 692.5, the
  // items start at 702.5 and the timer runs from 762.5 to 990.
  const double F = width - n * sizes.textH - e * (n + 3);
  const double textY0 = bottom + (sizes.panelH - sizes.lineH) / 2, textY1 = textY0 + sizes.lineH;
  double itemX, titleX1, timerX0;
  if (F > 0) {
    titleX1 = e + 0.75 * F;
    itemX = 0.75 * F + 2 * e;
    timerX0 = width - e - 0.25 * F;
  } else {
    // Too narrow for texts: title and timer get no width and are hidden, and the items are
    // centred.
    titleX1 = e;
    // The 1.0 makes the subtraction a floating-point one; with n = 0 an unsigned n - 1 would wrap
    // to a huge number.
    itemX = (width - n * sizes.textH - (n - 1.0) * e) / 2;
    timerX0 = width - e;
  }
  ShowText(tiles, &s->title, &s->titleShown, JexStringGetCStr(&tiles->title));
  s->title.node.visible.store(titleX1 > e);
  JexSceneLabelSetBounds(&s->title, v.left + e, textY0, v.left + titleX1, textY1, 0.98);
  const double itemY0 = bottom + (sizes.panelH - sizes.textH) / 2;
  for (uint32_t i = 0; i < panel->items.count; i++) {
    auto* indicator = static_cast<JexConferenceTilesIndicator*>(panel->items.items[i]);
    if (!indicator->visible) continue;
    JexVideoScreenSetBounds(&indicator->screen, v.left + itemX, itemY0,
                            v.left + itemX + sizes.textH, itemY0 + sizes.textH, 0.98);
    itemX += sizes.textH + e;
  }
  panel->needsArranging = false;
  // The call timer, once a second in a call.
  const bool timer = tiles->showCallTimer && tiles->callState == 2 && width - e > timerX0;
  s->timer.node.visible.store(timer);
  if (!timer) return;
  const int64_t second = (nowMs - tiles->callStartedAt) / 1000;
  // The label is laid out once per second of the call, although the function runs every frame.
  if (second != s->timerSecond) {
    char text[32];
    JexConferenceTilesFormatCallTimer(second, text, sizeof(text));
    // A fresh empty record makes ShowText treat the text as new; timerSecond has already settled
    // that it changed.
    JexString shown;
    JexStringConstructDefault(&shown, tiles->allocator);
    ShowText(tiles, &s->timer, &shown, text);
    JexStringDestruct(&shown);
    s->timerSecond = second;
  }
  JexSceneLabelSetBounds(&s->timer, v.left + timerX0, textY0, v.left + width - e, textY1, 0.98);
}

}  // namespace

// ---------------------------------------------------------------- sizes

void JexConferenceTilesViewSizes(const JexConferenceTilesView* view,
                                 JexConferenceTilesSizes* out) {
  // Default display metrics apply when there is no view, so callers needn't check for null before
  // asking for sizes.
  JexSceneDisplayMetrics m;
  JexSceneDisplayMetricsConstruct(&m);
  if (view) {
    m.scale = view->scaleFactor > 0 ? view->scaleFactor : 1.0f;
    m.dotsPerInch = view->pixelDensity;
    m.viewingDistanceFeet = view->viewingDistance;
  }
  // Sizes are visual angles turned into pixels with the view's density, scale and viewing
  // distance, so that things look equally large on a desk and across a room.
  auto angle = [&](float x) { return (double)JexSceneDisplayMetricsAngleToPixels(&m, x); };
  auto mm = [&](float x) { return (double)JexSceneDisplayMetricsMillimetresToPixels(&m, x); };
  const bool touch = view && view->touchInput;
  out->textH = angle(0.33f);
  // With touch input buttons are sized in millimetres, since a finger doesn't shrink with the
  // viewing distance.
  out->buttonW = touch ? mm(10) : angle(0.7f);
  out->buttonL = touch ? mm(15) : angle(1.0f);
  out->lineH = angle(0.5f);
  out->lineL = angle(0.75f);
  out->meterH = angle(0.2f);
  out->avatarMax = angle(5.0f);
  out->gap = angle(0.2f);
  // Fits the taller of a text line and an item, with a gap above and below.
  out->panelH = std::max(out->lineH, out->textH) + 2 * out->gap;
}

void JexConferenceTilesComputeTextPlaces(const JexConferenceTiles* tiles,
                                         const JexConferenceTile* tile,
                                         const JexConferenceTilesSizes* z,
                                         JexConferenceTileTextPlaces* out) {
  // Stacks the meters and above them the name at the tile's lower edge, all scaled by s, and keeps
  // room for the status icons at the right. A part that is switched off gets zero width or height,
  // which hides it later.
  const double* r = tile->drawn;
  const double w = std::max(0.0, r[2] - r[0]), h = std::max(0.0, r[3] - r[1]);
  const bool labels = tiles->showLabels, meters = tiles->showAudioMeters;
  // The unscaled height of everything switched on, beginning with the gap at the bottom; each part
  // adds its own height and one gap.
  double needed = z->gap;
  if (labels) needed += z->gap + z->lineL;
  if (meters) needed += z->gap + z->meterH;
  if (tiles->showRates) needed += 2 * (z->gap + z->lineH);
  if (tiles->showStatistics) needed += z->gap + z->lineH;
  // At least four large lines are assumed, so that with few texts on, a small tile still shrinks
  // them.
  const double x = h / std::max(needed, 4 * z->lineL);
  // Rises smoothly and reaches full size at x = 2, where (1 - 0.5) * 2 is 1, so there is no jump.
  // At x = 1 it is 0.75.
  const double s = x > 2 ? 1 : (1 - x / 4) * x;
  out->scale = s;
  const bool camera = tile->kind == JEX_CONFERENCETILES_CAMERA;
  const uint32_t v = camera ? (uint32_t)tile->participant->statusIconA +
                                  (uint32_t)tile->participant->statusIconB
                            : 0;
  // The width is divided into 5 * v + 32 parts: 2 for the inset, 4 for an icon and 1 between
  // icons. A width of 420 with two icons has parts of 10, so 20, 40 and 10 before the caps.
  const double inset = std::min(2 * w / (5.0 * v + 32), z->textH / 2);
  out->iconCount = v;
  // An icon must also fit the lower half of the tile less two gaps. That can turn negative in a
  // very low tile, hence the floor of 0.
  out->iconSide = std::max(0.0, std::min({4 * w / (5.0 * v + 32), h / 2 - 2 * s * z->gap, z->textH}));
  out->iconSpacing = std::min(w / (5.0 * v + 32), z->textH / 8);
  out->iconRight = r[2] - inset;
  out->iconBottom = r[1] + s * z->gap;
  // The same gaps and lines as the stack below, so the bar ends one gap above its topmost text. It
  // is 0 with neither meters nor names.
  const double barH = (labels || meters)
                          ? s * (z->gap + (labels ? z->gap + z->lineL : 0) +
                                 (meters ? z->gap + z->meterH : 0))
                          : 0;
  out->barX0 = r[0];
  out->barX1 = barH > 0 ? r[2] : r[0];
  out->barY0 = r[1];
  out->barY1 = r[1] + barH;
  // Texts between the insets, left of the status icons.
  const double textX0 = r[0] + inset;
  // Leaves space for as many icons as are shown, so the texts reach the inset when there are none.
  const double textX1 = r[2] - inset - v * (out->iconSide + out->iconSpacing);
  // Grows upwards from the tile's lower edge; without meters the name moves down into their place.
  double y = r[1] + s * z->gap;
  out->meterX0 = textX0;
  // Kept from falling below the left end, so widths computed from these are not negative.
  out->meterX1 = meters ? std::max(textX0, textX1) : textX0;
  out->meterY0 = y;
  out->meterY1 = meters ? y + s * z->meterH : y;
  if (meters) y += s * (z->meterH + z->gap);
  out->nameX0 = textX0;
  out->nameX1 = labels ? std::max(textX0, textX1) : textX0;
  out->nameY0 = y;
  out->nameY1 = labels ? y + s * z->lineL : y;
}

// ---------------------------------------------------------------- shared

bool JexConferenceTilesDecorSharedConstruct_(JexConferenceTiles* tiles) {
  // Builds the shared parts in a fixed order. On failure it jumps to the label that undoes what is
  // already built, falling through in reverse order. A new part needs a place in this order, a
  // matching label and a line in the destructor.
  JexAllocator* allocator = tiles->allocator;
  auto* s = (JexConferenceTilesDecorShared*)JexAllocatorAllocate(
      allocator, sizeof(JexConferenceTilesDecorShared));
  if (!s) return false;
  // The unwinding loops depend on the built counts being 0 from the start.
  memset((void*)s, 0, sizeof(*s));
  double points[2 * kCircleSides];
  for (uint32_t i = 0; i < kCircleSides; i++) {
    const double a = 2 * kPi * i / kCircleSides;
    points[2 * i] = 0.5 + 0.5 * std::cos(a);
    points[2 * i + 1] = 0.5 + 0.5 * std::sin(a);
  }
  // The strings come before the first step that can fail, because the last label destroys them
  // all.
  JexStringConstructDefault(&s->titleShown, allocator);
  JexStringConstructDefault(&s->announceNameShown, allocator);
  for (JexString& shown : s->badgeShown) JexStringConstructDefault(&shown, allocator);
  for (JexString& shown : s->viewRatesShown) JexStringConstructDefault(&shown, allocator);
  s->rateSecondStart = -1;
  s->timerSecond = -1;
  s->announceStart = -1;
  if (!JexScenePolygonConstruct(&s->circle, points, kCircleSides, allocator)) goto noCircle;
  if (!JexConferenceTilesIconMeshConstruct(&s->recordingMesh, JEX_CONFERENCETILESICON_RECORDING,
                                           allocator)) {
    goto noMesh;
  }
  if (!PaintConstruct(&s->panelPaint, 1)) goto noPaint;
  if (!PaintConstruct(&s->toolbarPaint, 5)) goto noToolbarPaint;
  // Value and target start equal, so the panels begin in their place instead of sliding there on
  // the first frame.
  s->panelTarget[0] = s->panelValue[0] = tiles->panelsShown ? 0 : 1;
  if (!JexConferenceTilesAnimationConstruct(&s->panelMotion, 1, s->panelValue, s->panelTarget,
                                            s->panelValue, PanelComputeTarget, PanelApply, s,
                                            allocator)) {
    goto noMotion;
  }
  if (!JexConferenceTilesAnimationConstruct(&s->cornerMotion, 2 * JEX_CONFERENCETILES_MAX_VIEWS,
                                            s->cornerValue, s->cornerTarget, s->cornerValue,
                                            PanelComputeTarget, PanelApply, s, allocator)) {
    // Undone here because noMotion lies below the line that destroys this animation: the label
    // serves a failure of either.
    JexConferenceTilesAnimationDestruct(&s->panelMotion);
    goto noMotion;
  }
  if (!LabelConstruct(&s->title, JEX_SCENELABEL_ALIGN_LEFT, allocator)) goto noTitle;
  if (!LabelConstruct(&s->timer, JEX_SCENELABEL_ALIGN_RIGHT, allocator)) goto noTimer;
  // On failure noAdd takes out all four nodes, whether they got in or not.
  if (!JexSceneGroupAddNode(&tiles->statusPanel.group, &s->panelPaint.node) ||
      !JexSceneGroupAddNode(&tiles->statusPanel.group, &s->title.node) ||
      !JexSceneGroupAddNode(&tiles->statusPanel.group, &s->timer.node) ||
      !JexSceneGroupAddNode(&tiles->toolbarPanel.group, &s->toolbarPaint.node)) {
    goto noAdd;
  }
  tiles->toolbarPanel.group.node.visible.store(false);
  if (!JexSceneGroupConstruct(&s->overlays, allocator)) goto noAdd;
  if (!PaintConstruct(&s->arrowPaint, 4)) goto noArrowPaint;
  // The paint is built but not in the group, a state no label covers, so it is destroyed here
  // before the jump.
  if (!JexSceneGroupAddNode(&s->overlays, &s->arrowPaint.node)) {
    JexSceneNodeDestruct(&s->arrowPaint.node);
    goto noArrowPaint;
  }
  if (!PaintConstruct(&s->announcePaint, 2)) goto noAnnouncePaint;
  if (!LabelConstruct(&s->announceName, JEX_SCENELABEL_ALIGN_CENTRE, allocator)) goto noAnnounceName;
  if (!JexSceneGroupAddNode(&s->overlays, &s->announcePaint.node) ||
      !JexSceneGroupAddNode(&s->overlays, &s->announceName.node)) {
    goto noOverlays;
  }
  // The count goes up once a corner is both built and added, so the unwinding loop covers complete
  // ones and a half-made one is cleaned up on the spot.
  for (; s->cornersBuilt < JEX_CONFERENCETILES_MAX_VIEWS; s->cornersBuilt++) {
    JexVideoScreen* corner = &s->corners[s->cornersBuilt];
    if (!JexVideoScreenConstruct(corner, allocator)) goto noCorners;
    corner->node.visible.store(false);
    corner->node.pickable.store(false);
    // The picture keeps its own pixel size and has no background, so its transparent parts show
    // what lies behind.
    JexVideoScreenSetScaling(corner, JEX_VIDEOSCREEN_NATURAL);
    JexVideoScreenSetBackgroundAlpha(corner, 0);
    if (!JexSceneGroupAddNode(&s->overlays, &corner->node)) {
      JexVideoScreenDestruct(corner);
      goto noCorners;
    }
  }
  for (; s->viewRatesBuilt < JEX_CONFERENCETILES_MAX_VIEWS; s->viewRatesBuilt++) {
    JexSceneLabel* label = &s->viewRates[s->viewRatesBuilt];
    if (!LabelConstruct(label, JEX_SCENELABEL_ALIGN_LEFT, allocator)) goto noViewRates;
    if (!JexSceneGroupAddNode(&s->overlays, &label->node)) {
      JexSceneLabelDestruct(label);
      goto noViewRates;
    }
  }
  // The badges go into the toolbar's group and not the overlays, so they are hidden and shown with
  // the toolbar.
  for (; s->badgesBuilt < 2; s->badgesBuilt++) {
    JexSceneLabel* label = &s->badgeTexts[s->badgesBuilt];
    if (!LabelConstruct(label, JEX_SCENELABEL_ALIGN_CENTRE, allocator)) goto noBadges;
    if (!JexSceneGroupAddNode(&tiles->toolbarPanel.group, &label->node)) {
      JexSceneLabelDestruct(label);
      goto noBadges;
    }
  }
  tiles->statusPanel.group.node.visible.store(false);
  if (JexConferenceTilesIndicator* recording = tiles->recordingIndicator) {
    const JexConferenceTilesIconInfo* icon = JexConferenceTilesIconGet(JEX_CONFERENCETILESICON_RECORDING);
    // The indicator's screen now points at the shared mesh; the destructor takes the shape away
    // again before the mesh goes.
    JexVideoScreenSetShape(&recording->screen, &s->recordingMesh.shape);
    JexVideoScreenSetBackgroundColor(&recording->screen, icon->rgb);
    JexVideoScreenSetBackgroundAlpha(&recording->screen, 255);
  }
  // Set last: until then the other functions see null and do nothing, so they never meet a
  // half-built block.
  tiles->decorShared = s;
  return true;
// From here on each label undoes one stage and runs on into the next.
noBadges:
  while (s->badgesBuilt > 0) {
    JexSceneLabel* label = &s->badgeTexts[--s->badgesBuilt];
    JexSceneGroupRemoveNode(&tiles->toolbarPanel.group, &label->node);
    JexSceneLabelDestruct(label);
  }
noViewRates:
  while (s->viewRatesBuilt > 0) {
    JexSceneLabel* label = &s->viewRates[--s->viewRatesBuilt];
    JexSceneGroupRemoveNode(&s->overlays, &label->node);
    JexSceneLabelDestruct(label);
  }
noCorners:
  while (s->cornersBuilt > 0) {
    JexVideoScreen* corner = &s->corners[--s->cornersBuilt];
    JexSceneGroupRemoveNode(&s->overlays, &corner->node);
    JexVideoScreenDestruct(corner);
  }
noOverlays:
  JexSceneGroupRemoveNode(&s->overlays, &s->announcePaint.node);
  JexSceneGroupRemoveNode(&s->overlays, &s->announceName.node);
  JexSceneLabelDestruct(&s->announceName);
noAnnounceName:
  JexSceneNodeDestruct(&s->announcePaint.node);
noAnnouncePaint:
  JexSceneGroupRemoveNode(&s->overlays, &s->arrowPaint.node);
  JexSceneNodeDestruct(&s->arrowPaint.node);
noArrowPaint:
  JexSceneGroupDestruct(&s->overlays);
noAdd:
  JexSceneGroupRemoveNode(&tiles->toolbarPanel.group, &s->toolbarPaint.node);
  JexSceneGroupRemoveNode(&tiles->statusPanel.group, &s->panelPaint.node);
  JexSceneGroupRemoveNode(&tiles->statusPanel.group, &s->title.node);
  JexSceneGroupRemoveNode(&tiles->statusPanel.group, &s->timer.node);
  JexSceneLabelDestruct(&s->timer);
noTimer:
  JexSceneLabelDestruct(&s->title);
noTitle:
  JexConferenceTilesAnimationDestruct(&s->cornerMotion);
  JexConferenceTilesAnimationDestruct(&s->panelMotion);
noMotion:
  JexSceneNodeDestruct(&s->toolbarPaint.node);
noToolbarPaint:
  JexSceneNodeDestruct(&s->panelPaint.node);
noPaint:
  JexSceneMeshDestruct(&s->recordingMesh);
noMesh:
  JexScenePolygonDestruct(&s->circle);
noCircle:
  JexStringDestruct(&s->titleShown);
  JexStringDestruct(&s->announceNameShown);
  for (JexString& shown : s->badgeShown) JexStringDestruct(&shown);
  for (JexString& shown : s->viewRatesShown) JexStringDestruct(&shown);
  JexAllocatorDeallocate(allocator, s, sizeof(*s));
  return false;
}

// Takes everything down in reverse order of building. The tiles' decorations must be gone by then,
// since their avatars point at the shared circle. Without a shared block it does nothing.
void JexConferenceTilesDecorSharedDestruct_(JexConferenceTiles* tiles) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (!s) return;
  // Must precede the destruction of the mesh, or the indicator would keep a pointer to freed
  // memory.
  if (tiles->recordingIndicator) JexVideoScreenSetShape(&tiles->recordingIndicator->screen, nullptr);
  while (s->badgesBuilt > 0) {
    JexSceneLabel* label = &s->badgeTexts[--s->badgesBuilt];
    JexSceneGroupRemoveNode(&tiles->toolbarPanel.group, &label->node);
    JexSceneLabelDestruct(label);
  }
  for (JexString& shown : s->badgeShown) JexStringDestruct(&shown);
  while (s->viewRatesBuilt > 0) {
    JexSceneLabel* label = &s->viewRates[--s->viewRatesBuilt];
    JexSceneGroupRemoveNode(&s->overlays, &label->node);
    JexSceneLabelDestruct(label);
  }
  for (JexString& shown : s->viewRatesShown) JexStringDestruct(&shown);
  while (s->cornersBuilt > 0) {
    JexVideoScreen* corner = &s->corners[--s->cornersBuilt];
    JexSceneGroupRemoveNode(&s->overlays, &corner->node);
    JexVideoScreenDestruct(corner);
  }
  JexSceneGroupRemoveNode(&s->overlays, &s->announcePaint.node);
  JexSceneGroupRemoveNode(&s->overlays, &s->announceName.node);
  JexSceneLabelDestruct(&s->announceName);
  JexSceneNodeDestruct(&s->announcePaint.node);
  JexSceneGroupRemoveNode(&s->overlays, &s->arrowPaint.node);
  JexSceneNodeDestruct(&s->arrowPaint.node);
  JexSceneGroupDestruct(&s->overlays);
  JexStringDestruct(&s->announceNameShown);
  JexSceneGroupRemoveNode(&tiles->toolbarPanel.group, &s->toolbarPaint.node);
  JexSceneGroupRemoveNode(&tiles->statusPanel.group, &s->panelPaint.node);
  JexSceneGroupRemoveNode(&tiles->statusPanel.group, &s->title.node);
  JexSceneGroupRemoveNode(&tiles->statusPanel.group, &s->timer.node);
  JexSceneLabelDestruct(&s->timer);
  JexSceneLabelDestruct(&s->title);
  JexConferenceTilesAnimationDestruct(&s->cornerMotion);
  JexConferenceTilesAnimationDestruct(&s->panelMotion);
  JexSceneNodeDestruct(&s->toolbarPaint.node);
  JexSceneNodeDestruct(&s->panelPaint.node);
  JexSceneMeshDestruct(&s->recordingMesh);
  JexScenePolygonDestruct(&s->circle);
  JexStringDestruct(&s->titleShown);
  JexAllocatorDeallocate(tiles->allocator, s, sizeof(*s));
  tiles->decorShared = nullptr;
}

// ---------------------------------------------------------------- per tile

bool JexConferenceTilesDecorAttach_(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  // A tile's avatar borrows the shared circle, so without the shared block a tile gets no
  // decoration.
  if (!tiles->decorShared) return false;
  JexAllocator* allocator = tiles->allocator;
  auto* d = (JexConferenceTileDecor*)JexAllocatorAllocate(allocator, sizeof(JexConferenceTileDecor));
  if (!d) return false;
  // Zero means no pictures, meters, pulse, pressed button or built labels, which is the right
  // start for all of them.
  memset((void*)d, 0, sizeof(*d));
  JexStringConstructDefault(&d->nameShown, allocator);
  JexStringConstructDefault(&d->initialsShown, allocator);
  for (JexString& shown : d->ratesShown) JexStringConstructDefault(&shown, allocator);
  static const uint8_t kAvatar[3] = {120, 120, 120}, kWhite[3] = {255, 255, 255};
  static const float kPivot[3] = {0, 0, 0}, kAxis[3] = {0, 0, 1};
  if (!JexSceneGroupConstruct(&d->group, allocator)) goto noGroup;
  if (!PaintConstruct(&d->paint, kPaintItems)) goto noPaint;
  if (!LabelConstruct(&d->name, JEX_SCENELABEL_ALIGN_LEFT, allocator)) goto noName;
  if (!LabelConstruct(&d->initials, JEX_SCENELABEL_ALIGN_CENTRE, allocator)) goto noInitials;
  for (; d->ratesBuilt < kDebugTexts; d->ratesBuilt++) {
    if (!LabelConstruct(&d->rates[d->ratesBuilt], JEX_SCENELABEL_ALIGN_LEFT, allocator)) goto noRates;
  }
  // Jumps to noRates because at this point the debug labels are the newest finished part.
  if (!JexVideoScreenConstruct(&d->avatar, allocator)) goto noRates;
  if (!JexSceneGroupConstruct(&d->photoGroup, allocator)) goto noPhotoGroup;
  if (!JexSceneRotateTransformConstruct(&d->photoTurn, kPivot, kAxis, allocator)) goto noTurn;
  if (!JexVideoScreenConstruct(&d->photoFrame, allocator)) goto noPhotoFrame;
  if (!JexVideoScreenConstruct(&d->photo, allocator)) goto noPhoto;
  for (JexVideoScreen* v : {&d->photoFrame, &d->photo}) {
    v->node.pickable.store(false);
    JexVideoScreenSetBackgroundColor(v, kWhite);
  }
  JexVideoScreenSetScaling(&d->photo, JEX_VIDEOSCREEN_FIT);
  // The node only points at the transform, which lives in the same block.
  d->photoGroup.node.transform.store(&d->photoTurn.transform);
  d->photoGroup.node.visible.store(false);
  d->avatar.node.visible.store(false);
  d->avatar.node.pickable.store(false);
  // The circle fills the unit square and is stretched to the avatar's bounds. It is shared, not
  // copied per tile.
  JexVideoScreenSetShape(&d->avatar, &tiles->decorShared->circle.shape);
  JexVideoScreenSetBackgroundColor(&d->avatar, kAvatar);
  {
    // The extra braces end the scope of added before the labels; C++ doesn't allow a goto to jump
    // over its initialisation.
    bool added = JexSceneGroupAddNode(&d->photoGroup, &d->photoFrame.node) &&
                 JexSceneGroupAddNode(&d->photoGroup, &d->photo.node) &&
                 JexSceneGroupAddNode(&d->group, &d->avatar.node) &&
                 JexSceneGroupAddNode(&d->group, &d->initials.node) &&
                 JexSceneGroupAddNode(&d->group, &d->photoGroup.node) &&
                 JexSceneGroupAddNode(&d->group, &d->paint.node) &&
                 JexSceneGroupAddNode(&d->group, &d->name.node);
    for (JexSceneLabel& label : d->rates) added = added && JexSceneGroupAddNode(&d->group, &label.node);
    // The group joins the scene as the last step that can fail, so an unfinished decoration is not
    // drawn.
    if (!added || !JexSceneGroupAddNode(&tiles->tilesGroup, &d->group.node)) goto noAdd;
  }
  d->group.node.visible.store(false);
  tile->decor = d;
  return true;
noAdd:
  for (JexSceneNode* node : {&d->avatar.node, &d->initials.node, &d->photoGroup.node,
                             &d->paint.node, &d->name.node}) {
    JexSceneGroupRemoveNode(&d->group, node);
  }
  for (JexSceneLabel& label : d->rates) JexSceneGroupRemoveNode(&d->group, &label.node);
  JexSceneGroupRemoveNode(&d->photoGroup, &d->photoFrame.node);
  JexSceneGroupRemoveNode(&d->photoGroup, &d->photo.node);
  JexVideoScreenDestruct(&d->photo);
noPhoto:
  JexVideoScreenDestruct(&d->photoFrame);
noPhotoFrame:
  d->photoGroup.node.transform.store(nullptr);
  JexSceneRotateTransformDestruct(&d->photoTurn);
noTurn:
  JexSceneGroupDestruct(&d->photoGroup);
noPhotoGroup:
  JexVideoScreenDestruct(&d->avatar);
noRates:
  while (d->ratesBuilt > 0) JexSceneLabelDestruct(&d->rates[--d->ratesBuilt]);
  JexSceneLabelDestruct(&d->initials);
noInitials:
  JexSceneLabelDestruct(&d->name);
noName:
  JexSceneNodeDestruct(&d->paint.node);
noPaint:
  JexSceneGroupDestruct(&d->group);
noGroup:
  JexStringDestruct(&d->nameShown);
  JexStringDestruct(&d->initialsShown);
  for (JexString& shown : d->ratesShown) JexStringDestruct(&shown);
  JexAllocatorDeallocate(allocator, d, sizeof(*d));
  return false;
}

// Takes the decoration out of the scene but keeps its memory. It must come before Free, which
// doesn't remove the group from the tiles' group.
void JexConferenceTilesDecorDetach_(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  if (tile->decor) JexSceneGroupRemoveNode(&tiles->tilesGroup, &tile->decor->group.node);
}

// Needs just the allocator, so it can run apart from Detach. It must be the allocator that Attach
// used.
void JexConferenceTilesDecorFree_(JexAllocator* allocator, JexConferenceTile* tile) {
  JexConferenceTileDecor* d = tile->decor;
  if (!d) return;
  for (JexSceneNode* node : {&d->avatar.node, &d->initials.node, &d->photoGroup.node,
                             &d->paint.node, &d->name.node}) {
    JexSceneGroupRemoveNode(&d->group, node);
  }
  for (JexSceneLabel& label : d->rates) JexSceneGroupRemoveNode(&d->group, &label.node);
  JexSceneGroupRemoveNode(&d->photoGroup, &d->photoFrame.node);
  JexSceneGroupRemoveNode(&d->photoGroup, &d->photo.node);
  JexVideoScreenDestruct(&d->photo);
  JexVideoScreenDestruct(&d->photoFrame);
  // The node lets go of the transform before that is destroyed.
  d->photoGroup.node.transform.store(nullptr);
  JexSceneRotateTransformDestruct(&d->photoTurn);
  JexSceneGroupDestruct(&d->photoGroup);
  JexVideoScreenDestruct(&d->avatar);
  while (d->ratesBuilt > 0) JexSceneLabelDestruct(&d->rates[--d->ratesBuilt]);
  JexSceneLabelDestruct(&d->initials);
  JexSceneLabelDestruct(&d->name);
  JexSceneNodeDestruct(&d->paint.node);
  JexSceneGroupDestruct(&d->group);
  JexStringDestruct(&d->nameShown);
  JexStringDestruct(&d->initialsShown);
  for (JexString& shown : d->ratesShown) JexStringDestruct(&shown);
  JexAllocatorDeallocate(allocator, d, sizeof(*d));
  tile->decor = nullptr;
}

// Feeds two things from one report: the speaking ring on the participant's main tile and the meter
// for this audio index, which may be on another tile. The next step draws both.
void JexConferenceTilesDecorAudioLevel_(JexConferenceTilesParticipant* participant,
                                        uint32_t audioIndex, float level, bool speaking,
                                        int64_t nowMs) {
  JexConferenceTiles* tiles = participant->tiles;
  // A level that is not a number would stay in the smoothed value for good, as each later value is
  // mixed with it.
  if (!std::isfinite(level)) return;
  level = std::min(0.0f, std::max(-96.0f, level));
  // The speaking pulse: the participant ranked first whose main tile shows the avatar.
  JexConferenceTile* main = participant->mainTile;
  // Rank 0 is the first place, and the generation test makes sure that it comes from the current
  // selection and not an older one.
  if (speaking && main && main->decor && participant->generation != 0 &&
      participant->generation == tiles->selectionGeneration && participant->rank == 0 &&
      ShowsAvatar(main)) {
    JexConferenceTileDecor* d = main->decor;
    d->lastSpoke = nowMs;
    // A running pulse is only prolonged through lastSpoke; restarting it would make the ring jump
    // back with each report.
    if (!d->pulsing) {
      d->pulsing = true;
      d->pulseStart = nowMs;
      d->pulsePeriod = 0;
    }
  }
  // Checked after the pulse, which works without meters.
  if (!tiles->showAudioMeters) return;
  JexConferenceTile* tile = MeterTile(participant);
  if (!tile) return;
  JexConferenceTileDecor* d = tile->decor;
  uint32_t i = 0;
  while (i < d->meterCount && d->meters[i].audioIndex < audioIndex) i++;
  // i is where the index is or belongs in the sorted array, so inserting here keeps the order.
  if (i == d->meterCount || d->meters[i].audioIndex != audioIndex) {
    if (d->meterCount == kMaxMeters) return;
    memmove(&d->meters[i + 1], &d->meters[i], sizeof(Meter) * (d->meterCount - i));
    d->meterCount++;
    // Starts from silence, so a first report of 0 dB shows -76.8 and a second -61.44.
    d->meters[i] = Meter{audioIndex, -96.0f, false, nowMs};
  }
  Meter& m = d->meters[i];
  m.level = (level + 4 * m.level) / 5;
  m.speaking = speaking;
  m.updatedAt = nowMs;
}

// Gives the main tile's avatar a picture, or takes it away when the frame is null or empty; the
// initials then return at the next step. Without a decorated main tile the picture is not kept
// here.
void JexConferenceTilesDecorSetAvatar_(JexConferenceTilesParticipant* participant,
                                       const JexVideoFrame* frame) {
  JexConferenceTile* tile = participant->mainTile;
  if (!tile || !tile->decor) return;
  const auto* picture = frame ? static_cast<const JexMediaFrame*>(JexSharedPtrGet(frame)) : nullptr;
  if (!picture) {
    JexVideoScreenClear(&tile->decor->avatar);
    tile->decor->hasAvatarPicture = false;
    return;
  }
  // A refused frame leaves the present avatar as it was.
  if (picture->mediaType != JEX_MEDIA_TYPE_VIDEO) {
    JEX_LOG_WARNING(JexConferenceTilesGetCategory(), "an avatar that is no picture is refused");
    return;
  }
  // If the screen doesn't take the frame, the flag is false and the initials show.
  tile->decor->hasAvatarPicture = JexVideoScreenAddFrame(&tile->decor->avatar, frame);
}

// Works on the tile of the stream that sent the photo, unlike the avatar, which belongs to the
// participant's main tile. A null or empty frame removes the photo and a blank print left by a
// request.
void JexConferenceTilesDecorSetPhoto_(JexConferenceTilesStream* stream, const JexVideoFrame* frame) {
  JexConferenceTile* tile = stream->tile;
  if (!tile || !tile->decor) return;
  JexConferenceTileDecor* d = tile->decor;
  const auto* picture = frame ? static_cast<const JexMediaFrame*>(JexSharedPtrGet(frame)) : nullptr;
  if (!picture) {
    JexVideoScreenClear(&d->photo);
    d->hasPhoto = false;
    return;
  }
  if (picture->mediaType != JEX_MEDIA_TYPE_VIDEO) {
    JEX_LOG_WARNING(JexConferenceTilesGetCategory(), "a photo that is no picture is refused");
    return;
  }
  d->hasPhoto = JexVideoScreenAddFrame(&d->photo, frame);
}

// Reports the bounds that PlacePhoto set last, before the turn is applied, and the angle apart
// from them. True also for a blank print still waiting for its picture and while the tile is
// collapsed.
bool JexConferenceTileGetPhoto_(JexConferenceTile* tile, double frame[4], double picture[4],
                                float* angle) {
  JexConferenceTileDecor* d = tile->decor;
  if (!d || !d->hasPhoto) return false;
  const JexVideoScreen* screens[2] = {&d->photoFrame, &d->photo};
  double* out[2] = {frame, picture};
  for (int i = 0; i < 2; i++) {
    out[i][0] = screens[i]->x0;
    out[i][1] = screens[i]->y0;
    out[i][2] = screens[i]->x1;
    out[i][3] = screens[i]->y1;
  }
  *angle = d->photoTurn.on.load() ? d->photoTurn.angle : 0.0f;
  return true;
}

namespace {

// The flash fades in as min(255, 4080 t^2) for a quarter second, holds to
// half a second and goes; the picture and the name stay for four seconds.
void StepAnnounce(JexConferenceTiles* tiles, int64_t nowMs) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  Locked locked(&s->announcePaint.node.lock);
  PaintItem* overlay = &s->announcePaint.items[0];
  PaintItem* picture = &s->announcePaint.items[1];
  const JexConferenceTilesView* view = s->announceView;
  // The stored view may have been removed since the announcement, so its address is compared with
  // the current views before anything is read through it.
  bool known = false;
  for (uint32_t v = 0; v < tiles->viewCount; v++) known |= tiles->views[v] == view;
  const double t = (nowMs - s->announceStart) / 1000.0;
  if (s->announceStart < 0 || !known || t >= 4.0) {
    overlay->shown = picture->shown = false;
    s->announceName.node.visible.store(false);
    // Ending resets the start and the view, so later steps leave by the same path until the next
    // announcement.
    s->announceStart = -1;
    s->announceView = nullptr;
    return;
  }
  JexConferenceTilesSizes sizes;
  JexConferenceTilesViewSizes(view, &sizes);
  const JexRectangle& r = view->rotatedRect;
  // rotatedRect.bottom is the larger y, so the height comes out positive.
  const double w = r.right - r.left, h = r.bottom - r.top;
  const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  const double half = std::min(std::min(w, h) / 3, 3 * sizes.lineL);
  static const uint8_t kWhite[3] = {255, 255, 255};
  // Reaches 255 at a quarter second, as 4080 / 16 is 255; halfway there, at 0.125 s, it is 63.
  const double alpha = t < 0.25 ? std::min(255.0, 4080 * t * t) : 255.0;
  SetItem(overlay, PAINT_RECT, r.left, r.top, r.right, r.bottom, 0.945, kWhite, (uint8_t)alpha);
  // SetItem has just set the flag from the rectangle, so the time limit has to come after it.
  overlay->shown = t < 0.5;
  const JexConferenceTilesIconInfo* icon = JexConferenceTilesIconGet(JEX_CONFERENCETILESICON_ANNOUNCE);
  // Below the flash at 0.945, with the name between them at 0.944.
  SetItem(picture, JEX_CONFERENCETILESICON_ANNOUNCE, cx - half, cy - half, cx + half, cy + half,
          0.943, icon->rgb, 255);
  // The name as wide as the picture, centred in its lower half.
  const double nameH = std::min(sizes.lineL, half);
  // The lower half's middle is half / 2 below the centre. For half = 90 and a line of 40 the label
  // starts 65 below the centre and is centred 45 below it.
  const double nameY = cy - half / 2 - nameH / 2;
  JexSceneLabelSetBounds(&s->announceName, cx - half, nameY, cx + half, nameY + nameH, 0.944);
  s->announceName.node.visible.store(true);
}

// The default tile frame at its own pixel size, 4 pixels from each view's
// right and lower edges, centred along an axis where the view is at most 8
// pixels larger than the picture.
void StepCorners(JexConferenceTiles* tiles, int64_t nowMs) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (s->cornerChanged) {
    s->cornerChanged = false;
    // Goes to the screens of all slots, including those without a view, so a view added later
    // finds the picture there.
    for (JexVideoScreen& corner : s->corners) {
      if (tiles->hasCornerFrame) {
        JexVideoScreenAddFrame(&corner, &tiles->cornerFrame);
      } else {
        JexVideoScreenClear(&corner);
      }
    }
  }
  bool moved = false, appeared = false;
  for (uint32_t v = 0; v < JEX_CONFERENCETILES_MAX_VIEWS; v++) {
    const bool shown = v < tiles->viewCount && tiles->hasCornerFrame;
    if (!shown) {
      // Forgotten while hidden, so the corner jumps to its place when it comes back instead of
      // sliding from an old one.
      s->cornerPlaced[v] = false;
      continue;
    }
    const JexRectangle& r = tiles->views[v]->rotatedRect;
    const double w = tiles->cornerWidth, h = tiles->cornerHeight;
    // rotatedRect.top is the lower edge, so this is the lower right corner.
    double x0 = r.right - 4 - w, y0 = r.top + 4;
    // Here the 4 pixel margins no longer fit on both sides. A picture 100 wide in a view 104 wide
    // is set 2 pixels in.
    if (r.right - r.left <= w + 8) x0 = (r.left + r.right - w) / 2;
    if (r.bottom - r.top <= h + 8) y0 = (r.top + r.bottom - h) / 2;
    // Compared with the target and not the moving value, so a slide under way isn't requested
    // again on each frame.
    if (x0 != s->cornerTarget[2 * v] || y0 != s->cornerTarget[2 * v + 1] || !s->cornerPlaced[v]) {
      (s->cornerPlaced[v] ? moved : appeared) = true;
      s->cornerTarget[2 * v] = x0;
      s->cornerTarget[2 * v + 1] = y0;
      s->cornerPlaced[v] = true;
    }
  }
  // One animation drives all slots, so when a corner appears the others go straight to their
  // targets with it.
  if (appeared) {
    JexConferenceTilesAnimationRequest(&s->cornerMotion, 0, true);
  } else if (moved) {
    JexConferenceTilesAnimationRequest(&s->cornerMotion, JexConferenceTilesScaledDuration(1000),
                                       false);
  }
  JexConferenceTilesAnimationStep(&s->cornerMotion, nowMs);
  for (uint32_t v = 0; v < JEX_CONFERENCETILES_MAX_VIEWS; v++) {
    JexVideoScreen* corner = &s->corners[v];
    const bool shown = s->cornerPlaced[v];
    corner->node.visible.store(shown);
    if (!shown) continue;
    const double w = tiles->cornerWidth, h = tiles->cornerHeight;
    const double x0 = s->cornerValue[2 * v], y0 = s->cornerValue[2 * v + 1];
    // The place comes from the animation but the size from the current picture, so a new size
    // applies at once.
    JexVideoScreenSetBounds(corner, x0, y0, x0 + w, y0 + h, 0.95);
  }
}

// An expanded strip that can scroll shows an arrow towards each side it can
// scroll to: 32 pixels square, 4 pixels from its end, vertically centred.
void StepArrows(JexConferenceTiles* tiles) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  Locked locked(&s->arrowPaint.node.lock);
  // This order and the side give the slot, 2 * i + side, which JexConferenceTilesGetStripArrow_
  // reads back.
  const JexConferenceTilesStrip* strips[2] = {&tiles->cameraStrip, &tiles->contentStrip};
  for (uint32_t i = 0; i < 2; i++) {
    const JexConferenceTilesStrip* strip = strips[i];
    const JexRectangle& r = strip->rect;
    const double cy = (r.top + r.bottom) / 2.0;
    const bool open = strip->expanded && strip->list.count != 0;
    for (uint32_t side = 0; side < 2; side++) {
      const int32_t icon = side ? JEX_CONFERENCETILESICON_ARROWRIGHT : JEX_CONFERENCETILESICON_ARROWLEFT;
      const double x0 = side ? r.right - 4 - 32 : r.left + 4;
      PaintItem* item = &s->arrowPaint.items[2 * i + side];
      SetItem(item, icon, x0, cy - 16, x0 + 32, cy + 16, 0.92,
              JexConferenceTilesIconGet((uint32_t)icon)->rgb, 255);
      // Adds to SetItem's verdict: the strip must be expanded, hold tiles and have more to scroll
      // to on this side.
      item->shown = item->shown && open && (side ? strip->canScrollRight : strip->canScrollLeft);
    }
  }
}

// Each view's frame rate with the rate texts: the frames stepped in the
// last whole second, at the view's lower left inset by the gap, a line high
// and four lines wide, in dark red over the tiles and panels.
void StepViewRates(JexConferenceTiles* tiles, int64_t nowMs) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (s->rateSecondStart < 0) s->rateSecondStart = nowMs;
  // One per call, so the function must run once per frame for the figure to be a frame rate.
  // Frames are counted even with the display off.
  s->rateFrames++;
  if (nowMs - s->rateSecondStart >= 1000) {
    // Divides by the time that really passed, since a step seldom falls on the full second: 61
    // frames in 1016 ms give 60.
    s->frameRate = (uint32_t)std::lround(s->rateFrames * 1000.0 / (nowMs - s->rateSecondStart));
    s->rateFrames = 0;
    s->rateSecondStart = nowMs;
  }
  char text[16];
  snprintf(text, sizeof(text), "%u", s->frameRate);
  static const uint8_t kDebugText[3] = {128, 0, 0};
  for (uint32_t v = 0; v < s->viewRatesBuilt; v++) {
    JexSceneLabel* label = &s->viewRates[v];
    const bool shown = tiles->showRates && v < tiles->viewCount;
    label->node.visible.store(shown);
    if (!shown) continue;
    JexConferenceTilesSizes sizes;
    JexConferenceTilesViewSizes(tiles->views[v], &sizes);
    const JexRectangle& r = tiles->views[v]->rotatedRect;
    ShowText(tiles, label, &s->viewRatesShown[v], text, kDebugText);
    const double x0 = r.left + sizes.gap, y0 = r.top + sizes.gap;
    JexSceneLabelSetBounds(label, x0, y0, x0 + 4 * sizes.lineH, y0 + sizes.lineH, 0.96);
  }
}

}  // namespace

JexSceneLabel* JexConferenceTilesGetViewRateLabel_(JexConferenceTiles* tiles, uint32_t slot) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  return s && slot < s->viewRatesBuilt ? &s->viewRates[slot] : nullptr;
}

// Strip 0 is the camera strip and 1 the content strip; side 0 is left and 1 right. The rectangle
// is also filled for a hidden arrow, and the result says whether it shows.
bool JexConferenceTilesGetStripArrow_(JexConferenceTiles* tiles, uint32_t strip, uint32_t side,
                                      double rect[4]) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (!s || strip > 1 || side > 1) return false;
  Locked locked(&s->arrowPaint.node.lock);
  const PaintItem& item = s->arrowPaint.items[2 * strip + side];
  rect[0] = item.x0, rect[1] = item.y0, rect[2] = item.x1, rect[3] = item.y1;
  return item.shown;
}

// Gives the place on the screen at this moment, which during a slide is not yet the target. False
// leaves x0 and y0 untouched.
bool JexConferenceTilesGetCorner_(JexConferenceTiles* tiles, uint32_t slot, double* x0,
                                  double* y0) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (!s || slot >= JEX_CONFERENCETILES_MAX_VIEWS || !s->cornerPlaced[slot]) return false;
  *x0 = s->corners[slot].x0;
  *y0 = s->corners[slot].y0;
  return true;
}

namespace {

}  // namespace

void JexConferenceTilesDecorCornerChanged_(JexConferenceTiles* tiles) {
  if (tiles->decorShared) tiles->decorShared->cornerChanged = true;
}

// Starts the announcement over the view of the participant's main tile; StepAnnounce draws it from
// the next step on. A new call replaces a running one and starts its time anew. A participant
// whose main tile isn't placed is not announced.
void JexConferenceTilesDecorAnnounce_(JexConferenceTilesParticipant* participant, int64_t nowMs) {
  JexConferenceTiles* tiles = participant->tiles;
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  const JexConferenceTile* main = participant->mainTile;
  if (!s || !main || main->placement == 0) return;
  s->announceView = main->view ? main->view : tiles->primary;
  if (!s->announceView) return;
  s->announceStart = nowMs;
  ShowText(tiles, &s->announceName, &s->announceNameShown, JexStringGetCStr(&participant->name));
}

// The alpha reads 0 once the flash is over, though the item keeps its last colour. The result says
// whether the picture still shows.
bool JexConferenceTilesGetAnnounce_(JexConferenceTiles* tiles, uint8_t* overlayAlpha,
                                    double picture[4]) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (!s) return false;
  Locked locked(&s->announcePaint.node.lock);
  const PaintItem& overlay = s->announcePaint.items[0];
  const PaintItem& item = s->announcePaint.items[1];
  *overlayAlpha = overlay.shown ? overlay.rgba[3] : 0;
  picture[0] = item.x0, picture[1] = item.y0, picture[2] = item.x1, picture[3] = item.y1;
  return item.shown;
}

JexSceneGroup* JexConferenceTilesGetOverlays_(JexConferenceTiles* tiles) {
  return tiles->decorShared ? &tiles->decorShared->overlays : nullptr;
}

// The per-frame entry for all decorations. It uses each tile's drawn rectangle as it stands, so
// tile positions for this frame must be set before.
void JexConferenceTilesDecorStep_(JexConferenceTiles* tiles, int64_t nowMs) {
  if (!tiles->decorShared) return;
  StepAnnounce(tiles, nowMs);
  StepCorners(tiles, nowMs);
  StepViewRates(tiles, nowMs);
  StepArrows(tiles);
  for (uint32_t i = 0; i < tiles->tileList.count; i++) {
    auto* tile = static_cast<JexConferenceTile*>(tiles->tileList.items[i]);
    // A tile whose decoration couldn't be built has none and is passed over.
    if (tile->decor) StepTile(tiles, tile, nowMs);
  }
  StepPanel(tiles, nowMs);
}

// Reads one paint slot as last placed. The rectangle and kind are also filled for a hidden item;
// an unknown slot or a tile without decoration leaves them alone.
bool JexConferenceTileGetDecoration_(JexConferenceTile* tile, uint32_t slot, double rect[4],
                                     int32_t* kind) {
  JexConferenceTileDecor* d = tile->decor;
  if (!d || slot >= kPaintItems) return false;
  Locked locked(&d->paint.node.lock);
  const PaintItem& item = d->paint.items[slot];
  rect[0] = item.x0;
  rect[1] = item.y0;
  rect[2] = item.x1;
  rect[3] = item.y1;
  if (kind) *kind = item.kind;
  return item.shown;
}

// Finds the button under a point in scene coordinates and returns its slot, or -1. u and v say
// where inside the button it was hit, from 0 up to but not including 1, which tells the directions
// of joystick and slider apart.
int32_t JexConferenceTileHitButton_(JexConferenceTile* tile, double x, double y, double* u,
                                    double* v) {
  JexConferenceTileDecor* d = tile->decor;
  if (!d) return -1;
  // The buttons that take hits. The camera badge, status icons and meters are left out, so a point
  // on them falls through.
  static const uint32_t kButtons[] = {kPinItem,         kStripItem,       kCollapseItem,
                                      kPhotoButtonItem, kJoystickItem,    kZoomSliderItem,
                                      kArrowItems + 0,  kArrowItems + 1,  kArrowItems + 2,
                                      kArrowItems + 3,  kArrowItems + 4,  kArrowItems + 5};
  Locked locked(&d->paint.node.lock);
  for (uint32_t slot : kButtons) {
    const PaintItem& item = d->paint.items[slot];
    // The lower bounds count as inside and the upper ones not, so a point on a shared edge hits
    // one button. A hit also implies a positive width and height for the divisions below.
    if (!item.shown || x < item.x0 || x >= item.x1 || y < item.y0 || y >= item.y1) continue;
    if (u) *u = (x - item.x0) / (item.x1 - item.x0);
    if (v) *v = (y - item.y0) / (item.y1 - item.y0);  // upwards
    return (int32_t)slot;
  }
  return -1;
}

// Takes a slot as returned by the hit test, or 0 for released. Just the arrows and zoom buttons
// have a pressed form; it shows from the next step.
void JexConferenceTileSetPressedButton_(JexConferenceTile* tile, uint32_t slot) {
  if (tile->decor) tile->decor->pressedSlot = slot;
}

// Clears the old photo and shows the blank print at once, so that the request is visible before
// SetPhoto brings the picture.
void JexConferenceTilesDecorPhotoRequested_(JexConferenceTile* tile) {
  JexConferenceTileDecor* d = tile->decor;
  if (!d) return;
  JexVideoScreenClear(&d->photo);
  d->hasPhoto = true;
}

JexSceneLabel* JexConferenceTileGetNameLabel_(JexConferenceTile* tile) {
  return tile->decor ? &tile->decor->name : nullptr;
}

JexSceneLabel* JexConferenceTilesGetCallTimerLabel_(JexConferenceTiles* tiles) {
  return tiles->decorShared ? &tiles->decorShared->timer : nullptr;
}

// i counts as in the rates array: 0 size, 1 frame rate, 2 statistics, 3 stream name, 4 rank.
// Beyond these the result is null.
JexSceneLabel* JexConferenceTileGetRateLabel_(JexConferenceTile* tile, uint32_t i) {
  return tile->decor && i < kDebugTexts ? &tile->decor->rates[i] : nullptr;
}

// Reads as fully hidden when there is no shared decoration. This is the animation's own value, not
// held to 0 and 1 as in StepPanel.
double JexConferenceTilesGetPanelsHiddenness_(JexConferenceTiles* tiles) {
  return tiles->decorShared ? tiles->decorShared->panelValue[0] : 1;
}

bool JexConferenceTilesGetToolbarRect_(JexConferenceTiles* tiles, double rect[4]) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (!s) return false;
  Locked locked(&s->toolbarPaint.node.lock);
  const PaintItem& item = s->toolbarPaint.items[0];
  rect[0] = item.x0, rect[1] = item.y0, rect[2] = item.x1, rect[3] = item.y1;
  // The background item keeps its last rectangle and flag while the toolbar is hidden, so the
  // group's visibility gives the answer.
  return tiles->toolbarPanel.group.node.visible.load();
}

// Strip 0 is the camera strip and 1 the content strip. count and icon may be null.
bool JexConferenceTilesGetStripToggle_(JexConferenceTiles* tiles, uint32_t strip, double item[4],
                                       double badge[4], uint32_t* count, int32_t* icon) {
  JexConferenceTilesDecorShared* s = tiles->decorShared;
  if (!s || strip > 1) return false;
  Locked locked(&s->toolbarPaint.node.lock);
  const PaintItem& i = s->toolbarPaint.items[1 + strip];
  const PaintItem& b = s->toolbarPaint.items[3 + strip];
  item[0] = i.x0, item[1] = i.y0, item[2] = i.x1, item[3] = i.y1;
  badge[0] = b.x0, badge[1] = b.y0, badge[2] = b.x1, badge[3] = b.y1;
  if (icon) *icon = i.kind;
  // Read back from the badge's text, so it is the number on display and not the strip's present
  // count; before the first layout it is 0.
  if (count) {
    const JexString& shown = s->badgeShown[strip];
    *count = (uint32_t)strtoul(JexStringGetCStr(&shown), nullptr, 10);
  }
  // StepToolbar returns early for a hidden toolbar and leaves the icon's flag as it was, so both
  // have to be true.
  return i.shown && tiles->toolbarPanel.group.node.visible.load();
}

#undef PAINT_RECT
#undef PAINT_DISC
#undef PAINT_RING
