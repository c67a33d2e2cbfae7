// The room's participants: members reported by the membership, the sources
// conference notifications attach to them, conference information kept for
// members not in the room yet, and the selection reported as generation
// differences.
#include "jex/client/jexclientroom_impl.h"

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include <string.h>

#include <algorithm>

// Keeps two maps keyed by occupant id, both guarded by the room's lock: handles of the
// participants in the room, and roster records that wait for a member to join. Membership changes
// add and end participants. Roster notifications merge sources into a participant, or park the
// record until AddParticipant picks it up. Announcements hang on tokens: membership token for
// participants, media token for their media, a participant's media token for its sources, and the
// owner hears of each through the Do... handlers. The selection is kept as a list and a sorted
// snapshot, and what the owner receives is the difference between two snapshots. Handles are
// copied or moved out under the lock and the events raised after it is released.
#define CAT JexClient

namespace {

using namespace jexroom;
// The values are untyped pointers to heap cells that the map does not free: a JexSharedPtr in
// participants, a JexRosterMember in pending. Whoever erases a node must therefore free its cell
// or take it over.
typedef JexUnorderedMap<JexString, JexVoidPtr> Map;
typedef JexUnorderedMapNode<JexString, JexVoidPtr> Node;

// The result points into the map's own cell, so it is good only while the caller holds the lock.
// Code that goes on after unlocking takes a copy of the handle first, as CopyParticipant does.
JexSharedPtr* FindParticipantLocked(JexRoomImpl* room, const JexString* id) {
  Node* n = JexUnorderedMapStringFind(&room->participants, id);
  // A miss is accepted in either form, a null node or the end node, before the value is read.
  return n != nullptr && n != JexUnorderedMapStringEnd(&room->participants)
             ? static_cast<JexSharedPtr*>(n->value)
             : nullptr;
}

// Call with the lock held. On a hit node receives the map node, which a caller needs to erase the
// entry; on a miss it is left untouched. Pass null when the entry stays in the map.
JexRosterMember* FindPendingLocked(JexRoomImpl* room, const JexString* id, Node** node) {
  Node* n = JexUnorderedMapStringFind(&room->pending, id);
  if (n == nullptr || n == JexUnorderedMapStringEnd(&room->pending)) return nullptr;
  if (node != nullptr) *node = n;
  return static_cast<JexRosterMember*>(n->value);
}

// Drops the map's reference and frees the cell that held it. The node is not erased here: the
// caller erases it or clears the map, and until then the node's value dangles.
void FreeParticipantSlot(JexRoomImpl* room, void* slot) {
  JexSharedPtr* h = static_cast<JexSharedPtr*>(slot);
  JexSharedPtrDestruct(h);
  JexAllocatorDeallocate(room->allocator, h, sizeof(JexSharedPtr));
}

void FreePendingSlot(JexRoomImpl* room, void* slot) {
  JexRosterMember* m = static_cast<JexRosterMember*>(slot);
  JexRosterMemberDestruct(m);
  JexAllocatorDeallocate(room->allocator, m, sizeof(JexRosterMember));
}

// Frees the cells first and the nodes after, since clearing the map alone would leak the cells.
// The release function must match the map: FreeParticipantSlot for handles, FreePendingSlot for
// roster records. Between the loop and the clear the values dangle, so nothing may look into the
// map meanwhile.
void ClearMap(JexRoomImpl* room, Map* map, void (*release)(JexRoomImpl*, void*)) {
  for (Node* n = JexUnorderedMapStringBegin(map); n != JexUnorderedMapStringEnd(map);
       n = JexUnorderedMapNextNode(n)) {
    release(room, n->value);
  }
  JexUnorderedMapStringClear(map);
}

// ---- Token handlers

void DoParticipantAdded(const JexSharedPtr* participant, void* owner, const JexSharedPtr*,
                        const JexSharedPtr*) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  // The owner is a plain pointer, so each handler first takes a strong reference to the room. When
  // that fails the room is going away and the event is dropped. When it succeeds the reference
  // keeps the room alive through the owner's callback and supplies the handle passed to it.
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter ParticipantAdded callback");
  // The callback is fetched once and tested, so an event the owner has not set is skipped.
  if (auto f = JEX_ROOM_EVENT(room, ParticipantAdded)) f(&s.handle, participant, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave ParticipantAdded callback");
}

void DoParticipantRemoved(const JexSharedPtr* participant, void* owner) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter ParticipantRemoved callback");
  if (auto f = JEX_ROOM_EVENT(room, ParticipantRemoved)) f(&s.handle, participant, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave ParticipantRemoved callback");
}

void DoRemoteMediaEnable(const JexSharedPtr* participant, void* owner, const JexSharedPtr*,
                         const JexSharedPtr*) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter RemoteMediaEnable callback");
  if (auto f = JEX_ROOM_EVENT(room, ParticipantMediaEnabled)) f(&s.handle, participant, EventData(room));
  JEX_LOG_DEBUG(CAT, "Leave RemoteMediaEnable callback");
}

void DoRemoteMediaDisable(const JexSharedPtr* participant, void* owner) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter RemoteMediaDisable callback");
  // Raised as the counterpart of DoRemoteMediaEnable: both are handed to
  // JexRemoteParticipantEnableMedia together, wherever the participant's media is switched on.
  if (auto f = JEX_ROOM_EVENT(room, ParticipantMediaDisabled)) {
    f(&s.handle, participant, EventData(room));
  }
  JEX_LOG_DEBUG(CAT, "Leave RemoteMediaDisable callback");
}

void DoSourceAdded(const JexSharedPtr* source, void* owner, const JexSharedPtr*,
                   const JexSharedPtr*) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter RemoteSourceAdded callback");
  if (auto f = JEX_ROOM_EVENT(room, RemoteSourceAdded)) {
    // The token reports a source alone, while the owner's callback takes the participant too, so
    // it is looked up from the source.
    f(&s.handle, JexRemoteSourceGetParticipant(source), source, EventData(room));
  }
  JEX_LOG_DEBUG(CAT, "Leave RemoteSourceAdded callback");
}

