// The connector's listener families over the endpoint's local devices,
// network interfaces, remote sinks, reconnection, errors and log, over the
// room's conference events, and the families the connector keeps alone.
// Each family is a row of a table: its slots, the endpoint's or the room's
// registration, and the relays that map the lower values.
#include <string.h>

#include <initializer_list>

#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointinterfaces.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

using Member = ZelkaConnectorListenerFamily ZelkaConnectorListeners::*;
using Hold = ZelkaConnectorRelayHold;

// Turns a callback of whatever signature into the untyped pointer that a slot holds. The type is
// lost here, so the relay has to name the same one again in hold.Slot<...>(n). If the two differ,
// the compiler doesn't notice and the application's function is called with the wrong signature.
void* Fn(auto callback) { return reinterpret_cast<void*>(callback); }

// The position in the list becomes the slot number, so the order a registration function writes is
// the order the relays read. For {added, removed, selected, updated}, updated lands in slot 3,
// which the state relay asks for. Slots past the end of the list keep what they held, and a null
// callback is stored like any other. The list must not be longer than the slots array, as nothing
// checks it here.
void Store(ZelkaConnectorListenerFamily* family, std::initializer_list<void*> callbacks) {
  int i = 0;
  for (void* callback : callbacks) family->slots[i++].store(callback);
}

// True as soon as one slot holds a callback, so a family registered with nulls alone counts as not
// registered. ZelkaConnectorInstallRoomFamilies_ uses it to choose which relays a new room gets.
bool AnySet(const ZelkaConnectorListenerFamily& family) {
  for (const auto& slot : family.slots)
    if (slot.load() != nullptr) return true;
  return false;
}

// Borrows the raw pointer out of the connector's shared one and takes no reference of its own. The
// callers here ask for it after the state check has let the call through.
ZelkaEndpoint* FamilyEndpointOf(ZelkaConnector* c) {
  return static_cast<ZelkaEndpoint*>(c->endpoint.object);
}

// Replaces null by the empty text, because a null for %s is undefined in printf-style formatting
// and the string functions used here read their source.
const char* FamilyText(const char* text) { return text != nullptr ? text : ""; }

// The text for the %s of a family's log line. A null device is written as NULL and one whose id
// comes back null as an empty text, so a relay can log before it looks at the slot. The hold must
// already be filled, since the id is asked for through hold.c().
const char* DeviceText(const Hold& hold, const JexSharedVoidPtr* device) {
  if (device == nullptr) return "NULL";
  return FamilyText(ZelkaConnectorDeviceId_(hold.c(), device));
}

// ---------------------------------------------------------------------------
// Local devices: added, removed, selected (slots 0 to 2), state updated.

struct LocalKind {
  // Names the family inside ZelkaConnectorListeners, so one template can reach the slots of
  // whichever kind it is instantiated for.
  Member member;
  // Log formats indexed by slot number: 0 added, 1 removed, 2 selected, 3 state update. Each must
  // contain exactly one %s, as the relays pass DeviceText and nothing more.
  const char* lines[4];
  // The endpoint's pair of functions for this kind. They share one signature across the rows,
  // which is what lets RegisterLocal and UnregisterBelow serve them all.
  bool (*reg)(ZelkaEndpoint*, const ZelkaEndpointLocalCallbacks*);
  bool (*unreg)(ZelkaEndpoint*);
};

// The row number is the template argument K and is written as a bare literal in the public
// functions further down: 0 camera, 1 microphone, 2 speaker, 3 monitor, 4 window share. Moving a
// row without changing those literals would connect, say, the camera functions to the microphone's
// slots, and it would still compile.
constexpr LocalKind kLocal[] = {
    {&ZelkaConnectorListeners::localCamera,
     {"ZelkaConnectorOnLocalCameraAdded %s", "ZelkaConnectorOnLocalCameraRemoved %s",
      "ZelkaConnectorOnLocalCameraSelected %s", "ZelkaConnectorOnLocalCameraStateUpdate %s"},
     &ZelkaEndpointRegisterLocalCameraEventListener,
     &ZelkaEndpointUnregisterLocalCameraEventListener},
    {&ZelkaConnectorListeners::localMicrophone,
     {"ZelkaConnectorOnLocalMicrophoneAdded %s", "ZelkaConnectorOnLocalMicrophoneRemoved %s",
      "ZelkaConnectorOnLocalMicrophoneSelected %s",
      "ZelkaConnectorOnLocalMicrophoneStateUpdated %s"},
     &ZelkaEndpointRegisterLocalMicrophoneEventListener,
     &ZelkaEndpointUnregisterLocalMicrophoneEventListener},
    {&ZelkaConnectorListeners::localSpeaker,
     {"ZelkaConnectorOnLocalSpeakerAdded %s", "ZelkaConnectorOnLocalSpeakerRemoved %s",
      "ZelkaConnectorOnLocalSpeakerSelected %s", "ZelkaConnectorOnLocalSpeakerStateUpdated %s"},
     &ZelkaEndpointRegisterLocalSpeakerEventListener,
     &ZelkaEndpointUnregisterLocalSpeakerEventListener},
    {&ZelkaConnectorListeners::localMonitor,
     {"ZelkaConnectorOnLocalMonitorAdded %s", "ZelkaConnectorOnLocalMonitorRemoved %s",
      "ZelkaConnectorOnLocalMonitorSelected %s", "ZelkaConnectorOnLocalMonitorStateUpdated %s"},
     &ZelkaEndpointRegisterLocalMonitorEventListener,
     &ZelkaEndpointUnregisterLocalMonitorEventListener},
    {&ZelkaConnectorListeners::localWindowShare,
     {"ZelkaConnectorOnLocalWindowShareAdded %s", "ZelkaConnectorOnLocalWindowShareRemoved %s",
      "ZelkaConnectorOnLocalWindowShareSelected %s",
      "ZelkaConnectorOnLocalWindowShareStateUpdated %s"},
     &ZelkaEndpointRegisterLocalWindowShareEventListener,
     &ZelkaEndpointUnregisterLocalWindowShareEventListener},
};

// Serves the added, removed and selected events of a local kind. The endpoint's callback type has
// no argument for user data, so the row and the slot are fixed as template arguments and each pair
// becomes a function of its own. FromEndpointOnLocalDevice<1, 2>, for example, is the microphone's
// selected event.
template <int K, int kSlot>
void FromEndpointOnLocalDevice(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* device) {
  Hold hold;
  // A false answer means there is no connector to report to, so the relay ends before it logs or
  // reads a slot. The hold is a local and lives until the relay returns, which covers the
  // application's call too.
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, endpoint, kLocal[K].member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), kLocal[K].lines[kSlot], DeviceText(hold, device));
  // The slot is read once into f and that copy is both tested and called. Reading it twice would
  // let an unregistration on another thread empty it between the test and the call. An empty slot
  // is normal, as the application may pass null for events it doesn't want.
  if (auto f = hold.Slot<ZelkaConnectorOnLocalDeviceEvent>(kSlot)) zelkaapi::CallApp(f, &hold.self, device);
}

// Kept apart from the other three events because the application's callback takes the state as
// well, so slot 3 has a different function type. The state is handed on unchanged and isn't part
// of the log line.
template <int K>
void FromEndpointOnLocalDeviceState(const JexSharedVoidPtr* endpoint,
                                    const JexSharedVoidPtr* device, int32_t state) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, endpoint, kLocal[K].member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), kLocal[K].lines[3], DeviceText(hold, device));
  if (auto f = hold.Slot<ZelkaConnectorOnLocalDeviceStateUpdated>(3)) zelkaapi::CallApp(f, &hold.self, device, state);
}

