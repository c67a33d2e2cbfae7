// The room's properties read and written: the application's record in the
// framework's and back, the get and set requests and the profile requests.
#include <string.h>

#include "jex/client/jexclientroom_impl.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroommoderation.h"
#include "jex/zelkaclient/room/zelkaroomproperties.h"

namespace {

const char* PropertiesIoTextOf(const JexString* s) {
  return s != nullptr && s->text != nullptr ? s->text : "";
}
const char* PropertiesIoRoomIdOf(const JexSharedVoidPtr* handle) {
  return PropertiesIoTextOf(ZelkaRoomGetId(handle));
}

// The five lists and their clearances.
struct ListClearance {
  JexVector<JexString> ZelkaRoomProperties::*list;
  JexRoomClearance clearance;
};
// Both conversions walk this table through the member pointers, so a list added to the record but
// not here would be neither sent nor read.
const ListClearance kLists[] = {
    {&ZelkaRoomProperties::owners, JEX_ROOMCLEARANCE_OWNER},
    {&ZelkaRoomProperties::administrators, JEX_ROOMCLEARANCE_ADMIN},
    {&ZelkaRoomProperties::moderators, JEX_ROOMCLEARANCE_MODERATOR},
    {&ZelkaRoomProperties::members, JEX_ROOMCLEARANCE_MEMBER},
    {&ZelkaRoomProperties::outcasts, JEX_ROOMCLEARANCE_OUTCAST},
};

// The flags and their change-mask bits.
struct FlagBit {
  bool ZelkaRoomProperties::*app;
  bool JexRoomProperties::*framework;
  int bit;
};
// Writing marks each of these flags as changed whatever its value, so a set request states all
// twelve. Reading copies them without looking at the mask.
const FlagBit kFlags[] = {
    {&ZelkaRoomProperties::isPublic, &JexRoomProperties::isPublic, JEX_ROOMPROPERTIES_PUBLIC},
    {&ZelkaRoomProperties::isMembersOnly, &JexRoomProperties::isMembersOnly,
     JEX_ROOMPROPERTIES_MEMBERSONLY},
    {&ZelkaRoomProperties::isModerated, &JexRoomProperties::isModerated,
     JEX_ROOMPROPERTIES_MODERATED},
    {&ZelkaRoomProperties::hasModeratorPin, &JexRoomProperties::hasModeratorPin,
     JEX_ROOMPROPERTIES_MODERATORPIN},
    {&ZelkaRoomProperties::isLoggingSupported, &JexRoomProperties::isLoggingSupported,
     JEX_ROOMPROPERTIES_LOGGINGSUPPORTED},
    {&ZelkaRoomProperties::isLoggingEnabled, &JexRoomProperties::isLoggingEnabled,
     JEX_ROOMPROPERTIES_LOGGINGENABLED},
    {&ZelkaRoomProperties::isLoggingPaused, &JexRoomProperties::isLoggingPaused,
     JEX_ROOMPROPERTIES_LOGGINGPAUSED},
    {&ZelkaRoomProperties::isBroadcastingEnabled, &JexRoomProperties::isBroadcastingEnabled,
     JEX_ROOMPROPERTIES_BROADCASTINGENABLED},
    {&ZelkaRoomProperties::isPasswordProtected, &JexRoomProperties::isPasswordProtected,
     JEX_ROOMPROPERTIES_PASSWORDPROTECTED},
    {&ZelkaRoomProperties::isRoleChangeAllowed, &JexRoomProperties::isRoleChangeAllowed,
     JEX_ROOMPROPERTIES_ROLECHANGEALLOWED},
    {&ZelkaRoomProperties::isSecure, &JexRoomProperties::isSecure, JEX_ROOMPROPERTIES_SECURE},
    {&ZelkaRoomProperties::isPeertoPeerCallWithLegacy,
     &JexRoomProperties::isPeertoPeerCallWithLegacy, JEX_ROOMPROPERTIES_PEERTOPEERWITHLEGACY},
};

// The texts that map one to one, with their bits (-1: read only).
struct TextBit {
  JexString ZelkaRoomProperties::*app;
  JexString JexRoomProperties::*framework;
  int bit;
};
// The write loop skips two rows: webLink, because of its -1, and loggingLocation, which is copied
// after the flags. Reading takes all six.
const TextBit kTexts[] = {
    {&ZelkaRoomProperties::name, &JexRoomProperties::name, JEX_ROOMPROPERTIES_NAME},
    {&ZelkaRoomProperties::description, &JexRoomProperties::description,
     JEX_ROOMPROPERTIES_DESCRIPTION},
    {&ZelkaRoomProperties::language, &JexRoomProperties::language, JEX_ROOMPROPERTIES_LANGUAGE},
    {&ZelkaRoomProperties::moderatorUrl, &JexRoomProperties::moderatorUrl,
     JEX_ROOMPROPERTIES_MODERATORURL},
    {&ZelkaRoomProperties::loggingLocation, &JexRoomProperties::loggingLocation,
     JEX_ROOMPROPERTIES_LOGGINGLOCATION},
    {&ZelkaRoomProperties::webLink, &JexRoomProperties::webLink, -1},
};

// The schedule's fifteen texts, in order.
JexString ZelkaEventSchedule::*const kScheduleApp[] = {
    &ZelkaEventSchedule::eventId,    &ZelkaEventSchedule::startTime,  &ZelkaEventSchedule::endTime,
    &ZelkaEventSchedule::duration,   &ZelkaEventSchedule::frequency,  &ZelkaEventSchedule::interval,
    &ZelkaEventSchedule::count,      &ZelkaEventSchedule::until,      &ZelkaEventSchedule::byDay,
    &ZelkaEventSchedule::byMonthDay, &ZelkaEventSchedule::byMonth,    &ZelkaEventSchedule::byYearDay,
    &ZelkaEventSchedule::byWeekNum,  &ZelkaEventSchedule::bySetPos,   &ZelkaEventSchedule::weekStartDay};
// Paired with kScheduleApp by index, so both arrays must keep the same order: index 4 is frequency
// and index 6 is count in each. A swapped pair would still compile, as the members share one type,
// and would silently cross the texts. The loops count to a fixed 15, so a new text needs both
// arrays and each of those loops changed.
JexString JexRoomSchedule::*const kScheduleFramework[] = {
    &JexRoomSchedule::eventId,    &JexRoomSchedule::startTime,  &JexRoomSchedule::endTime,
    &JexRoomSchedule::duration,   &JexRoomSchedule::frequency,  &JexRoomSchedule::interval,
    &JexRoomSchedule::count,      &JexRoomSchedule::until,      &JexRoomSchedule::byDay,
    &JexRoomSchedule::byMonthDay, &JexRoomSchedule::byMonth,    &JexRoomSchedule::byYearDay,
    &JexRoomSchedule::byWeekNum,  &JexRoomSchedule::bySetPos,   &JexRoomSchedule::weekStartDay};

// The framework keeps seven levels: index 0 microphone, 2 camera, 3 window
// share, then chat.
void SourcesOf(const ZelkaRoomParticipantProfile* p, int32_t sources[6]) {
  // Slots 1, 4 and 5 have no field in the application's profile and stay NOTSET. For microphone 1,
  // camera 2 and window share 0 the result is {1, NOTSET, 2, 0, NOTSET, NOTSET}. Chat is not
  // written here; the callers hand it over beside the array.
  for (int i = 0; i < 6; ++i) sources[i] = JEX_PARTICIPANTPROFILE_NOTSET;
  sources[0] = p->microphone;
  sources[2] = p->camera;
  sources[3] = p->windowShare;
}

// Turns the pointer an assign or construct returns, null on failure, into a bool, so that copies
// can be chained with && and stop at the first failure.
bool Ok(const void* p) { return p != nullptr; }

using ProfileVector = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaRoomParticipantProfile, &ZelkaRoomParticipantProfileConstructCopy,
    &ZelkaRoomParticipantProfileAssign, &ZelkaRoomParticipantProfileDestruct>>;

}  // namespace

