/*
 * Starts and stops four plug-in modules, supplies the default slots that codec records are built
 * from, and implements a PCMU encoder and decoder. An incoming packet passes the sequence tracker,
 * has its payload looked up in the extension header map, is decoded into a pooled frame and goes
 * to the receiver with its times set. An outgoing frame enters the G.711 encoder and comes back
 * through a callback that hands the payload to the sender. Log categories and module counts are
 * shared across the process, while stream state lives in the plug-in object and is used without a
 * lock here.
 */
#include "samples/audiopluginsamples/jexaudioplugin.h"

#include <string.h>

#include "jex/audio/common/jexaudiog711.h"
#include "jex/os/jexos.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

struct CategoryEntry {
  const char* name;
  const char* description;
  const char* groups;
};

// The order is that of JexAudioPlugInCategoryIndex: for each codec the general row, then encoder,
// then decoder. The same number indexes this table and g_categories, so a new row needs the same
// place in the enum. Index 7, for instance, is JEX_AUDIOPLUGINCAT_RedEncoder and the row
// JexRedEncoderPlugIn.
const CategoryEntry kCategories[JEX_AUDIOPLUGINCAT_Count] = {
    {"JexOpusPlugIn", "Plug-in for Opus audio", "Codec,Audio,Opus"},
    {"JexOpusEncoderPlugIn", "Plug-in for Opus audio encoder", "Codec,Audio,Opus"},
    {"JexOpusDecoderPlugIn", "Plug-in for Opus audio decoder", "Codec,Audio,Opus"},
    {"JexSpeexPlugIn", "Plug-in for Speex audio", "Codec,Audio,Speex"},
    {"JexSpeexEncoderPlugIn", "Plug-in for Speex audio encoder", "Codec,Audio,Speex"},
    {"JexSpeexDecoderPlugIn", "Plug-in for Speex audio decoder", "Codec,Audio,Speex"},
    {"JexRedPlugIn", "Redundant (RED) plug-in", "Codec,Audio,Red"},
    {"JexRedEncoderPlugIn", "Redundant (RED) Encoder plug-in", "Codec,Audio,Red"},
    {"JexRedDecoderPlugIn", "Redundant (RED) Decoder plug-in", "Codec,Audio,Red"},
    {"JexL16PlugIn", "Plug-in for L16 audio", "Codec,Audio,L16"},
    {"JexL16EncoderPlugIn", "Plug-in for L16 audio encoder", "Codec,Audio,L16"},
    {"JexL16DecoderPlugIn", "Plug-in for L16 audio decoder", "Codec,Audio,L16"},
};

// All twelve values are spelled out because an omitted one would become zero, which need not equal
// JEX_LOGCATEGORY_INVALID. A new category needs one more value here.
JexLogCategory g_categories[JEX_AUDIOPLUGINCAT_Count] = {
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID,
    JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID, JEX_LOGCATEGORY_INVALID};

// Registers the three categories of a module that are still unregistered;
// always succeeds, as a failed registration only loses log lines.
bool RegisterThree_(int first) {
  // A slot that already holds a category is left alone, so a second start does not register its
  // names again. The release store pairs with the acquire load in JexAudioPlugInGetCategory.
  for (int i = first; i < first + 3; ++i)
    if (__atomic_load_n(&g_categories[i], __ATOMIC_ACQUIRE) == JEX_LOGCATEGORY_INVALID)
      __atomic_store_n(&g_categories[i],
                       JexLogRegisterCategoryWithGroups(kCategories[i].name,
                                                        kCategories[i].description,
                                                        kCategories[i].groups),
                       __ATOMIC_RELEASE);
  return true;
}

// The argument is the codec's general index, and its encoder and decoder must be the next two.
// JEX_AUDIOPLUGINCAT_Red is 6, so the RED start covers 6, 7 and 8.
bool OpusCategories_(void) { return RegisterThree_(JEX_AUDIOPLUGINCAT_Opus); }
bool SpeexCategories_(void) { return RegisterThree_(JEX_AUDIOPLUGINCAT_Speex); }
bool RedCategories_(void) { return RegisterThree_(JEX_AUDIOPLUGINCAT_Red); }
bool L16Categories_(void) { return RegisterThree_(JEX_AUDIOPLUGINCAT_L16); }

