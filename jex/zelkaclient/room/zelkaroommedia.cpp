// Entering and leaving, the media route and media: the application's
// operations and the framework room's events that finish them.
#include <atomic>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexrandom.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexbase64.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroommoderation.h"
#include "jex/zelkaclient/room/zelkaroomproperties.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "jex/zelkaclient/user/zelkausersettings.h"

namespace {

// Gives a text that can go straight into a %s: a room whose id has no text logs as an empty
// string. The pointer belongs to the room, so it is used at once and not kept.
const char* MediaIdText(ZelkaRoomImpl* room) {
  return room->id.text != nullptr ? room->id.text : "";
}

// The endpoint, promoted for a scope; e null when it is gone.
struct Endpoint {
  explicit Endpoint(ZelkaRoomImpl* room) {
    if (JexSharedVoidPtrConstructFromWeakPtr(&handle, &room->endpoint) != nullptr) {
      // Kept apart from e because the promotion can succeed while the endpoint lookup still gives
      // null. The strong reference is then owed a release all the same, and the destructor goes by
      // this flag.
      held = true;
      e = ZelkaEndpointGet(&handle, "ZelkaRoom");
    }
  }
  ~Endpoint() {
    if (held) JexSharedVoidPtrDestruct(&handle);
  }
  JexSharedVoidPtr handle{};
  ZelkaEndpoint* e = nullptr;
  bool held = false;
};

// The room of a framework event, promoted for the event's length; room
// null (logged) when the room is gone.
struct EventRoom : ZelkaRoomPromoted {
  EventRoom(const JexSharedPtr* jexRoom, const char* failure)
      : ZelkaRoomPromoted(JexRoomGetUserData(jexRoom)) {
    if (room == nullptr) JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s", failure);
  }
};

const char kNoRoom[] = "Failed to construct room from handle or get impl";
const char kNoRoomUserEndpoint[] = "Failed to construct room/user/endpoint from handle or get impl";

// ---- Framework events

void OnCreated(const JexSharedPtr* jexRoom, int32_t code, void*) {
  EventRoom r(jexRoom, "Room created callback - Invalid ZelkaRoom Handle");
  if (r.room == nullptr) return;
  ZelkaUserRoomCreatedCallback(&r.handle, code);
}

void OnParticipantAdded(const JexSharedPtr* jexRoom, const JexSharedPtr* participant, void*) {
  EventRoom r(jexRoom, "Failed to construct room/participant from handle or get impl");
  if (r.room != nullptr) ZelkaRoomOnParticipantAdded_(&r.handle, participant);
}

void OnParticipantRemoved(const JexSharedPtr* jexRoom, const JexSharedPtr* participant, void*) {
  EventRoom r(jexRoom, "Failed to construct room/participant from handle or get impl");
  if (r.room != nullptr) ZelkaRoomOnParticipantRemoved_(&r.handle, participant);
}

// An update changes nothing in the room here. The participant is looked up only so the log can
// tell a known one from one that is not in the room, and the strong reference the lookup hands out
// is released at once.
void OnParticipantUpdated(const JexSharedPtr* jexRoom, const JexSharedPtr* participant, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room == nullptr) return;
  JexSharedVoidPtr p;
  if (ZelkaRoomParticipantOf_(r.room, participant, &p)) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Received update participant callback, room : %p, room id : %s", (void*)r.room,
                 MediaIdText(r.room));
    JexSharedVoidPtrDestruct(&p);
  } else {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Duplicate update for a participant not in room %s",
                    MediaIdText(r.room));
  }
}

void OnMessage(const JexSharedPtr* jexRoom, const JexString*, int32_t kind,
               const JexChatMessage* message, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnMessageReceived_(&r.handle, kind, message);
}

void OnMessageNotDelivered(const JexSharedPtr* jexRoom, const JexString* text, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnMessageNotDelivered_(&r.handle, text);
}

void OnChatState(const JexSharedPtr* jexRoom, const JexString* from, int32_t state, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnChatState_(&r.handle, from, state);
}

void OnEntered(const JexSharedPtr* jexRoom, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room == nullptr) return;
  ZelkaRoomGetId(&r.handle);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Received room entered callback, room : %p, room id : %s",
               (void*)r.room, MediaIdText(r.room));
  ZelkaRoomOnEntered entered;
  {
    // The state change and the read of the callback share one hold of the state lock, so a
    // concurrent enter that swaps the callbacks cannot come between them. The call is made after
    // the block, when the application may call back into the room without this lock being held.
    ZelkaRoomStateLock lock(r.room);
    ZelkaRoomSetState_(&r.handle, ZELKA_ROOMSTATE_Entered);
    entered = r.room->onEntered;
  }
  if (entered != nullptr) zelkaapi::CallApp(entered, &r.handle, ZELKA_ROOMENTERRESULT_OK);
}

// A failure is reported through the same entered callback as a success; the application tells them
// apart by the result, which is translated from the framework's code. The callback is copied under
// the state lock and called after it.
void OnEnterFailed(const JexSharedPtr* jexRoom, int32_t code, void*) {
  int32_t result = ZelkaRoomEnterResultFromFramework(code);
  EventRoom r(jexRoom, kNoRoom);
  if (r.room == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received room enter failed callback, room : %p, room id : %s, result : %s",
               (void*)r.room, MediaIdText(r.room), ZelkaRoomEnterResultToString(result));
  ZelkaRoomOnEntered entered;
  {
    ZelkaRoomStateLock lock(r.room);
    entered = r.room->onEntered;
  }
  // The state stays Entering: a failed room is not entered again.
  if (entered != nullptr) zelkaapi::CallApp(entered, &r.handle, result);
}

// The exit is taken in whatever state the room is, whether the application asked for it or the
// room ended by itself. The leave operation counts on this: it looks at the state again after each
// stretch without the lock, because this handler may have set Exited meanwhile.
void OnExited(const JexSharedPtr* jexRoom, int32_t code, void*) {
  int32_t reason = ZelkaRoomExitReasonFromFramework(code);
  EventRoom r(jexRoom, kNoRoom);
  if (r.room == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received room exited callback, room : %p, room id : %s, reason : %s", (void*)r.room,
               MediaIdText(r.room), ZelkaRoomExitReasonToString(reason));
  ZelkaRoomOnExited exited;
  {
    ZelkaRoomStateLock lock(r.room);
    ZelkaRoomSetState_(&r.handle, ZELKA_ROOMSTATE_Exited);
    exited = r.room->onExited;
  }
  if (exited != nullptr) zelkaapi::CallApp(exited, &r.handle, reason);
}

