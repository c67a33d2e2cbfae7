// The room record: construction in its variants, destruction, accessors,
// the state setter and the tables of names and codes.
#include "jex/zelkaclient/room/zelkaroom.h"

#include <atomic>
#include <new>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexproperties.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroominvite.h"
#include "jex/zelkaclient/room/zelkaroommoderation.h"
#include "jex/zelkaclient/room/zelkaroomproperties.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// How deep the current thread is inside framework events of rooms: a last
// release there hands the destruction to the endpoint's worker.
thread_local int g_eventDepth = 0;
// Process-wide count of rooms whose teardown went to the worker; Delete raises it once per
// accepted hand-off and ZelkaRoomGetDeferredDestructionCount_ reads it.
std::atomic<uint64_t> g_deferred{0};

// Full teardown in one go: members first, then the C++ destructor, then the memory. For a record
// that never became constructed the first call returns at once, so only the last two have an
// effect. The allocator has to be the one Allocate took the memory from, which the handle passes
// on to its deleter.
void DestroyNow(ZelkaRoomImpl* room, JexAllocator* allocator) {
  ZelkaRoomImplDestruct_(room);
  room->~ZelkaRoomImpl();
  JexAllocatorDeallocate(allocator, room, sizeof(ZelkaRoomImpl));
}

// Worker side of the hand-off in Delete. The room travels as two raw pointers under the keys
// "room" and "allocator", which must match the keys Delete sets. No handle refers to the room any
// more, so this job is its sole owner.
void DestroyJob(JexProperties* properties) {
  void** room = JexPropertiesGetVoidPtr(properties, "room");
  void** allocator = JexPropertiesGetVoidPtr(properties, "allocator");
  if (room != nullptr && allocator != nullptr)
    DestroyNow(static_cast<ZelkaRoomImpl*>(*room), static_cast<JexAllocator*>(*allocator));
  ZelkaClientReleaseExit_();  // the hold the hand-off took, whatever came
}

// The handle's deleter.
void Delete(void* object, JexAllocator* allocator) {
  auto* room = static_cast<ZelkaRoomImpl*>(object);
  // A record that is not constructed is freed in place even inside an event, since it has no
  // framework room to terminate and no members left to take down.
  if (g_eventDepth > 0 && room->constructed) {
    JexSharedVoidPtr endpoint;
    bool queued = false;
    // The room holds its endpoint weakly, so the endpoint may be gone by now. Then there is no
    // worker to hand over to and the room is destroyed right here.
    if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) != nullptr) {
      ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoomDestruct");
      JexProperties set;
      if (e != nullptr && JexPropertiesConstruct(&set, allocator) != nullptr) {
        // The hold comes before the queueing because the job may run, and release it, before
        // ZelkaEndpointExecuteAsync has even returned.
        ZelkaClientHoldExit_();
        queued = JexPropertiesSetVoidPtr(&set, "room", room, false) &&
                 JexPropertiesSetVoidPtr(&set, "allocator", allocator, false) &&
                 ZelkaEndpointExecuteAsync(e, &DestroyJob, &set);
        JexPropertiesDestruct(&set);
        // The job will not run, so the hold it would have released is given back here; without
        // this the count would stay one too high.
        if (!queued) ZelkaClientReleaseExit_();
      }
      JexSharedVoidPtrDestruct(&endpoint);
    }
    if (queued) {
      // From here on the room belongs to the worker, which may have freed it already. Nothing
      // below may read through the pointer; the log prints only its value.
      g_deferred.fetch_add(1);
      JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                   "Room %p released inside its own event: destroyed on the worker", object);
      return;
    }
  }
  DestroyNow(room, allocator);
}

// The framework user inside a client user, or null if the handle yields no user or its framework
// part is not built yet. Build refuses to start on null, as the framework room is constructed on
// this user.
JexUser* FrameworkUser(const JexSharedVoidPtr* user) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaRoomConstruct");
  return u != nullptr && u->clientUserBuilt ? &u->clientUser : nullptr;
}

}  // namespace

JexLogCategory ZelkaRoomGetLogCategory(void) {
  return JexLogRegisterCategory("ZelkaRoom", "Client Room library");
}

uint64_t ZelkaRoomGetDeferredDestructionCount_(void) { return g_deferred.load(); }

// A counter instead of a flag lets events nest: with two scopes open the depth is 2, and closing
// the inner one leaves 1, so a last release in the outer event is still deferred. The counter is
// per thread, so a scope must close on the thread that opened it.
ZelkaRoomEventScope::ZelkaRoomEventScope() { ++g_eventDepth; }

// Turns the weak reference that a framework room carries as user data into a strong handle for the
// length of an event. The pointer is null once destruction has detached the room. Even when the
// handle is held, room may be null, because ZelkaRoomGetImpl_ turns away a record that is still
// being built.
ZelkaRoomPromoted::ZelkaRoomPromoted(void* weakSelf) {
  auto* self = static_cast<JexWeakVoidPtr*>(weakSelf);
  if (self != nullptr && JexSharedVoidPtrConstructFromWeakPtr(&handle, self) != nullptr) {
    held = true;
    room = ZelkaRoomGetImpl_(&handle);
  }
}

ZelkaRoomPromoted::~ZelkaRoomPromoted() {
  // This can be the last release of the room. Delete defers the destruction only while an event
  // scope is still open on the thread, so a ZelkaRoomEventScope in the same block must be declared
  // before the promoted handle in order to outlive it.
  if (held) JexSharedVoidPtrDestruct(&handle);
}
ZelkaRoomEventScope::~ZelkaRoomEventScope() { --g_eventDepth; }

