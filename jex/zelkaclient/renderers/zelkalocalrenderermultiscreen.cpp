// The multi-screen form of the local renderer: one full window, scene and
// layout region per screen of the screen manager, all showing one set of
// conference tiles. The first screen added holds the main window and the
// tiles' first region; removing it moves the main layout to the next
// screen. A watch thread moves the windows onto their screens a second
// after the screens changed.
//
// Screen events and the watch hold no reference to the renderer: they pass
// its gate, which the destruct closes before it joins the watch thread and
// takes the screen manager down, so the destruct never runs on either
// thread and always waits for both.
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexwindow.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"

namespace {

struct MultiscreenHold {
  explicit MultiscreenHold(JexCriticalSection* l) : l(l) { JexCriticalSectionEnter(l); }
  ~MultiscreenHold() { JexCriticalSectionLeave(l); }
  JexCriticalSection* l;
};

constexpr int64_t kNoCheck = INT64_MAX;
constexpr int64_t kSecond = 1000000000;

using Gate = ZelkaLocalRendererGateHold;

int32_t Width(const JexRectangle& r) { return r.right - r.left; }
int32_t Height(const JexRectangle& r) { return r.bottom - r.top; }

// The region of a screen index (screensLock held); null past the end.
JexConferenceTilesView* RegionAt(ZelkaLocalRenderer* r, uint32_t index) {
  if (r->tiles == nullptr || r->region == nullptr) return nullptr;
  if (index == 0) return r->region;
  return index <= r->screenCount ? r->screens[index - 1]->region : nullptr;
}

// Places a region of width x height over its window on the screen,
// shifted by the screen's corner into the shared space. The window's own
// rectangles belong to the window layer's thread: its events place the
// region by them, while the screen thread places it by the screen's
// bounds, which the window is made to cover.
void PlaceRegion(JexConferenceTilesView* region, const JexWindow* window, int32_t width,
                 int32_t height, const JexRectangle& bounds) {
  const JexRectangle rect = {0, 0, width, height};
  const int32_t offset[2] = {bounds.left, bounds.top};
  JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "%p: offset %i, %i to %i, %i",
                  (const void*)window, bounds.left, bounds.top, bounds.right, bounds.bottom);
  JexConferenceTilesViewSetRect(region, &rect, offset, true);
}

// The screen thread's placing: by the screen's bounds.
void PlaceRegionOnScreen(JexConferenceTilesView* region, const JexWindow* window,
                         const JexRectangle& bounds) {
  PlaceRegion(region, window, Width(bounds), Height(bounds), bounds);
}

// The scale a window made on the screen takes.
float ScaleOfScreen(const JexScreen* screen) {
  return screen->scaleFactor > 0 ? screen->scaleFactor : 1.0f;
}

// A scene for a screen's window. Every scene of the renderer draws in one
// share group, that of the first screen's: a picture uploaded for one
// screen is there for all. shareWith is null for the first.
JexScene* NewScene(ZelkaLocalRenderer* r, const JexScreen* screen, const JexScene* shareWith) {
  auto* scene = static_cast<JexScene*>(JexAllocatorAllocate(r->allocator, sizeof(JexScene)));
  if (scene == nullptr) return nullptr;
  const JexSceneConfig config = {true, true, true, true, 60};
  const uint32_t w = Width(screen->bounds) > 0 ? (uint32_t)Width(screen->bounds) : 1;
  const uint32_t h = Height(screen->bounds) > 0 ? (uint32_t)Height(screen->bounds) : 1;
  if (JexSceneImplCreateShared(scene, w, h, ScaleOfScreen(screen), &config, shareWith, r,
                               r->allocator) == nullptr) {
    JexAllocatorDeallocate(r->allocator, scene, sizeof(JexScene));
    return nullptr;
  }
  return scene;
}

void FreeScene(ZelkaLocalRenderer* r, JexScene* scene, JexConferenceTilesView* region) {
  if (scene == nullptr) return;
  JexSceneStop(scene);
  if (region != nullptr) JexSceneRemoveView(scene, &region->sceneView);
  JexSceneDestruct(scene);
  JexAllocatorDeallocate(r->allocator, scene, sizeof(JexScene));
}

// Outside screensLock (the window layer waits for its thread, whose events
// take it), under windowCallLock: no call into the window that took it
// from the renderer is under way.
void FreeWindow(ZelkaLocalRenderer* r, JexWindow* window) {
  if (window == nullptr) return;
  MultiscreenHold calls(&r->windowCallLock);
  JexWindowDestruct(window);
  JexAllocatorDeallocate(r->allocator, window, sizeof(JexWindow));
}