// Carries the route from acquired to usable. It checks and moves the state, takes over the
// reflector's proxy and TURN settings, has the user build the media connections and asks the
// framework to gather on them. The application hears of the route only when gathering was
// accepted; otherwise the state goes to MediaDisabled and the failed callback is called.
void OnReflectorAcquired(const JexSharedPtr* jexRoom, int32_t, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room == nullptr) return;
  const JexReflectorContext& reflector = JexRoomImplOf(jexRoom)->reflector;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received media reflector acquired callback, reflector : %s, confId : %s",
               reflector.reflector.text != nullptr ? reflector.reflector.text : "",
               reflector.id.text != nullptr ? reflector.id.text : "");
  ZelkaRoomOnMediaRouteAcquired acquired;
  ZelkaRoomOnMediaFailed failed;
  {
    ZelkaRoomStateLock lock(r.room);
    int32_t state = r.room->state.load();
    // An answer that finds another state is late. When media was disabled during the acquisition,
    // for example, the state is already MediaDisabling and the answer is logged and dropped, so it
    // cannot bring the route back.
    if (state != ZELKA_ROOMSTATE_MediaRouteAcquiring) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                    "Invalid State, room : %p, room id : %s, state : %s ", (void*)r.room,
                    MediaIdText(r.room), ZelkaRoomStateToString(state));
      return;
    }
    ZelkaRoomSetState_(&r.handle, ZELKA_ROOMSTATE_MediaRouteAcquired);
    acquired = r.room->onMediaRouteAcquired;
    failed = r.room->onMediaRouteAcquireFailed;
  }
  Endpoint endpoint(r.room);
  if (endpoint.e == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s", kNoRoomUserEndpoint);
    return;
  }
  // Gathering starts over the room's own media connections, which the user
  // builds (with a relayed candidate when it has a TURN server).
  ZelkaRoomApplyReflectorMedia_(r.room);
  JexVector<JexConnection> connections;
  JexVectorConnectionConstructDefault(&connections, r.room->allocator);
  ZelkaUserRoomMedia media{nullptr, nullptr, false, 0, 0};
  uint16_t low = 0, high = 0;
  // The range is optional. When the reflector names no usable one, hasPortRange stays false and
  // the two port fields keep their zeros.
  if (ZelkaRoomGetMediaPortRange(&r.handle, &low, &high)) {
    media.hasPortRange = true;
    media.lowPort = (int32_t)low;
    media.highPort = (int32_t)high;
  }
  // The proxy's address and the TURN texts are read on this thread, the one
  // that replaces them on the next route.
  JexTransportAddress proxyAddress;
  JexCsZelkaProxyUdpTransport* proxy = ZelkaRoomGetProxyUdpTransport_(&r.handle);
  bool haveProxy =
      proxy != nullptr &&
      JexTransportAddressConstructDefault(&proxyAddress, reinterpret_cast<JexTransportPlugIn**>(proxy)) !=
          nullptr;
  // The media description borrows pointers to locals, here the proxy address and further down the
  // TURN list. Both must therefore outlive the call that creates the connections, and they are
  // destructed only after it.
  if (haveProxy) media.proxyUdpAddress = &proxyAddress;
  JexVector<JexString> turnServers;
  bool haveTurn = ZelkaRoomGetTurnServers_(&r.handle, &turnServers);
  if (haveTurn && JexVectorGetSize(&turnServers) > 0) media.turnServers = &turnServers;
  ZelkaUserCreateRoomMediaConnections(ZelkaUserGet(&r.room->user, "ZelkaRoom"), nullptr, &media,
                                      &connections);
  if (haveProxy) JexTransportAddressDestruct(&proxyAddress);
  if (haveTurn) {
    // TURN texts can carry credentials, so this copy is wiped before its memory is given back. The
    // room keeps its own copy, which is wiped when it is replaced or when the room is destroyed.
    for (JexString* t = turnServers.begin; t != turnServers.end; ++t) ZelkaStringWipe(t);
    JexVectorStringDestruct(&turnServers);
  }
  // None built (the user is gone): the user's own connections, as before.
  const bool prepared = JexRoomGatherMediaConnections(
      &r.room->jexRoom, JexVectorGetSize(&connections) > 0 ? &connections : nullptr);
  JexVectorConnectionDestruct(&connections);
  if (prepared) {
    if (acquired != nullptr) zelkaapi::CallApp(acquired, &r.handle);
  } else {
    ZelkaRoomSetState_(&r.handle, ZELKA_ROOMSTATE_MediaDisabled);
    if (failed != nullptr) zelkaapi::CallApp(failed, &r.handle, ZELKA_ROOMMEDIAFAILREASON_MiscLocalError);
  }
  ZelkaEndpointEventsNotifyMediaRouteAcquired(endpoint.e, MediaIdText(r.room));
}

// A new media session starts with the framework's defaults: the room's
// source limits are given to it again.
void ApplyMediaLimits(ZelkaRoomImpl* room) {
  const uint32_t audio = room->maxAudioSources.load();
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Set max audio sources, room : %p, room id : %s, count : %d", (void*)room,
               MediaIdText(room), (int)audio);
  // While video is off for low bandwidth the audio limit is not given here. The video and
  // remote-source limits below are given either way.
  if (room->lowBandwidthState.load() != ZELKA_ROOMLOWBANDWIDTH_VideoOff)
    JexRoomSetMaxAudioSources(&room->jexRoom, audio);
  const int32_t video = room->maxVideoSources.load();
  JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "maxVideoSources is changed from %d to %d", (int)video,
                (int)video);
  // A negative video limit becomes 0 before the cast; without this, -1 would turn into
  // 4,294,967,295 sources. The same count then serves as the video limit and as the remote-source
  // limit.
  const uint32_t count = video < 0 ? 0u : (uint32_t)video;
  JexRoomSetMaxVideoSources(&room->jexRoom, count);
  JexRoomSetMaxRemoteSources(&room->jexRoom, count);
  JexSharedVoidPtr self;
  // The update below wants a strong handle and this function has just the raw room, so the room's
  // weak reference to itself is promoted for the call. If that fails the update is skipped.
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &room->self) != nullptr) {
    ZelkaRoomUpdateMaxRemoteSources_(&self);
    JexSharedVoidPtrDestruct(&self);
  }
  room->staticVideoStreams.store(0);
}

// The endpoint's bit-rate limits, else the tenant's defaults; -1 is unset.
void ApplyBitRateLimits(ZelkaRoomImpl* room, ZelkaEndpoint* endpoint) {
  // Each direction is settled by itself. An endpoint value of 500000 is used as it is; with -1 the
  // tenant's default is asked for; when that is -1 as well, the framework is told nothing and
  // keeps its own limit. A value of 0 is passed on, since only negative ones are held back.
  int32_t send = ZelkaEndpointGetMaxSendBitRate(endpoint);
  if (send == -1) send = ZelkaUserGetDefaultMaxSendBitRate_(&room->user);
  if (send >= 0) JexRoomSetMaxSendBitRate(&room->jexRoom, (uint32_t)send);
  int32_t receive = ZelkaEndpointGetMaxReceiveBitRate(endpoint);
  if (receive == -1) receive = ZelkaUserGetDefaultMaxReceiveBitRate_(&room->user);
  if (receive >= 0) JexRoomSetMaxReceiveBitRate(&room->jexRoom, (uint32_t)receive);
}