ZelkaRoomImpl* ZelkaRoomGetImpl_(const JexSharedVoidPtr* room) {
  // Every handle of a room carries the room's deleter: a handle of another
  // object (the endpoint keeps rooms and other objects side by side) is no
  // room, never read as one.
  if (room == nullptr || room->object == nullptr || room->deleter != &Delete) return nullptr;
  auto* r = static_cast<ZelkaRoomImpl*>(room->object);
  // While CommonConstruct is still at work the room's own handle yields null here, so helpers that
  // run before the flag is set have to work on the record itself.
  return r->constructed ? r : nullptr;
}

// ---------------------------------------------------------------------------
// Construction

namespace {

// Allocates the record and builds the handle around it; null (nothing
// left) on failure.
ZelkaRoomImpl* Allocate(JexSharedVoidPtr* handle, JexAllocator* allocator) {
  // The handle is null from the start, so the early return on failed allocation leaves the caller
  // something well-defined.
  JexSharedVoidPtrConstructDefault(handle);
  void* memory = JexAllocatorAllocate(allocator, sizeof(ZelkaRoomImpl));
  if (memory == nullptr) return nullptr;
  auto* room = new (memory) ZelkaRoomImpl{};
  room->constructed = 0;
  // Exited stands until ZelkaRoomSetState_ moves the room to Creating, so the first logged change
  // of a new room reads from Exited to Creating.
  room->state.store(ZELKA_ROOMSTATE_Exited);
  if (JexSharedVoidPtrConstruct(handle, room, allocator, &Delete) == nullptr) {
    // No handle owns the record at this point, so it is taken apart by hand. Once the construction
    // above succeeds, releasing the handle is the one way to free it.
    room->~ZelkaRoomImpl();
    JexAllocatorDeallocate(allocator, memory, sizeof(ZelkaRoomImpl));
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return room;
}

// The members every variant has, then the framework room's link. Each
// failure undoes what was built before it; the record stays not
// constructed, so the handle's release only frees it.
bool CommonConstruct(ZelkaRoomImpl* room, const JexSharedVoidPtr* handle,
                     const JexSharedVoidPtr* user, const JexSharedPtr* jexRoom,
                     const char* createToken, int32_t type, JexAllocator* allocator) {
  // Checked before anything is built, so this return has nothing to undo. For a room made from an
  // existing framework room it is the only check of the user.
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaRoomConstruct");
  if (u == nullptr) return false;
  // Counts the finished stages. The undo part compares against it to release just what exists, so
  // a new member needs its place both in this sequence and, mirrored, at the end.
  int step = 0;
  room->allocator = allocator;
  room->userData.store(nullptr);
  room->type = type;
  room->maxAudioSources = 3;
  room->maxVideoSources.store(16);
  room->maxVideoSourcesConstrained.store(16);
  room->staticVideoStreams.store(0);
  room->rawMessages = false;
  room->dropWhiteboardMessages.store(false);
  room->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_None);
  room->lowBandwidthAudioSources.store(3);
  room->lowBandwidthHandler.store(nullptr);
  room->remoteVideosAllowed.store(15);
  room->reportLocalParticipant.store(false);
  room->living.store(true);
  room->onInCallEvent.store(nullptr);
  ZelkaRoomResetCodecActions_(room);
  // The reference to itself is weak, since a strong one would keep the count above zero and the
  // room would never be destroyed.
  JexWeakVoidPtrConstructFromShared(&room->self, handle);
  JexSharedVoidPtrConstructCopy(&room->user, user);
  // The user is held strongly but the endpoint weakly: a room does not keep its endpoint alive,
  // and code that needs it must promote the reference and be ready for failure, as Delete and
  // ZelkaRoomSetState_ do.
  JexWeakVoidPtrConstructFromShared(&room->endpoint, ZelkaUserGetEndpoint(u));
  JexSharedPtrConstructCopy(&room->jexRoom, jexRoom);
  ++step;  // 1: handles
  // A null token is stored as an empty string, so readers of createToken need not tell the two
  // apart.
  if (JexStringConstructCStr(&room->createToken, createToken != nullptr ? createToken : "",
                             allocator) == nullptr) {
    goto undo;
  }
  ++step;  // 2
  // The id starts empty even when the caller named one; ZelkaRoomGetId copies it from the
  // framework room on first use.
  if (JexStringConstructDefault(&room->id, allocator) == nullptr) goto undo;
  ++step;  // 3
  if (JexStringConstructDefault(&room->mediaSessionId, allocator) == nullptr) goto undo;
  ++step;  // 4
  if (JexVectorStringConstructDefault(&room->invitees, allocator) == nullptr) goto undo;
  // Both vectors belong to one stage. If the second fails, step is still 4 and the undo part skips
  // them both, so the first has to be released here before the jump.
  if (JexVectorStringConstructDefault(&room->messageClasses, allocator) == nullptr) {
    JexVectorStringDestruct(&room->invitees);
    goto undo;
  }
  ++step;  // 5
  if (JexCriticalSectionConstruct(&room->stateLock) == nullptr) goto undo;
  ++step;  // 6
  if (!ZelkaRoomParticipantsConstruct_(room)) goto undo;
  ++step;  // 7
  if (!ZelkaRoomShowThrottleConstruct_(room)) goto undo;
  // Same pattern as the two vectors: step is 7 while this pair is built, so a failure here must
  // release the throttle itself. The jump then starts with the participants.
  if (!ZelkaRoomGenerationsConstruct_(room)) {
    ZelkaRoomShowThrottleDestruct_(room);
    goto undo;
  }
  ++step;  // 8
  room->conferenceMode.store(ZELKA_ROOMCONFERENCEMODE_Unknown);
  ZelkaRoomDevicesConstruct_(room);
  if (ZelkaRoomConnectionPropertiesConstructDefault(&room->connectionProperties, allocator) ==
      nullptr) {
    goto undo;
  }
  ++step;  // 9
  if (!ZelkaRoomRemoteSinksConstruct_(room, handle)) goto undo;
  ++step;  // 10
  // Remote sinks have no line in the undo part, because this is the one jump that can happen after
  // they are built. A further failing stage below would have to release them as well.
  if (!ZelkaRoomModerationConstruct_(room)) {
    ZelkaRoomRemoteSinksDestruct_(room);
    goto undo;
  }
  // No jump to undo follows this point. What comes after either cannot report failure or is
  // allowed to: a missing timer is stored as null and the result of the low-bandwidth monitor is
  // dropped.
  ++step;  // 11: complete
  {
    // The framework events of every room of the user go through one record.
    JexUser* fu = &u->clientUser;
    // Set only if empty, so the first room of a user installs the record and later ones find it
    // there. The braces around this block and the timer blocks matter: C++ forbids a goto that
    // jumps past an initialised variable into its scope.
    if (fu->callbacks.roomEvents == nullptr) fu->callbacks.roomEvents = ZelkaRoomFrameworkEvents_();
  }
  // The framework gets the address of the weak self reference, not the record. An event promotes
  // it through ZelkaRoomPromoted and finds nothing once the last handle is gone. The address lies
  // inside the record, so ZelkaRoomImplDestruct_ clears it before anything is freed.
  JexRoomSetUserData(&room->jexRoom, &room->self);
  ZelkaRoomInstallSinkRelays_(room);
  ZelkaRoomInstallInviteRelays_(room);
  ZelkaRoomInstallPropertiesRelay_(room);
  ZelkaRoomInstallPresenterRelay_(room);
  ZelkaRoomWatchMediaPath_(room);
  ZelkaRoomRegisterEndpointOps_();
  {
    // Without a timer manager the room is built all the same and the timer stays null. The lambda
    // captures nothing, as it must to serve as a plain function pointer; the room goes through the
    // data argument as a raw pointer, which is why destruction frees the timer before the members
    // its callback may use.
    JexTimerManager* manager = ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
    room->roomInformationTimer =
        manager != nullptr
            ? JexTimerCreate([](JexTimer*, void* data) {
                               ZelkaRoomGetRoomInformationTimeOut_(static_cast<ZelkaRoomImpl*>(data));
                             },
                             room, manager, allocator)
            : nullptr;
  }
  {
    JexTimerManager* manager = ZelkaTransportGetTimerManager(ZelkaClientGetSharedTransport());
    room->statisticsTimer =
        manager != nullptr
            ? JexTimerCreate([](JexTimer*, void* data) {
                               ZelkaRoomStatisticsTimerCallback(static_cast<ZelkaRoomImpl*>(data));
                             },
                             room, manager, allocator)
            : nullptr;
  }
  room->lowBwRemoteVideos.store(0);
  room->lowBandwidthRemoteSources.store(0);
  (void)ZelkaRoomLowBwMonitorBuild_(room, handle);
  // Must precede the state change: ZelkaRoomSetState_ looks the room up through its handle, and
  // that lookup yields null while the flag is 0.
  room->constructed = 1;
  ZelkaRoomSetState_(handle, ZELKA_ROOMSTATE_Creating);
  return true;
// Releases in reverse order of building, each line testing for a stage that was finished. Example:
// if the vectors fail, step is 4, so the media session id, the id and the token are destroyed (4
// is above 3, 2 and 1), while the vectors, the lock and the later stages are left alone.
undo:
  if (step > 8) ZelkaRoomConnectionPropertiesDestruct(&room->connectionProperties);
  if (step > 7) ZelkaRoomGenerationsDestruct_(room);
  if (step > 7) ZelkaRoomShowThrottleDestruct_(room);
  if (step > 6) ZelkaRoomParticipantsDestruct_(room);
  if (step > 5) JexCriticalSectionDestruct(&room->stateLock);
  if (step > 4) JexVectorStringDestruct(&room->messageClasses);
  if (step > 4) JexVectorStringDestruct(&room->invitees);
  if (step > 3) JexStringDestruct(&room->mediaSessionId);
  if (step > 2) JexStringDestruct(&room->id);
  if (step > 1) JexStringDestruct(&room->createToken);
  // The four handles need no test, since the first jump can only happen after step has reached 1.
  JexSharedPtrDestruct(&room->jexRoom);
  JexWeakVoidPtrDestruct(&room->endpoint);
  JexSharedVoidPtrDestruct(&room->user);
  JexWeakVoidPtrDestruct(&room->self);
  return false;
}

// Builds the framework room (new with properties, or existing) and the
// record around it.
JexSharedVoidPtr* Build(JexSharedVoidPtr* handle, const JexSharedVoidPtr* user,
                        const char* roomId, const JexRoomProperties* properties, bool existing,
                        const char* createToken, int32_t type, JexAllocator* allocator,
                        const char* logFormat) {
  if (handle == nullptr) return nullptr;
  // Reset before the checks, so each failure from here on leaves the caller a null handle.
  JexSharedVoidPtrConstructDefault(handle);
  JexUser* fu = FrameworkUser(user);
  if (fu == nullptr || allocator == nullptr) return nullptr;
  ZelkaRoomImpl* room = Allocate(handle, allocator);
  if (room == nullptr) return nullptr;
  JexSharedPtr jexRoom;
  JexSharedPtrConstructDefault(&jexRoom);
  // A room without an id of its own gets the one the service chooses.
  JexString id;
  // A null id reaches the framework as an empty string. The flag then decides which id the log
  // shows: the caller's, or the one read back from the finished room.
  bool haveId = roomId != nullptr;
  bool ok = JexStringConstructCStr(&id, haveId ? roomId : "", allocator) != nullptr;
  // The framework room runs its resource manager (flag 1), as a call's
  // does: it hands each local source its configuration, the operating mode
  // among it, so that a layered encoder codes at the effort its share of
  // the CPU allows.
  constexpr int32_t kResourceManagerOn = 1;
  if (ok) {
    JexSharedPtr* built =
        existing ? JexRoomConstructExisting(&jexRoom, fu, &id, kResourceManagerOn, nullptr,
                                            nullptr, allocator)
                 : JexRoomConstruct(&jexRoom, fu, &id, properties, 0, kResourceManagerOn, nullptr,
                                    nullptr, allocator);
    // The record is filled only around a framework room that exists. It takes its own reference to
    // jexRoom, so releasing the local one further down does not end the room.
    ok = built != nullptr &&
         CommonConstruct(room, handle, user, &jexRoom, createToken, type, allocator);
  }
  if (ok && haveId) {
    // The format comes from the caller and must take exactly a pointer and then a string, in that
    // order.
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), logFormat, (void*)room, roomId);
  } else if (ok) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), logFormat, (void*)room, ZelkaRoomGetId(handle)->text);
  }
  JexStringDestruct(&id);
  // A framework room that was built before the failure is terminated here, because
  // ZelkaRoomImplDestruct_ returns early for an unfinished record and would not do it.
  if (!ok && !JexSharedPtrIsNull(&jexRoom)) JexRoomTerminate(&jexRoom);
  JexSharedPtrDestruct(&jexRoom);
  if (!ok) {
    // Drops the only reference. Delete then just frees the memory, the members having been undone
    // already, and the handle is set back to null for the caller.
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// Ties the framework properties to a scope, so the early returns in the constructors below need no
// cleanup of their own. Check ok before touching p; the destructor releases p only if it was
// built.
struct Properties {
  JexRoomProperties p;
  bool ok;
  explicit Properties(JexAllocator* a) {
    ok = JexRoomPropertiesConstructDefault(&p, a) != nullptr;
  }
  ~Properties() {
    if (ok) JexRoomPropertiesDestruct(&p);
  }
};

}  // namespace

