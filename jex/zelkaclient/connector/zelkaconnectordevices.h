// The connector's device, view and camera-effect operations that are more
// than a forwarder to the endpoint (the rest are generated rows). Each is
// refused (false) while Idle, Disabling or Dead unless it says otherwise.
//
// The one-at-a-time queries (active network interfaces, camera background
// effect, whitelisted audio devices) keep the application's callback in a
// one-shot slot of the connector until the endpoint answers; a second call
// meanwhile is refused with a warning. The endpoint's answer finds the
// connector again through the endpoint's user data (an answer for a
// connector already gone is dropped) and calls the callback once, without
// any connector lock.
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORDEVICES_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORDEVICES_H

#include "jex/os/jexsharedptr.h"
#include "zelkaapi_connector.h"

struct ZelkaConnector;
struct ZelkaEndpointCameraEffectInfo;

// frame is an audio frame handle of the application; it is not kept.
bool ZelkaConnectorSendVirtualAudioSourceFrame(ZelkaConnector* connector,
                                               const JexSharedVoidPtr* source,
                                               const JexSharedVoidPtr* frame);
// The interfaces media and signalling use now, through onComplete once,
// before this returns.
bool ZelkaConnectorGetActiveNetworkInterface(ZelkaConnector* connector,
                                             ZelkaConnectorOnGetActiveNetworkInterface onComplete);
// The whitelist's names, through onComplete later on the endpoint's worker.
bool ZelkaConnectorGetWhitelistedAudioDevices(
    ZelkaConnector* connector, ZelkaConnectorOnGetWhitelistedAudioDevices onComplete);

// View styles 2 and 3 (the NGR layouts) are refused in every state (logged
// at ERROR); other styles than 1 count as the default. Refused afterwards
// while Idle, Disconnecting, Disabling or Dead; otherwise the endpoint
// builds (or reuses) the view's composite renderer and selects it.
bool ZelkaConnectorAssignViewToCompositeRenderer(ZelkaConnector* connector, void* viewId,
                                                 int32_t viewStyle, uint32_t remoteParticipants);
// Connected only. Shows or hides the current room's statistics window;
// true also when there is no room or window.
bool ZelkaConnectorShowStatisticsDialog(ZelkaConnector* connector, bool show);

// The effect is handed to the endpoint as a copy (effect types other than
// 1 blur and 2 virtual background become 0, none); false when the copy
// fails or the endpoint refuses.
bool ZelkaConnectorSetCameraBackgroundEffect(ZelkaConnector* connector,
                                             const ZelkaConnectorCameraEffectInfo* info);
// The current effect, through onComplete on the endpoint's worker (with
// null when it cannot be copied).
bool ZelkaConnectorGetCameraBackgroundEffect(ZelkaConnector* connector,
                                             ZelkaConnectorOnGetCameraBackgroundEffect onComplete);
// Copies between the application's and the endpoint's effect record into
// an unconstructed out; false (nothing left to destruct) on failure.
bool ZelkaConnectorCameraEffectToEndpoint_(const ZelkaConnectorCameraEffectInfo* in,
                                           ZelkaEndpointCameraEffectInfo* out,
                                           JexAllocator* allocator);
bool ZelkaConnectorCameraEffectFromEndpoint_(const ZelkaEndpointCameraEffectInfo* in,
                                             ZelkaConnectorCameraEffectInfo* out,
                                             JexAllocator* allocator);

// Logs its own line, then sets the send limit as ZelkaConnectorSetMaxBitRate
// does; true unless its own guard refused.
bool ZelkaConnectorSetMaxSendBitRate(ZelkaConnector* connector, uint32_t bitRate);

// The endpoint's automatic reconnection settings, read together, through
// onComplete on the calling thread before the call returns (one request at
// a time; a callback is required).
bool ZelkaConnectorGetAutoReconnectSetting(ZelkaConnector* connector,
                                           ZelkaConnectorOnGetAutoReconnectSetting onComplete);

// The monitor and window shares with their options (a null record counts
// as no audio and the normal frame rate); a null handle ends the share.
bool ZelkaConnectorSelectLocalMonitorAdvanced(ZelkaConnector* connector,
                                              const JexSharedVoidPtr* monitor,
                                              const ZelkaConnectorShareOptions* options);
bool ZelkaConnectorSelectLocalWindowShareAdvanced(ZelkaConnector* connector,
                                                  const JexSharedVoidPtr* windowShare,
                                                  const ZelkaConnectorShareOptions* options);
// Hides the view: its renderer leaves the endpoint (always true unless the
// connector is dead or disabling).
bool ZelkaConnectorHideView(ZelkaConnector* connector, void* viewId);
// The view's renderer options as JSON text, kept until the next call;
// null when refused or when the view has no renderer.
const char* ZelkaConnectorGetRendererOptionsForViewId(ZelkaConnector* connector, void* viewId);
// Connected only. A video request of a remote camera (or window share) at
// that size and rate, or its stop (any of them zero). onComplete (may be
// null) waits for the request's first frame and is called once, on the
// thread that delivers it, with the connector and the source; a later
// request for the same source replaces it, a stop or a refused request
// removes it. Refused while the endpoint's views are of another model than
// custom views, and for a camera the endpoint did not report.
bool ZelkaConnectorRequestVideoForRemoteCamera(ZelkaConnector* connector,
                                               const JexSharedVoidPtr* remoteCamera,
                                               uint32_t width, uint32_t height,
                                               int64_t frameInterval,
                                               ZelkaConnectorOnRemoteVideoRequest onComplete);
bool ZelkaConnectorRequestVideoForRemoteWindowShare(ZelkaConnector* connector,
                                                    const JexSharedVoidPtr* remoteWindowShare,
                                                    uint32_t width, uint32_t height,
                                                    int64_t frameInterval,
                                                    ZelkaConnectorOnRemoteVideoRequest onComplete);
// The endpoint's share options from the application's record.
ZelkaEndpointShareOptions ZelkaConnectorShareOptionsToEndpoint_(
    const ZelkaConnectorShareOptions* options);

#endif
