#include "jex/protocolstack/jextransaction.h"

#include "jex/os/jexlog.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jextransactionmanager.h"

namespace {

const char* const kStateNames[] = {"RequestNew",  "RequestDeferred",       "RequestSent",
                                   "ResponseNew", "ResponseWaitingForApp", "ResponseDeferred",
                                   "Complete"};

// What a state operation leaves to do once the transaction's lock is
// released: the callback to call, the timer to stop and free, and whether
// the transaction leaves its table.
struct After_ {
  bool callback = false;
  void* response = nullptr;
  JexTimer* timer = nullptr;
  bool remove = false;
};

void Unexpected_(JexTransaction* t, const char* operation) {
  JEX_LOG_WARNING(JexProtocolStackGetLogCategory(), "%s: Unexpected state %s in %s. ID=%u",
                  t->manager->name, JexTransactionStateGetName(t->state), operation, t->id);
}

// Marks the transaction complete (lock held) and notes what follows.
void Finish_(JexTransaction* t, After_* after) {
  t->state = JEX_TRANSACTIONSTATE_Complete;
  after->timer = t->timer;
  t->timer = nullptr;
  after->remove = true;
}

// Runs the deferred steps in the order callback, timer, table.
void Run_(JexTransaction* t, const After_& after) {
  if (after.callback && t->callback != nullptr) t->callback(t, after.response, t->callbackData);
  if (after.timer != nullptr) {
    JexTimerStop(after.timer);
    JexTimerFree(after.timer);
  }
  if (after.remove) JexTransactionManagerRemoveTransaction(t->manager, t);
}

template <typename F>
void Statistics_(JexTransaction* t, F f) {
  JexCriticalSectionEnter(&t->manager->statisticsLock);
  f(&t->manager->statistics);
  JexCriticalSectionLeave(&t->manager->statisticsLock);
}

// Starts a deadline timer (lock held): absolute for requests, relative for
// the application's answer. A timer that cannot be made leaves the
// transaction without a deadline, logged.
void StartTimer_(JexTransaction* t, bool absolute, JexTime time) {
  JexTransactionManager* m = t->manager;
  JexTimer* timer = JexTimerCreate(&JexTransactionProcessTimer, t, m->timerManager, m->timerPool);
  bool ok = timer != nullptr &&
            (absolute ? JexTimerStartAbsolute(timer, time) : JexTimerStart(timer, time));
  if (!ok) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "%s: Could not start the timer of #%u", m->name,
                  t->id);
    JexTimerFree(timer);
    return;
  }
  t->timer = timer;
}

void StartRequestDeadline_(JexTransaction* t) {
  JexTime deadline = t->creationTime + t->manager->timeouts->requestTimeout;
  // An absolute time of 0 or less is refused by the timer: the deadline has
  // passed anyway, so fire at once.
  if (deadline <= 0) deadline = 1;
  StartTimer_(t, true, deadline);
}

// The time the application took for a received request (lock held).
void JexTransactionCheckAppResponseTime(JexTransaction* t) {
  JexTime elapsed = JexTimeGetCurrentMonotonicTime() - t->creationTime;
  if (elapsed > t->manager->timeouts->slowAppResponseWarning) {
    char text[32];
    JEX_LOG_WARNING(JexProtocolStackGetLogCategory(), "%s: Processing of request %u took %s.",
                    t->manager->name, t->id, JexTimeFormatDuration(elapsed, text, sizeof text));
  }
  Statistics_(
      t, [&](JexTransactionStatistics* s) { JexTimeTrackerAddSample(&s->appResponse, elapsed); });
}

