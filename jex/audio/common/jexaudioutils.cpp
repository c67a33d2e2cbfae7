/*
 * Signal-processing tools for float sample streams, together with vector helpers, a spin lock and
 * two frame energy measures. A tool lives in a struct the caller provides: Construct checks the
 * arguments, allocates the arrays and returns the struct or null, the operations then work inside
 * those arrays, and Destruct gives them back with the same element counts. The streaming tools
 * keep their ring positions, partial block or filter memory in the struct from call to call, so
 * samples have to arrive in stream order. The vector and energy functions keep no state; the
 * 16-bit energy looks its decibels up in a constant table filled at program start.
 */
#include "jex/audio/common/jexaudioutils.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "jex/os/jexthread.h"

namespace {

#define UTILS_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Utils, __VA_ARGS__)

// Zeroed memory is part of the contract: the biquad cascade relies on it for its unset
// coefficients and its states, the dominance tracker for its first slot.
float* AllocateFloats(JexAllocator* allocator, uint64_t count) {
  auto* p = (float*)JexAllocatorAllocateArray(allocator, count, sizeof(float));
  if (p != nullptr) memset(p, 0, count * sizeof(float));
  return p;
}

// Ignoring null lets a Destruct run on a partly built struct or a second time. The count must be
// the one used for the allocation, because it is handed back to the allocator.
void FreeFloats(JexAllocator* allocator, float* p, uint64_t count) {
  if (p != nullptr) JexAllocatorDeallocateArray(allocator, p, count, sizeof(float));
}

// round(10^(k/10)) for k = 0..92.
struct DecibelTable {
  int64_t values[93];
  DecibelTable() {
    for (int k = 0; k < 93; ++k) values[k] = llround(pow(10.0, k / 10.0));
  }
};
// Filled by a constructor during static initialization, so the 16-bit energy must not be called
// from static initializers of other source files, where the table may still be zero.
const DecibelTable g_decibels;

}  // namespace

// Windows.

JexAudioProcessingWindow* JexAudioProcessingWindowConstruct(JexAudioProcessingWindow* window,
                                                            JexAudioWindowType type,
                                                            uint64_t length,
                                                            JexAllocator* allocator) {
  // The checks come before any write, so a refused window is left as it was. Destruct is meant
  // only for a window that was constructed successfully.
  if (type != JEX_AUDIOWINDOWTYPE_Hamming && type != JEX_AUDIOWINDOWTYPE_Sine) {
    UTILS_LOG(JEX_LOGLEVEL_ERROR, "invalid window type.");
    return nullptr;
  }
  if (length == 0) {
    UTILS_LOG(JEX_LOGLEVEL_ERROR, "window length can't be zero.");
    return nullptr;
  }
  window->coefficients = AllocateFloats(allocator, length);
  if (window->coefficients == nullptr) {
    UTILS_LOG(JEX_LOGLEVEL_ERROR, "Can't allocate window.");
    return nullptr;
  }
  window->type = type;
  window->length = length;
  window->allocator = allocator;
  // A Hamming window of length 5 gives 0.08, 0.54, 1, 0.54, 0.08; length 1 is set apart because
  // its divisor length - 1 would be zero. The sine divides by length instead, so length 4 gives 0,
  // 0.707, 1, 0.707 and does not return to zero at the end.
  for (uint64_t i = 0; i < length; ++i) {
    if (type == JEX_AUDIOWINDOWTYPE_Hamming)
      window->coefficients[i] =
          length == 1 ? 1.0f
                      : (float)(0.54 - 0.46 * cos(2.0 * M_PI * (double)i / (double)(length - 1)));
    else
      window->coefficients[i] = (float)sin(M_PI * (double)i / (double)length);
  }
  return window;
}

void JexAudioProcessingWindowDestruct(JexAudioProcessingWindow* window) {
  FreeFloats(window->allocator, window->coefficients, window->length);
  window->coefficients = nullptr;
}

