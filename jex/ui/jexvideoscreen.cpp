// The video screen node.
#include "jex/ui/jexvideoscreen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "jex/ui/jexui.h"
#include "jex/ui/jexuilocked.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframetransform.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

using Locked = JexUiLocked;

// Where the unit-square shape sits in a w x h rectangle: centred, at the
// size of the shorter side.
void ShapePlace(double w, double h, double* ox, double* oy, double* m) {
  *m = w < h ? w : h;
  *ox = w > h ? (w - h) / 2 : 0;
  *oy = w > h ? 0 : (h - w) / 2;
}

// The cast holds because node is the first member of JexVideoScreen, so both share one address.
// Putting a field before node would break each callback below.
JexVideoScreen* ScreenOf(JexSceneNode* node) { return reinterpret_cast<JexVideoScreen*>(node); }

}  // namespace

bool JexVideoScreenTransformVideoFrame(JexVideoScreen* s, JexMediaFormat target,
                                       const JexVideoFrameTransform* t) {
  // Built in a separate frame because the current one is the source; if the transform fails, the
  // current frame is left as it was.
  JexVideoFrame transformed;
  if (!JexVideoFrameConstructTransformed(&transformed, target, t, &s->current, s->allocator,
                                         s->allocator)) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Failed to construct transformed screen video frame.");
    return false;
  }
  bool assigned = JexVideoFrameAssign(&s->current, &transformed) != nullptr;
  // Runs whether or not the assignment worked: this local use of the frame has to end on both
  // paths.
  JexVideoFrameDestruct(&transformed);
  if (!assigned) JEX_LOG_ERROR(JexUiGetCategory(), "Failed to assign video screen frame.");
  return assigned;
}

// Upload calls this before it reads planes. An I420 frame within the size limit passes through
// without a transform; otherwise one transform does both conversion and scaling.
bool JexVideoScreenNormalizeVideoFrame(JexVideoScreen* s, uint32_t maxTextureSize) {
  const JexVideoFrameImpl* frame = JexVideoFrameGetImpl(&s->current);
  if (!frame) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Failed to get video screen frame format.");
    return false;
  }
  JexVideoFrameTransform t;
  JexVideoFrameTransformConstructDefault(&t);
  // The orientation is checked here; the drawing turns and mirrors the
  // picture itself, so a frame that needs nothing else stays as it is.
  JexVideoFrameTransform orientation;
  // Only the success of this call matters; the computed orientation is dropped at once and never
  // reaches t.
  JexVideoFrameTransformConstructDefault(&orientation);
  bool upright = JexVideoFrameTransformSetFromOrientation(&s->current, &orientation);
  JexVideoFrameTransformDestruct(&orientation);
  if (!upright) {
    JEX_LOG_ERROR(JexUiGetCategory(), "Failed to compute normalization transform parameters.");
    JexVideoFrameTransformDestruct(&t);
    return false;
  }
  // The renderers take three I420 planes; every other format is converted.
  bool convert = frame->base.format != JexVideoFourcc("I420");
  bool resize = maxTextureSize != 0 && (frame->width > maxTextureSize || frame->height > maxTextureSize);
  bool ok = true;
  if (convert || resize) {
    if (resize) {
      // With a limit of 4096, a 5000 x 2000 frame becomes 4096 x 2000. When only the format
      // differs, t keeps its default scale.
      t.scaleWidth = frame->width < maxTextureSize ? frame->width : maxTextureSize;
      t.scaleHeight = frame->height < maxTextureSize ? frame->height : maxTextureSize;
    }
    // This replaces s->current, so a frame pointer fetched earlier must not be used afterwards.
    ok = JexVideoScreenTransformVideoFrame(s, JexVideoFourcc("I420"), &t);
  }
  JexVideoFrameTransformDestruct(&t);
  return ok;
}

void JexVideoScreenReleaseTextures_(JexVideoScreen* s) {
  // A renderer class may lack releaseTexture; the record is then just forgotten. A second call
  // finds no owner and only zeroes the record again.
  if (s->textureOwner && s->textureOwner->rendererClass->releaseTexture)
    s->textureOwner->rendererClass->releaseTexture(s->textureOwner, &s->texture);
  s->textureOwner = nullptr;
  // The zeroed width is what Draw tests to know that the current frame has to be uploaded again.
  memset(&s->texture, 0, sizeof s->texture);
}

