// The window form of the local renderer: its render window, the scene drawn
// for it, the conference tiles with the region that fills the window, and
// the events the window layer and the tiles send back.
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexwindow.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

namespace {

// Logged by SetDefaultTileFrame when the renderer has no tiles and by Show when it has no window.
constexpr const char* kWindowNoTiles =
    "There are no conference tiles or virtual renderers available to execute the requested "
    "operation";
// A frame interval in nanoseconds: 1,000,000,000 / 30 = 33,333,333 with the fraction dropped.
// GetStats reports it as the set interval whatever the scene measures.
constexpr int64_t kWindowFps30 = 33333333;

// Holds a lock until the end of the scope, so early returns and breaks release it too. The same
// thread may take a lock it already holds: the event handler keeps sceneLock and screensLock while
// DestroyScene takes both again, so the critical section must stay re-enterable.
struct WindowHold {
  explicit WindowHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~WindowHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

// The pointer belongs to the renderer's name string and is good only while that string lives.
const char* WindowRendererName(const ZelkaLocalRenderer* r) { return JexStringGetCStr(&r->name); }

// A strong reference for an event of a lower layer; empty once the last
// handle is gone or before the construct completed.
struct Strong {
  // Promotion alone is not enough, because a renderer still being built can already be reached
  // through its window or tiles. Such a reference is given back at once and ok becomes false.
  explicit Strong(ZelkaLocalRenderer* r) {
    ok = r != nullptr && ZelkaApiObjectPromote_(&r->head, &handle);
    if (ok && !r->head.constructed) {
      JexSharedVoidPtrDestruct(&handle);
      ok = false;
    }
  }
  ~Strong() {
    // ok also tells whether handle holds something to release; after a failed promotion or an
    // early give-back it must not be destructed here.
    if (ok) JexSharedVoidPtrDestruct(&handle);
  }
  JexSharedVoidPtr handle;
  bool ok;
};

// Reads r->window without a lock of its own, so once other threads can reach the renderer the
// caller holds screensLock. Without a window the scale is 1.
float ScaleOf(const ZelkaLocalRenderer* r) {
  return r->window != nullptr ? JexWindowGetScaleFactor(r->window) : 1.0f;
}

// The tiles' per-frame step runs on the scene's render thread before each
// frame; the tiles outlive the scene.
void OnPreRender(JexScene*, uint32_t, void* userData) {
  auto* r = static_cast<ZelkaLocalRenderer*>(userData);
  JexConferenceTilesStep(r->tiles, JexTimeGetCurrentMonotonicTime() / 1000000);
}

// The layout's decisions, on the tiles' update thread.
void OnStreamChanges(JexConferenceTiles*, const JexConferenceTilesStreamChange* streams,
                     uint32_t streamCount, const JexConferenceTilesDynamicChange* dynamics,
                     uint32_t dynamicCount, const JexConferenceTilesParticipantChange*, uint32_t,
                     void* owner) {
  auto* r = static_cast<ZelkaLocalRenderer*>(owner);
  Strong strong(r);
  if (!strong.ok) return;
  ZelkaLocalRendererStaticEntry statics[64];
  ZelkaLocalRendererDynamicEntry slots[64];
  // Both lists are passed on in steps of 64, the size of the stack arrays. With 100 streams and 10
  // dynamic changes the first pass hands over 64 and 10, the second 36 and 0. Two empty lists make
  // no call.
  for (uint32_t done = 0; done < streamCount || done < dynamicCount; done += 64) {
    JexSizeT n = 0, m = 0;
    for (uint32_t i = done; i < streamCount && n < 64; ++i, ++n) {
      const JexConferenceTilesStreamChange& c = streams[i];
      // Only the address of the stream's handle is passed, not a new reference. Negative sizes
      // become 0 before the cast, as -1 would otherwise turn into a huge unsigned width.
      statics[n] = {static_cast<const JexSharedVoidPtr*>(c.stream->userData), c.display,
                    c.hasSize != 0, (uint32_t)(c.width > 0 ? c.width : 0),
                    (uint32_t)(c.height > 0 ? c.height : 0)};
    }
    for (uint32_t i = done; i < dynamicCount && m < 64; ++i, ++m) {
      const JexConferenceTilesDynamicChange& c = dynamics[i];
      slots[m] = {(uint32_t)c.index, c.display != 0, c.hasSize != 0,
                  (uint32_t)(c.width > 0 ? c.width : 0), (uint32_t)(c.height > 0 ? c.height : 0)};
    }
    ZelkaLocalRendererOnSinkConfigChanged_(r, statics, n, slots, m);
  }
}

void OnPipLocation(JexConferenceTiles*, int32_t x, int32_t y, void* context) {
  // Only the argument order changes here; the callback takes its own strong reference, and its
  // result is not needed.
  ZelkaLocalRenderePipLocationCallback(context, x, y);
}

// Stops the scene when it runs (sceneLock held).
void StopSceneLocked(ZelkaLocalRenderer* r) {
  // stopped starts out true and only a successful start clears it, so repeated stops do nothing.
  // JexSceneStop is thus called once for each start.
  if (r->scene != nullptr && !r->stopped) {
    JexSceneStop(r->scene);
    r->stopped = true;
    // The scenes of the other screens follow the main one, as StartScene_ does in the other
    // direction.
    if (r->multiScreen) ZelkaLocalRendererScreenScenesRun_(r, false);
  }
}

// Detaches, stops and frees the scene (sceneLock, then screensLock).
void DestroyScene(ZelkaLocalRenderer* r) {
  // sceneLock is taken before screensLock, the order the event handler also uses. Taking them the
  // other way round on another thread could leave both threads waiting for each other.
  WindowHold scene(&r->sceneLock);
  StopSceneLocked(r);
  WindowHold screens(&r->screensLock);
  // A second call ends here, for example when Disable has already freed the scene and the
  // destructor comes by later.
  if (r->scene == nullptr) return;
  // The view is a part of the tiles' region, so it is only detached. The scene is freed, while the
  // region stays usable for a scene that CreateScene_ builds later.
  JexSceneRemoveView(r->scene, &r->region->sceneView);
  JexSceneDestruct(r->scene);
  JexAllocatorDeallocate(r->allocator, r->scene, sizeof(JexScene));
  r->scene = nullptr;
  r->stopped = true;
}

void DestroyWindow(ZelkaLocalRenderer* r) {
  WindowHold calls(&r->windowCallLock);  // no call into the window is under way
  JexWindow* window;
  {
    WindowHold screens(&r->screensLock);
    // The pointer is taken and cleared in one step under screensLock, so of several callers only
    // one gets the window to free, and code that reads r->window under the lock finds either a
    // live window or null.
    window = r->window;
    r->window = nullptr;
    r->viewHandle = nullptr;
  }
  if (window == nullptr) return;
  // Outside the locks: the window layer waits for its message thread, which
  // may be delivering an event that takes them.
  JexWindowDestruct(window);
  JexAllocatorDeallocate(r->allocator, window, sizeof(JexWindow));
}

// Does not touch the list: the caller has unlinked the record or never linked it. It must run
// while the tiles still exist, because the tiles' participant is released here.
void FreeParticipant(ZelkaLocalRenderer* r, ZelkaLocalRendererParticipant* p) {
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Destruct local renderer participant %p",
               (void*)p);
  if (p->tilesParticipant != nullptr) p->tilesParticipant->vtable->release(p->tilesParticipant);
  JexStringDestruct(&p->id);
  JexAllocatorDeallocate(r->allocator, p, sizeof(*p));
}

}  // namespace