// Brings a new media session up in a fixed order: source limits, state, bit-rate limits,
// statistics, endpoint events and last the application's callback, so the application finds the
// room fully set up when it is called. Without an endpoint nothing of this is done.
void OnMediaEnabled(const JexSharedPtr* jexRoom, void*) {
  EventRoom r(jexRoom, kNoRoomUserEndpoint);
  if (r.room == nullptr) return;
  Endpoint endpoint(r.room);
  if (endpoint.e == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s", kNoRoomUserEndpoint);
    return;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received media enabled callback, room : %p, room id : %s", (void*)r.room,
               MediaIdText(r.room));
  ApplyMediaLimits(r.room);
  ZelkaRoomOnMediaEnabled enabled;
  {
    // Whatever the state: a room that was leaving has media again and is
    // reported as such, not silently stopped.
    ZelkaRoomStateLock lock(r.room);
    ZelkaRoomSetState_(&r.handle, ZELKA_ROOMSTATE_MediaEnabled);
    enabled = r.room->onMediaEnabled;
  }
  ApplyBitRateLimits(r.room, endpoint.e);
  int32_t none = ZELKA_ROOMSTATISTICSWINDOW_None;
  // The exchange succeeds only while the window is still None, so the statistics dialog is built
  // for the first media session and not for later ones, which find Hidden or another value. It is
  // also a single step, so two threads could not both build it.
  if (r.room->statisticsWindow.compare_exchange_strong(none, ZELKA_ROOMSTATISTICSWINDOW_Hidden))
    ZelkaRoomBuildStatisticsDialog_(r.room);
  ZelkaRoomStatisticsTimer_(r.room, true);
  ZelkaEndpointEventsNotifyMediaEnabled(endpoint.e, MediaIdText(r.room));
  if (enabled != nullptr) zelkaapi::CallApp(enabled, &r.handle);
}

void OnMediaEnableFailed(const JexSharedPtr* jexRoom, int32_t code, void*) {
  int32_t reason = ZelkaRoomMediaFailReasonFromFramework(code);
  EventRoom r(jexRoom, "Failed to construct room/user from handle or get impl");
  if (r.room == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received media failed callback, failReason : %s, room : %p, room id : %s",
               ZelkaRoomMediaFailReasonToString(reason), (void*)r.room, MediaIdText(r.room));
  ZelkaRoomOnMediaFailed_(&r.handle, reason);
}

// Handles media that ended, whether by request or by a loss. State and session id change first and
// the local devices are detached; then a loss may go to the reconnection, in which case the
// application is not told and the remote sinks stay announced. Otherwise the sinks, their pause
// and the statistics are wound up before the disabled callback.
void OnMediaDisabled(const JexSharedPtr* jexRoom, int32_t code, void*) {
  int32_t reason = ZelkaRoomMediaDisableReasonFromFramework(code);
  EventRoom r(jexRoom, kNoRoomUserEndpoint);
  if (r.room == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received media disabled callback, room : %p, room id : %s, disableReason : %s",
               (void*)r.room, MediaIdText(r.room), ZelkaRoomMediaDisableReasonToString(reason));
  int32_t state;
  {
    ZelkaRoomStateLock lock(r.room);
    state = r.room->state.load();
    // The same end of media can arrive twice, for example after the watchdog has already set
    // MediaDisabled. The second report finds a state outside these two and stops here, so the
    // application is not told again.
    if (state != ZELKA_ROOMSTATE_MediaEnabled && state != ZELKA_ROOMSTATE_MediaDisabling) return;
    ZelkaRoomSetState_(&r.handle, ZELKA_ROOMSTATE_MediaDisabled);
    JexStringAssignCStr(&r.room->mediaSessionId, "");
  }
  ZelkaRoomDetachLocalDevices_(r.room);
  // A loss in MediaEnabled goes to the reconnection first.
  if (state == ZELKA_ROOMSTATE_MediaEnabled && ZelkaRoomTryReconnect_(&r.handle, reason)) return;
  ZelkaRoomOnMediaDisabled disabled;
  {
    ZelkaRoomStateLock lock(r.room);
    // Read only now, after the reconnection had its chance, so a callback replaced meanwhile is
    // the one that gets called.
    disabled = r.room->onMediaDisabled;
  }
  ZelkaRoomAnnounceRemoteSinks_(r.room, false);
  ZelkaRoomResetRemoteSinksPause_(r.room);
  ZelkaRoomEndStatistics_(r.room);
  if (disabled != nullptr) zelkaapi::CallApp(disabled, &r.handle, reason);
}

void OnWatchdogExpired(const JexSharedPtr* jexRoom, int32_t status, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room == nullptr) return;
  int32_t disable = ZELKA_ROOMMEDIADISABLEREASON_MiscLocalError;
  int32_t fail = ZELKA_ROOMMEDIAFAILREASON_MiscLocalError;
  // Status 0 is a lost signaling connection and 1 a lost media connection; any other value keeps
  // the local-error reasons set above. A disable reason and a fail reason are both worked out
  // because the state that chooses between them is not known until the lock is taken.
  if (status == 0 || status == 1) {
    disable = status == 0 ? ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost
                          : ZELKA_ROOMMEDIADISABLEREASON_MediaConnectionLost;
    fail = status == 0 ? ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost
                       : ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost;
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Watchdog expired on room %p Status %s", (void*)r.room,
                  ZelkaRoomMediaDisableReasonToString(disable));
  }
  ZelkaRoomOnMediaFailed failed;
  ZelkaRoomOnMediaDisabled disabled;
  int32_t old;
  {
    ZelkaRoomStateLock lock(r.room);
    old = r.room->state.load();
    if (old != ZELKA_ROOMSTATE_MediaEnabling && old != ZELKA_ROOMSTATE_MediaEnabled) return;
    // The state is set before the stop is asked for. A media-disabled event raised by that stop
    // then fails the state check in its own handler and does not report the same loss a second
    // time. When the framework refuses the stop, the old state is put back and nothing is
    // reported.
    ZelkaRoomSetState_(&r.handle, ZELKA_ROOMSTATE_MediaDisabled);
    if (!JexRoomStopMedia(&r.room->jexRoom)) {
      ZelkaRoomSetState_(&r.handle, old);
      return;
    }
    JexStringAssignCStr(&r.room->mediaSessionId, "");
    ZelkaRoomDetachLocalDevices_(r.room);
  }
  if (old == ZELKA_ROOMSTATE_MediaEnabled && ZelkaRoomTryReconnect_(&r.handle, disable)) return;
  {
    ZelkaRoomStateLock lock(r.room);
    failed = r.room->onMediaFailed;
    disabled = r.room->onMediaDisabled;
  }
  ZelkaRoomAnnounceRemoteSinks_(r.room, false);
  ZelkaRoomResetRemoteSinksPause_(r.room);
  ZelkaRoomEndStatistics_(r.room);
  // Media that was still being enabled is reported as failed, and media that was running as
  // disabled. For status 1 that means the media-connection-lost reason through one callback or the
  // other. With no failed callback set, the disabled one is called in both cases.
  if (old == ZELKA_ROOMSTATE_MediaEnabling && failed != nullptr) {
    zelkaapi::CallApp(failed, &r.handle, fail);
  } else if (disabled != nullptr) {
    zelkaapi::CallApp(disabled, &r.handle, disable);
  }
}