bool JexAudioProcessingWindowApplyWindowInPlace(JexAudioProcessingWindow* window, float* samples,
                                                uint64_t count) {
  if (count != window->length) {
    UTILS_LOG(JEX_LOGLEVEL_ERROR, "Invalid length");
    return false;
  }
  for (uint64_t i = 0; i < count; ++i) samples[i] *= window->coefficients[i];
  return true;
}

// Signal divider.

JexAudioSignalDivider* JexAudioSignalDividerConstruct(JexAudioSignalDivider* divider,
                                                      uint64_t blockLength, uint64_t hop,
                                                      JexAllocator* allocator) {
  // A zero hop would never make room in a full block, and GetBlock would return the same block
  // forever instead of reaching null.
  if (blockLength == 0 || hop == 0) return nullptr;
  divider->block = AllocateFloats(allocator, blockLength);
  if (divider->block == nullptr) {
    UTILS_LOG(JEX_LOGLEVEL_ERROR, "can't allocate memory inside signal divider.");
    return nullptr;
  }
  divider->blockLength = blockLength;
  divider->hop = hop;
  // With overlap the first block starts with this many zeros, so it is complete after only hop
  // input samples. Block length 4 and hop 2 turn the input 1 2 3 4 into 0 0 1 2 and then 1 2 3 4.
  divider->initialFill = hop < blockLength ? blockLength - hop : 0;
  divider->allocator = allocator;
  JexAudioSignalDividerReset(divider);
  return divider;
}

void JexAudioSignalDividerDestruct(JexAudioSignalDivider* divider) {
  FreeFloats(divider->allocator, divider->block, divider->blockLength);
  divider->block = nullptr;
}

// Builds the next block from what the last one left over plus new input, and returns null once the
// input runs out. A partial block stays in place and is continued by the next input. The read
// position goes back to zero only on the null return, so stopping earlier would make the next
// buffer start in its middle.
const float* JexAudioSignalDividerGetBlock(JexAudioSignalDivider* divider, const float* input,
                                           uint64_t count) {
  uint64_t n = divider->blockLength;
  // A block handed out by the previous call is moved on only now, which keeps the returned pointer
  // usable between the two calls.
  if (divider->fill == n) {
    if (divider->hop <= n) {
      memmove(divider->block, divider->block + divider->hop, (n - divider->hop) * sizeof(float));
      memset(divider->block + n - divider->hop, 0, divider->hop * sizeof(float));
      divider->fill = n - divider->hop;
    } else {
      divider->fill = 0;
      // With gaps the block starts empty and the samples between blocks are dropped. Block length
      // 4 and hop 6 skip 2 samples after each block.
      divider->skip = divider->hop - n;
    }
  }
  if (divider->skip != 0) {
    // The gap may be longer than the rest of this input; what is left of it stays in skip for the
    // next buffer.
    uint64_t left = count - divider->inputPosition;
    uint64_t skipped = divider->skip < left ? divider->skip : left;
    divider->inputPosition += skipped;
    divider->skip -= skipped;
  }
  uint64_t left = count - divider->inputPosition;
  uint64_t wanted = n - divider->fill;
  uint64_t take = wanted < left ? wanted : left;
  // Nothing is copied when the input is used up, so input is not touched for a count of zero.
  if (take != 0)
    memcpy(divider->block + divider->fill, input + divider->inputPosition, take * sizeof(float));
  divider->fill += take;
  divider->inputPosition += take;
  if (divider->fill == n) return divider->block;
  divider->inputPosition = 0;
  return nullptr;
}

void JexAudioSignalDividerReset(JexAudioSignalDivider* divider) {
  divider->inputPosition = 0;
  // Same state as after construction: the zeros cleared below serve as the overlap in front of the
  // first block.
  divider->fill = divider->initialFill;
  divider->skip = 0;
  memset(divider->block, 0, divider->blockLength * sizeof(float));
}

// Sliding statistics.

JexAudioSlidingStatistics* JexAudioSlidingStatisticsConstruct(JexAudioSlidingStatistics* stats,
                                                              uint64_t length,
                                                              JexAllocator* allocator) {
  if (length == 0) return nullptr;
  stats->values = AllocateFloats(allocator, length);
  if (stats->values == nullptr) return nullptr;
  stats->scratch = AllocateFloats(allocator, length);
  if (stats->scratch == nullptr) {
    FreeFloats(allocator, stats->values, length);
    return nullptr;
  }
  stats->length = length;
  stats->allocator = allocator;
  // Reset clears length values, so the array and the length have to be set before this call.
  JexAudioSlidingStatisticsReset(stats);
  return stats;
}

