// The endpoint's rendering model: the renderer type, the selection of local
// renderers and the views.
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>

#include "jex/ui/jexscreenmanager.h"
#include "jex/zelkaclient/endpoint/zelkaendpointoptions.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "jex/zelkaclient/devices/zelkalocalmonitor.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"

#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointenergy.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"

using namespace zelkadevices;

namespace {

// Null for an empty handle; another object's handle is refused (logged).
ZelkaLocalRenderer* RendererOf(const JexSharedVoidPtr* handle) {
  // The result borrows from the handle and adds no reference, so it is usable only while the
  // caller's handle, or the list entry it came from, keeps the renderer.
  return IsEmpty(handle) ? nullptr : ZelkaLocalRendererGet(handle, "ZelkaEndpoint");
}
// Meant for log lines: an empty or refused handle gives "NONE" rather than null, so the result can
// go straight to a %s. The text belongs to the renderer and must not outlive it.
const char* RendererName(const JexSharedVoidPtr* handle) {
  ZelkaLocalRenderer* r = RendererOf(handle);
  return r != nullptr ? JexStringGetCStr(&r->name) : "NONE";
}

// The selected local video sources, copied under the endpoint lock: what
// a renderer shows (kind and handle) and whether the mode previews it.
struct Sources {
  // A slot is raw until Add fills it: the device handle is constructed there and destructed by the
  // owner, so the entries below count are exactly the ones that hold a reference.
  struct Entry {
    int32_t kind;
    JexSharedVoidPtr device;
    bool shown;
  };
  // The array has a fixed size so that filling it under the endpoint lock needs no allocation for
  // the entries themselves.
  static const int kCapacity = 64;
  Entry entries[kCapacity];
  int count = 0;
  // Releases the references taken by Add. The users of this type declare it outside the locked
  // block, so the devices are let go after the endpoint lock is given up.
  ~Sources() {
    for (int i = 0; i < count; ++i) JexSharedVoidPtrDestruct(&entries[i].device);
  }
  // Takes its own reference to the device, which lets the caller leave the lock and still use the
  // entry even if the device is unselected meanwhile. When all 64 slots are taken, the source is
  // logged and dropped and the earlier ones are kept.
  void Add(int32_t kind, const JexSharedVoidPtr* device, bool shown) {
    if (count == kCapacity) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                    "Too many selected sources for one renderer");
      return;
    }
    // The count goes up last, once the slot is complete, because the destructor releases every
    // slot below it.
    entries[count].kind = kind;
    entries[count].shown = shown;
    JexSharedVoidPtrConstructCopy(&entries[count].device, device);
    ++count;
  }
};

// Takes a snapshot so that renderers are called without the endpoint lock. Sources that may not be
// previewed are copied too, with shown false, because the caller passes that flag on to the
// renderer for each source instead of leaving the source out.
void CopyViewSources(ZelkaEndpoint* e, Sources* sources) {
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  ZelkaEndpointShares* s = &e->shares;
  bool green = e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom;
  bool live = e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_Live;
  // The camera preview needs the switch of the current mode, and both privacy and moderation mute
  // turned off. For example, in GreenRoom with previewInGreenRoom set and cameraPrivacy on, camera
  // is false and each selected camera is entered as not shown. In any other mode than these two
  // the result is false as well.
  bool camera = ((green && d->previewInGreenRoom) || (live && d->previewWhenLive)) &&
                !d->cameraPrivacy && !d->cameraModerationMute;
  // Window shares have their own pair of switches and do not depend on the camera's privacy or
  // mute.
  bool window = (green && s->windowPreviewInGreenRoom) || (live && s->windowPreviewWhenLive);
  for (JexSharedPtr* p = d->selectedCameras.begin; p != d->selectedCameras.end; ++p)
    sources->Add(ZELKA_ENDPOINTLOCAL_Camera, p, camera);
  for (JexSharedPtr* p = s->selectedWindowShares.begin; p != s->selectedWindowShares.end; ++p)
    sources->Add(ZELKA_ENDPOINTLOCAL_WindowShare, p, window);
  // A shared monitor is sent, never previewed.
  for (JexSharedPtr* p = s->selectedMonitors.begin; p != s->selectedMonitors.end; ++p)
    sources->Add(ZELKA_ENDPOINTLOCAL_Monitor, p, false);
}

// The wrapped device stays the caller's to destruct. The flag is false when a renderer is selected
// and true when it leaves, and the rooms get both through this one call.
void TellRooms(ZelkaEndpoint* e, const JexSharedVoidPtr* wrapped, bool unselected) {
  ZelkaEndpointAnnounceLocalDevice(e, wrapped, unselected);
}

// The type follows the renderer list: None once it is empty.
void FollowList(ZelkaEndpoint* e) {
  // The emptiness test and the change of type happen under one hold of the lock, so no renderer
  // can be listed in between under this lock and then be left with type None.
  Hold hold(&e->energy.rendererLock);
  if (e->energy.renderers.begin == e->energy.renderers.end)
    e->rendererType = ZELKA_ENDPOINTRENDERERTYPE_None;
}

}  // namespace

// The texts are static, so callers never free them. A style without a case of its own reads as
// "Default".
const char* ZelkaEndpointViewStyleToString(ZelkaEndpointViewStyle style) {
  switch (style) {
    case ZELKA_ENDPOINTVIEWSTYLE_Tiles:
      return "Tiles";
    case ZELKA_ENDPOINTVIEWSTYLE_TilesRemoteCameraControlV2:
      return "Tiles-RemoteCameraControlV2";
    case ZELKA_ENDPOINTVIEWSTYLE_NgrGrid:
      return "NGR-Grid";
    case ZELKA_ENDPOINTVIEWSTYLE_NgrSpeaker:
      return "NGR-Speaker";
    default:
      return "Default";
  }
}

const char* ZelkaEndpointRendererTypeToString(ZelkaEndpointRendererType type) {
  switch (type) {
    case ZELKA_ENDPOINTRENDERERTYPE_Composite:
      return "ZELKA_ENDPOINTRENDERERTYPE_Composite";
    case ZELKA_ENDPOINTRENDERERTYPE_Custom:
      return "ZELKA_ENDPOINTRENDERERTYPE_Custom";
    case ZELKA_ENDPOINTRENDERERTYPE_RawFrames:
      return "ZELKA_ENDPOINTRENDERERTYPE_RawFrames";
    case ZELKA_ENDPOINTRENDERERTYPE_Virtual:
      return "ZELKA_ENDPOINTRENDERERTYPE_Virtual";
    // Types without a case above, Standalone among them, read as None in the log. Do not take that
    // text as proof that no renderer is in use.
    default:
      return "ZELKA_ENDPOINTRENDERERTYPE_None";
  }
}

// The endpoint works with one kind of renderer at a time: a type is allowed when none is set or
// when it is the one already set. With Custom in use, Custom passes while Composite and Virtual
// are refused. The test reserves nothing, so the callers here hold the view lock from this check
// until they set the type.
bool ZelkaEndpointIsRendererTypeAllowed(ZelkaEndpoint* e, ZelkaEndpointRendererType type) {
  Hold hold(&e->energy.rendererLock);
  if (e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_None || e->rendererType == type) return true;
  JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Renderer type %s is not allowed, %s in use.",
                  ZelkaEndpointRendererTypeToString(type),
                  ZelkaEndpointRendererTypeToString(e->rendererType));
  return false;
}

// Gives the type as it was at the moment of the call. Code that must act on it without a change in
// between holds the view lock, or reads the field itself under rendererLock.
ZelkaEndpointRendererType ZelkaEndpointGetRendererType_(ZelkaEndpoint* e) {
  Hold hold(&e->energy.rendererLock);
  return e->rendererType;
}

// Overwrites the type without looking at the one in use, so callers check first whether the new
// one is allowed.
void ZelkaEndpointSetRendererType_(ZelkaEndpoint* e, ZelkaEndpointRendererType type) {
  Hold hold(&e->energy.rendererLock);
  e->rendererType = type;
}

