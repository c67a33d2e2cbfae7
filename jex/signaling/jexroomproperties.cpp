/*
 * Keeps a room's settings record: texts, flags, limits, four secrets, a schedule, a map from user
 * id to clearance and a map from user id to media profile. The record's change mask ties the work
 * together: setters for clearances and secrets set a bit there, and the update function copies the
 * fields whose bit is set in the source record and sets the same bits in the target.
 * Member-pointer tables let one loop construct, copy or destroy a whole group of fields, so table
 * order is also construction and teardown order. Lookups and inserts on both maps go through
 * container templates that the small operation structs adapt to strings and profile entries.
 * Constructors return null on failure after undoing the owning members they had built, and callers
 * must construct a record before using any other function on it.
 */
#include "jex/signaling/jexroomproperties.h"

#include <string.h>

#include "jex/security/jexsecurity.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstr.h"

namespace {

// Tells the container templates how to handle a JexString, both as map key and as vector element.
// Copy builds into raw memory, while Assign needs a target that is already constructed; mixing
// them up would leak the old text or read uninitialised bytes.
struct RoomStringOps : JexElementOpsBase {
  using Type = JexString;
  static bool Copy(JexString* to, const JexString* from) { return Succeeded(JexStringConstructCopy(to, from)); }
  static bool Assign(JexString* to, const JexString* from) { return Succeeded(JexStringAssign(to, from)); }
  static void Destruct(JexString* x) { JexStringDestruct(x); }
  static bool Equal(const JexString* a, const JexString* b) { return JexStringEqual(a, b); }
};

// Has no Equal of its own because profile entries serve as map values and vector elements here,
// never as keys.
struct EntryOps : JexElementOpsBase {
  using Type = JexParticipantProfileEntry;
  static bool Copy(Type* to, const Type* from) {
    return Succeeded(JexParticipantProfileEntryConstructCopy(to, from));
  }
  static bool Assign(Type* to, const Type* from) {
    return Succeeded(JexParticipantProfileEntryAssign(to, from));
  }
  static void Destruct(Type* x) { JexParticipantProfileEntryDestruct(x); }
};

using ProfileMap = jexcontainers::HashMap<RoomStringOps, EntryOps>;
using ClearanceMap = jexcontainers::HashMap<RoomStringOps, JexPlainElementOps<JexRoomClearance>>;
using EntryVector = jexcontainers::Vector<EntryOps>;
using StringVector = jexcontainers::Vector<RoomStringOps>;

// Indexed directly by the JexRoomClearance value, so the order must follow the enum and the length
// must match the bound of 6 in JexRoomClearanceGetName.
const char* const kClearanceNames[] = {
    "JEX_ROOMCLEARANCE_OUTCAST",   "JEX_ROOMCLEARANCE_NONMEMBER", "JEX_ROOMCLEARANCE_MEMBER",
    "JEX_ROOMCLEARANCE_MODERATOR", "JEX_ROOMCLEARANCE_ADMIN",     "JEX_ROOMCLEARANCE_OWNER",
};
// The position is the JexRoomType value: JexRoomTypeFromString casts the index it finds to the
// enum. A new type needs its name at the matching position and a change to the literal 7 in both
// functions that use the table.
const char* const kRoomTypeNames[] = {"DEFAULT",  "CONVERSATION", "TOPIC", "SCHEDULED",
                                      "TESTCALL", "PERSONAL",     "LEGACY"};

// Pointers to members rather than addresses, so one table serves every schedule object:
// schedule->*field picks the same field in whichever record is at hand. A string added to
// JexRoomSchedule must be listed here, or it is neither constructed, copied nor destroyed by the
// loops below.
JexString JexRoomSchedule::* const kScheduleFields[] = {
    &JexRoomSchedule::eventId,   &JexRoomSchedule::startTime,  &JexRoomSchedule::endTime,
    &JexRoomSchedule::duration,  &JexRoomSchedule::frequency,  &JexRoomSchedule::interval,
    &JexRoomSchedule::count,     &JexRoomSchedule::until,      &JexRoomSchedule::byDay,
    &JexRoomSchedule::byMonthDay, &JexRoomSchedule::byMonth,   &JexRoomSchedule::byYearDay,
    &JexRoomSchedule::byWeekNum, &JexRoomSchedule::bySetPos,   &JexRoomSchedule::weekStartDay,
};
// Follows the table by itself; with the fields listed above it is 15.
constexpr int kScheduleFieldCount = (int)(sizeof kScheduleFields / sizeof kScheduleFields[0]);

// The string fields of the room properties in order of construction.
JexString JexRoomProperties::* const kStringFields[] = {
    &JexRoomProperties::id,
    &JexRoomProperties::name,
    &JexRoomProperties::description,
    &JexRoomProperties::language,
    &JexRoomProperties::moderatorUrl,
    &JexRoomProperties::loggingLocation,
    &JexRoomProperties::designatedPresenter,
    &JexRoomProperties::pubsub,
    &JexRoomProperties::version,
    &JexRoomProperties::webLink,
    &JexRoomProperties::calendarInviteBody,
    &JexRoomProperties::calendarInviteSubject,
    &JexRoomProperties::calendarInviteHTMLBody,
};
// Counts 13 fields now. The copy constructor uses it as its loop bound and the destructor as the
// starting point for walking back.
constexpr int kStringFieldCount = (int)(sizeof kStringFields / sizeof kStringFields[0]);

// Index 0 to 3 stands for room, member, moderator and administrator. The public kind numbers are
// one higher, and kSecretBits must keep the same order because both tables are read with the same
// index.
JexRoomSecret JexRoomProperties::* const kSecrets[] = {
    &JexRoomProperties::roomSecret, &JexRoomProperties::memberSecret,
    &JexRoomProperties::moderatorSecret, &JexRoomProperties::administratorSecret};
// Change bit for the secret at the same index of kSecrets.
const int kSecretBits[] = {JEX_ROOMPROPERTIES_ROOMSECRET, JEX_ROOMPROPERTIES_MEMBERSECRET,
                           JEX_ROOMPROPERTIES_MODERATORSECRET, JEX_ROOMPROPERTIES_ADMINISTRATORSECRET};

// The map's node for the key, or null (the maps answer their end node).
template <typename Map, typename M>
typename Map::Node* FindNodeOrNull_(M* map, const JexString* key) {
  // The cast lets const and non-const callers share one lookup, since the map's functions take a
  // mutable map. The node comes back mutable too, so a caller that started from a const record
  // must only read it.
  auto* m = const_cast<typename Map::Map*>(map);
  typename Map::Node* node = Map::Find(m, key);
  return node != Map::End(m) ? node : nullptr;
}

// Bits are only added here; JexRoomPropertiesClear is what empties the mask. The insert's result
// is dropped, so callers get no word of a failure.
void Mark_(JexRoomProperties* props, int bit) { (void)JexBitSetInsert(&props->changeMask, (JexSizeT)bit); }

// Finds the user's entry or makes one with every setting 2.
JexParticipantProfileEntry* EntryFor_(JexRoomParticipantProfiles* profiles, const JexString* userId) {
  // The pointer returned leads into the map's own node, so writing through it changes the stored
  // profile. Callers use it at once and do not keep it, because clearing or reassigning the map
  // ends its life.
  ProfileMap::Node* node = FindNodeOrNull_<ProfileMap>(&profiles->profiles, userId);
  if (node != nullptr) return &node->value;
  // Key and entry are copied from texts bound to the map's allocator.
  JexParticipantProfileEntry entry;
  if (JexStringConstructCStrLen(&entry.userId, JexStringGetCStr(userId), JexStringGetLength(userId),
                                profiles->allocator) == nullptr)
    return nullptr;
  // Every source and the chat setting start as not set, so a caller that goes on to fill one of
  // them leaves the others recognisably untouched.
  for (int32_t& s : entry.sources) s = JEX_PARTICIPANTPROFILE_NOTSET;
  entry.chat = JEX_PARTICIPANTPROFILE_NOTSET;
  entry.allocator = profiles->allocator;
  JexUnorderedMapInsertResult<JexString, JexParticipantProfileEntry> result;
  // The user id goes in twice, as the key and inside the entry, so that an entry copied out to a
  // vector still says whose it is.
  ProfileMap::Insert(&result, &profiles->profiles, &entry.userId, &entry);
  // The map holds its own copies by now, so the local text is released whether or not the insert
  // worked. The entry's other members are plain and need no cleanup.
  JexStringDestruct(&entry.userId);
  return result.node != nullptr ? &result.node->value : nullptr;
}

}  // namespace

