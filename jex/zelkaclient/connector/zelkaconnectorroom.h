// Room operations through the connector: room lock and PIN, recording,
// raised hands and chat, and the local participant's report flag. Each is
// accepted only while Connected and runs on a strong copy of the current
// room; one with a result keeps its callback in a one-shot slot until the
// result arrives (a second call meanwhile is refused with "Waiting for
// previous call response for ..."). The slots are claimed by
// compare-and-swap and freed by the result, by a refused start, and when a
// disconnect reaches Ready.
#ifndef JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORROOM_H
#define JEX_ZELKACLIENT_CONNECTOR_ZELKACONNECTORROOM_H

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"

// A C text as a temporary framework string for the room's requests (null:
// ""); ok is false when it could not be made.
struct ZelkaConnectorRoomText {
  explicit ZelkaConnectorRoomText(const char* text) {
    ok = JexStringConstructCStr(&value, text != nullptr ? text : "", JexMemoryGetAllocator()) !=
         nullptr;
    if (!ok) JexStringConstructDefault(&value, JexMemoryGetAllocator());
  }
  ~ZelkaConnectorRoomText() { JexStringDestruct(&value); }
  ZelkaConnectorRoomText(const ZelkaConnectorRoomText&) = delete;
  ZelkaConnectorRoomText& operator=(const ZelkaConnectorRoomText&) = delete;
  const JexString* operator&() const { return &value; }
  JexString value;
  bool ok = false;
};

// The room's moderation result in the connector's numbering.
int32_t ZelkaConnectorModerationResultFromRoom(int32_t result);

bool ZelkaConnectorLockRoom(ZelkaConnector* connector, ZelkaConnectorOnModerationResult callback);
bool ZelkaConnectorUnlockRoom(ZelkaConnector* connector, ZelkaConnectorOnModerationResult callback);
// The PIN is never logged; a null PIN is refused.
bool ZelkaConnectorSetRoomPIN(ZelkaConnector* connector, const char* pin,
                              ZelkaConnectorOnModerationResult callback);
bool ZelkaConnectorRemoveRoomPIN(ZelkaConnector* connector,
                                 ZelkaConnectorOnModerationResult callback);
// prefix null: the default recording profile.
bool ZelkaConnectorStartRecording(ZelkaConnector* connector, const char* prefix,
                                  ZelkaConnectorOnModerationResult callback);
bool ZelkaConnectorStopRecording(ZelkaConnector* connector,
                                 ZelkaConnectorOnModerationResult callback);
bool ZelkaConnectorPauseRecording(ZelkaConnector* connector,
                                  ZelkaConnectorOnModerationResult callback);
bool ZelkaConnectorResumeRecording(ZelkaConnector* connector,
                                   ZelkaConnectorOnModerationResult callback);
bool ZelkaConnectorRaiseHand(ZelkaConnector* connector, ZelkaConnectorOnRaiseHandResponse callback,
                             const char* requestId);
// Frees the raise-hand slot, then lowers the hand.
bool ZelkaConnectorUnraiseHand(ZelkaConnector* connector, const char* requestId);
bool ZelkaConnectorSendChatMessage(ZelkaConnector* connector, const char* message);
bool ZelkaConnectorSendPrivateChatMessage(ZelkaConnector* connector,
                                          const JexSharedVoidPtr* participant,
                                          const char* message);
// Ready only: whether the next room reports the local participant as joined.
bool ZelkaConnectorReportLocalParticipantOnJoined(ZelkaConnector* connector, bool report);
bool ZelkaConnectorAddMessageClass(ZelkaConnector* connector, const char* messageClass);

// Moderation (Connected only). Request ids and reasons may be null (sent
// as empty texts); the room answers these through the moderation-result
// family. A null participant is refused with "ZelkaParticipant object is
// NULL.".
bool ZelkaConnectorApproveRaisedHand(ZelkaConnector* connector,
                                     const JexSharedVoidPtr* participant, const char* requestId);
bool ZelkaConnectorDismissRaisedHand(ZelkaConnector* connector,
                                     const JexVector<JexSharedPtr>* participants,
                                     const char* requestId);
