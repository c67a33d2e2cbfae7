// Rate control of the VP9 encoder: one record per spatial layer picks the
// quantiser (QP) of every frame so that the layer keeps to its bit rate.
//
// The encoder drives a record twice per frame on the thread that codes the
// layer: before coding it writes `layer` and `complexity` and asks for the
// QP (JexRCGetFrameQp), after coding it reports the frame's
// bits (JexRCUpdateFrame). A group of frames' budget is split between the
// temporal layers by shares (Q20 fixed point, 1.0 = 1048576), and a
// leaky-bucket buffer model steers the QP back towards the rate. All of it
// is integer arithmetic, so equal inputs give equal QPs on every machine.
// QPs are in the caller's scale: qpScale units per step of a base QP 0..51.
#ifndef JEX_VIDEO_CODECCOMMON_JEXRATECONTROL_H
#define JEX_VIDEO_CODECCOMMON_JEXRATECONTROL_H

#include "jex/os/jextypes.h"

#define JEX_RATECONTROL_Q20_ONE 1048576

// What the rate control reads of the encoder's graceful-degradation record.
typedef struct JexRateControlDegradation {
  int32_t temporalLevel;            // current temporal degradation level; 0 when none
  int32_t configuredTemporalLevel;  // the configured (starting) temporal level
} JexRateControlDegradation;

// Step and floor of JexRateControlCapBaseLayerQp.
typedef struct JexRateControlCapLimits {
  int32_t step;
  int32_t floor;
} JexRateControlCapLimits;

typedef struct JexRC JexRC;
struct JexRC {
  int32_t groupBudget;   // bits of one group of frames
  int32_t spatialIndex;  // the spatial layer served
  uint32_t layer;        // temporal layer of the frame being coded (0..3)
  int32_t frameQp;       // QP chosen for the frame
  int32_t gdQp;          // candidate QP in [gdQpMin, gdQpMax], for graceful degradation
  uint32_t frameCount;   // frames reported, saturating at 8
  int32_t enabled;
  int32_t initialQp;
  uint32_t bitRate;     // bits per second
  int32_t maxQp;        // clamp of the frame QP
  int32_t minQp;
  int64_t framePeriod;  // nanoseconds per frame
  int32_t gdQpMin;      // wide clamp of gdQp and of QPs without rate control
  int32_t gdQpMax;
  int32_t layerTarget[4];      // planned bits of one frame per temporal-layer slot
  int32_t frameTarget;         // the frame's target after the buffer correction
  int32_t complexity;          // complexity of the frame being coded (at least 10)
  int32_t layerComplexity[4];  // complexity of each layer's last frame
  int32_t layerBits[4];        // bits of each layer's last frame
  int32_t layerQp[4];          // QP of each layer's last frame (rounded block mean)
  int64_t qpCarry[4];          // Q20 remainder of rounding each layer's QP up
  int32_t bufferLevel;         // bits spent beyond plan (positive: over)
  int32_t bufferHigh;          // +5 % of the bit rate
  int32_t bufferLow;           // -5 % of the bit rate
  int32_t qpSum;               // sum of the frame's block QPs, kept by the encoder
  int32_t share[3];            // working shares of layers 0, 1, 2 (Q20)
  uint32_t defaultShare[3];    // configured shares (Q20)
  int32_t phase;               // share adaptation: 0 default, 1 hold, 2 up, 3 down, 4 equal
  bool adaptShares;
  uint32_t baseShareCeiling;   // upper bound of share[0] under adaptation (Q20)
  int32_t doubleBase;          // 1: layer-0 frames planned at half, counted twice
  int32_t snapshotComplexity;  // last layer-0 frame coded with both snapshot flags
  int32_t snapshotBits;
  int32_t snapshotQp;
  int32_t capCounter;  // cycle of JexRateControlCapBaseLayerQp
  int32_t capPeriod;
  int32_t encoderWords[3];  // the encoder's own; not read here
  bool thinnedBase;
  JexRC* lowerLayer;  // linked by the encoder; not followed here
  JexRC* upperLayer;
  // Bits spent beyond the buffer's upper bound (at most a second's), still
  // owed: they re-enter the level as it drains, so that a frame far over
  // its budget is paid back by the frames after it. Negative: bits left
  // unspent below the lower bound, which the frames after may spend.
  int32_t overspend;
  uint32_t dropRun;  // frames left out in a row (JexRCFrameDropped); 0 once one is coded
};

extern "C" {

JexRC* JexRCConstruct(JexRC* rc, int32_t enabled, uint32_t temporalCount, int32_t initialQp,
                      int32_t frameQp, int32_t gdQpMin, int32_t gdQpMax, int32_t minQp,
                      int32_t maxQp, int32_t spatialIndex, int32_t reserved);
void JexRCDestruct(JexRC* rc);
void JexRateControlSetThinnedBase(JexRC* rc, bool flag);
bool JexRateControlGetThinnedBase(const JexRC* rc);
// The frame's bit budgets: a group's and each temporal-layer slot's, from
// the rate and the frame period (held within 32 bits at any rate and
// period); 0, or 2 for a temporal count outside 1..4 (then only a
// one-frame budget is set). spatialIndex is the layer's own
// (rc->spatialIndex) and reserved is false: the budgets of a layer depend
// on its record alone.
int32_t JexRCSetFrameBudget(JexRC* rc, uint32_t temporalCount, int32_t spatialIndex, bool reserved);
// Moves the shares by the phase, recomputes the targets, holds; returns 1.
int32_t JexRateControlAdaptLayerShares(JexRC* rc, uint32_t temporalCount);
// Sets frameQp and gdQp for the frame of temporal layer rc->layer.
void JexRCGetFrameQp(JexRC* rc, uint32_t temporalCount,
                     const JexRateControlDegradation* degradation, int32_t spatialIndex,
                     uint32_t topLayer, int32_t qpScale, bool relaxed, bool secondReference);
// After a frame of bits bits.
void JexRCUpdateFrame(JexRC* rc, int32_t bits, int32_t codedCount, bool keyFrame, bool snapshot);
// The bits spent beyond plan: the buffer level and what is carried.
int64_t JexRCBufferFullness(const JexRC* rc);
// A frame of temporal layer `layer` that was not coded at all drains the
// buffer (the owed bits first): by the bits planned for it when the
// temporal pattern goes on past it, by a frame period's bits at the rate
// when the pattern waits for the next frame to take its place. The
// model's other state stays as the last coded frame left it. Nothing
// without rate control.
void JexRCFrameDropped(JexRC* rc, uint32_t layer, bool patternWaits);
// 0, or 3 (nothing changed) for a percentage above 80.
int32_t JexRateControlSetBaseShareCeiling(JexRC* rc, uint32_t percent);
int32_t JexRateControlMaxQpForBitRate(int32_t rate, int32_t lowRate, int32_t highRate,
                                      uint32_t baseQp, uint32_t ceilingQp, uint32_t extraQp,
                                      uint32_t lowRateQp);
// min(high, max(a - offset, low)).
int32_t JexRateControlOffsetClamp(int32_t a, int32_t low, int32_t high, int32_t offset);
int32_t JexRateControlCapBaseLayerQp(JexRC* rc, const JexRateControlCapLimits* limits,
                                     int32_t* level);
// log2(x) in Q20 for x > 0; 1 for x <= 0.
int64_t JexRateControlLog2(int64_t x);
}

#endif
