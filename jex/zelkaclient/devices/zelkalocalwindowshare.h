// The local window share: one application window as a video source for
// content sharing.
//
// The object wraps the window capturer of its window (the window capturer
// manager's; it outlives the share) and works as the local monitor does:
// local and remote renderer streams made through the renderer side's stream
// makers, one reconfigure job on the endpoint's executor that starts,
// reconfigures and stops the capture and reports Started, Stopped,
// ConfigureSuccess or ConfigureError, and a ZelkaConstraints of the share
// kind. Frames come on the capturer's thread as BGRA, are converted to
// I420 once, kept for previews and handed to every stream.
//
// A minimised or closed window sends nothing; the share reports Suspended
// once when the window enters such a state (not for every frame event of
// the capture thread). An interval of 0 is taken as the shortest the
// constraints allow (30 frames a second), never back-to-back capture.
//
// Window titles can be private: while the log hashes personal values, the
// title reaches log lines and statistics only as its keyed hash.
//
// Locks: stateLock before renderersLock or frameLock, never the other way.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKALOCALWINDOWSHARE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKALOCALWINDOWSHARE_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/ui/jexwindowcapturer.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/devices/zelkaconstraints.h"
#include "jex/zelkaclient/devices/zelkaframenormalization.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"  // the renderer streams' sinks
#include "zelkaapi_localdevices.h"  // the application's preview callbacks

struct ZelkaDevice;

// The share's window states.
#define ZELKA_LOCALWINDOWSHARE_Visible 0
#define ZELKA_LOCALWINDOWSHARE_NotVisible 1
#define ZELKA_LOCALWINDOWSHARE_Minimized 2
#define ZELKA_LOCALWINDOWSHARE_Closed 3

// Preview results: 0 success, 2 minimised, 3 closed, 4 failure.
#define ZELKA_LOCALWINDOWSHAREPREVIEW_Success 0
#define ZELKA_LOCALWINDOWSHAREPREVIEW_Minimized 2
#define ZELKA_LOCALWINDOWSHAREPREVIEW_Closed 3
#define ZELKA_LOCALWINDOWSHAREPREVIEW_Failure 4

// Answers (texts valid only during the call).
typedef void (*ZelkaLocalWindowShareOnCapabilities)(const JexSharedVoidPtr* share, uint32_t width,
                                                    uint32_t height, int64_t frameInterval);
typedef void (*ZelkaLocalWindowShareOnPreviewDataUriComplete)(const JexSharedVoidPtr* share,
                                                              const JexString* videoFrame,
                                                              int32_t result);
typedef void (*ZelkaLocalWindowShareOnApplicationIconDataUriComplete)(const JexSharedVoidPtr* share,
                                                                      const JexString* icon);

struct ZelkaLocalWindowShare {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexWeakVoidPtr endpoint;
  JexAllocator* allocator;
  JexString id;             // the window id in decimal
  JexString name, logName;  // the title and its log form; stateLock
  JexString applicationName, processName, previewLabel;
  bool nameSet, applicationNameSet;  // stateLock
  uint64_t window;
  uint32_t processId;
  std::atomic<bool> capturing, enabled, selected;
  int64_t captureInterval;                                // ns, INT64_MAX: not set; stateLock
  int64_t currentInterval;                                // ns, the capturer's; stateLock
  bool showCursor, redactOccludedAreas, intervalChanged;  // stateLock
  JexWindowCapturer* capturer;                            // the manager's
  JexVideoFrame lastFrame;                                // frameLock
  JexString dataUri;                                      // frameLock
  std::atomic<int32_t> windowState;                       // ZELKA_LOCALWINDOWSHARE_*
  std::atomic<uint32_t> framesSent;
  std::atomic<uint64_t> width, height;
  std::atomic<int32_t> lastState;  // the last device state reported, -1 none
  JexCriticalSection frameLock, renderersLock, stateLock;
  ZelkaVirtualVideoSink* remoteStreams;  // renderersLock
  ZelkaVirtualVideoSink* localStreams;   // renderersLock
  ZelkaConstraints constraints;
  // The normalisation workers (ZelkaFrameNormalizationItem): as many as the
  // window's height asks for while capturing, set from each frame.
  JexSharedVoidPtr frameNormalizer;
};

// The renderer side's stream makers for window shares.
void ZelkaLocalWindowShareSetSinkOps(const ZelkaVirtualVideoSinkOps* ops);
// The endpoint's window-share operations (selection, profile changes) and
// the share's row of device operations.
void ZelkaLocalWindowShareRegister_(void);
void ZelkaLocalWindowShareRegisterDevice_(void);

// ---- Construction
// A share of the capturer's window; handle gets the only reference; null
// (handle empty, logged) when something cannot be built.
JexSharedVoidPtr* ZelkaLocalWindowShareConstruct(JexSharedVoidPtr* handle,
                                                 const JexSharedVoidPtr* endpoint,
                                                 JexWindowCapturer* capturer,
                                                 JexAllocator* allocator);
