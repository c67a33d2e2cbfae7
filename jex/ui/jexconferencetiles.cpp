// The conference tiles: options, participants, streams and tiles, views,
// the layout pass, the per-frame layout state and the change batches.
#include "jex/ui/jexconferencetiles.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/ui/jexconferenceui.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexuilocked.h"

namespace {

using Locked = JexUiLocked;

// Process-wide animation durations (ms) before the speed factor: view
// orientation, view background, panels, short layout, normal layout,
// settle pause.
std::atomic<double> gAnimationSpeed{1.0};
// Multiplies a nominal time by the process-wide factor and cuts the product to whole milliseconds,
// so a larger factor lengthens: 1000 ms at 2.0 gives 2000. The factor is read at the call; a
// layout duration already stored in the tiles keeps its old length.
int64_t Duration(double ms) { return (int64_t)(ms * gAnimationSpeed.load()); }
constexpr double kShortLayoutMs = 500;
constexpr double kLayoutMs = 1000;
constexpr double kSettleMs = 3000;

// ---------------------------------------------------------------- lists

bool ListPush(JexAllocator* allocator, JexConferenceTilesList* list, void* item) {
  // Full lists double their room: 0 becomes 8, then 16, then 32. The new array is allocated and
  // filled before the old one is freed, so a failed allocation returns false with the list and its
  // items untouched. The list holds plain pointers and takes no reference on what they point at.
  if (list->count == list->capacity) {
    const uint32_t capacity = list->capacity ? list->capacity * 2 : 8;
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

// Removes the first match and closes the gap, so the remaining items keep their order. Callers
// depend on that: the participant's stream list has a boundary index, and view lists are in layout
// order. A missing item returns false and changes nothing, which lets RemoveTile try lists the
// tile may not be in.
bool ListRemove(JexConferenceTilesList* list, void* item) {
  for (uint32_t i = 0; i < list->count; i++) {
    if (list->items[i] == item) {
      memmove(&list->items[i], &list->items[i + 1], sizeof(void*) * (list->count - i - 1));
      list->count--;
      return true;
    }
  }
  return false;
}

// Frees the pointer array only; releasing the items is the caller's part. The list is reset to
// empty, so a second call does nothing.
void ListFree(JexAllocator* allocator, JexConferenceTilesList* list) {
  if (list->items) JexAllocatorDeallocate(allocator, list->items, sizeof(void*) * list->capacity);
  *list = JexConferenceTilesList{};
}

// Casts without checking the type or the index; the caller must pass an index below count and name
// the type that was pushed.
template <typename T>
T* At(const JexConferenceTilesList* list, uint32_t i) {
  return static_cast<T*>(list->items[i]);
}

// Makes room for one more element in a typed array, with capacities 2, 4, 8 and so on. Elements
// are moved by memcpy, so T must be a plain struct. On failure the old array and capacity stay
// valid and the caller must not append.
template <typename T>
bool Grow(JexAllocator* allocator, T** items, uint32_t count, uint32_t* capacity) {
  if (count < *capacity) return true;
  const uint32_t grown = *capacity ? *capacity * 2 : 2;
  T* fresh = (T*)JexAllocatorAllocate(allocator, sizeof(T) * grown);
  if (!fresh) return false;
  if (count) memcpy(fresh, *items, sizeof(T) * count);
  if (*items) JexAllocatorDeallocate(allocator, *items, sizeof(T) * *capacity);
  *items = fresh;
  *capacity = grown;
  return true;
}

// ---------------------------------------------------------------- options

JexPropertyValue* Find(JexProperties* tree, const char* path) {
  // A missing options tree counts as a tree without that path, so the readers below then leave
  // their defaults in place.
  return tree ? JexPropertiesGetPathValue(tree, path) : nullptr;
}

// An absent option is a success that leaves *out alone, which is how the defaults set beforehand
// survive. False is returned only for an option that is present with another kind of value.
bool ReadBool(JexProperties* tree, const char* path, bool* out) {
  if (!Find(tree, path)) return true;
  const bool* value = JexPropertiesGetBool(tree, path);
  if (!value) {
    JEX_LOG_ERROR(JexConferenceTilesGetCategory(), "Layout option %s is not a boolean", path);
    return false;
  }
  *out = *value;
  return true;
}

// Accepts both unsigned and signed properties. Any other kind is turned into -1, so one range test
// refuses wrong kinds, negative numbers and values above the maximum: with maximum 100, the values
// -5 and 101 both fail. The 64-bit value lets the whole unsigned range be compared without
// wrapping.
bool ReadUint(JexProperties* tree, const char* path, uint32_t maximum, uint32_t* out) {
  if (!Find(tree, path)) return true;
  const uint32_t* u = JexPropertiesGetUint(tree, path);
  const int32_t* i = JexPropertiesGetInt(tree, path);
  int64_t value = u ? (int64_t)*u : i ? (int64_t)*i : -1;
  if (value < 0 || value > maximum) {
    JEX_LOG_ERROR(JexConferenceTilesGetCategory(), "Layout option %s is not a number from 0 to %u",
                  path, maximum);
    return false;
  }
  *out = (uint32_t)value;
  return true;
}

// Index of the value's text in names, -1 for another text or kind.
bool ReadChoice(JexProperties* tree, const char* path, const char* const* names, int32_t count,
                int32_t* out) {
  if (!Find(tree, path)) return true;
  const JexString* text = JexPropertiesGetString(tree, path);
  if (text) {
    for (int32_t i = 0; i < count; i++) {
      if (strcmp(JexStringGetCStr(text), names[i]) == 0) {
        *out = i;
        return true;
      }
    }
  }
  JEX_LOG_ERROR(JexConferenceTilesGetCategory(), "Layout option %s has no accepted value", path);
  return false;
}

// ---------------------------------------------------------------- batches

JexConferenceTilesChangeBatch* TakeBatch(JexConferenceTiles* tiles) {
  // Needs the main lock, since the spare list is shared with the update thread. The last spare is
  // popped by lowering the count. Spares were cleared before they were put back, so the batch
  // comes out empty but with its arrays' room kept. The caller must hand the batch to QueueBatch,
  // which either queues or recycles it.
  if (tiles->spare.count) {
    return At<JexConferenceTilesChangeBatch>(&tiles->spare, --tiles->spare.count);
  }
  auto* batch = (JexConferenceTilesChangeBatch*)JexAllocatorAllocate(
      tiles->allocator, sizeof(JexConferenceTilesChangeBatch));
  if (batch) *batch = JexConferenceTilesChangeBatch{};
  return batch;
}

// Frees the arrays by their capacities, not their counts, because the allocator is told the
// allocated size. References held by entries are not dropped here, so ClearBatch has to run first
// when the batch is not empty.
void FreeBatch(JexAllocator* allocator, JexConferenceTilesChangeBatch* batch) {
  if (batch->streams) {
    JexAllocatorDeallocate(allocator, batch->streams,
                           sizeof(*batch->streams) * batch->streamCapacity);
  }
  if (batch->dynamics) {
    JexAllocatorDeallocate(allocator, batch->dynamics,
                           sizeof(*batch->dynamics) * batch->dynamicCapacity);
  }
  if (batch->participants) {
    JexAllocatorDeallocate(allocator, batch->participants,
                           sizeof(*batch->participants) * batch->participantCapacity);
  }
  JexAllocatorDeallocate(allocator, batch, sizeof(*batch));
}

void StreamRef(JexConferenceTilesStream* stream);
void StreamUnref(JexConferenceTilesStream* stream);
void ParticipantRef(JexConferenceTilesParticipant* participant);
void ParticipantUnref(JexConferenceTilesParticipant* participant);

// Room is made before the reference is taken, so a failed growth drops the change without leaving
// a reference behind. The reference keeps the stream alive until ClearBatch, even when its owner
// releases it while the batch is still waiting for the thread.
void AddStreamChange(JexConferenceTiles* tiles, JexConferenceTilesChangeBatch* batch,
                     JexConferenceTilesStream* stream, int32_t display, bool hasSize,
                     int32_t width, int32_t height, int32_t frameRate) {
  if (!Grow(tiles->allocator, &batch->streams, batch->streamCount, &batch->streamCapacity)) return;
  StreamRef(stream);
  batch->streams[batch->streamCount++] = {stream, display, (uint8_t)hasSize, width, height,
                                          frameRate};
}

// Dynamic changes name a slot by its index rather than a stream, so there is no object to
// reference and nothing for ClearBatch to release.
void AddDynamicChange(JexConferenceTiles* tiles, JexConferenceTilesChangeBatch* batch,
                      int32_t index, bool display, bool hasSize, int32_t width, int32_t height,
                      int32_t frameRate) {
  if (!Grow(tiles->allocator, &batch->dynamics, batch->dynamicCount, &batch->dynamicCapacity)) {
    return;
  }
  batch->dynamics[batch->dynamicCount++] = {index, (uint8_t)display, (uint8_t)hasSize, width,
                                            height, frameRate};
}

// Holds a participant reference for the same reason as AddStreamChange holds one on the stream:
// the batch may be delivered after the owner has let go.
void AddParticipantChange(JexConferenceTiles* tiles, JexConferenceTilesChangeBatch* batch,
                          JexConferenceTilesParticipant* participant, bool explicitDisplay) {
  if (!Grow(tiles->allocator, &batch->participants, batch->participantCount,
            &batch->participantCapacity)) {
    return;
  }
  ParticipantRef(participant);
  batch->participants[batch->participantCount++] = {participant, (uint8_t)explicitDisplay};
}

// Drops the references of the entries and sets the counts to zero, while the arrays stay for the
// next use. An unref here may be the last one and destroy the object, so the entries must not be
// read afterwards.
void ClearBatch(JexConferenceTilesChangeBatch* batch) {
  for (uint32_t i = 0; i < batch->streamCount; i++) StreamUnref(batch->streams[i].stream);
  for (uint32_t i = 0; i < batch->participantCount; i++) {
    ParticipantUnref(batch->participants[i].participant);
  }
  batch->streamCount = batch->dynamicCount = batch->participantCount = 0;
}

bool BatchEmpty(const JexConferenceTilesChangeBatch* batch) {
  return !batch->streamCount && !batch->dynamicCount && !batch->participantCount;
}

// Queues a filled batch and wakes the thread once for it; an empty one, or
// one the ring cannot take, goes back to the free ring.
void QueueBatch(JexConferenceTiles* tiles, JexConferenceTilesChangeBatch* batch) {
  // Called with the main lock held. The semaphore is released once for each batch pushed, and the
  // thread takes one batch for each wake. An empty batch is recycled without a wake, so a layout
  // that changed nothing does not reach the owner.
  if (!BatchEmpty(batch) && ListPush(tiles->allocator, &tiles->filled, batch)) {
    JexSemaphoreRelease(&tiles->wake);
    return;
  }
  ClearBatch(batch);
  if (!ListPush(tiles->allocator, &tiles->spare, batch)) FreeBatch(tiles->allocator, batch);
}

// Delivers batches to the owner outside the main lock. For each wake it takes the oldest filled
// batch under the main lock, drops removed entries and calls the owner under the callback lock,
// then recycles the batch. The two locks are taken one after the other here, not nested, so the
// owner may call into the tiles from the callback without this thread holding the main lock.
void* UpdateThread(JexThread*, void* argument) {
  auto* tiles = static_cast<JexConferenceTiles*>(argument);
  for (;;) {
    // A wait that times out is simply repeated; the loop ends only when the semaphore was
    // obtained.
    while (!JexSemaphoreWaitTimeout(&tiles->wake, INT64_MAX)) {
    }
    // Stop is tested before the list is looked at, so batches still queued at shutdown are not
    // delivered. The destructor clears and frees them after joining the thread.
    if (tiles->stop.load()) return nullptr;
    JexConferenceTilesChangeBatch* batch = nullptr;
    {
      Locked locked(&tiles->lock);
      if (tiles->filled.count) {
        batch = At<JexConferenceTilesChangeBatch>(&tiles->filled, 0);
        ListRemove(&tiles->filled, batch);
      }
    }
    // A wake without a batch is harmless and leads back to waiting.
    if (!batch) continue;
    {
      Locked locked(&tiles->callbackLock);
      // Entries of streams released since queuing are dropped, so the owner is not told about
      // them. The last entry fills the hole and the index stays put, because the moved entry needs
      // its own check: with A removed, {A, B, C} becomes {C, B}. Order within a batch is therefore
      // not kept.
      for (uint32_t i = 0; i < batch->streamCount;) {
        if (batch->streams[i].stream->removed) {
          StreamUnref(batch->streams[i].stream);
          batch->streams[i] = batch->streams[--batch->streamCount];
        } else {
          i++;
        }
      }
      for (uint32_t i = 0; i < batch->participantCount;) {
        if (batch->participants[i].participant->removed) {
          ParticipantUnref(batch->participants[i].participant);
          batch->participants[i] = batch->participants[--batch->participantCount];
        } else {
          i++;
        }
      }
      // Filtering may have emptied the batch, and then the owner is not called. The arrays passed
      // belong to the batch and are reused, so the owner may read them only during the call.
      if (!BatchEmpty(batch) && tiles->onStreamChanges) {
        tiles->onStreamChanges(tiles, batch->streams, batch->streamCount, batch->dynamics,
                               batch->dynamicCount, batch->participants,
                               batch->participantCount, tiles->owner);
      }
    }
    // The references go before the batch becomes a spare, which keeps the rule that spares are
    // empty. Neither lock is held at this point; the main lock is taken afterwards just for the
    // list.
    ClearBatch(batch);
    Locked locked(&tiles->lock);
    if (!ListPush(tiles->allocator, &tiles->spare, batch)) FreeBatch(tiles->allocator, batch);
  }
}

// ---------------------------------------------------------------- requests

void RequestRelayout(JexConferenceTiles* tiles, bool noSettle, bool shortAnimation) {
  JexConferenceTilesRequestRelayout_(tiles, noSettle, shortAnimation);
}

// Local tiles ask for a layout without the settle pause. Remote tiles do so only when
// delayStreamTransitions is off; with it on, remote tiles coming and going are gathered over the
// pause instead of moving the layout each time.
void RequestForTile(JexConferenceTiles* tiles, const JexConferenceTile* tile) {
  RequestRelayout(tiles, !(tiles->options.delayStreamTransitions && tile->isRemote), false);
}

// ---------------------------------------------------------------- objects

void TileUnref(JexConferenceTile* tile, JexAllocator* allocator) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The allocator is a parameter because the tile's participant, the way to the tiles, may go in
  // this very call. The tile's references on its stream and participant are dropped last, after
  // everything the tile owns.
  if (tile->references.fetch_sub(1) != 1) return;
  JexConferenceTilesAnimationDestruct(&tile->animation);
  JexConferenceTilesDecorFree_(allocator, tile);
  JexVideoScreenDestruct(tile->screen);
  JexAllocatorDeallocate(allocator, tile->screen, sizeof(JexVideoScreen));
  if (tile->stream) StreamUnref(tile->stream);
  ParticipantUnref(tile->participant);
  JexAllocatorDeallocate(allocator, tile, sizeof(*tile));
}

void StreamRef(JexConferenceTilesStream* stream) { stream->references.fetch_add(1); }

// On the last reference the participant pointer is copied out first: it supplies the allocator
// that frees the stream, and the stream's own reference on it is dropped only after that memory is
// gone. Reversing the two could destroy the participant while it is still needed.
void StreamUnref(JexConferenceTilesStream* stream) {
  if (stream->references.fetch_sub(1) != 1) return;
  JexConferenceTilesParticipant* participant = stream->participant;
  JexStringDestruct(&stream->name);
  JexCameraControlCapabilitiesDestruct(&stream->capabilities);
  JexAllocatorDeallocate(participant->tiles->allocator, stream, sizeof(*stream));
  ParticipantUnref(participant);
}

void ParticipantRef(JexConferenceTilesParticipant* participant) {
  participant->references.fetch_add(1);
}

// The allocator is reached through participant->tiles, so the tiles object must still exist when
// the last reference to a participant goes. The streams list is freed as an array only; each
// stream holds a reference on the participant, so none can be left alive at this point.
void ParticipantUnref(JexConferenceTilesParticipant* participant) {
  if (participant->references.fetch_sub(1) != 1) return;
  JexAllocator* allocator = participant->tiles->allocator;
  JexStringDestruct(&participant->name);
  JexStringDestruct(&participant->initials);
  JexStringDestruct(&participant->audioStatistics);
  ListFree(allocator, &participant->streams);
  JexAllocatorDeallocate(allocator, participant, sizeof(*participant));
}

void LeavingTarget(JexConferenceTiles* tiles, JexConferenceTile* tile);

// The drawn rectangle heads for the target, inset a little (at most 1 %
// or 3 pixels a side) where tiles stand side by side in a grid or strip.
void TileComputeTarget(void* context) {
  // Called by the animation when a motion starts, not when it is requested, so it sees the
  // placement, view and pipActive values of the finished layout pass. It reads tile->target and
  // writes tile->drawnTarget, the array the motion heads for.
  auto* tile = static_cast<JexConferenceTile*>(context);
  const JexRectangle& t = tile->target;
  const double w = t.right - t.left, h = t.bottom - t.top;
  const JexConferenceTiles* tiles = tile->participant->tiles;
  const bool sideBySide =
      !tile->expanded && ((tile->placement == 1 && tile->view && tile->view->list.count >= 2 &&
                           !tiles->pipActive) ||
                          tile->placement == 2);
  double f = 0;
  // The same fraction is used for both axes, which keeps the aspect ratio. A 200x150 tile gets
  // 0.01, or 2 and 1.5 pixels a side; a 600x450 tile gets 3/600 = 0.005, or 3 and 2.25 pixels. The
  // size test avoids a division by zero.
  if (sideBySide && (w > 0 || h > 0)) f = std::min(0.01, 3.0 / std::max(w, h));
  tile->drawnTarget[0] = t.left + f * w;
  tile->drawnTarget[1] = t.top + f * h;
  tile->drawnTarget[2] = t.right - f * w;
  tile->drawnTarget[3] = t.bottom - f * h;
}

// Step copies tile->drawn to the screen for all tiles in each frame, so there is nothing to apply.
// The function must exist because the animation calls its apply pointer without testing it.
void TileApply(void*) {}

// Creates a tile with one reference and its picture, but links it nowhere; RegisterTile does that.
// Returns null on failure with everything undone. The participant is stored and referenced only
// after the last step that can fail, so the undo path has no reference to give back.
JexConferenceTile* BuildTile(JexConferenceTiles* tiles, JexConferenceTilesParticipant* participant,
                             int32_t kind) {
  auto* tile = (JexConferenceTile*)JexAllocatorAllocate(tiles->allocator, sizeof(JexConferenceTile));
  if (!tile) return nullptr;
  // Zeroing gives the starting state: placement 0, which Step shows as invisible until a layout
  // pass places the tile, no stream, and no frame size. The atomic counter is then constructed
  // properly in place.
  memset((void*)tile, 0, sizeof(*tile));
  new (&tile->references) std::atomic<int32_t>(1);
  tile->kind = kind;
  tile->isRemote = participant->isRemote;
  tile->remoteSelectable = kind == JEX_CONFERENCETILES_CAMERA && participant->isRemote &&
                           participant->selectable;
  // Priorities steer BumpOneAuto: 2 goes straight to a strip, 1 may push a regular tile out of a
  // full view, and 0 is a regular tile that can be pushed out. So local cameras hold their place
  // better than remote ones.
  if (kind == JEX_CONFERENCETILES_CONTENT && !tiles->options.contentAutoShow) {
    tile->priority = 2;
  } else if (kind == JEX_CONFERENCETILES_CAMERA && !participant->isRemote) {
    tile->priority = 1;
  }
  // Display 2 means the tile takes part in the shared dynamic slots, 1 asks for its stream at a
  // given size, 0 asks for nothing. Starting at 2 or 0 is the state Report compares with, so no
  // change is sent until a layout decides otherwise.
  tile->display = tile->remoteSelectable ? 2 : 0;
  tile->zoom = 1.0;
  tile->anchorX = tile->anchorY = 0.5;
  for (double& depth : tile->depths) depth = -11;
  // The new tile starts where leaving tiles go, under the views. Its first animation thus brings
  // it in from below instead of letting it grow from a zero rectangle.
  LeavingTarget(tiles, tile);
  const double start[4] = {(double)tile->target.left, (double)tile->target.top,
                           (double)tile->target.right, (double)tile->target.bottom};
  memcpy(tile->drawn, start, sizeof(start));
  memcpy(tile->drawnTarget, start, sizeof(start));
  // The animation keeps pointers to the tile's own drawnTarget and drawn arrays and to the tile
  // itself, so a tile must stay at its address for its whole life.
  if (!JexConferenceTilesAnimationConstruct(&tile->animation, 4, start, tile->drawnTarget,
                                            tile->drawn, TileComputeTarget, TileApply, tile,
                                            tiles->allocator)) {
    goto noAnimation;
  }
  tile->screen = (JexVideoScreen*)JexAllocatorAllocate(tiles->allocator, sizeof(JexVideoScreen));
  if (!tile->screen) goto noScreen;
  if (!JexVideoScreenConstruct(tile->screen, tiles->allocator)) goto noScreenConstruct;
  {
    JexVideoScreen* v = tile->screen;
    static const uint8_t kBorder[3] = {128, 128, 128};
    JexVideoScreenSetBackgroundColor(v, tiles->tileBackground);
    JexVideoScreenSetBorderColor(v, kBorder);
    JexVideoScreenSetBorderWidth(v, 1.5);
    JexVideoScreenSetBorderEnabled(v, tiles->options.borderStyle != 0);
    JexVideoScreenSetScaling(v, kind == JEX_CONFERENCETILES_CONTENT ? JEX_VIDEOSCREEN_FIT
                                                                    : tiles->options.contentScaling);
    JexVideoScreenSetMaxCrop(v, tiles->options.maxCropPctW / 100.0,
                             tiles->options.maxCropPctH / 100.0);
    if (tiles->options.hasMaxScaleFactor) {
      JexVideoScreenSetMaxZoom(v, tiles->options.maxScaleFactor);
    }
    JexVideoScreenSetBounds(v, start[0], start[1], start[2], start[3], tile->depths[0]);
  }
  if (!JexVideoScreenSetName(tile->screen, JexStringGetCStr(&participant->name))) goto noName;
  tile->participant = participant;
  ParticipantRef(participant);
  return tile;
// The labels undo the finished steps in reverse; each falls through to the next, so a jump lands
// just after the step that failed.
noName:
  JexVideoScreenDestruct(tile->screen);
noScreenConstruct:
  JexAllocatorDeallocate(tiles->allocator, tile->screen, sizeof(JexVideoScreen));
noScreen:
  JexConferenceTilesAnimationDestruct(&tile->animation);
noAnimation:
  JexAllocatorDeallocate(tiles->allocator, tile, sizeof(*tile));
  return nullptr;
}

// The registration takes over the tile's first reference.
bool RegisterTile(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  // Links the tile into the tile list, the scene and the decorations, then asks for a layout. On
  // failure the links made so far are removed and the tile is released, so after false the caller
  // must not touch the tile again, nor drop the stream reference the tile held.
  if (!ListPush(tiles->allocator, &tiles->tileList, tile)) {
    TileUnref(tile, tiles->allocator);
    return false;
  }
  if (!JexSceneGroupAddNode(&tiles->tilesGroup, &tile->screen->node)) {
    ListRemove(&tiles->tileList, tile);
    TileUnref(tile, tiles->allocator);
    return false;
  }
  // Decorations are drawn after the picture.
  if (!JexConferenceTilesDecorAttach_(tiles, tile)) {
    JexSceneGroupRemoveNode(&tiles->tilesGroup, &tile->screen->node);
    ListRemove(&tiles->tileList, tile);
    TileUnref(tile, tiles->allocator);
    return false;
  }
  RequestForTile(tiles, tile);
  return true;
}

void MarkForRemoval(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  // Only an active tile can be marked, so repeated calls change nothing. The tile stays linked and
  // drawn: the next layout pass makes it REMOVING and sends it below the views, and Step calls
  // RemoveTile once that animation has ended. Clearing floatingTile lets another tile float in
  // that pass.
  if (tile->state != JEX_CONFERENCETILESTATE_ACTIVE) return;
  if (tiles->floatingTile == tile) tiles->floatingTile = nullptr;
  tile->state = JEX_CONFERENCETILESTATE_WAITINGTOREMOVE;
  RequestForTile(tiles, tile);
}

// Unlinks a tile whose leaving animation ended and drops its registration.
void RemoveTile(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  JexSceneGroupRemoveNode(&tiles->tilesGroup, &tile->screen->node);
  JexConferenceTilesDecorDetach_(tiles, tile);
  ListRemove(&tiles->tileList, tile);
  ListRemove(&tiles->listed, tile);
  // Several members point at tiles without holding a reference. Each must be cleared before the
  // final unref, or it would keep pointing at freed memory. A new member of that kind needs its
  // line here too.
  if (tiles->expandedTile == tile) tiles->expandedTile = nullptr;
  if (tiles->floatingTile == tile) tiles->floatingTile = nullptr;
  if (tiles->pendingTapTile == tile) tiles->pendingTapTile = nullptr;
  JexConferenceTilesForgetStrokes_(tiles, tile, nullptr);
  if (tile->participant->mainTile == tile) tile->participant->mainTile = nullptr;
  // The stream may already belong to another tile or to none, so its link is cleared only if it
  // still leads here.
  if (tile->stream && tile->stream->tile == tile) tile->stream->tile = nullptr;
  for (JexConferenceTilesStrip* strip : {&tiles->cameraStrip, &tiles->contentStrip}) {
    ListRemove(&strip->list, tile);
  }
  // The views' lists are filled anew by each layout pass, but between passes they are still read,
  // for instance by TileComputeTarget, so the tile has to leave them now.
  for (uint32_t v = 0; v < tiles->viewCount; v++) ListRemove(&tiles->views[v]->list, tile);
  TileUnref(tile, tiles->allocator);
}

// ---------------------------------------------------------------- streams

void StreamRelease(JexConferenceTilesStream* stream) {
  // The owner's last use of the stream. A remote participant's main tile stays and passes to the
  // next camera stream or becomes a placeholder; a tile of the stream's own is marked for removal.
  // The removed mark is then set and the owner's reference dropped. Queued batches or the leaving
  // tile may keep the object alive for a while after this returns.
  JexConferenceTilesParticipant* participant = stream->participant;
  JexConferenceTiles* tiles = participant->tiles;
  {
    Locked locked(&tiles->lock);
    for (uint32_t i = 0; i < participant->streams.count; i++) {
      if (participant->streams.items[i] == stream) {
        ListRemove(&participant->streams, stream);
        // Streams before the boundary index are cameras, the rest are content. Removing one from
        // the first part shifts the rest down by one, so the boundary must follow.
        if (i < participant->boundary) participant->boundary--;
        break;
      }
    }
    JexConferenceTile* main = participant->mainTile;
    if (main && main->stream == stream) {
      // The oldest remaining camera stream takes over the main tile. Streams past the boundary are
      // content with tiles of their own and do not qualify.
      JexConferenceTilesStream* next = participant->boundary
                                           ? At<JexConferenceTilesStream>(&participant->streams, 0)
                                           : nullptr;
      main->stream = next;
      if (next) {
        StreamRef(next);
        next->tile = main;
      } else {
        if (tiles->expandedTile == main) {
          tiles->expandedTile = nullptr;
          RequestRelayout(tiles, true, false);
        }
        main->placeholder = tiles->placeholderOnRemoval;
      }
      // With the size forgotten, the next frame counts as a new size, and Report may ask for a
      // fresh thumbnail when the tile stands in an expanded strip, since it tests for a zero frame
      // width.
      main->frameWidth = main->frameHeight = 0;
      stream->tile = nullptr;
      StreamUnref(stream);  // the tile's reference
    } else if (stream->tile) {
      MarkForRemoval(tiles, stream->tile);
    }
    // An active camera-control stroke of the stream ends.
    JexConferenceTilesForgetStrokes_(tiles, nullptr, stream);
  }
  // The removed mark is written outside the main lock: the "TilesUpdate"
  // thread holds the callback lock while the owner, who may call back into
  // the tiles, runs.
  {
    // Taking the callback lock waits for a callback in progress to end. After this block the
    // update thread finds the mark and filters the stream out, so batches still queued cannot
    // report it.
    Locked locked(&tiles->callbackLock);
    stream->removed = true;
  }
  StreamUnref(stream);
}

// Passes a frame to the tile that shows the stream. Frames of a stream without a tile, such as a
// second remote camera waiting for the first to go, are dropped without a message. The frame also
// drives two side effects: a layout when the picture's shape changes, and the end of a thumbnail
// request.
void StreamDeliverFrame(JexConferenceTilesStream* stream, const JexVideoFrame* frame) {
  JexConferenceTiles* tiles = stream->participant->tiles;
  const auto* picture = frame ? static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame))
                              : nullptr;
  if (!picture || picture->base.mediaType != JEX_MEDIA_TYPE_VIDEO) {
    JEX_LOG_ERROR(JexConferenceTilesGetCategory(),
                  "A stream's frame is not a video frame; it is dropped");
    return;
  }
  const uint32_t width = (uint32_t)picture->width, height = (uint32_t)picture->height;
  Locked locked(&tiles->lock);
  JexConferenceTile* tile = stream->tile;
  if (!tile || tile->stream != stream) return;
  JexVideoScreenAddFrame(tile->screen, frame);
  if (width != tile->frameWidth || height != tile->frameHeight) {
    // Ratios are compared by cross multiplication in 64 bits, which avoids rounding: 640x360 and
    // 1280x720 both give 460800, so a mere change of resolution starts no layout. The first frame
    // has no previous width and counts as another shape.
    const bool sameAspect = (uint64_t)width * tile->frameHeight ==
                                (uint64_t)height * tile->frameWidth &&
                            tile->frameWidth != 0;
    // Only a tile that fills its region has a place that may depend on the picture's shape, as the
    // floating picture does; grid cells use the configured aspect.
    if (!sameAspect && tile->fillsRegion) RequestRelayout(tiles, true, false);
    tile->frameWidth = width;
    tile->frameHeight = height;
  }
  // A tile in a strip asked for a tiny picture just to have something to show. After eight frames
  // it goes back to the shared slots (2) or to nothing (0), and the change is queued at once
  // rather than at the next layout. Clearing reportedShown keeps Report from switching it off a
  // second time.
  if (tile->awaitingThumbnail && ++tile->awaitedFrames >= 8) {
    const int32_t display = tile->isRemote && tile->remoteSelectable && tile->priority == 0 &&
                                    tiles->maxRemoteVideos > 0
                                ? 2
                                : 0;
    if (display != tile->display) {
      tile->display = display;
      JexConferenceTilesChangeBatch* batch = TakeBatch(tiles);
      if (batch) {
        AddStreamChange(tiles, batch, stream, display, false, 0, 0, 0);
        QueueBatch(tiles, batch);
      }
    }
    tile->awaitingThumbnail = false;
    tile->reportedShown = false;
  }
}

