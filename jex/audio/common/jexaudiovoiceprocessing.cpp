/*
 * Suppresses echo and noise in captured audio, with the playback signal as reference. Playback and
 * capture frames wait in separate rings; capture input pulls playback forward, cuts it into
 * half-overlapped segments and files those in the echo suppressor's slot ring. Capture output
 * takes a queued frame once playback has passed it, pairs its segments with slots near the
 * estimated delay, derives gains per bin, may mute transient noise, subtracts steady noise and
 * overlap-adds the result into the frame. The segment creators, the suppressor and the output
 * buffer carry state from packet to packet, so frames must be processed in order.
 */
#include "jex/audio/common/jexaudiovoiceprocessing.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

#define VP_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_VoiceProcessing, __VA_ARGS__)
#define SEG_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Segment, __VA_ARGS__)

const int64_t kVoiceNsPerMs = 1000000;
// Length of the suppressor's ring of playback segments. At the unit's hop of 4 ms it spans 524 ms,
// which bounds how far back SlotBefore can reach.
const uint32_t kSlots = 131;

// Band layout shared by the segment factories and the echo suppressor. The products are 28, 56 and
// 64 bins, within the 33, 65 and 129 bins that 8 ms frames give at 8000, 16000 and 32000 Hz. Rates
// other than the first two take the last layout.
void Bands(uint32_t rate, uint32_t* count, uint32_t* perBand) {
  if (rate == 8000) {
    *count = 7;
    *perBand = 4;
  } else if (rate == 16000) {
    *count = 8;
    *perBand = 7;
  } else {
    *count = 16;
    *perBand = 4;
  }
}

// Zeroed array, or null when the allocation fails. The same n must be given to FreeVoiceFloats
// later.
float* Floats(JexAllocator* a, uint64_t n) {
  auto* p = (float*)JexAllocatorAllocateArray(a, n, sizeof(float));
  if (p != nullptr) memset(p, 0, n * sizeof(float));
  return p;
}
// Takes the pointer by reference and nulls it, and skips null, so error paths can release a whole
// group of arrays without knowing which of them were allocated.
void FreeVoiceFloats(JexAllocator* a, float*& p, uint64_t n) {
  if (p != nullptr) JexAllocatorDeallocateArray(a, p, n, sizeof(float));
  p = nullptr;
}

}  // namespace

// Adds into out instead of overwriting it. The overlap-add in ProcessCaptureFrame depends on that,
// and on the buffer tail being zeroed between packets.
bool JexAudioVectorAdd(const float* in, float* out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) out[i] += in[i];
  return true;
}
// On count 0 the result is left untouched, so callers preset it to 0. A NaN sample never wins the
// comparison and is passed over.
bool JexAudioVectorMaxAbs(const float* values, float* result, uint64_t count) {
  if (count == 0) return false;
  float m = 0;
  for (uint64_t i = 0; i < count; ++i) m = std::max(m, fabsf(values[i]));
  *result = m;
  return true;
}
bool JexAudioVectorScaleTo(const float* in, float factor, float* out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) out[i] = factor * in[i];
  return true;
}
bool JexAudioVectorSquare(const float* in, float* out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) out[i] = in[i] * in[i];
  return true;
}

// Segment creator.

JexAudioSegmentCreator* JexAudioSegmentCreatorConstruct(JexAudioSegmentCreator* c, int64_t interval,
                                                        int64_t frameTime, uint32_t sampleRate,
                                                        uint32_t frameLength, const char* name,
                                                        JexAllocator* a) {
  // The zeros matter beyond the pointers: expectedTime 0 tells SetFrame that the clock has not
  // started.
  memset((void*)c, 0, sizeof *c);
  c->allocator = a;
  c->interval = interval;
  // Segments overlap by half, so the hop is half a frame in time and in samples: 8 ms and 256
  // samples give 4 ms and 128 samples.
  c->advanceTime = frameTime / 2;
  c->sampleRate = sampleRate;
  c->frameLength = frameLength;
  c->advance = frameLength / 2;
  c->fftLength = 1;
  while (c->fftLength < frameLength) c->fftLength *= 2;
  c->bins = c->fftLength / 2 + 1;
  uint32_t bands, perBand;
  Bands(sampleRate, &bands, &perBand);
  // 60 ms expressed in hops: 32000 * 60 / 1000 / 128 = 15. A result of 0 is raised to 1 below,
  // because the VAD constructor refuses an empty history.
  uint32_t history = sampleRate * 60 / 1000 / c->advance;
  int step = 0;
  JexSharedPtrConstructDefault(&c->current);
  // step counts the parts built so far; a break drops to the teardown, which undoes exactly those
  // in reverse. The transform comes last and so needs no step of its own. A new part needs its
  // step and its teardown line in the matching place.
  do {
    if (JexStringConstructCStr(&c->name, name != nullptr ? name : "", a) == nullptr) break;
    step = 1;
    if (JexAudioSegmentFactoryConstruct(&c->factory, frameLength, c->fftLength, bands, perBand, false,
                                        name, a) == nullptr)
      break;
    step = 2;
    if (JexAudioProcessingWindowConstruct(&c->window, JEX_AUDIOWINDOWTYPE_Sine, frameLength, a) == nullptr) break;
    step = 3;
    if (JexAudioBackgroundNoiseTrackerConstruct(&c->tracker, sampleRate, 3.0f,
                                                (float)(c->advanceTime / kVoiceNsPerMs), c->bins,
                                                a) == nullptr)
      break;
    step = 4;
    if (JexAudioVadInternalConstruct(&c->vad, sampleRate, c->fftLength, history == 0 ? 1 : history, a) == nullptr)
      break;
    step = 5;
    // Runs at step 5, so a failure here still destructs the VAD. That is harmless, because
    // SetBandInfo has already released its arrays and FreeBands_ skips null.
    if (!JexAudioVadInternalSetBandInfo(&c->vad, kJexAudioVadTwelveBands, 12)) break;
    if (JexAudioSignalDividerConstruct(&c->divider, frameLength, c->advance, a) == nullptr) break;
    step = 6;
    if (JexAudioRFFTConstruct(&c->fft, c->fftLength, a) == nullptr) break;
    return c;
  } while (false);
  if (step >= 6) JexAudioSignalDividerDestruct(&c->divider);
  if (step >= 5) JexAudioVadInternalDestruct(&c->vad);
  if (step >= 4) JexAudioBackgroundNoiseTrackerDestruct(&c->tracker);
  if (step >= 3) JexAudioProcessingWindowDestruct(&c->window);
  if (step >= 2) JexAudioSegmentFactoryDestruct(&c->factory);
  if (step >= 1) JexStringDestruct(&c->name);
  return nullptr;
}

void JexAudioSegmentCreatorDestruct(JexAudioSegmentCreator* c) {
  JexSharedPtrDestruct(&c->current);
  JexAudioRFFTDestruct(&c->fft);
  JexAudioSignalDividerDestruct(&c->divider);
  JexAudioVadInternalDestruct(&c->vad);
  JexAudioBackgroundNoiseTrackerDestruct(&c->tracker);
  JexAudioProcessingWindowDestruct(&c->window);
  JexAudioSegmentFactoryDestruct(&c->factory);
  JexStringDestruct(&c->name);
}