void JexAudioSlidingStatisticsDestruct(JexAudioSlidingStatistics* stats) {
  FreeFloats(stats->allocator, stats->scratch, stats->length);
  FreeFloats(stats->allocator, stats->values, stats->length);
  stats->values = stats->scratch = nullptr;
}

// Puts x in the slot of the oldest sample and returns whether a sample was pushed out; evicted is
// written only in that case. Sum, maximum and minimum are updated in place, and the window is
// searched again only when the sample leaving it was the extreme and x does not replace it.
bool JexAudioSlidingStatisticsAdd(JexAudioSlidingStatistics* stats, float x, float* evicted) {
  bool wasFull = stats->full;
  float old = stats->values[stats->position];
  if (wasFull) {
    stats->sum -= old;
    if (evicted != nullptr) *evicted = old;
  }
  // Stored before the searches below so that they see x and no longer the old sample. In a window
  // 5 2 3 the sample 4 pushes out the maximum 5, and the search over 4 2 3 finds 4.
  stats->values[stats->position] = x;
  uint64_t held = wasFull ? stats->length : stats->position + 1;
  if (x >= stats->max) {
    stats->max = x;
  } else if (wasFull && old == stats->max) {
    stats->max = -FLT_MAX;
    for (uint64_t i = 0; i < held; ++i) stats->max = std::max(stats->max, stats->values[i]);
  }
  if (x <= stats->min) {
    stats->min = x;
  } else if (wasFull && old == stats->min) {
    stats->min = FLT_MAX;
    for (uint64_t i = 0; i < held; ++i) stats->min = std::min(stats->min, stats->values[i]);
  }
  stats->sum += x;
  if (++stats->position == stats->length) {
    stats->position = 0;
    stats->full = true;
  }
  return wasFull;
}

// Before the first sample the maximum is -FLT_MAX and the minimum FLT_MAX, the start values that
// any ordinary sample replaces.
float JexAudioSlidingStatisticsGetMax(const JexAudioSlidingStatistics* stats) { return stats->max; }
float JexAudioSlidingStatisticsGetMin(const JexAudioSlidingStatistics* stats) { return stats->min; }
float JexAudioSlidingStatisticsGetSum(const JexAudioSlidingStatistics* stats) { return stats->sum; }

float JexAudioSlidingStatisticsGetMean(const JexAudioSlidingStatistics* stats) {
  // Until the ring wraps for the first time, position is also the number of samples held;
  // afterwards it is just the next slot to overwrite.
  uint64_t held = stats->full ? stats->length : stats->position;
  return held == 0 ? 0.0f : stats->sum / (float)held;
}

float JexAudioSlidingStatisticsGetMedian(JexAudioSlidingStatistics* stats) {
  uint64_t held = stats->full ? stats->length : stats->position;
  if (held == 0) return 0.0f;
  // Sorting a copy keeps the ring in arrival order, which Add needs to find the oldest sample.
  memcpy(stats->scratch, stats->values, held * sizeof(float));
  std::sort(stats->scratch, stats->scratch + held);
  // For an even number of samples this is the lower of the two middle ones: 1 2 3 4 gives 2.
  return stats->scratch[(held - 1) / 2];
}

void JexAudioSlidingStatisticsReset(JexAudioSlidingStatistics* stats) {
  stats->position = 0;
  stats->full = false;
  stats->sum = 0.0f;
  stats->max = -FLT_MAX;
  stats->min = FLT_MAX;
  memset(stats->values, 0, stats->length * sizeof(float));
}

// Extremum detector.

