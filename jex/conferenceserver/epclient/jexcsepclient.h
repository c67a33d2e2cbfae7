// The endpoint client: keeps the endpoint registered with the conference
// manager and relays the manager's conference commands to its owner, the
// portal session. It owns one EMCP client, one timer manager with one
// thread ("EpClient Timer Manager") and a heartbeat timer that ticks every
// 10 s.
//
// States. NotStarted -(Start)-> Joining (an address is set: ConnCheck, then
// Join) or WaitConnect (the manager connects and sends Connect) ->
// WaitStartUpdating (joined; heartbeats run) -(StartUpdates)-> Running
// (conference commands accepted) -(Exit)-> WaitExitAck -> Idle. Idle is
// terminal with a status that says why; only an address change (a restart:
// Disconnected, then Joining or WaitConnect) or Stop leaves it. Retries of
// ConnCheck and Heartbeat follow a back-off on the tick count: six free
// attempts, then windows of 12, 24, ... ticks with six attempts each, the
// first after a random part of one spacing.
//
// Threads. The owner calls from its own threads; the heartbeat timer and
// request time-outs run on the "EpClient Timer Manager" thread; commands and
// acknowledgements arrive on the EMCP client's socket-engine thread. One
// recursive mutex guards the whole state; the EMCP client's mutex is only
// taken inside it. Owner callbacks for commands and acknowledgements run
// outside the mutex; StatusChanged runs with it held (the owner may call
// back in, but must not wait there for another thread that needs the
// client).
#ifndef JEX_CONFERENCESERVER_EPCLIENT_JEXCSEPCLIENT_H
#define JEX_CONFERENCESERVER_EPCLIENT_JEXCSEPCLIENT_H

#include "jex/conferenceserver/epclient/jexcsemcpclient.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"

typedef int32_t JexCsEpClientState;
#define JEXCSEPCLIENT_State_NotStarted 0
#define JEXCSEPCLIENT_State_WaitConnect 1
#define JEXCSEPCLIENT_State_Joining 2
#define JEXCSEPCLIENT_State_WaitStartUpdating 3
#define JEXCSEPCLIENT_State_Running 4
#define JEXCSEPCLIENT_State_WaitExitAck 5
#define JEXCSEPCLIENT_State_Idle 6
#define JEXCSEPCLIENT_State_Disconnected 7
#define JEXCSEPCLIENT_State_Stopped 8

typedef int32_t JexCsEpClientStatus;
#define JEXCSEPCLIENT_Status_OK 0
#define JEXCSEPCLIENT_Status_ContactLost 1
#define JEXCSEPCLIENT_Status_ZmSysErr 2
#define JEXCSEPCLIENT_Status_NoComms 3
#define JEXCSEPCLIENT_Status_LongAuthWait 4
#define JEXCSEPCLIENT_Status_BadConnect 5
#define JEXCSEPCLIENT_Status_BadVersion 6
#define JEXCSEPCLIENT_Status_BadSessionId 7
#define JEXCSEPCLIENT_Status_ExitAcked 8
#define JEXCSEPCLIENT_Status_ExitFailed 9
#define JEXCSEPCLIENT_Status_BadComms 10
#define JEXCSEPCLIENT_Status_RebootRequested 11
#define JEXCSEPCLIENT_Status_ShutdownRequested 12
#define JEXCSEPCLIENT_Status_RestartRequested 13
#define JEXCSEPCLIENT_Status_ClearRequested 14
#define JEXCSEPCLIENT_Status_InternalError 15

// Times in ns.
#define JEXCSEPCLIENT_TICK ((JexTime)10000000000LL)
#define JEXCSEPCLIENT_JOIN_STATUS_DELAY ((JexTime)30000000000LL)
#define JEXCSEPCLIENT_JOIN_GIVE_UP ((JexTime)120000000000LL)
#define JEXCSEPCLIENT_AUTH_WAIT ((JexTime)30000000000LL)

struct JexCsEpClient;

// The owner's table; every slot is required. Texts are valid during the
// call only; handles are copied by value to answer later.
struct JexCsEpClientCallbacks {
  void (*startUpdates)(JexCsEpClient* client, void* owner);
  void (*joinConf)(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                   const JexString* conferenceId, const JexString* displayName, bool resume,
                   const JexString* routerId, const JexString* routerAddress,
                   const JexString* routerInfo, const JexString* appInfo);
  void (*leaveConf)(JexCsEpClient* client, void* owner);
  void (*startRing)(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                    const JexString* source, uint32_t duration, const JexString* ringInfo);
  void (*stopRing)(JexCsEpClient* client, void* owner);
  void (*startAlert)(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                     const JexString* target, const JexString* alertInfo);
  void (*stopAlert)(JexCsEpClient* client, void* owner, uint32_t reasonCode);
  // The owner fills the six values before it returns.
  void (*endpointStatus)(JexCsEpClient* client, void* owner, JexString* conferenceId,
                         JexString* routerId, bool* ringing, uint32_t* lastRing, bool* alerting,
                         uint32_t* lastAlert);
  void (*appMsg)(JexCsEpClient* client, void* owner, const JexCsEmcpCommandHandle* handle,
                 const JexDataBuffer* message);
  void (*endpointChangedAck)(JexCsEpClient* client, void* owner, void* requestData,
                             bool acknowledged);
  void (*appEventAck)(JexCsEpClient* client, void* owner, void* requestData, bool acknowledged,
                      bool accepted);
  // Every status change; runs with the client's mutex held.
  void (*statusChanged)(JexCsEpClient* client, void* owner, JexCsEpClientStatus status,
                        JexCsEpClientState state);
};