// The scenes share one drawing context's objects: every scene stops before
// one is made or destroyed, and those of shown screens start again after
// (while the renderer is resumed).
void StopScenes(ZelkaLocalRenderer* r) {
  MultiscreenHold sceneHold(&r->sceneLock);
  MultiscreenHold screens(&r->screensLock);
  if (r->scene != nullptr) JexSceneStop(r->scene);
  r->stopped = true;
  for (uint32_t i = 0; i < r->screenCount; ++i)
    if (r->screens[i]->scene != nullptr) JexSceneStop(r->screens[i]->scene);
}

void StartScenes(ZelkaLocalRenderer* r) {
  MultiscreenHold sceneHold(&r->sceneLock);
  MultiscreenHold screens(&r->screensLock);
  if (r->paused) return;
  if (r->scene != nullptr && JexSceneStart(r->scene)) r->stopped = false;
  for (uint32_t i = 0; i < r->screenCount; ++i)
    if (r->screens[i]->scene != nullptr) JexSceneStart(r->screens[i]->scene);
}

// The scene the others share with (screen events only: the screen
// manager's thread is the only one that replaces it).
const JexScene* MainScene(ZelkaLocalRenderer* r) {
  MultiscreenHold screens(&r->screensLock);
  return r->scene;
}

// The tiles' per-frame step runs before each frame of the main scene.
void StepTiles(JexScene*, uint32_t, void* userData) {
  auto* r = static_cast<ZelkaLocalRenderer*>(userData);
  if (r->tiles != nullptr)
    JexConferenceTilesStep(r->tiles, JexTimeGetCurrentMonotonicTime() / 1000000);
}

// A free record (name empty) or a new one appended (screensLock held).
ZelkaLocalRendererScreen* TakeRecord(ZelkaLocalRenderer* r) {
  for (uint32_t i = 0; i < r->screenCount; ++i)
    if (JexStringIsEmpty(&r->screens[i]->name)) return r->screens[i];
  if (r->screenCount == r->screenCapacity) {
    const uint32_t capacity = r->screenCapacity != 0 ? r->screenCapacity * 2 : 2;
    auto** grown = static_cast<ZelkaLocalRendererScreen**>(
        JexAllocatorAllocate(r->allocator, sizeof(void*) * capacity));
    if (grown == nullptr) return nullptr;
    if (r->screenCount != 0) memcpy(grown, r->screens, sizeof(void*) * r->screenCount);
    if (r->screens != nullptr)
      JexAllocatorDeallocate(r->allocator, r->screens, sizeof(void*) * r->screenCapacity);
    r->screens = grown;
    r->screenCapacity = capacity;
  }
  auto* record = static_cast<ZelkaLocalRendererScreen*>(
      JexAllocatorAllocate(r->allocator, sizeof(ZelkaLocalRendererScreen)));
  if (record == nullptr) return nullptr;
  memset((void*)record, 0, sizeof(*record));
  JexStringConstructDefault(&record->name, r->allocator);
  r->screens[r->screenCount++] = record;
  return record;
}

