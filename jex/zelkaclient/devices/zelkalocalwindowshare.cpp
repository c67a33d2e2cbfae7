// The local window share.
#include "jex/zelkaclient/devices/zelkalocalwindowshare.h"

#include <inttypes.h>
#include <stdio.h>

#include <new>

#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/ui/jexcapturesource.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"
#include "jex/zelkaclient/devices/zelkavirtualsourceendpoint.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_device.h"

// Feeds the captured frames of one window to streams that draw into local and remote renderers.
// Adding or removing a renderer edits one of two sink lists under renderersLock, then posts a
// reconfigure job that compares what the sinks want with whether the capturer runs and starts,
// retunes or stops it. Captured frames come in through the capture callback, are normalised to
// I420 by the frame normaliser's workers or on the capture thread, and go out to the sinks that
// want them. Sink operations must be set before a renderer can be added. API calls resolve a
// shared handle to the object; capture callbacks promote a weak one.
JexLogCategory ZelkaLocalWindowShareLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaLocalWindowShare", "Local window share");
}

namespace {

// Enters the section for the length of a scope, so an early return inside the scope still leaves
// it. It keeps a raw pointer, so the section must outlive the scope.
struct Hold {
  explicit Hold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~Hold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// The shortest interval the share's constraints allow: 30 frames a second.
constexpr int64_t kShortestInterval = 33333333;
// The format asked of the capturer on start and on retune. Normalising later converts it to I420
// for the sinks.
constexpr JexMediaFormat kBgra = JexVideoFourcc("BGRA");

// Null until the operations are set. The release store pairs with the acquire loads, so a thread
// that sees the pointer also sees the table filled in. The pointer is kept, not a copy, so the
// table must outlive its use.
std::atomic<const ZelkaVirtualVideoSinkOps*> gSinkOps{nullptr};

// Gives an empty string for a null text, so the result can go straight to %s. The pointer leads
// into the string and is good until that string changes or is destructed.
const char* Text(const JexString* s) { return s->text != nullptr ? s->text : ""; }

// The frame rate in the share's log lines: 8 bits of 1e9 / interval.
int32_t Fps8(int64_t interval) {
  // An interval of 33333333 gives 30. The cut to 8 bits wraps: 1000000 gives 1000, which shows as
  // 232. INT64_MAX, the mark for no interval, and values of zero or less give 0.
  return interval > 0 && interval != INT64_MAX ? (int32_t)(uint8_t)(1000000000 / interval) : 0;
}

// The title as logs may show it.
const char* LogName(ZelkaLocalWindowShare* w) {
  // The hashing mode is asked at each call, so a switch takes effect with the next log line.
  return JexLogIsHashing() ? Text(&w->logName) : Text(&w->name);
}

// Matches on the renderer pointer the sink operations hand out, not on the caller's handle. The
// caller holds renderersLock, since the list may change and its nodes may be freed without it.
ZelkaVirtualVideoSink* FindSink(ZelkaVirtualVideoSink* list, const void* renderer) {
  for (; list != nullptr; list = list->next)
    if (list->renderer == renderer) return list;
  return nullptr;
}

// Takes nodes that are already unlinked from the share. Callers run it after leaving
// renderersLock, so stream releases do not happen under that lock.
void ReleaseList(ZelkaLocalWindowShare* w, ZelkaVirtualVideoSink* k) {
  while (k != nullptr) {
    // The next node is read first because this one is freed before the loop moves on.
    ZelkaVirtualVideoSink* next = k->next;
    if (k->release != nullptr) k->release(k->stream);
    JexAllocatorDeallocate(w->allocator, k, sizeof *k);
    k = next;
  }
}

// Asks the sinks of both lists whether one of them wants frames; the |= does not stop at the first
// yes. The answer is a snapshot, as the lists may change once the lock is left, which is why list
// changes are followed by a new reconfigure job.
bool Wanted(ZelkaLocalWindowShare* w) {
  bool wanted = false;
  Hold hold(&w->renderersLock);
  for (ZelkaVirtualVideoSink* k = w->localStreams; k != nullptr; k = k->next)
    wanted |= k->wantsFrames(k->stream);
  for (ZelkaVirtualVideoSink* k = w->remoteStreams; k != nullptr; k = k->next)
    wanted |= k->wantsFrames(k->stream);
  return wanted;
}

// With the cursor shown and no redaction the result is just the cursor bit; with both off it is 0.
uint32_t Options(ZelkaLocalWindowShare* w) {
  return (w->showCursor ? JEX_WINDOWCAPTURER_OPTION_CURSOR : 0u) |
         (w->redactOccludedAreas ? JEX_WINDOWCAPTURER_OPTION_REDACT : 0u);
}

// Holds a promoted share; the last reference on a capture thread goes to
// the clean-up thread (the destruct stops that very capture).
using Strong = ZelkaExecutorHeld<ZelkaLocalWindowShare>;

// The constraints hold the raw share as context. Both teardown paths destruct the constraints
// before w->endpoint, so the pointer has a live target for as long as they exist.
int32_t EndpointProfile(void* context) {
  return ZelkaDeviceEndpoints_()->virtualSourceEndpointProfile(
      &static_cast<ZelkaLocalWindowShare*>(context)->endpoint);
}

// Given to the shared pointer at construction and again at handle lookup, so both places must name
// this same function. The allocator argument is not needed because the share keeps its own.
void Deleter(void* object, JexAllocator*) {
  ZelkaLocalWindowShareImplDestruct(static_cast<ZelkaLocalWindowShare*>(object));
}

// The allocator is copied out first because it is a member of the object being destroyed. Locks,
// strings, frames and weak pointers must already have been destructed by the caller.
void FreeShare(ZelkaLocalWindowShare* w) {
  JexAllocator* a = w->allocator;
  w->~ZelkaLocalWindowShare();
  JexAllocatorDeallocate(a, w, sizeof *w);
}

// Runs op on the share behind the handle, or returns fallback when the handle gives none. It takes
// no lock; an op that needs one takes it itself.
template <typename R, typename Op>
R WithShare(const JexSharedVoidPtr* h, const char* api, R fallback, Op op) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, api);
  return w != nullptr ? op(w) : fallback;
}

}  // namespace

