/*
 * Brings speech towards a target rms by scaling fixed-size blocks in place with a gain carried
 * from block to block. Loudness is taken from a high-passed copy of the block, and only from
 * speech whose level reaches the mean of a long window of speech levels. In pauses a raised gain
 * sinks back to 1, and the block's own peak caps the gain in speech and pause alike.
 * JexAudioAgcReset starts the measurement over, at construction and on enabling.
 */
#include "jex/audio/common/jexaudioagc.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

#define AGC_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Agc, __VA_ARGS__)

// a1 and a2 are the feedback terms, so a2 is the squared pole radius: at 24000 Hz 0.946 squared is
// 0.8949.
struct Weighting {
  uint32_t rate;
  float a1, a2, gain;
};
// A high-pass pair of poles at radius exp(-1332 / rate) and about 1345 / rate
// radians; the gain is the pole radius. At 16000 Hz a feedback term of
// -1.8837 would put a real pole at 1.143, outside the unit circle, and the
// filter would grow without bound; -1.8337 follows the other rates' design.
const Weighting kWeightings[] = {{16000, -1.8337f, 0.8465f, 0.9201f},
                                 {24000, -1.889f, 0.8949f, 0.946f},
                                 {32000, -1.9167f, 0.9201f, 0.9592f},
                                 {48000, -1.9445f, 0.946f, 0.9726f}};

const Weighting* WeightingFor(uint32_t rate) {
  for (const Weighting& w : kWeightings)
    if (w.rate == rate) return &w;
  return nullptr;
}

// The rate must be in the table, as w is not checked; JexAudioAgcConstruct refuses other rates.
// The numerator 1, -2, 1 is a double zero at 0 Hz, so a constant offset does not count as
// loudness.
bool SetFilter(JexAudioAgc* agc) {
  const Weighting* w = WeightingFor(agc->sampleRate);
  const float coefficients[6] = {1, -2, 1, 1, w->a1, w->a2};
  return JexAudioBiquadCascadeSetCoefficients(&agc->filter, w->gain, coefficients);
}

}  // namespace

JexAudioAgc* JexAudioAgcConstruct(JexAudioAgc* agc, uint32_t sampleRate, uint32_t blockMs,
                                  JexAllocator* allocator) {
  memset(agc, 0, sizeof *agc);
  if (WeightingFor(sampleRate) == nullptr) {
    AGC_LOG(JEX_LOGLEVEL_ERROR, "unsupported sampling rate: %u", sampleRate);
    return nullptr;
  }
  // With at most 1000 ms a block, the shortest window still gets one entry.
  if (blockMs == 0 || blockMs > 1000) return nullptr;
  agc->allocator = allocator;
  agc->sampleRate = sampleRate;
  agc->blockMs = blockMs;
  agc->samplesPerBlock = sampleRate * blockMs / 1000;
  agc->target = 0.09765625f;
  // Spans in ms become entries: 4 ms blocks give 250, 1250 and 7500. Only measured speech blocks
  // add entries, so pauses do not age them.
  const uint32_t spans[3] = {1000, 5000, 30000};
  int built = 0;
  bool ok = true;
  for (; built < 3 && ok; ++built)
    ok = JexAudioSlidingStatisticsConstruct(&agc->levels[built], spans[built] / blockMs, allocator) != nullptr;
  // The loop also counts the entry that failed: a failure at index 1 leaves built at 2, and only
  // levels[0] may be destructed.
  if (!ok) --built;
  bool longOk = ok && JexAudioSlidingStatisticsConstruct(&agc->longWindow, 600000 / blockMs, allocator) != nullptr;
  if (longOk)
    agc->block = (float*)JexAllocatorAllocateArray(allocator, agc->samplesPerBlock, sizeof(float));
  bool filterOk = longOk && agc->block != nullptr &&
                  JexAudioBiquadCascadeConstruct(&agc->filter, 1, 1, allocator) != nullptr;
  if (!filterOk) {
    if (agc->block != nullptr)
      JexAllocatorDeallocateArray(allocator, agc->block, agc->samplesPerBlock, sizeof(float));
    if (longOk) JexAudioSlidingStatisticsDestruct(&agc->longWindow);
    for (int i = 0; i < built; ++i) JexAudioSlidingStatisticsDestruct(&agc->levels[i]);
    memset(agc, 0, sizeof *agc);
    return nullptr;
  }
  agc->enabled = true;
  JexAudioAgcReset(agc);
  return agc;
}

// The zeroing comes last, since the allocator and the block's length are needed to free it.
void JexAudioAgcDestruct(JexAudioAgc* agc) {
  JexAudioBiquadCascadeDestruct(&agc->filter);
  JexAllocatorDeallocateArray(agc->allocator, agc->block, agc->samplesPerBlock, sizeof(float));
  JexAudioSlidingStatisticsDestruct(&agc->longWindow);
  for (int i = 0; i < 3; ++i) JexAudioSlidingStatisticsDestruct(&agc->levels[i]);
  memset(agc, 0, sizeof *agc);
}

