#include "jex/audio/common/jexaudioaec.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "jex/audio/common/jexaudioaec_impl.h"
#include "jex/os/jexcpufeatures.h"

namespace {

#define AEC_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Aec, __VA_ARGS__)

const uint32_t kRingBlocks = 250;   // 1 s of far blocks
// The filters span twelve partitions of a block (48 ms), and three where
// that suffices: past 12 ms a room's echo is still strong, and a filter that
// stops there leaves it to the gate, which lets it through whole where it
// opens. The far history holds the delay estimator's range and the longest
// filter.
const uint32_t kPartitions = 3, kMaxPartitions = 12;
// Past the twelve, a tail of 36 partitions more (192 ms in all) below 1 kHz
// (the bins 125 Hz apart at both rates), where a ringing room's echo carries
// its energy longest. One tail serves both filters, moved by the first
// one's steps at 3 % of their size: a tail moving as the filters do fitted
// the near talker and the noise (his STOI in double talk fell 0.05-0.1 at
// 96 ms), one of its own in each filter drove the comfort noise 10 dB over
// the pauses at 2-4 kHz with music in a drifting room, and a tail over all
// bins cost 7.5 us every 10 ms where 1 kHz kept the talker as well. With it
// the near talker in a ringing room at 10 dB SNR kept 0.568 of STOI in
// double talk, 0.554 without.
const uint32_t kTailPartitions = 36, kTailBins = 9;
const float kTailStep = 0.03f;
const uint32_t kHistory = 130 + kMaxPartitions + kTailPartitions + 1;  // far history slots
// Every so many blocks of far voice the filter in use is looked at: it
// shrinks to three partitions once the nine past them have held less than
// 8 % of its energy four looks in a row, and grows back to twelve once its
// third has held more than 10 % two looks in a row. A direct path leaves 3-5
// % past its own partitions (what its delay between two blocks spreads
// there), a room 20 % and more.
const uint32_t kLengthCheckBlocks = 25, kGrowLooks = 2, kShrinkLooks = 4;
const float kGrowShare = 0.1f, kShrinkShare = 0.08f;
// Up to three iterations a block: a fourth fitted the near talker's speech
// in double talk as much as the echo (the near talker lost 0.02-0.07 of
// STOI to it), and cost two transforms of each filter.
const uint32_t kIterations = 3;
const uint32_t kStartBlocks = 5;
const uint32_t kSkewLength = 2500;
const uint32_t kBands = 48;
const uint32_t kMaxBins = 129;
const int32_t kFarQuietBlocks = 200;  // 800 ms: a ringing room's echo has died away by 60 dB
// The residual echo estimate: the room's decay per block (60 dB in 0.8 s),
// the quarter seconds whose least ratio it takes and their length in
// blocks, the ratio before any far talk, and the bias of a least ratio.
const float kRoomDecay = 0.933f;
// The comfort noise stream's filters (NoiseSamples), and the blocks of it
// that tell its mean power per bin when the canceller is made.
const uint32_t kNoisePoles = 3;
const float kNoisePole[kNoisePoles] = {0.99765f, 0.963f, 0.57f};
const float kNoisePoleGain[kNoisePoles] = {0.099046f, 0.2965164f, 1.0526913f};
const float kNoiseDirect = 0.1848f;
const uint32_t kNoiseMeasureBlocks = 2000;
// The least over two seconds: a near talker's sentence lasts longer than
// the second and a half it was taken over, whose every quarter then summed
// his speech into the error (in a ringing room the estimate stood 5.6 dB
// over the far talk alone's through his first sentence, 4.7 now).
const uint32_t kLeakQuarters = 8, kLeakQuarterBlocks = 62;
// A least ratio's bias trades the echo left against the near talker kept:
// at 2 the talker in double talk kept 0.001-0.009 less of his STOI in every
// scene measured (offices and ringing rooms), for 0.1-1 dB less echo after
// a change of room.
const float kLeakUnknown = 1e6f, kLeakBias = 1.8f;
// The last quarter of far talk, kept through a longer far silence, counts
// four times over (6 dB) once the far end is back: meanwhile the clocks'
// drift has moved the echo from the filters (taken as it was, the echo of
// music in a ringing room at 100 ppm passed 6-9 dB louder at 2 and 4 kHz after
// the returns).
const float kKeptLeak = 4.0f;
// While a near talker is told, the gains of the block take the residual
// echo from the quarters' error less half the room's noise: the error of
// far talk alone holds the noise beside the echo the filters left, and at
// 10 dB SNR in a ringing room the estimate made of it stood on the noise,
// so that the talker's weaker bins in double talk went under the limit and
// the gate (his STOI 0.535, 0.546 with half the noise off; 0.572 with music
// in the room, 0.593). Taken whole the noise off, the echo passed after the
// talker's words (in the office the worst second after the change 13 dB
// worse); taken off also while no talker is told, it passed in far talk
// alone (that second 34 dB worse).
const float kTalkerNoiseShare = 0.5f;

// A bin a near talker dominates: its error 12 dB over the residual echo
// estimate; the least coherence's gain it keeps there (before the
// overdrive). A floor of 0.7 let the echo of a ringing room through after
// the talker's words (over all far talk 8-15 dB over the pauses in half the
// rooms measured); at 6 or 9 dB the talker kept about what he keeps at 12.
const float kNearDominance = 16.0f, kNearGainFloor = 0.5f;

// A candidate takes over from the estimate when it is better in one of the
// last four periods by as many bins as any candidate has been (ten at
// most), and in every one of them by as many as any has been in all four,
// two at most. A room that rings counts ten to twenty coherent bins, its
// reflections now and then more than its direct sound: at seven the estimate
// that a path change took 20 ms late, past the direct sound where the
// filters could not reach it, stayed there for twelve seconds while the
// direct sound's candidate was the better one in every period by two to
// six bins, and the echo passed.
const int32_t kMostFloor1 = 10, kMostFloor2 = 2;

// Delay estimator sizes.
const int32_t kCandidates = JEX_AUDIO_AEC_CANDIDATES;
const uint32_t kFirstBin = 2, kLastBin = 46;
const uint32_t kEstimatorUsed = kLastBin - kFirstBin + 1;
const uint32_t kEstimatorLanes = JEX_AUDIO_AEC_LANES;  // kEstimatorUsed rounded up to whole vectors
static_assert(kEstimatorUsed <= kEstimatorLanes && kEstimatorLanes % 8 == 0, "whole vectors");

// The estimator's kernels: fastest variant first.
const JexCpuVariant<JexAudioAecEstimatorRoutine> kEstimatorVariants[] = {
    {&g_jexAudioAecEstimatorAvx2, JEX_CPU_AVX2 | JEX_CPU_AVX},
    {&g_jexAudioAecEstimatorPortable, 0},
};

JexCpuDispatch g_estimator(kEstimatorVariants);

const JexAudioAecEstimatorRoutine* EstimatorRoutine_() { return g_estimator.Get(); }

// The filters' kernels: fastest variant first.
const JexCpuVariant<JexAudioAecFilterRoutine> kFilterVariants[] = {
    {&g_jexAudioAecFilterAvx2, JEX_CPU_AVX2 | JEX_CPU_AVX},
    {&g_jexAudioAecFilterPortable, 0},
};

JexCpuDispatch g_filter(kFilterVariants);

const JexAudioAecFilterRoutine* FilterRoutine_() { return g_filter.Get(); }

// The residual echo suppression's kernels: fastest variant first.
const JexCpuVariant<JexAudioAecSuppressionRoutine> kSuppressionVariants[] = {
    {&g_jexAudioAecSuppressionAvx2, JEX_CPU_AVX2 | JEX_CPU_AVX},
    {&g_jexAudioAecSuppressionPortable, 0},
};

JexCpuDispatch g_suppression(kSuppressionVariants);

const JexAudioAecSuppressionRoutine* SuppressionRoutine_() { return g_suppression.Get(); }

}  // namespace

JEX_AUDIO_AEC_ESTIMATOR_ROUTINES(g_jexAudioAecEstimatorPortable, "portable")
JEX_AUDIO_AEC_FILTER_ROUTINES(g_jexAudioAecFilterPortable, "portable")
JEX_AUDIO_AEC_SUPPRESSION_ROUTINES(g_jexAudioAecSuppressionPortable, "portable")

bool JexAudioAecEstimatorForceVariant_(const char* name) { return g_estimator.Force(name); }

const char* JexAudioAecEstimatorGetVariant_(void) { return EstimatorRoutine_()->name; }

bool JexAudioAecFilterForceVariant_(const char* name) { return g_filter.Force(name); }

const char* JexAudioAecFilterGetVariant_(void) { return FilterRoutine_()->name; }

bool JexAudioAecSuppressionForceVariant_(const char* name) { return g_suppression.Force(name); }

const char* JexAudioAecSuppressionGetVariant_(void) { return SuppressionRoutine_()->name; }

// Ring buffer.

AecRingBuffer* AecRingBufferCreate(AecRingBuffer* r, uint32_t capacity, uint32_t elementSize,
                                   JexAllocator* allocator) {
  if (capacity == 0 || elementSize == 0) return nullptr;
  r->allocator = allocator;
  r->capacity = capacity;
  r->elementSize = elementSize;
  r->storage = (uint8_t*)JexAllocatorAllocateArray(allocator, capacity, elementSize);
  if (r->storage == nullptr) return nullptr;
  AecRingBufferClear(r);
  return r;
}

void AecRingBufferDestroy(AecRingBuffer* r) {
  if (r->storage != nullptr)
    JexAllocatorDeallocateArray(r->allocator, r->storage, r->capacity, r->elementSize);
  r->storage = nullptr;
}

void AecRingBufferClear(AecRingBuffer* r) {
  r->readIndex = r->writeIndex = r->count = 0;
  memset(r->storage, 0, (JexSizeT)r->capacity * r->elementSize);
}

uint32_t AecRingBufferCount(const AecRingBuffer* r) { return r->count; }
uint32_t AecRingBufferFree(const AecRingBuffer* r) { return r->capacity - r->count; }

uint32_t AecRingBufferWrite(AecRingBuffer* r, const void* data, uint32_t n) {
  n = std::min(n, AecRingBufferFree(r));
  for (uint32_t i = 0; i < n; ++i) {
    memcpy(r->storage + (JexSizeT)r->writeIndex * r->elementSize,
           (const uint8_t*)data + (JexSizeT)i * r->elementSize, r->elementSize);
    r->writeIndex = (r->writeIndex + 1) % r->capacity;
  }
  r->count += n;
  return n;
}

const void* AecRingBufferRead(AecRingBuffer* r, void* scratch, uint32_t n) {
  if (n == 0 || n > r->count) return nullptr;
  const void* result;
  if (r->readIndex + n <= r->capacity) {
    result = r->storage + (JexSizeT)r->readIndex * r->elementSize;
  } else {
    uint32_t first = r->capacity - r->readIndex;
    memcpy(scratch, r->storage + (JexSizeT)r->readIndex * r->elementSize,
           (JexSizeT)first * r->elementSize);
    memcpy((uint8_t*)scratch + (JexSizeT)first * r->elementSize, r->storage,
           (JexSizeT)(n - first) * r->elementSize);
    result = scratch;
  }
  r->readIndex = (r->readIndex + n) % r->capacity;
  r->count -= n;
  return result;
}

