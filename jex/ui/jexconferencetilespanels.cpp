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

// Keeps the status and toolbar panels as scene groups paired with growable arrays of indicator
// pointers. A click callback decides an item's panel: with one it joins the toolbar, without one
// the status panel. Every indicator is reference counted: the creator holds one reference, and the
// pressed ring and strokes in progress can hold more, so a click or a lit press outlives the
// owner's release. Visibility, panel membership and the pressed ring are shared state guarded by
// the main lock; the interface functions take it themselves, while most functions ending in an
// underscore rely on the caller holding it.
constexpr int64_t kPanelHoldMs = 5000;
constexpr int64_t kPressHoldMs = 300;

// Fields are set before the group is built, so the result depends on the group alone. On false the
// callers skip PanelDestruct for this panel.
bool PanelConstruct(JexConferenceTilesPanel* panel, JexAllocator* allocator) {
  panel->items = JexConferenceTilesList{};
  panel->visibleCount = 0;
  panel->needsArranging = false;
  panel->enabled = false;
  return JexSceneGroupConstruct(&panel->group, allocator) != nullptr;
}

// Frees the pointer array but not the indicators in it; they belong to whoever holds references.
// Callers detach the items first, since an indicator's panel pointer would otherwise lead to a
// dead group.
void PanelDestruct(JexConferenceTilesPanel* panel, JexAllocator* allocator) {
  JexSceneGroupDestruct(&panel->group);
  if (panel->items.items) {
    JexAllocatorDeallocate(allocator, panel->items.items, sizeof(void*) * panel->items.capacity);
  }
  panel->items = JexConferenceTilesList{};
}

// Capacity starts at 4 and doubles, so a fifth item moves the array to 8 slots. When allocation
// fails the list is left as it was, and the caller still owns the item.
bool ListAdd(JexAllocator* allocator, JexConferenceTilesList* list, void* item) {
  if (list->count == list->capacity) {
    const uint32_t capacity = list->capacity ? list->capacity * 2 : 4;
    void** items = (void**)JexAllocatorAllocate(allocator, sizeof(void*) * capacity);
    if (!items) return false;
    // The count test avoids handing memcpy the null array of a fresh list.
    if (list->count) memcpy(items, list->items, sizeof(void*) * list->count);
    if (list->items) JexAllocatorDeallocate(allocator, list->items, sizeof(void*) * list->capacity);
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
  return true;
}

// Closes the gap by shifting the tail, so the remaining items keep their order. An item that isn't
// in the list is ignored, and capacity stays as it is.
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
  // Ignoring an unchanged state keeps visibleCount equal to the number of visible items. An
  // indicator without a panel has been detached, and there is nothing left to count or arrange.
  if (indicator->visible == visible || !panel) return;
  // The item stays in the panel's group (leaving a scene releases its
  // textures, which only the render thread may do); it is only hidden.
  indicator->screen.node.visible.store(visible);
  if (visible) {
    panel->visibleCount++;
    // An item that appears while the panels are hidden shows them for a while.
    if (!tiles->panelsShown) {
      tiles->panelsShown = true;
      // The deadline is set only when this item brings the panels up: at clock 12000 ms they are
      // due to hide at 17000. Panels already shown keep the deadline they had.
      tiles->panelsHideAt = NowMs(tiles) + kPanelHoldMs;
    }
  } else {
    panel->visibleCount--;
  }
  indicator->visible = visible;
  panel->needsArranging = true;
}

// fetch_sub returns the value before the decrement, so 1 marks the last reference. The allocator
// is read first because the indicator's memory is about to go; the tiles object must still exist
// here.
void Unref(JexConferenceTilesIndicator* indicator) {
  if (indicator->references.fetch_sub(1) != 1) return;
  JexAllocator* allocator = indicator->tiles->allocator;
  JexVideoScreenDestruct(&indicator->screen);
  JexAllocatorDeallocate(allocator, indicator, sizeof(*indicator));
}

// Gives up the owner's reference. Strokes are forgotten first, while the item is still in place,
// then it is hidden while its panel pointer can still adjust the count, and only then unlinked.
// The item itself may live on in the pressed ring or a pending click.
void IndicatorRelease(JexConferenceTilesIndicator* indicator) {
  JexConferenceTiles* tiles = indicator->tiles;
  {
    Locked locked(&tiles->lock);
    JexConferenceTilesForgetItemStrokes_(tiles, indicator);
    SetVisibleLocked(indicator, false);
    if (indicator->panel) {
      JexSceneGroupRemoveNode(&indicator->panel->group, &indicator->screen.node);
      ListDrop(&indicator->panel->items, indicator);
    }
    indicator->panel = nullptr;
  }
  // Dropped outside the lock scope. If other references remain, the last of them destroys the
  // screen.
  Unref(indicator);
}

// Accepts video frames only; a null or empty frame and any other media type return false before
// the lock is taken.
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
    .release = IndicatorRelease, .setImage = IndicatorSetImage, .setVisible = IndicatorSetVisible};

