// Codec plug-in records: how every codec, audio or video, reaches the
// client engine. An encoder record (37 slots) serves a sender, a decoder
// record (14 slots) a receiver; the slot order is fixed and shared by all
// codecs, and a codec leaves the slots it does not implement null where the
// slot is optional.
//
// Lifetime. Slot 0 of either record returns a plug-in object that begins
// with a JexCodecPlugInObject header; its use count is 1 after
// construction. Whoever calls any other slot first takes a reference
// (JexCodecPlugInAcquire) and drops it afterwards (JexCodecPlugInRelease);
// the drop that brings the count to 0 calls slot 1, which frees the object.
// So an object the engine has dropped lives until the last call in flight
// has returned. The header lock guards the use count and nothing else.
//
// Owners. An encoder belongs to a JexClientSender, a decoder to a
// JexClientReceiver. A plug-in reaches its owner only through the functions
// below; a sender or receiver carries the table of operations that serves
// them as its first field, so that the engine's own senders and receivers,
// and test drivers, plug in the same way. Owner operations are called on
// the thread that calls the slot, with no plug-in lock held.
#ifndef JEX_CLIENT_JEXCODECPLUGIN_H
#define JEX_CLIENT_JEXCODECPLUGIN_H

#include <atomic>

#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/rateshaper/jexratetracker.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexClientSender;
struct JexClientReceiver;
struct JexCodecRegistry;
struct JexEncoderRecord;
struct JexDecoderRecord;

// The map of elements that travels with a received packet; the payload
// itself is the element JEX_CODECPLUGIN_PAYLOAD_KEY.
typedef JexMediaPayload JexRtpExtensionHeaderMap;
// "#PKT", the four characters packed little-endian.
#define JEX_CODECPLUGIN_PAYLOAD_KEY \
  ((uint32_t)'#' | ((uint32_t)'P' << 8) | ((uint32_t)'K' << 16) | ((uint32_t)'T' << 24))

// What an encoder hands over with each RTP payload.
struct JexEncodedFrameInfo {
  uint32_t timestampIncrement;  // RTP ticks the sender adds to the stream's timestamp
  uint8_t marker;               // RTP marker bit
  uint8_t fecProtection;
  uint8_t fecBlockEnd;
  int64_t captureTime;  // ns; the media time of the frame; INT64_MAX when unknown
  uint8_t cache;
  uint8_t intra;
  uint8_t clear;
  uint32_t layerPriority;
  uint8_t sendClass;
  JexDataBuffer extension;  // empty; the sender writes the header extensions into it
  // A layered encoder's picture: the spatial and temporal layers it codes
  // (0: the encoder does not say; one layer of each without layers).
  uint8_t spatialLayers;
  uint8_t temporalLayers;
};

// Where an encoder's payloads go instead of its sender (RED's block
// collector). Arguments as JexClientSenderDeliverEncodedFrame.
typedef uint32_t (*JexEncodedFrameDeliverFunc)(void* object, const JexDataBuffer* payload,
                                               JexEncodedFrameInfo* info, void* context,
                                               bool sizeChanged, uint32_t runnel);

// The header every plug-in object begins with.
struct JexCodecPlugInObject {
  JexSharedPtr codec;        // the media codec the object was built for
  JexCriticalSection lock;   // guards useCount
  int32_t useCount;          // 1 after construction
  const void* record;        // the object's own encoder or decoder record
  void* owner;               // JexClientSender (encoders) or JexClientReceiver (decoders)
  JexEncodedFrameDeliverFunc deliver;  // encoders: delivery override, or null
};

// Statistics callback installed by the resource manager (encoder slot 6,
// decoder slot 7).
typedef void (*JexCodecStatsCallback)(void* object, const void* statistics, void* context);

// What a video decoder's statistics callback receives (the engine reads it
// to weigh a receiver's decoding against its stream).
struct JexVideoDecoderStats {
  uint32_t spatialLayerCount;
  uint32_t temporalLayerCount;
  uint32_t temporalLevel;
  uint64_t decodeTime;  // µs since the last report
  uint32_t frameRate;
  uint32_t agedDropCount;
  uint32_t sourceId;
  uint32_t width;
  uint32_t height;
};

