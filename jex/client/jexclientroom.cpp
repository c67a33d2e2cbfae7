// The room object: construction, the membership life cycle and the
// listener the membership calls.
#include "jex/client/jexclientroom_impl.h"

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include <stdio.h>
#include <string.h>

#include <new>

// Connects a room object to the membership that signals for it and to the owner that watches it.
// The membership calls a static table of listener entries; each finds its room, translates codes
// where the owner uses other numbers, and raises an owner callback or passes the call to the
// room's media and participant functions. Being in the room is embodied by a counted membership
// token: building it raises RoomEntered, and its last release raises RoomExited. State changes
// happen under the room's lock, while the token callbacks run outside it because they take that
// lock or call the owner. Construction, unwinding and teardown follow a fixed order.
#define CAT JexClient

namespace {

using namespace jexroom;

// A connection's keys failed or were lost: the in-call DTLS error carries
// the reason as "<kind>: <what went wrong>", so that the application can
// tell a wrong certificate from a silent peer (the kind names are those of
// JexCryptoFailureKindGetName).
void OnKeysFailed(JexClientMediaSession*, const char* connectionName,
                  const JexCryptoFailure* failure, void* userData) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(userData);
  Strong s(room);
  if (!s.ok) return;
  // The 32 extra bytes are for the kind name and the ": " before the failure text. snprintf bounds
  // the result, so a longer combination is cut off and still terminated.
  char description[JEX_CRYPTOFAILURE_TEXT + 32];
  snprintf(description, sizeof description, "%s: %s",
           JexCryptoFailureKindGetName(failure->kind), failure->text);
  JEX_LOG_INFO(CAT, "Keys of media connection %s failed: %s", connectionName, description);
  void (*f)(void*, const char*);
  void* data;
  {
    // The handler and its data are copied under the lock and used after it is given up, so the
    // application's handler may call room functions that take the same lock.
    Lock lock(room);
    f = room->callbacks.DtlsError;
    data = room->userData;
  }
  if (f != nullptr) f(data, description);
}

// Translates the membership's creation code into the owner's numbering. Codes 0 to 3, 5 and 6 pass
// unchanged, 7 becomes 8, and 4 shares its value with every code not listed, so an unknown 42 is
// reported as 4.
int32_t MapCreatedCode(int32_t code) {
  switch (code) {
    case 0: case 1: case 2: case 3: case 5: case 6: return code;
    case 7: return 8;
    default: return 4;
  }
}

// Translates a failed join's code into the number EnterFailed reports. RoomOnJoinResult calls it
// only for codes other than 0.
int32_t MapEnterResult(int32_t code) {
  // Indexed by the code itself, so the -1 at index 0 only fills the place and is never returned.
  // The mapping is not one to one: 4 and 5 both give 2, and 3 and 12 both give 9. Code 6 gives 3;
  // a negative code or one above 12 gives 8, the same as code 11.
  static const int32_t table[] = {-1, 0, 1, 9, 2, 2, 3, 4, 5, 6, 7, 8, 9};
  if (code >= 1 && code <= 12) return table[code];
  return 8;
}

// Translates a removal reason into an exit reason. No input gives 0, which OnLeft and
// JexRoomTerminate use for a departure that was not a removal. Reason 3 has no case of its own and
// becomes 5 with the unknown ones, while 4 becomes 6.
int32_t MapRemovedReason(int32_t reason) {
  switch (reason) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 4: return 6;
    default: return 5;
  }
}

// ---- The membership token: RoomEntered when built, RoomExited at its end.

void DoConnect(const JexSharedPtr* handle, void* owner, const JexSharedPtr*, const JexSharedPtr*) {
  // Runs inside JexEventTokenConstructOwner, on the thread that delivers the join result.
  // RoomOnJoinResult has given up the room's lock by then, so the owner may leave or terminate the
  // room from within RoomEntered.
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  JEX_LOG_DEBUG(CAT, "Enter RoomEntered callback");
  if (auto f = JEX_ROOM_EVENT(room, RoomEntered)) f(handle, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave RoomEntered callback");
}

// Runs when the last reference to the membership token goes, on whichever thread drops it. It
// takes the room's lock to read the reason, so code that may drop the last reference should do so
// without holding that lock.
void DoDisconnect(const JexSharedPtr* handle, void* owner) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  int32_t reason;
  {
    Lock lock(room);
    // JexRoomLeft stores the reason before it lets go of the room's token, so the value is in
    // place by the time an ordinary departure gets here.
    reason = room->exitReason;
  }
  JEX_LOG_DEBUG(CAT, "Enter RoomExited callback");
  if (auto f = JEX_ROOM_EVENT(room, RoomExited)) f(handle, reason, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave RoomExited callback");
}

// ---- Listener entries

#define LISTENER_ROOM(l) JexRoomImpl* room = JexRoomImplOfListener(l)

void OnRoomCreated(JexRoomMembershipListenerPtr* l, int32_t code) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  if (auto f = JEX_ROOM_EVENT(room, RoomCreated)) f(&s.handle, MapCreatedCode(code), EventData(room));
}

