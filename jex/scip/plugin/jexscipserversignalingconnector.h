// The server registration: a peer registers here with credentials; the
// stack's registration handler authorizes it and assigns a user id and
// tokens; the registration can be terminated from this side.
//
// Lifecycle. Reference counted; made by the stack for a "register" that
// opens a dialog, kept in the stack's dialog map (and, once authorized, in
// its registration map) until it is removed. Without a registration handler
// every register is answered 501 ("Not implemented").
#ifndef JEX_SCIP_PLUGIN_JEXSCIPSERVERSIGNALINGCONNECTOR_H
#define JEX_SCIP_PLUGIN_JEXSCIPSERVERSIGNALINGCONNECTOR_H

#include "jex/scip/plugin/jexscipdialog.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/signaling/jexsignalingrecords.h"

struct JexScipServerRegistration;

typedef enum JexScipServerRegistrationState {
  JEX_SCIPSERVERREGISTRATIONSTATE_New = 0,
  JEX_SCIPSERVERREGISTRATIONSTATE_Authorizing = 1,
  JEX_SCIPSERVERREGISTRATIONSTATE_Registered = 2,
  JEX_SCIPSERVERREGISTRATIONSTATE_Terminating = 3,
  JEX_SCIPSERVERREGISTRATIONSTATE_Removed = 4
} JexScipServerRegistrationState;

struct JexScipRegistrationHandler;
struct JexScipRegistrationHandlerOps {
  // 0 authorizes (userId and tokens filled); 1 -> 403, 2 -> 502, 3 -> 500.
  int (*authorize)(JexScipRegistrationHandler* handler, JexScipServerRegistration* registration,
                   const JexLoginCredentials* credentials, JexString* userId, JexTokenPair* tokens);
  void (*onUnregistered)(JexScipRegistrationHandler* handler,
                         JexScipServerRegistration* registration, const JexString* userId);
  bool (*findRelayTarget)(JexScipRegistrationHandler* handler,
                          JexScipServerRegistration* registration, const char* sender,
                          const char* to, JexScipServerRegistration** target);
  void (*onPeerAlive)(JexScipRegistrationHandler* handler, JexScipServerRegistration* registration,
                      const JexString* userId);
};
struct JexScipRegistrationHandler {
  const JexScipRegistrationHandlerOps* ops;
};

// The registration's interface table: slots 0 and 1 do nothing.
struct JexScipServerRegistrationOps {
  void (*slot0)(JexScipServerRegistration* registration);
  void (*slot1)(JexScipServerRegistration* registration);
  bool (*terminate)(JexScipServerRegistration* registration, int kind);
};

struct JexScipServerRegistration {
  JexRefCount references;
  JexScipServerRegistration* self;  // the interface: {owner, table}
  const JexScipServerRegistrationOps* ops;
  JexScipDialog dialog;
  JexCriticalSection lock;
  JexString userId;
  JexScipServerRegistrationState state;
  JexRemoteEntity* remote;  // one reference
  JexScipRegistrationHandler* handler;
  JexScipStackCore* stack;
  JexAllocator* allocator;
};

// A new registration with one reference (the caller's). Null on failure.
JexScipServerRegistration* JexScipServerRegistrationConstruct(uint32_t localId,
                                                              JexRemoteEntity* remote,
                                                              JexScipStackCore* stack,
                                                              JexAllocator* allocator);
void JexScipServerRegistrationRelease(JexScipServerRegistration* registration);
// Ends a registration from this side: a terminate with reason 901, 902,
// 903 for kinds 0, 1, 2 (900 otherwise); only while registered.
bool JexScipServerRegistrationTerminate(JexScipServerRegistration* registration, int kind);
// Marks it removed and takes it out of the stack's maps; false when it
// already was.
bool JexScipServerRegistrationRemove(JexScipServerRegistration* registration);
// The peer showed itself: the handler's OnPeerAlive.
void JexScipServerSignalingConnectorOnPeerAlive(JexScipDialog* dialog);
// Forwards a request that names another registered user ("to") to that
// user's peer and answers the request with the peer's answer when it
// comes. False (nothing sent, the transaction still the caller's) when the
// handler finds no target or the request cannot be forwarded.
bool JexScipServerRegistrationRelay(JexScipServerRegistration* registration,
                                    JexTransaction* transaction, const char* sender,
                                    const char* to, const JexSharedPtr* commands);
JexScipServerRegistrationState JexScipServerRegistrationGetState(
    JexScipServerRegistration* registration);

#endif