// A {width, height, frame rate} format and the rates evaluated for it.
struct JexCodecFormat {
  uint32_t width;
  uint32_t height;
  uint32_t frameRate;
};
struct JexCodecBitRates {
  uint32_t maximum;
  uint32_t nominal;
  uint32_t actual;
};
// The record of five 16-byte values given to SetSourceParameters.
struct JexCodecSourceParameters {
  uint8_t values[5][16];
};
// Version-tagged value of RED's depth slots.
struct JexRedundancyDepth {
  int32_t version;  // 1
  int32_t value;
};

struct JexEncoderRecord {
  void* (*construct)(const void* source, const JexSharedPtr* codec, JexClientSender* sender,
                     void* context, JexAllocator* allocator);                            // 0
  void (*release)(void* object);                                                         // 1
  bool (*sendFrame)(void* object, const JexSharedPtr* frame);                            // 2
  bool (*getInputFormats)(void* object, JexVector<JexMediaFormat>* formats);             // 3
  bool (*getAcceptedInputFormats)(void* object, JexVector<JexMediaFormat>* formats);     // 4
  void (*setSourceParameters)(void* object, const JexCodecSourceParameters* parameters);  // 5
  void (*setStatsCallback)(void* object, JexCodecStatsCallback callback, void* context);  // 6
  void (*setGracefulDegradationLevel)(void* object, uint32_t dimension, uint32_t level);  // 7
  void (*setTargetBitRate)(void* object, uint32_t bitRate);                               // 8
  bool (*setLayerBitRate)(void* object, uint32_t layer, uint32_t bitRate, bool flag);     // 9
  uint32_t (*getFrameRate)(void* object);                                                 // 10
  uint32_t (*getNominalBitRate)(void* object);                                            // 11
  uint32_t (*getPreferredBitRate)(void* object);                                          // 12
  void (*getBitRateRange)(void* object, uint32_t* minimum, uint32_t* maximum);            // 13
  void (*getBitRatesForFormat)(void* object, const JexCodecFormat* format, uint32_t layers,
                               JexCodecBitRates* rates);                                  // 14
  void (*getEncoderInfo)(void* object, void* info);                                       // 15
  uint32_t (*getEncodeCost)(void* object);                                                // 16
  uint32_t (*getPacketCacheSize)(void* object);                                           // 17
  bool (*shouldRetransmit)(void* object, uint16_t sequenceNumber);                        // 18
  void (*processFir)(void* object, const uint8_t runnels[3]);                             // 19
  void (*processReceiverReport)(void* object, uint32_t value, const void* block);         // 20
  void (*reset)(void* object);                                                            // 21
  void (*stop)(void* object);                                                             // 22
  void (*setSendBacklog)(void* object, bool backlog);                                     // 23
  uint32_t (*reserved24)(void* object);                                                   // 24
  void (*reserved25)(void* object);                                                       // 25
  void (*pause)(void* object);                                                            // 26
  void (*resume)(void* object);                                                           // 27
  bool (*supportsRetransmission)(const JexSharedPtr* codec);                              // 28
  uint32_t (*getQualityLevel)(void* object);                                              // 29
  bool (*setPacketInterval)(void* object, uint32_t milliseconds);                         // 30
  bool (*setDiscontinuousTransmission)(void* object, bool on);                            // 31
  bool (*setProperties)(void* object, JexProperties* properties);                         // 32
  bool (*setPacketLossPercentage)(void* object, uint32_t percent);                        // 33
  bool (*setBitrateMultiplier)(void* object, uint32_t multiplier);                        // 34
  bool (*setRedundancyDepth)(void* object, const JexRedundancyDepth* depth);              // 35
  bool (*getRedundancyDepth)(void* object, JexRedundancyDepth* depth);                    // 36
};

