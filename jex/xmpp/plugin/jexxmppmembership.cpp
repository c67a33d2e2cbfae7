/*
 * Runs the user's membership of one XMPP chat room through joining, keeping alive, re-entry after
 * a loss and leaving, and keeps a roster of the other occupants. Table calls, incoming stanzas,
 * two timers and ping answers drive it; they meet in state, joinRequest and the roster, which
 * m->lock guards. A step usually changes these under the lock, leaves it, and then sends or tells
 * the listener, so the state is already right when an answer or a nested call comes. A join goes
 * from Join_ through EnterRoom_ to the own presence in JexXmppMembershipProcessMucUserItem, which
 * ends in Entered_.
 */
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "jex/os/jexcallbackguard.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/scel/jexprops_gen.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdisco_gen.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppmuc_gen.h"
#include "jex/xmpp/plugin/jexxmppmucadmin_gen.h"
#include "jex/xmpp/plugin/jexxmppmucuser_gen.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "jex/xmpp/plugin/jexxmpptranslation.h"

using namespace jexmembership;

namespace {

const JexSizeT kRosterBuckets = 4;

// Join request values.
enum { kNoJoin = 0, kJoinPending = 1, kJoined = 2, kJoinEnding = 3, kLeavingJoined = 4 };

// One other occupant of the room. The roster maps the occupant JID to a pointer to this, so
// entries are owned by hand: whoever takes one out of the map also frees it with FreeOccupant_.
// The user's own occupant is not among them, as its presence is handled apart.
struct Occupant_ {
  JexString jid;       // the occupant JID
  JexString realJid;   // from the item, empty when the room hides it
  // realJid without its resource, or empty when there is none to derive it from. Contacts are
  // looked up by this form, and JexXmppMembershipFindOccupant gives it.
  JexString realBare;
  // The name from the presence that first showed the occupant, or else its nickname; later
  // presences do not change it.
  JexString name;
  // Entering the room again: the room showed the occupant this time
  // (seen), and it was not in the roster before (fresh).
  bool seen;
  bool fresh;
};

void AddRef_(JexXmppMembership* m) { JexRefCountAddRef(&m->ref); }
// The last release runs Destroy_ and frees m, so a callback releases as its final step, after
// leaving the lock.
void Release_(JexXmppMembership* m) { JexRefCountRelease(&m->ref); }

// The occupant must be out of the roster already, or the roster must be cleared right after as in
// ClearRoster_; otherwise the map would keep a dangling pointer.
void FreeOccupant_(JexXmppMembership* m, Occupant_* o) {
  JexStringDestruct(&o->name);
  JexStringDestruct(&o->realBare);
  JexStringDestruct(&o->realJid);
  JexStringDestruct(&o->jid);
  JexAllocatorDeallocate(m->allocator, o, sizeof *o);
}

// The map holds plain pointers, so the occupants are freed while the nodes can still be walked,
// and the nodes are dropped afterwards. Needs the lock, except from Destroy_, where no one else
// has the membership any more.
void ClearRoster_(JexXmppMembership* m) {
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->roster);
       n != JexUnorderedMapStringEnd(&m->roster); n = JexUnorderedMapNextNode(n))
    FreeOccupant_(m, static_cast<Occupant_*>(n->value));
  JexUnorderedMapStringClear(&m->roster);
}

// Works on a copy of the room JID, so that the service is called with the lock left. A membership
// made without a room name has an empty JID, was never registered and is passed over.
void Unregister_(JexXmppMembership* m) {
  JexString jid;
  JexStringConstructDefault(&jid, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  const bool copied = JexStringAssign(&jid, &m->roomJid) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (copied && !JexStringIsEmpty(&jid)) JexXmppServiceRemoveMembership(m->service, &jid, &m->handle);
  JexStringDestruct(&jid);
}

// Called at creation and again by Join_ from Dead, because the paths that end a registered
// membership take it out of the service.
bool Register_(JexXmppMembership* m) {
  return JexXmppServiceAddMembership(m->service, &m->roomJid, &m->handle);
}

// Under the lock: the occupant JID, made once from 8 random bytes.
bool MakeOccupantJid_(JexXmppMembership* m) {
  // Once made, the occupant JID stays, so a later join enters under the same nickname. It reads
  // room JID, slash, nickname. The own presence is recognised by comparing its sender with this
  // string, and self-pings are addressed to it.
  if (!JexStringIsEmpty(&m->occupantJid)) return true;
  if (JexStringIsEmpty(&m->nickname) && !JexXmppMakeRandomId(&m->nickname)) return false;
  return JexStringAssign(&m->occupantJid, &m->roomJid) != nullptr &&
         JexStringAppendCStr(&m->occupantJid, "/") != nullptr &&
         JexStringAppend(&m->occupantJid, &m->nickname) != nullptr;
}

// Serves both ends of a stay. A join sends an available presence with the MUC child and, when
// asked for, a history limit of 0 and the user's display name; a leave sends an unavailable one
// without children. history and name matter just together with join. True means that the presence
// was handed to the connection: what the room says to it arrives later through
// JexXmppMembershipProcessPresence.
bool SendMemberPresence_(JexXmppMembership* m, const char* to, bool unavailable, bool join,
                         bool history, const char* name) {
  JexAllocator* a = m->allocator;
  JexSharedPtr p;
  if (JexXmppPresenceConstructDefault(&p, a) == nullptr) return false;
  bool ok = JexXmppPresenceSetToCStr(&p, to) != nullptr;
  // In XMPP an available presence carries no type, so one is set for leaving alone.
  if (ok && unavailable) ok = JexXmppPresenceSetType(&p, JEX_XMPPPRESENCEATTRSTYPE_Unavailable) != nullptr;
  if (ok && join) {
    JexSharedPtr muc, child;
    ok = JexXmppMucElementConstructDefault(&muc, a) != nullptr;
    if (ok && history) {
      // History comes through its own query; the join asks for none.
      JexSharedPtr h;
      ok = JexXmppMucHistoryConstructDefault(&h, a) != nullptr;
      if (ok) {
        ok = JexXmppMucHistorySetMaxstanzas(&h, 0) != nullptr &&
             JexXmppMucElementSetHistory(&muc, &h) != nullptr;
        JexXmppMucHistoryDestruct(&h);
      }
    }
    if (ok) {
      ok = JexXmppPresenceChildConstructMuc(&child, &muc, a) != nullptr;
      if (ok) {
        JexVector<JexSharedPtr> children;
        JexXmppPresenceChildVectorConstructN(&children, 0, nullptr, a);
        ok = JexXmppPresenceChildVectorPushBack(&children, &child);
        // The name the others show for the user, in the service's props.
        if (ok && name != nullptr && name[0] != '\0') {
          JexSharedPtr props, propsChild;
          ok = JexComponentPropertiesConstruct(&props, a) != nullptr;
          if (ok) {
            ok = JexComponentPropertiesSetNameCStr(&props, name) != nullptr &&
                 JexXmppPresenceChildConstructProps(&propsChild, &props, a) != nullptr;
            if (ok) {
              ok = JexXmppPresenceChildVectorPushBack(&children, &propsChild);
              JexXmppPresenceChildDestruct(&propsChild);
            }
            JexComponentPropertiesDestruct(&props);
          }
        }
        ok = ok && JexXmppPresenceSetItems(&p, &children) != nullptr;
        JexXmppPresenceChildVectorDestruct(&children);
        JexXmppPresenceChildDestruct(&child);
      }
      JexXmppMucElementDestruct(&muc);
    }
  }
  ok = ok && JexXmppSignalingConnectionSendPresence(JexXmppServiceGetConnection(m->service), &p);
  JexXmppPresenceDestruct(&p);
  return ok;
}

// Sends the join presence to the occupant JID (lock not held).
bool EnterRoom_(JexXmppMembership* m) {
  // The strings are copied under the lock, so that the presence is built and sent without it.
  JexString to, name;
  JexStringConstructDefault(&to, m->allocator);
  JexStringConstructDefault(&name, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  bool ok = JexStringAssign(&to, &m->occupantJid) != nullptr;
  // name stays empty when the display name is just the nickname, which the others see in the
  // occupant JID anyway; SendMemberPresence_ then adds no props.
  if (ok && !JexStringEqual(&m->displayName, &m->nickname))
    ok = JexStringAssign(&name, &m->displayName) != nullptr;
  const bool history =
      JexXmppServiceItemHasExtension(m->service, &m->chatService, JEX_XMPPSERVICEEXTENSION_History);
  JexCriticalSectionLeave(&m->lock);
  ok = ok &&
       SendMemberPresence_(m, JexStringGetCStr(&to), false, true, history, JexStringGetCStr(&name));
  JexStringDestruct(&name);
  JexStringDestruct(&to);
  if (ok) {
    JexCriticalSectionEnter(&m->lock);
    // Lets the first tick report the membership alive, since no self-ping of this entry can have
    // been answered by then.
    m->pingAnswered = true;
    ++m->entries;  // a self-ping sent before this entry says nothing of it
    // Worked out under the lock because it depends on the state; the timer itself is started once
    // the lock is left.
    const JexTime period = JexXmppMembershipPingPeriod(m);
    JexCriticalSectionLeave(&m->lock);
    JexTimerStart(&m->pingTimer, period);
  }
  return ok;
}

// Constructs a member in place at out, which must be raw storage. On false nothing constructed is
// left there, so a caller moves the vector's end only after true. The contact is optional: an
// empty contactJid, as for an occupant whose address the room hides, gives a member without one.
bool BuildMember_(JexXmppMembership* m, JexRoomMember* out, const char* id, const JexString* name,
                  const JexString* contactJid, bool local) {
  if (JexRoomMemberConstruct(out, id, 0, m->allocator) == nullptr) return false;
  out->local = local;
  if (name != nullptr && JexStringAssign(&out->name, name) == nullptr) {
    JexRoomMemberDestruct(out);
    return false;
  }
  if (contactJid != nullptr && !JexStringIsEmpty(contactJid)) {
    JexContact c;
    if (JexXmppServiceFindContact(m->service, contactJid, &c) != nullptr) {
      // A member's contact is constructed only with hasContact, and a copy
      // of its own: a contact's presence list links back to its own head,
      // so a bitwise move would leave the member's list pointing into this
      // frame. Without memory the member goes without its contact.
      out->hasContact = JexContactConstructCopy(&out->contact, &c) != nullptr;
      JexContactDestruct(&c);
    }
  }
  return true;
}

void DestroyMembers_(JexVector<JexRoomMember>* v) { JexVectorRoomMemberDestruct(v); }

// An empty member vector with room for `count`, filled in place at its end.
bool MakeMembers_(JexXmppMembership* m, JexVector<JexRoomMember>* v, JexSizeT count) {
  // The vector starts with no elements, so its end points at raw storage for BuildMember_. Callers
  // count first and write at most count members, as nothing here grows it again. On false there is
  // no vector left to pass to DestroyMembers_.
  if (JexVectorRoomMemberConstructN(v, 0, nullptr, m->allocator) == nullptr) return false;
  if (JexVectorRoomMemberReserve(v, count)) return true;
  JexVectorRoomMemberDestruct(v);
  return false;
}

// Reports one occupant added (added) or removed.
void ReportOccupant_(JexXmppMembership* m, const Occupant_* o, bool added) {
  // Runs with the lock left and still reads o, so o must be a copy or already out of the roster.
  JexVector<JexRoomMember> v;
  if (!MakeMembers_(m, &v, 1)) return;
  if (!BuildMember_(m, v.begin, JexStringGetCStr(&o->jid), &o->name, &o->realBare, false)) {
    DestroyMembers_(&v);
    return;
  }
  // The end moves once the member is built, so that DestroyMembers_ destructs exactly what was
  // constructed.
  ++v.end;
  // An occupant who came goes in the first list and one who left in the third; the other lists are
  // null.
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->ParticipantsChanged != nullptr)
      (*l)->ParticipantsChanged(l, added ? &v : nullptr, nullptr, added ? nullptr : &v);
  });
  DestroyMembers_(&v);
}

