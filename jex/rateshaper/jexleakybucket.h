// Leaky bucket: paces the outgoing RTP packets of one media session.
//
// The owner (the client engine, one bucket per media session) hands each
// packet to JexLeakyBucketSend with a category (normal, retransmission,
// filler), a delay tolerance (low or high) and a priority index; a timer on
// the owner's timer manager drains five priority queues at the configured
// rate and gives each packet back through the send callback, or through the
// drop callback when it waited longer than its queue allows. Packets with
// tolerance "Zero" are sent by the owner itself and reported with
// JexLeakyBucketReportSend so that they use up the same budget.
//
// The budget (the level) is a byte count refilled at the rate and capped at
// what 50 ms at that rate carries; a queued packet may leave while the level
// is positive, so the level can go negative by up to one packet. The credit
// of a refill is computed from the elapsed time clamped to those 50 ms, so
// that no product overflows after a long idle gap or a long uptime.
//
// A packet offered while nothing is queued, no pass is scheduled and the
// level is positive may leave at once on the offering thread
// (JexLeakyBucketClaimSend): it is counted as a pass would count it, with no
// queueing delay, and the owner sends it itself. A burst so costs no timer
// wake-up per packet while the budget lasts, and the rate holds: a packet
// claimed takes the level down as a queued one would.
//
// Threads: Send, ClaimSend, ReportSend, SetRate and the queries come from the owner's
// threads; JexLeakyBucketExecute runs on the timer manager's thread.
// Callbacks are called with the main lock released: a callback may call
// JexLeakyBucketSend, and may destruct the bucket (the pass then returns
// without touching it). The bucket never copies packets; its queues are
// growable rings, so nothing is allocated per packet once they have grown.
#ifndef JEX_RATESHAPER_JEXLEAKYBUCKET_H
#define JEX_RATESHAPER_JEXLEAKYBUCKET_H

#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/rateshaper/jexratetracker.h"

#define JEX_LEAKY_BUCKET_QUEUES 5
#define JEX_LEAKY_BUCKET_PRIORITIES 8

// Delay tolerances.
#define JEX_LEAKY_BUCKET_DELAY_ZERO 0
#define JEX_LEAKY_BUCKET_DELAY_LOW 1
#define JEX_LEAKY_BUCKET_DELAY_HIGH 2
// Categories.
#define JEX_LEAKY_BUCKET_FILLER 0
#define JEX_LEAKY_BUCKET_NORMAL 1
#define JEX_LEAKY_BUCKET_RETRANSMISSION 2

typedef void (*JexLeakyBucketPacketCallback)(void* context, void* packet);
// Called on the pass's thread before its first packet and after its last,
// with no lock held (the owner's transport batches a pass's sends with
// them). The end hook gets the owner's context, or null when a send
// callback destructed the bucket during the pass (the owner may be gone).
typedef void (*JexLeakyBucketPassHook)(void);
typedef void (*JexLeakyBucketPassEndHook)(void* context);

struct JexLeakyBucketEntry {
  void* packet;         // the owner's send record, opaque here
  int64_t enqueueTime;  // ns
  uint64_t size;        // bytes as the owner counts them
  uint32_t rtpTimestamp;
  uint32_t ssrc;
  uint16_t frameNumber;
  uint8_t priorityIndex;  // 0 to 7
  bool removed;           // marked by RemovePackets or the age thresholds
};

struct JexLeakyBucketRing {
  JexLeakyBucketEntry* begin;  // storage
  JexLeakyBucketEntry* end;
  JexSizeT head;  // oldest entry
  JexSizeT tail;  // next free slot; empty when head == tail
  JexAllocator* allocator;
};

struct JexLeakyBucketQueue {
  JexLeakyBucketRing entries;
  int64_t thresholds[JEX_LEAKY_BUCKET_PRIORITIES];  // ns by priority index
  int64_t queuedBytes;         // sizes of entries not yet sent, dropped or removed
  JexRateTracker enqueueRate;  // bits
  JexRateTracker sentRate;     // bits
  JexRateTracker delay;        // ns of queueing delay
  uint64_t droppedPackets;     // since the last queue reset
  int64_t largestDelay;        // since the last queue reset
};

struct JexLeakyBucketName {
  JexLeakyBucketName* next;  // older name
  JexSizeT bytes;            // of this record
  char text[1];              // NUL-terminated
};

struct JexLeakyBucketNameHistory {
  JexLeakyBucketName* newest;
  JexCriticalSection lock;
  JexAllocator* allocator;
};

struct JexLeakyBucketQueueStats {
  int64_t peakDelay;
  uint32_t packetsQueued;
  uint32_t droppedPackets;
};