// Selecting has four effects in this order: the renderer is marked, it is given the sources
// selected so far, it enters the selected list, and the rooms are told. It can be repeated for a
// renderer already selected: the sources and the rooms are gone through again, but the list entry
// and the event are not doubled.
bool ZelkaEndpointLocalRendererSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  ZelkaLocalRenderer* r = RendererOf(renderer);
  JexSharedVoidPtr wrapped;
  if (r == nullptr ||
      ZelkaDeviceConstructFromLocalRenderer(&wrapped, renderer, e->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "ZelkaEndpointLocalRendererSelectAdvanced: no renderer to select");
    return false;
  }
  // Marked before any source is handed over, the mirror image of unselecting, where the mark is
  // taken off only after the sources have left.
  ZelkaLocalRendererSetSelected(r, true);
  // Filled under the endpoint lock and used after it, so OnRenderer below runs with neither the
  // endpoint lock nor the renderer lock held by this function.
  Sources sources;
  CopyViewSources(e, &sources);
  for (int i = 0; i < sources.count; ++i)
    OnRenderer(sources.entries[i].kind, &sources.entries[i].device, renderer,
               sources.entries[i].shown);
  bool selectedAnew = false;
  {
    Hold hold(&e->energy.rendererLock);
    JexVector<JexSharedPtr>* list = &e->energy.selectedRenderers;
    // The list holds a renderer once, compared by object and not by handle. Find and Append share
    // one hold of the lock, so two callers cannot both add it.
    if (Find(list, renderer->object) == list->end) {
      // Stays false if Append fails, and then no selected event is raised either.
      selectedAnew = Append(list, renderer);
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "Local renderer added in selected list, renderer: %s", RendererName(renderer));
    } else {
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "Local renderer already exists in selected list, renderer: %s",
                   RendererName(renderer));
    }
  }
  TellRooms(e, &wrapped, false);
  JexSharedVoidPtrDestruct(&wrapped);
  // The event comes last and outside rendererLock, because it reaches code beyond this function
  // that may ask for the renderer lists itself.
  if (selectedAnew) ZelkaEndpointRaiseLocalRendererSelected_(e, renderer);
  return true;
}

bool ZelkaEndpointLocalRendererUnselectAdvanced(ZelkaEndpoint* e,
                                                const JexSharedVoidPtr* renderer) {
  // The public form is a plain unselection: the renderer stays in the endpoint's renderer list,
  // unlike in ZelkaEndpointRemoveRenderer.
  return ZelkaEndpointLocalRendererUnselectAdvanced_(e, renderer, false);
}

// Undoes the selection in the reverse order: the sources leave, the mark goes, the list entry
// goes, and then the rooms are told. A renderer that was not in the selected list still goes
// through the other steps and the result is still true. Only a handle without a renderer, or one
// that cannot be wrapped as a device, gives false.
bool ZelkaEndpointLocalRendererUnselectAdvanced_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer,
                                                 bool removed) {
  ZelkaLocalRenderer* r = RendererOf(renderer);
  JexSharedVoidPtr wrapped;
  if (r == nullptr ||
      ZelkaDeviceConstructFromLocalRenderer(&wrapped, renderer, e->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "ZelkaEndpointLocalRendererUnselectAdvanced: no renderer to unselect");
    return false;
  }
  // The sources are read anew rather than remembered from the selection, so what is taken off is
  // what is selected now. The shown flag of the entries is ignored here and false is passed for
  // each.
  Sources sources;
  CopyViewSources(e, &sources);
  for (int i = 0; i < sources.count; ++i)
    OnRenderer(sources.entries[i].kind, &sources.entries[i].device, renderer, false);
  ZelkaLocalRendererSetSelected(r, false);
  JexSharedVoidPtr gone;
  // Starts out empty so that the destruct after the locked block is valid whether or not the
  // renderer was found.
  JexSharedVoidPtrConstructDefault(&gone);
  {
    Hold hold(&e->energy.rendererLock);
    JexVector<JexSharedPtr>* list = &e->energy.selectedRenderers;
    JexSharedPtr* p = Find(list, renderer->object);
    if (p != list->end) {
      // The swap leaves an empty handle in the list for the erase to remove. If this was the last
      // reference, the renderer's teardown then runs without rendererLock.
      JexSharedPtrSwap(&gone, p);  // released outside the lock
      JexVectorSharedVoidPtrErase(list, p);
      JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                   "ZelkaEndpointLocalRendererUnselectAdvanced: %s", RendererName(renderer));
    }
  }
  JexSharedVoidPtrDestruct(&gone);
  // A renderer going away is told like one unselected: the rooms drop it.
  (void)removed;
  TellRooms(e, &wrapped, true);
  JexSharedVoidPtrDestruct(&wrapped);
  return true;
}

// Takes a renderer out entirely: first out of the selection, while it can still be wrapped and
// announced, then the removal itself. The caller's handle has to stay valid throughout, since each
// step uses it.
void ZelkaEndpointRemoveRenderer(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  if (RendererOf(renderer) == nullptr) return;
  ZelkaEndpointLocalRendererUnselectAdvanced_(e, renderer, true);
  ZelkaEndpointOnLocalRendererRemoved_(e, renderer);
  // Comes last because it judges by the renderer list as it stands then. If other renderers
  // remain, the type is kept.
  FollowList(e);
}

// Looks a renderer up in two ways. With a view id, both lists are searched by that id, whatever
// the renderer type. With null, the type decides: Virtual takes the first selected virtual
// renderer, Composite the first selected one that is not virtual, and any other type finds
// nothing. The handle in out is constructed in every case, so the caller destructs it after false
// too.
bool ZelkaEndpointFindRendererForView(ZelkaEndpoint* e, const char* viewId, JexSharedVoidPtr* out) {
  JexSharedVoidPtrConstructDefault(out);
  Hold hold(&e->energy.rendererLock);
  if (viewId != nullptr) {
    // The selected list goes first, then the full one. The second pass is what finds the renderers
    // of custom views, which are listed but never selected.
    for (JexVector<JexSharedPtr>* list : {&e->energy.selectedRenderers, &e->energy.renderers}) {
      for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
        if (ZelkaLocalRendererCheckIfViewId(RendererOf(p), viewId)) {
          Set(out, p);
          return true;
        }
      }
    }
    return false;
  }
  // Read directly rather than through the getter, since rendererLock is already held here and
  // covers the lists as well.
  bool wantVirtual = e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_Virtual;
  if (!wantVirtual && e->rendererType != ZELKA_ENDPOINTRENDERERTYPE_Composite) return false;
  JexVector<JexSharedPtr>* list = &e->energy.selectedRenderers;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
    // One comparison serves both types: with Virtual in use a virtual renderer matches, with
    // Composite one that is not virtual. A renderer of the other kind in the selection is passed
    // over.
    if (ZelkaLocalRendererIsVirtual(RendererOf(p)) == wantVirtual) {
      Set(out, p);
      return true;
    }
  }
  return false;
}

// Takes the view's renderer down according to the type in use. The result is true even when no
// renderer matched the view, so callers cannot learn from it whether something was hidden.
bool ZelkaEndpointHideView(ZelkaEndpoint* e, const char* viewId) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Hide view: %p", (const void*)viewId);
  // Held for the whole call, so no view can be assigned between reading the type and resetting it.
  // The view lock is the outer one here: the endpoint lock and rendererLock are taken inside it,
  // and that order has to be kept.
  Hold views(&e->views.viewLock);
  int32_t type = ZelkaEndpointGetRendererType_(e);
  if (type == ZELKA_ENDPOINTRENDERERTYPE_Virtual) {
    // For a virtual renderer only the type is given up at this point. The renderer is neither
    // disabled nor taken from the lists.
    ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_None);
  } else if (type == ZELKA_ENDPOINTRENDERERTYPE_Composite ||
             type == ZELKA_ENDPOINTRENDERERTYPE_Custom) {
    JexSharedVoidPtr renderer;
    if (ZelkaEndpointFindRendererForView(e, viewId, &renderer)) {
      // The pointer stays usable through the removal below because the local handle keeps its
      // reference until the end of this block.
      ZelkaLocalRenderer* r = RendererOf(&renderer);
      // The device a custom view showed leaves it (and the renderer lets
      // the device go).
      ZelkaEndpointDetachCustomLayoutDevice(e, &renderer, nullptr);
      // Disabled before it leaves the lists, while the handle found above still holds it.
      ZelkaLocalRendererDisable(r);
      if (type == ZELKA_ENDPOINTRENDERERTYPE_Composite) {
        JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Composite renderer is removed.%s", "");
        ZelkaEndpointRemoveRenderer(e, &renderer);
        ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_None);
      } else {
        // A custom view's renderer was never selected: it only leaves the
        // list, untold (it was never announced).
        ZelkaEndpointDropLocalRenderer_(e, &renderer);
        // Several custom views can exist at once, so the type stays Custom until the last renderer
        // has left the list. A composite renderer stands alone, which is why that branch sets None
        // directly.
        FollowList(e);
      }
    }
    JexSharedVoidPtrDestruct(&renderer);
  }
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Renderer type now is %s.",
               ZelkaEndpointRendererTypeToString(ZelkaEndpointGetRendererType_(e)));
  return true;
}