// Under the lock, the room entered again: the occupants it did not show
// this time left while it was lost and leave the roster (into gone, to be
// reported once), those it showed that the roster did not hold go into
// came; the marks are cleared. False (nothing reported) without memory
// for the reports.
bool Reconcile_(JexXmppMembership* m, JexVector<JexRoomMember>* came,
                JexVector<JexRoomMember>* gone) {
  // Counting first lets each vector be reserved to its exact size. With A seen and known before, B
  // not seen, and C seen and fresh, left is 1 and arrived is 1: B goes into gone and out of the
  // roster, C goes into came and loses its fresh mark, and A stays without a report.
  JexSizeT left = 0, arrived = 0;
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->roster);
       n != JexUnorderedMapStringEnd(&m->roster); n = JexUnorderedMapNextNode(n)) {
    const Occupant_* o = static_cast<const Occupant_*>(n->value);
    left += o->seen ? 0 : 1;
    arrived += o->seen && o->fresh ? 1 : 0;
  }
  const bool ok = MakeMembers_(m, came, arrived);
  if (ok && !MakeMembers_(m, gone, left)) {
    DestroyMembers_(came);
    return false;
  }
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->roster);
       n != JexUnorderedMapStringEnd(&m->roster);) {
    Occupant_* o = static_cast<Occupant_*>(n->value);
    if (!o->seen) {
      // An occupant that cannot be built for the report still leaves the roster; it is just
      // missing from gone.
      if (ok && BuildMember_(m, gone->end, JexStringGetCStr(&o->jid), &o->name, &o->realBare, false))
        ++gone->end;
      // Erasing gives the next node, as the walk cannot go on from the erased one.
      n = JexUnorderedMapStringEraseNode(&m->roster, n);
      FreeOccupant_(m, o);
      continue;
    }
    if (ok && o->fresh &&
        BuildMember_(m, came->end, JexStringGetCStr(&o->jid), &o->name, &o->realBare, false))
      ++came->end;
    o->fresh = false;
    n = JexUnorderedMapNextNode(n);
  }
  return ok;
}

// Entered: the lock is held on entry and released here. Entered again
// (a lost room), the join result and the members are not told again (the
// engine still has them; its conference reports who stayed): only who
// left and came while the room was lost (Reconcile_), then the entry.
void Entered_(JexXmppMembership* m, bool again) {
  JexTimerStop(&m->enterTimer);
  // joinRequest stays kJoined through a later loss of the room, which is how
  // JexXmppMembershipEnterAgain knows that there is a join to restore.
  m->joinRequest = kJoined;
  m->rejoining = false;
  JexVector<JexRoomMember> came, gone;
  // came and gone are constructed just when Reconcile_ gives true, so each later use of them asks
  // reconciled first.
  const bool reconciled = again && Reconcile_(m, &came, &gone);
  JexVector<JexRoomMember> v;
  // One place for the user and one for each occupant: a roster of three reserves four. When the
  // room is entered again this vector stays empty.
  bool ok = MakeMembers_(m, &v, 1 + m->roster.size);
  JexString self;
  JexStringConstructDefault(&self, m->allocator);
  // The user's own contact is looked up by bare JID, so the resource is cut off the bound one.
  JexXmppSignalingConnectionGetBoundJid(JexXmppServiceGetConnection(m->service), &self);
  JexXmppJidToBare(&self);
  // The user's own member has the nickname as its id and is marked local, while the others go by
  // their occupant JID, the id under which ReportOccupant_ later tells that they left.
  if (ok && !again &&
      BuildMember_(m, v.end, JexStringGetCStr(&m->nickname), &m->displayName, &self, true))
    ++v.end;
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->roster);
       ok && !again && n != JexUnorderedMapStringEnd(&m->roster); n = JexUnorderedMapNextNode(n)) {
    const Occupant_* o = static_cast<const Occupant_*>(n->value);
    if (BuildMember_(m, v.end, JexStringGetCStr(&o->jid), &o->name, &o->realBare, false)) ++v.end;
  }
  JexStringDestruct(&self);
  JexCriticalSectionLeave(&m->lock);
  if (again)
    JEX_LOG_INFO(JexSignalingGetLogCategory(),
                 "Room %s entered again: %zu occupants left while it was lost, %zu came",
                 JexStringGetCStr(&m->roomJid), reconciled ? (size_t)JexVectorGetSize(&gone) : 0,
                 reconciled ? (size_t)JexVectorGetSize(&came) : 0);
  // On a first entry the join result comes before the member list. On a re-entry the listener gets
  // the differences, when there are any, and then EnteredAgain, so its members are up to date by
  // the time it hears of the entry.
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if (!again && (*l)->JoinResult != nullptr) (*l)->JoinResult(l, 0, nullptr);
    if (ok && (!again || v.begin != v.end) && (*l)->ParticipantsChanged != nullptr)
      (*l)->ParticipantsChanged(l, &v, nullptr, nullptr);
    if (reconciled && (came.begin != came.end || gone.begin != gone.end) &&
        (*l)->ParticipantsChanged != nullptr)
      (*l)->ParticipantsChanged(l, came.begin != came.end ? &came : nullptr, nullptr,
                                gone.begin != gone.end ? &gone : nullptr);
    if (again && (*l)->EnteredAgain != nullptr) (*l)->EnteredAgain(l);
  });
  // v exists just when MakeMembers_ succeeded, whatever was then put into it.
  if (ok) DestroyMembers_(&v);
  if (reconciled) {
    DestroyMembers_(&came);
    DestroyMembers_(&gone);
  }
  // Media, moderation and chat go on after the listener has been told, with the lock left.
  JexXmppMembershipMediaOnEntered(m);
  JexXmppMembershipModOnEntered(m);
  JexXmppMembershipChatOnBack(m);
}

// The ended join is cleared before the report, so that the listener (or
// anyone it tells) may join again at once.
void ReportJoinFailure_(JexXmppMembership* m, int32_t code) {
  // The callers have set kJoinEnding, which keeps Join_ out until this point. With another value
  // there is no ended join to clear, and just the report is made.
  JexCriticalSectionEnter(&m->lock);
  if (m->joinRequest == kJoinEnding) m->joinRequest = kNoJoin;
  JexCriticalSectionLeave(&m->lock);
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->JoinResult != nullptr) (*l)->JoinResult(l, code, nullptr);
  });
}

// Under the lock: when the room is being entered again, that ends with the
// room lost as before: the lock is left, the timer (when given) stopped
// and the route waiting for the room fails for the reason; true then.
// False, the lock still held, otherwise.
bool FailEnteringAgain_(JexXmppMembership* m, JexTimer* stop, const char* why) {
  // After true the caller must neither leave the lock again nor go on with its handling of a first
  // join. The listener gets no JoinResult for this, since its join had succeeded before the room
  // was lost.
  if (!m->rejoining || m->state != JEX_XMPPMEMBERSHIP_Entering) return false;
  m->rejoining = false;
  // joinRequest stays kJoined, so that a later self-ping answer can start another attempt.
  m->state = JEX_XMPPMEMBERSHIP_Lost;
  JexCriticalSectionLeave(&m->lock);
  if (stop != nullptr) JexTimerStop(stop);
  JexXmppMembershipMediaOnEnterFailed(m, why);
  return true;
}

void OnEnterTimer_(JexTimer*, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  // The timer may fire while the last reference is going; the membership is then being destroyed
  // and nothing of it may be touched.
  if (!JexRefCountTryAddRef(&m->ref)) return;
  JexCriticalSectionEnter(&m->lock);
  // The timer's own callback does not stop it.
  if (FailEnteringAgain_(m, nullptr, "no answer to entering the room again")) {
    Release_(m);
    return;
  }
  // The join was answered, cancelled or refused while the timer was firing, so there is nothing
  // left to time out.
  if (m->joinRequest != kJoinPending) {
    JexCriticalSectionLeave(&m->lock);
    Release_(m);
    return;
  }
  // Blocks a new Join_ until ReportJoinFailure_ clears it, so that the clean-up below cannot take
  // a fresh join out of the service.
  m->joinRequest = kJoinEnding;
  // No own presence came: the room is left behind so that Join works again.
  const bool entering = m->state == JEX_XMPPMEMBERSHIP_Entering;
  if (entering) m->state = JEX_XMPPMEMBERSHIP_Dead;
  JexCriticalSectionLeave(&m->lock);
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "No answer to entering room %s",
                  JexStringGetCStr(&m->roomJid));
  if (entering) {
    // EnterRoom_ started the ping timer when the join was sent, so it is stopped as well.
    JexTimerStop(&m->pingTimer);
    Unregister_(m);
  }
  ReportJoinFailure_(m, JEX_XMPPJOIN_NoResponse);
  Release_(m);
}

// What a self-ping's answer says of the membership (XEP-0410): the room
// has the user (a result; service-unavailable or feature-not-implemented
// from a room that passed the ping on to a client that does not answer
// it), has no such occupant (not-acceptable, item-not-found: its host
// forgot the user or is a new one), cannot be reached (the server's
// service-unavailable of type wait for a component that is not connected,
// a server or recipient not found, gone), or nothing clear (no answer in
// time, another error).
enum SelfPing_ { kPingJoined, kPingNotJoined, kPingUnreachable, kPingUnclear };

SelfPing_ ReadSelfPing_(void* response) {
  JexXmppIqAnswer answer;
  // An answer that cannot be read proves nothing about the room, so it neither confirms nor ends
  // the membership.
  if (!JexXmppIqAnswerRead(response, &answer) || answer.attributes == nullptr) return kPingUnclear;
  if (answer.attributes->type == JEX_XMPPIQATTRSTYPE_Result) return kPingJoined;
  if (answer.attributes->type != JEX_XMPPIQATTRSTYPE_Error) return kPingUnclear;
  const JexXmppStanzaErrorAttrs* ea =
      answer.error != nullptr ? (const JexXmppStanzaErrorAttrs*)answer.error->attributes.object
                              : nullptr;
  const bool wait = ea != nullptr && ea->type == JEX_XMPPSTANZAERRORATTRSTYPE_Wait;
  switch (JexXmppIqAnswerGetCondition(&answer)) {
    case JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE:
    case JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND:
      return kPingNotJoined;
    case JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE:
      return wait ? kPingUnreachable : kPingJoined;
    case JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED:
      return kPingJoined;
    case JEX_XMPPSTANZAERRORCONDITION_REMOTESERVERNOTFOUND:
    case JEX_XMPPSTANZAERRORCONDITION_REMOTESERVERTIMEOUT:
    case JEX_XMPPSTANZAERRORCONDITION_RECIPIENTUNAVAILABLE:
    case JEX_XMPPSTANZAERRORCONDITION_GONE:
      return kPingUnreachable;
    default:
      return kPingUnclear;
  }
}

