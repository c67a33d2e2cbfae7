// The rectangle record of capture, layout and rendering.
#ifndef JEX_UTILS_JEXRECTANGLE_H
#define JEX_UTILS_JEXRECTANGLE_H

#include "jex/os/jextypes.h"

// width = right - left, height = bottom - top.
struct JexRectangle {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// out = the smallest rectangle holding both (signed comparisons).
void JexRectangleUnion(const JexRectangle* a, const JexRectangle* b, JexRectangle* out);
// Each edge becomes round(edge * factor), the product in single precision,
// halves rounded away from zero.
void JexRectangleScale(JexRectangle* r, float factor);
void JexRectangleScaleTo(const JexRectangle* r, JexRectangle* out, float factor);
// Makes width : height equal to numerator : denominator by changing one
// dimension about the centre: with inside true the result fits inside r
// (letterbox), otherwise it covers r. Returns the new bottom (height changed)
// or the new right (width changed). A zero numerator or denominator leaves r
// unchanged.
int32_t JexRectangleFitAspectRatio(JexRectangle* r, uint32_t numerator, uint32_t denominator,
                                   bool inside);

#endif
