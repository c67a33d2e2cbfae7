// Mouse and touch strokes on the conference tiles: taps and double taps,
// drags that scroll a strip, move the floating picture or pan a zoomed
// video, pinches and wheel turns that zoom, and the rubber band that frames
// part of a remote camera's picture and becomes camera commands.
#include <cmath>
#include <cstring>

#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexuilocked.h"

namespace {

// Turns mouse and touch events into changes of the tiles' layout, zoom and panels, and into camera
// commands. An event runs under the main lock: a press is hit tested and fixes the stroke's state,
// and later moves and the release act on that state. Work for the owner is gathered in an Outgoing
// and handed over by Send once the lock is gone. Tiles, streams and pinch partners point back at
// their strokes, so strokes end through Reset, which clears those links. The two forget functions
// do the same when a tile, stream or item goes away.
constexpr int64_t kTapMs = 300;
constexpr int64_t kStrokePanelHoldMs = 5000;
constexpr int64_t kCameraTimeout = 330;
constexpr int32_t kDragDistance = 5;   // a move of at least this starts a drag
constexpr int32_t kMoveDistance = 4;   // more than this leaves the background or starts a band

using Locked = JexUiLocked;

int64_t StrokeNowMs(const JexConferenceTiles* tiles) { return tiles->clockNs() / 1000000; }

// Sums the horizontal and vertical distances instead of taking the straight line: a move of 3
// across and 2 down counts as 5, enough to start a drag.
int32_t StrokeDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return std::abs(x1 - x0) + std::abs(y1 - y0);
}

// The tile's button slots (jexconferencetilesdecor.cpp).
constexpr int32_t kPinSlot = 4, kStripSlot = 5, kCollapseSlot = 71, kPhotoSlot = 72;
constexpr int32_t kJoystickSlot = 73, kZoomSliderSlot = 74, kArrowSlot = 75;  // 75-80

// Camera commands and a photo request made under the main lock, sent after
// it is released.
struct Outgoing {
  // The commands are delivered and destructed only if this is set, so Hold must go with any added
  // command.
  JexConferenceTilesStream* stream;  // referenced while held
  // Three slots cover the largest case, one nudge for each of pan, tilt and zoom; a rubber band
  // needs two. The Add functions do not check for room.
  JexCameraCommand commands[3];
  uint32_t count;
  JexConferenceTilesStream* photoStream;  // referenced while held
  JexConferenceTilesIndicator* clicked;   // referenced while held
};

// Appends at commands[count] and advances the count only on success, so a command that can't be
// built is left out and the next one reuses its slot.
void AddNudge(JexConferenceTiles* tiles, Outgoing* out, const char* axis, int32_t steps) {
  JexCameraNudge nudge;
  if (!JexCameraNudgeConstruct(&nudge, axis, steps, tiles->allocator)) return;
  if (JexCameraCommandConstructNudge(&out->commands[out->count], &nudge, tiles->allocator)) {
    out->count++;
  }
  JexCameraNudgeDestruct(&nudge);
}

// A pan and tilt of zero is used as the stop command when a continuous stroke ends.
void AddPanTilt(JexConferenceTiles* tiles, Outgoing* out, int32_t pan, int32_t tilt) {
  JexCameraRelativePanTilt move;
  JexCameraRelativePanTiltConstruct(&move, pan, tilt, kCameraTimeout);
  if (JexCameraCommandConstructRelativePanTilt(&out->commands[out->count], &move,
                                               tiles->allocator)) {
    out->count++;
  }
}

void AddZoom(JexConferenceTiles* tiles, Outgoing* out, int32_t zoom) {
  JexCameraRelativeZoom move;
  JexCameraRelativeZoomConstruct(&move, zoom, kCameraTimeout);
  if (JexCameraCommandConstructRelativeZoom(&out->commands[out->count], &move, tiles->allocator)) {
    out->count++;
  }
}

// What a camera button asks for at a point inside it (u, v in 0..1, v
// upwards): a momentary nudge per axis, or continuous steps.
struct ButtonValues {
  // With momentary set, the nudge fields apply and hasValues tells whether there is anything to
  // send. Otherwise the continuous fields apply, and repeat lets pointer moves send new values.
  bool momentary, hasValues, repeat, isPanTilt;
  int32_t pan, tilt, zoom;  // continuous steps
  int32_t nudgePan, nudgeTilt, nudgeZoom;
};

