// The local window share's capture settings, constraints, previews, icons,
// statistics and what the endpoint asks of it.
#include <new>

#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// Carries out the share's settings, previews, icons, statistics and the endpoint's requests. Calls
// given a handle look the share up first and do nothing when it yields none. Direct capture
// settings are stored under stateLock and followed by a posted reconfigure; limits go into the
// constraints instead, and ZelkaLocalWindowShareOnConstraintsUpdated hands a constraints record to
// the remote streams and posts the same reconfigure. Previews and icons can also run as posted
// jobs, which read their arguments back from a property set and answer through the callback stored
// there. stateLock is taken before frameLock; renderersLock is held alone, for walks over the
// stream lists.
struct Hold {
  // Enters the section for the life of the object, so every early return leaves it too. Two of
  // them in one scope are left in reverse order, which keeps the nesting of stateLock and
  // frameLock in the preview code.
  explicit Hold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~Hold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// An unset string has a null text; the empty string stands in for it so that the result can go
// straight to a %s. The pointer is the string's own text, not a copy.
const char* Text(const JexString* s) { return s->text != nullptr ? s->text : ""; }

// Whole frames a second for the log lines only: 33333333 ns gives 30. Zero, negative and INT64_MAX
// (not set) give 0, which also keeps the division from a zero divisor. The result is cut to eight
// bits, so 1000000 ns, 1000 frames a second, prints as 232.
int32_t Fps8(int64_t interval) {
  return interval > 0 && interval != INT64_MAX ? (int32_t)(uint8_t)(1000000000 / interval) : 0;
}

// Log lines that name the window must go through here rather than read name, or a private title
// would be written in the clear while hashing is on. The window id is logged as it is.
const char* LogName(ZelkaLocalWindowShare* w) {
  return JexLogIsHashing() ? Text(&w->logName) : Text(&w->name);
}

// The constraints have a lock of their own, held just for this read; it is free again before the
// caller uses the value, for instance to call the application.
int64_t EffectiveInterval(ZelkaLocalWindowShare* w) {
  Hold hold(&w->constraints.lock);
  return w->constraints.effective.frameInterval;
}

// Runs change under stateLock; when it reports a change, intervalChanged is
// set and a reconfigure posted (its result); otherwise true.
template <typename Change>
bool ChangeAndPost(const JexSharedVoidPtr* h, const char* api, Change change) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, api);
  if (w == nullptr) return false;
  bool post;
  {
    // change runs with stateLock held, so it should only compare and store fields. Setting
    // intervalChanged in the same hold means nobody who takes the lock sees the new value without
    // the flag.
    Hold hold(&w->stateLock);
    post = change(w);
    if (post) w->intervalChanged = true;
  }
  // Posted after stateLock is left. A failed post gives false, but the stored setting and
  // intervalChanged stay, so a repeated call with the same value finds no change and returns true
  // without posting.
  return post ? ZelkaLocalWindowSharePostReconfigure_(w) : true;
}

// Shared by the calls that set width, height and interval limits together. success only writes the
// caller's log line and runs after the constraints accepted the values; no reconfigure is posted
// from here.
template <typename Log>
bool SetMaximum(const JexSharedVoidPtr* h, const char* api, uint32_t width, uint32_t height,
                int64_t interval, const char* failure, Log success) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, api);
  if (w == nullptr) return false;
  if (!ZelkaConstraintsSetMaxConstraints(&w->constraints, width, height, interval)) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "%s", failure);
    return false;
  }
  success(w);
  return true;
}

// A job's share, size and callback; false (nothing to answer) when one is
// missing.
bool ReadJob(JexProperties* properties, JexSharedVoidPtr** handle, JexSizeT* maxWidth,
             JexSizeT* maxHeight, void** onComplete) {
  *handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  // The getters give pointers to the stored values, null for an absent entry, so each is tested
  // before it is read. The sizes and the callback are written out only when all tests pass,
  // whereas handle is set in any case and must not be used after false.
  JexSizeT* w = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* h = JexPropertiesGetSizeT(properties, "maxHeight");
  void** done = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (*handle == nullptr || JexSharedPtrIsNull(*handle) || w == nullptr || h == nullptr ||
      done == nullptr || *done == nullptr)
    return false;
  *maxWidth = *w;
  *maxHeight = *h;
  *onComplete = *done;
  // The handle still belongs to the property set: the job uses it only while it runs and does not
  // destruct it.
  return true;
}

