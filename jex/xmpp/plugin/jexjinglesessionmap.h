// The Jingle sessions of one XMPP service by peer and session id, and the
// dispatch of every received Jingle request to its session: a request of a
// sid known for its sender goes to that session; an unknown one with
// session-initiate makes a new session for the sender through the owner;
// anything else is answered with item-not-found and the Jingle condition
// unknown-session. A sid is unique only among one initiator's sessions
// (XEP-0166): two peers may start sessions under the same sid, each its
// own.
//
// The map holds one reference per session; a session that ends asks its
// owner to remove it, which drops that reference. One lock guards the map;
// it is never held while a session runs.
#ifndef JEX_XMPP_PLUGIN_JEXJINGLESESSIONMAP_H
#define JEX_XMPP_PLUGIN_JEXJINGLESESSIONMAP_H

#include "jex/os/jexmutex.h"
#include "jex/utils/jexhashmap.h"
#include "jex/xmpp/plugin/jexjinglesession.h"

// Makes the session of an incoming session-initiate (sid, the sender's JID);
// returns it with one reference for the caller, or null to refuse.
typedef JexJingleSession* (*JexJingleSessionMapCreate)(void* owner, const JexString* sid,
                                                       const JexString* from);

typedef struct JexJingleSessionMap {
  JexCriticalSection lock;
  // "peer JID\nsid" -> JexJingleSession*, one reference each (a JID holds
  // no line break)
  JexUnorderedMap<JexString, JexVoidPtr> sessions;
  JexAllocator* allocator;
} JexJingleSessionMap;

extern "C" {

// Empty; null when out of memory.
JexJingleSessionMap* JexJingleSessionMapConstruct(JexJingleSessionMap* map, JexAllocator* allocator);
// Drops every reference the map holds.
void JexJingleSessionMapDestruct(JexJingleSessionMap* map);
// Enters the session under its peer and sid with a reference of the map's
// own; false when the peer has a session of that sid or out of memory.
bool JexJingleSessionMapInsert(JexJingleSessionMap* map, JexJingleSession* session);
// Removes the session (when it is the one under its peer and sid) and drops
// the map's reference.
void JexJingleSessionMapRemove(JexJingleSessionMap* map, JexJingleSession* session);
// The session of a sid with a peer (its full JID), with a reference for the
// caller; null when none.
JexJingleSession* JexJingleSessionMapFind(JexJingleSessionMap* map, const JexString* sid,
                                          const JexString* peer);
// Hands a received Jingle iq to its session (see the model above); the
// reply is the prepared empty result, an error is set on it where refused.
void JexJingleSessionMapDispatch(JexJingleSessionMap* map, const JexSharedPtr* request,
                                 JexSharedPtr* reply, JexJingleSessionMapCreate create, void* owner);

}  // extern "C"

#endif
