/*
 * Runs one camera through the platform's functions: start and stop with a completed configuration,
 * frame delivery, events, and pan, tilt and zoom. state is 2 when stopped, 0 when running and 1
 * while a stop is under way. stateLock guards state and the configuration, frameLock the frame
 * callback and counter, and lock the listener list. Frames enter at JexVideoCapturerOnFrame and go
 * to the callback given to JexVideoCapturerStart, while state changes are announced to listeners
 * through JexVideoCapturerRaiseEvent.
 */
#include "jex/devicemanager/jexvideocapturer.h"

#include <string.h>

#include "jex/devicemanager/jexdeviceplatform.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"

namespace {

#define VCLOG(level, ...) JEX_DEVICE_LOG(level, JEX_DEVICELOG_VideoCapturer, __VA_ARGS__)

const char* N(const JexVideoCapturer* c) { return JexStringGetCStr(&c->name); }
const char* I(const JexVideoCapturer* c) { return JexStringGetCStr(&c->id); }

// The text of a four-character code ("NULL" for none).
struct Fourcc {
  // Four characters and a terminator, kept inside the object so that a temporary can serve as a
  // log argument.
  char text[5];
  explicit Fourcc(JexMediaFormat f) {
    if (f == 0) f = JEX_VIDEOFORMAT_NULL;
    memcpy(text, &f, 4);
    text[4] = 0;
  }
};

const JexDevicePlatform* P() { return JexDevicePlatformGet(); }

// Relative speeds: the largest the camera offers, 1.0 without relative
// moves; one camera model needs its own.
void SetSpeeds(JexVideoCapturer* c) {
  // Matches by prefix, so a longer name beginning with these nine characters also gets the fixed
  // speeds, and the platform is not asked.
  if (strncmp(N(c), "SRG-120DU", 9) == 0) {
    c->panSpeed = 12.5;
    c->tiltSpeed = 7.5;
    c->zoomSpeed = 4.0;
    return;
  }
  c->panSpeed = c->tiltSpeed = c->zoomSpeed = 1.0;
  int32_t range[4];
  if (P()->videoCapturerCanPanTiltRelative(c) && P()->videoCapturerGetRelativePanTiltRange(c, range)) {
    // Slots 1 and 3 are the pan and tilt maxima, as in
    // JexVideoCapturerGetCameraControlCapabilities; if the query fails, 1.0 stays.
    c->panSpeed = range[1];
    c->tiltSpeed = range[3];
  }
  if (P()->videoCapturerCanZoomRelative(c) && P()->videoCapturerGetRelativeZoomRange(c, range))
    c->zoomSpeed = range[1];
}

double Sign(int v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

}  // namespace

bool JexVideoCapturerInitialize(void) { return true; }
void JexVideoCapturerUninitialize(void) {}

JexVideoCapturer* JexVideoCapturerConstruct(JexVideoCapturer* c, const JexString* id,
                                            JexAllocator* allocator) {
  // Counts the finished steps so that undo releases exactly those, in reverse order. If the name
  // cannot be built, built is 4, and id and the three locks are released.
  int built = 0;
  c->allocator = allocator;
  c->state = 2;
  c->listenerBusy.store(0);
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) goto undo;
  built = 1;
  if (JexCriticalSectionConstruct(&c->stateLock) == nullptr) goto undo;
  built = 2;
  if (JexCriticalSectionConstruct(&c->frameLock) == nullptr) goto undo;
  built = 3;
  if (JexStringConstructCopy(&c->id, id) == nullptr) goto undo;
  built = 4;
  if (JexStringConstructCStr(&c->name, "[Unknown]", allocator) == nullptr) goto undo;
  built = 5;
  // 50 ms of relative movement per nudge unit; the steps below are the absolute change per unit.
  c->panNudgeNs = c->tiltNudgeNs = c->zoomNudgeNs = 50000000;
  c->panStep = 5.0;
  c->tiltStep = 2.5;
  c->zoomStep = 0.1;
  if (!JexDevicePlatformGet()->videoCapturerConstruct(c)) goto undo;
  SetSpeeds(c);
  // Sorted before Start stores an index in currentCapability; the first entry, the smallest size,
  // then gives the initial configuration.
  JexVideoCapabilitySort(c->capabilities, c->capabilityCount);
  if (c->capabilityCount == 0) {
    VCLOG(JEX_LOGLEVEL_WARNING, "Video capturer %s (%s) has no capabilities", N(c), I(c));
    c->configuration = {0, 0, 1, JEX_VIDEOFORMAT_NULL};
  } else {
    c->configuration = {c->capabilities[0].width, c->capabilities[0].height, 0,
                        JEX_VIDEOFORMAT_NULL};
  }
  return c;
undo:
  if (built >= 5) JexStringDestruct(&c->name);
  if (built >= 4) JexStringDestruct(&c->id);
  if (built >= 3) JexCriticalSectionDestruct(&c->frameLock);
  if (built >= 2) JexCriticalSectionDestruct(&c->stateLock);
  if (built >= 1) JexCriticalSectionDestruct(&c->lock);
  return nullptr;
}