// A null argument gives false before anything is read. The loop stops at the first failed copy, so
// out may then hold some new texts and some earlier ones.
bool ZelkaEventScheduleToFramework_(const ZelkaEventSchedule* in, JexRoomSchedule* out) {
  bool ok = in != nullptr && out != nullptr;
  for (size_t i = 0; ok && i < 15; ++i)
    ok = Ok(JexStringAssign(&(out->*kScheduleFramework[i]), &(in->*kScheduleApp[i])));
  return ok;
}

bool JexVectorZelkaRoomParticipantProfilePushBack(JexVector<ZelkaRoomParticipantProfile>* vector,
                                                  const ZelkaRoomParticipantProfile* profile) {
  return ProfileVector::PushBack(vector, profile);
}
void JexVectorZelkaRoomParticipantProfileClear(JexVector<ZelkaRoomParticipantProfile>* vector) {
  ProfileVector::Clear(vector);
}
void JexVectorZelkaRoomParticipantProfileDestruct(JexVector<ZelkaRoomParticipantProfile>* vector) {
  ProfileVector::Destruct(vector);
}

// Builds a change of the whole record, in which a value and its mask bit belong together. Once ok
// is false the && chains skip further copies and bits, but the plain assignments and the
// clearances still run. A false return therefore leaves a partly filled record, which
// ZelkaRoomSetRoomProperties destructs without sending.
bool ZelkaRoomPropertiesToFramework_(const ZelkaRoomProperties* in, JexRoomProperties* out) {
  JexBitSet* mask = &out->changeMask;
  bool ok = Ok(JexStringAssignCStr(&out->id, "")) && JexBitSetInsert(mask, JEX_ROOMPROPERTIES_ID);
  for (const TextBit& t : kTexts) {
    if (t.bit < 0 || t.bit == JEX_ROOMPROPERTIES_LOGGINGLOCATION) continue;
    ok = ok && Ok(JexStringAssign(&(out->*t.framework), &(in->*t.app))) &&
         JexBitSetInsert(mask, t.bit);
  }
  for (const ListClearance& l : kLists) {
    JexRoomPropertiesSetClearances(out, &(in->*l.list), l.clearance);
  }
  // One bit stands for the five lists together, so it is set once, after the loop.
  ok = ok && JexBitSetInsert(mask, JEX_ROOMPROPERTIES_MEMBERS);
  for (const FlagBit& f : kFlags) {
    out->*f.framework = in->*f.app;
    ok = ok && JexBitSetInsert(mask, f.bit);
  }
  ok = ok && Ok(JexStringAssign(&out->loggingLocation, &in->loggingLocation)) &&
       JexBitSetInsert(mask, JEX_ROOMPROPERTIES_LOGGINGLOCATION);
  // Without the flag neither the texts nor the bit are set, so the request does not mark the
  // invitation as changed. With the flag, even empty texts go out as a change.
  if (in->hasCalendarInviteText) {
    ok = ok && Ok(JexStringAssign(&out->calendarInviteBody, &in->calendarInviteBody)) &&
         Ok(JexStringAssign(&out->calendarInviteSubject, &in->calendarInviteSubject)) &&
         Ok(JexStringAssign(&out->calendarInviteHTMLBody, &in->calendarInviteHTMLBody)) &&
         JexBitSetInsert(mask, JEX_ROOMPROPERTIES_CALENDARINVITE);
  }
  // A new room PIN is held only as its derived key.
  if (in->hasPassword) ok = ok && JexRoomPropertiesSetPassword(out, &in->password);
  out->maxParticipants = in->maxParticipants;
  ok = ok && JexBitSetInsert(mask, JEX_ROOMPROPERTIES_MAXPARTICIPANTS);
  for (size_t i = 0; i < 15; ++i) {
    ok = ok && Ok(JexStringAssign(&(out->schedule.*kScheduleFramework[i]),
                                  &(in->schedule.*kScheduleApp[i])));
  }
  ok = ok && JexBitSetInsert(mask, JEX_ROOMPROPERTIES_SCHEDULE);
  int32_t sources[6];
  SourcesOf(&in->defaultProfile, sources);
  for (int i = 0; i < 6; ++i) out->participantProfiles.defaultProfile.sources[i] = sources[i];
  out->participantProfiles.defaultProfile.chat = in->defaultProfile.chat;
  for (const ZelkaRoomParticipantProfile* p = in->participantProfiles.begin;
       p != in->participantProfiles.end; ++p) {
    // SourcesOf rewrites all six slots, so the shared array keeps no level of the previous
    // participant. An empty list skips the loop, yet the bit below is still set, because the
    // default profile travels under it too.
    SourcesOf(p, sources);
    ok = ok && JexRoomParticipantProfilesSetProfile(&out->participantProfiles, &p->userId, sources,
                                                    p->chat);
  }
  ok = ok && JexBitSetInsert(mask, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES);
  out->creationTime = in->creationTime;
  return ok && JexBitSetInsert(mask, JEX_ROOMPROPERTIES_CREATIONTIME);
}

