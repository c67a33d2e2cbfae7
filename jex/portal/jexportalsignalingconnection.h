// The portal's signalling connection: the client layer's generic
// connection (jex/signaling/jexsignalingservice.h) over one portal session.
// Log in and log out become session commands; the session's answers come
// back as callbacks, are mapped onto the client layer's result values and
// reach the connection's listener.
//
// Lifecycle. Embedded in the portal service and alive while it is; the
// head's count block is the service's. States: 0 logged out, 1 logging in,
// 2 logged in, 3 logging out while logging in, 4 logging out. A log-in is
// taken only in state 0, and nothing leads back to 0 after a log-out: a
// new log-in needs a new service.
//
// Threads and locks. Slot functions run on client-layer threads, the
// session's answers on its command and event threads. The connection lock
// guards the state in log in, log out and logged out; the listener lock
// guards the listener pointer and is held around every listener call, so
// that replacing the listener waits for a call under way. A successful
// login's completion holds a reference on the service while it runs.
#ifndef JEX_PORTAL_JEXPORTALSIGNALINGCONNECTION_H
#define JEX_PORTAL_JEXPORTALSIGNALINGCONNECTION_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jextimer.h"
#include "jex/portal/jexportalsession.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/signaling/jexsignalingservice.h"
#include "jex/utils/jexstring.h"

struct JexPortalService;

// Connection states.
#define JEX_PORTALCONNECTION_STATE_LoggedOut 0
#define JEX_PORTALCONNECTION_STATE_LoggingIn 1
#define JEX_PORTALCONNECTION_STATE_LoggedIn 2
#define JEX_PORTALCONNECTION_STATE_LoggingOutWhileLoggingIn 3
#define JEX_PORTALCONNECTION_STATE_LoggingOut 4

// Log-in answers of slot 1.
#define JEX_PORTALCONNECTION_LOGIN_Started 0
#define JEX_PORTALCONNECTION_LOGIN_Busy 1
#define JEX_PORTALCONNECTION_LOGIN_NotPosted 4

// The owner's table (the service's connection-listener table): slot 0 runs
// after a successful login with the session's result properties (the
// service fetches the user entity, enables the contacts and reports login
// result 0); the others are not offered.
struct JexPortalServiceConnectionOwner {
  void (*LoggedIn)(JexPortalService* service, const JexProperties* properties);  // 0
  void (*unused1)(JexPortalService* service);
  void* (*unused2)(JexPortalService* service);
  void* unused3;
};

struct JexPortalSignalingConnection {
  JexUserConnection head;  // {&service->ref, the connection table}
  JexPortalService* service;
  const JexPortalServiceConnectionOwner* owner;
  JexPortalSession session;  // one reference of its own
  JexCriticalSection connectionLock;
  JexCriticalSection listenerLock;
  JexString portalAddress;  // without its scheme
  uint32_t portalPort;
  JexLoginCredentials credentials;  // emptied after every log-in attempt
  JexString caList;                 // PEM text trusted for the portal, may be empty
  JexString caCertificate;          // further CA text, may be empty
  int32_t state;                    // JEX_PORTALCONNECTION_STATE_*
  JexUserConnectionListenerPtr* listener;
  JexProperties loginProperties;  // the last login's result properties
  JexTimerManager* timerManager;
  JexAllocator* allocator;
};

// Takes its own reference on the session (null session: fails at once).
// Null credentials give an empty record, null texts empty strings. Null
// (nothing kept) on failure.
JexPortalSignalingConnection* JexPortalSignalingConnectionConstruct(
    JexPortalSignalingConnection* connection, JexPortalService* service,
    const JexPortalServiceConnectionOwner* owner, JexPortalSession* session,
    const char* portalAddress, uint32_t portalPort, const JexLoginCredentials* credentials,
    const char* caList, const char* caCertificate, JexTimerManager* timerManager,
    JexAllocator* allocator);
// Reverse of the construction; releases the session reference. The secret
// of the credentials is wiped first.
void JexPortalSignalingConnectionDestruct(JexPortalSignalingConnection* connection);

// The generic connection (the service's slot 1).
JexUserConnection* JexPortalSignalingConnectionGetInterface(JexPortalSignalingConnection* c);
int32_t JexPortalSignalingConnectionGetState(JexPortalSignalingConnection* connection);

// Session callbacks and the service's entry points (the service is the
// session's user data).
void JexPortalSignalingConnectionLoginCompleted_(JexPortalSession* session, uint32_t result,
                                                 JexProperties* properties, void* service);
void JexPortalSignalingConnectionTokenReceived_(JexPortalSession* session,
                                                const JexLoginCredentials* tokens, JexSizeT count,
                                                void* service);
// The GetAuthType command's completion (the service as user data).
void JexPortalSignalingConnectionAuthTypeReceived_(JexPortalSessionImpl* session,
                                                   const JexPortalSessionCommand* command,
                                                   uint32_t result, void* service);
// The session logged the user out (from the service's handler): state 1 or
// 2 become 4 and the listener hears the mapped reason; any other state is
// logged at ERROR and not passed on.
void JexPortalSignalingConnectionLoggedOut(JexPortalSignalingConnection* connection,
                                           uint32_t reason);
// Listener slot 4 with 0..4 and 6 as they are, 5 for any other value.
void JexPortalSignalingConnectionStatus(JexPortalSignalingConnection* connection, uint32_t status);

// The mappings onto the client layer's values (exposed for tests).
int32_t JexPortalSignalingConnectionLoginResultFromSession(uint32_t result,
                                                           bool hasValidInterface);
int32_t JexPortalSignalingConnectionLogoutReasonFromSession(uint32_t reason);
int32_t JexPortalSignalingConnectionAuthResultFromSession(uint32_t result, bool hasValidInterface);

#endif  // JEX_PORTAL_JEXPORTALSIGNALINGCONNECTION_H