namespace {

// Keeps one entry per scene with a running count, so attaching the same scene twice raises its
// count and takes no second slot.
void Attach(JexSceneNode* node, JexScene* scene, uint32_t count) {
  JexVideoScreen* s = ScreenOf(node);
  Locked lock(&node->lock);
  for (uint32_t i = 0; i < s->sceneCount; ++i) {
    if (s->scenes[i] == scene) {
      s->sceneCounts[i] += count;
      return;
    }
  }
  if (s->sceneCount == sizeof s->scenes / sizeof s->scenes[0]) return;  // shown, not counted
  s->scenes[s->sceneCount] = scene;
  s->sceneCounts[s->sceneCount++] = count;
}

void Detach(JexSceneNode* node, JexScene* scene, uint32_t count) {
  JexVideoScreen* s = ScreenOf(node);
  Locked lock(&node->lock);
  for (uint32_t i = 0; i < s->sceneCount; ++i) {
    if (s->scenes[i] != scene) continue;
    // With 3 uses held, detaching 1 leaves 2, while detaching 3 or more removes the entry.
    if (s->sceneCounts[i] > count) {
      s->sceneCounts[i] -= count;
      return;
    }
    // The last entry fills the gap, so the order of scenes is not kept. If the removed entry is
    // the last, it is copied onto itself and the lower count drops it.
    s->scenes[i] = s->scenes[s->sceneCount - 1];
    s->sceneCounts[i] = s->sceneCounts[s->sceneCount - 1];
    if (--s->sceneCount == 0) JexVideoScreenReleaseTextures_(s);
    return;
  }
}

// Maps bytes to the 0..1 range of the renderer: 255 gives 1.0 and the default background 32 about
// 0.125.
void SetScreenColor(JexSceneRenderer* r, const uint8_t rgb[3], uint8_t alpha) {
  r->rendererClass->setColor(r, rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, alpha / 255.0f);
}

// Takes the next due frame, if any, as the current one.
bool TakeFrame(JexVideoScreen* s) { return JexVideoBufferGetFrame(&s->buffer, &s->current); }

// Draw calls this with the node lock held. An empty frame drops the textures, while a failed
// normalization returns early and leaves the previous textures in place.
void Upload(JexVideoScreen* s, JexSceneRenderer* r) {
  JexVideoFrameImpl* frame = JexVideoFrameGetImpl(&s->current);
  if (frame == nullptr || frame->width == 0 || frame->height == 0) {
    JexVideoScreenReleaseTextures_(s);
    return;
  }
  // A renderer class without this function yields 0, which the normalization takes as no limit.
  uint32_t maxSize = r->rendererClass->getMaxTextureSize ? r->rendererClass->getMaxTextureSize(r) : 0;
  if (!JexVideoScreenNormalizeVideoFrame(s, maxSize)) return;
  // Fetched again because the normalization may have put a new frame in s->current.
  frame = JexVideoFrameGetImpl(&s->current);
  if (frame->planeCount < 3) return;
  const JexVideoPlane* p = frame->planes;
  // The record holds the textures of one renderer, so those of another are handed back before the
  // record is filled again.
  if (s->textureOwner && s->textureOwner != r) JexVideoScreenReleaseTextures_(s);
  // Each plane starts at its offset inside its buffer, and rows are pitch bytes apart, which may
  // exceed the visible width.
  if (r->rendererClass->uploadFrame(r, &s->texture, p[0].buffer + p[0].offset, (int32_t)p[0].pitch,
                                    p[1].buffer + p[1].offset, (int32_t)p[1].pitch,
                                    p[2].buffer + p[2].offset, (int32_t)p[2].pitch,
                                    (uint32_t)frame->width, (uint32_t)frame->height)) {
    s->textureOwner = r;
  }
}

void Draw(JexSceneNode* node, JexScene* scene) {
  JexVideoScreen* s = ScreenOf(node);
  JexSceneRenderer* r = scene->renderer;
  if (r == nullptr) return;
  Locked lock(&node->lock);
  // Read before TakeFrame, which can replace the current frame.
  bool sized = JexVideoFrameGetWidth(&s->current) != 0;
  // The second test uploads the current frame again when no new one is due but the textures are
  // gone, for instance after the last scene was detached and the screen attached again.
  if (TakeFrame(s) || (s->texture.width == 0 && sized)) {
    Upload(s, r);
  } else if (!JexVideoFrameGetWidth(&s->current) && s->textureOwner) {
    JexVideoScreenReleaseTextures_(s);  // cleared: the textures go
  }
  double w = s->x1 - s->x0, h = s->y1 - s->y0;
  const JexSceneRendererOps* c = r->rendererClass;
  c->pushMatrix(r);
  // Moves the origin to the rectangle's lower left corner; everything drawn below uses 0..w and
  // 0..h.
  JexMatrix4 at;
  JexMatrix4SetTranslation(&at, (float)s->x0, (float)s->y0, (float)s->z);
  c->multiplyMatrix(r, at.m);
  JexSceneRectShape rect;
  JexSceneRectShapeConstruct(&rect, (float)w, (float)h, (float)s->borderWidth);
  // Stays set only if the renderer can clip. Otherwise it becomes null below, and the later tests
  // then draw a plain rectangle with its own background and border.
  JexSceneShape* shape = s->shape;
  if (shape && c->beginClip) {
    // The shape marks the stencil, then takes the background; the picture
    // drawn after shows only inside it.
    double ox, oy, m;
    // In a 4 x 2 rectangle the shape gets size 2 at offset (1, 0).
    ShapePlace(w, h, &ox, &oy, &m);
    c->pushMatrix(r);
    JexMatrix4 place;
    JexMatrix4SetTranslation(&place, (float)ox, (float)oy, 0);
    JexMatrix4Scale(&place, (float)m, (float)m, 1);
    c->multiplyMatrix(r, place.m);
    c->beginClip(r);
    shape->shapeClass->bind(shape, scene);
    shape->shapeClass->fill(shape, scene);
    c->useClip(r);
    if (s->backgroundAlpha != 0) {
      SetScreenColor(r, s->backgroundColor, s->backgroundAlpha);
      shape->shapeClass->fill(shape, scene);
    }
    if (s->borderEnabled && s->borderAlpha != 0 && shape->shapeClass->outline) {
      SetScreenColor(r, s->borderColor, s->borderAlpha);
      shape->shapeClass->outline(shape, scene);
    }
    // The shape's matrix is popped before the rectangle is bound, so the picture uses rectangle
    // coordinates; the clip itself lasts until endClip.
    shape->shapeClass->unbind(shape, scene);
    c->popMatrix(r);
  } else {
    shape = nullptr;
  }
  rect.shape.shapeClass->bind(&rect.shape, scene);
  if (!shape && s->backgroundAlpha != 0) {
    SetScreenColor(r, s->backgroundColor, s->backgroundAlpha);
    rect.shape.shapeClass->fill(&rect.shape, scene);
  }
  // Cleared first, so that Pick reports no picture position when this draw shows no picture.
  s->imageWidth = s->imageHeight = 0;
  // The layout divides by the picture's sides, hence the tests for zero.
  if (s->texture.width != 0 && s->texture.height != 0 && w > 0 && h > 0) {
    JexVideoScreenLayout layout;
    // Passing &s->zoom stores the clamped zoom, so excess from JexVideoScreenZoom does not build
    // up across draws.
    JexVideoScreenComputeLayout(s, s->texture.width, s->texture.height, &s->zoom, &layout);
    // Pan divides by these values, so a tiny or negative overflow is replaced by 1.
    s->overflowX = layout.overflowX < 0.01 ? 1.0 : layout.overflowX;
    s->overflowY = layout.overflowY < 0.01 ? 1.0 : layout.overflowY;
    s->imageLeft = layout.left;
    s->imageBottom = layout.bottom;
    s->imageWidth = layout.right - layout.left;
    s->imageHeight = layout.top - layout.bottom;
    // The rectangle clips the picture: draw only the visible part of it.
    double left = std::max(layout.left, 0.0), right = std::min(layout.right, w);
    double bottom = std::max(layout.bottom, 0.0), top = std::min(layout.top, h);
    if (right > left && top > bottom) {
      // The visible part as a fraction of the picture. For a picture from -0.5 to 1.5 in a
      // rectangle of width 1, s0 is 0.25 and s1 is 0.75.
      float s0 = (float)((left - layout.left) / s->imageWidth);
      float s1 = (float)((right - layout.left) / s->imageWidth);
      // Mirroring turns a range of 0.5..1 into 0.5..0; the reversed order is what flips the
      // picture.
      if (s->mirrored) {
        s0 = 1.0f - s0;
        s1 = 1.0f - s1;
      }
      // Vertical fractions count down from the picture's top, while node coordinates grow upwards.
      // The second entry here therefore belongs to the top edge, whereas the second entry of where
      // is the bottom edge.
      const float part[4] = {s0, (float)((layout.top - top) / s->imageHeight), s1,
                             (float)((layout.top - bottom) / s->imageHeight)};
      const float where[4] = {(float)left, (float)bottom, (float)right, (float)top};
      c->drawTexture(r, &s->texture, where, part);
      // Bound again after the texture draw, because the outline and the unbind below work on the
      // rectangle.
      rect.shape.shapeClass->bind(&rect.shape, scene);
    }
  }
  if (shape) {
    c->endClip(r);
  } else if (s->borderEnabled && s->borderAlpha != 0) {
    SetScreenColor(r, s->borderColor, s->borderAlpha);
    rect.shape.shapeClass->outline(&rect.shape, scene);
  }
  rect.shape.shapeClass->unbind(&rect.shape, scene);
  c->popMatrix(r);
}

// Tests the segment against the plane at z, then the rectangle with its edges included, then the
// shape. t and hit are written only on success, so a miss leaves the caller's values alone.
bool Pick(JexSceneNode* node, const float p0[3], const float p1[3], float* t, int32_t*, int32_t*,
          float hit[4]) {
  JexVideoScreen* s = ScreenOf(node);
  Locked lock(&node->lock);
  float at, xy[2];
  if (!JexSceneLeafIntersect(p0, p1, (float)s->z, *t, &at, xy)) return false;
  if (xy[0] < s->x0 || xy[0] > s->x1 || xy[1] < s->y0 || xy[1] > s->y1) return false;
  if (s->shape && s->shape->shapeClass->contains) {
    double ox, oy, m;
    ShapePlace(s->x1 - s->x0, s->y1 - s->y0, &ox, &oy, &m);
    // Undoes the placement used by Draw: in a 4 x 2 rectangle at the origin, x = 3 becomes (3 - 1)
    // / 2 = 1, the shape's right edge. The test of m comes first to avoid dividing by zero.
    if (m <= 0 || !s->shape->shapeClass->contains(s->shape, (float)((xy[0] - s->x0 - ox) / m),
                                                  (float)((xy[1] - s->y0 - oy) / m)))
      return false;
  }
  hit[0] = xy[0];
  hit[1] = xy[1];
  bool image = s->imageWidth != 0 && s->imageHeight != 0;
  // Uses the rectangle of the last draw. With imageLeft 0.25 and imageWidth 0.5, x = 0.5 gives
  // 0.5, and x = 0.1 gives -0.3: points beside the picture fall outside 0..1. Mirroring is not
  // applied.
  hit[2] = image ? (float)((xy[0] - s->x0 - s->imageLeft) / s->imageWidth) : 0.0f;
  hit[3] = image ? (float)((xy[1] - s->y0 - s->imageBottom) / s->imageHeight) : 0.0f;
  *t = at;
  return true;
}

bool Dispatch(JexSceneNode* node, const int32_t*, const int32_t*, const float hit[4],
              void* userData, void* viewUserData) {
  // Loaded once, so the pointer tested is the pointer called. The node lock is not taken here, so
  // the callback may use the screen's setters.
  if (JexSceneNodeCallback callback = node->callback.load())
    callback(node, hit, userData, viewUserData);
  return true;
}

const JexSceneNodeClass kVideoScreenClass = {
    .attach = Attach, .detach = Detach, .draw = Draw, .pick = Pick, .dispatch = Dispatch};

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

}  // namespace

