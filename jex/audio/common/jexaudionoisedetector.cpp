/*
 * Decides hop by hop whether captured sound should be muted as a transient rather than speech. A
 * segment's band power is summed, turned into decibels and joined with the quality of a pitch
 * estimate; the decision step then weighs both against the latest energy minimum and maximum.
 * Quality reads backwards: near 0 the signal repeats itself clearly, near 1 it does not. Both the
 * estimator and the decision step keep history between calls, so hops must arrive once each and in
 * order. Reset clears what was learnt but leaves the enabled flag alone.
 */
#include "jex/audio/common/jexaudionoisedetector.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

#define NSD_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_NoiseSuppression, __VA_ARGS__)

const uint32_t kVoicedWindow = 750;  // 3 s of hops
const uint32_t kShortLimit = 25;     // 100 ms
const uint32_t kLongLimit = 62;      // 250 ms

// Accepts an energy step between 3 dB down and 6 dB up, ends included: -40 to -35 passes (5), -40
// to -33 does not (7). The dominance tracker takes it as its rule.
bool SpanRule(float older, float newer) {
  float d = newer - older;
  return d >= -3.0f && d <= 6.0f;
}

}  // namespace

// Pitch estimator.

JexAudioPitchEstimator* JexAudioPitchEstimatorConstruct(JexAudioPitchEstimator* p, uint32_t sampleRate,
                                                        uint32_t frameLength, uint32_t advance,
                                                        JexAllocator* a) {
  // Zeroing first lets Destruct run after a partly failed construction, since it frees only the
  // pointers that are set.
  memset((void*)p, 0, sizeof *p);
  p->allocator = a;
  p->sampleRate = sampleRate;
  p->maxLag = sampleRate / 80;
  p->minLag = sampleRate / 500;
  p->frameLength = frameLength;
  p->advance = advance;
  // The extra maxLag samples let the newest frame be compared with itself shifted back by the
  // longest lag.
  uint64_t n = (uint64_t)frameLength + p->maxLag;
  p->signal = (float*)JexAllocatorAllocateArray(a, n, sizeof(float));
  p->squares = (float*)JexAllocatorAllocateArray(a, n, sizeof(float));
  p->difference = (float*)JexAllocatorAllocateArray(a, p->maxLag + 1, sizeof(float));
  if (p->signal == nullptr || p->squares == nullptr || p->difference == nullptr) {
    JexAudioPitchEstimatorDestruct(p);
    return nullptr;
  }
  JexAudioPitchEstimatorReset(p);
  return p;
}

// The sizes given back are recomputed from frameLength and maxLag, so neither may change after
// construction.
void JexAudioPitchEstimatorDestruct(JexAudioPitchEstimator* p) {
  uint64_t n = (uint64_t)p->frameLength + p->maxLag;
  if (p->signal) JexAllocatorDeallocateArray(p->allocator, p->signal, n, sizeof(float));
  if (p->squares) JexAllocatorDeallocateArray(p->allocator, p->squares, n, sizeof(float));
  if (p->difference) JexAllocatorDeallocateArray(p->allocator, p->difference, p->maxLag + 1, sizeof(float));
  p->signal = p->squares = p->difference = nullptr;
}

void JexAudioPitchEstimatorReset(JexAudioPitchEstimator* p) {
  uint64_t n = (uint64_t)p->frameLength + p->maxLag;
  memset(p->signal, 0, n * sizeof(float));
  memset(p->squares, 0, n * sizeof(float));
  p->voiced = false;
  p->pitch = p->deepestPitch = 0;
  p->quality = 1;
}