// Takes the answer to the self-ping that OnPingTimer_ sent, and gives back on each way out the
// reference that JexXmppMembershipSendIq took for it. The verdict acts by state: for a room the
// user is in, not joined or unreachable makes it lost; for a lost room, joined or not joined shows
// that the service is back and starts the re-entry.
void OnPingAnswer_(JexTransaction*, void* response, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  const SelfPing_ verdict = ReadSelfPing_(response);
  JexCriticalSectionEnter(&m->lock);
  // Cleared for an outdated answer too, or no further self-ping would go out.
  m->pingInFlight = false;
  // An answer to a ping sent before the latest entry is about the room
  // before it.
  const bool current = m->pingEntry == m->entries;
  // pingEntry holds the value entries had when the ping went out. A ping sent at 3 and answered
  // after a re-entry finds a higher number and is dropped, so that an old not-joined answer cannot
  // lose the room just entered.
  const int32_t state = m->state;
  if (current && state == JEX_XMPPMEMBERSHIP_In && verdict == kPingJoined) m->pingAnswered = true;
  JexCriticalSectionLeave(&m->lock);
  if (!current) {
    Release_(m);
    return;
  }
  if (state == JEX_XMPPMEMBERSHIP_In) {
    if (verdict == kPingNotJoined) {
      // The room's host is back without the room (a new one): the room is
      // lost and entered again at once, as a new member of it.
      JexXmppMembershipLoseRoom(m, "its service no longer has the user in it");
      (void)JexXmppMembershipEnterAgain(m, false);
    } else if (verdict == kPingUnreachable) {
      // No re-entry is tried yet, as the service would not answer it. The ping timer goes on in
      // the lost room, and an answer to one of its pings starts the re-entry.
      JexXmppMembershipLoseRoom(m, "its service cannot be reached");
    } else if (verdict == kPingUnclear) {
      // The room is kept, but pingAnswered stays false, so the next tick does not report the
      // membership alive unless another sign of life comes first.
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Ping timed-out from client: %s to component: %s",
                      JexStringGetCStr(&m->nickname), JexStringGetCStr(&m->chatService));
    }
  } else if (state == JEX_XMPPMEMBERSHIP_Lost &&
             (verdict == kPingJoined || verdict == kPingNotJoined)) {
    // Its service answers again: the room is entered again on its own (a
    // media route waiting for it goes on once it is in).
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "The service of lost room %s answers again",
                 JexStringGetCStr(&m->roomJid));
    (void)JexXmppMembershipEnterAgain(m, false);
  }
  Release_(m);
}

// The tick that runs while the user is in the room, has lost it or is entering it again. It
// reports the past round as alive if something showed that, starts the next tick and sends a new
// self-ping unless one is still out.
void OnPingTimer_(JexTimer* timer, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  // Held to the end: the owner may let go of it meanwhile, and a failed
  // send then drops what would be the last reference.
  if (!JexRefCountTryAddRef(&m->ref)) return;
  JexCriticalSectionEnter(&m->lock);
  // A lost room keeps being asked after, so that the service's return shows.
  if (m->state != JEX_XMPPMEMBERSHIP_In && m->state != JEX_XMPPMEMBERSHIP_Lost &&
      !(m->state == JEX_XMPPMEMBERSHIP_Entering && m->rejoining)) {
    // The timer is not started again here, so the ticking ends until EnterRoom_ or
    // JexXmppMembershipPingSooner starts it.
    JexCriticalSectionLeave(&m->lock);
    Release_(m);
    return;
  }
  // pingAnswered is set by a sent join, by the own presence and by a good ping answer. One of
  // these since the last tick is enough; without one this tick says nothing. The listener is
  // called with the lock held here, through the guard that Terminate closes.
  if (m->pingAnswered && m->listener != nullptr && JexCallbackGuardEnter(&m->guard)) {
    if (*m->listener != nullptr && (*m->listener)->MembershipAlive != nullptr)
      (*m->listener)->MembershipAlive(m->listener);
    JexCallbackGuardLeave(&m->guard);
  }
  m->pingAnswered = false;
  // One self-ping at a time: the next goes once this one is answered (or
  // its transaction times out).
  const bool send = !m->pingInFlight;
  JexString to;
  JexStringConstructDefault(&to, m->allocator);
  // Without memory for the address the ping counts as not sent and takes the failure path below;
  // the ticking itself goes on.
  const bool addressed = send && JexStringAssign(&to, &m->occupantJid) != nullptr;
  if (addressed) {
    // Set before sending, because the answer may come on another thread before the send returns.
    m->pingInFlight = true;
    m->pingEntry = m->entries;
  }
  const JexTime period = JexXmppMembershipPingPeriod(m);
  JexCriticalSectionLeave(&m->lock);
  // Started before the send, so that a failed ping does not end the ticking.
  JexTimerStart(timer, period);
  // Held chat lines that wait for the room's occupants go once the wait is over.
  JexXmppMembershipChatOnOccupant(m);
  if (send) {
    // Sent to the user's own occupant JID: the room answers for an occupant
    // and refuses a stranger, so that a host that came back without the
    // room shows as surely as one that is gone.
    Ref empty, payload;
    const bool sent = addressed && JexXmppEmptyConstruct(&empty, m->allocator) != nullptr &&
                      JexXmppIqPayloadConstructPing(&payload, &empty, m->allocator) != nullptr &&
                      JexXmppMembershipSendIq(m, JEX_XMPPIQATTRSTYPE_Get, JexStringGetCStr(&to),
                                              &payload, &OnPingAnswer_);
    // No answer will come to clear the mark, so it is cleared here; otherwise later ticks would
    // wait for it and send nothing.
    if (!sent) {
      JexCriticalSectionEnter(&m->lock);
      m->pingInFlight = false;
      JexCriticalSectionLeave(&m->lock);
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Sending ping message from client: %s to component: %s failed.",
                    JexStringGetCStr(&m->nickname), JexStringGetCStr(&m->chatService));
    }
  }
  JexStringDestruct(&to);
  Release_(m);
}

// Turns the condition of an error presence into the code that JoinResult gets. The NONE condition
// stands for a presence with no error element. A condition not listed gives
// JEX_XMPPJOIN_OtherError, and so does an error element that names no condition, which
// ConditionOf_ reads as undefined.
int32_t JoinFailure_(uint32_t condition) {
  switch (condition) {
    case JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN: return JEX_XMPPJOIN_Forbidden;
    case JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND: return JEX_XMPPJOIN_NotFound;
    case JEX_XMPPSTANZAERRORCONDITION_NOTAUTHORIZED: return JEX_XMPPJOIN_NotAuthorized;
    case JEX_XMPPSTANZAERRORCONDITION_REGISTRATIONREQUIRED: return JEX_XMPPJOIN_RegistrationRequired;
    case JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE: return JEX_XMPPJOIN_ServiceUnavailable;
    case JEX_XMPPSTANZAERRORCONDITION_ROOMLOCKED: return JEX_XMPPJOIN_RoomLocked;
    case JEX_XMPPSTANZAERRORCONDITION_NONE: return JEX_XMPPJOIN_NoError;
    default: return JEX_XMPPJOIN_OtherError;
  }
}

// The condition a stanza's error element names (undefined when none).
uint32_t ConditionOf_(const JexSharedPtr* error) {
  const JexXmppStanzaErrorElement* err = (const JexXmppStanzaErrorElement*)error->object;
  const JexXmppStanzaErrorContent* c =
      err != nullptr ? (const JexXmppStanzaErrorContent*)err->content.object : nullptr;
  const JexXmppStanzaErrorConditionRecord* cr =
      c != nullptr ? (const JexXmppStanzaErrorConditionRecord*)c->condition.object : nullptr;
  return cr != nullptr ? cr->kind : JEX_XMPPSTANZAERRORCONDITION_UNDEFINEDCONDITION;
}

// Handles the room's refusal, which ends either a first join or a re-entry. In another state than
// Entering an error presence changes nothing.
void ProcessErrorPresence_(JexXmppMembership* m, const JexXmppPresenceElement* e) {
  JexCriticalSectionEnter(&m->lock);
  // Still not back: lost as before, the waiting route fails.
  if (FailEnteringAgain_(m, &m->enterTimer, "the room refused entering it again")) return;
  if (m->state != JEX_XMPPMEMBERSHIP_Entering) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  // Marked dead before the timers stop and the registration goes, so that a late own presence no
  // longer counts as an entry.
  m->state = JEX_XMPPMEMBERSHIP_Dead;
  m->joinRequest = kJoinEnding;
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->enterTimer);
  JexTimerStop(&m->pingTimer);
  Unregister_(m);
  // Stays NONE when the presence has no error child; otherwise the first one decides.
  uint32_t condition = JEX_XMPPSTANZAERRORCONDITION_NONE;
  for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
    const JexXmppPresenceChildRecord* r = (const JexXmppPresenceChildRecord*)it->object;
    if (r == nullptr || r->kind != JEX_XMPPPRESENCECHILD_ERROR) continue;
    condition = ConditionOf_(&r->error);
    break;
  }
  ReportJoinFailure_(m, JoinFailure_(condition));
}

// Gives an empty string, not null, when a part is absent. The text belongs to the stanza and must
// not be kept beyond it.
const char* TextOf_(const JexSharedPtr* textLang) {
  const JexXmppTextLangElement* e = (const JexXmppTextLangElement*)textLang->object;
  const JexXmppTextLangContent* c =
      e != nullptr ? (const JexXmppTextLangContent*)e->content.object : nullptr;
  return c != nullptr ? JexStringGetCStr(&c->text) : "";
}

// ---- The table

bool Join_(JexRoomMembershipHandle* h, const void*) {
  // Starts a join. True means that the join presence went out; the outcome follows through
  // JoinResult.
  JexXmppMembership* m = Of(h);
  JexCriticalSectionEnter(&m->lock);
  // Refused without an attached listener, without a room JID, and while an earlier join is
  // pending, held or ending.
  if (m->listener == nullptr || m->joinRequest != kNoJoin || JexStringIsEmpty(&m->roomJid)) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  const int32_t st = m->state;
  // The states from Discovering to Idle are taken as a range, so their order in the enumeration
  // matters here. A room may thus be joined before the question about its name is answered.
  const bool joinable = st == JEX_XMPPMEMBERSHIP_New || (st >= JEX_XMPPMEMBERSHIP_Discovering &&
                                                         st <= JEX_XMPPMEMBERSHIP_Idle) ||
                        st == JEX_XMPPMEMBERSHIP_Dead;
  if (!joinable || !MakeOccupantJid_(m)) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  // Set before the presence is sent: the own presence completes a join just in Entering with the
  // join pending, and it may arrive before EnterRoom_ returns.
  m->state = JEX_XMPPMEMBERSHIP_Entering;
  m->joinRequest = kJoinPending;
  JexCriticalSectionLeave(&m->lock);
  // A dead membership was taken out of the service, so it is put back before the presence goes and
  // the room's answer comes. If that fails nothing was sent, and going back to Dead is enough.
  if (st == JEX_XMPPMEMBERSHIP_Dead && !Register_(m)) {
    JexCriticalSectionEnter(&m->lock);
    m->state = JEX_XMPPMEMBERSHIP_Dead;
    m->joinRequest = kNoJoin;
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  // Runs before the send, so that an answer arriving at once finds a started timer to stop in
  // Entered_.
  JexTimerStart(&m->enterTimer, m->enterPeriod);
  if (EnterRoom_(m)) return true;
  JexTimerStop(&m->enterTimer);
  JexCriticalSectionEnter(&m->lock);
  // Another thread may have moved the state on meanwhile, and what follows from that is its task;
  // the registration is undone just for an attempt still in Entering.
  const bool unregister = m->state == JEX_XMPPMEMBERSHIP_Entering;
  if (unregister) m->state = JEX_XMPPMEMBERSHIP_Dead;
  m->joinRequest = kNoJoin;
  JexCriticalSectionLeave(&m->lock);
  if (unregister) Unregister_(m);
  return false;
}

// Leave of a lost room (or one being entered again): ends at once, the
// unavailable presence sent as a courtesy. The lock is held on entry and
// released here.
bool LeaveLost_(JexXmppMembership* m) {
  // Does not pass through Leaving, since a lost room cannot be relied on to send the unavailable
  // presence back. If one still comes, it finds the state Dead and is ignored.
  m->state = JEX_XMPPMEMBERSHIP_Dead;
  m->joinRequest = kNoJoin;
  m->rejoining = false;
  JexString to;
  JexStringConstructDefault(&to, m->allocator);
  const bool copied = JexStringAssign(&to, &m->occupantJid) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->pingTimer);
  JexTimerStop(&m->enterTimer);
  JexXmppMembershipMediaOnLeave(m);
  // Neither a missing address nor a failed send stops the leave.
  if (copied) (void)SendMemberPresence_(m, JexStringGetCStr(&to), true, false, false, nullptr);
  JexStringDestruct(&to);
  Unregister_(m);
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "Lost room %s left", JexStringGetCStr(&m->roomJid));
  JexXmppMembershipChatOnEnded(m);
  // Told last, when timers, media, registration and chat are wound up, so that the listener hears
  // of a stay that has really ended.
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->Left != nullptr) (*l)->Left(l);
  });
  return true;
}

