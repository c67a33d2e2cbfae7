// The local monitor: one screen of the machine as a video source for
// content sharing.
//
// The endpoint builds one per screen its screen manager reports. The
// monitor owns a desktop capturer on its own copy of the screen record and
// captures only while a renderer stream wants frames: adding it to local
// renderers (preview) and remote renderers (sending) makes renderer streams
// through the renderer side's stream makers, and every change posts one
// job, ZelkaLocalMonitorReconfigure, on the endpoint's executor, which
// starts the capturer (with the pointer drawn), changes its interval or
// stops it, and reports Started, Stopped, ConfigureSuccess or
// ConfigureError to the endpoint.
//
// Frames come on the capturer's thread, are converted to I420 once, kept as
// the last frame for previews and handed to every stream under
// renderersLock. A monitor whose screen went (ZelkaLocalMonitorDisableIfScreen)
// never captures again. When a new capturer cannot be built for an updated
// screen the monitor is disabled rather than left without one.
//
// Windows can be kept out of the picture only where the desktop can do it
// (ZelkaLocalMonitorExcludeWindow is false on an X11 display); precluded
// windows are kept for the capturer.
//
// Locks: stateLock before renderersLock or frameLock, never the other way.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKALOCALMONITOR_H
#define JEX_ZELKACLIENT_DEVICES_ZELKALOCALMONITOR_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/ui/jexdesktopcapturer.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkaconstraints.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaframenormalization.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"  // the renderer streams' sinks
#include "zelkaapi_localdevices.h"  // the application's preview callbacks

struct ZelkaLocalMonitor {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  JexString name, id;
  std::atomic<bool> capturing, enabled, selected;
  JexRectangle bounds, workArea;  // stateLock
  int64_t captureInterval;        // ns, INT64_MAX: not set; stateLock
  int64_t currentInterval;        // ns, the capturer's; stateLock
  bool intervalChanged;           // stateLock
  JexScreen screen;               // the capturer points at it; stateLock
  JexDesktopCapturer capturer;    // stateLock
  bool capturerBuilt;             // false only after a failed rebuild; stateLock
  JexVideoFrame lastFrame;        // frameLock
  JexString dataUri;              // frameLock
  std::atomic<uint32_t> framesSent;
  std::atomic<uint64_t> width, height;  // the current frame size
  std::atomic<int32_t> lastState;       // the last state reported, -1 none
  JexCriticalSection frameLock, renderersLock, stateLock;
  ZelkaVirtualVideoSink* remoteStreams;  // renderersLock
  ZelkaVirtualVideoSink* localStreams;   // renderersLock
  ZelkaConstraints constraints;
  // The normalisation workers (ZelkaFrameNormalizationItem): as many as the
  // capture height asks for while capturing, none otherwise (stateLock).
  JexSharedVoidPtr frameNormalizer;
};

// Preview results.
#define ZELKA_LOCALMONITORSTATE_Success 0
#define ZELKA_LOCALMONITORSTATE_MiscError 2

// The capability query's answer: the effective size and frame interval (ns).
typedef void (*ZelkaLocalMonitorCapabilitiesCallback)(const JexSharedVoidPtr* monitor,
                                                      uint32_t width, uint32_t height,
                                                      int64_t frameInterval);
// An asynchronous preview's answer: the data URI (empty on failure) and the
// result; both valid only during the call.
typedef void (*ZelkaLocalMonitorOnPreviewDataUriComplete)(const JexSharedVoidPtr* monitor,
                                                          const JexString* videoFrame,
                                                          int32_t result);

// The renderer side's stream makers for monitors and window shares.
void ZelkaLocalMonitorSetSinkOps(const ZelkaVirtualVideoSinkOps* ops);

// ---- Construction
// A monitor of the screen (copied); handle gets the only reference; null
// (handle empty, logged) when something cannot be built.
JexSharedVoidPtr* ZelkaLocalMonitorConstruct(JexSharedVoidPtr* handle,
                                             const JexSharedVoidPtr* endpoint,
                                             const JexScreen* screen, JexAllocator* allocator);
ZelkaLocalMonitor* ZelkaLocalMonitorImplConstructAfterSharedPtr(ZelkaLocalMonitor* monitor,
                                                                const JexSharedVoidPtr* self);
void ZelkaLocalMonitorImplDestruct(ZelkaLocalMonitor* monitor);
// The monitor behind a handle; null (logged with api) for an empty or
// unconstructed one.
ZelkaLocalMonitor* ZelkaLocalMonitorGet(const JexSharedVoidPtr* handle, const char* api);

const char* ZelkaLocalMonitorGetId(const JexSharedVoidPtr* monitor);
const char* ZelkaLocalMonitorGetName(const JexSharedVoidPtr* monitor);
bool ZelkaLocalMonitorIsPrimary(const JexSharedVoidPtr* monitor);
void* ZelkaLocalMonitorGetUserData(const JexSharedVoidPtr* monitor);
bool ZelkaLocalMonitorSetUserData(const JexSharedVoidPtr* monitor, void* userData);

