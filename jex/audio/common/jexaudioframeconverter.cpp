/*
 * Runs a frame through a format, a channel and a rate stage, in that order. A stage with nothing
 * to do leaves cv->current alone; otherwise it rebuilds its own scratch frame and points
 * cv->current there, and the convert call copies the last result into the output. The repacketizer
 * gathers samples in the input's own shape in a work frame and converts that frame only once it is
 * full. All sample counts and positions here run over all channels, not per channel. One input can
 * complete several outputs, so the fill call itself pulls the rest of the held input into the next
 * work frame.
 */
#include "jex/audio/common/jexaudioframeconverter.h"

#include <string.h>

#include "jex/audio/common/jexaudioutils.h"

namespace {

#define FRAME_LOG(level, ...) JEX_AUDIO_LOG(level, JEX_AUDIOLOG_Frame, __VA_ARGS__)

// Unpacks a four-character code, lowest byte first, so 0x34333231 gives "1234". The fifth byte is
// the terminator.
void ConverterFormatText(JexMediaFormat format, char text[5]) {
  for (int i = 0; i < 4; ++i) text[i] = (char)(format >> (8 * i));
  text[4] = 0;
}

// Every format but 16-bit integer counts as four bytes wide, so the result holds only for the
// 16-bit and float formats.
uint32_t BytesOf(JexMediaFormat f) { return f == JEX_AUDIO_FORMAT_IN16 ? 2 : 4; }

bool FormatStage(JexAudioFrameConverter* cv) {
  JexMediaFormat from = JexAudioFrameGetFormat(cv->current);
  // With no target, or one the frame already has, the samples pass through without a copy.
  if (cv->format == JEX_AUDIO_FORMAT_NULL || cv->format == from) return true;
  if (from != JEX_AUDIO_FORMAT_IN16 && from != JEX_AUDIO_FORMAT_FL32) return false;
  uint64_t n = JexAudioFrameGetNumSamples(cv->current);
  if (JexAudioFrameReconstruct(&cv->formatFrame, cv->format, n,
                               JexAudioFrameGetSampleRate(cv->current),
                               JexAudioFrameGetNumChannels(cv->current)) ==
      JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed)
    return false;
  const void* in = JexAudioFrameGetData(cv->current);
  void* out = JexAudioFrameGetData(&cv->formatFrame);
  // The formats differ here and the source is one of the two sample types, so a 16-bit target
  // means a float source.
  if (cv->format == JEX_AUDIO_FORMAT_IN16) {
    for (uint64_t i = 0; i < n; ++i) {
      // Full scale is 32768, so 0.5 gives 16384 and -1.0 gives -32768 exactly, while 1.0 gives
      // 32768, one more than int16_t holds, and needs the clamp below. The cast drops the fraction
      // towards zero.
      float x = ((const float*)in)[i] * 32768.0f;
      // Saturates at both ends (and maps NaN to 0) rather than wrap.
      int16_t v = x >= 32767.0f ? 32767 : (x <= -32768.0f ? -32768 : (x == x ? (int16_t)x : 0));
      ((int16_t*)out)[i] = v;
    }
  } else {
    // The factor is 1/32768 as a float, the inverse of the other branch: 16384 becomes 0.5 and
    // -32768 becomes -1.0, so no clamp is needed.
    for (uint64_t i = 0; i < n; ++i)
      ((float*)out)[i] = (float)((const int16_t*)in)[i] * 0.000030517578f;
  }
  cv->current = &cv->formatFrame;
  return true;
}

// Output channel c takes input channel c % from. Stereo to mono therefore keeps channel 0, mono to
// stereo doubles it, and two to three channels gives 0, 1, 0. A source with no channels is
// refused, since the count divides below.
bool ChannelStage(JexAudioFrameConverter* cv) {
  uint32_t from = JexAudioFrameGetNumChannels(cv->current);
  uint32_t to = cv->numChannels;
  if (to == 0 || to == from) return true;
  if (from == 0) return false;
  JexMediaFormat format = JexAudioFrameGetFormat(cv->current);
  // The number of whole sampling instants; samples left over from an incomplete last instant are
  // dropped.
  uint64_t instants = JexAudioFrameGetNumSamples(cv->current) / from;
  if (JexAudioFrameReconstruct(&cv->channelFrame, format, instants * to,
                               JexAudioFrameGetSampleRate(cv->current), to) ==
      JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed)
    return false;
  uint32_t bytes = BytesOf(format);
  const uint8_t* in = (const uint8_t*)JexAudioFrameGetData(cv->current);
  uint8_t* out = (uint8_t*)JexAudioFrameGetData(&cv->channelFrame);
  // Copying by byte width serves both sample types. For mono to stereo, input sample 1 lands in
  // output samples 2 and 3.
  for (uint64_t t = 0; t < instants; ++t)
    for (uint32_t c = 0; c < to; ++c)
      memcpy(out + (t * to + c) * bytes, in + (t * from + c % from) * bytes, bytes);
  cv->current = &cv->channelFrame;
  return true;
}

// Resamples with the interpolator that matches the sample type. It must run last, because both
// interpolators are built for the target channel count, which only holds after the channel stage.
bool RateStage(JexAudioFrameConverter* cv) {
  uint32_t from = JexAudioFrameGetSampleRate(cv->current);
  if (cv->sampleRate == 0 || cv->sampleRate == from) return true;
  if (from == 0 || !cv->interpolators) return false;
  JexMediaFormat format = JexAudioFrameGetFormat(cv->current);
  uint32_t channels = JexAudioFrameGetNumChannels(cv->current);
  uint64_t inCount = JexAudioFrameGetNumSamples(cv->current);
  // Scales the total over all channels and rounds down: 480 samples at 48000 become 160 at 16000.
  // The convert call sizes the output by the same rule, and the two must stay in step.
  uint64_t outCount = (uint64_t)cv->sampleRate * inCount / from;
  // One second of 48 kHz stereo, 96000 samples, is already refused. The limit also means that the
  // 32-bit casts below lose nothing.
  if (inCount >= 65536 || outCount >= 65536) return false;
  if (JexAudioFrameReconstruct(&cv->rateFrame, format, outCount, cv->sampleRate, channels) ==
      JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed)
    return false;
  JexAudioInterpolator* ip =
      format == JEX_AUDIO_FORMAT_IN16 ? &cv->int16Interpolator : &cv->floatInterpolator;
  // Without a fixed target the sample type can change from frame to frame. The interpolator being
  // switched to is reset, since what it last saw is not the audio just before this frame.
  if (cv->format == JEX_AUDIO_FORMAT_NULL) {
    if (format != cv->lastFormat) {
      cv->lastFormat = format;
      JexAudioInterpolatorReset(ip);
    }
  } else if (format != cv->format) {
    // The format stage has already brought the samples to the target, so this only guards against
    // handing an interpolator the other sample type.
    return false;
  }
  // cv->numChannels equals the frame's own count here: interpolators exist only for a nonzero
  // target, and the channel stage has applied it.
  if (!JexAudioInterpolatorResample(ip, JexAudioFrameGetData(cv->current), (uint32_t)inCount,
                                    JexAudioFrameGetData(&cv->rateFrame), (uint32_t)outCount,
                                    cv->numChannels, format))
    return false;
  cv->current = &cv->rateFrame;
  return true;
}

}  // namespace