// The back-off's random source (4 bytes per window); JexRandomGetBytes
// unless a test replaced it.
typedef bool (*JexCsEpClientRandomFunc)(void* buffer, JexSizeT count);

struct JexCsEpClient {
  void* owner;
  JexTimerManager ownTimers;   // "EpClient Timer Manager", one thread
  JexTimerManager* timers;     // ownTimers, or a test's driven manager
  JexCsEpClientCallbacks callbacks;
  JexString endpointName;      // each valid while its mark is set
  JexString locationTag;
  JexString externalAddress;
  JexString localAddress;
  bool hasEndpointName;
  bool hasLocationTag;
  bool hasExternalAddress;
  bool hasLocalAddress;
  uint32_t heartbeatTimeout;        // as given, sent in Join
  JexTime heartbeatTimeoutNs;       // effective: 40 s for 0, at least 20 s
  JexCriticalSection mutex;         // recursive; guards everything below
  JexCsEmcpClient emcp;
  JexTimer heartbeatTimer;
  JexString sessionId;              // each with its presence mark
  JexString serverSysVersion;
  JexString participantId;
  bool hasSessionId;
  bool hasServerSysVersion;
  bool hasParticipantId;
  JexString expectedEndpointId;     // named by a refused Connect
  JexCsEpClientState state;
  JexCsEpClientStatus status;
  bool connectFirst;                // an address is set: join at once
  bool authorized;
  JexTime authWaitStart;
  bool heartbeatPending;
  JexTime lastHeartbeatAck;
  bool joinPending;
  JexTime joinStart;
  JexCsEpClientStatus pendingStatus;
  uint32_t backoffCount;
  JexCsEpClientRandomFunc randomBytes;
};

// Module: JexUtils, JexOs, JexCsUtils, JexCsEmcp and the EMCP client's
// contact manager, and the category "JexCsEpClient".
bool JexCsEpClientInitialize(void);
void JexCsEpClientUninitialize(void);
JexLogCategory JexCsEpClientGetLogCategory(void);
const char* JexCsEpClientStateGetName(JexCsEpClientState state);
const char* JexCsEpClientStatusGetName(JexCsEpClientStatus status);

// Null (nothing logged) for a missing client, endpoint id or callback slot;
// null after an ERROR log when a part cannot be built. heartbeatTimeout in
// seconds (0: default); a null sysVersion sends the build label in Join.
JexCsEpClient* JexCsEpClientConstruct(JexCsEpClient* client, const JexString* sysVersion,
                                      const JexString* endpointId, const JexString* endpointName,
                                      const JexString* locationTag,
                                      const JexString* externalAddress,
                                      const JexString* localAddress, uint32_t heartbeatTimeout,
                                      const JexCsProxyInfo* proxyInfo, int32_t precedence,
                                      bool enableTls, const JexCsEpClientCallbacks* callbacks,
                                      void* owner);
void JexCsEpClientDestruct(JexCsEpClient* client);
// True for any client; only the first start does something.
bool JexCsEpClientStart(JexCsEpClient* client);
void JexCsEpClientStop(JexCsEpClient* client);
// Sends Exit while WaitStartUpdating or Running: true when sent; false when
// it could not be sent (then Idle with ExitFailed) and in other states.
bool JexCsEpClientExit(JexCsEpClient* client);
bool JexCsEpClientChangeZmAddress(JexCsEpClient* client, const JexString* zmId,
                                  const JexString* zmAddress);
bool JexCsEpClientChangeZmAddressSecure(JexCsEpClient* client, const JexString* zmId,
                                        const JexString* zmAddress, const JexString* caList,
                                        const JexString* caString, const JexString* cert,
                                        const JexString* privateKey, const JexString* keyPassword,
                                        bool disableOldTls);
JexCsEpClientStatus JexCsEpClientGetStatus(JexCsEpClient* client, JexCsEpClientState* state);
// out holds a copy of the participant id; null when none is known.
JexString* JexCsEpClientGetParticipantId(JexCsEpClient* client, JexString* out);