// The engine's remote sources and their media.
void OnRemoteSource(const JexSharedPtr* jexRoom, const JexSharedPtr* participant,
                    const JexSharedPtr* source, int32_t which) {
  // The three handlers below share this body and differ in the last argument: 0 for an added
  // source, 1 for a removed one and 2 for an updated one.
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnRemoteSource_(&r.handle, participant, source, which);
}
void OnRemoteSourceAdded(const JexSharedPtr* jexRoom, const JexSharedPtr* participant,
                         const JexSharedPtr* source, void*) {
  OnRemoteSource(jexRoom, participant, source, 0);
}
void OnRemoteSourceRemoved(const JexSharedPtr* jexRoom, const JexSharedPtr* participant,
                           const JexSharedPtr* source, void*) {
  OnRemoteSource(jexRoom, participant, source, 1);
}
void OnRemoteSourceUpdated(const JexSharedPtr* jexRoom, const JexSharedPtr* participant,
                           const JexSharedPtr* source, void*) {
  OnRemoteSource(jexRoom, participant, source, 2);
}
void OnMediaReceived(const JexSharedPtr* jexRoom, const JexSharedPtr* source,
                     const JexSharedPtr* frame, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnMediaReceived_(&r.handle, source, frame);
}

void OnLoudestParticipant(const JexSharedPtr* jexRoom, const JexSharedPtr* participant, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnLoudestParticipantChanged_(&r.handle, participant);
}

void OnSelectedParticipants(const JexSharedPtr* jexRoom, const JexRoomGenerationDiff* diff,
                            JexSizeT count, JexSizeT selectedCount, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnSelectedParticipantsChanged_(&r.handle, diff, count, selectedCount);
}

void OnParticipantMediaEnabled(const JexSharedPtr* jexRoom, const JexSharedPtr* participant,
                               void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnParticipantMedia_(&r.handle, participant, true);
}

void OnParticipantMediaDisabled(const JexSharedPtr* jexRoom, const JexSharedPtr* participant,
                                void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnParticipantMedia_(&r.handle, participant, false);
}

void OnShowLocalSource(const JexSharedPtr* jexRoom, const JexSharedPtr* source,
                       const JexShowParameters*, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomShowLocalSourceCallback(&r.handle, source);
}
void OnHideLocalSource(const JexSharedPtr* jexRoom, const JexSharedPtr* source, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomHideLocalSourceCallback(&r.handle, source);
}

// An application message: moderation, checked against its sender.
void OnAppMessage(const JexSharedPtr* jexRoom, const JexString* sender, const JexString* payload,
                  void*) {
  EventRoom r(jexRoom, kNoRoom);
  // A message without a payload is dropped. One without a sender still goes on, with a null name
  // for the sender check to deal with, and the payload travels with its length beside the text.
  if (r.room == nullptr || payload == nullptr) return;
  ZelkaUserProcessAppMessageCallback(&r.handle, sender != nullptr ? sender->text : nullptr,
                                     payload->text, payload->length);
}

// The subject the room announced (on joining and on each change).
void OnSubjectChanged(const JexSharedPtr* jexRoom, const JexString* subject, void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomReportSubject_(&r.handle, subject != nullptr ? subject->text : "");
}

// A configuration the room pushed (its owner changed it): the room's
// properties as a change.
void OnConfigurationReceived(const JexSharedPtr* jexRoom, const JexRoomProperties* properties,
                             void*) {
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnPropertiesChanged_(&r.handle, properties);
}

// One table serves all rooms: the handlers find their room through the framework room's user data
// and ignore the trailing void pointer. The table starts out zeroed, so an event without a line
// here stays null, and a new handler takes effect only once it is entered below.
const JexRoomUserEvents kEvents = [] {
  JexRoomUserEvents e{};
  e.RoomCreated = OnCreated;
  e.RoomEntered = OnEntered;
  e.MessageReceived = OnMessage;
  e.MessageNotDelivered = OnMessageNotDelivered;
  e.ChatState = OnChatState;
  e.ParticipantAdded = OnParticipantAdded;
  e.ParticipantRemoved = OnParticipantRemoved;
  e.ParticipantUpdated = OnParticipantUpdated;
  e.EnterFailed = OnEnterFailed;
  e.RoomExited = OnExited;
  e.MediaReflectorAcquired = OnReflectorAcquired;
  e.MediaEnabled = OnMediaEnabled;
  e.MediaEnableFailed = OnMediaEnableFailed;
  e.MediaDisabled = OnMediaDisabled;
  e.WatchdogExpired = OnWatchdogExpired;
  e.RemoteSourceAdded = OnRemoteSourceAdded;
  e.RemoteSourceRemoved = OnRemoteSourceRemoved;
  e.RemoteSourceUpdated = OnRemoteSourceUpdated;
  e.MediaReceived = OnMediaReceived;
  e.ShowLocalSource = OnShowLocalSource;
  e.LoudestParticipantChanged = OnLoudestParticipant;
  e.SelectedParticipantsChanged = OnSelectedParticipants;
  e.ParticipantMediaEnabled = OnParticipantMediaEnabled;
  e.ParticipantMediaDisabled = OnParticipantMediaDisabled;
  e.HideLocalSource = OnHideLocalSource;
  e.AppMessage = OnAppMessage;
  e.SubjectChanged = OnSubjectChanged;
  e.ConfigurationReceived = OnConfigurationReceived;
  return e;
}();

}  // namespace

const JexRoomUserEvents* ZelkaRoomFrameworkEvents_(void) { return &kEvents; }

// ---------------------------------------------------------------------------
// Entering and leaving

bool ZelkaRoomEnter(const JexSharedVoidPtr* handle, const char* password,
                    ZelkaRoomOnEntered entered, ZelkaRoomOnExited exited) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ZelkaRoomGetId(handle);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Enter room : %p, room id : %s", (void*)room,
               MediaIdText(room));
  {
    // The endpoint is promoted for this one notification, and the inner block releases it before
    // the password is copied and the state lock is taken.
    Endpoint endpoint(room);
    if (endpoint.e != nullptr)
      ZelkaEndpointEventsNotifyJoinConferenceRequest(endpoint.e, MediaIdText(room));
  }
  JexString secret;
  // A null password means none is given to the framework, whereas an empty string is passed on as
  // a password that happens to be empty. If the copy cannot be made, the function returns before
  // any state or callback has changed.
  bool haveSecret = password != nullptr;
  if (haveSecret && JexStringConstructCStr(&secret, password, room->allocator) == nullptr) {
    return false;
  }
  bool ok = false;
  {
    ZelkaRoomStateLock lock(room);
    int32_t old = room->state.load();
    // Only a room that is entering or already in is turned away here, with its state and callbacks
    // untouched. For other states the decision is left to the state change below, which can
    // refuse.
    if (old != ZELKA_ROOMSTATE_Entering && old != ZELKA_ROOMSTATE_Entered) {
      ZelkaRoomOnEntered oldEntered = room->onEntered;
      ZelkaRoomOnExited oldExited = room->onExited;
      // The new callbacks go in before the framework is asked, because its answer may come before
      // this function returns and is delivered through them. If the state change or the request is
      // refused, the earlier pair is put back below, so a failed call leaves the room as it found
      // it.
      room->onEntered = entered;
      room->onExited = exited;
      if (ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_Entering)) {
        ZelkaRoomResetCodecActions_(room);
        ok = JexRoomEnter(&room->jexRoom, haveSecret ? &secret : nullptr);
        if (!ok) {
          // Nothing will answer a request the framework did not take.
          JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                        "The framework refused to enter, room : %p, room id : %s", (void*)room,
                        MediaIdText(room));
          ZelkaRoomSetState_(handle, old);
        }
      }
      if (!ok) {
        room->onEntered = oldEntered;
        room->onExited = oldExited;
      }
    }
  }
  if (haveSecret) {
    JexStringClear(&secret);
    JexStringDestruct(&secret);
  }
  return ok;
}