namespace {

// Camera commands from a tile, on the window's input thread, after the
// tiles' main lock is released. The tiles hold the stream while calling;
// its handle copy is read under their callback lock, which its removal
// takes before the copy is freed.
void OnCameraCommands(JexConferenceTiles* tiles, JexConferenceTilesStream* stream,
                      const JexCameraCommand* commands, uint32_t count, void*) {
  JexSharedVoidPtr self;
  JexSharedVoidPtrConstructDefault(&self);
  JexCriticalSectionEnter(&tiles->callbackLock);
  // A removed stream leaves self empty, so the commands are dropped. The copy taken here keeps the
  // stream's record alive after callbackLock is released.
  if (!stream->removed && stream->userData != nullptr)
    JexSharedVoidPtrConstructCopy(&self, static_cast<const JexSharedVoidPtr*>(stream->userData));
  JexCriticalSectionLeave(&tiles->callbackLock);
  auto* s = static_cast<ZelkaLocalRendererStream*>(JexSharedVoidPtrGet(&self));
  if (s != nullptr) {
    JexVector<JexCameraCommand> list;
    // If the list cannot be built the commands are dropped, and only the reference taken above is
    // given back.
    if (JexVectorCameraCommandConstructRange(&list, commands, commands + count, s->allocator) !=
        nullptr) {
      ZelkaLocalRendererCameraControlEvent_(&self, &list, true);
      JexVectorCameraCommandDestruct(&list);
    }
  }
  // A last reference would destroy the renderer, and its window, from the
  // window's own thread.
  if (s == nullptr)
    JexSharedVoidPtrDestruct(&self);
  else if (!JexSharedPtrReleaseUnlessLast(&self))
    ZelkaExecutorReleaseOnCleanUpThread(&self);
}

}  // namespace

// Constructs *font in every case, so the caller destructs it whatever the result. True means that
// it holds a loaded font; an empty path is an ordinary case and is not logged.
bool ZelkaLocalRendererConstructFont_(const ZelkaLocalRenderer* r, JexSharedPtr* font) {
  JexSharedPtrConstructDefault(font);
  if (JexStringIsEmpty(&r->fontPath)) return false;
  const char* path = JexStringGetCStr(&r->fontPath);
  const char* reason = "unknown";
  // Loading goes into a separate object so that *font stays the empty default on failure. On
  // success the reference passes to *font by plain assignment, which is why loaded is not
  // destructed.
  JexSharedPtr loaded;
  if (JexFontConstructFromFile(&loaded, path, 0, &reason, r->allocator) == nullptr) {
    // The labels keep the default font.
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "Can not load font from file - %s (%s)", path,
                    reason);
    return false;
  }
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Loaded font from file - %s", path);
  *font = loaded;
  return true;
}

// Builds the tiles and their one region, and stores both in the renderer only when everything has
// succeeded. On failure r->tiles and r->region are left as they were and nothing built here
// remains.
bool ZelkaLocalRendererBuildTiles_(ZelkaLocalRenderer* r, const JexRectangle* rect,
                                   uint32_t maxCropWidth, uint32_t maxCropHeight,
                                   bool expandedCameraControl) {
  JexProperties layout;
  if (JexPropertiesConstruct(&layout, r->allocator) == nullptr) return false;
  // The chain stops at the first property that cannot be set; the result is checked further down
  // so that the clean-up stays in one place. Crop limits are capped at 100: 40 stays 40, while 140
  // becomes 100.
  const bool ok =
      JexPropertiesSetUint(&layout, "aspect.w", 16, true) &&
      JexPropertiesSetUint(&layout, "aspect.h", 9, true) &&
      JexPropertiesSetUint(&layout, "maxCropPct.w", maxCropWidth < 100 ? maxCropWidth : 100,
                           true) &&
      JexPropertiesSetUint(&layout, "maxCropPct.h", maxCropHeight < 100 ? maxCropHeight : 100,
                           true) &&
      JexPropertiesSetBool(&layout, "layout.equalSizes", true, true) &&
      JexPropertiesSetBool(&layout, "delayStreamTransitions", true, true) &&
      JexPropertiesSetBool(&layout, "cameraControl.expanded", expandedCameraControl, true) &&
      JexPropertiesSetBool(&layout, "content.autoShow", true, true) &&
      JexPropertiesSetStringCStr(&layout, "borderStyle", "none", true);
  JexSharedPtr font;
  const bool haveFont = ZelkaLocalRendererConstructFont_(r, &font);
  auto* tiles =
      static_cast<JexConferenceTiles*>(JexAllocatorAllocate(r->allocator, sizeof(JexConferenceTiles)));
  // The memory is asked for even when a property failed, so a non-null tiles with built false
  // means raw memory: it is deallocated below but not destructed.
  bool built = ok && tiles != nullptr &&
               JexConferenceTilesConstruct(tiles, &layout, haveFont ? &font : nullptr, r,
                                           r->allocator) != nullptr;
  // The font reference and the layout are local to this function and are given back on success and
  // on failure alike.
  JexSharedPtrDestruct(&font);
  JexPropertiesDestruct(&layout);
  if (!built) {
    if (tiles != nullptr) JexAllocatorDeallocate(r->allocator, tiles, sizeof(JexConferenceTiles));
    return false;
  }
  // The callbacks are set before the view is added and before the renderer learns of the tiles.
  // Each gets the renderer back as its owner or context, except the camera one, which works from
  // the stream's own handle.
  tiles->onStreamChanges = OnStreamChanges;
  tiles->onCameraCommands = OnCameraCommands;
  JexConferenceTilesSetPipLocationCallback_(tiles, OnPipLocation, r);
  JexConferenceTilesView* region = JexConferenceTilesAddView(tiles);
  if (region == nullptr) {
    JexConferenceTilesDestruct(tiles);
    JexAllocatorDeallocate(r->allocator, tiles, sizeof(JexConferenceTiles));
    return false;
  }
  r->tiles = tiles;
  r->region = region;
  // The same 16 that ImplConstructLastForAll_ stores in maxRemoteVideos, so the renderer's field
  // and the tiles start out in agreement.
  tiles->vtable.setMaxRemoteVideos(tiles, 16);
  JexConferenceTilesViewSetRect(region, rect, nullptr, true);
  return true;
}

