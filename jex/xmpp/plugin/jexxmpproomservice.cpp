/*
 * Translates between room operations and XMPP multi-user chat stanzas for a service that hosts
 * rooms. Outbound operations build a presence, message or iq from generated element handles,
 * innermost part first since each wrapper is constructed over the handle it contains, and give it
 * to the signalling connection. Inbound handlers take a stanza apart, reduce its addresses to
 * room, nick and user, and ask the listener, whose integer result decides what is sent back. The
 * listener pointer is the state these paths share: after construction it is read and replaced
 * under the service's lock, which stays held while a listener operation runs.
 */
#include "jex/xmpp/plugin/jexxmpproomservice.h"

#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexproperties.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppaddressing_gen.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppmessagecursor_gen.h"
#include "jex/xmpp/plugin/jexxmppmuc_gen.h"
#include "jex/xmpp/plugin/jexxmppmucadmin_gen.h"
#include "jex/xmpp/plugin/jexxmppmuchistory_gen.h"
#include "jex/xmpp/plugin/jexxmppmucmedia_gen.h"
#include "jex/xmpp/plugin/jexxmppmucowner_gen.h"
#include "jex/xmpp/plugin/jexxmppmucuser_gen.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmpptranslation.h"

namespace {

// -- Handles and lists that release themselves ------------------------------------------

struct Ref_ {
  // Starts empty and is filled through operator&. A handle without a reference count is skipped by
  // the destructor, so a chain of constructions may stop at its first failure and the Ref_ objects
  // declared for the later steps still go out of scope without harm.
  JexSharedPtr h{};
  Ref_() = default;
  Ref_(const Ref_&) = delete;
  Ref_& operator=(const Ref_&) = delete;
  ~Ref_() {
    if (h.refCount != nullptr) JexSharedPtrDestruct(&h);
  }
  // Lets &ref be passed as the out parameter of a constructor, while code that reads the handle
  // writes &ref.h for the same address. Fill a Ref_ once: the constructors in this code begin by
  // overwriting the out handle, so a second construction would drop the first reference
  // unreleased.
  JexSharedPtr* operator&() { return &h; }
};

// A list of element handles (any generated type: each holds its own deleter).
struct List_ {
  // The initialiser sets allocator, begin, end and capacityEnd in that order; an empty vector has
  // three null pointers. The same form is used below for the vectors that have no wrapper and must
  // be destructed by hand.
  JexVector<JexSharedPtr> v;
  explicit List_(JexAllocator* a) : v{a, nullptr, nullptr, nullptr} {}
  List_(const List_&) = delete;
  List_& operator=(const List_&) = delete;
  ~List_() { JexXmppPresenceChildVectorDestruct(&v); }
  bool Add(const JexSharedPtr* h) { return JexXmppPresenceChildVectorPushBack(&v, h); }
  JexSizeT Size() const { return JexVectorGetSize(&v); }
};

// An owned string that is empty at first and released at the end of its scope. Functions that fill
// it take &t.s. Fetch C() after the last change to the string, because a pointer taken earlier may
// refer to storage the string has since replaced.
struct Text_ {
  JexString s;
  explicit Text_(JexAllocator* a) { JexStringConstructDefault(&s, a); }
  Text_(const Text_&) = delete;
  Text_& operator=(const Text_&) = delete;
  ~Text_() { JexStringDestruct(&s); }
  const char* C() const { return JexStringGetCStr(&s); }
  bool Empty() const { return JexStringGetLength(&s) == 0; }
};

// Every generated element keeps {content, attributes, allocator}.
struct Element_ {
  // Content_ and RoomAttrs_ cast every element handle to this layout, so the order and types of
  // these fields have to match the generated element records. A record laid out differently must
  // be read through Record_ instead.
  JexSharedPtr content;
  JexSharedPtr attributes;
  JexAllocator* allocator;
};
// Gives null for a null handle, for an empty one and for an element without content, so callers
// test one result instead of each level. The cast to T is unchecked: the caller has to name the
// content type that belongs to the handle.
template <typename T>
const T* Content_(const JexSharedPtr* h) {
  const Element_* e = h != nullptr ? (const Element_*)h->object : nullptr;
  return e != nullptr ? (const T*)e->content.object : nullptr;
}
// Reads the attribute record with the same null handling as Content_. Optional attributes are
// marked by bits in the record's presence word, so test the bit before using the field, as the
// inbound handlers do.
template <typename T>
const T* RoomAttrs_(const JexSharedPtr* h) {
  const Element_* e = h != nullptr ? (const Element_*)h->object : nullptr;
  return e != nullptr ? (const T*)e->attributes.object : nullptr;
}
// For handles whose object is itself the record wanted, such as a choice or child record with a
// kind, and not an element that wraps content and attributes.
template <typename T>
const T* Record_(const JexSharedPtr* h) {
  return h != nullptr ? (const T*)h->object : nullptr;
}

const char* CStr_(const JexString* s) { return JexStringGetCStr(s); }
bool IsEmpty_(const JexString* s) { return JexStringGetLength(s) == 0; }

// -- Clearances -----------------------------------------------------------------------

JexXmppMucUserItemAttrsAffiliation AffiliationOf_(int32_t clearance) {
  switch (clearance) {
    case JEX_ROOMCLEARANCE_OUTCAST:
      return JEX_XMPPMUCUSERITEMATTRSAFFILIATION_Outcast;
    case JEX_ROOMCLEARANCE_MEMBER:
    // Moderator is a role in multi-user chat, not an affiliation, so a moderator is shown with the
    // affiliation of a member and RoleOf_ makes the difference visible. Nonmembers and unknown
    // values end in the default, none.
    case JEX_ROOMCLEARANCE_MODERATOR:
      return JEX_XMPPMUCUSERITEMATTRSAFFILIATION_Member;
    case JEX_ROOMCLEARANCE_ADMIN:
      return JEX_XMPPMUCUSERITEMATTRSAFFILIATION_Admin;
    case JEX_ROOMCLEARANCE_OWNER:
      return JEX_XMPPMUCUSERITEMATTRSAFFILIATION_Owner;
    default:
      return JEX_XMPPMUCUSERITEMATTRSAFFILIATION_None;
  }
}

// Absence wins over clearance: an owner who is leaving gets role none, as does an outcast. For
// those present the range test relies on the moderator, admin and owner constants lying in one
// ascending run, so an admin is shown as moderator and a member as participant. A new constant
// inside that run would become a moderator too.
JexXmppMucUserItemAttrsRole RoleOf_(int32_t clearance, bool available) {
  if (!available || clearance == JEX_ROOMCLEARANCE_OUTCAST)
    return JEX_XMPPMUCUSERITEMATTRSROLE_None;
  if (clearance >= JEX_ROOMCLEARANCE_MODERATOR && clearance <= JEX_ROOMCLEARANCE_OWNER)
    return JEX_XMPPMUCUSERITEMATTRSROLE_Moderator;
  return JEX_XMPPMUCUSERITEMATTRSROLE_Participant;
}

// -- Listener calls -------------------------------------------------------------------

// Runs call(listener) under the lock; fallback when no listener is set.
template <typename F>
int32_t WithListener_(JexXmppRoomService* s, int32_t fallback, F call) {
  // The lock is held for the whole call, so JexXmppRoomServiceSetListener on another thread waits
  // until the callback returns and the listener cannot be exchanged under it. A service operation
  // called from inside a callback enters this lock a second time on the same thread. The fallback
  // covers a missing listener or ops table; a null slot has to be tested by each lambda itself.
  JexCriticalSectionEnter(&s->lock);
  int32_t r = fallback;
  if (s->listener != nullptr && s->listener->ops != nullptr) r = call(s->listener);
  JexCriticalSectionLeave(&s->lock);
  return r;
}

// -- Stanza pieces --------------------------------------------------------------------

bool AddStatus_(List_* items, int32_t code, JexAllocator* a) {
  Ref_ status, choice;
  // The && chain stops at the first failure, so no step sees a handle that was not built. The
  // other builders here follow the same pattern and report one bool.
  return JexXmppMucUserStatusConstruct(&status, code, a) != nullptr &&
         JexXmppMucUserElementChoiceConstructStatus(&choice, &status.h, a) != nullptr &&
         items->Add(&choice.h);
}

// A muc#user item for the clearance; jid when given, actor and reason for
// a kick.
bool AddItem_(List_* items, int32_t clearance, bool available, const char* jid,
              const JexXmppRoomOccupant* actor, const char* reason, JexAllocator* a) {
  Ref_ item, choice;
  // Affiliation and role are both written on every item, since together they express the
  // clearance. For example a moderator who is present becomes member and moderator, and the same
  // occupant leaving becomes member and none.
  bool ok = JexXmppMucUserItemConstruct(&item, a) != nullptr &&
            JexXmppMucUserItemSetAffiliation(&item.h, AffiliationOf_(clearance)) != nullptr &&
            JexXmppMucUserItemSetRole(&item.h, RoleOf_(clearance, available)) != nullptr;
  // Passing null for the JID is how an anonymous room keeps the occupant's real address out of the
  // item: the attribute is then left off altogether.
  if (ok && jid != nullptr) ok = JexXmppMucUserItemSetJidCStr(&item.h, jid) != nullptr;
  if (ok && actor != nullptr) {
    Ref_ a2;
    // The actor is identified by its display name, written as the nick attribute; its JID is not
    // put into the item.
    ok = JexXmppMucUserActorConstruct(&a2, a) != nullptr &&
         JexXmppMucUserActorSetNickCStr(&a2.h, CStr_(&actor->name)) != nullptr &&
         JexXmppMucUserItemSetActor(&item.h, &a2.h) != nullptr;
  }
  if (ok && reason != nullptr) ok = JexXmppMucUserItemSetReasonCStr(&item.h, reason) != nullptr;
  return ok && JexXmppMucUserElementChoiceConstructItem(&choice, &item.h, a) != nullptr &&
         items->Add(&choice.h);
}

bool AddMucUser_(List_* children, const List_* xItems, JexAllocator* a) {
  Ref_ x, child;
  // Call this when all items and status codes are in xItems, because the whole list goes into one
  // x element, which then becomes a single child of the presence.
  return JexXmppMucUserElementConstructWithItems(&x, &xItems->v, a) != nullptr &&
         JexXmppPresenceChildConstructMucUser(&child, &x.h, a) != nullptr &&
         children->Add(&child.h);
}

bool AddProps_(List_* children, const JexXmppRoomOccupant* o, JexAllocator* a) {
  // An occupant without props is a success with nothing added, so the callers can chain this step
  // without testing for props first.
  if (o->props.object == nullptr) return true;
  Ref_ child;
  return JexXmppPresenceChildConstructProps(&child, &o->props, a) != nullptr &&
         children->Add(&child.h);
}

// A presence from one JID to another with the children; type < 0: none.
bool SendPresence_(JexXmppRoomService* s, const char* from, const char* to, int32_t type,
                   const List_* children) {
  Ref_ p;
  // The type is left off when negative, which in XMPP announces availability; error and
  // unavailable are passed explicitly. An empty child list is not set either. Once built, the
  // result is whatever the connection returns for the send.
  bool ok = JexXmppPresenceConstructDefault(&p, s->allocator) != nullptr &&
            JexXmppPresenceSetFromCStr(&p.h, from) != nullptr &&
            JexXmppPresenceSetToCStr(&p.h, to) != nullptr &&
            (type < 0 || JexXmppPresenceSetType(&p.h, (JexXmppPresenceAttrsType)type) != nullptr) &&
            (children->Size() == 0 || JexXmppPresenceSetItems(&p.h, &children->v) != nullptr);
  if (!ok) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not build a presence to %s", to);
    return false;
  }
  return JexXmppSignalingConnectionSendPresence(s->connection, &p.h);
}

// Appends to what out already holds, so the callers pass a Text_ that is still empty. The result
// is the "from" under which a room speaks for one occupant.
bool OccupantJid_(const JexXmppRoomOccupant* o, Text_* out) {
  return JexXmppRoomOccupantAppendJid(o, &out->s);
}

// Member m described to recipient r.
bool SendOccupantPresence_(JexXmppRoomService* s, const JexXmppRoomOccupant* r,
                           const JexXmppRoomServiceMember* m, bool anonymous, bool leaving) {
  JexAllocator* a = s->allocator;
  // The presence goes from m's occupant JID to the full JID of r, so r is where it is delivered
  // and m is what it is about. Leaving changes two things: the item's role becomes none and the
  // presence gets the type unavailable; show, status and props are still included.
  const JexXmppRoomOccupant* o = JexXmppRoomOccupantGet(&m->occupant);
  if (o == nullptr) return false;
  List_ xItems(a), children(a);
  Text_ from(a);
  bool ok = AddItem_(&xItems, m->clearance, !leaving, anonymous ? nullptr : CStr_(&o->userFullJid),
                     nullptr, nullptr, a);
  JexXmppPresenceShow show;
  // A state for which the mapping gives no show adds no child and is not an error. XMPP expresses
  // plain availability by the absence of show.
  if (ok && JexXmppPresenceShowFromState(m->presence.state, &show)) {
    Ref_ child;
    ok = JexXmppPresenceChildConstructShowCStr(&child, JexXmppPresenceShowToString(show), a) !=
             nullptr &&
         children.Add(&child.h);
  }
  if (ok && !IsEmpty_(&m->presence.status)) {
    Ref_ text, child;
    ok = JexXmppTextLangConstructCStr(&text, CStr_(&m->presence.status), a) != nullptr &&
         JexXmppPresenceChildConstructStatus(&child, &text.h, a) != nullptr &&
         children.Add(&child.h);
  }
  ok = ok && AddMucUser_(&children, &xItems, a) && AddProps_(&children, o, a) &&
       OccupantJid_(o, &from);
  // Nothing has been sent up to here, so a failed build leaves the recipient with no presence at
  // all and not with a partial one.
  if (!ok) return false;
  return SendPresence_(s, from.C(), CStr_(&r->userFullJid),
                       leaving ? (int32_t)JEX_XMPPPRESENCEATTRSTYPE_Unavailable : -1, &children);
}

// What an occupant is told about itself.
enum SelfKind_ { kJoining_, kLeaving_, kBooted_ };

// Tells an occupant about its own joining, leaving or removal; the presence comes from its own
// occupant JID and goes to its full JID. The actor and reason matter for kBooted_ alone, and the
// clearance for kJoining_ alone.
bool SendSelfPresence_(JexXmppRoomService* s, const JexXmppRoomOccupant* o, int32_t clearance,
                       SelfKind_ kind, bool anonymous, const JexXmppRoomOccupant* actor,
                       const char* reason) {
  JexAllocator* a = s->allocator;
  List_ xItems(a), children(a);
  Text_ from(a);
  const bool joining = kind == kJoining_;
  // On leaving or removal the clearance argument is replaced by nonmember and the occupant counts
  // as unavailable, so the item reads affiliation none, role none. The real JID is included just
  // for a join to a room that is not anonymous.
  bool ok = AddItem_(&xItems, joining ? clearance : JEX_ROOMCLEARANCE_NONMEMBER, joining,
                     joining && !anonymous ? CStr_(&o->userFullJid) : nullptr,
                     kind == kBooted_ ? actor : nullptr, kind == kBooted_ ? reason : nullptr, a);
  // The status codes follow from the kind. Joining an open room gives 100, 110 and 210; joining an
  // anonymous one gives 110 and 210; leaving gives 110; removal gives 307 alone. In the multi-user
  // chat standard 100 says that real JIDs are visible, 110 marks the occupant's own presence, 210
  // a nick set by the service and 307 a kick.
  if (kind == kBooted_) {
    ok = ok && AddStatus_(&xItems, 307, a);
  } else {
    if (joining && !anonymous) ok = ok && AddStatus_(&xItems, 100, a);
    ok = ok && AddStatus_(&xItems, 110, a);
    if (joining) ok = ok && AddStatus_(&xItems, 210, a);
  }
  ok = ok && AddMucUser_(&children, &xItems, a) && AddProps_(&children, o, a) &&
       OccupantJid_(o, &from);
  if (!ok) return false;
  return SendPresence_(s, from.C(), CStr_(&o->userFullJid),
                       joining ? -1 : (int32_t)JEX_XMPPPRESENCEATTRSTYPE_Unavailable, &children);
}