void ResponseReceived_(JexTransaction* t, void* message, After_* after) {
  JexTransactionManager* m = t->manager;
  if (t->state == JEX_TRANSACTIONSTATE_RequestSent) {
    JexTime roundTrip = JexTimeGetCurrentMonotonicTime() - t->sentTime;
    JexTransactionStatisticsResponseReceived(m, roundTrip);
    if (roundTrip > m->timeouts->slowResponseWarning) {
      JexTransactionStatistics s;
      JexTransactionManagerGetStatistics(m, &s);
      char a[32], b[32], c[32];
      JEX_LOG_WARNING(JexProtocolStackGetLogCategory(),
                      "%s: Request %u: Response took %s. Requests sent/ok/failed = %u/%u/%u. Avg "
                      "response time = %s. Deviation = %s.",
                      m->name, t->id, JexTimeFormatDuration(roundTrip, a, sizeof a), s.requestsSent,
                      s.responsesReceived, s.requestsFailed,
                      JexTimeFormatDuration(s.roundTrip.average, b, sizeof b),
                      JexTimeFormatDuration(s.roundTrip.deviation, c, sizeof c));
    }
  } else {
    // The response raced ahead of the send bookkeeping.
    Statistics_(t, [](JexTransactionStatistics* s) { s->requestsSent++; });
    JexTransactionStatisticsResponseReceived(m, 0);
  }
  Finish_(t, after);
  after->callback = true;
  after->response = message;
}

}  // namespace

JexTransactionTimeouts* JexTransactionTimeoutsConstructDefault(JexTransactionTimeouts* timeouts) {
  timeouts->requestTimeout = 30 * JEX_TIME_NANOSECONDS_PER_SECOND;
  timeouts->slowResponseWarning = 5 * JEX_TIME_NANOSECONDS_PER_SECOND;
  timeouts->appResponseTimeout = 29 * JEX_TIME_NANOSECONDS_PER_SECOND;
  timeouts->slowAppResponseWarning = 5 * JEX_TIME_NANOSECONDS_PER_SECOND;
  return timeouts;
}

const char* JexTransactionStateGetName(JexTransactionState state) {
  unsigned i = (unsigned)state;
  return i < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[i] : "?";
}

JexTransaction* JexTransactionConstruct(JexTransaction* t, uint32_t id, bool isRequest,
                                        JexTransactionManager* manager) {
  if (JexCriticalSectionConstruct(&t->lock) == nullptr) return nullptr;
  t->id = id;
  t->isRequest = isRequest;
  t->state = isRequest ? JEX_TRANSACTIONSTATE_RequestNew : JEX_TRANSACTIONSTATE_ResponseNew;
  t->references = 1;
  t->timer = nullptr;
  t->manager = manager;
  t->creationTime = JexTimeGetCurrentMonotonicTime();
  t->callback = nullptr;
  t->callbackData = nullptr;
  t->sentTime = 0;
  t->connection = nullptr;
  t->confirmsInbound = false;
  t->completedNew = false;
  return t;
}

void JexTransactionAddReference(JexTransaction* t) {
  JexCriticalSectionEnter(&t->lock);
  int32_t n = ++t->references;
  JexCriticalSectionLeave(&t->lock);
  JEX_LOG_DEBUG(JexProtocolStackGetObjectsLogCategory(), "%s: Transaction %u: refs = %d",
                t->manager->name, t->id, n);
}

void JexTransactionRemoveReference(JexTransaction* t) {
  JexCriticalSectionEnter(&t->lock);
  int32_t n = --t->references;
  JexCriticalSectionLeave(&t->lock);
  JexTransactionManager* m = t->manager;
  JEX_LOG_DEBUG(JexProtocolStackGetObjectsLogCategory(), "%s: Transaction %u: refs = %d", m->name,
                t->id, n);
  if (n != 0) return;
  JexCriticalSectionDestruct(&t->lock);
  JexAllocatorDeallocate(m->transactionPool, t, sizeof *t);
}

void JexTransactionSetCallback(JexTransaction* t, JexTransactionCallback callback, void* data) {
  JexCriticalSectionEnter(&t->lock);
  t->callback = callback;
  t->callbackData = data;
  JexCriticalSectionLeave(&t->lock);
}

uint32_t JexTransactionGetId(const JexTransaction* t) { return t->id; }

JexTransactionState JexTransactionGetState(JexTransaction* t) {
  JexCriticalSectionEnter(&t->lock);
  JexTransactionState s = t->state;
  JexCriticalSectionLeave(&t->lock);
  return s;
}

