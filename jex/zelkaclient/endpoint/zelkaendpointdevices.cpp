// The endpoint's local devices: lists, device events, detection over the
// device layer's managers, the "EndpointAudioManager" thread and the
// whitelist of audio devices that cancel echo themselves.
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointoptions.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

using namespace zelkadevices;

// One audio report waiting for the "EndpointAudioManager" thread.
struct ZelkaEndpointAudioItem {
  // The last argument tells the handler that the endpoint could not be promoted; it then leaves
  // the devices alone and does only the clean-up that the manager's object still needs.
  void (*handler)(ZelkaEndpoint* endpoint, ZelkaEndpointDevices* devices, void* device,
                  bool gone);
  // A JexAudioCapturer or a JexAudioPlaybackDevice, depending on the handler. The item holds no
  // reference to it: the object stays valid because it is deleted only by the removal handlers,
  // which travel through the same queue after it. A default change may carry null.
  void* device;
  // The next report in arrival order, linked and read under queueLock.
  ZelkaEndpointAudioItem* next;
};

namespace zelkadevices {

// Compares object addresses, so two handles to one device match and equal names do not. Gives
// list->end when nothing matches, which callers must test before they use the result. The caller
// holds the lock of the list.
JexSharedPtr* Find(JexVector<JexSharedPtr>* list, const void* object) {
  JexSharedPtr* p = list->begin;
  while (p != list->end && p->object != object) ++p;
  return p;
}

// Does not look for an entry that is already there. When the vector cannot grow the device stays
// out of the list, and the event that brought it goes on without it.
bool Append(JexVector<JexSharedPtr>* list, const JexSharedVoidPtr* device) {
  if (JexVectorSharedVoidPtrPushBack(list, device)) return true;
  JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to add a device to a list");
  return false;
}

// Takes out the first entry with this object; false means it was not in the list. The erase drops
// the list's reference, so the caller needs a reference of its own to go on using the device.
bool Unlink(JexVector<JexSharedPtr>* list, const void* object) {
  JexSharedPtr* p = Find(list, object);
  if (p == list->end) return false;
  JexVectorSharedVoidPtrErase(list, p);
  return true;
}

// Callers pass null to clear a slot. The old reference is moved into a temporary by the swap and
// released with it, so the slot is already empty when the device loses that reference.
void Set(JexSharedVoidPtr* slot, const JexSharedVoidPtr* device) {
  if (IsEmpty(device)) {
    JexSharedVoidPtr empty;
    JexSharedVoidPtrConstructDefault(&empty);
    JexSharedPtrSwap(slot, &empty);
    JexSharedVoidPtrDestruct(&empty);
  } else {
    JexSharedVoidPtrAssign(slot, device);
  }
}

// "NONE" stands for no device, while an empty text stands for a device whose name cannot be had.
// The text can belong to the device, so it must be copied before the caller lets go of its
// reference, as SelectedName does.
const char* NameOf(int32_t kind, const JexSharedVoidPtr* device) {
  if (IsEmpty(device)) return "NONE";
  const char* name = nullptr;
  switch (kind) {
    case ZELKA_ENDPOINTLOCAL_Camera:
      name = ZelkaLocalCameraGetName(device);
      break;
    case ZELKA_ENDPOINTLOCAL_Microphone:
      name = ZelkaLocalMicrophoneGetName(device);
      break;
    case ZELKA_ENDPOINTLOCAL_Speaker:
      name = JexStringGetCStr(ZelkaLocalSpeakerGetName(static_cast<ZelkaLocalSpeaker*>(device->object)));
      break;
    case ZELKA_ENDPOINTLOCAL_Monitor:
      name = ZelkaLocalMonitorGetName(device);
      break;
    case ZELKA_ENDPOINTLOCAL_WindowShare: {
      // Window shares are reached through a table of functions, so both the table and its entry
      // are tested before the call.
      const ZelkaEndpointWindowShareOps* ops = ZelkaEndpointGetWindowShareOps_();
      if (ops != nullptr && ops->name != nullptr) name = ops->name(device);
      break;
    }
    default:
      break;
  }
  return name != nullptr ? name : "";
}

// Only the first count_ items have had their handle constructed by Add, so only those are
// destructed.
Outbox::~Outbox() {
  for (int i = 0; i < count_; ++i) JexSharedVoidPtrDestruct(&items_[i].device);
}

// Called while the endpoint's locks are held, so it only records what is to be told; Deliver does
// the telling later. The copied handle keeps the device alive until then, even when it leaves its
// list meanwhile.
void Outbox::Add(Kind kind, int32_t deviceKind, const JexSharedVoidPtr* device, int32_t value) {
  // The items are a fixed array, so recording needs no memory. A change beyond kCapacity is logged
  // and dropped, and the ones already recorded are still told.
  if (count_ == kCapacity) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Too many device changes at once; one is not told");
    return;
  }
  Item& item = items_[count_++];
  item.kind = kind;
  item.deviceKind = deviceKind;
  item.value = value;
  // Both texts start empty because only DeviceChanged and Error fill them, and Deliver passes them
  // on as they are.
  item.oldName[0] = item.newName[0] = '\0';
  if (IsEmpty(device))
    JexSharedVoidPtrConstructDefault(&item.device);
  else
    JexSharedVoidPtrConstructCopy(&item.device, device);
}

// The names are copied into the item because the devices they belong to may be gone by the time of
// Deliver. A name longer than the item's array is cut to fit.
void Outbox::DeviceChanged(int32_t deviceKind, const char* oldName, const char* newName) {
  Add(kDeviceChanged, deviceKind, nullptr);
  if (count_ == 0 || items_[count_ - 1].kind != kDeviceChanged) return;
  snprintf(items_[count_ - 1].oldName, sizeof(items_[0].oldName), "%s", oldName);
  snprintf(items_[count_ - 1].newName, sizeof(items_[0].newName), "%s", newName);
}

// An error has no fields of its own: the code travels in value and the operation's text in
// oldName, which is where Deliver reads them.
void Outbox::Error(int32_t code, const char* operation) {
  Add(kError, 0, nullptr, code);
  if (count_ == 0 || items_[count_ - 1].kind != kError) return;
  snprintf(items_[count_ - 1].oldName, sizeof(items_[0].oldName), "%s", operation);
}

namespace {

// The device handle of a typed device, for rooms.
bool Wrap(ZelkaEndpoint* e, int32_t kind, const JexSharedVoidPtr* device, JexSharedVoidPtr* out) {
  // Stays null for an unknown kind or a failed construction. out is then not constructed, so
  // callers destruct it only after true.
  JexSharedVoidPtr* made = nullptr;
  switch (kind) {
    case ZELKA_ENDPOINTLOCAL_Camera:
      made = ZelkaDeviceConstructFromLocalCamera(out, device, e->allocator);
      break;
    case ZELKA_ENDPOINTLOCAL_Microphone:
      made = ZelkaDeviceConstructFromLocalMicrophone(out, device, e->allocator);
      break;
    case ZELKA_ENDPOINTLOCAL_Speaker:
      made = ZelkaDeviceConstructFromLocalSpeaker(out, device, e->allocator);
      break;
    case ZELKA_ENDPOINTLOCAL_Monitor:
      made = ZelkaDeviceConstructFromLocalMonitor(out, device, e->allocator);
      break;
    case ZELKA_ENDPOINTLOCAL_WindowShare:
      made = ZelkaDeviceConstructFromLocalWindowShare(out, device, e->allocator);
      break;
    default:
      break;
  }
  if (made == nullptr)
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to wrap a local device to announce it");
  return made != nullptr;
}

}  // namespace

// Shows a local video source on a renderer or takes it off.
void OnRenderer(int32_t kind, const JexSharedVoidPtr* device, const JexSharedVoidPtr* renderer,
                bool add) {
  // The tables of cameras and monitors are called directly, window shares through their optional
  // functions. A kind without a picture, such as a speaker, falls to the default and does nothing.
  const ZelkaEndpointWindowShareOps* ops = nullptr;
  switch (kind) {
    case ZELKA_ENDPOINTLOCAL_Camera:
      if (add)
        ZelkaLocalCameraAddToLocalRenderer(device, renderer);
      else
        ZelkaLocalCameraRemoveFromLocalRenderer(device, renderer);
      break;
    case ZELKA_ENDPOINTLOCAL_Monitor:
      if (add)
        ZelkaLocalMonitorAddToLocalRenderer(device, renderer);
      else
        ZelkaLocalMonitorRemoveFromLocalRenderer(device, renderer);
      break;
    case ZELKA_ENDPOINTLOCAL_WindowShare:
      ops = ZelkaEndpointGetWindowShareOps_();
      if (ops == nullptr) break;
      if (add && ops->addToLocalRenderer != nullptr) ops->addToLocalRenderer(device, renderer);
      if (!add && ops->removeFromLocalRenderer != nullptr)
        ops->removeFromLocalRenderer(device, renderer);
      break;
    default:
      break;
  }
}

namespace {

// The renderers a video source is shown on or taken off: the selected ones,
// or also every other renderer of the endpoint.
void ForRenderers(ZelkaEndpoint* e, bool all, int32_t kind, const JexSharedVoidPtr* camera,
                  bool add) {
  // The lists are copied under rendererLock and the renderers are called after it is released, so
  // a renderer's own work does not run under that lock.
  JexVector<JexSharedPtr> renderers;
  JexVectorSharedVoidPtrConstructDefault(&renderers, e->allocator);
  {
    Hold hold(&e->energy.rendererLock);
    bool ok = JexVectorSharedVoidPtrAssign(&renderers, &e->energy.selectedRenderers) != nullptr;
    // The endpoint's renderers are appended to the selected ones without a check for duplicates,
    // so a renderer that is in both lists is visited twice.
    if (ok && all)
      ok = JexVectorSharedVoidPtrInsertRange(&renderers, renderers.end, e->energy.renderers.begin,
                                             e->energy.renderers.end);
    if (!ok) JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the renderer lists");
  }
  for (JexSharedPtr* r = renderers.begin; r != renderers.end; ++r) OnRenderer(kind, camera, r, add);
  JexVectorSharedVoidPtrDestruct(&renderers);
}

// Indexed by the ZELKA_ENDPOINTLOCAL_ kind, so the order must follow that enumeration: camera,
// microphone, monitor, window share, speaker.
const char* const kKindTexts[ZELKA_ENDPOINTLOCAL_COUNT] = {"LocalCamera", "LocalMicrophone",
                                                           "LocalMonitor", "LocalWindowShare",
                                                           "LocalSpeaker"};
// The device type given to ZelkaEndpointEventsNotifyMute for each kind, under the same index as
// kKindTexts. SelectedName knows cameras, microphones and speakers by the same numbers 0, 1 and 4.
const int32_t kMuteDeviceTypes[ZELKA_ENDPOINTLOCAL_COUNT] = {0, 1, 2, 3, 4};

// Whether a detected device was removed (a removed camera, microphone or
// speaker is disabled for good). An operation's outbox is delivered after
// the endpoint's lock is released, so a removal on another thread may have
// been told meanwhile: what the operation selected, showed or announced of
// that device is stale then and not told (the removal told the rest).
bool Gone(int32_t kind, const JexSharedVoidPtr* device) {
  // Reads the device's atomic enabled flag, so no lock is needed. Monitors and window shares
  // answer false, which means their items are told in every case. The device must not be empty,
  // since its object is read directly.
  switch (kind) {
    case ZELKA_ENDPOINTLOCAL_Camera:
      return !static_cast<ZelkaLocalCamera*>(device->object)->enabled.load();
    case ZELKA_ENDPOINTLOCAL_Microphone:
      return !static_cast<ZelkaLocalMicrophone*>(device->object)->enabled.load();
    case ZELKA_ENDPOINTLOCAL_Speaker:
      return !static_cast<ZelkaLocalSpeaker*>(device->object)->enabled.load();
    default:
      return false;
  }
}

void LogStale(int32_t kind, const JexSharedVoidPtr* device, const char* what) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s %s was removed meanwhile: %s",
               kKindTexts[kind], NameOf(kind, device), what);
}

}  // namespace

