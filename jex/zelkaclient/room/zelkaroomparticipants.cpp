// The participants of a room: arrivals and departures reported by the
// framework, the participant listener family and the recorder count.
#include <string.h>

#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointshare.h"
#include "jex/zelkaclient/core/zelkaapi.h"

// The room's participants, keyed by what the roster makes unique: the
// framework participant's id (the occupant's address). The participant's
// own id may be rewritten for a tenant login (every occupant of one room
// can then read alike), so it never serves as the key.
struct ZelkaRoomParticipantSet {
  // The handle is a plain struct whose copies and erasures do not touch the reference count, so
  // the code around the map does the counting: each entry owns one reference, and whoever erases
  // an entry must either pass that reference on or destruct it.
  std::unordered_map<std::string, JexSharedVoidPtr> byId;  // strong handles
  // Read and raised under the participants lock. Only the step from 0 to 1 writes a warning, so a
  // hundred repeated arrivals leave one line in the log.
  uint64_t duplicates = 0;  // arrivals refused as already present
};

namespace {

// Holds a lock for the length of a scope. Early returns inside a locked block, such as the one for
// a duplicate arrival, thus release it too.
struct ParticipantsHold {
  explicit ParticipantsHold(JexCriticalSection* s) : section(s) {
    JexCriticalSectionEnter(section);
  }
  ~ParticipantsHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Hands out a copy of the whole listener, so the callbacks run after the lock is released and may
// themselves register or unregister. A caller that took its copy just before an unregister can
// still make that one call.
ZelkaRoomParticipantListener Listener(ZelkaRoomImpl* room) {
  ParticipantsHold hold(&room->listenerLock);
  return room->participantListener;
}

// Copied out under the lock for the same reason as the participant listener. The result may be
// null, which callers test before calling.
ZelkaRoomOnRecorderInCall Recorder(ZelkaRoomImpl* room) {
  ParticipantsHold hold(&room->listenerLock);
  return room->onRecorderInCall;
}

// A personal value as the log may show it.
struct ParticipantsHashed {
  explicit ParticipantsHashed(const char* text) {
    JexStringConstructDefault(&value, JexMemoryGetAllocator());
    JexLogHashString(text != nullptr ? text : "", &value);
  }
  ~ParticipantsHashed() { JexStringDestruct(&value); }
  // The text belongs to this object. Used as a temporary in a log call it lives until that full
  // expression ends, so the pointer must not be kept beyond it.
  const char* c_str() const { return value.text != nullptr ? value.text : ""; }
  JexString value;
};

// Gives an empty text instead of null, because the result goes straight into "%s". The pointer is
// the room's own and is not to be freed.
const char* ParticipantsIdText(ZelkaRoomImpl* room) {
  return room->id.text != nullptr ? room->id.text : "";
}

// The key of a participant in the room's set (see ZelkaRoomParticipantSet).
std::string Key(const JexSharedPtr* framework) {
  // A missing id gives the empty string, which the map treats as a key like any other.
  const JexString* id = JexRemoteParticipantGetId(framework);
  return id != nullptr && id->text != nullptr ? std::string(id->text, id->length) : std::string();
}

// What a departure takes out of the room under the participants lock: the
// entry's reference, and what decides how it is reported (the same rule
// as on arrival, so that every departure matches an arrival).
struct Departure {
  // Starts out empty. Once filled it owns the reference the map held, and ReportDeparture is what
  // gives it back.
  JexSharedVoidPtr taken{};
  // Settled under the lock at the moment of removal, so that the report made later without the
  // lock does not depend on room state that has changed since.
  bool reportable = false, recording = false, recorderStopped = false, local = false;
};

// Under the participants lock: takes the entry out into d and unbinds its
// framework participant (no reader still holds the address once the last
// reference may go: ZelkaRoomParticipantOf_ promotes under the lock).
void TakeOutLocked(ZelkaRoomImpl* room,
                   std::unordered_map<std::string, JexSharedVoidPtr>::iterator it, Departure* d) {
  d->taken = it->second;  // the reference moves
  // The erase invalidates the iterator, so the handle has to be read out of the entry before it.
  room->participants->byId.erase(it);
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(&d->taken);
  d->local = p != nullptr && p->isLocal;
  // Cleared in the same locked step as the erase, so the flag and the map agree for whoever holds
  // the lock.
  if (d->local) room->hasLocalParticipant = false;
  d->reportable = ZelkaRoomIsParticipantReportable_(room, &d->taken);
  d->recording = ZelkaParticipantIsRecording(&d->taken);
  // Mirrors the arrival's count: only recorders that are not reported as participants count. With
  // two of them in the room the first departure takes 2 to 1 and stays silent, the second takes 1
  // to 0 and sets recorderStopped. The test for a count above zero keeps it from going negative.
  if (!d->reportable && d->recording && room->recorderCount > 0)
    d->recorderStopped = --room->recorderCount == 0;
  if (p != nullptr) JexRemoteParticipantSetUserData(&p->participant, nullptr);
}

// Without the lock: the departure reported by the arrival's rule (a bot
// not reported through the participant family leaves through the bot
// family), and the sources the engine did not remove one by one go with
// the participant.
void ReportDeparture(const JexSharedVoidPtr* handle, ZelkaRoomImpl* room, Departure* d) {
  // Not tied to the clearance type, unlike the call on arrival: the local participant's departure
  // passes false whether or not its arrival passed true.
  if (d->local) ZelkaRoomRoomInformationTimer_(room, false);
  ZelkaRoomParticipantListener listener = Listener(room);
  // The branches exclude each other, so a departure causes at most one report. A recorder that
  // leaves while others remain matches none of them and goes unreported.
  if (d->reportable && listener.left != nullptr) {
    zelkaapi::CallApp(listener.left, handle, &d->taken);
  } else if (d->recorderStopped) {
    if (ZelkaRoomOnRecorderInCall f = Recorder(room)) zelkaapi::CallApp(f, handle, false, false);
  } else if (!d->recording && !ZelkaParticipantIsMediaParticipant_(&d->taken)) {
    ZelkaRoomReportBot_(handle, &d->taken, false);
  }
  // Comes after the report, so the application still sees the participant with its devices in
  // place, and before the release, because the devices refer back to the participant.
  ZelkaParticipantDisableDevices_(&d->taken);
  // Gives back the reference taken from the map. It may be the last one, so nothing may use the
  // participant through d after this.
  JexSharedVoidPtrDestruct(&d->taken);
}

}  // namespace

// Must succeed before any other function here uses the room, since it creates both locks they
// enter. A failure at either lock undoes the earlier steps in reverse order and returns false.
bool ZelkaRoomParticipantsConstruct_(ZelkaRoomImpl* room) {
  void* memory = JexAllocatorAllocate(room->allocator, sizeof(ZelkaRoomParticipantSet));
  if (memory == nullptr) return false;
  // Built in place in memory from the room's allocator, so it cannot be removed with delete: the
  // destructor is called by hand and the memory is returned with the same size.
  room->participants = new (memory) ZelkaRoomParticipantSet();
  if (JexCriticalSectionConstruct(&room->participantsLock) == nullptr) goto undoSet;
  if (JexCriticalSectionConstruct(&room->listenerLock) == nullptr) goto undoLock;
  room->recorderCount = 0;
  room->hasLocalParticipant = false;
  room->participantListener = ZelkaRoomParticipantListener{};
  room->onRecorderInCall = nullptr;
  room->messageListener = ZelkaRoomMessageListener{};
  room->unprocessedAudio[0] = room->unprocessedAudio[1] = nullptr;
  room->unprocessedAudioActive.store(false);
  return true;
undoLock:
  JexCriticalSectionDestruct(&room->participantsLock);
undoSet:
  room->participants->~ZelkaRoomParticipantSet();
  JexAllocatorDeallocate(room->allocator, memory, sizeof(ZelkaRoomParticipantSet));
  // Null marks the set as absent, which makes a later ZelkaRoomParticipantsDestruct_ return at
  // once instead of destroying locks that no longer exist.
  room->participants = nullptr;
  return false;
}

// The entries are moved out under the lock and released after it, because withdrawing devices
// calls into other modules. No departures are reported here. The locks go last but for the set
// itself, so no other thread may still be using the room's participants.
void ZelkaRoomParticipantsDestruct_(ZelkaRoomImpl* room) {
  if (room->participants == nullptr) return;
  std::vector<JexSharedVoidPtr> left;
  {
    ParticipantsHold hold(&room->participantsLock);
    for (auto& entry : room->participants->byId) {
      // Unbound under the lock: a reader promotes under it (ZelkaRoomParticipantOf_).
      ZelkaParticipantImpl* impl = ZelkaParticipantGetImpl_(&entry.second);
      if (impl != nullptr) JexRemoteParticipantSetUserData(&impl->participant, nullptr);
      // The map's reference moves into the vector without a new count. The clear below therefore
      // drops only the bare handles, and the loop after the lock does the one release each entry
      // needs.
      left.push_back(entry.second);
    }
    room->participants->byId.clear();
    room->hasLocalParticipant = false;
  }
  for (JexSharedVoidPtr& p : left) {
    // Their devices refer back to them: withdrawn (from the endpoint too)
    // so that nothing is left holding them.
    ZelkaParticipantDisableDevices_(&p);
    JexSharedVoidPtrDestruct(&p);
  }
  JexCriticalSectionDestruct(&room->listenerLock);
  JexCriticalSectionDestruct(&room->participantsLock);
  room->participants->~ZelkaRoomParticipantSet();
  JexAllocatorDeallocate(room->allocator, room->participants, sizeof(ZelkaRoomParticipantSet));
  room->participants = nullptr;
}

// All the conditions must hold together. The local participant, for example, passes only while
// reportLocalParticipant is set, and a recording participant never passes, which is why recorders
// are announced through their own callback and count.
bool ZelkaRoomIsParticipantReportable_(ZelkaRoomImpl* room, const JexSharedVoidPtr* participant) {
  return ZelkaParticipantIsReportable_(participant) &&
         (!ZelkaParticipantIsLocal(participant) || room->reportLocalParticipant.load()) &&
         !ZelkaParticipantIsHidden(participant) && !ZelkaParticipantIsRecording(participant) &&
         ZelkaParticipantIsSelectable(participant);
}

// Works in two stages: the map, the flags and the recorder count change under the participants
// lock, then the reports go out without it. At most one of the joined, recorder and bot reports is
// made for the newcomer, and an earlier participant it replaces is reported as left before that.
void ZelkaRoomOnParticipantAdded_(const JexSharedVoidPtr* handle, const JexSharedPtr* framework) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JexSharedVoidPtr participant;
  // Construction comes before the lock and before any change to the room, so a failure leaves the
  // set as it was.
  if (ZelkaParticipantConstructFromRoom_(&participant, framework, handle, room->allocator) ==
      nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Failed to construct room/participant from handle or get impl");
    return;
  }
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(&participant);
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received add participant callback, room: %p, room id: %s, participant name: %s, "
               "isLocal: %s, id: %s",
               (void*)room, ParticipantsIdText(room), ParticipantsHashed(p->name.text).c_str(),
               p->isLocal ? "True" : "False", ParticipantsHashed(p->id.text).c_str());
  bool recorderStarted = false;
  bool recording = ZelkaParticipantIsRecording(&participant);
  Departure replaced;
  bool replacing = false;
  {
    ParticipantsHold hold(&room->participantsLock);
    // The same occupant under a new framework participant (it left the
    // room and came back, and the old one's departure is still on its
    // way): the old one leaves now, and its late departure finds nothing.
    auto present = room->participants->byId.find(Key(framework));
    ZelkaParticipantImpl* old = present != room->participants->byId.end()
                                    ? ZelkaParticipantGetImpl_(&present->second)
                                    : nullptr;
    // Compares the framework objects, not the ids, which are equal here. The same object arriving
    // again is a true duplicate and falls through to the refused insertion; a different object
    // under the same id replaces the old entry.
    if (old != nullptr && JexSharedPtrGet(&old->participant) != JexSharedPtrGet(framework)) {
      TakeOutLocked(room, present, &replaced);
      replacing = true;
    }
    // After a replacement the key is free again, so this insertion succeeds and the early return
    // below cannot skip the report of the replaced participant.
    auto inserted = room->participants->byId.emplace(Key(framework), participant);
    if (!inserted.second) {
      // Told once per room; a flood of them stays one line.
      if (room->participants->duplicates++ == 0)
        JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                        "Received duplicate participant callback, nothing to do");
      JexSharedVoidPtrDestruct(&participant);
      return;
    }
    // The insertion copied only the bare handle. This builds a counted reference in its place,
    // after which the local one is destructed, leaving the map's reference as the one that keeps
    // the participant alive.
    JexSharedVoidPtrConstructCopy(&inserted.first->second, &participant);
    JexSharedVoidPtrDestruct(&participant);
    participant = inserted.first->second;  // borrowed from the map below
    if (p->isLocal) room->hasLocalParticipant = true;
    if (recording && !ZelkaRoomIsParticipantReportable_(room, &participant)) {
      // True only for the step from 0 to 1. A second recorder finds the count at 1, raises it to 2
      // and is not announced.
      recorderStarted = room->recorderCount++ == 0;
    }
  }
  // Binds the framework participant to the address of the participant's weak self pointer. Later
  // lookups by framework participant depend on it, and a departure clears it again.
  JexRemoteParticipantSetUserData(framework, &p->self);
  if (replacing) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
                 "Participant %s of room %s came back: the earlier one left",
                 ParticipantsHashed(p->name.text).c_str(), ParticipantsIdText(room));
    // Called after the lock is released, since it runs application callbacks that may ask the room
    // for its participants.
    ReportDeparture(handle, room, &replaced);
  }
  if (p->isLocal && JexRemoteParticipantGetClearanceType(framework) != 0) {
    ZelkaRoomRoomInformationTimer_(room, true);
  }
  // The local participant presents when the room's designated presenter
  // is part of its SCIP id.
  if (p->isLocal) {
    const auto* presenter = static_cast<const JexString*>(JexRoomGetPresenter(&room->jexRoom));
    const char* scip = ZelkaParticipantGetScipId(&participant);
    // The presenter's text need only occur somewhere within the SCIP id: "ab12" matches
    // "x-ab12-y". The test for an empty text is needed because strstr finds an empty string in
    // every text, which would make the local participant the presenter when none is named.
    if (presenter != nullptr && !JexStringIsEmpty(presenter) && scip != nullptr &&
        strstr(scip, JexStringGetCStr(presenter)) != nullptr)
      room->localIsPresenter.store(true);
  }
  // A first statistics run as soon as the local participant is in.
  if (p->isLocal) ZelkaRoomPostStatistics(room);
  // A strong copy for the reports: the map's may go with a removal on
  // another thread meanwhile.
  JexSharedVoidPtr strong;
  // Fails when the participant has already been removed and released on another thread. Nothing is
  // announced then.
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, &p->self) == nullptr) return;
  ZelkaRoomParticipantListener listener = Listener(room);
  if (listener.joined != nullptr && ZelkaRoomIsParticipantReportable_(room, &strong)) {
    zelkaapi::CallApp(listener.joined, handle, &strong);
  } else if (recorderStarted) {
    // The first flag tells whether a recorder is present: true here for the first arrival, false
    // when the last one has left.
    if (ZelkaRoomOnRecorderInCall f = Recorder(room)) zelkaapi::CallApp(f, handle, true, false);
  } else if (!recording && !ZelkaParticipantIsMediaParticipant_(&strong)) {
    ZelkaRoomReportBot_(handle, &strong, true);
  }
  JexSharedVoidPtrDestruct(&strong);
}