// Emptying the list first means that later events, including the one Stop raises below, reach no
// listener. The wait then lets calls already under way return, so this must not be called from a
// listener of c, which would wait for itself.
void JexVideoCapturerDestruct(JexVideoCapturer* c) {
  JexCriticalSectionEnter(&c->lock);
  c->listenerCount = 0;
  JexCriticalSectionLeave(&c->lock);
  while (c->listenerBusy.load() > 0) JexThreadSleep(1000000);
  JexVideoCapturerStop(c);
  JexDevicePlatformGet()->videoCapturerDestruct(c);
  JexStringDestruct(&c->name);
  JexStringDestruct(&c->id);
  JexCriticalSectionDestruct(&c->frameLock);
  JexCriticalSectionDestruct(&c->stateLock);
  JexCriticalSectionDestruct(&c->lock);
}

const char* JexVideoCapturerGetName(const JexVideoCapturer* c) { return N(c); }
const char* JexVideoCapturerGetId(const JexVideoCapturer* c) { return I(c); }

bool JexVideoCapturerStart(JexVideoCapturer* c, uint64_t width, uint64_t height, int64_t interval,
                           JexMediaFormat format, JexVideoCapturerFrameCallback callback,
                           void* data) {
  for (;;) {
    JexCriticalSectionEnter(&c->stateLock);
    // The loop is left with stateLock held, so state cannot change between this test and the start
    // below. A stop under way is polled every 500 ms.
    if (c->state != 1) break;
    JexCriticalSectionLeave(&c->stateLock);
    JexThreadSleep(500 * 1000000LL);
  }
  // Already running: the call succeeds, but the new size, format and callback are not taken up; a
  // change needs Stop first.
  if (c->state == 0) {
    JexCriticalSectionLeave(&c->stateLock);
    return true;
  }
  JexVideoCaptureChoice choice;
  if (!JexVideoCapabilitySelect(c->capabilities, c->capabilityCount, width, height, interval,
                                format, &choice)) {
    VCLOG(JEX_LOGLEVEL_ERROR,
          "Unable to start video capturer %s (%s).  The specified configuration: %zu x %zu, "
          "interval: %lld, format: '%s' is not supported by the video capturer's capabilities.",
          N(c), I(c), (size_t)width, (size_t)height, (long long)interval, Fourcc(format).text);
    JexCriticalSectionLeave(&c->stateLock);
    return false;
  }
  c->currentCapability = choice.capability;
  c->configuration = {width, height, choice.interval, choice.format};
  // Installed before the platform starts, so that a frame arriving before videoCapturerStart
  // returns already finds its callback.
  JexCriticalSectionEnter(&c->frameLock);
  c->frameCallback = callback;
  c->callbackData = data;
  JexCriticalSectionLeave(&c->frameLock);
  if (!JexDevicePlatformGet()->videoCapturerStart(c)) {
    VCLOG(JEX_LOGLEVEL_ERROR,
          "Unable to start video capturer %s (%s) with configuration: %zu x %zu interval: %lld "
          "format: '%s'.  Implementation failed to start.",
          N(c), I(c), (size_t)width, (size_t)height, (long long)choice.interval,
          Fourcc(choice.format).text);
    JexCriticalSectionLeave(&c->stateLock);
    return false;
  }
  VCLOG(JEX_LOGLEVEL_INFO,
        "Video capturer %s (%s) started with configuration: %zu x %zu interval: %lld format: '%s'",
        N(c), I(c), (size_t)width, (size_t)height, (long long)choice.interval,
        Fourcc(choice.format).text);
  c->running = true;
  c->state = 0;
  JexCriticalSectionLeave(&c->stateLock);
  // Raised after stateLock is released, so a listener can call methods that take it, such as
  // JexVideoCapturerGetConfiguration.
  JexVideoCapturerRaiseEvent(c, 3);
  return true;
}