// The signature shared by the generated condition constructors that take a text, so that
// RejectionOf_ can return one as data and AddError_ can call it without knowing which.
typedef JexXmppStanzaErrorCondition* (*ConditionConstruct_)(JexXmppStanzaErrorCondition*,
                                                            const char*, JexAllocator*);

// The stanza error of a rejected join.
struct Rejection_ {
  JexXmppStanzaErrorAttrsType type;
  ConditionConstruct_ condition;
};
// Chooses the error for a rejection reason. Reasons 0 and 1 give the same error, but
// JexXmppRoomServiceReject first tries to add a PIN challenge for 0. Reason 3 and the default
// share the condition service-unavailable and differ in type: wait tells the client that trying
// again may help, cancel that it will not. Reason 7, used for a pin of the wrong type, falls into
// the default.
Rejection_ RejectionOf_(int32_t reason) {
  switch (reason) {
    case 0:
    case 1:
      return {JEX_XMPPSTANZAERRORATTRSTYPE_Auth,
              &JexXmppStanzaErrorConditionConstructNotAuthorizedCStr};
    case 2:
      return {JEX_XMPPSTANZAERRORATTRSTYPE_Cancel,
              &JexXmppStanzaErrorConditionConstructItemNotFoundCStr};
    case 3:
      return {JEX_XMPPSTANZAERRORATTRSTYPE_Wait,
              &JexXmppStanzaErrorConditionConstructServiceUnavailableCStr};
    case 4:
      return {JEX_XMPPSTANZAERRORATTRSTYPE_Wait,
              &JexXmppStanzaErrorConditionConstructRoomLockedCStr};
    case 5:
      return {JEX_XMPPSTANZAERRORATTRSTYPE_Auth,
              &JexXmppStanzaErrorConditionConstructRegistrationRequiredCStr};
    case 6:
      return {JEX_XMPPSTANZAERRORATTRSTYPE_Auth,
              &JexXmppStanzaErrorConditionConstructForbiddenCStr};
    default:
      return {JEX_XMPPSTANZAERRORATTRSTYPE_Cancel,
              &JexXmppStanzaErrorConditionConstructServiceUnavailableCStr};
  }
}

bool AddError_(List_* children, Rejection_ r, JexAllocator* a) {
  Ref_ condition, error, child;
  // Calls the constructor picked by RejectionOf_. The condition must exist before the error that
  // wraps it, and the error before the presence child.
  if (r.condition(&condition.h, "", a) == nullptr) return false;
  return JexXmppStanzaErrorConstruct(&error, condition.h, r.type, a) != nullptr &&
         JexXmppPresenceChildConstructError(&child, &error.h, a) != nullptr &&
         children->Add(&child.h);
}

// The room secret that carries the PIN of a clearance, when it is set.
const JexRoomSecret* PinOf_(JexRoomProperties* props, int32_t clearance) {
  // A PIN counts as set when its flag is on and its secret has a derived key, because
  // MakeChallenge_ works from the secret's record. Owner, outcast and unknown clearances have no
  // PIN and give null. The result points into props, so use it before the properties are
  // destructed.
  switch (clearance) {
    case JEX_ROOMCLEARANCE_NONMEMBER:
      return props->isPasswordProtected && props->roomSecret.hasDerivedKey ? &props->roomSecret
                                                                           : nullptr;
    case JEX_ROOMCLEARANCE_MEMBER:
      return props->isMemberPasswordEnabled && props->memberSecret.hasDerivedKey
                 ? &props->memberSecret
                 : nullptr;
    case JEX_ROOMCLEARANCE_MODERATOR:
      return props->isModeratorPasswordEnabled && props->moderatorSecret.hasDerivedKey
                 ? &props->moderatorSecret
                 : nullptr;
    case JEX_ROOMCLEARANCE_ADMIN:
      return props->isAdministratorPasswordEnabled && props->administratorSecret.hasDerivedKey
                 ? &props->administratorSecret
                 : nullptr;
    default:
      return nullptr;
  }
}

// The reverse of ClearanceOfPin_ for the six named clearances; any other value is written as
// outcast.
JexXmppMucAdminPinAttrsClearance PinClearanceOf_(int32_t clearance) {
  switch (clearance) {
    case JEX_ROOMCLEARANCE_OWNER:
      return JEX_XMPPMUCADMINPINATTRSCLEARANCE_Owner;
    case JEX_ROOMCLEARANCE_ADMIN:
      return JEX_XMPPMUCADMINPINATTRSCLEARANCE_Admin;
    case JEX_ROOMCLEARANCE_MODERATOR:
      return JEX_XMPPMUCADMINPINATTRSCLEARANCE_Moderator;
    case JEX_ROOMCLEARANCE_MEMBER:
      return JEX_XMPPMUCADMINPINATTRSCLEARANCE_Member;
    case JEX_ROOMCLEARANCE_NONMEMBER:
      return JEX_XMPPMUCADMINPINATTRSCLEARANCE_Nonmember;
    default:
      return JEX_XMPPMUCADMINPINATTRSCLEARANCE_Outcast;
  }
}

// Unknown wire values become outcast, the clearance for which PinOf_ has no secret, so Pin_ ends a
// query for one with an error and not with a challenge for some other clearance.
int32_t ClearanceOfPin_(JexXmppMucAdminPinAttrsClearance c) {
  switch (c) {
    case JEX_XMPPMUCADMINPINATTRSCLEARANCE_Owner:
      return JEX_ROOMCLEARANCE_OWNER;
    case JEX_XMPPMUCADMINPINATTRSCLEARANCE_Admin:
      return JEX_ROOMCLEARANCE_ADMIN;
    case JEX_XMPPMUCADMINPINATTRSCLEARANCE_Moderator:
      return JEX_ROOMCLEARANCE_MODERATOR;
    case JEX_XMPPMUCADMINPINATTRSCLEARANCE_Member:
      return JEX_ROOMCLEARANCE_MEMBER;
    case JEX_XMPPMUCADMINPINATTRSCLEARANCE_Nonmember:
      return JEX_ROOMCLEARANCE_NONMEMBER;
    default:
      return JEX_ROOMCLEARANCE_OUTCAST;
  }
}

// A challenge pin for the clearance from the room's PIN record; false when
// the record gives none.
bool MakeChallenge_(const JexRoomSecret* secret, int32_t clearance, JexSharedPtr* pin,
                    JexAllocator* a) {
  // The challenge carries nonce, salt, iteration count and timestamp. The nonce and timestamp come
  // from one token call and are expected back in the response, where ReadPinResponse_ collects
  // them. A timestamp of 0 means that no token was made. On false the pin may be partly built; the
  // callers hold it in a Ref_, which releases it.
  Text_ nonce(a), salt(a);
  const JexTime stamp = JexRoomSecretMakeToken(secret, &nonce.s);
  if (stamp == 0 || JexRoomSecretGetSaltText(secret, &salt.s) == nullptr) return false;
  return JexXmppMucAdminPinConstruct(pin, a) != nullptr &&
         JexXmppMucAdminPinSetType(pin, JEX_XMPPMUCADMINPINATTRSTYPE_Challenge) != nullptr &&
         JexXmppMucAdminPinSetClearance(pin, PinClearanceOf_(clearance)) != nullptr &&
         JexXmppMucAdminPinSetNonceCStr(pin, nonce.C()) != nullptr &&
         JexXmppMucAdminPinSetSaltCStr(pin, salt.C()) != nullptr &&
         JexXmppMucAdminPinSetCount(pin, (uint32_t)secret->iterationCount) != nullptr &&
         JexXmppMucAdminPinSetTimestamp(pin, (uint64_t)stamp) != nullptr;
}

// Decodes a base64 text of exactly 32 bytes; anything longer is refused
// before it is decoded.
bool DecodePinPart_(const JexString* text, uint8_t out[JEX_XMPPROOMPIN_LENGTH]) {
  const JexSizeT length = JexStringGetLength(text);
  // Base64 writes 3 bytes as 4 characters, so 32 bytes take 11 groups, or 44 characters with one
  // padding sign. The test also keeps the decoder inside the buffer below and must stay ahead of
  // it.
  if (length == 0 || length > 44 || length % 4 != 0) return false;
  // 44 characters without padding would decode to 33 bytes, so the buffer has one byte more than a
  // valid value. That case fits and is then refused by the comparison of decoded with the expected
  // length, as is a shorter text: 40 characters give at most 30 bytes.
  uint8_t buffer[33];
  JexSizeT decoded = 0;
  if (!JexBase64Decode(CStr_(text), buffer, &decoded) || decoded != JEX_XMPPROOMPIN_LENGTH)
    return false;
  memcpy(out, buffer, JEX_XMPPROOMPIN_LENGTH);
  return true;
}

// Fills the response from a pin element; false when a part is missing or
// does not decode.
bool ReadPinResponse_(const JexSharedPtr* pin, JexXmppRoomPinResponse* out) {
  const JexXmppMucAdminPinContent* c = Content_<JexXmppMucAdminPinContent>(pin);
  if (c == nullptr || (c->presence & JEX_XMPPMUCADMINPINCONTENT_PIN) == 0 ||
      (c->presence & JEX_XMPPMUCADMINPINCONTENT_NONCE) == 0)
    return false;
  // When the nonce fails, out->response has already been written. The given flag is set as the
  // last step, so a record that was zeroed beforehand still reads as not given; both callers clear
  // it with memset.
  if (!DecodePinPart_(&c->pin, out->response) || !DecodePinPart_(&c->nonce, out->nonce))
    return false;
  // A missing timestamp is not a failure here; it reaches the listener as 0.
  out->timestamp = (c->presence & JEX_XMPPMUCADMINPINCONTENT_TIMESTAMP) != 0 ? (int64_t)c->timestamp
                                                                             : 0;
  out->given = true;
  return true;
}

// A groupchat message (or none when type < 0) from one JID to another.
bool SendMessage_(JexXmppRoomService* s, const char* from, const char* to, int32_t type,
                  const char* id, int32_t subtype, const List_* items) {
  Ref_ m;
  // Negative type or subtype and a null id leave the attribute off. The items are set without a
  // test for an empty list, unlike the children in SendPresence_: each caller has added at least
  // one item before it gets here.
  bool ok = JexXmppMessageConstructDefault(&m, s->allocator) != nullptr &&
            JexXmppMessageSetFromCStr(&m.h, from) != nullptr &&
            JexXmppMessageSetToCStr(&m.h, to) != nullptr &&
            (type < 0 || JexXmppMessageSetType(&m.h, (JexXmppMessageAttrsType)type) != nullptr) &&
            (id == nullptr || JexXmppMessageSetIdCStr(&m.h, id) != nullptr) &&
            (subtype < 0 ||
             JexXmppMessageSetSubtype(&m.h, (JexXmppMessageAttrsSubtype)subtype) != nullptr) &&
            JexXmppMessageSetItems(&m.h, &items->v) != nullptr;
  if (!ok) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not build a message to %s", to);
    return false;
  }
  return JexXmppSignalingConnectionSendMessage(s->connection, &m.h);
}

typedef JexXmppMessageItem* (*EmptyItemConstruct_)(JexXmppMessageItem*, const JexSharedPtr*,
                                                   JexAllocator*);
// Indexed by the chat state number: 0 active, 1 composing, 2 gone, 3 inactive, 4 paused.
// JexXmppRoomServiceProcessMessage numbers a received state by its distance from the active item
// kind, so this order has to agree with the order of those kinds or a relayed state would change
// its meaning.
const EmptyItemConstruct_ kChatStates[5] = {
    &JexXmppMessageItemConstructActive, &JexXmppMessageItemConstructComposing,
    &JexXmppMessageItemConstructGone, &JexXmppMessageItemConstructInactive,
    &JexXmppMessageItemConstructPaused};

bool AddEmpty_(List_* items, EmptyItemConstruct_ construct, JexAllocator* a) {
  Ref_ empty, item;
  return JexXmppEmptyConstruct(&empty, a) != nullptr && construct(&item, &empty.h, a) != nullptr &&
         items->Add(&item.h);
}

// The callback given with the iqs sent from here: the client's answer, be it a result or an error,
// has no effect on the room.
void IgnoreAnswer_(JexTransaction*, void*, void*) {}

// An iq set from the recipient's occupant JID to its user, without waiting
// for the answer.
bool SendIqSet_(JexXmppRoomService* s, const JexXmppRoomOccupant* r, const JexSharedPtr* payload) {
  Ref_ iq;
  Text_ from(s->allocator);
  // The iq is constructed with an empty id because the protocol stack writes the transaction id
  // there when it sends a request. True means that a transaction was started, not that the client
  // accepted the payload.
  bool ok = OccupantJid_(r, &from) &&
            JexXmppIqConstructCStr(&iq, "", JEX_XMPPIQATTRSTYPE_Set, s->allocator) != nullptr &&
            JexXmppIqSetFromCStr(&iq.h, from.C()) != nullptr &&
            JexXmppIqSetToCStr(&iq.h, CStr_(&r->userFullJid)) != nullptr &&
            JexXmppIqSetPayload(&iq.h, payload) != nullptr;
  return ok &&
         JexXmppSignalingConnectionSendIq(s->connection, &iq.h, &IgnoreAnswer_, nullptr) != nullptr;
}

// Flattens a property tree into conf props, keys in order, nested trees
// under "prefix.key".
bool AddConferenceProps_(JexProperties* tree, const JexString* prefix, List_* props,
                         JexAllocator* a) {
  // Called recursively with a prefix that is either empty or ends in a dot. With an empty prefix,
  // a tree that holds the key "video" with a subtree holding the integer "fps" of 30 yields one
  // property named "video.fps", value "30", type Int.
  JexVector<JexString> keys{a, nullptr, nullptr, nullptr};
  if (!JexPropertiesGetKeys(tree, &keys)) return false;
  bool ok = true;
  for (const JexString* k = keys.begin; ok && k != keys.end; ++k) {
    const JexPropertyValue* v = JexPropertiesGetValueByKey(tree, k);
    if (v == nullptr) continue;
    Text_ name(a);
    char value[64];
    const char* text = nullptr;
    JexXmppMucMediaPropertyType type = JEX_XMPPMUCMEDIAPROPERTYTYPE_String;
    ok = JexStringAssign(&name.s, prefix) != nullptr && JexStringAppend(&name.s, k) != nullptr;
    // Leaves with break and not with return, because the key list is released after the loop.
    if (!ok) break;
    switch (v->type) {
      case JEX_PROPERTYTYPE_Bool:
        text = v->payload.boolValue ? "true" : "false";
        type = JEX_XMPPMUCMEDIAPROPERTYTYPE_Bool;
        break;
      case JEX_PROPERTYTYPE_Int:
        JexSnprintf(value, sizeof value, "%d", v->payload.intValue);
        text = value;
        type = JEX_XMPPMUCMEDIAPROPERTYTYPE_Int;
        break;
      case JEX_PROPERTYTYPE_Uint:
        JexSnprintf(value, sizeof value, "%u", v->payload.uintValue);
        text = value;
        type = JEX_XMPPMUCMEDIAPROPERTYTYPE_Uint;
        break;
      case JEX_PROPERTYTYPE_Float64:
        JexSnprintf(value, sizeof value, "%.10f", v->payload.float64Value);
        text = value;
        type = JEX_XMPPMUCMEDIAPROPERTYTYPE_Double;
        break;
      case JEX_PROPERTYTYPE_String:
        text = CStr_(&v->payload.stringValue);
        break;
      case JEX_PROPERTYTYPE_Properties:
        // The dot is appended to this level's own copy of the name, so the caller's prefix is
        // unchanged for the next key. The continue goes back to the loop condition, which tests
        // ok, so a failure deep in the tree ends every level above it.
        ok = JexStringAppendChar(&name.s, '.') != nullptr &&
             AddConferenceProps_(v->payload.propertiesValue, &name.s, props, a);
        continue;
      // Values of other types are passed over without failing the whole set.
      default:
        continue;
    }
    // text may point into value or into the property tree; both are still in place while the
    // property is constructed.
    Ref_ prop;
    ok = JexXmppMucMediaPropertyConstructCStr(&prop, name.C(), text, type, a) != nullptr &&
         props->Add(&prop.h);
  }
  JexVectorStringDestruct(&keys);
  return ok;
}

