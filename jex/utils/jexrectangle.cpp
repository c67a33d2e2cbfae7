// Rectangle arithmetic.
#include "jex/utils/jexrectangle.h"

namespace {

// Unites, scales and reshapes rectangles stored as four integer edges, with scaling done edge by
// edge through one rounding helper.
int32_t ScaleEdge(int32_t edge, float factor) {
  const float product = (float)edge * factor;
  // The cast truncates toward zero, so the half must carry the sign: -5 * 0.5 = -2.5 becomes -3.
  return (int32_t)(product > 0.0f ? product + 0.5f : product - 0.5f);
}

}  // namespace

void JexRectangleUnion(const JexRectangle* a, const JexRectangle* b, JexRectangle* out) {
  out->left = a->left < b->left ? a->left : b->left;
  out->top = a->top < b->top ? a->top : b->top;
  out->right = a->right > b->right ? a->right : b->right;
  out->bottom = a->bottom > b->bottom ? a->bottom : b->bottom;
}

void JexRectangleScale(JexRectangle* r, float factor) { JexRectangleScaleTo(r, r, factor); }

void JexRectangleScaleTo(const JexRectangle* r, JexRectangle* out, float factor) {
  // Reading from a copy lets out be the same record as r.
  const JexRectangle s = *r;
  out->left = ScaleEdge(s.left, factor);
  out->top = ScaleEdge(s.top, factor);
  out->right = ScaleEdge(s.right, factor);
  out->bottom = ScaleEdge(s.bottom, factor);
}

int32_t JexRectangleFitAspectRatio(JexRectangle* r, uint32_t numerator, uint32_t denominator,
                                   bool inside) {
  if (numerator == 0 || denominator == 0) return inside ? r->bottom : r->right;
  const uint32_t w = (uint32_t)r->right - (uint32_t)r->left;
  const uint32_t h = (uint32_t)r->bottom - (uint32_t)r->top;
  const uint32_t widthScaled = w * denominator;
  const uint32_t heightScaled = h * numerator;
  const bool taller = heightScaled > widthScaled;
  // Fitting a 100 by 100 square to 16:9 compares 1600 with 900, so it is taller. Inside gives
  // height 900 / 16 = 56, from 22 to 78; covering gives width 1600 / 9 = 177, from -38 to 139.
  if (taller == inside) {
    const uint32_t newHeight = widthScaled / numerator;
    r->top = (int32_t)(((int64_t)r->top + r->bottom - (int64_t)newHeight) / 2);
    // Adding the height to the new top keeps it exact when the halving drops a remainder.
    r->bottom = (int32_t)((uint32_t)r->top + newHeight);
    return r->bottom;
  }
  const uint32_t newWidth = heightScaled / denominator;
  r->left = (int32_t)(((int64_t)r->left + r->right - (int64_t)newWidth) / 2);
  r->right = (int32_t)((uint32_t)r->left + newWidth);
  return r->right;
}
