/*
 * Keeps an available or unavailable verdict on one component, drawn from its own pings and from
 * outside reports. A timer tick sends a ping, and the answer or a failed send starts the timer
 * again, so ticks and answers take turns. Ticks, answers and Update share the status, the
 * intervals and the outstanding flag: they decide under the lock, leave it, and only then log,
 * call the owner or start the timer. Start has to run before pings flow, and Stop raises a flag
 * that keeps a late answer from starting the timer again.
 */
#include "jex/xmpp/plugin/jexxmppconnectivitymonitor.h"

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"

namespace {

// Nanoseconds in a millisecond, used to log the intervals: 5000000000 is printed as 5000 ms.
const JexTime kMillisecond = 1000000;
// Below this a normal interval is refused.
const JexTime kShortestInterval = 31;

const char* StatusName_(int32_t status) {
  return status == JEX_XMPPCONNECTIVITY_Available     ? "available"
         : status == JEX_XMPPCONNECTIVITY_Unavailable ? "unavailable"
                                                      : "unknown";
}

void Report_(JexXmppConnectivityMonitor* m, int32_t status) {
  // The owner may have given no callback. Callers leave the lock first, so the callback can call
  // Update or Stop on the same monitor.
  if (m->callback != nullptr) m->callback(m, m->callbackData, status);
}

// Restarts the ping timer unless the owner stopped the monitor.
void Rearm_(JexXmppConnectivityMonitor* m, JexTime interval) {
  // Ticks, answers and Update restart the timer through here. Start calls the timer directly,
  // because it has just cleared the flag itself.
  JexCriticalSectionEnter(&m->lock);
  const bool halted = m->halted;
  JexCriticalSectionLeave(&m->lock);
  if (!halted) JexTimerStart(&m->pingTimer, interval);
}

void BoundJid_(JexXmppConnectivityMonitor* m, JexString* out) {
  if (!JexXmppSignalingConnectionGetBoundJid(m->connection, out)) JexStringClear(out);
}

void OnPingResponse_(JexTransaction*, void* response, void* data) {
  JexXmppConnectivityMonitor* m = static_cast<JexXmppConnectivityMonitor*>(data);
  JexXmppIqAnswer answer;
  // No readable answer, an answer without attributes and an answer of type error all count as a
  // failed ping.
  const bool failed = !JexXmppIqAnswerRead(response, &answer) || answer.attributes == nullptr ||
                      answer.attributes->type == JEX_XMPPIQATTRSTYPE_Error;
  // -1 stands for no change; both status values are 0 or above, so the test below can tell them
  // apart.
  int32_t report = -1;
  JexCriticalSectionEnter(&m->lock);
  // A failure while already unavailable matches neither branch, so the owner hears of an outage
  // once and further failures do not throw the interval back to the retry interval.
  if (failed && m->status == JEX_XMPPCONNECTIVITY_Available) {
    m->status = report = JEX_XMPPCONNECTIVITY_Unavailable;
    m->currentInterval = m->retryInterval;
    m->errorCount = 0;
  } else if (!failed && m->status == JEX_XMPPCONNECTIVITY_Unavailable) {
    m->status = report = JEX_XMPPCONNECTIVITY_Available;
  }
  JexCriticalSectionLeave(&m->lock);
  if (report >= 0) {
    JexString bound;
    JexStringConstructDefault(&bound, m->allocator);
    BoundJid_(m, &bound);
    JEX_LOG_INFO(JexSignalingGetLogCategory(),
                 "Ping %s from component %s to component %s (marking %s)",
                 failed ? "failed" : "success", JexStringGetCStr(&bound), JexStringGetCStr(&m->jid),
                 StatusName_(report));
    JexStringDestruct(&bound);
    Report_(m, report);
  }
  // The lock is taken afresh after the callback, so intervals that the callback changed through
  // Start or Update are the ones used here. Until this point outstanding stays true, and a tick
  // that fires meanwhile sends no second ping.
  JexCriticalSectionEnter(&m->lock);
  m->outstanding = false;
  // Runs after failed answers as well. With a retry interval of 5 s and a normal one of 60 s, the
  // ping that marks the component unavailable sets 5 and leaves here with 10; the next answers
  // give 20, 40, then 80 cut to 60.
  m->currentInterval *= 2;
  if (m->currentInterval > m->normalInterval) m->currentInterval = m->normalInterval;
  const JexTime interval = m->currentInterval;
  JexCriticalSectionLeave(&m->lock);
  Rearm_(m, interval);
}

void OnPingTimer_(JexTimer*, void* data) {
  JexXmppConnectivityMonitor* m = static_cast<JexXmppConnectivityMonitor*>(data);
  JexCriticalSectionEnter(&m->lock);
  const bool outstanding = m->outstanding;
  const JexTime interval = m->currentInterval;
  // Set in the same locked step that read it, and before the send, because the answer may clear it
  // on another thread before the send returns.
  m->outstanding = true;
  JexCriticalSectionLeave(&m->lock);
  if (outstanding) {
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "outstanding ping to %s", JexStringGetCStr(&m->jid));
    // The earlier ping still decides the status. This tick only waits another round at an
    // unchanged interval.
    Rearm_(m, interval);
    return;
  }
  JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "sending ping to %s", JexStringGetCStr(&m->jid));
  JexSharedPtr empty, payload;
  bool sent = false;
  if (JexXmppEmptyConstruct(&empty, m->allocator) != nullptr) {
    if (JexXmppIqPayloadConstructPing(&payload, &empty, m->allocator) != nullptr) {
      sent = JexXmppSignalingConnectionSendIqPayload(m->connection, JEX_XMPPIQATTRSTYPE_Get,
                                                     JexStringGetCStr(&m->jid), &payload,
                                                     &OnPingResponse_, m) != nullptr;
      JexXmppIqPayloadDestruct(&payload);
    }
    JexXmppEmptyDestruct(&empty);
  }
  if (sent) return;  // the answer restarts the timer
  JexString bound;
  JexStringConstructDefault(&bound, m->allocator);
  BoundJid_(m, &bound);
  JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                "Sending ping message from client/component: %s to server: %s failed.",
                JexStringGetCStr(&bound), JexStringGetCStr(&m->connection->domain));
  JexStringDestruct(&bound);
  // No answer will come to clear the flag, and if it stayed set each later tick would take the
  // outstanding branch without sending. Status and interval are left alone: a failed send does not
  // count as a failed ping.
  JexCriticalSectionEnter(&m->lock);
  m->outstanding = false;
  JexCriticalSectionLeave(&m->lock);
  Rearm_(m, interval);
}

}  // namespace

