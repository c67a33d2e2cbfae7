// The portal service: construction and lifetime, the service table, the
// membership registry, the SCIP stack towards the media router, the
// session handlers and the relays the memberships use.
#include "jex/portal/jexportalservice.h"

#include <string.h>
#include <strings.h>

#include <thread>

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalresult.h"
#include "jex/scip/plugin/jexscipuri.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexcontainers_gen.h"


namespace {

JexLogCategory SvcLog_() { return JexSignalingGetLogCategory(); }

// Steps back from the embedded iface member to the service around it. This holds only for an
// interface that lives inside a JexPortalService; JexPortalServiceFromInterface is the variant
// that checks this first.
JexPortalService* SvcOf_(JexUserService* s) {
  return s == nullptr ? nullptr
                      : reinterpret_cast<JexPortalService*>(reinterpret_cast<char*>(s) -
                                                            offsetof(JexPortalService, iface));
}

const char* SvcText_(const JexString* s) { return s != nullptr ? JexStringGetCStr(s) : ""; }

// ---- References without reviving

bool AddRefIfLive_(JexRefCount* ref) {
  // A failed exchange reloads count, so the loop retries with the current value. With a count of 2
  // that another thread drops to 1 meanwhile, the first exchange fails, and the next one goes from
  // 1 to 2. Once the count is seen at 0 the object is being destroyed and must not be handed out
  // again.
  int32_t count = __atomic_load_n(&ref->count, __ATOMIC_ACQUIRE);
  while (count > 0) {
    if (__atomic_compare_exchange_n(&ref->count, &count, count + 1, true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return true;
  }
  return false;
}

void ReleaseMembership_(JexPortalMembership* m) {
  if (m == nullptr) return;
  JexPortalMembershipRelease(m);
}

// Gives back the references that JexPortalServiceSnapshotMemberships took. It is called with none
// of the service's locks held, because a release can be the last one and then runs the
// membership's destruction.
void ReleaseSnapshot_(JexVector<JexVoidPtr>* held) {
  for (JexVoidPtr* it = held->begin; it != held->end; ++it)
    ReleaseMembership_(static_cast<JexPortalMembership*>(*it));
  JexVectorVoidPtrClear(held);
}

// ---- The connection-listener table

void LoggedIn_(JexPortalService* s, const JexProperties* properties);
// The two slots without a use hold functions that do nothing, so a call through them is harmless.
// LoggedIn_ is declared ahead because the table stands before its body.
const JexPortalServiceConnectionOwner kConnectionOwner = {
    .LoggedIn = &LoggedIn_,
    .unused1 = [](JexPortalService*) {},
    .unused2 = [](JexPortalService*) -> void* { return nullptr; },
};

void LoggedIn_(JexPortalService* s, const JexProperties* properties) {
  JexPortalSessionImpl* session = s->session != nullptr ? s->session : s->connection.session;
  // A guest has no user entity to read and gets no contact management, so for a guest userEntity
  // keeps the value it was constructed with.
  if (session != nullptr && !session->guest) {
    JexPortalSession handle = session;
    // Read into a copy and kept under its own lock: the application's and
    // the memberships' threads read the user's id meanwhile
    // (JexPortalServiceGetUserId, under a membership's lock).
    JexPortalEntity self;
    if (JexPortalEntityConstructDefault(&self, s->allocator) != nullptr) {
      JexPortalSessionGetSelfEntity(&handle, &self);
      JexCriticalSectionEnter(&s->userLock);
      JexPortalEntityAssign(&s->userEntity, &self);
      JexCriticalSectionLeave(&s->userLock);
      JexPortalEntityDestruct(&self);
    }
    JexPortalContactManagementEnable(&s->contacts);
  }
  // The listener is read and called under listenerLock, so the lock stays held for as long as the
  // application's handler runs.
  JexCriticalSectionEnter(&s->connection.listenerLock);
  JexUserConnectionListenerPtr* listener = s->connection.listener;
  if (listener != nullptr && (*listener)->LoginResult != nullptr) {
    // The generic listener carries a text with the result: the user's
    // participant id; the result properties stay readable on the
    // connection (loginProperties).
    JexString id;
    JexStringConstructDefault(&id, s->allocator);
    if (session != nullptr && session->guest) {
      char guest[32];
      // A guestId of 12 gives "Guest_12"; a user gets "User_" and the entity id. The longest guest
      // text is 6 characters plus 11 for an int, so 32 bytes are enough.
      // JexPortalServiceCancelOutboundCall takes the "User_" prefix off again.
      snprintf(guest, sizeof guest, "Guest_%d", (int)session->guestId);
      JexStringAssignCStr(&id, guest);
    } else if (!JexStringIsEmpty(&s->userEntity.entityId)) {
      JexStringAssignCStr(&id, "User_");
      JexStringAppend(&id, &s->userEntity.entityId);
    }
    (void)properties;
    (*listener)->LoginResult(listener, 0, &id);
    JexStringDestruct(&id);
  }
  JexCriticalSectionLeave(&s->connection.listenerLock);
}

// ---- The service table

void CallDirectDone_(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t result,
                     void*) {
  // Nobody waits for the outcome of a direct call at this point, so a failure ends in the log.
  if (result != JEX_PORTALRESULT_OK)
    JEX_LOG_WARNING(SvcLog_(), "Direct call ended with result %u", (unsigned)result);
}

// Looks the peer up among the contacts and posts a direct call to the entity id found there. The
// result is null in each case, so a caller cannot tell from it whether the call was posted. An
// unknown peer ends here without a log line.
JexScipSession* CallContact_(JexUserService* service, const JexString* peer) {
  JexPortalService* s = SvcOf_(service);
  if (peer == nullptr) return nullptr;
  JexPortalEntity entity;
  if (JexPortalContactManagementFindEntity(&s->contacts, SvcText_(peer), &entity) == nullptr)
    return nullptr;
  JexPortalSession session = s->connection.session;
  if (!JexPortalSessionCallDirect(&session, SvcText_(&entity.entityId), &CallDirectDone_, s))
    JEX_LOG_WARNING(SvcLog_(), "Direct call to %s could not be posted", SvcText_(peer));
  // The entity was constructed by the successful lookup and belongs to this function, so it goes
  // on both outcomes of the post.
  JexPortalEntityDestruct(&entity);
  return nullptr;  // the call arrives as a conference, not as a session
}

// Builds the properties a membership starts from and drops them again once it is created. Null
// means that the properties, the name or the membership itself could not be made.
JexPortalMembership* NewMembership_(JexPortalService* s, const JexString* name) {
  JexRoomProperties properties;
  if (JexRoomPropertiesConstructDefault(&properties, s->allocator) == nullptr) return nullptr;
  bool ok = true;
  // The name's bit in changeMask is set together with the name, marking it as a value that was
  // given. Without a name the membership starts from plain default properties.
  if (name != nullptr && !JexStringIsEmpty(name)) {
    ok = JexStringAssign(&properties.name, name) != nullptr &&
         JexBitSetInsert(&properties.changeMask, JEX_ROOMPROPERTIES_NAME);
  }
  JexPortalMembership* m = ok ? JexPortalMembershipCreate(&properties, s, s->allocator) : nullptr;
  JexRoomPropertiesDestruct(&properties);
  return m;
}

// The new membership is not entered in the registry here, unlike in OpenMembership_, so a lookup
// by room does not find it through this call.
JexRoomMembershipHandle* CreateMembership_(JexUserService* service, const JexString* roomId,
                                           int32_t, void*, void*) {
  JexPortalMembership* m = NewMembership_(SvcOf_(service), roomId);
  return m != nullptr ? &m->handle : nullptr;
}

// Returns the registered membership of the room if a live one exists, else creates and registers a
// new one and gives it a room entity made from the room's id.
JexRoomMembershipHandle* OpenMembership_(JexUserService* service, const JexString* room, void*,
                                         void*) {
  JexPortalService* s = SvcOf_(service);
  if (room == nullptr || JexStringIsEmpty(room)) return nullptr;
  JexPortalMembership* found = JexPortalServiceGetMembership(s, SvcText_(room));
  // The reference that the lookup took goes to the caller with the handle, so it is not released
  // here.
  if (found != nullptr) return &found->handle;
  JexPortalMembership* m = NewMembership_(s, room);
  if (m == nullptr) return nullptr;
  JexPortalServiceAddMembership_(s, m);
  JexPortalEntity entity;
  if (JexPortalEntityConstruct(&entity, SvcText_(room), 1, "", "", s->allocator) != nullptr) {
    JexPortalSessionImpl* session = s->connection.session;
    if (session != nullptr) {
      // The room's lock and PIN state is copied under the session's lock, and the entity is
      // assigned later under the membership's lock. The two locks are not held together, so no
      // order between them arises.
      JexCriticalSectionEnter(&session->sessionLock);
      entity.isLocked = session->roomIsLocked;
      entity.hasPin = session->roomHasPin;
      JexCriticalSectionLeave(&session->sessionLock);
    }
    JexCriticalSectionEnter(&m->lock);
    JexPortalEntityAssign(&m->roomEntity, &entity);
    m->entityValid = true;
    JexCriticalSectionLeave(&m->lock);
    JexPortalEntityDestruct(&entity);
    // Called after the membership's lock is left and only when the entity could be built, as the
    // clearance is worked out for a membership whose room entity is set.
    JexPortalMembershipUpdateRoomClearance(m);
  }
  return &m->handle;
}

bool SearchServices_(JexUserService*, int32_t type, JexVector<JexSearchService>* out) {
  // Only the types 0 and 1 have a search service. An unknown type returns false and leaves the
  // list as it was.
  if (out == nullptr || (type != 0 && type != 1)) return false;
  JexAllocator* a = out->allocator;
  JexSearchService service;
  if (JexSearchServiceConstruct(&service, type, "Portal", a) == nullptr) return false;
  static const char* const kFields[][2] = {
      {"displayName", "Display Name"}, {"mail", "Email Address"}, {"uid", "User Id"}};
  bool ok = true;
  // Each field is built, pushed and destructed in turn, and the first failure ends the loop. The
  // caller's list is touched only by the single insert after the loop, so it never receives a
  // service with some of its fields missing.
  for (const auto& f : kFields) {
    JexSearchField field;
    if (JexSearchFieldConstruct(&field, f[0], f[1], 0, a) == nullptr) {
      ok = false;
      break;
    }
    ok = JexVectorSearchFieldPushBack(&service.fields, &field);
    JexSearchFieldDestruct(&field);
    if (!ok) break;
  }
  ok = ok && JexVectorSearchServiceInsert(out, out->end, &service) != nullptr;
  JexSearchServiceDestruct(&service);
  return ok;
}

// Takes the same lock that the Raise functions hold while they call a listener. When a setter
// returns, a call to the former listener on another thread has therefore ended, and the next one
// goes to the new listener.
template <typename T>
void StoreListener_(JexPortalService* s, T** field, T* value) {
  JexCriticalSectionEnter(&s->serviceLock);
  *field = value;
  JexCriticalSectionLeave(&s->serviceLock);
}

// The generic part is filled by position, so its entries must stay in the order of the table's
// type; a null marks an operation that this service does not offer. The address of the generic
// part also serves as the mark by which JexPortalServiceFromInterface recognizes a portal service.
const JexPortalServiceOps kServiceTable = {
    .generic =
        {
            nullptr,
            [](JexUserService* s) { return &SvcOf_(s)->connection.head; },
            [](JexUserService* s) { return &SvcOf_(s)->contacts.head; },
            [](JexUserService* s) { return &SvcOf_(s)->search.head; },
            nullptr,
            nullptr,
            nullptr,
            &CallContact_,
            nullptr,
            &CreateMembership_,
            &OpenMembership_,
            nullptr,
            nullptr,
            [](JexUserService* s, JexUserServiceListenerPtr* l) {
              StoreListener_(SvcOf_(s), &SvcOf_(s)->cameraControlListener, l);
            },
            [](JexUserService* s, JexUserCallListenerPtr* l) {
              StoreListener_(SvcOf_(s), &SvcOf_(s)->auxiliaryListener, l);
            },
            [](JexUserService* s, JexUserRoomListenerPtr* l) {
              StoreListener_(SvcOf_(s), &SvcOf_(s)->incomingCallListener, l);
            },
        },
    .SetLocationTag =
        [](JexUserService* s, const char* tag) {
          JexPortalService* p = SvcOf_(s);
          // An empty tag is ignored, so a tag once set cannot be cleared through this call.
          if (tag == nullptr || tag[0] == '\0' || p->connection.session == nullptr) return;
          JexPortalSessionSetLocationTag(p->connection.session, tag, true);
        },
    .GetSearchServicesByType = &SearchServices_,
    .Start = [](JexUserService*) { return true; },
    .Stop = [](JexUserService* s) { JexPortalServiceStop(SvcOf_(s)); },
    .CreateScipSession =
        [](JexUserService* s, const JexUri* routerUri) {
          return JexPortalServiceCreateScipSession(SvcOf_(s), routerUri);
        },
    .GetScipStack = [](JexUserService* s) { return JexPortalServiceGetScipStack(SvcOf_(s)); },
};

// ---- Construction

// The scheme of the address: "https..." keeps TLS and drops 8 characters,
// "http..." switches to plain HTTP and drops 7, anything else is the
// address proper as it is.
// Null when the scheme text cannot be kept.
const char* SplitScheme_(const char* address, bool* plain, JexString* scheme) {
  *plain = false;
  // Returns a pointer into address, not a copy, so the result is valid only as long as the
  // caller's text. Without a "://" the prefix is 0 and the scheme stays empty.
  const char* end = strstr(address, "://");
  const size_t prefix = end != nullptr ? (size_t)(end - address) : 0;
  // Tested before "http", because a comparison of four characters would accept "https" as well.
  // The 8 is the five letters plus the three characters of "://"; for "http" below it is 4 + 3 =
  // 7.
  if (end != nullptr && prefix >= 5 && strncasecmp(address, "https", 5) == 0) {
    if (JexStringAssignCStr(scheme, "https") == nullptr) return nullptr;
    return strlen(address) >= 8 ? address + 8 : address + strlen(address);
  }
  if (end != nullptr && prefix >= 4 && strncasecmp(address, "http", 4) == 0) {
    *plain = true;
    if (JexStringAssignCStr(scheme, "http") == nullptr) return nullptr;
    return strlen(address) >= 7 ? address + 7 : address + strlen(address);
  }
  return address;
}

// A null source gives a null result and leaves ok alone, since the addresses are optional. Callers
// must therefore look at ok, not at the pointer, to learn of a failure.
JexTransportAddress* CopyAddress_(const JexTransportAddress* from, JexAllocator* a, bool* ok) {
  if (from == nullptr) return nullptr;
  auto* to = static_cast<JexTransportAddress*>(JexAllocatorAllocate(a, sizeof(JexTransportAddress)));
  if (to == nullptr || JexTransportAddressConstructCopy(to, from) == nullptr) {
    if (to != nullptr) JexAllocatorDeallocate(a, to, sizeof(JexTransportAddress));
    *ok = false;
    return nullptr;
  }
  return to;
}

void FreeAddress_(JexTransportAddress* address, JexAllocator* a) {
  if (address == nullptr) return;
  JexTransportAddressDestruct(address);
  JexAllocatorDeallocate(a, address, sizeof(JexTransportAddress));
}

// The steps of the construction, undone in reverse from the last one done.
enum SvcBuilt_ {
  // Each value names the last step that is complete. The order has to match both the steps in
  // JexPortalServiceConstruct and, reversed, the cases in SvcUnwind_; a new member needs its place
  // in all three.
  kSvcNothing,
  kSvcSession,
  kSvcConnection,
  kSvcContacts,
  kSvcSearch,
  kSvcLocks,
  kSvcMap,
  kSvcUri,
  kSvcEntity,
  kSvcOwners,
  kSvcAddresses,
};

void SvcUnwind_(JexPortalService* s, int built) {
  // Enters at the last finished step and falls through all earlier ones. From kSvcMap, for
  // instance, it destructs the map, then the locks, the search, the contacts and the connection,
  // and stops the session last. Members of later steps were not constructed and are not touched.
  switch (built) {
    case kSvcAddresses:
      FreeAddress_(s->transportAddress2, s->allocator);
      FreeAddress_(s->transportAddress1, s->allocator);
      [[fallthrough]];
    case kSvcOwners:
      JexStringDestruct(&s->currentRoomId);
      JexVectorVoidPtrDestruct(&s->cmcpOwners);
      [[fallthrough]];
    case kSvcEntity:
      JexPortalEntityDestruct(&s->userEntity);
      [[fallthrough]];
    case kSvcUri:
      JexUriDestruct(&s->portalUri);
      [[fallthrough]];
    case kSvcMap:
      JexUnorderedMapStringDestruct(&s->memberships);
      [[fallthrough]];
    case kSvcLocks:
      JexCriticalSectionDestruct(&s->membershipLock);
      JexCriticalSectionDestruct(&s->userLock);
      JexCriticalSectionDestruct(&s->serviceLock);
      [[fallthrough]];
    case kSvcSearch:
      JexPortalRoomSearchDestruct(&s->search);
      [[fallthrough]];
    case kSvcContacts:
      JexPortalContactManagementDestruct(&s->contacts);
      [[fallthrough]];
    case kSvcConnection:
      JexPortalSignalingConnectionDestruct(&s->connection);
      [[fallthrough]];
    case kSvcSession:
      // The session goes last because the connection was constructed on it, and the contacts and
      // the search on the connection.
      if (s->session != nullptr) JexPortalSessionStop(&s->session);
      [[fallthrough]];
    default:
      break;
  }
}

}  // namespace

bool JexPortalServiceAddRefIfLive(JexRefCount* ref) { return ref != nullptr && AddRefIfLive_(ref); }

// Constructs the members one step at a time; ok skips the remaining steps after a failure, and
// built tells SvcUnwind_ how far it came. On null the finished steps are undone, but the record's
// memory still belongs to the caller.
JexPortalService* JexPortalServiceConstruct(
    JexPortalService* s, const char* portalAddress, uint32_t portalPort,
    const JexLoginCredentials* credentials, const JexTransportAddress* transportAddress1,
    const JexTransportAddress* transportAddress2, const char* caList, const char* caCertificate,
    JexTimerManager* timerManager, int32_t optionA, int32_t optionB, const char* endpointId,
    const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* endpointProperties,
    const JexVector<JexStringPair>* applicationProperties, JexAllocator* allocator) {
  if (s == nullptr || allocator == nullptr || timerManager == nullptr) return nullptr;
  const char* address = portalAddress != nullptr ? portalAddress : "";
  // The count's last release runs JexPortalServiceDestruct, which also frees the record through
  // the service's allocator. A record that is to be released this way must have been allocated
  // there, as JexPortalServiceCreate does.
  JexRefCountConstruct(&s->ref, &JexPortalServiceDestruct);
  s->iface.refCount = &s->ref;
  s->iface.table = &kServiceTable.generic;
  s->connectionOwner = &kConnectionOwner;
  s->auxiliaryListener = nullptr;
  s->incomingCallListener = nullptr;
  s->cameraControlListener = nullptr;
  s->scipService = nullptr;
  s->transportAddress1 = s->transportAddress2 = nullptr;
  s->scipServiceState.store(JEX_PORTALSERVICE_SCIP_Idle);
  s->scipStopWait = JEX_PORTALSERVICE_SCIP_STOP_WAIT;
  s->allowUnverifiedRouterTls.store(false);
  s->timerManager = timerManager;
  s->optionA = optionA;
  s->optionB = optionB;
  s->allocator = allocator;
  s->session = nullptr;

  int built = kSvcNothing;
  JexString scheme;
  if (JexStringConstructDefault(&scheme, allocator) == nullptr) return nullptr;
  bool plain = false;
  // Points into the caller's address text, not into scheme, so it can still be used after scheme
  // is destructed below.
  const char* proper = SplitScheme_(address, &plain, &scheme);
  bool ok = proper != nullptr &&
            JexPortalSessionConstruct(&s->session, timerManager, proper, endpointId, s, webProxy,
                                      autoDiscover, applicationProperties, endpointProperties,
                                      allocator) != nullptr;
  if (!ok) {
    JEX_LOG_ERROR(SvcLog_(), "Error constructing portalsession, JexPortalSessionConstruct returned NULL");
  } else {
    built = kSvcSession;
    // Only an "http" address switches the client over. With "https" or no scheme, the client keeps
    // the setting it got when the session was constructed.
    if (plain && !JexPortalHttpClientSetSecure(&s->session->httpClient, false)) {
      JEX_LOG_ERROR(SvcLog_(), "JexPortalSessionSetPortalSecure returned error!");
      ok = false;
    }
    if (ok) ok = JexStringAssign(&s->session->portalScheme, &scheme) != nullptr;
  }
  JexStringDestruct(&scheme);
  if (ok) {
    ok = JexPortalSignalingConnectionConstruct(&s->connection, s, &kConnectionOwner, &s->session,
                                               proper, portalPort, credentials, caList,
                                               caCertificate, timerManager, allocator) != nullptr;
    if (ok) built = kSvcConnection;
  }
  if (ok) {
    ok = JexPortalContactManagementConstruct(&s->contacts, s, &s->connection, timerManager,
                                             allocator) != nullptr;
    if (ok) built = kSvcContacts;
  }
  if (ok) {
    ok = JexPortalRoomSearchConstruct(&s->search, s, &s->connection, allocator) != nullptr;
    if (ok) built = kSvcSearch;
  }
  if (ok) {
    JexCriticalSectionConstruct(&s->serviceLock);
    JexCriticalSectionConstruct(&s->userLock);
    JexCriticalSectionConstruct(&s->membershipLock);
    built = kSvcLocks;
    ok = JexUnorderedMapStringConstruct(&s->memberships, &JexStringHash,
                                        JEX_PORTALSERVICE_MEMBERSHIP_BUCKETS, allocator,
                                        allocator) != nullptr;
    if (ok) built = kSvcMap;
  }
  if (ok) {
    // An address that does not parse as a URI does not fail the construction: portalUri then
    // starts as a default URI. Only when that fails too is the service given up.
    ok = JexUriConstructStr(&s->portalUri, proper, allocator) != nullptr ||
         JexUriConstructDefault(&s->portalUri, allocator) != nullptr;
    if (ok) built = kSvcUri;
  }
  if (ok) {
    ok = JexPortalEntityConstructDefault(&s->userEntity, allocator) != nullptr;
    if (ok) built = kSvcEntity;
  }
  if (ok) {
    ok = JexVectorVoidPtrConstructDefault(&s->cmcpOwners, allocator) != nullptr;
    // Two members share this step, while SvcUnwind_ knows only the whole of it. If the second one
    // fails, the first must be undone here, because built still names the step before.
    if (ok && JexStringConstructDefault(&s->currentRoomId, allocator) == nullptr) {
      JexVectorVoidPtrDestruct(&s->cmcpOwners);
      ok = false;
    }
    if (ok) built = kSvcOwners;
  }
  if (ok) {
    s->transportAddress1 = CopyAddress_(transportAddress1, allocator, &ok);
    if (ok) s->transportAddress2 = CopyAddress_(transportAddress2, allocator, &ok);
    if (ok) {
      built = kSvcAddresses;
    } else {
      // Same rule as for the owners: the step does not count as done, so a first copy that
      // succeeded before the second failed is freed here. The pointer is reset so that it does not
      // outlive the memory.
      FreeAddress_(s->transportAddress1, allocator);
      s->transportAddress1 = nullptr;
    }
  }
  if (!ok) {
    SvcUnwind_(s, built);
    return nullptr;
  }
  // Set when all steps have succeeded, since the handlers use the contacts, the registry and the
  // locks, which must exist by then.
  JexPortalServiceFillSessionCallbacks_(s, &s->session->callbacks);
  return s;
}

JexPortalService* JexPortalServiceCreate(
    const char* portalAddress, uint32_t portalPort, const JexLoginCredentials* credentials,
    const JexTransportAddress*, const JexTransportAddress* transportAddress1,
    const JexTransportAddress* transportAddress2, const char* caList, const char* caCertificate,
    JexTimerManager* timerManager, int32_t optionA, int32_t optionB, const char*,
    const char* endpointId, const JexWebProxy* webProxy, bool autoDiscover,
    const JexVector<JexStringPair>* endpointProperties,
    const JexVector<JexStringPair>* applicationProperties, JexAllocator* allocator) {
  if (allocator == nullptr) return nullptr;
  auto* s = static_cast<JexPortalService*>(JexAllocatorAllocate(allocator, sizeof(JexPortalService)));
  if (s == nullptr) return nullptr;
  // Runs the constructors of the C++ members, such as the atomics, in the raw memory. It is
  // matched by an explicit destructor call before each place that frees the record.
  new (s) JexPortalService;
  if (JexPortalServiceConstruct(s, portalAddress, portalPort, credentials, transportAddress1,
                                transportAddress2, caList, caCertificate, timerManager, optionA,
                                optionB, endpointId, webProxy, autoDiscover, endpointProperties,
                                applicationProperties, allocator) == nullptr) {
    // A failed construct has already undone its own steps, so only the C++ object and the memory
    // are left to end here.
    s->~JexPortalService();
    JexAllocatorDeallocate(allocator, s, sizeof(JexPortalService));
    return nullptr;
  }
  return s;
}

namespace {

// The allocator is copied first, as it is still needed after the record's destructor has run. Only
// a fully constructed service gets here, so the unwinding can start from the last step.
void DestructNow_(JexPortalService* s) {
  JexAllocator* allocator = s->allocator;
  // A service released without a stop still ends its session first, so
  // that no session thread calls into the record being freed.
  if (s->session != nullptr) JexPortalSessionStop(&s->session);
  // Must come before the unwinding, because it uses serviceLock and the list of owners, which the
  // unwinding destructs.
  JexPortalServiceStopScipService(s);
  SvcUnwind_(s, kSvcAddresses);
  s->~JexPortalService();
  JexAllocatorDeallocate(allocator, s, sizeof(JexPortalService));
}

// The last reference can go inside a listener that a session worker
// called (a refused login, a log-out): the worker cannot join itself.
bool OnSessionWorker_(JexPortalService* s) {
  // True when the calling thread is the session's command or event thread.
  // JexPortalServiceDestruct then moves the clean-up elsewhere, since stopping the session joins
  // these threads.
  JexPortalSessionImpl* session = s->connection.session;
  if (session == nullptr) return false;
  const JexThread* current = JexThreadGetCurrent();
  return current != nullptr && (current == &session->commandThread || current == &session->eventThread);
}

}  // namespace

void JexPortalServiceDestruct(JexRefCount* ref) {
  JexPortalService* s =
      reinterpret_cast<JexPortalService*>(reinterpret_cast<char*>(ref) - offsetof(JexPortalService, ref));
  JEX_LOG_DEBUG(SvcLog_(), "JexPortalServiceDestruct");
  // On any other thread the whole clean-up runs before this function returns. On a worker it may
  // still be running afterwards, so the service must not be touched once the last reference is
  // gone.
  if (OnSessionWorker_(s) && s->session != nullptr) {
    // The rest runs on a thread of its own, which joins the worker once
    // the worker has left the service's code (it holds no service state
    // past its last release).
    try {
      std::thread([s] { DestructNow_(s); }).detach();
      return;
    } catch (...) {
      JEX_LOG_ERROR(SvcLog_(), "No thread for the service's clean-up: the service is left behind");
      return;
    }
  }
  DestructNow_(s);
}

void JexPortalServiceAddReference(JexPortalService* s) {
  if (s != nullptr) JexRefCountAddRef(&s->ref);
}
void JexPortalServiceRelease(JexPortalService* s) {
  if (s != nullptr) JexRefCountRelease(&s->ref);
}
JexTimerManager* JexPortalServiceGetTimerManager(JexPortalService* s) {
  return s != nullptr ? s->timerManager : nullptr;
}
JexPortalSession* JexPortalServiceGetSession(JexPortalService* s) {
  // The result points at a field inside the service, so it may be used only while the caller holds
  // a reference to the service.
  return s != nullptr ? &s->connection.session : nullptr;
}
// The current room id is the session's join entity's; the service keeps
// its own only while it has no session.
bool JexPortalServiceGetCurrentRoomId(JexPortalService* s, JexString* out) {
  if (s == nullptr || out == nullptr) return false;
  if (s->connection.session != nullptr)
    return JexPortalSessionGetCurrentRoomId(&s->connection.session, out);
  JexCriticalSectionEnter(&s->serviceLock);
  const bool ok = JexStringAssign(out, &s->currentRoomId) != nullptr;
  JexCriticalSectionLeave(&s->serviceLock);
  return ok;
}
bool JexPortalServiceSetCurrentRoomId(JexPortalService* s, const char* roomId) {
  if (s == nullptr) return false;
  if (s->connection.session != nullptr)
    return JexPortalSessionSetCurrentRoomId(&s->connection.session, roomId);
  JexCriticalSectionEnter(&s->serviceLock);
  // A null id clears the stored one: it is kept as an empty string.
  const bool ok = JexStringAssignCStr(&s->currentRoomId, roomId != nullptr ? roomId : "") != nullptr;
  JexCriticalSectionLeave(&s->serviceLock);
  return ok;
}
bool JexPortalServiceGetUserId(JexPortalService* s, JexString* out) {
  if (s == nullptr || out == nullptr) return false;
  // Pairs with LoggedIn_, which replaces the entity under the same lock. Before a login, and for a
  // guest, the id is the one of the default entity, and the call still succeeds.
  JexCriticalSectionEnter(&s->userLock);
  const bool ok = JexStringAssign(out, &s->userEntity.entityId) != nullptr;
  JexCriticalSectionLeave(&s->userLock);
  return ok;
}
JexUserService* JexPortalServiceGetInterface(JexPortalService* s) {
  return s != nullptr ? &s->iface : nullptr;
}
JexPortalService* JexPortalServiceFromInterface(JexUserService* s) {
  // Comparing the table keeps the pointer arithmetic of SvcOf_ away from an interface that some
  // other kind of service implements; for such a one the result is null.
  return s != nullptr && s->table == &kServiceTable.generic ? SvcOf_(s) : nullptr;
}

void JexPortalServiceSetProductInfo(JexPortalService* s, const JexVector<JexStringPair>* product,
                                    const JexVector<JexStringPair>* features) {
  if (s == nullptr || s->connection.session == nullptr) return;
  JexPortalSessionSetProductInfo(s->connection.session, product, features);
}

void JexPortalServiceSetAllowUnverifiedRouterTls(JexPortalService* s, bool allow) {
  if (s == nullptr) return;
  if (allow) JEX_LOG_WARNING(SvcLog_(), "Router TLS connections will not be verified (application setting)");
  // Read when a TLS listener is added, so a change takes effect with the next start of the SCIP
  // service and leaves a running one as it is.
  s->allowUnverifiedRouterTls.store(allow);
}

void JexPortalServiceSetScipStopWait(JexPortalService* s, JexTime nanoseconds) {
  if (s != nullptr) s->scipStopWait = nanoseconds;
}

// Ends things from the outside in: a login still under way, the memberships, the SCIP stack, the
// contacts and at last the session. The service record itself stays valid until its last reference
// is released.
void JexPortalServiceStop(JexPortalService* s) {
  if (s == nullptr) return;
  JEX_LOG_INFO(SvcLog_(), "JexPortalServiceStop");
  // A login that is still running is completed with an error, so that it gets a result even though
  // the session is about to stop.
  if (JexPortalSignalingConnectionGetState(&s->connection) == JEX_PORTALCONNECTION_STATE_LoggingIn) {
    JexProperties empty;
    if (JexPropertiesConstruct(&empty, s->allocator) != nullptr) {
      JexPortalSignalingConnectionLoginCompleted_(&s->connection.session,
                                                  JEX_PORTALRESULT_MiscellaneousError, &empty, s);
      JexPropertiesDestruct(&empty);
    }
  }
  JexVector<JexVoidPtr> held;
  JexVectorVoidPtrConstructDefault(&held, s->allocator);
  // Taken before the map is cleared. The map holds plain pointers without references, so the
  // snapshot is what keeps the memberships alive while they are marked dead.
  JexPortalServiceSnapshotMemberships(s, &held);
  JexCriticalSectionEnter(&s->membershipLock);
  JexUnorderedMapStringClear(&s->memberships);
  JexCriticalSectionLeave(&s->membershipLock);
  // Marked dead outside the map lock: a membership's own lock is never
  // taken inside it. Their sessions to the router end with it, before the
  // SCIP stack they run on stops and goes.
  for (JexVoidPtr* it = held.begin; it != held.end; ++it)
    JexPortalMembershipMarkDead(static_cast<JexPortalMembership*>(*it));
  ReleaseSnapshot_(&held);
  JexVectorVoidPtrDestruct(&held);
  JexPortalServiceStopScipService(s);
  JexPortalContactManagementDisable(&s->contacts);
  if (s->session != nullptr) JexPortalSessionStop(&s->session);
}

// ---- The registry

JexPortalMembership* JexPortalServiceGetMembership(JexPortalService* s, const char* roomKey) {
  // Gives a reference that the caller must release. A membership whose count has reached 0 may
  // still be in the map until it removes itself; it is reported as not found.
  if (s == nullptr || roomKey == nullptr) return nullptr;
  JexString key;
  if (JexStringConstructCStr(&key, roomKey, s->allocator) == nullptr) return nullptr;
  JexPortalMembership* found = nullptr;
  JexCriticalSectionEnter(&s->membershipLock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&s->memberships, &key);
  if (n != nullptr && n != JexUnorderedMapStringEnd(&s->memberships)) {
    auto* m = static_cast<JexPortalMembership*>(n->value);
    if (AddRefIfLive_(&m->refCount)) found = m;
  }
  JexCriticalSectionLeave(&s->membershipLock);
  JexStringDestruct(&key);
  return found;
}

JexPortalMembership* JexPortalServiceFindMembershipByRoomUrl(JexPortalService* s, const char* text) {
  if (s == nullptr || text == nullptr) return nullptr;
  // The room entities are read under each membership's own lock, never
  // inside the map lock (a membership may hold its lock while it calls the
  // registry).
  JexVector<JexVoidPtr> held;
  JexVectorVoidPtrConstructDefault(&held, s->allocator);
  JexPortalServiceSnapshotMemberships(s, &held);
  JexPortalMembership* found = nullptr;
  for (JexVoidPtr* it = held.begin; it != held.end; ++it) {
    auto* m = static_cast<JexPortalMembership*>(*it);
    // The loop goes on after a match, because the references of the remaining entries must be
    // released too. If several rooms match, the first in the map's order wins, and that order is
    // not one to rely on.
    if (found == nullptr) {
      JexCriticalSectionEnter(&m->lock);
      // A substring search: text may be any part of the room's URL. A membership without a URL
      // never matches.
      const bool match = !JexStringIsEmpty(&m->roomEntity.roomUrl) &&
                         JexStringFindCStr(&m->roomEntity.roomUrl, text) != JEX_SIZET_NPOS;
      JexCriticalSectionLeave(&m->lock);
      if (match) {
        found = m;  // keeps the snapshot's reference
        continue;
      }
    }
    ReleaseMembership_(m);
  }
  JexVectorVoidPtrDestruct(&held);
  return found;
}

// Enters the membership under its own room id and takes no reference for the map. The result is
// true if it was added or was already there, and false if it has no room id or another live
// membership holds the key.
bool JexPortalServiceAddMembership_(JexPortalService* s, JexPortalMembership* m) {
  if (s == nullptr || m == nullptr) return false;
  JexString key;
  JexStringConstructDefault(&key, s->allocator);
  // Asked before the map lock is taken, which keeps calls into a membership out of that lock.
  const bool keyed = JexPortalMembershipGetRoomId(m, &key);
  if (!keyed) {
    JexStringDestruct(&key);
    return false;
  }
  bool added = false;
  JexCriticalSectionEnter(&s->membershipLock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&s->memberships, &key);
  if (n != nullptr && n != JexUnorderedMapStringEnd(&s->memberships)) {
    auto* old = static_cast<JexPortalMembership*>(n->value);
    // The same membership again is already in; one whose count reached 0
    // is on its way out: the new one takes its place (the old one's
    // removal then leaves a foreign entry alone).
    if (old == m) {
      added = true;
    } else if (__atomic_load_n(&old->refCount.count, __ATOMIC_ACQUIRE) <= 0) {
      n->value = m;
      added = true;
    }
  } else {
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
    JexVoidPtr value = m;
    JexUnorderedMapStringInsert(&r, &s->memberships, &key, &value);
    // Both are checked: a missing node means that the insert failed, and inserted tells a new
    // entry from one that was there already.
    added = r.node != nullptr && r.inserted;
  }
  JexCriticalSectionLeave(&s->membershipLock);
  if (!added)
    JEX_LOG_WARNING(SvcLog_(), "failed to add JexPortalPortalMembership with key %s", SvcText_(&key));
  JexStringDestruct(&key);
  return added;
}

void JexPortalServiceRemoveMembership(JexPortalService* s, JexPortalMembership* m) {
  if (s == nullptr || m == nullptr) return;
  // Searches by pointer and not by key, so an entry that a newer membership has taken over under
  // the same key is left alone. The price is a walk over the whole map.
  JexCriticalSectionEnter(&s->membershipLock);
  // The key is read under the map lock: a rename (remove, set, add) runs
  // on the membership's own threads and never inside this lock.
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&s->memberships);
       n != JexUnorderedMapStringEnd(&s->memberships); n = JexUnorderedMapNextNode(n)) {
    if (n->value == m) {
      // The walk must end right here, because the erased node can no longer lead to the next one.
      JexUnorderedMapStringEraseNode(&s->memberships, n);
      break;
    }
  }
  JexCriticalSectionLeave(&s->membershipLock);
}

