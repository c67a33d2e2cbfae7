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

}  // namespace

bool ZelkaConnectorUserCreateRoomWithId_(const JexSharedVoidPtr* user, const char* id,
                                         ZelkaConnectorUserRoomCreated created) {
  ZelkaUserSetConnectorRoomCreated_(user, created);
  return ZelkaUserCreateRoomWithId(user, id, nullptr, &RelayCreated);
}

bool ZelkaConnectorUserCreateRoomFromId_(const JexSharedVoidPtr* user, const char* id,
                                         ZelkaConnectorUserRoomCreated created) {
  ZelkaUserSetConnectorRoomCreated_(user, created);
  return ZelkaUserCreateRoomFromId(user, id, nullptr, &RelayCreated);
}

bool ZelkaConnectorUserCreateRoomFromKey_(const JexSharedVoidPtr* user, const char* roomKey,
                                          ZelkaConnectorUserRoomCreated created) {
  ZelkaUserSetConnectorRoomCreated_(user, created);
  return ZelkaUserCreateRoomFromKey(user, roomKey, nullptr, &RelayCreated);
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
