/*
 * Regroups the audio frames it is sent into packets of the chosen interval, encodes each packet
 * with libopus and hands it to the client sender. A frame enters through the send slot, goes into
 * the repacketizer, comes out as the wire frame, is encoded into the output buffer and is
 * delivered from there. Timestamp increment, marker and send flag persist between packets, so that
 * a packet held back still counts in the one sent after it. The slots assigned from here, other
 * than construct and release, take the codec lock; the functions behind them take none and call
 * each other freely, so a direct caller must hold it. Bit rates passed in and reported include an
 * estimate of the packet headers, whereas libopus is given the rate without it.
 */
#include "samples/audiopluginsamples/opusplugin/jexopusencoderplugin.h"

#include <opus/opus.h>
#include <string.h>

#include <type_traits>

#include "jex/os/jextime.h"
#include "jex/rtp/jexrtcppacket.h"

namespace {

#define ENC_LOG(level, ...) \
  JEX_LOG(level, JexAudioPlugInGetCategory(JEX_AUDIOPLUGINCAT_OpusEncoder), __VA_ARGS__)

// Bits per second for one channel: the preferred rate and the multiplier scale it by the channel
// count, so stereo starts from 68000.
const uint32_t kInitialBitRate = 34000;
// Milliseconds; at 48000 Hz this makes 1920 samples per channel in a packet.
const uint32_t kInitialInterval = 40;
const uint32_t kInitialQuality = 5;
// SetTargetBitRate checks a rate against these two bounds after the header overhead has been taken
// off. The lower end that GetBitRateRange reports is kRangeMinimum instead.
const uint32_t kMinimumNet = 500;
const uint32_t kMaximumNet = 512000;
const uint32_t kRangeMinimum = 6000;
// RTP timestamps of Opus count at 48000 per second whatever rate the audio is sampled at, so
// sample counts are scaled to it: 640 samples at 16000 Hz are 1920 ticks.
const uint32_t kEncoderTicksPerSecond = 48000;

extern const JexEncoderRecord kOpusEncoderRecord;

void LogSettings_(JexOpusEncoderPlugIn* e) {
  ENC_LOG(JEX_LOGLEVEL_DEBUG,
          "sampleRate : %u, numberOfChannels : %u, bitRate : %u, targetBitRate : %u, "
          "packetLossPercentage : %u, quality : %u",
          e->sampleRate, e->channels, e->bitRate, e->targetBitRate, e->packetLossPercentage,
          e->quality);
}

// The estimate rests on the length of the last packet delivered, which is zero until the first one
// has gone out. It therefore moves when the packet interval does, but only after a packet of the
// new length is sent.
uint32_t Overhead_(const JexOpusEncoderPlugIn* e) {
  return JexAudioPlugInHeaderOverhead(e->sampleRate, e->lastSamplesPerChannel);
}

// samplesPerPacket already counts all channels, and an fl32 sample takes 4 bytes: 40 ms of stereo
// at 48000 Hz are 3840 samples in 15360 bytes.
bool BuildWireFrame_(JexOpusEncoderPlugIn* e, JexAudioFrame* frame) {
  return JexAudioFrameImplConstruct(frame, JEX_AUDIO_FORMAT_FL32, nullptr,
                                    (JexSizeT)e->samplesPerPacket * 4, e->samplesPerPacket,
                                    e->sampleRate, e->channels, nullptr, e->allocator) != nullptr;
}

// Delivers the packet in the output buffer with the accumulated increment.
void Deliver_(JexOpusEncoderPlugIn* e, JexAudioFrame* wire) {
  JexEncodedFrameInfo info;
  if (!JexEncodedFrameInfoConstructAudio(&info, e->timestampIncrement, e->marker,
                                         JexMediaFrameGetTimestamp(wire), &e->extensionSpare,
                                         e->allocator)) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Unable to allocate the extension buffer of a packet.");
    return;
  }
  JexClientSenderDeliverEncodedFrame(e, &e->output, &info, e->userData, false, 0);
  JexEncodedFrameInfoDestruct(&info);
}