const char* JexRoomClearanceGetName(JexRoomClearance clearance) {
  // The unsigned cast covers both ends with one comparison: -1 becomes a huge number, fails the
  // test and yields "Unknown" instead of reading before the table.
  return (unsigned)clearance < 6 ? kClearanceNames[clearance] : "Unknown";
}

// Matches a whole name regardless of ASCII case and writes *out only on success, so a caller can
// preload a fallback value there.
bool JexRoomTypeFromString(const char* text, JexRoomType* out) {
  if (text == nullptr) return false;
  for (int i = 0; i < 7; ++i) {
    const char* name = kRoomTypeNames[i];
    JexSizeT n = 0;
    // Only the input is folded, since the table is upper case already: in "topic" the 't' is 116,
    // and 116 - 32 = 84 is 'T'. No locale is involved, and characters outside a to z must match
    // exactly.
    while (name[n] != '\0' && text[n] != '\0' &&
           (text[n] == name[n] || (text[n] >= 'a' && text[n] <= 'z' && text[n] - 32 == name[n])))
      ++n;
    // Both strings must end together. "TOP" stops at n = 3 with 'I' still left in "TOPIC", so a
    // prefix is not accepted, and neither is a name with extra characters behind it.
    if (name[n] == '\0' && text[n] == '\0') {
      *out = (JexRoomType)i;
      return true;
    }
  }
  return false;
}

const char* JexRoomTypeGetName(JexRoomType type) {
  // An out-of-range type reads as "DEFAULT", unlike the clearance lookup, which has a separate
  // text for unknown values. The result is therefore never null.
  return (unsigned)type < 7 ? kRoomTypeNames[type] : kRoomTypeNames[0];
}

// Profiles

JexParticipantProfile* JexParticipantProfileConstructDefault(JexParticipantProfile* profile,
                                                             JexAllocator* allocator) {
  // Allocates nothing and cannot fail, which is why callers ignore the result and why a profile
  // can be copied by plain assignment.
  for (int32_t& s : profile->sources) s = JEX_PARTICIPANTPROFILE_NOTSET;
  profile->chat = JEX_PARTICIPANTPROFILE_NOTSET;
  profile->allocator = allocator;
  return profile;
}

