// Decoded image information and the movement alert.
#include "jex/video/codeccommon/jexdecodedimageinfo.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Keeps the record that travels with each decoded picture, and turns block motion counts into a
// quiet or alert level with hysteresis. The record functions test their pointers first, log a null
// one at debug level and fall back to a neutral result; the movement alert functions use their
// pointers as given. For a verdict the caller writes block counts into the alert data, and
// JexMovementAlertUpdate replaces them with percentages and adds the elapsed time to counters in
// the state. The same state must be passed for successive pictures, because the verdict depends on
// its counters and last timestamp.
bool Valid_(const void* info, const char* function) {
  if (info != nullptr) return true;
  JexLogPrintf(JEX_LOGLEVEL_DEBUG, JexVideoCodecCommonGetLogCategory(), __FILE__, __LINE__,
               function, "%s", "Invalid decoder");
  return false;
}

// The default flags and quantisers; the movement alert data is left alone.
void ResetFields_(JexDecodedImageInfo* info) {
  info->timestamp = 0;
  info->interpolated = 0;
  info->concealed = 0;
  info->display = 1;
  // A byte fill is enough because each qp entry is one byte; all six layers become 255, "none".
  memset(info->qp, 255, sizeof(info->qp));
  info->reserved = 0;
  info->reserved16 = 0;
}

}  // namespace

JexDecodedImageInfo* JexDecodedImageInfoConstruct(JexDecodedImageInfo* info, uint32_t timestamp,
                                                  uint8_t interpolated, uint8_t concealed,
                                                  uint8_t display) {
  if (!Valid_(info, __func__)) return nullptr;
  // Runs before the arguments are stored, so that the quantisers and reserved fields, which have
  // no argument, also get defined values.
  ResetFields_(info);
  info->timestamp = timestamp;
  info->interpolated = interpolated;
  info->concealed = concealed;
  info->display = display;
  // ResetFields_ does not touch the alert data, so without this call a new record would carry an
  // undefined level.
  JexMovementAlertDataConstructDefault(&info->movementAlert);
  return info;
}

JexDecodedImageInfo* JexDecodedImageInfoConstructDefault(JexDecodedImageInfo* info) {
  return JexDecodedImageInfoConstruct(info, 0, 0, 0, 1);
}

JexDecodedImageInfo* JexDecodedImageInfoConstructCopy(JexDecodedImageInfo* info,
                                                      const JexDecodedImageInfo* other) {
  // The second test is skipped when info is null, so one call logs at most one message.
  if (!Valid_(info, __func__) || !Valid_(other, __func__)) return nullptr;
  *info = *other;
  return info;
}

JexDecodedImageInfo* JexDecodedImageInfoAssign(JexDecodedImageInfo* info,
                                               const JexDecodedImageInfo* other) {
  // The record owns no storage, so assigning over a live record needs no release first.
  return JexDecodedImageInfoConstructCopy(info, other);
}

void JexDecodedImageInfoDestruct(JexDecodedImageInfo* info) {
  // Nothing is freed: the fields return to their defaults, while the movement alert keeps its last
  // values.
  if (Valid_(info, __func__)) ResetFields_(info);
}

void JexDecodedImageInfoSetTimestamp(JexDecodedImageInfo* info, uint32_t timestamp) {
  if (Valid_(info, __func__)) info->timestamp = timestamp;
}
void JexDecodedImageInfoSetInterpolated(JexDecodedImageInfo* info, uint8_t value) {
  if (Valid_(info, __func__)) info->interpolated = value;
}
void JexDecodedImageInfoSetConcealed(JexDecodedImageInfo* info, uint8_t value) {
  if (Valid_(info, __func__)) info->concealed = value;
}
void JexDecodedImageInfoSetDisplay(JexDecodedImageInfo* info, uint8_t value) {
  if (Valid_(info, __func__)) info->display = value;
}
uint32_t JexDecodedImageInfoGetTimestamp(const JexDecodedImageInfo* info) {
  return Valid_(info, __func__) ? info->timestamp : 0;
}
uint8_t JexDecodedImageInfoGetInterpolated(const JexDecodedImageInfo* info) {
  return Valid_(info, __func__) ? info->interpolated : 0;
}
uint8_t JexDecodedImageInfoGetConcealed(const JexDecodedImageInfo* info) {
  return Valid_(info, __func__) ? info->concealed : 0;
}
uint8_t JexDecodedImageInfoGetDisplay(const JexDecodedImageInfo* info) {
  return Valid_(info, __func__) ? info->display : 0;
}

void JexDecodedImageInfoSetQp(JexDecodedImageInfo* info, uint32_t layer, uint8_t qp) {
  if (!Valid_(info, __func__)) return;
  if (layer > 5) {
    JEX_LOG_DEBUG(JexVideoCodecCommonGetLogCategory(), "Invalid dependency/quality layer");
    return;
  }
  info->qp[layer] = qp;
}

uint8_t JexDecodedImageInfoGetQp(const JexDecodedImageInfo* info, uint32_t layer) {
  // A bad layer gives the same 255 as a layer whose quantiser was not set, and unlike in the
  // setter it is not logged.
  if (!Valid_(info, __func__) || layer > 5) return 255;
  return info->qp[layer];
}

JexMovementAlertData* JexDecodedImageInfoGetMovementAlertData(JexDecodedImageInfo* info) {
  // The pointer leads into the record itself, so it lives only as long as the record, and counts
  // written through it land there.
  return Valid_(info, __func__) ? &info->movementAlert : nullptr;
}