// Packs the two sizes and the callback under the names ReadJob looks up; a name changed here must
// change there too. The callback travels as a plain void pointer, so the job has to cast it back
// to exactly the type its public call accepted.
bool PostJob(const JexSharedVoidPtr* h, const char* api, JexSizeT maxWidth, JexSizeT maxHeight,
             void* callback, ZelkaExecutorFunction job) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, api);
  if (w == nullptr) return false;
  if (callback == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Invalid callback");
    return false;
  }
  JexProperties set;
  if (JexPropertiesConstruct(&set, w->allocator) == nullptr) return false;
  // The chain stops at the first failure, so a job is never posted with an incomplete set. The set
  // is destructed afterwards whether or not the post worked.
  bool ok = JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
            JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", callback, false) &&
            ZelkaLocalMonitorPostJob_(h, &w->endpoint, job, &set);
  JexPropertiesDestruct(&set);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Capture settings

bool ZelkaLocalWindowShareSetCaptureInterval(const JexSharedVoidPtr* h, int64_t interval) {
  // Stores the wish and posts only when the capturer does not already run at that interval. With
  // captureInterval unset and currentInterval at 33333333, asking for 33333333 is remembered but
  // causes no reconfigure, and the call returns true.
  return ChangeAndPost(h, "ZelkaLocalWindowShareSetCaptureInterval", [&](ZelkaLocalWindowShare* w) {
    if (interval == w->captureInterval) return false;
    w->captureInterval = interval;
    return interval != w->currentInterval;
  });
}

bool ZelkaLocalWindowShareSetCapability(const JexSharedVoidPtr* h, int64_t interval,
                                        bool showCursor, bool redact) {
  // The share is looked up here for the log line and once more in ChangeAndPost. The line is
  // therefore written even when the settings turn out to be the same.
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetCapability");
  if (w == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
               "%s set capability, show cursor: %s, redact occluded areas: %s, fps: %d",
               Text(&w->id), showCursor ? "enable" : "disable", redact ? "enabled" : "disabled",
               Fps8(interval));
  return ChangeAndPost(h, "ZelkaLocalWindowShareSetCapability", [&](ZelkaLocalWindowShare* s) {
    // All three values are compared and stored in one hold of stateLock, so a change of several of
    // them costs a single reconfigure and no reader under the lock sees a mixture. Unlike
    // ZelkaLocalWindowShareSetCaptureInterval, this does not compare with currentInterval.
    if (interval == s->captureInterval && showCursor == s->showCursor &&
        redact == s->redactOccludedAreas)
      return false;
    s->captureInterval = interval;
    s->showCursor = showCursor;
    s->redactOccludedAreas = redact;
    return true;
  });
}

bool ZelkaLocalWindowShareSetCursorVisibility(const JexSharedVoidPtr* h, bool visible) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetCursorVisibility");
  if (w == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
               "Set cursor visibility for window share %s - %s", Text(&w->id),
               visible ? "TRUE" : "FALSE");
  return ChangeAndPost(h, "ZelkaLocalWindowShareSetCursorVisibility",
                       [&](ZelkaLocalWindowShare* s) {
                         // Repeating the present value ends here with true and no job, so callers
                         // may set the cursor freely without disturbing a running capture.
                         if (s->showCursor == visible) return false;
                         s->showCursor = visible;
                         return true;
                       });
}

bool ZelkaLocalWindowShareSetRedactOccludedAreas(const JexSharedVoidPtr* h, bool redact) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetRedactOccludedAreas");
  if (w == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
               "Set redact occluded areas for window share %s - %s", Text(&w->id),
               redact ? "TRUE" : "FALSE");
  return ChangeAndPost(h, "ZelkaLocalWindowShareSetRedactOccludedAreas",
                       [&](ZelkaLocalWindowShare* s) {
                         // The same rule as for the cursor: only a real change of the flag marks
                         // the settings and posts a reconfigure.
                         if (s->redactOccludedAreas == redact) return false;
                         s->redactOccludedAreas = redact;
                         return true;
                       });
}

