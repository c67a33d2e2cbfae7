#include "jex/video/plugin/client/jexvideodecoderplugin.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/packetcache/jexrtppacketcache.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoframeproperties.h"

namespace {

const char kName[] = "JexVideoDecoderPlugIn";
const char kDescription[] = "Base of the video decoder plug-ins";
const char kGroups[] = "Codec,Video";
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

#define LOG(level, ...) JEX_LOG(level, JexVideoDecoderPlugInGetLogCategory(), __VA_ARGS__)

const int64_t kMillisecond = 1000000;
// A base-layer packet that waited this long (or the repair window, where
// that is longer) to be decoded: the decoder is too far behind and starts
// again from a key picture.
const int64_t kBaseLayerBehind = 1000 * kMillisecond;
// Timestamp steps beyond this (60 s at 90 kHz) reset the decoder.
const int32_t kHugeTimestampJump = 5400000;
const uint32_t kClockRate = 90000;
// A TL0 index step this far past the TL0 frame hints at a wrapped cycle.
const uint32_t kTl0CycleVideo = 450000;         // 5 s
const uint32_t kTl0CycleApplication = 10800000;  // 120 s
// Repair timing: assumed round trip while none is measured, bounds of the
// retry and the deadline, how often it is measured, and how much longer
// than the deadline a packet waiting behind a gap is kept.
const int64_t kRepairRoundTrip = 100 * 1000000LL;
const int64_t kRepairMargin = 5 * 1000000LL;
const int64_t kRepairMinRetry = 10 * 1000000LL;
const int64_t kRepairMinDeadline = 150 * 1000000LL;
const int64_t kRepairDisplaySlack = 50 * 1000000LL;
// No repair is waited for longer than a sender keeps its packets.
const int64_t kRepairMaxDeadline = JEX_RTP_PACKET_CACHE_HORIZON;
const int64_t kRepairMeasureEvery = 100 * 1000000LL;
const int64_t kRepairSlack = 50 * 1000000LL;
// The least wait after a newest packet that does not end its picture
// before the number after it is asked for: a picture's packets go out
// within a few milliseconds, and the next picture's follow within its
// interval, which shows a lost tail as a gap sooner.
const int64_t kRepairTailFloor = 100 * 1000000LL;
// A newest packet that ends its picture is asked past once this many
// picture intervals (and twice the tail's wait) have gone without the next
// picture, on streams whose pictures come at least every
// kFinalTailMaxInterval. Half a second at 30 pictures a second: longer
// than an encoder leaves out for its rate or a loaded capture stalls, for
// a sender asked for a number it has not sent yet answers with a key
// picture. A slower stream, whose pauses are its own, is not asked past.
const int64_t kFinalTailIntervals = 16;
const int64_t kFinalTailMaxInterval = 100 * 1000000LL;
// The repair window's floor: a lossy link whose round trip is short still
// gets time for the asks its loss needs. The share of lost packets the
// asks may leave missing (per mille), and how many packets make one
// sample of the loss.
const int64_t kRepairWindowFloor = 300 * 1000000LL;
const double kRepairResidual = 0.001;
const uint32_t kRepairLossSample = 128;
// Playout: how long each window of the path's delay lasts, the bound of
// the delay, how long after the last repair the target still counts one,
// how long a repair timed counts as it was measured (later, no longer than
// a repair through the path as it is now would take),
// how fast the delay comes down (ns per second: at least the first, its
// excess over the target a second far above it, at most the second, which
// shows the pictures half as fast again as they were taken), and how early
// a picture may go (less than a display refresh is not worth a wake-up).
const int64_t kPlayoutWindow = 2000 * 1000000LL;
const int64_t kPlayoutMaxDelay = 1000 * 1000000LL;
const int64_t kPlayoutRepairHold = 3000 * 1000000LL;
const int64_t kPlayoutRepairFresh = 500 * 1000000LL;
const int64_t kPlayoutShrinkPerSecond = 100 * 1000000LL;
const int64_t kPlayoutCatchUpPerSecond = 500 * 1000000LL;
const int64_t kPlayoutEarly = 5 * 1000000LL;

JexClientReceiver* Receiver_(JexVideoDecoderPlugIn* o) {
  return (JexClientReceiver*)o->header.owner;
}

// How long after a gap was first asked for its repair may still come: the
// last ask's answer (a base-layer packet is asked for past the deadline of
// the pictures waiting for it, and the pictures held behind it are still
// shown), and at least the deadline.
int64_t Window_(const JexVideoDecoderPlugIn* o) {
  int64_t w = o->repairRetry * o->repairTries + o->repairFetch;
  if (w < o->repairDeadline) w = o->repairDeadline;
  if (w > kRepairMaxDeadline) w = kRepairMaxDeadline;
  return w;
}
// The window and the slack: how old a picture waiting for a repair may be.
int64_t RepairWindow_(const JexVideoDecoderPlugIn* o) { return Window_(o) + kRepairSlack; }

// Takes the repair policy of these round trips, jitter and display lag at
// the loss last seen.
void SetRepairPolicy_(JexVideoDecoderPlugIn* o, int64_t hopRoundTrip, int64_t roundTrip,
                      int64_t jitter, int64_t maxDisplayLag) {
  JexVideoDecoderRepairPolicy p;
  JexVideoDecoderComputeRepairPolicy(hopRoundTrip, roundTrip, jitter, maxDisplayLag, o->repairLoss,
                                     &p);
  o->repairRetry = p.retry;
  o->repairFetch = p.answer - p.retry;
  o->repairDeadline = p.deadline;
  o->repairTries = p.tries;
  o->repairBackoff = p.backoff;
}

// Samples the loss the tracker has seen since the last sample, once enough
// packets came for one: a quarter of each sample counts.
void MeasureLoss_(JexVideoDecoderPlugIn* o, const JexVideoPacketTracker* tracker) {
  uint32_t seen = tracker->packetsSeen - o->repairSeenAt;
  uint32_t missed = tracker->packetsMissed - o->repairMissedAt;
  if (seen < kRepairLossSample) return;
  // A tracker started again (or another's counts) reads as no loss.
  uint32_t sample = missed > seen ? 0 : (uint32_t)((uint64_t)missed * 1000 / seen);
  o->repairLoss = o->repairLoss == 0 ? sample : (3 * o->repairLoss + sample) / 4;
  o->repairSeenAt = tracker->packetsSeen;
  o->repairMissedAt = tracker->packetsMissed;
}

const JexSizeT kDispatcherQueue = 256;
// Job records made with the decoder: as many as its dispatcher can have
// queued, one running and one being queued (a packet's record is taken
// before the queue may refuse it), so that a burst of packets never grows
// the list; a deeper backlog on the receiver's decode pool adds records one
// at a time, kept for reuse as well.
const JexSizeT kReservedJobs = kDispatcherQueue + 2;
const int64_t kIdleMaximum = 32768;
const int64_t kWaitForever = INT64_MAX;

// Drops a buffer's share of its block; most buffers here hold one or are
// empty already, so the common case stays inline.
inline void DropShare_(JexDataBuffer* b) {
  if (b->block == nullptr) return;
  JexDataBufferBlockRelease(b->block);
  b->block = nullptr;
  b->data = nullptr;
  b->length = 0;
  b->bitLength = 0;
}

// Takes a share of other's block into an empty buffer.
inline void TakeShare_(JexDataBuffer* b, const JexDataBuffer* other) {
  JexDataBufferBlockAddRef(other->block);
  *b = *other;
}

}  // namespace

// A job on a decode pool: a received packet to cache and scan for, or a
// unit to decode. Finished records wait in the base's free list, so that
// the steady state allocates none.
struct JexVideoDecoderJob {
  JexVideoDecoderPlugIn* object;
  JexVideoDecoderJob* next;
  JexVideoDecoderPacketFunc process;
  JexRtpPacket header;  // sequence number, timestamp, marker, time
  JexDataBuffer payload;
  bool intra;
  JexVideoDecoderDecodeFunc decode;
  JexVideoDecoderScanFunc scan;
  uint16_t seq;
  uint16_t end;
  JexSizeT bound;
  bool idrStart;
  bool late;
};