JexAudioFrameConverter* JexAudioFrameConverterConstruct(JexAudioFrameConverter* cv,
                                                        JexMediaFormat format,
                                                        uint32_t sampleRate,
                                                        uint32_t numChannels,
                                                        JexAllocator* allocator) {
  cv->numChannels = numChannels;
  cv->sampleRate = sampleRate;
  cv->format = format;
  cv->allocator = allocator;
  cv->current = nullptr;
  // Without a target the first resampled frame is compared with 16-bit, so a float frame coming
  // first resets its interpolator.
  cv->lastFormat = format == JEX_AUDIO_FORMAT_NULL ? JEX_AUDIO_FORMAT_IN16 : format;
  cv->interpolators = false;
  int step = 0;
  if (JexStringConstructDefault(&cv->name, allocator) == nullptr) return nullptr;
  step = 1;
  // Without a channel count the converter cannot resample (its interpolators
  // are built for one count); it then refuses rate changes.
  if (numChannels != 0) {
    if (JexAudioInterpolatorConstruct(&cv->floatInterpolator, numChannels, JEX_AUDIO_FORMAT_FL32,
                                      allocator) == nullptr)
      goto undo;
    step = 2;
    if (JexAudioInterpolatorConstruct(&cv->int16Interpolator, numChannels, JEX_AUDIO_FORMAT_IN16,
                                      allocator) == nullptr)
      goto undo;
    // Set only once both interpolators exist; the rate stage and the destructor go by this flag.
    cv->interpolators = true;
  }
  step = 3;
  if (JexAudioFrameConstructDefault(&cv->channelFrame, allocator) == nullptr) goto undo;
  step = 4;
  if (JexAudioFrameConstructDefault(&cv->formatFrame, allocator) == nullptr) goto undo;
  step = 5;
  if (JexAudioFrameConstructDefault(&cv->rateFrame, allocator) == nullptr) goto undo;
  return cv;
undo:
  if (step >= 5) JexAudioFrameDestruct(&cv->formatFrame);
  if (step >= 4) JexAudioFrameDestruct(&cv->channelFrame);
  if (cv->interpolators) {
    JexAudioInterpolatorDestruct(&cv->int16Interpolator);
    cv->interpolators = false;
  }
  if (step >= 2) JexAudioInterpolatorDestruct(&cv->floatInterpolator);
  JexStringDestruct(&cv->name);
  return nullptr;
}

