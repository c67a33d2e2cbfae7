// The socket engine: one thread waits for many sockets and calls back the
// listeners whose conditions hold (readable, writable, accepting,
// connected), and, when asked, a negative callback in a pass where a
// condition did not hold. Waits use poll(), so descriptors of any number
// are watched (at most 4096 listeners per engine).
//
// Lifecycle. A JexSocketListener is embedded in its socket owner's record
// and watches that owner's JexSocket. It is attached with
// JexSocketEngineAddListener and must be detached with
// JexSocketEngineRemoveListener before the socket or the record goes. One
// thread executes the engine (JexSocketEngineExecute: usually the
// "Sockets-%u" socket-timer loop); every other function may be called from
// any thread. A listener added now is watched from the start of the next
// pass.
//
// Callbacks run on the executing thread without the engine lock and must
// not block. Inside a callback one may add, remove or change listeners of
// the same engine, including one's own; a listener removed from inside its
// own callback is not called again. A thread other than the executing one
// that removes or changes a listener whose callback is running waits until
// that callback returns. Callbacks of one listener never overlap.
//
// A pass is bounded in time: once its callbacks have run for 20 ms, the
// listeners not yet called wait for the next pass, which begins with them
// (their sockets are still ready, so it comes at once), so that the loop's
// timers run between and no busy socket starves the others.
//
// Locks: the engine's critical section is a leaf below the loop's lock and
// the timer lanes' locks (order: timer lane, loop, engine); it is never held
// while waiting or while a callback runs.
//
// JexSocketEngineDestruct must not run on the executing thread: it wakes
// that thread and waits for its answer.
#ifndef JEX_TRANSPORT_JEXSOCKETENGINE_H
#define JEX_TRANSPORT_JEXSOCKETENGINE_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexsocket.h"

struct JexSocketEngine;
struct JexSocketListener;

// Conditions of a listener.
#define JEX_SOCKETLISTENER_CONDITION_READABLE 0
#define JEX_SOCKETLISTENER_CONDITION_WRITABLE 1
#define JEX_SOCKETLISTENER_CONDITION_ACCEPTING 2
#define JEX_SOCKETLISTENER_CONDITION_CONNECTED 3
#define JEX_SOCKETLISTENER_CONDITION_COUNT 4

// The most listeners one engine watches.
#define JEX_SOCKETENGINE_MAX_LISTENERS 4096

// Results of JexSocketEngineExecute.
#define JEX_SOCKETENGINE_EXECUTESTATUS_Normal 0
#define JEX_SOCKETENGINE_EXECUTESTATUS_Timeout 1
#define JEX_SOCKETENGINE_EXECUTESTATUS_Wakeup 2  // a user wake-up was consumed
#define JEX_SOCKETENGINE_EXECUTESTATUS_Destructed 3

// Engine states.
#define JEX_SOCKETENGINE_STATE_UNUSABLE 0
#define JEX_SOCKETENGINE_STATE_IDLE 1
#define JEX_SOCKETENGINE_STATE_WAITING 2
#define JEX_SOCKETENGINE_STATE_EXECUTING 3
#define JEX_SOCKETENGINE_STATE_DESTRUCTING 4

// Times handed to packet-info callbacks, in nanoseconds on the monotonic
// clock.
struct JexSocketPacketInfo {
  JexTime previousWaitReturn;  // when the wait before this pass returned
  JexTime firstTrigger;        // wait return of the first of the consecutive passes this condition
                               // triggered in
  JexTime callbackStart;       // when this callback started
  JexTime processingDelay;     // the previous pass's processing gap plus this pass's wake-up to
                               // callback start
  // When the datagram this call hands on arrived (the system's receive stamp,
  // else its read), filled per datagram by the UDP reader; INT64_MAX on every
  // other call. The times above are the pass's, the same for each datagram
  // it reads: an arrival-time estimate must take this one.
  JexTime datagramArrival = INT64_MAX;
};

typedef void (*JexSocketListenerCallback)(JexSocketListener* listener, void* userData);
typedef void (*JexSocketListenerPacketInfoCallback)(JexSocketListener* listener,
                                                    const JexSocketPacketInfo* info,
                                                    void* userData);

// A node of one of the engine's listener lists.
struct JexSocketEngineNode {
  JexSocketEngineNode* previous;
  JexSocketEngineNode* next;
  JexSocketListener* listener;
};

struct JexSocketListenerCondition {
  void* callback;          // positive callback (plain or packet info); null = off
  uint8_t withPacketInfo;  // callback is a JexSocketListenerPacketInfoCallback
  uint8_t polled;          // watched in the current pass's wait
  uint8_t reserved[6];
  void* userData;
  uint64_t stamp;        // the pass in which the condition last triggered or was set
  JexTime firstTrigger;  // JEX_TIME_INFINITE = none
  JexSocketListenerCallback negativeCallback;
  void* negativeUserData;
};

