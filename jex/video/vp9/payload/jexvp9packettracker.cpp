// The VP9 packet tracker.
#include "jex/video/vp9/payload/jexvp9packettracker.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/vp9/payload/jexvp9payload.h"

namespace {

// Records each VP9 packet in a ring of slots and decides which gaps are still asked for, which are
// given up and how far the stream is complete. A packet is first sorted out as first, too far off,
// late for a given-up slot, or repeated; otherwise its slot is filled and either the TL0PICIDX
// chain or the picture references are checked. The generic tracker in base owns the slots, while
// refInfo and missingSince are parallel arrays under the same slot index. The ring of completed
// picture ids serves the reference checks alone. The clock in now must be set through
// JexVp9PacketTrackerExpire before a packet is recorded, because new gaps are dated with it.
const int kRing = JEX_VP9_PACKET_TRACKER_COMPLETED_PICTURES;

// Falls back to a lookup by name before registering, so that a category registered by an earlier
// early line is found again.
JexLogCategory Category() {
  JexLogCategory c = JexVp9PacketTrackerGetLogCategory();
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  // Lines logged before the module starts still carry the category.
  c = JexLogFindCategory("JexVp9PacketTracker");
  if (c == JEX_LOGCATEGORY_INVALID)
    c = JexLogRegisterCategoryWithGroups(
        "JexVp9PacketTracker", "State of received and non-received packets in a VP9 RTP stream",
        "Codec,Video,VP9");
  return c;
}

inline JexVideoPacketTracker* Base(JexVp9PacketTracker* t) { return &t->base; }
inline JexSizeT Next(JexVp9PacketTracker* t, JexSizeT i) {
  return JexVideoPacketTrackerNextIndex(&t->base, i);
}
inline JexSizeT Prev(JexVp9PacketTracker* t, JexSizeT i) {
  return JexVideoPacketTrackerPrevIndex(&t->base, i);
}
inline JexVideoPacketTrackerSlot& Slot(JexVp9PacketTracker* t, JexSizeT i) {
  return t->base.slots[i];
}
inline uint16_t SeqOf(JexVp9PacketTracker* t, JexSizeT i) {
  return JexVideoPacketTrackerGetSeqOfIndex(&t->base, i);
}
// The walks below use Complete to recognize the slot where a frame span starts and Final the slot
// where it ends.
inline bool Complete(JexVp9PacketTracker* t, JexSizeT i) {
  return JexVideoPacketTrackerIsSlotComplete(&t->base, i);
}
inline bool Final(JexVp9PacketTracker* t, JexSizeT i) {
  return JexVideoPacketTrackerIsSlotFinal(&t->base, i);
}

void AppendCompleted(JexVp9PacketTracker* t, uint16_t pictureId) {
  // The cast keeps ids of up to 15 bits nonnegative, so that they cannot be taken for the -1 of an
  // empty entry.
  t->completedPictureIds[t->completedWrite] = (int16_t)pictureId;
  t->completedWrite = (uint8_t)((t->completedWrite + 1) % kRing);
}

// A missing slot given up: no longer asked for nor waited for.
void GiveUpSlot(JexVp9PacketTracker* t, JexSizeT i) {
  JexVideoPacketTrackerSlot& s = Slot(t, i);
  s.state = JEX_VPT_NOT_NEEDED;
  s.pending = 0;
  JexVideoPacketTrackerNotifySlot(Base(t), i, JEX_VPT_NOT_NEEDED);
}

// Dates the slots after from up to to (both excluded) as missing since now.
void StampMissing(JexVp9PacketTracker* t, JexSizeT from, JexSizeT to) {
  // With from at slot 10 and to at slot 13, slots 11 and 12 are dated; with to right after from,
  // none is.
  for (JexSizeT i = Next(t, from); i != to; i = Next(t, i)) t->missingSince[i] = t->now;
}

// The packet goes into the slot newest already points at. If it can be decoded on its own it
// becomes the completed position at once; otherwise hasLastCompleted stays clear and the packets
// before it are requested. It returns true in both cases, since one packet cannot contradict
// anything.
bool AddFirstPacket(JexVp9PacketTracker* t, uint16_t seq, uint32_t rollover, uint32_t timestamp,
                    const JexVp9PayloadDescriptor* d, bool marker) {
  JexVideoPacketTracker* b = Base(t);
  // Whatever the first packet asks for behind it dates from now.
  for (JexSizeT i = 0; i < b->slotCount; ++i) t->missingSince[i] = t->now;
  JexVp9PacketTrackerFillSlot_(t, b->newest, JEX_VPT_RECEIVED, seq, rollover, timestamp, d, marker);
  if (!d->P && Complete(t, b->newest)) {
    JEX_LOG_DEBUG(Category(), "Valid first packet - %d", (int)seq);
    b->lastCompleted = b->newest;
    b->hasLastCompleted = 1;
    JexVideoPacketTrackerMarkLostBefore(b, b->newest);
  } else {
    JEX_LOG_DEBUG(Category(), "Not valid first packet - %d, P: %s, S: %s; NACKing for fast forwarding",
                  (int)seq, d->P ? "Y" : "N", d->B ? "Y" : "N");
    JexVideoPacketTrackerRequestBefore(b, b->newest);
  }
  return true;
}

// The TL0PICIDX chain from index forward: every later base-layer frame
// start must step the index by one, unless a packet is missing between.
bool SetDqBoundsForward(JexVp9PacketTracker* t, JexSizeT index) {
  JexVideoPacketTracker* b = Base(t);
  uint8_t prev = Slot(t, index).tl0;
  // Stays set once a gap was seen: from there on a break in the chain may be due to the gap and is
  // no proof of an inconsistent stream.
  bool missing = false;
  if (index == b->newest) return true;
  for (JexSizeT i = Next(t, index);; i = Next(t, i)) {
    const JexVideoPacketTrackerSlot& s = Slot(t, i);
    if (JexVideoPacketTrackerIsStateMissing(s.state)) {
      missing = true;
    } else if (s.state == JEX_VPT_RECEIVED && s.tl0 != prev) {
      // The cast makes the 8-bit index wrap: after 255 the expected next value is 0.
      bool step = s.tl0 == (uint8_t)(prev + 1);
      if (step && s.tid == 0 && s.begin) {
        prev = s.tl0;
      } else {
        if (!missing) {
          if (!step)
            JEX_LOG_DEBUG(Category(),
                          "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                          (int)SeqOf(t, i), (int)s.tl0, (int)prev);
          else if (s.tid != 0)
            JEX_LOG_DEBUG(Category(),
                          "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer "
                          "%d with no missing packets.",
                          (int)SeqOf(t, i), (int)s.tl0, (int)prev, (int)s.tid);
          else
            JEX_LOG_DEBUG(Category(),
                          "Packet %d is first with tl0 %d, but is not start with no missing "
                          "packets",
                          (int)SeqOf(t, i), (int)s.tl0);
        }
        // The walk ends at the first break. From index 7, a 9 after a gap gives true, and the same
        // 9 with no gap gives false, which makes JexVp9PacketTrackerPacketReceived fail.
        return missing;
      }
    }
    if (i == b->newest) return true;
  }
}

// Whether the frame holding index is whole and every picture its layer
// frames reference was completed. On success the gap before the frame is
// given up. The ring of completed pictures is left as it was.
bool FMPacketTrackerCheckRefs(JexVp9PacketTracker* t, JexSizeT index) {
  JexVideoPacketTracker* b = Base(t);
  JexSizeT start = index;
  // Walks back to the frame start. A slot that is not received, or a full turn round the ring,
  // means the frame is not whole.
  if (!Complete(t, index)) {
    for (start = Prev(t, index);; start = Prev(t, start)) {
      if (start == index || Slot(t, start).state != JEX_VPT_RECEIVED) return false;
      if (Complete(t, start)) break;
    }
  }
  JexSizeT end = index;
  // Walks forward to the frame end. The newest slot is the limit, as nothing after it belongs to
  // the present window.
  if (!Final(t, index)) {
    for (end = index;;) {
      if (end == b->newest) return false;
      end = Next(t, end);
      if (Slot(t, end).state != JEX_VPT_RECEIVED) return false;
      if (Final(t, end)) break;
    }
  }
  // Later layer frames of the span may reference earlier ones: their ids
  // join the ring while the check runs, and what they overwrote comes back.
  int16_t saved[kRing];
  JexSizeT added = 0;
  bool found = true;
  for (JexSizeT i = start;; i = Next(t, i)) {
    const JexVideoPacketTrackerSlot& s = Slot(t, i);
    if (s.begin) {
      const JexVp9PacketTrackerRefInfo& r = t->refInfo[i];
      // The position and the count of entries searched carry over from one reference to the next.
      // As the differences ascend, each reference is older than the one before, so the search goes
      // on backward from the last hit and takes at most kRing steps per layer frame. For id 100
      // with differences 1 and 4 it finds 99, then looks for 96 behind it.
      int pos = t->completedWrite;
      int searched = 0;
      for (uint8_t k = 0; k < r.diffCount && found; ++k) {
        uint32_t pid = s.epoch;
        // Undoes the wrap of the picture id. With id 2, mask 127 and difference 5, pid becomes 130
        // and the reference is 125.
        if (pid < r.diffs[k]) pid += (uint32_t)r.pictureIdMask + 1;
        int16_t ref = (int16_t)(uint16_t)(pid - r.diffs[k]);
        found = false;
        while (searched < kRing) {
          pos = (pos + kRing - 1) % kRing;
          ++searched;
          int16_t v = t->completedPictureIds[pos];
          // The ring fills in order from the reset, so everything behind an empty entry is empty
          // too.
          if (v == -1) break;
          if (v == ref) {
            found = true;
            break;
          }
        }
      }
      // Leaves only the loop, not the function: the ids added so far must still be taken out
      // below.
      if (!found) break;
      // The entry is saved before AppendCompleted overwrites it. Past kRing additions only ids
      // added by this check are overwritten, so nothing more needs saving.
      if (added < (JexSizeT)kRing) saved[added] = t->completedPictureIds[t->completedWrite];
      ++added;
      AppendCompleted(t, s.epoch);
    }
    if (i == end) break;
  }
  // Undoes in reverse order. After 66 additions, the first two rounds only step the write position
  // back and the other 64 also restore an entry.
  for (JexSizeT k = added; k-- > 0;) {
    t->completedWrite = (uint8_t)((t->completedWrite + kRing - 1) % kRing);
    if (k < (JexSizeT)kRing) t->completedPictureIds[t->completedWrite] = saved[k];
  }
  if (!found) return false;
  // Repaired by time, the gap stays asked for: its upper-layer pictures
  // can still be shown when they come.
  if (start != b->lastCompleted && t->repairDeadline <= 0) {
    for (JexSizeT i = Prev(t, start); i != b->lastCompleted; i = Prev(t, i)) {
      JexVideoPacketTrackerSlot& s = Slot(t, i);
      // Received packets in the gap keep their state; the rest are released and reported.
      if (s.state == JEX_VPT_RECEIVED) continue;
      s.state = JEX_VPT_NOT_NEEDED;
      s.pending = 0;
      JexVideoPacketTrackerNotifySlot(b, i, JEX_VPT_NOT_NEEDED);
    }
  }
  return true;
}

// Until something is complete, lastCompleted holds the earliest packet received, and the result
// tells whether a missing packet before it could still complete the stream. After that, the
// completed position moves forward over finished base-layer pictures, and their ids join the ring.
bool FMPacketTrackerUpdateLastCompleted(JexVp9PacketTracker* t, JexSizeT index) {
  JexVideoPacketTracker* b = Base(t);
  if (!b->hasLastCompleted) {
    // The signed 16-bit difference keeps the order across the wrap: 65534 against 2 gives -4, so
    // 65534 is the earlier one.
    if ((int16_t)(uint16_t)(SeqOf(t, index) - SeqOf(t, b->lastCompleted)) < 0)
      b->lastCompleted = index;
    else
      index = b->lastCompleted;
    if (index != b->newest) {
      // Goes back from the earliest packet, round the ring, until it meets newest.
      for (JexSizeT i = Prev(t, index); i != b->newest; i = Prev(t, i)) {
        if (JexVideoPacketTrackerIsStateMissing(Slot(t, i).state)) return true;
      }
    }
    JEX_LOG_DEBUG(Category(),
                  "No space for missing or tentative-missing packet found before earliest "
                  "received packet %d when no completed packets",
                  (int)SeqOf(t, b->lastCompleted));
    return false;
  }
  if (b->lastCompleted == b->newest) return true;
  for (JexSizeT i = Next(t, b->lastCompleted);; i = Next(t, i)) {
    const JexVideoPacketTrackerSlot& s = Slot(t, i);
    // Only a slot in state JEX_VPT_MISSING stops the walk; one given up is passed over. With 12
    // ending a base-layer picture and 13 missing, the position stops at 12.
    if (s.state == JEX_VPT_MISSING) break;
    if (s.state == JEX_VPT_RECEIVED && s.tid == 0 && Final(t, i)) {
      b->lastCompleted = i;
      AppendCompleted(t, s.epoch);
    }
    if (i == b->newest) break;
  }
  return true;
}

// Tries to carry the completed position over gaps, one base-layer frame at a time, as long as each
// is whole and has its references. True means that nothing contradictory was found, not that the
// position moved; a frame still partly outstanding ends the walk with true.
bool FMPacketTrackerSetNotNeededForward(JexVp9PacketTracker* t) {
  JexVideoPacketTracker* b = Base(t);
  bool missing = false;
  if (b->lastCompleted == b->newest) return true;
  for (JexSizeT d = Next(t, b->lastCompleted);; d = Next(t, d)) {
    const JexVideoPacketTrackerSlot& s = Slot(t, d);
    if (JexVideoPacketTrackerIsStateMissing(s.state)) {
      missing = true;
    } else if (s.state == JEX_VPT_RECEIVED && s.tid == 0) {
      // The first base-layer packet met must start its frame, unless the start can lie in a gap.
      if (!Complete(t, d)) {
        if (!missing)
          JEX_LOG_DEBUG(Category(),
                        "T0 packet %d is the first packet, but is not start with no missing "
                        "packets",
                        (int)SeqOf(t, d));
        return missing;
      }
      JexSizeT f = d;
      while (!Final(t, f)) {
        if (f == b->newest) return true;
        f = Next(t, f);
        if (Slot(t, f).state != JEX_VPT_RECEIVED) return true;
      }
      // Also gives up the gap before the frame when no repair deadline is set. It uses the old
      // lastCompleted as the limit, so that field may be moved only afterwards.
      if (!FMPacketTrackerCheckRefs(t, f)) {
        if (!missing)
          JEX_LOG_DEBUG(Category(), "T0 packet %d has missing ref pic(s) with no missing packets.",
                        (int)SeqOf(t, f));
        return missing;
      }
      b->lastCompleted = f;
      // The completed picture joins the ring so that later frames can
      // reference it; f itself ends the picture and is appended too.
      for (JexSizeT i = d;; i = Next(t, i)) {
        if (Slot(t, i).end) AppendCompleted(t, Slot(t, i).epoch);
        if (i == f) break;
      }
      // The gap before this frame no longer excuses a fault in the next one, whose references are
      // judged afresh.
      missing = false;
      d = f;
    }
    if (d == b->newest) return true;
  }
}

}  // namespace

extern "C" {

JexVp9PacketTracker* JexVp9PacketTrackerConstruct(JexVp9PacketTracker* tracker, JexSizeT slotCount,
                                                  JexVideoPacketTrackerNeededFunc needed,
                                                  JexVideoPacketTrackerNotNeededFunc notNeeded,
                                                  void* owner, JexAllocator* allocator) {
  // The base comes first, and each later failure jumps to a label that undoes just the steps
  // already done, in reverse order.
  if (!JexVideoPacketTrackerConstruct(&tracker->base, slotCount, needed, notNeeded, owner,
                                      allocator))
    return nullptr;
  tracker->refInfo = static_cast<JexVp9PacketTrackerRefInfo*>(
      JexAllocatorAllocateArray(allocator, slotCount, sizeof(JexVp9PacketTrackerRefInfo)));
  if (tracker->refInfo == nullptr) {
    JEX_LOG_ERROR(Category(), "No memory for %zu reference entries", (size_t)slotCount);
    goto undoBase;
  }
  tracker->missingSince =
      static_cast<int64_t*>(JexAllocatorAllocateArray(allocator, slotCount, sizeof(int64_t)));
  if (tracker->missingSince == nullptr) {
    JEX_LOG_ERROR(Category(), "No memory for %zu repair times", (size_t)slotCount);
    goto undoRefInfo;
  }
  // Must be set before the reset, which copies now into every missingSince entry. The reset also
  // writes refInfo, so both arrays must exist by then.
  tracker->now = 0;
  tracker->repairDeadline = 0;
  JexVp9PacketTrackerReset(tracker, false, false);
  return tracker;
undoRefInfo:
  JexAllocatorDeallocateArray(allocator, tracker->refInfo, slotCount,
                              sizeof(JexVp9PacketTrackerRefInfo));
undoBase:
  JexVideoPacketTrackerDestruct(&tracker->base);
  return nullptr;
}

void JexVp9PacketTrackerDestruct(JexVp9PacketTracker* tracker) {
  // The reset writes both arrays, so it runs before they are freed; the base goes last because its
  // allocator and slotCount are needed to free them.
  JexVp9PacketTrackerReset(tracker, true, true);
  JexAllocatorDeallocateArray(tracker->base.allocator, tracker->refInfo, tracker->base.slotCount,
                              sizeof(JexVp9PacketTrackerRefInfo));
  tracker->refInfo = nullptr;
  JexAllocatorDeallocateArray(tracker->base.allocator, tracker->missingSince,
                              tracker->base.slotCount, sizeof(int64_t));
  tracker->missingSince = nullptr;
  JexVideoPacketTrackerDestruct(&tracker->base);
}

// Clears slots, references and completed ids, but keeps the clock and the repair deadline, so a
// reset in mid-stream does not change the repair mode.
void JexVp9PacketTrackerReset(JexVp9PacketTracker* tracker, bool report, bool destructed) {
  JexVideoPacketTrackerReset(&tracker->base, report, destructed);
  memset(tracker->refInfo, 0, tracker->base.slotCount * sizeof(JexVp9PacketTrackerRefInfo));
  for (int i = 0; i < kRing; ++i) tracker->completedPictureIds[i] = -1;
  tracker->completedWrite = 0;
  for (JexSizeT i = 0; i < tracker->base.slotCount; ++i) tracker->missingSince[i] = tracker->now;
}

void JexVp9PacketTrackerExpire(JexVp9PacketTracker* tracker, int64_t now) {
  JexVideoPacketTracker* b = Base(tracker);
  // Set even without a deadline or a first packet, as gaps found later are dated with it.
  tracker->now = now;
  if (tracker->repairDeadline <= 0 || Slot(tracker, b->newest).state == JEX_VPT_UNMENTIONED)
    return;
  for (JexSizeT i = Prev(tracker, b->newest); i != b->newest; i = Prev(tracker, i)) {
    // A packet missing for exactly the deadline is given up: with 50000000 ns, one missing since
    // 1000000000 goes at 1050000000.
    if (!JexVideoPacketTrackerIsStateMissing(Slot(tracker, i).state) ||
        now - tracker->missingSince[i] < tracker->repairDeadline)
      continue;
    JEX_LOG_DEBUG(Category(), "Giving up packet %d: not repaired within %lld ms",
                  (int)SeqOf(tracker, i), (long long)(tracker->repairDeadline / 1000000));
    GiveUpSlot(tracker, i);
  }
}

bool JexVp9PacketTrackerGiveUp(JexVp9PacketTracker* tracker, uint16_t seq) {
  const JexVideoPacketTracker* b = &tracker->base;
  const JexVideoPacketTrackerSlot& newest = b->slots[b->newest];
  if (newest.state == JEX_VPT_UNMENTIONED) return false;
  // Only the numbers the ring still holds, before the newest.
  uint16_t behind = (uint16_t)(newest.seq - seq);
  if (behind == 0 || behind >= b->slotCount) return false;
  JexSizeT i = JexVideoPacketTrackerGetIndexOfSeq(b, seq);
  if (!JexVideoPacketTrackerIsStateMissing(Slot(tracker, i).state)) return false;
  JEX_LOG_DEBUG(Category(), "Giving up packet %d: its layer is no longer decoded", (int)seq);
  GiveUpSlot(tracker, i);
  return true;
}

bool JexVp9PacketTrackerIsRepairPending(const JexVp9PacketTracker* tracker, uint16_t from,
                                        uint16_t to) {
  const JexVideoPacketTracker* b = &tracker->base;
  const JexVideoPacketTrackerSlot& newest = b->slots[b->newest];
  if (newest.state == JEX_VPT_UNMENTIONED) return false;
  // Only the numbers the ring still holds: from newest back slotCount - 1.
  uint16_t oldest = (uint16_t)(newest.seq - (b->slotCount - 1));
  if ((int16_t)(uint16_t)(from - oldest) < 0) from = oldest;
  if ((int16_t)(uint16_t)(to - newest.seq) > 0) to = newest.seq;
  if ((int16_t)(uint16_t)(to - from) < 0) return false;
  // Ends by equality rather than by order, so that a range over the wrap works: 65534 to 1 visits
  // 65534, 65535, 0 and 1.
  for (uint16_t seq = from;; ++seq) {
    JexSizeT i = JexVideoPacketTrackerGetIndexOfSeq(b, seq);
    if (JexVideoPacketTrackerIsStateMissing(b->slots[i].state)) return true;
    if (seq == to) return false;
  }
}

// Overwrites every reference field along with the slot, so that nothing from an earlier packet in
// the same slot reaches the reference check.
void JexVp9PacketTrackerFillSlot_(JexVp9PacketTracker* tracker, JexSizeT index, uint32_t state,
                                  uint16_t seq, uint32_t rollover, uint32_t timestamp,
                                  const JexVp9PayloadDescriptor* d, bool marker) {
  JexVideoPacketTrackerSlot& s = Slot(tracker, index);
  s.state = state;
  s.seq = seq;
  s.rollover = rollover;
  s.timestamp = timestamp;
  s.pending = 0;
  s.requested = 0;
  s.epoch = 0;
  s.tl0 = d->tl0PicIdx;
  s.begin = d->B;
  s.end = d->E;
  s.tid = d->tid;
  s.codecSid = d->sid;
  s.sid = d->sid;
  s.intra = !d->P;
  s.startLayer = d->B && !d->d ? d->sid : 0;
  // Both the descriptor's end and the RTP marker are needed; otherwise the slot ends no layer.
  s.endLayer = d->E && marker ? d->sid : JEX_VIDEO_PACKET_TRACKER_NO_LAYER;
  s.codecFlag = 0;
  JexVp9PacketTrackerRefInfo& r = tracker->refInfo[index];
  if (d->F) {
    s.epoch = d->pictureId;
    r.pictureIdMask = d->pictureIdMask;
    r.diffCount = d->pDiffCount;
    memcpy(r.diffs, d->pDiff, sizeof(r.diffs));
  } else {
    // A zero diffCount makes the reference check pass without a search.
    memset(&r, 0, sizeof(r));
  }
}

// A false result after the slot is filled does not undo the recording; the early returns only skip
// the request step at the end.
bool JexVp9PacketTrackerPacketReceived(JexVp9PacketTracker* tracker, uint16_t seq,
                                       uint32_t rollover, uint32_t timestamp, bool marker,
                                       const JexVp9PayloadDescriptor* d, bool* retransmission) {
  JexVideoPacketTracker* b = Base(tracker);
  *retransmission = false;
  // Comes before any state changes, because the reference check indexes the fixed diffs array up
  // to this count.
  if (d->pDiffCount > JEX_VP9_PD_MAX_REFERENCES) {
    JEX_LOG_WARNING(Category(), "Packet %u claims %u references, at most %d are held; dropped",
                    (unsigned)seq, (unsigned)d->pDiffCount, JEX_VP9_PD_MAX_REFERENCES);
    return false;
  }
  if (Slot(tracker, b->newest).state == JEX_VPT_UNMENTIONED)
    return AddFirstPacket(tracker, seq, rollover, timestamp, d, marker);
  // Signed 16-bit distance from the newest: positive is newer, negative late. Newest 65535 and seq
  // 1 give 2.
  int16_t diff = (int16_t)(uint16_t)(seq - Slot(tracker, b->newest).seq);
  if (JexVideoPacketTrackerIsJumpTooLarge(b, diff)) {
    // The stream is taken up anew with this packet as its first, so a large jump is not reported
    // as inconsistent.
    JexVp9PacketTrackerReset(tracker, true, false);
    return AddFirstPacket(tracker, seq, rollover, timestamp, d, marker);
  }
  JexSizeT index = JexVideoPacketTrackerGetIndexOfSeq(b, seq);
  JexVideoPacketTrackerSlot& s = Slot(tracker, index);
  // A late packet for a given-up slot is only stored: no notification and no move of the completed
  // position. Once stored, a further copy is recognized as a retransmission.
  if (diff < 0 && s.state == JEX_VPT_NOT_NEEDED) {
    JexVp9PacketTrackerFillSlot_(tracker, index, JEX_VPT_RECEIVED, seq, rollover, timestamp, d,
                                 marker);
    return true;
  }
  // Equal sequence numbers alone do not make a repeat, since they come round again every 65536
  // packets; rollover count and timestamp must match too.
  if (s.state == JEX_VPT_RECEIVED && s.seq == seq) {
    if (s.rollover != rollover) {
      JEX_LOG_WARNING(Category(), "Cached packet %u has rollover count %d. Current = %d. Not a "
                      "retransmission.", (unsigned)seq, (int)s.rollover, (int)rollover);
    } else if (s.timestamp != timestamp) {
      JEX_LOG_WARNING(Category(), "Cached packet %u has timestamp %u. Current = %u. Not a "
                      "retransmission.", (unsigned)seq, (unsigned)s.timestamp,
                      (unsigned)timestamp);
    } else {
      *retransmission = true;
      return true;
    }
  }
  if (diff < 0) {
    JexVideoPacketTrackerNotifySlot(b, index, JEX_VPT_RECEIVED);
  } else if (diff > 0) {
    // Kept because the next call moves newest; only the slots between the two positions are newly
    // missing.
    JexSizeT previous = b->newest;
    JexVideoPacketTrackerAdvanceNewest(b, index);
    StampMissing(tracker, previous, index);
  }
  JexVp9PacketTrackerFillSlot_(tracker, index, JEX_VPT_RECEIVED, seq, rollover, timestamp, d,
                               marker);
  // An intra frame start needs nothing before it, so it becomes the completed position, but only
  // when it lies after the present one: a late intra packet must not move it back.
  if (s.intra && Complete(tracker, index) &&
      (!b->hasLastCompleted || (int16_t)(uint16_t)(seq - SeqOf(tracker, b->lastCompleted)) > 0)) {
    JEX_LOG_DEBUG(Category(), "Intra frame received - %d", (int)seq);
    bool had = b->hasLastCompleted;
    JexVideoPacketTrackerMarkLostBefore(b, index);
    if (!had) JexVideoPacketTrackerConfirmMissingAfter(b, index);
    b->hasLastCompleted = 1;
    b->lastCompleted = index;
  }
  bool result;
  if (!d->F) {
    if (s.tid == 0 && !SetDqBoundsForward(tracker, index)) return false;
    // Repaired by time, an upper-layer gap stays asked for until it
    // arrives or its deadline passes.
    if (tracker->repairDeadline <= 0) {
      JexVideoPacketTrackerReleaseGapBefore(b, index);
      JexVideoPacketTrackerReleaseGapAfter(b, index);
    }
    result = JexVideoPacketTrackerUpdateLastCompleted(b, index);
  } else {
    bool refsOk = false;
    // Must run before the completed position is updated: that step can move lastCompleted onto
    // this very frame and append its id, and the check relies on both as they were.
    if (!s.intra && s.tid == 0 && b->hasLastCompleted)
      refsOk = FMPacketTrackerCheckRefs(tracker, index);
    if (!FMPacketTrackerUpdateLastCompleted(tracker, index)) return false;
    // The completed position may move past a gap kept for repair: it is
    // asked for before.
    if (tracker->repairDeadline > 0) JexVideoPacketTrackerRequestPending(b);
    // References not found are no failure here, as they may still arrive; the forward walk is just
    // left out.
    result = refsOk ? FMPacketTrackerSetNotNeededForward(tracker) : true;
  }
  JexVideoPacketTrackerRequestPending(b);
  return result;
}

}  // extern "C"
