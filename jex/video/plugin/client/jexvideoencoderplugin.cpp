#include "jex/video/plugin/client/jexvideoencoderplugin.h"

#include <math.h>
#include <string.h>

#include "jex/client/jexclientsender.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexos.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthreadcputime.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexutils.h"
#include "jex/video/codeccommon/jexscenechange.h"
#include "jex/video/common/jextemporalfilter.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/plugin/client/jexvideodecoderplugin.h"

namespace {

const char kEncoderGroups[] = "Codec,Video";
JexLogCategory g_encoder = JEX_LOGCATEGORY_INVALID;
JexLogCategory g_frameDrop = JEX_LOGCATEGORY_INVALID;
int32_t g_count = 0;

JexLogCategory Lookup_(JexLogCategory* slot, const char* name, const char* description) {
  return JexVideoPlugInLookupCategory(slot, name, description, kEncoderGroups);
}

bool CategoriesInitialize_(void) {
  return JexVideoEncoderPlugInGetLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexVideoEncoderPlugInGetFrameDropLogCategory() != JEX_LOGCATEGORY_INVALID &&
         JexVideoDecoderPlugInGetLogCategory() != JEX_LOGCATEGORY_INVALID;
}
void CategoriesUninitialize_(void) {
  __atomic_store_n(&g_encoder, JEX_LOGCATEGORY_INVALID, __ATOMIC_RELEASE);
  __atomic_store_n(&g_frameDrop, JEX_LOGCATEGORY_INVALID, __ATOMIC_RELEASE);
}

const JexInitTableEntry kTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {CategoriesInitialize_, CategoriesUninitialize_, "JexVideoClientPlugIn"},
};

#define LOG(level, ...) JEX_LOG(level, JexVideoEncoderPlugInGetLogCategory(), __VA_ARGS__)
#define DROP_LOG(level, ...) JEX_LOG(level, JexVideoEncoderPlugInGetFrameDropLogCategory(), __VA_ARGS__)

const JexMediaFormat kI420 =
    (uint32_t)'I' | ((uint32_t)'4' << 8) | ((uint32_t)'2' << 16) | ((uint32_t)'0' << 24);
const int64_t kSecond = 1000000000;
// At most one intra picture per runnel in this long (ns): the sender paces
// the requests it passes on by its round trip, and a receiver that joined
// just after the stream's first key picture gets the next one at once.
const int64_t kIntraSpacing = 200000000;

const uint8_t kPriority[3][4] = {{2, 1, 1, 0}, {2, 1, 0, 0}, {2, 0, 0, 0}};
const uint8_t kClassInteractive[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 6}, {1, 3, 4, 6}};
const uint8_t kClassOther[3][4] = {{1, 2, 3, 5}, {1, 3, 4, 5}, {1, 3, 4, 5}};

uint32_t Even_(uint32_t v) {
  v &= ~1u;
  return v < 2 ? 2 : v;
}

int64_t Property_(JexVideoFrame* frame, const char* key, int64_t absent) {
  JexProperties* p = JexVideoFrameGetProperties(frame);
  if (int64_t* v = JexPropertiesGetInt64(p, key)) return *v;
  if (uint32_t* v = JexPropertiesGetUint(p, key)) return *v;
  if (int32_t* v = JexPropertiesGetInt(p, key)) return *v;
  return absent;
}

}  // namespace

extern "C" {

bool JexVideoClientPlugInInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

void JexVideoClientPlugInUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_count);
}

JexLogCategory JexVideoEncoderPlugInGetLogCategory(void) {
  return Lookup_(&g_encoder, "JexVideoEncoderPlugIn", "Plug-in for encoding video");
}

JexLogCategory JexVideoEncoderPlugInGetFrameDropLogCategory(void) {
  return Lookup_(&g_frameDrop, "JexVideoEncoderPlugInFrameDrop",
                 "Monitoring frame dropped in the video encoder plug-in");
}

JexVideoEncoderPlugIn* JexVideoEncoderPlugInConstruct(JexVideoEncoderPlugIn* o, uint32_t sourceType,
                                                      uint32_t sourceId, const JexSharedPtr* codec,
                                                      JexClientSender* sender,
                                                      const JexEncoderRecord* record,
                                                      void* registryUserData,
                                                      JexAllocator* allocator) {
  memset(o, 0, sizeof *o);
  if (JexCriticalSectionConstruct(&o->stateLock) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&o->workLock) == nullptr) goto undoLock;
  if (JexConditionConstruct(&o->workDone, &o->workLock) == nullptr) goto undoWorkLock;
  if (JexQueueConstruct(&o->frameQueue, JEX_VIDEOENCODER_QUEUE_CAPACITY, allocator) == nullptr)
    goto undoCondition;
  if (!JexCodecPlugInObjectConstruct(&o->header, codec, record, sender)) goto undoQueue;
  JexRateTrackerConstruct(&o->inputFrameRate, kSecond, allocator);
  JexRateTrackerConstruct(&o->encodedFrameRate, kSecond, allocator);
  for (int i = 0; i < JEX_VIDEOENCODER_RUNNELS; ++i) {
    JexRateTrackerConstruct(&o->intraFrameRate[i], kIntraSpacing, allocator);
    o->intraRequested[i] = JEX_VIDEOENCODER_INTRA_REQUESTED;
  }
  JexRandomGetBytes(&o->startTl0PicIdx, 1);
  JexRandomGetBytes(&o->startPictureId, 2);
  o->maxPayloadSize = JEX_VIDEOENCODER_MAX_PAYLOAD;
  o->fecLayers[0] = true;
  o->newSizePending = true;
  {
    const JexMediaCodec* c = JexMediaCodecGet(codec);
    o->clockRate = c == nullptr || c->clockRate == 0 ? 90000 : c->clockRate;
  }
  o->createdMonotonic = JexTimeGetCurrentMonotonicTime();
  o->createdWallClock = JexTimeGetCurrentSystemTime();
  o->previousSampleTime = INT64_MAX;
  o->runnelCount = 1;
  o->sourceType = sourceType;
  o->sourceId = sourceId;
  o->ageThreshold = JEX_VIDEOENCODER_AGE_THRESHOLD_MS;
  o->managerComplexity = -1;
  o->shedAcceptedAt = INT64_MIN;
  o->sender = sender;
  o->allocator = allocator;
  o->registryUserData = registryUserData;
  return o;
