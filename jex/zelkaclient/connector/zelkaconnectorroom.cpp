// Room operations through the connector: room lock and PIN, recording,
// raised hands and chat. Each runs on a strong copy of the current room
// taken under the connector lock, so that a disconnect on another thread
// cannot release the room underneath; an operation with a result holds its
// callback in a one-shot slot until the room's result relay delivers it.
#include "jex/zelkaclient/connector/zelkaconnectorroom.h"
#include "jex/zelkaclient/connector/zelkaroomconnector.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroominvite.h"
#include "jex/zelkaclient/room/zelkaroommoderation.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserinvitations.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

namespace {

// Printing a null pointer with %s is undefined, so optional texts from the application pass
// through here before they reach a log line. The hand operations also use it to send a null
// request id as an empty text.
const char* TextOf(const char* text) { return text != nullptr ? text : ""; }

// The common road of an operation with a result: guard, slot, a strong copy
// of the target (the room or the user) taken by present, call; the slot is
// given back when nothing was sent.
template <typename Send>
bool ClaimAndSend(ZelkaConnector* c, const char* caller, int32_t slot, void* callback,
                  const char* waiting, bool (*present)(ZelkaConnector*, JexSharedVoidPtr*),
                  Send send) {
  // Both guards come before the claim, so a call refused here has no slot to give back.
  if (!ZelkaConnectorInConnectedState(c, caller)) return false;
  // A null in a slot means that nobody is waiting, so a null callback could not hold its slot and
  // is refused.
  if (callback == nullptr) {
    JEX_LOG_ERROR(ZelkaConnectorGetLogCategory(), "%s: no result callback", caller);
    return false;
  }
  // The slot is filled before the request goes out, because the answer may arrive on another
  // thread before send returns and its relay must find the callback. When the claim fails the slot
  // is left alone: what is in it belongs to an earlier call.
  if (!ZelkaConnectorClaimOneShot_(c, slot, callback, waiting)) return false;
  JexSharedVoidPtr target;
  // send runs only when present has delivered a copy, so the lambdas passed in need no null test
  // for the room or user handle itself.
  bool sent = present(c, &target) && send(&target);
  if (!sent) ZelkaConnectorReleaseOneShot_(c, slot, callback);
  // The target is destructed on success and failure alike. A present function must therefore leave
  // it in a state that can be destructed even when it returns false, as UserPresent does by
  // constructing it empty again.
  JexSharedVoidPtrDestruct(&target);
  return sent;
}

// The form for operations on the room; AskUser is its counterpart for the user. The handle given
// to send is the local copy, valid until send returns.
template <typename Send>
bool WithResult(ZelkaConnector* c, const char* caller, int32_t slot, void* callback,
                const char* waiting, Send send) {
  return ClaimAndSend(c, caller, slot, callback, waiting, &ZelkaConnectorRoomPresent_, send);
}

// No slot is involved, so true says only that the room's function accepted the call. Whatever the
// room answers later does not come back through this path.
template <typename Send>
bool WithoutResult(ZelkaConnector* c, const char* caller, Send send) {
  if (!ZelkaConnectorInConnectedState(c, caller)) return false;
  JexSharedVoidPtr room;
  bool sent = ZelkaConnectorRoomPresent_(c, &room) && send(&room);
  JexSharedVoidPtrDestruct(&room);
  return sent;
}

// Delivers a room result to the slot's callback once and frees the slot.
void DeliverResult(const JexSharedVoidPtr* room, int32_t slot, int32_t result) {
  JexSharedVoidPtr self;
  // Without a connector behind the room there is no one to tell. The early return skips the
  // release because nothing was obtained.
  if (!ZelkaConnectorConstructFromHandleFromRoom(&self, room)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  // Reading and emptying the slot is one atomic step. If two answers arrive together, one gets the
  // callback and the other gets null, so the application is called at most once. The slot is also
  // empty before the application's code is invoked.
  void* callback = c->oneShot[slot].exchange(nullptr);
  if (callback != nullptr)
    zelkaapi::CallApp(reinterpret_cast<ZelkaConnectorOnModerationResult>(callback), &self, result);
  // The reference obtained above is given back even when the slot was empty, as after
  // ZelkaConnectorUnraiseHand.
  ZelkaExecutorReleaseHeld(&self);
}

// The room's answer carries the room and a result but not which slot is waiting. That is why each
// operation has a relay of its own: the function that is called names the slot.
void FromRoomOnLockRoomResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_LockRoom,
                ZelkaConnectorModerationResultFromRoom(result));
}
void FromRoomOnUnlockRoomResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_UnlockRoom,
                ZelkaConnectorModerationResultFromRoom(result));
}
void FromRoomOnSetRoomPinResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_SetRoomPin,
                ZelkaConnectorModerationResultFromRoom(result));
}
void FromRoomOnRemoveRoomPinResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_RemoveRoomPin,
                ZelkaConnectorModerationResultFromRoom(result));
}
void FromRoomOnStartRecordingResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_StartRecording,
                ZelkaConnectorModerationResultFromRoom(result));
}
void FromRoomOnStopRecordingResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_StopRecording,
                ZelkaConnectorModerationResultFromRoom(result));
}
void FromRoomOnPauseRecordingResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_PauseRecording,
                ZelkaConnectorModerationResultFromRoom(result));
}
void FromRoomOnResumeRecordingResultCallback_(const JexSharedVoidPtr* room, int32_t result) {
  DeliverResult(room, ZELKA_CONNECTORONESHOT_ResumeRecording,
                ZelkaConnectorModerationResultFromRoom(result));
}
// The hand state goes to the application as the room gave it. It is not a moderation result and
// must not pass through ZelkaConnectorModerationResultFromRoom.
void FromRoomOnRaiseHandResponseCallBack(const JexSharedVoidPtr* room, int32_t handState) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Hand raise response callback, handState : %d",
               (int)handState);
  DeliverResult(room, ZELKA_CONNECTORONESHOT_RaiseHand, handState);
}

