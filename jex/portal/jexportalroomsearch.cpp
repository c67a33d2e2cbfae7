// The portal's room and user search: requests kept from their post to
// their answer, the portal entities turned into result rows.
#include "jex/portal/jexportalroomsearch.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalservice.h"
#include "jex/portal/jexportalsessionroomrequests.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

JexLogCategory RsLog_() { return JexSignalingGetLogCategory(); }

const char* RsText_(const JexString* s) { return JexStringGetCStr(s); }

std::atomic<JexPortalSearchRowBuilder> g_rowBuilder{nullptr};
std::atomic<JexPortalSearchFindReader> g_findReader{nullptr};

JexPortalRoomSearch* RsOf_(JexUserSearchObject* o) {
  return reinterpret_cast<JexPortalRoomSearch*>(reinterpret_cast<char*>(o) -
                                                offsetof(JexPortalRoomSearch, head));
}

// What an answer does with the entities.
enum RsAnswer_ {
  kRsRooms,         // room format, replace
  kRsUid,           // one user, with a presence update
  kRsUsersFirst,    // older portal: names, then the e-mail search
  kRsUsersMerge,    // users added without duplicate "jid"
  kRsPlain,         // by target, replace
  kRsPersonal,      // plain, then the personal rooms when the tenant has them
  kRsContacts,      // the favourites
  kRsRoomKey,       // entities of a room key
};

struct RsPending_ {
  JexPortalRoomSearch* search;
  JexSearchCompletion completion;
  void* userData;
  uint32_t requestId;
  int32_t target;  // 0 users, 1 rooms
  int32_t answer;  // RsAnswer_
  JexString key;   // the searched text
  int64_t start, limit;
  JexVector<JexVoidPtr> rows;  // JexPortalSearchRow*
  int64_t total;
};

void FreeRows_(RsPending_* p) {
  for (JexVoidPtr* it = p->rows.begin; it != p->rows.end; ++it) {
    auto* row = static_cast<JexPortalSearchRow*>(*it);
    JexPortalSearchRowDestruct(row);
    JexAllocatorDeallocate(p->search->allocator, row, sizeof *row);
  }
  JexVectorVoidPtrClear(&p->rows);
}

void FreePending_(RsPending_* p) {
  FreeRows_(p);
  JexVectorVoidPtrDestruct(&p->rows);
  JexStringDestruct(&p->key);
  JexAllocatorDeallocate(p->search->allocator, p, sizeof *p);
}

bool IdText_(uint32_t id, JexString* out) {
  char text[16];
  snprintf(text, sizeof text, "%u", (unsigned)id);
  return JexStringAssignCStr(out, text) != nullptr;
}

RsPending_* RsKeep_(JexPortalRoomSearch* s, uint32_t requestId, JexSearchCompletion completion,
                void* userData, int32_t target, int32_t answer, const char* key, int64_t start,
                int64_t limit) {
  auto* p = static_cast<RsPending_*>(JexAllocatorAllocate(s->allocator, sizeof(RsPending_)));
  if (p == nullptr) return nullptr;
  *p = {};
  p->search = s;
  p->completion = completion;
  p->userData = userData;
  p->requestId = requestId;
  p->target = target;
  p->answer = answer;
  p->start = start;
  p->limit = limit;
  if (JexStringConstructCStr(&p->key, key != nullptr ? key : "", s->allocator) == nullptr) {
    JexAllocatorDeallocate(s->allocator, p, sizeof *p);
    return nullptr;
  }
  JexVectorVoidPtrConstructDefault(&p->rows, s->allocator);
  JexString id;
  JexStringConstructDefault(&id, s->allocator);
  bool ok = IdText_(requestId, &id);
  JexCriticalSectionEnter(&s->searchLock);
  if (ok) {
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
    JexVoidPtr value = p;
    JexUnorderedMapStringInsert(&r, &s->pending, &id, &value);
    ok = r.node != nullptr && r.inserted;
  }
  JexCriticalSectionLeave(&s->searchLock);
  JexStringDestruct(&id);
  if (!ok) {
    FreePending_(p);
    return nullptr;
  }
  return p;
}

