/*
 * Receives RED packets: splits each payload into its blocks and hands the ones not yet seen to the
 * sub-decoder of the matching codec. Construction builds one sub-decoder per codec associated with
 * the RED codec, and a binding that cannot be served fails the whole object. For each packet,
 * JexRedDecoderPlugInReceiveFrame checks the order and parses the blocks,
 * JexRedDecoderPlugInProcessFrames picks the blocks that fill the sequence gap, and
 * JexRedDecoderPlugInDecode_ routes each by payload type. The gap is measured from lastSequence,
 * so that field moves on only after the blocks are processed.
 */
#include <string.h>

#include "samples/audiopluginsamples/redplugin/jexredplugin.h"

namespace {

#define DEC_LOG(level, ...) \
  JEX_LOG(level, JexAudioPlugInGetCategory(JEX_AUDIOPLUGINCAT_RedDecoder), __VA_ARGS__)

extern const JexDecoderRecord kRedDecoderRecord;

const char* RedName_(const JexRedDecoderPlugIn* d) { return JexStringGetCStr(&d->name); }

// The count bounds the loop and is then zeroed, so a partly built object gives back just what it
// holds and a second call does nothing.
void ReleaseSubDecoders_(JexRedDecoderPlugIn* d) {
  for (uint32_t i = 0; i < d->subDecoderCount; ++i) {
    JexCodecPlugInRelease(d->subDecoders[i]);
    JexSharedPtrDestruct(&d->subCodecs[i]);
  }
  d->subDecoderCount = 0;
}

// Rates are those of the first binding alone, not a sum over the copies as in the encoder; 0
// without sub-decoders.
uint32_t FirstSubRate_(void* object, bool preferred) {
  auto* d = (JexRedDecoderPlugIn*)object;
  if (d->subDecoderCount == 0) return 0;
  return preferred ? JexDecoderPlugInGetPreferredBitRate(d->subDecoders[0])
                   : JexDecoderPlugInGetNominalBitRate(d->subDecoders[0]);
}
uint32_t Nominal_(void* object) { return FirstSubRate_(object, false); }
uint32_t Preferred_(void* object) { return FirstSubRate_(object, true); }
uint32_t RedZero_(void*) { return 0; }

// Slots not set here keep the shared audio decoder defaults.
const JexDecoderRecord kRedDecoderRecord = [] {
  JexDecoderRecord r = JexAudioDecoderRecordDefaults();
  r.construct = JexAudioPlugInNew<JexRedDecoderPlugIn, JexClientReceiver, JexRedDecoderPlugInConstruct>;
  r.release = JexAudioPlugInDelete<JexRedDecoderPlugIn, JexRedDecoderPlugInDestruct>;
  r.decode = JexAudioPlugInDecode<JexRedDecoderPlugIn, JexRedDecoderPlugInReceiveFrame>;
  r.getDecodeCost = RedZero_;
  r.getNominalBitRate = Nominal_;
  r.getPreferredBitRate = Preferred_;
  return r;
}();

}  // namespace

extern "C" {

const JexDecoderRecord* JexRedDecoderPlugInGetRecord(void) { return &kRedDecoderRecord; }

bool JexRedDecoderPlugInConstruct(JexRedDecoderPlugIn* d, const JexSharedPtr* codec,
                                  JexClientReceiver* receiver, void* userData,
                                  JexAllocator* allocator) {
  // The zeroed subDecoderCount and started are relied on by the undo path and by the first packet.
  memset(d, 0, sizeof *d);
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr) return false;
  if (!JexAudioDecoderPlugInConstructHeader(&d->header, &d->name, codec, &kRedDecoderRecord,
                                            receiver, "red decoder plugin", allocator))
    return false;
  d->allocator = allocator;
  d->userData = userData;
  d->receiver = receiver;
  d->clockRate = c->clockRate;
  // Must precede the codec check below: from there on failures go through
  // JexRedDecoderPlugInDestruct, which destroys the blocks.
  JexRedRtpConstruct(&d->blocks, allocator);
  // Four characters, the first in the lowest byte: 0x4D43502A.
  d->mediaFormat = (JexMediaFormat)('*' | ('P' << 8) | ('C' << 16) | ((uint32_t)'M' << 24));
  if (!JexRedPlugInIsRed(c)) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "No bindings for %s", JexStringGetCStr(&c->name));
    JexRedDecoderPlugInDestruct(d);
    return false;
  }
  for (JexSizeT i = 0; i < JexVectorGetSize(&c->associatedCodecs); ++i)
    if (!JexRedDecoderAddDecoder(d, &c->associatedCodecs.begin[i])) {
      JexRedDecoderPlugInDestruct(d);
      return false;
    }
  return true;
}