void OnScreenAdded(JexScreenManager*, JexScreen* screen, void* userData) {
  auto* r = static_cast<ZelkaLocalRenderer*>(userData);
  Gate gate(r);
  if (!gate.open) return;
  const char* name = JexStringGetCStr(&screen->name);
  auto* window = static_cast<JexWindow*>(JexAllocatorAllocate(r->allocator, sizeof(JexWindow)));
  if (window == nullptr) return;
  if (JexWindowConstructTitledOnScreen(window, "Zelka", screen, Width(screen->bounds),
                                       Height(screen->bounds), ZelkaLocalRendererOnWindowEvent_, r,
                                       r->allocator) == nullptr) {
    JexAllocatorDeallocate(r->allocator, window, sizeof(JexWindow));
    return;
  }
  r->nextScreenCheck = kNoCheck;
  JexScene* scene;
  {
    // No window event starts a scene while the new one joins their group.
    MultiscreenHold sceneHold(&r->sceneLock);
    StopScenes(r);
    scene = NewScene(r, screen, MainScene(r));
  }
  if (scene == nullptr) {
    JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(), "Failed to construct the scene of screen %s",
                  name);
    FreeWindow(r, window);
    StartScenes(r);
    return;
  }
  if (r->tiles == nullptr) {
    const JexRectangle rect = {0, 0, Width(screen->bounds), Height(screen->bounds)};
    if (!ZelkaLocalRendererBuildTiles_(r, &rect, 40, 25, false)) {
      FreeScene(r, scene, nullptr);
      FreeWindow(r, window);
      StartScenes(r);
      return;
    }
    JexConferenceTilesShowStatisticsText(r->tiles, false);
    JexConferenceTilesShowAudioMeters(r->tiles, false);
    r->width = (uint64_t)Width(screen->bounds);
    r->height = (uint64_t)Height(screen->bounds);
  }
  bool main;
  JexConferenceTilesView* region = nullptr;
  {
    MultiscreenHold sceneHold(&r->sceneLock);
    MultiscreenHold screens(&r->screensLock);
    main = r->scene == nullptr;
    ZelkaLocalRendererScreen* record = nullptr;
    if (main) {
      // The first screen, or the first after all went: the tiles' first
      // region is the main one.
      region = r->region;
    } else {
      record = TakeRecord(r);
      if (record != nullptr) {
        region = record->region != nullptr ? record->region : JexConferenceTilesAddView(r->tiles);
      }
    }
    if (region == nullptr || (!main && JexStringAssignCStr(&record->name, name) == nullptr) ||
        (main && JexStringAssignCStr(&r->mainScreenName, name) == nullptr)) {
      if (record != nullptr) {
        record->region = region;
        JexStringClear(&record->name);
      }
      region = nullptr;
    } else {
      JexConferenceTilesSetViewCapacity(region, 16);
      PlaceRegionOnScreen(region, window, screen->bounds);
      region->vtable->setScaleFactor(region, ScaleOfScreen(screen));
      JexSceneAddView(scene, &region->sceneView);
      if (main) {
        JexSceneSetCallbacks(scene, StepTiles, nullptr);
        r->window = window;
        r->scene = scene;
        r->viewHandle = window->hwnd;  // set by the window's construct
        r->mainScreenBounds = screen->bounds;
      } else {
        record->window = window;
        record->scene = scene;
        record->region = region;
        record->bounds = screen->bounds;
      }
    }
  }
  if (region == nullptr) {
    FreeScene(r, scene, nullptr);
    FreeWindow(r, window);
    StartScenes(r);
    return;
  }
  // The scenes run while the renderer is resumed.
  StartScenes(r);
  JexWindowShow(window);
  r->nextScreenCheck = JexTimeGetCurrentMonotonicTime() + kSecond;
}

void OnScreenChanged(JexScreenManager*, JexScreen* screen, uint32_t flags, void* userData) {
  auto* r = static_cast<ZelkaLocalRenderer*>(userData);
  Gate gate(r);
  if (!gate.open) return;
  JexWindow* window = nullptr;
  {
    MultiscreenHold screens(&r->screensLock);
    JexConferenceTilesView* region = nullptr;
    JexRectangle* kept = nullptr;
    if (JexStringEqual(&r->mainScreenName, &screen->name)) {
      window = r->window;
      region = r->region;
      kept = &r->mainScreenBounds;
    }
    for (uint32_t i = 0; window == nullptr && i < r->screenCount; ++i) {
      if (JexStringEqual(&r->screens[i]->name, &screen->name)) {
        window = r->screens[i]->window;
        region = r->screens[i]->region;
        kept = &r->screens[i]->bounds;
      }
    }
    if (window == nullptr) {
      JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "failed to find screen %s",
                      JexStringGetCStr(&screen->name));
      return;
    }
    const JexRectangle& b = screen->bounds;
    JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "%p: offset %i, %i to %i, %i, set %u",
                    (void*)window, b.left, b.top, b.right, b.bottom, flags);
    *kept = b;
    if ((flags & (JEX_SCREEN_CHANGE_POSITION | JEX_SCREEN_CHANGE_SIZE)) != 0)
      PlaceRegionOnScreen(region, window, b);
  }
  if ((flags & (JEX_SCREEN_CHANGE_POSITION | JEX_SCREEN_CHANGE_SIZE)) != 0)
    JexWindowSetRect(window, &screen->bounds);
}

