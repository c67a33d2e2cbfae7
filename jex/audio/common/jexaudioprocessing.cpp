#include "jex/audio/common/jexaudioprocessing.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

#define PROC_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Processing, __VA_ARGS__)

const int64_t kProcessingNsPerMs = 1000000;

const char* OnOff(bool on) { return on ? "on" : "off"; }

// The hops of far and near quiet (200 ms) that tell the output of the
// room in the pauses well enough to use, and the hops (a second) it is an
// average of: over the last 200 ms of a pause it stood 2-3 dB from the
// pauses' mean in a bin, one pause above it, the next below.
const uint32_t kPauseHops = 50, kPauseAverageHops = 250;

// The hops of a pause (40 ms) that stand in for the pauses' output while
// the far end talks before kPauseHops of them were heard, held to what a
// hop of the room's background alone keeps at the floor. Music starting
// with the call read as speech for its first second, until the noise
// estimate had settled on it: the chain heard 12 hops of pause before the
// far end's first sentence and no more until its end, 9 s later, and the
// sentence came out with the music muted under its pauses' level (5.3 dB
// at 250 Hz). Those few hops, heard while the estimate was still low,
// stand 3.5 dB over the later pauses without the floor's bound.
const uint32_t kFirstPauseHops = 10;

// The hops (240 ms) of the hold after a near talker's last speech hop that
// keep the talker's word endings against the echo estimate taken once: 200
// ms took the talker's STOI in double talk in a room that rings below the
// WebRTC module's; after 300 ms the ringing of a louder room with the
// clock drifting stood 4.1 dB over the pauses at 500 Hz.
const uint32_t kHoldWordEndingHops = 60;

// The share of the echo estimate taken off the talker's word endings (the
// hold's first hops) that comes from the estimate made of the error less
// half the room's noise, the rest from the one made of the error, noise and
// all. With the noise in, at 10 dB SNR in a room that rings, the estimate
// stood on the noise and took the endings down with the echo (the talker's
// STOI in double talk 0.528 with the clock drifting, 0.539 at 0.7); wholly
// without it the ringing of a louder room with the clock drifting passed
// after each utterance, and far talk stood 3.1 dB over the pauses in one
// octave (2.8 at 0.7, 2.9 at 0.8).
const float kWordEndingTalkerShare = 0.7f;

// Steps of the capture objects, built in this order and undone in reverse.
enum Built {
  kNone,
  kOutput,
  kNs,
  kAgc,
  kDivider,
  kVadA,
  kTracker,
  kVadB,
  kVadC,
  kSegment,
  kFft,
  kAnalysisWindow,
  kWindow,
  kBackground,
  kDetector,
  kTables,
};

void DestroyCaptureObjects(JexAudioProcessing* p, int built) {
  JexAllocator* a = p->allocator;
  if (built >= kTables) {
    for (float** t : {&p->levelRatio, &p->overSubtraction, &p->bandFactor, &p->target,
                      &p->outputSmoothed, &p->pauseOutput, &p->comfortPower, &p->keptPower,
                      &p->residualEcho, &p->residualEchoAlone, &p->residualEchoTalker,
                      &p->speechNoise})
      if (*t != nullptr) JexAllocatorDeallocateArray(a, *t, p->bins, sizeof(float));
    if (p->comfort != nullptr)
      JexAllocatorDeallocateArray(a, p->comfort, p->fftLength, sizeof(float));
    p->comfort = nullptr;
  }
  if (built >= kDetector) JexAudioNonStationaryNoiseDetectorDestruct(&p->detector);
  if (built >= kBackground) JexAudioSlidingStatisticsDestruct(&p->backgroundLevel);
  if (built >= kWindow) JexAudioProcessingWindowDestruct(&p->window);
  if (built >= kAnalysisWindow) JexAudioProcessingWindowDestruct(&p->analysisWindow);
  if (built >= kFft) JexAudioRFFTDestruct(&p->fft);
  if (built >= kSegment) JexSharedPtrDestruct(&p->segment);
  if (built >= kVadC) JexAudioVadInternalDestruct(&p->vadC);
  if (built >= kVadB) JexAudioVadInternalDestruct(&p->vadB);
  if (built >= kTracker) JexAudioBackgroundNoiseTrackerDestruct(&p->tracker);
  if (built >= kVadA) JexAudioVadInternalDestruct(&p->vadA);
  if (built >= kDivider) JexAudioSignalDividerDestruct(&p->divider);
  if (built >= kAgc) JexAudioAgcDestruct(&p->agc);
  if (built >= kNs) JexAudioNSDestruct(&p->ns);
  if (built >= kOutput) JexAllocatorDeallocateArray(a, p->output, p->outputLength, sizeof(float));
  p->output = nullptr;
}

bool Acquire(JexQueue* q) { return JexQueuePush(q, nullptr); }
void Release(JexAudioProcessing* p, JexQueue* q) {
  void* item;
  JexQueueStatus status = JexQueueTryPop(q, &item);
  if (status != JEX_QUEUESTATUS_Ok)
    PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: queue pop status: %s, potential problem.",
             p->name.text, JexQueueStatusGetName(status));
}

