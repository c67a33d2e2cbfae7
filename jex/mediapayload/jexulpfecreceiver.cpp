/*
 * Holds received media packets in slots by sequence number and rebuilds lost ones from XOR-based
 * FEC packets. A media packet goes through Store, which subtracts it from the FEC packets waiting
 * in its slot; a FEC packet has the media already held subtracted on arrival and then waits in the
 * slot of each number still missing. The step that leaves one missing number puts the FEC packet
 * on a Ready list, and Drain runs Recover over that list until it stops growing. HaveSlots must
 * come before AdvanceWindow, which clears slots without checking that they exist.
 */
#include "jex/mediapayload/jexulpfecreceiver.h"

#include <string.h>

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

const uint64_t kMaskBits = 0xffffffffffffull;

JexLogCategory FecReceiverCategory() { return JexMediaPayloadGetCategory(JEX_MPCAT_Fec); }

// Compares across the 16-bit wrap: 2 is newer than 65535, as the difference is 3. Numbers exactly
// 32768 apart are newer in neither direction.
bool Newer(uint16_t a, uint16_t b) { return (int16_t)(uint16_t)(a - b) > 0; }

int BitCount(uint64_t mask) { return __builtin_popcountll(mask & kMaskBits); }

void ClearSlot(JexUlpFecReceiverSlot* slot) {
  // Drops this slot's references to its FEC packets. Such a packet may still wait in the slots of
  // other numbers, so it can outlive this one.
  JexVectorSharedVoidPtrClear(&slot->waiting);
  JexDataBufferDestruct(&slot->payload);
  JexDataBufferConstructDefault(&slot->payload);
  // Read before the header is destructed, since the fresh header needs the same allocator.
  JexAllocator* allocator = slot->header.allocator;
  JexRtpPacketDestruct(&slot->header);
  JexRtpPacketConstruct(&slot->header, allocator);
  slot->present = 0;
}

// The window's oldest number.
uint16_t Earliest(const JexUlpFecReceiver* r) {
  // With newest 10 and a window of 64 this wraps to 65483.
  return (uint16_t)(r->newest - r->windowSize + 1);
}

// Moves the window so that s is its newest number (clearing the slots of
// the numbers passed over); starts it with the first number.
void AdvanceWindow(JexUlpFecReceiver* r, uint16_t s) {
  // The first number clears nothing: the slots are still as HaveSlots made them.
  if (!r->started) {
    r->started = 1;
    r->newest = s;
    return;
  }
  if (!Newer(s, r->newest)) return;
  uint16_t distance = (uint16_t)(s - r->newest);
  if (distance >= r->windowSize) {
    for (JexSizeT i = 0; i < r->windowSize; ++i) ClearSlot(&r->slots[i]);
  } else {
    // Every number passed over gets an empty slot, or a packet from one window earlier would pass
    // for it. The loop ends on equality because q can wrap to 0 on its way to s.
    for (uint16_t q = (uint16_t)(r->newest + 1);; q = (uint16_t)(q + 1)) {
      ClearSlot(&r->slots[q % r->windowSize]);
      if (q == s) break;
    }
  }
  r->newest = s;
}

// The window's slots, made with the first packet of a stream that uses FEC
// (a receiver's stream that never does, or is never shown, keeps none:
// they are most of what a remote source would hold). False when the
// window is 0 or memory runs out.
bool HaveSlots(JexUlpFecReceiver* r) {
  if (r->slots != nullptr) return true;
  if (r->windowSize == 0) return false;
  r->slots = (JexUlpFecReceiverSlot*)JexAllocatorAllocateArray(r->allocator, r->windowSize,
                                                               sizeof(JexUlpFecReceiverSlot));
  if (r->slots == nullptr) return false;
  for (JexSizeT i = 0; i < r->windowSize; ++i) {
    JexUlpFecReceiverSlot* slot = &r->slots[i];
    slot->present = 0;
    JexRtpPacketConstruct(&slot->header, r->allocator);
    JexDataBufferConstructDefault(&slot->payload);
    JexVectorSharedVoidPtrConstructDefault(&slot->waiting, r->allocator);
  }
  return true;
}

// The slot of s when s lies inside the window, else null.
// How far past the newest packet received a rebuilt packet's timestamp
// may lie: 11.6 s of a 90 kHz clock, 21.8 s of a 48 kHz one.
const uint32_t kMostTimestampStep = 1u << 20;