JexSharedVoidPtr* ZelkaRoomImplConstructWithIdAfterSharedPtr(JexSharedVoidPtr* handle,
                                                             const JexSharedVoidPtr* user,
                                                             const char* roomId,
                                                             const char* createToken,
                                                             JexAllocator* allocator) {
  // This return and the one for failed properties come before Build, so they leave the handle as
  // the caller passed it. A caller must go by the null result and not read the handle.
  if (roomId == nullptr) return nullptr;
  Properties props(allocator);
  if (!props.ok) return nullptr;
  props.p.allowVisitor = true;
  return Build(handle, user, roomId, &props.p, false, createToken, ZELKA_ROOMTYPE_Other,
               allocator, "Construct room : %p from id : %s");
}

JexSharedVoidPtr* ZelkaRoomImplConstructExistingAfterSharedPtr(JexSharedVoidPtr* handle,
                                                               const JexSharedVoidPtr* user,
                                                               const char* roomId,
                                                               const char* createToken,
                                                               JexAllocator* allocator) {
  // An id is required, as it is what identifies the room to attach to. No properties go along:
  // Build uses them only for a new framework room.
  if (roomId == nullptr) return nullptr;
  return Build(handle, user, roomId, nullptr, true, createToken, ZELKA_ROOMTYPE_Other, allocator,
               "Construct room : %p from id : %s");
}