// Takes an incoming call by entering its room, with the same swap and restore of callbacks as an
// ordinary enter but without a password. It has no state test of its own: a room in an unsuitable
// state is turned away by the refused state change alone.
bool ZelkaRoomAcceptIncoming(const JexSharedVoidPtr* handle, ZelkaRoomOnEntered entered,
                             ZelkaRoomOnExited exited) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  const JexString* id = ZelkaRoomGetId(handle);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Accept incoming call, room : %p, room id : %s",
               (void*)room, MediaIdText(room));
  ZelkaUser* user = ZelkaUserGet(&room->user, "ZelkaRoomAcceptIncoming");
  // The room is added to the user's rooms before it is entered, so it can already be found there
  // when the first events arrive. When the user is gone this step is skipped and the call is
  // accepted all the same.
  if (user != nullptr) ZelkaUserAddRoom_(user, handle, id);
  bool ok = false;
  ZelkaRoomStateLock lock(room);
  const int32_t old = room->state.load();
  ZelkaRoomOnEntered oldEntered = room->onEntered;
  ZelkaRoomOnExited oldExited = room->onExited;
  room->onEntered = entered;
  room->onExited = exited;
  if (ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_Entering)) {
    ZelkaRoomResetCodecActions_(room);
    ok = JexRoomEnter(&room->jexRoom, nullptr);
    if (!ok) {
      // As with Enter: nothing would answer, so the room is what it was.
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                    "The framework refused to enter, room : %p, room id : %s", (void*)room,
                    MediaIdText(room));
      ZelkaRoomSetState_(handle, old);
    }
  }
  if (!ok) {
    room->onEntered = oldEntered;
    room->onExited = oldExited;
  }
  return ok;
}

bool ZelkaRoomRejectIncoming(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ZelkaRoomGetId(handle);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Reject incoming call, room : %p, room id : %s",
               (void*)room, MediaIdText(room));
  // The state moves first, and when that is refused the framework is not asked at all. Once the
  // room is Exited, the framework's answer becomes the return value and the state is left as it
  // is.
  if (!ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_Exited)) return false;
  return JexRoomRejectIncoming(&room->jexRoom);
}

// Leaves in three stages: running media is stopped, the state goes to Exiting under the lock, and
// the framework is asked with the lock let go. The final Exited comes later from the exit event,
// so true means that leaving has begun, not that it is over.
bool ZelkaRoomLeave(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ZelkaRoomGetId(handle);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Leave room : %p, room id : %s", (void*)room,
               MediaIdText(room));
  int32_t old;
  {
    ZelkaRoomStateLock lock(room);
    old = room->state.load();
    if (old == ZELKA_ROOMSTATE_Exiting || old == ZELKA_ROOMSTATE_Exited) return false;
  }
  // The media stop and the framework's leave are asked with the state lock
  // let go: the leave waits for a conference-control delivery under way,
  // whose reports (participants gone, room exited) take that lock on the
  // socket thread.
  if (old == ZELKA_ROOMSTATE_MediaEnabled) ZelkaRoomDisableMedia(handle);
  ZelkaRoomStateLock lock(room);
  ZelkaRoomStatisticsTimer_(room, false);
  // Read again because stopping media changed it. This value, not the first one, is put back on a
  // refusal: a room that was in MediaEnabled is by now in MediaDisabling or MediaDisabled, and
  // going back to MediaEnabled would claim media that has been stopped.
  int32_t before = room->state.load();
  // A report may have ended the room meanwhile.
  if (before == ZELKA_ROOMSTATE_Exiting || before == ZELKA_ROOMSTATE_Exited) return false;
  if (!ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_Exiting)) return false;
  lock.Leave();
  if (!JexRoomLeave(&room->jexRoom)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "The framework refused to leave, room : %p, room id : %s", (void*)room,
                  MediaIdText(room));
    ZelkaRoomStateLock again(room);
    // The state is restored only if it is still Exiting. An exit report may have set Exited while
    // the lock was free, and that must not be overwritten with an older state.
    if (room->state.load() == ZELKA_ROOMSTATE_Exiting) ZelkaRoomSetState_(handle, before);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Media route and media

bool ZelkaRoomAcquireMediaRoute(const JexSharedVoidPtr* handle,
                                ZelkaRoomOnMediaRouteAcquired acquired,
                                ZelkaRoomOnMediaFailed failed) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ZelkaRoomGetId(handle);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Acquire media route called, room : %p, room id : %s",
               (void*)room, MediaIdText(room));
  ZelkaRoomStateLock lock(room);
  int32_t old = room->state.load();
  // A route being acquired or already held is not asked for again; the callbacks of the first
  // request stay in place. Other states are judged by the state change further down.
  if (old == ZELKA_ROOMSTATE_MediaRouteAcquiring || old == ZELKA_ROOMSTATE_MediaRouteAcquired) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Invalid State, room : %p, room id : %s, state : %s",
                  (void*)room, MediaIdText(room), ZelkaRoomStateToString(old));
    return false;
  }
  // Acquiring before the framework is asked: its answer may come at once.
  ZelkaRoomOnMediaRouteAcquired oldAcquired = room->onMediaRouteAcquired;
  ZelkaRoomOnMediaFailed oldFailed = room->onMediaRouteAcquireFailed;
  room->onMediaRouteAcquired = acquired;
  room->onMediaRouteAcquireFailed = failed;
  if (!ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_MediaRouteAcquiring)) {
    room->onMediaRouteAcquired = oldAcquired;
    room->onMediaRouteAcquireFailed = oldFailed;
    return false;
  }
  if (!JexRoomGetReflector(&room->jexRoom)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Failed to Acquire Reflector, room : %p, room id : %s, state : %s ", (void*)room,
                  MediaIdText(room), ZelkaRoomStateToString(old));
    // The old state comes back only while the room is still acquiring, since an answer handled in
    // the meantime may have moved it on. The callbacks are restored in any case, because this
    // request was not taken.
    if (room->state.load() == ZELKA_ROOMSTATE_MediaRouteAcquiring) ZelkaRoomSetState_(handle, old);
    room->onMediaRouteAcquired = oldAcquired;
    room->onMediaRouteAcquireFailed = oldFailed;
    return false;
  }
  return true;
}