// Appends the live memberships to out, each with a reference that the caller releases. False means
// that at least one could not be appended; those that were are still in out and must be released
// all the same.
bool JexPortalServiceSnapshotMemberships(JexPortalService* s, JexVector<JexVoidPtr>* out) {
  if (s == nullptr || out == nullptr) return false;
  bool ok = true;
  JexCriticalSectionEnter(&s->membershipLock);
  // Makes room for all entries at once. The result is not looked at, since a push that finds no
  // room reports it below.
  JexVectorVoidPtrReserve(out, JexVectorGetSize(out) + s->memberships.size);
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&s->memberships);
       n != JexUnorderedMapStringEnd(&s->memberships); n = JexUnorderedMapNextNode(n)) {
    auto* m = static_cast<JexPortalMembership*>(n->value);
    if (!AddRefIfLive_(&m->refCount)) continue;
    JexVoidPtr p = m;
    if (!JexVectorVoidPtrPushBack(out, &p)) {
      JexRefCountRelease(&m->refCount);  // never the last: the caller's is not
      ok = false;
    }
  }
  JexCriticalSectionLeave(&s->membershipLock);
  return ok;
}

// ---- Pass-throughs and relays

namespace {
void IgnoreDone_(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t, void*) {}
}  // namespace

bool JexPortalServiceCancelOutboundCall(JexPortalService* s, const char* conferenceId,
                                        const char* invitee, const char* moderatorPin) {
  if (s == nullptr || invitee == nullptr) return false;
  // The session is given the bare id: "User_42" becomes "42", while a text without this exact
  // prefix is passed on unchanged.
  const char* id = strncmp(invitee, "User_", 5) == 0 ? invitee + 5 : invitee;
  return JexPortalSessionCancelOutboundCall(&s->connection.session, conferenceId, id, moderatorPin,
                                            &IgnoreDone_, s) == JEX_PORTALRESULT_OK;
}

