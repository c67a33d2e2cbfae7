/*
 * Turns received Speex payloads into 16-bit audio frames for a client receiver. A packet first
 * passes the sequence tracker, then a timestamp check that tells loss from a pause of the sender;
 * losses are filled before the payload itself is decoded. Real and concealed frames both go
 * through DecodeOne_ and advance the same Speex decoder state, so calls must come in playing
 * order. A decoded packet leaves behind its duration and the timestamp expected next, on which the
 * following gap check rests.
 */
#include <speex/speex.h>
#include <string.h>

#include "samples/audiopluginsamples/speexplugin/jexspeexplugin.h"

namespace {

#define DEC_LOG(level, ...) \
  JEX_LOG(level, JexAudioPlugInGetCategory(JEX_AUDIOPLUGINCAT_SpeexDecoder), __VA_ARGS__)

// At most this many lost frames are concealed per gap.
const uint32_t kMaximumConcealed = 4;

extern const JexDecoderRecord kSpeexDecoderRecord;

const char* SpeexName_(const JexSpeexDecoderPlugIn* d) { return JexStringGetCStr(&d->name); }

const JexDecoderRecord kSpeexDecoderRecord = [] {
  JexDecoderRecord r = JexAudioDecoderRecordDefaults();
  r.construct = JexAudioPlugInNew<JexSpeexDecoderPlugIn, JexClientReceiver, JexSpeexDecoderPlugInConstruct>;
  r.release = JexAudioPlugInDelete<JexSpeexDecoderPlugIn, JexSpeexDecoderPlugInDestruct>;
  r.decode = JexAudioPlugInDecode<JexSpeexDecoderPlugIn, JexSpeexDecoderPlugInReceiveFrame>;
  return r;
}();

// Delivers one pool frame decoded from the bit reader (or concealed when
// conceal); -1 when the packet holds no more frames, -2 on a corrupt
// stream, -3 when no frame could be had, 0 when one was delivered.
int DecodeOne_(JexSpeexDecoderPlugIn* d, bool conceal, uint32_t timestamp, bool discontinuity) {
  JexAudioFrame frame;
  JexSharedPtrConstructDefault(&frame);
  if (!JexAudioFramePoolGetFrame(&d->pool, &frame)) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "Unable to get frame from factory for %s", SpeexName_(d));
    return -3;
  }
  // Given null instead of a bit reader, Speex extrapolates a frame from its decoder state, which
  // is how a lost frame is concealed.
  int result = speex_decode_int(d->decoder, conceal ? nullptr : &d->bits,
                                (spx_int16_t*)JexAudioFrameGetData(&frame));
  if (result == 0) {
    if (!conceal) JexAudioFrameSetDiscontinuityBit(&frame, discontinuity);
    JexAudioDecoderPlugInDeliver(d, &frame, timestamp);
  }
  JexAudioFrameDestruct(&frame);
  return result;
}

}  // namespace

extern "C" {

const JexDecoderRecord* JexSpeexDecoderPlugInGetRecord(void) { return &kSpeexDecoderRecord; }

bool JexSpeexDecoderPlugInConstruct(JexSpeexDecoderPlugIn* d, const JexSharedPtr* codec,
                                    JexClientReceiver* receiver, void* userData,
                                    JexAllocator* allocator) {
  memset(d, 0, sizeof *d);
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr) return false;
  if (!JexAudioDecoderPlugInConstructHeader(&d->header, &d->name, codec, &kSpeexDecoderRecord,
                                            receiver, "speex decoder plugin", allocator))
    return false;
  d->allocator = allocator;
  d->statisticsOwner = receiver;
  d->userData = userData;
  // Declared ahead of the first goto because C++ allows no jump past an initialised variable.
  // built records how far construction got, and so what undo has to release.
  int built = 0;
  spx_int32_t frameSize = 0;
  d->channels = c->channels;
  if (d->channels != 1) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "speex decoder can't work with %u channels.", c->channels);
    goto undo;
  }
  d->sampleRate = c->clockRate;
  d->mode = JexSpeexPlugInModeForRate(d->sampleRate);
  if (d->mode == nullptr) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "Speex decoder can't work with sample rate: %u.", c->clockRate);
    goto undo;
  }
  speex_bits_init(&d->bits);
  built = 1;
  d->decoder = speex_decoder_init((const SpeexMode*)d->mode);
  if (d->decoder == nullptr) goto undo;
  built = 2;
  if (speex_decoder_ctl(d->decoder, SPEEX_GET_FRAME_SIZE, &frameSize) != 0 || frameSize <= 0)
    goto undo;
  d->frameSize = (uint32_t)frameSize;
  d->samplesPerFrame = d->frameSize * d->channels;
  if (JexAudioFramePoolConstruct(&d->pool, d->sampleRate, d->channels, JEX_AUDIO_FORMAT_IN16,
                                 d->samplesPerFrame, JEX_AUDIOPLUGIN_POOL_FRAMES, SpeexName_(d),
                                 allocator) == nullptr)
    goto undo;
  return true;