JexParticipantProfileEntry* JexParticipantProfileEntryConstructCopy(
    JexParticipantProfileEntry* entry, const JexParticipantProfileEntry* other) {
  // The copy takes over the source's allocator for its text and records it, so that allocator must
  // outlive the copy as well.
  JexAllocator* allocator = other->allocator;
  if (JexStringConstructCStrLen(&entry->userId, JexStringGetCStr(&other->userId),
                                JexStringGetLength(&other->userId), allocator) == nullptr)
    return nullptr;
  memcpy(entry->sources, other->sources, sizeof entry->sources);
  entry->chat = other->chat;
  entry->allocator = allocator;
  return entry;
}

JexParticipantProfileEntry* JexParticipantProfileEntryAssign(JexParticipantProfileEntry* entry,
                                                             const JexParticipantProfileEntry* other) {
  // The text goes first because it is the one step that can fail: on null the sources and chat
  // setting are still the old ones. The entry keeps its own allocator.
  if (JexStringAssign(&entry->userId, &other->userId) == nullptr) return nullptr;
  memcpy(entry->sources, other->sources, sizeof entry->sources);
  entry->chat = other->chat;
  return entry;
}

void JexParticipantProfileEntryDestruct(JexParticipantProfileEntry* entry) {
  JexStringDestruct(&entry->userId);
}

JexParticipantProfileMap* JexParticipantProfileMapConstruct(JexParticipantProfileMap* map,
                                                            uint64_t (*hash)(const JexString*),
                                                            JexSizeT bucketHint,
                                                            JexAllocator* bucketAllocator,
                                                            JexAllocator* nodeAllocator) {
  return ProfileMap::Construct(map, hash, bucketHint, bucketAllocator, nodeAllocator);
}

JexParticipantProfileMap* JexParticipantProfileMapConstructCopy(JexParticipantProfileMap* map,
                                                                const JexParticipantProfileMap* other) {
  return ProfileMap::ConstructCopy(map, other);
}

JexParticipantProfileMap* JexParticipantProfileMapAssign(JexParticipantProfileMap* map,
                                                         const JexParticipantProfileMap* other) {
  // Needed because the next step empties the target; assigning a map to itself would otherwise
  // lose everything.
  if (map == other) return map;
  // The old entries are gone before the first insert, so a failure part way returns null with the
  // map holding just the entries copied so far. There is no return to the earlier content.
  ProfileMap::Clear(map);
  auto* o = const_cast<JexParticipantProfileMap*>(other);
  // The source is only read; its const is cast away because Begin and End take a mutable map.
  for (auto* n = ProfileMap::Begin(o); n != ProfileMap::End(o); n = JexUnorderedMapNextNode(n)) {
    JexUnorderedMapInsertResult<JexString, JexParticipantProfileEntry> result;
    if (ProfileMap::Insert(&result, map, &n->key, &n->value)->node == nullptr) return nullptr;
  }
  return map;
}

void JexParticipantProfileMapDestruct(JexParticipantProfileMap* map) { ProfileMap::Destruct(map); }

bool JexParticipantProfileMapRehash(JexParticipantProfileMap* map, JexSizeT count) {
  return ProfileMap::Rehash(map, count);
}

JexRoomClearanceMap* JexRoomClearanceMapConstruct(JexRoomClearanceMap* map,
                                                  uint64_t (*hash)(const JexString*),
                                                  JexSizeT bucketHint, JexAllocator* bucketAllocator,
                                                  JexAllocator* nodeAllocator) {
  return ClearanceMap::Construct(map, hash, bucketHint, bucketAllocator, nodeAllocator);
}

JexRoomClearanceMap* JexRoomClearanceMapConstructCopy(JexRoomClearanceMap* map,
                                                      const JexRoomClearanceMap* other) {
  return ClearanceMap::ConstructCopy(map, other);
}

JexRoomClearanceMap* JexRoomClearanceMapAssign(JexRoomClearanceMap* map,
                                               const JexRoomClearanceMap* other) {
  // Same guard as in the profile map: without it, self-assignment would clear the source before
  // reading it.
  if (map == other) return map;
  ClearanceMap::Clear(map);
  auto* o = const_cast<JexRoomClearanceMap*>(other);
  for (auto* n = ClearanceMap::Begin(o); n != ClearanceMap::End(o); n = JexUnorderedMapNextNode(n)) {
    JexUnorderedMapInsertResult<JexString, JexRoomClearance> result;
    // On failure the map stays usable but incomplete, holding what was inserted before the failing
    // entry.
    if (ClearanceMap::Insert(&result, map, &n->key, &n->value)->node == nullptr) return nullptr;
  }
  return map;
}

void JexRoomClearanceMapDestruct(JexRoomClearanceMap* map) { ClearanceMap::Destruct(map); }

bool JexRoomClearanceMapRehash(JexRoomClearanceMap* map, JexSizeT count) {
  return ClearanceMap::Rehash(map, count);
}

JexRoomParticipantProfiles* JexRoomParticipantProfilesConstruct(JexRoomParticipantProfiles* profiles,
                                                                JexAllocator* allocator) {
  // The default profile is plain data, so nothing has to be undone when the map below cannot be
  // built.
  JexParticipantProfileConstructDefault(&profiles->defaultProfile, allocator);
  profiles->allocator = allocator;
  if (ProfileMap::Construct(&profiles->profiles, &JexStringHash, 2, allocator, allocator) == nullptr)
    return nullptr;
  return profiles;
}

JexRoomParticipantProfiles* JexRoomParticipantProfilesConstructCopy(
    JexRoomParticipantProfiles* profiles, const JexRoomParticipantProfiles* other) {
  // The default profile is copied as a plain record. The one step that can fail comes last, so a
  // null result leaves no owned member behind.
  profiles->defaultProfile = other->defaultProfile;
  profiles->allocator = other->allocator;
  if (ProfileMap::ConstructCopy(&profiles->profiles, &other->profiles) == nullptr) return nullptr;
  return profiles;
}