// cancelled: the echo canceller ran on the segment, whose power is now what
// it kept of the microphone (its echo gone). comfort: the canceller's
// comfort noise for the hop (packed), null when it has none, and the power
// per bin it stands for.
void ResidualSuppression(JexAudioProcessing* p, JexAudioSegmentImpl* s, float background,
                         bool cancelled, const float* comfort, const float* comfortPower) {
  float g = powf(10.0f, -(background + 80.0f) / 10.0f);
  g = std::max(std::min(g, 1.0f), 1e-4f);
  uint32_t holdHops = p->sampleRate / (2 * p->advance);
  bool talking = s->speech || p->hold > 0;
  // The canceller learns its filters' leak where the far end talks alone.
  if (cancelled) JexAudioAecSetNearTalker(&p->aec, talking);
  if (s->speech) {
    g = 0.025f;
    p->hold = holdHops;
  } else if (p->hold > 0) {
    // The half second after the last speech hop keeps the microphone's
    // target (below).
    --p->hold;
  }
  // Once the talker has spoken, the floor of a hop without speech stays at
  // 0.0025 or above: the background the far end hears keeps one level in
  // the pauses, a moment after speech or long after it, and the comfort
  // noise while the far end talks has one level to meet.
  if (!s->speech && p->spoke) g = std::max(g, 0.0025f);
  if (s->speech) p->spoke = true;
  const float* smoothed = s->smoothedPower;
  const float* noise = s->noisePower;
  // Steady tones (music in the room) stand in peaks over their neighbouring
  // bins in the noise estimate, where a room's noise lies smooth (1.4 dB
  // from its neighbours' mean on average, music 2 dB and more): the more
  // they do, the higher the floor of a hop without speech, up to 0.063 (12
  // dB down), so that music is not suppressed as noise far below where the
  // pauses' noise is. It is measured while no echo is there to stand in
  // peaks of its own (every fourth such hop, over about a second of them).
  if (!(cancelled && !JexAudioAecIsFarQuiet(&p->aec)) && ++p->tonalHops == 4) {
    p->tonalHops = 0;
    uint32_t last = std::min(p->bins - 2, 5000 * p->fftLength / p->sampleRate);
    float peaks = 0;
    for (uint32_t k = 2; k <= last; ++k) {
      float around = 0.5f * (noise[k - 1] + noise[k + 1]);
      peaks += fabsf(10.0f * log10f((noise[k] + 1e-20f) / (around + 1e-20f)));
    }
    p->tonalBackground = 0.95f * p->tonalBackground + 0.05f * peaks / (float)(last - 1);
  }
  float tonal = std::min(std::max((p->tonalBackground - 1.6f) / 0.3f, 0.0f), 1.0f);
  if (!s->speech) g = std::max(g, 0.063f * tonal);
  p->gainFloor = g;
  uint32_t L = p->fftLength;
  bool farQuiet = cancelled && JexAudioAecIsFarQuiet(&p->aec);
  for (uint32_t k = 0; k < p->bins; ++k) {
    // The bin's whole output (the canceller's and its comfort noise). After
    // the canceller its level above the noise is the output's: the
    // microphone's, echo included, took the over-subtraction down to
    // nothing while the far end talked, and the canceller's output and its
    // comfort noise passed whole where the same background in a pause is
    // lowered to the floor.
    float whole = s->power[k] + (comfort != nullptr ? comfortPower[k] : 0.0f);
    if (cancelled) {
      p->outputSmoothed[k] = 0.85f * p->outputSmoothed[k] + 0.15f * whole;
      smoothed = p->outputSmoothed;
    }
    // The level ratio in dB, its logarithm taken only where the
    // over-subtraction depends on it (-5 to 20 dB).
    float ratio = std::max(smoothed[k], 1e-20f) / std::max(noise[k], 1e-20f);
    float d = ratio < 0.31622777f ? -5.01f : (ratio > 100.0f ? 20.01f : 10.0f * log10f(ratio));
    float beta = d < -5 ? 8.0f : (d <= 20 ? 6.6f - 0.28f * d : 1.0f);
    p->levelRatio[k] = d;
    p->overSubtraction[k] = beta;
    // Away from near speech the target comes from that output too. A near
    // talker (and the half second after it) keeps the microphone's target.
    float reference = cancelled && !talking ? std::min(s->inputPower[k], whole) : s->inputPower[k];
    // While the far end talks, what the output holds above the room's noise
    // is the echo the canceller left unless a near talker speaks: away from
    // one its estimate comes off the target too, four times over, as the
    // noise's does (the estimate follows the echo's smoothed power, the
    // echo's peaks stand well above it). That estimate is the one of far
    // talk alone: taken over quarters that held double talk, it stood under
    // the echo for two seconds after a near talker stopped, and the echo
    // passed there 8 dB over the rest in a room that rings.
    float echo = cancelled && !talking && !farQuiet ? 4.0f * p->residualEchoAlone[k] : 0.0f;
    p->target[k] = std::max(reference - p->bandFactor[k] * beta * noise[k] - echo, reference * g);
  }
  // While the far end talks (and its echo lasts) the comfort noise brings
  // each bin up to what the far end heard of the room in the pauses, once
  // it has heard enough of them; in the pauses it fills the bin up to its
  // target, and what the far end hears there is learnt.
  bool pauses = cancelled && !farQuiet && p->pauseHops >= kPauseHops;
  for (uint32_t k = 0; k < p->bins; ++k) {
    // Near a talker what the canceller kept takes its gain from the
    // microphone's target, as where no comfort noise is added: the talker
    // it kept is lowered neither by the noise's power nor by a target the
    // noise is measured in. Away from one it takes the output's.
    float P = s->power[k], C = comfort != nullptr ? comfortPower[k] : 0.0f;
    float in = s->inputPower[k];
    float kept = cancelled && !talking
                     ? p->target[k]
                     : std::max(in - p->bandFactor[k] * p->overSubtraction[k] * noise[k], in * g);
    // The half second after a near talker's last speech hop keeps the
    // microphone's target for the talker's word endings, but while the far
    // end talks no more of the output than stands above the echo the
    // canceller estimates it left: the hold passed the echo whole after
    // every utterance in double talk. Past the word endings (the hold's
    // first 240 ms) what the output holds is mostly the room still ringing
    // with the far end, and the estimate of far talk alone comes off four
    // times over, as away from a talker: taken once, the ringing of a
    // louder room passed after each utterance and stood 4.6 dB over the
    // pauses at 500 Hz; taken over quarters of the double talk, the
    // estimate stood under the echo of filters the talker had misadjusted,
    // which passed in the office 8.9 dB under the rest where the WebRTC
    // module's stood 17.8 dB under it.
    if (talking && !s->speech && cancelled && !farQuiet) {
      bool past = holdHops - p->hold > kHoldWordEndingHops;
      float endings = (1.0f - kWordEndingTalkerShare) * p->residualEcho[k] +
                      kWordEndingTalkerShare * p->residualEchoTalker[k];
      float echo = past ? 4.0f * p->residualEchoAlone[k] : endings;
      kept = std::min(kept, std::max(P - echo, P * g));
    }
    float gain = P > 0.0f ? sqrtf(std::min(P, kept) / P) : 0.0f;
    float room;
    bool early = cancelled && !farQuiet && !pauses && p->pauseHops >= kFirstPauseHops;
    if ((pauses || early) && !talking) {
      // While the far end talks the bin holds the echo the canceller left
      // beside the room's background it kept (Kept): the background comes
      // out at the pauses' level, its gain lowered where the canceller kept
      // more of it than the pauses hear (and the echo with it), the
      // comfort noise filling in what the canceller took. Measured against
      // the bin's whole power, the echo left the comfort noise out where it
      // was loud, and the background passed at the canceller's gains, bin
      // by bin louder or quieter than in the pauses.
      float Kept = comfort != nullptr ? p->keptPower[k] : P;
      float level = early ? std::min(p->pauseOutput[k], g * noise[k]) : p->pauseOutput[k];
      if (gain * gain * Kept > level) gain = sqrtf(level / Kept);
      room = level - gain * gain * Kept;
    } else {
      room = (pauses ? p->pauseOutput[k] : std::min(P + C, p->target[k])) - gain * gain * P;
    }
    float fill = C > 0.0f && room > 0.0f ? sqrtf(room / C) : 0.0f;
    if (farQuiet && !s->speech) {
      float out = gain * gain * P + fill * fill * C;
      p->pauseOutput[k] = p->pauseHops < kPauseAverageHops
                              ? (p->pauseOutput[k] * (float)p->pauseHops + out) /
                                    (float)(p->pauseHops + 1)
                              : 0.996f * p->pauseOutput[k] + 0.004f * out;
    }
    uint32_t r = k == 0 ? 0 : (k == p->bins - 1 ? L - 1 : 2 * k - 1);
    bool pair = k != 0 && k != p->bins - 1;
    s->spectrum[r] *= gain;
    if (pair) s->spectrum[r + 1] *= gain;
    if (fill > 0.0f) {
      s->spectrum[r] += fill * comfort[r];
      if (pair) s->spectrum[r + 1] += fill * comfort[r + 1];
    }
  }
  if (farQuiet && !s->speech) p->pauseHops = std::min(p->pauseHops + 1, kPauseAverageHops);
}

