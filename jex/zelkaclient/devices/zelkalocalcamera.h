// The local camera: one camera of the machine as the application sees it.
//
// Model. The endpoint builds one camera per capturer the device manager
// reports (the capturer stays the manager's and outlives the camera). The
// camera is enabled from construction until ZelkaLocalCameraDisable, and
// captures only while something wants its pictures: adding it to local
// renderers (preview) and remote renderers (sending) makes renderer streams
// (the sinks, made by the renderer side through the sink operations);
// every change posts a reconfiguration on the endpoint's executor, which
// starts the capturer when a local stream is active or a remote stream
// enabled, restarts it when the chosen capture capability changed, and stops
// it when nothing wants frames. Each change of capture state is reported to
// the endpoint (Started, Stopped, ConfigureError) once.
//
// Frames arrive on the capturer's thread and are normalised (cropped to the
// aspect ratio and the digital pan-tilt-zoom window, resized to I420 of the
// encode size) either by the frame normalisation workers (captures above
// 720 lines) or inline, then handed under the renderer lock to every
// stream that wants frames (streams never call back into the camera).
//
// Reconfiguration, the 30-second frame-rate watch and its recalculation
// share one in-progress flag: a request that finds the flag taken is kept
// (reconfigurePending) and run again by whoever releases the flag, so a
// renderer added while the watch runs still starts the camera.
//
// Pan-tilt-zoom (zelkalocalcameraptz.cpp): commands drive the capturer's
// motors when it has them; with digital control on they move a crop window
// that the frame normalisation applies. Its positions are single atomics.
//
// Locks: captureLock (starting, restarting and stopping the capturer)
// before deviceLock (flags, operating point, capture sizes) before
// rendererLock (the stream lists); the normaliser's lock is never held with
// the last two. The capturer tells the capture manager, which tells the
// endpoint, from inside its start and stop: that happens under captureLock
// only, which is taken by nothing the manager or the endpoint calls while
// holding their locks other than a disable (the manager's list lock, then
// captureLock), so deviceLock is never held while the endpoint is told.
// Streams are called outside rendererLock over a copy of the lists taken
// under it, except the attach and release calls themselves.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKALOCALCAMERA_H
#define JEX_ZELKACLIENT_DEVICES_ZELKALOCALCAMERA_H

#include <atomic>

#include "jex/devicemanager/jexvideocapturer.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexcameracontrol.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkacameracontrol.h"
#include "jex/zelkaclient/devices/zelkaframenormalization.h"
#include "jex/zelkaclient/devices/zelkavideocapability.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "zelkaapi_localdevices.h"  // trade-off profiles, positions

// {width, height, frame interval in ns} with a four-character format
// ("NULL": the capturer's choice).
struct ZelkaLocalCameraConfig {
  uint32_t width;
  uint32_t height;
  int64_t interval;
  JexMediaFormat format;
};

// One axis of the simulated camera.
struct ZelkaLocalCameraPtzAxis {
  double minimum;
  double maximum;
  std::atomic<double> position;
  double velocity;
  double targetVelocity;
};

struct ZelkaLocalCameraDigitalPtz {
  ZelkaLocalCameraPtzAxis pan, tilt, zoom;
  JexTime lastAdvance;
};

// A crop window in a frame; none when it is the whole frame.
struct ZelkaLocalCameraCrop {
  uint32_t x, y, width, height;
  bool cropped;
};