namespace {

// Must run after DestroyScene, since the scene holds the region's view and steps the tiles before
// each frame. Both pointers are cleared, so a second call returns at once.
void DestroyTiles(ZelkaLocalRenderer* r) {
  if (r->tiles == nullptr) return;
  JexConferenceTilesRemoveView(r->region);
  JexConferenceTilesDestruct(r->tiles);
  JexAllocatorDeallocate(r->allocator, r->tiles, sizeof(JexConferenceTiles));
  r->tiles = nullptr;
  r->region = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction.

bool ZelkaLocalRendererImplConstructLastForAll_(ZelkaLocalRenderer* r, JexSharedVoidPtr* handle,
                                                const char* id, const char* name,
                                                const JexRectangle* rect, uint32_t maxCropWidth,
                                                uint32_t maxCropHeight,
                                                bool expandedCameraControl) {
  ZelkaApiObjectStoreSelf_(&r->head, handle);
  // Paused and stopped at first: the scene created during construction goes through StartScene_,
  // which leaves it alone until Resume clears paused.
  r->paused = true;
  r->stopped = true;
  r->maxRemoteVideos = 16;
  r->remoteWindowSharePinMode = true;
  r->showAudioTiles = true;
  r->previewMirroring = true;
  // From here each step that can fail jumps to a label that undoes the steps before it. The caller
  // has already set allocator, window and fontPath; fontPath stays the caller's to destruct on
  // failure.
  if (JexPropertiesConstruct(&r->properties, r->allocator) == nullptr) return false;
  if (JexStringConstructCStr(&r->id, id != nullptr ? id : "", r->allocator) == nullptr)
    goto noId;
  if (JexStringConstructCStr(&r->name, name != nullptr ? name : "", r->allocator) == nullptr)
    goto noName;
  JexSharedVoidPtrConstructDefault(&r->pinnedStream);
  JexWeakVoidPtrConstructDefault(&r->dynamicRoom);
  JexWeakVoidPtrConstructDefault(&r->pluginRenderer);
  JexCriticalSectionConstruct(&r->roomLock);
  JexCriticalSectionConstruct(&r->sceneLock);
  JexCriticalSectionConstruct(&r->screensLock);
  JexCriticalSectionConstruct(&r->windowCallLock);
  JexCriticalSectionConstruct(&r->participantsLock);
  // A renderer without a window gets no tiles and no region, which is why other methods test
  // r->tiles and r->region for null.
  if (r->window != nullptr) {
    if (!ZelkaLocalRendererBuildTiles_(r, rect, maxCropWidth, maxCropHeight, expandedCameraControl)) goto noTiles;
    // A renderer with its own window uses that window's native handle as its view handle.
    r->viewHandle = r->window->hwnd;
    r->region->vtable->setScaleFactor(r->region, ScaleOf(r));
    JexConferenceTilesShowStatisticsText(r->tiles, false);
    JexConferenceTilesShowAudioMeters(r->tiles, true);
    JexConferenceTilesSetStatusPanelEnabled(r->tiles, false);
    JexConferenceTilesSetToolbarPanelEnabled(r->tiles, false);
    // The durations as loaded, halved once however many renderers exist.
    ZelkaLocalRendererApplyAnimationSpeed_(50);
  }
  // StartScene_ reads these sizes and does not start a scene while either is 0. For a rect of {0,
  // 0, 640, 480} they are 640 and 480.
  r->width = (uint64_t)(rect->right - rect->left);
  r->height = (uint64_t)(rect->bottom - rect->top);
  return true;
// The labels fall through in reverse order of construction. A new member constructed above needs
// its destruct at the matching place here, and also in the failure path of
// ImplConstructFromWindow_ and in ImplDestruct.
noTiles:
  JexCriticalSectionDestruct(&r->participantsLock);
  JexCriticalSectionDestruct(&r->windowCallLock);
  JexCriticalSectionDestruct(&r->screensLock);
  JexCriticalSectionDestruct(&r->sceneLock);
  JexCriticalSectionDestruct(&r->roomLock);
  JexWeakVoidPtrDestruct(&r->pluginRenderer);
  JexWeakVoidPtrDestruct(&r->dynamicRoom);
  JexSharedVoidPtrDestruct(&r->pinnedStream);
  JexStringDestruct(&r->name);
noName:
  JexStringDestruct(&r->id);
noId:
  JexPropertiesDestruct(&r->properties);
  return false;
}

// Completes a renderer around a window that already exists. On failure it undoes its own work but
// leaves the window alone; ConstructWithWindow destroys it.
bool ZelkaLocalRendererImplConstructFromWindow_(ZelkaLocalRenderer* r, JexSharedVoidPtr* handle,
                                                JexWindow* window, const JexRectangle* rect,
                                                uint32_t maxCropWidth, uint32_t maxCropHeight,
                                                bool zoom, bool expandedCameraControl,
                                                const char* fontPath, JexAllocator* allocator) {
  // The renderer's own address, printed as text, serves as both its id and its name, so two
  // renderers alive at the same time differ.
  char address[32];
  snprintf(address, sizeof(address), "%p", (void*)r);
  // Both must be set before ImplConstructLastForAll_, which allocates with the one and builds the
  // tiles only if the other is there.
  r->allocator = allocator;
  r->window = window;
  if (JexStringConstructCStr(&r->fontPath, fontPath != nullptr ? fontPath : "", allocator) ==
      nullptr)
    return false;
  if (!ZelkaLocalRendererImplConstructLastForAll_(r, handle, address, address, rect, maxCropWidth,
                                                  maxCropHeight, expandedCameraControl)) {
    JexStringDestruct(&r->fontPath);
    return false;
  }
  JexConferenceTilesSetViewZoomEnabled(r->region, zoom);
  // By now ImplConstructLastForAll_ has succeeded, so a failure here has to undo all that it
  // constructed, tiles first and fontPath last.
  if (!ZelkaLocalRendererCreateScene_(r, rect, ScaleOf(r))) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Failed to construct local renderer scene");
    DestroyTiles(r);
    JexCriticalSectionDestruct(&r->participantsLock);
    JexCriticalSectionDestruct(&r->windowCallLock);
  JexCriticalSectionDestruct(&r->screensLock);
    JexCriticalSectionDestruct(&r->sceneLock);
    JexCriticalSectionDestruct(&r->roomLock);
    JexWeakVoidPtrDestruct(&r->pluginRenderer);
    JexWeakVoidPtrDestruct(&r->dynamicRoom);
    JexSharedVoidPtrDestruct(&r->pinnedStream);
    JexStringDestruct(&r->name);
    JexStringDestruct(&r->id);
    JexPropertiesDestruct(&r->properties);
    JexStringDestruct(&r->fontPath);
    return false;
  }
  // Set last on purpose. Until then Strong and EnterGate_ turn events away, so a callback that
  // arrives during construction does not see a half-built renderer.
  r->head.constructed = 1;
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Local renderer constructed");
  return true;
}

namespace {

// Window renderers: the record owns the window it is given, which is built
// before the renderer and destroyed with it (or on a failed construct).
template <typename MakeWindow>
JexSharedVoidPtr* ConstructWithWindow(JexSharedVoidPtr* handle, const JexRectangle* rect,
                                      uint32_t maxCropWidth, uint32_t maxCropHeight, bool zoom,
                                      bool expanded, const char* fontPath,
                                      JexAllocator* allocator, MakeWindow makeWindow) {
  JexSharedVoidPtrConstructDefault(handle);
  auto after = [&](ZelkaLocalRenderer* r, JexSharedVoidPtr* self) {
    auto* window = static_cast<JexWindow*>(JexAllocatorAllocate(allocator, sizeof(JexWindow)));
    if (window == nullptr) return false;
    // A makeWindow that returns false must leave no window behind, because only the memory is
    // given back here. It already gets the renderer as event data, although the renderer is not
    // constructed yet.
    if (!makeWindow(window, r)) {
      JexAllocatorDeallocate(allocator, window, sizeof(JexWindow));
      return false;
    }
    if (!ZelkaLocalRendererImplConstructFromWindow_(r, self, window, rect, maxCropWidth,
                                                    maxCropHeight, zoom, expanded, fontPath,
                                                    allocator)) {
      // The window was fully constructed, so here it is destructed as well as deallocated.
      JexWindowDestruct(window);
      JexAllocatorDeallocate(allocator, window, sizeof(JexWindow));
      return false;
    }
    // Shown only once constructed is set, so that the events this causes can pass the gate.
    JexWindowShow(window);
    return true;
  };
  if (zelkaapi::ObjectConstruct<ZelkaLocalRenderer, &ZelkaLocalRendererImplDestruct>(
          handle, allocator, after) == nullptr) {
    // Leaves the caller an empty handle after a failure, so destructing it is harmless.
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

JexSharedVoidPtr* ZelkaLocalRendererConstruct(JexSharedVoidPtr* handle, const JexScreen* screen,
                                              uint32_t width, uint32_t height,
                                              const char* fontPath, JexAllocator* allocator) {
  const JexRectangle rect = {0, 0, (int32_t)width, (int32_t)height};
  // A window of its own gets fixed settings: crop limits of 40 and 25 percent, view zoom on and
  // camera control not expanded. Without a screen the titled window is made with no screen named.
  return ConstructWithWindow(
      handle, &rect, 40, 25, true, false, fontPath, allocator,
      [&](JexWindow* window, ZelkaLocalRenderer* r) {
        return screen != nullptr
                   ? JexWindowConstructTitledOnScreen(window, "Zelka", screen, (int)width,
                                                      (int)height, ZelkaLocalRendererOnWindowEvent_,
                                                      r, allocator) != nullptr
                   : JexWindowConstructTitled(window, "Zelka", (int)width, (int)height,
                                              ZelkaLocalRendererOnWindowEvent_, r,
                                              allocator) != nullptr;
      });
}

// Makes a child window inside a window of the application. viewId is not the parent handle itself
// but points to where the handle is stored.
JexSharedVoidPtr* ZelkaLocalRendererGetFromBrowser(JexSharedVoidPtr* handle, const void* viewId,
                                                   int32_t x, int32_t y, uint32_t width,
                                                   uint32_t height, uint32_t maxCropWidth,
                                                   uint32_t maxCropHeight, bool zoom,
                                                   bool expandedCameraControl,
                                                   const char* fontPath, JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  if (viewId == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "No view id for the local renderer");
    return nullptr;
  }
  void* parent;
  // Reads one pointer's worth of bytes from viewId; the copy works for any alignment.
  // CheckIfViewId reads its argument the same way.
  memcpy(&parent, viewId, sizeof(parent));
  // place is relative to the parent, rect to the child window itself. With x 10, y 20 and 640 by
  // 480, place is {10, 20, 650, 500} and rect is {0, 0, 640, 480}.
  const JexRectangle place = {x, y, x + (int32_t)width, y + (int32_t)height};
  const JexRectangle rect = {0, 0, (int32_t)width, (int32_t)height};
  return ConstructWithWindow(
      handle, &rect, maxCropWidth, maxCropHeight, zoom, expandedCameraControl, fontPath, allocator,
      [&](JexWindow* window, ZelkaLocalRenderer* r) {
        // Kept for CheckIfViewId, which finds a renderer by its parent. Titled windows have no
        // parent handle and so match nothing there.
        r->parentHandle = parent;
        if (JexWindowConstructChild(window, parent, &place, false,
                                    ZelkaLocalRendererOnWindowEvent_, r, allocator) == nullptr)
          return false;
        JexWindowSetRect(window, &place);
        return true;
      });
}

// Gives the renderer a scene showing its region, then starts it if the display state allows. True
// means that a scene exists, not that it is running.
bool ZelkaLocalRendererCreateScene_(ZelkaLocalRenderer* r, const JexRectangle* rect, float scale) {
  {
    WindowHold screens(&r->screensLock);
    // An existing scene is kept as it is, neither resized nor started, so a repeated "window
    // ready" event has no effect.
    if (r->scene != nullptr) return true;
    if (r->region == nullptr) return false;
    auto* scene = static_cast<JexScene*>(JexAllocatorAllocate(r->allocator, sizeof(JexScene)));
    if (scene == nullptr) return false;
    const JexSceneConfig config = {true, true, false, true, 30};
    // An empty rect still gets a scene of 1 by 1. For {0, 0, 0, 0} both sizes become 1, and the
    // region's rect is left unchanged below.
    const uint32_t w = rect->right > rect->left ? (uint32_t)(rect->right - rect->left) : 1;
    const uint32_t h = rect->bottom > rect->top ? (uint32_t)(rect->bottom - rect->top) : 1;
    if (JexSceneImplCreate(scene, w, h, scale, &config, r, r->allocator) == nullptr) {
      JexAllocatorDeallocate(r->allocator, scene, sizeof(JexScene));
      return false;
    }
    JexSceneSetCallbacks(scene, OnPreRender, nullptr);
    if (!JexSceneAddView(scene, &r->region->sceneView)) {
      JexSceneDestruct(scene);
      JexAllocatorDeallocate(r->allocator, scene, sizeof(JexScene));
      return false;
    }
    // Stored only after the view is attached, so that whoever holds screensLock finds no scene or
    // a complete one.
    r->scene = scene;
    r->region->vtable->setScaleFactor(r->region, scale);
    if (rect->right > rect->left && rect->bottom > rect->top)
      JexConferenceTilesViewSetRect(r->region, rect, nullptr, true);
  }
  // Called after screensLock is released, because StartScene_ takes sceneLock and sceneLock comes
  // first in the lock order. The event handler already holds both, in that order, when it comes
  // here.
  ZelkaLocalRendererStartScene_(r);
  return true;
}

void ZelkaLocalRendererStartScene_(ZelkaLocalRenderer* r) {
  WindowHold scene(&r->sceneLock);
  // A scene runs only if it exists, is not running yet, is not paused and has a size other than 0.
  // Each call that changes one of these can therefore simply call this method and let it decide.
  if (r->scene == nullptr || !r->stopped || r->paused || r->width == 0 || r->height == 0) return;
  // If the start fails, stopped stays true and the next call tries again.
  if (JexSceneStart(r->scene)) r->stopped = false;
  if (r->multiScreen && !r->stopped) ZelkaLocalRendererScreenScenesRun_(r, true);
}

// Fits the scene and region to a new size, or passes the request to the application for a virtual
// renderer. It does not move the window; with a scene x and y are unused, as the region fills the
// window from 0, 0.
bool ZelkaLocalRendererSetPosition_(ZelkaLocalRenderer* r, int32_t x, int32_t y, uint32_t width,
                                    uint32_t height, bool redraw) {
  {
    WindowHold screens(&r->screensLock);
    if (r->scene != nullptr) {
      const float scale = ScaleOf(r);
      JexSceneSetScale(r->scene, scale);
      JexSceneSetSize(r->scene, width, height);
      r->region->vtable->setScaleFactor(r->region, scale);
      const JexRectangle rect = {0, 0, (int32_t)width, (int32_t)height};
      JexConferenceTilesViewSetRect(r->region, &rect, nullptr, redraw);
      return true;
    }
  }
  if (r->isVirtual) {
    JexSharedVoidPtr self;
    // If the last handle is already gone there is nobody left to tell, and that counts as success.
    // Otherwise the reference keeps the renderer alive during the application's hook.
    if (!ZelkaApiObjectPromote_(&r->head, &self)) return true;
    if (r->hooks.onSetPosition != nullptr)
      zelkaapi::CallApp(r->hooks.onSetPosition, &self, x, y, width, height, r->hookContext);
    JexSharedVoidPtrDestruct(&self);
    return true;
  }
  JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                "There are no conference scene or virtual renderers available to execute the "
                "requested operation");
  return false;
}

// Drops the scene and the window but keeps the tiles, participants and properties until the
// renderer is destructed. A later Show finds no window and logs an error.
bool ZelkaLocalRendererDisable(ZelkaLocalRenderer* r) {
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Disable local renderer %s",
               WindowRendererName(r));
  DestroyScene(r);
  DestroyWindow(r);
  return true;
}

// gate counts the events now inside, and a negative value means closed. Entering takes it from 2
// to 3; at -1 it is refused. Each true result needs one LeaveGate_.
bool ZelkaLocalRendererEnterGate_(ZelkaLocalRenderer* r) {
  int32_t inside = r->gate.load();
  do {
    if (inside < 0) return false;
  } while (!r->gate.compare_exchange_weak(inside, inside + 1));
  // Tested after the count was raised, so while the flag is read CloseGate cannot finish. If
  // construction is not complete the entry is taken back.
  if (r->head.constructed) return true;
  r->gate.fetch_sub(1);
  return false;
}

// Only for an entry that succeeded. An extra call would take an idle gate from 0 to -1, which
// reads as closed.
void ZelkaLocalRendererLeaveGate_(ZelkaLocalRenderer* r) { r->gate.fetch_sub(1); }

namespace {

// Closes the gate once the events inside have left.
void CloseGate(ZelkaLocalRenderer* r) {
  // The exchange succeeds only from 0, that is, with no event inside. On failure open receives the
  // real count: negative means closed already, otherwise it is reset to 0 and tried again after a
  // sleep. A thread that is itself inside the gate must not call this, as it would wait for its
  // own entry.
  int32_t open = 0;
  while (!r->gate.compare_exchange_weak(open, -1)) {
    if (open < 0) return;
    open = 0;
    JexThreadSleep(1000000);
  }
}


}  // namespace

void ZelkaLocalRendererOnWindowEvent_(JexWindow* window, uint32_t event, void* data,
                                      void* userData) {
  auto* r = static_cast<ZelkaLocalRenderer*>(userData);
  // The gate, not a strong reference, protects the renderer here: the destructor waits in
  // CloseGate until this call has left, and later events are turned away.
  ZelkaLocalRendererGateHold gate(r);
  if (!gate.open) return;
  // The screen thread of a multi-screen renderer swaps the main window
  // when a screen goes: which window is the main one is read under
  // screensLock, and each step below checks it again under the locks it
  // runs under, so that an event of a window that just stopped being the
  // main one never sizes or destroys the scene of the one that took its
  // place.
  bool main;
  void* viewHandle;
  {
    WindowHold screens(&r->screensLock);
    main = window == r->window;
    viewHandle = r->viewHandle;
  }
  if (!main) {
    // Other windows belong to the further screens of a multi-screen renderer; an event nobody
    // claims is only logged.
    if (r->multiScreen && ZelkaLocalRendererOnScreenWindowEvent_(r, window, event, data)) return;
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "failed to find window 0x%lx, viewId: %lx",
                    (unsigned long)(uintptr_t)window, (unsigned long)(uintptr_t)viewHandle);
    return;
  }
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "event:%d, stopped:%d, paused:%d", (int)event,
               (int)r->stopped.load(), (int)r->paused.load());
  switch (event) {
    case 0: {  // moved or resized
      const JexRectangle& c = window->clientRect;
      // Without event data the region is redrawn; with it, notSizing decides.
      const bool redraw = data != nullptr ? static_cast<JexWindowSizeEvent*>(data)->notSizing : true;
      // Held from the check of the main window until the new size is applied. SetPosition_ takes
      // the same lock again inside.
      WindowHold screens(&r->screensLock);
      if (window != r->window) break;
      ZelkaLocalRendererSetPosition_(r, c.left, c.top, (uint32_t)(c.right - c.left),
                                     (uint32_t)(c.bottom - c.top), redraw);
      break;
    }
    case 14: {  // the window is ready again: a scene for it
      const JexRectangle& c = window->clientRect;
      const JexRectangle rect = {0, 0, c.right - c.left, c.bottom - c.top};
      // sceneLock is taken here as well, before screensLock, because CreateScene_ goes on to
      // StartScene_, which needs it.
      WindowHold scene(&r->sceneLock);
      WindowHold screens(&r->screensLock);
      if (window != r->window) break;
      if (!ZelkaLocalRendererCreateScene_(r, &rect, ScaleOf(r)))
        JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Failed to construct local renderer scene");
      break;
    }
    case 15:  // the window goes away: its scene with it
    case 3: {  // the display server destroyed it (the application's window went)
      // Both locks are held from the check to the end of DestroyScene, so the scene destroyed is
      // the one that belongs to this window. Only the scene goes; r->window stays set, and event
      // 14 can bring a new scene.
      WindowHold scene(&r->sceneLock);
      WindowHold screens(&r->screensLock);
      if (window != r->window) break;
      DestroyScene(r);
      break;
    }
    case 16: {  // scale changed
      if (data == nullptr) break;
      float scale;
      // data points to a float, copied out byte by byte so that its alignment does not matter.
      memcpy(&scale, data, sizeof(scale));
      WindowHold screens(&r->screensLock);
      if (window != r->window) break;
      // The scene and the region each keep their own scale, so both are told; either may be
      // absent.
      if (r->scene != nullptr) JexSceneSetScale(r->scene, scale);
      if (r->region != nullptr) r->region->vtable->setScaleFactor(r->region, scale);
      break;
    }
    default:
      break;
  }
}