bool ZelkaLocalWindowShareSetMaxConstraints(const JexSharedVoidPtr* h, uint32_t width,
                                            uint32_t height, int64_t interval) {
  return SetMaximum(h, "ZelkaLocalWindowShareSetMaxConstraints", width, height, interval,
                    "Failed to set max constraints", [&](ZelkaLocalWindowShare* w) {
                      JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
                                   "%s set max constraints: %ux%u@%d", LogName(w), width, height,
                                   Fps8(interval));
                    });
}

// Limits the interval alone and takes no size. It goes to the constraints, not to captureInterval,
// so the interval asked for through ZelkaLocalWindowShareSetCaptureInterval stays stored beside
// it.
bool ZelkaLocalWindowShareSetMinFrameInterval(const JexSharedVoidPtr* h, int64_t interval) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetMinFrameInterval");
  if (w == nullptr) return false;
  if (!ZelkaConstraintsSetFrameInterval(&w->constraints, interval)) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Failed to set frame interval constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "%s set min frame interval: %d", LogName(w),
               Fps8(interval));
  return true;
}

// Clears the limits in the constraints only; captureInterval, the cursor and the redaction flag
// keep their values.
bool ZelkaLocalWindowShareClearConstraints(const JexSharedVoidPtr* h) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareClearConstraints");
  if (w == nullptr) return false;
  if (!ZelkaConstraintsClear(&w->constraints)) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Failed to clear constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "Successful clear constraints");
  return true;
}

bool ZelkaLocalWindowShareSetMaxLimitBitratePct(const JexSharedVoidPtr* h, uint32_t percent) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetMaxLimitBitratePct");
  if (w == nullptr) return false;
  // The percentage is not checked here: the constraints decide whether to accept it, and a refusal
  // is logged and returned as false, which makes OpsReconfigure stop before its later steps.
  if (!ZelkaConstraintsSetMaxLimitBitratePct(&w->constraints, percent)) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(),
                  "Failed to update max allowed bitrate percentage constraint (%d) for %s window "
                  "share",
                  (int)percent, LogName(w));
    return false;
  }
  return true;
}

// Writes no log line of its own, so a false result may mean either a handle without a share or a
// refusal by the constraints.
bool ZelkaLocalWindowShareSetCapabilityWithResourceManager_(const JexSharedVoidPtr* h,
                                                            int32_t profile, float cpuHeadroom) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetCapabilityWithResourceManager_");
  return w != nullptr &&
         ZelkaConstraintsSetCapabilityWithResourceManager(&w->constraints, profile, cpuHeadroom);
}

bool ZelkaLocalWindowShareGetCapabilities(const JexSharedVoidPtr* h,
                                          ZelkaLocalWindowShareOnCapabilities callback) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareGetCapabilities");
  if (w == nullptr) return false;
  if (callback == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Invalid callback");
    return false;
  }
  if (!w->enabled.load()) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(),
                  "Unable to get capabilities of a monitor that is not initialized");
    return false;
  }
  // Answers before returning, on the caller's own thread. The arguments are worked out before the
  // call, so the constraints lock taken by EffectiveInterval is no longer held while the
  // application's code runs.
  zelkaapi::CallApp(callback, h, ZelkaConstraintsGetWidth(&w->constraints),
                    ZelkaConstraintsGetHeight(&w->constraints), EffectiveInterval(w));
  return true;
}

