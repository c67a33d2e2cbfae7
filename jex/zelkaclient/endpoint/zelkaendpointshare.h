// Content sharing from the endpoint: one local monitor and one local window
// shared at a time (optionally with the computer's sound through the
// virtual loopback), a local camera sent as video content and a local
// microphone sent as audio content.
//
// Model. Each kind has at most one current share (simple selection); a
// switch advanced-unselects the old share and advanced-selects the new one.
// The advanced sets (selected monitors, selected window shares) are what
// rooms are told about; selected window shares and the video content share
// appear on the selected local renderers when the media mode asks for
// previews. Monitor, window and video content selections are refused while
// the local participant may not share (OnError with code 0 and the refused
// operation's name, false); the audio content share is not.
//
// The virtual loopback is built on the first share with audio, once the
// microphones' capture manager exists (without it a share with audio goes
// on without sound). It runs while a monitor or window is shared with
// audio; its audio source is selected without being played on the
// speakers.
//
// Threads and locks. Every operation runs on the caller's thread (or on the
// device-event thread when a shared device goes away). The detection lock
// is taken before the endpoint lock and guards the loopback's start and
// stop; the share records and sets are changed under the endpoint lock.
// Renderers, rooms and the application's callbacks (OnError, the Selected
// callbacks) are called after every lock of the endpoint is released, in
// the order the changes were made.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTSHARE_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTSHARE_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/ui/jexscreenmanager.h"
#include "jex/ui/jexwindowcapturermanager.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"

struct ZelkaEndpoint;
struct ZelkaEndpointShareOptions;

// Frame intervals of the advanced share selections, in nanoseconds.
#define ZELKA_ENDPOINTSHARE_HighFrameInterval 33333333   // 30 frames a second
#define ZELKA_ENDPOINTSHARE_LowFrameInterval 333333333   // 3 frames a second

struct ZelkaEndpointShares {
  // Under the endpoint lock.
  bool sharingAllowed;  // true at start; the room clears it
  JexSharedVoidPtr monitor, window;  // the shared monitor and window; empty: none
  bool windowPreviewInGreenRoom, windowPreviewWhenLive;  // false at start
  JexSharedVoidPtr videoContentShare;  // a local camera; empty: none
  JexSharedVoidPtr audioContentShare;  // a local microphone; empty: none
  JexVector<JexSharedPtr> selectedMonitors, selectedWindowShares;
  // The virtual loopback; empty until the first share with audio builds it.
  JexSharedVoidPtr loopback;
  JexSharedVoidPtr loopbackSource;  // its audio source while selected
  // The detected monitors (ZelkaLocalMonitor handles), in order of arrival.
  JexVector<JexSharedPtr> monitors;

  // Monitor detection: the screen manager (built on the first start) and
  // its flags, changed under monitorLock. The manager reports on its own
  // thread, with its list lock held; its reports are ignored while a stop
  // runs. A stop asked for on that thread (a family callback unregistering)
  // would wait for it: it runs on a clean-up thread right after, unless a
  // start came meanwhile (each start counts a round); a start there finds
  // the detection running without taking the lock.
  JexCriticalSection monitorLock;
  JexScreenManager screenManager;
  bool screenManagerMade;
  std::atomic<bool> monitorDetection;
  std::atomic<uint64_t> monitorRound;
  std::atomic<bool> monitorStopping;

  // The detected windows (ZelkaLocalWindowShare handles, under the endpoint
  // lock), in order of arrival, and their detection: a client of the
  // window capturer manager, changed under windowLock. The manager reports
  // on its detection thread, which the last client's stop joins: a stop
  // asked for there runs on a clean-up thread right after, and a start
  // there finds the detection running, as for monitors.
  JexVector<JexSharedPtr> windowShares;
  JexCriticalSection windowLock;
  JexWindowCapturerManager windowManager;
  std::atomic<bool> windowDetection;
  std::atomic<uint64_t> windowRound;
};

// Construction step and its undo (the undo stops a running loopback and
// releases every share; nothing is announced).
bool ZelkaEndpointSharesBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointSharesUndo(ZelkaEndpoint* endpoint);

// Whether the local participant may share (the room's lecture and lobby
// modes without the presenter role clear it).
void ZelkaEndpointSetSharingAllowed_(ZelkaEndpoint* endpoint, bool allowed);
// The rule for the selections that share: true when the local participant
// may share, else false after WARNING and OnError(0, operation). Call with
// no lock of the endpoint held.
bool ZelkaEndpointCheckSharingAllowed_(ZelkaEndpoint* endpoint, const char* operation);
// Whether shared windows are previewed on the selected local renderers in
// the green room and when live.
void ZelkaEndpointSetWindowSharePreview_(ZelkaEndpoint* endpoint, bool inGreenRoom,
                                         bool whenLive);

