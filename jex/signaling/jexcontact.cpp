/*
 * Manages contacts with their strings, property lists and presence events, and an ordered map that
 * merges contacts sharing an id. Objects are built into caller memory and must be destructed
 * explicitly; default construction comes first so that a half-filled contact can be destructed
 * like a full one. PlaceEvent_ keeps the event list sorted with the strongest event in front, and
 * the presence getters rely on this by reading just the first event. JexContactMapInsert either
 * stores a copy or reconciles the stored contact and the given one in both directions.
 */
#include "jex/signaling/jexcontact.h"

#include <stdint.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

using EventNode = JexListNode<JexPresenceEvent>;

struct StringOps : JexElementOpsBase {
  using Type = JexString;
  static bool Copy(JexString* to, const JexString* from) { return Succeeded(JexStringConstructCopy(to, from)); }
  static bool Assign(JexString* to, const JexString* from) { return Succeeded(JexStringAssign(to, from)); }
  static void Destruct(JexString* x) { JexStringDestruct(x); }
};
struct PropertyOps : JexElementOpsBase {
  using Type = JexContactProperty;
  static bool Copy(Type* to, const Type* from) { return Succeeded(JexContactPropertyConstructCopy(to, from)); }
  static bool Assign(Type* to, const Type* from) { return Succeeded(JexContactPropertyAssign(to, from)); }
  static void Destruct(Type* x) { JexContactPropertyDestruct(x); }
};
// Lets vectors and the map copy, assign and destruct whole contacts.
struct ContactOps : JexElementOpsBase {
  using Type = JexContact;
  static bool Copy(Type* to, const Type* from) { return Succeeded(JexContactConstructCopy(to, from)); }
  static bool Assign(Type* to, const Type* from) { return Succeeded(JexContactAssign(to, from)); }
  static void Destruct(Type* x) { JexContactDestruct(x); }
  // The map orders contacts by id only.
  static int Compare(const Type* a, const Type* b) { return JexStringCompare(&a->id, &b->id); }
};

using StringVector = jexcontainers::Vector<StringOps>;
using PropertyVector = jexcontainers::Vector<PropertyOps>;
using ContactVector = jexcontainers::Vector<ContactOps>;
using ContactTree = jexcontainers::Avl<JexContactMap, JexSetNode<JexContact>, ContactOps,
                                       jexcontainers::NoValueOps>;

// Drives construction, assignment and destruction of the plain string fields. A new JexString
// member of JexContact has to be listed here, or those three functions will pass over it.
JexString JexContact::* const kStrings[] = {
    &JexContact::id,    &JexContact::name,  &JexContact::handle,     &JexContact::nickname,
    &JexContact::photo, &JexContact::title, &JexContact::department,
};

// String copy bound to the given allocator (the source may be a wrapped
// constant text without one).
bool CopyText_(JexString* to, const JexString* from, JexAllocator* allocator) {
  return JexStringConstructCStrLen(to, JexStringGetCStr(from), JexStringGetLength(from), allocator) !=
         nullptr;
}

// Returns an event that is not linked yet; the caller links it. The memory comes from the list's
// own allocator because FreeEvent_ gives it back to that one. On failure whatever was copied is
// released and null returned.
EventNode* NewEvent_(JexContact* contact, const JexString* from, int32_t state, const JexString* status,
                     int64_t timestamp) {
  JexAllocator* allocator = contact->presenceEvents.allocator;
  EventNode* node = jexcontainers::AllocateOne<EventNode>(allocator);
  if (node == nullptr) return nullptr;
  if (!CopyText_(&node->element.from, from, allocator)) {
    jexcontainers::FreeOne(allocator, node);
    return nullptr;
  }
  if (!CopyText_(&node->element.status, status, allocator)) {
    JexStringDestruct(&node->element.from);
    jexcontainers::FreeOne(allocator, node);
    return nullptr;
  }
  node->element.state = state;
  node->element.timestamp = timestamp;
  return node;
}

// The event must be linked in a list. Unlinking comes first, while the node and its neighbours are
// still valid; a caller walking the list has to fetch the next node beforehand.
void FreeEvent_(JexList* list, EventNode* node) {
  jexcontainers::Unlink(&node->link);
  JexStringDestruct(&node->element.status);
  JexStringDestruct(&node->element.from);
  jexcontainers::FreeOne(list->allocator, node);
}