bool JexTransactionCompletedNew(JexTransaction* t) {
  JexCriticalSectionEnter(&t->lock);
  bool completedNew = t->completedNew;
  JexCriticalSectionLeave(&t->lock);
  return completedNew;
}

void JexTransactionDefer(JexTransaction* t) {
  After_ after;
  JexCriticalSectionEnter(&t->lock);
  switch (t->state) {
    case JEX_TRANSACTIONSTATE_RequestNew:
      StartRequestDeadline_(t);
      t->state = JEX_TRANSACTIONSTATE_RequestDeferred;
      break;
    case JEX_TRANSACTIONSTATE_RequestDeferred:
    case JEX_TRANSACTIONSTATE_RequestSent:
      break;
    case JEX_TRANSACTIONSTATE_ResponseWaitingForApp:
      JexTransactionCheckAppResponseTime(t);
      after.timer = t->timer;
      t->timer = nullptr;
      t->state = JEX_TRANSACTIONSTATE_ResponseDeferred;
      break;
    default:
      Unexpected_(t, "JexTransactionDefer");
      break;
  }
  JexCriticalSectionLeave(&t->lock);
  Run_(t, after);
}

void JexTransactionSent(JexTransaction* t) {
  After_ after;
  JexCriticalSectionEnter(&t->lock);
  switch (t->state) {
    case JEX_TRANSACTIONSTATE_RequestNew:
      StartRequestDeadline_(t);
      [[fallthrough]];
    case JEX_TRANSACTIONSTATE_RequestDeferred: {
      t->sentTime = JexTimeGetCurrentMonotonicTime();
      Statistics_(t, [](JexTransactionStatistics* s) { s->requestsSent++; });
      char text[32];
      JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(), "%s: Sent request #%u. Timeout = %s",
                    t->manager->name, t->id,
                    JexTimeFormatDuration(t->manager->timeouts->requestTimeout, text, sizeof text));
      t->state = JEX_TRANSACTIONSTATE_RequestSent;
      break;
    }
    case JEX_TRANSACTIONSTATE_ResponseWaitingForApp:
      JexTransactionCheckAppResponseTime(t);
      [[fallthrough]];
    case JEX_TRANSACTIONSTATE_ResponseDeferred:
      Statistics_(t, [](JexTransactionStatistics* s) { s->responsesSent++; });
      Finish_(t, &after);
      break;
    case JEX_TRANSACTIONSTATE_Complete:
      break;
    default:
      Unexpected_(t, "JexTransactionSent");
      break;
  }
  JexCriticalSectionLeave(&t->lock);
  Run_(t, after);
}

void JexTransactionSendFailed(JexTransaction* t) {
  After_ after;
  JexCriticalSectionEnter(&t->lock);
  switch (t->state) {
    case JEX_TRANSACTIONSTATE_RequestNew:
      Statistics_(t, [](JexTransactionStatistics* s) { s->requestsFailed++; });
      Finish_(t, &after);
      t->completedNew = true;
      break;
    case JEX_TRANSACTIONSTATE_RequestDeferred:
    case JEX_TRANSACTIONSTATE_RequestSent:
      Statistics_(t, [](JexTransactionStatistics* s) { s->requestsFailed++; });
      Finish_(t, &after);
      after.callback = true;
      break;
    case JEX_TRANSACTIONSTATE_ResponseWaitingForApp:
      JexTransactionCheckAppResponseTime(t);
      [[fallthrough]];
    case JEX_TRANSACTIONSTATE_ResponseDeferred:
      Statistics_(t, [](JexTransactionStatistics* s) { s->responsesFailed++; });
      Finish_(t, &after);
      break;
    case JEX_TRANSACTIONSTATE_Complete:
      break;
    default:
      Unexpected_(t, "JexTransactionSendFailed");
      break;
  }
  JexCriticalSectionLeave(&t->lock);
  Run_(t, after);
}