// Compares the newest frame with the samples tau earlier, using the cumulative mean normalised
// difference known from the YIN pitch method. The smallest value among the allowed lags becomes
// the quality. An all-zero history leaves quality 1 and both pitches 0.
bool JexAudioPitchEstimatorInsert(JexAudioPitchEstimator* p, const float* samples) {
  uint32_t n = p->frameLength + p->maxLag, S = p->advance, F = p->frameLength, T = p->maxLag;
  memmove(p->signal, p->signal + S, (n - S) * sizeof(float));
  memmove(p->squares, p->squares + S, (n - S) * sizeof(float));
  for (uint32_t i = 0; i < S; ++i) {
    p->signal[n - S + i] = samples[i];
    p->squares[n - S + i] = samples[i] * samples[i];
  }
  const float* a = p->signal + T;  // the newest F samples
  double energyNew = 0;
  for (uint32_t j = 0; j < F; ++j) energyNew += p->squares[T + j];
  // Energy of the F samples tau earlier, kept as a running sum.
  double energyLag = energyNew;
  double cumulative = 0;
  float best = 1.0f;
  uint32_t bestLag = 0, firstLag = 0;
  for (uint32_t tau = 1; tau <= T; ++tau) {
    // One lag further moves the window back a sample: the square at T - tau enters and the one at
    // T - tau + F leaves, which saves summing F squares again.
    energyLag += p->squares[T - tau] - p->squares[T - tau + F];
    double r = 0;
    for (uint32_t j = 0; j < F; ++j) r += (double)a[j] * p->signal[T + j - tau];
    // The sum of (x - y)^2 expanded into both energies less twice the correlation; 0 means a
    // perfect repeat.
    double d = energyNew + energyLag - 2.0 * r;
    cumulative += d;
    // Dividing by the mean difference so far keeps very short lags, where a smooth signal
    // resembles itself, from winning. With d = 2 at tau = 40 and a cumulative sum of 400 the
    // result is 0.2.
    float normalised = cumulative > 0 ? (float)(d * tau / cumulative) : 1.0f;
    p->difference[tau] = normalised;
    // Lags too short to be a pitch are skipped only here, because the cumulative sum has to start
    // at lag 1.
    if (tau < p->minLag) continue;
    if (normalised < best) {
      best = normalised;
      bestLag = tau;
    }
    if (firstLag == 0 && normalised < 0.1f) firstLag = tau;
  }
  p->quality = best;
  p->voiced = best < 0.2f;
  if (bestLag == 0) {
    p->pitch = p->deepestPitch = 0;
  } else {
    p->deepestPitch = (float)p->sampleRate / bestLag;
    // A period of 50 samples also matches at 100, where the dip may be deeper. The first lag under
    // 0.1 wins, so at 16000 Hz the pitch is 320 Hz while deepestPitch says 160.
    p->pitch = (float)p->sampleRate / (firstLag != 0 ? firstLag : bestLag);
  }
  return true;
}

// Detector.