namespace {

// Valid only for the last windowLength samples; an older n would read the slot of a newer sample.
float Held(const JexAudioExtremumDetector* d, uint64_t n) { return d->ring[n % d->windowLength]; }

// Scans samples from..newest for the current kind; on a confirmation
// reports it and continues with the other kind from the confirmed sample.
void Scan(JexAudioExtremumDetector* d, uint64_t from, bool* found, bool* isMaximum,
          uint64_t* age) {
  // The threshold has to be above zero. With zero, two equal samples would confirm a maximum and a
  // minimum in turn, and the loop would go back to the candidate without end.
  uint64_t newest = d->count - 1;
  for (uint64_t n = from; n <= newest; ++n) {
    float x = Held(d, n);
    // The candidate's own value is already in candidateValue; this applies when the scan begins at
    // the candidate.
    if (n == d->candidatePosition) continue;
    if (d->searchingMaximum) {
      // Strictly greater: on a flat top the first sample stays the candidate, and the age is
      // counted from there. The minimum branch treats ties the same way.
      if (x >= d->candidateValue && x != d->candidateValue) {
        d->candidateValue = x;
        d->candidatePosition = n;
      } else if (d->candidateValue - x >= d->threshold) {
        *found = true;
        *isMaximum = true;
        *age = newest - d->candidatePosition + 1;
        d->searchingMaximum = false;
        // The samples after the maximum were so far judged only as maxima, so they are read again
        // for the new kind. The loop's increment moves on to the sample behind the candidate,
        // whose value stays as the starting value.
        n = d->candidatePosition;  // the search for a minimum starts here
      }
    } else {
      if (x <= d->candidateValue && x != d->candidateValue) {
        d->candidateValue = x;
        d->candidatePosition = n;
      } else if (x - d->candidateValue >= d->threshold) {
        *found = true;
        *isMaximum = false;
        *age = newest - d->candidatePosition + 1;
        d->searchingMaximum = true;
        n = d->candidatePosition;
      }
    }
  }
}

}  // namespace

JexAudioExtremumDetector* JexAudioExtremumDetectorConstruct(JexAudioExtremumDetector* detector,
                                                            uint64_t windowLength,
                                                            float threshold,
                                                            JexAllocator* allocator) {
  if (windowLength == 0) return nullptr;
  detector->ring = AllocateFloats(allocator, windowLength);
  if (detector->ring == nullptr) return nullptr;
  detector->allocator = allocator;
  detector->windowLength = windowLength;
  detector->threshold = threshold;
  JexAudioExtremumDetectorReset(detector);
  return detector;
}

void JexAudioExtremumDetectorDestruct(JexAudioExtremumDetector* detector) {
  FreeFloats(detector->allocator, detector->ring, detector->windowLength);
  detector->ring = nullptr;
}

// Only the flag and the count are reset; the first sample sets the range fields, and ring slots
// are not read before they have been written again.
void JexAudioExtremumDetectorReset(JexAudioExtremumDetector* detector) {
  detector->fresh = true;
  detector->count = 0;
}

// Feeds one sample. Until the signal has moved by threshold away from its lowest or highest value
// so far, only that range is tracked; from then on Scan looks for maxima and minima in turn. The
// result is always true, so found is what to test, and isMaximum and age are written only when it
// is set.
bool JexAudioExtremumDetectorUpdate(JexAudioExtremumDetector* d, float x, bool* found,
                                    bool* isMaximum, uint64_t* age) {
  *found = false;
  if (d->fresh) {
    d->fresh = false;
    d->count = 1;
    d->ring[0] = x;
    d->minValue = d->maxValue = x;
    d->minPosition = d->maxPosition = 0;
    d->initial = true;
    return true;
  }
  // After this count - 1 is the number of the newest sample, which is what Scan takes it for.
  uint64_t n = d->count++;
  d->ring[n % d->windowLength] = x;
  if (d->initial) {
    if (x - d->minValue < d->threshold && d->maxValue - x < d->threshold) {
      if (x < d->minValue) {
        d->minValue = x;
        d->minPosition = n;
      }
      if (x > d->maxValue) {
        d->maxValue = x;
        d->maxPosition = n;
      }
      return true;
    }
    d->initial = false;
    // The search starts at the earlier end of the range seen so far. Equal positions mean that no
    // sample differed from the first one, and then it starts at the new sample.
    uint64_t start = d->minPosition == d->maxPosition ? n : std::min(d->minPosition, d->maxPosition);
    // Number of the oldest sample still in the ring: with 10 samples seen and a window of 4 that
    // is sample 6.
    uint64_t oldest = d->count > d->windowLength ? d->count - d->windowLength : 0;
    if (start < oldest) start = oldest;
    // When start is itself the oldest sample, the two values are equal and a minimum is searched
    // first. With threshold 3 the samples 0, 1, 5 end the initial phase at 5; the scan starts at
    // sample 0 and confirms it as a minimum with age 3.
    d->searchingMaximum = Held(d, start) > Held(d, oldest);
    d->candidatePosition = start;
    d->candidateValue = Held(d, start);
    Scan(d, start, found, isMaximum, age);
    return true;
  }
  // A candidate older than the ring holds is kept by value; the scan only
  // needs the new sample.
  Scan(d, n, found, isMaximum, age);
  return true;
}

