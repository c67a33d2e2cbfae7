// The SCIP signalling connection: the endpoint's login state towards its
// SCIP registrar. With a registrar peer it logs in by a "register" carrying
// credentials, keeps the registration alive with a bare "register" every
// 15 s while the registrar shows no other sign of life, takes the user id
// and tokens the registrar assigns, logs out by "unregister" and reacts to
// the registrar's "terminate". Without a peer, login and logout complete at
// once, locally.
//
// Lifecycle. Embedded in the SCIP signalling stack. Each login towards a
// peer makes a registration object (reference counted, holding the stack)
// whose dialog carries the exchange.
//
// Threads and locks. Login and Logout run on the caller's thread,
// acknowledgements on the thread that completes the transaction, the
// registrar's terminate on a socket-loop thread. The state lock is never
// held while the listener is called or a command is sent; the listener lock
// is held during every listener call. The two are never held together.
//
// Credentials keys leave only over a connection that reports itself secure
// (TLS): on any other the register is refused and the login fails.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPSIGNALINGCONNECTION_H
#define JEX_SCIP_PLUGIN_JEXSCIPSIGNALINGCONNECTION_H

#include "jex/os/jexmutex.h"
#include "jex/scip/plugin/jexscipdialog.h"
#include "jex/signaling/jexlogincredentials.h"

struct JexScipSignalingStack;
struct JexScipSignalingConnection;

typedef enum JexScipRegistrationState {
  JEX_SCIPREGISTRATIONSTATE_LoggedOut = 0,
  JEX_SCIPREGISTRATIONSTATE_Registering = 1,
  JEX_SCIPREGISTRATIONSTATE_Registered = 2,
  JEX_SCIPREGISTRATIONSTATE_Unregistering = 3
} JexScipRegistrationState;

// Results of login and logout reports.
#define JEX_SCIPLOGIN_OK 0
#define JEX_SCIPLOGIN_TERMINATED 4     // the registrar terminated the registration
#define JEX_SCIPLOGIN_LOGOUT_FAILED 5  // logout not confirmed
#define JEX_SCIPLOGIN_FORBIDDEN 7      // the registrar answered 403
#define JEX_SCIPLOGIN_FAILED 11        // any other login failure

// How often a registration is refreshed while the registrar is silent.
#define JEX_SCIPREGISTRATION_REFRESH_PERIOD (15 * JEX_TIME_NANOSECONDS_PER_SECOND)

struct JexScipSignalingConnectionListener;
struct JexScipSignalingConnectionListenerOps {
  void (*onLoginComplete)(JexScipSignalingConnectionListener* listener,
                          JexScipSignalingConnection* connection, int result, int reserved);
  void (*onLogoutComplete)(JexScipSignalingConnectionListener* listener,
                           JexScipSignalingConnection* connection, int result);
};
struct JexScipSignalingConnectionListener {
  const JexScipSignalingConnectionListenerOps* ops;
};

// The connection's interface table; the interface is the connection itself
// (its first two fields).
struct JexScipSignalingConnectionOps {
  void (*setListener)(JexScipSignalingConnection* c, JexScipSignalingConnectionListener* listener);
  int (*login)(JexScipSignalingConnection* c);
  int (*logout)(JexScipSignalingConnection* c);
  void (*reserved3)(JexScipSignalingConnection* c);
  const JexString* (*getUserId)(JexScipSignalingConnection* c);
  bool (*isSecure)(JexScipSignalingConnection* c);
};

// One login towards a peer.
struct JexScipRegistration {
  JexRefCount references;
  JexScipDialog dialog;
  JexScipSignalingConnection* connection;  // holds one reference on the stack
  JexAllocator* allocator;
};

struct JexScipSignalingConnection {
  JexScipSignalingStack* owner;
  const JexScipSignalingConnectionOps* ops;
  JexCriticalSection stateLock;
  JexCriticalSection listenerLock;
  JexLoginCredentials credentials;
  JexString userId;
  JexString accessToken;
  JexString refreshToken;
  JexScipSignalingConnectionListener* listener;
  JexScipRegistrationState state;
  JexRemoteEntity* peer;              // one reference, or null
  JexScipRegistration* registration;  // one reference, or null
  JexScipStackCore* stack;
  JexAllocator* allocator;
  JexTime refreshPeriod;  // JEX_SCIPREGISTRATION_REFRESH_PERIOD (tests shorten it)
};

// The user id is the URI text, or 20 random URL-safe base64 characters when
// it is null or empty. Null after undoing on failure.
JexScipSignalingConnection* JexScipSignalingConnectionConstruct(JexScipSignalingConnection* c,
                                                                JexScipSignalingStack* owner,
                                                                const char* uri,
                                                                JexScipStackCore* stack,
                                                                JexAllocator* allocator);
void JexScipSignalingConnectionDestruct(JexScipSignalingConnection* c);
// Only while logged out; false otherwise.
bool JexScipSignalingConnectionSetPeer(JexScipSignalingConnection* c, JexRemoteEntity* peer,
                                       const JexLoginCredentials* credentials);
bool JexScipSignalingConnectionClearPeer(JexScipSignalingConnection* c);
// 0 started (or done), 1 not logged out, 4 the register could not be sent.
int JexScipSignalingConnectionLogin(JexScipSignalingConnection* c);
// 0 started (or done), 2 not logged in.
int JexScipSignalingConnectionLogout(JexScipSignalingConnection* c);
void JexScipSignalingConnectionSetListener(JexScipSignalingConnection* c,
                                           JexScipSignalingConnectionListener* listener);
// The user id while registered, else null.
const JexString* JexScipSignalingConnectionGetUserId(JexScipSignalingConnection* c);
bool JexScipSignalingConnectionIsSecure(JexScipSignalingConnection* c);
// The tokens the registrar issued; null while empty.
const JexString* JexScipSignalingConnectionGetAccessToken(JexScipSignalingConnection* c);
const JexString* JexScipSignalingConnectionGetRefreshToken(JexScipSignalingConnection* c);
JexScipRegistrationState JexScipSignalingConnectionGetState(JexScipSignalingConnection* c);

#endif