// The category row has no stop function: g_categories keeps its values after a module stops, and
// the next start finds them there.
#define JEX_AUDIOPLUGIN_TABLE(categories)                        \
  {{JexUtilsInitialize, JexUtilsUninitialize, nullptr},         \
   {JexOsInitialize, JexOsUninitialize, nullptr},               \
   {categories, nullptr, nullptr}}
const JexInitTableEntry kOpusTable[] = JEX_AUDIOPLUGIN_TABLE(OpusCategories_);
const JexInitTableEntry kSpeexTable[] = JEX_AUDIOPLUGIN_TABLE(SpeexCategories_);
const JexInitTableEntry kRedTable[] = JEX_AUDIOPLUGIN_TABLE(RedCategories_);
const JexInitTableEntry kL16Table[] = JEX_AUDIOPLUGIN_TABLE(L16Categories_);
#undef JEX_AUDIOPLUGIN_TABLE
int32_t g_opusCount = 0, g_speexCount = 0, g_redCount = 0, g_l16Count = 0;

// ---- Slot defaults

void NoOp_(void*) {}
// These functions fill slots for which a codec has nothing of its own, so that a call through the
// slot has a target. Their signatures must match the slot types.
uint32_t Zero_(void*) { return 0; }
uint32_t One_(void*) { return 1; }
void SetSourceParameters_(void*, const JexCodecSourceParameters*) {}
void SetStatsCallback_(void*, JexCodecStatsCallback, void*) {}
void SetDegradation_(void*, uint32_t, uint32_t) {}
void StoreNothing_(void*, uint32_t) {}
bool LayerBitRate_(void*, uint32_t, uint32_t, bool) { return true; }
// Writes both outputs, so a caller with uninitialised variables still reads 0 to 0. The two rate
// functions below write nothing, and the caller's struct stays as it was.
void Range_(void*, uint32_t* minimum, uint32_t* maximum) { *minimum = *maximum = 0; }
void EncoderRatesForFormat_(void*, const JexCodecFormat*, uint32_t, JexCodecBitRates*) {}
void DecoderRatesForFormat_(void*, const JexCodecFormat*, JexCodecBitRates*) {}
void EncoderInfo_(void*, void*) {}
bool ShouldRetransmit_(void*, uint16_t) { return false; }
void ProcessFir_(void*, const uint8_t*) {}
void ReceiverReport_(void*, uint32_t, const void*) {}
void SendBacklog_(void*, bool) {}
bool SupportsRetransmission_(const JexSharedPtr*) { return false; }
bool SendNothing_(void*, const JexSharedPtr*) { return false; }

// ---- PCMU decoder

struct PcmuDecoder {
  // Must stay the first member: JexAudioDecoderPlugInDeliver casts the object pointer straight to
  // JexCodecPlugInObject.
  JexCodecPlugInObject header;
  JexMediaFormat outputFormat;  // "in16"
  JexClientReceiver* receiver;
  void* userData;
  uint32_t firstTimestamp;
  JexAudioSequenceTracker tracker;
  // Sized for one payload length at a time; PcmuDecoderDecode_ replaces it when the length
  // changes.
  JexAudioFramePool pool;
  JexAllocator* allocator;
  JexG711Tables tables;
};

const uint32_t kPcmuRate = 8000;
const uint64_t kPcmuFirstPoolSamples = 320;  // 40 ms
// Gaps of 1 to 19 packets are reported to the receiver as lost; a gap of 20 or more goes
// unreported and decoding continues with the new packet.
const uint32_t kPcmuLostCountLimit = 20;
// Declared ahead because the construct function stores the record's address in the header, while
// the record holds the construct function.
extern const JexDecoderRecord kPcmuDecoderRecord;