// Encodes and delivers every packet the repacketizer holds. The messages
// differ between the two callers, as they report different situations.
bool DrainPackets_(JexOpusEncoderPlugIn* e, bool ready, const char* fillFailure) {
  // One input can complete several packets; each fill refreshes ready, which ends the loop when
  // too little audio is left for another packet.
  while (ready) {
    if (!JexAudioFrameRepacketizerFillAudioFrame(&e->repacketizer, &e->wireFrame, &ready)) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "%s", fillFailure);
      return false;
    }
    // The distance to the previous packet is that packet's length, hence lastSamplesPerChannel and
    // not the size of the packet just filled. It is added before encoding so that a packet which
    // is not sent still moves the clock. With 40 ms packets at 16000 Hz, if the second of three is
    // held back, the third carries 1920 + 1920 = 3840; the very first carries 0.
    e->timestampIncrement += e->lastSamplesPerChannel * kEncoderTicksPerSecond /
                             JexAudioFrameGetSampleRate(&e->wireFrame);
    if (JexOpusEncoderPlugInEncode_(e, &e->wireFrame) == nullptr) {
      ENC_LOG(JEX_LOGLEVEL_DEBUG, "Opus codec return an error, not sending frame.");
      return false;
    }
    // Skipping here leaves marker and timestampIncrement as they are, and the next delivered
    // packet takes both over.
    if (!e->sendFlag) {
      ENC_LOG(JEX_LOGLEVEL_DEBUG, "DTX frame not sending.");
      continue;
    }
    Deliver_(e, &e->wireFrame);
    // Both values have gone out with the packet, so the next one starts counting anew. The length
    // is kept for the next increment and for the header estimate.
    e->marker = 0;
    e->timestampIncrement = 0;
    e->lastSamplesPerChannel =
        (uint32_t)(JexAudioFrameGetNumSamples(&e->wireFrame) /
                   JexAudioFrameGetNumChannels(&e->wireFrame));
  }
  return true;
}

// The loss the library is asked to be robust against: what the receivers
// report, at least the percentage set.
uint32_t LossPercentage_(const JexOpusEncoderPlugIn* e) {
  // With 10 set, a report of 4 gives 10 and a report of 15 gives 15.
  return e->reportedLossPercentage > e->packetLossPercentage ? e->reportedLossPercentage
                                                             : e->packetLossPercentage;
}

// The percentages stay stored when the request fails, and ConstructOpus applies them again if the
// encoder is rebuilt.
bool ApplyLossPercentage_(JexOpusEncoderPlugIn* e) {
  if (e->encoder == nullptr ||
      opus_encoder_ctl(e->encoder, OPUS_SET_PACKET_LOSS_PERC((opus_int32)LossPercentage_(e))) !=
          OPUS_OK) {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "OPUS_PACKET_LOSS_PERC request failed");
    return false;
  }
  return true;
}

// ---- Slots

bool SendFrame_(void* object, const JexSharedPtr* frame) {
  auto* e = (JexOpusEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  // Taken before the copy is attempted, so a frame that cannot be copied still counts as input for
  // the idle check in GetBitRateRange.
  e->lastInputTime = JexTimeGetCurrentMonotonicTime();
  JexAudioFrame copy;
  bool ok = false;
  if (JexAudioFrameConstructCopyChecked(&copy, frame) != nullptr) {
    ok = JexOpusEncoderPlugInProcessFrame(e, &copy);
    JexAudioFrameDestruct(&copy);
  }
  JexCriticalSectionLeave(&e->codecLock);
  return ok;
}

// The remaining slots take the codec lock around the named operation.
template <typename R, typename... A>
struct Locked;
// The specialization splits a function's type into result and arguments, so that Call gets the
// signature of a slot, with void* in place of the plug-in pointer. For SetPacketInterval, R is
// bool and A is uint32_t, which makes Call a bool(void*, uint32_t).
template <typename R, typename... A>
struct Locked<R (*)(JexOpusEncoderPlugIn*, A...)> {
  template <R (*F)(JexOpusEncoderPlugIn*, A...)>
  static R Call(void* object, A... args) {
    auto* e = (JexOpusEncoderPlugIn*)object;
    JexCriticalSectionEnter(&e->codecLock);
    // A void result cannot be stored in a variable, so the two cases need separate code; the other
    // case keeps the result across the unlock.
    if constexpr (std::is_void_v<R>) {
      F(e, args...);
      JexCriticalSectionLeave(&e->codecLock);
    } else {
      R result = F(e, args...);
      JexCriticalSectionLeave(&e->codecLock);
      return result;
    }
  }
};
// The type selects the specialization and the address becomes a template argument, so each slot
// gets a plain function pointer of its own with no state.
#define JEX_OPUS_LOCKED(f) (&Locked<decltype(&f)>::Call<&f>)

// Starting from the defaults keeps a valid entry in the slots that are not assigned below.
const JexEncoderRecord kOpusEncoderRecord = [] {
  JexEncoderRecord r = JexAudioEncoderRecordDefaults();
  // Construct and release stay outside the locking wrapper because they create and destroy the
  // lock itself.
  r.construct = JexAudioPlugInNew<JexOpusEncoderPlugIn, JexClientSender, JexOpusEncoderPlugInConstruct>;
  r.release = JexAudioPlugInDelete<JexOpusEncoderPlugIn, JexOpusEncoderPlugInDestruct>;
  r.sendFrame = SendFrame_;
  r.setTargetBitRate = JEX_OPUS_LOCKED(JexOpusEncoderPlugInSetTargetBitRate);
  r.getNominalBitRate = JEX_OPUS_LOCKED(JexOpusEncoderPlugInGetNominalBitRate);
  r.getPreferredBitRate = JEX_OPUS_LOCKED(JexOpusEncoderPlugInGetPreferredBitRate);
  r.getBitRateRange = JEX_OPUS_LOCKED(JexOpusEncoderPlugInGetBitRateRange);
  r.setPacketInterval = JEX_OPUS_LOCKED(JexOpusEncoderPlugInSetPacketInterval);
  r.setDiscontinuousTransmission = JEX_OPUS_LOCKED(JexOpusEncoderPlugInSetDiscontinuousTransmission);
  r.setProperties = JEX_OPUS_LOCKED(JexOpusEncoderPlugInSetProperties);
  r.setPacketLossPercentage = JEX_OPUS_LOCKED(JexOpusEncoderPlugInSetPacketLossPercentage);
  r.processReceiverReport = JEX_OPUS_LOCKED(JexOpusEncoderPlugInProcessReceiverReport);
  r.setBitrateMultiplier = JEX_OPUS_LOCKED(JexOpusEncoderPlugInSetBitrateMultiplier);
  return r;
}();

}  // namespace