// -- Inbound helpers ------------------------------------------------------------------

const JexXmppPresenceAttrs* PresenceAttrs_(const JexSharedPtr* p) {
  const JexXmppPresenceElement* e = Record_<JexXmppPresenceElement>(p);
  return e != nullptr ? (const JexXmppPresenceAttrs*)e->attributes.object : nullptr;
}
const JexXmppMessageAttrs* MessageAttrs_(const JexSharedPtr* m) {
  const JexXmppMessageElement* e = Record_<JexXmppMessageElement>(m);
  return e != nullptr ? (const JexXmppMessageAttrs*)e->attributes.object : nullptr;
}
const JexXmppIqAttrs* IqAttrs_(const JexSharedPtr* iq) {
  const JexXmppIqElement* e = Record_<JexXmppIqElement>(iq);
  return e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
}
// Gives the first payload of the wanted kind and skips others. Null means that the iq has none,
// which the handlers pass down their chain of null tests until it selects a default or an error.
const JexXmppIqPayloadRecord* IqPayload_(const JexSharedPtr* iq, uint32_t kind) {
  const JexXmppIqElement* e = Record_<JexXmppIqElement>(iq);
  if (e == nullptr) return nullptr;
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* r = Record_<JexXmppIqPayloadRecord>(p);
    if (r != nullptr && r->kind == kind) return r;
  }
  return nullptr;
}

// The addresses of a stanza: the bare room (normalised), the nick (the
// resource of "to"), the sender's full and bare JIDs.
struct Addresses_ {
  // Writing R and U for two bare JIDs, a "to" of R/n1 and a "from" of U/phone give room R, nick
  // n1, user U/phone and userBare U. A "to" that names the bare room leaves nick empty, which the
  // handlers use to tell the room from an occupant. The nick is kept as split, while the room is
  // normalised.
  Text_ room, nick, user, userBare;
  explicit Addresses_(JexAllocator* a) : room(a), nick(a), user(a), userBare(a) {}
  bool Read(const JexString* to, const JexString* from) {
    // On false some of the four texts may already be filled, so the callers drop the stanza or
    // answer with an error without using them.
    if (to == nullptr || from == nullptr || IsEmpty_(to) || IsEmpty_(from)) return false;
    if (!JexXmppJidSplit(to, &room.s, nullptr, nullptr, &nick.s)) return false;
    if (!JexXmppJidNormalize(&room.s) || JexStringAssign(&user.s, from) == nullptr ||
        JexStringAssign(&userBare.s, from) == nullptr || !JexXmppJidToBare(&userBare.s))
      return false;
    return true;
  }
};

// Answers a request with the listener's result mapped to an iq error.
void SetListenerError_(JexSharedPtr* reply, int32_t r, JexAllocator* a) {
  // Result 0 leaves the reply as it is, so a handler can pass a result on without testing it. 2
  // and 3 become item-not-found, 4 forbidden and 5 not-acceptable. Everything else becomes
  // service-unavailable, including 1, which stands here for a missing listener or slot and for a
  // reply that could not be built.
  switch (r) {
    case 0:
      return;
    case 2:
    case 3:
      JexXmppIqSetError(reply, JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND,
                        JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    case 4:
      JexXmppIqSetError(reply, JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN,
                        JEX_XMPPSTANZAERRORATTRSTYPE_Auth, a);
      return;
    case 5:
      JexXmppIqSetError(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
                        JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
      return;
    default:
      JexXmppIqSetError(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
                        JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
  }
}

void SetError_(JexSharedPtr* reply, uint32_t condition, JexXmppStanzaErrorAttrsType type,
               JexAllocator* a) {
  JexXmppIqSetError(reply, condition, type, a);
}

// The room (bare "to") and requester (bare "from") of a request; false
// (bad-request set) when either is missing or malformed.
bool ReadRequest_(JexXmppRoomService* s, const JexSharedPtr* request, JexSharedPtr* reply,
                  Addresses_* at) {
  // On false the reply already carries its error and the handler has nothing left to do but
  // return. On true the iq is known to have attributes, which
  // JexXmppRoomServiceProcessMucAdminQuery relies on when it reads them again without a null test.
  const JexXmppIqAttrs* a = IqAttrs_(request);
  if (a != nullptr && at->Read(&a->to, &a->from)) return true;
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Room request without a valid from and to refused");
  SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Modify,
            s->allocator);
  return false;
}

bool SetPayload_(JexSharedPtr* reply, const JexSharedPtr* payload) {
  return JexXmppIqSetPayload(reply, payload) != nullptr;
}

bool ReplyAdminQuery_(JexSharedPtr* reply, const JexSharedPtr* choice, JexAllocator* a) {
  Ref_ query, payload;
  // A null choice gives a query element with nothing in it, the answer for a clearance list
  // without entries. The choice is set before the query is wrapped into the payload.
  return JexXmppMucAdminQueryConstruct(&query, a) != nullptr &&
         (choice == nullptr || JexXmppMucAdminQuerySetChoice(&query.h, choice) != nullptr) &&
         JexXmppIqPayloadConstructMucAdminQuery(&payload, &query.h, a) != nullptr &&
         SetPayload_(reply, &payload.h);
}

bool ReplyOwnerQuery_(JexSharedPtr* reply, const JexSharedPtr* choice,
                      const JexVector<JexString>* instructions, JexAllocator* a) {
  Ref_ query, payload;
  return JexXmppMucOwnerQueryConstruct(&query, a) != nullptr &&
         (instructions == nullptr ||
          JexXmppMucOwnerQuerySetInstructions(&query.h, instructions) != nullptr) &&
         (choice == nullptr || JexXmppMucOwnerQuerySetChoice(&query.h, choice) != nullptr) &&
         JexXmppIqPayloadConstructMucOwnerQuery(&payload, &query.h, a) != nullptr &&
         SetPayload_(reply, &payload.h);
}

// A document root of one data form.
struct FormRoot_ {
  // The particle points to the element beside it and the list to the particle, all inside this
  // object. Copying it would leave the copy pointing into the original, so use it in place, as the
  // one static object in ParseForm_.
  JexXsdElement element{"x", JexXsdHashName("x"),       JEX_XMPP_DATA_NAMESPACE, 0, "",
                        0,   &JexXmppDataElementTypeRef};
  JexXsdParticle particle{JEX_XSDPARTICLE_ELEMENT,
                          JEX_XMPP_DATA_NAMESPACE,
                          1,
                          1,
                          0,
                          &JexBindingNewHandle,
                          &JexBindingFreeHandle,
                          &JexBindingAssignHandle,
                          &element,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};
  const JexXsdParticle* list[1] = {&particle};
};

// The data form a room creation carries as markup, read into form; false
// (form left empty) when there is none or it does not read.
bool ParseForm_(const JexSharedPtr* choice, JexSharedPtr* form, JexAllocator* a) {
  static const FormRoot_ root;
  const JexXmppMucOwnerFormRecord* r = Record_<JexXmppMucOwnerFormRecord>(choice);
  // A choice that the bindings have already read has another kind and is refused here; just markup
  // kept as text is parsed.
  if (r == nullptr || r->kind != JEX_XMPPMUCOWNERFORM_UNPARSED) return false;
  JexSharedPtr* h =
      static_cast<JexSharedPtr*>(JexXsdParse(r->unparsed.text, r->unparsed.length, root.list, a));
  if (h == nullptr) return false;
  *form = *h;
  // The parser returns a handle in a block of its own. The handle's bytes were moved into form, so
  // the block is freed without destructing the handle: the single reference now belongs to form,
  // and releasing it here as well would leave form dangling.
  JexAllocatorDeallocate(a, h, sizeof(JexSharedPtr));
  // A parse can give a handle that holds no object. It is released and form is reset to empty, so
  // the caller's Ref_ does not release it a second time.
  if (form->object != nullptr) return true;
  JexSharedPtrDestruct(form);
  *form = JexSharedPtr{};
  return false;
}

// The vector belongs to the form's content, so the form's handle has to outlive the use of the
// result. A form without content gives null, which is not the same as a form with no fields.
const JexVector<JexSharedPtr>* FormFields_(const JexSharedPtr* form) {
  const JexXmppDataElementContent* c = Content_<JexXmppDataElementContent>(form);
  return c != nullptr ? &c->fields : nullptr;
}

}  // namespace

// -- Records ----------------------------------------------------------------------------

namespace {
// Serves as the deleter of the shared handle and as the cleanup of a half-built occupant. The
// second use works because the construction zeroes the record and default-constructs all five
// strings before the first step that can fail.
void OccupantDelete_(void* object, JexAllocator* a) {
  JexXmppRoomOccupant* o = (JexXmppRoomOccupant*)object;
  JexStringDestruct(&o->nick);
  JexStringDestruct(&o->roomJid);
  JexStringDestruct(&o->userBareJid);
  JexStringDestruct(&o->userFullJid);
  JexStringDestruct(&o->name);
  if (o->props.refCount != nullptr) JexSharedPtrDestruct(&o->props);
  JexAllocatorDeallocate(a, o, sizeof *o);
}
void MemberDelete_(void* object, JexAllocator* a) {
  JexXmppRoomServiceMember* m = (JexXmppRoomServiceMember*)object;
  // The occupant handle is tested first because a member may be constructed without an occupant,
  // or fail before it has one.
  if (m->occupant.refCount != nullptr) JexSharedPtrDestruct(&m->occupant);
  JexStringDestruct(&m->presence.status);
  JexAllocatorDeallocate(a, m, sizeof *m);
}
const char* Or_(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

// Null texts are stored as empty ones. The props are shared by reference and not duplicated. On
// failure out is left empty and null is returned, so a Ref_ passed as out needs no special care.
JexSharedPtr* JexXmppRoomOccupantConstruct(JexSharedPtr* out, const char* nick, const char* roomJid,
                                           const char* userBareJid, const char* userFullJid,
                                           const char* name, const JexSharedPtr* props,
                                           JexAllocator* a) {
  *out = JexSharedPtr{};
  JexXmppRoomOccupant* o = (JexXmppRoomOccupant*)JexAllocatorAllocate(a, sizeof *o);
  if (o == nullptr) return nullptr;
  // Clears props.refCount, which OccupantDelete_ tests; without it a failed string copy would lead
  // to the release of a garbage handle.
  memset(o, 0, sizeof *o);
  o->allocator = a;
  JexStringConstructDefault(&o->nick, a);
  JexStringConstructDefault(&o->roomJid, a);
  JexStringConstructDefault(&o->userBareJid, a);
  JexStringConstructDefault(&o->userFullJid, a);
  JexStringConstructDefault(&o->name, a);
  bool ok = JexStringAssignCStr(&o->nick, Or_(nick)) != nullptr &&
            JexStringAssignCStr(&o->roomJid, Or_(roomJid)) != nullptr &&
            JexStringAssignCStr(&o->userBareJid, Or_(userBareJid)) != nullptr &&
            JexStringAssignCStr(&o->userFullJid, Or_(userFullJid)) != nullptr &&
            JexStringAssignCStr(&o->name, Or_(name)) != nullptr;
  if (ok && props != nullptr && props->object != nullptr)
    JexSharedPtrConstructCopy(&o->props, props);
  // If the shared handle cannot be made, the record has no owner yet and is deleted here directly.
  // After success its deletion belongs to the last reference.
  if (!ok || JexSharedPtrConstruct(out, o, a, &OccupantDelete_) == nullptr) {
    OccupantDelete_(o, a);
    *out = JexSharedPtr{};
    return nullptr;
  }
  return out;
}

const JexXmppRoomOccupant* JexXmppRoomOccupantGet(const JexSharedPtr* occupant) {
  return occupant != nullptr ? (const JexXmppRoomOccupant*)occupant->object : nullptr;
}

// Writes the room JID, a slash and the nick behind whatever out holds. On false a part may already
// have been appended, so drop the string.
bool JexXmppRoomOccupantAppendJid(const JexXmppRoomOccupant* o, JexString* out) {
  return JexStringAppend(out, &o->roomJid) != nullptr && JexStringAppendChar(out, '/') != nullptr &&
         JexStringAppend(out, &o->nick) != nullptr;
}

// A null or empty occupant is accepted and gives a member without one. The operations find that
// out through JexXmppRoomOccupantGet, which gives null for the empty handle, and refuse such a
// member. A null status is stored as an empty text.
JexSharedPtr* JexXmppRoomServiceMemberConstruct(JexSharedPtr* out, const JexSharedPtr* occupant,
                                                int32_t clearance, int32_t presenceState,
                                                const char* status, JexAllocator* a) {
  *out = JexSharedPtr{};
  JexXmppRoomServiceMember* m = (JexXmppRoomServiceMember*)JexAllocatorAllocate(a, sizeof *m);
  if (m == nullptr) return nullptr;
  memset(m, 0, sizeof *m);
  m->allocator = a;
  m->clearance = clearance;
  m->presence.state = presenceState;
  JexStringConstructDefault(&m->presence.status, a);
  if (occupant != nullptr && occupant->object != nullptr)
    JexSharedPtrConstructCopy(&m->occupant, occupant);
  if (JexStringAssignCStr(&m->presence.status, Or_(status)) == nullptr ||
      JexSharedPtrConstruct(out, m, a, &MemberDelete_) == nullptr) {
    MemberDelete_(m, a);
    *out = JexSharedPtr{};
    return nullptr;
  }
  return out;
}

const JexXmppRoomServiceMember* JexXmppRoomServiceMemberGet(const JexSharedPtr* member) {
  return member != nullptr ? (const JexXmppRoomServiceMember*)member->object : nullptr;
}

// Copies jid into a string of the list's allocator, with null taken as empty. On false the entries
// present before are unchanged and the list still has to be destructed by its owner.
bool JexXmppRoomClearanceListPushBack(JexVector<JexXmppRoomClearanceEntry>* list, const char* jid,
                                      int32_t clearance) {
  const JexSizeT size = JexVectorGetSize(list);
  if (list->end == list->capacityEnd) {
    // The capacity goes 4, 8, 16 and so on: adding the fifth entry allocates room for 8 and moves
    // the first four.
    const JexSizeT capacity = size < 4 ? 4 : size * 2;
    JexXmppRoomClearanceEntry* grown = (JexXmppRoomClearanceEntry*)JexAllocatorAllocate(
        list->allocator, capacity * sizeof(JexXmppRoomClearanceEntry));
    if (grown == nullptr) return false;
    // Entries move bytewise and the old block is freed without destructing its strings, so their
    // ownership passes to the new block. This needs a JexString that holds no pointer into itself.
    // The old block is freed before the pointers change, because its capacity is computed from
    // them.
    if (size != 0) memcpy(grown, list->begin, size * sizeof(JexXmppRoomClearanceEntry));
    if (list->begin != nullptr)
      JexAllocatorDeallocate(list->allocator, list->begin,
                             JexVectorGetCapacity(list) * sizeof(JexXmppRoomClearanceEntry));
    list->begin = grown;
    list->end = grown + size;
    list->capacityEnd = grown + capacity;
  }
  JexXmppRoomClearanceEntry* e = list->end;
  // The end moves on after the string has been constructed. A failure therefore leaves the slot
  // outside the list, and the destructor does not touch it.
  if (JexStringConstructCStr(&e->jid, Or_(jid), list->allocator) == nullptr) return false;
  e->clearance = clearance;
  ++list->end;
  return true;
}

void JexXmppRoomClearanceListDestruct(JexVector<JexXmppRoomClearanceEntry>* list) {
  for (JexXmppRoomClearanceEntry* e = list->begin; e != list->end; ++e) JexStringDestruct(&e->jid);
  if (list->begin != nullptr)
    JexAllocatorDeallocate(list->allocator, list->begin,
                           JexVectorGetCapacity(list) * sizeof(JexXmppRoomClearanceEntry));
  // The reset leaves a valid empty list, so it can be filled again, and destructing it once more
  // does nothing.
  list->begin = list->end = list->capacityEnd = nullptr;
}

// -- Construction -----------------------------------------------------------------------

static const JexXmppRoomServiceOps kRoomServiceOps = {
    .accept = &JexXmppRoomServiceAccept,
    .reject = &JexXmppRoomServiceReject,
    .boot = &JexXmppRoomServiceBoot,
    .sendConfiguration = &JexXmppRoomServiceSendConfiguration,
    .sendLockState = &JexXmppRoomServiceSendLockState,
    .notifyJoined = &JexXmppRoomServiceNotifyJoined,
    .notifyLeft = &JexXmppRoomServiceNotifyLeft,
    .sendPresence = &JexXmppRoomServiceSendPresence,
    .sendSubject = &JexXmppRoomServiceSendSubject,
    .sendMessage = &JexXmppRoomServiceSendMessage,
    .sendMessageAck = &JexXmppRoomServiceSendMessageAck,
    .sendChatState = &JexXmppRoomServiceSendChatState,
    .sendConference = &JexXmppRoomServiceSendConference,
    .sendMediaState = &JexXmppRoomServiceSendMediaState};

JexXmppRoomService* JexXmppRoomServiceConstruct(JexXmppRoomService* s,
                                                JexXmppSignalingConnection* connection,
                                                JexAllocator* allocator) {
  // The lock is the one step that can fail and comes first, so a null result leaves nothing to
  // undo.
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) return nullptr;
  s->ops = &kRoomServiceOps;
  s->listener = nullptr;
  s->connection = connection;
  s->allocator = allocator;
  return s;
}

// Releases the lock alone; the connection and the listener are borrowed and stay with their
// owners. No call may be running or follow, since the listener calls enter this lock.
void JexXmppRoomServiceDestruct(JexXmppRoomService* s) { JexCriticalSectionDestruct(&s->lock); }

// Null is allowed and makes the handlers use their fallbacks: a configuration request is then
// answered with service-unavailable, while a ping still succeeds.
void JexXmppRoomServiceSetListener(JexXmppRoomService* s, JexXmppRoomServiceListener* listener) {
  JexCriticalSectionEnter(&s->lock);
  s->listener = listener;
  JexCriticalSectionLeave(&s->lock);
}

// -- Operations -------------------------------------------------------------------------

bool JexXmppRoomServiceAccept(JexXmppRoomService* s, void* roomReference,
                              const JexSharedPtr* member, void* context) {
  // Admits an occupant in the order that multi-user chat clients expect: first a presence for each
  // other member, then the occupant's own presence, which ends the list, and then the listener's
  // joinAccepted. The listener is asked twice and the lock is free in between, so no lock is held
  // while the presences are sent.
  const JexXmppRoomServiceMember* j = JexXmppRoomServiceMemberGet(member);
  const JexXmppRoomOccupant* o = j != nullptr ? JexXmppRoomOccupantGet(&j->occupant) : nullptr;
  if (o == nullptr) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&o->name), "Accept");
  List_ members(s->allocator);
  // Stays 0, meaning that real JIDs are shown, when there is no listener or it has no
  // getOccupants.
  uint8_t anonymous = 0;
  WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
    if (l->ops->getOccupants != nullptr)
      l->ops->getOccupants(l, roomReference, CStr_(&o->userFullJid), &members.v, &anonymous);
    return 0;
  });
  for (const JexSharedPtr* p = members.v.begin; p != members.v.end; ++p) {
    const JexXmppRoomServiceMember* m = JexXmppRoomServiceMemberGet(p);
    const JexXmppRoomOccupant* mo = m != nullptr ? JexXmppRoomOccupantGet(&m->occupant) : nullptr;
    // The member list may already contain the newcomer, who is recognised by nick and left out
    // because the self presence below describes it with its status codes.
    if (mo == nullptr || JexStringEqual(&mo->nick, &o->nick)) continue;
    SendOccupantPresence_(s, o, m, anonymous != 0, false);
  }
  // The results of the individual sends are not collected: once the occupant is known,
  // joinAccepted runs and true is returned even if some presence could not be sent.
  SendSelfPresence_(s, o, j->clearance, kJoining_, anonymous != 0, nullptr, nullptr);
  WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
    if (l->ops->joinAccepted != nullptr)
      l->ops->joinAccepted(l, roomReference, CStr_(&o->userFullJid), context);
    return 0;
  });
  return true;
}

