/*
 * Runs a poll loop that calls listener callbacks when their sockets become ready, and negative
 * callbacks when a watched condition does not hold. Each JexSocketEngineExecute call is one pass:
 * it merges newly added listeners, builds the wait entries, waits without the lock, then walks the
 * listeners, releasing the lock around each callback. One lock guards the lists, the state and the
 * callback settings; other threads interrupt a wait through a socket pair and wait on a condition
 * while a callback they affect is running. Pass numbers stamped on conditions decide which
 * negative callbacks are due. Destruction of a busy engine is a handshake over the same pair.
 */
#include "jex/transport/jexsocketengine.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/transport/jexsocketengine_impl.h"

namespace {

// While a callback with packet info is set, a wait ends at the latest this long after the previous
// wait returned.
const JexTime kPacketInfoWaitCap = 30000000;  // 30 ms
// Callbacks and gaps between waits that last longer than this are logged as warnings instead of
// debug lines.
const JexTime kSlow = 50000000;               // 50 ms
// The time a pass's callbacks may take before the listeners not yet called
// are left to the next pass.
const JexTime kPassBudget = 20000000;  // 20 ms
// The longest wait while a negative callback is set: a negative condition
// is seen only in a pass, and a quiet loop (no timer, no traffic) would
// otherwise never pass again, so that a socket that stays unwritable would
// never be reported congested.
const JexTime kNegativePassInterval = 100000000;  // 100 ms
const char* const kConditionNames[] = {"Readable", "Writable", "Accepting", "Connected"};
// The pair carries bytes both ways: 'W' and 'I' go from wakeup[0] to wakeup[1] to end a wait, and
// 'S' comes back to tell a destruct that the pass is over.
const char* const kWakeupName = "JexSocketEngine wakeup socket";
const char* const kReverseName = "JexSocketEngine reverse wakeup socket";

// An empty list is a sentinel linked to itself, so linking and unlinking need no null checks. Its
// listener is null because it belongs to nobody.
void ListInitialize_(JexSocketEngineNode* sentinel) {
  sentinel->previous = sentinel->next = sentinel;
  sentinel->listener = nullptr;
}

// Given a list's sentinel, this appends at the end, which keeps listeners in the order in which
// they were added.
void LinkBefore_(JexSocketEngineNode* before, JexSocketEngineNode* node) {
  node->next = before;
  node->previous = before->previous;
  before->previous->next = node;
  before->previous = node;
}

void UnlinkEngineNode_(JexSocketEngineNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  // Linking the node to itself makes a second unlink harmless, and lets FreeNode_ take a node that
  // never joined a list.
  node->previous = node->next = node;
}

JexSocketEngineNode* NewNode_(JexSocketEngine* engine, JexSocketListener* listener) {
  // A request above the allocator's own limit is turned into a plain null here, before the
  // allocator is asked.
  if (engine->allocator->maximumSize < sizeof(JexSocketEngineNode)) return nullptr;
  JexSocketEngineNode* node =
      (JexSocketEngineNode*)JexAllocatorAllocate(engine->allocator, sizeof(JexSocketEngineNode));
  if (node == nullptr) return nullptr;
  node->previous = node->next = node;
  node->listener = listener;
  return node;
}

void FreeNode_(JexSocketEngine* engine, JexSocketEngineNode* node) {
  if (node == nullptr) return;
  UnlinkEngineNode_(node);
  JexAllocatorDeallocate(engine->allocator, node, sizeof(*node));
}

// Frees the nodes of one list and detaches their listeners. A listener may have a node in the
// negative list as well as in another one; it is detached at the first, and for the second only
// the node is freed. Listeners themselves belong to their owners and are not freed.
void FreeList_(JexSocketEngine* engine, JexSocketEngineNode* sentinel) {
  while (sentinel->next != sentinel) {
    JexSocketEngineNode* node = sentinel->next;
    JexSocketListener* listener = node->listener;
    // The engine pointer is compared so that a listener already detached, or attached elsewhere,
    // keeps its fields.
    if (listener != nullptr && listener->engine == engine) {
      listener->engine = nullptr;
      listener->node = listener->negativeNode = nullptr;
      listener->inSets = 0;
    }
    FreeNode_(engine, node);
  }
}

uint32_t Events_(int32_t condition) {
  return condition == JEX_SOCKETLISTENER_CONDITION_READABLE ||
                 condition == JEX_SOCKETLISTENER_CONDITION_ACCEPTING
             ? JEX_SOCKETWAIT_READ
             : JEX_SOCKETWAIT_WRITE;
}

// Readable and accepting hold on data, end of stream or error (as select()
// reports them); writable and connected on room to write or error (a
// failed connect).
bool Triggered_(int32_t condition, uint32_t revents) {
  return (revents & (Events_(condition) | JEX_SOCKETWAIT_ERROR)) != 0;
}

int32_t ListenerHandle_(const JexSocketListener* listener) {
  // -1 stands for a listener without a socket, and a closed socket gives the same value; Execute
  // gives neither a wait entry.
  return listener->socket != nullptr ? listener->socket->handle : -1;
}

void WriteChar_(JexSocket* socket, char c, const char* name) {
  JexSizeT sent = 0;
  JexSocketStatus status = JexSocketSend(socket, &c, 1, 0, &sent);
  if (status != JEX_SOCKETSTATUS_OK) {
    JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(), "Error writing to %s: %d", name,
                  (int)status);
  } else if (sent != 1) {
    JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                  "Unexpected write length (length %lu) for 1-byte write to %s",
                  (unsigned long)sent, name);
  } else {
    JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(), "Wrote character '%c' to %s", c, name);
  }
}

bool ReadChar_(JexSocket* socket, char* c, const char* name) {
  JexSizeT received = 0;
  JexSocketStatus status = JexSocketReceive(socket, c, 1, 0, &received);
  if (status != JEX_SOCKETSTATUS_OK) {
    JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(), "Error reading from %s: %d", name,
                  (int)status);
    return false;
  }
  // Zero bytes with an OK status means that the other end was closed, which must not be taken for
  // a character.
  if (received == 0) {
    JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                  "Error reading from %s: unexpectedly closed", name);
    return false;
  }
  if (received != 1) {
    JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                  "Error reading from %s: unexpected length %lu", name, (unsigned long)received);
    return false;
  }
  return true;
}