undoQueue:
  JexQueueDestruct(&o->frameQueue);
undoCondition:
  JexConditionDestruct(&o->workDone);
undoWorkLock:
  JexCriticalSectionDestruct(&o->workLock);
undoLock:
  JexCriticalSectionDestruct(&o->stateLock);
  return nullptr;
}

void JexVideoEncoderPlugInDestruct(JexVideoEncoderPlugIn* o) {
  JexVideoEncoderPlugInStop(o);
  JexVideoEncoderPlugInDrainQueue(o);
  for (int i = JEX_VIDEOENCODER_RUNNELS - 1; i >= 0; --i) JexRateTrackerDestruct(&o->intraFrameRate[i]);
  JexRateTrackerDestruct(&o->encodedFrameRate);
  JexRateTrackerDestruct(&o->inputFrameRate);
  JexCodecPlugInObjectDestruct(&o->header);
  JexQueueDestruct(&o->frameQueue);
  JexConditionDestruct(&o->workDone);
  JexCriticalSectionDestruct(&o->workLock);
  JexCriticalSectionDestruct(&o->stateLock);
}

static void CountHandled_(JexVideoEncoderPlugIn* o, uint64_t n) {
  JexCriticalSectionEnter(&o->workLock);
  o->samplesHandled += n;
  JexConditionNotifyAll(&o->workDone);
  JexCriticalSectionLeave(&o->workLock);
}

static void* EncoderThread_(JexThread*, void* argument) {
  auto* o = (JexVideoEncoderPlugIn*)argument;
  for (;;) {
    void* item = nullptr;
    JexQueueStatus status = JexQueuePop(&o->frameQueue, &item);
    if (status == JEX_QUEUESTATUS_StoppedAndEmpty) break;
    if (item != nullptr) o->encodeSample(o, (JexVideoEncoderPlugInSample*)item);
    CountHandled_(o, 1);
  }
  return nullptr;
}

bool JexVideoEncoderPlugInStartThread(JexVideoEncoderPlugIn* o, const char* name,
                                      JexVideoEncoderSampleFunc encode) {
  o->encodeSample = encode;
  if (JexThreadConstruct(&o->encoderThread, name, JexThreadGetMediaPriority(), nullptr,
                         EncoderThread_, o) == nullptr) {
    LOG(JEX_LOGLEVEL_ERROR, "Unable to create the %s thread", name);
    return false;
  }
  o->threadMade = true;
  if (!JexThreadStart(&o->encoderThread)) {
    LOG(JEX_LOGLEVEL_ERROR, "Unable to start the %s thread", name);
    JexThreadDestruct(&o->encoderThread);
    o->threadMade = false;
    return false;
  }
  return true;
}

void JexVideoEncoderPlugInStop(void* object) {
  auto* o = (JexVideoEncoderPlugIn*)object;
  JexQueueStop(&o->frameQueue);
  if (o->threadMade) {
    JexThreadDestruct(&o->encoderThread);  // joins
    o->threadMade = false;
  }
  // Whatever the thread did not take is dropped, so no waiter is left.
  JexVideoEncoderPlugInDrainQueue(o);
}

void JexVideoEncoderPlugInWaitIdle(JexVideoEncoderPlugIn* o) {
  JexCriticalSectionEnter(&o->workLock);
  while (o->samplesHandled < o->samplesQueued) JexConditionWait(&o->workDone);
  JexCriticalSectionLeave(&o->workLock);
}

void JexVideoEncoderPlugInSampleFree(JexVideoEncoderPlugIn* o, JexVideoEncoderPlugInSample* s) {
  if (s == nullptr) return;
  JexVideoFrameDestruct(&s->frame);
  JexAllocatorDeallocate(o->allocator, s, sizeof *s);
}

void JexVideoEncoderPlugInDrainQueue(JexVideoEncoderPlugIn* o) {
  void* item = nullptr;
  for (;;) {
    JexQueueStatus status = JexQueueTryPop(&o->frameQueue, &item);
    if (status != JEX_QUEUESTATUS_Ok && status != JEX_QUEUESTATUS_Stopped) break;
    JexVideoEncoderPlugInSampleFree(o, (JexVideoEncoderPlugInSample*)item);
    CountHandled_(o, 1);
  }
}

namespace {

// State lock held. True when the drop line of this kind (aged, graceful
// degradation, replaced at a full queue) is due (the first,
// or a second after the last); *since gets the drops not logged in
// between. Otherwise the drop is counted for the next line.
bool DropLineDue_(JexVideoEncoderPlugIn* o, int kind, int64_t now, uint32_t* since) {
  if (o->dropLoggedAt[kind] != 0 && now - o->dropLoggedAt[kind] < kSecond) {
    ++o->dropsUnlogged[kind];
    return false;
  }
  o->dropLoggedAt[kind] = now == 0 ? 1 : now;
  *since = o->dropsUnlogged[kind];
  o->dropsUnlogged[kind] = 0;
  return true;
}

}  // namespace