void DoSourceRemoved(const JexSharedPtr* source, void* owner) {
  JexRoomImpl* room = static_cast<JexRoomImpl*>(owner);
  Strong s(room);
  if (!s.ok) return;
  JEX_LOG_DEBUG(CAT, "Enter RemoteSourceRemoved callback");
  if (auto f = JEX_ROOM_EVENT(room, RemoteSourceRemoved)) {
    f(&s.handle, JexRemoteSourceGetParticipant(source), source, EventData(room));
  }
  JEX_LOG_DEBUG(CAT, "Leave RemoteSourceRemoved callback");
}

// ---- Remote-source interface (the table remote sources call)

JexRoomImpl* RoomOfController(JexRemoteSourceController* c) {
  // Steps back from the embedded table to the room around it, by the offset of remoteSourceHost.
  // This holds only for a table that lies inside a JexRoomImpl; a copy of the table elsewhere
  // would yield a wrong room.
  return reinterpret_cast<JexRoomImpl*>(reinterpret_cast<char*>(c) -
                                        offsetof(JexRoomImpl, remoteSourceHost));
}

bool ControllerShow(JexRemoteSourceController* c, const JexSharedPtr* source,
                    const JexShowParameters* params) {
  JexRoomImpl* room = RoomOfController(c);
  // The membership may lack this operation, in which case the request is refused before anything
  // is copied.
  auto f = JEX_ROOM_MEMBERSHIP(room, RemoteSourceShow);
  if (f == nullptr) return false;
  JexSource description;
  // The membership gets a description copied from the source, which lives on this stack frame and
  // is destructed after the call. A false result means either that no copy could be made or that
  // the membership refused.
  if (!JexRemoteSourceCopyDescription(source, &description)) return false;
  bool ok = f(room->membership, &description, params);
  JexSourceDestruct(&description);
  return ok;
}

bool ControllerHide(JexRemoteSourceController* c, const JexSharedPtr* source) {
  JexRoomImpl* room = RoomOfController(c);
  auto f = JEX_ROOM_MEMBERSHIP(room, RemoteSourceHide);
  if (f == nullptr) return false;
  JexSource description;
  if (!JexRemoteSourceCopyDescription(source, &description)) return false;
  bool ok = f(room->membership, &description);
  JexSourceDestruct(&description);
  return ok;
}

// Camera control and photo requests go out only for a source whose
// camera-control capabilities offer them.
bool ControllerCamera(JexRoomImpl* room, const JexSharedPtr* source, int32_t value, bool photo) {
  auto control = JEX_ROOM_MEMBERSHIP(room, ControlCamera);
  auto request = JEX_ROOM_MEMBERSHIP(room, RequestPhoto);
  // Only the operation that will be called has to exist: a membership without RequestPhoto can
  // still control cameras, and the reverse.
  if ((photo ? (void*)request : (void*)control) == nullptr) return false;
  JexSource description;
  if (!JexRemoteSourceCopyDescription(source, &description)) return false;
  // This refers into description, so it must not be read after the destruct below.
  const JexCameraControlCapabilities& c = description.cameraControl;
  // A photo needs hasPhotoCapture; control needs at least one of the seven movement, legacy, VISCA
  // or preset flags. A source with just zoomHasNudge set passes for control (photo false) and is
  // refused for a photo (photo true).
  bool allowed = photo ? c.hasPhotoCapture
                       : c.panTiltHasNudge || c.zoomHasNudge || c.panTiltHasContinuousMove ||
                             c.zoomHasContinuousMove || c.hasLegacyControl || c.hasViscaSupport ||
                             c.hasPresetSupport;
  bool ok = false;
  const JexSharedPtr* participant = JexRemoteSourceGetParticipant(source);
  // A source that yields no participant has no id to address, so nothing is sent and the result
  // stays false.
  if (allowed && participant != nullptr) {
    const JexString* id = JexRemoteParticipantGetId(participant);
    ok = photo ? request(room->membership, id, &description.remoteControlId, value)
               : control(room->membership, id, &description.remoteControlId, value);
  }
  JexSourceDestruct(&description);
  return ok;
}

bool ControllerCameraControl(JexRemoteSourceController* c, const JexSharedPtr* source,
                             int32_t action) {
  return ControllerCamera(RoomOfController(c), source, action, false);
}

bool ControllerRequestPhoto(JexRemoteSourceController* c, const JexSharedPtr* source,
                            int32_t value) {
  return ControllerCamera(RoomOfController(c), source, value, true);
}

// The room keeps no table of sources of its own, so there is nothing to undo here; the entry just
// fills its place in the table.
void ControllerSourceDestroyed(JexRemoteSourceController*, const JexSharedPtr*, void*) {}

// ---- Participant steps

// Releases the sources' event tokens of a participant and detaches them
// from the media session; then its media state.
void ReleaseSourcesAndMedia(const JexSharedPtr* participant, JexAllocator* allocator) {
  // The participant hands its sources over into this list, whose references keep them alive while
  // their events are unregistered. Destructing the list then drops those references.
  JexVector<JexSharedPtr> removed;
  JexVectorSharedVoidPtrConstructDefault(&removed, allocator);
  JexRemoteParticipantReleaseSources(participant, &removed);
  for (JexSharedPtr* p = removed.begin; p != removed.end; ++p) JexRemoteSourceUnregisterEvents(p);
  JexVectorSharedVoidPtrDestruct(&removed);
  JexRemoteParticipantDisableMedia(participant);
}

// Lets go of a participant for good (it left, or the room ends): ended
// first, so that a merge or a registration on another thread meanwhile
// (the room may end inside one of their events) adds nothing that would
// keep it; then its sources, its media and its own events.
void EndParticipant(const JexSharedPtr* participant, JexAllocator* allocator) {
  JexRemoteParticipantEnd(participant);
  ReleaseSourcesAndMedia(participant, allocator);
  JexRemoteParticipantUnregisterEvents(participant);
}

// Whether the map may take one more occupant; logs the first refusal of
// the room. Under the room's lock.
bool OccupantFitsLocked(JexRoomImpl* room, const JexUnorderedMap<JexString, JexVoidPtr>* map,
                        const JexString* id) {
  // The bound applies to each map on its own: the participants and the pending records may each
  // reach JEX_ROOM_MAX_OCCUPANTS. The logged flag is shared, so a refusal by one map silences the
  // warning for the other.
  if (map->size < JEX_ROOM_MAX_OCCUPANTS) return true;
  if (!room->occupantBoundLogged) {
    room->occupantBoundLogged = true;
    JEX_LOG_WARNING(CAT, "The room holds %d occupants: %s and any further occupant are refused",
                    JEX_ROOM_MAX_OCCUPANTS, JexStringGetCStr(id));
  }
  return false;
}

