// Camera background effect.
#include "jex/zelkaclient/devices/zelkacameraeffect.h"

#include <new>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

namespace {

// Enters the section for the length of a scope, so early returns leave it too. Reconfigure calls
// Start and Stop with the info lock held and both enter it again, so the section must allow
// recursive entry. Where locks nest, the info lock comes before the settings, offer and callback
// locks, and nothing is locked inside the stats lock. Keep to that order, or two threads can block
// each other.
struct EffectHold {
  explicit EffectHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~EffectHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// The queue carries pointers to these static entries, so an event needs no allocation and a
// discarded one needs no freeing. PostEvent uses the event's value as the index, so the order here
// must match the enumeration's values 0 to 3.
const int32_t kEvents[4] = {ZELKA_CAMERAEFFECTEVENTTYPE_LoadEffect,
                            ZELKA_CAMERAEFFECTEVENTTYPE_SetIntensity,
                            ZELKA_CAMERAEFFECTEVENTTYPE_SetTexture,
                            ZELKA_CAMERAEFFECTEVENTTYPE_ProcessFrame};
const uint32_t kSurfaceWidth = 1280, kSurfaceHeight = 720;
const JexSizeT kQueueCapacity = 100;
const double kHighAverage = 66.0;  // ms

const char* TypeName(int32_t type) {
  switch (type) {
    case ZELKA_CAMERAEFFECTTYPE_None: return "ZELKA_CAMERAEFFECTTYPE_None";
    case ZELKA_CAMERAEFFECTTYPE_Blur: return "ZELKA_CAMERAEFFECTTYPE_Blur";
    case ZELKA_CAMERAEFFECTTYPE_VirtualBackground: return "ZELKA_CAMERAEFFECTTYPE_VirtualBackground";
    default: return "Unknown";
  }
}

const char* EventName(int32_t event) {
  switch (event) {
    case ZELKA_CAMERAEFFECTEVENTTYPE_LoadEffect: return "ZELKA_CAMERAEFFECTEVENTTYPE_LoadEffect";
    case ZELKA_CAMERAEFFECTEVENTTYPE_SetIntensity: return "ZELKA_CAMERAEFFECTEVENTTYPE_SetIntensity";
    case ZELKA_CAMERAEFFECTEVENTTYPE_SetTexture: return "ZELKA_CAMERAEFFECTEVENTTYPE_SetTexture";
    case ZELKA_CAMERAEFFECTEVENTTYPE_ProcessFrame: return "ZELKA_CAMERAEFFECTEVENTTYPE_ProcessFrame";
    default: return "Unknown";
  }
}

// The clock counts nanoseconds, so a difference of 16600000 gives 16.6 ms. It is monotonic, so
// setting the wall clock does not distort a span.
double MillisecondsSince(int64_t start) {
  return (double)(JexTimeGetCurrentMonotonicTime() - start) / 1e6;
}

// The "average" fields hold plain sums until GetAndResetStats divides them. Spans of 10, 30 and 20
// ms leave a sum of 60 and a maximum of 30, which are read out as an average of 20. The caller
// holds the stats lock.
void AddSpan(double* sum, double* max, double span) {
  *sum += span;
  if (span > *max) *max = span;
}

bool IntensityValid(uint32_t intensity) {
  return intensity >= ZELKA_CAMERAEFFECT_MIN_BLUR_INTENSITY &&
         intensity <= ZELKA_CAMERAEFFECT_MAX_BLUR_INTENSITY;
}

// A picture the application names: given, readable, ".png" or ".jpg".
// The kit takes a picture path of at most 255 characters: a longer one is
// refused rather than cut to another file's name.
bool PictureValid(const JexString* picture) {
  return picture != nullptr && JexStringGetLength(picture) <= 255 &&
         ZelkaCameraEffectWrapperIsImageFormatSupported(picture) &&
         ZelkaCameraEffectWrapperIsFileExists(picture);
}

// Under infoLock: the defaults, written under settingsLock as well.
void ResetInfo(ZelkaCameraEffect* e) {
  // The info lock alone is not enough for writing these fields, because the effect thread copies
  // them under the settings lock only.
  EffectHold settings(&e->settingsLock);
  e->info.effectType = ZELKA_CAMERAEFFECTTYPE_None;
  e->info.blurIntensity = 5;
  JexStringAssignCStr(&e->info.pathToResources, "");
  JexStringAssignCStr(&e->info.pathToEffect, "");
  JexStringAssignCStr(&e->info.virtualBackgroundPicture, "");
}

// Drops a reference to the effect taken on a thread that must not run its
// destruction (the effect thread, which the destruction joins): when it is
// the last, a clean-up thread drops it.
void ReleaseSelf(JexSharedVoidPtr* self) {
  // The first call drops the reference unless it is the last one; only then is the clean-up thread
  // asked. If that fails as well, the reference is kept for good, since dropping it here could
  // make the effect thread wait for its own end.
  if (!JexSharedPtrReleaseUnlessLast(self) && !ZelkaExecutorReleaseOnCleanUpThread(self))
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(),
                  "ZelkaCameraEffect reference left to the process");
}

// Posts job on the endpoint's executor with "pointer" = the effect and,
// when error is not 0, "error" = error. False when the endpoint or the
// effect is gone or the executor refuses.
bool PostJob(ZelkaCameraEffect* e, ZelkaExecutorFunction job, uint32_t error) {
  // Both weak references must still yield an object: the endpoint supplies the executor and the
  // effect is what the job works on. They are held weakly so that neither object is kept alive by
  // the effect itself.
  JexSharedVoidPtr endpoint, self;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &e->endpoint) == nullptr) return false;
  bool ok = false;
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &e->weakSelf) != nullptr) {
    JexProperties set;
    if (JexPropertiesConstruct(&set, e->allocator) != nullptr) {
      // The job receives a counted reference, not a bare pointer, and reads it back under the same
      // "pointer" key. An error of 0 is left out of the set, so a job that needs one must treat a
      // missing value as invalid.
      ok = JexPropertiesSetSharedVoidPtr(&set, "pointer", &self, false) &&
           (error == 0 || JexPropertiesSetUint(&set, "error", error, false)) &&
           ZelkaDeviceEndpoints_()->executeAsync(static_cast<ZelkaEndpoint*>(endpoint.object), job,
                                                 &set);
      JexPropertiesDestruct(&set);
    }
    // This function also runs on the effect thread, for error reports and for its final stop, so
    // the reference must not be dropped in the plain way.
    ReleaseSelf(&self);
  }
  JexSharedVoidPtrDestruct(&endpoint);
  return ok;
}

// Only a snapshot, as the endpoint may go right after the answer. SetEffect uses it to tell an
// effect without an endpoint, whose settings are merely stored, from a refused job, which is an
// error.
bool EndpointAlive(ZelkaCameraEffect* e) {
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &e->endpoint) == nullptr) return false;
  JexSharedVoidPtrDestruct(&endpoint);
  return true;
}

