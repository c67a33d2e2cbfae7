// Mouse and touch strokes on the conference tiles: taps and double taps,
// drags that scroll a strip, move the floating picture or pan a zoomed
// video, pinches and wheel turns that zoom, and the rubber band that frames
// part of a remote camera's picture and becomes camera commands.
#include <cmath>
#include <cstring>

#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexuilocked.h"

namespace {

constexpr int64_t kTapMs = 300;
constexpr int64_t kCameraTimeout = 330;
constexpr int32_t kDragDistance = 5;   // a move of at least this starts a drag
constexpr int32_t kMoveDistance = 4;   // more than this leaves the background or starts a band

using Locked = JexUiLocked;

int64_t NowMs(const JexConferenceTiles* tiles) { return tiles->clockNs() / 1000000; }

int32_t Distance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return std::abs(x1 - x0) + std::abs(y1 - y0);
}

// Camera commands made under the main lock, sent after it is released.
struct Outgoing {
  JexConferenceTilesStream* stream;  // referenced while held
  JexCameraCommand commands[2];
  uint32_t count;
};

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

void Send(JexConferenceTiles* tiles, Outgoing* out) {
  if (!out->stream) return;
  if (tiles->onCameraCommands) {
    tiles->onCameraCommands(tiles, out->stream, out->commands, out->count, tiles->owner);
  }
  for (uint32_t i = 0; i < out->count; i++) JexCameraCommandDestruct(&out->commands[i]);
  JexConferenceTilesStreamUnref_(out->stream);
  out->stream = nullptr;
}

struct Hit {
  JexConferenceTile* tile;  // null: the background
  float u, v;               // in the tile's picture, 0..1, v downwards
};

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
  const int32_t sy = view->rect.bottom - y;
  JexConferenceTile* found = nullptr;
  for (JexConferenceTile* top : {tiles->floatingTile, tiles->expandedTile}) {
    if (!found && top && Shown(tiles, top) && Inside(top->target, sx, sy)) found = top;
  }
  for (uint32_t i = 0; !found && i < tiles->tileList.count; i++) {
    auto* tile = static_cast<JexConferenceTile*>(tiles->tileList.items[i]);
    if (Shown(tiles, tile) && Inside(tile->target, sx, sy)) found = tile;
  }
  Hit hit = {found, 0, 0};
  if (found) {
    const JexRectangle& r = found->target;
    hit.u = (float)(sx - r.left) / (float)(r.right - r.left);
    hit.v = (float)(r.bottom - sy) / (float)(r.bottom - r.top);
  }
  return hit;
}

void Reset(JexConferenceTilesStroke* stroke) {
  if (stroke->tile && stroke->tile->head == stroke) stroke->tile->head = nullptr;
  if (stroke->other) stroke->other->other = nullptr;
  if (stroke->stream && stroke->stream->activeStroke == stroke) stroke->stream->activeStroke = nullptr;
  const int64_t id = stroke->touchId;
  *stroke = JexConferenceTilesStroke{};
  stroke->touchId = id;
}

bool CanFrame(const JexConferenceTiles* tiles, const JexConferenceTilesStream* stream) {
  const JexCameraControlCapabilities& c = stream->capabilities;
  return c.zoomHasNudge || (c.panTiltHasNudge && !tiles->options.rubberBandZoomOnly);
}

void Started(JexConferenceTiles* tiles, JexConferenceTilesView* view,
             JexConferenceTilesStroke* stroke, int32_t x, int32_t y) {
  stroke->pressX = stroke->lastX = x;
  stroke->pressY = stroke->lastY = y;
  const Hit hit = HitTest(tiles, view, x, y);
  if (!hit.tile) {
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_BACKGROUND;
    return;
  }
  JexConferenceTile* tile = hit.tile;
  JexConferenceTilesStream* stream = tile->stream;
  if (tile->expanded && stream && !stream->activeStroke && CanFrame(tiles, stream)) {
    stroke->state = JEX_CONFERENCETILESSTROKESTATE_RUBBERBAND;
    stroke->tile = tile;
    stroke->stream = stream;
    stroke->startU = stroke->currentU = hit.u;
    stroke->startV = stroke->currentV = hit.v;
    stream->activeStroke = stroke;
    return;
  }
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
    u0 = 1.0 - u1;
    v0 = 1.0 - v1;
  }
  const double left = r.left + w * std::fmin(u0, u1), right = r.left + w * std::fmax(u0, u1);
  const double top = r.bottom - h * std::fmax(v0, v1), bottom = r.bottom - h * std::fmin(v0, v1);
  view->rubberBand = {(int32_t)left, (int32_t)top, (int32_t)right, (int32_t)bottom};
}

