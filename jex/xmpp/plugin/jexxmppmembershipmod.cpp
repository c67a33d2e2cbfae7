/*
 * Administers one XMPP chat room membership: properties, clearances, room lock, PIN, kicks and
 * invitations. A call that wants an answer builds a payload and a Request_ holding a reference to
 * the membership, and sends it to the room JID. The matching handler later turns the answer into a
 * result code, runs the caller's callback inside the callback guard and frees the request. The
 * state, room JID, stored properties and waiting invitations are shared under m->lock, which is
 * released before anything is sent or called back. JexXmppMembershipModConstruct must come first,
 * and JexXmppMembershipModOnEntered later sends the invitations queued while the room was new.
 */
#include "jex/xmpp/plugin/jexxmppmembershipmod.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "jex/os/jexlog.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppdisco_gen.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"
#include "jex/xmpp/plugin/jexxmppmucadmin.h"
#include "jex/xmpp/plugin/jexxmppmucadmin_gen.h"
#include "jex/xmpp/plugin/jexxmppconference_gen.h"
#include "jex/xmpp/plugin/jexxmppmucowner_gen.h"
#include "jex/xmpp/plugin/jexxmppmucuser_gen.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "jex/xmpp/plugin/jexxmpptranslation.h"

using namespace jexmembership;

namespace {

// ---- Result names

const char* const kSetNames[] = {"OK",
                                 "No Response",
                                 "Conflict",
                                 "Unauthorized",
                                 "Not Owner Of Room",
                                 "Not Acceptable",
                                 "Not Allowed",
                                 "Miscellaneous Local Error",
                                 "Miscellaneous Remote Error"};
// Each table is indexed by the result code of its own request family, so the same number differs
// between them: 3 is a local error here but "Unauthorized" in kSetNames. Entries must keep their
// places, because the mapping functions below and the readers return these indexes as plain
// numbers.
const char* const kGetNames[] = {"OK", "No Response", "Unauthorized", "Miscellaneous Local Error",
                                 "Miscellaneous Remote Error"};
const char* const kLockNames[] = {"OK",
                                  "No Response",
                                  "Unauthorized",
                                  "Bad Sequence Number",
                                  "Miscellaneous Error",
                                  "Room Already Locked",
                                  "Room Already Unlocked"};
// Codes 3 and 4 share one text but come from different places: PinResultOf_ gives 3 for
// NOTACCEPTABLE and 4 for NOTALLOWED, and JexXmppMembershipReadPinChallenge gives 4 for an answer
// that is no challenge.
const char* const kPinNames[] = {
    "OK", "No Response", "Unauthorized", "Not Acceptable", "Not Acceptable", "Miscellaneous Error"};

// Taking the table by reference lets N come from the array itself, so a table can grow without a
// separate count to keep in step.
template <size_t N>
const char* Name_(const char* const (&names)[N], int32_t code) {
  // The sign is tested before the cast, since a negative code would turn into a huge size_t. For
  // kGetNames N is 5, so 4 gives the last text and 5 or -1 gives "Unknown".
  return code >= 0 && (size_t)code < N ? names[code] : "Unknown";
}

// ---- Error conditions to results

bool Unauthorized_(uint32_t c) {
  return c == JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN ||
         c == JEX_XMPPSTANZAERRORCONDITION_NOTAUTHORIZED;
}

// Gives an index into kSetNames: CONFLICT becomes 2, for instance, and logs as "Conflict". A
// condition without a case of its own becomes 8, the remote error, as the room did answer.
int32_t SetResultOf_(uint32_t c) {
  switch (c) {
    case JEX_XMPPSTANZAERRORCONDITION_CONFLICT:
      return 2;
    case JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN:
    case JEX_XMPPSTANZAERRORCONDITION_NOTAUTHORIZED:
      return 3;
    case JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE:
      return 5;
    case JEX_XMPPSTANZAERRORCONDITION_NOTALLOWED:
      return 6;
    default:
      return 8;
  }
}
int32_t GetResultOf_(uint32_t c) { return Unauthorized_(c) ? 2 : 4; }
// The room's NOTACCEPTABLE becomes 3, which kLockNames words as a bad sequence number. Codes 5 and
// 6 do not come from here: JexXmppMembershipReadLockAnswer takes them from the status of a normal
// answer.
int32_t LockResultOf_(uint32_t c) {
  return Unauthorized_(c) ? 2 : c == JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE ? 3 : 4;
}
int32_t PinResultOf_(uint32_t c) {
  switch (c) {
    case JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE:
      return 3;
    case JEX_XMPPSTANZAERRORCONDITION_NOTAUTHORIZED:
      return 2;
    case JEX_XMPPSTANZAERRORCONDITION_NOTALLOWED:
      return 4;
    default:
      return 5;
  }
}

// ---- Pending requests

enum Kind_ {
  // OnSetProperties_ and OnLock_ read the kind, because each serves more than one sort of request.
  // The other answer handlers do not look at it.
  kPin = 1,
  kGetProperties = 2,
  kSetProperties = 3,
  kUsers = 4,
  kClearances = 5,
  kGetLock = 8,
  kSetLock = 9,
  kCursor = 7,
  kRoleChange = 10,
  kRoomInfo = 11,
};

// One request sent and not yet answered; holds a reference to the
// membership and whatever the answer needs.
struct Request_ {
  JexXmppMembership* m;
  int32_t kind;
  // Kept without its type, so the handler must cast it back to the very type the request was made
  // with. OnSetProperties_ serves three callback types and picks the cast by kind and hasRoom; a
  // new request answered there must fit one of those branches.
  void* callback;
  void* data;
  // The clearance asked about, handed back to the users callback so that it can tell which list it
  // is getting.
  int32_t clearance;
  JexWeakPtr room;
  // True once room has been constructed; FreeRequest_ destructs it on this flag. Set it after the
  // copy has succeeded, or a failed copy would be destructed.
  bool hasRoom;
  JexRoomPin pin;
  // The same rule for pin: true from the moment JexRoomPinConstruct has succeeded, so that the PIN
  // bytes are wiped when the request is freed.
  bool hasPin;
};

// Returns null when memory runs out, and in that case no reference has been taken. Otherwise the
// caller owns the request until a send function takes it over.
Request_* NewRequest_(JexXmppMembership* m, int32_t kind, void* callback, void* data) {
  Request_* r = (Request_*)JexAllocatorAllocate(m->allocator, sizeof(Request_));
  if (r == nullptr) return nullptr;
  // The zeroes make hasRoom and hasPin false, so FreeRequest_ can be called at any later point of
  // a half-finished setup.
  memset(r, 0, sizeof *r);
  r->m = m;
  r->kind = kind;
  r->callback = callback;
  r->data = data;
  // The answer arrives after the caller has returned, so the request itself keeps the membership
  // alive. FreeRequest_ gives this reference back.
  JexRefCountAddRef(&m->ref);
  return r;
}

// Releases what the request holds without running its callback. A path that must report to the
// caller does so before coming here.
void FreeRequest_(Request_* r) {
  JexXmppMembership* m = r->m;
  if (r->hasRoom) JexWeakPtrDestruct(&r->room);
  if (r->hasPin) JexRoomPinDestruct(&r->pin);
  JexAllocatorDeallocate(m->allocator, r, sizeof *r);
  // Comes last, because it may drop the final reference and the allocator used on the line above
  // is reached through m. For the same reason m was copied out of r before r was given back.
  JexRefCountRelease(&m->ref);
}

// Sends the payload to the room JID with the answer going to onAnswer and
// the request; on failure the request is freed and false returned.
bool SendModeration_(JexXmppMembership* m, JexXmppIqAttrsType type, const JexSharedPtr* payload,
                     JexRemoteEntityCallback onAnswer, Request_* r) {
  const bool sent = JexXmppMembershipSendToRoom(m, type, payload, onAnswer, r);
  if (!sent) FreeRequest_(r);
  return sent;
}

// Wraps the choice in a muc#admin query and sends it. It takes over r in every outcome: on false
// the request is already freed and the caller must not touch it. A null r means that no answer is
// wanted, as for a kick, and a null choice sends a query without one.
bool SendAdminQuery_(JexXmppMembership* m, JexXmppIqAttrsType type, const JexSharedPtr* choice,
                     JexRemoteEntityCallback onAnswer, Request_* r) {
  JexAllocator* a = m->allocator;
  Ref query, payload;
  const bool built =
      JexXmppMucAdminQueryConstruct(&query, a) != nullptr &&
      (choice == nullptr || JexXmppMucAdminQuerySetChoice(&query, choice) != nullptr) &&
      JexXmppIqPayloadConstructMucAdminQuery(&payload, &query, a) != nullptr;
  // A request that fails before reaching SendModeration_ has to be freed here, since that function
  // frees it only when its own send fails.
  if (!built) {
    if (r != nullptr) FreeRequest_(r);
    return false;
  }
  if (r == nullptr) return JexXmppMembershipSendToRoom(m, type, &payload, nullptr, nullptr);
  return SendModeration_(m, type, &payload, onAnswer, r);
}

// Runs the call inside the callback guard (the lock not held).
template <typename Call>
void Guarded_(JexXmppMembership* m, Call call) {
  // When the guard refuses entry the call is skipped altogether and there is nothing to leave.
  // Callers free their request after this function returns, so the request is not lost either way.
  if (!JexCallbackGuardEnter(&m->guard)) return;
  call();
  JexCallbackGuardLeave(&m->guard);
}

const char* RoomOf_(JexXmppMembership* m) { return JexStringGetCStr(&m->roomJid); }

// ---- Stored properties

// Stores new properties by their change mask; the members-only flag and
// the room name follow.
void StoreProperties_(JexXmppMembership* m, const JexRoomProperties* props) {
  // The merge and the room name change under one lock, so a reader holding it cannot see the new
  // properties beside the old name. The name is replaced only if the change mask says the new
  // properties carry one.
  JexCriticalSectionEnter(&m->lock);
  JexRoomPropertiesUpdate(&m->mod.properties, props);
  if (JexRoomPropertiesHasChange(props, JEX_ROOMPROPERTIES_NAME))
    JexStringAssign(&m->roomName, &props->name);
  JexCriticalSectionLeave(&m->lock);
}

// The properties a data form gives; false when it holds none that read.
bool PropertiesOfForm_(JexXmppMembership* m, const JexSharedPtr* form, JexRoomProperties* out) {
  const JexXmppDataElementContent* c = Content<JexXmppDataElementContent>(form);
  return c != nullptr && JexXmppRoomPropertiesFromForm(out, &c->fields, m->allocator);
}

// ---- Answers

void OnSetProperties_(JexTransaction*, void* response, void* data) {
  // Serves property writes, clearance lists and role changes, which share the kSetNames codes. r
  // is freed at the end, after the callback has used what it holds.
  Request_* r = static_cast<Request_*>(data);
  JexXmppMembership* m = r->m;
  JexXmppIqAnswer answer;
  int32_t result;
  if (!JexXmppIqAnswerRead(response, &answer)) {
    result = JEX_XMPPMODRESULT_NoResponse;
  } else if (answer.error != nullptr) {
    result = SetResultOf_(JexXmppIqAnswerGetCondition(&answer));
  } else {
    // No error element is not enough for success: the stanza must also be of type result. An
    // answer without attributes or of another type gives 8, the remote error.
    result = answer.attributes != nullptr && answer.attributes->type == JEX_XMPPIQATTRSTYPE_Result
                 ? 0
                 : 8;
  }
  const bool properties = r->kind == kSetProperties;
  if (result == JEX_XMPPMODRESULT_NoResponse)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Set %s failed for room: %s, reason: No Response from server",
                  properties ? "properties" : "clearances", RoomOf_(m));
  else if (result != 0)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Set %s failed for room: %s, reason: %s",
                  properties ? "properties" : "clearances", RoomOf_(m), Name_(kSetNames, result));
  // The three branches match the three ways a request gets here. A role change passes its record
  // first and the result second, a property write passes the weak room pointer, and a clearance
  // list may have been sent without a callback, which is why only the last branch tests for null.
  if (r->kind == kRoleChange) {
    JexRoomRoleChangeRelay relay = (JexRoomRoleChangeRelay)r->callback;
    Guarded_(m, [&] { relay(r->data, result); });
  } else if (r->hasRoom) {
    JexRoomPropertiesWriteResult done = (JexRoomPropertiesWriteResult)r->callback;
    Guarded_(m, [&] { done(result, &r->room); });
  } else if (r->callback != nullptr) {
    JexXmppMembershipResultCallback done = (JexXmppMembershipResultCallback)r->callback;
    Guarded_(m, [&] { done(result, r->data); });
  }
  FreeRequest_(r);
}