// One constant table per kind, in the order the endpoint's structure declares its members. Being a
// variable template at namespace scope, it has static storage, so the address given to the
// endpoint stays valid for the whole run.
template <int K>
constexpr ZelkaEndpointLocalCallbacks kLocalRelays = {
    &FromEndpointOnLocalDevice<K, 0>, &FromEndpointOnLocalDevice<K, 1>,
    &FromEndpointOnLocalDevice<K, 2>, &FromEndpointOnLocalDeviceState<K>};

// Shared body of the local registrations. The caller passes its own __func__ as api, so the log
// names the public function and not this helper.
template <int K>
bool RegisterLocal(ZelkaConnector* c, const char* api, std::initializer_list<void*> callbacks) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", api);
  if (ZelkaConnectorInDeadOrDisablingState(c, api)) return false;
  // The callbacks are stored before the endpoint gets the relays, so an event that arrives during
  // the registration already finds them. A second registration overwrites the slots of the first.
  // When the endpoint answers false, the slots keep the new callbacks.
  Store(&(c->listeners.*kLocal[K].member), callbacks);
  return kLocal[K].reg(FamilyEndpointOf(c), &kLocalRelays<K>);
}

// The unregistration of an endpoint family: the endpoint's answer, the
// callbacks cleared once no relay of the family runs.
bool UnregisterBelow(ZelkaConnector* c, const char* api, Member member, bool (*unreg)(ZelkaEndpoint*),
                     bool logged = true) {
  if (logged) JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", api);
  if (ZelkaConnectorInDeadOrDisablingState(c, api)) return false;
  // The endpoint is told first, then the slots are emptied whatever it answered. A false result
  // therefore reports the endpoint's refusal, but the application's callbacks are gone in both
  // cases.
  bool ok = unreg(FamilyEndpointOf(c));
  ZelkaConnectorFamilyClear_(&(c->listeners.*member));
  return ok;
}

// ---------------------------------------------------------------------------
// Network interfaces.

constexpr Member kInterfaces = &ZelkaConnectorListeners::networkInterface;

// The network interface relays are written out one by one, because the endpoint takes them as four
// separate arguments and the selected event carries an extra value. Their slots are 0 added, 1
// removed, 2 selected and 3 state updated, matching the list in the registration function.
void FromEndpointOnNetworkInterfaceAddedCallback_(const JexSharedVoidPtr* e,
                                                  const JexSharedVoidPtr* nif) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kInterfaces)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnNetworkInterfaceAdded");
  if (auto f = hold.Slot<ZelkaConnectorOnNetworkInterfaceEvent>(0)) zelkaapi::CallApp(f, &hold.self, nif);
}

void FromEndpointOnNetworkInterfaceRemovedCallback_(const JexSharedVoidPtr* e,
                                                    const JexSharedVoidPtr* nif) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kInterfaces)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnNetworkInterfaceRemoved");
  if (auto f = hold.Slot<ZelkaConnectorOnNetworkInterfaceEvent>(1)) zelkaapi::CallApp(f, &hold.self, nif);
}

// Unlike the local devices' selected event, this one carries a number, which goes to the log and
// to the application unchanged. That is why slot 2 of this family has its own callback type.
void FromEndpointOnNetworkInterfaceSelectedCallback_(const JexSharedVoidPtr* e,
                                                     const JexSharedVoidPtr* nif, int32_t value) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kInterfaces)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnNetworkInterfaceSelected %d",
               value);
  if (auto f = hold.Slot<ZelkaConnectorOnNetworkInterfaceSelected>(2)) zelkaapi::CallApp(f, &hold.self, nif, value);
}

// Reads slot 3 and passes the state as it came, with no mapping or range check.
void FromEndpointOnNetworkInterfaceStateUpdatedCallback_(const JexSharedVoidPtr* e,
                                                         const JexSharedVoidPtr* nif,
                                                         int32_t state) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kInterfaces)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnNetworkInterfaceStateUpdated %d",
               state);
  if (auto f = hold.Slot<ZelkaConnectorOnNetworkInterfaceStateUpdated>(3)) zelkaapi::CallApp(f, &hold.self, nif, state);
}

// ---------------------------------------------------------------------------
// Remote window shares (sources: with the participant), speakers and
// renderers (sinks).

struct RemoteKind {
  // Same idea as in LocalKind, with three events in place of four: remote devices have no selected
  // event, so the state update sits in slot 2.
  Member member;
  // Formats for slots 0 to 2, each with a single %s for the device's id. The relays pick the line
  // by the same number as the slot.
  const char* lines[3];
  bool (*reg)(ZelkaEndpoint*, const ZelkaEndpointRemoteCallbacks*);
  bool (*unreg)(ZelkaEndpoint*);
};

// Row 0 is a source and the rows after it are sinks. kRemoteRelays decides by K == 0, so a further
// source kind needs that test changed as well as a new row. The public functions use the same
// literals: 0 window share, 1 speaker, 2 renderer.
constexpr RemoteKind kRemote[] = {
    {&ZelkaConnectorListeners::remoteWindowShare,
     {"ZelkaConnectorOnRemoteWindowShareAdded %s", "ZelkaConnectorOnRemoteWindowShareRemoved %s",
      "ZelkaConnectorOnRemoteWindowShareStateUpdated %s"},
     &ZelkaEndpointRegisterRemoteWindowShareEventListener,
     &ZelkaEndpointUnregisterRemoteWindowShareEventListener},
    {&ZelkaConnectorListeners::remoteSpeaker,
     {"ZelkaConnectorOnRemoteSpeakerAdded %s", "ZelkaConnectorOnRemoteSpeakerRemoved %s",
      "FromEndpointOnRemoteSpeakerStateUpdatedCallback %s"},
     &ZelkaEndpointRegisterRemoteSpeakerEventListener,
     &ZelkaEndpointUnregisterRemoteSpeakerEventListener},
    {&ZelkaConnectorListeners::remoteRenderer,
     {"ZelkaConnectorOnRemoteRendererAdded %s", "ZelkaConnectorOnRemoteRendererRemoved %s",
      "FromEndpointOnRemoteRendererStateUpdatedCallback %s"},
     &ZelkaEndpointRegisterRemoteRendererEventListener,
     &ZelkaEndpointUnregisterRemoteRendererEventListener},
};

// Added and removed for a source. The unnamed parameters are there because the endpoint's callback
// type demands them; the application receives the device and the participant it belongs to.
template <int K, int kSlot>
void FromEndpointOnRemoteSource(const JexSharedVoidPtr* e, const JexSharedVoidPtr* device,
                                const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                const JexSharedVoidPtr*, const JexSharedVoidPtr* participant) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kRemote[K].member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), kRemote[K].lines[kSlot], DeviceText(hold, device));
  if (auto f = hold.Slot<ZelkaConnectorOnRemoteDeviceEvent>(kSlot)) zelkaapi::CallApp(f, &hold.self, device, participant);
}

// State update of a source, read from slot 2. It has the parameters of the source relay plus the
// state at the end, and the state goes through untouched.
template <int K>
void FromEndpointOnRemoteSourceState(const JexSharedVoidPtr* e, const JexSharedVoidPtr* device,
                                     const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                     const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                                     int32_t state) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kRemote[K].member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), kRemote[K].lines[2], DeviceText(hold, device));
  if (auto f = hold.Slot<ZelkaConnectorOnRemoteDeviceStateUpdated>(2))
    zelkaapi::CallApp(f, &hold.self, device, participant, state);
}