int32_t AecRingBufferMoveReadIndex(AecRingBuffer* r, int32_t count) {
  if (count > 0) {
    count = std::min(count, (int32_t)r->count);
    r->readIndex = (r->readIndex + (uint32_t)count) % r->capacity;
    r->count -= (uint32_t)count;
  } else if (count < 0) {
    count = -std::min(-count, (int32_t)AecRingBufferFree(r));
    r->readIndex = (r->readIndex + r->capacity - (uint32_t)(-count)) % r->capacity;
    r->count += (uint32_t)(-count);
  }
  return count;
}

// Delay estimator.

// The bins kFirstBin..kLastBin sit at lanes 0..kEstimatorUsed-1 of rows of
// kEstimatorLanes floats, real and imaginary parts in rows of their own, so
// that the per-candidate loops run over whole vectors; the padding lanes stay
// zero and never count.
struct AecDelayEstimator {
  JexAllocator* allocator;
  int32_t first, end;
  float farReal[kCandidates][kEstimatorLanes];
  float farImaginary[kCandidates][kEstimatorLanes];
  float farPower[kCandidates][kEstimatorLanes];
  float nearPower[kEstimatorLanes];
  float crossReal[kCandidates][kEstimatorLanes];
  float crossImaginary[kCandidates][kEstimatorLanes];
  int32_t w;
  int32_t counts[kCandidates][4];
  int32_t slot, blockCounter;
  int32_t estimate;
  int32_t confidence;
  int32_t trend, steps;
  int32_t minimumCount;
  int32_t floor1, floor2;
  bool skip;  // this block's search waits for the next one
};

JexSizeT AecDelayEstimatorSize(void) { return sizeof(AecDelayEstimator); }

AecDelayEstimator* AecDelayEstimatorConstruct(AecDelayEstimator* e, JexAllocator* allocator) {
  if (e == nullptr) return nullptr;
  e->allocator = allocator;
  AecDelayEstimatorReset(e);
  return e;
}

void AecDelayEstimatorReset(AecDelayEstimator* e) {
  JexAllocator* allocator = e->allocator;
  memset(e, 0, sizeof *e);
  e->allocator = allocator;
  e->first = 0;
  e->end = kCandidates;
  e->estimate = 13;
  e->minimumCount = 2;
  e->floor1 = 1;
  e->floor2 = 0;
}

int32_t AecDelayEstimatorGetEstimate(const AecDelayEstimator* e) { return e->estimate; }
int32_t AecDelayEstimatorGetTrend(const AecDelayEstimator* e) { return e->trend; }

int32_t AecDelayEstimatorProcess(AecDelayEstimator* e, const float* Y, const float* X,
                                 uint32_t K, bool farVoice) {
  int32_t w = e->w;
  int32_t previous = (w + 1) % kCandidates;
  // This block's bins, conj(Y) for the cross spectra, zero in the padding.
  float yr[kEstimatorLanes] = {}, yi[kEstimatorLanes] = {}, xr[kEstimatorLanes] = {},
        xi[kEstimatorLanes] = {};
  for (uint32_t j = 0; j < kEstimatorUsed; ++j) {
    yr[j] = Y[kFirstBin + j];
    yi[j] = -Y[K + kFirstBin + j];
    xr[j] = X[kFirstBin + j];
    xi[j] = X[K + kFirstBin + j];
  }
  for (uint32_t j = 0; j < kEstimatorLanes; ++j) {
    e->farPower[w][j] = 0.1f * (xr[j] * xr[j] + xi[j] * xi[j]) + 0.9f * e->farPower[previous][j];
    e->nearPower[j] = 0.1f * (yr[j] * yr[j] + yi[j] * yi[j]) + 0.9f * e->nearPower[j];
    e->farReal[w][j] = xr[j];
    e->farImaginary[w][j] = xi[j];
  }
  // The search takes every other block, which halves the cost of the
  // coherences: the estimate needs the support of four twelve-block periods
  // before it moves, and a block between two others adds little that their
  // overlapping frames do not hold. The cross spectra take every block.
  e->skip = !e->skip;
  int32_t hint = 0;
  const JexAudioAecEstimatorRoutine* kernels = EstimatorRoutine_();
  if (!e->skip)
    for (int32_t i = e->first; i < e->end; ++i) e->counts[i][e->slot] = 0;
  kernels->crossSpectra(yr, yi, &e->farReal[0][0], &e->farImaginary[0][0], &e->crossReal[0][0],
                        &e->crossImaginary[0][0], e->first, e->end, w);
  if (farVoice && !e->skip) {
    kernels->coherenceCounts(&e->crossReal[0][0], &e->crossImaginary[0][0], &e->farPower[0][0],
                             e->nearPower, e->first, e->end, w, &e->counts[0][0], e->slot);
    int32_t best = -1, bestCount = 0;
    for (int32_t n = 0; n < kCandidates; ++n) {
      int32_t i = (e->estimate + n) % kCandidates;
      if (i < e->first || i >= e->end) continue;
      if (e->counts[i][e->slot] > bestCount) {
        best = i;
        bestCount = e->counts[i][e->slot];
      }
    }
    if (best >= 0 && bestCount >= e->minimumCount) {
      e->minimumCount = std::max(e->minimumCount, std::min(bestCount, 8));
      if (best != e->estimate) {
        if (e->estimate < e->first || e->estimate >= e->end) {
          e->estimate = best;
        } else {
          int32_t d[4];
          for (int s = 0; s < 4; ++s) d[s] = e->counts[best][s] - e->counts[e->estimate][s];
          int32_t m = std::max({std::max(d[0], 0), d[1], d[2], d[3]});
          int32_t u = std::min({std::min(d[0], 36), d[1], d[2], d[3]});
          e->floor1 = std::min(std::max(e->floor1, m), kMostFloor1);
          e->floor2 = std::min(std::max(e->floor2, u), kMostFloor2);
          if (m >= e->floor1 && u >= e->floor2) {
            int32_t old = e->estimate;
            e->estimate = best;
            if (old == best + 1)
              e->steps = std::max(e->steps - 1, -3);
            else if (best == old + 1)
              e->steps = std::min(e->steps + 1, 3);
            else
              e->steps = 0;
            if (e->steps == -3) {
              e->steps = 0;
              e->trend = std::max(e->trend - 1, -4);
            } else if (e->steps == 3) {
              e->steps = 0;
              e->trend = std::min(e->trend + 1, 4);
            }
            if (e->trend <= -2 && e->estimate < kCandidates / 3) {
              e->trend = -1;
              hint = kCandidates / 2;
            } else if (e->trend >= 2 && e->estimate > 2 * kCandidates / 3) {
              e->trend = 1;
              hint = -kCandidates / 2;
            } else if (e->estimate <= 4) {
              hint = kCandidates / 2;
            } else if (e->estimate > 125) {
              hint = -kCandidates / 2;
            }
          }
        }
      }
    }
    if (e->estimate >= e->first && e->estimate < e->end)
      e->confidence = e->counts[e->estimate][e->slot];
  }
  if (++e->blockCounter == 12) {
    e->blockCounter = 0;
    e->slot = (e->slot + 1) % 4;
  }
  e->w = w == 0 ? kCandidates - 1 : w - 1;
  return hint;
}

// Engine.

struct AecCore {
  JexCriticalSection lock;  // the three far rings and the buffered count
  JexAllocator* allocator;
  uint32_t sampleRate, N, L, K;
  float level, nsLevel;
  bool nsEnabled;
  bool started;
  int32_t buffered;
  int32_t delay, loggedDelay;
  int32_t h;
  AecRingBuffer farInput, farWindowed, farVoice;
  float* historyInput;     // kHistory x 2K
  float* historyWindowed;  // kHistory x 2K
  int32_t currentFarVoice;
  int32_t nearVoice[10];   // newest first
  float* d;                // 2N
  float* w1;               // P x 2K
  float* w2;
  float* e1;  // 2N
  float* e2;
  float* y1;  // L echo estimates
  float* y2;
  float* S;   // K
  float* coherenceRoot;  // K: sqrt(cohXd), the step's weight while this block adapts
  float* inverseS;       // K: 1 / S, while this block adapts
  float* step;           // 2K: one adaptation's step
  float* partitionPower;  // K: the far power summed over the filter's partitions
  float* spectrum1;       // 2K: each filter's echo estimate, as its steps move it
  float* spectrum2;
  float* total1;  // 2K: each filter's steps in this block, summed
  float* total2;
  uint32_t partitions;    // the filters' length in blocks
  const float* partitionFar[kMaxPartitions];  // the far spectra of this block's partitions
  // The filters' tail past their twelve partitions, while they have twelve:
  // kTailPartitions x 2 kTailBins (real parts, then imaginary ones).
  float* tail;
  const float* tailFar[kTailPartitions];  // the far spectra of this block's tail partitions
  uint32_t lengthBlocks;  // blocks of far voice since the length was looked at
  uint32_t growLooks;     // looks in a row that found the echo going on past the filter
  uint32_t shrinkLooks;   // looks in a row that found its last partitions empty
  int32_t c1, c2;
  // Residual echo suppression.
  float *Sd, *Se, *Sx;       // K
  float *Sde, *Sdx, *Sxe;    // 2K each
  float *cohDe, *cohXd, *cohXe;
  float Ixd, Ixe;
  float minIncoherence;
  int32_t incoherenceCounter;
  float overdriveTarget, overdrive;
  float* gain;  // K
  float weight[kMaxBins];
  // The echo the filters leave (their misadjustment and the reverberation
  // past their length), per bin: the echo estimate's smoothed power
  // reverberated with the room's decay, times the least ratio of the error's
  // smoothed power to it over the last quarter seconds of far talk (near
  // speech and noise only add to the error, and a talker pauses now and
  // then).
  float* echoSmoothed;          // K: the chosen filter's echo estimate's smoothed power
  float* farEnvelope;           // K: that, reverberated with the room's decay
  float* leak;                  // K: the least ratio
  float* leakSums;              // 3K: this quarter's sums of the error's and the envelope's
                                // power, and of the error's less kTalkerNoiseShare of the noise
  float* leakStore;             // kLeakQuarters x K: the last quarters' ratios
  float* residual;              // K: this block's residual echo estimate
  // The same over the last quarters in which the owner heard no near talker
  // (kLeakUnknown for a quarter that held one), for the blocks where the far
  // end talks alone: through and right after double talk the filters'
  // estimate stands over the echo, and the quarter's low ratio, the least of
  // all, left the residual estimate under the echo for two seconds after.
  float* leakAloneStore;        // kLeakQuarters x K
  float* leakAlone;             // K: the least of them, no less than leak
  float* residualAlone;         // K
  // The same of the error less a share of the room's noise, over all the
  // quarters, for the block's own gains while a near talker is told.
  float* leakTalkerStore;       // kLeakQuarters x K
  float* leakTalker;            // K
  float* residualTalker;        // K
  bool nearTalker, quarterHeardTalker;
  const float* chosenSpectrum;  // the echo estimate of the filter whose error is the output
  uint32_t leakBlocks, leakSlot;
  bool leakKnown[kLeakQuarters];  // each quarter of the store: it holds a ratio
  bool leakKept[kLeakQuarters];      // each quarter: kept through a far silence
  float* window;  // N + 1
  // Band noise suppression.
  float* nearPowerRing;  // 5 x K
  float* nearAverage;    // K
  float* previousNearPower;  // K
  uint32_t blockCounter;
  uint32_t processed;    // capped at 50
  float bandPower[kBands], bandFloor[kBands], bandGain[kBands];
  uint32_t bandStart[kBands], bandEnd[kBands];
  int32_t bandCentre[kBands];
  float bandWidth[kBands], bandInverseWidth[kBands], bandInverseSpacing[kBands];
  uint32_t bandCount;
  bool firstNsBlock;
  float* binGain;  // K
  float attenuation, minGain, gainScale, exponent;
  // Comfort noise: the stream's last two blocks, its generator's and its
  // filters' state (the same sequence after every reset); the power per bin
  // (the segment's scale) that the block's noise stands for.
  float* noiseTime;      // 2N
  float* comfortPower;   // K
  float* keptPower;      // K: the part of that background the block's gains kept
  float* noiseBinPower;  // K: a windowed frame of the stream's mean power per bin
  uint32_t noiseState;
  float noisePoles[kNoisePoles];
  // The near background as the capture side's estimate had it when the far
  // end had been quiet for longer than an echo lasts (echo raises the
  // estimate while the far end talks); unset until then.
  float* background;  // K
  bool backgroundSet;
  // Kept apart from the block's output when the owner adds it after its own
  // gains (split form, the block's scale); comfortSet when the block has any.
  bool comfortApart, comfortSet;
  float* comfort;  // 2K
  int32_t farQuietBlocks;
  // Work.
  JexAudioRFFT fft;
  float* time;      // L
  float* spectrum;  // 2K
  float* Y;         // 2K
  float* E;         // 2K
  float* ring;      // 2K scratch for a wrapped ring read
  AecDelayEstimator* estimator;
};

