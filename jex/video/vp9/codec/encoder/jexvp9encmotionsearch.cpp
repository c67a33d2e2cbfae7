// Motion-vector search routines: see jexvp9encmotionsearch.h. One template per
// search, instantiated with the fast and the rate-distortion pricing.
#include "jex/video/vp9/codec/encoder/jexvp9encmotionsearch.h"

#include <algorithm>
#include <cstdlib>

#include "jex/video/common/jexblockmemory.h"
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"

namespace {

// Half a pixel in the interpolation kernels' sixteenths.
constexpr uint8_t kSearchHalfPhase = 8;

// Vectors count eighths of a pixel, so a whole-pixel one has its low three bits clear in both
// parts. This holds for negatives too: (16, -8) is whole, (16, -6) is not.
bool IsWholePixelMv(int32_t x, int32_t y) { return ((x | y) & 7) == 0; }

// The result is used directly as an index and may be negative, so a rate table must be addressable
// from -reach to reach around its zero entry. Longer differences are priced as reach.
int32_t MvRateIndex(int32_t d, int32_t reach) { return std::clamp(d, -reach, reach); }

// What every search reads: the block, its reference and its pricing.
struct MotionBlock {
  const uint8_t* reference;
  uint32_t referencePitch;
  const uint8_t* source;
  uint32_t sourcePitch;
  // width and height are the picture's, w and h the block's, and (x0, y0) is the block's position,
  // all in whole pixels, unlike the vectors.
  int32_t width, height, w, h, x0, y0;
  JexVp9EncDistortionFunc distortion;
  // Its scale depends on the pricing: the fast form multiplies a distance by it, the
  // rate-distortion form a rate that is then divided by 512. Costs of the two forms must not be
  // compared.
  uint32_t lambda;
  const JexVp9EncMvRateView* rates;
  uint32_t modeContext;
  JexVp9Mv predicted;

  const uint8_t* At(int32_t mvx, int32_t mvy) const {
    // The shift rounds down, so the fraction left in the low three bits is never negative: -4,
    // half a pixel left, addresses one pixel to the left with a fraction of 4 eighths.
    return reference + (ptrdiff_t)(y0 + (mvy >> 3)) * referencePitch + (x0 + (mvx >> 3));
  }
};

// The fast form: distortion plus the distance cost; no rate.
struct FastMvPrice {
  // Leaves the rate argument untouched, so the fast instantiations carry a rate of 0 that means
  // nothing.
  static uint32_t Cost(const MotionBlock& b, uint32_t d, int32_t x, int32_t y, uint32_t*) {
    return d + JexVp9EncFastMvCost_(b.lambda, b.predicted, JexVp9Mv{(int16_t)x, (int16_t)y});
  }
};

// The rate-distortion form: 2 D + lambda R, R the vector's and NEWMV's rate.
struct RdMvPrice {
  static uint32_t Cost(const MotionBlock& b, uint32_t d, int32_t x, int32_t y, uint32_t* rate) {
    *rate = JexVp9EncNewMvRate_(b.rates, b.modeContext, b.predicted,
                                JexVp9Mv{(int16_t)x, (int16_t)y});
    return JexVp9EncRdCost_(d, b.lambda, *rate);
  }
};

// The pattern: two pixels along the axes, one diagonally; and for each
// previous winner the indices that land on points that round evaluated.
constexpr int16_t kSearchPattern[8][2] = {{-16, 0}, {16, 0}, {0, -16}, {0, 16},
                                    {-8, -8}, {8, -8}, {-8, 8},  {8, 8}};
// Bit k stands for entry k of the pattern, so the two tables must change together. After a win of
// entry 0 (two pixels left), entry 1 leads back to the old centre, entry 5 to the old entry 4 and
// entry 7 to the old entry 6. None of these can win now, since the best cost only falls.
constexpr uint8_t kSearchSkipAfter[8] = {
    (1 << 1) | (1 << 5) | (1 << 7),
    (1 << 0) | (1 << 4) | (1 << 6),
    (1 << 3) | (1 << 6) | (1 << 7),
    (1 << 2) | (1 << 4) | (1 << 5),
    (1 << 1) | (1 << 3) | (1 << 5) | (1 << 6) | (1 << 7),
    (1 << 0) | (1 << 3) | (1 << 4) | (1 << 6) | (1 << 7),
    (1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 7),
    (1 << 0) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 6),
};

