// The portal's contact management: the contact list, its refresh, the
// entity cache, additions, removals and lookups.
#include "jex/portal/jexportalcontacts.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalservice.h"
#include "jex/portal/jexportalsessionroomrequests.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"


namespace {

JexLogCategory CtLog_() { return JexSignalingGetLogCategory(); }

const char* CtText_(const JexString* s) { return JexStringGetCStr(s); }

JexPortalContactManagement* CtOf_(JexUserContacts* c) {
  return reinterpret_cast<JexPortalContactManagement*>(reinterpret_cast<char*>(c) -
                                                        offsetof(JexPortalContactManagement, head));
}

JexPortalSession* CtSession_(JexPortalContactManagement* m) { return &m->connection->session; }

// The entity id of a client-layer id: without a leading "User_".
const char* Bare_(const char* id) { return strncmp(id, "User_", 5) == 0 ? id + 5 : id; }

// A waiting lookup.
struct Waiter_ {
  JexUserContactRelay relay;
  void* record;
  Waiter_* next;
};

void FreeWaiters_(JexAllocator* a, Waiter_* w) {
  while (w != nullptr) {
    Waiter_* next = w->next;
    JexAllocatorDeallocate(a, w, sizeof *w);
    w = next;
  }
}

void FreeEntity_(JexAllocator* a, void* p) {
  auto* e = static_cast<JexPortalEntity*>(p);
  JexPortalEntityDestruct(e);
  JexAllocatorDeallocate(a, e, sizeof *e);
}

// A listener call under the listener lock (never inside the contacts lock).
template <typename F>
void CtTell_(JexPortalContactManagement* m, F call) {
  JexCriticalSectionEnter(&m->listenerLock);
  JexUserContactListenerPtr* l = m->listener;
  if (l != nullptr) call(l);
  JexCriticalSectionLeave(&m->listenerLock);
}

void TellUpdated_(JexPortalContactManagement* m, const JexContact* contact) {
  CtTell_(m, [&](JexUserContactListenerPtr* l) {
    if ((*l)->ContactUpdated != nullptr) (*l)->ContactUpdated(l, contact);
  });
}

void SetListed_(JexContact* c, bool listed) {
  c->publicationState = listed ? 3 : 0;
  c->subscriptionState = listed ? 3 : 0;
  c->hasPublicationState = true;
  c->hasSubscriptionState = true;
  c->isPublicationStateProvisional = false;
}

bool AddPresence_(JexContact* c, int32_t presence) {
  JexContactPresence p;
  p.state = presence;
  if (JexStringConstructDefault(&p.status, c->allocator) == nullptr) return false;
  const int64_t now = JexTimeGetCurrentSystemTime();
  const bool ok = JexContactAddPresenceEvent(c, &c->id, &p, &now);
  JexStringDestruct(&p.status);
  return ok;
}

// Stores the contact in place of a listed one (under the contacts lock).
bool Store_(JexPortalContactManagement* m, JexContact* c) {
  JexContactMapErase(&m->contacts, &c->id);
  return JexContactMapInsert(&m->contacts, c);
}

// The entity cache's test: false when the cached copy has the same
// presence group, mode and a photo not older; otherwise the cache takes a
// copy of e (photo: its photo time is news). Under the contacts lock.
bool CacheTest_(JexPortalContactManagement* m, const JexPortalEntity* e, bool* photo) {
  *photo = false;
  JexUnorderedMapNode<JexString, JexVoidPtr>* n =
      JexUnorderedMapStringFind(&m->entityCache, &e->entityId);
  const bool present = n != nullptr && n != JexUnorderedMapStringEnd(&m->entityCache);
  auto group = [](const JexPortalEntity* x) -> uint32_t {
    return x->entityType != 0 ? 1u : x->memberStatus;
  };
  if (present) {
    auto* cached = static_cast<JexPortalEntity*>(n->value);
    if (group(cached) == group(e) && cached->memberMode == e->memberMode &&
        cached->thumbnailUpdateTime >= e->thumbnailUpdateTime)
      return false;
    *photo = e->thumbnailUpdateTime > cached->thumbnailUpdateTime;
    FreeEntity_(m->allocator, n->value);
    JexUnorderedMapStringEraseNode(&m->entityCache, n);
  } else {
    *photo = true;
  }
  auto* copy = static_cast<JexPortalEntity*>(JexAllocatorAllocate(m->allocator, sizeof(JexPortalEntity)));
  if (copy == nullptr || JexPortalEntityConstructCopy(copy, e) == nullptr) {
    if (copy != nullptr) JexAllocatorDeallocate(m->allocator, copy, sizeof *copy);
    return true;  // news all the same; only the cache lost it
  }
  if (m->entityCache.size + 1 > JexUnorderedMapGetBucketCount(&m->entityCache))
    JexUnorderedMapStringRehash(&m->entityCache,
                                JexUnorderedMapGetPrimeBucketCount(m->entityCache.size + 1));
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
  JexVoidPtr value = copy;
  JexUnorderedMapStringInsert(&r, &m->entityCache, &copy->entityId, &value);
  if (r.node == nullptr || !r.inserted) FreeEntity_(m->allocator, copy);
  return true;
}

void PhotoDone_(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t, void*);

// An entity the portal reported: when the cache calls it news, it becomes a
// listed contact with a presence event and listener slot 1 hears it; a new
// photo is asked for when the portal offers thumbnails.
void Report_(JexPortalContactManagement* m, const JexPortalEntity* e) {
  JexContact contact;
  bool news = false, photo = false, built = false;
  JexCriticalSectionEnter(&m->contactsLock);
  news = CacheTest_(m, e, &photo);
  if (news && JexPortalContactConstructFromEntity(&contact, e, m->allocator) != nullptr) {
    built = true;
    SetListed_(&contact, true);
    AddPresence_(&contact, JexPortalEntityGetPresenceValue(e));
    Store_(m, &contact);
  }
  JexCriticalSectionLeave(&m->contactsLock);
  if (!built) return;
  TellUpdated_(m, &contact);
  JexContactDestruct(&contact);
  if (photo && JexPortalSessionIsPortalFeatureEnabled(CtSession_(m), "ThumbnailPhoto"))
    JexPortalSessionGetEntity(CtSession_(m), e, 1, &PhotoDone_, m);
}

void ContactsDone_(JexPortalSessionImpl* session, const JexPortalSessionCommand* command,
                   uint32_t result, void* userData) {
  auto* m = static_cast<JexPortalContactManagement*>(userData);
  if (!m->enabled.load()) return;
  JexPortalEntity self;
  if (JexPortalEntityConstructDefault(&self, m->allocator) != nullptr) {
    bool has = false;
    JexCriticalSectionEnter(&session->sessionLock);
    if (session->selfEntity != nullptr) has = JexPortalEntityAssign(&self, session->selfEntity) != nullptr;
    JexCriticalSectionLeave(&session->sessionLock);
    if (has) Report_(m, &self);
    JexPortalEntityDestruct(&self);
  }
  if (result != JEX_PORTALRESULT_OK || command == nullptr) return;
  const JexVector<JexPortalEntity>* list = &command->arguments.search.entities;
  for (const JexPortalEntity* e = list->begin; e != list->end; ++e) Report_(m, e);
}

bool PostContacts_(JexPortalContactManagement* m) {
  JexPortalSessionImpl* s = m->connection->session;
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->sessionLock);
  const bool suppressed = s->contactListSuppressed;
  JexCriticalSectionLeave(&s->sessionLock);
  if (suppressed) return false;
  return JexPortalSessionGetContacts(CtSession_(m), "", 0, 0, 200, nullptr, nullptr, &ContactsDone_,
                                     m) == JEX_PORTALRESULT_OK;
}

