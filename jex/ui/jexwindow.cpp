// Render windows: construction, the event relay and the window operations.
#include "jex/ui/jexwindow.h"

#include <string.h>

#include "jex/ui/jexdirectxrenderer.h"
#include "jex/ui/jexui.h"
#include "jex/utils/jexutf.h"

namespace {

// Adding 0.5 before the cast rounds positive values to the nearest: 10 at scale 1.25 is 12.5 and
// becomes 13.
int32_t ToPixels_(int32_t logical, float scale) { return (int32_t)((float)logical * scale + 0.5f); }

// Scales each edge by itself, in the direction chosen by toPixels, so neighbouring rectangles that
// share an edge still share it afterwards.
void ScaleRect_(const JexRectangle* in, float scale, JexRectangle* out, bool toPixels) {
  auto f = toPixels ? ToPixels_ : JexWindowToLogical_;
  out->left = f(in->left, scale);
  out->top = f(in->top, scale);
  out->right = f(in->right, scale);
  out->bottom = f(in->bottom, scale);
}

void Emit_(JexWindow* w, uint32_t event, void* data) {
  // Read atomically: the destruct clears it while the message loop may be
  // delivering an event on its own thread.
  if (JexWindowEventCallback callback = __atomic_load_n(&w->eventCallback, __ATOMIC_ACQUIRE))
    callback(w, event, data, w->userData);
}

// The event lives on this stack frame, so a callback must copy what it wants to keep.
void EmitSize_(JexWindow* w, bool notSizing, bool maximised) {
  JexWindowSizeEvent e = {notSizing, maximised};
  Emit_(w, JEX_WINDOW_EVENT_SIZE, &e);
}

void EmitMove_(JexWindow* w) {
  JexWindowMoveEvent e = {true};
  Emit_(w, JEX_WINDOW_EVENT_MOVE, &e);
}

int32_t WindowWidth_(const JexRectangle* r) { return r->right - r->left; }
int32_t WindowHeight_(const JexRectangle* r) { return r->bottom - r->top; }

// Children follow a resize of this window by their anchor flags.
void MoveChildren_(JexWindow* w, int32_t dx, int32_t dy) {
  // Flag 0x4 alone moves the child sideways, and with 0x8 it stretches it: for dx = 20, a child at
  // 10..50 goes to 30..70 or to 10..70. Without 0x4 it stays put horizontally. 0x2 and 0x1 work
  // the same way vertically.
  for (uint32_t i = 0; i < w->children.count; ++i) {
    JexWindow* c = w->children.items[i];
    JexRectangle r = c->windowRect;
    if (c->anchorFlags & 0x4) {
      if (c->anchorFlags & 0x8) {
        r.right += dx;
      } else {
        r.left += dx;
        r.right += dx;
      }
    }
    if (c->anchorFlags & 0x2) {
      if (c->anchorFlags & 0x1) {
        r.bottom += dy;
      } else {
        r.top += dy;
        r.bottom += dy;
      }
    }
    JexWindowSetRect(c, &r);
  }
}

void PointerEvent_(JexWindow* w, const JexWindowMessage* m, int32_t action, int32_t button,
                   int32_t clicks, JexWindowPointerEvent* e) {
  // Zeroing first leaves wheelSteps at 0 for events that have no wheel. The action codes passed in
  // are 0 down, 1 up, 2 move and 3 wheel.
  memset(e, 0, sizeof *e);
  e->action = action;
  e->button = button;
  e->clicks = clicks;
  e->x = JexWindowToLogical_(m->x, w->scale);
  e->y = JexWindowToLogical_(m->y, w->scale);
  e->shift = m->shift;
  e->control = m->control;
  e->alt = m->alt;
}

// Keeps the client area at aspectWidth : aspectHeight while a border is
// dragged; the frame thickness stays.
void KeepAspect_(JexWindow* w, JexRectangle* drag, int32_t edge) {
  // A zero side means there is no ratio to keep, and it would be a divisor below.
  if (w->aspectWidth == 0 || w->aspectHeight == 0) return;
  // The stored rectangles are logical but drag is in pixels, so the frame thickness is converted
  // first.
  int32_t frameW = ToPixels_(WindowWidth_(&w->windowRect) - WindowWidth_(&w->clientRect), w->scale);
  int32_t frameH =
      ToPixels_(WindowHeight_(&w->windowRect) - WindowHeight_(&w->clientRect), w->scale);
  // 64-bit, so the products with the aspect numbers do not overflow. A drag smaller than the frame
  // counts as an empty client area.
  int64_t cw = WindowWidth_(drag) - frameW, ch = WindowHeight_(drag) - frameH;
  if (cw < 0) cw = 0;
  if (ch < 0) ch = 0;
  int64_t aw = w->aspectWidth, ah = w->aspectHeight;
  // Edge 0 lets the width lead, edge 1 the height; for other edges the picture grows to cover
  // both. At 16:9 a client area of 800 x 600 becomes 800 x 450, 1066 x 600 and 1066 x 600.
  if (edge == 0) {
    ch = cw * ah / aw;
  } else if (edge == 1) {
    cw = ch * aw / ah;
  } else if (cw * ah < ch * aw) {
    cw = ch * aw / ah;  // too narrow for the ratio: widen
  } else {
    ch = cw * ah / aw;
  }
  // The top left corner stays; only the right and bottom edges are rebuilt, with the frame added
  // back.
  drag->right = drag->left + (int32_t)cw + frameW;
  drag->bottom = drag->top + (int32_t)ch + frameH;
}

}  // namespace