// The speech decision after the echo canceller: the room's noise and half
// the echo the canceller estimates its filters left are not speech. Against
// the noise alone the echo a ringing room leaves (which the canceller's
// gains lower but cannot tell from a talker bin by bin) read as a near
// talker in most far-talk hops after a change to a louder room, whose
// output then kept the microphone's target and passed the echo whole.
void SpeechAfterCancellation(JexAudioProcessing* p, JexAudioSegmentImpl* s) {
  // Once a talker is heard (his hold still runs) his quieter hops are
  // decided against the estimate less half the room's noise: with the noise
  // in, at 10 dB SNR in a room that rings the estimate stood on the noise
  // and they read as echo. Whether a talker is heard at all is decided
  // against the estimate with the noise in, which keeps the ringing of a
  // louder room from reading as one.
  const float* echo = p->hold > 0 ? p->residualEchoTalker : p->residualEcho;
  for (uint32_t k = 0; k < p->bins; ++k)
    p->speechNoise[k] = s->noisePower[k] + 0.5f * echo[k];
  JexAudioSegmentImplComputeVadAgainst(s, &p->vadB, p->speechNoise);
}

void Hop(JexAudioProcessing* p, const float* frame, int64_t hopTime, uint32_t* speechHops) {
  JexAudioSegmentImpl* s = JexAudioSegmentGet(&p->segment);
  uint32_t F = p->frameLength;
  float peak = 0;
  for (uint32_t i = 0; i < F; ++i) peak = std::max(peak, fabsf(frame[i]));
  if (p->previousPeak == 0.0f && peak != 0.0f) {
    JexAudioBackgroundNoiseTrackerInitialize(&p->tracker);
    JexAudioVadInternalReset(&p->vadA);
    JexAudioVadInternalReset(&p->vadB);
    JexAudioSlidingStatisticsReset(&p->backgroundLevel);
  }
  p->previousPeak = peak;
  float background = 0;
  bool mute = false;
  if (peak == 0.0f && !p->analyseSilence) {
    JexAudioSegmentImplMarkSilent(s);
  } else {
    JexAudioSegmentImplClearSilent(s);
    JexAudioSegmentImplSetInput(s, frame, F);
    JexAudioSegmentImplApplyWindow(s, p->playbackAdded ? &p->analysisWindow : &p->window);
    JexAudioSegmentImplForwardTransform(s, &p->fft);
    JexAudioSegmentImplCalculatePower(s);
    JexAudioSegmentImplCalculateNoisePower(s, &p->tracker);
    JexAudioSegmentImplComputeVad(s, &p->vadA);
    double meanSquare = 0;
    for (uint32_t i = 0; i < F; ++i) meanSquare += (double)s->input[i] * s->input[i];
    meanSquare /= F;
    if (!s->speech && meanSquare > 0)
      JexAudioSlidingStatisticsAdd(&p->backgroundLevel, (float)(10.0 * log10(meanSquare)), nullptr);
    background = JexAudioSlidingStatisticsGetMean(&p->backgroundLevel);
  }
  s->timeStamp = (uint64_t)hopTime;
  // A hop of digital silence still takes its playback into the echo
  // canceller, which moves its far history on without adapting: left in
  // the ring and fed at once when sound comes back, the playback would put
  // the canceller's far end as far behind the capture as the silence
  // lasted.
  if (s->silent && p->playbackAdded && JexAudioAecIsEnabled(&p->aec)) {
    JexAudioProcessingGetPlaybackSegmentsIntoAec(p, s);
    JexAudioAecProcessCapture(&p->aec, s);
  }
  if (!s->silent) {
    JexAudioSegmentImplSaveInputPower(s);
    bool u;
    const float* comfort = nullptr;
    if (p->playbackAdded) {
      u = JexAudioAecIsEnabled(&p->aec);
      JexAudioProcessingGetPlaybackSegmentsIntoAec(p, s);
      if (JexAudioAecProcessCapture(&p->aec, s) != 1)
        PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: error on aec processing.", p->name.text);
      // The canceller's comfort noise is added after the residual
      // suppression's gains: the detectors and gains before it hear what
      // the canceller kept (in the detectors the noise hides a quiet
      // talker in double talk, whose hops would then lose the talker's
      // target).
      if (JexAudioAecGetComfortNoise(&p->aec, p->comfort, p->comfortPower, p->keptPower))
        comfort = p->comfort;
      if (!JexAudioAecGetResidualEcho(&p->aec, p->residualEcho))
        memset(p->residualEcho, 0, p->bins * sizeof(float));
      if (!JexAudioAecGetFarAloneResidualEcho(&p->aec, p->residualEchoAlone))
        memset(p->residualEchoAlone, 0, p->bins * sizeof(float));
      if (!JexAudioAecGetTalkerResidualEcho(&p->aec, p->residualEchoTalker))
        memset(p->residualEchoTalker, 0, p->bins * sizeof(float));
    } else {
      u = JexAudioNSIsEnabled(&p->ns);
    }
    JexAudioSegmentImplCalculatePower(s);
    bool special = p->specialVoiceProcessing;
    if (special) {
      // The detector listens to the cleaned signal: overlap-add it into the
      // segment's own output area and decide on its speech band.
      JexAudioSegmentImplInverseTransform(s, &p->fft);
      for (uint32_t i = 0; i < F; ++i) s->timeData[i] *= p->window.coefficients[i];
      memmove(s->output, s->output + p->advance, (F - p->advance) * sizeof(float));
      memset(s->output + F - p->advance, 0, p->advance * sizeof(float));
      for (uint32_t i = 0; i < F; ++i) s->output[i] += s->timeData[i];
      bool band = false;
      float bandLevel = 0;
      JexAudioVadInternalComputeVad(&p->vadC, s->power, s->noisePower, p->fftLength, &band, &bandLevel);
      s->speechBand = band;
    }
    if (p->playbackAdded && u) SpeechAfterCancellation(p, s);
    if (u) ResidualSuppression(p, s, background, p->playbackAdded, comfort, p->comfortPower);
    if (special) {
      JexAudioSegmentImplCalculatePower(s);
      JexAudioNonStationaryNoiseDetectorInsertSegment(&p->detector, s, s->output, &mute);
    }
    JexAudioSegmentImplInverseTransform(s, &p->fft);
  }
  float* t = s->timeData;
  for (uint32_t i = 0; i < F; ++i) t[i] *= p->window.coefficients[i];
  if (mute) {
    for (uint32_t i = 0; i < F; ++i) t[i] *= 1e-4f;
    s->speech = 0;
  }
  float* out = p->output;
  uint32_t A = p->advance, n = p->outputLength;
  memmove(out, out + A, (n - A) * sizeof(float));
  memset(out + n - A, 0, A * sizeof(float));
  for (uint32_t i = 0; i < F; ++i) out[n - F + i] += t[i];
  float* block = out + n - F;
  if (p->afterSuppression != nullptr) JexAudioRecordingInsertData(p->afterSuppression, block, A);
  if (!JexAudioAgcAdjustVolume(&p->agc, block, A, s->speech != 0, s->vadLevel))
    PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: error on agc processing.", p->name.text);
  if (p->afterGain != nullptr) JexAudioRecordingInsertData(p->afterGain, block, A);
  if (s->speech) ++*speechHops;
}