void JexVideoCapturerStop(JexVideoCapturer* c) {
  // Taking frameLock waits for a callback under way; none starts after.
  JexCriticalSectionEnter(&c->frameLock);
  c->frameCallback = nullptr;
  c->callbackData = nullptr;
  JexCriticalSectionLeave(&c->frameLock);
  JexCriticalSectionEnter(&c->stateLock);
  // Without a running capture the call ends here and raises no event, so of two overlapping calls
  // only one stops the platform.
  if (c->state != 0) {
    JexCriticalSectionLeave(&c->stateLock);
    return;
  }
  bool wasRunning = c->running;
  if (wasRunning) VCLOG(JEX_LOGLEVEL_INFO, "Video capturer %s (%s) stopped", N(c), I(c));
  c->running = false;
  // State 1 makes Start wait and other Stop calls return; stateLock is free while the platform
  // stops, so getters do not block.
  c->state = 1;
  JexCriticalSectionLeave(&c->stateLock);
  if (wasRunning) JexDevicePlatformGet()->videoCapturerStop(c);
  JexCriticalSectionEnter(&c->stateLock);
  c->state = 2;
  JexCriticalSectionLeave(&c->stateLock);
  JexVideoCapturerRaiseEvent(c, 4);
}

JexVideoCapturerConfiguration JexVideoCapturerGetConfiguration(JexVideoCapturer* c) {
  JexCriticalSectionEnter(&c->stateLock);
  JexVideoCapturerConfiguration v = c->configuration;
  JexCriticalSectionLeave(&c->stateLock);
  return v;
}

uint64_t JexVideoCapturerGetFrameCount(JexVideoCapturer* c) {
  JexCriticalSectionEnter(&c->frameLock);
  uint64_t n = c->frameCount;
  JexCriticalSectionLeave(&c->frameLock);
  return n;
}

// Runs the callback under frameLock, which is what lets Stop wait for it; a slow callback also
// holds up JexVideoCapturerGetFrameCount. Frames that arrive without a callback are neither
// counted nor passed on.
void JexVideoCapturerOnFrame(JexVideoCapturer* c, JexVideoFrame* frame) {
  JexCriticalSectionEnter(&c->frameLock);
  if (c->frameCallback != nullptr) {
    ++c->frameCount;
    c->frameCallback(c, frame, c->callbackData);
  }
  JexCriticalSectionLeave(&c->frameLock);
}

// Appends without looking for duplicates: a pair registered twice is called twice and needs two
// Unregister calls.
bool JexVideoCapturerRegisterEventListener(JexVideoCapturer* c,
                                           JexVideoCapturerEventListener listener, void* data) {
  JexCriticalSectionEnter(&c->lock);
  bool ok = c->listenerCount < JEX_VIDEOCAPTURER_MAXLISTENERS;
  if (ok) {
    c->listeners[c->listenerCount].listener = listener;
    c->listeners[c->listenerCount].data = data;
    ++c->listenerCount;
  }
  JexCriticalSectionLeave(&c->lock);
  if (!ok)
    VCLOG(JEX_LOGLEVEL_WARNING, "Video capturer %s: unable to register event listener.", N(c));
  return ok;
}

bool JexVideoCapturerUnregisterEventListener(JexVideoCapturer* c,
                                             JexVideoCapturerEventListener listener, void* data) {
  JexCriticalSectionEnter(&c->lock);
  bool found = false;
  for (uint32_t i = 0; i < c->listenerCount && !found; ++i) {
    if (c->listeners[i].listener == listener && c->listeners[i].data == data) {
      // Closes the gap and keeps the order of the rest: with three entries, i = 0 moves two down
      // and i = 2 moves none.
      memmove((void*)&c->listeners[i], (const void*)&c->listeners[i + 1],
              (c->listenerCount - i - 1) * sizeof(c->listeners[0]));
      --c->listenerCount;
      found = true;
    }
  }
  JexCriticalSectionLeave(&c->lock);
  return found;
}

void JexVideoCapturerRaiseEvent(JexVideoCapturer* c, uint32_t event) {
  // Counted before the list is read, so Destruct, which empties the list before it waits, cannot
  // miss calls made from this copy.
  c->listenerBusy.fetch_add(1);
  JexCriticalSectionEnter(&c->lock);
  uint32_t n = c->listenerCount;
  decltype(c->listeners) copy;
  memcpy((void*)copy, (const void*)c->listeners, sizeof(copy));
  JexCriticalSectionLeave(&c->lock);
  // Calling from the copy without the lock lets a listener register or unregister; one removed
  // meanwhile may still get this event.
  for (uint32_t i = 0; i < n; ++i) copy[i].listener(c, event, copy[i].data);
  c->listenerBusy.fetch_sub(1);
}