bool Leave_(JexRoomMembershipHandle* h) {
  JexXmppMembership* m = Of(h);
  JexCriticalSectionEnter(&m->lock);
  if (m->joinRequest == kJoined &&
      (m->state == JEX_XMPPMEMBERSHIP_Lost || (m->state == JEX_XMPPMEMBERSHIP_Entering && m->rejoining)))
    return LeaveLost_(m);
  const int32_t request = m->joinRequest;
  // There is something to leave after a pending or a finished join. A second call finds the state
  // Leaving and gives false.
  if ((request != kJoinPending && request != kJoined) ||
      (m->state != JEX_XMPPMEMBERSHIP_Entering && m->state != JEX_XMPPMEMBERSHIP_In)) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  m->state = JEX_XMPPMEMBERSHIP_Leaving;
  // Decides what the listener hears. A pending join becomes kJoinEnding and is told below as a
  // JoinResult of JEX_XMPPJOIN_Cancelled; a finished one becomes kLeavingJoined and is told as
  // Left once the room sends back the own unavailable presence.
  m->joinRequest = request == kJoinPending ? kJoinEnding : kLeavingJoined;
  JexString to;
  JexStringConstructDefault(&to, m->allocator);
  const bool copied = JexStringAssign(&to, &m->occupantJid) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  JexTimerStop(&m->pingTimer);
  JexXmppMembershipMediaOnLeave(m);
  if (request == kJoinPending) {
    JexTimerStop(&m->enterTimer);
    ReportJoinFailure_(m, JEX_XMPPJOIN_Cancelled);
  }
  const bool sent = copied &&
                    SendMemberPresence_(m, JexStringGetCStr(&to), true, false, false, nullptr);
  JexStringDestruct(&to);
  // No presence will come back to end the stay, so it ends here. Left is not called in this case;
  // the false result tells the caller.
  if (!sent) {
    JexCriticalSectionEnter(&m->lock);
    m->state = JEX_XMPPMEMBERSHIP_Dead;
    // A cancelled join was already cleared by ReportJoinFailure_, so just a finished one is left
    // to clear.
    if (m->joinRequest == kLeavingJoined) m->joinRequest = kNoJoin;
    JexCriticalSectionLeave(&m->lock);
    Unregister_(m);
  }
  JexXmppMembershipChatOnEnded(m);
  return sent;
}

// What SendToRoom_ sends: a groupchat message with the subject or the body
// and an active chat state, or an application message (a moderation
// request to the service: type normal, the request id as the stanza's id,
// the JSON body alone).
enum RoomText_ { kSubject_, kChat_, kApplication_ };

// A message to the room; only while in the room.
bool SendToRoom_(JexXmppMembership* m, const JexString* text, RoomText_ kind,
                 const JexString* id = nullptr) {
  // Gives false for null text, outside the room, and when building or sending fails. True says
  // that the connection took the message, not that the room passed it on.
  if (text == nullptr) return false;
  const bool subject = kind == kSubject_, application = kind == kApplication_;
  JexAllocator* a = m->allocator;
  JexString to;
  JexStringConstructDefault(&to, a);
  JexCriticalSectionEnter(&m->lock);
  // State and address are read in one go under the lock. The state may change before the message
  // is out; the room then answers with an error message, which JexXmppMembershipProcessMessage
  // handles.
  const bool in = m->state == JEX_XMPPMEMBERSHIP_In && JexStringAssign(&to, &m->roomJid) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  JexSharedPtr message, textLang, empty, item, state;
  // message exists only when this succeeds, which is why its destruction stays inside the block.
  bool ok = in && JexXmppMessageConstructDefault(&message, a) != nullptr;
  if (ok) {
    JexVector<JexSharedPtr> items;
    JexXmppMessageItemVectorConstructN(&items, 0, nullptr, a);
    ok = JexXmppMessageSetTo(&message, &to) != nullptr &&
         JexXmppMessageSetType(&message, application ? JEX_XMPPMESSAGEATTRSTYPE_Normal
                                                     : JEX_XMPPMESSAGEATTRSTYPE_Groupchat) !=
             nullptr &&
         (id == nullptr || JexStringIsEmpty(id) || JexXmppMessageSetId(&message, id) != nullptr) &&
         JexXmppTextLangConstruct(&textLang, text, a) != nullptr;
    if (ok) {
      ok = (subject ? JexXmppMessageItemConstructSubject(&item, &textLang, a)
                    : JexXmppMessageItemConstructBody(&item, &textLang, a)) != nullptr;
      if (ok) {
        ok = JexXmppMessageItemVectorPushBack(&items, &item);
        JexXmppMessageItemDestruct(&item);
      }
      JexXmppTextLangDestruct(&textLang);
    }
    // If the empty element cannot be made, the text still goes, without a chat state.
    if (ok && !application && JexXmppEmptyConstruct(&empty, a) != nullptr) {
      ok = JexXmppMessageItemConstructActive(&state, &empty, a) != nullptr;
      if (ok) {
        ok = JexXmppMessageItemVectorPushBack(&items, &state);
        JexXmppMessageItemDestruct(&state);
      }
      JexXmppEmptyDestruct(&empty);
    }
    ok = ok && JexXmppMessageSetItems(&message, &items) != nullptr &&
         JexXmppSignalingConnectionSendMessage(JexXmppServiceGetConnection(m->service), &message);
    JexXmppMessageItemVectorDestruct(&items);
    JexXmppMessageDestruct(&message);
  }
  JexStringDestruct(&to);
  return ok;
}

}  // namespace

bool JexXmppMembershipSendChatLine(JexXmppMembership* m, const JexString* text,
                                   const JexString* id) {
  // Goes straight to the room and fails unless the membership is in it; nothing is held here for
  // later.
  return SendToRoom_(m, text, kChat_, id);
}