JexRoomParticipantProfiles* JexRoomParticipantProfilesAssign(JexRoomParticipantProfiles* profiles,
                                                             const JexRoomParticipantProfiles* other) {
  if (profiles == other) return profiles;
  // The default profile is replaced even when the map assignment then fails, so a null result
  // means a partly updated target.
  profiles->defaultProfile = other->defaultProfile;
  return JexParticipantProfileMapAssign(&profiles->profiles, &other->profiles) != nullptr ? profiles
                                                                                         : nullptr;
}

void JexRoomParticipantProfilesDestruct(JexRoomParticipantProfiles* profiles) {
  ProfileMap::Destruct(&profiles->profiles);
}

bool JexRoomParticipantProfilesSetProfile(JexRoomParticipantProfiles* profiles,
                                          const JexString* userId, const int32_t sources[6],
                                          int32_t chat) {
  // Must be asked before EntryFor_, which creates the entry when it is absent and would make every
  // user look known.
  bool known = FindNodeOrNull_<ProfileMap>(&profiles->profiles, userId) != nullptr;
  JexParticipantProfileEntry* entry = EntryFor_(profiles, userId);
  if (entry == nullptr) return false;
  // The size is taken from the entry's array because the parameter is really a pointer, whose
  // sizeof would be that of an address. The caller must supply a value for each source.
  memcpy(entry->sources, sources, sizeof entry->sources);
  // The chat value counts only for a user who is new to the map. If a user's chat setting is 1 and
  // this is called with chat 0, the sources change and chat stays 1;
  // JexRoomParticipantProfilesSetChat is the way to change it.
  if (!known) entry->chat = chat;
  return true;
}

bool JexRoomParticipantProfilesSetChat(JexRoomParticipantProfiles* profiles, const JexString* userId,
                                       int32_t value) {
  JexParticipantProfileEntry* entry = EntryFor_(profiles, userId);
  if (entry == nullptr) return false;
  entry->chat = value;
  return true;
}

bool JexRoomParticipantProfilesSetSource(JexRoomParticipantProfiles* profiles,
                                         const JexString* userId, int index, int32_t value) {
  // Checked before EntryFor_, so a bad index does not leave a fresh, empty entry for the user
  // behind.
  if (index < 0 || index >= JEX_PARTICIPANTPROFILE_SOURCE_COUNT) return false;
  JexParticipantProfileEntry* entry = EntryFor_(profiles, userId);
  if (entry == nullptr) return false;
  entry->sources[index] = value;
  return true;
}

namespace {

// Appends to out without clearing it, in the map's iteration order, which callers should not rely
// on. When a push fails it returns false and the ids added so far remain in out.
template <typename Pick>
bool UsersWith_(const JexRoomParticipantProfiles* profiles, JexVector<JexString>* out, Pick pick) {
  auto* map = const_cast<JexParticipantProfileMap*>(&profiles->profiles);
  for (auto* n = ProfileMap::Begin(map); n != ProfileMap::End(map); n = JexUnorderedMapNextNode(n)) {
    if (pick(n->value) && !StringVector::PushBack(out, &n->key)) return false;
  }
  return true;
}

}  // namespace

bool JexRoomParticipantProfilesGetUsersWithSource(const JexRoomParticipantProfiles* profiles,
                                                  int index, int32_t value, JexVector<JexString>* out) {
  // An index outside the range matches nobody and counts as success with nothing added, whereas
  // the setter reports it as false. The test also protects the array access in the lambda below.
  if (index < 0 || index >= JEX_PARTICIPANTPROFILE_SOURCE_COUNT) return true;
  return UsersWith_(profiles, out,
                    [&](const JexParticipantProfileEntry& e) { return e.sources[index] == value; });
}

bool JexRoomParticipantProfilesGetUsersWithChat(const JexRoomParticipantProfiles* profiles,
                                                int32_t value, JexVector<JexString>* out) {
  // Looks at stored entries only: users without one are not listed, even when the default profile
  // has the value asked for.
  return UsersWith_(profiles, out, [&](const JexParticipantProfileEntry& e) { return e.chat == value; });
}

bool JexRoomParticipantProfilesGetEntries(const JexRoomParticipantProfiles* profiles,
                                          JexVector<JexParticipantProfileEntry>* out) {
  auto* map = const_cast<JexParticipantProfileMap*>(&profiles->profiles);
  for (auto* n = ProfileMap::Begin(map); n != ProfileMap::End(map); n = JexUnorderedMapNextNode(n)) {
    // Each push copies the entry, so the vector stays valid after the map changes and its owner
    // has to destroy it.
    if (!EntryVector::PushBack(out, &n->value)) return false;
  }
  return true;
}

bool JexVectorParticipantProfileEntryReserve(JexVector<JexParticipantProfileEntry>* vector,
                                             JexSizeT capacity) {
  return EntryVector::Reserve(vector, capacity);
}

void JexVectorParticipantProfileEntryDestruct(JexVector<JexParticipantProfileEntry>* vector) {
  EntryVector::Destruct(vector);
}

// Schedule

JexRoomSchedule* JexRoomScheduleConstruct(JexRoomSchedule* schedule, JexAllocator* allocator) {
  for (auto field : kScheduleFields) JexStringConstructDefault(&(schedule->*field), allocator);
  return schedule;
}

