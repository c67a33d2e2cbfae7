// The remote video device core: what the remote camera and the remote
// window share do alike, written once over either record. Both keep the
// same members for it (head, participant, allocator, name, displayName,
// id, stateLock and what it guards: the requested size and interval, the
// show parameters, showState, enabled, remoteSource and the request
// completion; streamsLock and the renderer streams), and each device
// describes itself in a "kind" struct:
//   Device                      the record;
//   kType                       its ZELKA_DEVICETYPE_*;
//   title, shortTitle, Title    the texts its log lines name it by
//                               ("remote camera", "remote camera",
//                               "Remote camera");
//   Show, Hide, ShowAuto        its show operations (ShowAuto for a
//                               renderer stream that asks for dynamic
//                               showing);
//   AddToLocalRenderer, RemoveFromLocalRenderer, SetPositionInLocalRenderer,
//   AddFrame, Disable, UpdateShowParams
//                               the entries of its device kind's row.
//
// Locks as the devices keep them: streamsLock outside stateLock, no
// listener or participant operation called under either.
//
// Every routine that logs takes the name of the device's operation it runs
// for (the caller's __func__), so that its lines name that operation.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAREMOTEVIDEO_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAREMOTEVIDEO_H

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextime.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"

// A log line of the device operation function.
#define ZELKA_REMOTEVIDEO_LOG(level, category, function, ...) \
  JexLogPrintf(JEX_LOGLEVEL_##level, (category), __FILE__, __LINE__, (function), __VA_ARGS__)

namespace zelkaremotevideo {

constexpr int64_t kMs = 1000000;

struct Hold {
  explicit Hold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~Hold() { JexCriticalSectionLeave(l); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  JexCriticalSection* l;
};

template <typename T>
const char* Display(const T* d) {
  return JexStringGetCStr(&d->displayName);
}
template <typename T>
void* Party(const T* d) {
  return d->participant.participant.object;
}
template <typename T>
const ZelkaRemoteParticipantOps* PartyOps(const T* d) {
  return d->participant.operations;
}
template <typename T>
ZelkaRemoteSourceStreams Streams(T* d) {
  return {.lock = &d->streamsLock, .streams = &d->streams, .allocator = d->allocator};
}

// A strong copy of the device's source, taken under stateLock, for calls
// made outside it: a disable on another thread lets the device's own go.
struct HeldSource {
  template <typename T>
  explicit HeldSource(T* d) {
    Hold hold(&d->stateLock);
    JexSharedVoidPtrConstructCopy(&handle, &d->remoteSource.source);
  }
  ~HeldSource() { JexSharedVoidPtrDestruct(&handle); }
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;
  void* get() { return JexSharedVoidPtrGet(&handle); }
  JexSharedVoidPtr handle;
};

// Under stateLock: no size, interval or show parameters asked.
template <typename T>
void ResetRequest(T* d) {
  d->requestedWidth = d->requestedHeight = 0;
  d->requestedInterval = INT64_MAX;
  memset(d->showParams, 0, sizeof(d->showParams));
  d->showParamsFlags = 0;
}

// The device behind a weak handle, with a strong one in strong; null
// (logged, naming the device by what) once it is gone.
template <typename T>
T* Lock(const JexWeakVoidPtr* weak, JexSharedVoidPtr* strong, JexLogCategory category,
        const char* function, const char* what) {
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, weak) == nullptr) {
    ZELKA_REMOTEVIDEO_LOG(ERROR, category, function, "Fail to construct %s object from handle",
                          what);
    return nullptr;
  }
  return static_cast<T*>(strong->object);
}

// The texts from the source and its participant: name and id the
// source's, displayName "<participant> (<source name>)". False when one
// cannot be stored.
inline bool AssignNames(JexString* name, JexString* id, JexString* displayName,
                        const ZelkaRemoteSourceLink* remoteSource, void* source,
                        const char* partyName) {
  const char* sourceName = remoteSource->operations->getName(source);
  return JexStringAssignCStr(name, sourceName) != nullptr &&
         JexStringAssignCStr(id, remoteSource->operations->getId(source)) != nullptr &&
         JexStringAssignCStr(displayName, partyName) != nullptr &&
         JexStringAppendCStr(displayName, " (") != nullptr &&
         JexStringAppendCStr(displayName, sourceName) != nullptr &&
         JexStringAppendCStr(displayName, ")") != nullptr;
}
template <typename T>
void DestructNames(T* d) {
  JexStringDestruct(&d->id);
  JexStringDestruct(&d->displayName);
  JexStringDestruct(&d->name);
}

// The last members of the device: the locks, the source, the texts and
// the participant (after its streams and anything that takes its locks).
template <typename T>
void DestructMembers(T* d) {
  JexCriticalSectionDestruct(&d->streamsLock);
  JexCriticalSectionDestruct(&d->stateLock);
  JexSharedVoidPtrDestruct(&d->remoteSource.source);
  DestructNames(d);
  JexSharedVoidPtrDestruct(&d->participant.participant);
}
// Stops every renderer stream of a device that is going and drops them.
template <typename T>
void DestructStreams(T* d) {
  for (JexSharedVoidPtr* p = d->streams.begin; p != d->streams.end; ++p)
    ZelkaRendererStreams_()->streamStop(p);
  zelkaapi::HandleVector::Destruct(&d->streams);
}

// A renderer stream's wish changed: the device is shown at the best format
// its streams ask for, hidden when none asks, or shown dynamically.
template <typename Kind>
void OnStreamChange(typename Kind::Device* d, const char* function) {
  uint32_t width, height;
  int64_t interval;
  bool enabled;
  {
    Hold hold(&d->stateLock);
    enabled = d->enabled;
    width = d->requestedWidth;
    height = d->requestedHeight;
    interval = d->requestedInterval;
  }
  if (!enabled) return;
  int32_t state;
  {
    Hold hold(&d->streamsLock);
    state = ZelkaRendererStreams_()->streamsGetBestFormat(
        d->streams.begin, JexVectorGetSize(&d->streams), &width, &height, &interval);
  }
  if (state == ZELKA_LOCALRENDERERSTREAM_OFF) {
    Kind::Hide(d);
  } else if (state == ZELKA_LOCALRENDERERSTREAM_ON) {
    Kind::Show(d, width, height, interval);
  } else {
    Kind::ShowAuto(d, function);
  }
}

// The device kind's row: every entry hands on to the device.
template <typename Kind>
constexpr ZelkaDeviceKindOps KindRow() {
  typedef typename Kind::Device Device;
  return {
      .getId = [](void* o) -> const JexString* { return &static_cast<Device*>(o)->id; },
      .getName = [](void* o) -> const JexString* { return &static_cast<Device*>(o)->name; },
      .addToLocalRenderer =
          [](void* o, const JexSharedVoidPtr* renderer, int32_t placement) {
            JexSharedVoidPtr stream;
            if (!Kind::AddToLocalRenderer(static_cast<Device*>(o), renderer, placement, &stream))
              return false;
            JexSharedVoidPtrDestruct(&stream);
            return true;
          },
      .removeFromLocalRenderer =
          [](void* o, const JexSharedVoidPtr* renderer) {
            return Kind::RemoveFromLocalRenderer(static_cast<Device*>(o), renderer);
          },
      .setPositionInLocalRenderer =
          [](void* o, const JexSharedVoidPtr* renderer, int32_t x, int32_t y, uint32_t width,
             uint32_t height, JexTime interval) {
            return Kind::SetPositionInLocalRenderer(static_cast<Device*>(o), renderer, x, y, width,
                                                    height, interval);
          },
      .getPreviewLabel = [](void* o) -> const JexString* { return &static_cast<Device*>(o)->name; },
      .addFrame =
          [](void* o, const JexSharedPtr* mediaFrame) {
            JexVideoFrame frame;
            if (JexVideoFrameConstructFromMediaFrame(&frame, mediaFrame) == nullptr) return;
            Kind::AddFrame(static_cast<Device*>(o), &frame);
            JexVideoFrameDestruct(&frame);
          },
      .disable = [](void* o) { Kind::Disable(static_cast<Device*>(o)); },
      .updateShowParams =
          [](void* o, uint32_t width, uint32_t height, uint32_t rate, uint64_t flags) {
            Kind::UpdateShowParams(static_cast<Device*>(o), width, height, rate, flags);
          },
  };
}

// The renderer's stream of the device in stream (a new reference): the one
// it has, or a new one in state. before runs under streamsLock before the
// new stream is made, placed(ok) after the device's handle for it was (ok)
// or could not be made. False, stream empty, when no stream can be made or
// the renderer refuses it; added tells whether the stream is new.
template <typename T, typename Before, typename Placed>
bool AddStream(T* d, const JexSharedVoidPtr* renderer, ZelkaLocalRenderer* r, int32_t state,
               JexSharedVoidPtr* (*constructDevice)(JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                                    JexAllocator*),
               ZelkaLocalRendererStreamOnActivity onChange, JexSharedVoidPtr* stream, bool* added,
               Before before, Placed placed) {
  *added = false;
  {
    Hold hold(&d->streamsLock);
    for (JexSharedVoidPtr* p = d->streams.begin; p != d->streams.end; ++p) {
      if (ZelkaRendererStreams_()->streamIsOfRenderer(
              static_cast<ZelkaLocalRendererStream*>(p->object), r)) {
        JexSharedVoidPtrAssign(stream, p);
        return true;
      }
    }
    before();
    JexSharedVoidPtr self, device;
    bool ok = ZelkaApiObjectPromote_(&d->head, &self) &&
              constructDevice(&device, &self, d->allocator) != nullptr;
    placed(ok);
    if (ok) {
      ok = ZelkaRendererStreams_()->streamConstruct(stream, renderer, &d->participant, &device,
                                                    state, onChange, &d->head.weakSelf,
                                                    d->allocator) != nullptr &&
           zelkaapi::HandleVector::PushBack(&d->streams, stream);
      JexSharedVoidPtrDestruct(&device);
    }
    if (!JexSharedPtrIsNull(&self)) JexSharedVoidPtrDestruct(&self);
    if (!ok) {
      JexSharedVoidPtrDestruct(stream);
      JexSharedVoidPtrConstructDefault(stream);
      return false;
    }
  }
  if (!ZelkaRendererStreams_()->addStream(r, stream)) {
    const ZelkaRemoteSourceStreams streams = Streams(d);
    ZelkaRemoteSourceStreamsDropRefused(&streams, stream);
    return false;
  }
  *added = true;
  return true;
}

// Static showing at a size and interval: the participant counts the device
// among its static sources once it leaves another state, and is asked for
// the source when the request changes.
template <typename Kind>
bool Show(typename Kind::Device* d, JexLogCategory category, const char* function, uint32_t width,
          uint32_t height, int64_t frameInterval) {
  bool differ, wasStatic;
  {
    Hold hold(&d->stateLock);
    differ = width != d->requestedWidth || height != d->requestedHeight ||
             frameInterval != d->requestedInterval;
    wasStatic = d->showState == 1;
    d->showState = 1;
  }
  if (!wasStatic && PartyOps(d)->changeStaticSourceCount != nullptr)
    PartyOps(d)->changeStaticSourceCount(Party(d), 1);
  if (differ) {
    ZELKA_REMOTEVIDEO_LOG(
        DEBUG, category, function, "Show %s %s as static with parameters: %ux%u@%u", Kind::title,
        Display(d), width, height, frameInterval > 0 ? (unsigned)(1000000000 / frameInterval) : 0u);
    HeldSource source(d);
    if (PartyOps(d)->requestStaticSource != nullptr && source.get() != nullptr)
      PartyOps(d)->requestStaticSource(Party(d), width, height, frameInterval, source.get());
  }
  return true;
}

// Hiding, under stateLock: showState off, no completion, no request, and
// reset(d) for the device's own; the state it left (0: it was off and
// nothing changed).
template <typename Kind, typename Reset>
int32_t HideState(typename Kind::Device* d, JexLogCategory category, const char* function,
                  Reset reset) {
  Hold hold(&d->stateLock);
  const int32_t old = d->showState;
  if (old == 0) return 0;
  d->showState = 0;
  d->onRequestComplete = nullptr;
  reset(d);
  ResetRequest(d);
  ZELKA_REMOTEVIDEO_LOG(INFO, category, function, "Hide %s %s", Kind::title, Display(d));
  return old;
}

// Ends static showing: the participant's count goes down, the source is
// told, and the participant drops it from its static sources.
template <typename T>
void WithdrawStatic(T* d) {
  if (PartyOps(d)->changeStaticSourceCount != nullptr)
    PartyOps(d)->changeStaticSourceCount(Party(d), -1);
  HeldSource source(d);
  if (source.get() != nullptr && d->remoteSource.operations->hideStatic != nullptr)
    d->remoteSource.operations->hideStatic(source.get());
  if (PartyOps(d)->removeStaticSource != nullptr)
    PartyOps(d)->removeStaticSource(Party(d), JexStringGetCStr(&d->id));
}

// The endpoint's request (width, height and interval all set) or stop:
// a request while off shows the device and keeps the completion, a stop
// while a request is pending hides it. False when disabled; repeated for
// a request or stop that would change nothing.
template <typename Kind, typename Completion>
bool RequestVideo(typename Kind::Device* d, JexLogCategory category, const char* function,
                  uint32_t width, uint32_t height, int64_t frameInterval, Completion completion,
                  void* data, bool repeated) {
  const bool request = width != 0 && height != 0 && frameInterval != 0;
  ZELKA_REMOTEVIDEO_LOG(
      INFO, category, function, "%s video stream for %s %s with parameters %dx%d@%u.",
      request ? "Requesting" : "Stopping", Kind::shortTitle, Display(d), (int)width, (int)height,
      frameInterval > 0 ? (unsigned)(1000000000 / frameInterval) : 0u);
  enum { kNone, kShow, kHide } action = kNone;
  {
    Hold hold(&d->stateLock);
    if (!d->enabled) {
      ZELKA_REMOTEVIDEO_LOG(ERROR, category, function, "%s %s is not initialized.", Kind::Title,
                            Display(d));
      return false;
    }
    if (d->showState == 0 && request) {
      d->onRequestComplete = completion;
      d->requestCompleteData = data;
      action = kShow;
    } else if (d->onRequestComplete != nullptr && d->showState == 1) {
      d->onRequestComplete = nullptr;
      action = kHide;
    }
  }
  if (action == kShow) return Kind::Show(d, width, height, frameInterval);
  if (action == kHide) return Kind::Hide(d);
  ZELKA_REMOTEVIDEO_LOG(WARNING, category, function,
                        "Not able to request or stop video for %s %s as it is already "
                        "requested or stopped.",
                        Kind::shortTitle, Display(d));
  return repeated;
}

// The participant withdrew the source: the device hides, lets its source
// go, runs dropped(d) and stops its renderer streams (which hold the device
// through their device handles: that ends the cycle). False when it was
// disabled already.
template <typename Kind, typename Dropped>
bool Disable(typename Kind::Device* d, JexLogCategory category, const char* function,
             Dropped dropped) {
  {
    Hold hold(&d->stateLock);
    if (!d->enabled) return false;
    d->enabled = false;
  }
  ZELKA_REMOTEVIDEO_LOG(INFO, category, function, "Disable %s %s", Kind::title, Display(d));
  Kind::Hide(d);
  JexSharedVoidPtr source;
  {
    Hold hold(&d->stateLock);
    source = d->remoteSource.source;
    JexSharedVoidPtrConstructDefault(&d->remoteSource.source);
  }
  JexSharedVoidPtrDestruct(&source);
  dropped(d);
  const ZelkaRemoteSourceStreams streams = Streams(d);
  ZelkaRemoteSourceStreamsStopAll(&streams);
  return true;
}

// The size and rate the device is shown at, kept for its statistics and
// given to every renderer stream.
template <typename T>
void UpdateShowParams(T* d, uint32_t width, uint32_t height, uint32_t frameRate, uint64_t flags) {
  int32_t state;
  {
    Hold hold(&d->stateLock);
    d->showParams[0] = width;
    d->showParams[1] = height;
    d->showParams[2] = frameRate;
    d->showParamsFlags = flags;
    state = d->showState;
  }
  const ZelkaRemoteSourceStreams streams = Streams(d);
  ZelkaRemoteSourceStreamsSetStaticPosition(&streams, width, height, frameRate, state);
}

// Fills the device's statistics record, and extra(stats) its own figures,
// under stateLock; false (stats perhaps partly filled, as before) when the
// device is disabled or its last frame came more than 100 s ago.
template <typename T, typename Extra>
bool GetStats(T* d, ZelkaRemoteVideoSourceStats* stats, Extra extra) {
  static const char* const kShowStates[] = {"off", "on", "auto"};
  ZelkaRemoteSourceReceiveStats figures;
  ZelkaRemoteSourceLinkReadReceiveStats(&d->stateLock, &d->remoteSource, &figures);
  const int64_t age = JexTimeGetCurrentMonotonicTime() - d->lastFrameTime.load();
  Hold hold(&d->stateLock);
  if (!d->enabled || age > 100000 * kMs) return false;
  if (!ZelkaRemoteVideoSourceStatsSetReceive(stats, &figures)) return false;
  const int32_t show = d->showState >= 0 && d->showState <= 2 ? d->showState : 0;
  if (JexStringAssign(&stats->name, &d->name) == nullptr ||
      JexStringAssign(&stats->id, &d->id) == nullptr ||
      JexStringAssignCStr(&stats->showState, kShowStates[show]) == nullptr)
    return false;
  stats->maxStreamWidth = d->requestedWidth;
  stats->maxStreamHeight = d->requestedHeight;
  stats->maxStreamFrameRate = d->requestedInterval > 0 && d->requestedInterval != INT64_MAX
                                  ? (uint32_t)(1000000000 / d->requestedInterval)
                                  : 0;
  stats->showWidth = d->showParams[0];
  stats->showHeight = d->showParams[1];
  stats->showFrameRate = d->showParams[2];
  stats->showPixelRate = d->showParamsFlags;
  stats->lastFrameMs = (int32_t)(age / kMs);
  extra(stats);
  return true;
}

// For a device handle of the kind's type a new reference to its object in
// out; null (out empty) otherwise.
inline JexSharedVoidPtr* DeviceObjectOfType(JexSharedVoidPtr* out, const JexSharedVoidPtr* device,
                                            int32_t type) {
  const auto* d = static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device));
  JexSharedVoidPtrConstructDefault(out);
  if (d == nullptr || d->type != type) return nullptr;
  return JexSharedVoidPtrConstructCopy(out, &d->object);
}

}  // namespace zelkaremotevideo

#undef ZELKA_REMOTEVIDEO_LOG

#endif  // JEX_ZELKACLIENT_DEVICES_ZELKAREMOTEVIDEO_H
