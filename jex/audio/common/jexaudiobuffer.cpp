/*
 * Evens out the uneven arrival of audio frames between a producer and a player. Inserting cuts
 * frames into pieces of one fixed interval and queues them in a bounded ring; filling takes one
 * piece per call once enough is buffered. In between, the state calculator measures arrival jitter
 * on insert, turns it into five thresholds and, when asked for the state, compares the buffered
 * duration with them to wait, play or drop audio. Thresholds cross over under inputLock and
 * statistics under snapshotLock. The filling side only tries these locks and carries on with older
 * data when one is busy.
 */
#include "jex/audio/common/jexaudiobuffer.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "jex/os/jextime.h"

namespace {

#define BUF_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Buffer, __VA_ARGS__)

// Nanoseconds per millisecond; durations here are kept in nanoseconds unless the name ends in Ms.
const int64_t kMs = 1000000;
const int64_t kSpinSleep = 1000000;  // 1 ms

// A missing property and a null frame both read as false; present tells a missing property from
// one that is set to false.
bool HasTrue(JexAudioFrame* frame, const char* key, bool* present = nullptr) {
  auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(frame);
  bool* v = impl != nullptr ? JexPropertiesGetBool(&impl->media.properties, key) : nullptr;
  if (present != nullptr) *present = v != nullptr;
  return v != nullptr && *v;
}

}  // namespace

// Ring buffer.

JexAudioRingBuffer* JexAudioRingBufferConstruct(JexAudioRingBuffer* r, uint32_t sampleRate,
                                                uint32_t numChannels, JexMediaFormat format,
                                                uint32_t interval, uint32_t maximum,
                                                const char* name, JexAllocator* allocator) {
  memset((void*)r, 0, sizeof *r);
  if ((format != JEX_AUDIO_FORMAT_IN16 && format != JEX_AUDIO_FORMAT_FL32) || interval == 0 ||
      maximum == 0 || sampleRate == 0 || numChannels == 0)
    return nullptr;
  r->allocator = allocator;
  r->sampleRate = sampleRate;
  r->numChannels = numChannels;
  r->format = format;
  r->interval = interval;
  r->intervalNs = (uint64_t)interval * kMs;
  // Counts samples over all channels: 48000 Hz, 2 channels and 10 ms give 960. The insert check
  // compares a frame's sample count with exactly this number.
  r->samplesPerFrame = (uint64_t)sampleRate * numChannels * interval / 1000;
  // Rounded up, so a maximum that is not a multiple of the interval still fits: 205 ms at 10 ms
  // gives 21 slots.
  r->slots = (maximum + interval - 1) / interval;
  if (JexAudioFrameConverterConstruct(&r->converter, format, sampleRate, numChannels, allocator) ==
      nullptr) {
    memset((void*)r, 0, sizeof *r);
    return nullptr;
  }
  if (JexStringConstructCStr(&r->name, name != nullptr ? name : "", allocator) == nullptr) {
    JexAudioFrameConverterDestruct(&r->converter);
    memset((void*)r, 0, sizeof *r);
    return nullptr;
  }
  // One slot of the frame ring always stays free.
  if (JexAudioFrameRingConstruct(&r->ring, r->slots + 1, name, allocator) == nullptr) {
    JexStringDestruct(&r->name);
    JexAudioFrameConverterDestruct(&r->converter);
    memset((void*)r, 0, sizeof *r);
    return nullptr;
  }
  JexAudioSpinLockConstruct(&r->lock, kSpinSleep);
  return r;
}

void JexAudioRingBufferDestruct(JexAudioRingBuffer* r) {
  JexAudioFrameRingDestruct(&r->ring);
  JexStringDestruct(&r->name);
  JexAudioFrameConverterDestruct(&r->converter);
}

