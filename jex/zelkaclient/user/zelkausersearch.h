// The user's directory queries: room listings (favourite, recent, free
// text, topic, conversation, and the advanced search with field
// conditions) as advanced searches of the service's room directory, and
// user search through the form of the service's user directory, with the
// connector's paged variant.
//
// A request builds its query, stores its callback in the user (the latest
// request of a kind serves every request of that kind still in flight),
// and hands the search to the framework user. True: exactly one answer
// follows unless the service never answers; false: refused, no callback.
// Answers arrive on framework threads (the socket loop, or the framework's
// "no response" at the service's end); callbacks run with no lock held and
// may call the user. A context holds the user weakly: an answer for a user
// that is gone is dropped.
//
// Where the search services come from: the service provider, a
// process-wide replaceable function; without one set, the user's XMPP
// agent (room directories by their address; user directories by their
// address and the form fields they announced).
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERSEARCH_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERSEARCH_H

#include <string>
#include <vector>

#include "ZelkaClient.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

struct ZelkaUser;

// ---- Search services

#define ZELKA_USERSEARCHSERVICE_Users 0
#define ZELKA_USERSEARCHSERVICE_Rooms 1
// Appends the search services of the type (ZELKA_USERSEARCHSERVICE_*)
// the user's service knows, first the one to use; false when none can be
// listed (then out is left as it was).
typedef bool (*ZelkaUserSearchServiceProvider)(ZelkaUser* user, int32_t type,
                                               JexVector<JexSearchService>* out, void* context);
// Process-wide; null restores the XMPP agent's list.
void ZelkaUserSetSearchServiceProvider_(ZelkaUserSearchServiceProvider provider, void* context);

// ---- The find expression of a room query
// kind 1: one condition (name, value, exact or no comparison); 2 all-of,
// 3 any-of: the items, conditions and nested groups.
struct ZelkaUserFind {
  int32_t kind = 0;  // 0: no find expression
  std::string name;
  std::string value;
  bool exact = false;
  std::vector<ZelkaUserFind> items;
};
// "name=value", "name==value" (exact), "and(...)", "or(...)", "" for none.
std::string ZelkaUserFindToText(const ZelkaUserFind& find);
// The condition an advanced room-search field (0 owner ... 9 numMembers)
// gives for value; false for a field outside the table.
bool ZelkaUserRoomSearchCondition_(int32_t field, const char* value, ZelkaUserFind* out);
// The query of the advanced room search: relations[k] 1 joins field k to
// field k+1 with and, anything else (or a missing entry) with or; values
// are taken in field order, a field without one gives no condition.
ZelkaUserFind ZelkaUserAdvancedRoomFind_(const int32_t* fieldSet, JexSizeT fieldCount,
                                         const int32_t* relations, JexSizeT relationCount,
                                         const char* const* values, JexSizeT valueCount);
// The service's advanced-search criteria for the expression (an empty find
// element for kind 0); false when memory runs out.
bool ZelkaUserFindBuild_(const ZelkaUserFind& find, JexSharedPtr* out, JexAllocator* allocator);

// ---- Room queries
bool ZelkaUserGetFavoriteRooms(ZelkaUser* user, int32_t start, int32_t max,
                               ZelkaUserOnFavoriteRoomResults onResults);
bool ZelkaUserGetRecentRooms(ZelkaUser* user, int32_t start, int32_t max,
                             ZelkaUserOnRecentRoomResults onResults);
bool ZelkaUserSearchRooms(ZelkaUser* user, const char* text, int32_t start, int32_t max,
                          ZelkaUserOnRoomSearchResults onResults);
bool ZelkaUserSearchTopicRooms(ZelkaUser* user, const char* text, int32_t start, int32_t max,
                               ZelkaUserOnRoomSearchResults onResults);
bool ZelkaUserSearchConversationRooms(ZelkaUser* user, const char* text, int32_t start,
                                      int32_t max, ZelkaUserOnRoomSearchResults onResults);
bool ZelkaUserAdvancedSearchRooms(ZelkaUser* user, const int32_t* fieldSet, JexSizeT fieldCount,
                                  const int32_t* fieldRelations, JexSizeT relationCount,
                                  const char* const* fieldValues, JexSizeT valueCount,
                                  const char* requestText, int32_t start, int32_t max,
                                  ZelkaUserOnRoomSearchResults onResults);
// The same from the application's vectors (a null vector is empty) and a
// request text that is not null.
bool ZelkaUserAdvancedSearchRoomsOfVectors(ZelkaUser* user, const JexVector<int32_t>* fieldSet,
                                           const JexVector<int32_t>* fieldRelations,
                                           const JexVector<JexString>* fieldValues,
                                           const char* requestText, int32_t start, int32_t max,
                                           ZelkaUserOnRoomSearchResults onResults);
bool ZelkaUserSearchRoomsWithName(ZelkaUser* user, const char* text, int32_t start, int32_t max,
                                  ZelkaUserOnRoomSearchResults onResults);
bool ZelkaUserSearchRoomsWithSubject(ZelkaUser* user, const char* text, int32_t start,
                                     int32_t max, ZelkaUserOnRoomSearchResults onResults);
bool ZelkaUserSearchRoomsWithOwner(ZelkaUser* user, const char* text, int32_t start, int32_t max,
                                   ZelkaUserOnRoomSearchResults onResults);