// A scale of zero or less counts as 1, which avoids the division by zero. At scale 1.5, 150 pixels
// give 100.
int32_t JexWindowToLogical_(int32_t pixels, float scale) {
  return (int32_t)((float)pixels / (scale > 0 ? scale : 1.0f) + 0.5f);
}

// Updates the window's record first and then emits, so callbacks see the new state. The result is
// 1 for a close request and 0 for everything else.
int32_t JexWindowHandleMessage_(JexWindow* w, JexWindowMessage* m) {
  float s = w->scale;
  switch (m->kind) {
    case JEX_WINDOW_MESSAGE_SIZE: {
      JexRectangle old = w->clientRect;
      w->clientRect = {0, 0, JexWindowToLogical_(m->width, s), JexWindowToLogical_(m->height, s)};
      int32_t dx = WindowWidth_(&w->clientRect) - WindowWidth_(&old),
              dy = WindowHeight_(&w->clientRect) - WindowHeight_(&old);
      // Children move before the size event goes out; dx and dy are logical units.
      if (w->children.count) MoveChildren_(w, dx, dy);
      if (dx != 0 || dy != 0) {
        // During a drag the event is marked as not final. The flag set after it makes the end of
        // the drag send a final one.
        EmitSize_(w, !w->inSizeMove, m->maximised);
        w->resizedDuringMove = true;
      }
      return 0;
    }
    case JEX_WINDOW_MESSAGE_POSITION: {
      JexRectangle old = w->windowRect;
      ScaleRect_(&m->rect, s, &w->windowRect, false);
      bool sameSize = WindowWidth_(&old) == WindowWidth_(&w->windowRect) &&
                      WindowHeight_(&old) == WindowHeight_(&w->windowRect);
      // Dragging the left or top border changes the position too, so only a change of place at
      // equal size counts as a move.
      if (sameSize && (old.left != w->windowRect.left || old.top != w->windowRect.top)) {
        JexWindowMoveEvent e = {!w->inSizeMove};
        Emit_(w, JEX_WINDOW_EVENT_MOVE, &e);
        w->movedDuringMove = true;
      }
      return 0;
    }
    case JEX_WINDOW_MESSAGE_ENTER_SIZE_MOVE:
      w->inSizeMove = true;
      w->resizedDuringMove = w->movedDuringMove = false;
      return 0;
    case JEX_WINDOW_MESSAGE_EXIT_SIZE_MOVE:
    // A scale change shares this path: it also ends a drag and reports the resulting size.
    case JEX_WINDOW_MESSAGE_SCALE: {
      JexRectangle old = w->clientRect;
      if (m->kind == JEX_WINDOW_MESSAGE_SCALE) {
        // 96 dpi is scale 1, so 144 gives 1.5. The local s must follow, because the client size
        // below is converted with it.
        w->scale = m->dpi / 96.0f;
        s = w->scale;
        JexWindowMove_(w, &m->rect, false);
      }
      if (m->width > 0 || m->height > 0)
        w->clientRect = {0, 0, JexWindowToLogical_(m->width, s), JexWindowToLogical_(m->height, s)};
      w->inSizeMove = false;
      // A child window updates its record but sends neither scale nor final size and move events.
      if (w->parentHwnd) return 0;
      if (m->kind == JEX_WINDOW_MESSAGE_SCALE) {
        float scale = w->scale;
        Emit_(w, JEX_WINDOW_EVENT_SCALE, &scale);
      }
      bool changed = WindowWidth_(&old) != WindowWidth_(&w->clientRect) ||
                     WindowHeight_(&old) != WindowHeight_(&w->clientRect);
      // One closing event at most: a resize outranks a move. Comparing with the old client area
      // also catches a size changed only by the new scale.
      if (changed || w->resizedDuringMove)
        EmitSize_(w, true, false);
      else if (w->movedDuringMove)
        EmitMove_(w);
      return 0;
    }
    case JEX_WINDOW_MESSAGE_SIZING:
      // Modes 1 and 2 overwrite the dragged rectangle with the present one, so the size cannot
      // change. Mode 3 keeps the ratio, mode 5 asks the callback, and other modes accept the drag
      // as it is.
      if (w->sizingMode == 1 || w->sizingMode == 2) {
        ScaleRect_(&w->windowRect, s, &m->rect, true);
      } else if (w->sizingMode == 3) {
        KeepAspect_(w, &m->rect, m->edge);
      } else if (w->sizingMode == 5) {
        JexWindowSizingEvent e;
        memset(&e, 0, sizeof e);
        ScaleRect_(&m->rect, s, &e.rect, false);
        JexRectangle before = e.rect;
        e.edge = m->edge;
        Emit_(w, JEX_WINDOW_EVENT_SIZING, &e);
        // Written back only if the callback changed it, since the round trip can shift pixels: at
        // scale 1.5, 100 becomes 67 and then 101.
        if (memcmp(&before, &e.rect, sizeof before) != 0) ScaleRect_(&e.rect, s, &m->rect, true);
      }
      return 0;
    case JEX_WINDOW_MESSAGE_KEY_DOWN: {
      JexWindowKeyEvent e = {0, m->key, m->repeat & 0xFF};
      Emit_(w, JEX_WINDOW_EVENT_KEY_DOWN, &e);
      return 0;
    }
    case JEX_WINDOW_MESSAGE_KEY_UP: {
      JexWindowKeyEvent e = {1, m->key, 1};
      Emit_(w, JEX_WINDOW_EVENT_KEY_UP, &e);
      // These keys produce no character, so they are also sent as text events, after the key-up
      // event. Code 0 means the key has no such event.
      int32_t code = 0;
      switch (m->key) {
        case JEX_WINDOW_KEY_INSERT: code = 5; break;
        case JEX_WINDOW_KEY_DELETE: code = 7; break;
        case JEX_WINDOW_KEY_LEFT: code = 8; break;
        case JEX_WINDOW_KEY_RIGHT: code = 9; break;
        case JEX_WINDOW_KEY_HOME: code = 10; break;
        case JEX_WINDOW_KEY_END: code = 11; break;
        default: break;
      }
      if (code) {
        JexWindowTextEvent t = {code, nullptr};
        Emit_(w, JEX_WINDOW_EVENT_TEXT, &t);
      }
      return 0;
    }
    case JEX_WINDOW_MESSAGE_CHARACTER: {
      // A text event carries either a nonzero code with null text, or code 0 with text.
      JexWindowTextEvent t = {0, nullptr};
      char text[8] = {};
      switch (m->character) {
        case JEX_WINDOW_KEY_BACK: t.code = 6; break;
        case JEX_WINDOW_KEY_TAB: t.code = 3; break;
        case JEX_WINDOW_KEY_RETURN: t.code = 1; break;
        case JEX_WINDOW_KEY_ESCAPE: t.code = 2; break;
        default:
          // One byte is held back so that the zeroed buffer stays terminated. A character that
          // cannot be encoded sends no event. The text is valid only during the callback.
          if (JexUtf8EncodeChar(m->character, text, sizeof text - 1) == 0) return 0;
          t.text = text;
      }
      Emit_(w, JEX_WINDOW_EVENT_TEXT, &t);
      return 0;
    }
    case JEX_WINDOW_MESSAGE_BUTTON_DOWN:
    case JEX_WINDOW_MESSAGE_DOUBLE_CLICK: {
      JexWindowPointerEvent e;
      bool twice = m->kind == JEX_WINDOW_MESSAGE_DOUBLE_CLICK;
      PointerEvent_(w, m, 0, m->button, twice ? 2 : 1, &e);
      // Remembers where a drag starts; pointer moves with the left button held are measured from
      // here.
      if (m->button == 1 && !twice) {
        w->lastPointerX = e.x;
        w->lastPointerY = e.y;
      }
      Emit_(w, JEX_WINDOW_EVENT_BUTTON_DOWN, &e);
      return 0;
    }
    case JEX_WINDOW_MESSAGE_BUTTON_UP: {
      JexWindowPointerEvent e;
      PointerEvent_(w, m, 1, m->button, 0, &e);
      Emit_(w, JEX_WINDOW_EVENT_BUTTON_UP, &e);
      return 0;
    }
    case JEX_WINDOW_MESSAGE_POINTER_MOVE: {
      JexWindowPointerEvent e;
      PointerEvent_(w, m, 2, 0, 0, &e);
      if (m->leftHeld) {
        // Adds up the steps: a press at 100 followed by moves to 110 and 125 adds 10 and 15. The
        // last position must advance each time, or distance would be counted twice.
        w->dragOffsetX += e.x - w->lastPointerX;
        w->dragOffsetY += e.y - w->lastPointerY;
        w->lastPointerX = e.x;
        w->lastPointerY = e.y;
      }
      Emit_(w, JEX_WINDOW_EVENT_POINTER_MOVE, &e);
      return 0;
    }
    case JEX_WINDOW_MESSAGE_WHEEL: {
      // Wheel positions arrive in screen pixels, unlike those of the other pointer messages. The
      // client area's corner is subtracted in a copy, so the caller's message keeps its values.
      JexWindowMessage client = *m;
      JexRectangle screen;
      JexWindowGetScreenRect(w, &screen);
      client.x = m->x - ToPixels_(screen.left, s);
      client.y = m->y - ToPixels_(screen.top, s);
      JexWindowPointerEvent e;
      PointerEvent_(w, &client, 3, 0, 0, &e);
      // Whole steps only: 240 gives 2, -120 gives -1 and 60 gives 0.
      e.wheelSteps = m->wheelDelta / 120;
      Emit_(w, JEX_WINDOW_EVENT_WHEEL, &e);
      return 0;
    }
    case JEX_WINDOW_MESSAGE_PAINT:
    case JEX_WINDOW_MESSAGE_TIMER:
      Emit_(w, JEX_WINDOW_EVENT_PAINT, nullptr);
      return 0;
    case JEX_WINDOW_MESSAGE_CLOSE:
      // No event is sent; the result 1 leaves the decision to the caller.
      return 1;
    case JEX_WINDOW_MESSAGE_DESTROY:
      if (w->threadStarted) {
        // The flag must be set before the semaphore is released, so that the woken thread sees it.
        // The join comes before hwnd is cleared, so the render thread has ended by the time the
        // handle goes.
        __atomic_store_n(&w->stopping, true, __ATOMIC_RELEASE);
        JexSemaphoreRelease(&w->wakeSemaphore);
        JexThreadJoin(&w->renderThread);
      }
      __atomic_store_n(&w->hwnd, (void*)nullptr, __ATOMIC_RELEASE);
      Emit_(w, JEX_WINDOW_EVENT_DESTROY, nullptr);
      return 0;
    case JEX_WINDOW_MESSAGE_USER:
      Emit_(w, JEX_WINDOW_EVENT_USER, m->value);
      return 0;
  }
  return 0;
}