void JexRedDecoderPlugInDestruct(JexRedDecoderPlugIn* d) {
  ReleaseSubDecoders_(d);
  JexRedRtpDestruct(&d->blocks);
  JexCodecPlugInObjectDestruct(&d->header);
  JexStringDestruct(&d->name);
}

// Adds the sub-decoder for one binding. Nothing is stored until every check has passed, so a
// failure leaves the earlier entries as they were. It reads receiver, clockRate and allocator,
// which must be set before.
bool JexRedDecoderAddDecoder(JexRedDecoderPlugIn* d, const JexSharedPtr* binding) {
  const JexMediaCodec* b = JexMediaCodecGet(binding);
  if (d->subDecoderCount == JEX_RED_MAX_BINDINGS) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "RED codec with more than %d bindings", JEX_RED_MAX_BINDINGS);
    return false;
  }
  void* context = nullptr;
  auto* record = (const JexDecoderRecord*)JexCodecRegistryGetDecoder(
      d->receiver != nullptr ? d->receiver->registry : nullptr, &b->name, &context);
  if (record == nullptr) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "No decoder plug-in registered for binding %s",
            JexStringGetCStr(&b->name));
    return false;
  }
  // Block offsets are subtracted from the RED timestamp and the result goes to the sub-decoder
  // unscaled, so both must count the same ticks.
  if (b->clockRate != d->clockRate) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "RED Sample Rate of %u does not match %u %s encoder", d->clockRate,
            b->clockRate, JexStringGetCStr(&b->name));
    return false;
  }
  void* sub = record->construct(nullptr, binding, d->receiver, d, d->allocator);
  if (sub == nullptr) {
    DEC_LOG(JEX_LOGLEVEL_ERROR, "Decoder construct failure for binding %s",
            JexStringGetCStr(&b->name));
    return false;
  }
  // subCodecs[i] and subDecoders[i] belong together: JexRedDecoderPlugInDecode_ finds the index in
  // one and uses it in the other.
  JexSharedPtrConstructCopy(&d->subCodecs[d->subDecoderCount], binding);
  d->subDecoders[d->subDecoderCount++] = sub;
  return true;
}

// True means the payload was parsed; a block that then fails to decode is only logged.
bool JexRedDecoderPlugInReceiveFrame(JexRedDecoderPlugIn* d, const JexRtpPacket* packet,
                                     const JexRtpExtensionHeaderMap* map) {
  if (packet->marker) DEC_LOG(JEX_LOGLEVEL_DEBUG, "%s marker bit set", RedName_(d));
  if (d->started) {
    // The 16-bit difference survives wrap-around: after 65535, packet 2 gives 3 and passes; after
    // 100, packet 99 gives 65535 and is dropped. A repeated number gives 0 and passes.
    if ((uint16_t)(packet->sequenceNumber - d->lastSequence) >= 32768) {
      DEC_LOG(JEX_LOGLEVEL_WARNING,
              "%s Dropping an out of order packet current/last rtp sequence: %u/%u", RedName_(d),
              packet->sequenceNumber, d->lastSequence);
      return false;
    }
  } else {
    // Pretends the previous packet came just before, so the first one counts as a gap of 1 and
    // yields only its newest block.
    d->started = 1;
    d->lastTimestamp = packet->timestamp - 1;
    d->lastSequence = (uint16_t)(packet->sequenceNumber - 1);
  }
  const JexDataBuffer* payload = JexAudioDecoderPlugInGetPayload(map);
  bool ok = false;
  if (payload != nullptr) {
    JexRedRtpClear(&d->blocks);
    if (JexRedRtpDecodeFromBuf(&d->blocks, payload)) {
      JexRedDecoderPlugInProcessFrames(d, packet);
      ok = true;
    } else {
      DEC_LOG(JEX_LOGLEVEL_WARNING, "%s Dropping a malformed RED payload of %zu bytes", RedName_(d),
              (size_t)payload->length);
    }
    JexRedRtpClear(&d->blocks);
  }
  // Has to follow JexRedDecoderPlugInProcessFrames, which still needs the previous number.
  d->lastSequence = packet->sequenceNumber;
  d->lastTimestamp = packet->timestamp;
  return ok;
}