JexAudioNonStationaryNoiseDetector* JexAudioNonStationaryNoiseDetectorConstruct(
    JexAudioNonStationaryNoiseDetector* d, uint32_t historyMs, uint32_t sampleRate, uint32_t frameMs,
    uint32_t advanceMs, uint32_t lowHz, uint32_t highHz, JexAllocator* a) {
  memset((void*)d, 0, sizeof *d);
  if (advanceMs == 0 || sampleRate == 0) return nullptr;
  d->allocator = a;
  d->advance = sampleRate * advanceMs / 1000;
  d->frameLength = sampleRate * frameMs / 1000;
  // The zero test has to come first, as the remainder would otherwise divide by zero; a low rate
  // with a short advance can round down to 0 samples.
  if (d->advance == 0 || d->frameLength % d->advance != 0) {
    NSD_LOG(JEX_LOGLEVEL_ERROR, "framelength should be an integer multiple of advance.");
    return nullptr;
  }
  d->history = historyMs / advanceMs + 1;
  d->fftLength = 1;
  while (d->fftLength < d->frameLength) d->fftLength *= 2;
  // At 16000 Hz with 8 ms frames the transform has 128 points and bins 125 Hz apart, so 500 to
  // 8000 Hz becomes bins 4 to 63; endBin is exclusive.
  d->firstBin = lowHz * d->fftLength / sampleRate;
  d->endBin = std::min(highHz * d->fftLength / sampleRate, d->fftLength / 2 + 1);
  d->energies = (float*)JexAllocatorAllocateArray(a, d->history, sizeof(float));
  d->qualities = (float*)JexAllocatorAllocateArray(a, d->history, sizeof(float));
  d->voicedHops = (uint8_t*)JexAllocatorAllocate(a, d->history);
  d->frame = (float*)JexAllocatorAllocateArray(a, d->fftLength, sizeof(float));
  d->voicedWindow = (uint8_t*)JexAllocatorAllocate(a, kVoicedWindow);
  // Once ok is false the later constructors are skipped, so parts tells how many of the objects
  // were completed, in this order.
  int parts = 0;
  bool ok = d->energies && d->qualities && d->voicedHops && d->frame && d->voicedWindow;
  if (ok && JexAudioExtremumDetectorConstruct(&d->extremum, d->history, 20.0f, a)) ++parts; else ok = false;
  if (ok && JexAudioTopListConstruct(&d->top, 5, false, a)) ++parts; else ok = false;
  if (ok && JexAudioDominanceTrackerConstruct(&d->dominance, d->history, &SpanRule, a)) ++parts; else ok = false;
  if (ok && JexAudioPitchEstimatorConstruct(&d->pitch, sampleRate, d->frameLength, d->advance, a)) ++parts; else ok = false;
  if (!ok) {
    if (parts >= 3) JexAudioDominanceTrackerDestruct(&d->dominance);
    if (parts >= 2) JexAudioTopListDestruct(&d->top);
    if (parts >= 1) JexAudioExtremumDetectorDestruct(&d->extremum);
    JexAudioNonStationaryNoiseDetectorDestruct(d);
    return nullptr;
  }
  JexAudioNonStationaryNoiseDetectorReset(d);
  d->enabled = true;
  return d;
}

void JexAudioNonStationaryNoiseDetectorDestruct(JexAudioNonStationaryNoiseDetector* d) {
  JexAllocator* a = d->allocator;
  if (d->pitch.signal != nullptr) JexAudioPitchEstimatorDestruct(&d->pitch);
  if (d->dominance.ring != nullptr) JexAudioDominanceTrackerDestruct(&d->dominance);
  if (d->top.values != nullptr) JexAudioTopListDestruct(&d->top);
  if (d->extremum.ring != nullptr) JexAudioExtremumDetectorDestruct(&d->extremum);
  if (d->energies) JexAllocatorDeallocateArray(a, d->energies, d->history, sizeof(float));
  if (d->qualities) JexAllocatorDeallocateArray(a, d->qualities, d->history, sizeof(float));
  if (d->voicedHops) JexAllocatorDeallocate(a, d->voicedHops, d->history);
  if (d->frame) JexAllocatorDeallocateArray(a, d->frame, d->fftLength, sizeof(float));
  if (d->voicedWindow) JexAllocatorDeallocate(a, d->voicedWindow, kVoicedWindow);
  memset((void*)d, 0, sizeof *d);
}

// Needs all buffers and sub-objects in place, because it writes into each of them.
void JexAudioNonStationaryNoiseDetectorReset(JexAudioNonStationaryNoiseDetector* d) {
  memset(d->energies, 0, d->history * sizeof(float));
  memset(d->qualities, 0, d->history * sizeof(float));
  memset(d->voicedHops, 0, d->history);
  memset(d->frame, 0, d->fftLength * sizeof(float));
  memset(d->voicedWindow, 0, kVoicedWindow);
  d->writePosition = 0;
  d->voicedPosition = d->voicedSum = 0;
  d->voicedFull = false;
  d->voicedThreshold = kVoicedWindow / 15;
  JexAudioExtremumDetectorReset(&d->extremum);
  JexAudioTopListReset(&d->top);
  d->dominance.front = d->dominance.position = 0;
  memset(d->dominance.ring, 0, d->dominance.size * sizeof(float));
  // The old values in recent may stay: only the entries counted here are read, and the first new
  // one lands in slot 0.
  d->recentCount = 0;
  JexAudioPitchEstimatorReset(&d->pitch);
  d->decision = 0;
  d->hold = 0;
  d->threshold = 0.2f;
  d->spanLimit = 4;
  d->speechRich = true;
  d->voicedSinceMinimum = d->hopsSinceExtremum = 0;
  d->previousQuality = d->smoothedQuality = 1.0f;
  d->lastEnergy = 0;
}

