/*
 * Carries one frame of audio through windowing, FFT, power, noise and speech detection and back to
 * samples. The steps build on each other in that order, each reading arrays of the segment that an
 * earlier one filled; the inverse transform turns the spectrum back into timeData. A dual segment
 * keeps the unwindowed samples and their spectrum beside the windowed ones, and the silent flag
 * lets steps skip their work and leave zeros instead. Handles share a segment by reference count,
 * and the factory hands a segment out again once it holds the only reference.
 */
#include "jex/audio/common/jexaudiosegment.h"

#include <string.h>

namespace {

#define SEG_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Segment, __VA_ARGS__)

// Points at a pointer field of a segment, so that one loop can allocate, clear or release arrays
// of different types.
struct ArrayRef {
  void** pointer;
  JexSizeT count;
  JexSizeT size;
};

// The one list behind both allocation and release. Its counts come from the segment's fields, so
// the lengths, bandCount and dual must be set before the first call and stay unchanged until the
// arrays are freed. At most 12 entries come out, which the callers' 16 slots hold.
int Arrays(JexAudioSegmentImpl* s, ArrayRef* out) {
  int n = 0;
  uint32_t L = s->fftLength, K = s->bins, F = s->frameLength;
  out[n++] = {(void**)&s->input, L, sizeof(float)};
  out[n++] = {(void**)&s->output, F, sizeof(float)};
  if (s->dual) out[n++] = {(void**)&s->inputSpectrum, L, sizeof(float)};
  out[n++] = {(void**)&s->timeData, L, sizeof(float)};
  out[n++] = {(void**)&s->spectrum, L, sizeof(float)};
  out[n++] = {(void**)&s->power, K, sizeof(float)};
  out[n++] = {(void**)&s->inputPower, K, sizeof(float)};
  out[n++] = {(void**)&s->smoothedPower, K, sizeof(float)};
  out[n++] = {(void**)&s->noisePower, K, sizeof(float)};
  out[n++] = {(void**)&s->binFlags, K, 1};
  if (s->bandCount != 0) {
    out[n++] = {(void**)&s->bandsA, s->bandCount, sizeof(float)};
    out[n++] = {(void**)&s->bandsB, s->bandCount, sizeof(float)};
  }
  return n;
}

// Skips null pointers and nulls what it frees, so it suits a half-built segment as well as a
// repeated call.
void FreeArrays(JexAudioSegmentImpl* s) {
  ArrayRef refs[16];
  int n = Arrays(s, refs);
  for (int i = 0; i < n; ++i) {
    if (*refs[i].pointer != nullptr)
      JexAllocatorDeallocateArray(s->allocator, *refs[i].pointer, refs[i].count, refs[i].size);
    *refs[i].pointer = nullptr;
  }
}

// The deleter given to the shared pointer. The arrays go first, because the struct holds the only
// pointers to them.
void DeleteSegment(void* object, JexAllocator* allocator) {
  auto* s = (JexAudioSegmentImpl*)object;
  JexAudioSegmentImplDestruct(s);
  JexAllocatorDeallocate(allocator, s, sizeof *s);
}

void Zero(float* p, JexSizeT n) {
  if (p != nullptr && n != 0) memset(p, 0, n * sizeof(float));
}

}  // namespace

