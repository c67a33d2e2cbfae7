// Dialog views and the two diagnostic windows drawn into them.
#include "jex/ui/jexdialogview.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/ui/jexfont.h"
#include "jex/ui/jexui.h"
#include "jex/ui/jexuilocked.h"

namespace {

const uint8_t kDialogBackground[3] = {240, 240, 240};
const uint8_t kDialogText[3] = {0, 0, 0};
const uint8_t kDialogWhite[3] = {255, 255, 255};
const uint8_t kDialogHeader[3] = {225, 225, 225};
// Items stack in draw order just above the view's plane.
constexpr double kDialogDepthStep = 1e-4;

// Moves the items bytewise into a larger array and frees the old one; on failure the old array
// stays in use. The old block is freed as count items, so it must have been allocated for exactly
// count, which holds as long as the pool grows by one each time it is full.
template <typename T>
bool DialogViewGrowPool(JexAllocator* allocator, T** items, uint32_t count, uint32_t capacity) {
  auto* grown = (T*)JexAllocatorAllocateArray(allocator, capacity, sizeof(T));
  if (!grown) return false;
  if (count) memcpy((void*)grown, (void*)*items, sizeof(T) * count);
  if (*items) JexAllocatorDeallocate(allocator, *items, sizeof(T) * count);
  *items = grown;
  return true;
}

// Window pixels (y down) to the view's plane (origin at the centre, y up).
void DialogViewToPlane(const JexDialogView* view, const JexRectangle* r, double out[4]) {
  // In a 200 x 100 view, the rectangle left 10, top 20, right 60, bottom 40 becomes -90, 10, -40,
  // 30: left, lower edge, right, upper edge.
  out[0] = r->left - view->width / 2.0;
  out[1] = view->height / 2.0 - r->bottom;
  out[2] = r->right - view->width / 2.0;
  out[3] = view->height / 2.0 - r->top;
}

// Counts the texts and boxes used so far together, so an item lies above everything added before
// it, whichever pool it comes from. The first item gets 0, and after one box and one text the next
// gets 0.0002.
double DialogViewDepth(const JexDialogView* view) {
  return (view->labelsUsed + view->boxesUsed) * kDialogDepthStep;
}

// Must run after each change of width or height. The projection spans the view's size in pixels,
// which is what lets DialogViewToPlane use one plane unit per pixel.
void DialogViewApply(JexDialogView* view) {
  const int32_t viewport[4] = {0, 0, view->width, view->height};
  JexSceneViewSetViewport(&view->sceneView, viewport);
  JexSceneViewSetProjection(&view->sceneView, view->width, view->height, -1, 1, true);
}

}  // namespace

JexDialogView* JexDialogViewConstruct(JexDialogView* view, int32_t width, int32_t height,
                                      JexAllocator* allocator) {
  // The zeroed fields are the empty pools: null arrays with counts of 0, which growing and
  // destruction both rely on.
  memset((void*)view, 0, sizeof(*view));
  view->allocator = allocator;
  view->width = width > 0 ? width : 1;
  view->height = height > 0 ? height : 1;
  if (!JexSceneViewConstruct(&view->sceneView, view, allocator)) return nullptr;
  if (!JexCriticalSectionConstruct(&view->lock)) {
    JexSceneViewDestruct(&view->sceneView);
    return nullptr;
  }
  JexFontConstruct(&view->font, nullptr, 0, allocator);  // empty before the font module
  JexSceneViewSetClearColor(&view->sceneView, kDialogBackground);
  DialogViewApply(view);
  return view;
}

