// The layout engine: candidate scoring and the choice of an arrangement.
#include "jex/ui/jexconferencetileslayout.h"

namespace {

// Picks an arrangement for a number of tiles and turns it into pixel rectangles. The choice
// measures each eligible candidate as listed and transposed, ranks the resulting trials, then cuts
// the winner's area along its grid lines. The stored crop limits are kept as the percentage that
// must stay visible, which decides whether a trial may use the whole area or has to be refitted.
uint32_t Keep(uint32_t maxCropPct) { return maxCropPct >= 100 ? 0 : 100 - maxCropPct; }

// One orientation of one candidate, measured in that orientation's frame.
struct Trial {
  JexRectangle area;
  uint32_t score;
  uint64_t pixels;
  bool matches;
  bool fills;
};

// The criteria apply strictly in this order, so a larger score never outweighs a size match or a
// filled area. On a complete tie the earlier trial stays.
bool Better(const Trial& t, const Trial& best) {
  if (t.matches != best.matches) return t.matches;
  if (t.fills != best.fills) return t.fills;
  if (t.score != best.score) return t.score > best.score;
  return t.pixels > best.pixels;
}

Trial Measure(const JexConferenceTilesLayout* layout, const JexConferenceTilesLayoutCandidate* c,
              uint32_t count, uint32_t last, bool transposed, uint32_t width, uint32_t height,
              bool matches) {
  // Transposing swaps the area and the tile's proportions instead of the candidate's grid: 1920 x
  // 1080 with 4:3 tiles is measured as 1080 x 1920 with 3:4 tiles.
  const uint32_t W = transposed ? height : width;
  const uint32_t H = transposed ? width : height;
  const uint32_t aspectW = transposed ? layout->aspectH : layout->aspectW;
  const uint32_t aspectH = transposed ? layout->aspectW : layout->aspectH;
  const uint32_t keepW = transposed ? layout->keepH : layout->keepW;
  const uint32_t keepH = transposed ? layout->keepW : layout->keepH;
  const uint64_t GW = (uint64_t)c->columns * aspectW;
  const uint64_t GH = (uint64_t)c->rows * aspectH;
  Trial t{};
  t.area = {0, 0, (int32_t)W, (int32_t)H};
  t.matches = matches;
  // True when the area is too narrow even with tile widths cropped to the limit. For one 4:3 tile
  // and keepW 75 the narrowest accepted shape is 1:1, so 300 x 400 is refitted (90000 < 120000)
  // and 400 x 400 is not. A keep value of 0 makes its test never true, which permits any crop.
  if ((uint64_t)W * GH * 100 < (uint64_t)H * keepW * GW) {
    JexRectangleFitAspectRatio(&t.area, (uint32_t)(keepW * GW), (uint32_t)(GH * 100), true);
  } else if ((uint64_t)H * GW * 100 < (uint64_t)W * keepH * GH) {
    JexRectangleFitAspectRatio(&t.area, (uint32_t)(GW * 100), (uint32_t)(keepH * GH), true);
  } else {
    t.fills = layout->fill && c->full;
  }
  const uint32_t w = (uint32_t)(t.area.right - t.area.left);
  const uint32_t h = (uint32_t)(t.area.bottom - t.area.top);
  const uint32_t s = c->cells[last].size;
  // The score is the pixel area of the last big tile, the smallest of them since cells run biggest
  // first. In 1200 x 900 on a 3 x 3 grid, size 2 gives 800 * 600 = 480000; a last small tile of
  // size 1 adds a tenth of 400 * 300, or 12000.
  uint32_t score = ((w * s) / c->columns) * ((h * s) / c->rows);
  if (last + 1 < count) {
    const uint32_t u = c->cells[count - 1].size;
    score += (((w * u) / c->columns) * ((h * u) / c->rows)) / 10;
  }
  // Scales the score by the share of a tile left visible: one 4:3 tile filling 400 x 400 has A =
  // 1200 and B = 1600, so it keeps 0.75 of its score.
  const double A = (double)w * (double)GH;
  const double B = (double)h * (double)GW;
  const double scaled = A < B ? (double)score * A / B : (double)score * B / A;
  t.score = (uint32_t)scaled;
  t.pixels = (uint64_t)w * h;
  return t;
}

}  // namespace

JexConferenceTilesLayout* JexConferenceTilesLayoutConstruct(JexConferenceTilesLayout* layout,
                                                            uint32_t aspectW, uint32_t aspectH,
                                                            uint32_t maxCropPctW,
                                                            uint32_t maxCropPctH, bool equalSizes,
                                                            bool strict, bool fill,
                                                            JexAllocator* allocator) {
  layout->aspectW = aspectW;
  layout->aspectH = aspectH;
  JexConferenceTilesLayoutSetMaxCropping(layout, maxCropPctW, maxCropPctH);
  layout->equalSizes = equalSizes;
  layout->strict = strict;
  layout->fill = fill;
  layout->allocator = allocator;
  return layout;
}

