// JexPortalEntity: the session's record of a portal member, room or legacy
// endpoint, built from the user service's entity, entity-details, member,
// room and lecture-mode-participant records. Plain data; every text comes
// from the record's allocator.
#ifndef JEX_PORTAL_JEXPORTALENTITY_H
#define JEX_PORTAL_JEXPORTALENTITY_H

#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

#define JEX_PORTALENTITY_TYPE_MEMBER 0u
#define JEX_PORTALENTITY_TYPE_ROOM 1u
#define JEX_PORTALENTITY_TYPE_LEGACY 2u

struct JexPortalEntity {
  JexString entityId;
  bool hasParticipantId;
  JexString participantId;  // empty when absent
  uint32_t entityType;      // 0 member, 1 room, 2 legacy
  JexString ownerId;
  JexString displayName;
  JexString extension;
  JexString emailAddress;
  JexString tenant;
  JexString description;
  uint32_t language;      // 0 en .. 14 tr
  uint32_t memberStatus;  // 0 Offline .. 9 AlertCancelled
  uint32_t memberMode;    // 0 Available, 1 Away, 2 DoNotDisturb
  bool canCallDirect;
  bool canJoinMeeting;
  bool canRecordMeeting;
  uint32_t roomStatus;  // 0 Empty, 1 Full, 2 Occupied
  bool hasRoomUrl;
  JexString roomUrl;
  bool isLocked;
  bool hasPin;
  JexString roomPin;  // only when hasPin
  bool hasModeratorPin;
  bool canControl;
  bool audio;
  bool video;
  bool appshare;
  bool isInMyContacts;
  bool handRaised;  // lecture-mode participants only
  // Nanoseconds since 1970-01-01 00:00 UTC; 0 when absent, INT64_MAX when
  // the portal's text does not read as a date.
  int64_t thumbnailUpdateTime;
  JexString thumbnailPhoto;  // "data:image/jpeg;base64,..." or empty
  JexString title;
  JexString department;
  JexString phone1;
  JexString phone2;
  JexString phone3;
  JexString roomType;   // rooms from a search
  JexString ownerName;  // rooms from a search
  JexAllocator* allocator;
};

// Every text empty, a member, every flag false but isLocked, roomStatus 1,
// times and other enumerations 0. Null (nothing left) when a text cannot be
// built.
JexPortalEntity* JexPortalEntityConstructDefault(JexPortalEntity* entity, JexAllocator* allocator);
// The default record with the four values (null texts read as empty).
JexPortalEntity* JexPortalEntityConstruct(JexPortalEntity* entity, const char* entityId,
                                          uint32_t entityType, const char* extension,
                                          const char* displayName, JexAllocator* allocator);
// As JexPortalEntityConstruct with the type given by name: "legacy" and
// "room" (any case) are those, anything else a member.
JexPortalEntity* JexPortalEntityConstructFromTypeName(JexPortalEntity* entity,
                                                      const char* entityId, const char* typeName,
                                                      const char* extension,
                                                      const char* displayName,
                                                      JexAllocator* allocator);
// Member-by-member copy with other's allocator; null and nothing left on
// failure.
JexPortalEntity* JexPortalEntityConstructCopy(JexPortalEntity* entity,
                                              const JexPortalEntity* other);
// Member-by-member assignment in record order; null at the first text that
// cannot be assigned (the members before it changed, the rest as they were).
JexPortalEntity* JexPortalEntityAssign(JexPortalEntity* entity, const JexPortalEntity* other);
void JexPortalEntityDestruct(JexPortalEntity* entity);
void JexPortalEntitySetIsInMyContacts(JexPortalEntity* entity, bool isInMyContacts);
// Sets the status from the user service's value; a value out of range is 0.
void JexPortalEntitySetMemberStatus(JexPortalEntity* entity,
                                    JexPortalUserProtocolMemberStatus soapMemberStatus);

// Conversions from the user service's records: null (nothing left) when a
// text cannot be built or the record is empty.
JexPortalEntity* JexPortalEntityConstructFromEntity(JexPortalEntity* entity,
                                                    const JexPortalUserProtocolEntity* soap,
                                                    JexAllocator* allocator);
JexPortalEntity* JexPortalEntityConstructFromEntityDetails(
    JexPortalEntity* entity, const JexPortalUserProtocolEntityDetails* soap,
    JexAllocator* allocator);
JexPortalEntity* JexPortalEntityConstructFromLectureModeParticipant(
    JexPortalEntity* entity, const JexPortalUserProtocolLectureModeParticipant* soap,
    JexAllocator* allocator);
JexPortalEntity* JexPortalEntityConstructFromMember(JexPortalEntity* entity,
                                                    const JexPortalUserProtocolMember* soap,
                                                    JexAllocator* allocator);
JexPortalEntity* JexPortalEntityConstructFromRoom(JexPortalEntity* entity,
                                                  const JexPortalUserProtocolRoom* soap,
                                                  JexAllocator* allocator);

// Vectors of entities: an append copies (capacity doubled, 2 when empty)
// and is false with the vector unchanged when the copy or growth fails.
JexVector<JexPortalEntity>* JexVectorPortalEntityConstruct(JexVector<JexPortalEntity>* x,
                                                          JexAllocator* allocator);
void JexVectorPortalEntityDestruct(JexVector<JexPortalEntity>* x);
bool JexPortalEntityVectorAppend(JexVector<JexPortalEntity>* x, const JexPortalEntity* entity);
// Room for n entities in all; false with the vector unchanged on failure.
bool JexVectorPortalEntityReserve(JexVector<JexPortalEntity>* x, JexSizeT n);
// Moves entity into the vector (grown as by the append): true, and entity
// now belongs to the vector (the caller must not destruct it); false with
// nothing changed, entity still the caller's.
bool JexPortalEntityVectorAppendMove_(JexVector<JexPortalEntity>* x, JexPortalEntity* entity);

// Reads an XML date-time: year-month-day, 'T' or a blank, hours:minutes:
// seconds, an optional fraction of up to 9 digits, then 'Z' or a zone
// offset (+hh:mm, -hh:mm, +hhmm or +hh), which is applied. *nanoseconds is
// the instant since 1970-01-01 00:00 UTC. False, *nanoseconds untouched,
// for any other text or a field out of range.
bool JexDateTimeConstructFromCStr(const char* text, int64_t* nanoseconds);

#endif  // JEX_PORTAL_JEXPORTALENTITY_H