// Top list.

JexAudioTopList* JexAudioTopListConstruct(JexAudioTopList* list, uint64_t length, bool largest,
                                          JexAllocator* allocator) {
  if (length == 0) return nullptr;
  list->values = AllocateFloats(allocator, length);
  if (list->values == nullptr) return nullptr;
  list->allocator = allocator;
  list->length = length;
  list->largest = largest;
  JexAudioTopListReset(list);
  return list;
}

void JexAudioTopListDestruct(JexAudioTopList* list) {
  FreeFloats(list->allocator, list->values, list->length);
  list->values = nullptr;
}

// Keeps the list sorted with the best value first and drops the worst. A list of the largest
// values 9 5 3 becomes 9 6 5 when 6 is inserted.
bool JexAudioTopListInsert(JexAudioTopList* list, float x) {
  uint64_t n = list->length;
  auto better = [&](float a, float b) { return list->largest ? a > b : a < b; };
  // Most cheaply rejected case first: the last value is the worst one kept. A value equal to it
  // gets past this test but finds no place below.
  if (better(list->values[n - 1], x)) return true;
  uint64_t at = 0;
  while (at < n && !better(x, list->values[at])) ++at;
  if (at == n) return true;
  memmove(list->values + at + 1, list->values + at, (n - at - 1) * sizeof(float));
  list->values[at] = x;
  return true;
}

void JexAudioTopListReset(JexAudioTopList* list) {
  // The fill values are worse than any ordinary sample, so real samples push them out. While fewer
  // than length samples have been inserted, the tail of the list still holds them.
  for (uint64_t i = 0; i < list->length; ++i) list->values[i] = list->largest ? -FLT_MAX : FLT_MAX;
}

// Dominance tracker.

JexAudioDominanceTracker* JexAudioDominanceTrackerConstruct(JexAudioDominanceTracker* tracker,
                                                            uint64_t size,
                                                            JexAudioDominanceFunc fn,
                                                            JexAllocator* allocator) {
  if (size == 0 || fn == nullptr) return nullptr;
  tracker->ring = AllocateFloats(allocator, size);
  if (tracker->ring == nullptr) return nullptr;
  tracker->allocator = allocator;
  tracker->size = size;
  tracker->fn = fn;
  // Both indices start at slot 0, so its zero counts as a sample that came before the first
  // Update.
  tracker->front = 0;
  tracker->position = 0;
  return tracker;
}

void JexAudioDominanceTrackerDestruct(JexAudioDominanceTracker* tracker) {
  FreeFloats(tracker->allocator, tracker->ring, tracker->size);
  tracker->ring = nullptr;
}

// Returns how many samples back the front lies, from 0 for x itself up to size - 1. The front
// moves forward past each sample for which fn(sample, x) is false and never moves back. With size
// 4 and fn meaning older > newer, the samples 3, 2, 1 return 0, 1, 2.
uint64_t JexAudioDominanceTrackerUpdate(JexAudioDominanceTracker* t, float x) {
  t->position = (t->position + 1) % t->size;
  // The slot about to be overwritten is the front, so the front moves on first and the oldest
  // sample drops out.
  if (t->position == t->front) t->front = (t->front + 1) % t->size;
  t->ring[t->position] = x;
  while (t->front != t->position && !t->fn(t->ring[t->front], x))
    t->front = (t->front + 1) % t->size;
  // Adding size before subtracting keeps the unsigned difference from wrapping when position has
  // gone round the ring and front has not.
  return (t->position + t->size - t->front) % t->size;
}

