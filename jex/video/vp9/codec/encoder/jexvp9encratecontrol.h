// Layer bit rates of the VP9 encoder: the caller's total rate divided over
// the spatial layers by the configured ratios, capped where a layer's
// configuration asks for it, and each layer's rate model loaded before a
// frame with its target, frame period and quantiser limits.
//
// For an encoder built from a JexVp9EncoderConfig the encoder calls
// JexVp9EncLoadLayerRates_ before every picture, under its main lock,
// on the thread that encodes; an encoder built from coding parameters keeps
// the fixed 1 : 2 : 4 split of its parameters.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCRATECONTROL_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCRATECONTROL_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

// The frame whose quantiser a layer's rate model chooses.
typedef struct JexVp9EncFrameRate {
  uint32_t temporalLayer;   // of the frame
  uint32_t temporalLayers;  // of the stream, 1..3
  uint32_t spatialIndex;
  bool key;                  // a key picture
  uint8_t initialQuantiser;  // the quantiser of a layer without a target rate
  // The picture's change since its reference (the mean SAD of its 16x16
  // blocks), asked only for an inter frame under the rate model.
  int32_t (*complexity)(const void* layer);
  const void* layer;
  // Graceful degradation when it runs (else null): the rate model plans
  // with the temporal level it has reached.
  const JexGdState* degradation;
  // The layer's samples in a key picture (coded without a reference of its
  // own: intra, or from the layer below), else 0: a layer's first picture
  // starts from the quantiser its rate affords for them.
  uint32_t intraPixels;
  // The layer's rate model settles after a key picture
  // (JexVp9EncoderSettleRateModel_).
  bool settling;
} JexVp9EncFrameRate;

// The codings of a layer's first picture in a key picture so far
// (JexVp9EncFirstKeyRecode_): zero before the first.
typedef struct JexVp9EncFirstKeyTrial {
  uint64_t planned;   // bits the rate model planned for the picture
  int32_t quantiser;  // of the coding before the last, 0 none
  uint64_t bits;      // what that coding cost
  uint32_t codings;
} JexVp9EncFirstKeyTrial;

// What the division reads of one layer.
typedef struct JexVp9EncLayerRateInput {
  uint32_t bitRateRatio;        // percent of the layer below; 0: 100 for layer 0, 200 above
  uint32_t maxTargetLayerRate;  // kbps of the layers up to this one; 0 none
  uint32_t width, height;
} JexVp9EncLayerRateInput;

// What it gives, per layer.
typedef struct JexVp9EncLayerRates {
  uint32_t kbps[JEX_VP9_ENCODER_MAX_SLYRS];
  uint32_t nominal[JEX_VP9_ENCODER_MAX_SLYRS];     // N1: nominal rate (raised 30 % unless
                                                   // the frame rate is preferred)
  uint32_t nominalMax[JEX_VP9_ENCODER_MAX_SLYRS];  // N2: the rate model's maximum
  uint8_t rateLimited[JEX_VP9_ENCODER_MAX_SLYRS];  // a cap decided this layer's group
  uint32_t capRaisedFrom[JEX_VP9_ENCODER_MAX_SLYRS];  // a cap below N1 that was raised; 0 none
} JexVp9EncLayerRates;