// Drops a kept request from the map; whether it was still there.
bool RsForget_(RsPending_* p) {
  JexPortalRoomSearch* s = p->search;
  JexString id;
  JexStringConstructDefault(&id, s->allocator);
  IdText_(p->requestId, &id);
  JexCriticalSectionEnter(&s->searchLock);
  const bool had = JexUnorderedMapStringEraseKey(&s->pending, &id) != 0;
  JexCriticalSectionLeave(&s->searchLock);
  JexStringDestruct(&id);
  return had;
}

// The answer: rows as items (through the row builder), the total and the
// code, then the request is gone.
void RsFinish_(RsPending_* p, uint32_t sessionResult) {
  if (!RsForget_(p)) return;
  JexSearchResult result;
  JexSearchResultConstruct(&result, p->search->allocator);
  result.count = p->total > 0 ? (uint64_t)p->total : 0;
  result.result = JexPortalSearchResultFromSession(sessionResult);
  JexPortalSearchRowBuilder build = g_rowBuilder.load();
  for (JexVoidPtr* it = p->rows.begin; build != nullptr && it != p->rows.end; ++it) {
    JexSharedPtr item;
    JexSharedPtrConstructDefault(&item);
    if (build(static_cast<JexPortalSearchRow*>(*it), &item, p->search->allocator))
      JexVectorSharedVoidPtrPushBack(&result.items, &item);
    JexSharedPtrDestruct(&item);
  }
  if (p->completion != nullptr) p->completion(p->userData, &result);
  JexSearchResultDestruct(&result);
  FreePending_(p);
}

JexPortalSearchRow* NewRow_(JexAllocator* a) {
  auto* row = static_cast<JexPortalSearchRow*>(JexAllocatorAllocate(a, sizeof(JexPortalSearchRow)));
  if (row != nullptr && JexPortalSearchRowConstruct(row, a) == nullptr) {
    JexAllocatorDeallocate(a, row, sizeof *row);
    return nullptr;
  }
  return row;
}

bool AddRow_(RsPending_* p, JexPortalSearchRow* row) {
  JexVoidPtr value = row;
  if (JexVectorVoidPtrPushBack(&p->rows, &value)) return true;
  JexPortalSearchRowDestruct(row);
  JexAllocatorDeallocate(p->search->allocator, row, sizeof *row);
  return false;
}

JexPortalService* RsService_(JexPortalRoomSearch* s) { return s->service; }

// The user row of an entity, with the contact's photo when listed.
JexPortalSearchRow* UserRow_(JexPortalRoomSearch* s, const JexPortalEntity* e) {
  JexPortalSearchRow* row = NewRow_(s->allocator);
  if (row == nullptr) return nullptr;
  JexString photo;
  JexStringConstructDefault(&photo, s->allocator);
  if (e->isInMyContacts && RsService_(s) != nullptr) {
    JexString id;
    JexStringConstructCStr(&id, "User_", s->allocator);
    JexStringAppend(&id, &e->entityId);
    JexContact contact;
    if (JexPortalContactManagementGetContact(&RsService_(s)->contacts, &id, &contact) != nullptr) {
      JexStringAssign(&photo, &contact.photo);
      JexContactDestruct(&contact);
    }
    JexStringDestruct(&id);
  }
  JexPortalSearchRowFromUser(row, e, &photo);
  JexStringDestruct(&photo);
  return row;
}

bool HasJid_(RsPending_* p, const JexString* jid) {
  for (JexVoidPtr* it = p->rows.begin; it != p->rows.end; ++it) {
    const JexString* v = JexPortalSearchRowFind(static_cast<JexPortalSearchRow*>(*it), "jid");
    if (v != nullptr && JexStringEqual(v, jid)) return true;
  }
  return false;
}

bool TenantHasPersonalRooms_(JexPortalSessionImpl* s) {
  const char* v = s != nullptr ? JexPortalSessionGetTenantCapabilityValue(s, "PersonalRoom") : nullptr;
  return v != nullptr && strcmp(v, "enabled") == 0;
}

void RsDone_(JexPortalSessionImpl* session, const JexPortalSessionCommand* command, uint32_t result,
           void* userData);