// Moves the centre to the best of the pattern's points, round by round, then tries single-pixel
// steps. bestCost must be the start vector's cost in the same pricing, as candidates have to beat
// it strictly. When nothing wins, the vector, the cost and *rate stay as they came in.
template <typename Price>
uint32_t PatternSearchRounds(const MotionBlock& b, int32_t rounds, JexVp9Mv* mv, uint32_t bestCost,
                       uint32_t* rate) {
  int32_t vx = mv->col, vy = mv->row;
  int32_t previous = -1;
  uint32_t r = 0;
  // At least one round runs, even for a count of zero or below.
  const int32_t limit = std::max(rounds, 1);
  for (int32_t round = 0; round < limit; ++round) {
    // Every step is a multiple of 8, so the search moves in whole pixels and leaves the low three
    // bits of the start vector as they were.
    const int32_t X = b.x0 + (vx >> 3), Y = b.y0 + (vy >> 3);
    int32_t winner = -1, nx = vx, ny = vy;
    for (int32_t k = 0; k < 8; ++k) {
      if (previous >= 0 && ((kSearchSkipAfter[previous] >> k) & 1)) continue;
      const int32_t cx = X + (kSearchPattern[k][0] >> 3), cy = Y + (kSearchPattern[k][1] >> 3);
      // At least one column and one row of the block must stay on the picture: a 16-wide block in
      // a 640-wide picture may sit at -15 to 639. The reference's borders supply the rest.
      if (cx < 1 - b.w || cx > b.width - 1 || cy < 1 - b.h || cy > b.height - 1) continue;
      const int32_t x = vx + kSearchPattern[k][0], y = vy + kSearchPattern[k][1];
      const uint32_t d = b.distortion(b.source, b.sourcePitch, b.At(x, y), b.referencePitch);
      const uint32_t cost = Price::Cost(b, d, x, y, &r);
      // The winner is only noted here. The centre stays put until all eight points have been
      // measured from it, so the best of the round is taken and not the first improvement.
      if (cost < bestCost) {
        bestCost = cost;
        winner = k;
        nx = x;
        ny = y;
        if (rate != nullptr) *rate = r;
      }
    }
    // With the centre unchanged, another round would measure the same points again.
    if (winner < 0) break;
    vx = nx;
    vy = ny;
    previous = winner;
  }
  // One pixel per axis; legality from the position the rounds ended on,
  // and the vector moves with each win.
  const int32_t X = b.x0 + (vx >> 3), Y = b.y0 + (vy >> 3);
  // Tested once although the vector may move below. This holds because after a win to one side the
  // opposite step only returns to the start of that axis, and a move along one axis does not
  // affect the limits of the other.
  const bool legal[4] = {X - 1 >= 1 - b.w, X + 1 <= b.width - 1, Y - 1 >= 1 - b.h,
                         Y + 1 <= b.height - 1};
  static constexpr int16_t kStep[4][2] = {{-8, 0}, {8, 0}, {0, -8}, {0, 8}};
  // A win shifts the later candidates: if the left step wins, the right one measures the old
  // position again and cannot win, and the vertical steps start from the new column.
  for (int32_t k = 0; k < 4; ++k) {
    if (!legal[k]) continue;
    const int32_t x = vx + kStep[k][0], y = vy + kStep[k][1];
    const uint32_t d = b.distortion(b.source, b.sourcePitch, b.At(x, y), b.referencePitch);
    const uint32_t cost = Price::Cost(b, d, x, y, &r);
    if (cost < bestCost) {
      bestCost = cost;
      vx = x;
      vy = y;
      if (rate != nullptr) *rate = r;
    }
  }
  mv->col = (int16_t)vx;
  mv->row = (int16_t)vy;
  return bestCost;
}

// Wider than the pixel search's limits: the block may lie up to 4 pixels clear of the picture, so
// a 16-wide block in a 640-wide picture may sit at -20 to 643. The interpolation reads further
// still, so the reference's borders must cover the block and the filter's reach beyond it.
bool InRefinementRange(const MotionBlock& b, JexVp9Mv mv) {
  const int32_t X = b.x0 + (mv.col >> 3), Y = b.y0 + (mv.row >> 3);
  return X >= -b.w - 4 && X <= b.width + 3 && Y >= -b.h - 4 && Y <= b.height + 3;
}

