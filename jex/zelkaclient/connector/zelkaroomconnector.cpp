// The room's rows of the connector's operations table, and the user's
// room-creation rows (the user as the factory of rooms).
#include "jex/zelkaclient/connector/zelkaroomconnector.h"

#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"

namespace {

// The connector's created relay of each user, called by the user's
// creation callback in the connector's three-argument form.
void RelayCreated(const JexSharedVoidPtr* user, const JexSharedVoidPtr* room, int32_t result,
                  const char*) {
  ZelkaUserConnectorRoomCreated created = ZelkaUserGetConnectorRoomCreated_(user);
  if (created != nullptr) created(user, room, result);
}

bool CreateWithId(const JexSharedVoidPtr* user, const char* id,
                  ZelkaConnectorUserRoomCreated created) {
  ZelkaUserSetConnectorRoomCreated_(user, created);
  return ZelkaUserCreateRoomWithId(user, id, nullptr, &RelayCreated);
}

bool CreateFromId(const JexSharedVoidPtr* user, const char* id,
                  ZelkaConnectorUserRoomCreated created) {
  ZelkaUserSetConnectorRoomCreated_(user, created);
  return ZelkaUserCreateRoomFromId(user, id, nullptr, &RelayCreated);
}

void SetMediaFailed(const JexSharedVoidPtr* room, ZelkaConnectorRoomMediaFailed failed) {
  ZelkaRoomSetMediaFailedCallback_(room, failed);
}

void Terminate(const JexSharedVoidPtr* room) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(room);
  if (impl != nullptr) ZelkaRoomTerminate_(impl);
}

bool RegisterParticipants(const JexSharedVoidPtr* room, ZelkaConnectorRoomParticipantEvent added,
                          ZelkaConnectorRoomParticipantEvent removed) {
  return ZelkaRoomRegisterParticipantEventListener(room, added, removed, nullptr, nullptr);
}

void UnregisterParticipants(const JexSharedVoidPtr* room) {
  ZelkaRoomUnregisterParticipantEventListener(room);
}

// The connector takes received messages only; the family's other events
// go to these.
void NoSecond(const JexSharedVoidPtr*, const ZelkaChatMessage*) {}
void NoAcknowledged(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const char*) {}
void NoChatState(const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t) {}

bool RegisterMessages(const JexSharedVoidPtr* room, ZelkaConnectorRoomMessageEvent received) {
  return ZelkaRoomRegisterMessageEventListener(room, received, &NoSecond, &NoAcknowledged,
                                               &NoChatState);
}

void UnregisterMessages(const JexSharedVoidPtr* room) { ZelkaRoomUnregisterMessageEventListener(room); }

bool SendPrivate(const JexSharedVoidPtr* room, const JexSharedVoidPtr* participant,
                 const char* message) {
  return ZelkaRoomSendPrivateMessage(room, participant, message);
}

void UnregisterListeners(const JexSharedVoidPtr* room) {
  ZelkaRoomUnregisterMessageEventListener(room);
  ZelkaRoomUnregisterParticipantEventListener(room);
  ZelkaRoomUnregisterRecorderInCallEventListener(room);
}

}  // namespace

void ZelkaRoomFillConnectorOps(ZelkaConnectorPeerOps* ops) {
  if (ops == nullptr) return;
  ops->userCreateRoomWithId = &CreateWithId;
  ops->userCreateRoomFromId = &CreateFromId;
  // A room key needs the service's room search; until it is there the
  // request is refused (the entry stays as it was).
  ops->roomSetUserData = &ZelkaRoomSetUserData;
  ops->roomGetUserData = &ZelkaRoomGetUserData;
  ops->roomGetState = &ZelkaRoomGetState_;
  ops->roomReportLocalParticipantOnJoined = &ZelkaRoomReportLocalParticipantOnJoined;
  ops->roomSetMediaFailedCallback = &SetMediaFailed;
  ops->roomEnter = &ZelkaRoomEnter;
  ops->roomAcquireMediaRoute = &ZelkaRoomAcquireMediaRoute;
  ops->roomEnableMedia = &ZelkaRoomEnableMedia;
  ops->roomDisableMedia = &ZelkaRoomDisableMedia;
  ops->roomLeave = &ZelkaRoomLeave;
  ops->roomTerminate = &Terminate;
  ops->roomUnregisterListeners = &UnregisterListeners;
  ops->roomRegisterParticipantEventListener = &RegisterParticipants;
  ops->roomSendMessage = &ZelkaRoomSendMessage;
  ops->roomSendPrivateMessage = &SendPrivate;
  ops->roomUnregisterParticipantEventListener = &UnregisterParticipants;
  ops->roomRegisterMessageEventListener = &RegisterMessages;
  ops->roomUnregisterMessageEventListener = &UnregisterMessages;
  ops->roomRegisterRecorderInCallEventListener = &ZelkaRoomRegisterRecorderInCallEventListener;
  ops->roomUnregisterRecorderInCallEventListener = &ZelkaRoomUnregisterRecorderInCallEventListener;
}
