// The portal membership object: construction, destruction, references,
// states, capabilities, the listener reports shared by the join flow and the
// callbacks, and the operation table.
#include "jex/portal/jexportalmembership.h"

#include <stddef.h>
#include <string.h>


#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalmembership_service.h"

namespace {

JexLogCategory PmLog_() { return JexPortalMembershipGetLogCategory(); }

// The first prime of the bucket table above 3.
const JexSizeT kPortalMembershipBuckets = 7;

// Indexed by the state's number, so the order must follow JexPortalMembershipState: entry 6, for
// example, is IN_ROOM_MEDIA_STARTED. A state added to the enumeration needs its name at the same
// position here.
const char* const kPortalMembershipStateNames[] = {
    "JEX_PORTALMEMBERSHIPSTATE_IDLE",
    "JEX_PORTALMEMBERSHIPSTATE_JOINED_ROOM",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED",
    "JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA",
    "JEX_PORTALMEMBERSHIPSTATE_LEAVING_ROOM",
    "JEX_PORTALMEMBERSHIPSTATE_DEAD",
};

// The membership's operation table. Each entry points at the function of
// the file that implements it; an entry whose file is not built yet stays
// null, which the room treats as failure.
const JexRoomMembership kPortalMembershipTable = [] {
  JexRoomMembership t = {};
  // Requests: join, leave, media, messages (jexportalmembershiprequests.cpp).
  t.AttachListener = &JexPortalMembershipRoomMembershipSetListener;
  // This slot returns nothing, so the room cannot learn from it whether the create command was
  // posted; JexPortalMembershipCreateRoom is the form that answers that.
  t.SetInitialProperties = &JexPortalMembershipRoomMembershipCreate;
  t.Join = &JexPortalMembershipRoomMembershipJoin;
  t.Leave = &JexPortalMembershipRoomMembershipLeave;
  t.Terminate = &JexPortalMembershipRoomMembershipTerminate;
  t.GetObject = &JexPortalMembershipRoomMembershipGetObject;
  t.Invite = &JexPortalMembershipRoomMembershipInvite;
  t.InviteN = &JexPortalMembershipRoomMembershipInviteN;
  t.RejectIncoming = &JexPortalMembershipRoomMembershipRejectIncoming;
  t.CancelInvite = &JexPortalMembershipRoomMembershipCancelInvite;
  t.SendMessage = &JexPortalMembershipRoomMembershipSendMessage;
  t.SendPrivateMessage = &JexPortalMembershipRoomMembershipSendPrivateMessage;
  t.GetReflector = &JexPortalMembershipRoomMembershipGetReflector;
  t.StartMedia = &JexPortalMembershipRoomMembershipStartMedia;
  t.StopMedia = &JexPortalMembershipRoomMembershipStopMedia;
  t.SetLocalFeatures = &JexPortalMembershipRoomMembershipSetLocalFeatures;
  t.GetProperties = &JexPortalMembershipRoomMembershipGetProperties;
  t.SendAppMessage = &JexPortalMembershipRoomMembershipSendAppMessage;
  t.GetPresenter = &JexPortalMembershipRoomMembershipGetPresenter;
  t.StartRecording = &JexPortalMembershipRoomMembershipStartRecording;
  // Capabilities, properties, clearances, camera
  // (jexportalmembershipproperties.cpp).
  t.SetLocalCapabilities = &JexPortalMembershipRoomMembershipSetLocalCapabilities;
  t.RemoteSourceShow = &JexPortalMembershipRoomMembershipRemoteSourceShow;
  t.RemoteSourceHide = &JexPortalMembershipRoomMembershipRemoteSourceHide;
  t.SetMaxAudioSources = &JexPortalMembershipRoomMembershipSetMaxAudioSources;
  t.SetDynamicVideo = &JexPortalMembershipRoomMembershipSetDynamicVideo;
  t.SetRoomOption = &JexPortalMembershipRoomMembershipSetRoomOption;
  t.SetLocalRendererMode = &JexPortalMembershipRoomMembershipSetLocalRendererMode;
  t.ControlCamera = &JexPortalMembershipRoomMembershipControlCamera;
  t.RequestPhoto = &JexPortalMembershipRoomMembershipRequestPhoto;
  t.SetDisplayName = &JexPortalMembershipRoomMembershipSetDisplayName;
  t.SetProperties = &JexPortalMembershipRoomMembershipSetProperties;
  // Slot and function differ in name: a role change is carried out as a set-clearances request,
  // answered through the room's role-change relay.
  t.RequestRoleChange = &JexPortalMembershipRoomMembershipSetClearances;
  return t;
}();

// Run by the reference count when it reaches zero. The count is embedded in the membership, so
// subtracting its offset gives the record back. The record is freed here with its own size and
// allocator, so a membership built directly with JexPortalMembershipConstruct must also lie in
// memory from that allocator.
void PortalMembershipDestroy_(JexRefCount* ref) {
  JexPortalMembership* m = reinterpret_cast<JexPortalMembership*>(
      reinterpret_cast<char*>(ref) - offsetof(JexPortalMembership, refCount));
  // Copied out before the destruct, so that the free does not depend on a field of a record
  // already torn down.
  JexAllocator* a = m->allocator;
  JexPortalMembershipDestruct(m);
  JexAllocatorDeallocate(a, m, sizeof *m);
}

// The maps hold bare pointers, so clearing them alone would leak the records. Each walk destroys
// the values first and leaves the nodes in place for the iteration; the clear then drops the nodes
// with their dangling pointers. It takes no lock: its caller, the destructor, has already left the
// service's map and closed the member.
void ClearParticipantMaps_(JexPortalMembership* m) {
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&m->participants);
       n != JexUnorderedMapStringEnd(&m->participants); n = JexUnorderedMapNextNode(n))
    JexPortalParticipantDestroy(m, static_cast<JexPortalParticipant*>(n->value));
  JexUnorderedMapStringClear(&m->participants);
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n =
           JexUnorderedMapStringBegin(&m->pendingCameras);
       n != JexUnorderedMapStringEnd(&m->pendingCameras); n = JexUnorderedMapNextNode(n))
    JexPortalPendingCameraDestroy(m, static_cast<JexPortalPendingCamera*>(n->value));
  JexUnorderedMapStringClear(&m->pendingCameras);
}

