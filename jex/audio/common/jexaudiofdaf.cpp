/*
 * Computes per-bin gains that suppress echo in a captured spectrum, and separately estimates the
 * echo delay in whole inserts. JexAudioFDAFInsertSegment marks active bins, tracks how strongly
 * playback shows up in capture, and turns that ratio into gains; its averages and counters carry
 * over from segment to segment. The power accumulator sums spectrum bins into bands. The delay
 * detector reduces each set of band values to a bit pattern, scores recent capture patterns
 * against playback patterns shifted by each candidate delay, and moves its estimate cautiously.
 * Each object must be constructed before use and owns its arrays until destructed.
 */
#include "jex/audio/common/jexaudiofdaf.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

#define FDAF_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_FDAF, __VA_ARGS__)
#define EDD_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_EchoDelayDetector, __VA_ARGS__)

// Reads a packed real spectrum: the first element is the real bin 0, the last is the real bin L/2,
// and the pairs between them hold the real and imaginary parts of the other bins. With L = 8, bin
// 1 uses elements 1 and 2, bin 3 uses 5 and 6, and bin 4 uses 7.
float Magnitude(const float* packed, uint32_t L, uint32_t k) {
  if (k == 0) return fabsf(packed[0]);
  if (k == L / 2) return fabsf(packed[L - 1]);
  return sqrtf(packed[2 * k - 1] * packed[2 * k - 1] + packed[2 * k] * packed[2 * k]);
}

// Gives allocation and release one shared list of the float arrays, so the two cannot drift apart.
// A new array needs an entry here and a higher loop bound of 8 in both callers.
float** FdafFloats(JexAudioFDAF* f, int i) {
  float** all[] = {&f->crossAverage, &f->farPower, &f->transfer, &f->gain,
                   &f->crossMagnitude, &f->farSquare, &f->nearMagnitude, &f->farMagnitude};
  return all[i];
}

// Copes with a half-allocated object, because null pointers are skipped, and with a second call,
// because the pointers are cleared. The sizes handed back come from bins, which must therefore not
// change after allocation.
void FdafFree(JexAudioFDAF* f) {
  for (int i = 0; i < 8; ++i) {
    float** a = FdafFloats(f, i);
    if (*a != nullptr) JexAllocatorDeallocateArray(f->allocator, *a, f->bins, sizeof(float));
    *a = nullptr;
  }
  if (f->farActive != nullptr) JexAllocatorDeallocate(f->allocator, f->farActive, f->bins);
  if (f->nearActive != nullptr) JexAllocatorDeallocate(f->allocator, f->nearActive, f->bins);
  if (f->counters != nullptr) JexAllocatorDeallocateArray(f->allocator, f->counters, f->bins, sizeof(uint32_t));
  f->farActive = f->nearActive = nullptr;
  f->counters = nullptr;
}

}  // namespace

// Needs allocator and bins to be set. It goes on after a failed allocation and checks at the end,
// so that one FdafFree call releases whatever was obtained.
bool JexAudioFDAFAllocateMemory(JexAudioFDAF* f) {
  bool ok = true;
  for (int i = 0; i < 8; ++i) {
    *FdafFloats(f, i) = (float*)JexAllocatorAllocateArray(f->allocator, f->bins, sizeof(float));
    ok = ok && *FdafFloats(f, i) != nullptr;
  }
  f->farActive = (uint8_t*)JexAllocatorAllocate(f->allocator, f->bins);
  f->nearActive = (uint8_t*)JexAllocatorAllocate(f->allocator, f->bins);
  f->counters = (uint32_t*)JexAllocatorAllocateArray(f->allocator, f->bins, sizeof(uint32_t));
  ok = ok && f->farActive != nullptr && f->nearActive != nullptr && f->counters != nullptr;
  if (!ok) {
    FDAF_LOG(JEX_LOGLEVEL_ERROR, "problem with memory allocation.");
    FdafFree(f);
  }
  return ok;
}