void ClearEvents_(JexList* list) {
  while (!JexListIsEmpty(list)) FreeEvent_(list, JexListBegin<JexPresenceEvent>(list));
}

// Places a built event: the old event of the same from goes, the new one
// stands before the first event it beats (higher state, or equal state and
// later time), and past the bound the last event goes.
void PlaceEvent_(JexList* list, EventNode* event) {
  for (EventNode* n = JexListBegin<JexPresenceEvent>(list); n != JexListEnd<JexPresenceEvent>(list);
       n = JexListNext(n)) {
    if (JexStringEqual(&n->element.from, &event->element.from)) {
      // The loop must stop here, since n is now freed. One removal is enough because events placed
      // through this function never share a from. The old event goes even if it had a higher state
      // or a later time.
      FreeEvent_(list, n);
      break;
    }
  }
  EventNode* n = JexListBegin<JexPresenceEvent>(list);
  // With events (state 3, time 10) and (state 1, time 20), a new (1, 25) lands between them, while
  // a new (1, 20) beats neither and goes last. In that case n ends up as the end node, and linking
  // before it appends.
  for (; n != JexListEnd<JexPresenceEvent>(list); n = JexListNext(n)) {
    if (event->element.state > n->element.state ||
        (event->element.state == n->element.state && event->element.timestamp > n->element.timestamp))
      break;
  }
  jexcontainers::LinkBefore(&n->link, &event->link);
  // The list is circular, so sentinel.prev is the last and weakest event. That can be the event
  // just placed, if it beat none of the others.
  if (JexListGetSize(list) > JEX_CONTACT_MAX_PRESENCE_EVENTS)
    FreeEvent_(list, reinterpret_cast<EventNode*>(list->sentinel.prev));
}

// Copies the events of from into an empty list to; false (to emptied) when
// out of memory.
bool CopyEvents_(JexContact* to, const JexContact* from) {
  // The cast is only for the list functions, which take a non-const list; the source is not
  // changed.
  JexList* source = const_cast<JexList*>(&from->presenceEvents);
  for (EventNode* n = JexListBegin<JexPresenceEvent>(source); n != JexListEnd<JexPresenceEvent>(source);
       n = JexListNext(n)) {
    EventNode* copy = NewEvent_(to, &n->element.from, n->element.state, &n->element.status,
                                n->element.timestamp);
    if (copy == nullptr) {
      ClearEvents_(&to->presenceEvents);
      return false;
    }
    // Appending keeps the source's order, which is already sorted, so no PlaceEvent_ is needed.
    jexcontainers::LinkBefore(&to->presenceEvents.sentinel, &copy->link);
  }
  return true;
}

void LogOutOfMemory_(const char* what) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for %s", what);
}

}  // namespace

// Leaves every owning member empty but constructed. The functions below build on that: after this
// call JexContactAssign and JexContactDestruct are both valid.
JexContact* JexContactConstructDefault(JexContact* contact, JexAllocator* allocator) {
  for (auto field : kStrings) JexStringConstructDefault(&(contact->*field), allocator);
  PropertyVector::ConstructDefault(&contact->emails, allocator);
  PropertyVector::ConstructDefault(&contact->telephones, allocator);
  StringVector::ConstructDefault(&contact->groups, allocator);
  jexcontainers::ListInitialize(&contact->presenceEvents, allocator);
  contact->presence.state = JEX_PRESENCE_UNAVAILABLE;
  JexStringConstructDefault(&contact->presence.status, allocator);
  contact->publicationState = 0;
  contact->subscriptionState = 0;
  contact->hasPublicationState = false;
  contact->hasSubscriptionState = false;
  contact->isPublicationStateProvisional = false;
  contact->allocator = allocator;
  return contact;
}

// A missing or empty id is refused because the contact map orders and finds contacts by id alone.
// In that case contact has not been constructed and must not be destructed.
JexContact* JexContactConstruct(JexContact* contact, const JexString* id, JexAllocator* allocator) {
  if (id == nullptr || JexStringIsEmpty(id)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "A contact needs an id");
    return nullptr;
  }
  JexContactConstructDefault(contact, allocator);
  // Copied by pointer and length so that the text lands in the string already bound to the
  // contact's allocator.
  if (JexStringAssignCStrLen(&contact->id, JexStringGetCStr(id), JexStringGetLength(id)) == nullptr) {
    JexContactDestruct(contact);
    LogOutOfMemory_("a contact");
    return nullptr;
  }
  return contact;
}

