/*
 * Counts distinct keys per category over a sliding one-second window by pairing a set with an
 * arrival ring. JexFrameTrackerAddFrame inserts the key into its category's set and, for a new
 * key, appends its arrival to the one ring all categories share. Expire later takes old arrivals
 * off that ring and erases their keys, so ring and sets describe the same frames. Both adding and
 * counting expire under the lock, using the time the caller passes in. The sets draw their nodes
 * from the tracker's own chunks through a spare list, and the chunks go back only in
 * JexFrameTrackerDestruct.
 */
#include "jex/rateshaper/jexframetracker.h"

#include <string.h>

#include <cstddef>

#include "jex/utils/jexcontainers_gen.h"

namespace {

const int64_t kWindow = 1000000000;
const JexSizeT kFirstCapacity = 32;

JexSizeT Capacity(const JexFrameTracker* t) { return (JexSizeT)(t->end - t->begin); }

// Lock held. Stops at the first arrival still inside the window, so it relies on arrivals being
// appended in time order. An arrival exactly one second old goes: at time 3000000000, one from
// 2000000000 expires and one from 2000000001 stays.
void Expire(JexFrameTracker* t, int64_t time) {
  while (t->count != 0 && t->begin[t->read].time <= time - kWindow) {
    const JexFrameTrackerArrival* a = &t->begin[t->read];
    (void)JexSetUint32Erase(&t->sets[a->category], &a->key);
    t->read = (t->read + 1) % Capacity(t);
    --t->count;
  }
}

// Lock held. On failure the old ring is untouched, which lets the caller undo its set insert and
// carry on.
bool Append(JexFrameTracker* t, const JexFrameTrackerArrival* a) {
  JexSizeT capacity = Capacity(t);
  if (t->count == capacity) {
    JexSizeT grown = capacity == 0 ? kFirstCapacity : capacity * 2;
    auto* storage = (JexFrameTrackerArrival*)JexAllocatorAllocateArray(
        t->allocator, grown, sizeof(JexFrameTrackerArrival));
    if (storage == nullptr) return false;
    // Copying from the oldest entry unrolls the ring so that read can restart at 0: with capacity
    // 32 and read 30, slots 30, 31, 0, 1 land in 0, 1, 2, 3.
    for (JexSizeT i = 0; i < t->count; ++i) storage[i] = t->begin[(t->read + i) % capacity];
    if (t->begin != nullptr)
      JexAllocatorDeallocateArray(t->allocator, t->begin, capacity,
                                  sizeof(JexFrameTrackerArrival));
    t->begin = storage;
    t->end = storage + grown;
    t->read = 0;
    capacity = grown;
  }
  t->begin[(t->read + t->count) % capacity] = *a;
  ++t->count;
  return true;
}

const JexSizeT kNodeBytes = sizeof(JexSetNode<uint32_t>);
const JexSizeT kFirstChunkNodes = 32;

// A chunk's header, before its nodes.
struct Chunk {
  void* older;
  JexSizeT bytes;
};
// Rounded up to the strictest fundamental alignment, so the nodes behind the header start at an
// aligned offset.
const JexSizeT kChunkHeader = (sizeof(Chunk) + alignof(std::max_align_t) - 1) &
                              ~(alignof(std::max_align_t) - 1);

JexFrameTracker* TrackerOf(JexAllocator* a) { return static_cast<JexFrameTracker*>(a->context); }

// The link overwrites the node's first bytes, so the node must no longer be in use.
void PushSpare(JexFrameTracker* t, void* node) {
  memcpy(node, &t->spareNodes, sizeof(void*));
  t->spareNodes = node;
}

// A chunk as large as the nodes owned so far, its nodes made spare. False
// when it cannot be allocated.
bool AddChunk(JexFrameTracker* t) {
  // Successive chunks hold 32, 32, 64 and 128 nodes, each after the first doubling the total.
  JexSizeT nodes = t->ownedNodes < kFirstChunkNodes ? kFirstChunkNodes : t->ownedNodes;
  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(t->allocator, nodes, kNodeBytes, kChunkHeader, &bytes)) return false;
  auto* chunk = (uint8_t*)JexAllocatorAllocate(t->allocator, bytes);
  if (chunk == nullptr) return false;
  Chunk header = {t->chunks, bytes};
  memcpy(chunk, &header, sizeof header);
  t->chunks = chunk;
  t->ownedNodes += nodes;
  for (JexSizeT i = nodes; i-- > 0;) PushSpare(t, chunk + kChunkHeader + i * kNodeBytes);
  return true;
}

