// The client conference: join and leave, the roster and the selected list,
// and the ordered delivery of their events.
#include "jex/client/jexclientconference.h"

#include <new>
#include <set>
#include <vector>
#include <utility>

#include "jex/client/jexclient.h"
#include "jex/client/jexlocalparticipant.h"
#include "jex/os/jexlog.h"

namespace {

// Runs a conference's life as a state machine and turns what its session reports into ordered
// events for the application and the local participant. Session reports arrive through a static
// listener table and are taken only in the state they belong to. Each change of roster, slots or
// state is made under `lock` and recorded in an event, which Dispatch queues and one thread at a
// time delivers with `lock` released, so callbacks may call back into the conference. A
// participant's slot is kept in the participant itself as its generation. Join works once per
// conference, and Destruct stops the session before it frees the shared state.
JexClientConference* ConferenceOf(JexClientConferenceListenerPtr* l) {
  return (JexClientConference*)l;  // the listener pointer is the first field
}

// Copies the id into a string of its own, so map keys and the sets built from a roster don't
// depend on the sender's list staying alive.
std::string Key(const JexString* id) { return std::string(JexStringGetCStr(id)); }

// ---- Event entries

JexClientConferenceParticipantEntry* AddEntry(JexClientConferenceEvent* e, const JexSharedPtr* p,
                                              int32_t kind) {
  // The entry takes its own reference to the participant, which lets a removed participant live
  // until its event has been delivered, after the map has given it up.
  // JexClientConferenceEventDestruct releases the reference and the three source lists.
  e->participants.emplace_back();
  JexClientConferenceParticipantEntry* entry = &e->participants.back();
  JexSharedPtrConstructCopy(&entry->participant, p);
  entry->kind = kind;
  JexVectorSharedVoidPtrConstructDefault(&entry->sourcesAdded, e->allocator);
  JexVectorSharedVoidPtrConstructDefault(&entry->sourcesRemoved, e->allocator);
  JexVectorSharedVoidPtrConstructDefault(&entry->sourcesUpdated, e->allocator);
  return entry;
}

// With front set, the record goes ahead of those already made. The selection update uses this to
// report lost slots before the slots given to others.
void AddSlotChange(JexClientConferenceEvent* e, const JexSharedPtr* p, int32_t oldSlot,
                   int32_t newSlot, bool front) {
  JexClientConferenceSlotChange change;
  JexSharedPtrConstructCopy(&change.participant, p);
  change.oldSlot = oldSlot;
  change.newSlot = newSlot;
  if (front) e->slotChanges.push_front(change);
  else e->slotChanges.push_back(change);
}

// Removes p from a handle vector (every occurrence).
void EraseHandle(JexVector<JexSharedPtr>* v, const JexSharedPtr* p) {
  for (JexSharedPtr* it = v->begin; it != v->end;) {
    // Erasing yields the position that now holds the next handle, so the loop advances only when
    // nothing was erased; advancing in both cases would skip a neighbouring duplicate.
    if (JexSharedPtrGet(it) == JexSharedPtrGet(p)) it = JexVectorSharedVoidPtrErase(v, it);
    else ++it;
  }
}

// ---- Roster work (under the lock)

// Builds the participant of a roster entry: its name, role 1..4 (else 0)
// as the clearance, the local flag and the two participant flags.
bool BuildParticipant(JexClientConference* c, const JexRoomMember* m, JexSharedPtr* out) {
  return JexRemoteParticipantConstructFromMember(out, m, nullptr, nullptr, nullptr,
                                                 c->allocator) != nullptr;
}

// Refreshes the existing object instead of building a new one, so handles held by the candidates,
// the selection and queued events see the new values and the slot is kept.
void UpdateParticipant(const JexSharedPtr* p, const JexRoomMember* m) {
  auto* r = (JexRemoteParticipant*)JexSharedPtrGet(p);
  JexRemoteParticipantSetBotInfo(p, &m->botInformation);
  JexCriticalSectionEnter(&r->lock);
  // Clearances outside 1..4 become 0: 3 stays 3, while 5 and -1 both give 0.
  r->clearanceType = m->clearanceType >= 1 && m->clearanceType <= 4 ? m->clearanceType : 0;
  JexCriticalSectionLeave(&r->lock);
  r->announced = m->participantFlags[0];
  r->renderable = m->participantFlags[1];
}

// A removed participant: event entry, out of the map and the candidates;
// true when it held a slot.
bool RemoveParticipant(JexClientConference* c, JexClientConferenceEvent* e,
                       const std::string& id) {
  auto it = c->participantsById->find(id);
  if (it == c->participantsById->end()) return false;
  // This handle takes over the map's reference, which is dropped at the end of the method. The
  // event entry must therefore be made, and the slot read, before that.
  JexSharedPtr p = it->second;
  // The id may be a reference to the key of this very node, as RemoveEveryone passes it, so it
  // must not be read after the erase.
  c->participantsById->erase(it);
  AddEntry(e, &p, JEX_CLIENTCONFERENCEENTRY_Removed);
  EraseHandle(&c->candidates, &p);
  // The slot is only read here. The participant is still in the selected list, and
  // JexClientConferenceUpdateUserSelectedList takes the slot away and records it, which is why
  // callers must pass the true result on.
  bool held = JexRemoteParticipantGetGeneration(&p) != JEX_CLIENTCONFERENCE_NO_SLOT;
  JexSharedPtrDestruct(&p);
  return held;
}

// Adds or updates one roster entry.
void MergeMember(JexClientConference* c, JexClientConferenceEvent* e, const JexRoomMember* m) {
  std::string id = Key(&m->id);
  auto it = c->participantsById->find(id);
  // The map decides between adding and updating, not the list the member came in: an "updated"
  // member that is unknown is added, and an "added" one that is known is updated.
  if (it != c->participantsById->end()) {
    UpdateParticipant(&it->second, m);
    AddEntry(e, &it->second, JEX_CLIENTCONFERENCEENTRY_Updated);
    return;
  }
  JexSharedPtr p;
  // A member that cannot be built is logged and left out; the rest of the roster is still merged.
  if (!BuildParticipant(c, m, &p)) {
    JEX_LOG_ERROR(JexClient, "Conference participant %s cannot be built", id.c_str());
    return;
  }
  c->participantsById->emplace(id, p);  // the map keeps this reference
  AddEntry(e, &p, JEX_CLIENTCONFERENCEENTRY_Added);
}

// Every participant removed, the candidates emptied, the selection
// updated; the local sources hidden.
void RemoveEveryone(JexClientConference* c, JexClientConferenceEvent* e) {
  while (!c->participantsById->empty()) RemoveParticipant(c, e, c->participantsById->begin()->first);
  JexVectorSharedVoidPtrClear(&c->candidates);
  JexClientConferenceUpdateUserSelectedList(c, e);
}

// ---- Delivery

void Deliver(JexClientConference* c, JexClientConferenceEvent* e) {
  // Runs under dispatchLock but without `lock`. The order is fixed: slot changes, then each entry
  // with its sources between the participant's arrival and its departure, then the result of the
  // conference itself. The local participant hears of each step before the application's callback.
  JexLocalParticipant* lp = c->localParticipant;
  const JexClientConferenceCallbacks& cb = c->callbacks;
  // An update that moved nobody leaves no slot changes, and the callback is not made. When it is
  // made, selectedCount is the size of the new selection, not the number of records.
  if (!e->slotChanges.empty() && cb.SelectedListChanged != nullptr) {
    std::vector<JexSharedPtr> participants;
    std::vector<int32_t> oldSlots, newSlots;
    for (const JexClientConferenceSlotChange& s : e->slotChanges) {
      participants.push_back(s.participant);
      oldSlots.push_back(s.oldSlot);
      newSlots.push_back(s.newSlot);
    }
    // The three arrays run in parallel and live only for this call, so a callback that needs them
    // later must copy them.
    cb.SelectedListChanged(c, participants.data(), oldSlots.data(), newSlots.data(),
                           participants.size(), e->selectedCount, c->userData);
  }
  for (const JexClientConferenceParticipantEntry& entry : e->participants) {
    const JexSharedPtr* p = &entry.participant;
    if (entry.kind == JEX_CLIENTCONFERENCEENTRY_Added) {
      if (lp != nullptr) JexLocalParticipantParticipantJoined(lp, p);
      if (cb.ParticipantAdded != nullptr) cb.ParticipantAdded(c, p, c->userData);
    }
    for (const JexSharedPtr* s = entry.sourcesAdded.begin; s != entry.sourcesAdded.end; ++s) {
      if (lp != nullptr) JexLocalParticipantSourceEvent(lp, JEX_CLIENTCONFERENCEENTRY_Added, p, s);
      if (cb.SourceAdded != nullptr) cb.SourceAdded(c, p, s, c->userData);
    }
    for (const JexSharedPtr* s = entry.sourcesRemoved.begin; s != entry.sourcesRemoved.end; ++s) {
      if (lp != nullptr) JexLocalParticipantSourceEvent(lp, JEX_CLIENTCONFERENCEENTRY_Removed, p, s);
      if (cb.SourceRemoved != nullptr) cb.SourceRemoved(c, p, s, c->userData);
    }
    if (cb.SourceUpdated != nullptr) {
      for (const JexSharedPtr* s = entry.sourcesUpdated.begin; s != entry.sourcesUpdated.end; ++s) {
        if (lp != nullptr)
          JexLocalParticipantSourceEvent(lp, JEX_CLIENTCONFERENCEENTRY_Updated, p, s);
        cb.SourceUpdated(c, p, s, c->userData);
      }
    }
    if (entry.kind == JEX_CLIENTCONFERENCEENTRY_Removed) {
      if (lp != nullptr) JexLocalParticipantParticipantLeft(lp, p);
      if (cb.ParticipantRemoved != nullptr) cb.ParticipantRemoved(c, p, c->userData);
    } else if (entry.kind == JEX_CLIENTCONFERENCEENTRY_Updated) {
      if (lp != nullptr) JexLocalParticipantParticipantUpdated(lp, p);
      if (cb.ParticipantUpdated != nullptr) cb.ParticipantUpdated(c, p, c->userData);
    }
  }
  // Roster events carry no result of their own; they only transport the entries and slot changes
  // above.
  if (lp != nullptr && e->type != JEX_CLIENTCONFERENCEEVENT_Roster)
    JexLocalParticipantConferenceResult(lp, e->type, e->value);
  switch (e->type) {
    case JEX_CLIENTCONFERENCEEVENT_JoinResult:
      if (cb.JoinResult != nullptr) cb.JoinResult(c, e->value, c->userData);
      break;
    case JEX_CLIENTCONFERENCEEVENT_LeaveResult:
      if (cb.LeaveResult != nullptr) cb.LeaveResult(c, (uint8_t)e->value, c->userData);
      break;
    case JEX_CLIENTCONFERENCEEVENT_Ended:
      if (cb.ConferenceEnded != nullptr) cb.ConferenceEnded(c, e->value, c->userData);
      break;
  }
}

// Queues the event (made under the lock, which the caller still holds and
// which this releases); the thread that is not already delivering delivers
// it and everything queued behind it, in order.
void Dispatch(JexClientConference* c, JexClientConferenceEvent* e) {
  // The event is queued under the same hold of the lock that made the change, so the order of the
  // queue is the order of the changes.
  c->pendingEvents->push_back(e);
  // This also covers a callback that calls back in. A Leave made from ParticipantAdded, for
  // example, queues its removals here and goes on at once; they are delivered after the running
  // callback returns.
  if (c->dispatching) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  c->dispatching = true;
  while (!c->pendingEvents->empty()) {
    JexClientConferenceEvent* next = c->pendingEvents->front();
    c->pendingEvents->pop_front();
    // `lock` is released before dispatchLock is taken, so that callbacks can take `lock`
    // themselves and other threads can keep queueing during a delivery.
    JexCriticalSectionLeave(&c->lock);
    JexCriticalSectionEnter(&c->dispatchLock);
    // `closed` is read under dispatchLock, where Destruct sets it, so once Destruct has set it no
    // further callback is made. Events are still taken off the queue and freed.
    if (!c->closed) Deliver(c, next);
    JexCriticalSectionLeave(&c->dispatchLock);
    // Freed with neither lock held, since this may drop the last reference to a participant.
    JexClientConferenceEventDestruct(next);
    JexCriticalSectionEnter(&c->lock);
  }
  // Cleared under the same hold of the lock that found the queue empty. With a gap between the
  // two, another thread could queue an event, see dispatching still set and leave it undelivered.
  c->dispatching = false;
  JexCriticalSectionLeave(&c->lock);
}

// ---- The conference-control listener

// Takes the lock when the conference is in `state`; false, with the lock
// not held, otherwise.
bool LockIn(JexClientConference* c, int32_t state) {
  // The state is the filter for late or unexpected reports: a roster that arrives after Leave
  // finds Leaving rather than Joined and is dropped without an event.
  JexCriticalSectionEnter(&c->lock);
  if (c->state == state) return true;
  JexCriticalSectionLeave(&c->lock);
  return false;
}

// An event to dispatch, made under the lock the caller holds; null, with the
// lock released, when it cannot be made.
JexClientConferenceEvent* EventOrLeave(JexClientConference* c, int32_t type, int32_t value) {
  JexClientConferenceEvent* e = JexClientConferenceEventConstruct(c->allocator, type, value);
  if (e == nullptr) JexCriticalSectionLeave(&c->lock);
  return e;
}

// Reports everyone's removal in one event (made under the lock the caller
// holds) and releases the lock.
void DispatchEveryoneGone(JexClientConference* c, int32_t type, int32_t value) {
  JexClientConferenceEvent* e = EventOrLeave(c, type, value);
  if (e == nullptr) return;
  RemoveEveryone(c, e);
  Dispatch(c, e);
}

// A value other than 0 is a failed join and ends the conference. If Leave was called before the
// answer came, the state is Leaving and the answer is ignored.
void OnJoinResult(JexClientConferenceListenerPtr* l, int32_t value) {
  JexClientConference* c = ConferenceOf(l);
  if (!LockIn(c, JEX_CLIENTCONFERENCE_JoinRequested)) return;
  c->state = value != 0 ? JEX_CLIENTCONFERENCE_Ended : JEX_CLIENTCONFERENCE_Joined;
  JEX_LOG_INFO(JexClient, "Conference %s join result %d", JexStringGetCStr(&c->conferenceId),
               value);
  // The state has already changed by now, so if the event cannot be made only its notification is
  // lost.
  JexClientConferenceEvent* e = EventOrLeave(c, JEX_CLIENTCONFERENCEEVENT_JoinResult, value);
  if (e != nullptr) Dispatch(c, e);
}

// The event has no participant entries of its own: Leave has already reported everyone's removal
// when it was asked for.
void OnLeaveResult(JexClientConferenceListenerPtr* l, int32_t value) {
  JexClientConference* c = ConferenceOf(l);
  if (!LockIn(c, JEX_CLIENTCONFERENCE_Leaving)) return;
  c->state = JEX_CLIENTCONFERENCE_Ended;
  JexClientConferenceEvent* e = EventOrLeave(c, JEX_CLIENTCONFERENCEEVENT_LeaveResult, value);
  if (e != nullptr) Dispatch(c, e);
}

// The removals travel in the same event as the end, so the application sees everyone leave before
// ConferenceEnded.
void OnConferenceEnded(JexClientConferenceListenerPtr* l, int32_t value) {
  JexClientConference* c = ConferenceOf(l);
  if (!LockIn(c, JEX_CLIENTCONFERENCE_Joined)) return;
  c->state = JEX_CLIENTCONFERENCE_Ended;
  DispatchEveryoneGone(c, JEX_CLIENTCONFERENCEEVENT_Ended, value);
}

// The roster work of a full list or of changes, then the selection when a
// removed participant held a slot.
template <typename Work>
void RosterEvent(JexClientConference* c, Work work) {
  if (!LockIn(c, JEX_CLIENTCONFERENCE_Joined)) return;
  JexClientConferenceEvent* e = EventOrLeave(c, JEX_CLIENTCONFERENCEEVENT_Roster, 0);
  if (e == nullptr) return;
  // The selection is updated after the work and into the same event, so a freed slot and the
  // participant who moves into it are reported together.
  if (work(e)) JexClientConferenceUpdateUserSelectedList(c, e);
  Dispatch(c, e);
}

// Applies a full list as a difference from the map. With A and B known and a list of B and C, A is
// reported removed, B updated and C added.
void OnRoster(JexClientConferenceListenerPtr* l, const JexVector<JexRoomMember>* members) {
  JexClientConference* c = ConferenceOf(l);
  RosterEvent(c, [&](JexClientConferenceEvent* e) {
    std::set<std::string> listed;
    for (const JexRoomMember* m = members->begin; m != members->end; ++m) listed.insert(Key(&m->id));
    bool slotFreed = false;
    // The ids are collected first because RemoveParticipant erases from the map, which would
    // invalidate the iterator of a loop running over it.
    std::vector<std::string> gone;
    for (auto& [id, p] : *c->participantsById)
      if (listed.count(id) == 0) gone.push_back(id);
    for (const std::string& id : gone) slotFreed |= RemoveParticipant(c, e, id);
    for (const JexRoomMember* m = members->begin; m != members->end; ++m) MergeMember(c, e, m);
    return slotFreed;
  });
}

// Each list may be null. Additions and updates are merged before the removals, so an id that is
// both added and removed in one report ends up gone, with both entries in the event.
void OnRosterChanges(JexClientConferenceListenerPtr* l, const JexVector<JexRoomMember>* added,
                     const JexVector<JexRoomMember>* updated,
                     const JexVector<JexString>* removed) {
  JexClientConference* c = ConferenceOf(l);
  RosterEvent(c, [&](JexClientConferenceEvent* e) {
    bool slotFreed = false;
    for (const JexVector<JexRoomMember>* list : {added, updated})
      if (list != nullptr)
        for (const JexRoomMember* m = list->begin; m != list->end; ++m) MergeMember(c, e, m);
    if (removed != nullptr)
      for (const JexString* id = removed->begin; id != removed->end; ++id)
        slotFreed |= RemoveParticipant(c, e, Key(id));
    return slotFreed;
  });
}

// Replaces the candidates with the given ids, in the given order, which decides the slots.
void OnSelectedParticipants(JexClientConferenceListenerPtr* l, const JexString* ids,
                            JexSizeT count) {
  JexClientConference* c = ConferenceOf(l);
  RosterEvent(c, [&](JexClientConferenceEvent*) {
    JexVectorSharedVoidPtrClear(&c->candidates);
    // The limit applies to the ids received, before they are looked up, so an unknown id uses up
    // one of the places.
    if (count > JEX_CLIENTCONFERENCE_MAX_SELECTED) count = JEX_CLIENTCONFERENCE_MAX_SELECTED;
    for (JexSizeT i = 0; i < count; ++i) {
      // Ids not in the roster are skipped and not remembered: a participant who joins later
      // becomes a candidate only with the next list.
      auto it = c->participantsById->find(Key(&ids[i]));
      if (it != c->participantsById->end()) JexVectorSharedVoidPtrPushBack(&c->candidates, &it->second);
    }
    // The update is asked for even though no slot was freed, since the candidates themselves or
    // their order may have changed.
    return true;
  });
}

// One constant table serves all conferences. Its handlers find theirs from the address of the
// listener field that Join passes to the session.
const JexClientConferenceListener kListener = {.JoinResult = OnJoinResult,
                                               .LeaveResult = OnLeaveResult,
                                               .ConferenceEnded = OnConferenceEnded,
                                               .Roster = OnRoster,
                                               .RosterChanges = OnRosterChanges,
                                               .SelectedParticipants = OnSelectedParticipants};

}  // namespace