void RoomOnJoinResult(JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession* session) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  // A failed join changes neither roomState nor membershipState, so no token is built and neither
  // RoomEntered nor RoomExited follows. The owner hears only EnterFailed.
  if (code != 0) {
    if (auto f = JEX_ROOM_EVENT(room, EnterFailed)) f(&s.handle, MapEnterResult(code), EventData(room));
    return;
  }
  uint32_t maxAudio;
  {
    Lock lock(room);
    room->roomState = JEX_ROOMSTATE_In;
    maxAudio = room->maxAudioSources;
    // Only a room in state None goes on, so a repeated join result does not raise RoomEntered a
    // second time. JexRoomEnter puts a room that was left back to None, which is what lets it be
    // joined again.
    if (room->membershipState != JEX_ROOMMEMBERSHIP_None) return;
    // Joining marks the time in which RoomEntered runs without the lock. If JexRoomLeft comes in
    // between, it finds Joining rather than Joined, sets Left and returns without any teardown,
    // leaving the new token to this function.
    room->membershipState = JEX_ROOMMEMBERSHIP_Joining;
    lock.Leave();
    JexSharedPtr token;
    bool built = JexEventTokenConstructOwner(&token, &room->self, room, DoConnect, DoDisconnect,
                                             room->allocator) != nullptr;
    lock.Enter();
    // The state has to be read again because the lock was given up. Still Joining means nobody
    // left meanwhile, so the token can be handed to the room; anything else means the join has
    // been undone.
    if (room->membershipState == JEX_ROOMMEMBERSHIP_Joining) {
      room->membershipState = JEX_ROOMMEMBERSHIP_Joined;
      // The membership counts as joined even when the token could not be built. The room's token
      // then stays as it was, and the watchdog is started all the same.
      if (built) {
        JexSharedPtrAssign(&room->membershipToken, &token);
      }
      JexTimeoutTimerStart(&room->membershipWatchdog);
      lock.Leave();
      // The room keeps its own reference from the assignment above, so dropping the local one does
      // not end the token unless the room has let go of its reference in the meantime.
      if (built) JexSharedPtrDestruct(&token);
    } else {
      // Left during RoomEntered: RoomExited follows at once.
      lock.Leave();
      // Nothing was assigned to the room, so this local reference is normally the last and its
      // release runs DoDisconnect. That function takes the room's lock, which is why the lock is
      // left first.
      if (built) JexSharedPtrDestruct(&token);
    }
  }
  if (session != nullptr && session->table != nullptr &&
      session->table->SetMaxAudioSources != nullptr) {
    // Passes on the count read under the lock at the start of the join. It is 0 if
    // JexRoomSetMaxAudioSources was not called before then, because construction clears the room.
    session->table->SetMaxAudioSources(session, maxAudio);
  }
}

void OnEvent2(JexRoomMembershipListenerPtr* l, int32_t value) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  if (auto f = JEX_ROOM_EVENT(room, Event2)) f(&s.handle, value, EventData(room));
}

void OnEvent3(JexRoomMembershipListenerPtr* l, uint8_t value, int32_t) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  if (auto f = JEX_ROOM_EVENT(room, Event3)) f(&s.handle, value, EventData(room));
}

void OnConfiguration(JexRoomMembershipListenerPtr* l, const JexRoomProperties* properties) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  {
    Lock lock(room);
    room->properties.lastReadResult = 0;
  }
  // Told outside the room's lock, as the other events are: the handler takes
  // the application room's state lock, which that room holds while it calls
  // into this one (entering, for one).
  if (auto f = JEX_ROOM_EVENT(room, ConfigurationReceived)) f(&s.handle, properties, EventData(room));
}

void OnLeft(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  // An ordinary departure carries reason 0. JexRoomLeft ignores it if the room is already Left, so
  // it does not replace the reason of an earlier removal.
  JexRoomLeft(room, 0);
}

void OnRemoved(JexRoomMembershipListenerPtr* l, int32_t reason) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomLeft(room, MapRemovedReason(reason));
}

void OnParticipantsChanged(JexRoomMembershipListenerPtr* l, const JexVector<JexRoomMember>* added,
                           const JexVector<JexRoomMember>* updated,
                           const JexVector<JexRoomMember>* removed) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomParticipantsChanged(room, added, updated, removed);
}

// Participant-scoped events: only for a participant the owner knows of.
template <typename F, typename... A>
void RaiseForParticipant(JexRoomImpl* room, const JexString* id, F f, A... args) {
  // Raises an event about one participant. The lookup decides whether it is raised at all: an id
  // it does not find is dropped without notice, so the owner is not given a participant it has not
  // been told of.
  Strong s(room);
  if (!s.ok || f == nullptr || id == nullptr) return;
  JexSharedPtr participant, token;
  // When nothing is found, the function returns without destructing the two pointers, so the
  // lookup must leave nothing in them to release when it returns null.
  if (JexRoomFindAnnouncedParticipant(room, id, &participant, &token) == nullptr) return;
  f(&s.handle, &participant, args..., EventData(room));
  // Both references are held until the callback has returned, so the participant handle is valid
  // for the whole call. An owner that wants it for longer has to take its own reference.
  JexSharedPtrDestruct(&token);
  JexSharedPtrDestruct(&participant);
}

void OnParticipantEvent(JexRoomMembershipListenerPtr* l, const JexString* id, int32_t value) {
  LISTENER_ROOM(l);
  RaiseForParticipant(room, id, JEX_ROOM_EVENT(room, ParticipantEvent), value);
}

// Joined-only events hold the membership token while they are raised.
template <typename F, typename... A>
void RaiseWhileJoined(JexRoomImpl* room, F f, A... args) {
  // Raises an event only between RoomEntered and RoomExited. While the state is still Joining the
  // event is dropped, not kept for later.
  Strong s(room);
  if (!s.ok) return;
  JexSharedPtr token;
  {
    Lock lock(room);
    if (room->membershipState != JEX_ROOMMEMBERSHIP_Joined) return;
    // The state test and the copy are made in one locked section, so the token copied belongs to
    // the membership just tested. While the copy exists the token cannot end, and RoomExited
    // therefore cannot overtake the event being raised.
    JexSharedPtrConstructCopy(&token, &room->membershipToken);
  }
  if (f != nullptr) f(&s.handle, args..., EventData(room));
  // If the room was left during the callback, this may be the last reference, and RoomExited is
  // then raised from here. The lock was given up before the callback, so DoDisconnect can take it.
  JexSharedPtrDestruct(&token);
}