// Lock held: an internal wake-up goes out only while the engine waits and
// none is pending.
void InternalWakeup_(JexSocketEngine* engine) {
  // In the idle and executing states no byte is needed, because the next pass reads the changed
  // settings when it builds its wait entries. The pending flag keeps at most one 'I' unread, so
  // repeated changes do not fill the pair.
  if (engine->state != JEX_SOCKETENGINE_STATE_WAITING || engine->internalWakeupPending) return;
  engine->internalWakeupPending = true;
  WriteChar_(&engine->wakeup[0], 'I', kWakeupName);
}

void NotifyWaiters_(JexSocketEngine* engine) {
  if (engine->condition.waiterCount > 0) JexConditionNotifyAll(&engine->condition);
}

// Lock held: waits while another thread runs this listener's callback for
// the condition. False when the listener was removed meanwhile.
bool WaitNotRunning_(JexSocketEngine* engine, JexSocketListener* listener, int32_t condition) {
  // Once a setter has passed this loop, the old callback is no longer running on another thread,
  // so its user data is no longer in use there. The executing thread itself must not wait: it
  // would be waiting for its own callback to return.
  while (engine->state == JEX_SOCKETENGINE_STATE_EXECUTING && engine->current != nullptr &&
         engine->current->listener == listener && engine->currentCondition == condition &&
         !JexThreadIdIsCurrent(engine->executingThread)) {
    JexConditionWait(&engine->condition);
    // The wait released the lock, so the listener may have been removed or its engine destructed
    // in the meantime; the caller must then not treat it as a member.
    if (listener->engine != engine) return false;
  }
  return true;
}

void Store_(JexSocketListenerCondition* c, void* callback, bool withPacketInfo, void* userData) {
  c->callback = callback;
  c->withPacketInfo = withPacketInfo ? 1 : 0;
  c->userData = userData;
  c->firstTrigger = JEX_TIME_INFINITE;
  // A negative callback cannot outlive the positive one: it reports that the same condition does
  // not hold, and an unset condition is not watched.
  if (callback == nullptr) {
    c->negativeCallback = nullptr;
    c->negativeUserData = nullptr;
  }
}

// Shared by both positive setters; withPacketInfo records which signature the untyped callback
// pointer must be cast back to. A listener without an engine is changed without a lock, so its
// owner must serialise such calls.
bool SetPositive_(JexSocketListener* listener, void* callback, bool withPacketInfo,
                  int32_t condition, void* userData) {
  if (listener == nullptr || condition < 0 || condition >= JEX_SOCKETLISTENER_CONDITION_COUNT)
    return false;
  JexSocketListenerCondition* c = &listener->conditions[condition];
  JexSocketEngine* engine = listener->engine;
  if (engine != nullptr) JexCriticalSectionEnter(&engine->lock);
  // Writable and connected both wait for the same write event, so one result could not tell them
  // apart. Only one of the two may be set at a time; clearing either is always allowed.
  if (callback != nullptr &&
      ((condition == JEX_SOCKETLISTENER_CONDITION_WRITABLE &&
        listener->conditions[JEX_SOCKETLISTENER_CONDITION_CONNECTED].callback != nullptr) ||
       (condition == JEX_SOCKETLISTENER_CONDITION_CONNECTED &&
        listener->conditions[JEX_SOCKETLISTENER_CONDITION_WRITABLE].callback != nullptr))) {
    if (engine != nullptr) JexCriticalSectionLeave(&engine->lock);
    JEX_LOG_WARNING(JexTransportGetSocketEngineLogCategory(),
                    "Condition %p not valid for current state of listener %p",
                    (const void*)kConditionNames[condition], (void*)listener);
    return false;
  }
  if (engine == nullptr) {
    Store_(c, callback, withPacketInfo, userData);
    return true;
  }
  JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                "Setting listener %p (socket %p/%d) %s callback to %p (was %p) on socket engine %p",
                (void*)listener, (void*)listener->socket, ListenerHandle_(listener),
                kConditionNames[condition], callback, c->callback, (void*)engine);
  if (!WaitNotRunning_(engine, listener, condition)) {
    JexCriticalSectionLeave(&engine->lock);
    // The listener left the engine during the wait, so the removal has already corrected the
    // engine's counts and only the listener's own record is updated.
    Store_(c, callback, withPacketInfo, userData);
    return true;
  }
  // A listener still in the pending list is not counted or stamped yet; Execute does both when it
  // merges it.
  if (listener->inSets) {
    // Pass numbers in use start at 2, so a stamp of 0 matches neither the current pass nor the one
    // before it.
    if (callback == nullptr && c->callback != nullptr) c->stamp = 0;
    // between passes a condition set now belongs to the next pass
    if (callback != nullptr && c->callback == nullptr)
      c->stamp = engine->state == JEX_SOCKETENGINE_STATE_IDLE ? engine->pass + 1 : engine->pass;
    // packetInfoCount counts conditions, not listeners, and changes only when the kind changes:
    // plain to packet info adds one, clearing a packet info callback takes one off, and replacing
    // one with another leaves it as it is.
    bool wasPacketInfo = c->callback != nullptr && c->withPacketInfo;
    bool isPacketInfo = callback != nullptr && withPacketInfo;
    if (isPacketInfo && !wasPacketInfo) ++engine->packetInfoCount;
    if (!isPacketInfo && wasPacketInfo) --engine->packetInfoCount;
  }
  Store_(c, callback, withPacketInfo, userData);
  // The running wait was built from the old settings; ending it lets the next pass poll for the
  // new ones.
  InternalWakeup_(engine);
  JexCriticalSectionLeave(&engine->lock);
  return true;
}

