// The endpoint's log and error listener families.
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"
#include "zelkaapi_room.h"  // the room media-failure reasons
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// A strong reference to the endpoint for the length of one relay; empty
// once the endpoint is going away. The log relay runs inside the log
// system, where the endpoint's destruction (which logs and stops the sink)
// cannot run: when it holds the last reference, a clean-up thread releases
// it.
struct Strong {
  // Promotion can fail, so every user tests ok before touching the endpoint through handle. The
  // flag also tells the destructor whether there is a reference to give back.
  Strong(ZelkaEndpoint* e, bool insideLog) : insideLog(insideLog) {
    ok = ZelkaApiObjectPromote_(&e->head, &handle);
  }
  ~Strong() {
    if (!ok) return;
    // A false result means this is the last reference and it has not been dropped. It then passes
    // to the clean-up thread, and the early return keeps this thread from releasing it as well.
    if (insideLog && !JexSharedPtrReleaseUnlessLast(&handle)) {
      ZelkaExecutorReleaseOnCleanUpThread(&handle);
      return;
    }
    JexSharedVoidPtrDestruct(&handle);
  }
  JexSharedVoidPtr handle;
  bool ok;
  bool insideLog;
};

// Runs as the sink's callback. The context is the endpoint pointer handed over by
// ZelkaEndpointRegisterLogEventListener, so the cast is valid only for sinks started there.
void LogRelay(void* context, const JexLogRecord* record) {
  auto* e = static_cast<ZelkaEndpoint*>(context);
  // Declared first: the last release (which may destruct the endpoint on
  // this thread) happens after the read hold has been given back.
  Strong self(e, true);
  // The second test drops records logged while the endpoint is still being built, when a strong
  // reference can be had but the members are not all ready.
  if (!self.ok || !e->head.constructed) return;
  // The flat record lives on this stack frame, so the pointer the application receives is good
  // only until its callback returns.
  ZelkaLogRecord flat;
  ZelkaLogRecordFromJexLogRecord(&flat, record);
  ZelkaListenerFamilyRelay(&e->listeners.log, [&](const ZelkaEndpointLogCallbacks& c) {
    if (c.onLog != nullptr) zelkaapi::CallApp(c.onLog, &self.handle, &flat);
  });
}

}  // namespace

// Nothing here can fail, so the result is true on every path. The families take the endpoint's
// allocator, which must therefore be set before this step.
bool ZelkaEndpointListenersBuild(ZelkaEndpoint* e) {
  ZelkaListenerFamilyConstruct(&e->listeners.log, e->allocator);
  ZelkaListenerFamilyConstruct(&e->listeners.error, e->allocator);
  ZelkaListenerFamilyConstruct(&e->listeners.reconnect, e->allocator);
  ZelkaListenerFamilyConstruct(&e->listeners.localRenderer, e->allocator);
  // The slots start null because the raise functions take null to mean that nobody listens and
  // return early.
  e->listeners.lowBandwidthStarted.Store(nullptr);
  e->listeners.lowBandwidthEnded.Store(nullptr);
  e->listeners.ngrResult.Store(nullptr);
  e->listeners.cameraEffectError.Store(nullptr);
  return true;
}

void ZelkaEndpointListenersUndo(ZelkaEndpoint* e) {
  // The sink goes first, so that no new record is sent to LogRelay while the log family is being
  // emptied and destructed.
  ZelkaClientLogListenerSinkStop(e);
  // All four families are emptied before the first is destructed, so application callbacks are
  // gone before any teardown. The destructs then run in the reverse of the build order, from
  // localRenderer back to log.
  ZelkaListenerFamilyStore<ZelkaEndpointLogCallbacks>(&e->listeners.log, nullptr);
  ZelkaListenerFamilyStore<ZelkaEndpointErrorCallbacks>(&e->listeners.error, nullptr);
  ZelkaListenerFamilyStore<ZelkaEndpointReconnectCallbacks>(&e->listeners.reconnect, nullptr);
  ZelkaListenerFamilyStore<ZelkaEndpointLocalRendererCallbacks>(&e->listeners.localRenderer,
                                                                 nullptr);
  ZelkaListenerFamilyDestruct(&e->listeners.localRenderer);
  ZelkaListenerFamilyDestruct(&e->listeners.reconnect);
  ZelkaListenerFamilyDestruct(&e->listeners.error);
  ZelkaListenerFamilyDestruct(&e->listeners.log);
}

bool ZelkaEndpointRegisterLogEventListener(ZelkaEndpoint* e, ZelkaEndpointOnLog callback,
                                           const char* filter) {
  // The endpoint is passed twice, as the relay's context and as the owner that a later stop names.
  // A refusal returns before the store, so a callback registered earlier stays in place. Records
  // that arrive between the start and the store do not reach the new callback.
  if (!ZelkaClientLogListenerSinkStart(&LogRelay, e, filter, e)) return false;
  const ZelkaEndpointLogCallbacks c = {.onLog = callback};
  ZelkaListenerFamilyStore(&e->listeners.log, &c);
  return true;
}