// Must be called with no endpoint lock held: it runs the application's callbacks and functions
// that take those locks themselves. Items are told in the order they were added, so a device's own
// event comes before the selection that followed from it.
void Outbox::Deliver() {
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e_->head, &self)) return;  // going away: nothing to tell
  for (int i = 0; i < count_; ++i) {
    Item& item = items_[i];
    // Callbacks get null rather than an empty handle when the item is about no device, for example
    // when a selection ends.
    const JexSharedVoidPtr* device = IsEmpty(&item.device) ? nullptr : &item.device;
    switch (item.kind) {
      // The state picks one of three callbacks: Added goes to onAdded, Removed to onRemoved, and
      // any other state to onStateUpdated together with its value. Each may be null when the
      // listener did not ask for it.
      case kFamily:
        ZelkaListenerFamilyRelay(&e_->localDevices.families[item.deviceKind],
                                 [&](const ZelkaEndpointLocalCallbacks& c) {
                                   if (item.value == ZELKA_DEVICESTATE_Added) {
                                     if (c.onAdded != nullptr)
                                       zelkaapi::CallApp(c.onAdded, &self, device);
                                   } else if (item.value == ZELKA_DEVICESTATE_Removed) {
                                     if (c.onRemoved != nullptr)
                                       zelkaapi::CallApp(c.onRemoved, &self, device);
                                   } else if (c.onStateUpdated != nullptr) {
                                     zelkaapi::CallApp(c.onStateUpdated, &self, device, item.value);
                                   }
                                 });
        break;
      case kSelected:
        // A null device means that nothing is selected now; it cannot become stale and is told
        // without this test.
        if (device != nullptr && Gone(item.deviceKind, device)) {
          LogStale(item.deviceKind, device, "its selection is not told");
          break;
        }
        ZelkaEndpointRaiseLocalDeviceSelected_(e_, item.deviceKind, device);
        // Removed while the application heard of it: what is selected now
        // is told after it, so the application's last word is not stale.
        if (device != nullptr && Gone(item.deviceKind, device)) {
          LogStale(item.deviceKind, device, "the selection now is told");
          // Filled by the getter of the kind with a reference of its own, possibly an empty one,
          // so it is destructed after the call.
          JexSharedVoidPtr now;
          if (item.deviceKind == ZELKA_ENDPOINTLOCAL_Camera)
            ZelkaEndpointGetSelectedCamera_(e_, &now);
          else if (item.deviceKind == ZELKA_ENDPOINTLOCAL_Microphone)
            ZelkaEndpointGetSelectedMicrophone_(e_, &now);
          else  // Gone knows no other kind
            ZelkaEndpointGetSelectedSpeaker_(e_, &now);
          ZelkaEndpointRaiseLocalDeviceSelected_(e_, item.deviceKind, IsEmpty(&now) ? nullptr : &now);
          JexSharedVoidPtrDestruct(&now);
        }
        break;
      case kAnnounce: {
        // For an announcement the value 0 means added. ZelkaEndpointAnnounceLocalDevice takes the
        // opposite sense, true for a device that goes away, hence the negation below.
        const bool added = item.value == 0;
        if (device != nullptr && added && Gone(item.deviceKind, device)) {
          LogStale(item.deviceKind, device, "it is not announced");
          break;
        }
        JexSharedVoidPtr wrapped;
        if (device != nullptr && Wrap(e_, item.deviceKind, device, &wrapped)) {
          ZelkaEndpointAnnounceLocalDevice(e_, &wrapped, !added);
          // Removed while it was being announced: the removal's own
          // announcement may have come first, so it is taken back here (a
          // second removal finds nothing).
          if (added && Gone(item.deviceKind, device)) {
            LogStale(item.deviceKind, device, "its announcement is taken back");
            ZelkaEndpointAnnounceLocalDevice(e_, &wrapped, true);
          }
          JexSharedVoidPtrDestruct(&wrapped);
        }
        break;
      }
      case kShow:
        if (device == nullptr) break;
        if (Gone(item.deviceKind, device)) {
          LogStale(item.deviceKind, device, "it is not shown");
          break;
        }
        // Shown on the selected renderers only. When the device turns out to be removed afterwards
        // it is taken off every renderer, because the removal's own kHideEverywhere may have run
        // before this item put it there.
        ForRenderers(e_, false, item.deviceKind, device, true);
        if (Gone(item.deviceKind, device)) ForRenderers(e_, true, item.deviceKind, device, false);
        break;
      case kHide:
      // Both kinds take the source off; kHideEverywhere also reaches the renderers that are not
      // selected. Neither tests Gone, since hiding a removed device is right as well.
      case kHideEverywhere:
        if (device != nullptr)
          ForRenderers(e_, item.kind == kHideEverywhere, item.deviceKind, device, false);
        break;
      case kDeviceChanged:
        ZelkaEndpointEventsNotifyDeviceChanged(e_, kKindTexts[item.deviceKind], item.oldName,
                                               item.newName);
        break;
      case kMute:
        ZelkaEndpointEventsNotifyMute(e_, kMuteDeviceTypes[item.deviceKind], item.value != 0, 2);
        break;
      // This and the next kind switch through the endpoint's public path, which is why they wait
      // here until the locks of the operation that asked for them are released.
      case kLeaveVirtualCamera:
        ZelkaEndpointSelectVirtualCamera(e_, nullptr);
        break;
      case kLeaveVirtualMicrophone:
        ZelkaEndpointSwitchToVirtualMicrophoneSimple_(e_, nullptr);
        break;
      case kLevel:
        if (device != nullptr) ZelkaEndpointPostLocalAudioLevel(e_, device, -100);
        break;
      case kError:
        // oldName carries the operation's text here, as Outbox::Error stored it.
        ZelkaEndpointRaiseError(e_, item.value, item.oldName);
        break;
      // The value 0 selects the device as a loopback source and any other value unselects it.
      case kLoopbackSource:
        if (device == nullptr) break;
        if (item.value == 0)
          ZelkaEndpointVirtualAudioSourceSelectAdvanced(e_, device, true);
        else
          ZelkaEndpointVirtualAudioSourceUnselectAdvanced(e_, device);
        break;
    }
  }
  JexSharedVoidPtrDestruct(&self);
}

namespace {

// Comes from the process's allocator, not the endpoint's, so that RunHandedStep can still free it
// after the endpoint has gone with the reference it held.
struct HandedStep {
  ZelkaEndpoint* endpoint;
  JexSharedVoidPtr self;  // keeps the endpoint until the step has run
  int32_t kind;
  // The kind's round when the step was handed over. The step compares it with the counter to see
  // whether a start has come in between.
  uint64_t round;
  DetectionStop step;
};

// The endpoint's reference is dropped after the step and before the block is freed. It may be the
// last one, and the endpoint then goes on this clean-up thread.
void RunHandedStep(void* data) {
  auto* h = static_cast<HandedStep*>(data);
  h->step(h->endpoint, h->kind, h->round);
  JexSharedVoidPtrDestruct(&h->self);
  JexAllocatorDeallocate(JexMemoryGetAllocator(), h, sizeof(*h));
}

// Runs step(e, kind, round) on a clean-up thread with the endpoint held:
// a detection stop (start false) or start asked for inside the kind's
// reports, logged once.
bool HandDetectionAway(ZelkaEndpoint* e, int32_t kind, uint64_t round, DetectionStop step,
                       bool start) {
  auto* h = static_cast<HandedStep*>(JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(HandedStep)));
  // False here tells the caller that nothing was handed over and nothing is left to free.
  // DeferStop then lets its caller stop on the spot.
  if (h == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to hand a detection %s over",
                  start ? "start" : "stop");
    return false;
  }
  *h = {e, {}, kind, round, step};
  // A failed promotion means that the endpoint is going away; self is not constructed then, so
  // only the block is returned.
  if (!ZelkaApiObjectPromote_(&e->head, &h->self)) {
    JexAllocatorDeallocate(JexMemoryGetAllocator(), h, sizeof(*h));
    return false;
  }
  // From here the clean-up thread owns the block and its reference. When the thread refuses, both
  // are undone here, as RunHandedStep will not run.
  if (!ZelkaExecutorRunOnCleanUpThread(&RunHandedStep, h)) {
    JexSharedVoidPtrDestruct(&h->self);
    JexAllocatorDeallocate(JexMemoryGetAllocator(), h, sizeof(*h));
    return false;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "%s detection %s once the report being told has ended",
               kind >= 0 && kind < ZELKA_ENDPOINTLOCAL_COUNT ? kKindTexts[kind] : "?",
               start ? "starts" : "stops");
  return true;
}

}  // namespace

bool HandStopAway(ZelkaEndpoint* e, int32_t kind, uint64_t round, DetectionStop stop) {
  return HandDetectionAway(e, kind, round, stop, false);
}

}  // namespace zelkadevices

namespace {

// ---------------------------------------------------------------------------
// Speakers report their states through a token: a speaker may outlive its
// endpoint, and its reports then find nothing.

std::mutex g_tokenMutex;
// Made by the first TokenAdd. The map holds plain pointers that keep no endpoint alive, so an
// entry may be used only while g_tokenMutex is held and must be removed before its endpoint goes.
std::map<uint64_t, ZelkaEndpoint*>* g_tokens = nullptr;  // under g_tokenMutex
// Starts at 1 and only grows, so a token is not given to a second endpoint: a speaker with an old
// token finds nothing instead of the wrong endpoint.
uint64_t g_nextToken = 1;

// Gives the endpoint a number that its speakers carry instead of a pointer to it. PlayerAdded
// hands it to each speaker, and ZelkaEndpointDevicesUndo takes it back.
uint64_t TokenAdd(ZelkaEndpoint* e) {
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  if (g_tokens == nullptr) g_tokens = new std::map<uint64_t, ZelkaEndpoint*>();
  uint64_t token = g_nextToken++;
  (*g_tokens)[token] = e;
  return token;
}

// Waits for a TokenPromote under way, so after it returns no report can reach the endpoint through
// this token any more.
void TokenRemove(uint64_t token) {
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  if (g_tokens != nullptr) g_tokens->erase(token);
}

// A strong reference to the endpoint of the token, when it is still alive.
bool TokenPromote(uint64_t token, JexSharedVoidPtr* strong) {
  // The lock is held over the promotion too. Without it the endpoint could be taken out of the map
  // and freed between the find and the promotion, which would then read freed memory.
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  if (g_tokens == nullptr) return false;
  auto found = g_tokens->find(token);
  return found != g_tokens->end() && ZelkaApiObjectPromote_(&found->second->head, strong);
}

// The context is the token itself cast to a pointer, for example token 3 as the address 3, and
// must not be dereferenced. A report for an endpoint that is gone ends at the failed promotion.
void ReportSpeakerState(void* context, const JexSharedVoidPtr* speaker, int32_t state) {
  JexSharedVoidPtr strong;
  if (!TokenPromote((uint64_t)(uintptr_t)context, &strong)) return;
  ZelkaEndpoint* e = static_cast<ZelkaEndpoint*>(strong.object);
  ZelkaEndpointDeviceManagerLocalSpeakerEvent(e, speaker, state);
  JexSharedVoidPtrDestruct(&strong);
}

// ---------------------------------------------------------------------------
// Device events.

bool Ignored(int32_t state) {
  // True for the two remote-control states and for numbers outside 0 to 20, for example 21 or -1.
  // Such an event is logged by its caller but not relayed to the application.
  return state == ZELKA_DEVICESTATE_ControlledByRemoteEntity ||
         state == ZELKA_DEVICESTATE_NotControlledByRemoteEntity || state > 20 || state < 0;
}

// ZelkaLocalCameraGet yields null for a handle without a usable camera, and the request is then
// left out. Callers have released the endpoint lock before this.
void Reconfigure(const JexSharedVoidPtr* camera) {
  ZelkaLocalCamera* c = ZelkaLocalCameraGet(camera, "ZelkaEndpointDeviceManagerLocalCameraEvent");
  if (c != nullptr) ZelkaLocalCameraReconfigureAsync(c);
}

// First brings the list up to date, then records the event, then works out what it means for the
// default and the selected camera. It tells nothing itself: everything goes to out, which the
// caller delivers.
void CameraEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* camera, int32_t state, Outbox* out) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local camera event: %s %s",
               NameOf(ZELKA_ENDPOINTLOCAL_Camera, camera), ZelkaDeviceStateToString(state));
  ZelkaEndpointDevices* d = &e->devices;
  if (state == ZELKA_DEVICESTATE_Added) {
    Hold hold(&e->lock);
    Append(&d->cameras, camera);
  } else if (state == ZELKA_DEVICESTATE_Removed) {
    {
      Hold hold(&e->lock);
      Unlink(&d->cameras, camera->object);
    }
    // Outside the endpoint lock on purpose: disabling waits for a start of the camera under way,
    // and that start's capturer events need the lock. Holding it here would deadlock.
    ZelkaLocalCameraDisable(camera);
  }
  if (Ignored(state)) return;
  // Recorded before any selection, so that the application hears of a camera before it hears that
  // the camera is selected.
  out->Add(Outbox::kFamily, ZELKA_ENDPOINTLOCAL_Camera, camera, state);
  switch (state) {
    case ZELKA_DEVICESTATE_Added: {
      {
        Hold hold(&e->lock);
        // A suspended camera is not offered as the default. With automatic selection off, as
        // during the first enumeration, the camera is only added to the list.
        if (!ZelkaLocalCameraIsSuspended(camera) && d->automaticCameraSelection)
          ChooseDefaultCamera(e, camera, out);
      }
      // An option that is absent counts as false, so control of the camera, by the user and from
      // remote, is off unless PTZ is set.
      bool ptz = ZelkaOptionsHas("PTZ") && ZelkaOptionsGetBool("PTZ");
      ZelkaLocalCameraShowCameraControl(camera, ptz);
      ZelkaLocalCameraAllowRemoteCameraControl(camera, ptz);
      ZelkaLocalCameraSetControlDigital(
          camera, ZelkaOptionsHas("ForceDigitalPTZ") && ZelkaOptionsGetBool("ForceDigitalPTZ"));
      break;
    }
    case ZELKA_DEVICESTATE_Removed: {
      Hold hold(&e->lock);
      // The default is dealt with before the selected camera, because the step after it switches
      // to whatever the default is by then.
      if (Same(&d->defaultCamera, camera)) {
        Set(&d->defaultCamera, nullptr);
        if (d->automaticCameraSelection) ChooseDefaultCamera(e, nullptr, out);
      }
      if (Same(&d->selectedCamera, camera)) {
        // Losing the selected camera turns automatic selection on again, even when the application
        // had chosen that camera itself, so that cameras arriving later can be picked.
        d->automaticCameraSelection = true;
        if (!IsEmpty(&d->defaultCamera)) {
          // A reference apart from the slot, so the argument stays valid when the switch changes
          // the default camera.
          JexSharedVoidPtr next;
          JexSharedVoidPtrConstructCopy(&next, &d->defaultCamera);
          SwitchCamera(e, &next, d->cameraPrivacy, out);
          JexSharedVoidPtrDestruct(&next);
        } else {
          ChooseDefaultCamera(e, nullptr, out);
        }
      }
      if (Same(&e->shares.videoContentShare, camera)) SwitchVideoContent(e, nullptr, out);
      // Recorded after the switches, so the removed camera comes off all renderers once the change
      // of selection has been told.
      out->Add(Outbox::kHideEverywhere, ZELKA_ENDPOINTLOCAL_Camera, camera);
      break;
    }
    case ZELKA_DEVICESTATE_Suspended: {
      {
        Hold hold(&e->lock);
        // Only the loss of the default camera calls for a new choice. A suspended camera that is
        // not the default leaves the selection as it was.
        if (d->automaticCameraSelection && Same(&d->defaultCamera, camera))
          ChooseDefaultCamera(e, nullptr, out);
      }
      Reconfigure(camera);
      break;
    }
    case ZELKA_DEVICESTATE_Unsuspended: {
      {
        Hold hold(&e->lock);
        // A camera that comes back is offered to the automatic choice just as a new one is.
        if (d->automaticCameraSelection) ChooseDefaultCamera(e, camera, out);
      }
      // Done once the endpoint lock is released, as in the suspended case above.
      Reconfigure(camera);
      break;
    }
    case ZELKA_DEVICESTATE_InUse:
    case ZELKA_DEVICESTATE_Available:
      Reconfigure(camera);
      break;
    default:
      break;
  }
}

