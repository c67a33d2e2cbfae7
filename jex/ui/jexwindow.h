// Render windows: an operating-system window in which video is drawn, with
// its position and size in logical (DPI-independent) units, the scale factor
// of its monitor, an input-event relay to its owner, a render queue with its
// own thread and a device renderer.
//
// All windows of the process are created and served by one thread, "JexWindow
// Message Loop": a constructor sends its creation request there and waits;
// every message of a window is handled there and every event reaches the
// owner's callback there. Created (constructor) → shown (JexWindowShow) →
// destroyed (a close message or JexWindowDestruct). The render queue and its
// thread "JexWindow Renderer" live from construction until the window is
// destroyed.
//
// The layer is virtual unless an X11 display was chosen: virtual windows
// are records with pixel rectangles on the virtual monitors of the screen
// manager, and tests inject the messages a display server would send.
#ifndef JEX_UI_JEXWINDOW_H
#define JEX_UI_JEXWINDOW_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/utils/jexrectangle.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"

struct JexWindow;
struct JexDirectXRenderer;

// Events handed to the owner (event number, data).
#define JEX_WINDOW_EVENT_SIZE 0          // JexWindowSizeEvent
#define JEX_WINDOW_EVENT_SIZING 1        // JexWindowSizingEvent (sizing mode 5)
#define JEX_WINDOW_EVENT_MOVE 2          // JexWindowMoveEvent
#define JEX_WINDOW_EVENT_DESTROY 3       // null
#define JEX_WINDOW_EVENT_KEY_DOWN 4      // JexWindowKeyEvent {0, key, repeat}
#define JEX_WINDOW_EVENT_KEY_UP 5        // JexWindowKeyEvent {1, key, 1}
#define JEX_WINDOW_EVENT_TEXT 6          // JexWindowTextEvent
#define JEX_WINDOW_EVENT_BUTTON_DOWN 7   // JexWindowPointerEvent (double clicks too)
#define JEX_WINDOW_EVENT_BUTTON_UP 8
#define JEX_WINDOW_EVENT_POINTER_MOVE 9
#define JEX_WINDOW_EVENT_WHEEL 10
#define JEX_WINDOW_EVENT_PAINT 12        // null; paints and timers
#define JEX_WINDOW_EVENT_SCALE 16        // float: the new scale factor
#define JEX_WINDOW_EVENT_USER 17         // the posted value

struct JexWindowSizeEvent {
  bool notSizing;  // not inside an interactive size or move
  bool maximised;
};
struct JexWindowMoveEvent {
  bool notSizing;
};
struct JexWindowKeyEvent {
  int32_t up;      // 0 down, 1 up
  int32_t key;     // the key's virtual key number
  int32_t repeat;  // low byte of the repeat count (1 for up)
};
// Text codes: 0 one character of text, 1 Enter, 2 Escape, 3 Tab, 5 Insert,
// 6 Backspace, 7 Delete, 8 Left, 9 Right, 10 Home, 11 End (text null).
struct JexWindowTextEvent {
  int32_t code;
  const char* text;  // UTF-8 of one character for code 0
};
struct JexWindowPointerEvent {
  int32_t action;   // 0 down, 1 up, 2 move, 3 wheel
  int32_t button;   // 1 left, 2 right, 3 middle, 0 none
  int32_t clicks;   // 1 single, 2 double, 0 otherwise
  int32_t x, y;     // logical client coordinates: pixel / scale + 0.5, truncated
  bool shift, control, alt;
  uint8_t zero;
  int32_t reserved0;
  int32_t wheelSteps;  // wheel delta / 120, truncated toward zero
  int32_t reserved1;
};
struct JexWindowSizingEvent {
  JexRectangle rect;  // the drag rectangle, logical; the owner may change it
  int32_t edge;       // 0 left or right, 1 top or bottom, 2 corner
  int32_t minWidth, minHeight, maxWidth, maxHeight;
};