bool ZelkaConnectorDismissAllRaisedHands(ZelkaConnector* connector, const char* requestId);
bool ZelkaConnectorStartLectureMode(ZelkaConnector* connector, const char* requestId);
bool ZelkaConnectorStopLectureMode(ZelkaConnector* connector, const char* requestId);
bool ZelkaConnectorSetPresenter(ZelkaConnector* connector, const JexSharedVoidPtr* participant,
                                const char* requestId);
bool ZelkaConnectorRemovePresenter(ZelkaConnector* connector, const char* requestId);
// Hard mutes: disable false gives the device back.
bool ZelkaConnectorDisableAudioForAll(ZelkaConnector* connector, bool disable,
                                      const char* requestId);
bool ZelkaConnectorDisableAudioForParticipant(ZelkaConnector* connector,
                                              const JexSharedVoidPtr* participant, bool disable,
                                              const char* requestId);
bool ZelkaConnectorDisableVideoForAll(ZelkaConnector* connector, bool disable,
                                      const char* requestId);
bool ZelkaConnectorDisableVideoForParticipant(ZelkaConnector* connector,
                                              const JexSharedVoidPtr* participant, bool disable,
                                              const char* requestId);
// Soft mutes: the participants may unmute themselves.
bool ZelkaConnectorDisableAudioSilenceForAll(ZelkaConnector* connector, const char* requestId);
bool ZelkaConnectorDisableAudioSilenceForParticipant(ZelkaConnector* connector,
                                                     const JexSharedVoidPtr* participant,
                                                     const char* requestId);
bool ZelkaConnectorDisableVideoSilenceForAll(ZelkaConnector* connector, const char* requestId);
bool ZelkaConnectorDisableVideoSilenceForParticipant(ZelkaConnector* connector,
                                                     const JexSharedVoidPtr* participant,
                                                     const char* requestId);
bool ZelkaConnectorDropParticipant(ZelkaConnector* connector,
                                   const JexSharedVoidPtr* participant, const char* reason);
bool ZelkaConnectorDropAllParticipants(ZelkaConnector* connector, const char* reason);
// The moderator role: asked for with the moderator PIN (null or empty:
// none) or given back; the result arrives once through callback.
bool ZelkaConnectorRequestModeratorRole(ZelkaConnector* connector, const char* moderatorPIN,
                                        ZelkaConnectorOnModerationResult callback);
bool ZelkaConnectorRemoveModeratorRole(ZelkaConnector* connector,
                                       ZelkaConnectorOnModerationResult callback);
// The room's moderator PIN (never logged; null refused).
bool ZelkaConnectorSetModeratorPIN(ZelkaConnector* connector, const char* moderatorPIN,
                                   const char* requestId);
bool ZelkaConnectorRemoveModeratorPIN(ZelkaConnector* connector, const char* requestId);
// Pins (or unpins) the participant in every local renderer of the room.
bool ZelkaConnectorPinParticipant(ZelkaConnector* connector, const JexSharedVoidPtr* participant,
                                  bool pin);
// Invitations by contact (its id); the message is required.
bool ZelkaConnectorInviteParticipant(ZelkaConnector* connector, const ZelkaContactInfo* contact,
                                     const char* message, ZelkaConnectorOnInviteResult callback);
bool ZelkaConnectorCancelInviteParticipant(ZelkaConnector* connector,
                                           const ZelkaContactInfo* contact);
// The user's queries (Connected only), each answered once.
bool ZelkaConnectorGetRecordingServiceProfiles(
    ZelkaConnector* connector, ZelkaConnectorOnGetRecordingServiceProfiles callback);
bool ZelkaConnectorSearchUsers(ZelkaConnector* connector, const char* searchText,
                               uint32_t startIndex, uint32_t maxRecords,
                               ZelkaConnectorOnSearchUsers callback);

// The room's role-change and invitation results in the connector's
// numbering (that of ZelkaConnectorOnModerationResult).
typedef int32_t ZELKA_ROOMREQUESTROLECHANGERESULT;
int32_t ZelkaConnectorRoleChangeResultFromRoom(ZELKA_ROOMREQUESTROLECHANGERESULT result);
int32_t ZelkaConnectorInviteResultFromRoom(int32_t result);
// The user's results: recording profiles 0 to 6 kept (2 otherwise), a
// search 0 to 3 kept (4 otherwise).
int32_t ZelkaConnectorRecordingProfilesResultFromUser(int32_t result);
int32_t ZelkaConnectorSearchResultFromUser(int32_t result);

#endif