void JexVideoScreenComputeLayout(const JexVideoScreen* s, double v, double u, double* zoom,
                                 JexVideoScreenLayout* out) {
  double w = s->x1 - s->x0, h = s->y1 - s->y0;
  // Compares v / u with w / h without dividing: true when the picture is relatively wider than the
  // rectangle.
  bool wider = v * h > u * w;
  double dv = v, du = u;
  if (s->scaling == JEX_VIDEOSCREEN_FILL || s->scaling == JEX_VIDEOSCREEN_FIT) {
    bool fit = s->scaling == JEX_VIDEOSCREEN_FIT;
    double c, d;
    // Chooses the side that sets the scale. For 1600 x 900 in a 1 x 1 rectangle, fill takes the
    // height and gives 1.778 x 1, while fit takes the width and gives 1 x 0.5625. The zoom limit
    // caps that side at its natural size times maxZoom.
    if (wider != fit) {
      d = s->maxZoomEnabled ? std::min(h, u * s->maxZoom) : h;
      c = d * v / u;
    } else {
      c = s->maxZoomEnabled ? std::min(w, v * s->maxZoom) : w;
      d = c * u / v;
    }
    dv = c;
    du = d;
    if (!fit) {
      // Shrinks a fill that would crop too much. With a limit of 0.75 the 1.778 x 1 picture
      // becomes 1.333 x 0.75: a quarter of its width is cropped and gaps appear above and below. A
      // limit of 0 never passes this test.
      if (wider && w < s->fillLimitX * c) {
        dv = w / s->fillLimitX;
        du = dv * u / v;
      } else if (!wider && h < s->fillLimitY * d) {
        du = h / s->fillLimitY;
        dv = du * v / u;
      }
    }
  } else if (s->scaling == JEX_VIDEOSCREEN_INTEGER) {
    // The largest whole multiple that fits, but at least 1: 640 x 360 in 1500 x 800 gives 2.22, so
    // 2. A picture larger than the rectangle keeps its natural size and overflows.
    double k = std::min(w / v, h / u);
    if (s->maxZoomEnabled) k = std::min(k, s->maxZoom);
    k = std::max(std::floor(k), 1.0);
    dv = v * k;
    du = u * k;
  }
  if (*zoom > 4) {
    *zoom = 4;
  } else {
    // The lower zoom bound is 1 if the picture fits, else the zoom at which its critical side just
    // spans the rectangle: 1 / 1.778 = 0.5625 for the fill example, which shows the whole picture.
    double least = dv <= w && du <= h ? 1.0 : (wider ? w / dv : h / du);
    if (*zoom < least) *zoom = least;
  }
  out->displayedWidth = dv;
  out->displayedHeight = du;
  // Positive overflow is cropped, negative is gap. The anchor counts only for cropping; a gap is
  // split evenly.
  out->overflowX = dv * *zoom - w;
  out->overflowY = du * *zoom - h;
  double ax = out->overflowX > 0 ? s->anchorX : 0.5;
  double ay = out->overflowY > 0 ? s->anchorY : 0.5;
  // With w = 1, overflow 0.5 and anchor 0.5, the picture runs from -0.25 to 1.25. Anchor 0 lines
  // up the right edges, anchor 1 the left edges.
  out->right = out->overflowX * ax + w;
  out->left = out->right - dv * *zoom;
  out->top = out->overflowY * ay + h;
  out->bottom = out->top - du * *zoom;
}

