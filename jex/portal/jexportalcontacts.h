// The portal's contact management: the client layer's generic contact
// interface over the portal session. It keeps the user's contact list as
// JexContact records ("User_" + the portal entity id), refreshes it from the
// portal every 30 s on the service's timer manager, adds and removes
// contacts, looks users up by id, and caches the portal entities it has
// seen so that presence and photo changes are reported once.
//
// Lifecycle. Embedded in the portal service and alive while it is; the
// head's count block is the service's. Enabled after a login of a user
// (not a guest), disabled at log-out; while disabled nothing is fetched
// and lookups are refused.
//
// Threads and locks. Slot functions run on client-layer threads, the
// session's answers on its command thread, the refresh on a timer thread.
// The contacts lock guards the contact map, the entity cache and the
// pending lookups; completions and listener calls run outside it. The
// listener lock is held around every listener call (so that replacing the
// listener waits for one under way); it is never taken inside the
// contacts lock.
#ifndef JEX_PORTAL_JEXPORTALCONTACTS_H
#define JEX_PORTAL_JEXPORTALCONTACTS_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/portal/jexportalentity.h"
#include "jex/signaling/jexcontact.h"
#include "jex/signaling/jexsignalingservice.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexstring.h"

struct JexPortalService;
struct JexPortalSignalingConnection;

// How often the contact list is fetched again.
#define JEX_PORTALCONTACTS_REFRESH_PERIOD 30000000000LL
// Lookup results (the client layer's get-contact values).
#define JEX_PORTALCONTACTS_LOOKUP_Found 0
#define JEX_PORTALCONTACTS_LOOKUP_UnknownKind 3
#define JEX_PORTALCONTACTS_LOOKUP_NoAnswer 4

struct JexPortalContactManagement {
  JexUserContacts head;  // {&service->ref, the contact table}
  JexPortalService* service;
  JexPortalSignalingConnection* connection;  // for its session
  std::atomic<bool> enabled;
  JexCriticalSection contactsLock;
  JexCriticalSection listenerLock;
  JexContactMap contacts;  // by id ("User_...")
  // entity id -> JexPortalEntity*, owned; starts with 2 buckets
  JexUnorderedMap<JexString, JexVoidPtr> entityCache;
  // id -> the waiting lookups (a private vector record), owned
  JexUnorderedMap<JexString, JexVoidPtr> pendingLookups;
  JexTimer refreshTimer;
  JexTime refreshPeriod;
  JexUserContactListenerPtr* listener;
  JexAllocator* allocator;
};

// Disabled, empty maps, the refresh timer built on timerManager. Null
// (nothing kept) on failure.
JexPortalContactManagement* JexPortalContactManagementConstruct(
    JexPortalContactManagement* contacts, JexPortalService* service,
    JexPortalSignalingConnection* connection, JexTimerManager* timerManager,
    JexAllocator* allocator);
// Stops the timer (waiting for a refresh under way) and frees the maps.
void JexPortalContactManagementDestruct(JexPortalContactManagement* contacts);

JexUserContacts* JexPortalContactManagementGetInterface(JexPortalContactManagement* contacts);
// Enable: the refresh timer runs and the contact list is asked for now
// (unless the session suppresses it). Disable: the timer stops.
void JexPortalContactManagementEnable(JexPortalContactManagement* contacts);
void JexPortalContactManagementDisable(JexPortalContactManagement* contacts);
// A copy of the listed contact of that id constructed into out; null when
// the id is not listed (out untouched). Under the contacts lock.
JexContact* JexPortalContactManagementGetContact(JexPortalContactManagement* contacts,
                                                 const JexString* id, JexContact* out);
// A copy of the cached entity of that entity id ("User_" prefix allowed)
// constructed into out; null when none is cached (out untouched).
JexPortalEntity* JexPortalContactManagementFindEntity(JexPortalContactManagement* contacts,
                                                      const char* id, JexPortalEntity* out);
// A contact's presence changed (from a search answer): the cached entity
// takes the matching status and, when that is news, listener slot 1 hears
// it. id carries the "User_" prefix.
void JexPortalContactManagementUpdatePresence(JexPortalContactManagement* contacts,
                                              const char* id, int32_t presence);
// An entity learnt elsewhere (an inviter) joins the cache.
bool JexPortalContactManagementCacheEntity(JexPortalContactManagement* contacts,
                                           const JexPortalEntity* entity);

// The presence value of an entity: rooms and legacy by mode (Away 3,
// DoNotDisturb 1, else 4); members Offline 0, Busy/BusyInOwnRoom 1, else by
// mode (Available 4, Away 3, DoNotDisturb 1).
int32_t JexPortalEntityGetPresenceValue(const JexPortalEntity* entity);
// The contact record of an entity: id "User_" + entityId, names, title,
// department, e-mail and phones; null (nothing kept) when out of memory.
JexContact* JexPortalContactConstructFromEntity(JexContact* contact, const JexPortalEntity* entity,
                                                JexAllocator* allocator);

#endif  // JEX_PORTAL_JEXPORTALCONTACTS_H