// The setting is stored on the stream and applied to the screen only if the stream is the one the
// tile shows now.
void StreamSetMirrored(JexConferenceTilesStream* stream, bool on) {
  Locked locked(&stream->participant->tiles->lock);
  stream->mirrored = on;
  if (stream->tile && stream->tile->stream == stream) {
    JexVideoScreenSetMirrored(stream->tile->screen, on);
  }
}

void StreamSetDelay(JexConferenceTilesStream* stream, int64_t minimum, int64_t maximum) {
  Locked locked(&stream->participant->tiles->lock);
  if (stream->tile && stream->tile->stream == stream) {
    JexVideoScreenSetDelay(stream->tile->screen, minimum, maximum);
  }
}

void StreamSetPinned(JexConferenceTilesStream* stream, bool on) {
  JexConferenceTiles* tiles = stream->participant->tiles;
  Locked locked(&tiles->lock);
  // A remote camera stream waiting behind another has no tile, so the pin goes to the
  // participant's main tile instead.
  JexConferenceTile* tile = stream->tile ? stream->tile : stream->participant->mainTile;
  if (!tile) return;
  // Pinning gives priority 1, which protects the tile from being pushed into a strip. A local
  // camera has priority 1 anyway and keeps it when unpinned. The pinned flag also sorts the tile
  // first and counts towards the number of big tiles.
  const int32_t priority = on ? 1 : (!tile->isRemote && tile->kind == JEX_CONFERENCETILES_CAMERA);
  if (tile->pinned == on && tile->priority == priority) return;
  tile->pinned = on;
  tile->priority = priority;
  RequestRelayout(tiles, true, true);
}