// The sink counterpart of FromEndpointOnRemoteSource. A sink event has no participant argument, so
// the application gets the sink alone.
template <int K, int kSlot>
void FromEndpointOnRemoteSink(const JexSharedVoidPtr* e, const JexSharedVoidPtr* sink,
                              const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                              const JexSharedVoidPtr*) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kRemote[K].member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), kRemote[K].lines[kSlot], DeviceText(hold, sink));
  if (auto f = hold.Slot<ZelkaConnectorOnRemoteSinkEvent>(kSlot)) zelkaapi::CallApp(f, &hold.self, sink);
}

// State update of a sink, from slot 2, with the sink and the state and no participant.
template <int K>
void FromEndpointOnRemoteSinkState(const JexSharedVoidPtr* e, const JexSharedVoidPtr* sink,
                                   const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                                   const JexSharedVoidPtr*, int32_t state) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kRemote[K].member)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), kRemote[K].lines[2], DeviceText(hold, sink));
  if (auto f = hold.Slot<ZelkaConnectorOnRemoteSinkStateUpdated>(2)) zelkaapi::CallApp(f, &hold.self, sink, state);
}

// The endpoint's structure has six members, first the three for sources and then the three for
// sinks. Each kind fills its own half and leaves the other null. K is a compile-time constant, so
// the choice costs nothing at run time, and since both branches are still compiled, both sets of
// relays must fit the structure for every K.
template <int K>
constexpr ZelkaEndpointRemoteCallbacks kRemoteRelays =
    K == 0 ? ZelkaEndpointRemoteCallbacks{&FromEndpointOnRemoteSource<K, 0>,
                                          &FromEndpointOnRemoteSource<K, 1>,
                                          &FromEndpointOnRemoteSourceState<K>, nullptr, nullptr,
                                          nullptr}
           : ZelkaEndpointRemoteCallbacks{nullptr,
                                          nullptr,
                                          nullptr,
                                          &FromEndpointOnRemoteSink<K, 0>,
                                          &FromEndpointOnRemoteSink<K, 1>,
                                          &FromEndpointOnRemoteSinkState<K>};

// Works as RegisterLocal does: state check, slots filled, then the relays handed to the endpoint,
// whose answer is returned. The list must hold added, removed and updated in that order.
template <int K>
bool RegisterRemote(ZelkaConnector* c, const char* api, std::initializer_list<void*> callbacks) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", api);
  if (ZelkaConnectorInDeadOrDisablingState(c, api)) return false;
  Store(&(c->listeners.*kRemote[K].member), callbacks);
  return kRemote[K].reg(FamilyEndpointOf(c), &kRemoteRelays<K>);
}

// ---------------------------------------------------------------------------
// Reconnection, errors, camera-effect errors, layout results and the log.

constexpr Member kReconnect = &ZelkaConnectorListeners::reconnect;

// Delivered through slot 0. The reason is translated from the endpoint's numbering to the
// connector's first, so the name in the log and the value the application gets belong to the same
// mapped reason.
void FromEndpointOnReconnecting_(const JexSharedVoidPtr* e, uint32_t attempt, uint32_t timeout,
                                 int32_t reason) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kReconnect)) return;
  int32_t mapped = ZelkaConnectorMediaFailReasonToFailReason(reason);
  JEX_LOG_DEBUG(ZelkaConnectorGetLogCategory(), "attempt: %u, attemptTimeout: %u(sec), reason: %s",
                attempt, timeout, ZelkaConnectorFailReasonName(mapped));
  if (auto f = hold.Slot<ZelkaConnectorOnReconnecting>(0)) zelkaapi::CallApp(f, &hold.self, attempt, timeout, mapped);
}

// Slot 1 of the reconnect family. It brings no data, so the application gets just its connector.
void FromEndpointOnReconnected_(const JexSharedVoidPtr* e) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kReconnect)) return;
  JEX_LOG_DEBUG(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (auto f = hold.Slot<ZelkaConnectorOnReconnected>(1)) zelkaapi::CallApp(f, &hold.self);
}

// Slot 2 of the reconnect family, with the reason mapped in the same way as for a reconnection
// attempt.
void FromEndpointOnConferenceLost_(const JexSharedVoidPtr* e, int32_t reason) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, kReconnect)) return;
  int32_t mapped = ZelkaConnectorMediaFailReasonToFailReason(reason);
  JEX_LOG_DEBUG(ZelkaConnectorGetLogCategory(), "reason: %s", ZelkaConnectorFailReasonName(mapped));
  if (auto f = hold.Slot<ZelkaConnectorOnConferenceLost>(2)) zelkaapi::CallApp(f, &hold.self, mapped);
}

// Designated initialisers tie each relay to its member by name, but C++ still requires them in the
// order the structure declares. The table is static, so the pointer passed at registration remains
// valid.
constexpr ZelkaEndpointReconnectCallbacks kReconnectRelays = {
    .onReconnecting = &FromEndpointOnReconnecting_,
    .onReconnected = &FromEndpointOnReconnected_,
    .onConferenceLost = &FromEndpointOnConferenceLost_};

// A text made for a callback, freed when it returns.
struct CallText {
  JexString text;
  // Construction gives an empty text on the given allocator, so the destructor has something valid
  // to release even if a later assignment fails. The text dies with the enclosing relay, so an
  // application that wants it after its callback returns has to copy it.
  explicit CallText(JexAllocator* allocator) { JexStringConstructDefault(&text, allocator); }
  ~CallText() { JexStringDestruct(&text); }
};

// Reports a failed operation under the connector's name for it. The slot is read before any text
// is built, so nothing is allocated when nobody listens.
void FromEndpointOnErrorCallback_(const JexSharedVoidPtr* e, int32_t error, const char* operation) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, &ZelkaConnectorListeners::error)) return;
  auto f = hold.Slot<ZelkaConnectorOnError>(0);
  if (f == nullptr) return;
  // The endpoint names its own operation; the application knows the
  // connector's of the same name. Only a leading "ZelkaEndpoint" is
  // replaced, so a short or foreign name is passed on as it is.
  static const char kEndpoint[] = "ZelkaEndpoint";
  // A missing operation becomes the empty text, which doesn't match the prefix and is therefore
  // delivered as an empty name.
  const char* name = FamilyText(operation);
  CallText api(hold.c()->allocator);
  // sizeof counts the terminating zero, so the prefix length is 14 - 1 = 13. "ZelkaEndpointFoo"
  // matches in its first 13 characters and becomes "ZelkaConnector" followed by "Foo". A name of
  // just "ZelkaEndpoint" becomes "ZelkaConnector" with an empty rest. Both the assignment and the
  // append must succeed, or the name would reach the application cut short.
  bool built = strncmp(name, kEndpoint, sizeof(kEndpoint) - 1) == 0
                   ? JexStringAssignCStr(&api.text, "ZelkaConnector") != nullptr &&
                         JexStringAppendCStr(&api.text, name + sizeof(kEndpoint) - 1) != nullptr
                   : JexStringAssignCStr(&api.text, name) != nullptr;
  // Without memory for the name the event is logged and dropped; the application isn't called with
  // a partial text.
  if (!built) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: out of memory for the operation's name",
                  __func__);
    return;
  }
  // Codes 0 to 2 mean the same on both sides and pass through; whatever else comes, negative
  // values included, is reported as 3. So 2 stays 2, while 7 and -1 both become 3.
  zelkaapi::CallApp(f, &hold.self, error >= 0 && error <= 2 ? error : 3, &api.text);
}