struct JexLeakyBucket {
  JexLeakyBucketQueue queues[JEX_LEAKY_BUCKET_QUEUES];
  JexRateTracker directSendRate;  // bits reported by ReportSend
  JexLeakyBucketPacketCallback sendCallback;
  JexLeakyBucketPacketCallback dropCallback;
  JexLeakyBucketPassHook passBegin;  // null: none
  JexLeakyBucketPassEndHook passEnd;
  void* context;
  int64_t level;         // bytes
  int64_t lastFillTime;  // ns; INT64_MAX = unknown
  uint64_t rate;         // bits per second
  JexTimerManager* timerManager;
  JexTimer timer;
  int64_t nextRunTime;  // INT64_MAX = none
  JexLeakyBucketNameHistory names;
  bool timerScheduled;
  bool resetting;
  bool stopped;
  JexCriticalSection lock;
  bool* destroyedFlag;  // of the running pass, null when none
};

extern "C" {

// thresholds: eight ns values for "Normal, Low Delay", then eight for
// "Normal, High Delay" (INT64_MAX = never). Null, everything undone, when
// something cannot be built.
JexLeakyBucket* JexLeakyBucketConstruct(JexLeakyBucket* bucket, JexAllocator* allocator,
                                        JexTimerManager* timerManager, void* context,
                                        JexLeakyBucketPacketCallback sendCallback,
                                        JexLeakyBucketPacketCallback dropCallback,
                                        const int64_t thresholds[2][JEX_LEAKY_BUCKET_PRIORITIES]);
// Calls neither callback for packets still queued.
void JexLeakyBucketDestruct(JexLeakyBucket* bucket);
// Hooks for the passes that start after the call (both or neither; null
// clears them).
void JexLeakyBucketSetPassHooks(JexLeakyBucket* bucket, JexLeakyBucketPassHook begin,
                                JexLeakyBucketPassEndHook end);
// False (name unchanged) when memory runs out.
bool JexLeakyBucketSetName(JexLeakyBucket* bucket, const char* name);
const char* JexLeakyBucketGetName(JexLeakyBucket* bucket);
// time INT64_MAX = now. Always true.
bool JexLeakyBucketSetRate(JexLeakyBucket* bucket, uint64_t rate, int64_t time);
// True when queued; on false the packet stays the caller's.
bool JexLeakyBucketSend(JexLeakyBucket* bucket, uint32_t delayTolerance, void* packet,
                        JexSizeT size, uint32_t rtpTimestamp, uint16_t frameNumber,
                        uint32_t category, uint8_t priorityIndex, uint32_t ssrc);
// True when a packet of the pair may leave now on the caller's thread:
// nothing is queued, no pass is scheduled or running, the bucket is not
// stopped, and the level after a refill is positive. The packet is then
// counted as sent (level, offered and sent rates, no delay), and the caller
// sends it instead of queuing it. False (nothing counted) otherwise, and for
// an invalid pair (logged).
bool JexLeakyBucketClaimSend(JexLeakyBucket* bucket, uint32_t delayTolerance, JexSizeT size,
                             uint32_t category);
void JexLeakyBucketReportSend(JexLeakyBucket* bucket, uint32_t delayTolerance, JexSizeT bytes,
                              int64_t time);
void JexLeakyBucketExecute(JexTimer* timer, void* bucket);
void JexLeakyBucketQueueReset(JexLeakyBucket* bucket);
bool JexLeakyBucketStart(JexLeakyBucket* bucket);
int64_t JexLeakyBucketGetLeakyBucketDelay(JexLeakyBucket* bucket, uint32_t delayTolerance,
                                          uint32_t category, int64_t time);
bool JexLeakyBucketGetQueueStats(JexLeakyBucket* bucket, uint32_t delayTolerance, uint32_t category,
                                 JexLeakyBucketQueueStats* stats);
int64_t JexLeakyBucketGetQueuedBytes(JexLeakyBucket* bucket, int64_t time);
// How long what the bucket holds at time takes to leave at its rate (ns);
// 0 when it holds nothing or has no rate.
int64_t JexLeakyBucketGetQueueDrainTime(JexLeakyBucket* bucket, int64_t time);
uint64_t JexLeakyBucketGetInputRate(JexLeakyBucket* bucket, int64_t time);
uint64_t JexLeakyBucketGetDelayToleranceInputRate(JexLeakyBucket* bucket, uint32_t delayTolerance,
                                                  int64_t time);
uint64_t JexLeakyBucketGetQueueInputRate(JexLeakyBucket* bucket, uint32_t delayTolerance,
                                         uint32_t category, int64_t time);
JexSizeT JexLeakyBucketRemovePackets(JexLeakyBucket* bucket, uint32_t delayTolerance, uint32_t ssrc,
                                     uint32_t rtpTimestamp, uint16_t frameNumber);
uint32_t JexLeakyBucketDelayToleranceFromClass(uint32_t senderClass);

}  // extern "C"

#endif
