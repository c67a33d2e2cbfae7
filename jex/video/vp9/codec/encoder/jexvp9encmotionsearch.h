// Motion-vector search of one block against one reference picture: two
// whole-pixel pattern searches and three refinements to a quarter pixel.
// Each comes in a fast form, which prices a vector by its distance to the
// predicted vector, and a rate-distortion form, which prices it with the
// frame's rate tables. The routines neither allocate, lock nor log; they
// read the source, the reference and two scratch buffers of the caller and
// write the vector, the best cost and (rate-distortion forms) its rate.
// Re-entrant: each thread passes its own scratch buffers.
//
// Vectors are JexVp9Mv (x then y, 1/8 pixel); a vector is whole-pixel when
// both components are multiples of 8, and its whole-pixel position for a
// block at (x0, y0) is (x0 + (mv.col >> 3), y0 + (mv.row >> 3)). Costs are
// unsigned 32-bit; a candidate replaces the best only when strictly cheaper,
// so on a tie the earlier one stays.
//
// The reference plane must carry a border of at least the block size plus
// 8 pixels on every side (the searches reach that far with their filter
// taps); the encoder's pictures have 80.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCMOTIONSEARCH_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCMOTIONSEARCH_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"

// Result of the fast refinements when the vector lies too far outside.
#define JEX_VP9_ENC_SEARCH_OUT_OF_RANGE 0x7FFFFFFFu