JexVideoScreen* JexVideoScreenConstruct(JexVideoScreen* s, JexAllocator* allocator) {
  // Zero is the start value of everything not set below: no shape, scenes, textures, crop limit or
  // zoom limit.
  memset(static_cast<void*>(s), 0, sizeof *s);
  if (!JexSceneNodeConstruct(&s->node, &kVideoScreenClass)) return nullptr;
  if (!JexVideoBufferConstruct(&s->buffer, allocator)) goto noBuffer;
  if (!JexVideoFrameConstructDefault(&s->current, allocator)) goto noCurrent;
  s->scaling = JEX_VIDEOSCREEN_FILL;
  memset(s->backgroundColor, 32, 3);
  s->backgroundAlpha = 255;
  memset(s->borderColor, 128, 3);
  s->borderAlpha = 255;
  s->borderWidth = 0.02;
  s->x1 = s->y1 = 1.0;
  s->anchorX = s->anchorY = 0.5;
  // Keeps Pan from dividing by zero before the first draw.
  s->overflowX = s->overflowY = 1.0;
  s->zoom = 1.0;
  s->allocator = allocator;
  return s;
// The labels undo, in reverse order, just the parts already built.
noCurrent:
  JexVideoBufferDestruct(&s->buffer);
noBuffer:
  JexSceneNodeDestruct(&s->node);
  return nullptr;
}