JexSharedVoidPtr* ZelkaRoomImplConstructTestCallAfterSharedPtr(JexSharedVoidPtr* handle,
                                                               const JexSharedVoidPtr* user,
                                                               const char* createToken,
                                                               JexAllocator* allocator) {
  Properties props(allocator);
  if (!props.ok) return nullptr;
  props.p.isPublic = true;
  props.p.type = (JexRoomType)4;  // the properties' test-call type
  // The null id leaves the choice to the service. The type here is the client's own and is kept in
  // the record; the one in the properties is the framework's numbering.
  return Build(handle, user, nullptr, &props.p, false, createToken, ZELKA_ROOM_TYPE_TestCall,
               allocator, "Construct room : %p, room id : %s");
}

JexSharedVoidPtr* ZelkaRoomImplConstructTopicAfterSharedPtr(JexSharedVoidPtr* handle,
                                                            const JexSharedVoidPtr* user,
                                                            const char* name,
                                                            const char* subject,
                                                            const char* createToken,
                                                            JexAllocator* allocator) {
  Properties props(allocator);
  if (!props.ok) return nullptr;
  props.p.isPublic = true;
  props.p.type = JEX_ROOMTYPE_TOPIC;
  // Name and subject are both optional, and a null one leaves the property at its default. The
  // subject is stored as the framework's description.
  if ((name != nullptr && JexStringAssignCStr(&props.p.name, name) == nullptr) ||
      (subject != nullptr && JexStringAssignCStr(&props.p.description, subject) == nullptr)) {
    return nullptr;
  }
  return Build(handle, user, nullptr, &props.p, false, createToken, ZELKA_ROOMTYPE_Topic,
               allocator, "Construct room : %p, room id : %s");
}

JexSharedVoidPtr* ZelkaRoomImplConstructScheduledAfterSharedPtr(JexSharedVoidPtr* handle,
                                                                const JexSharedVoidPtr* user,
                                                                const ZelkaEventSchedule* schedule,
                                                                const char* createToken,
                                                                JexAllocator* allocator) {
  Properties props(allocator);
  if (!props.ok) return nullptr;
  props.p.isPublic = true;
  props.p.type = JEX_ROOMTYPE_SCHEDULED;
  // A null schedule is accepted and leaves the default one in the properties; a schedule that
  // cannot be converted ends the construction before any room exists.
  if (schedule != nullptr && !ZelkaEventScheduleToFramework_(schedule, &props.p.schedule))
    return nullptr;
  return Build(handle, user, nullptr, &props.p, false, createToken, ZELKA_ROOMTYPE_Scheduled,
               allocator, "Construct room : %p, room id : %s");
}

