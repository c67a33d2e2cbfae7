/*
 * Decodes Opus packets into float audio frames, fills short losses and adds extra audio when the
 * receiver asks for it. A packet passes the sequence tracker, a duration check and a timestamp
 * check; then missing frames are rebuilt, the packet itself is decoded and any stretch is
 * generated. All of these steps use one libopus decoder whose state carries over from call to
 * call, so they must run in stream order. Timestamps and packet durations count in 48 kHz ticks,
 * while frame sizes follow the output rate.
 */
#include "samples/audiopluginsamples/opusplugin/jexopusdecoderplugin.h"

#include <opus/opus.h>
#include <string.h>

namespace {

#define DEC_LOG(level, ...) \
  JEX_LOG(level, JexAudioPlugInGetCategory(JEX_AUDIOPLUGINCAT_OpusDecoder), __VA_ARGS__)

// The longest Opus packet: 48 frames of at most 1275 bytes.
const JexSizeT kMaximumPayload = 1275 * 48;
// RTP timestamps of Opus run at 48 kHz whatever the output rate, so durations compared with them
// are measured at this rate, not at d->sampleRate.
const uint32_t kTicksPerSecond = 48000;
// At most half a second of audio is concealed per gap.
const uint32_t kConcealTicks = 24000;

extern const JexDecoderRecord kRecord;

const char* Name_(const JexOpusDecoderPlugIn* d) { return JexStringGetCStr(&d->name); }

// Samples per channel of a packet at rate; 0 when the library cannot read it.
uint32_t Duration_(const JexDataBuffer* payload, uint32_t rate) {
  // The limit also keeps the cast to opus_int32 in range. libopus reports an unreadable packet as
  // a negative number, which becomes 0 below. A 20 ms packet gives 960 at 48000 and 320 at 16000.
  if (payload->length == 0 || payload->length > kMaximumPayload) return 0;
  int n = opus_packet_get_nb_samples(payload->data, (opus_int32)payload->length, (opus_int32)rate);
  return n > 0 ? (uint32_t)n : 0;
}

const JexDecoderRecord kRecord = [] {
  JexDecoderRecord r = JexAudioDecoderRecordDefaults();
  r.construct = JexAudioPlugInNew<JexOpusDecoderPlugIn, JexClientReceiver, JexOpusDecoderPlugInConstruct>;
  r.release = JexAudioPlugInDelete<JexOpusDecoderPlugIn, JexOpusDecoderPlugInDestruct>;
  r.decode = JexAudioPlugInDecode<JexOpusDecoderPlugIn, JexOpusDecoderPlugInReceiveFrame>;
  return r;
}();

}  // namespace

extern "C" {

const JexDecoderRecord* JexOpusDecoderPlugInGetRecord(void) { return &kRecord; }

// Builds the decoder in place; on false JexAudioPlugInNew frees the memory. The zeroing leaves the
// tracker unstarted and stretchPoolBuilt false, which the first packet and the destructor depend
// on.
bool JexOpusDecoderPlugInConstruct(JexOpusDecoderPlugIn* d, const JexSharedPtr* codec,
                                   JexClientReceiver* receiver, void* userData,
                                   JexAllocator* allocator) {
  memset(d, 0, sizeof *d);
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr) return false;
  if (!JexAudioDecoderPlugInConstructHeader(&d->header, &d->name, codec, &kRecord, receiver,
                                            "opus decoder plugin", allocator))
    return false;
  d->allocator = allocator;
  d->userData = userData;
  d->statisticsOwner = receiver;
  // Declared ahead of the first goto, since C++ does not allow a jump past an initialised variable
  // in the same scope.
  int error = OPUS_OK;
  d->channels = c->channels;
  d->sampleRate = c->clockRate;
  if (d->channels != 1 && d->channels != 2) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "Opus decoder can't work with %u channels.", d->channels);
    goto undo;
  }
  if (!JexAudioPlugInIsOpusRate(d->sampleRate)) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "Opus decoder can't work with sample rate: %u.", d->sampleRate);
    goto undo;
  }
  d->decoder = opus_decoder_create((opus_int32)d->sampleRate, (int)d->channels, &error);
  if (d->decoder == nullptr || error != OPUS_OK) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "Unable to create Opus with error %d", error);
    goto undo;
  }
  // Samples of all channels in 10 ms, 960 for 48000 Hz stereo. This is a starting size;
  // JexOpusDecoderPlugInDecode_ swaps the pool when a packet has another duration.
  d->samplesPerOutputFrame = d->sampleRate * d->channels * 10 / 1000;
  if (JexAudioFramePoolConstruct(&d->pool, d->sampleRate, d->channels, JEX_AUDIO_FORMAT_FL32,
                                 d->samplesPerOutputFrame, JEX_AUDIOPLUGIN_POOL_FRAMES,
                                 Name_(d), allocator) == nullptr) {
    // The undo path releases the header and name alone, so the decoder has to go here.
    opus_decoder_destroy(d->decoder);
    goto undo;
  }
  return true;