void StreamSetCapabilities(JexConferenceTilesStream* stream,
                           const JexCameraControlCapabilities* capabilities) {
  Locked locked(&stream->participant->tiles->lock);
  if (!JexCameraControlCapabilitiesEqual(&stream->capabilities, capabilities)) {
    JexCameraControlCapabilitiesAssign(&stream->capabilities, capabilities);
  }
}

void StreamSetControlsAllowed(JexConferenceTilesStream* stream, bool on) {
  Locked locked(&stream->participant->tiles->lock);
  stream->controlsAllowed = on;
}

void StreamSetPhoto(JexConferenceTilesStream* stream, const void* frame) {
  Locked locked(&stream->participant->tiles->lock);
  JexConferenceTilesDecorSetPhoto_(stream, static_cast<const JexVideoFrame*>(frame));
}

const JexConferenceTilesStreamInterface kStreamInterface = {
    .release = StreamRelease,
    .deliverFrame = StreamDeliverFrame,
    .setMirrored = StreamSetMirrored,
    .setDelay = StreamSetDelay,
    .setPinned = StreamSetPinned,
    .setCameraControlCapabilities = StreamSetCapabilities,
    .setControlsAllowed = StreamSetControlsAllowed,
    .setPhoto = StreamSetPhoto};

// ---------------------------------------------------------------- participants

void ParticipantRelease(JexConferenceTilesParticipant* participant) {
  JexConferenceTiles* tiles = participant->tiles;
  {
    Locked locked(&tiles->lock);
    if (participant->mainTile) MarkForRemoval(tiles, participant->mainTile);
    if (participant->recorder && tiles->recorders) tiles->recorders--;
    JexConferenceTilesRecordersChanged_(tiles);
  }
  {
    Locked locked(&tiles->callbackLock);
    participant->removed = true;
  }
  ParticipantUnref(participant);
}

// Creates a stream with one reference, which is the owner's and is given back through release. A
// first remote camera stream moves into the participant's existing main tile; a local camera or
// any content gets a new tile. Null means nothing was kept.
JexConferenceTilesStream* ParticipantAddStream(JexConferenceTilesParticipant* participant,
                                               const char* name, int32_t type, void* userData) {
  JexConferenceTiles* tiles = participant->tiles;
  if (type != JEX_CONFERENCETILES_CAMERA && type != JEX_CONFERENCETILES_CONTENT) {
    JEX_LOG_ERROR(JexConferenceTilesGetCategory(), "Stream type %d is neither camera nor content",
                  type);
    return nullptr;
  }
  Locked locked(&tiles->lock);
  auto* stream = (JexConferenceTilesStream*)JexAllocatorAllocate(tiles->allocator,
                                                                 sizeof(JexConferenceTilesStream));
  if (!stream) return nullptr;
  memset((void*)stream, 0, sizeof(*stream));
  new (&stream->references) std::atomic<int32_t>(1);
  stream->vtable = &kStreamInterface;
  stream->type = type;
  stream->isRemote = participant->isRemote;
  stream->userData = userData;
  stream->participant = participant;
  if (!JexCameraControlCapabilitiesConstructDefault(&stream->capabilities, tiles->allocator)) {
    JexAllocatorDeallocate(tiles->allocator, stream, sizeof(*stream));
    return nullptr;
  }
  if (!JexStringConstructCStr(&stream->name, name ? name : "", tiles->allocator)) {
    JexCameraControlCapabilitiesDestruct(&stream->capabilities);
    JexAllocatorDeallocate(tiles->allocator, stream, sizeof(*stream));
    return nullptr;
  }
  stream->hasName = name && *name;
  // The stream's reference on its participant is taken before the first failure that is undone
  // through StreamUnref, because StreamUnref gives it back. The earlier failures free the memory
  // by hand for the same reason.
  ParticipantRef(participant);
  // Video streams stand before the boundary, others after it.
  JexConferenceTilesList* list = &participant->streams;
  if (!ListPush(tiles->allocator, list, stream)) {
    StreamUnref(stream);
    return nullptr;
  }
  if (type == JEX_CONFERENCETILES_CAMERA) {
    // The push above put the stream last; now the content part moves up one place and the stream
    // goes in at the boundary. With boundary 1, {cam, doc, new} becomes {cam, new, doc}: one
    // pointer moves, 3 - 1 - 1, and the boundary becomes 2.
    memmove(&list->items[participant->boundary + 1], &list->items[participant->boundary],
            sizeof(void*) * (list->count - 1 - participant->boundary));
    list->items[participant->boundary++] = stream;
    if (participant->isRemote) {
      JexConferenceTile* main = participant->mainTile;
      if (main && participant->boundary == 1) {
        main->stream = stream;
        StreamRef(stream);
        stream->tile = main;
        main->placeholder = false;
        // Report may have decided on an explicit size while the tile had no stream, and then no
        // stream change was sent. The size remembered from that decision is sent now, as the next
        // Report would see no difference and stay silent.
        if (main->display == 1) {
          JexConferenceTilesChangeBatch* batch = TakeBatch(tiles);
          if (batch) {
            AddStreamChange(tiles, batch, stream, 1, true, main->reportedWidth,
                            main->reportedHeight, main->reportedFrameRate);
            QueueBatch(tiles, batch);
          }
        }
      }
      return stream;  // further remote video streams wait for the first to go
    }
  }
  // Local cameras and content get a tile of their own; without it the
  // stream is undone.
  JexConferenceTile* tile = BuildTile(tiles, participant, type);
  if (tile) {
    tile->stream = stream;
    StreamRef(stream);
    stream->tile = tile;
    if (RegisterTile(tiles, tile)) return stream;
    stream->tile = nullptr;  // the tile went with its failed registration
  }
  // The stream's position is searched again, since a camera stands at the boundary and content at
  // the end. Leaving the list before the unref matters because the unref below destroys the
  // stream.
  for (uint32_t i = 0; i < list->count; i++) {
    if (list->items[i] == stream) {
      ListRemove(list, stream);
      if (i < participant->boundary) participant->boundary--;
      break;
    }
  }
  StreamUnref(stream);
  return nullptr;
}

void ParticipantSetName(JexConferenceTilesParticipant* participant, const char* text) {
  Locked locked(&participant->tiles->lock);
  JexStringAssignCStr(&participant->name, text ? text : "");
}

void ParticipantSetInitials(JexConferenceTilesParticipant* participant, const char* text) {
  Locked locked(&participant->tiles->lock);
  JexStringAssignCStr(&participant->initials, text ? text : "");
}

void ParticipantSetAvatar(JexConferenceTilesParticipant* participant, const void* frame) {
  Locked locked(&participant->tiles->lock);
  JexConferenceTilesDecorSetAvatar_(participant, static_cast<const JexVideoFrame*>(frame));
}

void ParticipantSetRecorder(JexConferenceTilesParticipant* participant, bool on) {
  JexConferenceTiles* tiles = participant->tiles;
  Locked locked(&tiles->lock);
  if (participant->recorder == on) return;
  participant->recorder = on;
  // The guard above makes repeated calls harmless, so each recording participant counts once.
  // ParticipantRelease takes its share back if the participant leaves while recording.
  if (on) {
    tiles->recorders++;
  } else if (tiles->recorders) {
    tiles->recorders--;
  }
  JexConferenceTilesRecordersChanged_(tiles);
}

void ParticipantSetHidden(JexConferenceTilesParticipant* participant, bool on) {
  Locked locked(&participant->tiles->lock);
  participant->hidden = on;
  RequestRelayout(participant->tiles, false, false);
}

void ParticipantSetSelectable(JexConferenceTilesParticipant* participant, bool on) {
  Locked locked(&participant->tiles->lock);
  participant->selectable = on;
  // Only remote participants have a main tile, so a local one just stores the value. With the flag
  // off the tile no longer uses the dynamic slots, and Report asks for its stream with an explicit
  // size instead.
  if (participant->mainTile) participant->mainTile->remoteSelectable = on;
  RequestRelayout(participant->tiles, false, false);
}

void ParticipantSetStatusIconA(JexConferenceTilesParticipant* participant, bool on) {
  Locked locked(&participant->tiles->lock);
  participant->statusIconA = on;
}

void ParticipantSetStatusIconB(JexConferenceTilesParticipant* participant, bool on) {
  Locked locked(&participant->tiles->lock);
  participant->statusIconB = on;
}

void ParticipantSetAudioLevel(JexConferenceTilesParticipant* participant, uint32_t audioIndex,
                              float level, bool speaking) {
  JexConferenceTiles* tiles = participant->tiles;
  Locked locked(&tiles->lock);
  JexConferenceTilesDecorAudioLevel_(participant, audioIndex, level, speaking,
                                     tiles->clockNs() / 1000000);
}

void ParticipantSetAudioStatistics(JexConferenceTilesParticipant* participant, const char* text) {
  Locked locked(&participant->tiles->lock);
  JexStringAssignCStr(&participant->audioStatistics, text ? text : "");
}

bool ParticipantGetTilePosition(JexConferenceTilesParticipant* participant, double out[9]) {
  JexConferenceTiles* tiles = participant->tiles;
  Locked locked(&tiles->lock);
  const JexConferenceTile* tile = participant->mainTile;
  // A tile not laid out yet (0) or on its way out (3) has no position; the output array is then
  // left alone.
  if (!tile || tile->placement == 0 || tile->placement == 3) return false;
  const JexRectangle& u = tiles->unionRect;
  const double uw = u.right - u.left, uh = u.bottom - u.top;
  // Offsets run from the centre of all views to the centre of the tile's target, not its animated
  // rectangle. With views spanning 0 to 800 and a tile from 0 to 400, dx is 200 - 400 = -200 and
  // the relative value -200 / 400 = -0.5, so -1 and 1 are the outer edges. A zero extent gives 0
  // instead of a division by zero.
  const double dx = (tile->target.left + tile->target.right) / 2.0 - (u.left + u.right) / 2.0;
  const double dy = (tile->target.top + tile->target.bottom) / 2.0 - (u.top + u.bottom) / 2.0;
  const double values[9] = {dx, dy, 2 * uw, uw ? dx / (uw / 2) : 0, uh ? dy / (uh / 2) : 0,
                            0, 0, 0, 1.0};
  memcpy(out, values, sizeof(values));
  return true;
}

void ParticipantAnnounce(JexConferenceTilesParticipant* participant) {
  JexConferenceTiles* tiles = participant->tiles;
  Locked locked(&tiles->lock);
  JexConferenceTilesDecorAnnounce_(participant, tiles->clockNs() / 1000000);
}

void ParticipantSetMirrored(JexConferenceTilesParticipant* participant, bool on) {
  Locked locked(&participant->tiles->lock);
  participant->mirrored = on;
  for (uint32_t i = 0; i < participant->streams.count; i++) {
    JexConferenceTilesStream* stream = At<JexConferenceTilesStream>(&participant->streams, i);
    stream->mirrored = on;
    if (stream->tile && stream->tile->stream == stream) {
      JexVideoScreenSetMirrored(stream->tile->screen, on);
    }
  }
}

const JexConferenceTilesParticipantInterface kParticipantInterface = {
    .release = ParticipantRelease,
    .addStream = ParticipantAddStream,
    .setName = ParticipantSetName,
    .setInitials = ParticipantSetInitials,
    .setAvatar = ParticipantSetAvatar,
    .setRecorder = ParticipantSetRecorder,
    .setHidden = ParticipantSetHidden,
    .setSelectable = ParticipantSetSelectable,
    .setStatusIconA = ParticipantSetStatusIconA,
    .setStatusIconB = ParticipantSetStatusIconB,
    .setAudioLevel = ParticipantSetAudioLevel,
    .setAudioStatistics = ParticipantSetAudioStatistics,
    .getTilePosition = ParticipantGetTilePosition,
    .announce = ParticipantAnnounce,
    .setMirrored = ParticipantSetMirrored};

// ---------------------------------------------------------------- tiles interface

void SetTitle(JexConferenceTiles* tiles, const char* text) {
  Locked locked(&tiles->lock);
  JexStringAssignCStr(&tiles->title, text ? text : "");
}

void SetCallState(JexConferenceTiles* tiles, int32_t state) {
  Locked locked(&tiles->lock);
  // Unknown and unchanged states are ignored, so setting state 2 again does not restart the call
  // timer's starting point.
  if (state < 0 || state > 2 || state == tiles->callState) return;
  tiles->callState = state;
  if (state == 2) tiles->callStartedAt = tiles->clockNs() / 1000000;
}

JexConferenceTilesParticipant* AddParticipant(JexConferenceTiles* tiles, const char* name,
                                              bool isRemote, void* userData) {
  // A remote participant gets its main tile at once, as a placeholder, so it has a place in the
  // layout before any stream arrives. A local one has no main tile and gets a tile with each
  // stream.
  Locked locked(&tiles->lock);
  auto* participant = (JexConferenceTilesParticipant*)JexAllocatorAllocate(
      tiles->allocator, sizeof(JexConferenceTilesParticipant));
  if (!participant) return nullptr;
  memset((void*)participant, 0, sizeof(*participant));
  new (&participant->references) std::atomic<int32_t>(1);
  participant->vtable = &kParticipantInterface;
  participant->tiles = tiles;
  participant->isRemote = isRemote;
  participant->userData = userData;
  participant->selectable = true;
  JexStringConstructDefault(&participant->initials, tiles->allocator);
  JexStringConstructDefault(&participant->audioStatistics, tiles->allocator);
  if (!JexStringConstructCStr(&participant->name, name ? name : "", tiles->allocator)) {
    ParticipantUnref(participant);
    return nullptr;
  }
  // Until a first selection, ranks follow the order of arrival. They decide the layout order among
  // participants of the same selection generation.
  participant->rank = tiles->participantsAdded++;
  if (isRemote) {
    JexConferenceTile* tile = BuildTile(tiles, participant, JEX_CONFERENCETILES_CAMERA);
    if (!tile) {
      ParticipantUnref(participant);
      return nullptr;
    }
    tile->placeholder = true;
    participant->mainTile = tile;
    if (!RegisterTile(tiles, tile)) {
      // The failed registration has already released the tile, so the pointer is cleared before
      // the participant is dropped.
      participant->mainTile = nullptr;
      ParticipantUnref(participant);
      return nullptr;
    }
  }
  return participant;
}