// Fits the capture to what the remote streams' encoders ask for: gathers their requests, reduces
// them to one operating point and lets the constraints adopt it. False covers an idle share, no
// high frame rate, no usable request and a configuration the constraints did not take, as well as
// a failed post, so it is not always an error.
bool ZelkaLocalWindowShareCalculateCapabilitiesFromEncoder_(const JexSharedVoidPtr* h) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareCalculateCapabilitiesFromEncoder_");
  if (w == nullptr) return false;
  {
    Hold hold(&w->stateLock);
    // A snapshot only: the lock is left at once, and the share may stop or be disabled while the
    // rest runs. Leaving it here also means the later holds do not nest.
    if (!w->enabled.load() || !w->capturing.load()) return false;
  }
  if (!ZelkaConstraintsIsHighFrameRate(&w->constraints)) return false;
  ZelkaVideoOperatingPoint requests[32];
  JexSizeT count = 0;
  {
    // encodeRequest is called with renderersLock held, so a stream's implementation must not take
    // stateLock from it; that would reverse the lock order. Streams past the 32nd usable request
    // are not asked, which keeps the writes inside the array.
    Hold hold(&w->renderersLock);
    for (ZelkaVirtualVideoSink* k = w->remoteStreams; k != nullptr && count < 32; k = k->next) {
      uint32_t rw = 0, rh = 0;
      int64_t t = 0;
      // A request counts only with both sides above zero. One for 1280 x 720 with t of 0 is stored
      // as 1280 x 720 with INT64_MAX, meaning no interval was asked for, while a request of 0 x 0
      // is dropped and leaves count alone.
      if (k->encodeRequest != nullptr && k->encodeRequest(k->stream, &rw, &rh, &t) && rw > 0 &&
          rh > 0)
        requests[count++] = ZelkaVideoOperatingPoint{rw, rh, t > 0 ? t : INT64_MAX, 0.0f};
    }
  }
  ZelkaVideoOperatingPoint wanted{};
  ZelkaConstraintsGetMaxRemoteRendererCapability(requests, count, &wanted);
  if (count == 0 || !ZelkaConstraintsReconfigureOptimalConfiguration(&w->constraints, &wanted))
    return false;
  {
    // renderersLock has been left by now, so taking stateLock keeps the lock order. The flag is
    // set before the post so that the job finds it.
    Hold hold(&w->stateLock);
    w->intervalChanged = true;
  }
  if (!ZelkaLocalWindowSharePostReconfigure_(w)) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Failed to reconfigure %s monitor",
                  LogName(w));
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "New configuration for %s are %ux%u@%d",
               LogName(w), ZelkaConstraintsGetWidth(&w->constraints),
               ZelkaConstraintsGetHeight(&w->constraints), Fps8(EffectiveInterval(w)));
  return true;
}

// userData must be the share itself, as the cast is unchecked; a share that is not constructed is
// ignored. A null record skips the update of the streams but can still lead to a reconfigure.
void ZelkaLocalWindowShareOnConstraintsUpdated(void* userData,
                                               const JexVideoSourceConstraints* record) {
  auto* w = static_cast<ZelkaLocalWindowShare*>(userData);
  if (w == nullptr || !w->head.constructed) return;
  JEX_LOG_DEBUG(ZelkaLocalWindowShareLogCategory_(), "Constraints updated %s.", LogName(w));
  bool local, remote;
  {
    Hold hold(&w->renderersLock);
    for (ZelkaVirtualVideoSink* k = w->remoteStreams; k != nullptr; k = k->next)
      if (k->setConstraints != nullptr && record != nullptr) k->setConstraints(k->stream, record);
    // Whether streams exist is noted under the lock and acted on after it, because
    // ZelkaLocalWindowShareSetLowLatencyProfile takes renderersLock itself.
    local = w->localStreams != nullptr;
    remote = w->remoteStreams != nullptr;
  }
  if (remote) {
    // The low latency call wants a strong handle, and only the weak self is at hand. If no strong
    // one can be made, the profile step is skipped and the reconfigure is still posted.
    JexSharedVoidPtr self;
    if (JexSharedVoidPtrConstructFromWeakPtr(&self, &w->head.weakSelf) != nullptr) {
      // The streams' profile follows the constraints: on while these use layers, off otherwise. It
      // is set before the post, so the reconfigure comes after the streams were told.
      ZelkaLocalWindowShareSetLowLatencyProfile(&self, ZelkaConstraintsUsesLayers(&w->constraints));
      JexSharedVoidPtrDestruct(&self);
    }
    ZelkaLocalWindowSharePostReconfigure_(w);
  } else if (local) {
    // With local streams alone there is no encoder profile to set, only the capture to adapt. A
    // share without any stream posts nothing.
    ZelkaLocalWindowSharePostReconfigure_(w);
  }
}

bool ZelkaLocalWindowShareSetBoundsConstraints(const JexSharedVoidPtr* h, int64_t, int64_t b,
                                               uint32_t w1, uint32_t, uint32_t h1) {
  // Only the second interval, the first width and the height count; the other two arguments are
  // accepted and ignored. The result is the same limit that ZelkaLocalWindowShareSetMaxConstraints
  // sets.
  return SetMaximum(h, "ZelkaLocalWindowShareSetBoundsConstraints", w1, h1, b,
                    "DEPRECATED: Failed to set bounds constraints", [&](ZelkaLocalWindowShare* w) {
                      JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
                                   "DEPRECATED: %s set bounds constraints: %ux%u@%d", LogName(w),
                                   w1, h1, Fps8(b));
                    });
}