ZelkaLocalWindowShare* ZelkaLocalWindowShareImplConstructAfterSharedPtr(
    ZelkaLocalWindowShare* share, const JexSharedVoidPtr* self);
void ZelkaLocalWindowShareImplDestruct(ZelkaLocalWindowShare* share);
ZelkaLocalWindowShare* ZelkaLocalWindowShareGet(const JexSharedVoidPtr* handle, const char* api);
// The share a device record holds; null (handle empty) for another kind.
JexSharedVoidPtr* ZelkaDeviceGetLocalWindowShare(JexSharedVoidPtr* share, const ZelkaDevice* device,
                                                 JexAllocator* allocator);

// ---- Identity (texts empty when unset)
const char* ZelkaLocalWindowShareGetId(const JexSharedVoidPtr* share);
const char* ZelkaLocalWindowShareGetName(const JexSharedVoidPtr* share);
bool ZelkaLocalWindowShareIsNameSet(const JexSharedVoidPtr* share);
// Reads the title anew while enabled; the log form is not refreshed.
const char* ZelkaLocalWindowShareGetUpdatedName(const JexSharedVoidPtr* share);
const char* ZelkaLocalWindowShareGetApplicationName(const JexSharedVoidPtr* share);
bool ZelkaLocalWindowShareIsApplicationNameSet(const JexSharedVoidPtr* share);
const char* ZelkaLocalWindowShareGetProcessName(const JexSharedVoidPtr* share);
uint32_t ZelkaLocalWindowShareGetProcessId(const JexSharedVoidPtr* share);
int32_t ZelkaLocalWindowShareGetWindowState(const JexSharedVoidPtr* share);
const char* ZelkaLocalWindowShareGetPreviewLabel(const JexSharedVoidPtr* share);
bool ZelkaLocalWindowShareSetPreviewLabel(const JexSharedVoidPtr* share, const char* label);
void* ZelkaLocalWindowShareGetUserData(const JexSharedVoidPtr* share);
bool ZelkaLocalWindowShareSetUserData(const JexSharedVoidPtr* share, void* userData);

// ---- Renderers: as the monitor's
bool ZelkaLocalWindowShareAddToLocalRenderer(const JexSharedVoidPtr* share,
                                             const JexSharedVoidPtr* renderer);
bool ZelkaLocalWindowShareRemoveFromLocalRenderer(const JexSharedVoidPtr* share,
                                                  const JexSharedVoidPtr* renderer);
bool ZelkaLocalWindowShareAddToRemoteRenderer(const JexSharedVoidPtr* share,
                                              const JexSharedVoidPtr* renderer);
bool ZelkaLocalWindowShareRemoveFromRemoteRenderer(const JexSharedVoidPtr* share,
                                                   const JexSharedVoidPtr* renderer);
bool ZelkaLocalWindowShareSetPositionInLocalRenderer(const JexSharedVoidPtr* share,
                                                     const JexSharedVoidPtr* renderer, int32_t x,
                                                     int32_t y, uint32_t width, uint32_t height,
                                                     int64_t frameInterval);
void ZelkaLocalWindowShareLocalRendererStreamChanged_(const JexWeakVoidPtr* context);

// ---- Capture settings: a change posts a reconfigure (its result); no
// change is true.
bool ZelkaLocalWindowShareSetCaptureInterval(const JexSharedVoidPtr* share, int64_t interval);
bool ZelkaLocalWindowShareSetCapability(const JexSharedVoidPtr* share, int64_t interval,
                                        bool showCursor, bool redactOccludedAreas);
bool ZelkaLocalWindowShareSetCursorVisibility(const JexSharedVoidPtr* share, bool visible);
bool ZelkaLocalWindowShareSetRedactOccludedAreas(const JexSharedVoidPtr* share, bool redact);
bool ZelkaLocalWindowShareSetMaxConstraints(const JexSharedVoidPtr* share, uint32_t width,
                                            uint32_t height, int64_t frameInterval);
bool ZelkaLocalWindowShareSetMinFrameInterval(const JexSharedVoidPtr* share, int64_t interval);
bool ZelkaLocalWindowShareClearConstraints(const JexSharedVoidPtr* share);
bool ZelkaLocalWindowShareSetMaxLimitBitratePct(const JexSharedVoidPtr* share, uint32_t percent);
bool ZelkaLocalWindowShareSetCapabilityWithResourceManager_(const JexSharedVoidPtr* share,
                                                            int32_t profile, float cpuHeadroom);
bool ZelkaLocalWindowShareGetCapabilities(const JexSharedVoidPtr* share,
                                          ZelkaLocalWindowShareOnCapabilities callback);
bool ZelkaLocalWindowShareCalculateCapabilitiesFromEncoder_(const JexSharedVoidPtr* share);
void ZelkaLocalWindowShareOnConstraintsUpdated(void* userData,
                                               const JexVideoSourceConstraints* record);
bool ZelkaLocalWindowShareSetBoundsConstraints(const JexSharedVoidPtr* share, int64_t a, int64_t b,
                                               uint32_t w1, uint32_t w2, uint32_t h1);