// The listener callbacks this thread is inside, and the work handed over
// until the outermost returns (JexSocketEngineDeferUntilCallbackReturns).
constexpr unsigned kDeferred = 8;
struct DeferredWork_ {
  void (*run)(void*);
  void* argument;
};
// Per thread, so no lock is needed. The depth rises above 1 when a callback runs a pass of another
// engine on the same thread.
thread_local unsigned t_callbackDepth = 0;
thread_local DeferredWork_ t_deferred[kDeferred];
thread_local unsigned t_deferredCount = 0;

void EnterCallback_() { ++t_callbackDepth; }

// Without the engine's lock: the work handed over runs once the outermost
// callback has returned (work it hands over in turn runs at once).
void LeaveCallback_() {
  // Only the outermost return runs the work: at depth 2 the count drops to 1 and the work stays
  // queued, since the thread is still inside a callback.
  if (--t_callbackDepth != 0) return;
  while (t_deferredCount > 0) {
    // Taken from the end, so the work handed over last runs first. The entry is copied and its
    // slot given up before the call.
    const DeferredWork_ work = t_deferred[--t_deferredCount];
    work.run(work.argument);
  }
}

// Lock held on entry and exit; released around the callback.
void RunPositive_(JexSocketEngine* engine, JexSocketEngineNode* node, int32_t condition,
                  JexTime previousWaitReturn) {
  // Everything needed later is copied while the lock is held. The callback may remove or free its
  // own listener, so after it returns neither the node nor the condition may be read; the log
  // lines use only the copies and the listener's address.
  JexSocketListener* listener = node->listener;
  JexSocketListenerCondition* c = &listener->conditions[condition];
  bool packetInfo = c->withPacketInfo != 0;
  void* callback = c->callback;
  void* userData = c->userData;
  JEX_LOG_DEBUG(
      JexTransportGetSocketEngineLogCategory(),
      "Socket listener %p is triggered for condition %s, cb=%p [%s], userData=%p in socket engine %p",
      (void*)listener, kConditionNames[condition], callback,
      packetInfo ? "with packet info" : "plain", userData, (void*)engine);
  // Publishing the node and condition before the lock is released is what lets setters and
  // RemoveListener on other threads see that they must wait.
  engine->current = node;
  engine->currentCondition = condition;
  engine->currentNegative = false;
  engine->callbackRan = true;
  if (packetInfo) {
    // firstTrigger marks the start of an unbroken run of passes in which the condition fired.
    // Stamped in pass 7 and fired again in pass 8, it is kept (7 + 1 = 8); fired next in pass 9,
    // it starts anew.
    if (c->stamp + 1 != engine->pass || c->firstTrigger == JEX_TIME_INFINITE)
      c->firstTrigger = previousWaitReturn;
    engine->packetInfoRan = true;
  }
  // Marks the condition as handled in this pass, so that its negative callback is not due before a
  // later one.
  c->stamp = engine->pass;
  JexTime firstTrigger = c->firstTrigger;
  JexTime gap = engine->processingGap;
  JexTime waitReturn = engine->waitReturn;
  JexCriticalSectionLeave(&engine->lock);
  JexTime start = JexTimeGetCurrentMonotonicTime();
  EnterCallback_();
  if (packetInfo) {
    JexSocketPacketInfo info = {previousWaitReturn, firstTrigger, start,
                                gap + (start - waitReturn)};
    ((JexSocketListenerPacketInfoCallback)callback)(listener, &info, userData);
  } else {
    ((JexSocketListenerCallback)callback)(listener, userData);
  }
  // Deferred work runs while the engine still names this listener as current, so a thread waiting
  // to remove it also waits for that work. The time measured below includes it.
  LeaveCallback_();
  JexTime took = JexTimeGetCurrentMonotonicTime() - start;
  JexCriticalSectionEnter(&engine->lock);
  engine->current = nullptr;
  JEX_LOG(
      took > kSlow ? JEX_LOGLEVEL_WARNING : JEX_LOGLEVEL_DEBUG,
      JexTransportGetSocketEngineLogCategory(),
      "Socket engine %p: execution of socket listener %p %s, cb=%p [%s], userData=%p took %lld.%06ld ms",
      (void*)engine, (void*)listener, kConditionNames[condition], callback,
      packetInfo ? "with packet info" : "plain", userData, (long long)(took / 1000000),
      (long)(took % 1000000));
  // Waiters wake up but get the lock only when the pass next releases it; by then the pass may be
  // inside another callback, which is why they check again in a loop.
  NotifyWaiters_(engine);
}

// Works like RunPositive_ with the lock released around the callback, but leaves the stamp alone:
// a condition that stays false is reported again in each later pass that reaches it.
void RunNegative_(JexSocketEngine* engine, JexSocketEngineNode* node, int32_t condition) {
  JexSocketListener* listener = node->listener;
  JexSocketListenerCondition* c = &listener->conditions[condition];
  JexSocketListenerCallback callback = c->negativeCallback;
  void* userData = c->negativeUserData;
  JEX_LOG_DEBUG(
      JexTransportGetSocketEngineLogCategory(),
      "Socket listener %p is triggered for negative condition %s, cb=%p, userData=%p in socket engine %p",
      (void*)listener, kConditionNames[condition], (void*)callback, userData, (void*)engine);
  engine->current = node;
  engine->currentCondition = condition;
  engine->currentNegative = true;
  engine->callbackRan = true;
  JexCriticalSectionLeave(&engine->lock);
  JexTime start = JexTimeGetCurrentMonotonicTime();
  EnterCallback_();
  callback(listener, userData);
  LeaveCallback_();
  JexTime took = JexTimeGetCurrentMonotonicTime() - start;
  JexCriticalSectionEnter(&engine->lock);
  engine->current = nullptr;
  JEX_LOG(took > kSlow ? JEX_LOGLEVEL_WARNING : JEX_LOGLEVEL_DEBUG,
          JexTransportGetSocketEngineLogCategory(),
          "Execution of negative socket listener %p %s took %lld.%06ld ms", (void*)listener,
          kConditionNames[condition], (long long)(took / 1000000), (long)(took % 1000000));
  NotifyWaiters_(engine);
}