// Biquad cascade.

JexAudioBiquadCascade* JexAudioBiquadCascadeConstruct(JexAudioBiquadCascade* cascade,
                                                      uint32_t sections, uint32_t numChannels,
                                                      JexAllocator* allocator) {
  if (sections == 0 || numChannels == 0) return nullptr;
  // Set before the allocations because Destruct computes the array sizes from these fields. The
  // three results are checked together, and Destruct releases those that succeeded.
  cascade->sections = sections;
  cascade->numChannels = numChannels;
  cascade->allocator = allocator;
  cascade->feedback = AllocateFloats(allocator, 3ull * sections);
  cascade->feedforward = AllocateFloats(allocator, 3ull * sections);
  cascade->states = AllocateFloats(allocator, 3ull * sections * numChannels);
  if (cascade->feedback == nullptr || cascade->feedforward == nullptr ||
      cascade->states == nullptr) {
    JexAudioBiquadCascadeDestruct(cascade);
    return nullptr;
  }
  for (uint32_t s = 0; s < sections; ++s) {
    // With the other coefficients zero, each section passes its input through unchanged until
    // coefficients are set.
    cascade->feedback[3 * s] = 1.0f;
    cascade->feedforward[3 * s] = 1.0f;
  }
  return cascade;
}

void JexAudioBiquadCascadeDestruct(JexAudioBiquadCascade* cascade) {
  FreeFloats(cascade->allocator, cascade->feedback, 3ull * cascade->sections);
  FreeFloats(cascade->allocator, cascade->feedforward, 3ull * cascade->sections);
  FreeFloats(cascade->allocator, cascade->states, 3ull * cascade->sections * cascade->numChannels);
  cascade->feedback = cascade->feedforward = cascade->states = nullptr;
}

bool JexAudioBiquadCascadeSetCoefficients(JexAudioBiquadCascade* cascade, float gain,
                                          const float* c) {
  // Each section takes an equal share of the gain as a root: gain 8 over 3 sections is a factor of
  // 2 in each. With more than one section the gain must not be negative, since powf has no real
  // result for such a root.
  float sectionGain = powf(gain, 1.0f / (float)cascade->sections);
  for (uint32_t s = 0; s < cascade->sections; ++s) {
    const float* k = c + 6 * s;
    // On this return the sections before this one already have their new coefficients and the
    // states are not cleared.
    if (k[3] == 0.0f) return false;
    // Dividing the section's input by a0 scales its whole output, which is why the feedforward
    // values are stored undivided.
    cascade->feedback[3 * s] = sectionGain / k[3];
    cascade->feedback[3 * s + 1] = -k[4] / k[3];
    cascade->feedback[3 * s + 2] = -k[5] / k[3];
    cascade->feedforward[3 * s] = k[0];
    cascade->feedforward[3 * s + 1] = k[1];
    cascade->feedforward[3 * s + 2] = k[2];
  }
  // The old states belong to the previous filter and would be heard through the new coefficients.
  JexAudioBiquadCascadeReset(cascade);
  return true;
}

// Filters in place; count covers the samples of all channels together. Each section runs over a
// whole channel before the next one reads that section's output. Every call starts at channel 0,
// so buffers should hold whole frames for the channels to stay in step.
bool JexAudioBiquadCascadeProcess(JexAudioBiquadCascade* cascade, float* samples, uint64_t count) {
  uint32_t channels = cascade->numChannels;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    for (uint32_t s = 0; s < cascade->sections; ++s) {
      const float* fb = cascade->feedback + 3 * s;
      const float* ff = cascade->feedforward + 3 * s;
      float* w = cascade->states + 3 * ((uint64_t)ch * cascade->sections + s);
      // The filter memory is taken into locals for the loop and written back after it, so the next
      // buffer continues without a break.
      float w1 = w[0], w2 = w[1];
      for (uint64_t i = ch; i < count; i += channels) {
        float v = fb[0] * samples[i] + fb[1] * w1 + fb[2] * w2;
        samples[i] = ff[0] * v + ff[1] * w1 + ff[2] * w2;
        w2 = w1;
        w1 = v;
      }
      w[0] = w1;
      w[1] = w2;
    }
  }
  return true;
}