// The copy uses the allocator of other. JexContactAssign leaves out the presence member, so its
// status and state are copied here separately.
JexContact* JexContactConstructCopy(JexContact* contact, const JexContact* other) {
  JexContactConstructDefault(contact, other->allocator);
  if (JexContactAssign(contact, other) == nullptr ||
      JexStringAssign(&contact->presence.status, &other->presence.status) == nullptr) {
    JexContactDestruct(contact);
    LogOutOfMemory_("a contact");
    return nullptr;
  }
  contact->presence.state = other->presence.state;
  return contact;
}

// Overwrites in place and stops at the first failure, so after null the contact may hold a mix of
// old and new values; it can still be destructed. The presence member and the allocator are not
// touched.
JexContact* JexContactAssign(JexContact* contact, const JexContact* other) {
  if (contact == other) return contact;
  for (auto field : kStrings) {
    if (JexStringAssign(&(contact->*field), &(other->*field)) == nullptr) return nullptr;
  }
  if (PropertyVector::Assign(&contact->emails, &other->emails) == nullptr ||
      PropertyVector::Assign(&contact->telephones, &other->telephones) == nullptr ||
      StringVector::Assign(&contact->groups, &other->groups) == nullptr)
    return nullptr;
  // Events: existing ones overwritten in order, surplus freed, missing appended.
  JexList* to = &contact->presenceEvents;
  JexList* from = const_cast<JexList*>(&other->presenceEvents);
  EventNode* t = JexListBegin<JexPresenceEvent>(to);
  EventNode* f = JexListBegin<JexPresenceEvent>(from);
  for (; f != JexListEnd<JexPresenceEvent>(from); f = JexListNext(f)) {
    // Existing nodes are reused before new ones are made. If the target has three events and the
    // source one, the first is overwritten and the other two are freed below; the other way round,
    // one is overwritten and two are appended.
    if (t != JexListEnd<JexPresenceEvent>(to)) {
      if (JexStringAssign(&t->element.from, &f->element.from) == nullptr ||
          JexStringAssign(&t->element.status, &f->element.status) == nullptr)
        return nullptr;
      t->element.state = f->element.state;
      t->element.timestamp = f->element.timestamp;
      t = JexListNext(t);
    } else {
      EventNode* copy = NewEvent_(contact, &f->element.from, f->element.state, &f->element.status,
                                  f->element.timestamp);
      if (copy == nullptr) return nullptr;
      jexcontainers::LinkBefore(&to->sentinel, &copy->link);
    }
  }
  while (t != JexListEnd<JexPresenceEvent>(to)) {
    // Fetched before FreeEvent_, which releases the node the link is read from.
    EventNode* next = JexListNext(t);
    FreeEvent_(to, t);
    t = next;
  }
  contact->publicationState = other->publicationState;
  contact->subscriptionState = other->subscriptionState;
  contact->hasPublicationState = other->hasPublicationState;
  contact->hasSubscriptionState = other->hasSubscriptionState;
  contact->isPublicationStateProvisional = other->isPublicationStateProvisional;
  return contact;
}

// Takes the members down in reverse order of JexContactConstructDefault. The memory of the contact
// itself stays with the caller.
void JexContactDestruct(JexContact* contact) {
  JexStringDestruct(&contact->presence.status);
  ClearEvents_(&contact->presenceEvents);
  StringVector::Destruct(&contact->groups);
  PropertyVector::Destruct(&contact->telephones);
  PropertyVector::Destruct(&contact->emails);
  // The index is lowered inside the test, so the seven fields are visited from 6 down to 0.
  for (int i = (int)(sizeof kStrings / sizeof kStrings[0]); i-- > 0;)
    JexStringDestruct(&(contact->*kStrings[i]));
}

// Takes the first non-empty of handle, nickname and name, and falls back to id. The result points
// into the contact and is never null.
const JexString* JexContactGetDisplayName(const JexContact* contact) {
  if (!JexStringIsEmpty(&contact->handle)) return &contact->handle;
  if (!JexStringIsEmpty(&contact->nickname)) return &contact->nickname;
  if (!JexStringIsEmpty(&contact->name)) return &contact->name;
  return &contact->id;
}

