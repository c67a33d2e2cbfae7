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

// The generic result's rows are data-form items of the XMPP bindings, a
// layer above the portal: the layer that holds both registers how a row
// becomes one (process-wide; null: answers carry the total and the code
// but no rows). True when item holds the row.
typedef bool (*JexPortalSearchRowBuilder)(const JexPortalSearchRow* row, JexSharedPtr* item,
                                          JexAllocator* allocator);
void JexPortalSearchSetRowBuilder(JexPortalSearchRowBuilder builder);

// The advanced search's find expression as the portal reads it: a single
// field condition, or an "or" whose first operand is a field.
#define JEX_PORTALSEARCHFIND_None 0
#define JEX_PORTALSEARCHFIND_Field 1
#define JEX_PORTALSEARCHFIND_OrFirstField 2
struct JexPortalSearchFind {
  int32_t kind;
  JexString field;
  JexString value;
};
JexPortalSearchFind* JexPortalSearchFindConstruct(JexPortalSearchFind* find, JexAllocator* a);
void JexPortalSearchFindDestruct(JexPortalSearchFind* find);
// The same layer registers the reader of the advanced search's query
// value (null: advanced searches are refused). False when it does not read.
typedef bool (*JexPortalSearchFindReader)(const JexSharedPtr* query, JexPortalSearchFind* out);
void JexPortalSearchSetFindReader(JexPortalSearchFindReader reader);
// The advanced search of a read expression (slot 3 after its reader):
// target 0 users, 1 rooms. False (nothing kept) when not offered or not
// posted.
bool JexPortalRoomSearchAdvanced(JexPortalRoomSearch* search, uint32_t requestId, int32_t target,
                                 const JexPortalSearchFind* find, int32_t start, int32_t limit,
                                 JexSearchCompletion completion, void* userData);

#endif  // JEX_PORTAL_JEXPORTALROOMSEARCH_H