// The hand-raise poll lives with the moderation (lecture mode).
void HandRaiseTimer_(JexTimer* timer, void* data) {
  LectureModeHandRaisedParticipantsTimeOut_(timer, data);
}

}  // namespace

extern "C" {

// Returns a record that belongs to the caller until it is put in a map; nothing is inserted here.
// A null id gives a participant with an empty id.
JexPortalParticipant* JexPortalParticipantCreate(JexPortalMembership* m, const char* id) {
  JexPortalParticipant* p =
      static_cast<JexPortalParticipant*>(JexAllocatorAllocate(m->allocator, sizeof *p));
  if (p == nullptr) return nullptr;
  // Clears the flags, the type and the roster marks. It has to come before the texts and the
  // vector are constructed, since it would wipe them afterwards.
  memset(p, 0, sizeof *p);
  // The destroy routine lists the same five texts; a text added to the record must go into both
  // lists.
  JexString* texts[] = {&p->id, &p->name, &p->uri, &p->participantId, &p->metaData};
  for (JexString* t : texts) JexStringConstructDefault(t, m->allocator);
  JexVectorSourceConstructDefault(&p->sources, m->allocator);
  // 1 means no role. The 0 left by the memset would make the participant a guest.
  p->role = 1;
  // By now every member is constructed, so the ordinary destroy routine can undo a failed copy of
  // the id.
  if (id != nullptr && JexStringAssignCStr(&p->id, id) == nullptr) {
    JexPortalParticipantDestroy(m, p);
    return nullptr;
  }
  return p;
}

// Null is accepted. m must be the membership the record was created with, because the memory goes
// back to that membership's allocator.
void JexPortalParticipantDestroy(JexPortalMembership* m, JexPortalParticipant* p) {
  if (p == nullptr) return;
  JexVectorSourceDestruct(&p->sources);
  JexString* texts[] = {&p->id, &p->name, &p->uri, &p->participantId, &p->metaData};
  for (JexString* t : texts) JexStringDestruct(t);
  JexAllocatorDeallocate(m->allocator, p, sizeof *p);
}

// Gives an empty camera with no control flags set, for the caller to fill and file under its
// owner's URI. The only failure reported is that of the allocation itself.
JexPortalPendingCamera* JexPortalPendingCameraCreate(JexPortalMembership* m) {
  JexPortalPendingCamera* c =
      static_cast<JexPortalPendingCamera*>(JexAllocatorAllocate(m->allocator, sizeof *c));
  if (c == nullptr) return nullptr;
  memset(c, 0, sizeof *c);
  JexStringConstructDefault(&c->cameraId, m->allocator);
  JexStringConstructDefault(&c->cameraName, m->allocator);
  JexStringConstructDefault(&c->ownerUri, m->allocator);
  JexVectorSharedVoidPtrConstructDefault(&c->presets, m->allocator);
  return c;
}

// Undoes the create in reverse order; null is accepted. It does not take the camera out of the
// pending map, so the caller must drop the map's pointer too.
void JexPortalPendingCameraDestroy(JexPortalMembership* m, JexPortalPendingCamera* c) {
  if (c == nullptr) return;
  JexVectorSharedVoidPtrDestruct(&c->presets);
  JexStringDestruct(&c->ownerUri);
  JexStringDestruct(&c->cameraName);
  JexStringDestruct(&c->cameraId);
  JexAllocatorDeallocate(m->allocator, c, sizeof *c);
}

// Looked up by name every time: the log's registry starts afresh when the
// logging system is stopped and started again, so a kept number could name
// another category.
JexLogCategory JexPortalMembershipGetLogCategory(void) {
  return JexLogRegisterCategoryWithGroups("JexPortalMembership", "Client Portal Membership",
                                          "Portal");
}

// One constant table serves all memberships. It is the same address the constructor stores in each
// handle.
const JexRoomMembership* JexPortalMembershipGetTable(void) { return &kPortalMembershipTable; }

// The bound is computed from the array, which has ten entries: 9 gives the DEAD name and 10 gives
// "Unknown". As the parameter is unsigned, a negative number passed in turns into a large one and
// also gives "Unknown".
const char* JexPortalMembershipStateGetName(uint32_t state) {
  return state < sizeof kPortalMembershipStateNames / sizeof kPortalMembershipStateNames[0]
             ? kPortalMembershipStateNames[state]
             : "Unknown";
}

// Works back from the embedded handle to its record: with the handle at offset 16, a handle at
// 0x1010 gives a membership at 0x1000. Nothing checks the kind of handle, so h must come from a
// portal membership. No reference is taken.
JexPortalMembership* JexPortalMembershipFromHandle(JexRoomMembershipHandle* h) {
  if (h == nullptr) return nullptr;
  return reinterpret_cast<JexPortalMembership*>(reinterpret_cast<char*>(h) -
                                                offsetof(JexPortalMembership, handle));
}

// Each step that fails undoes the ones before it, in reverse.
JexPortalMembership* JexPortalMembershipConstruct(JexPortalMembership* m,
                                                  const JexRoomProperties* properties,
                                                  JexPortalService* service,
                                                  JexAllocator* allocator) {
  // Refused before m is touched. Null properties are allowed and handled in the steps below.
  if (m == nullptr || service == nullptr || allocator == nullptr) return nullptr;
  // The destructor relies on these zeros: a null session, member or URI index, and a false "built"
  // flag, tell it that there is nothing to tear down. It also leaves the listener null and the
  // clearance at none.
  memset(m, 0, sizeof *m);
  m->allocator = allocator;
  // 1. Count, self, tables, lock.
  JexRefCountConstruct(&m->refCount, &PortalMembershipDestroy_);
  m->handle.refCount = &m->refCount;
  m->handle.table = &kPortalMembershipTable;
  m->sessionListener.ops = JexPortalMembershipGetSessionListenerOps();
  m->memberListener.ops = JexPortalMembershipGetMemberListenerOps();
  // A plain return is enough here: the steps so far only set fields, so there is nothing to undo.
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) return nullptr;
  // Declared ahead of the first goto, because C++ does not allow a jump forward past an
  // initialised variable in the same scope.
  JexTimerManager* timers = JexPortalServiceGetTimerManager(service);
  // 2. Texts of the join; the room id is the properties' name (the room's
  // entity id for portal rooms).
  JexStringConstructDefault(&m->displayName, allocator);
  JexStringConstructDefault(&m->roomId, allocator);
  JexStringConstructDefault(&m->roomPin, allocator);
  // The copy comes after all three texts are constructed, since noRouter destructs all three.
  if (properties != nullptr && JexStringAssign(&m->roomId, &properties->name) == nullptr)
    goto noRouter;
  if (JexUriConstructDefault(&m->routerUri, allocator) == nullptr) goto noRouter;
  // 3. Maps and the roster and selection kept for later.
  if (JexUnorderedMapStringConstruct(&m->participants, &JexStringHash, kPortalMembershipBuckets,
                                     allocator, allocator) == nullptr)
    goto noParticipants;
  if (JexUnorderedMapStringConstruct(&m->pendingCameras, &JexStringHash, kPortalMembershipBuckets,
                                     allocator, allocator) == nullptr)
    goto noCameras;
  if (JexVectorRosterMemberConstructDefault(&m->pendingRoster, allocator) == nullptr)
    goto noRoster;
  if (JexVectorStringConstructDefault(&m->pendingSelection, allocator) == nullptr)
    goto noSelection;
  // The spare lists have no failure label of their own; the first step that can fail after them
  // jumps to noGuard, which destructs both arrays.
  for (JexVector<JexRoomMember>& v : m->spareMembers)
    JexVectorRoomMemberConstructN(&v, 0, nullptr, allocator);  // empty: nothing to allocate
  for (JexVector<JexRosterMember>& v : m->spareRoster)
    JexVectorRosterMemberConstructDefault(&v, allocator);
  // The allocator is stored beside the slots and their size because the later free needs all
  // three. Null slots mean that no index is kept yet.
  m->spareUriAllocator = allocator;
  m->spareUriSlots = nullptr;
  m->spareUriBytes = 0;
  // 4. Callback guard.
  if (JexCallbackGuardConstruct(&m->guard, 1, allocator) == nullptr) goto noGuard;
  // 5. Join timer, room entity, join texts, hand-raise timer.
  if (JexTimerConstruct(&m->joinTimer, &joinRoomTimerExpired_, m, timers) == nullptr)
    goto noJoinTimer;
  if (JexPortalEntityConstructDefault(&m->roomEntity, allocator) == nullptr) goto noEntity;
  JexStringConstructDefault(&m->localParticipantUri, allocator);
  JexStringConstructDefault(&m->conferenceAddress, allocator);
  if (JexTimerConstruct(&m->handRaiseTimer, &HandRaiseTimer_, m, timers) == nullptr)
    goto noHandTimer;
  // 6. Room properties.
  if ((properties != nullptr ? JexRoomPropertiesConstructCopy(&m->roomProperties, properties)
                             : JexRoomPropertiesConstructDefault(&m->roomProperties, allocator)) ==
      nullptr)
    goto noProperties;
  // 7. Pending changes, the four participant lists, the room data.
  if (JexBitSetConstruct(&m->pendingChanges, allocator) == nullptr) goto noChanges;
  JexVectorStringConstructDefault(&m->muteAudioList, allocator);
  JexVectorStringConstructDefault(&m->unmuteAudioList, allocator);
  JexVectorStringConstructDefault(&m->stopVideoList, allocator);
  JexVectorStringConstructDefault(&m->startVideoList, allocator);
  JexVectorNameValueConstructDefault(&m->extraData, allocator);
  JexStringConstructDefault(&m->moderatorPin, allocator);
  // 8. Flags (zeroed above), the service's reference, the member parameter.
  m->state = JEX_PORTALMEMBERSHIPSTATE_IDLE;
  m->service = service;
  // The reference is taken after the last step that can fail, so none of the labels below has to
  // release the service.
  JexPortalServiceAddReference(service);
  m->memberParameter = 2;
  JEX_LOG_INFO(PmLog_(), "JexPortalMembershipConstruct %p", (void*)m);
  return m;

// Each label undoes what was complete before the step that jumped to it, then falls through to the
// older ones. If the hand-raise timer fails, noHandTimer drops the two join texts and the entity,
// noEntity the join timer, and so on down to the lock. A new step needs its undo at the matching
// place in this chain.
noChanges:
  JexRoomPropertiesDestruct(&m->roomProperties);
noProperties:
  JexTimerDestruct(&m->handRaiseTimer);
noHandTimer:
  JexStringDestruct(&m->conferenceAddress);
  JexStringDestruct(&m->localParticipantUri);
  JexPortalEntityDestruct(&m->roomEntity);
noEntity:
  JexTimerDestruct(&m->joinTimer);
noJoinTimer:
  JexCallbackGuardDestruct(&m->guard);
noGuard:
  for (JexVector<JexRosterMember>& v : m->spareRoster) JexVectorRosterMemberDestruct(&v);
  for (JexVector<JexRoomMember>& v : m->spareMembers) JexVectorRoomMemberDestruct(&v);
  JexVectorStringDestruct(&m->pendingSelection);
noSelection:
  JexVectorRosterMemberDestruct(&m->pendingRoster);
noRoster:
  JexUnorderedMapStringDestruct(&m->pendingCameras);
noCameras:
  JexUnorderedMapStringDestruct(&m->participants);
noParticipants:
  JexUriDestruct(&m->routerUri);
noRouter:
  JexStringDestruct(&m->roomPin);
  JexStringDestruct(&m->roomId);
  JexStringDestruct(&m->displayName);
  JexCriticalSectionDestruct(&m->lock);
  return nullptr;
}

