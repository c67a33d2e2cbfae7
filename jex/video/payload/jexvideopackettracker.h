// Video packet tracker: for one received RTP video stream, the state of
// every recent sequence number (received, missing, tentatively missing,
// given up), which numbers to ask the sender for again, which requests to
// withdraw, and up to which packet the stream is complete.
//
// Model: the tracker is a ring of slotCount slots, one per sequence number
// behind the newest one seen. It is codec-neutral: a codec tracker (VP8,
// VP9) fills the layer fields of each slot from its payload descriptor and
// calls the operations below in the order its "packet received" step needs;
// a packet without a descriptor goes through
// JexVideoPacketTrackerPacketReceivedWithNoInfo. The owning decoder plug-in
// calls every operation under its own lock; the needed and notNeeded
// callbacks run on that thread with the lock held, and may not call back
// into the tracker. A slot's requested flag is set by each needed call and
// cleared by the one notNeeded report that answers it, so a request is
// withdrawn at most once. The ring is allocated at construction; nothing
// else allocates, and every walk is bounded by the slot count.
//
// Repair. Every gap is asked for, whatever layer it lies in. A gap that
// only upper-layer frames can fill (it lies between the end of a picture
// and the next frame of the same or the next TL0 period) is marked
// bounded: it no longer holds back the stream's completeness, but stays
// asked for until it arrives or its deadline passes. With a repair policy
// set, JexVideoPacketTrackerRepair asks again for each missing packet
// once a retry interval has passed since the last ask (with backoff, each
// wait after the first twice the one before), up to maxTries asks, and
// gives up a bounded gap once the deadline after its first ask
// has passed (reason not needed). A missing packet that no later frame
// can do without (base layer) is never given up by time: it waits for its
// repair, a later intra frame, or the ring moving on.
#ifndef JEX_VIDEO_PAYLOAD_JEXVIDEOPACKETTRACKER_H
#define JEX_VIDEO_PAYLOAD_JEXVIDEOPACKETTRACKER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"

#define JEX_VIDEO_PACKET_TRACKER_MAX_SLOTS 0x7FFF
#define JEX_VIDEO_PACKET_TRACKER_NO_LAYER 255

// Slot states (0-4) and the reasons of a notNeeded report (3-7) share one
// numbering, whose names JexVideoPacketTrackerGetStateName gives.
enum JexVideoPacketTrackerState {
  JEX_VPT_UNMENTIONED = 0,
  JEX_VPT_MISSING = 1,
  JEX_VPT_TENTATIVE_MISSING = 2,
  JEX_VPT_RECEIVED = 3,
  JEX_VPT_NOT_NEEDED = 4,
  JEX_VPT_PURGED = 5,
  JEX_VPT_TENTATIVE_PURGED = 6,
  JEX_VPT_TRACKER_DESTRUCTED = 7,
};

struct JexVideoPacketTrackerSlot {
  uint32_t state;      // JexVideoPacketTrackerState 0-4
  uint16_t seq;        // RTP sequence number
  uint32_t rollover;   // roll-over count of seq
  uint32_t timestamp;  // RTP timestamp
  uint8_t pending;     // became missing and not requested yet
  uint8_t requested;   // needed was called and no notNeeded has answered it
  uint16_t epoch;      // two slots bound a gap only when equal (key-frame index, picture id)
  uint8_t tl0;         // TL0 picture index
  uint8_t begin;       // begins a layer frame
  uint8_t end;         // ends a layer frame
  uint8_t tid;         // temporal layer, 0 = base
  uint16_t codecSid;   // the codec tracker's copy of the spatial layer (VP9), else 0
  uint8_t sid;         // spatial layer
  uint8_t intra;       // key frame, or not inter-picture predicted
  uint8_t startLayer;  // layer of a frame start needing no lower layer; 255 none
  uint8_t endLayer;    // layer of a packet ending the whole picture; 255 none
  uint8_t codecFlag;   // the codec tracker's own; cleared here
  uint8_t bounded;     // missing inside a gap only upper-layer frames fill
  uint8_t tries;       // asks made for the slot since it went missing
  uint8_t repaired;    // received after it was asked for
  int64_t firstAsked;  // ns, the tracker's clock at the first ask
  int64_t lastAsked;   // ns, at the latest ask
};

struct JexVideoPacketTracker;
typedef void (*JexVideoPacketTrackerNeededFunc)(JexVideoPacketTracker* tracker, uint16_t seq);
typedef void (*JexVideoPacketTrackerNotNeededFunc)(JexVideoPacketTracker* tracker, uint16_t seq,
                                                   int reason);