// The nodes leave the root before they are destructed, and the scene view that owns the root goes
// last. Each array is freed by its count, because the pools never hold spare capacity.
void JexDialogViewDestruct(JexDialogView* view) {
  for (uint32_t i = 0; i < view->labelCount; i++) {
    JexSceneGroupRemoveNode(&view->sceneView.root, &view->labels[i]->node);
    JexSceneLabelDestruct(view->labels[i]);
    JexAllocatorDeallocate(view->allocator, view->labels[i], sizeof(JexSceneLabel));
    JexStringDestruct(&view->texts[i]);
  }
  for (uint32_t i = 0; i < view->boxCount; i++) {
    JexSceneGroupRemoveNode(&view->sceneView.root, &view->boxes[i]->node);
    JexVideoScreenDestruct(view->boxes[i]);
    JexAllocatorDeallocate(view->allocator, view->boxes[i], sizeof(JexVideoScreen));
  }
  if (view->labels) JexAllocatorDeallocate(view->allocator, view->labels, sizeof(void*) * view->labelCount);
  if (view->texts) JexAllocatorDeallocate(view->allocator, view->texts, sizeof(JexString) * view->labelCount);
  if (view->boxes) JexAllocatorDeallocate(view->allocator, view->boxes, sizeof(void*) * view->boxCount);
  JexSharedPtrDestruct(&view->font);
  JexCriticalSectionDestruct(&view->lock);
  JexSceneViewDestruct(&view->sceneView);
}

void JexDialogViewSetSize(JexDialogView* view, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  // Waits for a draw running on another thread, so the size does not change between two items of
  // the same draw.
  JexUiLocked locked(&view->lock);
  view->width = width;
  view->height = height;
  DialogViewApply(view);
}

// Enters the view's lock and leaves it held until JexDialogViewEnd, so each begin needs its end on
// every path. Only the used counts are reset; the pooled items stay, and the draw takes them again
// from index 0.
void JexDialogViewBegin(JexDialogView* view) {
  JexCriticalSectionEnter(&view->lock);
  view->labelsUsed = view->boxesUsed = 0;
}

bool JexDialogViewAddText(JexDialogView* view, const JexRectangle* rect, const char* text,
                          const uint8_t rgb[3], int32_t alignment) {
  // An empty text or rectangle counts as drawn and takes no label, so the pool index counts only
  // the texts really placed.
  if (!text || !*text || rect->right <= rect->left || rect->bottom <= rect->top) return true;
  if (view->labelsUsed == view->labelCount) {
    // One more label (the pool keeps its labels for the following draws).
    auto* label = (JexSceneLabel*)JexAllocatorAllocate(view->allocator, sizeof(JexSceneLabel));
    if (!label) return false;
    if (!JexSceneLabelConstruct(label, view->allocator)) {
      JexAllocatorDeallocate(view->allocator, label, sizeof(JexSceneLabel));
      return false;
    }
    // Hidden before it joins the scene, so the render thread cannot show the label until its text
    // and bounds are set.
    label->node.pickable.store(false);
    label->node.visible.store(false);
    if (!JexSceneGroupAddNode(&view->sceneView.root, &label->node)) {
      JexSceneLabelDestruct(label);
      JexAllocatorDeallocate(view->allocator, label, sizeof(JexSceneLabel));
      return false;
    }
    // Labels and texts are parallel arrays sharing one count. Both new arrays are allocated before
    // either old one is given up, so a failure leaves the pool as it was.
    const uint32_t n = view->labelCount;
    auto* labels = (JexSceneLabel**)JexAllocatorAllocateArray(view->allocator, n + 1, sizeof(void*));
    auto* texts = (JexString*)JexAllocatorAllocateArray(view->allocator, n + 1, sizeof(JexString));
    if (!labels || !texts) {
      if (labels) JexAllocatorDeallocate(view->allocator, labels, sizeof(void*) * (n + 1));
      if (texts) JexAllocatorDeallocate(view->allocator, texts, sizeof(JexString) * (n + 1));
      JexSceneGroupRemoveNode(&view->sceneView.root, &label->node);
      JexSceneLabelDestruct(label);
      JexAllocatorDeallocate(view->allocator, label, sizeof(JexSceneLabel));
      return false;
    }
    if (n) {
      memcpy((void*)labels, (void*)view->labels, sizeof(void*) * n);
      // The strings move bytewise and the old array is freed without destructing them, which
      // leaves each string with a single owner.
      memcpy((void*)texts, (void*)view->texts, sizeof(JexString) * n);
      JexAllocatorDeallocate(view->allocator, view->labels, sizeof(void*) * n);
      JexAllocatorDeallocate(view->allocator, view->texts, sizeof(JexString) * n);
    }
    view->labels = labels;
    view->texts = texts;
    view->labels[n] = label;
    JexStringConstructDefault(&view->texts[n], view->allocator);
    view->labelCount = n + 1;
  }
  const uint32_t i = view->labelsUsed;
  JexSceneLabel* label = view->labels[i];
  // The comparison reads three bytes starting at r, so the run must hold its colour as consecutive
  // bytes. A label without runs gives null and is always laid out.
  const uint8_t* current = label->runCount ? &label->runs[0].r : nullptr;
  // The i-th text is compared with what the i-th label showed in the draw before. A steady order
  // of items therefore saves layouts, while a text added near the front shifts the later ones and
  // makes them differ.
  if (JexStringCompareCStr(&view->texts[i], text) != 0 || !current ||
      memcmp(current, rgb, 3) != 0) {
    JexSceneTextRun run;
    if (!JexSceneTextRunConstruct(&run, text, &view->font, rgb, view->allocator)) return false;
    const bool set = JexSceneLabelSetRuns(label, &run, 1);
    JexSceneTextRunDestruct(&run);
    if (!set || !JexStringAssignCStr(&view->texts[i], text)) return false;
  }
  double p[4];
  DialogViewToPlane(view, rect, p);
  JexSceneLabelSetAlignment(label, alignment);
  // Bounds and depth are set even for an unchanged text, since the item may have moved or have
  // another number of items below it. The depth is read before labelsUsed goes up.
  JexSceneLabelSetBounds(label, p[0], p[1], p[2], p[3], DialogViewDepth(view));
  label->node.visible.store(true);
  view->labelsUsed++;
  return true;
}