JexRoomSchedule* JexRoomScheduleConstructCopy(JexRoomSchedule* schedule, const JexRoomSchedule* other) {
  // On failure i is the field that could not be built, and the inner loop walks back over the ones
  // before it: a failure at 3 destroys 2, 1 and 0. Field 3 and those after it were never
  // constructed and must not be touched.
  for (int i = 0; i < kScheduleFieldCount; ++i) {
    if (JexStringConstructCopy(&(schedule->*kScheduleFields[i]), &(other->*kScheduleFields[i])) == nullptr) {
      while (i-- > 0) JexStringDestruct(&(schedule->*kScheduleFields[i]));
      return nullptr;
    }
  }
  return schedule;
}

JexRoomSchedule* JexRoomScheduleAssign(JexRoomSchedule* schedule, const JexRoomSchedule* other) {
  for (auto field : kScheduleFields) {
    // Stops at the first failure, leaving earlier fields new and later ones old. All of them
    // remain constructed, so the schedule can still be assigned again or destroyed.
    if (JexStringAssign(&(schedule->*field), &(other->*field)) == nullptr) return nullptr;
  }
  return schedule;
}

void JexRoomScheduleDestruct(JexRoomSchedule* schedule) {
  for (int i = kScheduleFieldCount; i-- > 0;) JexStringDestruct(&(schedule->*kScheduleFields[i]));
}

// Room properties

namespace {

// Sets the plain members to the values of a new record.
void ResetPlain_(JexRoomProperties* p) {
  // Several flags are not listed, among them isLoggingSupported, isLoggingPaused,
  // isBroadcastingEnabled, isRoleChangeAllowed, isSecure and hasModeratorPin. A new record has
  // them false from the memset in the constructor, while JexRoomPropertiesClear leaves them as
  // they are.
  p->isMembersOnly = p->allowVisitor = p->isPersistent = p->isModerated = false;
  p->isPublic = p->isWhoisRestricted = p->allowPrivateMessages = p->allowInvites = false;
  p->allowSubjectChange = p->isLoggingEnabled = p->isPasswordProtected = false;
  p->isAdministratorPasswordEnabled = p->isModeratorPasswordEnabled = p->isMemberPasswordEnabled = false;
  p->getMemberList = 2;
  p->presenceBroadcast = 2;
  p->maxParticipants = 0;
  p->maxHistoryFetch = 0;
  p->creationTime = 0;
  p->type = JEX_ROOMTYPE_DEFAULT;
}

}  // namespace

JexRoomProperties* JexRoomPropertiesConstructDefault(JexRoomProperties* props, JexAllocator* allocator) {
  // Comes before any member is constructed, since it would wipe out their state afterwards. It
  // also gives false to the flags that ResetPlain_ does not set.
  memset((void*)props, 0, sizeof *props);
  props->allocator = allocator;
  ResetPlain_(props);
  for (auto field : kStringFields) JexStringConstructDefault(&(props->*field), allocator);
  // Declared ahead of the first goto because C++ does not allow a jump past an initialised
  // variable into its scope. It counts the secrets built so far.
  int secrets = 0;
  if (ClearanceMap::Construct(&props->members, &JexStringHash, 2, allocator, allocator) == nullptr)
    goto no_members;
  for (; secrets < 4; ++secrets) {
    if (JexRoomSecretConstruct(&(props->*kSecrets[secrets]), allocator) == nullptr) goto no_secrets;
  }
  JexRoomScheduleConstruct(&props->schedule, allocator);
  if (JexRoomParticipantProfilesConstruct(&props->participantProfiles, allocator) == nullptr)
    goto no_profiles;
  if (JexBitSetConstruct(&props->changeMask, allocator) == nullptr) goto no_mask;
  return props;

// The labels undo construction in reverse, each falling through to the next, so a jump enters at
// the last member that was completed. If the third secret fails, secrets is 2 and the loop
// destroys numbers 1 and 0 before the member map goes.
no_mask:
  JexRoomParticipantProfilesDestruct(&props->participantProfiles);
no_profiles:
  JexRoomScheduleDestruct(&props->schedule);
no_secrets:
  while (secrets-- > 0) JexRoomSecretDestruct(&(props->*kSecrets[secrets]));
  ClearanceMap::Destruct(&props->members);
no_members:
  return nullptr;
}

JexRoomProperties* JexRoomPropertiesConstructCopy(JexRoomProperties* props,
                                                  const JexRoomProperties* other) {
  // Plain members, flags and the secrets (plain records) come bytewise;
  // every owning member is then built over its copied bytes.
  memcpy((void*)props, (const void*)other, sizeof *props);
  // Until a member is rebuilt, its copied bytes still refer to storage owned by other. The cleanup
  // may therefore destroy only what was rebuilt: when string 5 fails, 4 down to 0 are destroyed,
  // and touching 5 or later would release other's texts.
  int strings = 0;
  for (; strings < kStringFieldCount; ++strings) {
    if (JexStringConstructCopy(&(props->*kStringFields[strings]), &(other->*kStringFields[strings])) ==
        nullptr)
      goto no_strings;
  }
  if (ClearanceMap::ConstructCopy(&props->members, &other->members) == nullptr) goto no_strings;
  if (JexRoomScheduleConstructCopy(&props->schedule, &other->schedule) == nullptr) goto no_schedule;
  if (JexRoomParticipantProfilesConstructCopy(&props->participantProfiles,
                                              &other->participantProfiles) == nullptr)
    goto no_profiles;
  if (JexBitSetConstructCopy(&props->changeMask, &other->changeMask) == nullptr) goto no_mask;
  return props;

// Same falling ladder as in the default constructor, with the strings at the bottom because they
// are the first members built here. The secrets came complete with the byte copy, so all four are
// destroyed on every failure path.
no_mask:
  JexRoomParticipantProfilesDestruct(&props->participantProfiles);
no_profiles:
  JexRoomScheduleDestruct(&props->schedule);
no_schedule:
  ClearanceMap::Destruct(&props->members);
no_strings:
  while (strings-- > 0) JexStringDestruct(&(props->*kStringFields[strings]));
  for (auto secret : kSecrets) JexRoomSecretDestruct(&(props->*secret));
  return nullptr;
}