// ---- Renderers: each posts a reconfigure and returns the posting result
// (false when the stream cannot be made). A second add to the same
// renderer keeps the one stream.
bool ZelkaLocalMonitorAddToLocalRenderer(const JexSharedVoidPtr* monitor,
                                         const JexSharedVoidPtr* renderer);
bool ZelkaLocalMonitorRemoveFromLocalRenderer(const JexSharedVoidPtr* monitor,
                                              const JexSharedVoidPtr* renderer);
bool ZelkaLocalMonitorAddToRemoteRenderer(const JexSharedVoidPtr* monitor,
                                          const JexSharedVoidPtr* renderer);
bool ZelkaLocalMonitorRemoveFromRemoteRenderer(const JexSharedVoidPtr* monitor,
                                               const JexSharedVoidPtr* renderer);
// The monitor's place and frame interval (ns) in a local renderer; false
// (warning "Unable to find stream for %s > %s") when it has no stream there
// or the stream cannot be placed.
bool ZelkaLocalMonitorSetPositionInLocalRenderer(const JexSharedVoidPtr* monitor,
                                                 const JexSharedVoidPtr* renderer, int32_t x,
                                                 int32_t y, uint32_t width, uint32_t height,
                                                 int64_t frameInterval);
// A local stream became active or inactive (context: the monitor's weak
// self): posts a reconfigure when that changes whether frames are wanted.
void ZelkaLocalMonitorLocalRendererStreamChanged_(const JexWeakVoidPtr* context);

// ---- Capture settings
// ns; 0 returns to the automatic interval. Posts a reconfigure only when
// the interval in use changes.
bool ZelkaLocalMonitorSetCaptureInterval(const JexSharedVoidPtr* monitor, int64_t interval);
bool ZelkaLocalMonitorSetMaxConstraints(const JexSharedVoidPtr* monitor, uint32_t width,
                                        uint32_t height, int64_t frameInterval);
bool ZelkaLocalMonitorClearConstraints(const JexSharedVoidPtr* monitor);
// The shortest frame interval (ns) the monitor's streams are asked for;
// false (logged) for an interval the constraints refuse.
bool ZelkaLocalMonitorSetMinFrameInterval(const JexSharedVoidPtr* monitor, int64_t interval);

// The endpoint's bit-rate headroom for the monitor (0 refused, logged).
bool ZelkaLocalMonitorSetMaxLimitBitratePct(const JexSharedVoidPtr* monitor, uint32_t percent);
// The resource manager's configuration for the CPU profile and headroom.
bool ZelkaLocalMonitorSetCapabilityWithResourceManager_(const JexSharedVoidPtr* monitor,
                                                        int32_t profile, float cpuHeadroom);
// The encoders' wishes: while a high-frame-rate share captures, the largest
// request of the remote streams becomes the optimal configuration; a change
// posts a reconfigure that pushes the new interval. False when nothing
// changed (or the monitor is not capturing).
bool ZelkaLocalMonitorCalculateCapabilitiesFromEncoder_(const JexSharedVoidPtr* monitor);
// The constraints' callback (userData: the monitor): every remote stream
// gets the record and its content type; with no remote stream a local one
// posts a reconfigure, with remote streams their low-latency profile follows
// whether layers are used.
void ZelkaLocalMonitorOnConstraintsUpdated(void* userData, const JexVideoSourceConstraints* record);
// Calls callback once with the effective configuration; false (logged) for
// a null callback or a disabled monitor.
bool ZelkaLocalMonitoreGetCapabilities(const JexSharedVoidPtr* monitor,
                                       ZelkaLocalMonitorCapabilitiesCallback callback);
// Older forms of the maximum: each sets the maximum (size, interval b).
bool ZelkaLocalMonitorSetBoundsConstraints(const JexSharedVoidPtr* monitor, int64_t a, int64_t b,
                                           uint32_t w1, uint32_t w2, uint32_t h1, uint32_t h2);
bool ZelkaLocalMonitorSetDiscreteConstraints(const JexSharedVoidPtr* monitor, int64_t a,
                                             int64_t b, uint32_t width, uint32_t height);
bool ZelkaLocalMonitorSetFrameInterval(const JexSharedVoidPtr* monitor, int64_t interval);
// Logs and hands enable to every remote stream; true.
bool ZelkaLocalMonitorSetLowLatencyProfile(const JexSharedVoidPtr* monitor, bool enable);
void ZelkaLocalMonitorSetLowLatencyProfile_(ZelkaLocalMonitor* monitor, bool enable);

// ---- Exclusion (window: the window's id on the desktop)
bool ZelkaLocalMonitorExcludeWindow(const JexSharedVoidPtr* monitor, uint64_t window,
                                    bool exclude);