// The handle found first stays held to the end, so the name can still be logged after the map's
// reference is gone. ReportDeparture releases the map's reference, and the last line releases this
// one.
void ZelkaRoomOnParticipantRemoved_(const JexSharedVoidPtr* handle, const JexSharedPtr* framework) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JexSharedVoidPtr participant;
  if (!ZelkaRoomParticipantOf_(room, framework, &participant)) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Duplicate %s > %s", ParticipantsIdText(room),
                    ParticipantsHashed(JexRemoteParticipantGetName(framework)->text).c_str());
    return;
  }
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(&participant);
  JEX_LOG_INFO(
      ZelkaRoomGetLogCategory(),
      "Received remove participant callback, room : %p, room id : %s, participant name : %s",
      (void*)room, ParticipantsIdText(room), ParticipantsHashed(p->name.text).c_str());
  Departure d;
  bool found = false;
  {
    ParticipantsHold hold(&room->participantsLock);
    auto it = room->participants->byId.find(Key(framework));
    // The lock was free between the lookup above and this point, so the entry under this key may
    // by now belong to a newer participant. Comparing the objects makes sure that only this
    // participant's own entry is taken out.
    if (it != room->participants->byId.end() && it->second.object == participant.object) {
      TakeOutLocked(room, it, &d);
      found = true;
    }
    // Under the lock, so that no reader still holds the address once the
    // last reference may go (ZelkaRoomParticipantOf_).
    JexRemoteParticipantSetUserData(framework, nullptr);
  }
  if (!found) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Participant not found in room : %p, room id : %s, participant name : %s",
                    (void*)room, ParticipantsIdText(room),
                    ParticipantsHashed(p->name.text).c_str());
    JexSharedVoidPtrDestruct(&participant);
    return;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Remove participant, room : %p, room id : %s, participant name : %s", (void*)room,
               ParticipantsIdText(room), ParticipantsHashed(p->name.text).c_str());
  ReportDeparture(handle, room, &d);
  JexSharedVoidPtrDestruct(&participant);
}

