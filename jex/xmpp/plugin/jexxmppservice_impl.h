// The XMPP service's record and the operations it offers its own
// sub-objects (the room memberships) and the tests.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSERVICE_IMPL_H
#define JEX_XMPP_PLUGIN_JEXXMPPSERVICE_IMPL_H

#include "jex/cmcp/plugin/jexcmcpmanager.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/xmpp/plugin/jexjinglesessionmap.h"
#include "jex/xmpp/plugin/jexxmppcallgate.h"
#include "jex/xmpp/plugin/jexxmppcomponentmanagement.h"
#include "jex/xmpp/plugin/jexxmppcontactmanagement.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppsearchmanagement.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"

// Every discovery run ends at the latest this long after its last request.
#define JEX_XMPPSERVICE_DISCOVERY_PERIOD 10000000000LL
// An invitation to a room not known yet makes a membership only while the
// room map holds fewer, so that strangers cannot fill it.
#define JEX_XMPPSERVICE_MAX_INVITED 64

// A generic sub-interface head (connection, contacts, search) whose count
// is the service's.
template <typename Head>
struct JexXmppServiceHead {
  Head head;
  JexXmppService* service;
};

struct JexXmppService {
  JexRefCount ref;
  JexUserService iface;  // {&ref, the table}
  const JexXmppSignalingConnectionOwnerOps* ownerOps;
  JexXmppSignalingStack stack;
  JexXmppSignalingConnection connection;
  JexXmppContactManagement contacts;
  JexXmppSearchManagement search;
  JexXmppRoomService roomService;  // slot 0: the rooms hosted on a component connection
  JexString name;
  int32_t type;         // JEX_XMPPSERVICETYPE_*
  JexString properties;  // the props text sent in hello messages
  // Guards the items, search lists, listeners, names, counters and flags.
  JexCriticalSection lock;
  JexVector<JexVoidPtr> items;               // JexXmppServiceItem*, in discovery order
  JexVector<JexString> searchServices[3];    // JIDs per search type
  JexVector<JexVoidPtr> listeners;           // JexXmppServiceListenerEntry*
  JexVector<JexString> chatServiceNames;     // disco#info'd after every connect
  JexVector<JexString> updateTold;           // sent an UpdateDisco in this discovery run
  bool configuredChatService;  // the first item is the environment's chat service
  int32_t discoCount;          // requests outstanding
  bool discoFinished;
  bool finalSent;
  // Set when the last reference went: the search fields asked for while
  // discovering end with the search management, after the lock and lists.
  bool destroying;
  JexTimer discoTimer;
  JexTime discoPeriod;
  // Components whose disco#info the server answered with service-
  // unavailable or remote-server-* (a component not connected to the
  // server yet, as after the server came back) are asked again, every
  // 0.25 s for 2 s and then after pauses that double up to 4 s (about 10 s
  // in one discovery); what they answer then is told as any late item is.
  JexTimer discoRetryTimer;
  JexVector<JexString> discoRetry;  // the JIDs to ask again (under the lock)
  uint32_t discoRetryRound;         // pauses taken in this discovery (under the lock)
  // A pause is started or its callback still asks (under the lock): the
  // answers taken then are asked again at the next pause, which the
  // callback starts as it ends, rather than by the answer's thread, which
  // would see the timer still running and start nothing.
  bool discoRetryArmed;
  // disco#info requests to other entities not answered yet (a request or
  // its answer lost on the way, an entity that let it go): each is asked
  // again 2, 4 and 8 s after it went, four times in all, and given up with
  // one warning 8 s after the last; any answer ends the wait. A success
  // is taken once per discovery, the answers to the requests asked again
  // after a late one dropped. Records of jexxmppservice.cpp, under the
  // lock; cleared at every connect.
  JexTimer discoAskTimer;
  JexVector<JexVoidPtr> discoAsked;
  // The memberships by bare room JID, each with one reference.
  JexCriticalSection membershipLock;
  JexUnorderedMap<JexString, JexVoidPtr> memberships;
  // Every callback is read and replaced under it and called outside it,
  // through the gate: a callback replaced is not called afterwards.
  JexCriticalSection callbacksLock;
  JexXmppCallGate calls;
  JexUserServiceListenerPtr* serviceListener;
  JexUserCallListenerPtr* callListener;
  JexUserRoomListenerPtr* roomListener;
  const JexXmppServiceMessageEvents* messageEvents;
  void* messageContext;
  JexXmppServiceIncomingSession incomingSession;
  void* incomingContext;
  JexXmppServiceHelloCallback helloReceived;
  void* helloContext;
  void* reserved;  // slot 23's
  // The Jingle sessions by session id, each with one reference.
  JexJingleSessionMap sessions;
  JexXmppComponentManagement2 components;
  // Conference control with the peers of the stream (slots 8, 11, 12, 16,
  // 18, 19); the stack hands it the commands peers send.
  JexCmcpManager cmcp;
  // The generic sub-interfaces and what they forward to.
  JexXmppServiceHead<JexUserConnection> connectionHead;
  JexXmppServiceHead<JexUserContacts> contactsHead;
  JexXmppServiceHead<JexUserSearchObject> searchHead;
  JexUserConnectionListenerPtr* connectionListener;  // under callbacksLock
  JexUserContactListenerPtr* contactListener;        // under callbacksLock
  JexXmppServiceHead<JexXmppSignalingConnectionListener> connectionEvents;
  JexXmppServiceHead<JexXmppContactListener> contactEvents;
  JexTimerManager* timerManager;
  JexAllocator* allocator;
};