// Which stored callback an answer goes to.
#define ZELKA_USERROOMQUERY_Search 0
#define ZELKA_USERROOMQUERY_Favorite 1
#define ZELKA_USERROOMQUERY_Recent 2
#define ZELKA_USERROOMQUERY_RoomKey 3  // requestText: the create token
#define ZELKA_USERROOMQUERY_Conversation 4  // the creation request rides along
// The common query: the room fields, newest first, to the first room
// directory; false (nothing pending) when there is none or the framework
// user refuses (not logged in). The room-key and conversation queries ask
// for the fields a room's choice needs ("creation_time" among them).
bool ZelkaUserQueryRooms_(ZelkaUser* user, const ZelkaUserFind& find, int32_t kind,
                          const char* requestText, int32_t start, int32_t max);
// The same with a creation request (allocated with its allocator) that the
// query owns from here on: freed with the query, or at once when refused.
struct ZelkaUserRoomCreateRequest;
bool ZelkaUserQueryRooms_(ZelkaUser* user, const ZelkaUserFind& find, int32_t kind,
                          const char* requestText, int32_t start, int32_t max,
                          ZelkaUserRoomCreateRequest* create);
// The conversation to use among a query's records: the earliest-created
// one whose "public" is exactly "0" and whose "creation_time" is before
// now (an unparsable time never is). False (roomId empty) when none is;
// creationTime (may be null) gets the chosen time, or now.
bool ZelkaUserChooseConversationRoom_(const JexSearchResult* result, int64_t now,
                                      std::string* roomId, int64_t* creationTime);
// The conversation query's answer: the room chosen, or a new conversation,
// or the query's outcome as the creation result.
void ZelkaUserRoomConstructQueryCallback(void* context, const JexSearchResult* result);

// The service's status in the application's numbering (a status outside
// the table: MiscRemoteError).
ZelkaUserSearchResult ZelkaUserSearchResultFromService(int32_t status);
// Appends a room information record per result record with an id, in
// order (a record that cannot be built is dropped, logged); each record
// starts from empty values. Returns the mapped status; a null result
// (no results record) gives MiscLocalError and appends nothing.
ZelkaUserSearchResult ZelkaUserRoomInfoFromSearchResult_(const char* caller, ZelkaUser* user,
                                                         const JexSearchResult* result,
                                                         JexVector<ZelkaRoomInfo>* out);
// The answer handlers (userData: the request's context, freed by them).
void ZelkaUserSearchRoomsQueryCallback(void* context, const JexSearchResult* result);
// The room-key query's answer: the room of the last record found, or the
// query's outcome as the creation result.
void ZelkaUserRoomConstructFromRoomKeyCallback(void* context, const JexSearchResult* result);
void ZelkaUserFavoriteRoomsQueryCallback(void* context, const JexSearchResult* result);
void ZelkaUserRecentRoomsQueryCallback(void* context, const JexSearchResult* result);

// ---- User search
bool ZelkaUserSearchUsers(ZelkaUser* user, const char* searchText, int32_t start, int32_t max,
                          ZelkaUserOnUserSearchResults onResults);
// fieldSet entries: 0 "uid", 1 "mail", 2 "displayName", 3 "telephoneNumber";
// the two lists must be non-empty and of equal length.
bool ZelkaUserAdvancedSearchUsers(ZelkaUser* user, const int32_t* fieldSet, JexSizeT fieldCount,
                                  const char* const* fieldValues, JexSizeT valueCount,
                                  const char* requestText, int32_t start, int32_t max,
                                  ZelkaUserOnUserSearchResults onResults);
// The same from the application's vectors (a null vector is empty) and a
// request text that is not null.
bool ZelkaUserAdvancedSearchUsersOfVectors(ZelkaUser* user, const JexVector<int32_t>* fieldSet,
                                           const JexVector<JexString>* fieldValues,
                                           const char* requestText, int32_t start, int32_t max,
                                           ZelkaUserOnUserSearchResults onResults);
// The connector's paged search: refused for a text shorter than 2
// characters, max above 100, start 100 or more, or while one is pending.
typedef void (*ZelkaUserOnPagedUserSearchResults)(JexSharedVoidPtr* user,
                                                  const JexString* requestText, int32_t start,
                                                  ZelkaUserSearchResult result,
                                                  const JexVector<ZelkaContactInfo>* contacts,
                                                  JexSizeT numRecords);
bool ZelkaUserSearchUsersPaged_(ZelkaUser* user, const char* searchText, int32_t start,
                                int32_t max, ZelkaUserOnPagedUserSearchResults onResults);
// Appends a contact per result record with a "jid" (each record starts
// from empty values) and returns the status as the callback reports it
// (OK when the service's total is below the contacts made); *numRecords
// the larger of the total and the contacts made. A null result gives
// MiscLocalError, no contacts.
ZelkaUserSearchResult ZelkaUserContactsFromSearchResult_(ZelkaUser* user,
                                                         const JexSearchResult* result,
                                                         JexVector<ZelkaContactInfo>* out,
                                                         JexSizeT* numRecords);
void ZelkaUserSearchUsersQueryCallback(void* context, const JexSearchResult* result);

// Vectors of the two record kinds (constructed empty; destruct frees the
// elements).
void ZelkaUserRoomInfoVectorConstruct(JexVector<ZelkaRoomInfo>* v, JexAllocator* allocator);
void ZelkaUserRoomInfoVectorDestruct(JexVector<ZelkaRoomInfo>* v);
void ZelkaUserContactInfoVectorConstruct(JexVector<ZelkaContactInfo>* v, JexAllocator* allocator);
void ZelkaUserContactInfoVectorDestruct(JexVector<ZelkaContactInfo>* v);

#endif