undo:
  JexCodecPlugInObjectDestruct(&d->header);
  JexStringDestruct(&d->name);
  return false;
}

// The pools go before the name, whose text they were constructed with. The stretch pool exists
// only once a stretch was asked for, hence the flag.
void JexOpusDecoderPlugInDestruct(JexOpusDecoderPlugIn* d) {
  if (d->stretchPoolBuilt) JexAudioFramePoolDestruct(&d->stretchPool);
  JexAudioFramePoolDestruct(&d->pool);
  JexStringDestruct(&d->name);
  opus_decoder_destroy(d->decoder);
  JexCodecPlugInObjectDestruct(&d->header);
}

// The result tells whether this packet was decoded and delivered to the output path; failures in
// concealment or stretching do not change it.
bool JexOpusDecoderPlugInReceiveFrame(JexOpusDecoderPlugIn* d, const JexRtpPacket* packet,
                                      const JexRtpExtensionHeaderMap* map) {
  uint32_t timestamp = packet->timestamp;
  bool marked = packet->marker;
  if (marked) DEC_LOG(JEX_LOGLEVEL_DEBUG, "%s discontinuity bit set", Name_(d));
  uint16_t expected = d->tracker.expectedSequence;
  uint32_t gap = 0;
  if (!JexAudioSequenceTrackerUpdate(&d->tracker, packet, true, &gap)) {
    DEC_LOG(JEX_LOGLEVEL_WARNING,
            "%s Dropping an out of order packet: expected next RTP sequence number %u, "
            "received %u",
            Name_(d), expected, packet->sequenceNumber);
    return false;
  }
  const JexDataBuffer* payload = JexAudioDecoderPlugInGetPayload(map);
  if (payload == nullptr) return false;
  // A payload whose duration cannot be read drives no arithmetic: a peer's
  // bytes must not divide by zero or size the frame pool.
  uint32_t duration = Duration_(payload, kTicksPerSecond);
  if (duration == 0) {
    DEC_LOG(JEX_LOGLEVEL_WARNING, "%s Dropping a packet whose duration cannot be read (%zu bytes)",
            Name_(d), (size_t)payload->length);
    return false;
  }
  // Works out when this packet is due if the gap explains everything, taking lost packets to be as
  // long as this one. With 9600 expected, a duration of 960 and a gap of 1 it is due at 10560; a
  // timestamp of 12480 leaves 1920 ticks, or 2 packets, unexplained.
  if (!marked && d->tracker.expectedTimestamp + duration * gap < timestamp) {
    DEC_LOG(JEX_LOGLEVEL_DEBUG,
            "%s: based on rtp timestamps is missing %u packets not reflected in the sequence "
            "numbers. Setting marker bit.",
            Name_(d), (timestamp - d->tracker.expectedTimestamp - duration * gap) / duration);
    marked = true;
  }
  // Set before decoding, so a packet that fails to decode still moves the expected time on.
  d->tracker.expectedTimestamp = timestamp + duration;
  // Recovery comes first because the decoder state must pass through the missing frames before
  // this packet. After a discontinuity nothing is concealed and the gap is not reported as lost.
  if (gap > 0 && !marked) JexOpusDecoderPlugInRecoverMissingFrames(d, payload, timestamp, duration, gap);
  if (!JexOpusDecoderPlugInDecode_(d, payload, timestamp, JEX_OPUSDECODEMETHOD_Normal, marked))
    return false;
  (void)JexOpusDecoderPlugInStretch_(d, timestamp, duration);
  return true;
}