// Fills a record the caller has already constructed. After the first failed copy ok stays false
// and further text copies are skipped, while plain values are still set. OnGetResult and
// ZelkaRoomOnPropertiesChanged_ hand the record on only when this returns true.
bool ZelkaRoomPropertiesFromFramework_(const JexRoomProperties* in, ZelkaRoomProperties* out) {
  bool ok = true;
  for (const TextBit& t : kTexts) {
    ok = ok && Ok(JexStringAssign(&(out->*t.app), &(in->*t.framework)));
  }
  for (const ListClearance& l : kLists) {
    JexVectorStringClear(&(out->*l.list));
    JexRoomPropertiesGetMembersByRole(in, l.clearance, &(out->*l.list));
  }
  for (const FlagBit& f : kFlags) out->*f.app = in->*f.framework;
  // This flag has no row in kFlags, so it is copied only in this direction, from the framework to
  // the application.
  out->isWaitingRoomEnabled = in->isWaitingRoomEnabled;
  out->maxParticipants = in->maxParticipants;
  out->creationTime = in->creationTime;
  for (size_t i = 0; i < 15; ++i) {
    ok = ok && Ok(JexStringAssign(&(out->schedule.*kScheduleApp[i]),
                                  &(in->schedule.*kScheduleFramework[i])));
  }
  // The mask bit, not the texts, tells whether an invitation was announced. Without it the three
  // targets are emptied, so a record used before cannot show an old invitation.
  out->hasCalendarInviteText = JexRoomPropertiesHasChange(in, JEX_ROOMPROPERTIES_CALENDARINVITE);
  const JexString* invite[3] = {&in->calendarInviteBody, &in->calendarInviteSubject,
                                &in->calendarInviteHTMLBody};
  JexString* target[3] = {&out->calendarInviteBody, &out->calendarInviteSubject,
                          &out->calendarInviteHTMLBody};
  for (int i = 0; i < 3; ++i) {
    ok = ok && Ok(out->hasCalendarInviteText ? JexStringAssign(target[i], invite[i])
                                             : JexStringAssignCStr(target[i], ""));
  }
  // The framework keeps a room PIN only as its derived key: no text comes
  // back.
  out->hasPassword = JexRoomPropertiesHasChange(in, JEX_ROOMPROPERTIES_PASSWORD);
  ok = ok && Ok(JexStringAssignCStr(&out->password, ""));
  // Uses the same mask test as ZelkaRoomConferenceModeOf_: a presenter text without its bit is not
  // passed on as a presenter.
  ok = ok && Ok(JexRoomPropertiesHasChange(in, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER)
                    ? JexStringAssign(&out->designatedPresenter, &in->designatedPresenter)
                    : JexStringAssignCStr(&out->designatedPresenter, ""));
  JexVectorZelkaRoomParticipantProfileClear(&out->participantProfiles);
  ok = ok && Ok(JexStringAssignCStr(&out->defaultProfile.userId, ""));
  // The participant list was cleared just above, so a record that announces no profiles ends with
  // an empty list and zero default levels instead of values from an earlier use.
  if (!JexRoomPropertiesHasChange(in, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES)) {
    out->defaultProfile.microphone = out->defaultProfile.camera = 0;
    out->defaultProfile.windowShare = out->defaultProfile.chat = 0;
    return ok;
  }
  const JexParticipantProfile* d = &in->participantProfiles.defaultProfile;
  // The reverse of SourcesOf: the indices 0, 2 and 3 must match the ones written there, or levels
  // would change places between a write and the next read.
  out->defaultProfile.microphone = d->sources[0];
  out->defaultProfile.camera = d->sources[2];
  out->defaultProfile.windowShare = d->sources[3];
  out->defaultProfile.chat = d->chat;
  // Starts empty, with an allocator and three null pointers. From here on each path must reach the
  // destruct after the loop, which is why failures set ok instead of returning.
  JexVector<JexParticipantProfileEntry> entries{in->allocator, nullptr, nullptr, nullptr};
  ok = ok && JexRoomParticipantProfilesGetEntries(&in->participantProfiles, &entries);
  for (const JexParticipantProfileEntry* e = entries.begin; ok && e != entries.end; ++e) {
    ZelkaRoomParticipantProfile p;
    ok = ZelkaRoomParticipantProfileConstructDefault(&p, out->name.allocator) != nullptr;
    // A profile that failed to construct must not be destructed, so this leaves the loop before
    // the destruct at its end.
    if (!ok) break;
    ok = Ok(JexStringAssign(&p.userId, &e->userId));
    p.microphone = e->sources[0];
    p.camera = e->sources[2];
    p.windowShare = e->sources[3];
    p.chat = e->chat;
    // The vector takes its own copy, so the temporary is destructed in each round, also when
    // copying the user id or adding the element failed.
    ok = ok && JexVectorZelkaRoomParticipantProfilePushBack(&out->participantProfiles, &p);
    ZelkaRoomParticipantProfileDestruct(&p);
  }
  JexVectorParticipantProfileEntryDestruct(&entries);
  return ok;
}