// Maps a point on a button to values without side effects, so the press and later moves share the
// same rules. The stream's capabilities choose between nudges and continuous steps.
ButtonValues ValuesOf(const JexConferenceTilesStream* stream, int32_t slot, double u, double v) {
  const JexCameraControlCapabilities& c = stream->capabilities;
  const bool mirrored = stream->mirrored;
  ButtonValues b = {};
  if (slot == kJoystickSlot) {
    double x = 2 * u - 1, y = 2 * v - 1;
    if (mirrored) x = -x;
    int32_t pan = 0, tilt = 0;
    // Points within 0.2 of the joystick's centre, in a square running from -1 to 1, count as rest
    // and give no direction.
    if (x * x + y * y >= 0.04) {
      // The slopes are the tangents of 67.5 and 22.5 degrees, which split the circle into eight
      // equal sectors. At (1, 0) pan is 1 and tilt 0; at (1, 1) both are 1; at (0, 1) only tilt
      // is.
      pan = (y >= -2.41421356 * x) - (y >= 2.41421356 * x);
      tilt = y >= 0.41421356 * x ? (y >= -0.41421356 * x) : -(int32_t)(y < -0.41421356 * x);
    }
    b.isPanTilt = true;
    if (!c.panTiltHasContinuousMove) {
      b.momentary = true;
      b.nudgePan = pan, b.nudgeTilt = tilt;
      b.hasValues = pan != 0 || tilt != 0;
    } else {
      b.pan = (int32_t)std::lround(c.panRelativeMax * pan);
      b.tilt = (int32_t)std::lround(c.tiltRelativeMax * tilt);
      // A press that begins at rest leaves repeat off, so that stroke won't follow the pointer out
      // of the centre.
      b.repeat = b.pan != 0 || b.tilt != 0;
    }
    return b;
  }
  if (slot == kZoomSliderSlot) {
    const double z = 2 * v - 1;
    if (!c.zoomHasContinuousMove) {
      b.momentary = true;
      // The middle fifth of the slider does nothing: v of 0.5 gives z 0 and no nudge, while 0.6
      // and above zooms in and 0.4 and below zooms out, up to rounding.
      b.nudgeZoom = z >= 0.2 ? 1 : z <= -0.2 ? -1 : 0;
      b.hasValues = b.nudgeZoom != 0;
    } else {
      // Proportional to the distance from the middle: with a maximum of 8, v of 0.75 gives z 0.5
      // and a step of 4. Repeat is on even at zero, so a press in the middle can still be dragged
      // to a speed.
      b.zoom = (int32_t)std::lround(c.zoomRelativeMax * z);
      b.repeat = true;
    }
    return b;
  }
  // The arrows (up, down, left, right; left and right swapped when
  // mirrored) and the zoom buttons (in, out).
  const int32_t i = slot - kArrowSlot;
  int32_t pan = 0, tilt = 0, zoom = 0;
  if (i == 0) tilt = 1;
  if (i == 1) tilt = -1;
  if (i == 2) pan = mirrored ? 1 : -1;
  if (i == 3) pan = mirrored ? -1 : 1;
  if (i == 4) zoom = 1;
  if (i == 5) zoom = -1;
  b.isPanTilt = i < 4;
  const bool continuous = b.isPanTilt ? c.panTiltHasContinuousMove : c.zoomHasContinuousMove;
  if (!continuous) {
    b.momentary = b.hasValues = true;
    b.nudgePan = pan, b.nudgeTilt = tilt, b.nudgeZoom = zoom;
  } else {
    b.pan = pan * c.panRelativeMax;
    b.tilt = tilt * c.tiltRelativeMax;
    b.zoom = zoom * c.zoomRelativeMax;
  }
  return b;
}

void AddMove(JexConferenceTiles* tiles, Outgoing* out, double pan, double tilt) {
  JexCameraMove move;
  JexCameraMoveConstruct(&move, pan, tilt, kCameraTimeout);
  if (JexCameraCommandConstructMove(&out->commands[out->count], &move, tiles->allocator)) {
    out->count++;
  }
}

void AddMagnify(JexConferenceTiles* tiles, Outgoing* out, double zoom) {
  JexCameraMagnify magnify;
  if (!JexCameraMagnifyConstruct(&magnify, zoom, kCameraTimeout, tiles->allocator)) return;
  if (JexCameraCommandConstructMagnify(&out->commands[out->count], &magnify, tiles->allocator)) {
    out->count++;
  }
}

// Runs without the main lock, so the callbacks may take it. The references in the Outgoing keep
// the item and streams alive meanwhile, and each is dropped after its callback returns.
void Send(JexConferenceTiles* tiles, Outgoing* out) {
  if (JexConferenceTilesIndicator* item = out->clicked) {
    if (item->onClick) item->onClick(item->context);
    JexConferenceTilesIndicatorUnref_(item);
    out->clicked = nullptr;
  }
  if (JexConferenceTilesStream* photo = out->photoStream) {
    if (tiles->onPhoto) tiles->onPhoto(tiles, photo, tiles->owner);
    JexConferenceTilesStreamUnref_(photo);
    out->photoStream = nullptr;
  }
  if (!out->stream) return;
  if (tiles->onCameraCommands) {
    // May be called with a count of zero, which is how the end of a momentary press is reported.
    // The command array is valid only during the call, because its entries are destructed right
    // after.
    tiles->onCameraCommands(tiles, out->stream, out->commands, out->count, tiles->owner);
  }
  for (uint32_t i = 0; i < out->count; i++) JexCameraCommandDestruct(&out->commands[i]);
  JexConferenceTilesStreamUnref_(out->stream);
  out->stream = nullptr;
}