// Posts a member (target 0) or room (1) search for the kept request.
bool PostSearch_(RsPending_* p, int32_t target, int32_t type) {
  JexPortalRoomSearch* s = p->search;
  JexPortalSessionImpl* session = s->connection->session;
  if (session == nullptr) return false;
  std::string key(p->key.text != nullptr ? p->key.text : "", p->key.length);
  return JexPortalSessionSearch(&session->self, key.c_str(), type, target, p->start,
                                p->limit > 0 ? p->limit : 200, nullptr, nullptr, &RsDone_, p);
}

void RoomRows_(RsPending_* p, const JexVector<JexPortalEntity>* list, bool roomsOnly) {
  for (const JexPortalEntity* e = list->begin; e != list->end; ++e) {
    if (roomsOnly && e->entityType == 0) continue;
    JexPortalSearchRow* row = NewRow_(p->search->allocator);
    if (row == nullptr) continue;
    JexPortalSearchRowFromRoom(row, e);
    AddRow_(p, row);
  }
}

void RsDone_(JexPortalSessionImpl* session, const JexPortalSessionCommand* command, uint32_t result,
           void* userData) {
  auto* p = static_cast<RsPending_*>(userData);
  JexPortalRoomSearch* s = p->search;
  if (command == nullptr) return RsFinish_(p, result);
  const bool ok = result == JEX_PORTALRESULT_OK;
  const bool search = command->kind == JEX_PORTALSESSION_COMMANDTYPE_SearchMembers ||
                      command->kind == JEX_PORTALSESSION_COMMANDTYPE_SearchRooms ||
                      command->kind == JEX_PORTALSESSION_COMMANDTYPE_GetContacts;
  const JexVector<JexPortalEntity>* list =
      search ? &command->arguments.search.entities
             : command->kind == JEX_PORTALSESSION_COMMANDTYPE_GetEntityByRoomKey
                   ? &command->arguments.roomKey.entities
                   : nullptr;
  const int64_t total = search ? command->arguments.search.total
                               : list != nullptr ? (int64_t)JexVectorGetSize(list) : 0;
  switch (p->answer) {
    case kRsRooms:
    case kRsPlain:
    case kRsPersonal:
      if (!ok || list == nullptr) break;
      FreeRows_(p);
      if (p->target == 1) {
        RoomRows_(p, list, false);
      } else {
        for (const JexPortalEntity* e = list->begin; e != list->end; ++e) {
          JexPortalSearchRow* row = UserRow_(s, e);
          if (row != nullptr) AddRow_(p, row);
        }
      }
      p->total = total;
      if (p->answer == kRsPersonal && TenantHasPersonalRooms_(session)) {
        p->answer = kRsPlain;
        if (!PostSearch_(p, 1, 3)) {
          RsForget_(p);
          FreePending_(p);
        }
        return;
      }
      break;
    case kRsUid: {
      if (!ok || command->kind != JEX_PORTALSESSION_COMMANDTYPE_GetEntity) break;
      const JexPortalEntity* e = &command->arguments.contact.contact;
      JexPortalSearchRow* row = UserRow_(s, e);
      if (row != nullptr) AddRow_(p, row);
      p->total = 1;
      if (RsService_(s) != nullptr) {
        JexString id;
        JexStringConstructCStr(&id, "User_", s->allocator);
        JexStringAppend(&id, &e->entityId);
        JexPortalContactManagementUpdatePresence(&RsService_(s)->contacts, RsText_(&id),
                                                 JexPortalEntityGetPresenceValue(e));
        JexStringDestruct(&id);
      }
      break;
    }
    case kRsUsersFirst:
      if (ok && list != nullptr) {
        for (const JexPortalEntity* e = list->begin; e != list->end; ++e) {
          JexPortalSearchRow* row = UserRow_(s, e);
          if (row != nullptr) AddRow_(p, row);
        }
        p->total = total;
      }
      // Then the same text as an e-mail address; a failed post drops the
      // request unanswered.
      p->answer = kRsUsersMerge;
      if (!PostSearch_(p, 0, 1)) {
        RsForget_(p);
        FreePending_(p);
      }
      return;
    case kRsUsersMerge:
      if (ok && list != nullptr) {
        for (const JexPortalEntity* e = list->begin; e != list->end; ++e) {
          JexPortalSearchRow* row = UserRow_(s, e);
          if (row == nullptr) continue;
          const JexString* jid = JexPortalSearchRowFind(row, "jid");
          if (jid != nullptr && HasJid_(p, jid)) {
            JexPortalSearchRowDestruct(row);
            JexAllocatorDeallocate(s->allocator, row, sizeof *row);
            continue;
          }
          AddRow_(p, row);
        }
        if (total > p->total) p->total = total;
      }
      // The first answer's rows make this one a success too.
      if (!ok && JexVectorGetSize(&p->rows) != 0) result = JEX_PORTALRESULT_OK;
      break;
    case kRsContacts:
      if (!ok || list == nullptr) break;
      FreeRows_(p);
      if (TenantHasPersonalRooms_(session)) {
        JexPortalEntity self;
        bool has = false;
        if (JexPortalEntityConstructDefault(&self, s->allocator) != nullptr) {
          JexCriticalSectionEnter(&session->sessionLock);
          if (session->selfEntity != nullptr)
            has = JexPortalEntityAssign(&self, session->selfEntity) != nullptr;
          JexCriticalSectionLeave(&session->sessionLock);
          if (has) {
            JexPortalSearchRow* row = NewRow_(s->allocator);
            if (row != nullptr) {
              JexPortalSearchRowFromRoom(row, &self);
              AddRow_(p, row);
            }
          }
          JexPortalEntityDestruct(&self);
        }
        RoomRows_(p, list, false);
      } else {
        RoomRows_(p, list, true);
      }
      p->total = total;
      break;
    case kRsRoomKey:
      if (!ok || list == nullptr) break;
      FreeRows_(p);
      for (const JexPortalEntity* e = list->begin; e != list->end; ++e) {
        JexPortalSearchRow* row = NewRow_(s->allocator);
        if (row == nullptr) continue;
        if (session->guest) JexPortalSearchRowFromGuestRoom(row, e);
        else JexPortalSearchRowFromRoom(row, e);
        AddRow_(p, row);
      }
      p->total = (int64_t)JexVectorGetSize(list);
      break;
    default:
      break;
  }
  RsFinish_(p, result);
}