JexXmppConnectivityMonitor* JexXmppConnectivityMonitorConstruct(
    JexXmppConnectivityMonitor* m, const char* jid, JexXmppSignalingConnection* connection,
    JexTimerManager* timerManager, JexXmppConnectivityMonitorCallback callback, void* data,
    JexAllocator* allocator) {
  if (m == nullptr || jid == nullptr || connection == nullptr) return nullptr;
  if (JexStringConstructCStr(&m->jid, jid, allocator) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) goto noLock;
  // The timer is given m before the fields below are set. That works because nothing starts it
  // before Construct returns.
  if (JexTimerConstruct(&m->pingTimer, &OnPingTimer_, m, timerManager) == nullptr) goto noTimer;
  m->connection = connection;
  // A normal interval of 0 also means never started; Update tests for it before it touches the
  // timer.
  m->normalInterval = m->retryInterval = m->currentInterval = 0;
  m->outstanding = false;
  m->errorCount = 0;
  m->status = JEX_XMPPCONNECTIVITY_Available;
  m->started = false;
  m->halted = false;
  m->callback = callback;
  m->callbackData = data;
  m->allocator = allocator;
  return m;
// The labels undo the finished steps in reverse order, each falling through to the next.
noTimer:
  JexCriticalSectionDestruct(&m->lock);
noLock:
  JexStringDestruct(&m->jid);
  return nullptr;
}

void JexXmppConnectivityMonitorDestruct(JexXmppConnectivityMonitor* m) {
  // Raised first, so that a tick still running does not start the timer again. The timer then goes
  // before the lock and the JID, because its tick uses both.
  JexCriticalSectionEnter(&m->lock);
  m->halted = true;
  JexCriticalSectionLeave(&m->lock);
  JexTimerDestruct(&m->pingTimer);
  JexCriticalSectionDestruct(&m->lock);
  JexStringDestruct(&m->jid);
}