bool JexPortalServiceInviteToConference(JexPortalService* s, const char* conferenceId,
                                        const char* invitee, const char* moderatorPin,
                                        JexPortalSessionCommandDone done, void* userData) {
  if (s == nullptr) return false;
  // True says only that the command was accepted; the outcome of the invitation arrives through
  // done.
  return JexPortalSessionInviteToConference(&s->connection.session, conferenceId, invitee,
                                            moderatorPin, done, userData) == JEX_PORTALRESULT_OK;
}

bool JexPortalServiceRaiseIncomingCall(JexPortalService* s, JexRoomMembershipHandle* membership,
                                       const JexContact* inviter, const char* text) {
  if (s == nullptr) return false;
  JEX_LOG_INFO(SvcLog_(), "Incoming call from %s: %s",
               inviter != nullptr ? SvcText_(&inviter->id) : "(unknown)", text != nullptr ? text : "");
  // The listener is called with serviceLock held, as in the other Raise functions. A handler that
  // waits for another thread which needs this lock, for instance to fetch the SCIP stack, would
  // block both.
  JexCriticalSectionEnter(&s->serviceLock);
  JexUserRoomListenerPtr* l = s->incomingCallListener;
  // The result tells whether a listener with this function was there, not what it did with the
  // call.
  const bool told = l != nullptr && (*l)->IncomingRoom != nullptr;
  if (told) (*l)->IncomingRoom(l, membership, 0, 0, 0);
  JexCriticalSectionLeave(&s->serviceLock);
  return told;
}

