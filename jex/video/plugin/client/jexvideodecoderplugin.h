// Video decoder plug-in base: what the VP8 and VP9 decoder plug-ins share.
//
// Model. A codec plug-in object begins with this record. The base keeps a
// cache of the last 1024 received RTP packets indexed by sequence number
// mod 1024, the state of the picture being decoded, the checks that decide
// whether a cached packet may be decoded now (temporal level needed, age,
// intra start, spatial layer, TL0PICIDX continuity, current decode), the
// display gate for decoded pictures, the statistics handed to the resource
// manager, and a recording hook for the received stream.
//
// Threads. The receiver's thread hands each packet to the codec plug-in,
// which tracks it and queues it as a job (JexVideoDecoderQueuePacket) on
// the receiver's shared decode pool, or, without one, on the base's own
// dispatcher, which then runs one thread. The job caches the packet, runs
// the checks and decodes what became complete: at once on the dispatcher,
// or as a decode task on the shared pool (JexVideoDecoderDispatchToDecoder),
// one frame layer at a time; while tasks are pending only the frame layer
// being decoded may follow (JexVideoDecoderCheckCurrentDecode). The codec
// plug-in calls every function here with `lock` held, except construction,
// destruction, QueuePacket, Stop and WaitIdle; decoding runs with the lock
// held too, so that jobs of one stream never interleave inside a unit. The
// checks log their refusals and never fail hard. Owner operations (FIR,
// NACK) are called with the lock held: the receiver must not call back
// into the plug-in from them. Shown pictures are handed to the receiver
// without it, by one pool thread at a time in the order shown, at the end
// of the job that showed them (or in WaitIdle).
#ifndef JEX_VIDEO_PLUGIN_CLIENT_JEXVIDEODECODERPLUGIN_H
#define JEX_VIDEO_PLUGIN_CLIENT_JEXVIDEODECODERPLUGIN_H

#include "jex/client/jexcodecplugin.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthreadpool.h"
#include "jex/os/jextimer.h"
#include "jex/rateshaper/jexclockratetracker.h"
#include "jex/video/codeccommon/jexdecodedimageinfo.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/video/payload/jexvideopackettracker.h"

#define JEX_VIDEODECODER_CACHE_SIZE 1024
#define JEX_VIDEODECODER_MAX_SPATIAL_LAYERS 6
#define JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS 8
// (d, q) pairs per temporal layer of the layer table.
#define JEX_VIDEODECODER_MAX_LAYER_PAIRS 132
// tlNeeded values besides a temporal level.
#define JEX_VIDEODECODER_TL_ALL 9
#define JEX_VIDEODECODER_TL_INTRA 8
#define JEX_VIDEODECODER_NO_SS 64
// Asks for one lost packet, the first included: as many on a link that
// loses little, and at most as many however much it loses.
#define JEX_VIDEODECODER_REPAIR_TRIES 3
#define JEX_VIDEODECODER_REPAIR_MAX_TRIES 8
// Decoded pictures held for their playout time at most, and the windows
// over which the path's own delay is the smallest seen.
#define JEX_VIDEODECODER_PLAYOUT_FRAMES 32
#define JEX_VIDEODECODER_PLAYOUT_WINDOWS 4
// Shown pictures waiting for the hand-over to the receiver once the lock
// is let go: as many as one job may show (the pictures held for their
// time and those a repair held back going at once, after a reset say);
// beyond, the oldest waiting is dropped (a listener slower than the
// stream).
#define JEX_VIDEODECODER_HANDOVER_FRAMES 64

// One cached packet.
struct JexVideoDecoderCacheEntry {
  JexDataBuffer payload;  // shares the received payload's block
  int64_t receiveTime;    // ns, monotonic
  uint32_t reserved;      // 0
  uint32_t timestamp;     // RTP
  uint16_t seq;           // RTP
  bool valid;
  bool decoding;  // dispatched, not yet marked decoded
  bool intra;
  uint16_t idrPicId;  // VP8: KEYIDX; VP9: 0
  uint8_t tl0Index;
  bool hasTl0Index;
  uint8_t tid;
  uint8_t d;  // spatial layer
  uint8_t q;  // quality layer
  bool hasLayerInfo;
  uint8_t layerSync;  // VP8: the descriptor's Y bit; VP9: 0
  bool interLayerDependent;
  bool marker;
  bool frameBegin;
  bool frameEnd;
  bool frameFlagsKnown;
  uint8_t ssIndex;  // scalability structure record with the packet; 64 none
  bool fragmentStart;
  bool fragmentEnd;
  // Bytes of the payload descriptor in front of the codec data, as the
  // codec plug-in read it when caching; 0 when not known (reassembly then
  // reads the descriptor again).
  uint32_t descriptorLength;
};