uint64_t ZelkaEndpointGetMediumWindowSize(ZelkaEndpoint* e, uint64_t size) {
  Hold hold(&e->lock);
  // The smallest size only ever goes down, and 0 counts as no size. With 1000 stored, a call with
  // 600 stores 600, while a later call with 800 or 0 changes nothing.
  if (size != 0 && size < e->smallestWindowSize) {
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "CameraAssignedToView smallestWindowSize %llu -> %llu",
                 (unsigned long long)e->smallestWindowSize, (unsigned long long)size);
    e->smallestWindowSize = size;
  }
  // No remote camera is assigned to a view here: no larger window exists.
  e->haveLargerWindows = false;
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "CameraAssignedToView didn't find larger window in %lu", 0ul);
  return e->haveLargerWindows ? 2 * e->smallestWindowSize : 0;
}

// ---------------------------------------------------------------------------
// Views: composite, custom and standalone renderers.

namespace {

// Null until ZelkaEndpointSetViewRoomOps installs a table. The variable is shared by all endpoints
// of the process, and being atomic it can be set while another thread reads it.
std::atomic<const ZelkaEndpointViewRoomOps*> g_viewRoomOps{nullptr};

// Serialises the application's view operations.
struct ViewHold {
  // Take this before the endpoint lock or rendererLock, never while holding one of them, since the
  // functions here enter those two inside it.
  explicit ViewHold(ZelkaEndpoint* e) : hold(&e->views.viewLock) {}
  Hold hold;
};

// The window handle a view id names (its first word); null for none.
void* WindowOf(const void* viewId) {
  // The id is a pointer to memory that holds the handle, not the handle itself. Both a null id and
  // an id whose first word is zero therefore give null, and callers treat the two alike as no
  // window.
  if (viewId == nullptr) return nullptr;
  void* handle;
  // Copied byte by byte because the id comes in as an untyped pointer that may not be aligned for
  // a pointer read.
  memcpy(&handle, viewId, sizeof(handle));
  return handle;
}

// The view's renderer, by the two ways a view is named: a virtual
// renderer's id text, or the application's window handle.
bool FindView(ZelkaEndpoint* e, const void* viewId, JexSharedVoidPtr* out) {
  return ZelkaEndpointFindRendererForView(e, static_cast<const char*>(viewId), out);
}

// A new renderer starts as the endpoint mode says.
void ApplyMode(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  ZelkaEndpointApplyModeToRenderer_(e, renderer);
}

bool ListRenderer(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  Hold hold(&e->energy.rendererLock);
  // Already being listed counts as success, so the call can be repeated without a second entry. No
  // event is raised here, which is why custom views call this directly and the other kinds go
  // through Added.
  if (Find(&e->energy.renderers, renderer->object) != e->energy.renderers.end) return true;
  return Append(&e->energy.renderers, renderer);
}

void Added(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  // The lookup is done separately from ListRenderer because that one returns true both for a new
  // renderer and for a known one, while the added event is due only for a new one.
  bool listed;
  {
    Hold hold(&e->energy.rendererLock);
    listed = Find(&e->energy.renderers, renderer->object) != e->energy.renderers.end;
  }
  if (listed) {
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "Local renderer already exists in list, renderer: %s", RendererName(renderer));
    return;
  }
  if (ListRenderer(e, renderer)) {
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Local renderer added in list, renderer: %s",
                 RendererName(renderer));
    // Raised after rendererLock has been released and only when the list really took the renderer.
    ZelkaEndpointRaiseLocalRendererAdded_(e, renderer);
  }
}

// Takes the custom-layout device off the renderer (when it is device, or
// any for null); false when it shows none.
bool Detach(ZelkaLocalRenderer* r, const JexSharedVoidPtr* renderer, const JexSharedVoidPtr* device) {
  // The getter fills this with a reference that is released below. It keeps the device alive while
  // the renderer stops showing it and forgets it.
  JexSharedVoidPtr held;
  if (!ZelkaLocalRendererGetCustomLayoutDevice_(r, &held)) return false;
  // A device matches in three ways: no device was named, it is the same object, or it is another
  // wrapper that compares equal. The last case matters because AssignDevice makes a fresh wrapper
  // for each call, so equal devices often come as different objects.
  if (IsEmpty(device) || JexSharedVoidPtrGet(device) == JexSharedVoidPtrGet(&held) ||
      ZelkaDeviceDerivedEqual(static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(device)),
                              static_cast<const ZelkaDevice*>(JexSharedVoidPtrGet(&held)))) {
    // The device is taken off the picture before the renderer forgets it, as the removal still
    // needs the handle.
    ZelkaLocalRendererRemoveShownDevice_(r, renderer, &held);
    ZelkaLocalRendererSetCustomLayoutDevice_(r, nullptr);
  }
  JexSharedVoidPtrDestruct(&held);
  // True says that the renderer had a custom device. It is returned as well when that device was
  // not the one named and therefore stays.
  return true;
}

typedef JexSharedVoidPtr* (*ViewWrap)(JexSharedVoidPtr*, const JexSharedVoidPtr*, JexAllocator*);

// Common path of the functions that assign a view to one kind of device. They differ only in the
// wrap function and in the texts for the log; from the wrapped device on, cameras, monitors,
// window shares and virtual sources are all treated alike by ZelkaEndpointCustomLayoutAddDevice.
bool AssignDevice(ZelkaEndpoint* e, const char* api, const char* what, ViewWrap wrap,
                  const void* viewId, const JexSharedVoidPtr* object, bool cropped, bool flag) {
  if (IsEmpty(object)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s viewId: %p: no %s", api, viewId, what);
    return false;
  }
  JexSharedVoidPtr device;
  if (wrap(&device, object, e->allocator) == nullptr) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "%s: the %s cannot be wrapped as a device",
                    api, what);
    return false;
  }
  JEX_LOG_INFO(
      ZelkaEndpointObjectLogCategory_(), "%s viewId: %p %s: %s", api, viewId, what,
      ZelkaApiTextResult_(ZelkaDeviceGetName(static_cast<const ZelkaDevice*>(device.object))));
  const bool ok = ZelkaEndpointCustomLayoutAddDevice(e, viewId, &device, cropped, flag);
  // Only the reference made by wrap is dropped. A renderer that shows the device has been given it
  // through ZelkaLocalRendererSetCustomLayoutDevice_.
  JexSharedVoidPtrDestruct(&device);
  return ok;
}

// The rooms told of the count: in media, or a single room whatever its
// state.
struct RoomsCount {
  // Holds up to 16 rooms, each with its own reference, so that they can be called after the walk
  // over the endpoint's rooms has ended. Rooms beyond that are left out.
  JexSharedVoidPtr rooms[16];
  int count = 0;
  ~RoomsCount() {
    for (int i = 0; i < count; ++i) JexSharedVoidPtrDestruct(&rooms[i]);
  }
};

}  // namespace

// Builds the lock, then the kept text, then the audio frames part. A failure takes down what was
// built before it in reverse order, so after false the caller has nothing to undo here.
bool ZelkaEndpointViewsBuild(ZelkaEndpoint* e) {
  // Cameras, monitors and window shares can be shown on renderers (and
  // sent) from now on.
  ZelkaLocalRendererRegisterSinkOps();
  if (JexCriticalSectionConstruct(&e->views.viewLock) == nullptr) return false;
  JexStringConstructDefault(&e->views.text, e->allocator);
  if (!ZelkaEndpointAudioFramesBuild(e)) {
    JexStringDestruct(&e->views.text);
    JexCriticalSectionDestruct(&e->views.viewLock);
    return false;
  }
  return true;
}

