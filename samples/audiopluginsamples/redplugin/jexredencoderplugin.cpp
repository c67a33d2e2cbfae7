#include <string.h>

#include "samples/audiopluginsamples/redplugin/jexredplugin.h"

namespace {

#define ENC_LOG(level, ...) \
  JEX_LOG(level, JexAudioPlugInGetCategory(JEX_AUDIOPLUGINCAT_RedEncoder), __VA_ARGS__)

const uint32_t kPacketInterval = 40;  // ms
// The least a copy of a frame is worth sending at (the codec's bits, no
// headers): below it two copies sound worse than one copy at twice the
// rate, and the older ones are left out.
const uint32_t kCopyFloor = 16000;  // bit/s
extern const JexEncoderRecord kRedEncoderRecord;

const JexEncoderRecord* SubRecord_(void* subEncoder) {
  return (const JexEncoderRecord*)((JexCodecPlugInObject*)subEncoder)->record;
}

// Every sub-encoder's payloads arrive here: each becomes a block of the
// packet being built.
uint32_t CollectBlock_(void* subEncoder, const JexDataBuffer* payload, JexEncodedFrameInfo* info,
                       void* context, bool, uint32_t) {
  auto* e = (JexRedEncoderPlugIn*)context;
  auto* sub = (JexCodecPlugInObject*)subEncoder;
  uint8_t payloadType =
      JexClientSenderGetPayloadType((JexClientSender*)e->header.owner, &sub->codec);
  uint32_t blocks = (uint32_t)JexVectorGetSize(&e->currentBlocks.blocks);
  uint32_t position = e->depth > blocks ? e->depth - blocks - 1 : 0;
  if (!JexRedRtpBlockConstruct(&e->currentBlocks, payloadType,
                               (uint16_t)(position * info->timestampIncrement), payload))
    return 0;
  e->marker = info->marker;
  return (uint32_t)payload->length;
}

// The packets' own headers (IP, UDP, RTP), bit/s.
uint32_t PacketHeaders_(const JexRedEncoderPlugIn* e) {
  return JexAudioPlugInHeaderOverhead(e->clockRate, e->samplesPerPacket);
}

// The RED block headers of packets carrying n blocks, bit/s: four bytes for
// each older block, one for the newest.
uint32_t BlockHeaders_(const JexRedEncoderPlugIn* e, uint32_t n) {
  uint32_t packets = e->samplesPerPacket != 0 ? e->clockRate / e->samplesPerPacket : 0;
  return n == 0 ? 0 : (4 * (n - 1) + 1) * 8 * packets;
}

// Shares the target between the copies each packet carries: what is left
// after the headers goes in equal parts to as many copies as keep each at
// kCopyFloor or more, the newest alone taking it all below that. Each
// sub-encoder gets its share with the headers it counts for itself.
// Under the codec lock.
void ApplyTarget_(JexRedEncoderPlugIn* e) {
  e->blocksSent = e->depth;
  if (e->target == 0 || e->depth == 0) return;
  const uint32_t headers = PacketHeaders_(e);
  uint32_t n = e->depth, share = 0;
  for (;; --n) {
    uint32_t wire = headers + BlockHeaders_(e, n);
    share = e->target > wire ? (e->target - wire) / n : 0;
    if (n == 1 || share >= kCopyFloor) break;
  }
  e->blocksSent = n;
  for (uint32_t i = 0; i < e->subEncoderCount; ++i) {
    const JexEncoderRecord* r = SubRecord_(e->subEncoders[i]);
    if (r->setTargetBitRate != nullptr) r->setTargetBitRate(e->subEncoders[i], share + headers);
  }
}

void ReleaseSubEncoders_(JexRedEncoderPlugIn* e) {
  for (uint32_t i = 0; i < e->subEncoderCount; ++i) {
    JexCodecPlugInRelease(e->subEncoders[i]);
    JexSharedPtrDestruct(&e->subCodecs[i]);
  }
  e->subEncoderCount = 0;
}

void ClearHistory_(JexRedEncoderPlugIn* e) {
  for (uint32_t i = 0; i < e->historyCount; ++i) JexAudioFrameDestruct(&e->history[i]);
  e->historyCount = 0;
}

// Builds and sends one packet from the full history.
bool SendPacket_(JexRedEncoderPlugIn* e, int64_t mediaTime) {
  e->timeSinceSent += e->samplesPerPacket;
  const JexRedRtp* previous = &e->previousBlocks;
  JexSizeT previousCount = JexVectorGetSize(&previous->blocks);
  for (uint32_t i = 1; i <= e->depth; ++i) {
    void* sub = e->subEncoders[i - 1];
    JexAudioFrame* frame = &e->history[i - 1];
    uint8_t payloadType = JexClientSenderGetPayloadType((JexClientSender*)e->header.owner,
                                                        &((JexCodecPlugInObject*)sub)->codec);
    if (i < previousCount && previous->blocks.begin[i].payloadType == payloadType) {
      // Sent as a newer block of the previous packet: taken over, not encoded again.
      uint32_t blocks = (uint32_t)JexVectorGetSize(&e->currentBlocks.blocks);
      uint32_t position = e->depth > blocks ? e->depth - blocks - 1 : 0;
      if (!JexRedRtpBlockConstruct(&e->currentBlocks, payloadType,
                                   (uint16_t)(position * e->samplesPerPacket),
                                   &previous->blocks.begin[i].data)) {
        JexRedRtpClear(&e->currentBlocks);
        JexRedRtpClear(&e->previousBlocks);
        return false;
      }
      e->marker = 0;
      continue;
    }
    JexCodecPlugInAcquire(sub);
    bool sent = SubRecord_(sub)->sendFrame(sub, frame);
    JexCodecPlugInRelease(sub);
    if (!sent) {
      JexRedRtpClear(&e->currentBlocks);
      JexRedRtpClear(&e->previousBlocks);
      return false;
    }
  }
  if (JexVectorIsEmpty(&e->currentBlocks.blocks)) {
    // Every sub-encoder held its frame back (discontinuous transmission):
    // nothing goes out, and no stale block may be taken over later.
    JexRedRtpClear(&e->previousBlocks);
    return true;
  }
  const JexDataBuffer* payload = JexRedRtpEncodeToBuf(&e->currentBlocks, e->blocksSent);
  if (payload == nullptr) {
    JexRedRtpClear(&e->currentBlocks);
    JexRedRtpClear(&e->previousBlocks);
    return false;
  }
  // The first packet after periods held back carries their time too, and
  // starts a talkspurt (the marker the sub-encoder set after its silence).
  JexEncodedFrameInfo info;
  if (!JexEncodedFrameInfoConstructAudio(&info, e->timeSinceSent, e->marker, mediaTime,
                                         &e->extensionSpare, e->allocator))
    return false;
  e->timeSinceSent = 0;
  JexClientSenderDeliverEncodedFrame(e, payload, &info, e->userData, false, 0);
  JexEncodedFrameInfoDestruct(&info);
  if (!JexRedRtpAssign(&e->previousBlocks, &e->currentBlocks)) JexRedRtpClear(&e->previousBlocks);
  JexRedRtpClear(&e->currentBlocks);
  return true;
}

// ---- Slots

bool RedEncoderSendFrame_(void* object, const JexSharedPtr* frame) {
  auto* e = (JexRedEncoderPlugIn*)object;
  JexAudioFrame copy;
  if (JexAudioFrameConstructCopyChecked(&copy, frame) == nullptr) return false;
  JexCriticalSectionEnter(&e->codecLock);
  bool ok = JexRedEncoderPlugInEncode(e, &copy);
  JexCriticalSectionLeave(&e->codecLock);
  JexAudioFrameDestruct(&copy);
  return ok;
}

void SetTargetBitRate_(void* object, uint32_t bitRate) {
  auto* e = (JexRedEncoderPlugIn*)object;
  JexCriticalSectionEnter(&e->codecLock);
  e->target = bitRate;
  ApplyTarget_(e);
  JexCriticalSectionLeave(&e->codecLock);
}

// Sums one rate slot over the copies each packet carries (every position
// for the preferred rate, those sent now for the nominal one). Each
// sub-encoder counts a packet's headers in its rate; the packets carry
// them once, with a RED block header per copy.
uint32_t SumRates_(JexRedEncoderPlugIn* e, bool preferred) {
  uint32_t sum = 0;
  JexCriticalSectionEnter(&e->codecLock);
  const uint32_t headers = PacketHeaders_(e);
  uint32_t n = preferred ? e->depth : e->blocksSent;
  if (n > e->subEncoderCount) n = e->subEncoderCount;
  for (uint32_t i = 0; i < n; ++i) {
    const JexEncoderRecord* r = SubRecord_(e->subEncoders[i]);
    uint32_t rate = preferred ? r->getPreferredBitRate(e->subEncoders[i])
                              : r->getNominalBitRate(e->subEncoders[i]);
    sum += rate > headers ? rate - headers : rate;
  }
  if (sum != 0) sum += headers + BlockHeaders_(e, n);
  JexCriticalSectionLeave(&e->codecLock);
  return sum;
}

uint32_t RedEncoderNominal_(void* object) { return SumRates_((JexRedEncoderPlugIn*)object, false); }
uint32_t RedEncoderPreferred_(void* object) {
  return SumRates_((JexRedEncoderPlugIn*)object, true);
}

// The most is the sub-encoders' sum; the least is the newest copy's alone
// (below the copies' floor the older ones are left out). The newest copy
// is the last position's sub-encoder, the one that encodes every frame:
// the older positions take their blocks over from the packet before and
// encode only at the start, so their encoders soon report themselves idle.
void RedEncoderRange_(void* object, uint32_t* minimum, uint32_t* maximum) {
  auto* e = (JexRedEncoderPlugIn*)object;
  *minimum = *maximum = 0;
  JexCriticalSectionEnter(&e->codecLock);
  const uint32_t newest = e->depth > 0 ? e->depth - 1 : 0;
  for (uint32_t i = 0; i < e->subEncoderCount; ++i) {
    uint32_t low = 0, high = 0;
    SubRecord_(e->subEncoders[i])->getBitRateRange(e->subEncoders[i], &low, &high);
    if (i == newest && low != 0) *minimum = low + BlockHeaders_(e, 1);
    *maximum += high;
  }
  JexCriticalSectionLeave(&e->codecLock);
}

// Calls f(record, sub-encoder) for every sub-encoder under the codec lock;
// true when one of the calls was.
template <class F>
bool EachSubEncoder_(void* object, F f) {
  auto* e = (JexRedEncoderPlugIn*)object;
  bool any = false;
  JexCriticalSectionEnter(&e->codecLock);
  for (uint32_t i = 0; i < e->subEncoderCount; ++i)
    if (f(SubRecord_(e->subEncoders[i]), e->subEncoders[i])) any = true;
  JexCriticalSectionLeave(&e->codecLock);
  return any;
}

// A receiver's report reaches every sub-encoder: each sizes its own
// robustness to the loss.
void RedEncoderReceiverReport_(void* object, uint32_t reporter, const void* block) {
  (void)EachSubEncoder_(object, [&](const JexEncoderRecord* r, void* sub) {
    if (r->processReceiverReport != nullptr) r->processReceiverReport(sub, reporter, block);
    return true;
  });
}

// Properties (the peer's in-band FEC, the signal type) and the loss
// percentage to be robust against are the sub-encoders': each that knows
// them takes them. True when one took them.
bool RedEncoderSetProperties_(void* object, JexProperties* properties) {
  return EachSubEncoder_(object, [&](const JexEncoderRecord* r, void* sub) {
    return r->setProperties != nullptr && r->setProperties(sub, properties);
  });
}

bool SetPacketLossPercentage_(void* object, uint32_t percent) {
  return EachSubEncoder_(object, [&](const JexEncoderRecord* r, void* sub) {
    return r->setPacketLossPercentage != nullptr && r->setPacketLossPercentage(sub, percent);
  });
}

// The packet time the peer asks for (10, 20, 40 or 60 ms): the history, the
// sub-encoders and every block then span that time. Frames held for the
// old time and the previous packet's blocks are dropped (a block of
// another length cannot be taken over). False, nothing changed, for
// another time; false too when the frame buffers cannot be made again.
bool SetPacketInterval_(void* object, uint32_t milliseconds) {
  auto* e = (JexRedEncoderPlugIn*)object;
  if (milliseconds != 10 && milliseconds != 20 && milliseconds != 40 && milliseconds != 60) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "Packet interval cannot be: %u, possible values: {10, 20, 40, 60}",
            milliseconds);
    return false;
  }
  JexCriticalSectionEnter(&e->codecLock);
  bool ok = true;
  if (milliseconds != e->packetInterval) {
    const uint32_t samples = e->clockRate * milliseconds / 1000;
    for (uint32_t i = 0; ok && i < e->subEncoderCount; ++i) {
      const JexEncoderRecord* r = SubRecord_(e->subEncoders[i]);
      ok = r->setPacketInterval == nullptr || r->setPacketInterval(e->subEncoders[i], milliseconds);
    }
    bool ready = false;  // what it holds goes out with the next frame
    ok = ok && JexAudioFrameRepacketizerSetFrameInterval(&e->repacketizer, milliseconds, &ready);
    if (ok) {
      ClearHistory_(e);
      JexRedRtpClear(&e->previousBlocks);
      JexAudioFramePoolDestruct(&e->framePool);
      ok = JexAudioFramePoolConstruct(&e->framePool, e->clockRate, 1, JEX_AUDIO_FORMAT_FL32, samples,
                                      2 * JEX_RED_MAX_HISTORY, "red encoder", e->allocator) != nullptr;
      if (ok) {
        e->packetInterval = milliseconds;
        e->samplesPerPacket = samples;
        ApplyTarget_(e);  // the headers' share changes with the packet rate
      } else {
        // Memory just given back: the old buffers can be made again.
        (void)JexAudioFramePoolConstruct(&e->framePool, e->clockRate, 1, JEX_AUDIO_FORMAT_FL32,
                                         e->samplesPerPacket, 2 * JEX_RED_MAX_HISTORY, "red encoder",
                                         e->allocator);
        (void)JexAudioFrameRepacketizerSetFrameInterval(&e->repacketizer, e->packetInterval, &ready);
      }
    }
    if (!ok) ENC_LOG(JEX_LOGLEVEL_ERROR, "Packet interval %u not taken", milliseconds);
  }
  JexCriticalSectionLeave(&e->codecLock);
  return ok;
}