struct JexXmppServiceListenerEntry {
  JexXmppServiceListenerCallback callback;
  void* context;
};

extern "C" {

JexXmppSignalingConnection* JexXmppServiceGetConnection(JexXmppService* s);
// The membership registered under the bare room JID, with a reference for
// the caller; null when none.
JexRoomMembershipHandle* JexXmppServiceFindMembership(JexXmppService* s, const JexString* roomJid);
// Registers the membership (one reference taken); false when another is
// registered under the JID or memory runs out.
bool JexXmppServiceAddMembership(JexXmppService* s, const JexString* roomJid,
                                 JexRoomMembershipHandle* membership);
// Removes the registration only when it is this membership.
void JexXmppServiceRemoveMembership(JexXmppService* s, const JexString* roomJid,
                                    JexRoomMembershipHandle* membership);
// Whether the JID is a discovered item.
bool JexXmppServiceIsItem(JexXmppService* s, const JexString* jid);
// Whether the item of the JID has the extension; false for a JID that is no item.
bool JexXmppServiceItemHasExtension(JexXmppService* s, const JexString* jid, int32_t extension);
// The first item with the chat-service identity, else the environment's
// chat service, else the server domain; false when out of memory.
bool JexXmppServiceGetChatService(JexXmppService* s, JexString* out);
// A copy of the contact of a bare JID into out (constructed); null when none.
JexContact* JexXmppServiceFindContact(JexXmppService* s, const JexString* jid, JexContact* out);
// Calls the membership-request callback (the room listener's IncomingRoom).
void JexXmppServiceReportInvitation(JexXmppService* s, JexRoomMembershipHandle* membership,
                                    int32_t mediated);

// A session for (sid, peer) entered in the session map, with a reference
// for the caller; null when it cannot be made or the sid is taken.
JexJingleSession* JexXmppServiceAddSession(JexXmppService* s, const char* sid, const char* peer);
// Hands the session to the incoming-session callback; 6 without one.
int32_t JexXmppServiceCallIncomingSession(JexXmppService* s, JexJingleSession* session, bool isFocus);

// Conference control: the manager built, its timers set and handed to the
// stack; false, nothing left built, when it cannot be.
bool JexXmppServiceConstructCmcp(JexXmppService* s);
void JexXmppServiceDestructCmcp(JexXmppService* s);
// Slots 16, 18 and 19.
void JexXmppServiceSetCmcpJoinListener(JexUserService* service, JexCmcpJoinListener* listener);
void JexXmppServiceSetCmcpSubscribeListener(JexUserService* service,
                                            JexCmcpSubscribeListener* listener);
void JexXmppServiceSetCmcpCreateListener(JexUserService* service, JexCmcpCreateListener* listener);

// Greetings: a hello (the service's role and properties) in an iq set,
// and an identify get that asks for one; false when not sent.
bool JexXmppServiceSendHello(JexXmppService* s, const char* jid);
bool JexXmppServiceSendIdentify(JexXmppService* s, const char* jid);
// An UpdateDisco set (asks the peer to discover us again), at most once
// per JID and discovery run; false when not sent.
bool JexXmppServiceSendUpdateDisco(JexXmppService* s, const char* jid);

// Discovery.
bool JexXmppServiceDiscoverInfo(JexXmppService* s, const char* jid);
bool JexXmppServiceDiscoverItems(JexXmppService* s, const char* jid);
void JexXmppServiceDecrementDiscoCount(JexXmppService* s);

// The owner interface (what the connection hands every stanza to).
void JexXmppServiceConnected(void* owner);
void JexXmppServicePresenceReceived(void* owner, const JexSharedPtr* presence);
void JexXmppServiceMessageReceived(void* owner, const JexSharedPtr* message);
void JexXmppServiceIqRequestReceived(void* owner, const JexSharedPtr* request, JexSharedPtr* reply);

}  // extern "C"

#endif  // JEX_XMPP_PLUGIN_JEXXMPPSERVICE_IMPL_H