// Takes the parts down in the reverse order of construction.
void JexAudioFrameConverterDestruct(JexAudioFrameConverter* cv) {
  JexAudioFrameDestruct(&cv->rateFrame);
  JexAudioFrameDestruct(&cv->formatFrame);
  JexAudioFrameDestruct(&cv->channelFrame);
  if (cv->interpolators) {
    JexAudioInterpolatorDestruct(&cv->int16Interpolator);
    JexAudioInterpolatorDestruct(&cv->floatInterpolator);
  }
  JexStringDestruct(&cv->name);
}

// Checks the output's shape and length first, then gathers the input's metadata, runs the stages,
// and writes to the output only when all of them succeeded. A failed call leaves the output as it
// was.
bool JexAudioFrameConverterConvertFrame(JexAudioFrameConverter* cv, JexAudioFrame* output,
                                        JexAudioFrame* input) {
  uint32_t inRate = JexAudioFrameGetSampleRate(input);
  uint32_t inChannels = JexAudioFrameGetNumChannels(input);
  uint32_t rate = cv->sampleRate != 0 ? cv->sampleRate : inRate;
  uint32_t channels = cv->numChannels != 0 ? cv->numChannels : inChannels;
  JexMediaFormat format = cv->format != JEX_AUDIO_FORMAT_NULL ? cv->format
                                                              : JexAudioFrameGetFormat(input);
  const char* name = cv->name.text;
  // Two frame objects can share one implementation; writing the output would then overwrite the
  // input.
  if (JexSharedPtrGet(output) == JexSharedPtrGet(input)) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Audio frame converter %s can't convert frames that have the same impl.", name);
    return false;
  }
  if (rate != JexAudioFrameGetSampleRate(output)) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Audio frame converter %s output sampling rate and frame sampling rate mismatch.",
              name);
    return false;
  }
  if (channels != JexAudioFrameGetNumChannels(output)) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Audio frame converter %s output number of channels and frame number of channels "
              "mismatch.",
              name);
    return false;
  }
  if (format != JexAudioFrameGetFormat(output)) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Audio frame converter %s output format and frame format mismatch.", name);
    return false;
  }
  uint64_t inSamples = JexAudioFrameGetNumSamples(input);
  // For 960 stereo samples at 48000 going to mono at 16000 this is 1 * (960 / 2) * 16000 / 48000 =
  // 160. Multiplying before the division by the rate avoids early rounding. An input without
  // channels or rate gets the largest value, which no real frame's count matches, so it is refused
  // instead of dividing by zero.
  uint64_t expected = (inChannels == 0 || inRate == 0)
                          ? (uint64_t)-1
                          : (uint64_t)channels * (inSamples / inChannels) * rate / inRate;
  if (expected != JexAudioFrameGetNumSamples(output)) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Audio frame converter %s output number of samples and frame number of samples "
              "mismatch.",
              name);
    return false;
  }
  JexString mime;
  JexStringConstructDefault(&mime, cv->allocator);
  bool hasMime = JexMediaFrameGetCodecMimeType(input, &mime);
  JexTime elapsed = JexMediaFrameGetElapsedTime(input);
  JexTime timestamp = JexMediaFrameGetTimestamp(input);
  int32_t energy = JexAudioFrameGetEnergy(input);
  bool speech = false, discontinuity = false;
  auto* inImpl = (JexAudioFrameImpl*)JexSharedPtrGet(input);
  bool* speechValue = JexPropertiesGetBool(&inImpl->media.properties, "speechDetected");
  bool* discValue = JexPropertiesGetBool(&inImpl->media.properties, "discontinuous");
  // A missing property is kept apart from a false one: only flags that the input carries are set
  // on the output.
  bool speechKnown = speechValue != nullptr, discontinuityKnown = discValue != nullptr;
  if (speechKnown) speech = *speechValue;
  if (discontinuityKnown) discontinuity = *discValue;
  cv->current = input;
  // The first stage to fail stops the chain. Each stage reads what the one before it left in
  // cv->current.
  bool ok = FormatStage(cv) && ChannelStage(cv) && RateStage(cv);
  if (ok) {
    // The length comes from the output's own shape, so 160 samples of 16 bits are 320 bytes. Both
    // buffers must hold that many before the copy.
    uint64_t bytes = JexAudioFrameGetNumSamples(output) * JexAudioFrameGetBitsPerSample(output) / 8;
    if (JexAudioFrameGetSize(cv->current) >= bytes && JexAudioFrameGetSize(output) >= bytes) {
      if (bytes != 0)
        memcpy(JexAudioFrameGetData(output), JexAudioFrameGetData(cv->current), bytes);
    } else {
      ok = false;
    }
  }
  if (ok) {
    if (hasMime) JexMediaFrameSetCodecMimeType(output, &mime);
    JexMediaFrameSetTimes(output, elapsed, timestamp);
    JexAudioFrameSetEnergy(output, energy);
    if (speechKnown) JexAudioFrameSetSpeechDetected(output, speech);
    if (discontinuityKnown) JexAudioFrameSetDiscontinuityBit(output, discontinuity);
  } else {
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "unable to convert frame.");
  }
  // The pointer may still refer to the caller's input, which need not outlive this call.
  cv->current = nullptr;
  JexStringDestruct(&mime);
  return ok;
}