extern "C" {

const JexEncoderRecord* JexOpusEncoderPlugInGetRecord(void) { return &kOpusEncoderRecord; }

bool JexOpusEncoderPlugInConstruct(JexOpusEncoderPlugIn* e, const JexSharedPtr* codec,
                                   JexClientSender* sender, void* userData,
                                   JexAllocator* allocator) {
  // Later code relies on the zeros: no encoder, no target rate, no multiplier, no previous packet
  // length and neither failure flag set.
  memset(e, 0, sizeof *e);
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr) return false;
  // Failures up to this point return directly as nothing has been built; from here on they must go
  // through undo, which destructs the header.
  if (!JexCodecPlugInObjectConstruct(&e->header, codec, &kOpusEncoderRecord, sender)) return false;
  e->allocator = allocator;
  e->sendFlag = 1;
  e->marker = 1;
  e->quality = kInitialQuality;
  // The buffers are constructed before the first jump to undo, since the ladder destructs them
  // without looking at built.
  JexDataBufferConstructDefault(&e->output);
  for (JexDataBuffer& spare : e->spareOutputs) JexDataBufferConstructDefault(&spare);
  JexDataBufferConstructDefault(&e->extensionSpare);
  // One reverse-order ladder undoes whatever was built.
  int built = 0;
  if (JexCriticalSectionConstruct(&e->codecLock) == nullptr) goto undo;
  built = 1;
  if (!JexDataBufferReserveDiscard(&e->output, JEX_AUDIOPLUGIN_OUTPUT_SIZE, allocator)) goto undo;
  if (c->channels != 1 && c->channels != 2) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Opus encoder can't work with %u channels.", c->channels);
    goto undo;
  }
  // A codec with two channels also starts as mono. ProcessFrame rebuilds encoder and repacketizer
  // when the first frame with another channel count arrives.
  e->channels = 1;
  if (!JexAudioPlugInIsOpusRate(c->clockRate)) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Opus encoder can't work with sample rate: %u.", c->clockRate);
    goto undo;
  }
  e->sampleRate = c->clockRate;
  e->packetLossPercentage = 0;
  e->reportedLossPercentage = 0;
  {
    // The enclosing braces matter: a goto may not jump into the scope of an initialized variable,
    // and undo lies further down. In-band FEC is on only for the exact value "1"; an absent
    // parameter leaves it off.
    const JexString* fec = JexMediaCodecGetParameter(codec, "useinbandfec");
    e->inbandFec = fec != nullptr && strcmp(JexStringGetCStr(fec), "1") == 0;
  }
  e->bitRate = kInitialBitRate;
  e->packetInterval = kInitialInterval;
  e->samplesPerPacket = e->sampleRate * kInitialInterval / 1000;
  // Reads the sample rate, channels, bit rate, quality, FEC flag and loss percentages, so all of
  // them must be set before this call.
  if (!JexOpusEncoderPluginConstructOpus(e)) goto undo;
  built = 2;
  if (JexAudioFrameRepacketizerConstruct(&e->repacketizer, JEX_AUDIO_FORMAT_FL32, e->sampleRate,
                                         e->channels, e->packetInterval, allocator) == nullptr)
    goto undo;
  built = 3;
  if (!BuildWireFrame_(e, &e->wireFrame)) goto undo;
  e->userData = userData;
  // Stands for no input so far, until SendFrame_ stores the time of the first frame.
  e->lastInputTime = INT64_MAX;
  LogSettings_(e);
  return true;