bool ZelkaEndpointUnregisterLogEventListener(ZelkaEndpoint* e) {
  // This undoes registration in reverse: the source of records is stopped before the callback is
  // cleared. The result is true even when nothing was registered.
  ZelkaClientLogListenerSinkStop(e);
  ZelkaListenerFamilyStore<ZelkaEndpointLogCallbacks>(&e->listeners.log, nullptr);
  return true;
}

bool ZelkaEndpointRegisterErrorEventListener(ZelkaEndpoint* e, ZelkaEndpointOnError callback) {
  // A null callback is accepted. It is stored as a set whose onError is null, which
  // ZelkaEndpointRaiseError skips and reports as not delivered.
  const ZelkaEndpointErrorCallbacks c = {.onError = callback};
  ZelkaListenerFamilyStore(&e->listeners.error, &c);
  return true;
}

bool ZelkaEndpointUnregisterErrorEventListener(ZelkaEndpoint* e) {
  ZelkaListenerFamilyStore<ZelkaEndpointErrorCallbacks>(&e->listeners.error, nullptr);
  return true;
}

bool ZelkaEndpointRaiseError(ZelkaEndpoint* e, int32_t error, const char* operation) {
  Strong self(e, false);
  if (!self.ok) return false;
  // The relay runs the lambda before it returns, so the flag is settled when it is read below. It
  // stays false when no callbacks are stored or onError is null.
  bool delivered = false;
  ZelkaListenerFamilyRelay(&e->listeners.error, [&](const ZelkaEndpointErrorCallbacks& c) {
    if (c.onError == nullptr) return;
    zelkaapi::CallApp(c.onError, &self.handle, error, operation != nullptr ? operation : "");
    delivered = true;
  });
  return delivered;
}

bool ZelkaEndpointRegisterReconnectEventListener(ZelkaEndpoint* e,
                                                 const ZelkaEndpointReconnectCallbacks* callbacks) {
  // The pointer goes straight to the store, so null callbacks have the same effect as
  // unregistering.
  ZelkaListenerFamilyStore(&e->listeners.reconnect, callbacks);
  return true;
}

bool ZelkaEndpointUnregisterReconnectEventListener(ZelkaEndpoint* e) {
  ZelkaListenerFamilyStore<ZelkaEndpointReconnectCallbacks>(&e->listeners.reconnect, nullptr);
  return true;
}

namespace {

// The room's media-failure reasons reach the application unchanged (the
// local and remote errors above UnknownError too); anything else reads as
// UnknownError.
int32_t Reason(int32_t reason) {
  if (reason == ZELKA_ROOMMEDIAFAILREASON_MiscLocalError ||
      reason == ZELKA_ROOMMEDIAFAILREASON_MiscRemoteError)
    return reason;
  // The limit is one past UnknownError, so UnknownError itself still counts as a known reason. The
  // two reasons let through above lie beyond that limit and would otherwise be folded into
  // UnknownError.
  return ZelkaListenerMapReason(reason, ZELKA_ROOMMEDIAFAILREASON_UnknownError + 1,
                                ZELKA_ROOMMEDIAFAILREASON_UnknownError);
}

// Takes the reference and the read hold once for the three reconnect events. Each event tests its
// own callback inside call, since an application may fill in only some of them.
template <typename Call>
void RelayReconnect(ZelkaEndpoint* e, Call call) {
  // Declared outside the relay, so the reference is given back after the read hold. That release
  // may be the last one and destruct the endpoint on this thread, so callers without a reference
  // of their own must not use e afterwards.
  Strong self(e, false);
  if (!self.ok) return;
  ZelkaListenerFamilyRelay(&e->listeners.reconnect, [&](const ZelkaEndpointReconnectCallbacks& c) {
    call(c, &self.handle);
  });
}

}  // namespace

void ZelkaEndpointRaiseReconnecting_(ZelkaEndpoint* e, uint32_t attempt, uint32_t attemptTimeout,
                                     int32_t reason) {
  RelayReconnect(e, [&](const ZelkaEndpointReconnectCallbacks& c, const JexSharedVoidPtr* self) {
    if (c.onReconnecting != nullptr)
      zelkaapi::CallApp(c.onReconnecting, self, attempt, attemptTimeout, Reason(reason));
  });
}

void ZelkaEndpointRaiseReconnected_(ZelkaEndpoint* e) {
  RelayReconnect(e, [&](const ZelkaEndpointReconnectCallbacks& c, const JexSharedVoidPtr* self) {
    if (c.onReconnected != nullptr) zelkaapi::CallApp(c.onReconnected, self);
  });
}

