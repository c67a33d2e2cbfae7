// Reachability of one component of the service, by XMPP ping over the
// signalling connection.
//
// A monitor pings its component on a timer. While the component answers,
// the timer runs at the normal interval; one failed ping (an error answer
// or none) marks the component unavailable and drops the timer to the retry
// interval, from which it doubles after every answered ping back up to the
// normal interval. Outside reports take part too: traffic that reached the
// component marks it available at once, the second error report in a row
// unavailable. Every change of the status calls the owner's callback once.
//
// Threads: Start, Stop and Update run on the owner's threads, the ping timer
// on the timer manager's, answers on the connection's socket thread. The
// lock guards every field below it; the callback and the log lines run
// outside it. The owner stops the monitor and the connection's requests
// before it destructs the monitor.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPCONNECTIVITYMONITOR_H
#define JEX_XMPP_PLUGIN_JEXXMPPCONNECTIVITYMONITOR_H

#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/utils/jexstring.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

#define JEX_XMPPCONNECTIVITY_Available 0
#define JEX_XMPPCONNECTIVITY_Unavailable 1

// Update values.
#define JEX_XMPPCONNECTIVITYUPDATE_TrafficSuccess 0
#define JEX_XMPPCONNECTIVITYUPDATE_Error 1

struct JexXmppConnectivityMonitor;
typedef void (*JexXmppConnectivityMonitorCallback)(JexXmppConnectivityMonitor* monitor, void* data,
                                                   int32_t status);

struct JexXmppConnectivityMonitor {
  JexString jid;  // the component's
  JexXmppSignalingConnection* connection;
  JexTimer pingTimer;
  JexCriticalSection lock;
  JexTime normalInterval;  // nanoseconds
  JexTime retryInterval;
  JexTime currentInterval;
  bool outstanding;     // a ping is waiting for its answer
  uint32_t errorCount;  // error reports since the last success
  int32_t status;       // JEX_XMPPCONNECTIVITY_*
  bool started;
  bool halted;  // stopped since the last start: answers do not restart the timer
  JexXmppConnectivityMonitorCallback callback;
  void* callbackData;
  JexAllocator* allocator;
};

extern "C" {

// Available, not started, nothing outstanding; null, nothing left built,
// when the JID cannot be copied or a lock or timer cannot be made.
JexXmppConnectivityMonitor* JexXmppConnectivityMonitorConstruct(
    JexXmppConnectivityMonitor* m, const char* jid, JexXmppSignalingConnection* connection,
    JexTimerManager* timerManager, JexXmppConnectivityMonitorCallback callback, void* data,
    JexAllocator* allocator);
// Destroys the timer (waiting for a running tick), the lock and the JID.
void JexXmppConnectivityMonitorDestruct(JexXmppConnectivityMonitor* m);
// Intervals in nanoseconds. A first start pings at the normal interval; a
// later one shortens a longer current interval to the new normal one and
// otherwise leaves the timer alone. False, nothing changed, for a normal
// interval below 31 ns.
bool JexXmppConnectivityMonitorStart(JexXmppConnectivityMonitor* m, JexTime retryInterval,
                                     JexTime normalInterval);
// Stops the ping timer; the intervals and the started flag stay. The
// timer's stop result.
bool JexXmppConnectivityMonitorStop(JexXmppConnectivityMonitor* m);
// JEX_XMPPCONNECTIVITYUPDATE_*; any other value is logged. True.
bool JexXmppConnectivityMonitorUpdate(JexXmppConnectivityMonitor* m, int32_t update);

}  // extern "C"

#endif
