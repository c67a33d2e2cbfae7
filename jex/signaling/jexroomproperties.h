// Room properties: the one record in which every path describes a
// conference room (its texts and flags, members with their clearances, four
// room secrets, the schedule of a scheduled room and the per-user media
// profiles), with a change mask that names the fields a change request
// sets.
//
// A record built to request a change carries only the bits of the fields it
// sets; JexRoomPropertiesUpdate copies exactly those into another record.
// Room passwords are kept only as the derived keys of the secrets: a new
// password entered by the user is derived on the spot
// (JexRoomPropertiesSetPassword) and its text is never stored. The records
// hold no lock; the room object and the portal membership guard theirs.
#ifndef JEX_SIGNALING_JEXROOMPROPERTIES_H
#define JEX_SIGNALING_JEXROOMPROPERTIES_H

#include "jex/os/jexallocator.h"
#include "jex/signaling/jexroomsecret.h"
#include "jex/utils/jexbitset.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Clearances and room types

typedef enum JexRoomClearance {
  JEX_ROOMCLEARANCE_OUTCAST = 0,
  JEX_ROOMCLEARANCE_NONMEMBER = 1,  // not in the member list; never stored
  JEX_ROOMCLEARANCE_MEMBER = 2,
  JEX_ROOMCLEARANCE_MODERATOR = 3,
  JEX_ROOMCLEARANCE_ADMIN = 4,
  JEX_ROOMCLEARANCE_OWNER = 5,
} JexRoomClearance;

// The constant's name; "Unknown" for any other value.
const char* JexRoomClearanceGetName(JexRoomClearance clearance);

typedef enum JexRoomType {
  JEX_ROOMTYPE_DEFAULT = 0,
  JEX_ROOMTYPE_CONVERSATION = 1,
  JEX_ROOMTYPE_TOPIC = 2,
  JEX_ROOMTYPE_SCHEDULED = 3,
  JEX_ROOMTYPE_TESTCALL = 4,
  JEX_ROOMTYPE_PERSONAL = 5,
  JEX_ROOMTYPE_LEGACY = 6,
} JexRoomType;

// Matches "DEFAULT" ... "LEGACY" without regard to ASCII case; false (out
// untouched) for any other text.
bool JexRoomTypeFromString(const char* text, JexRoomType* out);
// The upper-case text; "DEFAULT" for a value out of range.
const char* JexRoomTypeGetName(JexRoomType type);

// Participant profiles

// Settings of a profile entry.
#define JEX_PARTICIPANTPROFILE_ENABLED 0
#define JEX_PARTICIPANTPROFILE_DISABLED 1
#define JEX_PARTICIPANTPROFILE_NOTSET 2
// One setting per source type, indexed by the type's value.
#define JEX_PARTICIPANTPROFILE_SOURCE_COUNT 6

typedef struct JexParticipantProfile {
  int32_t sources[JEX_PARTICIPANTPROFILE_SOURCE_COUNT];
  int32_t chat;
  JexAllocator* allocator;
} JexParticipantProfile;

// The six source settings 2 (not set); chat 2.
JexParticipantProfile* JexParticipantProfileConstructDefault(JexParticipantProfile* profile,
                                                             JexAllocator* allocator);

typedef struct JexParticipantProfileEntry {
  JexString userId;
  int32_t sources[JEX_PARTICIPANTPROFILE_SOURCE_COUNT];
  int32_t chat;
  JexAllocator* allocator;
} JexParticipantProfileEntry;

JexParticipantProfileEntry* JexParticipantProfileEntryConstructCopy(
    JexParticipantProfileEntry* entry, const JexParticipantProfileEntry* other);
JexParticipantProfileEntry* JexParticipantProfileEntryAssign(JexParticipantProfileEntry* entry,
                                                             const JexParticipantProfileEntry* other);
void JexParticipantProfileEntryDestruct(JexParticipantProfileEntry* entry);

// User id -> entry whose userId equals the key.
typedef JexUnorderedMap<JexString, JexParticipantProfileEntry> JexParticipantProfileMap;
// User id -> clearance (never JEX_ROOMCLEARANCE_NONMEMBER).
typedef JexUnorderedMap<JexString, JexRoomClearance> JexRoomClearanceMap;

// Bucket count: the first prime-table entry not below the hint (2 below 3).
JexParticipantProfileMap* JexParticipantProfileMapConstruct(JexParticipantProfileMap* map,
                                                            uint64_t (*hash)(const JexString*),
                                                            JexSizeT bucketHint,
                                                            JexAllocator* bucketAllocator,
                                                            JexAllocator* nodeAllocator);