extern "C" {

// The containers inside need their constructors run, hence the placement new on the allocator's
// memory. The allocator is kept in the event because it must also take the memory back.
JexClientConferenceEvent* JexClientConferenceEventConstruct(JexAllocator* allocator, int32_t type,
                                                            int32_t value) {
  void* memory = JexAllocatorAllocate(allocator, sizeof(JexClientConferenceEvent));
  if (memory == nullptr) return nullptr;
  auto* e = new (memory) JexClientConferenceEvent();
  e->selectedCount = 0;
  e->type = type;
  e->value = value;
  e->allocator = allocator;
  return e;
}

void JexClientConferenceEventDestruct(JexClientConferenceEvent* e) {
  for (JexClientConferenceParticipantEntry& entry : e->participants) {
    JexSharedPtrDestruct(&entry.participant);
    JexVectorSharedVoidPtrDestruct(&entry.sourcesAdded);
    JexVectorSharedVoidPtrDestruct(&entry.sourcesRemoved);
    JexVectorSharedVoidPtrDestruct(&entry.sourcesUpdated);
  }
  for (JexClientConferenceSlotChange& s : e->slotChanges) JexSharedPtrDestruct(&s.participant);
  // Read out first, because the event's fields are gone once its destructor has run.
  JexAllocator* allocator = e->allocator;
  e->~JexClientConferenceEvent();
  JexAllocatorDeallocate(allocator, e, sizeof *e);
}

// Returns null on failure with everything made so far undone. The local participant is only
// borrowed: Destruct doesn't release it, so it must outlive the conference.
JexClientConference* JexClientConferenceConstruct(JexClientConference* c, const char* conferenceId,
                                                  void* userData,
                                                  JexLocalParticipant* localParticipant,
                                                  JexAllocator* allocator) {
  // ConferenceOf casts the address of this field back to the conference, so it must stay the first
  // one.
  c->listener = &kListener;
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&c->dispatchLock) == nullptr) goto undoLock;
  if (JexStringConstructCStr(&c->conferenceId, conferenceId != nullptr ? conferenceId : "",
                             allocator) == nullptr)
    goto undoDispatchLock;
  c->participantsById = new (std::nothrow) std::unordered_map<std::string, JexSharedPtr>();
  if (c->participantsById == nullptr) goto undoId;
  c->pendingEvents = new (std::nothrow) std::deque<JexClientConferenceEvent*>();
  if (c->pendingEvents == nullptr) goto undoMap;
  JexVectorSharedVoidPtrConstructDefault(&c->candidates, allocator);
  JexVectorSharedVoidPtrConstructDefault(&c->selected, allocator);
  c->dispatching = false;
  c->closed = false;
  c->state = JEX_CLIENTCONFERENCE_New;
  c->mode = JEX_CLIENTCONFERENCE_MODE_Default;
  // With 0 nobody is selected, whatever the candidates, until JexClientConferenceSetMaxSelected
  // raises it.
  c->maxSelected = 0;
  c->callbacks = JexClientConferenceCallbacks{};
  c->userData = userData;
  c->localParticipant = localParticipant;
  c->allocator = allocator;
  c->session = nullptr;
  return c;