// Works like JexDialogViewAddText, but has no cached content to compare: colour, bounds and depth
// are set on each call.
bool JexDialogViewAddBox(JexDialogView* view, const JexRectangle* rect, const uint8_t rgb[3]) {
  if (rect->right <= rect->left || rect->bottom <= rect->top) return true;
  if (view->boxesUsed == view->boxCount) {
    auto* box = (JexVideoScreen*)JexAllocatorAllocate(view->allocator, sizeof(JexVideoScreen));
    if (!box) return false;
    if (!JexVideoScreenConstruct(box, view->allocator)) {
      JexAllocatorDeallocate(view->allocator, box, sizeof(JexVideoScreen));
      return false;
    }
    box->node.pickable.store(false);
    box->node.visible.store(false);
    const bool added = JexSceneGroupAddNode(&view->sceneView.root, &box->node);
    // The array grows only once the node is in the scene, so a failure here has to take the node
    // out again, and only if it was added.
    if (!added ||
        !DialogViewGrowPool(view->allocator, &view->boxes, view->boxCount, view->boxCount + 1)) {
      if (added) JexSceneGroupRemoveNode(&view->sceneView.root, &box->node);
      JexVideoScreenDestruct(box);
      JexAllocatorDeallocate(view->allocator, box, sizeof(JexVideoScreen));
      return false;
    }
    view->boxes[view->boxCount++] = box;
  }
  JexVideoScreen* box = view->boxes[view->boxesUsed];
  double p[4];
  DialogViewToPlane(view, rect, p);
  JexVideoScreenSetBackgroundColor(box, rgb);
  JexVideoScreenSetBounds(box, p[0], p[1], p[2], p[3], DialogViewDepth(view));
  box->node.visible.store(true);
  view->boxesUsed++;
  return true;
}

// A draw of 5 texts after one of 8 hides labels 5 to 7 and keeps them for later draws. An item
// whose add failed was not counted, so it is hidden here unless a later item took its place.
void JexDialogViewEnd(JexDialogView* view) {
  for (uint32_t i = view->labelsUsed; i < view->labelCount; i++) {
    view->labels[i]->node.visible.store(false);
  }
  for (uint32_t i = view->boxesUsed; i < view->boxCount; i++) {
    view->boxes[i]->node.visible.store(false);
  }
  JexCriticalSectionLeave(&view->lock);
}