void SetSelectedParticipants(JexConferenceTiles* tiles,
                             JexConferenceTilesParticipant* const* participants, uint32_t n) {
  Locked locked(&tiles->lock);
  // Each call opens a new generation. Participants left out keep their old generation and rank,
  // and LayoutBefore sorts higher generations first, so they follow the selected ones in their
  // previous order without being touched here.
  const uint32_t g = ++tiles->selectionGeneration;
  bool noSettle = false;
  for (uint32_t i = 0; i < n; i++) {
    JexConferenceTilesParticipant* p = participants[i];
    // The first one's selection time is new unless it was first already.
    if (i == 0 && !(p->generation == g - 1 && p->rank == 0)) p->selectedAt = tiles->clockNs();
    p->rank = i;
    p->generation = g;
    // A remote participant selected first who is not in a grid now is brought up without the
    // settle pause. When the one in front is visible already, the new order may wait.
    if (i == 0 && p->isRemote && p->mainTile && p->mainTile->placement != 1) noSettle = true;
  }
  RequestRelayout(tiles, noSettle, false);
}

void SetNumPreferred(JexConferenceTiles* tiles, int32_t n) {
  Locked locked(&tiles->lock);
  // Any negative number is stored as -1, which makes the layout pass use the number of pinned
  // tiles as the number of big ones.
  tiles->numPreferred = n < 0 ? -1 : n;
  RequestRelayout(tiles, true, false);
}

void SetMaxRemoteVideos(JexConferenceTiles* tiles, uint32_t n) {
  Locked locked(&tiles->lock);
  // The limit must not exceed the size of the slots array, because Report uses a running count
  // below this limit as the index into it.
  tiles->maxRemoteVideos = std::min<uint32_t>(n, JEX_CONFERENCETILES_MAX_SLOTS);
  RequestRelayout(tiles, true, false);
}

void SetMaxRemoteTiles(JexConferenceTiles* tiles, uint32_t n) {
  Locked locked(&tiles->lock);
  tiles->maxRemoteTiles = n;
  RequestRelayout(tiles, true, false);
}

void* AddIndicator(JexConferenceTiles* tiles, JexConferenceTilesIndicatorOnClick onClick,
                   void* context) {
  return JexConferenceTilesAddIndicator_(tiles, onClick, context);
}

void ExpandStream(JexConferenceTiles* tiles, JexConferenceTilesStream* stream) {
  Locked locked(&tiles->lock);
  // A stream without a tile expands its participant's main tile; a null stream collapses whatever
  // is expanded. The view is fixed here, the primary one if the tile has none yet, and DoLayout
  // ignores the expansion if that view has gone by then.
  JexConferenceTile* tile = stream ? (stream->tile ? stream->tile : stream->participant->mainTile)
                                   : nullptr;
  if (tiles->expandedTile) tiles->expandedTile->expanded = false;
  tiles->expandedTile = tile;
  if (tile) {
    tile->expanded = true;
    tiles->expandedView = tile->view ? tile->view : tiles->primary;
  }
  RequestRelayout(tiles, true, false);
}

// ---------------------------------------------------------------- borders

// Style none: no border; same: grey; highlight: the tiles of the participant
// ranked first in the current selection red; flash: as highlight, the red
// alternating bright and dark every 200 ms in the first second.
void ApplyBorder(JexConferenceTiles* tiles, JexConferenceTile* tile, int64_t nowNs) {
  static const uint8_t kGrey[3] = {128, 128, 128}, kHighlight[3] = {160, 0, 0},
                       kFlash[3] = {255, 0, 0};
  const int32_t style = tiles->options.borderStyle;
  JexVideoScreenSetBorderEnabled(tile->screen, style != 0);
  if (style == 0) return;
  const JexConferenceTilesParticipant* p = tile->participant;
  // The first place counts only in the latest selection. A participant left out of it may still
  // have rank 0 from an older one, and generation 0 means never selected.
  const bool first = style >= 2 && p->generation != 0 &&
                     p->generation == tiles->selectionGeneration && p->rank == 0;
  const uint8_t* color = first ? kHighlight : kGrey;
  if (first && style == 3) {
    // Bright in 0-199, 400-599 and 800-999 ms, dark between, then steadily dark. nowNs must come
    // from the clock that stamped selectedAt, or the difference means nothing.
    const int64_t ms = (nowNs - p->selectedAt) / 1000000;
    if (ms >= 0 && ms < 1000 && (ms / 200) % 2 == 0) color = kFlash;
  }
  JexVideoScreenSetBorderColor(tile->screen, color);
}

// ---------------------------------------------------------------- layout pass

int32_t Width(const JexRectangle& r) { return r.right - r.left; }
// Rectangles here have y running upwards, so top is the smaller value and the lower edge on
// screen; bottom minus top is positive.
int32_t Height(const JexRectangle& r) { return r.bottom - r.top; }

// Bounds of all views after rotation. Without views an 800x800 square stands in, so that positions
// derived from the bounds stay usable.
void ComputeUnion(JexConferenceTiles* tiles) {
  if (!tiles->viewCount) {
    tiles->unionRect = {0, 0, 800, 800};
    return;
  }
  tiles->unionRect = tiles->views[0]->rotatedRect;
  for (uint32_t v = 1; v < tiles->viewCount; v++) {
    JexRectangleUnion(&tiles->unionRect, &tiles->views[v]->rotatedRect, &tiles->unionRect);
  }
}

// Below the views, centred, a third of the first view's width.
void LeavingTarget(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  // For one 900x600 view at the origin and aspect 4:3, the width is 300 and the height 225; the
  // tile lies from x 300 to 600 and y -325 to -100, wholly outside the view. The product is formed
  // in 64 bits so that large aspect numbers do not overflow.
  const JexRectangle& u = tiles->unionRect;
  const int32_t c = tiles->viewCount ? Width(tiles->views[0]->rotatedRect) / 3 : 300;
  const int32_t h = (int32_t)((int64_t)c * tiles->options.aspectH / tiles->options.aspectW);
  tile->target.left = u.left + (Width(u) - c) / 2;
  tile->target.right = tile->target.left + c;
  tile->target.bottom = u.top - 100;
  tile->target.top = tile->target.bottom - h;
}

// Sorting order of the layout: pinned first, then remote before local, content before camera,
// newer selection before older, then rank. The first tiles in this order get the views and the big
// cells, the last ones end up in the strips.
bool LayoutBefore(const JexConferenceTile* a, const JexConferenceTile* b) {
  if (a->pinned != b->pinned) return a->pinned;
  if (a->isRemote != b->isRemote) return a->isRemote;
  if (a->kind != b->kind) return a->kind == JEX_CONFERENCETILES_CONTENT;
  const JexConferenceTilesParticipant* p = a->participant;
  const JexConferenceTilesParticipant* q = b->participant;
  if (p->generation != q->generation) return p->generation > q->generation;
  return p->rank < q->rank;
}

// The view's two permissions bar local cameras and content. Remote cameras are accepted by any
// view.
bool Accepts(const JexConferenceTilesView* view, const JexConferenceTile* tile) {
  if (!tile->isRemote && tile->kind == JEX_CONFERENCETILES_CAMERA && !view->allowPreview) {
    return false;
  }
  if (tile->kind == JEX_CONFERENCETILES_CONTENT && !view->allowContent) return false;
  return true;
}

JexConferenceTilesStrip* StripOf(JexConferenceTiles* tiles, const JexConferenceTile* tile) {
  return tile->kind == JEX_CONFERENCETILES_CONTENT ? &tiles->contentStrip : &tiles->cameraStrip;
}

void ToStrip(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  ListPush(tiles->allocator, &StripOf(tiles, tile)->list, tile);
}

// Distributes the sorted tiles over the views and the strips.
void BumpOneAuto(JexConferenceTiles* tiles, uint32_t big) {
  // Works in two passes over the sorted list. The first fills the views until the places run out;
  // the second lets the remaining priority 1 tiles push regular ones into the strips. The lists
  // are emptied by count alone, so their memory is reused.
  for (uint32_t v = 0; v < tiles->viewCount; v++) {
    tiles->views[v]->list.count = 0;
    tiles->views[v]->autoCount = 0;
  }
  tiles->cameraStrip.list.count = tiles->contentStrip.list.count = 0;
  uint32_t budget = tiles->maxRemoteTiles;
  uint32_t places = 0;
  for (uint32_t v = 0; v < tiles->viewCount; v++) places += tiles->views[v]->capacity;
  // Places are counted over all views together and capped by the screen limit, so the first pass
  // can stop before the individual views are full.
  places = std::min(places, tiles->maxScreenTiles);
  uint32_t regular = 0;
  uint32_t i = 0;
  const uint32_t n = tiles->listed.count;
  for (; i < n && places > 0; i++) {
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->listed, i);
    if (tile->priority == 2) {
      ToStrip(tiles, tile);
      continue;
    }
    JexConferenceTilesView* chosen = nullptr;
    uint32_t chosenIndex = 0;
    // Prefers the emptier view; on equal counts above zero the later one. With two empty views,
    // the first tile goes to view 0, the second to view 1, the third to view 1 (1 against 1) and
    // the fourth to view 0 (1 against 2).
    for (uint32_t v = 0; v < tiles->viewCount; v++) {
      JexConferenceTilesView* view = tiles->views[v];
      if (view->list.count >= view->capacity || !Accepts(view, tile)) continue;
      if (!chosen) {
        chosen = view;
        chosenIndex = v;
        continue;
      }
      const uint32_t a = view->list.count, b = chosen->list.count;
      const bool takeEqual = a == b && a != 0;
      // A view with an index below the number of big tiles is spared once it has a tile, although
      // it is the emptier one. With two views and one big tile, view 0 keeps that tile alone and
      // the rest gather in view 1.
      const bool bigSpill = a > b && chosenIndex < big && b != 0;
      if (a < b || takeEqual || bigSpill) {
        chosen = view;
        chosenIndex = v;
      }
    }
    // Remote tiles also need room in the remote budget; local ones do not. A tile without a
    // fitting view goes to a strip and uses up no place, so later tiles still get their chance.
    if (chosen && (!tile->isRemote || budget > 0)) {
      ListPush(tiles->allocator, &chosen->list, tile);
      places--;
      if (tile->isRemote) budget--;
      if (tile->priority == 0) {
        chosen->autoCount++;
        regular++;
      }
    } else {
      ToStrip(tiles, tile);
    }
  }
  for (; i < n; i++) {
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->listed, i);
    // Without a regular tile left on the views there is nobody to push out, and only priority 1
    // entitles a tile to try.
    if (regular == 0 || tile->priority != 1) {
      ToStrip(tiles, tile);
      continue;
    }
    // With the remote budget used up, a remote tile may replace only another remote tile, since
    // replacing a local one would raise the number of remote tiles shown.
    const bool remoteOnly = budget == 0 && tile->isRemote;
    auto suitable = [&](const JexConferenceTile* t) {
      return t->priority == 0 && (!remoteOnly || t->isRemote);
    };
    JexConferenceTilesView* giver = nullptr;
    uint32_t giverPos = 0;
    // Searches backwards through views and lists, so the regular tile that sorted lowest within
    // the last suitable view gives way first.
    for (uint32_t v = tiles->viewCount; v-- > 0 && !giver;) {
      JexConferenceTilesView* view = tiles->views[v];
      for (uint32_t k = view->list.count; k-- > 0;) {
        if (suitable(At<JexConferenceTile>(&view->list, k))) {
          giver = view;
          giverPos = k;
          break;
        }
      }
    }
    // The taker need not be the giver: the new tile has to be accepted by its view's permissions,
    // while the place is freed wherever a regular tile could be spared.
    JexConferenceTilesView* taker = nullptr;
    for (uint32_t v = tiles->viewCount; v-- > 0 && !taker;) {
      JexConferenceTilesView* view = tiles->views[v];
      if (Accepts(view, tile) && (view->autoCount > 0 || view->list.count < view->capacity)) {
        taker = view;
      }
    }
    if (!giver || !taker) {
      ToStrip(tiles, tile);
      continue;
    }
    ListPush(tiles->allocator, &taker->list, tile);
    JexConferenceTile* bumped = At<JexConferenceTile>(&giver->list, giverPos);
    ListRemove(&giver->list, bumped);
    ToStrip(tiles, bumped);
    giver->autoCount--;
    regular--;
  }
}

// Gives the views their grid areas and puts the two strips along the primary view's lower edge.
// Other views use their whole rectangle. This must follow the distribution, as an expanded strip
// takes space only when it has tiles.
void ComputeLayoutRects(JexConferenceTiles* tiles) {
  for (uint32_t v = 0; v < tiles->viewCount; v++) {
    JexConferenceTilesView* view = tiles->views[v];
    view->layoutRect = view->rotatedRect;
  }
  JexConferenceTilesView* primary = tiles->primary;
  if (!primary) return;
  const JexRectangle r = primary->rotatedRect;
  const int32_t m = (Width(r) < 40 || Height(r) < 40) ? 0 : 4;
  const bool camera = tiles->cameraStrip.expanded && tiles->cameraStrip.list.count;
  const bool content = tiles->contentStrip.expanded && tiles->contentStrip.list.count;
  const int32_t e = camera + content;
  const int32_t available = Height(r) - 2 * m - m * e;
  // The strip height is a tenth of a tall area, 100 in the middle range, and an equal share of a
  // small one. Height 600 with one open strip: available is 600 - 8 - 4 = 588, the strip 100, and
  // the grid starts 4 + 104 = 108 above the lower edge. Height 200 gives 188 available, so 94
  // each.
  const int32_t s = available >= 1000               ? available / 10
                    : available < 100 * (e + 1)     ? available / (e + 1)
                                                    : 100;
  if (e > 0) primary->layoutRect = {r.left + m, r.top + m + e * (m + s), r.right - m, r.bottom - m};
  const int32_t y0 = r.top;
  int32_t cameraY, contentY;
  // A closed strip still gets a rectangle, just below the view's lower edge, so its tiles slide in
  // and out instead of jumping. With both strips open, content is the lower one and the camera
  // strip stands above it.
  if (!camera && !content) {
    cameraY = y0 - s - m;
    contentY = y0 - 2 * (s + m);
  } else if (camera && !content) {
    cameraY = y0 + m;
    contentY = y0 - s - m;
  } else if (!camera) {
    contentY = y0 + m;
    cameraY = y0 - s - m;
  } else {
    contentY = y0 + m;
    cameraY = y0 + 2 * m + s;
  }
  tiles->cameraStrip.rect = {r.left + m, cameraY, r.right - m, cameraY + s};
  tiles->contentStrip.rect = {r.left + m, contentY, r.right - m, contentY + s};
}

int64_t Area(const JexRectangle& r) { return (int64_t)Width(r) * Height(r); }