// Setting null again makes later adds, removals and position changes return false.
void ZelkaLocalWindowShareSetSinkOps(const ZelkaVirtualVideoSinkOps* ops) {
  gSinkOps.store(ops, std::memory_order_release);
}

// A value not named here counts as closed, and the capture callback then reports the share as
// suspended instead of sending frames.
int32_t ZelkaLocalWindowShareMapWindowState(uint32_t s) {
  switch (s) {
    case JEX_WINDOWSTATE_VISIBLE:
      return ZELKA_LOCALWINDOWSHARE_Visible;
    case JEX_WINDOWSTATE_HIDDEN:
      return ZELKA_LOCALWINDOWSHARE_NotVisible;
    case JEX_WINDOWSTATE_MINIMISED:
      return ZELKA_LOCALWINDOWSHARE_Minimized;
    default:
      return ZELKA_LOCALWINDOWSHARE_Closed;
  }
}

// The result is a raw pointer, so the caller's handle must keep the share alive while it is used.
ZelkaLocalWindowShare* ZelkaLocalWindowShareGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaLocalWindowShare*>(
      ZelkaApiHandleObject_(handle, &Deleter, api, "local window share"));
}

// ---------------------------------------------------------------------------
// Construction

JexSharedVoidPtr* ZelkaLocalWindowShareConstruct(JexSharedVoidPtr* handle,
                                                 const JexSharedVoidPtr* endpoint,
                                                 JexWindowCapturer* capturer,
                                                 JexAllocator* allocator) {
  // Builds in steps: storage and plain fields, then a counted chain of members, then the shared
  // pointer that takes ownership. A failure before that last step is undone here and returns null.
  ZelkaLocalWindowShareRegister_();
  // The handle is made empty first, so the failure returns leave the caller a null handle that can
  // still be destructed.
  JexSharedVoidPtrConstructDefault(handle);
  if (capturer == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(),
                  "A local window share needs a window capturer");
    return nullptr;
  }
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaLocalWindowShare));
  if (storage == nullptr) return nullptr;
  auto* w = new (storage) ZelkaLocalWindowShare();
  w->allocator = allocator;
  // The capturer is borrowed. It must outlive the share, whose destruct stops it when capture is
  // running.
  w->capturer = capturer;
  w->window = *JexWindowCapturerGetId(capturer);
  w->processId = capturer->processId;
  // No device state has been reported yet. Reconfigure and StateUpdate store the real ones.
  w->lastState.store(-1);
  // INT64_MAX means the share has no interval of its own, and Reconfigure then takes the one from
  // the constraints.
  w->captureInterval = INT64_MAX;
  w->showCursor = true;
  // Empty for now, since no shared pointer exists yet. ImplConstructAfterSharedPtr puts the real
  // one in its place.
  JexWeakVoidPtrConstructDefault(&w->head.weakSelf);
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&w->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&w->endpoint);
  char id[24];
  // The low 32 bits are printed as signed, so an id of 0x80000010 becomes "-2147483632". Such a
  // text has at most 11 characters, well within the buffer.
  snprintf(id, sizeof id, "%d", (int)(uint32_t)w->window);
  // The profile is looked up through the endpoint at the time of asking. The other three answers
  // are fixed.
  const ZelkaConstraintsEndpoint table = {.context = w,
                                          .getCpuTradeOffProfile = &EndpointProfile,
                                          .getCpuUsage = [](void*) { return 0.0f; },
                                          .getMaxBitRatePercentage = [](void*) { return 100u; },
                                          .getStaticShareSvcState = [](void*) { return false; }};
  // Counts the finished steps. The chain stops at the first failure, so built names the last
  // member that exists. If the id string fails, built is 4, and the switch below destructs the
  // constraints and then the three locks. A new member needs its own ++built here and a case at
  // the matching number.
  int built = 0;
  bool ok = JexCriticalSectionConstruct(&w->frameLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&w->renderersLock) != nullptr && ++built &&
            JexCriticalSectionConstruct(&w->stateLock) != nullptr && ++built &&
            ZelkaConstraintsConstruct(&w->constraints, ZELKA_CONSTRAINTS_KIND_SHARE, &table,
                                      &ZelkaLocalWindowShareOnConstraintsUpdated, w, allocator) &&
            ++built && JexStringConstructCStr(&w->id, id, allocator) != nullptr && ++built &&
            JexStringConstructCopy(&w->processName, &capturer->executableName) != nullptr &&
            ++built && JexStringConstructCStr(&w->previewLabel, "Preview", allocator) != nullptr &&
            ++built && JexStringConstructDefault(&w->name, allocator) != nullptr && ++built &&
            JexStringConstructDefault(&w->logName, allocator) != nullptr && ++built &&
            JexStringConstructDefault(&w->applicationName, allocator) != nullptr && ++built &&
            JexStringConstructDefault(&w->dataUri, allocator) != nullptr && ++built &&
            JexVideoFrameConstructDefault(&w->lastFrame, allocator) != nullptr && ++built;
  if (ok) {
    // Gives the size check in UpdateActualSize_ a starting value to compare frames with.
    w->width.store(ZelkaConstraintsGetActualWidth(&w->constraints));
    w->height.store(ZelkaConstraintsGetActualHeight(&w->constraints));
    w->currentInterval = ZelkaConstraintsGetMaxFrameInterval(&w->constraints);
    w->enabled.store(true);
    // A window may have no title. The name then stays empty and nameSet is not touched.
    const JexString* title = JexWindowCapturerGetTitle(capturer);
    if (title != nullptr) {
      w->nameSet = JexStringAssign(&w->name, title) != nullptr;
      // The log form is the keyed hash; made while hashing is off it would
      // be the title itself, so a later switch to hashing shows a
      // placeholder instead.
      if (JexLogIsHashing())
        JexLogHashString(Text(&w->name), &w->logName);
      else
        JexStringAssignCStr(&w->logName, "(window title)");
    }
    // An application name that was read but is empty counts as not set.
    if (JexWindowCapturerGetApplicationName(capturer, &w->applicationName) != nullptr)
      w->applicationNameSet = JexStringGetLength(&w->applicationName) > 0;
  }
  // Once this succeeds the shared pointer owns the share and Deleter ends it. If it fails after a
  // full chain, built is 12 and the switch undoes all twelve steps.
  if (ok && JexSharedVoidPtrConstruct(handle, w, allocator, &Deleter) != nullptr) {
    ZelkaLocalWindowShareImplConstructAfterSharedPtr(w, handle);
    return handle;
  }
  // Uses the local id, because w->id may be the very string that could not be made.
  JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Unable to construct the share of window %s",
                id);
  // Enters at the last finished step and falls through to the first, undoing them in reverse
  // order. With 0 there is nothing to undo.
  switch (built) {
    case 12:
      JexVideoFrameDestruct(&w->lastFrame);
      [[fallthrough]];
    case 11:
      JexStringDestruct(&w->dataUri);
      [[fallthrough]];
    case 10:
      JexStringDestruct(&w->applicationName);
      [[fallthrough]];
    case 9:
      JexStringDestruct(&w->logName);
      [[fallthrough]];
    case 8:
      JexStringDestruct(&w->name);
      [[fallthrough]];
    case 7:
      JexStringDestruct(&w->previewLabel);
      [[fallthrough]];
    case 6:
      JexStringDestruct(&w->processName);
      [[fallthrough]];
    case 5:
      JexStringDestruct(&w->id);
      [[fallthrough]];
    case 4:
      ZelkaConstraintsDestruct(&w->constraints);
      [[fallthrough]];
    case 3:
      JexCriticalSectionDestruct(&w->stateLock);
      [[fallthrough]];
    case 2:
      JexCriticalSectionDestruct(&w->renderersLock);
      [[fallthrough]];
    case 1:
      JexCriticalSectionDestruct(&w->frameLock);
      [[fallthrough]];
    default:
      break;
  }
  // These two were made before the counting began, so they are destructed whatever built says.
  JexWeakVoidPtrDestruct(&w->endpoint);
  JexWeakVoidPtrDestruct(&w->head.weakSelf);
  FreeShare(w);
  return nullptr;
}