// Reads the owner form of the room, stores it and hands it to the caller. The result starts as 4,
// the remote error, and becomes 0 only when a form was found, read and stored.
void OnGetProperties_(JexTransaction*, void* response, void* data) {
  Request_* r = static_cast<Request_*>(data);
  JexXmppMembership* m = r->m;
  JexRoomProperties props;
  // Built before the answer is looked at, because the callback is given a properties object on
  // failure too.
  const bool built = JexRoomPropertiesConstructDefault(&props, m->allocator) != nullptr;
  JexXmppIqAnswer answer;
  int32_t result = 4;
  // JexXmppMembershipReadGetAnswer must stay first in this condition: it fills answer and result,
  // which the later parts and the log test below depend on, even when the properties could not be
  // built.
  if (JexXmppMembershipReadGetAnswer(m, "Get properties", response, &answer, &result) && built &&
      answer.payload != nullptr && answer.payload->kind == JEX_XMPPIQPAYLOAD_MUCOWNERQUERY) {
    const JexXmppMucOwnerQueryContent* q =
        Content<JexXmppMucOwnerQueryContent>(&answer.payload->mucOwnerQuery);
    const JexXmppMucOwnerChoiceRecord* choice =
        q != nullptr ? (const JexXmppMucOwnerChoiceRecord*)q->choice.object : nullptr;
    if (choice != nullptr && choice->kind == JEX_XMPPMUCOWNERCHOICE_X &&
        PropertiesOfForm_(m, &choice->x, &props)) {
      StoreProperties_(m, &props);
      result = 0;
    }
  }
  // Logs the one failure not yet reported, an answer without error that held no readable form.
  // With an error element present JexXmppMembershipReadGetAnswer has already logged, and a second
  // line would repeat it.
  if (result == 4 && answer.error == nullptr && response != nullptr)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Get properties failed for room: %s, reason: %s",
                  RoomOf_(m), "answer without a configuration form");
  JexRoomPropertiesReadResult done = (JexRoomPropertiesReadResult)r->callback;
  if (built) {
    // A form may have been read in part before it failed; clearing keeps such values from the
    // callback.
    if (result != 0) JexRoomPropertiesClear(&props);
    Guarded_(m, [&] { done(&props, result, &r->room); });
    JexRoomPropertiesDestruct(&props);
  } else {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Get properties failed for room: %s, reason: %s",
                  RoomOf_(m), Name_(kGetNames, 3));
  }
  FreeRequest_(r);
}

// ---- The room's configuration after it changed

// What a room's disco#info tells every occupant: a feature for each side of
// these settings.
struct RoomFeature_ {
  // Compared as a whole with the var of a feature in the answer, so it must match exactly,
  // including case.
  const char* var;
  // Names both the flag to write, through FlagOf_, and the change bit to set.
  int bit;
  bool value;
};
// Each setting has two rows because a room announces one side or the other. With muc_open the
// members-only flag becomes false and its change bit is set; with neither feature present the bit
// stays unset, so the answer says nothing about that setting.
const RoomFeature_ kRoomFeatures[] = {
    {"muc_passwordprotected", JEX_ROOMPROPERTIES_PASSWORDPROTECTED, true},
    {"muc_unsecured", JEX_ROOMPROPERTIES_PASSWORDPROTECTED, false},
    {"muc_membersonly", JEX_ROOMPROPERTIES_MEMBERSONLY, true},
    {"muc_open", JEX_ROOMPROPERTIES_MEMBERSONLY, false},
    {"muc_moderated", JEX_ROOMPROPERTIES_MODERATED, true},
    {"muc_unmoderated", JEX_ROOMPROPERTIES_MODERATED, false},
    {"muc_persistent", JEX_ROOMPROPERTIES_PERSISTENT, true},
    {"muc_temporary", JEX_ROOMPROPERTIES_PERSISTENT, false},
    {"muc_public", JEX_ROOMPROPERTIES_PUBLIC, true},
    {"muc_hidden", JEX_ROOMPROPERTIES_PUBLIC, false},
};

// Gives the address of the flag that belongs to a change bit. The public flag is the default, so a
// new bit in kRoomFeatures needs its own case here, or its value would be written to isPublic.
bool* FlagOf_(JexRoomProperties* p, int bit) {
  switch (bit) {
    case JEX_ROOMPROPERTIES_PASSWORDPROTECTED:
      return &p->isPasswordProtected;
    case JEX_ROOMPROPERTIES_MEMBERSONLY:
      return &p->isMembersOnly;
    case JEX_ROOMPROPERTIES_MODERATED:
      return &p->isModerated;
    case JEX_ROOMPROPERTIES_PERSISTENT:
      return &p->isPersistent;
    default:
      return &p->isPublic;
  }
}

// The first value of a data form field, or null.
const JexString* FirstValue_(const JexSharedPtr* field) {
  const JexXmppDataFieldContent* c = Content<JexXmppDataFieldContent>(field);
  return c != nullptr && c->values.end != c->values.begin ? c->values.begin : nullptr;
}

// The room information form's own texts (the configuration fields it also
// carries are read as the configuration form's).
bool ReadRoomInfoForm_(const JexSharedPtr* form, JexRoomProperties* out, JexAllocator* a) {
  const JexXmppDataElementContent* c = Content<JexXmppDataElementContent>(form);
  // A form without content has nothing to read and does not count as a failure. A return of false
  // makes JexXmppMembershipReadRoomInfoAnswer give 3.
  if (c == nullptr) return true;
  // Runs first over all the fields; the loop below then adds the two texts to the same properties.
  if (!JexXmppRoomPropertiesFromForm(out, &c->fields, a)) return false;
  for (const JexSharedPtr* f = c->fields.begin; f != c->fields.end; ++f) {
    const JexXmppDataFieldAttrs* at = Attrs<JexXmppDataFieldAttrs>(f);
    const JexString* value = FirstValue_(f);
    // A field without a name (its var not read) names nothing of ours.
    if (at == nullptr || value == nullptr || (at->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0)
      continue;
    const char* var = JexStringGetCStr(&at->var);
    if (strcmp(var, "muc#roominfo_description") == 0) {
      // The change bit follows a successful copy, so a set bit means that the text is really
      // there.
      if (JexStringAssign(&out->description, value) == nullptr) return false;
      JexBitSetInsert(&out->changeMask, JEX_ROOMPROPERTIES_DESCRIPTION);
    } else if (strcmp(var, "muc#roominfo_lang") == 0) {
      if (JexStringAssign(&out->language, value) == nullptr) return false;
      JexBitSetInsert(&out->changeMask, JEX_ROOMPROPERTIES_LANGUAGE);
    }
  }
  return true;
}

// Answer to JexXmppMembershipReadConfiguration. No single caller is waiting, so failures are only
// logged, and success is stored and told to the membership's listeners.
void OnRoomInfo_(JexTransaction*, void* response, void* data) {
  Request_* r = static_cast<Request_*>(data);
  JexXmppMembership* m = r->m;
  JexRoomProperties props;
  if (JexRoomPropertiesConstructDefault(&props, m->allocator) == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Configuration of room %s not read: out of memory",
                  RoomOf_(m));
    FreeRequest_(r);
    return;
  }
  JexXmppIqAnswer answer;
  if (!JexXmppIqAnswerRead(response, &answer)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Configuration of room %s not read, reason: No Response from server", RoomOf_(m));
  } else if (answer.error != nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Configuration of room %s not read, reason: %s",
                  RoomOf_(m), Name_(kGetNames, GetResultOf_(JexXmppIqAnswerGetCondition(&answer))));
  } else if (JexXmppMembershipReadRoomInfoAnswer(answer.payload, &props, m->allocator) != 0) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Configuration of room %s not read, reason: %s",
                  RoomOf_(m), "answer without room information");
  } else {
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "Configuration of room %s read after its change",
                 RoomOf_(m));
    // Stored before the listeners are told, so that one which reads the stored properties back
    // finds the new values. The lock is already released when they are called, and props lives
    // only until they return.
    StoreProperties_(m, &props);
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->Configuration != nullptr) (*l)->Configuration(l, &props);
    });
  }
  JexRoomPropertiesDestruct(&props);
  FreeRequest_(r);
}