// Builds the participant without the lock, puts it into the map under the lock, and announces it
// after the lock is released. Roster information that arrived before the member is taken out of
// pending in the same locked step, so a notification on another thread finds either the pending
// record or the participant.
void AddParticipant(JexRoomImpl* room, const JexRoomMember* member) {
  {
    Lock lock(room);
    if (!OccupantFitsLocked(room, &room->participants, &member->id)) return;
  }
  JexSharedPtr participant;
  if (JexRemoteParticipantConstructFromMember(&participant, member, nullptr, room->mediaSession,
                                              &room->remoteSourceHost, room->allocator) ==
      nullptr) {
    return;
  }
  JexRosterMember roster;
  bool haveRoster = false;
  JexSharedPtr membershipToken;
  JexSharedPtrConstructDefault(&membershipToken);
  {
    Lock lock(room);
    JexSharedPtr* slot =
        static_cast<JexSharedPtr*>(JexAllocatorAllocate(room->allocator, sizeof(JexSharedPtr)));
    if (slot == nullptr) {
      // The lock is left before the handle is destructed, so the participant's teardown does not
      // run under it.
      lock.Leave();
      JexRemoteParticipantReleaseSources(&participant, nullptr);
      JexSharedPtrDestruct(&participant);
      return;
    }
    // The map's cell gets a reference of its own. The local handle keeps the participant alive for
    // the steps after the lock, even if another thread takes it out of the map meanwhile.
    JexSharedPtrConstructCopy(slot, &participant);
    JexVoidPtr value = slot;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
    JexUnorderedMapStringInsert(&inserted, &room->participants, &member->id, &value);
    if (inserted.node == nullptr || !inserted.inserted) {
      // Already there (or no memory): the first participant stays.
      lock.Leave();
      FreeParticipantSlot(room, slot);
      JexSharedPtrDestruct(&participant);
      return;
    }
    Node* node = nullptr;
    JexRosterMember* pending = FindPendingLocked(room, &member->id, &node);
    if (pending != nullptr) {
      // The record is copied because the pending cell is freed here, while
      // JexRoomImplUpdateSources takes the lock itself and so can run only further down. If the
      // copy fails the participant joins without sources.
      haveRoster = JexRosterMemberConstructCopy(&roster, pending) != nullptr;
      JEX_LOG_DEBUG(CAT, "Found conference information for new room participant %s",
                    member->id.text);
      FreePendingSlot(room, pending);
      JexUnorderedMapStringEraseNode(&room->pending, node);
    }
    // The token is copied while the state is checked, both under the lock. In any other state it
    // stays null and the participant is not announced here.
    if (room->membershipState == JEX_ROOMMEMBERSHIP_Joined) {
      JexSharedPtrAssign(&membershipToken, &room->membershipToken);
    }
  }
  if (!JexSharedPtrIsNull(&membershipToken)) {
    // Registration comes before the sources: JexRoomImplUpdateSources gives up on a participant
    // that has no event token, so in the other order the saved roster would be lost.
    JexRemoteParticipantRegisterEvents(&participant, &membershipToken, DoParticipantAdded,
                                       DoParticipantRemoved, room->allocator);
    if (haveRoster) JexRoomImplUpdateSources(room, &roster, true);
  }
  if (haveRoster) JexRosterMemberDestruct(&roster);
  JexSharedPtrDestruct(&membershipToken);
  JexSharedPtrDestruct(&participant);
}

// A copy of the handle registered under id; null when none.
JexSharedPtr* CopyParticipant(JexRoomImpl* room, const JexString* id, JexSharedPtr* out) {
  // Looking up and copying happen under one lock, so the handle returned stays good after the
  // participant leaves the map. The caller destructs it.
  Lock lock(room);
  JexSharedPtr* found = FindParticipantLocked(room, id);
  if (found == nullptr) return nullptr;
  return JexSharedPtrConstructCopy(out, found);
}

// Orders by participant id alone. The snapshots are sorted with it and the merge in
// JexRoomUpdateSelection compares with it; the two must agree or the merge would pair the wrong
// entries.
bool GenerationLess(const JexRoomGenerationDiff& a, const JexRoomGenerationDiff& b) {
  return JexStringCompare(JexRemoteParticipantGetId(&a.participant),
                          JexRemoteParticipantGetId(&b.participant)) < 0;
}

// Appends an entry with references of its own, so the caller keeps and later drops whatever it
// holds in d. Returns false and leaves the list unchanged when no memory is left.
bool PushDiff(JexVector<JexRoomGenerationDiff>* v, const JexRoomGenerationDiff* d) {
  JexSizeT n = (JexSizeT)(v->end - v->begin);
  if (v->end == v->capacityEnd) {
    // Capacity starts at 4 and doubles: the 5th entry moves the list to 8 places, the 9th to 16.
    JexSizeT cap = n == 0 ? 4 : 2 * n;
    auto* block = static_cast<JexRoomGenerationDiff*>(
        JexAllocatorAllocate(v->allocator, cap * sizeof(JexRoomGenerationDiff)));
    if (block == nullptr) return false;
    // The entries are moved as raw bytes, their references with them. The old block is therefore
    // freed without destructing its entries; doing so would drop references the new block still
    // relies on.
    if (n != 0) memcpy(static_cast<void*>(block), v->begin, n * sizeof(JexRoomGenerationDiff));
    if (v->begin != nullptr) {
      JexAllocatorDeallocate(v->allocator, v->begin, (JexSizeT)(v->capacityEnd - v->begin) *
                                          sizeof(JexRoomGenerationDiff));
    }
    v->begin = block;
    v->end = block + n;
    v->capacityEnd = block + cap;
  }
  JexSharedPtrConstructCopy(&v->end->participant, &d->participant);
  JexSharedPtrConstructCopy(&v->end->token, &d->token);
  v->end->newIndex = d->newIndex;
  v->end->oldIndex = d->oldIndex;
  ++v->end;
  return true;
}

// Drops the references but keeps the block, so a selection that is refilled does not allocate
// again until it outgrows the old one.
void ClearDiffs(JexVector<JexRoomGenerationDiff>* v) {
  for (JexRoomGenerationDiff* d = v->begin; d != v->end; ++d) {
    JexSharedPtrDestruct(&d->token);
    JexSharedPtrDestruct(&d->participant);
  }
  v->end = v->begin;
}

