/*
 * Packs 16-bit input audio into Speex packets and hands them to a client sender. Input passes two
 * repacketizers: the first gathers packets of the current interval, the second cuts a packet into
 * the frames the codec takes, whose bits collect in one stream. DrainPackets_ delivers that stream
 * when the packet is worth sending and only then empties it. The record's slots for sending,
 * settings and rates take the codec lock, and the functions they call rely on it being held.
 */
#include <speex/speex.h>
#include <string.h>

#include "jex/os/jextime.h"
#include "samples/audiopluginsamples/speexplugin/jexspeexplugin.h"

namespace {

#define ENC_LOG(level, ...) \
  JEX_LOG(level, JexAudioPlugInGetCategory(JEX_AUDIOPLUGINCAT_SpeexEncoder), __VA_ARGS__)

const uint32_t kInitialInterval = 40;
const int kInitialQuality = 8;
// The share of lost packets, in percent, that Speex is told to prepare for.
const int kInitialPlcTuning = 20;

extern const JexEncoderRecord kRecord;

bool BuildFrame_(JexSpeexEncoderPlugIn* e, JexAudioFrame* frame, uint32_t samples) {
  return JexAudioFrameImplConstruct(frame, JEX_AUDIO_FORMAT_IN16, nullptr, (JexSizeT)samples * 4,
                                    samples, e->sampleRate, e->channels, nullptr,
                                    e->allocator) != nullptr;
}

uint32_t Overhead_(const JexSpeexEncoderPlugIn* e) {
  return JexAudioPlugInHeaderOverhead(e->sampleRate, e->lastSamplesPerChannel);
}

// Zero until a packet worth sending has been encoded, and again while discontinuous transmission
// holds packets back. It reads fields that encoding changes, so both callers hold the codec lock.
uint32_t Nominal_(JexSpeexEncoderPlugIn* e) {
  return e->sendFlag ? Overhead_(e) + e->bitrate : 0;
}

// Encodes and delivers every packet the packet repacketizer holds.
bool DrainPackets_(JexSpeexEncoderPlugIn* e, bool ready, const char* fillFailure) {
  while (ready) {
    if (!JexAudioFrameRepacketizerFillAudioFrame(&e->packetRepacketizer, &e->packetFrame,
                                                 &ready)) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "%s", fillFailure);
      return false;
    }
    if (JexSpeexEncoderPlugInEncode_(e, &e->packetFrame) == nullptr) return false;
    // A held-back packet keeps its bits in the stream and its samples in the count, so its frames
    // travel at the front of the next packet delivered.
    if (!e->sendFlag) continue;
    JexEncodedFrameInfo info;
    // The descriptor gets the sample count of the packet delivered before this one, so 0 the first
    // time. At 16000 Hz and 40 ms the second delivery passes 640; if a held-back packet was joined
    // to that second one, the third passes 1280.
    if (!JexEncodedFrameInfoConstructAudio(&info, e->lastSamplesPerChannel, 0,
                                           JexMediaFrameGetTimestamp(&e->packetFrame),
                                           &e->extensionSpare, e->allocator))
      return false;
    JexClientSenderDeliverEncodedFrame(e, &e->output, &info, e->userData, false, 0);
    JexEncodedFrameInfoDestruct(&info);
    // The stream and its sample count are cleared together, and only after delivery; clearing one
    // without the other would part the payload from its length.
    speex_bits_reset(&e->bits);
    e->lastSamplesPerChannel = e->samplesAccumulated;
    e->samplesAccumulated = 0;
  }
  return true;
}

