/*
 * Decides speech frame by frame from power and noise spectra. SetBandInfo turns Hz ranges into
 * bins and allocates the rings that ComputeVad fills, so it must succeed first. Each ComputeVad
 * call writes one row of band means, looks back over the recent rows and updates a tracked floor.
 * The write and read positions start equal and advance by the same step, so the row read as
 * current is the one just written.
 */
#include "jex/audio/common/jexaudiovadinternal.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

#define VAD_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_VadInternal, __VA_ARGS__)

// bandCount and historySize are the sizes the arrays were allocated with, so they are cleared
// last. Null pointers are skipped, which lets a half-finished SetBandInfo or a second call end
// here. With bandCount at 0, ComputeVad refuses to run.
void FreeBands_(JexAudioVadInternal* v) {
  JexAllocator* a = v->allocator;
  if (v->bands != nullptr) JexAllocatorDeallocateArray(a, v->bands, v->bandCount, sizeof(JexAudioVadBand));
  if (v->signalHistory != nullptr)
    JexAllocatorDeallocateArray(a, v->signalHistory, v->historySize, sizeof(float));
  if (v->noiseHistory != nullptr)
    JexAllocatorDeallocateArray(a, v->noiseHistory, v->historySize, sizeof(float));
  if (v->maxSignal != nullptr) JexAllocatorDeallocateArray(a, v->maxSignal, v->bandCount, sizeof(float));
  if (v->ratio != nullptr) JexAllocatorDeallocateArray(a, v->ratio, v->bandCount, sizeof(float));
  v->bands = nullptr;
  v->signalHistory = v->noiseHistory = v->maxSignal = v->ratio = nullptr;
  v->bandCount = 0;
  v->historySize = 0;
}

}  // namespace

const float kJexAudioVadTwelveBands[12][2] = {
    {71, 230},    {231, 430},   {431, 660},   {661, 940},   {941, 1280},  {1281, 1690},
    {1691, 2180}, {2181, 2770}, {2771, 3500}, {3501, 4360}, {4361, 5400}, {5401, 6660}};
const float kJexAudioVadSpeechBand[1][2] = {{500, 8000}};

JexAudioVadInternal* JexAudioVadInternalConstruct(JexAudioVadInternal* v, uint32_t sampleRate,
                                                  uint32_t fftLength, uint32_t historyLength,
                                                  JexAllocator* allocator) {
  memset(v, 0, sizeof *v);
  if (sampleRate == 0 || fftLength == 0 || historyLength == 0) return nullptr;
  v->sampleRate = sampleRate;
  v->fftLength = fftLength;
  v->historyLength = historyLength;
  v->allocator = allocator;
  v->threshold = 6.0f;
  return v;
}

void JexAudioVadInternalDestruct(JexAudioVadInternal* v) { FreeBands_(v); }

bool JexAudioVadInternalSetBandInfo(JexAudioVadInternal* v, const float (*pairs)[2],
                                    uint32_t count) {
  FreeBands_(v);
  if (count == 0) return false;
  JexAllocator* a = v->allocator;
  uint64_t size = (uint64_t)count * (v->historyLength + 10);
  v->bands = (JexAudioVadBand*)JexAllocatorAllocateArray(a, count, sizeof(JexAudioVadBand));
  v->signalHistory = (float*)JexAllocatorAllocateArray(a, size, sizeof(float));
  v->noiseHistory = (float*)JexAllocatorAllocateArray(a, size, sizeof(float));
  v->maxSignal = (float*)JexAllocatorAllocateArray(a, count, sizeof(float));
  v->ratio = (float*)JexAllocatorAllocateArray(a, count, sizeof(float));
  // Set before the null check so that FreeBands_ hands back the right sizes when one of the
  // allocations failed.
  v->bandCount = count;
  v->historySize = (uint32_t)size;
  if (v->bands == nullptr || v->signalHistory == nullptr || v->noiseHistory == nullptr ||
      v->maxSignal == nullptr || v->ratio == nullptr) {
    VAD_LOG(JEX_LOGLEVEL_ERROR, "can't allocate necessary memory for vad.");
    FreeBands_(v);
    return false;
  }
  uint32_t half = v->fftLength / 2;
  for (uint32_t b = 0; b < count; ++b) {
    float low = pairs[b][0], high = pairs[b][1];
    // The negated test also refuses equal edges and NaN.
    if (!(low < high) || low < 0) {
      VAD_LOG(JEX_LOGLEVEL_ERROR, "illegal order in frequency ranges");
      FreeBands_(v);
      return false;
    }
    // Bin = Hz * N / rate, rounded down, with last exclusive. At 32000 Hz and N = 256, 231 to 430
    // Hz gives first 1 and last 3, so bins 1 and 2; 71 to 230 Hz gives 0 and 1, so bin 0 alone.
    uint32_t first = (uint32_t)((uint64_t)low * v->fftLength / v->sampleRate);
    uint32_t last = (uint32_t)((uint64_t)high * v->fftLength / v->sampleRate);
    // Bins stay inside the spectrum a caller passes (N values): a band above
    // the Nyquist frequency is cut there.
    if (first > half) first = half;
    if (last > half + 1) last = half + 1;
    // At least one bin, since ComputeVad divides by binCount.
    uint32_t n = last > first + 1 ? last - first : 1;
    if (first + n > v->fftLength) n = v->fftLength - first;
    v->bands[b] = {first, n};
  }
  memset(v->signalHistory, 0, size * sizeof(float));
  memset(v->noiseHistory, 0, size * sizeof(float));
  v->writePosition = v->readPosition = 0;
  v->level = 0.0f;
  v->floor = v->clampedFloor = 3.0f;
  return true;
}