namespace {

void InitializeJob_(JexVideoDecoderPlugIn* o, JexVideoDecoderJob* j) {
  memset(j, 0, sizeof *j);
  j->object = o;
  JexRtpPacketConstruct(&j->header, o->allocator);
  JexDataBufferConstructDefault(&j->payload);
}

// Lock held. Null when no record can be had.
JexVideoDecoderJob* TakeJob_(JexVideoDecoderPlugIn* o) {
  JexVideoDecoderJob* j = o->freeJobs;
  if (j != nullptr) {
    o->freeJobs = j->next;
    return j;
  }
  j = (JexVideoDecoderJob*)JexAllocatorAllocate(o->allocator, sizeof *j);
  if (j == nullptr) return nullptr;
  InitializeJob_(o, j);
  return j;
}

// Lock held; drops what the record holds and keeps it for reuse.
void PutJob_(JexVideoDecoderPlugIn* o, JexVideoDecoderJob* j) {
  DropShare_(&j->payload);
  j->next = o->freeJobs;
  o->freeJobs = j;
}

void FreeJob_(JexVideoDecoderPlugIn* o) {
  JexVideoDecoderJob* j = o->freeJobs;
  o->freeJobs = j->next;
  JexDataBufferDestruct(&j->payload);
  JexRtpPacketDestruct(&j->header);
  const uintptr_t at = (uintptr_t)j, first = (uintptr_t)o->reservedJobs;
  if (at < first || at >= first + kReservedJobs * sizeof *j)
    JexAllocatorDeallocate(o->allocator, j, sizeof *j);
}

// Lock held.
bool Busy_(const JexVideoDecoderPlugIn* o) {
  return o->packetsInFlight > 0 || o->tasksPending > 0 || o->handingOver ||
         __atomic_load_n(&o->wakesInFlight, __ATOMIC_ACQUIRE) > 0;
}

void HandOver_(JexVideoDecoderPlugIn* o);
void DropOldestOutgoing_(JexVideoDecoderPlugIn* o);

// Lock held: wakes every waiter once nothing is in flight.
void SignalIdle_(JexVideoDecoderPlugIn* o) {
  if (Busy_(o)) return;
  for (uint32_t i = 0; i < o->idleWaiters; ++i) JexSemaphoreRelease(&o->idleSemaphore);
}

void WaitIdle_(JexVideoDecoderPlugIn* o, bool stop) {
  JexCriticalSectionEnter(&o->lock);
  if (stop) __atomic_store_n(&o->stopping, true, __ATOMIC_RELEASE);
  ++o->idleWaiters;
  for (;;) {
    // Pictures shown with no job left to hand them over (on the receiving
    // thread, say) go from here.
    if (!stop && !Busy_(o) && o->outgoingCount > 0) HandOver_(o);
    if (!Busy_(o)) break;
    JexCriticalSectionLeave(&o->lock);
    JexSemaphoreWaitTimeout(&o->idleSemaphore, kWaitForever);
    JexCriticalSectionEnter(&o->lock);
  }
  --o->idleWaiters;
  // Once stopped nothing is handed over: what waits is dropped.
  if (o->stopping)
    while (o->outgoingCount > 0) DropOldestOutgoing_(o);
  JexCriticalSectionLeave(&o->lock);
}

void RunPacket_(void* argument) {
  auto* j = (JexVideoDecoderJob*)argument;
  JexVideoDecoderPlugIn* o = j->object;
  // An intra packet stops counting as on its way once its job starts: a
  // refusal of the packet itself must be able to ask for intra.
  JexCriticalSectionEnter(&o->lock);
  bool stopping = o->stopping;
  if (j->intra) --o->intraPacketsInFlight;
  JexCriticalSectionLeave(&o->lock);
  if (!stopping) j->process(o, &j->header, &j->payload);
  JexCriticalSectionEnter(&o->lock);
  --o->packetsInFlight;
  PutJob_(o, j);
  HandOver_(o);
  SignalIdle_(o);
  JexCriticalSectionLeave(&o->lock);
}

void RunDecode_(void* argument) {
  auto* j = (JexVideoDecoderJob*)argument;
  JexVideoDecoderPlugIn* o = j->object;
  JexCriticalSectionEnter(&o->lock);
  if (!o->stopping) {
    // The entry may have been purged or reused while the task waited.
    JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(o, j->seq);
    if (e->valid && e->seq == j->seq && e->decoding) j->decode(o, e, j->end, j->bound, j->late);
  }
  if (o->tasksPending == 0 || o->tasksTotal == 0) {
    LOG(JEX_LOGLEVEL_ERROR, "Decoder packet error.");
  } else {
    --o->tasksPending;
    --o->tasksTotal;
  }
  if (o->tasksPending != o->tasksTotal) LOG(JEX_LOGLEVEL_ERROR, "Decoder packet error.");
  if (j->idrStart) o->idrStartPending = false;
  if (!o->stopping) j->scan(o);
  PutJob_(o, j);
  HandOver_(o);
  SignalIdle_(o);
  JexCriticalSectionLeave(&o->lock);
}

bool Interactive_(const JexVideoDecoderPlugIn* o) { return o->sourceType != 3; }
// How far behind the newest picture a picture may still be shown: the
// display lag of its kind, or the repair window when that is longer (a
// picture that waited for a repair is as far behind as the wait).
int64_t DisplayLag_(const JexVideoDecoderPlugIn* o, const JexVideoDecoderConfiguration* config) {
  int64_t lag = Interactive_(o) ? config->maxDisplayLag : config->maxDisplayLagApp;
  if (lag < RepairWindow_(o)) lag = RepairWindow_(o);
  return lag;
}

// seq a lies after b in 16-bit serial order.
bool After_(uint16_t a, uint16_t b) { return (int16_t)(a - b) > 0; }
bool TimestampAfter_(uint32_t a, uint32_t b) { return (int32_t)(a - b) > 0; }

void Release_(JexVideoDecoderCacheEntry* e) { DropShare_(&e->payload); }

// The prefix of every refusal: "Not decoding %c%c packet seq ...: ".
void Refuse_(JexVideoDecoderPlugIn* o, JexLogLevel level, const JexVideoDecoderCacheEntry* e,
             const char* format, ...) __attribute__((format(printf, 4, 5)));
void Refuse_(JexVideoDecoderPlugIn* o, JexLogLevel level, const JexVideoDecoderCacheEntry* e,
             const char* format, ...) {
  if (!JexLogIsEnabled(level, JexVideoDecoderPlugInGetLogCategory())) return;
  char reason[256];
  va_list args;
  va_start(args, format);
  vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  LOG(level, "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: %s",
      JexVideoDecoderLayerLetter(e->d), JexVideoDecoderLevelLetter(e), (int)e->seq,
      (unsigned long)e->timestamp, (unsigned long)e->payload.length, o->sourceId, reason);
}

void ClearLayerTable_(JexVideoDecoderPlugIn* o) {
  o->temporalLayerCount = 0;
  memset(o->layerPairCount, 0, sizeof o->layerPairCount);
  o->spatialLayerCount = 0;
  memset(o->layerSize, 0, sizeof o->layerSize);
}

void LogNotDisplayed_(const JexVideoDecoderPlugIn* o, const JexDecodedImageInfo* info,
                      int64_t now, const char* reason) {
  LOG(JEX_LOGLEVEL_DEBUG,
      "Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic time "
      "%lld.%09ld: %s",
      info->interpolated ? "interpolated " : "",
      o->decoding.intra ? 'I' : (char)('0' + o->decoding.tl), o->sourceId,
      (unsigned long)info->timestamp, (long long)(now / 1000000000), (long)(now % 1000000000),
      reason);
}

// ---- Playout (lock held)

// Forgets the schedule: the next picture starts it again.
void ResetPlayout_(JexVideoDecoderPlugIn* o) {
  o->playoutDelay = 0;
  o->playoutTarget = 0;
  o->playoutJitter = 0;
  o->playoutRoundTrip = kRepairRoundTrip;
  o->playoutUpdated = INT64_MIN;
  o->playoutRepairAt = INT64_MIN;
  o->playoutRepairTimedAt = INT64_MIN;
  o->playoutPresentRoundTrip = INT64_MAX;
  o->playoutQueue = 0;
  o->playoutFrameInterval = 0;
  o->playoutClock = false;
  for (int64_t& w : o->playoutOffset) w = INT64_MAX;
  o->playoutWindowAt = INT64_MIN;
  o->playoutLastDue = INT64_MIN;
}

// The delay follows the target: up at once (the pictures held behind a
// repair are due later anyway), down by kPlayoutShrinkPerSecond near it
// and by its excess a second far above it. A congested path's repairs
// take most of a second, through the queues that made the loss; once the
// queues are gone, a delay that came down at the near rate alone held
// every picture that much late for five to eight seconds more.
void UpdatePlayoutDelay_(JexVideoDecoderPlugIn* o, int64_t now) {
  bool repairing = o->repairAllowed && o->playoutRepairAt != INT64_MIN &&
                   now - o->playoutRepairAt < kPlayoutRepairHold;
  // What a repair takes as measured (ask to answer), else the round trip
  // to the next hop, which answers the asks, else the stream's. A measure
  // no newer repair followed for a while counts no longer than a repair
  // takes now: the round trip (the longer of the next hop's and the
  // stream's; no bound while neither is known) and the queue the newest
  // pictures came through. Repairs timed through the full queues of a
  // fall of the capacity (a key picture's of most of a second) otherwise
  // held every picture that much late for the whole hold after the
  // queues were gone.
  int64_t repair = o->repairRoundTrip > 0 ? o->repairRoundTrip : o->playoutRoundTrip;
  bool stale = o->playoutRepairTimedAt == INT64_MIN ||
               now - o->playoutRepairTimedAt >= kPlayoutRepairFresh;
  if (stale && o->playoutPresentRoundTrip != INT64_MAX) {
    int64_t present = o->playoutPresentRoundTrip + o->playoutQueue;
    if (present < repair) repair = present;
  }
  const int64_t deviation = o->repairRoundTrip > 0 ? o->repairDeviation : INT64_MAX;
  int64_t target = JexVideoDecoderComputePlayoutTarget(o->playoutJitter, repair, deviation,
                                                       o->playoutFrameInterval, repairing);
  int64_t elapsed = o->playoutUpdated == INT64_MIN || now < o->playoutUpdated ? 0 : now - o->playoutUpdated;
  if (elapsed > kPlayoutWindow) elapsed = kPlayoutWindow;
  o->playoutUpdated = now;
  int64_t delay = o->playoutDelay;
  if (target >= delay) {
    delay = target;
  } else {
    int64_t rate = delay - target;
    if (rate < kPlayoutShrinkPerSecond) rate = kPlayoutShrinkPerSecond;
    if (rate > kPlayoutCatchUpPerSecond) rate = kPlayoutCatchUpPerSecond;
    delay -= rate * elapsed / 1000000000;
    if (delay < target) delay = target;
  }
  int64_t change = target - o->playoutTarget;
  if (change > 20 * kMillisecond || change < -20 * kMillisecond)
    LOG(JEX_LOGLEVEL_DEBUG,
        "Playout target for source %u: %lld ms (%s, a repair taking %lld ms; now %lld ms).",
        o->sourceId, (long long)(target / kMillisecond),
        repairing ? "repairs under way" : "jitter only", (long long)(repair / kMillisecond),
        (long long)(delay / kMillisecond));
  o->playoutTarget = target;
  o->playoutDelay = delay;
}

// What MediaTime_ would give for timestamp, and the picture interval it
// would leave, measuring nothing.
int64_t PeekMediaTime_(const JexVideoDecoderPlugIn* o, uint32_t timestamp, int64_t* interval) {
  *interval = o->playoutFrameInterval;
  if (!o->playoutClock) return 0;
  int32_t step = (int32_t)(timestamp - o->playoutTimestamp);
  int64_t t = o->playoutMediaTime + (int64_t)step * 1000000000 / kClockRate;
  int64_t took = (int64_t)step * 1000000000 / kClockRate;
  // A pause of the camera is no picture interval.
  if (step > 0 && took <= 200 * kMillisecond)
    *interval = *interval == 0 ? took : *interval + (took - *interval) / 8;
  return t;
}

// The media time of timestamp (ns, from the first picture scheduled on),
// following the newest picture; the interval between pictures is
// measured on the way.
int64_t MediaTime_(JexVideoDecoderPlugIn* o, uint32_t timestamp) {
  int64_t interval;
  int64_t t = PeekMediaTime_(o, timestamp, &interval);
  if (!o->playoutClock) {
    o->playoutClock = true;
  } else if ((int32_t)(timestamp - o->playoutTimestamp) <= 0) {
    return t;
  }
  o->playoutFrameInterval = interval;
  o->playoutTimestamp = timestamp;
  o->playoutMediaTime = t;
  return t;
}

// What PathDelay_ would give for sample at now, measuring nothing: the
// windows it would move past at now drop their smallest.
int64_t PeekPathDelay_(const JexVideoDecoderPlugIn* o, int64_t sample, int64_t now) {
  int64_t passed = 0;
  if (o->playoutWindowAt != INT64_MIN && now > o->playoutWindowAt) {
    passed = (now - o->playoutWindowAt) / kPlayoutWindow;
    if (passed > JEX_VIDEODECODER_PLAYOUT_WINDOWS) passed = JEX_VIDEODECODER_PLAYOUT_WINDOWS;
  }
  int64_t least = sample;
  for (int64_t i = 0; i < JEX_VIDEODECODER_PLAYOUT_WINDOWS - passed; ++i)
    if (o->playoutOffset[i] < least) least = o->playoutOffset[i];
  return least;
}

// Where a picture of media time media on a path of delay path goes on the
// schedule, decoded at now: in order, and pictures late for their time
// (held behind a repair that came after it, or come together from a queue
// on the way) catch up a little slower than twice the picture rate, the
// fastest the display gate lets through, rather than in a burst; at most
// the delay's bound after now.
int64_t PlayoutDue_(const JexVideoDecoderPlugIn* o, int64_t media, int64_t path, int64_t interval,
                    int64_t now) {
  int64_t due = media + path + o->playoutDelay;
  const int64_t spacing = interval / 2 + interval / 16;
  if (o->playoutLastDue != INT64_MIN && due < o->playoutLastDue + spacing)
    due = o->playoutLastDue + spacing;
  if (due > now + kPlayoutMaxDelay) due = now + kPlayoutMaxDelay;
  return due;
}

// The path's delay: the smallest of the windows' after sample joined the
// current one.
int64_t PathDelay_(JexVideoDecoderPlugIn* o, int64_t sample, int64_t now) {
  int64_t least = PeekPathDelay_(o, sample, now);
  if (o->playoutWindowAt == INT64_MIN) o->playoutWindowAt = now;
  for (int i = 0; i < JEX_VIDEODECODER_PLAYOUT_WINDOWS && now - o->playoutWindowAt >= kPlayoutWindow;
       ++i) {
    for (int k = JEX_VIDEODECODER_PLAYOUT_WINDOWS - 1; k > 0; --k)
      o->playoutOffset[k] = o->playoutOffset[k - 1];
    o->playoutOffset[0] = INT64_MAX;
    o->playoutWindowAt += kPlayoutWindow;
  }
  if (now - o->playoutWindowAt >= kPlayoutWindow) o->playoutWindowAt = now;
  if (sample < o->playoutOffset[0]) o->playoutOffset[0] = sample;
  return least;
}

void WakeTimerFired_(JexTimer*, void* data);

// Whether the wake-up can be armed (made on first use): a wake step, a
// timer manager, not stopping. Pictures are held only then.
bool CanWake_(JexVideoDecoderPlugIn* o) {
  if (o->wake == nullptr || o->stopping) return false;
  if (!o->wakeTimerMade) {
    JexTimerManager* manager = JexClientReceiverGetTimerManager(Receiver_(o));
    if (manager == nullptr || JexTimerConstruct(&o->wakeTimer, WakeTimerFired_, o, manager) == nullptr)
      return false;
    o->wakeTimerMade = true;
  }
  return true;
}

// Hands a picture to the receiver for display (lock not held; the thread
// handing over alone), timing it: the receiver's display path and the
// application's listeners behind it run here, so what they take (a
// renderer that calls the application for every stream under one lock, a
// slow listener) holds this thread, and the stream's later pictures wait
// for it. Told once every ten seconds per stream.
void Deliver_(JexVideoDecoderPlugIn* o, JexVideoDecoderHeldFrame* h) {
  const int64_t started = JexTimeGetCurrentMonotonicTime();
  JexClientReceiverProcessVideoFrame(Receiver_(o), &h->frame);
  if (h->layersTold) JexClientReceiverSetDecodedLayers(Receiver_(o), h->spatialLayers, h->temporalLayers);
  const int64_t ended = JexTimeGetCurrentMonotonicTime();
  const int64_t took = ended - started;
  o->showNs += took;
  if (took > o->showLongestNs) o->showLongestNs = took;
  ++o->shows;
  if (o->showsToldAt == 0) o->showsToldAt = started;
  if (ended - o->showsToldAt < 10000 * kMillisecond) return;
  JEX_LOG_INFO(JexClientReceiverGetCategory(),
               "source %u: %u pictures handed to display in %lld ms, %.2f ms each on average, "
               "the longest %.2f ms",
               o->sourceId, o->shows, (long long)((ended - o->showsToldAt) / kMillisecond),
               (double)o->showNs / o->shows / 1e6, (double)o->showLongestNs / 1e6);
  o->showsToldAt = ended;
  o->showNs = o->showLongestNs = 0;
  o->shows = 0;
}

// Drops the oldest picture waiting for the hand-over (lock held).
void DropOldestOutgoing_(JexVideoDecoderPlugIn* o) {
  JexVideoDecoderHeldFrame* h = &o->outgoing[o->outgoingFirst];
  if (o->newestShown == h) o->newestShown = nullptr;
  JexVideoFrameDestruct(&h->frame);
  o->outgoingFirst = (o->outgoingFirst + 1) % JEX_VIDEODECODER_HANDOVER_FRAMES;
  --o->outgoingCount;
}

// Shows a picture (lock held): it joins the pictures waiting for the
// hand-over, which the job showing it makes once the lock is let go.
// from is a held slot whose picture moves, or null for frame, whose use
// is shared. A listener slower than the stream leaves the oldest unshown.
void Show_(JexVideoDecoderPlugIn* o, JexVideoFrame* frame, JexVideoDecoderHeldFrame* from) {
  if (o->outgoingCount == JEX_VIDEODECODER_HANDOVER_FRAMES) {
    DropOldestOutgoing_(o);
    if (o->handOverDrops++ == 0)
      LOG(JEX_LOGLEVEL_WARNING,
          "source %u: the pictures shown are not taken as fast as they come; the oldest waiting is "
          "dropped",
          o->sourceId);
    JexClientReceiverAddFrameNotDisplayed(Receiver_(o), false);
  }
  JexVideoDecoderHeldFrame* slot =
      &o->outgoing[(o->outgoingFirst + o->outgoingCount) % JEX_VIDEODECODER_HANDOVER_FRAMES];
  if (from != nullptr) {
    *slot = *from;  // the use moves with it
    JexSharedPtrConstructDefault(&from->frame);
    if (o->newestShown == from) o->newestShown = slot;
  } else {
    if (JexVideoFrameConstructCopy(&slot->frame, frame) == nullptr) {
      o->newestShown = nullptr;
      return;
    }
    slot->due = 0;
    slot->layersTold = false;
    o->newestShown = slot;
  }
  ++o->outgoingCount;
}

// Hands the pictures waiting over to the receiver, oldest first, unless a
// thread does already (lock held, let go while the receiver has each one;
// not on the receiving thread). Stopping ends it; what waits then is
// dropped by the stop.
void HandOver_(JexVideoDecoderPlugIn* o) {
  if (o->handingOver) return;
  o->handingOver = true;
  while (o->outgoingCount > 0 && !o->stopping) {
    JexVideoDecoderHeldFrame h = o->outgoing[o->outgoingFirst];
    JexVideoDecoderHeldFrame* slot = &o->outgoing[o->outgoingFirst];
    JexSharedPtrConstructDefault(&slot->frame);
    if (o->newestShown == slot) o->newestShown = nullptr;
    o->outgoingFirst = (o->outgoingFirst + 1) % JEX_VIDEODECODER_HANDOVER_FRAMES;
    --o->outgoingCount;
    JexCriticalSectionLeave(&o->lock);
    Deliver_(o, &h);
    JexVideoFrameDestruct(&h.frame);
    JexCriticalSectionEnter(&o->lock);
  }
  o->handingOver = false;
}

// Hands frame to the receiver at due: at once when due has come and
// nothing is held before it, else held (a use taken) for the wake-up.
void PlayOut_(JexVideoDecoderPlugIn* o, JexVideoFrame* frame, int64_t due, int64_t now) {
  JexVideoDecoderReleaseHeldFrames(o, now);
  if (o->heldCount == 0 && (due <= now + kPlayoutEarly || !CanWake_(o))) {
    Show_(o, frame, nullptr);
    return;
  }
  if (o->heldCount == JEX_VIDEODECODER_PLAYOUT_FRAMES) {
    // Bounded: the oldest goes early.
    JexVideoDecoderHeldFrame* oldest = &o->held[o->heldFirst];
    Show_(o, nullptr, oldest);
    o->heldFirst = (o->heldFirst + 1) % JEX_VIDEODECODER_PLAYOUT_FRAMES;
    --o->heldCount;
  }
  JexVideoDecoderHeldFrame* slot =
      &o->held[(o->heldFirst + o->heldCount) % JEX_VIDEODECODER_PLAYOUT_FRAMES];
  if (JexVideoFrameConstructCopy(&slot->frame, frame) == nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "Unable to hold a picture of source %u for its time: showing it now",
        o->sourceId);
    JexVideoDecoderReleaseHeldFrames(o, INT64_MAX);
    Show_(o, frame, nullptr);
    return;
  }
  slot->due = due;
  slot->layersTold = false;
  o->newestShown = slot;
  ++o->heldCount;
  JexVideoDecoderArmWakeUp(o, o->held[o->heldFirst].due, now);
}

}  // namespace