// Gives a text to a caller who cannot free it: the endpoint keeps the copy and returns a pointer
// into it. The pointer holds until the next call for the same endpoint, which overwrites the copy,
// or until the views are undone. Null, or a copy that fails, gives an empty string and not the
// previous text.
const char* ZelkaEndpointKeepViewText_(ZelkaEndpoint* e, const JexString* text) {
  ViewHold views(e);
  if (text == nullptr || JexStringAssign(&e->views.text, text) == nullptr)
    JexStringClear(&e->views.text);
  return JexStringGetCStr(&e->views.text);
}

// Counterpart of ZelkaEndpointViewsBuild, in reverse order. The view lock is destroyed last and
// not taken here, so no view operation may still be running or follow.
void ZelkaEndpointViewsUndo(ZelkaEndpoint* e) {
  ZelkaEndpointAudioFramesUndo(e);
  // A copy of the list, so that the renderers are called without rendererLock and a change of the
  // real list cannot disturb the loop.
  JexVector<JexSharedPtr> renderers;
  JexVectorSharedVoidPtrConstructDefault(&renderers, e->allocator);
  {
    Hold hold(&e->energy.rendererLock);
    JexVectorSharedVoidPtrAssign(&renderers, &e->energy.renderers);
  }
  for (JexSharedPtr* r = renderers.begin; r != renderers.end; ++r)
    Detach(RendererOf(r), r, nullptr);
  JexVectorSharedVoidPtrDestruct(&renderers);
  JexStringDestruct(&e->views.text);
  JexCriticalSectionDestruct(&e->views.viewLock);
}

// Only the pointer is stored, so the table has to stay in place as long as it is installed. Null
// switches the telling of rooms off.
void ZelkaEndpointSetViewRoomOps(const ZelkaEndpointViewRoomOps* ops) { g_viewRoomOps = ops; }

// Spreads one count to three places: the endpoint's own field, the limits of the renderer, and the
// rooms. Without a renderer nothing is changed at all.
void ZelkaEndpointSetRemoteParticipants(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer,
                                        int32_t count) {
  ZelkaLocalRenderer* r = RendererOf(renderer);
  if (r == nullptr) return;
  // A negative count is stored as 0 here, which leaves the renderer with room for the one local
  // stream.
  const uint32_t remote = count > 0 ? (uint32_t)count : 0;
  {
    Hold hold(&e->lock);
    e->remoteParticipants = remote;
  }
  // One local stream (the preview) besides the remote ones.
  ZelkaLocalRendererSetMaxStreams(r, remote + 1);
  ZelkaLocalRendererSetMaxRemoteVideos(r, remote);
  // Loaded once, so that the null checks and the calls below work on the same table even if
  // another one is installed meanwhile.
  const ZelkaEndpointViewRoomOps* ops = g_viewRoomOps.load();
  if (ops == nullptr || ops->setMaxVideoSources == nullptr) return;
  RoomsCount rooms;
  ZelkaEndpointForEachRoom_(
      e,
      [](const JexSharedVoidPtr* room, const ZelkaEndpointRoomOps*, void* context) {
        auto* list = static_cast<RoomsCount*>(context);
        // The count is raised only if the copy was made, so a failed copy leaves no slot for the
        // destructor to release.
        if (list->count < 16 && JexSharedVoidPtrConstructCopy(&list->rooms[list->count], room))
          ++list->count;
      },
      &rooms);
  for (int i = 0; i < rooms.count; ++i) {
    const int32_t state = ops->getState != nullptr ? ops->getState(&rooms.rooms[i]) : 4;
    // A single room is told whatever its state. With several, the first one in states 4 to 11 is
    // told and the loop ends: for states 2, 7 and 9 only the second room hears of it. Without
    // getState each room counts as state 4, so the first one is taken.
    if (rooms.count == 1 || (state >= 4 && state <= 11)) {
      ops->setMaxVideoSources(&rooms.rooms[i], count);
      if (rooms.count > 1) break;
    }
  }
}

bool ZelkaEndpointAssignViewToCompositeRenderer(ZelkaEndpoint* e, const void* viewId,
                                                ZelkaEndpointViewStyle style,
                                                int32_t remoteParticipants) {
  // The two NGR styles are turned away only at this public entry. The inner function takes any
  // style, so code that calls it directly does its own check.
  if (style == ZELKA_ENDPOINTVIEWSTYLE_NgrGrid || style == ZELKA_ENDPOINTVIEWSTYLE_NgrSpeaker) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Invalid params, requested view style is not supported, style : %s",
                  ZelkaEndpointViewStyleToString(style));
    return false;
  }
  return ZelkaEndpointAssignViewToCompositeRenderer_(e, viewId, style, remoteParticipants);
}

bool ZelkaEndpointAssignViewToCompositeRenderer_(ZelkaEndpoint* e, const void* viewId,
                                                 ZelkaEndpointViewStyle style,
                                                 int32_t remoteParticipants) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Assign to view to renderer, viewStyle: %s, viewId: %p, remoteParticipants: %d",
               ZelkaEndpointViewStyleToString(style), viewId, remoteParticipants);
  // Held from here to the end, so that the type check, the search for an existing renderer and the
  // setting of the type form one step for other view operations.
  ViewHold views(e);
  {
    Hold hold(&e->lock);
    e->viewStyle = style;
  }
  // From here on the type is None or Composite. That is what lets the search below use a null id:
  // it finds the composite renderer if there is one and nothing when the type is None.
  if (!ZelkaEndpointIsRendererTypeAllowed(e, ZELKA_ENDPOINTRENDERERTYPE_Composite)) return false;
  const bool expanded = style == ZELKA_ENDPOINTVIEWSTYLE_TilesRemoteCameraControlV2;
  JexSharedVoidPtr renderer;
  if (ZelkaEndpointFindRendererForView(e, nullptr, &renderer)) {
    ZelkaLocalRenderer* r = RendererOf(&renderer);
    // The view already has the composite renderer, so it is kept and only brought up to date:
    // announced to the rooms again, given the new count and the camera control setting of the
    // style.
    if (viewId != nullptr && ZelkaLocalRendererCheckIfViewId(r, static_cast<const char*>(viewId))) {
      JexSharedVoidPtr wrapped;
      if (ZelkaDeviceConstructFromLocalRenderer(&wrapped, &renderer, e->allocator) != nullptr) {
        TellRooms(e, &wrapped, false);
        JexSharedVoidPtrDestruct(&wrapped);
      }
      ZelkaEndpointSetRemoteParticipants(e, &renderer, remoteParticipants);
      ZelkaLocalRendererEnableExpandedCameraControl(r, expanded);
    } else {
      ZelkaEndpointRemoveRenderer(e, &renderer);
      ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_None);
    }
    JexSharedVoidPtrDestruct(&renderer);
    return true;
  }
  // With no composite renderer in place, a missing window means there is nothing to take away, and
  // that counts as success.
  if (WindowOf(viewId) == nullptr) return true;
  if (ZelkaLocalRendererGetFromBrowser(&renderer, viewId, 0, 0, 0, 0, 40, 25, true, expanded,
                                       ZelkaEndpointFontFile(e).Text(), e->allocator) == nullptr) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Fail to construct renderer from viewId %p.",
                    viewId);
    return false;
  }
  // The mode comes before the listing and the selection, so a renderer is already set up for it
  // when the added event is raised and the sources arrive.
  ApplyMode(e, &renderer);
  Added(e, &renderer);
  // The new renderer receives the local sources here. This differs from a custom view, which is
  // never selected and shows just the one device assigned to it.
  ZelkaEndpointLocalRendererSelectAdvanced(e, &renderer);
  ZelkaEndpointSetRemoteParticipants(e, &renderer, remoteParticipants);
  ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_Composite);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