struct JexDecoderRecord {
  void* (*construct)(const void* source, const JexSharedPtr* codec, JexClientReceiver* receiver,
                     void* context, JexAllocator* allocator);                        // 0
  void (*release)(void* object);                                                     // 1
  bool (*decode)(void* object, const JexRtpPacket* packet,
                 const JexRtpExtensionHeaderMap* map);                               // 2
  uint32_t (*reserved3)(void* object);                                               // 3
  void (*reserved4)(void* object);                                                   // 4
  uint32_t (*getDecodeCost)(void* object);                                           // 5
  uint32_t (*getNackWindowCount)(void* object);                                      // 6
  void (*setStatsCallback)(void* object, JexCodecStatsCallback callback, void* context);  // 7
  void (*onDecoderCreated)(void* object, void* application);                         // 8
  void (*setPacketDumpCallback)(void* object, void* writer, void* userData);         // 9
  uint32_t (*getNominalBitRate)(void* object);                                       // 10
  uint32_t (*getPreferredBitRate)(void* object);                                     // 11
  void (*getBitRatesForFormat)(void* object, const JexCodecFormat* format,
                               JexCodecBitRates* rates);                             // 12
  void (*reserved13)(void* object);                                                  // 13
};

// ---- Owners

// What a sender does for the encoders it owns.
// A stream's measured figures as the codec plug-ins read them.
struct JexCodecStreamStats {
  uint32_t frameRate;  // frames in the last second; 0 when unknown
  uint32_t width;      // 0 when unknown
  uint32_t height;
  uint32_t bitRate;        // bit/s in the last second
  bool appContentShare;    // a received stream whose content is a shared application
};

struct JexClientSenderOps {
  // Sends one payload: adds the timestamp increment to the stream's RTP
  // timestamp, takes the marker, writes the header extensions into the
  // descriptor's extension buffer. Takes its own references. Bytes sent.
  uint32_t (*sendEncodedFrame)(JexClientSender* sender, const JexDataBuffer* payload,
                               JexEncodedFrameInfo* info, bool sizeChanged, uint32_t runnel);
  // The payload type the sender's media connection maps codec to; 255 when none.
  uint8_t (*getPayloadType)(JexClientSender* sender, const JexSharedPtr* codec);
  // What was measured on runnel index; false when the runnel does not
  // exist (may be null: nothing is measured).
  bool (*getRunnelStats)(JexClientSender* sender, uint32_t runnel, JexCodecStreamStats* out);
};

struct JexClientMediaSession;
struct JexMediaConnection;
struct JexSource;

struct JexClientSender {
  const JexClientSenderOps* ops;
  JexCodecRegistry* registry;  // where sub-encoders are looked up; may be null
  // The media session's part; zero in a test driver's sender.
  JexClientMediaSession* session;
  JexSource* source;               // the registered source's own copy
  JexMediaConnection* connection;  // one use held
  void* ownerData;                 // the owner's handle, given back at release
  int32_t referenceCount;          // the last release destroys the sender
  int32_t delayClass;              // of the source type: 0, 1, 2, or 3 (none)
  // Shown or hidden by signalling while the source's thread encodes and
  // the reallocation and feedback threads read it.
  std::atomic<bool> shown;
  uint32_t maxEncodeBitRate;  // bit/s; 0xFFFFFFFF = not set
  JexCriticalSection* referenceLock;
  bool paused;                // the allocation left the encoder without bits
  uint32_t targetBitRate;     // bit/s, the last allocation
  uint32_t minBitRate;        // the encoder's minimum; 0 without encoder
  uint32_t preferredBitRate;  // the encoder's preferred rate; 0xFFFFFFFF without encoder
  // The engine sender's own part (jexclientsender.h); zero in a test
  // driver's sender. lock guards every field below and the runnels.
  JexCriticalSection lock;
  bool built;                 // the own part exists (JexClientSenderConstruct)
  void** runnels;             // JexClientSenderRunnel*, one per stream; the last is layer 0
  JexSizeT runnelCount;
  uint64_t frameWidth, frameHeight;  // of the last video frame encoded
  JexRateTracker inputFrameRate;     // frames handed to Encode, 1-second window
  int8_t lastEnergy;                 // dB, -127..0, of the last audio frame
  bool lastSpeech;
  JexSharedPtr rtxCodec;      // null until a retransmission codec is found
  void* encoder;              // one use held; null when none
  void* pendingEncoder;       // parked by a concurrent selection; one use held
  bool switching;             // an installing loop runs
  bool active;                // sent since the last reset
  bool rateAnnounced;         // the local rate was announced for this frame
  JexCodecSourceParameters encoderParameters;
  uint8_t payloadType;        // 255 until a codec is selected
  JexAllocator* allocator;
  // The layers of the last payload whose encoder named them (0 until one
  // did); under the lock.
  uint8_t sentSpatialLayers;
  uint8_t sentTemporalLayers;
  // The size the encoder reported its last frame at (0 until one did), and
  // the shed level the resource manager answered it with; under the lock.
  uint32_t encodedWidth, encodedHeight;
  uint32_t shedLevel;
  uint32_t shedChanges;
};