// ---------------------------------------------------------------------------
// Requests

namespace {

// The room behind a framework room's user data; ERROR when it is gone.
struct FrameworkRoom : ZelkaRoomPromoted {
  // The base looks the room up before this body runs; the body only logs a miss. Each callback
  // must therefore test room itself before it uses the handle or a field of the room.
  explicit FrameworkRoom(const JexSharedPtr* jexRoom)
      : ZelkaRoomPromoted(jexRoom != nullptr ? JexRoomGetUserData(jexRoom) : nullptr) {
    if (room == nullptr) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room from handle or get impl");
    }
  }
};

// Answers ZelkaRoomGetRoomProperties. The converted record is a local that is destructed before
// this function returns, so the application may use it only during its callback and must copy what
// it wants to keep.
void OnGetResult(const JexSharedPtr* jexRoom, const JexRoomProperties* read, int32_t code, void*) {
  const int32_t result = ZelkaRoomGetPropertiesResultFromFramework(code);
  FrameworkRoom r(jexRoom);
  if (r.room == nullptr) return;
  ZelkaRoomProperties properties;
  if (ZelkaRoomPropertiesConstructDefault(&properties, r.room->allocator) == nullptr) return;
  if (read == nullptr || !ZelkaRoomPropertiesFromFramework_(read, &properties)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room/properties or get impl");
    ZelkaRoomPropertiesDestruct(&properties);
    return;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received get room properties result callback, room : %p, room id : %s, "
               "result : %d",
               (void*)r.room, PropertiesIoRoomIdOf(&r.handle), result);
  // The callback is loaded, not cleared: when two get requests overlap, both answers go to the
  // callback of the later one. A null callback is skipped, but the room's type below is still
  // applied.
  if (ZelkaRoomOnGetRoomPropertiesResult f = r.room->onGetRoomPropertiesResult.load()) {
    zelkaapi::CallApp(f, &r.handle, result, &properties);
  }
  if (JexRoomPropertiesHasChange(read, JEX_ROOMPROPERTIES_TYPE)) {
    // Renumbers the type: 1 to 3 stay as they are, 4 becomes 5 and 5 becomes 4. The range test in
    // the call keeps the index inside the table, so 6 or a negative number gives 0.
    static const int32_t kTypes[] = {0, 1, 2, 3, 5, 4};
    const int32_t kind = (int32_t)read->type;
    ZelkaRoomSetType_(&r.handle, kind >= 1 && kind <= 5 ? kTypes[kind] : 0);
  }
  ZelkaRoomPropertiesDestruct(&properties);
}