// Accepts only frames of exactly one interval in the ring's own format. When the ring is full the
// oldest frame gives way to the new one and dropped is set, which keeps the delay bounded.
bool JexAudioRingBufferInsertAudioFrame(JexAudioRingBuffer* r, JexAudioFrame* frame, bool* dropped) {
  *dropped = false;
  if (JexAudioFrameGetSampleRate(frame) != r->sampleRate ||
      JexAudioFrameGetNumChannels(frame) != r->numChannels ||
      JexAudioFrameGetFormat(frame) != r->format ||
      JexAudioFrameGetNumSamples(frame) != r->samplesPerFrame) {
    BUF_LOG(JEX_LOGLEVEL_ERROR, "Ring buffer %s, invalid input parameters for the audio frame.",
            r->name.text);
    return false;
  }
  if (JexAudioFrameRingIsFull(&r->ring)) {
    JexAudioFrameRingPop(&r->ring);
    *dropped = true;
    if (JexAudioFrameRingIsFull(&r->ring)) {
      BUF_LOG(JEX_LOGLEVEL_ERROR,
              "Ring buffer %s, error pulling frame from buffer when frame buffer indicated that it "
              "was full.",
              r->name.text);
      return false;
    }
  }
  bool wasFull = false;
  if (!JexAudioFrameRingPush(&r->ring, frame, &wasFull)) {
    BUF_LOG(JEX_LOGLEVEL_ERROR, "Ring buffer %s, unable to push frame into the buffer.", r->name.text);
    return false;
  }
  if (wasFull) {
    BUF_LOG(JEX_LOGLEVEL_ERROR,
            "Ring buffer %s, reported buffer full on push, that should not be possible.", r->name.text);
    return false;
  }
  return true;
}

// An empty ring is not a failure: the result is true with empty set and out untouched. False means
// that the lock was busy, or that peeking or converting failed.
bool JexAudioRingBufferFillAudioFrame(JexAudioRingBuffer* r, JexAudioFrame* out, bool* empty) {
  *empty = false;
  if (!JexAudioSpinLockTryLock(&r->lock)) {
    BUF_LOG(JEX_LOGLEVEL_ERROR, "Ring buffer %s: failed to lock", r->name.text);
    return false;
  }
  bool ok = true;
  if (JexAudioFrameRingIsEmpty(&r->ring)) {
    *empty = true;
    BUF_LOG(JEX_LOGLEVEL_DEBUG, "Ring buffer %s: buffer is empty", r->name.text);
  } else {
    JexAudioFrame oldest;
    JexSharedPtrConstructDefault(&oldest);
    if (!JexAudioFrameRingPeek(&r->ring, &oldest)) {
      BUF_LOG(JEX_LOGLEVEL_ERROR, "Ring buffer %s: failed to peek frame", r->name.text);
      ok = false;
    } else {
      // The frame leaves the ring before it is converted, so a failed conversion loses it instead
      // of meeting it again on the next call.
      JexAudioFrameRingPop(&r->ring);
      ok = JexAudioFrameConverterConvertFrame(&r->converter, out, &oldest);
    }
    JexSharedPtrDestruct(&oldest);
  }
  JexAudioSpinLockUnlock(&r->lock);
  return ok;
}

bool JexAudioRingBufferEmpty(JexAudioRingBuffer* r) {
  JexAudioSpinLockLock(&r->lock);
  while (!JexAudioFrameRingIsEmpty(&r->ring)) JexAudioFrameRingPop(&r->ring);
  BUF_LOG(JEX_LOGLEVEL_DEBUG, "Ring buffer %s: buffer is empty", r->name.text);
  JexAudioSpinLockUnlock(&r->lock);
  return true;
}

bool JexAudioRingBufferIsEmpty(JexAudioRingBuffer* r) { return JexAudioFrameRingIsEmpty(&r->ring); }

// Each queued frame counts as one full interval: 3 frames of 10 ms give 30,000,000 ns.
uint64_t JexAudioRingBufferGetBufferedDuration(JexAudioRingBuffer* r) {
  return (uint64_t)JexAudioFrameRingGetCount(&r->ring) * r->intervalNs;
}

// Statistics.

bool JexAudioBufferStatisticsConstruct(JexAudioBufferStatistics* s, JexAllocator* allocator) {
  memset((void*)s, 0, sizeof *s);
  s->energy = -96;
  return JexStringConstructDefault(&s->name, allocator) != nullptr;
}

// Copies the numbers as a block but keeps the target's own string object. Without putting the name
// back, both records would hold the same string and each would destroy it. If the name cannot be
// copied, the numbers stay unchanged as well.
bool JexAudioBufferStatisticsAssign(JexAudioBufferStatistics* s, const JexAudioBufferStatistics* o) {
  if (JexStringAssign(&s->name, &o->name) == nullptr) return false;
  JexString name = s->name;
  *s = *o;
  s->name = name;
  return true;
}

void JexAudioBufferStatisticsDestruct(JexAudioBufferStatistics* s) { JexStringDestruct(&s->name); }

// Jitter tracker and state calculator.