namespace {

// Fills the record and starts the render thread; false with nothing left.
bool Begin_(JexWindow* w, int width, int height, JexWindowEventCallback callback, void* userData,
            JexAllocator* allocator) {
  // Clears the whole record, so fields a constructor wants to set must be written after Begin_
  // returns.
  memset((void*)w, 0, sizeof *w);
  w->allocator = allocator;
  w->clientRect = {0, 0, width, height};
  w->windowRect = w->clientRect;
  w->queueLimit = 3;
  // The ratio starts as the requested client size; a negative side becomes 0, which turns the
  // ratio off.
  w->aspectWidth = (uint32_t)(width > 0 ? width : 0);
  w->aspectHeight = (uint32_t)(height > 0 ? height : 0);
  w->cursorFixed = true;
  w->scalingMode = 2;
  w->eventCallback = callback;
  w->userData = userData;
  w->scale = 1.0f;
  if (!JexStringConstructDefault(&w->name, allocator)) return false;
  if (!JexSemaphoreConstructWithCount(&w->wakeSemaphore, 0, 32768)) goto on_wake;
  if (!JexSemaphoreConstructWithCount(&w->renderedSemaphore, 0, 32768)) goto on_rendered;
  if (!JexCriticalSectionConstruct(&w->queueLock)) goto on_queue;
  if (!JexCriticalSectionConstruct(&w->secondLock)) goto on_second;
  if (!JexCriticalSectionConstruct(&w->labelLock)) goto on_label;
  if (!JexThreadConstruct(&w->renderThread, "JexWindow Renderer", JexThreadGetNormalPriority(),
                          nullptr, JexWindowRenderThread_, w))
    goto on_thread;
  // Started last because the thread receives w and may use the semaphores and locks at once. It
  // runs before Finish_ has set up the window and the renderer, so both can still be null for it.
  if (!JexThreadStart(&w->renderThread)) {
    // A thread that did not start is destructed without a join; the labels then undo the rest in
    // reverse.
    JexThreadDestruct(&w->renderThread);
    goto on_thread;
  }
  w->threadStarted = true;
  return true;
on_thread:
  JexCriticalSectionDestruct(&w->labelLock);
on_label:
  JexCriticalSectionDestruct(&w->secondLock);
on_second:
  JexCriticalSectionDestruct(&w->queueLock);
on_queue:
  JexSemaphoreDestruct(&w->renderedSemaphore);
on_rendered:
  JexSemaphoreDestruct(&w->wakeSemaphore);
on_wake:
  JexStringDestruct(&w->name);
  return false;
}

// Creates the layer's window and the device renderer; destructs on failure.
JexWindow* Finish_(JexWindow* w, JexWindowKind_ kind, const char* title, const JexScreen* screen,
                   bool border) {
  // From here on the render thread is running, so a failure needs the full destruct. The caller
  // gets null and must not destruct the window again.
  if (JexWindowCreate_(w, kind, title, screen, border)) {
    auto* r = static_cast<JexDirectXRenderer*>(
        JexAllocatorAllocate(w->allocator, sizeof(JexDirectXRenderer)));
    if (r) {
      JexDirectXRendererConstruct(r, w, w->allocator);
      w->directXRenderer = r;
      w->refreshRate = JexDirectXRendererGetRefreshRate(r);
      return w;
    }
  }
  JexWindowDestruct(w);
  return nullptr;
}

}  // namespace