// Answers ZelkaRoomSetRoomProperties. Unlike OnSetPropertyResult it leaves the stored callback in
// place and touches no pending mark, because requests for the whole record are not refused while
// another one runs.
void OnSetResult(const JexSharedPtr* jexRoom, int32_t code, void*) {
  const int32_t result = ZelkaRoomSetPropertiesResultFromFramework(code);
  FrameworkRoom r(jexRoom);
  if (r.room == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received set room properties callback, room : %p, room id : %s, setResult : %s",
               (void*)r.room, PropertiesIoRoomIdOf(&r.handle),
               ZelkaRoomSetPropertiesResultToString(result));
  if (ZelkaRoomOnSetPropertiesResult f = r.room->onSetRoomPropertiesResult.load()) {
    zelkaapi::CallApp(f, &r.handle, result);
  }
}

void OnSetPropertyResult(const JexSharedPtr* jexRoom, int32_t code, void*) {
  const int32_t result = ZelkaRoomSetPropertiesResultFromFramework(code);
  FrameworkRoom r(jexRoom);
  if (r.room == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received set property result callback, room : %p, room id : %s, result : %s",
               (void*)r.room, PropertiesIoRoomIdOf(&r.handle),
               ZelkaRoomSetPropertiesResultToString(result));
  // Called once: the pending profile request ends here.
  ZelkaRoomOnSetPropertiesResult f = r.room->onSetPropertyResult.exchange(nullptr);
  // Must follow the exchange. If the mark went first, another thread could start a request and
  // store its callback, which the exchange would then take and call with this older result.
  r.room->profileRequestPending.store(false);
  // Comes after the mark is cleared, so the application can start its next profile request from
  // inside the callback.
  if (f != nullptr) zelkaapi::CallApp(f, &r.handle, result);
}