bool JexPortalServiceRaisePlacedCallAnswered(JexPortalService* s,
                                             JexRoomMembershipHandle* membership) {
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->serviceLock);
  JexUserRoomListenerPtr* l = s->incomingCallListener;
  const bool told = l != nullptr && (*l)->IncomingRoom != nullptr;
  // Uses the same listener function as an incoming call; the last argument tells the two apart,
  // being 0 for an incoming one.
  if (told) (*l)->IncomingRoom(l, membership, 0, 0, JEX_USERROOMINVITE_PlacedCallAnswered);
  JexCriticalSectionLeave(&s->serviceLock);
  return told;
}

bool JexPortalServiceRaisePlacedCallEnded(JexPortalService* s, uint32_t reason) {
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->serviceLock);
  JexUserRoomListenerPtr* l = s->incomingCallListener;
  const bool told = l != nullptr && (*l)->InviteCancelled != nullptr;
  // Shares InviteCancelled with JexPortalServiceRaiseCallCancelled, which passes 0 for both the
  // reason and the kind.
  if (told) (*l)->InviteCancelled(l, (int32_t)reason, JEX_USERROOMINVITE_PlacedCallEnded);
  JexCriticalSectionLeave(&s->serviceLock);
  return told;
}

bool JexPortalServiceRaiseCallCancelled(JexPortalService* s, JexRoomMembershipHandle*,
                                        const JexRoomProperties*, const char* text) {
  if (s == nullptr) return false;
  JEX_LOG_INFO(SvcLog_(), "Incoming call cancelled: %s", text != nullptr ? text : "");
  JexCriticalSectionEnter(&s->serviceLock);
  JexUserRoomListenerPtr* l = s->incomingCallListener;
  const bool told = l != nullptr && (*l)->InviteCancelled != nullptr;
  if (told) (*l)->InviteCancelled(l, 0, 0);
  JexCriticalSectionLeave(&s->serviceLock);
  return told;
}

