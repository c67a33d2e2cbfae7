// Room operations through the connector: room lock and PIN, recording,
// raised hands and chat. Each runs on a strong copy of the current room
// taken under the connector lock, so that a disconnect on another thread
// cannot release the room underneath; an operation with a result holds its
// callback in a one-shot slot until the room's result relay delivers it.
#include "jex/zelkaclient/zelkaconnectorroom.h"

#include <string.h>

#include "jex/zelkaclient/zelkaconnectorsettings.h"
#include "jex/zelkaclient/zelkaendpoint.h"

namespace {

// Carries out room operations for a connector by calling the function pointers in its ops table.
// Operations with a result go through WithResult, which claims a slot for the callback before it
// calls the room; the matching relay function later finds the connector from the room, empties
// that slot and calls the callback. Operations without a result go through WithoutResult and
// report only whether the room took the call. In both, the state guard comes first and the room
// copy lives just for the call. The last two functions need no room: one sets a flag under the
// lock, the other goes to the endpoint.
JexLogCategory Category() { return ZelkaConnectorGetLogCategory(); }

// For text that is logged with %s or handed to the room, where a null pointer is not wanted.
const char* TextOf(const char* text) { return text != nullptr ? text : ""; }

// The common road of an operation with a result: guard, slot, room copy,
// call; the slot is given back when nothing was sent.
template <typename Send>
bool WithResult(ZelkaConnector* c, const char* caller, int32_t slot, void* callback,
                const char* waiting, Send send) {
  // The guard runs before the slot is claimed, so a call refused for its state leaves a pending
  // operation's slot alone.
  if (!ZelkaConnectorInConnectedState(c, caller)) return false;
  // Null is the mark of an empty slot, so a null callback could not be told from no pending call.
  if (callback == nullptr) {
    JEX_LOG_ERROR(Category(), "%s: no result callback", caller);
    return false;
  }
  // Claimed before sending, because the result may arrive on another thread before send returns
  // and must find the callback in place. When an earlier call still holds the slot, this one ends
  // here and that callback stays.
  if (!ZelkaConnectorClaimOneShot_(c, slot, callback, waiting)) return false;
  JexSharedVoidPtr room;
  // Without a current room the && skips send, and the call counts as not sent.
  bool sent = ZelkaConnectorRoomPresent_(c, &room) && send(&room);
  // After a successful send the slot belongs to the result relay and must not be released here.
  // After a failed one no result is expected, and a slot left claimed would block the next call of
  // the same kind.
  if (!sent) ZelkaConnectorReleaseOneShot_(c, slot, callback);
  JexSharedVoidPtrDestruct(&room);
  return sent;
}

// The same guard and room copy as WithResult, but with no slot: several such calls may overlap,
// and true says only that the room accepted the call, not how it ended.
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
  // When no connector can be reached from the room any more, the result is dropped without a call.
  if (!ZelkaConnectorConstructFromHandleFromRoom(&self, room)) return;
  auto* c = static_cast<ZelkaConnector*>(self.object);
  // The exchange reads and empties the slot in one step, so two results racing for it cannot both
  // call the callback. It is also empty before the callback runs, which lets the callback start
  // the same operation again.
  void* callback = c->oneShot[slot].exchange(nullptr);
  if (callback != nullptr)
    reinterpret_cast<ZelkaConnectorOnModerationResult>(callback)(&self, result);
  // Released only after the callback has returned, so the connector stays alive while the callback
  // uses it.
  JexSharedVoidPtrDestruct(&self);
}

// The room passes back only itself and a number, not which operation ended. Each operation with a
// result therefore has its own relay function, and the function itself names the slot.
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
void FromRoomOnRaiseHandResponseCallBack(const JexSharedVoidPtr* room, int32_t handState) {
  JEX_LOG_INFO(Category(), "Hand raise response callback, handState : %d", (int)handState);
  // Passed on unmapped, unlike the other relays: this number is a hand state, not a moderation
  // result.
  DeliverResult(room, ZELKA_CONNECTORONESHOT_RaiseHand, handState);
}

// An operation whose only argument after the room is its result relay.
using SimpleOp = bool (*)(const JexSharedVoidPtr*, ZelkaConnectorRoomResult);