// Builds header, tables and pool in that order; a failing step takes down what came before it,
// newest first, so null means nothing is held. The zeroing matters to decoding as well:
// tracker.started must be false for the first packet to set the sequence number.
void* PcmuDecoderConstruct_(const void*, const JexSharedPtr* codec, JexClientReceiver* receiver,
                            void* userData, JexAllocator* allocator) {
  auto* d = (PcmuDecoder*)JexAllocatorAllocate(allocator, sizeof(PcmuDecoder));
  if (d == nullptr) return nullptr;
  memset(d, 0, sizeof *d);
  if (!JexCodecPlugInObjectConstruct(&d->header, codec, &kPcmuDecoderRecord, receiver)) {
    JexAllocatorDeallocate(allocator, d, sizeof *d);
    return nullptr;
  }
  d->outputFormat = JEX_AUDIO_FORMAT_IN16;
  d->receiver = receiver;
  d->allocator = allocator;
  JexG711TablesConstruct(&d->tables, allocator);
  if (JexAudioFramePoolConstruct(&d->pool, kPcmuRate, 1, JEX_AUDIO_FORMAT_IN16,
                                 kPcmuFirstPoolSamples, JEX_AUDIOPLUGIN_POOL_FRAMES,
                                 "g711 plugin", allocator) == nullptr) {
    JexG711TablesDestruct(&d->tables);
    JexCodecPlugInObjectDestruct(&d->header);
    JexAllocatorDeallocate(allocator, d, sizeof *d);
    return nullptr;
  }
  d->userData = userData;
  return d;
}

void PcmuDecoderRelease_(void* object) {
  auto* d = (PcmuDecoder*)object;
  JexAudioFramePoolDestruct(&d->pool);
  JexG711TablesDestruct(&d->tables);
  JexCodecPlugInObjectDestruct(&d->header);
  JexAllocatorDeallocate(d->allocator, d, sizeof *d);
}

// Turns one packet into one frame. The tracker moves on before the payload is looked at, so a
// packet without a payload does not count as a gap when the next one arrives.
bool PcmuDecoderDecode_(void* object, const JexRtpPacket* packet,
                        const JexRtpExtensionHeaderMap* map) {
  auto* d = (PcmuDecoder*)object;
  // Has to be read before the update, which sets started.
  bool first = !d->tracker.started;
  uint32_t gap = 0;
  if (!JexAudioSequenceTrackerUpdate(&d->tracker, packet, false, &gap)) return false;
  if (first) d->firstTimestamp = packet->timestamp;
  const JexDataBuffer* payload = JexAudioDecoderPlugInGetPayload(map);
  if (payload == nullptr) return false;
  if (gap > 0 && gap < kPcmuLostCountLimit) JexClientReceiverAddLostPackets(d->receiver, gap);
  if (payload->length == 0) return false;
  // Mu-law has one byte per sample, so the payload length is the frame's sample count: 160 bytes
  // are 160 samples, 20 ms at 8000 Hz. The new pool is built in a local first, so a failure leaves
  // the old one in place. The copy then passes ownership to d, which is why the local is not
  // destructed.
  if (d->pool.samplesPerFrame != payload->length) {
    JexAudioFramePool pool;
    if (JexAudioFramePoolConstruct(&pool, kPcmuRate, 1, JEX_AUDIO_FORMAT_IN16, payload->length,
                                   JEX_AUDIOPLUGIN_POOL_FRAMES, "g711 factory",
                                   d->allocator) == nullptr)
      return false;
    JexAudioFramePoolDestruct(&d->pool);
    d->pool = pool;
  }
  JexAudioFrame frame;
  JexSharedPtrConstructDefault(&frame);
  if (!JexAudioFramePoolGetFrame(&d->pool, &frame)) return false;
  bool ok = JexG711UlawDecode(&d->tables, payload->data, payload->length,
                              (int16_t*)JexAudioFrameGetData(&frame),
                              JexAudioFrameGetSize(&frame)) != 0;
  if (ok) JexAudioDecoderPlugInDeliver(d, &frame, packet->timestamp);
  JexAudioFrameDestruct(&frame);
  return ok;
}

const JexDecoderRecord kPcmuDecoderRecord = [] {
  JexDecoderRecord r = {};
  r.construct = PcmuDecoderConstruct_;
  r.release = PcmuDecoderRelease_;
  r.decode = PcmuDecoderDecode_;
  r.reserved3 = One_;
  r.reserved4 = NoOp_;
  return r;
}();

// ---- PCMU encoder: the G.711 encoder of the audio processing behind the
// codec record. Each 16-bit frame leaves as one payload; the timestamp
// increment is the previous payload's sample count.

struct PcmuEncoder {
  JexCodecPlugInObject header;
  JexAudioG711Encoder* g711;
  JexDataBuffer output;
  JexDataBuffer extensionSpare;
  // Zero until the first payload has gone out, which is how PcmuDeliver_ recognises the first one.
  uint32_t lastSamples;
  JexAllocator* allocator;
  void* userData;
};

