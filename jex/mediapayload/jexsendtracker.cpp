/*
 * Keeps a ring of sent-packet records that a caller looks up by sequence number.
 * JexSendTrackerPacketSent moves `latest` forward, emptying the slots it passes, and then fills
 * the packet's own slot. JexSendTrackerGetEntry hands out a pointer into the ring, which holds
 * until a resize or the destructor frees the array. JexSendTrackerResize works out from `latest`
 * which numbers the ring covers.
 */
#include "jex/mediapayload/jexsendtracker.h"

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediatype.h"

namespace {

JexLogCategory SendTrackerCategory() { return JexMediaPayloadGetCategory(JEX_MPCAT_Aba); }

const JexSendTrackerEntry kEmpty = {0, 0, INT64_MAX, 0, 0, 0, 0};

JexSendTrackerEntry* Allocate(JexAllocator* allocator, JexSizeT n) {
  if (n == 0) return nullptr;
  auto* e = (JexSendTrackerEntry*)JexAllocatorAllocateArray(allocator, n,
                                                            sizeof(JexSendTrackerEntry));
  if (e != nullptr)
    for (JexSizeT i = 0; i < n; ++i) e[i] = kEmpty;
  return e;
}

void Free(JexAllocator* allocator, JexSendTrackerEntry* e, JexSizeT n) {
  if (e != nullptr) JexAllocatorDeallocateArray(allocator, e, n, sizeof(JexSendTrackerEntry));
}

const char* SendMediaName(int32_t type) {
  return type >= 0 && type <= 2 ? JexMediaTypeGetName((JexMediaType)type) : "unknown";
}

}  // namespace

extern "C" {

JexSendTracker* JexSendTrackerConstruct(JexSendTracker* tracker, JexSizeT size,
                                        JexAllocator* allocator) {
  tracker->allocator = allocator;
  tracker->entries = Allocate(allocator, size);
  // Size 0 gives a working tracker with no array, so a null array is a failure only for a nonzero
  // size.
  if (size != 0 && tracker->entries == nullptr) return nullptr;
  tracker->size = size;
  tracker->latest = 0;
  tracker->initialised = 0;
  return tracker;
}

void JexSendTrackerDestruct(JexSendTracker* tracker) {
  Free(tracker->allocator, tracker->entries, tracker->size);
  tracker->entries = nullptr;
  tracker->size = 0;
}

JexSendTrackerEntry* JexSendTrackerGetEntry(JexSendTracker* tracker, uint16_t sequenceNumber) {
  if (tracker->size == 0) return nullptr;
  // The number is not checked against the entry: with 8 entries, 3 and 11 reach the same one, so
  // the caller must know that the number is within the ring's reach.
  return &tracker->entries[sequenceNumber % tracker->size];
}

bool JexSendTrackerPacketSent(JexSendTracker* tracker, uint16_t s, uint64_t size,
                              int32_t mediaType, int32_t precedence, uint32_t sessionSequence) {
  JexSizeT n = tracker->size;
  if (n == 0) return false;
  // The signed 16-bit difference carries over the wrap: latest 65535 and s 2 give 3, latest 2 and
  // s 65535 give -3.
  int16_t ahead = (int16_t)(uint16_t)(s - tracker->latest);
  if (tracker->initialised && ahead < 0 && (JexSizeT)(-(int32_t)ahead) >= n) {
    JEX_LOG_DEBUG(SendTrackerCategory(),
                  "Not tracking packet, s=%p, seq=%d: not in range (latest seen=%d)",
                  (void*)tracker, (int)s, (int)tracker->latest);
    return false;
  }
  if (!tracker->initialised) {
    tracker->latest = s;
    tracker->initialised = 1;
  } else if (ahead > 0) {
    if ((JexSizeT)ahead >= n) {
      for (JexSizeT i = 0; i < n; ++i) tracker->entries[i] = kEmpty;
    } else {
      // Skipped numbers must not show the records of n numbers earlier: with n 8, latest 10 and s
      // 13, slots 3, 4 and 5 are emptied. The end test sits inside the loop because q may wrap
      // past 65535 before it meets s.
      for (uint16_t q = (uint16_t)(tracker->latest + 1);; q = (uint16_t)(q + 1)) {
        tracker->entries[q % n] = kEmpty;
        if (q == s) break;
      }
    }
    tracker->latest = s;
  }
  JexSendTrackerEntry* e = &tracker->entries[s % n];
  int64_t now = JexTimeGetCurrentMonotonicTime();
  if (e->valid) {
    JEX_LOG_DEBUG(SendTrackerCategory(),
                  "Duplicate sequence number, later copy of packet %d (sent at %lld.%09ld vs "
                  "%lld.%09ld), s=%p",
                  (int)s, (long long)(now / 1000000000), (long)(now % 1000000000),
                  (long long)(e->sendTime / 1000000000), (long)(e->sendTime % 1000000000),
                  (void*)tracker);
    return true;
  }
  *e = {1, 0, now, size, mediaType, precedence, sessionSequence};
  JEX_LOG_SENT(SendTrackerCategory(),
               "New packet sent, s=%p, seq=%d, time=%lld.%09ld, size=%zu, connType=%s, "
               "precedence=%d, sessSeq=%u",
               (void*)tracker, (int)s, (long long)(now / 1000000000), (long)(now % 1000000000),
               (size_t)size, SendMediaName(mediaType), (int)precedence, sessionSequence);
  return true;
}

bool JexSendTrackerResize(JexSendTracker* tracker, JexSizeT size) {
  if (size == tracker->size) return true;
  JexSendTrackerEntry* grown = Allocate(tracker->allocator, size);
  if (size != 0 && grown == nullptr) return false;
  if (tracker->initialised && size != 0) {
    JexSizeT keep = tracker->size < size ? tracker->size : size;
    // Walks back from the newest number, since a number's slot changes with the size: from 4 to 8
    // entries with latest 10, numbers 10, 9, 8 and 7 move from slots 2, 1, 0 and 3 to 2, 1, 0 and
    // 7.
    for (JexSizeT k = 0; k < keep; ++k) {
      uint16_t q = (uint16_t)(tracker->latest - k);
      grown[q % size] = tracker->entries[q % tracker->size];
    }
  } else {
    // Either no packet was recorded or no entry is left, so the next packet starts the ring
    // afresh.
    tracker->initialised = 0;
  }
  Free(tracker->allocator, tracker->entries, tracker->size);
  tracker->entries = grown;
  tracker->size = size;
  return true;
}

void JexSendTrackerReset(JexSendTracker* tracker) {
  for (JexSizeT i = 0; i < tracker->size; ++i) tracker->entries[i] = kEmpty;
  tracker->initialised = 0;
  tracker->latest = 0;
}

}  // extern "C"