// The best so far of a refinement.
struct RefineBest {
  int32_t x, y;
  uint32_t cost, rate;
  // Tells a refinement that improved on its start from one that did not; the rate-distortion entry
  // point returns false on the latter.
  bool won;
};

// Prices one predicted block and records it on a strict win. The return value lets callers skip
// the opposite candidate on the same axis.
template <typename Price>
bool TryRefine(const MotionBlock& b, const uint8_t* block, uint32_t pitch, int32_t x, int32_t y,
         RefineBest* best) {
  uint32_t r = 0;
  const uint32_t cost = Price::Cost(b, b.distortion(b.source, b.sourcePitch, block, pitch), x, y, &r);
  if (cost >= best->cost) return false;
  *best = {x, y, cost, r, true};
  return true;
}

// What the filter buffer holds after a two-dimensional prediction: the
// horizontal pass at column fraction fx over rows from the reference
// address origin on (the block's column, three rows above its top).
struct FilterPass {
  // Reuse is decided by comparing addresses, so a record is good for one reference, one block
  // width and one filter type. A row count of 0 marks the buffer as holding nothing usable.
  const uint8_t* origin;
  uint8_t fx;
  int32_t rows;
};

// The block at vector (x, y) exactly as JexVp9InterPredictBlock_ predicts
// it from an unscaled reference (the same kernels over the same samples),
// without the general predictor's set-up. A two-dimensional prediction
// whose horizontal pass *pass already holds (same columns and fraction,
// starting on its first or second row) runs only the vertical pass, after
// adding the one row below that the pass lacks.
void PredictSearched(const MotionBlock& b, uint8_t* prediction, uint32_t predictionPitch,
                     uint8_t* filter, uint32_t filterPitch, uint32_t filterType, int32_t x,
                     int32_t y, FilterPass* pass) {
  const JexVp9CodecCommonOptimizedFunctions& k = JexVp9CodecCommonOptimizedFunctionsJumpTable;
  const ptrdiff_t pitch = b.referencePitch;
  const uint8_t* src = b.At(x, y);
  // Eighths become the kernels' sixteenths: a vector part of -2 has the fraction 6, hence phase
  // 12, from the pixel to its left.
  const uint8_t fx = (uint8_t)((x & 7) << 1), fy = (uint8_t)((y & 7) << 1);
  const JexSizeT w = (JexSizeT)b.w, h = (JexSizeT)b.h;
  if (fx == 0 && fy == 0) {
    JexCopyWxH_(src, (JexSizeT)pitch, prediction, predictionPitch, (uint32_t)w, (uint32_t)h);
  } else if (fx == 0) {
    k.JexVp9InterpolateVertical_(src, pitch, prediction, predictionPitch, fy, w, h, filterType);
  } else if (fy == 0) {
    k.JexVp9InterpolateHorizontal_(src, pitch, prediction, predictionPitch, fx, w, h, filterType);
  } else {
    // The vertical kernel reads three rows above and four below each output row, so a block of h
    // rows needs h + 7 filtered rows, beginning three above its top.
    const uint8_t* first = src - 3 * pitch;
    const int32_t rows = (int32_t)h + 7;
    int32_t skip = -1;
    // For candidates a quarter pixel up and down from a whole-pixel row, the upper one starts a
    // row earlier, so the lower finds its rows from the buffer's second row on (skip 1). Around a
    // half-pixel row both start on the same row (skip 0).
    if (pass->rows > 0 && pass->fx == fx) {
      if (first == pass->origin) skip = 0;
      else if (first == pass->origin + pitch) skip = 1;
    }
    if (skip < 0) {
      k.JexVp9InterpolateHorizontal_(first, pitch, filter, filterPitch, fx, w, (JexSizeT)rows,
                                     filterType);
      *pass = {first, fx, rows};
      skip = 0;
    } else if (pass->rows < skip + rows) {
      // With skip 1 the vertical pass needs h + 8 rows and the buffer holds h + 7, so one row is
      // appended. The filter buffer must therefore have room for h + 8 rows.
      const int32_t more = skip + rows - pass->rows;
      k.JexVp9InterpolateHorizontal_(pass->origin + pass->rows * pitch, pitch,
                                     filter + (size_t)pass->rows * filterPitch, filterPitch, fx, w,
                                     (JexSizeT)more, filterType);
      pass->rows += more;
    }
    // Three rows past the first usable one lies the block's own top row, where the vertical kernel
    // expects its source pointer.
    k.JexVp9InterpolateVertical_(filter + (size_t)(skip + 3) * filterPitch, filterPitch, prediction,
                                 predictionPitch, fy, w, h, filterType);
  }
}