void OnSubjectChanged(JexRoomMembershipListenerPtr* l, const JexString* subject) {
  LISTENER_ROOM(l);
  RaiseWhileJoined(room, JEX_ROOM_EVENT(room, SubjectChanged), subject);
}
void OnMessageReceived(JexRoomMembershipListenerPtr* l, const JexString* from, int32_t kind,
                       const JexChatMessage* message) {
  LISTENER_ROOM(l);
  RaiseWhileJoined(room, JEX_ROOM_EVENT(room, MessageReceived), from, kind, message);
}
void OnMessageAcknowledged(JexRoomMembershipListenerPtr* l, const JexString* id, int32_t value) {
  LISTENER_ROOM(l);
  RaiseWhileJoined(room, JEX_ROOM_EVENT(room, MessageAcknowledged), id, value);
}
void OnChatState(JexRoomMembershipListenerPtr* l, const JexString* from, int32_t state) {
  LISTENER_ROOM(l);
  RaiseWhileJoined(room, JEX_ROOM_EVENT(room, ChatState), from, state);
}

void OnCameraControl(JexRoomMembershipListenerPtr* l, const JexString* id,
                     const JexSharedPtr* message) {
  LISTENER_ROOM(l);
  RaiseForParticipant(room, id, JEX_ROOM_EVENT(room, CameraControlReceived), message);
}
void OnMessage(JexRoomMembershipListenerPtr* l, const JexString* id, const JexSharedPtr* message) {
  LISTENER_ROOM(l);
  RaiseForParticipant(room, id, JEX_ROOM_EVENT(room, Event14), message);
}
void OnPhoto(JexRoomMembershipListenerPtr* l, const JexString* id, const JexSharedPtr* photo) {
  LISTENER_ROOM(l);
  RaiseForParticipant(room, id, JEX_ROOM_EVENT(room, PhotoReceived), photo);
}

void RoomOnSelectedParticipants(JexRoomMembershipListenerPtr* l, const JexString* ids, JexSizeT n) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomSelectedParticipantsChanged(room, ids, n);
}

void OnMembershipAlive(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  // Each sign of life restarts the watchdog that the join started. If they cease for the timer's
  // period, JexRoomMembershipWatchdogExpired tells the owner.
  JexTimeoutTimerRestart(&room->membershipWatchdog);
}

void OnCapabilitiesWanted(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexSessionCapabilities local;
  // A failed build ends here without destructing local, so the builder must not leave anything in
  // it to release when it returns false. After a successful build, local is destructed whether or
  // not the membership has the function to receive it.
  if (!JexRoomBuildLocalCapabilities(room, &local)) return;
  if (auto f = JEX_ROOM_MEMBERSHIP(room, SetLocalCapabilities)) f(room->membership, &local);
  JexSessionCapabilitiesDestruct(&local);
}

void OnRemoteCapabilities(JexRoomMembershipListenerPtr* l, const JexSessionCapabilities* remote);
void OnReflectorAcquired(JexRoomMembershipListenerPtr* l, int32_t value);
void OnMediaStarted(JexRoomMembershipListenerPtr* l);

void OnMediaEnableFailed(JexRoomMembershipListenerPtr* l, int32_t reason) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomMediaEnableFailed(room, reason);
}

void OnMediaStopped(JexRoomMembershipListenerPtr* l, int32_t reason) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomMediaStopped(room, reason);
}

void OnConferenceNotification(JexRoomMembershipListenerPtr* l,
                              const JexVector<JexRosterMember>* added,
                              const JexVector<JexRosterMember>* updated,
                              const JexVector<JexRosterMember>* removed) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomConferenceNotification(room, added, updated, removed);
}

void OnShowLocalSource(JexRoomMembershipListenerPtr* l, const JexString* id,
                       const JexShowParameters* parameters);
void OnHideLocalSource(JexRoomMembershipListenerPtr* l, const JexString* id);

void OnAppMessage(JexRoomMembershipListenerPtr* l, const char* sender, const char* payload,
                  JexSizeT length) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  // The raw character data is turned into two strings that live only until the AppMessage callback
  // returns. If either cannot be allocated the message is dropped, and the first string is
  // released when only the second fails.
  JexString from, text;
  if (JexStringConstructCStr(&from, sender != nullptr ? sender : "", room->allocator) == nullptr) {
    return;
  }
  // A null payload becomes an empty text and its length is ignored, so a wrong length beside a
  // null pointer cannot cause a read. A payload that is present is taken by length and need not
  // end in a zero byte.
  if (JexStringConstructCStrLen(&text, payload != nullptr ? payload : "",
                                payload != nullptr ? length : 0, room->allocator) == nullptr) {
    JexStringDestruct(&from);
    return;
  }
  if (auto f = JEX_ROOM_EVENT(room, AppMessage)) f(&s.handle, &from, &text, EventData(room));
  JexStringDestruct(&text);
  JexStringDestruct(&from);
}

void OnSessionAlive(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexTimeoutTimerRestart(&room->sessionWatchdog);
}

int64_t OnSessionPeriod(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  // Reports the period given to the session watchdog at construction, which tells the membership
  // how far apart its OnSessionAlive calls may be before that watchdog expires.
  return room->sessionWatchdog.period;
}

void OnFavoriteResult(JexRoomMembershipListenerPtr* l, int32_t value, int32_t result) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok || room->callbacks.FavoriteResult == nullptr) return;
  // Results 0 to 6 and 8 pass unchanged. Everything else, such as -1 or 9, is reported as 7. Only
  // the low byte of value reaches the callback, so 0x102 arrives as 2.
  int32_t r = (result >= 0 && result <= 6) || result == 8 ? result : 7;
  room->callbacks.FavoriteResult(&s.handle, (uint8_t)(value & 0xFF), r);
}

void OnDeleteResult(JexRoomMembershipListenerPtr* l, int32_t code) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok || room->callbacks.DeleteResult == nullptr) return;
  // Codes 0 to 3 pass unchanged, and any other is folded into 4, so the owner has five values to
  // handle.
  room->callbacks.DeleteResult(&s.handle, code >= 0 && code <= 3 ? code : 4);
}