JexAudioSegmentImpl* JexAudioSegmentImplConstruct(JexAudioSegmentImpl* s, uint32_t frameLength,
                                                  uint32_t fftLength, uint32_t bandCount,
                                                  uint32_t bandLength, bool dual,
                                                  JexAllocator* allocator) {
  // FreeArrays relies on these null pointers when an allocation fails halfway through the list.
  memset(s, 0, sizeof *s);
  if (frameLength == 0) {
    SEG_LOG(JEX_LOGLEVEL_ERROR, "Audio segment can't have zero framelength.");
    return nullptr;
  }
  if (fftLength < frameLength) {
    SEG_LOG(JEX_LOGLEVEL_ERROR, "Audio segment fft length can't be smaller than framelength.");
    return nullptr;
  }
  // Zero would pass this mask, but the two tests above already rule it out.
  if ((fftLength & (fftLength - 1)) != 0) {
    SEG_LOG(JEX_LOGLEVEL_ERROR, "Audio segment fft length must be a power of 2.");
    return nullptr;
  }
  // Widened to 64 bits, since 65536 bands of length 65536 would wrap to 0 in 32 bits and pass.
  if ((uint64_t)bandCount * bandLength > fftLength) {
    SEG_LOG(JEX_LOGLEVEL_ERROR, "number of bins * bin length can't be greater than framelength fft.");
    return nullptr;
  }
  s->frameLength = frameLength;
  s->fftLength = fftLength;
  // Bins 0 to fftLength / 2 inclusive: 512 gives 257.
  s->bins = fftLength / 2 + 1;
  s->bandCount = bandCount;
  s->bandLength = bandLength;
  s->dual = dual ? 1 : 0;
  s->allocator = allocator;
  ArrayRef refs[16];
  int n = Arrays(s, refs);
  for (int i = 0; i < n; ++i) {
    *refs[i].pointer = JexAllocatorAllocateArray(allocator, refs[i].count, refs[i].size);
    if (*refs[i].pointer == nullptr) {
      SEG_LOG(JEX_LOGLEVEL_ERROR, "Can't allocate memory.");
      FreeArrays(s);
      memset(s, 0, sizeof *s);
      return nullptr;
    }
    memset(*refs[i].pointer, 0, refs[i].count * refs[i].size);
  }
  return s;
}

void JexAudioSegmentImplDestruct(JexAudioSegmentImpl* s) { FreeArrays(s); }

JexAudioSegment* JexAudioSegmentConstruct(JexAudioSegment* handle, uint32_t frameLength,
                                          uint32_t fftLength, uint32_t bandCount,
                                          uint32_t bandLength, bool dual, JexAllocator* allocator) {
  auto* s = (JexAudioSegmentImpl*)JexAllocatorAllocate(allocator, sizeof(JexAudioSegmentImpl));
  if (s == nullptr) return nullptr;
  if (JexAudioSegmentImplConstruct(s, frameLength, fftLength, bandCount, bandLength, dual,
                                   allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, s, sizeof *s);
    return nullptr;
  }
  if (JexSharedPtrConstruct(handle, s, allocator, &DeleteSegment) == nullptr) {
    // Without a shared pointer nothing else owns s, so it is deleted here together with its
    // arrays.
    DeleteSegment(s, allocator);
    return nullptr;
  }
  return handle;
}

JexAudioSegmentImpl* JexAudioSegmentGet(const JexAudioSegment* handle) {
  return (JexAudioSegmentImpl*)JexSharedPtrGet(handle);
}

// Samples are taken only when n equals the frame length; another count keeps the former ones and
// still returns true. A silent segment that is not dual skips the copy as well, while a dual one
// still fills input.
bool JexAudioSegmentImplSetInput(JexAudioSegmentImpl* s, const float* samples, uint32_t n) {
  uint32_t F = s->frameLength, L = s->fftLength;
  // Zero padding up to the transform length: a frame of 320 in a transform of 512 is followed by
  // 192 zeros.
  Zero(s->input + F, L - F);
  if (!s->dual) {
    Zero(s->timeData + F, L - F);
    if (s->silent) return true;
  }
  if (n == F) {
    memcpy(s->input, samples, F * sizeof(float));
    if (!s->dual) memcpy(s->timeData, samples, F * sizeof(float));
  }
  return true;
}

// Without dual the window is applied to timeData in place, so a second call would window it twice.
// With dual each call starts afresh from input, which stays unwindowed.
bool JexAudioSegmentImplApplyWindow(JexAudioSegmentImpl* s, JexAudioProcessingWindow* window) {
  if (s->dual) {
    memcpy(s->timeData, s->input, s->frameLength * sizeof(float));
    Zero(s->timeData + s->frameLength, s->fftLength - s->frameLength);
  }
  if (s->silent) return true;
  return JexAudioProcessingWindowApplyWindowInPlace(window, s->timeData, s->frameLength);
}