// Gets cell rectangles for each view from the layout engine, then decides which tile takes which
// cell so that tiles move little, and only then writes the targets. The order matters: the
// distances are measured from tile->target, which must still hold the previous pass's places while
// slots are swapped.
void LayOutGrid(JexConferenceTiles* tiles, uint32_t big) {
  // Slots in the distributed order: the views' lists in view order.
  JexRectangle* rects = tiles->gridRects;
  JexConferenceTilesView** views = tiles->gridViews;
  JexConferenceTile** order = tiles->gridOrder;
  uint32_t* at = tiles->gridAt;  // at[s]: position of the tile now in slot s
  uint32_t remainingBig = big;
  uint32_t n = 0;
  for (uint32_t v = 0; v < tiles->viewCount; v++) {
    JexConferenceTilesView* view = tiles->views[v];
    const uint32_t k = view->list.count;
    if (!k) continue;
    // The big cells are handed out view by view from one common number. With three big tiles and
    // views holding two and four, the first view has two big cells and the second one.
    const uint32_t e = std::min(remainingBig, k);
    remainingBig -= e;
    JexRectangle chosen[JEX_CONFERENCETILESLAYOUT_MAX_TILES + 1] = {};
    const JexRectangle& L = view->layoutRect;
    const bool ok = JexConferenceTilesLayoutChoose(&tiles->layout, k, e, (uint32_t)Width(L),
                                                   (uint32_t)Height(L), chosen, nullptr);
    for (uint32_t t = 0; t < k && n < JEX_CONFERENCETILES_MAX_SLOTS; t++, n++) {
      // The engine's rows run downwards from the layout rectangle's upper edge.
      rects[n] = ok ? JexRectangle{L.left + chosen[t].left, L.bottom - chosen[t].bottom,
                                   L.left + chosen[t].right, L.bottom - chosen[t].top}
                    : JexRectangle{};
      order[n] = At<JexConferenceTile>(&view->list, t);
      views[n] = view;
      tiles->gridAllBig[n] = e == k;
      tiles->gridFirstRemote[n] = order[n]->isRemote;
      at[n] = n;
    }
  }
  // Tells whether the tile that started in slot i may move to slot s. Remote and local tiles do
  // not trade places, and the target view must accept the tile. Two small slots are freely
  // exchangeable; if a big one is involved, both views must agree on being all big or not, and
  // neither area may be more than twice the other.
  auto mayTake = [&](uint32_t i, uint32_t s) {
    const JexConferenceTile* tile = order[i];
    if (tile->isRemote != (bool)tiles->gridFirstRemote[s]) return false;
    if (!Accepts(views[s], tile)) return false;
    if (i >= big && s >= big) return true;
    const int64_t a = Area(rects[i]), b = Area(rects[s]);
    return tiles->gridAllBig[i] == tiles->gridAllBig[s] && a <= 2 * b && b <= 2 * a;
  };
  auto distance = [&](const JexConferenceTile* tile, uint32_t s) -> int64_t {
    // A tile that was not in a grid has no old place to stay near, so any slot costs it nothing.
    if (tile->placement != 1) return 0;
    return std::abs((int64_t)rects[s].left - tile->target.left) +
           std::abs((int64_t)rects[s].top - tile->target.top);
  };
  // Tiles swap slots to stay near their previous places; the pass limit
  // ends a cycle that the zero-distance preference could make.
  for (int pass = 0; pass < 64; pass++) {
    bool swapped = false;
    for (uint32_t a = 0; a < n; a++) {
      for (uint32_t b = a + 1; b < n; b++) {
        const uint32_t A = at[a], B = at[b];
        if (!mayTake(A, b) || !mayTake(B, a)) continue;
        const int64_t ca = distance(order[A], a), cb = distance(order[B], b);
        const int64_t sa = distance(order[A], b), sb = distance(order[B], a);
        const bool currentZero = ca == 0 || cb == 0, swappedZero = sa == 0 || sb == 0;
        // If just one of the two arrangements leaves some tile at distance zero, that arrangement
        // wins whatever the sums; otherwise the smaller sum does. For example, staying at 10 and
        // 10 loses to swapping at 0 and 50, because after the swap one tile does not move.
        if (currentZero != swappedZero ? swappedZero : sa + sb < ca + cb) {
          at[a] = B;
          at[b] = A;
          swapped = true;
        }
      }
    }
    if (!swapped) break;
  }
  for (uint32_t s = 0; s < n; s++) {
    JexConferenceTile* tile = order[at[s]];
    JexConferenceTilesView* view = views[s];
    // A tile alone in its view gets the whole layout area rather than the cell, and fillsRegion
    // makes a later change of its picture's shape start a new layout.
    if (view->list.count == 1) {
      tile->target = view->layoutRect;
      tile->fillsRegion = true;
    } else {
      tile->target = rects[s];
    }
    tile->placement = 1;
    tile->view = view;
  }
}

// The floating picture in a corner of area A, margin pixels from its edges.
void PlacePicture(JexConferenceTiles* tiles, JexConferenceTile* tile, const JexRectangle& A,
                  int32_t margin) {
  // Needs a primary view. The picture's own shape is used once a frame has arrived, the configured
  // aspect before that.
  uint32_t aw = tile->frameWidth ? tile->frameWidth : tiles->options.aspectW;
  uint32_t ah = tile->frameWidth ? tile->frameHeight : tiles->options.aspectH;
  const JexRectangle& p = tiles->primary->rotatedRect;
  // Both quotients are whole numbers. With 4:3 the right side is 1: an upright 600x800 view gives
  // 0 and the shape is turned to 3:4, while an 800x600 view gives 1 and it stays.
  if (Height(p) && ah && Width(p) / Height(p) < (int32_t)(aw / ah)) std::swap(aw, ah);
  // Tries a tall box and a wide box and keeps whichever leaves the larger picture after fitting.
  // For an 800x600 area they start as 200x300 and 400x150, so the picture covers at most an eighth
  // of the area.
  JexRectangle a = {0, 0, Width(A) / 4, Height(A) / 2};
  JexRectangle b = {0, 0, Width(A) / 2, Height(A) / 4};
  JexRectangleFitAspectRatio(&a, aw, ah, true);
  JexRectangleFitAspectRatio(&b, aw, ah, true);
  const JexRectangle box = Area(a) > Area(b) ? a : b;
  const int32_t w = Width(box), h = Height(box);
  int32_t left, bottom;
  switch (tiles->options.pipX) {
    case 0: left = A.left + margin; break;
    case 2: left = A.right - margin - w; break;
    default: left = A.left + ((Width(A) - w) >> 1); break;
  }
  switch (tiles->options.pipY) {
    case 0: bottom = A.top + margin; break;  // the lower edge (y up)
    case 2: bottom = A.bottom - margin - h; break;
    default: bottom = A.top + ((Height(A) - h) >> 1); break;
  }
  tile->target = {left, bottom, left + w, bottom + h};
}

// Gives the tile's nine layers rising depths just above the base. Listed tiles stay below 8, so
// the bases 8.3 and 9.3 used by the layout pass lie beyond them.
void SetFloatingDepths(JexConferenceTile* tile, double base) {
  const double steps[9] = {0, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.1};
  for (int i = 0; i < 9; i++) tile->depths[i] = base + steps[i];
}

// Drops the floating tile when another one already floats.
bool MayFloat(JexConferenceTiles* tiles, JexConferenceTile* tile) {
  // Changing from one floating tile to another takes two layouts. This pass lets the old one sink
  // back and requests a second; that one starts without a settle pause, finds floatingTile cleared
  // and lets the new tile float. The shortened flag makes Step run both at three quarters of the
  // duration.
  if (tiles->floatingTile && tiles->floatingTile != tile) {
    tiles->relayoutRequested = tiles->noSettlePause = tiles->shortAnimation =
        tiles->shortenedAnimation = true;
    tiles->floatingTile = nullptr;
    return false;
  }
  return true;
}

// Sorts a strip's tiles and lays them in one row whose start is the scroll offset. An empty strip
// returns early with its offset kept, but can no longer scroll and hides its toggle.
void LayOutStrip(JexConferenceTiles* tiles, JexConferenceTilesStrip* strip) {
  const uint32_t k = strip->list.count;
  if (strip->toggle) JexConferenceTilesIndicatorSetVisible_(strip->toggle, k > 0);
  if (!k) {
    strip->canScrollLeft = strip->canScrollRight = false;
    return;
  }
  JexConferenceTile** items = (JexConferenceTile**)strip->list.items;
  // Sorting by name keeps the row steady, whereas the layout order would reshuffle it with each
  // selection. The address separates participants with equal names, and the stable sort keeps
  // several tiles of one participant in order.
  std::stable_sort(items, items + k, [](const JexConferenceTile* a, const JexConferenceTile* b) {
    if (a->isRemote != b->isRemote) return a->isRemote;
    const int c = strcmp(JexStringGetCStr(&a->participant->name),
                         JexStringGetCStr(&b->participant->name));
    if (c != 0) return c < 0;
    return a->participant < b->participant;
  });
  const JexRectangle& r = strip->rect;
  const int32_t L = r.left, R = r.right, sh = Height(r);
  const int32_t d = tiles->options.aspectH ? (int32_t)((int64_t)sh * tiles->options.aspectW /
                                                       tiles->options.aspectH)
                                           : sh;
  if (d <= 0) return;
  // With 792 pixels of width and cells of 133, five fit. Eight tiles need 1064, so the offset
  // ranges from R - 1064, where the last tile touches the right edge, to L, where the first
  // touches the left. If all fit, both limits are the centred position and scrolling is off.
  if ((uint32_t)(R - L) / (uint32_t)d < k) {
    strip->minimumOffset = R - d * (int32_t)k;
    strip->maximumOffset = L;
  } else {
    strip->minimumOffset = strip->maximumOffset = L + (R - L) / 2 - d * (int32_t)k / 2;
  }
  // The number of tiles or the width may have changed since the offset was set, so it is brought
  // back into range before the scroll flags and positions are derived from it.
  strip->offset = std::clamp(strip->offset, strip->minimumOffset, strip->maximumOffset);
  strip->canScrollLeft = strip->offset < strip->maximumOffset;
  strip->canScrollRight = strip->minimumOffset < strip->offset;
  for (uint32_t i = 0; i < k; i++) {
    JexConferenceTile* tile = items[i];
    int32_t x = strip->offset + (int32_t)i * d;
    tile->parked = tile->insideStrip = false;
    // Tiles just outside the strip keep their true position so they can scroll in smoothly. Those
    // more than a strip's width away are parked at that distance, which bounds how far they
    // travel, and parked tiles do not request a thumbnail. With L = 4, R = 796 and d = 133 the
    // limits are -921 on the left and 1588 on the right.
    if (x <= L - d) {
      if (x <= 2 * L - R - d) {
        tile->parked = true;
        x = 2 * L - R - d;
      }
    } else if (x < R) {
      tile->insideStrip = true;
    } else if (x >= 2 * R - L) {
      tile->parked = true;
      x = 2 * R - L;
    }
    tile->placement = 2;
    tile->view = tiles->primary;
    tile->target = {x, r.top, x + d, r.top + sh};
  }
}

// Compares what each active tile should now receive with what was last reported, and queues only
// the differences. Called under the main lock after the targets are final, because the sizes come
// from them.
void Report(JexConferenceTiles* tiles, bool fullLayout) {
  JexConferenceTilesChangeBatch* batch = TakeBatch(tiles);
  if (!batch) return;
  uint32_t counted = 0;
  for (uint32_t i = 0; i < tiles->listed.count; i++) {
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->listed, i);
    if (tile->state != JEX_CONFERENCETILESTATE_ACTIVE) continue;
    const JexConferenceTilesView* view = tile->view;
    // Targets are in layout units; the view's scale factor turns them into the size reported. A
    // tile without a view counts at scale 1 and one frame per second.
    const double scale = view ? view->scaleFactor : 1.0;
    const int32_t rate = view ? (int32_t)view->reportedFrameRate : 1;
    const int32_t width = (int32_t)(Width(tile->target) * scale);
    const int32_t height = (int32_t)(Height(tile->target) * scale);
    int32_t display = tile->display, w = tile->reportedWidth, h = tile->reportedHeight;
    int32_t r = tile->reportedFrameRate;
    bool decided = true;
    const bool autoTile = tile->isRemote && tile->remoteSelectable && tile->priority == 0;
    if (tile == tiles->expandedTile) {
      display = 1, w = width, h = height, r = rate;
      tile->reportedShown = true;
    } else if (tile->placement == 1) {
      // Selectable remote tiles of priority 0 share numbered slots in layout order. The slot, not
      // the stream, carries the size, so the change is sent for the slot only when its size or
      // rate differs from the one remembered. Beyond maxRemoteVideos a tile gets an explicit
      // request instead.
      if (autoTile && counted < tiles->maxRemoteVideos) {
        display = 2;
        JexConferenceTilesSlot& slot = tiles->slots[counted];
        // Differences of one pixel are ignored here and in the explicit case below, so rounding in
        // the layout does not send new requests.
        if (!slot.shown || slot.frameRate != rate || std::abs(slot.width - width) > 1 ||
            std::abs(slot.height - height) > 1) {
          AddDynamicChange(tiles, batch, (int32_t)counted, true, true, width, height, rate);
          slot = {true, width, height, rate};
        }
        counted++;
      } else {
        display = 1, w = width, h = height, r = rate;
      }
      tile->reportedShown = true;
    } else if (tile->placement == 2 && StripOf(tiles, tile)->expanded && !tile->parked &&
               (tile->frameWidth == 0 || tile->refreshThumbnail)) {
      // An expanded strip only needs a still picture, so the smallest stream is asked for: 1x1 at
      // rate 1. StreamDeliverFrame ends the request after eight frames.
      display = 1, w = 1, h = 1, r = 1;
      tile->reportedShown = tile->awaitingThumbnail = true;
      tile->refreshThumbnail = false;
      // A tile that was shown and now is not gets switched off once; clearing reportedShown makes
      // later passes leave it undecided. A thumbnail still awaited is left to finish.
      tile->awaitedFrames = 0;
    } else if (tile->reportedShown && !tile->awaitingThumbnail) {
      tile->reportedShown = false;
      display = autoTile && tiles->maxRemoteVideos > 0 ? 2 : 0;
    } else {
      decided = false;
    }
    if (!decided) continue;
    const bool changed = display != tile->display ||
                         (display == 1 && (r != tile->reportedFrameRate ||
                                           std::abs(w - tile->reportedWidth) > 1 ||
                                           std::abs(h - tile->reportedHeight) > 1));
    if (!changed) continue;
    if (tile->stream) {
      AddStreamChange(tiles, batch, tile->stream, display, display == 1, display == 1 ? w : 0,
                      display == 1 ? h : 0, display == 1 ? r : 0);
    }
    tile->display = display;
    if (display == 1) {
      tile->reportedWidth = w, tile->reportedHeight = h, tile->reportedFrameRate = r;
    }
    // The participant is told separately when its camera goes from shared slots to explicit
    // control or back. The last value sent is kept on the participant, so the same state is not
    // repeated.
    const bool explicitDisplay = tile->kind == JEX_CONFERENCETILES_CAMERA && display != 2;
    if (explicitDisplay != tile->participant->explicitDisplaySent) {
      AddParticipantChange(tiles, batch, tile->participant, explicitDisplay);
      tile->participant->explicitDisplaySent = explicitDisplay;
    }
  }
  if (fullLayout) {
    // Slots beyond the number used in this pass are closed, each once, because the remembered slot
    // is reset to not shown.
    for (uint32_t s = counted; s < JEX_CONFERENCETILES_MAX_SLOTS; s++) {
      if (!tiles->slots[s].shown) continue;
      AddDynamicChange(tiles, batch, (int32_t)s, false, false, 0, 0, 0);
      tiles->slots[s] = JexConferenceTilesSlot{};
    }
  }
  QueueBatch(tiles, batch);
}

}  // namespace

// ---------------------------------------------------------------- options

void JexConferenceTilesStreamRef_(JexConferenceTilesStream* stream) { StreamRef(stream); }

void JexConferenceTilesStreamUnref_(JexConferenceTilesStream* stream) { StreamUnref(stream); }