void OnScreenRemoved(JexScreenManager*, JexScreen* screen, void* userData) {
  auto* r = static_cast<ZelkaLocalRenderer*>(userData);
  Gate gate(r);
  if (!gate.open) return;
  r->nextScreenCheck = kNoCheck;
  JexWindow* goneWindow = nullptr;
  {
    // The scene that goes shares its context's objects with the others. The
    // share group outlives the first screen's context, so the scenes left
    // keep drawing in it when the main screen goes. They stay stopped until
    // it is gone: sceneLock is held throughout, so that no start from the
    // application or a window event runs them meanwhile.
    MultiscreenHold stopped(&r->sceneLock);
    StopScenes(r);
    JexScene* goneScene = nullptr;
    JexConferenceTilesView* goneRegion = nullptr;
    {
      MultiscreenHold screens(&r->screensLock);
      if (JexStringEqual(&r->mainScreenName, &screen->name)) {
        goneWindow = r->window;
        goneScene = r->scene;
        goneRegion = r->region;
        ZelkaLocalRendererScreen* next = nullptr;
        for (uint32_t i = 0; next == nullptr && i < r->screenCount; ++i)
          if (!JexStringIsEmpty(&r->screens[i]->name)) next = r->screens[i];
        if (next == nullptr) {
          JexStringClear(&r->mainScreenName);
          r->window = nullptr;
          r->scene = nullptr;
          r->viewHandle = nullptr;
          r->stopped = true;
        } else {
          // The next screen becomes the main one: its window, scene and
          // region, while the old main region waits in its freed record.
          JexStringAssign(&r->mainScreenName, &next->name);
          JexStringClear(&next->name);
          r->window = next->window;
          r->scene = next->scene;
          r->region = next->region;
          r->viewHandle = r->window->hwnd;
          r->mainScreenBounds = next->bounds;
          next->window = nullptr;
          next->scene = nullptr;
          next->region = goneRegion;
          JexSceneSetCallbacks(r->scene, StepTiles, nullptr);
          PlaceRegionOnScreen(r->region, r->window, r->mainScreenBounds);
        }
      } else {
        ZelkaLocalRendererScreen* record = nullptr;
        for (uint32_t i = 0; record == nullptr && i < r->screenCount; ++i)
          if (JexStringEqual(&r->screens[i]->name, &screen->name)) record = r->screens[i];
        if (record == nullptr) {
          JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "failed to find screen %s",
                          JexStringGetCStr(&screen->name));
          StartScenes(r);  // the locks are recursive
          return;
        }
        goneWindow = record->window;
        goneScene = record->scene;
        record->window = nullptr;
        record->scene = nullptr;
        JexStringClear(&record->name);
        goneRegion = record->region;
      }
      if (goneScene != nullptr) {
        JexSceneStop(goneScene);
        JexSceneRemoveView(goneScene, &goneRegion->sceneView);
      }
      // A region without a screen holds no tiles until a screen takes it:
      // every stream stays shown on the screens left.
      if (goneRegion != r->region) JexConferenceTilesSetViewCapacity(goneRegion, 0);
    }
    FreeScene(r, goneScene, nullptr);
  }
  FreeWindow(r, goneWindow);
  StartScenes(r);
  r->nextScreenCheck = JexTimeGetCurrentMonotonicTime() + kSecond;
}

// Moves every window onto its screen and lays its region out there.
void CheckScreens(ZelkaLocalRenderer* r) {
  JexVector<JexScreen> list{r->allocator, nullptr, nullptr, nullptr};
  if (!JexScreenManagerGetScreens(r->screenManager, &list)) {
    JexScreenVectorDestruct(&list);
    return;
  }
  struct Move {
    JexWindow* window;
    JexRectangle bounds;
  } moves[JEX_CONFERENCETILES_MAX_VIEWS];
  uint32_t n = 0;
  // The windows moved below stay until the moves are asked for: the
  // screen thread frees a window only under windowCallLock.
  MultiscreenHold calls(&r->windowCallLock);
  {
    MultiscreenHold screens(&r->screensLock);
    auto place = [&](const JexString* name, JexWindow* window, JexConferenceTilesView* region,
                     JexRectangle* kept) {
      if (JexStringIsEmpty(name) || window == nullptr) return;
      const JexScreen* found = nullptr;
      for (JexSizeT i = 0; i < JexVectorGetSize(&list); ++i)
        if (JexStringEqual(&list.begin[i].name, name)) found = &list.begin[i];
      if (found == nullptr) {
        JEX_LOG_WARNING(ZelkaLocalRendererLogCategory_(), "failed to find screen %s",
                        JexStringGetCStr(name));
        return;
      }
      *kept = found->bounds;
      PlaceRegionOnScreen(region, window, found->bounds);
      if (n < JEX_CONFERENCETILES_MAX_VIEWS) moves[n++] = {window, found->bounds};
    };
    place(&r->mainScreenName, r->window, r->region, &r->mainScreenBounds);
    for (uint32_t i = 0; i < r->screenCount; ++i)
      place(&r->screens[i]->name, r->screens[i]->window, r->screens[i]->region,
            &r->screens[i]->bounds);
  }
  // Windows move outside the lock: the window layer waits for its thread.
  for (uint32_t i = 0; i < n; ++i) JexWindowSetRect(moves[i].window, &moves[i].bounds);
  JexScreenVectorDestruct(&list);
}

