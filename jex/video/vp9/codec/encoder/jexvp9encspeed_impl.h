// Private speed-level entry points of the VP9 encoder: the motion search
// settings of a layer frame, its per-frame effort, and the fast and guided
// superblock decisions.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSPEED_IMPL_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSPEED_IMPL_H

#include "jex/video/vp9/codec/encoder/jexvp9encstate_impl.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"

namespace jexvp9enc {

// ---- Motion search settings ----
// The motion search of a layer frame from its temporal layer's settings:
// layer 0 searches over its configured range (16 by 16 unless set), the
// layers above start from the layer below's vectors and search 2 by 2
// (one pattern round, three at rate-distortion cost). The vectors are
// refined below a pixel unless the temporal layer searches whole pixels
// or the top layer codes a drawn picture without an adaptive frame rate
// (whose text and edges sit on whole pixels); the half-then-quarter
// refinement at speed levels 0 and 1, the quarter steps above.
void JexVp9EncSetUpLayerMotion_(const JexVp9Encoder* enc, JexVp9EncSLyrData* L);
// Whether the layer is the top spatial layer of a stream whose pictures
// hold at most 640x360 samples, which the tools smallTop... act on.
bool JexVp9EncSmallTopLayer_(const JexVp9Encoder* enc, const JexVp9EncSLyrData* L);
// The prediction from the layer below of a layer frame: none on layer 0
// and for simulcast layers; else 2 (against intra per block) at speed
// level 0 in temporal layer 0, 1 (in place of intra) otherwise.
uint8_t JexVp9EncInterLayerModeOf_(const JexVp9Encoder* enc, const JexVp9EncSLyrData* L);
// The per-frame effort of a layer frame set up for coding: speed level,
// inter-layer prediction mode, distortion row, symbol counting, cost
// tables, the layers around it and the superblock decision.
void JexVp9EncSetUpLayerSpeed_(const JexVp9Encoder* enc, JexVp9EncSLyrData* L);
// The fast search of an 8x8 block: the cheapest of its start vectors
// (above, left, zero, the layer below's; start i costs its distortion and
// (i + 1) lambda), then the whole-pixel pattern search from it with the
// fast vector cost against the first start. The record takes the vector;
// returns its cost.
uint32_t JexVp9EncMotionSearch8x8_(TileCoder* t, uint32_t miRow, uint32_t miCol,
                                   const JexVp9Mv* above, const JexVp9Mv* left,
                                   const JexVp9Mv* analysis, uint32_t lambda,
                                   JexVp9EncInterCandidate* c);
// The fast merge of four searched quarters into one block of 8 << bsl:
// tried when enough quarters agree with the first (more may differ at
// coarser quantisers), from the quarters' vectors and one pattern round.
// True, with the record's vector and *cost, when it costs less than
// threshold.
bool JexVp9EncMotionSearchMerged_(TileCoder* t, const JexVp9Mv* above, const JexVp9Mv* left,
                                  const JexVp9Mv quarters[4], uint32_t miRow, uint32_t miCol,
                                  uint32_t bsl, uint32_t lambda, uint64_t threshold,
                                  JexVp9EncInterCandidate* c, uint32_t* cost);
UnitNeighbours NeighboursOf(TileCoder* t, const JexVp9EncSbWorkspace* ws, uint32_t u, uint32_t r,
                            uint32_t c);
JexVp9EncSbFunction JexVp9EncSbDecideOf_(uint8_t variant);

// ---- Speed levels and the fast and guided superblock decisions ----

// The intra threshold by quantiser index / 4: an inter block whose cost
// (SAD of an 8x8 block, scaled by the block's area) stays below it tries
// no other prediction.
constexpr uint16_t kJexVp9EncIntraThreshold[64] = {
    0,   0,   0,   0,   0,   0,   0,   0,   32,  33,  34,  35,  36,  37,  38,  39,
    40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  56,
    58,  61,  64,  68,  72,  77,  102, 108, 115, 122, 130, 140, 150, 160, 170, 180,
    190, 200, 210, 220, 230, 240, 250, 260, 270, 280, 290, 300, 310, 320, 330, 340};

// The neighbour vectors of the 8x8 unit u of the superblock: above, the
// unit's candidate inside the superblock, else the bottom-left quarter of
// the inter block above; left likewise (the top-right quarter, inside the
// tile). Null where there is none.
struct UnitNeighbours {
  JexVp9Mv above, left;
  bool haveAbove = false, haveLeft = false;
};

}  // namespace jexvp9enc

#endif