void JexConferenceTilesRequestRelayout_(JexConferenceTiles* tiles, bool noSettle,
                                        bool shortAnimation) {
  // Only sets flags; Step starts the layout when it is idle. Requests made meanwhile merge into
  // one: a single caller asking for no pause or for the short animation is enough to get it. Needs
  // the main lock.
  tiles->relayoutRequested = true;
  tiles->noSettlePause |= noSettle;
  tiles->shortAnimation |= shortAnimation;
}

// Fills in the defaults, then lets the tree override them. Reading stops at the first bad option
// and returns false, with the structure partly filled, so the caller must not use it then.
bool JexConferenceTilesOptionsRead(JexConferenceTilesOptions* o, JexProperties* tree) {
  *o = JexConferenceTilesOptions{};
  o->aspectW = 4, o->aspectH = 3;
  o->maxCropPctW = 25, o->maxCropPctH = 0;
  o->fill = true;
  o->borderStyle = 2;
  o->pipX = 2, o->pipY = 0;
  o->toolbarsAutoHide = true;
  o->toolbarsOpacity = 192;
  o->delayStreamTransitions = true;
  o->photoStyle = 2;
  o->photoSkew = true;
  static const char* const kBorder[] = {"none", "same", "highlight", "flash"};
  static const char* const kScaling[] = {"crop", "letterbox", "actualSize", "integer"};
  static const char* const kPip[] = {"min", "center", "max"};
  static const char* const kPhoto[] = {"plain", "border", "instantFilm"};
  bool ok = ReadUint(tree, "aspect.w", UINT32_MAX, &o->aspectW) &&
            ReadUint(tree, "aspect.h", UINT32_MAX, &o->aspectH) &&
            ReadUint(tree, "maxCropPct.w", 100, &o->maxCropPctW) &&
            ReadUint(tree, "maxCropPct.h", 100, &o->maxCropPctH) &&
            ReadBool(tree, "layout.equalSizes", &o->equalSizes) &&
            ReadBool(tree, "layout.strict", &o->strict) &&
            ReadBool(tree, "layout.fill", &o->fill) &&
            ReadChoice(tree, "borderStyle", kBorder, 4, &o->borderStyle) &&
            ReadBool(tree, "content.autoShow", &o->contentAutoShow) &&
            ReadChoice(tree, "content.scaling", kScaling, 4, &o->contentScaling) &&
            ReadChoice(tree, "pip.x", kPip, 3, &o->pipX) &&
            ReadChoice(tree, "pip.y", kPip, 3, &o->pipY) &&
            ReadBool(tree, "pip.lock", &o->pipLock) &&
            ReadBool(tree, "toolbars.autoShow", &o->toolbarsAutoShow) &&
            ReadBool(tree, "toolbars.autoHide", &o->toolbarsAutoHide) &&
            ReadUint(tree, "toolbars.opacity", 255, &o->toolbarsOpacity) &&
            ReadBool(tree, "delayStreamTransitions", &o->delayStreamTransitions) &&
            ReadBool(tree, "cameraControl.expanded", &o->expandedCameraControl) &&
            ReadBool(tree, "cameraControl.rubberBand.zoomOnly", &o->rubberBandZoomOnly) &&
            ReadBool(tree, "cameraControl.rubberBand.constrain", &o->rubberBandConstrain) &&
            ReadChoice(tree, "photo.style", kPhoto, 3, &o->photoStyle) &&
            ReadBool(tree, "photo.skew", &o->photoSkew);
  if (!ok) return false;
  if (Find(tree, "maxScaleFactor")) {
    const double* value = JexPropertiesGetFloat64(tree, "maxScaleFactor");
    // Written as a negated comparison so that a NaN is refused as well as zero and negative
    // numbers.
    if (!value || !(*value > 0)) {
      JEX_LOG_ERROR(JexConferenceTilesGetCategory(),
                    "Layout option maxScaleFactor is not a number above 0");
      return false;
    }
    o->maxScaleFactor = *value;
    o->hasMaxScaleFactor = true;
  }
  // Both sides are used as divisors in the layout, so zero must not get past this point.
  if (o->aspectW == 0 || o->aspectH == 0) {
    JEX_LOG_ERROR(JexConferenceTilesGetCategory(), "Layout option aspect has a zero side");
    return false;
  }
  if (o->pipX == 1 && o->pipY == 1) {
    JEX_LOG_ERROR(JexConferenceTilesGetCategory(),
                  "Layout option pip cannot be centred on both axes");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- lifecycle

JexConferenceTiles* JexConferenceTilesConstruct(JexConferenceTiles* tiles,
                                                JexProperties* layoutProperties, void* font,
                                                void* owner, JexAllocator* allocator) {
  memset((void*)tiles, 0, sizeof(*tiles));
  new (&tiles->stop) std::atomic<bool>(false);
  tiles->vtable = {SetTitle,           SetCallState,       AddParticipant,
                   SetSelectedParticipants, SetNumPreferred, SetMaxRemoteVideos,
                   SetMaxRemoteTiles,  AddIndicator,       ExpandStream};
  tiles->owner = owner;
  tiles->allocator = allocator;
  if (!JexConferenceTilesOptionsRead(&tiles->options, layoutProperties)) return nullptr;
  if (!JexCriticalSectionConstruct(&tiles->lock)) return nullptr;
  const JexConferenceTilesOptions& o = tiles->options;
  // Camera tiles start with the "content"."scaling" option; the stored
  // letterbox value says which of crop and letterbox that is, or -1 for
  // the other scalings, so that the first SetCropped always applies.
  tiles->letterbox = o.contentScaling == 0 ? 0 : o.contentScaling == 1 ? 1 : -1;
  tiles->unionRect = {0, 0, 800, 800};
  tiles->expandedCameraControl = o.expandedCameraControl;
  JexConferenceTilesLayoutConstruct(&tiles->layout, o.aspectW, o.aspectH, o.maxCropPctW,
                                    o.maxCropPctH, o.equalSizes, o.strict, o.fill, allocator);
  tiles->numPreferred = -1;
  tiles->maxRemoteVideos = 0;
  tiles->maxRemoteTiles = JEX_CONFERENCETILES_MAX_SLOTS;
  tiles->maxScreenTiles = JEX_CONFERENCETILES_MAX_SLOTS;
  tiles->layoutDuration = Duration(kLayoutMs);
  JexStringConstructDefault(&tiles->title, allocator);
  tiles->showLabels = tiles->showCallTimer = tiles->verticalCentering = true;
  tiles->placeholderOnRemoval = true;
  tiles->clockNs = JexTimeGetCurrentMonotonicTime;
  for (JexConferenceTilesStroke& stroke : tiles->touchStrokes) stroke.touchId = -1;
  if (!JexVideoFrameConstructDefault(&tiles->cornerFrame, allocator)) goto noCornerFrame;
  if (!JexSceneGroupConstruct(&tiles->tilesGroup, allocator)) goto noGroup;
  if (!JexConferenceTilesPanelsConstruct_(tiles)) goto noPanels;
  if (!JexConferenceTilesDecorSharedConstruct_(tiles)) goto noDecor;
  if (!JexCriticalSectionConstruct(&tiles->callbackLock)) goto noCallbackLock;
  // The count starts at zero, so the thread sleeps until the first batch is queued or the
  // destructor wakes it.
  if (!JexSemaphoreConstructWithCount(&tiles->wake, 0, 32768)) goto noSemaphore;
  // The thread comes after the locks, the semaphore and the shared parts because it uses them as
  // soon as it runs; its argument is the tiles object, which therefore must not move.
  if (!JexThreadConstruct(&tiles->thread, "TilesUpdate", JexThreadGetNormalPriority(), nullptr,
                          UpdateThread, tiles)) {
    goto noThread;
  }
  if (!JexThreadStart(&tiles->thread)) goto noStart;
  // No font of the owner's: the default one, or none before the module.
  if (font == nullptr ||
      JexSharedPtrConstructCopy(&tiles->labelFont, static_cast<const JexSharedPtr*>(font)) ==
          nullptr)
    JexFontConstruct(&tiles->labelFont, nullptr, 0, allocator);
  return tiles;
noStart:
  JexThreadDestruct(&tiles->thread);
noThread:
  JexSemaphoreDestruct(&tiles->wake);
noSemaphore:
  JexCriticalSectionDestruct(&tiles->callbackLock);
noCallbackLock:
  JexConferenceTilesDecorSharedDestruct_(tiles);
noDecor:
  JexConferenceTilesPanelsDestruct_(tiles);
noPanels:
  JexSceneGroupDestruct(&tiles->tilesGroup);
noGroup:
  JexVideoFrameDestruct(&tiles->cornerFrame);
noCornerFrame:
  JexConferenceTilesLayoutDestruct(&tiles->layout);
  JexStringDestruct(&tiles->title);
  JexCriticalSectionDestruct(&tiles->lock);
  return nullptr;
}

JexSharedPtr* JexConferenceTilesGetLabelFont(const JexConferenceTiles* tiles, JexSharedPtr* out) {
  return JexSharedPtrConstructCopy(out, &tiles->labelFont);
}

// Stops the update thread first, so that nothing else touches the lists, then releases tiles,
// batches and views before the shared parts they are linked to. Must not run on the update thread
// itself, as it joins that thread.
void JexConferenceTilesDestruct(JexConferenceTiles* tiles) {
  // The flag is set before the wake: the thread tests it right after waking, and in the opposite
  // order it could go back to sleep and the join would hang.
  tiles->stop.store(true);
  JexSemaphoreRelease(&tiles->wake);
  JexThreadJoin(&tiles->thread);
  JexThreadDestruct(&tiles->thread);
  JexSharedPtrDestruct(&tiles->labelFont);
  for (uint32_t i = 0; i < tiles->tileList.count; i++) {
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->tileList, i);
    JexSceneGroupRemoveNode(&tiles->tilesGroup, &tile->screen->node);
    JexConferenceTilesDecorDetach_(tiles, tile);
    // Participants and streams that outlive the tile must not keep a pointer to it, so the back
    // links go before the unref.
    if (tile->participant->mainTile == tile) tile->participant->mainTile = nullptr;
    if (tile->stream && tile->stream->tile == tile) tile->stream->tile = nullptr;
    TileUnref(tile, tiles->allocator);
  }
  for (JexConferenceTilesList* list : {&tiles->filled, &tiles->spare}) {
    // Batches that were not delivered still hold stream and participant references. They are
    // released here while the allocator reached through the tiles is still available.
    for (uint32_t i = 0; i < list->count; i++) {
      auto* batch = At<JexConferenceTilesChangeBatch>(list, i);
      ClearBatch(batch);
      FreeBatch(tiles->allocator, batch);
    }
    ListFree(tiles->allocator, list);
  }
  for (uint32_t v = 0; v < tiles->viewCount; v++) {
    JexConferenceTilesView* view = tiles->views[v];
    // The groups are shared by all views, so each view only unlinks them; they are destroyed once,
    // after the loop. The root's transform pointer is cleared before the placement it points at is
    // destroyed.
    JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->tilesGroup.node);
    JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->statusPanel.group.node);
    JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->toolbarPanel.group.node);
    JexSceneGroupRemoveNode(&view->sceneView.root, &JexConferenceTilesGetOverlays_(tiles)->node);
    view->sceneView.root.node.transform.store(nullptr);
    JexScenePlaneTransformDestruct(&view->placement);
    JexSceneViewDestruct(&view->sceneView);
    ListFree(tiles->allocator, &view->list);
    JexAllocatorDeallocate(tiles->allocator, view, sizeof(JexConferenceTilesView));
  }
  JexConferenceTilesDecorSharedDestruct_(tiles);
  JexConferenceTilesPanelsDestruct_(tiles);
  JexSceneGroupDestruct(&tiles->tilesGroup);
  JexVideoFrameDestruct(&tiles->cornerFrame);
  ListFree(tiles->allocator, &tiles->tileList);
  ListFree(tiles->allocator, &tiles->listed);
  ListFree(tiles->allocator, &tiles->cameraStrip.list);
  ListFree(tiles->allocator, &tiles->contentStrip.list);
  JexSemaphoreDestruct(&tiles->wake);
  JexCriticalSectionDestruct(&tiles->callbackLock);
  JexConferenceTilesLayoutDestruct(&tiles->layout);
  JexStringDestruct(&tiles->title);
  JexCriticalSectionDestruct(&tiles->lock);
}

// ---------------------------------------------------------------- settings

void JexConferenceTilesSetBorderStyle(JexConferenceTiles* tiles, int32_t style) {
  JEX_LOG_DEBUG(JexConferenceTilesGetCategory(), "JexConferenceTilesSetBorderStyle %p, style = %d",
                (void*)tiles, style);
  if (style < 0 || style > 3) return;
  Locked locked(&tiles->lock);
  if (tiles->options.borderStyle == style) return;
  tiles->options.borderStyle = style;
  RequestRelayout(tiles, true, false);
}

void JexConferneceTilesSetBackgroundColorForTiles_(JexConferenceTiles* tiles,
                                                   const uint8_t rgb[3]) {
  JEX_LOG_DEBUG(JexConferenceTilesGetCategory(),
                "JexConferneceTilesSetBackgroundColorForTiles_ %p, rgb = (%d,%d,%d)", (void*)tiles,
                rgb[0], rgb[1], rgb[2]);
  Locked locked(&tiles->lock);
  memcpy(tiles->tileBackground, rgb, 3);
  for (uint32_t i = 0; i < tiles->tileList.count; i++) {
    JexVideoScreenSetBackgroundColor(At<JexConferenceTile>(&tiles->tileList, i)->screen, rgb);
  }
}

void JexConferenceTilesSetPipLocationCallback_(JexConferenceTiles* tiles,
                                               JexConferenceTilesPipLocationCallback fn,
                                               void* context) {
  JEX_LOG_DEBUG(JexConferenceTilesGetCategory(), "JexConferenceTilesSetPipLocationCallback_: %p",
                (void*)tiles);
  Locked locked(&tiles->lock);
  tiles->pipLocationCallback = fn;
  tiles->pipLocationContext = context;
  tiles->pipReserved[0] = tiles->pipReserved[1] = 0;
}

void JexConferenceTilesSetBackgroundColor(JexConferenceTiles* tiles, const uint8_t rgb[3]) {
  Locked locked(&tiles->lock);
  memcpy(tiles->windowBackground, rgb, 3);
  for (uint32_t v = 0; v < tiles->viewCount; v++) {
    JexSceneViewSetClearColor(&tiles->views[v]->sceneView, rgb);
  }
}

bool JexConferenceTilesSetDefaultTileFrame(JexConferenceTiles* tiles, const JexVideoFrame* frame) {
  Locked locked(&tiles->lock);
  // A null frame restores the state without a default picture: an empty frame replaces the stored
  // one, so the old picture's memory is not held on to.
  if (!frame) {
    JexVideoFrame empty;
    if (JexVideoFrameConstructDefault(&empty, tiles->allocator)) {
      JexVideoFrameAssign(&tiles->cornerFrame, &empty);
      JexVideoFrameDestruct(&empty);
    }
    tiles->hasCornerFrame = false;
    tiles->cornerWidth = tiles->cornerHeight = 0;
    JexConferenceTilesDecorCornerChanged_(tiles);
    return true;
  }
  const auto* picture = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(frame));
  if (!picture || picture->base.mediaType != JEX_MEDIA_TYPE_VIDEO || picture->width == 0) {
    JEX_LOG_ERROR(JexConferenceTilesGetCategory(),
                  "The default tile frame is not a video picture; it is refused");
    return false;
  }
  // The new frame is stored before the flag and size change, so a failed copy leaves the previous
  // default picture in use.
  if (!JexVideoFrameAssign(&tiles->cornerFrame, frame)) return false;
  tiles->hasCornerFrame = true;
  tiles->cornerWidth = (uint32_t)picture->width;
  tiles->cornerHeight = (uint32_t)picture->height;
  JexConferenceTilesDecorCornerChanged_(tiles);
  return true;
}

