// The window capturer: the picture of one top-level window at a frame
// interval, handed as "BGRA" frames with the window's state and rectangle to
// one callback.
//
// Stopped (2) → Start → running (0) → Stop → stopping (1) → stopped (2),
// the last step taken by the capture thread "Zelka Window Capturer" as it
// ends; a Start during stopping waits for stopped. The capture thread ticks
// on an absolute schedule (start + n × interval): it captures the window
// and calls the callback with the new frame; while the window is not
// visible (hidden, minimised, closed) it also calls it on ticks without a
// new frame, with the last one. The callback runs on the capture thread
// without the lock and may call the accessors and Stop; a Stop there only
// marks the teardown, which the next Start or the destruct finishes.
//
// Options: bit 0 draws the mouse pointer into the picture, bit 1 blanks the
// parts of the window that other windows cover. A window's picture is its
// own content where the desktop composites, so covering windows never reach
// it; elsewhere it is read from the screen and bit 1 keeps what covers it
// out.
//
// Rectangles: the frame has the window's size in desktop pixels; the
// rectangle handed with it is in logical units (pixels over the scale
// factor of the monitor under the window), so the frame's properties
// "screenScaleFactorX" and "screenScaleFactorY" give that factor.
//
// Lock: `lock` guards the fields marked so; each getter takes it. The
// window capturer manager's thread updates the window state through
// JexWindowCapturerUpdateWindowState.
#ifndef JEX_UI_JEXWINDOWCAPTURER_H
#define JEX_UI_JEXWINDOWCAPTURER_H

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/utils/jexrectangle.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvector.h"
#include "jex/video/common/jexvideoframe.h"

#define JEX_WINDOWCAPTURER_OPTION_CURSOR 0x1u
#define JEX_WINDOWCAPTURER_OPTION_REDACT 0x2u

#define JEX_CAPTURER_RUNNING 0
#define JEX_CAPTURER_STOPPING 1
#define JEX_CAPTURER_STOPPED 2

// JEX_WINDOWSTATE_*: hidden, visible, minimised, closed.
typedef uint32_t JexWindowCapturerWindowState;

struct JexWindowCapturer;
typedef void (*JexWindowCapturerCallback)(JexWindowCapturer* capturer, uint32_t windowState,
                                          const JexRectangle* windowRect,
                                          const JexVideoFrame* frame, void* userData);

// The platform half's record.
struct JexWindowCapturerImpl;

struct JexWindowCapturer {
  JexWindowCapturerImpl* platform;
  JexCriticalSection lock;
  JexString title;            // at construction
  JexString executableName;   // the executable's file name, "" when unknown
  JexString applicationName;  // the application's class name, else the executable's
  uint32_t processId;         // 0 when unknown
  uint64_t window;            // the window's id; also the capturer's
  JexWindowCapturerWindowState windowState;  // starts visible; lock
  JexAllocator* allocator;
  int32_t state;              // JEX_CAPTURER_*; lock
  JexTime frameInterval;      // lock
  JexMediaFormat format;      // lock
  uint32_t options;           // JEX_WINDOWCAPTURER_OPTION_*; lock
  JexWindowCapturerCallback callback;  // lock
  void* userData;
  uint64_t framesDelivered;   // callback attempts; lock
};

// Defaults, then the platform half (the window's names and process).
// Null, logged, with nothing left, when the platform half fails.
JexWindowCapturer* JexWindowCapturerConstruct(JexWindowCapturer* capturer, const uint64_t* window,
                                              JexAllocator* allocator);
// Stops a running capturer first.
void JexWindowCapturerDestruct(JexWindowCapturer* capturer);
// Only from stopped; false (stopped) when the capture thread cannot start.
bool JexWindowCapturerStart(JexWindowCapturer* capturer, JexMediaFormat format,
                            JexTime frameInterval, JexWindowCapturerCallback callback,
                            void* userData);
// Nothing when stopping or stopped; the callback is never called after it.
void JexWindowCapturerStop(JexWindowCapturer* capturer);
// Only while running; false otherwise (nothing stored).
bool JexWindowCapturerSetParameters(JexWindowCapturer* capturer, JexMediaFormat format,
                                    JexTime frameInterval);