void JexAudioBiquadCascadeReset(JexAudioBiquadCascade* cascade) {
  memset(cascade->states, 0, 3ull * cascade->sections * cascade->numChannels * sizeof(float));
}

// Key sorter.

JexAudioKeySorter* JexAudioKeySorterConstruct(JexAudioKeySorter* sorter, uint64_t capacity,
                                              JexAllocator* allocator) {
  if (capacity == 0) return nullptr;
  sorter->scratch = (JexAudioKeySorterEntry*)JexAllocatorAllocateArray(
      allocator, capacity, sizeof(JexAudioKeySorterEntry));
  if (sorter->scratch == nullptr) return nullptr;
  sorter->allocator = allocator;
  sorter->capacity = capacity;
  return sorter;
}

// Releases scratch without a null test, so call it once, after a successful Construct.
void JexAudioKeySorterDestruct(JexAudioKeySorter* sorter) {
  JexAllocatorDeallocateArray(sorter->allocator, sorter->scratch, sorter->capacity,
                              sizeof(JexAudioKeySorterEntry));
  sorter->scratch = nullptr;
}

// Reorders items by ascending key and leaves keys as they are: items 10 11 12 with keys 3 1 2
// become 11 12 10. Items with equal keys come out in no particular order, and a NaN key would
// break the ordering std::sort requires. Too large a count is refused before items is touched.
bool JexAudioKeySorterSort(JexAudioKeySorter* sorter, const float* keys, uint64_t* items,
                           uint64_t count) {
  if (count > sorter->capacity) return false;
  for (uint64_t i = 0; i < count; ++i) sorter->scratch[i] = {items[i], keys[i]};
  std::sort(sorter->scratch, sorter->scratch + count,
            [](const JexAudioKeySorterEntry& a, const JexAudioKeySorterEntry& b) {
              return a.key < b.key;
            });
  for (uint64_t i = 0; i < count; ++i) items[i] = sorter->scratch[i].item;
  return true;
}

// Spin lock.

JexAudioSpinLock* JexAudioSpinLockConstruct(JexAudioSpinLock* lock, int64_t sleepTime) {
  if (sleepTime <= 0) return nullptr;
  lock->locked = 0;
  lock->sleepTime = sleepTime;
  return lock;
}

// Acquire order pairs with the release in Unlock, so the new holder sees what the previous one
// wrote. The exchange is the strong form: failure means that the lock was held.
bool JexAudioSpinLockTryLock(JexAudioSpinLock* lock) {
  uint32_t expected = 0;
  return __atomic_compare_exchange_n(&lock->locked, &expected, 1u, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

// The holder must not lock again, because no owner is recorded and it would wait for itself
// forever.
void JexAudioSpinLockLock(JexAudioSpinLock* lock) {
  while (!JexAudioSpinLockTryLock(lock)) JexThreadSleep(lock->sleepTime);
}

// False when the lock was not held, and nothing changes then.
bool JexAudioSpinLockUnlock(JexAudioSpinLock* lock) {
  uint32_t expected = 1;
  return __atomic_compare_exchange_n(&lock->locked, &expected, 0u, false, __ATOMIC_RELEASE,
                                     __ATOMIC_RELAXED);
}

// Vectors.

bool JexAudioVectorMultiply(const float* a, const float* b, float* out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) out[i] = a[i] * b[i];
  return true;
}
bool JexAudioVectorDivide(const float* numerator, const float* denominator, float* out,
                          uint64_t count) {
  // A zero denominator gives an infinity or NaN in that element, not a false result.
  for (uint64_t i = 0; i < count; ++i) out[i] = numerator[i] / denominator[i];
  return true;
}
bool JexAudioVectorScale(float* samples, float factor, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) samples[i] *= factor;
  return true;
}
bool JexAudioVectorMax(const float* values, float* result, uint64_t count) {
  // Needs at least one value, as the first is read before the count is looked at; the minimum
  // below has the same condition.
  float m = values[0];
  for (uint64_t i = 1; i < count; ++i) m = std::max(m, values[i]);
  *result = m;
  return true;
}
bool JexAudioVectorMin(const float* values, float* result, uint64_t count) {
  float m = values[0];
  for (uint64_t i = 1; i < count; ++i) m = std::min(m, values[i]);
  *result = m;
  return true;
}
bool JexAudioVectorShiftLeft(float* values, uint64_t shift, uint64_t count) {
  // Besides clearing everything, this keeps count - shift from wrapping below. Shifting 1 2 3 4 by
  // 1 gives 2 3 4 0.
  if (shift >= count) {
    memset(values, 0, count * sizeof(float));
    return true;
  }
  memmove(values, values + shift, (count - shift) * sizeof(float));
  memset(values + count - shift, 0, shift * sizeof(float));
  return true;
}