// The pointer is borrowed from the reference in the properties, so it may be used only while they
// exist, that is, during the job.
ZelkaCameraEffect* EffectOf(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) return nullptr;
  return static_cast<ZelkaCameraEffect*>(handle->object);
}

void ZelkaCameraEffectReconfigure_(JexProperties* properties) {
  ZelkaCameraEffect* e = EffectOf(properties);
  if (e == nullptr) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "ZelkaCameraEffect is invalid");
    return;
  }
  ZelkaCameraEffectReconfigure(e);
}

void ZelkaCameraEffectStop_(JexProperties* properties) {
  ZelkaCameraEffect* e = EffectOf(properties);
  if (e == nullptr) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "ZelkaCameraEffect is invalid");
    return;
  }
  ZelkaCameraEffectStop(e);
}

void ZelkaCameraEffectReportError_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  uint32_t* error = JexPropertiesGetUint(properties, "error");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || error == nullptr) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "Invalid properties");
    return;
  }
  auto* e = static_cast<ZelkaCameraEffect*>(handle->object);
  ZelkaCameraEffectErrorListener listener;
  {
    // The listener is looked up again here because it may have changed since the error was posted.
    // It is called after the lock is left, so a slow listener does not hold up frame deliveries,
    // which need the same lock.
    EffectHold hold(&e->callbackLock);
    listener = e->errorListener;
  }
  if (listener != nullptr) listener(handle, (ZelkaCameraEffectError)*error);
}

// Effect thread: the outgoing frame, built from the buffer with the
// offered frame's properties, counted and handed to the frame callback.
bool ZelkaCameraEffectSendProcessFrame(ZelkaCameraEffect* e, uint32_t w, uint32_t h,
                                       const JexProperties* properties, int64_t start,
                                       int64_t t3) {
  const ZelkaCameraEffectBuffer* b = &e->converterBuffer;
  // Chroma sizes are rounded up, so odd frames keep their last column and row: 641x481 gives
  // 321x241.
  uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // U and V rows share one buffer row, so each chroma plane steps by a full stride but ends cw
  // bytes into its last row. At 1280x720 with a stride of 1280, U covers 1280 * 359 + 640 = 460160
  // bytes. A size of stride * ch would make V, which starts half a row later, run past the end of
  // the buffer. The casts make the products JexSizeT before they are multiplied.
  JexVideoPlane planes[3] = {
      {b->y, (JexSizeT)b->strideY * h, w, h, b->strideY, 1, 0},
      {b->u, (JexSizeT)b->strideU * (ch - 1) + cw, cw, ch, b->strideU, 1, 0},
      {b->v, (JexSizeT)b->strideV * (ch - 1) + cw, cw, ch, b->strideV, 1, 0},
  };
  JexVideoFrame out;
  if (JexVideoFrameConstruct(&out, JexVideoFourcc("I420"), w, h, planes, 3, properties,
                             e->allocator, e->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to construct frame from buffer.");
    return false;
  }
  {
    // Both spans end before the delivery, so time spent in the application's callback does not
    // count as processing time.
    EffectHold hold(&e->statsLock);
    AddSpan(&e->stats.averageBufferReadingTime, &e->stats.maxBufferReadingTime, MillisecondsSince(t3));
    e->framesProcessed++;
    AddSpan(&e->stats.averageFrameProcessingTime, &e->stats.maxFrameProcessingTime,
            MillisecondsSince(start));
  }
  // Sending: under callbackLock, so that no delivery runs after an
  // unregistration has returned.
  {
    // The callback runs on the effect thread. It must not call a function that takes the info
    // lock, such as IsStarted or Stop: a stop on another thread holds that lock while it joins
    // this thread, and both would wait for ever.
    EffectHold hold(&e->callbackLock);
    if (e->frameCallback != nullptr) {
      JexSharedVoidPtr self;
      if (JexSharedVoidPtrConstructFromWeakPtr(&self, &e->weakSelf) != nullptr) {
        e->frameCallback(&self, &out, e->frameCallbackData);
        ReleaseSelf(&self);
      }
    }
  }
  JexVideoFrameDestruct(&out);
  return true;
}

// Effect thread: the frame in the pending slot.
void ZelkaCameraEffectHandleProcessFrameEvent(ZelkaCameraEffect* e) {
  int64_t t1 = JexTimeGetCurrentMonotonicTime();
  // 0 means that an offered frame occupies the slot and this thread owns it. Any other value means
  // there is nothing to draw, and the slot must not be touched because an offer may be filling it.
  if (e->ready.load() != 0) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "No frame to process");
    return;
  }
  JexVideoFrameImpl* impl = JexVideoFrameGetImpl(&e->pendingFrame);
  uint32_t w = impl != nullptr ? (uint32_t)impl->width : 0;
  uint32_t h = impl != nullptr ? (uint32_t)impl->height : 0;
  // Empties the slot first and stores 1 last. From that store on, another thread may take the slot
  // and write to it, so this thread must not touch the pending frame afterwards. Every path that
  // has found a frame must call this, or all later frames are dropped.
  auto release = [e]() {
    JexVideoFrame empty;
    JexVideoFrameConstructDefault(&empty, e->allocator);
    JexVideoFrameAssign(&e->pendingFrame, &empty);
    JexVideoFrameDestruct(&empty);
    e->ready.store(1);
  };
  const bool kit = ZelkaCameraEffectWrapperIsKit(e->wrapper);
  // The own blur writes into the converter buffer as it draws; the kit
  // draws into its texture, converted once the next frame may come in.
  if (w == 0 || h == 0 || (!kit && !ZelkaCameraEffectUpdateConverterBuffer(e, w, h)) ||
      !ZelkaCameraEffectWrapperDraw(e->wrapper, &e->pendingFrame, &e->converterBuffer)) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "Fail to push frame %ux%u", w, h);
    release();
    return;
  }
  {
    EffectHold hold(&e->statsLock);
    AddSpan(&e->stats.averageBanubaProcessingTime, &e->stats.maxBanubaProcessingTime,
            MillisecondsSince(t1));
  }
  int64_t t3 = JexTimeGetCurrentMonotonicTime();
  JexProperties properties;
  // The properties belong to the pending frame, which is given up before the outgoing frame is
  // built, so they are copied first. A frame without properties gets an empty set.
  JexProperties* source = JexVideoFrameGetProperties(&e->pendingFrame);
  bool copied = source != nullptr ? JexPropertiesConstructCopy(&properties, source) != nullptr
                                  : JexPropertiesConstruct(&properties, e->allocator) != nullptr;
  if (!copied) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to copy properties");
    release();
    return;
  }
  // Read before the release because the next offer overwrites it.
  int64_t start = e->frameStartTime;
  // The next offer may be taken while this frame is built.
  release();
  bool ok = true;
  // Work done after the release does not clash with a new offer: the offer writes the pending
  // slot, while the converter buffer is used by this thread alone as long as it runs.
  if (kit) {
    JexOpenGlContextSwapBuffers(&e->glContext);
    ok = ZelkaCameraEffectUpdateConverterBuffer(e, w, h) &&
         ZelkaCameraEffectConverterConvert(&e->converter,
                                           ZelkaCameraEffectWrapperGetTexture(e->wrapper), w, h,
                                           &e->converterBuffer);
  }
  if (!ok || !ZelkaCameraEffectSendProcessFrame(e, w, h, &properties, start, t3))
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to convert RGBA texture to I420");
  JexPropertiesDestruct(&properties);
}