bool JexVideoEncoderPlugInSendFrameWithQueue_(JexVideoEncoderPlugIn* o,
                                              const JexVideoFrame* frame) {
  if (o->sourceType == 3) {
    JexCriticalSectionEnter(&o->stateLock);
    bool backlog = o->sendBacklog;
    JexCriticalSectionLeave(&o->stateLock);
    if (backlog) {
      JexVideoEncoderPlugInDrainQueue(o);
      return true;
    }
  }
  if (frame == nullptr || frame->object == nullptr) return false;
  if (JexVideoFrameGetFormat(frame) != kI420 || JexVideoFrameGetPlaneCount(frame) < 3) {
    char code[8];
    JexMediaFormat f = JexVideoFrameGetFormat(frame);
    LOG(JEX_LOGLEVEL_ERROR, "Unable to convert video frame with format: %s",
        JexMediaFormatGetCStr(&f, code));
    return false;
  }
  // The shed level's step: a frame within its frame-rate cap's interval of
  // the last one let through is held back before it costs anything (a
  // tenth of the interval spare, for capture jitter), and a smaller size
  // is made here, once, for the encoder and everything after it.
  const int64_t pushTime = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&o->stateLock);
  const JexResourceManagerShedStep* step = JexResourceManagerGetShedStep(o->shedLevel);
  bool held = false;
  if (step->maxFrameRate != 0) {
    // The cap's schedule advances by whole intervals, so that a cap that
    // does not divide the capture rate still gets its rate (12 of 30).
    const int64_t interval = kSecond / step->maxFrameRate;
    const int64_t due = o->shedAcceptedAt == INT64_MIN ? INT64_MIN : o->shedAcceptedAt + interval;
    held = due != INT64_MIN && pushTime < due - interval / 10;
    if (held)
      ++o->shedRateDrops;
    else
      o->shedAcceptedAt = due == INT64_MIN || pushTime - due > interval ? pushTime : due;
  }
  JexCriticalSectionLeave(&o->stateLock);
  if (held) return true;
  auto* s = (JexVideoEncoderPlugInSample*)JexAllocatorAllocate(o->allocator, sizeof(JexVideoEncoderPlugInSample));
  if (s == nullptr) return false;
  if (step->sizeShift == 0 ||
      !JexVideoEncoderPlugInShrinkFrame(frame, step->sizeShift, &s->frame, o->allocator))
    JexSharedPtrConstructCopy(&s->frame, frame);
  s->timestamp = JexMediaFrameGetTimestamp(&s->frame);
  s->elapsedTime = JexMediaFrameGetElapsedTime(&s->frame);
  s->pushTime = pushTime;
  s->pixelWidth = Property_(&s->frame, "pixelWidth", 1);
  s->pixelHeight = Property_(&s->frame, "pixelHeight", 1);
  // Counted before the push, so that the thread never counts a sample
  // the waiters have not seen queued.
  JexCriticalSectionEnter(&o->workLock);
  ++o->samplesQueued;
  JexCriticalSectionLeave(&o->workLock);
  // Never waiting, a frame that finds two waiting takes the place of the
  // older: the encoder always starts on the freshest picture, and no
  // frame waits longer than two frame periods and one encode.
  JexVideoEncoderPlugInSample* replaced = nullptr;
  bool queued = JexQueuePushReplacingOldest(&o->frameQueue, s, (void**)&replaced);
  if (!queued) {
    JexVideoEncoderPlugInSampleFree(o, s);
    CountHandled_(o, 1);
    return false;
  }
  if (replaced != nullptr) {
    JexCriticalSectionEnter(&o->stateLock);
    ++o->queueDropCount;
    ++o->agedDropCount;  // a frame that aged in the queue, for the manager
    uint32_t since = 0;
    bool line = DropLineDue_(o, 2, s->pushTime, &since);
    JexCriticalSectionLeave(&o->stateLock);
    if (line)
      LOG(JEX_LOGLEVEL_WARNING,
          "Dropped the oldest frame because sample queue is full (%u more since the last line)",
          since);
    JexVideoEncoderPlugInSampleFree(o, replaced);
    CountHandled_(o, 1);
  }
  return true;
}

bool JexVideoEncoderPlugHasFrameAged_(JexVideoEncoderPlugIn* o, const JexVideoEncoderPlugInSample* s,
                                      int64_t now) {
  int64_t age = now - s->pushTime;
  if (age < 0) age = 0;
  LOG(JEX_LOGLEVEL_DEBUG, "Aged based encoding: curTime: %lldns; pushTime: %lldns; frameAge: %lldns.",
      (long long)now, (long long)s->pushTime, (long long)age);
  JexCriticalSectionEnter(&o->stateLock);
  uint64_t smoothed = (9ull * o->smoothedAge + (uint64_t)(age / 1000000)) / 10;
  o->smoothedAge = smoothed > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)smoothed;
  bool drop = o->smoothedAge > o->ageThreshold;
  uint32_t since = 0;
  bool line = false;
  if (drop) {
    ++o->agedDropCount;
    line = DropLineDue_(o, 0, now, &since);
  }
  JexCriticalSectionLeave(&o->stateLock);
  if (line) {
    LOG(JEX_LOGLEVEL_DEBUG, "Source %u (sourceId %u). Sample not encoded due to age-based encoding.",
        o->sourceType, o->sourceId);
    DROP_LOG(JEX_LOGLEVEL_INFO,
             "Source %u (sourceId %u). Sample not encoded due to age-based encoding. (%u more "
             "since the last line)",
             o->sourceType, o->sourceId, since);
  }
  return drop;
}

void JexVideoEncoderPlugInUpdateEncodedSize(JexVideoEncoderPlugIn* o, const JexVideoFrame* frame) {
  int64_t rotation = Property_((JexVideoFrame*)frame, "rotation", 0) +
                     Property_((JexVideoFrame*)frame, "rotationRelativeToInterface", 0);
  uint32_t w = (uint32_t)JexVideoFrameGetWidth(frame), h = (uint32_t)JexVideoFrameGetHeight(frame);
  bool upright = rotation % 180 == 0;
  o->stats.width = upright ? w : h;
  o->stats.height = upright ? h : w;
}

