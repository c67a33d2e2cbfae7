// The desktop capturer: the whole picture of one screen (monitor) at a
// frame interval, handed as "BGRA" frames of the screen's size in desktop
// pixels to one callback.
//
// Stopped (2) → Start → running (0) → Stop → stopping (1) → stopped (2).
// The capture thread "Zelka Desktop Capturer" ticks on an absolute
// schedule and calls the callback only with a new frame, on its own thread
// without the lock. A Stop from the callback only marks the teardown,
// which the next Start or the destruct finishes. When the screen cannot be
// read for a while the frames repeat the last picture (the log calls this
// screen saver mode).
//
// The screen record is the caller's and must outlive the capturer; its
// bounds are logical, so the frame's "screenScaleFactorX/Y" properties give
// the screen's scale factor. Options: bit 0 draws the mouse pointer.
//
// Windows can be kept out of the picture (JexDesktopCapturerExcludeWindow):
// what lies behind an excluded window shows in its place. The virtual
// desktop can; an X11 display can where the server composites (the window
// goes with its window manager's frame); elsewhere, and for a window that
// does not exist, the call fails with the reason logged. The precluded windows and
// applications are lists kept for the caller; the capture does not read
// them.
#ifndef JEX_UI_JEXDESKTOPCAPTURER_H
#define JEX_UI_JEXDESKTOPCAPTURER_H

#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexwindowcapturer.h"

#define JEX_DESKTOPCAPTURER_OPTION_CURSOR 0x1u

struct JexDesktopCapturer;
typedef void (*JexDesktopCapturerCallback)(JexDesktopCapturer* capturer,
                                           const JexVideoFrame* frame, void* userData);

struct JexDesktopCapturerImpl;

struct JexDesktopCapturer {
  JexAllocator* allocator;
  JexVector<JexVoidPtr> precludedWindows;  // window ids, ascending, no repeats
  JexVector<JexString> precludedApplications;  // no repeats
  JexTime frameInterval;  // starts at a third of a second; lock
  JexDesktopCapturerCallback callback;  // lock
  JexMediaFormat format;  // lock
  JexScreen* screen;
  JexCriticalSection lock;
  int32_t state;  // JEX_CAPTURER_*; lock
  uint32_t options;  // lock
  void* userData;
  uint32_t width, height;  // the resolution asked for; starts as the screen's; lock
  uint64_t framesDelivered;  // lock
  JexDesktopCapturerImpl* platform;
};

// Null, logged, with nothing left when the platform half fails.
JexDesktopCapturer* JexDesktopCapturerConstruct(JexDesktopCapturer* capturer, JexScreen* screen,
                                                JexAllocator* allocator);
void JexDesktopCapturerDestruct(JexDesktopCapturer* capturer);
// Only from stopped (a start during stopping waits for stopped); false,
// stopped, when the capture thread cannot start. A width or height of 0
// keeps the stored resolution; one larger than the screen on both sides
// becomes the screen's.
bool JexDesktopCapturerStart(JexDesktopCapturer* capturer, JexMediaFormat format, uint32_t width,
                             uint32_t height, JexTime frameInterval,
                             JexDesktopCapturerCallback callback, void* userData);
// True when nothing changed or the capturer is not running; false when a
// running capturer would have to change its capture (which it cannot: the
// new values wait for the next start).
bool JexDesktopCapturerReconfigure(JexDesktopCapturer* capturer, JexMediaFormat format,
                                   JexTime frameInterval, uint32_t width, uint32_t height);
void JexDesktopCapturerStop(JexDesktopCapturer* capturer);
void JexDesktopCapturerSetOptions(JexDesktopCapturer* capturer, uint32_t options);
uint32_t JexDesktopCapturerGetOptions(JexDesktopCapturer* capturer);
void JexDesktopCapturerSetState(JexDesktopCapturer* capturer, int32_t state);
int32_t JexDesktopCapturerGetState(JexDesktopCapturer* capturer);
JexTime JexDesktopCapturerGetFrameInterval(JexDesktopCapturer* capturer);
JexMediaFormat JexDesktopCapturerGetFormat(JexDesktopCapturer* capturer);
// One capture under the lock; true with a new frame.
bool JexDesktopCapturerCapture(JexDesktopCapturer* capturer, uint32_t options,
                               JexVideoFrame* frame);
bool JexDesktopCapturerCaptureFrame(JexDesktopCapturer* capturer, uint32_t options,
                                    JexVideoFrame* frame);
// Keeps the window out of (or lets it back into) the pictures; false where
// the desktop cannot.
bool JexDesktopCapturerExcludeWindow(JexDesktopCapturer* capturer, uint64_t window, bool exclude);
// False when the list cannot grow.
bool JexDesktopCapturerPrecludeWindow(JexDesktopCapturer* capturer, uint64_t window);
bool JexDesktopCapturerPrecludeApplication(JexDesktopCapturer* capturer, const JexString* name);
// For the capture thread: calls the callback when set, outside the lock.
void JexDesktopCapturerExecuteCallback(JexDesktopCapturer* capturer, const JexVideoFrame* frame,
                                       void* userData);

bool JexDesktopCapturerInitialize(void);
void JexDesktopCapturerUninitialize(void);
JexLogCategory JexDesktopCapturerGetCategory(void);

// The platform half.
JexDesktopCapturer* JexDesktopCapturerConstruct_(JexDesktopCapturer* capturer);
void JexDesktopCapturerDestruct_(JexDesktopCapturer* capturer);
bool JexDesktopCapturerStart_(JexDesktopCapturer* capturer);
void JexDesktopCapturerStop_(JexDesktopCapturer* capturer);
bool JexDesktopCapturerCapture_(JexDesktopCapturer* capturer, uint32_t options,
                                JexVideoFrame* frame);
bool JexDesktopCapturerExcludeWindow_(JexDesktopCapturer* capturer, uint64_t window, bool exclude);

#endif