// An operation whose only argument after the room is its result relay.
using SimpleOp = bool (*)(const JexSharedVoidPtr*, ZelkaConnectorRoomResult);

// The slot, op and relay passed in must belong to the same operation. With another operation's
// relay, the answer would empty that one's slot, while this callback would stay waiting and block
// every later call of its own operation.
bool Simple(ZelkaConnector* c, const char* caller, int32_t slot,
            ZelkaConnectorOnModerationResult callback, const char* waiting, SimpleOp op,
            ZelkaConnectorRoomResult relay) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", caller);
  // Capturing by reference is enough, since the lambda is run and finished before WithResult
  // returns.
  return WithResult(c, caller, slot, reinterpret_cast<void*>(callback), waiting,
                    [&](const JexSharedVoidPtr* room) { return op(room, relay); });
}

}  // namespace

// Translates the room's result numbers into the connector's, which are ordered differently. The
// input is the index: 0 and 1 stay, 2 becomes 6, 3 to 6 become 2 to 5, 7 becomes 11 and 8 becomes
// 12.
int32_t ZelkaConnectorModerationResultFromRoom(int32_t result) {
  static const int32_t kTable[] = {0, 1, 6, 2, 3, 4, 5, 11, 12};
  // The range test protects the table read. A number outside 0 to 8 gives 11, the same as a room
  // result of 7, so the application cannot tell the two apart. The bound 8 must move with the
  // table's length.
  if (result < 0 || result > 8) return 11;
  return kTable[result];
}

// The full round trip, as for the other simple operations: the callback waits in the LockRoom
// slot, ZelkaRoomLockRoom gets the relay, and a room answer of 3 reaches the callback as 2. A
// false return means that nothing was sent and the callback will not be called for this request.
bool ZelkaConnectorLockRoom(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_LockRoom, callback,
                "Waiting for previous call response for lock room.", &ZelkaRoomLockRoom,
                &FromRoomOnLockRoomResultCallback_);
}

bool ZelkaConnectorUnlockRoom(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_UnlockRoom, callback,
                "Waiting for previous call response for unlock room.", &ZelkaRoomUnlockRoom,
                &FromRoomOnUnlockRoomResultCallback_);
}

bool ZelkaConnectorRemoveRoomPIN(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_RemoveRoomPin, callback,
                "Waiting for previous call response for remove room pin.", &ZelkaRoomRemoveRoomPIN,
                &FromRoomOnRemoveRoomPinResultCallback_);
}

bool ZelkaConnectorStopRecording(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_StopRecording, callback,
                "Waiting for previous call response for stop recording.", &ZelkaRoomStopRecording,
                &FromRoomOnStopRecordingResultCallback_);
}

bool ZelkaConnectorPauseRecording(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_PauseRecording, callback,
                "Waiting for previous call response for pause recording.", &ZelkaRoomPauseRecording,
                &FromRoomOnPauseRecordingResultCallback_);
}

bool ZelkaConnectorResumeRecording(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_ResumeRecording, callback,
                "Waiting for previous call response for resume recording.",
                &ZelkaRoomResumeRecording, &FromRoomOnResumeRecordingResultCallback_);
}

bool ZelkaConnectorSetRoomPIN(ZelkaConnector* c, const char* pin,
                              ZelkaConnectorOnModerationResult callback) {
  // The PIN itself is never logged.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, roomPIN length: %zu", __func__,
               pin != nullptr ? strlen(pin) : (size_t)0);
  // A null PIN is refused before the state is checked or a slot claimed. An empty PIN is not null
  // and goes on to the room; taking a PIN away has its own operation, ZelkaConnectorRemoveRoomPIN.
  if (pin == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s: no room PIN", __func__);
    return false;
  }
  return WithResult(
      c, __func__, ZELKA_CONNECTORONESHOT_SetRoomPin, reinterpret_cast<void*>(callback),
      "Waiting for previous call response for set room pin.", [&](const JexSharedVoidPtr* room) {
        // The room takes its texts as framework strings.
        ZelkaConnectorRoomText text(pin);
        // The framework string lives only for this call. If it could not be built, the lambda
        // returns false and ClaimAndSend gives the slot back, so the application can try again.
        return text.ok && ZelkaRoomSetRoomPIN(room, &text, &FromRoomOnSetRoomPinResultCallback_);
      });
}

bool ZelkaConnectorStartRecording(ZelkaConnector* c, const char* prefix,
                                  ZelkaConnectorOnModerationResult callback) {
  // The word "default" is for the log only; the room receives the null prefix itself.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, recordingProfilePrefix : %s", __func__,
               prefix != nullptr ? prefix : "default");
  return WithResult(
      c, __func__, ZELKA_CONNECTORONESHOT_StartRecording, reinterpret_cast<void*>(callback),
      "Waiting for previous call response for start recording.", [&](const JexSharedVoidPtr* room) {
        // The prefix is passed as the application's own pointer, without a framework string in
        // between, so there is no copy here that could fail.
        return ZelkaRoomStartRecording(room, prefix, &FromRoomOnStartRecordingResultCallback_);
      });
}