void JexConferenceTilesSetCropped(JexConferenceTiles* tiles, int32_t letterbox) {
  Locked locked(&tiles->lock);
  const int32_t value = letterbox ? 1 : 0;
  // The stored value starts at -1 when the configured scaling is neither crop nor letterbox, so
  // the first call gets past this test whichever way it sets. Content tiles are left out below
  // because they are shown whole.
  if (value == tiles->letterbox) return;
  tiles->letterbox = value;
  for (uint32_t i = 0; i < tiles->tileList.count; i++) {
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->tileList, i);
    if (tile->kind == JEX_CONFERENCETILES_CAMERA) {
      JexVideoScreenSetScaling(tile->screen, value ? JEX_VIDEOSCREEN_FIT : JEX_VIDEOSCREEN_FILL);
    }
  }
}

void JexConferenceTilesSetMaxCropping(JexConferenceTiles* tiles, uint32_t pctW, uint32_t pctH) {
  Locked locked(&tiles->lock);
  tiles->options.maxCropPctW = std::min(pctW, 100u);
  tiles->options.maxCropPctH = std::min(pctH, 100u);
  JexConferenceTilesLayoutSetMaxCropping(&tiles->layout, tiles->options.maxCropPctW,
                                         tiles->options.maxCropPctH);
  RequestRelayout(tiles, true, true);
}

void JexConferenceTilesSetPipPosition(JexConferenceTiles* tiles, int32_t x, int32_t y, bool lock) {
  Locked locked(&tiles->lock);
  // The lock setting is taken even when the position is refused. Both axes centred is refused as
  // in the options, since the picture would cover the middle of the main tile.
  tiles->options.pipLock = lock;
  if (x < 0 || x > 2 || y < 0 || y > 2 || (x == 1 && y == 1)) return;
  if (x == tiles->options.pipX && y == tiles->options.pipY) return;
  tiles->options.pipX = x;
  tiles->options.pipY = y;
  RequestRelayout(tiles, true, false);
}

void JexConferenceTilesSetAnimationSpeed(double factor) {
  // Zero, negative and NaN factors are ignored, so scaled durations cannot turn negative. The
  // factor is shared by all tiles objects in the process.
  if (factor > 0) gAnimationSpeed.store(factor);
}

int64_t JexConferenceTilesScaledDuration(double ms) { return Duration(ms); }

bool JexConferenceTilesEnableExpandedCameraControl(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  if (tiles->expandedCameraControl != on) {
    tiles->expandedCameraControl = on;
    RequestRelayout(tiles, true, true);
  }
  return true;
}

void JexConferenceTilesEnableFECCIconCustomLayout(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->feccIconCustomLayout = on;
  RequestRelayout(tiles, true, false);
}

void JexConferenceTilesEnableSelfViewCustomLayout(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->selfViewPip = on;
  RequestRelayout(tiles, true, false);
}

void JexConferenceTilesEnableVerticalVideoCentering(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->verticalCentering = on;
  RequestRelayout(tiles, true, false);
}

void JexConferenceTilesShowLabels(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->showLabels = on;
}

void JexConferenceTilesShowStatisticsText(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->showStatistics = on;
}

void JexConferenceTilesShowRateTexts(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->showRates = on;
}

void JexConferenceTilesShowAudioMeters(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->showAudioMeters = on;
}

void JexConferenceTilesSetPlaceholderOnStreamRemoval(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  if (tiles->placeholderOnRemoval == on) return;
  tiles->placeholderOnRemoval = on;
  RequestRelayout(tiles, true, false);
}

void JexConferenceTilesSetStatusPanelEnabled(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->statusPanelEnabled = on;
}

void JexConferenceTilesSetToolbarPanelEnabled(JexConferenceTiles* tiles, bool on) {
  Locked locked(&tiles->lock);
  tiles->toolbarPanelEnabled = on;
}

// True when the expanded tile has a stream with at least one camera-control capability; no
// expanded tile or no stream gives false.
bool JexConferenceTilesIsSelectedTileControllingRemoteCamera(JexConferenceTiles* tiles) {
  Locked locked(&tiles->lock);
  const JexConferenceTile* tile = tiles->expandedTile;
  return tile && tile->stream && JexCameraControlCapabilitiesHasAny(&tile->stream->capabilities);
}

void JexConferenceTilesStreamSetName(JexConferenceTilesStream* stream, const char* text) {
  Locked locked(&stream->participant->tiles->lock);
  JexStringAssignCStr(&stream->name, text ? text : "");
  stream->hasName = true;
}

// ---------------------------------------------------------------- views

namespace {

void ViewSetEnabled(JexConferenceTilesView* view, bool on) {
  Locked locked(&view->tiles->lock);
  view->enabled = on;
}

void ViewSetScaleFactor(JexConferenceTilesView* view, float factor) {
  Locked locked(&view->tiles->lock);
  if (factor > 0) view->scaleFactor = factor;
}

void ViewSetPixelDensity(JexConferenceTilesView* view, float density) {
  Locked locked(&view->tiles->lock);
  if (density <= 0 || density == view->pixelDensity) return;
  view->pixelDensity = density;
  RequestRelayout(view->tiles, false, false);
}

float ViewGetPixelDensity(JexConferenceTilesView* view) {
  Locked locked(&view->tiles->lock);
  return view->pixelDensity;
}

void ViewSetViewingDistance(JexConferenceTilesView* view, float feet) {
  Locked locked(&view->tiles->lock);
  if (feet <= 0 || feet == view->viewingDistance) return;
  view->viewingDistance = feet;
  RequestRelayout(view->tiles, false, false);
}

float ViewGetViewingDistance(JexConferenceTilesView* view) {
  Locked locked(&view->tiles->lock);
  return view->viewingDistance;
}

void ViewSetTouchInput(JexConferenceTilesView* view, int32_t on) {
  Locked locked(&view->tiles->lock);
  if (on == view->touchInput) return;
  view->touchInput = on;
  RequestRelayout(view->tiles, false, false);
}

int32_t ViewGetTouchInput(JexConferenceTilesView* view) {
  Locked locked(&view->tiles->lock);
  return view->touchInput;
}

void ViewIgnore(JexConferenceTilesView*, const void*) {}

const JexConferenceTilesViewInterface kViewInterface = {
    .setEnabled = ViewSetEnabled,
    .setRect = JexConferenceTilesViewSetRect,
    .setOrientation = JexConferenceTilesViewSetOrientation,
    .setScaleFactor = ViewSetScaleFactor,
    .setPixelDensity = ViewSetPixelDensity,
    .getPixelDensity = ViewGetPixelDensity,
    .setViewingDistance = ViewSetViewingDistance,
    .getViewingDistance = ViewGetViewingDistance,
    .setTouchInput = ViewSetTouchInput,
    .getTouchInput = ViewGetTouchInput,
    .keyEvent = ViewIgnore,
    .textEvent = ViewIgnore,
    .mouseEvent = JexConferenceTilesViewMouseEvent,
    .touchEvent = JexConferenceTilesViewTouchEvent};

}  // namespace

// Adds a view that shows the shared scene groups through its own scene view. It has no rectangle
// until JexConferenceTilesViewSetRect is called. Returns null at the maximum number of views or
// when a part cannot be built.
JexConferenceTilesView* JexConferenceTilesAddView(JexConferenceTiles* tiles) {
  Locked locked(&tiles->lock);
  if (tiles->viewCount == JEX_CONFERENCETILES_MAX_VIEWS) return nullptr;
  auto* view = (JexConferenceTilesView*)JexAllocatorAllocate(tiles->allocator,
                                                             sizeof(JexConferenceTilesView));
  if (!view) return nullptr;
  memset((void*)view, 0, sizeof(*view));
  if (!JexSceneViewConstruct(&view->sceneView, view, tiles->allocator)) {
    JexAllocatorDeallocate(tiles->allocator, view, sizeof(*view));
    return nullptr;
  }
  static const float kOrigin[3] = {0, 0, 0}, kX[3] = {1, 0, 0}, kY[3] = {0, 1, 0},
                     kZ[3] = {0, 0, 1};
  if (!JexScenePlaneTransformConstruct(&view->placement, kOrigin, kX, kY, kZ, tiles->allocator)) {
    JexSceneViewDestruct(&view->sceneView);
    JexAllocatorDeallocate(tiles->allocator, view, sizeof(*view));
    return nullptr;
  }
  if (!JexSceneGroupAddNode(&view->sceneView.root, &tiles->tilesGroup.node)) {
    JexScenePlaneTransformDestruct(&view->placement);
    JexSceneViewDestruct(&view->sceneView);
    JexAllocatorDeallocate(tiles->allocator, view, sizeof(*view));
    return nullptr;
  }
  // The status panel draws over the tiles (it is placed on the primary view).
  if (!JexSceneGroupAddNode(&view->sceneView.root, &tiles->statusPanel.group.node) ||
      !JexSceneGroupAddNode(&view->sceneView.root, &tiles->toolbarPanel.group.node) ||
      !JexSceneGroupAddNode(&view->sceneView.root, &JexConferenceTilesGetOverlays_(tiles)->node)) {
    JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->statusPanel.group.node);
    JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->toolbarPanel.group.node);
    JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->tilesGroup.node);
    JexScenePlaneTransformDestruct(&view->placement);
    JexSceneViewDestruct(&view->sceneView);
    JexAllocatorDeallocate(tiles->allocator, view, sizeof(*view));
    return nullptr;
  }
  // The root refers to the placement inside the view, so moving the placement later shifts the
  // whole scene for this view without touching the tiles.
  view->sceneView.root.node.transform.store(&view->placement.transform);
  JexSceneViewSetClearColor(&view->sceneView, tiles->windowBackground);
  JexSceneViewSetDepthTest(&view->sceneView, true);
  view->vtable = &kViewInterface;
  view->tiles = tiles;
  view->pixelDensity = 96;
  view->viewingDistance = 2.5f;
  // The running number is not reused after a removal, so views of equal priority keep the order in
  // which they were added.
  view->index = tiles->viewsAdded++;
  view->capacity = JEX_CONFERENCETILES_VIEW_CAPACITY;
  view->allowContent = view->allowPreview = view->zoomEnabled = view->enabled = true;
  view->scaleFactor = 1.0f;
  view->reportedFrameRate = 60;
  tiles->views[tiles->viewCount++] = view;
  // The first view becomes primary. The strips are laid out on the primary view, and DoLayout
  // sorts the views by priority without changing which one is primary.
  if (!tiles->primary) tiles->primary = view;
  tiles->viewsChanged = true;
  RequestRelayout(tiles, false, false);
  return view;
}

// Unlinks and frees the view; the pointer is invalid afterwards. A view not in the list is
// ignored.
void JexConferenceTilesRemoveView(JexConferenceTilesView* view) {
  JexConferenceTiles* tiles = view->tiles;
  Locked locked(&tiles->lock);
  uint32_t v = 0;
  while (v < tiles->viewCount && tiles->views[v] != view) v++;
  if (v == tiles->viewCount) return;
  memmove(&tiles->views[v], &tiles->views[v + 1],
          sizeof(void*) * (tiles->viewCount - v - 1));
  tiles->viewCount--;
  // Another view takes over both roles so that strips and an expanded tile still have a place;
  // after the last view both are null.
  if (tiles->primary == view) tiles->primary = tiles->viewCount ? tiles->views[0] : nullptr;
  if (tiles->expandedView == view) tiles->expandedView = tiles->viewCount ? tiles->views[0] : nullptr;
  for (uint32_t i = 0; i < tiles->tileList.count; i++) {
    // Tiles point at their view without owning it. The link is cleared before the view is freed,
    // and the requested layout assigns a new one.
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->tileList, i);
    if (tile->view == view) tile->view = nullptr;
  }
  ComputeUnion(tiles);
  RequestRelayout(tiles, false, false);
  JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->tilesGroup.node);
  JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->statusPanel.group.node);
  JexSceneGroupRemoveNode(&view->sceneView.root, &tiles->toolbarPanel.group.node);
  JexSceneGroupRemoveNode(&view->sceneView.root, &JexConferenceTilesGetOverlays_(tiles)->node);
  view->sceneView.root.node.transform.store(nullptr);
  JexScenePlaneTransformDestruct(&view->placement);
  JexSceneViewDestruct(&view->sceneView);
  ListFree(tiles->allocator, &view->list);
  JexAllocatorDeallocate(tiles->allocator, view, sizeof(*view));
}

namespace {

// Turns the view's rectangle about the origin in quarter turns, keeping left below right and top
// below bottom. For {0, 0, 800, 600}: 1 gives {-800, -600, 0, 0}, 2 gives {0, -800, 600, 0} and 3
// gives {-600, 0, 0, 800}, so 2 and 3 exchange width and height.
void Rotate(JexConferenceTilesView* view) {
  const JexRectangle& r = view->rect;
  switch (view->orientation) {
    case 1: view->rotatedRect = {-r.right, -r.bottom, -r.left, -r.top}; break;
    case 2: view->rotatedRect = {r.top, -r.right, r.bottom, -r.left}; break;
    case 3: view->rotatedRect = {-r.bottom, r.left, -r.top, r.right}; break;
    default: view->rotatedRect = r; break;
  }
}

}  // namespace

// Places a view in the common coordinate system of all views. Empty or inverted rectangles are
// ignored, so the old size stays.
void JexConferenceTilesViewSetRect(JexConferenceTilesView* view, const JexRectangle* rect,
                                   const int32_t* offset, bool relayout) {
  JexConferenceTiles* tiles = view->tiles;
  Locked locked(&tiles->lock);
  const int32_t w = Width(*rect), h = Height(*rect);
  if (w <= 0 || h <= 0) return;
  if (!offset) {
    view->rect = {0, 0, w, h};
  } else if (tiles->viewCount > 1) {
    // Window coordinates run downwards and layout coordinates upwards, hence the subtraction for
    // top. If the single first view of 800x600 was set at offset (100, 50), the origin is (100,
    // 650); a second one at (900, 50) then gets left 800 and top 650 - 600 - 50 = 0, directly to
    // its right.
    const int32_t left = offset[0] + rect->left - tiles->originX;
    const int32_t top = tiles->originY - rect->bottom - offset[1];
    view->rect = {left, top, left + w, top + h};
  } else {
    // While there is only one view, its lower left corner defines the common origin and it lies at
    // (0, 0). The first view should therefore get its rectangle before a second is added.
    tiles->originX = rect->left + offset[0];
    tiles->originY = offset[1] + rect->bottom;
    view->rect = {0, 0, w, h};
  }
  Rotate(view);
  ComputeUnion(tiles);
  const int32_t viewport[4] = {rect->left, rect->top, rect->right, rect->bottom};
  JexSceneViewSetViewport(&view->sceneView, viewport);
  JexSceneViewSetProjection(&view->sceneView, w, h, -10, 10, true);
  // The view's rectangle centred on the scene's origin.
  const JexRectangle& r = view->rotatedRect;
  JexScenePlaneTransformSetOrigin(&view->placement, -(float)(r.left + r.right) / 2,
                                  -(float)(r.top + r.bottom) / 2, 0);
  if (relayout) RequestRelayout(tiles, true, false);
}

void JexConferenceTilesViewSetOrientation(JexConferenceTilesView* view, int32_t orientation) {
  JexConferenceTiles* tiles = view->tiles;
  Locked locked(&tiles->lock);
  if (orientation < 0 || orientation > 3 || orientation == view->orientation) return;
  view->orientation = orientation;
  Rotate(view);
  ComputeUnion(tiles);
  RequestRelayout(tiles, false, false);
}