struct ZelkaLocalCamera {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  JexVideoCapturer* capturer;  // the device manager's
  JexTimerManager* timers;
  JexString name, id, previewLabel, previewStreamLabel;
  bool labelOverride;
  int32_t position;  // 1 front, 2 back, 0 unknown
  std::atomic<bool> started, enabled, selected, paused, suspended, contentShare;
  // The endpoint's camera background effect while capture runs and the
  // effect took this camera's frames (it serves one source at a time).
  JexSharedVoidPtr effect;
  std::atomic<bool> effectAttached;
  // The capturer's capability list (copied at construction) and its API
  // records.
  JexVideoCapability* capturerCapabilities;
  JexSizeT capabilityCount;
  JexVector<ZelkaVideoCapability> capabilities;
  // Guarded by deviceLock.
  ZelkaLocalCameraConfig captureCapability, configuredCapability, encodeSize, operatingPoint;
  std::atomic<int64_t> aspectWidth, aspectHeight;
  std::atomic<bool> reconfigureNeeded, configChanged;
  std::atomic<uint32_t> maxBitRatePercentage;
  // Timing and statistics.
  std::atomic<int64_t> frameDuration, lastFrameTime, startTime;
  std::atomic<uint64_t> framesSent, framesSinceStart, windowFrames, framesDroppedPaused;
  std::atomic<int32_t> targetBitRate;  // -1: none
  // The frame-rate watch and the end of a timed pan-tilt-zoom move run on
  // the library's timer manager, which goes when the library stops: the
  // timers live from construction until the camera is disabled (with its
  // endpoint at the latest), so a handle kept after that touches no timer.
  // Every use enters through ZelkaLocalCameraTimerStart_/Stop_, which
  // refuse once the timers are closed; the close waits for uses under way.
  JexTimer frameRateTimer, ptzTimer;
  std::atomic<bool> timersOpen;
  std::atomic<int32_t> timerUsers;
  JexCriticalSection captureLock;  // capturer start and stop (see Locks)
  JexCriticalSection deviceLock;
  JexCriticalSection rendererLock;
  ZelkaVirtualVideoSink* localStreams;
  ZelkaVirtualVideoSink* remoteStreams;
  std::atomic<bool> reconfiguring;       // reconfiguration and frame-rate recalculation
  std::atomic<bool> reconfigurePending;  // a reconfiguration found the flag taken
  std::atomic<bool> disabling;
  std::atomic<int32_t> lastState;  // the last ZelkaDeviceState reported, -1 none
  // What the camera offers the resource manager (rendererLock); the
  // trade-off profiles and the bit-rate percentage live in it.
  JexVideoSourceConstraints sourceConstraints;
  bool sourceConstraintsMade;
  JexSharedVoidPtr frameNormalizer;
  std::atomic<bool> backlightCompensation;
  // Pan-tilt-zoom.
  char remoteControlId[13];
  ZelkaCameraControlCapabilities controlCapabilities;  // the motors'
  ZelkaCameraControlCapabilities digitalCapabilities;  // while digital control is on
  std::atomic<bool> allowRemoteControl, showCameraControl;
  ZelkaLocalCameraDigitalPtz digitalPtz;
};

// ---- Process-wide seams
// The renderer side's stream makers (as for the virtual video sources).
void ZelkaLocalCameraSetSinkOps(const ZelkaVirtualVideoSinkOps* ops);
// The endpoint's processor use in percent; null: 0.
typedef float (*ZelkaLocalCameraCpuUsageQuery)(const JexSharedVoidPtr* endpoint);
void ZelkaLocalCameraSetCpuUsageQuery(ZelkaLocalCameraCpuUsageQuery query);
// The device kind row and the room's sender operations for cameras.
void ZelkaLocalCameraRegister_(void);

// ---- Construction
// A camera over the capturer; timers run on the timer manager (the shared
// transport's). handle gets the only reference; null (handle empty) when
// something cannot be built.
JexSharedVoidPtr* ZelkaLocalCameraConstruct(JexSharedVoidPtr* handle,
                                            const JexSharedVoidPtr* endpoint,
                                            JexVideoCapturer* capturer, JexTimerManager* timers,
                                            JexAllocator* allocator);
ZelkaLocalCamera* ZelkaLocalCameraImplConstructAfterSharedPtr(ZelkaLocalCamera* camera,
                                                              const JexSharedVoidPtr* self);