bool ZelkaLocalWindowShareSetDiscreteConstraints(const JexSharedVoidPtr* share, int64_t a,
                                                 int64_t b, uint32_t width, uint32_t height);
bool ZelkaLocalWindowShareSetFrameInterval(const JexSharedVoidPtr* share, int64_t interval);
bool ZelkaLocalWindowShareSetLowLatencyProfile(const JexSharedVoidPtr* share, bool enable);
bool ZelkaLocalWindowShareSetScaleFactor(const JexSharedVoidPtr* share, float factor);

// ---- Capture control
bool ZelkaLocalWindowSharePostReconfigure_(ZelkaLocalWindowShare* share);
void ZelkaLocalWindowShareReconfigure(JexProperties* properties);
void ZelkaLocalWindowShareNotifyStateUpdate(ZelkaLocalWindowShare* share, int32_t state);
// The job reporting "deviceState" for "pointer".
void ZelkaLocalWindowShareStateUpdate(JexProperties* properties);

// ---- Frame path (the capturer's thread)
void ZelkaLocalWindowShareCallbackFrame(JexWindowCapturer* capturer, uint32_t windowState,
                                        const JexRectangle* windowRect, const JexVideoFrame* frame,
                                        void* userData);
bool ZelkaLocalWindowShareNormalizeVideoFrame(ZelkaLocalWindowShare* share,
                                              const JexVideoFrame* frame, JexVideoFrame* out);
bool ZelkaLocalWindowShareSendVideoFrame_(ZelkaLocalWindowShare* share, const JexVideoFrame* frame);
// A new frame size (null: the window's own): the constraints get the
// window's size on the screen.
void ZelkaLocalWindowShareUpdateActualSize_(ZelkaLocalWindowShare* share, const uint64_t* size);

// ---- Previews and icons
int32_t ZelkaLocalWindowShareGetPreviewFrame(const JexSharedVoidPtr* share, JexSizeT maxWidth,
                                             JexSizeT maxHeight, JexVideoFrame* out);
bool ZelkaLocalWindowShareGetPreviewFrameDataUriAsync(
    const JexSharedVoidPtr* share, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnPreviewDataUriComplete callback);
void ZelkaLocalWindowSharePreviewDataUriCallback(JexProperties* properties);
// The last icon strictly smaller than max in both sides, as a data URI into
// out (empty when none qualifies or the share is disabled).
bool ZelkaLocalWindowShareGetApplicationIcons(const JexSharedVoidPtr* share, JexSizeT maxWidth,
                                              JexSizeT maxHeight, JexString* out);
// The index of that icon in icons, or -1.
int64_t ZelkaLocalWindowShareChooseIcon_(const JexVector<JexSharedPtr>* icons, JexSizeT maxWidth,
                                         JexSizeT maxHeight);
bool ZelkaLocalWindowShareGetApplicationIconFrameDataUriAsync(
    const JexSharedVoidPtr* share, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnApplicationIconDataUriComplete callback);
void ZelkaLocalWindowShareApplicationIconDataUriCallback(JexProperties* properties);
// The application's asynchronous forms, answering onComplete with the
// share and the data URI ("" on failure; the preview's result too); false
// for a handle that holds no window share, a null callback or a failed post.
bool ZelkaLocalWindowSharePostPreviewDataUriJob(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnPreviewDataUriCompleteNative onComplete, const char* api);
bool ZelkaLocalWindowSharePostApplicationIconDataUriJob(
    const JexSharedVoidPtr* windowShare, JexSizeT maxWidth, JexSizeT maxHeight,
    ZelkaLocalWindowShareOnApplicationIconDataUriCompleteNative onComplete, const char* api);

// ---- Endpoint-facing
bool ZelkaLocalWindowShareIsWindowCapturer_(const JexSharedVoidPtr* share,
                                            const JexWindowCapturer* capturer);
// Disables the share for good when it wraps capturer (the capture is the
// manager's to stop); true when this call disabled it.
bool ZelkaLocalWindowShareDisableIfWindowCapturer(const JexSharedVoidPtr* share,
                                                  const JexWindowCapturer* capturer);
bool ZelkaLocalWindowShareDisable(const JexSharedVoidPtr* share);
// The window state from the capturer; true when it changed.
bool ZelkaLocalWindowShareUpdateWindowState_(const JexSharedVoidPtr* share);
void ZelkaLocalWindowShareSetSelected_(const JexSharedVoidPtr* share, bool selected);
// Statistics while capturing; the name as the log writes it.
bool ZelkaLocalWindowShareGetStats_(const JexSharedVoidPtr* share,
                                    ZelkaLocalVideoSourceStats* stats);
// The capturer's window state (JEX_WINDOWSTATE_*) as the share's.
int32_t ZelkaLocalWindowShareMapWindowState(uint32_t capturerState);

// The "ZelkaLocalWindowShare" log category of the window share's sources.
JexLogCategory ZelkaLocalWindowShareLogCategory_(void);

#endif