void JexRedDecoderPlugInProcessFrames(JexRedDecoderPlugIn* d, const JexRtpPacket* packet) {
  // Number of packets since the last one, this one included. With last 100, packet 102 and three
  // blocks, fresh is 2: the loop starts at index 1 and recovers 101, then decodes 102. A marker
  // packet gives its newest block alone, whatever the gap.
  uint32_t fresh = packet->marker ? 1 : (uint16_t)(packet->sequenceNumber - d->lastSequence);
  uint32_t count = (uint32_t)JexVectorGetSize(&d->blocks.blocks);
  uint32_t used = fresh < count ? fresh : count;
  for (uint32_t j = count - used; j < count; ++j) {
    const JexRedRtpBlock* block = &d->blocks.blocks.begin[j];
    JexRtpPacket header;
    if (JexRtpPacketConstructCopy(&header, packet) == nullptr) return;
    // Blocks run oldest to newest, one sequence number apart, the last having the packet's own;
    // the cast wraps, so the oldest of three in packet 1 becomes 65535.
    header.sequenceNumber = (uint16_t)(packet->sequenceNumber - (count - 1 - j));
    header.timestamp = packet->timestamp - block->timestampOffset;
    header.payloadType = block->payloadType;
    // A zero offset is the packet's own frame; any other block stands in for a packet that did not
    // arrive, and is counted as lost.
    if (block->timestampOffset != 0) {
      DEC_LOG(JEX_LOGLEVEL_INFO, "%s Redundant frame found with timestamp:%u", RedName_(d),
              header.timestamp);
      JexClientReceiverAddLostPackets(d->receiver, 1);
    }
    if (!JexRedDecoderPlugInDecode_(d, &header, block))
      DEC_LOG(JEX_LOGLEVEL_INFO, "%s Failed to decode a frame with timestamp:%u sequence: %u",
              RedName_(d), header.timestamp, header.sequenceNumber);
    JexRtpPacketDestruct(&header);
  }
}

// Wraps the block as a payload map, the form a sub-decoder's decode slot takes. True means a
// sub-decoder was given the block; what its decode reports is not passed on.
bool JexRedDecoderPlugInDecode_(JexRedDecoderPlugIn* d, const JexRtpPacket* header,
                                const JexRedRtpBlock* block) {
  JexRtpExtensionHeaderMap map;
  JexMediaPayloadConstruct(&map, d->allocator);
  JexMediaPayloadDescription element;
  JexMediaPayloadDescriptionConstruct(&element, JEX_CODECPLUGIN_PAYLOAD_KEY, &block->data);
  bool inserted = JexMediaPayloadInsert(&map, JEX_CODECPLUGIN_PAYLOAD_KEY, &element);
  // Released before the result is looked at, so both outcomes are covered.
  JexMediaPayloadDescriptionDestruct(&element);
  if (!inserted) {
    DEC_LOG(JEX_LOGLEVEL_INFO, "%s Unable to insert media description for received packet",
            RedName_(d));
    JexMediaPayloadDestruct(&map);
    return false;
  }
  JexSharedPtr codec;
  JexSharedPtrConstructDefault(&codec);
  bool found = JexClientReceiverFindCodec(d->receiver, header->payloadType, &codec);
  bool ok = false;
  if (!found) {
    DEC_LOG(JEX_LOGLEVEL_INFO, "%s Unable to find media", RedName_(d));
  } else {
    // The first equal binding wins, so when several bindings are the same codec, one sub-decoder
    // gets all their blocks in order.
    uint32_t i = 0;
    while (i < d->subDecoderCount && !JexMediaCodecEqual(&d->subCodecs[i], &codec)) ++i;
    if (i == d->subDecoderCount) {
      DEC_LOG(JEX_LOGLEVEL_ERROR, "%s decoder for binding not found.", RedName_(d));
    } else {
      void* sub = d->subDecoders[i];
      // Holds a reference for the length of the call.
      JexCodecPlugInAcquire(sub);
      ((const JexDecoderRecord*)((JexCodecPlugInObject*)sub)->record)->decode(sub, header, &map);
      JexCodecPlugInRelease(sub);
      ok = true;
    }
  }
  JexSharedPtrDestruct(&codec);
  JexMediaPayloadDestruct(&map);
  return ok;
}

}  // extern "C"

#undef DEC_LOG