// Works like CameraEvent, but the selection of microphones is guarded by microphoneLock, and the
// energy level is seen to at the end as well.
void MicrophoneEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone, int32_t state,
                     Outbox* out) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local microphone event: %s %s",
               NameOf(ZELKA_ENDPOINTLOCAL_Microphone, microphone), ZelkaDeviceStateToString(state));
  ZelkaEndpointDevices* d = &e->devices;
  if (state == ZELKA_DEVICESTATE_Added) {
    Hold hold(&e->lock);
    Append(&d->microphones, microphone);
    // Without the option the boost limit is 0. It is set before the Added event is told, so the
    // application does not meet a microphone without its limit.
    double level = ZelkaOptionsHas("microphoneMaxBoostLevel")
                       ? ZelkaOptionsGetFloat64("microphoneMaxBoostLevel")
                       : 0.0;
    ZelkaLocalMicrophoneSetMaxBoostLevel(microphone, (float)level);
  } else if (state == ZELKA_DEVICESTATE_Removed) {
    Hold hold(&e->lock);
    // The microphone leaves the list and is disabled under one hold of the lock, so no other
    // thread finds a disabled microphone in the list.
    Unlink(&d->microphones, microphone->object);
    ZelkaLocalMicrophoneDisable(microphone);
  }
  if (!Ignored(state)) {
    out->Add(Outbox::kFamily, ZELKA_ENDPOINTLOCAL_Microphone, microphone, state);
    if (state == ZELKA_DEVICESTATE_Added) {
      uint64_t volume = ZelkaOptionsHas("minMicrophoneVolume")
                            ? ZelkaOptionsGetUint64("minMicrophoneVolume")
                            : 0;
      for (JexSharedPtr* m = d->microphones.begin; m != d->microphones.end; ++m)
        ZelkaLocalMicrophoneSetMinMicrophoneVolume(m, (int32_t)volume);
    } else if (state == ZELKA_DEVICESTATE_Removed) {
      // The selection lets go of the microphone first, then its sinks are detached, then a content
      // share that used it is ended.
      DropMicrophone(e, microphone, out);
      ZelkaEndpointDetachMicrophoneSinks(e, microphone);
      bool shared;
      {
        // Only the comparison needs the endpoint lock. It is released before SwitchAudioContent
        // runs, which is why the answer is kept in a local.
        Hold hold(&e->lock);
        shared = Same(&e->shares.audioContentShare, microphone);
      }
      if (shared) SwitchAudioContent(e, nullptr, out);
    } else if (state == ZELKA_DEVICESTATE_DefaultChanged) {
      // microphoneLock guards the default and the selected microphone. Where both locks are needed
      // it is taken before the endpoint lock, as OpsForEach does.
      Hold hold(&e->virtualSources.microphoneLock);
      Set(&d->defaultMicrophone, microphone);
      // The new default is remembered in any case, but the microphone in use changes only while
      // the selection follows the default.
      if (d->microphoneFollowsDefault)
        SwitchMicrophone(e, microphone, d->microphonePrivacy, false, out);
    }
  }
  // Stands outside the Ignored test, so a remote-control state, which adds no family item, still
  // adds this one. Added, Started and Resumed are left out because the microphone may deliver
  // levels of its own then.
  if (state != ZELKA_DEVICESTATE_Added && state != ZELKA_DEVICESTATE_Started &&
      state != ZELKA_DEVICESTATE_Resumed)
    out->Add(Outbox::kLevel, ZELKA_ENDPOINTLOCAL_Microphone, microphone);
}

void SpeakerEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker, int32_t state,
                  Outbox* out) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local speaker event: %s %s",
               NameOf(ZELKA_ENDPOINTLOCAL_Speaker, speaker), ZelkaDeviceStateToString(state));
  ZelkaEndpointDevices* d = &e->devices;
  // The object is used directly, so the speaker must not be empty;
  // ZelkaEndpointDeviceManagerLocalSpeakerEvent tests that before it calls.
  auto* s = static_cast<ZelkaLocalSpeaker*>(speaker->object);
  if (state == ZELKA_DEVICESTATE_Added) {
    Hold hold(&e->lock);
    Append(&d->speakers, speaker);
  } else if (state == ZELKA_DEVICESTATE_Removed) {
    Hold hold(&e->lock);
    Unlink(&d->speakers, speaker->object);
    ZelkaLocalSpeakerDisable(s);
  }
  if (Ignored(state)) return;
  out->Add(Outbox::kFamily, ZELKA_ENDPOINTLOCAL_Speaker, speaker, state);
  // Held over the whole rest, so the default, the selection and speakerFollowsDefault change
  // together. The results go to out and are told after the lock is released.
  Hold hold(&e->lock);
  if (state == ZELKA_DEVICESTATE_Removed) {
    if (Same(&d->defaultSpeaker, speaker)) {
      Set(&d->defaultSpeaker, nullptr);
      SwitchSpeaker(e, nullptr, d->speakerPrivacy, true, out);
    }
    if (Same(&d->selectedSpeaker, speaker)) {
      // With its speaker gone the selection follows the default again, even after a choice by the
      // application. If the removed speaker was the default too, the slot was cleared just above
      // and next is empty.
      d->speakerFollowsDefault = true;
      JexSharedVoidPtr next;
      JexSharedVoidPtrConstructCopy(&next, &d->defaultSpeaker);
      SwitchSpeaker(e, &next, d->speakerPrivacy, true, out);
      JexSharedVoidPtrDestruct(&next);
    }
  } else if (state == ZELKA_DEVICESTATE_DefaultChanged) {
    // The default is recorded even while the application's own choice is in use, so that a later
    // return to the default finds the right speaker.
    Set(&d->defaultSpeaker, speaker);
    if (d->speakerFollowsDefault) SwitchSpeaker(e, speaker, d->speakerPrivacy, false, out);
  }
}