// On success out holds a strong reference that the caller must destruct. Null pointers and an
// empty framework handle are refused before the lock is entered.
bool ZelkaRoomParticipantOf_(ZelkaRoomImpl* room, const JexSharedPtr* framework,
                             JexSharedVoidPtr* out) {
  if (room == nullptr || framework == nullptr || JexSharedPtrGet(framework) == nullptr)
    return false;
  ParticipantsHold hold(&room->participantsLock);
  return ZelkaParticipantFromFramework_(framework, out);
}

// Withdraws the devices but leaves the participants in the set, so their departures can still be
// reported later. It works on counted copies, so a participant removed meanwhile stays valid until
// its turn is over.
void ZelkaRoomWithdrawRemoteDevices_(ZelkaRoomImpl* room) {
  if (room == nullptr || room->participants == nullptr) return;
  std::vector<JexSharedVoidPtr> present;
  {
    ParticipantsHold hold(&room->participantsLock);
    for (auto& entry : room->participants->byId) {
      JexSharedVoidPtr copy;
      JexSharedVoidPtrConstructCopy(&copy, &entry.second);
      present.push_back(copy);
    }
  }
  for (JexSharedVoidPtr& p : present) {
    ZelkaParticipantDisableDevices_(&p);
    JexSharedVoidPtrDestruct(&p);
  }
}