// Clearance to a muc#admin item: an affiliation, or the moderator role.
bool SetItemClearance_(JexSharedPtr* item, int32_t clearance) {
  // The same item serves two uses: in a set it says which clearance a user is to get, in a get it
  // says which users to list. In multi-user chat a moderator is a role while the other levels are
  // affiliations, so MODERATOR sets a role and, for example, ADMIN sets an affiliation. False
  // means that the attribute could not be set.
  switch (clearance) {
    case JEX_ROOMCLEARANCE_OUTCAST:
      return JexXmppMucAdminItemSetAffiliation(
                 item, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast) != nullptr;
    case JEX_ROOMCLEARANCE_NONMEMBER:
      return JexXmppMucAdminItemSetAffiliation(item, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_None) !=
             nullptr;
    case JEX_ROOMCLEARANCE_MEMBER:
      return JexXmppMucAdminItemSetAffiliation(item, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Member) !=
             nullptr;
    case JEX_ROOMCLEARANCE_MODERATOR:
      return JexXmppMucAdminItemSetRole(item, JEX_XMPPMUCADMINITEMATTRSROLE_Moderator) != nullptr;
    case JEX_ROOMCLEARANCE_ADMIN:
      return JexXmppMucAdminItemSetAffiliation(item, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Admin) !=
             nullptr;
    case JEX_ROOMCLEARANCE_OWNER:
      return JexXmppMucAdminItemSetAffiliation(item, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Owner) !=
             nullptr;
    default:
      return true;  // an item without attributes
  }
}

// Collects the JIDs of the answered items and passes them on with the clearance that was asked
// for. The list belongs to this function and is destructed after the callback, so a callback that
// needs it longer must copy it.
void OnUsers_(JexTransaction*, void* response, void* data) {
  Request_* r = static_cast<Request_*>(data);
  JexXmppMembership* m = r->m;
  JexVector<JexString> jids;
  JexVectorStringConstructDefault(&jids, m->allocator);
  JexXmppIqAnswer answer;
  int32_t result = 0;
  if (JexXmppMembershipReadGetAnswer(m, "Get users by clearance", response, &answer, &result) &&
      answer.payload != nullptr && answer.payload->kind == JEX_XMPPIQPAYLOAD_MUCADMINQUERY) {
    const JexXmppMucAdminQueryChoiceRecord* choice = JexXmppMembershipAdminChoice(
        &answer.payload->mucAdminQuery, JEX_XMPPMUCADMINQUERYCHOICE_ITEMS);
    // A null choice starts the loop at null, which ends it at once; the choice is therefore not
    // read when it is missing.
    for (const JexSharedPtr* it = choice != nullptr ? choice->items.begin : nullptr;
         it != nullptr && it != choice->items.end; ++it) {
      const JexXmppMucAdminItemAttrs* ia = Attrs<JexXmppMucAdminItemAttrs>(it);
      // An item is listed by its JID, so one that came without it is passed over and the rest are
      // still read.
      if (ia == nullptr || (ia->presence & JEX_XMPPMUCADMINITEMATTRIBUTES_JID) == 0) continue;
      if (!JexVectorStringAdd(&jids, &ia->jid, false)) {
        // Code 3 is the local error of kGetNames. The loop stops here, and the callback gets the
        // JIDs collected so far together with this code.
        result = 3;
        break;
      }
    }
  }
  JexXmppMembershipUsersCallback done = (JexXmppMembershipUsersCallback)r->callback;
  Guarded_(m, [&] { done(r->clearance, &jids, result, r->data); });
  JexVectorStringDestruct(&jids);
  FreeRequest_(r);
}

// Answers both reading and setting the room lock. The room replies with the same lock element to
// either, so the kind serves just to word the log.
void OnLock_(JexTransaction*, void* response, void* data) {
  Request_* r = static_cast<Request_*>(data);
  JexXmppMembership* m = r->m;
  const char* what = r->kind == kGetLock ? "Get" : "Set";
  JexXmppIqAnswer answer;
  int32_t result;
  // These stay 0 when there was no answer or the room gave an error, so the callback gets defined
  // values whatever the result is.
  uint8_t locked = 0;
  int32_t sequence = 0;
  if (!JexXmppIqAnswerRead(response, &answer)) {
    result = JEX_XMPPMODRESULT_NoResponse;
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "%s Room Lock Status failed for room: %s, reason: No Response from server", what,
                  RoomOf_(m));
  } else if (answer.error != nullptr) {
    result = LockResultOf_(JexXmppIqAnswerGetCondition(&answer));
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "%s Room Lock Status failed for room: %s, reason: %s", what, RoomOf_(m),
                  Name_(kLockNames, result));
  } else {
    result = JexXmppMembershipReadLockAnswer(answer.payload, &locked, &sequence);
    // Codes 5 and 6, already locked and already unlocked, are not logged: they come with a valid
    // lock state, and the callback gets both the state and the code.
    if (result == 4)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "%s Room Lock Status failed for room: %s, reason: %s", what, RoomOf_(m),
                    Name_(kLockNames, result));
  }
  JexXmppMembershipLockCallback done = (JexXmppMembershipLockCallback)r->callback;
  Guarded_(m, [&] { done(locked, sequence, result, r->data); });
  FreeRequest_(r);
}

void LogPinFailure_(JexXmppMembership* m, int32_t result) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), " Pin failed for room: %s, reason: %s", RoomOf_(m),
                Name_(kPinNames, result));
}

// Final step of a PIN request: reports the result and frees r, which must not be used afterwards.
void EndPin_(Request_* r, int32_t result) {
  JexXmppMembershipResultCallback done = (JexXmppMembershipResultCallback)r->callback;
  Guarded_(r->m, [&] { done(result, r->data); });
  FreeRequest_(r);
}

// Second and last answer of the PIN exchange. Any answer without an error means that the room
// accepted the response, and a missing answer gives 5.
void OnPinResponse_(JexTransaction*, void* response, void* data) {
  Request_* r = static_cast<Request_*>(data);
  JexXmppIqAnswer answer;
  int32_t result = 0;
  if (!JexXmppIqAnswerRead(response, &answer)) {
    result = 5;
    LogPinFailure_(r->m, result);
  } else if (answer.error != nullptr) {
    result = PinResultOf_(JexXmppIqAnswerGetCondition(&answer));
    LogPinFailure_(r->m, result);
  }
  EndPin_(r, result);
}

// First answer of the PIN exchange, carrying the room's challenge. It derives the response from
// the PIN kept in r and sends it under a new request whose answer goes to OnPinResponse_. The
// caller's callback is either run here on failure or passed on to that request, not both.
void OnPinChallenge_(JexTransaction*, void* response, void* data) {
  Request_* r = static_cast<Request_*>(data);
  JexXmppMembership* m = r->m;
  JexAllocator* a = m->allocator;
  JexXmppIqAnswer answer;
  if (!JexXmppIqAnswerRead(response, &answer)) {
    LogPinFailure_(m, 5);
    EndPin_(r, 5);
    return;
  }
  if (answer.error != nullptr) {
    const int32_t result = PinResultOf_(JexXmppIqAnswerGetCondition(&answer));
    LogPinFailure_(m, result);
    EndPin_(r, result);
    return;
  }
  Text value(a);
  // Leaves the computed response in value. A return of 0 also proves that the payload is a
  // muc#admin query with a pin choice, which is why the code below uses choice without testing it.
  const int32_t read = JexXmppMembershipReadPinChallenge(answer.payload, &r->pin, &value.s);
  if (read != 0) {
    LogPinFailure_(m, read);
    EndPin_(r, read);
    return;
  }
  // The challenge goes back with the response as its text; nonce, time
  // stamp, salt and count stay as they came.
  const JexXmppMucAdminQueryChoiceRecord* choice =
      JexXmppMembershipAdminChoice(&answer.payload->mucAdminQuery, JEX_XMPPMUCADMINQUERYCHOICE_PIN);
  Ref pin, query, payload;
  // The steps run in order and stop at the first failure. The clone comes first because the next
  // two calls then change the copy and not the room's answer.
  bool ok = JexXmppMucAdminPinSharedPtrClone(&pin, &choice->pin) != nullptr &&
            JexXmppMucAdminPinSetPin(&pin, &value.s) != nullptr &&
            JexXmppMucAdminPinSetType(&pin, JEX_XMPPMUCADMINPINATTRSTYPE_Response) != nullptr &&
            JexXmppMucAdminQueryConstruct(&query, a) != nullptr &&
            JexXmppMucAdminQuerySetPin(&query, &pin) != nullptr &&
            JexXmppIqPayloadConstructMucAdminQuery(&payload, &query, a) != nullptr;
  // The response is derived from the PIN, so this local copy is wiped once the element has been
  // given it. It stands before the test of ok and so covers the failed case too.
  JexSecurityClearMemory((void*)value.C(), JexStringGetLength(&value.s));
  // A second request is needed because SendModeration_ frees the one it is given when the send
  // fails. Keeping r apart leaves its callback available for EndPin_ below.
  Request_* next = ok ? NewRequest_(m, kPin, r->callback, r->data) : nullptr;
  if (next == nullptr ||
      !SendModeration_(m, JEX_XMPPIQATTRSTYPE_Set, &payload, &OnPinResponse_, next)) {
    LogPinFailure_(m, 5);
    EndPin_(r, 5);
    return;
  }
  // Freed without running the callback, which the new request now carries. This also wipes the
  // PIN, as it was not copied to the new request.
  FreeRequest_(r);
}