// The device of a kind that wraps a device-layer object, as a new reference
// (false when none does).
template <typename Test>
bool FindWrapping(ZelkaEndpoint* e, JexVector<JexSharedPtr>* list, Test holds,
                  JexSharedVoidPtr* out) {
  // The test runs for each entry under the endpoint lock, so it must not take a lock that comes
  // before it. The reference made below keeps the device valid after the lock is released.
  Hold hold(&e->lock);
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
    if (holds(p)) {
      // out is constructed only on a match. A caller that destructs it in every case has to
      // construct it empty beforehand, as OnCameraReport does.
      JexSharedVoidPtrConstructCopy(out, p);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Device-layer notifications.

bool Promote(ZelkaEndpoint* e, JexSharedVoidPtr* strong) {
  return ZelkaApiObjectPromote_(&e->head, strong);
}

// Camera manager reports being told on this thread (any endpoint's: the
// managers share one list of listeners, which a start or stop changes).
thread_local int t_cameraReports = 0;

// Cameras get the timer manager of the transport that the client shares, not one of the endpoint's
// own.
JexTimerManager* Timers() { return ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport()); }

void OnCameraReport(ZelkaEndpoint* e, uint32_t event, JexVideoCapturer* capturer);

// A camera manager's report, with the manager's locks held: what the
// application does in its callbacks meanwhile knows it runs inside one.
void OnCamera(JexVideoCapturerManager*, uint32_t event, JexVideoCapturer* capturer,
              void* userData) {
  // A count and not a flag, so that the end of a report told inside another one does not make the
  // outer one look finished.
  ++t_cameraReports;
  OnCameraReport(static_cast<ZelkaEndpoint*>(userData), event, capturer);
  --t_cameraReports;
}

// Turns the manager's event number into a device state, brings the camera itself up to date first,
// and then sends the state through ZelkaEndpointDeviceManagerLocalCameraEvent.
void OnCameraReport(ZelkaEndpoint* e, uint32_t event, JexVideoCapturer* capturer) {
  JexSharedVoidPtr self;
  // The capturer is tested before the promotion, so this return leaves no reference behind.
  if (capturer == nullptr || !Promote(e, &self)) return;
  ZelkaEndpointDevices* d = &e->devices;
  JexSharedVoidPtr camera;
  // Constructed empty so that it can be released at the end on every path, also when no camera was
  // found or made.
  JexSharedVoidPtrConstructDefault(&camera);
  auto holds = [capturer](const JexSharedVoidPtr* c) {
    return ZelkaLocalCameraIsVideoCapturer(c, capturer);
  };
  // Stays -1 when there is nothing to tell: an unknown event, a capturer without a camera, or a
  // change that was already told.
  int32_t state = -1;
  // Event 0 brings a capturer that has no camera yet, so only 1 to 8 are looked up. The short
  // circuit spares other events the search and the lock.
  bool found = event >= 1 && event <= 8 && FindWrapping(e, &d->cameras, holds, &camera);
  switch (event) {
    case 0:
      if (ZelkaLocalCameraConstruct(&camera, &self, capturer, Timers(), e->allocator) !=
          nullptr) {
        // Told from here and not through state, because the nudge settings below have to follow
        // the Added event, which sets the camera's control options.
        ZelkaEndpointDeviceManagerLocalCameraEvent(e, &camera, ZELKA_DEVICESTATE_Added);
        // A camera starts with nudges of a tenth of a second; the
        // configuration for its model, when there is one, comes after (so
        // that it is not overwritten).
        ZelkaLocalCameraSetNudgeTimes(&camera, 100000000, 100000000, 100000000);
        ZelkaEndpointApplyCameraNudgeConfiguration_(e, &camera);
      } else {
        JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to construct the local camera");
      }
      break;
    case 1:
      if (found) {
        // The camera lets go of the capturer before the removal is told, since the manager may
        // free the capturer once this report has returned.
        ZelkaLocalCameraDisableIfVideoCapturer(&camera, capturer);
        state = ZELKA_DEVICESTATE_Removed;
      }
      break;
    case 3:
    case 7:
      // Both events leave the camera unusable and suspend it; only the state that is told differs.
      // Event 7, for example, suspends the camera and tells InUse, and event 8 undoes it with
      // Available.
      if (found) {
        ZelkaLocalCameraSetSuspended(&camera, true);
        state = event == 3 ? ZELKA_DEVICESTATE_Suspended : ZELKA_DEVICESTATE_InUse;
      }
      break;
    case 4:
    case 8:
      if (found) {
        ZelkaLocalCameraSetSuspended(&camera, false);
        state = event == 4 ? ZELKA_DEVICESTATE_Unsuspended : ZELKA_DEVICESTATE_Available;
      }
      break;
    case 5:
    case 6: {
      // The camera reports the same change when it started or stopped the
      // capture itself: whichever comes first is told.
      int32_t change = event == 5 ? ZELKA_DEVICESTATE_Started : ZELKA_DEVICESTATE_Stopped;
      // ZelkaLocalCameraTakeState_ lets only one of the two reports of a change through; when it
      // refuses, state stays -1 and nothing is told.
      if (found && ZelkaLocalCameraTakeState_(&camera, change)) state = change;
      break;
    }
    default:
      break;
  }
  if (state >= 0) ZelkaEndpointDeviceManagerLocalCameraEvent(e, &camera, state);
  // The manager's lock is held: a last reference (a camera removed
  // meanwhile) is destructed on a clean-up thread, where stopping it takes
  // no lock after the manager's.
  ZelkaExecutorReleaseAway(&camera);
  ZelkaExecutorReleaseAway(&self);
}

// Audio handlers: (endpoint, devices, device); gone is set when the
// endpoint is no longer alive (only a removed device is still deleted).
void CapturerAdded(ZelkaEndpoint* e, ZelkaEndpointDevices*, void* device, bool gone) {
  // With the endpoint gone there is no one to own a microphone, so none is made.
  if (gone) return;
  JexSharedVoidPtr self, microphone;
  if (!Promote(e, &self)) return;
  // Once the Added event has put its copy in the endpoint's list, this function's own reference is
  // dropped. When the construction fails there is no handle to destruct.
  if (ZelkaLocalMicrophoneConstruct(&microphone, &self, static_cast<JexAudioCapturer*>(device),
                                    e->allocator) != nullptr) {
    ZelkaEndpointDeviceManagerLocalMicrophoneEvent(e, &microphone, ZELKA_DEVICESTATE_Added);
    JexSharedVoidPtrDestruct(&microphone);
  } else {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to construct the local microphone");
  }
  // If this is the last reference, the endpoint's tear-down joins the audio thread, which may be
  // the calling thread. The release therefore goes to a clean-up thread.
  ZelkaExecutorReleaseAway(&self);
}

// The only place where a removed capturer is deleted, so it must run once for each removal, with
// or without a living endpoint.
void CapturerRemoved(ZelkaEndpoint* e, ZelkaEndpointDevices* d, void* device, bool gone) {
  auto* capturer = static_cast<JexAudioCapturer*>(device);
  if (!gone) {
    JexSharedVoidPtr microphone;
    auto holds = [capturer](const JexSharedVoidPtr* m) {
      return ZelkaLocalMicrophoneHoldsCapturer(m, capturer);
    };
    if (FindWrapping(e, &d->microphones, holds, &microphone)) {
      // The microphone has to give up the capturer before the delete below, or it would keep a
      // pointer to freed memory. Others may still hold references to the microphone itself.
      ZelkaLocalMicrophoneDisableIfAudioCapturer(&microphone, capturer);
      ZelkaEndpointDeviceManagerLocalMicrophoneEvent(e, &microphone, ZELKA_DEVICESTATE_Removed);
      JexSharedVoidPtrDestruct(&microphone);
    }
  }
  JexAudioCapturerManagerDeleteCapturer(&d->captureManager, capturer);
}

void CapturerDefault(ZelkaEndpoint* e, ZelkaEndpointDevices* d, void* device, bool gone) {
  // A change to no default device is passed over, so the default microphone remembered before
  // stays in place.
  if (gone || device == nullptr) return;
  auto* capturer = static_cast<JexAudioCapturer*>(device);
  JexSharedVoidPtr microphone;
  auto holds = [capturer](const JexSharedVoidPtr* m) {
    return ZelkaLocalMicrophoneHoldsCapturer(m, capturer);
  };
  if (FindWrapping(e, &d->microphones, holds, &microphone)) {
    ZelkaEndpointDeviceManagerLocalMicrophoneEvent(e, &microphone,
                                                   ZELKA_DEVICESTATE_DefaultChanged);
    JexSharedVoidPtrDestruct(&microphone);
  }
}

// Needs no reference to the endpoint for the speaker: what the speaker gets is the executor and
// the token, so it can outlive the endpoint without keeping it alive.
void PlayerAdded(ZelkaEndpoint* e, ZelkaEndpointDevices* d, void* device, bool gone) {
  if (gone) return;
  ZelkaLocalSpeakerEndpoint owner;
  JexSharedPtrConstructCopy(&owner.executor, &e->executor);
  owner.reportState = &ReportSpeakerState;
  // ReportSpeakerState turns this back into the endpoint. A pointer to the endpoint here would
  // dangle once the endpoint is gone.
  owner.context = (void*)(uintptr_t)d->speakerToken;
  JexSharedVoidPtr speaker;
  if (ZelkaLocalSpeakerConstruct(&speaker, &owner, static_cast<JexAudioPlaybackDevice*>(device),
                                 e->allocator) != nullptr) {
    ZelkaEndpointDeviceManagerLocalSpeakerEvent(e, &speaker, ZELKA_DEVICESTATE_Added);
    JexSharedVoidPtrDestruct(&speaker);
  } else {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to construct the local speaker");
  }
  JexSharedPtrDestruct(&owner.executor);
}

// Keeps the same order as CapturerRemoved: the speaker lets go of the playback device, the removal
// is told, and only then does the manager delete the device. The delete also runs when the
// endpoint is gone.
void PlayerRemoved(ZelkaEndpoint* e, ZelkaEndpointDevices* d, void* device, bool gone) {
  auto* playback = static_cast<JexAudioPlaybackDevice*>(device);
  if (!gone) {
    JexSharedVoidPtr speaker;
    auto holds = [playback](const JexSharedVoidPtr* s) {
      return ZelkaLocalSpeakerHoldsPlaybackDevice(static_cast<ZelkaLocalSpeaker*>(s->object),
                                                  playback);
    };
    if (FindWrapping(e, &d->speakers, holds, &speaker)) {
      ZelkaLocalSpeakerDisableIfAudioPlaybackDevice(static_cast<ZelkaLocalSpeaker*>(speaker.object),
                                                    playback);
      ZelkaEndpointDeviceManagerLocalSpeakerEvent(e, &speaker, ZELKA_DEVICESTATE_Removed);
      JexSharedVoidPtrDestruct(&speaker);
    }
  }
  JexAudioPlaybackManagerDeletePlaybackDevice(&d->playbackManager, playback);
}

void PlayerDefault(ZelkaEndpoint* e, ZelkaEndpointDevices* d, void* device, bool gone) {
  // As with capturers, a default change without a device leaves the remembered default speaker as
  // it is.
  if (gone || device == nullptr) return;
  auto* playback = static_cast<JexAudioPlaybackDevice*>(device);
  JexSharedVoidPtr speaker;
  auto holds = [playback](const JexSharedVoidPtr* s) {
    return ZelkaLocalSpeakerHoldsPlaybackDevice(static_cast<ZelkaLocalSpeaker*>(s->object),
                                                playback);
  };
  if (FindWrapping(e, &d->speakers, holds, &speaker)) {
    ZelkaEndpointDeviceManagerLocalSpeakerEvent(e, &speaker, ZELKA_DEVICESTATE_DefaultChanged);
    JexSharedVoidPtrDestruct(&speaker);
  }
}

typedef void (*AudioHandler)(ZelkaEndpoint*, ZelkaEndpointDevices*, void*, bool);

// Runs one audio report with the endpoint promoted (or as gone).
void RunAudio(ZelkaEndpoint* e, AudioHandler handler, void* device) {
  // A failed promotion does not skip the handler: removals must still delete their object. The
  // endpoint's memory is valid even then, because its tear-down waits for the audio thread before
  // it destructs the managers.
  JexSharedVoidPtr self;
  bool alive = Promote(e, &self);
  handler(e, &e->devices, device, !alive);
  if (alive) ZelkaExecutorReleaseAway(&self);
}

// Hands an audio report to the thread while microphone detection runs; it
// runs at once otherwise, and also when the queue has stopped meanwhile.
void Dispatch(ZelkaEndpoint* e, AudioHandler handler, void* device, const char* name) {
  ZelkaEndpointDevices* d = &e->devices;
  // Read without a lock. A stop that turns the queue off just after this is caught by the test of
  // queueStopped under queueLock below.
  if (d->useQueue.load()) {
    auto* item = static_cast<ZelkaEndpointAudioItem*>(
        JexAllocatorAllocate(e->allocator, sizeof(ZelkaEndpointAudioItem)));
    if (item == nullptr) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Failed to send the %s event to the queue for processing.", name);
      // Without memory for an item, an added device or a default change is lost, but a removal is
      // run on the reporting thread, since otherwise the object would not be deleted.
      if (handler == &CapturerRemoved || handler == &PlayerRemoved) RunAudio(e, handler, device);
      return;
    }
    *item = {handler, device, nullptr};
    bool queued = false;
    {
      Hold hold(&d->queueLock);
      // Tested and appended under one hold of queueLock. An item that gets in before the stop is
      // therefore seen by the thread, which empties the queue before it ends.
      if (!d->queueStopped) {
        if (d->queueTail != nullptr)
          d->queueTail->next = item;
        else
          d->queueHead = item;
        d->queueTail = item;
        queued = true;
        JexConditionNotify(&d->queueChanged);
      }
    }
    if (queued) return;
    // The queue was stopped after useQueue was read: the item is given back and the report runs
    // below on this thread.
    JexAllocatorDeallocate(e->allocator, item, sizeof(*item));
  }
  RunAudio(e, handler, device);
}

// Maps event 0 to added, 1 to removed and 2 to a changed default. Null is let through only for the
// default change, whose handler tests for it; other events are ignored.
void OnCapture(JexAudioCapturerManager*, uint32_t event, JexAudioCapturer* capturer,
               void* userData) {
  auto* e = static_cast<ZelkaEndpoint*>(userData);
  if (event == 0 && capturer != nullptr)
    Dispatch(e, &CapturerAdded, capturer, "CapturerAdded");
  else if (event == 1 && capturer != nullptr)
    Dispatch(e, &CapturerRemoved, capturer, "CapturerRemoved");
  else if (event == 2)
    Dispatch(e, &CapturerDefault, capturer, "DefaultCapturerDeviceChanged");
}

// Uses the same event numbers as OnCapture. Playback reports share the queue and the thread with
// capture reports, so the two kinds are handled in one order of arrival.
void OnPlayback(JexAudioPlaybackManager*, uint32_t event, JexAudioPlaybackDevice* device,
                void* userData) {
  auto* e = static_cast<ZelkaEndpoint*>(userData);
  if (event == 0 && device != nullptr)
    Dispatch(e, &PlayerAdded, device, "PlayerAdded");
  else if (event == 1 && device != nullptr)
    Dispatch(e, &PlayerRemoved, device, "PlayerRemoved");
  else if (event == 2)
    Dispatch(e, &PlayerDefault, device, "DefaultPlayerDeviceChanged");
}

// ---------------------------------------------------------------------------
// The "EndpointAudioManager" thread.

void* AudioThread(JexThread*, void* argument) {
  auto* e = static_cast<ZelkaEndpoint*>(argument);
  ZelkaEndpointDevices* d = &e->devices;
  for (;;) {
    ZelkaEndpointAudioItem* item;
    {
      // The wait ends with an item or with the stop, and the item is looked at first. With two
      // items left at a stop, for example, the loop runs twice more and ends on the third pass.
      Hold hold(&d->queueLock);
      while (d->queueHead == nullptr && !d->queueStopped) JexConditionWait(&d->queueChanged);
      item = d->queueHead;
      if (item == nullptr) break;  // stopped and empty
      d->queueHead = item->next;
      // A tail left pointing at the last item would make the next Dispatch link its item to freed
      // memory.
      if (d->queueHead == nullptr) d->queueTail = nullptr;
      // Set under the same lock that took the item off, so ZelkaEndpointGetAudioQueueLength_ does
      // not miss a report between the queue and its handler.
      d->queueBusy = true;
    }
    // Runs without queueLock, so the managers can go on queuing reports while the application is
    // told of this one.
    RunAudio(e, item->handler, item->device);
    JexAllocatorDeallocate(e->allocator, item, sizeof(*item));
    d->queueBusy = false;
  }
  return nullptr;
}

bool StartAudioThread(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  Hold hold(&d->threadLock);
  // Microphone and speaker detection share this thread, so the second of them to start finds it
  // running.
  if (d->threadStarted) return true;
  {
    Hold queue(&d->queueLock);
    // Has to be cleared before the thread starts: a thread that found the queue stopped and empty
    // would end at once.
    d->queueStopped = false;
  }
  if (JexThreadConstruct(&d->thread, "EndpointAudioManager", JexThreadGetNormalPriority(), nullptr,
                         &AudioThread, e) == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to create the EndpointAudioManager thread");
    return false;
  }
  if (!JexThreadStart(&d->thread)) {
    // threadStarted is still false here, so StopAudioThread would not clean the thread object up;
    // it is destructed on the spot.
    JexThreadDestruct(&d->thread);
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to start the EndpointAudioManager thread");
    return false;
  }
  d->threadStarted = true;
  return true;
}