// The front event is the strongest by the order PlaceEvent_ keeps; the contact's own presence
// counts only when there are no events. The status is a plain struct copy whose text still belongs
// to the contact, so the caller must not destruct it or keep it beyond the next change.
JexContactPresence JexContactGetCurrentPresence(const JexContact* contact) {
  JexList* list = const_cast<JexList*>(&contact->presenceEvents);
  if (JexListIsEmpty(list)) return contact->presence;
  EventNode* first = JexListBegin<JexPresenceEvent>(list);
  return JexContactPresence{first->element.state, first->element.status};
}

// Without events the answer is INT64_MAX, not zero, so test for it before doing arithmetic on the
// time.
int64_t JexContactGetPresenceTime(const JexContact* contact) {
  JexList* list = const_cast<JexList*>(&contact->presenceEvents);
  return JexListIsEmpty(list) ? INT64_MAX : JexListBegin<JexPresenceEvent>(list)->element.timestamp;
}

// Null without events; otherwise a pointer into the front event, good only until that event is
// replaced or removed.
const JexString* JexContactGetPresenceFrom(const JexContact* contact) {
  JexList* list = const_cast<JexList*>(&contact->presenceEvents);
  return JexListIsEmpty(list) ? nullptr : &JexListBegin<JexPresenceEvent>(list)->element.from;
}

// The event is fully built before the list is touched, so running out of memory leaves the old
// event of the same from in place. True means the event was handled, not that it was kept: the
// bound may have pushed it out again.
bool JexContactAddPresenceEvent(JexContact* contact, const JexString* from,
                                const JexContactPresence* presence, const int64_t* timestamp) {
  int64_t time = timestamp != nullptr ? *timestamp : JexTimeGetCurrentSystemTime();
  EventNode* event = NewEvent_(contact, from, presence->state, &presence->status, time);
  if (event == nullptr) {
    LogOutOfMemory_("a presence event");
    return false;
  }
  PlaceEvent_(&contact->presenceEvents, event);
  return true;
}

// Afterwards both contacts hold the same events. Those of other are first placed into contact
// under the usual rules, where they replace contact's events of the same from; the resulting list
// is then copied back to other. Failing in the first loop leaves contact with the events placed so
// far.
bool JexContactMergePresenceEvents(JexContact* contact, JexContact* other) {
  if (contact == other) return true;
  JexList* list = &other->presenceEvents;
  for (EventNode* n = JexListBegin<JexPresenceEvent>(list); n != JexListEnd<JexPresenceEvent>(list);
       n = JexListNext(n)) {
    // Only borrows the status text; the event built from p makes its own copy, so p is not
    // destructed.
    JexContactPresence p{n->element.state, n->element.status};
    if (!JexContactAddPresenceEvent(contact, &n->element.from, &p, &n->element.timestamp)) return false;
  }
  // Built aside so that a failure leaves other's events as they were.
  JexContact merged;
  // Bound to the allocator of other's list, because the copied nodes end up in that list and will
  // be freed through it.
  JexContactConstructDefault(&merged, other->presenceEvents.allocator);
  if (!CopyEvents_(&merged, contact)) {
    JexContactDestruct(&merged);
    LogOutOfMemory_("presence events");
    return false;
  }
  // After the swap merged owns the old events of other, and destructing it releases them.
  JexListSwap(&merged.presenceEvents, &other->presenceEvents);
  JexContactDestruct(&merged);
  return true;
}

// A null value gives an empty string and null types an empty list. Once both members are
// constructed, later failures can use JexContactPropertyDestruct to clean up.
JexContactProperty* JexContactPropertyConstruct(JexContactProperty* property, const char* value,
                                                const JexVector<JexString>* types,
                                                JexAllocator* allocator) {
  if (JexStringConstructCStr(&property->value, value != nullptr ? value : "", allocator) == nullptr)
    return nullptr;
  StringVector::ConstructDefault(&property->types, allocator);
  if (types != nullptr) {
    for (const JexString* t = types->begin; t != types->end; ++t) {
      JexString copy;
      // The temporary is made with the property's allocator, as the given type may be a wrapped
      // text without one. PushBack stores its own copy, so the temporary is destructed whether or
      // not it succeeded.
      if (!CopyText_(&copy, t, allocator)) {
        JexContactPropertyDestruct(property);
        return nullptr;
      }
      bool ok = StringVector::PushBack(&property->types, &copy);
      JexStringDestruct(&copy);
      if (!ok) {
        JexContactPropertyDestruct(property);
        return nullptr;
      }
    }
  }
  return property;
}