undo:
  // The values of built mean: 1 the lock, 2 also the encoder, 3 also the repacketizer. The wire
  // frame is the last step that can fail, so it needs no rung. A new step has to take its place in
  // both orders.
  if (built >= 3) JexAudioFrameRepacketizerDestruct(&e->repacketizer);
  if (built >= 2) opus_encoder_destroy(e->encoder);
  if (built >= 1) JexCriticalSectionDestruct(&e->codecLock);
  JexDataBufferDestruct(&e->output);
  for (JexDataBuffer& spare : e->spareOutputs) JexDataBufferDestruct(&spare);
  JexDataBufferDestruct(&e->extensionSpare);
  JexCodecPlugInObjectDestruct(&e->header);
  return false;
}

// Does not take the codec lock and destroys it near the end, so no slot may be running or be
// called any more.
void JexOpusEncoderPlugInDestruct(JexOpusEncoderPlugIn* e) {
  JexAudioFrameDestruct(&e->wireFrame);
  // When the flag is set, ProcessFrame has already destructed the repacketizer and could not build
  // another; destructing it here would be a second time.
  if (!e->repacketizerLost) JexAudioFrameRepacketizerDestruct(&e->repacketizer);
  if (e->encoder != nullptr) opus_encoder_destroy(e->encoder);
  JexDataBufferDestruct(&e->output);
  for (JexDataBuffer& spare : e->spareOutputs) JexDataBufferDestruct(&spare);
  JexDataBufferDestruct(&e->extensionSpare);
  JexCriticalSectionDestruct(&e->codecLock);
  JexCodecPlugInObjectDestruct(&e->header);
}

// Overwrites the encoder pointer, so a caller that has an encoder must destroy it first. Only a
// failed creation returns false, with the pointer null; a setting that libopus refuses is logged
// and the encoder is used without it.
bool JexOpusEncoderPluginConstructOpus(JexOpusEncoderPlugIn* e) {
  int error = OPUS_OK;
  e->encoder = opus_encoder_create((opus_int32)e->sampleRate, (int)e->channels,
                                   OPUS_APPLICATION_VOIP, &error);
  if (e->encoder == nullptr || error != OPUS_OK) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Unable to create Opus encoder with error %d", error);
    if (e->encoder != nullptr) opus_encoder_destroy(e->encoder);
    e->encoder = nullptr;
    return false;
  }
  // The requests run in the order listed while the array is being initialized; the loop below only
  // reports the ones that failed.
  struct {
    int result;
    const char* failure;
  } steps[] = {
      {opus_encoder_ctl(e->encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)),
       "OPUS_SET_SIGNAL request failed"},
      {opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)e->bitRate)),
       "OPUS_SET_BITRATE request failed"},
      {opus_encoder_ctl(e->encoder, OPUS_SET_VBR(1)), "OPUS_SET_VBR request failed"},
      {opus_encoder_ctl(e->encoder, OPUS_SET_INBAND_FEC(e->inbandFec ? 1 : 0)),
       "OPUS_SET_INBAND_FEC request failed"},
      {opus_encoder_ctl(e->encoder, OPUS_SET_COMPLEXITY((opus_int32)e->quality)),
       "OPUS_SET_COMPLEXITY request failed"},
      {opus_encoder_ctl(e->encoder, OPUS_SET_PACKET_LOSS_PERC((opus_int32)LossPercentage_(e))),
       "OPUS_PACKET_LOSS_PERC request failed"},
      {opus_encoder_ctl(e->encoder, OPUS_SET_VBR_CONSTRAINT(1)),
       "OPUS_VBR_CONSTRAINT request failed"},
      {opus_encoder_ctl(e->encoder, OPUS_SET_DTX(1)), "OPUS_SET_DTX request failed"},
  };
  for (auto& step : steps)
    if (step.result != OPUS_OK) ENC_LOG(JEX_LOGLEVEL_WARNING, "%s", step.failure);
  return true;
}

