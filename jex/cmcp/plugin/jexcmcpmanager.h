// The CMCP manager: where both sides of every CMCP relationship meet.
//
// Every CMCP object (member, subscriber, and on the answering side server
// member and server subscriber) embeds a dialog whose local id the manager
// hands out (1, 2, ... across all kinds; 0 is never used). The manager's
// dialog table holds one reference on each registered object until the
// object reaches its terminal state and calls JexCmcpManagerRemoveDialog.
// Server members are also kept under their peer's URI, so that a server
// subscriber can find the membership its subscription names.
//
// Received commands (JexCmcpManagerProcessCommands) are routed by the
// dialog id pair of their header: with our id they go to that dialog when
// the sender's id matches the one it learnt (404 otherwise); without one, a
// conferenceJoin makes a server member (501 without a join listener), a
// conferenceCreate a server conference (501 without a create listener), a
// subscribe a server subscriber, and every other command is answered 404.
// Commands of a version below 5 get a version mismatch instead of replies.
// A batch with atomic mode 2 or 3 stops after its first failed command.
//
// Threads. The lock guards the tables, the counter and the listener
// pointers only: it is never held while a listener, a command handler or a
// release runs. Commands arrive on the signalling threads while the
// application creates objects and sets listeners on its own.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPMANAGER_H
#define JEX_CMCP_PLUGIN_JEXCMCPMANAGER_H

#include "jex/cmcp/plugin/jexcmcpprotocol.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimermanager.h"
#include "jex/utils/jexcontainers_gen.h"

struct JexCmcpServerMember;
struct JexCmcpServerMemberHandler;
struct JexCmcpServerSubscriber;
struct JexCmcpMember;
struct JexCmcpMemberListener;
struct JexCmcpSubscriber;
struct JexCmcpSubscriberSink;
struct JexCmcpConference;
struct JexCmcpConferenceListener;
struct JexCmcpServerConference;
struct JexCmcpCreateListener;
struct JexCmcpCreateParameters;

// The application's answer to a conferenceJoin: 0 lets it proceed and
// fills handler with a reference; any other reason refuses it.
struct JexCmcpJoinListener;
struct JexCmcpJoinListenerOps {
  uint32_t (*onJoin)(JexCmcpJoinListener* listener, JexCmcpServerMember* member,
                     const char* conferenceId, JexCmcpServerMemberHandler** handler);
};
struct JexCmcpJoinListener {
  const JexCmcpJoinListenerOps* ops;
};

// The application's answer to a subscription to a package other than the
// three conference packages: 0 accepts, 1 to 5 refuse (403, 470, 472, 500,
// 400). OnUnsubscribe follows an accepted subscription's end.
struct JexCmcpSubscribeListener;
struct JexCmcpSubscribeListenerOps {
  uint32_t (*onSubscribe)(JexCmcpSubscribeListener* listener, JexCmcpServerSubscriber* subscriber,
                          const char* name, const char* package, const JexSharedPtr* subscribe);
  void (*onUnsubscribe)(JexCmcpSubscribeListener* listener, JexCmcpServerSubscriber* subscriber,
                        const char* name, const char* package,
                        const JexVector<JexString>* resources);
};
struct JexCmcpSubscribeListener {
  const JexCmcpSubscribeListenerOps* ops;
};

struct JexCmcpManager {
  JexCriticalSection lock;
  JexUnorderedMap<int32_t, JexVoidPtr> dialogs;           // local id -> JexCmcpDialog*
  uint32_t nextDialogId;                                  // 1 at construction
  JexUnorderedMap<JexString, JexVoidPtr> serverMembers;   // peer URI -> members (multi)
  JexCmcpJoinListener* joinListener;                      // not owned
  JexCmcpSubscribeListener* subscribeListener;            // not owned
  JexCmcpCreateListener* createListener;                  // not owned
  void* createContext;                                    // given to its mesh operation
  JexTimerManager* timerManager;  // runs subscription refreshes; null: none
  JexAllocator* allocator;
};