// Effect thread: what LoadEffect and the setters need, copied under
// settingsLock (never the info lock, which a stop holds while joining).
struct Settings {
  // The strings are copies owned by this record. They exist only after CopySettings has returned
  // true and must then go through DestructSettings exactly once.
  int32_t type;
  uint32_t intensity;
  JexString pathToEffect;
  JexString picture;
};

bool CopySettings(ZelkaCameraEffect* e, Settings* s) {
  // Copying under the lock gives a consistent set of values, which the thread can then use without
  // holding up the setters. When false is returned, nothing is left to destruct.
  EffectHold hold(&e->settingsLock);
  s->type = e->info.effectType;
  s->intensity = e->info.blurIntensity;
  if (JexStringConstructCopy(&s->pathToEffect, &e->info.pathToEffect) == nullptr) return false;
  if (JexStringConstructCopy(&s->picture, &e->info.virtualBackgroundPicture) != nullptr)
    return true;
  JexStringDestruct(&s->pathToEffect);
  return false;
}

void DestructSettings(Settings* s) {
  JexStringDestruct(&s->picture);
  JexStringDestruct(&s->pathToEffect);
}

// False: leave the loop.
bool ZelkaCameraEffectHandleLoadEffectEvent(ZelkaCameraEffect* e) {
  // Applies the effect that is configured now, not the one configured when the event was posted.
  // On failure the error is reported and the loop ends; the stop that ThreadBody then posts sets
  // the configuration back to none.
  Settings s;
  if (!CopySettings(e, &s)) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Unable to construct string");
    ZelkaCameraEffectReportError(e, ZELKA_CAMERAEFFECTERROR_LoadEffectFailed);
    return false;
  }
  if (s.type == ZELKA_CAMERAEFFECTTYPE_None) {
    // Configured away before the load ran: the posted stop follows.
    DestructSettings(&s);
    return true;
  }
  // The type test comes first, so an unknown type counts as a failed load without the wrapper
  // being called.
  bool ok = (s.type == ZELKA_CAMERAEFFECTTYPE_Blur ||
             s.type == ZELKA_CAMERAEFFECTTYPE_VirtualBackground) &&
            ZelkaCameraEffectWrapperEnableBackgroundEffect(e->wrapper, &s.pathToEffect);
  if (!ok) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to load effect %s", TypeName(s.type));
    ZelkaCameraEffectReportError(e, ZELKA_CAMERAEFFECTERROR_LoadEffectFailed);
    DestructSettings(&s);
    return false;
  }
  if (s.type == ZELKA_CAMERAEFFECTTYPE_VirtualBackground) {
    if (JexStringGetLength(&s.picture) == 0)
      JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(),
                   "Virtual background effect loaded with default picture");
    else
      JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(),
                   "Virtual background effect loaded with picture %s",
                   JexStringGetCStr(&s.picture));
    // Also called with an empty picture, the case logged above as the default picture.
    ZelkaCameraEffectWrapperSetTexture(e->wrapper, &s.picture);
  } else {
    ZelkaCameraEffectWrapperSetBlurIntensity(e->wrapper, s.intensity);
    JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(),
                 "Background blur effect loaded with blur intensity %d", (int)s.intensity);
  }
  DestructSettings(&s);
  return true;
}

// Effect thread, with a kit: the context current, the kit's surface and
// the converter. False (what was made undone) on failure.
bool SetUpKitThread(ZelkaCameraEffect* e) {
  // An OpenGL context is current per thread, so this must run on the effect thread and not in
  // Start, which creates the context. It has to be released on this thread again before Stop
  // destroys it from another.
  if (!JexOpenGlContextMakeCurrent(&e->glContext)) return false;
  if (ZelkaCameraEffectWrapperContextCreated(e->wrapper, &e->glContext, kSurfaceWidth,
                                             kSurfaceHeight)) {
    if (ZelkaCameraEffectConverterConstruct(&e->converter, &e->glContext, e->allocator) != nullptr)
      return true;
    ZelkaCameraEffectWrapperContextDestroyed(e->wrapper);
  }
  JexOpenGlContextReleaseCurrent(&e->glContext);
  return false;
}

// Undoes SetUpKitThread in reverse. The context goes last because it must still be current while
// the converter and the kit's surface are destroyed.
void TearDownKitThread(ZelkaCameraEffect* e) {
  ZelkaCameraEffectConverterDestruct(&e->converter);
  ZelkaCameraEffectWrapperContextDestroyed(e->wrapper);
  JexOpenGlContextReleaseCurrent(&e->glContext);
}

void* ThreadBody(JexThread*, void* argument) {
  auto* e = static_cast<ZelkaCameraEffect*>(argument);
  const bool kit = ZelkaCameraEffectWrapperIsKit(e->wrapper);
  // Without a kit there is nothing to set up. If the set-up fails, the loop is skipped and the
  // thread goes straight to posting its own stop.
  const bool set = !kit || SetUpKitThread(e);
  for (; set;) {
    void* item = nullptr;
    // Once the queue is stopped, the remaining events are still popped one by one but not run.
    // With a load and a frame waiting at that moment, both are dropped and the next pop ends the
    // loop, so a stop waits at most for the event in hand.
    JexQueueStatus status = JexQueuePop(&e->queue, &item);
    if (status == JEX_QUEUESTATUS_StoppedAndEmpty) break;
    if (status == JEX_QUEUESTATUS_Stopped) continue;  // queued before the stop: discarded
    int32_t event = *static_cast<const int32_t*>(item);
    JEX_LOG_DEBUG(ZelkaCameraEffectLogCategory_(), "Handle event %s", EventName(event));
    bool goOn = true;
    switch (event) {
      case ZELKA_CAMERAEFFECTEVENTTYPE_LoadEffect:
        goOn = ZelkaCameraEffectHandleLoadEffectEvent(e);
        break;
      case ZELKA_CAMERAEFFECTEVENTTYPE_SetIntensity:
      // The event carries no value; the current one is copied here. After two quick changes, both
      // events may read the second value, so applying it twice must do no harm and the last change
      // wins.
      case ZELKA_CAMERAEFFECTEVENTTYPE_SetTexture: {
        Settings s;
        if (CopySettings(e, &s)) {
          if (event == ZELKA_CAMERAEFFECTEVENTTYPE_SetIntensity)
            ZelkaCameraEffectWrapperSetBlurIntensity(e->wrapper, s.intensity);
          else
            ZelkaCameraEffectWrapperSetTexture(e->wrapper, &s.picture);
          DestructSettings(&s);
        }
        break;
      }
      case ZELKA_CAMERAEFFECTEVENTTYPE_ProcessFrame:
        ZelkaCameraEffectHandleProcessFrameEvent(e);
        break;
      default:
        break;
    }
    if (!goOn) break;
  }
  // A failed set-up has already undone its own steps, so only a successful one is torn down.
  if (kit && set) TearDownKitThread(e);
  // Ended on its own: stopped from the executor, which joins this thread.
  if (!JexQueueIsStopped(&e->queue)) PostJob(e, &ZelkaCameraEffectStop_, 0);
  return nullptr;
}