bool ZelkaLocalRenderePipLocationCallback(void* renderer, int32_t x, int32_t y) {
  auto* r = static_cast<ZelkaLocalRenderer*>(renderer);
  JEX_LOG_DEBUG(ZelkaLocalRendererLogCategory_(), "Conference tile %p processing pip location",
                (void*)r->tiles);
  Strong strong(r);
  if (!strong.ok) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                    "Cannot construct ZelkaLocalRenderer via handle");
    return false;
  }
  (void)x;
  (void)y;
  // Copied to a local so that the pointer tested is the pointer called. The listener gets the
  // renderer's handle but not the position, and having no listener still counts as handled.
  ZelkaLocalRendererOnPip listener = r->pipListener;
  if (listener != nullptr) zelkaapi::CallApp(listener, &strong.handle, true, nullptr);
  return true;
}

bool ZelkaLocalRendererIsSelectedTileControllingRemoteCamera(ZelkaLocalRenderer* r) {
  return r->tiles != nullptr && JexConferenceTilesIsSelectedTileControllingRemoteCamera(r->tiles);
}

// The strings in stats must already be constructed, since they are assigned to. If the second
// assignment fails, the name may have been replaced already.
bool ZelkaLocalRendererGetStats(ZelkaLocalRenderer* r, ZelkaLocalRendererStats* stats) {
  if (JexStringAssign(&stats->name, &r->name) == nullptr ||
      JexStringAssign(&stats->id, &r->id) == nullptr)
    return false;
  stats->width = r->width;
  stats->height = r->height;
  stats->frameIntervalSet = kWindowFps30;
  // These stay 0 when there is no scene or its loop does not exist.
  stats->frameIntervalMeasured = 0;
  stats->totalFrames = 0;
  stats->totalPixels = 0;
  // DestroyScene frees the scene under this lock, so the scene and its loop stay valid while they
  // are read. The loop's own lock then keeps the three counters from changing between reads.
  WindowHold screens(&r->screensLock);
  if (r->scene != nullptr && r->scene->loop != nullptr) {
    JexSceneLoop* loop = r->scene->loop;
    JexCriticalSectionEnter(&loop->lock);
    // A negative average is reported as 0, because the cast to unsigned would make it enormous.
    stats->frameIntervalMeasured = (uint64_t)(loop->averageFrameTime > 0 ? loop->averageFrameTime : 0);
    stats->totalFrames = loop->framesTotal;
    stats->totalPixels = (uint32_t)loop->pixelsTotal;
    JexCriticalSectionLeave(&loop->lock);
  }
  return true;
}