bool SetDepth_(void* object, const JexRedundancyDepth* depth) {
  auto* e = (JexRedEncoderPlugIn*)object;
  if (depth == nullptr || depth->version != 1) return false;
  JexCriticalSectionEnter(&e->codecLock);
  // The encode loop walks one sub-encoder per position: a depth beyond them
  // cannot be served.
  bool ok = depth->value >= 1 && (uint32_t)depth->value <= e->subEncoderCount;
  if (ok) {
    e->depth = (uint32_t)depth->value;
    ApplyTarget_(e);
    ClearHistory_(e);
    JexRedRtpClear(&e->currentBlocks);
    JexRedRtpClear(&e->previousBlocks);
  } else {
    ENC_LOG(JEX_LOGLEVEL_WARNING, "Redundancy depth %d refused: %u sub-encoders", depth->value,
            e->subEncoderCount);
  }
  JexCriticalSectionLeave(&e->codecLock);
  return ok;
}

bool GetDepth_(void* object, JexRedundancyDepth* depth) {
  auto* e = (JexRedEncoderPlugIn*)object;
  if (depth == nullptr || depth->version != 1) return false;
  JexCriticalSectionEnter(&e->codecLock);
  depth->value = (int32_t)e->depth;
  JexCriticalSectionLeave(&e->codecLock);
  return true;
}

