// What a video decoder hands its plug-in with each picture: timestamp,
// interpolation, concealment and display flags, per-layer quantisers, and
// the movement alert, a coarse motion verdict over a region of interest.
#ifndef JEX_VIDEO_CODECCOMMON_JEXDECODEDIMAGEINFO_H
#define JEX_VIDEO_CODECCOMMON_JEXDECODEDIMAGEINFO_H

#include "jex/os/jextypes.h"

#define JEX_MOVEMENTALERT_NONE 255u  // no verdict yet
#define JEX_MOVEMENTALERT_QUIET 0u
#define JEX_MOVEMENTALERT_ALERT 10u

typedef struct JexMovementAlertData {
  uint32_t level;
  uint32_t newContentPercent;
  uint32_t movingPercent;
  uint32_t fastPercent;
} JexMovementAlertData;

typedef struct JexDecodedImageInfo {
  uint32_t timestamp;
  uint8_t interpolated;
  uint8_t concealed;
  uint8_t display;
  uint8_t qp[6];  // per spatial layer; 255: none
  uint8_t reserved;
  uint16_t reserved16;
  JexMovementAlertData movementAlert;
} JexDecodedImageInfo;

typedef struct JexMovementAlertRegion {
  int32_t x0, y0, x1, y1;
} JexMovementAlertRegion;

typedef struct JexMovementAlertConfig {
  uint8_t enable;
  JexMovementAlertRegion region;  // in pixels of the reference size
  uint32_t referenceWidth;
  uint32_t referenceHeight;
  uint32_t speedThreshold;
  uint32_t activityPercent;
  uint32_t fastPercent;
  uint32_t durationMs;
} JexMovementAlertConfig;

typedef struct JexMovementAlertState {
  uint32_t activeFrames;
  uint32_t quietFrames;
  uint32_t lastTimestamp;  // 90 kHz
} JexMovementAlertState;

// A null record is logged ("Invalid decoder") and left alone; getters then
// give 0 (GetQp 255, GetMovementAlertData null).
JexDecodedImageInfo* JexDecodedImageInfoConstruct(JexDecodedImageInfo* info, uint32_t timestamp,
                                                  uint8_t interpolated, uint8_t concealed,
                                                  uint8_t display);
JexDecodedImageInfo* JexDecodedImageInfoConstructDefault(JexDecodedImageInfo* info);
JexDecodedImageInfo* JexDecodedImageInfoConstructCopy(JexDecodedImageInfo* info,
                                                      const JexDecodedImageInfo* other);
JexDecodedImageInfo* JexDecodedImageInfoAssign(JexDecodedImageInfo* info,
                                               const JexDecodedImageInfo* other);
void JexDecodedImageInfoDestruct(JexDecodedImageInfo* info);
void JexDecodedImageInfoSetTimestamp(JexDecodedImageInfo* info, uint32_t timestamp);
void JexDecodedImageInfoSetInterpolated(JexDecodedImageInfo* info, uint8_t value);
void JexDecodedImageInfoSetConcealed(JexDecodedImageInfo* info, uint8_t value);
void JexDecodedImageInfoSetDisplay(JexDecodedImageInfo* info, uint8_t value);
uint32_t JexDecodedImageInfoGetTimestamp(const JexDecodedImageInfo* info);
uint8_t JexDecodedImageInfoGetInterpolated(const JexDecodedImageInfo* info);
uint8_t JexDecodedImageInfoGetConcealed(const JexDecodedImageInfo* info);
uint8_t JexDecodedImageInfoGetDisplay(const JexDecodedImageInfo* info);
// Layers 0 to 5; another layer is logged and changes nothing.
void JexDecodedImageInfoSetQp(JexDecodedImageInfo* info, uint32_t layer, uint8_t qp);
uint8_t JexDecodedImageInfoGetQp(const JexDecodedImageInfo* info, uint32_t layer);
JexMovementAlertData* JexDecodedImageInfoGetMovementAlertData(JexDecodedImageInfo* info);

JexMovementAlertConfig* JexMovementAlertConfigConstructDefault(JexMovementAlertConfig* config);
void JexMovementAlertConfigDestruct(JexMovementAlertConfig* config);
// Ignored unless 0 <= x0 < x1, 0 <= y0 < y1 and both reference sizes are set.
void JexMovementAlertConfigSetRegion(JexMovementAlertConfig* config,
                                     const JexMovementAlertRegion* region, uint32_t referenceWidth,
                                     uint32_t referenceHeight);
void JexMovementAlertConfigSetThresholds(JexMovementAlertConfig* config, uint8_t enable,
                                         uint32_t speedThreshold, uint32_t activityPercent,
                                         uint32_t fastPercent, uint32_t durationMs);
JexMovementAlertData* JexMovementAlertDataConstructDefault(JexMovementAlertData* data);
JexMovementAlertData* JexMovementAlertDataConstruct(JexMovementAlertData* data);
void JexMovementAlertDataDestruct(JexMovementAlertData* data);
uint32_t JexMovementAlertDataGetLevel(const JexMovementAlertData* data);
JexMovementAlertState* JexMovementAlertStateConstruct(JexMovementAlertState* state);
void JexMovementAlertStateDestruct(JexMovementAlertState* state);
// On entry the data's three fields hold block counts over the region;
// they leave as percentages of blocks, and the level follows the hysteresis.
void JexMovementAlertUpdate(JexMovementAlertData* data, JexMovementAlertState* state,
                            const JexMovementAlertConfig* config, uint32_t timestamp,
                            uint32_t blocks);

#endif  // JEX_VIDEO_CODECCOMMON_JEXDECODEDIMAGEINFO_H