// Virtual key numbers the relay knows.
#define JEX_WINDOW_KEY_BACK 0x08
#define JEX_WINDOW_KEY_TAB 0x09
#define JEX_WINDOW_KEY_RETURN 0x0D
#define JEX_WINDOW_KEY_ESCAPE 0x1B
#define JEX_WINDOW_KEY_END 0x23
#define JEX_WINDOW_KEY_HOME 0x24
#define JEX_WINDOW_KEY_LEFT 0x25
#define JEX_WINDOW_KEY_UP 0x26
#define JEX_WINDOW_KEY_RIGHT 0x27
#define JEX_WINDOW_KEY_DOWN 0x28
#define JEX_WINDOW_KEY_INSERT 0x2D
#define JEX_WINDOW_KEY_DELETE 0x2E

typedef void (*JexWindowEventCallback)(JexWindow* window, uint32_t event, void* data,
                                       void* userData);
typedef void (*JexWindowRenderResultCallback)(JexWindow* window, uint32_t result);

// One queued picture.
struct JexWindowQueueEntry {
  JexVideoFrame frame;
  int64_t timestamp;  // nanoseconds
  int64_t values[2];  // carried, not used by the render thread
  bool signalWhenRendered;
  bool discard;
};

// The messages the window layer delivers to a window (pixels unless stated).
enum JexWindowMessageKind {
  JEX_WINDOW_MESSAGE_SIZE,            // width, height: the new client size; maximised
  JEX_WINDOW_MESSAGE_POSITION,        // rect: the new outer rectangle
  JEX_WINDOW_MESSAGE_ENTER_SIZE_MOVE,
  JEX_WINDOW_MESSAGE_EXIT_SIZE_MOVE,
  JEX_WINDOW_MESSAGE_SIZING,          // rect: the drag rectangle (may be rewritten); edge
  JEX_WINDOW_MESSAGE_SCALE,           // dpi; rect: the suggested outer rectangle
  JEX_WINDOW_MESSAGE_KEY_DOWN,        // key, repeat
  JEX_WINDOW_MESSAGE_KEY_UP,          // key
  JEX_WINDOW_MESSAGE_CHARACTER,       // character (a code point)
  JEX_WINDOW_MESSAGE_BUTTON_DOWN,     // button, x, y, modifiers
  JEX_WINDOW_MESSAGE_BUTTON_UP,
  JEX_WINDOW_MESSAGE_DOUBLE_CLICK,
  JEX_WINDOW_MESSAGE_POINTER_MOVE,    // x, y, leftHeld, modifiers
  JEX_WINDOW_MESSAGE_WHEEL,           // x, y in screen pixels, wheelDelta, modifiers
  JEX_WINDOW_MESSAGE_PAINT,
  JEX_WINDOW_MESSAGE_TIMER,
  JEX_WINDOW_MESSAGE_CLOSE,
  JEX_WINDOW_MESSAGE_DESTROY,
  JEX_WINDOW_MESSAGE_USER,            // value
};
struct JexWindowMessage {
  JexWindowMessageKind kind;
  int32_t x, y, width, height;
  JexRectangle rect;
  int32_t edge;
  int32_t button;  // 1 left, 2 right, 3 middle
  int32_t key, repeat;
  uint32_t character;
  int32_t wheelDelta;
  float dpi;
  bool maximised, leftHeld, shift, control, alt;
  void* value;
};

struct JexWindowChildren {
  JexWindow** items;
  uint32_t count, capacity;
};