void JexTransactionOnRcvdResponse(JexTransaction* t, void* message) {
  After_ after;
  JexCriticalSectionEnter(&t->lock);
  switch (t->state) {
    case JEX_TRANSACTIONSTATE_RequestNew:
    case JEX_TRANSACTIONSTATE_RequestDeferred:
    case JEX_TRANSACTIONSTATE_RequestSent:
      ResponseReceived_(t, message, &after);
      break;
    default:
      Unexpected_(t, "JexTransactionOnRcvdResponse");
      break;
  }
  JexCriticalSectionLeave(&t->lock);
  Run_(t, after);
}

bool JexTransactionOnRcvdRequest(JexTransaction* t) {
  JexCriticalSectionEnter(&t->lock);
  bool ok = t->state == JEX_TRANSACTIONSTATE_ResponseNew;
  if (ok) {
    StartTimer_(t, false, t->manager->timeouts->appResponseTimeout);
    Statistics_(t, [](JexTransactionStatistics* s) { s->requestsReceived++; });
    t->state = JEX_TRANSACTIONSTATE_ResponseWaitingForApp;
  } else {
    Unexpected_(t, "JexTransactionOnRcvdRequest");
  }
  JexCriticalSectionLeave(&t->lock);
  return ok;
}

void JexTransactionComplete(JexTransaction* t) {
  After_ after;
  JexCriticalSectionEnter(&t->lock);
  if (t->state == JEX_TRANSACTIONSTATE_ResponseWaitingForApp) {
    JexTransactionCheckAppResponseTime(t);
    Statistics_(t, [](JexTransactionStatistics* s) { s->requestsIgnored++; });
    Finish_(t, &after);
  }
  JexCriticalSectionLeave(&t->lock);
  Run_(t, after);
}

void JexTransactionOnManagerShutdown(JexTransaction* t) {
  After_ after;
  JexCriticalSectionEnter(&t->lock);
  bool wasComplete = t->state == JEX_TRANSACTIONSTATE_Complete;
  if (t->state == JEX_TRANSACTIONSTATE_RequestDeferred ||
      t->state == JEX_TRANSACTIONSTATE_RequestSent)
    after.callback = true;
  else
    Unexpected_(t, "JexTransactionOnManagerShutdown");
  // A request still new belongs to a send that has not booked its write
  // yet: no callback, that send fails instead.
  if (t->state == JEX_TRANSACTIONSTATE_RequestNew) t->completedNew = true;
  Finish_(t, &after);
  after.remove = !wasComplete;
  JexCriticalSectionLeave(&t->lock);
  Run_(t, after);
}

void JexTransactionProcessTimer(JexTimer* timer, void* data) {
  JexTransaction* t = static_cast<JexTransaction*>(data);
  JexTransactionManager* m = t->manager;
  JexCriticalSectionEnter(&t->lock);
  if (t->timer != timer) {
    // A timer that was replaced or taken is freed by whoever took it.
    JexCriticalSectionLeave(&t->lock);
    return;
  }
  t->timer = nullptr;
  bool callback = false;
  bool remove = false;
  switch (t->state) {
    case JEX_TRANSACTIONSTATE_RequestDeferred:
    case JEX_TRANSACTIONSTATE_RequestSent:
      JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(), "%s: No response received for request #%u",
                    m->name, t->id);
      Statistics_(t, [](JexTransactionStatistics* s) { s->requestsTimedOut++; });
      t->state = JEX_TRANSACTIONSTATE_Complete;
      callback = true;
      remove = true;
      break;
    case JEX_TRANSACTIONSTATE_ResponseWaitingForApp:
      JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                    "%s: Application did not respond to request #%u", m->name, t->id);
      Statistics_(t, [](JexTransactionStatistics* s) { s->requestsWithoutAppResponse++; });
      t->state = JEX_TRANSACTIONSTATE_Complete;
      remove = true;
      break;
    default:
      Unexpected_(t, "JexTransactionProcessTimer");
      break;
  }
  JexCriticalSectionLeave(&t->lock);
  if (callback && t->callback != nullptr) t->callback(t, nullptr, t->callbackData);
  // The running callback frees its own timer without stopping it.
  JexTimerFree(timer);
  if (remove) JexTransactionManagerRemoveTransaction(m, t);
}