bool JexPortalServiceRaiseRemoteCameraControl(JexPortalService* s, const void* message,
                                              int32_t value) {
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->serviceLock);
  JexUserServiceListenerPtr* l = s->cameraControlListener;
  const bool told = l != nullptr && (*l)->RemoteCameraControl != nullptr;
  if (told) (*l)->RemoteCameraControl(l, message, value);
  JexCriticalSectionLeave(&s->serviceLock);
  return told;
}

// ---- The SCIP stack

namespace {

// The listening address of one family over the transport type; false
// (logged) when the type is not registered or the address cannot be made.
bool AddScipListener_(JexPortalService* s, JexScipService* scip, const JexUri* uri,
                      const char* type, bool tls, const char* any) {
  // An unregistered type makes the listener be skipped and not fail the start. "PROXY-SIG" is
  // found only while the session's proxy stack is registered, so that stack has to be created
  // first.
  JexTransportPlugIn** plugIn = JexTransportManagerGetTransport(JexTransportManagerGetDefault(), type);
  if (plugIn == nullptr) {
    JEX_LOG_WARNING(SvcLog_(), "SCIP listener over %s skipped: the transport is not registered", type);
    return false;
  }
  JexTransportAddress a;
  if (JexTransportAddressConstructFromName(&a, plugIn, any, strlen(any)) == nullptr) {
    JEX_LOG_WARNING(SvcLog_(), "SCIP listener %s over %s skipped: no such address", any, type);
    return false;
  }
  bool ok = true;
  if (tls) {
    const JexString* caList = &s->connection.caList;
    const JexString* caPem = &s->connection.caCertificate;
    // One of the two settings is enough to count as given. If both are empty, null is passed for
    // each, which selects the system's trust store.
    const bool given = !JexStringIsEmpty(caList) || !JexStringIsEmpty(caPem);
    if (s->allowUnverifiedRouterTls.load()) {
      ok = JexCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              false, false) &&
           JexCsTlsTransportAddressSetVerification(&a, false, false);
    } else {
      // The router is checked: the application's authorities when it gave
      // any, else the system's trust store, and its host name.
      ok = JexCsTlsTransportAddressSetTlsInfo(&a, nullptr, nullptr, nullptr,
                                              given ? caList : nullptr, given ? caPem : nullptr,
                                              false, true) &&
           JexCsTlsTransportAddressSetVerification(&a, true, true) &&
           JexCsTlsTransportAddressSetVerifyHostName(&a);
    }
    // Applied after both branches, so older TLS versions stay disabled whatever the verification
    // setting is.
    ok = ok && JexCsTlsTransportAddressSetDisableOldTls(&a, true);
  }
  if (ok) ok = JexScipServiceAddListener(scip, uri, &a);
  if (!ok) JEX_LOG_WARNING(SvcLog_(), "SCIP listener %s over %s could not be added", any, type);
  JexTransportAddressDestruct(&a);
  return ok;
}