namespace {

struct Guard {
  explicit Guard(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~Guard() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

void PackedToSplit(const float* p, float* s, uint32_t N, float scale) {
  uint32_t K = N + 1;
  s[0] = p[0] * scale;
  s[K] = 0;
  for (uint32_t k = 1; k < N; ++k) {
    s[k] = p[2 * k - 1] * scale;
    s[K + k] = p[2 * k] * scale;
  }
  s[N] = p[2 * N - 1] * scale;
  s[K + N] = 0;
}

void SplitToPacked(const float* s, float* p, uint32_t N, float scale) {
  uint32_t K = N + 1;
  p[0] = s[0] * scale;
  for (uint32_t k = 1; k < N; ++k) {
    p[2 * k - 1] = s[k] * scale;
    p[2 * k] = s[K + k] * scale;
  }
  p[2 * N - 1] = s[N] * scale;
}

void Forward(AecCore* c, const float* time, float* split) {
  JexAudioRFFTForwardTransformSplit(&c->fft, time, c->L, split, split + c->K);
}

void Inverse(AecCore* c, const float* split, float* time) {
  JexAudioRFFTInverseTransformSplit(&c->fft, split, split + c->K, c->L, time);
}

float* Slot(float* history, int32_t index, uint32_t K) {
  int32_t i = ((index % (int32_t)kHistory) + (int32_t)kHistory) % (int32_t)kHistory;
  return history + (JexSizeT)i * 2 * K;
}

struct CoreArray {
  float** pointer;
  JexSizeT count;
};

// Room for CoreArrays' list.
const int kCoreArrays = 64;

int CoreArrays(AecCore* c, CoreArray* out) {
  uint32_t N = c->N, K = c->K, L = c->L;
  int n = 0;
  out[n++] = {&c->historyInput, (JexSizeT)kHistory * 2 * K};
  out[n++] = {&c->historyWindowed, (JexSizeT)kHistory * 2 * K};
  out[n++] = {&c->d, 2 * N};
  out[n++] = {&c->w1, (JexSizeT)kMaxPartitions * 2 * K};
  out[n++] = {&c->w2, (JexSizeT)kMaxPartitions * 2 * K};
  out[n++] = {&c->tail, (JexSizeT)kTailPartitions * 2 * kTailBins};
  out[n++] = {&c->e1, 2 * N};
  out[n++] = {&c->e2, 2 * N};
  out[n++] = {&c->y1, L};
  out[n++] = {&c->y2, L};
  out[n++] = {&c->S, K};
  out[n++] = {&c->coherenceRoot, K};
  out[n++] = {&c->inverseS, K};
  out[n++] = {&c->step, 2 * K};
  out[n++] = {&c->partitionPower, K};
  out[n++] = {&c->spectrum1, 2 * K};
  out[n++] = {&c->spectrum2, 2 * K};
  out[n++] = {&c->total1, 2 * K};
  out[n++] = {&c->total2, 2 * K};
  out[n++] = {&c->Sd, K};
  out[n++] = {&c->Se, K};
  out[n++] = {&c->Sx, K};
  out[n++] = {&c->Sde, 2 * K};
  out[n++] = {&c->Sdx, 2 * K};
  out[n++] = {&c->Sxe, 2 * K};
  out[n++] = {&c->cohDe, K};
  out[n++] = {&c->cohXd, K};
  out[n++] = {&c->cohXe, K};
  out[n++] = {&c->gain, K};
  out[n++] = {&c->farEnvelope, K};
  out[n++] = {&c->leak, K};
  out[n++] = {&c->leakStore, (JexSizeT)kLeakQuarters * K};
  out[n++] = {&c->residual, K};
  out[n++] = {&c->leakAloneStore, (JexSizeT)kLeakQuarters * K};
  out[n++] = {&c->residualAlone, K};
  out[n++] = {&c->leakAlone, K};
  out[n++] = {&c->echoSmoothed, K};
  out[n++] = {&c->leakSums, 3 * K};
  out[n++] = {&c->leakTalkerStore, (JexSizeT)kLeakQuarters * K};
  out[n++] = {&c->leakTalker, K};
  out[n++] = {&c->residualTalker, K};
  out[n++] = {&c->window, N + 1};
  out[n++] = {&c->nearPowerRing, 5 * K};
  out[n++] = {&c->nearAverage, K};
  out[n++] = {&c->previousNearPower, K};
  out[n++] = {&c->binGain, K};
  out[n++] = {&c->background, K};
  out[n++] = {&c->comfort, 2 * K};
  out[n++] = {&c->noiseTime, 2 * N};
  out[n++] = {&c->comfortPower, K};
  out[n++] = {&c->keptPower, K};
  out[n++] = {&c->noiseBinPower, K};
  out[n++] = {&c->time, L};
  out[n++] = {&c->spectrum, 2 * K};
  out[n++] = {&c->Y, 2 * K};
  out[n++] = {&c->E, 2 * K};
  out[n++] = {&c->ring, 2 * K};
  return n;
}

void CoreFree(AecCore* c) {
  CoreArray arrays[kCoreArrays];
  int n = CoreArrays(c, arrays);
  for (int i = 0; i < n; ++i) {
    if (*arrays[i].pointer != nullptr)
      JexAllocatorDeallocateArray(c->allocator, *arrays[i].pointer, arrays[i].count, sizeof(float));
    *arrays[i].pointer = nullptr;
  }
  if (c->estimator != nullptr) JexAllocatorDeallocate(c->allocator, c->estimator, sizeof(AecDelayEstimator));
  c->estimator = nullptr;
  if (c->farInput.storage != nullptr) AecRingBufferDestroy(&c->farInput);
  if (c->farWindowed.storage != nullptr) AecRingBufferDestroy(&c->farWindowed);
  if (c->farVoice.storage != nullptr) AecRingBufferDestroy(&c->farVoice);
  if (c->fft.work != nullptr) JexAudioRFFTDestruct(&c->fft);
  c->fft.work = nullptr;
}

void SetBandTables(AecCore* c) {
  // [1,2), then [2,4), [4,6) ... [62,64) in steps of 2, then [64,68) ...
  // [124,128) in steps of 4.
  c->bandStart[0] = 1;
  c->bandEnd[0] = 2;
  uint32_t b = 1;
  for (uint32_t start = 2; start < 64; start += 2, ++b) {
    c->bandStart[b] = start;
    c->bandEnd[b] = start + 2;
  }
  for (uint32_t start = 64; start < 128; start += 4, ++b) {
    c->bandStart[b] = start;
    c->bandEnd[b] = start + 4;
  }
  c->bandCount = c->sampleRate == 16000 ? 32 : 48;
  for (uint32_t j = 0; j < kBands; ++j) {
    if (j < c->bandCount) {
      c->bandCentre[j] = (int32_t)((c->bandStart[j] + c->bandEnd[j]) * 0.5f);
      c->bandWidth[j] = (float)(c->bandEnd[j] - c->bandStart[j]);
      c->bandInverseWidth[j] = 1.0f / c->bandWidth[j];
    } else {
      c->bandCentre[j] = 0;
      c->bandWidth[j] = 1;
      c->bandInverseWidth[j] = 1;
    }
  }
  for (uint32_t j = 0; j < kBands; ++j) {
    int32_t spacing = j + 1 < c->bandCount ? c->bandCentre[j + 1] - c->bandCentre[j] : 1;
    c->bandInverseSpacing[j] = spacing > 0 ? 1.0f / (float)spacing : 1.0f;
  }
}

void CoreReset(AecCore* c) {
  c->level = 1.0f / 3.0f;
  c->nsLevel = 0.5f;
  c->loggedDelay = 3;
  c->delay = 3;
  c->started = false;
  c->buffered = 0;
  c->h = 0;
  c->currentFarVoice = 0;
  memset(c->nearVoice, 0, sizeof c->nearVoice);
  AecRingBufferClear(&c->farInput);
  AecRingBufferClear(&c->farWindowed);
  AecRingBufferClear(&c->farVoice);
  CoreArray arrays[kCoreArrays];
  int n = CoreArrays(c, arrays);
  for (int i = 0; i < n; ++i)
    if (*arrays[i].pointer != c->window && *arrays[i].pointer != c->noiseBinPower)
      memset(*arrays[i].pointer, 0, arrays[i].count * sizeof(float));
  for (uint32_t k = 0; k < c->K; ++k) c->S[k] = c->Sd[k] = c->Se[k] = c->Sx[k] = 1.0f;
  c->c1 = c->c2 = 0;
  c->partitions = kMaxPartitions;
  c->lengthBlocks = c->growLooks = c->shrinkLooks = 0;
  c->chosenSpectrum = c->spectrum1;
  for (uint32_t k = 0; k < c->K; ++k)
    c->leak[k] = c->leakAlone[k] = c->leakTalker[k] = kLeakUnknown;
  for (uint32_t i = 0; i < kLeakQuarters * c->K; ++i)
    c->leakStore[i] = c->leakAloneStore[i] = c->leakTalkerStore[i] = kLeakUnknown;
  c->nearTalker = c->quarterHeardTalker = false;
  c->leakBlocks = c->leakSlot = 0;
  for (bool& heard : c->leakKnown) heard = false;
  for (bool& kept : c->leakKept) kept = false;
  c->Ixd = 1.0f;
  c->Ixe = 1.0f;
  c->minIncoherence = 1.0f;
  c->incoherenceCounter = 0;
  c->overdriveTarget = c->overdrive = 2.0f;
  c->blockCounter = 0;
  c->processed = 0;
  for (uint32_t j = 0; j < kBands; ++j) {
    c->bandPower[j] = 0.1f;
    c->bandFloor[j] = 0.1f;
    c->bandGain[j] = 1.0f;
  }
  c->firstNsBlock = true;
  c->noiseState = 0x9e3779b9u;
  for (float& v : c->noisePoles) v = 0.0f;
  c->backgroundSet = false;
  c->farQuietBlocks = 0;
  c->comfortSet = false;
  c->attenuation = -12.0f;
  c->minGain = powf(10.0f, -0.6f);
  c->gainScale = powf(10.0f, 6.0f * c->attenuation / ((39.3333f - 6.0f) * 20.0f));
  c->exponent = -0.04f * c->attenuation;
  SetBandTables(c);
  AecDelayEstimatorReset(c->estimator);
}

void MeasureNoiseBins(AecCore* c);

AecCore* CoreCreate(uint32_t sampleRate, JexAllocator* allocator) {
  auto* c = (AecCore*)JexAllocatorAllocate(allocator, sizeof(AecCore));
  if (c == nullptr) return nullptr;
  memset(c, 0, sizeof *c);
  c->allocator = allocator;
  c->sampleRate = sampleRate;
  c->N = sampleRate / 250;
  c->L = 2 * c->N;
  c->K = c->N + 1;
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) {
    JexAllocatorDeallocate(allocator, c, sizeof *c);
    return nullptr;
  }
  bool ok = JexAudioRFFTConstruct(&c->fft, c->L, allocator) != nullptr;
  if (!ok) c->fft.work = nullptr;
  CoreArray arrays[kCoreArrays];
  int n = CoreArrays(c, arrays);
  for (int i = 0; i < n && ok; ++i) {
    *arrays[i].pointer = (float*)JexAllocatorAllocateArray(allocator, arrays[i].count, sizeof(float));
    ok = *arrays[i].pointer != nullptr;
  }
  if (ok) {
    c->estimator = (AecDelayEstimator*)JexAllocatorAllocate(allocator, sizeof(AecDelayEstimator));
    ok = AecDelayEstimatorConstruct(c->estimator, allocator) != nullptr;
  }
  ok = ok && AecRingBufferCreate(&c->farInput, kRingBlocks, 2 * c->K * sizeof(float), allocator) != nullptr;
  ok = ok && AecRingBufferCreate(&c->farWindowed, kRingBlocks, 2 * c->K * sizeof(float), allocator) != nullptr;
  ok = ok && AecRingBufferCreate(&c->farVoice, kRingBlocks, sizeof(int32_t), allocator) != nullptr;
  if (!ok) {
    CoreFree(c);
    JexCriticalSectionDestruct(&c->lock);
    JexAllocatorDeallocate(allocator, c, sizeof *c);
    return nullptr;
  }
  for (uint32_t i = 0; i <= c->N; ++i) c->window[i] = sinf((float)M_PI * (float)i / (2.0f * c->N));
  for (uint32_t k = 0; k < kMaxBins; ++k) c->weight[k] = 1.0f + (float)k / 64.0f;
  MeasureNoiseBins(c);
  CoreReset(c);
  return c;
}

void CoreDestroy(AecCore* c) {
  CoreFree(c);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// Moves all three far rings' read index together.
int32_t MoveFar(AecCore* c, int32_t count) {
  int32_t moved = AecRingBufferMoveReadIndex(&c->farInput, count);
  AecRingBufferMoveReadIndex(&c->farWindowed, moved);
  AecRingBufferMoveReadIndex(&c->farVoice, moved);
  return moved;
}

void WriteFar(AecCore* c, const float* input, const float* windowed, int32_t voice) {
  if (AecRingBufferFree(&c->farInput) == 0) {
    int32_t moved = MoveFar(c, 1);
    c->buffered -= moved;
    if (moved != 1) AEC_LOG(JEX_LOGLEVEL_WARNING, "plan to move 1 block, actually move %d block", moved);
  }
  AecRingBufferWrite(&c->farInput, input, 1);
  AecRingBufferWrite(&c->farWindowed, windowed, 1);
  AecRingBufferWrite(&c->farVoice, &voice, 1);
  ++c->buffered;
}

// Band noise floors from the previous block's near power.
void UpdateNoiseFloors(AecCore* c, const float* nearPower) {
  uint32_t K = c->K;
  float* slot = c->nearPowerRing + (JexSizeT)(c->blockCounter % 5) * K;
  memcpy(slot, nearPower, K * sizeof(float));
  ++c->blockCounter;
  if (c->blockCounter <= 5) {
    memcpy(c->nearAverage, slot, K * sizeof(float));
  } else {
    for (uint32_t k = 0; k < K; ++k) {
      float sum = 0;
      for (int s = 0; s < 5; ++s) sum += c->nearPowerRing[(JexSizeT)s * K + k];
      c->nearAverage[k] = sum * 0.2f;
    }
  }
  bool voice = false;
  for (int i = 0; i < 10; ++i) voice = voice || c->nearVoice[i] != 0;
  for (uint32_t j = 0; j < c->bandCount; ++j) {
    float v = 0;
    for (uint32_t k = c->bandStart[j]; k < c->bandEnd[j] && k < K; ++k) v += c->nearAverage[k];
    v *= c->bandInverseWidth[j];
    float f = c->bandFloor[j];
    if (c->processed >= 50) {
      if (v < f)
        f = 0.95f * f + 0.05f * v;
      else if (!voice)
        f = std::min(0.98f * f + 0.02f * v, 1.02f * f);
    } else {
      if (v < f)
        f = 0.5f * f + 0.5f * v;
      else if (!voice)
        f = 0.9f * f + 0.1f * v;
    }
    c->bandFloor[j] = std::max(f, 0.1f);
  }
  c->processed = std::min(c->processed + 1, 50u);
}

void NsGainInterpolate(AecCore* c, const float* bandGain, float* binGain) {
  uint32_t B = c->bandCount;
  for (uint32_t k = c->bandStart[0]; k < (uint32_t)c->bandCentre[0]; ++k) binGain[k] = bandGain[0];
  for (uint32_t j = 0; j + 1 < B; ++j) {
    for (int32_t k = c->bandCentre[j]; k < c->bandCentre[j + 1]; ++k) {
      float t = (float)(k - c->bandCentre[j]) * c->bandInverseSpacing[j];
      float g = (1.0f - t) * bandGain[j] + t * bandGain[j + 1];
      if (t < 0 || bandGain[j] < 0 || g < 0)
        AEC_LOG(JEX_LOGLEVEL_WARNING,
                "one or more of gain (%f), band magnitude (%f) or interpolated magnitude (%f) is "
                "corrupted.",
                t, bandGain[j], g);
      binGain[k] = g;
    }
  }
  for (uint32_t k = (uint32_t)c->bandCentre[B - 1]; k < c->bandEnd[B - 1] && k < c->K; ++k) {
    binGain[k] = bandGain[B - 1];
    if (binGain[k] < 0)
      AEC_LOG(JEX_LOGLEVEL_WARNING,
              "one or more of band magnitude (%f) or interpolatedMag (%f) is corrupted.",
              bandGain[B - 1], binGain[k]);
  }
}

void AecNoiseSuppress(AecCore* c, float* X) {
  uint32_t K = c->K;
  float lambda = c->nsLevel;
  float target = (lambda >= 0 && lambda <= 1) ? 28.0f - 12.0f * lambda : 22.0f;
  for (uint32_t j = 0; j < c->bandCount; ++j) {
    float sum = 0;
    for (uint32_t k = c->bandStart[j]; k < c->bandEnd[j] && k < K; ++k)
      sum += X[k] * X[k] + X[K + k] * X[K + k];
    c->bandPower[j] = std::max(0.55f * sum * c->bandInverseWidth[j] + 0.45f * c->bandPower[j], 0.1f);
  }
  if (c->firstNsBlock) {
    for (uint32_t j = 0; j < c->bandCount; ++j) c->bandFloor[j] = std::max(c->bandPower[j], 65536.0f);
    c->firstNsBlock = false;
  }
  float total = 0;
  for (uint32_t j = 0; j < c->bandCount; ++j) total += c->bandFloor[j] * c->bandWidth[j];
  float level = 10.0f * log10f(total + 40.0f) - 21.0f;
  float floorGain = std::max(c->minGain, sqrtf(4096.0f / total));
  for (uint32_t j = 0; j < c->bandCount; ++j) {
    float g = std::max(1.0f, c->gainScale * powf(c->bandPower[j] / c->bandFloor[j], c->exponent));
    c->bandGain[j] = std::min(g * floorGain, 1.0f);
  }
  float g = level >= 40 ? target - 43 : (level >= 25 ? target - level : target - 23);
  c->attenuation = 0.1f * std::max(g, -12.0f) + 0.9f * c->attenuation;
  c->minGain = powf(10.0f, c->attenuation / 20.0f);
  c->gainScale = powf(10.0f, 6.0f * c->attenuation / ((39.3333f - 6.0f) * 20.0f));
  c->exponent = -0.04f * c->attenuation;
  for (uint32_t k = 0; k < K; ++k) c->binGain[k] = 1.0f;
  NsGainInterpolate(c, c->bandGain, c->binGain);
  X[0] = 0;
  X[K] = 0;
  for (uint32_t k = 1; k < K; ++k) {
    X[k] *= c->binGain[k];
    X[K + k] *= c->binGain[k];
  }
}

void NearPower(const AecCore* c, const float* Y, float* power) {
  for (uint32_t k = 0; k < c->K; ++k) power[k] = Y[k] * Y[k] + Y[c->K + k] * Y[c->K + k];
}

void ShiftBlocks(AecCore* c) {
  uint32_t N = c->N;
  memmove(c->d, c->d + N, N * sizeof(float));
  memmove(c->e1, c->e1 + N, N * sizeof(float));
  memmove(c->e2, c->e2 + N, N * sizeof(float));
  memmove(c->nearVoice + 1, c->nearVoice, 9 * sizeof(int32_t));
  c->nearVoice[0] = 0;
}

// xorshift32, one step.
uint32_t NoiseStep(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// n samples of the comfort noise's stream: white (xorshift32, uniform)
// through three one-pole filters beside the white sample itself, summed,
// their poles spread so that the sum falls 3 dB an octave from a few Hz to
// the top of the band (within half a dB), as a room's noise does. Each
// bin's power is the background's (noiseBinPower sets it), but within a
// bin the stream keeps its own slope: an integrator's 6 dB an octave put
// the lower part of every low bin louder than a room's noise puts it, and
// the octaves that split the chain's bins heard far talk 2-4 dB over the
// pauses at 63 and 250 Hz and 1.5-4 dB under them at 125 and 500 Hz.
void NoiseSamples(uint32_t* state, float* poles, float* out, uint32_t n) {
  uint32_t x = *state;
  float b0 = poles[0], b1 = poles[1], b2 = poles[2];
  for (uint32_t i = 0; i < n; ++i) {
    x = NoiseStep(x);
    float w = (float)(int32_t)x * (1.0f / 2147483648.0f);
    b0 = kNoisePole[0] * b0 + kNoisePoleGain[0] * w;
    b1 = kNoisePole[1] * b1 + kNoisePoleGain[1] * w;
    b2 = kNoisePole[2] * b2 + kNoisePoleGain[2] * w;
    out[i] = b0 + b1 + b2 + kNoiseDirect * w;
  }
  *state = x;
  poles[0] = b0;
  poles[1] = b1;
  poles[2] = b2;
}

// The comfort noise stream's mean power per bin of a windowed frame, over
// many blocks of a stream of its own once its filters have settled.
void MeasureNoiseBins(AecCore* c) {
  uint32_t N = c->N, K = c->K;
  uint32_t state = 0x2545f491u;
  float poles[kNoisePoles] = {};
  for (uint32_t i = 0; i < 32; ++i) NoiseSamples(&state, poles, c->noiseTime, 2 * N);
  memset(c->noiseBinPower, 0, K * sizeof(float));
  for (uint32_t b = 0; b < kNoiseMeasureBlocks; ++b) {
    NoiseSamples(&state, poles, c->noiseTime, 2 * N);
    for (uint32_t n = 0; n < N; ++n) {
      c->time[n] = c->window[n] * c->noiseTime[n];
      c->time[N + n] = c->window[N - n] * c->noiseTime[N + n];
    }
    Forward(c, c->time, c->spectrum);
    for (uint32_t k = 0; k < K; ++k)
      c->noiseBinPower[k] += c->spectrum[k] * c->spectrum[k] +
                             c->spectrum[K + k] * c->spectrum[K + k];
  }
  for (uint32_t k = 0; k < K; ++k) c->noiseBinPower[k] /= (float)kNoiseMeasureBlocks;
}

// Comfort noise into E where the suppression took the block away: each bin
// k keeps gain[k] of itself and gains sqrt(1 - gain[k]^2) of the near
// background (noisePower, the capture side's noise estimate per bin on the
// segment's scale), so that the output's background keeps its level and
// colour (what follows treats it as the background it stands for) through
// suppressed and muted blocks. The noise is a stream of white samples that
// goes on from block to block, windowed and transformed as the capture is
// and shaped bin by bin: its frames overlap-add into noise of the
// background's spectrum, where frames of their own (random phases every
// block) would smear each bin's power over its neighbours under the
// synthesis window, the room's lowest octaves over the ones above. The
// stream moves on every block, filled or not, so that the noise of one
// block does not hang on what the others needed (two runs of one room whose
// gains differ somewhere fill the same noise elsewhere). noisePower null:
// the block gets no comfort noise.
void AecComfortNoise(AecCore* c, const float* noisePower, const float* gain, float* E) {
  uint32_t N = c->N, K = c->K;
  memmove(c->noiseTime, c->noiseTime + N, N * sizeof(float));
  NoiseSamples(&c->noiseState, c->noisePoles, c->noiseTime + N, N);
  if (noisePower == nullptr) return;
  if (c->comfortApart) {
    E = c->comfort;
    c->comfortSet = true;
  }
  // The background heard while the far end was quiet, unless the estimate
  // has fallen below it since.
  if (c->backgroundSet) {
    for (uint32_t k = 0; k < K; ++k) c->background[k] = std::min(c->background[k], noisePower[k]);
    noisePower = c->background;
  }
  for (uint32_t n = 0; n < N; ++n) {
    c->time[n] = c->window[n] * c->noiseTime[n];
    c->time[N + n] = c->window[N - n] * c->noiseTime[N + n];
  }
  Forward(c, c->time, c->spectrum);
  // The background's bin power on the block's scale over what a windowed
  // frame of the stream has in the bin.
  const float scale = 32768.0f * 32768.0f;
  // A background below the quantisation noise of 16-bit samples (a bin's
  // share of it under the window) is digital silence, not a room.
  const float audible = (float)N / (12.0f * 32768.0f * 32768.0f);
  for (uint32_t k = 0; k < K; ++k) {
    // Kept apart, the noise is the whole background: the owner adds what
    // its own gains leave room for.
    float fill = c->comfortApart ? 1.0f : 1.0f - gain[k] * gain[k];
    c->comfortPower[k] = 0.0f;
    c->keptPower[k] = 0.0f;
    if (!(fill > 0.0f) || !(noisePower[k] > audible)) continue;
    c->comfortPower[k] = fill * noisePower[k];
    c->keptPower[k] = gain[k] * gain[k] * noisePower[k];
    float amplitude = sqrtf(fill * noisePower[k] * scale / c->noiseBinPower[k]);
    E[k] += amplitude * c->spectrum[k];
    E[K + k] += amplitude * c->spectrum[K + k];
  }
}

// The quarter's ratios of sums into the store of the last quarters, and
// the store's least ratios. A quarter without far talk holds none (its
// sums are empty), and it never pushes out the last quarter of far talk the
// store holds: once two seconds of far silence had pushed them all out, the
// first quarter of the far end's return held the least ratio alone, and the
// room's noise over the few blocks of an envelope that grew from nothing
// made it huge: the residual estimate stood 20-60 dB over the echo for a
// quarter second and a near talker there lost up to 11 dB.
void StoreLeakQuarter(AecCore* c) {
  uint32_t K = c->K;
  float* __restrict sums = c->leakSums;
  JexSizeT at = (JexSizeT)c->leakSlot * K;
  bool known = false;
  for (uint32_t k = 0; k < K; ++k) {
    known = known || sums[K + k] > 0.0f;
    c->leakStore[at + k] = sums[K + k] > 0.0f ? sums[k] / sums[K + k] : kLeakUnknown;
    c->leakAloneStore[at + k] = c->quarterHeardTalker ? kLeakUnknown : c->leakStore[at + k];
    c->leakTalkerStore[at + k] = sums[K + k] > 0.0f ? sums[2 * K + k] / sums[K + k] : kLeakUnknown;
  }
  c->leakKnown[c->leakSlot] = known;
  c->leakKept[c->leakSlot] = false;
  c->leakSlot = (c->leakSlot + 1) % kLeakQuarters;
  if (!known) {
    uint32_t held = 0;
    for (uint32_t q = 0; q < kLeakQuarters; ++q) held += c->leakKnown[q] ? 1 : 0;
    // The next quarter takes the place after it.
    if (held == 1 && c->leakKnown[c->leakSlot]) {
      c->leakKept[c->leakSlot] = true;
      c->leakSlot = (c->leakSlot + 1) % kLeakQuarters;
    }
  }
  memset(sums, 0, 3 * K * sizeof(float));
  for (uint32_t k = 0; k < K; ++k) {
    float m = kLeakUnknown, alone = kLeakUnknown, second = kLeakUnknown, talker = kLeakUnknown;
    for (uint32_t q = 0; q < kLeakQuarters; ++q) {
      float weight = c->leakKept[q] ? kKeptLeak : 1.0f;
      m = std::min(m, weight * c->leakStore[(JexSizeT)q * K + k]);
      talker = std::min(talker, weight * c->leakTalkerStore[(JexSizeT)q * K + k]);
      float a = weight * c->leakAloneStore[(JexSizeT)q * K + k];
      second = std::min(second, std::max(alone, a));
      alone = std::min(alone, a);
    }
    c->leak[k] = m;
    c->leakTalker[k] = talker;
    // The estimate of far talk alone takes the second least of its quarters
    // where two are known: the least followed the one quarter whose error
    // fell furthest short of its envelope and held the estimate under the
    // echo for two seconds after it, and on the 250 ms path the echo passed
    // in far talk 6.4 dB over the pauses at 1 kHz (2.5 with the second).
    // Kept where no quarter without a talker is left: the least of all.
    if (second < kLeakUnknown) alone = second;
    c->leakAlone[k] = alone >= kLeakUnknown ? m : std::max(m, alone);
  }
}

// The block's residual echo estimate per bin (the windowed error's scale):
// the echo estimate's power smoothed as the error's is, reverberated with
// the room's decay, times the least ratio of the error's smoothed power to it
// over the last quarter seconds of far talk (each quarter's ratio of sums).
// noisePower: the room's noise per bin (the segment's scale), null when
// none is known.
void ResidualEcho(AecCore* c, const float* noisePower) {
  uint32_t K = c->K;
  const float* Yh = c->chosenSpectrum;
  float* __restrict F = c->farEnvelope;
  float* __restrict sums = c->leakSums;
  const float* __restrict Se = c->Se;
  bool far = c->currentFarVoice != 0;
  for (uint32_t k = 0; k < K; ++k) {
    float y2 = Yh[k] * Yh[k] + Yh[K + k] * Yh[K + k];
    c->echoSmoothed[k] = 0.9375f * c->echoSmoothed[k] + 0.0625f * y2;
    // A room's tail is the sum of what the far end said before, each
    // decaying: its level after a word follows how long and loud the far
    // end spoke, where the estimate's decaying peak followed only its
    // loudest moment and left the tail of a long sentence under it.
    F[k] = kRoomDecay * F[k] + (1.0f - kRoomDecay) * c->echoSmoothed[k];
    if (far) {
      float noise = noisePower != nullptr ? noisePower[k] * (32768.0f * 32768.0f) : 0.0f;
      sums[k] += Se[k];
      sums[K + k] += F[k];
      sums[2 * K + k] += std::max(Se[k] - kTalkerNoiseShare * noise, 0.0f);
    }
  }
  c->quarterHeardTalker = c->quarterHeardTalker || c->nearTalker;
  if (++c->leakBlocks == kLeakQuarterBlocks) {
    c->leakBlocks = 0;
    StoreLeakQuarter(c);
    c->quarterHeardTalker = false;
  }
  for (uint32_t k = 0; k < K; ++k) {
    c->residual[k] = c->leak[k] >= kLeakUnknown ? 0.0f : kLeakBias * c->leak[k] * F[k];
    c->residualAlone[k] =
        c->leakAlone[k] >= kLeakUnknown ? 0.0f : kLeakBias * c->leakAlone[k] * F[k];
    c->residualTalker[k] =
        c->leakTalker[k] >= kLeakUnknown ? 0.0f : kLeakBias * c->leakTalker[k] * F[k];
  }
}

void AecNonlinearProcessing(AecCore* c, const float* X, const float* noisePower) {
  uint32_t N = c->N, K = c->K;
  for (uint32_t n = 0; n < N; ++n) {
    c->time[n] = c->window[n] * c->e1[n];
    c->time[N + n] = c->window[N - n] * c->e1[N + n];
  }
  Forward(c, c->time, c->E);
  float* Y = c->Y;
  float* E = c->E;
  const JexAudioAecSuppressionRoutine* kernels = SuppressionRoutine_();
  const JexAudioAecSpectra spectra = {c->Sd, c->Se, c->Sx, c->Sde, c->Sdx, c->Sxe,
                                      c->cohDe, c->cohXd, c->cohXe};
  kernels->coherence(Y, E, X, K, &spectra);
  float sumXd = 0, sumXe = 0;
  for (uint32_t k = 4; k <= 28; ++k) {
    sumXd += c->cohXd[k];
    sumXe += c->cohXe[k];
  }
  c->Ixd = 1.0f - sumXd / 25.0f;
  c->Ixe = 1.0f - sumXe / 25.0f;
  float Pd = kernels->binPower(Y, 1, K) / (float)K;
  for (uint32_t k = 0; k < K; ++k) c->gain[k] = std::min(c->cohDe[k], 1.0f - c->cohXd[k]);
  float m = std::min(c->Ixe, c->Ixd);
  float lambda = c->level;
  if (m < 0.6f && m < c->minIncoherence) {
    ++c->incoherenceCounter;
    c->minIncoherence = m;
    if (c->incoherenceCounter == 2) {
      c->incoherenceCounter = 0;
      c->overdriveTarget = std::max(1.0f + 3.0f * lambda,
                                    -1.0f - 9.0f * lambda - 10.0f * logf(std::max(m, 0.1f)));
    }
  }
  c->minIncoherence = std::min(c->minIncoherence + 0.1f, 1.0f);
  if (c->overdrive > c->overdriveTarget)
    c->overdrive = 0.9375f * c->overdrive + 0.0625f * c->overdriveTarget;
  else if (c->currentFarVoice == 0 && c->nearVoice[0] == 0)
    c->overdrive = 0.75f * c->overdrive + 0.25f * c->overdriveTarget;
  // The coherence misses the echo of a room that rings (its reverberation
  // follows the far signal of long ago, not of the delay), and passes it
  // whole: each bin keeps no more than its error leaves above the residual
  // echo estimate (with 6 dB to spare), and what that estimate and the
  // room's noise explain of the error's smoothed power counts for the gate.
  ResidualEcho(c, noisePower);
  // The owner's residual estimate (c->residual) stays the one with the
  // noise in: its detector and gains after the canceller take the noise off
  // on their own.
  const float* residual = c->nearTalker ? c->residualTalker : c->residual;
  float smoothedError, unexplained;
  kernels->unexplained(c->Se, residual, noisePower, 32768.0f * 32768.0f, K, &smoothedError,
                       &unexplained);
  bool explained = unexplained < 0.25f * smoothedError;
  // While a near talker speaks and the block holds more than the residual
  // echo and the noise explain, a bin whose error stands 12 dB or more over
  // the residual echo estimate is the talker's: its coherence's gain is a
  // half or more before the overdrive raises it. The coherence of a talker
  // over a ringing room's echo is low in the bins he dominates as in those
  // he does not, and the overdrive took him down in both: with the floor the
  // talker's STOI in double talk rose 0.001-0.028 in every room measured,
  // the echo after a change of room within 0.7 dB of where it was.
  if (c->nearTalker && !explained)
    for (uint32_t k = 0; k < K; ++k) {
      float e2 = E[k] * E[k] + E[K + k] * E[K + k];
      if (e2 > kNearDominance * residual[k]) c->gain[k] = std::max(c->gain[k], kNearGainFloor);
    }
  // The coherence's gain raised to its overdrive (a gain in [0, 1] to a
  // power of 1 to 30), no more than what the error leaves above the
  // residual echo.
  kernels->limitGain(c->gain, E, residual, c->weight, c->overdrive, K);
  float Pe = kernels->binPower(E, 1, K) / (float)K;
  float Os = c->overdrive;
  // A block that is mostly echo is muted: the near background stands in
  // for it, so that the far end hears the room rather than a dead line. A
  // block whose error the residual echo and the noise do not explain holds
  // a near talker, whom the coherence's gains may have lowered in double
  // talk: it keeps its bins' gains.
  if (explained && (Pd < 4.0f * Os || (Pd - Os) * 0.25f + Os >= std::max(Pe, 10.0f))) {
    memset(E, 0, 2 * K * sizeof(float));
    memset(c->gain, 0, K * sizeof(float));
    c->nearVoice[0] = 0;
  }
  AecComfortNoise(c, noisePower, c->gain, E);
}

// The tail serves the filters while they have all their partitions.
bool TailOn(const AecCore* c) { return c->partitions == kMaxPartitions; }

// The tail's far spectra of this block, their power into partitionPower
// (at the tail's share of the step) and its echo estimate into both
// filters' spectra (split).
void AddTailEcho(AecCore* c) {
  uint32_t K = c->K;
  float re[kTailBins] = {}, im[kTailBins] = {}, power[kTailBins] = {};
  int32_t slot = c->h + c->delay + (int32_t)kMaxPartitions;
  slot = ((slot % (int32_t)kHistory) + (int32_t)kHistory) % (int32_t)kHistory;
  for (uint32_t p = 0; p < kTailPartitions; ++p) {
    const float* x = c->historyInput + (JexSizeT)slot * 2 * K;
    if (++slot == (int32_t)kHistory) slot = 0;
    c->tailFar[p] = x;
    const float* t = c->tail + (JexSizeT)p * 2 * kTailBins;
    for (uint32_t k = 0; k < kTailBins; ++k) {
      float xr = x[k], xi = x[K + k];
      power[k] += xr * xr + xi * xi;
      re[k] += xr * t[k] - xi * t[kTailBins + k];
      im[k] += xr * t[kTailBins + k] + xi * t[k];
    }
  }
  for (uint32_t k = 0; k < kTailBins; ++k) c->partitionPower[k] += kTailStep * power[k];
  for (float* spectrum : {c->spectrum1, c->spectrum2})
    for (uint32_t k = 0; k < kTailBins; ++k) {
      spectrum[k] += re[k];
      spectrum[K + k] += im[k];
    }
}

// The tail moves by conj(X_p) times the first filter's summed steps, at
// kTailStep of their size.
void UpdateTail(AecCore* c, const float* total) {
  uint32_t K = c->K;
  for (uint32_t p = 0; p < kTailPartitions; ++p) {
    const float* x = c->tailFar[p];
    float* t = c->tail + (JexSizeT)p * 2 * kTailBins;
    for (uint32_t k = 0; k < kTailBins; ++k) {
      float sr = kTailStep * total[k], si = kTailStep * total[K + k];
      t[k] += x[k] * sr + x[K + k] * si;
      t[kTailBins + k] += x[k] * si - x[K + k] * sr;
    }
  }
  // The imaginary part of DC stays 0.
  c->tail[kTailBins] = 0;
  for (uint32_t p = 1; p < kTailPartitions; ++p) c->tail[(JexSizeT)p * 2 * kTailBins + kTailBins] = 0;
}

// The echo estimate's spectrum of one filter (split) over the block's
// partitions.
void EchoSpectrum(AecCore* c, const float* W, float* spectrum) {
  FilterRoutine_()->echoSpectrum(c->partitionFar, W, c->partitions, c->K, spectrum);
}

// The error of an echo estimate's spectrum into e (samples N..2N-1, the
// estimate into y); its energy.
float EchoError(AecCore* c, const float* spectrum, float* y, float* e) {
  Inverse(c, spectrum, y);
  return FilterRoutine_()->errorEnergy(c->d + c->N, y + c->N, c->N, e + c->N);
}

// One adaptation's step of a filter (split, into c->step) from its error.
void AdaptStep(AecCore* c, const float* e, float mu, float rho) {
  uint32_t N = c->N;
  memset(c->time, 0, N * sizeof(float));
  memcpy(c->time + N, e + N, N * sizeof(float));
  Forward(c, c->time, c->spectrum);
  FilterRoutine_()->step(c->spectrum, c->inverseS, c->coherenceRoot, c->K, mu, rho, c->step);
}

// Every partition p of a filter moves by conj(X_p) times the step, so its
// echo estimate moves by the step times the far power summed over the
// partitions: the iterations move the estimate's spectrum and add up
// their steps, and the filter takes their sum once.
void TakeStep(AecCore* c, float* spectrum, float* total) {
  FilterRoutine_()->takeStep(c->step, c->partitionPower, c->K, spectrum, total);
}

void UpdateFilter(AecCore* c, float* W, const float* total) {
  FilterRoutine_()->updateFilter(c->partitionFar, W, c->partitions, c->K, total);
  // The imaginary parts of DC and Nyquist stay 0.
  for (uint32_t p = 0; p < c->partitions; ++p) {
    float* wi = W + (JexSizeT)p * 2 * c->K + c->K;
    wi[0] = 0;
    wi[c->N] = 0;
  }
}

// Fits the filters' length to the echo path by the share of the energy of
// the one in use that its last partitions hold.
void FilterLength(AecCore* c) {
  if (c->currentFarVoice == 0 || ++c->lengthBlocks < kLengthCheckBlocks) return;
  c->lengthBlocks = 0;
  uint32_t K = c->K, P = c->partitions;
  const float* W = c->chosenSpectrum == c->spectrum2 ? c->w2 : c->w1;
  float total = 0, last = 0, past = 0;
  for (uint32_t p = 0; p < P; ++p) {
    const float* w = W + (JexSizeT)p * 2 * K;
    float e = 0;
    for (uint32_t k = 0; k < 2 * K; ++k) e += w[k] * w[k];
    total += e;
    if (p + 1 == P) last = e;
    if (p >= kPartitions) past += e;
  }
  if (TailOn(c)) {
    float e = 0;
    for (uint32_t i = 0; i < kTailPartitions * 2 * kTailBins; ++i) e += c->tail[i] * c->tail[i];
    total += e;
    past += e;
  }
  if (!(total > 0.0f)) return;
  c->growLooks = P < kMaxPartitions && last > kGrowShare * total ? c->growLooks + 1 : 0;
  c->shrinkLooks = P > kPartitions && past < kShrinkShare * total ? c->shrinkLooks + 1 : 0;
  uint32_t length = P;
  if (c->growLooks >= kGrowLooks) length = kMaxPartitions;
  if (c->shrinkLooks >= kShrinkLooks) length = kPartitions;
  if (length == P) return;
  // Partitions taken off start from nothing when they come back.
  JexSizeT from = (JexSizeT)std::min(P, length) * 2 * K, to = (JexSizeT)kMaxPartitions * 2 * K;
  memset(c->w1 + from, 0, (to - from) * sizeof(float));
  memset(c->w2 + from, 0, (to - from) * sizeof(float));
  memset(c->tail, 0, (JexSizeT)kTailPartitions * 2 * kTailBins * sizeof(float));
  c->partitions = length;
  c->growLooks = c->shrinkLooks = 0;
  AEC_LOG(JEX_LOGLEVEL_INFO, "aec filter length set to %u ms",
          (length + (TailOn(c) ? kTailPartitions : 0)) * 4);
}

void AdaptiveFiltering(AecCore* c, float energy) {
  uint32_t N = c->N, K = c->K;
  float m1 = 1, m2 = 1, A1 = 0, A2 = 0;
  bool adapt1 = true, adapt2 = true, moved1 = false, moved2 = false;
  // A filter that did not adapt in the last iteration keeps its estimate
  // and error.
  bool stale1 = true, stale2 = true;
  FilterRoutine_()->prepareStep(c->S, c->cohXd, K, c->inverseS, c->coherenceRoot);
  for (uint32_t p = 0; p < c->partitions; ++p)
    c->partitionFar[p] = Slot(c->historyInput, c->h + c->delay + (int32_t)p, K);
  FilterRoutine_()->partitionPower(c->partitionFar, c->partitions, K, c->partitionPower);
  bool tail = TailOn(c);
  EchoSpectrum(c, c->w1, c->spectrum1);
  EchoSpectrum(c, c->w2, c->spectrum2);
  if (tail) AddTailEcho(c);
  memset(c->total1, 0, 2 * K * sizeof(float));
  memset(c->total2, 0, 2 * K * sizeof(float));
  for (uint32_t it = 0; it < kIterations; ++it) {
    if (stale1) A1 = EchoError(c, c->spectrum1, c->y1, c->e1);
    if (stale2) A2 = EchoError(c, c->spectrum2, c->y2, c->e2);
    float n1 = A1 / (energy + 0.1f), n2 = A2 / (energy + 0.1f);
    if (it > 0) {
      adapt1 = adapt1 && m1 >= n1 + 0.01f;
      adapt2 = adapt2 && m2 >= n2 + 0.01f;
      if (!adapt1 && n2 + 0.01f > m2) break;
    }
    if (c->Ixd >= 0.95f) break;
    if (adapt1) {
      AdaptStep(c, c->e1, 0.5f, 1.5e-6f);
      TakeStep(c, c->spectrum1, c->total1);
      moved1 = true;
    }
    if (adapt2) {
      AdaptStep(c, c->e2, 0.6f, 7.5e-5f);
      TakeStep(c, c->spectrum2, c->total2);
      moved2 = true;
    }
    stale1 = adapt1;
    stale2 = adapt2;
    m1 = n1;
    m2 = n2;
  }
  if (moved1) UpdateFilter(c, c->w1, c->total1);
  if (moved1 && tail) UpdateTail(c, c->total1);
  if (moved2) UpdateFilter(c, c->w2, c->total2);
  JexSizeT filterSize = (JexSizeT)kMaxPartitions * 2 * K * sizeof(float);
  if (A1 > 20.0f * energy) {
    memset(c->w1, 0, filterSize);
    memset(c->tail, 0, (JexSizeT)kTailPartitions * 2 * kTailBins * sizeof(float));
  }
  if (A2 > 20.0f * energy) memset(c->w2, 0, filterSize);
  float chosen;
  if (A1 > A2) {
    ++c->c2;
    c->c1 = 0;
    memcpy(c->e1 + N, c->e2 + N, N * sizeof(float));
    chosen = A2;
    c->chosenSpectrum = c->spectrum2;
  } else {
    ++c->c1;
    c->c2 = 0;
    chosen = A1;
    c->chosenSpectrum = c->spectrum1;
  }
  if (chosen > 1.05f * energy) memcpy(c->e1 + N, c->d + N, N * sizeof(float));
  if (c->c2 >= 6) {
    memcpy(c->w1, c->w2, filterSize);
    c->c1 = c->c2 = 0;
  } else if (c->c1 >= 6) {
    memcpy(c->w2, c->w1, filterSize);
    c->c1 = c->c2 = 0;
  }
}

// The delay moved by one block, as a drifting clock moves it: each
// partition of the filters takes the one that held its lag before, so that
// what they learnt of the echo path stays where the echo is (the partition
// the move brings in starts from nothing). Left where they were, every
// partition met the far signal a block off and the filters learnt the path
// again, the echo passing meanwhile. A longer move is a new path, whose
// direct sound the delay points at as it did at the old one's: the
// filters start from the old path there.
void FollowDelay(AecCore* c, int32_t moved) {
  uint32_t K = c->K;
  JexSizeT part = (JexSizeT)2 * K, kept = (JexSizeT)(c->partitions - 1) * part;
  JexSizeT tailPart = (JexSizeT)2 * kTailBins, tailKept = (JexSizeT)(kTailPartitions - 1) * tailPart;
  bool tail = TailOn(c);
  // The tail and the filters are one line of partitions: the last one a
  // move takes off the filters' end goes to the tail's start (the first
  // filter's), and back.
  if (tail && moved < 0) {
    memmove(c->tail + tailPart, c->tail, tailKept * sizeof(float));
    const float* last = c->w1 + kept;
    for (uint32_t k = 0; k < kTailBins; ++k) {
      c->tail[k] = last[k];
      c->tail[kTailBins + k] = last[K + k];
    }
  }
  for (float* W : {c->w1, c->w2}) {
    if (moved > 0) {
      memmove(W, W + part, kept * sizeof(float));
      memset(W + kept, 0, part * sizeof(float));
      if (tail)
        for (uint32_t k = 0; k < kTailBins; ++k) {
          W[kept + k] = c->tail[k];
          W[kept + K + k] = c->tail[kTailBins + k];
        }
    } else {
      memmove(W + part, W, kept * sizeof(float));
      memset(W, 0, part * sizeof(float));
    }
  }
  if (tail && moved > 0) {
    memmove(c->tail, c->tail + tailPart, tailKept * sizeof(float));
    memset(c->tail + tailKept, 0, tailPart * sizeof(float));
  }
}

// Step 1 of a block: the next far block into the history (the last one
// again when none is buffered).
void ReadFarBlock(AecCore* c) {
  uint32_t K = c->K;
  c->h = c->h == 0 ? (int32_t)kHistory - 1 : c->h - 1;
  Guard lock(&c->lock);
  if (AecRingBufferCount(&c->farInput) == 0) c->buffered += -MoveFar(c, -1);
  const void* in = AecRingBufferRead(&c->farInput, c->ring, 1);
  if (in != nullptr) memcpy(Slot(c->historyInput, c->h, K), in, 2 * K * sizeof(float));
  const void* win = AecRingBufferRead(&c->farWindowed, c->ring, 1);
  if (win != nullptr) memcpy(Slot(c->historyWindowed, c->h, K), win, 2 * K * sizeof(float));
  int32_t voiceScratch = 0;
  const void* voice = AecRingBufferRead(&c->farVoice, &voiceScratch, 1);
  c->currentFarVoice = voice != nullptr ? *(const int32_t*)voice : 0;
}

// A capture block of digital silence (a muted or not yet running
// microphone): the far history and the delay estimator's far side move on,
// so that the echo is met where it belongs when sound comes back; nothing
// adapts (against a silent microphone the filters would be cleared) and
// the near background is silence.
void AecSilentBlock(AecCore* c) {
  uint32_t N = c->N;
  ReadFarBlock(c);
  // The block is silence in every buffer the next block looks back at.
  memset(c->d + N, 0, N * sizeof(float));
  memset(c->e1 + N, 0, N * sizeof(float));
  memset(c->e2 + N, 0, N * sizeof(float));
  memset(c->Y, 0, 2 * c->K * sizeof(float));
  AecDelayEstimatorProcess(c->estimator, c->Y, Slot(c->historyWindowed, c->h, c->K), c->K, false);
  memset(c->background, 0, c->K * sizeof(float));
  c->backgroundSet = true;
  c->farQuietBlocks = 0;
  c->nearVoice[0] = 0;
  ShiftBlocks(c);
}

void AecProcessBlock(AecCore* c, JexAudioSegmentImpl* segment) {
  uint32_t N = c->N, K = c->K;
  ReadFarBlock(c);
  float energy = 0;
  for (uint32_t n = 0; n < N; ++n) {
    float x = segment->input[N + n] * 32768.0f;
    c->d[N + n] = x;
    energy += x * x;
  }
  float* previousY = c->previousNearPower;
  PackedToSplit(segment->spectrum, c->Y, N, 32768.0f);
  c->nearVoice[0] = segment->speech;
  int32_t hint = AecDelayEstimatorProcess(c->estimator, c->Y, Slot(c->historyWindowed, c->h, K), K,
                                          c->currentFarVoice != 0);
  if (hint != 0)
    AEC_LOG(JEX_LOGLEVEL_INFO,
            "Aec delay detector says there's %i amount of clock skew, not compensating though", hint);
  int32_t delay = std::max(AecDelayEstimatorGetEstimate(c->estimator) - 1, 0);
  if (std::abs(delay - c->delay) == 1) FollowDelay(c, delay - c->delay);
  c->delay = delay;
  if (c->delay != c->loggedDelay) {
    AEC_LOG(JEX_LOGLEVEL_INFO, "aec delay changed to %i", c->delay);
    c->loggedDelay = c->delay;
  }
  const float* Xd = Slot(c->historyInput, c->h + c->delay, K);
  // The tail's bins count its partitions too, at the share of the step it
  // takes; the bins above it as many as the filters have (counted in all
  // bins, the filters' steps above 1 kHz shrank and the comfort noise at 8
  // kHz rose 1 dB over the pauses with music in a drifting room).
  float partitions = (float)c->partitions;
  float tailPartitions = partitions + (TailOn(c) ? kTailStep * (float)kTailPartitions : 0.0f);
  for (uint32_t k = 0; k < K; ++k)
    c->S[k] = 0.9f * c->S[k] + 0.1f * (k < kTailBins ? tailPartitions : partitions) *
                                   (Xd[k] * Xd[k] + Xd[K + k] * Xd[K + k]);
  AdaptiveFiltering(c, energy);
  FilterLength(c);
  if (!segment->silent) UpdateNoiseFloors(c, previousY);
  NearPower(c, c->Y, c->previousNearPower);
  // An echo lasts a quarter of a second at most: after longer far silence
  // the capture side's noise estimate is the near background's.
  c->farQuietBlocks = c->currentFarVoice != 0 ? 0 : std::min(c->farQuietBlocks + 1, kFarQuietBlocks);
  if (c->farQuietBlocks >= kFarQuietBlocks) {
    memcpy(c->background, segment->noisePower, K * sizeof(float));
    c->backgroundSet = true;
  }
  AecNonlinearProcessing(c, Slot(c->historyWindowed, c->h + c->delay + 1, K), segment->noisePower);
  SplitToPacked(c->E, segment->spectrum, N, 1.0f / 32768.0f);
  ShiftBlocks(c);
}

void AecNoiseSuppressionBlock(AecCore* c, JexAudioSegmentImpl* segment) {
  uint32_t N = c->N;
  c->nearVoice[0] = segment->speech;
  bool silent = true;
  for (uint32_t n = 0; n < N; ++n) {
    c->d[N + n] = segment->input[N + n] * 32768.0f;
    silent = silent && c->d[N + n] == 0.0f;
  }
  PackedToSplit(segment->spectrum, c->Y, N, 32768.0f);
  memcpy(c->E, c->Y, 2 * c->K * sizeof(float));
  if (!silent) {
    NearPower(c, c->Y, c->previousNearPower);
    UpdateNoiseFloors(c, c->previousNearPower);
    AecNoiseSuppress(c, c->E);
    SplitToPacked(c->E, segment->spectrum, N, 1.0f / 32768.0f);
  }
  ShiftBlocks(c);
}

struct AecGuard {
  explicit AecGuard(JexAudioAec* a) : aec(a) { JexCriticalSectionEnter(&aec->lock); }
  ~AecGuard() { JexCriticalSectionLeave(&aec->lock); }
  JexAudioAec* aec;
};

void SkewReset(JexAudioAec* aec) {
  memset(aec->skewFar, 0, kSkewLength * sizeof(int32_t));
  memset(aec->skewCapture, 0, kSkewLength * sizeof(int32_t));
  aec->skewPosition = 0;
  aec->skewFarSum = aec->skewCaptureSum = 0;
  aec->skewRatio = 0;
  aec->skewPeriod = aec->skewThreshold = aec->skewSign = aec->skewAccumulator = 0;
  aec->skewRequest = 0;
  aec->farBlocksSinceCapture = 0;
  aec->captureBlocks = 0;
}

void SkewUpdate(JexAudioAec* aec, int32_t a, int32_t b) {
  uint32_t at = aec->skewPosition;
  aec->skewFarSum += a - aec->skewFar[at];
  aec->skewCaptureSum += b - aec->skewCapture[at];
  aec->skewFar[at] = a;
  aec->skewCapture[at] = b;
  aec->skewPosition = (at + 1) % kSkewLength;
  if (aec->captureBlocks >= 5000 && aec->skewCaptureSum != 0) {
    float lambda = aec->captureBlocks < 10000 ? 0.998f : 0.9996f;
    aec->skewRatio = (1 - lambda) * (float)(aec->skewCaptureSum - aec->skewFarSum) /
                         (float)aec->skewCaptureSum +
                     lambda * aec->skewRatio;
    if (aec->skewRatio >= 0 && aec->skewRatio < 1e-8f) aec->skewRatio = 1e-8f;
    if (aec->skewRatio < 0 && aec->skewRatio > -1e-8f) aec->skewRatio = -1e-8f;
    double period = 1.0 / aec->skewRatio;
    if (period > 2e9) period = 2e9;
    if (period < -2e9) period = -2e9;
    int32_t p = (int32_t)period;
    aec->skewSign = p > 0 ? 1 : (p < 0 ? -1 : 0);
    aec->skewPeriod = p < 0 ? -p : p;
    if (abs(aec->skewThreshold - aec->skewPeriod) > 2500) aec->skewThreshold = aec->skewPeriod;
  }
  aec->skewAccumulator += b;
  if (AecDelayEstimatorGetTrend(aec->core->estimator) == 0) {
    aec->skewRequest = 0;
  } else if (aec->skewAccumulator >= aec->skewThreshold && aec->captureBlocks >= 5000) {
    aec->skewAccumulator = 0;
    aec->skewRequest = aec->skewSign;
  }
}

}  // namespace

JexAudioAec* JexAudioAecConstruct(JexAudioAec* aec, uint32_t rate2, uint32_t unused3,
                                  uint32_t sampleRate, uint32_t unused5, JexAllocator* allocator) {
  (void)rate2;
  (void)unused3;
  (void)unused5;
  if (sampleRate != 16000 && sampleRate != 32000) {
    AEC_LOG(JEX_LOGLEVEL_ERROR, "aec can't run at %u Hz, only at 16000 or 32000 Hz.", sampleRate);
    return nullptr;
  }
  memset(aec, 0, sizeof *aec);
  if (JexCriticalSectionConstruct(&aec->lock) == nullptr) return nullptr;
  aec->allocator = allocator;
  aec->enabled = false;
  aec->level = 1.0f / 3.0f;
  aec->core = CoreCreate(sampleRate, allocator);
  if (aec->core != nullptr) {
    aec->skewFar = (int32_t*)JexAllocatorAllocateArray(allocator, kSkewLength, sizeof(int32_t));
    aec->skewCapture = (int32_t*)JexAllocatorAllocateArray(allocator, kSkewLength, sizeof(int32_t));
  }
  if (aec->core == nullptr || aec->skewFar == nullptr || aec->skewCapture == nullptr) {
    if (aec->skewFar != nullptr)
      JexAllocatorDeallocateArray(allocator, aec->skewFar, kSkewLength, sizeof(int32_t));
    if (aec->skewCapture != nullptr)
      JexAllocatorDeallocateArray(allocator, aec->skewCapture, kSkewLength, sizeof(int32_t));
    if (aec->core != nullptr) CoreDestroy(aec->core);
    JexCriticalSectionDestruct(&aec->lock);
    AEC_LOG(JEX_LOGLEVEL_ERROR, "can't construct aec.");
    return nullptr;
  }
  AecGuard guard(aec);
  SkewReset(aec);
  CoreReset(aec->core);
  // A canceller that has played nothing yet has no echo to wait out: what
  // the microphone holds is the near room from its first block, and the
  // capture chain learns what the far end hears in the pauses from it.
  // Waiting as after far talk left a room's first second a fifth of a
  // second of pauses, in which the noise estimate had not settled (the DC
  // bin passed 7 dB above the pauses' later level), and far talk until the
  // next pause heard it.
  aec->core->farQuietBlocks = kFarQuietBlocks;
  return aec;
}

void JexAudioAecDestruct(JexAudioAec* aec) {
  if (aec == nullptr) return;
  {
    AecGuard guard(aec);
    CoreDestroy(aec->core);
    aec->core = nullptr;
    JexAllocatorDeallocateArray(aec->allocator, aec->skewFar, kSkewLength, sizeof(int32_t));
    JexAllocatorDeallocateArray(aec->allocator, aec->skewCapture, kSkewLength, sizeof(int32_t));
    aec->skewFar = aec->skewCapture = nullptr;
  }
  JexCriticalSectionDestruct(&aec->lock);
}

void JexAudioAecEnable(JexAudioAec* aec) {
  AecGuard guard(aec);
  __atomic_store_n(&aec->enabled, true, __ATOMIC_RELEASE);
}

void JexAudioAecDisable(JexAudioAec* aec) {
  AecGuard guard(aec);
  __atomic_store_n(&aec->enabled, false, __ATOMIC_RELEASE);
}

bool JexAudioAecIsEnabled(const JexAudioAec* aec) {
  return aec != nullptr && __atomic_load_n(&aec->enabled, __ATOMIC_ACQUIRE);
}

bool JexAudioAecIsNsEnabled(const JexAudioAec* aec) {
  return aec != nullptr && __atomic_load_n(&aec->core->nsEnabled, __ATOMIC_ACQUIRE);
}

void JexAudioAecEnableNs(JexAudioAec* aec) {
  AecGuard guard(aec);
  __atomic_store_n(&aec->core->nsEnabled, true, __ATOMIC_RELEASE);
}

void JexAudioAecDisableNs(JexAudioAec* aec) {
  AecGuard guard(aec);
  __atomic_store_n(&aec->core->nsEnabled, false, __ATOMIC_RELEASE);
}

void JexAudioAecSetLevel(JexAudioAec* aec, float level) {
  if (aec == nullptr || !(level >= 0.0f && level <= 1.0f)) return;
  AecGuard guard(aec);
  aec->level = level;
  aec->core->level = level;
  AEC_LOG(JEX_LOGLEVEL_INFO, "aec level set to: %.2f", level);
}

void JexAudioAecSetNsLevel(JexAudioAec* aec, float level) {
  if (aec == nullptr) return;
  AecGuard guard(aec);
  aec->core->nsLevel = level;
  AEC_LOG(JEX_LOGLEVEL_INFO, "aec ns level set to: %.2f", level);
}

void JexAudioAecReset(JexAudioAec* aec) {
  AecGuard guard(aec);
  SkewReset(aec);
  float level = aec->level;
  bool ns = aec->core->nsEnabled;
  CoreReset(aec->core);
  aec->core->level = level;
  aec->core->nsEnabled = ns;
}

int JexAudioAecAddPlayback(JexAudioAec* aec, JexAudioSegmentImpl* segment) {
  if (!JexAudioAecIsEnabled(aec)) return 1;
  AecCore* c = aec->core;
  // The far path needs both spectra of a dual segment of this engine's shape.
  if (!segment->dual || segment->fftLength != c->L) return 1;
  ++aec->farBlocksSinceCapture;
  int32_t voice = segment->speech ? 1 : 0;
  if (aec->skewRequest < 0 && voice == 0) {
    aec->skewRequest = 0;
    return 1;
  }
  // The playback side runs beside block processing: its conversions use
  // storage of its own.
  float inputSplit[2 * kMaxBins], windowedSplit[2 * kMaxBins];
  PackedToSplit(segment->inputSpectrum, inputSplit, c->N, 32768.0f);
  PackedToSplit(segment->spectrum, windowedSplit, c->N, 32768.0f);
  Guard lock(&c->lock);
  WriteFar(c, inputSplit, windowedSplit, voice);
  if (aec->skewRequest > 0 && voice == 0) {
    WriteFar(c, inputSplit, windowedSplit, 0);
    aec->skewRequest = 0;
  }
  return 1;
}

int JexAudioAecProcessCapture(JexAudioAec* aec, JexAudioSegmentImpl* segment) {
  if (aec == nullptr) return 1;
  AecCore* c = aec->core;
  if (c->comfortSet) memset(c->comfort, 0, 2 * c->K * sizeof(float));
  c->comfortSet = false;
  if (segment->fftLength != c->L) return 1;
  if (JexAudioAecIsEnabled(aec)) {
    SkewUpdate(aec, (int32_t)aec->farBlocksSinceCapture, 1);
    aec->farBlocksSinceCapture = 0;
    if (!c->started) {
      Guard lock(&c->lock);
      if (c->buffered >= (int32_t)kStartBlocks) {
        c->started = true;
        if (c->buffered > (int32_t)kStartBlocks)
          c->buffered -= MoveFar(c, c->buffered - (int32_t)kStartBlocks);
      }
    } else {
      if (segment->silent)
        AecSilentBlock(c);
      else
        AecProcessBlock(c, segment);
      Guard lock(&c->lock);
      if (c->buffered > 0) --c->buffered;
    }
    ++aec->captureBlocks;
  } else if (JexAudioAecIsNsEnabled(aec)) {
    AecNoiseSuppressionBlock(c, segment);
    ++aec->captureBlocks;
  }
  return 1;
}

int32_t JexAudioAecGetDelay(const JexAudioAec* aec) { return aec->core->delay; }
uint32_t JexAudioAecGetFilterLength(const JexAudioAec* aec) {
  return (aec->core->partitions + (TailOn(aec->core) ? kTailPartitions : 0)) * 4;
}
uint32_t JexAudioAecGetBufferedFarBlocks(const JexAudioAec* aec) {
  return (uint32_t)std::max(aec->core->buffered, 0);
}
bool JexAudioAecIsStarted(const JexAudioAec* aec) { return aec->core->started; }

void JexAudioAecKeepComfortNoiseApart(JexAudioAec* aec, bool apart) {
  aec->core->comfortApart = apart;
  if (aec->core->comfortSet) memset(aec->core->comfort, 0, 2 * aec->core->K * sizeof(float));
  aec->core->comfortSet = false;
}

bool JexAudioAecIsFarQuiet(const JexAudioAec* aec) {
  return aec->core->farQuietBlocks >= kFarQuietBlocks;
}

namespace {

// A residual echo estimate on the segment's power scale; false before the
// canceller has started.
bool ResidualOnSegmentScale(const AecCore* c, const float* residual, float* power) {
  if (!c->started) return false;
  const float scale = 1.0f / (32768.0f * 32768.0f);
  for (uint32_t k = 0; k < c->K; ++k) power[k] = residual[k] * scale;
  return true;
}

}  // namespace

bool JexAudioAecGetResidualEcho(const JexAudioAec* aec, float* power) {
  return ResidualOnSegmentScale(aec->core, aec->core->residual, power);
}

bool JexAudioAecGetFarAloneResidualEcho(const JexAudioAec* aec, float* power) {
  return ResidualOnSegmentScale(aec->core, aec->core->residualAlone, power);
}

bool JexAudioAecGetTalkerResidualEcho(const JexAudioAec* aec, float* power) {
  return ResidualOnSegmentScale(aec->core, aec->core->residualTalker, power);
}

void JexAudioAecSetNearTalker(JexAudioAec* aec, bool talking) { aec->core->nearTalker = talking; }

bool JexAudioAecGetComfortNoise(const JexAudioAec* aec, float* spectrum, float* power,
                                float* kept) {
  const AecCore* c = aec->core;
  if (!c->comfortSet) return false;
  SplitToPacked(c->comfort, spectrum, c->N, 1.0f / 32768.0f);
  memcpy(power, c->comfortPower, c->K * sizeof(float));
  if (kept != nullptr) memcpy(kept, c->keptPower, c->K * sizeof(float));
  return true;
}

#undef AEC_LOG