void JexRoomPropertiesDestruct(JexRoomProperties* props) {
  // Runs against the order of construction. The record's bytes are not reset, so it must be
  // constructed again before further use.
  JexBitSetDestruct(&props->changeMask);
  JexRoomParticipantProfilesDestruct(&props->participantProfiles);
  JexRoomScheduleDestruct(&props->schedule);
  for (int i = 4; i-- > 0;) JexRoomSecretDestruct(&(props->*kSecrets[i]));
  ClearanceMap::Destruct(&props->members);
  for (int i = kStringFieldCount; i-- > 0;) JexStringDestruct(&(props->*kStringFields[i]));
}

void JexRoomPropertiesClear(JexRoomProperties* props) {
  // Destroying and rebuilding empties the mask, so clearing is not itself recorded as a change: an
  // update from a freshly cleared record finds no bits set.
  JexBitSetDestruct(&props->changeMask);
  JexBitSetConstruct(&props->changeMask, props->allocator);
  // Only these texts are emptied. The id, the web link, the moderator URL, the logging location
  // and the calendar texts keep their values, so the record still names the same room.
  JexStringClear(&props->name);
  JexStringClear(&props->description);
  JexStringClear(&props->language);
  JexStringClear(&props->pubsub);
  JexStringClear(&props->version);
  ClearanceMap::Clear(&props->members);
  for (auto secret : kSecrets) JexRoomSecretWipeDerivedKey(&(props->*secret));
  // Rebuilding drops all the schedule's texts in one go; the default construction has no failure
  // result to check.
  JexRoomScheduleDestruct(&props->schedule);
  JexRoomScheduleConstruct(&props->schedule, props->allocator);
  // Rebuilt in place: the map keeps its buckets, the entries go.
  ProfileMap::Clear(&props->participantProfiles.profiles);
  JexParticipantProfileConstructDefault(&props->participantProfiles.defaultProfile, props->allocator);
  ResetPlain_(props);
}

bool JexRoomPropertiesHasChange(const JexRoomProperties* props, int bit) {
  return JexBitSetContains(&props->changeMask, (JexSizeT)bit);
}