// The list is swapped out under the lock and worked through outside it, so detaching an owner does
// not run with serviceLock held. A second call finds an empty list and does nothing.
void DetachOwners_(JexPortalService* s) {
  JexVector<JexVoidPtr> owners;
  JexVectorVoidPtrConstructDefault(&owners, s->allocator);
  JexCriticalSectionEnter(&s->serviceLock);
  JexVectorVoidPtrSwap(&owners, &s->cmcpOwners);
  JexCriticalSectionLeave(&s->serviceLock);
  for (JexVoidPtr* it = owners.begin; it != owners.end; ++it) {
    auto* owner = static_cast<JexCmcpScipSessionOwner*>(*it);
    JexCmcpScipSessionOwnerDetach(owner);
    JexCmcpScipSessionOwnerRelease(owner);
  }
  JexVectorVoidPtrDestruct(&owners);
}

// Whoever takes the pointer out under the lock is the one who stops the service; a second caller
// finds null and returns after the owners. The owners are detached first, while the stack beneath
// them is still there.
void StopStack_(JexPortalService* s) {
  JexCriticalSectionEnter(&s->serviceLock);
  JexScipService* scip = s->scipService;
  s->scipService = nullptr;
  JexCriticalSectionLeave(&s->serviceLock);
  DetachOwners_(s);
  if (scip == nullptr) return;
  JexScipServiceStop(scip);
  JexScipServiceRelease(scip);
}

}  // namespace