const int32_t kRingSegments = 2500;

int32_t NextSlot(int32_t i) { return i + 1 == kRingSegments ? 0 : i + 1; }

// Capture clock against an ideal one advancing a packet interval per packet:
// a jump of more than a second restarts the echo canceller; a lasting lag
// (the minimum over 360 ms) is stepped over 4 ms at a time.
void AlignTime(JexAudioProcessing* p, int64_t timestamp) {
  if (timestamp == INT64_MAX) return;
  if (p->expectedTime != 0) {
    int64_t b = timestamp - p->expectedTime;
    if (b > p->compensatedSkew + 1000 * kProcessingNsPerMs) {
      JexAudioSlidingStatisticsReset(&p->skewWindow);
      p->compensatedSkew = 0;
      if (p->playbackAdded) {
        PROC_LOG(
            JEX_LOGLEVEL_WARNING,
            "Audio processing %s: huge time jump/skew of more than %u ms detected, resetting the "
            "echo canceller.",
            p->name.text, (unsigned)(b / kProcessingNsPerMs));
        JexAudioAecReset(&p->aec);
        JexAudioProcessingAlignPlaybackSegmentsToTime(p, timestamp - 4 * kProcessingNsPerMs);
      }
      p->expectedTime = timestamp;
    } else {
      JexAudioSlidingStatisticsAdd(&p->skewWindow, (float)b, nullptr);
      int64_t d = (int64_t)JexAudioSlidingStatisticsGetMin(&p->skewWindow);
      if (d > p->compensatedSkew + 4 * kProcessingNsPerMs)
        PROC_LOG(
            JEX_LOGLEVEL_WARNING,
            "Audio processing %s: capture time jump/skew of at least %u ms detected, attempting "
            "to compansate for the aec.",
            p->name.text, (unsigned)((d - p->compensatedSkew) / kProcessingNsPerMs));
      while (d > p->compensatedSkew + 4 * kProcessingNsPerMs) {
        if (p->playbackAdded) {
          JexAudioSegmentImpl* s = JexAudioSegmentGet(&p->segment);
          s->timeStamp += 4 * kProcessingNsPerMs;
          JexAudioProcessingGetPlaybackSegmentsIntoAec(p, s);
          if (JexAudioAecProcessCapture(&p->aec, s) != 1)
            PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: error on aec processing.", p->name.text);
        }
        p->compensatedSkew += 4 * kProcessingNsPerMs;
      }
    }
  } else {
    p->expectedTime = timestamp;
  }
  p->expectedTime += (int64_t)p->packetInterval * kProcessingNsPerMs;
}

void DestroyPlaybackObjects(JexAudioProcessing* p, int built, int32_t segments) {
  JexAllocator* a = p->allocator;
  for (int32_t i = segments - 1; i >= 0; --i) JexSharedPtrDestruct(&p->ring[i]);
  if (p->ring != nullptr) JexAllocatorDeallocateArray(a, p->ring, kRingSegments, sizeof(JexAudioSegment));
  p->ring = nullptr;
  if (built >= 8) JexAudioFramePoolDestruct(&p->playbackPool);
  if (built >= 7) JexAudioFrameRepacketizerDestruct(&p->playbackRepacketizer);
  if (built >= 6) JexAudioRFFTDestruct(&p->playbackFft);
  if (built >= 5) JexSharedPtrDestruct(&p->playbackSegment);
  if (built >= 4) JexAudioBackgroundNoiseTrackerDestruct(&p->playbackTracker);
  if (built >= 3) JexAudioVadInternalDestruct(&p->playbackVad);
  if (built >= 2) JexAudioSignalDividerDestruct(&p->playbackDivider);
  if (built >= 1) JexAudioAecDestruct(&p->aec);
}

}  // namespace

