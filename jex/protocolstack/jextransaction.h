// Transactions: one request this endpoint sent (client side) or received
// (server side), from its creation until it completes.
//
// Lifecycle. A transaction is made by its remote entity's transaction
// manager (jextransactionmanager.h) and sits in one of the manager's two
// tables, which holds one reference, until it completes; whoever else uses
// it holds a reference of its own. There is no retransmission: a request is
// written once, and its one deadline is its creation time plus the request
// time-out. A received request must be answered by the application within
// the application time-out after its arrival.
//
// Threads. The operations come from the remote entity's flush (owners' and
// socket-loop threads), from message reception (socket-loop threads) and
// from timers (timer threads). Each transaction's lock guards its members;
// the completion callback runs after the lock is released, so it may send
// new requests. A timer is stopped only outside its own callback.
#ifndef JEX_PROTOCOLSTACK_JEXTRANSACTION_H
#define JEX_PROTOCOLSTACK_JEXTRANSACTION_H

#include "jex/os/jexmutex.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextypes.h"

struct JexTransaction;
struct JexTransactionManager;

// The time limits of one transport or tunnel, in nanoseconds.
struct JexTransactionTimeouts {
  JexTime requestTimeout;          // a request unanswered this long after its creation fails
  JexTime slowResponseWarning;     // a longer round trip is logged at WARNING
  JexTime appResponseTimeout;      // a received request unanswered this long is completed
  JexTime slowAppResponseWarning;  // a slower application answer is logged at WARNING
};

// 30 s, 5 s, 29 s, 5 s.
JexTransactionTimeouts* JexTransactionTimeoutsConstructDefault(JexTransactionTimeouts* timeouts);

typedef enum JexTransactionState {
  JEX_TRANSACTIONSTATE_RequestNew = 0,
  JEX_TRANSACTIONSTATE_RequestDeferred = 1,
  JEX_TRANSACTIONSTATE_RequestSent = 2,
  JEX_TRANSACTIONSTATE_ResponseNew = 3,
  JEX_TRANSACTIONSTATE_ResponseWaitingForApp = 4,
  JEX_TRANSACTIONSTATE_ResponseDeferred = 5,
  JEX_TRANSACTIONSTATE_Complete = 6
} JexTransactionState;

// "RequestNew" ... "Complete"; "?" for any other value.
const char* JexTransactionStateGetName(JexTransactionState state);

// Completion of a request: the response message, or null for a time-out, a
// send failure or shutdown.
typedef void (*JexTransactionCallback)(JexTransaction* transaction, void* response, void* data);

struct JexTransaction {
  JexCriticalSection lock;
  uint32_t id;     // unique per remote entity and side
  bool isRequest;  // client side
  JexTransactionState state;
  int32_t references;  // 1 at creation, held by the manager's table
  JexTimer* timer;     // the running deadline, from the stack's timer pool; null when none
  JexTransactionManager* manager;
  JexTime creationTime;             // monotonic
  JexTransactionCallback callback;  // client side only
  void* callbackData;
  JexTime sentTime;  // monotonic
  // Server side: the stack connection the request came in on (not a
  // reference; compared only), and whether a successful answer confirms a
  // candidate connection of its remote entity (jexremoteentity.h).
  void* connection;
  bool confirmsInbound;
  // Client side: completed while still RequestNew (its write failed, or a
  // shutdown or an early report of an undelivered tunnel batch met it
  // before the send that made it had booked the write). Its callback is
  // never called; that send reports the failure instead.
  bool completedNew;
};

// Fills a transaction in its first state (RequestNew or ResponseNew) with
// one reference; null when its lock cannot be made.
JexTransaction* JexTransactionConstruct(JexTransaction* transaction, uint32_t id, bool isRequest,
                                        JexTransactionManager* manager);
void JexTransactionAddReference(JexTransaction* transaction);
// The last reference frees the transaction to the manager's pool.
void JexTransactionRemoveReference(JexTransaction* transaction);
void JexTransactionSetCallback(JexTransaction* transaction, JexTransactionCallback callback,
                               void* data);
uint32_t JexTransactionGetId(const JexTransaction* transaction);
JexTransactionState JexTransactionGetState(JexTransaction* transaction);
// Whether the transaction completed while still new, so that its callback
// is never called (see completedNew).
bool JexTransactionCompletedNew(JexTransaction* transaction);

// The state operations. Each logs an operation that does not fit the state
// at WARNING and changes nothing then.
// Queued behind other traffic.
void JexTransactionDefer(JexTransaction* transaction);
// Written to the connection or the tunnel.
void JexTransactionSent(JexTransaction* transaction);
// Could not be written.
void JexTransactionSendFailed(JexTransaction* transaction);
// The response to a request arrived.
void JexTransactionOnRcvdResponse(JexTransaction* transaction, void* message);
// A request arrived and goes to the application: false when the same id is
// already being answered.
bool JexTransactionOnRcvdRequest(JexTransaction* transaction);
// The application declined to answer a received request.
void JexTransactionComplete(JexTransaction* transaction);
// The manager stops: pending requests complete with no response.
void JexTransactionOnManagerShutdown(JexTransaction* transaction);
// The deadline timer's callback.
void JexTransactionProcessTimer(JexTimer* timer, void* transaction);

#endif