// Frame repacketizer.

namespace {

// Moves as many samples as the held input has and the work frame has room for, merges the flags
// and notes where the input began within the work frame. The input, fill and interval calls all
// end here, so this one place decides whether an output is ready.
void JexAudioFrameRepacketizerCopyFromInputToOutput(JexAudioFrameRepacketizer* rp) {
  // With nothing held only the full test is redone, which matters after the interval has changed.
  if (JexSharedPtrIsNull(&rp->input)) {
    rp->outputAvailable = rp->writePosition == rp->outputLength;
    return;
  }
  uint64_t inSamples = JexAudioFrameGetNumSamples(&rp->input);
  uint64_t left = inSamples > rp->readPosition ? inSamples - rp->readPosition : 0;
  uint64_t room = rp->outputLength - rp->writePosition;
  // With a work frame of 480 samples, 160 of them filled, and a fresh input of 960, this moves 320
  // and leaves 640. The next fill call moves 480, and the one after it moves the last 160 and lets
  // the input go.
  uint64_t n = left < room ? left : room;
  if (n != 0)
    memcpy((uint8_t*)JexAudioFrameGetData(&rp->work) + (uint64_t)rp->writePosition * rp->bytesPerSample,
           (const uint8_t*)JexAudioFrameGetData(&rp->input) +
               (uint64_t)rp->readPosition * rp->bytesPerSample,
           n * rp->bytesPerSample);
  // Flags are combined by OR, so one input with speech marks the whole output even if the other
  // inputs that filled it had none. The flag stays set for further outputs cut from the same
  // input.
  if (rp->speechKnown) {
    bool present = false;
    auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&rp->work);
    bool* value = JexPropertiesGetBool(&impl->media.properties, "speechDetected");
    if (value != nullptr) present = *value;
    if (!JexAudioFrameSetSpeechDetected(&rp->work, rp->speech || present))
      FRAME_LOG(JEX_LOGLEVEL_WARNING, "Frame repacketizer %s problem setting speech detected.",
                rp->name.text);
  }
  if (rp->discontinuityKnown) {
    bool present = false;
    auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&rp->work);
    bool* value = JexPropertiesGetBool(&impl->media.properties, "discontinuous");
    if (value != nullptr) present = *value;
    if (!JexAudioFrameSetDiscontinuityBit(&rp->work, rp->discontinuity || present))
      FRAME_LOG(JEX_LOGLEVEL_WARNING, "Frame repacketizer %s problem setting marker bit.",
                rp->name.text);
    // Unlike speech, a discontinuity belongs to one point in the stream, so only the first work
    // frame this input reaches is marked.
    rp->discontinuityKnown = false;
    rp->discontinuity = false;
  }
  uint64_t perSecond = (uint64_t)rp->numChannels * rp->sampleRate;
  // How far before the input's time the work frame starts, in nanoseconds. With 160 samples
  // already there at 16000 Hz mono it is -10000000, or 10 ms earlier. It has to be worked out
  // before writePosition moves on.
  rp->timeOffset = perSecond == 0 ? 0 : -(int64_t)((uint64_t)rp->writePosition * 1000000000ull / perSecond);
  rp->readPosition += (uint32_t)n;
  rp->writePosition += (uint32_t)n;
  rp->outputAvailable = rp->writePosition == rp->outputLength;
  // Room left over means the input is used up, so it is let go. A full work frame keeps its input,
  // even one with nothing left, until the next fill call. Hence an input is held only while an
  // output is available.
  if (!rp->outputAvailable) {
    JexSharedPtrDestruct(&rp->input);
    JexSharedPtrConstructDefault(&rp->input);
  }
}

