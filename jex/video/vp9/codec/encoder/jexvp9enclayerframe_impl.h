// Private layer-frame stage of the VP9 encoder: building the spatial
// layers, setting each layer frame up for a picture (prediction from the
// layer below, rate control's quantiser and its floor, graceful
// degradation), the pre-analysis around the layers, and coding one layer
// frame.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCLAYERFRAME_IMPL_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCLAYERFRAME_IMPL_H

#include "jex/video/vp9/codec/encoder/jexvp9encstate_impl.h"

namespace jexvp9enc {

// Copies the layer's source over whole 8x8 blocks, replicating the last
// column and row.
void CopyPlane(const uint8_t* src, uint32_t srcStride, uint32_t w, uint32_t h, uint8_t* dst,
               uint32_t dstStride, uint32_t dw, uint32_t dh);
// A 2:1 box down-scale of a plane.
void HalvePlane(const uint8_t* src, uint32_t srcStride, uint32_t sw, uint32_t sh, uint8_t* dst,
                uint32_t dstStride, uint32_t w, uint32_t h);
void DestructLayer(JexVp9EncSLyrData* L, JexAllocator* a);
JexVp9EncSLyrData* ConstructLayer(uint32_t width, uint32_t height,
                                  const JexVp9EncoderCodingParams* c, JexAllocator* a);
// The layer's quantiser for the frame set up (JexRCGetFrameQpForVp9).
void ChooseLayerQuantiser(JexRC* rc, JexVp9EncSLyrData* L, uint32_t temporalLayers,
                          uint32_t spatialIndex, bool key, uint8_t initialQuantiser,
                          const JexGdState* degradation, bool settling);
// A rate-controlled inter frame of spatial layer s keeps to the layer's
// quantiser floor.
void KeepToQuantiserFloor(JexVp9Encoder* enc, uint32_t s, bool key);
// After spatial layer s's frame of bits was delivered, before its rate
// model takes it: a frame at a quantiser the model lowered that cost ten
// times its budget or more (or ten pictures' worth of the layer's rate,
// where that is less) sets the floor where the model's own rule (15 index
// steps for each doubling of the bits) would have kept it within; else
// the floor falls towards a few indices above the quantiser that
// overshot, and from there one index at a time. A key picture
// clears both. (At four budgets a fractal zoom's top layer, whose detail
// grows, kept above the quantiser it needed and fell to 0.7 of its target
// at some rates.)
void FollowQuantiserFloor(JexVp9Encoder* enc, uint32_t s, bool key, uint64_t bits);
// Graceful degradation runs on the base layer's rate model: a fixed
// quantiser says nothing about load.
bool Degrading(const JexVp9Encoder* enc);
// Whether graceful degradation codes spatial layer s's frame of temporal
// layer t: always without it; else the layer's state must keep t, and the
// temporal level d codes the temporal layers below count - d, at least
// layer 0 (a stream of one temporal layer loses no frame).
bool JexVp9EncLayerFrameCoded_(const JexVp9Encoder* enc, uint32_t s, uint32_t t);
// Sets up a layer frame's prediction from the layer below, right after
// SetUpLayerFrame (dropped: the layers below left out of this picture).
// A key picture's upper layer predicts from the layer below alone, which
// LAST names. In an upper layer's inter frame GOLDEN is the layer below's
// picture of the same picture: that layer's frame refreshes it into the
// slot of its spatial and temporal layer (slots the pattern leaves unused
// above temporal layer 0, which nothing else reads) and the frame above
// names it. Not where the picture is unchanged (its own layer's earlier
// picture serves it, and a frame that refreshes nothing may repeat it),
// nor where the layer below left the picture out.
void JexVp9EncSetUpInterLayer_(const JexVp9Encoder* enc, uint32_t s, bool unchanged,
                               const bool* dropped);
// Sets a layer up for the picture at position pos of the temporal
// pattern (0 at a key picture) and takes a free reconstruction picture.
// Slots: layer s at temporal layer t is held in the decoder's slot s + 3t.
// A key picture is a key frame on layer 0 and, above it, an inter frame
// that predicts from layer s - 1's picture, scaled up with zero vectors,
// or codes intra blocks (a key frame would refresh every slot); simulcast
// layers, each a stream of its own, all code key frames.
void SetUpLayerFrame(const JexVp9Encoder* enc, uint32_t s, bool key, uint32_t pos);
// The layer below's vectors, just decided, as the search starts of an
// inter frame that predicts from the layer's own earlier picture (frames
// from the layer below use the zero vector alone, simulcast layers are
// streams of their own).
void ProjectLowerLayerMotion(const JexVp9EncSLyrData* lower, JexVp9EncSLyrData* L);
// The motion grid of a layer's 16x16 blocks (two-by-two sparse, +-8
// samples, 8-sample windows on the quarter-size pictures), its motion
// picture and the quarter-size companions of its pictures. False, nothing
// left, when one cannot be built.
bool ConstructMotionExtras(JexVp9EncSLyrData* L, JexAllocator* a);
// A nearly still picture: the blocks of the top layer's analysis that
// differ at all from the picture they were compared with lose their still
// flags in every layer's 16x16 statistics and the analysis layer's (each
// layer half the size of the one above), and every other whole block, one
// equal to that picture in each top-layer block it covers, is still: the
// changed blocks are searched and coded on their own, never merged with
// the unchanged ones around them into a block whose residual is not worth
// its bits (a clock's digits lost in a skipped 32x32 block), and what did
// not change is skipped as the picture would be were it equal. The
// picture, no longer a still one, is what the next picture compares with,
// these blocks as they are now: compared with the older picture, a return
// to it would count as the same picture although the reference shows the
// change.
void MarkChangedBlocks(JexVp9Encoder* enc);
// Before the layers are coded, after the pre-analysis: the still flags
// carried down into the analysis layer, and, with hierarchical motion
// on an inter picture, the motion grid's coarse vectors and their costs
// in the statistics of the lowest analysed layer (the analysis layer in
// use, else layer 0). from: the temporal layer (0 or 1) the picture
// predicts from.
void JexVp9EncPrepareAnalysedLayers_(JexVp9Encoder* enc, bool key, uint32_t from,
                                     uint32_t temporalLayer, uint32_t sceneLevel);
// After a delivered picture: the analysis layer keeps its reconstruction
// where layer 0 refreshed its slots 0 and 3 (a picture the pre-pass did
// not code, a key picture's among them, takes its source); companions of
// pictures no longer referenced are out of date.
void JexVp9EncStoreAnalysisRecon_(JexVp9Encoder* enc, bool key);
// After a layer frame: the slots it refreshed hold its picture, with
// replicated borders for the motion search of the frames that use it.
void KeepLayerFrame(JexVp9EncSLyrData* L, bool key);
// Codes one layer's frame, set up by SetUpLayerFrame, from its source copy
// into out.
JexVp9Sts JexVp9EncoderEncodeLayerFrame_(JexVp9Encoder* enc, JexVp9EncSLyrData* L, uint8_t* out,
                                         uint64_t capacity, uint64_t* size);

}  // namespace jexvp9enc

#endif
