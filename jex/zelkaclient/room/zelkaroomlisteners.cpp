// The room's listener families besides the participant, recorder, message,
// unprocessed-audio and in-call ones: bots, the host, the conference mode,
// the connection and room properties, the subject, lecture mode,
// moderation commands and results, and the resource manager. Families
// under the listener lock are copied out under it and called after it;
// the others are single atomic pointers.
#include <atomic>

#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// Holds a critical section for the length of a block. Callers put it in an inner block, so the
// closing brace gives the lock back before the application is called. Copying is deleted because a
// copy would leave the section a second time.
struct ListenersHold {
  explicit ListenersHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~ListenersHold() { JexCriticalSectionLeave(section); }
  ListenersHold(const ListenersHold&) = delete;
  ListenersHold& operator=(const ListenersHold&) = delete;
  JexCriticalSection* section;
};

// Stores the pointers of a locked family under its lock.
template <typename Store>
bool StoreLocked(const JexSharedVoidPtr* handle, Store store) {
  // The store runs inside the lock, so a family of several pointers changes as a whole and a
  // reader under the same lock gets no mix of old and new ones. A handle without a room gives
  // false, and the store is not run.
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ListenersHold hold(&room->listenerLock);
  store(room);
  return true;
}

// For fields whose atomic is enough by itself, so a reader needs no lock. The member pointer picks
// the field, which lets one body serve many families; F is deduced from both field and value, so
// the two types must agree.
template <typename F>
bool StoreAtomic(const JexSharedVoidPtr* handle, std::atomic<F> ZelkaRoomImpl::*field, F value) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  (room->*field).store(value);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bots

bool ZelkaRoomBotInfoFromParticipant_(const JexSharedVoidPtr* participant, ZelkaRoomBotInfo* out,
                                      JexAllocator* allocator) {
  // Fills the info with three string copies. When one of them fails, the half-filled info is
  // destructed and default-constructed again, so the caller still holds a constructed object and
  // can destruct it as it does after a success.
  if (ZelkaRoomBotInfoConstructDefault(out, allocator) == nullptr) return false;
  if (JexStringAssignCStr(&out->name, ZelkaParticipantGetName(participant)) == nullptr ||
      JexStringAssignCStr(&out->id, ZelkaParticipantGetUserId(participant)) == nullptr ||
      JexStringAssignCStr(&out->data, ZelkaParticipantGetBotData_(participant)) == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Failed to construct bot info from participant.");
    ZelkaRoomBotInfoDestruct(out);
    ZelkaRoomBotInfoConstructDefault(out, allocator);
    return false;
  }
  return true;
}

void ZelkaRoomReportBot_(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* participant,
                         bool joined) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  // The listener is loaded once into f, and both the null test and the call use that copy. An
  // unregister on another thread in between cannot turn the call into one through null, but the
  // old listener may still get this one event.
  ZelkaRoomOnBotEvent f = joined ? room->onBotJoined.load() : room->onBotLeft.load();
  if (f == nullptr) return;
  ZelkaRoomBotInfo info;
  bool ok = ZelkaRoomBotInfoFromParticipant_(participant, &info, room->allocator);
  if (ok) zelkaapi::CallApp(f, handle, &info);
  ZelkaRoomBotInfoDestruct(&info);
}

bool ZelkaRoomRegisterBotEventListener(const JexSharedVoidPtr* handle, ZelkaRoomOnBotEvent joined,
                                       ZelkaRoomOnBotEvent left) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  // Both listeners are stored before the present bots are listed, so a bot reported while the list
  // is being walked finds them in place. The walk runs on the caller's thread, before the
  // registration returns.
  room->onBotJoined.store(joined);
  room->onBotLeft.store(left);
  if (joined == nullptr) return true;
  // The bots already present, each reported with its own strong copy.
  JexVector<JexSharedPtr> present;
  JexVectorSharedVoidPtrConstructDefault(&present, room->allocator);
  ZelkaRoomGetParticipants_(handle, &present);
  for (JexSharedPtr* p = present.begin; p != present.end; ++p) {
    // Participants that are not media participants count as bots here. The joined listener is
    // loaded afresh for each report, so an unregister made inside the callback ends the remaining
    // reports of this walk.
    if (!ZelkaParticipantIsMediaParticipant_(p)) ZelkaRoomReportBot_(handle, p, true);
  }
  JexVectorSharedVoidPtrDestruct(&present);
  return true;
}