// Compares the frame's time with a running clock, keeps the frame for GetSegment and scans it for
// silence and clipping. A frame without a time counts as time 0. GetSegment is then called until
// it returns null, before the next frame is set.
bool JexAudioSegmentCreatorSetFrame(JexAudioSegmentCreator* c, JexAudioFrame* frame) {
  int64_t t = JexMediaFrameGetTimestamp(frame);
  if (t == INT64_MAX) t = 0;
  // 0 means no clock yet, so the first frame sets it and cannot report a jump.
  if (c->expectedTime == 0) {
    c->expectedTime = t;
    c->pendingJump = 0;
  } else {
    c->expectedTime += c->interval;
    // A frame later than expected reports the whole gap, and the clock follows in 4 ms steps until
    // at most 4 ms remain. With a 20 ms interval, expected 120 and actual 130 ms give a jump of 10
    // ms and a clock of 128. The next frame at 150 is expected at 148, and the consumers ignore
    // such a jump of 2 ms. A frame earlier than expected changes nothing.
    if (c->expectedTime < t) {
      c->pendingJump = t - c->expectedTime;
      while (t - c->expectedTime > 4 * kVoiceNsPerMs) c->expectedTime += 4 * kVoiceNsPerMs;
    }
  }
  JexSharedPtrAssign(&c->current, frame);
  const float* x = (const float*)JexAudioFrameGetData(frame);
  uint64_t n = JexAudioFrameGetNumSamples(frame);
  float peak = 0;
  JexAudioVectorMaxAbs(x, &peak, n);
  c->frameSilent = n == 0 || peak == 0.0f;
  c->frameClipped = false;
  // A frame is clipped when a run of at least two samples beyond 0.95 on the same side is ended by
  // another sample, or at once when a run opens at full scale. So 0.96, 0.97, 0.5 is flagged at
  // 0.5, while 0.96, 0.5 is not, and a first 1.0 is flagged directly. The loop stops at the first
  // hit.
  int run = 0;  // +len positive run, -len negative run
  for (uint64_t i = 0; i < n && !c->frameClipped; ++i) {
    float v = x[i];
    if (run > 0) {
      if (v >= 0.95f) {
        ++run;
        continue;
      }
      if (run >= 2) c->frameClipped = true;
      run = 0;
      continue;  // the sample that ends a run starts none
    }
    if (run < 0) {
      if (v <= -0.95f) {
        --run;
        continue;
      }
      if (run <= -2) c->frameClipped = true;
      run = 0;
      continue;
    }
    if (v >= 0.95f) {
      run = 1;
      if (v >= 1.0f) c->frameClipped = true;
    } else if (v < -0.95f) {
      run = -1;
      if (v <= -1.0f) c->frameClipped = true;
    }
  }
  return true;
}

// Cuts the next block from the current frame and analyses it. Callers loop until null, which comes
// when there is no frame or no block to give, and also after a failed step. The handle comes from
// the factory; InsertSlot takes its own reference to keep a segment longer.
JexAudioSegment* JexAudioSegmentCreatorGetSegment(JexAudioSegmentCreator* c) {
  if (JexSharedPtrIsNull(&c->current)) return nullptr;
  const float* block = JexAudioSignalDividerGetBlock(
      &c->divider, (const float*)JexAudioFrameGetData(&c->current), JexAudioFrameGetNumSamples(&c->current));
  if (block == nullptr) return nullptr;
  JexAudioSegment* handle = JexAudioSegmentFactoryGetSegment(&c->factory);
  if (handle == nullptr) return nullptr;
  JexAudioSegmentImpl* s = JexAudioSegmentGet(handle);
  float peak = 0;
  JexAudioVectorMaxAbs(block, &peak, c->frameLength);
  if (peak == 0.0f) c->frameSilent = true;
  // Silent segments skip everything below, so digital silence reaches neither the noise tracker
  // nor the VAD history. GainStage and DetectionStage test the silent mark before they use the
  // power.
  if (c->frameSilent) {
    JexAudioSegmentImplMarkSilent(s);
  } else {
    JexAudioSegmentImplClearSilent(s);
    s->flag = c->frameClipped;
    float energy = 0;
    for (uint32_t i = 0; i < c->frameLength; ++i) energy += block[i] * block[i];
    // Root of the summed squares, not of their mean, so it grows with the frame length. It is
    // taken before the window is applied.
    s->value = sqrtf(energy);
    // The steps build on each other: windowed samples, then spectrum, power, noise power and
    // finally the VAD, which compares the last two. The order cannot be changed.
    if (!JexAudioSegmentImplSetInput(s, block, c->frameLength)) {
      SEG_LOG(JEX_LOGLEVEL_ERROR, "problem setting data in time domain.");
      return nullptr;
    }
    if (!JexAudioSegmentImplApplyWindow(s, &c->window)) {
      SEG_LOG(JEX_LOGLEVEL_ERROR, "problem applying window to time domain.");
      return nullptr;
    }
    if (!JexAudioSegmentImplForwardTransform(s, &c->fft)) {
      SEG_LOG(JEX_LOGLEVEL_ERROR, "problem with fft forward transform.");
      return nullptr;
    }
    if (!JexAudioSegmentImplCalculatePower(s)) {
      SEG_LOG(JEX_LOGLEVEL_ERROR, "problem with calculating power.");
      return nullptr;
    }
    if (!JexAudioSegmentImplCalculateNoisePower(s, &c->tracker)) {
      SEG_LOG(JEX_LOGLEVEL_ERROR, "problem with calculating noise power.");
      return nullptr;
    }
    if (!JexAudioSegmentImplComputeVad(s, &c->vad)) {
      SEG_LOG(JEX_LOGLEVEL_ERROR, "problem calculating vad.");
      return nullptr;
    }
  }
  // The segment's time field carries the pending jump, once per frame.
  s->timeStamp = (uint64_t)c->pendingJump;
  c->pendingJump = 0;
  return handle;
}

// Echo suppressor.