JexUlpFecReceiverSlot* Slot(JexUlpFecReceiver* r, uint16_t s) {
  if (r->windowSize == 0 || !r->started) return nullptr;
  // One unsigned comparison rejects both sides: with newest 100, number 101 gives 65535 and is
  // outside, just as a number that is too old.
  if ((uint16_t)(r->newest - s) >= r->windowSize) return nullptr;
  // The window size divides 65536, so slots follow on across the wrap: with 64 slots, number 65535
  // has slot 63 and number 0 has slot 0.
  return &r->slots[s % r->windowSize];
}

// FEC packets whose mask has come down to one missing packet.
struct Ready {
  JexVector<JexSharedPtr> list;
};

// Serves received and rebuilt packets alike. Puts the packet in its slot, subtracts it from the
// FEC packets waiting there and appends to `ready` those left with one missing number. It does not
// recover anything itself, which is what keeps Recover and Store from nesting.
bool Store(JexUlpFecReceiver* r, const JexRtpPacket* header, const JexDataBuffer* payload,
           Ready* ready) {
  if (r->windowSize == 0) return true;
  if (!HaveSlots(r)) return false;
  uint16_t s = header->sequenceNumber;
  if (r->started && !Newer(s, r->newest) && (uint16_t)(r->newest - s) >= r->windowSize)
    return true;  // older than the window: neither stored nor moving it
  AdvanceWindow(r, s);
  JexUlpFecReceiverSlot* slot = Slot(r, s);
  if (slot == nullptr) return true;
  // A foreign SSRC is only logged; the packet is stored all the same.
  if (header->ssrc != r->mediaSsrc)
    JEX_LOG_WARNING(FecReceiverCategory(),
                    "Media receiver %p has mediaSsrc %lu, but media packet (seq %u) has ssrc %lu",
                    (void*)r, (unsigned long)r->mediaSsrc, (unsigned)s,
                    (unsigned long)header->ssrc);
  if (slot->present) {
    JEX_LOG_DEBUG(FecReceiverCategory(),
                  "Media receiver %p (mediaSsrc %lu): received duplicate media packet seq=%u",
                  (void*)r, (unsigned long)r->mediaSsrc, (unsigned)s);
    return true;
  }
  // When the copy fails, `present` stays 0 and the waiting list stays in place, so the number
  // still counts as missing.
  if (JexRtpPacketAssign(&slot->header, header) == nullptr) return false;
  JexDataBufferAssign(&slot->payload, payload);
  slot->present = 1;
  // The list moves to a local and the slot gets a new empty one, so that exactly one of them owns
  // the references, which are released after the loop.
  JexVector<JexSharedPtr> waiting = slot->waiting;
  JexVectorSharedVoidPtrConstructDefault(&slot->waiting, r->allocator);
  bool ok = true;
  for (JexSharedPtr* p = waiting.begin; p != waiting.end; ++p) {
    auto* fec = (JexUlpFecPacket*)JexSharedPtrGet(p);
    if (JexUlpFecPacketSubtract(fec, &slot->header, &slot->payload)) {
      JEX_LOG_DEBUG(
          FecReceiverCategory(),
          "Media receiver %p (mediaSsrc %lu): subtracted media packet seq=%u from FEC packet",
          (void*)r, (unsigned long)r->mediaSsrc, (unsigned)s);
      // Each subtraction takes one number off the mask, so a FEC packet passes through 1 once. If
      // its last missing number arrives before its turn in the list, the mask is 0 and Recover
      // skips it.
      if (BitCount(fec->mask) == 1 && !JexVectorSharedVoidPtrPushBack(&ready->list, p))
        ok = false;
    } else {
      JEX_LOG_ERROR(
          FecReceiverCategory(),
          "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
          (void*)r, (unsigned long)r->mediaSsrc, (unsigned)s);
    }
  }
  JexVectorSharedVoidPtrDestruct(&waiting);
  return ok;
}

void RemoveWaiting(JexUlpFecReceiverSlot* slot, const void* fec) {
  for (JexSharedPtr* p = slot->waiting.begin; p != slot->waiting.end; ++p) {
    if (JexSharedPtrGet(p) == fec) {
      // Erasing shifts the elements, so the walk ends here. A FEC packet is in a slot's list once
      // at most, as each number has one bit in its mask.
      JexVectorSharedVoidPtrErase(&slot->waiting, p);
      return;
    }
  }
}