bool JexXmppRoomServiceReject(JexXmppRoomService* s, const JexSharedPtr* occupant, int32_t reason) {
  const JexXmppRoomOccupant* o = JexXmppRoomOccupantGet(occupant);
  if (o == nullptr) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&o->name), "Reject");
  JexAllocator* a = s->allocator;
  Text_ from(a);
  if (!OccupantJid_(o, &from)) return false;
  // A rejection for reason 0 tries to carry a challenge, so that the client can repeat the join
  // with a PIN response. Without a listener, without an entry PIN or when the challenge cannot be
  // built, the code goes on to the plain not-authorized error below.
  if (reason == 0) {
    // The entry PIN challenge, when the room has an entry PIN.
    JexRoomProperties props;
    JexRoomPropertiesConstructDefault(&props, a);
    const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
      return l->ops->getConfiguration != nullptr
                 ? l->ops->getConfiguration(l, CStr_(&o->roomJid), CStr_(&o->userBareJid), &props)
                 : 1;
    });
    const JexRoomSecret* secret = r == 0 ? PinOf_(&props, JEX_ROOMCLEARANCE_NONMEMBER) : nullptr;
    Ref_ pin, pinChild;
    List_ children(a);
    const bool challenge = secret != nullptr &&
                           MakeChallenge_(secret, JEX_ROOMCLEARANCE_NONMEMBER, &pin.h, a) &&
                           AddError_(&children, RejectionOf_(0), a) &&
                           JexXmppPresenceChildConstructPin(&pinChild, &pin.h, a) != nullptr &&
                           children.Add(&pinChild.h);
    // The secret points into props, so this has to come after MakeChallenge_. It is reached
    // whether or not a challenge was made.
    JexRoomPropertiesDestruct(&props);
    if (challenge) {
      SendPresence_(s, from.C(), CStr_(&o->userFullJid), JEX_XMPPPRESENCEATTRSTYPE_Error,
                    &children);
      // Reports the rejection as handled whatever the send gave, unlike the plain rejection below,
      // which returns the result of its send.
      return true;
    }
  }
  // A new list, separate from the one in the block above, so nothing of an unfinished challenge
  // gets into the plain rejection. It holds an empty muc element and the error. For example reason
  // 5 gives registration-required with the type auth.
  List_ children(a);
  Ref_ muc, child;
  const bool ok = JexXmppMucElementConstruct(&muc, a) != nullptr &&
                  JexXmppPresenceChildConstructMuc(&child, &muc.h, a) != nullptr &&
                  children.Add(&child.h) && AddError_(&children, RejectionOf_(reason), a);
  return ok && SendPresence_(s, from.C(), CStr_(&o->userFullJid), JEX_XMPPPRESENCEATTRSTYPE_Error,
                             &children);
}

bool JexXmppRoomServiceBoot(JexXmppRoomService* s, const JexSharedPtr* occupant,
                            const JexSharedPtr* actor, const char* reason) {
  const JexXmppRoomOccupant* o = JexXmppRoomOccupantGet(occupant);
  if (o == nullptr) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&o->name), "Boot");
  // The clearance and the anonymous flag have no influence on a removal: the item has affiliation
  // and role none and no JID. A null actor or reason is left out of the item. The result of the
  // send is not looked at.
  SendSelfPresence_(s, o, JEX_ROOMCLEARANCE_NONMEMBER, kBooted_, true,
                    JexXmppRoomOccupantGet(actor), reason);
  return true;
}

// Sends the room's properties as a submitted data form inside an owner query, in a message without
// a type attribute. True means that the call was handled, not that anything went out: null props
// or a failed build send nothing and give true as well.
bool JexXmppRoomServiceSendConfiguration(JexXmppRoomService* s, const char* to, const char* from,
                                         const JexRoomProperties* props) {
  JexAllocator* a = s->allocator;
  List_ fields(a), items(a);
  Ref_ form, choice, query, item;
  const bool ok =
      props != nullptr && JexXmppRoomPropertiesToForm(props, &fields.v, false, nullptr, a) &&
      JexXmppDataElementConstruct(&form, JEX_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr &&
      JexXmppDataElementSetFields(&form.h, &fields.v) != nullptr &&
      JexXmppMucOwnerChoiceConstructX(&choice, &form.h, a) != nullptr &&
      JexXmppMucOwnerQueryConstruct(&query, a) != nullptr &&
      JexXmppMucOwnerQuerySetChoice(&query.h, &choice.h) != nullptr &&
      JexXmppMessageItemConstructMucOwnerQuery(&item, &query.h, a) != nullptr && items.Add(&item.h);
  if (ok) SendMessage_(s, from, to, -1, nullptr, -1, &items);
  return true;
}

bool JexXmppRoomServiceSendLockState(JexXmppRoomService* s, const char* to, const char* from,
                                     uint8_t locked, uint32_t sequence) {
  JexAllocator* a = s->allocator;
  List_ items(a);
  Ref_ lock, choice, query, item;
  // Exactly 1 is written as Locked and every other value as Unlocked. The sequence is passed
  // through from the caller unchanged.
  const bool ok = JexXmppMucAdminLockConstruct(&lock, a) != nullptr &&
                  JexXmppMucAdminLockSetStatus(
                      &lock.h, locked == 1 ? JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked
                                           : JEX_XMPPMUCADMINLOCKATTRSSTATUS_Unlocked) != nullptr &&
                  JexXmppMucAdminLockSetSequence(&lock.h, sequence) != nullptr &&
                  JexXmppMucAdminQueryChoiceConstructLock(&choice, &lock.h, a) != nullptr &&
                  JexXmppMucAdminQueryConstruct(&query, a) != nullptr &&
                  JexXmppMucAdminQuerySetChoice(&query.h, &choice.h) != nullptr &&
                  JexXmppMessageItemConstructMucAdminQuery(&item, &query.h, a) != nullptr &&
                  items.Add(&item.h);
  if (ok) SendMessage_(s, from, to, -1, nullptr, -1, &items);
  return true;
}

namespace {
// NotifyJoined and NotifyLeft.
bool Notify_(JexXmppRoomService* s, const JexSharedPtr* recipient, const JexSharedPtr* member,
             uint8_t anonymous, bool leaving, const char* operation) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  const JexXmppRoomServiceMember* m = JexXmppRoomServiceMemberGet(member);
  const JexXmppRoomOccupant* mo = m != nullptr ? JexXmppRoomOccupantGet(&m->occupant) : nullptr;
  if (r == nullptr || mo == nullptr) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&r->name), operation);
  // An occupant gets no notice about itself, since its own coming and going are told by
  // SendSelfPresence_. Skipping it counts as success, so a caller can loop over all occupants with
  // the same member.
  if (JexStringEqual(&mo->nick, &r->nick)) return true;
  return SendOccupantPresence_(s, r, m, anonymous != 0, leaving);
}
}  // namespace

bool JexXmppRoomServiceNotifyJoined(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                    const JexSharedPtr* member, uint8_t anonymous) {
  return Notify_(s, recipient, member, anonymous, false, "NotifyJoined");
}

bool JexXmppRoomServiceNotifyLeft(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                  const JexSharedPtr* member, uint8_t anonymous) {
  return Notify_(s, recipient, member, anonymous, true, "NotifyLeft");
}

bool JexXmppRoomServiceSendPresence(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                    const JexSharedPtr* member, uint8_t anonymous) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  const JexXmppRoomServiceMember* m = JexXmppRoomServiceMemberGet(member);
  if (r == nullptr || m == nullptr) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&r->name), "SendPresence");
  // Has no comparison of nicks, unlike Notify_, so a member can be sent its own changed presence.
  // A member without an occupant is caught in SendOccupantPresence_, which then gives false.
  return SendOccupantPresence_(s, r, m, anonymous != 0, false);
}

bool JexXmppRoomServiceSendSubject(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                   const JexSharedPtr* sender, const char* subject) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  if (r == nullptr) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&r->name), "SendSubject");
  JexAllocator* a = s->allocator;
  const JexXmppRoomOccupant* so = JexXmppRoomOccupantGet(sender);
  Text_ from(a);
  List_ items(a);
  Ref_ text, item;
  // With a sender the message comes from room and nick, without one from the bare room, as for a
  // subject that the room itself reports. A null subject is sent as an empty subject element.
  const bool ok = JexStringAssign(&from.s, &r->roomJid) != nullptr &&
                  (so == nullptr || (JexStringAppendChar(&from.s, '/') != nullptr &&
                                     JexStringAppend(&from.s, &so->nick))) &&
                  JexXmppTextLangConstructCStr(&text, Or_(subject), a) != nullptr &&
                  JexXmppMessageItemConstructSubject(&item, &text.h, a) != nullptr &&
                  items.Add(&item.h);
  if (ok)
    SendMessage_(s, from.C(), CStr_(&r->userFullJid), JEX_XMPPMESSAGEATTRSTYPE_Groupchat, nullptr,
                 -1, &items);
  return true;
}

// Delivers one chat message to one occupant, from the room JID plus the sender's name, or from the
// bare room when the name is empty. Each message asks for a receipt. True is returned once
// recipient and message exist, even if building or sending failed.
bool JexXmppRoomServiceSendMessage(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                   const JexSharedPtr* message, uint8_t live, uint8_t hideSender) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  const JexChatMessage* c = message != nullptr ? (const JexChatMessage*)message->object : nullptr;
  if (r == nullptr || c == nullptr) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&r->name), "SendMessage");
  JexAllocator* a = s->allocator;
  Text_ from(a);
  List_ items(a);
  Ref_ body, bodyItem;
  bool ok = JexStringAssign(&from.s, &r->roomJid) != nullptr &&
            (IsEmpty_(&c->sender.senderName) ||
             (JexStringAppendChar(&from.s, '/') != nullptr &&
              JexStringAppend(&from.s, &c->sender.senderName) != nullptr)) &&
            JexXmppBodyConstructDefault(&body, a) != nullptr &&
            JexXmppBodySetText(&body.h, &c->body) != nullptr &&
            JexXmppMessageItemConstructBody(&bodyItem, &body.h, a) != nullptr &&
            items.Add(&bodyItem.h) && AddEmpty_(&items, &JexXmppMessageItemConstructRequest, a);
  // A message that is not live is a replayed one and carries its original time in a delay element
  // stamped by the room. The sender's own address is added just in this case, and just when
  // hideSender is 0 and the address is known; hideSender has no effect on live messages.
  if (ok && !live) {
    char stamp[32];
    JexXmppDateTimeFormat(c->timestamp, stamp, sizeof stamp);
    Ref_ delay, delayItem;
    ok = JexXmppDelayElementConstructCStr(&delay, stamp, a) != nullptr &&
         JexXmppDelayElementSetFrom(&delay.h, &r->roomJid) != nullptr &&
         JexXmppMessageItemConstructDelay(&delayItem, &delay.h, a) != nullptr &&
         items.Add(&delayItem.h);
    if (ok && !hideSender && !IsEmpty_(&c->sender.senderId)) {
      Ref_ address, addresses, addressesItem;
      List_ list(a);
      ok = JexXmppAddressConstruct(&address, JEX_XMPPADDRESSATTRSTYPE_Ofrom, a) != nullptr &&
           JexXmppAddressSetJid(&address.h, &c->sender.senderId) != nullptr &&
           list.Add(&address.h) && JexXmppAddressesConstruct(&addresses, a) != nullptr &&
           JexXmppAddressesSetAddresses(&addresses.h, &list.v) != nullptr &&
           JexXmppMessageItemConstructAddresses(&addressesItem, &addresses.h, a) != nullptr &&
           items.Add(&addressesItem.h);
    }
  }
  // The longest 64-bit decimal, with its minus sign, has 20 characters, so 24 bytes leave room for
  // the terminator.
  char id[24];
  JexSnprintf(id, sizeof id, "%lld", (long long)c->id);
  // Messages that start or stop media are marked by a subtype; the others get -1, which
  // SendMessage_ turns into no attribute.
  const int32_t subtype = c->type == JEX_CHATMESSAGE_MEDIASTART
                              ? JEX_XMPPMESSAGEATTRSSUBTYPE_Mediastart
                          : c->type == JEX_CHATMESSAGE_MEDIASTOP
                              ? JEX_XMPPMESSAGEATTRSSUBTYPE_Mediastop
                              : -1;
  if (ok)
    SendMessage_(s, from.C(), CStr_(&r->userFullJid), JEX_XMPPMESSAGEATTRSTYPE_Groupchat, id,
                 subtype, &items);
  return true;
}