// The labels fall through in the reverse order of construction. A new step that can fail needs its
// label at the matching place, or a failure would leak or undo something never made.
undoMap:
  delete c->participantsById;
undoId:
  JexStringDestruct(&c->conferenceId);
undoDispatchLock:
  JexCriticalSectionDestruct(&c->dispatchLock);
undoLock:
  JexCriticalSectionDestruct(&c->lock);
  return nullptr;
}

// Ends the conference, then stops the session, then shuts off delivery, and only then frees. The
// order matters because the session's reports and the callbacks both use the fields freed at the
// end.
void JexClientConferenceDestruct(JexClientConference* c) {
  JexCriticalSectionEnter(&c->lock);
  JexConferenceSession* session = c->session;
  // Taken out under the lock, so Request and Leave calls that come later find no session, while
  // this call keeps the reference to release.
  c->session = nullptr;
  if (c->state != JEX_CLIENTCONFERENCE_Ended) {
    c->state = JEX_CLIENTCONFERENCE_Ended;
    // The Roster type reports the removals without a leave or end result.
    DispatchEveryoneGone(c, JEX_CLIENTCONFERENCEEVENT_Roster, 0);  // leaves the lock
  } else {
    JexCriticalSectionLeave(&c->lock);
  }
  if (session != nullptr) {
    // Called without the lock. A report the session makes meanwhile finds the state Ended, which
    // no handler accepts.
    if (session->table->Stop != nullptr) session->table->Stop(session);
    JexRefCountRelease(session->refCount);
  }
  // Entering dispatchLock waits for a delivery running on another thread to finish its event.
  JexCriticalSectionEnter(&c->dispatchLock);
  c->closed = true;
  JexCriticalSectionLeave(&c->dispatchLock);
  for (JexClientConferenceEvent* e : *c->pendingEvents) JexClientConferenceEventDestruct(e);
  delete c->pendingEvents;
  // Participants are still here when the event for their removal could not be made.
  for (auto& [id, p] : *c->participantsById) JexSharedPtrDestruct(&p);
  delete c->participantsById;
  JexVectorSharedVoidPtrDestruct(&c->candidates);
  JexVectorSharedVoidPtrDestruct(&c->selected);
  JexStringDestruct(&c->conferenceId);
  JexCriticalSectionDestruct(&c->dispatchLock);
  JexCriticalSectionDestruct(&c->lock);
}