void JexVideoScreenDestruct(JexVideoScreen* s) {
  JexSharedPtrDestruct(&s->current);
  JexVideoBufferDestruct(&s->buffer);
  JexSceneNodeDestruct(&s->node);
}

// Holds the node lock for one body, so a draw sees all of a setter's changes or none. Bodies
// joined by commas need their own parentheses, or the preprocessor would split them into several
// arguments.
#define JEX_VIDEOSCREEN_SET(body) \
  do {                            \
    Locked lock(&s->node.lock);   \
    body;                         \
  } while (0)

void JexVideoScreenSetBounds(JexVideoScreen* s, double x0, double y0, double x1, double y1,
                             double z) {
  JEX_VIDEOSCREEN_SET((s->x0 = x0, s->y0 = y0, s->x1 = x1, s->y1 = y1, s->z = z));
}
void JexVideoScreenSetScaling(JexVideoScreen* s, int32_t scaling) {
  JEX_VIDEOSCREEN_SET(s->scaling = scaling);
}
void JexVideoScreenSetMirrored(JexVideoScreen* s, bool mirrored) {
  JEX_VIDEOSCREEN_SET(s->mirrored = mirrored);
}
void JexVideoScreenSetBackgroundColor(JexVideoScreen* s, const uint8_t rgb[3]) {
  JEX_VIDEOSCREEN_SET(memcpy(s->backgroundColor, rgb, 3));
}
void JexVideoScreenSetBackgroundAlpha(JexVideoScreen* s, uint8_t alpha) {
  JEX_VIDEOSCREEN_SET(s->backgroundAlpha = alpha);
}
void JexVideoScreenSetBorderEnabled(JexVideoScreen* s, bool enabled) {
  JEX_VIDEOSCREEN_SET(s->borderEnabled = enabled);
}
void JexVideoScreenSetBorderColor(JexVideoScreen* s, const uint8_t rgb[3]) {
  JEX_VIDEOSCREEN_SET(memcpy(s->borderColor, rgb, 3));
}
void JexVideoScreenSetBorderAlpha(JexVideoScreen* s, uint8_t alpha) {
  JEX_VIDEOSCREEN_SET(s->borderAlpha = alpha);
}
void JexVideoScreenSetBorderWidth(JexVideoScreen* s, double width) {
  JEX_VIDEOSCREEN_SET(s->borderWidth = width);
}
void JexVideoScreenSetShape(JexVideoScreen* s, JexSceneShape* shape) {
  JEX_VIDEOSCREEN_SET(s->shape = shape);
}
void JexVideoScreenSetMaxCrop(JexVideoScreen* s, double x, double y) {
  // Stored as the part that must stay visible: a largest crop of 0.25 becomes 0.75, which the
  // layout can divide by directly.
  JEX_VIDEOSCREEN_SET((s->fillLimitX = 1 - x, s->fillLimitY = 1 - y));
}
void JexVideoScreenSetMaxZoom(JexVideoScreen* s, double maxZoom) {
  JEX_VIDEOSCREEN_SET((s->maxZoom = maxZoom, s->maxZoomEnabled = true));
}
void JexVideoScreenSetCropAnchor(JexVideoScreen* s, double x, double y) {
  JEX_VIDEOSCREEN_SET((s->anchorX = Clamp01(x), s->anchorY = Clamp01(y)));
}
void JexVideoScreenPan(JexVideoScreen* s, double dx, double dy) {
  // Dividing by the overflow makes the picture follow dx: with overflow 0.5, a dx of 0.1 moves the
  // anchor by 0.2 and the picture by 0.1. The clamp stops at the picture's edge.
  JEX_VIDEOSCREEN_SET((s->anchorX = Clamp01(s->anchorX + dx / s->overflowX),
                       s->anchorY = Clamp01(s->anchorY + dy / s->overflowY)));
}
void JexVideoScreenZoom(JexVideoScreen* s, double factor) {
  JEX_VIDEOSCREEN_SET(s->zoom *= factor);
}