void DestructDiffs(JexVector<JexRoomGenerationDiff>* v) {
  ClearDiffs(v);
  if (v->begin != nullptr) {
    JexAllocatorDeallocate(v->allocator, v->begin,
            (JexSizeT)(v->capacityEnd - v->begin) * sizeof(JexRoomGenerationDiff));
  }
  // All three pointers go back to null, so the list can be destructed again or appended to.
  v->begin = v->end = v->capacityEnd = nullptr;
}

void ConstructDiffs(JexVector<JexRoomGenerationDiff>* v, JexAllocator* allocator) {
  v->allocator = allocator;
  v->begin = v->end = v->capacityEnd = nullptr;
}

void PrintGenerationDiffList(const JexVector<JexRoomGenerationDiff>* diff) {
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, CAT)) return;
  for (const JexRoomGenerationDiff* d = diff->begin; d != diff->end; ++d) {
    JEX_LOG_DEBUG(CAT, "Diff: %s (%d -> %d)", JexRemoteParticipantGetId(&d->participant)->text,
                  d->oldIndex, d->newIndex);
  }
}

}  // namespace

// AddParticipant passes the address of this table to the participants it makes, so it has to be
// filled before the first member arrives and must stay in place with the room.
void JexRoomInitRemoteSourceHost(JexRoomImpl* room) {
  room->remoteSourceHost.show = ControllerShow;
  room->remoteSourceHost.hide = ControllerHide;
  room->remoteSourceHost.cameraControl = ControllerCameraControl;
  room->remoteSourceHost.requestPhoto = ControllerRequestPhoto;
  room->remoteSourceHost.sourceDestroyed = ControllerSourceDestroyed;
}

// Either everything is constructed or nothing is left behind: when the second map fails the first
// is destructed again. JexRoomParticipantsDestruct may therefore follow only a true result.
bool JexRoomParticipantsConstruct(JexRoomImpl* room) {
  if (JexUnorderedMapStringConstruct(&room->participants, JexStringHash, 0, room->allocator,
                                     room->allocator) == nullptr) {
    return false;
  }
  if (JexUnorderedMapStringConstruct(&room->pending, JexStringHash, 0, room->allocator,
                                     room->allocator) == nullptr) {
    JexUnorderedMapStringDestruct(&room->participants);
    return false;
  }
  ConstructDiffs(&room->selected, room->allocator);
  ConstructDiffs(&room->snapshot, room->allocator);
  room->selectionMode = 1;
  // With a limit of 0 no participant is selected until JexRoomSetMaxSelected raises it.
  room->selectionLimit = 0;
  return true;
}

void JexRoomParticipantsDestruct(JexRoomImpl* room) {
  // The selection lists hold references to participants and to their tokens as well, so they let
  // go before the participants are ended.
  DestructDiffs(&room->selected);
  DestructDiffs(&room->snapshot);
  ClearMap(room, &room->pending, FreePendingSlot);
  JexUnorderedMapStringDestruct(&room->pending);
  // Tokens and participants hold each other: end every token (no event is
  // raised any more, the room cannot be promoted) so both can go.
  for (Node* n = JexUnorderedMapStringBegin(&room->participants);
       n != JexUnorderedMapStringEnd(&room->participants); n = JexUnorderedMapNextNode(n)) {
    EndParticipant(static_cast<JexSharedPtr*>(n->value), room->allocator);
  }
  ClearMap(room, &room->participants, FreeParticipantSlot);
  JexUnorderedMapStringDestruct(&room->participants);
}

// Finds a participant that still has its event token; one that is not registered yet or is being
// ended counts as not found. On success the caller owns out, and token too when it asked for one.
// On null neither is to be destructed.
JexSharedPtr* JexRoomFindAnnouncedParticipant(JexRoomImpl* room, const JexString* id,
                                              JexSharedPtr* out, JexSharedPtr* token) {
  if (CopyParticipant(room, id, out) == nullptr) return nullptr;
  JexSharedPtr t;
  // The token is fetched even if the caller does not want it, since having one is the test for
  // being announced. Unwanted, its reference is dropped at once.
  if (JexRemoteParticipantGetEventToken(out, &t) == nullptr) {
    JexSharedPtrDestruct(out);
    return nullptr;
  }
  if (token != nullptr) {
    *token = t;
  } else {
    JexSharedPtrDestruct(&t);
  }
  return out;
}

void JexRoomReleaseParticipantMedia(JexRoomImpl* room, const JexSharedPtr* participant) {
  ReleaseSourcesAndMedia(participant, room->allocator);
}

void JexRoomParticipantsChanged(JexRoomImpl* room, const JexVector<JexRoomMember>* added,
                                const JexVector<JexRoomMember>* updated,
                                const JexVector<JexRoomMember>* removed) {
  if (added != nullptr) {
    for (const JexRoomMember* m = added->begin; m != added->end; ++m) AddParticipant(room, m);
  }
  if (updated != nullptr) {
    // One strong reference serves the whole loop. If the room cannot be promoted, no update is
    // reported at all.
    Strong s(room);
    for (const JexRoomMember* m = updated->begin; s.ok && m != updated->end; ++m) {
      JexSharedPtr participant, token;
      if (JexRoomFindAnnouncedParticipant(room, &m->id, &participant, &token) == nullptr) continue;
      if (auto f = JEX_ROOM_EVENT(room, ParticipantUpdated)) f(&s.handle, &participant, EventData(room));
      // The event token is held until the callback has returned and is then released together with
      // the handle.
      JexSharedPtrDestruct(&token);
      JexSharedPtrDestruct(&participant);
    }
  }
  if (removed != nullptr) {
    for (const JexRoomMember* m = removed->begin; m != removed->end; ++m) {
      JexSharedPtr participant;
      {
        // The entry leaves the map under the lock, but the ending below runs without it, because
        // that raises events into the owner's code, which may call back into the room.
        Lock lock(room);
        Node* n = JexUnorderedMapStringFind(&room->participants, &m->id);
        if (n == nullptr || n == JexUnorderedMapStringEnd(&room->participants)) continue;
        JexSharedPtr* slot = static_cast<JexSharedPtr*>(n->value);
        participant = *slot;  // the map's reference moves out
        JexAllocatorDeallocate(room->allocator, slot, sizeof(JexSharedPtr));
        JexUnorderedMapStringEraseNode(&room->participants, n);
      }
      EndParticipant(&participant, room->allocator);
      JexSharedPtrDestruct(&participant);
    }
  }
}