bool JexAudioSegmentImplForwardTransform(JexAudioSegmentImpl* s, JexAudioRFFT* fft) {
  // Both transforms run here even when the segment is silent; if the first fails, the second is
  // not tried.
  if (s->dual) {
    return JexAudioRFFTForwardTransform(fft, s->input, s->fftLength, s->inputSpectrum) &&
           JexAudioRFFTForwardTransform(fft, s->timeData, s->fftLength, s->spectrum);
  }
  if (s->silent) {
    Zero(s->spectrum, s->fftLength);
    return true;
  }
  return JexAudioRFFTForwardTransform(fft, s->timeData, s->fftLength, s->spectrum);
}

// Overwrites timeData, windowed or not, with the samples of the current spectrum. When silent it
// clears the spectrum and leaves timeData alone.
bool JexAudioSegmentImplInverseTransform(JexAudioSegmentImpl* s, JexAudioRFFT* fft) {
  if (s->silent) {
    Zero(s->spectrum, s->fftLength);
    return true;
  }
  if (!JexAudioRFFTInverseTransform(fft, s->spectrum, s->fftLength, s->timeData)) return false;
  // A changed spectrum can spread samples past the frame; that tail is dropped, which restores the
  // zero padding.
  Zero(s->timeData + s->frameLength, s->fftLength - s->frameLength);
  return true;
}

bool JexAudioSegmentImplCalculatePower(JexAudioSegmentImpl* s) {
  uint32_t K = s->bins, L = s->fftLength;
  if (s->silent) {
    Zero(s->power, K);
    return true;
  }
  const float* x = s->spectrum;
  s->power[0] = x[0] * x[0];
  // The packed spectrum has a lone real part at each end and re, im pairs between. For L = 8 and K
  // = 5 the loop takes the pairs at 1, 3 and 5 and stops with j = 4 and at = 7, the place of the
  // last real part.
  uint32_t j = 1, at = 1;
  for (; j + 1 < K; ++j, at += 2) s->power[j] = x[at] * x[at] + x[at + 1] * x[at + 1];
  if (at != L - 1 || j != K - 1) {
    SEG_LOG(JEX_LOGLEVEL_ERROR, "problem calculating power.");
    return false;
  }
  s->power[K - 1] = x[L - 1] * x[L - 1];
  return true;
}

bool JexAudioSegmentImplCalculateNoisePower(JexAudioSegmentImpl* s,
                                            JexAudioBackgroundNoiseTracker* tracker) {
  // A silent frame is not given to the tracker, so its zeros do not enter the noise estimate.
  if (s->silent) {
    Zero(s->noisePower, s->bins);
    return true;
  }
  if (JexAudioBackgroundNoiseTrackerInsertDataFloat32(tracker, s->power, s->bins) == nullptr) {
    SEG_LOG(JEX_LOGLEVEL_ERROR, "can't calculate noise power.");
    return false;
  }
  // Copied out so that the segment keeps this frame's values when the tracker goes on to later
  // frames.
  memcpy(s->smoothedPower, JexAudioBackgroundNoiseTrackerGetSmoothedPower(tracker),
         s->bins * sizeof(float));
  memcpy(s->noisePower, JexAudioBackgroundNoiseTrackerGetNoisePower(tracker),
         s->bins * sizeof(float));
  return true;
}

// CalculateNoisePower must have run for this frame, or the power is judged against older noise
// values.
bool JexAudioSegmentImplComputeVad(JexAudioSegmentImpl* s, JexAudioVadInternal* vad) {
  return JexAudioSegmentImplComputeVadAgainst(s, vad, s->noisePower);
}