// Maps the endpoint's code to the connector's. 0 to 6 and 9 keep their number, 7 and 8 are merged
// into 7, and the rest become 10. For example 5 gives 5, 8 gives 7, 9 gives 9, and both 12 and -1
// give 10. The application therefore never receives 8.
int32_t CameraEffectErrorFromEndpoint(int32_t code) {
  if ((code >= 0 && code <= 6) || code == 9) return code;
  return code == 7 || code == 8 ? 7 : 10;
}

void FromEndpointOnCameraEffectErrorCallback_(const JexSharedVoidPtr* e, int32_t code) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, &ZelkaConnectorListeners::cameraEffectError))
    return;
  // The code is mapped only when there is a listener; this relay writes no log line of its own.
  if (auto f = hold.Slot<ZelkaConnectorOnCameraEffectError>(0))
    zelkaapi::CallApp(f, &hold.self, CameraEffectErrorFromEndpoint(code));
}

// Passes on a result with its action, success flag and error text. The text reaches the
// application as a JexString and not as a C string, which is why a copy is made here.
void FromEndpointOnNGRResultCallback_(const JexSharedVoidPtr* e, int32_t action, bool success,
                                      const char* errorText) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, &ZelkaConnectorListeners::ngrResult)) return;
  auto f = hold.Slot<ZelkaConnectorOnNGRResult>(0);
  if (f == nullptr) return;
  CallText error(hold.c()->allocator);
  // A null error text, as may come with a success, is delivered as an empty one. If the copy can't
  // be made the result is dropped without a log line.
  if (JexStringAssignCStr(&error.text, FamilyText(errorText)) == nullptr) return;
  // Actions 0 to 9 pass through and others become 10, so a value the connector has no number for
  // still reaches the application. An action of 9 stays 9, and 15 becomes 10.
  zelkaapi::CallApp(f, &hold.self, action >= 0 && action <= 9 ? action : 10, success, &error.text);
}

// Hands the record on by pointer, without a copy. It writes no log line itself: a line logged here
// could come back as a new record and call this relay again.
void FromEndpointOnLogCallback_(const JexSharedVoidPtr* e, const ZelkaLogRecord* record) {
  Hold hold;
  if (!ZelkaConnectorHoldFromEndpoint_(&hold, e, &ZelkaConnectorListeners::log)) return;
  if (auto f = hold.Slot<ZelkaConnectorOnLog>(0)) zelkaapi::CallApp(f, &hold.self, record);
}

// ---------------------------------------------------------------------------
// Room families.

int32_t ModerationResultFromRoom(int32_t result) {
  // 0 to 2 agree on both sides. From there the numbers part: 3 becomes 7, 4 becomes 11, and
  // anything else, negative or above 4, becomes 12.
  if (result >= 0 && result <= 2) return result;
  return result == 3 ? 7 : result == 4 ? 11 : 12;
}

void FromRoomOnConferenceModeChange_(const JexSharedVoidPtr* room, int32_t mode) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::conferenceMode)) return;
  // An unknown mode is logged with its original number and then delivered as 0, so the application
  // still learns that the mode changed. A mode of 5, for example, is logged as 5 and reported as
  // 0.
  if (mode < 0 || mode > 2) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "Unknown Conference Mode %d", mode);
    mode = 0;
  }
  if (auto f = hold.Slot<ZelkaConnectorOnConferenceModeChanged>(0)) zelkaapi::CallApp(f, &hold.self, mode);
}

void FromRoomOnConnectionPropertiesChange_(const JexSharedVoidPtr* room,
                                           const ZelkaRoomConnectionProperties* p) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::connectionProperties))
    return;
  // Must stay ahead of the log line, which already reads through p.
  if (p == nullptr) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "name : %s, recordingState %d, webcastingState : %d, minRoomPinLen %d, "
               "maxRoomPinLen %d, maxSendBw : %d, maxRecvBw : %d",
               FamilyText(p->roomName.text), p->recordingState, p->webcastingState,
               (int)p->minimumRoomPinLength, (int)p->maximumRoomPinLength, (int)p->maxSendBandWidth,
               (int)p->maxReceiveBandWidth);
  // The slot is checked after the log line, so the change is logged even without a callback, but
  // before the copy, which allocates.
  auto f = hold.Slot<ZelkaConnectorOnConnectionPropertiesChanged>(0);
  if (f == nullptr) return;
  ZelkaConnectorConnectionProperties out;
  // Builds the connector's own structure on the connector's allocator. When construction fails
  // there is nothing to destruct, hence the plain return; from here on both paths run through the
  // destruct at the end.
  if (ZelkaConnectorConnectionPropertiesConstructDefault(&out, hold.c()->allocator) == nullptr)
    return;
  // The room name is the one field whose copy can fail, so it goes first and the rest is filled in
  // only once it has succeeded.
  if (JexStringAssign(&out.roomName, &p->roomName) != nullptr) {
    // States outside the connector's range fall back to 0: recording accepts 0 to 2 and webcasting
    // 0 to 1. A recording state of 2 stays 2, but a webcasting state of 2 becomes 0. The log line
    // above shows the values before this correction.
    out.recordingState = p->recordingState >= 0 && p->recordingState <= 2 ? p->recordingState : 0;
    out.webcastingState =
        p->webcastingState >= 0 && p->webcastingState <= 1 ? p->webcastingState : 0;
    out.isRoomLocked = p->isRoomLocked;
    out.hasModeratorPin = p->hasModeratorPin;
    out.hasRoomPin = p->hasRoomPin;
    out.isVp9Enabled = p->isVp9Enabled;
    out.minimumRoomPinLength = static_cast<int32_t>(p->minimumRoomPinLength);
    out.maximumRoomPinLength = static_cast<int32_t>(p->maximumRoomPinLength);
    out.maxSendBandWidth = static_cast<int32_t>(p->maxSendBandWidth);
    out.maxReceiveBandWidth = static_cast<int32_t>(p->maxReceiveBandWidth);
    // The structure is a local and is destructed right after the call, so the application may use
    // the pointer and the room name in it only until its callback returns.
    zelkaapi::CallApp(f, &hold.self, &out);
  } else {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: out of memory for the room name", __func__);
  }
  ZelkaConnectorConnectionPropertiesDestruct(&out);
}

void FromRoomOnRegisterHostEvent_(const JexSharedVoidPtr* room, const JexSharedVoidPtr* host,
                                  bool left) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::host)) return;
  // The flag is turned round: the room says whether the host left, the application is told the
  // opposite. left == true arrives as false.
  if (auto f = hold.Slot<ZelkaConnectorOnHostEvent>(0)) zelkaapi::CallApp(f, &hold.self, host, !left);
}

// Slot 0 of the lecture mode family. A null presenter is a valid value meaning that there is none
// now, and is passed on as null.
void FromRoomOnPresenterChangedCallback_(const JexSharedVoidPtr* room,
                                         const JexSharedVoidPtr* presenter) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::lectureMode)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnPresenterChanged: %s",
               presenter != nullptr ? "a participant" : "None");
  if (auto f = hold.Slot<ZelkaConnectorOnPresenterChanged>(0)) zelkaapi::CallApp(f, &hold.self, presenter);
}

// Slot 1 of the lecture mode family, which shares one registration with the presenter event. The
// participants and their count are passed on as a pair, without a copy.
void FromRoomOnHandRaisedCallback_(const JexSharedVoidPtr* room,
                                   const JexSharedVoidPtr* participants, int32_t count) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::lectureMode)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "ZelkaConnectorOnHandRaised ");
  if (auto f = hold.Slot<ZelkaConnectorOnHandRaised>(1)) zelkaapi::CallApp(f, &hold.self, participants, count);
}