// A quarter-pixel candidate, predicted as the general block predictor would.
template <typename Price>
bool TryRefinePredicted(const MotionBlock& b, uint8_t* prediction, uint32_t predictionPitch,
                  uint8_t* filter, uint32_t filterPitch, uint32_t filterType, int32_t x, int32_t y,
                  RefineBest* best, FilterPass* pass) {
  // Each candidate overwrites the prediction buffer, so after a refinement it holds the last one
  // tried, which need not be the winner. Callers have to predict the final vector again.
  PredictSearched(b, prediction, predictionPitch, filter, filterPitch, filterType, x, y, pass);
  return TryRefine<Price>(b, prediction, predictionPitch, x, y, best);
}

// Refines a whole-pixel vector in four steps: half a pixel across, half a pixel up or down at the
// column that won, then a quarter pixel across and a quarter up or down. Each step starts from the
// best so far and tries its second direction only if the first fails. Both entry points clear the
// vector's fraction first, which the half-pixel planes rely on.
template <typename Price>
RefineBest HalfQuarterRefine(const MotionBlock& b, uint8_t* prediction, uint32_t predictionPitch,
                 uint8_t* filter, uint32_t filterPitch, uint32_t filterType, JexVp9Mv* mv,
                 RefineBest best) {
  const JexVp9CodecCommonOptimizedFunctions& k = JexVp9CodecCommonOptimizedFunctionsJumpTable;
  const int32_t vx = mv->col, vy = mv->row;
  const int32_t X = b.x0 + (vx >> 3), Y = b.y0 + (vy >> 3);
  // One horizontal half-pixel plane, (w + 1) x (h + 8) from (X - 1, Y - 4):
  // row 4 column 0 is the block half a pixel left, column 1 half right.
  // Its rows 4 .. h + 3 come first; the four above and below, which only
  // the vertical plane of a winning side reads, follow when a side wins.
  const uint8_t* plane = b.reference + (ptrdiff_t)(Y - 4) * b.referencePitch + (X - 1);
  const ptrdiff_t planeRows = 4 * (ptrdiff_t)b.referencePitch;
  // One column more than the block lets a single pass serve both sides, since the half-pixel
  // positions left and right of the block differ by exactly one sample.
  k.JexVp9InterpolateHorizontal_(plane + planeRows, b.referencePitch, filter + 4 * (size_t)filterPitch,
                                 filterPitch, kSearchHalfPhase, (JexSizeT)(b.w + 1), (JexSizeT)b.h,
                                 filterType);
  int32_t side = 0;  // -1 left won, 1 right won
  if (TryRefine<Price>(b, filter + 4 * (size_t)filterPitch, filterPitch, vx - 4, vy, &best))
    side = -1;
  else if (TryRefine<Price>(b, filter + 4 * (size_t)filterPitch + 1, filterPitch, vx + 4, vy, &best))
    side = 1;
  // Completes rows 0 to 3 and h + 4 to h + 7. The vertical pass below starts at row 3 and makes h
  // + 1 rows, so it reads exactly rows 0 to h + 7.
  if (side != 0) {
    k.JexVp9InterpolateHorizontal_(plane, b.referencePitch, filter, filterPitch, kSearchHalfPhase,
                                   (JexSizeT)(b.w + 1), 4, filterType);
    k.JexVp9InterpolateHorizontal_(plane + planeRows + (ptrdiff_t)b.h * b.referencePitch,
                                   b.referencePitch, filter + (size_t)(b.h + 4) * filterPitch,
                                   filterPitch, kSearchHalfPhase, (JexSizeT)(b.w + 1), 4,
                                   filterType);
  }
  // One vertical half-pixel plane of w x (h + 1) at the winning column: row
  // 0 the block half a pixel up, row 1 half down.
  const uint8_t* column =
      side == 0 ? b.reference + (ptrdiff_t)(Y - 1) * b.referencePitch + X
                : filter + 3 * (size_t)filterPitch + (side < 0 ? 0 : 1);
  const uint32_t columnPitch = side == 0 ? b.referencePitch : filterPitch;
  // Writes h + 1 rows, so the prediction buffer must be one row taller than the block. At a
  // winning side the source is already filtered across, which makes these the diagonal half-pixel
  // positions.
  k.JexVp9InterpolateVertical_(column, columnPitch, prediction, predictionPitch, kSearchHalfPhase,
                               (JexSizeT)b.w, (JexSizeT)(b.h + 1), filterType);
  const int32_t bx = best.x;
  if (!TryRefine<Price>(b, prediction, predictionPitch, bx, vy - 4, &best))
    TryRefine<Price>(b, prediction + predictionPitch, predictionPitch, bx, vy + 4, &best);
  // A quarter pixel per axis from the best so far (the filter buffer now
  // serves the candidates' horizontal passes; the two vertical candidates
  // share theirs).
  FilterPass pass = {nullptr, 0, 0};
  // Copied because a win changes best: the second candidate must lie a quarter pixel from the same
  // start as the first. From column 12 the two are 10 and 14.
  const int32_t qy = best.y;
  const int32_t qx = best.x;
  if (!TryRefinePredicted<Price>(b, prediction, predictionPitch, filter, filterPitch, filterType,
                           qx - 2, qy, &best, &pass))
    TryRefinePredicted<Price>(b, prediction, predictionPitch, filter, filterPitch, filterType, qx + 2,
                        qy, &best, &pass);
  // Read again because the horizontal step may have moved the column. Both vertical candidates
  // share it, which is what lets the second reuse the first's horizontal pass.
  const int32_t rx = best.x, ry = best.y;
  if (!TryRefinePredicted<Price>(b, prediction, predictionPitch, filter, filterPitch, filterType, rx,
                           ry - 2, &best, &pass))
    TryRefinePredicted<Price>(b, prediction, predictionPitch, filter, filterPitch, filterType, rx,
                        ry + 2, &best, &pass);
  mv->col = (int16_t)best.x;
  mv->row = (int16_t)best.y;
  return best;
}

