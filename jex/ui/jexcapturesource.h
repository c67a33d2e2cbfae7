// Where the window and desktop capturers read the desktop: its windows,
// their states and rectangles, their pictures, the monitors' scale factors
// and the mouse pointer. The virtual desktop serves by default; after
// JexCaptureSourceSetDisplay(name) sources opened later read that X11
// display instead.
//
// Each capturer opens a source of its own and uses it from one thread at a
// time (the capture thread, or the caller's thread before the capture
// starts). Rectangles and points are desktop pixels (physical); the scale
// factor of the monitor under a rectangle turns them into the logical
// units of the screen records.
//
// A window's own picture is its content alone, never what covers it: the
// X11 source reads it from the window's pixmap where the server composites
// (XComposite). Where it cannot, the capturer reads the screen area under
// the window and blanks what the windows above it cover. The virtual
// desktop has no compositing.
#ifndef JEX_UI_JEXCAPTURESOURCE_H
#define JEX_UI_JEXCAPTURESOURCE_H

#include "jex/os/jexallocator.h"
#include "jex/ui/jexdesktopvirtual.h"
#include "jex/utils/jexrectangle.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvector.h"
#include "jex/os/jexsharedptr.h"

// A window's state as the capturers report it.
#define JEX_WINDOWSTATE_HIDDEN 0     // exists, not shown
#define JEX_WINDOWSTATE_VISIBLE 1
#define JEX_WINDOWSTATE_MINIMISED 2
#define JEX_WINDOWSTATE_CLOSED 3     // no longer a window

// The mouse pointer.
struct JexCaptureCursor {
  bool visible;
  int32_t x, y;        // the hot spot's position, desktop pixels
  int32_t hotX, hotY;  // the hot spot inside the image
  uint32_t width, height;
  const uint32_t* pixels;  // width x height premultiplied BGRA; valid until the next call
};

struct JexCaptureSource;

// Null goes back to the virtual desktop. False (choice unchanged) when the
// display cannot be opened.
bool JexCaptureSourceSetDisplay(const char* name);
// Null (logged) when the chosen display cannot be opened.
JexCaptureSource* JexCaptureSourceOpen(JexAllocator* allocator);
void JexCaptureSourceClose(JexCaptureSource* source);
// One source for the whole process, for the queries of capturers that are
// not capturing (states, rectangles, names, icons), so that a window list
// of many windows does not hold a display connection per window. Acquire
// locks it for the caller (null, nothing held, when it cannot be opened);
// Release unlocks it. It follows JexCaptureSourceSetDisplay.
JexCaptureSource* JexCaptureSourceAcquireShared(void);
void JexCaptureSourceReleaseShared(void);
// True for an X11 display, false for the virtual desktop.
bool JexCaptureSourceIsX11(const JexCaptureSource* source);

// The top-level windows from the top of the stacking order down; the
// records stay valid until the next call on this source.
JexSizeT JexCaptureSourceListWindows(JexCaptureSource* source,
                                     const JexDesktopVirtualWindow** windows);
// JEX_WINDOWSTATE_*; closed for an unknown window.
uint32_t JexCaptureSourceGetWindowState(JexCaptureSource* source, uint64_t window);
// False when the window is unknown.
bool JexCaptureSourceGetWindowRect(JexCaptureSource* source, uint64_t window, JexRectangle* rect);
// The window's own picture, width x height from its top-left corner, into
// bgra (stride bytes a row). False when the source has no own pictures or
// the window has none now (unmapped); bgra is then undefined.
bool JexCaptureSourceGrabWindow(JexCaptureSource* source, uint64_t window, uint32_t width,
                                uint32_t height, uint32_t* bgra, JexSizeT stride);
// What the screen shows in area, windows in exclude left out: what lies
// behind them shows instead (on X11 a window is left out with everything
// around it that its top-level window holds, the window manager's frame
// included). False when the area cannot be read.
bool JexCaptureSourceGrabArea(JexCaptureSource* source, const JexRectangle* area, uint32_t* bgra,
                              JexSizeT stride, const uint64_t* exclude, JexSizeT excludeCount);
// True where windows can be left out of the pictures: the virtual desktop,
// and an X11 display with XComposite, XRender and XFixes 2 with Shape.
bool JexCaptureSourceCanExclude(const JexCaptureSource* source);
// The area as a new "BGRA" frame over a buffer of the source's own pool
// (the X11 server writes it; no copy in this process), swapped into frame,
// its pixels through *pixels (pitch 4 x width) for drawing over them before
// the frame is handed on. False, frame unchanged, where the source has no
// pool, the area leaves the screen or every buffer is held by a frame: the
// caller then copies with JexCaptureSourceGrabArea. On X11 the fourth byte
// of each pixel is the server's padding.
bool JexCaptureSourceGrabAreaFrame(JexCaptureSource* source, const JexRectangle* area,
                                   JexSharedPtr* frame, JexAllocator* allocator, uint32_t** pixels,
                                   const uint64_t* exclude, JexSizeT excludeCount);