// The result of a hit test. An item hit leaves the tile null; with both null the point is on the
// background.
struct Hit {
  JexConferenceTilesIndicator* item;  // a toolbar item (above everything)
  JexConferenceTile* tile;  // null: the background
  float u, v;               // in the tile's picture, 0..1, v downwards
  int32_t button;           // the tile's button slot there, or -1
  double bu, bv;            // the point in the button, 0..1, v upwards
};

// Decides whether a tile can be hit. The floating and expanded tiles count whatever their
// placement, and tiles in a strip count only while inside it and while that strip is expanded.
bool Shown(const JexConferenceTiles* tiles, const JexConferenceTile* tile) {
  if (tile->state != JEX_CONFERENCETILESTATE_ACTIVE) return false;
  if (tile == tiles->floatingTile || tile == tiles->expandedTile) return true;
  if (tile->placement == 1) return true;
  if (tile->placement == 2 && tile->insideStrip) {
    return tile->kind == JEX_CONFERENCETILES_CONTENT ? tiles->contentStrip.expanded
                                                     : tiles->cameraStrip.expanded;
  }
  return false;
}

bool Inside(const JexRectangle& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The tile under a window point (y down) of the view; floating and
// expanded tiles lie above the grid.
Hit HitTest(JexConferenceTiles* tiles, JexConferenceTilesView* view, int32_t x, int32_t y) {
  const int32_t sx = view->rect.left + x;
  // Flips the window's downward y into the shared space, where y grows upwards and a rectangle's
  // top is its smaller y.
  const int32_t sy = view->rect.bottom - y;
  // The half offsets aim at the middle of the pixel rather than its corner.
  if (JexConferenceTilesIndicator* item = JexConferenceTilesHitItem_(tiles, sx + 0.5, sy - 0.5)) {
    return Hit{item, nullptr, 0, 0, -1, 0, 0};
  }
  JexConferenceTile* found = nullptr;
  for (JexConferenceTile* top : {tiles->floatingTile, tiles->expandedTile}) {
    if (!found && top && Shown(tiles, top) && Inside(top->target, sx, sy)) found = top;
  }
  for (uint32_t i = 0; !found && i < tiles->tileList.count; i++) {
    auto* tile = static_cast<JexConferenceTile*>(tiles->tileList.items[i]);
    if (Shown(tiles, tile) && Inside(tile->target, sx, sy)) found = tile;
  }
  Hit hit = {nullptr, found, 0, 0, -1, 0, 0};
  if (found) {
    hit.button = JexConferenceTileHitButton_(found, sx, sy, &hit.bu, &hit.bv);
    const JexRectangle& r = found->target;
    // The divisors can't be zero: Inside only accepts a point when the rectangle has both width
    // and height.
    hit.u = (float)(sx - r.left) / (float)(r.right - r.left);
    hit.v = (float)(r.bottom - sy) / (float)(r.bottom - r.top);
  }
  return hit;
}

// Returns a stroke to idle and clears whatever still refers to it. The back pointers are cleared
// only if they name this stroke, so a link already handed to another finger survives.
void Reset(JexConferenceTilesStroke* stroke) {
  // A press on an item that ends without a release is taken back.
  if (stroke->state == JEX_CONFERENCETILESSTROKESTATE_ITEM && stroke->item) {
    JexConferenceTilesIndicatorUnpress_(stroke->item);
  }
  if (stroke->tile && stroke->tile->head == stroke) stroke->tile->head = nullptr;
  if (stroke->tile && stroke->button > 0) JexConferenceTileSetPressedButton_(stroke->tile, 0);
  if (stroke->other) stroke->other->other = nullptr;
  if (stroke->stream && stroke->stream->activeStroke == stroke) stroke->stream->activeStroke = nullptr;
  // The touch id is kept across the reset. An idle stroke no longer matches moves or ends, and its
  // slot can be taken by the next finger.
  const int64_t id = stroke->touchId;
  *stroke = JexConferenceTilesStroke{};
  stroke->touchId = id;
}

bool CanFrame(const JexConferenceTiles* tiles, const JexConferenceTilesStream* stream) {
  const JexCameraControlCapabilities& c = stream->capabilities;
  return c.zoomHasNudge || (c.panTiltHasNudge && !tiles->options.rubberBandZoomOnly);
}

// The start command of a camera button, or its momentary nudges.
void AddButtonCommands(JexConferenceTiles* tiles, const JexConferenceTile* tile,
                       const ButtonValues& b, Outgoing* out) {
  const int32_t local = tile->isRemote ? 1 : -1;  // a local camera pans the other way
  if (b.momentary) {
    if (!b.hasValues) return;
    if (b.nudgePan) AddNudge(tiles, out, "pan", local * b.nudgePan);
    if (b.nudgeTilt) AddNudge(tiles, out, "tilt", b.nudgeTilt);
    if (b.nudgeZoom) AddNudge(tiles, out, "zoom", b.nudgeZoom);
  } else if (b.isPanTilt) {
    AddPanTilt(tiles, out, local * b.pan, b.tilt);
  } else {
    AddZoom(tiles, out, b.zoom);
  }
}

// Takes a single reference for the whole event; a second call leaves the first stream in place.
// Send gives the reference back.
void Hold(JexConferenceTilesStream* stream, Outgoing* out) {
  if (out->stream) return;
  JexConferenceTilesStreamRef_(stream);
  out->stream = stream;
}

// A press on a tile's button: pin, strip and collapse act at once; the
// photo button asks for a photo; a camera button starts its commands.
void PressButton(JexConferenceTiles* tiles, JexConferenceTilesStroke* stroke,
                 JexConferenceTile* tile, const Hit& hit, Outgoing* out) {
  JexConferenceTilesStream* stream = tile->stream;
  // The priority a tile falls back to when unpinned or taken out of the strip: 1 for the local
  // camera, 0 for the others.
  const int32_t normal = !tile->isRemote && tile->kind == JEX_CONFERENCETILES_CAMERA;
  switch (hit.button) {
    case kPinSlot:
      tile->pinned = !tile->pinned;
      tile->priority = tile->pinned ? 1 : normal;
      JexConferenceTilesRequestRelayout_(tiles, true, true);
      return;
    case kStripSlot:
      if (tile->priority == 2) {
        tile->priority = normal;
      } else {
        tile->priority = 2;
        // Priority 2 and a pin exclude each other; pinning, in turn, overwrites the 2 with 1.
        tile->pinned = false;
      }
      // The expanded tile skips the relayout, but its new priority is stored.
      if (tile != tiles->expandedTile) JexConferenceTilesRequestRelayout_(tiles, true, true);
      return;
    case kCollapseSlot:
      if (tiles->expandedTile == tile) {
        tile->expanded = false;
        tiles->expandedTile = nullptr;
      } else {
        // At most one tile is expanded, so the previous one loses its flag before the pointer
        // moves on.
        if (tiles->expandedTile) tiles->expandedTile->expanded = false;
        tiles->expandedTile = tile;
        tile->expanded = true;
      }
      JexConferenceTilesRequestRelayout_(tiles, true, false);
      return;
    case kPhotoSlot:
      if (!stream || out->photoStream) return;
      JexConferenceTilesStreamRef_(stream);
      out->photoStream = stream;
      JexConferenceTilesDecorPhotoRequested_(tile);
      return;
    default:
      break;
  }
  // One stroke at a time drives a stream. While a continuous press or a rubber band holds it,
  // another finger's camera button is ignored and its stroke stays idle.
  if (!stream || stream->activeStroke) return;
  const ButtonValues b = ValuesOf(stream, hit.button, hit.bu, hit.bv);
  stroke->tile = tile;
  stroke->stream = stream;
  stroke->button = hit.button;
  if (b.momentary) {
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_CAMERACLICK;
  } else {
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_CAMERACONTINUOUS;
    stroke->repeat = b.repeat;
    stroke->isPanTilt = b.isPanTilt;
    // Only a continuous press claims the stream; a momentary one has no running motion to protect.
    stream->activeStroke = stroke;
  }
  // A continuous press sends a command even when its values are zero, while a momentary one at
  // rest sends nothing until its release.
  if (!b.momentary || b.hasValues) {
    Hold(stream, out);
    AddButtonCommands(tiles, tile, b, out);
  }
  JexConferenceTileSetPressedButton_(tile, (uint32_t)hit.button);
}

// Chooses the stroke's state from what lies under the press: item, background, button, rubber
// band, then the tile itself. Buttons that act at once, and a third finger on a pinched tile,
// leave the stroke idle.
void Started(JexConferenceTiles* tiles, JexConferenceTilesView* view,
             JexConferenceTilesStroke* stroke, int32_t x, int32_t y, Outgoing* out) {
  stroke->pressX = stroke->lastX = x;
  stroke->pressY = stroke->lastY = y;
  const Hit hit = HitTest(tiles, view, x, y);
  if (hit.item) {
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_ITEM;
    stroke->item = hit.item;
    JexConferenceTilesIndicatorPress_(hit.item);
    tiles->panelsHideAt = StrokeNowMs(tiles) + kStrokePanelHoldMs;
    return;
  }
  if (!hit.tile) {
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_BACKGROUND;
    return;
  }
  JexConferenceTile* tile = hit.tile;
  JexConferenceTilesStream* stream = tile->stream;
  if (hit.button >= 0) {
    PressButton(tiles, stroke, tile, hit, out);
    return;
  }
  // Tested before the tap and pinch states, so on an expanded tile whose camera can frame, a plain
  // press starts a band rather than a tap.
  if (tile->expanded && stream && !stream->activeStroke && CanFrame(tiles, stream)) {
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_RUBBERBAND;
    stroke->tile = tile;
    stroke->stream = stream;
    stroke->startU = stroke->currentU = hit.u;
    stroke->startV = stroke->currentV = hit.v;
    stream->activeStroke = stroke;
    return;
  }
  // The first finger on a tile becomes its head. A second one turns both strokes into a pinch,
  // even if the first was already dragging, and links them so that either can read the other's
  // position.
  if (!tile->head) {
    tile->head = stroke;
    stroke->tile = tile;
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_TILE;
  } else if (tile->head->state != JEX_CONFERENCETILESSTROKESTATE_PINCH) {
    JexConferenceTilesStroke* head = tile->head;
    head->state = stroke->state = JEX_CONFERENCETILESSTROKESTATE_PINCH;
    head->other = stroke;
    stroke->other = head;
    stroke->tile = tile;
  }
}

// The rubber band in the shared space, from the start point to the current
// one, or symmetric about the tile's centre when only zoom can follow it.
void PlaceBand(JexConferenceTiles* tiles, JexConferenceTilesView* view,
               const JexConferenceTilesStroke* stroke) {
  const JexRectangle& r = stroke->tile->target;
  const double w = r.right - r.left, h = r.bottom - r.top;
  double u0 = stroke->startU, v0 = stroke->startV;
  const double u1 = stroke->currentU, v1 = stroke->currentV;
  if (tiles->options.rubberBandZoomOnly || !stroke->stream->capabilities.panTiltHasNudge) {
    // Mirrors the current point through the centre: at (0.75, 0.6) the opposite corner is (0.25,
    // 0.4), giving a band half as wide as the tile.
    u0 = 1.0 - u1;
    v0 = 1.0 - v1;
  }
  const double left = r.left + w * std::fmin(u0, u1), right = r.left + w * std::fmax(u0, u1);
  // The picture's v runs downwards and the shared y upwards, so the larger v gives the smaller y,
  // which is the rectangle's top.
  const double top = r.bottom - h * std::fmax(v0, v1), bottom = r.bottom - h * std::fmin(v0, v1);
  view->rubberBand = {(int32_t)left, (int32_t)top, (int32_t)right, (int32_t)bottom};
}

// Continues the stroke from its state alone. The distance is measured from the press point, not
// the last position, so slow movement still adds up to a drag.
void Moved(JexConferenceTiles* tiles, JexConferenceTilesView* view,
           JexConferenceTilesStroke* stroke, int32_t x, int32_t y, Outgoing* out) {
  const int32_t moved = StrokeDistance(stroke->pressX, stroke->pressY, x, y);
  JexConferenceTile* tile = stroke->tile;
  switch (stroke->state) {
    case JEX_CONFERENCETILESSTROKESTATE_ITEM:
      // Leaving the item takes the press back.
      if (HitTest(tiles, view, x, y).item != stroke->item) Reset(stroke);
      tiles->panelsHideAt = StrokeNowMs(tiles) + kStrokePanelHoldMs;
      return;
    case JEX_CONFERENCETILESSTROKESTATE_CAMERACLICK: {
      // Leaving the button lets it go without a command.
      const Hit hit = HitTest(tiles, view, x, y);
      if (hit.tile != tile || hit.button != stroke->button) Reset(stroke);
      return;
    }
    case JEX_CONFERENCETILESSTROKESTATE_CAMERACONTINUOUS: {
      if (!stroke->repeat) return;
      // The joystick follows the pointer while it stays on it.
      const Hit hit = HitTest(tiles, view, x, y);
      // Off the button nothing is sent, so the camera goes on with its last values until the
      // pointer returns or is released.
      if (hit.tile != tile || hit.button != stroke->button || !stroke->stream) return;
      Hold(stroke->stream, out);
      AddButtonCommands(tiles, tile, ValuesOf(stroke->stream, hit.button, hit.bu, hit.bv), out);
      return;
    }
    case JEX_CONFERENCETILESSTROKESTATE_TILE:
      if (moved < kDragDistance) return;
      if (tile->placement == 2 && !tile->expanded) {
        JexConferenceTilesStrip* strip = tile->kind == JEX_CONFERENCETILES_CONTENT
                                             ? &tiles->contentStrip
                                             : &tiles->cameraStrip;
        strip->scrollState = 1;
        strip->lastStepNs = tiles->clockNs();
        stroke->movesStrip = true;
      }
      // lastX and lastY still hold the press point here, so the next move also covers the distance
      // spent on crossing the threshold.
      stroke->state = JEX_CONFERENCETILESSTROKESTATE_DRAG;
      stroke->movesFloating =
          tiles->pipActive && !tiles->options.pipLock && tile == tiles->floatingTile;
      return;
    case JEX_CONFERENCETILESSTROKESTATE_DRAG: {
      const int32_t dx = x - stroke->lastX, dy = y - stroke->lastY;
      int32_t fx = dx, fy = -dy;  // into the view's frame (y up)
      switch (view->orientation) {
        case 1: fx = -dx, fy = dy; break;
        case 2: fx = -dy, fy = -dx; break;
        case 3: fx = dy, fy = dx; break;
        default: break;
      }
      if (stroke->movesStrip) {
        JexConferenceTilesStrip* strip = tile->kind == JEX_CONFERENCETILES_CONTENT
                                             ? &tiles->contentStrip
                                             : &tiles->cameraStrip;
        const int64_t now = tiles->clockNs();
        // At least one nanosecond, so two moves at the same clock value don't divide by zero.
        const int64_t interval = now - strip->lastStepNs < 2 ? 1 : now - strip->lastStepNs;
        strip->offset += fx;
        // In pixels per second: 10 pixels in 10 ms give 1000. The limit of 4000 either way stops a
        // tiny interval from producing an extreme speed.
        strip->velocity = std::fmax(-4000.0, std::fmin(4000.0, fx * 1e9 / (double)interval));
        strip->lastStepNs = now;
        JexConferenceTilesRequestRelayout_(tiles, true, true);
      } else if (stroke->movesFloating) {
        // Both edges of each pair move together, so the tile keeps its size.
        tile->target.left += fx, tile->target.right += fx;
        tile->target.top += fy, tile->target.bottom += fy;
        JexConferenceTilesAnimationRequest(&tile->animation, 500, !tile->animation.running);
      } else {
        // Panning a zoomed video moves the part shown, the anchor kept in 0..1.
        const double w = tile->target.right - tile->target.left;
        const double h = tile->target.bottom - tile->target.top;
        if (w > 0 && h > 0) {
          // The anchor moves against the drag, so the picture follows the pointer. Dividing by the
          // zoom matches the enlarged picture: 80 pixels on a 400 wide tile at zoom 2 shift the
          // anchor by 0.1.
          tile->anchorX = std::fmin(1.0, std::fmax(0.0, tile->anchorX - fx / (w * tile->zoom)));
          tile->anchorY = std::fmin(1.0, std::fmax(0.0, tile->anchorY + fy / (h * tile->zoom)));
          JexVideoScreenSetCropAnchor(tile->screen, tile->anchorX, tile->anchorY);
        }
      }
      stroke->lastX = x, stroke->lastY = y;
      return;
    }
    case JEX_CONFERENCETILESSTROKESTATE_PINCH: {
      const JexConferenceTilesStroke* other = stroke->other;
      // The partner may be gone if its stroke was reset; this finger then only tracks its
      // position.
      if (other && view->zoomEnabled) {
        const double before = std::hypot(stroke->lastX - other->lastX, stroke->lastY - other->lastY);
        const double after = std::hypot(x - other->lastX, y - other->lastY);
        // Scales by the ratio of the finger distances, so a spread from 100 to 150 pixels
        // multiplies the zoom by 1.5. The test excludes fingers on the same spot, where the ratio
        // would be zero or undefined.
        if (before > 0 && after > 0) {
          tile->zoom *= after / before;
          JexVideoScreenZoom(tile->screen, after / before);
        }
      }
      stroke->lastX = x, stroke->lastY = y;
      return;
    }
    case JEX_CONFERENCETILESSTROKESTATE_BACKGROUND:
      if (moved > kMoveDistance) Reset(stroke);
      return;
    case JEX_CONFERENCETILESSTROKESTATE_RUBBERBAND: {
      if (moved <= kMoveDistance) return;
      const Hit hit = HitTest(tiles, view, x, y);
      // Outside the tile the band keeps its last corner, so current stays within this tile's
      // picture.
      if (hit.tile != tile) return;
      stroke->currentU = hit.u;
      stroke->currentV = hit.v;
      // Without zoom nudges no band appears, and the release then becomes a plain move to the
      // press point.
      if (!stroke->rubberBandShown && stroke->stream->capabilities.zoomHasNudge) {
        stroke->rubberBandShown = true;
        view->rubberBandShown = true;
      }
      if (stroke->rubberBandShown) PlaceBand(tiles, view, stroke);
      return;
    }
    default:
      return;
  }
}

// Finishes the stroke according to its state, then resets it whatever the state was. Commands and
// clicks are only queued here.
void Ended(JexConferenceTiles* tiles, JexConferenceTilesView* view,
           JexConferenceTilesStroke* stroke, Outgoing* out) {
  JexConferenceTile* tile = stroke->tile;
  switch (stroke->state) {
    case JEX_CONFERENCETILESSTROKESTATE_ITEM:
      // The item stays pressed a while; its click runs after the lock.
      if (JexConferenceTilesIndicator* item = stroke->item) {
        const int64_t now = StrokeNowMs(tiles);
        JexConferenceTilesIndicatorRelease_(item, now);
        // The press now belongs to the ring. Clearing the pointer keeps the Reset at the end from
        // taking the press back a second time.
        stroke->item = nullptr;
        if (!out->clicked) {
          // This reference lets the item be released between the end of the lock and the click.
          JexConferenceTilesIndicatorRef_(item);
          out->clicked = item;
        }
        tiles->panelsHideAt = now + kStrokePanelHoldMs;
      }
      break;
    case JEX_CONFERENCETILESSTROKESTATE_CAMERACONTINUOUS:
      // The stop command.
      if (stroke->stream) {
        Hold(stroke->stream, out);
        if (stroke->isPanTilt) {
          AddPanTilt(tiles, out, 0, 0);
        } else {
          AddZoom(tiles, out, 0);
        }
      }
      break;
    case JEX_CONFERENCETILESSTROKESTATE_CAMERACLICK:
      // Reports the release with no commands, the nudges having gone out at the press.
      if (stroke->stream) Hold(stroke->stream, out);  // an empty list
      break;
    case JEX_CONFERENCETILESSTROKESTATE_TILE: {
      const int64_t now = StrokeNowMs(tiles);
      // The second tap must end on the same tile within 300 ms of the first one's end: after a tap
      // at 1000, one at 1300 still counts. Clearing the pending tile keeps a third tap from
      // forming another pair with the second.
      if (tiles->pendingTapTile == tile && now <= tiles->pendingTapDeadline) {
        tiles->pendingTapTile = nullptr;
        if (tiles->expandedTile == tile) {
          tile->expanded = false;
          tiles->expandedTile = nullptr;
        } else {
          if (tiles->expandedTile) tiles->expandedTile->expanded = false;
          tiles->expandedTile = tile;
          tiles->expandedView = view;
          tile->expanded = true;
        }
        JexConferenceTilesRequestRelayout_(tiles, true, false);
      } else {
        tiles->pendingTapTile = tile;
        tiles->pendingTapDeadline = now + kTapMs;
      }
      break;
    }
    case JEX_CONFERENCETILESSTROKESTATE_DRAG:
      if (stroke->movesStrip) {
        (tile->kind == JEX_CONFERENCETILES_CONTENT ? tiles->contentStrip : tiles->cameraStrip)
            .scrollState = 2;
      } else if (stroke->movesFloating && tile->view) {
        // Snap to the nearest corner or edge centre of the layout rectangle.
        const JexRectangle& a = tile->view->layoutRect;
        const JexRectangle& t = tile->target;
        const int32_t L = t.left - a.left, R = a.right - t.right;
        const int32_t B = t.top - a.top, T = a.bottom - t.bottom;
        // An edge is chosen when its gap is less than half the opposite one: gaps of 100 and 500
        // give 0, 500 and 100 give 2, and 300 and 300 give the centre, 1.
        int32_t px = 2 * L < R ? 0 : 2 * R < L ? 2 : 1;
        int32_t py = 2 * B < T ? 0 : 2 * T < B ? 2 : 1;
        if (px == 1 && py == 1) {
          const int32_t A = (int32_t)((uint32_t)L * (uint32_t)(T + B));
          const int32_t C = (int32_t)((uint32_t)B * (uint32_t)(L + R));
          if (A < C) {
            if (-A < C) {
              py = 2;
            } else {
              px = 0;
            }
          } else if (-A < C) {
            px = 2;
          } else {
            py = 0;
          }
        }
        tiles->options.pipX = px;
        tiles->options.pipY = py;
        JexConferenceTilesRequestRelayout_(tiles, true, true);
      }
      break;
    case JEX_CONFERENCETILESSTROKESTATE_PINCH: {
      JexConferenceTilesStroke* other = stroke->other;
      if (other) {
        // The remaining finger goes on as a drag and takes over as head, so lifting one finger
        // doesn't end the gesture and another finger can pinch again. The head is moved before
        // Reset, which would otherwise clear it.
        other->state = JEX_CONFERENCETILESSTROKESTATE_DRAG;
        other->other = nullptr;
        stroke->other = nullptr;
        if (tile->head == stroke) tile->head = other;
      }
      break;
    }
    case JEX_CONFERENCETILESSTROKESTATE_BACKGROUND:
      // A tap that brings the panels up while both strips are closed also makes the tapped view
      // the primary one.
      if (!tiles->panelsShown && !tiles->cameraStrip.expanded && !tiles->contentStrip.expanded) {
        tiles->primary = view;
      }
      tiles->panelsShown = !tiles->panelsShown;
      break;
    case JEX_CONFERENCETILESSTROKESTATE_RUBBERBAND: {
      JexConferenceTilesStream* stream = stroke->stream;
      // The moves below are offsets from the centre of the picture, and on a mirrored stream their
      // horizontal part changes sign.
      const double sign = stream->mirrored ? -1.0 : 1.0;
      const double su = stroke->startU, sv = stroke->startV;
      const double cu = stroke->currentU, cv = stroke->currentV;
      JexConferenceTilesStreamRef_(stream);
      out->stream = stream;
      if (!stroke->rubberBandShown) {
        // A press without a band centres on the start point: at (0.7, 0.5) the pan is -0.2, or 0.2
        // when mirrored, and the tilt 0.
        AddMove(tiles, out, sign * (0.5 - su), 0.5 - sv);
      } else if (tiles->options.rubberBandZoomOnly || !stream->capabilities.panTiltHasNudge) {
        AddMagnify(tiles, out,
                   1.0 / std::fmax(std::fmax(std::fabs(2 * cu - 1), std::fabs(2 * cv - 1)), 0.001));
      } else {
        // First centres the band's middle, then zooms until its longer side fills the picture. A
        // band from (0.25, 0.4) to (0.75, 0.6) moves by 0 and zooms by 2; the floor of 0.001
        // limits the zoom to 1000.
        AddMove(tiles, out, sign * (0.5 - (su + cu) / 2), 0.5 - (sv + cv) / 2);
        AddMagnify(tiles, out,
                   1.0 / std::fmax(std::fmax(std::fabs(cu - su), std::fabs(cv - sv)), 0.001));
      }
      view->rubberBandShown = false;
      break;
    }
    default:
      break;
  }
  Reset(stroke);
}

void BeginAfresh(JexConferenceTilesStroke* stroke) {
  Reset(stroke);
}

}  // namespace