bool ZelkaConnectorRaiseHand(ZelkaConnector* c, ZelkaConnectorOnRaiseHandResponse callback,
                             const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  // The slot is what keeps a second raise from going out while the first is unanswered. It is
  // freed by the room's answer, by a failed send, or by ZelkaConnectorUnraiseHand.
  return WithResult(
      c, __func__, ZELKA_CONNECTORONESHOT_RaiseHand, reinterpret_cast<void*>(callback),
      "hand is already raised, waiting for previous call response",
      [&](const JexSharedVoidPtr* room) {
        ZelkaConnectorRoomText id(TextOf(requestId));
        return id.ok && ZelkaRoomRaiseHand(room, &FromRoomOnRaiseHandResponseCallBack, &id);
      });
}

bool ZelkaConnectorUnraiseHand(ZelkaConnector* c, const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  // The callback of an unanswered raise is dropped before the lowering is sent, and stays dropped
  // even if the sending fails. An answer to the raise that arrives later finds the slot empty and
  // calls nobody.
  c->oneShot[ZELKA_CONNECTORONESHOT_RaiseHand].store(nullptr);
  // Lowering a hand has no callback of its own, so it goes without a slot. The request id is
  // copied to a framework string inside the lambda and lives only for the call.
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    ZelkaConnectorRoomText id(TextOf(requestId));
    return id.ok && ZelkaRoomUnraiseHand(room, &id);
  });
}

bool ZelkaConnectorSendChatMessage(ZelkaConnector* c, const char* message) {
  // The text is judged before the connection state, so null or text that cannot be sent is refused
  // without copying the room handle.
  if (message == nullptr || !ZelkaRoomTextCanBeSent_(message, __func__, "chat line")) return false;
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    return ZelkaRoomSendMessage(room, message);
  });
}

bool ZelkaConnectorSendPrivateChatMessage(ZelkaConnector* c, const JexSharedVoidPtr* participant,
                                          const char* message) {
  // The participant and the message are both required, and the null test comes first because the
  // text check below reads the message.
  if (participant == nullptr || message == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "ZelkaParticipant object is NULL.");
    return false;
  }
  if (!ZelkaRoomTextCanBeSent_(message, __func__, "chat line")) return false;
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    // The room gets the participant's handle here, not its conference id as in Revoke and Silence.
    return ZelkaRoomSendPrivateMessage(room, participant, message);
  });
}

bool ZelkaConnectorReportLocalParticipantOnJoined(ZelkaConnector* c, bool report) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, reportLocalParticipant : %s", __func__,
               report ? "JEX_TRUE" : "JEX_FALSE");
  // This asks for the ready state, not the connected one, since the call only sets a preference on
  // the connector and needs no room.
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  // The flag is written under the connector lock so that code reading it under the same lock sees
  // either the old or the new value, in step with the other fields guarded there.
  JexCriticalSectionEnter(&c->lock);
  c->reportLocalParticipant = report;
  JexCriticalSectionLeave(&c->lock);
  return true;
}

bool ZelkaConnectorAddMessageClass(ZelkaConnector* c, const char* messageClass) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, messageClass : %s", __func__,
               TextOf(messageClass));
  // The guard is looser than for room operations: only a dead or disabling connector is refused,
  // because the class is registered with the endpoint and needs no current room.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The null test stands before the call, so the endpoint is not asked to add a missing class; the
  // caller just gets false.
  return messageClass != nullptr &&
         ZelkaEndpointAddMessageClass(ZelkaConnectorEndpoint_(c), messageClass);
}

// ---------------------------------------------------------------------------
// Moderation.