JexContactProperty* JexContactPropertyConstructCopy(JexContactProperty* property,
                                                    const JexContactProperty* other) {
  if (JexStringConstructCopy(&property->value, &other->value) == nullptr) return nullptr;
  // The value is already built at this point and has to be released by hand; types was not
  // constructed, so JexContactPropertyDestruct would be wrong here.
  if (StringVector::ConstructCopy(&property->types, &other->types) == nullptr) {
    JexStringDestruct(&property->value);
    return nullptr;
  }
  return property;
}

// If the types can't be assigned the value has already changed; the property is still valid to
// destruct.
JexContactProperty* JexContactPropertyAssign(JexContactProperty* property,
                                             const JexContactProperty* other) {
  if (JexStringAssign(&property->value, &other->value) == nullptr ||
      StringVector::Assign(&property->types, &other->types) == nullptr)
    return nullptr;
  return property;
}

void JexContactPropertyDestruct(JexContactProperty* property) {
  StringVector::Destruct(&property->types);
  JexStringDestruct(&property->value);
}

// This and the following vector functions give other sources plain entry points to the template
// instances, whose element operations are private to this one.
JexVector<JexContactProperty>* JexVectorContactPropertyAssign(JexVector<JexContactProperty>* vector,
                                                              const JexVector<JexContactProperty>* other) {
  return PropertyVector::Assign(vector, other);
}
JexVector<JexContactProperty>* JexVectorContactPropertyConstructCopy(
    JexVector<JexContactProperty>* vector, const JexVector<JexContactProperty>* other) {
  return PropertyVector::ConstructCopy(vector, other);
}
bool JexVectorContactPropertyPushBack(JexVector<JexContactProperty>* vector,
                                      const JexContactProperty* property) {
  return PropertyVector::PushBack(vector, property);
}
void JexVectorContactPropertyDestruct(JexVector<JexContactProperty>* vector) {
  PropertyVector::Destruct(vector);
}
bool JexVectorContactReserve(JexVector<JexContact>* vector, JexSizeT capacity) {
  return ContactVector::Reserve(vector, capacity);
}
bool JexVectorContactPushBack(JexVector<JexContact>* vector, const JexContact* contact) {
  return ContactVector::PushBack(vector, contact);
}
void JexVectorContactClear(JexVector<JexContact>* vector) { ContactVector::Clear(vector); }
void JexVectorContactDestruct(JexVector<JexContact>* vector) { ContactVector::Destruct(vector); }

// Contact map

JexContactMap* JexContactMapConstruct(JexContactMap* map, JexAllocator* allocator) {
  // The tree holds contacts as keys, ordered through ContactOps::Compare, so two contacts with the
  // same id can't both be in it.
  return ContactTree::Construct(map, allocator);
}

void JexContactMapDestruct(JexContactMap* map) { ContactTree::Destruct(map); }

