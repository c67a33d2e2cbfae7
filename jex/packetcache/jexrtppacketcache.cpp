/*
 * Keeps recently sent RTP packets in an array of slots and finds one by taking its sequence number
 * modulo the array's size. Adding a packet slides the served window forward and overwrites what
 * the slot held before. A lookup does not go by position alone: it checks the window, the slot's
 * state and the stored sequence number. Resizing fills a second array through the same lookup and
 * then swaps it in. Slots stay constructed from allocation to release, so one can be assigned to
 * or reset at any time.
 */
#include "jex/packetcache/jexrtppacketcache.h"

#include <string.h>

namespace {

JexLogCategory Category() {
  static JexLogCategory last = JEX_LOGCATEGORY_INVALID;
  return JexLogFindOrRegisterCategory(&last, "JexPacketCache", "Packet caching and tracking",
                                      "Media");
}

// Signed distance from b to a on the 16-bit circle, positive when a is newer. Diff(2, 65534) is 4,
// although 2 is the smaller number. The order holds for numbers up to 32767 apart.
int16_t Diff(uint16_t a, uint16_t b) { return (int16_t)(uint16_t)(a - b); }

void EntryInit(JexRtpPacketCacheEntry* e, JexAllocator* allocator) {
  e->state = JEX_RTP_PACKET_CACHE_EMPTY;
  JexRtpPacketConstruct(&e->header, allocator);
  e->header.time = INT64_MAX;
  JexMediaPayloadConstruct(&e->payload, allocator);
  e->timeAdded = INT64_MAX;
  e->secondTime = INT64_MAX;
  e->resendTime = INT64_MAX;
  e->queued = e->resendQueued = e->secondFlag = e->streamStart = e->cleared = e->unsent = false;
}

void EntryRelease(JexRtpPacketCacheEntry* e) {
  JexRtpPacketDestruct(&e->header);
  JexMediaPayloadDestruct(&e->payload);
}

void EntryReset(JexRtpPacketCacheEntry* e, JexAllocator* allocator) {
  EntryRelease(e);
  EntryInit(e, allocator);
  e->cleared = true;
}

// Copies every field; false on allocation failure (the entry then reset).
bool EntryCopy(JexRtpPacketCacheEntry* to, const JexRtpPacketCacheEntry* from,
               JexAllocator* allocator) {
  // The two steps that can fail come first; state follows once both have worked, so an entry does
  // not claim contents it lacks. After a failure the target is still constructed, which lets Free
  // release the whole array.
  if (JexRtpPacketAssign(&to->header, &from->header) == nullptr ||
      JexMediaPayloadAssign(&to->payload, &from->payload) == nullptr) {
    EntryReset(to, allocator);
    return false;
  }
  to->state = from->state;
  to->timeAdded = from->timeAdded;
  to->secondTime = from->secondTime;
  to->resendTime = from->resendTime;
  to->queued = from->queued;
  to->resendQueued = from->resendQueued;
  to->secondFlag = from->secondFlag;
  to->streamStart = from->streamStart;
  to->cleared = from->cleared;
  to->unsent = from->unsent;
  return true;
}

// Asks for one element when n is 0, so that null means out of memory and not an empty cache. Free
// has to pass the same count back.
JexRtpPacketCacheEntry* Allocate(JexSizeT n, JexAllocator* allocator) {
  auto* e = (JexRtpPacketCacheEntry*)JexAllocatorAllocateArray(allocator, n == 0 ? 1 : n,
                                                               sizeof(JexRtpPacketCacheEntry));
  if (e == nullptr) return nullptr;
  for (JexSizeT i = 0; i < n; ++i) EntryInit(&e[i], allocator);
  return e;
}

void Free(JexVector<JexRtpPacketCacheEntry>* v, JexAllocator* allocator) {
  for (JexRtpPacketCacheEntry* e = v->begin; e != v->end; ++e) EntryRelease(e);
  if (v->begin != nullptr) {
    JexSizeT capacity = JexVectorGetCapacity(v);
    JexAllocatorDeallocateArray(allocator, v->begin, capacity == 0 ? 1 : capacity,
                                sizeof(JexRtpPacketCacheEntry));
  }
  v->begin = v->end = v->capacityEnd = nullptr;
}

void Install(JexRtpPacketCache* c, JexRtpPacketCacheEntry* storage, JexSizeT n) {
  c->entries.begin = storage;
  c->entries.end = storage + n;
  c->entries.capacityEnd = storage + n;
}

JexSizeT Clamp(JexRtpPacketCache* c, JexSizeT n) {
  if (n > JEX_RTP_PACKET_CACHE_MAX_SIZE) {
    JEX_LOG_WARNING(Category(),
                    "Requested packet cache size %lu too big, setting to %d for packet cache %p",
                    (unsigned long)n, JEX_RTP_PACKET_CACHE_MAX_SIZE, (void*)c);
    n = JEX_RTP_PACKET_CACHE_MAX_SIZE;
  }
  return n;
}

}  // namespace