// The device kind and both flags go through unchanged, with no range check on the device.
void FromRoomOnModerationCommandCallback_(const JexSharedVoidPtr* room, int32_t device, bool hard,
                                          bool mute) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::moderationCommand))
    return;
  if (auto f = hold.Slot<ZelkaConnectorOnModerationCommand>(0)) zelkaapi::CallApp(f, &hold.self, device, hard, mute);
}

void FromRoomOnModerationResultCallback_(const JexSharedVoidPtr* room,
                                         const JexSharedVoidPtr* participant, int32_t result,
                                         int32_t action, const char* requestId) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::moderationResult))
    return;
  auto f = hold.Slot<ZelkaConnectorOnModerationResultEvent>(0);
  if (f == nullptr) return;
  // The request id is copied into a JexString for the application; a null id becomes an empty one.
  // If the copy fails, the result is not delivered.
  CallText id(hold.c()->allocator);
  if (JexStringAssignCStr(&id.text, FamilyText(requestId)) == nullptr) return;
  // The result goes through ModerationResultFromRoom. The action keeps its number from 0 to 13 and
  // is 14 otherwise, so 13 stays 13 and 20 becomes 14.
  zelkaapi::CallApp(f, &hold.self, participant, ModerationResultFromRoom(result),
    action >= 0 && action <= 13 ? action : 14, &id.text);
}

void FromRoomOnInCallEventCallback_(const JexSharedVoidPtr* room, const ZelkaRoomInCallEvent* e) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::inCall)) return;
  auto f = hold.Slot<ZelkaConnectorOnInCallEvent>(0);
  // Both the missing callback and the missing event are ruled out before the copy below is
  // constructed, so this return has nothing to release.
  if (f == nullptr || e == nullptr) return;
  ZelkaConnectorInCallEvent out;
  if (ZelkaConnectorInCallEventConstructDefault(&out, hold.c()->allocator) == nullptr) return;
  // Types 0 to 2 and codes 0 to 9 pass through; values outside become 3 and 10, the first number
  // after each range. A type of 4 with code 9 is reported as type 3, code 9.
  out.type = e->type >= 0 && e->type <= 2 ? e->type : 3;
  out.code = e->code >= 0 && e->code <= 9 ? e->code : 10;
  // The application is called only if the details could be copied. The destruct below runs in
  // either case, so the event is valid only during the callback.
  if (JexStringAssign(&out.details, &e->details) != nullptr) zelkaapi::CallApp(f, &hold.self, &out);
  ZelkaConnectorInCallEventDestruct(&out);
}

// Slot 0 of the resource manager family. The receiving bandwidth arrives signed, unlike the other
// three values, and is converted so that the application sees one type throughout.
void FromRoomOnAvailableResourcesChangedCallback_(const JexSharedVoidPtr* room, uint32_t cpuEncode,
                                                  uint32_t cpuDecode, uint32_t bandwidthSend,
                                                  int32_t bandwidthReceive) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::resourceManager)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Available resources changed CPU: %d/%d BW: %d/%d",
               (int)cpuEncode, (int)cpuDecode, (int)bandwidthSend, (int)bandwidthReceive);
  if (auto f = hold.Slot<ZelkaConnectorOnAvailableResourcesChanged>(0))
    zelkaapi::CallApp(f, &hold.self, cpuEncode, cpuDecode, bandwidthSend, static_cast<uint32_t>(bandwidthReceive));
}

// Slot 1 of the resource manager family; the maximum is passed on as it came.
void FromRoomOnMaxRemoteSourcesChangedCallback_(const JexSharedVoidPtr* room, uint32_t maximum) {
  Hold hold;
  if (!ZelkaConnectorHoldFromRoom_(&hold, room, &ZelkaConnectorListeners::resourceManager)) return;
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Max remote sources changed %d", (int)maximum);
  if (auto f = hold.Slot<ZelkaConnectorOnMaxRemoteSourcesChanged>(1)) zelkaapi::CallApp(f, &hold.self, maximum);
}

// A room family: its slots and how its relays are put on and taken off a
// room.
struct RoomFamily {
  // The slots that belong to the row. AnySet is applied to them to decide whether a room needs the
  // family's relays.
  Member member;
  // Both return the room's own answer. The room is passed at each call and not stored, because the
  // connector's room comes and goes while the table is constant.
  bool (*on)(const JexSharedVoidPtr* room);
  bool (*off)(const JexSharedVoidPtr* room);
};

// Positions in kRoomFamilies, so names and rows must stay in the same order: kMode is 0 and
// kResources is 6. The in-call family has no entry, as it is handled by functions of its own.
enum RoomFamilyIndex { kMode, kProperties, kHost, kLecture, kCommand, kResult, kResources };

// The room's registration functions differ in how many relays they take, so each is wrapped in a
// lambda with the one signature the table needs. The lambdas capture nothing, which is what allows
// them to become plain function pointers. The unregister functions already fit and are entered
// directly.
constexpr RoomFamily kRoomFamilies[] = {
    {&ZelkaConnectorListeners::conferenceMode,
     [](const JexSharedVoidPtr* r) {
       return ZelkaRoomRegisterConferenceModeEventListener(r, &FromRoomOnConferenceModeChange_);
     },
     &ZelkaRoomUnregisterConferenceModeEventListener},
    {&ZelkaConnectorListeners::connectionProperties,
     [](const JexSharedVoidPtr* r) {
       return ZelkaRoomRegisterConnectionPropertiesEventListener(
           r, &FromRoomOnConnectionPropertiesChange_);
     },
     &ZelkaRoomUnregisterConnectionPropertiesEventListener},
    {&ZelkaConnectorListeners::host,
     [](const JexSharedVoidPtr* r) {
       return ZelkaRoomRegisterHostEventListener(r, &FromRoomOnRegisterHostEvent_);
     },
     &ZelkaRoomUnregisterHostEventListener},
    {&ZelkaConnectorListeners::lectureMode,
     [](const JexSharedVoidPtr* r) {
       return ZelkaRoomRegisterLectureModeEventListener(r, &FromRoomOnPresenterChangedCallback_,
                                                        &FromRoomOnHandRaisedCallback_);
     },
     &ZelkaRoomUnregisterLectureModeEventListener},
    {&ZelkaConnectorListeners::moderationCommand,
     [](const JexSharedVoidPtr* r) {
       return ZelkaRoomRegisterModerationCommandEventListener(
           r, &FromRoomOnModerationCommandCallback_);
     },
     &ZelkaRoomUnregisterModerationCommandEventListener},
    {&ZelkaConnectorListeners::moderationResult,
     [](const JexSharedVoidPtr* r) {
       return ZelkaRoomRegisterModerationResultEventListener(r,
                                                             &FromRoomOnModerationResultCallback_);
     },
     &ZelkaRoomUnregisterModerationResultEventListener},
    {&ZelkaConnectorListeners::resourceManager,
     [](const JexSharedVoidPtr* r) {
       return ZelkaRoomRegisterResourceManagerEventListener(
           r, &FromRoomOnAvailableResourcesChangedCallback_,
           &FromRoomOnMaxRemoteSourcesChangedCallback_);
     },
     &ZelkaRoomUnregisterResourceManagerEventListener},
};