JexVideoEncodeClock JexVideoEncoderPlugInStartEncodeClock(void) {
  JexVideoEncodeClock c;
  c.started = JexTimeGetCurrentMonotonicTime();
  c.cpuStarted = JexTimeGetCurrentThreadCpuTime();
  return c;
}

void JexVideoEncoderPlugInStopEncodeClock(JexVideoEncoderPlugIn* o, const JexVideoEncodeClock* c) {
  const int64_t ended = JexTimeGetCurrentMonotonicTime();
  const int64_t cpuEnded = c->cpuStarted >= 0 ? JexTimeGetCurrentThreadCpuTime() : -1;
  o->lastEncodeTime = ended > c->started ? (uint64_t)(ended - c->started) / 1000 : 0;
  o->lastEncodeCpuTime =
      c->cpuStarted >= 0 && cpuEnded >= c->cpuStarted ? (uint64_t)(cpuEnded - c->cpuStarted) / 1000
                                                       : 0;
}

void JexVideoEncoderPlugInSetStats_(JexVideoEncoderPlugIn* o, int64_t now) {
  JexCriticalSectionEnter(&o->stateLock);
  o->stats.lastEncodeTime = o->lastEncodeTime;
  o->stats.lastEncodeCpuTime = o->lastEncodeCpuTime;
  o->stats.agedDrops = o->agedDropCount;
  o->agedDropCount = 0;
  o->stats.sourceId = o->sourceId;
  o->stats.sizeChanged = false;
  bool dropped = o->droppedByGd;
  uint32_t since = 0;
  bool line = dropped && DropLineDue_(o, 1, now, &since);
  JexCriticalSectionLeave(&o->stateLock);
  if (line)
    DROP_LOG(JEX_LOGLEVEL_INFO,
             "Source %u (sourceId %u). frame dropped in the encoder due to GD (Graceful "
             "Degradation) (%u more since the last line)",
             o->sourceType, o->sourceId, since);
  if (!dropped) JexRateTrackerUpdate(&o->encodedFrameRate, 1, now);
}

void JexVideoEncoderPlugInReportFrame_(JexVideoEncoderPlugIn* o, int64_t now) {
  if (o->sender == nullptr) return;
  JexEncodedFrameStats f;
  memset((void*)&f, 0, sizeof f);
  JexCriticalSectionEnter(&o->stateLock);
  f.spatialLayers = o->stats.spatialLayerCount;
  f.encodeTimeUs = (int64_t)o->stats.lastEncodeTime;
  f.encodeCpuTimeUs = (int64_t)o->stats.lastEncodeCpuTime;
  f.width = o->stats.width;
  f.height = o->stats.height;
  f.ageDropped = o->stats.agedDrops;
  for (int i = 0; i < 3; ++i) f.quality[i] = o->stats.layerSizes[i];
  f.sourceId = (int32_t)o->stats.sourceId;
  f.resolutionChanged = o->stats.sizeChanged;
  int64_t interval = o->frameInterval;
  JexCriticalSectionLeave(&o->stateLock);
  // The frame period the encode has to fit in is the one frames arrive
  // at; until a second of them was seen, the configured one, else 30 fps.
  uint64_t rate = JexRateTrackerGetRateAtTime(&o->inputFrameRate, now);
  if (rate == 0 && interval > 0) rate = (uint64_t)(kSecond / interval);
  f.frameRate = rate == 0 ? 30 : rate > 1000 ? 1000 : (uint32_t)rate;
  int32_t complexity = JexClientSenderReportEncodedFrame(o->sender, o, &f);
  uint32_t level = JexClientSenderGetShedLevel(o->sender);
  JexCriticalSectionEnter(&o->stateLock);
  o->managerComplexity = complexity;
  JexCriticalSectionLeave(&o->stateLock);
  JexVideoEncoderPlugInSetShedLevel(o, level);
}

int32_t JexVideoEncoderPlugInGetManagerComplexity(JexVideoEncoderPlugIn* o) {
  JexCriticalSectionEnter(&o->stateLock);
  int32_t complexity = o->managerComplexity;
  // A step that sheds the encoder's level holds it at the cheapest.
  if (JexResourceManagerGetShedStep(o->shedLevel)->lowComplexity) complexity = 0;
  JexCriticalSectionLeave(&o->stateLock);
  return complexity;
}

uint32_t JexVideoEncoderPlugInGetShedLevel(JexVideoEncoderPlugIn* o) {
  JexCriticalSectionEnter(&o->stateLock);
  uint32_t level = o->shedLevel;
  JexCriticalSectionLeave(&o->stateLock);
  return level;
}

void JexVideoEncoderPlugInSetShedLevel(JexVideoEncoderPlugIn* o, uint32_t level) {
  if (level >= JEX_RESOURCEMANAGER_SHED_LEVELS) level = JEX_RESOURCEMANAGER_SHED_LEVELS - 1;
  JexCriticalSectionEnter(&o->stateLock);
  uint32_t before = o->shedLevel;
  o->shedLevel = level;
  JexCriticalSectionLeave(&o->stateLock);
  if (before != level)
    LOG(JEX_LOGLEVEL_INFO, "Source %u (sourceId %u) encodes at shed level %u (was %u)",
        o->sourceType, o->sourceId, level, before);
}