extern const JexEncoderRecord kPcmuEncoderRecord;

// Called back by the G.711 encoder with a finished payload. The bytes are copied into a buffer
// that is reused from call to call. If the buffer or the frame info cannot be had, the payload is
// dropped and lastSamples keeps its value.
void PcmuDeliver_(void* owner, const uint8_t* payload, const JexG711EncodedFrameInfo* info,
                  void* context) {
  auto* e = (PcmuEncoder*)owner;
  (void)context;
  if (!JexDataBufferReserveDiscard(&e->output, info->payloadSize, e->allocator)) return;
  memcpy(e->output.data, payload, info->payloadSize);
  e->output.length = info->payloadSize;
  JexEncodedFrameInfo out;
  // With 160-byte payloads the first call passes an increment of 0 and a flag of 1, the second an
  // increment of 160 and a flag of 0.
  if (!JexEncodedFrameInfoConstructAudio(&out, e->lastSamples, e->lastSamples == 0 ? 1 : 0,
                                         info->timestamp, &e->extensionSpare, e->allocator))
    return;
  JexClientSenderDeliverEncodedFrame(e, &e->output, &out, e->userData, false, 0);
  JexEncodedFrameInfoDestruct(&out);
  // Set after the delivery because the info above needs the previous count. The byte size serves
  // as the sample count, as mu-law uses one byte per sample.
  e->lastSamples = info->payloadSize;
}

// PcmuDeliver_ uses the buffers, allocator and userData, which are set after the G.711 encoder is
// created, so no frame may be encoded before this returns.
void* PcmuEncoderConstruct_(const void*, const JexSharedPtr* codec, JexClientSender* sender,
                            void* userData, JexAllocator* allocator) {
  auto* e = (PcmuEncoder*)JexAllocatorAllocate(allocator, sizeof(PcmuEncoder));
  if (e == nullptr) return nullptr;
  memset(e, 0, sizeof *e);
  if (!JexCodecPlugInObjectConstruct(&e->header, codec, &kPcmuEncoderRecord, sender)) {
    JexAllocatorDeallocate(allocator, e, sizeof *e);
    return nullptr;
  }
  e->g711 = JexAudioG711EncoderConstruct(JexAudioG711EncoderPlugInGet(), nullptr, e, PcmuDeliver_,
                                         nullptr, allocator);
  if (e->g711 == nullptr) {
    JexCodecPlugInObjectDestruct(&e->header);
    JexAllocatorDeallocate(allocator, e, sizeof *e);
    return nullptr;
  }
  JexDataBufferConstructDefault(&e->output);
  JexDataBufferConstructDefault(&e->extensionSpare);
  e->allocator = allocator;
  e->userData = userData;
  return e;
}

// The G.711 encoder goes first because its callback writes into the buffers released after it.
void PcmuEncoderRelease_(void* object) {
  auto* e = (PcmuEncoder*)object;
  JexAudioG711EncoderDestruct(e->g711);
  JexDataBufferDestruct(&e->output);
  JexDataBufferDestruct(&e->extensionSpare);
  JexCodecPlugInObjectDestruct(&e->header);
  JexAllocatorDeallocate(e->allocator, e, sizeof *e);
}

// The payload arrives in PcmuDeliver_, which returns nothing, so a payload dropped there does not
// show in this result.
bool PcmuEncoderSendFrame_(void* object, const JexSharedPtr* frame) {
  return JexAudioG711EncoderEncode(((PcmuEncoder*)object)->g711, frame);
}

// Takes the first of the two rates, the one PcmuEncoderRange_ reports as the minimum.
uint32_t PcmuEncoderRate_(void* object) {
  uint32_t first = 0, second = 0;
  JexAudioG711EncoderGetCurrentBitRates(((PcmuEncoder*)object)->g711, &first, &second);
  return first;
}

void PcmuEncoderRange_(void* object, uint32_t* minimum, uint32_t* maximum) {
  JexAudioG711EncoderGetCurrentBitRates(((PcmuEncoder*)object)->g711, minimum, maximum);
}

// Slots not replaced here keep the shared defaults; setting a target bit rate, for example, has no
// effect on PCMU.
const JexEncoderRecord kPcmuEncoderRecord = [] {
  JexEncoderRecord r = JexAudioEncoderRecordDefaults();
  r.construct = PcmuEncoderConstruct_;
  r.release = PcmuEncoderRelease_;
  r.sendFrame = PcmuEncoderSendFrame_;
  r.getNominalBitRate = PcmuEncoderRate_;
  r.getPreferredBitRate = PcmuEncoderRate_;
  r.getBitRateRange = PcmuEncoderRange_;
  return r;
}();