void ZelkaLocalCameraImplDestruct(ZelkaLocalCamera* camera);
// The camera behind a handle; null (logged with api) for an empty or
// unconstructed one.
ZelkaLocalCamera* ZelkaLocalCameraGet(const JexSharedVoidPtr* handle, const char* api);

// ---- Renderers
bool ZelkaLocalCameraAddToLocalRenderer(const JexSharedVoidPtr* camera,
                                        const JexSharedVoidPtr* renderer);
bool ZelkaLocalCameraRemoveFromLocalRenderer(const JexSharedVoidPtr* camera,
                                             const JexSharedVoidPtr* renderer);
bool ZelkaLocalCameraAddToRemoteRenderer(const JexSharedVoidPtr* camera,
                                         const JexSharedVoidPtr* renderer);
bool ZelkaLocalCameraRemoveFromRemoteRenderer(const JexSharedVoidPtr* camera,
                                              const JexSharedVoidPtr* renderer);
// The camera's place and frame interval (ns) in a local renderer; false
// (warning "Unable to find stream for %s > %s") when it has no stream there
// or the stream cannot be placed.
bool ZelkaLocalCameraSetPositionInLocalRenderer(const JexSharedVoidPtr* camera,
                                                const JexSharedVoidPtr* renderer, int32_t x,
                                                int32_t y, uint32_t width, uint32_t height,
                                                int64_t frameInterval);
// Stops (Pause) or resumes sending toward one remote renderer, then posts a
// reconfiguration; false when the camera has no pausable stream there.
bool ZelkaLocalCameraPauseRemoteRenderer(const JexSharedVoidPtr* camera,
                                         const JexSharedVoidPtr* renderer);
bool ZelkaLocalCameraResumeRemoteRenderer(const JexSharedVoidPtr* camera,
                                          const JexSharedVoidPtr* renderer);
// Statistics while enabled and started (false otherwise): name, id, the
// encode size, interval and format, the measured frame interval, frames
// sent and the target bit rate, into a constructed record.
bool ZelkaLocalCameraGetStats(const JexSharedVoidPtr* camera, ZelkaLocalVideoSourceStats* stats);
// The capture capabilities on the endpoint's executor: onComplete gets a
// copy (borrowed for the call). False when the job cannot be posted.
typedef void (*ZelkaLocalCameraOnGetVideoCapabilitiesComplete)(
    const JexSharedVoidPtr* camera, const JexVector<ZelkaVideoCapability>* capabilities);
bool ZelkaLocalCameraGetVideoCapabilitiesAsync(const JexSharedVoidPtr* camera,
                                               ZelkaLocalCameraOnGetVideoCapabilitiesComplete onComplete);
// A stream's activity changed (context: the camera's weak self).
void ZelkaLocalCameraLocalRendererStreamChanged_(const JexWeakVoidPtr* context);

