// The endpoint's rendering model: the renderer type, the selection of local
// renderers and the views.
#include "jex/zelkaclient/zelkaendpointviews.h"

#include "jex/zelkaclient/zelkadevice.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/zelkaendpointenergy.h"
#include "jex/zelkaclient/zelkaendpointlocal.h"
#include "jex/zelkaclient/zelkaendpointrooms.h"
#include "jex/zelkaclient/zelkaendpointshare.h"
#include "jex/zelkaclient/zelkalocalrenderer.h"

using namespace zelkadevices;

namespace {

ZelkaLocalRenderer* RendererOf(const JexSharedVoidPtr* handle) {
  return IsEmpty(handle) ? nullptr : static_cast<ZelkaLocalRenderer*>(handle->object);
}
const char* RendererName(const JexSharedVoidPtr* handle) {
  ZelkaLocalRenderer* r = RendererOf(handle);
  return r != nullptr ? JexStringGetCStr(&r->name) : "NONE";
}

// The selected local video sources, copied under the endpoint lock: what
// a renderer shows (kind and handle) and whether the mode previews it.
struct Sources {
  struct Entry {
    int32_t kind;
    JexSharedVoidPtr device;
    bool shown;
  };
  static const int kCapacity = 64;
  Entry entries[kCapacity];
  int count = 0;
  ~Sources() {
    for (int i = 0; i < count; ++i) JexSharedVoidPtrDestruct(&entries[i].device);
  }
  void Add(int32_t kind, const JexSharedVoidPtr* device, bool shown) {
    if (count == kCapacity) {
      JEX_LOG_ERROR(Category(), "Too many selected sources for one renderer");
      return;
    }
    entries[count].kind = kind;
    entries[count].shown = shown;
    JexSharedVoidPtrConstructCopy(&entries[count].device, device);
    ++count;
  }
};

void CopySources(ZelkaEndpoint* e, Sources* sources) {
  Hold hold(&e->lock);
  ZelkaEndpointDevices* d = &e->devices;
  ZelkaEndpointShares* s = &e->shares;
  bool green = e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_GreenRoom;
  bool live = e->mediaMode == ZELKA_ENDPOINTMEDIAMODE_Live;
  bool camera = ((green && d->previewInGreenRoom) || (live && d->previewWhenLive)) &&
                !d->cameraPrivacy && !d->cameraModerationMute;
  bool window = (green && s->windowPreviewInGreenRoom) || (live && s->windowPreviewWhenLive);
  for (JexSharedPtr* p = d->selectedCameras.begin; p != d->selectedCameras.end; ++p)
    sources->Add(ZELKA_ENDPOINTLOCAL_Camera, p, camera);
  for (JexSharedPtr* p = s->selectedWindowShares.begin; p != s->selectedWindowShares.end; ++p)
    sources->Add(ZELKA_ENDPOINTLOCAL_WindowShare, p, window);
  // A shared monitor is sent, never previewed.
  for (JexSharedPtr* p = s->selectedMonitors.begin; p != s->selectedMonitors.end; ++p)
    sources->Add(ZELKA_ENDPOINTLOCAL_Monitor, p, false);
}

void TellRooms(ZelkaEndpoint* e, const JexSharedVoidPtr* wrapped, bool unselected) {
  ZelkaEndpointAnnounceLocalDevice(e, wrapped, unselected);
}

// The type follows the renderer list: None once it is empty.
void FollowList(ZelkaEndpoint* e) {
  Hold hold(&e->energy.rendererLock);
  if (e->energy.renderers.begin == e->energy.renderers.end)
    e->rendererType = ZELKA_ENDPOINTRENDERERTYPE_None;
}

}  // namespace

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
    default:
      return "ZELKA_ENDPOINTRENDERERTYPE_None";
  }
}

bool ZelkaEndpointIsRendererTypeAllowed(ZelkaEndpoint* e, ZelkaEndpointRendererType type) {
  Hold hold(&e->energy.rendererLock);
  if (e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_None || e->rendererType == type) return true;
  JEX_LOG_WARNING(Category(), "Renderer type %s is not allowed, %s in use.",
                  ZelkaEndpointRendererTypeToString(type),
                  ZelkaEndpointRendererTypeToString(e->rendererType));
  return false;
}

ZelkaEndpointRendererType ZelkaEndpointGetRendererType_(ZelkaEndpoint* e) {
  Hold hold(&e->energy.rendererLock);
  return e->rendererType;
}

void ZelkaEndpointSetRendererType_(ZelkaEndpoint* e, ZelkaEndpointRendererType type) {
  Hold hold(&e->energy.rendererLock);
  e->rendererType = type;
}

bool ZelkaEndpointLocalRendererSelectAdvanced(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  ZelkaLocalRenderer* r = RendererOf(renderer);
  JexSharedVoidPtr wrapped;
  if (r == nullptr ||
      ZelkaDeviceConstructFromLocalRenderer(&wrapped, renderer, e->allocator) == nullptr) {
    JEX_LOG_ERROR(Category(), "ZelkaEndpointLocalRendererSelectAdvanced: no renderer to select");
    return false;
  }
  ZelkaLocalRendererSetSelected(r, true);
  Sources sources;
  CopySources(e, &sources);
  for (int i = 0; i < sources.count; ++i)
    OnRenderer(sources.entries[i].kind, &sources.entries[i].device, renderer,
               sources.entries[i].shown);
  {
    Hold hold(&e->energy.rendererLock);
    JexVector<JexSharedPtr>* list = &e->energy.selectedRenderers;
    if (Find(list, renderer->object) == list->end) {
      Append(list, renderer);
      JEX_LOG_INFO(Category(), "Local renderer added in selected list, renderer: %s",
                   RendererName(renderer));
    } else {
      JEX_LOG_INFO(Category(), "Local renderer already exists in selected list, renderer: %s",
                   RendererName(renderer));
    }
  }
  TellRooms(e, &wrapped, false);
  JexSharedVoidPtrDestruct(&wrapped);
  return true;
}