struct JexWindow {
  JexAllocator* allocator;
  void* hwnd;        // the layer's window; null until created and after destruction
  void* parentHwnd;  // the parent of a child window
  JexRectangle clientRect;  // logical; starts (0, 0, width, height)
  JexRectangle windowRect;  // outer rectangle on the desktop (in the parent for a child)
  // Render queue and thread.
  JexCriticalSection queueLock;
  JexSemaphore wakeSemaphore;      // one release per queued entry and one to stop
  JexSemaphore renderedSemaphore;  // released after an entry asking for it is drawn
  JexThread renderThread;
  bool stopping;  // read and written atomically: the render thread polls it
  uint8_t backgroundColor[3];
  JexWindowQueueEntry* ringBegin;
  JexWindowQueueEntry* ringEnd;
  uint32_t readPosition, writePosition;
  JexRectangle videoRect;  // where the picture goes, logical; starts empty
  uint32_t queueLimit;     // 3
  uint32_t lipSyncDelayMs; // 0 = none
  uint32_t blendStrength;  // 1 to 6; 0 = off
  bool blendDisabled;
  JexWindowRenderResultCallback renderResultCallback;
  uint32_t lastRenderResult;
  JexCriticalSection secondLock;
  uint32_t aspectWidth, aspectHeight;
  uint32_t sizingMode;  // 1, 2 keep the rectangle; 3 keep the aspect; 5 ask the owner
  bool inSizeMove, resizedDuringMove, movedDuringMove;
  bool cursorFixed, cursorHand;
  int32_t dragOffsetX, dragOffsetY;
  int32_t lastPointerX, lastPointerY;
  uint32_t anchorFlags;  // 0x4 follow width (0x8 stretch), 0x2 follow height (0x1 stretch)
  JexWindowChildren children;
  JexWindow* parent;
  uint32_t cursorIndex;  // 0 arrow, 1 hand, 2 cross, 3 wait
  JexCriticalSection labelLock;
  struct JexDirectXLabel** labels;  // guarded by labelLock
  uint32_t labelCount, labelCapacity;
  uint32_t scalingMode;  // device filter: 0 by frame size, 1 always, 2 never
  JexWindowEventCallback eventCallback;
  void* userData;
  JexDirectXRenderer* directXRenderer;
  uint32_t refreshRate;
  JexString name;
  float scale;  // the monitor's scale factor, kept by the layer
  bool threadStarted;
};

// Constructors: storage from the caller; callback and user data may be
// null. Null after undoing everything when the window cannot be made.
JexWindow* JexWindowConstructTitled(JexWindow* window, const char* title, int width, int height,
                                    JexWindowEventCallback callback, void* userData,
                                    JexAllocator* allocator);
// Only the scale factor comes from the screen: the window opens at the
// layer's default position.
JexWindow* JexWindowConstructTitledOnScreen(JexWindow* window, const char* title,
                                            const JexScreen* screen, int width, int height,
                                            JexWindowEventCallback callback, void* userData,
                                            JexAllocator* allocator);
JexWindow* JexWindowConstructChild(JexWindow* window, void* parentHwnd, const JexRectangle* rect,
                                   bool border, JexWindowEventCallback callback, void* userData,
                                   JexAllocator* allocator);
// A borderless window covering the screen's bounds.
JexWindow* JexWindowConstructFullScreen(JexWindow* window, const char* title,
                                        const JexScreen* screen, JexWindowEventCallback callback,
                                        void* userData, JexAllocator* allocator);
void JexWindowDestruct(JexWindow* window);

void JexWindowShow(JexWindow* window);
void JexWindowBringToTop(JexWindow* window);
// Asynchronous; logical units scaled by the window's monitor scale.
void JexWindowSetRect(JexWindow* window, const JexRectangle* rect);
// The client area becomes width x height; the top-left corner of
// windowRect stays.
void JexWindowSetClientSize(JexWindow* window, int width, int height);
// The client area in screen coordinates, logical.
void JexWindowGetScreenRect(JexWindow* window, JexRectangle* out);
float JexWindowGetScaleFactor(JexWindow* window);
// The scale factor of the monitor holding any layer window (the primary's
// when none; 1.0 without monitors).
float JexWindowGetScaleFactorForHandle(void* hwnd);

// Render queue: queues a picture for the render thread (the ring grows when
// full); false when the ring cannot grow.
bool JexWindowQueueFrame(JexWindow* window, const JexVideoFrame* frame, int64_t timestamp,
                         bool signalWhenRendered, bool discard);
