// The portal's REST calls as records: the login with external data (its
// JSON request body and its answer) and the refresh of an access token (its
// answer). Sending and authorisation belong to the caller. The tokens the
// answers carry are kept in the records and never logged.
//
// Answers are read leniently: a member of the wrong JSON type is left out,
// an answer whose "status" is a string other than "success" is refused.
#ifndef JEX_NETWORKSERVICE_JEXRESTSERVICE_H
#define JEX_NETWORKSERVICE_JEXRESTSERVICE_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"

#define JEX_RESTSERVICE_KIND_LOGIN_WITH_EXT_DATA 0
#define JEX_RESTSERVICE_KIND_REFRESH_TOKEN 1

#define JEX_RESTSERVICE_LOGIN_STRINGS 11
#define JEX_RESTSERVICE_LOGIN_NUMBERS 4
#define JEX_RESTSERVICE_FRAMES 6
#define JEX_RESTSERVICE_WINDOW_NUMBERS 6
#define JEX_RESTSERVICE_SWITCHES 25

struct JexRestServiceLoginWithExtData {
  // request
  JexString ClientType;
  JexString EBM;
  uint8_t returnAuthToken;
  uint8_t returnPortalVersion;
  uint8_t returnServiceAddress;
  uint8_t returnQuvRoomPermanentPairingDeviceUserAttribute;
  uint8_t returnUserRole;
  uint8_t returnJwtTokens;
  JexString endpointGuid;
  // answer strings, in the order of kLoginStrings
  JexString pak, zmaddress, proxyaddress, loctag, pak2, authToken, jwtToken, refreshToken,
      endpointExternalIPAddress, username, zrProxyConfig;
  // answer numbers
  int32_t minimumPINLength, maximumPINLength, minMediaPort, maxMediaPort;
  // endpoint behaviour
  JexString label, recordingRole;
  JexString preIframeUrl;
  int32_t preIframeSize;
  JexString topIframeUrl;
  int32_t topIframeSize;
  JexString leftIframeUrl;
  int32_t leftIframeSize;
  JexString rightIframeUrl;
  int32_t rightIframeSize;
  JexString bottomIframeUrl;
  int32_t bottomIframeSize;
  JexString postIframeUrl;
  int32_t postIframeSize;
  int32_t windowSizeHeight, windowSizeWidth, windowPositionTop, windowPositionBottom,
      windowPositionLeft, windowPositionRight;
  uint8_t welcomePage, beautyScreen, loginModule, publicChat, leftPanel, inCallSearch,
      inviteParticipants, contentSharing, shareDialogOnJoin, displayLabels, remoteContentAccess,
      cameraMuteControl, muteCameraOnEntry, audioMuteControl, muteAudioOnEntry, deviceSettings,
      pinnedParticipant, recordConference, exitOnUserHangup, automaticallyUpdate, lockUserName,
      enableAutoAnswer, participantNotification, fullScreenVideo, logoutOnUserHangup;
  JexString endpointBehaviorKey;
  JexAllocator* allocator;
};

struct JexRestServiceRefreshToken {
  uint8_t success;
  JexString jwtToken;
};

struct JexRestServiceMessage {
  int32_t kind;  // JEX_RESTSERVICE_KIND_*
  union {
    JexRestServiceLoginWithExtData login;
    JexRestServiceRefreshToken refresh;
  } payload;
  JexAllocator* allocator;
};

// The record only; its payload is constructed by the caller afterwards and
// destructed before the record is freed.
JexRestServiceMessage* JexRestServiceMessageCreate(int32_t kind, JexAllocator* allocator);
void JexRestServiceMessageFree(JexRestServiceMessage* message);

// Null texts become empty; the answer fields start empty or 0. Null (nothing
// left allocated) when memory runs out.
JexRestServiceLoginWithExtData* JexRestServiceLoginWithExtDataMessageConstruct(
    JexRestServiceLoginWithExtData* payload, const char* clientType, const char* ebm,
    const char* endpointGuid, bool returnAuthToken, bool returnJwtTokens, bool returnPortalVersion,
    bool returnServiceAddress, bool returnQuvRoomPermanentPairingDeviceUserAttribute,
    bool returnUserRole, JexAllocator* allocator);
void JexRestServiceLoginWithExtDataMessageDestruct(JexRestServiceLoginWithExtData* payload);
JexRestServiceRefreshToken* JexRestServiceRefreshTokenMessageConstruct(
    JexRestServiceRefreshToken* payload, JexAllocator* allocator);
void JexRestServiceRefreshTokenMessageDestruct(JexRestServiceRefreshToken* payload);

// Appends the login request body; null for another kind or on failure.
JexString* JexRestServiceMessageToJson(const JexRestServiceMessage* message, JexString* out);
// Reads the answer of the message's call into its payload.
bool JexRestServiceMessageFromJson(JexRestServiceMessage* message, const char* answer);

#endif