// Takes no node lock, so a producer does not wait for a running draw.
bool JexVideoScreenAddFrame(JexVideoScreen* s, const JexVideoFrame* frame) {
  JexVideoFrameImpl* impl = JexVideoFrameGetImpl(frame);
  if (impl == nullptr) return false;
  return JexVideoBufferAddFrame(&s->buffer, frame);
}

void JexVideoScreenClear(JexVideoScreen* s) {
  // The queue is emptied before the current frame, so no frame queued earlier can replace the
  // empty one at the next draw.
  JexVideoBufferClear(&s->buffer);
  Locked lock(&s->node.lock);
  JexVideoFrame empty;
  if (!JexVideoFrameConstructDefault(&empty, s->allocator)) return;
  JexVideoFrameAssign(&s->current, &empty);  // the next draw drops the textures
  JexVideoFrameDestruct(&empty);
}

bool JexVideoScreenSetName(JexVideoScreen* s, const char* name) {
  return JexVideoBufferSetName(&s->buffer, name);
}

void JexVideoScreenSetDelay(JexVideoScreen* s, int64_t minDelay, int64_t maxDelay) {
  JexVideoBufferSetDelayLimits(&s->buffer, minDelay, maxDelay);
}

const JexVideoBufferStatistics* JexVideoScreenGetBufferStatus(JexVideoScreen* s) {
  return JexVideoBufferGetStatistics(&s->buffer);
}

#undef JEX_VIDEOSCREEN_SET