// The thread handles what is still queued before it ends.
void StopAudioThread(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  // Held over the join, so a start at the same time waits until the old thread is gone before it
  // constructs a new one in the same place. The audio thread itself must not call this, as it
  // would wait for its own end.
  Hold hold(&d->threadLock);
  if (!d->threadStarted) return;
  d->threadStarted = false;
  {
    Hold queue(&d->queueLock);
    d->queueStopped = true;
    // Wakes the thread when it waits on an empty queue; without this the join below would not
    // return.
    JexConditionNotifyAll(&d->queueChanged);
  }
  JexThreadJoin(&d->thread);
  JexThreadDestruct(&d->thread);
}

// ---------------------------------------------------------------------------
// Detection steps.

// Whether the calling thread is telling reports of the kind's detection,
// which a stop would wait for: inside a camera manager's report, or on the
// endpoint's audio thread.
bool Reporting(ZelkaEndpoint* e, int32_t kind) {
  // For cameras the test is per thread and counts the reports of any endpoint. For the audio kinds
  // it asks whether this is the endpoint's own thread, so a report that Dispatch runs on a
  // manager's thread does not count.
  if (kind == ZELKA_ENDPOINTLOCAL_Camera) return t_cameraReports > 0;
  return JexThreadGetCurrent() == &e->devices.thread;
}

// Any kind other than camera and microphone gets the speaker counter, so only the three kinds
// detected here may be passed.
std::atomic<uint64_t>* RoundOf(ZelkaEndpointDevices* d, int32_t kind) {
  return kind == ZELKA_ENDPOINTLOCAL_Camera       ? &d->cameraRound
         : kind == ZELKA_ENDPOINTLOCAL_Microphone ? &d->microphoneRound
                                                  : &d->speakerRound;
}

bool StartCameras(ZelkaEndpoint* e);
bool StartMicrophones(ZelkaEndpoint* e);
bool StartSpeakers(ZelkaEndpoint* e);
void StopCameras(ZelkaEndpoint* e, uint64_t round = 0);
void StopMicrophones(ZelkaEndpoint* e, uint64_t round = 0);
void StopSpeakers(ZelkaEndpoint* e, uint64_t round = 0);

// The stop handed to a clean-up thread; a start inside the reports while
// it was under way (counted without the lock) starts the detection again.
void StopAtRound(ZelkaEndpoint* e, int32_t kind, uint64_t round) {
  // Example: a stop is handed over at round 5. While it waits for the reports to end, a start
  // inside one sees the detection still running and makes the round 6. The stop then finishes, 6
  // differs from 5 and the detection is off, so it is started again.
  ZelkaEndpointDevices* d = &e->devices;
  if (kind == ZELKA_ENDPOINTLOCAL_Camera) {
    StopCameras(e, round);
    if (d->cameraRound.load() != round && !d->cameraDetection.load()) StartCameras(e);
  } else if (kind == ZELKA_ENDPOINTLOCAL_Microphone) {
    StopMicrophones(e, round);
    if (d->microphoneRound.load() != round && !d->microphoneDetection.load()) StartMicrophones(e);
  } else {
    StopSpeakers(e, round);
    if (d->speakerRound.load() != round && !d->speakerDetection.load()) StartSpeakers(e);
  }
}

// True when the stop went to a clean-up thread; false when the caller
// stops at once.
bool DeferStop(ZelkaEndpoint* e, int32_t kind) {
  // The hand-over is tried only inside a report. If it fails, the result is false as well and the
  // caller stops on its own thread.
  return Reporting(e, kind) &&
         HandStopAway(e, kind, RoundOf(&e->devices, kind)->load(), &StopAtRound);
}

// The start handed to a clean-up thread from the audio thread.
void StartHandedOver(ZelkaEndpoint* e, int32_t kind, uint64_t) {
  // The round is not looked at: a start is carried out whatever came in between, and it does no
  // harm when the detection already runs.
  if (kind == ZELKA_ENDPOINTLOCAL_Microphone)
    StartMicrophones(e);
  else
    StartSpeakers(e);
}

// A start inside the kind's reports: the detection runs (the start counts
// a round, so that a stop handed over before it leaves it running), or it
// cannot start there. The audio kinds' start goes to a clean-up thread
// (true once handed over): the detection lock it takes is held by a stop
// that joins the audio thread meanwhile.
bool StartWhileReporting(ZelkaEndpoint* e, int32_t kind, const std::atomic<bool>* running) {
  if (running->load()) {
    // Without this count, a stop that was handed over earlier in the same report would still find
    // its own round and end the detection that this start asks for.
    ++*RoundOf(&e->devices, kind);
    return true;
  }
  if (kind != ZELKA_ENDPOINTLOCAL_Camera)
    return HandDetectionAway(e, kind, RoundOf(&e->devices, kind)->load(), &StartHandedOver, true);
  JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                  "Local camera detection cannot start inside a camera report");
  return false;
}

// Asking again while detection runs is allowed; it only counts a round. The result tells whether
// detection runs after the call, not whether this call started it.
bool StartCameras(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  if (Reporting(e, ZELKA_ENDPOINTLOCAL_Camera))
    return StartWhileReporting(e, ZELKA_ENDPOINTLOCAL_Camera, &d->cameraDetection);
  Hold hold(&d->cameraDetectionLock);
  // Counted even when detection already runs. With a stop handed over at round 5, this start makes
  // it 6, and StopCameras(e, 5) then returns without stopping.
  ++d->cameraRound;
  if (!d->cameraDetection) {
    // The manager gets the plain endpoint pointer, so it must be stopped before the endpoint goes;
    // OnCameraReport promotes the pointer for each report.
    if (JexVideoCapturerManagerStart(&d->videoManager, &OnCamera, e)) {
      d->cameraDetection = true;
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Start local camera detection");
    }
  }
  if (!d->cameraDetection)
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Local camera detection failed");
  return d->cameraDetection;
}

// round: a stop handed over at that round (0: any), skipped when a start
// came after it.
void StopCameras(ZelkaEndpoint* e, uint64_t round) {
  ZelkaEndpointDevices* d = &e->devices;
  // Tested before the lock is taken. Inside a report the manager's locks are held, and waiting
  // here for a stop that in turn waits for the report would not end.
  if (DeferStop(e, ZELKA_ENDPOINTLOCAL_Camera)) return;
  Hold hold(&d->cameraDetectionLock);
  // Tested under the lock, so a start cannot slip in between the comparison and the stop.
  if (!d->cameraDetection || (round != 0 && d->cameraRound.load() != round)) return;
  JexVideoCapturerManagerStop(&d->videoManager);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local camera detection stopped");
  // Cleared only after the manager has stopped. A start inside a report during the stop still sees
  // the detection running and counts a round, which is what StopAtRound looks for.
  d->cameraDetection = false;
}

bool StartMicrophones(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  if (Reporting(e, ZELKA_ENDPOINTLOCAL_Microphone))
    return StartWhileReporting(e, ZELKA_ENDPOINTLOCAL_Microphone, &d->microphoneDetection);
  // One lock for both audio kinds, since they share the thread and the choice whether reports are
  // queued.
  Hold hold(&d->detectionLock);
  ++d->microphoneRound;
  if (d->microphoneDetection) {
    // StopSpeakers turns the queue off for both kinds, even while microphones are detected; asking
    // for microphones again turns it on. If the thread is not running, Dispatch finds the queue
    // stopped and runs the report at once.
    d->useQueue = true;
    return true;
  }
  // The thread comes first, so that it is ready when useQueue is set below. Reports told while the
  // manager is still starting are run at once, because the queue is not in use yet.
  if (StartAudioThread(e)) {
    if (JexAudioCapturerManagerConstruct(&d->captureManager, JexMemoryGetAllocator()) !=
        nullptr) {
      if (JexAudioCapturerManagerStart(&d->captureManager, &OnCapture, e)) {
        d->captureManagerMade = true;
        d->microphoneDetection = true;
      } else {
        // captureManagerMade stays false, so StopMicrophones will not touch the manager and a
        // later start can construct it anew.
        JexAudioCapturerManagerDestruct(&d->captureManager);
      }
    }
  }
  JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Start local microphone detection: %s",
                  d->microphoneDetection ? "started" : "failed");
  // Set last, after detection has started or failed, so no report is queued for a detection that
  // does not run.
  d->useQueue = d->microphoneDetection.load();
  return d->microphoneDetection;
}

bool StartSpeakers(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  if (Reporting(e, ZELKA_ENDPOINTLOCAL_Speaker))
    return StartWhileReporting(e, ZELKA_ENDPOINTLOCAL_Speaker, &d->speakerDetection);
  Hold hold(&d->detectionLock);
  ++d->speakerRound;
  // The audio thread may be running for the microphones already; StartAudioThread then only
  // confirms it.
  if (!d->speakerDetection && StartAudioThread(e)) {
    if (JexAudioPlaybackManagerConstruct(&d->playbackManager, JexMemoryGetAllocator()) !=
        nullptr) {
      if (JexAudioPlaybackManagerStart(&d->playbackManager, &OnPlayback, 0, e)) {
        d->playbackManagerMade = true;
        d->speakerDetection = true;
      } else {
        JexAudioPlaybackManagerDestruct(&d->playbackManager);
      }
    }
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Start local speaker detection: %s",
                    d->speakerDetection ? "started" : "failed");
  }
  // Playback reports are queued only while microphones are detected. With speakers alone,
  // PlayerAdded and the others run on the thread that reports them.
  d->useQueue = d->microphoneDetection.load();
  return d->speakerDetection;
}