// Succeeds only from New, so a conference that has ended or failed to join cannot be joined again.
// True means the request was started; the outcome comes through the JoinResult callback.
bool JexClientConferenceJoin(JexClientConference* c, uint32_t role, const JexString* identity) {
  JexCriticalSectionEnter(&c->lock);
  if (c->state != JEX_CLIENTCONFERENCE_New) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  // Joining keeps a second Join out while the lock is released for opening the session.
  c->state = JEX_CLIENTCONFERENCE_Joining;
  JexCriticalSectionLeave(&c->lock);
  JexConferenceSession* session =
      c->localParticipant != nullptr
          ? JexLocalParticipantOpenConferenceSession(c->localParticipant, &c->conferenceId)
          : nullptr;
  JexCriticalSectionEnter(&c->lock);
  if (session != nullptr && c->state != JEX_CLIENTCONFERENCE_Joining) {
    // Left or destroyed meanwhile: the session is not wanted.
    JexCriticalSectionLeave(&c->lock);
    if (session->table->Stop != nullptr) session->table->Stop(session);
    JexRefCountRelease(session->refCount);
    return true;
  }
  if (session == nullptr) {
    c->state = JEX_CLIENTCONFERENCE_Ended;
    JexCriticalSectionLeave(&c->lock);
    JEX_LOG_ERROR(JexClient, "No conference session for %s", JexStringGetCStr(&c->conferenceId));
    return false;
  }
  // Set before Start is called, because OnJoinResult accepts an answer only in JoinRequested, and
  // the answer may come before Start returns.
  c->state = JEX_CLIENTCONFERENCE_JoinRequested;
  c->session = session;
  JexCriticalSectionLeave(&c->lock);
  if (identity != nullptr && session->table->SetIdentity != nullptr)
    session->table->SetIdentity(session, identity);
  // Identity and role are handed over before Start; role 0 means none is set.
  if (role != 0 && session->table->SetRole != nullptr) session->table->SetRole(session, role);
  if (session->table->Start != nullptr && session->table->Start(session, &c->listener)) return true;
  // The session refused to start. It stays in the conference, and Destruct stops and releases it.
  JexCriticalSectionEnter(&c->lock);
  c->state = JEX_CLIENTCONFERENCE_Ended;
  JexCriticalSectionLeave(&c->lock);
  return false;
}