bool JexAudioSegmentImplComputeVadAgainst(JexAudioSegmentImpl* s, JexAudioVadInternal* vad,
                                          const float* noisePower) {
  if (s->silent) {
    s->speech = 0;
    s->vadLevel = 0;
    return true;
  }
  // The detector takes spectra of its transform length; the segment's power
  // holds K values, so it is read through a bound it cannot pass.
  if (vad->fftLength > s->bins && vad->fftLength != s->fftLength) return false;
  bool speech = false;
  float level = 0;
  if (!JexAudioVadInternalComputeVad(vad, s->power, noisePower, vad->fftLength, &speech, &level))
    return false;
  // Reached only when the detector succeeded; a failure leaves the former speech and vadLevel in
  // place.
  s->speech = speech ? 1 : 0;
  s->vadLevel = level;
  return true;
}

// Keeps the present power apart, because the next CalculatePower overwrites it. Call it before the
// spectrum is changed and its power taken again.
void JexAudioSegmentImplSaveInputPower(JexAudioSegmentImpl* s) {
  memcpy(s->inputPower, s->power, s->bins * sizeof(float));
}

// Copies values into the arrays d already owns, so the two segments stay independent. Different
// lengths are refused before anything is written; dual is not compared and may differ.
bool JexAudioSegmentImplCopy(JexAudioSegmentImpl* d, const JexAudioSegmentImpl* s) {
  if (d->frameLength != s->frameLength || d->fftLength != s->fftLength || d->bins != s->bins ||
      d->bandCount != s->bandCount || d->bandLength != s->bandLength)
    return false;
  uint32_t L = s->fftLength, K = s->bins;
  memcpy(d->timeData, s->timeData, L * sizeof(float));
  memcpy(d->spectrum, s->spectrum, L * sizeof(float));
  memcpy(d->output, s->output, s->frameLength * sizeof(float));
  memcpy(d->power, s->power, K * sizeof(float));
  memcpy(d->inputPower, s->inputPower, K * sizeof(float));
  memcpy(d->smoothedPower, s->smoothedPower, K * sizeof(float));
  memcpy(d->noisePower, s->noisePower, K * sizeof(float));
  if (d->dual) {
    memcpy(d->input, s->input, L * sizeof(float));
    // inputSpectrum is allocated for dual segments only, so both sides must be dual; otherwise d
    // keeps its former one.
    if (s->dual) memcpy(d->inputSpectrum, s->inputSpectrum, L * sizeof(float));
  }
  d->speech = s->speech;
  d->speechBand = s->speechBand;
  d->vadLevel = s->vadLevel;
  d->silent = s->silent;
  d->flag = s->flag;
  d->value = s->value;
  d->timeStamp = s->timeStamp;
  return true;
}

// Clears the samples, spectra and results by hand because later steps return early on the flag. It
// stays set until ClearSilent, or until a Copy brings in another segment's flag.
void JexAudioSegmentImplMarkSilent(JexAudioSegmentImpl* s) {
  uint32_t L = s->fftLength, K = s->bins;
  Zero(s->input, L);
  Zero(s->timeData, L);
  Zero(s->output, s->frameLength);
  if (s->dual) Zero(s->inputSpectrum, L);
  Zero(s->spectrum, L);
  Zero(s->power, K);
  Zero(s->noisePower, K);
  s->silent = 1;
  s->vadLevel = 0;
  s->speech = s->speechBand = 0;
  s->value = 0;
}

// Drops the flag alone: the arrays keep their zeros until SetInput and the later steps fill them.
// The factory does not reset the flag on reuse.
void JexAudioSegmentImplClearSilent(JexAudioSegmentImpl* s) { s->silent = 0; }

// With dual these are the unwindowed samples; without it timeData serves, which is windowed once
// ApplyWindow has run. The pointer leads into the segment's own array.
const float* JexAudioSegmentImplGetAnalysisSamples(const JexAudioSegmentImpl* s) {
  return s->dual ? s->input : s->timeData;
}
const float* JexAudioSegmentImplGetAnalysisSpectrum(const JexAudioSegmentImpl* s) {
  return s->dual ? s->inputSpectrum : s->spectrum;
}

// Factory.