bool JexVideoCapturerGetCapabilities(JexVideoCapturer* c, JexVideoCapability* out,
                                     JexSizeT capacity, JexSizeT* count) {
  JexCriticalSectionEnter(&c->stateLock);
  JexSizeT n = 0;
  bool ok = true;
  for (; n < c->capabilityCount && n < capacity && ok; ++n)
    ok = JexVideoCapabilityConstructCopy(&out[n], &c->capabilities[n]) != nullptr;
  // The loop's ++n also ran for the failed copy. If the third copy fails, n reaches 3 and goes
  // back to 2, the number of built copies the caller has to destruct.
  if (!ok) --n;
  JexCriticalSectionLeave(&c->stateLock);
  *count = n;
  return ok;
}

uint32_t JexVideoCapturerGetPosition(JexVideoCapturer* c) {
  JexCriticalSectionEnter(&c->stateLock);
  uint32_t v = c->position;
  JexCriticalSectionLeave(&c->stateLock);
  return v;
}

bool JexVideoCapturerCanPanTiltAbsolute(JexVideoCapturer* c) { return P()->videoCapturerCanPanTiltAbsolute(c); }
bool JexVideoCapturerCanZoomAbsolute(JexVideoCapturer* c) { return P()->videoCapturerCanZoomAbsolute(c); }
bool JexVideoCapturerCanPanTiltRelative(JexVideoCapturer* c) { return P()->videoCapturerCanPanTiltRelative(c); }
bool JexVideoCapturerCanZoomRelative(JexVideoCapturer* c) { return P()->videoCapturerCanZoomRelative(c); }
bool JexVideoCapturerGetPrivacyMode(JexVideoCapturer* c) { return P()->videoCapturerGetPrivacyMode(c); }

bool JexVideoCapturerGetCameraControlCapabilities(JexVideoCapturer* c,
                                                  JexVideoCapturerCameraControlCapabilities* k) {
  // Limits stay zero where the camera lacks the control or its range query fails, so a can flag
  // may be true beside zero limits.
  memset((void*)k, 0, sizeof(*k));
  JexCriticalSectionEnter(&c->stateLock);
  double d[4];
  int32_t r[4];
  k->canPanTiltAbsolute = P()->videoCapturerCanPanTiltAbsolute(c);
  if (k->canPanTiltAbsolute && P()->videoCapturerGetAbsolutePanTiltRange(c, d)) {
    k->panMinimum = d[0];
    k->panMaximum = d[1];
    k->tiltMinimum = d[2];
    k->tiltMaximum = d[3];
  }
  k->canZoomAbsolute = P()->videoCapturerCanZoomAbsolute(c);
  if (k->canZoomAbsolute && P()->videoCapturerGetAbsoluteZoomRange(c, d)) {
    k->zoomMinimum = d[0];
    k->zoomMaximum = d[1];
  }
  k->canPanTiltRelative = P()->videoCapturerCanPanTiltRelative(c);
  if (k->canPanTiltRelative && P()->videoCapturerGetRelativePanTiltRange(c, r)) {
    k->relativePanMinimum = r[0];
    k->relativePanMaximum = r[1];
    k->relativeTiltMinimum = r[2];
    k->relativeTiltMaximum = r[3];
  }
  k->canZoomRelative = P()->videoCapturerCanZoomRelative(c);
  if (k->canZoomRelative && P()->videoCapturerGetRelativeZoomRange(c, r)) {
    k->relativeZoomMinimum = r[0];
    k->relativeZoomMaximum = r[1];
  }
  JexCriticalSectionLeave(&c->stateLock);
  k->flags[0] = true;
  return true;
}

// Reads and writes the position under one hold of stateLock, so moves by two callers add up
// instead of overwriting each other.
bool JexVideoCapturerMovePanTiltBy(JexVideoCapturer* c, double pan, double tilt) {
  JexCriticalSectionEnter(&c->stateLock);
  double p = 0, t = 0;
  bool ok = JexVideoCapturerGetAbsolutePanTilt_(c, &p, &t) &&
            JexVideoCapturerSetAbsolutePanTilt_(c, p + pan, t + tilt);
  JexCriticalSectionLeave(&c->stateLock);
  return ok;
}