const char* ZelkaLocalRendererGetId(const ZelkaLocalRenderer* r) { return JexStringGetCStr(&r->id); }
const char* ZelkaLocalRendererGetName(const ZelkaLocalRenderer* r) { return WindowRendererName(r); }

bool ZelkaLocalRendererSetProperty(ZelkaLocalRenderer* r, const char* key,
                                   const JexPropertyValue* value) {
  if (key == nullptr || value == nullptr) return false;
  // The properties share participantsLock with the participant list; they have no lock of their
  // own.
  WindowHold hold(&r->participantsLock);
  return JexPropertiesUpdate(&r->properties, key, value);
}

bool ZelkaLocalRendererGetProperty(ZelkaLocalRenderer* r, const char* key,
                                   JexPropertyValue* value) {
  if (key == nullptr) return false;
  WindowHold hold(&r->participantsLock);
  const JexPropertyValue* found = JexPropertiesGetValue(&r->properties, key);
  // found points into the properties and is good only under the lock, so a copy is handed out. The
  // copy is constructed in *value, which the caller passes unconstructed and destructs after a
  // true result.
  return found != nullptr && JexPropertyValueConstructCopy(value, found) != nullptr;
}

bool ZelkaLocalRendererRemoveProperty(ZelkaLocalRenderer* r, const char* key) {
  if (key == nullptr) return false;
  WindowHold hold(&r->participantsLock);
  return JexPropertiesRemove(&r->properties, key);
}