const JexEncoderRecord kRedEncoderRecord = [] {
  JexEncoderRecord r = JexAudioEncoderRecordDefaults();
  r.construct = JexAudioPlugInNew<JexRedEncoderPlugIn, JexClientSender, JexRedEncoderAddEncoder>;
  r.release = JexAudioPlugInDelete<JexRedEncoderPlugIn, JexRedEncoderPlugInDestruct>;
  r.sendFrame = RedEncoderSendFrame_;
  r.setTargetBitRate = SetTargetBitRate_;
  r.getNominalBitRate = RedEncoderNominal_;
  r.getPreferredBitRate = RedEncoderPreferred_;
  r.getBitRateRange = RedEncoderRange_;
  r.setRedundancyDepth = SetDepth_;
  r.getRedundancyDepth = GetDepth_;
  r.processReceiverReport = RedEncoderReceiverReport_;
  r.setProperties = RedEncoderSetProperties_;
  r.setPacketLossPercentage = SetPacketLossPercentage_;
  r.setPacketInterval = SetPacketInterval_;
  return r;
}();

}  // namespace

extern "C" {

bool JexRedPlugInIsRed(const JexMediaCodec* codec) {
  return codec->name.length == 3 && (codec->name.text[0] | 32) == 'r' &&
         (codec->name.text[1] | 32) == 'e' && (codec->name.text[2] | 32) == 'd';
}

const JexEncoderRecord* JexRedEncoderPlugInGetRecord(void) { return &kRedEncoderRecord; }

bool JexRedEncoderAddEncoder(JexRedEncoderPlugIn* e, const JexSharedPtr* codec,
                             JexClientSender* sender, void* userData, JexAllocator* allocator) {
  memset(e, 0, sizeof *e);
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr || !JexRedPlugInIsRed(c)) return false;
  if (!JexCodecPlugInObjectConstruct(&e->header, codec, &kRedEncoderRecord, sender)) return false;
  e->allocator = allocator;
  e->clockRate = c->clockRate;
  e->userData = userData;
  JexRedRtpConstruct(&e->currentBlocks, allocator);
  JexRedRtpConstruct(&e->previousBlocks, allocator);
  JexDataBufferConstructDefault(&e->extensionSpare);
  int built = 0;
  if (JexCriticalSectionConstruct(&e->codecLock) == nullptr) goto undo;
  built = 1;
  for (JexSizeT i = 0; i < JexVectorGetSize(&c->associatedCodecs); ++i) {
    const JexSharedPtr* binding = &c->associatedCodecs.begin[i];
    const JexMediaCodec* b = JexMediaCodecGet(binding);
    if (e->subEncoderCount == JEX_RED_MAX_BINDINGS) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "RED codec with more than %d bindings", JEX_RED_MAX_BINDINGS);
      goto undo;
    }
    void* context = nullptr;
    auto* record = (const JexEncoderRecord*)JexCodecRegistryGetEncoder(
        sender != nullptr ? sender->registry : nullptr, &b->name, &context);
    if (record == nullptr) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "No encoder plug-in registered for binding %s",
              JexStringGetCStr(&b->name));
      goto undo;
    }
    if (b->clockRate != e->clockRate) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "RED Sample Rate of %u does not match %u %s encoder",
              e->clockRate, b->clockRate, JexStringGetCStr(&b->name));
      goto undo;
    }
    void* sub = record->construct(nullptr, binding, sender, e, allocator);
    if (sub == nullptr) {
      ENC_LOG(JEX_LOGLEVEL_ERROR, "Encoder construct failure for binding %s",
              JexStringGetCStr(&b->name));
      goto undo;
    }
    ((JexCodecPlugInObject*)sub)->deliver = CollectBlock_;
    JexSharedPtrConstructCopy(&e->subCodecs[e->subEncoderCount], binding);
    e->subEncoders[e->subEncoderCount++] = sub;
    ++e->depth;
  }
  e->blocksSent = e->depth;
  e->packetInterval = kPacketInterval;
  e->samplesPerPacket = e->clockRate * kPacketInterval / 1000;
  if (JexAudioFrameRepacketizerConstruct(&e->repacketizer, JEX_AUDIO_FORMAT_FL32, e->clockRate, 1,
                                         kPacketInterval, allocator) == nullptr)
    goto undo;
  built = 2;
  if (JexAudioFramePoolConstruct(&e->framePool, e->clockRate, 1, JEX_AUDIO_FORMAT_FL32,
                                 e->samplesPerPacket, 2 * JEX_RED_MAX_HISTORY, "red encoder",
                                 allocator) == nullptr)
    goto undo;
  return true;