// The second half of construction, for what needs a weak pointer to the share itself: the stored
// self and the frame normaliser. It must run once, right after the shared pointer is made.
ZelkaLocalWindowShare* ZelkaLocalWindowShareImplConstructAfterSharedPtr(
    ZelkaLocalWindowShare* w, const JexSharedVoidPtr* self) {
  // The empty weak pointer from the first half is ended before the real one takes its place.
  JexWeakVoidPtrDestruct(&w->head.weakSelf);
  ZelkaApiObjectStoreSelf_(&w->head, self);
  // Without the item every frame is normalised on the capture thread.
  if (ZelkaFrameNormalizationItemConstruct(&w->frameNormalizer, &w->head.weakSelf, w->allocator) ==
      nullptr)
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "%s: no frame normaliser", Text(&w->id));
  // Workers get the same two steps the capture thread runs itself, normalise and then send, so a
  // frame is treated alike on either path.
  ZelkaFrameNormalizationItemSetOwnerCallbacks<ZelkaLocalWindowShare,
                                               &ZelkaLocalWindowShareNormalizeVideoFrame,
                                               &ZelkaLocalWindowShareSendVideoFrame_>(
      ZelkaFrameNormalizationItemGet(&w->frameNormalizer));
  // Set last. ImplDestruct takes down the members only when it sees this mark.
  w->head.constructed = 1;
  JEX_LOG_DEBUG(ZelkaLocalWindowShareLogCategory_(), "Construct local window share %s",
                Text(&w->id));
  return w;
}

// Runs when the last shared reference goes, so weakSelf can no longer be promoted and a capture
// callback still on its way returns without touching the share. The order matters: callbacks and
// capture end before the sinks, locks and frame they use.
void ZelkaLocalWindowShareImplDestruct(ZelkaLocalWindowShare* w) {
  if (w->head.constructed) {
    JEX_LOG_DEBUG(ZelkaLocalWindowShareLogCategory_(), "Destruct local window share %s",
                  Text(&w->id));
    ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&w->frameNormalizer);
    if (item != nullptr) ZelkaFrameNormalizationItemClearCallbacks(item);
    // The capture thread goes first, then the workers (the item joins
    // them); the capturer itself is the manager's.
    if (w->capturing.load()) JexWindowCapturerStop(w->capturer);
    JexSharedVoidPtrDestruct(&w->frameNormalizer);
    ZelkaConstraintsDestruct(&w->constraints);
    // The lists are taken out under the lock and released after it, and enabled is cleared in the
    // same hold. Anyone who takes the lock later finds empty lists.
    ZelkaVirtualVideoSink* lists[2];
    {
      Hold hold(&w->renderersLock);
      lists[0] = w->localStreams;
      lists[1] = w->remoteStreams;
      w->localStreams = w->remoteStreams = nullptr;
      w->enabled.store(false);
    }
    ReleaseList(w, lists[0]);
    ReleaseList(w, lists[1]);
    JexCriticalSectionDestruct(&w->renderersLock);
    JexCriticalSectionDestruct(&w->stateLock);
    JexStringDestruct(&w->dataUri);
    JexVideoFrameDestruct(&w->lastFrame);
    JexCriticalSectionDestruct(&w->frameLock);
    // The application's pointer is dropped, not freed.
    w->head.userData = nullptr;
    JexStringDestruct(&w->previewLabel);
    JexStringDestruct(&w->applicationName);
    JexStringDestruct(&w->processName);
    JexStringDestruct(&w->name);
    JexStringDestruct(&w->logName);
    JexStringDestruct(&w->id);
  }
  // The weak pointers go last. The capture callback reads weakSelf through its raw pointer, so it
  // has to exist until capture has stopped.
  JexWeakVoidPtrDestruct(&w->endpoint);
  JexWeakVoidPtrDestruct(&w->head.weakSelf);
  FreeShare(w);
}

JexSharedVoidPtr* ZelkaDeviceGetLocalWindowShare(JexSharedVoidPtr* share, const ZelkaDevice* device,
                                                 JexAllocator*) {
  if (share == nullptr) return nullptr;
  // An empty handle first, so a null device or one of another type leaves the caller something
  // valid to destruct.
  JexSharedVoidPtrConstructDefault(share);
  if (device == nullptr || device->type != ZELKA_DEVICETYPE_LocalWindowShare) return nullptr;
  // The device's object is an untyped handle, so it is copied out once the type has matched. The
  // empty value is ended first because the copy is constructed in the same storage.
  JexSharedVoidPtrDestruct(share);
  return JexSharedVoidPtrConstructCopy(share, &device->object);
}