JexAudioProcessing* JexAudioProcessingConstruct(JexAudioProcessing* p, uint32_t sampleRate,
                                                uint32_t numChannels, JexMediaFormat format,
                                                uint32_t packetInterval, bool enable,
                                                const char* name, JexAllocator* allocator) {
  memset((void*)p, 0, sizeof *p);
  const char* text = name != nullptr ? name : "";
  if (numChannels != 1 || format != JEX_AUDIO_FORMAT_FL32 || sampleRate < 16000) {
    PROC_LOG(JEX_LOGLEVEL_ERROR,
             "audio processing %s: can only run on floating point single channel data with at "
             "least 16000 sampling rate.",
             text);
    return nullptr;
  }
  if (sampleRate % 8000 != 0) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "audio processing %s: sampling rate has to be a multiple of 8kHz", text);
    return nullptr;
  }
  if (packetInterval == 0 || packetInterval % 4 != 0 || packetInterval % 10 != 0) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "audio processing %s: packet interval should be a multiple of 4 and 10.", text);
    return nullptr;
  }
  if (sampleRate != 16000 && sampleRate != 32000) {
    // The echo canceller runs on 4 ms blocks at 16000 or 32000 Hz only; a
    // chain at another rate could never take a playback reference.
    PROC_LOG(JEX_LOGLEVEL_ERROR,
             "audio processing %s: %u Hz refused, the echo canceller runs at 16000 or 32000 Hz.",
             text, sampleRate);
    return nullptr;
  }
  if (!enable) return nullptr;
  p->allocator = allocator;
  p->sampleRate = sampleRate;
  p->numChannels = 1;
  p->format = format;
  p->packetInterval = packetInterval;
  p->packetSamples = packetInterval * sampleRate / 1000;
  if (JexStringConstructCStr(&p->name, text, allocator) == nullptr) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "unable to construct string from cstring: %s", text);
    memset((void*)p, 0, sizeof *p);
    return nullptr;
  }
  p->nextLog = 1;
  if (!JexAudioProcessingConstructCaptureObjects(p)) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "Audio Processing %s: unable to construct capture objects.", text);
    JexStringDestruct(&p->name);
    memset((void*)p, 0, sizeof *p);
    return nullptr;
  }
  int step = 0;
  if (JexQueueConstruct(&p->captureLock, 1, allocator) == nullptr) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing unable to construct queue.", text);
  } else if (++step, JexQueueConstruct(&p->playbackLock, 1, allocator) == nullptr) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing unable to construct playback queue.", text);
  } else if (++step, JexAudioFrameRingConstruct(&p->captureFrames, 1000 / packetInterval, text,
                                                allocator) == nullptr) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s unable to construct capture audio frame buffer.", text);
  } else if (++step, JexAudioSlidingStatisticsConstruct(&p->skewWindow, 360 / packetInterval,
                                                        allocator) == nullptr) {
    JexAudioFrameRingDestruct(&p->captureFrames);
  } else {
    PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio processing constructed.", text);
    return p;
  }
  if (step >= 2) JexQueueDestruct(&p->playbackLock);
  if (step >= 1) JexQueueDestruct(&p->captureLock);
  DestroyCaptureObjects(p, kTables);
  JexStringDestruct(&p->name);
  memset((void*)p, 0, sizeof *p);
  return nullptr;
}

bool JexAudioProcessingConstructCaptureObjects(JexAudioProcessing* p) {
  JexAllocator* a = p->allocator;
  uint32_t rate = p->sampleRate;
  p->frameLength = rate / 125;
  p->fftLength = 1;
  while (p->fftLength < p->frameLength) p->fftLength *= 2;
  p->bins = p->fftLength / 2 + 1;
  p->advance = rate / 250;
  p->outputLength = p->frameLength + p->packetSamples - p->advance;
  int built = kNone;
  bool ok = false;
  do {
    p->output = (float*)JexAllocatorAllocateArray(a, p->outputLength, sizeof(float));
    if (p->output == nullptr) {
      PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: fail allocating output data.", p->name.text);
      break;
    }
    built = kOutput;
    if (JexAudioNSConstruct(&p->ns, p->packetInterval, rate, a) == nullptr) break;
    built = kNs;
    if (JexAudioAgcConstruct(&p->agc, rate, 4, a) == nullptr) break;
    built = kAgc;
    if (JexAudioSignalDividerConstruct(&p->divider, p->frameLength, p->advance, a) == nullptr) break;
    built = kDivider;
    if (JexAudioVadInternalConstruct(&p->vadA, rate, p->fftLength, 15, a) == nullptr) break;
    built = kVadA;
    if (!JexAudioVadInternalSetBandInfo(&p->vadA, kJexAudioVadTwelveBands, 12)) break;
    if (JexAudioBackgroundNoiseTrackerConstruct(&p->tracker, rate, 3.0f, 4.0f, p->bins, a) == nullptr) break;
    built = kTracker;
    if (JexAudioVadInternalConstruct(&p->vadB, rate, p->fftLength, 15, a) == nullptr) break;
    built = kVadB;
    if (!JexAudioVadInternalSetBandInfo(&p->vadB, kJexAudioVadTwelveBands, 12)) break;
    if (JexAudioVadInternalConstruct(&p->vadC, rate, p->fftLength, 15, a) == nullptr) break;
    built = kVadC;
    if (!JexAudioVadInternalSetBandInfo(&p->vadC, kJexAudioVadSpeechBand, 1)) break;
    if (JexAudioSegmentConstruct(&p->segment, p->frameLength, p->fftLength, 1, 1, true, a) == nullptr) break;
    built = kSegment;
    if (JexAudioRFFTConstruct(&p->fft, p->fftLength, a) == nullptr) break;
    built = kFft;
    if (JexAudioProcessingWindowConstruct(&p->analysisWindow, JEX_AUDIOWINDOWTYPE_Sine, p->frameLength, a) == nullptr) break;
    built = kAnalysisWindow;
    if (JexAudioProcessingWindowConstruct(&p->window, JEX_AUDIOWINDOWTYPE_Sine, p->frameLength, a) == nullptr) break;
    built = kWindow;
    if (JexAudioSlidingStatisticsConstruct(&p->backgroundLevel, 10 * rate / p->advance, a) == nullptr) break;
    built = kBackground;
    if (JexAudioNonStationaryNoiseDetectorConstruct(&p->detector, 10000, rate, 8, 4, 500, 8000, a) == nullptr) break;
    JexAudioNonStationaryNoiseDetectorDisable(&p->detector);
    built = kTables;
    p->levelRatio = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->overSubtraction = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->bandFactor = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->target = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->outputSmoothed = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->pauseOutput = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->comfortPower = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->keptPower = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->residualEcho = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->residualEchoAlone = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->residualEchoTalker = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->speechNoise = (float*)JexAllocatorAllocateArray(a, p->bins, sizeof(float));
    p->comfort = (float*)JexAllocatorAllocateArray(a, p->fftLength, sizeof(float));
    if (p->levelRatio == nullptr || p->overSubtraction == nullptr || p->bandFactor == nullptr ||
        p->target == nullptr || p->outputSmoothed == nullptr || p->pauseOutput == nullptr ||
        p->comfortPower == nullptr || p->keptPower == nullptr || p->residualEcho == nullptr ||
        p->residualEchoAlone == nullptr || p->residualEchoTalker == nullptr ||
        p->speechNoise == nullptr || p->comfort == nullptr)
      break;
    ok = true;
  } while (false);
  if (!ok) {
    DestroyCaptureObjects(p, built);
    return false;
  }
  for (uint32_t k = 0; k < p->bins; ++k) {
    float f = (float)k * rate / p->fftLength;
    p->bandFactor[k] = f <= 1000 ? 1.0f : (f <= rate / 2.0f - 2000 ? 2.5f : 1.5f);
  }
  memset(p->output, 0, p->outputLength * sizeof(float));
  memset(p->outputSmoothed, 0, p->bins * sizeof(float));
  memset(p->pauseOutput, 0, p->bins * sizeof(float));
  memset(p->residualEcho, 0, p->bins * sizeof(float));
  memset(p->residualEchoAlone, 0, p->bins * sizeof(float));
  memset(p->residualEchoTalker, 0, p->bins * sizeof(float));
  p->pauseHops = 0;
  return true;
}