// The allocator gets back the size it was asked for, so data and size must change together. The
// zeroed record means "no buffer" and makes a second call do nothing.
void FreeConverterBuffer(ZelkaCameraEffect* e) {
  if (e->converterBuffer.data != nullptr)
    JexAllocatorDeallocate(e->allocator, e->converterBuffer.data, e->converterBuffer.size);
  memset(&e->converterBuffer, 0, sizeof e->converterBuffer);
}

// The flag makes repeated calls harmless. Start needs that: it can destroy the context when it
// falls back to the built-in blur and then reach this again through UndoStart.
void DestroyGlContext(ZelkaCameraEffect* e) {
  if (e->haveGlContext) JexOpenGlContextDestruct(&e->glContext);
  e->haveGlContext = false;
}

// Undoes a start from step `built` down (infoLock held).
void UndoStart(ZelkaCameraEffect* e, int built) {
  // Steps are 1 for the wrapper, 2 for the queue and 3 for the thread, undone from the highest
  // down. If the thread cannot be constructed, built is 2, so the queue and the wrapper go and the
  // thread is not touched.
  if (built >= 3) {
    {
      EffectHold offer(&e->offerLock);
      e->queueLive = false;
    }
    // The thread refers to the queue, so it is destructed before the queue is.
    JexQueueStop(&e->queue);
    JexThreadDestruct(&e->thread);  // never started: ends without running
  }
  if (built >= 2) JexQueueDestruct(&e->queue);
  if (built >= 1) {
    ZelkaCameraEffectWrapperDestroyEffectPlayer(e->wrapper);
    ZelkaCameraEffectWrapperDestroy(e->wrapper);
    e->wrapper = nullptr;
  }
  DestroyGlContext(e);
}

void EffectDeleter(void* object, JexAllocator*) {
  ZelkaCameraEffectImplDestruct(static_cast<ZelkaCameraEffect*>(object));
}

}  // namespace

// ---------------------------------------------------------------------------
// Module.

const char* ZelkaCameraEffectErrorGetText(ZelkaCameraEffectError error) {
  static const char* const kTexts[] = {"None",
                                       "MiscError",
                                       "InvalidResources",
                                       "InvalidEffect",
                                       "InvalidBlurIntensity",
                                       "InvalidBackgroundPicture",
                                       "LoadEffectFailed",
                                       "UnsupportedOpenGLVersion",
                                       "UnsupportedLibraryVersion",
                                       "NotAllowedForCurrectEffect"};
  // Everything outside 0 to 9 reads as "MiscError", so 12 gives that text and 3 gives
  // "InvalidEffect". The texts are static and must not be freed.
  if (error < 0 || error > 9 || error == 1) return "MiscError";
  return kTexts[error];
}

ZelkaCameraEffectInfo* ZelkaCameraEffectInfoConstructDefault(ZelkaCameraEffectInfo* info,
                                                             JexAllocator* allocator) {
  info->effectType = ZELKA_CAMERAEFFECTTYPE_None;
  info->blurIntensity = 5;
  // built counts the strings that exist. The prefix increment is never 0, so it does not break the
  // && chain. If the third string fails, built is 2 and the first two are destructed again.
  int built = 0;
  if (JexStringConstructDefault(&info->pathToResources, allocator) != nullptr && ++built &&
      JexStringConstructDefault(&info->pathToEffect, allocator) != nullptr && ++built &&
      JexStringConstructDefault(&info->virtualBackgroundPicture, allocator) != nullptr)
    return info;
  if (built >= 2) JexStringDestruct(&info->pathToEffect);
  if (built >= 1) JexStringDestruct(&info->pathToResources);
  JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(),
                "Failed to construct default ZelkaCameraEffectInfo.");
  return nullptr;
}

// Both records must already be constructed. The type and intensity are written last, so a failed
// string copy leaves them as they were, although strings copied before it are already replaced.
bool ZelkaCameraEffectInfoAssign(ZelkaCameraEffectInfo* to, const ZelkaCameraEffectInfo* from) {
  if (JexStringAssign(&to->pathToResources, &from->pathToResources) == nullptr ||
      JexStringAssign(&to->pathToEffect, &from->pathToEffect) == nullptr ||
      JexStringAssign(&to->virtualBackgroundPicture, &from->virtualBackgroundPicture) == nullptr)
    return false;
  to->effectType = from->effectType;
  to->blurIntensity = from->blurIntensity;
  return true;
}

void ZelkaCameraEffectInfoDestruct(ZelkaCameraEffectInfo* info) {
  JexStringDestruct(&info->virtualBackgroundPicture);
  JexStringDestruct(&info->pathToEffect);
  JexStringDestruct(&info->pathToResources);
}

// ---------------------------------------------------------------------------
// Construction.