JexWindow* JexWindowConstructTitled(JexWindow* w, const char* title, int width, int height,
                                    JexWindowEventCallback callback, void* userData,
                                    JexAllocator* allocator) {
  return JexWindowConstructTitledOnScreen(w, title, nullptr, width, height, callback, userData,
                                          allocator);
}

JexWindow* JexWindowConstructTitledOnScreen(JexWindow* w, const char* title,
                                            const JexScreen* screen, int width, int height,
                                            JexWindowEventCallback callback, void* userData,
                                            JexAllocator* allocator) {
  if (!Begin_(w, width, height, callback, userData, allocator)) return nullptr;
  return Finish_(w, JEX_WINDOW_KIND_TITLED, title, screen, false);
}

JexWindow* JexWindowConstructChild(JexWindow* w, void* parentHwnd, const JexRectangle* rect,
                                   bool border, JexWindowEventCallback callback, void* userData,
                                   JexAllocator* allocator) {
  if (!Begin_(w, rect->right - rect->left, rect->bottom - rect->top, callback, userData,
              allocator))
    return nullptr;
  // Set between the two steps: Begin_ would have cleared it, and Finish_ creates the window from
  // this record. The window rectangle likewise replaces the one at the origin with the place
  // inside the parent.
  w->parentHwnd = parentHwnd;
  w->windowRect = *rect;
  return Finish_(w, JEX_WINDOW_KIND_CHILD, nullptr, nullptr, border);
}