extern "C" {

const JexVideoDecoderConfiguration kJexVideoDecoderDefaultConfiguration = {
    150 * kMillisecond, 500 * kMillisecond, 1000 * kMillisecond, true, 180000, 3, false, false};

JexLogCategory JexVideoPlugInLookupCategory(JexLogCategory* slot, const char* name,
                                            const char* description, const char* groups) {
  JexLogCategory c = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogFindCategory(name);
  if (c == JEX_LOGCATEGORY_INVALID) c = JexLogRegisterCategoryWithGroups(name, description, groups);
  __atomic_store_n(slot, c, __ATOMIC_RELEASE);
  return c;
}

JexLogCategory JexVideoDecoderPlugInGetLogCategory(void) {
  return JexVideoPlugInLookupCategory(&g_category, kName, kDescription, kGroups);
}

char JexVideoDecoderLayerLetter(uint8_t d) {
  switch (d) {
    case 0: return 'L';
    case 1: return 'S';
    case 2: return 'T';
    case 255: return '*';
    default: return (char)('R' + d);
  }
}

char JexVideoDecoderLevelLetter(const JexVideoDecoderCacheEntry* e) {
  return e->intra ? 'I' : (char)('0' + (e->tid % 10));
}

JexVideoDecoderPlugIn* JexVideoDecoderConstruct(JexVideoDecoderPlugIn* o, uint32_t sourceType,
                                                uint32_t sourceId, const JexSharedPtr* codec,
                                                JexClientReceiver* receiver,
                                                const JexDecoderRecord* record,
                                                const char* codecName, JexAllocator* allocator) {
  memset(o, 0, sizeof *o);
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr || c->clockRate != kClockRate) {
    LOG(JEX_LOGLEVEL_ERROR, "Unsupported clock rate %u for video decoder; should be 90000",
        c == nullptr ? 0u : c->clockRate);
    return nullptr;
  }
  o->maxSpatialLayers = JEX_VIDEODECODER_MAX_SPATIAL_LAYERS;
  o->sourceType = sourceType;
  o->sourceId = sourceId;
  o->codecName = codecName;
  o->allocator = allocator;
  char poolName[48];
  if (JexCriticalSectionConstruct(&o->lock) == nullptr) return nullptr;
  if (JexSemaphoreConstructWithCount(&o->idleSemaphore, 0, kIdleMaximum) == nullptr) goto undoLock;
  JexClockRateTrackerConstruct(&o->clockRateTracker, 8, allocator);
  o->cache = (JexVideoDecoderCacheEntry*)JexAllocatorAllocateArray(
      allocator, JEX_VIDEODECODER_CACHE_SIZE, sizeof(JexVideoDecoderCacheEntry));
  if (o->cache == nullptr) goto undoTracker;
  for (JexSizeT i = 0; i < JEX_VIDEODECODER_CACHE_SIZE; ++i) {
    memset(&o->cache[i], 0, sizeof o->cache[i]);
    JexDataBufferConstructDefault(&o->cache[i].payload);
    o->cache[i].ssIndex = JEX_VIDEODECODER_NO_SS;
  }
  o->reservedJobs = (JexVideoDecoderJob*)JexAllocatorAllocateArray(allocator, kReservedJobs,
                                                                   sizeof(JexVideoDecoderJob));
  if (o->reservedJobs == nullptr) goto undoCache;
  for (JexSizeT i = kReservedJobs; i-- > 0;) {
    InitializeJob_(o, &o->reservedJobs[i]);
    o->reservedJobs[i].next = o->freeJobs;
    o->freeJobs = &o->reservedJobs[i];
  }
  snprintf(poolName, sizeof poolName, "Video decoder (source %u)", sourceId);
  if (JexThreadPoolConstruct(&o->dispatcher, poolName, JexThreadGetMediaPriority(), nullptr, 0,
                             kDispatcherQueue, allocator) == nullptr)
    goto undoJobs;
  if (!JexCodecPlugInObjectConstruct(&o->header, codec, record, receiver)) goto undoPool;
  o->tlNeeded = JEX_VIDEODECODER_TL_INTRA;
  o->statsReset = true;
  SetRepairPolicy_(o, INT64_MAX, INT64_MAX, 0, kJexVideoDecoderDefaultConfiguration.maxDisplayLag);
  o->repairMeasured = INT64_MIN;
  o->repairAllowed = true;
  o->repairLoggedAt = INT64_MIN;
  o->repairChangesUnlogged = 0;
  o->wakeAt = INT64_MAX;
  o->intraCachedAt = INT64_MIN;
  ResetPlayout_(o);
  return o;
undoPool:
  JexThreadPoolDestruct(&o->dispatcher);
undoJobs:
  while (o->freeJobs != nullptr) FreeJob_(o);
  JexAllocatorDeallocateArray(allocator, o->reservedJobs, kReservedJobs, sizeof(JexVideoDecoderJob));
undoCache:
  JexAllocatorDeallocateArray(allocator, o->cache, JEX_VIDEODECODER_CACHE_SIZE,
                              sizeof(JexVideoDecoderCacheEntry));
undoTracker:
  JexClockRateTrackerDestruct(&o->clockRateTracker);
  JexSemaphoreDestruct(&o->idleSemaphore);
undoLock:
  JexCriticalSectionDestruct(&o->lock);
  return nullptr;
}

void JexVideoDecoderDestruct(JexVideoDecoderPlugIn* o) {
  JexVideoDecoderStop(o);
  if (o->wakeTimerMade) JexTimerDestruct(&o->wakeTimer);
  // Pictures still held are not shown: the receiver is going.
  for (; o->heldCount > 0; --o->heldCount) {
    JexVideoFrameDestruct(&o->held[o->heldFirst].frame);
    o->heldFirst = (o->heldFirst + 1) % JEX_VIDEODECODER_PLAYOUT_FRAMES;
  }
  while (o->outgoingCount > 0) DropOldestOutgoing_(o);
  JexThreadPoolDestruct(&o->dispatcher);
  while (o->freeJobs != nullptr) FreeJob_(o);
  JexAllocatorDeallocateArray(o->allocator, o->reservedJobs, kReservedJobs, sizeof(JexVideoDecoderJob));
  JexSemaphoreDestruct(&o->idleSemaphore);
  for (JexSizeT i = 0; i < JEX_VIDEODECODER_CACHE_SIZE; ++i) JexDataBufferDestruct(&o->cache[i].payload);
  JexAllocatorDeallocateArray(o->allocator, o->cache, JEX_VIDEODECODER_CACHE_SIZE,
                              sizeof(JexVideoDecoderCacheEntry));
  JexClockRateTrackerDestruct(&o->clockRateTracker);
  JexCriticalSectionDestruct(&o->lock);
  JexCodecPlugInObjectDestruct(&o->header);
}

JexVideoDecoderCacheEntry* JexVideoDecoderGetCacheEntry(JexVideoDecoderPlugIn* o, uint16_t seq) {
  return &o->cache[seq % JEX_VIDEODECODER_CACHE_SIZE];
}

bool JexVideoDecoderCacheEntryCacheEntryAssignValues(
    JexVideoDecoderCacheEntry* e, const JexDataBuffer* payload, uint32_t timestamp, uint16_t seq,
    bool intra, uint16_t idrPicId, uint8_t tl0Index, bool hasTl0Index, uint8_t tid, uint8_t d,
    uint8_t q, bool hasLayerInfo, uint8_t layerSync, bool interLayerDependent, bool marker,
    bool frameBegin, bool frameEnd, bool frameFlagsKnown, uint8_t ssIndex, bool fragmentStart,
    bool fragmentEnd, int64_t receiveTime) {
  e->valid = false;
  if (e->payload.block == nullptr) {
    TakeShare_(&e->payload, payload);
  } else if (JexDataBufferAssign(&e->payload, payload) == nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "Data buffer assign failed");
    return false;
  }
  e->receiveTime = receiveTime;
  e->reserved = 0;
  e->timestamp = timestamp;
  e->seq = seq;
  e->decoding = false;
  e->intra = intra;
  e->idrPicId = idrPicId;
  e->tl0Index = tl0Index;
  e->hasTl0Index = hasTl0Index;
  e->tid = tid;
  e->d = d;
  e->q = q;
  e->hasLayerInfo = hasLayerInfo;
  e->layerSync = layerSync;
  e->interLayerDependent = interLayerDependent;
  e->marker = marker;
  e->frameBegin = frameBegin;
  e->frameEnd = frameEnd;
  e->frameFlagsKnown = frameFlagsKnown;
  e->ssIndex = ssIndex;
  e->fragmentStart = fragmentStart;
  e->fragmentEnd = fragmentEnd;
  e->descriptorLength = 0;
  e->valid = true;
  return true;
}

void JexVideoDecoderCheckAndPurgeCacheEntry(JexVideoDecoderPlugIn* o, JexVideoDecoderCacheEntry* e,
                                            uint16_t seq) {
  if (e->payload.block == nullptr && e->payload.length == 0) return;
  if (e->valid)
    LOG(JEX_LOGLEVEL_DEBUG,
        "Cache entry has not been purged after cache cycled: source %u, old %c%c packet with RTP "
        "seq %d, current RTP seq %d",
        o->sourceId, JexVideoDecoderLayerLetter(e->d), JexVideoDecoderLevelLetter(e), (int)e->seq,
        (int)seq);
  else
    LOG(JEX_LOGLEVEL_ERROR, "Invalid cache entry has data! (current RTP seq %d for source %u)",
        (int)seq, o->sourceId);
  Release_(e);
}

// ---- Checks

bool JexVideoDecoderCheckTLayer(JexVideoDecoderPlugIn* o, JexVideoDecoderCacheEntry* e) {
  if (o->tlNeeded == JEX_VIDEODECODER_TL_ALL) return true;
  char needed;
  if (o->tlNeeded == JEX_VIDEODECODER_TL_INTRA) {
    if (e->intra) return true;
    needed = 'I';
  } else {
    if (e->tid <= o->tlNeeded) return true;
    needed = (char)('0' + o->tlNeeded);
  }
  // A decoder that joined after the key picture (shown late, or its first
  // packets refused) has nothing to refer to until the next one: a
  // base-layer picture asks for it rather than waiting for it, unless a
  // key picture came in part and its repair may still come; then every
  // picture after it is kept for when it completes.
  bool awaited = needed == 'I' && !o->anythingDecoded && o->intraCachedAt != INT64_MIN &&
                 JexTimeGetCurrentMonotonicTime() - o->intraCachedAt < RepairWindow_(o);
  const bool ask = needed == 'I' && !o->anythingDecoded && e->tid == 0 && !awaited;
  const bool discard = e->tid > 0 && !awaited;
  Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "tLayer %c is needed.  %s.%s", needed,
          discard ? "Discarding" : "Preserving in buffer", ask ? "  Requesting Intra." : "");
  if (discard) Release_(e);
  if (ask) JexVideoDecoderRequestIntra(o);
  return false;
}

namespace {

// The decoder, too far behind to catch up by decoding what waits for it,
// starts again from a key picture, asked for now (lock held).
void StartAgainFromKeyPicture_(JexVideoDecoderPlugIn* o) {
  ++o->fallenBehindCount;
  JexVideoDecoderReset(o);
  JexVideoDecoderRequestIntra(o);
}

}  // namespace