// Returns false when the frame could not be taken in or a packet it completed could not be filled
// or encoded. Packets held back for silence do not count as failures.
bool JexOpusEncoderPlugInProcessFrame(JexOpusEncoderPlugIn* e, JexAudioFrame* frame) {
  // Any of these conditions ends encoding for good: the code that could rebuild the encoder or the
  // repacketizer comes after this check and is no longer reached.
  if (e->invalid || e->repacketizerLost || e->encoder == nullptr) {
    ENC_LOG(JEX_LOGLEVEL_ERROR,
            "invalid object flag is set on the OPUS plugin, the plugin can't encode/process "
            "data.");
    return false;
  }
  uint32_t channels = JexAudioFrameGetNumChannels(frame);
  if (channels != e->channels) {
    e->channels = channels;
    if (channels != 1 && channels != 2) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "opus can only encode 1 or 2 channel data.");
      e->invalid = 1;
      return false;
    }
    // Counts all channels: 60 ms of stereo at 48000 Hz are 5760 samples.
    e->samplesPerPacket = e->packetInterval * e->sampleRate * e->channels / 1000;
    opus_encoder_destroy(e->encoder);
    e->encoder = nullptr;
    if (!JexOpusEncoderPluginConstructOpus(e)) {
      ENC_LOG(JEX_LOGLEVEL_ERROR,
              "unable to construct opus encoder mid call after number of channels change.");
      return false;
    }
    // The new encoder has started at bitRate, and a target set earlier replaces that. While no
    // target has been set the value is 0, which libopus refuses, so bitRate stays in force.
    opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)e->targetBitRate));
    // A repacketizer works for one channel count, so it is replaced; audio still waiting in it is
    // dropped.
    JexAudioFrameRepacketizerDestruct(&e->repacketizer);
    if (JexAudioFrameRepacketizerConstruct(&e->repacketizer, JEX_AUDIO_FORMAT_FL32,
                                           e->sampleRate, e->channels, e->packetInterval,
                                           e->allocator) == nullptr) {
      ENC_LOG(JEX_LOGLEVEL_ERROR,
              "unable to construct frame repacketizer mid call after number of channels "
              "change.");
      e->repacketizerLost = 1;
      return false;
    }
  }
  // An interval set by SetPacketInterval takes effect here, at the next frame. The channel count
  // is compared as well because the sample count alone can match: at 48000 Hz, 40 ms of mono and
  // 20 ms of stereo are both 1920 samples.
  if (JexAudioFrameGetNumSamples(&e->wireFrame) != e->samplesPerPacket ||
      JexAudioFrameGetNumChannels(&e->wireFrame) != e->channels) {
    // False without the invalid flag means that only draining the older audio failed; repacketizer
    // and wire frame are then already in place, and the current frame goes in as usual.
    if (!JexOpusEncoderPlugInProcessPacketIntervalChange(e))
      ENC_LOG(JEX_LOGLEVEL_WARNING, "problem processing packet interval change.");
    if (e->invalid) return false;
  }
  bool ready = false;
  if (!JexAudioFrameRepacketizerInputAudioFrame(&e->repacketizer, frame, &ready)) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "problem inserting data into repacketizer.");
    return false;
  }
  return DrainPackets_(e, ready, "problem outputting data from the repacketizer.");
}

// Brings the repacketizer and then the wire frame to the current interval, and sends the packets
// that waiting audio now completes. Sets invalid if either cannot be built.
bool JexOpusEncoderPlugInProcessPacketIntervalChange(JexOpusEncoderPlugIn* e) {
  bool ready = false;
  // A shorter interval than the audio already waiting cannot be set: that
  // audio (less than one old packet) is dropped and the repacketizer starts
  // afresh, rather than the encoder ending for good.
  if (!JexAudioFrameRepacketizerSetFrameInterval(&e->repacketizer, e->packetInterval, &ready)) {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "Packet interval change drops the audio waiting for a packet.");
    // Built beside the old one, which stays intact for Destruct if this fails. The assignment
    // below hands its contents over, so fresh itself is not destructed.
    JexAudioFrameRepacketizer fresh;
    if (JexAudioFrameRepacketizerConstruct(&fresh, JEX_AUDIO_FORMAT_FL32, e->sampleRate,
                                           e->channels, e->packetInterval,
                                           e->allocator) == nullptr) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "Unable to set repacketizer packet interval.");
      e->invalid = 1;
      return false;
    }
    JexAudioFrameRepacketizerDestruct(&e->repacketizer);
    e->repacketizer = fresh;
    // The new repacketizer is empty, so there is nothing to drain.
    ready = false;
  }
  JexAudioFrame wire;
  if (!BuildWireFrame_(e, &wire)) {
    ENC_LOG(JEX_LOGLEVEL_ERROR,
            "unable to reconstruct wire frame mid call after change packetization rate call.");
    e->invalid = 1;
    return false;
  }
  // The old frame goes only once its replacement exists, so that wireFrame is a constructed frame
  // at every return.
  JexAudioFrameDestruct(&e->wireFrame);
  e->wireFrame = wire;
  // Comes after the swap because the packets are filled into wireFrame, which must have the new
  // size.
  return DrainPackets_(e, ready, "unable to fill frame repacketizer.");
}