JexWindow* JexWindowConstructFullScreen(JexWindow* w, const char* title, const JexScreen* screen,
                                        JexWindowEventCallback callback, void* userData,
                                        JexAllocator* allocator) {
  // Without a screen the size, and with it the aspect ratio, starts at 0 x 0.
  int width = screen ? screen->bounds.right - screen->bounds.left : 0;
  int height = screen ? screen->bounds.bottom - screen->bounds.top : 0;
  if (!Begin_(w, width, height, callback, userData, allocator)) return nullptr;
  return Finish_(w, JEX_WINDOW_KIND_FULL_SCREEN, title, screen, false);
}

void JexWindowDestruct(JexWindow* w) {
  // The render thread ends first, since it works with the renderer, ring and locks freed below.
  if (w->threadStarted) {
    __atomic_store_n(&w->stopping, true, __ATOMIC_RELEASE);
    JexSemaphoreRelease(&w->wakeSemaphore);
    JexThreadJoin(&w->renderThread);
  }
  __atomic_store_n(&w->eventCallback, (JexWindowEventCallback) nullptr, __ATOMIC_RELEASE);
  if (JexWindow* p = w->parent) {
    for (uint32_t i = 0; i < p->children.count; ++i) {
      if (p->children.items[i] != w) continue;
      // Closes the gap and keeps the order of the remaining children; for the last child zero
      // bytes are moved.
      memmove(&p->children.items[i], &p->children.items[i + 1],
              (p->children.count - i - 1) * sizeof(JexWindow*));
      --p->children.count;
      break;
    }
  }
  // Always through the layer's loop, even when the server already
  // destroyed the window (the X11 layer then cleared hwnd on its thread):
  // the close waits behind every job still queued for the window, which
  // would otherwise run after it is freed. A window without a layer window
  // closes as a no-op.
  JexWindowClose_(w);
  if (w->directXRenderer) {
    JexDirectXRendererDestruct(w->directXRenderer);
    JexAllocatorDeallocate(w->allocator, w->directXRenderer, sizeof(JexDirectXRenderer));
    w->directXRenderer = nullptr;
  }
  JexCriticalSectionDestruct(&w->labelLock);
  if (w->labels) JexAllocatorDeallocate(w->allocator, w->labels, w->labelCapacity * sizeof(void*));
  if (w->children.items)
    JexAllocatorDeallocate(w->allocator, w->children.items, w->children.capacity * sizeof(void*));
  // Walks the frames still queued, wrapping at the capacity: with 4 slots, read 3 and write 1, it
  // destructs slots 3 and 0. Equal positions mean empty, and the ringBegin test prevents a modulo
  // by zero.
  for (uint32_t i = w->readPosition; w->ringBegin && i != w->writePosition;
       i = (i + 1) % (uint32_t)(w->ringEnd - w->ringBegin))
    JexVideoFrameDestruct(&w->ringBegin[i].frame);
  if (w->ringBegin)
    JexAllocatorDeallocate(w->allocator, w->ringBegin,
                           (JexSizeT)(w->ringEnd - w->ringBegin) * sizeof(JexWindowQueueEntry));
  JexThreadDestruct(&w->renderThread);
  JexSemaphoreDestruct(&w->renderedSemaphore);
  JexSemaphoreDestruct(&w->wakeSemaphore);
  JexCriticalSectionDestruct(&w->secondLock);
  JexCriticalSectionDestruct(&w->queueLock);
  JexStringDestruct(&w->name);
}