JexSharedVoidPtr* ZelkaRoomImplConstructConversationAfterSharedPtr(
    JexSharedVoidPtr* handle, const JexSharedVoidPtr* user, const char* const* memberIds,
    JexSizeT count, const char* createToken, JexAllocator* allocator) {
  // A null list is fine only with a count of 0, which gives a conversation without invitees.
  if (count > 0 && memberIds == nullptr) return nullptr;
  Properties props(allocator);
  if (!props.ok) return nullptr;
  // A conversation is closed to outsiders: not public, members only and no visitors. The loop
  // below therefore has to give each listed id member clearance.
  props.p.isPublic = false;
  props.p.type = JEX_ROOMTYPE_CONVERSATION;
  props.p.isMembersOnly = true;
  props.p.allowVisitor = false;
  JexVector<JexString> ids;
  if (JexVectorStringConstructDefault(&ids, allocator) == nullptr) return nullptr;
  bool ok = true;
  // Each id goes to two places: the clearance list sent with the properties and the vector that
  // becomes the invitees. One null id fails the whole call: with "a", null, "c" the loop stops at
  // index 1, "c" is not looked at and no room is built.
  for (JexSizeT i = 0; ok && i < count; ++i) {
    JexString id;
    ok = memberIds[i] != nullptr && JexStringConstructCStr(&id, memberIds[i], allocator) != nullptr;
    if (!ok) break;
    JexRoomPropertiesSetClearance(&props.p, &id, JEX_ROOMCLEARANCE_MEMBER);
    ok = JexVectorStringPushBack(&ids, &id);
    JexStringDestruct(&id);
  }
  JexSharedVoidPtr* result = nullptr;
  if (ok) {
    result = Build(handle, user, nullptr, &props.p, false, createToken,
                   ZELKA_ROOMTYPE_Conversation, allocator, "Construct conversation : %p from id : %s");
  }
  // The invitees can be set only after Build, since ZelkaRoomSetInvitees_ needs a constructed
  // room. If that fails, the complete room is released again, which also terminates its framework
  // room, and the caller gets null.
  if (result != nullptr && !ZelkaRoomSetInvitees_(result, &ids)) {
    JexSharedVoidPtrDestruct(result);
    JexSharedVoidPtrConstructDefault(result);
    result = nullptr;
  }
  JexVectorStringDestruct(&ids);
  return result;
}

// Wraps a framework room that already exists. On failure that room is left running, as it was the
// caller's before. On success the record shares it, and destroying the record terminates it.
JexSharedVoidPtr* ZelkaRoomImplConstructFromJexRoom(JexSharedVoidPtr* handle,
                                                    const JexSharedPtr* jexRoom,
                                                    const JexSharedVoidPtr* user,
                                                    const char* createToken,
                                                    JexAllocator* allocator) {
  if (handle == nullptr) return nullptr;
  JexSharedVoidPtrConstructDefault(handle);
  if (jexRoom == nullptr || JexSharedPtrIsNull(jexRoom) || allocator == nullptr) return nullptr;
  ZelkaRoomImpl* room = Allocate(handle, allocator);
  if (room == nullptr) return nullptr;
  // The user is first examined in here, so an unusable one costs an allocated record, which the
  // release of the handle gives back.
  if (!CommonConstruct(room, handle, user, jexRoom, createToken, ZELKA_ROOMTYPE_Other,
                       allocator)) {
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Construct room : %p from id : %s", (void*)room,
               ZelkaRoomGetId(handle)->text);
  return handle;
}

// ---------------------------------------------------------------------------
// Destruction

void ZelkaRoomImplDestruct_(ZelkaRoomImpl* room) {
  // A record that failed to build has had its members undone already, and one torn down before has
  // the flag at 0, so both leave here without a second release.
  if (room == nullptr || !room->constructed) return;
  room->living.store(false);
  // Framework events from now on find no room.
  JexRoomSetUserData(&room->jexRoom, nullptr);
  // The address comes straight from the framework room: ZelkaRoomGetId wants a handle, and by now
  // none is left.
  const JexString* address = static_cast<const JexString*>(JexRoomGetMembershipObject(&room->jexRoom));
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Destruct room : %p, room id : %s", (void*)room,
               address != nullptr && address->text != nullptr ? address->text : "NONE");
  // Has to run while jexRoom, user and id are still alive, because it uses all three.
  ZelkaRoomTerminate_(room);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "ZelkaRoomTerminate_ Completed");
  ZelkaRoomLowBwMonitorRelease_(room);
  // Timer callbacks hold the raw record, so the timers go before the participants, lock and
  // strings. Either may be null if there was no timer manager at construction.
  if (room->roomInformationTimer != nullptr) JexTimerFree(room->roomInformationTimer);
  room->roomInformationTimer = nullptr;
  if (room->statisticsTimer != nullptr) JexTimerFree(room->statisticsTimer);
  room->statisticsTimer = nullptr;
  ZelkaRoomFreeStatisticsDialog_(room);
  JexVectorStringDestruct(&room->invitees);
  JexVectorStringDestruct(&room->messageClasses);
  ZelkaRoomDevicesDestruct_(room);
  ZelkaRoomGenerationsDestruct_(room);
  ZelkaRoomShowThrottleDestruct_(room);
  ZelkaRoomParticipantsDestruct_(room);
  ZelkaRoomModerationDestruct_(room);
  ZelkaRoomRemoteSinksDestruct_(room);
  ZelkaRoomConnectionPropertiesDestruct(&room->connectionProperties);
  JexSharedPtrDestruct(&room->jexRoom);
  ZelkaRoomReflectorMediaDestruct_(room);
  // Destroyed only after the parts above are gone, so that their teardown can still take the state
  // lock.
  JexCriticalSectionDestruct(&room->stateLock);
  JexStringDestruct(&room->mediaSessionId);
  JexStringDestruct(&room->id);
  JexStringDestruct(&room->createToken);
  JexWeakVoidPtrDestruct(&room->endpoint);
  // Counterpart of the lending in ZelkaRoomGetUser. It names the member by address, so it must
  // come before the user handle itself is destroyed.
  ZelkaApiForgetLent_(&room->user);
  JexSharedVoidPtrDestruct(&room->user);
  JexWeakVoidPtrDestruct(&room->self);
  // Makes a second call return at the top instead of releasing everything twice.
  room->constructed = 0;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Destruct Completed");
}