// A profile request: refused while one is pending; the mark goes again
// when the framework refuses.
bool SetProfiles(ZelkaRoomImpl* room, JexRoomProperties* change,
                 ZelkaRoomOnSetPropertiesResult result) {
  bool expected = false;
  // Tests and sets the mark in one step, so of two threads calling at once only one goes on. The
  // refused one returns before the store below and leaves the running request's callback
  // untouched.
  if (!room->profileRequestPending.compare_exchange_strong(expected, true)) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "SetRoomProperty already in progress");
    return false;
  }
  // Stored before the request is made, so an answer that arrives before JexRoomSetProperties
  // returns still finds it.
  room->onSetPropertyResult.store(result);
  bool ok = JexBitSetInsert(&change->changeMask, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES) &&
            JexRoomSetProperties(&room->jexRoom, change, &OnSetPropertyResult, nullptr);
  if (!ok) {
    // The callback goes before the mark for the same reason as in OnSetPropertyResult: once the
    // mark is false, another request may store its own callback.
    room->onSetPropertyResult.store(nullptr);
    room->profileRequestPending.store(false);
  }
  return ok;
}

}  // namespace

bool ZelkaRoomGetRoomProperties(const JexSharedVoidPtr* handle,
                                ZelkaRoomOnGetRoomPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Get properties, room : %p, room id : %s", (void*)room,
               PropertiesIoRoomIdOf(handle));
  // Replaces the callback of an earlier get, even one not yet answered. It is stored before the
  // request so that an early answer finds it, and it stays stored when the framework refuses.
  room->onGetRoomPropertiesResult.store(result);
  return JexRoomGetProperties(&room->jexRoom, &OnGetResult, nullptr);
}