// The limit is the pool's size, not the number used, so a label hidden since an earlier draw can
// be returned too.
JexSceneLabel* JexDialogViewGetText_(JexDialogView* view, uint32_t i) {
  return i < view->labelCount ? view->labels[i] : nullptr;
}

JexVideoScreen* JexDialogViewGetBox_(JexDialogView* view, uint32_t i) {
  return i < view->boxCount ? view->boxes[i] : nullptr;
}

// ---------------------------------------------------------------- statistics

namespace {

// The control's rectangle in window pixels: its own inside its parents'.
JexRectangle StatisticsAbsolute(const JexStatisticsDialog* dialog,
                                const JexStatisticsDialogControl* c) {
  // Adds the left and top of each parent: a control at 5, 5 to 25, 15 in a parent at 100, 50 ends
  // up at 105, 55 to 125, 65. Parent 0 or an unknown parent ends the walk, and the limit of 8
  // levels stops it if parents form a loop.
  JexRectangle r = c->rect;
  int32_t parent = c->parent;
  for (int depth = 0; parent != 0 && depth < 8; depth++) {
    const JexStatisticsDialogControl* p = JexStatisticsDialogFindControl_(dialog, parent);
    if (!p) break;
    r.left += p->rect.left;
    r.right += p->rect.left;
    r.top += p->rect.top;
    r.bottom += p->rect.top;
    parent = p->parent;
  }
  return r;
}

}  // namespace

bool JexStatisticsDialogDraw(JexStatisticsDialog* dialog, JexDialogView* view,
                             uint32_t* rowsDrawn) {
  // Collects the result of each item with &=, which still makes the call once whole is false. One
  // failed item therefore neither stops the rest nor skips the end that releases the view's lock.
  bool whole = true;
  uint32_t rows = 0;
  JexDialogViewBegin(view);
  {
    // The dialog's lock is taken inside the view's lock, as in JexAudioDebugDialogDraw; keep this
    // order, since taking them the other way round elsewhere could deadlock. The block releases it
    // before the view's.
    JexUiLocked locked(&dialog->lock);
    // The height of a text row in pixels, cut to a whole number: a scale of 1.25 gives 20.
    const int32_t line = (int32_t)(16 * dialog->scale);
    for (uint32_t i = 0; i < dialog->controlCount; i++) {
      const JexStatisticsDialogControl* c = &dialog->controls[i];
      // List controls have no caption to draw here; the second loop paints them, after the other
      // texts and so above them.
      if (strcmp(c->className, "SysListView32") == 0) continue;
      JexRectangle r = StatisticsAbsolute(dialog, c);
      // A group's caption runs along its upper edge.
      if (strcmp(c->className, "BUTTON") == 0) r = {r.left + 6, r.top, r.right - 6, r.top + line};
      whole &= JexDialogViewAddText(view, &r, c->text, kDialogText, JEX_SCENELABEL_ALIGN_LEFT);
    }
    for (const JexStatisticsDialogList& list : dialog->lists) {
      const JexStatisticsDialogControl* c = JexStatisticsDialogFindControl_(dialog, list.id);
      if (!c) continue;
      const JexRectangle box = StatisticsAbsolute(dialog, c);
      whole &= JexDialogViewAddBox(view, &box, kDialogWhite);
      JexRectangle header = {box.left, box.top, box.right, box.top + line};
      whole &= JexDialogViewAddBox(view, &header, kDialogHeader);
      int32_t x = box.left;
      for (uint32_t k = 0; k < list.columnCount && x < box.right; k++) {
        const int32_t w = (int32_t)(list.columns[k].width * dialog->scale);
        // The cell keeps 2 pixels free on either side and ends at the box's edge. A column of 4
        // pixels or less leaves no width, which JexDialogViewAddText accepts without drawing
        // anything.
        const JexRectangle cell = {x + 2, header.top, std::min(x + w, box.right) - 2, header.bottom};
        whole &= JexDialogViewAddText(view, &cell, list.columns[k].title, kDialogText,
                                      JEX_SCENELABEL_ALIGN_LEFT);
        x += w;
      }
      for (uint32_t row = 0; row < list.rowCount; row++) {
        const int32_t top = header.bottom + (int32_t)row * line;
        // Only whole rows are drawn. For a box from 100 to 180 with a line of 16, the header ends
        // at 116 and rows start at 116, 132, 148 and 164, so 4 fit.
        if (top + line > box.bottom) break;  // the rows that fit
        x = box.left;
        for (uint32_t k = 0; k < list.columnCount && x < box.right; k++) {
          const int32_t w = (int32_t)(list.columns[k].width * dialog->scale);
          const JexRectangle cell = {x + 2, top, std::min(x + w, box.right) - 2, top + line};
          whole &= JexDialogViewAddText(view, &cell, list.rows[row].cells[k], kDialogText,
                                        JEX_SCENELABEL_ALIGN_LEFT);
          x += w;
        }
        rows++;
      }
    }
  }
  JexDialogViewEnd(view);
  if (rowsDrawn) *rowsDrawn = rows;
  return whole;
}

