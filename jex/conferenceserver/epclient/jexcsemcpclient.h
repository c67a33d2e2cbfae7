// The EMCP client: the endpoint's side of the XML message protocol with the
// conference manager, over one contact of its own contact manager. It sends
// the endpoint's six requests (Join, Exit, Heartbeat, EndpointChanged,
// AppEvent, ConnCheck) as request transactions of that contact, matches the
// acknowledgements, answers the manager's commands with responses or error
// messages, and checks the manager's certificate against its host name. It
// keeps no protocol state: every decoded acknowledgement or command goes to
// the owner through a callback table.
//
// Two ways of reaching the manager, chosen by whether an address is set:
// connect-out (the first request creates the contact and connects it to the
// address) and wait-for-connect (the manager connects and sends Connect,
// which makes the contact on that connection).
//
// Lifecycle. Construct, set an address (or none), start; requests and
// commands flow while a contact is current; DisconnectZm drops the contact
// (the next request in connect-out mode makes a new one); stop; destruct.
// A request handed to the contact ends in exactly one acknowledgement
// callback of its type while that contact stays current (acknowledged
// false after an error message, a mismatch, a failed security check, an
// undecodable acknowledgement or the 8 s time-out); none once the contact
// was dropped.
//
// Threads. Messages and time-outs arrive on the contact manager's threads
// (its socket engine and the timer manager the owner hands in); requests and
// responses come on the owner's threads. Callbacks run on the delivering
// thread without the client's mutex. Lock order: client mutex -> contact
// manager's locks. Contacts are reference counted; every use outside the
// mutex holds its own reference.
//
// Safety. A message whose SenderId differs from the current contact's id is
// dropped with a logged reason. The certificate check is cached per
// connection serial number and the cache is cleared whenever the address or
// the authority list changes. Logs name message kinds and sizes, never the
// application payloads (which carry bind challenges and answers).
#ifndef JEX_CONFERENCESERVER_EPCLIENT_JEXCSEMCPCLIENT_H
#define JEX_CONFERENCESERVER_EPCLIENT_JEXCSEMCPCLIENT_H

#include "jex/conferenceserver/connmgr/jexcscontactmgr.h"
#include "jex/conferenceserver/emcp/jexcsemcp.h"
#include "jex/os/jexdatabuffer.h"

// Request transaction types (logged as "Join", "Exit", ...).
typedef int32_t JexCsEmcpRequestType;
#define JEXCSEMCP_RequestType_Join 1
#define JEXCSEMCP_RequestType_Exit 2
#define JEXCSEMCP_RequestType_Heartbeat 3
#define JEXCSEMCP_RequestType_EndpointChanged 4
#define JEXCSEMCP_RequestType_AppEvent 5
#define JEXCSEMCP_RequestType_ConnCheck 6

// Error values of an error message.
#define JEXCSEMCP_Error_BadVersion 0
#define JEXCSEMCP_Error_BadSenderId 1
#define JEXCSEMCP_Error_BadMessage 2
#define JEXCSEMCP_Error_BadConnection 3
#define JEXCSEMCP_Error_CommandUnexpected 4
#define JEXCSEMCP_Error_NotificationUnexpected 5
#define JEXCSEMCP_Error_ConnectExpected 6
#define JEXCSEMCP_Error_Disconnecting 7
#define JEXCSEMCP_Error_SysError 8

// Every request transaction's time-out, and the connect-out reconnects.
#define JEXCSEMCPCLIENT_REQUEST_TIMEOUT ((JexTime)8000000000LL)
#define JEXCSEMCPCLIENT_RECONNECT_DELAY ((JexTime)5000000000LL)
#define JEXCSEMCPCLIENT_MAX_RECONNECTS 10u

struct JexCsEmcpClient;
struct JexCsEmcpClientContactOps;  // jexcsemcpclient_impl.h

// One received command: the connection it came on and its MessageId. The
// owner copies it by value to answer after the callback returns; a later
// answer goes out only while that connection is still the manager's.
struct JexCsEmcpCommandHandle {
  JexCsConnMgrConn* connection;
  uint32_t messageId;
};