void Refresh_(JexTimer*, void* data) {
  auto* m = static_cast<JexPortalContactManagement*>(data);
  if (!m->enabled.load()) return;
  PostContacts_(m);
  JexTimerStart(&m->refreshTimer, m->refreshPeriod);
}

void PhotoDone_(JexPortalSessionImpl* session, const JexPortalSessionCommand* command,
                uint32_t result, void* userData) {
  auto* m = static_cast<JexPortalContactManagement*>(userData);
  if (!m->enabled.load() || result != JEX_PORTALRESULT_OK || command == nullptr) return;
  const JexPortalEntity* e = &command->arguments.contact.contact;
  JexContact contact;
  if (JexPortalContactConstructFromEntity(&contact, e, m->allocator) == nullptr) return;
  JexStringAssign(&contact.photo, &e->thumbnailPhoto);
  bool listed = false;
  JexCriticalSectionEnter(&m->contactsLock);
  if (JexContactMapFind(&m->contacts, &contact.id) != nullptr) {
    listed = true;
    Store_(m, &contact);
  }
  JexCriticalSectionLeave(&m->contactsLock);
  if (listed) {
    JexCriticalSectionEnter(&session->sessionLock);
    if (session->selfEntity != nullptr &&
        JexStringEqual(&session->selfEntity->entityId, &e->entityId))
      JexPortalEntityAssign(session->selfEntity, e);
    JexCriticalSectionLeave(&session->sessionLock);
    TellUpdated_(m, &contact);
  }
  JexContactDestruct(&contact);
}

