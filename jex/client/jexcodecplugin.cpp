/*
 * Carries the traffic between codec plug-ins and the engine in both directions. The first part
 * builds the common object header, counts references under its lock and lets the last drop call
 * the release slot of the object's record. The rest forwards a plug-in's calls to the operations
 * table of its sender or receiver, and answers with a neutral value when the owner or the
 * operation is absent. Two pieces do more than forward: the audio descriptor, which recycles a
 * spare buffer, and the elapsed-time rule, which accumulates timestamp differences in the
 * receiver.
 */
#include "jex/client/jexcodecplugin.h"

#include "jex/client/jexclient.h"

#include <string.h>

namespace {

// Valid because the header is the first part of every plug-in object; a pointer to anything else
// would be misread without notice.
JexCodecPlugInObject* Header_(void* object) { return static_cast<JexCodecPlugInObject*>(object); }

}  // namespace

extern "C" {

JexLogCategory JexClientReceiverGetCategory(void) {
  // The client module registers it; code that runs without the module
  // (tools, tests) finds or registers it here, so its lines are not lost.
  JexLogCategory c = __atomic_load_n(&JexClientReceiverCategory, __ATOMIC_ACQUIRE);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  // Finding comes before registering, so a category registered earlier under this name is reused.
  // The result is not stored in the shared variable, so while that stays invalid each call repeats
  // the lookup.
  c = JexLogFindCategory("JexClientReceiver");
  if (c == JEX_LOGCATEGORY_INVALID)
    c = JexLogRegisterCategoryWithGroups("JexClientReceiver",
                                         "Codec-independent aspects of media reception", "Client");
  return c;
}

bool JexCodecPlugInObjectConstruct(JexCodecPlugInObject* object, const JexSharedPtr* codec,
                                   const void* record, void* owner) {
  if (JexSharedPtrConstructCopy(&object->codec, codec) == nullptr) return false;
  if (JexCriticalSectionConstruct(&object->lock) == nullptr) {
    // The caller gets nothing to destruct when the result is false, so the codec copy made above
    // is given back here.
    JexSharedPtrDestruct(&object->codec);
    return false;
  }
  // This first reference belongs to whoever constructs the object and is dropped with
  // JexCodecPlugInRelease.
  object->useCount = 1;
  // Record and owner are kept as plain pointers with no reference taken, so both must stay valid
  // for as long as the object uses them.
  object->record = record;
  object->owner = owner;
  object->deliver = nullptr;
  return true;
}

// Undoes the construction in reverse order. It neither looks at useCount nor frees the object's
// memory; that is left to the plug-in's release slot.
void JexCodecPlugInObjectDestruct(JexCodecPlugInObject* object) {
  JexCriticalSectionDestruct(&object->lock);
  JexSharedPtrDestruct(&object->codec);
}

// The count lives inside the object, so the caller must already know that the object is alive,
// normally by holding a reference. Unlike the release, this does not accept null.
void JexCodecPlugInAcquire(void* object) {
  JexCodecPlugInObject* h = Header_(object);
  JexCriticalSectionEnter(&h->lock);
  ++h->useCount;
  JexCriticalSectionLeave(&h->lock);
}

void JexCodecPlugInRelease(void* object) {
  if (object == nullptr) return;
  JexCodecPlugInObject* h = Header_(object);
  JexCriticalSectionEnter(&h->lock);
  // The outcome is kept in a local while the lock is held. With a count of 2 and two threads
  // dropping, one sees 1 and the other 0, so exactly one goes on to release. Reading useCount
  // again after leaving the lock could touch an object the other thread has already freed.
  bool last = --h->useCount == 0;
  // The lock must be left before the release slot runs, because that slot destroys the lock along
  // with the object.
  JexCriticalSectionLeave(&h->lock);
  if (!last) return;
  // Slot 1 sits at the same place in both records.
  auto release = *reinterpret_cast<void (*const*)(void*)>(static_cast<const char*>(h->record) +
                                                          offsetof(JexEncoderRecord, release));
  // The header does not say whether the record is an encoder's or a decoder's, so the read above
  // relies on equal offsets. Moving the slot in just one record stops the build here.
  static_assert(offsetof(JexEncoderRecord, release) == offsetof(JexDecoderRecord, release),
                "slot 1 of both records");
  release(object);
}

const JexMediaCodec* JexCodecPlugInGetCodec(const void* object) {
  return JexMediaCodecGet(&static_cast<const JexCodecPlugInObject*>(object)->codec);
}

// For decoder objects only: the record is cast without a check, and slot 10 of an encoder record
// is getFrameRate, not the nominal rate.
uint32_t JexDecoderPlugInGetNominalBitRate(void* object) {
  auto* record = static_cast<const JexDecoderRecord*>(Header_(object)->record);
  return record->getNominalBitRate != nullptr ? record->getNominalBitRate(object) : 0;
}

// The same restriction holds here: slot 11 of an encoder record is getNominalBitRate.
uint32_t JexDecoderPlugInGetPreferredBitRate(void* object) {
  auto* record = static_cast<const JexDecoderRecord*>(Header_(object)->record);
  return record->getPreferredBitRate != nullptr ? record->getPreferredBitRate(object) : 0;
}

bool JexEncodedFrameInfoConstructAudio(JexEncodedFrameInfo* info, uint32_t timestampIncrement,
                                       uint8_t marker, int64_t captureTime, JexDataBuffer* spare,
                                       JexAllocator* allocator) {
  memset(info, 0, sizeof *info);
  info->timestampIncrement = timestampIncrement;
  info->marker = marker;
  info->captureTime = captureTime;
  info->layerPriority = 1;
  // Done before anything can fail, so info can be destructed after a false return as well.
  JexDataBufferConstructDefault(&info->extension);
  if (spare == nullptr) return JexDataBufferReserveDiscard(&info->extension, 32, allocator);
  // Reserve reuses the spare block while nobody else holds it.
  if (!JexDataBufferReserveDiscard(spare, 32, allocator)) return false;
  // The spare may still carry the length of the last payload's header extensions. It is cleared
  // before the assignment so that the descriptor starts empty.
  spare->length = 0;
  JexDataBufferAssign(&info->extension, spare);
  return true;
}

void JexEncodedFrameInfoDestruct(JexEncodedFrameInfo* info) {
  JexDataBufferDestruct(&info->extension);
}

uint32_t JexClientSenderDeliverEncodedFrame(void* object, const JexDataBuffer* payload,
                                            JexEncodedFrameInfo* info, void* context,
                                            bool sizeChanged, uint32_t runnel) {
  JexCodecPlugInObject* h = Header_(object);
  // The override receives the object and the context; the path to the sender below passes neither
  // on. Without an override, owner must be a JexClientSender or null.
  if (h->deliver != nullptr) return h->deliver(object, payload, info, context, sizeChanged, runnel);
  return JexClientSenderSendEncodedFrame(static_cast<JexClientSender*>(h->owner), payload, info,
                                         sizeChanged, runnel);
}

uint32_t JexClientSenderSendEncodedFrame(JexClientSender* sender, const JexDataBuffer* payload,
                                         JexEncodedFrameInfo* info, bool sizeChanged,
                                         uint32_t runnel) {
  if (sender == nullptr || sender->ops == nullptr || sender->ops->sendEncodedFrame == nullptr)
    return 0;
  return sender->ops->sendEncodedFrame(sender, payload, info, sizeChanged, runnel);
}

uint8_t JexClientSenderGetPayloadType(JexClientSender* sender, const JexSharedPtr* codec) {
  if (sender == nullptr || sender->ops == nullptr || sender->ops->getPayloadType == nullptr)
    return 255;
  return sender->ops->getPayloadType(sender, codec);
}

// The pattern of the receiver calls below: a null receiver or a null operation is tolerated, but a
// receiver must have its ops table set. If nobody serves the call, the frame is left untouched
// with the caller.
void JexClientReceiverDeliverAudioFrame(JexClientReceiver* receiver, JexSharedPtr* frame) {
  if (receiver != nullptr && receiver->ops->deliverAudioFrame != nullptr)
    receiver->ops->deliverAudioFrame(receiver, frame);
}

void JexClientReceiverAddLostPackets(JexClientReceiver* receiver, uint32_t count) {
  if (receiver != nullptr && receiver->ops->addLostPackets != nullptr)
    receiver->ops->addLostPackets(receiver, count);
}

void JexClientReceiverAddConcealedPackets(JexClientReceiver* receiver, uint32_t count) {
  if (receiver != nullptr && receiver->ops->addConcealedPackets != nullptr)
    receiver->ops->addConcealedPackets(receiver, count);
}

// The first timestamp only sets the starting point, whatever its value. The caller must pass a
// nonzero clockRate, since it is the divisor, and must serialize calls on one state.
int64_t JexClientElapsedTimeNext(JexClientElapsedTime* state, uint32_t timestamp,
                                 uint32_t clockRate) {
  if (!state->started) {
    state->started = true;
    state->lastTimestamp = timestamp;
    state->elapsed = 0;
    return 0;
  }
  // The signed difference already covers the 32-bit wrap; a step back is a
  // step back, never a jump of 2^32 ticks forward.
  int32_t difference = (int32_t)(timestamp - state->lastTimestamp);
  // Example at 48000 Hz: from 0xFFFFFF00 to 0x000002C0 the difference is 960 ticks, which adds
  // 20,000,000 ns. The product needs 64 bits; even 2^31 ticks times 10^9 fits. The division drops
  // fractions of a nanosecond at each step.
  state->elapsed += (int64_t)difference * 1000000000 / (int64_t)clockRate;
  // Stored after a step back too, so 960 ticks back followed by 960 forward returns to the same
  // total.
  state->lastTimestamp = timestamp;
  return state->elapsed;
}

// The receiver must not be null here, unlike in most of its neighbours.
int64_t JexClientReceiverGetElapsedTime(JexClientReceiver* receiver, uint32_t timestamp,
                                        uint32_t clockRate) {
  if (clockRate == 0) {
    JEX_LOG_WARNING(
        JexClientReceiverGetCategory(),
        "Clock rate is 0 in calculation of elapsed time for RTP timestamp %lu for source %u",
        (unsigned long)timestamp, receiver->ssrc);
    // Keeps the division defined; 3000 ticks then count as 33,333,333 ns.
    clockRate = 90000;
  }
  // The lock covers the whole step, because lastTimestamp and elapsed must change together when
  // several threads share the receiver.
  if (receiver->timeLock != nullptr) JexCriticalSectionEnter(receiver->timeLock);
  int64_t elapsed = JexClientElapsedTimeNext(&receiver->elapsed, timestamp, clockRate);
  if (receiver->timeLock != nullptr) JexCriticalSectionLeave(receiver->timeLock);
  return elapsed;
}

int64_t JexClientReceiverGetWallClockTime(JexClientReceiver* receiver, uint32_t timestamp) {
  // The same value the operation gives before a sender report has arrived, so callers have one
  // case to test for.
  if (receiver == nullptr || receiver->ops->getWallClockTime == nullptr) return INT64_MAX;
  return receiver->ops->getWallClockTime(receiver, timestamp);
}

uint32_t JexClientReceiverGetReceiveBitRate(JexClientReceiver* receiver) {
  if (receiver == nullptr || receiver->ops->getReceiveBitRate == nullptr) return 0;
  return receiver->ops->getReceiveBitRate(receiver);
}

bool JexClientReceiverFindCodec(JexClientReceiver* receiver, uint8_t payloadType,
                                JexSharedPtr* codec) {
  // On this path codec is not written, so the caller must not read a result from it.
  if (receiver == nullptr || receiver->ops->findCodec == nullptr) return false;
  return receiver->ops->findCodec(receiver, payloadType, codec);
}

// ---- Video decoders' requests (the receiver may leave any of them out)

void JexClientReceiverSendFir(JexClientReceiver* receiver) {
  // An unserved request is dropped without a sign to the decoder, which therefore cannot count on
  // a key frame coming.
  if (receiver != nullptr && receiver->ops->sendFir != nullptr) receiver->ops->sendFir(receiver);
}

void JexClientReceiverClearFir(JexClientReceiver* receiver) {
  if (receiver != nullptr && receiver->ops->clearFir != nullptr) receiver->ops->clearFir(receiver);
}

void JexClientReceiverSendNack(JexClientReceiver* receiver, uint16_t sequenceNumber) {
  if (receiver != nullptr && receiver->ops->sendNack != nullptr)
    receiver->ops->sendNack(receiver, sequenceNumber);
}

void JexClientReceiverClearNack(JexClientReceiver* receiver, uint16_t sequenceNumber) {
  if (receiver != nullptr && receiver->ops->clearNack != nullptr)
    receiver->ops->clearNack(receiver, sequenceNumber);
}

void JexClientReceiverProcessVideoFrame(JexClientReceiver* receiver, JexSharedPtr* frame) {
  if (receiver != nullptr && receiver->ops->processVideoFrame != nullptr)
    receiver->ops->processVideoFrame(receiver, frame);
}

void JexClientReceiverAddFrameNotDisplayed(JexClientReceiver* receiver, bool interpolated) {
  if (receiver != nullptr && receiver->ops->addFrameNotDisplayed != nullptr)
    receiver->ops->addFrameNotDisplayed(receiver, interpolated);
}

void JexClientReceiverSetDecodedLayers(JexClientReceiver* receiver, uint32_t spatial,
                                       uint32_t temporal) {
  if (receiver != nullptr && receiver->ops->setDecodedLayers != nullptr)
    receiver->ops->setDecodedLayers(receiver, spatial, temporal);
}

// Both outputs must be non-null: they are set before the owner is asked, so they hold defined
// values even when the answer is false.
bool JexClientReceiverGetRoundTrip(JexClientReceiver* receiver, int64_t* roundTrip,
                                   int64_t* jitter) {
  *roundTrip = INT64_MAX;
  *jitter = 0;
  if (receiver == nullptr || receiver->ops->getRoundTrip == nullptr) return false;
  return receiver->ops->getRoundTrip(receiver, roundTrip, jitter);
}

JexTimerManager* JexClientReceiverGetTimerManager(JexClientReceiver* receiver) {
  if (receiver == nullptr || receiver->ops->getTimerManager == nullptr) return nullptr;
  return receiver->ops->getTimerManager(receiver);
}

bool JexClientReceiverCanAskForPackets(JexClientReceiver* receiver) {
  // Here the default is the permissive one: a receiver that does not say makes its decoder wait
  // for repairs.
  if (receiver == nullptr || receiver->ops->canAskForPackets == nullptr) return true;
  return receiver->ops->canAskForPackets(receiver);
}

int64_t JexClientReceiverGetPathRoundTrip(JexClientReceiver* receiver) {
  // INT64_MAX stands for unknown, so test for it before adding to the result, which would
  // overflow.
  if (receiver == nullptr || receiver->ops->getPathRoundTrip == nullptr) return INT64_MAX;
  return receiver->ops->getPathRoundTrip(receiver);
}

int64_t JexClientReceiverGetAudioStretch(JexClientReceiver* receiver) {
  if (receiver == nullptr || receiver->ops->getAudioStretch == nullptr) return 0;
  return receiver->ops->getAudioStretch(receiver);
}

bool JexClientReceiverGetStreamStats(JexClientReceiver* receiver, JexCodecStreamStats* out) {
  // Cleared first, so an unserved call leaves zeros, which the size and frame rate fields define
  // as unknown.
  memset(out, 0, sizeof *out);
  if (receiver == nullptr || receiver->ops->getStreamStats == nullptr) return false;
  return receiver->ops->getStreamStats(receiver, out);
}

bool JexClientSenderGetRunnelStats(JexClientSender* sender, uint32_t runnel,
                                   JexCodecStreamStats* out) {
  memset(out, 0, sizeof *out);
  if (sender == nullptr || sender->ops->getRunnelStats == nullptr) return false;
  return sender->ops->getRunnelStats(sender, runnel, out);
}

JexThreadPool* JexClientReceiverGetDecodePool(JexClientReceiver* receiver) {
  // Callers must be ready for null and decode without the shared pool.
  if (receiver == nullptr || receiver->ops->getDecodePool == nullptr) return nullptr;
  return receiver->ops->getDecodePool(receiver);
}

}  // extern "C"