bool ZelkaEndpointAssignViewToLocalCamera(ZelkaEndpoint* e, const void* viewId,
                                          const JexSharedVoidPtr* camera, bool cropped, bool flag) {
  return AssignDevice(e, "ZelkaEndpointAssignViewToLocalCamera", "camera",
                      &ZelkaDeviceConstructFromLocalCamera, viewId, camera, cropped, flag);
}
bool ZelkaEndpointAssignViewToLocalMonitor(ZelkaEndpoint* e, const void* viewId,
                                           const JexSharedVoidPtr* monitor, bool cropped,
                                           bool flag) {
  return AssignDevice(e, "ZelkaEndpointAssignViewToLocalMonitor", "monitor",
                      &ZelkaDeviceConstructFromLocalMonitor, viewId, monitor, cropped, flag);
}
bool ZelkaEndpointAssignViewToLocalWindowShare(ZelkaEndpoint* e, const void* viewId,
                                               const JexSharedVoidPtr* windowShare, bool cropped,
                                               bool flag) {
  return AssignDevice(e, "ZelkaEndpointAssignViewToLocalWindowShare", "window share",
                      &ZelkaDeviceConstructFromLocalWindowShare, viewId, windowShare, cropped,
                      flag);
}
bool ZelkaEndpointAssignViewToRemoteCamera(ZelkaEndpoint* e, const void* viewId,
                                           const JexSharedVoidPtr* camera, bool cropped,
                                           bool flag) {
  return AssignDevice(e, "ZelkaEndpointAssignViewToRemoteCamera", "remote camera",
                      &ZelkaDeviceConstructFromRemoteCamera, viewId, camera, cropped, flag);
}
bool ZelkaEndpointAssignViewToRemoteWindowShare(ZelkaEndpoint* e, const void* viewId,
                                                const JexSharedVoidPtr* windowShare, bool cropped,
                                                bool flag) {
  return AssignDevice(e, "ZelkaEndpointAssignViewToRemoteWindowShare", "remote window share",
                      &ZelkaDeviceConstructFromRemoteWindowShare, viewId, windowShare, cropped,
                      flag);
}
bool ZelkaEndpointAssignViewToVirtualVideoSource(ZelkaEndpoint* e, const void* viewId,
                                                 const JexSharedVoidPtr* source, bool cropped,
                                                 bool flag) {
  return AssignDevice(e, "ZelkaEndpointAssignViewToVirtualVideoSource", "virtual video source",
                      &ZelkaDeviceConstructFromVirtualVideoSource, viewId, source, cropped, flag);
}

// Shows one device in one view. A view that has a renderer keeps it and changes its device, while
// a new view gets a renderer built on its window. The renderer is listed but neither selected nor
// announced, unlike a composite one.
bool ZelkaEndpointCustomLayoutAddDevice(ZelkaEndpoint* e, const void* viewId,
                                        const JexSharedVoidPtr* device, bool cropped, bool flag) {
  if (IsEmpty(device)) return false;
  ViewHold views(e);
  // More custom views may be added while the type is Custom. A composite, virtual or standalone
  // renderer in use has to go first.
  if (!ZelkaEndpointIsRendererTypeAllowed(e, ZELKA_ENDPOINTRENDERERTYPE_Custom)) return false;
  JexSharedVoidPtr renderer;
  if (viewId != nullptr && FindView(e, viewId, &renderer)) {
    // The former device has to leave before the new one arrives, since a custom view's renderer
    // holds one device at a time.
    Detach(RendererOf(&renderer), &renderer, nullptr);
  } else {
    JexSharedVoidPtrDestruct(&renderer);
    if (WindowOf(viewId) == nullptr ||
        ZelkaLocalRendererGetFromBrowser(&renderer, viewId, 0, 0, 0, 0, cropped ? 100 : 40,
                                         cropped ? 100 : 25, flag, false,
                                         ZelkaEndpointFontFile(e).Text(), e->allocator) == nullptr) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                      "Fail to construct renderer from viewId %p.", viewId);
      return false;
    }
    ZelkaLocalRenderer* r = RendererOf(&renderer);
    ApplyMode(e, &renderer);
    // One stream is enough for a single device. These two settings are made only when the renderer
    // is built; later assignments to the same view leave them as they are.
    ZelkaLocalRendererSetMaxStreams(r, 1);
    ZelkaLocalRendererSetAnimationSpeed(r, 0);
  }
  ZelkaLocalRenderer* r = RendererOf(&renderer);
  // Applied to a reused renderer too, so the cropping follows the latest assignment. Virtual
  // renderers are left out.
  if (!r->isVirtual) ZelkaLocalRendererSetCropped(r, cropped);
  const bool ok = ZelkaEndpointAttachDeviceToRenderer(e, &renderer, device, flag);
  if (ok) {
    // Listed only after the device is attached. If attaching fails, a renderer built just now
    // never enters the list and the destruct below drops this function's reference, while one that
    // was already listed stays there.
    ListRenderer(e, &renderer);
    ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_Custom);
  } else {
    JEX_LOG_WARNING(
        ZelkaEndpointObjectLogCategory_(), "Fail to add device %s to renderer viewId: %p.",
        ZelkaApiTextResult_(ZelkaDeviceGetId(static_cast<const ZelkaDevice*>(device->object))),
        viewId);
  }
  JexSharedVoidPtrDestruct(&renderer);
  return ok;
}

// Records the device on the renderer first and shows it second. If showing fails the record is
// taken back, so Detach does not later find a device that was never on the picture.
bool ZelkaEndpointAttachDeviceToRenderer(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer,
                                         const JexSharedVoidPtr* device, bool flag) {
  (void)e;
  ZelkaLocalRenderer* r = RendererOf(renderer);
  if (r == nullptr || IsEmpty(device)) return false;
  if (!ZelkaLocalRendererSetCustomLayoutDevice_(r, device)) return false;
  if (ZelkaDeviceAddToLocalRenderer(static_cast<const ZelkaDevice*>(device->object), renderer,
                                    flag ? 1 : 0))
    return true;
  // Nothing shown: the renderer keeps no device it does not show.
  ZelkaLocalRendererSetCustomLayoutDevice_(r, nullptr);
  return false;
}

bool ZelkaEndpointDetachCustomLayoutDevice(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer,
                                           const JexSharedVoidPtr* device) {
  (void)e;
  ZelkaLocalRenderer* r = RendererOf(renderer);
  // With a null device this takes off whatever the renderer holds. A handle that is not a renderer
  // gives false, as does a renderer without a custom device.
  return r != nullptr && Detach(r, renderer, device);
}

namespace {

// Shared frame of the three functions that create a renderer without selecting it. The build
// callback runs inside this call with the view lock held, so it may refer to the caller's locals.
// It returns null on failure, and then neither the type nor the list has changed.
bool Standalone(ZelkaEndpoint* e, bool applyMode,
                const std::function<JexSharedVoidPtr*(JexSharedVoidPtr*)>& build) {
  ViewHold views(e);
  {
    Hold hold(&e->energy.rendererLock);
    // Standalone renderers may be added one after another, so Standalone passes as well as None.
    // The field is read directly because rendererLock is held here.
    if (e->rendererType != ZELKA_ENDPOINTRENDERERTYPE_Standalone &&
        e->rendererType != ZELKA_ENDPOINTRENDERERTYPE_None) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                      "Renderer type %s is not allowed, %s in use.",
                      ZelkaEndpointRendererTypeToString(ZELKA_ENDPOINTRENDERERTYPE_None),
                      ZelkaEndpointRendererTypeToString(e->rendererType));
      return false;
    }
  }
  JexSharedVoidPtr renderer;
  if (build(&renderer) == nullptr) return false;
  // The type is set before Added, so it is already Standalone when the added event is raised.
  ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_Standalone);
  if (applyMode) ApplyMode(e, &renderer);
  Added(e, &renderer);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

// A view id text: the application's window handle, decimal or 0x
// hexadecimal; false for anything else.
bool ParseViewIdText(const char* text, uintptr_t* handle) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  // Cleared first because strtoull sets errno on overflow but does not reset it on success, and an
  // old value would make a good text look bad.
  errno = 0;
  // Base 0 lets the prefix choose the number system: "31" and "0x1F" both give 31, and a leading
  // zero alone means octal, so "010" gives 8.
  unsigned long long value = strtoull(text, &end, 0);
  // Refuses overflow, a text without digits, anything after the number such as "12ab", a leading
  // minus, and zero, which would be no window. The last test matters where a pointer is narrower
  // than unsigned long long, as the cast would otherwise cut the value.
  if (errno != 0 || end == text || *end != '\0' || *text == '-' || value == 0 ||
      value > UINTPTR_MAX)
    return false;
  *handle = (uintptr_t)value;
  return true;
}

}  // namespace