struct JexSocketListener {
  JexSocketListenerCondition conditions[JEX_SOCKETLISTENER_CONDITION_COUNT];
  JexSocket* socket;                  // watched, not owned
  JexSocketEngine* engine;            // null when not attached
  JexSocketEngineNode* node;          // in the active or the pending list
  JexSocketEngineNode* negativeNode;  // in the negative list, or null
  int32_t pollIndex;                  // entry in the current wait; -1 = none
  uint8_t inSets;                     // its conditions are watched
  uint8_t negativeRefused;            // a negative callback was refused (logged once)
  uint8_t reserved[2];
};

struct JexSocketEngine {
  JexAllocator* allocator;
  JexSocketEngineNode active;  // sentinels of the three lists
  JexSocketEngineNode pending;
  JexSocketEngineNode negative;
  JexCriticalSection lock;
  JexCondition condition;  // a callback ended or a listener left the current slot
  JexSocket wakeup[2];     // [0] outer: written by other threads; [1] inner: watched by the loop
  void* waitBlock;         // the poll entries of one wait (system records)
  JexSizeT waitCapacity;
  JexSizeT listenerCount;
  JexSizeT packetInfoCount;     // conditions with a packet-info callback
  uint64_t pass;                // starts at 1, +1 per execution
  uint64_t deadlineExecutions;  // executions with a deadline
  JexTime previousWaitReturn;   // JEX_TIME_INFINITE until the first
  JexTime previousCompletion;   // JEX_TIME_INFINITE until the first
  JexTime processingGap;        // wait start minus previous wait return, of the previous pass
  uint64_t passesCut;           // passes that left listeners to the next one (time bound)
  JexTime waitReturn;           // this pass's
  int32_t state;                // JEX_SOCKETENGINE_STATE_*
  JexThreadId executingThread;
  JexSocketEngineNode* current;  // node of the listener whose callback runs
  JexSocketEngineNode* next;     // the walk's next node
  int32_t currentCondition;
  bool currentNegative;
  bool currentRemoved;
  bool walkingNegative;
  bool callbackRan;
  bool internalWakeupPending;
  bool userWakeupPending;
  bool packetInfoRan;
};

// Clears every callback and detaches.
JexSocketListener* JexSocketListenerConstruct(JexSocketListener* listener, JexSocket* socket);

// Sets (or clears with null) a condition's positive callback, called as
// (listener, user data) or, with packet info, (listener, info, user data).
// Writable and connected exclude each other: false (warning) when the other
// is set. Clearing also clears the negative callback.
bool JexSocketListenerSetCallback(JexSocketListener* listener, JexSocketListenerCallback callback,
                                  int32_t condition, void* userData);
bool JexSocketListenerSetCallbackWithPacketInfo(JexSocketListener* listener,
                                                JexSocketListenerPacketInfoCallback callback,
                                                int32_t condition, void* userData);
// A callback for a pass in which the condition did not hold; false
// (warning) when the condition has no positive callback.
bool JexSocketListenerSetNegativeCallback(JexSocketListener* listener,
                                          JexSocketListenerCallback callback, int32_t condition,
                                          void* userData);

// Null (everything undone) when the lock, the wake-up pair or the wait
// block cannot be made.
JexSocketEngine* JexSocketEngineConstruct(JexSocketEngine* engine, JexAllocator* allocator);
// Not on the executing thread; every listener should be removed first.
void JexSocketEngineDestruct(JexSocketEngine* engine);
// False when 4096 listeners are attached or memory runs out.
bool JexSocketEngineAddListener(JexSocketEngine* engine, JexSocketListener* listener);
// False when the listener is not attached (or was removed meanwhile).
bool JexSocketEngineRemoveListener(JexSocketEngine* engine, JexSocketListener* listener);
// One pass: wait until a socket is ready, a wake-up arrives or the deadline
// (monotonic ns; JEX_TIME_INFINITE none, 0 no wait) passes, then run the
// callbacks. Returns JEX_SOCKETENGINE_EXECUTESTATUS_*.
int32_t JexSocketEngineExecute(JexSocketEngine* engine, JexTime deadline);
// Inside a socket listener's callback on this thread: run(argument) is
// called once the outermost listener callback of this thread has returned
// (the socket, and the receivers that called down to the caller, are still
// up the stack until then: a receiver that releases what owns them hands
// the release over here). False outside a callback, or with 8 already
// waiting: the caller does the work itself.
bool JexSocketEngineDeferUntilCallbackReturns(void (*run)(void*), void* argument);
// Makes the current or next wait return with status Wakeup.
void JexSocketEngineUserWakeup(JexSocketEngine* engine);

#endif