// ---------------------------------------------------------------- audio debug

JexRectangle JexAudioDebugDialogBarRect(const JexAudioDebugDialog* dialog, uint32_t i) {
  // The bar is the control after the buffer's name (ids 205, 213, ...).
  const JexAudioDebugDialogControl* c =
      JexAudioDebugDialogFindControl_(dialog, 205 + 8 * (int32_t)i);
  // A missing control gives an empty rectangle, which JexDialogViewAddBox skips while reporting
  // success.
  return c ? c->rect : JexRectangle{0, 0, 0, 0};
}

bool JexAudioDebugDialogDraw(JexAudioDebugDialog* dialog, JexDialogView* view) {
  bool whole = true;
  JexDialogViewBegin(view);
  {
    JexUiLocked locked(&dialog->lock);
    for (uint32_t i = 0; i < dialog->controlCount; i++) {
      const JexAudioDebugDialogControl* c = &dialog->controls[i];
      whole &= JexDialogViewAddText(view, &c->rect, c->text, kDialogText, JEX_SCENELABEL_ALIGN_LEFT);
    }
    for (uint32_t i = 0; i < JEX_AUDIODEBUGDIALOG_ROWS; i++) {
      const JexAudioDebugDialogBar& bar = dialog->bars[i];
      const JexRectangle track = JexAudioDebugDialogBarRect(dialog, i);
      whole &= JexDialogViewAddBox(view, &track, kDialogWhite);
      // Leaves just the white track for an empty bar, and keeps a range of 0 or less out of the
      // division below.
      if (bar.rangeMax <= 0 || bar.position <= 0) continue;
      const int64_t position = std::min(bar.position, bar.rangeMax);
      JexRectangle fill = track;
      // The product is taken in 64 bits so that a large position cannot overflow it. For a track
      // from 10 to 110, position 50 of 200 fills 25 pixels and ends at 35; the clamp above keeps
      // the fill inside the track.
      fill.right = track.left + (int32_t)((int64_t)(track.right - track.left) * position / bar.rangeMax);
      whole &= JexDialogViewAddBox(view, &fill, bar.color);
    }
  }
  JexDialogViewEnd(view);
  return whole;
}

void JexAudioDebugDialogGetSize(const JexAudioDebugDialog* dialog, int32_t* width,
                                int32_t* height) {
  // Takes the furthest right and lower edges plus a margin of 8 pixels: right edges of 300 and 420
  // give a width of 428. Starting from 1 keeps the size positive for a dialog without controls.
  int32_t w = 1, h = 1;
  for (uint32_t i = 0; i < dialog->controlCount; i++) {
    w = std::max(w, dialog->controls[i].rect.right + 8);
    h = std::max(h, dialog->controls[i].rect.bottom + 8);
  }
  *width = w;
  *height = h;
}

// ---------------------------------------------------------------- windows