void JexAudioProcessingDestruct(JexAudioProcessing* p) {
  if (p->playbackAdded) JexAudioProcessingRemovePlayback(p);
  PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio processing is being destroyed.", p->name.text);
  JexAudioSlidingStatisticsDestruct(&p->skewWindow);
  JexAudioFrameRingDestruct(&p->captureFrames);
  JexQueueDestruct(&p->playbackLock);
  JexQueueDestruct(&p->captureLock);
  DestroyCaptureObjects(p, kTables);
  JexStringDestruct(&p->name);
  memset((void*)p, 0, sizeof *p);
}

bool JexAudioProcessingInputCaptureData(JexAudioProcessing* p, JexAudioFrame* frame) {
  bool wasFull = false;
  if (!JexAudioFrameRingPush(&p->captureFrames, frame, &wasFull)) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: failed to push frame.", p->name.text);
    return false;
  }
  if (wasFull)
    PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: no more space in the capture frame buffer.",
             p->name.text);
  return true;
}

bool JexAudioProcessingOutputCaptureData(JexAudioProcessing* p, JexAudioFrame* frame, bool* processed) {
  *processed = false;
  if (JexAudioFrameRingIsEmpty(&p->captureFrames)) {
    PROC_LOG(JEX_LOGLEVEL_DEBUG, "%s audio processing: buffer is empty", p->name.text);
    return true;
  }
  if (!JexAudioFrameRingPeek(&p->captureFrames, frame)) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: failed to peek frame", p->name.text);
    return false;
  }
  if (p->playbackAdded && __atomic_load_n(&p->playbackSegmentsWritten, __ATOMIC_ACQUIRE) != 0) {
    // The echo reference must be ahead of the capture.
    int32_t newest = __atomic_load_n(&p->writeIndex, __ATOMIC_ACQUIRE);
    newest = newest == 0 ? kRingSegments - 1 : newest - 1;
    int64_t ahead = (int64_t)JexAudioSegmentGet(&p->ring[newest])->timeStamp -
                    JexMediaFrameGetTimestamp(frame);
    if (ahead < ((int64_t)p->packetInterval + 4) * kProcessingNsPerMs) return true;
  }
  JexAudioFrameRingPop(&p->captureFrames);
  *processed = JexAudioProcessingProcessCaptureData(p, frame);
  return true;
}

bool JexAudioProcessingProcessCaptureData(JexAudioProcessing* p, JexAudioFrame* frame) {
  if (!p->bypass) {
    if (++p->captureCalls == p->nextLog) {
      PROC_LOG(JEX_LOGLEVEL_INFO, "%s processing, capture function called %u times.", p->name.text,
               p->captureCalls);
      if (p->nextLog < 1000000) p->nextLog *= 10;
    }
  }
  if (!Acquire(&p->captureLock)) {
    PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: unable to process capture data, sync queue is full.",
             p->name.text);
    return true;
  }
  if (p->bypass) {
    JexAudioFrameSetSpeechDetected(frame, true);
    Release(p, &p->captureLock);
    return true;
  }
  if (JexAudioFrameGetSampleRate(frame) != p->sampleRate || JexAudioFrameGetNumChannels(frame) != 1 ||
      JexAudioFrameGetNumSamples(frame) != p->packetSamples ||
      JexAudioFrameGetFormat(frame) != p->format) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: capture input parameters do not match.", p->name.text);
    Release(p, &p->captureLock);
    return false;
  }
  float* samples = (float*)JexAudioFrameGetData(frame);
  AlignTime(p, JexMediaFrameGetTimestamp(frame));
  int64_t hopTime = JexMediaFrameGetTimestamp(frame);
  hopTime = hopTime == INT64_MAX ? 0 : hopTime - 4 * kProcessingNsPerMs;
  uint32_t hops = 0, speechHops = 0;
  while (const float* block = JexAudioSignalDividerGetBlock(&p->divider, samples, p->packetSamples)) {
    Hop(p, block, hopTime, &speechHops);
    hopTime += 4 * kProcessingNsPerMs;
    ++hops;
  }
  memcpy(samples, p->output, p->packetSamples * sizeof(float));
  bool speech = speechHops == 0 ? false : (speechHops == hops ? true : p->previousSpeech);
  JexAudioFrameSetSpeechDetected(frame, speech);
  p->previousSpeech = speech;
  Release(p, &p->captureLock);
  return true;
}

bool JexAudioProcessingLock(JexAudioProcessing* p) {
  if (!Acquire(&p->captureLock)) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: unable to push into sync queue.", p->name.text);
    return false;
  }
  if (!Acquire(&p->playbackLock)) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: unable to push into playback sync queue.", p->name.text);
    void* item;
    JexQueueStatus status = JexQueueTryPop(&p->captureLock, &item);
    if (status != JEX_QUEUESTATUS_Ok)
      PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: unable to pop sync queue reason: %s.",
               p->name.text, JexQueueStatusGetName(status));
    return false;
  }
  return true;
}

bool JexAudioProcessingUnlock(JexAudioProcessing* p) {
  void* item;
  JexQueueStatus status = JexQueueTryPop(&p->playbackLock, &item);
  bool ok = status == JEX_QUEUESTATUS_Ok;
  if (!ok)
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: unable to pop playback sync queue reason: %s.",
             p->name.text, JexQueueStatusGetName(status));
  status = JexQueueTryPop(&p->captureLock, &item);
  if (status != JEX_QUEUESTATUS_Ok) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: unable to pop sync queue reason: %s.",
             p->name.text, JexQueueStatusGetName(status));
    ok = false;
  }
  return ok;
}

bool JexAudioProcessingSetBypass(JexAudioProcessing* p, bool on) {
  if (!JexAudioProcessingLock(p)) return false;
  p->bypass = on;
  JexAudioProcessingUnlock(p);
  return true;
}

namespace {
bool VoiceProcessingOn(JexAudioProcessing* p) {
  if (p->playbackAdded) return JexAudioAecIsEnabled(&p->aec) && JexAudioAecIsNsEnabled(&p->aec);
  return JexAudioNSIsEnabled(&p->ns);
}
}  // namespace