// ---- Engine table entries

bool SetProperties_(JexRoomMembershipHandle* h, const JexRoomProperties* properties,
                    JexRoomPropertiesWriteResult result, const JexWeakPtr* room);

// Turns the properties into a submitted owner form and sends it. It takes over r: false means the
// request has been freed and its callback will not run.
bool SubmitProperties_(JexXmppMembership* m, const JexRoomProperties* props, Request_* r) {
  JexAllocator* a = m->allocator;
  // Starts as an empty vector with just the allocator set, so it can be destructed below even if
  // the first step failed before adding a field.
  JexVector<JexSharedPtr> fields{a, nullptr, nullptr, nullptr};
  Ref form, choice, query, payload;
  const bool built = JexXmppRoomPropertiesToForm(props, &fields, false, nullptr, a) &&
                     JexXmppDataElementConstruct(&form, JEX_XMPPDATAELEMENTATTRSTYPE_Submit, a) !=
                         nullptr &&
                     JexXmppDataElementSetFields(&form, &fields) != nullptr &&
                     JexXmppMucOwnerChoiceConstructX(&choice, &form, a) != nullptr &&
                     JexXmppMucOwnerQueryConstruct(&query, a) != nullptr &&
                     JexXmppMucOwnerQuerySetChoice(&query, &choice) != nullptr &&
                     JexXmppIqPayloadConstructMucOwnerQuery(&payload, &query, a) != nullptr;
  // Done before the test of built, so the vector is given back on both paths.
  JexXmppPresenceChildVectorDestruct(&fields);
  if (!built) {
    FreeRequest_(r);
    return false;
  }
  return SendModeration_(m, JEX_XMPPIQATTRSTYPE_Set, &payload, &OnSetProperties_, r);
}