JexMovementAlertConfig* JexMovementAlertConfigConstructDefault(JexMovementAlertConfig* c) {
  // Leaves the alert disabled with an empty region; the reference sizes then become 1 because zero
  // is not a valid size.
  memset(c, 0, sizeof(*c));
  c->referenceWidth = 1;
  c->referenceHeight = 1;
  c->speedThreshold = 50;
  c->activityPercent = 20;
  c->fastPercent = 5;
  c->durationMs = 500;
  return c;
}

void JexMovementAlertConfigDestruct(JexMovementAlertConfig* c) {
  JexMovementAlertConfigConstructDefault(c);
}

void JexMovementAlertConfigSetRegion(JexMovementAlertConfig* c, const JexMovementAlertRegion* r,
                                     uint32_t referenceWidth, uint32_t referenceHeight) {
  // One bad value rejects the whole call, so region and reference size stay a matching pair. x0 =
  // x1 = 5 is refused as empty.
  if (r->x0 < 0 || r->y0 < 0 || r->x0 >= r->x1 || r->y0 >= r->y1 || referenceWidth == 0 ||
      referenceHeight == 0)
    return;
  c->region = *r;
  c->referenceWidth = referenceWidth;
  c->referenceHeight = referenceHeight;
}

void JexMovementAlertConfigSetThresholds(JexMovementAlertConfig* c, uint8_t enable,
                                         uint32_t speedThreshold, uint32_t activityPercent,
                                         uint32_t fastPercent, uint32_t durationMs) {
  // Values are stored unchecked. JexMovementAlertUpdate does not test enable, so that decision
  // lies with its caller.
  c->enable = enable;
  c->speedThreshold = speedThreshold;
  c->activityPercent = activityPercent;
  c->fastPercent = fastPercent;
  c->durationMs = durationMs;
}

JexMovementAlertData* JexMovementAlertDataConstructDefault(JexMovementAlertData* d) {
  *d = {JEX_MOVEMENTALERT_NONE, 0, 0, 0};
  return d;
}
JexMovementAlertData* JexMovementAlertDataConstruct(JexMovementAlertData* d) {
  return JexMovementAlertDataConstructDefault(d);
}
void JexMovementAlertDataDestruct(JexMovementAlertData*) {}
uint32_t JexMovementAlertDataGetLevel(const JexMovementAlertData* d) { return d->level; }

JexMovementAlertState* JexMovementAlertStateConstruct(JexMovementAlertState* s) {
  *s = {0, 0, 0};
  return s;
}
void JexMovementAlertStateDestruct(JexMovementAlertState*) {}

void JexMovementAlertUpdate(JexMovementAlertData* d, JexMovementAlertState* s,
                            const JexMovementAlertConfig* c, uint32_t timestamp, uint32_t blocks) {
  // Avoids dividing by zero below. The level turns quiet at once, while the frame counters keep
  // their values.
  if (blocks == 0) {
    d->level = JEX_MOVEMENTALERT_QUIET;
    s->lastTimestamp = timestamp;
    return;
  }
  // The duration in periods of about 33 ms: 500 gives 15. Short durations still need one period,
  // as zero would let the counters mean nothing.
  uint32_t needed = c->durationMs <= 33 ? 1 : c->durationMs / 33;
  // 30-per-second frame periods of the 90 kHz clock since the last picture.
  uint32_t elapsed =
      timestamp < s->lastTimestamp + 1500 ? 1 : (timestamp - s->lastTimestamp + 1500) / 3000;
  // Rounded to the nearest percent: 30 of 400 blocks is (3000 + 200) / 400 = 8. The counts are
  // overwritten, so they must be filled in again before the next update.
  d->newContentPercent = (d->newContentPercent * 100 + blocks / 2) / blocks;
  d->movingPercent = (d->movingPercent * 100 + blocks / 2) / blocks;
  d->fastPercent = (d->fastPercent * 100 + blocks / 2) / blocks;
  // Both sums must stay below their limits. With limits 20 and 5, new 3, moving 10 and fast 1 are
  // quiet (13 and 4), but fast 2 makes the second sum 5 and the picture active.
  bool quiet = d->newContentPercent + d->movingPercent < c->activityPercent &&
               d->newContentPercent + d->fastPercent < c->fastPercent;
  if (quiet) {
    // Counts time rather than pictures: a gap of 6000 ticks adds (6000 + 1500) / 3000 = 2.
    s->quietFrames += elapsed;
    if (s->quietFrames >= needed) {
      d->level = JEX_MOVEMENTALERT_QUIET;
      s->activeFrames = 0;
      // The cap keeps a long quiet stretch from piling up credit that later activity would have to
      // work off.
      s->quietFrames = needed;
    } else {
      // A quiet picture short of a verdict only wears the opposite counter down, stopping at zero
      // because the counters are unsigned. The level stays as it was.
      s->activeFrames -= elapsed < s->activeFrames ? elapsed : s->activeFrames;
    }
  } else {
    s->activeFrames += elapsed;
    if (s->activeFrames >= needed) {
      d->level = JEX_MOVEMENTALERT_ALERT;
      s->activeFrames = needed;
      s->quietFrames = 0;
    } else {
      s->quietFrames -= elapsed < s->quietFrames ? elapsed : s->quietFrames;
    }
  }
  // The zero-block path stores it as well, so the next gap is measured from this picture.
  s->lastTimestamp = timestamp;
}