void StopMicrophones(ZelkaEndpoint* e, uint64_t round) {
  ZelkaEndpointDevices* d = &e->devices;
  if (DeferStop(e, ZELKA_ENDPOINTLOCAL_Microphone)) return;
  Hold hold(&d->detectionLock);
  if (!d->microphoneDetection || (round != 0 && d->microphoneRound.load() != round)) return;
  // The order matters: new reports stop being queued, then the thread finishes what is queued, and
  // only then does the manager go, because a queued removal still deletes its capturer through
  // that manager.
  d->useQueue = false;
  StopAudioThread(e);
  // Cleared after the thread has ended, so a start asked for in one of the last queued reports
  // still counts a round for StopAtRound.
  d->microphoneDetection = false;
  if (d->captureManagerMade) {
    // Ended while the capture manager still exists, before the manager is stopped and destructed.
    ZelkaEndpointStopLoopbackCapture_(e);
    JexAudioCapturerManagerStop(&d->captureManager);
    JexAudioCapturerManagerDestruct(&d->captureManager);
    d->captureManagerMade = false;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local microphone detection stopped");
}

void StopSpeakers(ZelkaEndpoint* e, uint64_t round) {
  ZelkaEndpointDevices* d = &e->devices;
  if (DeferStop(e, ZELKA_ENDPOINTLOCAL_Speaker)) return;
  Hold hold(&d->detectionLock);
  if (!d->speakerDetection || (round != 0 && d->speakerRound.load() != round)) return;
  // Turned off for microphones as well, since the thread that serves both is about to end. Their
  // detection goes on, with its reports run at once.
  d->useQueue = false;
  StopAudioThread(e);
  d->speakerDetection = false;
  if (d->playbackManagerMade) {
    JexAudioPlaybackManagerStop(&d->playbackManager);
    // Comes after the thread's end, as a queued PlayerRemoved still deletes its device through
    // this manager.
    JexAudioPlaybackManagerDestruct(&d->playbackManager);
    d->playbackManagerMade = false;
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local speaker detection stopped");
}

// ---------------------------------------------------------------------------
// What the endpoint's other units ask of this one.

bool OpsStart(ZelkaEndpoint* e, int32_t kind) {
  switch (kind) {
    case ZELKA_ENDPOINTLOCAL_Camera:
      // The public function is used here because it holds back the selection during the first
      // enumeration. The audio kinds go straight to their own step and start only the kind that
      // was asked for.
      return ZelkaEndpointStartLocalCameraDetection(e);
    case ZELKA_ENDPOINTLOCAL_Microphone:
      return StartMicrophones(e);
    case ZELKA_ENDPOINTLOCAL_Speaker:
      return StartSpeakers(e);
    case ZELKA_ENDPOINTLOCAL_Monitor:
      return ZelkaEndpointStartLocalMonitorDetection(e);
    case ZELKA_ENDPOINTLOCAL_WindowShare:
      return ZelkaEndpointStartLocalWindowShareDetection(e);
    default:
      return false;
  }
}

// For cameras, microphones and speakers only the detection ends; the selection stays, unlike in
// the public stop functions, which deselect first.
void OpsStop(ZelkaEndpoint* e, int32_t kind) {
  switch (kind) {
    case ZELKA_ENDPOINTLOCAL_Camera:
      StopCameras(e);
      break;
    case ZELKA_ENDPOINTLOCAL_Microphone:
      StopMicrophones(e);
      break;
    case ZELKA_ENDPOINTLOCAL_Speaker:
      StopSpeakers(e);
      break;
    case ZELKA_ENDPOINTLOCAL_Monitor:
      ZelkaEndpointStopLocalMonitorDetection(e);
      break;
    case ZELKA_ENDPOINTLOCAL_WindowShare:
      ZelkaEndpointStopLocalWindowShareDetection(e);
      break;
    default:
      break;
  }
}

// The last state the device reported, read from its atomic. Speakers get -1 because no last state
// is read for them here.
int32_t LastState(int32_t kind, const JexSharedVoidPtr* device) {
  switch (kind) {
    case ZELKA_ENDPOINTLOCAL_Camera:
      return static_cast<ZelkaLocalCamera*>(device->object)->lastState.load();
    case ZELKA_ENDPOINTLOCAL_Microphone:
      return static_cast<ZelkaLocalMicrophone*>(device->object)->lastState.load();
    default:
      return -1;
  }
}

void OpsForEach(ZelkaEndpoint* e, int32_t kind, ZelkaEndpointLocalVisit visit, void* context) {
  if (kind == ZELKA_ENDPOINTLOCAL_Monitor) {
    ZelkaEndpointForEachMonitor_(e, visit, context);
    return;
  }
  if (kind == ZELKA_ENDPOINTLOCAL_WindowShare) {
    ZelkaEndpointForEachWindowShare_(e, visit, context);
    return;
  }
  ZelkaEndpointDevices* d = &e->devices;
  // Null for a kind that is not known, which ends the call without a visit.
  JexVector<JexSharedPtr>* list = kind == ZELKA_ENDPOINTLOCAL_Camera       ? &d->cameras
                                  : kind == ZELKA_ENDPOINTLOCAL_Microphone ? &d->microphones
                                  : kind == ZELKA_ENDPOINTLOCAL_Speaker    ? &d->speakers
                                                                           : nullptr;
  if (list == nullptr) return;
  JexVector<JexSharedPtr> copy;
  JexVectorSharedVoidPtrConstructDefault(&copy, e->allocator);
  JexSharedVoidPtr selected;
  {
    // microphoneLock first, then the endpoint lock: the first guards the selected microphone, the
    // second the lists. Both are held while copying, so the list and the selected device belong to
    // the same moment.
    Hold microphoneLock(&e->virtualSources.microphoneLock);
    Hold hold(&e->lock);
    if (JexVectorSharedVoidPtrAssign(&copy, list) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
    JexSharedVoidPtrConstructCopy(&selected, kind == ZELKA_ENDPOINTLOCAL_Camera ? &d->selectedCamera
                                             : kind == ZELKA_ENDPOINTLOCAL_Microphone
                                                 ? &d->selectedMicrophone
                                                 : &d->selectedSpeaker);
  }
  // The visits run without locks on references of their own, so visit may call back into the
  // endpoint. A device removed meanwhile is still visited.
  for (JexSharedPtr* p = copy.begin; p != copy.end; ++p)
    visit(p, Same(p, &selected), LastState(kind, p), context);
  JexSharedVoidPtrDestruct(&selected);
  JexVectorSharedVoidPtrDestruct(&copy);
}

const ZelkaEndpointDetectionOps kDetectionOps = {
    .start = &OpsStart, .stop = &OpsStop, .forEach = &OpsForEach};

// The name is copied into scratch, because the device's own text may go with the reference dropped
// below. The result is valid as long as scratch is unchanged, and null for an unknown type, for no
// selection or when the copy fails.
const char* SelectedName(ZelkaEndpoint* e, int32_t deviceType, JexString* scratch) {
  JexSharedVoidPtr device;
  int32_t kind;
  if (deviceType == 0) {
    ZelkaEndpointGetSelectedCamera_(e, &device);
    kind = ZELKA_ENDPOINTLOCAL_Camera;
  } else if (deviceType == 1) {
    ZelkaEndpointGetSelectedMicrophone_(e, &device);
    kind = ZELKA_ENDPOINTLOCAL_Microphone;
  } else if (deviceType == 4) {
    ZelkaEndpointGetSelectedSpeaker_(e, &device);
    kind = ZELKA_ENDPOINTLOCAL_Speaker;
  } else {
    return nullptr;
  }
  const char* name = nullptr;
  if (!IsEmpty(&device) && JexStringAssignCStr(scratch, NameOf(kind, &device)) != nullptr)
    name = JexStringGetCStr(scratch);
  JexSharedVoidPtrDestruct(&device);
  return name;
}

// Reaches the microphones that are in the list now; the lock keeps the list from changing during
// the loop.
void SetEnergyReporting(ZelkaEndpoint* e, bool on) {
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  for (JexSharedPtr* m = d->microphones.begin; m != d->microphones.end; ++m)
    ZelkaLocalMicrophoneEnableEnergy(m, on);
}

// Applies a changed value to the microphones that are already known. One that arrives later gets
// its value from the option in MicrophoneEvent.
void ApplyMinVolume(ZelkaEndpoint* e, uint32_t volume) {
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  for (JexSharedPtr* m = d->microphones.begin; m != d->microphones.end; ++m)
    ZelkaLocalMicrophoneSetMinMicrophoneVolume(m, (int32_t)volume);
}

void ApplyMaxBoost(ZelkaEndpoint* e, float level) {
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  for (JexSharedPtr* m = d->microphones.begin; m != d->microphones.end; ++m)
    ZelkaLocalMicrophoneSetMaxBoostLevel(m, level);
}

const ZelkaEndpointMicrophoneOps kMicrophoneOps = {.setMinMicrophoneVolume = &ApplyMinVolume,
                                                   .setMaxBoostLevel = &ApplyMaxBoost};

void AnnounceRenderersToRoom(ZelkaEndpoint* e, const JexSharedVoidPtr* room, bool added);

// Every selected device to a room arriving (added) or leaving.
void AnnounceToRoom(ZelkaEndpoint* e, const JexSharedVoidPtr* room, bool added) {
  // Runs side by side with lists below: entry k of one belongs to entry k of the other.
  const int32_t kinds[3] = {ZELKA_ENDPOINTLOCAL_Camera, ZELKA_ENDPOINTLOCAL_Microphone,
                            ZELKA_ENDPOINTLOCAL_Speaker};
  ZelkaEndpointDevices* d = &e->devices;
  JexVector<JexSharedPtr>* lists[3] = {&d->selectedCameras, &d->selectedMicrophones,
                                       &d->selectedSpeakers};
  for (int k = 0; k < 3; ++k) {
    JexVector<JexSharedPtr> copy;
    JexVectorSharedVoidPtrConstructDefault(&copy, e->allocator);
    {
      // Held only for the copy. The room is told without the endpoint lock, on references that
      // keep the devices alive.
      Hold hold(&e->lock);
      if (JexVectorSharedVoidPtrAssign(&copy, lists[k]) == nullptr)
        JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
    }
    for (JexSharedPtr* p = copy.begin; p != copy.end; ++p) {
      JexSharedVoidPtr wrapped;
      if (Wrap(e, kinds[k], p, &wrapped)) {
        // The room function takes true for a device that goes away, hence the negation. A device
        // that could not be wrapped is left out and the others are still announced.
        ZelkaEndpointAnnounceLocalDeviceToRoom_(room, &wrapped, !added);
        JexSharedVoidPtrDestruct(&wrapped);
      }
    }
    JexVectorSharedVoidPtrDestruct(&copy);
  }
  // The renderers come last and through a copy under rendererLock, as the endpoint lock does not
  // guard them.
  AnnounceRenderersToRoom(e, room, added);
}

// The kind VisitCopy gives the selected local renderers (none of the local
// device kinds).
constexpr int32_t kSelectedRenderers = -1;

// Every device of a list copied under lock, wrapped as kind, to visit.
void VisitCopy(ZelkaEndpoint* e, JexCriticalSection* lock, JexVector<JexSharedPtr>* list,
               int32_t kind, ZelkaEndpointSelectedDeviceVisitor visit, void* context) {
  // The caller names the lock that guards the list: the endpoint lock for devices, rendererLock
  // for renderers. It is released before the first visit, so visit may take it.
  JexVector<JexSharedPtr> copy;
  JexVectorSharedVoidPtrConstructDefault(&copy, e->allocator);
  {
    Hold hold(lock);
    if (JexVectorSharedVoidPtrAssign(&copy, list) == nullptr)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy a device list");
  }
  for (JexSharedPtr* p = copy.begin; p != copy.end; ++p) {
    JexSharedVoidPtr wrapped;
    // Renderers have a constructor of their own, as Wrap knows only the local device kinds. On
    // both ways null means that wrapped was not constructed.
    JexSharedVoidPtr* made = kind == kSelectedRenderers
                                 ? ZelkaDeviceConstructFromLocalRenderer(&wrapped, p, e->allocator)
                                 : (Wrap(e, kind, p, &wrapped) ? &wrapped : nullptr);
    if (made == nullptr) continue;
    // The wrapped handle is destructed right after the call, so a visitor that wants to keep the
    // device has to take its own reference.
    visit(&wrapped, context);
    JexSharedVoidPtrDestruct(&wrapped);
  }
  JexVectorSharedVoidPtrDestruct(&copy);
}

// The selected renderers (a virtual renderer selected before the connect
// among them) show the room's remote video from its start.
void AnnounceRenderersToRoom(ZelkaEndpoint* e, const JexSharedVoidPtr* room, bool added) {
  // Carries the room and the direction through the visitor's single context pointer. It lives on
  // this stack, which is enough because VisitCopy returns only after the last visit.
  struct ToRoom {
    const JexSharedVoidPtr* room;
    bool unselected;
  } to = {room, !added};
  VisitCopy(e, &e->energy.rendererLock, &e->energy.selectedRenderers, kSelectedRenderers,
            [](const JexSharedVoidPtr* device, void* context) {
              auto* t = static_cast<ToRoom*>(context);
              ZelkaEndpointAnnounceLocalDeviceToRoom_(t->room, device, t->unselected);
            },
            &to);
}

// The built-in names of headsets and speakerphones.
const char* const kHeadsets[] = {
    "Microsoft LifeChat LX-3000", "Logitech ClearChat Comfort USB", "Plantronics Savi 7",
    "Plantronics Voyager PRO UC B230", "Voyager PRO", "Plantronics C435", "Plantronics C520-M",
    "Chat 60", "Logitech H820e", "Konftel 300 Audio", "BCC950 ConferenceCam", "Phnx MT202PCS",
    "Phnx MT202pcs", "Phnx Quattro3", "Chat 50", "Plantronics P420", "Calisto P800 Series",
    "Calisto 800 Series", "Yamaha PJP-20UR", "YAMAHA PJP-20UR", "Yamaha PJP-25UR",
    "YAMAHA PJP-25UR", "YAMAHA PJP-10UR", "Yamaha PJP-10UR"};

// Where name belongs in the ordered whitelist; found tells whether it is
// there.
JexString* WhitelistPosition(JexVector<JexString>* list, const char* name, bool* found) {
  // Walks past the entries that sort before name. In a list of "aa" and "cc", the name "bb" stops
  // at "cc" with found false, which is where an insert keeps the order; "cc" stops there with
  // found true. Past the last entry it gives list->end.
  JexString* p = list->begin;
  while (p != list->end && strcmp(JexStringGetCStr(p), name) < 0) ++p;
  *found = p != list->end && strcmp(JexStringGetCStr(p), name) == 0;
  return p;
}

// Under the endpoint lock.
bool WhitelistInsert(ZelkaEndpoint* e, const char* name) {
  // False means either that the name is there already or that memory ran out, and the list is
  // unchanged in both cases.
  bool found;
  // The position is good only until the list changes, so the lock must stay held up to the insert.
  JexString* at = WhitelistPosition(&e->devices.whitelist, name, &found);
  if (found) return false;
  JexString text;
  if (JexStringConstructCStr(&text, name, e->allocator) == nullptr) return false;
  bool added = JexVectorStringInsert(&e->devices.whitelist, at, &text) != nullptr;
  JexStringDestruct(&text);
  return added;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction.

bool ZelkaEndpointDevicesBuild(ZelkaEndpoint* e) {
  // Either builds everything or takes back what it built and returns false, so after a failure
  // ZelkaEndpointDevicesUndo must not be called.
  ZelkaEndpointDevices* d = &e->devices;
  JexVector<JexSharedPtr>* lists[] = {&d->cameras,         &d->microphones,
                                      &d->speakers,        &d->selectedCameras,
                                      &d->selectedMicrophones, &d->selectedSpeakers};
  for (JexVector<JexSharedPtr>* list : lists)
    JexVectorSharedVoidPtrConstructDefault(list, e->allocator);
  JexSharedVoidPtr* slots[] = {&d->selectedCamera,     &d->defaultCamera,
                               &d->selectedSpeaker,    &d->defaultSpeaker,
                               &d->selectedMicrophone, &d->defaultMicrophone};
  for (JexSharedVoidPtr* slot : slots) JexSharedVoidPtrConstructDefault(slot);
  d->automaticCameraSelection = true;
  d->previewInGreenRoom = d->previewWhenLive = true;
  d->speakerFollowsDefault = d->microphoneFollowsDefault = true;
  d->cameraPrivacy = d->microphonePrivacy = d->speakerPrivacy = false;
  d->cameraModerationMute = d->microphoneModerationMute = false;
  d->cameraPrivacyByModeration = d->microphonePrivacyByModeration = false;
  d->videoManagerMade = d->cameraDetection = false;
  d->captureManagerMade = d->microphoneDetection = false;
  d->playbackManagerMade = d->speakerDetection = false;
  // Starts at 1 because StopCameras and the others read round 0 as a stop that is valid at any
  // round.
  d->cameraRound = d->microphoneRound = d->speakerRound = 1;
  d->useQueue = false;
  d->threadStarted = false;
  d->queueHead = d->queueTail = nullptr;
  // Until StartAudioThread clears it, Dispatch cannot leave an item in a queue that no thread
  // serves.
  d->queueStopped = true;
  d->queueBusy = false;
  d->nudgeConfiguration = nullptr;
  d->cameraEffect = nullptr;
  JexVectorStringConstructDefault(&d->whitelist, e->allocator);
  bool ok = true;
  for (const char* name : kHeadsets) ok = ok && WhitelistInsert(e, name);
  // Each step runs only if the one before it set its number, so built tells exactly how far the
  // chain came. If threadLock fails, for example, built stays 1 and only the steps up to 1 are
  // taken back.
  int built = 0;  // locks and condition, in order
  // Not counted in built; ok records it instead. Once the chain ends early, ok is true only if
  // this lock was constructed, which is the test used when taking it back.
  if (ok && JexCriticalSectionConstruct(&d->cameraDetectionLock) == nullptr) ok = false;
  if (ok && JexCriticalSectionConstruct(&d->detectionLock) != nullptr) built = 1;
  if (built == 1 && JexCriticalSectionConstruct(&d->threadLock) != nullptr) built = 2;
  if (built == 2 && JexCriticalSectionConstruct(&d->queueLock) != nullptr) built = 3;
  // The condition works with queueLock, so it is constructed after the lock and destructed before
  // it.
  if (built == 3 && JexConditionConstruct(&d->queueChanged, &d->queueLock) != nullptr) built = 4;
  if (built == 4 && JexVideoCapturerManagerConstruct(&d->videoManager, e->allocator) != nullptr)
    built = 5;
  if (built < 5) {
    if (built >= 4) JexConditionDestruct(&d->queueChanged);
    if (built >= 3) JexCriticalSectionDestruct(&d->queueLock);
    if (built >= 2) JexCriticalSectionDestruct(&d->threadLock);
    if (built >= 1) JexCriticalSectionDestruct(&d->detectionLock);
    if (ok) JexCriticalSectionDestruct(&d->cameraDetectionLock);
    JexVectorStringDestruct(&d->whitelist);
    for (JexVector<JexSharedPtr>* list : lists) JexVectorSharedVoidPtrDestruct(list);
    for (JexSharedVoidPtr* slot : slots) JexSharedVoidPtrDestruct(slot);
    return false;
  }
  d->videoManagerMade = true;
  // Given out only when nothing can fail any more, so the failure path has no token to remove.
  d->speakerToken = TokenAdd(e);
  // These setters take no endpoint: the tables and hooks are shared by all endpoints, and each
  // function gets the endpoint as its argument. Building a second endpoint sets the same values
  // again.
  ZelkaEndpointSetDetectionOps(&kDetectionOps);
  ZelkaEndpointSetSelectedDeviceNameHook(&SelectedName);
  ZelkaEndpointSetEnergyReportingHook(&SetEnergyReporting);
  ZelkaEndpointSetMicrophoneOps(&kMicrophoneOps);
  ZelkaEndpointSetDeviceAnnouncer(&AnnounceToRoom);
  return true;
}

void ZelkaEndpointForEachSelectedDevice_(ZelkaEndpoint* e,
                                         ZelkaEndpointSelectedDeviceVisitor visit,
                                         void* context) {
  // A null endpoint or visitor makes this a call without effect.
  if (e == nullptr || visit == nullptr) return;
  ZelkaEndpointDevices* d = &e->devices;
  ZelkaEndpointShares* s = &e->shares;
  // Each group is copied and visited by itself, so a change between two groups shows in the later
  // one. The lists are not a single picture of one moment.
  VisitCopy(e, &e->lock, &d->selectedCameras, ZELKA_ENDPOINTLOCAL_Camera, visit, context);
  VisitCopy(e, &e->lock, &s->selectedMonitors, ZELKA_ENDPOINTLOCAL_Monitor, visit, context);
  VisitCopy(e, &e->lock, &s->selectedWindowShares, ZELKA_ENDPOINTLOCAL_WindowShare, visit,
            context);
  ZelkaEndpointForEachSelectedVirtualSource_(e, true, visit, context);
  VisitCopy(e, &e->lock, &d->selectedMicrophones, ZELKA_ENDPOINTLOCAL_Microphone, visit, context);
  ZelkaEndpointForEachSelectedVirtualSource_(e, false, visit, context);
  VisitCopy(e, &e->energy.rendererLock, &e->energy.selectedRenderers, kSelectedRenderers, visit,
            context);
  VisitCopy(e, &e->lock, &d->selectedSpeakers, ZELKA_ENDPOINTLOCAL_Speaker, visit, context);
}

// Runs once, after a successful Build. The order is: no more speaker reports, devices disabled,
// detections and thread stopped, managers destructed, and the locks and lists last.
void ZelkaEndpointDevicesUndo(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  // Comes first, so that a speaker that lives on cannot reach the endpoint while it is taken
  // apart.
  TokenRemove(d->speakerToken);
  // The devices stop using the managers' objects before those go. Cameras
  // are disabled outside the endpoint lock: a camera's disable waits for a
  // start under way, whose capturer events take that lock.
  JexVector<JexSharedPtr> cameras;
  JexVectorSharedVoidPtrConstructDefault(&cameras, e->allocator);
  {
    Hold hold(&e->lock);
    if (JexVectorSharedVoidPtrAssign(&cameras, &d->cameras) == nullptr) {
      // Without a copy they are disabled in place: a capturer must not be
      // used after its manager has freed it.
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the camera list");
      for (JexSharedPtr* c = d->cameras.begin; c != d->cameras.end; ++c)
        ZelkaLocalCameraDisable(c);
    }
  }
  // Works on the copy without the lock. The copy is empty when it could not be made, provided the
  // vector was left as constructed, and the cameras were disabled above in that case.
  for (JexSharedPtr* c = cameras.begin; c != cameras.end; ++c) ZelkaLocalCameraDisable(c);
  JexVectorSharedVoidPtrDestruct(&cameras);
  {
    Hold hold(&e->lock);
    // Microphones and speakers are disabled under the lock, as their removal events do it too.
    for (JexSharedPtr* m = d->microphones.begin; m != d->microphones.end; ++m)
      ZelkaLocalMicrophoneDisable(m);
    for (JexSharedPtr* s = d->speakers.begin; s != d->speakers.end; ++s)
      ZelkaLocalSpeakerDisable(static_cast<ZelkaLocalSpeaker*>(s->object));
  }
  // After the devices are disabled, so that none of them uses a capturer or a playback device
  // while its manager is destructed.
  StopCameras(e);
  StopSpeakers(e);
  StopMicrophones(e);
  // Needed besides the stops above: when a manager failed to start, the thread was started but no
  // detection runs, and those stops return without ending it.
  StopAudioThread(e);
  JexVideoCapturerManagerDestruct(&d->videoManager);
  ZelkaEndpointReleaseCameraNudgeConfiguration_(e);
  ZelkaEndpointReleaseCameraEffect_(e);
  // The condition goes before queueLock, on which it was constructed; the thread that waited on it
  // has been joined by now.
  JexConditionDestruct(&d->queueChanged);
  JexCriticalSectionDestruct(&d->queueLock);
  JexCriticalSectionDestruct(&d->threadLock);
  JexCriticalSectionDestruct(&d->detectionLock);
  JexCriticalSectionDestruct(&d->cameraDetectionLock);
  JexVectorStringDestruct(&d->whitelist);
  JexVector<JexSharedPtr>* lists[] = {&d->cameras,         &d->microphones,
                                      &d->speakers,        &d->selectedCameras,
                                      &d->selectedMicrophones, &d->selectedSpeakers};
  for (JexVector<JexSharedPtr>* list : lists) JexVectorSharedVoidPtrDestruct(list);
  JexSharedVoidPtr* slots[] = {&d->selectedCamera,     &d->defaultCamera,
                               &d->selectedSpeaker,    &d->defaultSpeaker,
                               &d->selectedMicrophone, &d->defaultMicrophone};
  for (JexSharedVoidPtr* slot : slots) JexSharedVoidPtrDestruct(slot);
}

// ---------------------------------------------------------------------------
// Device events.

bool ZelkaEndpointDeviceManagerLocalCameraEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* camera,
                                                int32_t state) {
  // False is returned only for a missing endpoint. A handle without a usable camera is passed over
  // with true.
  if (e == nullptr) return false;
  if (ZelkaLocalCameraGet(camera, "ZelkaEndpointDeviceManagerLocalCameraEvent") == nullptr)
    return true;
  // The pattern of all device events: the decisions are made under the locks and collected in out,
  // and Deliver tells them once the event function has released the locks.
  Outbox out(e);
  CameraEvent(e, camera, state, &out);
  out.Deliver();
  return true;
}

bool ZelkaEndpointDeviceManagerLocalMicrophoneEvent(ZelkaEndpoint* e,
                                                    const JexSharedVoidPtr* microphone,
                                                    int32_t state) {
  if (e == nullptr) return false;
  // The handle is checked here once, so MicrophoneEvent can use its object directly.
  if (ZelkaLocalMicrophoneGet(microphone, "ZelkaEndpointDeviceManagerLocalMicrophoneEvent") ==
      nullptr)
    return true;
  Outbox out(e);
  MicrophoneEvent(e, microphone, state, &out);
  out.Deliver();
  return true;
}

bool ZelkaEndpointDeviceManagerLocalSpeakerEvent(ZelkaEndpoint* e, const JexSharedVoidPtr* speaker,
                                                 int32_t state) {
  if (e == nullptr) return false;
  // SpeakerEvent reads the object without a test, so an empty handle must end here.
  if (IsEmpty(speaker)) return true;
  Outbox out(e);
  SpeakerEvent(e, speaker, state, &out);
  out.Deliver();
  return true;
}

// ---------------------------------------------------------------------------
// Detection.

bool ZelkaEndpointStartLocalCameraDetection(ZelkaEndpoint* e) {
  // Wraps StartCameras so that a first start selects one camera at the end and not each camera
  // that happens to be reported first.
  ZelkaEndpointDevices* d = &e->devices;
  bool paused = false;
  // Inside a camera report neither lock may be waited for, as the thread already holds the
  // manager's. StartCameras then only counts a round or refuses.
  if (!Reporting(e, ZELKA_ENDPOINTLOCAL_Camera)) {
    // Keeps a start or stop on another thread out while the flags are looked at. It is taken
    // before the endpoint lock and released before StartCameras, which takes it itself.
    Hold hold(&d->cameraDetectionLock);
    // The burst of Added events of the first enumeration selects nothing;
    // the preferred camera is chosen once they are all in.
    Hold endpoint(&e->lock);
    // Only a first start with automatic selection on is held back. When detection already runs no
    // burst comes, and when the application switched the choice off it has to stay off.
    if (d->automaticCameraSelection && !d->cameraDetection) {
      d->automaticCameraSelection = false;
      paused = true;
    }
  }
  bool running = StartCameras(e);
  if (paused) {
    Outbox out(e);
    {
      Hold hold(&e->lock);
      // Restored even when the start failed, since it was only paused. The choice then runs over
      // the cameras that are in the list by now.
      d->automaticCameraSelection = true;
      ChooseDefaultCamera(e, nullptr, &out);
    }
    out.Deliver();
  }
  return running;
}

bool ZelkaEndpointStartLocalMicrophoneDetection(ZelkaEndpoint* e) {
  // Speakers come first, and microphones are started only once speaker detection runs.
  if (StartSpeakers(e)) StartMicrophones(e);
  return true;
}

bool ZelkaEndpointStartLocalSpeakerDetection(ZelkaEndpoint* e) {
  // The short circuit leaves microphones alone when speaker detection could not start. True means
  // that both run.
  return StartSpeakers(e) && StartMicrophones(e);
}

void ZelkaEndpointStopLocalCameraDetection(ZelkaEndpoint* e) {
  Outbox out(e);
  {
    Hold hold(&e->lock);
    // Turned off before the switch, so that the reports that still come in do not select another
    // camera.
    e->devices.automaticCameraSelection = false;
    SwitchCamera(e, nullptr, e->devices.cameraPrivacy, &out);
  }
  // The deselection is told before the detection stops, while the camera is still in place.
  out.Deliver();
  StopCameras(e);
}

void ZelkaEndpointStopLocalMicrophoneDetection(ZelkaEndpoint* e) {
  Outbox out(e);
  {
    // The microphone's selection is guarded by this lock and not by the endpoint lock that the
    // camera and speaker functions take.
    Hold hold(&e->virtualSources.microphoneLock);
    e->devices.microphoneFollowsDefault = false;
    // The virtual microphone is left through the outbox, because leaving it is a switch of its own
    // that must run after this lock is released.
    if (ZelkaEndpointGetVirtualMicrophone_(e) != nullptr)
      out.Add(Outbox::kLeaveVirtualMicrophone, ZELKA_ENDPOINTLOCAL_Microphone, nullptr);
    SwitchMicrophone(e, nullptr, e->devices.microphonePrivacy, false, &out);
  }
  out.Deliver();
  // Both kinds are stopped, matching the start functions, which start both.
  StopSpeakers(e);
  StopMicrophones(e);
}

void ZelkaEndpointStopLocalSpeakerDetection(ZelkaEndpoint* e) {
  Outbox out(e);
  {
    Hold hold(&e->lock);
    // Without this a DefaultChanged event that is still under way would select a speaker again.
    e->devices.speakerFollowsDefault = false;
    SwitchSpeaker(e, nullptr, e->devices.speakerPrivacy, false, &out);
  }
  out.Deliver();
  // Ends microphone detection too, although only the speaker was deselected; a selected microphone
  // is not touched here.
  StopSpeakers(e);
  StopMicrophones(e);
}

JexSizeT ZelkaEndpointGetAudioQueueLength_(ZelkaEndpoint* e) {
  ZelkaEndpointDevices* d = &e->devices;
  Hold hold(&d->queueLock);
  // The report being handled is no longer in the list but is counted. One in work and two waiting,
  // for example, give 3, and 0 means that all reports are done.
  JexSizeT n = d->queueBusy ? 1 : 0;
  for (ZelkaEndpointAudioItem* i = d->queueHead; i != nullptr; i = i->next) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Whitelist.

bool ZelkaEndpointAddAudioDeviceToWhitelist(ZelkaEndpoint* e, const char* name) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Add device name: %s, to white list.",
               name != nullptr ? name : "");
  // An empty entry must not get in: strstr finds an empty text in every name, so every pair of
  // devices would count as whitelisted.
  if (name == nullptr || name[0] == '\0') return false;
  JexSharedVoidPtr microphone, speaker;
  bool added;
  {
    Hold hold(&e->lock);
    added = WhitelistInsert(e, name);
    // Copied under the same hold as the insert, so that the speaker compared below stays alive
    // after the lock is released.
    JexSharedVoidPtrConstructCopy(&speaker, &e->devices.selectedSpeaker);
  }
  // Echo cancellation of the selected microphone against a speaker that
  // this entry now names goes off.
  ZelkaEndpointGetSelectedMicrophone_(e, &microphone);
  // Echo cancellation is touched only if the entry is new and occurs in both names. An entry found
  // only in the microphone's name changes nothing, as the two are then not one headset.
  if (added && !IsEmpty(&microphone) && !IsEmpty(&speaker) &&
      ZelkaLocalMicrophoneGetEchoCancellation(&microphone) &&
      strstr(NameOf(ZELKA_ENDPOINTLOCAL_Microphone, &microphone), name) != nullptr &&
      strstr(NameOf(ZELKA_ENDPOINTLOCAL_Speaker, &speaker), name) != nullptr)
    ZelkaLocalMicrophoneSetEchoCancellation(&microphone, nullptr, false);
  JexSharedVoidPtrDestruct(&microphone);
  JexSharedVoidPtrDestruct(&speaker);
  return added;
}

bool ZelkaEndpointRemoveAudioDeviceFromWhitelist(ZelkaEndpoint* e, const char* name) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Remove device name: %s, from white list.",
               name != nullptr ? name : "");
  if (name == nullptr || name[0] == '\0') return false;
  bool removed = false, live;
  JexSharedVoidPtr microphone, speaker;
  {
    Hold hold(&e->lock);
    bool found;
    JexString* at = WhitelistPosition(&e->devices.whitelist, name, &found);
    if (found) {
      JexVectorStringErase(&e->devices.whitelist, at);
      removed = true;
    }
    // Read together with the list, for use after the lock is released: echo cancellation is turned
    // on again only while the endpoint is live.
    live = e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_Live;
    JexSharedVoidPtrConstructCopy(&speaker, &e->devices.selectedSpeaker);
  }
  ZelkaEndpointGetSelectedMicrophone_(e, &microphone);
  // Asked for with the selected speaker as the reference, only if an entry was really removed and
  // both devices are selected.
  if (removed && live && !IsEmpty(&microphone) && !IsEmpty(&speaker))
    ZelkaLocalMicrophoneSetEchoCancellation(&microphone, &speaker, true);
  JexSharedVoidPtrDestruct(&microphone);
  JexSharedVoidPtrDestruct(&speaker);
  return removed;
}