bool SendFrame_(void* object, const JexSharedPtr* frame) {
  auto* e = (JexSpeexEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  // Set before the frame is looked at, so a frame that is then refused still counts as activity
  // for Range_.
  e->lastInputTime = JexTimeGetCurrentMonotonicTime();
  JexAudioFrame copy;
  bool ok = false;
  if (JexAudioFrameConstructCopyChecked(&copy, frame) != nullptr) {
    ok = JexSpeexEncoderPlugInProcessFrame(e, &copy);
    JexAudioFrameDestruct(&copy);
  }
  JexCriticalSectionLeave(&e->codecLock);
  return ok;
}

void SetTarget_(void* object, uint32_t bitRate) {
  auto* e = (JexSpeexEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  e->target = bitRate;
  JexCriticalSectionLeave(&e->codecLock);
}

uint32_t NominalSlot_(void* object) {
  auto* e = (JexSpeexEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  uint32_t rate = Nominal_(e);
  JexCriticalSectionLeave(&e->codecLock);
  return rate;
}

void Range_(void* object, uint32_t* minimum, uint32_t* maximum) {
  auto* e = (JexSpeexEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  // There is no span to choose from: both ends are the nominal rate, or 0 when the encoder counts
  // as idle.
  if (JexAudioPlugInIsIdle(e->lastInputTime, JexTimeGetCurrentMonotonicTime()))
    *minimum = *maximum = 0;
  else
    *minimum = *maximum = Nominal_(e);
  JexCriticalSectionLeave(&e->codecLock);
}

bool SetInterval_(void* object, uint32_t milliseconds) {
  auto* e = (JexSpeexEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  bool ok = JexSpeexEncoderPlugInSetPacketInterval(e, milliseconds);
  JexCriticalSectionLeave(&e->codecLock);
  return ok;
}

bool SetDtx_(void* object, bool on) {
  auto* e = (JexSpeexEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  // With DTX on, speex_encode_int returns 0 for frames that need not be sent, and a packet made up
  // of such frames is held back.
  spx_int32_t value = on ? 1 : 0;
  bool ok = speex_encoder_ctl(e->encoder, SPEEX_SET_DTX, &value) == 0;
  JexCriticalSectionLeave(&e->codecLock);
  return ok;
}

bool SetProperties_(void* object, JexProperties* properties) {
  auto* e = (JexSpeexEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  bool ok = JexSpeexEncoderPlugInSetProperties(e, properties);
  JexCriticalSectionLeave(&e->codecLock);
  return ok;
}

const JexEncoderRecord kRecord = [] {
  JexEncoderRecord r = JexAudioEncoderRecordDefaults();
  r.construct = JexAudioPlugInNew<JexSpeexEncoderPlugIn, JexClientSender, JexSpeexEncoderPlugInConstruct>;
  r.release = JexAudioPlugInDelete<JexSpeexEncoderPlugIn, JexSpeexEncoderPlugInDestruct>;
  r.sendFrame = SendFrame_;
  r.setTargetBitRate = SetTarget_;
  r.getNominalBitRate = NominalSlot_;
  r.getPreferredBitRate = NominalSlot_;
  r.getBitRateRange = Range_;
  r.setPacketInterval = SetInterval_;
  r.setDiscontinuousTransmission = SetDtx_;
  r.setProperties = SetProperties_;
  return r;
}();

}  // namespace

extern "C" {

// The modes are static objects of the library, so the result is never freed. Callers cast it back
// to SpeexMode before they pass it to Speex.
const void* JexSpeexPlugInModeForRate(uint32_t rate) {
  switch (rate) {
    case 8000:
      return &speex_nb_mode;
    case 16000:
      return &speex_wb_mode;
    case 32000:
      return &speex_uwb_mode;
    default:
      return nullptr;
  }
}

const JexEncoderRecord* JexSpeexEncoderPlugInGetRecord(void) { return &kRecord; }

bool JexSpeexEncoderPlugInConstruct(JexSpeexEncoderPlugIn* e, const JexSharedPtr* codec,
                                    JexClientSender* sender, void* userData,
                                    JexAllocator* allocator) {
  memset(e, 0, sizeof *e);
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr) return false;
  if (!JexCodecPlugInObjectConstruct(&e->header, codec, &kRecord, sender)) return false;
  e->allocator = allocator;
  // Both buffers are set up before the first goto, since undo destroys them whatever stage was
  // reached.
  JexDataBufferConstructDefault(&e->output);
  JexDataBufferConstructDefault(&e->extensionSpare);
  int built = 0;
  spx_int32_t frameSize = 0;
  spx_int32_t value = 0;
  if (JexCriticalSectionConstruct(&e->codecLock) == nullptr) goto undo;
  built = 1;
  if (!JexDataBufferReserveDiscard(&e->output, JEX_AUDIOPLUGIN_OUTPUT_SIZE, allocator)) goto undo;
  e->channels = c->channels;
  if (e->channels != 1) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Speex encoder can't work with %u channels.", c->channels);
    goto undo;
  }
  e->sampleRate = c->clockRate;
  e->mode = JexSpeexPlugInModeForRate(e->sampleRate);
  if (e->mode == nullptr) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Speex encoder can't work with sample rate: %u.", c->clockRate);
    goto undo;
  }
  e->quality = kInitialQuality;
  e->packetInterval = kInitialInterval;
  speex_bits_init(&e->bits);
  built = 2;
  e->encoder = speex_encoder_init((const SpeexMode*)e->mode);
  if (e->encoder == nullptr) goto undo;
  built = 3;
  // A failed call leaves frameSize at 0, which the check after it catches.
  speex_encoder_ctl(e->encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
  if (frameSize <= 0) goto undo;
  // 160 samples at 8000 Hz give 20 ms, and further down 20 ms give 160 samples again: the
  // repacketizer is set up with the duration, the frame buffer with the sample count.
  e->frameDuration = (uint32_t)frameSize * 1000 / e->sampleRate;
  value = kInitialQuality;
  speex_encoder_ctl(e->encoder, SPEEX_SET_QUALITY, &value);
  value = kInitialPlcTuning;
  speex_encoder_ctl(e->encoder, SPEEX_SET_PLC_TUNING, &value);
  e->samplesPerFrame = e->frameDuration * e->sampleRate / 1000;
  e->samplesPerPacket = e->sampleRate * kInitialInterval / 1000;
  if (JexAudioFrameRepacketizerConstruct(&e->frameRepacketizer, JEX_AUDIO_FORMAT_IN16,
                                         e->sampleRate, e->channels, e->frameDuration,
                                         allocator) == nullptr)
    goto undo;
  built = 4;
  if (JexAudioFrameRepacketizerConstruct(&e->packetRepacketizer, JEX_AUDIO_FORMAT_IN16,
                                         e->sampleRate, e->channels, e->packetInterval,
                                         allocator) == nullptr)
    goto undo;
  built = 5;
  if (!BuildFrame_(e, &e->frame, e->samplesPerFrame)) goto undo;
  built = 6;
  // The last step that can fail, so undo has no stage for packetFrame.
  if (!BuildFrame_(e, &e->packetFrame, e->samplesPerPacket)) goto undo;
  e->lastInputTime = INT64_MAX;
  e->userData = userData;
  return true;
undo:
  if (built >= 6) JexAudioFrameDestruct(&e->frame);
  if (built >= 5) JexAudioFrameRepacketizerDestruct(&e->packetRepacketizer);
  if (built >= 4) JexAudioFrameRepacketizerDestruct(&e->frameRepacketizer);
  if (built >= 3) speex_encoder_destroy(e->encoder);
  if (built >= 2) speex_bits_destroy(&e->bits);
  if (built >= 1) JexCriticalSectionDestruct(&e->codecLock);
  JexDataBufferDestruct(&e->output);
  JexDataBufferDestruct(&e->extensionSpare);
  JexCodecPlugInObjectDestruct(&e->header);
  return false;
}

// Destroys the codec lock without taking it, so no other call may still be running or arrive
// later.
void JexSpeexEncoderPlugInDestruct(JexSpeexEncoderPlugIn* e) {
  JexAudioFrameDestruct(&e->frame);
  JexAudioFrameDestruct(&e->packetFrame);
  JexAudioFrameRepacketizerDestruct(&e->frameRepacketizer);
  JexAudioFrameRepacketizerDestruct(&e->packetRepacketizer);
  speex_encoder_destroy(e->encoder);
  speex_bits_destroy(&e->bits);
  JexDataBufferDestruct(&e->output);
  JexDataBufferDestruct(&e->extensionSpare);
  JexCriticalSectionDestruct(&e->codecLock);
  JexCodecPlugInObjectDestruct(&e->header);
}

bool JexSpeexEncoderPlugInProcessFrame(JexSpeexEncoderPlugIn* e, JexAudioFrame* frame) {
  if (e->invalid) {
    ENC_LOG(JEX_LOGLEVEL_ERROR,
            "invalid object flag is set on the SPEEX plugin, the plugin can't encode/process "
            "data.");
    return false;
  }
  // A new packet interval is noticed here, on the next frame, by the packet frame having the wrong
  // size: going from 40 to 60 ms at 16000 Hz compares 640 with 960.
  if (JexAudioFrameGetNumSamples(&e->packetFrame) != e->samplesPerPacket) {
    if (!JexSpeexEncoderPlugInProcessPacketIntervalChange(e))
      ENC_LOG(JEX_LOGLEVEL_WARNING, "problem processing packet interval change.");
    // A change can also fail while audio that was waiting is being sent; the encoder then stays
    // usable and goes on with this frame.
    if (e->invalid) return false;
  }
  bool ready = false;
  if (!JexAudioFrameRepacketizerInputAudioFrame(&e->packetRepacketizer, frame, &ready)) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Unable to input frame to repacketizer.");
    return false;
  }
  return DrainPackets_(e, ready, "Unable to output frame from repacketizer.");
}

bool JexSpeexEncoderPlugInProcessPacketIntervalChange(JexSpeexEncoderPlugIn* e) {
  bool ready = false;
  // As in the Opus plug-in: audio waiting for a packet longer than the new
  // interval is dropped rather than the encoder ending for good.
  if (!JexAudioFrameRepacketizerSetFrameInterval(&e->packetRepacketizer, e->packetInterval,
                                                 &ready)) {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "Packet interval change drops the audio waiting for a packet.");
    // The replacement is built before the old one is destroyed, so a failure here leaves a valid
    // object for the destructor.
    JexAudioFrameRepacketizer fresh;
    if (JexAudioFrameRepacketizerConstruct(&fresh, JEX_AUDIO_FORMAT_IN16, e->sampleRate,
                                           e->channels, e->packetInterval,
                                           e->allocator) == nullptr) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "Unable to set repacketizer packet interval.");
      e->invalid = 1;
      return false;
    }
    JexAudioFrameRepacketizerDestruct(&e->packetRepacketizer);
    // The plain struct copy hands over what fresh owns, so fresh must not be destructed as well.
    e->packetRepacketizer = fresh;
    ready = false;
  }
  JexAudioFrame packet;
  if (!BuildFrame_(e, &packet, e->samplesPerPacket)) {
    ENC_LOG(JEX_LOGLEVEL_ERROR,
            "unable to reconstruct wire frame mid call after change packetization rate call.");
    // The repacketizer already works at the new interval while packetFrame still has the old size,
    // so no more audio may pass.
    e->invalid = 1;
    return false;
  }
  // The new size has to be in place before draining, which fills packetFrame. Audio already
  // waiting may be enough for a packet at the new interval and then leaves ahead of the frame that
  // triggered the change.
  JexAudioFrameDestruct(&e->packetFrame);
  e->packetFrame = packet;
  return DrainPackets_(e, ready, "unable to fill frame repacketizer.");
}

JexDataBuffer* JexSpeexEncoderPlugInEncode_(JexSpeexEncoderPlugIn* e, JexAudioFrame* packet) {
  if (!JexDataBufferReserveDiscard(&e->output, JEX_AUDIOPLUGIN_OUTPUT_SIZE, e->allocator))
    return nullptr;
  bool ready = false;
  if (!JexAudioFrameRepacketizerInputAudioFrame(&e->frameRepacketizer, packet, &ready)) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Unable to input frame to repacketizer.");
    return nullptr;
  }
  // One frame worth sending is enough for the whole packet: results of 0 and 1 for the two frames
  // of a 40 ms packet leave the flag at 1.
  e->sendFlag = 0;
  while (ready) {
    if (!JexAudioFrameRepacketizerFillAudioFrame(&e->frameRepacketizer, &e->frame, &ready)) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "Unable to output frame from the repacketizer.");
      return nullptr;
    }
    e->samplesAccumulated +=
        (uint32_t)(JexAudioFrameGetNumSamples(&e->frame) / JexAudioFrameGetNumChannels(&e->frame));
    e->sendFlag |= speex_encode_int(e->encoder, (spx_int16_t*)JexAudioFrameGetData(&e->frame),
                                    &e->bits) != 0;
  }
  // Writes what has collected since the last reset, padded to whole bytes, and does not empty the
  // stream; DrainPackets_ does that after delivery.
  int written = speex_bits_write(&e->bits, (char*)e->output.data, JEX_AUDIOPLUGIN_OUTPUT_SIZE);
  e->output.length = written > 0 ? (JexSizeT)written : 0;
  // The encoder's own figure feeds Nominal_; if the query fails, the previous one stays.
  spx_int32_t rate = 0;
  if (speex_encoder_ctl(e->encoder, SPEEX_GET_BITRATE, &rate) == 0 && rate > 0)
    e->bitrate = (uint32_t)rate;
  return &e->output;
}