bool JexVideoDecoderCheckPacketAge(JexVideoDecoderPlugIn* o, JexVideoDecoderCacheEntry* e,
                                   int64_t now, const JexVideoDecoderConfiguration* config) {
  if (e->intra) return true;
  bool current = e->timestamp == o->decoding.timestamp && o->anythingDecoded;
  if (current && o->decoding.layersComplete > 0) return true;
  int64_t age = now - e->receiveTime;
  // A packet may wait behind a gap for as long as the gap's repair may
  // still come.
  int64_t limit = RepairWindow_(o);
  if (limit < config->maxPacketAge) limit = config->maxPacketAge;
  if (!e->hasLayerInfo || e->tid == 0) {
    // A base-layer packet is never dropped alone: the pictures after it
    // refer to it. One that waited far longer than any repair takes (the
    // decoder starved of the processor, its queue seconds deep) says the
    // decoder is too far behind to catch up by decoding what waits: it
    // starts again from the next key picture, asked for now, instead of
    // decoding (and not showing) seconds of old pictures.
    const int64_t behind = limit > kBaseLayerBehind ? limit : kBaseLayerBehind;
    if (age <= behind || !o->anythingDecoded) return true;
    ++o->agedDropCount;
    LOG(JEX_LOGLEVEL_WARNING,
        "source %u: packet %u waited %ld ms to be decoded; the decoder is too far behind and "
        "starts again from a key picture",
        o->sourceId, (unsigned)e->seq, (long)(age / kMillisecond));
    StartAgainFromKeyPicture_(o);
    return false;
  }
  if (age <= limit) return true;
  ++o->agedDropCount;
  Refuse_(o, JEX_LOGLEVEL_INFO, e, "too long since received (%ld ms).", (long)(age / kMillisecond));
  if (!current) Release_(e);
  return false;
}

bool JexVideoDecoderCheckIntra(JexVideoDecoderPlugIn* o, const JexVideoDecoderCacheEntry* e) {
  if (!e->intra) return true;
  if (o->anythingDecoded && e->timestamp == o->tl0.timestamp) return true;
  if (e->frameFlagsKnown && !e->frameBegin) {
    Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "packet is not first packet of Intra frame.");
    return false;
  }
  return true;
}

int32_t JexVideoDecoderGetLayerIndex(const JexVideoDecoderPlugIn* o, uint8_t tid, uint8_t d,
                                     uint8_t q) {
  if (tid >= o->temporalLayerCount || tid >= JEX_VIDEODECODER_MAX_TEMPORAL_LAYERS) return -1;
  for (uint32_t i = 0; i < o->layerPairCount[tid]; ++i)
    if (o->layers[tid][i].d == d && o->layers[tid][i].q == q) return (int32_t)i;
  return -1;
}

bool JexVideoDecoderCheckDqLayer(JexVideoDecoderPlugIn* o, const JexVideoDecoderCacheEntry* e,
                                 bool* late) {
  *late = false;
  bool independent = !e->interLayerDependent;
  if (!o->anythingDecoded) {
    if (e->intra && (!e->hasLayerInfo || (e->d == 0 && e->q == 0) || independent)) return true;
    Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "not LI when nothing decoded.");
    return false;
  }
  if (o->temporalLayerCount == 0) {
    if (!TimestampAfter_(o->decoding.timestamp, e->timestamp)) return true;
    Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "currently decoding frame with ts %lu.",
            (unsigned long)o->decoding.timestamp);
    return false;
  }
  int32_t index = JexVideoDecoderGetLayerIndex(o, e->tid, e->d, e->q);
  if (index >= (int32_t)o->maxSpatialLayers) {
    Refuse_(o, JEX_LOGLEVEL_DEBUG, e,
            "S layer is %d when decoder configured to support only %u layers", (int)index,
            o->maxSpatialLayers);
    return false;
  }
  if (!e->intra) {
    bool base = e->tid == 0 && !TimestampAfter_(e->timestamp, o->tl0.timestamp);
    if (index < 0) {
      Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "d=%d q=%d is not a known S Layer for TL %d.%s", (int)e->d,
              (int)e->q, (int)e->tid, base ? "  Requesting Intra." : "");
      if (base) JexVideoDecoderRequestIntra(o);
      return false;
    }
    if (index >= o->layersActive) {
      bool request = base && index >= o->layersTarget;
      Refuse_(o, JEX_LOGLEVEL_DEBUG, e,
              "S layer %d is not active (%d layers active, %d layers target).%s", (int)index,
              (int)o->layersActive, (int)o->layersTarget, request ? "  Requesting Intra." : "");
      if (request) JexVideoDecoderRequestIntra(o);
      return false;
    }
  }
  if (e->timestamp == o->decoding.timestamp) {
    if (index == o->decoding.layersComplete) return true;
    Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "currently decoding layer %d (%c).",
            (int)o->decoding.layersComplete, o->decoding.intra ? 'I' : (char)('0' + o->decoding.tl));
    return false;
  }
  if (e->tid == 0 && e->timestamp == o->tl0.timestamp) {
    if (!e->intra && index >= o->layersActive) {
      Refuse_(o, JEX_LOGLEVEL_DEBUG, e,
              "layer %c (%d) is not active (%d layers active, %d layers target).",
              JexVideoDecoderLayerLetter(e->d), (int)index, (int)o->layersActive,
              (int)o->layersTarget);
      return false;
    }
    if (index == o->tl0.layersComplete) {
      *late = true;
      return true;
    }
    Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "currently decoding %c0.", JexVideoDecoderLayerLetter(e->d));
    return false;
  }
  bool lowest = index == 0 || independent;
  if (lowest && TimestampAfter_(e->timestamp, o->decoding.timestamp)) return true;
  if (e->tid == 0 && lowest && TimestampAfter_(e->timestamp, o->tl0.timestamp)) return true;
  Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "currently decoding frame with ts %lu.",
          (unsigned long)o->decoding.timestamp);
  return false;
}

bool JexVideoDecoderCheckTl0Index(JexVideoDecoderPlugIn* o, const JexVideoDecoderCacheEntry* e) {
  if (e->intra || !e->hasTl0Index || !e->hasLayerInfo) return true;
  if (JexVideoDecoderGetLayerIndex(o, 0, e->d, e->q) > 0) return true;
  if (o->layersTarget <= 0) {
    LOG(JEX_LOGLEVEL_DEBUG,
        "Not checking TL0 index of %c%c packet seq %d ts %lu length %lu from source %u: packet is "
        "SLyr %d (%c) when only %d target layers (%d active layers).",
        JexVideoDecoderLayerLetter(e->d), JexVideoDecoderLevelLetter(e), (int)e->seq,
        (unsigned long)e->timestamp, (unsigned long)e->payload.length, o->sourceId, (int)e->d,
        JexVideoDecoderLayerLetter(e->d), (int)o->layersTarget, (int)o->layersActive);
    return true;
  }
  if (!o->tl0Tracking) return true;
  uint8_t current = o->tl0Index[0];
  char letter = JexVideoDecoderLayerLetter(e->d);
  if (e->idrPicId != o->idrPicId) {
    Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "packet has IDR Pic Id %d when latest %c IDR Pic Id index is %d.",
            (int)e->idrPicId, letter, (int)o->idrPicId);
    return false;
  }
  int32_t needed = o->layersTarget;
  if (e->tl0Index == current) {
    if (e->tid == 0) {
      if (e->timestamp == o->tl0.timestamp) return true;
      LOG(JEX_LOGLEVEL_INFO,
          "Packet TL0 index %d == current TL0 index, but current TL0 frame timestamp is %lu.  "
          "Requesting Intra.",
          (int)e->tl0Index, (unsigned long)o->tl0.timestamp);
      JexVideoDecoderRequestIntra(o);
      return false;
    }
    if (o->tl0.layersComplete < needed) {
      Refuse_(o, JEX_LOGLEVEL_DEBUG, e,
              "previous TL0 frame (index %d) has not completed its base layer.", (int)current);
      return false;
    }
    return true;
  }
  if (e->tl0Index == (uint8_t)(current + 1)) {
    if (e->tid > 0) {
      Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "packet has TL0 index %d when latest %c TL0 index is %d.",
              (int)e->tl0Index, letter, (int)current);
      return false;
    }
    if (o->tl0.layersComplete < needed) {
      Refuse_(o, JEX_LOGLEVEL_DEBUG, e,
              "previous TL0 frame (index %d) has completed only %d layers (of target %d).",
              (int)current, (int)o->tl0.layersComplete, (int)needed);
      return false;
    }
    bool interactive = Interactive_(o);
    uint32_t threshold = interactive ? kTl0CycleVideo : kTl0CycleApplication;
    uint32_t gap = e->timestamp - o->tl0.timestamp;
    if (TimestampAfter_(e->timestamp, o->tl0.timestamp) && gap > threshold)
      LOG(JEX_LOGLEVEL_WARNING,
          "TL0 sequence cycle?  Previous TL0 frame (index %d) for source %u is %lu samples older "
          "(%lu vs. %lu) than %c%c packet %d (index %d), threshold for %s is %lu samples",
          (int)current, o->sourceId, (unsigned long)gap, (unsigned long)o->tl0.timestamp,
          (unsigned long)e->timestamp, letter, JexVideoDecoderLevelLetter(e), (int)e->seq,
          (int)e->tl0Index, interactive ? "video" : "application", (unsigned long)threshold);
    return true;
  }
  Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "packet has TL0 index %d when latest %c TL0 index is %d.",
          (int)e->tl0Index, letter, (int)current);
  return false;
}

bool JexVideoDecoderCheckCurrentDecode(JexVideoDecoderPlugIn* o, const JexVideoDecoderCacheEntry* e,
                                       bool* late) {
  *late = false;
  if (e->timestamp == o->lastDispatchedTimestamp && e->d == o->lastDispatchedD &&
      e->q == o->lastDispatchedQ && !o->idrStartPending)
    return true;
  if (o->anythingDecoded && e->tid == 0 && e->timestamp == o->tl0.timestamp &&
      e->timestamp != o->decoding.timestamp && e->timestamp != o->lastDispatchedTimestamp) {
    int32_t index = JexVideoDecoderGetLayerIndex(o, 0, e->d, e->q);
    if (index >= o->tl0.layersComplete) {
      *late = true;
      if (!o->hasLateSeq || After_(o->lateSeq, e->seq)) o->lateSeq = e->seq;
      o->hasLateSeq = true;
    }
  }
  if (JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexVideoDecoderPlugInGetLogCategory()))
    LOG(JEX_LOGLEVEL_DEBUG,
        "Not decoding %s%c%c packet seq %d ts %lu length %lu from source %u: %lu current decode "
        "tasks active (%lu total) of frame with ts %lu d=%u q=%u%s.",
        *late ? "late " : "", JexVideoDecoderLayerLetter(e->d), JexVideoDecoderLevelLetter(e),
        (int)e->seq, (unsigned long)e->timestamp, (unsigned long)e->payload.length, o->sourceId,
        (unsigned long)o->tasksPending, (unsigned long)o->tasksTotal,
        (unsigned long)o->lastDispatchedTimestamp, (unsigned)o->lastDispatchedD,
        (unsigned)o->lastDispatchedQ, o->idrStartPending ? " (IDR start)" : "");
  return false;
}

bool JexVideoDecoderFragmentMatch(JexVideoDecoderPlugIn* o, const JexVideoDecoderCacheEntry* first,
                                  const JexVideoDecoderCacheEntry* other, bool intraCheck,
                                  const char* what) {
  const char* failed = nullptr;
  if (intraCheck && first->intra != other->intra)
    failed = " (isIntraPart check failed)";
  else if (first->timestamp != other->timestamp)
    failed = " (ts mismatch)";
  else if (first->hasLayerInfo && other->hasLayerInfo) {
    if (first->tid != other->tid)
      failed = " (temp layer mismatch)";
    else if (first->d != other->d)
      failed = " (spatial layer mismatch)";
    else if (first->q != other->q)
      failed = " (quality layer mismatch)";
  }
  if (failed != nullptr) {
    LOG(JEX_LOGLEVEL_WARNING,
        "Found %c%c packet seq=%d ts=%lu not matching %c%c packet seq=%d ts=%lu from source %u "
        "when searching for fragmentation unit %s.%s",
        JexVideoDecoderLayerLetter(other->d), JexVideoDecoderLevelLetter(other), (int)other->seq,
        (unsigned long)other->timestamp, JexVideoDecoderLayerLetter(first->d),
        JexVideoDecoderLevelLetter(first), (int)first->seq, (unsigned long)first->timestamp,
        o->sourceId, what, failed);
    return false;
  }
  if (other->payload.length == 0) {
    LOG(JEX_LOGLEVEL_INFO,
        "Found %c%c packet seq=%d ts=%lu from source %u with no cached data when searching for "
        "fragmentation unit %s for seq=%d.",
        JexVideoDecoderLayerLetter(other->d), JexVideoDecoderLevelLetter(other), (int)other->seq,
        (unsigned long)other->timestamp, o->sourceId, what, (int)first->seq);
    return false;
  }
  return true;
}

// ---- Decode state

