// The EMCP connection check: can the conference manager be reached at an
// address, does it answer one ConnCheck notification (message id 1) with
// the ConnCheck acknowledgement within 8 s of the start, and is the answer
// from a compatible peer with the expected id over a valid certificate.
//
// Lifecycle. The owner provides the storage and calls construct, start,
// receives the callback once (or gives up), then stop and destruct. A check
// runs once: to test again the owner destructs it and constructs it anew.
// States: Idle -> Connecting (started) -> WaitingForAck (connected, ConnCheck
// sent) -> Complete (the callback); any state -> Stopped by stop or
// destruct. Only the moves into Complete call the owner, after the state
// changed under the lock, so the callback comes at most once and never
// after stop.
//
// Threads. Connection events arrive on the check's own connection manager's
// socket-engine thread, the time-out on the "ConnectionCheck timer" thread,
// start, stop and destruct on the owner's thread. The callback runs without
// the lock; the owner neither stops nor destructs the check from inside it.
//
// TLS. The transport verifies the manager's certificate and host name
// during the handshake (the system CA bundle when no authority list is
// given); a failure there ends the check with connectFailed. The check then
// records the certificate and its verification result itself.
#ifndef JEX_CONFERENCESERVER_EMCP_JEXCSEMCPCONNECTIONCHECK_H
#define JEX_CONFERENCESERVER_EMCP_JEXCSEMCPCONNECTIONCHECK_H

#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"
#include "jex/conferenceserver/emcp/jexcsemcp.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"

#define JEXCSEMCPCONNECTIONCHECK_State_Idle 0
#define JEXCSEMCPCONNECTIONCHECK_State_Connecting 1
#define JEXCSEMCPCONNECTIONCHECK_State_WaitingForAck 2
#define JEXCSEMCPCONNECTIONCHECK_State_Complete 3
#define JEXCSEMCPCONNECTIONCHECK_State_Stopped 4

#define JEXCSEMCPCONNECTIONCHECK_Result_None 0
#define JEXCSEMCPCONNECTIONCHECK_Result_SendFailed 1
#define JEXCSEMCPCONNECTIONCHECK_Result_ConnectionClosed 2
#define JEXCSEMCPCONNECTIONCHECK_Result_Timeout 3
#define JEXCSEMCPCONNECTIONCHECK_Result_ParseFailed 4
#define JEXCSEMCPCONNECTIONCHECK_Result_NoBaseInfo 5
#define JEXCSEMCPCONNECTIONCHECK_Result_WrongMessageId 6
#define JEXCSEMCPCONNECTIONCHECK_Result_NotAcknowledgement 7
#define JEXCSEMCPCONNECTIONCHECK_Result_WrongAcknowledgement 8
#define JEXCSEMCPCONNECTIONCHECK_Result_Acknowledged 9

// The whole budget of a check, from the start.
#define JEXCSEMCPCONNECTIONCHECK_TIMEOUT ((JexTime)8000000000LL)

// What the check found; owned by the check, valid until it is destructed.
struct JexCsEmcpConnectionCheckResult {
  bool connectFailed;        // the connection attempt failed
  bool certificateFailed;    // no server certificate, or it failed validation
  bool hostNameFailed;       // the certificate does not carry the host name
  JexString localAddress;    // the probe connection's addresses as text
  JexString remoteAddress;
  int32_t certificateError;  // the TLS library's verification result (0 = valid)
  int32_t checkResult;       // JEXCSEMCPCONNECTIONCHECK_Result_*
  bool versionIncompatible;  // the answer's Version is not accepted
  bool remoteIdMismatch;     // the answer's SenderId differs from the expected id
  JexString remoteVersion;   // the answer's Version, SenderId, MessageId, type
  JexString remoteSenderId;
  uint32_t messageId;
  int32_t messageType;       // 3 until an answer is read
  int32_t contentKind;       // written only for an acknowledgement (2 until then)
};

struct JexCsEmcpConnectionCheck;

// The outcome; succeeded exactly when checkResult is Acknowledged and no
// flag of the record is set. Runs without the check's lock.
typedef void (*JexCsEmcpConnectionCheckCallback)(JexCsEmcpConnectionCheck* check, void* userData,
                                                 bool succeeded,
                                                 const JexCsEmcpConnectionCheckResult* result);

struct JexCsEmcpConnectionCheck {
  JexCriticalSection lock;   // guards every field below
  JexString remoteId;        // the SenderId expected; empty: not checked
  JexString caList;          // TLS only; empty: no authority list given
  JexString destHostName;    // the name the certificate must carry; empty: not checked
  JexString connCheck;       // the encoded ConnCheck notification (message id 1)
  JexCsEmcpConnectionCheckResult result;
  JexTimerManager timerManager;  // "ConnectionCheck timer", one thread
  JexTimer timer;                // the answer's time-out
  JexCsConnMgr connMgr;
  int32_t state;                 // JEXCSEMCPCONNECTIONCHECK_State_*
  JexCsConnMgrConn* connection;  // the probe connection, or null
  JexTime startTime;             // monotonic ns at the start
  void* userData;
  JexCsEmcpConnectionCheckCallback callback;
};

// Null (nothing logged) for a missing check, epId or callback, or an empty
// epId; null after an ERROR log and everything undone when a part cannot be
// built. proxyInfo (may be null), precedence (-1: none) and enableTls go
// to the check's connection manager.
JexCsEmcpConnectionCheck* JexCsEmcpConnectionCheckConstruct(JexCsEmcpConnectionCheck* check,
                                                            const JexString* epId,
                                                            const JexCsProxyInfo* proxyInfo,
                                                            int32_t precedence, bool enableTls,
                                                            JexCsEmcpConnectionCheckCallback callback,
                                                            void* userData);
// True: the check runs and its callback will come (unless stopped first).
// False: it did not start (logged) and no callback comes. remoteId may be
// null; destAddress is "host:port"; the TLS texts are used only with useTls.
bool JexCsEmcpConnectionCheckStart(JexCsEmcpConnectionCheck* check, const JexString* remoteId,
                                   const JexString* destAddress, bool useTls,
                                   const JexString* caList, const JexString* caPem,
                                   const JexString* certificate, const JexString* privateKey,
                                   const JexString* keyPassword, bool useTls12Only,
                                   bool verifyHostName);
// Ends the check; no callback comes afterwards.
void JexCsEmcpConnectionCheckStop(JexCsEmcpConnectionCheck* check);
// Stops the check and frees everything it owns.
void JexCsEmcpConnectionCheckDestruct(JexCsEmcpConnectionCheck* check);

// The connection manager's callbacks and the timer's.
void JexCsEmcpConnectionCheckConnEstablished(JexCsConnMgrConn* connection, void* check);
void JexCsEmcpConnectionCheckConnClosed(JexCsConnMgrConn* connection, void* check);
void JexCsEmcpConnectionCheckMsgReceived(JexCsConnMgrConn* connection, void* check,
                                         const char* data, JexSizeT length);
void JexCsEmcpConnectionCheckNewConn(JexCsConnMgr* connMgr, void* check,
                                     JexCsConnMgrConn* connection);
void JexCsEmcpConnectionCheckMsgTimeout(JexTimer* timer, void* check);

// The host part of "host:port": the text before the first colon after a
// closing square bracket (or from the start without one); the whole text
// without a colon; empty for a leading colon. False when out cannot be set.
bool JexCsEmcpHostNameFromAddress(const JexString* address, JexString* out);

#endif