bool ZelkaLocalWindowShareSetDiscreteConstraints(const JexSharedVoidPtr* h, int64_t, int64_t b,
                                                 uint32_t width, uint32_t height) {
  // Here too the first interval is ignored and the rest becomes a maximum, not an exact format.
  return SetMaximum(h, "ZelkaLocalWindowShareSetDiscreteConstraints", width, height, b,
                    "DEPRECATED: Failed to set discrete constraints",
                    [&](ZelkaLocalWindowShare* w) {
                      JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
                                   "DEPRECATED: %s set discrete constraints: %ux%u@%d", LogName(w),
                                   width, height, Fps8(b));
                    });
}

// Sets the same constraint as ZelkaLocalWindowShareSetMinFrameInterval; the two differ only in
// their log texts.
bool ZelkaLocalWindowShareSetFrameInterval(const JexSharedVoidPtr* h, int64_t interval) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetFrameInterval");
  if (w == nullptr) return false;
  if (!ZelkaConstraintsSetFrameInterval(&w->constraints, interval)) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(),
                  "DEPRECATED: Failed to set frame interval constraints");
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "DEPRECATED: %s set frame interval: %d",
               LogName(w), Fps8(interval));
  return true;
}

bool ZelkaLocalWindowShareSetLowLatencyProfile(const JexSharedVoidPtr* h, bool enable) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetLowLatencyProfile");
  if (w == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "DEPRECATED: %s %s low latency profile",
               LogName(w), enable ? "enabling" : "disabling");
  JEX_LOG_DEBUG(ZelkaLocalWindowShareLogCategory_(), "%s %s low latency profile", LogName(w),
                enable ? "enabling" : "disabling");
  // Reaches the streams present at this moment. The choice is not stored in the share, so a stream
  // added later does not learn it from this call. Streams without the operation are passed over,
  // and the result is true even when none took it.
  Hold hold(&w->renderersLock);
  for (ZelkaVirtualVideoSink* k = w->remoteStreams; k != nullptr; k = k->next)
    if (k->setLowLatencyProfile != nullptr) k->setLowLatencyProfile(k->stream, enable);
  return true;
}

// Does nothing but log the factor: neither the constraints nor the capture change, and any valid
// share gives true.
bool ZelkaLocalWindowShareSetScaleFactor(const JexSharedVoidPtr* h, float factor) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetScaleFactor");
  if (w == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "DEPRECATED: %s set scaleFactor: %f",
               LogName(w), (double)factor);
  return true;
}

// ---------------------------------------------------------------------------
// Previews and icons