// Creates an indicator hidden and holding one reference, or returns null with everything undone.
// Once the panels are in use the caller must hold the main lock, because the panel's group and
// list change here.
JexConferenceTilesIndicator* Build(JexConferenceTiles* tiles, void (*onClick)(void*),
                                   void* context) {
  auto* indicator = (JexConferenceTilesIndicator*)JexAllocatorAllocate(
      tiles->allocator, sizeof(JexConferenceTilesIndicator));
  if (!indicator) return nullptr;
  memset((void*)indicator, 0, sizeof(*indicator));
  // The memory came from the allocator as raw bytes, so the atomic is constructed in place. The
  // zeroing above also leaves the panel pointer null until the item is fully linked.
  new (&indicator->references) std::atomic<int32_t>(1);
  if (!JexVideoScreenConstruct(&indicator->screen, tiles->allocator)) {
    // The screen was not constructed, so the memory is freed directly; the later failures go
    // through Unref, which also destructs the screen.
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
    // The node is unlinked before Unref destroys the screen it is part of, or the group would keep
    // a pointer into freed memory.
    JexSceneGroupRemoveNode(&panel->group, &indicator->screen.node);
    Unref(indicator);
    return nullptr;
  }
  indicator->panel = panel;
  return indicator;
}

}  // namespace

// Hours appear only when needed: 3725 gives 1:02:05 and 125 gives 02:05. Negative values read
// 00:00, and snprintf cuts the text to the size given.
void JexConferenceTilesFormatCallTimer(int64_t seconds, char* out, JexSizeT size) {
  if (seconds < 0) seconds = 0;
  const int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    snprintf(out, size, "%d:%02d:%02d", (int)h, (int)m, (int)s);
  } else {
    snprintf(out, size, "%02d:%02d", (int)m, (int)s);
  }
}

// Builds in dependency order, panels before the items that join them, and the labels unwind in
// reverse. On false both panels are gone again.
bool JexConferenceTilesPanelsConstruct_(JexConferenceTiles* tiles) {
  if (!PanelConstruct(&tiles->statusPanel, tiles->allocator)) return false;
  if (!PanelConstruct(&tiles->toolbarPanel, tiles->allocator)) goto noToolbar;
  tiles->recordingIndicator = Build(tiles, nullptr, tiles);
  if (!tiles->recordingIndicator) goto noRecording;
  // Each strip's toggle item comes first in the toolbar.
  for (JexConferenceTilesStrip* strip : {&tiles->cameraStrip, &tiles->contentStrip}) {
    strip->tiles = tiles;
    strip->thumbnailsRefreshedAt = -1;
    strip->toggle = Build(tiles, JexConferenceTilesStripToggleClicked_, strip);
    if (!strip->toggle) goto noToggles;
  }
  tiles->panelsShown = tiles->options.toolbarsAutoShow;
  return true;
noToggles:
  for (JexConferenceTilesStrip* strip : {&tiles->cameraStrip, &tiles->contentStrip}) {
    if (strip->toggle) IndicatorRelease(strip->toggle);
    strip->toggle = nullptr;
  }
  IndicatorRelease(tiles->recordingIndicator);
  tiles->recordingIndicator = nullptr;
noRecording:
  PanelDestruct(&tiles->toolbarPanel, tiles->allocator);
noToolbar:
  PanelDestruct(&tiles->statusPanel, tiles->allocator);
  return false;
}