bool JexAudioNonStationaryNoiseDetectorIsEnabled(const JexAudioNonStationaryNoiseDetector* d) { return d->enabled; }
void JexAudioNonStationaryNoiseDetectorEnable(JexAudioNonStationaryNoiseDetector* d) {
  // Only a change from off to on clears the history; enabling twice keeps it.
  if (!d->enabled) JexAudioNonStationaryNoiseDetectorReset(d);
  d->enabled = true;
}
void JexAudioNonStationaryNoiseDetectorDisable(JexAudioNonStationaryNoiseDetector* d) { d->enabled = false; }

// Updates the extrema and the list of voiced qualities, derives a decision, then applies the hold.
// The decision persists between hops and is left as it was while no voiced hop has been counted
// since the last minimum.
bool JexAudioNonStationaryNoiseDetectorInsertData(JexAudioNonStationaryNoiseDetector* d, float energy, float q,
                                                  bool voiced, bool* mute) {
  uint32_t H = d->history;
  d->energies[d->writePosition] = energy;
  d->qualities[d->writePosition] = q;
  d->voicedHops[d->writePosition] = voiced;
  d->recent[d->recentCount % 3] = energy;
  ++d->recentCount;
  float largest = d->recent[0];
  for (uint32_t i = 1; i < std::min(d->recentCount, 3u); ++i) largest = std::max(largest, d->recent[i]);
  uint64_t span = JexAudioDominanceTrackerUpdate(&d->dominance, largest);
  bool found = false, isMaximum = false;
  uint64_t age = 0;
  JexAudioExtremumDetectorUpdate(&d->extremum, energy, &found, &isMaximum, &age);
  if (found && !isMaximum) {
    // A new energy minimum starts a new stretch of sound, so the quality list is rebuilt from the
    // voiced hops after it.
    d->voicedSinceMinimum = 0;
    d->hopsSinceExtremum = 0;
    d->previousQuality = d->smoothedQuality = 1.0f;
    JexAudioTopListReset(&d->top);
    uint64_t back = std::min<uint64_t>(age, H);
    for (uint64_t k = back; k > 0; --k) {
      // Adding H keeps the unsigned index from going below zero. With H = 2501, writePosition 1
      // and k = 3 the slot is 2500, two hops back.
      uint32_t at = (uint32_t)((d->writePosition + H - (k - 1)) % H);
      if (!d->voicedHops[at]) continue;
      d->previousQuality = d->qualities[at];
      JexAudioTopListInsert(&d->top, d->qualities[at]);
      ++d->voicedSinceMinimum;
    }
  } else if (found) {
    d->hopsSinceExtremum = 0;
  } else {
    ++d->hopsSinceExtremum;
  }
  if (voiced) {
    // Past 62 voiced hops the list starts afresh, so old qualities cannot rule a long stretch. The
    // count restarts at 1 for the hop inserted below.
    if (++d->voicedSinceMinimum > kLongLimit) {
      JexAudioTopListReset(&d->top);
      d->voicedSinceMinimum = 1;
    }
    JexAudioTopListInsert(&d->top, q);
  }
  if (d->voicedSinceMinimum > 0) {
    // The count matches the insertions since the list was last reset, so only filled entries are
    // averaged.
    uint32_t n = std::min<uint32_t>(d->voicedSinceMinimum, 5);
    float o = 0;
    for (uint32_t i = 0; i < n; ++i) o += d->top.values[i];
    o /= (float)n;
    // While speech is common, a hop better than both the previous one and the last average is
    // taken at once instead of waiting for the average to follow.
    if (d->speechRich && q < d->previousQuality && q < d->smoothedQuality) o = q;
    d->smoothedQuality = o;
    d->previousQuality = q;
    if (o <= d->threshold) {
      d->decision = 0;
      // More than 25 voiced hops of good quality earn a hold of 62 hops, about 248 ms, that
      // carries word endings through.
      if (d->voicedSinceMinimum > kShortLimit) d->hold = (int32_t)kLongLimit;
    } else if ((voiced ? span : 0) < d->spanLimit) {
      d->decision = 1;
    } else {
      d->decision = 0;
      d->hold = 4;
    }
  }
  // With H = 2501 this is 2500 hops, or 10 s, without an extremum. The hop passes unmuted and
  // everything learnt is dropped, including the write position.
  if (d->hopsSinceExtremum >= H - 1) {
    *mute = false;
    JexAudioNonStationaryNoiseDetectorReset(d);
    NSD_LOG(JEX_LOGLEVEL_INFO, "NonStationary Noise Detector: too many frames since last extrema.");
    return true;
  }
  d->writePosition = (d->writePosition + 1) % H;
  // A very clear pitch passes this hop whatever the stored decision, which itself stays unchanged.
  int32_t decision = q < 0.1f ? 0 : d->decision;
  *mute = decision != 0;
  // The hold is spent only on hops that would have been muted, so it does not run down during
  // accepted sound.
  if (decision == 1 && d->hold > 0) {
    *mute = false;
    --d->hold;
  }
  return true;
}

