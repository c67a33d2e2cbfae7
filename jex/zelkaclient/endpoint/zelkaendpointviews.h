// The endpoint's rendering model: one renderer type at a time, the local
// renderers it made or was given, the selected renderers on which the
// selected local video sources are shown, and the views of the
// application's windows.
//
// Model. The type starts None. A renderer of a model is admitted only while
// the type is None or that model's (ZelkaEndpointIsRendererTypeAllowed);
// the model ends when its last renderer leaves the renderer list, or when
// its view is hidden, and the type returns to None. Selecting a renderer
// shows on it every selected local camera and window share the media mode
// previews; unselecting takes every selected local video source off it.
// Rooms are told about selected renderers after the endpoint's locks are
// released.
//
// Locks: the endpoint lock before the renderer lock (the energy record's),
// which guards the type and both renderer lists.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTVIEWS_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTVIEWS_H

#include <stdint.h>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/endpoint/zelkaendpointaudioframes.h"

struct ZelkaEndpoint;

// The views' own state: viewLock serialises the application's view
// operations (assigning, creating, hiding), so that two of them never
// build two renderers for one view. It is taken before the endpoint lock
// and is never taken by a device, room or renderer callback; devices are
// added to and taken off renderers with only this lock held.
struct ZelkaEndpointViews {
  JexCriticalSection viewLock;
  JexString text;  // the last options text handed out; viewLock
  ZelkaEndpointAudioFrames audioFrames;  // microphone frame listeners (own lock)
};
// Keeps a copy of text (null: empty) for the application; valid until the
// next call.
const char* ZelkaEndpointKeepViewText_(ZelkaEndpoint* endpoint, const JexString* text);
bool ZelkaEndpointViewsBuild(ZelkaEndpoint* endpoint);
// Detaches the device of every custom-layout view (a renderer holds its
// device and a remote device's stream holds the renderer), then the lock.
void ZelkaEndpointViewsUndo(ZelkaEndpoint* endpoint);

// View styles (the style given with a composite view).
#define ZELKA_ENDPOINTVIEWSTYLE_Default 0
#define ZELKA_ENDPOINTVIEWSTYLE_Tiles 1
#define ZELKA_ENDPOINTVIEWSTYLE_TilesRemoteCameraControlV2 2
#define ZELKA_ENDPOINTVIEWSTYLE_NgrGrid 3
#define ZELKA_ENDPOINTVIEWSTYLE_NgrSpeaker 4
typedef int32_t ZelkaEndpointViewStyle;
typedef int32_t ZelkaEndpointRendererType;  // ZELKA_ENDPOINTRENDERERTYPE_...

// "Default" for any value not listed.
const char* ZelkaEndpointViewStyleToString(ZelkaEndpointViewStyle style);
// "ZELKA_ENDPOINTRENDERERTYPE_None" for Standalone and any value not listed.
const char* ZelkaEndpointRendererTypeToString(ZelkaEndpointRendererType type);

// True when the type is None or type; else WARNING "Renderer type %s is
// not allowed, %s in use." and false.
bool ZelkaEndpointIsRendererTypeAllowed(ZelkaEndpoint* endpoint, ZelkaEndpointRendererType type);
ZelkaEndpointRendererType ZelkaEndpointGetRendererType_(ZelkaEndpoint* endpoint);
void ZelkaEndpointSetRendererType_(ZelkaEndpoint* endpoint, ZelkaEndpointRendererType type);

// Selection of a local renderer (a ZelkaLocalRenderer handle); false only
// when it cannot be wrapped for the rooms. removed tells the rooms the
// renderer is gone rather than unselected.
bool ZelkaEndpointLocalRendererSelectAdvanced(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* renderer);
bool ZelkaEndpointLocalRendererUnselectAdvanced(ZelkaEndpoint* endpoint,
                                                const JexSharedVoidPtr* renderer);
bool ZelkaEndpointLocalRendererUnselectAdvanced_(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* renderer, bool removed);

// The renderer leaves both lists (unselected first); the type returns to
// None with the last one.
void ZelkaEndpointRemoveRenderer(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer);
// The renderer showing a view (a new reference in out), or with no view
// the first selected renderer of the model in use (the virtual one in the
// Virtual model, one not virtual in the Composite model). False, out
// empty, when none.
bool ZelkaEndpointFindRendererForView(ZelkaEndpoint* endpoint, const char* viewId,
                                      JexSharedVoidPtr* out);