JexPortalMembership* JexPortalMembershipCreate(const JexRoomProperties* properties,
                                               JexPortalService* service,
                                               JexAllocator* allocator) {
  // Settled before the construction, which refuses a null allocator and stores this one for the
  // final free.
  if (allocator == nullptr) allocator = JexMemoryGetAllocator();
  void* p = JexAllocatorAllocate(allocator, sizeof(JexPortalMembership));
  if (p == nullptr) return nullptr;
  JexPortalMembership* m =
      JexPortalMembershipConstruct(static_cast<JexPortalMembership*>(p), properties, service,
                                   allocator);
  // A failed construction has already undone its own steps, so only the raw memory is left to
  // return. A null service ends here as well.
  if (m == nullptr) JexAllocatorDeallocate(allocator, p, sizeof(JexPortalMembership));
  return m;
}

// Tears the record down in stages: first it cuts off the sources of new calls (the service's map,
// the guard, the member), then it ends the session, and only then frees what their callbacks read.
// Moving a member's destruct ahead of the stage that silences its users would let a callback reach
// freed state.
void JexPortalMembershipDestruct(JexPortalMembership* m) {
  // 1. Out of the map first: no lookup finds it from here on (and none
  // revives it: lookups take a reference only from a live count).
  JEX_LOG_INFO(PmLog_(), "JexPortalMembershipDestruct %p", (void*)m);
  JexPortalServiceRemoveMembership(m->service, m);
  // From here on guarded listener reports are skipped, as JexPortalMembershipTell returns when it
  // cannot enter the guard.
  JexCallbackGuardClose(&m->guard);
  // The conference-control member is closed before anything of the record
  // goes: its listener lives in this record, and a delivery on the member's
  // thread (a roster, a participant list) reads the maps under the lock; the
  // close waits for one under way, and none comes after it.
  if (m->membership != nullptr) JexCmcpMemberClose(m->membership);
  // 2. Participants and pending cameras.
  ClearParticipantMaps_(m);
  // 3. A session still held is ended here.
  if (m->session != nullptr) {
    JEX_LOG_INFO(PmLog_(), "JexPortalMembershipDestruct %p, stopping session %p", (void*)m,
                 (void*)m->session);
    // Stopped while the reference is still held, then released; after the release the pointer may
    // no longer be valid, so it is cleared.
    JexScipSessionStop(m->session);
    JexScipSessionRelease(m->session);
    m->session = nullptr;
  }
  // 4. Timers and the rest of the room's state.
  JexTimerDestruct(&m->handRaiseTimer);
  JexStringDestruct(&m->moderatorPin);
  // This only lowers the "has" flag. The stored copy is freed by the next line, which goes by the
  // "built" flag instead.
  JexPortalMembershipDropCapabilities(m);
  if (m->localCapabilitiesBuilt) JexSessionCapabilitiesDestruct(&m->localCapabilities);
  JexVectorNameValueDestruct(&m->extraData);
  JexVectorStringDestruct(&m->startVideoList);
  JexVectorStringDestruct(&m->stopVideoList);
  JexVectorStringDestruct(&m->unmuteAudioList);
  JexVectorStringDestruct(&m->muteAudioList);
  JexBitSetDestruct(&m->pendingChanges);
  JexRoomPropertiesDestruct(&m->roomProperties);
  // The conference client is not built by the constructor, so a membership that ends early may not
  // have one.
  if (m->confClientBuilt) {
    JexCsConfClientDestruct(&m->confClient);
    m->confClientBuilt = false;
  }
  JexStringDestruct(&m->conferenceAddress);
  JexStringDestruct(&m->localParticipantUri);
  JexPortalEntityDestruct(&m->roomEntity);
  // Both timers were given m as their data, so they go before the guard, the maps and the lock.
  JexTimerDestruct(&m->joinTimer);
  // 5. The guard, the kept roster and selection, the maps, the texts.
  JEX_LOG_INFO(PmLog_(), "JexPortalMembershipDestruct %p, destroying the cb guard", (void*)m);
  JexCallbackGuardDestruct(&m->guard);
  for (JexVector<JexRosterMember>& v : m->spareRoster) JexVectorRosterMemberDestruct(&v);
  for (JexVector<JexRoomMember>& v : m->spareMembers) JexVectorRoomMemberDestruct(&v);
  if (m->spareUriSlots != nullptr)
    JexAllocatorDeallocate(m->spareUriAllocator, m->spareUriSlots, m->spareUriBytes);
  JexVectorStringDestruct(&m->pendingSelection);
  JexVectorRosterMemberDestruct(&m->pendingRoster);
  JexUnorderedMapStringDestruct(&m->pendingCameras);
  JexUnorderedMapStringDestruct(&m->participants);
  JexUriDestruct(&m->routerUri);
  JexStringDestruct(&m->roomId);
  JexStringDestruct(&m->roomPin);
  JexStringDestruct(&m->displayName);
  JexCriticalSectionDestruct(&m->lock);
  // 6. The member (closed at the start) and the service.
  if (m->membership != nullptr) {
    // The close at the start left the reference in place; this gives it up.
    JexCmcpMemberRelease(m->membership);
    m->membership = nullptr;
  }
  // Kept in a local so that the field can be cleared before the release. The service goes last
  // because both timers were built on its timer manager, and this may be the last reference to it.
  JexPortalService* service = m->service;
  m->service = nullptr;
  JexPortalServiceRelease(service);
  JEX_LOG_INFO(PmLog_(), "JexPortalMembershipDestruct %p, done", (void*)m);
}

