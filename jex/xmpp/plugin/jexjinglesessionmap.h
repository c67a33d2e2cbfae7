// The Jingle sessions of one XMPP service by session id, and the dispatch of
// every received Jingle request to its session: a request of a known sid
// goes to that session; an unknown sid with session-initiate makes a new
// session for the sender through the owner; anything else is answered with
// item-not-found and the Jingle condition unknown-session.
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
  JexUnorderedMap<JexString, JexVoidPtr> sessions;  // sid -> JexJingleSession*, one reference each
  JexAllocator* allocator;
} JexJingleSessionMap;

extern "C" {

// Empty; null when out of memory.
JexJingleSessionMap* JexJingleSessionMapConstruct(JexJingleSessionMap* map, JexAllocator* allocator);
// Drops every reference the map holds.
void JexJingleSessionMapDestruct(JexJingleSessionMap* map);
// Enters the session under its sid with a reference of the map's own; false
// when the sid is taken or out of memory.
bool JexJingleSessionMapInsert(JexJingleSessionMap* map, JexJingleSession* session);
// Removes the session (when it is the one under its sid) and drops the
// map's reference.
void JexJingleSessionMapRemove(JexJingleSessionMap* map, JexJingleSession* session);
// The session of a sid with a reference for the caller; null when none.
JexJingleSession* JexJingleSessionMapFind(JexJingleSessionMap* map, const JexString* sid);
// Hands a received Jingle iq to its session (see the model above); the
// reply is the prepared empty result, an error is set on it where refused.
void JexJingleSessionMapDispatch(JexJingleSessionMap* map, const JexSharedPtr* request,
                                 JexSharedPtr* reply, JexJingleSessionMapCreate create, void* owner);

}  // extern "C"

#endif