namespace {

void* GetObject_(JexRoomMembershipHandle* h) {
  JexXmppMembership* m = Of(h);
  // The pointer leads into the membership and is valid just as long as it. Null says that no room
  // was named. JexXmppMembershipGetRoomJid gives a copy instead.
  return JexStringIsEmpty(&m->roomJid) ? nullptr : &m->roomJid;
}

// One table is shared by the memberships; a function finds its own through Of(h). Entries that
// neither this initialiser nor the two fill functions at its end set stay null.
const JexRoomMembership kTable = [] {
  JexRoomMembership t = {};
  t.AttachListener = [](JexRoomMembershipHandle* h, JexRoomMembershipListenerPtr* room) {
    JexXmppMembership* m = Of(h);
    JexCriticalSectionEnter(&m->lock);
    // The listener is not owned: it must live until Terminate clears the pointer. Join_ refuses to
    // run before it is set.
    m->listener = room;
    JexCriticalSectionLeave(&m->lock);
  };
  t.Join = &Join_;
  t.Leave = &Leave_;
  // Winds up in order: chat, timers and media end first, then the guard closes to further listener
  // calls, and the listener pointer goes last. The membership itself lives on until its last
  // reference is released.
  t.Terminate = [](JexRoomMembershipHandle* h) {
    JexXmppMembership* m = Of(h);
    JexXmppMembershipChatOnEnded(m);
    JexTimerStop(&m->pingTimer);
    JexTimerStop(&m->enterTimer);
    JexXmppMembershipMediaOnTerminate(m);
    JexCallbackGuardClose(&m->guard);
    // The room may go right after: nothing of it is kept (no callback of
    // another thread is inside the guard any more).
    JexCriticalSectionEnter(&m->lock);
    m->listener = nullptr;
    JexCriticalSectionLeave(&m->lock);
  };
  t.GetObject = &GetObject_;
  t.GetReflector = &JexXmppMembershipMediaGetReflector;
  t.StopMedia = &JexXmppMembershipMediaStop;
  // Starting media and what is forwarded to the media session and the
  // conference member (jexxmppmembershipmedia.cpp).
  t.StartMedia = &JexXmppMembershipMediaStart;
  t.SetLocalCapabilities = &JexXmppMembershipMediaSetLocalCapabilities;
  t.SendTransportInfo = &JexXmppMembershipMediaSendTransportInfo;
  t.SetMaxAudioSources = &JexXmppMembershipMediaSetMaxAudioSources;
  t.SetRoomOption = &JexXmppMembershipMediaSetRoomOption;
  t.SetLocalRendererMode = &JexXmppMembershipMediaSetLocalRendererMode;
  t.RemoteSourceShow = &JexXmppMembershipMediaShowSource;
  t.RemoteSourceHide = &JexXmppMembershipMediaHideSource;
  t.SetSubject = [](JexRoomMembershipHandle* h, const JexString* subject) {
    return SendToRoom_(Of(h), subject, kSubject_);
  };
  t.SendMessage = [](JexRoomMembershipHandle* h, const JexString* text) {
    return JexXmppMembershipChatSend(Of(h), text);
  };
  // Moderation requests go to the room itself, which answers them.
  t.SendAppMessage = [](JexRoomMembershipHandle* h, const JexString* requestId,
                        const JexString* payload) {
    return SendToRoom_(Of(h), payload, kApplication_, requestId);
  };
  t.SetDisplayName = [](JexRoomMembershipHandle* h, const JexString* name) {
    JexXmppMembership* m = Of(h);
    JexCriticalSectionEnter(&m->lock);
    // Taken until the first join makes the occupant JID. A later change is ignored, so a re-entry
    // sends the same name as the first entry did.
    if (JexStringIsEmpty(&m->occupantJid) && name != nullptr)
      JexStringAssign(&m->displayName, name);
    JexCriticalSectionLeave(&m->lock);
  };
  t.IsHistorySupported = [](JexRoomMembershipHandle* h) {
    JexXmppMembership* m = Of(h);
    return JexXmppServiceItemHasExtension(m->service, &m->chatService,
                                          JEX_XMPPSERVICEEXTENSION_History);
  };
  t.GetPresenter = [](JexRoomMembershipHandle*) -> void* { return nullptr; };
  t.StartRecording = [](JexRoomMembershipHandle*, const JexString*) { return true; };
  // Moderation and room messages.
  JexXmppMembershipModFillTable(&t);
  JexXmppMembershipMsgFillTable(&t);
  return t;
}();

void Destroy_(JexRefCount* ref) {
  // The cast needs ref to be the first member of JexXmppMembership.
  JexXmppMembership* m = reinterpret_cast<JexXmppMembership*>(ref);
  // Kept aside, as m cannot be read any more once its own memory is given back.
  JexAllocator* a = m->allocator;
  // The timers go first, as their callbacks use the parts destroyed below.
  JexTimerDestruct(&m->pingTimer);
  JexTimerDestruct(&m->enterTimer);
  JexXmppMembershipMediaDestruct(m);
  JexXmppMembershipModDestruct(m);
  JexCallbackGuardDestruct(&m->guard);
  JexXmppMembershipChatDestruct(m);
  // The occupants are freed by hand before the map that points to them goes.
  ClearRoster_(m);
  JexUnorderedMapStringDestruct(&m->roster);
  JexXmppServiceRelease(m->service);
  JexString* strings[] = {&m->reason,   &m->inviter,     &m->occupantJid, &m->roomName,
                          &m->roomJid,  &m->chatService, &m->nickname,    &m->displayName};
  for (JexString* s : strings) JexStringDestruct(s);
  JexCriticalSectionDestruct(&m->lock);
  JexAllocatorDeallocate(a, m, sizeof *m);
}

// Builds the parts in a fixed order; a failure jumps to the label that undoes those already built,
// in reverse. A new part needs its place in this order, its label and its line in Destroy_. On
// success the caller owns the one reference.
JexXmppMembership* Construct_(JexXmppService* service) {
  JexAllocator* a = service->allocator;
  JexXmppMembership* m = (JexXmppMembership*)JexAllocatorAllocate(a, sizeof(JexXmppMembership));
  if (m == nullptr) return nullptr;
  // Zeroing also sets the starting values: no listener, joinRequest at kNoJoin, no ping in flight
  // and entries at 0.
  memset(m, 0, sizeof *m);
  m->allocator = a;
  m->service = service;
  JexRefCountConstruct(&m->ref, &Destroy_);
  m->handle.refCount = &m->ref;
  m->handle.table = &kTable;
  JexString* strings[] = {&m->displayName, &m->nickname, &m->chatService, &m->roomJid,
                          &m->roomName,    &m->occupantJid, &m->inviter,  &m->reason};
  for (JexString* s : strings) JexStringConstructDefault(s, a);
  JexXmppMembershipChatConstruct(m);
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) goto noLock;
  if (JexUnorderedMapStringConstruct(&m->roster, &JexStringHash, kRosterBuckets, a, a) == nullptr)
    goto noRoster;
  if (JexCallbackGuardConstruct(&m->guard, 1, a) == nullptr) goto noGuard;
  if (JexTimerConstruct(&m->enterTimer, &OnEnterTimer_, m, service->timerManager) == nullptr)
    goto noEnterTimer;
  if (JexTimerConstruct(&m->pingTimer, &OnPingTimer_, m, service->timerManager) == nullptr)
    goto noPingTimer;
  if (!JexXmppMembershipMediaConstruct(m)) goto noMedia;
  if (!JexXmppMembershipModConstruct(m)) goto noMod;
  m->enterPeriod = JEX_XMPPMEMBERSHIP_ENTER_PERIOD;
  m->rejoining = false;
  // Taken after the last step that can fail, so that the labels below have no service reference to
  // give back.
  JexXmppServiceAddReference(service);
  return m;
noMod:
  JexXmppMembershipMediaDestruct(m);
noMedia:
  JexTimerDestruct(&m->pingTimer);
noPingTimer:
  JexTimerDestruct(&m->enterTimer);
noEnterTimer:
  JexCallbackGuardDestruct(&m->guard);
noGuard:
  JexUnorderedMapStringDestruct(&m->roster);
noRoster:
  JexCriticalSectionDestruct(&m->lock);
noLock:
  JexXmppMembershipChatDestruct(m);
  for (JexString* s : strings) JexStringDestruct(s);
  JexAllocatorDeallocate(a, m, sizeof *m);
  return nullptr;
}

// Takes the answer to the question JexXmppMembershipCreateByJid asks about the room: it keeps the
// room's name, moves the state on and reports an invitation that waited for this. An error or an
// unreadable answer gives no name but moves the state all the same.
void ProcessRoomDisco_(JexTransaction*, void* response, void* data) {
  JexXmppMembership* m = static_cast<JexXmppMembership*>(data);
  JexXmppIqAnswer answer;
  const char* name = nullptr;
  if (JexXmppIqAnswerRead(response, &answer) && answer.payload != nullptr &&
      answer.payload->kind == JEX_XMPPIQPAYLOAD_DISCOINFOQUERY) {
    const JexXmppDiscoInfoQueryElement* q =
        (const JexXmppDiscoInfoQueryElement*)answer.payload->discoInfoQuery.object;
    const JexXmppDiscoInfoQueryContent* c =
        q != nullptr ? (const JexXmppDiscoInfoQueryContent*)q->content.object : nullptr;
    for (const JexSharedPtr* it = c != nullptr ? c->identities.begin : nullptr;
         c != nullptr && it != c->identities.end; ++it) {
      const JexXmppDiscoInfoIdentityElement* e = (const JexXmppDiscoInfoIdentityElement*)it->object;
      const JexXmppDiscoInfoIdentityAttrs* at =
          e != nullptr ? (const JexXmppDiscoInfoIdentityAttrs*)e->attributes.object : nullptr;
      if (at == nullptr || (at->presence & JEX_XMPPDISCOINFOIDENTITYATTRIBUTES_NAME) == 0) continue;
      // A conference identity wins over others. With a first identity of another category named A
      // and then a conference one named B, name is first A, then B, and the walk ends; without the
      // second, A stays.
      if (name == nullptr || JexStringCompareCStr(&at->category, "conference") == 0)
        name = JexStringGetCStr(&at->name);
      if (JexStringCompareCStr(&at->category, "conference") == 0) break;
    }
  }
  JexCriticalSectionEnter(&m->lock);
  if (name != nullptr) {
    JexStringAssignCStr(&m->roomName, name);
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "Discovery for room %s: Name = {%s}",
                 JexStringGetCStr(&m->roomJid), name);
  }
  // An invitation that came while the room was asked about is told now.
  const bool invited = m->state == JEX_XMPPMEMBERSHIP_DiscoveringInvited;
  // A membership that started to join meanwhile has left both discovery states and is not moved
  // back.
  if (m->state == JEX_XMPPMEMBERSHIP_Discovering) m->state = JEX_XMPPMEMBERSHIP_Discovered;
  else if (invited) m->state = JEX_XMPPMEMBERSHIP_Idle;
  const bool mediated = m->mediated;
  JexCriticalSectionLeave(&m->lock);
  // Called with the lock left; the last argument is 1 for an invitation that came through the room
  // and 0 otherwise.
  if (invited) JexXmppServiceReportInvitation(m->service, &m->handle, mediated ? 1 : 0);
  Release_(m);
}

}  // namespace

extern "C" {

// Picks the wait until the next tick. Callers hold the lock, since it reads the state. A lost
// room, a re-entry and waiting chat lines outrank media, and media outranks the ordinary period.
JexTime JexXmppMembershipPingPeriod(const JexXmppMembership* m) {
  // Held chat lines waiting for the room's occupants are let go at a tick.
  if (m->state == JEX_XMPPMEMBERSHIP_Lost ||
      (m->state == JEX_XMPPMEMBERSHIP_Entering && m->rejoining) || m->chat.waiting)
    return JEX_XMPPMEMBERSHIP_LOST_PING_PERIOD;
  return m->media.wanted ? JEX_XMPPMEMBERSHIP_MEDIA_PING_PERIOD : JEX_XMPPMEMBERSHIP_PING_PERIOD;
}

// Starts the current wait anew when the period has become a special one, so that a change of state
// or media does not have to sit out a wait begun before it.
void JexXmppMembershipPingSooner(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const bool pinging = m->state == JEX_XMPPMEMBERSHIP_In || m->state == JEX_XMPPMEMBERSHIP_Lost;
  const JexTime period = JexXmppMembershipPingPeriod(m);
  JexCriticalSectionLeave(&m->lock);
  // With the ordinary period nothing is pressing, and the running timer is left alone; starting it
  // again would just put the next tick off.
  if (pinging && period != JEX_XMPPMEMBERSHIP_PING_PERIOD) JexTimerStart(&m->pingTimer, period);
}

// Tells which error conditions on a returned message mean that the room is lost. Unlike in
// ReadSelfPing_, service-unavailable counts whatever its type. The NONE condition, which
// JexXmppMembershipProcessMessage passes when nothing bounced, gives false.
bool JexXmppMembershipForgotten(uint32_t condition) {
  switch (condition) {
    case JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND:
    case JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE:
    case JEX_XMPPSTANZAERRORCONDITION_RECIPIENTUNAVAILABLE:
    case JEX_XMPPSTANZAERRORCONDITION_REMOTESERVERNOTFOUND:
    case JEX_XMPPSTANZAERRORCONDITION_REMOTESERVERTIMEOUT:
    case JEX_XMPPSTANZAERRORCONDITION_GONE:
    case JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE:
      return true;
    default:
      return false;
  }
}

// Moves a membership from In to Lost. Two signs of the same loss, such as a ping answer and a
// returned message, act once, as the second finds another state. The join stays kJoined and the
// roster is kept, so that Reconcile_ can compare it with what the room shows on re-entry.
void JexXmppMembershipLoseRoom(JexXmppMembership* m, const char* why) {
  JexCriticalSectionEnter(&m->lock);
  if (m->state != JEX_XMPPMEMBERSHIP_In) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  m->state = JEX_XMPPMEMBERSHIP_Lost;
  JexCriticalSectionLeave(&m->lock);
  JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                  "Room %s lost: %s; entered again once its service answers",
                  JexStringGetCStr(&m->roomJid), why);
  // Chat and media hear of the loss with the state already Lost. The timer follows, and its period
  // now is the one for a lost room.
  JexXmppMembershipChatOnLost(m);
  JexXmppMembershipMediaOnLost(m);
  JexXmppMembershipPingSooner(m);
}