bool ZelkaLocalRendererSetDefaultTileFrame(ZelkaLocalRenderer* r, const JexVideoFrame* frame) {
  if (r->tiles == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s", kWindowNoTiles);
    return false;
  }
  return JexConferenceTilesSetDefaultTileFrame(r->tiles, frame);
}

// Ties the renderer to a plugin and its view, or clears the tie when the plugin, its object or the
// view id is missing. The plugin is held weakly, so the renderer does not keep it alive.
void ZelkaLocalRendererSetPluginView(ZelkaLocalRenderer* r, const JexSharedVoidPtr* plugin,
                                     void* viewId) {
  WindowHold screens(&r->screensLock);
  if (plugin == nullptr || viewId == nullptr || JexSharedVoidPtrGet(plugin) == nullptr) {
    // Replaced by an empty weak pointer rather than just destructed, because the next call and the
    // destructor both destruct it again.
    JexWeakVoidPtrDestruct(&r->pluginRenderer);
    JexWeakVoidPtrConstructDefault(&r->pluginRenderer);
    if (r->window == nullptr) r->viewHandle = nullptr;
    return;
  }
  JexWeakVoidPtrDestruct(&r->pluginRenderer);
  JexWeakVoidPtrConstructFromShared(&r->pluginRenderer, plugin);
  r->viewHandle = viewId;
}