// Merges a partial record into this one. If other has only the name bit set, the name is copied
// and marked while the remaining marked fields keep their values. The version is the exception: it
// is copied on every call, whatever the mask says. Bits already set in props stay, so after
// several updates the mask is the union of them all.
void JexRoomPropertiesUpdate(JexRoomProperties* props, const JexRoomProperties* other) {
  // A record merged into itself has nothing to gain, and the return keeps the assignments below
  // from working on overlapping source and target.
  if (props == other) return;
  auto has = [&](int bit) { return JexRoomPropertiesHasChange(other, bit); };
  // The same bit decides whether the field is taken and is then set in props, so the change can be
  // passed on by a further update from props.
  auto text = [&](int bit, JexString JexRoomProperties::*field) {
    if (!has(bit)) return;
    (void)JexStringAssign(&(props->*field), &(other->*field));
    Mark_(props, bit);
  };
  auto flag = [&](int bit, bool JexRoomProperties::*field) {
    if (!has(bit)) return;
    props->*field = other->*field;
    Mark_(props, bit);
  };
  text(JEX_ROOMPROPERTIES_ID, &JexRoomProperties::id);
  text(JEX_ROOMPROPERTIES_NAME, &JexRoomProperties::name);
  text(JEX_ROOMPROPERTIES_DESCRIPTION, &JexRoomProperties::description);
  text(JEX_ROOMPROPERTIES_LANGUAGE, &JexRoomProperties::language);
  text(JEX_ROOMPROPERTIES_MODERATORURL, &JexRoomProperties::moderatorUrl);
  if (has(JEX_ROOMPROPERTIES_MEMBERS)) {
    (void)JexRoomClearanceMapAssign(&props->members, &other->members);
    Mark_(props, JEX_ROOMPROPERTIES_MEMBERS);
  }
  flag(JEX_ROOMPROPERTIES_MEMBERSONLY, &JexRoomProperties::isMembersOnly);
  flag(JEX_ROOMPROPERTIES_LOGGINGSUPPORTED, &JexRoomProperties::isLoggingSupported);
  flag(JEX_ROOMPROPERTIES_ALLOWVISITOR, &JexRoomProperties::allowVisitor);
  flag(JEX_ROOMPROPERTIES_PERSISTENT, &JexRoomProperties::isPersistent);
  flag(JEX_ROOMPROPERTIES_MODERATED, &JexRoomProperties::isModerated);
  flag(JEX_ROOMPROPERTIES_PUBLIC, &JexRoomProperties::isPublic);
  flag(JEX_ROOMPROPERTIES_WHOISRESTRICTED, &JexRoomProperties::isWhoisRestricted);
  flag(JEX_ROOMPROPERTIES_ALLOWPRIVATEMESSAGES, &JexRoomProperties::allowPrivateMessages);
  flag(JEX_ROOMPROPERTIES_ALLOWINVITES, &JexRoomProperties::allowInvites);
  flag(JEX_ROOMPROPERTIES_ALLOWSUBJECTCHANGE, &JexRoomProperties::allowSubjectChange);
  flag(JEX_ROOMPROPERTIES_LOGGINGENABLED, &JexRoomProperties::isLoggingEnabled);
  flag(JEX_ROOMPROPERTIES_LOGGINGPAUSED, &JexRoomProperties::isLoggingPaused);
  text(JEX_ROOMPROPERTIES_LOGGINGLOCATION, &JexRoomProperties::loggingLocation);
  flag(JEX_ROOMPROPERTIES_BROADCASTINGENABLED, &JexRoomProperties::isBroadcastingEnabled);
  flag(JEX_ROOMPROPERTIES_PASSWORDPROTECTED, &JexRoomProperties::isPasswordProtected);
  flag(JEX_ROOMPROPERTIES_ADMINPASSWORDENABLED, &JexRoomProperties::isAdministratorPasswordEnabled);
  flag(JEX_ROOMPROPERTIES_MODERATORPASSWORDENABLED, &JexRoomProperties::isModeratorPasswordEnabled);
  flag(JEX_ROOMPROPERTIES_MEMBERPASSWORDENABLED, &JexRoomProperties::isMemberPasswordEnabled);
  flag(JEX_ROOMPROPERTIES_ROLECHANGEALLOWED, &JexRoomProperties::isRoleChangeAllowed);
  flag(JEX_ROOMPROPERTIES_SECURE, &JexRoomProperties::isSecure);
  // A new room password travels as roomSecret's derived key.
  if (has(JEX_ROOMPROPERTIES_PASSWORD)) {
    (void)JexRoomSecretAssign(&props->roomSecret, &other->roomSecret);
    Mark_(props, JEX_ROOMPROPERTIES_PASSWORD);
  }
  const int secretOrder[] = {0, 3, 2, 1};  // room, administrator, moderator, member
  // The index selects both the bit and the secret. After JexRoomPropertiesSetPassword both the
  // password bit and the room secret bit are set, so roomSecret is assigned twice with the same
  // content and both marks carry over.
  for (int i : secretOrder) {
    if (!has(kSecretBits[i])) continue;
    (void)JexRoomSecretAssign(&(props->*kSecrets[i]), &(other->*kSecrets[i]));
    Mark_(props, kSecretBits[i]);
  }
  if (has(JEX_ROOMPROPERTIES_GETMEMBERLIST)) {
    props->getMemberList = other->getMemberList;
    Mark_(props, JEX_ROOMPROPERTIES_GETMEMBERLIST);
  }
  if (has(JEX_ROOMPROPERTIES_PRESENCEBROADCAST)) {
    props->presenceBroadcast = other->presenceBroadcast;
    Mark_(props, JEX_ROOMPROPERTIES_PRESENCEBROADCAST);
  }
  text(JEX_ROOMPROPERTIES_PUBSUB, &JexRoomProperties::pubsub);
  if (has(JEX_ROOMPROPERTIES_MAXPARTICIPANTS)) {
    props->maxParticipants = other->maxParticipants;
    Mark_(props, JEX_ROOMPROPERTIES_MAXPARTICIPANTS);
  }
  if (has(JEX_ROOMPROPERTIES_MAXHISTORYFETCH)) {
    props->maxHistoryFetch = other->maxHistoryFetch;
    Mark_(props, JEX_ROOMPROPERTIES_MAXHISTORYFETCH);
  }
  if (has(JEX_ROOMPROPERTIES_SCHEDULE)) {
    (void)JexRoomScheduleAssign(&props->schedule, &other->schedule);
    Mark_(props, JEX_ROOMPROPERTIES_SCHEDULE);
  }
  if (has(JEX_ROOMPROPERTIES_PARTICIPANTPROFILES)) {
    (void)JexRoomParticipantProfilesAssign(&props->participantProfiles, &other->participantProfiles);
    Mark_(props, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES);
  }
  if (has(JEX_ROOMPROPERTIES_TYPE)) {
    props->type = other->type;
    Mark_(props, JEX_ROOMPROPERTIES_TYPE);
  }
  // The web link has no bit of its own in this function and travels with the room id.
  if (has(JEX_ROOMPROPERTIES_ID)) (void)JexStringAssign(&props->webLink, &other->webLink);
  // One bit covers the three calendar texts, so they are replaced together; a source that sets it
  // must have all three filled as wanted.
  if (has(JEX_ROOMPROPERTIES_CALENDARINVITE)) {
    (void)JexStringAssign(&props->calendarInviteBody, &other->calendarInviteBody);
    (void)JexStringAssign(&props->calendarInviteSubject, &other->calendarInviteSubject);
    (void)JexStringAssign(&props->calendarInviteHTMLBody, &other->calendarInviteHTMLBody);
    Mark_(props, JEX_ROOMPROPERTIES_CALENDARINVITE);
  }
  (void)JexStringAssign(&props->version, &other->version);
  flag(JEX_ROOMPROPERTIES_MODERATORPIN, &JexRoomProperties::hasModeratorPin);
}

JexRoomClearance JexRoomPropertiesGetClearance(const JexRoomProperties* props, const JexString* userId) {
  auto* node = FindNodeOrNull_<ClearanceMap>(&props->members, userId);
  // A user missing from the map is a non-member. JexRoomPropertiesSetClearance matches this by
  // erasing the entry instead of storing that value.
  return node != nullptr ? node->value : JEX_ROOMCLEARANCE_NONMEMBER;
}