void* MultiScreenWatch(JexThread*, void* argument) {
  auto* r = static_cast<ZelkaLocalRenderer*>(argument);
  for (;;) {
    int64_t due;
    {
      Gate gate(r);
      if (!gate.open) return nullptr;
      due = r->nextScreenCheck;
    }
    if (due == 0) return nullptr;
    const int64_t now = JexTimeGetCurrentMonotonicTime();
    if (due == kNoCheck || due > now) {
      // Short sleeps: the destruct waits at most this long for the thread.
      const int64_t wait = due == kNoCheck || due - now > 100000000 ? 100000000 : due - now;
      JexThreadSleep(wait);
      continue;
    }
    Gate gate(r);
    if (!gate.open) return nullptr;
    if (r->nextScreenCheck != due) continue;  // changed meanwhile
    r->nextScreenCheck = kNoCheck;
    CheckScreens(r);
  }
}

}  // namespace

JexSharedVoidPtr* ZelkaLocalRendererConstructMultiScreen(JexSharedVoidPtr* handle,
                                                         const char* fontPath,
                                                         JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  auto after = [&](ZelkaLocalRenderer* r, JexSharedVoidPtr* self) {
    char address[32];
    snprintf(address, sizeof(address), "%p", (void*)r);
    r->allocator = allocator;
    r->multiScreen = true;
    r->nextScreenCheck = kNoCheck;
    if (JexStringConstructCStr(&r->fontPath, fontPath != nullptr ? fontPath : "", allocator) ==
        nullptr)
      return false;
    const JexRectangle none = {0, 0, 0, 0};
    if (!ZelkaLocalRendererImplConstructLastForAll_(r, self, address, address, &none, 40, 25,
                                                    false)) {
      JexStringDestruct(&r->fontPath);
      return false;
    }
    JexStringConstructDefault(&r->mainScreenName, allocator);
    auto* watch = static_cast<JexThread*>(JexAllocatorAllocate(allocator, sizeof(JexThread)));
    auto* manager =
        static_cast<JexScreenManager*>(JexAllocatorAllocate(allocator, sizeof(JexScreenManager)));
    if (watch == nullptr || manager == nullptr ||
        JexScreenManagerConstruct(manager, r, allocator) == nullptr) {
      if (manager != nullptr) JexAllocatorDeallocate(allocator, manager, sizeof(JexScreenManager));
      if (watch != nullptr) JexAllocatorDeallocate(allocator, watch, sizeof(JexThread));
      manager = nullptr;
      watch = nullptr;
    }
    if (watch != nullptr) {
      manager->onScreenAdded = OnScreenAdded;
      manager->onScreenChanged = OnScreenChanged;
      manager->onScreenRemoved = OnScreenRemoved;
      r->screenManager = manager;
    }
    // Constructed before the screens come: their events promote the
    // renderer.
    r->head.constructed = 1;
    if (watch == nullptr) return false;  // the deleter's destruct undoes the rest
    if (JexThreadConstruct(watch, "MultiSceenWatch", JexThreadGetNormalPriority(), nullptr,
                           MultiScreenWatch, r) == nullptr) {
      JexAllocatorDeallocate(allocator, watch, sizeof(JexThread));
      return false;
    }
    r->screenWatch = watch;
    if (!JexThreadStart(watch) || !JexScreenManagerStart(manager)) {
      JEX_LOG_ERROR(ZelkaLocalRendererLogCategory_(),
                    "The screen manager of the multi-screen renderer did not start");
      return false;
    }
    JEX_LOG_INFO(ZelkaLocalRendererLogCategory_(), "Local renderer constructed");
    return true;
  };
  if (zelkaapi::ObjectConstruct<ZelkaLocalRenderer, &ZelkaLocalRendererImplDestruct>(
          handle, allocator, after) == nullptr) {
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

void ZelkaLocalRendererMultiScreenDestruct_(ZelkaLocalRenderer* r) {
  // The watch ends first (it reads the screen manager), then the screen
  // manager; no screen event and no watch step runs after this.
  // The gate is closed: the watch ends at its next look.
  if (r->screenWatch != nullptr) {
    JexThreadDestruct(r->screenWatch);  // joins a started thread
    JexAllocatorDeallocate(r->allocator, r->screenWatch, sizeof(JexThread));
    r->screenWatch = nullptr;
  }
  if (r->screenManager != nullptr) {
    JexScreenManagerDestruct(r->screenManager);
    JexAllocatorDeallocate(r->allocator, r->screenManager, sizeof(JexScreenManager));
    r->screenManager = nullptr;
  }
  for (uint32_t i = 0; i < r->screenCount; ++i) {
    ZelkaLocalRendererScreen* s = r->screens[i];
    FreeScene(r, s->scene, s->region);
    if (s->region != nullptr) JexConferenceTilesRemoveView(s->region);
    FreeWindow(r, s->window);
    JexStringDestruct(&s->name);
    JexAllocatorDeallocate(r->allocator, s, sizeof(*s));
  }
  if (r->screens != nullptr)
    JexAllocatorDeallocate(r->allocator, r->screens, sizeof(void*) * r->screenCapacity);
  r->screens = nullptr;
  r->screenCount = r->screenCapacity = 0;
  JexStringDestruct(&r->mainScreenName);
}

void ZelkaLocalRendererScreenScenesRun_(ZelkaLocalRenderer* r, bool run) {
  MultiscreenHold screens(&r->screensLock);
  for (uint32_t i = 0; i < r->screenCount; ++i) {
    JexScene* scene = r->screens[i]->scene;
    if (scene == nullptr) continue;
    if (run) {
      JexSceneStart(scene);
    } else {
      JexSceneStop(scene);
    }
  }
}

bool ZelkaLocalRendererOnScreenWindowEvent_(ZelkaLocalRenderer* r, JexWindow* window,
                                            uint32_t event, void*) {
  MultiscreenHold screens(&r->screensLock);
  for (uint32_t i = 0; i < r->screenCount; ++i) {
    ZelkaLocalRendererScreen* s = r->screens[i];
    if (s->window != window) continue;
    if (event == 0 || event == 2) {
      // On the window's own thread: its rectangles are current here.
      const JexRectangle bounds = window->windowRect;
      PlaceRegion(s->region, window, Width(window->clientRect), Height(window->clientRect),
                  bounds);
      if (s->scene != nullptr)
        JexSceneSetSize(s->scene, (uint32_t)Width(window->clientRect),
                        (uint32_t)Height(window->clientRect));
    }
    return true;
  }
  return false;
}

namespace {

template <typename Apply>
bool PerScreen(ZelkaLocalRenderer* r, uint32_t index, Apply apply) {
  if (r == nullptr) return false;
  MultiscreenHold screens(&r->screensLock);
  JexConferenceTilesView* region = RegionAt(r, index);
  if (region == nullptr) return false;
  apply(region);
  return true;
}

}  // namespace

bool ZelkaLocalRendererSetAllowContentMultiScreen(ZelkaLocalRenderer* r, bool allow,
                                                  uint32_t index) {
  return PerScreen(r, index, [&](JexConferenceTilesView* v) {
    JexConferenceTilesSetViewAllowContent(v, allow);
  });
}

bool ZelkaLocalRendererSetAllowPreviewMultiScreen(ZelkaLocalRenderer* r, bool allow,
                                                  uint32_t index) {
  return PerScreen(r, index, [&](JexConferenceTilesView* v) {
    JexConferenceTilesSetViewAllowPreview(v, allow);
  });
}

bool ZelkaLocalRendererSetMaxStreamsMultiScreen(ZelkaLocalRenderer* r, uint32_t n,
                                                uint32_t index) {
  return PerScreen(r, index, [&](JexConferenceTilesView* v) {
    JexConferenceTilesSetViewCapacity(v, n < 32 ? n : 32);
  });
}

bool ZelkaLocalRendererSetPriorityMultiScreen(ZelkaLocalRenderer* r, int32_t priority,
                                              uint32_t index) {
  return PerScreen(r, index, [&](JexConferenceTilesView* v) {
    JexConferenceTilesSetViewPriority(v, priority);
  });
}