// Registration of a room family: the room's answer, true without a room.
bool RegisterOnRoom(ZelkaConnector* c, const char* api, RoomFamilyIndex index,
                    std::initializer_list<void*> callbacks, bool clearOnFailure = false) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", api);
  if (ZelkaConnectorInDeadOrDisablingState(c, api)) return false;
  const RoomFamily& family = kRoomFamilies[index];
  // Filled whether or not there is a room. This is what makes a registration without one work:
  // ZelkaConnectorInstallRoomFamilies_ finds the slots set and puts the relays on the room it is
  // given.
  Store(&(c->listeners.*family.member), callbacks);
  JexSharedVoidPtr room;
  // Without a room, family.on is skipped and the result is true, since the callbacks are kept for
  // later. With one, the room's answer decides.
  bool ok = !ZelkaConnectorRoomPresent_(c, &room) || family.on(&room);
  // Runs on both outcomes, so ZelkaConnectorRoomPresent_ has to leave room in a state that can be
  // destructed even when it answers false.
  JexSharedVoidPtrDestruct(&room);
  // By default a refusal leaves the callbacks in their slots, and the family is tried again on the
  // next room installed. With clearOnFailure they are removed, so a false result leaves nothing
  // behind.
  if (!ok && clearOnFailure) ZelkaConnectorFamilyClear_(&(c->listeners.*family.member));
  return ok;
}

bool UnregisterOnRoom(ZelkaConnector* c, const char* api, RoomFamilyIndex index) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", api);
  if (ZelkaConnectorInDeadOrDisablingState(c, api)) return false;
  const RoomFamily& family = kRoomFamilies[index];
  JexSharedVoidPtr room;
  // As on registration, having no room counts as success. The relays are taken off before the
  // slots are emptied, and the emptying happens whatever the room answered.
  bool ok = !ZelkaConnectorRoomPresent_(c, &room) || family.off(&room);
  JexSharedVoidPtrDestruct(&room);
  // Comes after the reference to the room is given up, so the room isn't kept alive by this
  // function while it waits for relays still running.
  ZelkaConnectorFamilyClear_(&(c->listeners.*family.member));
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Local devices and interfaces.

bool ZelkaConnectorRegisterLocalCameraEventListener(ZelkaConnector* c,
                                                    ZelkaConnectorOnLocalDeviceEvent added,
                                                    ZelkaConnectorOnLocalDeviceEvent removed,
                                                    ZelkaConnectorOnLocalDeviceEvent selected,
                                                    ZelkaConnectorOnLocalDeviceStateUpdated updated) {
  // The braces fix the slots: added 0, removed 1, selected 2, updated 3. The first three have the
  // same type, so swapping two of them would compile and deliver the wrong event.
  return RegisterLocal<0>(c, __func__, {Fn(added), Fn(removed), Fn(selected), Fn(updated)});
}

bool ZelkaConnectorUnregisterLocalCameraEventListener(ZelkaConnector* c) {
  // Takes the member and the endpoint's function from the same row that the registration uses, so
  // the two can't drift apart.
  return UnregisterBelow(c, __func__, kLocal[0].member, kLocal[0].unreg);
}

bool ZelkaConnectorRegisterLocalMicrophoneEventListener(
    ZelkaConnector* c, ZelkaConnectorOnLocalDeviceEvent added,
    ZelkaConnectorOnLocalDeviceEvent removed, ZelkaConnectorOnLocalDeviceEvent selected,
    ZelkaConnectorOnLocalDeviceStateUpdated updated) {
  return RegisterLocal<1>(c, __func__, {Fn(added), Fn(removed), Fn(selected), Fn(updated)});
}

bool ZelkaConnectorUnregisterLocalMicrophoneEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kLocal[1].member, kLocal[1].unreg);
}

bool ZelkaConnectorRegisterLocalSpeakerEventListener(ZelkaConnector* c,
                                                     ZelkaConnectorOnLocalDeviceEvent added,
                                                     ZelkaConnectorOnLocalDeviceEvent removed,
                                                     ZelkaConnectorOnLocalDeviceEvent selected,
                                                     ZelkaConnectorOnLocalDeviceStateUpdated updated) {
  return RegisterLocal<2>(c, __func__, {Fn(added), Fn(removed), Fn(selected), Fn(updated)});
}

bool ZelkaConnectorUnregisterLocalSpeakerEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kLocal[2].member, kLocal[2].unreg);
}

bool ZelkaConnectorRegisterLocalMonitorEventListener(ZelkaConnector* c,
                                                     ZelkaConnectorOnLocalDeviceEvent added,
                                                     ZelkaConnectorOnLocalDeviceEvent removed,
                                                     ZelkaConnectorOnLocalDeviceEvent selected,
                                                     ZelkaConnectorOnLocalDeviceStateUpdated updated) {
  return RegisterLocal<3>(c, __func__, {Fn(added), Fn(removed), Fn(selected), Fn(updated)});
}

bool ZelkaConnectorUnregisterLocalMonitorEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kLocal[3].member, kLocal[3].unreg);
}

bool ZelkaConnectorRegisterLocalWindowShareEventListener(
    ZelkaConnector* c, ZelkaConnectorOnLocalDeviceEvent added,
    ZelkaConnectorOnLocalDeviceEvent removed, ZelkaConnectorOnLocalDeviceEvent selected,
    ZelkaConnectorOnLocalDeviceStateUpdated updated) {
  return RegisterLocal<4>(c, __func__, {Fn(added), Fn(removed), Fn(selected), Fn(updated)});
}

bool ZelkaConnectorUnregisterLocalWindowShareEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kLocal[4].member, kLocal[4].unreg);
}

bool ZelkaConnectorRegisterNetworkInterfaceEventListener(
    ZelkaConnector* c, ZelkaConnectorOnNetworkInterfaceEvent added,
    ZelkaConnectorOnNetworkInterfaceEvent removed, ZelkaConnectorOnNetworkInterfaceSelected selected,
    ZelkaConnectorOnNetworkInterfaceStateUpdated updated) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Done by hand and not through RegisterLocal, because the endpoint takes these relays as
  // separate arguments. The steps and their order are the same: state, slots, endpoint.
  Store(&c->listeners.networkInterface, {Fn(added), Fn(removed), Fn(selected), Fn(updated)});
  return ZelkaEndpointRegisterNetworkInterfaceEventListener(
      FamilyEndpointOf(c), &FromEndpointOnNetworkInterfaceAddedCallback_,
      &FromEndpointOnNetworkInterfaceRemovedCallback_,
      &FromEndpointOnNetworkInterfaceSelectedCallback_,
      &FromEndpointOnNetworkInterfaceStateUpdatedCallback_);
}

bool ZelkaConnectorUnregisterNetworkInterfaceEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kInterfaces,
                         &ZelkaEndpointUnregisterNetworkInterfaceEventListener);
}

// ---------------------------------------------------------------------------
// Remote window shares, speakers, renderers.

bool ZelkaConnectorRegisterRemoteWindowShareEventListener(
    ZelkaConnector* c, ZelkaConnectorOnRemoteDeviceEvent added,
    ZelkaConnectorOnRemoteDeviceEvent removed, ZelkaConnectorOnRemoteDeviceStateUpdated updated) {
  // Row 0 is the source kind, so these callbacks also receive the participant. The speaker and
  // renderer functions below use sink callback types without one.
  return RegisterRemote<0>(c, __func__, {Fn(added), Fn(removed), Fn(updated)});
}

bool ZelkaConnectorUnregisterRemoteWindowShareEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kRemote[0].member, kRemote[0].unreg);
}

