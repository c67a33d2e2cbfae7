#include "jex/portal/jexportalentity.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "jex/portal/jexportalresult.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// The record's texts in record order.
JexString JexPortalEntity::* const kTexts[] = {
    &JexPortalEntity::entityId,     &JexPortalEntity::participantId,
    &JexPortalEntity::ownerId,      &JexPortalEntity::displayName,
    &JexPortalEntity::extension,    &JexPortalEntity::emailAddress,
    &JexPortalEntity::tenant,       &JexPortalEntity::description,
    &JexPortalEntity::roomUrl,      &JexPortalEntity::roomPin,
    &JexPortalEntity::thumbnailPhoto, &JexPortalEntity::title,
    &JexPortalEntity::department,   &JexPortalEntity::phone1,
    &JexPortalEntity::phone2,       &JexPortalEntity::phone3,
    &JexPortalEntity::roomType,     &JexPortalEntity::ownerName,
};
constexpr size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

void DestructTexts(JexPortalEntity* e, size_t count) {
  while (count > 0) JexStringDestruct(&(e->*kTexts[--count]));
}

// Scalars as after construction; texts untouched.
void SetDefaultScalars(JexPortalEntity* e) {
  e->hasParticipantId = false;
  e->entityType = JEX_PORTALENTITY_TYPE_MEMBER;
  e->language = 0;
  e->memberStatus = 0;
  e->memberMode = 0;
  e->canCallDirect = e->canJoinMeeting = e->canRecordMeeting = false;
  e->roomStatus = 1;
  e->hasRoomUrl = false;
  e->isLocked = true;
  e->hasPin = e->hasModeratorPin = false;
  e->canControl = e->audio = e->video = e->appshare = false;
  e->isInMyContacts = e->handRaised = false;
  e->thumbnailUpdateTime = 0;
}

JexPortalEntity* Fail(JexPortalEntity* e) {
  JexPortalEntityDestruct(e);
  JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "JexPortalEntityConstruct: %s",
                "ConstructInternal failed");
  return nullptr;
}

bool SetText(JexString* to, const JexString* from) {
  if (from == nullptr) return true;
  return JexStringAssign(to, from) != nullptr;
}

bool SetCText(JexString* to, const char* from) {
  return JexStringAssignCStr(to, from != nullptr ? from : "") != nullptr;
}

uint32_t InRange(const uint32_t* value, uint32_t last) {
  return value != nullptr && *value <= last ? *value : 0u;
}

bool Flag(const bool* value) { return value != nullptr && *value; }

int64_t ThumbnailTime(const JexString* text) {
  if (text == nullptr) return 0;
  int64_t t = 0;
  if (!JexDateTimeConstructFromCStr(text->text, &t)) return INT64_MAX;
  return t;
}