void AddDone_(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t result,
              void* userData) {
  auto* m = static_cast<JexPortalContactManagement*>(userData);
  // The list is fetched again at once.
  if (result == JEX_PORTALRESULT_OK && m->enabled.load()) JexTimerStart(&m->refreshTimer, 1);
}

void RemoveDone_(JexPortalSessionImpl*, const JexPortalSessionCommand* command, uint32_t result,
                 void* userData) {
  auto* m = static_cast<JexPortalContactManagement*>(userData);
  if (result != JEX_PORTALRESULT_OK || command == nullptr) return;
  JexString id;
  if (JexStringConstructCStr(&id, "User_", m->allocator) == nullptr) return;
  JexStringAppend(&id, &command->request.entityId);
  JexContact removed;
  bool had = false;
  JexCriticalSectionEnter(&m->contactsLock);
  JexContact* stored = JexContactMapFind(&m->contacts, &id);
  if (stored != nullptr && JexContactConstructCopy(&removed, stored) != nullptr) {
    had = true;
    SetListed_(&removed, false);
    JexContactMapErase(&m->contacts, &id);
  }
  JexUnorderedMapNode<JexString, JexVoidPtr>* n =
      JexUnorderedMapStringFind(&m->entityCache, &command->request.entityId);
  if (n != nullptr && n != JexUnorderedMapStringEnd(&m->entityCache)) {
    FreeEntity_(m->allocator, n->value);
    JexUnorderedMapStringEraseNode(&m->entityCache, n);
  }
  JexCriticalSectionLeave(&m->contactsLock);
  if (had) {
    TellUpdated_(m, &removed);
    CtTell_(m, [&](JexUserContactListenerPtr* l) {
      if ((*l)->ContactRemoved != nullptr) (*l)->ContactRemoved(l, &id);
    });
    JexContactDestruct(&removed);
  }
  JexStringDestruct(&id);
}

// Takes the waiters of id out of the pending map (under the contacts lock).
Waiter_* TakeWaiters_(JexPortalContactManagement* m, const JexString* id) {
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&m->pendingLookups, id);
  if (n == nullptr || n == JexUnorderedMapStringEnd(&m->pendingLookups)) return nullptr;
  auto* w = static_cast<Waiter_*>(n->value);
  JexUnorderedMapStringEraseNode(&m->pendingLookups, n);
  return w;
}

void Answer_(JexAllocator* a, Waiter_* w, const JexContact* contact, int32_t result) {
  for (Waiter_* it = w; it != nullptr; it = it->next) it->relay(it->record, contact, result);
  FreeWaiters_(a, w);
}

void LookupDone_(JexPortalSessionImpl*, const JexPortalSessionCommand* command, uint32_t result,
                 void* userData) {
  auto* m = static_cast<JexPortalContactManagement*>(userData);
  if (command == nullptr) return;
  const JexPortalEntity* e = &command->arguments.contact.contact;
  JexString id;
  if (JexStringConstructCStr(&id, "User_", m->allocator) == nullptr) return;
  JexStringAppend(&id, &e->entityId);
  JexCriticalSectionEnter(&m->contactsLock);
  Waiter_* w = TakeWaiters_(m, &id);
  JexCriticalSectionLeave(&m->contactsLock);
  JexStringDestruct(&id);
  if (w == nullptr) return;
  JexContact contact;
  if (result == JEX_PORTALRESULT_OK && m->enabled.load() &&
      JexPortalContactConstructFromEntity(&contact, e, m->allocator) != nullptr) {
    AddPresence_(&contact, JexPortalEntityGetPresenceValue(e));
    JexStringAssign(&contact.photo, &e->thumbnailPhoto);
    Answer_(m->allocator, w, &contact, JEX_PORTALCONTACTS_LOOKUP_Found);
    JexContactDestruct(&contact);
  } else {
    Answer_(m->allocator, w, nullptr, JEX_PORTALCONTACTS_LOOKUP_NoAnswer);
  }
}