void OnPropertiesChanged(JexRoomMembershipListenerPtr* l, const JexRoomProperties* properties) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok || room->callbacks.PropertiesChanged == nullptr) return;
  room->callbacks.PropertiesChanged(&s.handle, properties);
}

void OnInviteResult(JexRoomMembershipListenerPtr* l, const JexString* value, int32_t code) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok || room->callbacks.InviteResult == nullptr) return;
  // Codes 0 to 7 pass unchanged. An unknown code is reported as 4, which is also a code in its own
  // right, so the owner cannot tell the two apart.
  room->callbacks.InviteResult(&s.handle, value, code >= 0 && code <= 7 ? code : 4);
}

void OnOwnerIdReceived(JexRoomMembershipListenerPtr* l, const JexString* owner) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok || room->callbacks.OwnerIdReceived == nullptr) return;
  room->callbacks.OwnerIdReceived(&s.handle, owner);
}

void OnPresenterChanged(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok || room->callbacks.PresenterChanged == nullptr) return;
  room->callbacks.PresenterChanged(&s.handle);
}

void OnRaisedHands(JexRoomMembershipListenerPtr* l, const JexVector<JexString>* list) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok || room->callbacks.RaisedHands == nullptr) return;
  room->callbacks.RaisedHands(&s.handle, list);
}

}  // namespace

namespace {

void OnRemoteCapabilities(JexRoomMembershipListenerPtr* l, const JexSessionCapabilities* remote) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomOnRemoteCapabilities(room, remote);
}
void OnRemoteTransports(JexRoomMembershipListenerPtr* l,
                        const JexVector<JexMediaDescription>* transports) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomOnRemoteTransports(room, transports);
}
// The room was entered again once its lost service answered: the owner
// (whose reconnection may wait to ask for a media route) hears it.
// A chat line the membership could not deliver: told whatever the
// membership's state (the room is being left when it comes).
void OnMessageNotDelivered(JexRoomMembershipListenerPtr* l, const JexString* text) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  // Raised without RaiseWhileJoined on purpose: that helper would drop the event once JexRoomLeft
  // has set the state to Left.
  auto f = JEX_ROOM_EVENT(room, MessageNotDelivered);
  if (f != nullptr) f(&s.handle, text, EventData(room));
}

void OnEnteredAgain(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  void (*f)(void*) = nullptr;
  void* data = nullptr;
  {
    Lock lock(room);
    f = room->callbacks.EnteredAgain;
    data = room->userData;
  }
  JEX_LOG_INFO(CAT, "Room %p entered again", (void*)room);
  if (f != nullptr) f(data);
}
void OnReflectorAcquired(JexRoomMembershipListenerPtr* l, int32_t value) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomOnReflectorAcquired(room, value);
}
void OnMediaStarted(JexRoomMembershipListenerPtr* l) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomOnMediaStarted(room);
}
void OnShowLocalSource(JexRoomMembershipListenerPtr* l, const JexString* id,
                       const JexShowParameters* parameters) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomOnShowLocalSource(room, id, parameters);
}
void OnHideLocalSource(JexRoomMembershipListenerPtr* l, const JexString* id) {
  LISTENER_ROOM(l);
  Strong s(room);
  if (!s.ok) return;
  JexRoomOnHideLocalSource(room, id);
}

// One constant table serves all rooms. What differs is the address of the room's listener field,
// which construction gives to AttachListener and from which LISTENER_ROOM finds the room again.
// Designated initializers in C++ must follow the order in which the struct declares its fields, so
// a new entry goes where the struct has it; an entry left out is null.
const JexRoomMembershipListener kMembershipListener = {
    .RoomCreated = OnRoomCreated,
    .JoinResult = RoomOnJoinResult,
    .Event2 = OnEvent2,
    .Event3 = OnEvent3,
    .Configuration = OnConfiguration,
    .Left = OnLeft,
    .Removed = OnRemoved,
    .ParticipantsChanged = OnParticipantsChanged,
    .ParticipantEvent = OnParticipantEvent,
    .SubjectChanged = OnSubjectChanged,
    .MessageReceived = OnMessageReceived,
    .MessageAcknowledged = OnMessageAcknowledged,
    .ChatState = OnChatState,
    .CameraControl = OnCameraControl,
    .Message = OnMessage,
    .Photo = OnPhoto,
    .SelectedParticipants = RoomOnSelectedParticipants,
    .MembershipAlive = OnMembershipAlive,
    .CapabilitiesWanted = OnCapabilitiesWanted,
    .RemoteCapabilities = OnRemoteCapabilities,
    .ReflectorAcquired = OnReflectorAcquired,
    .MediaStarted = OnMediaStarted,
    .MediaEnableFailed = OnMediaEnableFailed,
    .MediaStopped = OnMediaStopped,
    .ConferenceNotification = OnConferenceNotification,
    .ShowLocalSource = OnShowLocalSource,
    .HideLocalSource = OnHideLocalSource,
    .AppMessage = OnAppMessage,
    .SessionAlive = OnSessionAlive,
    .SessionPeriod = OnSessionPeriod,
    .FavoriteResult = OnFavoriteResult,
    .DeleteResult = OnDeleteResult,
    .PropertiesChanged = OnPropertiesChanged,
    .InviteResult = OnInviteResult,
    .OwnerIdReceived = OnOwnerIdReceived,
    .PresenterChanged = OnPresenterChanged,
    .RaisedHands = OnRaisedHands,
    .RemoteTransports = OnRemoteTransports,
    .EnteredAgain = OnEnteredAgain,
    .MessageNotDelivered = OnMessageNotDelivered,
};

void SessionWatchdogFired(JexTimeoutTimer*, void* data) {
  JexRoomSessionWatchdogExpired(static_cast<JexRoomImpl*>(data));
}
void MembershipWatchdogFired(JexTimeoutTimer*, void* data) {
  JexRoomMembershipWatchdogExpired(static_cast<JexRoomImpl*>(data));
}