// The received packet nearest to s in the window, before it (step -1) or
// after it (step 1); null when none.
JexUlpFecReceiverSlot* NearestReceived(JexUlpFecReceiver* r, uint16_t s, int step) {
  // Starts at 1 to leave out s itself. The cast wraps the number: from 1, three steps back give
  // 65534.
  for (JexSizeT k = 1; k < r->windowSize; ++k) {
    JexUlpFecReceiverSlot* slot = Slot(r, (uint16_t)(s + step * (int)k));
    if (slot == nullptr) return nullptr;  // past either end of the window
    if (slot->present) return slot;
  }
  return nullptr;
}

// Whether a rebuilt packet fits among the packets received: a stream's
// timestamps never fall as its numbers rise, so its timestamp lies between
// those of the nearest packets received before and after it; with none
// after it, no further ahead of the one before than kMostTimestampStep.
bool FitsItsNeighbours(JexUlpFecReceiver* r, const JexRtpPacket* header) {
  uint16_t s = header->sequenceNumber;
  const uint32_t ts = header->timestamp;
  const JexUlpFecReceiverSlot* before = NearestReceived(r, s, -1);
  const JexUlpFecReceiverSlot* after = NearestReceived(r, s, 1);
  // Signed 32-bit differences let the timestamp wrap. Equal timestamps pass, since the packets of
  // one video frame share theirs. With 3000 before and 9000 after, 6000 fits and 12000 does not.
  if (before != nullptr && (int32_t)(ts - before->header.timestamp) < 0) return false;
  if (after != nullptr) return (int32_t)(after->header.timestamp - ts) >= 0;
  // With no neighbour on either side there is nothing to compare, and the packet is accepted. The
  // unsigned difference is meaningful because the test above has ruled out a timestamp before the
  // earlier packet's.
  return before == nullptr || ts - before->header.timestamp <= kMostTimestampStep;
}

// Recovers the one packet a ready FEC packet still protects, delivers it
// and stores it, which may make more FEC packets ready.
bool Recover(JexUlpFecReceiver* r, JexSharedPtr* handle, Ready* ready) {
  auto* fec = (JexUlpFecPacket*)JexSharedPtrGet(handle);
  if (BitCount(fec->mask) != 1) return true;  // another packet completed it first
  uint16_t s = JexUlpFecPacketGetFirstSeq(fec);
  JexUlpFecReceiverSlot* slot = Slot(r, s);
  // A null slot means that the window has moved past s while the FEC packet waited in a later
  // slot. The packet is still rebuilt and delivered then, but Store ignores it as too old.
  if (slot != nullptr && slot->present) return true;
  JexRtpPacket header;
  JexRtpPacketConstruct(&header, r->allocator);
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  bool ok = true;
  bool rebuilt = JexUlpFecPacketRecover(fec, r->mediaSsrc, &header, &payload);
  if (rebuilt && !FitsItsNeighbours(r, &header)) {
    rebuilt = false;
    // Only the first refusal is logged; later ones just raise the counter.
    if (r->refusedCount++ == 0)
      JEX_LOG_WARNING(
          FecReceiverCategory(),
          "ULP FEC receiver %p (media ssrc %lu): packet %u rebuilt from FEC does not fit "
          "between the packets around it; such packets are not delivered (counted)",
          (void*)r, (unsigned long)r->mediaSsrc, (unsigned)s);
    // The FEC packet is given up as well, so a real packet s that arrives later is not subtracted
    // from it.
    if (slot != nullptr) RemoveWaiting(slot, fec);
  }
  if (rebuilt) {
    JEX_LOG_DEBUG(FecReceiverCategory(),
                  "Recovered packet %u from FEC packet in ULP FEC receiver %p (media ssrc %lu).",
                  (unsigned)s, (void*)r, (unsigned long)r->mediaSsrc);
    // Must come before Store, which would otherwise subtract the rebuilt packet from the very FEC
    // packet it was made from.
    if (slot != nullptr) RemoveWaiting(slot, fec);
    ++r->recoveredCount;
    // Header and payload are locals that are destructed below, so they are only lent for the call.
    // The receiver must outlive the callback, because it is used again right after.
    if (r->recovered != nullptr) r->recovered(r, r->user, &header, &payload);
    ok = Store(r, &header, &payload, ready);
  }
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&header);
  return ok;
}

// Empties and destructs the list, so callers must not destruct it themselves. A failure is
// remembered, but the remaining FEC packets still get their turn.
bool Drain(JexUlpFecReceiver* r, Ready* ready) {
  bool ok = true;
  JexSizeT done = 0;
  // The size is read anew each time because Recover can append to this list.
  while (done < JexVectorGetSize(&ready->list)) {
    JexSharedPtr handle;
    // A copy of the handle, not a pointer into the list: an append may move the elements while
    // Recover is still using this one.
    JexSharedPtrConstructCopy(&handle, &ready->list.begin[done++]);
    if (!Recover(r, &handle, ready)) ok = false;
    JexSharedPtrDestruct(&handle);
  }
  JexVectorSharedVoidPtrDestruct(&ready->list);
  return ok;
}

