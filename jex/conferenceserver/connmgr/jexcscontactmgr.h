// The conference-server contact manager: the peers that the signalling
// client talks to, each a contact known by an id, with at most one current
// connection of the manager's own connection manager (made by the contact
// or adopted from an accepted one), reconnects by fixed rules when that
// connection is lost, a queue of outgoing messages while a reconnect
// waits, and a table of request transactions that end by the owner's
// RequestComplete or by their time-out.
//
// Lifecycle. The owner provides the manager's storage, constructs, starts
// and at the end stops and destructs it. A contact is reference counted:
// the manager's table holds one reference, NewContact and GetContactById
// hand one to the caller (given back with JexCsContactMgrContactDestroy),
// and its current connection, its reconnect timer and each pending
// transaction hold their own. DeleteContact ends a contact for good: its
// pending transactions are reported as timed out, and after it returns no
// callback of the contact runs.
//
// Reconnects. A contact connected with ConnectTo reconnects when its
// connection closes, unless limitRetries is set and either no connection
// has opened since the count was restarted or maxRetries reconnects were
// made. A reconnect starts at once when the reconnect delay has passed
// since the last attempt, else when it passes; messages sent meanwhile are
// queued and go out right after the reconnect starts (dropped if it
// fails; their transactions still time out). Pending transactions are not
// sent again.
//
// Threads. Owners call from their own threads; the connection manager's
// socket-engine threads deliver connection events; the timer manager runs
// reconnects and transaction time-outs. Callbacks run without locks, inside
// the contact's callback guard. Lock order: manager mutex -> contact mutex
// -> connection-manager mutex -> connection mutex.
#ifndef JEX_CONFERENCESERVER_CONNMGR_JEXCSCONTACTMGR_H
#define JEX_CONFERENCESERVER_CONNMGR_JEXCSCONTACTMGR_H

#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"

// The connect time-out of ConnectToContact, and the auto-close time of
// accepted connections not yet adopted by a contact.
#define JEX_CSCONTACTMGR_CONNECT_TIMEOUT ((JexTime)20000000000LL)
#define JEX_CSCONTACTMGR_ACCEPTED_AUTOCLOSE ((JexTime)20000000000LL)

struct JexCsContactMgr;
struct JexCsContactMgrContact;

struct JexCsContactMgrContactCallbacks {
  // A complete message on the contact's current connection.
  void (*msgReceived)(JexCsContactMgrContact* contact, void* ownerData, JexCsConnMgrConn* conn,
                      const char* msg, JexSizeT length);
  // A request ended without a response (time-out, or the contact deleted).
  void (*transactionTimedOut)(JexCsContactMgrContact* contact, void* ownerData,
                              unsigned requestNumber, int requestType, void* requestData);
};

// A message on a connection that belongs to no contact.
typedef void (*JexCsContactMgrConnMsgCallback)(JexCsContactMgr* mgr, void* ownerData,
                                               JexCsConnMgrConn* conn, const char* msg,
                                               JexSizeT length);

struct JexCsContactMgrTransaction {
  unsigned requestNumber;
  int requestType;
  void* requestData;  // not owned
  JexTimer* timer;    // the time-out, on the contact's timer manager
  JexCsContactMgrContact* contact;
  bool completed;
  bool inTable;
  JexCsContactMgrTransaction* previous;  // in the contact's table
  JexCsContactMgrTransaction* next;
  JexAllocator* allocator;
};

// A queued copy of an outgoing message.
struct JexCsContactMgrQueuedMsg {
  JexCsContactMgrQueuedMsg* next;
  JexSizeT length;
  char bytes[1];  // length bytes
};