// Starts media on a route that has been acquired; no other state will do. State, session id,
// callbacks, sinks and senders are all in place before the framework is asked, because its enabled
// or failed event uses them. True means the start was accepted, and the media-enabled event
// completes it.
bool ZelkaRoomEnableMedia(const JexSharedVoidPtr* handle, ZelkaRoomOnMediaEnabled enabled,
                          ZelkaRoomOnMediaFailed failed, ZelkaRoomOnMediaDisabled disabled) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  Endpoint endpoint(room);
  if (endpoint.e == nullptr) return false;
  ZelkaRoomGetId(handle);
  ZelkaRoomStateLock lock(room);
  int32_t state = room->state.load();
  if (state != ZELKA_ROOMSTATE_MediaRouteAcquired) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Invalid State, room : %p, room id : %s, state : %s",
                  (void*)room, MediaIdText(room), ZelkaRoomStateToString(state));
    return false;
  }
  ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_MediaEnabling);
  room->mediaPathLost.store(false);  // a new media session, with paths of its own
  // Media moves with the machine's interfaces when the application asked to
  // remain in the conference upon their interruption.
  JexRoomSetFollowInterfaces(&room->jexRoom, ZelkaOptionsGetRemainInConference());
  // 15 bytes are five groups of three, which Base64 turns into exactly 20 characters with no
  // padding. When no random bytes can be had, media still starts and the session id stays as it
  // was.
  uint8_t bytes[15];
  if (JexRandomGetBytes(bytes, sizeof bytes)) {
    JexBase64EncodeToString(bytes, sizeof bytes, &room->mediaSessionId, true);
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Enable media called, room : %p, room id : %s",
               (void*)room, MediaIdText(room));
  room->onMediaEnabled = enabled;
  room->onMediaFailed = failed;
  room->onMediaDisabled = disabled;
  // A reconnecting room keeps its sinks announced throughout.
  bool reconnecting = ZelkaRoomIsReconnecting_(room);
  if (!reconnecting) ZelkaRoomAnnounceRemoteSinks_(room, true);
  ZelkaRoomAttachLocalDevices_(room);
  // The refusal path below undoes the preparation: senders detached, sinks withdrawn unless the
  // room is reconnecting, and the state back at MediaRouteAcquired, from which enabling can be
  // tried again without a new route.
  if (JexRoomStartMedia(&room->jexRoom, nullptr, nullptr)) return true;
  JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                "Failed to start media with default media connection, room : %p, id : %s",
                (void*)room, MediaIdText(room));
  ZelkaRoomDetachLocalDevices_(room);
  if (!reconnecting) ZelkaRoomAnnounceRemoteSinks_(room, false);
  ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_MediaRouteAcquired);
  return false;
}

// Stops media in two halves. Under the state lock the state goes to MediaDisabling, the session id
// is emptied and the attached senders are taken out; without the lock they are detached and the
// framework is asked to stop. The framework's media-disabled event then sets MediaDisabled and
// tells the application.
bool ZelkaRoomDisableMedia(const JexSharedVoidPtr* caller) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(caller);
  if (room == nullptr) return false;
  // A framework that stops at once runs the media-disabled callback inside
  // the stop below, and the caller's handle may be its last one (a connector
  // losing its user drops the room there): the room stays alive until the
  // call is done with it.
  struct Held {
    explicit Held(const JexSharedVoidPtr* h) { JexSharedVoidPtrConstructCopy(&handle, h); }
    ~Held() { JexSharedVoidPtrDestruct(&handle); }
    JexSharedVoidPtr handle;
  } held(caller);
  // From here on the held copy is used. What the caller's pointer refers to may be released inside
  // the stop, so it is not read again.
  const JexSharedVoidPtr* handle = &held.handle;
  Endpoint endpoint(room);
  if (endpoint.e == nullptr) return false;
  // The endpoint's reconnection is cancelled here only when this room is
  // the one reconnecting; the room is then left as it is.
  if (ZelkaRoomCancelOwnReconnection_(room)) return true;
  ZelkaRoomStateLock lock(room);
  int32_t old = room->state.load();
  if (old == ZELKA_ROOMSTATE_MediaDisabling || old == ZELKA_ROOMSTATE_MediaDisabled) return false;
  ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_MediaDisabling);
  JexStringAssignCStr(&room->mediaSessionId, "");
  // Enabling media is what attaches senders and announces sinks, so there is something to undo in
  // these two states only. A room that was merely acquiring a route skips both steps but still
  // asks the framework to stop.
  bool wasSending = old == ZELKA_ROOMSTATE_MediaEnabling || old == ZELKA_ROOMSTATE_MediaEnabled;
  // The senders attached as the state changes are the ones detached below;
  // one added meanwhile finds media not running and is left unattached.
  ZelkaRoomSenders senders;
  if (wasSending) ZelkaRoomTakeSenders_(room, &senders);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Disable media called, room : %p, room id : %s",
               (void*)room, MediaIdText(room));
  // The senders are detached and the framework is asked with the state lock
  // let go: a detach may end the media session at once, closing the
  // conference-control member under its lock, while that member delivers
  // media enabled into the room holding it; and the stop reports media
  // disabled inside it, or from the framework's threads, to listeners that
  // take their own locks (a connector's).
  lock.Leave();
  if (wasSending) {
    ZelkaRoomDetachSenders_(room, &senders);
    ZelkaRoomAnnounceRemoteSinks_(room, false);
  }
  if (!JexRoomStopMedia(&room->jexRoom)) {
    // Media goes on: so do the senders, unless a report came meanwhile.
    ZelkaRoomStateLock again(room);
    // A report that came while the lock was free has moved the state on, and then nothing is put
    // back. If it is still MediaDisabling, the old state returns, and the sinks and senders are
    // set up again when they were active before.
    if (room->state.load() == ZELKA_ROOMSTATE_MediaDisabling) {
      ZelkaRoomSetState_(handle, old);
      if (wasSending) {
        ZelkaRoomAnnounceRemoteSinks_(room, true);
        ZelkaRoomAttachLocalDevices_(room);
      }
    }
  }
  return true;
}

// The common end of a failed route or a failed start of media. It moves the state to
// MediaDisabled, withdraws what enabling had set up and calls the callback that fits the stage
// reached. Without a room or an endpoint it just logs.
void ZelkaRoomOnMediaFailed_(const JexSharedVoidPtr* handle, int32_t reason) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Failed to get room impl.");
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Failed to construct endpoint from handle or get impl");
    return;
  }
  Endpoint endpoint(room);
  if (endpoint.e == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Failed to construct endpoint from handle.");
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Failed to construct endpoint from handle or get impl");
    return;
  }
  ZelkaRoomOnMediaFailed callback;
  {
    ZelkaRoomStateLock lock(room);
    int32_t old = room->state.load();
    // The test counts on the order of the state values, from MediaRouteAcquiring up to
    // MediaEnabling; a state added between them would be treated as a failure stage too. Outside
    // the range the state stays as it is, but the callback below is still made.
    if (old >= ZELKA_ROOMSTATE_MediaRouteAcquiring && old <= ZELKA_ROOMSTATE_MediaEnabling) {
      ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_MediaDisabled);
      // Only enabling media attached the senders.
      if (old == ZELKA_ROOMSTATE_MediaEnabling) ZelkaRoomDetachLocalDevices_(room);
      if (!ZelkaRoomIsReconnecting_(room)) ZelkaRoomAnnounceRemoteSinks_(room, false);
    }
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Received media failed callback, reason : %s, oldState : %s, newState : %s, "
                 "room id : %s, room : %p",
                 ZelkaRoomMediaFailReasonToString(reason), ZelkaRoomStateToString(old),
                 ZelkaRoomStateToString(room->state.load()), MediaIdText(room), (void*)room);
    // A failure during acquisition goes to the callback given with the acquisition, if there is
    // one. For a room in MediaEnabling, or one acquiring without such a callback, the media-failed
    // callback is used instead.
    callback = old == ZELKA_ROOMSTATE_MediaRouteAcquiring && room->onMediaRouteAcquireFailed
                   ? room->onMediaRouteAcquireFailed
                   : room->onMediaFailed;
  }
  if (callback != nullptr) zelkaapi::CallApp(callback, handle, reason);
}