bool JexVideoCapturerZoomBy(JexVideoCapturer* c, double change) {
  JexCriticalSectionEnter(&c->stateLock);
  bool ok = c->currentCapability < c->capabilityCount;
  double zoom = 1.0;
  if (ok) ok = JexVideoCapturerGetAbsoluteZoom_(c, &zoom);
  if (ok) {
    double target = zoom + change;
    // The target is held within 1.0 and the current capability's maxZoom: from 1.05, a change of
    // -0.1 gives 0.95 and ends at 1.0.
    if (target < 1.0) target = 1.0;
    double maxZoom = c->capabilities[c->currentCapability].maxZoom;
    if (target > maxZoom) target = maxZoom;
    ok = JexVideoCapturerSetAbsoluteZoom_(c, target);
  }
  JexCriticalSectionLeave(&c->stateLock);
  return ok;
}

bool JexVideoCapturerSetRelativePanTilt(JexVideoCapturer* c, double pan, double tilt) {
  JexCriticalSectionEnter(&c->stateLock);
  bool ok = P()->videoCapturerSetRelativePanTilt(c, pan, tilt);
  JexCriticalSectionLeave(&c->stateLock);
  return ok;
}

bool JexVideoCapturerSetRelativeZoom(JexVideoCapturer* c, double zoom) {
  JexCriticalSectionEnter(&c->stateLock);
  bool ok = P()->videoCapturerSetRelativeZoom(c, zoom);
  JexCriticalSectionLeave(&c->stateLock);
  return ok;
}

// Times are ns per nudge unit and apply to relative moves; absolute ones use the step fields.
void JexVideoCapturerSetNudgeTimes(JexVideoCapturer* c, int64_t pan, int64_t tilt, int64_t zoom) {
  c->panNudgeNs = pan;
  c->tiltNudgeNs = tilt;
  c->zoomNudgeNs = zoom;
}

// Uses relative movement where the camera offers it and absolute steps otherwise. A relative move
// blocks the caller for its whole length, pan and tilt before zoom; only the sign sets the speed,
// while the size sets the duration.
void JexVideoCapturerNudge(JexVideoCapturer* c, int8_t pan, int8_t tilt, int8_t zoom) {
  if (pan != 0 || tilt != 0) {
    bool relative = JexVideoCapturerCanPanTiltRelative(c);
    if (!relative && JexVideoCapturerCanPanTiltAbsolute(c)) {
      JexVideoCapturerMovePanTiltBy(c, pan * c->panStep, tilt * c->tiltStep);
    } else if (relative) {
      // The move lasts from the moment it is asked for, on the monotonic
      // clock.
      int64_t start = JexTimeGetCurrentMonotonicTime();
      JexVideoCapturerSetRelativePanTilt(c, Sign(pan) * c->panSpeed, Sign(tilt) * c->tiltSpeed);
      int64_t p = (pan < 0 ? -pan : pan) * c->panNudgeNs;
      int64_t t = (tilt < 0 ? -tilt : tilt) * c->tiltNudgeNs;
      // One call moves both axes, so their times are averaged: at 50 ms per unit, pan 2 with tilt
      // -1 lasts (100 + 50) / 2 = 75 ms, and pan 2 alone 100 ms.
      JexDeviceSleepUntilTime(start + (pan != 0 && tilt != 0 ? (p + t) / 2 : p + t));
      JexVideoCapturerSetRelativePanTilt(c, 0, 0);
    }
  }
  if (zoom != 0) {
    if (JexVideoCapturerCanZoomRelative(c)) {
      int64_t start = JexTimeGetCurrentMonotonicTime();
      JexVideoCapturerSetRelativeZoom(c, Sign(zoom) * c->zoomSpeed);
      JexDeviceSleepUntilTime(start + (zoom < 0 ? -zoom : zoom) * c->zoomNudgeNs);
      JexVideoCapturerSetRelativeZoom(c, 0);
    } else if (JexVideoCapturerCanZoomAbsolute(c)) {
      JexVideoCapturerZoomBy(c, zoom * c->zoomStep);
    }
  }
}

bool JexVideoCapturerInvokeCallback(void* first, void (*callback)(void*, void*, void*, void*),
                                    void* second, void* data) {
  // data is passed as both the second and the fourth argument; a null callback is skipped and
  // still gives true.
  if (callback != nullptr) callback(first, data, second, data);
  return true;
}

#undef VCLOG