// Samples over all channels in an interval given in ms: 20 ms of 48000 Hz stereo is 20 * 2 * 48000
// / 1000 = 1920. Fractions are dropped, and results beyond 32 bits are clamped.
uint32_t OutputLength(uint32_t interval, uint32_t channels, uint32_t rate) {
  uint64_t n = (uint64_t)interval * channels * rate / 1000;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)n;
}

}  // namespace

// The format, rate and channel count are the converter's targets. The fields of the same names in
// the repacketizer describe the input instead, and stay unset until the first frame arrives.
JexAudioFrameRepacketizer* JexAudioFrameRepacketizerConstruct(JexAudioFrameRepacketizer* rp,
                                                              JexMediaFormat format,
                                                              uint32_t sampleRate,
                                                              uint32_t numChannels,
                                                              uint32_t frameInterval,
                                                              JexAllocator* allocator) {
  if (frameInterval == 0 || frameInterval % 10 != 0) return nullptr;
  memset((void*)rp, 0, sizeof *rp);
  rp->allocator = allocator;
  rp->frameInterval = frameInterval;
  // Makes the first input frame size the work frame, since its shape is not known yet.
  rp->reprime = true;
  JexSharedPtrConstructDefault(&rp->input);
  if (JexAudioFrameConstructDefault(&rp->work, allocator) == nullptr) return nullptr;
  if (JexAudioFrameConverterConstruct(&rp->converter, format, sampleRate, numChannels,
                                      allocator) == nullptr) {
    JexAudioFrameDestruct(&rp->work);
    return nullptr;
  }
  if (JexStringConstructDefault(&rp->name, allocator) == nullptr) {
    JexAudioFrameConverterDestruct(&rp->converter);
    JexAudioFrameDestruct(&rp->work);
    return nullptr;
  }
  rp->format = JEX_AUDIO_FORMAT_NULL;
  return rp;
}

void JexAudioFrameRepacketizerDestruct(JexAudioFrameRepacketizer* rp) {
  JexSharedPtrDestruct(&rp->input);
  JexAudioFrameDestruct(&rp->work);
  JexAudioFrameConverterDestruct(&rp->converter);
  JexStringDestruct(&rp->name);
}


// A frame time moved on by a span; a frame without a time (INT64_MAX) keeps
// none, so that an untimed input never overflows into a made-up time.
static int64_t TimeAfter(int64_t time, int64_t span) {
  if (time == INT64_MAX) return INT64_MAX;
  // Clamps one below the "no time" mark, so a real time never turns into it: INT64_MAX - 5 moved
  // on by 10 gives INT64_MAX - 1.
  if (span > 0 && time > INT64_MAX - 1 - span) return INT64_MAX - 1;
  return time + span;
}