namespace {

const char kNoParticipant[] = "ZelkaParticipant object is NULL.";
const char kNoContact[] = "ZelkaContactInfo object is NULL.";

// For log lines only. A null participant gets a readable text of its own, which lets callers log
// the request before Moderate refuses it.
const char* NameOf(const JexSharedVoidPtr* participant) {
  if (participant == nullptr) return "No Participant";
  const char* name = ZelkaParticipantGetName(participant);
  return name != nullptr ? name : "";
}

using Text = ZelkaConnectorRoomText;

// The participant's conference id, which the room sends where it names a
// participant (false for an unknown handle).
bool ParticipantId(const JexSharedVoidPtr* participant, const char** id) {
  *id = participant != nullptr ? ZelkaParticipantGetConferenceId_(participant) : nullptr;
  // An empty id is treated like a missing one, so a request meant for one participant does not go
  // out without naming anybody. The caller may use *id only when this returns true.
  return *id != nullptr && (*id)[0] != '\0';
}

// The room's role-change request: role 0 moderator, 1 participant; pin
// null: no authorization.
bool RequestRoleChange(const JexSharedVoidPtr* room, int32_t role, const char* pin,
                       const char* requestId, ZelkaRoomOnRequestRoleChangeResult result) {
  // The request id travels with the request and comes back with the answer, where
  // FromRoomOnRoleChangeResultCallback_ uses it to find the right slot.
  Text id(requestId);
  ZelkaRoleAuthorization authorization;
  // The id is tested first, so on either failure no authorization has been built and returning
  // directly leaks nothing.
  if (!id.ok ||
      ZelkaRoleAuthorizationConstructDefault(&authorization, JexMemoryGetAllocator()) == nullptr)
    return false;
  bool ok = true;
  // hasPassCode is set together with the text. A failed copy is remembered in ok instead of
  // returning at once, so that the destruct at the end still runs.
  if (pin != nullptr) {
    authorization.hasPassCode = true;
    ok = JexStringAssignCStr(&authorization.passCode, pin) != nullptr;
  }
  // Without a PIN the room gets a null authorization, not an empty one. With a PIN it gets a
  // pointer to the local object, which is destructed right after the call.
  ok = ok && ZelkaRoomRequestRoleChange(room, role, pin != nullptr ? &authorization : nullptr,
                                        result, &id);
  ZelkaRoleAuthorizationDestruct(&authorization);
  return ok;
}

const char* Flag(bool value) { return value ? "JEX_TRUE" : "JEX_FALSE"; }

// A participant the operation needs: refused (logged) when null.
bool Given(const JexSharedVoidPtr* participant) {
  if (participant != nullptr) return true;
  JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s", kNoParticipant);
  return false;
}

// An operation without a result of its own (the room answers through the
// moderation-result family): guard, the participant when it needs one,
// room copy, call.
template <typename Send>
bool Moderate(ZelkaConnector* c, const char* caller, bool needsParticipant,
              const JexSharedVoidPtr* participant, Send send) {
  // The state is tested before the participant, so a call made while not connected is refused for
  // that reason even if its participant is null too. WithoutResult tests the state again just
  // before it takes the room copy.
  if (!ZelkaConnectorInConnectedState(c, caller)) return false;
  if (needsParticipant && !Given(participant)) return false;
  return WithoutResult(c, caller, send);
}

// The user handle, copied under the lock while a connect holds a login.
bool UserPresent(ZelkaConnector* c, JexSharedVoidPtr* user) {
  // The handle is made empty first, because the chain below may stop before the copy and the
  // caller destructs it in any case.
  JexSharedVoidPtrConstructDefault(user);
  JexCriticalSectionEnter(&c->lock);
  // The range test relies on the order of the state values: each state from EstablishingConnection
  // through Connected counts as holding a login. A state added between those two would be accepted
  // here as well.
  int32_t state = c->state.load();
  // The handle is tested and copied under one hold of the lock. Were the lock released in between,
  // a disconnect could clear c->user after the test.
  bool present = state >= ZELKA_CONNECTORSTATE_EstablishingConnection &&
                 state <= ZELKA_CONNECTORSTATE_Connected && c->user.object != nullptr &&
                 JexSharedVoidPtrConstructCopy(user, &c->user) != nullptr;
  JexCriticalSectionLeave(&c->lock);
  // Makes the handle empty again after a refused or failed copy, so that the destruct in
  // ClaimAndSend has nothing to release.
  if (!present) JexSharedVoidPtrConstructDefault(user);
  return present;
}

// A user query with a result: the same road over the user.
template <typename Send>
bool AskUser(ZelkaConnector* c, const char* caller, int32_t slot, void* callback,
             const char* waiting, Send send) {
  // ClaimAndSend still applies its connected-state guard first, so although UserPresent accepts a
  // connection being established, a query through here needs more than that.
  return ClaimAndSend(c, caller, slot, callback, waiting, &UserPresent, send);
}

// A one-shot answer of the room: the slot's callback, taken once, called
// with the connector.
template <typename Callback, typename Deliver>
void AnswerFromRoom(const JexSharedVoidPtr* room, int32_t slot, Deliver deliver) {
  // Like DeliverResult, but for callbacks with other parameters: the caller supplies the type and
  // the code that makes the call. deliver runs before this returns, so it may capture the relay's
  // arguments by reference.
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromRoom(&self, room)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  // A slot holds an untyped pointer, so Callback must be the very type that the matching operation
  // stored in it. The compiler cannot check this pairing.
  auto callback = reinterpret_cast<Callback>(c->oneShot[slot].exchange(nullptr));
  if (callback != nullptr) deliver(&self, callback);
  ZelkaExecutorReleaseHeld(&self);
}

// The same steps as AnswerFromRoom, with the connector found through the user's handle. The
// release below is needed only after a successful lookup.
template <typename Callback, typename Deliver>
void AnswerFromUser(const JexSharedVoidPtr* user, int32_t slot, Deliver deliver) {
  JexSharedVoidPtr self;
  if (!ZelkaConnectorConstructFromHandleFromUser(&self, user)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  auto callback = reinterpret_cast<Callback>(c->oneShot[slot].exchange(nullptr));
  if (callback != nullptr) deliver(&self, callback);
  ZelkaExecutorReleaseHeld(&self);
}

void FromRoomOnRequestModeratorRoleResultCallback_(const JexSharedVoidPtr* room, int32_t result,
                                                   const JexString*) {
  // Role changes use their own translation, not the moderation table: a room result of 3 reaches
  // the callback as 11 here, while the table would have made it 2.
  AnswerFromRoom<ZelkaConnectorOnModerationResult>(
      room, ZELKA_CONNECTORONESHOT_RequestModeratorRole,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnModerationResult f) {
        zelkaapi::CallApp(f, self, ZelkaConnectorRoleChangeResultFromRoom(result));
      });
}

void FromRoomOnRemoveModeratorRoleResultCallback_(const JexSharedVoidPtr* room, int32_t result,
                                                  const JexString*) {
  // Giving up the role has a slot separate from asking for it, so each of the two requests can
  // have a callback waiting at the same time.
  AnswerFromRoom<ZelkaConnectorOnModerationResult>(
      room, ZELKA_CONNECTORONESHOT_RemoveModeratorRole,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnModerationResult f) {
        zelkaapi::CallApp(f, self, ZelkaConnectorRoleChangeResultFromRoom(result));
      });
}