void JexWindowShow(JexWindow* w) {
  if (!w->hwnd) return;
  if (w->directXRenderer) JexDirectXRendererSetVisible(w->directXRenderer);
  JexWindowShow_(w);
}

void JexWindowBringToTop(JexWindow* w) {
  // The virtual layer has no stacking order to change.
  (void)w;
}

void JexWindowSetRect(JexWindow* w, const JexRectangle* rect) {
  // The layer takes pixels. windowRect is not written here but by the position message, which also
  // emits the move event.
  JexRectangle pixels;
  ScaleRect_(rect, w->scale, &pixels, true);
  JexWindowMove_(w, &pixels, false);
}

void JexWindowSetClientSize(JexWindow* w, int width, int height) {
  JexRectangle r = w->windowRect;
  // Adds the present frame thickness: with a window 816 wide around a client area of 800, asking
  // for 1000 gives 1016. The top left corner stays.
  r.right = r.left + width + (WindowWidth_(&w->windowRect) - WindowWidth_(&w->clientRect));
  r.bottom = r.top + height + (WindowHeight_(&w->windowRect) - WindowHeight_(&w->clientRect));
  JexRectangle pixels;
  ScaleRect_(&r, w->scale, &pixels, true);
  JexWindowMove_(w, &pixels, true);
}

void JexWindowGetScreenRect(JexWindow* w, JexRectangle* out) {
  // The client area sits at the bottom-right of the frame (title bar above,
  // equal borders left and right).
  int32_t border = (WindowWidth_(&w->windowRect) - WindowWidth_(&w->clientRect)) / 2;
  out->left = w->windowRect.left + border;
  // For a window 816 x 639 at the origin with an 800 x 600 client area, the border is 8 and the
  // client top is 639 - 8 - 600 = 31.
  out->top = w->windowRect.bottom - border - WindowHeight_(&w->clientRect);
  out->right = out->left + WindowWidth_(&w->clientRect);
  out->bottom = out->top + WindowHeight_(&w->clientRect);
}

float JexWindowGetScaleFactor(JexWindow* w) { return JexWindowGetScaleFactorForHandle(w->hwnd); }

bool JexWindowInitialize(void) { return JexWindowModuleStart_(); }
void JexWindowUninitialize(void) { JexWindowModuleEnd_(); }