// Accepts one frame, re-primes if its shape differs from the last, and starts filling the work
// frame from it. The shape is compared before the test for a waiting output, so a changed shape
// also discards a complete frame that was not fetched.
bool JexAudioFrameRepacketizerInputAudioFrame(JexAudioFrameRepacketizer* rp, JexAudioFrame* frame,
                                              bool* outputAvailable) {
  JexMediaFormat format = JexAudioFrameGetFormat(frame);
  uint32_t rate = JexAudioFrameGetSampleRate(frame);
  uint32_t channels = JexAudioFrameGetNumChannels(frame);
  if (format != JEX_AUDIO_FORMAT_IN16 && format != JEX_AUDIO_FORMAT_FL32) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR, "Frame repacketizer %s, input frame without samples.",
              rp->name.text);
    return false;
  }
  if (!rp->reprime) {
    // Gathers all differences before acting, so that each one is logged and a single re-prime
    // follows.
    bool changed = false;
    if (format != rp->format) {
      char before[5], after[5];
      ConverterFormatText(rp->format, before);
      ConverterFormatText(format, after);
      FRAME_LOG(JEX_LOGLEVEL_INFO, "Frame repacketizer %s, input format changed from %s to %s.",
                rp->name.text, before, after);
      changed = true;
    }
    if (rate != rp->sampleRate) {
      FRAME_LOG(JEX_LOGLEVEL_INFO, "Frame repacketizer %s, input sampling rate changed from %u to %u",
                rp->name.text, rp->sampleRate, rate);
      changed = true;
    }
    if (channels != rp->numChannels) {
      FRAME_LOG(JEX_LOGLEVEL_INFO,
                "Frame repacketizer %s, input number of channels changed from %u to %u",
                rp->name.text, rp->numChannels, channels);
      changed = true;
    }
    if (changed) {
      FRAME_LOG(JEX_LOGLEVEL_INFO, "Frame repacketizer %s, re-priming the internal objects mid use.",
                rp->name.text);
      rp->reprime = true;
    }
  }
  if (rp->reprime) {
    uint32_t length = OutputLength(rp->frameInterval, channels, rate);
    // The work frame must hold whole instants. At 22050 Hz stereo, 10 ms comes to 441 samples,
    // which two channels cannot share, so that input is refused. Zero channels give length 0 and
    // stop at the first test.
    if (length == 0 || length % (channels == 0 ? 1 : channels) != 0 ||
        JexAudioFrameReconstruct(&rp->work, format, length, rate, channels) ==
            JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed) {
      FRAME_LOG(JEX_LOGLEVEL_ERROR, "Frame repacketizer %s, error reconstruction repacketized input frame.",
                rp->name.text);
      return false;
    }
    // Cleared only after the work frame has been rebuilt; after a failure the next input tries
    // again.
    rp->reprime = false;
    rp->format = format;
    rp->sampleRate = rate;
    rp->numChannels = channels;
    rp->outputLength = length;
    rp->bytesPerSample = BytesOf(format);
    rp->readPosition = rp->writePosition = 0;
    rp->outputAvailable = false;
    JexSharedPtrDestruct(&rp->input);
    JexSharedPtrConstructDefault(&rp->input);
  }
  if (rp->outputAvailable) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Frame repacketizer %s, data available for output use fill audio frame function "
              "before inputting new data.",
              rp->name.text);
    *outputAvailable = true;
    return false;
  }
  // Held across fill calls: with a 10 ms interval a 30 ms frame completes three outputs, the first
  // of them in this call.
  JexSharedPtrAssign(&rp->input, frame);
  rp->readPosition = 0;
  rp->elapsedBase = JexMediaFrameGetElapsedTime(frame);
  rp->timestampBase = JexMediaFrameGetTimestamp(frame);
  auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(frame);
  bool* speech = JexPropertiesGetBool(&impl->media.properties, "speechDetected");
  bool* disc = JexPropertiesGetBool(&impl->media.properties, "discontinuous");
  rp->speechKnown = speech != nullptr;
  rp->speech = speech != nullptr && *speech;
  rp->discontinuityKnown = disc != nullptr;
  rp->discontinuity = disc != nullptr && *disc;
  JexAudioFrameRepacketizerCopyFromInputToOutput(rp);
  *outputAvailable = rp->outputAvailable;
  return true;
}