JexParticipantProfileMap* JexParticipantProfileMapConstructCopy(JexParticipantProfileMap* map,
                                                                const JexParticipantProfileMap* other);
// Null when out of memory; the map then holds part of the other's entries.
JexParticipantProfileMap* JexParticipantProfileMapAssign(JexParticipantProfileMap* map,
                                                         const JexParticipantProfileMap* other);
void JexParticipantProfileMapDestruct(JexParticipantProfileMap* map);
bool JexParticipantProfileMapRehash(JexParticipantProfileMap* map, JexSizeT count);

JexRoomClearanceMap* JexRoomClearanceMapConstruct(JexRoomClearanceMap* map,
                                                  uint64_t (*hash)(const JexString*),
                                                  JexSizeT bucketHint, JexAllocator* bucketAllocator,
                                                  JexAllocator* nodeAllocator);
JexRoomClearanceMap* JexRoomClearanceMapConstructCopy(JexRoomClearanceMap* map,
                                                      const JexRoomClearanceMap* other);
// Null when out of memory; the map then holds part of the other's entries.
JexRoomClearanceMap* JexRoomClearanceMapAssign(JexRoomClearanceMap* map,
                                               const JexRoomClearanceMap* other);
void JexRoomClearanceMapDestruct(JexRoomClearanceMap* map);
bool JexRoomClearanceMapRehash(JexRoomClearanceMap* map, JexSizeT count);

typedef struct JexRoomParticipantProfiles {
  JexParticipantProfile defaultProfile;  // users without an entry; all seven settings 2 when new
  JexParticipantProfileMap profiles;     // per-user entries
  JexAllocator* allocator;
} JexRoomParticipantProfiles;

JexRoomParticipantProfiles* JexRoomParticipantProfilesConstruct(JexRoomParticipantProfiles* profiles,
                                                                JexAllocator* allocator);
JexRoomParticipantProfiles* JexRoomParticipantProfilesConstructCopy(
    JexRoomParticipantProfiles* profiles, const JexRoomParticipantProfiles* other);
JexRoomParticipantProfiles* JexRoomParticipantProfilesAssign(JexRoomParticipantProfiles* profiles,
                                                             const JexRoomParticipantProfiles* other);
void JexRoomParticipantProfilesDestruct(JexRoomParticipantProfiles* profiles);
// A known user gets the six settings and keeps chat; a new one gets the six
// settings and chat. False when out of memory.
bool JexRoomParticipantProfilesSetProfile(JexRoomParticipantProfiles* profiles,
                                          const JexString* userId, const int32_t sources[6],
                                          int32_t chat);
// A new entry gets six settings of 2 and the value.
bool JexRoomParticipantProfilesSetChat(JexRoomParticipantProfiles* profiles, const JexString* userId,
                                       int32_t value);
// Index 0 to 5 (the source type's value; false otherwise); a new entry gets
// 2 everywhere else.
bool JexRoomParticipantProfilesSetSource(JexRoomParticipantProfiles* profiles,
                                         const JexString* userId, int index, int32_t value);
// Append the ids of the users whose setting equals the value, in node
// order; false when out of memory.
bool JexRoomParticipantProfilesGetUsersWithSource(const JexRoomParticipantProfiles* profiles,
                                                  int index, int32_t value, JexVector<JexString>* out);
bool JexRoomParticipantProfilesGetUsersWithChat(const JexRoomParticipantProfiles* profiles,
                                                int32_t value, JexVector<JexString>* out);
// Appends a copy of every entry in node order; false when out of memory.
bool JexRoomParticipantProfilesGetEntries(const JexRoomParticipantProfiles* profiles,
                                          JexVector<JexParticipantProfileEntry>* out);

bool JexVectorParticipantProfileEntryReserve(JexVector<JexParticipantProfileEntry>* vector,
                                             JexSizeT capacity);
void JexVectorParticipantProfileEntryDestruct(JexVector<JexParticipantProfileEntry>* vector);

// Schedule of a scheduled room: the recurrence texts as received.

typedef struct JexRoomSchedule {
  JexString eventId;
  JexString startTime;
  JexString endTime;
  JexString duration;
  JexString frequency;
  JexString interval;
  JexString count;
  JexString until;
  JexString byDay;
  JexString byMonthDay;
  JexString byMonth;
  JexString byYearDay;
  JexString byWeekNum;
  JexString bySetPos;
  JexString weekStartDay;
} JexRoomSchedule;