JexAudioFDAF* JexAudioFDAFConstruct(JexAudioFDAF* f, uint32_t fftLength, float b, float c,
                                    JexAllocator* allocator) {
  memset((void*)f, 0, sizeof *f);
  // The length must be a power of two of at least 4. The product test is written negated so that a
  // NaN is refused too, and it keeps the division below from dividing by zero.
  if (fftLength < 4 || (fftLength & (fftLength - 1)) != 0 || !(b * c > 0)) return nullptr;
  f->allocator = allocator;
  f->fftLength = fftLength;
  // A real transform of 256 samples has 129 distinct bins, from 0 to 128.
  f->bins = fftLength / 2 + 1;
  // The weight of a new segment once a bin's counter has run out; a product of 50 gives 0.02.
  f->epsilon = 1.0f / (b * c);
  if (!JexAudioFDAFAllocateMemory(f)) return nullptr;
  int built = 0;
  JexAudioSlidingStatistics* stats[3] = {&f->sumA, &f->sumB, &f->median};
  while (built < 3 && JexAudioSlidingStatisticsConstruct(stats[built], 3, allocator) != nullptr) ++built;
  // built counts the finished trackers, so exactly those are destructed, newest first. If the
  // third fails, built is 2 and the entries 1 and 0 are undone.
  if (built < 3) {
    while (built-- > 0) JexAudioSlidingStatisticsDestruct(stats[built]);
    FdafFree(f);
    return nullptr;
  }
  JexAudioFDAFReset(f);
  return f;
}

void JexAudioFDAFReset(JexAudioFDAF* f) {
  for (uint32_t k = 0; k < f->bins; ++k) {
    f->transfer[k] = f->gain[k] = 1.0f;
    f->crossAverage[k] = f->farPower[k] = 0.0f;
    // A counter of 100 gives the first update full weight, so the zeroed averages do not pull the
    // estimate down.
    f->counters[k] = 100;
  }
  f->skipped = 0;
}

void JexAudioFDAFDestruct(JexAudioFDAF* f) {
  JexAudioSlidingStatisticsDestruct(&f->median);
  JexAudioSlidingStatisticsDestruct(&f->sumB);
  JexAudioSlidingStatisticsDestruct(&f->sumA);
  FdafFree(f);
  memset((void*)f, 0, sizeof *f);
}