namespace {

bool AesConstruct(JexAudioAes* aes, uint32_t rate, uint32_t fftLength, uint32_t advance, uint32_t frameLength,
                  JexAllocator* a) {
  // Zeroing lets the error path release the arrays whatever was reached, and leaves the ring empty
  // with no playback started.
  memset((void*)aes, 0, sizeof *aes);
  aes->allocator = a;
  aes->fftLength = fftLength;
  aes->bins = fftLength / 2 + 1;
  aes->advance = advance;
  aes->sampleRate = rate;
  aes->filterCount = 6;
  Bands(rate, &aes->bandCount, &aes->binsPerBand);
  uint32_t K = aes->bins, B = aes->bandCount;
  aes->gains = Floats(a, K);
  aes->squaredGains = Floats(a, K);
  aes->residual = Floats(a, K);
  aes->captureBandPower = Floats(a, B);
  aes->captureBandNoise = Floats(a, B);
  aes->playbackBandPower = Floats(a, B);
  aes->playbackBandNoise = Floats(a, B);
  bool ok = aes->gains && aes->squaredGains && aes->residual && aes->captureBandPower && aes->captureBandNoise &&
            aes->playbackBandPower && aes->playbackBandNoise;
  // filters counts completed filters only. The one that fails releases its own gains on the spot
  // and breaks before the increment, so the teardown loop touches just the finished ones. The rate
  // handed to each filter is hops per second: 32000 / 128 = 250.
  uint32_t filters = 0;
  for (; ok && filters < 6; ++filters) {
    aes->filters[filters].gains = Floats(a, K);
    if (aes->filters[filters].gains == nullptr ||
        JexAudioFDAFConstruct(&aes->filters[filters].fdaf, fftLength, (float)rate / advance, 1.0f, a) == nullptr) {
      FreeVoiceFloats(a, aes->filters[filters].gains, K);
      ok = false;
      break;
    }
  }
  // Once ok is false the remaining lines do nothing, so parts says how far construction came: 1
  // and 2 the accumulators, 3 the detector, 4 the sorter, 5 the VAD, 6 its bands, 7 the segment
  // factory. Setting the bands counts but builds no object, hence no teardown for 6.
  int parts = 0;
  if (ok && JexAudioPowerAccumulatorConstruct(&aes->captureAccumulator, B, aes->binsPerBand, a)) ++parts; else ok = false;
  if (ok && JexAudioPowerAccumulatorConstruct(&aes->playbackAccumulator, B, aes->binsPerBand, a)) ++parts; else ok = false;
  if (ok && JexAudioEchoDelayDetectorConstruct(&aes->detector, 2500, 125, B, a)) ++parts; else ok = false;
  if (ok && JexAudioKeySorterConstruct(&aes->sorter, B, a)) ++parts; else ok = false;
  uint32_t history = rate * 60 / 1000 / advance;
  if (ok && JexAudioVadInternalConstruct(&aes->vad, rate, fftLength, history == 0 ? 1 : history, a)) ++parts; else ok = false;
  if (ok && JexAudioVadInternalSetBandInfo(&aes->vad, kJexAudioVadTwelveBands, 12)) ++parts; else ok = false;
  if (ok && JexAudioSegmentFactoryConstruct(&aes->fillers, frameLength, fftLength, B, aes->binsPerBand, false,
                                            "fillers", a)) ++parts; else ok = false;
  for (uint32_t i = 0; i < kSlots; ++i) JexSharedPtrConstructDefault(&aes->slots[i].segment);
  if (ok) return true;
  if (parts >= 7) JexAudioSegmentFactoryDestruct(&aes->fillers);
  if (parts >= 5) JexAudioVadInternalDestruct(&aes->vad);
  if (parts >= 4) JexAudioKeySorterDestruct(&aes->sorter);
  if (parts >= 3) JexAudioEchoDelayDetectorDestruct(&aes->detector);
  if (parts >= 2) JexAudioPowerAccumulatorDestruct(&aes->playbackAccumulator);
  if (parts >= 1) JexAudioPowerAccumulatorDestruct(&aes->captureAccumulator);
  // Walks back over the completed filters; the post-decrement makes the first index the last one
  // built.
  while (filters-- > 0) {
    JexAudioFDAFDestruct(&aes->filters[filters].fdaf);
    FreeVoiceFloats(a, aes->filters[filters].gains, K);
  }
  for (float** p : {&aes->gains, &aes->squaredGains, &aes->residual}) FreeVoiceFloats(a, *p, K);
  for (float** p : {&aes->captureBandPower, &aes->captureBandNoise, &aes->playbackBandPower, &aes->playbackBandNoise})
    FreeVoiceFloats(a, *p, B);
  return false;
}

// The array sizes are derived again from bins and bandCount, so these must not change after
// construction.
void AesDestruct(JexAudioAes* aes) {
  JexAllocator* a = aes->allocator;
  uint32_t K = aes->bins, B = aes->bandCount;
  for (uint32_t i = 0; i < kSlots; ++i) JexSharedPtrDestruct(&aes->slots[i].segment);
  JexAudioSegmentFactoryDestruct(&aes->fillers);
  JexAudioVadInternalDestruct(&aes->vad);
  JexAudioKeySorterDestruct(&aes->sorter);
  JexAudioEchoDelayDetectorDestruct(&aes->detector);
  JexAudioPowerAccumulatorDestruct(&aes->playbackAccumulator);
  JexAudioPowerAccumulatorDestruct(&aes->captureAccumulator);
  for (uint32_t f = 0; f < 6; ++f) {
    JexAudioFDAFDestruct(&aes->filters[f].fdaf);
    FreeVoiceFloats(a, aes->filters[f].gains, K);
  }
  for (float** p : {&aes->gains, &aes->squaredGains, &aes->residual}) FreeVoiceFloats(a, *p, K);
  for (float** p : {&aes->captureBandPower, &aes->captureBandNoise, &aes->playbackBandPower, &aes->playbackBandNoise})
    FreeVoiceFloats(a, *p, B);
}

// Forgets what belongs to the playback side: filters, delay, residual VAD and slots. Clearing
// playbackStarted makes InputCaptureSegment pass segments through with unit gains until a real
// playback segment arrives. Clearing wrapped and writePosition makes SlotBefore treat the whole
// ring as empty.
void AesResetFarEnd(JexAudioAes* aes) {
  for (uint32_t f = 0; f < 6; ++f) JexAudioFDAFReset(&aes->filters[f].fdaf);
  JexAudioEchoDelayDetectorReset(&aes->detector);
  JexAudioVadInternalReset(&aes->vad);
  for (uint32_t i = 0; i < kSlots; ++i) {
    JexSharedPtrDestruct(&aes->slots[i].segment);
    JexSharedPtrConstructDefault(&aes->slots[i].segment);
    aes->slots[i].real = false;
  }
  aes->writePosition = 0;
  aes->wrapped = false;
  aes->backlog = 0;
  aes->playbackStarted = false;
}

// Writes over the oldest slot once the ring has wrapped. A slot without a segment stands for a hop
// of missing playback and keeps the distances between slots equal to time. backlog counts slots
// that no capture segment has been paired with yet.
void InsertSlot(JexAudioAes* aes, JexAudioSegment* segment, bool real) {
  JexAudioAesSlot* slot = &aes->slots[aes->writePosition];
  JexSharedPtrDestruct(&slot->segment);
  if (segment != nullptr)
    JexSharedPtrConstructCopy(&slot->segment, segment);
  else
    JexSharedPtrConstructDefault(&slot->segment);
  slot->real = real;
  if (++aes->writePosition == kSlots) {
    aes->writePosition = 0;
    aes->wrapped = true;
  }
  ++aes->backlog;
}

// The real slot `back` slots before the newest, or null.
JexAudioSegmentImpl* SlotBefore(JexAudioAes* aes, uint64_t back) {
  // Before the first wrap only writePosition slots have been filled.
  uint64_t held = aes->wrapped ? kSlots : aes->writePosition;
  if (back >= held) return nullptr;
  // writePosition is the next slot to write, so the newest is one before it; adding kSlots keeps
  // the unsigned sum from going below zero. With writePosition 2, back 0 gives slot 1, back 1 slot
  // 0 and, after a wrap, back 2 slot 130.
  uint64_t at = (aes->writePosition + kSlots - 1 - back) % kSlots;
  if (!aes->slots[at].real) return nullptr;
  return JexAudioSegmentGet(&aes->slots[at].segment);
}

// Each capture hop uses up one playback slot, oldest first: with a backlog of 3 it becomes 2 and
// the slot two before the newest is returned. With no backlog the newest slot is returned again.
// The result is null for a filler or a slot no longer held.
JexAudioSegmentImpl* NextPartner(JexAudioAes* aes) {
  if (aes->backlog > 0) --aes->backlog;
  return SlotBefore(aes, aes->backlog);
}

}  // namespace

// Files one playback segment in the ring, after fillers for the time that was skipped. While the
// suppressor is disabled nothing is stored and the call still succeeds.
bool JexAudioAesInputPlaybackSegment(JexAudioAes* aes, JexAudioSegment* segment) {
  if (!aes->enabled) return true;
  JexAudioSegmentImpl* s = JexAudioSegmentGet(segment);
  int64_t jump = (int64_t)s->timeStamp;
  if (jump > 4 * kVoiceNsPerMs) {
    // Jump in 4 ms hops, rounded up, less one for the segment itself: 10 ms gives 3 - 1 = 2
    // fillers. This equals the number of steps by which SetFrame moved its clock for the same
    // jump.
    uint64_t fillers = (uint64_t)((jump + 4 * kVoiceNsPerMs - 1) / (4 * kVoiceNsPerMs)) - 1;
    for (uint64_t i = 0; i < fillers; ++i) InsertSlot(aes, nullptr, false);
    VP_LOG(JEX_LOGLEVEL_WARNING, "Playback time jump %u segments.", (unsigned)fillers);
  }
  InsertSlot(aes, segment, true);
  aes->playbackStarted = true;
  return true;
}