bool JexAudioVadInternalComputeVad(JexAudioVadInternal* v, const float* power, const float* noise,
                                   uint32_t length, bool* speech, float* level) {
  if (length != v->fftLength) {
    VAD_LOG(JEX_LOGLEVEL_ERROR, "wrong length in compute vad.");
    return false;
  }
  if (v->bandCount == 0) {
    VAD_LOG(JEX_LOGLEVEL_ERROR, "frequency ranges haven't been set.");
    return false;
  }
  uint32_t nb = v->bandCount;
  for (uint32_t b = 0; b < nb; ++b) {
    float s = 0, n = 0;
    for (uint32_t k = 0; k < v->bands[b].binCount; ++k) {
      s += power[v->bands[b].firstBin + k];
      n += noise[v->bands[b].firstBin + k];
    }
    v->signalHistory[v->writePosition + b] = s / (float)v->bands[b].binCount;
    v->noiseHistory[v->writePosition + b] = n / (float)v->bands[b].binCount;
  }
  v->writePosition += nb;
  if (v->writePosition >= v->historySize) v->writePosition = 0;
  // readPosition has not moved yet, so current is the row written above.
  uint32_t frames = v->historyLength + 10;
  uint32_t current = v->readPosition / nb;
  float sum = 0;
  // The largest signal of each band over the history, the newest frame
  // first and back round the ring (the same order for every band).
  for (uint32_t b = 0; b < nb; ++b) v->maxSignal[b] = 0;
  for (uint32_t f = 0, frame = current % frames; f < v->historyLength; ++f) {
    const float* row = v->signalHistory + (JexSizeT)frame * nb;
    for (uint32_t b = 0; b < nb; ++b) v->maxSignal[b] = std::max(v->maxSignal[b], row[b]);
    frame = frame == 0 ? frames - 1 : frame - 1;
  }
  for (uint32_t b = 0; b < nb; ++b) {
    float m = v->maxSignal[b];
    // Noise comes from the current frame alone, while the signal is the maximum over the history.
    float n = v->noiseHistory[v->readPosition + b];
    // Without noise, a signal counts as 1e10 (100 dB) and two zeros as 1 (0 dB).
    v->ratio[b] = n > 0 ? m / n : (m > 0 ? 1e10f : 1.0f);
    sum += v->ratio[b];
  }
  float average = sum / (float)nb;
  v->level = average > 0 ? 10.0f * log10f(average) : -100.0f;
  // Only levels under 7 dB move the floor, so speech does not drag it up. At level 5 and floor 3
  // it becomes 0.25 + 2.85 = 3.1, and speech then needs more than 9.1 dB. The floor itself stays
  // unclamped; the copy used for the decision is held to 0 to 4.
  if (v->level < 7.0f) {
    v->floor = 0.05f * v->level + 0.95f * v->floor;
    v->clampedFloor = std::min(4.0f, std::max(0.0f, v->floor));
  }
  v->readPosition += nb;
  if (v->readPosition >= v->historySize) v->readPosition = 0;
  *speech = v->level - v->clampedFloor > v->threshold;
  *level = v->level - v->clampedFloor;
  return true;
}

// Keeps the bands, the threshold and the ring positions: the positions are equal, and on a zeroed
// ring any row can come first.
bool JexAudioVadInternalReset(JexAudioVadInternal* v) {
  if (v->signalHistory != nullptr) memset(v->signalHistory, 0, v->historySize * sizeof(float));
  if (v->noiseHistory != nullptr) memset(v->noiseHistory, 0, v->historySize * sizeof(float));
  v->level = 0.0f;
  v->floor = v->clampedFloor = 3.0f;
  return true;
}

#undef VAD_LOG