bool ZelkaRoomRegisterParticipantEventListener(const JexSharedVoidPtr* handle,
                                               ZelkaRoomOnParticipantJoined joined,
                                               ZelkaRoomOnParticipantLeft left,
                                               ZelkaRoomOnDynamicParticipantChanged dynamicChanged,
                                               ZelkaRoomOnLoudestParticipantChanged loudestChanged) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  {
    ParticipantsHold hold(&room->listenerLock);
    // Stored before the present participants are listed, so nobody is missed: an arrival enters
    // the map before it reads the listener, so one that still saw the old listener is already in
    // the list taken below.
    room->participantListener = ZelkaRoomParticipantListener{joined, left, dynamicChanged,
                                                             loudestChanged};
  }
  if (joined == nullptr) return true;
  // Those already in the room, by the same rule as a live arrival.
  JexVector<JexSharedPtr> present;
  // Without memory for the list the registration still stands and true is returned; only the
  // report of those already present is left out.
  if (JexVectorSharedVoidPtrConstructDefault(&present, room->allocator) == nullptr) return true;
  ZelkaRoomGetParticipants_(handle, &present);
  for (JexSharedPtr* p = present.begin; p != present.end; ++p) {
    // Called from the list and not from the map, so the participants lock is free while the
    // application runs.
    if (ZelkaRoomIsParticipantReportable_(room, p)) zelkaapi::CallApp(joined, handle, p);
  }
  JexVectorSharedVoidPtrDestruct(&present);
  return true;
}