// After a null return begin and end have not been set, so JexRtpPacketCacheDestruct must not be
// called on the cache.
JexRtpPacketCache* JexRtpPacketCacheConstruct(JexRtpPacketCache* cache, JexSizeT size,
                                              JexAllocator* allocator) {
  cache->allocator = allocator;
  cache->entries.allocator = allocator;
  cache->first = cache->last = 0;
  cache->valid = false;
  size = Clamp(cache, size);
  JexRtpPacketCacheEntry* storage = Allocate(size, allocator);
  if (storage == nullptr) return nullptr;
  Install(cache, storage, size);
  return cache;
}

void JexRtpPacketCacheDestruct(JexRtpPacketCache* cache) {
  Free(&cache->entries, cache->allocator);
}

// Rounds time, rate and packet counts up. 2000000 bit/s, 1200-byte payloads, 30 pictures a second
// and 3 s give 3000 ms and 2000 kbit/s, so 750000 bytes or 625 full packets, plus 90 for the
// pictures' short last packets: 715 slots.
JexSizeT JexRtpPacketCacheGetSizeForDuration(uint64_t bitRate, uint32_t payloadBytes,
                                             uint32_t frameRate, int64_t duration,
                                             JexSizeT minimum) {
  const uint64_t kMax = JEX_RTP_PACKET_CACHE_MAX_SIZE;
  if (duration <= 0 || payloadBytes == 0) return minimum < kMax ? minimum : kMax;
  // In ms and kbit/s, so that no product can overflow for any rate or
  // duration a stream has.
  uint64_t ms = (uint64_t)(duration / 1000000) + (duration % 1000000 != 0 ? 1 : 0);
  if (ms > 3600000) ms = 3600000;
  uint64_t kbits = (bitRate + 999) / 1000;
  if (kbits > 100000000) kbits = 100000000;  // 100 Gbit/s
  uint64_t bytes = kbits * ms / 8;           // kbit/s x ms = bit
  uint64_t packets =
      (bytes + payloadBytes - 1) / payloadBytes + ((uint64_t)frameRate * ms + 999) / 1000;
  if (packets < minimum) packets = minimum;
  return (JexSizeT)(packets < kMax ? packets : kMax);
}

JexSizeT JexRtpPacketCacheGetSize(const JexRtpPacketCache* cache) {
  return JexVectorGetSize(&cache->entries);
}
uint16_t JexRtpPacketCacheGetFirstSeq(const JexRtpPacketCache* cache) { return cache->first; }
uint16_t JexRtpPacketCacheGetLastSeq(const JexRtpPacketCache* cache) { return cache->last; }