// Returns null when the output cannot be reserved or the format is unknown. Otherwise it returns
// the output buffer, even if libopus failed or the packet is not to be sent; sendFlag tells
// whether there is something to deliver.
JexDataBuffer* JexOpusEncoderPlugInEncode_(JexOpusEncoderPlugIn* e, JexAudioFrame* frame) {
  uint32_t channels = JexAudioFrameGetNumChannels(frame);
  int samplesPerChannel = (int)(JexAudioFrameGetNumSamples(frame) / (channels == 0 ? 1 : channels));
  // A packet still held elsewhere keeps its block: a spare that nothing
  // holds any more takes its place, so that steady encoding under RED
  // rotates a few blocks instead of allocating one a packet.
  for (JexDataBuffer& spare : e->spareOutputs) {
    // The search ends as soon as the output is held by nobody else. If all spares are shared too,
    // no exchange takes place and the reserve below gets the shared output.
    if (!JexDataBufferIsShared(&e->output)) break;
    if (JexDataBufferIsShared(&spare)) continue;
    const JexDataBuffer held = e->output;
    e->output = spare;
    spare = held;
  }
  if (!JexDataBufferReserveDiscard(&e->output, JEX_AUDIOPLUGIN_OUTPUT_SIZE, e->allocator))
    return nullptr;
  // Cleared before encoding, so an unknown format or an error from libopus leaves nothing marked
  // for sending.
  e->sendFlag = 0;
  opus_int32 result;
  JexMediaFormat format = JexAudioFrameGetFormat(frame);
  if (format == JEX_AUDIO_FORMAT_FL32) {
    result = opus_encode_float(e->encoder, (const float*)JexAudioFrameGetData(frame),
                               samplesPerChannel, e->output.data, JEX_AUDIOPLUGIN_OUTPUT_SIZE);
  } else if (format == JEX_AUDIO_FORMAT_IN16) {
    result = opus_encode(e->encoder, (const opus_int16*)JexAudioFrameGetData(frame),
                         samplesPerChannel, e->output.data, JEX_AUDIOPLUGIN_OUTPUT_SIZE);
  } else {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "bad input format for encoding.");
    return nullptr;
  }
  // Negative results are libopus errors, 0 to 2 bytes mean that the packet need not be
  // transmitted, and 3 bytes or more are a packet to send. After an error the marker stays as it
  // was.
  if (result < 0) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Error %d while encoding.", (int)result);
  } else if (result <= 2) {
    // A DTX frame: nothing goes out, and the next packet that does carries
    // the marker bit.
    e->marker = 1;
  } else {
    e->sendFlag = 1;
  }
  if (result >= 0 && result <= JEX_AUDIOPLUGIN_OUTPUT_SIZE) e->output.length = (JexSizeT)result;
  // Read back because libopus may settle on another rate than the one requested. GetNominalBitRate
  // reports this value, and a rebuilt encoder starts from it.
  opus_int32 rate = 0;
  if (opus_encoder_ctl(e->encoder, OPUS_GET_BITRATE(&rate)) == OPUS_OK && rate > 0)
    e->bitRate = (uint32_t)rate;
  return &e->output;
}

// Takes a rate that includes headers. Zero is ignored silently, and a value out of range is logged
// and leaves the previous target in force.
void JexOpusEncoderPlugInSetTargetBitRate(JexOpusEncoderPlugIn* e, uint32_t value) {
  if (value == 0) return;
  uint32_t overhead = Overhead_(e);
  // Without this check the unsigned subtraction below would wrap round to a huge rate.
  if (value < overhead) {
    ENC_LOG(JEX_LOGLEVEL_WARNING,
            "Invalid target Opus bitrate: %u, less than header overhead estimated at %u bps",
            value, overhead);
    return;
  }
  uint32_t net = value - overhead;
  if (net < kMinimumNet || net > kMaximumNet) {
    ENC_LOG(JEX_LOGLEVEL_WARNING,
            "Invalid target Opus bitrate: %u (%u including %u header overhead), accepted values "
            "are between %u and %u bits per second.",
            net, value, overhead, kMinimumNet, kMaximumNet);
    return;
  }
  ENC_LOG(JEX_LOGLEVEL_INFO,
          "Opus plug-in target bit rate set to %u (%u including %u header overhead) (bps)", net,
          value, overhead);
  // Raises the rate to make room for loss protection, by the percentage set and not the one
  // receivers report. A net rate of 30000 with multiplier 1 and 20 percent gives 30000 + 6000 =
  // 36000; multiplier 0 leaves 30000.
  e->targetBitRate = net + net * e->bitrateMultiplier * e->packetLossPercentage / 100;
  if (e->encoder != nullptr)
    opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)e->targetBitRate));
  LogSettings_(e);
}