// At stage 2 both the decoder and the bit reader exist, at 1 the bit reader alone, at 0 neither.
// The pool is the last step that can fail and so needs no stage.
undo:
  if (built >= 2) speex_decoder_destroy(d->decoder);
  if (built >= 1) speex_bits_destroy(&d->bits);
  JexCodecPlugInObjectDestruct(&d->header);
  JexStringDestruct(&d->name);
  return false;
}

// Tears down all of it unconditionally, so it may only follow a successful construct; a failed one
// has already cleaned up.
void JexSpeexDecoderPlugInDestruct(JexSpeexDecoderPlugIn* d) {
  JexAudioFramePoolDestruct(&d->pool);
  JexStringDestruct(&d->name);
  speex_decoder_destroy(d->decoder);
  speex_bits_destroy(&d->bits);
  JexCodecPlugInObjectDestruct(&d->header);
}

bool JexSpeexDecoderPlugInReceiveFrame(JexSpeexDecoderPlugIn* d, const JexRtpPacket* packet,
                                       const JexRtpExtensionHeaderMap* map) {
  uint32_t timestamp = packet->timestamp;
  bool marked = packet->marker;
  if (marked) DEC_LOG(JEX_LOGLEVEL_DEBUG, "%s marker bit set", SpeexName_(d));
  uint16_t expected = d->tracker.expectedSequence;
  uint32_t gap = 0;
  if (!JexAudioSequenceTrackerUpdate(&d->tracker, packet, false, &gap)) {
    DEC_LOG(JEX_LOGLEVEL_WARNING, "%s Dropping an out of order packet, current/last: %u/%u",
            SpeexName_(d), packet->sequenceNumber, expected);
    return false;
  }
  const JexDataBuffer* payload = JexAudioDecoderPlugInGetPayload(map);
  if (payload == nullptr) return false;
  if (payload->length == 0 || payload->length > JEX_SPEEX_MAX_PAYLOAD) {
    DEC_LOG(JEX_LOGLEVEL_WARNING, "%s Dropping a payload of %zu bytes", SpeexName_(d),
            (size_t)payload->length);
    return false;
  }
  // A lost packet held as many frames as the packets around it: the time
  // check counts whole packets, so that a packet of several frames is not
  // taken for a pause of the sender.
  uint32_t packetDuration = d->lastPacketDuration != 0 ? d->lastPacketDuration : d->samplesPerFrame;
  // With 320-sample packets, 1000 expected and one packet lost, a timestamp of 1320 is explained
  // by the loss. At 2280 the sender has skipped a further (2280 - 320 - 1000) / 320 = 3 packets of
  // time without using sequence numbers, so the packet counts as a new start.
  if (!marked && d->tracker.expectedTimestamp + packetDuration * gap < timestamp) {
    DEC_LOG(JEX_LOGLEVEL_DEBUG,
            "%s: based on rtp timestamps is missing %u packets not reflected in the sequence "
            "numbers. Setting marker bit.",
            SpeexName_(d),
            (timestamp - packetDuration * gap - d->tracker.expectedTimestamp) / packetDuration);
    marked = true;
  }
  // After a pause there is nothing to bridge: a marked packet brings neither concealment nor an
  // entry in the loss statistics.
  if (gap > 0 && !marked) JexSpeexDecoderPlugInRecoverMissingFrames(d, timestamp, gap);
  return JexSpeexDecoderPlugInDecode_(d, payload, timestamp, false, marked);
}