bool ZelkaLocalMonitorPrecludeWindow(const JexSharedVoidPtr* monitor, uint64_t window);
bool ZelkaLocalMonitorPrecludeApplication(const JexSharedVoidPtr* monitor, const char* name);

// ---- Previews: 0 success, 2 any failure. A monitor not capturing grabs
// one frame (with the pointer).
int32_t ZelkaLocalMonitorGetPreviewFrame(const JexSharedVoidPtr* monitor, JexSizeT maxWidth,
                                         JexSizeT maxHeight, JexVideoFrame* out);

// The preview as "data:image/bmp;base64,..." into out: 0, or 2 on any
// failure (out as it was).
int32_t ZelkaLocalMonitorGetPreviewFrameDataUri(const JexSharedVoidPtr* monitor,
                                                JexSizeT maxWidth, JexSizeT maxHeight,
                                                JexString* out);
// The same on the endpoint's executor, answered through callback; false
// when it cannot be posted.
bool ZelkaLocalMonitorGetPreviewFrameDataUriAsync(const JexSharedVoidPtr* monitor,
                                                  JexSizeT maxWidth, JexSizeT maxHeight,
                                                  ZelkaLocalMonitorOnPreviewDataUriComplete callback);
// The asynchronous preview's job ("pointer", "maxWidth", "maxHeight",
// "onComplete").
void ZelkaLocalMonitorPreviewDataUriCallback(JexProperties* properties);
// The application's forms. Copy: the data URI into dataUri (length bytes
// with its terminator), 2 when it does not fit or for a null text (logged
// under api). Post: the asynchronous form answering onComplete with the
// monitor, the text ("" on failure) and the result; false for a handle that
// holds no monitor, a null callback or a failed post.
int32_t ZelkaLocalMonitorCopyPreviewFrameDataUri(const JexSharedVoidPtr* monitor,
                                                 JexSizeT maxWidth, JexSizeT maxHeight,
                                                 char* dataUri, JexSizeT length, const char* api);
bool ZelkaLocalMonitorPostPreviewDataUriJob(
    const JexSharedVoidPtr* monitor, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalMonitorOnPreviewDataUriCompleteNative onComplete, const char* api);

// ---- Endpoint-facing
// The monitor a device record holds; null (handle empty) for another kind.
JexSharedVoidPtr* ZelkaDeviceGetLocalMonitor(JexSharedVoidPtr* monitor,
                                             const struct ZelkaDevice* device,
                                             JexAllocator* allocator);
// The monitor's own screen record (stateLock guards it; read it while the
// monitor lives).
const JexScreen* ZelkaLocalMonitorGetScreen_(const JexSharedVoidPtr* monitor);
// Posts job on the endpoint's executor with the object's handle as
// "pointer" added to properties (null: none); false when the endpoint is
// gone or the post fails.
bool ZelkaLocalMonitorPostJob_(const JexSharedVoidPtr* object, const JexWeakVoidPtr* endpoint,
                               ZelkaExecutorFunction job, JexProperties* properties);
// Statistics while capturing (false otherwise): name, id, size, interval
// and frames sent into a constructed record.
bool ZelkaLocalMonitorGetStats_(const JexSharedVoidPtr* monitor,
                                ZelkaLocalVideoSourceStats* stats);
bool ZelkaLocalMonitorIsScreen_(const JexSharedVoidPtr* monitor, const char* screenId);
// Stops a running capture and disables the monitor for good when the id
// is its screen's; true when this call disabled it.
bool ZelkaLocalMonitorDisableIfScreen(const JexSharedVoidPtr* monitor, const char* screenId);
// A new record for the monitor's screen: a running capture stops, a new
// capturer is built on it and the posted reconfigure starts it again.
// False (the monitor disabled, logged) when no capturer can be built.
bool ZelkaLocalMonitorUpdateIfScreen(const JexSharedVoidPtr* monitor, const JexScreen* screen);
void ZelkaLocalMonitorSetSelected_(const JexSharedVoidPtr* monitor, bool selected);
bool ZelkaLocalMonitorPostReconfigure_(ZelkaLocalMonitor* monitor);
// The executor job ("pointer": the monitor).
void ZelkaLocalMonitorReconfigure(JexProperties* properties);

// ---- Frame path (the capturer's thread)
void ZelkaLocalMonitorCallbackFromJexDesktopCapturer(JexDesktopCapturer* capturer,
                                                     const JexVideoFrame* frame, void* userData);
bool ZelkaLocalMonitorNormalizeVideoFrame(ZelkaLocalMonitor* monitor, const JexVideoFrame* frame,
                                          JexVideoFrame* out);
bool ZelkaLocalMonitorSendVideoFrame_(ZelkaLocalMonitor* monitor, const JexVideoFrame* frame);

// The "ZelkaLocalMonitor" log category of the monitor's sources.
JexLogCategory ZelkaLocalMonitorLogCategory_(void);

#endif