void JexRoomConferenceNotification(JexRoomImpl* room, const JexVector<JexRosterMember>* added,
                                   const JexVector<JexRosterMember>* updated,
                                   const JexVector<JexRosterMember>* removed) {
  if (added != nullptr) {
    for (const JexRosterMember* m = added->begin; m != added->end; ++m) {
      JexRoomImplUpdateSources(room, m, true);
    }
  }
  if (updated != nullptr) {
    for (const JexRosterMember* m = updated->begin; m != updated->end; ++m) {
      JexRoomImplUpdateSources(room, m, false);
    }
  }
  if (removed != nullptr) {
    for (const JexRosterMember* m = removed->begin; m != removed->end; ++m) {
      JexRoomImplClearSources(room, m);
    }
  }
}

// Applies one roster entry. For an unknown id the entry is parked in pending and nothing is
// reported. For a participant in the room the flags are stored or its media enabled, then the
// sources are merged, then the differences are announced. addition tells a full first entry from a
// later change, and decides whether media may be enabled here.
void JexRoomImplUpdateSources(JexRoomImpl* room, const JexRosterMember* member, bool addition) {
  JexSharedPtr participant;
  bool mediaOn;
  {
    Lock lock(room);
    JexSharedPtr* found = FindParticipantLocked(room, &member->id);
    if (found == nullptr) {
      JEX_LOG_DEBUG(CAT, "Received conference notification for unknown room participant %s",
                    member->id.text);
      JexRosterMember* pending = FindPendingLocked(room, &member->id, nullptr);
      if (pending != nullptr) {
        // A repeated addition replaces the whole parked record, while an update carries over the
        // sources and the three flags and leaves the record's other fields as they were.
        if (addition) {
          JexRosterMemberAssign(pending, member);
        } else {
          JexVectorSourceAssign(&pending->sources, &member->sources);
          pending->recording = member->recording;
          pending->hidden = member->hidden;
          pending->selectable = member->selectable;
        }
        return;
      }
      // No record is parked yet, even for an update: it is kept as a new one, so AddParticipant
      // later finds the latest state. The returns in this block happen before participant is
      // constructed, so there is no handle to drop.
      if (!OccupantFitsLocked(room, &room->pending, &member->id)) return;
      auto* copy = static_cast<JexRosterMember*>(JexAllocatorAllocate(room->allocator, sizeof(JexRosterMember)));
      if (copy == nullptr) return;
      if (JexRosterMemberConstructCopy(copy, member) == nullptr) {
        JexAllocatorDeallocate(room->allocator, copy, sizeof(JexRosterMember));
        return;
      }
      JexVoidPtr value = copy;
      JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
      JexUnorderedMapStringInsert(&inserted, &room->pending, &member->id, &value);
      if (inserted.node == nullptr || !inserted.inserted) FreePendingSlot(room, copy);
      return;
    }
    JexSharedPtrConstructCopy(&participant, found);
    // Read in the same locked step as the lookup. Media may still stop before it is used, which is
    // why the token copied below is tested for null again.
    mediaOn = room->mediaTokenState == JEX_ROOMTOKEN_On;
  }
  JexSharedPtr eventToken;
  // A handle from the map is not proof that the participant is announced: it may be ending. The
  // token is fetched as a test and released straight away.
  if (JexRemoteParticipantGetEventToken(&participant, &eventToken) == nullptr) {
    JEX_LOG_DEBUG(CAT, "Received conference notification for dead room participant %s",
                  member->id.text);
    JexSharedPtrDestruct(&participant);
    return;
  }
  JexSharedPtrDestruct(&eventToken);
  bool flagsChanged = false;
  if (addition) {
    if (mediaOn) {
      JexSharedPtr mediaToken;
      JexSharedPtrConstructDefault(&mediaToken);
      {
        Lock lock(room);
        JexSharedPtrAssign(&mediaToken, &room->mediaToken);
      }
      JexSharedPtr existing;
      // Media that already runs is not enabled a second time; only the flags are brought up to
      // date.
      if (JexRemoteParticipantGetMediaToken(&participant, &existing) != nullptr) {
        JexSharedPtrDestruct(&existing);
        JexRemoteParticipantSetMediaFlags(&participant, member->recording, member->hidden,
                                          member->selectable);
      } else if (!JexSharedPtrIsNull(&mediaToken)) {
        JexRemoteParticipantEnableMedia(&participant, &mediaToken, DoRemoteMediaEnable,
                                        DoRemoteMediaDisable, member->recording, member->hidden,
                                        member->selectable, room->allocator);
      }
      JexSharedPtrDestruct(&mediaToken);
    } else {
      // Kept for the media that starts later (JexRoomEnableAllParticipantMedia).
      JexRemoteParticipantSetMediaFlags(&participant, member->recording, member->hidden,
                                        member->selectable);
    }
  } else {
    // The result is kept for updates alone. It later raises ParticipantSourcesChanged, so an
    // addition never raises that event from here.
    flagsChanged = JexRemoteParticipantSetMediaFlags(&participant, member->recording,
                                                     member->hidden, member->selectable);
  }
  JexVector<JexSharedPtr> added, removed, updated;
  JexVectorSharedVoidPtrConstructDefault(&added, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&removed, room->allocator);
  JexVectorSharedVoidPtrConstructDefault(&updated, room->allocator);
  // A service that announces more sources than an occupant may have: the
  // first ones are kept.
  JexVector<JexSource> kept = member->sources;  // a view, not destructed
  if (JexVectorGetSize(&kept) > JEX_ROOM_MAX_SOURCES_PER_OCCUPANT) {
    // Shortens the view and not the member's own list, so the log below can still give the full
    // number. With a limit of N and N + 3 sources announced, the last three are not merged.
    kept.end = kept.begin + JEX_ROOM_MAX_SOURCES_PER_OCCUPANT;
    Lock lock(room);
    if (!room->sourceBoundLogged) {
      room->sourceBoundLogged = true;
      JEX_LOG_WARNING(CAT, "Occupant %s announces %lu sources: only the first %d are kept",
                      JexStringGetCStr(&member->id),
                      (unsigned long)JexVectorGetSize(&member->sources),
                      JEX_ROOM_MAX_SOURCES_PER_OCCUPANT);
    }
  }
  // Compares the kept sources with those the participant has and sorts the outcome into three
  // lists, each holding references that are dropped at the end of this function.
  JexRemoteParticipantMergeSources(&participant, &kept, &added, &removed, &updated);
  // Removed sources lose their registration whether or not media is on, hence before the check for
  // a media token.
  for (JexSharedPtr* p = removed.begin; p != removed.end; ++p) JexRemoteSourceUnregisterEvents(p);
  if (flagsChanged || added.begin != added.end || updated.begin != updated.end) {
    JexSharedPtr mediaToken;
    Strong s(room);
    // Sources are announced only while the participant has media. Without a token they stay merged
    // in the participant, and JexRoomEnableAllParticipantMedia registers them once media starts.
    if (JexRemoteParticipantGetMediaToken(&participant, &mediaToken) != nullptr) {
      if (s.ok) {
        if (flagsChanged) {
          if (auto f = JEX_ROOM_EVENT(room, ParticipantSourcesChanged)) {
            f(&s.handle, &participant, EventData(room));
          }
        }
        for (JexSharedPtr* p = added.begin; p != added.end; ++p) {
          // The source is registered under the participant's media token, with DoSourceAdded and
          // DoSourceRemoved as its handlers, so its announcement goes through the room like the
          // participant's own.
          JexRemoteSourceRegisterEvents(p, &mediaToken, nullptr, DoSourceAdded, DoSourceRemoved,
                                        room->allocator);
        }
        for (JexSharedPtr* p = updated.begin; p != updated.end; ++p) {
          JexSharedPtr sourceToken;
          // A source without an event token has not been announced, or is no longer, so an update
          // for it is not reported.
          if (JexRemoteSourceGetEventToken(p, &sourceToken) == nullptr) continue;
          if (auto f = JEX_ROOM_EVENT(room, RemoteSourceUpdated)) {
            f(&s.handle, &participant, p, EventData(room));
          }
          JexSharedPtrDestruct(&sourceToken);
        }
      }
      JexSharedPtrDestruct(&mediaToken);
    } else {
      JEX_LOG_DEBUG(CAT, "Received conference notification for %s, not in conference",
                    member->id.text);
    }
  }
  JexVectorSharedVoidPtrDestruct(&updated);
  JexVectorSharedVoidPtrDestruct(&removed);
  JexVectorSharedVoidPtrDestruct(&added);
  JexSharedPtrDestruct(&participant);
}