// Null, with everything undone, when memory runs out.
JexCmcpManager* JexCmcpManagerConstruct(JexCmcpManager* manager, JexAllocator* allocator);
// Releases the references the tables hold; objects referenced elsewhere
// live on.
void JexCmcpManagerDestruct(JexCmcpManager* manager);
// The first half of the destruct: the tables' references released and the
// tables left empty, the manager still usable by the objects that live on
// (their removal finds nothing). A stack whose objects may outlive its
// owner clears at the owner's release and destructs after the last object.
void JexCmcpManagerClear(JexCmcpManager* manager);

void JexCmcpManagerSetJoinListener(JexCmcpManager* manager, JexCmcpJoinListener* listener);
void JexCmcpManagerSetSubscribeListener(JexCmcpManager* manager,
                                        JexCmcpSubscribeListener* listener);
void JexCmcpManagerSetCreateListener(JexCmcpManager* manager, JexCmcpCreateListener* listener,
                                     void* context);

// The timer manager on which subscribers refresh their subscriptions; set
// before the first subscriber is created. Without one nothing is refreshed.
void JexCmcpManagerSetTimerManager(JexCmcpManager* manager, JexTimerManager* timerManager);

// The next local dialog id.
uint32_t JexCmcpManagerTakeDialogId_(JexCmcpManager* manager);
// Registers the dialog under its local id (one reference on its owner);
// false when the id is taken or memory runs out.
bool JexCmcpManagerAddDialog(JexCmcpManager* manager, JexCmcpDialog* dialog);
// Forgets the dialog and releases its reference (may destroy the object);
// nothing for an absent id.
void JexCmcpManagerRemoveDialog(JexCmcpManager* manager, uint32_t localId);
void JexCmcpManagerRemoveServerMember(JexCmcpManager* manager, JexCmcpServerMember* member);
// The first server member of the peer whose conference id is the given
// text, with a reference for the caller; null when none.
JexCmcpServerMember* JexCmcpManagerFindServerMember(JexCmcpManager* manager, const char* peerUri,
                                                    const char* conferenceId);

// A member joining a conference of the peer; null when it cannot be made or
// registered. The caller owns the returned reference.
JexCmcpMember* JexCmcpManagerCreateMember(JexCmcpManager* manager, const char* name,
                                          const char* conferenceId, const char* meshId,
                                          uint32_t meshVersion, const char* session,
                                          JexCmcpConnection* connection);
// A subscriber to a package for the resources; null when it cannot be made
// or registered. The caller owns the returned reference.
JexCmcpSubscriber* JexCmcpManagerCreateSubscriber(JexCmcpManager* manager, const char* name,
                                                  const char* package,
                                                  const JexVector<JexString>* resources,
                                                  JexCmcpSubscriberSink* sink,
                                                  JexCmcpConnection* connection);

// A conference controller; null when it cannot be made or registered. The
// caller owns the returned reference.
JexCmcpConference* JexCmcpManagerCreateConference(JexCmcpManager* manager, const char* name,
                                                  JexCmcpConferenceListener* listener,
                                                  JexCmcpConnection* connection);

// Answers received commands: fills replies (version 5, from = our URI) and
// returns it, or null when they cannot be built (the caller answers with
// its own error). Null commands get a version mismatch.
JexCmcpReplies* JexCmcpManagerProcessCommands(JexCmcpManager* manager,
                                              JexCmcpConnection* connection,
                                              const JexCmcpCommands* commands,
                                              JexCmcpReplies* replies);

// The join listener's answer for the member (10 when none is set).
uint32_t JexCmcpManagerCallJoinListener_(JexCmcpManager* manager, JexCmcpServerMember* member,
                                         const char* conferenceId,
                                         JexCmcpServerMemberHandler** handler);
// Stores the subscribe listener (possibly null) in the subscriber and asks
// it; the result is left untouched without a listener.
void JexCmcpManagerCallSubscribeListener_(JexCmcpManager* manager,
                                          JexCmcpServerSubscriber* subscriber, const char* name,
                                          const char* package, const JexSharedPtr* subscribe,
                                          uint32_t* result);

// Stores the create listener (possibly null) in the server conference and
// asks it; the result is left untouched without a listener.
void JexCmcpManagerCallCreateListener_(JexCmcpManager* manager,
                                       JexCmcpServerConference* conference,
                                       JexCmcpCreateParameters* parameters, uint32_t* result);
void* JexCmcpManagerGetCreateContext_(JexCmcpManager* manager);

#endif