// Replaces all four callbacks in one locked step, so a reader gets either the complete old
// listener or an empty one.
bool ZelkaRoomUnregisterParticipantEventListener(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ParticipantsHold hold(&room->listenerLock);
  room->participantListener = ZelkaRoomParticipantListener{};
  return true;
}

// Stores the callback only. A recorder already in the room is not announced at registration,
// unlike the participants in the listener above.
bool ZelkaRoomRegisterRecorderInCallEventListener(const JexSharedVoidPtr* handle,
                                                  ZelkaRoomOnRecorderInCall onRecorderInCall) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ParticipantsHold hold(&room->listenerLock);
  room->onRecorderInCall = onRecorderInCall;
  return true;
}

// Registering null is the whole of it, since the callers test the callback before use.
bool ZelkaRoomUnregisterRecorderInCallEventListener(const JexSharedVoidPtr* handle) {
  return ZelkaRoomRegisterRecorderInCallEventListener(handle, nullptr);
}

// Appends to out, which must be constructed beforehand and is not emptied first. The order is that
// of a hash map, so callers cannot rely on it.
bool ZelkaRoomGetParticipants_(const JexSharedVoidPtr* handle, JexVector<JexSharedPtr>* out) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || out == nullptr) return false;
  ParticipantsHold hold(&room->participantsLock);
  for (auto& entry : room->participants->byId) JexVectorSharedVoidPtrPushBack(out, &entry.second);
  return true;
}