bool ZelkaEndpointCreateRenderer(ZelkaEndpoint* e, const JexSharedVoidPtr* localMonitor,
                                 uint32_t width, uint32_t height) {
  return Standalone(e, true, [&](JexSharedVoidPtr* out) -> JexSharedVoidPtr* {
    // Stays null when no monitor is given or its screen cannot be copied, and the renderer is then
    // constructed without a screen.
    const JexScreen* screen = nullptr;
    JexScreen copy;
    if (auto* m = static_cast<ZelkaLocalMonitor*>(IsEmpty(localMonitor) ? nullptr
                                                                        : localMonitor->object)) {
      // The monitor's state lock covers the copying only. The renderer is constructed from the
      // copy, so the lock is not held during that longer step.
      Hold hold(&m->stateLock);
      if (JexScreenConstructCopy(&copy, &m->screen) != nullptr) screen = &copy;
    }
    JexSharedVoidPtr* made = ZelkaLocalRendererConstruct(out, screen, width, height,
                                                         ZelkaEndpointFontFile(e).Text(),
                                                         e->allocator);
    // The copy exists only if screen points to it, so this test guards against destructing one
    // that was never constructed.
    if (screen != nullptr) JexScreenDestruct(&copy);
    return made;
  });
}

bool ZelkaEndpointCreateRendererFromViewId(ZelkaEndpoint* e, const char* viewId, int32_t x,
                                           int32_t y, uint32_t width, uint32_t height) {
  // The handle comes as text here, while the Assign functions take a pointer to it. It is parsed
  // before Standalone is entered, so a bad text takes no lock and changes nothing.
  uintptr_t handle = 0;
  if (!ParseViewIdText(viewId, &handle)) {
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "The view id text names no window: %s",
                    viewId != nullptr ? viewId : "(null)");
    return false;
  }
  void* window = (void*)handle;
  return Standalone(e, true, [&](JexSharedVoidPtr* out) {
    // Passes the address of the local variable because the renderer call expects a pointer to the
    // handle, the same form WindowOf reads.
    return ZelkaLocalRendererGetFromBrowser(out, &window, x, y, width, height, 40, 25, true, false,
                                            ZelkaEndpointFontFile(e).Text(), e->allocator);
  });
}

bool ZelkaEndpointCreateRendererMultiScreen(ZelkaEndpoint* e) {
  // The one standalone kind made with applyMode false: the endpoint mode is not applied to it.
  return Standalone(e, false, [&](JexSharedVoidPtr* out) {
    return ZelkaLocalRendererConstructMultiScreen(out, ZelkaEndpointFontFile(e).Text(),
                                                  e->allocator);
  });
}

// A handle selects that virtual renderer, and an empty handle takes the selected one away. Taking
// away gives false if no virtual renderer is selected.
bool ZelkaEndpointSelectVirtualRenderer(ZelkaEndpoint* e, const JexSharedVoidPtr* localRenderer) {
  ViewHold views(e);
  if (!ZelkaEndpointIsRendererTypeAllowed(e, ZELKA_ENDPOINTRENDERERTYPE_Virtual)) return false;
  if (!IsEmpty(localRenderer)) {
    // The application's virtual renderer is shown through its local
    // renderer, and learns which endpoint selected it.
    ZelkaVirtualRenderer* application = ZelkaVirtualRendererOfHandle_(localRenderer);
    // The handle may name either the application's virtual renderer or a local renderer directly.
    // In the first case it is exchanged for the local renderer's handle, and the rest works on
    // that one.
    if (application != nullptr) {
      localRenderer = ZelkaVirtualRendererGetLocalRendererHandle_(application);
      if (localRenderer == nullptr) {
        JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                        "Select virtual renderer: %s has no local renderer",
                        ZelkaVirtualRendererGetName(application));
        return false;
      }
    }
    ZelkaLocalRenderer* r = RendererOf(localRenderer);
    // Another object's handle (the getter has logged it) is refused too.
    if (r == nullptr) return false;
    // A local renderer on a window is refused here, because with type Virtual in use
    // FindRendererForView looks only for virtual ones.
    if (!r->isVirtual) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                      "Select virtual renderer: %s is not virtual", RendererName(localRenderer));
      return false;
    }
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Select virtual renderer, name: %s, id: %s",
                 ZelkaLocalRendererGetName(r), ZelkaLocalRendererGetId(r));
    ApplyMode(e, localRenderer);
    Added(e, localRenderer);
    ZelkaEndpointLocalRendererSelectAdvanced(e, localRenderer);
    ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_Virtual);
    JexSharedVoidPtr self;
    // Only the application's object is told of the endpoint, so the step is skipped when a local
    // renderer was passed. The promoted handle is given back right after the call.
    if (application != nullptr && ZelkaApiObjectPromote_(&e->head, &self)) {
      ZelkaVirtualRendererSetEndpoint(application, &self);
      JexSharedVoidPtrDestruct(&self);
    }
    return true;
  }
  JexSharedVoidPtr selected;
  JexSharedVoidPtrConstructDefault(&selected);
  {
    // Only the reference is taken under the lock. The removal below enters rendererLock itself and
    // calls the renderer, so it is done after the release.
    Hold hold(&e->energy.rendererLock);
    for (JexSharedPtr* p = e->energy.selectedRenderers.begin;
         p != e->energy.selectedRenderers.end; ++p) {
      if (ZelkaLocalRendererIsVirtual(RendererOf(p))) {
        Set(&selected, p);
        break;
      }
    }
  }
  if (IsEmpty(&selected)) return false;
  ZelkaLocalRenderer* r = RendererOf(&selected);
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Unselect virtual renderer %s(%s)",
               ZelkaLocalRendererGetName(r), ZelkaLocalRendererGetId(r));
  ZelkaEndpointRemoveRenderer(e, &selected);
  ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_None);
  JexSharedVoidPtrDestruct(&selected);
  return true;
}

// Reads the value from the global options by name and hands it to the part of the endpoint it
// concerns. Null and names not handled here give false, and nothing is changed for them.
bool ZelkaEndpointApplyNumericOption(ZelkaEndpoint* e, const char* name) {
  if (name == nullptr) return false;
  // An option that is not set counts as 0, and that 0 is applied like any other value.
  const uint64_t value = ZelkaOptionsHas(name) ? ZelkaOptionsGetUint64(name) : 0;
  // Caps instead of cutting off: 5000000000 becomes 4294967295, whereas a plain cast would have
  // left 705032704.
  const uint32_t value32 = value > UINT32_MAX ? UINT32_MAX : (uint32_t)value;
  if (strcmp(name, "maxReconnectAttempts") == 0)
    return ZelkaReconnectSetMaxAttempts(&e->reconnect, value32);
  if (strcmp(name, "reconnectBackoff") == 0)
    return ZelkaReconnectSetAttemptBackOff(&e->reconnect, value32);
  if (strcmp(name, "minMicrophoneVolume") == 0) {
    ZelkaEndpointSetMinMicrophoneVolume(e, value32);
    return true;
  }
  if (strcmp(name, "statRate") == 0)
    return value == 2 || value == 5 || value == 10 || value == 20 || value == 30;
  const bool preferred = strcmp(name, "numPreferred") == 0;
  const bool cropping = strcmp(name, "maxCropping") == 0;
  if (!preferred && !cropping) return false;
  JexVector<JexSharedPtr> renderers;
  JexVectorSharedVoidPtrConstructDefault(&renderers, e->allocator);
  {
    Hold hold(&e->energy.rendererLock);
    // The type is tested under the same lock as the copy of the list, so the renderers copied
    // belong to the type that was checked.
    if (cropping && e->rendererType != ZELKA_ENDPOINTRENDERERTYPE_Composite) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                      "The operation is invalid in the current renderer, type: %s",
                      ZelkaEndpointRendererTypeToString(e->rendererType));
      JexVectorSharedVoidPtrDestruct(&renderers);
      return false;
    }
    JexVectorSharedVoidPtrAssign(&renderers, &e->energy.selectedRenderers);
  }
  // For numPreferred the answer is true even with no renderer selected. For maxCropping it is the
  // answer of the last renderer in the loop, and false when there is none.
  bool result = preferred;
  if (preferred) JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Num preferred: %u", value32);
  if (cropping) JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set max cropping: %u", value32);
  for (JexSharedPtr* p = renderers.begin; p != renderers.end; ++p) {
    if (preferred)
      ZelkaLocalRendererSetNumPreferred(RendererOf(p), (int32_t)value32);
    else
      result = ZelkaLocalRendererSetMaxCropping(RendererOf(p), value32);
  }
  JexVectorSharedVoidPtrDestruct(&renderers);
  return result;
}