// Converts the full work frame, then empties it and refills it from the held input, so callers
// repeat the call for as long as it reports more output. If the conversion fails, the work frame
// stays full and the call can be repeated.
bool JexAudioFrameRepacketizerFillAudioFrame(JexAudioFrameRepacketizer* rp, JexAudioFrame* output,
                                             bool* outputAvailable) {
  if (!rp->outputAvailable) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Frame repacketizer %s, audio not enough input in the repacketizer to ouput data.",
              rp->name.text);
    *outputAvailable = false;
    return false;
  }
  if (!JexAudioFrameConverterConvertFrame(&rp->converter, output, &rp->work)) {
    *outputAvailable = true;
    return false;
  }
  // Must follow the conversion, which stamps the output with the work frame's times.
  JexMediaFrameSetTimes(output, TimeAfter(rp->elapsedBase, rp->timeOffset),
                        TimeAfter(rp->timestampBase, rp->timeOffset));
  uint64_t n = JexAudioFrameGetNumSamples(output);
  uint32_t ch = JexAudioFrameGetNumChannels(output);
  // Measured on the converted samples, replacing the value copied from the work frame, which no
  // input sets.
  int32_t energy =
      JexAudioFrameGetFormat(output) == JEX_AUDIO_FORMAT_IN16
          ? JexAudioSamplesGetEnergyInt16((const int16_t*)JexAudioFrameGetData(output), n, ch, true)
          : JexAudioSamplesGetEnergy((const float*)JexAudioFrameGetData(output), n, ch, true);
  JexAudioFrameSetEnergy(output, energy);
  if (JexAudioFrameReconstruct(&rp->work, rp->format, rp->outputLength, rp->sampleRate,
                               rp->numChannels) == JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed) {
    FRAME_LOG(JEX_LOGLEVEL_WARNING, "Frame repacketizer %s, problem reconstructing output frame.",
              rp->name.text);
    *outputAvailable = true;
    return false;
  }
  // The refill below writes from this position, so it has to be back at the start first.
  rp->writePosition = 0;
  rp->elapsedBase = TimeAfter(rp->elapsedBase, JexAudioFrameGetDuration(output));
  JexAudioFrameRepacketizerCopyFromInputToOutput(rp);
  *outputAvailable = rp->outputAvailable;
  return true;
}

// Refused while a complete frame waits, because its length is fixed by the old interval. Samples
// of a partly filled frame still count towards the new length.
bool JexAudioFrameRepacketizerSetFrameInterval(JexAudioFrameRepacketizer* rp,
                                               uint32_t frameInterval, bool* outputAvailable) {
  if (rp->outputAvailable) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Frame repacketizer %s, has output frames available, get them out first before "
              "setting new frame interval.",
              rp->name.text);
    *outputAvailable = true;
    return false;
  }
  if (frameInterval == 0 || frameInterval % 10 != 0) return false;
  if (frameInterval == rp->frameInterval) {
    *outputAvailable = false;
    return true;
  }
  rp->frameInterval = frameInterval;
  // The work frame has no valid shape yet; the next input sizes it from the stored interval.
  if (rp->reprime) {
    *outputAvailable = false;
    return true;
  }
  uint32_t length = OutputLength(frameInterval, rp->numChannels, rp->sampleRate);
  // The new length must hold what is already collected: with 240 samples at 16000 Hz mono, 10 ms
  // (160) is refused and 20 ms (320) fits.
  if (length < rp->writePosition ||
      JexAudioFrameReconstruct(&rp->work, rp->format, length, rp->sampleRate, rp->numChannels) ==
          JEX_AUDIOFRAMERECONSTRUCTRESULT_Failed) {
    FRAME_LOG(JEX_LOGLEVEL_ERROR,
              "Frame repacketizer %s, error reconstruction repacketized input frame.", rp->name.text);
    return false;
  }
  rp->outputLength = length;
  // No input is held at this point, so this only redoes the full test. A new length equal to the
  // collected count makes an output available at once.
  JexAudioFrameRepacketizerCopyFromInputToOutput(rp);
  *outputAvailable = rp->outputAvailable;
  return true;
}

// Only marks the state as stale. The positions, the work frame and the held input are renewed when
// the next input frame re-primes.
void JexAudioFrameRepacketizerReset(JexAudioFrameRepacketizer* rp) {
  rp->reprime = true;
  rp->elapsedBase = rp->timestampBase = 0;
  rp->speechKnown = rp->speech = rp->discontinuityKnown = rp->discontinuity = false;
}

#undef FRAME_LOG