bool GuestLookup_(JexPortalContactManagement* m, const JexString* id, JexUserContactRelay relay,
                  void* record) {
  JexContact contact;
  if (JexContactConstruct(&contact, id, m->allocator) == nullptr) return false;
  // The guest's name, as the membership of the guest's room knows it.
  JexPortalSessionImpl* s = m->connection->session;
  JexString key;
  JexStringConstructDefault(&key, m->allocator);
  JexPortalServiceGetCurrentRoomId(m->service, &key);
  if (JexStringIsEmpty(&key) && s != nullptr) {
    // A guest's session knows the room of its room key.
    JexCriticalSectionEnter(&s->sessionLock);
    JexStringAssign(&key, &s->roomKey);
    JexCriticalSectionLeave(&s->sessionLock);
  }
  JexPortalMembership* pms =
      JexStringIsEmpty(&key) ? nullptr : JexPortalServiceGetMembership(m->service, CtText_(&key));
  if (pms != nullptr) {
    JexString name;
    JexStringConstructDefault(&name, m->allocator);
    if (JexPortalMembershipGetParticipantName(pms, id, &name))
      JexStringAssign(&contact.name, &name);
    JexStringDestruct(&name);
    JexPortalMembershipRelease(pms);
  }
  JexStringDestruct(&key);
  relay(record, &contact, JEX_PORTALCONTACTS_LOOKUP_Found);
  JexContactDestruct(&contact);
  return true;
}

bool Lookup_(JexUserContacts* uc, const JexString* id, JexUserContactRelay relay, void* record) {
  JexPortalContactManagement* m = CtOf_(uc);
  if (relay == nullptr || id == nullptr || !m->enabled.load()) return false;
  JexContact listed;
  bool found = false;
  JexCriticalSectionEnter(&m->contactsLock);
  const JexContact* stored = JexContactMapFind(&m->contacts, id);
  if (stored != nullptr) found = JexContactConstructCopy(&listed, stored) != nullptr;
  JexCriticalSectionLeave(&m->contactsLock);
  if (found) {
    relay(record, &listed, JEX_PORTALCONTACTS_LOOKUP_Found);
    JexContactDestruct(&listed);
    return true;
  }
  const char* text = CtText_(id);
  if (strncmp(text, "Guest_", 6) == 0) return GuestLookup_(m, id, relay, record);
  if (strncmp(text, "User_", 5) != 0 || text[5] == '\0') {
    relay(record, nullptr, JEX_PORTALCONTACTS_LOOKUP_UnknownKind);
    return true;
  }
  auto* w = static_cast<Waiter_*>(JexAllocatorAllocate(m->allocator, sizeof(Waiter_)));
  if (w == nullptr) return false;
  *w = {relay, record, nullptr};
  bool post = false, ok = true;
  JexCriticalSectionEnter(&m->contactsLock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&m->pendingLookups, id);
  if (n != nullptr && n != JexUnorderedMapStringEnd(&m->pendingLookups)) {
    // One portal request per id: later lookups wait with the first.
    w->next = static_cast<Waiter_*>(n->value);
    n->value = w;
  } else {
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
    JexVoidPtr value = w;
    JexUnorderedMapStringInsert(&r, &m->pendingLookups, id, &value);
    ok = r.node != nullptr && r.inserted;
    post = ok;
  }
  JexCriticalSectionLeave(&m->contactsLock);
  if (!ok) {
    JexAllocatorDeallocate(m->allocator, w, sizeof *w);
    return false;
  }
  if (!post) return true;
  JexPortalEntity entity;
  bool posted = JexPortalEntityConstruct(&entity, text + 5, 0, "", "", m->allocator) != nullptr;
  if (posted) {
    posted = JexPortalSessionGetEntity(CtSession_(m), &entity, 1, &LookupDone_, m);
    JexPortalEntityDestruct(&entity);
  }
  if (!posted) {
    JexCriticalSectionEnter(&m->contactsLock);
    Waiter_* waiting = TakeWaiters_(m, id);
    JexCriticalSectionLeave(&m->contactsLock);
    JEX_LOG_WARNING(CtLog_(), "Lookup of %s could not be posted", text);
    Answer_(m->allocator, waiting, nullptr, JEX_PORTALCONTACTS_LOOKUP_NoAnswer);
  }
  return true;
}

bool AddContact_(JexUserContacts* uc, const JexContact* contact) {
  JexPortalContactManagement* m = CtOf_(uc);
  if (contact == nullptr || JexStringIsEmpty(&contact->id)) return false;
  JexCriticalSectionEnter(&m->contactsLock);
  const bool known = JexContactMapFind(&m->contacts, &contact->id) != nullptr;
  JexCriticalSectionLeave(&m->contactsLock);
  if (known) return false;
  return JexPortalSessionAddContact(CtSession_(m), Bare_(CtText_(&contact->id)), &AddDone_, m);
}