// The id is copied out under the state lock because enabling and disabling media rewrite it, so
// the caller never holds a pointer into the room. It is empty after media has been disabled. False
// also covers a copy that could not be made.
bool ZelkaRoomGetMediaSessionId_(const JexSharedVoidPtr* handle, JexString* out) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || out == nullptr) return false;
  ZelkaRoomStateLock lock(room);
  return JexStringAssign(out, &room->mediaSessionId) != nullptr;
}

// Replaces just the failed callback and leaves the enabled and disabled ones alone. The reporting
// code copies the pointer under the same lock, so a failure already past that copy still goes to
// the old callback.
void ZelkaRoomSetMediaFailedCallback_(const JexSharedVoidPtr* handle, ZelkaRoomOnMediaFailed failed) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  ZelkaRoomStateLock lock(room);
  room->onMediaFailed = failed;
}

// Reads the port range the reflector's properties give for media. False means there is no usable
// range, because a port is missing, out of bounds or in the wrong order, and the two outputs are
// then left unwritten.
bool ZelkaRoomGetMediaPortRange(const JexSharedVoidPtr* handle, uint16_t* low, uint16_t* high) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  JexRoomImpl* framework = room != nullptr ? JexRoomImplOf(&room->jexRoom) : nullptr;
  if (framework == nullptr || low == nullptr || high == nullptr) return false;
  int32_t values[2];
  const char* const keys[2] = {"MEDIA_LOW_PORT", "MEDIA_HIGH_PORT"};
  {
    jexroom::Lock lock(framework);
    for (int i = 0; i < 2; ++i) {
      // The pointer leads into the framework's properties, which can change once its lock is gone,
      // so the number itself is copied while the lock is held. One missing key is enough to give
      // up the whole range.
      int32_t* v = JexPropertiesGetInt(&framework->reflector.properties, keys[i]);
      if (v == nullptr) return false;
      values[i] = *v;
    }
  }
  for (int i = 0; i < 2; ++i) {
    // Port 0 and anything above 65535 are rejected here, so the casts to 16 bits at the end lose
    // nothing; unchecked, 65536 would have become 0.
    if (values[i] < 1 || values[i] > 65535) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "JexPropertyValueToInt for media %s port failed",
                    i == 0 ? "low" : "high");
      return false;
    }
  }
  // Equal ports pass and give a range of one: 5000 and 5000 is accepted, while 5001 and 5000 is
  // logged and refused.
  if (values[0] > values[1]) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Media low port %d above high port %d: the default range stays", values[0],
                  values[1]);
    return false;
  }
  *low = (uint16_t)values[0];
  *high = (uint16_t)values[1];
  return true;
}

// ---------------------------------------------------------------------------
// The reflector's media proxy and TURN servers

namespace {

// Overwrites the texts in place and leaves the list at its size, so the caller still has to
// replace or destruct it. The list must have been constructed, which turnServersBuilt tells.
void WipeTurnServers(ZelkaRoomImpl* room) {
  for (JexString* t = room->turnServers.begin; t != room->turnServers.end; ++t)
    ZelkaStringWipe(t);
}

// The media proxy the reflector's properties name: address (text), port
// (integer) and at least one of the two TLS flags.
struct ProxySetting {
  bool named = false;
  JexString address{};
  int32_t port = 0;
  bool useTls = false;
  bool tls12Only = false;
};

// Read under the framework room's lock; address is constructed when named.
void ReadProxy(JexProperties* properties, ProxySetting* p, JexAllocator* allocator) {
  JexString* address = JexPropertiesGetString(properties, "PROXY_ADDR");
  int32_t* port = JexPropertiesGetInt(properties, "PROXY_PORT");
  bool* onTls = JexPropertiesGetBool(properties, "PROXY_ONTLS");
  bool* onTls12 = JexPropertiesGetBool(properties, "PROXY_ONTLS12");
  // Nothing is named unless address, port and at least one flag are present. A flag counts by
  // being there, even when it is false: with only PROXY_ONTLS12 set to true, the proxy is named
  // with useTls false and tls12Only true.
  if (address == nullptr || port == nullptr || (onTls == nullptr && onTls12 == nullptr)) return;
  if (JexStringConstructCopy(&p->address, address) == nullptr) return;
  (void)allocator;
  p->named = true;
  p->port = *port;
  p->useTls = onTls != nullptr && *onTls;
  p->tls12Only = onTls12 != nullptr && *onTls12;
}

// Null (logged) when the setting is unusable or the transport cannot be built.
JexCsZelkaProxyUdpTransport* ProxyOf(const ProxySetting& p, JexAllocator* allocator) {
  // The setting comes from the reflector and is checked before use: an empty address, port 0 or
  // port 65536 gives null. The port is a full integer up to here, so the range test must come
  // before the cast to 16 bits below.
  if (JexStringIsEmpty(&p.address) || p.port < 1 || p.port > 65535) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "The reflector's media proxy is unusable (address or port %d)", p.port);
    return nullptr;
  }
  JexSharedVoidPtr* shared = ZelkaClientGetSharedTransport();
  JexTransportPlugIn** lower = ZelkaTransportGetTcpTransport(shared);
  if (lower == nullptr) return nullptr;
  JexCsZelkaProxyUdpTransport* proxy = ZelkaTransportCreateProxyUdpTransport(
      shared, JexStringGetCStr(&p.address), (uint16_t)p.port, p.useTls, p.tls12Only, lower,
      allocator);
  if (proxy == nullptr)
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to create the media proxy transport to %s:%d",
                  JexStringGetCStr(&p.address), p.port);
  return proxy;
}

}  // namespace