namespace {

// A probe that compares like a contact with the given id.
JexContact* Probe_(JexContact* probe, const JexString* id) {
  // Comparing reads nothing but the id, so the rest may stay zero. The id is a plain struct copy
  // that shares the caller's text; a probe must therefore never be destructed.
  memset((void*)probe, 0, sizeof *probe);
  probe->id = *id;
  return probe;
}

// Evens out both sides, the given text winning unless it is empty: stored "Ann" and given "Anna"
// both become "Anna", stored "Ann" and an empty given both become "Ann".
void MergeText_(JexString* stored, JexString* given) {
  if (!JexStringIsEmpty(given)) (void)JexStringAssign(stored, given);
  else (void)JexStringAssign(given, stored);
}

// Same rule for whole vectors; elements are not combined. Two stored emails and one given leave
// that one on both sides, whereas an empty given receives the two stored ones.
template <typename Ops>
void MergeVector_(JexVector<typename Ops::Type>* stored, JexVector<typename Ops::Type>* given) {
  if (JexVectorIsEmpty(given)) (void)jexcontainers::Vector<Ops>::Assign(given, stored);
  else (void)jexcontainers::Vector<Ops>::Assign(stored, given);
}

// A confirmed given state always wins. A provisional one fills a gap in stored or replaces a
// confirmed state other than 2, and stored is then marked provisional. If both are provisional,
// each keeps its own value.
void MergePublication_(JexContact* stored, JexContact* given) {
  if (given->hasPublicationState) {
    if (!given->isPublicationStateProvisional) {
      stored->publicationState = given->publicationState;
      stored->hasPublicationState = true;
      stored->isPublicationStateProvisional = false;
    } else if (!stored->hasPublicationState) {
      stored->publicationState = given->publicationState;
      stored->hasPublicationState = true;
      stored->isPublicationStateProvisional = true;
    } else if (!stored->isPublicationStateProvisional) {
      // Example: stored 2 confirmed and given 0 provisional leave stored alone and turn given into
      // 2 confirmed. With stored 1 confirmed, the same given makes stored 0 provisional.
      if (stored->publicationState == 2) {
        // A provisional "nothing granted" never hides a pending request.
        given->publicationState = 2;
        given->isPublicationStateProvisional = false;
      } else {
        stored->publicationState = given->publicationState;
        stored->isPublicationStateProvisional = true;
      }
    }
  } else if (stored->hasPublicationState) {
    // The given contact carries no state of its own, so it takes over the stored one along with
    // its provisional mark.
    given->publicationState = stored->publicationState;
    given->isPublicationStateProvisional = stored->isPublicationStateProvisional;
    given->hasPublicationState = true;
  }
}

}  // namespace

// Returns the contact inside the map, not a copy. Its id must not be changed through this pointer,
// since the tree's order depends on it; erasing the contact ends the pointer's life.
JexContact* JexContactMapFind(const JexContactMap* map, const JexString* id) {
  JexContact probe;
  auto* tree = const_cast<JexContactMap*>(map);
  auto* node = ContactTree::Find(tree, Probe_(&probe, id));
  return node != ContactTree::End(tree) ? &node->key : nullptr;
}

JexSizeT JexContactMapErase(JexContactMap* map, const JexString* id) {
  JexContact probe;
  return ContactTree::Erase(map, Probe_(&probe, id));
}

// A new id is stored as a copy of contact. For a known id the two are merged both ways, so the
// caller's contact is changed too and afterwards shows what the map knows. False is returned only
// when no entry could be made; the merge steps ignore their own failures.
bool JexContactMapInsert(JexContactMap* map, JexContact* contact) {
  JexAvlInsertResult<JexSetNode<JexContact>> result;
  ContactTree::InsertImpl(&result, map, contact, (const void*)nullptr);
  if (result.node == nullptr) {
    LogOutOfMemory_("a contact map entry");
    return false;
  }
  // A fresh entry was copied from contact, so there is nothing to reconcile.
  if (result.inserted) return true;
  JexContact* stored = &result.node->key;
  MergeText_(&stored->name, &contact->name);
  MergeText_(&stored->handle, &contact->handle);
  MergeText_(&stored->nickname, &contact->nickname);
  MergeVector_<PropertyOps>(&stored->emails, &contact->emails);
  MergeVector_<PropertyOps>(&stored->telephones, &contact->telephones);
  MergeVector_<StringOps>(&stored->groups, &contact->groups);
  (void)JexContactMergePresenceEvents(stored, contact);
  MergePublication_(stored, contact);
  // The given subscription state wins whenever there is one; unlike the publication state it has
  // no provisional form to weigh.
  if (contact->hasSubscriptionState) {
    stored->subscriptionState = contact->subscriptionState;
    stored->hasSubscriptionState = true;
  } else if (stored->hasSubscriptionState) {
    contact->subscriptionState = stored->subscriptionState;
    contact->hasSubscriptionState = true;
  }
  // Given photo first, then the stored one; if both are empty neither string is touched.
  if (!JexStringIsEmpty(&contact->photo)) (void)JexStringAssign(&stored->photo, &contact->photo);
  else if (!JexStringIsEmpty(&stored->photo)) (void)JexStringAssign(&contact->photo, &stored->photo);
  return true;
}