bool JexCsEpClientSendEndpointChanged(JexCsEpClient* client, void* requestData,
                                      const JexString* conferenceId, const JexString* routerId,
                                      bool ringing, uint32_t lastRing, bool alerting,
                                      uint32_t lastAlert);
bool JexCsEpClientSendAppEvent(JexCsEpClient* client, void* requestData,
                               const JexDataBuffer* appEvent);
bool JexCsEpClientJoinConfResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                   bool accept);
bool JexCsEpClientStartRingResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                    bool accept);
bool JexCsEpClientStartAlertResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                     bool accept);
bool JexCsEpClientAppMsgResponse(JexCsEpClient* client, const JexCsEmcpCommandHandle* handle,
                                 bool accept, const JexDataBuffer* message);

// Steps (called with the mutex held unless said otherwise).
void JexCsEpClientJoinStart(JexCsEpClient* client, bool reportOk);
void JexCsEpClientJoinComplete(JexCsEpClient* client, bool authorized);
void JexCsEpClientRestart(JexCsEpClient* client, bool reset);
void JexCsEpClientChangeStatus(JexCsEpClient* client, JexCsEpClientStatus status);
bool JexCsEpClientHeartbeatAttemptRequest(JexCsEpClient* client);
void JexCsEpClientHeartbeatTimer(JexTimer* timer, void* client);

// The EMCP client's callbacks (without the mutex).
void JexCsEpClientReceivedStartUpdates(JexCsEmcpClient* emcp, void* client,
                                       const JexCsEmcpCommandHandle* handle);
void JexCsEpClientReceivedJoinConf(JexCsEmcpClient* emcp, void* client,
                                   const JexCsEmcpCommandHandle* handle,
                                   const JexString* conferenceId, const JexString* displayName,
                                   bool resume, const JexString* routerId,
                                   const JexString* routerAddress, const JexString* routerInfo,
                                   const JexString* appInfo);
void JexCsEpClientReceivedLeaveConf(JexCsEmcpClient* emcp, void* client,
                                    const JexCsEmcpCommandHandle* handle);
void JexCsEpClientReceivedStartRing(JexCsEmcpClient* emcp, void* client,
                                    const JexCsEmcpCommandHandle* handle, const JexString* source,
                                    uint32_t duration, const JexString* ringInfo);
void JexCsEpClientReceivedStopRing(JexCsEmcpClient* emcp, void* client,
                                   const JexCsEmcpCommandHandle* handle);
void JexCsEpClientReceivedStartAlert(JexCsEmcpClient* emcp, void* client,
                                     const JexCsEmcpCommandHandle* handle, const JexString* target,
                                     const JexString* alertInfo);
void JexCsEpClientReceivedStopAlert(JexCsEmcpClient* emcp, void* client,
                                    const JexCsEmcpCommandHandle* handle, uint32_t reasonCode);
void JexCsEpClientReceivedEndpointStatus(JexCsEmcpClient* emcp, void* client,
                                         const JexCsEmcpCommandHandle* handle);
void JexCsEpClientReceivedAppMsg(JexCsEmcpClient* emcp, void* client,
                                 const JexCsEmcpCommandHandle* handle, const JexDataBuffer* message);
void JexCsEpClientReceivedReset(JexCsEmcpClient* emcp, void* client,
                                const JexCsEmcpCommandHandle* handle, uint32_t resetType);
void JexCsEpClientReceivedJoinAck(JexCsEmcpClient* emcp, void* client, void* requestData,
                                  bool acknowledged, int32_t rejectCode,
                                  const JexString* sysVersion, const JexString* sessionId,
                                  const JexString* participantId);
void JexCsEpClientReceivedExitAck(JexCsEmcpClient* emcp, void* client, void* requestData,
                                  bool acknowledged);
void JexCsEpClientReceivedHeartbeatAck(JexCsEmcpClient* emcp, void* client, void* requestData,
                                       bool acknowledged, int32_t heartbeatStatus);
void JexCsEpClientReceivedEndpointChangedAck(JexCsEmcpClient* emcp, void* client,
                                             void* requestData, bool acknowledged,
                                             int32_t resultCode);
void JexCsEpClientReceivedAppEventAck(JexCsEmcpClient* emcp, void* client, void* requestData,
                                      bool acknowledged, int32_t resultCode);
void JexCsEpClientReceivedConnCheckAck(JexCsEmcpClient* emcp, void* client, void* requestData,
                                       bool acknowledged, const JexString* zmId,
                                       const JexString* localAddress);
void JexCsEpClientReceivedConnect(JexCsEmcpClient* emcp, void* client,
                                  const JexString* endpointId, const JexString* zmId,
                                  const JexString* localAddress, bool accepted);

#endif