bool SetProperties_(JexRoomMembershipHandle* h, const JexRoomProperties* properties,
                    JexRoomPropertiesWriteResult result, const JexWeakPtr* room) {
  // The handle is used unchecked, unlike the other arguments. It must belong to a live membership,
  // which holds for the functions placed in the table by JexXmppMembershipModFillTable.
  JexXmppMembership* m = Of(h);
  if (properties == nullptr || result == nullptr || room == nullptr) return false;
  Request_* r = NewRequest_(m, kSetProperties, (void*)result, nullptr);
  if (r == nullptr) return false;
  // The caller's weak pointer need last only for this call; the answer uses the copy. The flag is
  // set after the copy because FreeRequest_ would otherwise destruct a pointer that was not
  // constructed.
  if (JexWeakPtrConstructCopy(&r->room, room) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  r->hasRoom = true;
  return SubmitProperties_(m, properties, r);
}

// A version that reads as a non-zero decimal number.
bool HasVersion_(const JexString* version) {
  const char* text = JexStringGetCStr(version);
  // strtoull by itself accepts leading blanks and a sign, so "-1" would read as a large number.
  // Testing the first character refuses that and empty text.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  const unsigned long long v = strtoull(text, &end, 10);
  // The whole text must have been used: "12" counts as a version, "12a" and "0" do not.
  return end != nullptr && *end == '\0' && v != 0;
}

// Answers from the stored properties when their version is known and asks the room otherwise. In
// the first case the callback runs before this function returns, so a caller must be ready for it
// at the time of the call and must not hold m->lock.
bool GetProperties_(JexRoomMembershipHandle* h, JexRoomPropertiesReadResult result,
                    const JexWeakPtr* room) {
  JexXmppMembership* m = Of(h);
  if (result == nullptr || room == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  const bool stored = HasVersion_(&m->mod.properties.version);
  JexRoomProperties copy;
  // The copy is made under the lock so that the callback can run without it. If copying fails, the
  // function goes on to ask the room instead.
  const bool copied = stored &&
                      JexRoomPropertiesConstructCopy(&copy, &m->mod.properties) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (copied) {
    // The room's version is known: the store answers at once.
    Guarded_(m, [&] { result(&copy, 0, room); });
    JexRoomPropertiesDestruct(&copy);
    return true;
  }
  Request_* r = NewRequest_(m, kGetProperties, (void*)result, nullptr);
  if (r == nullptr) return false;
  if (JexWeakPtrConstructCopy(&r->room, room) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  r->hasRoom = true;
  Ref query, payload;
  if (JexXmppMucOwnerQueryConstruct(&query, m->allocator) == nullptr ||
      JexXmppIqPayloadConstructMucOwnerQuery(&payload, &query, m->allocator) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  return SendModeration_(m, JEX_XMPPIQATTRSTYPE_Get, &payload, &OnGetProperties_, r);
}

// The real JID of an occupant (by occupant JID or nickname), else the id
// itself when it is a JID of its own.
bool RealJidOf_(JexXmppMembership* m, const JexString* participant, JexString* out);

// Sends all entries as one query, and takes over r. If one item cannot be built the loop ends and
// nothing is sent, so the room does not get part of a list.
bool SendClearances_(JexXmppMembership* m, const JexVector<JexXmppRoomClearanceEntry>* entries,
                     Request_* r) {
  JexAllocator* a = m->allocator;
  JexVector<JexSharedPtr> items{a, nullptr, nullptr, nullptr};
  bool ok = true;
  for (const JexXmppRoomClearanceEntry* e = entries->begin; ok && e != entries->end; ++e) {
    Ref item;
    ok = JexXmppMucAdminItemConstruct(&item, a) != nullptr &&
         JexXmppMucAdminItemSetJid(&item, &e->jid) != nullptr &&
         SetItemClearance_(&item, e->clearance) &&
         JexXmppPresenceChildVectorPushBack(&items, &item);
  }
  Ref choice;
  // The test of ok comes first, so a list cut short by a failed item is not wrapped.
  ok = ok && JexXmppMucAdminQueryChoiceConstructItems(&choice, &items, a) != nullptr;
  JexXmppPresenceChildVectorDestruct(&items);
  if (!ok) {
    FreeRequest_(r);
    return false;
  }
  return SendAdminQuery_(m, JEX_XMPPIQATTRSTYPE_Set, &choice, &OnSetProperties_, r);
}

// Changes one participant by sending a clearance list of length one. On false the relay is not
// called, so the record stays with the caller to deal with.
bool RequestRoleChange_(JexRoomMembershipHandle* h, const JexString* participant, int32_t role,
                        JexRoomRoleChangeRelay relay, void* record) {
  JexXmppMembership* m = Of(h);
  if (participant == nullptr || relay == nullptr) return false;
  JexXmppRoomClearanceEntry entry;
  JexStringConstructDefault(&entry.jid, m->allocator);
  entry.clearance = role;
  bool ok = RealJidOf_(m, participant, &entry.jid);
  if (!ok)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Clearance change failed. Could not find participant %s.",
                  JexStringGetCStr(participant));
  Request_* r = ok ? NewRequest_(m, kRoleChange, (void*)relay, record) : nullptr;
  // Wraps the local entry as a vector from &entry to &entry + 1. It owns nothing and must not be
  // destructed; the string in the entry is destructed on its own below, after the send.
  JexVector<JexXmppRoomClearanceEntry> one{m->allocator, &entry, &entry + 1, &entry + 1};
  ok = r != nullptr && SendClearances_(m, &one, r);
  JexStringDestruct(&entry.jid);
  return ok;
}

// Finds the JID to name in a clearance change, as affiliations belong to a user and not to a
// nickname. Text without '/' and '@' is taken as a nickname, anything else as a JID.
bool RealJidOf_(JexXmppMembership* m, const JexString* participant, JexString* out) {
  Text key(m->allocator);
  const char* id = JexStringGetCStr(participant);
  JexCriticalSectionEnter(&m->lock);
  bool ok;
  // For a nickname such as "nick" the key becomes the room JID followed by "/nick", the form
  // JexXmppMembershipFindOccupant is asked for. Reading m->roomJid is what needs the lock.
  if (strchr(id, '/') == nullptr && strchr(id, '@') == nullptr) {
    // A nickname: its occupant JID.
    ok = JexStringAssign(&key.s, &m->roomJid) != nullptr &&
         JexStringAppendCStr(&key.s, "/") != nullptr &&
         JexStringAppend(&key.s, participant) != nullptr;
  } else {
    ok = JexStringAssign(&key.s, participant) != nullptr;
  }
  JexCriticalSectionLeave(&m->lock);
  // An occupant may be found without a real JID being known, as rooms can hide it. The empty text
  // is then not accepted as a result.
  if (ok && JexXmppMembershipFindOccupant(m, &key.s, out) && !JexStringIsEmpty(out)) return true;
  // A bare JID of a user (not an occupant of this room) stands for itself.
  return strchr(id, '/') == nullptr && strchr(id, '@') != nullptr &&
         JexStringAssign(out, participant) != nullptr;
}

// Reads the state at one moment; it may change as soon as the lock is released, so the answer
// serves as an early check and not as a guarantee.
bool InState_(JexXmppMembership* m, int32_t state) {
  JexCriticalSectionEnter(&m->lock);
  const bool in = m->state == state;
  JexCriticalSectionLeave(&m->lock);
  return in;
}

// ---- Invitations

// A muc#user x holding the one choice, sent to the room.
bool SendMucUser_(JexXmppMembership* m, const JexString* room, const JexSharedPtr* choice) {
  JexAllocator* a = m->allocator;
  JexVector<JexSharedPtr> items{a, nullptr, nullptr, nullptr};
  Ref x;
  // The choice goes into a vector because the element takes a list of items. The reason for the
  // null argument lies with the connection call; the room JID is the address the message goes to.
  const bool ok = JexXmppPresenceChildVectorPushBack(&items, choice) &&
                  JexXmppMucUserElementConstruct(&x, a) != nullptr &&
                  JexXmppMucUserElementSetItems(&x, &items) != nullptr &&
                  JexXmppSignalingConnectionSendMucUser(JexXmppServiceGetConnection(m->service), &x,
                                                        nullptr, JexStringGetCStr(room));
  JexXmppPresenceChildVectorDestruct(&items);
  return ok;
}

// One invitation: direct (to the invitee) for a members-only room,
// mediated by the room otherwise.
bool SendInvite_(JexXmppMembership* m, const JexString* room, bool membersOnly,
                 const JexString* invitee, const JexString* reason) {
  JexAllocator* a = m->allocator;
  // The direct form is addressed to the invitee and names the room inside. The form below it is
  // addressed to the room and names the invitee, and the room passes it on.
  if (membersOnly) {
    Ref x;
    return JexXmppConferenceElementConstructCStr(&x, JexStringGetCStr(room), a) != nullptr &&
           (reason == nullptr || JexXmppConferenceElementSetReason(&x, reason) != nullptr) &&
           JexXmppSignalingConnectionSendConferenceInvite(JexXmppServiceGetConnection(m->service),
                                                          &x, nullptr, JexStringGetCStr(invitee));
  }
  Ref invite, choice;
  return JexXmppMucUserInviteConstruct(&invite, a) != nullptr &&
         JexXmppMucUserInviteSetTo(&invite, invitee) != nullptr &&
         (reason == nullptr || JexXmppMucUserInviteSetReason(&invite, reason) != nullptr) &&
         JexXmppMucUserElementElementChoiceConstructInvite(&choice, &invite, a) != nullptr &&
         SendMucUser_(m, room, &choice);
}

// Queues or sends a list of invitations depending on the state. True means that every entry was
// queued or sent; an empty list gives false in both cases.
bool InviteList_(JexXmppMembership* m, const JexString* invitees, JexSizeT count,
                 const JexString* reason) {
  Text room(m->allocator);
  JexCriticalSectionEnter(&m->lock);
  if (m->state == JEX_XMPPMEMBERSHIP_New) {
    // The room is still to be made: the invitations wait for its entry.
    bool queued = count != 0;
    // The loop stops at the first empty or failed entry. Entries added before it stay queued
    // although the function returns false.
    for (JexSizeT i = 0; queued && i < count; ++i) {
      queued = !JexStringIsEmpty(&invitees[i]) &&
               JexVectorStringAdd(&m->mod.invitees, &invitees[i], false);
      if (queued &&
          !JexVectorStringAddCStr(&m->mod.reasons,
                                  reason != nullptr ? JexStringGetCStr(reason) : "", false)) {
        // The two lists are matched by index, so when the reason cannot be added its invitee is
        // taken out again. Otherwise later invitees would go out with someone else's reason.
        JexVectorStringErase(&m->mod.invitees, m->mod.invitees.end - 1);
        queued = false;
      }
    }
    JexCriticalSectionLeave(&m->lock);
    return queued;
  }
  // Otherwise invitations go out once the room is entered.
  const bool ready =
      (m->state == JEX_XMPPMEMBERSHIP_In || m->state == JEX_XMPPMEMBERSHIP_Entering) &&
      JexStringAssign(&room.s, &m->roomJid) != nullptr;
  // Copied while the lock is held, along with the room JID, so that the sending below works on
  // fixed values without holding the lock.
  const bool membersOnly = m->mod.properties.isMembersOnly;
  JexCriticalSectionLeave(&m->lock);
  if (!ready) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Invitation to %s not sent: the room is not entered", room.C());
    return false;
  }
  // Here one failure does not stop the others. With three invitees and an empty second one, the
  // first and third are sent and the result is false.
  bool all = count != 0;
  for (JexSizeT i = 0; i < count; ++i)
    if (JexStringIsEmpty(&invitees[i]) ||
        !SendInvite_(m, &room.s, membersOnly, &invitees[i], reason))
      all = false;
  return all;
}

bool Invite_(JexRoomMembershipHandle* h, const JexString* invitee, const JexString* text) {
  // A single invitation is passed on as an array of one element, so both forms follow the same
  // rules.
  if (invitee == nullptr) return false;
  return InviteList_(Of(h), invitee, 1, text);
}

// The list form: a vector of JIDs and a reason (either may be null).
bool InviteN_(JexRoomMembershipHandle* h, const void* first, const void* second) {
  // The table entry has untyped arguments, so the types are a matter of agreement: first must
  // point to a vector of JexString and second to a JexString or be null.
  const JexVector<JexString>* invitees = static_cast<const JexVector<JexString>*>(first);
  if (invitees == nullptr) return false;
  return InviteList_(Of(h), invitees->begin, (JexSizeT)(invitees->end - invitees->begin),
                     static_cast<const JexString*>(second));
}

bool DeclineInvite_(JexRoomMembershipHandle* h) {
  JexXmppMembership* m = Of(h);
  Text room(m->allocator), inviter(m->allocator);
  // All that the answer needs is copied in one locked step, so the state, the form of the
  // invitation and the names belong together.
  JexCriticalSectionEnter(&m->lock);
  const bool invited = m->state == JEX_XMPPMEMBERSHIP_DiscoveringInvited ||
                       m->state == JEX_XMPPMEMBERSHIP_Idle;
  const bool mediated = m->mediated;
  JexStringAssign(&room.s, &m->roomJid);
  JexStringAssign(&inviter.s, &m->inviter);
  JexCriticalSectionLeave(&m->lock);
  // DiscoveringInvited and Idle are the states in which an invitation counts as open; these are
  // also the states JexXmppMembershipProcessDirectInvitation sets.
  if (!invited) return false;
  if (!mediated) return true;  // a direct invitation needs no answer
  Ref decline, choice;
  // An unknown inviter does not stop the decline; it is then sent to the room without a recipient.
  const bool sent = JexXmppMucUserDeclineConstruct(&decline, m->allocator) != nullptr &&
                    (JexStringIsEmpty(&inviter.s) ||
                     JexXmppMucUserDeclineSetToCStr(&decline, inviter.C()) != nullptr) &&
                    JexXmppMucUserElementElementChoiceConstructDecline(&choice, &decline,
                                                                       m->allocator) != nullptr &&
                    SendMucUser_(m, &room.s, &choice);
  // The membership is taken out of the service whether or not the decline could be sent. The room
  // JID is passed from the local copy, not from the membership being removed.
  JexXmppServiceRemoveMembership(m->service, &room.s, &m->handle);
  return sent;
}

}  // namespace

extern "C" {

// ---- The PIN record

JexRoomPin* JexRoomPinConstruct(JexRoomPin* pin, JexAllocator* allocator) {
  // Leaves the record empty but ready for JexRoomPinSetPin. Null means that the secret could not
  // be constructed, and JexRoomPinDestruct is then not to be called.
  memset(pin->pin, 0, sizeof pin->pin);
  pin->pinLength = 0;
  pin->hasPin = false;
  return JexRoomSecretConstruct(&pin->secret, allocator) != nullptr ? pin : nullptr;
}

JexRoomPin* JexRoomPinConstructCopy(JexRoomPin* pin, const JexRoomPin* other) {
  // The step that can fail comes first, so that on null the PIN bytes have not been copied and
  // nothing needs wiping.
  if (JexRoomSecretConstructCopy(&pin->secret, &other->secret) == nullptr) return nullptr;
  memcpy(pin->pin, other->pin, sizeof pin->pin);
  pin->pinLength = other->pinLength;
  pin->hasPin = other->hasPin;
  return pin;
}

// Wipes the whole buffer and not just pinLength bytes, then destructs the secret with the derived
// key.
void JexRoomPinDestruct(JexRoomPin* pin) {
  JexSecurityClearMemory(pin->pin, sizeof pin->pin);
  pin->pinLength = 0;
  pin->hasPin = false;
  JexRoomSecretDestruct(&pin->secret);
}

// Keeps the bytes of the text as the PIN. Null, empty and overlong text is refused before anything
// changes, so an earlier PIN then stays in place.
bool JexRoomPinSetPin(JexRoomPin* pin, const JexString* text) {
  const JexSizeT length = text != nullptr ? JexStringGetLength(text) : 0;
  if (length == 0 || length > JEX_ROOMPIN_MAX_LENGTH) return false;
  // The whole buffer is wiped before the copy, so a shorter PIN leaves no tail of a longer one
  // behind. The end is marked by pinLength, not by a terminator.
  JexSecurityClearMemory(pin->pin, sizeof pin->pin);
  memcpy(pin->pin, JexStringGetCStr(text), length);
  pin->pinLength = length;
  pin->hasPin = true;
  // A derived key belongs to the PIN it was made from, so it goes with the old one.
  // JexRoomPinComputeResponse then refuses until JexRoomPinDeriveKey has run again.
  JexRoomSecretWipeDerivedKey(&pin->secret);
  pin->secret.hasDerivedKey = false;
  return true;
}

// Derives the key from the stored PIN with PBKDF2 over HMAC-SHA1, using the salt and count from
// the room's challenge. It needs a PIN to be set, and the salt must be stored first because the
// derivation reads its bytes from the secret.
bool JexRoomPinDeriveKey(JexRoomPin* pin, const char* saltText, uint64_t iterationCount) {
  // Narrowing loses the upper half, so the test below looks at the original as well: 0x100000001
  // would become 1 here, but is refused for exceeding 0xffffffff.
  const uint32_t count = (uint32_t)iterationCount;
  if (!pin->hasPin || count == 0 || iterationCount > 0xffffffffu || saltText == nullptr ||
      !JexRoomSecretSetSaltText(&pin->secret, saltText))
    return false;
  uint8_t key[JEX_ROOMSECRET_KEY_LENGTH];
  JexPbkdf2HmacSha1(pin->pin, pin->pinLength, pin->secret.salt, pin->secret.saltLength, count, key,
                    sizeof key);
  pin->secret.iterationCount = count;
  const bool ok = JexRoomSecretSetDerivedKeyBytes(&pin->secret, key, sizeof key);
  // The secret has been given the key by now, so the copy on the stack is wiped before the result
  // is returned, whether storing it worked or not.
  JexSecurityClearMemory(key, sizeof key);
  return ok;
}

bool JexRoomPinComputeResponse(const JexRoomPin* pin, const char* nonceText, JexString* out) {
  // Without a derived key the result is false and out is not touched here.
  return pin->secret.hasDerivedKey && JexRoomSecretRespond(&pin->secret, nonceText, out);
}

// Lets other code turn a result into its text. The table must be that of the request which gave
// the code, as the numbers differ between them.
const char* JexXmppMembershipResultName(int32_t table, int32_t code) {
  switch (table) {
    case JEX_XMPPMODRESULTS_Set:
      return Name_(kSetNames, code);
    case JEX_XMPPMODRESULTS_Get:
      return Name_(kGetNames, code);
    case JEX_XMPPMODRESULTS_Lock:
      return Name_(kLockNames, code);
    case JEX_XMPPMODRESULTS_Pin:
      return Name_(kPinNames, code);
    default:
      return "Unknown";
  }
}

// ---- Readers

int32_t JexXmppMembershipReadLockAnswer(const JexXmppIqPayloadRecord* payload, uint8_t* locked,
                                        int32_t* sequence) {
  *locked = 0;
  *sequence = 0;
  // Returning here leaves the unlocked state and a sequence of 0 set above, so a caller has
  // defined outputs for every failure.
  if (payload == nullptr || payload->kind != JEX_XMPPIQPAYLOAD_MUCADMINQUERY) return 4;
  const JexXmppMucAdminQueryChoiceRecord* choice =
      JexXmppMembershipAdminChoice(&payload->mucAdminQuery, JEX_XMPPMUCADMINQUERYCHOICE_LOCK);
  if (choice == nullptr) return 4;
  const JexXmppMucAdminLockAttrs* la = Attrs<JexXmppMucAdminLockAttrs>(&choice->lock);
  const JexXmppMucAdminLockContent* lc = Content<JexXmppMucAdminLockContent>(&choice->lock);
  // The status is the one required part. The sequence is optional, and 0 stands when it is absent.
  if (la == nullptr || (la->presence & JEX_XMPPMUCADMINLOCKATTRIBUTES_STATUS) == 0) return 4;
  if (lc != nullptr && (lc->presence & JEX_XMPPMUCADMINLOCKCONTENT_SEQUENCE) != 0) {
    // A sequence beyond the signed range is not a sequence the room gave.
    if (lc->sequence > 0x7fffffffu) return 4;
    *sequence = (int32_t)lc->sequence;
  }
  // An answer of already locked with sequence 7 gives locked 1, sequence 7 and result 5. The last
  // two known states leave locked or unlocked as the true state and report that the request
  // changed nothing.
  switch (la->status) {
    case JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked:
      *locked = 1;
      return 0;
    case JEX_XMPPMUCADMINLOCKATTRSSTATUS_Unlocked:
      return 0;
    case JEX_XMPPMUCADMINLOCKATTRSSTATUS_AlreadyLocked:
      *locked = 1;
      return 5;
    case JEX_XMPPMUCADMINLOCKATTRSSTATUS_AlreadyUnlocked:
      return 6;
    default:
      *sequence = 0;
      // An unknown status takes back the sequence read above, so no half-read answer gets out with
      // the failure.
      return 4;
  }
}

// Checks the room's challenge and computes the response to it. Returns 4 when the payload holds no
// challenge, and 5 when a part is missing or the computation fails; both are kPinNames codes. The
// PIN must already be set in pin, which receives the salt, count and derived key.
int32_t JexXmppMembershipReadPinChallenge(const JexXmppIqPayloadRecord* payload, JexRoomPin* pin,
                                          JexString* response) {
  if (payload == nullptr || payload->kind != JEX_XMPPIQPAYLOAD_MUCADMINQUERY) return 4;
  const JexXmppMucAdminQueryChoiceRecord* choice =
      JexXmppMembershipAdminChoice(&payload->mucAdminQuery, JEX_XMPPMUCADMINQUERYCHOICE_PIN);
  if (choice == nullptr) return 4;
  const JexXmppMucAdminPinAttrs* pa = Attrs<JexXmppMucAdminPinAttrs>(&choice->pin);
  const JexXmppMucAdminPinContent* pc = Content<JexXmppMucAdminPinContent>(&choice->pin);
  if (pa == nullptr || (pa->presence & JEX_XMPPMUCADMINPINATTRIBUTES_TYPE) == 0 ||
      pa->type != JEX_XMPPMUCADMINPINATTRSTYPE_Challenge)
    return 4;
  const uint32_t need = JEX_XMPPMUCADMINPINCONTENT_NONCE | JEX_XMPPMUCADMINPINCONTENT_SALT |
                        JEX_XMPPMUCADMINPINCONTENT_COUNT;
  // Compares with the full mask, so every one of the three parts has to be there; a plain test for
  // non-zero would pass with just the nonce.
  if (pc == nullptr || (pc->presence & need) != need) return 5;
  // Deriving must come before responding, since the response is made with the derived key. The ||
  // keeps that order and skips the response if deriving failed.
  if (!JexRoomPinDeriveKey(pin, JexStringGetCStr(&pc->salt), pc->count) ||
      !JexRoomPinComputeResponse(pin, JexStringGetCStr(&pc->nonce), response))
    return 5;
  return 0;
}

// ---- Requests

bool JexXmppMembershipRequestPin(JexRoomMembershipHandle* membership, int32_t clearance,
                                 const JexString* pin, JexXmppMembershipResultCallback callback,
                                 void* data) {
  // Starts the PIN exchange: a query goes out now, OnPinChallenge_ answers the challenge, and
  // OnPinResponse_ gets the verdict. On false nothing was started and the callback does not run.
  if (membership == nullptr || callback == nullptr) return false;
  JexXmppMembership* m = Of(membership);
  JexAllocator* a = m->allocator;
  Request_* r = NewRequest_(m, kPin, (void*)callback, data);
  if (r == nullptr) return false;
  if (JexRoomPinConstruct(&r->pin, a) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  // Set straight after construction, so that the exits below wipe and destruct the PIN through
  // FreeRequest_.
  r->hasPin = true;
  // Checked before anything is sent, and the log gives the limit but not the PIN. The PIN stays in
  // the request until the challenge arrives, as the query itself does not carry it.
  if (!JexRoomPinSetPin(&r->pin, pin)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  " Pin failed for room: %s, reason: the PIN is empty or longer than %d bytes",
                  RoomOf_(m), JEX_ROOMPIN_MAX_LENGTH);
    FreeRequest_(r);
    return false;
  }
  JexXmppMucAdminPinAttrsClearance c;
  // Translates the clearance into the value of the pin element's attribute. A value without a case
  // of its own is asked for as outcast.
  switch (clearance) {
    case JEX_ROOMCLEARANCE_NONMEMBER:
      c = JEX_XMPPMUCADMINPINATTRSCLEARANCE_Nonmember;
      break;
    case JEX_ROOMCLEARANCE_MEMBER:
      c = JEX_XMPPMUCADMINPINATTRSCLEARANCE_Member;
      break;
    case JEX_ROOMCLEARANCE_MODERATOR:
      c = JEX_XMPPMUCADMINPINATTRSCLEARANCE_Moderator;
      break;
    case JEX_ROOMCLEARANCE_ADMIN:
      c = JEX_XMPPMUCADMINPINATTRSCLEARANCE_Admin;
      break;
    case JEX_ROOMCLEARANCE_OWNER:
      c = JEX_XMPPMUCADMINPINATTRSCLEARANCE_Owner;
      break;
    default:
      c = JEX_XMPPMUCADMINPINATTRSCLEARANCE_Outcast;
      break;
  }
  Ref element, choice;
  if (JexXmppMucAdminPinConstruct(&element, a) == nullptr ||
      JexXmppMucAdminPinSetType(&element, JEX_XMPPMUCADMINPINATTRSTYPE_Query) == nullptr ||
      JexXmppMucAdminPinSetClearance(&element, c) == nullptr ||
      JexXmppMucAdminQueryChoiceConstructPin(&choice, &element, a) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  return SendAdminQuery_(m, JEX_XMPPIQATTRSTYPE_Set, &choice, &OnPinChallenge_, r);
}

// Asks the room to change several clearances at once; an empty list is refused. The callback may
// be null, in which case failures show up in the log alone, because OnSetProperties_ tests it
// before the call.
bool JexXmppMembershipSetClearances(JexRoomMembershipHandle* membership,
                                    const JexVector<JexXmppRoomClearanceEntry>* entries,
                                    JexXmppMembershipResultCallback callback, void* data) {
  if (membership == nullptr || entries == nullptr || entries->begin == entries->end) return false;
  JexXmppMembership* m = Of(membership);
  Request_* r = NewRequest_(m, kClearances, (void*)callback, data);
  return r != nullptr && SendClearances_(m, entries, r);
}

// Asks for the users of one clearance by sending an item with that clearance and no JID. OnUsers_
// reads the items that come back.
bool JexXmppMembershipGetUsersByClearance(JexRoomMembershipHandle* membership, int32_t clearance,
                                          JexXmppMembershipUsersCallback callback, void* data) {
  if (membership == nullptr || callback == nullptr) return false;
  JexXmppMembership* m = Of(membership);
  JexAllocator* a = m->allocator;
  Request_* r = NewRequest_(m, kUsers, (void*)callback, data);
  if (r == nullptr) return false;
  // Stored for OnUsers_, because the list it builds holds just JIDs.
  r->clearance = clearance;
  JexVector<JexSharedPtr> items{a, nullptr, nullptr, nullptr};
  Ref item, choice;
  const bool ok = JexXmppMucAdminItemConstruct(&item, a) != nullptr &&
                  SetItemClearance_(&item, clearance) &&
                  JexXmppPresenceChildVectorPushBack(&items, &item) &&
                  JexXmppMucAdminQueryChoiceConstructItems(&choice, &items, a) != nullptr;
  JexXmppPresenceChildVectorDestruct(&items);
  if (!ok) {
    FreeRequest_(r);
    return false;
  }
  return SendAdminQuery_(m, JEX_XMPPIQATTRSTYPE_Get, &choice, &OnUsers_, r);
}

// Sends a lock element without status or sequence; the room fills these in, and OnLock_ reads
// them.
bool JexXmppMembershipGetRoomLockStatus(JexRoomMembershipHandle* membership,
                                        JexXmppMembershipLockCallback callback, void* data) {
  if (membership == nullptr || callback == nullptr) return false;
  JexXmppMembership* m = Of(membership);
  Request_* r = NewRequest_(m, kGetLock, (void*)callback, data);
  if (r == nullptr) return false;
  Ref lock, choice;
  if (JexXmppMucAdminLockConstruct(&lock, m->allocator) == nullptr ||
      JexXmppMucAdminQueryChoiceConstructLock(&choice, &lock, m->allocator) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  return SendAdminQuery_(m, JEX_XMPPIQATTRSTYPE_Get, &choice, &OnLock_, r);
}

// Asks the room to lock or unlock, with the sequence given by the caller. The outcome comes
// through OnLock_ with the state the room reports, which may be that it was already so.
bool JexXmppMembershipSetRoomLockStatus(JexRoomMembershipHandle* membership, uint8_t lock,
                                        int32_t sequence, JexXmppMembershipLockCallback callback,
                                        void* data) {
  if (membership == nullptr || callback == nullptr) return false;
  JexXmppMembership* m = Of(membership);
  Request_* r = NewRequest_(m, kSetLock, (void*)callback, data);
  if (r == nullptr) return false;
  Ref element, choice;
  // A lock value of 1 asks for locked and any other value for unlocked, so 2 would unlock.
  if (JexXmppMucAdminLockConstruct(&element, m->allocator) == nullptr ||
      JexXmppMucAdminLockSetStatus(
          &element, lock == 1 ? JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked
                              : JEX_XMPPMUCADMINLOCKATTRSSTATUS_Unlocked) == nullptr ||
      JexXmppMucAdminLockSetSequence(&element, (uint32_t)sequence) == nullptr ||
      JexXmppMucAdminQueryChoiceConstructLock(&choice, &element, m->allocator) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  return SendAdminQuery_(m, JEX_XMPPIQATTRSTYPE_Set, &choice, &OnLock_, r);
}

// Removes an occupant by nickname: in multi-user chat, setting the role to none is the kick. No
// request is kept, so true means that the query was sent and says nothing about the room's
// decision.
bool JexXmppMembershipKick(JexRoomMembershipHandle* membership, const JexString* nickname,
                           const JexString* reason) {
  if (membership == nullptr || nickname == nullptr || JexStringIsEmpty(nickname)) return false;
  JexXmppMembership* m = Of(membership);
  // Kicking needs the room to be entered. This is checked before any element is built.
  if (!InState_(m, JEX_XMPPMEMBERSHIP_In)) return false;
  JexAllocator* a = m->allocator;
  JexVector<JexSharedPtr> items{a, nullptr, nullptr, nullptr};
  Ref item, choice;
  const bool ok = JexXmppMucAdminItemConstruct(&item, a) != nullptr &&
                  JexXmppMucAdminItemSetNickCStr(&item, JexStringGetCStr(nickname)) != nullptr &&
                  JexXmppMucAdminItemSetRole(&item, JEX_XMPPMUCADMINITEMATTRSROLE_None) !=
                      nullptr &&
                  (reason == nullptr ||
                   JexXmppMucAdminItemSetReasonCStr(&item, JexStringGetCStr(reason)) != nullptr) &&
                  JexXmppPresenceChildVectorPushBack(&items, &item) &&
                  JexXmppMucAdminQueryChoiceConstructItems(&choice, &items, a) != nullptr;
  JexXmppPresenceChildVectorDestruct(&items);
  return ok && SendAdminQuery_(m, JEX_XMPPIQATTRSTYPE_Set, &choice, nullptr, nullptr);
}

// Sends one query for each nickname and stops at the first that fails; the kicks sent before it
// stand. An empty list gives true.
bool JexXmppMembershipKickList(JexRoomMembershipHandle* membership,
                               const JexVector<JexString>* nicknames, const JexString* reason) {
  if (nicknames == nullptr) return false;
  for (const JexString* n = nicknames->begin; n != nicknames->end; ++n)
    if (!JexXmppMembershipKick(membership, n, reason)) return false;
  return true;
}

// Reads a disco#info answer into out and sets a change bit for each value it finds. Returns 0, or
// 4 for a wrong or empty payload and 3 when a value could not be stored, as in kGetNames. On 3 out
// may hold part of the answer, so the caller should drop it.
int32_t JexXmppMembershipReadRoomInfoAnswer(const JexXmppIqPayloadRecord* payload,
                                            JexRoomProperties* out, JexAllocator* allocator) {
  if (payload == nullptr || payload->kind != JEX_XMPPIQPAYLOAD_DISCOINFOQUERY) return 4;
  const JexXmppDiscoInfoQueryContent* c =
      Content<JexXmppDiscoInfoQueryContent>(&payload->discoInfoQuery);
  if (c == nullptr) return 4;
  // The room's name is its conference identity's, or the first named one.
  const JexString* name = nullptr;
  for (const JexSharedPtr* it = c->identities.begin; it != c->identities.end; ++it) {
    const JexXmppDiscoInfoIdentityAttrs* at = Attrs<JexXmppDiscoInfoIdentityAttrs>(it);
    if (at == nullptr || (at->presence & JEX_XMPPDISCOINFOIDENTITYATTRIBUTES_NAME) == 0) continue;
    const bool conference = JexStringCompareCStr(&at->category, "conference") == 0;
    // The first named identity is kept as a fallback and a conference identity replaces it. With
    // names "A" for another category and then "B" for conference, the result is "B" and the search
    // ends.
    if (name == nullptr || conference) name = &at->name;
    if (conference) break;
  }
  if (name != nullptr) {
    if (JexStringAssign(&out->name, name) == nullptr) return 3;
    JexBitSetInsert(&out->changeMask, JEX_ROOMPROPERTIES_NAME);
  }
  for (const JexSharedPtr* it = c->features.begin; it != c->features.end; ++it) {
    const JexXmppDiscoInfoFeatureAttrs* at = Attrs<JexXmppDiscoInfoFeatureAttrs>(it);
    if (at == nullptr) continue;
    for (const RoomFeature_& f : kRoomFeatures) {
      // Features without a row in kRoomFeatures are passed over, so a room may announce others.
      if (JexStringCompareCStr(&at->var, f.var) != 0) continue;
      *FlagOf_(out, f.bit) = f.value;
      JexBitSetInsert(&out->changeMask, f.bit);
    }
  }
  for (const JexSharedPtr* it = c->extensions.begin; it != c->extensions.end; ++it)
    if (!ReadRoomInfoForm_(it, out, allocator)) return 3;
  return 0;
}

// Asks for the room's disco#info, which is open to occupants in general, whereas the owner form
// used by GetProperties_ is for owners. It takes no callback; OnRoomInfo_ stores the result and
// tells the listeners.
bool JexXmppMembershipReadConfiguration(JexXmppMembership* m) {
  Request_* r = NewRequest_(m, kRoomInfo, nullptr, nullptr);
  if (r == nullptr) return false;
  Ref query, payload;
  if (JexXmppDiscoQueryConstructDefault(&query, m->allocator) == nullptr ||
      JexXmppIqPayloadConstructDiscoInfoQuery(&payload, &query, m->allocator) == nullptr) {
    FreeRequest_(r);
    return false;
  }
  return SendModeration_(m, JEX_XMPPIQATTRSTYPE_Get, &payload, &OnRoomInfo_, r);
}

// Merges the stored properties into out, which the caller must have constructed before. It works
// from memory and sends nothing.
bool JexXmppMembershipGetStoredProperties(JexRoomMembershipHandle* membership,
                                          JexRoomProperties* out) {
  JexXmppMembership* m = Of(membership);
  JexCriticalSectionEnter(&m->lock);
  JexRoomPropertiesUpdate(out, &m->mod.properties);
  JexCriticalSectionLeave(&m->lock);
  return true;
}

// Handles owner configuration that arrives without having been asked for. A readable form from the
// room is stored and told to the listeners, as in OnRoomInfo_.
void JexXmppMembershipProcessMucOwnerQuery(JexXmppMembership* m, const JexString* from,
                                           const JexSharedPtr* query) {
  // Configuration notices count only from the room itself.
  JexCriticalSectionEnter(&m->lock);
  // Compares the complete address, so a message from an occupant, whose JID has the nickname after
  // the room's, is not equal and is dropped.
  const bool fromRoom = JexStringEqual(from, &m->roomJid);
  JexCriticalSectionLeave(&m->lock);
  if (!fromRoom) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Room configuration from %s dropped: only the room %s gives it",
                    JexStringGetCStr(from), RoomOf_(m));
    return;
  }
  const JexXmppMucOwnerQueryContent* q = Content<JexXmppMucOwnerQueryContent>(query);
  const JexXmppMucOwnerChoiceRecord* choice =
      q != nullptr ? (const JexXmppMucOwnerChoiceRecord*)q->choice.object : nullptr;
  if (choice == nullptr) return;
  // Destroy and create choices are logged as unexpected here; other kinds are left without a log
  // line.
  if (choice->kind != JEX_XMPPMUCOWNERCHOICE_X) {
    if (choice->kind == JEX_XMPPMUCOWNERCHOICE_DESTROY ||
        choice->kind == JEX_XMPPMUCOWNERCHOICE_CREATEROOM)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unexpected / badly formed message");
    return;
  }
  JexRoomProperties props;
  if (JexRoomPropertiesConstructDefault(&props, m->allocator) == nullptr) return;
  if (PropertiesOfForm_(m, &choice->x, &props)) {
    // Stored first for the same reason as in OnRoomInfo_: listeners that look up the stored
    // properties get the new ones.
    StoreProperties_(m, &props);
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->Configuration != nullptr) (*l)->Configuration(l, &props);
    });
  } else {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unexpected / badly formed message");
  }
  JexRoomPropertiesDestruct(&props);
}