// The constructor only stores values and allocates nothing, so there is nothing to release.
void JexConferenceTilesLayoutDestruct(JexConferenceTilesLayout* layout) { (void)layout; }

void JexConferenceTilesLayoutSetMaxCropping(JexConferenceTilesLayout* layout,
                                            uint32_t maxCropPctW, uint32_t maxCropPctH) {
  layout->keepW = Keep(maxCropPctW);
  layout->keepH = Keep(maxCropPctH);
}

bool JexConferenceTilesLayoutCandidateMatches(const JexConferenceTilesLayoutCandidate* candidate,
                                              uint32_t count, uint32_t lastBig) {
  const JexConferenceTilesLayoutCell* cells = candidate->cells;
  // With cells sorted by size, equal ends prove a whole run equal. Sizes 2, 2, 1, 1, 1 match for
  // lastBig 1 but not for 2. Without small tiles the two later tests are skipped.
  if (lastBig > 0 && cells[lastBig].size != cells[0].size) return false;
  if (lastBig + 1 < count - 1 && cells[lastBig + 1].size != cells[count - 1].size) return false;
  if (lastBig + 1 < count && cells[lastBig + 1].size == cells[lastBig].size) return false;
  return true;
}

bool JexConferenceTilesLayoutChoose(const JexConferenceTilesLayout* layout, uint32_t count,
                                    uint32_t bigCount, uint32_t width, uint32_t height,
                                    JexRectangle* rects, uint32_t* groups) {
  if (count == 0 || count > JEX_CONFERENCETILESLAYOUT_MAX_TILES) return false;
  const JexConferenceTilesLayoutTable& entry = kJexConferenceTilesLayoutTable[count];
  const uint32_t last = bigCount >= 1 && bigCount <= count ? bigCount - 1 : count - 1;
  const JexConferenceTilesLayoutCandidate* chosen = nullptr;
  bool chosenTransposed = false;
  Trial best{};
  for (uint32_t i = 0; i < entry.candidateCount; i++) {
    const JexConferenceTilesLayoutCandidate* c = &entry.candidates[i];
    const bool matches =
        layout->equalSizes && JexConferenceTilesLayoutCandidateMatches(c, count, last);
    // Such a candidate would lose in Better anyway, so this only saves the measuring.
    if (chosen && best.matches && !matches) continue;
    for (int transposed = 0; transposed < 2; transposed++) {
      const uint8_t allowed = transposed ? c->transposedAllowed : c->normalAllowed;
      if (layout->strict && !allowed) continue;
      const Trial t = Measure(layout, c, count, last, transposed, width, height, matches);
      if (!chosen || Better(t, best)) {
        best = t;
        chosen = c;
        chosenTransposed = transposed;
      }
    }
  }
  // Reached with nothing chosen when the strict flags rule out every orientation; the outputs are
  // still untouched.
  if (!chosen) return false;
  // These spans are still in the winning trial's frame, so for a transposed one spanX runs down
  // the screen.
  const uint32_t spanX = (uint32_t)(best.area.right - best.area.left);
  const uint32_t spanY = (uint32_t)(best.area.bottom - best.area.top);
  const uint32_t x0 = (uint32_t)best.area.left;
  const uint32_t y0 = (uint32_t)best.area.top;
  for (uint32_t i = 0; i < count; i++) {
    const JexConferenceTilesLayoutCell& cell = chosen->cells[i];
    // Both edges come from grid lines, multiplied before dividing, so neighbours share an edge
    // without gaps: a span of 100 over 3 columns cuts at 0, 33, 66 and 100.
    const uint32_t a = spanX * cell.x / chosen->columns + x0;
    const uint32_t b = spanX * (cell.x + cell.size) / chosen->columns + x0;
    const uint32_t c = spanY * cell.y / chosen->rows + y0;
    const uint32_t d = spanY * (cell.y + cell.size) / chosen->rows + y0;
    // A transposed trial measured its rectangle in the swapped frame.
    rects[i] = chosenTransposed ? JexRectangle{(int32_t)c, (int32_t)a, (int32_t)d, (int32_t)b}
                                : JexRectangle{(int32_t)a, (int32_t)c, (int32_t)b, (int32_t)d};
    if (groups) {
      // The group rises at each change of size, so sizes 3, 2, 2, 1 give 0, 1, 1, 2.
      groups[i] = i == 0 ? 0 : groups[i - 1] + (cell.size != chosen->cells[i - 1].size ? 1 : 0);
    }
  }
  return true;
}