// Lock held: the pass ends because a destruct began; answers it.
int32_t Destructed_(JexSocketEngine* engine) {
  // The destructing thread blocks until it reads this byte. It then needs the lock, so it frees
  // nothing before the pass has left the lock below, after which the pass no longer touches the
  // engine.
  WriteChar_(&engine->wakeup[1], 'S', kReverseName);
  engine->current = engine->next = nullptr;
  NotifyWaiters_(engine);
  JexCriticalSectionLeave(&engine->lock);
  JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                "JexSocketEngineExecute returning JEX_SOCKETENGINE_EXECUTESTATUS_Destructed");
  return JEX_SOCKETENGINE_EXECUTESTATUS_Destructed;
}

}  // namespace

JexSocketListener* JexSocketListenerConstruct(JexSocketListener* listener, JexSocket* socket) {
  if (listener == nullptr) return nullptr;
  memset(listener, 0, sizeof(*listener));
  // The memset gives 0, which would pass for a real time; infinite is the mark for a condition
  // that has not triggered yet.
  for (JexSocketListenerCondition& c : listener->conditions) c.firstTrigger = JEX_TIME_INFINITE;
  listener->socket = socket;
  // Index 0 is the wake-up socket's wait entry, so a listener without an entry needs a negative
  // value.
  listener->pollIndex = -1;
  return listener;
}

bool JexSocketListenerSetCallback(JexSocketListener* listener, JexSocketListenerCallback callback,
                                  int32_t condition, void* userData) {
  return SetPositive_(listener, (void*)callback, false, condition, userData);
}

bool JexSocketListenerSetCallbackWithPacketInfo(JexSocketListener* listener,
                                                JexSocketListenerPacketInfoCallback callback,
                                                int32_t condition, void* userData) {
  return SetPositive_(listener, (void*)callback, true, condition, userData);
}

bool JexSocketListenerSetNegativeCallback(JexSocketListener* listener,
                                          JexSocketListenerCallback callback, int32_t condition,
                                          void* userData) {
  if (listener == nullptr || condition < 0 || condition >= JEX_SOCKETLISTENER_CONDITION_COUNT)
    return false;
  JexSocketListenerCondition* c = &listener->conditions[condition];
  JexSocketEngine* engine = listener->engine;
  if (engine != nullptr) JexCriticalSectionEnter(&engine->lock);
  // Without the positive callback the condition is not polled, so nothing could tell whether it
  // holds.
  if (c->callback == nullptr) {
    // Clearing what the positive callback's clearing already cleared is no
    // refusal. Setting one is refused; a sender whose loop wrote everything
    // in between expects that, so it is logged once per listener.
    const bool clearing = callback == nullptr;
    const bool first = !clearing && listener->negativeRefused == 0;
    if (!clearing) listener->negativeRefused = 1;
    if (engine != nullptr) JexCriticalSectionLeave(&engine->lock);
    if (clearing) return true;
    JEX_LOG(first ? JEX_LOGLEVEL_WARNING : JEX_LOGLEVEL_DEBUG,
            JexTransportGetSocketEngineLogCategory(),
            "Cannot set negative condition %p in listener %p: positive condition not set",
            (const void*)kConditionNames[condition], (void*)listener);
    return false;
  }
  if (engine == nullptr) {
    c->negativeCallback = callback;
    c->negativeUserData = userData;
    return true;
  }
  JEX_LOG_DEBUG(
      JexTransportGetSocketEngineLogCategory(),
      "Setting listener %p (socket %p/%d) negative %s callback to %p (was %p) on socket engine %p",
      (void*)listener, (void*)listener->socket, ListenerHandle_(listener),
      kConditionNames[condition], (void*)callback, (void*)c->negativeCallback, (void*)engine);
  // A listener that is not in the sets yet gets its negative node when Execute merges it, and an
  // existing node is used again. If the listener was removed during the wait, only its own fields
  // are stored below.
  if (WaitNotRunning_(engine, listener, condition) && listener->inSets &&
      listener->negativeNode == nullptr && callback != nullptr) {
    JexSocketEngineNode* node = NewNode_(engine, listener);
    if (node == nullptr) {
      JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                    "Error inserting listener %p in negative listener list for socket engine %p",
                    (void*)listener, (void*)engine);
      JexCriticalSectionLeave(&engine->lock);
      return false;
    }
    LinkBefore_(&engine->negative, node);
    listener->negativeNode = node;
  }
  c->negativeCallback = callback;
  c->negativeUserData = userData;
  InternalWakeup_(engine);
  JexCriticalSectionLeave(&engine->lock);
  return true;
}

JexSocketEngine* JexSocketEngineConstruct(JexSocketEngine* engine, JexAllocator* allocator) {
  if (engine == nullptr || allocator == nullptr) return nullptr;
  memset(engine, 0, sizeof(*engine));
  engine->allocator = allocator;
  // Stays unusable until every part exists, so a destruct after a failed construct returns at once
  // and does not touch a lock that was never made or is already gone.
  engine->state = JEX_SOCKETENGINE_STATE_UNUSABLE;
  ListInitialize_(&engine->active);
  ListInitialize_(&engine->pending);
  ListInitialize_(&engine->negative);
  // Descriptor 0 is valid, so the zeroed sockets have to be marked as closed explicitly.
  JexSocketConstructInvalid(&engine->wakeup[0]);
  JexSocketConstructInvalid(&engine->wakeup[1]);
  if (JexCriticalSectionConstruct(&engine->lock) == nullptr) return nullptr;
  if (JexConditionConstruct(&engine->condition, &engine->lock) == nullptr) goto noCondition;
  if (JexSocketConstructPair(engine->wakeup) != JEX_SOCKETSTATUS_OK) goto noPair;
  // One entry more than the listener limit, for the wake-up socket.
  engine->waitCapacity = JEX_SOCKETENGINE_MAX_LISTENERS + 1;
  engine->waitBlock = JexSocketWaitBlockAllocate_(allocator, engine->waitCapacity);
  if (engine->waitBlock == nullptr) goto noBlock;
  // Each pass counts up first, so the first one is number 2. A stamp of 0 is then never mistaken
  // for the pass before it, as 0 + 1 is still less than 2.
  engine->pass = 1;
  engine->previousWaitReturn = JEX_TIME_INFINITE;
  engine->previousCompletion = JEX_TIME_INFINITE;
  engine->state = JEX_SOCKETENGINE_STATE_IDLE;
  return engine;

// The labels undo the steps in reverse order, each falling through to the ones before it.
noBlock:
  JexSocketDestruct(&engine->wakeup[0]);
  JexSocketDestruct(&engine->wakeup[1]);
noPair:
  JexConditionDestruct(&engine->condition);
noCondition:
  JexCriticalSectionDestruct(&engine->lock);
  return nullptr;
}