uint32_t JexSpeexDecoderPlugInRecoverMissingFrames(JexSpeexDecoderPlugIn* d, uint32_t timestamp,
                                                   uint32_t gap) {
  JexClientReceiverAddLostPackets((JexClientReceiver*)d->header.owner, gap);
  uint32_t step = d->samplesPerFrame;
  // Counts frames, not packets: at 160 samples a frame, 1000 expected and 1320 received give two,
  // concealed at 1000 and 1160. Five or more are not concealed even in part. A timestamp behind
  // the expected one wraps to a huge count and is refused the same way.
  uint32_t missing = (timestamp - d->tracker.expectedTimestamp) / step;
  uint32_t concealed = 0;
  if (missing >= 1 && missing <= kMaximumConcealed) {
    // Runs from the oldest missing frame to the one just before the packet, because each concealed
    // frame builds on the decoder state the previous one left.
    for (uint32_t k = missing; k >= 1; --k) {
      uint32_t at = timestamp - k * step;
      DEC_LOG(JEX_LOGLEVEL_INFO, "%s Concealing %d samples with timestamp:%u", SpeexName_(d),
              (int)step, at);
      if (JexSpeexDecoderPlugInConceal_(d, at)) {
        JexClientReceiverAddConcealedPackets((JexClientReceiver*)d->header.owner, 1);
        ++concealed;
      } else {
        DEC_LOG(JEX_LOGLEVEL_INFO, "Unable to conceal packet for %s", SpeexName_(d));
      }
    }
  }
  DEC_LOG(JEX_LOGLEVEL_WARNING,
          "%s Missing %u packets, expected/received timestamp: %u/%u/%u, attempted to recover "
          "%u, recovered %u",
          SpeexName_(d), gap, d->tracker.expectedTimestamp, timestamp,
          timestamp - d->tracker.expectedTimestamp,
          gap < kMaximumConcealed ? gap : kMaximumConcealed, concealed);
  return concealed;
}

// The null payload is never read, as concealing returns before the bit reader is loaded. It also
// leaves the expected timestamp and the packet duration untouched.
bool JexSpeexDecoderPlugInConceal_(JexSpeexDecoderPlugIn* d, uint32_t timestamp) {
  return JexSpeexDecoderPlugInDecode_(d, nullptr, timestamp, true, false);
}

bool JexSpeexDecoderPlugInDecode_(JexSpeexDecoderPlugIn* d, const JexDataBuffer* payload,
                                  uint32_t timestamp, bool conceal, bool discontinuity) {
  if (conceal) return DecodeOne_(d, true, timestamp, false) == 0;
  // Replaces whatever the last packet left in the reader, so leftover bits cannot run into this
  // one.
  speex_bits_read_from(&d->bits, (const char*)payload->data, (int)payload->length);
  uint32_t running = timestamp;
  // A packet cannot hold more frames than it has bits for; the bound keeps
  // a hostile payload from looping.
  for (JexSizeT frames = 0; frames <= payload->length * 8; ++frames) {
    int result = DecodeOne_(d, false, running, discontinuity);
    // This failure and the next leave the packet duration and the expected timestamp as they were,
    // although frames decoded earlier in the packet have already been delivered.
    if (result == -3) return false;
    if (result == -2) {
      DEC_LOG(JEX_LOGLEVEL_WARNING, "%s Corrupt Stream", SpeexName_(d));
      return false;
    }
    if (result == -1 || speex_bits_remaining(&d->bits) < 0) break;
    running += d->samplesPerFrame;
    // A Speex frame needs at least five bits for its mode header, so fewer can only be padding to
    // the byte boundary.
    if (speex_bits_remaining(&d->bits) < 5) break;
  }
  // Two frames of 160 samples from timestamp 1000 give a duration of 320 and an expected timestamp
  // of 1320. If the packet held no frame the duration is 0, and the next gap check falls back to a
  // single frame.
  d->lastPacketDuration = running - timestamp;
  d->tracker.expectedTimestamp = running;
  return true;
}

}  // extern "C"

#undef DEC_LOG