int32_t ZelkaLocalWindowShareGetPreviewFrame(const JexSharedVoidPtr* h, JexSizeT maxWidth,
                                             JexSizeT maxHeight, JexVideoFrame* out) {
  // out must already be a constructed frame, since it is assigned to and not built here.
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareGetPreviewFrame");
  if (w == nullptr || out == nullptr) return ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
  // Held to the end of the call, so ZelkaLocalWindowShareDisableIfWindowCapturer has to wait until
  // a preview in progress is done with the capturer.
  Hold state(&w->stateLock);
  if (!w->enabled.load()) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(),
                  "Window share object (%p) is not initialized", (void*)w);
    return ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
  }
  // Asks the capturer directly instead of trusting windowState, which may be older. A hidden
  // window can still be previewed; any state other than hidden, visible or minimised is answered
  // as closed.
  const uint32_t s = JexWindowCapturerGetWindowState(w->capturer);
  if (s != JEX_WINDOWSTATE_HIDDEN && s != JEX_WINDOWSTATE_VISIBLE) {
    JEX_LOG_DEBUG(ZelkaLocalWindowShareLogCategory_(),
                  "Unable to capture frame from window: %s (window is %s)", Text(&w->id),
                  s == JEX_WINDOWSTATE_MINIMISED ? "minimized" : "closed");
    return s == JEX_WINDOWSTATE_MINIMISED ? ZELKA_LOCALWINDOWSHAREPREVIEW_Minimized
                                          : ZELKA_LOCALWINDOWSHAREPREVIEW_Closed;
  }
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
               "Get window (%s) preview at resolution (%zu x %zu)", Text(&w->id), (size_t)maxWidth,
               (size_t)maxHeight);
  // Taken while stateLock is held, in the order the share requires. It protects lastFrame from
  // here through the resize and the final assignment.
  Hold frame(&w->frameLock);
  // A running capture already keeps lastFrame fresh, so a single BGRA grab is made only when idle.
  // If that grab fails, the error is logged and the code goes on: a frame kept from earlier can
  // still serve as the preview, and without one the size check below answers Failure.
  if (!w->capturing.load()) {
    JexVideoFrame grabbed;
    JexVideoFrameConstructDefault(&grabbed, w->allocator);
    uint32_t windowState = 0;
    JexRectangle rect;
    if (!JexWindowCapturerCapture(w->capturer, JexVideoFourcc("BGRA"), &windowState, &rect,
                                  &grabbed) ||
        JexVideoFrameAssign(&w->lastFrame, &grabbed) == nullptr)
      JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Failed to capture frame from window: %s",
                    Text(&w->id));
    JexVideoFrameDestruct(&grabbed);
  }
  auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(&w->lastFrame));
  if (impl == nullptr || impl->width == 0 || impl->height == 0) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(),
                  "Wrong resolution in preview frame (%p) from window: %s", (void*)&w->lastFrame,
                  Text(&w->id));
    return ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
  }
  // Left unconstructed on purpose: the resize builds it when it succeeds, so it is destructed in
  // that branch only.
  JexVideoFrame resized;
  if (ZelkaVideoFrameResizeFrame(&w->lastFrame, &resized, (uint32_t)maxWidth, (uint32_t)maxHeight,
                                 JexVideoFourcc("I420"), true, w->allocator, w->allocator)) {
    JexVideoFrame* assigned = JexVideoFrameAssign(out, &resized);
    JexVideoFrameDestruct(&resized);
    if (assigned != nullptr) return ZELKA_LOCALWINDOWSHAREPREVIEW_Success;
  } else {
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(), "Unable to resize frame from window: %s",
                    Text(&w->id));
  }
  // Fallback when the resize or its assignment failed: the caller gets the kept frame at its own
  // size and format, still with Success. A preview may therefore exceed maxWidth x maxHeight and
  // need not be I420.
  if (JexVideoFrameAssign(out, &w->lastFrame) != nullptr)
    return ZELKA_LOCALWINDOWSHAREPREVIEW_Success;
  JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Failed to assign frame from window: %s",
                Text(&w->id));
  return ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
}

bool ZelkaLocalWindowShareGetPreviewFrameDataUriAsync(
    const JexSharedVoidPtr* h, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnPreviewDataUriComplete callback) {
  return PostJob(h, "ZelkaLocalWindowShareGetPreviewFrameDataUriAsync", maxWidth, maxHeight,
                 (void*)callback, &ZelkaLocalWindowSharePreviewDataUriCallback);
}

// The job behind the asynchronous preview. Once its arguments are read and the text is built, it
// answers exactly once, with the failure and state codes passed on as result; before that point it
// returns without calling back.
void ZelkaLocalWindowSharePreviewDataUriCallback(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(),
                    "Invalid parameters for LocalWindowShare Preview Data Uri cb");
    return;
  }
  auto* w = static_cast<ZelkaLocalWindowShare*>(handle->object);
  JexString text;
  if (JexStringConstructDefault(&text, w->allocator) == nullptr) return;
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, w->allocator);
  int32_t result = ZelkaLocalWindowShareGetPreviewFrame(handle, maxWidth, maxHeight, &frame);
  if (result == ZELKA_LOCALWINDOWSHAREPREVIEW_Success) {
    // frameLock is taken afresh, as the preview call released it on return. It guards dataUri,
    // which is copied into the local text so that the application is called with no lock held and
    // later previews cannot change what it reads.
    Hold hold(&w->frameLock);
    if (!ZelkaVideoFrameToBase64(&frame, &w->dataUri, w->allocator) ||
        JexStringAssign(&text, &w->dataUri) == nullptr)
      result = ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
  }
  JexVideoFrameDestruct(&frame);
  // The text lives only until the destruct below, so the application has to copy what it wants to
  // keep. After a preview that gave no frame it is still empty.
  zelkaapi::CallApp(reinterpret_cast<ZelkaLocalWindowShareOnPreviewDataUriComplete>(onComplete), handle, &text,
                                                                              result);
  JexStringDestruct(&text);
}