// The owner's table; every slot is required. Texts are valid during the
// call only; when acknowledged is false every further argument is 0 or null.
struct JexCsEmcpClientCallbacks {
  void (*startUpdates)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle);
  void (*joinConf)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                   const JexString* conferenceId, const JexString* displayName, bool resume,
                   const JexString* routerId, const JexString* routerAddress,
                   const JexString* routerInfo, const JexString* appInfo);
  void (*leaveConf)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle);
  void (*startRing)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                    const JexString* source, uint32_t duration, const JexString* ringInfo);
  void (*stopRing)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle);
  void (*startAlert)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                     const JexString* target, const JexString* alertInfo);
  void (*stopAlert)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                    uint32_t reasonCode);
  void (*endpointStatus)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle);
  void (*appMsg)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                 const JexDataBuffer* message);
  void (*reset)(JexCsEmcpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                uint32_t resetType);
  void (*joinAck)(JexCsEmcpClient* client, void* owner, void* requestData, bool acknowledged,
                  int32_t rejectCode, const JexString* sysVersion, const JexString* sessionId,
                  const JexString* participantId);
  void (*exitAck)(JexCsEmcpClient* client, void* owner, void* requestData, bool acknowledged);
  void (*heartbeatAck)(JexCsEmcpClient* client, void* owner, void* requestData, bool acknowledged,
                       int32_t heartbeatStatus);
  void (*endpointChangedAck)(JexCsEmcpClient* client, void* owner, void* requestData,
                             bool acknowledged, int32_t resultCode);
  void (*appEventAck)(JexCsEmcpClient* client, void* owner, void* requestData, bool acknowledged,
                      int32_t resultCode);
  void (*connCheckAck)(JexCsEmcpClient* client, void* owner, void* requestData, bool acknowledged,
                       const JexString* zmId, const JexString* localAddress);
  void (*connect)(JexCsEmcpClient* client, void* owner, const JexString* endpointId,
                  const JexString* zmId, const JexString* localAddress, bool accepted);
};

struct JexCsEmcpClient {
  JexString sysVersion;   // sent in Join
  JexString endpointId;   // SenderId of every message; prefixes every log line
  void* owner;
  JexCsEmcpClientCallbacks callbacks;
  JexCriticalSection mutex;  // recursive; guards what follows
  JexCsContactMgr contactMgr;  // unused when constructed on another table
  const JexCsEmcpClientContactOps* ops;  // contact manager and connections
  void* opsMgr;                          // the table's manager: &contactMgr, or a double
  uint32_t nextRequest;      // post-incremented per request (wraps)
  JexString zmId;            // valid while hasAddress
  JexString zmAddress;
  bool hasAddress;
  JexString zmHostName;      // the name the manager's certificate must carry
  bool isSecure;
  bool disableOldTls;
  bool verified;             // the connection of verifiedConnId passed the check
  uint64_t verifiedConnId;
  JexString caList;          // each valid while its mark is set
  JexString caString;
  JexString cert;
  JexString privateKey;
  JexString keyPassword;
  bool hasCaList;
  bool hasCaString;
  bool hasCert;
  bool hasPrivateKey;
  bool hasKeyPassword;
  JexCsContactMgrContact* contact;  // the current contact (one reference), or null
};

// Module: the contact manager and the EMCP messages.
bool JexCsEmcpClientInitialize(void);
void JexCsEmcpClientUninitialize(void);
const char* JexCsEmcpRequestTypeGetName(int32_t type);
const char* JexCsEmcpCommandTypeGetName(int32_t type);

// Lifetime. Null (nothing logged) for a missing argument or callback slot
// or no socket engine; null after an ERROR log when a part fails.
JexCsEmcpClient* JexCsEmcpClientConstruct(JexCsEmcpClient* client, const JexString* sysVersion,
                                          const JexString* endpointId, JexTimerManager* timerMgr,
                                          JexSizeT numSocketEngines, int threadPriority,
                                          const JexCsProxyInfo* proxyInfo, int32_t precedence,
                                          bool enableTls, const JexCsEmcpClientCallbacks* callbacks,
                                          void* owner);
void JexCsEmcpClientDestruct(JexCsEmcpClient* client);
bool JexCsEmcpClientStart(JexCsEmcpClient* client);
void JexCsEmcpClientStop(JexCsEmcpClient* client);
void JexCsEmcpClientDisconnectZm(JexCsEmcpClient* client);

// The manager's address. False (nothing changed) for an address with text
// but no zmId; false after a failed copy, with no address left.
bool JexCsEmcpClientChangeZmAddress(JexCsEmcpClient* client, const JexString* zmId,
                                    const JexString* zmAddress);
bool JexCsEmcpClientChangeZmAddressSecure(JexCsEmcpClient* client, const JexString* zmId,
                                          const JexString* zmAddress, const JexString* caList,
                                          const JexString* caString, const JexString* cert,
                                          const JexString* privateKey,
                                          const JexString* keyPassword, bool disableOldTls);