// The record pointers stay null in this table; JexAudioCodecGetDefaultDeclarations fills them in a
// copy. Opus and both Speex rates appear with RED and then without, PCMU once without, seven
// entries in all.
const JexAudioCodecDeclaration kDefaultDeclarations[] = {
    {"OPUS", nullptr, nullptr, 48000, 2, true},  {"OPUS", nullptr, nullptr, 48000, 2, false},
    {"SPEEX", nullptr, nullptr, 32000, 1, true}, {"SPEEX", nullptr, nullptr, 32000, 1, false},
    {"SPEEX", nullptr, nullptr, 16000, 1, true}, {"SPEEX", nullptr, nullptr, 16000, 1, false},
    {"PCMU", nullptr, nullptr, 8000, 1, false},
};
const JexSizeT kDefaultCount = sizeof kDefaultDeclarations / sizeof kDefaultDeclarations[0];

}  // namespace

extern "C" {

// Start and stop must use the same table and count, so a successful start needs its own matching
// stop. The Speex, RED and L16 pairs work the same way on their own counts.
bool JexOpusPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kOpusTable, JEX_INITTABLE_COUNT(kOpusTable), &g_opusCount);
}
void JexOpusPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kOpusTable, JEX_INITTABLE_COUNT(kOpusTable), &g_opusCount);
}
bool JexSpeexPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kSpeexTable, JEX_INITTABLE_COUNT(kSpeexTable),
                                       &g_speexCount);
}
void JexSpeexPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kSpeexTable, JEX_INITTABLE_COUNT(kSpeexTable), &g_speexCount);
}
bool JexRedPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kRedTable, JEX_INITTABLE_COUNT(kRedTable), &g_redCount);
}
void JexRedPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kRedTable, JEX_INITTABLE_COUNT(kRedTable), &g_redCount);
}
bool JexL16PlugInInitialize(void) {
  return JexInitTableInitializeCounted(kL16Table, JEX_INITTABLE_COUNT(kL16Table), &g_l16Count);
}
void JexL16PlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kL16Table, JEX_INITTABLE_COUNT(kL16Table), &g_l16Count);
}

// Tries the slot filled by the module start, then a category already registered under the name,
// then a new registration. The result is not stored in the slot, so until the module starts, calls
// go through the name lookup.
JexLogCategory JexAudioPlugInGetCategory(int index) {
  if (index < 0 || index >= JEX_AUDIOPLUGINCAT_Count) return JEX_LOGCATEGORY_INVALID;
  JexLogCategory c = __atomic_load_n(&g_categories[index], __ATOMIC_ACQUIRE);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogFindCategory(kCategories[index].name);
  if (c == JEX_LOGCATEGORY_INVALID)
    c = JexLogRegisterCategoryWithGroups(kCategories[index].name, kCategories[index].description,
                                         kCategories[index].groups);
  return c;
}

bool JexAudioEncoderPlugInGetInputFormats(void*, JexVector<JexMediaFormat>* formats) {
  const JexMediaFormat in16 = JEX_AUDIO_FORMAT_IN16;
  return JexVectorUint32PushBack(formats, &in16);
}

bool JexAudioEncoderPlugInGetAcceptedInputFormats(void*, JexVector<JexMediaFormat>* formats) {
  const JexMediaFormat in16 = JEX_AUDIO_FORMAT_IN16;
  JexVectorUint32PushBack(formats, &in16);
  return true;
}