// Sets up the part of the membership kept in m->mod. On false it has undone its own work, so
// JexXmppMembershipModDestruct must not follow.
bool JexXmppMembershipModConstruct(JexXmppMembership* m) {
  JexVectorStringConstructDefault(&m->mod.invitees, m->allocator);
  JexVectorStringConstructDefault(&m->mod.reasons, m->allocator);
  if (JexRoomPropertiesConstructDefault(&m->mod.properties, m->allocator) != nullptr) return true;
  JexVectorStringDestruct(&m->mod.reasons);
  JexVectorStringDestruct(&m->mod.invitees);
  return false;
}

void JexXmppMembershipModDestruct(JexXmppMembership* m) {
  JexRoomPropertiesDestruct(&m->mod.properties);
  JexVectorStringDestruct(&m->mod.reasons);
  JexVectorStringDestruct(&m->mod.invitees);
}

// Sends the invitations that InviteList_ queued while the state was New. A failed one is logged
// and not queued again, because no caller is waiting for the result.
void JexXmppMembershipModOnEntered(JexXmppMembership* m) {
  JexVector<JexString> invitees, reasons;
  JexVectorStringConstructDefault(&invitees, m->allocator);
  JexVectorStringConstructDefault(&reasons, m->allocator);
  Text room(m->allocator);
  JexCriticalSectionEnter(&m->lock);
  // Swapping empties both queues in one locked step, so each invitation is sent once and the
  // sending can go on without the lock.
  JexVectorStringSwap(&invitees, &m->mod.invitees);
  JexVectorStringSwap(&reasons, &m->mod.reasons);
  const bool membersOnly = m->mod.properties.isMembersOnly;
  JexStringAssign(&room.s, &m->roomJid);
  JexCriticalSectionLeave(&m->lock);
  // The form is the one the members-only setting asks for now.
  for (JexSizeT i = 0; i < (JexSizeT)(invitees.end - invitees.begin); ++i) {
    // InviteList_ stores an empty text where no reason was given, to keep the lists the same
    // length. Here it becomes null again, so the invitation goes out without a reason element.
    const JexString* reason = i < (JexSizeT)(reasons.end - reasons.begin) &&
                                      !JexStringIsEmpty(&reasons.begin[i])
                                  ? &reasons.begin[i]
                                  : nullptr;
    if (!SendInvite_(m, &room.s, membersOnly, &invitees.begin[i], reason))
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Invitation of %s to %s not sent",
                    JexStringGetCStr(&invitees.begin[i]), room.C());
  }
  JexVectorStringDestruct(&reasons);
  JexVectorStringDestruct(&invitees);
}