// For callers that already hold a reference. A pointer found without one, as in the service's map,
// needs JexPortalMembershipTryAddRef.
void JexPortalMembershipAddRef(JexPortalMembership* m) {
  if (m != nullptr) JexRefCountAddRef(&m->refCount);
}

// Dropping the last reference runs the whole teardown on the calling thread and frees the record,
// so m must not be used afterwards.
void JexPortalMembershipRelease(JexPortalMembership* m) {
  if (m != nullptr) JexRefCountRelease(&m->refCount);
}

bool JexPortalMembershipTryAddRef(JexPortalMembership* m) {
  return m != nullptr && JexRefCountTryAddRef(&m->refCount);
}

// A snapshot that another thread may change at once, so it cannot be used to decide whether the
// record is still alive. Unlike the reference calls above, it does not accept null.
int32_t JexPortalMembershipGetRefCount(JexPortalMembership* m) {
  return __atomic_load_n(&m->refCount.count, __ATOMIC_ACQUIRE);
}

// Writing the state it already has does not call the watch. The watch runs after the write, so
// m->state already holds the new value, and with the caller's lock still held.
void JexPortalMembershipPutState_(JexPortalMembership* m, uint32_t state) {
  const uint32_t old = m->state;
  m->state = state;
  if (old != state && m->stateWatch != nullptr) m->stateWatch(m, old, state, m->stateWatchUser);
}