// The entity and entity-details records have the same members; Ops names
// the accessors of one of them.
template <typename H, typename Ops>
JexPortalEntity* FromEntityLike(JexPortalEntity* e, const H* soap, JexAllocator* allocator) {
  if (e == nullptr || soap == nullptr || soap->object == nullptr) return nullptr;
  if (JexPortalEntityConstructDefault(e, allocator) == nullptr) return nullptr;
  const JexString* participant = Ops::ParticipantID(soap);
  e->hasParticipantId = participant != nullptr;
  bool ok = SetText(&e->entityId, Ops::EntityID(soap)) && SetText(&e->participantId, participant) &&
            SetText(&e->displayName, Ops::DisplayName(soap)) &&
            SetText(&e->extension, Ops::Extension(soap)) &&
            SetText(&e->description, Ops::Description(soap)) &&
            SetText(&e->ownerId, Ops::OwnerID(soap)) && SetText(&e->tenant, Ops::Tenant(soap)) &&
            SetText(&e->emailAddress, Ops::EmailAddress(soap)) &&
            SetText(&e->title, Ops::Title(soap)) && SetText(&e->department, Ops::Department(soap)) &&
            SetText(&e->phone1, Ops::Phone1(soap)) && SetText(&e->phone2, Ops::Phone2(soap)) &&
            SetText(&e->phone3, Ops::Phone3(soap));
  if (!ok) return Fail(e);
  e->entityType = InRange(Ops::EntityType(soap), 2);
  e->language = InRange(Ops::Language(soap), 14);
  e->memberStatus = InRange(Ops::MemberStatus(soap), 9);
  e->memberMode = InRange(Ops::MemberMode(soap), 2);
  e->roomStatus = InRange(Ops::RoomStatus(soap), 2);
  e->canCallDirect = Flag(Ops::CanCallDirect(soap));
  e->canJoinMeeting = Flag(Ops::CanJoinMeeting(soap));
  e->canRecordMeeting = Flag(Ops::CanRecordMeeting(soap));
  e->canControl = Flag(Ops::CanControl(soap));
  e->audio = Flag(Ops::Audio(soap));
  e->video = Flag(Ops::Video(soap));
  e->appshare = Flag(Ops::Appshare(soap));
  e->isInMyContacts = Flag(Ops::IsInMyContacts(soap));
  const JexPortalUserProtocolRoomMode* mode = Ops::RoomMode(soap);
  if (mode != nullptr && mode->object != nullptr) {
    const JexString* url = JexPortalUserProtocolRoomModeGetRoomURL(mode);
    e->hasRoomUrl = url != nullptr;
    e->isLocked = Flag(JexPortalUserProtocolRoomModeGetIsLocked(mode));
    e->hasPin = Flag(JexPortalUserProtocolRoomModeGetHasPIN(mode));
    e->hasModeratorPin = Flag(JexPortalUserProtocolRoomModeGetHasModeratorPIN(mode));
    if (!SetText(&e->roomUrl, url)) return Fail(e);
    if (e->hasPin && !SetText(&e->roomPin, JexPortalUserProtocolRoomModeGetRoomPIN(mode)))
      return Fail(e);
  }
  e->thumbnailUpdateTime = ThumbnailTime(Ops::ThumbnailUpdateTime(soap));
  return e;
}

