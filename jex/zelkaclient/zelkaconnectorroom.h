// Room operations through the connector: room lock and PIN, recording,
// raised hands and chat, and the local participant's report flag. Each is
// accepted only while Connected and runs on a strong copy of the current
// room; one with a result keeps its callback in a one-shot slot until the
// result arrives (a second call meanwhile is refused with "Waiting for
// previous call response for ..."). The slots are claimed by
// compare-and-swap and freed by the result, by a refused start, and when a
// disconnect reaches Ready.
#ifndef JEX_ZELKACLIENT_ZELKACONNECTORROOM_H
#define JEX_ZELKACLIENT_ZELKACONNECTORROOM_H

#include "jex/zelkaclient/zelkaconnector.h"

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

#endif