// Holds the lock while the stroke is updated and calls Send after the scope ends. Moves and
// releases without a press find the stroke idle and are ignored.
void JexConferenceTilesViewMouseEvent(JexConferenceTilesView* view,
                                      const JexConferenceTilesMouseEvent* event) {
  JexConferenceTiles* tiles = view->tiles;
  Outgoing out = {};
  {
    Locked locked(&tiles->lock);
    JexConferenceTilesStroke* stroke = &tiles->mouseStroke;
    switch (event->action) {
      case 0:
        // A press whose release was never delivered may still be active; resetting it clears its
        // links before the stroke is used again.
        BeginAfresh(stroke);
        Started(tiles, view, stroke, event->x, event->y, &out);
        break;
      case 1:
        if (stroke->state != JEX_CONFERENCETILESSTROKESTATE_IDLE) Ended(tiles, view, stroke, &out);
        break;
      case 2:
        if (stroke->state != JEX_CONFERENCETILESSTROKESTATE_IDLE) {
          Moved(tiles, view, stroke, event->x, event->y, &out);
        }
        break;
      case 3: {
        const Hit hit = HitTest(tiles, view, event->x, event->y);
        if (hit.tile && (hit.button == kPinSlot || hit.button == kStripSlot ||
                         hit.button == kCollapseSlot)) {
          // Over the pin, strip or collapse button a turn acts as a press.
          PressButton(tiles, &tiles->mouseStroke, hit.tile, hit, &out);
        } else if (hit.tile && view->zoomEnabled && event->wheelSteps != 0) {
          // The two factors are reciprocal, so equal turns in and out bring the zoom back apart
          // from rounding.
          const double step = event->wheelSteps > 0 ? 17.0 / 16.0 : 16.0 / 17.0;
          for (int32_t i = 0; i < std::abs(event->wheelSteps); i++) {
            hit.tile->zoom *= step;
            JexVideoScreenZoom(hit.tile->screen, step);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  Send(tiles, &out);
}

void JexConferenceTilesViewTouchEvent(JexConferenceTilesView* view,
                                      const JexConferenceTilesTouchEvent* event) {
  JexConferenceTiles* tiles = view->tiles;
  Outgoing out = {};
  {
    Locked locked(&tiles->lock);
    JexConferenceTilesStroke* stroke = nullptr;
    for (JexConferenceTilesStroke& s : tiles->touchStrokes) {
      const bool idle = s.state == JEX_CONFERENCETILESSTROKESTATE_IDLE;
      // A new finger takes the first idle slot, while moves and ends look for the active stroke
      // with their id. Idle slots are skipped there because a reset leaves the old id in place.
      if (event->phase == 0 ? idle : (!idle && s.touchId == event->touchId)) {
        stroke = &s;
        break;
      }
    }
    if (stroke) {  // a move or end without a stroke, or an eleventh finger, is ignored
      switch (event->phase) {
        case 0:
          stroke->touchId = event->touchId;
          Started(tiles, view, stroke, event->x, event->y, &out);
          // The press needed no follow-up, such as one on the pin button, so the slot gives up the
          // finger at once.
          if (stroke->state == JEX_CONFERENCETILESSTROKESTATE_IDLE) stroke->touchId = -1;
          break;
        case 1:
          Moved(tiles, view, stroke, event->x, event->y, &out);
          break;
        case 2:
          Ended(tiles, view, stroke, &out);
          stroke->touchId = -1;
          break;
        default:
          break;
      }
    }
  }
  Send(tiles, &out);
}

// Resets strokes that refer to the tile or the stream, so none keeps a pointer to something going
// away. A null argument matches nothing. The main lock must be held, as strokes are changed here.
void JexConferenceTilesForgetStrokes_(JexConferenceTiles* tiles, const JexConferenceTile* tile,
                                      const JexConferenceTilesStream* stream) {
  auto forget = [&](JexConferenceTilesStroke* s) {
    if (s->state == JEX_CONFERENCETILESSTROKESTATE_IDLE) return;
    if ((tile && s->tile == tile) || (stream && s->stream == stream)) {
      if (s->rubberBandShown) {
        // A stroke doesn't record its view, so the band is hidden in all of them.
        for (uint32_t v = 0; v < tiles->viewCount; v++) tiles->views[v]->rubberBandShown = false;
      }
      Reset(s);
    }
  };
  forget(&tiles->mouseStroke);
  for (JexConferenceTilesStroke& s : tiles->touchStrokes) forget(&s);
}

// Matches only strokes still pressing the item; Reset takes their presses back, so it has to run
// while the indicator is alive.
void JexConferenceTilesForgetItemStrokes_(JexConferenceTiles* tiles,
                                          const JexConferenceTilesIndicator* item) {
  auto forget = [&](JexConferenceTilesStroke* s) {
    if (s->state == JEX_CONFERENCETILESSTROKESTATE_ITEM && s->item == item) Reset(s);
  };
  forget(&tiles->mouseStroke);
  for (JexConferenceTilesStroke& s : tiles->touchStrokes) forget(&s);
}