JexSharedVoidPtr* ZelkaCameraEffectConstruct(JexSharedVoidPtr* handle,
                                             const JexSharedVoidPtr* endpoint,
                                             JexAllocator* allocator) {
  // The handle is made empty first, so the caller holds a valid handle whichever way construction
  // ends.
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaCameraEffect));
  if (storage == nullptr) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Failed to construct");
    return nullptr;
  }
  auto* e = new (storage) ZelkaCameraEffect();
  e->allocator = allocator;
  e->logLevel = 3;
  // 1 means that an offer may take the frame slot, 0 that the slot is taken or closed. It starts
  // closed, so frames are dropped until Reconfigure has started the effect and opens it.
  e->ready.store(0);
  JexWeakVoidPtrConstructDefault(&e->weakSelf);
  int built = 0;
  // Each success adds one to built, which later tells the failure path how far it got. The order
  // must match the cases of the switch below.
  bool ok = ZelkaCameraEffectInfoConstructDefault(&e->info, allocator) != nullptr && ++built &&
            JexCriticalSectionConstruct(&e->infoLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&e->settingsLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&e->offerLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&e->callbackLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&e->statsLock) != nullptr && ++built &&
            JexVideoFrameConstructDefault(&e->pendingFrame, allocator) != nullptr && ++built;
  if (ok) {
    if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
      JexWeakVoidPtrConstructFromShared(&e->endpoint, endpoint);
    else
      JexWeakVoidPtrConstructDefault(&e->endpoint);
    if (JexSharedVoidPtrConstruct(handle, e, allocator, &EffectDeleter) != nullptr) {
      // A weak reference can be made only once the shared handle exists, so the empty one is
      // replaced here. It is weak because a counted reference to itself would keep the effect
      // alive for ever.
      JexWeakVoidPtrDestruct(&e->weakSelf);
      JexWeakVoidPtrConstructFromShared(&e->weakSelf, handle);
      JEX_LOG_DEBUG(ZelkaCameraEffectLogCategory_(),
                    "ZelkaCameraEffectImplConstructAfterSharedPtr");
      JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "Success");
      return handle;
    }
    JexWeakVoidPtrDestruct(&e->endpoint);
    ++built;
  }
  JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(),
                "Fail to construct implementation of ZelkaCameraEffect");
  // Enters at the last step that succeeded and falls through to the first. If the stats lock
  // fails, built is 5, so the callback, offer, settings and info locks and then the info record
  // are undone. When all the steps worked and only the handle failed, the count is capped at 7.
  switch (built > 7 ? 7 : built) {
    case 7: JexVideoFrameDestruct(&e->pendingFrame); [[fallthrough]];
    case 6: JexCriticalSectionDestruct(&e->statsLock); [[fallthrough]];
    case 5: JexCriticalSectionDestruct(&e->callbackLock); [[fallthrough]];
    case 4: JexCriticalSectionDestruct(&e->offerLock); [[fallthrough]];
    case 3: JexCriticalSectionDestruct(&e->settingsLock); [[fallthrough]];
    case 2: JexCriticalSectionDestruct(&e->infoLock); [[fallthrough]];
    case 1: ZelkaCameraEffectInfoDestruct(&e->info); [[fallthrough]];
    default: break;
  }
  JexWeakVoidPtrDestruct(&e->weakSelf);
  e->~ZelkaCameraEffect();
  JexAllocatorDeallocate(allocator, e, sizeof *e);
  JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Failed to construct");
  JexSharedVoidPtrConstructDefault(handle);
  return nullptr;
}

// Runs when the last reference goes, and must not run on the effect thread, which the stop joins.
void ZelkaCameraEffectImplDestruct(ZelkaCameraEffect* e) {
  JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "ZelkaCameraEffectImplDestruct");
  // Comes first because it needs the locks and because the effect thread may still use every
  // member until it is joined. An effect that was never started only gets a warning from it.
  ZelkaCameraEffectStop(e);
  JexVideoFrameDestruct(&e->pendingFrame);
  JexCriticalSectionDestruct(&e->statsLock);
  JexCriticalSectionDestruct(&e->callbackLock);
  JexCriticalSectionDestruct(&e->offerLock);
  JexCriticalSectionDestruct(&e->settingsLock);
  ZelkaCameraEffectInfoDestruct(&e->info);
  JexCriticalSectionDestruct(&e->infoLock);
  FreeConverterBuffer(e);
  JexWeakVoidPtrDestruct(&e->endpoint);
  JexWeakVoidPtrDestruct(&e->weakSelf);
  // Read out before the destructor runs, since the storage cannot be returned through a member
  // that is gone.
  JexAllocator* a = e->allocator;
  e->~ZelkaCameraEffect();
  JexAllocatorDeallocate(a, e, sizeof *e);
  JEX_LOG_DEBUG(ZelkaCameraEffectLogCategory_(), "ZelkaCameraEffect destructed");
}

// ---------------------------------------------------------------------------
// Configuration.

// The kit's resource folder and the effect's folder of a configuration;
// the error of the first that fails (logged).
static ZelkaCameraEffectError CheckFolders(const ZelkaCameraEffectInfo* info,
                                           const char* folderName) {
  // The resource folder is checked before the effect's folder, so a configuration with both
  // missing reports InvalidResources.
  if (!ZelkaCameraEffectWrapperVerifyResources(&info->pathToResources)) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Can not find resources for effect: %s at %s",
                  TypeName(info->effectType), JexStringGetCStr(&info->pathToResources));
    return ZELKA_CAMERAEFFECTERROR_InvalidResources;
  }
  if (!ZelkaCameraEffectWrapperVerifyEffect(&info->pathToEffect, folderName)) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Can not find files for effect: %s at %s",
                  TypeName(info->effectType), JexStringGetCStr(&info->pathToEffect));
    return ZELKA_CAMERAEFFECTERROR_InvalidEffect;
  }
  return ZELKA_CAMERAEFFECTERROR_None;
}

// Checks the configuration on the calling thread and only stores it; starting, loading and
// stopping happen later in the posted job. True therefore means accepted, not running. Later
// failures arrive through the error listener.
bool ZelkaCameraEffectSetEffect(ZelkaCameraEffect* e, const ZelkaCameraEffectInfo* info) {
  if (info == nullptr) return false;
  {
    EffectHold hold(&e->infoLock);
    // A configuration of the type already set ends here and its other fields are not applied. The
    // intensity and the picture of a configured effect are changed through their own setters.
    if (info->effectType == e->info.effectType) return true;
  }
  int32_t type = info->effectType;
  ZelkaCameraEffectError error = ZELKA_CAMERAEFFECTERROR_None;
  const bool virtualBackground = type == ZELKA_CAMERAEFFECTTYPE_VirtualBackground;
  if (virtualBackground && !ZelkaCameraEffectWrapperIsKitConfigured()) {
    // Replacing the room behind a person needs a person mask, and a mask
    // needs a segmentation model: an effect kit has one, the library's own
    // blur does not.
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(),
                  "Can not load effect %s: no effect kit is configured and no person "
                  "segmentation model is built in",
                  TypeName(type));
    error = ZELKA_CAMERAEFFECTERROR_LoadEffectFailed;
  } else if (virtualBackground) {
    error = CheckFolders(info, "virtual-background");
    // A folder error is kept as it is and skips the picture checks.
    if (error != ZELKA_CAMERAEFFECTERROR_None) {
    } else if (JexStringGetLength(&info->virtualBackgroundPicture) == 0) {
      JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(),
                   "The background picture is not set. The default %s/beach.jpg will be used.",
                   JexStringGetCStr(&info->pathToEffect));
    } else if (!PictureValid(&info->virtualBackgroundPicture)) {
      JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(),
                    "Invalid path to background texture or its format: %s",
                    JexStringGetCStr(&info->virtualBackgroundPicture));
      error = ZELKA_CAMERAEFFECTERROR_InvalidBackgroundPicture;
    }
  } else if (type == ZELKA_CAMERAEFFECTTYPE_Blur) {
    error = CheckFolders(info, "blurred-background");
    if (error == ZELKA_CAMERAEFFECTERROR_None && !IntensityValid(info->blurIntensity)) {
      JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Invalid blur intensity: %u",
                    info->blurIntensity);
      error = ZELKA_CAMERAEFFECTERROR_InvalidBlurIntensity;
    }
  } else if (type != ZELKA_CAMERAEFFECTTYPE_None) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Unknown effect type %d", (int)type);
    error = ZELKA_CAMERAEFFECTERROR_MiscError;
  }
  if (error != ZELKA_CAMERAEFFECTERROR_None) {
    ZelkaCameraEffectReportError(e, error);
    return false;
  }
  // Taken only now, so the file checks above run without holding up other callers. It is held
  // until the job is posted, so the job cannot look at the settings before they are complete.
  EffectHold hold(&e->infoLock);
  {
    EffectHold settings(&e->settingsLock);
    if (!ZelkaCameraEffectInfoAssign(&e->info, info)) {
      JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Failed to assign ZelkaCameraEffectInfo.");
      return false;
    }
  }
  // Without a live endpoint there is no executor to run the job, and the settings are stored
  // without anything being started.
  if (EndpointAlive(e) && !PostJob(e, &ZelkaCameraEffectReconfigure_, 0)) {
    ZelkaCameraEffectReportError(e, ZELKA_CAMERAEFFECTERROR_MiscError);
    return false;
  }
  return true;
}