// Ends the framework room and then takes the record out of its user's list. The record is passed
// along with the id, which may still be empty if nobody has asked for it.
void ZelkaRoomTerminate_(ZelkaRoomImpl* room) {
  JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Terminate the room");
  JexRoomTerminate(&room->jexRoom);
  ZelkaUserRemoveRoom_(ZelkaUserGet(&room->user, "ZelkaRoomTerminate"), room, &room->id);
}

// ---------------------------------------------------------------------------
// Accessors

const JexString* ZelkaRoomGetId(const JexSharedVoidPtr* handle) {
  static const JexString kEmpty{};
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return &kEmpty;
  // The lock covers the test and the fill, so two threads asking at once do not both write the
  // string.
  ZelkaRoomStateLock lock(room);
  // Once filled, the id is not read from the framework again. If the framework has no address yet,
  // an empty string is returned and the next call tries again, which suits rooms whose id the
  // service chooses.
  if (JexStringIsEmpty(&room->id)) {
    const auto* address =
        static_cast<const JexString*>(JexRoomGetMembershipObject(&room->jexRoom));
    if (address != nullptr && address->length > 0) JexStringAssign(&room->id, address);
  }
  // The pointer leads into the record and outlives the lock, so it is good only while the caller
  // keeps the room alive.
  return &room->id;
}

const char* ZelkaRoomGetIdText(const JexSharedVoidPtr* handle) {
  return ZelkaApiTextResult_(ZelkaRoomGetId(handle));
}

int32_t ZelkaRoomGetTypeOf(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(handle);
  // The 0 also stands for a handle that is no room, so a caller that must tell the cases apart has
  // to check the handle first.
  return impl != nullptr ? impl->type : 0;
}

JexWeakVoidPtr* ZelkaRoomRefConstructCopy_(JexWeakVoidPtr* out, const JexWeakVoidPtr* reference) {
  if (out == nullptr) return nullptr;
  // An empty reference still leaves out as a valid empty one, so the caller can pass it to
  // ZelkaRoomRefDestruct_ whatever the result.
  if (reference == nullptr || reference->refCount == nullptr) {
    JexWeakVoidPtrConstructDefault(out);
    return nullptr;
  }
  return JexWeakVoidPtrConstructCopy(out, reference);
}

void ZelkaRoomRefDestruct_(JexWeakVoidPtr* reference) {
  if (reference != nullptr) JexWeakVoidPtrDestruct(reference);
}

const JexSharedVoidPtr* ZelkaRoomGetUser(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // Hands out the room's own user handle through the lending helper; ZelkaRoomImplDestruct_ ends
  // the loan before the member goes away.
  return room != nullptr ? ZelkaApiLendHeld_(&room->user) : nullptr;
}

void* ZelkaRoomGetUserData(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  return room != nullptr ? room->userData.load() : nullptr;
}

void ZelkaRoomSetUserData(const JexSharedVoidPtr* handle, void* userData) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room != nullptr) room->userData.store(userData);
}

int32_t ZelkaRoomGetState_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // No room counts as Exited, so callers such as ZelkaRoomIsInConference_ need no null check of
  // their own.
  return room != nullptr ? room->state.load() : ZELKA_ROOMSTATE_Exited;
}

bool ZelkaRoomIsInConference_(const JexSharedVoidPtr* handle) {
  int32_t s = ZelkaRoomGetState_(handle);
  // Relies on the numeric order of the states. By the name table Entering is 2 and MediaDisabled
  // is 9: Created (1) and Exiting (10) give false, and a room that has entered with its media off
  // still gives true. A new state has to be placed with this range in mind.
  return s >= ZELKA_ROOMSTATE_Entering && s <= ZELKA_ROOMSTATE_MediaDisabled;
}

const JexString* ZelkaRoomGetCreateToken_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  return room != nullptr ? &room->createToken : nullptr;
}

const JexWeakVoidPtr* ZelkaRoomGetEndpoint_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // Points into the record, as do the self, token and framework room getters; the result must not
  // be used after the room is released. The reference is weak and has to be promoted before use.
  return room != nullptr ? &room->endpoint : nullptr;
}

const JexWeakVoidPtr* ZelkaRoomGetSelf_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  return room != nullptr ? &room->self : nullptr;
}

const JexSharedPtr* ZelkaRoomGetJexRoom_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  return room != nullptr ? &room->jexRoom : nullptr;
}

const JexWeakVoidPtr* ZelkaRoomGetUserSelf_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaUser* user = room != nullptr ? ZelkaUserGet(&room->user, "ZelkaRoomGetUserSelf") : nullptr;
  return user != nullptr ? &user->head.weakSelf : nullptr;
}

bool ZelkaRoomSetType_(const JexSharedVoidPtr* handle, int32_t type) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  // Replaces the type given at construction, which is merely Other for rooms made from an id or
  // from a framework room.
  room->type = type;
  return true;
}

bool ZelkaRoomSetBackground_(const JexSharedVoidPtr* handle, bool background) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // False means either no room or a refusal by the framework; the two are not told apart.
  return room != nullptr && JexRoomSetBackground(&room->jexRoom, background);
}

