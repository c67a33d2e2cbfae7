// The CMCP server subscriber: the answering side of one package
// subscription.
//
// The manager makes one for every subscribe that names no dialog of ours.
// For the conference packages ("participant", "selectedParticipant",
// "mesh", compared without regard to case) it attaches itself to the server
// member of the peer whose conference the first resource names; that member
// pushes its current document at once and every change later. Any other
// package is offered to the application's subscribe listener.
//
// States: 0 New, 1 Active (after the first subscribe), 2 Ended (an
// unsubscribe, Close, or a refused subscribe). Once Ended nothing more is
// sent: a member that still holds the subscriber as its sink reaches no
// dialog. A document equal to the last one sent is suppressed.
//
// Threads. Subscribes arrive on the signalling threads, Notify on the
// member's; the lock guards the state and the subscription fields and is
// not held while the member, the listener or the manager is called.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPSERVERSUBSCRIBER_H
#define JEX_CMCP_PLUGIN_JEXCMCPSERVERSUBSCRIBER_H

#include "jex/cmcp/plugin/jexcmcpmanager.h"

#define JEX_CMCPSERVERSUBSCRIBERSTATE_New 0u
#define JEX_CMCPSERVERSUBSCRIBERSTATE_Active 1u
#define JEX_CMCPSERVERSUBSCRIBERSTATE_Ended 2u

struct JexCmcpServerSubscriber {
  JexCriticalSection lock;
  JexRefCount ref;
  JexCmcpDialog dialog;
  JexString name;  // the commands' sender
  JexString package;
  JexVector<JexString> resources;
  uint32_t state;  // JEX_CMCPSERVERSUBSCRIBERSTATE_*
  JexCmcpSubscribeListener* listener;  // as offered; null for the conference packages
  JexString lastDocument;
  JexAllocator* allocator;
};

// A new subscriber (one reference for the caller); null when memory runs
// out. Called by the manager only.
JexCmcpServerSubscriber* JexCmcpServerSubscriberConstruct(uint32_t id,
                                                          JexCmcpConnection* connection,
                                                          const char* sender,
                                                          JexCmcpManager* manager,
                                                          JexAllocator* allocator);
void JexCmcpServerSubscriberAddRef(JexCmcpServerSubscriber* s);
void JexCmcpServerSubscriberRelease(JexCmcpServerSubscriber* s);

void JexCmcpServerSubscriberProcessCommand(JexCmcpDialog* dialog, const JexSharedPtr* command,
                                           JexSharedPtr* reply);
void JexCmcpServerSubscriberProcessSubscribe(JexCmcpServerSubscriber* s,
                                             const JexSharedPtr* subscribe, JexSharedPtr* reply);
// Sends the document as a notify (eTag "dummyEtag") unless it repeats the
// last one (WARNING) or the subscription has ended (DEBUG).
void JexCmcpServerSubscriberNotify(JexCmcpServerSubscriber* s, const char* resource,
                                   const char* document);
// Ends the subscription (OnUnsubscribe for a listener's subscription).
void JexCmcpServerSubscriberClose(JexCmcpServerSubscriber* s);
uint32_t JexCmcpServerSubscriberGetState(JexCmcpServerSubscriber* s);
void JexCmcpServerSubscriberSetListener_(JexCmcpServerSubscriber* s,
                                         JexCmcpSubscribeListener* listener);

#endif