// Does not assign construct and release, which the codec must add. The defaults take settings
// without storing them, report zero rates and refuse frames, so a codec replaces whichever slot
// should have an effect.
JexEncoderRecord JexAudioEncoderRecordDefaults(void) {
  JexEncoderRecord r = {};
  r.sendFrame = SendNothing_;
  r.getInputFormats = JexAudioEncoderPlugInGetInputFormats;
  r.getAcceptedInputFormats = JexAudioEncoderPlugInGetAcceptedInputFormats;
  r.setSourceParameters = SetSourceParameters_;
  r.setStatsCallback = SetStatsCallback_;
  r.setGracefulDegradationLevel = SetDegradation_;
  r.setTargetBitRate = StoreNothing_;
  r.setLayerBitRate = LayerBitRate_;
  r.getFrameRate = Zero_;
  r.getNominalBitRate = Zero_;
  r.getPreferredBitRate = Zero_;
  r.getBitRateRange = Range_;
  r.getBitRatesForFormat = EncoderRatesForFormat_;
  r.getEncoderInfo = EncoderInfo_;
  r.getEncodeCost = Zero_;
  r.getPacketCacheSize = Zero_;
  r.shouldRetransmit = ShouldRetransmit_;
  r.processFir = ProcessFir_;
  r.processReceiverReport = ReceiverReport_;
  r.reset = NoOp_;
  r.stop = nullptr;
  r.setSendBacklog = SendBacklog_;
  r.reserved24 = One_;
  r.reserved25 = NoOp_;
  r.pause = NoOp_;
  r.resume = NoOp_;
  r.supportsRetransmission = SupportsRetransmission_;
  r.getQualityLevel = Zero_;
  return r;
}

JexDecoderRecord JexAudioDecoderRecordDefaults(void) {
  JexDecoderRecord r = {};
  r.reserved3 = One_;
  r.reserved4 = NoOp_;
  r.getNominalBitRate = JexAudioDecoderPlugInGetReceiveRate;
  r.getPreferredBitRate = JexAudioDecoderPlugInGetReceiveRate;
  r.getBitRatesForFormat = DecoderRatesForFormat_;
  return r;
}

// The packet rate is an integer division done first, so fractions are lost: 48000 / 960 gives 50
// packets and 24400 bit/s, while 48000 / 2880 gives 16 packets and 7808 bit/s.
uint32_t JexAudioPlugInHeaderOverhead(uint32_t sampleRate, uint32_t samplesPerChannel) {
  if (samplesPerChannel == 0) return JEX_AUDIOPLUGIN_INITIAL_OVERHEAD;
  return JEX_AUDIOPLUGIN_HEADER_BITS * (sampleRate / samplesPerChannel);
}

// The comparison is strict: exactly 500000000 ns after the last input the encoder is still active,
// one nanosecond later it is idle. An encoder waiting for its first input is not idle.
bool JexAudioPlugInIsIdle(int64_t lastInput, int64_t now) {
  if (lastInput == INT64_MAX) return false;
  int64_t since = now - lastInput;
  return since > JEX_AUDIOPLUGIN_IDLE_NS;
}

// For decoders only: the owner is cast to JexClientReceiver, whereas an encoder's header is
// constructed with a JexClientSender.
uint32_t JexAudioDecoderPlugInGetReceiveRate(void* object) {
  auto* receiver = (JexClientReceiver*)((JexCodecPlugInObject*)object)->owner;
  return receiver == nullptr ? 0 : JexClientReceiverGetReceiveBitRate(receiver);
}

// Makes the name first, so a failing header leaves just the name to undo. A receiver without a
// name gets the fallback too.
bool JexAudioDecoderPlugInConstructHeader(JexCodecPlugInObject* header, JexString* name,
                                          const JexSharedPtr* codec, const void* record,
                                          JexClientReceiver* receiver, const char* fallback,
                                          JexAllocator* allocator) {
  bool named = receiver != nullptr && receiver->name != nullptr
                   ? JexStringConstructCopy(name, receiver->name) != nullptr
                   : JexStringConstructCStr(name, fallback, allocator) != nullptr;
  if (!named) return false;
  if (!JexCodecPlugInObjectConstruct(header, codec, record, receiver)) {
    JexStringDestruct(name);
    return false;
  }
  return true;
}

// The result points into the element found in the map; the caller does not own it and must not use
// it after that element is gone.
const JexDataBuffer* JexAudioDecoderPlugInGetPayload(const JexRtpExtensionHeaderMap* map) {
  if (map == nullptr) return nullptr;
  JexMediaPayloadDescription* d = JexMediaPayloadFind(map, JEX_CODECPLUGIN_PAYLOAD_KEY);
  return d == nullptr ? nullptr : &d->data;
}

