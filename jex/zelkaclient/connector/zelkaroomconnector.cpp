// The connector's calls of the user as the factory of rooms, and of the
// room, that take more than a forward.
#include "jex/zelkaclient/connector/zelkaroomconnector.h"

#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"

namespace {

// The connector's created relay of each user, called by the user's
// creation callback in the connector's three-argument form.
void RelayCreated(const JexSharedVoidPtr* user, const JexSharedVoidPtr* room, int32_t result,
                  const char*) {
  ZelkaUserConnectorRoomCreated created = ZelkaUserGetConnectorRoomCreated_(user);
  if (created != nullptr) created(user, room, result);
}

using UserCreation = bool (*)(const JexSharedVoidPtr* user, const char* text,
                              const char* createToken, ZelkaUserOnRoomCreated onRoomCreated);

// One of the user's room creations, without a token of the connector's:
// the user keeps the connector's created relay for RelayCreated.
bool CreateRoom(UserCreation create, const JexSharedVoidPtr* user, const char* text,
                ZelkaConnectorUserRoomCreated created) {
  ZelkaUserSetConnectorRoomCreated_(user, created);
  return create(user, text, nullptr, &RelayCreated);
}

}  // namespace

bool ZelkaConnectorUserCreateRoomWithId_(const JexSharedVoidPtr* user, const char* id,
                                         ZelkaConnectorUserRoomCreated created) {
  return CreateRoom(&ZelkaUserCreateRoomWithId, user, id, created);
}

bool ZelkaConnectorUserCreateRoomFromId_(const JexSharedVoidPtr* user, const char* id,
                                         ZelkaConnectorUserRoomCreated created) {
  return CreateRoom(&ZelkaUserCreateRoomFromId, user, id, created);
}

bool ZelkaConnectorUserCreateRoomFromKey_(const JexSharedVoidPtr* user, const char* roomKey,
                                          ZelkaConnectorUserRoomCreated created) {
  return CreateRoom(&ZelkaUserCreateRoomFromKey, user, roomKey, created);
}

void ZelkaConnectorRoomTerminate_(const JexSharedVoidPtr* room) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(room);
  if (impl != nullptr) ZelkaRoomTerminate_(impl);
}

void ZelkaConnectorRoomUnregisterListeners_(const JexSharedVoidPtr* room) {
  ZelkaRoomUnregisterMessageEventListener(room);
  ZelkaRoomUnregisterParticipantEventListener(room);
  ZelkaRoomUnregisterRecorderInCallEventListener(room);
}
