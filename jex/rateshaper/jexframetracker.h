// Frame tracker: counts the distinct frames (32-bit frame keys, in practice
// RTP timestamps) seen in the last second, in up to four categories. A frame
// counts once, from its first packet, until its first arrival is a second
// old. One lock serialises every operation; nothing is called out under it.
#ifndef JEX_RATESHAPER_JEXFRAMETRACKER_H
#define JEX_RATESHAPER_JEXFRAMETRACKER_H

#include "jex/os/jexmutex.h"
#include "jex/utils/jexavl.h"

#define JEX_FRAME_TRACKER_CATEGORIES 4

struct JexFrameTrackerArrival {
  uint32_t key;
  int64_t time;
  uint8_t category;
};

struct JexFrameTracker {
  JexCriticalSection lock;
  JexFrameTrackerArrival* begin;  // arrival ring storage
  JexFrameTrackerArrival* end;
  JexSizeT read;   // index of the oldest entry
  JexSizeT count;  // entries in the ring
  JexSet<uint32_t> sets[JEX_FRAME_TRACKER_CATEGORIES];  // keys of each category
  JexAllocator* allocator;
  // The sets' allocator: nodes come from chunks that double the nodes the
  // tracker owns, and nodes of expired keys are kept (a list through their
  // first word) for the next frames. A steady stream so allocates nothing,
  // and a stream whose frame rate climbs allocates a chunk per doubling
  // instead of a node per new frame; the chunks are freed with the tracker.
  JexAllocator nodeAllocator;
  void* spareNodes;
  void* chunks;         // newest chunk; each starts with the older one and its byte count
  JexSizeT ownedNodes;  // in all chunks
};

extern "C" {

// Null when the lock cannot be made.
JexFrameTracker* JexFrameTrackerConstruct(JexFrameTracker* tracker, JexAllocator* allocator);
void JexFrameTrackerDestruct(JexFrameTracker* tracker);
// Records the frame's first arrival. False for a category above 3 (nothing
// recorded, *newFrame untouched) and when the ring cannot grow (the key
// stays counted). *newFrame: the key was not yet counted in its category.
bool JexFrameTrackerAddFrame(JexFrameTracker* tracker, uint32_t key, uint8_t category,
                             int64_t time, bool* newFrame);
// Frames of the last second before time, over all categories.
uint64_t JexFrameTrackerGetFrameCount(JexFrameTracker* tracker, int64_t time);

}  // extern "C"

#endif
