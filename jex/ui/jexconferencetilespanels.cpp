// The tiles' status and toolbar panels, their indicator items, the
// recording indicator and the call timer's text.
#include <cstdio>
#include <cstring>
#include <new>

#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexuilocked.h"
#include "jex/utils/jexmediaframe.h"

namespace {

using Locked = JexUiLocked;

constexpr int64_t kPanelHoldMs = 5000;

bool PanelConstruct(JexConferenceTilesPanel* panel, JexAllocator* allocator) {
  panel->items = JexConferenceTilesList{};
  panel->visibleCount = 0;
  panel->needsArranging = false;
  panel->enabled = false;
  return JexSceneGroupConstruct(&panel->group, allocator) != nullptr;
}

void PanelDestruct(JexConferenceTilesPanel* panel, JexAllocator* allocator) {
  JexSceneGroupDestruct(&panel->group);
  if (panel->items.items) {
    JexAllocatorDeallocate(allocator, panel->items.items, sizeof(void*) * panel->items.capacity);
  }
  panel->items = JexConferenceTilesList{};
}

bool ListAdd(JexAllocator* allocator, JexConferenceTilesList* list, void* item) {
  if (list->count == list->capacity) {
    const uint32_t capacity = list->capacity ? list->capacity * 2 : 4;
    void** items = (void**)JexAllocatorAllocate(allocator, sizeof(void*) * capacity);
    if (!items) return false;
    if (list->count) memcpy(items, list->items, sizeof(void*) * list->count);
    if (list->items) JexAllocatorDeallocate(allocator, list->items, sizeof(void*) * list->capacity);
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
  return true;
}

void ListDrop(JexConferenceTilesList* list, void* item) {
  for (uint32_t i = 0; i < list->count; i++) {
    if (list->items[i] == item) {
      memmove(&list->items[i], &list->items[i + 1], sizeof(void*) * (list->count - i - 1));
      list->count--;
      return;
    }
  }
}

int64_t NowMs(const JexConferenceTiles* tiles) { return tiles->clockNs() / 1000000; }

// Main lock held.
void SetVisibleLocked(JexConferenceTilesIndicator* indicator, bool visible) {
  JexConferenceTiles* tiles = indicator->tiles;
  JexConferenceTilesPanel* panel = indicator->panel;
  if (indicator->visible == visible || !panel) return;
  // The item stays in the panel's group (leaving a scene releases its
  // textures, which only the render thread may do); it is only hidden.
  indicator->screen.node.visible.store(visible);
  if (visible) {
    panel->visibleCount++;
    // An item that appears while the panels are hidden shows them for a while.
    if (!tiles->panelsShown) {
      tiles->panelsShown = true;
      tiles->panelsHideAt = NowMs(tiles) + kPanelHoldMs;
    }
  } else {
    panel->visibleCount--;
  }
  indicator->visible = visible;
  panel->needsArranging = true;
}

void Unref(JexConferenceTilesIndicator* indicator) {
  if (indicator->references.fetch_sub(1) != 1) return;
  JexAllocator* allocator = indicator->tiles->allocator;
  JexVideoScreenDestruct(&indicator->screen);
  JexAllocatorDeallocate(allocator, indicator, sizeof(*indicator));
}

void IndicatorRelease(JexConferenceTilesIndicator* indicator) {
  JexConferenceTiles* tiles = indicator->tiles;
  {
    Locked locked(&tiles->lock);
    SetVisibleLocked(indicator, false);
    if (indicator->panel) {
      JexSceneGroupRemoveNode(&indicator->panel->group, &indicator->screen.node);
      ListDrop(&indicator->panel->items, indicator);
    }
    indicator->panel = nullptr;
  }
  Unref(indicator);
}

bool IndicatorSetImage(JexConferenceTilesIndicator* indicator, const JexVideoFrame* frame) {
  const auto* picture = frame ? static_cast<const JexMediaFrame*>(JexSharedPtrGet(frame)) : nullptr;
  if (!picture || picture->mediaType != JEX_MEDIA_TYPE_VIDEO) return false;
  Locked locked(&indicator->tiles->lock);
  return JexVideoScreenAddFrame(&indicator->screen, frame);
}

void IndicatorSetVisible(JexConferenceTilesIndicator* indicator, bool visible) {
  Locked locked(&indicator->tiles->lock);
  SetVisibleLocked(indicator, visible);
}

const JexConferenceTilesIndicatorInterface kIndicatorInterface = {
    IndicatorRelease, IndicatorSetImage, IndicatorSetVisible};

JexConferenceTilesIndicator* Build(JexConferenceTiles* tiles, void (*onClick)(void*),
                                   void* context) {
  auto* indicator = (JexConferenceTilesIndicator*)JexAllocatorAllocate(
      tiles->allocator, sizeof(JexConferenceTilesIndicator));
  if (!indicator) return nullptr;
  memset((void*)indicator, 0, sizeof(*indicator));
  new (&indicator->references) std::atomic<int32_t>(1);
  if (!JexVideoScreenConstruct(&indicator->screen, tiles->allocator)) {
    JexAllocatorDeallocate(tiles->allocator, indicator, sizeof(*indicator));
    return nullptr;
  }
  static const uint8_t kBackground[3] = {0, 65, 117};
  JexVideoScreenSetBackgroundColor(&indicator->screen, kBackground);
  JexVideoScreenSetBackgroundAlpha(&indicator->screen, 0);
  JexVideoScreenSetScaling(&indicator->screen, JEX_VIDEOSCREEN_FIT);
  indicator->vtable = &kIndicatorInterface;
  indicator->tiles = tiles;
  indicator->onClick = onClick;
  indicator->context = context;
  JexConferenceTilesPanel* panel = onClick ? &tiles->toolbarPanel : &tiles->statusPanel;
  indicator->screen.node.visible.store(false);
  if (!JexSceneGroupAddNode(&panel->group, &indicator->screen.node)) {
    Unref(indicator);
    return nullptr;
  }
  if (!ListAdd(tiles->allocator, &panel->items, indicator)) {
    JexSceneGroupRemoveNode(&panel->group, &indicator->screen.node);
    Unref(indicator);
    return nullptr;
  }
  indicator->panel = panel;
  return indicator;
}

}  // namespace

void JexConferenceTilesFormatCallTimer(int64_t seconds, char* out, JexSizeT size) {
  if (seconds < 0) seconds = 0;
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    snprintf(out, size, "%d:%02d:%02d", (int)h, (int)m, (int)s);
  } else {
    snprintf(out, size, "%02d:%02d", (int)m, (int)s);
  }
}