JexRoomSchedule* JexRoomScheduleConstruct(JexRoomSchedule* schedule, JexAllocator* allocator);
JexRoomSchedule* JexRoomScheduleConstructCopy(JexRoomSchedule* schedule, const JexRoomSchedule* other);
// Null when out of memory; the fields before the failing one are assigned.
JexRoomSchedule* JexRoomScheduleAssign(JexRoomSchedule* schedule, const JexRoomSchedule* other);
void JexRoomScheduleDestruct(JexRoomSchedule* schedule);

// Room properties

// Bits of the change mask.
enum {
  JEX_ROOMPROPERTIES_NAME = 0,
  JEX_ROOMPROPERTIES_DESCRIPTION = 1,
  JEX_ROOMPROPERTIES_LANGUAGE = 2,
  JEX_ROOMPROPERTIES_MEMBERS = 3,
  JEX_ROOMPROPERTIES_MEMBERSONLY = 4,
  JEX_ROOMPROPERTIES_ALLOWVISITOR = 5,
  JEX_ROOMPROPERTIES_PERSISTENT = 6,
  JEX_ROOMPROPERTIES_MODERATED = 7,
  JEX_ROOMPROPERTIES_PUBLIC = 8,
  JEX_ROOMPROPERTIES_WHOISRESTRICTED = 9,
  JEX_ROOMPROPERTIES_ALLOWPRIVATEMESSAGES = 10,
  JEX_ROOMPROPERTIES_ALLOWINVITES = 11,
  JEX_ROOMPROPERTIES_ALLOWSUBJECTCHANGE = 12,
  JEX_ROOMPROPERTIES_LOGGINGENABLED = 13,
  JEX_ROOMPROPERTIES_PASSWORDPROTECTED = 14,
  JEX_ROOMPROPERTIES_ROOMSECRET = 15,
  JEX_ROOMPROPERTIES_GETMEMBERLIST = 16,
  JEX_ROOMPROPERTIES_PRESENCEBROADCAST = 17,
  JEX_ROOMPROPERTIES_PUBSUB = 18,
  JEX_ROOMPROPERTIES_MAXPARTICIPANTS = 19,
  JEX_ROOMPROPERTIES_MAXHISTORYFETCH = 20,
  JEX_ROOMPROPERTIES_SCHEDULE = 21,
  JEX_ROOMPROPERTIES_PARTICIPANTPROFILES = 22,
  JEX_ROOMPROPERTIES_CREATIONTIME = 23,
  JEX_ROOMPROPERTIES_TYPE = 24,
  JEX_ROOMPROPERTIES_CALENDARINVITE = 25,
  JEX_ROOMPROPERTIES_MODERATORURL = 26,
  JEX_ROOMPROPERTIES_BROADCASTINGENABLED = 27,
  JEX_ROOMPROPERTIES_LOGGINGPAUSED = 28,
  JEX_ROOMPROPERTIES_LOGGINGLOCATION = 29,
  JEX_ROOMPROPERTIES_ADMINPASSWORDENABLED = 30,
  JEX_ROOMPROPERTIES_ADMINISTRATORSECRET = 31,
  JEX_ROOMPROPERTIES_MODERATORPASSWORDENABLED = 32,
  JEX_ROOMPROPERTIES_MODERATORSECRET = 33,
  JEX_ROOMPROPERTIES_MEMBERPASSWORDENABLED = 34,
  JEX_ROOMPROPERTIES_MEMBERSECRET = 35,
  JEX_ROOMPROPERTIES_SECURE = 36,
  JEX_ROOMPROPERTIES_ID = 38,  // id and webLink
  JEX_ROOMPROPERTIES_MODERATORPIN = 39,
  JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER = 40,
  JEX_ROOMPROPERTIES_LOGGINGSUPPORTED = 41,
  JEX_ROOMPROPERTIES_ROLECHANGEALLOWED = 42,
  JEX_ROOMPROPERTIES_PASSWORD = 43,  // a new room password, held as roomSecret's derived key
  JEX_ROOMPROPERTIES_PEERTOPEERWITHLEGACY = 44,
};