// The results are literals that nobody frees. A style outside 1 to 4, such as 0 or 7, gives
// "Default".
const char* ZelkaConnectorViewStyleToString(int32_t style) {
  switch (style) {
    case 1: return "Tiles";
    case 2: return "Tiles-RemoteCameraControlV2";
    case 3: return "NGR-Grid";
    case 4: return "NGR-Speaker";
    default: return "Default";
  }
}

// ---------------------------------------------------------------------------
// Participants of the tiles.

ZelkaLocalRendererParticipant* ZelkaLocalRendererAddParticipant_(
    ZelkaLocalRenderer* r, const char* id, const char* name, const char* initial, bool recording,
    bool hidden, bool selectable, bool remote) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  JexString hashed;
  JexStringConstructDefault(&hashed, r->allocator);
  // The log shows a hash in place of the participant's name.
  JexLogHashString(name, &hashed);
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
               "Participant name : %s, participant id : %s, participant initial : %s, isRecorder "
               ": %s, isHidden : %s, isSelectable : %s, isRemote : %s",
               JexStringGetCStr(&hashed), id, initial, flag(recording), flag(hidden),
               flag(selectable), flag(remote));
  JexStringDestruct(&hashed);
  if (r->tiles == nullptr) return nullptr;
  {
    // A known id gets one more reference and its record back; the other arguments are then
    // ignored, so a new name or flag does not change it.
    WindowHold hold(&r->participantsLock);
    for (ZelkaLocalRendererParticipant* p = r->participants; p != nullptr; p = p->next) {
      if (JexStringEqualCStr(&p->id, id)) {
        p->references++;  // the caller's
        return p;
      }
    }
  }
  // The tiles are called without participantsLock, so another thread may add the same id in the
  // meantime. The list is searched again before the new record is linked.
  JexConferenceTilesParticipant* tp = r->tiles->vtable.addParticipant(r->tiles, name, remote, r);
  if (tp == nullptr) return nullptr;
  tp->vtable->setRecorder(tp, recording);
  tp->vtable->setHidden(tp, hidden);
  tp->vtable->setSelectable(tp, selectable);
  if (initial != nullptr && initial[0] != '\0') tp->vtable->setInitials(tp, initial);
  auto* p = static_cast<ZelkaLocalRendererParticipant*>(
      JexAllocatorAllocate(r->allocator, sizeof(ZelkaLocalRendererParticipant)));
  // p may be null or merely without its id; either way the tiles' participant has no owner yet and
  // has to be released here.
  if (p == nullptr || JexStringConstructCStr(&p->id, id, r->allocator) == nullptr) {
    if (p != nullptr) JexAllocatorDeallocate(r->allocator, p, sizeof(*p));
    tp->vtable->release(tp);
    return nullptr;
  }
  p->tilesParticipant = tp;
  p->references = 2;  // the list's and the caller's
  p->listed = true;
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Construct local renderer participant %p",
               (void*)p);
  ZelkaLocalRendererParticipant* existing = nullptr;
  {
    WindowHold hold(&r->participantsLock);
    for (ZelkaLocalRendererParticipant* q = r->participants; q != nullptr; q = q->next)
      if (JexStringEqualCStr(&q->id, id)) existing = q;
    // If two threads both miss an id, the first links its record with 2 references. The second
    // raises that count to 3, returns that record and frees its own, which was not linked.
    if (existing != nullptr) {
      existing->references++;
    } else {
      p->next = r->participants;
      r->participants = p;
    }
  }
  if (existing != nullptr) {  // another thread added it first: the first record stays
    FreeParticipant(r, p);
    return existing;
  }
  return p;
}

// Gives back one reference. After a single add the count is 2, so the caller's release leaves 1
// and the record stays in the list, where the next add with that id finds it.
void ZelkaLocalRendererParticipantRelease_(ZelkaLocalRenderer* r,
                                           ZelkaLocalRendererParticipant* p) {
  bool last;
  {
    WindowHold hold(&r->participantsLock);
    last = --p->references == 0;
    if (last && p->listed) {
      // at points to the link that leads to the current record, so the head of the list and a
      // middle record are unlinked in the same way.
      for (ZelkaLocalRendererParticipant** at = &r->participants; *at != nullptr;
           at = &(*at)->next) {
        if (*at == p) {
          *at = p->next;
          break;
        }
      }
    }
  }
  // Done outside the lock, since it calls into the tiles. No other thread can find the record any
  // more, as it was unlinked under the lock.
  if (last) FreeParticipant(r, p);
}