// Adds the overhead so that the figure is on the same basis as the value SetTargetBitRate accepts.
uint32_t JexOpusEncoderPlugInGetNominalBitRate(JexOpusEncoderPlugIn* e) {
  uint32_t rate = Overhead_(e) + e->bitRate;
  ENC_LOG(JEX_LOGLEVEL_INFO, "Opus encoder plug-in reporting nominal bit rate of %d bps",
          (int)rate);
  return rate;
}

uint32_t JexOpusEncoderPlugInGetPreferredBitRate(JexOpusEncoderPlugIn* e) {
  // For stereo this is 68000 plus the overhead, independent of the current target.
  uint32_t rate = Overhead_(e) + e->channels * kInitialBitRate;
  ENC_LOG(JEX_LOGLEVEL_INFO, "Opus encoder plug-in reporting preferred bit rate of %d bps",
          (int)rate);
  return rate;
}

void JexOpusEncoderPlugInGetBitRateRange(JexOpusEncoderPlugIn* e, uint32_t* minimum,
                                         uint32_t* maximum) {
  // An encoder without recent input reports 0 to 0, claiming no bandwidth.
  if (JexAudioPlugInIsIdle(e->lastInputTime, JexTimeGetCurrentMonotonicTime())) {
    *minimum = *maximum = 0;
  } else {
    uint32_t overhead = Overhead_(e);
    *minimum = overhead + kRangeMinimum;
    *maximum = overhead + kMaximumNet;
  }
  ENC_LOG(JEX_LOGLEVEL_INFO, "Opus encoder plug-in reporting bit rate range of %d - %d bps",
          (int)*minimum, (int)*maximum);
}

// Refuses other intervals and keeps the current one.
bool JexOpusEncoderPlugInSetPacketInterval(JexOpusEncoderPlugIn* e, uint32_t milliseconds) {
  if (milliseconds != 10 && milliseconds != 20 && milliseconds != 40 && milliseconds != 60) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Packet interval cannot be: %u, possible values: {10, 20, 40, 60}",
            milliseconds);
    return false;
  }
  // Only the numbers change here. ProcessFrame notices that the wire frame no longer fits and
  // rebuilds at the next frame, so no audio is touched now.
  e->packetInterval = milliseconds;
  e->samplesPerPacket = e->channels * e->sampleRate * milliseconds / 1000;
  return true;
}

// Returns true even if libopus refuses; the warning is the only sign of it.
bool JexOpusEncoderPlugInSetDiscontinuousTransmission(JexOpusEncoderPlugIn* e, bool on) {
  if (e->encoder == nullptr || opus_encoder_ctl(e->encoder, OPUS_SET_DTX(on ? 1 : 0)) != OPUS_OK)
    ENC_LOG(JEX_LOGLEVEL_WARNING, "OPUS_SET_DTX request failed");
  return true;
}

namespace {

// "audio-inbandFec" (bool): code in-band FEC (the peer's useinbandfec=1).
bool SetInbandFec_(JexOpusEncoderPlugIn* e, bool on) {
  // Stored ahead of the request, so an encoder built later uses the choice even if this request
  // fails.
  e->inbandFec = on ? 1 : 0;
  if (e->encoder == nullptr ||
      opus_encoder_ctl(e->encoder, OPUS_SET_INBAND_FEC(on ? 1 : 0)) != OPUS_OK) {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "OPUS_SET_INBAND_FEC request failed");
    return false;
  }
  ENC_LOG(JEX_LOGLEVEL_INFO, "In-band FEC %s.", on ? "on" : "off");
  return true;
}

}  // namespace