// ---- Simple selection (a null or empty handle ends the share). False when
// refused (not allowed to share, a handle of the wrong kind) or when the
// loopback a share with audio needs cannot start (the old share of the kind
// has ended then).
bool ZelkaEndpointSelectLocalMonitor(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* monitor);
bool ZelkaEndpointSelectLocalMonitorAdvanced(ZelkaEndpoint* endpoint,
                                             const JexSharedVoidPtr* monitor,
                                             const ZelkaEndpointShareOptions* options);
bool ZelkaEndpointSelectLocalWindowShare(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* window);
bool ZelkaEndpointSelectLocalWindowShareAdvanced(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* window,
                                                 const ZelkaEndpointShareOptions* options);
bool ZelkaEndpointSelectVideoContentShare(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* camera);
bool ZelkaEndpointSelectAudioContentShare(ZelkaEndpoint* endpoint,
                                          const JexSharedVoidPtr* microphone);

// ---- Advanced selection (the sets and their announcements)
void ZelkaEndpointLocalMonitorSelectAdvanced(ZelkaEndpoint* endpoint,
                                             const JexSharedVoidPtr* monitor);
void ZelkaEndpointLocalMonitorUnselectAdvanced(ZelkaEndpoint* endpoint,
                                               const JexSharedVoidPtr* monitor);
void ZelkaEndpointLocalWindowShareSelectAdvanced(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* window);
void ZelkaEndpointLocalWindowShareUnselectAdvanced(ZelkaEndpoint* endpoint,
                                                   const JexSharedVoidPtr* window);

// ---- The switches, without the sharing rule
bool ZelkaEndpointSwitchMonitorSimple_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* monitor,
                                       bool withAudio);
bool ZelkaEndpointSwitchWindowSimple_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* window,
                                      bool withAudio);
bool ZelkaEndpointSwitchVideoContentShare_(ZelkaEndpoint* endpoint,
                                           const JexSharedVoidPtr* camera);
bool ZelkaEndpointSwitchAudioContentShare_(ZelkaEndpoint* endpoint,
                                           const JexSharedVoidPtr* microphone);

// Asks the loopback to cancel the selected speaker's echo when that speaker
// is (or follows) the system default.
void ZelkaEndpointRefreshLoopbackEchoCancellation(ZelkaEndpoint* endpoint);
// The microphones' capture manager goes: a running loopback stops recording
// (the share goes on silent). The caller may hold the detection lock.
void ZelkaEndpointStopLoopbackCapture_(ZelkaEndpoint* endpoint);
// ---- Monitors. Detection follows the screens of the screen manager: a
// screen added builds a monitor (Added), a screen removed disables it
// (Removed, which ends its share and takes it off every renderer), a screen
// moved or resized updates its capture. Start is true when detection runs
// afterwards; Stop leaves the monitors and the share as they are.
bool ZelkaEndpointStartLocalMonitorDetection(ZelkaEndpoint* endpoint);
void ZelkaEndpointStopLocalMonitorDetection(ZelkaEndpoint* endpoint);
// A monitor's Added, Removed or state; false for a missing endpoint or a
// handle that is no monitor.
bool ZelkaEndpointDeviceManagerLocalMonitorEvent(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* monitor, int32_t state);
// Every detected monitor, whether it is shared and its last state.
void ZelkaEndpointForEachMonitor_(ZelkaEndpoint* endpoint, ZelkaEndpointLocalVisit visit,
                                  void* context);
// Stops detection and frees the screen manager (the endpoint's undo).
void ZelkaEndpointReleaseMonitorDetection_(ZelkaEndpoint* endpoint);

// ---- Window shares. While detection runs, the window capturer manager
// reports windows on its thread "Zelka window capturer manager": a window
// added builds a window share (Added; an untitled window of "Google
// Chrome" or "explorer" is left out), a state change reports Unsuspended
// when the window is visible and Suspended otherwise, a window removed
// disables its share (Removed, which ends its share and takes it off every
// renderer). Start is true when detection runs afterwards. Stop reports
// every window removed: the manager destroys the capturers the shares
// wrap, so a shared window's share ends too.
bool ZelkaEndpointStartLocalWindowShareDetection(ZelkaEndpoint* endpoint);
void ZelkaEndpointStopLocalWindowShareDetection(ZelkaEndpoint* endpoint);
// A window share's Added, Removed or state; false for a missing endpoint or
// a handle that is no window share.
bool ZelkaEndpointDeviceManagerLocalWindowShareEvent(ZelkaEndpoint* endpoint,
                                                     const JexSharedVoidPtr* windowShare,
                                                     int32_t state);
// Every detected window share, whether it is shared and its last state.
void ZelkaEndpointForEachWindowShare_(ZelkaEndpoint* endpoint, ZelkaEndpointLocalVisit visit,
                                      void* context);
// Stops detection (the endpoint's undo).
void ZelkaEndpointReleaseWindowShareDetection_(ZelkaEndpoint* endpoint);

// Tests: whether the loopback runs.
bool ZelkaEndpointIsLoopbackRunning_(ZelkaEndpoint* endpoint);

#endif