void JexPortalMembershipWatchState(JexPortalMembership* m,
                                   void (*watch)(JexPortalMembership*, uint32_t, uint32_t, void*),
                                   void* user) {
  if (m == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  // Callback and user data change together under the lock, so a state change cannot pair a new
  // watch with the old data.
  m->stateWatch = watch;
  m->stateWatchUser = user;
  JexCriticalSectionLeave(&m->lock);
}

void JexPortalMembershipSeState(JexPortalMembership* m, uint32_t state) {
  JexCriticalSectionEnter(&m->lock);
  // Read in the same locked section as the write, so the logged pair is the transition really
  // made. The log call itself waits until the lock is left.
  const uint32_t old = m->state;
  JexPortalMembershipPutState_(m, state);
  JexCriticalSectionLeave(&m->lock);
  if (old != state)
    JEX_LOG_DEBUG(PmLog_(), "Update portal membersip state from (%s) to (%s).",
                  JexPortalMembershipStateGetName(old), JexPortalMembershipStateGetName(state));
}

// The state may change as soon as the lock is left. A decision that must hold while it is acted on
// has to read m->state inside the caller's own locked section.
uint32_t JexPortalMembershipGetState(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const uint32_t state = m->state;
  JexCriticalSectionLeave(&m->lock);
  return state;
}

// The text is copied under the lock instead of handing out a pointer into the record. out must
// already be constructed, since it is assigned to.
bool JexPortalMembershipGetRoomId(JexPortalMembership* m, JexString* out) {
  JexCriticalSectionEnter(&m->lock);
  const bool ok = JexStringAssign(out, &m->roomId) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

// Builds the same form of id that keys the participant map, so the result can be compared with
// those keys: guest 42 gives "Guest_42", user id "17" gives "User_17". Without a session it takes
// the user branch. out must be constructed, and after a failure it may hold just the prefix.
bool JexPortalMembershipConstructSelfId(JexPortalMembership* m, JexString* out) {
  JexPortalSession* session = JexPortalServiceGetSession(m->service);
  JexPortalSessionImpl* s = session != nullptr ? *session : nullptr;
  // Ample for the conversion: a 32-bit int needs at most 11 characters with its sign, plus the
  // terminator.
  char number[24];
  if (s != nullptr && s->guest) {
    snprintf(number, sizeof number, "%d", (int)s->guestId);
    return JexStringAssignCStr(out, "Guest_") != nullptr &&
           JexStringAppendCStr(out, number) != nullptr;
  }
  JexString user;
  JexStringConstructDefault(&user, m->allocator);
  // The chain stops at the first failing step and keeps the result in ok, so that the temporary
  // text is destructed on success and failure alike.
  bool ok = JexPortalServiceGetUserId(m->service, &user) &&
            JexStringAssignCStr(out, "User_") != nullptr && JexStringAppend(out, &user) != nullptr;
  JexStringDestruct(&user);
  return ok;
}

// Two flags are kept apart: "built" says that the storage is constructed, "has" that its content
// counts. The first call copy-constructs; later ones assign, even after a drop, because
// constructing over a live record would lose what it owns. On failure neither flag changes.
bool JexPortalMembershipSetCapabilities(JexPortalMembership* m,
                                        const JexSessionCapabilities* capabilities) {
  if (capabilities == nullptr) return false;
  if (!m->localCapabilitiesBuilt) {
    if (JexSessionCapabilitiesConstructCopy(&m->localCapabilities, capabilities) == nullptr)
      return false;
    m->localCapabilitiesBuilt = true;
  } else if (JexSessionCapabilitiesAssign(&m->localCapabilities, capabilities) == nullptr) {
    return false;
  }
  m->hasLocalCapabilities = true;
  return true;
}

// The constructed copy stays in place for the next JexPortalMembershipSetCapabilities to assign
// over. Readers must therefore test hasLocalCapabilities, not the "built" flag.
void JexPortalMembershipDropCapabilities(JexPortalMembership* m) {
  m->hasLocalCapabilities = false;
}

// Reasons are the JEX_PORTALMEDIAFAILED_ numbers. A listener that leaves this slot null is passed
// over silently. The callback runs with the lock left, so it may call back into the membership.
void JexPortalMembershipTellMediaEnableFailed(JexPortalMembership* m, int32_t reason,
                                              bool guarded) {
  JexPortalMembershipTell(m, guarded, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->MediaEnableFailed != nullptr) (*l)->MediaEnableFailed(l, reason);
  });
}

// Reaches the listener through its MediaStopped slot, with the JEX_PORTALMEDIADISABLED_ numbers:
// 1, for example, reports a lost connection. These overlap with the enable-failed numbers, where 1
// is a wrong user name or password, so the two sets must not be mixed.
void JexPortalMembershipTellMediaDisabled(JexPortalMembership* m, int32_t reason, bool guarded) {
  JexPortalMembershipTell(m, guarded, [&](JexRoomMembershipListenerPtr* l) {
    if ((*l)->MediaStopped != nullptr) (*l)->MediaStopped(l, reason);
  });
}

}  // extern "C"