// The application is told at once that everyone is gone, without waiting for the answer; the
// LeaveResult callback follows when the session reports it.
bool JexClientConferenceLeave(JexClientConference* c) {
  JexCriticalSectionEnter(&c->lock);
  if (c->state != JEX_CLIENTCONFERENCE_JoinRequested && c->state != JEX_CLIENTCONFERENCE_Joined) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  // From here on OnRoster and OnRosterChanges are ignored, so nobody is added again after the
  // removals below.
  c->state = JEX_CLIENTCONFERENCE_Leaving;
  JexConferenceSession* session = c->session;
  // A reference of its own keeps the session alive through the calls below, which run without the
  // lock, even if Destruct releases the conference's reference meanwhile.
  if (session != nullptr) JexRefCountAddRef(session->refCount);
  DispatchEveryoneGone(c, JEX_CLIENTCONFERENCEEVENT_Roster, 0);  // leaves the lock
  if (c->localParticipant != nullptr)
    JexClientMediaSessionDisableAllEncoders(&c->localParticipant->mediaSession);
  bool ok = session != nullptr && session->table->Leave != nullptr && session->table->Leave(session);
  if (session != nullptr) JexRefCountRelease(session->refCount);
  // No leave result is to be expected when the request could not be made, so the conference ends
  // here instead of staying in Leaving.
  if (!ok) {
    JexCriticalSectionEnter(&c->lock);
    c->state = JEX_CLIENTCONFERENCE_Ended;
    JexCriticalSectionLeave(&c->lock);
  }
  return ok;
}