// ---------------------------------------------------------------------------
// Identity

const char* ZelkaLocalWindowShareGetId(const JexSharedVoidPtr* h) {
  // Null means the handle did not resolve; an empty string means the share has no text. The text
  // belongs to the share and must not be freed by the caller.
  return WithShare(h, "ZelkaLocalWindowShareGetId", (const char*)nullptr,
                   [](ZelkaLocalWindowShare* w) { return Text(&w->id); });
}
const char* ZelkaLocalWindowShareGetName(const JexSharedVoidPtr* h) {
  return WithShare(h, "ZelkaLocalWindowShareGetName", (const char*)nullptr,
                   [](ZelkaLocalWindowShare* w) { return Text(&w->name); });
}
bool ZelkaLocalWindowShareIsNameSet(const JexSharedVoidPtr* h) {
  return WithShare(h, "ZelkaLocalWindowShareIsNameSet", false, [](ZelkaLocalWindowShare* w) {
    Hold hold(&w->stateLock);
    return w->nameSet;
  });
}
const char* ZelkaLocalWindowShareGetUpdatedName(const JexSharedVoidPtr* h) {
  // Reads the title again from the window. nameSet is cleared first, so afterwards it tells
  // whether this very call got a title. Without one, the earlier name is returned.
  return WithShare(h, "ZelkaLocalWindowShareGetUpdatedName", (const char*)nullptr,
                   [](ZelkaLocalWindowShare* w) {
                     Hold hold(&w->stateLock);
                     w->nameSet = false;
                     if (w->enabled.load()) {
                       const JexString* title = JexWindowCapturerGetTitle(w->capturer);
                       w->nameSet = title != nullptr && JexStringAssign(&w->name, title) != nullptr;
                     }
                     return Text(&w->name);
                   });
}
const char* ZelkaLocalWindowShareGetApplicationName(const JexSharedVoidPtr* h) {
  return WithShare(h, "ZelkaLocalWindowShareGetApplicationName", (const char*)nullptr,
                   [](ZelkaLocalWindowShare* w) { return Text(&w->applicationName); });
}
bool ZelkaLocalWindowShareIsApplicationNameSet(const JexSharedVoidPtr* h) {
  // Settled during construction, before a handle is given out, so it is read without the lock that
  // nameSet needs.
  return WithShare(h, "ZelkaLocalWindowShareIsApplicationNameSet", false,
                   [](ZelkaLocalWindowShare* w) { return w->applicationNameSet; });
}
const char* ZelkaLocalWindowShareGetProcessName(const JexSharedVoidPtr* h) {
  return WithShare(h, "ZelkaLocalWindowShareGetProcessName", (const char*)nullptr,
                   [](ZelkaLocalWindowShare* w) { return Text(&w->processName); });
}
uint32_t ZelkaLocalWindowShareGetProcessId(const JexSharedVoidPtr* h) {
  return WithShare(h, "ZelkaLocalWindowShareGetProcessId", 0u,
                   [](ZelkaLocalWindowShare* w) { return w->processId; });
}
int32_t ZelkaLocalWindowShareGetWindowState(const JexSharedVoidPtr* h) {
  // The state last seen by the capture callback, not a fresh question to the window. A handle that
  // does not resolve reads as closed.
  return WithShare(h, "ZelkaLocalWindowShareGetWindowState", (int32_t)ZELKA_LOCALWINDOWSHARE_Closed,
                   [](ZelkaLocalWindowShare* w) { return w->windowState.load(); });
}
const char* ZelkaLocalWindowShareGetPreviewLabel(const JexSharedVoidPtr* h) {
  return WithShare(h, "ZelkaLocalWindowShareGetPreviewLabel", (const char*)nullptr,
                   [](ZelkaLocalWindowShare* w) { return Text(&w->previewLabel); });
}
bool ZelkaLocalWindowShareSetPreviewLabel(const JexSharedVoidPtr* h, const char* label) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, "ZelkaLocalWindowShareSetPreviewLabel");
  if (w == nullptr || label == nullptr) return false;
  // Attach reads the label and links its node under this same lock. A local stream added at the
  // same moment therefore either picks up the new label there or is already in the list walked
  // here.
  Hold hold(&w->renderersLock);
  if (JexStringAssignCStr(&w->previewLabel, label) == nullptr) return false;
  for (ZelkaVirtualVideoSink* k = w->localStreams; k != nullptr; k = k->next)
    if (k->setLabel != nullptr) k->setLabel(k->stream, &w->previewLabel);
  return true;
}
void* ZelkaLocalWindowShareGetUserData(const JexSharedVoidPtr* h) {
  return WithShare(h, "ZelkaLocalWindowShareGetUserData", (void*)nullptr,
                   [](ZelkaLocalWindowShare* w) { return w->head.userData; });
}
// The pointer is kept as given. The share does not own or free it.
bool ZelkaLocalWindowShareSetUserData(const JexSharedVoidPtr* h, void* userData) {
  return WithShare(h, "ZelkaLocalWindowShareSetUserData", false, [&](ZelkaLocalWindowShare* w) {
    w->head.userData = userData;
    return true;
  });
}

// ---------------------------------------------------------------------------
// Renderers

