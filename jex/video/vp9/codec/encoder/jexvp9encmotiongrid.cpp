// The hierarchical motion grid: see jexvp9encmotiongrid.h.
#include "jex/video/vp9/codec/encoder/jexvp9encmotiongrid.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "jex/video/vp9/codec/common/jexblockmetric.h"

namespace {

// Vector weights by quantiser class.
constexpr uint8_t kGridWeight[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
                                     1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  4,  4,
                                     5,  5,  6,  6,  7,  8,  8,  9,  10, 12, 14, 15, 16,
                                     17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};

// The two quarter-size luma planes that a pass compares. Both pointers address sample (0, 0)
// inside a bordered picture, because windows at the edges read at negative offsets and past the
// last row and column.
struct GridPlanes {
  const uint8_t* current;
  uint32_t currentPitch;
  const uint8_t* reference;
  uint32_t referencePitch;
};

// The window of block (j, i) at vector (dx, dy): its SAD and the vector's
// weight.
uint32_t WindowCost(const JexVp9MotionGrid* g, const GridPlanes& p, uint32_t j, uint32_t i,
                    int32_t dx, int32_t dy) {
  // Centres the window on the 4x4 block: a window of 8 gives an offset of 2, so block 3 (samples
  // 12 to 15) is matched over samples 10 to 17. Block 0 starts at -2, which is why the arithmetic
  // is signed and the borders are needed.
  const int32_t offset = ((int32_t)g->window - 4) / 2;
  const int32_t x = 4 * (int32_t)j - offset, y = 4 * (int32_t)i - offset;
  // The row is widened to ptrdiff_t before it meets the unsigned pitch; as a plain 32-bit product,
  // a negative row would wrap to a huge offset.
  const uint8_t* c = p.current + (ptrdiff_t)y * p.currentPitch + x;
  const uint8_t* r = p.reference + (ptrdiff_t)(y + dy) * p.referencePitch + (x + dx);
  // The zero vector pays for its SAD alone. At weight 4 the vector (3, -2) adds 4 x 5 = 20, so it
  // must save more than 20 in SAD to replace zero.
  return JexSadBlock(c, p.currentPitch, r, p.referencePitch, g->window, g->window) +
         g->weight * (uint32_t)(abs(dx) + abs(dy));
}

// Holds a vector within the search range (the borders cover it).
JexVp9Mv InRange(const JexVp9MotionGrid* g, int32_t dx, int32_t dy) {
  JexVp9Mv v;
  v.col = (int16_t)std::clamp(dx, -g->rangeX, g->rangeX);
  v.row = (int16_t)std::clamp(dy, -g->rangeY, g->rangeY);
  return v;
}

// Takes vector v for block (j, i) where its window costs strictly less
// than *best.
void TryVector(const JexVp9MotionGrid* g, const GridPlanes& p, uint32_t j, uint32_t i, JexVp9Mv v,
               uint32_t* best, JexVp9Mv* bestMv) {
  const uint32_t cost = WindowCost(g, p, j, i, v.col, v.row);
  // A tie keeps the earlier vector, so the order in which callers offer candidates decides between
  // equal costs.
  if (cost < *best) {
    *best = cost;
    *bestMv = v;
  }
}

// Calls f(j, i, at) for each block of rows firstRow up to endRow (the
// grid's last at most) in raster order, at the block's index.
template <typename F>
void ForEachGridBlock(const JexVp9MotionGrid* g, uint32_t firstRow, uint32_t endRow, F f) {
  // A range past the grid is cut at its last row, and one that starts beyond it visits nothing, so
  // callers may split the rows into uneven ranges.
  for (uint32_t i = firstRow; i < std::min(endRow, g->rows); ++i)
    for (uint32_t j = 0; j < g->cols; ++j) f(j, i, (size_t)i * g->cols + j);
}

}  // namespace