bool ZelkaEndpointIsAudioDeviceWhitelisted(ZelkaEndpoint* e, const char* microphoneName,
                                           const char* speakerName) {
  // Without both names there is no pair to compare, so the answer is no.
  if (microphoneName == nullptr || speakerName == nullptr) return false;
  Hold hold(&e->lock);
  JexVector<JexString>* list = &e->devices.whitelist;
  for (JexString* p = list->begin; p != list->end; ++p) {
    const char* entry = JexStringGetCStr(p);
    // The same entry has to occur in both names. With entries "aa" and "cc", a microphone "aa mic"
    // and a speaker "cc out" do not match, while "aa mic" and "aa out" do.
    if (strstr(speakerName, entry) != nullptr && strstr(microphoneName, entry) != nullptr)
      return true;
  }
  return false;
}

// The job that ZelkaEndpointGetWhitelistedAudioDevices posts. It runs on the executor and expects
// the two entries that ZelkaEndpointPostWhitelistRequest_ puts into the set.
void ZelkaEndpointGetWhitelistedAudioDevices_(JexProperties* properties) {
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || onComplete == nullptr || JexSharedPtrIsNull(handle)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "Fail to get data from properties, ZelkaEndpoint %p, callback %p",
                    handle != nullptr ? handle->object : nullptr,
                    onComplete != nullptr ? *onComplete : nullptr);
    return;
  }
  // The handle belongs to the set and keeps the endpoint alive for the length of the job, so no
  // further reference is taken.
  auto* e = static_cast<ZelkaEndpoint*>(handle->object);
  ZelkaEndpointOnWhitelist callback = nullptr;
  // The function pointer travelled as a void pointer; its bytes are copied back because a cast
  // between the two is not portable C++. Both must have the same size.
  memcpy(&callback, onComplete, sizeof(callback));
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, e->allocator);
  // The list is copied under the lock and the application called after it, so the callback may
  // change the whitelist itself. The copy is destructed after the call, so the application must
  // not keep the pointer.
  if (ZelkaEndpointCopyWhitelist_(e, &names))
    zelkaapi::CallApp(callback, handle, &names);
  else
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the whitelist");
  JexVectorStringDestruct(&names);
}