bool JexVideoEncoderPlugInShrinkFrame(const JexVideoFrame* frame, uint32_t shift, JexVideoFrame* out,
                                      JexAllocator* allocator) {
  JexSharedPtrConstructDefault(out);
  if (frame == nullptr || frame->object == nullptr || shift == 0 || shift > 4 ||
      JexVideoFrameGetFormat(frame) != kI420 || JexVideoFrameGetPlaneCount(frame) < 3)
    return false;
  const uint32_t w = (uint32_t)JexVideoFrameGetWidth(frame), h = (uint32_t)JexVideoFrameGetHeight(frame);
  const uint32_t ow = Even_(w >> shift), oh = Even_(h >> shift);
  if (w < 2 || h < 2) return false;
  for (int i = 0; i < 3; ++i) {
    const JexVideoPlane* p = JexVideoFrameGetPlane(frame, i);
    if (p == nullptr || p->buffer == nullptr || p->step != 1) return false;
  }
  JexVideoFrame made;
  if (JexVideoFrameConstructFromKnownFormat(&made, kI420, ow, oh, nullptr, 0,
                                            JexVideoFrameGetProperties(frame), allocator,
                                            allocator) == nullptr)
    return false;
  const uint32_t block = 1u << shift;
  for (int i = 0; i < 3; ++i) {
    const JexVideoPlane* from = JexVideoFrameGetPlane(frame, i);
    const JexVideoPlane* to = JexVideoFrameGetPlane(&made, i);
    // The input plane's visible samples, and the output's.
    const uint32_t iw = i == 0 ? w : (w + 1) / 2, ih = i == 0 ? h : (h + 1) / 2;
    const uint32_t tw = i == 0 ? ow : ow / 2, th = i == 0 ? oh : oh / 2;
    const uint8_t* src = from->buffer + from->offset;
    uint8_t* dst = to->buffer + to->offset;
    for (uint32_t y = 0; y < th; ++y) {
      const uint32_t y0 = y * block, y1 = y0 + block < ih ? y0 + block : ih;
      for (uint32_t x = 0; x < tw; ++x) {
        const uint32_t x0 = x * block, x1 = x0 + block < iw ? x0 + block : iw;
        uint32_t sum = 0, n = 0;
        for (uint32_t yy = y0; yy < y1; ++yy)
          for (uint32_t xx = x0; xx < x1; ++xx, ++n) sum += src[yy * from->pitch + xx];
        dst[y * to->pitch + x] = (uint8_t)(n == 0 ? 0 : (sum + n / 2) / n);
      }
    }
  }
  JexSharedPtr* handle = &made;
  JexMediaFrameSetTimes(handle, JexMediaFrameGetElapsedTime((JexSharedPtr*)frame),
                        JexMediaFrameGetTimestamp((JexSharedPtr*)frame));
  *out = made;
  return true;
}

void JexVideoEncoderPlugInGetBitRatesForFormat(JexVideoEncoderPlugIn* o, uint32_t codecIndex,
                                               const JexCodecFormat* format, uint32_t layers,
                                               JexCodecBitRates* rates) {
  memset(rates, 0, sizeof *rates);
  if (format == nullptr || format->width == 0 || format->height == 0 || format->frameRate == 0)
    return;
  uint32_t iterations = codecIndex == 2 ? (layers == 0 ? 1 : layers) : 1;
  if (iterations > JEX_VIDEOENCODER_RUNNELS) iterations = JEX_VIDEOENCODER_RUNNELS;
  uint32_t layersEach = codecIndex == 2 ? 1 : layers;
  int64_t interval = kSecond / format->frameRate;
  uint64_t nominal = 0, maximum = 0, actual = 0;
  JexClientSender* sender = (JexClientSender*)o->header.owner;
  for (uint32_t i = 0; i < iterations; ++i) {
    uint32_t w = Even_(format->width >> i), h = Even_(format->height >> i);
    nominal += 1000ull * JexVideoCodecCommonCalculateBitRate(codecIndex, 0, w, h, interval, 2, 0);
    maximum += 1000ull * JexVideoCodecCommonCalculateBitRate(codecIndex, 1, w, h, interval, 2, 0);
    (void)layersEach;
    // What the runnel spends per pixel now, scaled to the pixels asked for.
    JexCodecStreamStats measured;
    if (!JexClientSenderGetRunnelStats(sender, i, &measured)) continue;
    uint64_t have = (uint64_t)measured.frameRate * measured.height * measured.width;
    uint64_t want = (uint64_t)format->frameRate * h * w;
    if (have == 0) continue;
    // An interactive stream far below the asked-for pixel rate says little
    // about it.
    if (o->sourceType == 2 && have < want * 80 / 100) continue;
    actual += (uint64_t)((float)measured.bitRate / (float)have * (float)want);
  }
  rates->nominal = nominal > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)nominal;
  rates->maximum = maximum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)maximum;
  rates->actual = actual == 0 ? rates->maximum
                              : (actual > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)actual);
}

void JexVideoEncoderPlugInProcessFir(void* object, const uint8_t flags[3]) {
  auto* o = (JexVideoEncoderPlugIn*)object;
  JexCriticalSectionEnter(&o->stateLock);
  uint32_t n = o->runnelCount < JEX_VIDEOENCODER_RUNNELS ? o->runnelCount : JEX_VIDEOENCODER_RUNNELS;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  for (uint32_t i = 0; i < n; ++i) {
    if ((flags[i] & 1) == 0) continue;
    uint32_t r = n - 1 - i;
    if (o->intraInProgress[r] == JEX_VIDEOENCODER_INTRA_REQUESTED) {
      LOG(JEX_LOGLEVEL_DEBUG, "Ignoring FIR: runnel%d already currently encoding an I-frame", (int)i);
      continue;
    }
    uint64_t rate = JexRateTrackerGetRateAtTime(&o->intraFrameRate[r], now);
    if (o->intraRequested[r] != JEX_VIDEOENCODER_INTRA_REQUESTED && rate != 0) {
      LOG(JEX_LOGLEVEL_DEBUG, "Ignoring FIR: current I frame rate %lu is >= max rate %d; runnel%d",
          (unsigned long)rate, 1, (int)i);
      continue;
    }
    o->intraRequested[r] = JEX_VIDEOENCODER_INTRA_REQUESTED;
  }
  JexCriticalSectionLeave(&o->stateLock);
}