extern "C" {

JexVp9MotionGrid* JexVp9MotionGridConstruct(JexVp9MotionGrid* grid, uint32_t cols, uint32_t rows,
                                            uint32_t sparseX, uint32_t sparseY, uint32_t rangeX,
                                            uint32_t rangeY, uint32_t window,
                                            JexAllocator* allocator) {
  // Cleared before the parameters are checked, so a refused record can still be given to the
  // destructor.
  memset(grid, 0, sizeof *grid);
  // A zero step would divide by zero in both passes, and a window under 4 would be smaller than
  // the block it matches. A range of 0 is accepted and leaves only the zero vector in that
  // direction.
  if (cols == 0 || rows == 0 || sparseX == 0 || sparseY == 0 || window < 4) return nullptr;
  const size_t n = (size_t)cols * rows;
  // The allocator and the grid size are stored before anything is allocated, because the
  // destructor that cleans up a failure reads them for the sizes it gives back.
  grid->allocator = allocator;
  grid->cols = cols;
  grid->rows = rows;
  grid->sparseX = sparseX;
  grid->sparseY = sparseY;
  grid->rangeX = (int32_t)rangeX;
  grid->rangeY = (int32_t)rangeY;
  grid->window = window;
  grid->weight = 1;
  grid->background = (uint8_t*)JexAllocatorAllocateArray(allocator, n, 1);
  grid->vectors =
      grid->background == nullptr ? nullptr
                                  : (JexVp9Mv*)JexAllocatorAllocateArray(allocator, n, sizeof(JexVp9Mv));
  grid->costs = grid->vectors == nullptr
                    ? nullptr
                    : (uint32_t*)JexAllocatorAllocateArray(allocator, n, sizeof(uint32_t));
  // Each allocation is tried only when the one before it succeeded, so a null last array stands
  // for a failure of any of the three.
  if (grid->costs == nullptr) {
    JexVp9MotionGridDestruct(grid);
    return nullptr;
  }
  memset(grid->background, 0, n);
  memset(grid->vectors, 0, n * sizeof(JexVp9Mv));
  memset(grid->costs, 0, n * sizeof(uint32_t));
  return grid;
}

void JexVp9MotionGridDestruct(JexVp9MotionGrid* grid) {
  if (grid == nullptr) return;
  // Must come to the same count as at construction, so cols and rows may not change during the
  // grid's life.
  const size_t n = (size_t)grid->cols * grid->rows;
  if (grid->background != nullptr) JexAllocatorDeallocate(grid->allocator, grid->background, n);
  if (grid->vectors != nullptr)
    JexAllocatorDeallocate(grid->allocator, grid->vectors, n * sizeof(JexVp9Mv));
  if (grid->costs != nullptr)
    JexAllocatorDeallocate(grid->allocator, grid->costs, n * sizeof(uint32_t));
  // Null pointers and a zero size make a second call do nothing.
  memset(grid, 0, sizeof *grid);
}

void JexVp9MotionGridSetParams(JexVp9MotionGrid* grid, uint32_t temporalLayer,
                               uint32_t quantiserClass, uint32_t weight) {
  grid->temporalLayer = temporalLayer;
  grid->quantiserClass = quantiserClass;
  grid->weight = weight;
}

uint32_t JexVp9MotionGridWeight(uint32_t quantiserClass) {
  // Class 30 gives 7; class 60 is read as 51 and gives 58.
  return kGridWeight[std::min<uint32_t>(quantiserClass, 51)];
}

void JexVp9MotionGridSearch(JexVp9MotionGrid* g, const uint8_t* current, uint32_t currentPitch,
                            const uint8_t* reference, uint32_t referencePitch, int32_t width,
                            int32_t height, uint32_t firstRow, uint32_t endRow) {
  (void)width;
  (void)height;
  const GridPlanes p = {current, currentPitch, reference, referencePitch};
  ForEachGridBlock(g, firstRow, endRow, [&](uint32_t j, uint32_t i, size_t at) {
    // The cost is still computed, so a background block's entry is valid for this picture although
    // no search ran.
    if (g->background[at] != 0) {
      g->vectors[at] = JexVp9Mv{0, 0};
      g->costs[at] = WindowCost(g, p, j, i, 0, 0);
      return;
    }
    // Blocks between the searched ones keep the vector and cost of an earlier picture until the
    // second pass replaces them.
    if (i % g->sparseY != 0 || j % g->sparseX != 0) return;
    // Zero first: a vector replaces it only when strictly cheaper.
    uint32_t best = WindowCost(g, p, j, i, 0, 0);
    JexVp9Mv bestMv = {0, 0};
    // With ranges of 8 this tries 17 x 17 - 1 = 288 vectors, in raster order.
    for (int32_t dy = -g->rangeY; dy <= g->rangeY; ++dy)
      for (int32_t dx = -g->rangeX; dx <= g->rangeX; ++dx)
        if (dx != 0 || dy != 0)
          TryVector(g, p, j, i, JexVp9Mv{(int16_t)dx, (int16_t)dy}, &best, &bestMv);
    g->vectors[at] = bestMv;
    g->costs[at] = best;
  });
}

void JexVp9MotionGridRefine(JexVp9MotionGrid* g, const uint8_t* current, uint32_t currentPitch,
                            const uint8_t* reference, uint32_t referencePitch, int32_t width,
                            int32_t height, uint32_t firstRow, uint32_t endRow) {
  (void)width;
  (void)height;
  const GridPlanes p = {current, currentPitch, reference, referencePitch};
  ForEachGridBlock(g, firstRow, endRow, [&](uint32_t j, uint32_t i, size_t at) {
    if (g->background[at] != 0) return;
    // Searched blocks keep their result. This pass therefore reads the vectors of searched blocks
    // and writes those of the others, so row ranges do not disturb one another.
    if (i % g->sparseY == 0 && j % g->sparseX == 0) return;
    // The searched blocks around it: the grid points at or before and
    // after it in each direction.
    const uint32_t j0 = j - j % g->sparseX, i0 = i - i % g->sparseY;
    // The far neighbour is held to the last searched column: with 6 columns and a step of 2 that
    // is column 4, so block 5 gets 4 on both sides. The repeated vector cannot win twice, as a win
    // must be strict.
    const uint32_t js[2] = {j0, std::min(j0 + g->sparseX, (g->cols - 1) - (g->cols - 1) % g->sparseX)};
    const uint32_t is[2] = {i0, std::min(i0 + g->sparseY, (g->rows - 1) - (g->rows - 1) % g->sparseY)};
    uint32_t best = WindowCost(g, p, j, i, 0, 0);
    JexVp9Mv bestMv = {0, 0};
    for (uint32_t a = 0; a < 2; ++a)
      for (uint32_t b = 0; b < 2; ++b) {
        const size_t k = (size_t)is[a] * g->cols + js[b];
        const JexVp9Mv v = g->vectors[k];
        // A background neighbour holds zero, which has been tried already.
        if (g->background[k] != 0 || (v.col == bestMv.col && v.row == bestMv.row)) continue;
        TryVector(g, p, j, i, v, &best, &bestMv);
      }
    // The centre is fixed before the loop, since a win moves bestMv; the result stays within one
    // sample of the best neighbour's vector.
    const JexVp9Mv centre = bestMv;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        // At the edge of the range a step folds back: with range 8, column 8 + 1 becomes 8 again,
        // and the candidate is skipped if it equals the centre.
        const JexVp9Mv v = InRange(g, centre.col + dx, centre.row + dy);
        if (v.col == centre.col && v.row == centre.row) continue;
        TryVector(g, p, j, i, v, &best, &bestMv);
      }
    g->vectors[at] = bestMv;
    g->costs[at] = best;
  });
}

