// SCIP subscriptions. The client subscription subscribes this endpoint to a
// package of resources at a peer ("subscribe"), receives its "notify"
// commands and ends with "unsubscribe". The server subscription is a peer's
// subscription here: the stack's subscription handler accepts or refuses
// it, and notifications are then sent through it.
//
// Lifecycle. Both are reference counted and live in the stack's dialog map
// while they run; each leaves the map when it ends. A notification is
// accepted only from the peer the subscription belongs to (its remote
// entity and dialog id).
//
// Threads and locks. Commands and acknowledgements arrive on socket-loop
// and timer threads, API calls on the user's thread. State changes under
// the state lock; client listeners are called under the listener lock (so
// Stop waits for a running callback), never under the state lock.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPSUBSCRIPTION_H
#define JEX_SCIP_PLUGIN_JEXSCIPSUBSCRIPTION_H

#include "jex/scip/plugin/jexscipdialog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexuri.h"

struct JexScipClientSubscription;
struct JexScipServerSubscription;
struct JexScipSignalingStack;

typedef enum JexScipClientSubscriptionState {
  JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Idle = 0,
  JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribing = 1,
  JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Subscribed = 2,
  JEX_SCIPCLIENTSUBSCRIPTIONSTATE_UnsubscribePending = 3,
  JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Unsubscribing = 4,
  JEX_SCIPCLIENTSUBSCRIPTIONSTATE_Ended = 5
} JexScipClientSubscriptionState;

// The client's listener. OnNotify answers 0 (200), 1 (470), 2 (471) or
// 3 (500). Failure reasons: 1 no response, 2 a bad answer, 3 refused (403),
// 4 unknown package (470), 5 unknown resource (472), 7 other 4xx, 8 other.
struct JexScipSubscriptionListener;
struct JexScipSubscriptionListenerOps {
  int (*onNotify)(JexScipSubscriptionListener* listener, JexScipClientSubscription* subscription,
                  const char* resource, const char* event);
  void (*onEnded)(JexScipSubscriptionListener* listener, JexScipClientSubscription* subscription,
                  bool confirmed);
  void (*onFailed)(JexScipSubscriptionListener* listener, JexScipClientSubscription* subscription,
                   int reason);
};
struct JexScipSubscriptionListener {
  const JexScipSubscriptionListenerOps* ops;
};

// The stack's handler of incoming subscriptions. OnSubscribe answers 0 to
// accept; 1 -> 403, 2 -> 470, 3 -> 472, 4 -> 500, 5 -> 400.
struct JexScipSubscriptionHandler;
struct JexScipSubscriptionHandlerOps {
  int (*onSubscribe)(JexScipSubscriptionHandler* handler, JexScipServerSubscription* subscription,
                     const char* subscriber, const char* package, const JexSharedPtr* subscribe);
  void (*onSubscriptionEnded)(JexScipSubscriptionHandler* handler,
                              JexScipServerSubscription* subscription, const char* subscriber,
                              const char* package, const JexVector<JexString>* resources);
};
struct JexScipSubscriptionHandler {
  const JexScipSubscriptionHandlerOps* ops;
};

// The client subscription's interface table.
struct JexScipClientSubscriptionOps {
  bool (*subscribe)(JexScipClientSubscription* subscription);
  bool (*unsubscribe)(JexScipClientSubscription* subscription);
  void (*stop)(JexScipClientSubscription* subscription);
};

struct JexScipClientSubscription {
  JexCriticalSection stateLock;
  JexCriticalSection listenerLock;
  JexRefCount references;
  JexScipClientSubscription* self;  // the interface: {owner, table}
  const JexScipClientSubscriptionOps* ops;
  JexScipDialog dialog;
  JexString package;
  JexVector<JexString> resources;
  JexString lastETag;
  JexScipClientSubscriptionState state;
  int32_t notifiesInProgress;
  bool failurePending;
  int32_t pendingReason;
  JexScipSubscriptionListener* listener;
  JexScipStackCore* stack;
  JexAllocator* allocator;
};

typedef enum JexScipServerSubscriptionState {
  JEX_SCIPSERVERSUBSCRIPTIONSTATE_New = 0,
  JEX_SCIPSERVERSUBSCRIPTIONSTATE_Active = 1,
  JEX_SCIPSERVERSUBSCRIPTIONSTATE_Ended = 2
} JexScipServerSubscriptionState;

// The server subscription's interface table.
struct JexScipServerSubscriptionOps {
  bool (*notify)(JexScipServerSubscription* subscription, const char* resource, const char* event);
  void (*end)(JexScipServerSubscription* subscription);
};

struct JexScipServerSubscription {
  JexCriticalSection stateLock;
  JexRefCount references;
  JexScipServerSubscription* self;  // the interface: {owner, table}
  const JexScipServerSubscriptionOps* ops;
  JexScipDialog dialog;
  JexString subscriberUri;
  JexString package;
  JexVector<JexString> resources;
  JexScipServerSubscriptionState state;
  JexScipSubscriptionHandler* handler;
  JexScipStackCore* stack;
  JexAllocator* allocator;
};

// The duration a subscribe asks for, in seconds.
#define JEX_SCIPSUBSCRIPTION_DURATION 3600u

// A client subscription towards a peer, in the stack's dialog map, with one
// reference for the caller; the local URI is the logged-in user id. Null
// when not logged in, when the peer cannot be reached or on failure.
JexScipClientSubscription* JexScipSignalingStackCreateSubscription(
    JexScipSignalingStack* stack, const JexUri* peer, const JexTransportAddress* address,
    const char* package, const JexVector<JexString>* resources,
    JexScipSubscriptionListener* listener);
// Builds a client subscription (state Idle) with one reference; its dialog
// has the local URI and no remote URI. Null (everything undone) on failure.
JexScipClientSubscription* JexScipClientSubscriptionConstruct(
    JexScipClientSubscription* subscription, const char* localUri, uint32_t localId,
    JexRemoteEntity* remote, const char* package, const JexVector<JexString>* resources,
    JexScipSubscriptionListener* listener, JexScipStackCore* stack, JexAllocator* allocator);
bool JexScipClientSubscriptionSubscribe(JexScipClientSubscription* subscription);
bool JexScipClientSubscriptionUnsubscribe(JexScipClientSubscription* subscription);
// Ends it here without telling the peer; no listener call follows.
void JexScipClientSubscriptionStop(JexScipClientSubscription* subscription);
void JexScipClientSubscriptionRelease(JexScipClientSubscription* subscription);
JexScipClientSubscriptionState JexScipClientSubscriptionGetState(
    JexScipClientSubscription* subscription);

// Made by the stack for a "subscribe" that opens a dialog; one reference.
JexScipServerSubscription* JexScipServerSubscriptionConstruct(uint32_t localId,
                                                              JexRemoteEntity* remote,
                                                              JexScipStackCore* stack,
                                                              JexAllocator* allocator);
void JexScipServerSubscriptionRelease(JexScipServerSubscription* subscription);
// Sends a notify (eTag "dummyEtag") without waiting for its answer.
bool JexScipServerSubscriptionNotify(JexScipServerSubscription* subscription, const char* resource,
                                     const char* event);
void JexScipServerSubscriptionEnd(JexScipServerSubscription* subscription);
// The stack's subscription handler's answer to a new subscription; 501
// without a handler.
int JexScipSignalingStackIncomingSubscription(JexScipStackCore* core,
                                              JexScipServerSubscription* subscription,
                                              const char* subscriber, const char* package,
                                              const JexSharedPtr* subscribe,
                                              JexScipSubscriptionHandler** handler);

#endif