bool JexSpeexEncoderPlugInSetPacketInterval(JexSpeexEncoderPlugIn* e, uint32_t milliseconds) {
  // These are whole multiples of the 20 ms frame, so a packet divides into one to four frames with
  // nothing left over.
  if (milliseconds != 20 && milliseconds != 40 && milliseconds != 60 && milliseconds != 80) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Accepted packetization rates are 20, 40, 60, 80ms.");
    return false;
  }
  // Only the two numbers change here, 60 ms at 16000 Hz giving 960 samples; the repacketizer and
  // packetFrame follow when the next frame comes in.
  e->packetInterval = milliseconds;
  e->samplesPerPacket = e->channels * e->sampleRate * milliseconds / 1000;
  return true;
}

bool JexSpeexEncoderPlugInSetProperties(JexSpeexEncoderPlugIn* e, JexProperties* properties) {
  if (properties == nullptr || JexPropertiesGetValue(properties, "audio-signalType") == nullptr)
    return false;
  JexString* text = JexPropertiesGetString(properties, "audio-signalType");
  if (text == nullptr) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "signalType property has to be a string.");
    return false;
  }
  // Left unset, as the one branch that does not fill all three returns before they are used.
  spx_int32_t quality, tuning, bitRate;
  if (JexStringCompareCStr(text, "voice") == 0) {
    quality = 8, tuning = 20, bitRate = 29600;
  } else if (JexStringCompareCStr(text, "other") == 0) {
    quality = 10, tuning = 0, bitRate = 42200;
  } else {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "unrecognized signalType property %s", JexStringGetCStr(text));
    return false;
  }
  speex_encoder_ctl(e->encoder, SPEEX_SET_QUALITY, &quality);
  e->quality = (uint32_t)quality;
  speex_encoder_ctl(e->encoder, SPEEX_SET_PLC_TUNING, &tuning);
  // The bit rate comes after the quality because each of the two selects the coding mode, and the
  // later call decides it.
  speex_encoder_ctl(e->encoder, SPEEX_SET_BITRATE, &bitRate);
  ENC_LOG(JEX_LOGLEVEL_INFO, "signalType property set to %s.", JexStringGetCStr(text));
  return true;
}

}  // extern "C"