MotionBlock MakeMotionBlock(const uint8_t* reference, uint32_t referencePitch, const uint8_t* source,
                      uint32_t sourcePitch, int32_t width, int32_t height, int32_t w, int32_t h,
                      int32_t x0, int32_t y0, JexVp9EncDistortionFunc distortion, uint32_t lambda,
                      const JexVp9EncMvRateView* rates, uint32_t modeContext,
                      JexVp9Mv predicted) {
  // The values are matched to the members by position, so a member that is added or moved must be
  // changed here in the same order.
  return {reference, referencePitch, source, sourcePitch, width,  height,      w,
          h,         x0,             y0,     distortion,  lambda, rates, modeContext, predicted};
}

}  // namespace

extern "C" {

uint32_t JexVp9EncNewMvRate_(const JexVp9EncMvRateView* rates, uint32_t modeContext,
                             JexVp9Mv predicted, JexVp9Mv candidate) {
  const int32_t dx = (int32_t)candidate.col - predicted.col;
  const int32_t dy = (int32_t)candidate.row - predicted.row;
  // 0 when neither part differs from the prediction, 1 for the column alone, 2 for the row alone,
  // 3 for both. A difference of (5, 0) is joint 1.
  const uint32_t joint = (dx != 0 ? 1u : 0u) + (dy != 0 ? 2u : 0u);
  return rates->mvColumnRate[MvRateIndex(dx, rates->reach)] +
         rates->mvRowRate[MvRateIndex(dy, rates->reach)] + rates->mvJointRate[joint] +
         rates->interModeRate[modeContext][3];
}

uint32_t JexVp9EncRdCost_(uint32_t distortion, uint32_t lambda, uint32_t rate) {
  // Distortion 100, lambda 64 and rate 1000 give 200 + (64256 >> 9) = 325. The arithmetic is
  // 32-bit unsigned, so lambda x rate must stay within that range or the cost wraps to a small one
  // and wins wrongly.
  return 2 * distortion + ((lambda * rate + 256) >> 9);
}

uint32_t JexVp9EncFastMvCost_(uint32_t lambda, JexVp9Mv predicted, JexVp9Mv candidate) {
  const uint32_t d = (uint32_t)(std::abs((int32_t)candidate.col - predicted.col) +
                                std::abs((int32_t)candidate.row - predicted.row));
  // Counts the distance in half pixels, plus a fixed 3: a difference of (16, -8) gives 24 >> 2 =
  // 6, so 9 lambda. Differences summing to less than 4 cost the same as none.
  return lambda * ((d >> 2) + 3);
}

uint32_t JexVp9EncFullPelSearch_(const uint8_t* reference, uint32_t referencePitch,
                                 const uint8_t* source, uint32_t sourcePitch, int32_t width,
                                 int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
                                 int16_t rA, int16_t rB, JexVp9EncDistortionFunc distortion,
                                 uint32_t lambda, JexVp9Mv predicted, JexVp9Mv* mv,
                                 uint32_t bestCost) {
  // The null rates are never read, as the fast pricing uses only lambda and the predicted vector.
  const MotionBlock b = MakeMotionBlock(reference, referencePitch, source, sourcePitch, width, height, w,
                                  h, x0, y0, distortion, lambda, nullptr, 0, predicted);
  // Ranges of 8 and 8 allow (8 + 8 + 2) >> 2 = 4 rounds of up to two pixels each; the search ends
  // sooner once a round brings no gain.
  return PatternSearchRounds<FastMvPrice>(b, ((int32_t)rA + rB + 2) >> 2, mv, bestCost, nullptr);
}

uint32_t JexVp9EncFullPelSearchRd_(const uint8_t* reference, uint32_t referencePitch,
                                   const uint8_t* source, uint32_t sourcePitch, int32_t width,
                                   int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
                                   int16_t rA, int16_t rB, JexVp9EncDistortionFunc distortion,
                                   uint32_t lambda, const JexVp9EncMvRateView* rates,
                                   uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
                                   uint32_t bestCost, uint32_t* rate) {
  const MotionBlock b = MakeMotionBlock(reference, referencePitch, source, sourcePitch, width, height, w,
                                  h, x0, y0, distortion, lambda, rates, modeContext, predicted);
  // Twice the effort of the fast search: ranges of 8 and 8 allow 9 rounds. *rate is written only
  // on a win, so the caller must have set it to the start vector's rate.
  return PatternSearchRounds<RdMvPrice>(b, ((int32_t)rA + rB + 2) >> 1, mv, bestCost, rate);
}

uint32_t JexVp9EncHalfQuarterPelRefine_(
    const uint8_t* reference, uint32_t referencePitch, const uint8_t* source, uint32_t sourcePitch,
    int32_t width, int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
    uint8_t* prediction, uint32_t predictionPitch, uint8_t* filter, uint32_t filterPitch,
    uint32_t filterType, JexVp9EncDistortionFunc distortion, uint32_t lambda,
    const JexVp9EncMvRateView* rates, uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
    uint32_t bestCost) {
  (void)rates;
  (void)modeContext;
  const MotionBlock b = MakeMotionBlock(reference, referencePitch, source, sourcePitch, width, height, w,
                                  h, x0, y0, distortion, lambda, nullptr, 0, predicted);
  // Rounds down to whole pixels, 13 to 8 and -3 to -8, and so bestCost has to belong to the
  // rounded vector. The caller's vector is changed even when the range check below turns the block
  // away.
  mv->col = (int16_t)(mv->col & ~7);
  mv->row = (int16_t)(mv->row & ~7);
  // This value is a signal and not a cost, so callers must test for it before comparing.
  if (!InRefinementRange(b, *mv)) return JEX_VP9_ENC_SEARCH_OUT_OF_RANGE;
  const RefineBest start = {mv->col, mv->row, bestCost, 0, false};
  return HalfQuarterRefine<FastMvPrice>(b, prediction, predictionPitch, filter, filterPitch, filterType,
                                mv, start)
      .cost;
}

bool JexVp9EncHalfQuarterPelRefineRd_(
    const uint8_t* reference, uint32_t referencePitch, const uint8_t* source, uint32_t sourcePitch,
    int32_t width, int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
    uint8_t* prediction, uint32_t predictionPitch, uint8_t* filter, uint32_t filterPitch,
    uint32_t filterType, JexVp9EncDistortionFunc distortion, uint32_t lambda,
    const JexVp9EncMvRateView* rates, uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
    uint32_t* bestCost, uint32_t* bestRate) {
  const MotionBlock b = MakeMotionBlock(reference, referencePitch, source, sourcePitch, width, height, w,
                                  h, x0, y0, distortion, lambda, rates, modeContext, predicted);
  mv->col = (int16_t)(mv->col & ~7);
  mv->row = (int16_t)(mv->row & ~7);
  // On a false return the cost and rate are as the caller passed them, but the vector has lost its
  // fraction.
  if (!InRefinementRange(b, *mv)) return false;
  const RefineBest start = {mv->col, mv->row, *bestCost, *bestRate, false};
  const RefineBest best = HalfQuarterRefine<RdMvPrice>(b, prediction, predictionPitch, filter, filterPitch,
                                         filterType, mv, start);
  // Nothing beat the start, so the vector is the rounded one and the caller's cost and rate still
  // stand for it.
  if (!best.won) return false;
  *bestCost = best.cost;
  *bestRate = best.rate;
  return true;
}

uint32_t JexVp9EncQuarterPelRefine_(
    const uint8_t* reference, uint32_t referencePitch, const uint8_t* source, uint32_t sourcePitch,
    int32_t width, int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
    uint8_t* prediction, uint32_t predictionPitch, uint8_t* filter, uint32_t filterPitch,
    uint32_t filterType, JexVp9EncDistortionFunc distortion, uint32_t lambda,
    const JexVp9EncMvRateView* rates, uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
    uint32_t bestCost) {
  (void)rates;
  (void)modeContext;
  const MotionBlock b = MakeMotionBlock(reference, referencePitch, source, sourcePitch, width, height, w,
                                  h, x0, y0, distortion, lambda, nullptr, 0, predicted);
  // Unlike the half-pixel refinement, this one keeps the fraction of the incoming vector and steps
  // from there.
  if (!InRefinementRange(b, *mv)) return JEX_VP9_ENC_SEARCH_OUT_OF_RANGE;
  RefineBest best = {mv->col, mv->row, bestCost, 0, false};
  // Shared by both axes: only the predictions made here write the filter buffer, so a horizontal
  // pass stays valid from one candidate to the next.
  FilterPass pass = {nullptr, 0, 0};
  auto tryAt = [&](int32_t x, int32_t y) {
    return TryRefinePredicted<FastMvPrice>(b, prediction, predictionPitch, filter, filterPitch,
                                   filterType, x, y, &best, &pass);
  };
  // One axis at a time: a quarter step, and a second one on a win; a
  // candidate on a whole-pixel vector is never evaluated.
  auto stage = [&](int32_t dx, int32_t dy) {
    // Copies, because a win moves best; offsets taken from best itself would add up and overshoot
    // the second step.
    const int32_t x = best.x, y = best.y;
    if (IsWholePixelMv(x - 2 * dx, y - 2 * dy)) return false;
    if (tryAt(x - 2 * dx, y - 2 * dy)) {
      // From (4, 0) the first candidate is (2, 0); if it wins, the next would be (0, 0), which is
      // whole and is left out. If it loses, (6, 0) is tried, and (8, 0) is left out in the same
      // way.
      if (!IsWholePixelMv(x - 4 * dx, y - 4 * dy)) tryAt(x - 4 * dx, y - 4 * dy);
    } else if (!IsWholePixelMv(x + 2 * dx, y + 2 * dy) && tryAt(x + 2 * dx, y + 2 * dy)) {
      if (!IsWholePixelMv(x + 4 * dx, y + 4 * dy)) tryAt(x + 4 * dx, y + 4 * dy);
    }
    return true;
  };
  stage(1, 0);
  // Starts from the column the first stage settled on, so a diagonal position is reached only
  // through its horizontal step.
  stage(0, 1);
  mv->col = (int16_t)best.x;
  mv->row = (int16_t)best.y;
  return best.cost;
}

JexVp9Mv JexVp9ClampMv_(JexVp9Mv mv, int32_t x, int32_t y, int32_t side, int32_t width,
                        int32_t height) {
  // Lets the block lie entirely outside the picture, by at most 5 pixels (40 eighths). For a
  // 64-wide block at x 64 in a 640-wide picture the column is held to -1064 up to 4648, so the
  // block's right edge reaches -5 at the least. While the block itself lies on the picture, zero
  // is within the limits, so clamping never lengthens a vector and the result fits 16 bits.
  const int32_t cx = std::clamp<int32_t>(mv.col, -8 * (x + side) - 40, 8 * (width - x) + 40);
  const int32_t cy = std::clamp<int32_t>(mv.row, -8 * (y + side) - 40, 8 * (height - y) + 40);
  return JexVp9Mv{(int16_t)cx, (int16_t)cy};
}
}