// The stored number must match because different numbers in one window can share a slot after the
// 16-bit wrap: with 100 slots, 65500 and 0 both map to slot 0, and the later one has replaced the
// earlier. The pointer goes stale when the cache is resized or destructed.
JexRtpPacketCacheEntry* JexRtpPacketCacheGetEntry(JexRtpPacketCache* cache, uint16_t s) {
  JexSizeT size = JexRtpPacketCacheGetSize(cache);
  if (!cache->valid || size == 0 || Diff(s, cache->first) < 0 || Diff(cache->last, s) < 0)
    return nullptr;
  JexRtpPacketCacheEntry* e = &cache->entries.begin[s % size];
  return e->state != JEX_RTP_PACKET_CACHE_EMPTY && e->header.sequenceNumber == s ? e : nullptr;
}

JexRtpPacketCacheEntry* JexRtpPacketCacheGetSlot(JexRtpPacketCache* cache, uint16_t s) {
  JexSizeT size = JexRtpPacketCacheGetSize(cache);
  return size != 0 ? &cache->entries.begin[s % size] : nullptr;
}

bool JexRtpPacketCacheSetSize(JexRtpPacketCache* cache, JexSizeT n) {
  JexSizeT size = JexRtpPacketCacheGetSize(cache);
  if (n == size) return true;
  n = Clamp(cache, n);
  // Clearing valid sends a size of 0 down the slot-by-slot branch, where s % n is not computed.
  if (n == 0) cache->valid = false;
  JexRtpPacketCacheEntry* storage = Allocate(n, cache->allocator);
  if (storage == nullptr) return false;
  if (cache->valid) {
    // Shrinking from 100 to 50 slots with last at 200 walks 150 to 200; 150 and 200 both land in
    // slot 0, and 200 stays. Numbers outside the window are skipped by the lookup.
    JexSizeT keep = size < n ? size : n;
    // Oldest first, so that where two numbers share a new slot the newer stays.
    for (JexSizeT k = keep + 1; k-- > 0;) {
      uint16_t s = (uint16_t)(cache->last - k);
      JexRtpPacketCacheEntry* e = JexRtpPacketCacheGetEntry(cache, s);
      if (e != nullptr && !EntryCopy(&storage[s % n], e, cache->allocator)) {
        JexVector<JexRtpPacketCacheEntry> v = {cache->allocator, storage, storage + n, storage + n};
        Free(&v, cache->allocator);
        return false;
      }
    }
  } else {
    for (JexSizeT i = 0; i < n && i < size; ++i)
      if (!EntryCopy(&storage[i], &cache->entries.begin[i], cache->allocator)) {
        JexVector<JexRtpPacketCacheEntry> v = {cache->allocator, storage, storage + n, storage + n};
        Free(&v, cache->allocator);
        return false;
      }
  }
  // first and last stay as they are. After shrinking, the window can span more numbers than there
  // are slots; the number check in JexRtpPacketCacheGetEntry turns away those that were dropped.
  Free(&cache->entries, cache->allocator);
  Install(cache, storage, n);
  return true;
}

bool JexRtpPacketCacheFollowSize(JexRtpPacketCache* cache, JexSizeT size) {
  JexSizeT have = JexRtpPacketCacheGetSize(cache);
  if (size <= have && size >= have / 2) return true;
  JEX_LOG_DEBUG(Category(), "Resizing packet cache %p from %lu to %lu slots", (void*)cache,
                (unsigned long)have, (unsigned long)size);
  return JexRtpPacketCacheSetSize(cache, size);
}