void JexWindowSetVideoRect(JexWindow* window, const JexRectangle* rect);
void JexWindowSetQueueLimit(JexWindow* window, uint32_t limit);
void JexWindowSetLipSyncDelay(JexWindow* window, uint32_t milliseconds);
void JexWindowSetRenderResultCallback(JexWindow* window, JexWindowRenderResultCallback callback);
// Blends each drawn frame with its predecessor: strength 1 (light) to 6
// (the predecessor alone), 0 off; a frame of another size starts over.
void JexWindowSetBlendStrength(JexWindow* window, uint32_t strength);
void JexWindowSetBlendDisabled(JexWindow* window, bool disabled);

// The relay: handles one message on the message-loop thread. Returns the
// message's result (0 handled by the relay alone, 1 for a close).
int32_t JexWindowHandleMessage_(JexWindow* window, JexWindowMessage* message);
// Logical <-> pixel rounding of the relay.
int32_t JexWindowToLogical_(int32_t pixels, float scale);

// The layer (virtual in this build).
enum JexWindowKind_ { JEX_WINDOW_KIND_TITLED, JEX_WINDOW_KIND_CHILD, JEX_WINDOW_KIND_FULL_SCREEN };
// Creates the layer's window on the message-loop thread; false when none.
bool JexWindowCreate_(JexWindow* window, JexWindowKind_ kind, const char* title,
                      const JexScreen* screen, bool border);
// Closes the window (the layer delivers close and destroy).
void JexWindowClose_(JexWindow* window);
void JexWindowShow_(JexWindow* window);
void JexWindowMove_(JexWindow* window, const JexRectangle* pixels, bool wait);
// Delivers a message to the window on the message-loop thread and waits.
void JexWindowSend_(JexWindow* window, JexWindowMessage* message);
bool JexWindowModuleStart_(void);
void JexWindowModuleEnd_(void);
// The virtual layer's own: delivers a message as a display server would
// (the window's rectangles follow size and position messages first).
void JexWindowVirtualInject(JexWindow* window, JexWindowMessage* message);
// Whether the layer shows the window, and its outer rectangle in pixels.
bool JexWindowVirtualIsShown(const JexWindow* window);
void JexWindowVirtualGetPixelRect(const JexWindow* window, JexRectangle* out);

// The X11 layer: windows made after JexWindowSetDisplay(name) live on that
// X11 display ("JexWindow Message Loop" owns the connection); null returns
// to the virtual layer (every window of the display must be gone by then).
// False, logged, when the display cannot be opened.
bool JexWindowSetDisplay(const char* name);
// The X11 window id of a window on the display (0 on the virtual layer).
uint32_t JexWindowX11GetId(const JexWindow* window);
void* JexWindowX11GetDisplay_(void);
bool JexWindowX11Active_(void);
void JexWindowX11End_(void);
bool JexWindowX11Create_(JexWindow* window, JexWindowKind_ kind, const char* title,
                         const JexScreen* screen, bool border);
void JexWindowX11Close_(JexWindow* window);
void JexWindowX11Show_(JexWindow* window);
void JexWindowX11Move_(JexWindow* window, const JexRectangle* pixels, bool wait);
void JexWindowX11Send_(JexWindow* window, JexWindowMessage* message);
bool JexWindowX11IsShown_(const JexWindow* window);
void JexWindowX11GetPixelRect_(const JexWindow* window, JexRectangle* out);
// Draws width x height pixels (RGBA, bottom row first) at the client
// area's top left corner of a window on the display; false on the virtual
// layer or for a window the display no longer has.
bool JexWindowX11PutPixels_(JexWindow* window, const uint8_t* rgba, uint32_t width,
                            uint32_t height);

// Render thread body (the render queue).
void* JexWindowRenderThread_(JexThread* thread, void* argument);

// The JexWindow entry of the JexUi table.
bool JexWindowInitialize(void);
void JexWindowUninitialize(void);

#endif