typedef struct JexRoomProperties {
  JexString id;
  JexString name;
  JexString description;
  JexString language;
  JexString moderatorUrl;
  JexRoomClearanceMap members;
  bool isMembersOnly;
  bool allowVisitor;
  bool isPersistent;
  bool isModerated;
  bool hasModeratorPin;
  bool isPublic;
  bool isWhoisRestricted;
  bool allowPrivateMessages;
  bool allowInvites;
  bool allowSubjectChange;
  bool isLoggingSupported;
  bool isLoggingEnabled;
  bool isPasswordProtected;
  JexRoomSecret roomSecret;  // secret kind 1; also carries a new room password (bit 43)
  bool isAdministratorPasswordEnabled;
  JexRoomSecret administratorSecret;  // kind 4
  bool isModeratorPasswordEnabled;
  JexRoomSecret moderatorSecret;  // kind 3
  bool isMemberPasswordEnabled;
  JexRoomSecret memberSecret;  // kind 2
  bool isLoggingPaused;
  JexString loggingLocation;
  bool isBroadcastingEnabled;
  bool isRoleChangeAllowed;
  bool isSecure;
  bool isPeertoPeerCallWithLegacy;
  bool isWaitingRoomEnabled;
  JexString designatedPresenter;  // meaningful only while bit 40 is set
  int32_t getMemberList;          // role value, 2 when new
  int32_t presenceBroadcast;      // role value, 2 when new
  JexString pubsub;
  uint32_t maxParticipants;
  uint32_t maxHistoryFetch;
  JexRoomSchedule schedule;
  JexRoomParticipantProfiles participantProfiles;
  int64_t creationTime;  // nanoseconds since 1970-01-01 UTC
  JexString version;
  JexRoomType type;
  JexString webLink;
  JexString calendarInviteBody;
  JexString calendarInviteSubject;
  JexString calendarInviteHTMLBody;
  JexAllocator* allocator;
  JexBitSet changeMask;
} JexRoomProperties;

JexRoomProperties* JexRoomPropertiesConstructDefault(JexRoomProperties* props, JexAllocator* allocator);
JexRoomProperties* JexRoomPropertiesConstructCopy(JexRoomProperties* props,
                                                  const JexRoomProperties* other);
void JexRoomPropertiesDestruct(JexRoomProperties* props);
// Resets what the room configuration form carries (see the source); the
// derived keys of the four secrets are wiped.
void JexRoomPropertiesClear(JexRoomProperties* props);
// Copies the fields whose bits the other's mask holds and sets those bits;
// failures of single copies are not reported.
void JexRoomPropertiesUpdate(JexRoomProperties* props, const JexRoomProperties* other);
bool JexRoomPropertiesHasChange(const JexRoomProperties* props, int bit);

JexRoomClearance JexRoomPropertiesGetClearance(const JexRoomProperties* props, const JexString* userId);
void JexRoomPropertiesSetClearance(JexRoomProperties* props, const JexString* userId,
                                   JexRoomClearance clearance);
void JexRoomPropertiesSetClearances(JexRoomProperties* props, const JexVector<JexString>* userIds,
                                    JexRoomClearance clearance);
// Appends, in node order, the ids of the users with exactly that clearance.
void JexRoomPropertiesGetMembersByRole(const JexRoomProperties* props, JexRoomClearance clearance,
                                       JexVector<JexString>* out);
void JexRoomPropertiesAssignMembers(JexRoomProperties* props, const JexRoomProperties* other);
// Kind 1 room, 2 member, 3 moderator, 4 administrator; null otherwise.
JexRoomSecret* JexRoomPropertiesGetSecret(JexRoomProperties* props, int kind);
// Derives the secret of that kind from a plain password and sets its bit;
// false for another kind or when no salt can be drawn.
bool JexRoomPropertiesSetSecretPassword(JexRoomProperties* props, const JexString* password, int kind);
// A new room password for a change request: derived into roomSecret (bits
// 15 and 43); the text is not kept.
bool JexRoomPropertiesSetPassword(JexRoomProperties* props, const JexString* password);

// What may accompany a request to change a clearance.
typedef struct JexClearanceCredential {
  int32_t kind;  // 1: text holds a moderator PIN
  JexString text;
} JexClearanceCredential;

// Kind 1 and a copy of the PIN (empty when none); null when out of memory.
JexClearanceCredential* JexClearanceCredentialConstruct(JexClearanceCredential* credential,
                                                        const JexString* pin, JexAllocator* allocator);
// Wipes the PIN's text before its storage is released.
void JexClearanceCredentialDestruct(JexClearanceCredential* credential);
const JexString* JexClearanceCredentialGetPin(const JexClearanceCredential* credential);
bool JexClearanceCredentialHasPin(const JexClearanceCredential* credential);

#endif