namespace {

// Looks for the renderer, makes its stream without holding the lock, then looks again before
// linking it. Adding a renderer twice is not an error: it keeps the first stream and posts another
// reconfigure. The result tells whether that job was posted, not whether capture started.
bool Attach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer, bool remote,
            const char* api) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(handle, api);
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (w == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer")) return false;
  if (ops == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "%s: no renderer streams can be made", api);
    return false;
  }
  // This pointer is the key of the sink lists; Detach and SetPosition look up by the same one.
  const void* object = ops->rendererObject(renderer);
  if (object == nullptr) return false;
  ZelkaVirtualVideoSink** list = remote ? &w->remoteStreams : &w->localStreams;
  bool attached;
  {
    Hold hold(&w->renderersLock);
    // A first look that saves making a stream for a renderer already present. It is not the final
    // word, because the lock is left right after.
    attached = FindSink(*list, object) != nullptr;
  }
  if (attached) return ZelkaLocalWindowSharePostReconfigure_(w);
  ZelkaVirtualVideoSink sink = {};
  bool made;
  if (remote) {
    JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
                 "ZelkaLocalWindowShareAddToRemoteRenderer %s > %s", Text(&w->id),
                 ops->rendererName(renderer));
    // Null asks for the size of the window itself, since no frame may have arrived yet to give
    // one.
    ZelkaLocalWindowShareUpdateActualSize_(w, nullptr);
    JEX_LOG_DEBUG(ZelkaLocalWindowShareLogCategory_(), "%s getting default constraints.",
                  LogName(w));
    // Chosen at the moment the stream is made, from what the constraints say then.
    const char* contentType =
        ZelkaConstraintsIsHighFrameRate(&w->constraints) ? "AppContentHFRShare" : "AppContentShare";
    made = ops->makeRemoteStream(handle, renderer, 3, contentType, &w->head.weakSelf, &sink);
  } else {
    JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "LocalWindowShare %s > %s", Text(&w->id),
                 ops->rendererName(renderer));
    made = ops->makeLocalStream(handle, renderer, &w->head.weakSelf, &sink);
  }
  if (!made) return false;
  sink.renderer = object;
  void* storage = JexAllocatorAllocate(w->allocator, sizeof(ZelkaVirtualVideoSink));
  if (storage == nullptr) {
    // The stream is not in a node yet, so it is released by hand. ReleaseList would also try to
    // deallocate the sink, which is on the stack here.
    sink.release(sink.stream);
    return false;
  }
  // The node copies the sink and is now what holds the stream.
  auto* node = new (storage) ZelkaVirtualVideoSink(sink);
  {
    Hold hold(&w->renderersLock);
    // Looked up again because another thread may have added the same renderer while the lock was
    // free.
    if (FindSink(*list, object) == nullptr) {
      // Done in the same hold as the linking, so a label set by another thread is not missed
      // between the two.
      if (!remote && node->setLabel != nullptr) node->setLabel(node->stream, &w->previewLabel);
      node->next = *list;
      *list = node;
      // Null marks that the list has taken the node; otherwise it is released below.
      node = nullptr;
    }
  }
  if (node != nullptr) {  // a racing add made its stream first
    node->next = nullptr;
    ReleaseList(w, node);
  }
  return ZelkaLocalWindowSharePostReconfigure_(w);
}

// Unlinks the renderer's node under the lock and releases it afterwards. A renderer that is not in
// the list is no error: the job is posted all the same, and its posting is the result.
bool Detach(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* renderer, bool remote,
            const char* api) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(handle, api);
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (w == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer") || ops == nullptr)
    return false;
  const void* object = ops->rendererObject(renderer);
  ZelkaVirtualVideoSink* found = nullptr;
  {
    Hold hold(&w->renderersLock);
    // Walks the links rather than the nodes, so removing the first node needs no special case.
    for (ZelkaVirtualVideoSink** k = remote ? &w->remoteStreams : &w->localStreams; *k != nullptr;
         k = &(*k)->next) {
      if ((*k)->renderer == object) {
        found = *k;
        *k = found->next;
        // Cut off from the rest, or ReleaseList would go on to free the nodes that stay in the
        // list.
        found->next = nullptr;
        break;
      }
    }
  }
  if (found != nullptr) {
    JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "LocalWindowShare %s < %s", Text(&w->id),
                 ops->rendererName(renderer));
    // Released before the job is posted, so Reconfigure no longer counts this stream among those
    // that want frames.
    ReleaseList(w, found);
  }
  return ZelkaLocalWindowSharePostReconfigure_(w);
}

}  // namespace

bool ZelkaLocalWindowShareAddToLocalRenderer(const JexSharedVoidPtr* share,
                                             const JexSharedVoidPtr* renderer) {
  return Attach(share, renderer, false, "ZelkaLocalWindowShareAddToLocalRenderer");
}
bool ZelkaLocalWindowShareRemoveFromLocalRenderer(const JexSharedVoidPtr* share,
                                                  const JexSharedVoidPtr* renderer) {
  return Detach(share, renderer, false, "ZelkaLocalWindowShareRemoveFromLocalRenderer");
}
bool ZelkaLocalWindowShareAddToRemoteRenderer(const JexSharedVoidPtr* share,
                                              const JexSharedVoidPtr* renderer) {
  return Attach(share, renderer, true, "ZelkaLocalWindowShareAddToRemoteRenderer");
}
bool ZelkaLocalWindowShareRemoveFromRemoteRenderer(const JexSharedVoidPtr* share,
                                                   const JexSharedVoidPtr* renderer) {
  return Detach(share, renderer, true, "ZelkaLocalWindowShareRemoveFromRemoteRenderer");
}

// Works on local streams alone. A stream without a position operation is treated like a renderer
// that was not found.
bool ZelkaLocalWindowShareSetPositionInLocalRenderer(const JexSharedVoidPtr* h,
                                                     const JexSharedVoidPtr* renderer, int32_t x,
                                                     int32_t y, uint32_t width, uint32_t height,
                                                     int64_t frameInterval) {
  const char* api = "ZelkaLocalWindowShareSetPositionInLocalRenderer";
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(h, api);
  const ZelkaVirtualVideoSinkOps* ops = gSinkOps.load(std::memory_order_acquire);
  if (w == nullptr || !ZelkaApiCheckArgument_(renderer, api, "renderer") || ops == nullptr)
    return false;
  // Held through the setPosition call, so Detach cannot unlink and release the stream while it is
  // in use.
  Hold hold(&w->renderersLock);
  ZelkaVirtualVideoSink* k = FindSink(w->localStreams, ops->rendererObject(renderer));
  if (k == nullptr || k->setPosition == nullptr) {
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(),
                    "Unable to find stream for LocalWindowShare %s > %s", LogName(w),
                    ops->rendererName(renderer));
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "LocalWindowShare %s > %s", Text(&w->id),
               ops->rendererName(renderer));
  return k->setPosition(k->stream, x, y, width, height, frameInterval);
}