JexAudioSegment* JexAudioSegmentFactoryCreateNewSegment(JexAudioSegmentFactory* f) {
  // Capacity goes 0, 4, 8, 16. Growing may move the list, so a handle pointer returned earlier can
  // go stale.
  if (f->count == f->capacity) {
    JexSizeT grown = f->capacity == 0 ? 4 : 2 * f->capacity;
    auto* list = (JexAudioSegment*)JexAllocatorReallocateArray(f->allocator, f->segments,
                                                               f->capacity, grown,
                                                               sizeof(JexAudioSegment));
    if (list == nullptr) return nullptr;
    f->segments = list;
    f->capacity = grown;
  }
  JexAudioSegment* slot = &f->segments[f->count];
  if (JexAudioSegmentConstruct(slot, f->frameLength, f->fftLength, f->bandCount, f->bandLength,
                               f->dual, f->allocator) == nullptr)
    return nullptr;
  // Counted only after the construction succeeded, so the destructor never meets an unbuilt slot.
  ++f->count;
  ++f->allocated;
  return slot;
}

JexAudioSegmentFactory* JexAudioSegmentFactoryConstruct(JexAudioSegmentFactory* f,
                                                        uint32_t frameLength, uint32_t fftLength,
                                                        uint32_t bandCount, uint32_t bandLength,
                                                        bool dual, const char* name,
                                                        JexAllocator* allocator) {
  memset(f, 0, sizeof *f);
  f->allocator = allocator;
  f->frameLength = frameLength;
  f->fftLength = fftLength;
  f->bandCount = bandCount;
  f->bandLength = bandLength;
  f->dual = dual;
  if (JexStringConstructCStr(&f->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  // One segment is made at once, so GetSegment finds a list that is not empty, and unusable
  // lengths already fail here.
  if (JexAudioSegmentFactoryCreateNewSegment(f) == nullptr) {
    // The list may have been grown before the segment itself failed; it then holds no built handle
    // and only its memory is released.
    if (f->segments != nullptr)
      JexAllocatorDeallocateArray(allocator, f->segments, f->capacity, sizeof(JexAudioSegment));
    JexStringDestruct(&f->name);
    return nullptr;
  }
  return f;
}

void JexAudioSegmentFactoryDestruct(JexAudioSegmentFactory* f) {
  // The handles live inside the list, so the references are given up before its memory.
  for (JexSizeT i = 0; i < f->count; ++i) JexSharedPtrDestruct(&f->segments[i]);
  if (f->segments != nullptr)
    JexAllocatorDeallocateArray(f->allocator, f->segments, f->capacity, sizeof(JexAudioSegment));
  f->segments = nullptr;
  f->count = f->capacity = 0;
  JexStringDestruct(&f->name);
}

// Only the front of the list is tested. With [A, B, C] and A unused, the list becomes [B, C, A]
// and A is returned with its former contents; with A in use a new D is appended, even if B is
// unused. The result points into the list, where the next call may move it.
JexAudioSegment* JexAudioSegmentFactoryGetSegment(JexAudioSegmentFactory* f) {
  if (f->count == 0) {
    SEG_LOG(JEX_LOGLEVEL_ERROR, "Segment factory %s is empty, that should never be the case.",
            f->name.text);
    return nullptr;
  }
  JexAudioSegment oldest = f->segments[0];
  // A count of 1 is the factory's own reference, as the plain copy above adds none. The acquire
  // load keeps later accesses to the segment from moving ahead of this check.
  if (__atomic_load_n(&oldest.refCount->useCount, __ATOMIC_ACQUIRE) != 1) {
    JexAudioSegment* made = JexAudioSegmentFactoryCreateNewSegment(f);
    if (made != nullptr)
      SEG_LOG(JEX_LOGLEVEL_DEBUG, "Audio segment factory %s allocated a new segment, total allocated %zu",
              f->name.text, (size_t)f->allocated);
    return made;
  }
  // Rotate: the oldest goes to the back of the list.
  memmove(f->segments, f->segments + 1, (f->count - 1) * sizeof(JexAudioSegment));
  // The handle moves as plain bytes, so the reference count stays as it was.
  f->segments[f->count - 1] = oldest;
  return &f->segments[f->count - 1];
}

#undef SEG_LOG