// The room keeps one role-change callback, the latest request's; both
// role requests go out with their own request id, and the answer is handed
// to the request it names.
const char kRequestRoleId[] = "RequestModeratorRole";
const char kRemoveRoleId[] = "RemoveModeratorRole";

// This one relay serves both role requests. An answer named "RemoveModeratorRole" is passed to the
// remove relay and empties only that slot; a request still waiting for the moderator role is not
// disturbed.
void FromRoomOnRoleChangeResultCallback_(const JexSharedVoidPtr* room, int32_t result,
                                         const JexString* requestId) {
  // Both the string object and its text may be null. Either becomes an empty id, which matches
  // neither request and ends in the warning.
  const char* id = requestId != nullptr ? TextOf(requestId->text) : "";
  if (strcmp(id, kRequestRoleId) == 0)
    FromRoomOnRequestModeratorRoleResultCallback_(room, result, requestId);
  else if (strcmp(id, kRemoveRoleId) == 0)
    FromRoomOnRemoveModeratorRoleResultCallback_(room, result, requestId);
  else
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(),
                    "Role change result for an unknown request : %s", id);
}

// The invitee's id is handed on beside the translated result, so the application can tell whom the
// answer is about. Only one invitation's callback can wait at a time.
void FromRoomOnInviteResultCallback_(const JexSharedVoidPtr* room, const JexString* inviteeId,
                                     int32_t result) {
  AnswerFromRoom<ZelkaConnectorOnInviteResult>(
      room, ZELKA_CONNECTORONESHOT_InviteParticipant,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnInviteResult f) {
        zelkaapi::CallApp(f, self, inviteeId, ZelkaConnectorInviteResultFromRoom(result));
      });
}

void FromUserOnRecordingServiceProfilesCallback_(JexSharedVoidPtr* user,
                                                 const JexVector<JexString>* profiles,
                                                 const JexVector<JexString>* prefixes,
                                                 int32_t result) {
  // Both lists are passed through as the user's own vectors. They are not copied here, so an
  // application that wants to keep them has to copy them during its callback.
  AnswerFromUser<ZelkaConnectorOnGetRecordingServiceProfiles>(
      user, ZELKA_CONNECTORONESHOT_RecordingServiceProfiles,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnGetRecordingServiceProfiles f) {
        zelkaapi::CallApp(f, self, profiles, prefixes, ZelkaConnectorRecordingProfilesResultFromUser(result));
      });
}

void FromUserOnSearchUsersResultCallback_(JexSharedVoidPtr* user, const JexString* requestText,
                                          int32_t start, ZelkaUserSearchResult result,
                                          const JexVector<ZelkaContactInfo>* contacts,
                                          JexSizeT numRecords) {
  AnswerFromUser<ZelkaConnectorOnSearchUsers>(
      user, ZELKA_CONNECTORONESHOT_SearchUsers,
      [&](const JexSharedVoidPtr* self, ZelkaConnectorOnSearchUsers f) {
        // The contacts as an array of record pointers; the count is the
        // array's own, whatever total the directory reports.
        JexSizeT n = contacts != nullptr ? JexVectorGetSize(contacts) : 0;
        // The array owns nothing but pointers into contacts, and it is gone when this lambda
        // returns. A contact that is needed later must be copied by the application.
        std::vector<const ZelkaContactInfo*> items;
        items.reserve(n);
        for (JexSizeT i = 0; i < n; ++i) items.push_back(contacts->begin + i);
        // The total is never smaller than the count delivered, and is capped to fit 32 bits. With
        // 20 contacts and 135 records reported it is 135; with 20 contacts and 0 reported it is
        // 20.
        uint32_t total = numRecords > n ? (uint32_t)std::min<JexSizeT>(numRecords, UINT32_MAX)
                                        : (uint32_t)n;
        // The values are made presentable for the application: a null request text becomes empty,
        // a negative start becomes 0, and an empty result is given as a null array with a count of
        // 0.
        zelkaapi::CallApp(f, self, requestText != nullptr ? TextOf(requestText->text) : "",
          start < 0 ? 0u : (uint32_t)start, ZelkaConnectorSearchResultFromUser((int32_t)result),
          items.empty() ? nullptr : items.data(), (uint32_t)n, total);
      });
}

}  // namespace

// Results 0 to 2 are the same in both numberings, and 3 becomes 11. Everything else, negative
// numbers included, becomes 12, so the fallback differs from the 11 used for moderation and invite
// results.
int32_t ZelkaConnectorRoleChangeResultFromRoom(ZELKA_ROOMREQUESTROLECHANGERESULT result) {
  if (result >= 0 && result <= 2) return result;
  return result == 3 ? 11 : 12;
}

// The table is indexed by the room's result: 0 to 2 stay, 3 becomes 8, 4 becomes 11, 5 becomes 9,
// 6 becomes 12 and 7 becomes 10. Numbers outside it give 11, as 4 does.
int32_t ZelkaConnectorInviteResultFromRoom(int32_t result) {
  static const int32_t kTable[] = {0, 1, 2, 8, 11, 9, 12, 10};
  if (result < 0 || result > 7) return 11;
  return kTable[result];
}

// The numberings agree from 0 to 6. An unknown value is reported as 2, which is also a regular
// result, so 7 and 2 look alike to the application.
int32_t ZelkaConnectorRecordingProfilesResultFromUser(int32_t result) {
  return result >= 0 && result <= 6 ? result : 2;
}

// Results 0 to 3 pass unchanged and anything else becomes 4, a value that no known result maps to.
int32_t ZelkaConnectorSearchResultFromUser(int32_t result) {
  return result >= 0 && result <= 3 ? result : 4;
}