// Feeds one hop of band powers to the delay detector and reads back its delay, in slots. Either
// side may be null or silent and is then passed as null, so the detector still gets one entry for
// each hop. On failure delay is not written.
bool JexAudioAesEstimateDelay(JexAudioAes* aes, JexAudioSegmentImpl* capture, JexAudioSegmentImpl* playback,
                              uint64_t* delay) {
  uint32_t B = aes->bandCount;
  const float* cp = nullptr;
  const float* cn = nullptr;
  const float* pp = nullptr;
  const float* pn = nullptr;
  if (capture != nullptr && !capture->silent) {
    const float* power = JexAudioPowerAccumulatorCalculateBins(&aes->captureAccumulator, capture->power, capture->bins);
    if (power == nullptr) return false;
    // Copied because the same accumulator runs again for the noise a few lines down.
    memcpy(aes->captureBandPower, power, B * sizeof(float));
    const float* noise = JexAudioPowerAccumulatorCalculateBins(&aes->captureAccumulator, capture->noisePower, capture->bins);
    if (noise == nullptr) return false;
    memcpy(aes->captureBandNoise, noise, B * sizeof(float));
    cp = aes->captureBandPower;
    cn = aes->captureBandNoise;
  }
  if (playback != nullptr && !playback->silent) {
    const float* power = JexAudioPowerAccumulatorCalculateBins(&aes->playbackAccumulator, playback->power, playback->bins);
    if (power == nullptr) return false;
    memcpy(aes->playbackBandPower, power, B * sizeof(float));
    const float* noise = JexAudioPowerAccumulatorCalculateBins(&aes->playbackAccumulator, playback->noisePower, playback->bins);
    if (noise == nullptr) return false;
    memcpy(aes->playbackBandNoise, noise, B * sizeof(float));
    // During playback speech the noise of all bands is raised by a common factor. The eighth band
    // in the sorter's order supplies the power to noise ratio, hence the need for at least 8
    // bands; the 7 bands of 8000 Hz skip this. The order array has room for 32, and Bands gives at
    // most 16.
    if (playback->speech && B >= 8) {
      uint64_t order[32];
      for (uint32_t i = 0; i < B; ++i) order[i] = i;
      JexAudioKeySorterSort(&aes->sorter, aes->playbackBandNoise, order, B);
      uint64_t band = order[7];
      float d = aes->playbackBandNoise[band] > 0 ? aes->playbackBandPower[band] / aes->playbackBandNoise[band] : 0;
      if (d > 1) {
        // The factor is the largest power of two below the rounded-up ratio, and at least 1. A
        // ratio of 4.3 gives c = 5 and factor 4; a ratio of exactly 4 gives factor 2.
        float c = ceilf(d), factor = 1;
        while (factor * 2 < c) factor *= 2;
        for (uint32_t i = 0; i < B; ++i) aes->playbackBandNoise[i] *= factor;
      }
    }
    pp = aes->playbackBandPower;
    pn = aes->playbackBandNoise;
  }
  if (!JexAudioEchoDelayDetectorInsertBins(&aes->detector, cp, cn, pp, pn, B)) return false;
  *delay = JexAudioEchoDelayDetectorGetDelay(&aes->detector);
  return true;
}

// Leaves amplitude gains, squared gains and residual power for each bin in the suppressor, where
// DetectionStage and GainStage pick them up. Speech and level start from the segment's own VAD
// result and are replaced at the end by a decision on the residual, so that echo alone does not
// count as speech.
bool JexAudioAesInputCaptureSegment(JexAudioAes* aes, JexAudioSegmentImpl* s, bool* speech, float* level) {
  uint32_t K = aes->bins;
  for (uint32_t k = 0; k < K; ++k) aes->gains[k] = 1.0f;
  *speech = s->speech != 0;
  *level = s->vadLevel;
  // Without a reference the gains stay 1 and the residual equals the input. The arrays are still
  // filled, because the later stages read them either way.
  if (!aes->enabled || !aes->playbackStarted) {
    for (uint32_t k = 0; k < K; ++k) {
      aes->squaredGains[k] = 1.0f;
      aes->residual[k] = s->power[k];
    }
    return true;
  }
  int64_t jump = (int64_t)s->timeStamp;
  uint64_t delay = 0;
  if (jump > 4 * kVoiceNsPerMs) {
    // Same count as for playback jumps. Each skipped capture hop is shown to the detector as null
    // but still uses up its playback partner, so both streams stay aligned in time.
    uint64_t steps = (uint64_t)((jump + 4 * kVoiceNsPerMs - 1) / (4 * kVoiceNsPerMs)) - 1;
    for (uint64_t i = 0; i < steps; ++i)
      if (!JexAudioAesEstimateDelay(aes, nullptr, NextPartner(aes), &delay)) return false;
    VP_LOG(JEX_LOGLEVEL_WARNING, "Capture time jump %u segments.", (unsigned)steps);
  }
  // This partner is the playback slot of the same hop, without any delay applied; the detector
  // finds the delay from such pairs.
  if (!JexAudioAesEstimateDelay(aes, s, NextPartner(aes), &delay)) return false;
  bool farClipped = false;
  for (uint32_t i = 0; i < 6; ++i) {
    JexAudioAesFilter* f = &aes->filters[i];
    // Filter i looks at the slot backlog + delay - i before the newest, so filter 0 sits at the
    // estimated delay and the others follow with newer playback. With backlog 0 and delay 1, reach
    // is 2: filters 0 and 1 take slots 1 and 0 back. For the others the test keeps the unsigned
    // subtraction from wrapping, and they get no partner.
    uint64_t reach = aes->backlog + delay + 1;
    JexAudioSegmentImpl* partner = reach >= i + 1 ? SlotBefore(aes, reach - i - 1) : nullptr;
    if (partner != nullptr) {
      if (partner->flag) farClipped = true;
      if (!JexAudioFDAFInsertSegment(&f->fdaf, s, partner, aes->fftLength)) return false;
      // A copy for this hop; a filter without a partner gets ones below, so it has no say in the
      // minimum.
      memcpy(f->gains, f->fdaf.gain, K * sizeof(float));
    } else {
      for (uint32_t k = 0; k < K; ++k) f->gains[k] = 1.0f;
    }
    // For each bin the filter that suppresses most decides.
    for (uint32_t k = 0; k < K; ++k) aes->gains[k] = std::min(aes->gains[k], f->gains[k]);
  }
  float total = 0, left = 0;
  for (uint32_t k = 0; k < K; ++k) {
    // Lower limit of -100 dB, which the mute branch below also uses as its gain.
    aes->gains[k] = std::max(aes->gains[k], 1e-5f);
    aes->squaredGains[k] = aes->gains[k] * aes->gains[k];
    aes->residual[k] = s->power[k] * aes->squaredGains[k];
    total += s->power[k];
    left += aes->residual[k];
  }
  // When either side clipped, the capture holds speech and the filters already removed more than
  // three quarters of the power, the rest is pushed down to the limit too. With a total of 8, a
  // remainder of 1.9 is muted and one of 2 is kept.
  if ((s->flag || farClipped) && s->speech && 4 * left < total) {
    for (uint32_t k = 0; k < K; ++k) {
      aes->gains[k] = 1e-5f;
      aes->squaredGains[k] = 1e-10f;
      aes->residual[k] = s->power[k] * 1e-10f;
    }
  }
  // The length given is N although the residual holds N / 2 + 1 values. That fits, because
  // SetBandInfo cuts the bands at bin N / 2.
  if (!JexAudioVadInternalComputeVad(&aes->vad, aes->residual, s->noisePower, aes->fftLength, speech, level))
    return false;
  return true;
}

// Gain stage.