// Undoes the roster side of an occupant. If the member is not in the room its parked record is
// dropped; otherwise its sources and media go, while the participant itself stays in the map until
// the membership reports it as removed.
void JexRoomImplClearSources(JexRoomImpl* room, const JexRosterMember* member) {
  JexSharedPtr participant;
  if (CopyParticipant(room, &member->id, &participant) == nullptr) {
    Lock lock(room);
    Node* node = nullptr;
    JexRosterMember* pending = FindPendingLocked(room, &member->id, &node);
    if (pending != nullptr) {
      FreePendingSlot(room, pending);
      JexUnorderedMapStringEraseNode(&room->pending, node);
      JEX_LOG_DEBUG(CAT, "Removing conference information for unknown room participant %s",
                    member->id.text);
    }
    return;
  }
  JexSharedPtr token;
  if (JexRemoteParticipantGetEventToken(&participant, &token) != nullptr) {
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, room->allocator);
    JexRemoteParticipantReleaseSources(&participant, &removed);
    for (JexSharedPtr* p = removed.begin; p != removed.end; ++p) {
      JexRemoteSourceUnregisterEvents(p);
    }
    JexVectorSharedVoidPtrDestruct(&removed);
    JexSharedPtrDestruct(&token);
  }
  // Runs with or without an event token, so a participant that is already ending loses its media
  // too.
  JexRemoteParticipantDisableMedia(&participant);
  JexSharedPtrDestruct(&participant);
}

void JexRoomReleaseAllParticipantMedia(JexRoomImpl* room) {
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, room->allocator);
  {
    // The handles are copied under the lock and worked on after it, since releasing sources and
    // media raises events. Members may come and go meanwhile: the copies keep these participants
    // alive.
    Lock lock(room);
    for (Node* n = JexUnorderedMapStringBegin(&room->participants);
         n != JexUnorderedMapStringEnd(&room->participants); n = JexUnorderedMapNextNode(n)) {
      JexVectorSharedVoidPtrPushBack(&all, static_cast<JexSharedPtr*>(n->value));
    }
  }
  for (JexSharedPtr* p = all.begin; p != all.end; ++p) ReleaseSourcesAndMedia(p, room->allocator);
  JexVectorSharedVoidPtrDestruct(&all);
}

void JexRoomEnableAllParticipantMedia(JexRoomImpl* room) {
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, room->allocator);
  JexSharedPtr roomToken;
  JexSharedPtrConstructDefault(&roomToken);
  {
    Lock lock(room);
    // If media is not on, both the token and the list stay empty and the loop below does nothing.
    if (room->mediaTokenState == JEX_ROOMTOKEN_On) {
      JexSharedPtrAssign(&roomToken, &room->mediaToken);
      for (Node* n = JexUnorderedMapStringBegin(&room->participants);
           n != JexUnorderedMapStringEnd(&room->participants); n = JexUnorderedMapNextNode(n)) {
        JexVectorSharedVoidPtrPushBack(&all, static_cast<JexSharedPtr*>(n->value));
      }
    }
  }
  for (JexSharedPtr* p = all.begin; !JexSharedPtrIsNull(&roomToken) && p != all.end; ++p) {
    JexSharedPtr eventToken;
    // The token is only a test and is released on the next line.
    if (JexRemoteParticipantGetEventToken(p, &eventToken) == nullptr) continue;  // leaving
    JexSharedPtrDestruct(&eventToken);
    JexSharedPtr mediaToken;
    if (JexRemoteParticipantGetMediaToken(p, &mediaToken) != nullptr) {
      JexSharedPtrDestruct(&mediaToken);
      continue;  // announced after the media started: its sources are reported
    }
    // The flags are those JexRoomImplUpdateSources stored on the participant while media was still
    // off.
    JexRemoteParticipantEnableMedia(p, &roomToken, DoRemoteMediaEnable, DoRemoteMediaDisable,
                                    JexRemoteParticipantIsRecording(p),
                                    JexRemoteParticipantIsHidden(p),
                                    JexRemoteParticipantIsSelectable(p), room->allocator);
    // Fetched again to see whether enabling took effect. The sources are registered under this
    // token, so without one there is nothing to hang them on.
    if (JexRemoteParticipantGetMediaToken(p, &mediaToken) == nullptr) continue;
    JexVector<JexSharedPtr> sources;
    JexVectorSharedVoidPtrConstructDefault(&sources, room->allocator);
    JexRemoteParticipantGetSources(p, &sources);
    for (JexSharedPtr* source = sources.begin; source != sources.end; ++source) {
      JexRemoteSourceRegisterEvents(source, &mediaToken, nullptr, DoSourceAdded, DoSourceRemoved,
                                    room->allocator);
    }
    JexVectorSharedVoidPtrDestruct(&sources);
    JexSharedPtrDestruct(&mediaToken);
  }
  JexSharedPtrDestruct(&roomToken);
  JexVectorSharedVoidPtrDestruct(&all);
}

