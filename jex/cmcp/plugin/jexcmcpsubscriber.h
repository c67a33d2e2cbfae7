// The CMCP subscriber: the requesting side of one package subscription.
//
// Start sends subscribe {resources, package, duration 3600}; every notify
// of the dialog goes to the sink; Stop unsubscribes. While Active the
// subscription is refreshed in its dialog before the granted time runs out
// (at three quarters of it, on the manager's timer manager), so that the
// peer's notifications do not stop after the first period.
//
// States: 0 New, 1 Subscribing, 2 Active, 3 StopPending (Stop came while
// Subscribing: the unsubscribe follows a 200), 4 Unsubscribing, 5 Ended.
// Failure reasons given to OnFailed: 1 no reply, 2 exchange failed or a 200
// without the peer's dialog number, 3 reply 403, 4 470, 5 472, 7 any other
// 4xx, 8 any other code.
//
// Threads. Lock A guards the state, the counters and the refresh timer's
// reference; lock B guards the sink and every call to it, so that Destroy
// waits for a sink call in progress and none follows it. Lock A is never
// held while lock B is taken.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPSUBSCRIBER_H
#define JEX_CMCP_PLUGIN_JEXCMCPSUBSCRIBER_H

#include "jex/cmcp/plugin/jexcmcpmanager.h"
#include "jex/os/jextimer.h"

#define JEX_CMCPSUBSCRIBERSTATE_New 0u
#define JEX_CMCPSUBSCRIBERSTATE_Subscribing 1u
#define JEX_CMCPSUBSCRIBERSTATE_Active 2u
#define JEX_CMCPSUBSCRIBERSTATE_StopPending 3u
#define JEX_CMCPSUBSCRIBERSTATE_Unsubscribing 4u
#define JEX_CMCPSUBSCRIBERSTATE_Ended 5u

// The duration a subscribe asks for, in seconds.
#define JEX_CMCPSUBSCRIBER_DURATION 3600u

struct JexCmcpSubscriberSinkOps {
  // 0 handled; 1 -> reply 470, 2 -> 471, 3 -> 500.
  uint32_t (*onNotify)(JexCmcpSubscriberSink* sink, JexCmcpSubscriber* subscriber,
                       const char* resource, const char* document);
  void (*onEnded)(JexCmcpSubscriberSink* sink, JexCmcpSubscriber* subscriber, bool clean);
  void (*onFailed)(JexCmcpSubscriberSink* sink, JexCmcpSubscriber* subscriber, uint32_t reason);
};
struct JexCmcpSubscriberSink {
  const JexCmcpSubscriberSinkOps* ops;
};

struct JexCmcpSubscriber {
  JexCriticalSection lockA;
  JexCriticalSection lockB;
  JexRefCount ref;
  JexCmcpDialog dialog;
  JexString package;
  JexVector<JexString> resources;
  uint32_t state;        // JEX_CMCPSUBSCRIBERSTATE_*
  uint32_t notifying;    // notifications being handed to the sink
  bool failurePending;   // a failure that came during a notification
  uint32_t failureReason;
  JexCmcpSubscriberSink* sink;  // under lock B; null after Destroy
  JexTimer refreshTimer;        // only with a timer manager
  bool hasTimer;
  bool timerHeld;               // a reference held for the scheduled refresh
  uint32_t granted;             // seconds granted by the last answer
  JexAllocator* allocator;
};

// A subscriber in state New with one reference for the caller; null when
// memory runs out.
JexCmcpSubscriber* JexCmcpSubscriberConstruct(const char* name, uint32_t id, const char* package,
                                              const JexVector<JexString>* resources,
                                              JexCmcpSubscriberSink* sink,
                                              JexCmcpConnection* connection,
                                              JexCmcpManager* manager, JexAllocator* allocator);
void JexCmcpSubscriberAddRef(JexCmcpSubscriber* s);
void JexCmcpSubscriberRelease(JexCmcpSubscriber* s);

// Only in New; false (the subscription ended) when the subscribe cannot go.
bool JexCmcpSubscriberStart(JexCmcpSubscriber* s);
// Subscribing -> StopPending (true); Active -> unsubscribe (whether it was
// sent); false otherwise.
bool JexCmcpSubscriberStop(JexCmcpSubscriber* s);
// Only in New: ends it without ever subscribing (no sink call follows), so
// a later Start fails; false otherwise.
bool JexCmcpSubscriberCancel(JexCmcpSubscriber* s);
// Ends at once; no sink call follows.
void JexCmcpSubscriberDestroy(JexCmcpSubscriber* s);
uint32_t JexCmcpSubscriberGetState(JexCmcpSubscriber* s);

void JexCmcpSubscriberProcessCommand(JexCmcpDialog* dialog, const JexSharedPtr* command,
                                     JexSharedPtr* reply);
void JexCmcpSubscriberProcessNotify(JexCmcpSubscriber* s, const JexSharedPtr* notify,
                                    JexSharedPtr* reply);

// The subscribe failure reason of a reply (0 for success).
uint32_t JexCmcpSubscribeFailureReason(const JexSharedPtr* reply, bool timedOut);

#endif