struct JexVideoDecoderLayerPair {
  uint8_t d;
  uint8_t q;
};

struct JexVideoDecoderLayerSize {
  uint32_t width;
  uint32_t height;
  double frameRate;  // 0 when unknown
};

// Constants of the decode and display rules, one read-only copy per codec.
struct JexVideoDecoderConfiguration {
  int64_t maxPacketAge;       // ns
  int64_t maxDisplayLag;      // ns, interactive video
  int64_t maxDisplayLagApp;   // ns, non-interactive video
  bool clockRateCheck;
  uint64_t maxClockRate;      // samples per second
  uint32_t clockRateCutoff;   // frames
  bool multipleConcealment;
  bool dropAllPackets;
};

// Called as writer(decoder, bytes, count, user data); may rewrite the type
// byte to suppress a record's body.
typedef void (*JexVideoDecoderDumpWriter)(void* decoder, uint8_t* bytes, JexSizeT count,
                                          void* userData);

struct JexVideoDecoderFrameState {
  uint32_t timestamp;
  int32_t layersComplete;
  int32_t layersTarget;
  bool intra;
  uint8_t tl;
};

// A decoded picture waiting for its time on the playout schedule.
struct JexVideoDecoderHeldFrame {
  JexVideoFrame frame;  // one use held, its times and properties set
  int64_t due;          // ns, monotonic
  // The layers the codec named for it (JexVideoDecoderTellDecodedLayers),
  // told to the receiver right after the picture.
  bool layersTold;
  uint32_t spatialLayers;
  uint32_t temporalLayers;
};

struct JexVideoDecoderPlugIn;
// The codec's step when the wake-up fires (lock held): the repair timing
// moved on to now, then a scan of the cache.
typedef void (*JexVideoDecoderWakeFunc)(JexVideoDecoderPlugIn* object, int64_t now);