namespace {

// Builds the window, the transform and the work arrays, or releases whatever it built and returns
// false. The allocator is not stored, so GainStageDestruct has to be given the same one.
bool GainStageConstruct(JexAudioSuppressionGainStage* g, uint32_t rate, uint32_t frameLength, uint32_t fftLength,
                        JexAllocator* a) {
  memset((void*)g, 0, sizeof *g);
  g->frameLength = frameLength;
  g->fftLength = fftLength;
  g->bins = fftLength / 2 + 1;
  g->floor = 1e-4f;
  if (JexAudioProcessingWindowConstruct(&g->window, JEX_AUDIOWINDOWTYPE_Sine, frameLength, a) == nullptr) return false;
  if (JexAudioRFFTConstruct(&g->fft, fftLength, a) == nullptr) {
    JexAudioProcessingWindowDestruct(&g->window);
    return false;
  }
  g->output = Floats(a, fftLength);
  g->spectrum = Floats(a, fftLength);
  g->levelRatio = Floats(a, g->bins);
  g->bandFactor = Floats(a, g->bins);
  g->target = Floats(a, g->bins);
  g->residual = Floats(a, g->bins);
  if (!g->output || !g->spectrum || !g->levelRatio || !g->bandFactor || !g->target || !g->residual) {
    FreeVoiceFloats(a, g->output, fftLength);
    FreeVoiceFloats(a, g->spectrum, fftLength);
    for (float** p : {&g->levelRatio, &g->bandFactor, &g->target, &g->residual})
      FreeVoiceFloats(a, *p, g->bins);
    JexAudioRFFTDestruct(&g->fft);
    JexAudioProcessingWindowDestruct(&g->window);
    return false;
  }
  // Weight of the noise subtraction by frequency. At 32000 Hz and N = 256 a bin is 125 Hz wide, so
  // bins 0 to 8 get 1, bins 9 to 112 (14000 Hz) get 2.5 and the rest get 1.5.
  for (uint32_t k = 0; k < g->bins; ++k) {
    float f = (float)k * rate / fftLength;
    g->bandFactor[k] = f <= 1000 ? 1.0f : (f <= rate / 2.0f - 2000 ? 2.5f : 1.5f);
  }
  return true;
}

void GainStageDestruct(JexAudioSuppressionGainStage* g, JexAllocator* a) {
  FreeVoiceFloats(a, g->output, g->fftLength);
  FreeVoiceFloats(a, g->spectrum, g->fftLength);
  for (float** p : {&g->levelRatio, &g->bandFactor, &g->target, &g->residual})
    FreeVoiceFloats(a, *p, g->bins);
  JexAudioRFFTDestruct(&g->fft);
  JexAudioProcessingWindowDestruct(&g->window);
}

// Turns a segment into a windowed time block ready for overlap-add. It works on a copy of the
// spectrum, so the segment keeps its own. The block belongs to the stage and lasts until the next
// call.
const float* GainStage(JexAudioSuppressionGainStage* g, JexAudioSegmentImpl* s, const float* squaredGains, bool mute) {
  uint32_t L = g->fftLength, K = g->bins;
  memcpy(g->spectrum, s->spectrum, L * sizeof(float));
  // A disabled stage or a silent segment still goes through the inverse transform and the window,
  // because the overlap-add needs a block for every hop.
  if (g->enabled && !s->silent) {
    for (uint32_t k = 0; k < K; ++k) {
      float noise = s->noisePower[k];
      g->residual[k] = squaredGains[k] * s->power[k];
      if (mute) {
        // Muting aims 40 dB below the noise estimate, which is also the lowest target of the
        // normal branch.
        g->target[k] = 1e-4f * noise;
      } else {
        // Signal to noise in dB after echo suppression; the limits keep the logarithm and the
        // division finite when either power is 0.
        float d = 10.0f * log10f(std::max(g->residual[k], 1e-20f) / std::max(noise, 1e-20f));
        // Weak signals have more noise subtracted. The line meets both ends: 6.6 + 1.4 = 8 at -5
        // dB and 6.6 - 5.6 = 1 at 20 dB. With noise 1 and residual 10, d is 10 and beta 3.8, which
        // leaves 6.2 at a band factor of 1 and 0.5 at 2.5.
        float beta = d < -5 ? 8.0f : (d <= 20 ? 6.6f - 0.28f * d : 1.0f);
        g->levelRatio[k] = d;
        g->target[k] = std::max(g->residual[k] - g->bandFactor[k] * beta * noise, 1e-4f * noise);
      }
      float P = s->power[k];
      // Nothing to scale, and the division below would fail.
      if (P == 0.0f) continue;
      // Relative to the original power, since the copied spectrum has no echo gain applied yet;
      // the target already includes it through the residual.
      float gain = sqrtf(g->target[k] / P);
      // Packed real spectrum: index 0 is the constant term, L - 1 the Nyquist bin, and each bin
      // between has its pair at 2k - 1 and 2k. For L = 256, bin 127 is at 253 and 254, and bin 128
      // at 255.
      if (k == 0) {
        g->spectrum[0] *= gain;
      } else if (k == K - 1) {
        g->spectrum[L - 1] *= gain;
      } else {
        g->spectrum[2 * k - 1] *= gain;
        g->spectrum[2 * k] *= gain;
      }
    }
  }
  JexAudioRFFTInverseTransform(&g->fft, g->spectrum, L, g->output);
  // The segment was already windowed before the transform. Two sine windows multiply to a squared
  // sine, and squared sines half a frame apart add up to 1, so unchanged segments overlap-add to
  // the original level.
  for (uint32_t i = 0; i < g->frameLength; ++i) g->output[i] *= g->window.coefficients[i];
  return g->output;
}

}  // namespace

// Detection stage.

namespace {

bool DetectionConstruct(JexAudioNoiseDetectionStage* d, uint32_t rate, uint32_t frameLength, uint32_t fftLength,
                        JexAllocator* a) {
  memset((void*)d, 0, sizeof *d);
  d->allocator = a;
  d->frameLength = frameLength;
  d->fftLength = fftLength;
  d->bins = fftLength / 2 + 1;
  d->advance = frameLength / 2;
  // Bins of 500 and 8000 Hz, both inclusive: 4 and 64 at 32000 Hz and N = 256. The minimum keeps
  // the upper one inside the spectrum at low rates.
  d->firstBin = 500 * fftLength / rate;
  d->lastBin = std::min(8000 * fftLength / rate, d->bins - 1);
  int step = 0;
  do {
    if (JexAudioProcessingWindowConstruct(&d->window, JEX_AUDIOWINDOWTYPE_Sine, frameLength, a) == nullptr) break;
    step = 1;
    if (JexAudioNonStationaryNoiseDetectorConstruct(&d->detector, 10000, rate, 8, 4, 500, 8000, a) == nullptr) break;
    step = 2;
    if (JexAudioRFFTConstruct(&d->fft, fftLength, a) == nullptr) break;
    step = 3;
    d->timeSignal = Floats(a, frameLength);
    d->spectrum = Floats(a, fftLength);
    d->time = Floats(a, fftLength);
    if (d->timeSignal == nullptr || d->spectrum == nullptr || d->time == nullptr) break;
    return true;
  } while (false);
  // The arrays need no step: the structure was zeroed, and FreeVoiceFloats skips null.
  FreeVoiceFloats(a, d->timeSignal, frameLength);
  FreeVoiceFloats(a, d->spectrum, fftLength);
  FreeVoiceFloats(a, d->time, fftLength);
  if (step >= 3) JexAudioRFFTDestruct(&d->fft);
  if (step >= 2) JexAudioNonStationaryNoiseDetectorDestruct(&d->detector);
  if (step >= 1) JexAudioProcessingWindowDestruct(&d->window);
  return false;
}

void DetectionDestruct(JexAudioNoiseDetectionStage* d) {
  JexAllocator* a = d->allocator;
  FreeVoiceFloats(a, d->timeSignal, d->frameLength);
  FreeVoiceFloats(a, d->spectrum, d->fftLength);
  FreeVoiceFloats(a, d->time, d->fftLength);
  JexAudioRFFTDestruct(&d->fft);
  JexAudioNonStationaryNoiseDetectorDestruct(&d->detector);
  JexAudioProcessingWindowDestruct(&d->window);
}

// Whether the hop is transient noise to mute: the suppressed signal is
// rebuilt and handed to the non-stationary noise detector.
bool DetectionStage(JexAudioNoiseDetectionStage* d, JexAudioSegmentImpl* s, const float* gains,
                    const float* squaredGains, bool speech, bool* mute) {
  *mute = false;
  // No verdict is not an error: the caller gets true with mute false.
  if (!d->enabled || s->silent) return true;
  uint32_t L = d->fftLength, K = d->bins;
  memcpy(d->spectrum, s->spectrum, L * sizeof(float));
  // Amplitude gains here, because these are spectrum values; the band power further down takes the
  // squared gains. The layout is the packed one that GainStage uses.
  d->spectrum[0] *= gains[0];
  d->spectrum[L - 1] *= gains[K - 1];
  for (uint32_t k = 1; k + 1 < K; ++k) {
    d->spectrum[2 * k - 1] *= gains[k];
    d->spectrum[2 * k] *= gains[k];
  }
  if (!JexAudioRFFTInverseTransform(&d->fft, d->spectrum, L, d->time)) return false;
  // Slide by one hop, clear the freed tail and only then add, so that old samples are not summed
  // twice. After the addition the first hop is complete, while the second half still waits for the
  // next segment.
  memmove(d->timeSignal, d->timeSignal + d->advance, (d->frameLength - d->advance) * sizeof(float));
  memset(d->timeSignal + d->frameLength - d->advance, 0, d->advance * sizeof(float));
  for (uint32_t i = 0; i < d->frameLength; ++i) d->timeSignal[i] += d->time[i] * d->window.coefficients[i];
  float band = 0;
  for (uint32_t k = d->firstBin; k <= d->lastBin; ++k) band += squaredGains[k] * s->power[k];
  return JexAudioNonStationaryNoiseDetectorInsertSamples(&d->detector, d->timeSignal, band, speech, s->speech != 0,
                                                         mute);
}

}  // namespace