// Empties the room of participants in three steps: the handles move to a local map under the lock,
// the selection is reported as gone, and the participants are ended without the lock. Members
// added after the first step are not touched.
void JexRoomDropParticipants(JexRoomImpl* room) {
  Map moved;
  const bool movable = JexUnorderedMapStringConstruct(&moved, JexStringHash, 0, room->allocator,
                                                      room->allocator) != nullptr;
  // Entered by hand and not through Lock, because JexRoomUpdateSelection below takes over the held
  // lock and releases it.
  JexCriticalSectionEnter(&room->lock);
  // The participants move out: the room keeps an empty map. One the moved
  // map cannot take (no memory) is ended where it is and stays in the
  // room's map until it is taken out on its own below: freed here, its
  // tokens and it would keep each other for good.
  bool stayed = false;
  for (Node* n = JexUnorderedMapStringBegin(&room->participants);
       n != JexUnorderedMapStringEnd(&room->participants);) {
    // Starting from a null node makes a moved map that could not be constructed look the same as a
    // failed insert, so both take the branch that ends the participant in place.
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted = {nullptr, false};
    if (movable) JexUnorderedMapStringInsert(&inserted, &moved, &n->key, &n->value);
    if (inserted.node != nullptr) {
      // The moved map now holds the pointer to the cell, so only the node is erased here and the
      // cell is not freed. Erasing returns the next node, which keeps the walk valid.
      n = JexUnorderedMapStringEraseNode(&room->participants, n);
    } else {
      JexRemoteParticipantEnd(static_cast<JexSharedPtr*>(n->value));
      stayed = true;
      n = JexUnorderedMapNextNode(n);
    }
  }
  ClearDiffs(&room->selected);
  JexRoomUpdateSelection(room);  // reports every shown participant as removed; unlocks
  if (movable) {
    for (Node* n = JexUnorderedMapStringBegin(&moved); n != JexUnorderedMapStringEnd(&moved);
         n = JexUnorderedMapNextNode(n)) {
      EndParticipant(static_cast<JexSharedPtr*>(n->value), room->allocator);
    }
    ClearMap(room, &moved, FreeParticipantSlot);
    JexUnorderedMapStringDestruct(&moved);
  }
  while (stayed) {
    JexSharedPtr participant;
    {
      Lock lock(room);
      Node* n = JexUnorderedMapStringBegin(&room->participants);
      // Looks for a participant marked as ended, so that one which joined meanwhile is passed
      // over. The search restarts from the beginning each time, as the map may have changed while
      // the lock was released.
      while (n != JexUnorderedMapStringEnd(&room->participants) &&
             !JexRemoteParticipantIsEnded(static_cast<JexSharedPtr*>(n->value)))
        n = JexUnorderedMapNextNode(n);
      stayed = n != JexUnorderedMapStringEnd(&room->participants);
      if (stayed) {
        JexSharedPtr* slot = static_cast<JexSharedPtr*>(n->value);
        participant = *slot;  // the map's reference moves out
        JexAllocatorDeallocate(room->allocator, slot, sizeof(JexSharedPtr));
        JexUnorderedMapStringEraseNode(&room->participants, n);
      }
    }
    if (!stayed) break;
    EndParticipant(&participant, room->allocator);
    JexSharedPtrDestruct(&participant);
  }
}

// ---- Selection

void JexRoomSelectedParticipantsChanged(JexRoomImpl* room, const JexString* ids, JexSizeT count) {
  JEX_LOG_DEBUG(CAT, "Selected participants changed. List size = %zu", (size_t)count);
  // The lock is handed on to JexRoomUpdateSelection, which releases it; the early return has to
  // release it itself.
  JexCriticalSectionEnter(&room->lock);
  if (room->membershipState != JEX_ROOMMEMBERSHIP_Joined) {
    JexCriticalSectionLeave(&room->lock);
    return;
  }
  // The new list replaces the old one entirely. A null ids or a count of 0 leaves it empty, and
  // the update then reports the shown participants as removed.
  ClearDiffs(&room->selected);
  for (JexSizeT i = 0; ids != nullptr && i < count; ++i) {
    JexSharedPtr* found = FindParticipantLocked(room, &ids[i]);
    bool ok = false;
    JexRoomGenerationDiff entry;
    if (found != nullptr && JexRemoteParticipantGetEventToken(found, &entry.token) != nullptr) {
      // A plain copy that takes no reference: PushDiff makes its own, and the map's handle cannot
      // go while the lock is held. This is why only the token is destructed afterwards.
      entry.participant = *found;
      // Placeholders: the positions are worked out in JexRoomUpdateSelection, once the limit and
      // the local participant are taken into account. The order of ids is kept, as it decides
      // those positions.
      entry.newIndex = -1;
      entry.oldIndex = -1;
      ok = PushDiff(&room->selected, &entry);
      JexSharedPtrDestruct(&entry.token);
    }
    JEX_LOG_DEBUG(CAT, "Selected participant %zu: %s%s", (size_t)i, ids[i].text,
                  ok ? "" : " (Not found)");
  }
  JexRoomUpdateSelection(room);
}