// Searches the set for the local participant and gives a counted copy that the caller must
// destruct. When there is none, out is left unwritten.
bool ZelkaRoomGetLocalParticipant_(const JexSharedVoidPtr* handle, JexSharedVoidPtr* out) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || out == nullptr) return false;
  ParticipantsHold hold(&room->participantsLock);
  for (auto& entry : room->participants->byId) {
    if (ZelkaParticipantIsLocal(&entry.second)) {
      return JexSharedVoidPtrConstructCopy(out, &entry.second) != nullptr;
    }
  }
  return false;
}

bool ZelkaRoomRegisterUnprocessedAudioEventListener(const JexSharedVoidPtr* handle,
                                                    ZelkaRoomOnUnprocessedAudio first,
                                                    ZelkaRoomOnUnprocessedAudio changed) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ParticipantsHold hold(&room->listenerLock);
  // Both slots change under one lock, so a reader that holds it never sees a new first callback
  // beside an old second one.
  room->unprocessedAudio[0] = first;
  room->unprocessedAudio[1] = changed;
  return true;
}

bool ZelkaRoomUnregisterUnprocessedAudioEventListener(const JexSharedVoidPtr* handle) {
  return ZelkaRoomRegisterUnprocessedAudioEventListener(handle, nullptr, nullptr);
}