// Codec trackers extend this record with fields placed after it.
struct JexVideoPacketTracker {
  JexVideoPacketTrackerSlot* slots;  // ring of slotCount slots
  JexVideoPacketTrackerNeededFunc needed;        // ask for a retransmission
  JexVideoPacketTrackerNotNeededFunc notNeeded;  // an earlier request no longer stands
  uint8_t hasLastCompleted;  // lastCompleted is valid
  JexSizeT newest;           // ring index of the newest sequence number seen
  JexSizeT lastCompleted;    // complete up to here; else the earliest received packet
  JexSizeT slotCount;        // at most JEX_VIDEO_PACKET_TRACKER_MAX_SLOTS
  void* owner;               // the decoder plug-in, for the callbacks
  JexAllocator* allocator;   // of the ring
  // Repair policy, set by the owner (all 0 after construction: asked once,
  // never given up by time).
  int64_t now;            // ns, the owner's clock for the packet being recorded
  int64_t retryInterval;  // ns between asks for one packet; 0: no second ask
  int64_t deadline;       // ns after the first ask that a bounded gap is given up; 0: never
  uint8_t maxTries;       // asks per packet, the first included
  // Each ask after the second waits twice as long as the one before it
  // (0: every ask a retry interval apart).
  uint8_t retryBackoff;
  // Asks again for a packet already asked for; null: needed is called again.
  JexVideoPacketTrackerNeededFunc reask;
  // The latest time from the latest ask for a packet to its arrival (ns,
  // by the tracker's clock); 0: none since the owner took it.
  int64_t repairDelay;
  // Sequence numbers the newest packet has moved past, and how many of
  // them went missing as it did: counts that only grow (wrapping), from
  // which the owner reads the loss the stream sees.
  uint32_t packetsSeen;
  uint32_t packetsMissed;
  // The stream's tail: a newest packet that does not end its picture with
  // nothing after it (the stream's last packets lost, or a sender paused)
  // has no later packet to show the rest missing, so the number after it
  // is asked for once tailDelay has passed since it came (twice as long
  // before each next ask, up to maxTries asks). tailDelay 0: never.
  int64_t tailDelay;
  // A newest packet that ends its picture is a tail as well once nothing
  // has followed it for finalTailDelay (longer than a picture interval:
  // the stream's last pictures lost whole); its asks go the same way.
  // 0: never.
  int64_t finalTailDelay;
  int64_t tailSince;  // ns, the tracker's clock when tailSeq became the newest
  uint16_t tailSeq;
  uint8_t tailKnown;  // tailSeq and tailSince are set
  uint8_t tailTries;  // asks made for the number after tailSeq
  // Set by the owner after a reset when the stream resumes after an
  // outage: the next packet is tracked as the stream's first, and the ring
  // behind it is tentatively missing but never asked for (the owner asks
  // for a key picture instead). Cleared by that packet and by a reset.
  uint8_t resumed;
};

