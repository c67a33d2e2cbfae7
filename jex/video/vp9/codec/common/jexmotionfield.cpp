/*
 * Estimates one motion vector per cell in two passes over shared per-cell arrays. The search pass
 * walks a range in raster order, predicts a start from cells already searched in that range, and
 * stores the cheapest vector and its cost for the cells after it. The interpolation pass then
 * fills the unsampled cells from the searched corners around them, so it needs the first pass
 * complete over the whole grid. Both passes rely on the sampled map matching the current steps,
 * which is why construction and reconfiguration rebuild it.
 */
#include "jex/video/vp9/codec/common/jexmotionfield.h"

#include <string.h>

#include "jex/video/vp9/codec/common/jexblockmetric.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonlog_impl.h"

namespace {

// Serves both as a cost that any real candidate beats and, in the interpolation, as the mark of an
// absent candidate index.
constexpr uint32_t kNoCost = 0xFFFFFFFFu;
// In 8x8 mode a neighbour's vector is used as a prediction only when its stored cost is below
// this. With the SAD scaled by 8, a raw SAD of 1125 already reaches the limit.
constexpr uint32_t kPredictorLimit8x8 = 9000;

// Length of the signed Exp-Golomb code of v, v limited to -1535..1535.
uint32_t Bits_(int32_t v) {
  if (v < 0) v = -v;
  if (v > 1535) v = 1535;
  if (v == 0) return 1;
  uint32_t log = 0;
  while ((v >> (log + 1)) != 0) ++log;
  // For v = 16, log is 4 and the length is 11 bits; for v = 1 it is 3.
  return 2 * log + 3;
}

// Read-only view of one search: the field and the two luma planes. Each range call builds its own
// on the stack, so concurrent ranges share only the field's arrays.
struct Search_ {
  const JexMotionField* f;
  const uint8_t* cur;
  uint32_t curStride;
  const uint8_t* ref;
  uint32_t refStride;