bool RemoveContact_(JexUserContacts* uc, const JexContact* contact) {
  JexPortalContactManagement* m = CtOf_(uc);
  if (contact == nullptr) return false;
  JexCriticalSectionEnter(&m->contactsLock);
  const bool known = JexContactMapFind(&m->contacts, &contact->id) != nullptr;
  JexCriticalSectionLeave(&m->contactsLock);
  if (!known) return false;
  JexPortalSessionRemoveContact(CtSession_(m), Bare_(CtText_(&contact->id)), &RemoveDone_, m);
  return true;
}

const JexUserContactsOps kContactsTable = {
    .SetListener =
        [](JexUserContacts* uc, JexUserContactListenerPtr* listener) {
          JexPortalContactManagement* m = CtOf_(uc);
          JexCriticalSectionEnter(&m->listenerLock);
          m->listener = listener;
          JexCriticalSectionLeave(&m->listenerLock);
        },
    .AddRosterContact = &AddContact_,
    .RemoveRosterContact = &RemoveContact_,
    .GetContact = &Lookup_,
    .UpdatePresence = [](JexUserContacts*, const JexContactPresence*) { return true; },
    .AllowSubscriber = [](JexUserContacts*, const JexContact*) { return false; },
    .BlockSubscriber = [](JexUserContacts*, const JexContact*) { return false; },
};

}  // namespace

int32_t JexPortalEntityGetPresenceValue(const JexPortalEntity* e) {
  auto byMode = [](uint32_t mode) { return mode == 1 ? 3 : mode == 2 ? 1 : 4; };
  if (e->entityType != 0) return byMode(e->memberMode);
  if (e->memberStatus == 0) return 0;
  if (e->memberStatus == 2 || e->memberStatus == 3) return 1;
  return byMode(e->memberMode);
}

JexContact* JexPortalContactConstructFromEntity(JexContact* c, const JexPortalEntity* e,
                                                JexAllocator* a) {
  JexString id;
  if (JexStringConstructCStr(&id, "User_", a) == nullptr) return nullptr;
  if (JexStringAppend(&id, &e->entityId) == nullptr || JexContactConstruct(c, &id, a) == nullptr) {
    JexStringDestruct(&id);
    return nullptr;
  }
  JexStringDestruct(&id);
  bool ok = JexStringAssign(&c->name, &e->displayName) != nullptr &&
            JexStringAssign(&c->handle, &e->displayName) != nullptr &&
            JexStringAssign(&c->nickname, &e->displayName) != nullptr &&
            JexStringAssign(&c->title, &e->title) != nullptr &&
            JexStringAssign(&c->department, &e->department) != nullptr;
  auto add = [&](JexVector<JexContactProperty>* list, const JexString* value) {
    if (!ok || JexStringIsEmpty(value)) return;
    JexContactProperty p;
    if (JexContactPropertyConstruct(&p, CtText_(value), nullptr, a) == nullptr) {
      ok = false;
      return;
    }
    ok = JexVectorContactPropertyPushBack(list, &p);
    JexContactPropertyDestruct(&p);
  };
  add(&c->emails, &e->emailAddress);
  add(&c->telephones, &e->phone1);
  add(&c->telephones, &e->phone2);
  add(&c->telephones, &e->phone3);
  if (!ok) {
    JexContactDestruct(c);
    return nullptr;
  }
  return c;
}

JexPortalContactManagement* JexPortalContactManagementConstruct(
    JexPortalContactManagement* m, JexPortalService* service,
    JexPortalSignalingConnection* connection, JexTimerManager* timerManager,
    JexAllocator* allocator) {
  if (m == nullptr || connection == nullptr || timerManager == nullptr) return nullptr;
  m->head.refCount = service != nullptr ? &service->ref : nullptr;
  m->head.table = &kContactsTable;
  m->service = service;
  m->connection = connection;
  m->enabled.store(false);
  m->refreshPeriod = JEX_PORTALCONTACTS_REFRESH_PERIOD;
  m->listener = nullptr;
  m->allocator = allocator;
  if (JexContactMapConstruct(&m->contacts, allocator) == nullptr) return nullptr;
  if (JexUnorderedMapStringConstruct(&m->entityCache, &JexStringHash, 2, allocator, allocator) ==
      nullptr) {
    JexContactMapDestruct(&m->contacts);
    return nullptr;
  }
  if (JexUnorderedMapStringConstruct(&m->pendingLookups, &JexStringHash, 2, allocator, allocator) ==
      nullptr) {
    JexUnorderedMapStringDestruct(&m->entityCache);
    JexContactMapDestruct(&m->contacts);
    return nullptr;
  }
  JexTimerConstruct(&m->refreshTimer, &Refresh_, m, timerManager);
  JexCriticalSectionConstruct(&m->contactsLock);
  JexCriticalSectionConstruct(&m->listenerLock);
  return m;
}