// Serves as the shared pointer's deleter and is called directly while no shared pointer owns the
// packet yet. It also suits a packet whose parsing failed, since parsing first sets up an empty
// one.
void DeleteReceivedFecPacket(void* object, JexAllocator* allocator) {
  JexUlpFecPacketDestruct((JexUlpFecPacket*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexUlpFecPacket));
}

}  // namespace

extern "C" {

JexUlpFecReceiver* JexUlpFecReceiverConstruct(JexUlpFecReceiver* r, uint32_t mediaSsrc,
                                              JexSizeT windowSize,
                                              JexUlpFecReceiverRecovered recovered, void* user,
                                              JexAllocator* allocator) {
  // A power of two has no bit in common with the number below it: 64 & 63 is 0, 48 & 47 is 32. A
  // window of 0 passes too.
  if (windowSize > JEX_ULPFEC_RECEIVER_MAX_WINDOW || (windowSize & (windowSize - 1)) != 0) {
    JEX_LOG_ERROR(FecReceiverCategory(),
                  "ULP FEC receiver window of %zu packets is not a power of two up to %d",
                  (size_t)windowSize, JEX_ULPFEC_RECEIVER_MAX_WINDOW);
    return nullptr;
  }
  memset((void*)r, 0, sizeof *r);
  r->allocator = allocator;
  r->windowSize = windowSize;  // its slots come with the first packet
  r->mediaSsrc = mediaSsrc;
  r->recovered = recovered;
  r->user = user;
  return r;
}

void JexUlpFecReceiverDestruct(JexUlpFecReceiver* r) {
  for (JexSizeT i = 0; r->slots != nullptr && i < r->windowSize; ++i) {
    JexUlpFecReceiverSlot* slot = &r->slots[i];
    JexVectorSharedVoidPtrDestruct(&slot->waiting);
    JexDataBufferDestruct(&slot->payload);
    JexRtpPacketDestruct(&slot->header);
  }
  if (r->slots != nullptr)
    JexAllocatorDeallocateArray(r->allocator, r->slots, r->windowSize,
                                sizeof(JexUlpFecReceiverSlot));
  // Leaves a receiver without slots and with a window of 0, so a second call finds nothing to
  // release.
  r->slots = nullptr;
  r->windowSize = 0;
}

bool JexUlpFecReceiverMediaPacketReceived(JexUlpFecReceiver* r, const JexRtpPacket* header,
                                          const JexDataBuffer* payload) {
  Ready ready;
  JexVectorSharedVoidPtrConstructDefault(&ready.list, r->allocator);
  bool ok = Store(r, header, payload, &ready);
  // Drain stands first so that it runs, and frees the list, even when Store has failed.
  return Drain(r, &ready) && ok;
}

// Parses the payload, drops it if it is too old or nothing is missing, subtracts the media already
// held, and then either recovers at once or leaves the FEC packet waiting. Until the shared
// pointer is made, each early return has to delete the packet itself.
bool JexUlpFecReceiverFecPacketReceived(JexUlpFecReceiver* r, const JexDataBuffer* payload) {
  if (!HaveSlots(r)) return false;
  auto* fec = (JexUlpFecPacket*)JexAllocatorAllocate(r->allocator, sizeof(JexUlpFecPacket));
  if (fec == nullptr) return false;
  if (JexUlpFecPacketConstructFromPayload(fec, payload, r->allocator) == nullptr) {
    JEX_LOG_ERROR(FecReceiverCategory(),
                  "Error decoding ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
                  (void*)r, (unsigned long)r->mediaSsrc);
    DeleteReceivedFecPacket(fec, r->allocator);
    return false;
  }
  if ((fec->mask & kMaskBits) == 0) {
    JEX_LOG_ERROR(FecReceiverCategory(),
                  "ULP FEC packet for ULP FEC receiver %p (media ssrc %lu) protects no packets!",
                  (void*)r, (unsigned long)r->mediaSsrc);
    DeleteReceivedFecPacket(fec, r->allocator);
    return false;
  }
  uint16_t first = JexUlpFecPacketGetFirstSeq(fec);
  uint16_t last = JexUlpFecPacketGetLastSeq(fec);
  bool tooOld = r->started && !Newer(last, (uint16_t)(r->newest - r->windowSize));
  if (!tooOld) {
    // The FEC packet can arrive when the last packets it protects were lost, so it moves the
    // window itself to give them slots.
    AdvanceWindow(r, last);
    // One number before the window rules out the whole packet. With a window of 32 and numbers 1
    // to 40, the earliest becomes 9 and the packet is ignored, though the window has moved.
    tooOld = Newer(Earliest(r), first);
  }
  if (tooOld) {
    JEX_LOG_DEBUG(
        FecReceiverCategory(),
        "Ignoring ULP FEC packet protecting seqs %u - %u.  ULP FEC receiver %p (media ssrc %lu) has earliest seq %u.",
        (unsigned)first, (unsigned)last, (void*)r, (unsigned long)r->mediaSsrc,
        (unsigned)Earliest(r));
    DeleteReceivedFecPacket(fec, r->allocator);
    return true;
  }
  bool missing = false;
  for (uint32_t k = 0; k < JEX_ULPFEC_MAX_PROTECTED && !missing; ++k) {
    if ((fec->mask >> (47 - k) & 1) == 0) continue;
    // Slot cannot be null here or in the loops below: the first and last protected numbers both
    // lie inside the window.
    missing = !Slot(r, (uint16_t)(fec->sequenceNumberBase + k))->present;
  }
  if (!missing) {
    JEX_LOG_DEBUG(
        FecReceiverCategory(),
        "Ignoring ULP FEC packet protecting seqs %u - %u.  Already have all protected packets in ULP FEC receiver %p (media ssrc %lu).",
        (unsigned)first, (unsigned)last, (void*)r, (unsigned long)r->mediaSsrc);
    DeleteReceivedFecPacket(fec, r->allocator);
    return true;
  }
  // Subtracting clears bit 47 - k in the mask being read, which is harmless to the walk because k
  // has already passed it.
  for (uint32_t k = 0; k < JEX_ULPFEC_MAX_PROTECTED; ++k) {
    if ((fec->mask >> (47 - k) & 1) == 0) continue;
    uint16_t s = (uint16_t)(fec->sequenceNumberBase + k);
    JexUlpFecReceiverSlot* slot = Slot(r, s);
    if (!slot->present) continue;
    if (!JexUlpFecPacketSubtract(fec, &slot->header, &slot->payload)) {
      JEX_LOG_ERROR(
          FecReceiverCategory(),
          "Media receiver %p (mediaSsrc %lu): error subtracting media packet seq=%u from FEC packet",
          (void*)r, (unsigned long)r->mediaSsrc, (unsigned)s);
      DeleteReceivedFecPacket(fec, r->allocator);
      return false;
    }
  }
  JexSharedPtr handle;
  if (JexSharedPtrConstruct(&handle, fec, r->allocator, &DeleteReceivedFecPacket) == nullptr) {
    JEX_LOG_ERROR(
        FecReceiverCategory(),
        "Error constructing shared pointer to ULP FEC packet for ULP FEC receiver %p (media ssrc %lu)",
        (void*)r, (unsigned long)r->mediaSsrc);
    DeleteReceivedFecPacket(fec, r->allocator);
    return false;
  }
  bool ok = true;
  // At least one number is missing here, so the count is 1 or more. With 1 the FEC packet goes
  // straight to Drain without entering a slot's list.
  if (BitCount(fec->mask) == 1) {
    Ready ready;
    JexVectorSharedVoidPtrConstructDefault(&ready.list, r->allocator);
    ok = JexVectorSharedVoidPtrPushBack(&ready.list, &handle);
    ok = Drain(r, &ready) && ok;
  } else {
    JEX_LOG_DEBUG(
        FecReceiverCategory(),
        "Media receiver %p (mediaSsrc %lu): FEC packet protecting packets %d - %d could not recover any media packets (multiple source packets lost)",
        (void*)r, (unsigned long)r->mediaSsrc, (int)first, (int)last);
    for (uint32_t k = 0; k < JEX_ULPFEC_MAX_PROTECTED && ok; ++k) {
      if ((fec->mask >> (47 - k) & 1) == 0) continue;
      JexUlpFecReceiverSlot* slot = Slot(r, (uint16_t)(fec->sequenceNumberBase + k));
      // Each missing number's slot holds a reference, so the packet lives until the last of them
      // lets go. When an append fails, the slots already served keep theirs.
      ok = JexVectorSharedVoidPtrPushBack(&slot->waiting, &handle);
    }
  }
  JexSharedPtrDestruct(&handle);
  return ok;
}

}  // extern "C"