void Moved(JexConferenceTiles* tiles, JexConferenceTilesView* view,
           JexConferenceTilesStroke* stroke, int32_t x, int32_t y) {
  const int32_t moved = Distance(stroke->pressX, stroke->pressY, x, y);
  JexConferenceTile* tile = stroke->tile;
  switch (stroke->state) {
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
        const int64_t interval = now - strip->lastStepNs < 2 ? 1 : now - strip->lastStepNs;
        strip->offset += fx;
        strip->velocity = std::fmax(-4000.0, std::fmin(4000.0, fx * 1e9 / (double)interval));
        strip->lastStepNs = now;
        JexConferenceTilesRequestRelayout_(tiles, true, true);
      } else if (stroke->movesFloating) {
        tile->target.left += fx, tile->target.right += fx;
        tile->target.top += fy, tile->target.bottom += fy;
        JexConferenceTilesAnimationRequest(&tile->animation, 500, !tile->animation.running);
      } else {
        // Panning a zoomed video moves the part shown, the anchor kept in 0..1.
        const double w = tile->target.right - tile->target.left;
        const double h = tile->target.bottom - tile->target.top;
        if (w > 0 && h > 0) {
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
      if (other && view->zoomEnabled) {
        const double before = std::hypot(stroke->lastX - other->lastX, stroke->lastY - other->lastY);
        const double after = std::hypot(x - other->lastX, y - other->lastY);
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
      if (hit.tile != tile) return;
      stroke->currentU = hit.u;
      stroke->currentV = hit.v;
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

void Ended(JexConferenceTiles* tiles, JexConferenceTilesView* view,
           JexConferenceTilesStroke* stroke, Outgoing* out) {
  JexConferenceTile* tile = stroke->tile;
  switch (stroke->state) {
    case JEX_CONFERENCETILESSTROKESTATE_TILE: {
      const int64_t now = NowMs(tiles);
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
        other->state = JEX_CONFERENCETILESSTROKESTATE_DRAG;
        other->other = nullptr;
        stroke->other = nullptr;
        if (tile->head == stroke) tile->head = other;
      }
      break;
    }
    case JEX_CONFERENCETILESSTROKESTATE_BACKGROUND:
      if (!tiles->panelsShown && !tiles->cameraStrip.expanded && !tiles->contentStrip.expanded) {
        tiles->primary = view;
      }
      tiles->panelsShown = !tiles->panelsShown;
      break;
    case JEX_CONFERENCETILESSTROKESTATE_RUBBERBAND: {
      JexConferenceTilesStream* stream = stroke->stream;
      const double sign = stream->mirrored ? -1.0 : 1.0;
      const double su = stroke->startU, sv = stroke->startV;
      const double cu = stroke->currentU, cv = stroke->currentV;
      JexConferenceTilesStreamRef_(stream);
      out->stream = stream;
      if (!stroke->rubberBandShown) {
        AddMove(tiles, out, sign * (0.5 - su), 0.5 - sv);
      } else if (tiles->options.rubberBandZoomOnly || !stream->capabilities.panTiltHasNudge) {
        AddMagnify(tiles, out,
                   1.0 / std::fmax(std::fmax(std::fabs(2 * cu - 1), std::fabs(2 * cv - 1)), 0.001));
      } else {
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

void JexConferenceTilesViewMouseEvent(JexConferenceTilesView* view,
                                      const JexConferenceTilesMouseEvent* event) {
  JexConferenceTiles* tiles = view->tiles;
  Outgoing out = {};
  {
    Locked locked(&tiles->lock);
    JexConferenceTilesStroke* stroke = &tiles->mouseStroke;
    switch (event->action) {
      case 0:
        BeginAfresh(stroke);
        Started(tiles, view, stroke, event->x, event->y);
        break;
      case 1:
        if (stroke->state != JEX_CONFERENCETILESSTROKESTATE_IDLE) Ended(tiles, view, stroke, &out);
        break;
      case 2:
        if (stroke->state != JEX_CONFERENCETILESSTROKESTATE_IDLE) {
          Moved(tiles, view, stroke, event->x, event->y);
        }
        break;
      case 3: {
        const Hit hit = HitTest(tiles, view, event->x, event->y);
        if (hit.tile && view->zoomEnabled && event->wheelSteps != 0) {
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
      if (event->phase == 0 ? idle : (!idle && s.touchId == event->touchId)) {
        stroke = &s;
        break;
      }
    }
    if (stroke) {  // a move or end without a stroke, or an eleventh finger, is ignored
      switch (event->phase) {
        case 0:
          stroke->touchId = event->touchId;
          Started(tiles, view, stroke, event->x, event->y);
          if (stroke->state == JEX_CONFERENCETILESSTROKESTATE_IDLE) stroke->touchId = -1;
          break;
        case 1:
          Moved(tiles, view, stroke, event->x, event->y);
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

void JexConferenceTilesForgetStrokes_(JexConferenceTiles* tiles, const JexConferenceTile* tile,
                                      const JexConferenceTilesStream* stream) {
  auto forget = [&](JexConferenceTilesStroke* s) {
    if (s->state == JEX_CONFERENCETILESSTROKESTATE_IDLE) return;
    if ((tile && s->tile == tile) || (stream && s->stream == stream)) {
      if (s->rubberBandShown) {
        for (uint32_t v = 0; v < tiles->viewCount; v++) tiles->views[v]->rubberBandShown = false;
      }
      Reset(s);
    }
  };
  forget(&tiles->mouseStroke);
  for (JexConferenceTilesStroke& s : tiles->touchStrokes) forget(&s);
}