bool ZelkaEndpointCopyWhitelist_(ZelkaEndpoint* e, JexVector<JexString>* out) {
  // out has to be constructed already; false means that the copy failed.
  Hold hold(&e->lock);
  return JexVectorStringAssign(out, &e->devices.whitelist) != nullptr;
}

// Shared by both forms of the request, which differ only in the job. True means that the job is
// queued, not that the callback has run.
bool ZelkaEndpointPostWhitelistRequest_(ZelkaEndpoint* e, ZelkaExecutorFunction job,
                                        void* callback) {
  JexSharedVoidPtr strong;
  // The reference goes into the set, so the endpoint lives until the job has run. An endpoint that
  // is going away takes no request.
  if (!ZelkaApiObjectPromote_(&e->head, &strong)) return false;
  JexProperties set;
  bool ok = JexPropertiesConstruct(&set, e->allocator) != nullptr;
  if (ok) {
    JexPropertyValue pointer, function;
    ok = JexPropertyValueConstructSharedVoidPtr(&pointer, &strong, false) != nullptr;
    if (ok) {
      ok = JexPropertiesAddValue(&set, "pointer", &pointer);
      JexPropertyValueDestruct(&pointer);
    }
    // Reached with ok false when the pointer could not be added; the short circuit then leaves
    // function unconstructed, and the else keeps the failure.
    if (ok && JexPropertyValueConstructVoidPtr(&function, callback, false) != nullptr) {
      ok = JexPropertiesAddValue(&set, "onComplete", &function);
      JexPropertyValueDestruct(&function);
    } else {
      ok = false;
    }
    // ZelkaEndpointExecuteAsync queues a copy of the set, so this one and the local reference are
    // released here whether or not the job was taken.
    ok = ok && ZelkaEndpointExecuteAsync(e, job, &set);
    JexPropertiesDestruct(&set);
  }
  JexSharedVoidPtrDestruct(&strong);
  return ok;
}

bool ZelkaEndpointGetWhitelistedAudioDevices(ZelkaEndpoint* e, ZelkaEndpointOnWhitelist onComplete) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Get a vector of audio devices from the whitelist.");
  if (onComplete == nullptr) return false;
  void* callback = nullptr;
  // The reverse of the copy in the job: the callback's bytes are carried through the properties as
  // a void pointer.
  memcpy(&callback, &onComplete, sizeof(callback));
  return ZelkaEndpointPostWhitelistRequest_(e, &ZelkaEndpointGetWhitelistedAudioDevices_, callback);
}

// ---------------------------------------------------------------------------
// Services.

void ZelkaEndpointLock(ZelkaEndpoint* e) { JexCriticalSectionEnter(&e->lock); }
// Has to be called on the thread that called ZelkaEndpointLock, once for each of those calls.
void ZelkaEndpointUnlock(ZelkaEndpoint* e) { JexCriticalSectionLeave(&e->lock); }

void ZelkaLocalMicrophoneEnableEnergy(const JexSharedVoidPtr* microphone, bool on) {
  ZelkaLocalMicrophoneSetEnergyDemand(microphone, on);
}

bool ZelkaEndpointReconfigureLocalMicrophones(ZelkaEndpoint* e) {
  // Keeps the list still during the loop. Each microphone is only asked for a reconfiguration, and
  // an entry without a usable microphone is skipped.
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  for (JexSharedPtr* m = d->microphones.begin; m != d->microphones.end; ++m) {
    ZelkaLocalMicrophone* mic = ZelkaLocalMicrophoneGet(m, "ZelkaEndpointReconfigureLocalMicrophones");
    if (mic != nullptr) ZelkaLocalMicrophoneRequestReconfigure(mic);
  }
  return true;
}

namespace {

// The application's list callback: the entries handed over as texts.
void RunWhitelistRequest(JexProperties* properties) {
  // Does the same as ZelkaEndpointGetWhitelistedAudioDevices_, but hands the application an array
  // of plain texts with a count instead of a vector of strings.
  JexSharedVoidPtr* handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  void** onComplete = JexPropertiesGetVoidPtr(properties, "onComplete");
  if (handle == nullptr || onComplete == nullptr || JexSharedPtrIsNull(handle)) return;
  auto* e = static_cast<ZelkaEndpoint*>(handle->object);
  ZelkaEndpointOnWhitelistedAudioDevicesNative callback = nullptr;
  memcpy(&callback, onComplete, sizeof(callback));
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, e->allocator);
  if (ZelkaEndpointCopyWhitelist_(e, &names)) {
    JexSizeT count = JexVectorGetSize(&names);
    // An empty whitelist still gets an array of one element, so that null means only that memory
    // ran out. The application is then called with a count of 0.
    auto* texts = static_cast<const char**>(
        JexAllocatorAllocateArray(e->allocator, count > 0 ? count : 1, sizeof(const char*)));
    if (texts != nullptr) {
      // The texts are not copied: they point into names, which is destructed after the call, so
      // they are valid only inside the callback.
      for (JexSizeT i = 0; i < count; ++i) texts[i] = JexStringGetCStr(&names.begin[i]);
      zelkaapi::CallApp(callback, handle, texts, (uint32_t)count);
      // The element count has to repeat the one given at the allocation, including the 1 for an
      // empty list.
      JexAllocatorDeallocateArray(e->allocator, texts, count > 0 ? count : 1, sizeof(const char*));
    }
  }
  JexVectorStringDestruct(&names);
}

}  // namespace

bool ZelkaEndpointGetWhitelistedAudioDevicesTexts(
    ZelkaEndpoint* e, ZelkaEndpointOnWhitelistedAudioDevicesNative onComplete) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Get a vector of audio devices from the whitelist.");
  // Without a callback there is no one to give the list to, so no job is posted.
  if (onComplete == nullptr) return false;
  void* callback = nullptr;
  memcpy(&callback, &onComplete, sizeof(callback));
  return ZelkaEndpointPostWhitelistRequest_(e, &RunWhitelistRequest, callback);
}