// Takes a weak pointer, so a notice that comes after the share is gone is dropped. It posts a job
// just when the wish for frames and the running of capture disagree; other changes leave capture
// as it is.
void ZelkaLocalWindowShareLocalRendererStreamChanged_(const JexWeakVoidPtr* context) {
  Strong s(context);
  if (s.object != nullptr && Wanted(s.object) != s.object->capturing.load())
    ZelkaLocalWindowSharePostReconfigure_(s.object);
}

// ---------------------------------------------------------------------------
// Capture control

bool ZelkaLocalWindowSharePostReconfigure_(ZelkaLocalWindowShare* w) {
  // Hands over the weak self rather than the raw share. The result says that the job was posted;
  // what came of it is told through the device state.
  return ZelkaDeviceEndpoints_()->virtualSourcePostOnEndpoint(
      &w->endpoint, &w->head.weakSelf, &ZelkaLocalWindowShareReconfigure, w->allocator, 0);
}

// Works out what capture should do from the present state, not from what was asked, so jobs can be
// repeated or merged in effect. With nothing to change it touches nothing and reports no state.
void ZelkaLocalWindowShareReconfigure(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (handle == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(), "LocalWindowShare is invalid");
    return;
  }
  auto* w = static_cast<ZelkaLocalWindowShare*>(handle->object);
  // Asked before stateLock is taken, so renderersLock is not entered inside it.
  const bool wanted = Wanted(w);
  // Stays -1 when nothing happened, and no notice goes out then.
  int32_t state = -1;
  {
    Hold hold(&w->stateLock);
    if (!w->enabled.load()) return;
    if (wanted) {
      // The share's own interval, when set, replaces that of the constraints even if shorter, and
      // the floor applies to both. So 16666666, 60 a second, becomes 33333333, while 66666666, 15
      // a second, stays.
      int64_t interval = ZelkaConstraintsGetMaxFrameInterval(&w->constraints);
      if (w->captureInterval != INT64_MAX) interval = w->captureInterval;
      // Back-to-back capture would take a core: never below 30 a second.
      if (interval < kShortestInterval) interval = kShortestInterval;
      if (w->capturing.load()) {
        // intervalChanged forces the settings to be handed over again even when the interval comes
        // out the same.
        if (interval != w->currentInterval || w->intervalChanged) {
          w->intervalChanged = false;
          JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
                       "Reconfigure window (%s) from (fps: %u) to (fps: %u)", Text(&w->id),
                       (unsigned)Fps8(w->currentInterval), (unsigned)Fps8(interval));
          JexWindowCapturerSetOptions(w->capturer, Options(w));
          if (JexWindowCapturerSetParameters(w->capturer, kBgra, interval)) {
            // Moves on success alone, so after a failed change of interval the difference remains
            // and the next job tries again.
            w->currentInterval = interval;
            state = ZELKA_DEVICESTATE_ConfigureSuccess;
          } else {
            JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(),
                            "Unable to reconfigure capturer for the window (%s) due wrong "
                            "capturer state",
                            Text(&w->id));
            state = ZELKA_DEVICESTATE_ConfigureError;
          }
        }
      } else {
        // Handed over before the start, so capture does not begin with earlier choices for cursor
        // and redaction.
        JexWindowCapturerSetOptions(w->capturer, Options(w));
        // The capturer gets the raw share as user data. That holds because ImplDestruct stops a
        // running capture before it frees the share, and the callback promotes weakSelf before
        // doing more.
        if (!JexWindowCapturerStart(w->capturer, kBgra, interval,
                                    &ZelkaLocalWindowShareCallbackFrame, w)) {
          JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(),
                        "Failed to start %s with framerate: %d", Text(&w->id), Fps8(interval));
          state = ZELKA_DEVICESTATE_ConfigureError;
        } else {
          JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(),
                       "ZelkaLocalWindowShare %s Started with framerate: %d", Text(&w->id),
                       Fps8(interval));
          // Set after the start has succeeded, since ImplDestruct and later jobs take it as proof
          // that there is a capture to stop.
          w->capturing.store(true);
          w->currentInterval = interval;
          w->intervalChanged = false;
          state = ZELKA_DEVICESTATE_Started;
        }
      }
    } else if (w->capturing.load()) {
      JexWindowCapturerStop(w->capturer);
      JEX_LOG_INFO(ZelkaLocalWindowShareLogCategory_(), "LocalWindowShare %s Stopped",
                   Text(&w->id));
      w->capturing.store(false);
      // Height 0 tells the item that no frames are coming, so it need not keep workers for a large
      // window.
      ZelkaFrameNormalizationItemFollowHeight(ZelkaFrameNormalizationItemGet(&w->frameNormalizer),
                                              0);
      state = ZELKA_DEVICESTATE_Stopped;
    }
  }
  // Sent after stateLock is left, so the endpoint's notice does not run under it. Failures to
  // start or retune are reported here too.
  if (state >= 0) {
    w->lastState.store(state);
    ZelkaLocalWindowShareNotifyStateUpdate(w, state);
  }
}

// The share knows its endpoint weakly and holds it just for the length of this call. If the
// endpoint is gone, the notice is dropped with a log line; the callers have already stored the
// state in lastState.
void ZelkaLocalWindowShareNotifyStateUpdate(ZelkaLocalWindowShare* w, int32_t state) {
  JexSharedVoidPtr endpoint;
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &w->endpoint) == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Failed to construct endpoint from handle");
    return;
  }
  ZelkaDeviceEndpoints_()->notifyDeviceState(&endpoint, &w->head.weakSelf,
                                             ZELKA_DEVICETYPE_LocalWindowShare, state);
  JexSharedVoidPtrDestruct(&endpoint);
}

// The job the capture callback posts for a minimised or closed window. It expects the state under
// the same "deviceState" key the callback writes.
void ZelkaLocalWindowShareStateUpdate(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  int32_t* state = JexPropertiesGetInt(properties, "deviceState");
  if (handle == nullptr || JexSharedPtrIsNull(handle) || state == nullptr) {
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(), "ZelkaLocalWindowShare is invalid");
    return;
  }
  auto* w = static_cast<ZelkaLocalWindowShare*>(handle->object);
  JEX_LOG_DEBUG(ZelkaLocalWindowShareLogCategory_(), "LocalWindowShare %s reports state %d",
                Text(&w->id), (int)*state);
  w->lastState.store(*state);
  ZelkaLocalWindowShareNotifyStateUpdate(w, *state);
}