bool ZelkaRoomSetInvitees_(const JexSharedVoidPtr* handle, const JexVector<JexString>* ids) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || ids == nullptr) return false;
  // The new list is built in full before the lock is taken, so a failed copy leaves the old
  // invitees untouched and the lock is held only for the swap.
  JexVector<JexString> copy;
  if (JexVectorStringConstructDefault(&copy, room->allocator) == nullptr) return false;
  for (const JexString* s = ids->begin; s != ids->end; ++s) {
    if (!JexVectorStringPushBack(&copy, s)) {
      JexVectorStringDestruct(&copy);
      return false;
    }
  }
  ZelkaRoomStateLock lock(room);
  JexVectorStringSwap(&room->invitees, &copy);
  // After the swap copy holds the old list. Leaving the lock first keeps the freeing of its
  // strings out of the locked stretch.
  lock.Leave();
  JexVectorStringDestruct(&copy);
  return true;
}

void ZelkaRoomReportLocalParticipantOnJoined(const JexSharedVoidPtr* handle, bool report) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room != nullptr) room->reportLocalParticipant.store(report);
}

// ---------------------------------------------------------------------------
// State

bool ZelkaRoomSetState_(const JexSharedVoidPtr* handle, int32_t state) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JexSharedVoidPtr endpoint;
  // The endpoint is held for the whole change. If it is already gone the state stays as it was and
  // the call returns false.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return false;
  {
    // Reading the old state, logging and storing happen under one lock, so the logged changes form
    // an unbroken chain even with several threads. The order of states is not checked: any value
    // is stored, the current one included.
    ZelkaRoomStateLock lock(room);
    int32_t old = room->state.load();
    // The id is read from the member directly, as ZelkaRoomGetId would take this same lock. It
    // therefore logs as empty until some call has filled it.
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Room state changed from %s to %s, room : %p, room id : %s",
                 ZelkaRoomStateToString(old), ZelkaRoomStateToString(state), (void*)room,
                 room->id.text != nullptr ? room->id.text : "");
    room->state.store(state);
  }
  JexSharedVoidPtrDestruct(&endpoint);
  return true;
}

namespace {

// Lookup shared by the name tables. Negative values, values past the end and null gaps in a table
// all give the fallback text, so the functions accept any number.
const char* Name(const char* const* names, int32_t count, int32_t value, const char* other) {
  if (value < 0 || value >= count || names[value] == nullptr) return other;
  return names[value];
}

}  // namespace

const char* ZelkaRoomStateToString(int32_t state) {
  // Indexed by the state's number: the order must follow the enum, and the count passed to Name
  // must grow with the table, or the new entry would show as unknown.
  static const char* const kNames[] = {
      "ZELKA_ROOMSTATE_Creating",           "ZELKA_ROOMSTATE_Created",
      "ZELKA_ROOMSTATE_Entering",           "ZELKA_ROOMSTATE_Entered",
      "ZELKA_ROOMSTATE_MediaRouteAcquiring", "ZELKA_ROOMSTATE_MediaRouteAcquired",
      "ZELKA_ROOMSTATE_MediaEnabling",      "ZELKA_ROOMSTATE_MediaEnabled",
      "ZELKA_ROOMSTATE_MediaDisabling",     "ZELKA_ROOMSTATE_MediaDisabled",
      "ZELKA_ROOMSTATE_Exiting",            "ZELKA_ROOMSTATE_Exited"};
  return Name(kNames, 12, state, "ZELKA_ROOMSTATE_UnKnown");
}

const char* ZelkaRoomEnterResultToString(int32_t result) {
  static const char* const kNames[] = {
      "ZELKA_ROOMENTERRESULT_OK",          "ZELKA_ROOMENTERRESULT_Cancelled",
      "ZELKA_ROOMENTERRESULT_NoResponse",  "ZELKA_ROOMENTERRESULT_InvalidPassword",
      "ZELKA_ROOMENTERRESULT_UnknownRoom", "ZELKA_ROOMENTERRESULT_RoomFull",
      nullptr,                             "ZELKA_ROOMENTERRESULT_NotMember",
      "ZELKA_ROOMENTERRESULT_Banned",      "ZELKA_ROOMENTERRESULT_MiscLocalError"};
  // The gap at 6 and values from 10 up read as MiscRemoteError, which has no entry of its own.
  return Name(kNames, 10, result, "ZELKA_ROOMENTERRESULT_MiscRemoteError");
}

const char* ZelkaRoomExitReasonToString(int32_t reason) {
  static const char* const kNames[] = {"ZELKA_ROOMEXITREASON_Left",
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       "ZELKA_ROOMEXITREASON_NoResponse",
                                       "ZELKA_ROOMEXITREASON_ProtocolViolation",
                                       "ZELKA_ROOMEXITREASON_Booted",
                                       "ZELKA_ROOMEXITREASON_ShuttingDown",
                                       "ZELKA_ROOMEXITREASON_MiscLocalError"};
  // Reasons 1 to 3 are gaps and read as MiscRemoteError, as does 9 or more.
  return Name(kNames, 9, reason, "ZELKA_ROOMEXITREASON_MiscRemoteError");
}

const char* ZelkaRoomMediaFailReasonToString(int32_t reason) {
  static const char* const kNames[] = {
      "ZELKA_ROOMMEDIAFAILREASON_Cancelled",
      "ZELKA_ROOMMEDIAFAILREASON_NoConference",
      "ZELKA_ROOMMEDIAFAILREASON_SignalingConnectionLost",
      "ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost",
      "ZELKA_ROOMMEDIAFAILREASON_NoResponse",
      "ZELKA_ROOMMEDIAFAILREASON_InvalidPassword",
      "ZELKA_ROOMMEDIAFAILREASON_InvalidRoomPin",
      "ZELKA_ROOMMEDIAFAILREASON_RoomIsFull",
      "ZELKA_ROOMMEDIAFAILREASON_InvalidRoomKey",
      "ZELKA_ROOMMEDIAFAILREASON_RoomDisabled",
      "ZELKA_ROOMMEDIAFAILREASON_AllLinesInUse",
      "ZELKA_ROOMMEDIAFAILREASON_ConnectionError",
      "ZELKA_ROOMMEDIAFAILREASON_InvalidRoom",
      "ZELKA_ROOMMEDIAFAILREASON_ConferenceLocked",
      nullptr,
      nullptr,
      "ZELKA_ROOMMEDIAFAILREASON_Rejected",
      "ZELKA_ROOMMEDIAFAILREASON_UnknownError",
      "ZELKA_ROOMMEDIAFAILREASON_MiscLocalError"};
  // 14 and 15 are gaps in the numbering; the null entries keep Rejected at 16 and the names after
  // it in place.
  return Name(kNames, 19, reason, "ZELKA_ROOMMEDIAFAILREASON_MiscRemoteError");
}