// Must not be called from one of this engine's callbacks: the engine is then executing, and the
// thread would block on a byte that only its own pass can send.
void JexSocketEngineDestruct(JexSocketEngine* engine) {
  if (engine == nullptr || engine->state == JEX_SOCKETENGINE_STATE_UNUSABLE) return;
  JexCriticalSectionEnter(&engine->lock);
  if (engine->state != JEX_SOCKETENGINE_STATE_IDLE) {
    // Read before the state is overwritten, because only a waiting pass has to be woken; an
    // executing one sees the new state after its current callback.
    bool waiting = engine->state == JEX_SOCKETENGINE_STATE_WAITING;
    engine->state = JEX_SOCKETENGINE_STATE_DESTRUCTING;
    if (waiting && !engine->internalWakeupPending) {
      engine->internalWakeupPending = true;
      WriteChar_(&engine->wakeup[0], 'I', kWakeupName);
    }
    JexCriticalSectionLeave(&engine->lock);
    char c = 0;
    // Blocks until the running pass has answered through Destructed_. Until then the wait block,
    // the lists and the lock are still in use by that pass.
    if (ReadChar_(&engine->wakeup[0], &c, kReverseName)) {
      if (c == 'S')
        JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                      "Read '%c' from JexSocketEngine reverse wakeup socket.", c);
      else
        JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                      "Unexpected character '%c' on JexSocketEngine reverse wakeup socket", c);
    }
    // Getting the lock back proves that the pass has released it for the last time.
    JexCriticalSectionEnter(&engine->lock);
  }
  engine->state = JEX_SOCKETENGINE_STATE_UNUSABLE;
  JexCriticalSectionLeave(&engine->lock);
  JexSocketWaitBlockFree_(engine->allocator, engine->waitBlock, engine->waitCapacity);
  engine->waitBlock = nullptr;
  JexSocketDestruct(&engine->wakeup[0]);
  JexSocketDestruct(&engine->wakeup[1]);
  // Each listener left over is detached, so its setters no longer reach for this engine's lock and
  // it can be added to another engine.
  FreeList_(engine, &engine->negative);
  FreeList_(engine, &engine->pending);
  FreeList_(engine, &engine->active);
  JexConditionDestruct(&engine->condition);
  JexCriticalSectionDestruct(&engine->lock);
}

bool JexSocketEngineAddListener(JexSocketEngine* engine, JexSocketListener* listener) {
  // A listener belongs to at most one engine at a time; adding it twice is refused, even to the
  // same one.
  if (engine == nullptr || listener == nullptr || listener->engine != nullptr) return false;
  JexCriticalSectionEnter(&engine->lock);
  if (engine->state == JEX_SOCKETENGINE_STATE_UNUSABLE ||
      engine->listenerCount >= JEX_SOCKETENGINE_MAX_LISTENERS) {
    JexCriticalSectionLeave(&engine->lock);
    return false;
  }
  JexSocketEngineNode* node = NewNode_(engine, listener);
  if (node == nullptr) {
    JexCriticalSectionLeave(&engine->lock);
    return false;
  }
  // New listeners wait in the pending list, so an add from inside a callback does not change the
  // active list that the pass is walking. They are watched from the next pass on.
  LinkBefore_(&engine->pending, node);
  ++engine->listenerCount;
  listener->engine = engine;
  listener->node = node;
  listener->negativeNode = nullptr;
  listener->inSets = 0;
  listener->pollIndex = -1;
  JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                "Adding listener %p for socket %p/%d to socket engine %p", (void*)listener,
                (void*)listener->socket, ListenerHandle_(listener), (void*)engine);
  InternalWakeup_(engine);
  JexCriticalSectionLeave(&engine->lock);
  return true;
}

// Once this returns true, no callback of the listener is running on another thread and none will
// start, so the owner may release it. Called from the listener's own callback, it returns while
// that callback is still on the stack.
bool JexSocketEngineRemoveListener(JexSocketEngine* engine, JexSocketListener* listener) {
  if (engine == nullptr || listener == nullptr) return false;
  JexCriticalSectionEnter(&engine->lock);
  if (listener->engine != engine) {
    JexCriticalSectionLeave(&engine->lock);
    return false;
  }
  JEX_LOG_DEBUG(
      JexTransportGetSocketEngineLogCategory(),
      "Removing listener %p for socket %p/%d from socket engine %p: se state #%d, se current listener %p, "
      "se next listener %p, se handles from neg. %s, sl handle %p, sl neg. handle %p",
      (void*)listener, (void*)listener->socket, ListenerHandle_(listener), (void*)engine,
      (int)engine->state, engine->current != nullptr ? (void*)engine->current->listener : nullptr,
      engine->next != nullptr ? (void*)engine->next->listener : nullptr,
      engine->walkingNegative ? "T" : "F", (void*)listener->node, (void*)listener->negativeNode);
  while (engine->state == JEX_SOCKETENGINE_STATE_EXECUTING && engine->current != nullptr &&
         engine->current->listener == listener) {
    // Set before waiting, so that the pass does not go on to this listener's remaining conditions
    // when the current callback returns.
    engine->currentRemoved = true;
    // Waiting here would be waiting for this very call to return.
    if (JexThreadIdIsCurrent(engine->executingThread)) break;
    JexConditionWait(&engine->condition);
    if (listener->engine != engine) {
      JexCriticalSectionLeave(&engine->lock);
      return false;
    }
  }
  // The walk keeps its next node in the engine and not in a local variable so that it can be moved
  // here. With nodes A, B, C, and A running, removing B moves next to C; otherwise the walk would
  // go on from a freed node.
  while (engine->next != nullptr &&
         (engine->next == listener->node || engine->next == listener->negativeNode))
    engine->next = engine->next->next;
  // removed from inside its own callback: the node goes, the flag stays
  if (engine->current != nullptr &&
      (engine->current == listener->node || engine->current == listener->negativeNode))
    engine->current = nullptr;
  // The reverse of the counting done at the merge; a listener still pending never entered the
  // count.
  if (listener->inSets) {
    for (const JexSocketListenerCondition& c : listener->conditions)
      if (c.callback != nullptr && c.withPacketInfo) --engine->packetInfoCount;
  }
  FreeNode_(engine, listener->node);
  FreeNode_(engine, listener->negativeNode);
  --engine->listenerCount;
  listener->engine = nullptr;
  listener->node = listener->negativeNode = nullptr;
  listener->inSets = 0;
  listener->pollIndex = -1;
  InternalWakeup_(engine);
  JexCriticalSectionLeave(&engine->lock);
  return true;
}