  // Raw SAD of the cell's block against the block displaced by v.
  uint32_t Distortion(uint32_t j, int32_t vx, int32_t vy) const {
    uint32_t u = j % f->cols, t = j / f->cols;
    const uint8_t* c = cur + (JexSizeT)(4 * t) * curStride + 4 * u;
    // Signed 64-bit arithmetic is needed because the displaced row can be negative: row 0 with vy
    // = -16 and a stride of 64 must step back 1024 bytes, which unsigned 32-bit arithmetic would
    // wrap.
    const uint8_t* r = ref + ((int64_t)4 * t + vy) * (int64_t)refStride + (int64_t)4 * u + vx;
    return f->mode == 4 ? JexSad4x4_(c, curStride, r, refStride)
                        : JexSad8x8_(c, curStride, r, refStride);
  }
  uint32_t Scaled(uint32_t d) const { return f->mode == 4 ? 16 * d : 8 * d; }
  // Whole-pixel differences are multiplied by 16 before their code length is taken. One pixel off
  // in x costs 11 + 1 bits, while a vector equal to the prediction costs 1 + 1, the least
  // possible.
  uint32_t Rate(int32_t qx, int32_t qy, int32_t px, int32_t py) const {
    return (uint32_t)f->lambda * (Bits_(16 * (qx - px)) + Bits_(16 * (qy - py)));
  }
  bool Qualifies(uint32_t k) const {
    return f->mode == 4 ? f->costs[k] < kNoCost : f->costs[k] < kPredictorLimit8x8;
  }
  bool InBounds(uint32_t j, int32_t x, int32_t y) const {
    return x >= f->minX[j] && x <= f->maxX[j] && y >= f->minY[j] && y <= f->maxY[j];
  }
};

// Picks the start vector from the left, above and above-left searched cells, one step away each.
// Neighbours before first belong to another range, possibly still being searched by another
// thread, and are not read. Without a usable neighbour the prediction is the zero vector.
int32_t Predictor_(const Search_& s, uint32_t j, uint32_t first) {
  const JexMotionField* f = s.f;
  uint32_t u = j % f->cols, t = j / f->cols;
  // Signed 64-bit indexes let a neighbour before the grid go negative and fail the test against
  // first instead of wrapping to a large index.
  int64_t L = (int64_t)j - f->stepX, A = (int64_t)j - (int64_t)f->cols * f->stepY;
  int64_t AL = A - f->stepX;
  auto d = [&](int32_t v) {
    return s.Distortion(j, JexMotionFieldX(v), JexMotionFieldY(v));
  };
  // Above-left is the smallest of the three indexes, so this one test puts all of them inside the
  // range. Sampled columns are multiples of stepX, so u != 0 also keeps the left neighbour in the
  // same row.
  if (AL >= (int64_t)first && u != 0 && t != 0) {
    uint32_t best = kNoCost;
    int32_t p = 0;
    int32_t vl = f->vectors[L], va = f->vectors[A], val = f->vectors[AL];
    if (s.Qualifies((uint32_t)L)) {
      p = vl;
      best = d(p);
    }
    if (!s.Qualifies((uint32_t)A)) return p;
    // An equal vector would give the same SAD, so it is not measured again. The strict comparisons
    // let the left vector win ties over the above one, and either win over above-left.
    if (va != vl) {
      uint32_t da = d(va);
      if (da < best) {
        p = va;
        best = da;
      }
    }
    if (val == vl || val == va) return p;
    if (d(val) < best) p = val;
    return p;
  }
  // First sampled row of the range or of the picture: only the left cell is considered. Column 0
  // falls through to the cell above.
  if (L >= (int64_t)first && u != 0) return s.Qualifies((uint32_t)L) ? f->vectors[L] : 0;
  if (A >= (int64_t)first && t != 0 && s.Qualifies((uint32_t)A)) return f->vectors[A];
  return 0;
}

// Finds the cheapest vector of cell j: chooses a start, tries every displacement in the clamped
// window around it, then stores the winner and its cost. The cost is the scaled SAD plus lambda
// times the code length of the distance from the prediction.
void SearchCell_(const Search_& s, uint32_t j, uint32_t first, const uint32_t* thresholds) {
  JexMotionField* f = (JexMotionField*)s.f;
  int32_t p = Predictor_(s, j, first);
  int32_t px = JexMotionFieldX(p), py = JexMotionFieldY(p);
  int32_t sx = 0, sy = 0;
  uint32_t best = s.Scaled(s.Distortion(j, 0, 0)) + s.Rate(0, 0, px, py);
  if (f->mode == 4 && p != 0) {
    // Same value as Scaled plus Rate for the prediction itself, whose two zero differences take
    // one bit each.
    uint32_t cp = 16 * s.Distortion(j, px, py) + 2 * (uint32_t)f->lambda;
    // Clamping to 0..51 means the threshold table needs 52 entries.
    uint32_t qp = (uint32_t)(f->qpIndex < 0 ? 0 : (f->qpIndex > 51 ? 51 : f->qpIndex));
    // The search moves its centre to the prediction only if that beats the zero vector and also
    // stays under twice the threshold for this QP.
    if (cp < best && cp < 2 * thresholds[qp]) {
      sx = px;
      sy = py;
      best = cp;
    }
  }
  int32_t bx = sx, by = sy;
  // Clips the window to the cell's bounds relative to the start. With minX = -16, sx = -10 and
  // rangeX = 8, dx0 becomes -6, so the first column tried is -16.
  int32_t dx0 = f->minX[j] - sx > -f->rangeX ? f->minX[j] - sx : -f->rangeX;
  int32_t dx1 = f->maxX[j] - sx < f->rangeX ? f->maxX[j] - sx : f->rangeX;
  int32_t dy0 = f->minY[j] - sy > -f->rangeY ? f->minY[j] - sy : -f->rangeY;
  int32_t dy1 = f->maxY[j] - sy < f->rangeY ? f->maxY[j] - sy : f->rangeY;
  for (int32_t dx = dx0; dx <= dx1; ++dx)
    for (int32_t dy = dy0; dy <= dy1; ++dy) {
      int32_t qx = sx + dx, qy = sy + dy;
      uint32_t d = s.Scaled(s.Distortion(j, qx, qy));
      // A negative lambda can lower the cost, so the shortcut is then not taken.
      if (f->lambda >= 0 && d >= best) continue;  // the rate only adds
      uint32_t cost = d + s.Rate(qx, qy, px, py);
      // Strict, so ties stay with the start vector, and after it with the candidate met first.
      if (cost < best) {
        best = cost;
        bx = qx;
        by = qy;
      }
    }
  f->vectors[j] = JexMotionFieldPack(bx, by);
  f->costs[j] = best;
}

// Marks the searched sub-grid: with 5 columns and both steps 2, columns 0, 2 and 4 of rows 0, 2, 4
// and so on. The walk ends only if both steps are at least 1, which the callers ensure by turning
// 0 into 1. The 64-bit index keeps the last row step from wrapping.
void BuildSampled_(JexMotionField* f) {
  memset(f->sampled, 0, f->cellCount);
  uint32_t u = 0, t = 0;
  while (true) {
    uint64_t j = (uint64_t)t * f->cols + u;
    if (j >= f->cellCount) break;
    f->sampled[j] = 1;
    u += f->stepX;
    if (u >= f->cols) {
      u = 0;
      t += f->stepY;
    }
  }
}

}  // namespace