bool ZelkaConnectorApproveRaisedHand(ZelkaConnector* c, const JexSharedVoidPtr* participant,
                                     const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, participant : %s, requestId : %s",
               __func__, NameOf(participant), TextOf(requestId));
  // The true asks Moderate to refuse a null participant, so the lambda can pass the handle on
  // without a test. The room receives the handle itself, and the request id as a framework string.
  return Moderate(c, __func__, true, participant, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    return id.ok && ZelkaRoomApproveRaisedHand(room, participant, &id);
  });
}

bool ZelkaConnectorDismissRaisedHand(ZelkaConnector* c,
                                     const JexVector<JexSharedPtr>* participants,
                                     const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  // The state is checked here as well as in WithoutResult, so that a missing list is reported only
  // for a connected connector.
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  // An empty list is refused like a null one and does not mean everybody; that is
  // ZelkaConnectorDismissAllRaisedHands.
  if (participants == nullptr || JexVectorGetSize(participants) == 0) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s: no participants", __func__);
    return false;
  }
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    return id.ok && ZelkaRoomDismissRaisedHand(room, participants, &id);
  });
}

bool ZelkaConnectorDismissAllRaisedHands(ZelkaConnector* c, const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  // No participant is involved, so Moderate is told not to require one and the null handle passes.
  return Moderate(c, __func__, false, nullptr, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    return id.ok && ZelkaRoomDismissAllRaisedHands(room, &id);
  });
}

bool ZelkaConnectorStartLectureMode(ZelkaConnector* c, const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  return Moderate(c, __func__, false, nullptr, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    return id.ok && ZelkaRoomStartLectureMode(room, &id);
  });
}

bool ZelkaConnectorStopLectureMode(ZelkaConnector* c, const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  return Moderate(c, __func__, false, nullptr, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    return id.ok && ZelkaRoomStopLectureMode(room, &id);
  });
}

bool ZelkaConnectorSetPresenter(ZelkaConnector* c, const JexSharedVoidPtr* participant,
                                const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, participant %s, requestId : %s",
               __func__, NameOf(participant), TextOf(requestId));
  // The handle is captured by reference and used before Moderate returns, so the caller has to
  // keep it valid only for the length of this call.
  return Moderate(c, __func__, true, participant, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    return id.ok && ZelkaRoomSetPresenter(room, participant, &id);
  });
}

bool ZelkaConnectorRemovePresenter(ZelkaConnector* c, const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  // Unlike setting a presenter, this names no participant; the request id is all that goes with
  // it.
  return Moderate(c, __func__, false, nullptr, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    return id.ok && ZelkaRoomRemovePresenter(room, &id);
  });
}

namespace {

// The common body of the four disable operations. video picks the medium and one picks a single
// participant or the whole room; disable is handed on unchanged, so the same functions also carry
// the request with false.
bool Revoke(ZelkaConnector* c, const char* caller, bool video, bool one,
            const JexSharedVoidPtr* participant, bool disable, const char* requestId) {
  if (one)
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
                 "%s called, participant : %s, disable : %s, requestId : %s", caller,
                 NameOf(participant), Flag(disable), TextOf(requestId));
  else
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, disable : %s, requestId : %s", caller,
                 Flag(disable), TextOf(requestId));
  // one doubles as Moderate's demand for a participant: for a single target a null handle is
  // refused there, and for the whole room null is expected.
  return Moderate(c, caller, one, participant, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    if (!id.ok) return false;
    // The branch for everybody returns before the participant is looked at, which it must, since
    // the handle is null in that case.
    if (!one)
      return video ? ZelkaRoomRevokeVideoForAll(room, disable, &id)
                   : ZelkaRoomRevokeAudioForAll(room, disable, &id);
    const char* who;
    // The room wants the conference id as a framework string here. A participant without one ends
    // the call before anything is sent.
    if (!ParticipantId(participant, &who)) return false;
    Text whom(who);
    return whom.ok && (video ? ZelkaRoomRevokeVideoForParticipant(room, &whom, disable, &id)
                             : ZelkaRoomRevokeAudioForParticipant(room, &whom, disable, &id));
  });
}

// Built like Revoke, but it calls the room's silence requests, which take no disable value. The
// order is the same: request id first, then the branch for everybody, then the participant's id.
bool Silence(ZelkaConnector* c, const char* caller, bool video, bool one,
             const JexSharedVoidPtr* participant, const char* requestId) {
  if (one)
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, participant : %s, requestId : %s",
                 caller, NameOf(participant), TextOf(requestId));
  else
    JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", caller,
                 TextOf(requestId));
  return Moderate(c, caller, one, participant, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    if (!id.ok) return false;
    if (!one)
      return video ? ZelkaRoomRequestVideoSilenceForAll(room, &id)
                   : ZelkaRoomRequestAudioSilenceForAll(room, &id);
    const char* who;
    if (!ParticipantId(participant, &who)) return false;
    Text whom(who);
    return whom.ok && (video ? ZelkaRoomRequestVideoSilenceForParticipant(room, &whom, &id)
                             : ZelkaRoomRequestAudioSilenceForParticipant(room, &whom, &id));
  });
}

}  // namespace