struct JexCsContactMgrContact {
  JexString id;
  JexCsContactMgr* owner;
  JexTimerManager* timerMgr;
  JexAllocator* allocator;
  JexCsContactMgrContactCallbacks callbacks;
  JexCriticalSection mutex;        // guards what follows, except the guard
  JexCallbackGuard callbackGuard;
  JexCsContactMgrContact* tablePrevious;  // the manager's table (its mutex)
  JexCsContactMgrContact* tableNext;
  bool inTable;
  int32_t refCount;
  bool deleted;
  bool connected;         // the current connection is established
  bool connectRequested;  // ConnectTo was called: connects out and reconnects
  bool limitRetries;
  bool wasConnected;      // a connection opened since the count was restarted
  void* ownerData;
  JexString address;
  bool hasAddress;
  JexTime connectTimeout;
  JexTime lastAttempt;    // monotonic ns
  JexTime reconnectDelay;
  JexTimer* reconnectTimer;
  uint32_t maxReconnects;
  uint32_t reconnectCount;
  JexCsContactMgrQueuedMsg* queueFirst;
  JexCsContactMgrQueuedMsg* queueLast;
  JexCsConnMgrConn* conn;
  JexCsConnMgr* connMgr;
  bool isSecure;
  bool disableOldTls;
  JexString* authorityList;  // each NULL or owned
  JexString* caPem;
  JexString* certificate;
  JexString* privateKey;
  JexString* privateKeyPassword;
  JexCsContactMgrTransaction transactions;  // sentinel of the pending list
};

struct JexCsContactMgr {
  JexTimerManager* timerMgr;
  void* ownerData;
  JexCsConnMgr connMgr;
  JexCsContactMgrContact* first;  // the contact table
  JexCriticalSection mutex;       // guards the table and stopped
  bool stopped;
  JexCsContactMgrConnMsgCallback connMsg;
  JexCsContactMgrContactCallbacks callbacks;
};

// Module JexCsContactMgr: JexUtils, JexOs, JexTransport, JexCsUtils,
// JexCsConnMgr and the "JexCsContactMgr" category.
bool JexCsContactMgrInitialize(void);
void JexCsContactMgrUninitialize(void);
JexLogCategory JexCsContactMgrGetLogCategory(void);

// ---------------------------------------------------------------------------
// Manager

// NULL (nothing left built) on a missing argument or a failing step.
JexCsContactMgr* JexCsContactMgrConstruct(JexCsContactMgr* mgr, JexTimerManager* timerMgr,
                                          JexSizeT numSocketEngines, int threadPriority,
                                          const JexCsProxyInfo* proxyInfo, unsigned precedence,
                                          bool enableTls,
                                          const JexCsContactMgrContactCallbacks* callbacks,
                                          JexCsContactMgrConnMsgCallback connMsg,
                                          void* ownerData);
void JexCsContactMgrDestruct(JexCsContactMgr* mgr);
bool JexCsContactMgrStart(JexCsContactMgr* mgr);
// Deletes every contact, then stops the connection manager.
void JexCsContactMgrStop(JexCsContactMgr* mgr);
// One reference for the caller; NULL when the id is taken.
JexCsContactMgrContact* JexCsContactMgrNewContact(JexCsContactMgr* mgr, const JexString* id,
                                                  bool isSecure, void* ownerData);
bool JexCsContactMgrDeleteContact(JexCsContactMgr* mgr, JexCsContactMgrContact* contact);
JexCsContactMgrContact* JexCsContactMgrGetContactById(JexCsContactMgr* mgr, const JexString* id);
bool JexCsContactMgrConnectToContact(JexCsContactMgr* mgr, JexCsContactMgrContact* contact,
                                     const JexString* address, JexTime reconnectDelay,
                                     bool limitRetries, unsigned maxRetries, bool replaceTlsInfo,
                                     const JexString* authorityList, const JexString* caPem,
                                     const JexString* certificate, const JexString* privateKey,
                                     const JexString* privateKeyPassword, bool disableOldTls);
JexCsConnMgr* JexCsContactMgrGetConnMgr(JexCsContactMgr* mgr);