// ---------------------------------------------------------------------------
// Frame path

void ZelkaLocalWindowShareCallbackFrame(JexWindowCapturer*, uint32_t windowState,
                                        const JexRectangle*, const JexVideoFrame* frame,
                                        void* userData) {
  auto* raw = static_cast<ZelkaLocalWindowShare*>(userData);
  // The raw pointer serves to reach the weak one. If that cannot be promoted the share is being
  // destructed, and the frame is dropped; otherwise s keeps the share alive until the callback
  // returns.
  Strong s(&raw->head.weakSelf);
  ZelkaLocalWindowShare* w = s.object;
  if (w == nullptr) return;
  const int32_t mapped = ZelkaLocalWindowShareMapWindowState(windowState);
  // The exchange stores the new state and yields the old in one step. Visible to minimised posts a
  // notice, minimised again does not, and minimised to closed posts once more. A window that is
  // merely not visible goes on to the frame path.
  const int32_t before = w->windowState.exchange(mapped);
  if (mapped == ZELKA_LOCALWINDOWSHARE_Minimized || mapped == ZELKA_LOCALWINDOWSHARE_Closed) {
    // Once per change of state: the capture thread calls on every tick of
    // a hidden window, and the executor carries other families' jobs.
    if (before == mapped) return;
    JexProperties set;
    if (JexPropertiesConstruct(&set, w->allocator) == nullptr) return;
    JexSharedVoidPtr self;
    bool posted =
        JexSharedVoidPtrConstructFromWeakPtr(&self, &w->head.weakSelf) != nullptr &&
        JexPropertiesSetInt(&set, "deviceState", ZELKA_DEVICESTATE_Suspended, false) &&
        ZelkaLocalMonitorPostJob_(&self, &w->endpoint, &ZelkaLocalWindowShareStateUpdate, &set);
    if (self.object != nullptr) JexSharedVoidPtrDestruct(&self);
    if (!posted) JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "Failed to run async updating");
    JexPropertiesDestruct(&set);
    return;
  }
  // Without a frame the call has still recorded the window state.
  auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (impl == nullptr) return;
  const uint64_t size[2] = {impl->width, impl->height};
  ZelkaLocalWindowShareUpdateActualSize_(w, size);
  // Workers run for large windows: a frame they took, or dropped while all
  // were busy, is not sent from here.
  ZelkaFrameNormalizationItem* item = ZelkaFrameNormalizationItemGet(&w->frameNormalizer);
  // A frame may come in while capturing is not set, for instance before Reconfigure has stored it
  // after the start. It then passes 0, the value used after a stop, so it does not call for
  // workers.
  ZelkaFrameNormalizationItemFollowHeight(item, w->capturing.load() ? impl->height : 0);
  if (ZelkaFrameNormalizationItemAddVideoFrame(item, frame)) return;
  // The way for a frame the item did not take: both steps run here on the capture thread. The
  // normalised frame is destructed whatever the outcome.
  JexVideoFrame normalized;
  JexVideoFrameConstructDefault(&normalized, w->allocator);
  if (!ZelkaLocalWindowShareNormalizeVideoFrame(w, frame, &normalized))
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(), "%s failed to normalized video frame.",
                    LogName(w));
  else if (!ZelkaLocalWindowShareSendVideoFrame_(w, &normalized))
    JEX_LOG_WARNING(ZelkaLocalWindowShareLogCategory_(), "%s failed to send video frame.",
                    LogName(w));
  JexVideoFrameDestruct(&normalized);
}

// Leaves an I420 frame in out and keeps it as the share's last frame. It may run on a worker or on
// the capture thread, so it touches shared state just at the end, under frameLock.
bool ZelkaLocalWindowShareNormalizeVideoFrame(ZelkaLocalWindowShare* w, const JexVideoFrame* frame,
                                              JexVideoFrame* out) {
  if (w == nullptr || frame == nullptr || out == nullptr) return false;
  auto* impl = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (impl == nullptr) return false;
  if (impl->base.format == JexVideoFourcc("I420")) {
    // A frame that is already I420 needs no conversion.
    if (JexVideoFrameAssign(out, frame) == nullptr) return false;
  } else {
    JexVideoFrame made;
    if (JexVideoFrameConstructConverted(&made, JexVideoFourcc("I420"), frame, w->allocator) ==
        nullptr) {
      JEX_LOG_ERROR(ZelkaLocalWindowShareLogCategory_(), "%s failed convert format frame %p",
                    LogName(w), (const void*)frame);
      return false;
    }
    // The result is kept so that the converted frame can be destructed before the check, on
    // success and failure alike.
    JexVideoFrame* assigned = JexVideoFrameAssign(out, &made);
    JexVideoFrameDestruct(&made);
    if (assigned == nullptr) return false;
  }
  // Conversion is done by now, so threads do not wait for each other's conversions. When several
  // finish together, the last to get the lock sets lastFrame. The return value speaks for out.
  Hold hold(&w->frameLock);
  JexVideoFrameAssign(&w->lastFrame, out);
  return true;
}

bool ZelkaLocalWindowShareSendVideoFrame_(ZelkaLocalWindowShare* w, const JexVideoFrame* frame) {
  {
    // Held while delivering, so a stream cannot be released by Detach in the middle of a frame.
    // Detach waits for the loop to end.
    Hold hold(&w->renderersLock);
    for (ZelkaVirtualVideoSink* k = w->remoteStreams; k != nullptr; k = k->next)
      if (k->wantsFrames(k->stream)) k->deliver(k->stream, frame);
    for (ZelkaVirtualVideoSink* k = w->localStreams; k != nullptr; k = k->next)
      if (k->wantsFrames(k->stream)) k->deliver(k->stream, frame);
  }
  // Counts frames passed through here, even those no sink wanted.
  w->framesSent.fetch_add(1);
  return true;
}