// Unit.

JexAudioVoiceProcessing* JexAudioVoiceProcessingConstruct(JexAudioVoiceProcessing* u, bool voiceProcessing,
                                                          uint32_t sampleRate, uint32_t numChannels,
                                                          int64_t interval, const char* name, JexAllocator* a) {
  // Zeroed first, so refused arguments leave an empty unit behind.
  memset((void*)u, 0, sizeof *u);
  const char* text = name != nullptr ? name : "";
  if (voiceProcessing) {
    // The full chain is built for 32000 Hz mono only. Without voice processing other rates and
    // channel counts pass, and the unit stays in bypass.
    if (sampleRate != 32000 || numChannels != 1) {
      VP_LOG(JEX_LOGLEVEL_WARNING, "Audio Unit %s not constructed, fs must be 32000 and numChan must be 1 for VP.", text);
      return nullptr;
    }
  } else {
    VP_LOG(JEX_LOGLEVEL_WARNING, "Audio Unit %s initialized with NO voice processing.", text);
  }
  // Intervals are 20, 40, 60, 80 or 100 ms, so at 32000 Hz a packet is a whole number of 4 ms
  // hops: 20 ms holds 5 hops of 128 samples.
  if (interval <= 0 || interval % (20 * kVoiceNsPerMs) != 0 || interval > 100 * kVoiceNsPerMs ||
      sampleRate == 0 || numChannels == 0)
    return nullptr;
  u->allocator = a;
  u->sampleRate = sampleRate;
  u->numChannels = numChannels;
  u->interval = interval;
  u->frameLength = sampleRate / 125;
  u->advance = u->frameLength / 2;
  u->fftLength = 1;
  while (u->fftLength < u->frameLength) u->fftLength *= 2;
  u->bins = u->fftLength / 2 + 1;
  // Counts the samples of all channels together: 32000 * 1 * 20 / 1000 = 640.
  u->packetSamples = (uint64_t)sampleRate * numChannels * (uint64_t)(interval / kVoiceNsPerMs) /
                     1000;
  // One second of frames in each ring: 50 at 20 ms.
  uint32_t slots = (uint32_t)(1000000000 / interval);
  char captureName[256], playbackName[256];
  snprintf(captureName, sizeof captureName, "%s - capture", text);
  snprintf(playbackName, sizeof playbackName, "%s - playback", text);
  int step = 0;
  JexSharedPtrConstructDefault(&u->output);
  // The same step scheme as in the segment creator: each step is raised right after its part is
  // built, and the teardown runs from the highest step down.
  do {
    if (JexStringConstructCStr(&u->name, text, a) == nullptr) break;
    step = 1;
    // One hop longer than a packet, because the last segment of a packet reaches that far beyond
    // its end.
    u->outputBuffer = Floats(a, u->packetSamples + u->advance);
    if (u->outputBuffer == nullptr) break;
    step = 2;
    if (JexAudioFrameRingConstruct(&u->captureFrames, slots, captureName, a) == nullptr) break;
    step = 3;
    if (JexAudioFramePoolConstruct(&u->pool, sampleRate, numChannels, JEX_AUDIO_FORMAT_FL32, u->packetSamples, 100,
                                   text, a) == nullptr)
      break;
    step = 4;
    if (JexAudioFrameRingConstruct(&u->playbackFrames, slots, playbackName, a) == nullptr) break;
    step = 5;
    if (JexAudioFrameRepacketizerConstruct(&u->repacketizer, JEX_AUDIO_FORMAT_FL32, sampleRate,
                                           numChannels, (uint32_t)(interval / kVoiceNsPerMs),
                                           a) == nullptr)
      break;
    step = 6;
    if (JexAudioSegmentCreatorConstruct(&u->captureCreator, interval, 8 * kVoiceNsPerMs, sampleRate,
                                        (uint32_t)u->frameLength, captureName, a) == nullptr)
      break;
    step = 7;
    if (JexAudioSegmentCreatorConstruct(&u->playbackCreator, interval, 8 * kVoiceNsPerMs,
                                        sampleRate, (uint32_t)u->frameLength, playbackName,
                                        a) == nullptr)
      break;
    step = 8;
    if (!AesConstruct(&u->aes, sampleRate, (uint32_t)u->fftLength, (uint32_t)u->advance, (uint32_t)u->frameLength, a))
      break;
    step = 9;
    if (voiceProcessing) {
      if (JexAudioAgcConstruct(&u->agc, sampleRate, 4, a) == nullptr) break;
      step = 10;
      if (!GainStageConstruct(&u->gainStage, sampleRate, (uint32_t)u->frameLength, (uint32_t)u->fftLength, a)) break;
      step = 11;
      if (!DetectionConstruct(&u->detection, sampleRate, (uint32_t)u->frameLength, (uint32_t)u->fftLength, a)) break;
      step = 12;
      // The switches are set only when the whole chain stands; processingBuilt then tells the
      // destructor and the setters that these parts exist.
      u->detection.enabled = true;
      u->processingBuilt = true;
      u->aes.enabled = true;
      u->gainStage.enabled = true;
      u->bypass = false;
    } else {
      u->aes.enabled = false;
      u->bypass = true;
    }
    // Playback is dropped until the first OutputCaptureFrame call clears this.
    u->captureOutputPending = true;
    return u;
  } while (false);
  if (step >= 12) DetectionDestruct(&u->detection);
  if (step >= 11) GainStageDestruct(&u->gainStage, a);
  if (step >= 10) JexAudioAgcDestruct(&u->agc);
  if (step >= 9) AesDestruct(&u->aes);
  if (step >= 8) JexAudioSegmentCreatorDestruct(&u->playbackCreator);
  if (step >= 7) JexAudioSegmentCreatorDestruct(&u->captureCreator);
  if (step >= 6) JexAudioFrameRepacketizerDestruct(&u->repacketizer);
  if (step >= 5) JexAudioFrameRingDestruct(&u->playbackFrames);
  if (step >= 4) JexAudioFramePoolDestruct(&u->pool);
  if (step >= 3) JexAudioFrameRingDestruct(&u->captureFrames);
  if (step >= 2) FreeVoiceFloats(a, u->outputBuffer, u->packetSamples + u->advance);
  if (step >= 1) JexStringDestruct(&u->name);
  memset((void*)u, 0, sizeof *u);
  return nullptr;
}