// The connection manager's callbacks.
void JexCsContactMgrConnEstablished(JexCsConnMgrConn* conn, void* contact);
void JexCsContactMgrConnClosed(JexCsConnMgrConn* conn, void* contact);
void JexCsContactMgrMsgReceived(JexCsConnMgrConn* conn, void* contact, const char* msg,
                                JexSizeT length);
void JexCsContactMgrNewConn(JexCsConnMgr* connMgr, void* mgr, JexCsConnMgrConn* conn);

// ---------------------------------------------------------------------------
// Contact

JexCsContactMgrContact* JexCsContactMgrContactCreate(
    const JexString* id, bool isSecure, JexTimerManager* timerMgr,
    const JexCsContactMgrContactCallbacks* callbacks, JexCsContactMgr* owner, void* ownerData,
    JexAllocator* allocator);
JexCsContactMgrContact* JexCsContactMgrContactAddRef(JexCsContactMgrContact* contact);
// True when this call freed the contact.
bool JexCsContactMgrContactDestroy(JexCsContactMgrContact* contact);
bool JexCsContactMgrContactDelete(JexCsContactMgrContact* contact);
bool JexCsContactMgrContactConnectTo(JexCsContactMgrContact* contact, JexCsConnMgr* connMgr,
                                     const JexString* address, JexTime connectTimeout,
                                     JexTime reconnectDelay, bool limitRetries,
                                     unsigned maxRetries, bool replaceTlsInfo,
                                     const JexString* authorityList, const JexString* caPem,
                                     const JexString* certificate, const JexString* privateKey,
                                     const JexString* privateKeyPassword, bool disableOldTls);
bool JexCsContactMgrContactUseConn(JexCsContactMgrContact* contact, JexCsConnMgr* connMgr,
                                   JexCsConnMgrConn* conn);
// False when the request cannot be sent or queued (its transaction is then
// gone, with no time-out callback).
bool JexCsContactMgrContactSendRequest(JexCsContactMgrContact* contact, unsigned requestNumber,
                                       int requestType, void* requestData, JexTime timeout,
                                       const char* msg, JexSizeT length);
// The request's type and data; false when no such request is pending.
bool JexCsContactMgrContactRequestComplete(JexCsContactMgrContact* contact,
                                           unsigned requestNumber, int* requestType,
                                           void** requestData);
bool JexCsContactMgrContactConnConnected(JexCsContactMgrContact* contact, JexCsConnMgrConn* conn);
bool JexCsContactMgrContactConnClosed(JexCsContactMgrContact* contact, JexCsConnMgrConn* conn);
bool JexCsContactMgrContactRecvMsg(JexCsContactMgrContact* contact, JexCsConnMgrConn* conn,
                                   const char* msg, JexSizeT length);

// Internals (called with the contact mutex unless said otherwise).
bool JexCsContactMgrContactConnEstablish(JexCsContactMgrContact* contact, JexCsConnMgr* connMgr,
                                         const JexString* address, JexTime connectTimeout);
// Without the mutex: deletes the connection and releases its references.
void JexCsContactMgrContactConnCancel(JexCsContactMgrContact* contact, JexCsConnMgr* connMgr,
                                      JexCsConnMgrConn* conn);
void JexCsContactMgrContactReconCancel(JexCsContactMgrContact* contact, JexTimer* timer);
void JexCsContactMgrContactReconExpired(JexTimer* timer, void* contact);
JexCsContactMgrTransaction* JexCsContactMgrContactTransactionStart(
    JexCsContactMgrContact* contact, unsigned requestNumber, int requestType, void* requestData,
    JexTime timeout);
bool JexCsContactMgrContactTransactionComplete(JexCsContactMgrContact* contact,
                                               JexCsContactMgrTransaction* transaction);
// Without the mutex.
void JexCsContactMgrContactTransactionCancel(JexCsContactMgrTransaction* transaction);
void JexCsContactMgrContactTransactionTimedOut(JexTimer* timer, void* transaction);

#endif