// Runs when the last shared reference to the room goes. The room is taken apart first and its
// memory freed afterwards, with the allocator and size that JexRoomConstructWithMembership used to
// obtain it.
void ImplDeleter(void* object, JexAllocator* allocator) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(object);
  JexRoomImplDestruct(room);
  JexAllocatorDeallocate(allocator, room, sizeof(JexRoomImpl));
}

}  // namespace

// ---- Construction

JexRoomImpl* JexRoomImplConstruct(JexRoomImpl* room, JexUser* user,
                                  JexRoomMembershipHandle* membership, int32_t flag,
                                  const void* configuration, void* extra,
                                  JexAllocator* allocator) {
  if (room == nullptr || allocator == nullptr) return nullptr;
  // Clearing the whole object gives every field a known value before the first step that can fail.
  // The unwinding relies on it: resourceManager is null until the manager has really been
  // constructed.
  memset(static_cast<void*>(room), 0, sizeof(*room));
  // Records how far construction has come, so that undo takes apart just what exists. Raise it
  // only after a step has succeeded, and give each new value a case below. C++ forbids a goto past
  // an initialized variable in the same scope, so new locals between here and undo need a block of
  // their own or a declaration above the first goto.
  int step = 0;
  room->listener = &kMembershipListener;
  JexRoomInitLocalSourceHost(room);
  JexRoomInitRemoteSourceHost(room);
  JexWeakPtrConstructDefault(&room->self);
  JexSharedPtrConstructDefault(&room->membershipToken);
  JexSharedPtrConstructDefault(&room->mediaToken);
  new (&room->lastActivity) std::atomic<int64_t>(0);
  room->allocator = allocator;
  room->user = user;
  room->maxRemoteSources = UINT32_MAX;
  // Returns directly instead of through undo, because nothing built so far is covered by a step.
  if (JexCriticalSectionConstruct(&room->lock) == nullptr) return nullptr;
  step = 1;
  if (!JexRoomParticipantsConstruct(room)) goto undo;
  step = 2;
  room->mediaSession =
      static_cast<JexClientMediaSession*>(JexAllocatorAllocate(allocator, sizeof(JexClientMediaSession)));
  if (room->mediaSession == nullptr) goto undo;
  if (JexUserConstructMediaSession(user, room->mediaSession, flag, configuration, extra, room) ==
      nullptr) {
    // The memory is freed here because undo handles the media session only from step 3 on, where
    // it also destructs it. This session was never constructed, so it must not get that far.
    JexAllocatorDeallocate(allocator, room->mediaSession, sizeof(JexClientMediaSession));
    room->mediaSession = nullptr;
    goto undo;
  }
  step = 3;
  // The untyped configuration and extra pointers are cast here, so callers must pass resource
  // manager parameters and constraints or null. The manager is built over the media session, which
  // therefore has to exist first and be destructed after it.
  if (JexResourceManagerConstruct(&room->resourceManagerRecord, flag != 0,
                                  static_cast<const JexResourceManagerParameters*>(configuration),
                                  static_cast<const JexResourceManagerConstraints*>(extra),
                                  room->mediaSession, JexUserGetTimerManager(user),
                                  allocator) == nullptr) {
    goto undo;
  }
  // Set only after the manager was constructed; undo tests this pointer to learn whether there is
  // a manager to destruct, since step 3 covers both cases.
  room->resourceManager = &room->resourceManagerRecord;
  room->mediaSession->resourceManager = room->resourceManager;
  JexClientMediaSessionSetResourceManagerOption(room->mediaSession, false);
  room->mediaState = JEX_ROOMMEDIASTATE_Disabled;
  room->reflectorState = JEX_ROOMREFLECTORSTATE_Idle;
  room->connectionState = JEX_ROOMCONNECTIONSTATE_Idle;
  JexVectorSharedVoidPtrConstructDefault(&room->localSources, allocator);
  room->membershipState = JEX_ROOMMEMBERSHIP_None;
  room->mediaTokenState = JEX_ROOMTOKEN_None;
  if (JexReflectorContextConstructDefault(&room->reflector, allocator) == nullptr) goto undo;
  room->reflectorGiven = nullptr;
  step = 4;
  // The timer gets the bare room pointer as its data and does not keep the room alive. The expiry
  // functions therefore take a strong reference before they use the room.
  if (JexTimeoutTimerConstruct(&room->sessionWatchdog, JEX_ROOM_WATCHDOG_PERIOD,
                               SessionWatchdogFired, room, JexUserGetTimerManager(user)) ==
      nullptr) {
    goto undo;
  }
  step = 5;
  if (JexTimeoutTimerConstruct(&room->membershipWatchdog, JEX_ROOM_WATCHDOG_PERIOD,
                               MembershipWatchdogFired, room, JexUserGetTimerManager(user)) ==
      nullptr) {
    goto undo;
  }
  step = 6;
  room->sessionWatchdogEnabled = JexUserIsIceEnabled(user);
  if (!room->sessionWatchdogEnabled) {
    JexTimeoutTimerDisable(&room->sessionWatchdog);
    JEX_LOG_WARNING(CAT, "Watchdog disabled on room since ICE is not enabled");
  }
  if (!JexRoomPropertiesConstruct(room)) goto undo;
  step = 7;
  room->roomState = JEX_ROOMSTATE_Out;
  room->transactionCount = 0;
  room->lastKick = 0;
  room->membership = membership;
  JexRoomInstallMediaHandlers(room);
  room->mediaSession->onKeysFailed = &OnKeysFailed;
  if (membership != nullptr && membership->table != nullptr &&
      membership->table->AttachListener != nullptr) {
    // The listener is attached after the last step that can fail, so undo never has to detach it.
    // From this call on the membership may call in, so the states, the media handlers and the key
    // failure handler are set beforehand.
    membership->table->AttachListener(membership, &room->listener);
  }
  // The room takes its own reference, which JexRoomImplDestruct gives back. The callers that
  // create or open the membership still release theirs.
  JexRoomMembershipAddRef(membership);
  return room;

undo:
  // Each case undoes the step of its number and falls through to the earlier ones, so parts go in
  // reverse order. For example, a failure to build the membership watchdog arrives with step 5:
  // the session watchdog, the reflector context, the sources, the manager, the session, the
  // participants and the lock are undone, while the properties are not touched.
  switch (step) {
    case 7:
      JexRoomPropertiesDestruct(room);
      [[fallthrough]];
    case 6:
      JexTimeoutTimerDestruct(&room->membershipWatchdog);
      [[fallthrough]];
    case 5:
      JexTimeoutTimerDestruct(&room->sessionWatchdog);
      [[fallthrough]];
    case 4:
      JexReflectorContextDestruct(&room->reflector);
      [[fallthrough]];
    case 3:
      JexVectorSharedVoidPtrDestruct(&room->localSources);
      if (room->resourceManager != nullptr) JexResourceManagerDestruct(room->resourceManager);
      JexClientMediaSessionDestruct(room->mediaSession);
      JexAllocatorDeallocate(allocator, room->mediaSession, sizeof(JexClientMediaSession));
      room->mediaSession = nullptr;
      [[fallthrough]];
    case 2:
      JexRoomParticipantsDestruct(room);
      [[fallthrough]];
    case 1:
      JexCriticalSectionDestruct(&room->lock);
      [[fallthrough]];
    default:
      break;
  }
  return nullptr;
}