// The decoder host: what a receiver does for the decoders it owns. A decoder
// plug-in calls these through the JexClientReceiver* functions below with
// its own receiver; a receiver leaves out what it does not serve.
struct JexDecoderHost {
  // Takes a decoded audio frame (a JexAudioFrame handle) for playback.
  void (*deliverAudioFrame)(JexClientReceiver* receiver, JexSharedPtr* frame);
  void (*addLostPackets)(JexClientReceiver* receiver, uint32_t count);
  void (*addConcealedPackets)(JexClientReceiver* receiver, uint32_t count);
  // ns since 1970 for an RTP timestamp; INT64_MAX until a sender report tied
  // the stream to wall-clock time.
  int64_t (*getWallClockTime)(JexClientReceiver* receiver, uint32_t timestamp);
  // The stream's receive rate, bit/s (every packet as its length x 8 + 224).
  uint32_t (*getReceiveBitRate)(JexClientReceiver* receiver);
  // The codec the media connection maps payloadType to; false when none.
  bool (*findCodec)(JexClientReceiver* receiver, uint8_t payloadType, JexSharedPtr* codec);
  // ---- Video decoders (added with the video plug-ins; any may be null)
  // Asks the stream's sender for a key frame (RTCP FIR); clearFir
  // withdraws the request once a key frame starts arriving.
  void (*sendFir)(JexClientReceiver* receiver);
  void (*clearFir)(JexClientReceiver* receiver);
  // Asks for one packet again (RTCP generic NACK); clearNack withdraws it.
  void (*sendNack)(JexClientReceiver* receiver, uint16_t sequenceNumber);
  void (*clearNack)(JexClientReceiver* receiver, uint16_t sequenceNumber);
  // Takes a decoded video frame (a JexVideoFrame handle) for display.
  void (*processVideoFrame)(JexClientReceiver* receiver, JexSharedPtr* frame);
  // Counts a decoded picture the display gate held back.
  void (*addFrameNotDisplayed)(JexClientReceiver* receiver, bool interpolated);
  // The client's shared video decode thread pool, or null; it outlives the
  // receiver's decoders.
  struct JexThreadPool* (*getDecodePool)(JexClientReceiver* receiver);
  // What was measured on the received stream; false when nothing is (may
  // be null).
  bool (*getStreamStats)(JexClientReceiver* receiver, JexCodecStreamStats* out);
  // A layered decoder's last displayed picture: the spatial layers decoded
  // in it and the temporal layers of its stream (0 where unknown). May be
  // null.
  void (*setDecodedLayers)(JexClientReceiver* receiver, uint32_t spatial, uint32_t temporal);
  // The receiving connection's smoothed round trip (INT64_MAX while none
  // is known) and the stream's interarrival jitter, ns, which a decoder's
  // repair of lost packets is timed by; false when neither is measured
  // (may be null).
  bool (*getRoundTrip)(JexClientReceiver* receiver, int64_t* roundTrip, int64_t* jitter);
  // The timer manager a decoder's own timers run on (a wake-up at a repair
  // deadline when no packet comes), or null; it outlives the receiver's
  // decoders (may be null).
  struct JexTimerManager* (*getTimerManager)(JexClientReceiver* receiver);
  // Whether the stream's sender takes requests for lost packets (the
  // answer kept `nack`); a decoder then waits for repairs. True when null.
  bool (*canAskForPackets)(JexClientReceiver* receiver);
  // The round trip (ns) of the path the stream arrives on, to the next
  // hop, which answers its requests for lost packets (the peer, or a
  // forwarding unit between): what ICE's checks measured there, INT64_MAX
  // while unknown (may be null).
  int64_t (*getPathRoundTrip)(JexClientReceiver* receiver);
  // ---- Audio decoders
  // How much audio (ns, a multiple of 10 ms; 0 none) the decoder should
  // add after the frame it just delivered, as its loss concealment, marked
  // "syncStretch": the stream waits that much longer for its participant's
  // video (may be null).
  int64_t (*getAudioStretch)(JexClientReceiver* receiver);
};