bool JexPortalServiceCreateAndStartScipService(JexPortalService* s, const JexUri* localUri,
                                               bool secure, bool proxy) {
  if (s == nullptr || localUri == nullptr) return false;
  JexCriticalSectionEnter(&s->serviceLock);
  const bool running = s->scipService != nullptr;
  JexCriticalSectionLeave(&s->serviceLock);
  // A start replaces a running service. If the stop gives up because another thread is still
  // starting or stopping, the exchange below normally fails as well and this start returns false.
  if (running) JexPortalServiceStopScipService(s);
  int32_t idle = JEX_PORTALSERVICE_SCIP_Idle;
  // Moving from Idle to Starting lets one thread in at a time. Each later way out has to bring the
  // state back to Idle, or further starts would be refused and stops would wait until they time
  // out.
  if (!s->scipServiceState.compare_exchange_strong(idle, JEX_PORTALSERVICE_SCIP_Starting)) {
    JEX_LOG_WARNING(SvcLog_(), "not starting since already stopping");
    return false;
  }
  JexString text;
  JexStringConstructDefault(&text, s->allocator);
  JexScipService* scip = nullptr;
  if (JexUriToString(localUri, &text, false) != nullptr)
    scip = JexScipServiceCreate(SvcText_(&text), s->timerManager, s->allocator);
  JexStringDestruct(&text);
  if (scip == nullptr) {
    JEX_LOG_ERROR(SvcLog_(), "The SCIP service could not be created");
    s->scipServiceState.store(JEX_PORTALSERVICE_SCIP_Idle);
    return false;
  }
  JexPortalSessionImpl* session = s->connection.session;
  const char* dscp =
      session != nullptr ? JexPortalSessionGetTenantCapabilityValue(session, "DSCPSignaling") : nullptr;
  if (dscp != nullptr && dscp[0] != '\0') {
    char* end = nullptr;
    const long value = strtol(dscp, &end, 10);
    // A DSCP is a six-bit value, hence 0 to 63: "46" is set, while "64", "-1" and a text without
    // leading digits are logged and ignored. A missing or empty value leaves the default without a
    // log line.
    if (end != dscp && value >= 0 && value <= 63) {
      JexScipServiceSetDscp(scip, (int32_t)value);
    } else {
      JEX_LOG_WARNING(SvcLog_(), "DSCPSignaling value %s ignored", dscp);
    }
  }
  // For a proxy the name is that of the stack which the session's server transport registered.
  // That stack brings its own TLS layer, so tls stays false and no TLS settings are put on the
  // address.
  const char* type = proxy ? "PROXY-SIG" : secure ? "TLS" : "TCP";
  const bool tls = !proxy && secure;
  // One listener for IPv4 and one for IPv6, both with port 0 so that the system picks a free port.
  // The results are not checked, so that a host with just one of the two families can still start.
  AddScipListener_(s, scip, localUri, type, tls, "0.0.0.0:0");
  AddScipListener_(s, scip, localUri, type, tls, "[::]:0");
  if (!JexScipServiceStart(scip)) {
    JEX_LOG_ERROR(SvcLog_(), "The SCIP service did not start");
    JexScipServiceRelease(scip);
    s->scipServiceState.store(JEX_PORTALSERVICE_SCIP_Idle);
    return false;
  }
  JexScipSignalingConnection* c = JexScipServiceGetSignalingConnection(scip);
  if (c != nullptr) JexScipSignalingConnectionLogin(c);
  // The pointer is published only after the start has succeeded, so JexPortalServiceGetScipStack
  // does not hand out the stack of a service that is not running yet.
  JexCriticalSectionEnter(&s->serviceLock);
  s->scipService = scip;
  JexCriticalSectionLeave(&s->serviceLock);
  int32_t starting = JEX_PORTALSERVICE_SCIP_Starting;
  if (!s->scipServiceState.compare_exchange_strong(starting, JEX_PORTALSERVICE_SCIP_Idle))
    JEX_LOG_WARNING(SvcLog_(), "Unexpected state when done starting");
  return true;
}

// Waits for its turn by trying every 50 ms until scipStopWait has passed. With a wait of 200 ms
// that is about four sleeps; with 0 it is a single try. After giving up, the stack is left as it
// is and the caller is not told, apart from the log.
void JexPortalServiceStopScipService(JexPortalService* s) {
  if (s == nullptr) return;
  const JexTime step = 50000000;  // 50 ms
  const JexTime deadline = JexTimeGetCurrentMonotonicTime() + s->scipStopWait;
  for (;;) {
    // Set anew in each round, because a failed exchange overwrites it with the state it found.
    // That found state is what the warning below reports.
    int32_t idle = JEX_PORTALSERVICE_SCIP_Idle;
    if (s->scipServiceState.compare_exchange_strong(idle, JEX_PORTALSERVICE_SCIP_Stopping)) break;
    if (JexTimeGetCurrentMonotonicTime() >= deadline) {
      JEX_LOG_WARNING(SvcLog_(),
                      "gave up stopping the SCIP service after %lld ms: it is still %s",
                      (long long)(s->scipStopWait / 1000000),
                      idle == JEX_PORTALSERVICE_SCIP_Starting ? "starting" : "stopping");
      return;
    }
    JexThreadSleep(step);
  }
  StopStack_(s);
  int32_t stopping = JEX_PORTALSERVICE_SCIP_Stopping;
  if (!s->scipServiceState.compare_exchange_strong(stopping, JEX_PORTALSERVICE_SCIP_Idle))
    JEX_LOG_WARNING(SvcLog_(), "Unexpected state when done stopping");
}

// The reference is added while the lock is held, so StopStack_ cannot take the service out and
// release it in between. The caller must release the stack.
JexScipSignalingStack* JexPortalServiceGetScipStack(JexPortalService* s) {
  if (s == nullptr) return nullptr;
  JexCriticalSectionEnter(&s->serviceLock);
  JexScipSignalingStack* stack = JexScipServiceGetStack(s->scipService);
  if (stack != nullptr) JexScipSignalingStackAddReference(stack);
  JexCriticalSectionLeave(&s->serviceLock);
  return stack;
}