// Called for frames with their size, and by Attach with null to force a fresh look at the window.
// A frame of the known size returns at once, so the usual cost is two loads.
void ZelkaLocalWindowShareUpdateActualSize_(ZelkaLocalWindowShare* w, const uint64_t* size) {
  if (size != nullptr && size[0] == w->width.load() && size[1] == w->height.load()) return;
  JexRectangle rect;
  {
    Hold hold(&w->stateLock);
    // If the rectangle cannot be read, the stored size stays as it was, so the next frame still
    // differs and tries again.
    if (!w->enabled.load() || !JexWindowCapturerGetWindowRect(w->capturer, &rect)) return;
  }
  // The stored size is the frame's, while the constraints get the window's. For a rectangle from
  // 100,50 to 900,650 and a frame of 808 by 608, the share stores 808 by 608 and the constraints
  // get 800 by 600. Storing the rectangle instead would make the next frame differ and repeat the
  // work.
  const uint64_t rw = (uint64_t)(rect.right - rect.left), rh = (uint64_t)(rect.bottom - rect.top);
  w->width.store(size != nullptr ? size[0] : rw);
  w->height.store(size != nullptr ? size[1] : rh);
  ZelkaConstraintsSetActualSize(&w->constraints, rw, rh);
}

// ---- The application's previews

namespace {

// The callback travels through the job as a plain void pointer and is cast back to this type, so
// it must match what the posting function accepts.
typedef void (*NativeShareDone)(const JexSharedVoidPtr*, const char*, int32_t);
typedef void (*NativeIconDone)(const JexSharedVoidPtr*, const char*);

// Returns false when the handle, a size or the callback is missing or null; the caller must not
// use the outputs then. The handle still belongs to the property set, so it is good for the length
// of the job.
bool ReadShareJob(JexProperties* properties, JexSharedVoidPtr** handle, JexSizeT* maxWidth,
                  JexSizeT* maxHeight, void** onComplete) {
  *handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  JexSizeT* w = JexPropertiesGetSizeT(properties, "maxWidth");
  JexSizeT* h = JexPropertiesGetSizeT(properties, "maxHeight");
  void** done = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (*handle == nullptr || JexSharedPtrIsNull(*handle) || w == nullptr || h == nullptr ||
      done == nullptr || *done == nullptr)
    return false;
  *maxWidth = *w;
  *maxHeight = *h;
  *onComplete = *done;
  return true;
}

// Fetches a preview frame, encodes it as text and hands it to the application with a result code.
void NativeSharePreviewJob(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadShareJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    ZelkaLocalWindowSharePreviewDataUriCallback(properties);  // logs and ends
    return;
  }
  JexAllocator* a = JexMemoryGetAllocator();
  JexString text;
  JexVideoFrame frame;
  if (JexStringConstructDefault(&text, a) == nullptr) return;
  JexVideoFrameConstructDefault(&frame, a);
  int32_t result = ZelkaLocalWindowShareGetPreviewFrame(handle, maxWidth, maxHeight, &frame);
  // Encoding is tried after a successful fetch alone, and its failure turns the success into a
  // failure. An earlier error code passes through unchanged.
  if (result == ZELKA_LOCALWINDOWSHAREPREVIEW_Success && !ZelkaVideoFrameToBase64(&frame, &text, a))
    result = ZELKA_LOCALWINDOWSHAREPREVIEW_Failure;
  // Anything but success comes with an empty string. The text is destructed right after the call,
  // so the application must copy what it wants to keep.
  zelkaapi::CallApp(reinterpret_cast<NativeShareDone>(onComplete), 
      handle, result == ZELKA_LOCALWINDOWSHAREPREVIEW_Success ? JexStringGetCStr(&text) : "",
      result);
  JexVideoFrameDestruct(&frame);
  JexStringDestruct(&text);
}

// Like the preview job, but its callback has no result code, so an empty string is the sign that
// no icon was found.
void NativeShareIconJob(JexProperties* properties) {
  JexSharedVoidPtr* handle;
  JexSizeT maxWidth, maxHeight;
  void* onComplete;
  if (!ReadShareJob(properties, &handle, &maxWidth, &maxHeight, &onComplete)) {
    ZelkaLocalWindowShareApplicationIconDataUriCallback(properties);  // logs and ends
    return;
  }
  JexString text;
  if (JexStringConstructDefault(&text, JexMemoryGetAllocator()) == nullptr) return;
  const bool got = ZelkaLocalWindowShareGetApplicationIcons(handle, maxWidth, maxHeight, &text);
  zelkaapi::CallApp(reinterpret_cast<NativeIconDone>(onComplete), handle, got ? JexStringGetCStr(&text) : "");
  JexStringDestruct(&text);
}

// Packs the sizes and the callback under the keys ReadShareJob looks for; a key changed in one
// place must change in the other. A null callback is refused here, before a job exists. True means
// the job was posted, and the outcome comes later through the callback.
bool PostShareJob(const JexSharedVoidPtr* share, JexSizeT maxWidth, JexSizeT maxHeight,
                  void* callback, ZelkaExecutorFunction job, const char* api) {
  ZelkaLocalWindowShare* w = ZelkaLocalWindowShareGet(share, api);
  if (w == nullptr || !ZelkaApiCheckArgument_(callback, api, "callback")) return false;
  JexProperties set;
  if (JexPropertiesConstruct(&set, JexMemoryGetAllocator()) == nullptr) return false;
  bool ok = JexPropertiesSetSizeT(&set, "maxWidth", maxWidth, false) &&
            JexPropertiesSetSizeT(&set, "maxHeight", maxHeight, false) &&
            JexPropertiesSetVoidPtr(&set, "onComplete", callback, false) &&
            ZelkaLocalMonitorPostJob_(share, &w->endpoint, job, &set);
  // Destructed on success and on failure, once the posting is over.
  JexPropertiesDestruct(&set);
  return ok;
}

}  // namespace

// Typed front for PostShareJob. NativeSharePreviewJob casts the callback back, so the job and the
// callback type here belong together.
bool ZelkaLocalWindowSharePostPreviewDataUriJob(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnPreviewDataUriCompleteNative onComplete, const char* api) {
  return PostShareJob(windowShare, maxWidth, maxHeight, (void*)onComplete, &NativeSharePreviewJob,
                      api);
}

// The same pairing for icons: this callback type goes with NativeShareIconJob.
bool ZelkaLocalWindowSharePostApplicationIconDataUriJob(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnApplicationIconDataUriCompleteNative onComplete, const char* api) {
  return PostShareJob(windowShare, maxWidth, maxHeight, (void*)onComplete, &NativeShareIconJob,
                      api);
}