bool JexAudioNonStationaryNoiseDetectorInsertSamples(JexAudioNonStationaryNoiseDetector* d, const float* newest,
                                                     float linear, bool speech, bool voiced, bool* mute) {
  if (!d->enabled) {
    *mute = false;
    return true;
  }
  uint32_t S = d->advance;
  memmove(d->frame, d->frame + S, (d->frameLength - S) * sizeof(float));
  memcpy(d->frame + d->frameLength - S, newest, S * sizeof(float));
  float energy = linear > 0 ? 10.0f * log10f(linear) : d->lastEnergy;
  d->lastEnergy = energy;
  // Runs for hops without speech too, so that the estimator's sample history has no gaps.
  JexAudioPitchEstimatorInsert(&d->pitch, newest);
  // 1.1 lies above the estimator's highest quality of 1, so a hop without speech cannot count as a
  // clear pitch.
  float q = speech ? d->pitch.quality : 1.1f;
  if (speech) {
    bool voicedHop = d->pitch.pitch > 80.0f && d->pitch.pitch < 500.0f && q < 0.2f;
    // The outgoing flag is subtracted before it is overwritten, which keeps the sum equal to the
    // flags in the window.
    d->voicedSum -= d->voicedWindow[d->voicedPosition];
    d->voicedWindow[d->voicedPosition] = voicedHop;
    d->voicedSum += voicedHop;
    if (++d->voicedPosition == kVoicedWindow) {
      d->voicedPosition = 0;
      d->voicedFull = true;
    }
    // Only speech hops advance the window, so the starting limits hold for the first 750 of them.
    // After that 51 voiced hops count as rich and 50 do not; a poor window demands a better
    // quality and a longer span before sound passes.
    if (d->voicedFull) {
      bool rich = d->voicedSum > d->voicedThreshold;
      d->threshold = rich ? 0.2f : 0.1f;
      d->spanLimit = rich ? 4 : 64;
      d->speechRich = rich;
    }
  }
  return JexAudioNonStationaryNoiseDetectorInsertData(d, energy, q, voiced, mute);
}

bool JexAudioNonStationaryNoiseDetectorInsertSegment(JexAudioNonStationaryNoiseDetector* d,
                                                     const JexAudioSegmentImpl* s, const float* newest,
                                                     bool* mute) {
  if (!d->enabled) {
    *mute = false;
    return true;
  }
  // This return leaves mute unwritten, so the caller has to give it a value beforehand.
  if (s->frameLength != d->frameLength) return false;
  double sum = 0;
  for (uint32_t k = d->firstBin; k < d->endBin && k < s->bins; ++k) sum += s->power[k];
  return JexAudioNonStationaryNoiseDetectorInsertSamples(d, newest, (float)sum, s->speech != 0, s->speechBand != 0,
                                                         mute);
}

#undef NSD_LOG