// Hides a view: in the Virtual model the type returns to None; in the
// Composite and Custom models the view's renderer is removed and the type
// follows the list. Always true.
bool ZelkaEndpointHideView(ZelkaEndpoint* endpoint, const char* viewId);
// The same for the application's view id, which it passes untyped.
bool ZelkaEndpointHideViewOf(ZelkaEndpoint* endpoint, void* viewId);
// The window size the room's video sinks aim at: a non-zero size below the
// smallest kept becomes it; the answer is twice the smallest when a view
// at least that large exists, else 0 (no remote camera is assigned to a
// view by this endpoint, so 0).
uint64_t ZelkaEndpointGetMediumWindowSize(ZelkaEndpoint* endpoint, uint64_t size);


// ---- Views. A view id points at the application's window handle (its
// first word: an X11 window id); a virtual renderer's view id is its id
// text. A null view id, or one whose handle is 0, names no window.

// Styles 3 and 4 are refused; otherwise as the inner form.
bool ZelkaEndpointAssignViewToCompositeRenderer(ZelkaEndpoint* endpoint, const void* viewId,
                                                ZelkaEndpointViewStyle style,
                                                int32_t remoteParticipants);
// Builds (or reuses) the composite renderer of the view and selects it;
// true with nothing done for a view naming no window.
bool ZelkaEndpointAssignViewToCompositeRenderer_(ZelkaEndpoint* endpoint, const void* viewId,
                                                 ZelkaEndpointViewStyle style,
                                                 int32_t remoteParticipants);
// One device shown in a view of its own (the Custom model): the typed
// object's handle is wrapped as a device; false for a null object. cropped
// lets the tile crop the picture fully; flag is the renderer's layout flag
// and for a remote camera its static placement.
bool ZelkaEndpointAssignViewToLocalCamera(ZelkaEndpoint* endpoint, const void* viewId,
                                          const JexSharedVoidPtr* camera, bool cropped, bool flag);
bool ZelkaEndpointAssignViewToLocalMonitor(ZelkaEndpoint* endpoint, const void* viewId,
                                           const JexSharedVoidPtr* monitor, bool cropped,
                                           bool flag);
bool ZelkaEndpointAssignViewToLocalWindowShare(ZelkaEndpoint* endpoint, const void* viewId,
                                               const JexSharedVoidPtr* windowShare, bool cropped,
                                               bool flag);
bool ZelkaEndpointAssignViewToRemoteCamera(ZelkaEndpoint* endpoint, const void* viewId,
                                           const JexSharedVoidPtr* camera, bool cropped,
                                           bool flag);
bool ZelkaEndpointAssignViewToRemoteWindowShare(ZelkaEndpoint* endpoint, const void* viewId,
                                                const JexSharedVoidPtr* windowShare, bool cropped,
                                                bool flag);
bool ZelkaEndpointAssignViewToVirtualVideoSource(ZelkaEndpoint* endpoint, const void* viewId,
                                                 const JexSharedVoidPtr* source, bool cropped,
                                                 bool flag);
// The device (a ZelkaDevice handle) in the view's renderer, replacing the
// one it showed; a renderer is built for a view that has none.
bool ZelkaEndpointCustomLayoutAddDevice(ZelkaEndpoint* endpoint, const void* viewId,
                                        const JexSharedVoidPtr* device, bool cropped, bool flag);
// Stores the device as the renderer's custom-layout device and shows it;
// true only when both succeed (a failed show leaves none stored).
bool ZelkaEndpointAttachDeviceToRenderer(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer,
                                         const JexSharedVoidPtr* device, bool flag);
// Takes the renderer's custom-layout device off it when device is null or
// that device; false when the renderer shows none.
bool ZelkaEndpointDetachCustomLayoutDevice(ZelkaEndpoint* endpoint,
                                           const JexSharedVoidPtr* renderer,
                                           const JexSharedVoidPtr* device);
// Standalone renderers: a window of its own on a local monitor's screen
// (null: the layer's default), a child of the window a view id text names
// (a number: decimal or 0x hexadecimal window handle), or one over all
// screens. Refused while another model is in use.
bool ZelkaEndpointCreateRenderer(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* localMonitor,
                                 uint32_t width, uint32_t height);