bool ZelkaCameraEffectReconfigure(ZelkaCameraEffect* e) {
  bool idle, started = false, failed = false;
  {
    EffectHold hold(&e->infoLock);
    int32_t type = e->info.effectType;
    // Has to be read before Start, which fills in the wrapper. It tells a fresh start from a
    // change of effect on a running thread, where the frame slot already has a valid state.
    idle = e->wrapper == nullptr && type != ZELKA_CAMERAEFFECTTYPE_None;
    if (type == ZELKA_CAMERAEFFECTTYPE_None) {
      ZelkaCameraEffectStop(e);
    } else {
      // Does nothing when the effect already runs, so a switch between blur and virtual background
      // keeps the thread and only queues another load.
      started = ZelkaCameraEffectStart(e);
      if (started && !ZelkaCameraEffectPostEvent(e, ZELKA_CAMERAEFFECTEVENTTYPE_LoadEffect)) {
        ZelkaCameraEffectStop(e);
        JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to load effect");
        failed = true;
      }
    }
  }
  // The slot opens only after the load has been queued, so the first frame lands behind it. The
  // info lock has been left by now and a stop may have run in between; queueLive, read under the
  // offer lock, shows that and keeps the slot closed.
  if (started && !failed && idle) {
    EffectHold offer(&e->offerLock);
    int32_t expected = 0;
    if (e->queueLive) e->ready.compare_exchange_strong(expected, 1);
  }
  return !failed;
}

// Builds the wrapper, the queue and the thread in that order. The error variable holds the reason
// of the step that failed; MiscError covers the OpenGL context, the wrapper, the queue and the
// thread.
bool ZelkaCameraEffectStart(ZelkaCameraEffect* e) {
  EffectHold hold(&e->infoLock);
  JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "Starting ZelkaCameraEffect");
  // The wrapper exists exactly while the effect is started, so it serves as the "already started"
  // mark here and in Stop.
  if (e->wrapper != nullptr) return true;
  ZelkaCameraEffectError error = ZELKA_CAMERAEFFECTERROR_MiscError;
  int built = 0;
  const bool kit = ZelkaCameraEffectWrapperIsKitConfigured();
  bool glReady = true;
  if (kit) {
    // The kit draws on a double-buffered context of the drawing window's
    // size, offscreen, not shared.
    const JexOpenGlPixelFormatRequest request = {true, 0, 0, true};
    e->haveGlContext = JexOpenGlContextConstructOffscreen(&e->glContext, kSurfaceWidth,
                                                          kSurfaceHeight, &request, nullptr,
                                                          e->allocator) != nullptr;
    glReady = e->haveGlContext;
    if (glReady && !ZelkaCameraEffectWrapperVerifyOpenGLContextVersion(e->glContext.version[0],
                                                                       e->glContext.version[1])) {
      error = ZELKA_CAMERAEFFECTERROR_UnsupportedOpenGLVersion;
      glReady = false;
    }
  }
  if (glReady) e->wrapper = ZelkaCameraEffectWrapperCreate(e->allocator);
  // Only the blur can fall back, because the virtual background needs the kit's person mask. The
  // context is given up first, since the built-in blur draws straight into the converter buffer
  // and its thread sets up no OpenGL.
  if (glReady && e->wrapper == nullptr && kit &&
      e->info.effectType == ZELKA_CAMERAEFFECTTYPE_Blur) {
    // The blur stays available, privacy included, while the kit is broken.
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(),
                    "The effect kit could not be loaded; the library's own blur is used");
    DestroyGlContext(e);
    e->wrapper = ZelkaCameraEffectWrapperCreateBuiltIn(e->allocator);
  }
  if (e->wrapper != nullptr) {
    ++built;
    if (!ZelkaCameraEffectWrapperVerifyVersion(e->wrapper)) {
      error = ZELKA_CAMERAEFFECTERROR_UnsupportedLibraryVersion;
    } else if (!ZelkaCameraEffectWrapperCreateEffectPlayer(e->wrapper, &e->info.pathToResources,
                                                           kSurfaceWidth, kSurfaceHeight)) {
      error = ZELKA_CAMERAEFFECTERROR_LoadEffectFailed;
    } else if (JexQueueConstruct(&e->queue, kQueueCapacity, e->allocator) != nullptr) {
      ++built;
      {
        EffectHold offer(&e->offerLock);
        // Set under the offer lock because ProcessFrame reads it there. Frames are still refused
        // at this point, as ready stays 0 until Reconfigure opens the slot.
        e->queueLive = true;
      }
      if (JexThreadConstruct(&e->thread, "ZelkaCameraBackgroundEffectThread",
                             JexThreadGetNormalPriority(), nullptr, &ThreadBody, e) != nullptr) {
        ++built;
        if (JexThreadStart(&e->thread)) {
          {
            // The thread already runs but finds an empty queue: the load is posted after this
            // function returns and frames are not yet let in. Resetting the figures now loses none
            // of the new run.
            EffectHold stats(&e->statsLock);
            memset(&e->stats, 0, sizeof e->stats);
            e->framesProcessed = 0;
          }
          ZelkaCameraEffectWrapperSetLogLevel(e->wrapper, e->logLevel);
          e->running = true;
          JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "ZelkaCameraEffect started.");
          return true;
        }
      } else {
        EffectHold offer(&e->offerLock);
        e->queueLive = false;
      }
    }
  }
  UndoStart(e, built);
  // Back to type none, so that asking for the same effect again is not taken by SetEffect for one
  // already configured and can be tried afresh.
  ResetInfo(e);
  JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to start ZelkaCameraEffect");
  ZelkaCameraEffectReportError(e, error);
  return false;
}