bool JexAudioProcessingApplyVoiceProcessing(JexAudioProcessing* p, bool on) {
  if (p->playbackAdded) {
    if (on) {
      JexAudioAecEnable(&p->aec);
      JexAudioAecEnableNs(&p->aec);
    } else {
      JexAudioAecDisable(&p->aec);
      JexAudioAecDisableNs(&p->aec);
    }
  } else if (on) {
    JexAudioNSEnable(&p->ns);
  } else {
    JexAudioNSDisable(&p->ns);
  }
  bool ok = VoiceProcessingOn(p) == on;
  if (ok)
    PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio processing: voice processing set to %s.", p->name.text, OnOff(on));
  else
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: unable to set voice processing %s.", p->name.text, OnOff(on));
  return ok;
}

bool JexAudioProcessingSetVoiceProcessing(JexAudioProcessing* p, bool on) {
  if (!JexAudioProcessingLock(p)) return false;
  bool ok;
  if (!on && p->specialVoiceProcessing) {
    PROC_LOG(JEX_LOGLEVEL_ERROR,
             "%s audio processing: special voice processing should be set to off prior to setting "
             "voice processing off.",
             p->name.text);
    ok = false;
  } else {
    ok = JexAudioProcessingApplyVoiceProcessing(p, on);
  }
  JexAudioProcessingUnlock(p);
  return ok;
}

bool JexAudioProcessingSetSpecialVoiceProcessing(JexAudioProcessing* p, bool on) {
  if (!JexAudioProcessingLock(p)) return false;
  bool ok = true;
  if (on && !VoiceProcessingOn(p)) {
    PROC_LOG(JEX_LOGLEVEL_ERROR,
             "%s audio processing: voice processing should be enabled prior to enabling special "
             "voice processing.",
             p->name.text);
    ok = false;
  } else {
    if (on)
      JexAudioNonStationaryNoiseDetectorEnable(&p->detector);
    else
      JexAudioNonStationaryNoiseDetectorDisable(&p->detector);
    p->specialVoiceProcessing = on;
    PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio processing: special voice processing set to %s.", p->name.text, OnOff(on));
  }
  JexAudioProcessingUnlock(p);
  return ok;
}

bool JexAudioProcessingSetAutoGain(JexAudioProcessing* p, bool on) {
  if (!JexAudioProcessingLock(p)) return false;
  bool ok = JexAudioAgcSetEnabled(&p->agc, on);
  if (ok)
    PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio processing: auto gain control set to %s.", p->name.text, OnOff(on));
  else
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: unable to set auto gain control %s.", p->name.text, OnOff(on));
  JexAudioProcessingUnlock(p);
  return ok;
}

bool JexAudioProcessingSetDebugRecordings(JexAudioProcessing* p, JexAudioRecording* afterSuppression,
                                          JexAudioRecording* afterGain, void* information) {
  if (!JexAudioProcessingLock(p)) return false;
  p->afterSuppression = afterSuppression;
  p->afterGain = afterGain;
  p->information = information;
  JexAudioProcessingUnlock(p);
  return true;
}

bool JexAudioProcessingClearDebugRecordings(JexAudioProcessing* p) {
  return JexAudioProcessingSetDebugRecordings(p, nullptr, nullptr, nullptr);
}

// Playback reference.

bool JexAudioProcessingConstructPlaybackObjects(JexAudioProcessing* p) {
  JexAllocator* a = p->allocator;
  int built = 0;
  int32_t segments = 0;
  bool ok = false;
  do {
    if (JexAudioAecConstruct(&p->aec, p->sampleRate, 0, p->sampleRate, p->packetInterval, a) == nullptr) break;
    // The residual suppression adds the canceller's comfort noise after its
    // gains.
    JexAudioAecKeepComfortNoiseApart(&p->aec, true);
    built = 1;
    if (JexAudioSignalDividerConstruct(&p->playbackDivider, p->frameLength, p->advance, a) == nullptr) break;
    built = 2;
    if (JexAudioVadInternalConstruct(&p->playbackVad, p->sampleRate, p->fftLength, 15, a) == nullptr) break;
    built = 3;
    if (!JexAudioVadInternalSetBandInfo(&p->playbackVad, kJexAudioVadTwelveBands, 12)) break;
    if (JexAudioBackgroundNoiseTrackerConstruct(&p->playbackTracker, p->sampleRate, 3.0f, 4.0f, p->bins, a) == nullptr)
      break;
    built = 4;
    if (JexAudioSegmentConstruct(&p->playbackSegment, p->frameLength, p->fftLength, 1, 1, true, a) == nullptr) break;
    built = 5;
    if (JexAudioRFFTConstruct(&p->playbackFft, p->fftLength, a) == nullptr) break;
    built = 6;
    if (JexAudioFrameRepacketizerConstruct(&p->playbackRepacketizer, p->format, p->sampleRate, 1,
                                           p->packetInterval, a) == nullptr)
      break;
    built = 7;
    if (JexAudioFramePoolConstruct(&p->playbackPool, p->sampleRate, 1, p->format, p->packetSamples, 100,
                                   p->name.text, a) == nullptr)
      break;
    built = 8;
    p->ring = (JexAudioSegment*)JexAllocatorAllocateArray(a, kRingSegments, sizeof(JexAudioSegment));
    if (p->ring == nullptr) break;
    while (segments < kRingSegments &&
           JexAudioSegmentConstruct(&p->ring[segments], p->frameLength, p->fftLength, 1, 1, true, a) != nullptr)
      ++segments;
    ok = segments == kRingSegments;
  } while (false);
  if (!ok) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "Audio processing %s: failed to create playback objects.", p->name.text);
    DestroyPlaybackObjects(p, built, segments);
    return false;
  }
  p->writeIndex = p->readIndex = 0;
  p->playbackSegmentsWritten = 0;
  p->previousPlaybackPeak = 0;
  return true;
}

bool JexAudioProcessingAddPlayback(JexAudioProcessing* p) {
  if (!JexAudioProcessingLock(p)) return false;
  bool ok = false;
  if (p->playbackAdded) {
    PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: playback already added, can't add it again.", p->name.text);
  } else if (JexAudioProcessingConstructPlaybackObjects(p)) {
    bool state = JexAudioNSIsEnabled(&p->ns);
    p->playbackFrames = 0;
    p->nextPlaybackLog = 1;
    p->captureCalls = 0;
    p->nextLog = 1;
    p->playbackAdded = true;
    if (!JexAudioProcessingApplyVoiceProcessing(p, state))
      PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: unable to set voice processing.", p->name.text);
    PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio processing: added playback.", p->name.text);
    ok = true;
  }
  JexAudioProcessingUnlock(p);
  return ok;
}

void JexAudioProcessingRemovePlayback(JexAudioProcessing* p) {
  if (!JexAudioProcessingLock(p)) return;
  if (!p->playbackAdded) {
    PROC_LOG(JEX_LOGLEVEL_WARNING,
             "%s audio processing can't remove playback because none was added in the first place.",
             p->name.text);
  } else {
    bool state = VoiceProcessingOn(p);
    p->playbackAdded = false;
    DestroyPlaybackObjects(p, 8, kRingSegments);
    PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio processing, removed playback.", p->name.text);
    if (!JexAudioProcessingApplyVoiceProcessing(p, state))
      PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: unable to set voice processing.", p->name.text);
  }
  JexAudioProcessingUnlock(p);
}