void JexVideoDecoderMarkPacketDecoded(JexVideoDecoderPlugIn* o, uint16_t firstSeq, uint16_t lastSeq) {
  uint16_t count = (uint16_t)(lastSeq - firstSeq);
  if (count >= JEX_VIDEODECODER_CACHE_SIZE) count = JEX_VIDEODECODER_CACHE_SIZE - 1;
  // Asked once per unit: the line is per packet.
  bool debug = JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexVideoDecoderPlugInGetLogCategory());
  for (uint16_t k = 0; k <= count; ++k) {
    uint16_t seq = (uint16_t)(firstSeq + k);
    JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(o, seq);
    if (!e->valid || e->seq != seq) continue;
    if (debug)
      LOG(JEX_LOGLEVEL_DEBUG, "Marked %c%c (rtp seq %d) decoded for source %u",
          JexVideoDecoderLayerLetter(e->d), JexVideoDecoderLevelLetter(e), (int)seq, o->sourceId);
    Release_(e);
    e->decoding = false;
    if (e->intra && e->frameFlagsKnown && e->frameBegin && e->d == 0) {
      uint16_t from = (uint16_t)(o->latestSeq - JEX_VIDEODECODER_CACHE_SIZE);
      LOG(JEX_LOGLEVEL_DEBUG, "source %u: purging cache entries in range [%d, %d).", o->sourceId,
          (int)from, (int)seq);
      for (uint16_t s = from; s != seq; ++s) {
        JexVideoDecoderCacheEntry* old = JexVideoDecoderGetCacheEntry(o, s);
        if (old->valid && old->seq == s) Release_(old);
      }
    }
  }
}

void JexVideoDecoderReset(JexVideoDecoderPlugIn* o) {
  for (JexSizeT i = 0; i < JEX_VIDEODECODER_CACHE_SIZE; ++i) {
    Release_(&o->cache[i]);
    o->cache[i].valid = false;
    o->cache[i].decoding = false;
  }
  memset(o->layerBeginSeen, 0, sizeof o->layerBeginSeen);
  memset(o->tl0Index, 0, sizeof o->tl0Index);
  o->idrPicId = 0;
  o->tl0Tracking = false;
  ClearLayerTable_(o);
  memset(&o->decoding, 0, sizeof o->decoding);
  memset(&o->tl0, 0, sizeof o->tl0);
  o->tlNeeded = JEX_VIDEODECODER_TL_INTRA;
  o->layersActive = 0;
  o->layersTarget = 0;
  o->lastDecodedSeq = 0;
  o->anythingDecoded = false;
  JexClockRateTrackerReset(&o->clockRateTracker);
  o->clockRateExceeded = 0;
  o->repairCatchUp = false;
  o->intraCachedAt = INT64_MIN;
  // The pictures held go now, and the schedule starts again with the new
  // timestamps.
  JexVideoDecoderReleaseHeldFrames(o, INT64_MAX);
  ResetPlayout_(o);
  LOG(JEX_LOGLEVEL_INFO, "Reset video decoder for source %u.", o->sourceId);
}

void JexVideoDecoderRequestIntra(JexVideoDecoderPlugIn* o) {
  if (o->intraPacketsInFlight > 0) return;
  ++o->intraRequestsSent;
  JexClientReceiverSendFir(Receiver_(o));
}

// ---- Display

bool JexVideoDecoderDisplayCurrentFrame(JexVideoDecoderPlugIn* o, const JexDecodedImageInfo* info,
                                        int64_t now, int64_t* clockRate,
                                        const JexVideoDecoderConfiguration* config) {
  char reason[320];
  if (!info->display) {
    LogNotDisplayed_(o, info, now, "decoded image info has display == false");
    return false;
  }
  bool interactive = Interactive_(o);
  if (!interactive && o->decoding.layersComplete < o->decoding.layersTarget) {
    snprintf(reason, sizeof reason,
             "application frame has concealment (frame has completed %d layers of %d)",
             (int)o->decoding.layersComplete, (int)o->decoding.layersTarget);
    LogNotDisplayed_(o, info, now, reason);
    return false;
  }
  const int64_t lag = DisplayLag_(o, config);
  uint32_t samples = (uint32_t)((int64_t)kClockRate * lag / 1000000000);
  int32_t behind = (int32_t)(o->latestTimestamp - info->timestamp);
  if (behind > 0 && (uint32_t)behind > samples) {
    snprintf(reason, sizeof reason,
             "frame is %lu samples older than latest received (%lu vs. %lu), threshold for %s is "
             "%lld.%09ld s (%lu samples at %lu samples per sec ).",
             (unsigned long)behind, (unsigned long)info->timestamp,
             (unsigned long)o->latestTimestamp, interactive ? "video" : "application",
             (long long)(lag / 1000000000), (long)(lag % 1000000000), (unsigned long)samples,
             (unsigned long)kClockRate);
    LogNotDisplayed_(o, info, now, reason);
    return false;
  }
  if (info->interpolated) {
    *clockRate = -1;
    return true;
  }
  if (o->repairCatchUp) {
    // Every picture behind the newest comes in the burst, the last ones
    // too, and none of them counts in the display clock rate, which goes
    // on from the pictures before the wait with the newest.
    if (behind > 0) {
      *clockRate = 0;
      return true;
    }
    o->repairCatchUp = false;
  }
  // Measured at the time the picture is shown, which the playout
  // schedule sets: pictures that came together from a queue on the way
  // go out spaced, and counted at their decode time the third of them
  // was refused though none would have been shown faster than the gate
  // allows.
  const int64_t shown = JexVideoDecoderPlanPlayout(o, info->timestamp, now);
  uint64_t rate = JexClockRateTrackerGetRate(&o->clockRateTracker, info->timestamp, shown);
  JexClockRateTrackerAddSample(&o->clockRateTracker, info->timestamp, shown);
  *clockRate = (int64_t)rate;
  if (config->clockRateCheck) {
    if (rate > config->maxClockRate)
      ++o->clockRateExceeded;
    else
      o->clockRateExceeded = 0;
    if (o->clockRateExceeded >= config->clockRateCutoff) {
      snprintf(reason, sizeof reason,
               "measured clock rate (currently %lu) has been more than %lu for %lu frames (cutoff "
               "is %lu).",
               (unsigned long)rate, (unsigned long)config->maxClockRate,
               (unsigned long)o->clockRateExceeded, (unsigned long)config->clockRateCutoff);
      LogNotDisplayed_(o, info, now, reason);
      return false;
    }
  }
  return true;
}

void JexVideoDecoderDisplayVideoFrame(JexVideoDecoderPlugIn* o, const JexDecodedImageInfo* info,
                                      JexVideoFrame* frame, const uint32_t* displayedWidths,
                                      const uint32_t* displayedHeights, const uint32_t* cropWidths,
                                      const uint32_t* cropHeights, uint32_t pixelWidth,
                                      uint32_t pixelHeight, uint32_t quality, int64_t now,
                                      int64_t clockRate) {
  JexClientReceiver* receiver = Receiver_(o);
  int64_t elapsed = JexClientReceiverGetElapsedTime(receiver, info->timestamp, kClockRate);
  int64_t wallClock = JexClientReceiverGetWallClockTime(receiver, info->timestamp);
  JexMediaFrameSetTimes(frame, elapsed, wallClock);
  JexProperties* p = JexVideoFrameGetProperties(frame);
  JexPropertiesSetUint(p, "pixelWidth", pixelWidth, true);
  JexPropertiesSetUint(p, "pixelHeight", pixelHeight, true);
  JexPropertiesSetUint(p, "rotation", 0, true);
  JexPropertiesSetBool(p, "mirrored", false, true);
  JexPropertiesSetUint(p, "quality", quality, true);
  JexPropertiesSetBool(p, "interpolated", info->interpolated != 0, true);
  JexMediaFrameSetCodecMimeTypeCStr(frame, o->codecName);
  // In the frame's own kinds, so that JexVideoFrameGetSpatialLayerInfo reads them.
  (void)JexVideoFrameSetSpatialLayerInfo(frame, (JexSizeT)(o->layersActive > 0 ? o->layersActive : 0),
                                         o->spatialLayerCount, o->decoding.tl);
  JexPropertiesSetBool(p, "concealed", info->concealed != 0, true);
  char path[48];
  uint32_t count = o->spatialLayerCount;
  if (count > JEX_VIDEODECODER_MAX_SPATIAL_LAYERS) count = JEX_VIDEODECODER_MAX_SPATIAL_LAYERS;
  for (uint32_t i = 0; i < count; ++i) {
    const JexVideoDecoderLayerSize* size = &o->layerSize[i];
    uint32_t width = size->width, height = size->height;
    bool precise = false;
    if ((int32_t)i < o->layersActive && displayedWidths[i] != 0 && displayedHeights[i] != 0) {
      bool known = size->width != 0 && size->height != 0;
      bool asCropped = displayedWidths[i] == size->width - cropWidths[i] &&
                       displayedHeights[i] == size->height - cropHeights[i];
      bool asTable = displayedWidths[i] == size->width && displayedHeights[i] == size->height;
      if (known && !asCropped && !asTable)
        LOG(JEX_LOGLEVEL_WARNING,
            "Decoder reported source %u layer %d has resolution %d x %d, but SS info reports "
            "resolution %d x %d and crop %d x %d",
            o->sourceId, (int)i, (int)displayedWidths[i], (int)displayedHeights[i],
            (int)size->width, (int)size->height, (int)cropWidths[i], (int)cropHeights[i]);
      width = displayedWidths[i];
      height = displayedHeights[i];
      precise = true;
    }
    snprintf(path, sizeof path, "layers.%u.width", i);
    JexPropertiesSetUint(p, path, width, true);
    snprintf(path, sizeof path, "layers.%u.height", i);
    JexPropertiesSetUint(p, path, height, true);
    snprintf(path, sizeof path, "layers.%u.precice", i);
    JexPropertiesSetBool(p, path, precise, true);
    snprintf(path, sizeof path, "layers.%u.fps", i);
    JexPropertiesSetUint(p, path, (uint32_t)size->frameRate, true);
    snprintf(path, sizeof path, "layers.%u.qp", i);
    JexPropertiesSetUint(p, path, info->qp[i], true);
    if ((int32_t)i < o->layersActive) {
      snprintf(path, sizeof path, "layers.%u.concealed", i);
      JexPropertiesSetBool(p, path, (int32_t)i >= o->decoding.layersComplete, true);
    }
  }
  PlayOut_(o, frame, JexVideoDecoderSchedulePlayout(o, info->timestamp, now), now);
  LOG(JEX_LOGLEVEL_DEBUG,
      "Displaying %slevel %c frame from source %u with timestamp %lu at monotonic time %lld.%09ld: "
      "%d layers decoded, %d rendered; current display clock rate %lu.",
      info->interpolated ? "interpolated " : "",
      o->decoding.intra ? 'I' : (char)('0' + o->decoding.tl), o->sourceId,
      (unsigned long)info->timestamp, (long long)(now / 1000000000), (long)(now % 1000000000),
      (int)o->decoding.layersComplete, (int)o->layersActive, (unsigned long)clockRate);
}

// ---- Statistics and recording

void JexVideoDecoderGetStats(JexVideoDecoderPlugIn* o, JexVideoDecoderStats* s) {
  memset(s, 0, sizeof *s);
  s->spatialLayerCount = o->spatialLayerCount;
  s->temporalLayerCount = o->temporalLayerCount;
  s->temporalLevel = o->decoding.tl;
  s->decodeTime = o->decodeTime;
  s->frameRate = (uint32_t)o->layerSize[0].frameRate;
  s->agedDropCount = o->agedDropCount;
  o->agedDropCount = 0;
  s->sourceId = o->sourceId;
  int32_t top = o->layersActive - 1;
  if (top >= 0 && top < JEX_VIDEODECODER_MAX_SPATIAL_LAYERS) {
    s->width = o->layerSize[top].width;
    s->height = o->layerSize[top].height;
  }
}

void JexVideoDecoderWriteDumpRecord(JexVideoDecoderPlugIn* o, uint8_t type, const uint8_t* body,
                                    JexSizeT count) {
  if (o->dumpWriter == nullptr) return;
  uint8_t t = type;
  o->dumpWriter(o, &t, 1, o->dumpUserData);
  if (t != type || count == 0) return;
  o->dumpWriter(o, (uint8_t*)body, count, o->dumpUserData);
}

uint32_t JexVideoDecoderGetNackWindowCount(void* object) {
  (void)object;
  return JEX_VIDEODECODER_CACHE_SIZE;
}

void JexVideoDecoderSetStatsCallback(void* object, JexCodecStatsCallback callback, void* context) {
  auto* o = (JexVideoDecoderPlugIn*)object;
  JexCriticalSectionEnter(&o->lock);
  o->statsCallback = callback;
  o->statsContext = context;
  JexCriticalSectionLeave(&o->lock);
}

void JexVideoDecoderSetPacketDumpCallback(void* object, void* writer, void* userData) {
  auto* o = (JexVideoDecoderPlugIn*)object;
  JexCriticalSectionEnter(&o->lock);
  o->dumpWriter = (JexVideoDecoderDumpWriter)writer;
  o->dumpUserData = userData;
  if (writer != nullptr && !o->dumpHeaderSent) {
    static const uint8_t kHeader[] = {1, 3, 2, 0};
    JexVideoDecoderWriteDumpRecord(o, 6, kHeader, sizeof kHeader);
    o->dumpHeaderSent = true;
  }
  JexCriticalSectionLeave(&o->lock);
}

// ---- Receive-path steps

void JexVideoDecoderComputeRepairTiming(int64_t roundTrip, int64_t jitter, int64_t maxDisplayLag,
                                        int64_t* retry, int64_t* deadline) {
  const int64_t kLong = 10 * 1000000000LL;  // beyond any wait that could still be shown
  int64_t rtt = roundTrip == INT64_MAX || roundTrip < 0 ? kRepairRoundTrip : roundTrip;
  if (rtt > kLong) rtt = kLong;
  int64_t j = jitter < 0 ? 0 : jitter > kLong ? kLong : jitter;
  int64_t r = rtt + 4 * j + kRepairMargin;
  if (r < kRepairMinRetry) r = kRepairMinRetry;
  // Within the display lag where the round trip allows, else long enough
  // for the second ask's answer (a lost retransmission is as likely as a
  // lost packet) and a quarter retry of jitter beyond.
  int64_t most = maxDisplayLag - kRepairDisplaySlack;
  if (most < 2 * r + r / 4) most = 2 * r + r / 4;
  if (most > kRepairMaxDeadline) most = kRepairMaxDeadline;
  if (most < kRepairMinDeadline) most = kRepairMinDeadline;
  int64_t d = r * JEX_VIDEODECODER_REPAIR_TRIES;
  if (d < kRepairMinDeadline) d = kRepairMinDeadline;
  if (d > most) d = most;
  *retry = r;
  *deadline = d;
}