// The last picture JexCaptureSourceGrabAreaFrame read (the pointer drawn
// in it included) as a new frame over the same buffer, swapped into frame;
// for repeating it while the screen cannot be read. False, frame
// unchanged, before the first such picture or where the source has no pool.
bool JexCaptureSourceRepeatFrame(JexCaptureSource* source, JexSharedPtr* frame,
                                 JexAllocator* allocator);
// False when the pointer cannot be read (the virtual desktop has one only
// after JexDesktopVirtualSetCursor).
bool JexCaptureSourceGetCursor(JexCaptureSource* source, JexCaptureCursor* cursor);
// The scale factor of the monitor under the rectangle's centre (the
// nearest monitor when none is), 1 without monitors.
float JexCaptureSourceGetScale(JexCaptureSource* source, const JexRectangle* rect);
// Points between logical units and desktop pixels, each by the scale of the
// monitor that holds it (the nearest one when none does).
void JexCaptureSourceLogicalToPhysical(JexCaptureSource* source, int32_t* x, int32_t* y);
void JexCaptureSourcePhysicalToLogical(JexCaptureSource* source, int32_t* x, int32_t* y);
// The window's icons as "BGRA" frames, appended to icons (which is emptied
// first); none is not a failure.
void JexCaptureSourceGetIcons(JexCaptureSource* source, uint64_t window,
                              JexVector<JexSharedPtr>* icons, JexAllocator* allocator);

// A virtual pointer for the virtual desktop: pixels copied; null pixels
// hide it.
void JexDesktopVirtualSetCursor(int32_t x, int32_t y, int32_t hotX, int32_t hotY, uint32_t width,
                                uint32_t height, const uint32_t* pixels);

// The name of a process's executable file without its folder ("" when the
// process is gone or cannot be read). False when out cannot be assigned.
bool JexCaptureSourceGetProcessName(uint32_t pid, JexString* out);

// _NET_WM_ICON's images: each is its width, its height, then width x
// height ARGB values (BGRA in memory). Bounds: a side of 1 to 1024 pixels,
// at most capacity images; the split stops at the first image that breaks
// them or runs past the end.
#define JEX_WINDOWICON_MAX_SIDE 1024
struct JexWindowIconImage {
  uint32_t width, height;
  const uint32_t* pixels;  // into the values
};
JexSizeT JexWindowIconParse(const uint32_t* values, JexSizeT count, JexWindowIconImage* images,
                            JexSizeT capacity);

// Monitor lookup shared by the back ends: physical bounds and scale of
// each monitor; the index of the monitor holding (x, y), else the nearest.
struct JexCaptureMonitor_ {
  JexRectangle physical;
  float scale;
};
JexSizeT JexCaptureSourceFindMonitor_(const JexCaptureMonitor_* monitors, JexSizeT count, int32_t x,
                                      int32_t y);

// The X11 back end.
struct JexCaptureSourceX11_;
JexCaptureSourceX11_* JexCaptureSourceX11Open_(const char* display, JexAllocator* allocator);
void JexCaptureSourceX11Close_(JexCaptureSourceX11_* x11);
JexSizeT JexCaptureSourceX11ListWindows_(JexCaptureSourceX11_* x11,
                                         const JexDesktopVirtualWindow** windows);
uint32_t JexCaptureSourceX11GetWindowState_(JexCaptureSourceX11_* x11, uint64_t window);
bool JexCaptureSourceX11GetWindowRect_(JexCaptureSourceX11_* x11, uint64_t window,
                                       JexRectangle* rect);
bool JexCaptureSourceX11GrabWindow_(JexCaptureSourceX11_* x11, uint64_t window, uint32_t width,
                                    uint32_t height, uint32_t* bgra, JexSizeT stride);
bool JexCaptureSourceX11GrabArea_(JexCaptureSourceX11_* x11, const JexRectangle* area,
                                  uint32_t* bgra, JexSizeT stride, const uint64_t* exclude,
                                  JexSizeT excludeCount);
bool JexCaptureSourceX11CanExclude_(const JexCaptureSourceX11_* x11);
bool JexCaptureSourceX11GetCursor_(JexCaptureSourceX11_* x11, JexCaptureCursor* cursor);
bool JexCaptureSourceX11GrabAreaFrame_(JexCaptureSourceX11_* x11, const JexRectangle* area,
                                       JexSharedPtr* frame, JexAllocator* allocator,
                                       uint32_t** pixels, const uint64_t* exclude,
                                       JexSizeT excludeCount);
bool JexCaptureSourceX11RepeatFrame_(JexCaptureSourceX11_* x11, JexSharedPtr* frame,
                                     JexAllocator* allocator);
JexSizeT JexCaptureSourceX11GetMonitors_(JexCaptureSourceX11_* x11,
                                         const JexCaptureMonitor_** monitors);
// The _NET_WM_ICON property's values (32 bits each).
JexSizeT JexCaptureSourceX11GetIconValues_(JexCaptureSourceX11_* x11, uint64_t window,
                                           const uint32_t** values);

#endif