void JexRoomPropertiesSetClearance(JexRoomProperties* props, const JexString* userId,
                                   JexRoomClearance clearance) {
  if (clearance == JEX_ROOMCLEARANCE_NONMEMBER) {
    // Marked only when an entry was really removed. Setting MEMBER and then NONMEMBER erases one
    // entry and marks the change; a second NONMEMBER erases none and leaves the mask alone.
    if (ClearanceMap::EraseKey(&props->members, userId) > 0) Mark_(props, JEX_ROOMPROPERTIES_MEMBERS);
    return;
  }
  auto* node = FindNodeOrNull_<ClearanceMap>(&props->members, userId);
  if (node != nullptr) {
    node->value = clearance;
  } else {
    // When the entry cannot be made the map stays as it was.
    JexString key;
    // The key is built with the record's allocator rather than the one behind userId, so the map's
    // text does not depend on the caller's allocator. It is only a temporary, destroyed once the
    // insert has made its copy.
    if (JexStringConstructCStrLen(&key, JexStringGetCStr(userId), JexStringGetLength(userId),
                                  props->allocator) != nullptr) {
      JexUnorderedMapInsertResult<JexString, JexRoomClearance> result;
      ClearanceMap::Insert(&result, &props->members, &key, &clearance);
      JexStringDestruct(&key);
    }
  }
  Mark_(props, JEX_ROOMPROPERTIES_MEMBERS);
}

void JexRoomPropertiesSetClearances(JexRoomProperties* props, const JexVector<JexString>* userIds,
                                    JexRoomClearance clearance) {
  // Each id is handled separately, so repeated ids do no harm and an empty vector changes neither
  // map nor mask.
  for (const JexString* id = userIds->begin; id != userIds->end; ++id)
    JexRoomPropertiesSetClearance(props, id, clearance);
}

void JexRoomPropertiesGetMembersByRole(const JexRoomProperties* props, JexRoomClearance clearance,
                                       JexVector<JexString>* out) {
  auto* map = const_cast<JexRoomClearanceMap*>(&props->members);
  for (auto* n = ClearanceMap::Begin(map); n != ClearanceMap::End(map); n = JexUnorderedMapNextNode(n)) {
    // Appends to whatever out already holds. Because non-members are not stored by the setter,
    // asking for that role does not list the users who are absent from the map.
    if (n->value == clearance) (void)StringVector::PushBack(out, &n->key);
  }
}

void JexRoomPropertiesAssignMembers(JexRoomProperties* props, const JexRoomProperties* other) {
  (void)JexRoomClearanceMapAssign(&props->members, &other->members);
  // Unlike the general update, the members are copied whether or not other marks them as changed;
  // the mark is set only if other carries it. This allows the list to be synchronised without
  // reporting a change.
  if (JexRoomPropertiesHasChange(other, JEX_ROOMPROPERTIES_MEMBERS)) Mark_(props, JEX_ROOMPROPERTIES_MEMBERS);
}

JexRoomSecret* JexRoomPropertiesGetSecret(JexRoomProperties* props, int kind) {
  // Kind 1 is the room secret, 2 member, 3 moderator and 4 administrator, hence the minus one for
  // the table. The pointer leads into the record and lives as long as it does; changing the secret
  // through it sets no change bit.
  return kind >= 1 && kind <= 4 ? &(props->*kSecrets[kind - 1]) : nullptr;
}

bool JexRoomPropertiesSetSecretPassword(JexRoomProperties* props, const JexString* password, int kind) {
  JexRoomSecret* secret = JexRoomPropertiesGetSecret(props, kind);
  // The null test comes first and also proves that kind is 1 to 4, which makes the index into
  // kSecretBits valid. A password that could not be set leaves the mask unchanged.
  if (secret == nullptr || !JexRoomSecretSetPassword(secret, password)) return false;
  Mark_(props, kSecretBits[kind - 1]);
  return true;
}

bool JexRoomPropertiesSetPassword(JexRoomProperties* props, const JexString* password) {
  // The room password is stored as secret kind 1, so success sets two bits: the room secret bit
  // inside this call and the password bit after it. Readers of the mask may look for either.
  if (!JexRoomPropertiesSetSecretPassword(props, password, 1)) return false;
  Mark_(props, JEX_ROOMPROPERTIES_PASSWORD);
  return true;
}

JexClearanceCredential* JexClearanceCredentialConstruct(JexClearanceCredential* credential,
                                                        const JexString* pin, JexAllocator* allocator) {
  // The kind is set even without a pin, so a credential made from null answers
  // JexClearanceCredentialGetPin with an empty text rather than with null.
  credential->kind = 1;
  if (pin == nullptr) {
    JexStringConstructDefault(&credential->text, allocator);
    return credential;
  }
  return JexStringConstructCStrLen(&credential->text, JexStringGetCStr(pin), JexStringGetLength(pin),
                                   allocator) != nullptr
             ? credential
             : nullptr;
}

void JexClearanceCredentialDestruct(JexClearanceCredential* credential) {
  // Must come before the destruct, which may give the buffer back. It covers the capacity instead
  // of the length, so remains of a longer text beyond the current end are cleared too.
  JexSecurityClearMemory(credential->text.text, credential->text.capacity);
  JexStringDestruct(&credential->text);
}

const JexString* JexClearanceCredentialGetPin(const JexClearanceCredential* credential) {
  // The pointer refers to the text inside the credential and must not be used after the credential
  // is destroyed. Callers have to expect null for any other kind.
  return credential->kind == 1 ? &credential->text : nullptr;
}

bool JexClearanceCredentialHasPin(const JexClearanceCredential* credential) {
  return credential->kind == 1;
}