// Without a receiver the frame goes nowhere and no error is reported. The caller still has to
// destruct its own frame reference afterwards.
void JexAudioDecoderPlugInDeliver(void* object, JexAudioFrame* frame, uint32_t timestamp) {
  auto* header = (JexCodecPlugInObject*)object;
  auto* receiver = (JexClientReceiver*)header->owner;
  const JexMediaCodec* codec = JexMediaCodecGet(&header->codec);
  if (receiver == nullptr) return;
  int64_t elapsed = JexClientReceiverGetElapsedTime(receiver, timestamp, codec->clockRate);
  int64_t wallClock = JexClientReceiverGetWallClockTime(receiver, timestamp);
  JexMediaFrameSetTimes(frame, elapsed, wallClock);
  JexMediaFrameSetCodecMimeType(frame, &codec->name);
  JexClientReceiverDeliverAudioFrame(receiver, frame);
}

bool JexAudioSequenceTrackerUpdate(JexAudioSequenceTracker* tracker, const JexRtpPacket* packet,
                                   bool restartOnMarker, uint32_t* gap) {
  *gap = 0;
  // A first packet, or a marked one where restarts are allowed, is accepted whatever its sequence
  // number, with a gap of 0. Otherwise the 16-bit distance survives the wrap: expected 65535 and
  // received 1 gives 2, for the missing 65535 and 0.
  if (!tracker->started || (restartOnMarker && packet->marker)) {
    tracker->started = true;
    tracker->expectedTimestamp = packet->timestamp;
  } else {
    *gap = (uint16_t)(packet->sequenceNumber - tracker->expectedSequence);
    // Received 99 with 100 expected gives 65535, a packet from the past. Leaving expectedSequence
    // alone keeps it from turning the tracker back.
    if (*gap >= 32768) return false;
  }
  // expectedTimestamp is not advanced here, as the packet's duration is not known; a decoder that
  // relies on it must do that itself.
  tracker->expectedSequence = (uint16_t)(packet->sequenceNumber + 1);
  return true;
}

JexSizeT JexAudioCodecGetDefaultDeclarations(const JexAudioCodecDeclaration** declarations) {
  // The records are filled in on the way out: they live in the codec units.
  static JexAudioCodecDeclaration filled[kDefaultCount];
  // The static initialiser runs once even if several threads arrive together, so the array is
  // complete before a caller gets it.
  static bool done = [] {
    for (JexSizeT i = 0; i < kDefaultCount; ++i) {
      filled[i] = kDefaultDeclarations[i];
      if (strcmp(filled[i].name, "OPUS") == 0) {
        filled[i].encoder = JexOpusEncoderPlugInGetRecord();
        filled[i].decoder = JexOpusDecoderPlugInGetRecord();
      } else if (strcmp(filled[i].name, "SPEEX") == 0) {
        filled[i].encoder = JexSpeexEncoderPlugInGetRecord();
        filled[i].decoder = JexSpeexDecoderPlugInGetRecord();
      } else {
        // Any name other than the two above lands here, so a new codec in the table needs its own
        // branch or it would get the PCMU records.
        filled[i].encoder = JexPcmuEncoderRecord();
        filled[i].decoder = JexPcmuDecoderPlugInGetRecord();
      }
    }
    return true;
  }();
  (void)done;
  *declarations = filled;
  return kDefaultCount;
}

// Registration goes by name alone: the four SPEEX entries of the default list set the same records
// four times, whatever their rate. RED is noted in a flag and registered once after the loop.
void JexAudioCodecRegisterDeclarations(JexCodecRegistry* registry,
                                       const JexAudioCodecDeclaration* declarations,
                                       JexSizeT count) {
  bool red = false;
  for (JexSizeT i = 0; i < count; ++i) {
    JexCodecRegistrySetEncoder(registry, declarations[i].name, declarations[i].encoder, nullptr);
    JexCodecRegistrySetDecoder(registry, declarations[i].name, declarations[i].decoder, nullptr);
    red = red || declarations[i].withRed;
  }
  if (red) {
    JexCodecRegistrySetEncoder(registry, "RED", JexRedEncoderPlugInGetRecord(), nullptr);
    JexCodecRegistrySetDecoder(registry, "RED", JexRedDecoderPlugInGetRecord(), nullptr);
  }
}

const JexDecoderRecord* JexPcmuDecoderPlugInGetRecord(void) { return &kPcmuDecoderRecord; }
const JexEncoderRecord* JexPcmuEncoderRecord(void) { return &kPcmuEncoderRecord; }

}  // extern "C"