bool JexXmppConnectivityMonitorStart(JexXmppConnectivityMonitor* m, JexTime retryInterval,
                                     JexTime normalInterval) {
  if (normalInterval < kShortestInterval) return false;
  JexCriticalSectionEnter(&m->lock);
  const bool already = m->started;
  // Compared with the current interval, not the old normal one. At a current interval of 60 s, a
  // new normal of 30 s restarts the timer at 30 s, while 120 s only raises the cap that later
  // answers double towards.
  const bool shortened = already && normalInterval < m->currentInterval;
  m->started = true;
  m->halted = false;
  m->normalInterval = normalInterval;
  m->retryInterval = retryInterval;
  if (!already || shortened) m->currentInterval = normalInterval;
  const JexTime interval = m->currentInterval;
  JexCriticalSectionLeave(&m->lock);
  if (!already || shortened) JexTimerStart(&m->pingTimer, interval);
  JEX_LOG_INFO(JexSignalingGetLogCategory(),
               "Start monitoring %s (%lld ms %lld ms), already started=%d",
               JexStringGetCStr(&m->jid), (long long)(retryInterval / kMillisecond),
               (long long)(normalInterval / kMillisecond), already ? 1 : 0);
  return true;
}

bool JexXmppConnectivityMonitorStop(JexXmppConnectivityMonitor* m) {
  // Set before the timer is stopped, so an answer that arrives in between does not start it again.
  // A ping already sent stays out, and its answer can still change the status and reach the
  // callback.
  JexCriticalSectionEnter(&m->lock);
  m->halted = true;
  JexCriticalSectionLeave(&m->lock);
  return JexTimerStop(&m->pingTimer);
}

bool JexXmppConnectivityMonitorUpdate(JexXmppConnectivityMonitor* m, int32_t update) {
  if (update == JEX_XMPPCONNECTIVITYUPDATE_TrafficSuccess) {
    JexCriticalSectionEnter(&m->lock);
    // Traffic proves the component reachable, so the doubling is skipped and the full normal
    // interval applies at once.
    m->currentInterval = m->normalInterval;
    m->errorCount = 0;
    const bool back = m->status == JEX_XMPPCONNECTIVITY_Unavailable;
    if (back) m->status = JEX_XMPPCONNECTIVITY_Available;
    const JexTime interval = m->normalInterval;
    JexCriticalSectionLeave(&m->lock);
    if (back) {
      JEX_LOG_INFO(JexSignalingGetLogCategory(),
                   "Traffic success from component %s (marking available)",
                   JexStringGetCStr(&m->jid));
      Report_(m, JEX_XMPPCONNECTIVITY_Available);
    }
    // Starting the timer anew puts the next ping a full normal interval after this traffic. Before
    // the first Start the interval is 0 and no timer is started.
    if (interval > 0) Rearm_(m, interval);
    return true;
  }
  if (update == JEX_XMPPCONNECTIVITYUPDATE_Error) {
    JexCriticalSectionEnter(&m->lock);
    ++m->errorCount;
    // The first error only counts. The second marks the component unavailable, and a third finds
    // it so already and changes nothing. Traffic success and a ping failure that marks the
    // component unavailable set the count back to 0; an answered ping does not.
    const bool lost = m->errorCount >= 2 && m->status != JEX_XMPPCONNECTIVITY_Unavailable;
    if (lost) {
      m->currentInterval = m->retryInterval;
      m->status = JEX_XMPPCONNECTIVITY_Unavailable;
    }
    const JexTime interval = m->retryInterval;
    JexCriticalSectionLeave(&m->lock);
    if (lost) {
      JEX_LOG_INFO(JexSignalingGetLogCategory(),
                   "Too many errors from component %s (marking unavailable)",
                   JexStringGetCStr(&m->jid));
      Report_(m, JEX_XMPPCONNECTIVITY_Unavailable);
      if (interval > 0) Rearm_(m, interval);
    }
    return true;
  }
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unknown connectivity status update: %d", update);
  return true;
}