void JexAudioVoiceProcessingDestruct(JexAudioVoiceProcessing* u) {
  JexAllocator* a = u->allocator;
  // The three stages exist only after a voice processing construction, so they must not be
  // destructed otherwise.
  if (u->processingBuilt) {
    DetectionDestruct(&u->detection);
    GainStageDestruct(&u->gainStage, a);
    JexAudioAgcDestruct(&u->agc);
  }
  // Goes before the playback creator, so the slots release their segments before the factory that
  // handed them out is destructed.
  AesDestruct(&u->aes);
  JexAudioSegmentCreatorDestruct(&u->playbackCreator);
  JexAudioSegmentCreatorDestruct(&u->captureCreator);
  JexAudioFrameRepacketizerDestruct(&u->repacketizer);
  JexAudioFrameRingDestruct(&u->playbackFrames);
  JexSharedPtrDestruct(&u->output);
  JexAudioFramePoolDestruct(&u->pool);
  JexAudioFrameRingDestruct(&u->captureFrames);
  FreeVoiceFloats(a, u->outputBuffer, u->packetSamples + u->advance);
  JexStringDestruct(&u->name);
  memset((void*)u, 0, sizeof *u);
}

// Queues a playback frame; the capture calls do the actual work on it. The first frame after
// construction or StopPlayback also resets the playback state. False means that the push failed or
// the ring was full.
bool JexAudioVoiceProcessingInputPlaybackFrame(JexAudioVoiceProcessing* u, JexAudioFrame* frame) {
  if (!__atomic_load_n(&u->playbackActive, __ATOMIC_ACQUIRE)) {
    // A new far end: everything learnt about the old one goes. (Only the
    // capture thread reads these while playback is inactive.)
    AesResetFarEnd(&u->aes);
    JexAudioFrameRingClear(&u->playbackFrames);
    u->playbackCreator.expectedTime = 0;
    JexAudioSignalDividerReset(&u->playbackCreator.divider);
    JexAudioVadInternalReset(&u->playbackCreator.vad);
    JexAudioBackgroundNoiseTrackerInitialize(&u->playbackCreator.tracker);
    // The release store comes after all the resets. A capture thread that sees true through its
    // acquire load therefore also sees the cleared state.
    __atomic_store_n(&u->playbackActive, true, __ATOMIC_RELEASE);
  }
  // Until capture output has been asked for once, frames are accepted and dropped, so they do not
  // fill the ring with nobody reading.
  if (__atomic_load_n(&u->captureOutputPending, __ATOMIC_ACQUIRE)) return true;
  ++u->playbackIn;
  bool wasFull = false;
  if (!JexAudioFrameRingPush(&u->playbackFrames, frame, &wasFull)) {
    VP_LOG(JEX_LOGLEVEL_ERROR, "%s audio voice processing: failed to push frame.", u->name.text);
    return false;
  }
  if (wasFull) {
    VP_LOG(JEX_LOGLEVEL_DEBUG, "%s audio voice processing: no more space in the playback frame buffer.", u->name.text);
    return false;
  }
  return true;
}

// Only lowers the flag. The state is cleared by the next InputPlaybackFrame, while capture stops
// waiting for playback at once.
void JexAudioVoiceProcessingStopPlayback(JexAudioVoiceProcessing* u) {
  __atomic_store_n(&u->playbackActive, false, __ATOMIC_RELEASE);
}

bool JexAudioVoiceProcessingPushPlaybackFrameToRepacketizer(JexAudioVoiceProcessing* u) {
  JexAudioFrame frame;
  JexSharedPtrConstructDefault(&frame);
  if (!JexAudioFrameRingPeek(&u->playbackFrames, &frame)) {
    VP_LOG(JEX_LOGLEVEL_ERROR, "Voice processing %s: failed to peek frame", u->name.text);
    JexSharedPtrDestruct(&frame);
    return false;
  }
  // Popped before the repacketizer sees it, so a frame that is refused there is not tried again.
  JexAudioFrameRingPop(&u->playbackFrames);
  bool available = false;
  bool ok = JexAudioFrameRepacketizerInputAudioFrame(&u->repacketizer, &frame, &available);
  JexSharedPtrDestruct(&frame);
  while (ok && available) ok = JexAudioVoiceProcessingProcessPlaybackAudioFrame(u);
  return ok;
}

// Takes one packet of the unit's interval from the repacketizer, cuts it into segments and files
// them in the suppressor's ring. The packet comes from the unit's pool.
bool JexAudioVoiceProcessingProcessPlaybackAudioFrame(JexAudioVoiceProcessing* u) {
  JexAudioFrame packet;
  JexSharedPtrConstructDefault(&packet);
  if (!JexAudioFramePoolGetFrame(&u->pool, &packet)) {
    VP_LOG(JEX_LOGLEVEL_ERROR, "Failed to get playback frame");
    return false;
  }
  bool available = false;
  bool ok = JexAudioFrameRepacketizerFillAudioFrame(&u->repacketizer, &packet, &available);
  if (!ok) {
    VP_LOG(JEX_LOGLEVEL_ERROR, "Failed to fill playback frame from repacketizer");
  } else {
    // Start time of the newest playback packet. Capture input pulls until this reaches the end of
    // its frame, and capture output holds a frame back until this has passed it.
    u->lastPlaybackTime = JexMediaFrameGetTimestamp(&packet);
    ++u->playbackPackets;
    ok = JexAudioSegmentCreatorSetFrame(&u->playbackCreator, &packet);
    while (ok) {
      JexAudioSegment* s = JexAudioSegmentCreatorGetSegment(&u->playbackCreator);
      if (s == nullptr) break;
      ok = JexAudioAesInputPlaybackSegment(&u->aes, s);
    }
    if (!ok) VP_LOG(JEX_LOGLEVEL_ERROR, "Failed to process playback frame");
  }
  JexSharedPtrDestruct(&packet);
  return ok;
}

// A capture frame's time for pairing it with playback: a frame without a
// time (INT64_MAX) counts as time 0, as the segment creator reads it.
static int64_t CaptureTime(JexAudioFrame* frame) {
  int64_t t = JexMediaFrameGetTimestamp(frame);
  return t == INT64_MAX ? 0 : t;
}

// A copy of a capture frame's samples and times for the queue: the caller
// keeps its frame and may write it once the call returns (the capturer puts
// each processed packet into the frame it passed in), while the queue waits
// for playback to come ahead of it. A frame of the packet's shape takes a
// buffer of the unit's pool; any other (passed through) a buffer of its own.
static bool CopyCaptureFrame(JexAudioVoiceProcessing* u, JexAudioFrame* frame, JexAudioFrame* copy) {
  const uint64_t n = JexAudioFrameGetNumSamples(frame);
  const JexMediaFormat format = JexAudioFrameGetFormat(frame);
  const bool packet = n == u->packetSamples && format == JEX_AUDIO_FORMAT_FL32 &&
                      JexAudioFrameGetNumChannels(frame) == u->numChannels &&
                      JexAudioFrameGetSampleRate(frame) == u->sampleRate;
  bool ok = packet ? JexAudioFramePoolGetFrame(&u->pool, copy) &&
                         JexAudioFrameCopyData(copy, JexAudioFrameGetData(frame), n, format)
                   : JexAudioFrameImplConstruct(copy, format, JexAudioFrameGetData(frame),
                                                JexAudioFrameGetSize(frame), n,
                                                JexAudioFrameGetSampleRate(frame),
                                                JexAudioFrameGetNumChannels(frame), nullptr,
                                                u->allocator) != nullptr;
  return ok && JexMediaFrameSetTimes(copy, JexMediaFrameGetElapsedTime(frame),
                                     JexMediaFrameGetTimestamp(frame));
}

