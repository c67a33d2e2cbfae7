// EMCP messages: the XML protocol in which the endpoint talks to the
// conference manager. Builders make every outgoing message kind as the
// encoded text of one "EmcpMessage" document (a JexString the caller sends
// and destructs); JexCsEmcpMessage wraps a received document with typed
// getters; the module keeps the local version "1.6.2" and the rule by which
// a peer's version is accepted.
//
// No locks: builders, getters and the version check read only their
// arguments and the module state written by start and stop. One
// JexCsEmcpMessage is used by one thread at a time; every pointer a getter
// hands out lives until JexCsEmcpMessageDestruct. Failures are logged at
// ERROR under "JexCsEmcp".
//
// Byte strings (AppEventMsg, ResultData) travel as base64 text: builders
// take the bytes, getters hand out the received text.
#ifndef JEX_CONFERENCESERVER_EMCP_JEXCSEMCP_H
#define JEX_CONFERENCESERVER_EMCP_JEXCSEMCP_H

#include "jex/conferenceserver/emcp/jexcsemcpdocument.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"

#define JEXCSEMCP_MessageType_Command 1
#define JEXCSEMCP_MessageType_Response 2
#define JEXCSEMCP_MessageType_Notification 3
#define JEXCSEMCP_MessageType_Acknowledgement 4
#define JEXCSEMCP_MessageType_MessageError 5

// A received message; the caller provides the storage.
struct JexCsEmcpMessage {
  JexCsEmcpParserMessage* document;  // owned; null when the object holds nothing
  const JexSharedPtr* content;       // the content choice (borrowed)
  const JexString* version;
  const JexString* senderId;
  const uint32_t* messageId;
  int32_t messageType;   // JEXCSEMCP_MessageType_*
  int32_t contentKind;   // the element's kind, or the error value for type 5
  const JexSharedPtr* element;  // the Command/Response/Notification/Acknowledgement choice (types 1 to 4)
};

// Module.
bool JexCsEmcpInitialize(void);
void JexCsEmcpUninitialize(void);
JexLogCategory JexCsEmcpGetLogCategory(void);
const JexString* JexCsEmcpGetVersion(void);
int32_t JexCsEmcpGetMode(void);
// Accepted exactly when major and minor equal the local ones (1.6).
bool JexCsEmcpVersionIsCompatible(const JexString* version);

// Builders: out is constructed on success (null, out unconstructed, on
// failure); idNum becomes MessageId, senderId SenderId.
JexString* JexCsEmcpJoinNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                              const JexString* sysVersion, const JexString* localAddress,
                                              const JexString* sessionId, const JexString* endpointName,
                                              const JexString* locationTag, const JexString* externalAddress,
                                              uint32_t heartbeatTimeout);
JexString* JexCsEmcpExitNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId);
JexString* JexCsEmcpHeartbeatNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId);
JexString* JexCsEmcpEndpointChangedNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                         const JexString* conferenceId, const JexString* routerId,
                                                         bool ringing, int32_t lastRing, bool alerting,
                                                         int32_t lastAlert);
JexString* JexCsEmcpAppEventNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                  const JexDataBuffer* appEventMsg);
JexString* JexCsEmcpConnCheckNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId);
JexString* JexCsEmcpConnectResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId, bool connectOk);
JexString* JexCsEmcpStartUpdatesResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                  int32_t resultCode);
JexString* JexCsEmcpJoinConfResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                              int32_t resultCode);
JexString* JexCsEmcpLeaveConfResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                               int32_t resultCode);
JexString* JexCsEmcpStartRingResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                               int32_t resultCode);
JexString* JexCsEmcpStopRingResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                              int32_t resultCode);
JexString* JexCsEmcpStartAlertResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                int32_t resultCode);
JexString* JexCsEmcpStopAlertResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                               int32_t resultCode);
JexString* JexCsEmcpEndpointStatusResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                                    const JexString* conferenceId, const JexString* routerId,
                                                    bool ringing, int32_t lastRing, bool alerting, int32_t lastAlert);
JexString* JexCsEmcpAppMsgResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                            int32_t resultCode, const JexDataBuffer* resultData);
JexString* JexCsEmcpResetResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                           int32_t resultCode);
JexString* JexCsEmcpErrorConstruct(JexString* out, uint32_t idNum, const JexString* senderId, int32_t errVal);
// The envelope around one notification or response choice value.
JexString* JexCsEmcpNotificationConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                          const JexCsEmcpParserNotification* notification);
JexString* JexCsEmcpResponseConstruct(JexString* out, uint32_t idNum, const JexString* senderId,
                                      const JexCsEmcpParserResponse* response);

// Received messages.
JexCsEmcpMessage* JexCsEmcpMessageConstruct(JexCsEmcpMessage* m, const char* data, JexSizeT length);
void JexCsEmcpMessageDestruct(JexCsEmcpMessage* m);
bool JexCsEmcpMessageGetBaseInfo(const JexCsEmcpMessage* m, const JexString** version, const JexString** senderId,
                                 uint32_t* messageId, int32_t* messageType);
bool JexCsEmcpMessageGetCommandConnect(const JexCsEmcpMessage* m, const JexString** endpointId);
bool JexCsEmcpMessageGetCommandStartUpdates(const JexCsEmcpMessage* m);
bool JexCsEmcpMessageGetCommandJoinConf(const JexCsEmcpMessage* m, const JexString** conferenceId,
                                        const JexString** displayName, bool* resume, const JexString** routerId,
                                        const JexString** routerAddress, const JexString** routerInfo,
                                        const JexString** appInfo);
bool JexCsEmcpMessageGetCommandLeaveConf(const JexCsEmcpMessage* m);
bool JexCsEmcpMessageGetCommandStartRing(const JexCsEmcpMessage* m, const JexString** source, uint32_t* duration,
                                         const JexString** ringInfo);
bool JexCsEmcpMessageGetCommandStopRing(const JexCsEmcpMessage* m);
bool JexCsEmcpMessageGetCommandStartAlert(const JexCsEmcpMessage* m, const JexString** target,
                                          const JexString** alertInfo);
bool JexCsEmcpMessageGetCommandStopAlert(const JexCsEmcpMessage* m, uint32_t* reasonCode);
bool JexCsEmcpMessageGetCommandEndpointStatus(const JexCsEmcpMessage* m);
bool JexCsEmcpMessageGetCommandAppMsg(const JexCsEmcpMessage* m, const JexString** appMsg);
bool JexCsEmcpMessageGetCommandReset(const JexCsEmcpMessage* m, uint32_t* resetType);
bool JexCsEmcpMessageGetAcknowledgementJoin(const JexCsEmcpMessage* m, int32_t* rejectCode, const JexString** version,
                                            const JexString** sessionId, const JexString** participantId);
bool JexCsEmcpMessageGetAcknowledgementExit(const JexCsEmcpMessage* m);
bool JexCsEmcpMessageGetAcknowledgementHeartbeat(const JexCsEmcpMessage* m, int32_t* heartbeatStatus);
bool JexCsEmcpMessageGetAcknowledgementEndpointChanged(const JexCsEmcpMessage* m, int32_t* resultCode);
bool JexCsEmcpMessageGetAcknowledgementAppEvent(const JexCsEmcpMessage* m, int32_t* resultCode);
bool JexCsEmcpMessageGetAcknowledgementConnCheck(const JexCsEmcpMessage* m);

// The optional-text setters under the names the builders use.
JexString* JexCsEmcpParserJoinNotSetLocalAddressWithString_(JexCsEmcpParserJoinNot* h, const JexString* value);
JexString* JexCsEmcpParserJoinNotSetSessionIdWithString_(JexCsEmcpParserJoinNot* h, const JexString* value);
JexString* JexCsEmcpParserJoinNotSetEndpointNameWithString_(JexCsEmcpParserJoinNot* h, const JexString* value);
JexString* JexCsEmcpParserJoinNotSetLocationTagWithString_(JexCsEmcpParserJoinNot* h, const JexString* value);
JexString* JexCsEmcpParserJoinNotSetExternalAddressWithString_(JexCsEmcpParserJoinNot* h, const JexString* value);
JexString* JexCsEmcpParserEndpointStatusTypeSetConferenceIdWithString_(JexCsEmcpParserEndpointStatusType* h,
                                                                     const JexString* value);
JexString* JexCsEmcpParserEndpointStatusTypeSetRouterIdWithString_(JexCsEmcpParserEndpointStatusType* h,
                                                                 const JexString* value);

#endif