// ---------------------------------------------------------------------------
// Display operations on a view's renderer.

namespace {

// The view's renderer in the Composite or Custom model (a new reference);
// false otherwise. composite tells which model.
bool ViewRenderer(ZelkaEndpoint* e, const void* viewId, JexSharedVoidPtr* out,
                  bool* composite = nullptr) {
  // Gives callers one rule for both results: out holds a constructed handle whether true or false
  // is returned, so they destruct it once at their end without asking.
  JexSharedVoidPtrConstructDefault(out);
  int32_t type = ZelkaEndpointGetRendererType_(e);
  if (type != ZELKA_ENDPOINTRENDERERTYPE_Composite && type != ZELKA_ENDPOINTRENDERERTYPE_Custom)
    return false;
  if (composite != nullptr) *composite = type == ZELKA_ENDPOINTRENDERERTYPE_Composite;
  // The empty handle made above is ended first, because FindView constructs out itself.
  JexSharedVoidPtrDestruct(out);
  return FindView(e, viewId, out);
}

int32_t ToPoints(int64_t pixels, float scale) {
  // Adding 0.5 before the cast rounds to the nearest point: 101 pixels at scale 2 are 50.5 points,
  // the sum is 51.0 and the result 51. At scale 1.5, 150 pixels give exactly 100.
  return (int32_t)((double)((float)pixels / scale) + 0.5);
}

// Sets the preview switches for both modes at once and then brings the selected renderers into
// line. Renderers selected later get their sources through CopyViewSources, which reads the same
// switches for cameras and window shares.
void ShowPreview(ZelkaEndpoint* e, bool windowShares, bool show) {
  // What is shown, copied under the endpoint lock; the renderers are
  // called outside it.
  Sources sources;
  bool blocked;
  {
    Hold hold(&e->lock);
    ZelkaEndpointDevices* d = &e->devices;
    // While privacy or moderation mute is on, a request to show cameras still stores the switches
    // below but reaches no renderer. Hiding is never blocked, and window shares are not affected.
    blocked = !windowShares && show && (d->cameraPrivacy || d->cameraModerationMute);
    if (windowShares) {
      e->shares.windowPreviewInGreenRoom = e->shares.windowPreviewWhenLive = show;
      for (JexSharedPtr* p = e->shares.selectedWindowShares.begin;
           p != e->shares.selectedWindowShares.end; ++p)
        sources.Add(ZELKA_ENDPOINTLOCAL_WindowShare, p, show);
    } else {
      d->previewInGreenRoom = d->previewWhenLive = show;
      for (JexSharedPtr* p = d->selectedCameras.begin; p != d->selectedCameras.end; ++p)
        sources.Add(ZELKA_ENDPOINTLOCAL_Camera, p, show);
    }
    const ZelkaEndpointVirtualSourceSet* set = windowShares
                                                   ? &e->virtualSources.selectedWindowShares
                                                   : &e->virtualSources.selectedCameras;
    // Kind -1 marks a virtual source. Those are wrapped as devices further down instead of going
    // through OnRenderer, so the value must stay apart from the real kinds, which are tested as 0
    // or above.
    for (JexSizeT i = 0; i < set->count; ++i) sources.Add(-1, &set->items[i], show);
  }
  if (blocked) return;
  JexVector<JexSharedPtr> renderers;
  JexVectorSharedVoidPtrConstructDefault(&renderers, e->allocator);
  {
    Hold hold(&e->energy.rendererLock);
    JexVectorSharedVoidPtrAssign(&renderers, &e->energy.selectedRenderers);
  }
  // Each source is applied to each selected renderer. Both sets are private copies, so neither the
  // endpoint lock nor rendererLock is held by this function during the calls.
  for (int i = 0; i < sources.count; ++i) {
    for (JexSharedPtr* r = renderers.begin; r != renderers.end; ++r) {
      if (sources.entries[i].kind >= 0) {
        OnRenderer(sources.entries[i].kind, &sources.entries[i].device, r, show);
        continue;
      }
      JexSharedVoidPtr device;
      // A wrapper is made for each pair and released after use. If one cannot be made, that pair
      // is skipped and the others still go on.
      if (ZelkaDeviceConstructFromVirtualVideoSource(&device, &sources.entries[i].device,
                                                     e->allocator) == nullptr)
        continue;
      const auto* d = static_cast<const ZelkaDevice*>(device.object);
      if (show)
        ZelkaDeviceAddToLocalRenderer(d, r, 0);
      else
        ZelkaDeviceRemoveFromLocalRenderer(d, r);
      JexSharedVoidPtrDestruct(&device);
    }
  }
  JexVectorSharedVoidPtrDestruct(&renderers);
}

}  // namespace

// Coordinates are taken in points and passed on unchanged. Without a matching renderer nothing
// happens, yet the result is still true.
bool ZelkaEndpointShowViewAtPoints(ZelkaEndpoint* e, const void* viewId, int32_t x, int32_t y,
                                   uint32_t width, uint32_t height) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Show view at: %p, x: %d y: %d width: %u height: %u", viewId, x, y, width, height);
  JexSharedVoidPtr renderer;
  bool composite = false;
  if (ViewRenderer(e, viewId, &renderer, &composite)) {
    ZelkaLocalRendererSetPosition(RendererOf(&renderer), x, y, width, height);
    // A composite renderer is shown explicitly after it has its place. A custom one is only
    // positioned.
    if (composite) ZelkaLocalRendererShow(RendererOf(&renderer));
  }
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

bool ZelkaEndpointShowViewAt(ZelkaEndpoint* e, const void* viewId, int32_t x, int32_t y,
                             uint32_t width, uint32_t height) {
  // Stays 1 when the view has no renderer, so the division in ToPoints has a usable value.
  float scale = 1.0f;
  JexSharedVoidPtr renderer;
  if (ViewRenderer(e, viewId, &renderer)) scale = ZelkaLocalRendererGetScaleFactor(RendererOf(&renderer));
  JexSharedVoidPtrDestruct(&renderer);
  // Takes pixels and converts them with the renderer's own scale: at scale 2 a view of 640 by 480
  // pixels becomes 320 by 240 points. The renderer is looked up a second time by the function
  // called.
  return ZelkaEndpointShowViewAtPoints(e, viewId, ToPoints(x, scale), ToPoints(y, scale),
                                       (uint32_t)ToPoints(width, scale),
                                       (uint32_t)ToPoints(height, scale));
}

bool ZelkaEndpointShowViewLabel(ZelkaEndpoint* e, const void* viewId, bool show) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "ZelkaEndpointShowViewLabel %p", viewId);
  JexSharedVoidPtr renderer;
  if (ViewRenderer(e, viewId, &renderer)) ZelkaLocalRendererShowLabel(RendererOf(&renderer), show);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

bool ZelkaEndpointShowAudioMeters(ZelkaEndpoint* e, const void* viewId, bool show) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Show audio meters %p", viewId);
  // Covers the endpoint's whole microphone list, not just a selected one. The copies let the
  // demand be set without the endpoint lock.
  Sources microphones;
  {
    Hold hold(&e->lock);
    for (JexSharedPtr* p = e->devices.microphones.begin; p != e->devices.microphones.end; ++p)
      microphones.Add(ZELKA_ENDPOINTLOCAL_Microphone, p, show);
  }
  // The microphones are asked for energy values, or released from it, before the renderer changes
  // its meters. This happens even if the view turns out to have no renderer.
  for (int i = 0; i < microphones.count; ++i)
    ZelkaLocalMicrophoneSetEnergyDemand(&microphones.entries[i].device, show);
  JexSharedVoidPtr renderer;
  if (ViewRenderer(e, viewId, &renderer))
    ZelkaLocalRendererShowAudioMeters(RendererOf(&renderer), show);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