// Brings playback forward to the end of this frame, then queues a copy of the frame. Processing
// itself happens in OutputCaptureFrame.
bool JexAudioVoiceProcessingInputCaptureFrame(JexAudioVoiceProcessing* u, JexAudioFrame* frame) {
  int64_t ends = CaptureTime(frame) + u->interval;
  ++u->captureIn;
  // A capture frame at 100 ms with a 20 ms interval ends at 120, so packets are pulled until one
  // starts at 120 or later. An empty ring or a failure ends the pulling early, and the capture
  // frame is queued all the same.
  while (__atomic_load_n(&u->playbackActive, __ATOMIC_ACQUIRE) && u->lastPlaybackTime < ends) {
    if (JexAudioFrameRingIsEmpty(&u->playbackFrames)) break;
    if (!JexAudioVoiceProcessingPushPlaybackFrameToRepacketizer(u)) break;
  }
  JexAudioFrame copy;
  JexSharedPtrConstructDefault(&copy);
  bool wasFull = false;
  const bool pushed = CopyCaptureFrame(u, frame, &copy) &&
                      JexAudioFrameRingPush(&u->captureFrames, &copy, &wasFull);
  JexSharedPtrDestruct(&copy);
  if (!pushed) {
    VP_LOG(JEX_LOGLEVEL_ERROR, "%s audio voice processing: failed to push frame.", u->name.text);
    return false;
  }
  if (wasFull) {
    VP_LOG(JEX_LOGLEVEL_DEBUG, "%s audio voice processing: no more space in the capture frame buffer.", u->name.text);
    return false;
  }
  return true;
}

// Returns the next finished capture frame, or null when none is ready or processing failed. The
// pointer refers to the unit's own output handle, which the next call fills again.
JexAudioFrame* JexAudioVoiceProcessingOutputCaptureFrame(JexAudioVoiceProcessing* u) {
  __atomic_store_n(&u->captureOutputPending, false, __ATOMIC_RELEASE);
  if (!JexAudioFrameRingPeek(&u->captureFrames, &u->output)) {
    VP_LOG(JEX_LOGLEVEL_ERROR, "%s audio unit: failed to peek frame", u->name.text);
    return nullptr;
  }
  if (u->bypass) {
    JexAudioFrameRingPop(&u->captureFrames);
    return &u->output;
  }
  // Without bypass, a frame waits while playback is active and has not started a packet beyond its
  // end. A frame ending at 120 ms still waits at a playback time of 120 and goes at 140. It was
  // only peeked, so it stays queued for the next call.
  if (__atomic_load_n(&u->playbackActive, __ATOMIC_ACQUIRE) &&
      CaptureTime(&u->output) + u->interval >= u->lastPlaybackTime)
    return nullptr;
  ++u->captureOut;
  // Popped before processing, so a frame that fails is not repeated.
  JexAudioFrameRingPop(&u->captureFrames);
  if (!JexAudioVoiceProcessingProcessCaptureFrame(u, &u->output)) {
    VP_LOG(JEX_LOGLEVEL_ERROR, "%s audio unit: failed to process capture frame", u->name.text);
    return nullptr;
  }
  return &u->output;
}

// Processes the packet in place, segment by segment. For each segment the suppressor runs first,
// since its gains feed the detection stage, and the mute verdict of that stage then steers the
// gain stage.
bool JexAudioVoiceProcessingProcessCaptureFrame(JexAudioVoiceProcessing* u, JexAudioFrame* frame) {
  if (JexAudioFrameGetNumSamples(frame) != u->packetSamples || JexAudioFrameGetFormat(frame) != JEX_AUDIO_FORMAT_FL32)
    return false;
  // Starts from the last hop of the previous packet, so speech that ended right at the border
  // still marks this packet.
  bool packetSpeech = u->speech;
  if (!JexAudioSegmentCreatorSetFrame(&u->captureCreator, frame)) return false;
  uint64_t offset = 0;
  while (JexAudioSegment* handle = JexAudioSegmentCreatorGetSegment(&u->captureCreator)) {
    JexAudioSegmentImpl* s = JexAudioSegmentGet(handle);
    bool v = false;
    float level = 0;
    if (!JexAudioAesInputCaptureSegment(&u->aes, s, &v, &level)) return false;
    bool mute = false;
    if (u->processingBuilt && !DetectionStage(&u->detection, s, u->aes.gains, u->aes.squaredGains, v, &mute))
      return false;
    const float* time = GainStage(&u->gainStage, s, u->aes.squaredGains, mute);
    bool stepSpeech = v && !mute;
    u->speech = stepSpeech;
    packetSpeech = packetSpeech || stepSpeech;
    // Keeps the addition inside the buffer. For 640 samples and hops of 128, the fifth segment
    // ends at 512 + 256 = 768, exactly the buffer's length.
    if (offset + u->frameLength > u->packetSamples + u->advance) return false;
    JexAudioVectorAdd(time, u->outputBuffer + offset, u->frameLength);
    // The next segment starts one hop later, so this first hop is now final. Recording and volume
    // control work on it alone; the second half must stay unscaled until its other part has been
    // added.
    float* block = u->outputBuffer + offset;
    if (u->afterProcessing != nullptr) JexAudioRecordingInsertData(u->afterProcessing, block, u->advance);
    if (u->processingBuilt) JexAudioAgcAdjustVolume(&u->agc, block, (uint32_t)u->advance, stepSpeech, level);
    if (u->afterGain != nullptr) JexAudioRecordingInsertData(u->afterGain, block, u->advance);
    offset += u->advance;
  }
  JexAudioFrameSetSpeechDetected(frame, packetSpeech);
  memcpy(JexAudioFrameGetData(frame), u->outputBuffer, u->packetSamples * sizeof(float));
  // The unfinished half of the last segment moves to the front, where the first segment of the
  // next packet is added to it. The rest is zeroed, because VectorAdd accumulates.
  memmove(u->outputBuffer, u->outputBuffer + u->packetSamples, u->advance * sizeof(float));
  memset(u->outputBuffer + u->advance, 0, u->packetSamples * sizeof(float));
  return true;
}

// Bypass cannot be turned off in a unit built without voice processing, because the gain stage
// then has no buffers.
bool JexAudioVoiceProcessingSetBypass(JexAudioVoiceProcessing* u, bool on) {
  u->bypass = on || !u->processingBuilt;
  return true;
}

// Switching off also stops the transient detection. Switching on does not start it again;
// SetSpecialVoiceProcessing does that. While off, packets still pass through the transforms and
// the volume control unless bypass is set.
bool JexAudioVoiceProcessingSetVoiceProcessing(JexAudioVoiceProcessing* u, bool on) {
  u->aes.enabled = on;
  u->gainStage.enabled = on && u->processingBuilt;
  if (!on && u->processingBuilt) {
    u->detection.enabled = false;
    JexAudioNonStationaryNoiseDetectorDisable(&u->detection.detector);
  }
  return true;
}

// Switches the transient detection alone. In a unit without voice processing it has no effect and
// still reports success.
bool JexAudioVoiceProcessingSetSpecialVoiceProcessing(JexAudioVoiceProcessing* u, bool on) {
  if (!u->processingBuilt) return true;
  u->detection.enabled = on;
  if (on)
    JexAudioNonStationaryNoiseDetectorEnable(&u->detection.detector);
  else
    JexAudioNonStationaryNoiseDetectorDisable(&u->detection.detector);
  return true;
}

// False when the unit has no volume control, or when the control refuses the change.
bool JexAudioVoiceProcessingSetAutoGain(JexAudioVoiceProcessing* u, bool on) {
  return u->processingBuilt && JexAudioAgcSetEnabled(&u->agc, on);
}

bool JexAudioVoiceProcessingSetDebugRecordings(JexAudioVoiceProcessing* u, JexAudioRecording* afterProcessing,
                                               JexAudioRecording* afterGain, void* information) {
  (void)information;
  // The unit keeps only the pointers and does not free them, so the recordings must outlive their
  // use or be detached with ClearDebugRecordings. Either may be null, which ProcessCaptureFrame
  // checks. The frame counters restart with each new set.
  u->afterProcessing = afterProcessing;
  u->afterGain = afterGain;
  u->captureIn = u->captureOut = u->playbackIn = u->playbackPackets = 0;
  return true;
}

void JexAudioVoiceProcessingClearDebugRecordings(JexAudioVoiceProcessing* u) {
  u->afterProcessing = nullptr;
  u->afterGain = nullptr;
}

#undef VP_LOG
#undef SEG_LOG