bool JexAudioFDAFInsertSegment(JexAudioFDAF* f, const JexAudioSegmentImpl* capture,
                               const JexAudioSegmentImpl* playback, uint32_t length) {
  uint32_t L = f->fftLength, K = f->bins;
  if (length != L) {
    FDAF_LOG(JEX_LOGLEVEL_ERROR, "framelength of capSigAfter and JexAudioFDAF don't match.");
    return false;
  }
  if (capture->fftLength != L) {
    FDAF_LOG(JEX_LOGLEVEL_ERROR, "framelength of JexAudioFDAF and capAs don't match.");
    return false;
  }
  // Stands before the playback length check, so a silent playback segment of another length is
  // accepted. The gains stay as the previous segment left them, and skipped tells the caller so.
  if (capture->silent || playback->silent) {
    f->skipped = 1;
    return true;
  }
  if (playback->fftLength != L) {
    FDAF_LOG(JEX_LOGLEVEL_ERROR, "framelength of JexAudioFDAF and pbAs don't match.");
    return false;
  }
  f->skipped = 0;
  // Running sums over bins k-2 .. k.
  for (uint32_t k = 0; k < K; ++k) {
    float ps = 0, pn = 0, cs = 0, cn = 0;
    // The window is cut at the lower edge: bin 0 sums one bin, bin 1 two, and later bins three.
    for (uint32_t j = (k >= 2 ? k - 2 : 0); j <= k; ++j) {
      ps += playback->smoothedPower[j];
      pn += playback->noisePower[j];
      cs += capture->smoothedPower[j];
      cn += capture->noisePower[j];
    }
    // Playback only has to exceed its noise, while capture must exceed twice its noise. A capture
    // sum of 5 over a noise sum of 3 is inactive, as 5 is not above 6.
    f->farActive[k] = ps > pn;
    f->nearActive[k] = cs > 2 * cn;
  }
  const float* X = JexAudioSegmentImplGetAnalysisSpectrum(playback);
  const float* D = JexAudioSegmentImplGetAnalysisSpectrum(capture);
  for (uint32_t k = 0; k < K; ++k) {
    f->farMagnitude[k] = Magnitude(X, L, k);
    f->nearMagnitude[k] = Magnitude(D, L, k);
  }
  bool doubleTalk = false;
  // T collects capture power in bins where playback is active too, U where it is not. If U is more
  // than ten times T, most of the captured sound cannot be echo. With T = 2 and U = 25 this holds,
  // as 25 exceeds 20. Clearing farActive then makes the update loop below skip every bin, so
  // near-end speech does not distort the transfer estimate.
  if (!capture->flag && !playback->flag) {
    float T = 0, U = 0;
    for (uint32_t k = 0; k < K; ++k) {
      if (!f->nearActive[k]) continue;
      if (f->farActive[k])
        T += capture->power[k];
      else
        U += capture->power[k];
    }
    if (U > 10 * T) {
      doubleTalk = true;
      memset(f->farActive, 0, K);
    }
  }
  for (uint32_t k = 0; k < K; ++k) {
    if (!f->farActive[k]) continue;
    uint32_t c = f->counters[k];
    // While the counter runs, the new value weighs c/100: 1 at 100, 0.5 at 50 and 0.01 at 1.
    // Afterwards epsilon takes over as a constant weight. The counter falls only on segments where
    // playback holds speech.
    float keep = c > 0 ? (100.0f - c) / 100.0f : 1.0f - f->epsilon;
    float fresh = c > 0 ? c / 100.0f : f->epsilon;
    f->crossMagnitude[k] = f->farMagnitude[k] * f->nearMagnitude[k];
    f->farSquare[k] = f->farMagnitude[k] * f->farMagnitude[k];
    f->crossAverage[k] = keep * f->crossAverage[k] + fresh * f->crossMagnitude[k];
    f->farPower[k] = keep * f->farPower[k] + fresh * f->farSquare[k];
    if (playback->speech && c > 0) --f->counters[k];
    // The ratio of the averages estimates the echo per unit of playback magnitude, and the factor
    // 3 deliberately overestimates it. Playback 2 and capture 1 on a first update give 3 * 2 / 4 =
    // 1.5. Without playback power the old value stays.
    if (f->farPower[k] > 0) f->transfer[k] = 3.0f * f->crossAverage[k] / f->farPower[k];
  }
  // Subtracts the expected echo from the capture magnitude and expresses the rest as a gain from 0
  // to 1. With transfer 1.5 and playback 2 the expected echo is 3: capture 4 gives 0.25, and
  // capture 1 would be negative and becomes 0. Inactive capture bins keep a gain of 1.
  for (uint32_t k = 0; k < K; ++k) {
    f->gain[k] = 1.0f;
    if (f->nearActive[k] && f->nearMagnitude[k] > 0)
      f->gain[k] = std::max((f->nearMagnitude[k] - f->transfer[k] * f->farMagnitude[k]) / f->nearMagnitude[k], 0.0f);
  }
  if (doubleTalk) {
    // farSquare serves as scratch space here, which is harmless because the update loop writes
    // each element before reading it. Without the copy, a bin would be smoothed with its already
    // smoothed neighbour.
    memcpy(f->farSquare, f->gain, K * sizeof(float));  // the unsmoothed values
    for (uint32_t k = 1; k + 1 < K; ++k) {
      float a = f->farSquare[k - 1], b = f->farSquare[k], c = f->farSquare[k + 1];
      // This is the median of the three values, which removes single-bin outliers: 0.9, 0.1 and
      // 0.8 give 0.8. The first and last bins have only one neighbour and stay as they are.
      f->gain[k] = std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
  }
  return true;
}

// Power accumulator.

JexAudioPowerAccumulator* JexAudioPowerAccumulatorConstruct(JexAudioPowerAccumulator* acc, uint32_t bands,
                                                            uint32_t bandLength, JexAllocator* allocator) {
  memset((void*)acc, 0, sizeof *acc);
  acc->bands = bands;
  acc->bandLength = bandLength;
  // Starting at bin 1 leaves the constant component out of the first band.
  acc->firstBin = 1;
  acc->allocator = allocator;
  acc->output = bands == 0 ? nullptr : (float*)JexAllocatorAllocateArray(allocator, bands, sizeof(float));
  if (acc->output == nullptr) {
    EDD_LOG(JEX_LOGLEVEL_ERROR, "problem with memory allocation.");
    return nullptr;
  }
  return acc;
}

void JexAudioPowerAccumulatorDestruct(JexAudioPowerAccumulator* acc) {
  if (acc->output != nullptr) JexAllocatorDeallocateArray(acc->allocator, acc->output, acc->bands, sizeof(float));
  acc->output = nullptr;
}

// The returned array belongs to the accumulator and is overwritten by the next call. The length
// check is done in 64 bits so that the product cannot wrap; 32 bands of 4 bins need 1 + 128 = 129
// values.
const float* JexAudioPowerAccumulatorCalculateBins(JexAudioPowerAccumulator* acc, const float* power,
                                                   uint32_t length) {
  if ((uint64_t)length < (uint64_t)acc->firstBin + (uint64_t)acc->bands * acc->bandLength) {
    EDD_LOG(JEX_LOGLEVEL_ERROR, "input power array not sufficiently long enough.");
    return nullptr;
  }
  for (uint32_t i = 0; i < acc->bands; ++i) {
    float s = 0;
    for (uint32_t j = 0; j < acc->bandLength; ++j) s += power[acc->firstBin + i * acc->bandLength + j];
    acc->output[i] = s;
  }
  return acc->output;
}

// Echo-delay detector.

namespace {

// Also used when construction fails halfway: null arrays are skipped, and a tracker counts as
// constructed when its values pointer is set. history and candidates must still hold the allocated
// sizes, so the object is wiped last.
void DetectorFree(JexAudioEchoDelayDetector* d) {
  JexAllocator* a = d->allocator;
  uint64_t H = d->history, C = d->candidates;
  if (d->capturePatterns) JexAllocatorDeallocateArray(a, d->capturePatterns, H, sizeof(uint32_t));
  if (d->captureValid) JexAllocatorDeallocate(a, d->captureValid, H);
  if (d->playbackPatterns) JexAllocatorDeallocateArray(a, d->playbackPatterns, H + C, sizeof(uint32_t));
  if (d->playbackValid) JexAllocatorDeallocate(a, d->playbackValid, H + C);
  if (d->scores) JexAllocatorDeallocateArray(a, d->scores, C * H, sizeof(float));
  if (d->sums) JexAllocatorDeallocateArray(a, d->sums, C, sizeof(float));
  if (d->averages) JexAllocatorDeallocateArray(a, d->averages, C, sizeof(float));
  if (d->captureCounts.values) JexAudioSlidingStatisticsDestruct(&d->captureCounts);
  if (d->playbackCounts.values) JexAudioSlidingStatisticsDestruct(&d->playbackCounts);
  if (d->playbackMeans.values) JexAudioSlidingStatisticsDestruct(&d->playbackMeans);
  memset((void*)d, 0, sizeof *d);
}

int Bits(uint32_t v) { return __builtin_popcount(v); }

}  // namespace

JexAudioEchoDelayDetector* JexAudioEchoDelayDetectorConstruct(JexAudioEchoDelayDetector* d, uint32_t history,
                                                              uint32_t candidates, uint32_t bands,
                                                              JexAllocator* allocator) {
  memset((void*)d, 0, sizeof *d);
  // A pattern holds one bit per band in a uint32_t, which limits the bands to 32.
  if (bands > 32) {
    EDD_LOG(JEX_LOGLEVEL_ERROR, "max num bins can be 32.");
    return nullptr;
  }
  if (history == 0 || candidates == 0 || bands == 0) return nullptr;
  d->allocator = allocator;
  d->history = history;
  d->candidates = candidates;
  d->bands = bands;
  uint64_t H = history, C = candidates;
  d->capturePatterns = (uint32_t*)JexAllocatorAllocateArray(allocator, H, sizeof(uint32_t));
  d->captureValid = (uint8_t*)JexAllocatorAllocate(allocator, H);
  // Playback keeps C more entries than capture, because it is looked up at delays of up to C - 1
  // inserts.
  d->playbackPatterns = (uint32_t*)JexAllocatorAllocateArray(allocator, H + C, sizeof(uint32_t));
  d->playbackValid = (uint8_t*)JexAllocatorAllocate(allocator, H + C);
  d->scores = (float*)JexAllocatorAllocateArray(allocator, C * H, sizeof(float));
  d->sums = (float*)JexAllocatorAllocateArray(allocator, C, sizeof(float));
  d->averages = (float*)JexAllocatorAllocateArray(allocator, C, sizeof(float));
  bool ok = d->capturePatterns && d->captureValid && d->playbackPatterns && d->playbackValid && d->scores &&
            d->sums && d->averages;
  ok = ok && JexAudioSlidingStatisticsConstruct(&d->captureCounts, H, allocator) != nullptr;
  ok = ok && JexAudioSlidingStatisticsConstruct(&d->playbackCounts, H + C, allocator) != nullptr;
  ok = ok && JexAudioSlidingStatisticsConstruct(&d->playbackMeans, 5, allocator) != nullptr;
  if (!ok) {
    EDD_LOG(JEX_LOGLEVEL_ERROR, "problems allocating memory.");
    EDD_LOG(JEX_LOGLEVEL_ERROR, "can't allocate memory for time delay detector.");
    DetectorFree(d);
    return nullptr;
  }
  if (!JexAudioEchoDelayDetectorReset(d)) EDD_LOG(JEX_LOGLEVEL_WARNING, "can't reset time delay detector.");
  return d;
}

void JexAudioEchoDelayDetectorDestruct(JexAudioEchoDelayDetector* d) { DetectorFree(d); }

bool JexAudioEchoDelayDetectorReset(JexAudioEchoDelayDetector* d) {
  uint64_t H = d->history, C = d->candidates;
  memset(d->capturePatterns, 0, H * sizeof(uint32_t));
  memset(d->captureValid, 0, H);
  // Empty capture patterns are all zeros and empty playback patterns all ones, so the two have no
  // agreeing bit. The cleared valid flags keep unfilled entries from scoring as well.
  for (uint64_t i = 0; i < H + C; ++i) d->playbackPatterns[i] = 0xFFFFFFFFu;
  memset(d->playbackValid, 0, H + C);
  memset(d->scores, 0, C * H * sizeof(float));
  memset(d->sums, 0, C * sizeof(float));
  memset(d->averages, 0, C * sizeof(float));
  JexAudioSlidingStatisticsReset(&d->captureCounts);
  JexAudioSlidingStatisticsReset(&d->playbackCounts);
  JexAudioSlidingStatisticsReset(&d->playbackMeans);
  d->position = 0;
  d->full = false;
  d->largestDrop = 0;
  d->largestMeanPlayback = 0;
  d->peak = 0;
  d->estimate = 0;
  d->estimateAverage = 0;
  d->startUp = true;
  return true;
}

// The delay counts inserts, not time; it is 0 after a reset.
uint64_t JexAudioEchoDelayDetectorGetDelay(const JexAudioEchoDelayDetector* d) { return d->estimate; }

// Call once per time step, with null for a side that has no data. The histories then still
// advance, which keeps capture and playback aligned, and the missing side is marked invalid.
bool JexAudioEchoDelayDetectorInsertBins(JexAudioEchoDelayDetector* d, const float* capture,
                                         const float* captureThreshold, const float* playback,
                                         const float* playbackThreshold, uint32_t bands) {
  if (bands != d->bands) {
    EDD_LOG(JEX_LOGLEVEL_WARNING, "wrong number of input bins.");
    return false;
  }
  uint64_t H = d->history, C = d->candidates;
  uint32_t cp = 0, pp = 0;
  bool cv = capture != nullptr && captureThreshold != nullptr;
  bool pv = playback != nullptr && playbackThreshold != nullptr;
  for (uint32_t i = 0; i < bands; ++i) {
    if (cv && capture[i] > 4 * captureThreshold[i]) cp |= 1u << i;
    if (pv && playback[i] > 4 * playbackThreshold[i]) pp |= 1u << i;
  }
  // Newest at the end of each history.
  memmove(d->capturePatterns, d->capturePatterns + 1, (H - 1) * sizeof(uint32_t));
  memmove(d->captureValid, d->captureValid + 1, H - 1);
  memmove(d->playbackPatterns, d->playbackPatterns + 1, (H + C - 1) * sizeof(uint32_t));
  memmove(d->playbackValid, d->playbackValid + 1, H + C - 1);
  d->capturePatterns[H - 1] = cp;
  d->captureValid[H - 1] = cv;
  d->playbackPatterns[H + C - 1] = pp;
  d->playbackValid[H + C - 1] = pv;
  JexAudioSlidingStatisticsAdd(&d->captureCounts, (float)Bits(cp), nullptr);
  JexAudioSlidingStatisticsAdd(&d->playbackCounts, (float)Bits(pp), nullptr);
  d->meanCapture = JexAudioSlidingStatisticsGetMean(&d->captureCounts);
  d->meanPlayback = JexAudioSlidingStatisticsGetMean(&d->playbackCounts);
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. The mask is needed
  // because inverting the patterns below also sets the bits above the last band.
  uint32_t mask = bands == 32 ? 0xFFFFFFFFu : (1u << bands) - 1;
  for (uint64_t i = 0; i < C; ++i) {
    // scores is a ring of H columns per candidate. Taking out the value from H inserts ago before
    // storing the new one keeps sums[i] a running total without adding up the whole row.
    float* slot = &d->scores[i * H + d->position];
    d->sums[i] -= *slot;
    float score = 0;
    // Candidate i compares the current capture with the playback of i inserts ago.
    uint64_t at = H + C - 1 - i;
    if (cv && d->playbackValid[at]) {
      uint32_t p = d->playbackPatterns[at];
      // Bands active on both sides count 16, bands quiet on both sides only 1, since shared
      // silence says little about the delay. With 4 bands, capture 0011 and playback 0110 share
      // one active and one quiet band, which gives 17.
      score = 16.0f * Bits(cp & p & mask) + 1.0f * Bits(~cp & ~p & mask);
    }
    *slot = score;
    d->sums[i] += score;
  }
  if (++d->position == H) {
    d->position = 0;
    d->full = true;
  }
  d->peak *= 0.999999f;
  if (d->meanPlayback > d->largestMeanPlayback) d->largestMeanPlayback = d->meanPlayback;
  float evicted = 0;
  bool forced = false;
  if (JexAudioSlidingStatisticsAdd(&d->playbackMeans, d->meanPlayback, &evicted)) {
    // Compares the value that left the window with the mean of those in it. A fall in playback
    // activity larger than any since the reset forces a fresh choice of the delay below.
    float drop = evicted - JexAudioSlidingStatisticsGetMean(&d->playbackMeans);
    if (drop > d->largestDrop) {
      d->largestDrop = drop;
      forced = true;
    }
  }
  // The slow decay keeps one busy stretch from blocking updates for good: a steady mean of 9.8
  // against a maximum of 10 passes the 0.99 test after about 200 inserts.
  d->largestMeanPlayback *= 0.99995f;
  if (d->full) d->startUp = false;
  for (uint64_t i = 0; i < C; ++i) {
    if (d->full)
      d->averages[i] = d->sums[i] / (float)H;
    else
      d->averages[i] = i < d->position ? d->sums[i] / (float)(d->position - i) : 0.0f;
  }
  // After start-up the estimate moves only while playback is about as active as its recent
  // maximum. A mean of zero never passes, so silence leaves the delay alone.
  if (!d->startUp && !(d->meanPlayback > 0.99f * d->largestMeanPlayback)) return true;
  uint64_t best = 0;
  for (uint64_t i = 1; i < C; ++i)
    if (d->averages[i] > d->averages[best]) best = i;
  float current = d->averages[d->estimate];
  // A jump to a distant candidate needs a lead of more than 20 percent, which stops the estimate
  // from flickering between similar scores: against a current average of 10, the best must exceed
  // 12.
  if (d->startUp || forced || d->averages[best] > 1.2f * current) {
    d->estimate = best;
    d->estimateAverage = d->averages[best];
    d->peak = d->averages[best];
    return true;
  }
  // Without a jump, the estimate may still drift by up to 3 inserts to any better neighbour. The
  // test on the lower bound avoids unsigned wrap-around; an estimate of 5 searches 2 to 8.
  uint64_t low = d->estimate >= 3 ? d->estimate - 3 : 0, high = std::min<uint64_t>(d->estimate + 3, C - 1);
  uint64_t local = d->estimate;
  for (uint64_t i = low; i <= high; ++i)
    if (d->averages[i] > d->averages[local]) local = i;
  if (d->averages[local] > current) {
    d->estimate = local;
    d->estimateAverage = d->averages[local];
    d->peak = d->averages[local];
  }
  return true;
}

#undef FDAF_LOG
#undef EDD_LOG