// Elapsed media time of a stream, derived from its RTP timestamps.
struct JexClientElapsedTime {
  bool started;
  uint32_t lastTimestamp;
  int64_t elapsed;  // ns
};

struct JexClientReceiver {
  const JexDecoderHost* ops;
  JexCodecRegistry* registry;  // where sub-decoders are looked up; may be null
  const JexString* name;       // for log lines; may be null
  uint32_t ssrc;
  JexCriticalSection* timeLock;  // guards elapsed when the receiver is shared; may be null
  JexClientElapsedTime elapsed;
  // The media session's part; zero in a test driver's receiver.
  JexClientMediaSession* session;
  JexSource* source;  // the remote source's copy
  uint32_t streamIndex;
  JexMediaConnection* connection;  // one use held
  void* holder;                    // the registration's owner holder; one use held
  int32_t referenceCount;
  bool cached;  // in the session's decoder cache
  JexCriticalSection* referenceLock;
  // The decoder cache's links (least to most recently used), under the
  // session's remote-source lock.
  JexClientReceiver* cachePrevious;
  JexClientReceiver* cacheNext;
  int64_t lastPacketTime;   // ns
  uint32_t decoderClears;   // times the cache cleared its decoder
  // The receive path's state (decoder, recovery, statistics; see
  // jexclientreceiver.h); null in a test driver's receiver.
  struct JexClientReceiverState* state;
};