// Works in stages so that no lock is held while transports are built or destroyed. The settings
// are copied under the framework's lock, the proxy and the shared TURN entries are made without a
// lock, the results are swapped into the room under the state lock, and the replaced proxy is
// destroyed after that.
void ZelkaRoomApplyReflectorMedia_(ZelkaRoomImpl* room) {
  if (room == nullptr) return;
  JexRoomImpl* framework = JexRoomImplOf(&room->jexRoom);
  if (framework == nullptr) return;
  // Whether the user has a TURN server of its own, which wins over the
  // reflector's.
  bool ownTurn = false;
  ZelkaUser* user = ZelkaUserGet(&room->user, "ZelkaRoom");
  if (user != nullptr) {
    ZelkaUserSettingsValues settings;
    if (ZelkaUserSettingsCopy(&user->settings, &settings)) {
      ownTurn = !JexStringIsEmpty(&settings.turnAddress);
      ZelkaUserSettingsValuesDestruct(&settings);
    }
  }
  ProxySetting setting;
  JexVector<JexString> turn;
  bool hasTurn = false;
  JexVectorStringConstructDefault(&turn, room->allocator);
  {
    jexroom::Lock lock(framework);
    JexProperties* properties = &framework->reflector.properties;
    ReadProxy(properties, &setting, room->allocator);
    JexProperties* servers = JexPropertiesGetProperties(properties, "turn");
    if (servers != nullptr && !ownTurn) {
      // Set as soon as the reflector has a turn section, even if no text in it turns out to be
      // usable. The room's list is then replaced by an empty one. Without the section, or when the
      // user has a TURN server, the list is left as it is.
      hasTurn = true;
      JexVector<JexString> keys;
      JexVectorStringConstructDefault(&keys, room->allocator);
      if (JexPropertiesGetKeys(servers, &keys)) {
        for (const JexString* k = keys.begin; k != keys.end; ++k) {
          JexString* text = JexPropertiesGetStringByKey(servers, k);
          if (text != nullptr && !JexStringIsEmpty(text)) JexVectorStringAdd(&turn, text, true);
        }
      }
      JexVectorStringDestruct(&keys);
    }
  }
  const bool hasProxy = setting.named;
  JexCsZelkaProxyUdpTransport* proxy = hasProxy ? ProxyOf(setting, room->allocator) : nullptr;
  // The address is destructed only when a proxy was named, because only then was it constructed,
  // and only after the transport has been built from it.
  if (hasProxy) JexStringDestruct(&setting.address);
  if (hasTurn) {
    JexSharedVoidPtr* shared = ZelkaClientGetSharedTransport();
    for (const JexString* t = turn.begin; t != turn.end; ++t)
      ZelkaTransportAddTurnServer(shared, JexStringGetCStr(t));
  }
  JexCsZelkaProxyUdpTransport* old = nullptr;
  {
    ZelkaRoomStateLock lock(room);
    if (hasProxy) {
      // A proxy that was named but could not be built also replaces the old one, with null, so the
      // room does not go on using the proxy of an earlier route. When none is named, the field is
      // not touched.
      old = room->proxyUdpTransport;
      room->proxyUdpTransport = proxy;
    }
    if (hasTurn) {
      if (!room->turnServersBuilt) {
        JexVectorStringConstructDefault(&room->turnServers, room->allocator);
        room->turnServersBuilt = true;
      }
      // The old texts are overwritten before the assignment, which may reuse or free their memory
      // without clearing it.
      WipeTurnServers(room);
      JexVectorStringAssign(&room->turnServers, &turn);
    }
  }
  JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Reflector media: proxy %s, %d TURN server(s)%s",
                proxy != nullptr ? "set" : (hasProxy ? "unusable" : "none"),
                (int)JexVectorGetSize(&turn),
                ownTurn ? " (the user's own TURN server is used)" : "");
  ZelkaTransportDestroyProxyUdpTransport(old, room->allocator);
  for (JexString* t = turn.begin; t != turn.end; ++t) ZelkaStringWipe(t);
  JexVectorStringDestruct(&turn);
}

// Gives up what applying the reflector's media stored in the room. The fields are reset as well,
// so a second call finds no transport and no list, and the list is destructed only if it was ever
// constructed.
void ZelkaRoomReflectorMediaDestruct_(ZelkaRoomImpl* room) {
  if (room == nullptr) return;
  ZelkaTransportDestroyProxyUdpTransport(room->proxyUdpTransport, room->allocator);
  room->proxyUdpTransport = nullptr;
  if (room->turnServersBuilt) {
    WipeTurnServers(room);
    JexVectorStringDestruct(&room->turnServers);
    room->turnServersBuilt = false;
  }
}

// The lock covers the read of the pointer, not the use of the transport. The room stays its owner
// and destroys it on the next route that names a proxy or when the room goes, so a caller must be
// done with it before then.
JexCsZelkaProxyUdpTransport* ZelkaRoomGetProxyUdpTransport_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return nullptr;
  ZelkaRoomStateLock lock(room);
  return room->proxyUdpTransport;
}

// On true, out is a constructed copy that the caller wipes and destructs, and it is empty when no
// list was ever stored. On false, nothing is left constructed in out and it must not be
// destructed.
bool ZelkaRoomGetTurnServers_(const JexSharedVoidPtr* handle, JexVector<JexString>* out) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || out == nullptr) return false;
  if (JexVectorStringConstructDefault(out, room->allocator) == nullptr) return false;
  ZelkaRoomStateLock lock(room);
  if (!room->turnServersBuilt) return true;
  if (JexVectorStringAssign(out, &room->turnServers) == nullptr) {
    JexVectorStringDestruct(out);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Room information

namespace {

// The properties answer; the room's properties handling takes it over
// with the room-properties module, until then it is logged and dropped.
void OnRoomInformation(const JexSharedPtr* jexRoom, const JexRoomProperties* properties,
                       int32_t result, void*) {
  JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Room information answered, result : %d", result);
  // The answer is handed on to the room together with its result code, whatever that code says; it
  // is dropped only when the room is already gone.
  EventRoom r(jexRoom, kNoRoom);
  if (r.room != nullptr) ZelkaRoomOnRoomInformation_(&r.handle, properties, result);
}

}  // namespace

void ZelkaRoomRoomInformationTimer_(ZelkaRoomImpl* room, bool start) {
  if (room == nullptr || room->roomInformationTimer == nullptr) return;
  // A start is honoured only while the room is living, so a late expiry cannot arm the timer of a
  // room being destroyed. A stop goes through regardless. The interval is 30 seconds, written in
  // nanoseconds.
  if (start && room->living.load()) {
    JexTimerStart(room->roomInformationTimer, 30LL * 1000000000LL);
  } else if (!start) {
    JexTimerStop(room->roomInformationTimer);
  }
}

void ZelkaRoomGetRoomInformationTimeOut_(ZelkaRoomImpl* room) {
  JexSharedVoidPtr handle;
  if (JexSharedVoidPtrConstructFromWeakPtr(&handle, &room->self) != nullptr) {
    ZelkaRoomEventScope scope;
    int32_t state = room->state.load();
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(),
                  "ZelkaRoom get room information timed out at state %s.",
                  ZelkaRoomStateToString(state));
    // The properties are asked for only while media is enabled, but the timer is armed again in
    // other states too. The polling therefore picks up by itself, within one interval, once media
    // is running.
    if (state == ZELKA_ROOMSTATE_MediaEnabled) {
      JexRoomGetProperties(&room->jexRoom, &OnRoomInformation, nullptr);
    }
    // Restarted before the handle goes: a last release here stops it for good.
    ZelkaRoomRoomInformationTimer_(room, true);
    JexSharedVoidPtrDestruct(&handle);
  }
  // A room being destroyed is not restarted: its destruction stops the
  // timer, and living is already false.
}