bool ZelkaEndpointCreateRendererFromViewId(ZelkaEndpoint* endpoint, const char* viewId, int32_t x,
                                           int32_t y, uint32_t width, uint32_t height);
bool ZelkaEndpointCreateRendererMultiScreen(ZelkaEndpoint* endpoint);
// Selects a virtual renderer's local renderer (a ZelkaLocalRenderer
// handle) as the Virtual model's; null unselects the selected one (false
// when none is selected).
bool ZelkaEndpointSelectVirtualRenderer(ZelkaEndpoint* endpoint,
                                        const JexSharedVoidPtr* localRenderer);
// The number of remote participants a composite renderer shows; each
// room in media (or a user's only room) is told through the registered
// operation.
void ZelkaEndpointSetRemoteParticipants(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer,
                                        int32_t count);
struct ZelkaEndpointViewRoomOps {
  int32_t (*getState)(const JexSharedVoidPtr* room);
  bool (*setMaxVideoSources)(const JexSharedVoidPtr* room, int32_t count);
};
void ZelkaEndpointSetViewRoomOps(const ZelkaEndpointViewRoomOps* ops);
// The renderer-related options read from the process-wide options:
// "maxReconnectAttempts", "reconnectBackoff", "minMicrophoneVolume",
// "statRate", "numPreferred", "maxCropping"; false for any other name.
bool ZelkaEndpointApplyNumericOption(ZelkaEndpoint* endpoint, const char* name);

// ---- Display operations on a view's renderer. Each acts in the
// Composite and Custom models only and is true when the view has no
// renderer, except where said.
bool ZelkaEndpointShowViewAtPoints(ZelkaEndpoint* endpoint, const void* viewId, int32_t x,
                                   int32_t y, uint32_t width, uint32_t height);
// Pixels: divided by the renderer's scale factor, rounded.
bool ZelkaEndpointShowViewAt(ZelkaEndpoint* endpoint, const void* viewId, int32_t x, int32_t y,
                             uint32_t width, uint32_t height);
bool ZelkaEndpointShowViewLabel(ZelkaEndpoint* endpoint, const void* viewId, bool show);
// Every local microphone's meter use is raised (show) or lowered first.
bool ZelkaEndpointShowAudioMeters(ZelkaEndpoint* endpoint, const void* viewId, bool show);
bool ZelkaEndpointSetViewAnimationSpeed(ZelkaEndpoint* endpoint, const void* viewId,
                                        int32_t speed);
bool ZelkaEndpointSetViewBackgroundColor(ZelkaEndpoint* endpoint, const void* viewId,
                                         uint32_t red, uint32_t green, uint32_t blue);
// Custom model only; false unless both views have renderers and the swap
// succeeds.
bool ZelkaEndpointSwapStreamsBetweenViews(ZelkaEndpoint* endpoint, const void* viewId1,
                                          const void* viewId2);
// False (get: false, out untouched) outside the view models or without a
// renderer for the view.
bool ZelkaEndpointSetRendererOptionsForViewId(ZelkaEndpoint* endpoint, const void* viewId,
                                              const char* options);
bool ZelkaEndpointGetRendererOptionsForViewId(ZelkaEndpoint* endpoint, const void* viewId,
                                              JexString* out);
// The same as a kept text for the application ("" when there are none).
const char* ZelkaEndpointGetRendererOptionsTextForViewId(ZelkaEndpoint* endpoint, void* viewId);
// Whether the selected cameras (and camera-kind virtual sources), or the
// selected window shares, are previewed on the selected renderers.
bool ZelkaEndpointShowPreview(ZelkaEndpoint* endpoint, bool show);
bool ZelkaEndpointShowWindowSharePreview(ZelkaEndpoint* endpoint, bool show);
// True when a whitelist entry occurs in both the microphone's and the
// speaker's names (ZelkaLocalMicrophone and ZelkaLocalSpeaker handles).
bool ZelkaEndpointIsHeadsetPair(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* microphone,
                                const JexSharedVoidPtr* speaker);