// ---- Fields and small operations
const char* ZelkaLocalCameraGetName(const JexSharedVoidPtr* camera);
const char* ZelkaLocalCameraGetId(const JexSharedVoidPtr* camera);
int32_t ZelkaLocalCameraGetPosition(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraGetVideoCapabilities(const JexSharedVoidPtr* camera,
                                          JexVector<ZelkaVideoCapability>* out);
bool ZelkaLocalCameraSetPreviewLabel(const JexSharedVoidPtr* camera, const char* label);
bool ZelkaLocalCameraSetPreviewStreamLabel(const JexSharedVoidPtr* camera, const char* label);
const char* ZelkaLocalCameraGetPreviewLabel(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraSetTargetBitRate(const JexSharedVoidPtr* camera, int32_t bitsPerSecond);
bool ZelkaLocalCameraIsPaused(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraPause_(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraResume(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraIsSuspended(const JexSharedVoidPtr* camera);
void ZelkaLocalCameraSetSuspended(const JexSharedVoidPtr* camera, bool suspended);
void ZelkaLocalCameraSetSelected(const JexSharedVoidPtr* camera, bool selected);
void ZelkaLocalCameraSetContentShare(const JexSharedVoidPtr* camera, bool contentShare);
bool ZelkaLocalCameraGetBacklightCompensation(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraSetBacklightCompensation(const JexSharedVoidPtr* camera, bool on);
// This platform has neither torch nor orientation control.
bool ZelkaLocalCameraHasTorch(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraIsTorchModeSupported(const JexSharedVoidPtr* camera, int32_t mode);
bool ZelkaLocalCameraSetTorchMode(const JexSharedVoidPtr* camera, int32_t mode);
int32_t ZelkaLocalCameraGetTorchMode(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraSetOrientation(const JexSharedVoidPtr* camera, int32_t orientation);

// ---- Capture control
// Posts ZelkaLocalCameraReconfigure; false when the endpoint is gone.
bool ZelkaLocalCameraReconfigureAsync(ZelkaLocalCamera* camera);
// The executor job ("pointer": the camera).
void ZelkaLocalCameraReconfigure(JexProperties* properties);
// Stops a running capture and disables the camera for good. True when this
// call disabled it; false when it was disabled already or another disable
// runs.
bool ZelkaLocalCameraDisable(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraDisableIfVideoCapturer(const JexSharedVoidPtr* camera,
                                            const JexVideoCapturer* capturer);
bool ZelkaLocalCameraIsVideoCapturer(const JexSharedVoidPtr* camera,
                                     const JexVideoCapturer* capturer);
// Releases the reconfiguration flag taken by the holder (a reconfiguration
// or the frame-rate recalculation) and posts the reconfiguration that came
// meanwhile, if any.
void ZelkaLocalCameraReleaseReconfigure_(ZelkaLocalCamera* camera);
// Records a capture state about to be reported (the camera's own report
// and the capturer's event both tell a start and a stop): true when it
// differs from the last one, so that the application hears each change once.
bool ZelkaLocalCameraTakeState_(const JexSharedVoidPtr* camera, int32_t state);

// ---- Frame path
// The capturer's frame callback.
void ZelkaLocalCameraAddVideoFrame(JexVideoCapturer* capturer, JexVideoFrame* frame, void* data);
// Crop to the aspect ratio and the digital window, resize to I420.
bool ZelkaLocalCameraNormalizeFrame(ZelkaLocalCamera* camera, const JexVideoFrame* input,
                                    JexVideoFrame* output);
bool ZelkaLocalCameraSendFrame(ZelkaLocalCamera* camera, const JexVideoFrame* frame);
// What SendFrame does without the effect, and what the effect's processed
// frames get: counts and hands the frame to every stream that wants it.
void ZelkaLocalCameraDeliverFrame_(ZelkaLocalCamera* camera, const JexVideoFrame* frame);

// ---- Operating point
// The capability of list closest to the request (see the unit); index and
// the interval to ask for in *chosen; false for an empty list or when none
// fits. allowLarger admits entries larger than the request in both
// dimensions.
bool ZelkaLocalCameraGetClosestCapability(const JexVideoCapability* list, JexSizeT count,
                                          uint32_t width, uint32_t height, int64_t interval,
                                          bool allowLarger, ZelkaLocalCameraConfig* chosen);
bool ZelkaLocalCameraSetMaxConstraint(const JexSharedVoidPtr* camera, uint32_t maxWidth,
                                      uint32_t maxHeight, int64_t frameInterval);
bool ZelkaLocalCameraSetAspectRatioConstraint(const JexSharedVoidPtr* camera, uint32_t width,
                                              uint32_t height);
bool ZelkaLocalCameraSetFramerateTradeOffProfile(const JexSharedVoidPtr* camera, int32_t profile);
bool ZelkaLocalCameraSetResolutionTradeOffProfile(const JexSharedVoidPtr* camera,
                                                  int32_t profile);
int32_t ZelkaLocalCameraGetFramerateTradeOffProfile(const JexSharedVoidPtr* camera);
int32_t ZelkaLocalCameraGetResolutionTradeOffProfile(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraSetMaxLimitBitratePct(const JexSharedVoidPtr* camera, uint32_t percent);
// The capture for a request {w, h, t}: the closest capability (larger
// allowed) becomes captureCapability, the request lowered to it and snapped
// to the size ladder the operating point. Under deviceLock; false (logged)
// when no capability fits. ZelkaLocalCameraApplyMaxConstraints_ then
// offers the operating point, outside deviceLock.
bool ZelkaLocalCameraSetCameraCapability_(ZelkaLocalCamera* camera, uint32_t width,
                                          uint32_t height, int64_t interval);
bool ZelkaLocalCameraApplyMaxConstraints_(ZelkaLocalCamera* camera);
// The largest entry of list (width, then height, then the shortest
// interval); false for an empty list.
bool ZelkaLocalCameraGetMaximumCapability(const JexVideoCapability* list, JexSizeT count,
                                          ZelkaLocalCameraConfig* out);
// The bounds the application sets: minimum and maximum size, the longest
// and shortest frame interval (ns), the aspect pair (a, b) and the
// temporal-spatial trade-off c, passed to the resource manager unchanged.
bool ZelkaLocalCameraSetBoundsConstraint(const JexSharedVoidPtr* camera, uint32_t minWidth,
                                         uint32_t minHeight, uint32_t maxWidth,
                                         uint32_t maxHeight, int64_t longestInterval,
                                         int64_t shortestInterval, uint32_t a, uint32_t b,
                                         uint32_t c);
// Replaces the offered capability list (an empty vector keeps it) and sets
// the trade-off value.
bool ZelkaLocalCameraSetCapabilitiesConstraint(const JexSharedVoidPtr* camera,
                                               const JexVector<ZelkaVideoCapability>* capabilities,
                                               uint32_t tradeOff);
// Both of the above in one record.
bool ZelkaLocalCameraSetConstraints(const JexSharedVoidPtr* camera, uint32_t minWidth,
                                    uint32_t minHeight, uint32_t maxWidth, uint32_t maxHeight,
                                    int64_t longestInterval, int64_t shortestInterval, uint32_t a,
                                    uint32_t b, uint32_t c,
                                    const JexVector<ZelkaVideoCapability>* capabilities);
// Stores the record as the camera's constraints and hands a copy to every
// remote stream; with none but local streams posts a reconfiguration.
// False when the copy cannot be made.
bool ZelkaLocalCameraSetResourceConstraints_(ZelkaLocalCamera* camera,
                                             const JexVideoSourceConstraints* record);
// A copy of the camera's constraints (constructs out); false when it
// cannot be made.
bool ZelkaLocalCameraGetSourceConstraints_(ZelkaLocalCamera* camera,
                                           JexVideoSourceConstraints* out);
// A new CPU trade-off profile: the resource manager's operating point for
// the profile and headroom becomes the camera's maximum; its result is
// reconfigureNeeded and, true, a reconfiguration is posted.
bool ZelkaLocalCameraReconfigureCapability(const JexSharedVoidPtr* camera, int32_t profile,
                                           float cpuHeadroom);
// The encoders' wishes: the largest size the remote streams' encoders are
// configured for (at 30 frames a second, up the size ladder) becomes the
// capture when the frame-rate watch has not lowered the camera below it;
// a changed capture posts a reconfiguration. False when another
// reconfiguration holds the flag (logged) or the camera is gone.
bool ZelkaLocalCameraCalculateCapabilitiesFromEncoder_(const JexSharedVoidPtr* camera);
// The largest size the remote streams' encoders are configured for, at 30
// frames a second and rounded up the size ladder; false when none asks.
bool ZelkaLocalCameraGetRemoteRequest_(ZelkaLocalCamera* camera, ZelkaVideoOperatingPoint* out);
// One step down from configuredCapability towards target, not below floor,
// stored into configuredCapability; true when the capture stays or the
// step gives a new capture. Under deviceLock.
bool ZelkaLocalCameraRecalculateOptimalFrameRateOperatingPoint(
    ZelkaLocalCamera* camera, const ZelkaVideoOperatingPoint* target,
    const ZelkaVideoOperatingPoint* floor);
// The capture closest to the triple; true (configChanged set) when it is
// not what the capturer delivers now. Under deviceLock.
bool ZelkaLocalCameraUpdateConfiguredCapabilities_(ZelkaLocalCamera* camera,
                                                   const ZelkaVideoOperatingPoint* point);
// The 30-second watch (data: the camera's weak self).
void ZelkaLocalCameraFrameRateTimerCallback(JexTimer* timer, void* data);
// One of the camera's timers started or stopped while they are open
// (false, doing nothing, once closed); see timersOpen.
bool ZelkaLocalCameraTimerStart_(ZelkaLocalCamera* camera, JexTimer* timer, JexTime relative);
void ZelkaLocalCameraTimerStop_(ZelkaLocalCamera* camera, JexTimer* timer);
// Lowers the capture one step when the camera cannot keep its frame rate.
bool ZelkaLocalCameraReconfigureFrameRateCapabilities_(ZelkaLocalCamera* camera);

// ---- Pan-tilt-zoom (zelkalocalcameraptz.cpp)
bool ZelkaLocalCameraControlPTZ(const JexSharedVoidPtr* camera, int32_t pan, int32_t tilt,
                                int32_t zoom);
// False for an invalid direction or when processing fails.
bool ZelkaLocalCameraControlPTZStart(const JexSharedVoidPtr* camera, int32_t direction,
                                     int64_t timeout);
bool ZelkaLocalCameraControlPTZStop(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraSetNudgeTimes(const JexSharedVoidPtr* camera, int64_t pan, int64_t tilt,
                                   int64_t zoom);
bool ZelkaLocalCameraGetControlCapabilities(const JexSharedVoidPtr* camera,
                                            ZelkaCameraControlCapabilities* out);
bool ZelkaLocalCameraSetControlCapabilities(const JexSharedVoidPtr* camera,
                                            const ZelkaCameraControlCapabilities* capabilities);
// The state before the call.
bool ZelkaLocalCameraSetControlDigital(const JexSharedVoidPtr* camera, bool on);
bool ZelkaLocalCameraIsControlDigital(const JexSharedVoidPtr* camera);
bool ZelkaLocalCameraAllowRemoteCameraControl(const JexSharedVoidPtr* camera, bool allow);
bool ZelkaLocalCameraShowCameraControl(const JexSharedVoidPtr* camera, bool show);
void ZelkaLocalCameraControlPTZTimerCallback(JexTimer* timer, void* data);
// A far-end command vector for the camera called targetId; ignored (false)
// for another id or while remote control is not allowed.
bool ZelkaLocalCameraControlProcessRemoteFecc_(ZelkaLocalCamera* camera, const char* targetId,
                                               const char* senderName,
                                               const JexVector<JexCameraCommand>* commands);
bool ZelkaLocalCameraControlProcessDigitalPTZCommands_(ZelkaLocalCamera* camera,
                                                       const JexVector<JexCameraCommand>* commands);
bool ZelkaLocalCameraControlProcessRealPTZCommands_(ZelkaLocalCamera* camera,
                                                    const JexVector<JexCameraCommand>* commands);
// The simulated camera.
void ZelkaFeccSimConstruct(ZelkaLocalCameraDigitalPtz* ptz);
void ZelkaFeccSimProcessCommands(ZelkaLocalCameraDigitalPtz* ptz,
                                 const JexVector<JexCameraCommand>* commands);
void ZelkaFeccSimAdvance(ZelkaLocalCameraDigitalPtz* ptz, JexTime now);
ZelkaLocalCameraCrop ZelkaFeccSimGetCrop(const ZelkaLocalCameraDigitalPtz* ptz, uint32_t width,
                                         uint32_t height);

// The "ZelkaLocalCamera" log category of the camera's sources.
JexLogCategory ZelkaLocalCameraLogCategory_(void);

#endif