extern "C" {

// Module entry "JexVideoPacketTracker": registers its log category. The
// tracker's code registers it on first use too, so its messages are never
// lost when it runs without the module.
bool JexVideoPacketTrackerInitialize(void);
void JexVideoPacketTrackerUninitialize(void);

// "unmentioned", "missing", ... "tracker destructed"; "unknown reason"
// outside 0-7.
const char* JexVideoPacketTrackerGetStateName(int value);

// Allocates the zero-filled ring. Null, with nothing allocated, when
// slotCount is 0 or above 32767 or the ring cannot be had. The caller then
// calls JexVideoPacketTrackerReset(false, false).
JexVideoPacketTracker* JexVideoPacketTrackerConstruct(JexVideoPacketTracker* tracker,
                                                      JexSizeT slotCount,
                                                      JexVideoPacketTrackerNeededFunc needed,
                                                      JexVideoPacketTrackerNotNeededFunc notNeeded,
                                                      void* owner, JexAllocator* allocator);
// Frees the ring without reporting (reset with report set first for that).
void JexVideoPacketTrackerDestruct(JexVideoPacketTracker* tracker);
// With report, every requested slot is withdrawn (missing: purged,
// tentative: tentative purged; both tracker destructed with destructed);
// then every slot is cleared and the ring starts again at index 0.
void JexVideoPacketTrackerReset(JexVideoPacketTracker* tracker, bool report, bool destructed);

uint16_t JexVideoPacketTrackerGetSeqOfIndex(const JexVideoPacketTracker* tracker, JexSizeT index);
// The ring index of seq, relative to the newest (the jump must not be too large).
JexSizeT JexVideoPacketTrackerGetIndexOfSeq(const JexVideoPacketTracker* tracker, uint16_t seq);
bool JexVideoPacketTrackerIsJumpTooLarge(const JexVideoPacketTracker* tracker, int16_t d);
bool JexVideoPacketTrackerIsSlotComplete(const JexVideoPacketTracker* tracker, JexSizeT index);
bool JexVideoPacketTrackerIsSlotFinal(const JexVideoPacketTracker* tracker, JexSizeT index);

// The steps a codec tracker's "packet received" is made of.
void JexVideoPacketTrackerNotifySlot(JexVideoPacketTracker* tracker, JexSizeT index, int reason);
bool JexVideoPacketTrackerAdvanceNewest(JexVideoPacketTracker* tracker, JexSizeT index);
void JexVideoPacketTrackerMarkLostBefore(JexVideoPacketTracker* tracker, JexSizeT index);
void JexVideoPacketTrackerConfirmMissingAfter(JexVideoPacketTracker* tracker, JexSizeT index);
void JexVideoPacketTrackerRequestBefore(JexVideoPacketTracker* tracker, JexSizeT index);
void JexVideoPacketTrackerRequestPending(JexVideoPacketTracker* tracker);
void JexVideoPacketTrackerReleaseGapBefore(JexVideoPacketTracker* tracker, JexSizeT index);
void JexVideoPacketTrackerReleaseGapAfter(JexVideoPacketTracker* tracker, JexSizeT index);
void JexVideoPacketTrackerReleaseBoundedGap(JexVideoPacketTracker* tracker, JexSizeT earlier,
                                            JexSizeT later);
// Sets the repair policy (see Repair above); 0 for a time turns it off.
void JexVideoPacketTrackerSetRepairPolicy(JexVideoPacketTracker* tracker, int64_t retryInterval,
                                          int64_t deadline, uint8_t maxTries,
                                          JexVideoPacketTrackerNeededFunc reask);
// Moves the tracker's clock to now, asks again for the missing packets
// whose retry interval has passed and gives up the bounded gaps whose
// deadline has passed. Returns when the next of those falls due (a retry,
// or the deadline of a gap still waited for), INT64_MAX when none does;
// nothing to do without a policy (INT64_MAX).
int64_t JexVideoPacketTrackerRepair(JexVideoPacketTracker* tracker, int64_t now);
// When the next retry or deadline of the packets asked for falls due
// (INT64_MAX: none), asking for nothing: a packet just recorded may have
// made a first ask that no wake-up waits for yet, and at a stream's end
// no later packet comes to move the repair on.
int64_t JexVideoPacketTrackerGetRepairDue(const JexVideoPacketTracker* tracker);
// Whether a packet in from .. to (both included, 16-bit order) is missing,
// asked for, and first asked less than the deadline ago by the tracker's
// clock: a repair a decoder keeping picture order waits for. A base-layer
// packet past its deadline is still asked for, but no longer waited for.
bool JexVideoPacketTrackerIsRepairPending(const JexVideoPacketTracker* tracker, uint16_t from,
                                          uint16_t to);
// The same with limit in place of the deadline (0: no limit): whether a
// packet there was first asked for less than limit ago.
bool JexVideoPacketTrackerIsAskedWithin(const JexVideoPacketTracker* tracker, uint16_t from,
                                        uint16_t to, int64_t limit);
// Takes the newest packet, just recorded at now, as the stream's tail when
// it is a new one. Returns when the ask for the number after it falls due
// (INT64_MAX: none, as when no tail delay is set for a tail of its kind).
int64_t JexVideoPacketTrackerWatchTail(JexVideoPacketTracker* tracker, int64_t now);
// Asks for the number after the tail once its time has come (see the
// tail fields); returns when the next ask falls due, INT64_MAX when none.
// A tail that ends its picture, overdue by more than its wait, is no
// longer asked after (a packet after a long silence is on its way).
int64_t JexVideoPacketTrackerProbeTail(JexVideoPacketTracker* tracker, int64_t now);
// Whether seq was received after it was asked for: a repair that may
// still be on its way from the tracker to the owner's cache.
bool JexVideoPacketTrackerIsRepaired(const JexVideoPacketTracker* tracker, uint16_t seq);
// False, with a DEBUG line, when the stream's completeness cannot be
// established from what has arrived.
bool JexVideoPacketTrackerUpdateLastCompleted(JexVideoPacketTracker* tracker, JexSizeT index);

// Records a packet whose payload descriptor is not available. *retransmission
// tells whether it repeats a packet already held (then nothing changes).
// The result is UpdateLastCompleted's.
bool JexVideoPacketTrackerPacketReceivedWithNoInfo(JexVideoPacketTracker* tracker, uint16_t seq,
                                                   uint32_t rollover, uint32_t timestamp,
                                                   bool intra, bool begin, bool end,
                                                   bool* retransmission);
// The first packet of the stream (or after a reset). Returns true.
bool JexVideoPacketTrackerAddFirstPacketWithNoInfo(JexVideoPacketTracker* tracker, uint16_t seq,
                                                   uint32_t rollover, uint32_t timestamp,
                                                   bool intra, bool begin, bool end);

}  // extern "C"

// Ring steps, wrapping at the slot count.
inline JexSizeT JexVideoPacketTrackerNextIndex(const JexVideoPacketTracker* tracker, JexSizeT i) {
  return i + 1 == tracker->slotCount ? 0 : i + 1;
}
inline JexSizeT JexVideoPacketTrackerPrevIndex(const JexVideoPacketTracker* tracker, JexSizeT i) {
  return i == 0 ? tracker->slotCount - 1 : i - 1;
}
// Missing or tentatively missing.
inline bool JexVideoPacketTrackerIsStateMissing(uint32_t state) {
  return state == JEX_VPT_MISSING || state == JEX_VPT_TENTATIVE_MISSING;
}

#endif