bool JexRtpPacketCacheAddEntry(JexRtpPacketCache* cache, const JexRtpPacket* header,
                               const JexMediaPayload* payload, uint32_t hasPayload,
                               bool streamStart) {
  JexSizeT size = JexRtpPacketCacheGetSize(cache);
  uint16_t s = header->sequenceNumber;
  if (size == 0) {
    JEX_LOG_DEBUG(Category(), "Not adding entry, c=%p, seq=%d: cacheSize == %lu", (void*)cache, s,
                  (unsigned long)size);
    return false;
  }
  // Both tests are needed. With first 1000 and last 1999, packet 33999 is 32000 ahead of last, yet
  // its distance from first wraps to a negative value; the test against last keeps it from being
  // taken for an old packet.
  if (cache->valid && Diff(s, cache->last) <= 0 && Diff(s, cache->first) < 0) {
    if (!streamStart) {
      JEX_LOG_DEBUG(Category(),
                    "Not adding entry, c=%p, seq=%d: not in range from seq=%d to seq=%d",
                    (void*)cache, s, cache->first, cache->last);
      return false;
    }
    JEX_LOG_DEBUG(Category(),
                  "Resetting cache: start entry c=%p, seq=%d not in range from seq=%d to seq=%d",
                  (void*)cache, s, cache->first, cache->last);
    // With valid cleared the lookup below finds nothing and the window is laid out from s alone,
    // although s lies behind the old one.
    cache->valid = false;
    for (JexRtpPacketCacheEntry* e = cache->entries.begin; e != cache->entries.end; ++e)
      EntryReset(e, cache->allocator);
  }
  JexRtpPacketCacheEntry* e = JexRtpPacketCacheGetEntry(cache, s);
  if (e != nullptr) {
    JEX_LOG_DEBUG(Category(), "Updating repeated entry, c=%p, seq=%d", (void*)cache, s);
  } else {
    if (!cache->valid || Diff(s, cache->last) > 0) {
      uint16_t windowStart = (uint16_t)(s - size + 1);
      // first moves forward here but not back, so a stream start that cut the window short is not
      // undone by a later packet.
      if (!cache->valid || Diff(windowStart, cache->first) > 0) cache->first = windowStart;
      if (cache->valid) {
        uint32_t gap = (uint16_t)(s - cache->last);
        // The slots of the skipped numbers can still hold packets from one lap earlier, which are
        // now behind the window. Going from 10 to 14 resets the slots of 11, 12 and 13; a larger
        // jump stops after size steps.
        for (uint32_t k = 1; k < gap && k <= size; ++k) {
          uint16_t between = (uint16_t)(cache->last + k);
          JexRtpPacketCacheEntry* old = &cache->entries.begin[between % size];
          if (old->state != JEX_RTP_PACKET_CACHE_EMPTY) EntryReset(old, cache->allocator);
        }
      }
      cache->valid = true;
      cache->last = s;
    }
    e = &cache->entries.begin[s % size];
    JEX_LOG_DEBUG(Category(), "Adding entry, c=%p, seq=%d", (void*)cache, s);
  }
  if (streamStart && Diff(s, cache->first) > 0) cache->first = s;
  e->streamStart = streamStart;
  if (JexRtpPacketAssign(&e->header, header) == nullptr) {
    JEX_LOG_ERROR(Category(), "Error adding RTP Header to cache entry, c=%p, seq=%d", (void*)cache,
                  s);
    // last may already have moved, so the failed number can lie inside the window; the reset makes
    // lookups of it return null.
    EntryReset(e, cache->allocator);
    return false;
  }
  if (hasPayload == 0 || payload == nullptr) {
    JexMediaPayloadClear(&e->payload);
    e->state = JEX_RTP_PACKET_CACHE_HEADER;
  } else if (JexMediaPayloadAssign(&e->payload, payload) == nullptr) {
    JEX_LOG_ERROR(Category(), "Error adding entry, c=%p, seq=%d", (void*)cache, s);
    EntryReset(e, cache->allocator);
    return false;
  } else {
    e->state = JEX_RTP_PACKET_CACHE_HEADER_AND_PAYLOAD;
  }
  e->queued = false;
  e->resendQueued = false;
  e->secondFlag = false;
  e->cleared = false;
  e->unsent = false;
  e->timeAdded = JexTimeGetCurrentMonotonicTime();
  e->secondTime = INT64_MAX;
  e->resendTime = INT64_MAX;
  e->header.time = INT64_MAX;
  return true;
}