void JexPortalContactManagementDestruct(JexPortalContactManagement* m) {
  if (m == nullptr) return;
  m->enabled.store(false);
  JexTimerDestruct(&m->refreshTimer);
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->pendingLookups);
       n != JexUnorderedMapStringEnd(&m->pendingLookups); n = JexUnorderedMapNextNode(n))
    FreeWaiters_(m->allocator, static_cast<Waiter_*>(n->value));
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->entityCache);
       n != JexUnorderedMapStringEnd(&m->entityCache); n = JexUnorderedMapNextNode(n))
    FreeEntity_(m->allocator, n->value);
  JexUnorderedMapStringDestruct(&m->pendingLookups);
  JexUnorderedMapStringDestruct(&m->entityCache);
  JexContactMapDestruct(&m->contacts);
  JexCriticalSectionDestruct(&m->listenerLock);
  JexCriticalSectionDestruct(&m->contactsLock);
}

JexUserContacts* JexPortalContactManagementGetInterface(JexPortalContactManagement* m) {
  return m != nullptr ? &m->head : nullptr;
}

void JexPortalContactManagementEnable(JexPortalContactManagement* m) {
  if (m == nullptr) return;
  JexCriticalSectionEnter(&m->contactsLock);
  m->enabled.store(true);
  JexCriticalSectionLeave(&m->contactsLock);
  JexTimerStart(&m->refreshTimer, m->refreshPeriod);
  PostContacts_(m);
}

void JexPortalContactManagementDisable(JexPortalContactManagement* m) {
  if (m == nullptr) return;
  m->enabled.store(false);
  JexTimerStop(&m->refreshTimer);
}

JexContact* JexPortalContactManagementGetContact(JexPortalContactManagement* m, const JexString* id,
                                                 JexContact* out) {
  if (m == nullptr || id == nullptr || out == nullptr) return nullptr;
  JexContact* result = nullptr;
  JexCriticalSectionEnter(&m->contactsLock);
  const JexContact* stored = JexContactMapFind(&m->contacts, id);
  if (stored != nullptr) result = JexContactConstructCopy(out, stored);
  JexCriticalSectionLeave(&m->contactsLock);
  return result;
}

JexPortalEntity* JexPortalContactManagementFindEntity(JexPortalContactManagement* m, const char* id,
                                                      JexPortalEntity* out) {
  if (m == nullptr || id == nullptr || out == nullptr) return nullptr;
  JexString key;
  if (JexStringConstructCStr(&key, Bare_(id), m->allocator) == nullptr) return nullptr;
  JexPortalEntity* result = nullptr;
  JexCriticalSectionEnter(&m->contactsLock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&m->entityCache, &key);
  if (n != nullptr && n != JexUnorderedMapStringEnd(&m->entityCache))
    result = JexPortalEntityConstructCopy(out, static_cast<JexPortalEntity*>(n->value));
  JexCriticalSectionLeave(&m->contactsLock);
  JexStringDestruct(&key);
  return result;
}

void JexPortalContactManagementUpdatePresence(JexPortalContactManagement* m, const char* id,
                                              int32_t presence) {
  if (m == nullptr || id == nullptr) return;
  JexPortalEntity copy;
  if (JexPortalContactManagementFindEntity(m, id, &copy) == nullptr) return;
  // Busy and available say it outright; any other presence keeps the
  // member online except "unavailable", which is offline.
  copy.memberStatus = presence == 1 ? 2u : presence == 0 ? 0u : 1u;
  Report_(m, &copy);
  JexPortalEntityDestruct(&copy);
}

bool JexPortalContactManagementCacheEntity(JexPortalContactManagement* m,
                                           const JexPortalEntity* entity) {
  if (m == nullptr || entity == nullptr) return false;
  bool photo = false;
  JexCriticalSectionEnter(&m->contactsLock);
  CacheTest_(m, entity, &photo);
  JexCriticalSectionLeave(&m->contactsLock);
  return true;
}