bool JexXmppRoomServiceSendMessageAck(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                      const JexSharedPtr* sender, uint64_t id) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  const JexXmppRoomOccupant* so = JexXmppRoomOccupantGet(sender);
  // An id of 0 is refused as no message id at all. A missing sender is refused as well, because
  // the receipt is sent from the sender's occupant JID.
  if (r == nullptr || so == nullptr || id == 0) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&r->name), "SendMessageAck");
  JexAllocator* a = s->allocator;
  char text[24];
  // Uses the same signed format as JexXmppRoomServiceSendMessage uses for the message id, so that
  // the receipt's text equals the id the client has seen.
  JexSnprintf(text, sizeof text, "%lld", (long long)id);
  Text_ from(a);
  List_ items(a);
  Ref_ received, item;
  if (OccupantJid_(so, &from) && JexXmppMessageReceiptsReceivedConstructDefault(&received, a) &&
      JexXmppMessageReceiptsReceivedSetIdCStr(&received.h, text) != nullptr &&
      JexXmppMessageItemConstructReceived(&item, &received.h, a) != nullptr && items.Add(&item.h))
    SendMessage_(s, from.C(), CStr_(&r->userFullJid), JEX_XMPPMESSAGEATTRSTYPE_Groupchat, nullptr,
                 -1, &items);
  return true;
}

bool JexXmppRoomServiceSendChatState(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                     const JexSharedPtr* sender, int32_t state) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  const JexXmppRoomOccupant* so = JexXmppRoomOccupantGet(sender);
  // The range test guards the index into kChatStates, which has five entries.
  if (r == nullptr || so == nullptr || state < 0 || state > 4) return false;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s: %s", CStr_(&r->name), "SendChatState");
  JexAllocator* a = s->allocator;
  Text_ from(a);
  List_ items(a);
  if (OccupantJid_(so, &from) && AddEmpty_(&items, kChatStates[state], a))
    SendMessage_(s, from.C(), CStr_(&r->userFullJid), JEX_XMPPMESSAGEATTRSTYPE_Groupchat, nullptr,
                 -1, &items);
  return true;
}

bool JexXmppRoomServiceSendConference(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                      const char* reflector, const char* conferenceId,
                                      const JexProperties* props) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  if (r == nullptr) return false;
  JexAllocator* a = s->allocator;
  Ref_ conf, payload;
  List_ list(a);
  Text_ prefix(a);
  bool ok = JexXmppMucMediaConferenceConstructCStr(&conf, Or_(reflector), Or_(conferenceId), a) !=
            nullptr;
  if (ok && props != nullptr) {
    // The prefix is empty here, so top-level keys keep their plain names. The cast is needed
    // because AddConferenceProps_ takes a tree that is not const; it calls getters on it. An empty
    // list is not set, and the conference element then has no props.
    ok = AddConferenceProps_(const_cast<JexProperties*>(props), &prefix.s, &list, a) &&
         (list.Size() == 0 || JexXmppMucMediaConferenceSetProp(&conf.h, &list.v) != nullptr);
  }
  // Unlike the message operations above, this returns false when the payload cannot be built or
  // the iq cannot be sent.
  return ok && JexXmppIqPayloadConstructConference(&payload, &conf.h, a) != nullptr &&
         SendIqSet_(s, r, &payload.h);
}

bool JexXmppRoomServiceSendMediaState(JexXmppRoomService* s, const JexSharedPtr* recipient,
                                      uint32_t state) {
  const JexXmppRoomOccupant* r = JexXmppRoomOccupantGet(recipient);
  if (r == nullptr) return false;
  // State 0 is sent as Conference_failed and any other value as Enabled; the warning marks the
  // second case but does not stop it.
  if (state != 0)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Unexpected media state: %u", state);
  JexAllocator* a = s->allocator;
  Ref_ element, payload;
  return JexXmppMucMediaStateConstruct(&element,
                                       state == 0
                                           ? JEX_XMPPMUCMEDIASTATEATTRSMEDIA_Conference_failed
                                           : JEX_XMPPMUCMEDIASTATEATTRSMEDIA_Enabled,
                                       a) != nullptr &&
         JexXmppIqPayloadConstructState(&payload, &element.h, a) != nullptr &&
         SendIqSet_(s, r, &payload.h);
}

// Lets other parts of the signalling stack ask the listener for a room's configuration under this
// service's lock. The room and requester are passed as given, without the normalisation that
// Addresses_ does, and 1 means that nobody answered.
int32_t JexXmppRoomServiceRelayGetConfiguration(JexXmppRoomService* s, const char* room,
                                                const char* requester, JexRoomProperties* props) {
  return WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
    return l->ops->getConfiguration != nullptr ? l->ops->getConfiguration(l, room, requester, props)
                                               : 1;
  });
}

int32_t JexXmppRoomServiceRelaySearch(JexXmppRoomService* s, int index, const void* request,
                                      void* result) {
  // Must agree with the number of search slots in the listener's table. The request and result are
  // untyped, so the caller has to pass the records that the chosen slot expects; nothing here
  // checks them.
  if (index < 0 || index > 5) return 1;
  return WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
    return l->ops->search[index] != nullptr ? l->ops->search[index](l, request, result) : 1;
  });
}

// -- Inbound: presence ------------------------------------------------------------------

void JexXmppRoomServiceProcessPresence(JexXmppRoomService* s, const JexSharedPtr* presence) {
  // One presence leads to one of three actions, tested in this order: with a type it is a
  // departure or is ignored, with a show child it is a change of status, and otherwise it is a
  // request to join.
  JexAllocator* a = s->allocator;
  const JexXmppPresenceAttrs* attrs = PresenceAttrs_(presence);
  Addresses_ at(a);
  if (attrs == nullptr || !at.Read(&attrs->to, &attrs->from)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Room presence without a valid from and to ignored");
    return;
  }
  if (at.nick.Empty()) return;  // to the bare room: nothing to join
  // Not tested for null: attrs was read through the same record, so it exists here.
  const JexXmppPresenceElement* e = Record_<JexXmppPresenceElement>(presence);
  const JexXmppPresenceChildRecord *show = nullptr, *status = nullptr, *muc = nullptr,
                                   *pin = nullptr, *props = nullptr;
  // Remembers one child of each kind; when a kind occurs twice the last one counts. The pointers
  // lead into the received presence and are good for this call.
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppPresenceChildRecord* c = Record_<JexXmppPresenceChildRecord>(p);
    if (c == nullptr) continue;
    switch (c->kind) {
      case JEX_XMPPPRESENCECHILD_SHOW:
        show = c;
        break;
      case JEX_XMPPPRESENCECHILD_STATUS:
        status = c;
        break;
      case JEX_XMPPPRESENCECHILD_MUC:
        muc = c;
        break;
      case JEX_XMPPPRESENCECHILD_PIN:
        pin = c;
        break;
      case JEX_XMPPPRESENCECHILD_PROPS:
        props = c;
        break;
      default:
        break;
    }
  }
  const bool typed = (attrs->presence & JEX_XMPPPRESENCEATTRIBUTES_TYPE) != 0;
  if (typed) {
    // A presence without a type is an available one. Of the typed ones just unavailable concerns
    // the room; errors and subscription types are dropped without an answer.
    if (attrs->type != JEX_XMPPPRESENCEATTRSTYPE_Unavailable) return;
    const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
      return l->ops->leave != nullptr ? l->ops->leave(l, at.room.C(), at.user.C()) : 1;
    });
    // Any result but 0 ends the matter silently. The fallback is 1, so without a listener no
    // farewell is sent for a departure that nobody recorded.
    if (r != 0) return;
    Ref_ o;
    // The occupant is built from the stanza's own addresses just to address the farewell presence,
    // with the nick standing in for the display name. It is released when this block ends.
    if (JexXmppRoomOccupantConstruct(&o, at.nick.C(), at.room.C(), at.userBare.C(), at.user.C(),
                                     at.nick.C(), props != nullptr ? &props->props : nullptr,
                                     a) != nullptr)
      SendSelfPresence_(s, JexXmppRoomOccupantGet(&o.h), JEX_ROOMCLEARANCE_NONMEMBER, kLeaving_,
                        true, nullptr, nullptr);
    return;
  }
  // A show child alone selects this branch, whether or not a muc child is present. A status
  // without a show does not, so it leads to the join request below.
  if (show != nullptr) {
    JexXmppRoomPresence change;
    // value has a defined start because the result of the conversion is not looked at; Away
    // remains if the text leaves it unset.
    JexXmppPresenceShow value = JEX_XMPPPRESENCESHOW_Away;
    JexXmppPresenceShowFromString(CStr_(&show->show), &value);
    change.state = JexXmppPresenceStateFromShow(value);
    JexStringConstructDefault(&change.status, a);
    const JexXmppTextLangContent* t =
        status != nullptr ? Content_<JexXmppTextLangContent>(&status->status) : nullptr;
    if (t != nullptr) JexStringAssign(&change.status, &t->text);
    // The change record is on the stack and its status is destructed right after the call, so the
    // listener has to copy what it wants to keep.
    WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
      if (l->ops->presenceChanged != nullptr)
        l->ops->presenceChanged(l, at.room.C(), at.user.C(), &change);
      return 0;
    });
    JexStringDestruct(&change.status);
    return;
  }
  // A join request.
  Ref_ history, o;
  // The options start with their defaults, and just the limits that the client sent are set on
  // top, each one guarded by its presence bit.
  if (JexMucHistoryOptionsConstruct(&history, a) == nullptr) return;
  const JexXmppMucElementContent* mc =
      muc != nullptr ? Content_<JexXmppMucElementContent>(&muc->muc) : nullptr;
  if (mc != nullptr && (mc->presence & JEX_XMPPMUCELEMENTCONTENT_HISTORY) != 0) {
    const JexXmppMucHistoryAttrs* h = RoomAttrs_<JexXmppMucHistoryAttrs>(&mc->history);
    if (h != nullptr) {
      if (h->presence & JEX_XMPPMUCHISTORYATTRIBUTES_MAXCHARS)
        JexMucHistoryOptionsSetMaxChars(&history.h, h->maxchars);
      if (h->presence & JEX_XMPPMUCHISTORYATTRIBUTES_MAXSTANZAS)
        JexMucHistoryOptionsSetMaxStanzas(&history.h, h->maxstanzas);
      if (h->presence & JEX_XMPPMUCHISTORYATTRIBUTES_SECONDS)
        JexMucHistoryOptionsSetSeconds(&history.h, h->seconds);
      // A "since" that is not a valid date-time is passed over and the join goes on without that
      // limit.
      int64_t since = 0;
      if ((h->presence & JEX_XMPPMUCHISTORYATTRIBUTES_SINCE) != 0 &&
          JexXmppDateTimeParse(&since, CStr_(&h->since)) != nullptr)
        JexMucHistoryOptionsSetSince(&history.h, since);
    }
  }
  if (JexXmppRoomOccupantConstruct(&o, at.nick.C(), at.room.C(), at.userBare.C(), at.user.C(),
                                   at.nick.C(), props != nullptr ? &props->props : nullptr,
                                   a) == nullptr)
    return;
  JexXmppRoomPinResponse response;
  // A zeroed record with given false tells joinRequest that the client offered no PIN.
  memset(&response, 0, sizeof response);
  if (pin != nullptr) {
    const JexXmppMucAdminPinAttrs* pa = RoomAttrs_<JexXmppMucAdminPinAttrs>(&pin->pin);
    // Here the join may carry a pin of type response and no other. Anything else is turned away
    // with reason 7, which gives service-unavailable of type cancel, before the listener hears of
    // the join.
    if (pa == nullptr || (pa->presence & JEX_XMPPMUCADMINPINATTRIBUTES_TYPE) == 0 ||
        pa->type != JEX_XMPPMUCADMINPINATTRSTYPE_Response) {
      JexXmppRoomServiceReject(s, &o.h, 7);
      return;
    }
    if (!ReadPinResponse_(&pin->pin, &response)) {
      // Reason 1 gives not-authorized without a new challenge; reason 0 would have tried to add
      // one.
      JexXmppRoomServiceReject(s, &o.h, 1);
      return;
    }
  }
  // The listener receives the service itself and settles the join through its accept or reject
  // operation. The occupant, history and response last until this function returns, so a listener
  // that decides later needs its own references and its own copy of the response.
  WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
    if (l->ops->joinRequest != nullptr) l->ops->joinRequest(l, s, &o.h, &history.h, &response);
    return 0;
  });
}

// -- Inbound: messages ------------------------------------------------------------------

namespace {
// Forwards a decline, or an invitation the host allows, from the room.
void ProcessMucUser_(JexXmppRoomService* s, const JexSharedPtr* x, const Addresses_& at) {
  JexAllocator* a = s->allocator;
  const JexXmppMucUserElementElement* e = Record_<JexXmppMucUserElementElement>(x);
  if (e == nullptr) return;
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppMucUserElementElementChoiceRecord* c =
        Record_<JexXmppMucUserElementElementChoiceRecord>(p);
    if (c == nullptr) continue;
    const bool decline = c->kind == JEX_XMPPMUCUSERELEMENTELEMENTCHOICE_DECLINE;
    // Goes over all items of the element, so one message can carry several invitations; each is
    // decided alone, and a refused one does not stop the rest.
    if (!decline && c->kind != JEX_XMPPMUCUSERELEMENTELEMENTCHOICE_INVITE) continue;
    const JexSharedPtr* child = decline ? &c->decline : &c->invite;
    // Invite and decline share their layout: {reason} and {from, to}.
    const JexXmppMucUserInviteAttrs* ia = RoomAttrs_<JexXmppMucUserInviteAttrs>(child);
    const JexXmppMucUserInviteContent* ic = Content_<JexXmppMucUserInviteContent>(child);
    // Without a "to" there is nobody to forward to, and the item is skipped.
    if (ia == nullptr || (ia->presence & JEX_XMPPMUCUSERINVITEATTRIBUTES_TO) == 0 ||
        IsEmpty_(&ia->to))
      continue;
    const char* reason = ic != nullptr && (ic->presence & JEX_XMPPMUCUSERINVITECONTENT_REASON) != 0
                             ? CStr_(&ic->reason)
                             : nullptr;
    Text_ invitee(a);
    if (JexStringAssign(&invitee.s, &ia->to) == nullptr) continue;
    // An invitation is reduced to the invitee's bare JID and needs the listener's consent; with no
    // listener the fallback 1 refuses it. A decline goes to the address as given, full or bare,
    // and is not put to the listener.
    if (!decline) {
      if (!JexXmppJidToBare(&invitee.s)) continue;
      Text_ text(a);
      const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
        return l->ops->mayInvite != nullptr
                   ? l->ops->mayInvite(l, at.room.C(), at.userBare.C(), invitee.C(), &text.s)
                   : 1;
      });
      if (r != 0) {
        JEX_LOG_INFO(JexSignalingGetLogCategory(), "Invitation of %s to %s refused", invitee.C(),
                     at.room.C());
        continue;
      }
    }
    Ref_ element, choice, mucUser, item;
    List_ xItems(a);
    // The element is built anew for the way out. Its "from" is taken from the address of the
    // stanza's sender, not from any "from" inside the received element, and just the reason is
    // carried over.
    bool ok = decline ? JexXmppMucUserDeclineConstruct(&element, a) != nullptr &&
                            JexXmppMucUserDeclineSetFromCStr(&element.h, at.user.C()) != nullptr &&
                            (reason == nullptr ||
                             JexXmppMucUserDeclineSetReasonCStr(&element.h, reason) != nullptr) &&
                            JexXmppMucUserElementChoiceConstructDecline(&choice, &element.h, a)
                      : JexXmppMucUserInviteConstruct(&element, a) != nullptr &&
                            JexXmppMucUserInviteSetFromCStr(&element.h, at.user.C()) != nullptr &&
                            (reason == nullptr ||
                             JexXmppMucUserInviteSetReasonCStr(&element.h, reason) != nullptr) &&
                            JexXmppMucUserElementChoiceConstructInvite(&choice, &element.h, a);
    ok = ok && xItems.Add(&choice.h) &&
         JexXmppMucUserElementConstructWithItems(&mucUser, &xItems.v, a) != nullptr;
    if (ok)
      JexXmppSignalingConnectionSendMucUser(s->connection, &mucUser.h, at.room.C(), invitee.C());
  }
}
}  // namespace