bool Abandon_(RsPending_* p) {
  RsForget_(p);
  FreePending_(p);
  return false;
}

bool SimpleSearch_(JexUserSearchObject* o, const JexSearchRequest* request, int32_t start,
                   int32_t limit) {
  JexPortalRoomSearch* s = RsOf_(o);
  if (request == nullptr || start < 0 || limit < 0) return false;
  if (JexVectorGetSize(&request->fields) == 0 || request->searchType == 2) return false;
  const JexStringPair* first = request->fields.begin;
  JexPortalSessionImpl* session = s->connection->session;
  if (session == nullptr) return false;
  if (request->searchType == 1) {
    RsPending_* p = RsKeep_(s, request->requestId, request->completion, request->userData, 1, kRsRooms,
                        RsText_(&first->second), start, limit);
    if (p == nullptr) return false;
    return PostSearch_(p, 1, 0) || Abandon_(p);
  }
  if (JexStringEqualCStr(&first->first, "uid")) {
    const char* value = RsText_(&first->second);
    if (strncmp(value, "User_", 5) == 0) value += 5;
    RsPending_* p = RsKeep_(s, request->requestId, request->completion, request->userData, 0, kRsUid,
                        value, start, limit);
    if (p == nullptr) return false;
    JexPortalEntity entity;
    bool posted = JexPortalEntityConstruct(&entity, value, 0, "", "", s->allocator) != nullptr;
    if (posted) {
      posted = JexPortalSessionGetEntity(&s->connection->session, &entity, 0, &RsDone_, p);
      JexPortalEntityDestruct(&entity);
    }
    return posted || Abandon_(p);
  }
  const bool newer = session->portalAtLeast345;
  RsPending_* p = RsKeep_(s, request->requestId, request->completion, request->userData, 0,
                      newer ? kRsUsersMerge : kRsUsersFirst, RsText_(&first->second), start, limit);
  if (p == nullptr) return false;
  return PostSearch_(p, 0, newer ? 2 : 0) || Abandon_(p);
}