struct JexVideoDecoderPlugIn {
  JexCodecPlugInObject header;  // owner: the JexClientReceiver
  uint32_t maxSpatialLayers;    // 6
  uint32_t sourceType;          // 2 interactive video, 3 non-interactive video
  uint32_t sourceId;
  const char* codecName;        // "codecMimeType" of displayed frames
  JexAllocator* allocator;
  // "Video decoder (source %u)": no thread until a packet needs it, one
  // thread while the receiver offers no decode pool, 256 queued jobs.
  JexThreadPool dispatcher;
  // Released once per waiter when the last job ends (Stop, WaitIdle);
  // 0 of 32768.
  JexSemaphore idleSemaphore;
  // Guards everything below.
  JexCriticalSection lock;
  uint32_t packetsInFlight;
  uint32_t intraPacketsInFlight;
  // Packets the tracker has recorded whose job is not queued yet (the
  // receiving thread parses them between the two): a repair among them is
  // on its way to the cache as much as a queued one.
  uint32_t packetsTracked;
  bool hasPosition;
  uint16_t latestSeq;
  uint32_t latestTimestamp;
  bool anythingDecoded;
  uint16_t highestDecodedSeq;
  bool layerBeginSeen[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS];
  uint16_t layerBeginSeq[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS];
  JexVideoDecoderCacheEntry* cache;  // JEX_VIDEODECODER_CACHE_SIZE entries
  uint32_t temporalLayerCount;
  uint32_t layerPairCount[JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS];
  JexVideoDecoderLayerPair layers[JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS]
                                 [JEX_VIDEODECODER_MAX_LAYER_PAIRS];
  uint32_t spatialLayerCount;
  JexVideoDecoderLayerSize layerSize[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS];
  uint8_t tlNeeded;
  JexVideoDecoderFrameState decoding;
  JexVideoDecoderFrameState tl0;
  uint16_t idrPicId;
  uint8_t tl0Index[JEX_VIDEODECODER_MAX_SPATIAL_LAYERS];
  bool tl0Tracking;
  int32_t layersActive;
  int32_t layersTarget;
  uint16_t lastDecodedSeq;
  uint16_t lateSeq;
  bool hasLateSeq;
  uint32_t tasksPending;
  uint32_t tasksTotal;
  uint32_t lastDispatchedTimestamp;
  uint8_t lastDispatchedD;
  uint8_t lastDispatchedQ;
  bool idrStartPending;
  bool stopping;
  uint32_t idleWaiters;  // threads in WaitIdle or Stop
  struct JexVideoDecoderJob* freeJobs;  // finished job records kept for reuse
  struct JexVideoDecoderJob* reservedJobs;  // the block of records made with the decoder
  bool framePending;
  JexClockRateTracker clockRateTracker;  // last 8 displayed frames
  uint32_t clockRateExceeded;            // consecutive frames above the limit
  JexCodecStatsCallback statsCallback;
  void* statsContext;
  bool statsReset;
  int64_t decodeStart;
  uint64_t decodeTime;  // µs
  uint32_t agedDropCount;
  // Times the decoder found itself too far behind (a base-layer packet
  // that waited over a second, or the repair window where that is longer)
  // and started again from a key picture.
  uint32_t fallenBehindCount;
  // Packets dropped because the decoder's queue was full (lock).
  uint64_t queueFullDrops;
  // The hand-over of shown pictures to the receiver: the receiver's display
  // path and the application's listeners behind it run on a decode pool
  // thread once it has let this lock go, one picture at a time in the
  // order shown, so that a slow listener never holds the receiving thread
  // (which takes the lock for every packet). Their time since showsToldAt
  // (ns, monotonic; 0 none yet), the longest, and how many, told once
  // every ten seconds (written by the thread handing over only).
  int64_t showsToldAt;
  int64_t showNs, showLongestNs;
  uint32_t shows;
  JexVideoDecoderDumpWriter dumpWriter;
  void* dumpUserData;
  bool dumpHeaderSent;
  // Repair of lost packets, timed by the measured round trip and jitter
  // (measured again at most every 100 ms): the interval between asks for
  // one packet, and how long after its first ask a gap is waited for.
  int64_t repairRetry;     // ns
  int64_t repairDeadline;  // ns
  int64_t repairMeasured;  // ns, monotonic; INT64_MIN before the first
  // How much longer than a retry an ask's answer may take (the retry of
  // the end-to-end round trip beyond the next hop's: a relay without the
  // packet fetches it from the sender), and the asks per packet, grown
  // with the loss seen.
  int64_t repairFetch;  // ns
  uint8_t repairTries;
  bool repairBackoff;  // each ask after the second waits twice as long
  // The loss the stream sees (per mille, smoothed; 0 before the first
  // sample), and the tracker's counts at the last sample.
  uint32_t repairLoss;
  uint32_t repairSeenAt;
  uint32_t repairMissedAt;
  // The round trip the repairs themselves take (the latest ask to arrival,
  // smoothed over the tracker's samples, started again from a quicker one
  // once the path's round trip and queue are as short; 0 before the
  // first): the repair timing
  // follows it where it is longer than the connection's, or the
  // connection has none.
  int64_t repairRoundTrip;
  // How far the samples stray from it (their smoothed distance from it,
  // half the first sample at first; 0 before the first).
  int64_t repairDeviation;
  // Pictures held back by a repair are being caught up with: those well
  // behind the newest are shown without counting in the display clock
  // rate, which their burst would otherwise trip.
  bool repairCatchUp;
  // Set by the codec plug-in while a packet job holds the lock, so that
  // the packets queued behind it (counted in packetsInFlight) are told
  // from the one being handled.
  bool inPacketJob;
  // Key-frame requests handed to the receiver, which paces them per
  // stream by the round trip.
  uint64_t intraRequestsSent;
  // When the newest key picture's first packet was cached (ns, monotonic;
  // INT64_MIN none), set by the codec plug-in: a decoder with nothing
  // decoded waits for that picture's repair rather than ask for another.
  int64_t intraCachedAt;
  // Whether the sender takes requests for lost packets (measured with the
  // repair timing): without, nothing is asked and no repair waited for.
  bool repairAllowed;
  // The repair timing's debug line: at most one a second (its changes in
  // between counted), at once when whether requests are taken changes.
  int64_t repairLoggedAt;  // ns, monotonic; INT64_MIN before the first
  uint32_t repairChangesUnlogged;
  // The wake-up at a repair's next retry or deadline, so that a decoder
  // waiting for a repair goes on when no packet comes: a timer on the
  // receiver's timer manager (made on first use; none without a manager),
  // armed for wakeAt (INT64_MAX: not armed), whose callback (which takes
  // no lock of the base) queues a job running the codec's wake step;
  // wakesInFlight counts those jobs (atomic).
  JexTimer wakeTimer;
  bool wakeTimerMade;
  int64_t wakeAt;  // ns, monotonic
  uint32_t wakesInFlight;
  JexVideoDecoderWakeFunc wake;
  // Playout. A shown picture goes to the receiver at its place on the
  // capture-time schedule: the media time of its timestamp, plus the
  // path's own delay (the smallest from media time to decoded seen over
  // the last windows, so decoding is in it), plus playoutDelay. The delay
  // follows playoutTarget (the jitter, and while repairs are under way the
  // time a repair takes): up at once, down slowly, so that a picture whose
  // lost packet is repaired within it comes out in its place, with the
  // pictures held behind the repair after it at their own times, instead
  // of a pause and a burst. Pictures whose time has come go at once;
  // without a wake-up (no timer manager) every picture does.
  int64_t playoutDelay;          // ns
  int64_t playoutTarget;         // ns
  int64_t playoutJitter;         // ns, the stream's jitter as the repair timing measured it
  // ns, the round trip to the next hop (else the stream's; 100 ms while
  // none is known), as the repair timing last measured it.
  int64_t playoutRoundTrip;
  int64_t playoutUpdated;        // ns, monotonic; INT64_MIN before the first
  int64_t playoutRepairAt;       // ns, monotonic: repairs last under way; INT64_MIN never
  // ns, monotonic: the newest repair timed (INT64_MIN none since the
  // schedule started); and how much later than the path's delay the newest
  // pictures were decoded, smoothed over a few pictures: what a queue on
  // the way (or a wait for a repair) adds to a repair now.
  int64_t playoutRepairTimedAt;
  int64_t playoutQueue;
  // ns, the longer of the round trips to the next hop and of the stream
  // as the repair timing last measured them (not the repairs' own);
  // INT64_MAX while neither is known.
  int64_t playoutPresentRoundTrip;
  int64_t playoutFrameInterval;  // ns, smoothed media-time step of pictures; 0 unknown
  bool playoutClock;             // playoutTimestamp and playoutMediaTime are set
  uint32_t playoutTimestamp;     // the newest scheduled picture's RTP timestamp
  int64_t playoutMediaTime;      // ns, its media time (timestamps unwrapped)
  // The smallest delay from media time to decoded per window (INT64_MAX
  // none), the current one first, and when the current one started.
  int64_t playoutOffset[JEX_VIDEODECODER_PLAYOUT_WINDOWS];
  int64_t playoutWindowAt;
  int64_t playoutLastDue;  // ns, monotonic: pictures go out in order
  JexVideoDecoderHeldFrame held[JEX_VIDEODECODER_PLAYOUT_FRAMES];  // a ring
  uint32_t heldFirst;
  uint32_t heldCount;
  // Pictures shown and not yet handed over (a ring), whether a thread is
  // handing them over now (it alone takes them, the lock let go while the
  // receiver has one), the slot the newest shown picture went to (held or
  // handed over; null once told or none), and how many a listener slower
  // than the stream left unshown.
  JexVideoDecoderHeldFrame outgoing[JEX_VIDEODECODER_HANDOVER_FRAMES];
  uint32_t outgoingFirst;
  uint32_t outgoingCount;
  bool handingOver;
  JexVideoDecoderHeldFrame* newestShown;
  uint64_t handOverDrops;
};