// Generates concealment audio after a packet and returns the number of frames handed on. The
// tracker is not touched, so the added audio does not shift where the next packet is expected.
uint32_t JexOpusDecoderPlugInStretch_(JexOpusDecoderPlugIn* d, uint32_t timestamp,
                                      uint32_t duration) {
  auto* receiver = (JexClientReceiver*)d->header.owner;
  int64_t wanted = JexClientReceiverGetAudioStretch(receiver);
  if (wanted <= 0) return 0;
  // 10 ms per frame at the output rate, one frame per piece asked for.
  uint32_t samples = d->sampleRate / 100;
  if (!d->stretchPoolBuilt) {
    if (JexAudioFramePoolConstruct(&d->stretchPool, d->sampleRate, d->channels,
                                   JEX_AUDIO_FORMAT_FL32, (uint64_t)samples * d->channels,
                                   JEX_AUDIOPLUGIN_POOL_FRAMES, Name_(d), d->allocator) == nullptr) {
      DEC_LOG(JEX_LOGLEVEL_WARNING, "%s: no frames to wait for the video with", Name_(d));
      return 0;
    }
    d->stretchPoolBuilt = true;
  }
  uint32_t added = 0;
  uint32_t at = timestamp + duration;  // the concealment follows the packet
  // The request is in nanoseconds and is rounded down to whole 10 ms pieces: 25 ms gives two
  // frames.
  for (int64_t left = wanted; left >= 10000000; left -= 10000000) {
    JexAudioFrame frame;
    JexSharedPtrConstructDefault(&frame);
    if (!JexAudioFramePoolGetFrame(&d->stretchPool, &frame)) break;
    int result = opus_decode_float(d->decoder, nullptr, 0, (float*)JexAudioFrameGetData(&frame),
                                   (int)samples, 0);
    auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&frame);
    // The null test must come before the property access. A piece that cannot be marked
    // syncStretch is not delivered, and the first failure ends the stretch.
    bool ok = result == (int)samples && impl != nullptr &&
              JexPropertiesSetBool(&impl->media.properties, "syncStretch", true, true);
    if (ok) {
      JexAudioFrameSetDiscontinuityBit(&frame, false);
      JexAudioDecoderPlugInDeliver(d, &frame, at);
      ++added;
    }
    JexAudioFrameDestruct(&frame);
    if (!ok) break;
  }
  return added;
}

// Reports the whole gap as lost, even where fewer frames are rebuilt. duration must not be 0;
// JexOpusDecoderPlugInReceiveFrame rejects such packets beforehand.
uint32_t JexOpusDecoderPlugInRecoverMissingFrames(JexOpusDecoderPlugIn* d,
                                                  const JexDataBuffer* payload,
                                                  uint32_t timestamp, uint32_t duration,
                                                  uint32_t gap) {
  JexClientReceiverAddLostPackets((JexClientReceiver*)d->header.owner, gap);
  uint32_t samples = Duration_(payload, d->sampleRate);
  // At 960 ticks per packet the limit is 25: a gap of 3 stays 3, a gap of 40 is cut to the 25
  // packets nearest to this one.
  uint32_t count = kConcealTicks / duration;
  if (gap < count) count = gap;
  uint32_t concealed = 0;
  // Runs from oldest to newest: with a count of 3, timestamp 9600 and 960 ticks the frames get
  // 6720, 7680 and 8640. One failure does not stop the rest.
  for (uint32_t k = count; k >= 1; --k) {
    uint32_t at = timestamp - k * duration;
    DEC_LOG(JEX_LOGLEVEL_INFO, "%s Concealing %d samples with timestamp:%u", Name_(d),
            (int)samples, at);
    if (JexOpusDecoderPlugInConceal_(d, payload, at, k == 1)) {
      JexClientReceiverAddConcealedPackets((JexClientReceiver*)d->header.owner, 1);
      ++concealed;
    } else {
      DEC_LOG(JEX_LOGLEVEL_INFO, "Unable to conceal packet for %s", Name_(d));
    }
  }
  DEC_LOG(JEX_LOGLEVEL_WARNING,
          "%s %u packets missing, attempted to conceal %u, successfully concealed %u.", Name_(d),
          gap, count, concealed);
  return concealed;
}