void JexConferenceTilesSetOrientation(JexConferenceTiles* tiles, int32_t orientation) {
  Locked locked(&tiles->lock);
  for (uint32_t v = 0; v < tiles->viewCount; v++) {
    // The call takes the main lock again while it is held here, so the lock has to allow the same
    // thread to enter twice. Each view that really changes recomputes its rotated rectangle and
    // the union.
    JexConferenceTilesViewSetOrientation(tiles->views[v], orientation);
  }
}

void JexConferenceTilesSetViewCapacity(JexConferenceTilesView* view, uint32_t n) {
  JexConferenceTiles* tiles = view->tiles;
  Locked locked(&tiles->lock);
  view->capacity = std::min<uint32_t>(n, JEX_CONFERENCETILES_VIEW_CAPACITY);
  // A new capacity also collapses an expanded tile, so the next layout shows the plain grid at
  // that capacity.
  if (tiles->expandedTile) {
    tiles->expandedTile->expanded = false;
    tiles->expandedTile = nullptr;
  }
  RequestRelayout(tiles, false, false);
}

void JexConferenceTilesSetViewAllowContent(JexConferenceTilesView* view, bool on) {
  Locked locked(&view->tiles->lock);
  view->allowContent = on;
  RequestRelayout(view->tiles, false, false);
}

void JexConferenceTilesSetViewAllowPreview(JexConferenceTilesView* view, bool on) {
  Locked locked(&view->tiles->lock);
  view->allowPreview = on;
  RequestRelayout(view->tiles, false, false);
}

void JexConferenceTilesSetViewPriority(JexConferenceTilesView* view, int32_t priority) {
  Locked locked(&view->tiles->lock);
  view->priority = priority;
  // Only marks the order as stale; no layout is requested, so the new priority takes effect with
  // the next layout that something else causes.
  view->tiles->viewsChanged = true;
}

void JexConferenceTilesSetViewZoomEnabled(JexConferenceTilesView* view, bool on) {
  Locked locked(&view->tiles->lock);
  view->zoomEnabled = on;
}

// ---------------------------------------------------------------- layout pass

void JexConferenceTilesDoLayout(JexConferenceTiles* tiles) {
  if (tiles->viewsChanged) {
    std::stable_sort(tiles->views, tiles->views + tiles->viewCount,
                     [](const JexConferenceTilesView* a, const JexConferenceTilesView* b) {
                       if (a->priority != b->priority) return a->priority < b->priority;
                       return a->index < b->index;
                     });
    tiles->viewsChanged = false;
  }
  ComputeUnion(tiles);
  tiles->listed.count = 0;
  JexConferenceTile* pipCandidate = nullptr;
  uint32_t pinned = 0;
  for (uint32_t i = 0; i < tiles->tileList.count; i++) {
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->tileList, i);
    tile->fillsRegion = false;
    if (tile->state == JEX_CONFERENCETILESTATE_WAITINGTOREMOVE ||
        tile->state == JEX_CONFERENCETILESTATE_REMOVING) {
      tile->state = JEX_CONFERENCETILESTATE_REMOVING;
      tile->placement = 3;
      LeavingTarget(tiles, tile);
    } else if (tiles->selfViewPip && !tile->isRemote) {
      pipCandidate = tile;
    } else if (!tile->participant->hidden) {
      // The number of pinned tiles becomes the number of big ones when no preferred number is set;
      // only tiles that really got into the list count.
      if (ListPush(tiles->allocator, &tiles->listed, tile)) pinned += tile->pinned;
    } else {
      tile->placement = 3;
      LeavingTarget(tiles, tile);
    }
  }
  JexConferenceTile** listed = (JexConferenceTile**)tiles->listed.items;
  std::sort(listed, listed + tiles->listed.count, LayoutBefore);
  // Spreads nine layers per tile evenly below 8. With four tiles the step is 8/36 = 0.222, so tile
  // 0 starts at 0, tile 1 at 2 and tile 3 ends at 35 * 0.222 = 7.78. No two listed tiles overlap
  // in depth.
  const double step = tiles->listed.count ? 8.0 / 9.0 / tiles->listed.count : 0;
  for (uint32_t i = 0; i < tiles->listed.count; i++) {
    for (int d = 0; d < 9; d++) listed[i]->depths[d] = (i * 9 + d) * step;
  }
  const uint32_t big = tiles->numPreferred >= 0 ? (uint32_t)tiles->numPreferred : pinned;
  BumpOneAuto(tiles, big);
  ComputeLayoutRects(tiles);
  uint32_t placed = 0;
  for (uint32_t v = 0; v < tiles->viewCount; v++) placed += tiles->views[v]->list.count;
  JexConferenceTile* floating = nullptr;
  if (placed == 0 && !(pipCandidate && tiles->selfViewPip)) {
    // nothing floats, no grid
  } else if (!tiles->selfViewPip && !tiles->expandedTile && tiles->viewCount == 1 && placed == 2) {
    JexConferenceTilesView* view = tiles->views[0];
    JexConferenceTile* first = At<JexConferenceTile>(&view->list, 0);
    JexConferenceTile* second = At<JexConferenceTile>(&view->list, 1);
    // Picture in picture is chosen on a single view with two tiles: a remote tile with a local
    // one, or content with a camera. The first fills the area and the second floats. Other pairs,
    // such as two remote cameras, are placed side by side in the grid.
    const bool pair = (first->isRemote && !second->isRemote) ||
                      (first->kind == JEX_CONFERENCETILES_CONTENT &&
                       second->kind == JEX_CONFERENCETILES_CAMERA);
    if (pair && MayFloat(tiles, second)) {
      first->target = view->layoutRect;
      PlacePicture(tiles, second, view->layoutRect, 5);
      for (JexConferenceTile* t : {first, second}) {
        t->placement = 1;
        t->view = view;
        t->fillsRegion = true;
      }
      SetFloatingDepths(second, 9.3);
      floating = second;
    } else {
      LayOutGrid(tiles, big);
    }
  } else if (tiles->selfViewPip && pipCandidate) {
    if (tiles->viewCount == 1) {
      JEX_LOG_DEBUG(JexConferenceTilesGetCategory(), "DoCustomLayoutForPip(localTile) %p",
                    (void*)pipCandidate);
      PlacePicture(tiles, pipCandidate, tiles->views[0]->layoutRect, 2);
      pipCandidate->placement = 1;
      pipCandidate->view = tiles->views[0];
      pipCandidate->fillsRegion = true;
    }
    SetFloatingDepths(pipCandidate, 8.3);
    if (!tiles->expandedTile && MayFloat(tiles, pipCandidate)) {
      SetFloatingDepths(pipCandidate, 9.3);
      floating = pipCandidate;
    }
    LayOutGrid(tiles, big);
  } else {
    LayOutGrid(tiles, big);
  }
  // TileComputeTarget reads this later to leave out the gap between tiles, which would make no
  // sense when one lies over the other.
  tiles->pipActive = floating != nullptr;
  LayOutStrip(tiles, &tiles->cameraStrip);
  LayOutStrip(tiles, &tiles->contentStrip);
  JexConferenceTile* expanded = tiles->expandedTile;
  JexConferenceTilesView* expandedView = tiles->expandedView;
  bool viewKnown = false;
  // The remembered view is compared by address only and is not used unless found, so an expansion
  // without a view is skipped.
  for (uint32_t v = 0; v < tiles->viewCount; v++) viewKnown |= tiles->views[v] == expandedView;
  if (expanded && expanded->state == JEX_CONFERENCETILESTATE_ACTIVE && viewKnown &&
      !(expandedView->list.count == 1 && At<JexConferenceTile>(&expandedView->list, 0) == expanded)) {
    if (!floating && MayFloat(tiles, expanded)) {
      const JexRectangle& r = expandedView->rotatedRect;
      // The frame left around the expanded tile is a tenth of the shorter side, at most 20: 20 for
      // 800x600, 12 for 150x120. A tile alone in its view is not expanded, since it fills the area
      // already.
      const int32_t inset = std::min(std::min(Width(r), Height(r)) / 10, 20);
      expanded->target = {r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
      expanded->view = expandedView;
      SetFloatingDepths(expanded, 9.3);
      floating = expanded;
    }
  }
  tiles->floatingTile = floating;
  // Comes last because it reads the final targets, placements and strip flags.
  Report(tiles, true);
}

// Called once per frame with the current time; handles panels and taps, runs the layout state
// machine, moves the tiles and updates the decorations. nowMs must be on the same monotonic clock
// as clockNs, since selection times from that clock are compared with it.
void JexConferenceTilesStep(JexConferenceTiles* tiles, int64_t nowMs) {
  Locked locked(&tiles->lock);
  // Items let go of stop looking pressed; panels hide on their own once the
  // hide time has passed and no item is pressed.
  const bool pressed = JexConferenceTilesStepPressedItems_(tiles, nowMs);
  if (tiles->panelsShown && tiles->panelsHideAt && nowMs > tiles->panelsHideAt &&
      tiles->options.toolbarsAutoHide && tiles->callState != 1 && !pressed) {
    tiles->panelsShown = false;
    tiles->panelsHideAt = 0;
  }
  // A single tap whose double-tap time has passed: with the panels hidden
  // and no strip expanded the tapped view becomes primary; the panels toggle.
  if (tiles->pendingTapTile && nowMs > tiles->pendingTapDeadline) {
    // The primary view is changed only while nothing is attached to it visibly, so open panels or
    // strips do not jump to another view on a tap.
    JexConferenceTile* tile = tiles->pendingTapTile;
    if (!tiles->panelsShown && !tiles->cameraStrip.expanded && !tiles->contentStrip.expanded &&
        tile->view) {
      tiles->primary = tile->view;
    }
    tiles->panelsShown = !tiles->panelsShown;
    tiles->pendingTapTile = nullptr;
  }
  switch (tiles->layoutState) {
    // Requests collect in the flags while a layout is running or settling, and the next one starts
    // from here, so at most one layout is under way.
    case JEX_CONFERENCETILES_LAYOUT_IDLE:
      if (!tiles->relayoutRequested) break;
      tiles->layoutStart = nowMs;
      // After a refused floating change the previous duration, already cut to 75 %, is kept: a
      // 1000 ms layout makes both halves last 750 ms.
      if (!tiles->shortenedAnimation) {
        tiles->layoutDuration = Duration(tiles->shortAnimation ? kShortLayoutMs : kLayoutMs);
      }
      // The flags are cleared before DoLayout, because MayFloat may set them again during the pass
      // to ask for the second layout; clearing them afterwards would lose it.
      tiles->relayoutRequested = tiles->noSettlePause = tiles->shortAnimation =
          tiles->shortenedAnimation = false;
      JexConferenceTilesDoLayout(tiles);
      if (tiles->shortenedAnimation) {
        tiles->layoutDuration = (int64_t)(tiles->layoutDuration * 0.75);
      }
      tiles->layoutState = JEX_CONFERENCETILES_LAYOUT_ANIMATING;
      // Every tile heads for its new place over the layout's duration.
      for (uint32_t i = 0; i < tiles->tileList.count; i++) {
        JexConferenceTilesAnimationRequest(&At<JexConferenceTile>(&tiles->tileList, i)->animation,
                                           tiles->layoutDuration, false);
      }
      break;
    case JEX_CONFERENCETILES_LAYOUT_ANIMATING:
      if (nowMs - tiles->layoutStart < tiles->layoutDuration) break;
      tiles->layoutState = JEX_CONFERENCETILES_LAYOUT_SETTLING;
      // The layout animation ended: leaving tiles go.
      for (uint32_t i = tiles->tileList.count; i-- > 0;) {
        JexConferenceTile* tile = At<JexConferenceTile>(&tiles->tileList, i);
        if (tile->state == JEX_CONFERENCETILESTATE_REMOVING) RemoveTile(tiles, tile);
      }
      [[fallthrough]];
    case JEX_CONFERENCETILES_LAYOUT_SETTLING: {
      // At factor 1 a 1000 ms layout started at 0 becomes idle after 4000 ms, or right after 1000
      // ms if a waiting request asked for no pause. The flag is read in each frame, so such a
      // request also cuts short a pause already begun.
      const int64_t pause = tiles->noSettlePause ? 0 : Duration(kSettleMs);
      if (nowMs - tiles->layoutStart > tiles->layoutDuration + pause) {
        tiles->layoutState = JEX_CONFERENCETILES_LAYOUT_IDLE;
      }
      break;
    }
  }
  for (uint32_t i = 0; i < tiles->tileList.count; i++) {
    JexConferenceTile* tile = At<JexConferenceTile>(&tiles->tileList, i);
    // The animation step comes first so that the bounds set next are this frame's. Tiles whose
    // motion has ended keep their last drawn rectangle.
    JexConferenceTilesAnimationStep(&tile->animation, nowMs);
    // The picture follows the drawn rectangle; tiles without a place hide.
    JexVideoScreenSetBounds(tile->screen, tile->drawn[0], tile->drawn[1], tile->drawn[2],
                            tile->drawn[3], tile->depths[0] / 10.0);
    tile->screen->node.visible.store(tile->placement != 0);
    ApplyBorder(tiles, tile, nowMs * 1000000);
  }
  JexConferenceTilesDecorStep_(tiles, nowMs);
}

// ---------------------------------------------------------------- animation

JexConferenceTilesAnimation* JexConferenceTilesAnimationConstruct(
    JexConferenceTilesAnimation* animation, uint32_t count, const double* initial, double* target,
    double* values, void (*computeTarget)(void*), void (*apply)(void*), void* context,
    JexAllocator* allocator) {
  *animation = JexConferenceTilesAnimation{};
  if (!JexMotionConstruct(&animation->motion, initial, count, JexMotionProfileGetDefault(),
                          allocator)) {
    return nullptr;
  }
  animation->count = count;
  animation->target = target;
  animation->values = values;
  animation->computeTarget = computeTarget;
  animation->apply = apply;
  animation->context = context;
  return animation;
}

void JexConferenceTilesAnimationDestruct(JexConferenceTilesAnimation* animation) {
  JexMotionDestruct(&animation->motion);
}

void JexConferenceTilesAnimationRequest(JexConferenceTilesAnimation* animation, int64_t durationMs,
                                        bool jump) {
  // Only records the wish. A motion under way runs to its end first, and the next step then starts
  // the new one; several requests before that merge and the last duration and jump win.
  animation->startRequested = true;
  animation->durationMs = durationMs;
  animation->jump = jump;
}

// Returns true in the step in which the values come to rest with no further request waiting. An
// idle step returns false, as does the one that starts a motion.
bool JexConferenceTilesAnimationStep(JexConferenceTilesAnimation* animation, int64_t nowMs) {
  if (animation->running) {
    const bool complete = JexMotionStep(&animation->motion, (double)nowMs, animation->values);
    if (complete) animation->running = false;
    animation->apply(animation->context);
    return complete && !animation->startRequested;
  }
  if (!animation->startRequested) return false;
  // The request is cleared before the target is computed, so a request made from within that
  // callback would count as a new one.
  animation->startRequested = false;
  // Computing the target only now lets the motion head for the latest layout, even if the request
  // is older.
  animation->computeTarget(animation->context);
  // A jump, or a duration of zero, sets the motion and the values at once. The motion has to be
  // set too, so that the next one starts from the new position and not from the old.
  if (animation->jump || animation->durationMs <= 0) {
    JexMotionSet(&animation->motion, animation->target);
    memcpy(animation->values, animation->target, sizeof(double) * animation->count);
    animation->apply(animation->context);
    return true;
  }
  JexMotionStart(&animation->motion, (double)nowMs, (double)animation->durationMs,
                 animation->target);
  animation->running = true;
  return false;
}