bool ZelkaRoomSetRoomProperties(const JexSharedVoidPtr* handle,
                                const ZelkaRoomProperties* properties,
                                ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || properties == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Set properties, room : %p, room id : %s", (void*)room,
               PropertiesIoRoomIdOf(handle));
  room->onSetRoomPropertiesResult.store(result);
  JexRoomProperties change;
  if (JexRoomPropertiesConstructDefault(&change, room->allocator) == nullptr) return false;
  // A failed conversion stops the chain, so a partly filled record is not sent. The caller gets
  // the same false for that and for a refusal by the framework.
  bool ok = ZelkaRoomPropertiesToFramework_(properties, &change) &&
            JexRoomSetProperties(&room->jexRoom, &change, &OnSetResult, nullptr);
  JexRoomPropertiesDestruct(&change);
  return ok;
}

bool ZelkaRoomSetDefaultProfile(const JexSharedVoidPtr* handle,
                                const ZelkaRoomParticipantProfile* profile,
                                ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || profile == nullptr) return false;
  JexRoomProperties change;
  if (JexRoomPropertiesConstructDefault(&change, room->allocator) == nullptr) return false;
  int32_t sources[6];
  SourcesOf(profile, sources);
  for (int i = 0; i < 6; ++i) change.participantProfiles.defaultProfile.sources[i] = sources[i];
  change.participantProfiles.defaultProfile.chat = profile->chat;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Set default profile for room");
  // The pending test happens only in here, so a refused call has built its change for nothing but
  // has altered no state of the room.
  bool ok = SetProfiles(room, &change, result);
  JexRoomPropertiesDestruct(&change);
  return ok;
}

bool ZelkaRoomSetParticipantProfiles(const JexSharedVoidPtr* handle,
                                     const JexVector<ZelkaRoomParticipantProfile>* profiles,
                                     ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || profiles == nullptr) return false;
  JexRoomProperties change;
  if (JexRoomPropertiesConstructDefault(&change, room->allocator) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Set Participant Profiles");
  bool ok = true;
  // Stops at the first profile that cannot be stored; SetProfiles is then not called and the
  // pending mark is not taken. With an empty vector the loop does nothing and the request is still
  // made.
  for (const ZelkaRoomParticipantProfile* p = profiles->begin; ok && p != profiles->end; ++p) {
    int32_t sources[6];
    SourcesOf(p, sources);
    ok = JexRoomParticipantProfilesSetProfile(&change.participantProfiles, &p->userId, sources,
                                              p->chat);
  }
  ok = ok && SetProfiles(room, &change, result);
  JexRoomPropertiesDestruct(&change);
  return ok;
}

ZelkaRoomParticipantProfile* ZelkaRoomCreateParticipantProfile(
    const JexSharedVoidPtr* handle, ZelkaRoomParticipantProfile* profile, const char* userId,
    int32_t microphone, int32_t camera, int32_t windowShare, int32_t chat) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || profile == nullptr) return nullptr;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Construct participant profile");
  // The storage is treated as raw memory and constructed before anything is assigned. A profile
  // that is still in use must not be passed in, as its user id string would be overwritten without
  // a destruct.
  if (ZelkaRoomParticipantProfileConstructDefault(profile, room->allocator) == nullptr) {
    return nullptr;
  }
  // A null return must leave the caller nothing to destruct, so the constructed profile is taken
  // down here first.
  if (JexStringAssignCStr(&profile->userId, userId != nullptr ? userId : "") == nullptr) {
    ZelkaRoomParticipantProfileDestruct(profile);
    return nullptr;
  }
  profile->microphone = microphone;
  profile->camera = camera;
  profile->windowShare = windowShare;
  profile->chat = chat;
  return profile;
}

void ZelkaRoomDestroyParticipantProfile(const JexSharedVoidPtr* handle,
                                        ZelkaRoomParticipantProfile* profile) {
  // The room is looked up only as a check, and the destruct is skipped when the handle leads to no
  // room. Profiles should therefore be destroyed while the room still exists.
  if (ZelkaRoomGetImpl_(handle) == nullptr || profile == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Destruct participant profile");
  ZelkaRoomParticipantProfileDestruct(profile);
}