namespace {
// Skips the four whitespace characters of JSON and looks at the next one; the text is not parsed,
// so a body that merely begins with a brace passes too. An empty or blank body stops at its
// terminator and gives false.
bool IsJsonObject_(const char* body) {
  while (*body == ' ' || *body == '\t' || *body == '\r' || *body == '\n') ++body;
  return *body == '{';
}
}  // namespace

// The first pass delivers subjects and receipts as it meets them but only remembers body and chat
// state, because these are combined into one listener call afterwards. A second pass handles
// invitations and declines, so they come after the message itself.
void JexXmppRoomServiceProcessMessage(JexXmppRoomService* s, const JexSharedPtr* message) {
  JexAllocator* a = s->allocator;
  const JexXmppMessageAttrs* attrs = MessageAttrs_(message);
  Addresses_ at(a);
  if (attrs == nullptr || !at.Read(&attrs->to, &attrs->from)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Room message without a valid from and to ignored");
    return;
  }
  const JexXmppMessageElement* e = Record_<JexXmppMessageElement>(message);
  const JexString* body = nullptr;
  int32_t state = -1;
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppMessageItemRecord* c = Record_<JexXmppMessageItemRecord>(p);
    if (c == nullptr) continue;
    switch (c->kind) {
      case JEX_XMPPMESSAGEITEM_SUBJECT: {
        const JexXmppTextLangContent* t = Content_<JexXmppTextLangContent>(&c->subject);
        // A subject element without content is reported as an empty text and not skipped.
        const char* text = t != nullptr ? CStr_(&t->text) : "";
        WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
          if (l->ops->subjectSet != nullptr) l->ops->subjectSet(l, at.room.C(), at.user.C(), text);
          return 0;
        });
        break;
      }
      case JEX_XMPPMESSAGEITEM_BODY: {
        const JexXmppBodyContent* b = Content_<JexXmppBodyContent>(&c->body);
        if (b != nullptr) body = &b->text;
        break;
      }
      case JEX_XMPPMESSAGEITEM_RECEIVED: {
        const JexXmppMessageReceiptsReceivedAttrs* r =
            RoomAttrs_<JexXmppMessageReceiptsReceivedAttrs>(&c->received);
        if (r == nullptr || (r->presence & JEX_XMPPMESSAGERECEIPTSRECEIVEDATTRIBUTES_ID) == 0)
          break;
        // The text is read as a signed decimal, matching how JexXmppRoomServiceSendMessage writes
        // its ids.
        const int64_t id = strtoll(CStr_(&r->id), nullptr, 10);
        WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
          if (l->ops->receipt != nullptr) l->ops->receipt(l, at.room.C(), at.user.C(), id);
          return 0;
        });
        break;
      }
      case JEX_XMPPMESSAGEITEM_ACTIVE:
      case JEX_XMPPMESSAGEITEM_COMPOSING:
      case JEX_XMPPMESSAGEITEM_GONE:
      case JEX_XMPPMESSAGEITEM_INACTIVE:
      case JEX_XMPPMESSAGEITEM_PAUSED:
        // Turns the item kind into 0 to 4, which needs the five kinds to be consecutive numbers.
        // For example the kind directly after ACTIVE gives 1, which kChatStates sends out as
        // composing.
        state = (int32_t)(c->kind - JEX_XMPPMESSAGEITEM_ACTIVE);
        break;
      default:
        break;
    }
  }
  // A JSON object body sent to the room itself, not to its occupants, is a
  // request to the service (moderation), taken apart from chat.
  const bool groupchat = (attrs->presence & JEX_XMPPMESSAGEATTRIBUTES_TYPE) != 0 &&
                         attrs->type == JEX_XMPPMESSAGEATTRSTYPE_Groupchat;
  const bool application = body != nullptr && !groupchat && IsEmpty_(&at.nick.s) &&
                           IsJsonObject_(CStr_(body));
  // A message without an id is handed on with an empty text, so the listener gets a valid pointer
  // in either case.
  const char* id = (attrs->presence & JEX_XMPPMESSAGEATTRIBUTES_ID) != 0 ? CStr_(&attrs->id) : "";
  WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
    // At most one of the three operations is called. A request to the service falls back to the
    // ordinary message operation when applicationMessage is null. A chat state that comes with a
    // body is not reported by itself; it is reduced to the last argument, 1 for active and 0
    // otherwise.
    if (application && l->ops->applicationMessage != nullptr) {
      l->ops->applicationMessage(l, at.room.C(), at.user.C(), id, CStr_(body));
    } else if (body != nullptr) {
      if (l->ops->message != nullptr)
        l->ops->message(l, at.room.C(), at.user.C(), CStr_(body), 0,
                        state == JEX_XMPPROOMCHATSTATE_Active ? 1 : 0);
    } else if (state >= 0 && l->ops->chatState != nullptr) {
      l->ops->chatState(l, at.room.C(), at.user.C(), state);
    }
    return 0;
  });
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    const JexXmppMessageItemRecord* c = Record_<JexXmppMessageItemRecord>(p);
    if (c != nullptr && c->kind == JEX_XMPPMESSAGEITEM_MUCUSER) ProcessMucUser_(s, &c->mucUser, at);
  }
}

// -- Inbound: owner queries -------------------------------------------------------------

namespace {
// Indexed by the result in CreateRoom_, which is limited to 0 to 5 first. The texts are converted
// to the generated result value by name, so they have to be spelled as the schema has them.
const char* kCreateResults[] = {
    "OK", "PermissionDenied", "OutOfResources", "DuplicateName", "BadProperties", "MiscError"};

// Sets the properties from a form's fields and hands them to slot 11.
int32_t SubmitForm_(JexXmppRoomService* s, const char* room, const char* requester,
                    const JexVector<JexSharedPtr>* fields) {
  JexRoomProperties props;
  JexRoomPropertiesConstructDefault(&props, s->allocator);
  int32_t r = 1;
  // A form that cannot be read gives 1 without asking the listener. The properties start from
  // their defaults before the form is applied.
  if (JexXmppRoomPropertiesFromForm(&props, fields, s->allocator))
    r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
      return l->ops->setConfiguration != nullptr
                 ? l->ops->setConfiguration(l, room, requester, &props)
                 : 1;
    });
  JexRoomPropertiesDestruct(&props);
  return r;
}

void CreateRoom_(JexXmppRoomService* s, const JexSharedPtr* createRoom, const Addresses_& at,
                 JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  const JexXmppMucOwnerCreateRoomContent* c =
      Content_<JexXmppMucOwnerCreateRoomContent>(createRoom);
  Text_ roomId(a);
  int32_t r = 0;
  bool made = true;
  // A room id given by the client is used as it is; a missing or empty one is replaced by a name
  // that the listener makes for the requester.
  if (c != nullptr && (c->presence & JEX_XMPPMUCOWNERCREATEROOMCONTENT_ROOMID) != 0 &&
      !IsEmpty_(&c->roomId)) {
    JexStringAssign(&roomId.s, &c->roomId);
  } else {
    const int32_t u = WithListener_(s, -1, [&](JexXmppRoomServiceListener* l) {
      return l->ops->makeUniqueRoom != nullptr
                 ? l->ops->makeUniqueRoom(l, at.userBare.C(), &roomId.s)
                 : -1;
    });
    // -1 is the fallback for a missing listener or slot and is reported as 5, MiscError. Any other
    // failure to make a name is reported as 3, DuplicateName. Either way createRoom is not called.
    made = u == 0;
    r = u == -1 ? 5 : 3;
  }
  if (made) {
    Ref_ placeholder;
    Text_ resource(a);
    JexXmppJidSplit(&at.user.s, nullptr, nullptr, nullptr, &resource.s);
    // The occupant serves to carry the request to createRoom: its room JID field holds the room
    // id, its bare JID the creator, and its full JID field the resource alone. The nick and name
    // are fillers, so a listener must not take them for the creator's.
    if (JexXmppRoomOccupantConstruct(&placeholder, "junk", roomId.C(), at.userBare.C(),
                                     resource.C(), "junk", nullptr, a) == nullptr) {
      r = 5;
    } else {
      r = WithListener_(s, 5, [&](JexXmppRoomServiceListener* l) {
        return l->ops->createRoom != nullptr ? l->ops->createRoom(l, s, &placeholder.h) : 5;
      });
    }
    // Declared outside the condition because fields points into it and is used below. The form
    // arrives as unparsed markup, which is why ParseForm_ runs here while a submitted
    // configuration can use its fields directly.
    Ref_ form;
    const JexVector<JexSharedPtr>* fields =
        c != nullptr && (c->presence & JEX_XMPPMUCOWNERCREATEROOMCONTENT_X) != 0 &&
                ParseForm_(&c->x, &form.h, a)
            ? FormFields_(&form.h)
            : nullptr;
    // The form is applied once the room has been created, because setConfiguration addresses the
    // room by its id. Any failure of it is reported as 4, BadProperties, whatever the listener
    // returned.
    if (r == 0 && fields != nullptr && JexVectorGetSize(fields) != 0 &&
        SubmitForm_(s, roomId.C(), at.userBare.C(), fields) != 0)
      r = 4;
  }
  // The result comes from the listener and is about to index kCreateResults, so values outside 0
  // to 5 become MiscError. A refused creation is still answered with an iq result that names the
  // outcome in the element; an iq error is used just when the answer cannot be built.
  if (r < 0 || r > 5) r = 5;
  Ref_ answer, choice;
  bool ok = JexXmppMucOwnerCreateRoomConstruct(&answer, a) != nullptr;
  if (ok && c != nullptr && (c->presence & JEX_XMPPMUCOWNERCREATEROOMCONTENT_X) != 0)
    ok = JexXmppMucOwnerCreateRoomSetX(&answer.h, &c->x) != nullptr;
  // The room id is given back on success alone, while the x part of the request is returned in
  // both cases.
  if (ok && r == 0) ok = JexXmppMucOwnerCreateRoomSetRoomId(&answer.h, &roomId.s) != nullptr;
  JexString resultText;
  JexStringWrapCStrLen(&resultText, kCreateResults[r], strlen(kCreateResults[r]), a);
  JexXmppMucOwnerCreateRoomS0Result result = 0;
  JexXmppMucOwnerCreateRoomS0ResultFromString(&result, &resultText);
  ok = ok && JexXmppMucOwnerCreateRoomSetResult(&answer.h, result) != nullptr &&
       JexXmppMucOwnerChoiceConstructCreateRoom(&choice, &answer.h, a) != nullptr &&
       ReplyOwnerQuery_(reply, &choice.h, nullptr, a);
  if (!ok) SetListenerError_(reply, 1, a);
}
}  // namespace

void JexXmppRoomServiceProcessMucOwnerQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                            JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  Addresses_ at(a);
  if (!ReadRequest_(s, request, reply, &at)) return;
  const JexXmppIqPayloadRecord* payload = IqPayload_(request, JEX_XMPPIQPAYLOAD_MUCOWNERQUERY);
  const JexXmppMucOwnerQueryContent* q =
      payload != nullptr ? Content_<JexXmppMucOwnerQueryContent>(&payload->mucOwnerQuery) : nullptr;
  const JexXmppMucOwnerChoiceRecord* choice =
      q != nullptr ? Record_<JexXmppMucOwnerChoiceRecord>(&q->choice) : nullptr;
  // A request without the payload, without content or without a child all count as NONE and ask
  // for the configuration form. The child alone selects the action.
  const uint32_t kind = choice != nullptr ? choice->kind : JEX_XMPPMUCOWNERCHOICE_NONE;
  switch (kind) {
    case JEX_XMPPMUCOWNERCHOICE_NONE: {
      JexRoomProperties props;
      JexRoomPropertiesConstructDefault(&props, a);
      const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
        return l->ops->getConfiguration != nullptr
                   ? l->ops->getConfiguration(l, at.room.C(), at.userBare.C(), &props)
                   : 1;
      });
      // The listener's refusal is mapped to an iq error, and the form is built just for 0. In both
      // cases the code runs on to the destruction of props below.
      if (r == 0) {
        List_ fields(a);
        Ref_ form, formChoice;
        JexVector<JexString> instructions{a, nullptr, nullptr, nullptr};
        const bool ok =
            JexXmppRoomPropertiesToForm(&props, &fields.v, true, nullptr, a) &&
            JexXmppDataElementConstruct(&form, JEX_XMPPDATAELEMENTATTRSTYPE_Form, a) != nullptr &&
            JexXmppDataElementSetTitleCStr(&form.h, "Room Configuration") != nullptr &&
            JexVectorStringAddCStr(&instructions, "Hit me with your best shot.", false) &&
            JexXmppDataElementSetInstructions(&form.h, &instructions) != nullptr &&
            JexXmppDataElementSetFields(&form.h, &fields.v) != nullptr &&
            JexXmppMucOwnerChoiceConstructX(&formChoice, &form.h, a) != nullptr &&
            ReplyOwnerQuery_(reply, &formChoice.h, nullptr, a);
        // Comes before the result is examined, so the instructions are released whether or not the
        // form could be built.
        JexVectorStringDestruct(&instructions);
        if (!ok) SetListenerError_(reply, 1, a);
      } else {
        SetListenerError_(reply, r, a);
      }
      JexRoomPropertiesDestruct(&props);
      return;
    }
    case JEX_XMPPMUCOWNERCHOICE_X: {
      const JexVector<JexSharedPtr>* fields = FormFields_(&choice->x);
      if (fields == nullptr || JexVectorGetSize(fields) == 0) return;  // the empty result
      // Result 0 leaves the reply untouched, and the empty iq result then tells the client that
      // the configuration was accepted.
      SetListenerError_(reply, SubmitForm_(s, at.room.C(), at.userBare.C(), fields), a);
      return;
    }
    case JEX_XMPPMUCOWNERCHOICE_DESTROY:
      // Destroying a room by request is refused for everyone, without asking the listener.
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED,
                JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    case JEX_XMPPMUCOWNERCHOICE_CREATEROOM:
      CreateRoom_(s, &choice->createRoom, at, reply);
      return;
    default:
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
                JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
      return;
  }
}

// -- Inbound: unique room names, history, cursors, media start --------------------------

void JexXmppRoomServiceProcessUniqueRequest(JexXmppRoomService* s, const JexSharedPtr* request,
                                            JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  Addresses_ at(a);
  if (!ReadRequest_(s, request, reply, &at)) return;
  Text_ room(a), node(a);
  const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
    return l->ops->makeUniqueRoom != nullptr ? l->ops->makeUniqueRoom(l, at.userBare.C(), &room.s)
                                             : 1;
  });
  if (r != 0) {
    SetListenerError_(reply, r, a);
    return;
  }
  Ref_ payload;
  // The listener makes a whole room JID, but the answer carries the part before the at sign alone.
  // A name without that part cannot be answered and counts as service-unavailable.
  if (!JexXmppJidSplit(&room.s, nullptr, &node.s, nullptr, nullptr) || node.Empty() ||
      JexXmppIqPayloadConstructUnique(&payload, &node.s, a) == nullptr ||
      !SetPayload_(reply, &payload.h))
    SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
              JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
}

void JexXmppRoomServiceProcessHistoryQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                           JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  Addresses_ at(a);
  if (!ReadRequest_(s, request, reply, &at)) return;
  const JexXmppIqPayloadRecord* payload = IqPayload_(request, JEX_XMPPIQPAYLOAD_MUCHISTORYQUERY);
  const JexXmppMucHistoryQueryContent* q =
      payload != nullptr ? Content_<JexXmppMucHistoryQueryContent>(&payload->mucHistoryQuery)
                         : nullptr;
  const JexXmppMucHistoryChoiceRecord* choice =
      q != nullptr ? Record_<JexXmppMucHistoryChoiceRecord>(&q->choice) : nullptr;
  // Each step of this chain gives null when the one before it did, so a missing payload, choice or
  // apex of any depth ends in the single not-acceptable error below.
  const JexXmppMucHistoryGetHistoryTypeContent* g =
      choice != nullptr && choice->kind == JEX_XMPPMUCHISTORYCHOICE_GETHISTORY
          ? Content_<JexXmppMucHistoryGetHistoryTypeContent>(&choice->gethistory)
          : nullptr;
  const JexXmppMucHistoryApexRecord* apex =
      g != nullptr ? Record_<JexXmppMucHistoryApexRecord>(&g->apex) : nullptr;
  Ref_ req, result;
  bool ok = false;
  // The apex is the point in the history from which the request counts, given either as a message
  // id or as a time. As an id "12" passes, while "-12" and an empty text fail on the first
  // character and "12a" fails on the rest.
  if (apex != nullptr && apex->kind == JEX_XMPPMUCHISTORYAPEX_APEXMESSAGEID) {
    char* end = nullptr;
    const char* text = CStr_(&apex->apexmessageid);
    const unsigned long long id = strtoull(text, &end, 10);
    // Digits only: strtoull would take a sign or spaces.
    ok = text[0] >= '0' && text[0] <= '9' && *end == '\0' &&
         JexHistoryRequestConstructById(&req, id, a) != nullptr;
  } else if (apex != nullptr && apex->kind == JEX_XMPPMUCHISTORYAPEX_APEXTIMESTAMP) {
    int64_t time = 0;
    ok = JexXmppDateTimeParse(&time, CStr_(&apex->apextimestamp)) != nullptr &&
         JexHistoryRequestConstructByTime(&req, &time, a) != nullptr;
  }
  if (!ok) {
    SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
              JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
    return;
  }
  // choice needs no null test here: ok is true just when an apex was found inside it.
  const JexXmppMucHistoryGetHistoryTypeAttrs* ga =
      RoomAttrs_<JexXmppMucHistoryGetHistoryTypeAttrs>(&choice->gethistory);
  // 0 is treated like an absent attribute and leaves the request's own default in place.
  if (ga != nullptr && ga->before != 0) JexHistoryRequestSetBefore(&req.h, (int32_t)ga->before);
  if (ga != nullptr && ga->after != 0) JexHistoryRequestSetAfter(&req.h, (int32_t)ga->after);
  if (JexHistoryResponseConstruct(&result, a) == nullptr) {
    SetListenerError_(reply, 1, a);
    return;
  }
  // The listener fills the response object that it is handed, so it has to exist before the call.
  // The lock is released again before the answer is built from it.
  const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
    return l->ops->getHistory != nullptr
               ? l->ops->getHistory(l, at.room.C(), at.userBare.C(), &req.h, &result.h)
               : 1;
  });
  if (r != 0) {
    SetListenerError_(reply, r, a);
    return;
  }
  const JexHistoryResponse* h = (const JexHistoryResponse*)result.h.object;
  List_ list(a);
  ok = true;
  for (const JexSharedPtr* p = h->items.begin; ok && p != h->items.end; ++p) {
    const JexChatMessage* m = (const JexChatMessage*)p->object;
    if (m == nullptr) continue;
    char stamp[32];
    JexXmppDateTimeFormat(m->timestamp, stamp, sizeof stamp);
    Text_ from(a);
    // The sender is written as room plus name, or as the bare room when the name is empty, the
    // same form that JexXmppRoomServiceSendMessage uses for live messages.
    ok = JexStringAssign(&from.s, &at.room.s) != nullptr &&
         (IsEmpty_(&m->sender.senderName) ||
          (JexStringAppendChar(&from.s, '/') != nullptr &&
           JexStringAppend(&from.s, &m->sender.senderName) != nullptr));
    Ref_ item;
    ok = ok &&
         JexXmppMucHistoryItemTypeConstructCStr(&item, m->id, stamp, from.C(), CStr_(&m->body),
                                                a) != nullptr &&
         (IsEmpty_(&m->sender.senderId) ||
          JexXmppMucHistoryItemTypeSetOfrom(&item.h, &m->sender.senderId) != nullptr) &&
         JexXmppMucHistoryItemTypeSetType(&item.h, m->type == JEX_CHATMESSAGE_MEDIASTART
                                                       ? JEX_XMPPMUCHISTORYMESSAGETYPE_Mediastart
                                                   : m->type == JEX_CHATMESSAGE_MEDIASTOP
                                                       ? JEX_XMPPMUCHISTORYMESSAGETYPE_Mediastop
                                                       : JEX_XMPPMUCHISTORYMESSAGETYPE_Chat) !=
             nullptr &&
         list.Add(&item.h);
  }
  Ref_ history, answer, query, replyPayload;
  // The loop leaves ok false if any item failed, and then the client gets an error and not a
  // shortened history. An empty history is a success and is answered with a history element that
  // has no items.
  ok = ok && JexXmppMucHistoryHistoryTypeConstruct(&history, (uint64_t)h->value64, a) != nullptr &&
       (list.Size() == 0 || JexXmppMucHistoryHistoryTypeSetItem(&history.h, &list.v) != nullptr) &&
       JexXmppMucHistoryChoiceConstructHistory(&answer, &history.h, a) != nullptr &&
       JexXmppMucHistoryQueryConstruct(&query, a) != nullptr &&
       JexXmppMucHistoryQuerySetChoice(&query.h, &answer.h) != nullptr &&
       JexXmppIqPayloadConstructMucHistoryQuery(&replyPayload, &query.h, a) != nullptr &&
       SetPayload_(reply, &replyPayload.h);
  if (!ok) SetListenerError_(reply, 1, a);
}

void JexXmppRoomServiceProcessMessageCursorQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                                 JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  Addresses_ at(a);
  if (!ReadRequest_(s, request, reply, &at)) return;
  const JexXmppIqPayloadRecord* payload = IqPayload_(request, JEX_XMPPIQPAYLOAD_MESSAGECURSORQUERY);
  const JexXmppMessageCursorQueryContent* q =
      payload != nullptr ? Content_<JexXmppMessageCursorQueryContent>(&payload->messageCursorQuery)
                         : nullptr;
  const JexXmppMessageCursorChoiceRecord* choice =
      q != nullptr ? Record_<JexXmppMessageCursorChoiceRecord>(&q->choice) : nullptr;
  // getcursor is the one request that is answered; everything else in this query is
  // not-acceptable.
  if (choice == nullptr || choice->kind != JEX_XMPPMESSAGECURSORCHOICE_GETCURSOR) {
    SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
              JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
    return;
  }
  const JexXmppMessageCursorGetCursorTypeContent* g =
      Content_<JexXmppMessageCursorGetCursorTypeContent>(&choice->getcursor);
  // An empty list of participants reaches the listener as null, so it has one way to recognise
  // that the client named nobody.
  const JexVector<JexString>* participants =
      g != nullptr && JexVectorGetSize(&g->participant) != 0 ? &g->participant : nullptr;
  JexVector<JexMessageCursorEntry> cursors{a, nullptr, nullptr, nullptr};
  const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
    return l->ops->getCursors != nullptr
               ? l->ops->getCursors(l, at.room.C(), at.userBare.C(), participants, &cursors)
               : 1;
  });
  if (r != 0) {
    // The cursor list has no wrapper that releases it, so it is destructed here on refusal and
    // once more in the code below on the way to the answer; each path does it exactly once.
    JexVectorMessageCursorEntryDestruct(&cursors);
    SetListenerError_(reply, r, a);
    return;
  }
  List_ list(a);
  bool ok = true;
  for (const JexMessageCursorEntry* e = cursors.begin; ok && e != cursors.end; ++e) {
    Ref_ pos;
    ok = JexXmppMessageCursorParticipantPosTypeConstructCStr(&pos, CStr_(&e->participant),
                                                             (uint64_t)e->position, a) != nullptr &&
         list.Add(&pos.h);
  }
  JexVectorMessageCursorEntryDestruct(&cursors);
  Ref_ cursorPos, answer, query, replyPayload;
  // Without cursors the answer still contains a cursorpos element, with no positions in it.
  ok = ok && JexXmppMessageCursorCursorPosTypeConstruct(&cursorPos, a) != nullptr &&
       (list.Size() == 0 ||
        JexXmppMessageCursorCursorPosTypeSetParticipantpos(&cursorPos.h, &list.v) != nullptr) &&
       JexXmppMessageCursorChoiceConstructCursorpos(&answer, &cursorPos.h, a) != nullptr &&
       JexXmppMessageCursorQueryConstruct(&query, a) != nullptr &&
       JexXmppMessageCursorQuerySetChoice(&query.h, &answer.h) != nullptr &&
       JexXmppIqPayloadConstructMessageCursorQuery(&replyPayload, &query.h, a) != nullptr &&
       SetPayload_(reply, &replyPayload.h);
  if (!ok) SetListenerError_(reply, 1, a);
}

void JexXmppRoomServiceProcessMediaStart(JexXmppRoomService* s, const JexSharedPtr* request,
                                         JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  Addresses_ at(a);
  if (!ReadRequest_(s, request, reply, &at)) return;
  const JexXmppIqPayloadRecord* payload = IqPayload_(request, JEX_XMPPIQPAYLOAD_START);
  const JexSharedPtr* start = payload != nullptr ? &payload->start : nullptr;
  const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
    // Receives the sender's full JID, not the bare one, because media starts for one connected
    // client of a user. start is null when the iq lacks that payload, and the listener has to
    // expect this.
    return l->ops->startMedia != nullptr ? l->ops->startMedia(l, at.room.C(), at.user.C(), start)
                                         : 1;
  });
  SetListenerError_(reply, r, a);
}

void JexXmppRoomServiceProcessPing(JexXmppRoomService* s, const JexSharedPtr* request,
                                   JexSharedPtr* reply) {
  Addresses_ at(s->allocator);
  const JexXmppIqAttrs* a = IqAttrs_(request);
  // A ping to the bare room, or one whose addresses cannot be read, is left with the reply as it
  // came and gets no error from here.
  if (a == nullptr || !at.Read(&a->to, &a->from) || at.nick.Empty()) return;
  // The fallback is 0, unlike in the other request handlers, so a ping succeeds without a
  // listener. With one, a result of 5 becomes not-acceptable, which clients that ping their own
  // occupant JID understand as no longer being in the room.
  const int32_t r = WithListener_(s, 0, [&](JexXmppRoomServiceListener* l) {
    return l->ops->selfPing != nullptr ? l->ops->selfPing(l, at.room.C(), at.user.C(), at.nick.C())
                                       : 0;
  });
  SetListenerError_(reply, r, s->allocator);
}

// -- Inbound: admin queries -------------------------------------------------------------

namespace {
// Turns the filter of a list request into a set with one bit per clearance, the clearance constant
// being the shift count; these constants therefore have to stay within 0 to 31. An affiliation
// takes precedence over a role, and 0 means that the item names no known group.
uint32_t MaskOf_(const JexSharedPtr* item) {
  const JexXmppMucAdminItemAttrs* ia = RoomAttrs_<JexXmppMucAdminItemAttrs>(item);
  if (ia == nullptr) return 0;
  if (ia->presence & JEX_XMPPMUCADMINITEMATTRIBUTES_AFFILIATION) {
    switch (ia->affiliation) {
      case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Admin:
        return 1u << JEX_ROOMCLEARANCE_ADMIN;
      case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Member:
        return 1u << JEX_ROOMCLEARANCE_MEMBER;
      case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_None:
        return 1u << JEX_ROOMCLEARANCE_NONMEMBER;
      case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast:
        return 1u << JEX_ROOMCLEARANCE_OUTCAST;
      case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Owner:
        return 1u << JEX_ROOMCLEARANCE_OWNER;
      default:
        return 0;
    }
  }
  if (ia->presence & JEX_XMPPMUCADMINITEMATTRIBUTES_ROLE) {
    switch (ia->role) {
      case JEX_XMPPMUCADMINITEMATTRSROLE_Moderator:
        return 1u << JEX_ROOMCLEARANCE_MODERATOR;
      // There is no clearance for participants as such: a participant is counted as a member, and
      // none and visitor as nonmembers, as in ChangeClearances_ for the participant role.
      case JEX_XMPPMUCADMINITEMATTRSROLE_Participant:
        return 1u << JEX_ROOMCLEARANCE_MEMBER;
      case JEX_XMPPMUCADMINITEMATTRSROLE_None:
      case JEX_XMPPMUCADMINITEMATTRSROLE_Visitor:
        return 1u << JEX_ROOMCLEARANCE_NONMEMBER;
      default:
        return 0;
    }
  }
  return 0;
}

void ListClearances_(JexXmppRoomService* s, const Addresses_& at,
                     const JexVector<JexSharedPtr>* items, JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  if (JexVectorGetSize(items) == 0) return;
  // The first item alone defines the filter; further items of a get are not read.
  const uint32_t mask = MaskOf_(items->begin);
  JexVector<JexXmppRoomClearanceEntry> entries{a, nullptr, nullptr, nullptr};
  const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
    return l->ops->listClearances != nullptr
               ? l->ops->listClearances(l, at.room.C(), at.userBare.C(), mask, &entries)
               : 1;
  });
  if (r != 0) {
    JexXmppRoomClearanceListDestruct(&entries);
    SetListenerError_(reply, r, a);
    return;
  }
  List_ list(a);
  bool ok = true;
  for (const JexXmppRoomClearanceEntry* e = entries.begin; ok && e != entries.end; ++e) {
    Ref_ item;
    ok = JexXmppMucAdminItemConstruct(&item, a) != nullptr &&
         JexXmppMucAdminItemSetJid(&item.h, &e->jid) != nullptr;
    // Moderators are reported through a role and all the others through an affiliation, the
    // reverse of MaskOf_, so a client can send an entry back in a later request and mean the same
    // clearance.
    switch (e->clearance) {
      case JEX_ROOMCLEARANCE_OUTCAST:
        ok = ok && JexXmppMucAdminItemSetAffiliation(
                       &item.h, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast) != nullptr;
        break;
      case JEX_ROOMCLEARANCE_MEMBER:
        ok = ok && JexXmppMucAdminItemSetAffiliation(
                       &item.h, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Member) != nullptr;
        break;
      case JEX_ROOMCLEARANCE_MODERATOR:
        ok = ok && JexXmppMucAdminItemSetRole(&item.h, JEX_XMPPMUCADMINITEMATTRSROLE_Moderator) !=
                       nullptr;
        break;
      case JEX_ROOMCLEARANCE_ADMIN:
        ok = ok && JexXmppMucAdminItemSetAffiliation(
                       &item.h, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Admin) != nullptr;
        break;
      case JEX_ROOMCLEARANCE_OWNER:
        ok = ok && JexXmppMucAdminItemSetAffiliation(
                       &item.h, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Owner) != nullptr;
        break;
      default:
        ok = ok && JexXmppMucAdminItemSetAffiliation(
                       &item.h, JEX_XMPPMUCADMINITEMATTRSAFFILIATION_None) != nullptr;
        break;
    }
    ok = ok && list.Add(&item.h);
  }
  JexXmppRoomClearanceListDestruct(&entries);
  Ref_ choice;
  // The entries were released above because the list of items is complete by then. When there are
  // none, the query is sent without a choice and not with an empty list.
  ok = ok &&
       (list.Size() == 0 ||
        (JexXmppMucAdminQueryChoiceConstructItems(&choice, &list.v, a) != nullptr)) &&
       ReplyAdminQuery_(reply, list.Size() == 0 ? nullptr : &choice.h, a);
  if (!ok) SetListenerError_(reply, 1, a);
}