void JexRoomImplDestruct(JexRoomImpl* room) {
  if (room == nullptr) return;
  JexRoomStopInterfaceWatch(room);
  // The membership is ended and released before anything else the listener entries use is taken
  // apart. A room that went through JexRoomTerminate calls Terminate a second time here, so an
  // implementation has to accept that.
  if (auto f = JEX_ROOM_MEMBERSHIP(room, Terminate)) f(room->membership);
  JexRoomMembershipRelease(room->membership);
  room->membership = nullptr;
  // The media hook is cleared before the timers, participants and sources are torn down.
  // JexRoomTerminate does the same, but a room may be destructed without having been terminated.
  __atomic_store_n(&room->mediaSession->onProcessMedia, nullptr, __ATOMIC_RELEASE);
  JexTimeoutTimerDestruct(&room->sessionWatchdog);
  JexTimeoutTimerDestruct(&room->membershipWatchdog);
  JexReflectorContextDestruct(&room->reflector);
  // Participants give their sources back to the media session while it
  // still exists.
  JexRoomParticipantsDestruct(room);
  for (JexSharedPtr* p = room->localSources.begin; p != room->localSources.end; ++p) {
    JexSharedPtrDestruct(p);
  }
  // The elements were destructed in the loop above, so the vector is made empty before its own
  // destructor runs and only its storage is left to release.
  room->localSources.end = room->localSources.begin;
  JexVectorSharedVoidPtrDestruct(&room->localSources);
  JexClientMediaSessionClose(room->mediaSession);
  // The session gives up its pointer to the resource manager before the manager goes, because the
  // session itself is destructed only afterwards.
  room->mediaSession->resourceManager = nullptr;
  JexResourceManagerDestruct(&room->resourceManagerRecord);
  room->resourceManager = nullptr;
  JexClientMediaSessionDestruct(room->mediaSession);
  JexAllocatorDeallocate(room->allocator, room->mediaSession, sizeof(JexClientMediaSession));
  room->mediaSession = nullptr;
  // The media token goes first because it holds a reference to the membership token. If releasing
  // them ends the membership, DoDisconnect takes the room's lock, so the lock must be destructed
  // after both.
  JexSharedPtrDestruct(&room->mediaToken);
  JexSharedPtrDestruct(&room->membershipToken);
  JexCriticalSectionDestruct(&room->lock);
  JexWeakPtrDestruct(&room->self);
  JexRoomPropertiesDestruct(room);
}