bool ZelkaRoomRegisterPipEventListener(const JexSharedVoidPtr* handle,
                                       ZelkaRoomOnPipEvent callback) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  // A single atomic pointer, so no lock is needed, in contrast to the listeners made of several
  // callbacks.
  room->onPipEvent.store(callback);
  return true;
}

bool ZelkaRoomUnregisterPipEventListener(const JexSharedVoidPtr* handle) {
  return ZelkaRoomRegisterPipEventListener(handle, nullptr);
}

// Works out the permission afresh from the two atomics: in group mode sharing is allowed whoever
// presents, in other modes only while the local participant is the presenter. Call it after either
// value has changed.
void ZelkaRoomUpdateLocalPresenting_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  const bool presenting = room->conferenceMode.load() == ZELKA_ROOMCONFERENCEMODE_Group ||
                          room->localIsPresenter.load();
  JexSharedVoidPtr endpoint;
  // The room refers to its endpoint weakly. If the endpoint is gone there is nothing to set, and
  // the call ends quietly.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return;
  // The endpoint lets the local side share only while it presents.
  if (ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoomUpdateLocalPresenting"))
    ZelkaEndpointSetSharingAllowed_(e, presenting);
  JexSharedVoidPtrDestruct(&endpoint);
}

// Accepted only while the room's state is media enabled; otherwise it returns with the presenter
// flag untouched. It matches the presenter's text against the participants under the lock and
// tells the application afterwards.
void ZelkaRoomOnPresenterChanged_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || room->state.load() != ZELKA_ROOMSTATE_MediaEnabled) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room from handle or get impl");
    return;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received presenter changed callback, room : %p, room id : %s", (void*)room,
               ParticipantsIdText(room));
  // Cleared before the search and set again only if the match is the local participant, so a
  // presenter who is someone else, unknown or absent leaves it false.
  room->localIsPresenter.store(false);
  const auto* presenter = static_cast<const JexString*>(JexRoomGetPresenter(&room->jexRoom));
  JexSharedVoidPtr found;
  bool have = false;
  if (presenter != nullptr && !JexStringIsEmpty(presenter)) {
    ParticipantsHold hold(&room->participantsLock);
    for (auto& entry : room->participants->byId) {
      const char* scip = ZelkaParticipantGetScipId(&entry.second);
      if (scip != nullptr && strstr(scip, JexStringGetCStr(presenter)) != nullptr) {
        // The counted copy is taken inside the lock, because the map's own reference may go with a
        // departure as soon as the lock is released.
        have = JexSharedVoidPtrConstructCopy(&found, &entry.second) != nullptr;
        break;
      }
    }
  }
  if (have) {
    if (ZelkaParticipantIsLocal(&found)) room->localIsPresenter.store(true);
    ZelkaRoomUpdateLocalPresenting_(handle);
  }
  if (ZelkaRoomOnPresenterChanged f = room->onPresenterChanged.load())
    zelkaapi::CallApp(f, handle, have ? &found : nullptr);
  if (have) JexSharedVoidPtrDestruct(&found);
}

// The lambda captures nothing and finds the room through the framework room's user data. Holding
// it promoted for the whole call keeps the room alive while the change is handled.
void ZelkaRoomInstallPresenterRelay_(ZelkaRoomImpl* room) {
  JexRoomSetPresenterChangedCallback(&room->jexRoom, [](const JexSharedPtr* jexRoom) {
    ZelkaRoomPromoted r(jexRoom != nullptr ? JexRoomGetUserData(jexRoom) : nullptr);
    if (r.room == nullptr) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room from handle or get impl");
      return;
    }
    ZelkaRoomOnPresenterChanged_(&r.handle);
  });
}
