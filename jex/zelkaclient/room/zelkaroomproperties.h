// The room's properties as the service announces them: the conference mode
// they imply and the connection properties the application sees.
//
// Conference mode: Group without a waiting room; with one, Lecture while a
// presenter is designated, else Lobby. In the lobby the local renderers
// stay listed but show no participant and the local cameras leave the
// conference; leaving the lobby links every listed renderer again (none
// replacing another) and brings the cameras back. The first announcement
// always reports a mode.
//
// Connection properties: the recording state (1 paused, 2 recording, 0
// neither), webcasting, locked, moderator PIN and room PIN; the listener
// hears the room's record when one of the five changed or the room's name
// was not known yet.
//
// The periodic refresh (the room-information timer, in MediaEnabled) is
// applied like an announcement only when it answered OK and the room is
// still MediaEnabled: a failed answer carries no properties.
#ifndef JEX_ZELKACLIENT_ROOM_ZELKAROOMPROPERTIES_H
#define JEX_ZELKACLIENT_ROOM_ZELKAROOMPROPERTIES_H

#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexroomproperties.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "zelkaapi_room.h"

struct ZelkaRoomImpl;

// The mode the properties imply (ZelkaRoomConferenceMode).
int32_t ZelkaRoomConferenceModeOf_(const JexRoomProperties* properties);
// The recording state the properties imply (0, 1 paused, 2 recording).
int32_t ZelkaRoomRecordingStateOf_(const JexRoomProperties* properties);
// An announcement of the room's properties (framework thread).
void ZelkaRoomOnPropertiesChanged_(const JexSharedVoidPtr* room,
                                   const JexRoomProperties* properties);
// The periodic refresh's answer (framework result code).
void ZelkaRoomOnRoomInformation_(const JexSharedVoidPtr* room, const JexRoomProperties* properties,
                                 int32_t result);
// The framework's get results in the room's numbering (ZelkaRoomGetPropertiesResult).
int32_t ZelkaRoomGetPropertiesResultFromFramework(int32_t code);
// Vectors of participant profiles (each element a deep copy).
bool JexVectorZelkaRoomParticipantProfilePushBack(JexVector<ZelkaRoomParticipantProfile>* vector,
                                                  const ZelkaRoomParticipantProfile* profile);
void JexVectorZelkaRoomParticipantProfileClear(JexVector<ZelkaRoomParticipantProfile>* vector);
void JexVectorZelkaRoomParticipantProfileDestruct(JexVector<ZelkaRoomParticipantProfile>* vector);

// The application's record in the framework's (a set request: every
// member with its change-mask bit; the PIN only when hasPassword, as its
// derived key) and back (false when a copy fails).
bool ZelkaRoomPropertiesToFramework_(const ZelkaRoomProperties* in, JexRoomProperties* out);
bool ZelkaRoomPropertiesFromFramework_(const JexRoomProperties* in, ZelkaRoomProperties* out);
// The schedule's texts into the framework's record; false when a copy fails.
bool ZelkaEventScheduleToFramework_(const ZelkaEventSchedule* in, JexRoomSchedule* out);
// The requests: each returns the framework's answer; the callbacks are the
// latest request's. A profile request is refused while another is pending.
bool ZelkaRoomGetRoomProperties(const JexSharedVoidPtr* room,
                                ZelkaRoomOnGetRoomPropertiesResult result);
bool ZelkaRoomSetRoomProperties(const JexSharedVoidPtr* room,
                                const ZelkaRoomProperties* properties,
                                ZelkaRoomOnSetPropertiesResult result);
bool ZelkaRoomSetDefaultProfile(const JexSharedVoidPtr* room,
                                const ZelkaRoomParticipantProfile* profile,
                                ZelkaRoomOnSetPropertiesResult result);
bool ZelkaRoomSetParticipantProfiles(const JexSharedVoidPtr* room,
                                     const JexVector<ZelkaRoomParticipantProfile>* profiles,
                                     ZelkaRoomOnSetPropertiesResult result);
// Builds a profile in the caller's storage (null user id: empty); null on
// failure. Destroy destructs it without freeing the storage.
ZelkaRoomParticipantProfile* ZelkaRoomCreateParticipantProfile(
    const JexSharedVoidPtr* room, ZelkaRoomParticipantProfile* profile, const char* userId,
    int32_t microphone, int32_t camera, int32_t windowShare, int32_t chat);
void ZelkaRoomDestroyParticipantProfile(const JexSharedVoidPtr* room,
                                        ZelkaRoomParticipantProfile* profile);
// Registers the framework room's properties-changed callback (construction).
void ZelkaRoomInstallPropertiesRelay_(ZelkaRoomImpl* room);

#endif