bool ZelkaConnectorDisableAudioForAll(ZelkaConnector* c, bool disable, const char* requestId) {
  // The two literal flags are video and one, in that order: false, false is audio for everybody.
  // Swapping them still compiles but would mean video for everybody or audio for one in the mixed
  // cases.
  return Revoke(c, __func__, false, false, nullptr, disable, requestId);
}
bool ZelkaConnectorDisableAudioForParticipant(ZelkaConnector* c,
                                              const JexSharedVoidPtr* participant, bool disable,
                                              const char* requestId) {
  return Revoke(c, __func__, false, true, participant, disable, requestId);
}
bool ZelkaConnectorDisableVideoForAll(ZelkaConnector* c, bool disable, const char* requestId) {
  return Revoke(c, __func__, true, false, nullptr, disable, requestId);
}
bool ZelkaConnectorDisableVideoForParticipant(ZelkaConnector* c,
                                              const JexSharedVoidPtr* participant, bool disable,
                                              const char* requestId) {
  return Revoke(c, __func__, true, true, participant, disable, requestId);
}
bool ZelkaConnectorDisableAudioSilenceForAll(ZelkaConnector* c, const char* requestId) {
  // Goes through Silence and not Revoke, so the application has no flag to pass; the room is sent
  // a request for audio silence.
  return Silence(c, __func__, false, false, nullptr, requestId);
}
bool ZelkaConnectorDisableAudioSilenceForParticipant(ZelkaConnector* c,
                                                     const JexSharedVoidPtr* participant,
                                                     const char* requestId) {
  return Silence(c, __func__, false, true, participant, requestId);
}
bool ZelkaConnectorDisableVideoSilenceForAll(ZelkaConnector* c, const char* requestId) {
  return Silence(c, __func__, true, false, nullptr, requestId);
}
bool ZelkaConnectorDisableVideoSilenceForParticipant(ZelkaConnector* c,
                                                     const JexSharedVoidPtr* participant,
                                                     const char* requestId) {
  return Silence(c, __func__, true, true, participant, requestId);
}

bool ZelkaConnectorDropParticipant(ZelkaConnector* c, const JexSharedVoidPtr* participant,
                                   const char* reason) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, participant : %s, reason : %s", __func__,
               NameOf(participant), TextOf(reason));
  return Moderate(c, __func__, true, participant, [&](const JexSharedVoidPtr* room) {
    // The boot goes out as (participant id, reason, "").
    Text why(reason), empty("");
    const char* who;
    // All texts are checked before the call, so a request is not sent with a missing reason or
    // without a participant id. The id is looked up last, once the other two texts are known to be
    // good.
    if (!why.ok || !empty.ok || !ParticipantId(participant, &who)) return false;
    Text whom(who);
    return whom.ok && ZelkaRoomBootParticipant(room, &whom, &why, &empty);
  });
}

bool ZelkaConnectorDropAllParticipants(ZelkaConnector* c, const char* reason) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, reason : %s", __func__, TextOf(reason));
  // Needs no participant, so the conference id lookup of ZelkaConnectorDropParticipant falls away
  // and only the reason can stop the call.
  return Moderate(c, __func__, false, nullptr, [&](const JexSharedVoidPtr* room) {
    // The boot goes out as (reason, "").
    Text why(reason), empty("");
    return why.ok && empty.ok && ZelkaRoomBootAllParticipants(room, &why, &empty);
  });
}

bool ZelkaConnectorRequestModeratorRole(ZelkaConnector* c, const char* moderatorPIN,
                                        ZelkaConnectorOnModerationResult callback) {
  // Only the PIN's length is logged.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called moderator pin length %zu", __func__,
               moderatorPIN != nullptr ? strlen(moderatorPIN) : (size_t)0);
  // An empty PIN is treated as no PIN: both null and "" lead to a request without an
  // authorization, while "1234" is sent as a pass code.
  const char* pin = moderatorPIN != nullptr && moderatorPIN[0] != '\0' ? moderatorPIN : nullptr;
  return WithResult(c, __func__, ZELKA_CONNECTORONESHOT_RequestModeratorRole,
                    reinterpret_cast<void*>(callback),
                    "Waiting for previous call response for request moderator role.",
                    [&](const JexSharedVoidPtr* room) {
                      // Role 0 is moderator. The relay is shared with
                      // ZelkaConnectorRemoveModeratorRole, so kRequestRoleId is what brings the
                      // answer back to this slot; with another id the callback would stay waiting.
                      return RequestRoleChange(room, 0, pin, kRequestRoleId,
                                               &FromRoomOnRoleChangeResultCallback_);
                    });
}

bool ZelkaConnectorRemoveModeratorRole(ZelkaConnector* c,
                                       ZelkaConnectorOnModerationResult callback) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  return WithResult(c, __func__, ZELKA_CONNECTORONESHOT_RemoveModeratorRole,
                    reinterpret_cast<void*>(callback),
                    "Waiting for previous call response for remove moderator role.",
                    [&](const JexSharedVoidPtr* room) {
                      // Giving up moderation is asked for as a change to role 1, participant, and
                      // needs no authorization. The id must be kRemoveRoleId, the one the shared
                      // relay compares with.
                      return RequestRoleChange(room, 1, nullptr, kRemoveRoleId,
                                               &FromRoomOnRoleChangeResultCallback_);
                    });
}