bool JexVideoEncoderPlugInSupportsRetransmission(const JexSharedPtr* codec) {
  (void)codec;
  return true;
}

bool JexVideoEncoderPlugInShouldRetransmit(void* object, uint16_t sequenceNumber) {
  (void)sequenceNumber;
  auto* o = (JexVideoEncoderPlugIn*)object;
  JexCriticalSectionEnter(&o->stateLock);
  bool yes = o->intraRequested[0] != JEX_VIDEOENCODER_INTRA_REQUESTED;
  JexCriticalSectionLeave(&o->stateLock);
  return yes;
}

void JexVideoEncoderPlugInReset(void* object) {
  auto* o = (JexVideoEncoderPlugIn*)object;
  JexCriticalSectionEnter(&o->stateLock);
  for (int i = 0; i < JEX_VIDEOENCODER_RUNNELS; ++i) o->intraRequested[i] = JEX_VIDEOENCODER_INTRA_REQUESTED;
  o->sendBacklog = false;
  o->frameRateMeasuredAt = 0;
  JexCriticalSectionLeave(&o->stateLock);
}

void JexVideoEncoderPlugInPauseResume(void* object) {
  auto* o = (JexVideoEncoderPlugIn*)object;
  JexCriticalSectionEnter(&o->stateLock);
  o->frameRateMeasuredAt = 0;
  JexCriticalSectionLeave(&o->stateLock);
}

void JexVideoEncoderPlugInSetSendBacklog(void* object, bool backlog) {
  auto* o = (JexVideoEncoderPlugIn*)object;
  JexCriticalSectionEnter(&o->stateLock);
  o->sendBacklog = backlog;
  JexCriticalSectionLeave(&o->stateLock);
}

void JexVideoEncoderPlugInSetStatsCallback(void* object, JexCodecStatsCallback callback,
                                           void* context) {
  auto* o = (JexVideoEncoderPlugIn*)object;
  JexCriticalSectionEnter(&o->stateLock);
  o->statsCallback = callback;
  o->statsContext = context;
  JexCriticalSectionLeave(&o->stateLock);
}

uint32_t JexVideoEncoderPlugInGetFrameRate(void* object) {
  auto* o = (JexVideoEncoderPlugIn*)object;
  return (uint32_t)JexRateTrackerGetRateAtTime(&o->inputFrameRate, JexTimeGetCurrentMonotonicTime());
}

bool JexVideoEncoderPlugInGetInputFormats(void* object, JexVector<JexMediaFormat>* formats) {
  (void)object;
  return JexVectorUint32PushBack(formats, &kI420);
}

namespace {

// Asks for the cache line at column x of `rows` rows from row y on of the
// current and the previous picture's plane, without waiting for them.
inline void PrefilterAskLines_(const uint8_t* cur, const uint8_t* ref, JexSizeT curPitch,
                               JexSizeT refPitch, JexSizeT y, JexSizeT x, JexSizeT rows) {
  for (JexSizeT k = 0; k < rows; ++k) {
    __builtin_prefetch(cur + (y + k) * curPitch + x);
    __builtin_prefetch(ref + (y + k) * refPitch + x);
  }
}

}  // namespace