JexSharedPtr* JexRoomConstructWithMembership(JexSharedPtr* handle, JexUser* user,
                                             JexRoomMembershipHandle* membership, int32_t flag,
                                             const void* configuration, void* extra,
                                             JexAllocator* allocator) {
  // Builds a room around a membership the caller already has and puts it in handle. The handle is
  // made empty before any later step can fail, so after a failure it holds no room. The caller
  // keeps its own reference to the membership.
  if (handle == nullptr) return nullptr;
  JexSharedPtrConstructDefault(handle);
  if (allocator == nullptr) return nullptr;
  JexRoomImpl* room = static_cast<JexRoomImpl*>(JexAllocatorAllocate(allocator, sizeof(JexRoomImpl)));
  if (room == nullptr) return nullptr;
  if (JexRoomImplConstruct(room, user, membership, flag, configuration, extra, allocator) ==
      nullptr) {
    // JexRoomImplConstruct has already undone its own steps, so only the memory is freed here.
    // Calling JexRoomImplDestruct as well would take the parts apart twice.
    JexAllocatorDeallocate(allocator, room, sizeof(JexRoomImpl));
    return nullptr;
  }
  if (JexSharedPtrConstruct(handle, room, allocator, ImplDeleter) == nullptr) {
    // At this point the room is complete but no shared pointer owns it, so it needs the full
    // destruction that ImplDeleter would otherwise perform.
    JexRoomImplDestruct(room);
    JexAllocatorDeallocate(allocator, room, sizeof(JexRoomImpl));
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  // The room refers to itself weakly. A strong reference would keep its own count above zero, and
  // the room would never be freed.
  JexWeakPtrConstructFromShared(&room->self, handle);
  return handle;
}

bool JexRoomBuildForUser(JexUser* user, JexRoomMembershipHandle* membership, int32_t flag,
                         const JexResourceManagerParameters* parameters, JexSharedPtr* room) {
  // The test of user comes first because the allocator is read from it. With a null user the room
  // handle is left untouched, not made empty.
  return user != nullptr && JexRoomConstructWithMembership(room, user, membership, flag, parameters,
                                                           nullptr, user->allocator) != nullptr;
}

JexSharedPtr* JexRoomConstruct(JexSharedPtr* handle, JexUser* user, const JexString* roomId,
                               const JexRoomProperties* initial, int32_t createValue, int32_t flag,
                               const void* configuration, void* extra, JexAllocator* allocator) {
  // Creates a new membership and builds the room on it. The reference from JexUserCreateMembership
  // is released at the end in either case: a room that was built holds its own, and a failed one
  // needs none.
  if (handle == nullptr) return nullptr;
  JexSharedPtrConstructDefault(handle);
  JexRoomMembershipHandle* membership = JexUserCreateMembership(user, roomId, createValue);
  if (membership == nullptr) return nullptr;
  JexSharedPtr* result = JexRoomConstructWithMembership(handle, user, membership, flag,
                                                        configuration, extra, allocator);
  if (result != nullptr && membership->table != nullptr &&
      membership->table->SetInitialProperties != nullptr) {
    // The properties are given only once the room exists and its listener is attached, and before
    // this function drops its reference to the membership. A failed construction skips them.
    membership->table->SetInitialProperties(membership, initial);
  }
  JexRoomMembershipRelease(membership);
  return result;
}

JexSharedPtr* JexRoomConstructExisting(JexSharedPtr* handle, JexUser* user, const JexString* room,
                                       int32_t flag, const void* configuration, void* extra,
                                       JexAllocator* allocator) {
  // Differs from JexRoomConstruct in that it opens the membership of a known room and gives it no
  // initial properties. The references are handled in the same way.
  if (handle == nullptr) return nullptr;
  JexSharedPtrConstructDefault(handle);
  JexRoomMembershipHandle* membership = JexUserOpenMembership(user, room);
  if (membership == nullptr) return nullptr;
  JexSharedPtr* result = JexRoomConstructWithMembership(handle, user, membership, flag,
                                                        configuration, extra, allocator);
  JexRoomMembershipRelease(membership);
  return result;
}

// ---- Membership life cycle

void JexRoomLeft(JexRoomImpl* room, int32_t reason) {
  JexSharedPtr token;
  {
    Lock lock(room);
    int32_t previous = room->membershipState;
    // The first reason stays. If a removal with reason 2 has stored 3, a later JexRoomTerminate,
    // which passes 0, finds the state already Left and RoomExited still reports 3.
    if (previous != JEX_ROOMMEMBERSHIP_Left) room->exitReason = reason;
    room->membershipState = JEX_ROOMMEMBERSHIP_Left;
    room->roomState = JEX_ROOMSTATE_Out;
    // Only a joined room has anything to tear down. After None or Left there is nothing to
    // release, and after Joining the token still belongs to RoomOnJoinResult, which sees the
    // changed state and releases it.
    if (previous != JEX_ROOMMEMBERSHIP_Joined) return;
  }
  JexTimeoutTimerStop(&room->sessionWatchdog);
  JexTimeoutTimerStop(&room->membershipWatchdog);
  JexRoomDropParticipants(room);
  // Media does not outlive the membership: its token holds the membership
  // token, so media left running would hold RoomExited back past a new
  // join and its RoomEntered.
  JexRoomMediaStopped(room, 3);
  {
    Lock lock(room);
    // The reference is moved: the struct is copied as it is and the room's field is made empty, so
    // the count does not change. The release can then wait until the lock is given up, which
    // DoDisconnect needs.
    token = room->membershipToken;
    JexSharedPtrConstructDefault(&room->membershipToken);
  }
  JexSharedPtrDestruct(&token);  // RoomExited once no one else holds it
}

void JexRoomTerminate(const JexSharedPtr* handle) {
  // Ends the room for good while handles to it may remain. The media hook and watchdogs are
  // stopped first, then media and membership are brought down, then the membership is terminated,
  // and last the media session is stopped.
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  {
    Lock lock(room);
    room->roomState = JEX_ROOMSTATE_Leaving;
  }
  __atomic_store_n(&room->mediaSession->onProcessMedia, nullptr, __ATOMIC_RELEASE);
  JexTimeoutTimerStop(&room->sessionWatchdog);
  JexTimeoutTimerStop(&room->membershipWatchdog);
  // JexRoomLeft stops media only for a joined room, so it is stopped here for the other states.
  // For a joined room the call is made again inside JexRoomLeft.
  JexRoomMediaStopped(room, 3);
  // This sets roomState from Leaving to Out, and for a joined room it drops the room's token.
  // RoomExited may still come later if an event being raised holds a copy.
  JexRoomLeft(room, 0);
  if (auto f = JEX_ROOM_MEMBERSHIP(room, Terminate)) f(room->membership);
  JexClientMediaSessionStop(room->mediaSession);
  // The watchdogs run on the user's timers, and the owner terminates the
  // room while its user lives; a holder may keep the room past the user
  // (a framework event still on its stack), so they let go of those timers
  // now and stay off.
  for (JexTimeoutTimer* watchdog : {&room->sessionWatchdog, &room->membershipWatchdog}) {
    JexTimeoutTimerDisable(watchdog);
    JexTimerDestruct(&watchdog->timer);
  }
}

bool JexRoomEnter(const JexSharedPtr* handle, const void* argument) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  {
    Lock lock(room);
    // Only Left is reset. Without this RoomOnJoinResult would find a state other than None and
    // return before raising RoomEntered. The reset comes before Join is called, so it is in place
    // however soon the result arrives.
    if (room->membershipState == JEX_ROOMMEMBERSHIP_Left) {
      room->membershipState = JEX_ROOMMEMBERSHIP_None;
    }
  }
  auto f = JEX_ROOM_MEMBERSHIP(room, Join);
  // True means only that the membership accepted the request. Whether the room was entered is told
  // later through RoomEntered or EnterFailed.
  return f != nullptr && f(room->membership, argument);
}