extern "C" {

JexMotionField* JexMotionFieldConstruct(JexMotionField* field, uint32_t cols, uint32_t rows,
                                        uint32_t stepX, uint32_t stepY, int32_t rangeX,
                                        int32_t rangeY, int32_t mode, JexAllocator* allocator) {
  memset(field, 0, sizeof(*field));
  field->allocator = allocator;
  field->cols = cols;
  field->rows = rows;
  field->cellCount = cols * rows;
  field->stepX = stepX == 0 ? 1 : stepX;
  field->stepY = stepY == 0 ? 1 : stepY;
  field->rangeX = rangeX;
  field->rangeY = rangeY;
  field->mode = mode;
  JexSizeT n = field->cellCount;
  field->vectors = (int32_t*)JexAllocatorAllocateArray(allocator, n, 4);
  field->costs = (uint32_t*)JexAllocatorAllocateArray(allocator, n, 4);
  field->skip = (uint8_t*)JexAllocatorAllocateArray(allocator, n, 1);
  field->sampled = (uint8_t*)JexAllocatorAllocateArray(allocator, n, 1);
  field->minX = (int32_t*)JexAllocatorAllocateArray(allocator, n, 4);
  field->maxX = (int32_t*)JexAllocatorAllocateArray(allocator, n, 4);
  field->minY = (int32_t*)JexAllocatorAllocateArray(allocator, n, 4);
  field->maxY = (int32_t*)JexAllocatorAllocateArray(allocator, n, 4);
  // All eight allocations are tried before this one test, so a failure can leave a mix of null and
  // held arrays, which Destruct hands back. An empty grid is not a failure, whatever the allocator
  // returned.
  if (n != 0 && (!field->vectors || !field->costs || !field->skip || !field->sampled ||
                 !field->minX || !field->maxX || !field->minY || !field->maxY)) {
    JEX_LOG(JEX_LOGLEVEL_ERROR, JexVp9CodecCommonLogCategory_(),
            "motion field of %u x %u cells: no memory", cols, rows);
    JexMotionFieldDestruct(field);
    return nullptr;
  }
  for (uint32_t j = 0; j < n; ++j) {
    int32_t u = (int32_t)(j % cols), t = (int32_t)(j / cols);
    // Cell column 3 of 10 gets -28..44: its corner at pixel 12 may move to -16 or to 56, which is
    // 16 past the 40-pixel width. An 8x8 block placed there reaches 24 past it.
    field->minX[j] = -4 * u - 16;
    field->maxX[j] = 4 * (int32_t)cols - 4 * u + 16;
    field->minY[j] = -4 * t - 16;
    field->maxY[j] = 4 * (int32_t)rows - 4 * t + 16;
  }
  if (n != 0) {
    memset(field->costs, 0, n * 4);
    memset(field->vectors, 0, n * 4);
    memset(field->skip, 0, n);
    BuildSampled_(field);
  }
  return field;
}

void JexMotionFieldDestruct(JexMotionField* field) {
  if (field == nullptr) return;
  // The sizes given back must equal those allocated, so cellCount must not change during the
  // field's life.
  JexSizeT n = field->cellCount;
  JexAllocator* a = field->allocator;
  JexAllocatorDeallocateArray(a, field->vectors, n, 4);
  JexAllocatorDeallocateArray(a, field->costs, n, 4);
  JexAllocatorDeallocateArray(a, field->skip, n, 1);
  JexAllocatorDeallocateArray(a, field->sampled, n, 1);
  JexAllocatorDeallocateArray(a, field->minX, n, 4);
  JexAllocatorDeallocateArray(a, field->maxX, n, 4);
  JexAllocatorDeallocateArray(a, field->minY, n, 4);
  JexAllocatorDeallocateArray(a, field->maxY, n, 4);
  field->vectors = nullptr;
  field->costs = nullptr;
  field->skip = nullptr;
  field->sampled = nullptr;
  field->minX = field->maxX = field->minY = field->maxY = nullptr;
}

JexMotionField* JexMotionFieldReconfigure(JexMotionField* field, uint32_t stepX, uint32_t stepY,
                                          int32_t rangeX, int32_t rangeY, int32_t mode) {
  field->stepX = stepX == 0 ? 1 : stepX;
  field->stepY = stepY == 0 ? 1 : stepY;
  field->rangeX = rangeX;
  field->rangeY = rangeY;
  field->mode = mode;
  // Gives the same count as at construction, since cols and rows are not changed here. Vectors and
  // costs of the previous setup stay until the next search overwrites them.
  field->cellCount = field->cols * field->rows;
  if (field->sampled != nullptr) BuildSampled_(field);
  return field;
}

void JexMotionFieldSetCostParameters(JexMotionField* field, int32_t layer, int32_t qpIndex,
                                     int32_t lambda) {
  field->layer = layer;
  field->qpIndex = qpIndex;
  field->lambda = lambda;
}

void JexMotionFieldSearchRange(JexMotionField* field, const JexVp9FrameBuffer* current,
                               const JexVp9FrameBuffer* reference, uint32_t first, uint32_t last,
                               const uint32_t* thresholds) {
  Search_ s = {field, current->y, current->lumaPitch, reference->y, reference->lumaPitch};
  for (uint32_t j = first; j <= last && j < field->cellCount; ++j) {
    uint32_t t = j / field->cols, u = j % field->cols;
    // The last two rows and columns are not searched: with 10 rows, only rows 0 to 7 can be.
    if (field->sampled[j] == 1 && field->skip[j] == 0 && t + 2 < field->rows &&
        u + 2 < field->cols) {
      SearchCell_(s, j, first, thresholds);
    } else {
      // Also clears what an earlier frame left, so unsampled cells read as zero motion when the
      // interpolation is disabled. The stored cost is not touched.
      field->vectors[j] = 0;
    }
  }
}

void JexMotionFieldInterpolate(JexMotionField* field, const JexVp9FrameBuffer* current,
                               const JexVp9FrameBuffer* reference, uint32_t first, uint32_t last,
                               bool disable) {
  if (disable) return;
  Search_ s = {field, current->y, current->lumaPitch, reference->y, reference->lumaPitch};
  for (uint32_t j = first; j <= last && j < field->cellCount; ++j) {
    // Only unsampled cells are written, and only vectors of sampled cells are read, so ranges can
    // run side by side once the search is done.
    if (field->sampled[j] != 0 || field->skip[j] != 0) continue;
    uint32_t t = j / field->cols, u = j % field->cols;
    // Rounds down to the searched cell at or before this one: row 5 with stepY = 2 gives 4.
    uint32_t bt = t - t % field->stepY, bu = u - u % field->stepX;
    uint32_t base = bt * field->cols + bu;
    field->vectors[j] = field->vectors[base];
    // In 8x8 mode the copied vector is final; only 4x4 mode compares the surrounding corners.
    if (field->mode != 4) continue;
    uint32_t candidates[4] = {base, kNoCost, kNoCost, kNoCost};
    bool right = bu + field->stepX < field->cols, below = bt + field->stepY < field->rows;
    if (right) candidates[1] = base + field->stepX;
    if (below) candidates[2] = base + field->stepY * field->cols;
    if (right && below) candidates[3] = base + field->stepY * field->cols + field->stepX;
    uint32_t best = kNoCost;
    for (uint32_t k : candidates) {
      if (k == kNoCost) continue;
      int32_t v = field->vectors[k];
      int32_t x = JexMotionFieldX(v), y = JexMotionFieldY(v);
      // A neighbour's vector may point further out than this cell's bounds
      // allow; it is not tried, so that no read leaves the reference's
      // readable border.
      if (!s.InBounds(j, x, y)) continue;
      uint32_t d = JexSad4x4_(current->y + (JexSizeT)(4 * t) * current->lumaPitch + 4 * u,
                              current->lumaPitch,
                              reference->y + ((int64_t)4 * t + y) * (int64_t)reference->lumaPitch +
                                  (int64_t)4 * u + x,
                              reference->lumaPitch);
      // Compares raw SAD with no rate term. The base cell comes first in the list and so wins
      // ties.
      if (d < best) {
        best = d;
        field->vectors[j] = v;
      }
    }
  }
}
}
