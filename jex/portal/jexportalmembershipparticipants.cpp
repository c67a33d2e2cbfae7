// The portal membership's participants: the conference data's participant
// list (who is in the conference, with user id, client type and clearance)
// and the CMCP roster (the router's view, one entry per endpoint with its
// media sources) joined in one map keyed by participant id, and turned into
// the room's ParticipantsChanged, ConferenceNotification (the roster) and
// SelectedParticipants events. Roster entries and selections that arrive
// before the participant they name are kept and replayed after the next
// participant list that brings it. Text messages of the conference client
// become chat messages.
//
// Every map change happens under the membership lock; the room is told after
// the lock is left.
#include <inttypes.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalservice.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/utils/jexutf.h"

extern "C" {
// The member's whole roster (its roster-set callback): every member matched
// as an added one; a member whose participant is unknown is kept for the
// next participant list; ParticipantsChanged and the roster with the
// matched ones, when there are any.
void JexPortalMembershipApplyFullRoster(JexPortalMembership* m,
                                        const JexVector<JexRosterMember>* roster);
}

namespace {

// The category is looked up by name (under the log's lock, comparing names)
// once per call into the merge, roster and leave paths, not for each of
// their lines: a roster of a thousand has lines (most of them not written)
// for every member. Elsewhere each line looks it up.
thread_local JexLogCategory t_partLog = JEX_LOGCATEGORY_INVALID;
thread_local int t_partLogDepth = 0;

class PartLogScope_ {
 public:
  PartLogScope_() {
    if (t_partLogDepth++ == 0) t_partLog = JexPortalMembershipGetLogCategory();
  }
  ~PartLogScope_() { --t_partLogDepth; }
  PartLogScope_(const PartLogScope_&) = delete;
  PartLogScope_& operator=(const PartLogScope_&) = delete;
};

JexLogCategory PartLog_() {
  return t_partLogDepth > 0 ? t_partLog : JexPortalMembershipGetLogCategory();
}

const char* TrueFalse_(bool b) { return b ? "True" : "False"; }
const char* TRUEFALSE_(const bool* b) { return b == nullptr ? "NULL" : (*b ? "TRUE" : "FALSE"); }
const char* TextOr_(const JexString* s, const char* absent) {
  return s == nullptr ? absent : JexStringGetCStr(s);
}

JexPortalMembership* PartOfMemberListener_(JexCmcpMemberListener* l) {
  return reinterpret_cast<JexPortalMembership*>(reinterpret_cast<char*>(l) -
                                                offsetof(JexPortalMembership, memberListener));
}

JexPortalSessionImpl* PartSession_(JexPortalMembership* m) {
  JexPortalSession* s = JexPortalServiceGetSession(m->service);
  return s != nullptr ? *s : nullptr;
}

// The room's listener, read under the lock.
JexRoomMembershipListenerPtr* PartListener_(JexPortalMembership* m) {
  return JexPortalMembershipListener_(m);
}

const char* ItemTypeName_(JexCsConfDataParserItemType t) {
  switch (t) {
    case JEX_CSCONFDATAPARSERITEMTYPE_Add: return "Add";
    case JEX_CSCONFDATAPARSERITEMTYPE_Remove: return "Remove";
    case JEX_CSCONFDATAPARSERITEMTYPE_Change: return "Change";
    case JEX_CSCONFDATAPARSERITEMTYPE_Other: return "Other";
    default: return "UNKNOWN Item Type";
  }
}
const char* ClientTypeName_(const JexCsConfDataClientType* t) {
  static const char* const kNames[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
  if (t == nullptr) return "NULL";
  return *t >= 0 && *t <= 4 ? kNames[*t] : "NULL";
}
const char* ClearanceName_(const JexCsConfDataClearance* c) {
  static const char* const kNames[] = {"None", "Owner", "Admin", "Moderator", "Operator"};
  if (c == nullptr) return "NULL";
  return *c >= 0 && *c <= 4 ? kNames[*c] : "NULL";
}
const char* JobName_(const JexCsConfDataJob* j) {
  if (j == nullptr) return "NULL";
  return *j == JEX_CSCONFDATA_JOB_LECTURER ? "Lecturer" : "None";
}
const char* RosterKindName_(int32_t kind) {
  switch (kind) {
    case 1: return "Recorder";
    case 2: return "Legacy";
    case 3: return "Gateway";
    case 4: return "Bot";
    default: return "None";
  }
}

// The participant whose router URI is uri (under the lock), or null.
JexPortalParticipant* FindByUri_(JexPortalMembership* m, const JexString* uri) {
  for (auto* n = JexUnorderedMapStringBegin(&m->participants);
       n != JexUnorderedMapStringEnd(&m->participants); n = JexUnorderedMapNextNode(n)) {
    auto* p = static_cast<JexPortalParticipant*>(n->value);
    if (JexStringEqual(&p->uri, uri)) return p;
  }
  return nullptr;
}
JexPortalParticipant* FindByUriCStr_(JexPortalMembership* m, const char* uri) {
  JexString s;
  JexStringWrapCStrLen(&s, uri, strlen(uri), m->allocator);
  return FindByUri_(m, &s);
}

// The participants by router URI for one roster pass (under the lock): a
// roster of many members is matched through it instead of a scan of the map
// per member. The first record of a URI wins, as in the scan. One array,
// probed in order from the URI's hash: a pass costs one allocation, not one
// per participant.
struct UriIndex_ {
  struct Slot {
    uint64_t hash;
    JexPortalParticipant* p;  // null: never used; kForgotten: taken out
  };
  JexPortalMembership* m;
  Slot* slots = nullptr;
  JexSizeT mask = 0;

  static JexPortalParticipant* Forgotten() {
    static char marker;
    return reinterpret_cast<JexPortalParticipant*>(&marker);
  }

  UriIndex_(JexPortalMembership* owner, JexSizeT rosterSize) : m(owner) {
    const JexSizeT n = m->participants.size;
    if (rosterSize < 8 || n < 8 || n > ((JexSizeT)-1 >> 2)) return;
    JexSizeT capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    // The last pass's array when it is large enough (it stays with the
    // membership: a large request would have the heap sort its free blocks).
    if (m->spareUriAllocator == m->allocator && m->spareUriBytes >= capacity * sizeof(Slot)) {
      slots = static_cast<Slot*>(m->spareUriSlots);
      capacity = m->spareUriBytes / sizeof(Slot);
      m->spareUriSlots = nullptr;
      m->spareUriBytes = 0;
    } else {
      slots = static_cast<Slot*>(JexAllocatorAllocateArray(m->allocator, capacity, sizeof(Slot)));
      if (slots == nullptr) return;  // out of memory: scan instead
    }
    memset(static_cast<void*>(slots), 0, capacity * sizeof(Slot));
    mask = capacity - 1;
    for (auto* node = JexUnorderedMapStringBegin(&m->participants);
         node != JexUnorderedMapStringEnd(&m->participants); node = JexUnorderedMapNextNode(node)) {
      auto* p = static_cast<JexPortalParticipant*>(node->value);
      if (JexStringIsEmpty(&p->uri)) continue;
      Slot* slot = Locate_(&p->uri, JexStringHash(&p->uri));
      if (slot->p == nullptr) *slot = Slot{JexStringHash(&p->uri), p};
    }
  }
  ~UriIndex_() {
    if (slots == nullptr) return;
    void* block = slots;
    JexSizeT bytes = (mask + 1) * sizeof(Slot);
    JexCriticalSectionEnter(&m->lock);
    if (m->spareUriAllocator == m->allocator && bytes > m->spareUriBytes) {
      // Kept instead of the smaller one there (if any), which goes.
      std::swap(m->spareUriSlots, block);
      std::swap(m->spareUriBytes, bytes);
    }
    JexCriticalSectionLeave(&m->lock);
    if (block != nullptr) JexAllocatorDeallocate(m->allocator, block, bytes);
  }
  UriIndex_(const UriIndex_&) = delete;
  UriIndex_& operator=(const UriIndex_&) = delete;

  // The slot holding the URI, or the never-used slot that ends its probe.
  Slot* Locate_(const JexString* uri, uint64_t hash) {
    for (JexSizeT i = (JexSizeT)hash & mask;; i = (i + 1) & mask) {
      Slot* slot = &slots[i];
      if (slot->p == nullptr) return slot;
      if (slot->p != Forgotten() && slot->hash == hash && JexStringEqual(&slot->p->uri, uri))
        return slot;
    }
  }
  JexPortalParticipant* Find(const JexString* uri) {
    if (slots == nullptr) return FindByUri_(m, uri);
    return Locate_(uri, JexStringHash(uri))->p;
  }
  void Forget(const JexPortalParticipant* p) {
    if (slots == nullptr) return;
    Slot* slot = Locate_(&p->uri, JexStringHash(&p->uri));
    if (slot->p == p) slot->p = Forgotten();
  }
};

// A new record that takes over the text of id (left empty).
JexPortalParticipant* NewParticipant_(JexPortalMembership* m, JexString* id) {
  JexAllocator* a = m->allocator;
  auto* p = static_cast<JexPortalParticipant*>(JexAllocatorAllocate(a, sizeof(JexPortalParticipant)));
  if (p == nullptr) return nullptr;
  memset(p, 0, sizeof *p);
  JexStringConstructDefault(&p->id, id->allocator);
  JexStringAssignMove(&p->id, id);
  JexStringConstructDefault(&p->name, a);
  JexStringConstructDefault(&p->uri, a);
  JexStringConstructDefault(&p->participantId, a);
  JexStringConstructDefault(&p->metaData, a);
  JexVectorSourceConstructDefault(&p->sources, a);
  p->rosterFlag1 = true;
  p->rosterFlag2 = true;
  return p;
}

// A room member made from a participant record (under the lock). With
// take, the record is about to be destroyed: its name, URI and meta data
// move into the member instead of being copied.
bool BuildRoomMember_(JexPortalMembership* m, JexPortalParticipant* p, bool removed,
                      JexRoomMember* out, bool take = false) {
  if (JexRoomMemberConstruct(out, JexStringGetCStr(&p->id), p->guest ? 2 : 0, m->allocator) ==
      nullptr)
    return false;
  out->local = !JexStringIsEmpty(&p->uri) && JexStringEqual(&p->uri, &m->localParticipantUri);
  // The contact counts only while hasContact is set; it is built here.
  bool ok = JexContactConstruct(&out->contact, &p->id, m->allocator) != nullptr;
  if (ok) {
    out->hasContact = true;
    ok = JexStringAssign(&out->contact.name, &p->name) != nullptr;
    out->contact.presence.state = removed ? 4 : 1;
  }
  if (ok && take) {
    JexStringAssignMove(&out->name, &p->name);
    JexStringAssignMove(&out->secondId, &p->uri);
    JexStringAssignMove(&out->botInformation, &p->metaData);
  } else if (ok) {
    ok = JexStringAssign(&out->name, &p->name) != nullptr &&
         JexStringAssign(&out->secondId, &p->uri) != nullptr &&
         JexStringAssign(&out->botInformation, &p->metaData) != nullptr;
  }
  out->participantFlags[0] = p->rosterFlag1;
  out->participantFlags[1] = p->rosterFlag2;
  out->applicationType = p->participantType >= 1 && p->participantType <= 3 ? (int32_t)p->participantType : 0;
  out->clearanceType = p->role >= 1 && p->role <= 4 ? (int32_t)p->role : 0;
  if (!ok) JexRoomMemberDestruct(out);
  return ok;
}

// A room member built in place at the end of v (its contact holds a list
// that must not move).
bool AppendRoomMember_(JexPortalMembership* m, JexPortalParticipant* p, bool removed,
                       JexVector<JexRoomMember>* v, bool take = false) {
  if (v->end == v->capacityEnd) {
    const JexSizeT n = JexVectorGetSize(v);
    if (!JexVectorRoomMemberReserve(v, n == 0 ? 4 : n * 2)) {
      JEX_LOG_ERROR(PartLog_(), "Failed to push.");
      return false;
    }
  }
  if (!BuildRoomMember_(m, p, removed, v->end, take)) {
    JEX_LOG_ERROR(PartLog_(), "Failed to construct occupant from member map, id : %s, remove : %s",
                  JexStringGetCStr(&p->id), TrueFalse_(removed));
    return false;
  }
  ++v->end;
  return true;
}

// Appends r to v by taking it over (a roster member holds no pointers into
// itself); r is destructed when v cannot grow.
void MoveRosterMember_(JexVector<JexRosterMember>* v, JexRosterMember* r) {
  if (v->end == v->capacityEnd) {
    const JexSizeT n = JexVectorGetSize(v);
    if (!JexVectorRosterMemberReserve(v, n == 0 ? 4 : n * 2)) {
      JEX_LOG_ERROR(PartLog_(), "Failed to push.");
      JexRosterMemberDestruct(r);
      return;
    }
  }
  memcpy(static_cast<void*>(v->end), r, sizeof *r);
  ++v->end;
}

// A report list for one pass: a kept one with room when there is one, else
// a new empty one. A slot is used only when it was built (has an
// allocator): a membership built without its slots keeps none.
template <typename T>
void TakeList_(JexPortalMembership* m, JexVector<T> (&spares)[3], JexVector<T>* v) {
  *v = JexVector<T>{m->allocator, nullptr, nullptr, nullptr};
  JexCriticalSectionEnter(&m->lock);
  for (JexVector<T>& spare : spares) {
    if (spare.allocator != m->allocator || spare.begin == nullptr) continue;
    *v = spare;
    spare.begin = spare.end = spare.capacityEnd = nullptr;
    break;
  }
  JexCriticalSectionLeave(&m->lock);
}

// Gives a pass's list back emptied, or destructs it when no slot is free.
template <typename T>
void GiveList_(JexPortalMembership* m, JexVector<T> (&spares)[3], JexVector<T>* v,
               void (*clear)(JexVector<T>*), void (*destruct)(JexVector<T>*)) {
  if (v->begin == nullptr) return;
  clear(v);
  JexCriticalSectionEnter(&m->lock);
  for (JexVector<T>& spare : spares) {
    if (spare.allocator != v->allocator || spare.begin != nullptr) continue;
    spare = *v;
    v->begin = v->end = v->capacityEnd = nullptr;
    break;
  }
  JexCriticalSectionLeave(&m->lock);
  destruct(v);
}

bool MakeMemberVector_(JexPortalMembership* m, JexVector<JexRoomMember>* v) {
  TakeList_(m, m->spareMembers, v);
  return true;
}
void GiveMemberVector_(JexPortalMembership* m, JexVector<JexRoomMember>* v) {
  GiveList_(m, m->spareMembers, v, &JexVectorRoomMemberClear, &JexVectorRoomMemberDestruct);
}
void MakeRosterVector_(JexPortalMembership* m, JexVector<JexRosterMember>* v) {
  TakeList_(m, m->spareRoster, v);
}
void GiveRosterVector_(JexPortalMembership* m, JexVector<JexRosterMember>* v) {
  GiveList_(m, m->spareRoster, v, &JexVectorRosterMemberClear, &JexVectorRosterMemberDestruct);
}

void TellParticipants_(JexPortalMembership* m, const JexVector<JexRoomMember>* added,
                       const JexVector<JexRoomMember>* updated,
                       const JexVector<JexRoomMember>* removed) {
  JexRoomMembershipListenerPtr* l = PartListener_(m);
  if (l != nullptr && (*l)->ParticipantsChanged != nullptr)
    (*l)->ParticipantsChanged(l, added, updated, removed);
}
void TellRoster_(JexPortalMembership* m, const JexVector<JexRosterMember>* added,
                 const JexVector<JexRosterMember>* updated,
                 const JexVector<JexRosterMember>* removed) {
  JexRoomMembershipListenerPtr* l = PartListener_(m);
  if (l != nullptr && (*l)->ConferenceNotification != nullptr)
    (*l)->ConferenceNotification(l, added, updated, removed);
}
void TellSelected_(JexPortalMembership* m, const JexString* ids, JexSizeT count) {
  JexRoomMembershipListenerPtr* l = PartListener_(m);
  if (l != nullptr && (*l)->SelectedParticipants != nullptr)
    (*l)->SelectedParticipants(l, count == 0 ? nullptr : ids, count);
}
void TellPropertiesGuarded_(JexPortalMembership* m) {
  JexPortalMembershipTellPropertiesChanged_(m, true);
}
void TellOwner_(JexPortalMembership* m, const JexString* id) {
  JexRoomMembershipListenerPtr* l = PartListener_(m);
  if (l != nullptr && (*l)->OwnerIdReceived != nullptr) (*l)->OwnerIdReceived(l, id);
}

// The user id split at its first and last colon: the middle part (between
// them; after a single colon; the whole id without one) and the last part
// (after the last colon; the item's URI without one).
void SplitUserId_(const JexString* userId, const JexString* uri, JexString* middle,
                  JexString* last) {
  const char* s = JexStringGetCStr(userId);
  const JexSizeT n = JexStringGetLength(userId);
  const char* first = static_cast<const char*>(memchr(s, ':', n));
  const char* lastColon = nullptr;
  for (JexSizeT i = n; i > 0; --i)
    if (s[i - 1] == ':') {
      lastColon = s + i - 1;
      break;
    }
  if (first == nullptr) {
    JexStringAssign(middle, userId);
    if (uri != nullptr) JexStringAssign(last, uri);
    return;
  }
  if (first == lastColon)
    JexStringAssignCStrLen(middle, first + 1, (JexSizeT)(s + n - first - 1));
  else
    JexStringAssignCStrLen(middle, first + 1, (JexSizeT)(lastColon - first - 1));
  JexStringAssignCStrLen(last, lastColon + 1, (JexSizeT)(s + n - lastColon - 1));
}

// The text after the first '@' of the conference address equals the
// portal session's host (under the lock).
bool ConferenceDomainIsPortalHost_(JexPortalMembership* m) {
  JexPortalSessionImpl* s = PartSession_(m);
  if (s == nullptr) return false;
  const JexSizeT at = JexStringFindChar(&m->conferenceAddress, 0, '@');
  if (at == (JexSizeT)-1 || at >= JexStringGetLength(&m->conferenceAddress)) return false;
  const char* domain = JexStringGetCStr(&m->conferenceAddress) + at + 1;
  return JexStringEqualCStr(&s->portalAddress, domain);
}

void DeleteRosterMember_(JexVector<JexRosterMember>* v, const JexString* id) {
  for (JexRosterMember* r = v->begin; r != v->end;) {
    if (JexStringEqual(&r->id, id))
      r = JexVectorRosterMemberErase(v, r);
    else
      ++r;
  }
}

// One participant-list item of kind Add.
void ProcessAddItem_(JexPortalMembership* m, const JexString* endpointId, const JexString* userId,
                     const JexCsConfDataClientType* clientType,
                     const JexCsConfDataClearance* clearance, const JexString* uri) {
  JexAllocator* a = m->allocator;
  JexPortalSessionImpl* session = PartSession_(m);
  if (endpointId != nullptr && session != nullptr && clearance != nullptr &&
      JexStringEqual(endpointId, &session->endpointId)) {
    JexCriticalSectionEnter(&m->lock);
    m->ownClearance = (uint32_t)*clearance;
    JexCriticalSectionLeave(&m->lock);
  }
  if (userId == nullptr) return;
  JexString middle, last, id;
  JexStringConstructDefault(&middle, a);
  JexStringConstructDefault(&last, a);
  JexStringConstructDefault(&id, a);
  SplitUserId_(userId, uri, &middle, &last);
  const JexCsConfDataClientType type = clientType != nullptr ? *clientType : JEX_CSCONFDATA_CLIENTTYPE_NONE;
  if (type == JEX_CSCONFDATA_CLIENTTYPE_RECORDER) {
    JexCriticalSectionEnter(&m->lock);
    m->conferenceNumber = (uint32_t)strtoul(JexStringGetCStr(&middle), nullptr, 10);
    JexCriticalSectionLeave(&m->lock);
    JexStringDestruct(&id);
    JexStringDestruct(&last);
    JexStringDestruct(&middle);
    return;
  }
  uint32_t role = 0;
  bool clearanceUpdate = false, owner = false;
  JexRoomClearance newClearance = JEX_ROOMCLEARANCE_NONMEMBER;
  bool ok;
  // The id's block is had once, at its full length.
  if (type == JEX_CSCONFDATA_CLIENTTYPE_GUEST || type == JEX_CSCONFDATA_CLIENTTYPE_LEGACY) {
    ok = JexStringReserve(&id, 6 + JexStringGetLength(&middle)) &&
         JexStringAssignCStr(&id, "Guest_") != nullptr && JexStringAppend(&id, &middle) != nullptr;
  } else {
    ok = JexStringReserve(&id, 5 + JexStringGetLength(&last)) &&
         JexStringAssignCStr(&id, "User_") != nullptr && JexStringAppend(&id, &last) != nullptr;
    switch (clearance != nullptr ? *clearance : JEX_CSCONFDATA_CLEARANCE_NONE) {
      case JEX_CSCONFDATA_CLEARANCE_OWNER: owner = true; role = 2; break;
      case JEX_CSCONFDATA_CLEARANCE_ADMIN:
        role = 3, clearanceUpdate = true, newClearance = JEX_ROOMCLEARANCE_ADMIN;
        break;
      case JEX_CSCONFDATA_CLEARANCE_MODERATOR:
      case JEX_CSCONFDATA_CLEARANCE_OPERATOR:
        role = 4, clearanceUpdate = true, newClearance = JEX_ROOMCLEARANCE_MODERATOR;
        break;
      default: role = 1; break;
    }
  }
  if (!ok) {
    JEX_LOG_ERROR(PartLog_(), "Failed to push.");
    JexStringDestruct(&id);
    JexStringDestruct(&last);
    JexStringDestruct(&middle);
    return;
  }
  if (owner) TellOwner_(m, &id);
  if (clearanceUpdate) {
    JexString self;
    JexStringConstructDefault(&self, a);
    const bool isSelf = JexPortalMembershipConstructSelfId(m, &self) && JexStringEqual(&self, &id);
    JexStringDestruct(&self);
    JexCriticalSectionEnter(&m->lock);
    if (isSelf && !ConferenceDomainIsPortalHost_(m)) clearanceUpdate = false;
    if (clearanceUpdate) JexRoomPropertiesSetClearance(&m->roomProperties, &id, newClearance);
    JexCriticalSectionLeave(&m->lock);
    if (clearanceUpdate) {
      JEX_LOG_INFO(PartLog_(), "Set room clearance for %s to %s", JexStringGetCStr(&id),
                   JexRoomClearanceGetName(newClearance));
      TellPropertiesGuarded_(m);
    }
  }
  JexCriticalSectionEnter(&m->lock);
  auto* node = JexUnorderedMapStringFind(&m->participants, &id);
  if (node != JexUnorderedMapStringEnd(&m->participants)) {
    auto* p = static_cast<JexPortalParticipant*>(node->value);
    if (uri != nullptr) JexStringAssign(&p->uri, uri);
    p->role = role;
    p->guest = type == JEX_CSCONFDATA_CLIENTTYPE_GUEST;
    if (type == JEX_CSCONFDATA_CLIENTTYPE_LEGACY) p->participantType = 2;
  } else {
    JexPortalParticipant* p = NewParticipant_(m, &id);
    bool stored = p != nullptr;
    if (stored) {
      if (uri != nullptr) JexStringAssign(&p->uri, uri);
      JexStringAssignMove(&p->participantId, &middle);
      p->role = role;
      p->guest = type == JEX_CSCONFDATA_CLIENTTYPE_GUEST;
      p->participantType = type == JEX_CSCONFDATA_CLIENTTYPE_LEGACY ? 2 : 0;
      JexVoidPtr value = p;
      JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
      JexUnorderedMapStringInsert(&r, &m->participants, &p->id, &value);
      stored = r.node != nullptr && r.inserted;
      if (!stored) JexPortalParticipantDestroy(m, p);
    }
    if (!stored) JEX_LOG_ERROR(PartLog_(), "Failed to push.");
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&id);
  JexStringDestruct(&last);
  JexStringDestruct(&middle);
}

// A copy of a roster entry, with the capabilities of a far-end camera
// announced before it; false (logged) when it cannot be copied.
bool CopyRosterMember_(JexPortalMembership* m, const JexRosterMember* in, JexSizeT position,
                       JexRosterMember* r) {
  if (JexRosterMemberConstructCopy(r, in) == nullptr) {
    JEX_LOG_ERROR(PartLog_(), "Failed to push.");
    return false;
  }
  JexPortalMembershipSetRemoteControlCapabilities(m, r);
  JEX_LOG_DEBUG(PartLog_(),
                "Add, index : %lu, name : %s, id : %s, \t\t\t\t\t\t\ttype : %s, meta data : "
                "%snumberOfSources=%lu",
                (unsigned long)position, JexStringGetCStr(&r->name), JexStringGetCStr(&r->id),
                RosterKindName_(r->kind), JexStringGetCStr(&r->information),
                (unsigned long)JexVectorGetSize(&r->sources));
  return true;
}

// Under the lock: one added (or whole-roster) member matched to its
// participant. True when found (the room member is then in added).
bool MatchAdded_(JexPortalMembership* m, UriIndex_* index, JexRosterMember* r,
                 JexVector<JexRoomMember>* added) {
  JexPortalParticipant* p = index->Find(&r->id);
  if (p == nullptr) return false;
  JexVectorSourceAssign(&p->sources, &r->sources);
  JexStringAssign(&r->id, &p->id);
  JexStringAssign(&p->name, JexStringIsEmpty(&r->name) ? &r->id : &r->name);
  if (r->kind == 4) {
    p->participantType = 3;
    if (JexStringAssign(&p->metaData, &r->information) == nullptr)
      JEX_LOG_ERROR(PartLog_(), "Failed to assign meta data, name : %s, id : %s",
                    JexStringGetCStr(&r->name), JexStringGetCStr(&r->id));
    p->rosterFlag1 = false;
  }
  AppendRoomMember_(m, p, false, added);
  return true;
}

// The report lists of a roster pass (added, changed, removed), taken at its
// start and given back when it ends.
struct RosterPassLists_ {
  JexPortalMembership* m;
  JexVector<JexRosterMember> roster[3];
  JexVector<JexRoomMember> members[3];
  explicit RosterPassLists_(JexPortalMembership* owner) : m(owner) {
    for (JexVector<JexRosterMember>& v : roster) MakeRosterVector_(m, &v);
    for (JexVector<JexRoomMember>& v : members) MakeMemberVector_(m, &v);
  }
  ~RosterPassLists_() {
    for (JexVector<JexRoomMember>& v : members) GiveMemberVector_(m, &v);
    for (JexVector<JexRosterMember>& v : roster) GiveRosterVector_(m, &v);
  }
  RosterPassLists_(const RosterPassLists_&) = delete;
  RosterPassLists_& operator=(const RosterPassLists_&) = delete;
};

// The first interactive-video source of a source vector, or null.
JexSource* FirstCamera_(JexVector<JexSource>* v) {
  for (JexSource* s = v->begin; s != v->end; ++s)
    if (s->type == JEX_SOURCETYPE_InteractiveVideo) return s;
  return nullptr;
}

// The roster change, with `added` the members to add. Copies are taken so
// that ids can be replaced; the room gets the translated copies.
void ModifyRoster_(JexPortalMembership* m, const JexVector<JexRosterMember>* added,
                   const JexVector<JexRosterMember>* changed,
                   const JexVector<JexRosterMember>* removed) {
  PartLogScope_ log;
  RosterPassLists_ lists(m);
  JexVector<JexRosterMember>& rAdded = lists.roster[0];
  JexVector<JexRosterMember>& rChanged = lists.roster[1];
  JexVector<JexRosterMember>& rRemoved = lists.roster[2];
  JexVector<JexRoomMember>& pAdded = lists.members[0];
  JexVector<JexRoomMember>& pChanged = lists.members[1];
  JexVector<JexRoomMember>& pRemoved = lists.members[2];
  JexCriticalSectionEnter(&m->lock);
  if (m->state != JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  const JexSizeT nAdded = added ? JexVectorGetSize(added) : 0;
  const JexSizeT nChanged = changed ? JexVectorGetSize(changed) : 0;
  const JexSizeT nRemoved = removed ? JexVectorGetSize(removed) : 0;
  // Room for every member at once: no vector is copied while it grows.
  JexVectorRosterMemberReserve(&rAdded, nAdded);
  JexVectorRosterMemberReserve(&rChanged, nChanged);
  JexVectorRosterMemberReserve(&rRemoved, nRemoved);
  JexVectorRoomMemberReserve(&pAdded, nAdded);
  JexVectorRoomMemberReserve(&pChanged, nChanged);
  JexVectorRoomMemberReserve(&pRemoved, nRemoved);
  UriIndex_ index(m, nAdded + nChanged + nRemoved);
  JexSizeT position = 0;
  if (added != nullptr)
    for (const JexRosterMember* in = added->begin; in != added->end; ++in, ++position) {
      JexRosterMember r;
      if (!CopyRosterMember_(m, in, position, &r)) continue;
      if (MatchAdded_(m, &index, &r, &pAdded)) {
        MoveRosterMember_(&rAdded, &r);
      } else {
        JEX_LOG_DEBUG(PartLog_(),
                      "Add, participant will be reported later, Id : %s, \t\t\t\t\t\t\t\tdisplay "
                      "name : %s, uri : %s",
                      JexStringGetCStr(&r.id), JexStringGetCStr(&r.name), JexStringGetCStr(&r.id));
        MoveRosterMember_(&m->pendingRoster, &r);
      }
    }
  position = 0;
  if (changed != nullptr)
    for (const JexRosterMember* in = changed->begin; in != changed->end; ++in, ++position) {
      JexRosterMember r;
      if (JexRosterMemberConstructCopy(&r, in) == nullptr) {
        JEX_LOG_ERROR(PartLog_(), "Failed to push.");
        continue;
      }
      JexPortalMembershipSetRemoteControlCapabilities(m, &r);
      JEX_LOG_DEBUG(PartLog_(),
                    "Update, index : %lu, name : %s, id : %s, type : %s, \t\t\t\t\t\t\tmetaData : "
                    "%s, numberOfSources=%lu",
                    (unsigned long)position, JexStringGetCStr(&r.name), JexStringGetCStr(&r.id),
                    RosterKindName_(r.kind), JexStringGetCStr(&r.information),
                    (unsigned long)JexVectorGetSize(&r.sources));
      JexPortalParticipant* p = index.Find(&r.id);
      if (p != nullptr) {
        JexStringAssign(&r.id, &p->id);
        // The far-end camera's name and capabilities survive the update.
        JexSource* had = FirstCamera_(&p->sources);
        JexSource* now = FirstCamera_(&r.sources);
        if (had != nullptr && now != nullptr) {
          JexStringAssign(&now->remoteControlId, &had->remoteControlId);
          now->cameraControl.panTiltHasNudge = had->cameraControl.panTiltHasNudge;
          now->cameraControl.zoomHasNudge = had->cameraControl.zoomHasNudge;
          now->cameraControl.panTiltHasContinuousMove = had->cameraControl.panTiltHasContinuousMove;
          now->cameraControl.zoomHasContinuousMove = had->cameraControl.zoomHasContinuousMove;
          now->cameraControl.hasPhotoCapture = had->cameraControl.hasPhotoCapture;
          now->cameraControl.hasLegacyControl = had->cameraControl.hasLegacyControl;
          now->cameraControl.hasViscaSupport = had->cameraControl.hasViscaSupport;
          now->cameraControl.hasPresetSupport = had->cameraControl.hasPresetSupport;
        }
        JexVectorSourceAssign(&p->sources, &r.sources);
        AppendRoomMember_(m, p, false, &pChanged);
        MoveRosterMember_(&rChanged, &r);
      } else {
        JEX_LOG_DEBUG(PartLog_(),
                      "Update, participant will be reported later, id : %s, "
                      "\t\t\t\t\t\t\t\tdisplay name : %s, uri : %s",
                      JexStringGetCStr(&r.id), JexStringGetCStr(&r.name), JexStringGetCStr(&r.id));
        DeleteRosterMember_(&m->pendingRoster, &r.id);
        MoveRosterMember_(&m->pendingRoster, &r);
      }
    }
  position = 0;
  if (removed != nullptr)
    for (const JexRosterMember* in = removed->begin; in != removed->end; ++in, ++position) {
      JexRosterMember r;
      if (JexRosterMemberConstructCopy(&r, in) == nullptr) {
        JEX_LOG_ERROR(PartLog_(), "Failed to push.");
        continue;
      }
      JEX_LOG_DEBUG(PartLog_(), "Removed, index : %lu, name : %s, id : %s, numberOfSources : %lu",
                    (unsigned long)position, JexStringGetCStr(&r.name), JexStringGetCStr(&r.id),
                    (unsigned long)JexVectorGetSize(&r.sources));
      auto* cam = JexUnorderedMapStringFind(&m->pendingCameras, &r.id);
      if (cam != JexUnorderedMapStringEnd(&m->pendingCameras)) {
        JexPortalPendingCameraDestroy(m, static_cast<JexPortalPendingCamera*>(cam->value));
        JexUnorderedMapStringEraseNode(&m->pendingCameras, cam);
      }
      // A removed member not yet reported is no longer pending either.
      DeleteRosterMember_(&m->pendingRoster, &r.id);
      JexPortalParticipant* p = index.Find(&r.id);
      if (p != nullptr) {
        JexStringAssign(&r.id, &p->id);
        AppendRoomMember_(m, p, true, &pRemoved);
        index.Forget(p);
        JexUnorderedMapStringEraseKey(&m->participants, &p->id);
        JexPortalParticipantDestroy(m, p);
      }
      MoveRosterMember_(&rRemoved, &r);
    }
  JexCriticalSectionLeave(&m->lock);
  TellParticipants_(m, &pAdded, &pChanged, &pRemoved);
  TellRoster_(m, &rAdded, &rChanged, &rRemoved);
}

void SelectionChanged_(JexPortalMembership* m, const JexString* ids, JexSizeT count) {
  JexAllocator* a = m->allocator;
  JexCriticalSectionEnter(&m->lock);
  JexVectorStringClear(&m->pendingSelection);
  if (ids == nullptr || count == 0) {
    JexCriticalSectionLeave(&m->lock);
    TellSelected_(m, nullptr, 0);
    return;
  }
  JexVector<JexString> out;
  JexVectorStringConstructDefault(&out, a);
  for (JexSizeT i = 0; i < count; ++i) {
    if (!JexVectorStringPushBack(&m->pendingSelection, &ids[i]))
      JEX_LOG_ERROR(PartLog_(), "Failed to push.");
    JexPortalParticipant* p = FindByUri_(m, &ids[i]);
    if (p != nullptr)
      JEX_LOG_DEBUG(PartLog_(), "Generation [%lu], id=%s, name=%s, uri=%s", (unsigned long)i,
                    JexStringGetCStr(&p->id), JexStringGetCStr(&p->name), JexStringGetCStr(&p->uri));
    if (!JexVectorStringPushBack(&out, p != nullptr ? &p->id : &ids[i]))
      JEX_LOG_ERROR(PartLog_(), "Failed to push.");
  }
  JexCriticalSectionLeave(&m->lock);
  TellSelected_(m, out.begin, JexVectorGetSize(&out));
  JexVectorStringDestruct(&out);
}

}  // namespace

extern "C" {

void JexPortalMembershipParticipantListChanged_(JexCsConfClient*, void* membership, bool,
                                                const JexVector<JexSharedPtr>* items) {
  auto* m = static_cast<JexPortalMembership*>(membership);
  if (m == nullptr) return;
  PartLogScope_ log;
  const JexSizeT n = JexCsConfDataMessageListGetSize(items);
  for (JexSizeT i = 0; i < n; ++i) {
    JexCsConfDataParserItemType kind = 0;
    const JexString *altId = nullptr, *endpointId = nullptr, *userId = nullptr, *uri = nullptr;
    const JexCsConfDataClientType* clientType = nullptr;
    const JexCsConfDataClearance* clearance = nullptr;
    const JexCsConfDataJob* job = nullptr;
    const bool *video = nullptr, *audio = nullptr, *share = nullptr;
    if (!JexCsConfDataMessageParticipantListGetInfo(items, i, &kind, &altId, &endpointId, &userId,
                                                    &clientType, &clearance, &job, &video, &audio,
                                                    &share, &uri)) {
      JEX_LOG_WARNING(PartLog_(), "JexCsConfDataMessageParticipantListGetInfo failed.");
      break;
    }
    JEX_LOG_DEBUG(PartLog_(),
                  "#%ld: type=%s, altId=%s, endpointId=%s, userId=%s, clientType=%s, "
                  "clearance=%s, job=%s, videoBlocked=%s, audioBlocked=%s, shareBlocked=%s",
                  (long)i, ItemTypeName_(kind), TextOr_(altId, "NULL"), TextOr_(endpointId, "NULL"),
                  TextOr_(userId, "NULL"), ClientTypeName_(clientType), ClearanceName_(clearance),
                  JobName_(job), TRUEFALSE_(video), TRUEFALSE_(audio), TRUEFALSE_(share));
    if (kind != JEX_CSCONFDATAPARSERITEMTYPE_Add) continue;
    ProcessAddItem_(m, endpointId, userId, clientType, clearance, uri);
  }
  dumpMembers(m);
  // Roster entries that came before their participants, then the selection.
  JexVector<JexRosterMember> pending;
  JexVector<JexString> selection;
  JexVectorRosterMemberConstructDefault(&pending, m->allocator);
  JexVectorStringConstructDefault(&selection, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  const bool replay = !JexVectorIsEmpty(&m->pendingRoster);
  if (replay) {
    std::swap(pending.begin, m->pendingRoster.begin);
    std::swap(pending.end, m->pendingRoster.end);
    std::swap(pending.capacityEnd, m->pendingRoster.capacityEnd);
    if (!JexVectorIsEmpty(&m->pendingSelection)) {
      JexVectorStringAssign(&selection, &m->pendingSelection);
      JexVectorStringClear(&m->pendingSelection);
    }
  }
  JexCriticalSectionLeave(&m->lock);
  if (replay) {
    ModifyRoster_(m, &pending, nullptr, nullptr);
    if (!JexVectorIsEmpty(&selection)) SelectionChanged_(m, selection.begin, JexVectorGetSize(&selection));
  }
  JexVectorStringDestruct(&selection);
  JexVectorRosterMemberDestruct(&pending);
}

void JexPortalMembershipMemberModifyRoster(JexCmcpMemberListener* l, JexCmcpMember*,
                                           const JexVector<JexRosterMember>* added,
                                           const JexVector<JexRosterMember>* changed,
                                           const JexVector<JexRosterMember>* removed) {
  if (l == nullptr) return;
  ModifyRoster_(PartOfMemberListener_(l), added, changed, removed);
}

void JexPortalMembershipApplyFullRoster(JexPortalMembership* m,
                                        const JexVector<JexRosterMember>* roster) {
  if (m == nullptr) return;
  PartLogScope_ log;
  JexVector<JexRosterMember> all;
  JexVector<JexRoomMember> pAdded;
  MakeRosterVector_(m, &all);
  MakeMemberVector_(m, &pAdded);
  JexCriticalSectionEnter(&m->lock);
  const JexSizeT count = roster != nullptr ? JexVectorGetSize(roster) : 0;
  JexVectorRosterMemberReserve(&all, count);
  JexVectorRoomMemberReserve(&pAdded, count);
  UriIndex_ uris(m, count);
  JexSizeT index = 0;
  if (roster != nullptr)
    for (const JexRosterMember* in = roster->begin; in != roster->end; ++in, ++index) {
      JexRosterMember r;
      if (!CopyRosterMember_(m, in, index, &r)) continue;
      if (MatchAdded_(m, &uris, &r, &pAdded)) {
        MoveRosterMember_(&all, &r);
        continue;
      }
      // The whole roster comes when the subscription starts, usually before
      // the conference data's first participant list: a member whose
      // participant is not known yet is kept and reported after that list,
      // as a roster change's would be, instead of being lost.
      JEX_LOG_INFO(PartLog_(),
                   "Not able to find participant's entry in map, Id : %s, "
                   "\t\t\t\t\t\t\t\tdisplay name : %s, uri : %s",
                   JexStringGetCStr(&r.id), JexStringGetCStr(&r.name), JexStringGetCStr(&r.id));
      DeleteRosterMember_(&m->pendingRoster, &r.id);
      MoveRosterMember_(&m->pendingRoster, &r);
    }
  JexCriticalSectionLeave(&m->lock);
  // Only the members matched now are reported (with participant ids).
  if (!JexVectorIsEmpty(&all)) {
    TellParticipants_(m, &pAdded, nullptr, nullptr);
    TellRoster_(m, &all, nullptr, nullptr);
  }
  GiveMemberVector_(m, &pAdded);
  GiveRosterVector_(m, &all);
}

void JexPortalMembershipMemberSelectedParticipantsChanged(JexCmcpMemberListener* l,
                                                          JexCmcpMember*, const JexString* ids,
                                                          JexSizeT count) {
  if (l == nullptr) return;
  SelectionChanged_(PartOfMemberListener_(l), ids, count);
}

JexRoomMember* ConstructOccupantFromMembersMap_(JexRoomMember* out, JexPortalMembership* m,
                                                const JexString* id, bool removed) {
  if (out == nullptr || m == nullptr || id == nullptr) return nullptr;
  JexCriticalSectionEnter(&m->lock);
  auto* node = JexUnorderedMapStringFind(&m->participants, id);
  if (node == JexUnorderedMapStringEnd(&m->participants)) {
    JexCriticalSectionLeave(&m->lock);
    return nullptr;
  }
  const bool ok = BuildRoomMember_(m, static_cast<JexPortalParticipant*>(node->value), removed, out);
  JexCriticalSectionLeave(&m->lock);
  if (!ok) {
    JEX_LOG_ERROR(PartLog_(), "Failed to construct occupant from member map, id : %s, remove : %s",
                  JexStringGetCStr(id), TrueFalse_(removed));
    return nullptr;
  }
  return out;
}

void JexPortalMembershipReportAllLeft(JexPortalMembership* m) {
  if (m == nullptr) return;
  PartLogScope_ log;
  JexVector<JexRoomMember> removed;
  MakeMemberVector_(m, &removed);
  JexCriticalSectionEnter(&m->lock);
  JexVectorRoomMemberReserve(&removed, m->participants.size);
  for (auto* n = JexUnorderedMapStringBegin(&m->participants);
       n != JexUnorderedMapStringEnd(&m->participants); n = JexUnorderedMapNextNode(n)) {
    auto* p = static_cast<JexPortalParticipant*>(n->value);
    // Constructed values for the type, role and flags: only who left counts.
    // The record goes with its report, which takes its texts.
    p->participantType = 0;
    p->role = 0;
    p->rosterFlag1 = p->rosterFlag2 = true;
    AppendRoomMember_(m, p, false, &removed, true);
    JexPortalParticipantDestroy(m, p);
  }
  JexUnorderedMapStringClear(&m->participants);
  for (auto* n = JexUnorderedMapStringBegin(&m->pendingCameras);
       n != JexUnorderedMapStringEnd(&m->pendingCameras); n = JexUnorderedMapNextNode(n))
    JexPortalPendingCameraDestroy(m, static_cast<JexPortalPendingCamera*>(n->value));
  JexUnorderedMapStringClear(&m->pendingCameras);
  JexRoomParticipantProfiles fresh;
  if (JexRoomParticipantProfilesConstruct(&fresh, m->allocator) != nullptr) {
    JexRoomParticipantProfilesAssign(&m->roomProperties.participantProfiles, &fresh);
    JexRoomParticipantProfilesDestruct(&fresh);
    JexBitSetInsert(&m->roomProperties.changeMask, JEX_ROOMPROPERTIES_PARTICIPANTPROFILES);
  }
  JexPortalMembershipDropCapabilities(m);
  JexCriticalSectionLeave(&m->lock);
  if (!JexVectorIsEmpty(&removed)) TellParticipants_(m, nullptr, nullptr, &removed);
  TellSelected_(m, nullptr, 0);
  GiveMemberVector_(m, &removed);
}

void JexPortalMembershipConfClientRecvdText(JexCsConfClient*, void* membership, const char* sender,
                                            const JexString* text, bool broadcast) {
  auto* m = static_cast<JexPortalMembership*>(membership);
  if (m == nullptr || text == nullptr) return;
  JEX_LOG_INFO(PartLog_(), "ConfClientConfMsgRecvdText: Received Text message from %s.",
               sender != nullptr ? sender : "ZelkaRouter");
  if (sender == nullptr) return;
  JexAllocator* a = m->allocator;
  JexContact contact;
  JexString id, name;
  JexStringConstructDefault(&id, a);
  JexStringConstructDefault(&name, a);
  bool fromSelf = false;
  JexCriticalSectionEnter(&m->lock);
  JexPortalParticipant* p = FindByUriCStr_(m, sender);
  const bool found = p != nullptr && JexStringAssign(&id, &p->id) != nullptr &&
                     JexStringAssign(&name, &p->name) != nullptr;
  if (found) fromSelf = JexStringEqualCStr(&m->localParticipantUri, sender);
  JexCriticalSectionLeave(&m->lock);
  if (!found) {
    JexStringDestruct(&name);
    JexStringDestruct(&id);
    return;
  }
  if (JexContactConstruct(&contact, &id, a) != nullptr) {
    JexStringAssign(&contact.name, &name);
    JexSharedPtr message;
    const int64_t now = JexTimeGetCurrentSystemTime();
    if (JexChatMessageSharedPtrConstruct(&message, JexStringGetCStr(&id), fromSelf,
                                         JexStringGetCStr(&name), &contact, JEX_MESSAGESENDER_USER,
                                         JexStringGetCStr(text),
                                         broadcast ? JEX_CHATMESSAGE_CHAT : JEX_CHATMESSAGE_PRIVATECHAT,
                                         &now, a) != nullptr) {
      JexRoomMembershipListenerPtr* l = PartListener_(m);
      if (l != nullptr && (*l)->MessageReceived != nullptr) {
        const JexChatMessage* chat = static_cast<const JexChatMessage*>(JexSharedPtrGet(&message));
        (*l)->MessageReceived(l, &id, 1, chat);
      }
      JexSharedPtrDestruct(&message);
    }
    JexContactDestruct(&contact);
  }
  JexStringDestruct(&name);
  JexStringDestruct(&id);
}

bool JexPortalMembershipGetParticipantName(JexPortalMembership* m, const JexString* id,
                                           JexString* name) {
  if (m == nullptr || id == nullptr || name == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  auto* node = JexUnorderedMapStringFind(&m->participants, id);
  const bool ok = node != JexUnorderedMapStringEnd(&m->participants) &&
                  JexStringAssign(name, &static_cast<JexPortalParticipant*>(node->value)->name) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

void dumpMembers(JexPortalMembership* m) {
  if (m == nullptr || !JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, PartLog_())) return;
  JexCriticalSectionEnter(&m->lock);
  for (auto* n = JexUnorderedMapStringBegin(&m->participants);
       n != JexUnorderedMapStringEnd(&m->participants); n = JexUnorderedMapNextNode(n)) {
    auto* p = static_cast<JexPortalParticipant*>(n->value);
    JEX_LOG_DEBUG(PartLog_(), "room=[%s]: id=[%s], name=[%s], uri=[%s], participantId=[%s], anonymous=%s",
                  JexStringGetCStr(&m->roomEntity.displayName), JexStringGetCStr(&p->id),
                  JexStringGetCStr(&p->name), JexStringGetCStr(&p->uri),
                  JexStringGetCStr(&p->participantId), TrueFalse_(p->anonymous));
  }
  JexCriticalSectionLeave(&m->lock);
}

JexSizeT JexPortalMembershipMessageLength(const char* text, JexSizeT bytes) {
  JexSizeT count = 0;
  JexSizeT i = 0;
  while (i < bytes) {
    JexUnicodeChar c;
    JexSizeT used = JexUtf8DecodeChar(text + i, bytes - i, &c);
    i += used == 0 ? 1 : used;  // an invalid byte counts as one character
    ++count;
  }
  return count;
}

}  // extern "C"
