// The endpoint's log and error listener families.
//
// Log family. Registration starts the process-wide log listener sink with
// the endpoint's log relay (the endpoint becomes the sink's owner unless
// another endpoint already runs it: then nothing changes and records keep
// going to that endpoint) and stores the callback. The relay runs on the
// logging thread: it takes a strong reference to the endpoint (none once
// the endpoint is going away), and only for a fully built endpoint hands a
// flat copy of the record to OnLog under the family's read hold.
// Unregistration stops the sink when this endpoint started it and clears
// the callback; so does the endpoint's destruction.
//
// Local renderer family. Added and Removed are raised when a renderer
// joins or leaves the endpoint's renderer list as a view's renderer
// (composite, standalone, virtual; the renderers of raw frames and custom
// views come and go untold), Selected when a listed renderer is selected
// anew. Registering replays Added for every renderer the list holds then
// (those included) before it returns; relays run on the thread of the call
// that made the change, replays on the registering thread, without any
// lock of the endpoint.
//
// Plug-ins. The endpoint's plug-in registry (built with the endpoint)
// takes a plug-in's descriptor; the endpoint's destruction unregisters
// every plug-in still registered.
//
// Error family. ZelkaEndpointRaiseError is the relay the operations that
// refuse a request call (share selections): OnError(endpoint, code, name of
// the refused operation) on the raising thread.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLISTENERS_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTLISTENERS_H

#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkalisteners.h"
#include "jex/zelkaclient/core/zelkalogrecord.h"
#include "zelkaapi_plugin.h"

struct ZelkaEndpoint;

typedef void (*ZelkaEndpointOnLog)(const JexSharedVoidPtr* endpoint, const ZelkaLogRecord* record);
typedef void (*ZelkaEndpointOnError)(const JexSharedVoidPtr* endpoint, int32_t error,
                                     const char* operation);

struct ZelkaEndpointLogCallbacks {
  ZelkaEndpointOnLog onLog;
};
struct ZelkaEndpointErrorCallbacks {
  ZelkaEndpointOnError onError;
};

// Reconnection (relays below; reason a room media-failure reason).
typedef void (*ZelkaEndpointOnReconnecting)(const JexSharedVoidPtr* endpoint, uint32_t attempt,
                                            uint32_t attemptTimeout, int32_t reason);
typedef void (*ZelkaEndpointOnReconnected)(const JexSharedVoidPtr* endpoint);
typedef void (*ZelkaEndpointOnConferenceLost)(const JexSharedVoidPtr* endpoint, int32_t reason);
struct ZelkaEndpointReconnectCallbacks {
  ZelkaEndpointOnReconnecting onReconnecting;
  ZelkaEndpointOnReconnected onReconnected;
  ZelkaEndpointOnConferenceLost onConferenceLost;
};
// The "no lock" families.
typedef void (*ZelkaEndpointOnLowBandwidthVideo)(const JexSharedVoidPtr* endpoint);
typedef void (*ZelkaEndpointOnNGRResult)(const JexSharedVoidPtr* endpoint, int32_t action,
                                         bool success, const char* errorText);
typedef void (*ZelkaEndpointOnCameraEffectError)(const JexSharedVoidPtr* endpoint, int32_t error);

typedef void (*ZelkaEndpointOnLocalRenderer)(const JexSharedVoidPtr* endpoint,
                                             const JexSharedVoidPtr* renderer);
typedef void (*ZelkaEndpointOnLocalRendererState)(const JexSharedVoidPtr* endpoint,
                                                  const JexSharedVoidPtr* renderer, int32_t state);
struct ZelkaEndpointLocalRendererCallbacks {
  ZelkaEndpointOnLocalRenderer onAdded;
  ZelkaEndpointOnLocalRenderer onRemoved;
  ZelkaEndpointOnLocalRenderer onSelected;
  ZelkaEndpointOnLocalRendererState onStateUpdated;
};

struct ZelkaEndpointListeners {
  ZelkaListenerFamily<ZelkaEndpointLocalRendererCallbacks> localRenderer;
  ZelkaListenerFamily<ZelkaEndpointLogCallbacks> log;
  ZelkaListenerFamily<ZelkaEndpointErrorCallbacks> error;
  ZelkaListenerFamily<ZelkaEndpointReconnectCallbacks> reconnect;
  ZelkaListenerSlot<ZelkaEndpointOnLowBandwidthVideo> lowBandwidthStarted, lowBandwidthEnded;
  ZelkaListenerSlot<ZelkaEndpointOnNGRResult> ngrResult;
  ZelkaListenerSlot<ZelkaEndpointOnCameraEffectError> cameraEffectError;
};

// Construction step and its undo (the undo stops the log sink this
// endpoint started; no relay of the endpoint runs once it returns).
bool ZelkaEndpointListenersBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointListenersUndo(ZelkaEndpoint* endpoint);