// Enters a lost room again or, with fromIn, one that still counts as entered. It needs a join that
// had succeeded. True means that the presence went out: the own presence then completes the
// re-entry in Entered_, while a refusal or a timeout puts the room back to Lost through
// FailEnteringAgain_.
bool JexXmppMembershipEnterAgain(JexXmppMembership* m, bool fromIn) {
  JexCriticalSectionEnter(&m->lock);
  const int32_t st = m->state;
  if (m->joinRequest != kJoined ||
      !(st == JEX_XMPPMEMBERSHIP_Lost || (fromIn && st == JEX_XMPPMEMBERSHIP_In))) {
    JexCriticalSectionLeave(&m->lock);
    return false;
  }
  m->state = JEX_XMPPMEMBERSHIP_Entering;
  // Tells this Entering from a first join: the listener gets differences instead of a join result,
  // and a failure leads to Lost instead of Dead.
  m->rejoining = true;
  // Who is in is what the room shows this time.
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->roster);
       n != JexUnorderedMapStringEnd(&m->roster); n = JexUnorderedMapNextNode(n)) {
    // An occupant still unseen when the user is in again has left meanwhile, and Reconcile_
    // reports it as gone.
    static_cast<Occupant_*>(n->value)->seen = false;
    static_cast<Occupant_*>(n->value)->fresh = false;
  }
  // The shorter of the two periods is taken, so a small one set through
  // JexXmppMembershipSetEnterPeriod holds here too.
  const JexTime period = m->enterPeriod < JEX_XMPPMEMBERSHIP_REJOIN_PERIOD
                             ? m->enterPeriod
                             : JEX_XMPPMEMBERSHIP_REJOIN_PERIOD;
  JexCriticalSectionLeave(&m->lock);
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "Entering room %s again",
               JexStringGetCStr(&m->roomJid));
  JexTimerStart(&m->enterTimer, period);
  if (EnterRoom_(m)) return true;
  JexTimerStop(&m->enterTimer);
  JexCriticalSectionEnter(&m->lock);
  // Put back just while the attempt is still running, as another thread may have ended it or left
  // the room. In Lost the self-pings go on, and an answer can start the next attempt.
  if (m->state == JEX_XMPPMEMBERSHIP_Entering && m->rejoining) {
    m->state = JEX_XMPPMEMBERSHIP_Lost;
    m->rejoining = false;
  }
  JexCriticalSectionLeave(&m->lock);
  return false;
}

// Makes a membership in the state New for a room given by name, with the service's own chat
// service when none is given. Without a room name it is made but not registered; its room JID
// stays empty, so Join_ refuses it. The caller owns the returned reference.
JexRoomMembershipHandle* JexXmppMembershipCreateByName(JexXmppService* service,
                                                       const JexString* roomName,
                                                       const JexString* chatService) {
  if (service == nullptr) return nullptr;
  JexXmppMembership* m = Construct_(service);
  if (m == nullptr) return nullptr;
  const bool given = chatService != nullptr && !JexStringIsEmpty(chatService);
  bool ok = given ? JexStringAssign(&m->chatService, chatService) != nullptr
                  : JexXmppServiceGetChatService(service, &m->chatService);
  m->state = JEX_XMPPMEMBERSHIP_New;
  if (ok && roomName != nullptr && !JexStringIsEmpty(roomName)) {
    // A room name a with the chat service s gives a@s. It is normalised before Register_, so that
    // the registered JID is the one that later comparisons use.
    ok = JexStringAssign(&m->roomJid, roomName) != nullptr &&
         JexStringAppendCStr(&m->roomJid, "@") != nullptr &&
         JexStringAppend(&m->roomJid, &m->chatService) != nullptr && JexXmppJidNormalize(&m->roomJid);
    if (!ok)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Room name not usable: %s",
                    JexStringGetCStr(roomName));
    ok = ok && Register_(m);
  } else if (ok) {
    m->uniqueNames =
        JexXmppServiceItemHasExtension(service, &m->chatService, JEX_XMPPSERVICEEXTENSION_Unique);
  }
  if (!ok) {
    // Releasing the one reference runs Destroy_, which undoes the whole construction.
    Release_(m);
    return nullptr;
  }
  return &m->handle;
}

// Makes a membership for a room known by its address and asks the room about itself. The handle is
// returned without waiting for that answer, and the caller owns its reference.
JexRoomMembershipHandle* JexXmppMembershipCreateByJid(JexXmppService* service,
                                                      const JexString* roomJid) {
  if (service == nullptr || roomJid == nullptr) return nullptr;
  const char* text = JexStringGetCStr(roomJid);
  const char* at = strchr(text, '@');
  // Something must stand on both sides of the '@', and there must be no resource: a@s passes,
  // while a@, @s and a@s/n are refused.
  if (at == nullptr || at == text || at[1] == '\0' || strchr(text, '/') != nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Not a room address: %s", text);
    return nullptr;
  }
  JexXmppMembership* m = Construct_(service);
  if (m == nullptr) return nullptr;
  // The chat service is what follows the '@' of the normalised JID, so s for a@s.
  bool ok = JexStringAssign(&m->roomJid, roomJid) != nullptr && JexXmppJidNormalize(&m->roomJid) &&
            JexStringAssignCStr(&m->chatService, strchr(JexStringGetCStr(&m->roomJid), '@') + 1) != nullptr;
  if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Not a room address: %s", text);
  // Set before Register_ and the query, since an invitation or the answer may come as soon as
  // these are done, and both are handled by this state.
  m->state = JEX_XMPPMEMBERSHIP_Discovering;
  if (!ok || !Register_(m)) {
    Release_(m);
    return nullptr;
  }
  // The room's name and settings; the membership may join meanwhile.
  Ref query, payload;
  // JexXmppMembershipSendIq holds a reference until the answer comes, so the caller may release
  // the handle before that. A query that cannot be sent does not fail the creation; just the
  // room's name is missing then.
  const bool sent =
      JexXmppDiscoQueryConstructDefault(&query, m->allocator) != nullptr &&
      JexXmppIqPayloadConstructDiscoInfoQuery(&payload, &query, m->allocator) != nullptr &&
      JexXmppMembershipSendIq(m, JEX_XMPPIQATTRSTYPE_Get, JexStringGetCStr(&m->roomJid), &payload,
                              &ProcessRoomDisco_);
  if (!sent) {
    JexCriticalSectionEnter(&m->lock);
    // No answer will move the state on. An invitation is reported at once in Discovered but would
    // be held back in Discovering.
    m->state = JEX_XMPPMEMBERSHIP_Discovered;
    JexCriticalSectionLeave(&m->lock);
  }
  return &m->handle;
}

// Needs a handle, while JexXmppMembershipRelease also takes null and does nothing then.
void JexXmppMembershipAddReference(JexRoomMembershipHandle* membership) {
  JexRefCountAddRef(membership->refCount);
}

void JexXmppMembershipRelease(JexRoomMembershipHandle* membership) {
  if (membership != nullptr) JexRefCountRelease(membership->refCount);
}

int32_t JexXmppMembershipGetState(JexRoomMembershipHandle* membership) {
  JexXmppMembership* m = Of(membership);
  JexCriticalSectionEnter(&m->lock);
  // A snapshot: another thread may change the state as soon as the lock is left.
  const int32_t st = m->state;
  JexCriticalSectionLeave(&m->lock);
  return st;
}

void JexXmppMembershipSetEnterPeriod(JexRoomMembershipHandle* membership, JexTime period) {
  JexXmppMembership* m = Of(membership);
  JexCriticalSectionEnter(&m->lock);
  // Zero and negative periods are ignored. A new one counts from the next join or re-entry; a wait
  // already running keeps its own.
  if (period > 0) m->enterPeriod = period;
  JexCriticalSectionLeave(&m->lock);
}

bool JexXmppMembershipGetRoomJid(JexRoomMembershipHandle* membership, JexString* out) {
  JexXmppMembership* m = Of(membership);
  JexCriticalSectionEnter(&m->lock);
  const bool ok = JexStringAssign(out, &m->roomJid) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

namespace {
// Declared ahead, as its definition needs MucUserChoices_ further down.
bool AnnouncesConfigurationChange_(const JexSharedPtr* mucUser);
}  // namespace

// Entry point for a presence from the room. Errors go to ProcessErrorPresence_. For available and
// unavailable ones the children are collected first and handled afterwards through the MUC user
// element, so that their order in the stanza does not matter. A presence without a sender or of
// another type, such as a subscription request, is ignored.
void JexXmppMembershipProcessPresence(JexRoomMembershipHandle* membership,
                                      const JexSharedPtr* presence) {
  JexXmppMembership* m = Of(membership);
  const JexXmppPresenceElement* e = (const JexXmppPresenceElement*)presence->object;
  const JexXmppPresenceAttrs* at =
      e != nullptr ? (const JexXmppPresenceAttrs*)e->attributes.object : nullptr;
  if (at == nullptr || (at->presence & JEX_XMPPPRESENCEATTRIBUTES_FROM) == 0) return;
  const bool typed = (at->presence & JEX_XMPPPRESENCEATTRIBUTES_TYPE) != 0;
  if (typed && at->type == JEX_XMPPPRESENCEATTRSTYPE_Error) {
    ProcessErrorPresence_(m, e);
    return;
  }
  // A presence with no type at all is how XMPP says available.
  const bool available = !typed;
  if (typed && at->type != JEX_XMPPPRESENCEATTRSTYPE_Unavailable) return;
  // These pointers lead into the stanza, so they are valid during this call and no longer.
  const char* show = nullptr;
  const char* status = nullptr;
  const JexSharedPtr* mucUser = nullptr;
  const char* name = nullptr;
  for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
    const JexXmppPresenceChildRecord* r = (const JexXmppPresenceChildRecord*)it->object;
    if (r == nullptr) continue;
    if (r->kind == JEX_XMPPPRESENCECHILD_SHOW) show = JexStringGetCStr(&r->show);
    if (r->kind == JEX_XMPPPRESENCECHILD_STATUS) status = TextOf_(&r->status);
    // The first MUC user element counts, while of several show, status or name values the last one
    // does.
    if (r->kind == JEX_XMPPPRESENCECHILD_MUCUSER && mucUser == nullptr) mucUser = &r->mucUser;
    if (r->kind == JEX_XMPPPRESENCECHILD_PROPS) {
      const JexComponentPropertiesElement* pe = (const JexComponentPropertiesElement*)r->props.object;
      const JexComponentPropertiesContent* pc =
          pe != nullptr ? (const JexComponentPropertiesContent*)pe->content.object : nullptr;
      if (pc != nullptr && (pc->presence & JEX_COMPONENTPROPERTIESCONTENT_NAME) != 0)
        name = JexStringGetCStr(&pc->name);
    }
    if (r->kind == JEX_XMPPPRESENCECHILD_PIN)
      JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Unexpected Pin or Lock Message Recieved.");
  }
  if (mucUser != nullptr)
    JexXmppMembershipProcessMucUserPresence(m, &at->from, mucUser, available, show, status, name);
  // Some services announce a configuration change (status 104) in a
  // presence rather than a message. Taken only from the room itself or in
  // the user's own presence, which the room writes: an occupant's presence
  // could otherwise make every occupant read the configuration again.
  if (mucUser != nullptr && available && AnnouncesConfigurationChange_(mucUser)) {
    JexCriticalSectionEnter(&m->lock);
    const bool fromRoom =
        JexStringEqual(&at->from, &m->roomJid) || JexStringEqual(&at->from, &m->occupantJid);
    // Read after the items were handled, so a presence that has just let the user in already finds
    // the state In.
    const bool in = m->state == JEX_XMPPMEMBERSHIP_In;
    JexCriticalSectionLeave(&m->lock);
    if (!fromRoom)
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Configuration change from %s dropped: only the room %s tells it",
                      JexStringGetCStr(&at->from), JexStringGetCStr(&m->roomJid));
    else if (in && !JexXmppMembershipReadConfiguration(m))
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Configuration of room %s not asked for",
                    JexStringGetCStr(&m->roomJid));
  }
}