extern "C" {

// Distortion of the source block against a candidate block, for the block
// size it was chosen for (a row of the block-metric table: SAD, or SAD over
// every second line doubled).
typedef uint32_t (*JexVp9EncDistortionFunc)(const uint8_t* source, uint32_t sourcePitch,
                                            const uint8_t* candidate, uint32_t candidatePitch);

// The vector and mode rates the rate-distortion forms read, in 1/512 bit.
// The component tables are centred on 0 and indexed by the coded
// difference, candidate minus predicted (the x one for the column, the y
// one for the row, whatever order the format codes them in); differences
// beyond +-reach cost as +-reach. A view into the frame's rate tables.
typedef struct JexVp9EncMvRateView {
  const uint32_t (*interModeRate)[4];  // [7 mode contexts][NEARESTMV, NEARMV, ZEROMV, NEWMV]
  const uint32_t* mvJointRate;         // [4]: none, x only, y only, both
  const uint32_t* mvColumnRate;        // x difference, at [-reach .. reach]
  const uint32_t* mvRowRate;           // y difference, at [-reach .. reach]
  int32_t reach;
} JexVp9EncMvRateView;

// The rate R of coding candidate c against predicted p as a new vector in
// mode context ctx: both components, the joint and the NEWMV mode.
uint32_t JexVp9EncNewMvRate_(const JexVp9EncMvRateView* rates, uint32_t modeContext,
                             JexVp9Mv predicted, JexVp9Mv candidate);
// 2 D + ((lambda R + 256) >> 9), unsigned 32-bit.
uint32_t JexVp9EncRdCost_(uint32_t distortion, uint32_t lambda, uint32_t rate);
// lambda (((|dx| + |dy|) >> 2) + 3): the fast forms' vector cost.
uint32_t JexVp9EncFastMvCost_(uint32_t lambda, JexVp9Mv predicted, JexVp9Mv candidate);

// Whole-pixel pattern search from the whole-pixel *mv: eight points two
// pixels along the axes and one diagonally, pruned of the points the round
// before evaluated, for at most (rA + rB + 2) >> 2 rounds (at least one),
// then one one-pixel step per axis. Candidates keep at least one row and
// one column of the block inside the width x height picture. Returns the
// best cost (bestCost when nothing wins); *mv is the winner.
uint32_t JexVp9EncFullPelSearch_(const uint8_t* reference, uint32_t referencePitch,
                                 const uint8_t* source, uint32_t sourcePitch, int32_t width,
                                 int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
                                 int16_t rA, int16_t rB, JexVp9EncDistortionFunc distortion,
                                 uint32_t lambda, JexVp9Mv predicted, JexVp9Mv* mv,
                                 uint32_t bestCost);
// The same at rate-distortion cost with (rA + rB + 2) >> 1 rounds; *rate
// receives the rate of the winner, only when a candidate wins.
uint32_t JexVp9EncFullPelSearchRd_(const uint8_t* reference, uint32_t referencePitch,
                                   const uint8_t* source, uint32_t sourcePitch, int32_t width,
                                   int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
                                   int16_t rA, int16_t rB, JexVp9EncDistortionFunc distortion,
                                   uint32_t lambda, const JexVp9EncMvRateView* rates,
                                   uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
                                   uint32_t bestCost, uint32_t* rate);

// The refinements share their leading arguments: prediction buffer (at
// least w x (h + 1)) and filter buffer (at least (w + 1) x (h + 8)) with
// their pitches, the VP9 filter type (0 smooth, 1 regular, 2 sharp, 3
// bilinear), the distortion, lambda, rates and mode context (read by the
// rate-distortion form only) and the predicted vector.
//
// Half then quarter pixel from *mv rounded down to whole pixels: the two
// horizontal half-pixel neighbours from one filtered plane, then the two
// vertical ones from one more, then a quarter-pixel step per axis. Returns
// the best cost, or JEX_VP9_ENC_SEARCH_OUT_OF_RANGE (the vector rounded,
// the buffers untouched) when its whole-pixel position is more than 4
// pixels beyond the block's size outside the picture.
typedef uint32_t (*JexVp9EncSubPelRefineFunc)(
    const uint8_t* reference, uint32_t referencePitch, const uint8_t* source, uint32_t sourcePitch,
    int32_t width, int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
    uint8_t* prediction, uint32_t predictionPitch, uint8_t* filter, uint32_t filterPitch,
    uint32_t filterType, JexVp9EncDistortionFunc distortion, uint32_t lambda,
    const JexVp9EncMvRateView* rates, uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
    uint32_t bestCost);
uint32_t JexVp9EncHalfQuarterPelRefine_(
    const uint8_t* reference, uint32_t referencePitch, const uint8_t* source, uint32_t sourcePitch,
    int32_t width, int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
    uint8_t* prediction, uint32_t predictionPitch, uint8_t* filter, uint32_t filterPitch,
    uint32_t filterType, JexVp9EncDistortionFunc distortion, uint32_t lambda,
    const JexVp9EncMvRateView* rates, uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
    uint32_t bestCost);
// Quarter-pixel steps from *mv as it is: up to two per axis (x first, then
// y), never onto a whole-pixel vector; the range check and result as above.
uint32_t JexVp9EncQuarterPelRefine_(
    const uint8_t* reference, uint32_t referencePitch, const uint8_t* source, uint32_t sourcePitch,
    int32_t width, int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
    uint8_t* prediction, uint32_t predictionPitch, uint8_t* filter, uint32_t filterPitch,
    uint32_t filterType, JexVp9EncDistortionFunc distortion, uint32_t lambda,
    const JexVp9EncMvRateView* rates, uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
    uint32_t bestCost);
// The half-then-quarter refinement at rate-distortion cost: true when a
// candidate beat *bestCost, which then holds its cost and *bestRate its
// rate; false (nothing changed but the rounding) out of range or when
// nothing won.
bool JexVp9EncHalfQuarterPelRefineRd_(
    const uint8_t* reference, uint32_t referencePitch, const uint8_t* source, uint32_t sourcePitch,
    int32_t width, int32_t height, int32_t w, int32_t h, int32_t x0, int32_t y0,
    uint8_t* prediction, uint32_t predictionPitch, uint8_t* filter, uint32_t filterPitch,
    uint32_t filterType, JexVp9EncDistortionFunc distortion, uint32_t lambda,
    const JexVp9EncMvRateView* rates, uint32_t modeContext, JexVp9Mv predicted, JexVp9Mv* mv,
    uint32_t* bestCost, uint32_t* bestRate);

// The vector limited to the block's extended border: the block of side
// side at pixel (x, y) may lie at most 5 pixels beyond the width x height
// picture on any side.
JexVp9Mv JexVp9ClampMv_(JexVp9Mv mv, int32_t x, int32_t y, int32_t side, int32_t width,
                        int32_t height);
}

#endif