#define JEX_ENTITY_OPS(Ops, Prefix, Handle)                                                    \
  struct Ops {                                                                                 \
    static const JexString* EntityID(const Handle* h) { return Prefix##GetEntityID(h); }       \
    static const JexString* ParticipantID(const Handle* h) {                                   \
      return Prefix##GetParticipantID(h);                                                      \
    }                                                                                          \
    static const uint32_t* EntityType(const Handle* h) { return Prefix##GetEntityType(h); }    \
    static const JexString* OwnerID(const Handle* h) { return Prefix##GetOwnerID(h); }         \
    static const JexString* DisplayName(const Handle* h) { return Prefix##GetDisplayName(h); } \
    static const JexString* Extension(const Handle* h) { return Prefix##GetExtension(h); }     \
    static const JexString* EmailAddress(const Handle* h) {                                    \
      return Prefix##GetEmailAddress(h);                                                       \
    }                                                                                          \
    static const JexString* Tenant(const Handle* h) { return Prefix##GetTenant(h); }           \
    static const JexString* Description(const Handle* h) { return Prefix##GetDescription(h); } \
    static const uint32_t* Language(const Handle* h) { return Prefix##GetLanguage(h); }        \
    static const uint32_t* MemberStatus(const Handle* h) { return Prefix##GetMemberStatus(h); } \
    static const uint32_t* MemberMode(const Handle* h) { return Prefix##GetMemberMode(h); }    \
    static const bool* CanCallDirect(const Handle* h) { return Prefix##GetCanCallDirect(h); }  \
    static const bool* CanJoinMeeting(const Handle* h) { return Prefix##GetCanJoinMeeting(h); } \
    static const bool* CanRecordMeeting(const Handle* h) {                                     \
      return Prefix##GetCanRecordMeeting(h);                                                   \
    }                                                                                          \
    static const bool* IsInMyContacts(const Handle* h) { return Prefix##GetIsInMyContacts(h); } \
    static const uint32_t* RoomStatus(const Handle* h) { return Prefix##GetRoomStatus(h); }    \
    static const JexPortalUserProtocolRoomMode* RoomMode(const Handle* h) {                    \
      return Prefix##GetRoomMode(h);                                                           \
    }                                                                                          \
    static const bool* CanControl(const Handle* h) { return Prefix##GetCanControl(h); }        \
    static const bool* Audio(const Handle* h) { return Prefix##GetAudio(h); }                  \
    static const bool* Video(const Handle* h) { return Prefix##GetVideo(h); }                  \
    static const bool* Appshare(const Handle* h) { return Prefix##GetAppshare(h); }            \
    static const JexString* Phone1(const Handle* h) { return Prefix##GetPhone1(h); }           \
    static const JexString* Phone2(const Handle* h) { return Prefix##GetPhone2(h); }           \
    static const JexString* Phone3(const Handle* h) { return Prefix##GetPhone3(h); }           \
    static const JexString* Department(const Handle* h) { return Prefix##GetDepartment(h); }   \
    static const JexString* Title(const Handle* h) { return Prefix##GetTitle(h); }             \
    static const JexString* ThumbnailUpdateTime(const Handle* h) {                             \
      return Prefix##GetThumbnailUpdateTime(h);                                                \
    }                                                                                          \
  }

JEX_ENTITY_OPS(EntityOps, JexPortalUserProtocolEntity, JexPortalUserProtocolEntity);
JEX_ENTITY_OPS(DetailsOps, JexPortalUserProtocolEntityDetails,
               JexPortalUserProtocolEntityDetails);

struct PortalEntityElementOps : JexElementOpsBase {
  using Type = JexPortalEntity;
  static bool Copy(JexPortalEntity* to, const JexPortalEntity* from) {
    return JexPortalEntityConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexPortalEntity* to, const JexPortalEntity* from) {
    return JexPortalEntityAssign(to, from) != nullptr;
  }
  static void Destruct(JexPortalEntity* x) { JexPortalEntityDestruct(x); }
};
using EntityVector = jexcontainers::Vector<PortalEntityElementOps>;

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly n digits at *p.
bool Digits(const char** p, int n, int64_t* value) {
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    char c = (*p)[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *p += n;
  *value = v;
  return true;
}

}  // namespace

bool JexDateTimeConstructFromCStr(const char* text, int64_t* nanoseconds) {
  if (text == nullptr || nanoseconds == nullptr) return false;
  const char* p = text;
  int64_t year, month, day, hour, minute, second;
  if (!Digits(&p, 4, &year) || *p++ != '-' || !Digits(&p, 2, &month) || *p++ != '-' ||
      !Digits(&p, 2, &day))
    return false;
  if (*p != 'T' && *p != ' ') return false;
  ++p;
  if (!Digits(&p, 2, &hour) || *p++ != ':' || !Digits(&p, 2, &minute) || *p++ != ':' ||
      !Digits(&p, 2, &second))
    return false;
  int64_t fraction = 0;
  if (*p == '.') {
    ++p;
    int n = 0;
    while (p[n] >= '0' && p[n] <= '9') ++n;
    if (n == 0 || n > 9 || !Digits(&p, n, &fraction)) return false;
    for (int i = n; i < 9; ++i) fraction *= 10;
  }
  int64_t offsetSeconds = 0;
  if (*p == 'Z') {
    ++p;
  } else if (*p == '+' || *p == '-') {
    const int64_t sign = *p++ == '-' ? -1 : 1;
    int64_t oh, om = 0;
    if (!Digits(&p, 2, &oh)) return false;
    if (*p == ':') ++p;
    if (*p != '\0' && !Digits(&p, 2, &om)) return false;
    if (oh > 23 || om > 59) return false;
    offsetSeconds = sign * (oh * 3600 + om * 60);
  } else {
    return false;
  }
  if (*p != '\0') return false;
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const int64_t monthDays = kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day > monthDays || hour > 23 || minute > 59 || second > 60) return false;
  // Years 0..9999 keep the product well inside 64 bits.
  const int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                          second - offsetSeconds;
  *nanoseconds = seconds * 1000000000 + fraction;
  return true;
}

JexPortalEntity* JexPortalEntityConstructDefault(JexPortalEntity* entity,
                                                 JexAllocator* allocator) {
  if (entity == nullptr || allocator == nullptr) return nullptr;
  for (size_t i = 0; i < kTextCount; ++i) {
    if (JexStringConstructDefault(&(entity->*kTexts[i]), allocator) == nullptr) {
      DestructTexts(entity, i);
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "JexPortalEntityConstruct: %s",
                    "ConstructInternal failed");
      return nullptr;
    }
  }
  SetDefaultScalars(entity);
  entity->allocator = allocator;
  return entity;
}

JexPortalEntity* JexPortalEntityConstruct(JexPortalEntity* entity, const char* entityId,
                                          uint32_t entityType, const char* extension,
                                          const char* displayName, JexAllocator* allocator) {
  if (JexPortalEntityConstructDefault(entity, allocator) == nullptr) return nullptr;
  entity->entityType = entityType <= 2 ? entityType : 0u;
  if (!SetCText(&entity->entityId, entityId) || !SetCText(&entity->extension, extension) ||
      !SetCText(&entity->displayName, displayName))
    return Fail(entity);
  return entity;
}

JexPortalEntity* JexPortalEntityConstructFromTypeName(JexPortalEntity* entity,
                                                      const char* entityId, const char* typeName,
                                                      const char* extension,
                                                      const char* displayName,
                                                      JexAllocator* allocator) {
  uint32_t type = JEX_PORTALENTITY_TYPE_MEMBER;
  if (typeName != nullptr && strcasecmp(typeName, "legacy") == 0)
    type = JEX_PORTALENTITY_TYPE_LEGACY;
  else if (typeName != nullptr && strcasecmp(typeName, "room") == 0)
    type = JEX_PORTALENTITY_TYPE_ROOM;
  return JexPortalEntityConstruct(entity, entityId, type, extension, displayName, allocator);
}

JexPortalEntity* JexPortalEntityConstructCopy(JexPortalEntity* entity,
                                              const JexPortalEntity* other) {
  if (entity == nullptr || other == nullptr) return nullptr;
  // Scalars first (bytewise), then the texts one by one over them.
  memcpy((void*)entity, (const void*)other, sizeof(*entity));
  for (size_t i = 0; i < kTextCount; ++i) {
    if (JexStringConstructCopy(&(entity->*kTexts[i]), &(other->*kTexts[i])) == nullptr) {
      DestructTexts(entity, i);
      return nullptr;
    }
  }
  return entity;
}

JexPortalEntity* JexPortalEntityAssign(JexPortalEntity* entity, const JexPortalEntity* other) {
  if (entity == nullptr || other == nullptr) return nullptr;
  if (entity == other) return entity;
  // Record order: each text, with the scalars that precede it set first.
  entity->hasParticipantId = other->hasParticipantId;
  for (size_t i = 0; i < kTextCount; ++i) {
    if (JexStringAssign(&(entity->*kTexts[i]), &(other->*kTexts[i])) == nullptr) return nullptr;
    if (kTexts[i] == &JexPortalEntity::participantId) entity->entityType = other->entityType;
    if (kTexts[i] == &JexPortalEntity::description) {
      entity->language = other->language;
      entity->memberStatus = other->memberStatus;
      entity->memberMode = other->memberMode;
      entity->canCallDirect = other->canCallDirect;
      entity->canJoinMeeting = other->canJoinMeeting;
      entity->canRecordMeeting = other->canRecordMeeting;
      entity->roomStatus = other->roomStatus;
      entity->hasRoomUrl = other->hasRoomUrl;
    }
    if (kTexts[i] == &JexPortalEntity::roomUrl) {
      entity->isLocked = other->isLocked;
      entity->hasPin = other->hasPin;
    }
    if (kTexts[i] == &JexPortalEntity::roomPin) {
      entity->hasModeratorPin = other->hasModeratorPin;
      entity->canControl = other->canControl;
      entity->audio = other->audio;
      entity->video = other->video;
      entity->appshare = other->appshare;
      entity->isInMyContacts = other->isInMyContacts;
      entity->handRaised = other->handRaised;
      entity->thumbnailUpdateTime = other->thumbnailUpdateTime;
    }
  }
  return entity;
}

void JexPortalEntityDestruct(JexPortalEntity* entity) {
  if (entity == nullptr) return;
  DestructTexts(entity, kTextCount);
}

void JexPortalEntitySetIsInMyContacts(JexPortalEntity* entity, bool isInMyContacts) {
  if (entity != nullptr) entity->isInMyContacts = isInMyContacts;
}

void JexPortalEntitySetMemberStatus(JexPortalEntity* entity,
                                    JexPortalUserProtocolMemberStatus soapMemberStatus) {
  if (entity != nullptr) entity->memberStatus = InRange(&soapMemberStatus, 9);
}

JexPortalEntity* JexPortalEntityConstructFromEntity(JexPortalEntity* entity,
                                                    const JexPortalUserProtocolEntity* soap,
                                                    JexAllocator* allocator) {
  return FromEntityLike<JexPortalUserProtocolEntity, EntityOps>(entity, soap, allocator);
}

JexPortalEntity* JexPortalEntityConstructFromEntityDetails(
    JexPortalEntity* entity, const JexPortalUserProtocolEntityDetails* soap,
    JexAllocator* allocator) {
  if (FromEntityLike<JexPortalUserProtocolEntityDetails, DetailsOps>(entity, soap, allocator) ==
      nullptr)
    return nullptr;
  const JexString* photo = JexPortalUserProtocolEntityDetailsGetThumbnailPhoto(soap);
  if (photo != nullptr) {
    if (JexStringAssignCStr(&entity->thumbnailPhoto, "data:image/jpeg;base64,") == nullptr ||
        JexStringAppend(&entity->thumbnailPhoto, photo) == nullptr)
      return Fail(entity);
  }
  return entity;
}

JexPortalEntity* JexPortalEntityConstructFromLectureModeParticipant(
    JexPortalEntity* entity, const JexPortalUserProtocolLectureModeParticipant* soap,
    JexAllocator* allocator) {
  if (entity == nullptr || soap == nullptr || soap->object == nullptr) return nullptr;
  if (JexPortalEntityConstructDefault(entity, allocator) == nullptr) return nullptr;
  entity->hasParticipantId = true;
  if (!SetText(&entity->entityId, JexPortalUserProtocolLectureModeParticipantGetEntityID(soap)) ||
      !SetText(&entity->participantId,
               JexPortalUserProtocolLectureModeParticipantGetParticipantID(soap)) ||
      !SetText(&entity->displayName,
               JexPortalUserProtocolLectureModeParticipantGetDisplayName(soap)) ||
      !SetText(&entity->extension, JexPortalUserProtocolLectureModeParticipantGetExtension(soap)))
    return Fail(entity);
  entity->entityType = InRange(JexPortalUserProtocolLectureModeParticipantGetEntityType(soap), 2);
  entity->audio = Flag(JexPortalUserProtocolLectureModeParticipantGetAudio(soap));
  entity->video = Flag(JexPortalUserProtocolLectureModeParticipantGetVideo(soap));
  entity->appshare = Flag(JexPortalUserProtocolLectureModeParticipantGetAppshare(soap));
  entity->handRaised = Flag(JexPortalUserProtocolLectureModeParticipantGetHandRaised(soap));
  return entity;
}

JexPortalEntity* JexPortalEntityConstructFromMember(JexPortalEntity* entity,
                                                    const JexPortalUserProtocolMember* soap,
                                                    JexAllocator* allocator) {
  if (entity == nullptr || soap == nullptr || soap->object == nullptr) return nullptr;
  if (JexPortalEntityConstructDefault(entity, allocator) == nullptr) return nullptr;
  entity->roomStatus = 0;
  entity->isLocked = false;
  if (!SetText(&entity->entityId, JexPortalUserProtocolMemberGetEntityID(soap)) ||
      !SetText(&entity->displayName, JexPortalUserProtocolMemberGetName(soap)) ||
      !SetText(&entity->description, JexPortalUserProtocolMemberGetDescription(soap)) ||
      !SetText(&entity->emailAddress, JexPortalUserProtocolMemberGetEmail(soap)) ||
      !SetText(&entity->title, JexPortalUserProtocolMemberGetTitle(soap)) ||
      !SetText(&entity->department, JexPortalUserProtocolMemberGetDepartment(soap)) ||
      !SetText(&entity->phone1, JexPortalUserProtocolMemberGetPhone1(soap)) ||
      !SetText(&entity->phone2, JexPortalUserProtocolMemberGetPhone2(soap)) ||
      !SetText(&entity->phone3, JexPortalUserProtocolMemberGetPhone3(soap)))
    return Fail(entity);
  entity->memberStatus = InRange(JexPortalUserProtocolMemberGetMemberStatus(soap), 9);
  entity->isInMyContacts = Flag(JexPortalUserProtocolMemberGetIsInMyContacts(soap));
  entity->thumbnailUpdateTime =
      ThumbnailTime(JexPortalUserProtocolMemberGetThumbnailUpdateTime(soap));
  return entity;
}

JexPortalEntity* JexPortalEntityConstructFromRoom(JexPortalEntity* entity,
                                                  const JexPortalUserProtocolRoom* soap,
                                                  JexAllocator* allocator) {
  if (entity == nullptr || soap == nullptr || soap->object == nullptr) return nullptr;
  if (JexPortalEntityConstructDefault(entity, allocator) == nullptr) return nullptr;
  entity->entityType = JEX_PORTALENTITY_TYPE_ROOM;
  entity->roomStatus = 0;
  if (!SetText(&entity->entityId, JexPortalUserProtocolRoomGetEntityID(soap)) ||
      !SetText(&entity->displayName, JexPortalUserProtocolRoomGetDisplayName(soap)) ||
      !SetText(&entity->extension, JexPortalUserProtocolRoomGetExtension(soap)) ||
      !SetText(&entity->description, JexPortalUserProtocolRoomGetDescription(soap)) ||
      !SetText(&entity->ownerId, JexPortalUserProtocolRoomGetOwnerEntityID(soap)) ||
      !SetText(&entity->roomType, JexPortalUserProtocolRoomGetType(soap)) ||
      !SetText(&entity->ownerName, JexPortalUserProtocolRoomGetOwnerName(soap)))
    return Fail(entity);
  entity->isLocked = Flag(JexPortalUserProtocolRoomGetLocked(soap));
  entity->hasPin = Flag(JexPortalUserProtocolRoomGetPinned(soap));
  entity->isInMyContacts = Flag(JexPortalUserProtocolRoomGetIsInMyContacts(soap));
  return entity;
}

JexVector<JexPortalEntity>* JexVectorPortalEntityConstruct(JexVector<JexPortalEntity>* x,
                                                          JexAllocator* allocator) {
  return EntityVector::ConstructDefault(x, allocator);
}

void JexVectorPortalEntityDestruct(JexVector<JexPortalEntity>* x) { EntityVector::Destruct(x); }

bool JexPortalEntityVectorAppend(JexVector<JexPortalEntity>* x, const JexPortalEntity* entity) {
  if (x == nullptr || entity == nullptr) return false;
  return EntityVector::PushBack(x, entity);
}

bool JexVectorPortalEntityReserve(JexVector<JexPortalEntity>* x, JexSizeT n) {
  return x != nullptr && EntityVector::Reserve(x, n);
}

bool JexPortalEntityVectorAppendMove_(JexVector<JexPortalEntity>* x, JexPortalEntity* entity) {
  if (x == nullptr || entity == nullptr) return false;
  const JexSizeT size = JexVectorGetSize(x);
  if (size == JexVectorGetCapacity(x) && !EntityVector::Reserve(x, size != 0 ? 2 * size : 2))
    return false;
  // The record's texts own heap blocks or the shared empty text, never
  // their own storage: moving it is a copy of its bytes.
  memcpy((void*)x->end, (const void*)entity, sizeof(*entity));
  ++x->end;
  return true;
}

#undef JEX_ENTITY_OPS