extern "C" {

// ---- Plug-in objects

// Fills the header: a copy of the codec handle, the lock, use count 1.
// False (nothing held) when the handle or the lock cannot be made.
bool JexCodecPlugInObjectConstruct(JexCodecPlugInObject* object, const JexSharedPtr* codec,
                                   const void* record, void* owner);
void JexCodecPlugInObjectDestruct(JexCodecPlugInObject* object);
// Takes one more reference.
void JexCodecPlugInAcquire(void* object);
// Drops one reference; the last calls the object's release slot.
void JexCodecPlugInRelease(void* object);
// The codec record of an object.
const JexMediaCodec* JexCodecPlugInGetCodec(const void* object);

// Slots 10 and 11 of a decoder object, 0 when the slot is null.
uint32_t JexDecoderPlugInGetNominalBitRate(void* object);
uint32_t JexDecoderPlugInGetPreferredBitRate(void* object);

// ---- Encoded-frame descriptor

// The descriptor an audio encoder delivers: the given increment, marker and
// capture time, layer priority 1, the other fields 0, and an empty
// extension buffer of 32 bytes. The buffer is spare's block when the sender
// has let go of it since the last payload (so steady sending allocates
// nothing), else a new one; spare may be null. False when no buffer can be
// had.
bool JexEncodedFrameInfoConstructAudio(JexEncodedFrameInfo* info, uint32_t timestampIncrement,
                                       uint8_t marker, int64_t captureTime, JexDataBuffer* spare,
                                       JexAllocator* allocator);
void JexEncodedFrameInfoDestruct(JexEncodedFrameInfo* info);

// ---- Senders

// Delivers an encoder's payload: to the object's delivery override when one
// is set, otherwise to its owner sender. 0 without either.
uint32_t JexClientSenderDeliverEncodedFrame(void* object, const JexDataBuffer* payload,
                                            JexEncodedFrameInfo* info, void* context,
                                            bool sizeChanged, uint32_t runnel);
uint32_t JexClientSenderSendEncodedFrame(JexClientSender* sender, const JexDataBuffer* payload,
                                         JexEncodedFrameInfo* info, bool sizeChanged,
                                         uint32_t runnel);
uint8_t JexClientSenderGetPayloadType(JexClientSender* sender, const JexSharedPtr* codec);

// ---- Receivers

void JexClientReceiverDeliverAudioFrame(JexClientReceiver* receiver, JexSharedPtr* frame);
void JexClientReceiverAddLostPackets(JexClientReceiver* receiver, uint32_t count);
void JexClientReceiverAddConcealedPackets(JexClientReceiver* receiver, uint32_t count);
// 0 on the first call; afterwards the previous result plus the signed
// 32-bit timestamp difference in ns at clockRate (90000 when 0, logged).
int64_t JexClientReceiverGetElapsedTime(JexClientReceiver* receiver, uint32_t timestamp,
                                        uint32_t clockRate);
int64_t JexClientReceiverGetWallClockTime(JexClientReceiver* receiver, uint32_t timestamp);
uint32_t JexClientReceiverGetReceiveBitRate(JexClientReceiver* receiver);
bool JexClientReceiverFindCodec(JexClientReceiver* receiver, uint8_t payloadType,
                                JexSharedPtr* codec);
// Video decoders' requests; nothing when the receiver does not serve them.
void JexClientReceiverSendFir(JexClientReceiver* receiver);
void JexClientReceiverClearFir(JexClientReceiver* receiver);
void JexClientReceiverSendNack(JexClientReceiver* receiver, uint16_t sequenceNumber);
void JexClientReceiverClearNack(JexClientReceiver* receiver, uint16_t sequenceNumber);
void JexClientReceiverProcessVideoFrame(JexClientReceiver* receiver, JexSharedPtr* frame);
void JexClientReceiverAddFrameNotDisplayed(JexClientReceiver* receiver, bool interpolated);
void JexClientReceiverSetDecodedLayers(JexClientReceiver* receiver, uint32_t spatial,
                                       uint32_t temporal);
// The client's shared video decode thread pool, or null.
struct JexThreadPool* JexClientReceiverGetDecodePool(JexClientReceiver* receiver);
// The received stream's measured figures; false (out zeroed) when none.
bool JexClientReceiverGetStreamStats(JexClientReceiver* receiver, JexCodecStreamStats* out);
// The round trip and jitter; false (INT64_MAX and 0) when none is served.
bool JexClientReceiverGetRoundTrip(JexClientReceiver* receiver, int64_t* roundTrip,
                                   int64_t* jitter);
// The receiver's timer manager, or null when it serves none.
struct JexTimerManager* JexClientReceiverGetTimerManager(JexClientReceiver* receiver);
// Whether lost packets may be asked for; true when the receiver does not say.
bool JexClientReceiverCanAskForPackets(JexClientReceiver* receiver);
// The path's round trip to the next hop; INT64_MAX when unknown or not served.
int64_t JexClientReceiverGetPathRoundTrip(JexClientReceiver* receiver);
// The audio an audio decoder should add now (ns); 0 when none or not served.
int64_t JexClientReceiverGetAudioStretch(JexClientReceiver* receiver);
// The measured figures of a sender's runnel; false (out zeroed) when none.
bool JexClientSenderGetRunnelStats(JexClientSender* sender, uint32_t runnel,
                                   JexCodecStreamStats* out);
// The step of the elapsed-time rule on its own state.
int64_t JexClientElapsedTimeNext(JexClientElapsedTime* state, uint32_t timestamp,
                                 uint32_t clockRate);

// The client engine's log category for its receivers.
JexLogCategory JexClientReceiverGetCategory(void);

}  // extern "C"

#endif