// Handles one or both of the two properties and returns false if neither is present. FEC is
// applied first, so it stays changed when a bad signalType then makes the call fail.
bool JexOpusEncoderPlugInSetProperties(JexOpusEncoderPlugIn* e, JexProperties* properties) {
  if (properties == nullptr) return false;
  if (JexPropertiesGetValue(properties, "audio-inbandFec") != nullptr) {
    // The value is known to exist, so null here means it has another type.
    bool* on = JexPropertiesGetBool(properties, "audio-inbandFec");
    if (on == nullptr) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "inbandFec property has to be a bool.");
      return false;
    }
    if (!SetInbandFec_(e, *on)) return false;
    // With FEC as the only property the work is done; going on would report the absent signalType
    // as a failure.
    if (JexPropertiesGetValue(properties, "audio-signalType") == nullptr) return true;
  }
  JexPropertyValue* value = JexPropertiesGetValue(properties, "audio-signalType");
  if (value == nullptr) return false;
  JexString* text = JexPropertiesGetString(properties, "audio-signalType");
  if (text == nullptr) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "signalType property has to be a string.");
    return false;
  }
  bool voice = JexStringCompareCStr(text, "voice") == 0;
  bool other = JexStringCompareCStr(text, "other") == 0;
  if (!voice && !other) {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "unrecognized signalType property %s", JexStringGetCStr(text));
    return false;
  }
  // "voice" selects the voice signal with DTX on, "other" the music signal with DTX off. A request
  // that libopus refuses is logged and does not change the result.
  if (e->encoder == nullptr ||
      opus_encoder_ctl(e->encoder, OPUS_SET_SIGNAL(voice ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC)) !=
          OPUS_OK)
    ENC_LOG(JEX_LOGLEVEL_WARNING, "OPUS_SET_SIGNAL request failed");
  if (e->encoder == nullptr || opus_encoder_ctl(e->encoder, OPUS_SET_DTX(voice ? 1 : 0)) != OPUS_OK)
    ENC_LOG(JEX_LOGLEVEL_WARNING, "OPUS_SET_DTX request failed");
  ENC_LOG(JEX_LOGLEVEL_INFO, "signalType property set to %s.", JexStringGetCStr(text));
  return true;
}

bool JexOpusEncoderPlugInSetPacketLossPercentage(JexOpusEncoderPlugIn* e, uint32_t percent) {
  if (percent != 0 && percent != 10 && percent != 20 && percent != 30) {
    ENC_LOG(JEX_LOGLEVEL_ERROR,
            "Packet loss percentage cannot be: %u, possible values: {0, 10, 20, 30}", percent);
    return false;
  }
  // Affects the loss setting at once, but bit rates only when SetTargetBitRate or
  // SetBitrateMultiplier is called next.
  e->packetLossPercentage = percent;
  return ApplyLossPercentage_(e);
}

void JexOpusEncoderPlugInProcessReceiverReport(JexOpusEncoderPlugIn* e, uint32_t,
                                               const void* block) {
  if (block == nullptr) return;
  uint32_t fraction = static_cast<const JexRtcpReportBlock*>(block)->fractionLost;
  // The report gives the loss in 256ths, and adding 128 rounds to the nearest percent: 26 gives
  // 2728 / 256 = 10, 27 gives 2828 / 256 = 11, and the largest value, 255, gives 100.
  uint32_t percent = (fraction * 100 + 128) / 256;
  // Reports arrive repeatedly, and an unchanged percentage needs neither a log line nor a request
  // to libopus.
  if (percent == e->reportedLossPercentage) return;
  e->reportedLossPercentage = percent;
  ENC_LOG(JEX_LOGLEVEL_DEBUG, "Receiver reports %u%% lost: encoding for %u%% loss", percent,
          LossPercentage_(e));
  (void)ApplyLossPercentage_(e);
}

bool JexOpusEncoderPlugInSetBitrateMultiplier(JexOpusEncoderPlugIn* e, uint32_t multiplier) {
  if (multiplier > 2) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Bitrate multiplier cannot be: %u, possible values: {0, 1, 2}",
            multiplier);
    return false;
  }
  e->bitrateMultiplier = multiplier;
  // Works from the per-channel initial rate, not from the target: stereo with 20 percent and
  // multiplier 2 gives 68000 + 27200 = 95200. The encoder runs at this rate until the next
  // SetTargetBitRate, which applies the stored multiplier to its own value.
  e->bitRate = e->channels * kInitialBitRate +
               e->packetLossPercentage * e->channels * multiplier * kInitialBitRate / 100;
  if (e->encoder == nullptr ||
      opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)e->bitRate)) != OPUS_OK) {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "OPUS_SET_BITRATE request failed");
    return false;
  }
  return true;
}

}  // extern "C"

#undef ENC_LOG
#undef JEX_OPUS_LOCKED