bool Simple(ZelkaConnector* c, const char* caller, int32_t slot,
            ZelkaConnectorOnModerationResult callback, const char* waiting, SimpleOp op,
            ZelkaConnectorRoomResult relay) {
  JEX_LOG_INFO(Category(), "%s called", caller);
  // A null op makes the lambda return false, so WithResult gives the slot back and the caller gets
  // false. Capturing by reference is fine because the lambda runs before this function returns.
  return WithResult(c, caller, slot, reinterpret_cast<void*>(callback), waiting,
                    [&](const JexSharedVoidPtr* room) { return op != nullptr && op(room, relay); });
}

}  // namespace

int32_t ZelkaConnectorModerationResultFromRoom(int32_t result) {
  // Indexed by the room's result. The first two values stay as they are, then the order shifts: 2
  // becomes 6, 3 becomes 2, 6 becomes 5, 7 becomes 11 and 8 becomes 12.
  static const int32_t kTable[] = {0, 1, 6, 2, 3, 4, 5, 11, 12};
  // The bound must follow the table's nine entries. Anything outside, such as -1 or 9, becomes 11,
  // the same value as for 7.
  if (result < 0 || result > 8) return 11;
  return kTable[result];
}

// The ops table is read while the arguments are built, before the state guard runs, so c must not
// be null. The same holds for the other operations built on Simple.
bool ZelkaConnectorLockRoom(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_LockRoom, callback,
                "Waiting for previous call response for lock room.", c->ops->roomLockRoom,
                &FromRoomOnLockRoomResultCallback_);
}

bool ZelkaConnectorUnlockRoom(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_UnlockRoom, callback,
                "Waiting for previous call response for unlock room.", c->ops->roomUnlockRoom,
                &FromRoomOnUnlockRoomResultCallback_);
}

bool ZelkaConnectorRemoveRoomPIN(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_RemoveRoomPin, callback,
                "Waiting for previous call response for remove room pin.",
                c->ops->roomRemoveRoomPIN, &FromRoomOnRemoveRoomPinResultCallback_);
}

bool ZelkaConnectorStopRecording(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_StopRecording, callback,
                "Waiting for previous call response for stop recording.",
                c->ops->roomStopRecording, &FromRoomOnStopRecordingResultCallback_);
}

// Pausing and resuming have separate slots, so a pending pause does not make a resume wait.
bool ZelkaConnectorPauseRecording(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_PauseRecording, callback,
                "Waiting for previous call response for pause recording.",
                c->ops->roomPauseRecording, &FromRoomOnPauseRecordingResultCallback_);
}

bool ZelkaConnectorResumeRecording(ZelkaConnector* c, ZelkaConnectorOnModerationResult callback) {
  return Simple(c, __func__, ZELKA_CONNECTORONESHOT_ResumeRecording, callback,
                "Waiting for previous call response for resume recording.",
                c->ops->roomResumeRecording, &FromRoomOnResumeRecordingResultCallback_);
}

bool ZelkaConnectorSetRoomPIN(ZelkaConnector* c, const char* pin,
                              ZelkaConnectorOnModerationResult callback) {
  // The PIN itself is never logged.
  JEX_LOG_INFO(Category(), "%s called, roomPIN length: %zu", __func__,
               pin != nullptr ? strlen(pin) : (size_t)0);
  // Checked before WithResult, so a missing PIN takes no slot and never reaches the room.
  if (pin == nullptr) {
    JEX_LOG_WARNING(Category(), "%s: no room PIN", __func__);
    return false;
  }
  return WithResult(c, __func__, ZELKA_CONNECTORONESHOT_SetRoomPin,
                    reinterpret_cast<void*>(callback),
                    "Waiting for previous call response for set room pin.",
                    [&](const JexSharedVoidPtr* room) {
                      return c->ops->roomSetRoomPIN != nullptr &&
                             c->ops->roomSetRoomPIN(room, pin, &FromRoomOnSetRoomPinResultCallback_);
                    });
}