void JexAudioBufferJitterTrackerUpdate(JexAudioBufferJitterTracker* t, int64_t now, int64_t s) {
  // INT64_MAX in windowStart means that no sample has been seen; the first one sets all four
  // extremes.
  if (t->windowStart == INT64_MAX) {
    t->currentMax = t->previousMax = t->currentMin = t->previousMin = s;
    t->windowStart = now;
    return;
  }
  // The mean moves a sixteenth of the way to each sample and is updated before the outlier test.
  // After a first sample of 0, one of 16 ms moves the mean to 1 ms and still counts as an outlier,
  // being above 3 ms.
  t->mean += (s - t->mean) / 16;
  if (llabs(s) > llabs(3 * t->mean)) {
    t->outlierMean = t->outlierMean == INT64_MAX ? s : t->outlierMean + (s - t->outlierMean) / 16;
    // Single spikes leave the extremes alone. From the fourth outlier in a window on, which need
    // not follow each other directly, their running mean is let in: four samples of 16 ms after a
    // 0 raise currentMax to 16 ms.
    if (++t->outliers >= 4) {
      t->currentMax = std::max(t->currentMax, t->outlierMean);
      t->currentMin = std::min(t->currentMin, t->outlierMean);
    }
  } else {
    t->currentMax = std::max(t->currentMax, s);
    t->currentMin = std::min(t->currentMin, s);
  }
  // After a gap of more than two windows the extremes are kept and only the clock restarts.
  // Otherwise the finished window becomes the previous one, so an extreme goes on counting for
  // another window.
  if (now - t->windowStart > 2 * t->window) {
    t->windowStart = now;
  } else if (now - t->windowStart > t->window) {
    t->previousMax = t->currentMax;
    // Until the next sample that is let in, currentMax is INT64_MIN, so a reader has to combine it
    // with previousMax.
    t->currentMax = INT64_MIN;
    t->previousMin = t->currentMin;
    t->currentMin = INT64_MAX;
    t->outliers = 0;
    t->outlierMean = INT64_MAX;
    t->windowStart = now;
  }
}

namespace {

bool CalculatorConstruct(JexAudioBufferStateCalculator* c, const char* name, JexAllocator* a) {
  memset((void*)c, 0, sizeof *c);
  c->allocator = a;
  JexAudioSpinLockConstruct(&c->inputLock, kSpinSleep);
  const int64_t initial[5] = {40 * kMs, 50 * kMs, 80 * kMs, 90 * kMs, 100 * kMs};
  memcpy(c->inputThresholds, initial, sizeof initial);
  memcpy(c->outputThresholds, initial, sizeof initial);
  c->jitter.window = 60000 * kMs;
  c->jitter.windowStart = INT64_MAX;
  c->jitter.currentMin = c->jitter.previousMin = INT64_MAX;
  c->jitter.currentMax = c->jitter.previousMax = INT64_MIN;
  c->jitter.outlierMean = INT64_MAX;
  c->state = JEX_AUDIOBUFFERSTATE_Charging;
  c->deJitter = 1;
  // The name comes last because it is the one step here that can fail, so a failure leaves nothing
  // to undo.
  return JexStringConstructCStr(&c->name, name != nullptr ? name : "", a) != nullptr;
}

}  // namespace