// Energy.

int32_t JexAudioSamplesGetEnergy(const float* samples, uint64_t count, uint32_t numChannels,
                                 bool inDecibels) {
  if (numChannels == 0) return 0;
  // Samples of an incomplete last frame are left out. With no full frame the result is that of
  // silence.
  uint64_t perChannel = count / numChannels;
  float best = 0.0f;
  for (uint32_t ch = 0; ch < numChannels && perChannel != 0; ++ch) {
    float sum = 0.0f;
    for (uint64_t i = 0; i < perChannel; ++i) {
      float x = samples[i * numChannels + ch];
      sum += x * x;
    }
    best = std::max(best, sum / (float)perChannel);
  }
  if (inDecibels) {
    // Silence is answered here because log10 of zero is minus infinity. A constant 0.5 has mean
    // square 0.25, about -6.02 dB, and returns -6.
    if (best <= 0.0f) return -127;
    double db = round(10.0 * log10((double)best));
    if (db > 0) db = 0;
    if (db < -127) db = -127;
    return (int32_t)db;
  }
  double scaled = (double)best * 2147483648.0;
  // Mean square 1.0 scales to 2^31, one more than an int32_t holds, so the top is capped before
  // the cast.
  return scaled >= 2147483647.0 ? INT32_MAX : (int32_t)scaled;
}

int32_t JexAudioSamplesGetEnergyInt16(const int16_t* samples, uint64_t count,
                                      uint32_t numChannels, bool inDecibels) {
  if (numChannels == 0) return 0;
  uint64_t perChannel = count / numChannels;
  int64_t best = 0;
  for (uint32_t ch = 0; ch < numChannels && perChannel != 0; ++ch) {
    // One square can reach 2^30, so a few loud samples would overflow a 32-bit sum.
    int64_t sum = 0;
    for (uint64_t i = 0; i < perChannel; ++i) {
      int64_t x = samples[i * numChannels + ch];
      sum += x * x;
    }
    // The integer division drops fractions: a mean square below 1 becomes 0 and counts as silence.
    best = std::max(best, sum / (int64_t)perChannel);
  }
  // The mean of squares is at most 2^30, so the cast loses nothing.
  if (!inDecibels) return (int32_t)best;
  if (best == 0) return -127;
  // Largest k in 0..91 with round(10^(k/10)) <= mean square.
  int lo = 0, hi = 91;
  while (lo < hi) {
    // Rounded up so that lo = mid always makes progress; rounded down, lo 3 and hi 4 would repeat
    // forever. Entry 0 is 1 and best is at least 1 here, so lo always points to an entry that
    // fits.
    int mid = (lo + hi + 1) / 2;
    if (g_decibels.values[mid] <= best)
      lo = mid;
    else
      hi = mid - 1;
  }
  // 96 dB is about the level of 65536 relative to amplitude 1. Mean square 1000 finds entry 30 and
  // returns -66.
  return lo - 96;
}

#undef UTILS_LOG
