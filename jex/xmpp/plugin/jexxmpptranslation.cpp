/*
 * Converts room properties to and from the fields of an XMPP room configuration data form, and
 * maps presence states to "show" values. One table gives each form field its name, type, label and
 * change bit, and a field's row index is the key used throughout: the helpers that locate a member
 * of the properties by index serve both directions. Building walks the table in order and appends
 * a form field per row, for a partial form only the rows that changed and that the mask admits.
 * Reading walks the received fields, finds each row by name, stores its value and raises its
 * change bit. Schedule and participant profiles are gathered in side copies and written back at
 * the end, once every field has been read.
 */
#include "jex/xmpp/plugin/jexxmpptranslation.h"

#include <stdio.h>
#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppsaslclient.h"

namespace {

// Not a bit number, so it must not reach a bit set: Wanted_ compares against it before looking in
// the change mask, and ReadField_ raises no flag for the version.
const int kAlways = -1;

// One row of the form. Rows may share a change bit, and then they travel together: fields 3 to 7
// all carry bit 3, so after a change to the admins a partial form takes every member list that is
// not empty. Fields 39 to 53 share bit 21 in the same way, and 54 to 74 share bit 22.
struct FieldRow_ {
  const char* var;
  JexXmppDataFieldAttrsType type;
  const char* label;
  int flag;  // change-mask bit; kAlways for the version
};

// clang-format off
const FieldRow_ kFields[JEX_XMPPROOMCONFIG_FIELD_COUNT] = {
    {"muc#roomconfig_roomname", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Natural-Language room name", 0},  // 0
    {"muc#roomconfig_roomdesc", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Short description of room", 1},  // 1
    {"muc#roomconfig_lang", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Natural language for room discussions", 2},  // 2
    {"muc#roomconfig_roomowners", JEX_XMPPDATAFIELDATTRSTYPE_JidMulti, "Full list of room owners", 3},  // 3
    {"muc#roomconfig_roomadmins", JEX_XMPPDATAFIELDATTRSTYPE_JidMulti, "Full List of room admins", 3},  // 4
    {"muc#roomconfig_roommoderators", JEX_XMPPDATAFIELDATTRSTYPE_JidMulti, "Full List of room moderators", 3},  // 5
    {"muc#roomconfig_memberlist", JEX_XMPPDATAFIELDATTRSTYPE_JidMulti, "Participants allowed to enter the room", 3},  // 6
    {"muc#roomconfig_bannedlist", JEX_XMPPDATAFIELDATTRSTYPE_JidMulti, "Participants banned from entering the room", 3},  // 7
    {"muc#roomconfig_membersonly", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether only members can enter the room", 4},  // 8
    {"muc#roomconfig_allowvisitor", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to allow visitor/guest to enter the room", 5},  // 9
    {"muc#roomconfig_persistentroom", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to make room persistent", 6},  // 10
    {"muc#roomconfig_moderatedroom", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to make room moderated", 7},  // 11
    {"muc#roomconfig_publicroom", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to allow public searching for room", 8},  // 12
    {"muc#roomconfig_allowpm", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to allow sending private messages", 10},  // 13
    {"muc#roomconfig_allowinvites", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to allow occupants to invite others", 11},  // 14
    {"muc#roomconfig_changesubject", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to allow occupants to change subject", 12},  // 15
    {"muc#roomconfig_enablelogging", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether to enable public logging of room conversations", 13},  // 16
    {"muc#roomconfig_passwordprotectedroom", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether a password is required to enter", 14},  // 17
    {"muc#roomconfig_roomsecret", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The room password", 15},  // 18
    {"muc#roomconfig_roomsecretsalt", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The room password salt", 15},  // 19
    {"muc#roomconfig_roomsecretcount", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The room password count", 15},  // 20
    {"muc#roomconfig_adminpwdenabled", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether a pin can be used to escalate to administrator privlidge", 30},  // 21
    {"muc#roomconfig_administratorecret", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The administrator password", 31},  // 22
    {"muc#roomconfig_administratorecretsalt", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The administrator password salt", 31},  // 23
    {"muc#roomconfig_administratorecretcount", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The administrator password count", 31},  // 24
    {"muc#roomconfig_modpwdenabled", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether a pin can be used to escalate to moderator privlidge", 32},  // 25
    {"muc#roomconfig_moderatorsecret", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The moderator password", 33},  // 26
    {"muc#roomconfig_moderatorsecretsalt", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The moderator password salt", 33},  // 27
    {"muc#roomconfig_moderatorsecretcount", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The moderator password count", 33},  // 28
    {"muc#roomconfig_memberpwdenabled", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Whether a pin can be used to escalate to member privlidge", 34},  // 29
    {"muc#roomconfig_membersecret", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The member password", 35},  // 30
    {"muc#roomconfig_membersecretsalt", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The member password salt", 35},  // 31
    {"muc#roomconfig_membersecretcount", JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate, "The member password count", 35},  // 32
    {"muc#roomconfig_getmemberlist", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Who can retrieve member list", 16},  // 33
    {"muc#roomconfig_presencebroadcast", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Roles for which presence is broadcasted", 17},  // 34
    {"muc#roomconfig_whois", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Affiliations that may discover real JIDs of occupants", 9},  // 35
    {"muc#roomconfig_pubsub", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "XMPP URI of associated publish-subscribe node", 18},  // 36
    {"muc#roomconfig_maxusers", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Maximum number of room occupants", 19},  // 37
    {"muc#maxhistoryfetch", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Maximum Number of History Messages Returned by Room", 20},  // 38
    {"muc#roomconfig_eventid", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Unique ID of the event", 21},  // 39
    {"muc#roomconfig_starttime", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Start time of room specified in UTC", 21},  // 40
    {"muc#roomconfig_endtime", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "End time of room specified in UTC", 21},  // 41
    {"muc#roomconfig_duration", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Duration of the room", 21},  // 42
    {"muc#roomconfig_frequency", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Frequency of occurrence", 21},  // 43
    {"muc#roomconfig_interval", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Interval of the frequency", 21},  // 44
    {"muc#roomconfig_count", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Number of times the recurrence is repeated", 21},  // 45
    {"muc#roomconfig_until", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Time in UTC until which the recurrence happens", 21},  // 46
    {"muc#roomconfig_byday", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Days on which recurrence happens", 21},  // 47
    {"muc#roomconfig_bymonthday", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Month days on which recurrence happens", 21},  // 48
    {"muc#roomconfig_bymonth", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Months on which recurrence happens", 21},  // 49
    {"muc#roomconfig_byyearday", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Year days on which recurrence happens", 21},  // 50
    {"muc#roomconfig_byweeknum", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Week numbers on which recurrence happens", 21},  // 51
    {"muc#roomconfig_bysetpos", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "End time of room specified in UTC", 21},  // 52
    {"muc#roomconfig_weekstartday", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Week start day is Monday or Sunday", 21},  // 53
    {"muc#roomconfig_defaultinteractiveaudio", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Default enable or disable interactive audio", 22},  // 54
    {"muc#roomconfig_defaultnoninteractiveaudio", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Default enable or disable non-interactive audio", 22},  // 55
    {"muc#roomconfig_defaultinteractivevideo", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Default enable or disable interactive video", 22},  // 56
    {"muc#roomconfig_defaultnoninteractivevideo", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Default enable or disable non-interactive video", 22},  // 57
    {"muc#roomconfig_defaultinteractiveother", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Default enable or disable interactive other", 22},  // 58
    {"muc#roomconfig_defaultnoninteractiveother", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Default enable or disable non-interactive other", 22},  // 59
    {"muc#roomconfig_enableinteractiveaudio", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Enable interactive audio for participants", 22},  // 60
    {"muc#roomconfig_disableinteractiveaudio", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Disable interactive audio for participants", 22},  // 61
    {"muc#roomconfig_enablenoninteractiveaudio", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Enable non-interactive audio for participants", 22},  // 62
    {"muc#roomconfig_disablenoninteractiveaudio", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Disable non-interactive audio for participants", 22},  // 63
    {"muc#roomconfig_enableinteractivevideo", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Enable interactive video for participants", 22},  // 64
    {"muc#roomconfig_disableinteractivevideo", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Disable interactive video for participants", 22},  // 65
    {"muc#roomconfig_enablenoninteractivevideo", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Enable non-interactive video for participants", 22},  // 66
    {"muc#roomconfig_disablenoninteractivevideo", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Disable interactive video for participants", 22},  // 67
    {"muc#roomconfig_enableinteractiveother", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Enable interactive other for participants", 22},  // 68
    {"muc#roomconfig_disableinteractiveother", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Disable interactive other for participants", 22},  // 69
    {"muc#roomconfig_enablenoninteractiveother", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Enable non-interactive other for participants", 22},  // 70
    {"muc#roomconfig_disablenoninteractiveother", JEX_XMPPDATAFIELDATTRSTYPE_ListMulti, "Disable non-interactive other for participants", 22},  // 71
    {"muc#roomconfig_defaultenablechat", JEX_XMPPDATAFIELDATTRSTYPE_Boolean, "Default enable or disable chat", 22},  // 72
    {"muc#roomconfig_enablechat", JEX_XMPPDATAFIELDATTRSTYPE_JidMulti, "Enable chat for participants", 22},  // 73
    {"muc#roomconfig_disablechat", JEX_XMPPDATAFIELDATTRSTYPE_JidMulti, "Disable chat for participants", 22},  // 74
    {"muc#roomconfig_creationtime", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Room creation time", 23},  // 75
    {"muc#roomconfig_version", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Room Properties version", kAlways},  // 76
    {"muc#roomconfig_type", JEX_XMPPDATAFIELDATTRSTYPE_TextSingle, "Room Properties type", 24},  // 77
};
// clang-format on

enum {
  // These are row indices of kFields, so a row inserted or moved there shifts every constant after
  // it, as well as the literal case numbers in Boolean_ and the index arithmetic on the ranges
  // below.
  kName = 0,
  kDescription = 1,
  kLanguage = 2,
  kOwners = 3,
  kOutcasts = 7,
  kMembersOnly = 8,
  kPasswordProtected = 17,
  kRoomSecret = 18,
  kAdminEnabled = 21,
  kAdminSecret = 22,
  kModeratorEnabled = 25,
  kModeratorSecret = 26,
  kMemberEnabled = 29,
  kMemberSecret = 30,
  kGetMemberList = 33,
  kPresenceBroadcast = 34,
  kWhois = 35,
  kPubsub = 36,
  kMaxUsers = 37,
  kMaxHistory = 38,
  // The First and Last pairs bound runs of rows that are handled by their offset from the first,
  // so the rows inside a run must stay contiguous and in order.
  kScheduleFirst = 39,
  kScheduleLast = 53,
  kMediaDefaultFirst = 54,
  kMediaDefaultLast = 59,
  kMediaListFirst = 60,
  kMediaListLast = 71,
  kChatDefault = 72,
  kChatEnabled = 73,
  kChatDisabled = 74,
  kCreationTime = 75,
  kVersion = 76,
  kType = 77
};

// Clearances of the member lists, fields 3 to 7.
const JexRoomClearance kListClearances[5] = {JEX_ROOMCLEARANCE_OWNER, JEX_ROOMCLEARANCE_ADMIN,
                                             JEX_ROOMCLEARANCE_MODERATOR, JEX_ROOMCLEARANCE_MEMBER,
                                             JEX_ROOMCLEARANCE_OUTCAST};

// The PIN record whose secret, salt and count start at a field, and the
// field of its enabled flag.
JexRoomSecret* Secret_(JexRoomProperties* p, int first) {
  switch (first) {
    case kRoomSecret:
      return &p->roomSecret;
    case kAdminSecret:
      return &p->administratorSecret;
    case kModeratorSecret:
      return &p->moderatorSecret;
    case kMemberSecret:
      return &p->memberSecret;
  }
  // Callers use the result unchecked, so they pass only what SecretBase_ returned, after testing
  // that it is not negative.
  return nullptr;
}
// Gives the first field of the triple that i belongs to, or -1 outside the four triples. The
// distance from it tells the part: 0 the secret, 1 the salt, 2 the iteration count. Field 24 gives
// 22, hence part 2, the administrator's count.
int SecretBase_(int i) {
  if (i >= kRoomSecret && i < kRoomSecret + 3) return kRoomSecret;
  if (i >= kAdminSecret && i < kAdminSecret + 3) return kAdminSecret;
  if (i >= kModeratorSecret && i < kModeratorSecret + 3) return kModeratorSecret;
  if (i >= kMemberSecret && i < kMemberSecret + 3) return kMemberSecret;
  return -1;
}

// The flag behind a field, as a pointer so that building can read through it and reading can write
// through it. Null means the field is not a plain flag, which both dispatchers use as their test.
// Fields 54 to 59 and 72 have the Boolean type too but are absent here, because they live in the
// participant profiles, where 1 stands for disabled.
bool* Boolean_(JexRoomProperties* p, int i) {
  switch (i) {
    case 8:
      return &p->isMembersOnly;
    case 9:
      return &p->allowVisitor;
    case 10:
      return &p->isPersistent;
    case 11:
      return &p->isModerated;
    case 12:
      return &p->isPublic;
    case 13:
      return &p->allowPrivateMessages;
    case 14:
      return &p->allowInvites;
    case 15:
      return &p->allowSubjectChange;
    case 16:
      return &p->isLoggingEnabled;
    case 17:
      return &p->isPasswordProtected;
    case 21:
      return &p->isAdministratorPasswordEnabled;
    case 25:
      return &p->isModeratorPasswordEnabled;
    case 29:
      return &p->isMemberPasswordEnabled;
  }
  return nullptr;
}

// The same arrangement for members that are plain strings, null for any other field. AddField_
// ends with this lookup and does not check it, so a new text field needs a case here.
JexString* Text_(JexRoomProperties* p, int i) {
  switch (i) {
    case kName:
      return &p->name;
    case kDescription:
      return &p->description;
    case kLanguage:
      return &p->language;
    case kPubsub:
      return &p->pubsub;
    case kVersion:
      return &p->version;
  }
  return nullptr;
}

// The array repeats the order of rows 39 to 53, and the two must agree: field 43 gives index 4,
// the frequency. The index is not checked, so callers test the range first.
JexString* ScheduleText_(JexRoomSchedule* s, int i) {
  JexString* fields[] = {&s->eventId,   &s->startTime,  &s->endTime,     &s->duration,
                         &s->frequency, &s->interval,   &s->count,       &s->until,
                         &s->byDay,     &s->byMonthDay, &s->byMonth,     &s->byYearDay,
                         &s->byWeekNum, &s->bySetPos,   &s->weekStartDay};
  return fields[i - kScheduleFirst];
}

// Media lists 60 to 71: source type and enabled (0) or disabled (1).
int MediaListSource_(int i) { return (i - kMediaListFirst) / 2; }
// Each source type takes two neighbouring rows, the enabling list before the disabling one. Field
// 65 is 5 past the first: source 5 / 2 = 2, mode 5 % 2 = 1, the disable list of interactive video.
// Source 2 is also the offset of that type's default, field 56, in the run from 54.
int32_t MediaListMode_(int i) { return (i - kMediaListFirst) % 2; }

// -- Building --------------------------------------------------------------------

struct Builder_ {
  // The caller's vector; fields are appended to what it already holds.
  JexVector<JexSharedPtr>* fields;
  bool full;
  // Holds field indices, not change bits; null sets no restriction. A full form ignores it.
  const JexBitSet* mask;
  const JexRoomProperties* props;
  JexAllocator* allocator;
};

// Whether a partial form takes the field at all.
bool Wanted_(const Builder_* b, int i) {
  // A partial form asks two questions with different numbers. For the room password, field 18, the
  // mask must hold 18 and the change mask must hold 15.
  if (b->full) return true;
  if (b->mask != nullptr && !JexBitSetContains(b->mask, i)) return false;
  return kFields[i].flag == kAlways || JexBitSetContains(&b->props->changeMask, kFields[i].flag);
}

// Appends one field to the form. Type and label are set only when typed is true, which AddField_
// ties to a full form; a partial form carries names and values alone.
bool Append_(const Builder_* b, const char* var, JexXmppDataFieldAttrsType type, const char* label,
             bool typed, const JexVector<JexString>* values) {
  JexSharedPtr f;
  if (JexXmppDataFieldConstructDefault(&f, b->allocator) == nullptr) return false;
  bool ok = JexXmppDataFieldSetVarCStr(&f, var) != nullptr;
  if (ok && typed)
    ok = JexXmppDataFieldSetType(&f, type) && JexXmppDataFieldSetLabelCStr(&f, label);
  if (ok && values != nullptr && JexVectorGetSize(values) != 0)
    ok = JexXmppDataFieldSetValues(&f, values) != nullptr;
  ok = ok && JexXmppDataFieldVectorPushBack(b->fields, &f);
  // The local handle is released whether or not the push succeeded; the field lives on through the
  // vector's own handle.
  JexXmppDataFieldDestruct(&f);
  return ok;
}

// A field with the values (none, one or several): a partial form skips a
// field without values.
bool AddField_(const Builder_* b, int i, const JexVector<JexString>* values) {
  // A field that is not wanted counts as success, since false would stop the whole form.
  if (!Wanted_(b, i)) return true;
  if (!b->full && JexVectorGetSize(values) == 0) return true;
  return Append_(b, kFields[i].var, kFields[i].type, kFields[i].label, b->full, values);
}

// Wraps a single text as a value list. Null or empty text becomes an empty list, so a full form
// shows the field without a value and a partial form leaves it out.
bool AddText_(const Builder_* b, int i, const char* text) {
  JexVector<JexString> values;
  JexVectorStringConstructDefault(&values, b->allocator);
  bool ok = text == nullptr || text[0] == '\0' || JexVectorStringAddCStr(&values, text, false);
  ok = ok && AddField_(b, i, &values);
  JexVectorStringDestruct(&values);
  return ok;
}

bool AddString_(const Builder_* b, int i, const JexString* text) {
  return AddText_(b, i, JexStringGetCStr(text));
}

bool AddUnsigned_(const Builder_* b, int i, uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 bytes hold any number and its terminator. Zero
  // is written as "0", which is a value, so a partial form does not skip it.
  char text[24];
  snprintf(text, sizeof text, "%llu", (unsigned long long)value);
  return AddText_(b, i, text);
}

// False is written as "0" and not as an empty text, so switching a flag off still reaches a
// partial form.
bool AddBoolean_(const Builder_* b, int i, bool value) { return AddText_(b, i, value ? "1" : "0"); }

bool AddList_(const Builder_* b, int i, const JexVector<JexString>* values) {
  return AddField_(b, i, values);
}

// Writes one part of a PIN record, chosen by the field's distance from its triple's first field. A
// record without a derived key gives an empty text for part 0, which a partial form then skips.
bool AddSecret_(const Builder_* b, int i, const JexRoomSecret* s) {
  const int part = i - SecretBase_(i);
  if (part == 2) return AddUnsigned_(b, i, (uint32_t)s->iterationCount);
  JexString text;
  JexStringConstructDefault(&text, b->allocator);
  bool ok = true;
  if (part == 0 && s->hasDerivedKey) {
    // The empty string is destructed first because the getter builds its result in that place.
    // When the getter fails, an empty string is constructed again, so that the wipe and the
    // destruct at the end always meet a valid one.
    JexStringDestruct(&text);
    ok = JexRoomSecretGetDerivedKeyText(s, &text) != nullptr;
    if (!ok) JexStringConstructDefault(&text, b->allocator);
  } else if (part == 1) {
    JexStringDestruct(&text);
    ok = JexRoomSecretGetSaltText(s, &text) != nullptr;
    if (!ok) JexStringConstructDefault(&text, b->allocator);
  }
  ok = ok && AddString_(b, i, &text);
  JexXmppStringWipe(&text);
  JexStringDestruct(&text);
  return ok;
}

// Turns a role number into the role names of a list field. 3 to 5 give "moderator" and
// "participant", 2 gives "participant" alone, and any other number gives an empty list, which a
// partial form leaves out.
bool AddRoleSet_(const Builder_* b, int i, int32_t role) {
  JexVector<JexString> values;
  JexVectorStringConstructDefault(&values, b->allocator);
  bool ok = true;
  if (role >= 3 && role <= 5) ok = JexVectorStringAddCStr(&values, "moderator", false);
  if (role >= 2 && role <= 5) ok = ok && JexVectorStringAddCStr(&values, "participant", false);
  ok = ok && AddList_(b, i, &values);
  JexVectorStringDestruct(&values);
  return ok;
}

// Collects the user list of a field from one of three places: members by clearance for fields 3 to
// 7, users by media source for 60 to 71, and users by chat setting for the rest. The last branch
// tests no index, so only the two chat lists, 73 and 74, may fall through to it.
bool AddUsers_(const Builder_* b, int i) {
  const JexRoomProperties* p = b->props;
  JexVector<JexString> values;
  JexVectorStringConstructDefault(&values, b->allocator);
  bool ok = true;
  if (i >= kOwners && i <= kOutcasts)
    JexRoomPropertiesGetMembersByRole(p, kListClearances[i - kOwners], &values);
  else if (i >= kMediaListFirst && i <= kMediaListLast)
    ok = JexRoomParticipantProfilesGetUsersWithSource(&p->participantProfiles, MediaListSource_(i),
                                                      MediaListMode_(i), &values);
  else
    ok = JexRoomParticipantProfilesGetUsersWithChat(&p->participantProfiles,
                                                    i == kChatEnabled ? 0 : 1, &values);
  ok = ok && AddList_(b, i, &values);
  JexVectorStringDestruct(&values);
  return ok;
}

// Finds the value of field i in the properties and passes it to the writer for its kind; the
// overload taking a value list then decides whether the form gets it. Special fields and ranges
// are tested first, then flags, and what remains must be a plain text.
bool AddField_(const Builder_* b, int i) {
  const JexRoomProperties* p = b->props;
  // Secret_, Boolean_ and Text_ return writable pointers because the reader shares them; the cast
  // only allows the call, and nothing is written through m.
  JexRoomProperties* m = const_cast<JexRoomProperties*>(p);  // read only
  if (i == kType) return AddText_(b, i, JexRoomTypeGetName(p->type));
  if (i == kCreationTime) {
    char text[32] = "";
    // A creation time of 0 means none is known and gives an empty text instead of a formatted
    // date.
    if (p->creationTime != 0) JexXmppDateTimeFormat(p->creationTime, text, sizeof text);
    return AddText_(b, i, text);
  }
  if (i == kWhois) return AddText_(b, i, p->isWhoisRestricted ? "moderators" : "anyone");
  if (i == kMaxUsers) return AddUnsigned_(b, i, p->maxParticipants);
  if (i == kMaxHistory) return AddUnsigned_(b, i, p->maxHistoryFetch);
  if (i == kGetMemberList) return AddRoleSet_(b, i, p->getMemberList);
  if (i == kPresenceBroadcast) return AddRoleSet_(b, i, p->presenceBroadcast);
  if (SecretBase_(i) >= 0) return AddSecret_(b, i, Secret_(m, SecretBase_(i)));
  if (i >= kScheduleFirst && i <= kScheduleLast)
    return AddString_(b, i, ScheduleText_(const_cast<JexRoomSchedule*>(&p->schedule), i));
  // The profile stores 1 for disabled, while the form states whether the source is enabled, so the
  // comparison turns the meaning round: a stored 0 is sent as "1" and a stored 1 as "0".
  if (i >= kMediaDefaultFirst && i <= kMediaDefaultLast)
    return AddBoolean_(b, i,
                       p->participantProfiles.defaultProfile.sources[i - kMediaDefaultFirst] != 1);
  if (i == kChatDefault) return AddBoolean_(b, i, p->participantProfiles.defaultProfile.chat != 1);
  if ((i >= kOwners && i <= kOutcasts) || (i >= kMediaListFirst && i <= kMediaListLast) ||
      i == kChatEnabled || i == kChatDisabled)
    return AddUsers_(b, i);
  if (bool* flag = Boolean_(m, i)) return AddBoolean_(b, i, *flag);
  return AddString_(b, i, Text_(m, i));
}

// -- Reading -----------------------------------------------------------------------

const JexXmppDataFieldAttrs* Attrs_(const JexSharedPtr* f) {
  // Null when the handle is empty or the element has no attributes. The result points into the
  // received form, so it is good only while the form is.
  const JexXmppDataFieldElement* e = (const JexXmppDataFieldElement*)f->object;
  return e != nullptr ? (const JexXmppDataFieldAttrs*)e->attributes.object : nullptr;
}
const JexVector<JexString>* Values_(const JexSharedPtr* f) {
  const JexXmppDataFieldElement* e = (const JexXmppDataFieldElement*)f->object;
  // Null when the field has no content at all, which is a different case from an empty value list;
  // the form reader skips both.
  const JexXmppDataFieldContent* c =
      e != nullptr ? (const JexXmppDataFieldContent*)e->content.object : nullptr;
  return c != nullptr ? &c->values : nullptr;
}

// Decimal digits only, at most the limit; false otherwise.
bool ReadUnsigned_(const char* text, uint64_t limit, uint64_t* out) {
  // The limit is tested after each digit, so v cannot overflow for the 32-bit limits used here.
  // With a limit of 2147483647, "2147483648" stands at 214748364 after nine digits and is refused
  // at the tenth. An empty text, a sign or a space is refused too, and out is then left as it was.
  uint64_t v = 0;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    v = v * 10 + (uint64_t)(*text - '0');
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

// Drops the PIN derived earlier; ReadField_ calls it whenever the flag that switches the PIN on or
// off is read.
void ResetSecret_(JexRoomSecret* s) {
  JexRoomSecretWipeDerivedKey(s);
  s->hasDerivedKey = false;
  s->iterationCount = 0;
}

// State of one pass over a received form. Most fields go straight into props; schedule and
// profiles are spread over many fields, so they are collected here and assigned as a whole.
struct Reader_ {
  JexRoomProperties* props;
  // Starts as a copy of the current schedule, so schedule fields the form does not mention keep
  // their values.
  JexRoomSchedule schedule;
  bool scheduleSeen;
  // Starts newly constructed, not as a copy: a form with any media or chat field replaces the
  // profiles as a whole.
  JexRoomParticipantProfiles profiles;
  bool profilesSeen;
  JexAllocator* allocator;
};

// Takes a change-mask bit, not a field index; the two numberings differ from field 4 on.
void Flag_(JexRoomProperties* p, int bit) { JexBitSetInsert(&p->changeMask, bit); }

// Stores one received field. The value list must not be empty, because its first entry is read at
// once. False is kept for a value that could not be stored and ends the reading; a number, date or
// type name that does not read is passed over with true, leaving the member and its change flag as
// they were.
bool ReadField_(Reader_* r, int i, const JexVector<JexString>* values) {
  JexRoomProperties* p = r->props;
  const char* first = JexStringGetCStr(&values->begin[0]);
  if (bool* flag = Boolean_(p, i)) {
    *flag = strcmp(first, "1") == 0 || strcmp(first, "true") == 0;
    Flag_(p, kFields[i].flag);
    // Each flag clears its own PIN, whatever its new value, so a PIN in the same form survives
    // only when it comes after its flag. The forms built here keep that order: 17 before 18 to 20,
    // 21 before 22 to 24, and so on.
    if (i == kPasswordProtected) ResetSecret_(&p->roomSecret);
    if (i == kAdminEnabled) ResetSecret_(&p->administratorSecret);
    if (i == kModeratorEnabled) ResetSecret_(&p->moderatorSecret);
    if (i == kMemberEnabled) ResetSecret_(&p->memberSecret);
    return true;
  }
  if (JexString* text = Text_(p, i)) {
    if (JexStringAssign(text, &values->begin[0]) == nullptr) return false;
    // The version has no change bit; its flag is -1, which must not be inserted into the mask.
    if (i != kVersion) Flag_(p, kFields[i].flag);
    return true;
  }
  if (i >= kOwners && i <= kOutcasts) {
    JexRoomPropertiesSetClearances(p, values, kListClearances[i - kOwners]);
    Flag_(p, kFields[i].flag);
    return true;
  }
  if (SecretBase_(i) >= 0) {
    JexRoomSecret* s = Secret_(p, SecretBase_(i));
    const int part = i - SecretBase_(i);
    // The change flag is raised by the secret itself; salt and count are stored without raising
    // it.
    if (part == 0) {
      JexRoomSecretSetDerivedKeyText(s, first);
      Flag_(p, kFields[i].flag);
    } else if (part == 1) {
      JexRoomSecretSetSaltText(s, first);
    } else {
      uint64_t count;
      // A negative count is read by its digits and stored as 0, so "-12" gives 0. A lone "-" has
      // no digits, does not read and leaves the count alone.
      const bool negative = first[0] == '-';
      if (ReadUnsigned_(first + (negative ? 1 : 0), 0x7fffffffu, &count))
        s->iterationCount = negative ? 0 : count;
    }
    return true;
  }
  if (i == kGetMemberList || i == kPresenceBroadcast) {
    // The inverse of AddRoleSet_ in a reduced form: a list naming "moderator" gives 3 and any
    // other gives 2. Roles 4 and 5, written with the same two names as 3, therefore come back as
    // 3.
    const int32_t role = JexVectorStringContainsCStr(values, "moderator") ? 3 : 2;
    (i == kGetMemberList ? p->getMemberList : p->presenceBroadcast) = role;
    Flag_(p, kFields[i].flag);
    return true;
  }
  if (i == kWhois) {
    // Anything but "anyone" counts as restricted, so an unknown word takes the stricter side.
    p->isWhoisRestricted = strcmp(first, "anyone") != 0;
    Flag_(p, kFields[i].flag);
    return true;
  }
  if (i == kMaxUsers || i == kMaxHistory) {
    uint64_t v;
    if (ReadUnsigned_(first, 0xffffffffu, &v)) {
      (i == kMaxUsers ? p->maxParticipants : p->maxHistoryFetch) = (uint32_t)v;
      Flag_(p, kFields[i].flag);
    }
    return true;
  }
  if (i >= kScheduleFirst && i <= kScheduleLast) {
    // Only the side copy changes here; the change flag is raised when the copy is written back.
    r->scheduleSeen = true;
    return JexStringAssign(ScheduleText_(&r->schedule, i), &values->begin[0]) != nullptr;
  }
  if (i >= kMediaDefaultFirst && i <= kMediaDefaultLast) {
    r->profilesSeen = true;
    // The form's "1" (enabled) becomes the stored 0, matching the comparison in AddField_.
    r->profiles.defaultProfile.sources[i - kMediaDefaultFirst] = strcmp(first, "1") == 0 ? 0 : 1;
    return true;
  }
  if (i == kChatDefault) {
    r->profilesSeen = true;
    r->profiles.defaultProfile.chat = strcmp(first, "1") == 0 ? 0 : 1;
    return true;
  }
  if ((i >= kMediaListFirst && i <= kMediaListLast) || i == kChatEnabled || i == kChatDisabled) {
    r->profilesSeen = true;
    // Each user of the list gets the mode the list stands for: 0 for an enabling list, 1 for a
    // disabling one. The form may name several lists, and their entries gather in the same side
    // copy.
    for (const JexString* jid = values->begin; jid != values->end; ++jid) {
      const bool ok =
          i == kChatEnabled || i == kChatDisabled
              ? JexRoomParticipantProfilesSetChat(&r->profiles, jid, i == kChatEnabled ? 0 : 1)
              : JexRoomParticipantProfilesSetSource(&r->profiles, jid, MediaListSource_(i),
                                                    MediaListMode_(i));
      if (!ok) return false;
    }
    return true;
  }
  if (i == kCreationTime) {
    int64_t t;
    // A creation time already known is kept; the form can only fill in a missing one.
    if (p->creationTime == 0 && JexXmppDateTimeParse(&t, first) != nullptr) {
      p->creationTime = t;
      Flag_(p, kFields[i].flag);
    }
    return true;
  }
  if (i == kType) {
    // Types are compared by the names that building writes. An unknown name matches nothing, and
    // the type and its flag stay as they were.
    for (int t = JEX_ROOMTYPE_DEFAULT; t <= JEX_ROOMTYPE_LEGACY; ++t) {
      if (strcmp(first, JexRoomTypeGetName((JexRoomType)t)) == 0) {
        p->type = (JexRoomType)t;
        Flag_(p, kFields[i].flag);
      }
    }
    return true;
  }
  return true;
}

}  // namespace

// The name of a row, or null past the end of the table. The text is a constant and is not to be
// freed.
const char* JexXmppRoomConfigFieldGetVar(JexSizeT index) {
  return index < JEX_XMPPROOMCONFIG_FIELD_COUNT ? kFields[index].var : nullptr;
}

// The row whose name equals var exactly, case included, or -1 for null or an unknown name. The
// result is the index that masks and offered sets are made of.
int32_t JexXmppRoomConfigFieldFind(const char* var) {
  if (var == nullptr) return -1;
  for (int i = 0; i < JEX_XMPPROOMCONFIG_FIELD_COUNT; ++i)
    if (strcmp(kFields[i].var, var) == 0) return i;
  return -1;
}

// Appends FORM_TYPE and then the fields in table order. It stops at the first failure, and the
// fields appended until then stay in the caller's vector.
bool JexXmppRoomPropertiesToForm(const JexRoomProperties* props, JexVector<JexSharedPtr>* fields,
                                 bool full, const JexBitSet* mask, JexAllocator* allocator) {
  const Builder_ b = {fields, full, mask, props, allocator};
  JexVector<JexString> formType;
  JexVectorStringConstructDefault(&formType, allocator);
  bool ok = JexVectorStringAddCStr(&formType, JEX_XMPPROOMCONFIG_FORM_TYPE, false) &&
            Append_(&b, "FORM_TYPE", JEX_XMPPDATAFIELDATTRSTYPE_Hidden, "", false, &formType);
  JexVectorStringDestruct(&formType);
  if (ok && full) {
    // The hidden field states its type in a full form too.
    JexSharedPtr* last = fields->end - 1;
    // Relies on FORM_TYPE being the newest entry, so it has to run before the loop appends
    // anything. FORM_TYPE is built untyped because a typed field would also get a label.
    ok = JexXmppDataFieldSetType(last, JEX_XMPPDATAFIELDATTRSTYPE_Hidden) != nullptr;
  }
  for (int i = 0; ok && i < JEX_XMPPROOMCONFIG_FIELD_COUNT; ++i) ok = AddField_(&b, i);
  return ok;
}

// Applies a received form to props. Fields are stored as they are met, so after a false return
// those before the failing one may already have changed; schedule and profiles are assigned only
// when every field was read.
bool JexXmppRoomPropertiesFromForm(JexRoomProperties* props, const JexVector<JexSharedPtr>* fields,
                                   JexAllocator* allocator) {
  Reader_ r;
  r.props = props;
  r.allocator = allocator;
  r.scheduleSeen = r.profilesSeen = false;
  if (JexRoomScheduleConstructCopy(&r.schedule, &props->schedule) == nullptr) return false;
  if (JexRoomParticipantProfilesConstruct(&r.profiles, allocator) == nullptr) {
    // Only the schedule copy exists at this point, so only it is released; past here both copies
    // are destructed on a single path at the end.
    JexRoomScheduleDestruct(&r.schedule);
    return false;
  }
  bool ok = true;
  for (const JexSharedPtr* f = fields->begin; ok && f != fields->end; ++f) {
    const JexXmppDataFieldAttrs* a = Attrs_(f);
    const JexVector<JexString>* values = Values_(f);
    // A field without values changes nothing, so it cannot clear a member; this also upholds the
    // non-empty list that ReadField_ needs.
    if (a == nullptr || values == nullptr || JexVectorGetSize(values) == 0) continue;
    const int32_t i = JexXmppRoomConfigFieldFind(JexStringGetCStr(&a->var));
    // Names outside the table are ignored, and FORM_TYPE is one of them.
    if (i >= 0) ok = ReadField_(&r, i, values);
  }
  // Without this test a form with no schedule field would still mark the schedule as changed.
  if (ok && r.scheduleSeen) {
    ok = JexRoomScheduleAssign(&props->schedule, &r.schedule) != nullptr;
    Flag_(props, JEX_ROOMPROPERTIES_SCHEDULE);
  }
  if (ok && r.profilesSeen) {
    ok = JexRoomParticipantProfilesAssign(&props->participantProfiles, &r.profiles) != nullptr;
    Flag_(props, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES);
  }
  JexRoomParticipantProfilesDestruct(&r.profiles);
  JexRoomScheduleDestruct(&r.schedule);
  return ok;
}

// Adds to offered the index of every known field that a form names, with or without values. The
// set uses the numbering of the mask in JexXmppRoomPropertiesToForm, so it can limit an answer to
// the fields the peer offered.
bool JexXmppRoomConfigFieldsOffered(const JexVector<JexSharedPtr>* fields, JexBitSet* offered) {
  bool ok = true;
  for (const JexSharedPtr* f = fields->begin; f != fields->end; ++f) {
    const JexXmppDataFieldAttrs* a = Attrs_(f);
    const int32_t i = a != nullptr ? JexXmppRoomConfigFieldFind(JexStringGetCStr(&a->var)) : -1;
    // The insert stands before "&& ok" so that it still runs for later fields after one insert has
    // failed.
    if (i >= 0) ok = JexBitSetInsert(offered, i) && ok;
  }
  return ok;
}

// False for a state that has no show value, 4 among them; show is then left as it was, so the
// caller must test the result before using it.
bool JexXmppPresenceShowFromState(int32_t state, JexXmppPresenceShow* show) {
  switch (state) {
    case 1:
      *show = JEX_XMPPPRESENCESHOW_Dnd;
      return true;
    case 2:
      *show = JEX_XMPPPRESENCESHOW_Xa;
      return true;
    case 3:
      *show = JEX_XMPPPRESENCESHOW_Away;
      return true;
    case 5:
      *show = JEX_XMPPPRESENCESHOW_Chat;
      return true;
  }
  return false;
}

// The inverse for the states 1, 2, 3 and 5. Away has no case of its own: it falls to the final 3,
// together with any value outside the enum.
int32_t JexXmppPresenceStateFromShow(JexXmppPresenceShow show) {
  switch (show) {
    case JEX_XMPPPRESENCESHOW_Dnd:
      return 1;
    case JEX_XMPPPRESENCESHOW_Xa:
      return 2;
    case JEX_XMPPPRESENCESHOW_Chat:
      return 5;
  }
  return 3;
}

namespace {
// A text's position is its enum value, since both functions below convert by index; the order must
// follow JexXmppPresenceShow.
const char* const kShows[] = {"away", "chat", "dnd", "xa"};
}

const char* JexXmppPresenceShowToString(JexXmppPresenceShow show) {
  return show >= 0 && show <= 3 ? kShows[show] : nullptr;
}

// Matches the text exactly; null or an unknown word gives false and leaves show untouched.
bool JexXmppPresenceShowFromString(const char* text, JexXmppPresenceShow* show) {
  for (int i = 0; text != nullptr && i < 4; ++i) {
    if (strcmp(text, kShows[i]) == 0) {
      *show = i;
      return true;
    }
  }
  return false;
}
