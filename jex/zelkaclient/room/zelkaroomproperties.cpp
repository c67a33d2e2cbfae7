// The room's properties as announced: conference mode and connection
// properties.
#include "jex/zelkaclient/room/zelkaroomproperties.h"

#include "jex/client/jexclientroom_impl.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// Both a null string object and an object without text give "", so the %s in the log line below
// does not receive a null pointer.
const char* PropertiesTextOf(const JexString* s) {
  return s != nullptr && s->text != nullptr ? s->text : "";
}

void OnChanged(const JexSharedPtr* jexRoom, const JexRoomProperties* properties) {
  // The framework calls with its own room, so the client's room is found through the user data. A
  // null framework room takes the same error path as a user data that no longer leads to a room.
  ZelkaRoomPromoted r(jexRoom != nullptr ? JexRoomGetUserData(jexRoom) : nullptr);
  if (r.room == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room from handle or get impl");
    return;
  }
  ZelkaRoomOnPropertiesChanged_(&r.handle, properties);
}

// The lobby takes the conference away from the local renderers and cameras;
// leaving it brings it back. Lists copied under the state lock, walked
// outside it.
void MoveLobby(const JexSharedVoidPtr* handle, ZelkaRoomImpl* room, bool entering) {
  JexVector<JexSharedPtr> renderers;
  if (JexVectorSharedVoidPtrConstructDefault(&renderers, room->allocator) == nullptr) return;
  ZelkaRoomCopyLocalDevices_(room, ZELKA_ROOMDEVICE_Renderer, &renderers);
  for (const JexSharedPtr* r = renderers.begin; r != renderers.end; ++r) {
    if (entering) {
      ZelkaRoomRemoveLocalRenderer(handle, r);
    } else {
      // Each listed renderer is linked again; none replaces another.
      ZelkaRoomLinkRemoteDevices_(handle, r, ZELKA_ROOMDEVICE_Renderer, true);
    }
  }
  JexVectorSharedVoidPtrDestruct(&renderers);
  ZelkaRoomAttachLocalCameras_(room, !entering);
}

}  // namespace

int32_t ZelkaRoomConferenceModeOf_(const JexRoomProperties* p) {
  if (!p->isWaitingRoomEnabled) return ZELKA_ROOMCONFERENCEMODE_Group;
  // The presenter counts only when this record's change mask carries it and the text is not empty.
  // With a waiting room, bit and name together give Lecture; the bit with an empty name, or a name
  // without the bit, gives Lobby.
  const bool presenter = JexRoomPropertiesHasChange(p, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER) &&
                         !JexStringIsEmpty(&p->designatedPresenter);
  return presenter ? ZELKA_ROOMCONFERENCEMODE_Lecture : ZELKA_ROOMCONFERENCEMODE_Lobby;
}

int32_t ZelkaRoomRecordingStateOf_(const JexRoomProperties* p) {
  // Paused is tested first, so a record with both flags set gives 1, not 2.
  return p->isLoggingPaused ? 1 : p->isLoggingEnabled ? 2 : 0;
}

int32_t ZelkaRoomGetPropertiesResultFromFramework(int32_t code) {
  // Codes 0 to 3 pass unchanged; others, such as 4 or -1, become MiscRemoteError.
  return code >= 0 && code <= 3 ? code : ZELKA_ROOMGETPROPERTIESRESULT_MiscRemoteError;
}

void ZelkaRoomInstallPropertiesRelay_(ZelkaRoomImpl* room) {
  JexRoomSetPropertiesChangedCallback(&room->jexRoom, &OnChanged);
}