// Connects the functions local to this file with the engine's table. It fills just these six
// entries and leaves the others as they are.
void JexXmppMembershipModFillTable(JexRoomMembership* t) {
  t->SetProperties = &SetProperties_;
  t->GetProperties = &GetProperties_;
  t->RequestRoleChange = &RequestRoleChange_;
  t->Invite = &Invite_;
  t->InviteN = &InviteN_;
  t->RejectIncoming = &DeclineInvite_;
}

}  // extern "C"

// Records a direct invitation and moves the state on. True asks the caller to report the
// invitation now; during discovery the result is false, and the state DiscoveringInvited remembers
// that one is waiting.
bool JexXmppMembershipProcessDirectInvitation(JexRoomMembershipHandle* membership,
                                              const JexString* inviter, const JexString* reason) {
  JexXmppMembership* m = Of(membership);
  bool report = false;
  JexCriticalSectionEnter(&m->lock);
  if (m->state == JEX_XMPPMEMBERSHIP_Discovering || m->state == JEX_XMPPMEMBERSHIP_Discovered ||
      m->state == JEX_XMPPMEMBERSHIP_Idle) {
    const bool kept = JexStringAssign(&m->inviter, inviter) != nullptr &&
                      JexXmppJidToBare(&m->inviter) &&
                      JexStringAssign(&m->reason, reason) != nullptr;
    // If the inviter or the reason could not be kept, the inviter is cleared and not left half
    // converted. The invitation itself still counts.
    if (!kept) JexStringClear(&m->inviter);
    // DeclineInvite_ reads this flag: a direct invitation has no room in between, so no decline is
    // sent for it.
    m->mediated = false;
    if (m->state == JEX_XMPPMEMBERSHIP_Discovering) {
      m->state = JEX_XMPPMEMBERSHIP_DiscoveringInvited;
    } else {
      m->state = JEX_XMPPMEMBERSHIP_Idle;
      // Discovery is already finished in these states, so nothing later would trigger the report.
      report = true;
    }
  } else {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Direct invitation to %s from %s: taking no action on it",
                    JexStringGetCStr(&m->roomJid), JexStringGetCStr(inviter));
  }
  JexCriticalSectionLeave(&m->lock);
  return report;
}

