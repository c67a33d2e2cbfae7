// The readers of the portal's entity, contact, member and room searches.
#include "jex/portal/jexportalresponse.h"
#include "jex/portal/jexportalresult.h"

namespace {

typedef const JexXsdHandle* (*BodyGetter)(const JexPortalSoapBodyType*);
typedef const int32_t* (*TotalGetter)(const JexXsdHandle*);
typedef const JexVector<JexSharedPtr>* (*ListGetter)(const JexXsdHandle*);
typedef JexPortalEntity* (*Convert)(JexPortalEntity*, const JexXsdHandle*, JexAllocator*);

// One search answer: where it sits in the Body, how its total and list are
// read, how a list item becomes an entity, and the messages.
struct Search {
  const char* routine;
  BodyGetter body;
  TotalGetter total;
  ListGetter list;
  Convert convert;
  const bool* (*enabled)(const JexXsdHandle*);  // items without it are all taken
  const char* missing;
  const char* count;  // null: no count logged
};

bool Read(const Search& search, const char* text, JexSizeT length,
          JexVector<JexPortalEntity>* entities, int64_t* total, JexAllocator* allocator) {
  if (entities == nullptr || total == nullptr) return false;
  JexPortalSoapEnvelopeType* envelope = JexPortalSessionParseResponse_(text, length, allocator);
  if (envelope == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s: %s", search.routine,
                  "ParseResponse() returned error!");
    return false;
  }
  auto* record = (const JexPortalSoapEnvelopeTypeRecord*)envelope->object;
  auto* content = (const JexPortalSoapEnvelopeTypeContentRecord*)record->content.object;
  const JexXsdHandle* answer =
      content != nullptr && content->Body.object != nullptr ? search.body(&content->Body) : nullptr;
  const int32_t* count = answer != nullptr && answer->object != nullptr ? search.total(answer)
                                                                        : nullptr;
  if (count == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s: %s", search.routine, search.missing);
    JexPortalSoapEnvelopeDelete(envelope);
    return false;
  }
  *total = *count;
  const JexVector<JexSharedPtr>* list = search.list(answer);
  if (list != nullptr && JexVectorGetSize(list) != 0) {
    if (search.count != nullptr)
      JEX_LOG_INFO(JexPortalSessionGetLogCategory(), search.count, (int)JexVectorGetSize(list));
    // One allocation for the whole list (a failure leaves the appends to grow it).
    JexVectorPortalEntityReserve(entities, JexVectorGetSize(entities) + JexVectorGetSize(list));
    for (const JexSharedPtr* item = list->begin; item != list->end; ++item) {
      if (search.enabled != nullptr) {
        const bool* enabled = search.enabled(item);
        if (enabled == nullptr || !*enabled) continue;
      }
      JexPortalEntity entity;
      if (search.convert(&entity, item, allocator) == nullptr) continue;
      if (!JexPortalEntityVectorAppendMove_(entities, &entity)) JexPortalEntityDestruct(&entity);
    }
  }
  JexPortalSoapEnvelopeDelete(envelope);
  return true;
}

const Search kEntityById = {
    "ParseGetEntityByEntityIdResponse", JexPortalSoapBodyTypeGetGetEntityByEntityIDResponseConst,
    JexPortalUserProtocolGetEntityByEntityIDResponseGetTotal,
    JexPortalUserProtocolGetEntityByEntityIDResponseGetEntity, JexPortalEntityConstructFromEntity,
    nullptr, "JexPortalSoapBodyTypeGetEntityByEntityIDResponseConst() returned error!",
    "# of users in search result = %d"};
const Search kRoomsById = {
    "ParseSearchByEntityIdResponse_", JexPortalSoapBodyTypeGetSearchByEntityIDResponseConst,
    JexPortalUserProtocolSearchByEntityIDResponseGetTotal,
    JexPortalUserProtocolSearchByEntityIDResponseGetEntity, JexPortalEntityConstructFromEntity,
    nullptr, "JexPortalSoapBodyTypeGetSearchByEntityIdResponse() returned error!",
    "# of rooms in search result = %d"};
const Search kMyContacts = {
    "ParseSearchMyContactsResponse_", JexPortalSoapBodyTypeGetSearchMyContactsResponseConst,
    JexPortalUserProtocolSearchMyContactsResponseGetTotal,
    JexPortalUserProtocolSearchMyContactsResponseGetEntity, JexPortalEntityConstructFromEntity,
    nullptr, "the answer holds no SearchMyContactsResponse", nullptr};
const Search kSearch = {
    "ParseSearchResponse_", JexPortalSoapBodyTypeGetSearchResponseConst,
    JexPortalUserProtocolSearchResponseGetTotal, JexPortalUserProtocolSearchResponseGetEntity,
    JexPortalEntityConstructFromEntity, nullptr,
    "JexPortalSoapBodyTypeGetSearchResponse() returned error!", "# of users in search result = %d"};
const Search kMembers = {
    "ParseSearchMembersResponse_", JexPortalSoapBodyTypeGetSearchMembersResponseConst,
    JexPortalUserProtocolSearchMembersResponseGetTotal,
    JexPortalUserProtocolSearchMembersResponseGetMember, JexPortalEntityConstructFromMember,
    JexPortalUserProtocolMemberGetEnabled,
    "JexPortalSoapBodyTypeGetSearchMembersResponse() returned error!",
    "# of members in search result = %d"};
const Search kRooms = {
    "ParseSearchRoomsResponse_", JexPortalSoapBodyTypeGetSearchRoomsResponseConst,
    JexPortalUserProtocolSearchRoomsResponseGetTotal, JexPortalUserProtocolSearchRoomsResponseGetRoom,
    JexPortalEntityConstructFromRoom, nullptr, "the answer holds no SearchRoomsResponse",
    "# of rooms in search result = %d"};

}  // namespace

bool ParseGetEntityByEntityIdResponse(const char* text, JexSizeT length,
                                      JexVector<JexPortalEntity>* entities, int64_t* total,
                                      JexAllocator* allocator) {
  return Read(kEntityById, text, length, entities, total, allocator);
}
bool ParseSearchByEntityIdResponse_(const char* text, JexSizeT length,
                                    JexVector<JexPortalEntity>* entities, int64_t* total,
                                    JexAllocator* allocator) {
  return Read(kRoomsById, text, length, entities, total, allocator);
}
bool ParseSearchMyContactsResponse_(const char* text, JexSizeT length,
                                    JexVector<JexPortalEntity>* entities, int64_t* total,
                                    JexAllocator* allocator) {
  return Read(kMyContacts, text, length, entities, total, allocator);
}
bool ParseSearchResponse_(const char* text, JexSizeT length, JexVector<JexPortalEntity>* entities,
                          int64_t* total, JexAllocator* allocator) {
  return Read(kSearch, text, length, entities, total, allocator);
}
bool ParseSearchMembersResponse_(const char* text, JexSizeT length,
                                 JexVector<JexPortalEntity>* entities, int64_t* total,
                                 JexAllocator* allocator) {
  return Read(kMembers, text, length, entities, total, allocator);
}
bool ParseSearchRoomsResponse_(const char* text, JexSizeT length,
                               JexVector<JexPortalEntity>* entities, int64_t* total,
                               JexAllocator* allocator) {
  return Read(kRooms, text, length, entities, total, allocator);
}