bool ZelkaConnectorSetModeratorPIN(ZelkaConnector* c, const char* moderatorPIN,
                                   const char* requestId) {
  // The PIN itself is never logged.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  // Only null is refused. Unlike in ZelkaConnectorRequestModeratorRole, an empty PIN is not turned
  // into "none" here but is sent as a pass code.
  if (moderatorPIN == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s: no moderator PIN", __func__);
    return false;
  }
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    ZelkaRoleAuthorization authorization;
    // Returning here is right for both failures, since the authorization has not been built in
    // either case. After this point it has to be destructed.
    if (!id.ok ||
        ZelkaRoleAuthorizationConstructDefault(&authorization, JexMemoryGetAllocator()) == nullptr)
      return false;
    authorization.hasPassCode = true;
    // The PIN is set for role 0, the role that ZelkaConnectorRequestModeratorRole asks for. The
    // room is called only if the PIN was copied, so a failed copy does not set an empty one.
    bool ok = JexStringAssignCStr(&authorization.passCode, moderatorPIN) != nullptr &&
              ZelkaRoomSetRoleChangeAuthorization(room, 0, &authorization, &id);
    ZelkaRoleAuthorizationDestruct(&authorization);
    return ok;
  });
}

bool ZelkaConnectorRemoveModeratorPIN(ZelkaConnector* c, const char* requestId) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, requestId : %s", __func__,
               TextOf(requestId));
  return Moderate(c, __func__, false, nullptr, [&](const JexSharedVoidPtr* room) {
    Text id(requestId);
    // Takes away the authorization of role 0, the same role for which
    // ZelkaConnectorSetModeratorPIN sets it. The two numbers have to agree.
    return id.ok && ZelkaRoomRemoveRoleChangeAuthorization(room, 0, &id);
  });
}

bool ZelkaConnectorPinParticipant(ZelkaConnector* c, const JexSharedVoidPtr* participant,
                                  bool pin) {
  // The outcome is kept in a variable because the log line below reports it, so this operation is
  // logged after the attempt and not before.
  bool ret = Moderate(c, __func__, true, participant, [&](const JexSharedVoidPtr* room) {
    return ZelkaRoomPinParticipant(room, participant, pin);
  });
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "Pin participant %s %s, ret: %u",
               NameOf(participant), pin ? "pin" : "unpin", (unsigned)ret);
  return ret;
}

bool ZelkaConnectorInviteParticipant(ZelkaConnector* c, const ZelkaContactInfo* contact,
                                     const char* message, ZelkaConnectorOnInviteResult callback) {
  // The message's text stays out of the log; its length is enough.
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called, contact id : %s, message length : %zu",
               __func__, contact != nullptr ? TextOf(contact->id.text) : "",
               message != nullptr ? strlen(message) : (size_t)0);
  // The checks go from state to contact to message, each with its own return, and all come before
  // the slot is claimed. A missing callback is found last, inside WithResult.
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  if (contact == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s", kNoContact);
    return false;
  }
  if (message == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s: no message", __func__);
    return false;
  }
  return WithResult(c, __func__, ZELKA_CONNECTORONESHOT_InviteParticipant,
                    reinterpret_cast<void*>(callback),
                    "Waiting for previous call response for invite participant.",
                    [&](const JexSharedVoidPtr* room) {
                      // A contact without an id cannot be invited. This is found after the claim,
                      // so the false return makes ClaimAndSend free the slot again.
                      return JexStringGetLength(&contact->id) != 0 &&
                             ZelkaRoomInvite(room, &contact->id, message,
                                             &FromRoomOnInviteResultCallback_);
                    });
}

bool ZelkaConnectorCancelInviteParticipant(ZelkaConnector* c, const ZelkaContactInfo* contact) {
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  if (contact == nullptr) {
    JEX_LOG_WARNING(ZelkaConnectorGetLogCategory(), "%s", kNoContact);
    return false;
  }
  // Only the contact's id is used. The invite slot is not touched, so a result that the room still
  // sends for the invitation reaches the callback waiting there.
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    return JexStringGetLength(&contact->id) != 0 && ZelkaRoomCancelInvite(room, &contact->id);
  });
}

bool ZelkaConnectorGetRecordingServiceProfiles(
    ZelkaConnector* c, ZelkaConnectorOnGetRecordingServiceProfiles callback) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(), "%s called", __func__);
  return AskUser(c, __func__, ZELKA_CONNECTORONESHOT_RecordingServiceProfiles,
                 reinterpret_cast<void*>(callback),
                 "Waiting for previous call response for get recording service profiles.",
                 [&](const JexSharedVoidPtr* user) {
                   // The query needs the user object behind the handle. If there is none, the
                   // lambda returns false and the slot is given back, as for a request the user
                   // refuses.
                   ZelkaUser* u = ZelkaConnectorUserOf_(user);
                   return u != nullptr && ZelkaUserGetRecordingServiceProfiles(
                                              u, &FromUserOnRecordingServiceProfilesCallback_);
                 });
}

bool ZelkaConnectorSearchUsers(ZelkaConnector* c, const char* searchText, uint32_t startIndex,
                               uint32_t maxRecords, ZelkaConnectorOnSearchUsers callback) {
  JEX_LOG_INFO(ZelkaConnectorGetLogCategory(),
               "%s called, searchText : %s, startIndex : %u, maxRecords : %u", __func__,
               TextOf(searchText), startIndex, maxRecords);
  return AskUser(c, __func__, ZELKA_CONNECTORONESHOT_SearchUsers,
                 reinterpret_cast<void*>(callback),
                 "Waiting for previous call response for user search.",
                 [&](const JexSharedVoidPtr* user) {
                   // A null search text is refused only here, after the claim, and the slot is
                   // then given back. An empty text is not null and is passed on to the user. One
                   // search can wait at a time, so the next page is asked for after the previous
                   // answer.
                   return searchText != nullptr &&
                          ZelkaUserSearchUsersForConnector(user, searchText, startIndex,
                                                           maxRecords,
                                                           &FromUserOnSearchUsersResultCallback_);
                 });
}