bool JexCsEmcpClientSetZmAddress(JexCsEmcpClient* client, const JexString* zmId,
                                 const JexString* zmAddress);
bool JexCsEmcpClientSetSecurityInfo(JexCsEmcpClient* client, const JexString* caList,
                                    const JexString* caString, const JexString* cert,
                                    const JexString* privateKey, const JexString* keyPassword,
                                    bool disableOldTls);

// Requests: true when handed to the contact (one acknowledgement callback
// follows); false when there is no contact to send on or the message cannot
// be built (no callback follows).
bool JexCsEmcpClientSendJoin(JexCsEmcpClient* client, void* requestData,
                             const JexString* localAddress, const JexString* sessionId,
                             const JexString* endpointName, const JexString* locationTag,
                             const JexString* externalAddress, uint32_t heartbeatTimeout);
bool JexCsEmcpClientSendExit(JexCsEmcpClient* client, void* requestData);
bool JexCsEmcpClientSendHeartbeat(JexCsEmcpClient* client, void* requestData);
bool JexCsEmcpClientSendEndpointChanged(JexCsEmcpClient* client, void* requestData,
                                        const JexString* conferenceId, const JexString* routerId,
                                        bool ringing, uint32_t lastRing, bool alerting,
                                        uint32_t lastAlert);
bool JexCsEmcpClientSendAppEvent(JexCsEmcpClient* client, void* requestData,
                                 const JexDataBuffer* appEvent);
bool JexCsEmcpClientSendConnCheck(JexCsEmcpClient* client, void* requestData);
JexCsContactMgrContact* JexCsEmcpClientGetSendContact(JexCsEmcpClient* client);

// Responses to a received command; result 0 accepts, 1 refuses. True when
// the message was built and handed to the command's connection.
bool JexCsEmcpClientStartUpdatesResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                         int32_t resultCode);
bool JexCsEmcpClientJoinConfResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                     int32_t resultCode);
bool JexCsEmcpClientLeaveConfResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                      int32_t resultCode);
bool JexCsEmcpClientStartRingResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                      int32_t resultCode);
bool JexCsEmcpClientStopRingResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                     int32_t resultCode);
bool JexCsEmcpClientStartAlertResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                       int32_t resultCode);
bool JexCsEmcpClientStopAlertResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                      int32_t resultCode);
bool JexCsEmcpClientResetResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                  int32_t resultCode);
bool JexCsEmcpClientEndpointStatusResponse(JexCsEmcpClient* client,
                                           const JexCsEmcpCommandHandle* handle,
                                           const JexString* conferenceId, const JexString* routerId,
                                           bool ringing, uint32_t lastRing, bool alerting,
                                           uint32_t lastAlert);
bool JexCsEmcpClientAppMsgResponse(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                   int32_t resultCode, const JexDataBuffer* resultData);
bool JexCsEmcpClientSendError(JexCsEmcpClient* client, uint32_t messageId,
                              JexCsConnMgrConn* connection, int32_t errorValue);

// Entry points of the contact manager.
void JexCsEmcpClientContactMsgReceived(JexCsContactMgrContact* contact, void* client,
                                       JexCsConnMgrConn* connection, const char* bytes,
                                       JexSizeT length);
void JexCsEmcpClientMsgReceived(JexCsContactMgr* ignored, void* client,
                                JexCsConnMgrConn* connection, const char* bytes, JexSizeT length);
void JexCsEmcpClientContactRequestTimeout(JexCsContactMgrContact* contact, void* client,
                                          unsigned ignored, int requestType, void* requestData);

// Steps (internal; named for the tests and the fuzz target).
void JexCsEmcpClientProcessMsg(JexCsEmcpClient* client, JexCsContactMgrContact* contact,
                               JexCsConnMgrConn* connection, const char* bytes, JexSizeT length);
void JexCsEmcpClientProcessCommand(JexCsEmcpClient* client, const JexCsEmcpCommandHandle* handle,
                                   const JexCsEmcpMessage* message, const JexString* senderId,
                                   JexCsContactMgrContact* contact);
void JexCsEmcpClientProcessAck(JexCsEmcpClient* client, int32_t requestType, void* requestData,
                               const JexCsEmcpMessage* message, const JexString* senderId,
                               JexCsConnMgrConn* connection);
void JexCsEmcpClientSignalNoAck(JexCsEmcpClient* client, int32_t requestType, void* requestData);
bool JexCsEmcpClientVerifyZm(JexCsEmcpClient* client, JexCsConnMgrConn* connection);

#endif