bool JexAudioAgcSetEnabled(JexAudioAgc* agc, bool on) {
  if (on == agc->enabled) return true;
  agc->enabled = on;
  if (on) JexAudioAgcReset(agc);
  return true;
}

void JexAudioAgcReset(JexAudioAgc* agc) {
  for (int i = 0; i < 3; ++i) JexAudioSlidingStatisticsReset(&agc->levels[i]);
  JexAudioSlidingStatisticsReset(&agc->longWindow);
  SetFilter(agc);
  // A filter dropped for blowing up gets another chance here, and nowhere else.
  agc->filterInUse = true;
  agc->gain = 1.0f;
  agc->pauseMultiplier = 0.0f;
}

bool JexAudioAgcAdjustVolume(JexAudioAgc* agc, float* samples, uint32_t n, bool speech,
                             float level) {
  if (!agc->enabled) return true;
  if (n != agc->samplesPerBlock) {
    AGC_LOG(JEX_LOGLEVEL_ERROR, "input number of samples should be %u", agc->samplesPerBlock);
    return false;
  }
  memcpy(agc->block, samples, n * sizeof(float));
  if (agc->filterInUse) JexAudioBiquadCascadeProcess(&agc->filter, agc->block, n);
  float peak = 0;
  for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, fabsf(samples[i]));
  if (speech) {
    if (agc->longWindow.position != 0 || agc->longWindow.full) {
      // Speech louder than any in the window starts the measurement over, so quieter speech before
      // it no longer holds the averages down.
      if (level > JexAudioSlidingStatisticsGetMax(&agc->longWindow)) {
        JexAudioSlidingStatisticsReset(&agc->longWindow);
        for (int i = 0; i < 3; ++i) JexAudioSlidingStatisticsReset(&agc->levels[i]);
      }
    }
    JexAudioSlidingStatisticsAdd(&agc->longWindow, level, nullptr);
    if (level >= JexAudioSlidingStatisticsGetMean(&agc->longWindow)) {
      float f = 0;
      for (uint32_t i = 0; i < n; ++i) f += agc->block[i] * agc->block[i];
      f /= (float)n;
      // The filtered power is held against the unfiltered peak. On a blow-up the block is not
      // measured and the gain stays; later blocks are measured unfiltered.
      if (agc->filterInUse && f > 2.0f * std::max(peak * peak, 1.0f)) {
        AGC_LOG(JEX_LOGLEVEL_WARNING, "fsos filter is blowing up, not using it.");
        JexAudioBiquadCascadeReset(&agc->filter);
        agc->filterInUse = false;
      } else {
        for (int i = 0; i < 3; ++i) {
          JexAudioSlidingStatisticsAdd(&agc->levels[i], f, nullptr);
          agc->rms[i] = sqrtf(std::max(JexAudioSlidingStatisticsGetMean(&agc->levels[i]), 0.0f));
        }
        int window = 2;
        // Takes the longest window within a factor of 4 of the shortest. With rms 0.01, 0.03 and
        // 0.05, 0.01 is under 0.0125, so the 5 s window's 0.03 is taken.
        float r = agc->rms[2];
        while (window > 0 && (agc->rms[0] > 4.0f * r || agc->rms[0] < 0.25f * r)) r = agc->rms[--window];
        if (r > 0) {
          float wanted = agc->target / r;
          // A measured block raises the gain by at most 3% or lowers it by at most 10%: at gain 1
          // and r 0.03 about 3.26 is wanted, but 1.03 is set.
          agc->gain = std::min(std::max(std::min(wanted, 1.03f * agc->gain), 0.9f * agc->gain), 8.0f);
        }
        agc->pauseMultiplier = 0.0f;
      }
    }
  } else {
    // Zero means not yet worked out for this pause. The multiplier takes the gain to 1 in a
    // second: from gain 4 with 4 ms blocks it is about 0.9945, and 250 blocks of it make 1/4.
    if (agc->pauseMultiplier == 0.0f) {
      agc->pauseMultiplier = powf(1.0f / std::max(agc->gain, 1.0f), (float)agc->blockMs / 1000.0f);
      AGC_LOG(JEX_LOGLEVEL_DEBUG, "noise gain multiplier is now: %.8f", agc->pauseMultiplier);
    }
    // A pause begun at a gain of 1 or less has the multiplier 1; without the test, the maximum
    // would lift a gain below 1.
    if (agc->pauseMultiplier < 1.0f) agc->gain = std::max(agc->gain * agc->pauseMultiplier, 1.0f);
  }
  // Keeps the scaled peak within 0.9, so a peak of 0.5 allows 1.8. The lowered gain is stored, and
  // later blocks climb from it.
  if (peak > 0) agc->gain = std::min(agc->gain, 0.9f / peak);
  for (uint32_t i = 0; i < n; ++i) samples[i] *= agc->gain;
  return true;
}

#undef AGC_LOG