// May come from any thread and in any state but unusable. Sent between passes, the byte stays in
// the pair and ends the next wait at once, so the wake-up is not lost; several calls before it is
// read count as one.
void JexSocketEngineUserWakeup(JexSocketEngine* engine) {
  if (engine == nullptr) return;
  JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(), "User wakeup called");
  JexCriticalSectionEnter(&engine->lock);
  if (!engine->userWakeupPending && engine->state != JEX_SOCKETENGINE_STATE_UNUSABLE) {
    engine->userWakeupPending = true;
    WriteChar_(&engine->wakeup[0], 'W', kWakeupName);
  }
  JexCriticalSectionLeave(&engine->lock);
}

bool JexSocketEngineDeferUntilCallbackReturns(void (*run)(void*), void* argument) {
  // False means that nothing was queued: outside a callback, or with all 8 slots taken, the caller
  // has to run the work itself or drop it.
  if (run == nullptr || t_callbackDepth == 0 || t_deferredCount == kDeferred) return false;
  t_deferred[t_deferredCount++] = {run, argument};
  return true;
}

int32_t JexSocketEngineExecute(JexSocketEngine* engine, JexTime deadline) {
  JexCriticalSectionEnter(&engine->lock);
  // One pass at a time: a call from inside a callback, or from a second thread during a pass, gets
  // the same answer as one on an engine being destructed.
  if (engine->state != JEX_SOCKETENGINE_STATE_IDLE) {
    JexCriticalSectionLeave(&engine->lock);
    JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                  "JexSocketEngineExecute returning JEX_SOCKETENGINE_EXECUTESTATUS_Destructed");
    return JEX_SOCKETENGINE_EXECUTESTATUS_Destructed;
  }
  // This pass's number; listeners added since the last pass join the
  // watched ones with their conditions stamped with it, so that a negative
  // callback never fires in the pass in which its condition was set.
  ++engine->pass;
  for (JexSocketEngineNode* node = engine->pending.next; node != &engine->pending;
       node = node->next) {
    JexSocketListener* listener = node->listener;
    bool negative = false;
    for (JexSocketListenerCondition& c : listener->conditions) {
      if (c.callback == nullptr) continue;
      c.stamp = engine->pass;
      if (c.withPacketInfo) ++engine->packetInfoCount;
      if (c.negativeCallback != nullptr) negative = true;
    }
    if (negative && listener->negativeNode == nullptr) {
      JexSocketEngineNode* n = NewNode_(engine, listener);
      if (n == nullptr) {
        // The listener is still watched. Without the node its negative callbacks are passed over
        // when a wait times out, but they still run in passes that walk the active list.
        JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                      "Error inserting listener %p in negative listener list for socket engine %p",
                      (void*)listener, (void*)engine);
      } else {
        LinkBefore_(&engine->negative, n);
        listener->negativeNode = n;
      }
    }
    listener->inSets = 1;
  }
  // The whole pending chain is joined to the end of the active list at once. The check is needed
  // because an empty list's next is its own sentinel, which would otherwise be linked into the
  // active list.
  if (engine->pending.next != &engine->pending) {
    JexSocketEngineNode* first = engine->pending.next;
    JexSocketEngineNode* last = engine->pending.previous;
    first->previous = engine->active.previous;
    engine->active.previous->next = first;
    last->next = &engine->active;
    engine->active.previous = last;
    ListInitialize_(&engine->pending);
  }
  // The wait entries: the inner wake-up end first, then every watched socket.
  JexSocketWaitSet_(engine->waitBlock, 0, engine->wakeup[1].handle, JEX_SOCKETWAIT_READ);
  JexSizeT count = 1;
  for (JexSocketEngineNode* node = engine->active.next; node != &engine->active;
       node = node->next) {
    JexSocketListener* listener = node->listener;
    uint32_t events = 0;
    for (int32_t i = 0; i < JEX_SOCKETLISTENER_CONDITION_COUNT; ++i) {
      JexSocketListenerCondition* c = &listener->conditions[i];
      // Records what this wait really asks for. A callback set during the wait must not be run on
      // results, such as an error, that were reported for another condition of the same socket.
      c->polled = c->callback != nullptr ? 1 : 0;
      if (c->polled) events |= Events_(i);
    }
    if (events != 0 && count < engine->waitCapacity && ListenerHandle_(listener) >= 0) {
      listener->pollIndex = (int32_t)count;
      JexSocketWaitSet_(engine->waitBlock, count++, ListenerHandle_(listener), events);
    } else {
      listener->pollIndex = -1;
    }
  }
  // Set before the lock is released, so a change made between here and the actual wait already
  // writes a byte, and the wait then ends at once instead of missing it.
  engine->state = JEX_SOCKETENGINE_STATE_WAITING;
  // After a pass that ran a packet info callback, the next one only polls and does not wait, so
  // traffic that has already arrived is picked up at once.
  JexTime effective = engine->packetInfoRan ? 0 : deadline;
  if (effective != 0) ++engine->deadlineExecutions;
  bool packetInfo = engine->packetInfoCount > 0;
  // Listeners stay in the negative list after their negative callbacks are
  // cleared: only a callback still set shortens the wait.
  bool negativeSet = false;
  for (JexSocketEngineNode* node = engine->negative.next; !negativeSet && node != &engine->negative;
       node = node->next)
    for (const JexSocketListenerCondition& c : node->listener->conditions)
      if (c.callback != nullptr && c.negativeCallback != nullptr) negativeSet = true;
  JexTime previousWaitReturn = engine->previousWaitReturn;
  JexTime previousCompletion = engine->previousCompletion;
  JexSizeT listeners = engine->listenerCount;
  JexCriticalSectionLeave(&engine->lock);

  JexTime now = JexTimeGetCurrentMonotonicTime();
  // With the previous return at 1000 ms and a deadline of 1200 ms, the wait ends at 1030 ms; a
  // deadline of 1010 ms is kept. A poll-only pass has an effective deadline of 0, which this never
  // raises.
  if (packetInfo && previousWaitReturn != JEX_TIME_INFINITE &&
      previousWaitReturn + kPacketInfoWaitCap < effective)
    effective = previousWaitReturn + kPacketInfoWaitCap;
  // At 5000 ms a deadline of 5400 ms becomes 5100 ms, while one of 5040 ms stays. Infinite is
  // tested first, before the value is used in arithmetic.
  if (negativeSet && (effective == JEX_TIME_INFINITE || effective - now > kNegativePassInterval))
    effective = now + kNegativePassInterval;
  if (previousWaitReturn != JEX_TIME_INFINITE) {
    JexTime sinceWait = now - previousWaitReturn;
    JexTime sinceCompletion = previousCompletion != JEX_TIME_INFINITE ? now - previousCompletion
                                                                      : 0;
    JEX_LOG(
        sinceWait > kSlow ? JEX_LOGLEVEL_WARNING : JEX_LOGLEVEL_DEBUG,
        JexTransportGetSocketEngineLogCategory(),
        "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait (%lld.%06ld ms "
        "since previous socket engine execution completed).",
        (long long)(sinceWait / 1000000), (long)(sinceWait % 1000000),
        (long long)(sinceCompletion / 1000000), (long)(sinceCompletion % 1000000));
  }
  JexTime timeout;
  // The wait takes a duration, not a point in time: -1 for no limit, and 0 for a deadline that has
  // already passed.
  if (effective == JEX_TIME_INFINITE) {
    timeout = -1;
    JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                  "Calculated timeout: tvp == NULL (Infinite)");
  } else {
    timeout = effective <= now ? 0 : effective - now;
    JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                  "Calculated timeout: *tvp == %lld.%06ld s", (long long)(timeout / 1000000000),
                  (long)((timeout % 1000000000 + 999) / 1000));
  }
  JexSocketStatus waitStatus = JEX_SOCKETSTATUS_OK;
  // The lock is free here. The wait block needs none, since the waiting state turns away a second
  // pass and a destruct frees the block only after this pass has answered.
  int64_t ready = JexSocketWait_(engine->waitBlock, count, timeout, &waitStatus);
  JexTime waitReturn = JexTimeGetCurrentMonotonicTime();
  if (ready < 0 && waitStatus != JEX_SOCKETSTATUS_INTERRUPTED)
    JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                  "poll in JexSocketEngine got unexpected error %d", (int)waitStatus);
  // Leaves out polls and unlimited waits, whose timeouts are 0 and -1 and give no expected length
  // to compare with.
  if (timeout > 0 && waitReturn - now > timeout + kSlow && listeners > 0)
    JEX_LOG_INFO(JexTransportGetSocketEngineLogCategory(),
                 "WaitForSockets waited for %ld ms instead of %ld ms, while waiting on %lu sockets",
                 (long)((waitReturn - now) / 1000000), (long)(timeout / 1000000),
                 (unsigned long)listeners);

  JexCriticalSectionEnter(&engine->lock);
  engine->waitReturn = waitReturn;
  if (ready < 0) {
    if (waitStatus == JEX_SOCKETSTATUS_INTERRUPTED)
      JEX_LOG_DEBUG(
          JexTransportGetSocketEngineLogCategory(),
          "WaitForSockets interrupted; JexSocketEngineExecute returning JEX_SOCKETENGINE_EXECUTESTATUS_Normal");
    else
      JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                    "WaitForSockets got unexpected error %d (%s)", (int)waitStatus,
                    JexSocketStatusGetName(waitStatus));
    // A destruct may have begun during the wait, and its thread is blocked until it gets the
    // answer, so this path has to check as well.
    if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING) return Destructed_(engine);
    engine->previousWaitReturn = waitReturn;
    // No callback runs after a failed wait. The caller gets the normal status and is expected to
    // call again; a wake-up byte not yet read then ends the next wait.
    engine->state = JEX_SOCKETENGINE_STATE_IDLE;
    engine->previousCompletion = JexTimeGetCurrentMonotonicTime();
    JexCriticalSectionLeave(&engine->lock);
    return JEX_SOCKETENGINE_EXECUTESTATUS_Normal;
  }
  // Has to come before the state is set to executing, which would overwrite the destruct's mark
  // and leave its thread blocked.
  if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING) return Destructed_(engine);
  engine->packetInfoRan = false;
  engine->state = JEX_SOCKETENGINE_STATE_EXECUTING;
  engine->executingThread = JexThreadGetCurrentId();
  engine->callbackRan = false;

  // No socket is ready, so no positive callback can be due and only the listeners in the negative
  // list are walked. The wait may have been shortened, so the timeout status does not mean that
  // the caller's deadline has passed.
  if (ready == 0) {
    engine->walkingNegative = true;
    for (JexSocketEngineNode* node = engine->negative.next; node != &engine->negative;
         node = engine->next) {
      engine->next = node->next;
      engine->currentRemoved = false;
      for (int32_t i = 0; i < JEX_SOCKETLISTENER_CONDITION_COUNT; ++i) {
        JexSocketListenerCondition* c = &node->listener->conditions[i];
        // The stamp equals the pass for a condition set before or during this wait. It has not yet
        // been watched for a full pass, so calling it false would be too early.
        if (c->callback == nullptr || c->negativeCallback == nullptr || c->stamp == engine->pass)
          continue;
        RunNegative_(engine, node, i);
        // Checked before the listener is read again, because the callback may have removed and
        // freed it.
        if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING || engine->currentRemoved) break;
      }
      if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING) break;
    }
    engine->walkingNegative = false;
    engine->next = nullptr;
    if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING) return Destructed_(engine);
    engine->state = JEX_SOCKETENGINE_STATE_IDLE;
    NotifyWaiters_(engine);
    engine->previousWaitReturn = waitReturn;
    engine->previousCompletion = JexTimeGetCurrentMonotonicTime();
    JexCriticalSectionLeave(&engine->lock);
    JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                  "JexSocketEngineExecute returning JEX_SOCKETENGINE_EXECUTESTATUS_Timeout");
    return JEX_SOCKETENGINE_EXECUTESTATUS_Timeout;
  }

  JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                "Socket engine woken up, executing sockets.");
  bool userWakeup = false;
  // One byte is read per pass. If both 'W' and 'I' are waiting, the second stays in the pair and
  // makes the next wait return at once.
  if ((JexSocketWaitGet_(engine->waitBlock, 0) & (JEX_SOCKETWAIT_READ | JEX_SOCKETWAIT_ERROR)) !=
      0) {
    char c = 0;
    if (ReadChar_(&engine->wakeup[1], &c, kWakeupName)) {
      if (c == 'W') {
        userWakeup = true;
        // Cleared only when the byte has been read, so from here on a new user wake-up writes a
        // new byte.
        engine->userWakeupPending = false;
        JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(), "User wakeup in JexSocketEngine.");
      } else if (c == 'I') {
        engine->internalWakeupPending = false;
        JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                      "Internal wakeup in JexSocketEngine.");
      } else {
        JEX_LOG_ERROR(JexTransportGetSocketEngineLogCategory(),
                      "Unexpected character '%c' on JexSocketEngine wakeup socket.", c);
      }
    }
  }
  JexSocketEngineNode* cut = nullptr;
  for (JexSocketEngineNode* node = engine->active.next; node != &engine->active;
       node = engine->next) {
    // At least one callback must have run before the pass is cut. Otherwise a slow start could use
    // up the budget each time and no listener would ever be reached.
    if (engine->callbackRan && JexTimeGetCurrentMonotonicTime() - waitReturn > kPassBudget) {
      cut = node;
      break;
    }
    engine->next = node->next;
    engine->currentRemoved = false;
    JexSocketListener* listener = node->listener;
    int32_t index = listener->pollIndex;
    // The index is the one given when the entries were built. Listeners added since then are in
    // the pending list and are not walked, so none can carry an index of an older wait.
    uint32_t revents = index >= 0 ? JexSocketWaitGet_(engine->waitBlock, (JexSizeT)index) : 0;
    for (int32_t i = 0; i < JEX_SOCKETLISTENER_CONDITION_COUNT; ++i) {
      JexSocketListenerCondition* c = &listener->conditions[i];
      if (c->callback == nullptr) continue;
      if (index >= 0 && c->polled && Triggered_(i, revents)) {
        JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(), "Socket %d returns true for %s",
                      ListenerHandle_(listener), kConditionNames[i]);
        RunPositive_(engine, node, i, previousWaitReturn);
      } else if (c->negativeCallback != nullptr && c->stamp != engine->pass) {
        RunNegative_(engine, node, i);
      } else {
        continue;
      }
      // Ends this listener's conditions before its record is read again; the outer walk goes on
      // from engine->next, which the removal has kept valid.
      if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING || engine->currentRemoved) break;
    }
    if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING) break;
  }
  engine->next = nullptr;
  if (engine->state == JEX_SOCKETENGINE_STATE_DESTRUCTING) return Destructed_(engine);
  // If the cut came at the first node there is nothing to turn. Otherwise A, B, C, D cut at C
  // becomes C, D, A, B, so busy listeners at the front cannot keep those behind them from being
  // called.
  if (cut != nullptr && cut != engine->active.next) {
    // The next pass begins with the listeners this one left: the ones it
    // called go to the end of the list, in their order.
    JexSocketEngineNode* first = engine->active.next;
    JexSocketEngineNode* last = cut->previous;
    JexSocketEngineNode* tail = engine->active.previous;
    cut->previous = &engine->active;
    engine->active.next = cut;
    tail->next = first;
    first->previous = tail;
    last->next = &engine->active;
    engine->active.previous = last;
  }
  if (cut != nullptr) ++engine->passesCut;
  engine->state = JEX_SOCKETENGINE_STATE_IDLE;
  // The state is idle by now, so threads waiting for a callback to finish find their loop
  // condition false as soon as the lock is released.
  NotifyWaiters_(engine);
  engine->processingGap = previousWaitReturn != JEX_TIME_INFINITE ? now - previousWaitReturn : 0;
  engine->previousWaitReturn = waitReturn;
  engine->previousCompletion = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionLeave(&engine->lock);
  JEX_LOG_DEBUG(JexTransportGetSocketEngineLogCategory(),
                "JexSocketEngineExecute returning normally.");
  // Wakeup is reported only when a 'W' was read in this pass. Callbacks that were due have run all
  // the same, and an internal wake-up counts as a normal return.
  return userWakeup ? JEX_SOCKETENGINE_EXECUTESTATUS_Wakeup : JEX_SOCKETENGINE_EXECUTESTATUS_Normal;
}
