// Video capturer: the platform-neutral camera.
//
// The video capturer manager builds one per camera id and owns it to the
// end. The back end fills in its name and capabilities at construction.
// Start completes the requested size, interval and format against the
// capabilities (jexvideocapability.h) and starts the back end, which then
// delivers frames through JexVideoCapturerOnFrame from its own thread.
// Listeners (the manager) hear 3 when capture starts and 4 when it stops,
// outside the locks.
//
// States: stopped (2) -> started (0) by Start -> stopping (1) -> stopped by
// Stop. The frame callback runs under frameLock, which Stop takes to clear
// it: once Stop has returned the callback is never called again, and a
// callback must not call Stop or Start itself.
#ifndef JEX_DEVICEMANAGER_JEXVIDEOCAPTURER_H
#define JEX_DEVICEMANAGER_JEXVIDEOCAPTURER_H

#include <atomic>

#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexvideocapability.h"
#include "jex/os/jexmutex.h"
#include "jex/video/common/jexvideoframe.h"

struct JexVideoCapturer;
typedef void (*JexVideoCapturerEventListener)(JexVideoCapturer* capturer, uint32_t event,
                                              void* data);
typedef void (*JexVideoCapturerFrameCallback)(JexVideoCapturer* capturer, JexVideoFrame* frame,
                                              void* data);

#define JEX_VIDEOCAPTURER_MAXLISTENERS 8

// What a started capture uses.
typedef struct JexVideoCapturerConfiguration {
  uint64_t width, height;
  int64_t interval;  // ns
  JexMediaFormat format;
} JexVideoCapturerConfiguration;

// What the camera's controls can do, with their ranges (filled only where
// the matching flag is set).
typedef struct JexVideoCapturerCameraControlCapabilities {
  bool canPanTiltAbsolute;
  double panMinimum, panMaximum, tiltMinimum, tiltMaximum;  // degrees
  bool canZoomAbsolute;
  double zoomMinimum, zoomMaximum;  // magnification
  bool canPanTiltRelative;
  int32_t relativePanMinimum, relativePanMaximum, relativeTiltMinimum, relativeTiltMaximum;
  bool canZoomRelative;
  int32_t relativeZoomMinimum, relativeZoomMaximum;
  bool flags[4];  // the first always set; the last two: presets, VISCA
} JexVideoCapturerCameraControlCapabilities;

struct JexVideoCapturer {
  void* platform;  // the back end's object
  JexCriticalSection lock;       // listeners
  JexCriticalSection stateLock;  // state, running, configuration
  JexCriticalSection frameLock;  // the frame callback
  JexAllocator* allocator;
  JexString id;
  JexString name;  // "[Unknown]" until the back end names it
  struct {
    JexVideoCapturerEventListener listener;
    void* data;
  } listeners[JEX_VIDEOCAPTURER_MAXLISTENERS];
  uint32_t listenerCount;
  std::atomic<int32_t> listenerBusy;
  JexVideoCapability* capabilities;  // ascending by size (the back end fills them)
  JexSizeT capabilityCount;
  uint32_t state;  // 0 started, 1 stopping, 2 stopped
  bool running;
  JexSizeT currentCapability;
  JexVideoCapturerConfiguration configuration;
  JexVideoCapturerFrameCallback frameCallback;
  void* callbackData;
  uint64_t frameCount;
  uint32_t position;  // 0 front, 1 back
  int64_t panNudgeNs, tiltNudgeNs, zoomNudgeNs;  // one relative nudge step
  double panStep, tiltStep, zoomStep;            // one absolute nudge step
  double panSpeed, tiltSpeed, zoomSpeed;         // relative move speeds
};

extern "C" {

bool JexVideoCapturerInitialize(void);
void JexVideoCapturerUninitialize(void);
// capturer must be zero-filled; null after undoing on failure.
JexVideoCapturer* JexVideoCapturerConstruct(JexVideoCapturer* capturer, const JexString* id,
                                            JexAllocator* allocator);
void JexVideoCapturerDestruct(JexVideoCapturer* capturer);
const char* JexVideoCapturerGetName(const JexVideoCapturer* capturer);
const char* JexVideoCapturerGetId(const JexVideoCapturer* capturer);
// interval 0: the fastest; format 0 or "NULL": chosen. False (logged) when
// the capabilities offer no such capture or the back end cannot start.
bool JexVideoCapturerStart(JexVideoCapturer* capturer, uint64_t width, uint64_t height,
                           int64_t interval, JexMediaFormat format,
                           JexVideoCapturerFrameCallback callback, void* data);
void JexVideoCapturerStop(JexVideoCapturer* capturer);
JexVideoCapturerConfiguration JexVideoCapturerGetConfiguration(JexVideoCapturer* capturer);
uint64_t JexVideoCapturerGetFrameCount(JexVideoCapturer* capturer);
// The back end's entry for every captured frame.
void JexVideoCapturerOnFrame(JexVideoCapturer* capturer, JexVideoFrame* frame);
// False (logged) when the listener table is full: the listener is not
// stored and will not be called.
bool JexVideoCapturerRegisterEventListener(JexVideoCapturer* capturer,
                                           JexVideoCapturerEventListener listener, void* data);
bool JexVideoCapturerUnregisterEventListener(JexVideoCapturer* capturer,
                                             JexVideoCapturerEventListener listener, void* data);
// A copy of the capabilities into an empty vector the caller destructs
// element by element; false when a copy fails.
bool JexVideoCapturerGetCapabilities(JexVideoCapturer* capturer,
                                     JexVideoCapability* out, JexSizeT capacity,
                                     JexSizeT* count);
uint32_t JexVideoCapturerGetPosition(JexVideoCapturer* capturer);
bool JexVideoCapturerCanPanTiltAbsolute(JexVideoCapturer* capturer);
bool JexVideoCapturerCanZoomAbsolute(JexVideoCapturer* capturer);
bool JexVideoCapturerCanPanTiltRelative(JexVideoCapturer* capturer);
bool JexVideoCapturerCanZoomRelative(JexVideoCapturer* capturer);
bool JexVideoCapturerGetPrivacyMode(JexVideoCapturer* capturer);
bool JexVideoCapturerGetCameraControlCapabilities(
    JexVideoCapturer* capturer, JexVideoCapturerCameraControlCapabilities* capabilities);
// Moves by steps (negative: left, down, out): relative moves for the
// nudge times when the camera has them, else absolute moves by the steps.
// Relative moves sleep on the caller's thread.
void JexVideoCapturerNudge(JexVideoCapturer* capturer, int8_t pan, int8_t tilt, int8_t zoom);
// False when the position cannot be read.
bool JexVideoCapturerMovePanTiltBy(JexVideoCapturer* capturer, double pan, double tilt);
// Zoom changed by an amount, kept within 1.0 and the current size's maximum.
bool JexVideoCapturerZoomBy(JexVideoCapturer* capturer, double change);
bool JexVideoCapturerSetRelativePanTilt(JexVideoCapturer* capturer, double pan, double tilt);
bool JexVideoCapturerSetRelativeZoom(JexVideoCapturer* capturer, double zoom);
void JexVideoCapturerSetNudgeTimes(JexVideoCapturer* capturer, int64_t pan, int64_t tilt,
                                   int64_t zoom);
// Calls callback(first, data, second, data) when it is not null; true.
bool JexVideoCapturerInvokeCallback(void* first, void (*callback)(void*, void*, void*, void*),
                                    void* second, void* data);

// Tells every listener (outside the lock, over a copy of the table).
void JexVideoCapturerRaiseEvent(JexVideoCapturer* capturer, uint32_t event);

}  // extern "C"

#endif