const char* ZelkaRoomMediaDisableReasonToString(int32_t reason) {
  static const char* const kNames[] = {"ZELKA_ROOMMEDIADISABLEREASON_Disabled",
                                       "ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost",
                                       "ZELKA_ROOMMEDIADISABLEREASON_MediaConnectionLost",
                                       "ZELKA_ROOMMEDIADISABLEREASON_Booted",
                                       "ZELKA_ROOMMEDIADISABLEREASON_SessionTerminated",
                                       "ZELKA_ROOMMEDIADISABLEREASON_ServerShuttingDown",
                                       "ZELKA_ROOMMEDIADISABLEREASON_ConferenceDestroyed",
                                       "ZELKA_ROOMMEDIADISABLEREASON_MiscLocalError",
                                       "ZELKA_ROOMMEDIADISABLEREASON_MiscRemoteError"};
  // The fallback differs from the other tables: MiscRemoteError has its own entry at 8, and a
  // value outside 0 to 8 reads as Disabled.
  return Name(kNames, 9, reason, "ZELKA_ROOMMEDIADISABLEREASON_Disabled");
}

int32_t ZelkaRoomEnterResultFromFramework(int32_t code) {
  // Indexed by the framework's failure code. No entry is 0, so this never yields OK, and success
  // has to be recognised before calling it. Code 0 becomes 1 (Cancelled), code 4 becomes 5
  // (RoomFull), and code 5 becomes 10, which prints as MiscRemoteError.
  static const int32_t kMap[] = {1, 2, 3, 4, 5, 10, 7, 8, 9};
  return code >= 0 && code < 9 ? kMap[code] : ZELKA_ROOMENTERRESULT_MiscRemoteError;
}

int32_t ZelkaRoomExitReasonFromFramework(int32_t code) {
  // Closes the gap in the client's numbering: code 0 stays Left, code 1 becomes 4 (NoResponse) and
  // code 3 becomes 6 (Booted). Codes outside 0 to 5 become MiscRemoteError.
  static const int32_t kMap[] = {0, 4, 5, 6, 7, 8};
  return code >= 0 && code < 6 ? kMap[code] : ZELKA_ROOMEXITREASON_MiscRemoteError;
}

int32_t ZelkaRoomMediaFailReasonFromFramework(int32_t code) {
  // Framework code -> reason; -1 where the code is not one of the table.
  static const int32_t kMap[] = {0, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1, -1, -1,
                                 1, 2, 3, 4, 16, 18, 19};
  // The range test has to come first, as it guards the index. Code 9 gives 13 (ConferenceLocked)
  // and code 13 gives 1 (NoConference), while code 11 hits a -1 and, like code 20, gives
  // UnknownError.
  if (code < 0 || code >= 20 || kMap[code] < 0) return ZELKA_ROOMMEDIAFAILREASON_UnknownError;
  return kMap[code];
}

int32_t ZelkaRoomMediaDisableReasonFromFramework(int32_t code) {
  // The numbering is shared up to 7, so code 3 is Booted on both sides; anything else becomes
  // MiscRemoteError.
  return code >= 0 && code <= 7 ? code : ZELKA_ROOMMEDIADISABLEREASON_MiscRemoteError;
}

const char* ZelkaRoomMediaFailAnalyticsAction(int32_t reason) {
  // Several reasons fold into one action: a wrong password and a wrong PIN count alike, and
  // reasons without a case, such as Cancelled, NoResponse or InvalidRoom, are counted as
  // connection errors.
  switch (reason) {
    case ZELKA_ROOMMEDIAFAILREASON_InvalidPassword:
    case ZELKA_ROOMMEDIAFAILREASON_InvalidRoomPin:
      return "JoinConferenceFailedWrongPin";
    case ZELKA_ROOMMEDIAFAILREASON_RoomIsFull:
      return "JoinConferenceFailedRoomFull";
    case ZELKA_ROOMMEDIAFAILREASON_RoomDisabled:
      return "JoinConferenceFailedRoomDisabled";
    case ZELKA_ROOMMEDIAFAILREASON_ConferenceLocked:
      return "JoinConferenceFailedConferenceLocked";
    case ZELKA_ROOMMEDIAFAILREASON_UnknownError:
      return "JoinConferenceFailedUnknownError";
    default:
      return "JoinConferenceFailedConnectionError";
  }
}

const char* ZelkaRoomMediaDisableAnalyticsAction(int32_t reason) {
  switch (reason) {
    case ZELKA_ROOMMEDIADISABLEREASON_Disabled:
      return "ConferenceEndLeft";
    case ZELKA_ROOMMEDIADISABLEREASON_SignalingConnectionLost:
      return "ConferenceEndSignalingConnectionLost";
    case ZELKA_ROOMMEDIADISABLEREASON_MediaConnectionLost:
      return "ConferenceEndMediaConnectionLost";
    case ZELKA_ROOMMEDIADISABLEREASON_Booted:
      return "ConferenceEndBooted";
    // Takes in the remaining reasons, among them SessionTerminated, ServerShuttingDown and
    // ConferenceDestroyed, as well as numbers outside the enum.
    default:
      return "ConferenceEndUnknownError";
  }
}
