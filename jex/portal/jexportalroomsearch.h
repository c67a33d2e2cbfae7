// The portal's room and user search: the client layer's generic search
// interface over the portal session. Searches for users and rooms become
// portal requests (member and room searches, the contact list, an entity by
// id or by room key) and the portal entities answered are turned into the
// generic result rows: one row per entity, each a list of named fields with
// text values (room, user and guest-room formats).
//
// Lifecycle. Embedded in the portal service and alive while it is; the
// head's count block is the service's. Each request is kept (a copy) from
// its post until its answer, which calls the request's completion once and
// drops it. A request whose post fails is dropped and answered false.
//
// Threads and locks. Slot functions run on client-layer threads, answers
// on the session's command thread. The search lock guards the kept
// requests; completions run outside it.
#ifndef JEX_PORTAL_JEXPORTALROOMSEARCH_H
#define JEX_PORTAL_JEXPORTALROOMSEARCH_H

#include "jex/os/jexmutex.h"
#include "jex/portal/jexportalentity.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/signaling/jexsignalingservice.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexstring.h"

struct JexPortalService;
struct JexPortalSignalingConnection;

// Answer codes of every search (the generic result value).
#define JEX_PORTALSEARCH_RESULT_OK 0
#define JEX_PORTALSEARCH_RESULT_InvalidRoomKey 1
#define JEX_PORTALSEARCH_RESULT_ConnectionError 2
#define JEX_PORTALSEARCH_RESULT_Failed 3
#define JEX_PORTALSEARCH_RESULT_TimedOut 4

struct JexPortalRoomSearch {
  JexUserSearchObject head;  // {&service->ref, the search table}
  JexPortalService* service;
  JexPortalSignalingConnection* connection;  // for its session
  JexCriticalSection searchLock;
  // Requests in flight (private records, owned), by request id.
  JexUnorderedMap<JexString, JexVoidPtr> pending;
  JexAllocator* allocator;
};

// Empty. Null (nothing kept) on failure.
JexPortalRoomSearch* JexPortalRoomSearchConstruct(JexPortalRoomSearch* search,
                                                  JexPortalService* service,
                                                  JexPortalSignalingConnection* connection,
                                                  JexAllocator* allocator);
// Requests still kept are dropped unanswered.
void JexPortalRoomSearchDestruct(JexPortalRoomSearch* search);
JexUserSearchObject* JexPortalRoomSearchGetInterface(JexPortalRoomSearch* search);

// One result row: (field name, values) pairs in the format's order; a field
// whose value is absent is left out. Exposed for tests.
struct JexPortalSearchRow {
  JexVector<JexString> names;
  JexVector<JexString> values;  // one value per name, same index
};
// The room format ("id", "type", "name", "language", ...), the user format
// ("jid", "FN", ...) and the guest-room format. photo: the user's contact
// photo (may be null). False (row partly built, still destructible) when
// out of memory.
bool JexPortalSearchRowFromRoom(JexPortalSearchRow* row, const JexPortalEntity* entity);
bool JexPortalSearchRowFromUser(JexPortalSearchRow* row, const JexPortalEntity* entity,
                                const JexString* photo);
bool JexPortalSearchRowFromGuestRoom(JexPortalSearchRow* row, const JexPortalEntity* entity);
JexPortalSearchRow* JexPortalSearchRowConstruct(JexPortalSearchRow* row, JexAllocator* allocator);
void JexPortalSearchRowDestruct(JexPortalSearchRow* row);
// The value of a named field, or null.
const JexString* JexPortalSearchRowFind(const JexPortalSearchRow* row, const char* name);
// Session result -> answer code (200 -> 0, 1045 -> 1, 1044 -> 2, 1003 -> 4,
// any other -> 3).
int32_t JexPortalSearchResultFromSession(uint32_t result);
// "de", "es", ... for portal language 1..8, "en" for any other.
const char* JexPortalSearchLanguageName(uint32_t language);

#endif  // JEX_PORTAL_JEXPORTALROOMSEARCH_H