// Hands each item on with the values collected from the whole presence. Status elements are passed
// over without a log line, as JexXmppMembershipProcessPresence looks at them itself.
void JexXmppMembershipProcessMucUserPresence(JexXmppMembership* m, const JexString* from,
                                             const JexSharedPtr* mucUser, bool available,
                                             const char* show, const char* status,
                                             const char* displayName) {
  const JexXmppMucUserElementElement* x = (const JexXmppMucUserElementElement*)mucUser->object;
  if (x == nullptr) return;
  for (const JexSharedPtr* it = x->items.begin; it != x->items.end; ++it) {
    const JexXmppMucUserElementElementChoiceRecord* r =
        (const JexXmppMucUserElementElementChoiceRecord*)it->object;
    if (r == nullptr) continue;
    if (r->kind == JEX_XMPPMUCUSERELEMENTELEMENTCHOICE_ITEM)
      JexXmppMembershipProcessMucUserItem(m, from, &r->item, available, show, status, displayName);
    else if (r->kind != JEX_XMPPMUCUSERELEMENTELEMENTCHOICE_STATUS)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unexpected mucUserPresence messasge");
  }
}

// Takes in one item of an available or unavailable presence. Sent from the user's own occupant
// JID, it decides on entry, leaving and removal; from another, it adds, updates or removes an
// occupant of the roster. Decisions are made under the lock, and the lock is left before the
// listener is called, by Entered_ in the case of an entry.
void JexXmppMembershipProcessMucUserItem(JexXmppMembership* m, const JexString* from,
                                         const JexSharedPtr* item, bool available,
                                         const char* show, const char* status,
                                         const char* displayName) {
  const JexXmppMucUserItemElement* ie = (const JexXmppMucUserItemElement*)item->object;
  const JexXmppMucUserItemAttrs* ia =
      ie != nullptr ? (const JexXmppMucUserItemAttrs*)ie->attributes.object : nullptr;
  const bool hasReal = ia != nullptr && (ia->presence & JEX_XMPPMUCUSERITEMATTRIBUTES_JID) != 0;
  char line[256];
  // snprintf gives the length it wanted, not the one it wrote. With a 300-character address used
  // is above 256, and the checks below then append nothing; without them sizeof line - used would
  // wrap to a huge size.
  int used = snprintf(line, sizeof line, "%s has %s room.",
                      hasReal ? JexStringGetCStr(&ia->jid) : JexStringGetCStr(from),
                      available ? "entered" : "exited");
  if (ia != nullptr && used > 0 && (size_t)used < sizeof line &&
      (ia->presence & JEX_XMPPMUCUSERITEMATTRIBUTES_AFFILIATION) != 0)
    used += snprintf(line + used, sizeof line - used, " Affiliation: %s.",
                     JexXmppMucUserItemAttrsAffiliationToString(ia->affiliation));
  if (ia != nullptr && used > 0 && (size_t)used < sizeof line &&
      (ia->presence & JEX_XMPPMUCUSERITEMATTRIBUTES_ROLE) != 0)
    snprintf(line + used, sizeof line - used, " Role: %s.",
             JexXmppMucUserItemAttrsRoleToString(ia->role));
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s", line);

  JexCriticalSectionEnter(&m->lock);
  // A room sends an occupant's own presence back to it, and in MUC that is the sign that the user
  // is in.
  if (JexStringEqual(from, &m->occupantJid)) {
    if (available) {
      // Completes a first join or a re-entry. A join that has timed out has left this state, so an
      // own presence that comes too late opens nothing.
      if (m->state == JEX_XMPPMEMBERSHIP_Entering &&
          (m->joinRequest == kJoinPending || m->rejoining)) {
        const bool again = m->rejoining;
        m->state = JEX_XMPPMEMBERSHIP_In;
        m->pingAnswered = true;
        // A self-ping sent while entering may have reached the host before
        // it let the user in: its answer says nothing of the room now.
        ++m->entries;
        Entered_(m, again);  // leaves the lock
        return;
      }
      // An own presence that completes no entry still shows that the room knows the user, so it
      // counts like a ping answer.
      m->pingAnswered = true;
      JexCriticalSectionLeave(&m->lock);
      return;
    }
    const int32_t st = m->state;
    const int32_t request = m->joinRequest;
    // In a lost, re-entered or dead membership an own unavailable presence ends nothing, as it may
    // belong to the stay before.
    if (st != JEX_XMPPMEMBERSHIP_Leaving && st != JEX_XMPPMEMBERSHIP_In) {
      JexCriticalSectionLeave(&m->lock);
      return;
    }
    m->state = JEX_XMPPMEMBERSHIP_Dead;
    m->joinRequest = kNoJoin;
    // Emptied without a report for each occupant, since the listener is told that the whole stay
    // is over.
    ClearRoster_(m);
    JexCriticalSectionLeave(&m->lock);
    JexTimerStop(&m->pingTimer);
    Unregister_(m);
    // Unasked for, the presence means that the room put the user out, and Removed is told. After
    // Leave_ it confirms the leave, and Left is told unless that leave cancelled a pending join,
    // which was reported already.
    if (st == JEX_XMPPMEMBERSHIP_In) {
      JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
        if ((*l)->Removed != nullptr) (*l)->Removed(l, 2);
      });
    } else if (request == kLeavingJoined) {
      JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
        if ((*l)->Left != nullptr) (*l)->Left(l);
      });
    }
    return;
  }
  // Another occupant.
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&m->roster, from);
  // known points at an entry of the roster, so it may be used while the lock is held or once its
  // node is erased.
  Occupant_* known = n != JexUnorderedMapStringEnd(&m->roster) ? static_cast<Occupant_*>(n->value)
                                                                : nullptr;
  const bool in = m->state == JEX_XMPPMEMBERSHIP_In;
  if (!available) {
    // An occupant that was never kept has nothing to report or to free.
    if (known == nullptr) {
      JexCriticalSectionLeave(&m->lock);
      return;
    }
    // While the room is entered again its roster was reported already.
    const bool told = in || (m->state == JEX_XMPPMEMBERSHIP_Entering && m->rejoining && !known->fresh);
    // Once erased under the lock, the occupant belongs to this call alone and can be reported and
    // freed after the lock is left. One who goes during a first join goes silently, as the
    // listener gets its first member list in Entered_.
    JexUnorderedMapStringEraseNode(&m->roster, n);
    JexCriticalSectionLeave(&m->lock);
    if (told) ReportOccupant_(m, known, false);
    FreeOccupant_(m, known);
    return;
  }
  if (known != nullptr) {
    // Keeps Reconcile_ from taking the occupant for one who left while the room was lost.
    known->seen = true;
    if (hasReal) {
      JexStringAssign(&known->realJid, &ia->jid);
      JexStringAssign(&known->realBare, &ia->jid);
      JexXmppJidToBare(&known->realBare);
    }
    JexString id;
    JexStringConstructDefault(&id, m->allocator);
    JexStringAssign(&id, from);
    JexCriticalSectionLeave(&m->lock);
    if (in) {
      JexXmppPresenceShow sh;
      // The value 4 is passed both without a show element and with one that
      // JexXmppPresenceShowFromString does not know.
      const int32_t state = show == nullptr                            ? 4
                            : JexXmppPresenceShowFromString(show, &sh) ? JexXmppPresenceStateFromShow(sh)
                                                                       : 4;
      (void)status;
      JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
        if ((*l)->ParticipantEvent != nullptr) (*l)->ParticipantEvent(l, &id, state);
      });
    }
    JexStringDestruct(&id);
    return;
  }
  Occupant_* o = (Occupant_*)JexAllocatorAllocate(m->allocator, sizeof(Occupant_));
  bool ok = o != nullptr;
  if (ok) {
    o->seen = true;
    // Shown while the room is entered again: reported once it is in.
    o->fresh = m->state == JEX_XMPPMEMBERSHIP_Entering && m->rejoining;
    // The four strings are constructed before the first assignment, so that FreeOccupant_ can
    // destruct them whichever step fails.
    JexStringConstructDefault(&o->jid, m->allocator);
    JexStringConstructDefault(&o->realJid, m->allocator);
    JexStringConstructDefault(&o->realBare, m->allocator);
    JexStringConstructDefault(&o->name, m->allocator);
    ok = JexStringAssign(&o->jid, from) != nullptr &&
         (displayName == nullptr || JexStringAssignCStr(&o->name, displayName) != nullptr);
    if (ok && hasReal) {
      ok = JexStringAssign(&o->realJid, &ia->jid) != nullptr &&
           JexStringAssign(&o->realBare, &ia->jid) != nullptr;
      // An empty bare JID reads like a hidden address, so BuildMember_ looks up no contact by a
      // broken one.
      if (ok && !JexXmppJidToBare(&o->realBare)) JexStringAssignCStr(&o->realBare, "");
    }
    if (ok && JexStringIsEmpty(&o->name)) {
      // The nickname stands for a name the occupant did not give.
      const char* slash = strchr(JexStringGetCStr(from), '/');
      // For a sender of a@s/abc the name becomes abc; without a slash it stays empty.
      ok = JexStringAssignCStr(&o->name, slash != nullptr ? slash + 1 : "") != nullptr;
    }
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
    JexVoidPtr value = o;
    if (ok) JexUnorderedMapStringInsert(&r, &m->roster, &o->jid, &value);
    // Once inserted, o belongs to the roster. If the insertion fails or finds the key taken, o is
    // still owned here and is freed.
    ok = ok && r.node != nullptr && r.inserted;
    if (!ok) FreeOccupant_(m, o);
  }
  if (!ok) {
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Occupant %s not kept: out of memory",
                  JexStringGetCStr(from));
    return;
  }
  // Reported from a copy: the roster may change once the lock is left.
  Occupant_ copy;
  // Just the strings are copied: seen and fresh stay unset, and ReportOccupant_ does not read
  // them.
  JexStringConstructCopy(&copy.jid, &o->jid);
  JexStringConstructCopy(&copy.realJid, &o->realJid);
  JexStringConstructCopy(&copy.realBare, &o->realBare);
  JexStringConstructCopy(&copy.name, &o->name);
  JexCriticalSectionLeave(&m->lock);
  // Before the entry nothing is told: Entered_ gives the whole roster after a first join, and
  // Reconcile_ picks out the fresh occupants after a re-entry.
  if (in) ReportOccupant_(m, &copy, true);
  // Held chat lines may be waiting for an occupant, so the chat part hears of this one once the
  // listener knows it.
  if (in) JexXmppMembershipChatOnOccupant(m);
  JexStringDestruct(&copy.name);
  JexStringDestruct(&copy.realBare);
  JexStringDestruct(&copy.realJid);
  JexStringDestruct(&copy.jid);
}

namespace {

typedef JexXmppMucUserElementElementChoiceRecord MucUserChoice_;

// The items of one kind (JEX_XMPPMUCUSERELEMENTELEMENTCHOICE_*) of a MUC
// user element, in order.
struct MucUserChoices_ {
  // Moves on with each Next, so one object makes one pass. The list is borrowed from the element,
  // which must outlive this.
  const JexSharedPtr* at = nullptr;
  const JexSharedPtr* end = nullptr;
  uint32_t kind;
  MucUserChoices_(const JexSharedPtr* mucUser, uint32_t k) : kind(k) {
    const JexXmppMucUserElementElement* x = (const JexXmppMucUserElementElement*)mucUser->object;
    // Without the element both pointers stay null, and Next gives null at once.
    if (x != nullptr) {
      at = x->items.begin;
      end = x->items.end;
    }
  }
  // The next item of the kind, or null past the last.
  const MucUserChoice_* Next() {
    while (at != end) {
      // at moves before the test, so an empty entry or one of another kind is stepped over and not
      // met again.
      const MucUserChoice_* cr = (const MucUserChoice_*)(at++)->object;
      if (cr != nullptr && cr->kind == kind) return cr;
    }
    return nullptr;
  }
};

// Status 104: the room's configuration changed.
bool AnnouncesConfigurationChange_(const JexSharedPtr* mucUser) {
  MucUserChoices_ statuses(mucUser, JEX_XMPPMUCUSERELEMENTELEMENTCHOICE_STATUS);
  for (const MucUserChoice_* cr = statuses.Next(); cr != nullptr; cr = statuses.Next()) {
    const JexXmppMucUserStatusElement* se = (const JexXmppMucUserStatusElement*)cr->status.object;
    const JexXmppMucUserStatusAttrs* sa =
        se != nullptr ? (const JexXmppMucUserStatusAttrs*)se->attributes.object : nullptr;
    if (sa != nullptr && sa->code == 104) return true;
  }
  return false;
}

}  // namespace