void JexVideoDecoderComputeRepairPolicy(int64_t hopRoundTrip, int64_t roundTrip, int64_t jitter,
                                        int64_t maxDisplayLag, uint32_t lossPerMille,
                                        JexVideoDecoderRepairPolicy* policy) {
  int64_t retry = 0, deadline = 0;
  JexVideoDecoderComputeRepairTiming(roundTrip, jitter, maxDisplayLag, &retry, &deadline);
  policy->answer = retry;
  // The node that answers first is asked again once its answer is late;
  // the deadline stays the end-to-end one, for the repairs it must fetch.
  if (hopRoundTrip != INT64_MAX && hopRoundTrip >= 0) {
    int64_t hop = 0, unused = 0;
    JexVideoDecoderComputeRepairTiming(hopRoundTrip, jitter, maxDisplayLag, &hop, &unused);
    if (hop < retry) retry = hop;
  }
  int64_t floor = maxDisplayLag - kRepairDisplaySlack;
  if (floor > kRepairWindowFloor) floor = kRepairWindowFloor;
  if (floor > kPlayoutMaxDelay) floor = kPlayoutMaxDelay;
  if (floor < kRepairMinDeadline) floor = kRepairMinDeadline;
  if (deadline < floor) deadline = floor;
  // Each ask fails about as often as a packet is lost (the request and
  // the answer cross the links the packet did).
  double loss = lossPerMille >= 1000 ? 0.999 : lossPerMille / 1000.0;
  uint32_t tries = JEX_VIDEODECODER_REPAIR_TRIES;
  double left = loss * loss * loss;
  while (left > kRepairResidual * (1 + 1e-9) && tries < JEX_VIDEODECODER_REPAIR_MAX_TRIES) {
    left *= loss;
    ++tries;
  }
  // The asks spread over the deadline, each wait twice the one before (an
  // answer held in a queue on the way is not asked for again at once),
  // as many as begin within it; where fewer than the least fit so, they
  // go a retry apart.
  uint32_t fit = 1;
  while (fit < JEX_VIDEODECODER_REPAIR_MAX_TRIES && ((1LL << fit) - 1) * retry < deadline) ++fit;
  policy->backoff = fit >= JEX_VIDEODECODER_REPAIR_TRIES;
  if (!policy->backoff) tries = JEX_VIDEODECODER_REPAIR_TRIES;
  else if (tries > fit) tries = fit;
  policy->retry = retry;
  policy->deadline = deadline;
  policy->tries = (uint8_t)tries;
}

int64_t JexVideoDecoderComputePlayoutTarget(int64_t jitter, int64_t repair, int64_t deviation,
                                            int64_t frameInterval, bool repairing) {
  auto bounded = [](int64_t v) { return v < 0 ? 0 : v > kPlayoutMaxDelay ? kPlayoutMaxDelay : v; };
  int64_t j = bounded(jitter);
  if (!repairing) return j;
  // The repair as measured holds the path's jitter already; the stream's
  // own (which a layered picture's packets sent apart inflate) adds at
  // most a picture interval. A loss seen within its picture (a later
  // packet of it came) is repaired in its place; a lost last packet shows
  // only with the next picture, and that picture comes out late by the
  // part of the interval not held and by what its repair takes over the
  // measure. Repairs that keep their time (a near sender or relay, a
  // path without a queue) hold little of it: such a picture is at most
  // about an interval late, the ones after it catching up, where holding
  // the interval made every picture that much later while losses last
  // (most of the delay). Repairs through a queue stray with it, and a
  // picture late by that and an interval more is a pause: they hold the
  // whole interval, as do repairs not timed yet.
  int64_t interval = bounded(frameInterval);
  if (interval > 0 && j > interval) j = interval;
  const int64_t spread = deviation == INT64_MAX ? interval : bounded(deviation);
  const int64_t held = spread >= interval / 4 ? interval : 4 * spread;
  return bounded(bounded(repair) + held + j);
}

int64_t JexVideoDecoderSchedulePlayout(JexVideoDecoderPlugIn* o, uint32_t timestamp, int64_t now) {
  int64_t media = MediaTime_(o, timestamp);
  int64_t path = PathDelay_(o, now - media, now);
  int64_t queue = now - media - path;
  if (queue < 0) queue = 0;
  o->playoutQueue += (queue - o->playoutQueue) / 4;
  int64_t due = PlayoutDue_(o, media, path, o->playoutFrameInterval, now);
  o->playoutLastDue = due < now ? now : due;
  return due;
}

int64_t JexVideoDecoderPlanPlayout(JexVideoDecoderPlugIn* o, uint32_t timestamp, int64_t now) {
  if (!CanWake_(o)) return now;
  int64_t interval = 0;
  int64_t media = PeekMediaTime_(o, timestamp, &interval);
  int64_t due = PlayoutDue_(o, media, PeekPathDelay_(o, now - media, now), interval, now);
  return due < now ? now : due;
}

void JexVideoDecoderTellDecodedLayers(JexVideoDecoderPlugIn* o, uint32_t spatial,
                                      uint32_t temporal) {
  JexVideoDecoderHeldFrame* h = o->newestShown;
  if (h == nullptr) {
    JexClientReceiverSetDecodedLayers(Receiver_(o), spatial, temporal);
    return;
  }
  h->layersTold = true;
  h->spatialLayers = spatial;
  h->temporalLayers = temporal;
  o->newestShown = nullptr;
}

void JexVideoDecoderReleaseHeldFrames(JexVideoDecoderPlugIn* o, int64_t now) {
  while (o->heldCount > 0) {
    JexVideoDecoderHeldFrame* h = &o->held[o->heldFirst];
    if (now != INT64_MAX && h->due > now + kPlayoutEarly) {
      JexVideoDecoderArmWakeUp(o, h->due, now);
      return;
    }
    Show_(o, nullptr, h);
    o->heldFirst = (o->heldFirst + 1) % JEX_VIDEODECODER_PLAYOUT_FRAMES;
    --o->heldCount;
  }
}

void JexVideoDecoderUpdateRepair(JexVideoDecoderPlugIn* o, JexVideoPacketTracker* tracker,
                                 int64_t now, const JexVideoDecoderConfiguration* config,
                                 JexVideoPacketTrackerNeededFunc reask) {
  if (tracker->repairDelay > 0) {
    int64_t sample = tracker->repairDelay;
    tracker->repairDelay = 0;
    o->playoutRepairAt = now;
    o->playoutRepairTimedAt = now;
    // No repair is quicker than the path's round trip: an answer to an
    // earlier ask that comes just after the next one is timed from that
    // one, near nothing, and taken as it came it pulled the repair time
    // down and its deviation up.
    if (o->playoutPresentRoundTrip != INT64_MAX && sample < o->playoutPresentRoundTrip)
      sample = o->playoutPresentRoundTrip;
    // What a repair through the path takes now (the round trip and the
    // queue the newest pictures came through), INT64_MAX unknown.
    const int64_t present = o->playoutPresentRoundTrip == INT64_MAX
                                ? INT64_MAX
                                : o->playoutPresentRoundTrip + o->playoutQueue;
    if (o->repairRoundTrip == 0) {
      o->repairDeviation = sample / 2;
      o->repairRoundTrip = sample;
    } else if (sample < o->repairRoundTrip && present < o->repairRoundTrip) {
      // A repair quicker than the smoothed time, on a path whose round
      // trip and queue say the same: the queue the earlier repairs went
      // through is gone. The time starts again from it (a repair through a
      // queue that still stands is timed through it), for smoothed down by
      // an eighth a sample the queue's repairs held every picture late for
      // seconds after it, each quick repair bringing the delay back up to
      // theirs.
      o->repairDeviation += (o->repairRoundTrip - sample - o->repairDeviation) / 4;
      o->repairRoundTrip = sample;
    } else {
      const int64_t off = sample > o->repairRoundTrip ? sample - o->repairRoundTrip
                                                      : o->repairRoundTrip - sample;
      o->repairDeviation += (off - o->repairDeviation) / 4;
      o->repairRoundTrip += (sample - o->repairRoundTrip) / 8;
    }
  }
  if (o->repairMeasured == INT64_MIN || now - o->repairMeasured >= kRepairMeasureEvery ||
      now < o->repairMeasured) {
    int64_t rtt = INT64_MAX, jitter = 0;
    (void)JexClientReceiverGetRoundTrip(Receiver_(o), &rtt, &jitter);
    const int64_t measured = rtt;
    if (o->repairRoundTrip > 0 && (rtt == INT64_MAX || rtt < o->repairRoundTrip))
      rtt = o->repairRoundTrip;
    int64_t path = JexClientReceiverGetPathRoundTrip(Receiver_(o));
    bool allowed = JexClientReceiverCanAskForPackets(Receiver_(o));
    int64_t lag = Interactive_(o) ? config->maxDisplayLag : config->maxDisplayLagApp;
    int64_t retry = o->repairRetry, deadline = o->repairDeadline;
    uint8_t tries = o->repairTries;
    bool backoff = o->repairBackoff;
    MeasureLoss_(o, tracker);
    SetRepairPolicy_(o, path, rtt, jitter, lag);
    if (!allowed) {
      // Nothing is resent: a gap is waited for only as long as a packet
      // late by the jitter takes, and never asked for again.
      int64_t d = 4 * (jitter < 0 ? 0 : jitter > o->repairDeadline ? o->repairDeadline : jitter) +
                  kRepairMargin;
      o->repairDeadline = d < kRepairMinRetry ? kRepairMinRetry : d;
      o->repairRetry = 0;
      o->repairFetch = 0;
      o->repairBackoff = false;
    }
    if (retry != o->repairRetry || deadline != o->repairDeadline || tries != o->repairTries ||
        backoff != o->repairBackoff || allowed != o->repairAllowed) {
      // The timing follows the round trip's every move: one line a second
      // says where it went.
      if (allowed != o->repairAllowed || o->repairLoggedAt == INT64_MIN ||
          now - o->repairLoggedAt >= 1000 * kMillisecond || now < o->repairLoggedAt) {
        LOG(JEX_LOGLEVEL_DEBUG,
            "Repair timing for source %u: %s after %lld ms%s up to %u times, waiting up to %lld "
            "ms (round trip %lld ms, to the next hop %lld ms, jitter %lld ms, loss %u per mille; "
            "%u changes since the last line).",
            o->sourceId, allowed ? "asking again" : "not asking (the sender takes no requests)",
            (long long)(o->repairRetry / kMillisecond),
            o->repairBackoff ? ", then twice as long" : "", (unsigned)o->repairTries,
            (long long)(o->repairDeadline / kMillisecond),
            rtt == INT64_MAX ? -1LL : (long long)(rtt / kMillisecond),
            path == INT64_MAX ? -1LL : (long long)(path / kMillisecond),
            (long long)(jitter / kMillisecond), (unsigned)o->repairLoss,
            (unsigned)o->repairChangesUnlogged);
        o->repairLoggedAt = now;
        o->repairChangesUnlogged = 0;
      } else if (o->repairChangesUnlogged < UINT32_MAX) {
        ++o->repairChangesUnlogged;
      }
    }
    o->repairAllowed = allowed;
    o->playoutJitter = jitter < 0 ? 0 : jitter;
    o->playoutRoundTrip = path != INT64_MAX ? path : rtt == INT64_MAX ? kRepairRoundTrip : rtt;
    // A repair the next hop answers takes its round trip, one it fetches
    // the stream's.
    o->playoutPresentRoundTrip =
        path == INT64_MAX ? measured : measured == INT64_MAX || measured < path ? path : measured;
    o->repairMeasured = now;
  }
  JexVideoPacketTrackerSetRepairPolicy(tracker, o->repairRetry, o->repairDeadline,
                                       o->repairTries, reask);
  tracker->retryBackoff = o->repairBackoff;
  // A stream's tail is asked after no sooner than a retry, and never while
  // its pictures' packets may still be on their way apart.
  tracker->tailDelay = !o->repairAllowed                   ? 0
                       : o->repairRetry > kRepairTailFloor ? o->repairRetry
                                                           : kRepairTailFloor;
  // A stream's last pictures lost whole leave no gap and no unfinished
  // picture behind: only the silence after a steady stream shows them.
  const int64_t interval = o->playoutFrameInterval;
  tracker->finalTailDelay = 0;
  if (tracker->tailDelay > 0 && Interactive_(o) && interval > 0 &&
      interval <= kFinalTailMaxInterval) {
    const int64_t pictures = kFinalTailIntervals * interval;
    tracker->finalTailDelay = pictures > 2 * tracker->tailDelay ? pictures : 2 * tracker->tailDelay;
  }
  // The next retry or deadline wakes the decoder should no packet come
  // before it; one due means repairs are under way (the tail's ask does
  // not: most tails are only the gap between two packets).
  int64_t next = JexVideoPacketTrackerRepair(tracker, now);
  if (next != INT64_MAX) o->playoutRepairAt = now;
  int64_t tail = JexVideoPacketTrackerProbeTail(tracker, now);
  UpdatePlayoutDelay_(o, now);
  JexVideoDecoderArmWakeUp(o, tail < next ? tail : next, now);
}