JexScipSession* JexPortalServiceCreateScipSession(JexPortalService* s, const JexUri* routerUri) {
  if (s == nullptr || routerUri == nullptr) return nullptr;
  // The stack's reference is held until the session has been created, so a stop on another thread
  // cannot free the stack during the call.
  JexScipSignalingStack* stack = JexPortalServiceGetScipStack(s);
  if (stack == nullptr) {
    JEX_LOG_WARNING(SvcLog_(), "No SCIP service for a session");
    return nullptr;
  }
  JexString text;
  JexStringConstructDefault(&text, s->allocator);
  JexScipSession* session = nullptr;
  if (JexUriToString(routerUri, &text, false) != nullptr)
    session = stack->ops->createSession(stack, SvcText_(&text), routerUri, nullptr, nullptr);
  JexStringDestruct(&text);
  JexScipSignalingStackRelease(stack);
  return session;
}

// Joins a SCIP session to conference control: an owner is made for the session, and the member is
// created on that owner. The service keeps the owner in cmcpOwners, where DetachOwners_ finds it
// when the stack stops; the caller gets the member.
JexCmcpMember* JexPortalServiceCreateCmcpMember(JexPortalService* s, JexScipSession* session,
                                                const char* routerUri, const char* conferenceId) {
  if (s == nullptr || session == nullptr || conferenceId == nullptr) return nullptr;
  JexScipSignalingStack* stack = JexPortalServiceGetScipStack(s);
  if (stack == nullptr) return nullptr;
  JexCmcpMember* member = nullptr;
  JexCmcpSignalingStack* cmcp = JexCmcpSignalingStackFromScip(stack);
  if (cmcp == nullptr) {
    JEX_LOG_ERROR(SvcLog_(), "The SCIP service carries no conference control");
  } else {
    JexString self;
    JexStringConstructDefault(&self, s->allocator);
    const JexScipSignalingConnection* c = &stack->connection;
    const JexString* id = JexScipSignalingConnectionGetUserId(const_cast<JexScipSignalingConnection*>(c));
    // Without a user id on the connection, self stays empty and the owner is created with an empty
    // text.
    if (id != nullptr) JexStringAssign(&self, id);
    JexCmcpScipSessionOwner* owner = JexCmcpScipSessionOwnerCreate(
        cmcp, session, SvcText_(&self), routerUri != nullptr ? routerUri : "", s->allocator);
    JexStringDestruct(&self);
    if (owner != nullptr) {
      member = JexCmcpSignalingStackCreateMember(cmcp, conferenceId, &owner->base, nullptr, 0);
      JexVoidPtr p = owner;
      JexCriticalSectionEnter(&s->serviceLock);
      const bool kept = JexVectorVoidPtrPushBack(&s->cmcpOwners, &p);
      JexCriticalSectionLeave(&s->serviceLock);
      // An owner missing from the list would not be detached when the stack stops. It is therefore
      // taken back at once, together with the member built on it, and the caller gets null.
      if (!kept) {
        JexCmcpScipSessionOwnerDetach(owner);
        JexCmcpScipSessionOwnerRelease(owner);
        if (member != nullptr) JexCmcpMemberRelease(member);
        member = nullptr;
      }
    }
  }
  JexScipSignalingStackRelease(stack);
  return member;
}

// ---- Session handlers

void JexPortalServiceEndMembershipsAtLogout_(JexPortalService* s) {
  // A service already being destroyed has nothing left to end.
  if (s == nullptr || !AddRefIfLive_(&s->ref)) return;
  // The snapshot's references are held until the stack has stopped, so a membership cannot be
  // freed while its SCIP session is being ended.
  JexVector<JexVoidPtr> held;
  JexVectorVoidPtrConstructDefault(&held, s->allocator);
  JexPortalServiceSnapshotMemberships(s, &held);
  for (JexVoidPtr* it = held.begin; it != held.end; ++it) {
    auto* m = static_cast<JexPortalMembership*>(*it);
    JexPortalMembershipReportLogout(m);
    JexPortalMembershipMarkDead(m);
  }
  JexPortalContactManagementDisable(&s->contacts);
  // Goes straight to the stack and not through JexPortalServiceStopScipService, so a log-out
  // neither waits for the service's state nor changes it.
  StopStack_(s);
  ReleaseSnapshot_(&held);
  JexVectorVoidPtrDestruct(&held);
  // May be the last reference if the caller holds none, so the service must not be used after this
  // line.
  JexPortalServiceRelease(s);
}

void JexPortalServiceLoggedOut_(JexPortalSession*, uint32_t reason, void* userData) {
  auto* s = static_cast<JexPortalService*>(userData);
  // The client layer may let go of the service when it hears of the
  // log-out; a service already being destroyed hears nothing.
  if (s == nullptr || !AddRefIfLive_(&s->ref)) return;
  // This call takes and releases a reference of its own. The one taken above is still needed for
  // the connection's report, during which the application may drop the service.
  JexPortalServiceEndMembershipsAtLogout_(s);
  // Told after the memberships have ended, so the application hears of the log-out when they are
  // already marked dead.
  JexPortalSignalingConnectionLoggedOut(&s->connection, reason);
  JexPortalServiceRelease(s);
}

void JexPortalServiceSessionStateChanged_(JexPortalSession*, uint32_t status, void* userData) {
  auto* s = static_cast<JexPortalService*>(userData);
  if (s == nullptr || !AddRefIfLive_(&s->ref)) return;
  JexPortalSignalingConnectionStatus(&s->connection, status);
  // The connection hears of each status; the memberships are told only when no network interface
  // is left. This early way out has to give back the reference taken above.
  if (status != JEX_PORTALSESSION_STATUS_NoValidInterface) {
    JexPortalServiceRelease(s);
    return;
  }
  JexVector<JexVoidPtr> held;
  JexVectorVoidPtrConstructDefault(&held, s->allocator);
  JexPortalServiceSnapshotMemberships(s, &held);
  // Runs on the snapshot with no map lock held, so a membership is free to take its own lock or to
  // call the registry.
  for (JexVoidPtr* it = held.begin; it != held.end; ++it)
    JexPortalMembershipNetworkLost(static_cast<JexPortalMembership*>(*it));
  ReleaseSnapshot_(&held);
  JexVectorVoidPtrDestruct(&held);
  JexPortalServiceRelease(s);
}

// The service parameter is not used: the handlers in this file get the service as their userData
// instead. A callback added to the session's table needs its line here, or this service does not
// set it.
void JexPortalServiceFillSessionCallbacks_(JexPortalService*, JexPortalSessionCallbacks* c) {
  if (c == nullptr) return;
  c->ringCallback = &JexPortalMembershipRingFromPortal_;
  c->cancelRingCallback = &JexPortalMembershipCancelRingFromPortal_;
  c->joinRequestCallback = &JexPortalMembershipJoinRequestFromPortal_;
  c->leaveRequestCallback = &JexPortalMembershipLeaveRequestFromPortal_;
  c->loggedOutCallback = &JexPortalServiceLoggedOut_;
  c->mediaControlCallback = &JexPortalMembershipMediaControlFromPortal_;
  c->lectureModeStatusCallback = &JexPortalMembershipLectureModeStatusFromPortal_;
  c->handDismissedCallback = &JexPortalMembershipHandDismissedFromPortal;
  c->stateChangedCallback = &JexPortalServiceSessionStateChanged_;
  c->loginResultCallback = &JexPortalSignalingConnectionLoginCompleted_;
  c->tokensReceivedCallback = &JexPortalSignalingConnectionTokenReceived_;
  c->routerDiscoveryCompletedCallback = &ZelkaRouterDiscoveryCompleted_;
  c->mediaEnableFailedCallback = &ReportMediaEnableFailed_;
  c->directCallJoinedCallback = &JexPortalMembershipDirectCallJoinedFromPortal_;
  c->directCallEndedCallback = &JexPortalMembershipDirectCallEndedFromPortal_;
}