void JexVp9Downscale4to1(const uint8_t* src, uint32_t srcPitch, uint32_t width, uint32_t height,
                         uint8_t* dst, uint32_t dstPitch, uint32_t dstWidth, uint32_t dstHeight) {
  // A width of 1918 gives 480 columns, of which 479 are whole; the last averages samples 1916 and
  // 1917, with 1917 also standing in for 1918 and 1919. Source and destination need at least one
  // row and column, as the replication below copies from the last one produced.
  const uint32_t w = std::min((width + 3) / 4, dstWidth), h = std::min((height + 3) / 4, dstHeight);
  // Columns whose four source samples all lie in the plane.
  const uint32_t whole = std::min(width / 4, w);
  for (uint32_t i = 0; i < h; ++i) {
    const uint8_t* rows[4];
    for (uint32_t y = 0; y < 4; ++y) rows[y] = src + (size_t)std::min(4 * i + y, height - 1) * srcPitch;
    uint8_t* d = dst + (size_t)i * dstPitch;
    for (uint32_t j = 0; j < whole; ++j) {
      uint32_t sum = 0;
      for (const uint8_t* r : rows) sum += r[4 * j] + r[4 * j + 1] + r[4 * j + 2] + r[4 * j + 3];
      // Rounds to nearest. Sixteen samples of 255 give (4080 + 8) >> 4 = 255, so no clipping is
      // needed.
      d[j] = (uint8_t)((sum + 8) >> 4);
    }
    for (uint32_t j = whole; j < w; ++j) {
      uint32_t sum = 0;
      for (const uint8_t* r : rows)
        for (uint32_t x = 0; x < 4; ++x) sum += r[std::min(4 * j + x, width - 1)];
      d[j] = (uint8_t)((sum + 8) >> 4);
    }
    if (w < dstWidth) memset(d + w, d[w - 1], dstWidth - w);
  }
  // Runs after the columns were extended, so the copied row is already dstWidth wide.
  for (uint32_t i = h; i < dstHeight; ++i)
    memcpy(dst + (size_t)i * dstPitch, dst + (size_t)(h - 1) * dstPitch, dstWidth);
}
}