bool ZelkaConnectorStartRecording(ZelkaConnector* c, const char* prefix,
                                  ZelkaConnectorOnModerationResult callback) {
  JEX_LOG_INFO(Category(), "%s called, recordingProfilePrefix : %s", __func__,
               prefix != nullptr ? prefix : "default");
  // A null prefix reaches the room as null; the word "default" is only for the log line above.
  return WithResult(c, __func__, ZELKA_CONNECTORONESHOT_StartRecording,
                    reinterpret_cast<void*>(callback),
                    "Waiting for previous call response for start recording.",
                    [&](const JexSharedVoidPtr* room) {
                      return c->ops->roomStartRecording != nullptr &&
                             c->ops->roomStartRecording(room, prefix,
                                                        &FromRoomOnStartRecordingResultCallback_);
                    });
}

bool ZelkaConnectorRaiseHand(ZelkaConnector* c, ZelkaConnectorOnRaiseHandResponse callback,
                             const char* requestId) {
  JEX_LOG_INFO(Category(), "%s called, requestId : %s", __func__, TextOf(requestId));
  return WithResult(c, __func__, ZELKA_CONNECTORONESHOT_RaiseHand,
                    reinterpret_cast<void*>(callback),
                    "hand is already raised, waiting for previous call response",
                    [&](const JexSharedVoidPtr* room) {
                      // The room gets an empty string in place of a null requestId.
                      return c->ops->roomRaiseHand != nullptr &&
                             c->ops->roomRaiseHand(room, TextOf(requestId),
                                                   &FromRoomOnRaiseHandResponseCallBack);
                    });
}

bool ZelkaConnectorUnraiseHand(ZelkaConnector* c, const char* requestId) {
  JEX_LOG_INFO(Category(), "%s called, requestId : %s", __func__, TextOf(requestId));
  // WithoutResult makes this check again, but it is needed here too: otherwise a call refused for
  // its state would already have wiped the callback of a pending raise.
  if (!ZelkaConnectorInConnectedState(c, __func__)) return false;
  // A raise response that arrives after this finds the slot empty and calls nobody, and a new
  // raise can claim the slot at once. The slot stays empty even if lowering the hand then fails.
  c->oneShot[ZELKA_CONNECTORONESHOT_RaiseHand].store(nullptr);
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    return c->ops->roomUnraiseHand != nullptr && c->ops->roomUnraiseHand(room, TextOf(requestId));
  });
}

bool ZelkaConnectorSendChatMessage(ZelkaConnector* c, const char* message) {
  // Refused without a log line, before the connection state is looked at.
  if (message == nullptr) return false;
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    return c->ops->roomSendMessage != nullptr && c->ops->roomSendMessage(room, message);
  });
}

bool ZelkaConnectorSendPrivateChatMessage(ZelkaConnector* c, const JexSharedVoidPtr* participant,
                                          const char* message) {
  // A null message ends here with the same warning as a null participant.
  if (participant == nullptr || message == nullptr) {
    JEX_LOG_WARNING(Category(), "ZelkaParticipant object is NULL.");
    return false;
  }
  return WithoutResult(c, __func__, [&](const JexSharedVoidPtr* room) {
    return c->ops->roomSendPrivateMessage != nullptr &&
           c->ops->roomSendPrivateMessage(room, participant, message);
  });
}

bool ZelkaConnectorReportLocalParticipantOnJoined(ZelkaConnector* c, bool report) {
  JEX_LOG_INFO(Category(), "%s called, reportLocalParticipant : %s", __func__,
               report ? "JEX_TRUE" : "JEX_FALSE");
  if (!ZelkaConnectorInReadyState(c, __func__)) return false;
  // The state check above is made outside this lock, which covers just the write of the flag.
  JexCriticalSectionEnter(&c->lock);
  c->reportLocalParticipant = report;
  JexCriticalSectionLeave(&c->lock);
  return true;
}

bool ZelkaConnectorAddMessageClass(ZelkaConnector* c, const char* messageClass) {
  JEX_LOG_INFO(Category(), "%s called, messageClass : %s", __func__, TextOf(messageClass));
  // This guard reads the other way round from the rest: true means refuse. Other states pass, so a
  // message class can be added without being connected.
  if (ZelkaConnectorInDeadOrDisablingState(c, __func__)) return false;
  // The class goes to the connector's endpoint, so neither a room copy nor a slot is involved.
  return messageClass != nullptr &&
         ZelkaEndpointAddMessageClass(ZelkaConnectorEndpoint_(c), messageClass);
}