bool AdvancedSearch_(JexUserSearchObject* o, const JexAdvancedSearchRequest* request,
                     int32_t start, int32_t limit) {
  JexPortalRoomSearch* s = RsOf_(o);
  if (request == nullptr || start < 0 || limit < 0) return false;
  JexPortalSearchFindReader read = g_findReader.load();
  JexPortalSearchFind find;
  if (read == nullptr || JexPortalSearchFindConstruct(&find, s->allocator) == nullptr) {
    JEX_LOG_WARNING(RsLog_(), "Advanced search refused: no reader of its expression");
    return false;
  }
  bool answered = false;
  if (read(&request->query, &find)) {
    answered = JexPortalRoomSearchAdvanced(s, request->requestId, request->searchType, &find,
                                           start, limit, request->completion, request->userData);
  } else {
    JEX_LOG_WARNING(RsLog_(), "Advanced search refused: its expression does not read");
  }
  JexPortalSearchFindDestruct(&find);
  return answered;
}

const JexUserSearchOps kSearchTable = {
    .SearchUsers = &SimpleSearch_,
    .Search = &AdvancedSearch_,
};

// ---- Rows

bool RsPut_(JexPortalSearchRow* row, const char* name, const char* value) {
  JexAllocator* a = row->names.allocator;
  JexString n, v;
  if (JexStringConstructCStr(&n, name, a) == nullptr) return false;
  if (JexStringConstructCStr(&v, value != nullptr ? value : "", a) == nullptr) {
    JexStringDestruct(&n);
    return false;
  }
  bool ok = JexVectorStringPushBack(&row->names, &n);
  if (ok && !JexVectorStringPushBack(&row->values, &v)) {
    JexStringDestruct(row->names.end - 1);
    --row->names.end;
    ok = false;
  }
  JexStringDestruct(&v);
  JexStringDestruct(&n);
  return ok;
}

bool PutFlag_(JexPortalSearchRow* row, const char* name, bool value) {
  return RsPut_(row, name, value ? "1" : "0");
}

}  // namespace

void JexPortalSearchSetRowBuilder(JexPortalSearchRowBuilder builder) { g_rowBuilder.store(builder); }
void JexPortalSearchSetFindReader(JexPortalSearchFindReader reader) { g_findReader.store(reader); }

JexPortalSearchFind* JexPortalSearchFindConstruct(JexPortalSearchFind* f, JexAllocator* a) {
  if (f == nullptr) return nullptr;
  f->kind = JEX_PORTALSEARCHFIND_None;
  if (JexStringConstructDefault(&f->field, a) == nullptr) return nullptr;
  if (JexStringConstructDefault(&f->value, a) == nullptr) {
    JexStringDestruct(&f->field);
    return nullptr;
  }
  return f;
}

void JexPortalSearchFindDestruct(JexPortalSearchFind* f) {
  if (f == nullptr) return;
  JexStringDestruct(&f->value);
  JexStringDestruct(&f->field);
}

bool JexPortalRoomSearchAdvanced(JexPortalRoomSearch* s, uint32_t requestId, int32_t target,
                                 const JexPortalSearchFind* find, int32_t start, int32_t limit,
                                 JexSearchCompletion completion, void* userData) {
  if (s == nullptr || find == nullptr || find->kind == JEX_PORTALSEARCHFIND_None) return false;
  JexPortalSessionImpl* session = s->connection->session;
  if (session == nullptr) return false;
  bool hasSelf = false;
  JexCriticalSectionEnter(&session->sessionLock);
  hasSelf = session->selfEntity != nullptr;
  const bool guest = session->guest;
  const bool newer = session->portalAtLeast345;
  JexCriticalSectionLeave(&session->sessionLock);
  const char* field = RsText_(&find->field);
  const char* value = RsText_(&find->value);
  const bool single = find->kind == JEX_PORTALSEARCHFIND_Field;
  if (target == 1 && find->kind == JEX_PORTALSEARCHFIND_OrFirstField) {
    RsPending_* p = RsKeep_(s, requestId, completion, userData, 1, newer ? kRsPlain : kRsPersonal, value,
                        start, limit);
    if (p == nullptr) return false;
    const int32_t type = newer && TenantHasPersonalRooms_(session) ? 4 : 0;
    return PostSearch_(p, 1, type) || Abandon_(p);
  }
  if (target == 1 && single && hasSelf &&
      (strcmp(field, "joined") == 0 || strcmp(field, "favorite") == 0)) {
    RsPending_* p = RsKeep_(s, requestId, completion, userData, 1, kRsContacts, "", 0, 200);
    if (p == nullptr) return false;
    return JexPortalSessionGetContacts(&s->connection->session, "", 3, 0, 200, nullptr, nullptr,
                                       &RsDone_, p) == JEX_PORTALRESULT_OK ||
           Abandon_(p);
  }
  if (target == 1 && single && (guest || hasSelf) && strcmp(field, "ROOM_KEY") == 0) {
    RsPending_* p = RsKeep_(s, requestId, completion, userData, 1, kRsRoomKey, value, start, limit);
    if (p == nullptr) return false;
    return JexPortalSessionGetEntityByRoomKey(&s->connection->session, value, &RsDone_, p) ||
           Abandon_(p);
  }
  if (target == 0 && single && hasSelf && strcmp(field, "name") == 0) {
    RsPending_* p = RsKeep_(s, requestId, completion, userData, 0, kRsPlain, value, start, limit);
    if (p == nullptr) return false;
    return PostSearch_(p, 0, 0) || Abandon_(p);
  }
  if (target == 0 && single && (guest || hasSelf) && strcmp(field, "mail") == 0) {
    RsPending_* p = RsKeep_(s, requestId, completion, userData, 0, kRsPlain, value, start, limit);
    if (p == nullptr) return false;
    return PostSearch_(p, 0, 1) || Abandon_(p);
  }
  JEX_LOG_WARNING(RsLog_(), "Advanced search for target %d on field %s is not offered", (int)target,
                  field);
  return false;
}