// ---- Raw video frames. The frames of one device go to the application
// instead of a view: a hidden virtual renderer named by the device's id
// receives them and calls the callback on the source's delivery thread
// with the endpoint, the device's typed object handle and a frame handle
// valid during the call (remote devices also with their participant).
// Registering again replaces the callback. The model becomes RawFrames
// from None; under another model the frames are delivered and the model
// stays. Unregistering is false when the device has no listener.
typedef void (*ZelkaEndpointOnLocalVideoFrame)(const JexSharedVoidPtr* endpoint,
                                               const JexSharedVoidPtr* device,
                                               const JexSharedVoidPtr* frame);
typedef void (*ZelkaEndpointOnRemoteVideoFrame)(const JexSharedVoidPtr* endpoint,
                                                const JexSharedVoidPtr* device,
                                                const JexSharedVoidPtr* participant,
                                                const JexSharedVoidPtr* frame);
bool ZelkaEndpointRawFramesAddDevice(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* device,
                                     void* callback, int32_t width, int32_t height,
                                     uint64_t frameInterval);
bool ZelkaEndpointRemoveRawFramesRenderer(ZelkaEndpoint* endpoint, const char* deviceId);
// One pair per device kind (the device's typed object handle).
bool ZelkaEndpointRegisterLocalCameraFrameListener(ZelkaEndpoint* endpoint,
                                                   const JexSharedVoidPtr* camera,
                                                   ZelkaEndpointOnLocalVideoFrame callback,
                                                   int32_t width, int32_t height,
                                                   uint64_t frameInterval);
bool ZelkaEndpointUnregisterLocalCameraFrameListener(ZelkaEndpoint* endpoint,
                                                     const JexSharedVoidPtr* camera);
bool ZelkaEndpointRegisterLocalMonitorFrameListener(ZelkaEndpoint* endpoint,
                                                    const JexSharedVoidPtr* monitor,
                                                    ZelkaEndpointOnLocalVideoFrame callback,
                                                    int32_t width, int32_t height,
                                                    uint64_t frameInterval);
bool ZelkaEndpointUnregisterLocalMonitorFrameListener(ZelkaEndpoint* endpoint,
                                                      const JexSharedVoidPtr* monitor);
bool ZelkaEndpointRegisterLocalWindowShareFrameListener(ZelkaEndpoint* endpoint,
                                                        const JexSharedVoidPtr* windowShare,
                                                        ZelkaEndpointOnLocalVideoFrame callback,
                                                        int32_t width, int32_t height,
                                                        uint64_t frameInterval);
bool ZelkaEndpointUnregisterLocalWindowShareFrameListener(ZelkaEndpoint* endpoint,
                                                          const JexSharedVoidPtr* windowShare);
bool ZelkaEndpointRegisterRemoteCameraFrameListener(ZelkaEndpoint* endpoint,
                                                    const JexSharedVoidPtr* camera,
                                                    ZelkaEndpointOnRemoteVideoFrame callback,
                                                    int32_t width, int32_t height,
                                                    uint64_t frameInterval);
bool ZelkaEndpointUnregisterRemoteCameraFrameListener(ZelkaEndpoint* endpoint,
                                                      const JexSharedVoidPtr* camera);
bool ZelkaEndpointRegisterRemoteWindowShareFrameListener(ZelkaEndpoint* endpoint,
                                                         const JexSharedVoidPtr* windowShare,
                                                         ZelkaEndpointOnRemoteVideoFrame callback,
                                                         int32_t width, int32_t height,
                                                         uint64_t frameInterval);
bool ZelkaEndpointUnregisterRemoteWindowShareFrameListener(ZelkaEndpoint* endpoint,
                                                           const JexSharedVoidPtr* windowShare);

// ---- Local cameras toward one remote renderer (a ZelkaRemoteRenderer
// handle): every detected camera the application has not paused stops (or
// restarts) sending through its stream toward that renderer; a camera the
// application paused is left as it is. True.
bool ZelkaEndpointPauseLocalCamerasForRemoteRenderer(ZelkaEndpoint* endpoint,
                                                     const JexSharedVoidPtr* remoteRenderer);
bool ZelkaEndpointResumeLocalCamerasForRemoteRenderer(ZelkaEndpoint* endpoint,
                                                      const JexSharedVoidPtr* remoteRenderer);

#endif