bool JexVideoDecoderWaitsForRepair(JexVideoDecoderPlugIn* o, const JexVideoPacketTracker* tracker,
                                   const JexVideoDecoderCacheEntry* e) {
  if (e->intra || !o->anythingDecoded) return false;
  uint16_t from = (uint16_t)(o->lastDecodedSeq + 1);
  if (!After_(e->seq, from)) return false;
  bool pending = JexVideoPacketTrackerIsRepairPending(tracker, from, (uint16_t)(e->seq - 1));
  // A repair that reached the tracker may still wait in a queued job, which
  // caches it and scans again, or on the receiving thread on its way to
  // the queue.
  uint32_t queued = o->packetsInFlight - (o->inPacketJob && o->packetsInFlight > 0 ? 1 : 0) +
                    o->packetsTracked;
  uint16_t span = (uint16_t)(e->seq - from);
  if (span >= JEX_VIDEODECODER_CACHE_SIZE) span = JEX_VIDEODECODER_CACHE_SIZE - 1;
  for (uint16_t k = 0; !pending && queued > 0 && k < span; ++k) {
    uint16_t seq = (uint16_t)(e->seq - 1 - k);
    const JexVideoDecoderCacheEntry* c = JexVideoDecoderGetCacheEntry(o, seq);
    pending = !(c->valid && c->seq == seq) && JexVideoPacketTrackerIsRepaired(tracker, seq);
  }
  if (!pending) return false;
  Refuse_(o, JEX_LOGLEVEL_DEBUG, e, "waiting for the repair of a packet from %d on.", (int)from);
  o->repairCatchUp = true;
  // A repair is under way from the moment a picture waits for it: the
  // playout delay counts it before the pictures held come out.
  int64_t now = JexTimeGetCurrentMonotonicTime();
  o->playoutRepairAt = now;
  UpdatePlayoutDelay_(o, now);
  return true;
}

bool JexVideoDecoderRepairMayStillCome(JexVideoDecoderPlugIn* o, const JexVideoPacketTracker* tracker,
                                       const JexVideoDecoderCacheEntry* e) {
  if (!o->anythingDecoded || !o->repairAllowed) return false;
  uint16_t from = (uint16_t)(o->lastDecodedSeq + 1);
  if (!After_(e->seq, from)) return false;
  return JexVideoPacketTrackerIsAskedWithin(tracker, from, (uint16_t)(e->seq - 1), Window_(o));
}

void JexVideoDecoderAskAfterBrokenBase(JexVideoDecoderPlugIn* o,
                                       const JexVideoPacketTracker* tracker,
                                       const JexVideoDecoderCacheEntry* e) {
  if (e->tid == 0 && e->d == 0 && o->anythingDecoded &&
      !JexVideoDecoderRepairMayStillCome(o, tracker, e))
    JexVideoDecoderRequestIntra(o);
}

int64_t JexVideoDecoderGetRepairWindow(const JexVideoDecoderPlugIn* o) { return Window_(o); }

bool JexVideoDecoderResumesAfterOutage(JexVideoDecoderPlugIn* o, const JexVideoPacketTracker* tracker,
                                       uint16_t seq, uint32_t timestamp, bool keyStart,
                                       const JexVideoDecoderConfiguration* config) {
  const JexVideoPacketTrackerSlot* newest = &tracker->slots[tracker->newest];
  if (newest->state == JEX_VPT_UNMENTIONED) return false;
  const int16_t ahead = (int16_t)(uint16_t)(seq - newest->seq);
  if (ahead <= 1 || JexVideoPacketTrackerIsJumpTooLarge(tracker, ahead) ||
      !TimestampAfter_(timestamp, newest->timestamp))
    return false;
  const int64_t lag = DisplayLag_(o, config);
  const uint32_t span = timestamp - newest->timestamp;
  if ((uint64_t)span * 1000000000 <= (uint64_t)kClockRate * (uint64_t)lag) return false;
  LOG(JEX_LOGLEVEL_INFO,
      "Stream of source %u resumed at RTP seq %u after %d missing packets spanning %llu ms, "
      "more than a picture may be late (%lld ms): %s instead of the packets.",
      o->sourceId, (unsigned)seq, (int)ahead - 1,
      (unsigned long long)((uint64_t)span * 1000 / kClockRate), (long long)(lag / kMillisecond),
      keyStart ? "going on from the Intra it begins" : "requesting Intra");
  o->tlNeeded = JEX_VIDEODECODER_TL_INTRA;
  if (!keyStart) JexVideoDecoderRequestIntra(o);
  return true;
}

void JexVideoDecoderAskAgain(JexVideoDecoderPlugIn* o, uint16_t seq) {
  if (!o->repairAllowed) return;
  JexClientReceiverClearNack(Receiver_(o), seq);
  JexClientReceiverSendNack(Receiver_(o), seq);
}

const JexDataBuffer* JexVideoDecoderGetPayload(const JexRtpExtensionHeaderMap* map) {
  if (map == nullptr) return nullptr;
  JexMediaPayloadDescription* p = JexMediaPayloadFind(map, JEX_CODECPLUGIN_PAYLOAD_KEY);
  return p == nullptr ? nullptr : &p->data;
}

bool JexVideoDecoderScanStart(JexVideoDecoderPlugIn* b, const JexVideoDecoderCacheEntry* entry,
                              uint16_t a, bool found, bool pending, uint16_t pendingSeq,
                              uint16_t* first) {
  if (!found && !b->anythingDecoded) return false;
  if (!found || (b->anythingDecoded && After_(a, b->highestDecodedSeq)))
    a = (uint16_t)(b->highestDecodedSeq + 1);
  if (pending && After_(pendingSeq, a)) a = pendingSeq;
  if (After_(a, b->latestSeq)) return false;
  if ((uint16_t)(b->latestSeq - a) >= JEX_VIDEODECODER_CACHE_SIZE) {
    // Logged once until the key picture comes: every packet meanwhile
    // finds the range as large.
    if (b->tlNeeded != JEX_VIDEODECODER_TL_INTRA)
      LOG(JEX_LOGLEVEL_INFO,
          "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, size=%lu) for "
          "source %u.  Requesting Intra and marking decoder as needing an I.",
          (int)a, (int)b->latestSeq, (unsigned long)JEX_VIDEODECODER_CACHE_SIZE, b->sourceId);
    JexVideoDecoderRequestIntra(b);
    b->tlNeeded = JEX_VIDEODECODER_TL_INTRA;
    a = (uint16_t)(b->latestSeq - JEX_VIDEODECODER_CACHE_SIZE + 1);
  }
  if (entry != nullptr)
    LOG(JEX_LOGLEVEL_DEBUG, "Received RTP packet seq %d from source %u; processing packets from %d to %d.",
        (int)entry->seq, b->sourceId, (int)a, (int)b->latestSeq);
  else
    LOG(JEX_LOGLEVEL_DEBUG,
        "Received decoder wakeup signal for source %u; processing packets from %d to %d.",
        b->sourceId, (int)a, (int)b->latestSeq);
  *first = a;
  return true;
}


bool JexVideoDecoderUpdateCachePosition(JexVideoDecoderPlugIn* b, uint16_t s, uint32_t t,
                                        bool intraStart, JexVideoDecoderFlushFunc flush) {
  int32_t jump = (int32_t)(t - b->latestTimestamp);
  if (b->hasPosition && (jump > kHugeTimestampJump || jump < -kHugeTimestampJump)) {
    LOG(JEX_LOGLEVEL_WARNING,
        "Huge timestamp jump for source %u: RTP seq %d has timestamp %lu, latest received "
        "timestamp is %lu.  Resetting decoder%s.",
        b->sourceId, (int)s, (unsigned long)t, (unsigned long)b->latestTimestamp,
        intraStart ? "" : " and requesting Intra");
    JexVideoDecoderWriteDumpRecord(b, 2, nullptr, 0);
    if (flush != nullptr) flush(b);
    JexVideoDecoderReset(b);
    if (!intraStart) JexVideoDecoderRequestIntra(b);
  }
  if (b->hasPosition && !After_(s, b->latestSeq) &&
      (uint16_t)(b->latestSeq - s) >= JEX_VIDEODECODER_CACHE_SIZE) {
    LOG(JEX_LOGLEVEL_INFO,
        "Discarding RTP packet seq=%d ts=%lu from source %u: sequence number is too old for "
        "receive cache (latest seq=%d, cache size=%lu).",
        (int)s, (unsigned long)t, b->sourceId, (int)b->latestSeq,
        (unsigned long)JEX_VIDEODECODER_CACHE_SIZE);
    return false;
  }
  if (b->hasPosition && After_(s, b->latestSeq)) {
    uint16_t gap = (uint16_t)(s - b->latestSeq);
    if (gap > JEX_VIDEODECODER_CACHE_SIZE) gap = JEX_VIDEODECODER_CACHE_SIZE;
    for (uint16_t k = 1; k < gap; ++k) {
      JexVideoDecoderCacheEntry* e = JexVideoDecoderGetCacheEntry(b, (uint16_t)(s - k));
      JexVideoDecoderCheckAndPurgeCacheEntry(b, e, s);
      e->valid = false;
    }
  }
  if (!b->hasPosition || After_(s, b->latestSeq)) b->latestSeq = s;
  if (!b->hasPosition || TimestampAfter_(t, b->latestTimestamp)) b->latestTimestamp = t;
  b->hasPosition = true;
  return true;
}

bool JexVideoDecoderFindFirstFragment(JexVideoDecoderPlugIn* b, const JexVideoDecoderCacheEntry* e,
                                      uint16_t* start) {
  uint16_t seq = e->seq;
  for (;;) {
    if ((uint16_t)(b->latestSeq - seq) >= JEX_VIDEODECODER_CACHE_SIZE) {
      LOG(JEX_LOGLEVEL_INFO,
          "Packet seq=%d from source %u is too old for receive cache (latest seq=%d, cache "
          "size=%lu) when searching for fragementation unit start before seq=%d.",
          (int)seq, b->sourceId, (int)b->latestSeq, (unsigned long)JEX_VIDEODECODER_CACHE_SIZE,
          (int)e->seq);
      break;
    }
    const JexVideoDecoderCacheEntry* c = JexVideoDecoderGetCacheEntry(b, seq);
    if (!c->valid || c->seq != seq) {
      LOG(JEX_LOGLEVEL_DEBUG,
          "Did not find first fragment of %c%c slice ts=%lu from source %u before seq %d; "
          "preserving.",
          JexVideoDecoderLayerLetter(e->d), JexVideoDecoderLevelLetter(e),
          (unsigned long)e->timestamp, b->sourceId, (int)e->seq);
      return false;
    }
    if (c != e && !JexVideoDecoderFragmentMatch(b, e, c, false, "start")) break;
    if (c->fragmentStart) {
      *start = seq;
      return true;
    }
    --seq;
  }
  LOG(JEX_LOGLEVEL_INFO,
      "Error searching for first fragment of %c%c slice ts=%lu from source %u before seq %d; %s.",
      JexVideoDecoderLayerLetter(e->d), JexVideoDecoderLevelLetter(e), (unsigned long)e->timestamp,
      b->sourceId, (int)e->seq, e->tid != 0 ? "ignoring" : "requesting Intra");
  if (e->tid == 0) JexVideoDecoderRequestIntra(b);
  return false;
}

bool JexVideoDecoderCheckFragmentation(JexVideoDecoderPlugIn* b,
                                       const JexVideoDecoderCacheEntry* first, uint16_t* end,
                                       JexSizeT* bound) {
  if (!first->fragmentStart) return false;
  JexSizeT length = 1;
  uint16_t seq = first->seq;
  for (;;) {
    const JexVideoDecoderCacheEntry* c = JexVideoDecoderGetCacheEntry(b, seq);
    if (!c->valid || c->seq != seq) break;
    if (c != first && !JexVideoDecoderFragmentMatch(b, first, c, false, "end")) {
      LOG(JEX_LOGLEVEL_INFO,
          "Error searching for last fragment of %c%c slice ts=%lu from source %u after seq %d: "
          "%s.",
          JexVideoDecoderLayerLetter(first->d), JexVideoDecoderLevelLetter(first),
          (unsigned long)first->timestamp, b->sourceId, (int)first->seq,
          first->tid != 0 ? "ignoring" : "requesting Intra");
      if (first->tid == 0) JexVideoDecoderRequestIntra(b);
      return false;
    }
    length += c->payload.length - 1;
    if (c->fragmentEnd) {
      *end = seq;
      *bound = length;
      return true;
    }
    if (seq == b->latestSeq) break;
    ++seq;
  }
  LOG(JEX_LOGLEVEL_DEBUG,
      "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: ignoring",
      JexVideoDecoderLayerLetter(first->d), JexVideoDecoderLevelLetter(first),
      (unsigned long)first->timestamp, b->sourceId, (int)first->seq);
  return false;
}

bool JexVideoDecoderAssembleFragments(JexVideoDecoderPlugIn* b,
                                      const JexVideoDecoderCacheEntry* first, uint16_t end,
                                      JexSizeT bound, JexSizeT padding,
                                      JexVideoDecoderDescriptorLengthFunc descriptorLength,
                                      JexDataBuffer* out) {
  if (!JexDataBufferReserveDiscard(out, bound + padding, b->allocator)) {
    LOG(JEX_LOGLEVEL_ERROR, "Unable to construct assembly buffer for %s RTP packet",
        b->codecName);
    return false;
  }
  JexSizeT used = 0;
  uint16_t count = (uint16_t)(end - first->seq);
  for (uint16_t k = 0; k <= count; ++k) {
    uint16_t seq = (uint16_t)(first->seq + k);
    const JexVideoDecoderCacheEntry* c = JexVideoDecoderGetCacheEntry(b, seq);
    if (!c->valid || c->seq != seq) return false;
    uint32_t skip = c->descriptorLength != 0 ? c->descriptorLength : descriptorLength(&c->payload);
    if (skip == 0 || c->payload.length < skip) return false;
    JexSizeT n = c->payload.length - skip;
    if (used + n > bound) {
      LOG(JEX_LOGLEVEL_INFO,
          "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is >= %lu bytes: too big for "
          "reassembly buffer with size %lu.",
          (int)first->seq, (int)end, (unsigned long)first->timestamp, b->sourceId,
          (unsigned long)(used + n), (unsigned long)bound);
      return false;
    }
    memcpy(out->data + used, c->payload.data + skip, n);
    used += n;
  }
  memset(out->data + used, 0, padding);
  out->length = used;
  return used > 0;
}