void ZelkaEndpointRaiseConferenceLost_(ZelkaEndpoint* e, int32_t reason) {
  RelayReconnect(e, [&](const ZelkaEndpointReconnectCallbacks& c, const JexSharedVoidPtr* self) {
    if (c.onConferenceLost != nullptr) zelkaapi::CallApp(c.onConferenceLost, self, Reason(reason));
  });
}

bool ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(ZelkaEndpoint* e,
                                                           ZelkaEndpointOnLowBandwidthVideo started,
                                                           ZelkaEndpointOnLowBandwidthVideo ended) {
  // The two slots are written separately, and no lock joins them into one change. Either may be
  // null, which silences just that event.
  e->listeners.lowBandwidthStarted.Store(started);
  e->listeners.lowBandwidthEnded.Store(ended);
  return true;
}

bool ZelkaEndpointUnregisterDisableVideoOnLowBwEventListener(ZelkaEndpoint* e) {
  return ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(e, nullptr, nullptr);
}

void ZelkaEndpointRaiseDisableVideoOnLowBw_(ZelkaEndpoint* e, bool started) {
  // The slot is loaded once into a local, so the null test and the call see the same pointer even
  // if another thread clears the slot. A callback loaded just before an unregistration may
  // therefore still run after it, and must remain callable.
  ZelkaEndpointOnLowBandwidthVideo f = started ? e->listeners.lowBandwidthStarted.Load()
                                               : e->listeners.lowBandwidthEnded.Load();
  if (f == nullptr) return;
  Strong self(e, false);
  if (self.ok) zelkaapi::CallApp(f, &self.handle);
}

bool ZelkaEndpointRegisterNGRResultEventListener(ZelkaEndpoint* e,
                                                 ZelkaEndpointOnNGRResult callback) {
  e->listeners.ngrResult.Store(callback);
  return true;
}

bool ZelkaEndpointUnregisterNGRResultEventListener(ZelkaEndpoint* e) {
  e->listeners.ngrResult.Store(nullptr);
  return true;
}

void ZelkaEndpointRaiseNGRResult_(ZelkaEndpoint* e, int32_t action, bool success,
                                  const char* errorText) {
  ZelkaEndpointOnNGRResult f = e->listeners.ngrResult.Load();
  // Tested before the promotion, so a result nobody listens for costs no reference on the
  // endpoint.
  if (f == nullptr) return;
  Strong self(e, false);
  if (self.ok)
    zelkaapi::CallApp(f, &self.handle, action, success, errorText != nullptr ? errorText : "");
}

bool ZelkaEndpointRegisterCameraEffectErrorListener(ZelkaEndpoint* e,
                                                    ZelkaEndpointOnCameraEffectError callback) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Register camera effect error listener for callback %p",
               reinterpret_cast<void*>(callback));
  // The endpoint's relay on the effect refuses a second registration.
  if (!ZelkaEndpointRegisterCameraEffectRelay_(e, true)) return false;
  // Stored only once the relay is accepted, so a refused registration leaves the current callback
  // untouched. Replacing a callback therefore takes an unregistration first.
  e->listeners.cameraEffectError.Store(callback);
  return true;
}

bool ZelkaEndpointUnregisterCameraEffectErrorListener(ZelkaEndpoint* e) {
  // The slot is read for the log here because the store below clears it.
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
               "Unegister camera effect error listener for callback %p",
               reinterpret_cast<void*>(e->listeners.cameraEffectError.Load()));
  // Cleared before the relay is taken off the effect, so an error raised between the two steps
  // finds null and is dropped.
  e->listeners.cameraEffectError.Store(nullptr);
  ZelkaEndpointRegisterCameraEffectRelay_(e, false);
  return true;
}

void ZelkaEndpointRaiseCameraEffectError_(ZelkaEndpoint* e, int32_t code) {
  ZelkaEndpointOnCameraEffectError f = e->listeners.cameraEffectError.Load();
  if (f == nullptr) return;
  Strong self(e, false);
  if (self.ok) zelkaapi::CallApp(f, &self.handle, ZelkaListenerMapCameraEffectError(code));
}

// ---------------------------------------------------------------------------
// Local renderers.