bool JexRoomLeave(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  Lock lock(room);
  // A room that is In passes the request to the membership, with the lock given up first. During a
  // transaction the request is only noted by moving to WaitLeave, which still counts as success.
  // In the other states, including WaitLeave itself, the answer is false.
  switch (room->roomState) {
    case JEX_ROOMSTATE_In: {
      lock.Leave();
      auto f = JEX_ROOM_MEMBERSHIP(room, Leave);
      return f != nullptr && f(room->membership);
    }
    case JEX_ROOMSTATE_WaitTransaction:
      room->roomState = JEX_ROOMSTATE_WaitLeave;
      return true;
    default:
      return false;
  }
}

void JexRoomSetUserData(const JexSharedPtr* handle, void* data) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  room->userData.store(data);
}

void* JexRoomGetUserData(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return nullptr;
  return room->userData.load();
}

void* JexRoomGetMembershipObject(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return nullptr;
  auto f = JEX_ROOM_MEMBERSHIP(room, GetObject);
  return f != nullptr ? f(room->membership) : nullptr;
}

bool JexRoomSetMaxAudioSources(const JexSharedPtr* handle, uint32_t count) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  {
    Lock lock(room);
    room->maxAudioSources = count;
    // Before the join result has come, the count is only stored and true is returned;
    // RoomOnJoinResult passes on the value it finds. Once joined, the new count goes to the
    // membership directly, outside the lock.
    if (room->membershipState != JEX_ROOMMEMBERSHIP_Joined) return true;
  }
  auto f = JEX_ROOM_MEMBERSHIP(room, SetMaxAudioSources);
  return f != nullptr && f(room->membership, count);
}

void JexRoomSetRoomOption(const JexSharedPtr* handle, int32_t value) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  if (auto f = JEX_ROOM_MEMBERSHIP(room, SetRoomOption)) f(room->membership, value);
}

void JexRoomSetLocalRendererMode(const JexSharedPtr* handle, int32_t value) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  if (auto f = JEX_ROOM_MEMBERSHIP(room, SetLocalRendererMode)) f(room->membership, value);
}

// ---- Per-room callback setters

#define ROOM_SETTER(name, field)                                                  \
  void name(const JexSharedPtr* handle, decltype(JexRoomCallbacks::field) f) {   \
    JexRoomImpl* room = JexRoomImplOf(handle);                                    \
    if (room == nullptr) return;                                                  \
    Lock lock(room);                                                              \
    room->callbacks.field = f;                                                    \
  }
// Each line defines one setter whose parameter type is taken from the callback field, so the two
// cannot drift apart. Setting null turns the event off, since the listener entries for these seven
// fields test for null before they call.
ROOM_SETTER(JexRoomSetFavoriteResultCallback, FavoriteResult)
ROOM_SETTER(JexRoomSetDeleteResultCallback, DeleteResult)
ROOM_SETTER(JexRoomSetPropertiesChangedCallback, PropertiesChanged)
ROOM_SETTER(JexRoomSetInviteResultCallback, InviteResult)
ROOM_SETTER(JexRoomSetOwnerIdReceivedCallback, OwnerIdReceived)
ROOM_SETTER(JexRoomSetPresenterChangedCallback, PresenterChanged)
ROOM_SETTER(JexRoomSetRaisedHandsCallback, RaisedHands)

// ---- Watchdog expiry

void JexRoomMembershipWatchdogExpired(JexRoomImpl* room) {
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_WARNING(CAT, "Membership expired");
  // The second argument tells the owner which watchdog expired: 0 for the membership, 1 for the
  // session. Neither expiry changes the room's state or leaves the room; what follows is the
  // owner's decision.
  if (auto f = JEX_ROOM_EVENT(room, WatchdogExpired)) f(&s.handle, 0, EventData(room));
}

void JexRoomSessionWatchdogExpired(JexRoomImpl* room) {
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_WARNING(CAT, "Session expired");
  if (auto f = JEX_ROOM_EVENT(room, WatchdogExpired)) f(&s.handle, 1, EventData(room));
}

// ---- Names for the log

const char* JexRoomStateName(int32_t state) {
  // Indexed by the state's value, so the names must stand in the order of the constants' numbers.
  // The bound in the return is written separately and has to change with the table, or a new state
  // is logged as Unknown.
  static const char* const names[] = {"JEX_ROOMSTATE_Out", "JEX_ROOMSTATE_In",
                                      "JEX_ROOMSTATE_WaitTransaction", "JEX_ROOMSTATE_WaitLeave",
                                      "JEX_ROOMSTATE_Leaving"};
  return state >= 0 && state < 5 ? names[state] : "Unknown";
}

const char* JexRoomMediaStateName(int32_t state) {
  static const char* const names[] = {"Disabled", "WaitPrelims", "WaitStart", "Enabling",
                                      "Enabled",  "Disabling",   "IceFailed", "Resetting"};
  // The range test covers negative values as well, so a corrupt or newer state gives a printable
  // name instead of a read outside the table.
  return state >= 0 && state < 8 ? names[state] : "Unknown";
}

const char* JexRoomReflectorStateName(int32_t state) {
  static const char* const names[] = {"Idle", "Acquiring", "Acquired"};
  return state >= 0 && state < 3 ? names[state] : "Unknown";
}

const char* JexRoomConnectionStateName(int32_t state) {
  static const char* const names[] = {"Idle", "Gathering", "Gathered"};
  return state >= 0 && state < 3 ? names[state] : "Unknown";
}

#undef CAT
#undef LISTENER_ROOM
#undef ROOM_SETTER