bool JexAudioProcessingProcessPlaybackData(JexAudioProcessing* p, JexAudioFrame* frame, bool analyseSilence) {
  if (!JexQueueTryPush(&p->playbackLock, nullptr)) {
    PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: unable to process playback data, sync queue is full.",
             p->name.text);
    return true;
  }
  __atomic_store_n(&p->analyseSilence, analyseSilence, __ATOMIC_RELEASE);
  bool result = true;
  if (!p->playbackAdded) {
    PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing: playback processing not added, can't process playback data.",
             p->name.text);
    result = false;
  } else {
    bool available = false;
    result = JexAudioFrameRepacketizerInputAudioFrame(&p->playbackRepacketizer, frame, &available);
    while (result && available) {
      JexAudioFrame packet;
      JexSharedPtrConstructDefault(&packet);
      result = JexAudioFramePoolGetFrame(&p->playbackPool, &packet) &&
               JexAudioFrameRepacketizerFillAudioFrame(&p->playbackRepacketizer, &packet, &available);
      if (result) {
        if (++p->playbackFrames == p->nextPlaybackLog) {
          PROC_LOG(JEX_LOGLEVEL_INFO, "%s audio procesing: processed %u playback frames.", p->name.text,
                   p->playbackFrames);
          if (p->nextPlaybackLog < 1000000) p->nextPlaybackLog *= 10;
        }
        int64_t t = JexMediaFrameGetTimestamp(&packet) -
                    (int64_t)p->playbackDivider.fill * 8000000 / p->frameLength;
        const float* samples = (const float*)JexAudioFrameGetData(&packet);
        JexAudioSegmentImpl* seg = JexAudioSegmentGet(&p->playbackSegment);
        while (const float* block = JexAudioSignalDividerGetBlock(&p->playbackDivider, samples, p->packetSamples)) {
          float peak = 0;
          for (uint32_t i = 0; i < p->frameLength; ++i) peak = std::max(peak, fabsf(block[i]));
          if (p->previousPlaybackPeak == 0.0f && peak != 0.0f) {
            JexAudioBackgroundNoiseTrackerInitialize(&p->playbackTracker);
            JexAudioVadInternalReset(&p->playbackVad);
          }
          p->previousPlaybackPeak = peak;
          if (peak != 0.0f || analyseSilence) {
            JexAudioSegmentImplSetInput(seg, block, p->frameLength);
            JexAudioSegmentImplApplyWindow(seg, &p->analysisWindow);
            JexAudioSegmentImplForwardTransform(seg, &p->playbackFft);
            JexAudioSegmentImplCalculatePower(seg);
            JexAudioSegmentImplCalculateNoisePower(seg, &p->playbackTracker);
            JexAudioSegmentImplComputeVad(seg, &p->playbackVad);
            JexAudioSegmentImplClearSilent(seg);
          } else {
            JexAudioSegmentImplMarkSilent(seg);
          }
          seg->timeStamp = (uint64_t)t;
          int32_t w = __atomic_load_n(&p->writeIndex, __ATOMIC_ACQUIRE);
          if (!JexAudioSegmentImplCopy(JexAudioSegmentGet(&p->ring[w]), seg))
            PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: problem assigning playback segment.", p->name.text);
          int32_t next = NextSlot(w);
          if (next == __atomic_load_n(&p->readIndex, __ATOMIC_ACQUIRE))
            PROC_LOG(JEX_LOGLEVEL_WARNING,
                     "%s audio processing: dangerously close to writing over unread playback audio "
                     "segment.",
                     p->name.text);
          if (!__atomic_compare_exchange_n(&p->writeIndex, &w, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: problem updating write pointer.", p->name.text);
          __atomic_add_fetch(&p->playbackSegmentsWritten, 1, __ATOMIC_ACQ_REL);
          t += 4 * kProcessingNsPerMs;
        }
      }
      JexSharedPtrDestruct(&packet);
    }
  }
  void* item;
  JexQueueStatus status = JexQueueTryPop(&p->playbackLock, &item);
  if (status != JEX_QUEUESTATUS_Ok)
    PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: playback queue pop status: %s, potential problem.",
             p->name.text, JexQueueStatusGetName(status));
  return result;
}

void JexAudioProcessingGetPlaybackSegmentsIntoAec(JexAudioProcessing* p, JexAudioSegmentImpl* capture) {
  if (__atomic_load_n(&p->playbackSegmentsWritten, __ATOMIC_ACQUIRE) == 0) return;
  uint64_t c = capture->timeStamp;
  for (;;) {
    int32_t r = __atomic_load_n(&p->readIndex, __ATOMIC_ACQUIRE);
    if (r == __atomic_load_n(&p->writeIndex, __ATOMIC_ACQUIRE)) {
      PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: no playback segment in buffer.", p->name.text);
      return;
    }
    JexAudioSegmentImpl* seg = JexAudioSegmentGet(&p->ring[r]);
    if ((int64_t)seg->timeStamp > (int64_t)c + 4 * kProcessingNsPerMs) {
      PROC_LOG(JEX_LOGLEVEL_DEBUG, "%s audio processing: playback segment too far ahead then the capture segment.",
               p->name.text);
      return;
    }
    if (JexAudioAecAddPlayback(&p->aec, seg) != 1)
      PROC_LOG(JEX_LOGLEVEL_ERROR, "%s audio processing, problem doing playback aec", p->name.text);
    if (!__atomic_compare_exchange_n(&p->readIndex, &r, NextSlot(r), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: problem updateing pb asa read ptr.", p->name.text);
  }
}

void JexAudioProcessingAlignPlaybackSegmentsToTime(JexAudioProcessing* p, int64_t time) {
  if (__atomic_load_n(&p->playbackSegmentsWritten, __ATOMIC_ACQUIRE) == 0) return;
  for (;;) {
    int32_t r = __atomic_load_n(&p->readIndex, __ATOMIC_ACQUIRE);
    if (r == __atomic_load_n(&p->writeIndex, __ATOMIC_ACQUIRE)) return;
    if ((int64_t)JexAudioSegmentGet(&p->ring[r])->timeStamp >= time) return;
    if (!__atomic_compare_exchange_n(&p->readIndex, &r, NextSlot(r), false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      PROC_LOG(JEX_LOGLEVEL_WARNING, "%s audio processing: problem updateing pb asa read ptr.", p->name.text);
  }
}

#undef PROC_LOG