extern "C" {

extern const JexVideoDecoderConfiguration kJexVideoDecoderDefaultConfiguration;

// The category name in *slot, registered (with description and groups)
// on first use, so that lines logged before a module starts keep it.
JexLogCategory JexVideoPlugInLookupCategory(JexLogCategory* slot, const char* name,
                                            const char* description, const char* groups);

// The log category "JexVideoDecoderPlugIn" (registered on first use).
JexLogCategory JexVideoDecoderPlugInGetLogCategory(void);

// Builds the base for the receiver's stream. Null, with everything undone,
// when the codec's clock rate is not 90000 or an allocation fails.
JexVideoDecoderPlugIn* JexVideoDecoderConstruct(JexVideoDecoderPlugIn* object, uint32_t sourceType,
                                                uint32_t sourceId, const JexSharedPtr* codec,
                                                JexClientReceiver* receiver,
                                                const JexDecoderRecord* record,
                                                const char* codecName, JexAllocator* allocator);
void JexVideoDecoderDestruct(JexVideoDecoderPlugIn* object);

JexVideoDecoderCacheEntry* JexVideoDecoderGetCacheEntry(JexVideoDecoderPlugIn* object,
                                                        uint16_t seq);
// Shares payload's block and copies the values; false (entry left invalid)
// when the buffer cannot be shared.
bool JexVideoDecoderCacheEntryCacheEntryAssignValues(
    JexVideoDecoderCacheEntry* entry, const JexDataBuffer* payload, uint32_t timestamp,
    uint16_t seq, bool intra, uint16_t idrPicId, uint8_t tl0Index, bool hasTl0Index,
    uint8_t tid, uint8_t d, uint8_t q, bool hasLayerInfo, uint8_t layerSync,
    bool interLayerDependent, bool marker, bool frameBegin, bool frameEnd, bool frameFlagsKnown,
    uint8_t ssIndex, bool fragmentStart, bool fragmentEnd, int64_t receiveTime);
// Releases what an entry still holds before it is reused for seq.
void JexVideoDecoderCheckAndPurgeCacheEntry(JexVideoDecoderPlugIn* object,
                                            JexVideoDecoderCacheEntry* entry, uint16_t seq);

// The checks: true when the packet may be decoded now. *late tells a
// packet of a picture already on its way.
bool JexVideoDecoderCheckTLayer(JexVideoDecoderPlugIn* object, JexVideoDecoderCacheEntry* entry);
bool JexVideoDecoderCheckPacketAge(JexVideoDecoderPlugIn* object, JexVideoDecoderCacheEntry* entry,
                                   int64_t now, const JexVideoDecoderConfiguration* config);
bool JexVideoDecoderCheckIntra(JexVideoDecoderPlugIn* object, const JexVideoDecoderCacheEntry* entry);
bool JexVideoDecoderCheckDqLayer(JexVideoDecoderPlugIn* object, const JexVideoDecoderCacheEntry* entry,
                                 bool* late);
bool JexVideoDecoderCheckTl0Index(JexVideoDecoderPlugIn* object,
                                  const JexVideoDecoderCacheEntry* entry);
bool JexVideoDecoderCheckCurrentDecode(JexVideoDecoderPlugIn* object,
                                       const JexVideoDecoderCacheEntry* entry, bool* late);
// Whether other belongs to first's frame unit; what is "start" or "end".
bool JexVideoDecoderFragmentMatch(JexVideoDecoderPlugIn* object,
                                  const JexVideoDecoderCacheEntry* first,
                                  const JexVideoDecoderCacheEntry* other, bool intraCheck,
                                  const char* what);
// Index of (d, q) in layers[tid]; -1 when absent or tid is beyond the table.
int32_t JexVideoDecoderGetLayerIndex(const JexVideoDecoderPlugIn* object, uint8_t tid, uint8_t d,
                                     uint8_t q);

void JexVideoDecoderMarkPacketDecoded(JexVideoDecoderPlugIn* object, uint16_t firstSeq,
                                      uint16_t lastSeq);
void JexVideoDecoderReset(JexVideoDecoderPlugIn* object);
// Asks the receiver for a key frame unless an intra packet is already in
// flight; the receiver sends at most one request per round trip.
void JexVideoDecoderRequestIntra(JexVideoDecoderPlugIn* object);

// The display gate: whether the decoded picture is shown; *clockRate is
// the display clock rate (-1 for interpolated pictures), measured at the
// time the picture is shown (JexVideoDecoderPlanPlayout).
bool JexVideoDecoderDisplayCurrentFrame(JexVideoDecoderPlugIn* object,
                                        const JexDecodedImageInfo* info, int64_t now,
                                        int64_t* clockRate,
                                        const JexVideoDecoderConfiguration* config);
// Sets the frame's times and properties and hands it to the receiver at
// its playout time: at once when that has come, else held (a use of the
// frame taken) until the wake-up then. A full hold hands the oldest over
// early.
void JexVideoDecoderDisplayVideoFrame(JexVideoDecoderPlugIn* object,
                                      const JexDecodedImageInfo* info, JexVideoFrame* frame,
                                      const uint32_t* displayedWidths,
                                      const uint32_t* displayedHeights,
                                      const uint32_t* cropWidths, const uint32_t* cropHeights,
                                      uint32_t pixelWidth, uint32_t pixelHeight, uint32_t quality,
                                      int64_t now, int64_t clockRate);

// Decoder slots 10 and 11 (level 0 nominal, 1 preferred): from the
// received stream's measured size and frame rate, 50000 and 110000 while
// any is unknown. codecIndex 2 VP8, 3 VP9.
uint32_t JexVideoDecoderGetMeasuredBitRate(JexVideoDecoderPlugIn* object, uint32_t codecIndex,
                                           uint32_t level);
// Decoder slot 12: the rates of the first spatial layer whose area is more
// than half the format's (the last one otherwise; without a layer table
// the received size), corrected by what a non-interactive stream is
// measured to spend. Zeros when a size or the frame rate is 0.
void JexVideoDecoderGetBitRatesForFormat(JexVideoDecoderPlugIn* object, uint32_t codecIndex,
                                         const JexCodecFormat* format, JexCodecBitRates* rates);

// Copies the counters and restarts the aged-drop count.
void JexVideoDecoderGetStats(JexVideoDecoderPlugIn* object, JexVideoDecoderStats* stats);
// Writes one record of the received-stream recording; nothing without a
// writer. body may be null when count is 0.
void JexVideoDecoderWriteDumpRecord(JexVideoDecoderPlugIn* object, uint8_t type,
                                    const uint8_t* body, JexSizeT count);
// Decoder slot 6: the packets back from the newest that the receiver may
// ask for again, as many as the packet cache holds, so that a
// retransmission still finds the picture it completes.
uint32_t JexVideoDecoderGetNackWindowCount(void* object);
// Decoder slots 7 and 9.
void JexVideoDecoderSetStatsCallback(void* object, JexCodecStatsCallback callback, void* context);
void JexVideoDecoderSetPacketDumpCallback(void* object, void* writer, void* userData);

// ---- Receive-path steps shared by the codec plug-ins (lock held)

// The repair timing of a round trip (INT64_MAX: unknown, 100 ms assumed)
// and jitter, one rule for every codec: asks one retry apart, the retry a
// round trip plus four jitters plus 5 ms (at least 10 ms), and a deadline
// of JEX_VIDEODECODER_REPAIR_TRIES retries, at least 150 ms, at most 50 ms
// short of maxDisplayLag where two and a quarter retries (the second
// ask's answer) fit in that, else two and a quarter retries, never above
// 3 s. The display gate and the packet-age check let pictures that waited
// that long through.
void JexVideoDecoderComputeRepairTiming(int64_t roundTrip, int64_t jitter, int64_t maxDisplayLag,
                                        int64_t* retry, int64_t* deadline);
// A stream's repair policy.
struct JexVideoDecoderRepairPolicy {
  int64_t retry;     // ns between asks for one packet
  int64_t answer;    // ns the last ask's answer may take
  int64_t deadline;  // ns after the first ask that a gap is waited for
  uint8_t tries;     // asks per packet, the first included
  bool backoff;      // each wait after the first twice the one before
};
// The repair policy of the end-to-end round trip roundTrip, the round trip
// to the next hop hopRoundTrip (the node that answers first: a relay
// keeping a history answers after one leg; INT64_MAX unknown), the jitter,
// the display lag and the loss seen (per mille). The timing is
// JexVideoDecoderComputeRepairTiming's of roundTrip, its retry shortened
// to the next hop's where that is shorter (the answer stays the
// end-to-end retry); the deadline is at least the repair window's floor,
// 300 ms, or 50 ms short of the display lag where that is less (never
// below 150 ms). The asks grow from JEX_VIDEODECODER_REPAIR_TRIES with the
// loss until one packet in a thousand would still be missing after them,
// never more than JEX_VIDEODECODER_REPAIR_MAX_TRIES, and spread over the
// deadline with each wait twice the one before, as many as begin within
// it; where fewer than JEX_VIDEODECODER_REPAIR_TRIES begin so, that many
// go a retry apart.
void JexVideoDecoderComputeRepairPolicy(int64_t hopRoundTrip, int64_t roundTrip, int64_t jitter,
                                        int64_t maxDisplayLag, uint32_t lossPerMille,
                                        JexVideoDecoderRepairPolicy* policy);
// Before a packet is tracked, and at a wake-up: measures the repair timing
// (and whether the sender takes requests at all: without, nothing is asked
// again and a gap is waited for only a reordering's time) again when it
// is due, hands it to tracker (reask asks again for a packet), runs the
// tracker's retries and deadlines at now and arms the wake-up for the
// next of them.
void JexVideoDecoderUpdateRepair(JexVideoDecoderPlugIn* object, JexVideoPacketTracker* tracker,
                                 int64_t now, const JexVideoDecoderConfiguration* config,
                                 JexVideoPacketTrackerNeededFunc reask);
// Whether the frame unit starting at entry waits for the repair of a packet
// between the last decoded unit and it, so that pictures are decoded in
// order (logged), and marks the pictures after it as caught up with. A
// repair the tracker has seen arrive while its job is still queued, or
// not queued yet, is waited for too. Intra units and a decoder with nothing decoded never
// wait.
bool JexVideoDecoderWaitsForRepair(JexVideoDecoderPlugIn* object,
                                   const JexVideoPacketTracker* tracker,
                                   const JexVideoDecoderCacheEntry* entry);
// Whether a packet between the last decoded unit and entry may still be
// repaired: asked for, and first asked less than the repair window ago (the
// last ask's answer, past the deadline of the pictures waiting for it). A
// lost reference asks for a key frame only once it may not.
bool JexVideoDecoderRepairMayStillCome(JexVideoDecoderPlugIn* object,
                                       const JexVideoPacketTracker* tracker,
                                       const JexVideoDecoderCacheEntry* entry);
// After JexVideoDecoderCheckTl0Index refused entry: a base-layer unit that
// does not follow on predicts from a picture the decoder never had, so once
// that picture is lost for good (no repair of it may still come) a key
// picture is asked for. Every refused unit asks again, and the receiver
// holds one request and repeats it while no key picture comes.
void JexVideoDecoderAskAfterBrokenBase(JexVideoDecoderPlugIn* object,
                                       const JexVideoPacketTracker* tracker,
                                       const JexVideoDecoderCacheEntry* entry);
// The repair window without its slack (see above), ns.
int64_t JexVideoDecoderGetRepairWindow(const JexVideoDecoderPlugIn* object);
// Before a packet numbered seq with this timestamp is tracked: whether it
// resumes the stream after an outage, a run of missing numbers whose
// pictures lie further behind it than a picture may be shown late
// (DisplayCurrentFrame's lag). Repairing them would resend pictures nobody
// sees, one by one, before the stream could go on: instead the decoder
// asks for a key picture at once and waits for it (unless the packet
// begins one: keyStart, its first packet of a key picture's base layer),
// and the caller resets its tracker (with reports, so that the standing
// asks are withdrawn) so that the gap is never asked for. False, nothing
// done, otherwise.
bool JexVideoDecoderResumesAfterOutage(JexVideoDecoderPlugIn* object,
                                       const JexVideoPacketTracker* tracker, uint16_t seq,
                                       uint32_t timestamp, bool keyStart,
                                       const JexVideoDecoderConfiguration* config);
// A packet asked for before and still missing: the standing request is
// withdrawn and made again, so that it goes out afresh; nothing where the
// sender takes no requests.
void JexVideoDecoderAskAgain(JexVideoDecoderPlugIn* object, uint16_t seq);
// Arms the wake-up for at (ns, monotonic; INT64_MAX: nothing to wake for)
// unless one is armed no later; nothing without a wake step, a timer
// manager or while stopping (lock held).
void JexVideoDecoderArmWakeUp(JexVideoDecoderPlugIn* object, int64_t at, int64_t now);

// The playout target (ns) of a stream's jitter, the time a repair takes
// (ask to answer as measured, else the round trip to the next hop), how
// far the repairs' times stray (INT64_MAX while none was timed) and its
// pictures' interval: the jitter, and while repairs are under way
// (repairing) the repair, four times its straying but at most an interval
// (a loss may show only with the next picture, which then comes out late
// by what is not held) and the jitter up to an interval; at most 1 s.
int64_t JexVideoDecoderComputePlayoutTarget(int64_t jitter, int64_t repair, int64_t deviation,
                                            int64_t frameInterval, bool repairing);
// Where a picture of timestamp, decoded at now, stands on the playout
// schedule (ns, monotonic; at least nine sixteenths of a picture interval
// after the previous picture went, so that late ones catch up without a
// burst and within the display gate's clock rate; at most the delay's
// bound after now). Measures the path's delay with it.
int64_t JexVideoDecoderSchedulePlayout(JexVideoDecoderPlugIn* object, uint32_t timestamp,
                                       int64_t now);
// When the picture of timestamp decoded at now would be shown: its place
// on the playout schedule, or now where that has come or no wake-up can
// hold it. Measures nothing (JexVideoDecoderSchedulePlayout at the same
// now gives the same place).
int64_t JexVideoDecoderPlanPlayout(JexVideoDecoderPlugIn* object, uint32_t timestamp, int64_t now);
// Hands the held pictures due by now to the receiver, in order, and arms
// the wake-up for the next one.
void JexVideoDecoderReleaseHeldFrames(JexVideoDecoderPlugIn* object, int64_t now);

// The layers of the picture just passed to JexVideoDecoderDisplayVideoFrame
// (lock held): told to the receiver right after that picture is handed
// over, so that its statistics describe the picture shown; at once when
// the picture went nowhere.
void JexVideoDecoderTellDecodedLayers(JexVideoDecoderPlugIn* object, uint32_t spatial,
                                      uint32_t temporal);

// Called on a huge timestamp jump before the base is reset: the codec
// flushes its decoder and forgets its own pending state.
typedef void (*JexVideoDecoderFlushFunc)(JexVideoDecoderPlugIn* object);
// Bytes of the payload descriptor at the start of a cached payload; 0 when
// it does not parse.
typedef uint32_t (*JexVideoDecoderDescriptorLengthFunc)(const JexDataBuffer* payload);

// The "#PKT" payload of a received packet's map; null when absent.
const JexDataBuffer* JexVideoDecoderGetPayload(const JexRtpExtensionHeaderMap* map);

// Where a scan of the cache for decodable units starts: after the highest
// decoded packet unless a unit start was found beyond it (found, start),
// not before a pending intra start of the scanned layer (pending,
// pendingSeq); a range wider than the cache asks for intra. False when
// there is nothing to scan. entry is the packet that triggered the scan,
// null for a wake-up.
bool JexVideoDecoderScanStart(JexVideoDecoderPlugIn* object, const JexVideoDecoderCacheEntry* entry,
                              uint16_t start, bool found, bool pending, uint16_t pendingSeq,
                              uint16_t* first);

// Moves the cache position to (seq, timestamp): a timestamp more than 60 s
// away resets the decoder (and asks for intra unless intraStart); entries
// skipped over are purged. False when seq is too old for the cache.
bool JexVideoDecoderUpdateCachePosition(JexVideoDecoderPlugIn* object, uint16_t seq,
                                        uint32_t timestamp, bool intraStart,
                                        JexVideoDecoderFlushFunc flush);
// Walks back from entry to its frame unit's first packet; false when it is
// missing (the search is given up, base-layer units ask for intra).
bool JexVideoDecoderFindFirstFragment(JexVideoDecoderPlugIn* object,
                                      const JexVideoDecoderCacheEntry* entry, uint16_t* start);
// From a unit's first packet, its last one and a bound of its reassembled
// length; false while a packet is missing.
bool JexVideoDecoderCheckFragmentation(JexVideoDecoderPlugIn* object,
                                       const JexVideoDecoderCacheEntry* first, uint16_t* end,
                                       JexSizeT* bound);
// Copies the bytes behind each packet's descriptor, first to end, into
// out (reserved to bound plus padding zero bytes). False, nothing to
// decode, when a packet is gone or the unit would exceed bound.
bool JexVideoDecoderAssembleFragments(JexVideoDecoderPlugIn* object,
                                      const JexVideoDecoderCacheEntry* first, uint16_t end,
                                      JexSizeT bound, JexSizeT padding,
                                      JexVideoDecoderDescriptorLengthFunc descriptorLength,
                                      JexDataBuffer* out);

// ---- Jobs on the decode pools (see Threads above)

// The codec's step for one received packet on a pool thread, called
// without the lock; header carries the sequence number, timestamp, marker
// and arrival time only.
typedef void (*JexVideoDecoderPacketFunc)(JexVideoDecoderPlugIn* object, const JexRtpPacket* header,
                                          const JexDataBuffer* payload);
// Reassembles and decodes the unit first..end (lock held); first is the
// cached entry, marked decoding; late: a packet of a picture already past.
typedef void (*JexVideoDecoderDecodeFunc)(JexVideoDecoderPlugIn* object,
                                          JexVideoDecoderCacheEntry* first, uint16_t end,
                                          JexSizeT bound, bool late);
// Scans the cache again after a decoded unit (lock held).
typedef void (*JexVideoDecoderScanFunc)(JexVideoDecoderPlugIn* object);

// The receiver's shared decode pool when it has threads; null otherwise.
JexThreadPool* JexVideoDecoderGetDecodePool(JexVideoDecoderPlugIn* object);
// Counts the packet in flight (intra ones apart) and queues process on the
// receiver's decode pool (never waiting: a full queue drops the packet and,
// where the decoder had decoded, starts it again from a key picture), or on the
// dispatcher grown to one thread. False, counts taken back, with a logged
// reason when neither takes it or the job record cannot be had.
bool JexVideoDecoderQueuePacket(JexVideoDecoderPlugIn* object, const JexRtpPacket* packet,
                                const JexDataBuffer* payload, bool intra,
                                JexVideoDecoderPacketFunc process);
// A packet the tracker has just recorded at now, to be queued next (lock
// held): counted as on its way until JexVideoDecoderQueuePacket takes it
// over or JexVideoDecoderDropTrackedPacket (lock not held) drops it. A
// wake-up is armed for the next retry or deadline of the packets asked
// for, the ask its own arrival made included, and, when it is the newest
// and does not end its picture, for the ask after the stream's tail
// (JexVideoPacketTrackerWatchTail).
void JexVideoDecoderNotePacketTracked(JexVideoDecoderPlugIn* object, JexVideoPacketTracker* tracker,
                                      int64_t now);
void JexVideoDecoderDropTrackedPacket(JexVideoDecoderPlugIn* object);
// Hands a complete unit (first marked decoding by the caller) to a decode
// thread (lock held): without a shared decode pool decode runs at once;
// with one a task is queued when no task is pending or the unit continues
// the frame layer last dispatched, and the task runs decode and then scan.
// A full queue decodes at once (logged). False when the unit may not go
// now (logged; first is then no longer marked decoding).
bool JexVideoDecoderDispatchToDecoder(JexVideoDecoderPlugIn* object,
                                      JexVideoDecoderCacheEntry* first, uint16_t end,
                                      JexSizeT bound, bool late, JexVideoDecoderDecodeFunc decode,
                                      JexVideoDecoderScanFunc scan);
// Waits until no packet job, no decode task and no hand-over is in
// flight; pictures shown outside a job (none is left to hand them over)
// are handed over here. Not from a pool thread.
void JexVideoDecoderWaitIdle(JexVideoDecoderPlugIn* object);
// Refuses further jobs (queued ones end without work) and waits for those
// in flight and for a picture being handed over; the pictures not handed
// over yet are dropped, and none is handed over once it returns. The codec
// plug-in calls it before it tears down its own state.
void JexVideoDecoderStop(JexVideoDecoderPlugIn* object);

// The two characters that name a packet in messages.
char JexVideoDecoderLayerLetter(uint8_t d);
char JexVideoDecoderLevelLetter(const JexVideoDecoderCacheEntry* entry);

}  // extern "C"

#endif