void JexConferenceTilesPanelsDestruct_(JexConferenceTiles* tiles) {
  // Presses still held end with their references.
  for (uint32_t i = 0; i < tiles->pressedCount; i++) {
    // The ring's reference is dropped after the press is undone, since Unpress touches the screen
    // that the last Unref would destroy.
    JexConferenceTilesIndicatorUnpress_(tiles->pressedRing[i]);
    Unref(tiles->pressedRing[i]);
  }
  tiles->pressedCount = 0;
  IndicatorRelease(tiles->recordingIndicator);
  tiles->recordingIndicator = nullptr;
  for (JexConferenceTilesStrip* strip : {&tiles->cameraStrip, &tiles->contentStrip}) {
    if (strip->toggle) IndicatorRelease(strip->toggle);
    strip->toggle = nullptr;
  }
  // Items the owner still holds leave the panels; their Release frees them.
  for (JexConferenceTilesPanel* panel : {&tiles->statusPanel, &tiles->toolbarPanel}) {
    for (uint32_t i = 0; i < panel->items.count; i++) {
      auto* indicator = static_cast<JexConferenceTilesIndicator*>(panel->items.items[i]);
      JexSceneGroupRemoveNode(&panel->group, &indicator->screen.node);
      // Set directly rather than through SetVisibleLocked: the panel is being torn down, so its
      // count no longer matters. The null panel pointer makes a later Release skip the panel's
      // group and list.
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

// Called with the main lock held. The indicator shows while the recorder count is above zero, so
// repeated changes between nonzero counts do nothing.
void JexConferenceTilesRecordersChanged_(JexConferenceTiles* tiles) {
  if (tiles->recordingIndicator) SetVisibleLocked(tiles->recordingIndicator, tiles->recorders > 0);
}

void JexConferenceTilesIndicatorSetVisible_(JexConferenceTilesIndicator* indicator, bool visible) {
  SetVisibleLocked(indicator, visible);
}

void JexConferenceTilesIndicatorRef_(JexConferenceTilesIndicator* indicator) {
  indicator->references.fetch_add(1);
}

void JexConferenceTilesIndicatorUnref_(JexConferenceTilesIndicator* indicator) { Unref(indicator); }

// Counts presses so that several fingers, or a new press during an earlier one's hold, share one
// highlight. The background turns opaque on the first press and transparent again on the last
// Unpress.
void JexConferenceTilesIndicatorPress_(JexConferenceTilesIndicator* indicator) {
  if (indicator->pressCount++ == 0) JexVideoScreenSetBackgroundAlpha(&indicator->screen, 255);
}

void JexConferenceTilesIndicatorUnpress_(JexConferenceTilesIndicator* indicator) {
  if (indicator->pressCount == 0) return;
  if (--indicator->pressCount == 0) JexVideoScreenSetBackgroundAlpha(&indicator->screen, 0);
}

// Leaves the press count alone and hands the press to the ring, which undoes it after kPressHoldMs
// so that a quick tap is still seen.
void JexConferenceTilesIndicatorRelease_(JexConferenceTilesIndicator* indicator, int64_t nowMs) {
  JexConferenceTiles* tiles = indicator->tiles;
  indicator->releaseAt = nowMs + kPressHoldMs;
  // A full ring lets go at once rather than keep a press forever.
  if (tiles->pressedCount == JEX_CONFERENCETILES_PRESSED_RING) {
    JexConferenceTilesIndicatorUnpress_(indicator);
    return;
  }
  JexConferenceTilesIndicatorRef_(indicator);
  tiles->pressedRing[tiles->pressedCount] = indicator;
  // Kept per entry because one item can be in the ring twice. Releases at 1000 and 1200 ms expire
  // at 1300 and 1500; the item stays lit until the second, though releaseAt holds only the later
  // time.
  tiles->pressedUntil[tiles->pressedCount] = indicator->releaseAt;
  tiles->pressedCount++;
}

// Compacts the ring in place while expiring entries, so the kept ones stay in order. Returns
// whether a toolbar item is still pressed, including one under a finger that has not been lifted.
bool JexConferenceTilesStepPressedItems_(JexConferenceTiles* tiles, int64_t nowMs) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < tiles->pressedCount; i++) {
    JexConferenceTilesIndicator* indicator = tiles->pressedRing[i];
    if (nowMs >= tiles->pressedUntil[i]) {
      JexConferenceTilesIndicatorUnpress_(indicator);
      Unref(indicator);
      continue;
    }
    tiles->pressedRing[kept] = indicator;
    tiles->pressedUntil[kept] = tiles->pressedUntil[i];
    kept++;
  }
  tiles->pressedCount = kept;
  const JexConferenceTilesPanel* panel = &tiles->toolbarPanel;
  for (uint32_t i = 0; i < panel->items.count; i++) {
    if (static_cast<JexConferenceTilesIndicator*>(panel->items.items[i])->pressCount) return true;
  }
  return false;
}

// Takes a point in the shared space with y upwards and returns the first visible item containing
// it. Edges are half open, so a point on the border of two adjoining items belongs to one of them.
JexConferenceTilesIndicator* JexConferenceTilesHitItem_(JexConferenceTiles* tiles, double x,
                                                        double y) {
  const JexConferenceTilesPanel* panel = &tiles->toolbarPanel;
  if (!tiles->toolbarPanelEnabled || !panel->group.node.visible.load()) return nullptr;
  for (uint32_t i = 0; i < panel->items.count; i++) {
    auto* indicator = static_cast<JexConferenceTilesIndicator*>(panel->items.items[i]);
    const JexVideoScreen& s = indicator->screen;
    if (indicator->visible && x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1) return indicator;
  }
  return nullptr;
}

void JexConferenceTilesStripToggleClicked_(void* context) {
  auto* strip = static_cast<JexConferenceTilesStrip*>(context);
  JexConferenceTiles* tiles = strip->tiles;
  // The click callback takes the lock itself, which is why strokes run it after releasing theirs.
  Locked locked(&tiles->lock);
  const int64_t now = NowMs(tiles);
  strip->expanded = !strip->expanded;
  // Thumbnails are asked for again at most once a minute.
  if (strip->thumbnailsRefreshedAt < 0 || now - strip->thumbnailsRefreshedAt > 60000) {
    for (uint32_t i = 0; i < strip->list.count; i++) {
      static_cast<JexConferenceTile*>(strip->list.items[i])->refreshThumbnail = true;
    }
    strip->thumbnailsRefreshedAt = now;
  }
  // The panels were shown for the click: expanding hides them.
  if (strip->expanded) {
    tiles->panelsShown = !tiles->panelsShown;
    if (tiles->panelsShown) tiles->panelsHideAt = now + kPanelHoldMs;
  }
  JexConferenceTilesRequestRelayout_(tiles, true, true);
}