namespace {

constexpr uint32_t kDialogWindowFrameRate = 10;

// Only records that the window went. The scene keeps running and the owner still has to call
// JexDialogWindowClose to release everything.
void DialogWindowOnEvent(JexWindow*, uint32_t event, void*, void* userData) {
  auto* w = static_cast<JexDialogWindow*>(userData);
  if (event == JEX_WINDOW_EVENT_DESTROY) w->destroyed.store(true);
}

void DialogWindowPreRender(JexScene*, uint32_t, void* userData) {
  auto* w = static_cast<JexDialogWindow*>(userData);
  // The draw's result is ignored, so a frame with items left out is shown all the same. Without a
  // callback the view keeps its present content.
  if (w->draw) w->draw(w->model, &w->view);
}

void DialogWindowReadBack(JexScene*, const uint8_t* rgba, uint32_t width, uint32_t height,
                          uint32_t, void* userData) {
  auto* w = static_cast<JexDialogWindow*>(userData);
  const JexSizeT bytes = (JexSizeT)width * height * 4;
  {
    JexUiLocked locked(&w->lock);
    // Compares bytes, not dimensions: going from 20 x 10 to 10 x 20 reuses the buffer, and the
    // width and height stored below tell how to read it.
    if (bytes != w->pixelBytes) {
      // Only a new size allocates.
      auto* grown = (uint8_t*)JexAllocatorAllocate(w->allocator, bytes);
      // Without memory the previous frame and its size stay readable, and this frame is neither
      // counted nor put into the window.
      if (!grown) return;
      if (w->pixels) JexAllocatorDeallocate(w->allocator, w->pixels, w->pixelBytes);
      w->pixels = grown;
      w->pixelBytes = bytes;
    }
    memcpy(w->pixels, rgba, bytes);
    w->pixelWidth = width;
    w->pixelHeight = height;
  }
  // Counted once the pixels are stored, so a reader that sees the count rise can find this frame
  // or a newer one. After the window went, frames are still kept and counted but no longer put
  // into it.
  w->presented.fetch_add(1);
  if (!w->destroyed.load()) JexWindowX11PutPixels_(&w->window, rgba, width, height);
}

bool DialogWindowMakeScene(JexDialogWindow* w, int32_t width, int32_t height) {
  const JexSceneConfig config = {true, true, false, true, kDialogWindowFrameRate};
  if (!JexSceneImplCreate(&w->scene, (uint32_t)width, (uint32_t)height, 1.0f, &config, w,
                          w->allocator)) {
    return false;
  }
  // The callbacks are set before the start, so that the first frame already draws the model and is
  // read back.
  JexSceneSetCallbacks(&w->scene, DialogWindowPreRender, DialogWindowReadBack);
  if (!JexSceneAddView(&w->scene, &w->view.sceneView) || !JexSceneStart(&w->scene)) {
    JexSceneRemoveView(&w->scene, &w->view.sceneView);
    JexSceneDestruct(&w->scene);
    return false;
  }
  // Set only when everything succeeded; after a failure DialogWindowEndScene has nothing to undo.
  w->sceneMade = true;
  return true;
}

// Undoes DialogWindowMakeScene in reverse order. It may be called without a scene, as happens when
// a window is closed after a failed resize.
void DialogWindowEndScene(JexDialogWindow* w) {
  if (!w->sceneMade) return;
  JexSceneStop(&w->scene);
  JexSceneRemoveView(&w->scene, &w->view.sceneView);
  JexSceneDestruct(&w->scene);
  w->sceneMade = false;
}

}  // namespace

