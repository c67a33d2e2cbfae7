// The jitter buffer between a stream's decoder and its renderer. The
// decoding side adds frames as they come; the drawing side takes one frame
// per draw and the buffer decides whether the oldest frame is due. It holds
// at most 16 frames, keeps the buffered media time under a maximum delay,
// waits for a minimum delay before it releases, paces the release by the
// frames' media times against the draw rhythm, and counts underruns and
// overruns. Times are nanoseconds: media times from the frames'
// "elapsedTime", wall times from the monotonic clock. Adding and taking may
// run on different threads.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOBUFFER_H
#define JEX_VIDEO_COMMON_JEXVIDEOBUFFER_H

#include "jex/os/jexmutex.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"

#define JEX_VIDEOBUFFER_MAX_FRAMES 16
#define JEX_VIDEOBUFFER_DEFAULT_MAX_DELAY 70000000LL

typedef struct JexVideoBufferStatistics {
  JexString name;
  int64_t totalDelay;  // ns
  int64_t fps;
  int64_t reserved;
  uint32_t underruns;
  uint32_t overruns;
} JexVideoBufferStatistics;

// Maximum and minimum of a value over rolling windows, with an average that
// keeps single outliers from raising the maximum.
typedef struct JexVideoBufferDelayTracker {
  int64_t allocatorWord;
  int64_t window;
  int64_t windowStart;
  int64_t maxCurrent;
  int64_t maxPrevious;
  int64_t minCurrent;
  int64_t minPrevious;
  int64_t average;
  int64_t outlierCount;
  int64_t outlierAverage;
} JexVideoBufferDelayTracker;

typedef struct JexVideoBufferEntry {
  JexVideoFrame frame;
  uint32_t sequence;
  uint8_t flag;
} JexVideoBufferEntry;

typedef struct JexVideoBuffer {
  JexCriticalSection lock;
  JexAllocator* allocator;
  int64_t size;  // newest media time minus oldest; 0 when empty
  int64_t minDelay;
  int64_t maxDelay;
  uint8_t buffering;
  uint8_t flag;
  int64_t lastReleasedMediaTime;
  int64_t lastAddTime;
  int64_t lastTakeTime;
  int64_t lastTakeAttemptTime;
  uint32_t added;
  uint32_t taken;
  JexString name;
  JexVideoBufferStatistics statistics;
  // The ring: read == write is empty; it is full when write + 1 == read.
  JexVideoBufferEntry* storage;
  JexVideoBufferEntry* storageEnd;
  JexVideoBufferEntry* read;
  JexVideoBufferEntry* write;
  JexVideoBufferDelayTracker frameIntervals;
  JexVideoBufferDelayTracker takeIntervals;
} JexVideoBuffer;

JexVideoBufferStatistics* JexVideoBufferStatisticsConstruct(JexVideoBufferStatistics* s,
                                                            JexAllocator* allocator);
void JexVideoBufferStatisticsDestruct(JexVideoBufferStatistics* s);
JexVideoBufferStatistics* JexVideoBufferStatisticsConstructCopy(JexVideoBufferStatistics* s,
                                                                const JexVideoBufferStatistics* o);
JexVideoBufferStatistics* JexVideoBufferStatisticsAssign(JexVideoBufferStatistics* s,
                                                         const JexVideoBufferStatistics* o);
bool JexVideoBufferStatisticsEqual(const JexVideoBufferStatistics* a,
                                   const JexVideoBufferStatistics* b);

JexVideoBufferDelayTracker* JexVideoBufferDelayTrackerConstruct(JexVideoBufferDelayTracker* t,
                                                                int64_t window);
JexVideoBufferDelayTracker* JexVideoBufferDelayTrackerConstructCopy(
    JexVideoBufferDelayTracker* t, const JexVideoBufferDelayTracker* o);
void JexVideoBufferDelayTrackerUpdate(JexVideoBufferDelayTracker* t, int64_t now, int64_t value);

// Null (nothing left to destroy) when the lock or a name cannot be made.
JexVideoBuffer* JexVideoBufferConstruct(JexVideoBuffer* b, JexAllocator* allocator);
// Settings, counters, names, statistics and trackers; the queue starts empty.
JexVideoBuffer* JexVideoBufferConstructCopy(JexVideoBuffer* b, const JexVideoBuffer* other);
// The same, keeping b's queue and lock.
JexVideoBuffer* JexVideoBufferAssign(JexVideoBuffer* b, const JexVideoBuffer* other);
void JexVideoBufferDestruct(JexVideoBuffer* b);
// Both names; hashed when the log hashes personal values.
bool JexVideoBufferSetName(JexVideoBuffer* b, const char* name);
const char* JexVideoBufferGetName(const JexVideoBuffer* b);
bool JexVideoBufferSetDelayLimits(JexVideoBuffer* b, int64_t minDelay, int64_t maxDelay);
int64_t JexVideoBufferGetSize(JexVideoBuffer* b);
uint32_t JexVideoBufferGetSizeMs(JexVideoBuffer* b);
// The number of frames queued, under the lock.
uint32_t JexVideoBufferGetQueuedCount(JexVideoBuffer* b);
// Always true; a frame that cannot be queued (no memory) is lost.
bool JexVideoBufferAddFrame(JexVideoBuffer* b, const JexVideoFrame* frame);
// The oldest frame into out when it is due; false when none is.
bool JexVideoBufferGetFrame(JexVideoBuffer* b, JexVideoFrame* out);
// Hands the oldest frame out and sleeps until it is due.
bool JexVideoBufferGetFrameBlocking(JexVideoBuffer* b, JexVideoFrame* out);
// Drops frames while the buffered time exceeds the maximum delay; the
// number dropped.
uint32_t JexVideoBufferResize(JexVideoBuffer* b);
void JexVideoBufferClear(JexVideoBuffer* b);
// The buffer's own record, refreshed; read it without the lock.
const JexVideoBufferStatistics* JexVideoBufferGetStatistics(JexVideoBuffer* b);

#endif  // JEX_VIDEO_COMMON_JEXVIDEOBUFFER_H