// Takes in the invitations of a message and gives true when the caller should report one now. In
// Discovering the report waits for ProcessRoomDisco_, which may learn the room's name first; in
// Discovered or Idle it is due at once. In other states, including that of a second invitation
// while the first still waits, nothing more than the inviter and the mediated mark changes.
bool JexXmppMembershipProcessMucUserMessage(JexXmppMembership* m, const JexSharedPtr* mucUser) {
  bool report = false;
  MucUserChoices_ invites(mucUser, JEX_XMPPMUCUSERELEMENTELEMENTCHOICE_INVITE);
  for (const MucUserChoice_* cr = invites.Next(); cr != nullptr; cr = invites.Next()) {
    const JexXmppMucUserInviteElement* ie = (const JexXmppMucUserInviteElement*)cr->invite.object;
    const JexXmppMucUserInviteAttrs* ia =
        ie != nullptr ? (const JexXmppMucUserInviteAttrs*)ie->attributes.object : nullptr;
    JexCriticalSectionEnter(&m->lock);
    if (ia != nullptr && (ia->presence & JEX_XMPPMUCUSERINVITEATTRIBUTES_FROM) != 0) {
      // A decline goes back to the inviter through the room. A room that
      // hides its occupants' addresses names the inviter by its occupant
      // address, which must stay whole: its bare form is the room itself,
      // which routes the decline to no one.
      JexStringAssign(&m->inviter, &ia->from);
      JexXmppJidToBare(&m->inviter);
      // An inviter a@s/x is kept as a@s. When room r@t names its occupant r@t/n, the bare form
      // equals the room JID, so the whole r@t/n is put back.
      if (JexStringEqual(&m->inviter, &m->roomJid)) JexStringAssign(&m->inviter, &ia->from);
    }
    m->mediated = true;
    if (m->state == JEX_XMPPMEMBERSHIP_Discovering) {
      m->state = JEX_XMPPMEMBERSHIP_DiscoveringInvited;
    } else if (m->state == JEX_XMPPMEMBERSHIP_Discovered || m->state == JEX_XMPPMEMBERSHIP_Idle) {
      m->state = JEX_XMPPMEMBERSHIP_Idle;
      report = true;
    } else {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Invite recieved, taking no action on it");
    }
    JexCriticalSectionLeave(&m->lock);
  }
  return report;
}

// Handles the room's notice that it was locked or unlocked and passes it to the listener as
// Event3. It is dropped with a log line when it comes from another sender, when no listener is
// attached or when it has no status.
void JexXmppMembershipProcessMucAdminQuery(JexXmppMembership* m, const JexString* from,
                                           const JexSharedPtr* query) {
  // Room commands count only from the room itself: an occupant (a resource
  // of the room JID) cannot lock the room for the others.
  JexCriticalSectionEnter(&m->lock);
  const bool fromRoom = JexStringEqual(from, &m->roomJid);
  const bool listening = m->listener != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (!fromRoom) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Room command from %s dropped: only the room %s gives them",
                    JexStringGetCStr(from), JexStringGetCStr(&m->roomJid));
    return;
  }
  const JexXmppMucAdminQueryChoiceRecord* choice =
      JexXmppMembershipAdminChoice(query, JEX_XMPPMUCADMINQUERYCHOICE_LOCK);
  const JexXmppMucAdminLockElement* lock =
      choice != nullptr ? (const JexXmppMucAdminLockElement*)choice->lock.object : nullptr;
  const JexXmppMucAdminLockAttrs* la =
      lock != nullptr ? (const JexXmppMucAdminLockAttrs*)lock->attributes.object : nullptr;
  const JexXmppMucAdminLockContent* lc =
      lock != nullptr ? (const JexXmppMucAdminLockContent*)lock->content.object : nullptr;
  if (!listening) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Failed processing Room Lock Notify for room: %s, reason: Room not constructed "
                  "(new room)",
                  JexStringGetCStr(&m->roomJid));
    return;
  }
  if (la == nullptr || (la->presence & JEX_XMPPMUCADMINLOCKATTRIBUTES_STATUS) == 0) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Failed processing Room Lock Notify for room: %s, reason: Badly formed message",
                  JexStringGetCStr(&m->roomJid));
    return;
  }
  // Already locked counts as locked, and each other status gives 0. A missing sequence is passed
  // as 0 below.
  const uint8_t locked = la->status == JEX_XMPPMUCADMINLOCKATTRSSTATUS_Locked ||
                         la->status == JEX_XMPPMUCADMINLOCKATTRSSTATUS_AlreadyLocked;
  const int32_t sequence =
      lc != nullptr && (lc->presence & JEX_XMPPMUCADMINLOCKCONTENT_SEQUENCE) != 0 ? (int32_t)lc->sequence : 0;
  JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->Event3 != nullptr) (*l)->Event3(l, locked, sequence);
  });
}

// Entry point for a message that concerns the room. One pass over the items handles the admin and
// owner queries and collects the rest; what concerns the message as a whole follows the loop, so
// an invitation is reported once however many the message holds. Bounces and configuration notices
// are first checked against the sender.
void JexXmppMembershipProcessMessage(JexRoomMembershipHandle* membership,
                                     const JexSharedPtr* message) {
  JexXmppMembership* m = Of(membership);
  const JexXmppMessageElement* e = (const JexXmppMessageElement*)message->object;
  const JexXmppMessageAttrs* at =
      e != nullptr ? (const JexXmppMessageAttrs*)e->attributes.object : nullptr;
  if (at == nullptr) return;
  bool invited = false;
  bool configured = false;
  uint32_t bounced = JEX_XMPPSTANZAERRORCONDITION_NONE;
  for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
    const JexXmppMessageItemRecord* r = (const JexXmppMessageItemRecord*)it->object;
    if (r == nullptr) continue;
    if (r->kind == JEX_XMPPMESSAGEITEM_ERROR && at->type == JEX_XMPPMESSAGEATTRSTYPE_Error)
      bounced = ConditionOf_(&r->error);
    if (r->kind == JEX_XMPPMESSAGEITEM_MUCUSER) {
      // The call stands before the ||, so that it runs for each element even when an earlier one
      // has already set the flag.
      invited = JexXmppMembershipProcessMucUserMessage(m, &r->mucUser) || invited;
      configured = AnnouncesConfigurationChange_(&r->mucUser) || configured;
    }
    if (r->kind == JEX_XMPPMESSAGEITEM_MUCADMINQUERY)
      JexXmppMembershipProcessMucAdminQuery(m, &at->from, &r->mucAdminQuery);
    if (r->kind == JEX_XMPPMESSAGEITEM_MUCOWNERQUERY)
      JexXmppMembershipProcessMucOwnerQuery(m, &at->from, &r->mucOwnerQuery);
  }
  if (invited) JexXmppServiceReportInvitation(m->service, membership, 1);
  // A chat line of the user's that the room sent back is held for the
  // room's return, whatever the reason.
  if ((at->presence & JEX_XMPPMESSAGEATTRIBUTES_TYPE) != 0 &&
      at->type == JEX_XMPPMESSAGEATTRSTYPE_Error &&
      (at->presence & JEX_XMPPMESSAGEATTRIBUTES_ID) != 0) {
    JexCriticalSectionEnter(&m->lock);
    // Compared with the bare room JID: an error from a single occupant's address does not count as
    // the room's.
    const bool fromRoom = JexStringEqual(&at->from, &m->roomJid);
    JexCriticalSectionLeave(&m->lock);
    // Comes before the loss is declared below, so the chat part knows of the returned line by the
    // time JexXmppMembershipChatOnLost runs.
    if (fromRoom) JexXmppMembershipChatBounced(m, &at->id);
  }
  // A message to the room that comes back because its service is gone (or
  // knows the user no more) tells that the room is lost.
  if (JexXmppMembershipForgotten(bounced)) {
    JexCriticalSectionEnter(&m->lock);
    const bool fromRoom = JexStringEqual(&at->from, &m->roomJid);
    JexCriticalSectionLeave(&m->lock);
    // Acts in the state In alone, so a bounce that arrives during a re-entry changes nothing.
    if (fromRoom) JexXmppMembershipLoseRoom(m, "a message to it came back");
  }
  // Only the room itself tells of a change, and only to its occupants.
  if (configured) {
    JexCriticalSectionEnter(&m->lock);
    const bool fromRoom = JexStringEqual(&at->from, &m->roomJid);
    const bool in = m->state == JEX_XMPPMEMBERSHIP_In;
    JexCriticalSectionLeave(&m->lock);
    if (!fromRoom)
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Configuration change from %s dropped: only the room %s tells it",
                      JexStringGetCStr(&at->from), JexStringGetCStr(&m->roomJid));
    else if (in && !JexXmppMembershipReadConfiguration(m))
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Configuration of room %s not asked for",
                    JexStringGetCStr(&m->roomJid));
  }
  // Reached by each message that has attributes, including errors and those already handled above.
  JexXmppMembershipMsgDispatch(m, message);
}

// ---- Occupants for moderation and room messages

bool JexXmppMembershipFindOccupant(JexXmppMembership* m, const JexString* occupantJid,
                                   JexString* out) {
  // Gives the bare real JID from the roster, which is empty, still with true, when the room hides
  // it. An unknown occupant and a failed copy give false. The user's own occupant JID is unknown
  // here too, as it is not kept in the roster.
  JexCriticalSectionEnter(&m->lock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n =
      JexUnorderedMapStringFind(&m->roster, occupantJid);
  const bool found =
      n != JexUnorderedMapStringEnd(&m->roster) &&
      JexStringAssign(out, &static_cast<const Occupant_*>(n->value)->realBare) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return found;
}

}  // extern "C"

// Sends a request on behalf of the membership. With onAnswer a reference is held for the
// transaction, and the callback must release it, as OnPingAnswer_ and ProcessRoomDisco_ do.
// Without onAnswer none is taken, and no data is passed along.
bool JexXmppMembershipSendIq(JexXmppMembership* m, JexXmppIqAttrsType type, const char* to,
                             const JexSharedPtr* payload, JexRemoteEntityCallback onAnswer) {
  // Taken before the send, since the callback may run on another thread and release it before the
  // send returns.
  if (onAnswer != nullptr) AddRef_(m);
  if (JexXmppSignalingConnectionSendIqPayload(JexXmppServiceGetConnection(m->service), type, to,
                                              payload, onAnswer,
                                              onAnswer != nullptr ? m : nullptr) != nullptr)
    return true;
  // No callback will run for a request that was not sent, so its reference is given back here.
  if (onAnswer != nullptr) Release_(m);
  return false;
}