int64_t ZelkaLocalWindowShareChooseIcon_(const JexVector<JexSharedPtr>* icons, JexSizeT maxWidth,
                                         JexSizeT maxHeight) {
  int64_t chosen = -1;
  for (JexSizeT i = 0; i < JexVectorGetSize(icons); ++i) {
    auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(&icons->begin[i]));
    // Each match replaces the one before, so the position in the list decides, not the size. With
    // a maximum of 48 x 48, icons of 16, 32 and 48 give index 1, as 48 is not strictly smaller;
    // icons of 32 and then 16 also give index 1, the smaller one. Null or empty frames are
    // skipped, and an empty list gives -1.
    if (impl != nullptr && impl->width > 0 && impl->height > 0 && impl->width < maxWidth &&
        impl->height < maxHeight)
      chosen = (int64_t)i;
  }
  return chosen;
}

bool ZelkaLocalWindowShareGetApplicationIcons(const JexSharedVoidPtr* h, JexSizeT maxWidth,
                                              JexSizeT maxHeight, JexString* out) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareGetApplicationIcons");
  if (w == nullptr || out == nullptr) return false;
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "Get application (%s) icons", Text(&w->id));
  JexVector<JexSharedPtr> icons;
  JexVectorSharedVoidPtrConstructDefault(&icons, w->allocator);
  bool got;
  {
    // stateLock covers the enabled test and the fetch together, so the share cannot be disabled
    // between them. Choosing and encoding work on the fetched list and need no lock.
    Hold hold(&w->stateLock);
    got = w->enabled.load() && JexWindowCapturerGetIcons(w->capturer, &icons);
  }
  bool ok = false;
  // The list is looked at only after a successful fetch; a disabled share takes the same way out
  // as a list with no fitting icon.
  const int64_t i = got ? ZelkaLocalWindowShareChooseIcon_(&icons, maxWidth, maxHeight) : -1;
  if (i >= 0) ok = ZelkaVideoFrameToBase64(&icons.begin[i], out, w->allocator);
  JexVectorSharedVoidPtrDestruct(&icons);
  return ok;
}

bool ZelkaLocalWindowShareGetApplicationIconFrameDataUriAsync(
    const JexSharedVoidPtr* h, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnApplicationIconDataUriComplete callback) {
  return PostJob(h, "ZelkaLocalWindowShareGetApplicationIconFrameDataUriAsync", maxWidth, maxHeight,
                 (void*)callback, &ZelkaLocalWindowShareApplicationIconDataUriCallback);
}

void ZelkaLocalWindowShareApplicationIconDataUriCallback(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(),
                    "Invalid parameters for LocalWindowShare Application Icon Data Uri cb");
    return;
  }
  auto* w = static_cast<ZelkaLocalWindowShare*>(handle->object);
  JexString text;
  if (JexStringConstructDefault(&text, w->allocator) == nullptr) return;
  // This callback carries no result code, so an empty text is the application's only sign of
  // failure.
  if (!ZelkaLocalWindowShareGetApplicationIcons(handle, maxWidth, maxHeight, &text))
    JexStringClear(&text);
  zelkaapi::CallApp(reinterpret_cast<ZelkaLocalWindowShareOnApplicationIconDataUriComplete>(onComplete), handle,
                                                                                      &text);
  JexStringDestruct(&text);
}

// ---------------------------------------------------------------------------
// Endpoint-facing

bool ZelkaLocalWindowShareIsWindowCapturer_(const JexSharedVoidPtr* h,
                                            const JexWindowCapturer* capturer) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareIsWindowCapturer_");
  if (w == nullptr) return false;
  Hold hold(&w->stateLock);
  // A disabled share matches no capturer, not even its own.
  return w->enabled.load() && w->capturer == capturer;
}

bool ZelkaLocalWindowShareDisableIfWindowCapturer(const JexSharedVoidPtr* h,
                                                  const JexWindowCapturer* capturer) {
  ZelkaLocalWindowShare* w =
      ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareDisableIfWindowCapturer");
  if (w == nullptr) return false;
  Hold hold(&w->stateLock);
  // The test and the store happen in one hold, so of several callers exactly one gets true and can
  // act on the change.
  if (!w->enabled.load() || w->capturer != capturer) return false;
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "Disable LocalWindowShare %s", Text(&w->id));
  // Only the flag changes: capturing and the stream lists stay as they are. Previews, icons,
  // capabilities and statistics refuse from now on.
  w->enabled.store(false);
  return true;
}