bool ZelkaConnectorRegisterRemoteSpeakerEventListener(ZelkaConnector* c,
                                                      ZelkaConnectorOnRemoteSinkEvent added,
                                                      ZelkaConnectorOnRemoteSinkEvent removed,
                                                      ZelkaConnectorOnRemoteSinkStateUpdated updated) {
  return RegisterRemote<1>(c, __func__, {Fn(added), Fn(removed), Fn(updated)});
}

bool ZelkaConnectorUnregisterRemoteSpeakerEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kRemote[1].member, kRemote[1].unreg);
}

bool ZelkaConnectorRegisterRemoteRendererEventListener(
    ZelkaConnector* c, ZelkaConnectorOnRemoteSinkEvent added, ZelkaConnectorOnRemoteSinkEvent removed,
    ZelkaConnectorOnRemoteSinkStateUpdated updated) {
  return RegisterRemote<2>(c, __func__, {Fn(added), Fn(removed), Fn(updated)});
}

bool ZelkaConnectorUnregisterRemoteRendererEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kRemote[2].member, kRemote[2].unreg);
}

// ---------------------------------------------------------------------------
// Reconnection, errors, camera-effect errors, layout results, the log.

bool ZelkaConnectorRegisterReconnectEventListener(ZelkaConnector* c,
                                                  ZelkaConnectorOnReconnecting reconnecting,
                                                  ZelkaConnectorOnReconnected reconnected,
                                                  ZelkaConnectorOnConferenceLost lost) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Slots 0 reconnecting, 1 reconnected, 2 conference lost, in the order the three relays read
  // them.
  Store(&c->listeners.reconnect, {Fn(reconnecting), Fn(reconnected), Fn(lost)});
  return ZelkaEndpointRegisterReconnectEventListener(FamilyEndpointOf(c), &kReconnectRelays);
}

bool ZelkaConnectorUnregisterReconnectEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, kReconnect, &ZelkaEndpointUnregisterReconnectEventListener);
}

bool ZelkaConnectorRegisterErrorEventListener(ZelkaConnector* c, ZelkaConnectorOnError onError) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  Store(&c->listeners.error, {Fn(onError)});
  // Unlike the device families, a refusal by the endpoint clears the slot again, so after a false
  // result no callback stays behind.
  if (ZelkaEndpointRegisterErrorEventListener(FamilyEndpointOf(c), &FromEndpointOnErrorCallback_))
    return true;
  ZelkaConnectorFamilyClear_(&c->listeners.error);
  return false;
}

bool ZelkaConnectorUnregisterErrorEventListener(ZelkaConnector* c) {
  return UnregisterBelow(c, __func__, &ZelkaConnectorListeners::error,
                         &ZelkaEndpointUnregisterErrorEventListener);
}

bool ZelkaConnectorRegisterCameraEffectErrorListener(ZelkaConnector* c,
                                                     ZelkaConnectorOnCameraEffectError onError) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Here the endpoint is asked first and the slot filled after it agrees, so a refusal leaves an
  // earlier callback in place. An event that arrives between the two steps meets whatever the slot
  // held before.
  if (!ZelkaEndpointRegisterCameraEffectErrorListener(FamilyEndpointOf(c),
                                                      &FromEndpointOnCameraEffectErrorCallback_))
    return false;
  Store(&c->listeners.cameraEffectError, {Fn(onError)});
  return true;
}

bool ZelkaConnectorUnregisterCameraEffectErrorListener(ZelkaConnector* c) {
  // The last argument turns the "called" line off, in keeping with the registration above, which
  // logs none either.
  return UnregisterBelow(c, __func__, &ZelkaConnectorListeners::cameraEffectError,
                         &ZelkaEndpointUnregisterCameraEffectErrorListener, false);
}

bool ZelkaConnectorRegisterNGRResultEventListener(ZelkaConnector* c,
                                                  ZelkaConnectorOnNGRResult onResult) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Same order as for camera-effect errors: the slot changes only after the endpoint has accepted
  // the relay.
  if (!ZelkaEndpointRegisterNGRResultEventListener(FamilyEndpointOf(c),
                                                   &FromEndpointOnNGRResultCallback_))
    return false;
  Store(&c->listeners.ngrResult, {Fn(onResult)});
  return true;
}

bool ZelkaConnectorUnregisterNGRResultEventListener(ZelkaConnector* c) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Doesn't go through UnregisterBelow, which would empty the slots in any case. Here a refusal by
  // the endpoint keeps the callback, so the listener goes on receiving results after a false
  // answer.
  if (!ZelkaEndpointUnregisterNGRResultEventListener(FamilyEndpointOf(c))) return false;
  ZelkaConnectorFamilyClear_(&c->listeners.ngrResult);
  return true;
}

bool ZelkaConnectorRegisterLogEventListener(ZelkaConnector* c, ZelkaConnectorOnLog onLog,
                                            const char* filter) {
  // Checked before the log line below, which prints the filter with %s. A null callback is refused
  // outright here, where most other families store it as an empty slot.
  if (onLog == nullptr || filter == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s called invalid parameter", __func__);
    return false;
  }
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, filter : %s", __func__, filter);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The filter goes to the endpoint and isn't kept in the connector's slots; the callback is
  // stored once the endpoint has accepted both.
  if (!ZelkaEndpointRegisterLogEventListener(FamilyEndpointOf(c), &FromEndpointOnLogCallback_,
                                             filter))
    return false;
  Store(&c->listeners.log, {Fn(onLog)});
  return true;
}

bool ZelkaConnectorUnregisterLogEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The slot is emptied before the endpoint is told, the reverse of UnregisterBelow. Records that
  // still arrive in between find no callback, so the application hears nothing more even if the
  // endpoint then answers false.
  ZelkaConnectorFamilyClear_(&c->listeners.log);
  // The lock covers just the change of the level. It is released before the call into the
  // endpoint, which therefore never runs under it.
  JexCriticalSectionEnter(&c->lock);
  c->logLevels[2] = 2;  // the feedback logger is the log listener
  JexCriticalSectionLeave(&c->lock);
  return ZelkaEndpointUnregisterLogEventListener(FamilyEndpointOf(c));
}

// ---------------------------------------------------------------------------
// Room families.

bool ZelkaConnectorRegisterConferenceModeEventListener(ZelkaConnector* c,
                                                       ZelkaConnectorOnConferenceModeChanged changed) {
  return RegisterOnRoom(c, __func__, kMode, {Fn(changed)});
}

bool ZelkaConnectorUnregisterConferenceModeEventListener(ZelkaConnector* c) {
  return UnregisterOnRoom(c, __func__, kMode);
}

bool ZelkaConnectorRegisterConnectionPropertiesEventListener(
    ZelkaConnector* c, ZelkaConnectorOnConnectionPropertiesChanged changed) {
  // The one room family that passes true for clearOnFailure: if the room refuses, the callback is
  // removed again and isn't carried over to the next room.
  return RegisterOnRoom(c, __func__, kProperties, {Fn(changed)}, true);
}

bool ZelkaConnectorUnregisterConnectionPropertiesEventListener(ZelkaConnector* c) {
  return UnregisterOnRoom(c, __func__, kProperties);
}

bool ZelkaConnectorRegisterHostEventListener(ZelkaConnector* c, ZelkaConnectorOnHostEvent onHost) {
  return RegisterOnRoom(c, __func__, kHost, {Fn(onHost)});
}

bool ZelkaConnectorUnregisterHostEventListener(ZelkaConnector* c) {
  return UnregisterOnRoom(c, __func__, kHost);
}