bool ZelkaCameraEffectStop(ZelkaCameraEffect* e) {
  JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "Stopping ZelkaCameraEffect");
  EffectHold hold(&e->infoLock);
  e->running = false;
  // Done even when nothing runs, so a configuration that was stored but not yet started is dropped
  // too, and its posted job then finds type none.
  ResetInfo(e);
  if (e->wrapper == nullptr) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "ZelkaCameraEffect is already stopped");
    return true;
  }
  // Ends the thread's wait and makes it discard what is queued. Without it the join below would
  // not return while the thread sleeps on an empty queue.
  JexQueueStop(&e->queue);
  // The effect thread never takes the info lock, so joining under it is safe.
  JexThreadJoin(&e->thread);
  {
    // Lets an offer in progress finish and makes later ones see queueLive as false. The queue is
    // destructed further down, so no offer may reach it after this block. Emptying the slot also
    // gives up the last camera frame.
    EffectHold offer(&e->offerLock);
    e->queueLive = false;
    e->ready.store(0);
    JexVideoFrame empty;
    if (JexVideoFrameConstructDefault(&empty, e->allocator) != nullptr) {
      JexVideoFrameAssign(&e->pendingFrame, &empty);
      JexVideoFrameDestruct(&empty);
    }
  }
  // Only after the join, as the effect thread draws with the wrapper until it ends. The OpenGL
  // context goes after the wrapper, and the queue after the thread that reads it.
  ZelkaCameraEffectWrapperDestroyEffectPlayer(e->wrapper);
  ZelkaCameraEffectWrapperDestroy(e->wrapper);
  e->wrapper = nullptr;
  DestroyGlContext(e);
  JexThreadDestruct(&e->thread);
  JexQueueDestruct(&e->queue);
  JEX_LOG_INFO(ZelkaCameraEffectLogCategory_(), "ZelkaCameraEffect stopped");
  return true;
}

// A setting of the running effect: error 9 unless type is configured;
// otherwise store() under the settings lock and, while started, the event
// that hands it to the effect thread (a refused post is error 10). A
// non-zero error is reported.
template <typename Store>
static bool ChangeSetting(ZelkaCameraEffect* e, int32_t type, int32_t event, Store store) {
  ZelkaCameraEffectError error = ZELKA_CAMERAEFFECTERROR_None;
  {
    EffectHold hold(&e->infoLock);
    bool stored = false;
    // Checked under the info lock, so the type cannot change between the check, the store and the
    // post.
    if (e->info.effectType != type) {
      error = ZELKA_CAMERAEFFECTERROR_NotAllowedForCurrectEffect;
    } else {
      {
        EffectHold settings(&e->settingsLock);
        stored = store();
      }
      // Before the start there is no queue to post to, and none is needed: the load event reads
      // the stored value when it runs. The info lock keeps the queue alive during the post.
      if (!stored || (e->wrapper != nullptr && !ZelkaCameraEffectPostEvent(e, event)))
        error = ZELKA_CAMERAEFFECTERROR_MiscError;
    }
  }
  // Reported after the info lock is left, so posting the report does not hold up other callers.
  if (error != ZELKA_CAMERAEFFECTERROR_None) ZelkaCameraEffectReportError(e, error);
  return error == ZELKA_CAMERAEFFECTERROR_None;
}

bool ZelkaCameraEffectSetBlurIntensity(ZelkaCameraEffect* e, uint32_t intensity) {
  // Checked before the type is, so a bad intensity reports InvalidBlurIntensity even when no blur
  // is configured.
  if (!IntensityValid(intensity)) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Invalid blur intensity: %u", intensity);
    ZelkaCameraEffectReportError(e, ZELKA_CAMERAEFFECTERROR_InvalidBlurIntensity);
    return false;
  }
  return ChangeSetting(e, ZELKA_CAMERAEFFECTTYPE_Blur, ZELKA_CAMERAEFFECTEVENTTYPE_SetIntensity,
                       [&] {
                         e->info.blurIntensity = intensity;
                         return true;
                       });
}

bool ZelkaCameraEffectSetVirtualBackgroundPicture(ZelkaCameraEffect* e, const char* path) {
  JexString picture;
  bool valid = false;
  // The checks need a JexString, so a temporary one is made and destructed at once. A null path
  // and a failed copy both count as an invalid picture.
  if (path != nullptr && JexStringConstructCStr(&picture, path, e->allocator) != nullptr) {
    valid = PictureValid(&picture);
    JexStringDestruct(&picture);
  }
  if (!valid) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(),
                  "Invalid path to background texture or its format: %s",
                  path != nullptr ? path : "");
    ZelkaCameraEffectReportError(e, ZELKA_CAMERAEFFECTERROR_InvalidBackgroundPicture);
    return false;
  }
  return ChangeSetting(e, ZELKA_CAMERAEFFECTTYPE_VirtualBackground,
                       ZELKA_CAMERAEFFECTEVENTTYPE_SetTexture, [&] {
                         return JexStringAssignCStr(&e->info.virtualBackgroundPicture, path) !=
                                nullptr;
                       });
}

bool ZelkaCameraEffectSetLogLevel(ZelkaCameraEffect* e, int32_t level) {
  EffectHold hold(&e->infoLock);
  // Kept even while stopped, because Start passes it to each new wrapper.
  e->logLevel = level;
  if (e->wrapper != nullptr) ZelkaCameraEffectWrapperSetLogLevel(e->wrapper, level);
  return true;
}

// The target must be a constructed record, since its strings are assigned to and not constructed.
// The caller remains its owner and destructs it.
bool ZelkaCameraEffectGetInfo(ZelkaCameraEffect* e, ZelkaCameraEffectInfo* out) {
  EffectHold hold(&e->infoLock);
  return ZelkaCameraEffectInfoAssign(out, &e->info);
}

// True from the moment the thread has started, which is before the effect has been loaded; a
// failed load turns it false again once the posted stop has run.
bool ZelkaCameraEffectIsStarted(ZelkaCameraEffect* e) {
  EffectHold hold(&e->infoLock);
  return e->running;
}

// ---------------------------------------------------------------------------
// Frames, events, listeners.

bool ZelkaCameraEffectPostEvent(ZelkaCameraEffect* e, int32_t event) {
  // The range check guards the table lookup. The caller must know that the queue exists, which
  // means holding the info lock while started or the offer lock while queueLive is set.
  if (event < 0 || event > 3) return false;
  if (!JexQueueTryPush(&e->queue, const_cast<int32_t*>(&kEvents[event]))) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "Fail to push event %s", EventName(event));
    return false;
  }
  JEX_LOG_DEBUG(ZelkaCameraEffectLogCategory_(), "Event pushed, queue size: %zu",
                (size_t)JexQueueGetSize(&e->queue));
  return true;
}