bool ZelkaLocalWindowShareDisable(const JexSharedVoidPtr* h) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareDisable");
  // Passes the share's own capturer, so the comparison holds and false means a handle without a
  // share or one that was disabled before.
  return w != nullptr && ZelkaLocalWindowShareDisableIfWindowCapturer(h, w->capturer);
}

bool ZelkaLocalWindowShareUpdateWindowState_(const JexSharedVoidPtr* h) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareUpdateWindowState_");
  if (w == nullptr) return false;
  const int32_t mapped =
      ZelkaLocalWindowShareMapWindowState(JexWindowCapturerGetWindowState(w->capturer));
  // The exchange stores the new state and yields the old one in a single step, so two threads that
  // see the same change cannot both report it. Going from Visible (0) to Minimized (2) gives true,
  // and asking again gives false.
  return w->windowState.exchange(mapped) != mapped;
}

void ZelkaLocalWindowShareSetSelected_(const JexSharedVoidPtr* h, bool selected) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetSelected_");
  if (w != nullptr) w->selected.store(selected);
}

bool ZelkaLocalWindowShareGetStats_(const JexSharedVoidPtr* h, ZelkaLocalVideoSourceStats* stats) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareGetStats_");
  if (w == nullptr || stats == nullptr) return false;
  // Keeps the title and currentInterval steady while they are copied. A false result can come
  // after stats->name was already written, so the record is to be used only on true.
  Hold hold(&w->stateLock);
  if (!w->enabled.load() || !w->capturing.load()) return false;
  // The title only as the log writes it: its keyed hash while hashing.
  if (JexLogHashString(Text(&w->name), &stats->name) == nullptr ||
      JexStringAssign(&stats->id, &w->id) == nullptr)
    return false;
  stats->width = w->width.load();
  stats->height = w->height.load();
  stats->frameIntervalSet = (uint64_t)w->currentInterval;
  stats->totalFrames = w->framesSent.load();
  return true;
}

// ---------------------------------------------------------------------------
// The endpoint's operations

namespace {

// A handle is recognised simply by whether it yields a share.
bool OpsIs(const JexSharedVoidPtr* handle, const char* api) {
  return ZelkaLocalWindowShareGet(handle, api) != nullptr;
}

// Gives the log form of the title, never the plain one while hashing. The text is the share's own,
// so the caller must keep the share alive while using it.
const char* OpsName(const JexSharedVoidPtr* share) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(share, "ZelkaLocalWindowShare");
  return w != nullptr ? LogName(w) : "";
}

// The steps run in order and stop at the first failure: bitrate limit, then profile and headroom,
// then the reconfigure. A limit already accepted is not taken back when a later step fails.
bool OpsReconfigure(const JexSharedVoidPtr* share, uint32_t percent, int32_t profile,
                    float headroom) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(share, "ZelkaLocalWindowShare");
  return w != nullptr && ZelkaLocalWindowShareSetMaxLimitBitratePct(share, percent) &&
         ZelkaLocalWindowShareSetCapabilityWithResourceManager_(share, profile, headroom) &&
         ZelkaLocalWindowSharePostReconfigure_(w);
}

// Has static storage, so the address handed over at registration stays valid for the whole run.
const ZelkaEndpointWindowShareOps kEndpointOps = {
    .is = &OpsIs,
    .name = &OpsName,
    .setSelected = &ZelkaLocalWindowShareSetSelected_,
    .setMinFrameInterval = &ZelkaLocalWindowShareSetMinFrameInterval,
    .addToLocalRenderer = &ZelkaLocalWindowShareAddToLocalRenderer,
    .removeFromLocalRenderer = &ZelkaLocalWindowShareRemoveFromLocalRenderer,
    .reconfigureCapability = &OpsReconfigure,
};

}  // namespace

// May be called repeatedly and from several threads: the exchange lets only the first call hand
// over the operations, and the device row has a guard of its own.
void ZelkaLocalWindowShareRegister_(void) {
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) ZelkaEndpointSetWindowShareOps(&kEndpointOps);
  ZelkaLocalWindowShareRegisterDevice_();
}