bool ZelkaConnectorRegisterLectureModeEventListener(ZelkaConnector* c,
                                                    ZelkaConnectorOnPresenterChanged presenter,
                                                    ZelkaConnectorOnHandRaised handRaised) {
  // Presenter is slot 0 and raised hands slot 1. Either may be null; one that is set is enough for
  // the relays to be put on a later room.
  return RegisterOnRoom(c, __func__, kLecture, {Fn(presenter), Fn(handRaised)});
}

bool ZelkaConnectorUnregisterLectureModeEventListener(ZelkaConnector* c) {
  return UnregisterOnRoom(c, __func__, kLecture);
}

bool ZelkaConnectorRegisterModerationCommandEventListener(
    ZelkaConnector* c, ZelkaConnectorOnModerationCommand command) {
  return RegisterOnRoom(c, __func__, kCommand, {Fn(command)});
}

bool ZelkaConnectorUnregisterModerationCommandEventListener(ZelkaConnector* c) {
  return UnregisterOnRoom(c, __func__, kCommand);
}

bool ZelkaConnectorRegisterModerationResultEventListener(
    ZelkaConnector* c, ZelkaConnectorOnModerationResultEvent result) {
  return RegisterOnRoom(c, __func__, kResult, {Fn(result)});
}

bool ZelkaConnectorUnregisterModerationResultEventListener(ZelkaConnector* c) {
  return UnregisterOnRoom(c, __func__, kResult);
}

bool ZelkaConnectorRegisterUnregisterForInCallEvents_(ZelkaConnector* c,
                                                      ZelkaConnectorOnInCallEvent onEvent) {
  // One body for both directions: a callback registers, null unregisters. The slot is changed
  // first and the room is told afterwards, so on registration the relay finds its callback at
  // once.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  if (onEvent != nullptr)
    Store(&c->listeners.inCall, {Fn(onEvent)});
  else
    ZelkaConnectorFamilyClear_(&c->listeners.inCall);
  JexSharedVoidPtr room;
  // The room's answer isn't passed on. The function returns true once the slot has been changed,
  // with or without a room, and a callback kept in the slot is put on the next room by
  // ZelkaConnectorInstallRoomFamilies_.
  if (ZelkaConnectorRoomPresent_(c, &room)) {
    if (onEvent != nullptr)
      ZelkaRoomRegisterInCallEventListener(&room, &FromRoomOnInCallEventCallback_);
    else
      ZelkaRoomUnregisterInCallEventListener(&room);
  }
  JexSharedVoidPtrDestruct(&room);
  return true;
}

bool ZelkaConnectorRegisterInCallEventListener(ZelkaConnector* c,
                                               ZelkaConnectorOnInCallEvent onEvent) {
  // Null has to be stopped here, because the shared function would take it as a request to
  // unregister and return true.
  if (onEvent == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "Register called with null callback");
    return false;
  }
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "called");
  return ZelkaConnectorRegisterUnregisterForInCallEvents_(c, onEvent);
}

bool ZelkaConnectorUnregisterInCallEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "called");
  return ZelkaConnectorRegisterUnregisterForInCallEvents_(c, nullptr);
}

// ---------------------------------------------------------------------------
// Families the connector keeps alone.

bool ZelkaConnectorRegisterResourceManagerEventListener(
    ZelkaConnector* c, ZelkaConnectorOnAvailableResourcesChanged availableResources,
    ZelkaConnectorOnMaxRemoteSourcesChanged maxRemoteSources) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // Both slots change under the connector's lock, so code that holds the lock sees the old pair or
  // the new one, not a mixture. The lock is released before the room is called.
  JexCriticalSectionEnter(&c->lock);
  Store(&c->listeners.resourceManager, {Fn(availableResources), Fn(maxRemoteSources)});
  JexCriticalSectionLeave(&c->lock);
  JexSharedVoidPtr room;
  // The room's answer is not used: the callbacks are kept in the connector, and the result is true
  // whether or not a room took the relays.
  if (ZelkaConnectorRoomPresent_(c, &room)) kRoomFamilies[kResources].on(&room);
  JexSharedVoidPtrDestruct(&room);
  return true;
}

bool ZelkaConnectorUnregisterResourceManagerEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  JexCriticalSectionEnter(&c->lock);
  // The slots are emptied here, under the lock, so that the callbacks stop at once. The room isn't
  // told: a relay it still holds finds null in its slot and calls nothing in the application.
  for (auto& slot : c->listeners.resourceManager.slots) slot.store(nullptr);
  JexCriticalSectionLeave(&c->lock);
  // Waits for running relays outside the lock, which they may need.
  ZelkaConnectorFamilyClear_(&c->listeners.resourceManager);
  return true;
}

bool ZelkaConnectorRegisterTokenReceivedEventListener(ZelkaConnector* c,
                                                      ZelkaConnectorOnTokenReceived received) {
  // Registration asks for the ready state, while the unregistration below needs only a connector
  // that isn't dead or being disabled. Nothing is registered with the endpoint or the room; the
  // slot is all there is.
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  Store(&c->listeners.tokenReceived, {Fn(received)});
  return true;
}

bool ZelkaConnectorUnregisterTokenReceivedEventListener(ZelkaConnector* c) {
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // There is nothing to take off below, so clearing the slot is the whole unregistration and it
  // can't fail after the state check.
  ZelkaConnectorFamilyClear_(&c->listeners.tokenReceived);
  return true;
}

bool ZelkaConnectorRegisterWebProxyEventListener(
    ZelkaConnector* c, ZelkaConnectorOnWebProxyCredentialsRequest request) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  // Like the token listener, this one needs the ready state and lives in its slot alone, with no
  // relay in this family table.
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  Store(&c->listeners.webProxy, {Fn(request)});
  return true;
}

bool ZelkaConnectorUnregisterWebProxyEventListener(ZelkaConnector* c) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  ZelkaConnectorFamilyClear_(&c->listeners.webProxy);
  return true;
}

// ---------------------------------------------------------------------------

void ZelkaConnectorInstallRoomFamilies_(ZelkaConnector* c, const JexSharedVoidPtr* room) {
  // Puts the relays of the families that have a callback on the given room, which is how listeners
  // registered before there was a room start to work. Families with empty slots are skipped. The
  // answers of the room are not looked at, and nothing is reported to the caller.
  for (const RoomFamily& family : kRoomFamilies)
    if (AnySet(c->listeners.*family.member)) family.on(room);
  // Done apart from the loop because the in-call family isn't a row of kRoomFamilies. It has a
  // single slot, so testing slot 0 is enough.
  if (c->listeners.inCall.slots[0].load() != nullptr)
    ZelkaRoomRegisterInCallEventListener(room, &FromRoomOnInCallEventCallback_);
}

// ---------------------------------------------------------------------------
// Plug-ins go to the endpoint's registry, which unregisters every one
// still registered when the endpoint goes.
void* ZelkaConnectorRegisterPlugin(ZelkaConnector* c, const ZelkaPluginDescriptor* plugin) {
  // A refusal is null here, since the function returns the plug-in's instance and not a bool. That
  // instance is what ZelkaConnectorUnregisterPlugin expects back.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return nullptr;
  return ZelkaEndpointRegisterPlugin(FamilyEndpointOf(c), plugin);
}

bool ZelkaConnectorUnregisterPlugin(ZelkaConnector* c, void* pluginInstance) {
  // Refused when the connector is dead or being disabled, as with the listeners. Otherwise the
  // endpoint's answer is returned, and the connector keeps no list of its own.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  return ZelkaEndpointUnregisterPlugin(FamilyEndpointOf(c), pluginInstance);
}