bool JexVideoEncoderPlugInTemporalFilterFrame(JexVideoFrame* output, const JexVideoFrame* previous,
                                              const JexVideoFrame* current,
                                              const JexTemporalFilter* settings, bool copyOnly) {
  if (settings == nullptr || settings->object == nullptr) return true;
  const JexTemporalFilterContent* content = &((const JexTemporalFilterRecord*)settings->object)->content;
  if (content->object == nullptr || !((const JexTemporalFilterContentRecord*)content->object)->on)
    return true;
  const JexVideoFrame* frames[3] = {output, previous, current};
  for (const JexVideoFrame* f : frames)
    if (JexVideoFrameGetFormat(f) != kI420 || JexVideoFrameGetPlaneCount(f) < 3 ||
        JexVideoFrameGetWidth(f) != JexVideoFrameGetWidth(current) ||
        JexVideoFrameGetHeight(f) != JexVideoFrameGetHeight(current))
      return false;
  JexSizeT width = JexVideoFrameGetWidth(current), height = JexVideoFrameGetHeight(current);
  const JexVideoPlane* c[3];
  const JexVideoPlane* r[3];
  const JexVideoPlane* o[3];
  uint8_t* cp[3];
  uint8_t* rp[3];
  uint8_t* op[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = JexVideoFrameGetPlane(current, i);
    r[i] = JexVideoFrameGetPlane(previous, i);
    o[i] = JexVideoFrameGetPlane(output, i);
    cp[i] = c[i]->buffer + c[i]->offset;
    rp[i] = r[i]->buffer + r[i]->offset;
    op[i] = o[i]->buffer + o[i]->offset;
  }
  // The area the kernel does not reach (or all of it with copyOnly) is
  // copied from the current picture.
  JexSizeT blocksX = copyOnly ? 0 : width / 16, blocksY = copyOnly ? 0 : height / 16;
  for (int i = 0; i < 3; ++i) {
    JexSizeT w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
    JexSizeT bx = i == 0 ? blocksX * 16 : blocksX * 8, by = i == 0 ? blocksY * 16 : blocksY * 8;
    for (JexSizeT y = 0; y < h; ++y) {
      const uint8_t* from = cp[i] + y * c[i]->pitch;
      uint8_t* to = op[i] + y * o[i]->pitch;
      if (y >= by)
        memcpy(to, from, w);
      else if (bx < w)
        memcpy(to + bx, from + bx, w - bx);
    }
  }
  uint8_t scratch[256];
  // The kernels visit a row of blocks a block at a time, a few bytes of
  // each of 16 picture rows, which the memory does not stream in the way it
  // streams sequential reads: waiting for each line there took the kernels
  // three times as long. The first row of blocks is read in order first (a
  // byte of every cache line); each later one is asked for while the row
  // before it is filtered, a line of each of its rows as the kernels reach
  // that column, so that its lines arrive during that work instead of in a
  // pass of its own that waits for them.
  for (int i = 0; i < 3 && blocksX > 0 && blocksY > 0; ++i) {
    const JexSizeT rows = i == 0 ? 16 : 8, w = i == 0 ? blocksX * 16 : blocksX * 8;
    for (JexSizeT y = 0; y < rows; ++y) {
      const volatile uint8_t* cur = cp[i] + y * c[i]->pitch;
      const volatile uint8_t* ref = rp[i] + y * r[i]->pitch;
      for (JexSizeT x = 0; x < w; x += 64) {
        (void)cur[x];
        (void)ref[x];
      }
      (void)cur[w - 1];
      (void)ref[w - 1];
    }
  }
  for (JexSizeT by = 0; by < blocksY; ++by) {
    const bool ask = by + 1 < blocksY;
    // Two blocks at a time, the last of an odd count alone.
    for (JexSizeT bx = 0; bx < blocksX;) {
      uint32_t statistics[2] = {0, 0};
      JexSizeT ly = by * 16 * 1, lx = bx * 16, cy = by * 8, cx = bx * 8;
      // The next row of blocks' lines from this column on: a luma line
      // every 64 columns, a chroma line every 64 chroma columns.
      if (ask && lx % 64 == 0)
        PrefilterAskLines_(cp[0], rp[0], c[0]->pitch, r[0]->pitch, ly + 16, lx, 16);
      if (ask && cx % 64 == 0)
        for (int i = 1; i < 3; ++i)
          PrefilterAskLines_(cp[i], rp[i], c[i]->pitch, r[i]->pitch, cy + 8, cx, 8);
      const uint8_t* cur[3] = {cp[0] + ly * c[0]->pitch + lx, cp[1] + cy * c[1]->pitch + cx,
                               cp[2] + cy * c[2]->pitch + cx};
      const uint8_t* ref[3] = {rp[0] + ly * r[0]->pitch + lx, rp[1] + cy * r[1]->pitch + cx,
                               rp[2] + cy * r[2]->pitch + cx};
      uint8_t* out[3] = {op[0] + ly * o[0]->pitch + lx, op[1] + cy * o[1]->pitch + cx,
                         op[2] + cy * o[2]->pitch + cx};
      // The walk takes the blended samples alone, not the kernels' background
      // decisions.
      if (bx + 1 < blocksX) {
        JexTFilterBlendYuv420Blk32x16_(settings, cur[0], cur[1], cur[2], c[0]->pitch,
                                       c[1]->pitch, ref[0], ref[1], ref[2], r[0]->pitch,
                                       r[1]->pitch, out[0], out[1], out[2], o[0]->pitch,
                                       o[1]->pitch, statistics);
        bx += 2;
      } else {
        JexTFilterProcessYuv420Blk16x16_(settings, cur[0], cur[1], cur[2], c[0]->pitch,
                                         c[1]->pitch, ref[0], ref[1], ref[2], r[0]->pitch,
                                         r[1]->pitch, out[0], out[1], out[2], o[0]->pitch,
                                         o[1]->pitch, &statistics[0], 0, 255, 0, 0, scratch);
        bx += 1;
      }
    }
  }
  return true;
}

JexVideoLayerBudget* JexVideoLayerBudgetConstruct(JexVideoLayerBudget* b, uint32_t period,
                                                  uint32_t highQp, uint32_t lowQp, uint32_t maxLevel) {
  memset(b, 0, sizeof *b);
  b->period = period;
  b->highQp = highQp;
  b->lowQp = lowQp;
  b->maxLevel = maxLevel;
  return b;
}

static uint32_t Budget_(uint32_t period, uint32_t rate) {
  uint64_t bytes = (uint64_t)period * (((uint64_t)rate * 1000) >> 3) / 1000;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bytes;
}

void JexVideoLayerBudgetSetPeriod(JexVideoLayerBudget* b, uint32_t period) {
  b->period = period;
  for (int i = 0; i < JEX_VIDEOLAYERBUDGET_LAYERS; ++i)
    if (b->rates[i] != 0) b->budgets[i] = Budget_(period, b->rates[i]);
}

void JexVideoLayerBudgetSetLayerRate(JexVideoLayerBudget* b, uint32_t layer, uint32_t rate) {
  if (layer >= JEX_VIDEOLAYERBUDGET_LAYERS) return;
  b->rates[layer] = rate;
  b->budgets[layer] = Budget_(b->period, rate);
}

void JexVideoLayerBudgetUpdateLevel(JexVideoLayerBudget* b, bool skip, uint32_t layer, uint32_t qp,
                                    uint32_t frameBytes) {
  if (skip || layer >= JEX_VIDEOLAYERBUDGET_LAYERS) return;
  if (qp >= b->highQp && (uint64_t)b->budgets[layer] * 125 / 100 < frameBytes) {
    if (b->level < b->maxLevel) ++b->level;
  } else if (qp <= b->lowQp) {
    if (b->level > 0) --b->level;
  }
}

uint32_t JexVideoEncoderPlugInGetLayerPriority(uint32_t s, uint32_t t) {
  if (s <= 2 && t <= 3) return kPriority[s][t];
  return t == 0 ? 2 : 0;
}

uint8_t JexVideoEncoderPlugInGetSendClass(uint32_t sourceType, uint32_t s, uint32_t t) {
  if (s <= 2 && t <= 3) return sourceType == 2 ? kClassInteractive[s][t] : kClassOther[s][t];
  return t == 0 ? 1 : 7;
}

}  // extern "C"