void* AllocateNode(JexAllocator* a, JexSizeT size) {
  JexFrameTracker* t = TrackerOf(a);
  // Other sizes go straight to the tracker's allocator; DeallocateNode must apply the same test,
  // or foreign blocks would enter the spare list.
  if (size != kNodeBytes) return JexAllocatorAllocate(t->allocator, size);
  if (t->spareNodes == nullptr && !AddChunk(t)) return nullptr;
  void* node = t->spareNodes;
  memcpy(&t->spareNodes, node, sizeof(void*));
  return node;
}

void DeallocateNode(JexAllocator* a, void* node, JexSizeT size) {
  JexFrameTracker* t = TrackerOf(a);
  if (size != kNodeBytes)
    JexAllocatorDeallocate(t->allocator, node, size);
  else
    PushSpare(t, node);
}

}  // namespace

extern "C" {

JexFrameTracker* JexFrameTrackerConstruct(JexFrameTracker* tracker, JexAllocator* allocator) {
  memset((void*)tracker, 0, sizeof *tracker);
  if (JexCriticalSectionConstruct(&tracker->lock) == nullptr) return nullptr;
  tracker->allocator = allocator;
  // The context is the tracker itself, so it must not move in memory once constructed.
  tracker->nodeAllocator = {&AllocateNode, &DeallocateNode, allocator->maximumSize, tracker};
  for (JexSet<uint32_t>& s : tracker->sets) JexSetUint32Construct(&s, &tracker->nodeAllocator);
  return tracker;
}

void JexFrameTrackerDestruct(JexFrameTracker* tracker) {
  // The sets go first: releasing their nodes writes links into the chunks freed below.
  for (JexSet<uint32_t>& s : tracker->sets) JexSetUint32Destruct(&s);
  tracker->spareNodes = nullptr;
  while (tracker->chunks != nullptr) {
    Chunk header;
    // Copied out because the link to the older chunk lies in the memory about to be freed.
    memcpy(&header, tracker->chunks, sizeof header);
    JexAllocatorDeallocate(tracker->allocator, tracker->chunks, header.bytes);
    tracker->chunks = header.older;
  }
  tracker->ownedNodes = 0;
  if (tracker->begin != nullptr)
    JexAllocatorDeallocateArray(tracker->allocator, tracker->begin, Capacity(tracker),
                                sizeof(JexFrameTrackerArrival));
  tracker->begin = tracker->end = nullptr;
  tracker->count = 0;
  JexCriticalSectionDestruct(&tracker->lock);
}

bool JexFrameTrackerAddFrame(JexFrameTracker* tracker, uint32_t key, uint8_t category,
                             int64_t time, bool* newFrame) {
  if (category >= JEX_FRAME_TRACKER_CATEGORIES) return false;
  bool result = true;
  JexCriticalSectionEnter(&tracker->lock);
  JexSetInsertResult<uint32_t> r;
  if (JexSetUint32Insert(&r, &tracker->sets[category], &key) == nullptr || r.node == nullptr) {
    *newFrame = false;  // no memory for the node: not counted
  } else if (!r.inserted) {
    *newFrame = false;
  } else {
    *newFrame = true;
    JexFrameTrackerArrival a = {key, time, category};
    // A key without its arrival entry would never expire: without room for
    // the entry the key is not counted either.
    if (!Append(tracker, &a)) {
      JexSetUint32EraseNode(&tracker->sets[category], r.node);
      *newFrame = false;
      result = false;
    }
  }
  Expire(tracker, time);
  JexCriticalSectionLeave(&tracker->lock);
  return result;
}

uint64_t JexFrameTrackerGetFrameCount(JexFrameTracker* tracker, int64_t time) {
  JexCriticalSectionEnter(&tracker->lock);
  Expire(tracker, time);
  uint64_t n = 0;
  // A key present in two categories counts twice.
  for (const JexSet<uint32_t>& s : tracker->sets) n += s.count;
  JexCriticalSectionLeave(&tracker->lock);
  return n;
}

}  // extern "C"