bool ZelkaEndpointSetViewAnimationSpeed(ZelkaEndpoint* e, const void* viewId, int32_t speed) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set View animation speed for view %p", viewId);
  JexSharedVoidPtr renderer;
  // Negative speeds are treated as 0, since the renderer takes an unsigned value and a plain cast
  // would make -1 huge.
  if (ViewRenderer(e, viewId, &renderer))
    ZelkaLocalRendererSetAnimationSpeed(RendererOf(&renderer), speed > 0 ? (uint32_t)speed : 0);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

bool ZelkaEndpointSetViewBackgroundColor(ZelkaEndpoint* e, const void* viewId, uint32_t red,
                                         uint32_t green, uint32_t blue) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Set view background color for view %p", viewId);
  JexSharedVoidPtr renderer;
  // Each component should lie between 0 and 255. The casts keep the low eight bits, so 300 would
  // arrive as 44.
  if (ViewRenderer(e, viewId, &renderer))
    ZelkaLocalRendererSetBackgroundColor(RendererOf(&renderer), (uint8_t)red, (uint8_t)green,
                                         (uint8_t)blue);
  JexSharedVoidPtrDestruct(&renderer);
  return true;
}

bool ZelkaEndpointSwapStreamsBetweenViews(ZelkaEndpoint* e, const void* viewId1,
                                          const void* viewId2) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Swap video streams between views %p and %p",
               viewId1, viewId2);
  ViewHold views(e);
  // Swapping needs two views with renderers of their own, which only the Custom type has.
  if (ZelkaEndpointGetRendererType_(e) != ZELKA_ENDPOINTRENDERERTYPE_Custom) return false;
  JexSharedVoidPtr a, b;
  bool ok = false;
  // If the first lookup fails, the second is not made and b has not been constructed. The else
  // branch makes it an empty handle, so that both destructs below are valid.
  if (ViewRenderer(e, viewId1, &a) && ViewRenderer(e, viewId2, &b))
    ok = ZelkaLocalRendererSwapStreams(&a, &b);
  else
    JexSharedVoidPtrConstructDefault(&b);
  JexSharedVoidPtrDestruct(&a);
  JexSharedVoidPtrDestruct(&b);
  return ok;
}

bool ZelkaEndpointSetRendererOptionsForViewId(ZelkaEndpoint* e, const void* viewId,
                                              const char* options) {
  JexSharedVoidPtr renderer;
  bool ok = false;
  // The warning is kept for the types in which a view should have a renderer. With any other type
  // the call simply gives false.
  if (ViewRenderer(e, viewId, &renderer))
    ok = ZelkaLocalRendererSetOptions(RendererOf(&renderer), options);
  else if (ZelkaEndpointGetRendererType_(e) == ZELKA_ENDPOINTRENDERERTYPE_Composite ||
           ZelkaEndpointGetRendererType_(e) == ZELKA_ENDPOINTRENDERERTYPE_Custom)
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Renderer not found for view ID %p.",
                    viewId);
  JexSharedVoidPtrDestruct(&renderer);
  return ok;
}

bool ZelkaEndpointGetRendererOptionsForViewId(ZelkaEndpoint* e, const void* viewId,
                                              JexString* out) {
  // On success the text is in out, which the caller constructs and destructs. On false no renderer
  // was found or it could not give its options.
  JexSharedVoidPtr renderer;
  bool ok = false;
  if (ViewRenderer(e, viewId, &renderer))
    ok = ZelkaLocalRendererGetOptions(RendererOf(&renderer), out);
  else if (ZelkaEndpointGetRendererType_(e) == ZELKA_ENDPOINTRENDERERTYPE_Composite ||
           ZelkaEndpointGetRendererType_(e) == ZELKA_ENDPOINTRENDERERTYPE_Custom)
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Renderer not found for view ID %p.",
                    viewId);
  JexSharedVoidPtrDestruct(&renderer);
  return ok;
}

bool ZelkaEndpointShowPreview(ZelkaEndpoint* e, bool show) {
  // True says that the request was taken, not that a preview is visible: privacy or mute may hold
  // the cameras back.
  ShowPreview(e, false, show);
  return true;
}

bool ZelkaEndpointShowWindowSharePreview(ZelkaEndpoint* e, bool show) {
  ShowPreview(e, true, show);
  return true;
}

bool ZelkaEndpointIsHeadsetPair(ZelkaEndpoint* e, const JexSharedVoidPtr* microphone,
                                const JexSharedVoidPtr* speaker) {
  if (IsEmpty(microphone) || IsEmpty(speaker)) return false;
  // Both names are fetched before the endpoint lock is taken, which then covers only the walk over
  // the whitelist.
  const char* micName = NameOf(ZELKA_ENDPOINTLOCAL_Microphone, microphone);
  const char* speakerName = NameOf(ZELKA_ENDPOINTLOCAL_Speaker, speaker);
  Hold hold(&e->lock);
  for (JexString* s = e->devices.whitelist.begin; s != e->devices.whitelist.end; ++s) {
    const char* model = JexStringGetCStr(s);
    // Both names must contain the same entry. With an entry "H1", "H1 Mic" and "H1 Speaker" are a
    // pair, while "H1 Mic" and "H2 Speaker" are not. The match is case sensitive, and an empty
    // entry is skipped because strstr finds an empty text in any name.
    if (*model != '\0' && strstr(speakerName, model) != nullptr &&
        strstr(micName, model) != nullptr)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Local cameras toward one remote renderer.

namespace {

// Pauses or resumes just the streams that lead to one remote renderer; the cameras themselves and
// their other streams go on as before. An empty handle names no renderer, so there is nothing to
// do and the result is true.
bool CamerasTowards(ZelkaEndpoint* e, const JexSharedVoidPtr* remoteRenderer, bool paused) {
  if (IsEmpty(remoteRenderer)) return true;
  Sources cameras;
  {
    Hold hold(&e->lock);
    for (JexSharedPtr* p = e->devices.cameras.begin; p != e->devices.cameras.end; ++p)
      cameras.Add(ZELKA_ENDPOINTLOCAL_Camera, p, true);
  }
  for (int i = 0; i < cameras.count; ++i) {
    const JexSharedVoidPtr* handle = &cameras.entries[i].device;
    // The test holds for resuming too: streams of a camera that the application paused are left
    // alone in both directions.
    if (ZelkaLocalCameraIsPaused(handle)) continue;  // the application's pause stays
    auto* c = static_cast<ZelkaLocalCamera*>(handle->object);
    // The camera's rendererLock, not the endpoint's lock of the same name. It is held through the
    // walk so that the chain of streams does not change underneath, and the endpoint lock has been
    // released by then.
    Hold hold(&c->rendererLock);
    for (ZelkaVirtualVideoSink* k = c->remoteStreams; k != nullptr; k = k->next)
      if (k->renderer == remoteRenderer->object) ZelkaLocalRendererSinkSetPaused_(k, paused);
  }
  return true;
}

}  // namespace

bool ZelkaEndpointPauseLocalCamerasForRemoteRenderer(ZelkaEndpoint* e,
                                                     const JexSharedVoidPtr* remoteRenderer) {
  return CamerasTowards(e, remoteRenderer, true);
}

bool ZelkaEndpointResumeLocalCamerasForRemoteRenderer(ZelkaEndpoint* e,
                                                      const JexSharedVoidPtr* remoteRenderer) {
  return CamerasTowards(e, remoteRenderer, false);
}

bool ZelkaEndpointHideViewOf(ZelkaEndpoint* e, void* viewId) {
  // Same operation for callers that hold the id as an untyped pointer. The cast changes only the
  // type, as the id is examined further down.
  return ZelkaEndpointHideView(e, static_cast<const char*>(viewId));
}

const char* ZelkaEndpointGetRendererOptionsTextForViewId(ZelkaEndpoint* e, void* viewId) {
  JexString text;
  JexStringConstructDefault(&text, e->allocator);
  const bool ok = ZelkaEndpointGetRendererOptionsForViewId(e, viewId, &text);
  // The local string ends with this function, so its text is handed to the endpoint to keep and
  // the returned pointer refers to that copy. A failed lookup gives an empty string, which looks
  // the same to the caller as a renderer with empty options.
  const char* result = ZelkaEndpointKeepViewText_(e, ok ? &text : nullptr);
  JexStringDestruct(&text);
  return result;
}