extern "C" {

// Divides totalKbps over count (1..3) layers: weights chain by the
// ratios (w0 = ratio 0, wi = w(i-1) x ratio i / 100), each layer's share
// is total x wi / sum; then, from layer 0 up, a layer's cap (raised to its
// nominal rate N1 when below it, logged) that the running sum exceeds is
// shared by the layers since the last cap, and the last layer without a
// cap takes what the caps left. framePeriod in ns; frameRatePreferred is
// the graceful-degradation preference 1 (N1 not raised).
// Pure: the encoder logs a raised cap when it loads a layer's new rate.
void JexVp9EncoderCalculateBitrate_(const JexVp9EncLayerRateInput* layers, uint32_t count,
                                    uint32_t totalKbps, int64_t framePeriod,
                                    bool frameRatePreferred, JexVp9EncLayerRates* out);

// A configured quantiser (or threshold) of the 0..51 scale times scale, on
// the 0..255 scale: at most 255, however large the value (never wrapped).
uint32_t JexVp9EncScaledQuantiser_(uint32_t value, uint32_t scale);

// The automatic maximum quantiser of a layer of kbps between the rates
// low and high (a ramp of steps above base, at most ceiling; below low,
// base plus extra, at most lowRateCeiling); and the automatic minimum,
// maximum less offset within low..high.
int32_t JexRCAutoMaxQp(int32_t kbps, int32_t low, int32_t high, uint32_t base, uint32_t ceiling,
                       uint32_t extra, uint32_t lowRateCeiling);
int32_t JexRCAutoMinQp(int32_t maximum, int32_t low, int32_t offset, int32_t high);

// Before a picture: every layer's rate model gets its target (the division
// above, unless the caller set layer rates), the frame period, the method
// (FixedQp keeps the initial quantiser) and the quantiser limits of its
// rate controller (on the 0..51 scale times 5, or as indexes when qpMax is
// above 37; automatic limits from the rate for layer 0 when asked for,
// the layer below's above it). Nothing for an encoder without a
// configuration.
void JexVp9EncLoadLayerRates_(JexVp9Encoder* encoder);

// Whether a picture of temporal layer temporalLayer is one nothing predicts
// from (the top temporal layer of several): left out, the pattern goes on
// past it; any other picture left out makes the pattern wait, so that the
// next picture takes its place and every reference stays as it was.
bool JexVp9EncDropLeavesNoReference_(const JexVp9Encoder* encoder, uint32_t temporalLayer);

// After the total target changed from before kbps to the configuration's:
// a cut to a quarter or less (a link that lost most of its room, not the
// halving a loss report asks for) steps graceful degradation (when on)
// straight to the level it needs, one temporal layer more below an
// eighth, every layer it may beyond that, instead of a step per few
// temporal-layer-0 pictures, and forgives what the layers' buffers owed
// beyond their new upper bound: the bits were spent at the old rate, and
// paying them back at the new one would starve the second after.
void JexVp9EncTakeTargetCut_(JexVp9Encoder* encoder, uint32_t before);

// The quantiser graceful degradation weighs for spatial layer s's frame
// of temporal layer t, from its rate model: above the threshold to drop
// a level only while the layer sits at its quantiser ceiling and its
// budget still does not hold there (more bits beyond plan than its upper
// buffer bound, a twentieth of a second's); below the threshold to come back once the quantiser
// lies a halving of the bits (fifteen index steps) below the ceiling;
// between the two otherwise, so that no picture is left out below the
// ceiling, whatever the thresholds on the index scale say.
uint32_t JexVp9EncGdQuantiser_(const JexVp9Encoder* encoder, uint32_t s, uint32_t t);

// Before a picture that is not a key picture, of temporal layer
// temporalLayer in the pattern: whether graceful degradation (when on)
// leaves the picture out whole (every spatial layer) so that the rate
// holds where the quantiser cannot: a picture nothing predicts from at any
// level, any other only once it left out every temporal layer it may. A
// layer decides it whose rate model sat at its ceiling (asking for it or
// more) on its last frame and whose buffer holds more bits beyond plan
// than its bound: the upper buffer bound (a twentieth of a second's bits)
// for the top temporal layer still coded, once more for each layer below
// it, so that the pictures fewest predict from go first; a layer whose rate
// model still settles after a key picture decides nothing (nor does it
// step graceful degradation, JexVp9EncGdQuantiser_). The layer rates are loaded
// first; when the picture is left out, every layer's buffer drains
// (JexRCFrameDropped). Nothing for an encoder without rate control.
bool JexVp9EncDropForRate_(JexVp9Encoder* encoder, uint32_t temporalLayer);

// The quantiser index of a layer's next frame, also kept as the record's
// frame quantiser: without a target rate the initial quantiser; else for
// its first frame the record's initial quantiser, in a key picture held
// between the quantisers at which such a picture of a camera's detail
// costs a quarter and a tenth of a second of the layer's rate (within the
// record's bounds; JexVp9EncFirstKeyRecode_ may code it again coarser),
// max(the average of its
// temporal layer's last frame + 10, 130) for a key picture (at most the
// record's highest quantiser), otherwise the rate model's choice
// (JexRCGetFrameQp) for the picture's complexity (at least 10) and the
// degradation's temporal level against its best, half the model's step
// from the last frame's quantiser in a settled layer of a stream of a
// single temporal layer below index 64. The record's gdQp keeps
// what the model asked for before the configured bounds (the quantiser
// itself where the model did not choose), which graceful degradation and
// the drops weigh: at the ceiling the chosen quantiser says no more. Sets the
// frame's budgets first and logs the choice at INFO in "JexVp9EncoderSts".
int32_t JexRCGetFrameQpForVp9(JexRC* rc, const JexVp9EncFrameRate* frame);
// After a coding of a layer frame of pixels samples in a key picture at
// quantiser q that cost bits bits, over below bits of the picture's layers
// under it, in a picture whose layers' rates sum to pictureRate bit/s (top:
// the picture's top layer): the
// quantiser to code it again at, or 0 to keep it (rc is the layer's rate
// model, trial holds the codings so far). Only a layer's first picture
// under a target rate is coded again, while it cost more than a quarter
// over what the rate model planned for it (what a camera's picture of its
// size costs at the quantiser first chosen: a tenth to a quarter of a
// second of the layer's rate) and, below the top layer, the picture up to
// it more than an eighth of a second of pictureRate (the sender's pacer
// lets a key picture out over 150 ms; a camera's small lower layers at
// coarse quantisers cost twice their plans, a few kB, and coded coarser
// they only cost the layers above their reference), and its quantiser is under
// the ceiling, twice at most: first at 64 index steps a halving of its
// cost (a camera's halves every 24, sharp edges on flat areas only every
// 76 to 80: one more coding mostly does, where a camera's slope took two
// and each coding of a key picture costs two to three times an inter
// frame's time), then by the slope the two codings showed (24 to 128
// steps a halving). The record's frame quantiser is set to it; a picture
// that cost less than planned is never coded again finer.
int32_t JexVp9EncFirstKeyRecode_(JexRC* rc, uint32_t pixels, int32_t q, uint64_t bits,
                                 uint64_t below, uint64_t pictureRate, bool top,
                                 JexVp9EncFirstKeyTrial* trial);
// After a delivered frame of bits bits whose blocks averaged
// averageQuantiser: the average kept for the frame's temporal layer, the
// rate model updated.
void JexRCFrameDoneForVp9(JexRC* rc, int32_t averageQuantiser, uint64_t bits, bool key);
// After JexRCFrameDoneForVp9 of spatial layer s: a key picture starts its
// rate model's settling, which lasts until a temporal-layer-0 frame spends
// its budget or a second of frames passes; while it lasts the model aims at
// each frame's own budget, saves nothing of what the frames left unspent
// and steps its quantiser down twice as far as it asks; graceful
// degradation leaves no picture out for it (a key picture of a tenth of a
// second is paid back by the frames' quantisers, not by pictures left out).
void JexVp9EncoderSettleRateModel_(JexVp9Encoder* encoder, uint32_t s, uint64_t bits, bool key);
}

#endif