bool ZelkaRoomUnregisterBotEventListener(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  room->onBotJoined.store(nullptr);
  room->onBotLeft.store(nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// Plain families

bool ZelkaRoomRegisterHostEventListener(const JexSharedVoidPtr* room, ZelkaRoomOnHostEvent host) {
  return StoreAtomic(room, &ZelkaRoomImpl::onHostEvent, host);
}
bool ZelkaRoomUnregisterHostEventListener(const JexSharedVoidPtr* room) {
  // The type is spelled out because a bare nullptr has a type of its own, which would clash with
  // the field's when F is deduced.
  return StoreAtomic<ZelkaRoomOnHostEvent>(room, &ZelkaRoomImpl::onHostEvent, nullptr);
}
bool ZelkaRoomRegisterConferenceModeEventListener(const JexSharedVoidPtr* room,
                                                  ZelkaRoomOnConferenceModeChanged changed) {
  return StoreAtomic(room, &ZelkaRoomImpl::onConferenceModeChanged, changed);
}
bool ZelkaRoomUnregisterConferenceModeEventListener(const JexSharedVoidPtr* room) {
  return StoreAtomic<ZelkaRoomOnConferenceModeChanged>(room, &ZelkaRoomImpl::onConferenceModeChanged,
                                                       nullptr);
}
bool ZelkaRoomRegisterModerationCommandEventListener(const JexSharedVoidPtr* room,
                                                     ZelkaRoomOnModerationCommand command) {
  return StoreAtomic(room, &ZelkaRoomImpl::onModerationCommand, command);
}
bool ZelkaRoomUnregisterModerationCommandEventListener(const JexSharedVoidPtr* room) {
  return StoreAtomic<ZelkaRoomOnModerationCommand>(room, &ZelkaRoomImpl::onModerationCommand,
                                                   nullptr);
}
bool ZelkaRoomRegisterModerationResultEventListener(const JexSharedVoidPtr* room,
                                                    ZelkaRoomOnModerationResult result) {
  return StoreAtomic(room, &ZelkaRoomImpl::onModerationResult, result);
}
bool ZelkaRoomUnregisterModerationResultEventListener(const JexSharedVoidPtr* room) {
  return StoreAtomic<ZelkaRoomOnModerationResult>(room, &ZelkaRoomImpl::onModerationResult,
                                                  nullptr);
}

bool ZelkaRoomRegisterLectureModeEventListener(const JexSharedVoidPtr* handle,
                                               ZelkaRoomOnPresenterChanged presenterChanged,
                                               ZelkaRoomOnHandsRaised handsRaised) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  // The two listeners are independent atomics stored one after the other, not as a pair. The
  // unregister below stores null in both through this same function.
  room->onPresenterChanged.store(presenterChanged);
  room->onHandsRaised.store(handsRaised);
  return true;
}
bool ZelkaRoomUnregisterLectureModeEventListener(const JexSharedVoidPtr* room) {
  return ZelkaRoomRegisterLectureModeEventListener(room, nullptr, nullptr);
}

void ZelkaRoomReportConferenceMode_(const JexSharedVoidPtr* handle, int32_t mode) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // The exchange stores the new mode and returns the one before it in a single step, so of two
  // threads reporting the same change just one goes on. With 1 stored, a report of 1 gets 1 back
  // and ends here; a report of 2 also gets 1 back, leaves 2 stored and is announced.
  if (room == nullptr || room->conferenceMode.exchange(mode) == mode) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Conference mode of room %p is now %d", (void*)room,
               mode);
  if (ZelkaRoomOnConferenceModeChanged f = room->onConferenceModeChanged.load()) zelkaapi::CallApp(f, handle, mode);
}