int32_t JexPortalSearchResultFromSession(uint32_t result) {
  switch (result) {
    case JEX_PORTALRESULT_OK:
      return JEX_PORTALSEARCH_RESULT_OK;
    case JEX_PORTALRESULT_InvalidRoomKey:
      return JEX_PORTALSEARCH_RESULT_InvalidRoomKey;
    case JEX_PORTALRESULT_ConnectionError:
      return JEX_PORTALSEARCH_RESULT_ConnectionError;
    case JEX_PORTALRESULT_HTTPRequestTimedOut:
      return JEX_PORTALSEARCH_RESULT_TimedOut;
    default:
      return JEX_PORTALSEARCH_RESULT_Failed;
  }
}

const char* JexPortalSearchLanguageName(uint32_t language) {
  static const char* const kNames[] = {"de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN"};
  return language >= 1 && language <= 8 ? kNames[language - 1] : "en";
}

JexPortalSearchRow* JexPortalSearchRowConstruct(JexPortalSearchRow* row, JexAllocator* a) {
  if (row == nullptr) return nullptr;
  if (JexVectorStringConstructDefault(&row->names, a) == nullptr) return nullptr;
  if (JexVectorStringConstructDefault(&row->values, a) == nullptr) {
    JexVectorStringDestruct(&row->names);
    return nullptr;
  }
  return row;
}

void JexPortalSearchRowDestruct(JexPortalSearchRow* row) {
  if (row == nullptr) return;
  JexVectorStringDestruct(&row->values);
  JexVectorStringDestruct(&row->names);
}

const JexString* JexPortalSearchRowFind(const JexPortalSearchRow* row, const char* name) {
  if (row == nullptr || name == nullptr) return nullptr;
  for (const JexString *n = row->names.begin, *v = row->values.begin; n != row->names.end; ++n, ++v)
    if (JexStringEqualCStr(n, name)) return v;
  return nullptr;
}

bool JexPortalSearchRowFromRoom(JexPortalSearchRow* row, const JexPortalEntity* e) {
  const bool personal = JexStringEqualCStr(&e->roomType, "personal") || e->entityType == 0;
  const bool legacy = JexStringEqualCStr(&e->roomType, "legacy") || e->entityType == 2;
  const char* type = personal ? "PERSONAL" : legacy ? "LEGACY" : "TOPIC";
  const JexString* name = JexStringEqualCStr(&e->roomType, "personal") ? &e->ownerName : &e->displayName;
  JexString owner;
  if (JexStringConstructCStr(&owner, "User_", row->names.allocator) == nullptr) return false;
  JexStringAppend(&owner, &e->ownerId);
  const char* max = e->canJoinMeeting ? (e->roomStatus == 1 ? "1" : "-1") : "0";
  bool ok = RsPut_(row, "id", RsText_(&e->entityId)) && RsPut_(row, "type", type) &&
            RsPut_(row, "name", RsText_(name)) &&
            RsPut_(row, "language", JexPortalSearchLanguageName(e->language)) &&
            RsPut_(row, "subject", RsText_(&e->description)) && RsPut_(row, "public", "1") &&
            PutFlag_(row, "favorite", e->isInMyContacts) && RsPut_(row, "owner", RsText_(&owner)) &&
            PutFlag_(row, "passwordProtected", e->hasPin) &&
            PutFlag_(row, "roleChangeAllowed", e->hasModeratorPin) &&
            PutFlag_(row, "membersOnly", e->isLocked) && RsPut_(row, "maxParticipants", max) &&
            RsPut_(row, "extension", RsText_(&e->extension));
  JexStringDestruct(&owner);
  return ok;
}