// The payload is passed even for plain concealment, since JexOpusDecoderPlugInDecode_ takes the
// length of the rebuilt frame from it.
bool JexOpusDecoderPlugInConceal_(JexOpusDecoderPlugIn* d, const JexDataBuffer* payload,
                                  uint32_t timestamp, bool lastBeforePacket) {
  // The packet right before this one is rebuilt from this packet's in-band
  // FEC data; earlier ones by the library's loss concealment.
  return JexOpusDecoderPlugInDecode_(d, payload, timestamp,
                                     lastBeforePacket
                                         ? JEX_OPUSDECODEMETHOD_ForwardErrorCorrection
                                         : JEX_OPUSDECODEMETHOD_Concealment,
                                     false);
}

bool JexOpusDecoderPlugInDecode_(JexOpusDecoderPlugIn* d, const JexDataBuffer* payload,
                                 uint32_t timestamp, JexOpusDecodeMethod method,
                                 bool discontinuity) {
  uint32_t samples = Duration_(payload, d->sampleRate);
  if (samples == 0) return false;
  // The new pool is built before the old one is given up, so a failure leaves the decoder with a
  // working pool of the old size.
  if (samples * d->channels != d->samplesPerOutputFrame) {
    JexAudioFramePool pool;
    if (JexAudioFramePoolConstruct(&pool, d->sampleRate, d->channels, JEX_AUDIO_FORMAT_FL32,
                                   (uint64_t)samples * d->channels, JEX_AUDIOPLUGIN_POOL_FRAMES,
                                   Name_(d), d->allocator) == nullptr) {
      DEC_LOG(JEX_LOGLEVEL_ERROR, "Decoder: %s, unable to construct frame factory.", Name_(d));
      return false;
    }
    JexAudioFramePoolDestruct(&d->pool);
    d->pool = pool;
    d->samplesPerOutputFrame = samples * d->channels;
  }
  JexAudioFrame frame;
  JexSharedPtrConstructDefault(&frame);
  if (!JexAudioFramePoolGetFrame(&d->pool, &frame)) return false;
  auto* out = (float*)JexAudioFrameGetData(&frame);
  int result;
  switch (method) {
    case JEX_OPUSDECODEMETHOD_Normal:
      result = opus_decode_float(d->decoder, payload->data, (opus_int32)payload->length, out,
                                 (int)samples, 0);
      break;
    case JEX_OPUSDECODEMETHOD_Concealment:
      // A null payload makes libopus extrapolate from its state; samples tells it how much audio
      // is missing.
      result = opus_decode_float(d->decoder, nullptr, 0, out, (int)samples, 0);
      break;
    case JEX_OPUSDECODEMETHOD_ForwardErrorCorrection:
      // The final 1 asks for the in-band copy of the previous packet; where this packet carries
      // none, libopus falls back to concealment.
      result = opus_decode_float(d->decoder, payload->data, (opus_int32)payload->length, out,
                                 (int)samples, 1);
      break;
    default:
      DEC_LOG(JEX_LOGLEVEL_ERROR, "Unknown decode method for %s.", Name_(d));
      JexAudioFrameDestruct(&frame);
      return false;
  }
  if (result < 0) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "Unable to decode stream for %s with error %d", Name_(d), result);
    JexAudioFrameDestruct(&frame);
    return false;
  }
  JexAudioFrameSetDiscontinuityBit(&frame, discontinuity);
  JexAudioDecoderPlugInDeliver(d, &frame, timestamp);
  JexAudioFrameDestruct(&frame);
  return true;
}

}  // extern "C"

#undef DEC_LOG