// filter may be null (the sink's level "warning"). False, with nothing
// stored, when the sink cannot be started or refuses the filter.
bool ZelkaEndpointRegisterLogEventListener(ZelkaEndpoint* endpoint, ZelkaEndpointOnLog callback,
                                           const char* filter);
bool ZelkaEndpointUnregisterLogEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointRegisterErrorEventListener(ZelkaEndpoint* endpoint,
                                             ZelkaEndpointOnError callback);
bool ZelkaEndpointUnregisterErrorEventListener(ZelkaEndpoint* endpoint);
// Relays an error to the error family; false when nothing was delivered.
bool ZelkaEndpointRaiseError(ZelkaEndpoint* endpoint, int32_t error, const char* operation);

// Local renderers: store (and replay Added) / clear; true. The relays,
// for a renderer handle (ZelkaLocalRenderer).
bool ZelkaEndpointRegisterLocalRendererEventListener(
    ZelkaEndpoint* endpoint, const ZelkaEndpointLocalRendererCallbacks* callbacks);
bool ZelkaEndpointUnregisterLocalRendererEventListener(ZelkaEndpoint* endpoint);
void ZelkaEndpointRaiseLocalRendererAdded_(ZelkaEndpoint* endpoint,
                                           const JexSharedVoidPtr* renderer);
void ZelkaEndpointRaiseLocalRendererRemoved_(ZelkaEndpoint* endpoint,
                                             const JexSharedVoidPtr* renderer);
void ZelkaEndpointRaiseLocalRendererSelected_(ZelkaEndpoint* endpoint,
                                              const JexSharedVoidPtr* renderer);

// Plug-ins (INFO "Register plugin %p" / "Unregister plugin %p"): the
// registered instance, or null (logged) when the plug-in refuses, the
// descriptor is unusable or the instance is registered already; the
// plug-in's unregister result, false for an instance not registered.
ZelkaPluginInstance ZelkaEndpointRegisterPlugin(ZelkaEndpoint* endpoint,
                                                const ZelkaPluginDescriptor* plugin);
bool ZelkaEndpointUnregisterPlugin(ZelkaEndpoint* endpoint, ZelkaPluginInstance plugin);
// The construction step of the registry and its undo (which unregisters
// every plug-in still registered).
bool ZelkaEndpointPluginsBuild(ZelkaEndpoint* endpoint);
void ZelkaEndpointPluginsUndo(ZelkaEndpoint* endpoint);

// Reconnection: store / clear under the family's lock (true); the relays
// that automatic reconnection's report calls (a reason outside the room
// media-failure reasons reaches the application as UnknownError).
bool ZelkaEndpointRegisterReconnectEventListener(ZelkaEndpoint* endpoint,
                                                 const ZelkaEndpointReconnectCallbacks* callbacks);
bool ZelkaEndpointUnregisterReconnectEventListener(ZelkaEndpoint* endpoint);
void ZelkaEndpointRaiseReconnecting_(ZelkaEndpoint* endpoint, uint32_t attempt,
                                     uint32_t attemptTimeout, int32_t reason);
void ZelkaEndpointRaiseReconnected_(ZelkaEndpoint* endpoint);
void ZelkaEndpointRaiseConferenceLost_(ZelkaEndpoint* endpoint, int32_t reason);

// Video switched off for low bandwidth, and on again ("no lock"; true).
bool ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(ZelkaEndpoint* endpoint,
                                                           ZelkaEndpointOnLowBandwidthVideo started,
                                                           ZelkaEndpointOnLowBandwidthVideo ended);
bool ZelkaEndpointUnregisterDisableVideoOnLowBwEventListener(ZelkaEndpoint* endpoint);
void ZelkaEndpointRaiseDisableVideoOnLowBw_(ZelkaEndpoint* endpoint, bool started);

// The result of a layout request ("no lock"; true).
bool ZelkaEndpointRegisterNGRResultEventListener(ZelkaEndpoint* endpoint,
                                                 ZelkaEndpointOnNGRResult callback);
bool ZelkaEndpointUnregisterNGRResultEventListener(ZelkaEndpoint* endpoint);
void ZelkaEndpointRaiseNGRResult_(ZelkaEndpoint* endpoint, int32_t action, bool success,
                                  const char* errorText);

// Camera-effect errors: refused (false, logged) while the endpoint has no
// camera effect; unregistration clears the pointer (true). The relay maps
// the effect's code as the application sees it.
bool ZelkaEndpointRegisterCameraEffectErrorListener(ZelkaEndpoint* endpoint,
                                                    ZelkaEndpointOnCameraEffectError callback);
bool ZelkaEndpointUnregisterCameraEffectErrorListener(ZelkaEndpoint* endpoint);
void ZelkaEndpointRaiseCameraEffectError_(ZelkaEndpoint* endpoint, int32_t code);

#endif