// Copies the JID out under the lock for use without it. False for an empty JID keeps a message
// from being sent without an address.
bool JexXmppMembershipCopyRoomJid(JexXmppMembership* m, JexString* out) {
  JexCriticalSectionEnter(&m->lock);
  const bool ok = !JexStringIsEmpty(&m->roomJid) && JexStringAssign(out, &m->roomJid) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

// Common way out for the requests to the room. On false data still belongs to the caller, and
// SendModeration_ relies on this when it frees the request.
bool JexXmppMembershipSendToRoom(JexXmppMembership* m, JexXmppIqAttrsType type,
                                 const JexSharedPtr* payload, JexRemoteEntityCallback onAnswer,
                                 void* data) {
  Text to(m->allocator);
  return JexXmppMembershipCopyRoomJid(m, &to.s) &&
         JexXmppSignalingConnectionSendIqPayload(JexXmppServiceGetConnection(m->service), type,
                                                 to.C(), payload, onAnswer, data) != nullptr;
}

// Gives the choice of a muc#admin query if it has the expected kind, else null. The kind must be
// checked before a member such as lock or pin is read. The pointer belongs to the query and lasts
// no longer than it.
const JexXmppMucAdminQueryChoiceRecord* JexXmppMembershipAdminChoice(const JexSharedPtr* query,
                                                                     uint32_t kind) {
  const JexXmppMucAdminQueryContent* q = Content<JexXmppMucAdminQueryContent>(query);
  const JexXmppMucAdminQueryChoiceRecord* choice =
      q != nullptr ? (const JexXmppMucAdminQueryChoiceRecord*)q->choice.object : nullptr;
  return choice != nullptr && choice->kind == kind ? choice : nullptr;
}

// Shared first step of the handlers that read data. It writes result only when it fails, so on
// true the caller's starting value stands: OnGetProperties_ begins with 4 and OnUsers_ with 0.
// Failures are logged here, with what naming the action.
bool JexXmppMembershipReadGetAnswer(JexXmppMembership* m, const char* what, const void* response,
                                    JexXmppIqAnswer* answer, int32_t* result) {
  if (!JexXmppIqAnswerRead(response, answer)) {
    *result = JEX_XMPPMODRESULT_NoResponse;
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "%s failed for room: %s, reason: No Response from server", what, RoomOf_(m));
    return false;
  }
  if (answer->error == nullptr) return true;
  *result = GetResultOf_(JexXmppIqAnswerGetCondition(answer));
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "%s failed for room: %s, reason: %s", what,
                RoomOf_(m), Name_(kGetNames, *result));
  return false;
}