// Turns the selected list into a new snapshot, compares it with the last one and reports the
// difference. One thread at a time does this. A call that arrives meanwhile, from another thread
// or from inside the callback, marks the selection dirty and returns, and the running loop makes
// another pass, so the differences reach the owner in order.
void JexRoomUpdateSelection(JexRoomImpl* room) {
  // Entered with the lock held; returns with it released.
  if (room->selectionBusy) {
    room->selectionDirty = true;
    JexCriticalSectionLeave(&room->lock);
    return;
  }
  room->selectionBusy = true;
  do {
    room->selectionDirty = false;
    JexVector<JexRoomGenerationDiff> next, diff;
    ConstructDiffs(&next, room->allocator);
    ConstructDiffs(&diff, room->allocator);
    for (JexRoomGenerationDiff* d = room->selected.begin; d != room->selected.end; ++d) {
      // The limit counts entries taken, not entries looked at: with a limit of 2 and a list of
      // local, A, B, C the result is A at 0 and B at 1.
      if ((uint64_t)(next.end - next.begin) >= room->selectionLimit) break;
      if (JexRemoteParticipantIsLocal(&d->participant)) continue;
      JexRoomGenerationDiff entry = *d;
      entry.newIndex = (int32_t)(next.end - next.begin);
      entry.oldIndex = -1;
      PushDiff(&next, &entry);
    }
    // The position was stored in newIndex before, so sorting by id loses nothing and lets the
    // merge walk both snapshots once.
    std::sort(next.begin, next.end, GenerationLess);
    // Merge the old and the new snapshot, both sorted by id.
    JexVector<JexRoomGenerationDiff> moved, gone;
    ConstructDiffs(&moved, room->allocator);
    ConstructDiffs(&gone, room->allocator);
    // Suppose the snapshot was A 0, B 1, C 2 and the selection is now C, A, D. Sorted, the new one
    // is A 1, C 0, D 2. The merge finds A moved 0 to 1, B gone, C moved 2 to 0 and D new, and
    // reports D (-1 to 2), A (0 to 1), C (2 to 0), B (1 to -1).
    JexRoomGenerationDiff* o = room->snapshot.begin;
    JexRoomGenerationDiff* n = next.begin;
    while (o != room->snapshot.end || n != next.end) {
      // An exhausted side makes the other one come next: 1 takes a new entry, -1 an old one, and 0
      // means the same participant is in both.
      int c = o == room->snapshot.end ? 1 : n == next.end ? -1 : (GenerationLess(*o, *n) ? -1 : (GenerationLess(*n, *o) ? 1 : 0));
      if (c < 0) {
        JexRoomGenerationDiff e = *o;
        e.oldIndex = o->newIndex;
        e.newIndex = -1;
        PushDiff(&gone, &e);
        ++o;
      } else if (c > 0) {
        JexRoomGenerationDiff e = *n;
        e.oldIndex = -1;
        PushDiff(&diff, &e);
        ++n;
      } else {
        // A participant that kept its position is left out of the report.
        if (o->newIndex != n->newIndex) {
          JexRoomGenerationDiff e = *n;
          e.oldIndex = o->newIndex;
          PushDiff(&moved, &e);
        }
        ++o;
        ++n;
      }
    }
    // Additions are already in diff; moves follow and removals come last, each group in order of
    // id.
    for (JexRoomGenerationDiff* d = moved.begin; d != moved.end; ++d) PushDiff(&diff, d);
    for (JexRoomGenerationDiff* d = gone.begin; d != gone.end; ++d) PushDiff(&diff, d);
    DestructDiffs(&moved);
    DestructDiffs(&gone);
    PrintGenerationDiffList(&diff);
    // The new snapshot replaces the old one.
    JexVector<JexRoomGenerationDiff> old = room->snapshot;
    room->snapshot = next;
    // Counted under the lock. From here on the list belongs to the room as its snapshot, so next
    // is not destructed.
    JexSizeT selectedCount = (JexSizeT)(next.end - next.begin);
    JexCriticalSectionLeave(&room->lock);
    // Done without the lock, as this may drop the last reference to a participant. The ones
    // reported as gone stay alive through the references diff holds until the callback has
    // returned.
    DestructDiffs(&old);
    if (diff.begin != diff.end) {
      Strong s(room);
      if (s.ok) {
        if (auto f = JEX_ROOM_EVENT(room, SelectedParticipantsChanged)) {
          f(&s.handle, diff.begin, (JexSizeT)(diff.end - diff.begin), selectedCount,
            EventData(room));
        }
      }
    }
    DestructDiffs(&diff);
    // The loop condition and the reset of selectionBusy are read and written under the lock, so a
    // call in between either sets the dirty flag in time for another pass or finds the selection
    // idle and runs itself.
    JexCriticalSectionEnter(&room->lock);
  } while (room->selectionDirty);
  room->selectionBusy = false;
  JexCriticalSectionLeave(&room->lock);
}

// ---- Owner operations

void JexRoomSetMaxSelected(const JexSharedPtr* handle, uint64_t count) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  JexCriticalSectionEnter(&room->lock);
  // The new limit applies to the list already received: raising it shows further participants from
  // that list, and lowering it reports the surplus as removed.
  room->selectionLimit = count;
  JexRoomUpdateSelection(room);
}

bool JexRoomGetLocalSources(const JexSharedPtr* handle, JexVector<JexSharedPtr>* out) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || out == nullptr) return false;
  Lock lock(room);
  bool ok = true;
  for (JexSharedPtr* p = room->localSources.begin; p != room->localSources.end; ++p) {
    // The append stands first so that it runs even after an earlier one failed. The result is
    // false if any of them failed, and out then holds the sources that fitted.
    ok = JexVectorSharedVoidPtrPushBack(out, p) && ok;
  }
  return ok;
}

bool JexRoomGetParticipants(const JexSharedPtr* handle, JexVector<JexSharedPtr>* out) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || out == nullptr) return false;
  Lock lock(room);
  // Room for what out already holds plus the participants: 2 handles there and 5 in the room
  // reserve 7. A failure is thus found before anything is appended, and the appends below need no
  // more memory.
  if (!JexVectorSharedVoidPtrReserve(out, JexVectorGetSize(out) + room->participants.size)) {
    return false;
  }
  for (Node* n = JexUnorderedMapStringBegin(&room->participants);
       n != JexUnorderedMapStringEnd(&room->participants); n = JexUnorderedMapNextNode(n)) {
    JexVectorSharedVoidPtrPushBack(out, static_cast<JexSharedPtr*>(n->value));
  }
  return true;
}

#undef CAT