// Appends to out without clearing it, in the map's unspecified order. After the first failed
// append the rest are skipped, so on false out may hold part of the roster.
bool JexClientConferenceGetParticipants(JexClientConference* c, JexVector<JexSharedPtr>* out) {
  bool ok = true;
  JexCriticalSectionEnter(&c->lock);
  for (auto& [id, p] : *c->participantsById) ok = ok && JexVectorSharedVoidPtrPushBack(out, &p);
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

// Only stores the capped limit. The current selection stays as it is until the next selection
// update.
void JexClientConferenceSetMaxSelected(JexClientConference* c, uint64_t maxSelected) {
  JexCriticalSectionEnter(&c->lock);
  c->maxSelected =
      maxSelected > JEX_CLIENTCONFERENCE_MAX_SELECTED ? JEX_CLIENTCONFERENCE_MAX_SELECTED : maxSelected;
  JexCriticalSectionLeave(&c->lock);
}

// Like the limit, the mode is read at the next selection update and changes no slot by itself.
void JexClientConferenceSetMode(JexClientConference* c, int32_t mode) {
  JexCriticalSectionEnter(&c->lock);
  c->mode = mode;
  JexCriticalSectionLeave(&c->lock);
}

// A snapshot: the state may have moved on by the time the caller looks at it.
int32_t JexClientConferenceGetState(JexClientConference* c) {
  JexCriticalSectionEnter(&c->lock);
  int32_t state = c->state;
  JexCriticalSectionLeave(&c->lock);
  return state;
}

// Holds a reference while the session works on the request, so `lock` need not be held during the
// call. False comes back before a session exists, after Destruct has taken it, or when the session
// has no Request or refuses.
bool JexClientConferenceRequest(JexClientConference* c, int32_t which, const void* request) {
  JexCriticalSectionEnter(&c->lock);
  JexConferenceSession* session = c->session;
  if (session != nullptr) JexRefCountAddRef(session->refCount);
  JexCriticalSectionLeave(&c->lock);
  if (session == nullptr) return false;
  bool ok = session->table->Request != nullptr && session->table->Request(session, which, request);
  JexRefCountRelease(session->refCount);
  return ok;
}

void JexClientConferenceUpdateUserSelectedList(JexClientConference* c,
                                               JexClientConferenceEvent* e) {
  // 1. The candidates taken, in order.
  JexVector<JexSharedPtr> taken;
  JexVectorSharedVoidPtrConstructDefault(&taken, c->allocator);
  // Counted before any filtering: the Default mode shows the local participant only when it is the
  // sole candidate.
  JexSizeT candidateCount = JexVectorGetSize(&c->candidates);
  for (JexSharedPtr* it = c->candidates.begin; it != c->candidates.end; ++it) {
    // Only those taken count against the limit. With candidates local, A and B, a limit of 2 and
    // Default mode, local is passed over, A gets slot 0 and B slot 1.
    if (JexVectorGetSize(&taken) >= c->maxSelected) break;
    bool excluded = JexRemoteParticipantIsLocal(it);
    if (!excluded || c->mode == JEX_CLIENTCONFERENCE_MODE_All ||
        (c->mode == JEX_CLIENTCONFERENCE_MODE_Default && candidateCount == 1))
      JexVectorSharedVoidPtrPushBack(&taken, it);
  }
  // 2. Their slots, in order: a record for every participant whose slot
  // changes (from 24 when it was not selected).
  e->selectedCount = 0;
  int32_t slot = 0;
  for (JexSharedPtr* it = taken.begin; it != taken.end; ++it, ++slot) {
    // If A then leaves, B moves from slot 1 to 0 and gets a record; a participant that keeps its
    // slot gets none.
    int32_t old = JexRemoteParticipantGetGeneration(it);
    if (old != slot) AddSlotChange(e, it, old, slot, false);
    JexRemoteParticipantSetGeneration(it, slot);
    JEX_LOG_INFO(JexClient, "%s is selected. Generation = %d",
                 JexStringGetCStr(JexRemoteParticipantGetName(it)), (int)slot);
    ++e->selectedCount;
  }
  // 3. The previously selected that were not taken lose their slot; their
  // records go to the front.
  for (JexSharedPtr* it = c->selected.begin; it != c->selected.end; ++it) {
    // Compared by object, since the two lists hold separate handles to the same participant.
    bool stillTaken = false;
    for (JexSharedPtr* t = taken.begin; t != taken.end && !stillTaken; ++t)
      stillTaken = JexSharedPtrGet(t) == JexSharedPtrGet(it);
    int32_t old = JexRemoteParticipantGetGeneration(it);
    // A participant without a slot has nothing to lose and gets no record.
    if (stillTaken || old == JEX_CLIENTCONFERENCE_NO_SLOT) continue;
    // Each loss goes in front of the last one. If A, B and C held slots 0, 1 and 2 and only C is
    // taken, the records read B lost, A lost, C from 2 to 0.
    AddSlotChange(e, it, old, JEX_CLIENTCONFERENCE_NO_SLOT, true);
    JexRemoteParticipantSetGeneration(it, JEX_CLIENTCONFERENCE_NO_SLOT);
    JEX_LOG_INFO(JexClient, "%s is no longer selected.",
                 JexStringGetCStr(JexRemoteParticipantGetName(it)));
  }
  // 4. The new list.
  JexVectorSharedVoidPtrSwap(&c->selected, &taken);
  // After the swap this holds the previous selection, so its handles are released here, including
  // those of participants already out of the roster.
  JexVectorSharedVoidPtrDestruct(&taken);
}

}  // extern "C"