namespace {

// How long a larger step's bound must hold before the step up: a peak of
// a wandering target is not enough.
const int64_t kSizeUpHold = 1000000000;
// After a step down that undoes a step up the step is kept this long
// before any step up: the target that fell is the one least sure to stay
// up.
const int64_t kSizeDownHold = 4000000000;
// What a step up's key picture may take to leave at the target.
const int64_t kSizeKeyLeaves = 150000000;
// A step down this soon after a step up undoes a failed step up: it goes
// back to the step the step up left, not below.
const int64_t kSizeUpTrial = 2000000000;
// Back there, a target below that step's down bound sheds on once it has
// held this long (within kSizeDownHold of the step back): a failed step
// up's key picture and frames fill the link for a moment and the target
// dips below what the step before needs, to come back within a few
// hundred milliseconds; a capacity fall keeps it low.
const int64_t kSizeBackHold = 750000000;
// Each step up undone within its trial doubles the hold after it (from
// kSizeDownHold, at most this long): a target that keeps passing the up
// bound on an estimate above what the link carries would otherwise make a
// step up, its key picture and a short queue every few seconds.
const int64_t kSizeFailedHoldMost = 30000000000;
// A step up that holds this long after its trial ends the failures' run,
// as does a target that has grown to half again the last failed one's.
const int64_t kSizeUpKept = kSizeUpTrial + 3000000000;

// The hold before any step up after a step down that undid a step up.
int64_t SizeDownHold_(const JexVideoSizeSteps* s) {
  int64_t hold = kSizeDownHold;
  for (uint32_t i = 1; i < s->failedUps && hold < kSizeFailedHoldMost; ++i) hold *= 2;
  return hold < kSizeFailedHoldMost ? hold : kSizeFailedHoldMost;
}

uint32_t ChooseSizeStep_(JexVideoSizeSteps* s, const JexVideoSizeStepNeeds* n, uint64_t target,
                         int64_t now) {
  const uint32_t last = n->last < JEX_VIDEOSIZESTEPS_MAX ? n->last : JEX_VIDEOSIZESTEPS_MAX - 1;
  uint32_t step = s->step > last ? last : s->step;
  if (s->changedAt == 0) {  // the first picture: the step the target fits
    while (step < last && target * 10 < 9ull * n->need[step]) ++step;
    return step;
  }
  if (step < last && target * 10 < 9ull * n->need[step]) {
    s->upSince = 0;
    if (s->cameUp && now - s->changedAt < kSizeUpTrial && s->cameFrom > step)
      return s->cameFrom < last ? s->cameFrom : last;
    if (s->backAt != 0 && now - s->backAt < kSizeDownHold) {
      if (s->lowSince == 0) s->lowSince = now;
      if (now - s->lowSince < kSizeBackHold) return step;
    }
    do ++step;
    while (step < last && target * 4 < 5ull * n->need[step]);
    return step;
  }
  s->lowSince = 0;
  uint32_t up = step;
  while (up > 0 && target * 4 >= 5ull * n->need[up - 1] && n->keyLeaves[up - 1]) --up;
  // Back up to a step that failed, within kSizeFailedHoldMost of the step
  // back, only on nine tenths of the target it failed on: a lower target is
  // the same estimate wandering, not a link that grew (later a link that
  // settled lower gets its chance).
  if (s->failedUps != 0 && up <= s->failedStep && s->failedStep < step &&
      now - s->downAt < kSizeFailedHoldMost && target * 10 < 9 * s->failedTarget)
    up = s->failedStep + 1;
  if (up == step) {
    s->upSince = 0;
    return step;
  }
  if (s->failedUps != 0 && target * 2 >= 3 * s->failedTarget) s->failedUps = 0;
  if (s->upSince == 0) s->upSince = now;
  if (s->downAt != 0 && now - s->downAt < SizeDownHold_(s)) return step;
  return now - s->upSince >= kSizeUpHold ? up : step;
}

}  // namespace

bool JexVideoSizeStepsUpdate(JexVideoSizeSteps* s, const JexVideoSizeStepNeeds* n, uint64_t target,
                             int64_t now) {
  if (s->failedUps != 0 && s->cameUp && s->step <= s->failedStep &&
      now - s->changedAt >= kSizeUpKept)
    s->failedUps = 0;
  const uint32_t step = ChooseSizeStep_(s, n, target, now);
  if (step == s->step && s->changedAt != 0) return false;
  // Only a step down that undoes a step up starts the longer hold: a
  // target still falling from the first step (the start) is no swing.
  const bool undone = step > s->step && s->cameUp;
  if (undone) s->downAt = now;
  // A failed step up's way back begins the short hold against a dip.
  const bool failed = undone && now - s->changedAt < kSizeUpTrial;
  if (failed) {
    if (s->failedUps < 32) ++s->failedUps;
    s->failedTarget = s->upTarget;
    s->failedStep = s->step;
  }
  const bool back = failed && step == s->cameFrom;
  s->backAt = back ? now : 0;
  s->lowSince = 0;
  const bool up = step < s->step && s->changedAt != 0;
  if (up) {
    s->cameFrom = s->step;
    s->upTarget = target;
  }
  s->cameUp = up;
  s->step = step;
  s->changedAt = now;
  s->upSince = 0;
  return true;
}

bool JexVideoSizeStepKeyLeaves(uint64_t keyBytes, uint64_t keyPixels, double pixels,
                               uint64_t targetBitsPerSecond) {
  if (keyPixels == 0) return true;
  const double bits = (double)keyBytes * 8 * sqrt(pixels / (double)keyPixels);
  return bits * 1e9 <= (double)targetBitsPerSecond * (double)kSizeKeyLeaves;
}

#undef LOG
#undef DROP_LOG