bool ZelkaEndpointLocalRendererUnselectAdvanced(ZelkaEndpoint* e,
                                                const JexSharedVoidPtr* renderer) {
  return ZelkaEndpointLocalRendererUnselectAdvanced_(e, renderer, false);
}

bool ZelkaEndpointLocalRendererUnselectAdvanced_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer,
                                                 bool removed) {
  ZelkaLocalRenderer* r = RendererOf(renderer);
  JexSharedVoidPtr wrapped;
  if (r == nullptr ||
      ZelkaDeviceConstructFromLocalRenderer(&wrapped, renderer, e->allocator) == nullptr) {
    JEX_LOG_ERROR(Category(), "ZelkaEndpointLocalRendererUnselectAdvanced: no renderer to unselect");
    return false;
  }
  Sources sources;
  CopySources(e, &sources);
  for (int i = 0; i < sources.count; ++i)
    OnRenderer(sources.entries[i].kind, &sources.entries[i].device, renderer, false);
  ZelkaLocalRendererSetSelected(r, false);
  JexSharedVoidPtr gone;
  JexSharedVoidPtrConstructDefault(&gone);
  {
    Hold hold(&e->energy.rendererLock);
    JexVector<JexSharedPtr>* list = &e->energy.selectedRenderers;
    JexSharedPtr* p = Find(list, renderer->object);
    if (p != list->end) {
      JexSharedPtrSwap(&gone, p);  // released outside the lock
      JexVectorSharedVoidPtrErase(list, p);
      JEX_LOG_INFO(Category(), "ZelkaEndpointLocalRendererUnselectAdvanced: %s",
                   RendererName(renderer));
    }
  }
  JexSharedVoidPtrDestruct(&gone);
  // A renderer going away is told like one unselected: the rooms drop it.
  (void)removed;
  TellRooms(e, &wrapped, true);
  JexSharedVoidPtrDestruct(&wrapped);
  return true;
}

void ZelkaEndpointRemoveRenderer(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  if (RendererOf(renderer) == nullptr) return;
  ZelkaEndpointLocalRendererUnselectAdvanced_(e, renderer, true);
  ZelkaEndpointOnLocalRendererRemoved_(e, renderer);
  FollowList(e);
}

bool ZelkaEndpointFindRendererForView(ZelkaEndpoint* e, const char* viewId, JexSharedVoidPtr* out) {
  JexSharedVoidPtrConstructDefault(out);
  Hold hold(&e->energy.rendererLock);
  if (viewId != nullptr) {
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
  bool wantVirtual = e->rendererType == ZELKA_ENDPOINTRENDERERTYPE_Virtual;
  if (!wantVirtual && e->rendererType != ZELKA_ENDPOINTRENDERERTYPE_Composite) return false;
  JexVector<JexSharedPtr>* list = &e->energy.selectedRenderers;
  for (JexSharedPtr* p = list->begin; p != list->end; ++p) {
    if (ZelkaLocalRendererIsVirtual(RendererOf(p)) == wantVirtual) {
      Set(out, p);
      return true;
    }
  }
  return false;
}

bool ZelkaEndpointHideView(ZelkaEndpoint* e, const char* viewId) {
  JEX_LOG_INFO(Category(), "Hide view: %p", (const void*)viewId);
  int32_t type = ZelkaEndpointGetRendererType_(e);
  if (type == ZELKA_ENDPOINTRENDERERTYPE_Virtual) {
    ZelkaEndpointSetRendererType_(e, ZELKA_ENDPOINTRENDERERTYPE_None);
  } else if (type == ZELKA_ENDPOINTRENDERERTYPE_Composite ||
             type == ZELKA_ENDPOINTRENDERERTYPE_Custom) {
    JexSharedVoidPtr renderer;
    if (ZelkaEndpointFindRendererForView(e, viewId, &renderer)) {
      if (type == ZELKA_ENDPOINTRENDERERTYPE_Composite)
        JEX_LOG_INFO(Category(), "Composite renderer is removed.%s", "");
      ZelkaEndpointRemoveRenderer(e, &renderer);
    }
    JexSharedVoidPtrDestruct(&renderer);
  }
  JEX_LOG_INFO(Category(), "Renderer type now is %s.",
               ZelkaEndpointRendererTypeToString(ZelkaEndpointGetRendererType_(e)));
  return true;
}

uint64_t ZelkaEndpointGetMediumWindowSize(ZelkaEndpoint* e, uint64_t size) {
  Hold hold(&e->lock);
  if (size != 0 && size < e->smallestWindowSize) {
    JEX_LOG_INFO(Category(), "CameraAssignedToView smallestWindowSize %llu -> %llu",
                 (unsigned long long)e->smallestWindowSize, (unsigned long long)size);
    e->smallestWindowSize = size;
  }
  // No remote camera is assigned to a view here: no larger window exists.
  e->haveLargerWindows = false;
  JEX_LOG_INFO(Category(), "CameraAssignedToView didn't find larger window in %lu", 0ul);
  return e->haveLargerWindows ? 2 * e->smallestWindowSize : 0;
}