void ChangeClearances_(JexXmppRoomService* s, const Addresses_& at,
                       const JexVector<JexSharedPtr>* items, JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  // Changes are collected here and given to setClearances in one call after all items have been
  // read, so a malformed item prevents every clearance change. Kicks do not wait: those of earlier
  // items have already happened when a later item is refused.
  JexVector<JexXmppRoomClearanceEntry> pairs{a, nullptr, nullptr, nullptr};
  bool lastWithoutJid = false;
  for (const JexSharedPtr* p = items->begin; p != items->end; ++p) {
    const JexXmppMucAdminItemAttrs* ia = RoomAttrs_<JexXmppMucAdminItemAttrs>(p);
    const JexXmppMucAdminItemContent* ic = Content_<JexXmppMucAdminItemContent>(p);
    const uint32_t present = ia != nullptr ? ia->presence : 0;
    // A kick may name the occupant by nickname alone (role none, no JID
    // and no affiliation): the host is given the occupant JID.
    if ((present & JEX_XMPPMUCADMINITEMATTRIBUTES_JID) == 0 &&
        (present & JEX_XMPPMUCADMINITEMATTRIBUTES_NICK) != 0 && !IsEmpty_(&ia->nick) &&
        (present & JEX_XMPPMUCADMINITEMATTRIBUTES_AFFILIATION) == 0 &&
        (present & JEX_XMPPMUCADMINITEMATTRIBUTES_ROLE) != 0 &&
        ia->role == JEX_XMPPMUCADMINITEMATTRSROLE_None) {
      Text_ target(a);
      const char* reason = ic != nullptr && (ic->presence & JEX_XMPPMUCADMINITEMCONTENT_REASON) != 0
                               ? CStr_(&ic->reason)
                               : nullptr;
      // The target is the occupant JID, room plus slash plus nick, while a kick by address further
      // down passes the given JID. The kick operation of the listener has to understand both.
      int32_t r = JexStringAssign(&target.s, &at.room.s) != nullptr &&
                          JexStringAppendChar(&target.s, '/') != nullptr &&
                          JexStringAppend(&target.s, &ia->nick) != nullptr
                      ? 0
                      : 1;
      if (r == 0)
        r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
          return l->ops->kick != nullptr
                     ? l->ops->kick(l, at.room.C(), at.userBare.C(), target.C(), reason)
                     : 1;
        });
      if (r != 0) {
        JexXmppRoomClearanceListDestruct(&pairs);
        SetListenerError_(reply, r, a);
        return;
      }
      lastWithoutJid = false;
      continue;
    }
    lastWithoutJid = (present & JEX_XMPPMUCADMINITEMATTRIBUTES_JID) == 0;
    if (lastWithoutJid) continue;
    const bool hasAffiliation = (present & JEX_XMPPMUCADMINITEMATTRIBUTES_AFFILIATION) != 0;
    const bool hasRole = (present & JEX_XMPPMUCADMINITEMATTRIBUTES_ROLE) != 0;
    // An item with a JID must name exactly one of affiliation and role; comparing the two flags
    // catches both and neither. A nick beside the JID and the role visitor are refused too. For
    // example affiliation member alone passes, affiliation member with role participant does not.
    if ((present & JEX_XMPPMUCADMINITEMATTRIBUTES_NICK) != 0 || hasAffiliation == hasRole ||
        (hasRole && ia->role == JEX_XMPPMUCADMINITEMATTRSROLE_Visitor)) {
      JexXmppRoomClearanceListDestruct(&pairs);
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
                JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
      return;
    }
    // Remains in force for the affiliation none, which takes away whatever clearance the JID had.
    int32_t clearance = JEX_ROOMCLEARANCE_NONMEMBER;
    if (hasAffiliation) {
      switch (ia->affiliation) {
        case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Admin:
          clearance = JEX_ROOMCLEARANCE_ADMIN;
          break;
        case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Member:
          clearance = JEX_ROOMCLEARANCE_MEMBER;
          break;
        case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast:
          clearance = JEX_ROOMCLEARANCE_OUTCAST;
          break;
        case JEX_XMPPMUCADMINITEMATTRSAFFILIATION_Owner:
          clearance = JEX_ROOMCLEARANCE_OWNER;
          break;
        default:
          break;
      }
    } else if (ia->role == JEX_XMPPMUCADMINITEMATTRSROLE_Moderator) {
      clearance = JEX_ROOMCLEARANCE_MODERATOR;
    } else if (ia->role == JEX_XMPPMUCADMINITEMATTRSROLE_Participant) {
      clearance = JEX_ROOMCLEARANCE_MEMBER;
    } else {
      // Role none: the kick happens at once.
      const char* reason = ic != nullptr && (ic->presence & JEX_XMPPMUCADMINITEMCONTENT_REASON) != 0
                               ? CStr_(&ic->reason)
                               : nullptr;
      const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
        return l->ops->kick != nullptr
                   ? l->ops->kick(l, at.room.C(), at.userBare.C(), CStr_(&ia->jid), reason)
                   : 1;
      });
      if (r != 0) {
        JexXmppRoomClearanceListDestruct(&pairs);
        SetListenerError_(reply, r, a);
        return;
      }
      // Besides being kicked, the JID goes into the batch as an outcast. A kick by nick leaves the
      // batch alone.
      clearance = JEX_ROOMCLEARANCE_OUTCAST;
    }
    if (!JexXmppRoomClearanceListPushBack(&pairs, CStr_(&ia->jid), clearance)) {
      JexXmppRoomClearanceListDestruct(&pairs);
      SetListenerError_(reply, 1, a);
      return;
    }
  }
  if (lastWithoutJid) {
    JexXmppRoomClearanceListDestruct(&pairs);
    SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
              JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
    return;
  }
  // When the request consisted of kicks by nick, there is nothing to set. The listener is not
  // called with an empty list, and the reply stays the empty result.
  if (JexVectorGetSize(&pairs) != 0) {
    const int32_t r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
      return l->ops->setClearances != nullptr
                 ? l->ops->setClearances(l, at.room.C(), at.userBare.C(), &pairs)
                 : 1;
    });
    SetListenerError_(reply, r, a);
  }
  JexXmppRoomClearanceListDestruct(&pairs);
}

void Pin_(JexXmppRoomService* s, const Addresses_& at, const JexSharedPtr* pin,
          JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  const JexXmppMucAdminPinAttrs* pa = RoomAttrs_<JexXmppMucAdminPinAttrs>(pin);
  const uint32_t present = pa != nullptr ? pa->presence : 0;
  const bool query = (present & JEX_XMPPMUCADMINPINATTRIBUTES_TYPE) != 0 &&
                     pa->type == JEX_XMPPMUCADMINPINATTRSTYPE_Query;
  const bool response = (present & JEX_XMPPMUCADMINPINATTRIBUTES_TYPE) != 0 &&
                        pa->type == JEX_XMPPMUCADMINPINATTRSTYPE_Response;
  // The direction is told by the pin's own type and not by the iq type: a query asks for a
  // challenge, a response answers one. A missing type or any other, such as a challenge, is
  // refused.
  if (!query && !response) {
    SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
              JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
    return;
  }
  // Without a clearance attribute the value is outcast, which a query refuses below and a response
  // passes on for the listener to judge.
  const int32_t clearance = (present & JEX_XMPPMUCADMINPINATTRIBUTES_CLEARANCE) != 0
                                ? ClearanceOfPin_(pa->clearance)
                                : JEX_ROOMCLEARANCE_OUTCAST;
  Ref_ answer;
  int32_t r = 0;
  if (query) {
    JexRoomProperties props;
    JexRoomPropertiesConstructDefault(&props, a);
    // Any failure to get the configuration becomes 2, item-not-found, so the listener's own code
    // does not show in the answer.
    r = WithListener_(s, 1,
                      [&](JexXmppRoomServiceListener* l) {
                        return l->ops->getConfiguration != nullptr
                                   ? l->ops->getConfiguration(l, at.room.C(), at.userBare.C(),
                                                              &props)
                                   : 1;
                      }) != 0
            ? 2
            : 0;
    const JexRoomSecret* secret = nullptr;
    // A challenge can be asked for member, moderator and admin. The entry PIN of nonmembers is not
    // available this way; it is offered by JexXmppRoomServiceReject when a join is turned away.
    if (r == 0 && clearance != JEX_ROOMCLEARANCE_MEMBER &&
        clearance != JEX_ROOMCLEARANCE_MODERATOR && clearance != JEX_ROOMCLEARANCE_ADMIN)
      r = 4;
    // A clearance whose PIN is not set is answered just like one that may not be asked for: 4,
    // forbidden.
    if (r == 0 && (secret = PinOf_(&props, clearance)) == nullptr) r = 4;
    // 6 has no case of its own in SetListenerError_ and comes out as service-unavailable. The
    // properties are destructed after this step because the secret lies inside them.
    if (r == 0 && !MakeChallenge_(secret, clearance, &answer.h, a)) r = 6;
    JexRoomPropertiesDestruct(&props);
  } else {
    JexXmppRoomPinResponse record;
    memset(&record, 0, sizeof record);
    if (!ReadPinResponse_(pin, &record)) {
      r = 5;
    } else {
      // The listener does the checking and is told which clearance the PIN is meant to give. The
      // record is on the stack, so it is good for this call alone.
      r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
        return l->ops->checkPin != nullptr
                   ? l->ops->checkPin(l, at.room.C(), at.userBare.C(), &record, clearance)
                   : 1;
      });
    }
    if (r == 0 &&
        (JexXmppMucAdminPinConstruct(&answer, a) == nullptr ||
         JexXmppMucAdminPinSetType(&answer.h, JEX_XMPPMUCADMINPINATTRSTYPE_Response) == nullptr ||
         JexXmppMucAdminPinSetClearance(&answer.h, PinClearanceOf_(clearance)) == nullptr))
      r = 1;
  }
  Ref_ choice;
  // The test of r comes first, so no choice is built over an answer that was not filled. A result
  // of 0 with a failed build is reported as 1.
  if (r != 0 || JexXmppMucAdminQueryChoiceConstructPin(&choice, &answer.h, a) == nullptr ||
      !ReplyAdminQuery_(reply, &choice.h, a))
    SetListenerError_(reply, r != 0 ? r : 1, a);
}

void Lock_(JexXmppRoomService* s, const Addresses_& at, const JexSharedPtr* lock,
           JexXmppIqAttrsType type, JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  const JexXmppMucAdminLockAttrs* la = RoomAttrs_<JexXmppMucAdminLockAttrs>(lock);
  const bool hasStatus = la != nullptr &&
                         (la->presence & JEX_XMPPMUCADMINLOCKATTRIBUTES_STATUS) != 0;
  int32_t locked = 0;
  uint32_t sequence = 0;
  int32_t r;
  if (type == JEX_XMPPIQATTRSTYPE_Get) {
    r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
      return l->ops->getLock != nullptr
                 ? l->ops->getLock(l, at.room.C(), at.userBare.C(), &locked, &sequence)
                 : 1;
    });
    // The same rule as in JexXmppRoomServiceSendLockState: exactly 1 is locked, anything else is
    // not.
    locked = locked == 1;
  } else if (type == JEX_XMPPIQATTRSTYPE_Set && hasStatus &&
             (la->status == JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked ||
              la->status == JEX_XMPPMUCADMINLOCKATTRSSTATUS_Unlocked)) {
    locked = la->status == JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked;
    // Passes the wanted state as 0 or 1. The sequence starts at 0, and the value the listener
    // stores in it is returned to the client with the answer.
    r = WithListener_(s, 1, [&](JexXmppRoomServiceListener* l) {
      return l->ops->setLock != nullptr
                 ? l->ops->setLock(l, at.room.C(), at.userBare.C(), locked, &sequence)
                 : 1;
    });
  } else {
    SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
              JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
    return;
  }
  JexXmppMucAdminLockAttrsStatus status;
  // These results do not have the meanings of SetListenerError_: here 3 is forbidden and 4
  // not-acceptable, while there 3 is item-not-found and 4 forbidden. Do not replace this switch by
  // that function. 5 and 6 are not errors but ordinary answers saying that the room already was in
  // the wanted state, sent with the sequence.
  switch (r) {
    case 0:
      status = locked ? JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked
                      : JEX_XMPPMUCADMINLOCKATTRSSTATUS_Unlocked;
      break;
    case 5:
      status = JEX_XMPPMUCADMINLOCKATTRSSTATUS_AlreadyLocked;
      break;
    case 6:
      status = JEX_XMPPMUCADMINLOCKATTRSSTATUS_AlreadyUnlocked;
      break;
    case 2:
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND,
                JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    case 3:
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN, JEX_XMPPSTANZAERRORATTRSTYPE_Auth,
                a);
      return;
    case 4:
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE,
                JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
      return;
    default:
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
                JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
  }
  Ref_ answer, choice;
  if (JexXmppMucAdminLockConstruct(&answer, a) == nullptr ||
      JexXmppMucAdminLockSetStatus(&answer.h, status) == nullptr ||
      JexXmppMucAdminLockSetSequence(&answer.h, sequence) == nullptr ||
      JexXmppMucAdminQueryChoiceConstructLock(&choice, &answer.h, a) == nullptr ||
      !ReplyAdminQuery_(reply, &choice.h, a))
    SetListenerError_(reply, 1, a);
}
}  // namespace

void JexXmppRoomServiceProcessMucAdminQuery(JexXmppRoomService* s, const JexSharedPtr* request,
                                            JexSharedPtr* reply) {
  JexAllocator* a = s->allocator;
  Addresses_ at(a);
  if (!ReadRequest_(s, request, reply, &at)) return;
  const JexXmppIqAttrs* attrs = IqAttrs_(request);
  const JexXmppIqPayloadRecord* payload = IqPayload_(request, JEX_XMPPIQPAYLOAD_MUCADMINQUERY);
  const JexXmppMucAdminQueryContent* q =
      payload != nullptr ? Content_<JexXmppMucAdminQueryContent>(&payload->mucAdminQuery) : nullptr;
  const JexXmppMucAdminQueryChoiceRecord* choice =
      q != nullptr ? Record_<JexXmppMucAdminQueryChoiceRecord>(&q->choice) : nullptr;
  const uint32_t kind = choice != nullptr ? choice->kind : JEX_XMPPMUCADMINQUERYCHOICE_NONE;
  switch (kind) {
    case JEX_XMPPMUCADMINQUERYCHOICE_ITEMS:
      // A get lists and every other iq type changes. attrs needs no null test because ReadRequest_
      // has already read the same attributes.
      if (attrs->type == JEX_XMPPIQATTRSTYPE_Get)
        ListClearances_(s, at, &choice->items, reply);
      else
        ChangeClearances_(s, at, &choice->items, reply);
      return;
    case JEX_XMPPMUCADMINQUERYCHOICE_PIN:
      Pin_(s, at, &choice->pin, reply);
      return;
    case JEX_XMPPMUCADMINQUERYCHOICE_LOCK:
      // Lock_ is given the iq type because the same lock element serves for asking and for
      // setting. Pin_ goes without it, since a pin says by its own type what is wanted.
      Lock_(s, at, &choice->lock, attrs->type, reply);
      return;
    default:
      // A query without items (nothing to list) gets the empty result.
      if (choice == nullptr && attrs->type == JEX_XMPPIQATTRSTYPE_Get) return;
      SetError_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
                JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
  }
}