// ---- Bit-rate estimates

uint32_t JexVideoDecoderGetMeasuredBitRate(JexVideoDecoderPlugIn* o, uint32_t codecIndex,
                                           uint32_t level) {
  JexCodecStreamStats m;
  if (!JexClientReceiverGetStreamStats(Receiver_(o), &m) || m.width == 0 || m.height == 0 ||
      m.frameRate == 0)
    return level == 0 ? 50000u : 110000u;
  uint64_t rate = 1000ull * JexVideoCodecCommonCalculateBitRate(
                                codecIndex, level, m.width, m.height,
                                (int64_t)1000000000 / m.frameRate, 1, 0);
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rate;
}

void JexVideoDecoderGetBitRatesForFormat(JexVideoDecoderPlugIn* o, uint32_t codecIndex,
                                         const JexCodecFormat* format, JexCodecBitRates* rates) {
  memset(rates, 0, sizeof *rates);
  if (format == nullptr || format->frameRate == 0) return;
  JexCodecStreamStats m;
  bool measured = JexClientReceiverGetStreamStats(Receiver_(o), &m);
  uint32_t width = 0, height = 0;
  JexCriticalSectionEnter(&o->lock);
  uint32_t layers = o->spatialLayerCount < JEX_VIDEODECODER_MAX_SPATIAL_LAYERS
                        ? o->spatialLayerCount
                        : JEX_VIDEODECODER_MAX_SPATIAL_LAYERS;
  uint64_t wanted = (uint64_t)format->width * format->height;
  for (uint32_t d = 0; d < layers; ++d) {
    width = o->layerSize[d].width;
    height = o->layerSize[d].height;
    if ((uint64_t)width * height * 2 > wanted) break;
  }
  JexCriticalSectionLeave(&o->lock);
  if (layers == 0 && measured) {
    width = m.width;
    height = m.height;
  }
  if (width == 0 || height == 0) return;
  int64_t interval = (int64_t)1000000000 / format->frameRate;
  uint64_t nominal =
      1000ull * JexVideoCodecCommonCalculateBitRate(codecIndex, 0, width, height, interval, 2, 0);
  uint64_t maximum =
      1000ull * JexVideoCodecCommonCalculateBitRate(codecIndex, 1, width, height, interval, 2, 0);
  uint64_t actual = maximum;
  if (o->sourceType == 3 && measured) {
    uint64_t have = (uint64_t)m.frameRate * m.width * m.height;
    if (m.appContentShare || m.frameRate <= 3) {
      // A shared application or a near-still stream needs a tenth.
      nominal = nominal * 3 / 30;
      maximum = maximum * 3 / 30;
      actual = actual * 3 / 30;
    } else if (have != 0) {
      actual = (uint64_t)((double)m.bitRate / (double)have * (double)(wanted * format->frameRate));
      maximum = (maximum + actual) / 2;
      nominal = (nominal + actual - actual / 2) / 2;
    }
  }
  rates->nominal = nominal > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)nominal;
  rates->maximum = maximum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)maximum;
  rates->actual = actual > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)actual;
}

// ---- Jobs on the decode pools

JexThreadPool* JexVideoDecoderGetDecodePool(JexVideoDecoderPlugIn* o) {
  JexThreadPool* pool = JexClientReceiverGetDecodePool(Receiver_(o));
  return pool != nullptr && JexThreadPoolGetThreadCount(pool) > 0 ? pool : nullptr;
}

}  // extern "C"

namespace {

// A wake-up's job on a decode pool: the codec's wake step at the time it
// runs (lock held), then the count of wake-ups in flight taken back. It is
// no packet job: every packet counted in flight is still queued behind it,
// a repair among them that its scan must wait for.
void RunWake_(void* argument) {
  auto* o = (JexVideoDecoderPlugIn*)argument;
  JexCriticalSectionEnter(&o->lock);
  o->wakeAt = INT64_MAX;
  if (!o->stopping && o->wake != nullptr) {
    JexVideoDecoderReleaseHeldFrames(o, JexTimeGetCurrentMonotonicTime());
    o->wake(o, JexTimeGetCurrentMonotonicTime());
  }
  HandOver_(o);
  __atomic_sub_fetch(&o->wakesInFlight, 1, __ATOMIC_ACQ_REL);
  SignalIdle_(o);
  JexCriticalSectionLeave(&o->lock);
}

// On the timer's lane, without the base lock: a thread holding it may be
// moving this very timer, which waits for this callback to return. The
// wake step goes to the decode pools, as a packet would (decoding does not
// belong on a timer lane); Stop stops the timer before it waits for what
// is in flight, so no wake-up is queued past it.
void WakeTimerFired_(JexTimer*, void* data) {
  auto* o = (JexVideoDecoderPlugIn*)data;
  if (__atomic_load_n(&o->stopping, __ATOMIC_ACQUIRE)) return;
  __atomic_add_fetch(&o->wakesInFlight, 1, __ATOMIC_ACQ_REL);
  JexThreadPool* shared = JexVideoDecoderGetDecodePool(o);
  if (shared != nullptr && JexThreadPoolTryExecute(shared, RunWake_, o)) return;
  if ((JexThreadPoolGetThreadCount(&o->dispatcher) == 1 ||
       JexThreadPoolSetThreadCount(&o->dispatcher, 1)) &&
      JexThreadPoolTryExecute(&o->dispatcher, RunWake_, o))
    return;
  // Both queues full: the jobs queued on the dispatcher scan again anyway,
  // and each signals the waiters when it ends (the lock is not taken here;
  // an expired wakeAt is armed again by the next packet).
  __atomic_sub_fetch(&o->wakesInFlight, 1, __ATOMIC_ACQ_REL);
}

}  // namespace

extern "C" {

void JexVideoDecoderArmWakeUp(JexVideoDecoderPlugIn* o, int64_t at, int64_t now) {
  if (at == INT64_MAX || !CanWake_(o)) return;
  // Already armed no later than at: that wake-up measures again anyway.
  if (o->wakeAt != INT64_MAX && o->wakeAt > now && o->wakeAt <= at) return;
  if (at <= now) at = now + 1;
  if (JexTimerStartAbsolute(&o->wakeTimer, at)) o->wakeAt = at;
}

bool JexVideoDecoderQueuePacket(JexVideoDecoderPlugIn* o, const JexRtpPacket* packet,
                                const JexDataBuffer* payload, bool intra,
                                JexVideoDecoderPacketFunc process) {
  JexCriticalSectionEnter(&o->lock);
  JexVideoDecoderJob* j = TakeJob_(o);
  if (j == nullptr) {
    if (o->packetsTracked > 0) --o->packetsTracked;
    JexCriticalSectionLeave(&o->lock);
    LOG(JEX_LOGLEVEL_ERROR, "Error allocating received packet info");
    return false;
  }
  j->process = process;
  j->header.sequenceNumber = packet->sequenceNumber;
  j->header.timestamp = packet->timestamp;
  j->header.marker = packet->marker;
  j->header.time = packet->time;
  TakeShare_(&j->payload, payload);  // a record from the free list holds none
  j->intra = intra;
  ++o->packetsInFlight;
  if (o->packetsTracked > 0) --o->packetsTracked;
  if (intra) ++o->intraPacketsInFlight;
  JexCriticalSectionLeave(&o->lock);
  // The receiving thread never waits for the decoder: a queue that is full
  // (the decoder starved of the processor, hundreds of packets behind) is a
  // decoder too far behind to catch up, which starts again from a key
  // picture, instead of the receiving thread (and every stream and report
  // behind it on its sockets) stopping until the decoder takes one.
  // A shared pool's queue that is full is the same: the stream's packets
  // stay on one queue, in order.
  JexThreadPool* shared = JexVideoDecoderGetDecodePool(o);
  bool running = true;
  if (shared != nullptr) {
    if (JexThreadPoolTryExecute(shared, RunPacket_, j)) {
      if (JexThreadPoolGetThreadCount(&o->dispatcher) != 0 &&
          !JexThreadPoolSetThreadCount(&o->dispatcher, 0))
        LOG(JEX_LOGLEVEL_ERROR, "Error disabling plug-in-local dispatcher thread pool");
      return true;
    }
  } else {
    running = JexThreadPoolGetThreadCount(&o->dispatcher) == 1 ||
              JexThreadPoolSetThreadCount(&o->dispatcher, 1);
    if (running && JexThreadPoolTryExecute(&o->dispatcher, RunPacket_, j)) return true;
  }
  JexCriticalSectionEnter(&o->lock);
  --o->packetsInFlight;
  if (intra) --o->intraPacketsInFlight;
  PutJob_(o, j);
  const bool behind = running && !o->stopping;
  const bool restart = behind && o->anythingDecoded;
  if (behind) ++o->queueFullDrops;
  if (restart) StartAgainFromKeyPicture_(o);
  SignalIdle_(o);
  JexCriticalSectionLeave(&o->lock);
  if (restart)
    LOG(JEX_LOGLEVEL_WARNING,
        "source %u: the decoder's queue is full; it is too far behind and starts again from a key "
        "picture",
        o->sourceId);
  else if (!behind)
    LOG(JEX_LOGLEVEL_ERROR, "Error dispatching received packet info to thread pool");
  return false;
}

void JexVideoDecoderNotePacketTracked(JexVideoDecoderPlugIn* o, JexVideoPacketTracker* tracker,
                                      int64_t now) {
  ++o->packetsTracked;
  // The packet may have shown a gap and asked for it: its retries and its
  // deadline wake the decoder should nothing follow, as at a stream's end.
  const int64_t repair = JexVideoPacketTrackerGetRepairDue(tracker);
  const int64_t tail = JexVideoPacketTrackerWatchTail(tracker, now);
  JexVideoDecoderArmWakeUp(o, repair < tail ? repair : tail, now);
}

void JexVideoDecoderDropTrackedPacket(JexVideoDecoderPlugIn* o) {
  JexCriticalSectionEnter(&o->lock);
  if (o->packetsTracked > 0) --o->packetsTracked;
  JexCriticalSectionLeave(&o->lock);
}

bool JexVideoDecoderDispatchToDecoder(JexVideoDecoderPlugIn* o, JexVideoDecoderCacheEntry* first,
                                      uint16_t end, JexSizeT bound, bool late,
                                      JexVideoDecoderDecodeFunc decode,
                                      JexVideoDecoderScanFunc scan) {
  JexThreadPool* shared = JexVideoDecoderGetDecodePool(o);
  if (shared == nullptr) {
    decode(o, first, end, bound, late);
    return true;
  }
  bool idrStart = first->intra && first->hasLayerInfo && first->frameBegin &&
                  !(first->d > 0 && first->interLayerDependent);
  bool continues = first->timestamp == o->lastDispatchedTimestamp &&
                   first->d == o->lastDispatchedD && first->q == o->lastDispatchedQ;
  const char* refusal = nullptr;
  if (o->tasksPending != 0 && !continues)
    refusal = "Decoder packet error.";
  else if (o->tasksPending != 0 && o->idrStartPending)
    refusal = "Idr decode flag error.";
  JexVideoDecoderJob* j = refusal == nullptr ? TakeJob_(o) : nullptr;
  if (refusal == nullptr && j == nullptr) refusal = "Error allocating decode task";
  if (refusal != nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "%s", refusal);
    first->decoding = false;
    return false;
  }
  LOG(JEX_LOGLEVEL_DEBUG,
      "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu already "
      "pending).",
      JexVideoDecoderLayerLetter(first->d), JexVideoDecoderLevelLetter(first), (int)first->seq,
      (unsigned long)first->timestamp, o->sourceId, (unsigned long)o->tasksTotal);
  if (o->tasksPending == 0) {
    o->lastDispatchedTimestamp = first->timestamp;
    o->lastDispatchedD = first->d;
    o->lastDispatchedQ = first->q;
  }
  ++o->tasksTotal;
  ++o->tasksPending;
  if (idrStart) o->idrStartPending = true;
  j->decode = decode;
  j->scan = scan;
  j->seq = first->seq;
  j->end = end;
  j->bound = bound;
  j->idrStart = idrStart;
  j->late = late;
  if (JexThreadPoolTryExecute(shared, RunDecode_, j)) return true;
  LOG(JEX_LOGLEVEL_WARNING,
      "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread pool -- "
      "executing synchronously.",
      JexVideoDecoderLayerLetter(first->d), JexVideoDecoderLevelLetter(first), (int)first->seq,
      (unsigned long)first->timestamp, o->sourceId);
  --o->tasksTotal;
  --o->tasksPending;
  if (idrStart) o->idrStartPending = false;
  PutJob_(o, j);
  decode(o, first, end, bound, late);
  return true;
}

void JexVideoDecoderWaitIdle(JexVideoDecoderPlugIn* o) { WaitIdle_(o, false); }

void JexVideoDecoderStop(JexVideoDecoderPlugIn* o) {
  // Nothing arms the wake-up once stopping; stopping the timer waits for a
  // callback that may still queue one, which the wait below sees.
  JexCriticalSectionEnter(&o->lock);
  __atomic_store_n(&o->stopping, true, __ATOMIC_RELEASE);
  bool made = o->wakeTimerMade;
  JexCriticalSectionLeave(&o->lock);
  if (made) (void)JexTimerStop(&o->wakeTimer);
  WaitIdle_(o, true);
}

}  // extern "C"

#undef LOG