bool JexPortalSearchRowFromGuestRoom(JexPortalSearchRow* row, const JexPortalEntity* e) {
  return RsPut_(row, "id", RsText_(&e->entityId)) && RsPut_(row, "name", RsText_(&e->displayName)) &&
         RsPut_(row, "language", JexPortalSearchLanguageName(e->language)) &&
         RsPut_(row, "subject", RsText_(&e->description)) && RsPut_(row, "public", "1") &&
         PutFlag_(row, "favorite", e->isInMyContacts) && RsPut_(row, "type", "TOPIC") &&
         RsPut_(row, "owner", "Guest_") && PutFlag_(row, "passwordProtected", e->hasPin) &&
         PutFlag_(row, "roleChangeAllowed", e->hasModeratorPin) &&
         PutFlag_(row, "membersOnly", e->isLocked);
}

bool JexPortalSearchRowFromUser(JexPortalSearchRow* row, const JexPortalEntity* e,
                                const JexString* photo) {
  JexString jid;
  if (JexStringConstructCStr(&jid, "User_", row->names.allocator) == nullptr) return false;
  JexStringAppend(&jid, &e->entityId);
  char presence[16], now[32];
  snprintf(presence, sizeof presence, "%d", (int)JexPortalEntityGetPresenceValue(e));
  snprintf(now, sizeof now, "%lld", (long long)JexTimeGetCurrentSystemTime());
  bool ok = RsPut_(row, "jid", RsText_(&jid)) && RsPut_(row, "FN", RsText_(&e->displayName)) &&
            RsPut_(row, "NICKNAME", RsText_(&e->displayName)) &&
            (JexStringIsEmpty(&e->emailAddress) || RsPut_(row, "EMAIL", RsText_(&e->emailAddress))) &&
            RsPut_(row, "TEL", RsText_(&e->extension)) && RsPut_(row, "PRESENCE", presence) &&
            RsPut_(row, "TIMESTAMP", now) &&
            RsPut_(row, "PHOTO", photo != nullptr ? RsText_(photo) : "");
  JexStringDestruct(&jid);
  return ok;
}

JexPortalRoomSearch* JexPortalRoomSearchConstruct(JexPortalRoomSearch* s, JexPortalService* service,
                                                  JexPortalSignalingConnection* connection,
                                                  JexAllocator* allocator) {
  if (s == nullptr || connection == nullptr) return nullptr;
  s->head.refCount = service != nullptr ? &service->ref : nullptr;
  s->head.table = &kSearchTable;
  s->service = service;
  s->connection = connection;
  s->allocator = allocator;
  if (JexUnorderedMapStringConstruct(&s->pending, &JexStringHash, 8, allocator, allocator) == nullptr)
    return nullptr;
  JexCriticalSectionConstruct(&s->searchLock);
  return s;
}

void JexPortalRoomSearchDestruct(JexPortalRoomSearch* s) {
  if (s == nullptr) return;
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&s->pending);
       n != JexUnorderedMapStringEnd(&s->pending); n = JexUnorderedMapNextNode(n))
    FreePending_(static_cast<RsPending_*>(n->value));
  JexUnorderedMapStringDestruct(&s->pending);
  JexCriticalSectionDestruct(&s->searchLock);
}

JexUserSearchObject* JexPortalRoomSearchGetInterface(JexPortalRoomSearch* s) {
  return s != nullptr ? &s->head : nullptr;
}