// Takes a frame only when the slot is free and never waits for the one being drawn. At most one
// frame is pending, so a slow effect lowers the frame rate instead of building up delay. The
// result frame comes later, through the frame callback on the effect thread.
bool ZelkaCameraEffectProcessFrame(ZelkaCameraEffect* e, const JexVideoFrame* frame) {
  if (frame == nullptr) return false;
  EffectHold offer(&e->offerLock);
  int32_t expected = 1;
  // The exchange claims the slot: it succeeds only on 1 and leaves 0, so two offers cannot both
  // win. Frames offered while the effect is stopped fail here as well and count as dropped.
  if (!e->queueLive || !e->ready.compare_exchange_strong(expected, 0)) {
    {
      EffectHold stats(&e->statsLock);
      e->stats.framesDropped++;
    }
    JEX_LOG_DEBUG(ZelkaCameraEffectLogCategory_(), "Processing already in progress. Drop frame.");
    return false;
  }
  // Written only after the slot has been claimed, as the effect thread reads it while it handles
  // the previous frame.
  e->frameStartTime = JexTimeGetCurrentMonotonicTime();
  if (JexVideoFrameAssign(&e->pendingFrame, frame) == nullptr) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to construct frame.");
    e->ready.store(1);
    return false;
  }
  if (!ZelkaCameraEffectPostEvent(e, ZELKA_CAMERAEFFECTEVENTTYPE_ProcessFrame)) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(), "Fail to process frame: post event failed.");
    // No event will come to release this frame, so the slot is emptied and reopened here.
    // Otherwise it would stay taken and every later frame would be dropped.
    JexVideoFrame empty;
    if (JexVideoFrameConstructDefault(&empty, e->allocator) != nullptr) {
      JexVideoFrameAssign(&e->pendingFrame, &empty);
      JexVideoFrameDestruct(&empty);
    }
    e->ready.store(1);
    return false;
  }
  return true;
}

bool ZelkaCameraEffectRegisterFrameCallback(ZelkaCameraEffect* e,
                                            ZelkaCameraEffectFrameCallback callback,
                                            void* userData) {
  EffectHold hold(&e->callbackLock);
  // There is room for one callback, and a second is refused until the first is unregistered. A
  // null callback is refused too, as null marks the free place.
  if (e->frameCallback != nullptr || callback == nullptr) return false;
  e->frameCallback = callback;
  e->frameCallbackData = userData;
  return true;
}

bool ZelkaCameraEffectUnregisterFrameCallback(ZelkaCameraEffect* e) {
  // Waits for a delivery in progress, because deliveries run under this lock. Once this has
  // returned, the user data is no longer passed to the callback and the application may free it.
  EffectHold hold(&e->callbackLock);
  e->frameCallback = nullptr;
  e->frameCallbackData = nullptr;
  return true;
}

bool ZelkaCameraEffectRegisterErrorEventListener(ZelkaCameraEffect* e,
                                                 ZelkaCameraEffectErrorListener listener) {
  EffectHold hold(&e->callbackLock);
  if (e->errorListener != nullptr) {
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(),
                    "Fail to register callback, unregister previous one first.");
    return false;
  }
  e->errorListener = listener;
  return true;
}

bool ZelkaCameraEffectUnregisterErrorEventListener(ZelkaCameraEffect* e) {
  EffectHold hold(&e->callbackLock);
  e->errorListener = nullptr;
  return true;
}

void ZelkaCameraEffectReportError(ZelkaCameraEffect* e, ZelkaCameraEffectError error) {
  JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Camera effect error : %s",
                ZelkaCameraEffectErrorGetText(error));
  bool listening;
  {
    // Looked up first so that no job is posted when nobody listens. The listener itself runs on
    // the endpoint's executor, so errors found on the effect thread reach the application on
    // another thread.
    EffectHold hold(&e->callbackLock);
    listening = e->errorListener != nullptr;
  }
  if (listening && error != ZELKA_CAMERAEFFECTERROR_None)
    PostJob(e, &ZelkaCameraEffectReportError_, (uint32_t)error);
}

// Reading and clearing happen under one lock, so each frame counts in exactly one report. The
// division happens in place, which is allowed only because the sums are cleared before the lock is
// left.
bool ZelkaCameraEffectGetAndResetStats(ZelkaCameraEffect* e, ZelkaCameraEffectStats* out) {
  if (out == nullptr) return false;
  EffectHold hold(&e->statsLock);
  ZelkaCameraEffectStats* s = &e->stats;
  // With no finished frame the sums are left undivided, which avoids dividing by 0. The maxima and
  // the dropped count are not averages and are passed on as they are.
  if (e->framesProcessed != 0) {
    s->averageFrameProcessingTime /= e->framesProcessed;
    s->averageBufferReadingTime /= e->framesProcessed;
    s->averageBanubaProcessingTime /= e->framesProcessed;
  }
  *out = *s;
  if (out->averageFrameProcessingTime > kHighAverage ||
      out->averageBanubaProcessingTime > kHighAverage)
    JEX_LOG_WARNING(ZelkaCameraEffectLogCategory_(),
                    "Average frame processing is high %f, background substruction takes %f and "
                    "buffer reading - %f",
                    out->averageFrameProcessingTime, out->averageBanubaProcessingTime,
                    out->averageBufferReadingTime);
  memset(s, 0, sizeof *s);
  e->framesProcessed = 0;
  return true;
}

bool ZelkaCameraEffectUpdateConverterBuffer(ZelkaCameraEffect* e, uint32_t width,
                                            uint32_t height) {
  // The converter's layout for both engines, sized in 64-bit integers: rows
  // of W = width rounded up to 8 bytes; Y, then (height + 1) / 2 rows that
  // hold a U row in their first half and a V row in their second, so odd
  // sizes keep their last column and row.
  uint64_t size = ZelkaCameraEffectConverterBufferSize(width, height);
  uint32_t stride = ZelkaCameraEffectConverterAlignedWidth(width);
  // Keeps the later casts to JexSizeT from cutting the 64-bit size. The existing buffer is left
  // untouched on this path.
  if (size == 0 || size > (uint64_t)(JexSizeT)-1 / 2) {
    JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to allocate buffer with size %llu",
                  (unsigned long long)size);
    return false;
  }
  ZelkaCameraEffectBuffer* b = &e->converterBuffer;
  // Frames of an unchanged size reuse the buffer. The stride is compared as well because different
  // shapes can need the same size: 16x2 and 8x4 both come to 48 bytes.
  if (b->data == nullptr || b->size != size || b->strideY != stride) {
    // Freed before the new one is allocated, so both never exist at once. If the allocation fails,
    // the record stays zeroed and the next frame tries again.
    FreeConverterBuffer(e);
    auto* data = static_cast<uint8_t*>(JexAllocatorAllocate(e->allocator, (JexSizeT)size));
    if (data == nullptr) {
      JEX_LOG_ERROR(ZelkaCameraEffectLogCategory_(), "Fail to allocate buffer with size %llu",
                    (unsigned long long)size);
      return false;
    }
    b->data = data;
    b->size = (JexSizeT)size;
  }
  b->strideY = b->strideU = b->strideV = stride;
  b->y = b->data;
  // For 641x481 the stride is 648, so U starts at 648 * 481 = 311688 and V 324 bytes later, at
  // 312012. Half a row is enough for the 321 chroma bytes of each row.
  b->u = b->data + (JexSizeT)stride * height;
  b->v = b->u + stride / 2;
  return true;
}
