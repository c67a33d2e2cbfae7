// Audio frame converter and frame repacketizer.
//
// The converter changes the sample format, the channel count and the rate of
// one frame at a time into an output frame the caller supplies (a 0 or "NULL"
// target keeps the input's value). Float to 16-bit conversion saturates at
// both ends; channels are dropped or repeated, never mixed.
//
// The frame repacketizer re-cuts a stream of frames of any length into frames
// of a fixed interval (a multiple of 10 ms), carrying time stamps, speech and
// discontinuity flags, and converts each through its own converter. Calling
// order: input a frame; while output is available, fill output frames; then
// input the next. A change of the input's shape drops the partial frame.
// Neither object is locked.
#ifndef JEX_AUDIO_COMMON_JEXAUDIOFRAMECONVERTER_H
#define JEX_AUDIO_COMMON_JEXAUDIOFRAMECONVERTER_H

#include "jex/audio/common/jexaudioframe.h"
#include "jex/audio/common/jexaudiointerpolator.h"

typedef struct JexAudioFrameConverter {
  JexString name;        // fills the "%s" of the messages
  uint32_t numChannels;  // 0 keeps the input's
  uint32_t sampleRate;   // 0 keeps the input's
  JexMediaFormat format;  // "NULL" keeps the input's
  JexAudioInterpolator floatInterpolator;
  JexAudioInterpolator int16Interpolator;
  bool interpolators;  // built (only with a channel count)
  JexAudioFrame channelFrame;
  JexAudioFrame formatFrame;
  JexAudioFrame rateFrame;
  JexAudioFrame* current;
  JexMediaFormat lastFormat;
  JexAllocator* allocator;
} JexAudioFrameConverter;

typedef struct JexAudioFrameRepacketizer {
  JexAllocator* allocator;
  uint32_t frameInterval;  // ms, a multiple of 10
  bool reprime;
  JexAudioFrame input;  // held while it has samples left
  JexAudioFrame work;   // being filled, in the input's shape
  uint32_t sampleRate;
  uint32_t numChannels;
  uint32_t bytesPerSample;
  JexMediaFormat format;
  uint32_t readPosition;
  uint32_t outputLength;
  uint32_t writePosition;
  JexAudioFrameConverter converter;
  bool speechKnown, speech, discontinuityKnown, discontinuity;
  int64_t elapsedBase, timestampBase;
  int64_t timeOffset;
  bool outputAvailable;
  JexString name;
} JexAudioFrameRepacketizer;

extern "C" {

JexAudioFrameConverter* JexAudioFrameConverterConstruct(JexAudioFrameConverter* converter,
                                                        JexMediaFormat format,
                                                        uint32_t sampleRate,
                                                        uint32_t numChannels,
                                                        JexAllocator* allocator);
void JexAudioFrameConverterDestruct(JexAudioFrameConverter* converter);
// output must already have the target shape and sample count. False
// (logged) otherwise or when a stage fails.
bool JexAudioFrameConverterConvertFrame(JexAudioFrameConverter* converter, JexAudioFrame* output,
                                        JexAudioFrame* input);

JexAudioFrameRepacketizer* JexAudioFrameRepacketizerConstruct(
    JexAudioFrameRepacketizer* repacketizer, JexMediaFormat format, uint32_t sampleRate,
    uint32_t numChannels, uint32_t frameInterval, JexAllocator* allocator);
void JexAudioFrameRepacketizerDestruct(JexAudioFrameRepacketizer* repacketizer);
bool JexAudioFrameRepacketizerInputAudioFrame(JexAudioFrameRepacketizer* repacketizer,
                                              JexAudioFrame* frame, bool* outputAvailable);
bool JexAudioFrameRepacketizerFillAudioFrame(JexAudioFrameRepacketizer* repacketizer,
                                             JexAudioFrame* output, bool* outputAvailable);
bool JexAudioFrameRepacketizerSetFrameInterval(JexAudioFrameRepacketizer* repacketizer,
                                               uint32_t frameInterval, bool* outputAvailable);
void JexAudioFrameRepacketizerReset(JexAudioFrameRepacketizer* repacketizer);

}  // extern "C"

#endif