bool JexConferenceTilesPanelsConstruct_(JexConferenceTiles* tiles) {
  if (!PanelConstruct(&tiles->statusPanel, tiles->allocator)) return false;
  if (!PanelConstruct(&tiles->toolbarPanel, tiles->allocator)) goto noToolbar;
  tiles->recordingIndicator = Build(tiles, nullptr, tiles);
  if (!tiles->recordingIndicator) goto noRecording;
  tiles->panelsShown = tiles->options.toolbarsAutoShow;
  return true;
noRecording:
  PanelDestruct(&tiles->toolbarPanel, tiles->allocator);
noToolbar:
  PanelDestruct(&tiles->statusPanel, tiles->allocator);
  return false;
}

void JexConferenceTilesPanelsDestruct_(JexConferenceTiles* tiles) {
  IndicatorRelease(tiles->recordingIndicator);
  tiles->recordingIndicator = nullptr;
  // Items the owner still holds leave the panels; their Release frees them.
  for (JexConferenceTilesPanel* panel : {&tiles->statusPanel, &tiles->toolbarPanel}) {
    for (uint32_t i = 0; i < panel->items.count; i++) {
      auto* indicator = static_cast<JexConferenceTilesIndicator*>(panel->items.items[i]);
      JexSceneGroupRemoveNode(&panel->group, &indicator->screen.node);
      indicator->visible = false;
      indicator->panel = nullptr;
    }
    PanelDestruct(panel, tiles->allocator);
  }
}

void* JexConferenceTilesAddIndicator_(JexConferenceTiles* tiles, void (*onClick)(void*),
                                      void* context) {
  Locked locked(&tiles->lock);
  return Build(tiles, onClick, context);
}

void JexConferenceTilesRecordersChanged_(JexConferenceTiles* tiles) {
  if (tiles->recordingIndicator) SetVisibleLocked(tiles->recordingIndicator, tiles->recorders > 0);
}