bool ZelkaEndpointRegisterLocalRendererEventListener(
    ZelkaEndpoint* e, const ZelkaEndpointLocalRendererCallbacks* callbacks) {
  // Stored first, then the list copied (under the renderer lock) and
  // replayed without any lock of the endpoint: a renderer that arrives
  // meanwhile is told by its own relay and may be told twice, never missed.
  ZelkaListenerFamilyStore(&e->listeners.localRenderer, callbacks);
  // With null callbacks the store above has already cleared the family. Without onAdded there is
  // nothing to replay, so the list is not copied.
  if (callbacks == nullptr || callbacks->onAdded == nullptr) return true;
  JexVector<JexSharedPtr> renderers;
  JexVectorSharedVoidPtrConstructDefault(&renderers, e->allocator);
  {
    // The lock covers the copy alone. Callbacks in the replay may then call functions that take
    // the renderer lock, and the list may change while the copy is walked.
    JexCriticalSectionEnter(&e->energy.rendererLock);
    JexVectorSharedVoidPtrAssign(&renderers, &e->energy.renderers);
    JexCriticalSectionLeave(&e->energy.rendererLock);
  }
  Strong self(e, false);
  // The replay calls through the caller's struct, not the stored set, so callbacks must stay valid
  // until this function returns, and an unregistration on another thread does not cut the replay
  // short. If the endpoint is going away the loop is skipped, but the copy is still destructed.
  if (self.ok)
    for (JexSharedPtr* r = renderers.begin; r != renderers.end; ++r)
      zelkaapi::CallApp(callbacks->onAdded, &self.handle, r);
  JexVectorSharedVoidPtrDestruct(&renderers);
  return true;
}

bool ZelkaEndpointUnregisterLocalRendererEventListener(ZelkaEndpoint* e) {
  ZelkaListenerFamilyStore<ZelkaEndpointLocalRendererCallbacks>(&e->listeners.localRenderer,
                                                                 nullptr);
  return true;
}

namespace {

// Shared by the three renderer events; pick chooses which member of the stored set to call and may
// return null. A null or empty renderer handle is ignored before any reference is taken.
template <typename Pick>
void RelayLocalRenderer(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer, Pick pick) {
  if (renderer == nullptr || JexSharedPtrIsNull(renderer)) return;
  Strong self(e, false);
  if (!self.ok) return;
  ZelkaListenerFamilyRelay(&e->listeners.localRenderer,
                           [&](const ZelkaEndpointLocalRendererCallbacks& c) {
                             ZelkaEndpointOnLocalRenderer f = pick(c);
                             if (f != nullptr) zelkaapi::CallApp(f, &self.handle, renderer);
                           });
}

}  // namespace

void ZelkaEndpointRaiseLocalRendererAdded_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  RelayLocalRenderer(e, renderer, [](const ZelkaEndpointLocalRendererCallbacks& c) {
    return c.onAdded;
  });
}

void ZelkaEndpointRaiseLocalRendererRemoved_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  RelayLocalRenderer(e, renderer, [](const ZelkaEndpointLocalRendererCallbacks& c) {
    return c.onRemoved;
  });
}

void ZelkaEndpointRaiseLocalRendererSelected_(ZelkaEndpoint* e,
                                              const JexSharedVoidPtr* renderer) {
  RelayLocalRenderer(e, renderer, [](const ZelkaEndpointLocalRendererCallbacks& c) {
    return c.onSelected;
  });
}

// ---------------------------------------------------------------------------
// Plug-ins.

bool ZelkaEndpointPluginsBuild(ZelkaEndpoint* e) {
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) {
    // The member is constructed empty even on failure, so that destructing it in
    // ZelkaEndpointPluginsUndo has a valid handle to work on.
    JexSharedVoidPtrConstructDefault(&e->plugin);
    return false;
  }
  const bool ok = ZelkaPluginConstruct(&e->plugin, &self, e->allocator) != nullptr;
  // The local reference is needed just for the construction and is given back on success and
  // failure alike.
  JexSharedVoidPtrDestruct(&self);
  return ok;
}

void ZelkaEndpointPluginsUndo(ZelkaEndpoint* e) { JexSharedVoidPtrDestruct(&e->plugin); }

ZelkaPluginInstance ZelkaEndpointRegisterPlugin(ZelkaEndpoint* e,
                                                const ZelkaPluginDescriptor* plugin) {
  // Logged before any check, so refused registrations leave a trace too.
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Register plugin %p", (const void*)plugin);
  ZelkaPlugin* registry = ZelkaPluginGet(&e->plugin, "ZelkaEndpointRegisterPlugin");
  return registry != nullptr ? ZelkaPluginRegister(registry, plugin) : nullptr;
}

bool ZelkaEndpointUnregisterPlugin(ZelkaEndpoint* e, ZelkaPluginInstance plugin) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "Unregister plugin %p", plugin);
  ZelkaPlugin* registry = ZelkaPluginGet(&e->plugin, "ZelkaEndpointUnregisterPlugin");
  // The null test comes first, so an endpoint without a registry yields false and the unregister
  // call is not made.
  return registry != nullptr && ZelkaPluginUnregister(registry, plugin);
}