undo:
  if (built >= 2) JexAudioFrameRepacketizerDestruct(&e->repacketizer);
  ReleaseSubEncoders_(e);
  if (built >= 1) JexCriticalSectionDestruct(&e->codecLock);
  JexRedRtpDestruct(&e->currentBlocks);
  JexRedRtpDestruct(&e->previousBlocks);
  JexDataBufferDestruct(&e->extensionSpare);
  JexCodecPlugInObjectDestruct(&e->header);
  return false;
}

void JexRedEncoderPlugInDestruct(JexRedEncoderPlugIn* e) {
  ClearHistory_(e);
  JexAudioFramePoolDestruct(&e->framePool);
  JexAudioFrameRepacketizerDestruct(&e->repacketizer);
  ReleaseSubEncoders_(e);
  JexRedRtpDestruct(&e->currentBlocks);
  JexRedRtpDestruct(&e->previousBlocks);
  JexDataBufferDestruct(&e->extensionSpare);
  JexCriticalSectionDestruct(&e->codecLock);
  JexCodecPlugInObjectDestruct(&e->header);
}

bool JexRedEncoderPlugInEncode(JexRedEncoderPlugIn* e, JexAudioFrame* frame) {
  if (e->depth == 0) {
    ENC_LOG(JEX_LOGLEVEL_ERROR, "RED encoder without sub-encoders cannot encode.");
    return false;
  }
  int64_t mediaTime = JexMediaFrameGetTimestamp(frame);
  bool ready = false;
  if (!JexAudioFrameRepacketizerInputAudioFrame(&e->repacketizer, frame, &ready)) return false;
  while (ready) {
    JexAudioFrame next;
    JexSharedPtrConstructDefault(&next);
    if (!JexAudioFramePoolGetFrame(&e->framePool, &next)) return false;
    if (!JexAudioFrameRepacketizerFillAudioFrame(&e->repacketizer, &next, &ready)) {
      JexAudioFrameDestruct(&next);
      return false;
    }
    if (e->historyCount == e->depth && e->historyCount > 0) {
      // The oldest frame leaves; its buffer goes back to the pool.
      JexAudioFrameDestruct(&e->history[0]);
      memmove(&e->history[0], &e->history[1], (e->historyCount - 1) * sizeof e->history[0]);
      --e->historyCount;
    }
    e->history[e->historyCount++] = next;
    if (e->historyCount < e->depth) continue;
    if (!SendPacket_(e, mediaTime)) return false;
  }
  return true;
}

}  // extern "C"

#undef ENC_LOG
