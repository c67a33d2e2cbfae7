// Contact management: the user's roster (jabber:iq:roster), the
// subscriptions and presence of each contact, and the details read from
// their vCards (vcard-temp), reported to one listener.
//
// The service hands it the presences that belong to no room and the roster
// pushes, and asks it for the roster after a client sign-in. Contacts are
// merged into the map: a record built from one presence or one vCard
// changes only what it carries. Roster pushes are taken only from the
// user's own account (no "from", or the user's bare JID).
//
// Threads: answers and presences arrive on the connection's socket thread,
// the interface slots run on the caller's. The contacts lock guards the
// contact map and the pending vCard requests (and is held while a vCard
// request is sent, so that its answer finds the record); the listener is
// set and called under the listener lock, never with the contacts lock
// held.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPCONTACTMANAGEMENT_H
#define JEX_XMPP_PLUGIN_JEXXMPPCONTACTMANAGEMENT_H

#include "jex/signaling/jexcontact.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

// Contacts the map holds: past it a record of an address not yet known is
// dropped (logged once), so that presences a stranger directs at the user
// from ever new addresses, or an endless roster, cannot fill the memory.
#define JEX_XMPPCONTACTS_MAX 10000

// Results of a vCard request.
#define JEX_XMPPCONTACTRESULT_OK 0
#define JEX_XMPPCONTACTRESULT_NoResponse 1
#define JEX_XMPPCONTACTRESULT_Unreadable 4

struct JexXmppContactManagement;
struct JexXmppContactListener;
struct JexXmppContactListenerOps {
  void (*rosterReceived)(JexXmppContactListener* l, JexXmppContactManagement* m,
                         const JexVector<JexContact>* contacts);
  void (*contactChanged)(JexXmppContactListener* l, JexXmppContactManagement* m,
                         const JexContact* contact);
  void (*contactRemoved)(JexXmppContactListener* l, JexXmppContactManagement* m,
                         const JexString* jid);
  void (*addFinished)(JexXmppContactListener* l, JexXmppContactManagement* m,
                      const JexContact* contact, bool failed);
  void (*removeFinished)(JexXmppContactListener* l, JexXmppContactManagement* m,
                         const JexContact* contact, bool failed);
};
struct JexXmppContactListener {
  const JexXmppContactListenerOps* ops;
};

// The answer to a vCard request: the contact (null unless OK) and the code.
typedef void (*JexXmppContactCallback)(void* context, const JexContact* contact, int32_t code);

// The generic contact-management interface, slot by slot.
struct JexContactManagementInterface {
  void (*setListener)(JexXmppContactManagement* m, JexXmppContactListener* listener);
  bool (*addContact)(JexXmppContactManagement* m, const JexContact* contact);
  bool (*removeContact)(JexXmppContactManagement* m, const JexContact* contact);
  // A copy into out (constructed here), or null when the JID is no contact.
  JexContact* (*findContact)(JexXmppContactManagement* m, const JexString* jid, JexContact* out);
  bool (*getContactFromServer)(JexXmppContactManagement* m, const JexString* jid,
                               JexXmppContactCallback callback, void* context);
  bool (*sendPresence)(JexXmppContactManagement* m, int32_t state, const char* status);
  void (*allowContact)(JexXmppContactManagement* m, const JexString* jid);
  void (*blockContact)(JexXmppContactManagement* m, const JexString* jid);
};

struct JexXmppContactManagement {
  const JexContactManagementInterface* ops;
  JexCriticalSection contactsLock;
  JexCriticalSection listenerLock;
  JexContactMap contacts;                             // bare JID -> contact
  JexUnorderedMap<int32_t, JexVoidPtr> pendingCards;  // request id -> vCard request
  JexXmppContactListener* listener;
  bool fullLogged;  // the map's bound was reached and logged; under the contacts lock
  JexXmppSignalingConnection* connection;
  JexAllocator* allocator;
};

extern "C" {

// Null, nothing left built, when a lock or map cannot be made.
JexXmppContactManagement* JexXmppContactManagementConstruct(JexXmppContactManagement* m,
                                                            JexXmppSignalingConnection* connection,
                                                            JexAllocator* allocator);
// The connection's requests must have ended (its stack stopped) first;
// requests still pending are dropped.
void JexXmppContactManagementDestruct(JexXmppContactManagement* m);

// After a client sign-in: the roster, then the user's own vCard.
bool JexXmppContactManagementRequestRoster(JexXmppContactManagement* m);
// A roster push (an iq set with a roster query). False, nothing changed,
// when it does not come from the user's own account or holds no roster.
bool JexXmppContactManagementProcessRosterPush(JexXmppContactManagement* m, const JexSharedPtr* iq);
// A presence of a contact (one that belongs to no room).
void JexXmppContactManagementProcessPresence(JexXmppContactManagement* m,
                                             const JexSharedPtr* presence);
// Reads the answer to a vCard request (an iq response) into out, which is
// constructed only when the result is OK; the result code otherwise.
int32_t JexXmppContactManagementReadCardAnswer(JexXmppContactManagement* m, const void* response,
                                               JexContact* out);
// Slot 4: an empty vCard get to the JID; its answer goes only to the
// callback. False (logged) when the send is refused.
bool JexXmppContactManagementGetContactFromServer(JexXmppContactManagement* m, const JexString* jid,
                                                  JexXmppContactCallback callback, void* context);

}  // extern "C"

#endif