void JexWindowCapturerSetOptions(JexWindowCapturer* capturer, uint32_t options);
uint32_t JexWindowCapturerGetOptions(JexWindowCapturer* capturer);
void JexWindowCapturerSetState(JexWindowCapturer* capturer, int32_t state);
int32_t JexWindowCapturerGetState(JexWindowCapturer* capturer);
JexTime JexWindowCapturerGetFrameInterval(JexWindowCapturer* capturer);
JexMediaFormat JexWindowCapturerGetFormat(JexWindowCapturer* capturer);
JexWindowCapturerWindowState JexWindowCapturerGetWindowState(JexWindowCapturer* capturer);
// Reads the window's state anew; true when it changed.
bool JexWindowCapturerUpdateWindowState(JexWindowCapturer* capturer);
const uint64_t* JexWindowCapturerGetId(const JexWindowCapturer* capturer);
const JexString* JexWindowCapturerGetTitle(const JexWindowCapturer* capturer);
// out = the application's name, empty when unknown; returns out (null when
// it cannot be assigned).
JexString* JexWindowCapturerGetApplicationName(JexWindowCapturer* capturer, JexString* out);
// The window's rectangle in desktop pixels (the frame's size); false when
// the window is gone.
bool JexWindowCapturerGetWindowRect(JexWindowCapturer* capturer, JexRectangle* out);
// One capture on the caller's thread under the lock (format unused: frames
// are "BGRA"); true with a new frame.
bool JexWindowCapturerCapture(JexWindowCapturer* capturer, JexMediaFormat format,
                              uint32_t* windowState, JexRectangle* windowRect,
                              JexVideoFrame* frame);
// The window's icons as frames, ascending by width, height and format,
// without repeats; false when the vector cannot be filled.
bool JexWindowCapturerGetIcons(JexWindowCapturer* capturer, JexVector<JexSharedPtr>* icons);
// For the capture thread: calls the callback when one is set and the state
// is running, outside the lock; counts the attempt in any case.
void JexWindowCapturerExecuteCallback(JexWindowCapturer* capturer, uint32_t windowState,
                                      const JexRectangle* windowRect, const JexVideoFrame* frame,
                                      void* userData);
// JexWindowCapturerCapture_ under the lock, for the capture thread.
bool JexWindowCapturerCaptureFrame(JexWindowCapturer* capturer, uint32_t options,
                                   uint32_t* windowState, JexRectangle* windowRect,
                                   JexVideoFrame* frame);

// The "JexWindowCapturer" module of the JexUi table.
bool JexWindowCapturerInitialize(void);
void JexWindowCapturerUninitialize(void);
JexLogCategory JexWindowCapturerGetCategory(void);

// The platform half.
JexWindowCapturer* JexWindowCapturerConstruct_(JexWindowCapturer* capturer);
void JexWindowCapturerDestruct_(JexWindowCapturer* capturer);
bool JexWindowCapturerStart_(JexWindowCapturer* capturer);
bool JexWindowCapturerStop_(JexWindowCapturer* capturer);
bool JexWindowCapturerCapture_(JexWindowCapturer* capturer, uint32_t options,
                               uint32_t* windowState, JexRectangle* windowRect,
                               JexVideoFrame* frame);
bool JexWindowCapturerUpdateWindowState_(JexWindowCapturer* capturer);
bool JexWindowCapturerGetWindowRect_(JexWindowCapturer* capturer, JexRectangle* out);
bool JexWindowCapturerGetWindowName_(JexWindowCapturer* capturer, JexString* out);
bool JexWindowCapturerGetApplicationIcons_(JexWindowCapturer* capturer,
                                           JexVector<JexSharedPtr>* icons);
bool JexWindowCapturerPlatformInitialize(void);
void JexWindowCapturerPlatformUninitialize(void);

// Shared by the window and desktop capturers: "screenScaleFactorX/Y" =
// frame size / rect size (0 with a warning under function for an empty
// side) and the frame's times.
void JexCapturerSetFrameProperties_(JexVideoFrame* frame, const JexRectangle* rect,
                                    JexLogCategory category, const char* function);
// A new "BGRA" frame of w x h swapped into frame; its pixels through
// *pixels (stride 4 × w). False (logged) when it cannot be built.
bool JexCapturerNewFrame_(JexVideoFrame* frame, uint32_t width, uint32_t height,
                          JexAllocator* allocator, JexLogCategory category, uint32_t** pixels);
// Draws the pointer (premultiplied BGRA) with its image's top-left corner
// at (x, y) of a w x h picture, clipped at the edges. Pointer images are
// desktop pixels already, so a scaled monitor needs no scaling here.
struct JexCaptureCursor;
void JexCapturerDrawCursor_(uint32_t* bgra, uint32_t width, uint32_t height,
                            const JexCaptureCursor* cursor, int32_t x, int32_t y);

#endif