void ZelkaLocalRendererImplDestruct(ZelkaLocalRenderer* r) {
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Destruct local renderer %s",
               WindowRendererName(r));
  // Comes first, while all that an event handler uses still exists. After it no window event is
  // inside and none can enter.
  CloseGate(r);
  JexWeakVoidPtrDestruct(&r->pluginRenderer);
  if (r->pinned) JexSharedVoidPtrDestruct(&r->pinnedStream);
  r->pinned = false;
  // Streams hold the renderer, so none is shown any more: only the list's
  // references remain.
  while (r->participants != nullptr) {
    ZelkaLocalRendererParticipant* p = r->participants;
    // The next record is read before this one is freed. The reference count is not consulted here.
    r->participants = p->next;
    FreeParticipant(r, p);
  }
  if (r->isVirtual) {
    r->isVirtual = false;
    // A virtual renderer has no scene or window to take down; instead the application gets its
    // hook context back, once.
    if (r->releaseHookContext != nullptr) r->releaseHookContext(r->hookContext);
    r->releaseHookContext = nullptr;
  } else {
    if (r->multiScreen) ZelkaLocalRendererMultiScreenDestruct_(r);
    // The order matters: the scene draws the tiles' region and steps the tiles, so it goes before
    // them, and the window goes last. After Disable the scene and window steps find nothing to do.
    DestroyScene(r);
    DestroyTiles(r);
    DestroyWindow(r);
  }
  // The locks go only now, because the scene and window steps above still take them.
  JexCriticalSectionDestruct(&r->participantsLock);
  JexCriticalSectionDestruct(&r->windowCallLock);
  JexCriticalSectionDestruct(&r->screensLock);
  JexCriticalSectionDestruct(&r->sceneLock);
  JexCriticalSectionDestruct(&r->roomLock);
  JexWeakVoidPtrDestruct(&r->dynamicRoom);
  JexPropertiesDestruct(&r->properties);
  JexStringDestruct(&r->fontPath);
  JexStringDestruct(&r->name);
  JexStringDestruct(&r->id);
  // From here on a promoted handle or a gate entry would be refused by the same flag that guards
  // construction.
  r->head.constructed = 0;
}

// ---------------------------------------------------------------------------
// Display state.

void ZelkaLocalRendererPause(ZelkaLocalRenderer* r) {
  // paused changes under sceneLock, where StartScene_ tests it, so a start on another thread
  // either comes before and is stopped here or sees paused and does nothing. The flag also keeps a
  // scene created later from starting.
  WindowHold hold(&r->sceneLock);
  r->paused = true;
  if (r->scene == nullptr) {
    r->stopped = true;
    return;
  }
  StopSceneLocked(r);
}

void ZelkaLocalRendererResume(ZelkaLocalRenderer* r) {
  {
    // Released before StartScene_, which takes the lock itself. Resuming does not force a start:
    // with a size of 0 the scene stays stopped until SetPosition brings a real size.
    WindowHold hold(&r->sceneLock);
    r->paused = false;
  }
  ZelkaLocalRendererStartScene_(r);
}

bool ZelkaLocalRendererIsPaused(const ZelkaLocalRenderer* r) { return r->paused; }

bool ZelkaLocalRendererSetPosition(ZelkaLocalRenderer* r, int32_t x, int32_t y, uint32_t width,
                                   uint32_t height) {
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(),
               "Local renderer %s x:%d y:%d width:%u height:%u, stopped:%d, paused:%d",
               WindowRendererName(r), x, y, width, height, (int)r->stopped.load(),
               (int)r->paused.load());
  {
    WindowHold screens(&r->screensLock);
    if (r->window != nullptr) {
      // The position is turned into edges: x 10, y 20, width 640 and height 480 give {10, 20, 650,
      // 500}.
      const JexRectangle place = {x, y, x + (int32_t)width, y + (int32_t)height};
      JexWindowSetRect(r->window, &place);
    }
  }
  const bool ok = ZelkaLocalRendererSetPosition_(r, x, y, width, height, true);
  // Stored before StartScene_, which reads them; with the old values still 0 it would not start.
  r->width = width;
  r->height = height;
  if (width != 0 && height != 0) {
    ZelkaLocalRendererStartScene_(r);
  } else {
    // An empty size stops the scene without setting paused, so the next call with a real size
    // starts it again unless Pause was called.
    WindowHold hold(&r->sceneLock);
    StopSceneLocked(r);
  }
  return ok || r->isVirtual;
}

void ZelkaLocalRendererShow(ZelkaLocalRenderer* r) {
  if (r->isVirtual) {
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(),
                    "The selected option for the virtual renderer is not valid");
    return;
  }
  // The window layer waits for its message thread, whose events take
  // screensLock: the window is called without it, and windowCallLock keeps
  // it from being destroyed meanwhile.
  WindowHold calls(&r->windowCallLock);
  JexWindow* window;
  {
    WindowHold screens(&r->screensLock);
    window = r->window;
  }
  if (window != nullptr) {
    JexWindowShow(window);
  } else {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "%s", kWindowNoTiles);
  }
}

bool ZelkaLocalRendererCheckIfViewId(ZelkaLocalRenderer* r, const char* viewId) {
  JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Local renderer %s", WindowRendererName(r));
  if (viewId == nullptr) return false;
  // For a virtual renderer viewId is text, compared with the id. Otherwise it points to a stored
  // parent handle, so at least one pointer's worth of bytes must be readable there.
  if (r->isVirtual) return JexStringEqualCStr(&r->id, viewId);
  WindowHold screens(&r->screensLock);
  if (r->window == nullptr || r->parentHandle == nullptr) return false;
  void* handle;
  memcpy(&handle, viewId, sizeof(handle));
  return handle == r->parentHandle;
}

float ZelkaLocalRendererGetPixelScale(const ZelkaLocalRenderer* r) {
  // The renderer is not changed; the cast is needed only because taking the lock writes to it.
  auto* mutableRenderer = const_cast<ZelkaLocalRenderer*>(r);
  WindowHold screens(&mutableRenderer->screensLock);
  return ScaleOf(r);
}

float ZelkaLocalRendererGetScaleFactor(const ZelkaLocalRenderer* r) {
  // A null renderer is accepted here, unlike in GetPixelScale. A virtual one has no window to ask,
  // so its scale is 1.
  if (r == nullptr || r->isVirtual) return 1.0f;
  const float scale = ZelkaLocalRendererGetPixelScale(r);
  // A window layer reporting 0 or less would divide placements by zero.
  return scale > 0.0f ? scale : 1.0f;
}