void ZelkaRoomOnPropertiesChanged_(const JexSharedVoidPtr* handle,
                                   const JexRoomProperties* properties) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || properties == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received room properties changed callback, room : %p, room id : %s", (void*)room,
               PropertiesTextOf(ZelkaRoomGetId(handle)));
  const int32_t mode = ZelkaRoomConferenceModeOf_(properties);
  const int32_t old = room->conferenceMode.load();
  if (mode != old) {
    // Stores the mode and tells the conference-mode listener; the devices
    // then follow the new mode.
    ZelkaRoomReportConferenceMode_(handle, mode);
    ZelkaRoomUpdateLocalPresenting_(handle);
    // At most one of these two runs, because mode and old differ here. Lobby to Group brings the
    // devices back, Group to Lobby takes them away, and Group to Lecture moves nothing.
    if (old == ZELKA_ROOMCONFERENCEMODE_Lobby) MoveLobby(handle, room, false);
    if (mode == ZELKA_ROOMCONFERENCEMODE_Lobby) MoveLobby(handle, room, true);
  }
  // The connection properties: copied under the listener lock, told outside.
  ZelkaRoomConnectionProperties copy;
  if (ZelkaRoomConnectionPropertiesConstructDefault(&copy, room->allocator) == nullptr) return;
  bool changed = false;
  {
    JexCriticalSectionEnter(&room->listenerLock);
    ZelkaRoomConnectionProperties* c = &room->connectionProperties;
    const int32_t recording = ZelkaRoomRecordingStateOf_(properties);
    const int32_t webcasting = properties->isBroadcastingEnabled ? 1 : 0;
    // Once a name is stored, a new name alone is not a change, since only the five states are
    // compared. While the stored name is empty the test is true whatever the states are, so a
    // first record that equals the defaults is still reported.
    changed = c->recordingState != recording || c->webcastingState != webcasting ||
              c->isRoomLocked != properties->isMembersOnly ||
              c->hasModeratorPin != properties->hasModeratorPin ||
              c->hasRoomPin != properties->isPasswordProtected || JexStringIsEmpty(&c->roomName);
    if (changed) {
      JexStringAssign(&c->roomName, &properties->name);
      c->recordingState = recording;
      c->webcastingState = webcasting;
      c->isRoomLocked = properties->isMembersOnly;
      c->hasModeratorPin = properties->hasModeratorPin;
      c->hasRoomPin = properties->isPasswordProtected;
      // From here on, changed also means that the copy succeeded, because the copy is what the
      // application is given.
      changed = ZelkaRoomConnectionPropertiesAssign(&copy, c) != nullptr;
    }
    JexCriticalSectionLeave(&room->listenerLock);
  }
  if (changed) {
    if (ZelkaRoomOnConnectionPropertiesChanged f = room->onConnectionPropertiesChanged.load()) {
      zelkaapi::CallApp(f, handle, &copy);
    }
  }
  ZelkaRoomConnectionPropertiesDestruct(&copy);
  // The room-properties family hears the converted record.
  ZelkaRoomOnRoomPropertiesChanged listener;
  // The listener is read under the lock and called after its release, so the application may call
  // into the room from its callback without this function still holding listenerLock.
  JexCriticalSectionEnter(&room->listenerLock);
  listener = room->onRoomPropertiesChanged;
  JexCriticalSectionLeave(&room->listenerLock);
  if (listener == nullptr) return;
  ZelkaRoomProperties converted;
  if (ZelkaRoomPropertiesConstructDefault(&converted, room->allocator) == nullptr) return;
  // A record that fails to convert is not delivered; the destruct below runs either way.
  if (ZelkaRoomPropertiesFromFramework_(properties, &converted)) zelkaapi::CallApp(listener, handle, &converted);
  ZelkaRoomPropertiesDestruct(&converted);
}

void ZelkaRoomOnRoomInformation_(const JexSharedVoidPtr* handle,
                                 const JexRoomProperties* properties, int32_t result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  if (result != 0 || properties == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Room information not applied, result : %d", result);
    return;
  }
  // The room may have left MediaEnabled between the request and its answer. A late answer must not
  // report a mode or move devices then.
  if (room->state.load() != ZELKA_ROOMSTATE_MediaEnabled) return;
  ZelkaRoomOnPropertiesChanged_(handle, properties);
}