// ---------------------------------------------------------------------------
// Families under the listener lock

bool ZelkaRoomRegisterConnectionPropertiesEventListener(
    const JexSharedVoidPtr* handle, ZelkaRoomOnConnectionPropertiesChanged changed) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  room->onConnectionPropertiesChanged.store(changed);
  if (changed == nullptr) return true;
  // The current properties at once, from a copy taken under the lock.
  ZelkaRoomConnectionProperties now;
  bool ok;
  {
    ListenersHold hold(&room->listenerLock);
    ok = ZelkaRoomConnectionPropertiesConstructCopy(&now, &room->connectionProperties) != nullptr;
  }
  // The listener is already stored at this point, so a failed copy costs just the immediate report
  // and the registration still counts as done.
  if (!ok) return true;
  zelkaapi::CallApp(changed, handle, &now);
  ZelkaRoomConnectionPropertiesDestruct(&now);
  return true;
}

bool ZelkaRoomUnregisterConnectionPropertiesEventListener(const JexSharedVoidPtr* room) {
  return StoreAtomic<ZelkaRoomOnConnectionPropertiesChanged>(
      room, &ZelkaRoomImpl::onConnectionPropertiesChanged, nullptr);
}

bool ZelkaRoomRegisterRoomPropertiesEventListener(const JexSharedVoidPtr* room,
                                                  ZelkaRoomOnRoomPropertiesChanged changed) {
  return StoreLocked(room, [&](ZelkaRoomImpl* r) { r->onRoomPropertiesChanged = changed; });
}
bool ZelkaRoomUnregisterRoomPropertiesEventListener(const JexSharedVoidPtr* room) {
  return ZelkaRoomRegisterRoomPropertiesEventListener(room, nullptr);
}

bool ZelkaRoomRegisterSubjectEventListener(const JexSharedVoidPtr* room,
                                           ZelkaRoomOnSubjectChanged changed) {
  return StoreLocked(room, [&](ZelkaRoomImpl* r) { r->onSubjectChanged = changed; });
}
bool ZelkaRoomUnregisterSubjectEventListener(const JexSharedVoidPtr* room) {
  return ZelkaRoomRegisterSubjectEventListener(room, nullptr);
}

void ZelkaRoomReportSubject_(const JexSharedVoidPtr* handle, const char* subject) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  ZelkaRoomOnSubjectChanged f;
  {
    // The pointer is copied under the lock and called after it, so the listener runs without the
    // lock held and may register or unregister from inside its own call. A null subject reaches it
    // as an empty string.
    ListenersHold hold(&room->listenerLock);
    f = room->onSubjectChanged;
  }
  if (f != nullptr) zelkaapi::CallApp(f, handle, subject != nullptr ? subject : "");
}

bool ZelkaRoomRegisterResourceManagerEventListener(
    const JexSharedVoidPtr* room, ZelkaRoomOnAvailableResourcesChanged availableResources,
    ZelkaRoomOnMaxRemoteSourcesChanged maxRemoteSources) {
  // Both pointers are replaced under one hold, and the unregister below clears them together by
  // passing null twice.
  return StoreLocked(room, [&](ZelkaRoomImpl* r) {
    r->onAvailableResourcesChanged = availableResources;
    r->onMaxRemoteSourcesChanged = maxRemoteSources;
  });
}
bool ZelkaRoomUnregisterResourceManagerEventListener(const JexSharedVoidPtr* room) {
  return ZelkaRoomRegisterResourceManagerEventListener(room, nullptr, nullptr);
}