JexDialogWindow* JexDialogWindowOpen(JexDialogWindow* w, const char* title, int32_t width,
                                     int32_t height, JexDialogWindowDraw draw, void* model,
                                     JexAllocator* allocator) {
  memset((void*)w, 0, sizeof(*w));
  // The atomics get their start values by placement new, after the memset that clears the whole
  // structure.
  new (&w->presented) std::atomic<uint32_t>(0);
  new (&w->destroyed) std::atomic<bool>(false);
  w->allocator = allocator;
  w->draw = draw;
  w->model = model;
  if (width <= 0 || height <= 0) return nullptr;
  // Declared ahead of the first goto, because C++ forbids a jump past an initialised variable into
  // its scope.
  JexLogCategory category = JexUiGetCategory();
  // The window holds a start of the user interface module for its life, so
  // that the window layer runs (and ends) whoever else uses it.
  if (!JexUiInitialize()) return nullptr;
  if (!JexStringConstructDefault(&w->title, allocator)) goto noTitle;
  if (!JexStringAssignCStr(&w->title, title ? title : "")) goto noLock;
  if (!JexCriticalSectionConstruct(&w->lock)) goto noLock;
  if (!JexDialogViewConstruct(&w->view, width, height, allocator)) goto noView;
  if (!JexWindowConstructTitled(&w->window, title, width, height, DialogWindowOnEvent, w,
                                allocator)) {
    JEX_LOG_WARNING(category, "No window for \"%s\"", JexStringGetCStr(&w->title));
    goto noWindow;
  }
  if (!DialogWindowMakeScene(w, width, height)) {
    JEX_LOG_WARNING(category, "No scene to draw \"%s\"", JexStringGetCStr(&w->title));
    goto noScene;
  }
  JexWindowShow(&w->window);
  return w;
// The labels run in the reverse order of construction, each falling through to the next, so a
// failure undoes just the steps that had succeeded. A new step needs its own label at the matching
// place.
noScene:
  JexWindowDestruct(&w->window);
noWindow:
  JexDialogViewDestruct(&w->view);
noView:
  JexCriticalSectionDestruct(&w->lock);
noLock:
  JexStringDestruct(&w->title);
noTitle:
  JexUiUninitialize();
  return nullptr;
}

// The scene must end first: its callbacks use the view, the lock, the pixels and the window
// released below. The start of the user interface module is given back last, since the window
// layer needs it until then. Call this only after a successful open, which has cleaned up after
// itself otherwise.
void JexDialogWindowClose(JexDialogWindow* w) {
  DialogWindowEndScene(w);
  JexWindowDestruct(&w->window);
  JexDialogViewDestruct(&w->view);
  if (w->pixels) JexAllocatorDeallocate(w->allocator, w->pixels, w->pixelBytes);
  w->pixels = nullptr;
  JexCriticalSectionDestruct(&w->lock);
  JexStringDestruct(&w->title);
  JexUiUninitialize();
}

bool JexDialogWindowSetSize(JexDialogWindow* w, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  // The scene's drawable has a fixed size: it is made again.
  DialogWindowEndScene(w);
  // The view is resized while it belongs to no scene, and before the new scene, made at the same
  // size, begins to draw it.
  JexDialogViewSetSize(&w->view, width, height);
  if (!w->destroyed.load()) JexWindowSetClientSize(&w->window, width, height);
  if (!DialogWindowMakeScene(w, width, height)) {
    JEX_LOG_WARNING(JexUiGetCategory(), "No scene to draw \"%s\" at %d x %d",
                    JexStringGetCStr(&w->title), width, height);
    // The old scene is already gone, so the window stays open without drawing; a later call with a
    // size that works starts it again.
    return false;
  }
  return true;
}

bool JexDialogWindowIsOpen(JexDialogWindow* w) { return !w->destroyed.load(); }

bool JexDialogWindowGetPixel_(JexDialogWindow* w, int32_t x, int32_t y, uint8_t rgba[4]) {
  JexUiLocked locked(&w->lock);
  if (!w->pixels || x < 0 || y < 0 || (uint32_t)x >= w->pixelWidth ||
      (uint32_t)y >= w->pixelHeight) {
    return false;
  }
  // Rows are stored bottom first, so y is flipped: in a frame 100 pixels high, y = 0 reads stored
  // row 99. The range check above also keeps this index inside the buffer.
  memcpy(rgba, w->pixels + ((size_t)(w->pixelHeight - 1 - y) * w->pixelWidth + x) * 4, 4);
  return true;
}