void JexAudioBufferStateCalculatorSetDeJitter(JexAudioBufferStateCalculator* c, bool on) {
  int32_t expected = __atomic_load_n(&c->deJitter, __ATOMIC_ACQUIRE);
  if (!__atomic_compare_exchange_n(&c->deJitter, &expected, on ? 1 : 0, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    BUF_LOG(JEX_LOGLEVEL_WARNING,
            "State calculator %s: dejitter value changed from another thread while this function "
            "was being called.",
            c->name.text);
    // When another thread changed the value in between, the caller's value still wins; the
    // exchange only serves to notice and log it.
    __atomic_store_n(&c->deJitter, on ? 1 : 0, __ATOMIC_RELEASE);
  }
}

// e is the frame's position in the stream and w its arrival time, both in nanoseconds. The
// thresholds are written under inputLock, from which GetState copies them.
bool JexAudioBufferStateCalculatorUpdateInputs(JexAudioBufferStateCalculator* c, int64_t e,
                                               int64_t w, bool discontinuity) {
  JexAudioSpinLockLock(&c->inputLock);
  bool thresholds = false;
  int64_t g = 20 * kMs, f = 20 * kMs;
  if (c->lastWall == 0) {
    // The first frame has no predecessor to compare with, so it seeds the tracker with zero
    // jitter. With g and f both at 20 ms the thresholds become 20, 40, 80, 100 and 140 ms,
    // replacing the initial ones.
    JexAudioBufferJitterTrackerUpdate(&c->jitter, w, 0);
    thresholds = true;
  } else if (discontinuity) {
    c->discontinuityPending = true;
  } else if (e == 0) {
    BUF_LOG(JEX_LOGLEVEL_WARNING,
            "State calculator %s: received frame with elapsed time 0, not updating state calculator.",
            c->name.text);
  } else {
    // Jitter is how far the arrival spacing differs from the stream spacing: frames 20 ms apart in
    // the stream that arrive 35 ms apart give 15 ms. From 1 s upwards it is logged and kept out of
    // the tracker.
    int64_t s = llabs((w - c->lastWall) - (e - c->lastElapsed));
    if (s >= 1000 * kMs)
      BUF_LOG(JEX_LOGLEVEL_INFO,
              "state calculator %s: Large delay detected on input - %lld ms is larger than fluke "
              "delay %lld ms, ignoring",
              c->name.text, (long long)(s / kMs), 1000ll);
    else
      JexAudioBufferJitterTrackerUpdate(&c->jitter, w, s);
    int64_t m = std::max(c->jitter.currentMax, c->jitter.previousMax);
    // The worst recent jitter sets the base delay, held to 20 to 400 ms, and the mean jitter sets
    // the step between thresholds, held to 20 to 100 ms. A maximum of 60 ms with a mean of 10 ms
    // gives 60, 80, 120, 140 and 180 ms.
    g = std::min(std::max(m, 20 * kMs), 400 * kMs);
    f = std::min(std::max(c->jitter.mean, 20 * kMs), 100 * kMs);
    thresholds = true;
  }
  // A change of the mean alone does not move the thresholds; they are rebuilt when the base delay
  // changes.
  if (thresholds && g != c->maxDelay) {
    BUF_LOG(JEX_LOGLEVEL_INFO,
            "state calculator %s: readjusting max delay value from %lld to %lld, jitter is %lld",
            c->name.text, (long long)(c->maxDelay / kMs), (long long)(g / kMs), (long long)(f / kMs));
    c->maxDelay = g;
    c->inputThresholds[0] = g;
    c->inputThresholds[1] = g + f;
    c->inputThresholds[2] = g + 3 * f;
    c->inputThresholds[3] = g + 4 * f;
    c->inputThresholds[4] = g + 6 * f;
  }
  c->lastWall = w;
  c->lastElapsed = e;
  if (!JexAudioSpinLockUnlock(&c->inputLock))
    BUF_LOG(JEX_LOGLEVEL_WARNING, "state calculator %s: problem unlocking on input.", c->name.text);
  return true;
}

// Advances the state machine as well as reporting it, so each call can change the state. b is the
// buffered duration in nanoseconds; out, if given, receives the five thresholds used.
int32_t JexAudioBufferStateCalculatorGetState(JexAudioBufferStateCalculator* c, int64_t b,
                                              int64_t* out) {
  // If the inserting side holds the lock, the last copied thresholds serve again, so the caller
  // does not wait.
  if (JexAudioSpinLockTryLock(&c->inputLock)) {
    memcpy(c->outputThresholds, c->inputThresholds, sizeof c->outputThresholds);
    if (!JexAudioSpinLockUnlock(&c->inputLock))
      BUF_LOG(JEX_LOGLEVEL_WARNING, "state calculator %s: problem unlocking on output.", c->name.text);
  }
  const int64_t* o = c->outputThresholds;
  if (__atomic_load_n(&c->deJitter, __ATOMIC_ACQUIRE) == 0) {
    c->state = JEX_AUDIOBUFFERSTATE_Playing;
  } else {
    // The gaps between the thresholds keep the state from flickering. With 20, 40, 80, 100 and 140
    // ms and 10 ms frames, playing starts at 50 ms, discharging starts at 150 ms and ends at 70
    // ms, and charging resumes only at 0.
    switch (c->state) {
      case JEX_AUDIOBUFFERSTATE_Playing:
        if (b == 0) {
          // Running dry after a discontinuity is expected and becomes Recharging, which the
          // statistics do not count as an underrun.
          c->state = c->discontinuityPending ? JEX_AUDIOBUFFERSTATE_Recharging
                                             : JEX_AUDIOBUFFERSTATE_Charging;
          c->discontinuityPending = false;
        } else if (b > o[4]) {
          c->state = JEX_AUDIOBUFFERSTATE_Discharging;
        }
        break;
      case JEX_AUDIOBUFFERSTATE_Charging:
        if (c->discontinuityPending) {
          c->state = JEX_AUDIOBUFFERSTATE_Recharging;
          c->discontinuityPending = false;
        }
        if (b > o[1]) c->state = JEX_AUDIOBUFFERSTATE_Playing;
        break;
      case JEX_AUDIOBUFFERSTATE_Discharging:
        if (b < o[2]) c->state = JEX_AUDIOBUFFERSTATE_Playing;
        break;
      // Covers Recharging, which ends at the same level as Charging.
      default:
        if (b > o[1]) c->state = JEX_AUDIOBUFFERSTATE_Playing;
        break;
    }
  }
  if (out != nullptr) memcpy(out, o, 5 * sizeof(int64_t));
  return c->state;
}

// Buffer.

JexAudioBuffer* JexAudioBufferConstruct(JexAudioBuffer* b, uint32_t sampleRate,
                                        uint32_t numChannels, JexMediaFormat format,
                                        uint32_t interval, uint32_t maximum, bool spatial,
                                        const char* name, JexAllocator* allocator) {
  memset((void*)b, 0, sizeof *b);
  if (interval == 0 || interval % 10 != 0 || maximum < interval) return nullptr;
  b->allocator = allocator;
  b->spatial = false;
  // Counts the parts built so far, so that undo destroys exactly those in reverse order. A new
  // part needs its own step and its own line there. Variables with initialisers stand before the
  // first goto because C++ does not allow jumping past them.
  int step = 0;
  uint64_t samples = (uint64_t)sampleRate * numChannels * interval / 1000;
  if (JexAudioFramePoolConstruct(&b->pool, sampleRate, numChannels, format, samples,
                                 maximum / interval + 1, name, allocator) == nullptr)
    goto undo;
  step = 1;
  if (JexAudioFrameRepacketizerConstruct(&b->repacketizer, format, sampleRate, numChannels,
                                         interval, allocator) == nullptr)
    goto undo;
  step = 2;
  if (JexAudioRingBufferConstruct(&b->ring, sampleRate, numChannels, format, interval, maximum,
                                  name, allocator) == nullptr)
    goto undo;
  step = 3;
  if (JexStringConstructCStr(&b->name, name != nullptr ? name : "", allocator) == nullptr) goto undo;
  step = 4;
  if (!CalculatorConstruct(&b->calculator, name, allocator)) goto undo;
  step = 5;
  if (!JexAudioBufferStatisticsConstruct(&b->statistics, allocator)) goto undo;
  step = 6;
  if (!JexAudioBufferStatisticsConstruct(&b->snapshot, allocator)) goto undo;
  step = 7;
  if (!JexAudioBufferStatisticsConstruct(&b->published, allocator)) goto undo;
  step = 8;
  // The statistics carry the buffer's name, and Assign passes it on to the snapshot and to the
  // published copy.
  if (JexStringAssign(&b->statistics.name, &b->name) == nullptr) goto undo;
  JexAudioSpinLockConstruct(&b->snapshotLock, kSpinSleep);
  // At a rate without responses the stream plays as it comes; running out
  // of memory fails the buffer.
  if (spatial && numChannels == 2 && format == JEX_AUDIO_FORMAT_FL32 &&
      (sampleRate == 32000 || sampleRate == 44100 || sampleRate == 48000)) {
    if (JexAudioSpatialTransformationConstruct(&b->spatialTransformation, (uint32_t)samples, sampleRate,
                                               allocator) == nullptr)
      goto undo;
    b->spatial = true;
  }
  b->firstSpeechPending = true;
  b->intervalNs = (int64_t)interval * kMs;
  // If the very first fill can already play, this keeps it from logging an underrun, which is
  // reported on leaving Charging.
  b->lastState = JEX_AUDIOBUFFERSTATE_Recharging;
  return b;
undo:
  if (step >= 8) JexAudioBufferStatisticsDestruct(&b->published);
  if (step >= 7) JexAudioBufferStatisticsDestruct(&b->snapshot);
  if (step >= 6) JexAudioBufferStatisticsDestruct(&b->statistics);
  if (step >= 5) JexStringDestruct(&b->calculator.name);
  if (step >= 4) JexStringDestruct(&b->name);
  if (step >= 3) JexAudioRingBufferDestruct(&b->ring);
  if (step >= 2) JexAudioFrameRepacketizerDestruct(&b->repacketizer);
  if (step >= 1) JexAudioFramePoolDestruct(&b->pool);
  memset((void*)b, 0, sizeof *b);
  return nullptr;
}

void JexAudioBufferDestruct(JexAudioBuffer* b) {
  // Logged first, as the message needs the name and the totals that are torn down below.
  BUF_LOG(JEX_LOGLEVEL_INFO,
          "Audio Buffer %s being destroyed total overrun: %u ms, total underrun %u ms total played: "
          "%u ms",
          b->name.text, (unsigned)(b->statistics.totalOverrun / kMs),
          (unsigned)(b->statistics.totalUnderrun / kMs), (unsigned)(b->statistics.totalPlayed / kMs));
  if (b->spatial) JexAudioSpatialTransformationDestruct(&b->spatialTransformation);
  JexAudioBufferStatisticsDestruct(&b->published);
  JexAudioBufferStatisticsDestruct(&b->snapshot);
  JexAudioBufferStatisticsDestruct(&b->statistics);
  JexStringDestruct(&b->calculator.name);
  JexStringDestruct(&b->name);
  JexAudioRingBufferDestruct(&b->ring);
  JexAudioFrameRepacketizerDestruct(&b->repacketizer);
  JexAudioFramePoolDestruct(&b->pool);
}

// Returns true for a late frame that is discarded, false when cutting, pooling or queueing a piece
// fails.
bool JexAudioBufferInsertAudioFrame(JexAudioBuffer* b, JexAudioFrame* frame) {
  // Taken before any other work, so that time spent in this function does not count as arrival
  // jitter.
  int64_t w = JexTimeGetCurrentMonotonicTime();
  bool d = HasTrue(frame, "discontinuous");
  if (d) BUF_LOG(JEX_LOGLEVEL_INFO, "buffer %s received audio frame with discontinuity bit set.", b->name.text);
  int32_t armed = 1;
  // Consumes a pending reset exactly once; the next comparison then has no expected time and
  // accepts any position in the stream.
  if (__atomic_compare_exchange_n(&b->reset, &armed, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    b->expectedElapsed = 0;
  if (b->spatial) {
    auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(frame);
    double* azimuthValue = JexPropertiesGetFloat64(&impl->media.properties, "direction-azimuth");
    double* elevationValue = JexPropertiesGetFloat64(&impl->media.properties, "direction-elevation");
    // One property is enough, the missing one counting as 0. With neither, no new direction is
    // passed on.
    if (azimuthValue != nullptr || elevationValue != nullptr) {
      auto reduce = [](double a) {
        if (fabs(a) > 180) {
          a = fmod(a, 360.0);
          if (a > 180) a -= 360;
        }
        return a;
      };
      double azimuth = azimuthValue != nullptr ? reduce(*azimuthValue) : 0;
      double elevation = elevationValue != nullptr ? reduce(*elevationValue) : 0;
      // Directions outside the range are pulled to its edge: an azimuth of 150 becomes 90.
      azimuth = std::min(std::max(azimuth, -90.0), 90.0);
      elevation = std::min(std::max(elevation, -45.0), 45.0);
      JexAudioSpatialTransformationSetDirection(&b->spatialTransformation, (float)azimuth, (float)elevation);
    }
  }
  int64_t e = JexMediaFrameGetElapsedTime(frame);
  // From here on 0 stands for "no time known", which skips the gap check and leaves
  // expectedElapsed as it was.
  if (e == INT64_MAX) e = 0;
  int64_t duration = JexAudioFrameGetDuration(frame);
  // With 100 ms expected, a frame at 80 ms is discarded before it reaches the jitter measurement,
  // while one at 140 ms is logged as a gap and still played. A frame marked discontinuous may jump
  // either way.
  if (e != 0 && b->expectedElapsed != 0 && e != b->expectedElapsed && !d) {
    if (e < b->expectedElapsed) {
      // Late: its place in the stream has already been played or filled.
      BUF_LOG(JEX_LOGLEVEL_WARNING,
              "Buffer %s received out of order frame, expected time %dmsec, current time %dmsec.",
              b->name.text, (int)(b->expectedElapsed / kMs), (int)(e / kMs));
      return true;
    }
    BUF_LOG(JEX_LOGLEVEL_WARNING,
            "Buffer %s missing frame(s). Current elapsed time %dmsec, expected time %dmsec.",
            b->name.text, (int)(e / kMs), (int)(b->expectedElapsed / kMs));
  }
  JexAudioBufferStateCalculatorUpdateInputs(&b->calculator, e, w, d);
  if (d && JexAudioBufferStateCalculatorGetState(&b->calculator,
                                                 (int64_t)JexAudioRingBufferGetBufferedDuration(&b->ring),
                                                 nullptr) == JEX_AUDIOBUFFERSTATE_Charging) {
    JexAudioRingBufferEmpty(&b->ring);
    BUF_LOG(JEX_LOGLEVEL_DEBUG, "Buffer %s: emptied ring buffer because of discontinuity.", b->name.text);
  }
  bool present = false;
  bool speech = HasTrue(frame, "speechDetected", &present);
  // The speech flag counts only once it has been seen to change. A stream that marks all its
  // frames as speech would otherwise never allow any to be dropped while discharging.
  if (!b->speechVaries && present) {
    if (b->firstSpeechPending) {
      b->firstSpeech = speech;
      b->firstSpeechPending = false;
    } else if (speech != b->firstSpeech) {
      b->speechVaries = true;
    }
  }
  bool available = false;
  if (!JexAudioFrameRepacketizerInputAudioFrame(&b->repacketizer, frame, &available)) return false;
  // One input frame can yield several pieces or none, and a remainder waits in the repacketizer.
  // The spatial step runs on the finished pieces because they have the block length it was
  // constructed for.
  while (available) {
    JexAudioFrame piece;
    JexSharedPtrConstructDefault(&piece);
    bool ok = JexAudioFramePoolGetFrame(&b->pool, &piece) &&
              JexAudioFrameRepacketizerFillAudioFrame(&b->repacketizer, &piece, &available);
    if (ok && b->spatial)
      JexAudioSpatialTransformationProcess(&b->spatialTransformation, (float*)JexAudioFrameGetData(&piece),
                                           (uint32_t)JexAudioFrameGetNumSamples(&piece));
    bool dropped = false;
    ok = ok && JexAudioRingBufferInsertAudioFrame(&b->ring, &piece, &dropped);
    // Released on success and failure alike, before the early return below.
    JexSharedPtrDestruct(&piece);
    if (!ok) return false;
    if (dropped) BUF_LOG(JEX_LOGLEVEL_WARNING, "Buffer %s full, dropped an audio frame.", b->name.text);
  }
  if (e != 0) b->expectedElapsed = e + duration;
  return true;
}

// Returns false when there is nothing to play, for instance while charging. out may be overwritten
// several times in one call; the last frame written is the one to play.
bool JexAudioBufferFillAudioFrame(JexAudioBuffer* b, JexAudioFrame* out) {
  int64_t buffered = (int64_t)JexAudioRingBufferGetBufferedDuration(&b->ring);
  int64_t o[5];
  int32_t state = JexAudioBufferStateCalculatorGetState(&b->calculator, buffered, o);
  JexAudioBufferStatistics* s = &b->statistics;
  bool deJitter = __atomic_load_n(&b->calculator.deJitter, __ATOMIC_ACQUIRE) != 0;
  if (state == JEX_AUDIOBUFFERSTATE_Charging || state == JEX_AUDIOBUFFERSTATE_Recharging) {
    // Each fill refused while Charging adds one interval of underrun. Recharging takes one back
    // instead, as that silence belongs to a break in the stream; the comparison keeps the total
    // from going below zero.
    if (state == JEX_AUDIOBUFFERSTATE_Charging)
      s->totalUnderrun += b->intervalNs;
    else if (s->totalUnderrun >= b->intervalNs)
      s->totalUnderrun -= b->intervalNs;
    b->lastState = state;
    return false;
  }
  bool empty = false;
  if (!JexAudioRingBufferFillAudioFrame(&b->ring, out, &empty)) return false;
  if (empty) {
    // Without de-jittering the state is Playing even at 0 ms buffered, so an empty ring is
    // ordinary here.
    if (!deJitter) return false;
    BUF_LOG(JEX_LOGLEVEL_ERROR,
            "Buffer %s is empty but the buffer state says not charging, something went wrong here.",
            b->name.text);
    return true;
  }
  s->totalPlayed += b->intervalNs;
  uint32_t dropped = 0;
  // Each turn replaces the frame in out by the next one, so the earlier one is lost. With
  // thresholds of 80 and 140 ms, 10 ms frames and 150 ms buffered, seven frames are dropped and
  // the eighth is played, leaving 70 ms. A speech frame ends the loop and is played; the state
  // stays Discharging, so the next fill goes on from there.
  while (state == JEX_AUDIOBUFFERSTATE_Discharging) {
    if (b->speechVaries && HasTrue(out, "speechDetected")) break;  // speech is never dropped
    if (!JexAudioRingBufferFillAudioFrame(&b->ring, out, &empty)) return false;
    if (empty) {
      BUF_LOG(JEX_LOGLEVEL_ERROR,
              "Buffer %s is empty but the buffer state says not charging, something went wrong here.",
              b->name.text);
      return true;
    }
    ++dropped;
    s->totalOverrun += b->intervalNs;
    buffered = (int64_t)JexAudioRingBufferGetBufferedDuration(&b->ring);
    state = JexAudioBufferStateCalculatorGetState(&b->calculator, buffered, o);
  }
  // Waiting fills only add to the total; the warning comes once, with the first frame played
  // afterwards.
  if (b->lastState == JEX_AUDIOBUFFERSTATE_Charging)
    BUF_LOG(JEX_LOGLEVEL_WARNING, "Buffer %s underran, total so far: %ums", b->name.text,
            (unsigned)(s->totalUnderrun / kMs));
  b->lastState = state;
  memcpy(s->thresholds, o, sizeof o);
  s->bufferedNs = (uint64_t)buffered;
  s->bufferedMs = (uint64_t)buffered / kMs;
  s->energy = JexAudioFrameGetEnergy(out);
  s->lastFill = JexTimeGetCurrentMonotonicTime();
  if (dropped != 0)
    BUF_LOG(JEX_LOGLEVEL_INFO,
            "Buffer %s discharged %ums of audio, buffer: %u ms, over: %u ms, under %u ms total: %u ms",
            b->name.text, (unsigned)(dropped * b->intervalNs / kMs), (unsigned)s->bufferedMs,
            (unsigned)(s->totalOverrun / kMs), (unsigned)(s->totalUnderrun / kMs),
            (unsigned)(s->totalPlayed / kMs));
  // If a reader holds the lock, this update is skipped and a later fill delivers newer numbers.
  if (JexAudioSpinLockTryLock(&b->snapshotLock)) {
    JexAudioBufferStatisticsAssign(&b->snapshot, s);
    JexAudioSpinLockUnlock(&b->snapshotLock);
  }
  return true;
}

// Runs the state machine like a fill does, so asking can itself move the state on.
int32_t JexAudioBufferGetState(JexAudioBuffer* b) {
  return JexAudioBufferStateCalculatorGetState(
      &b->calculator, (int64_t)JexAudioRingBufferGetBufferedDuration(&b->ring), nullptr);
}

// Gives the level recorded by the last fill that published a snapshot, not the ring's present
// content; 0 before the first one.
uint64_t JexAudioBufferGetBufferedMs(JexAudioBuffer* b) {
  JexAudioSpinLockLock(&b->snapshotLock);
  uint64_t ms = b->snapshot.bufferedMs;
  JexAudioSpinLockUnlock(&b->snapshotLock);
  return ms;
}

uint64_t JexAudioBufferGetTargetDelayMs(JexAudioBuffer* b) {
  JexAudioSpinLockLock(&b->snapshotLock);
  // Midway between the level that starts playback and the one that ends discharging: 40 and 80 ms
  // give 60.
  uint64_t ms = (uint64_t)((b->snapshot.thresholds[1] + b->snapshot.thresholds[2]) / 2 / kMs);
  JexAudioSpinLockUnlock(&b->snapshotLock);
  return ms;
}

// out must already be constructed, as its own name string is assigned to. If the first copy fails,
// out is left untouched.
bool JexAudioBufferGetStatistics(JexAudioBuffer* b, JexAudioBufferStatistics* out) {
  JexAudioSpinLockLock(&b->snapshotLock);
  bool ok = JexAudioBufferStatisticsAssign(&b->published, &b->snapshot) &&
            JexAudioBufferStatisticsAssign(out, &b->published);
  JexAudioSpinLockUnlock(&b->snapshotLock);
  return ok;
}

#undef BUF_LOG
