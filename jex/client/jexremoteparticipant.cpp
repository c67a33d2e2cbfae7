// Remote participants and remote sources: construction, accessors, event
// registration and the merge of reported source sets.
#include "jex/client/jexremoteparticipant.h"

#include <string.h>

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexstringpair.h"

namespace {

// The cast is unchecked: the handle must wrap a participant, and callers here use the result at
// once, so an empty handle is not allowed. Source below has the same precondition, except in
// UnregisterFromSession, which tests for null.
JexRemoteParticipant* Participant(const JexSharedPtr* h) {
  return (JexRemoteParticipant*)JexSharedPtrGet(h);
}
JexRemoteSource* Source(const JexSharedPtr* h) { return (JexRemoteSource*)JexSharedPtrGet(h); }

// Given to the shared pointer as its deleter, and called directly when wrapping a finished
// participant fails. The size passed back must be the one ConstructWithSources allocated.
void DeleteParticipant(void* object, JexAllocator* allocator) {
  JexRemoteParticipantImplDestruct((JexRemoteParticipant*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexRemoteParticipant));
}

void DeleteSource(void* object, JexAllocator* allocator) {
  JexRemoteSourceImplDestruct((JexRemoteSource*)object);
  JexAllocatorDeallocate(allocator, object, sizeof(JexRemoteSource));
}

// Moves a handle to the end of a vector (no count change; h left empty);
// false, h unchanged, when the vector cannot grow.
bool MovePush(JexVector<JexSharedPtr>* v, JexSharedPtr* h) {
  // A full vector doubles: from 0 handles it asks for 2, from 2 for 4, from 4 for 8. A caller that
  // has reserved enough never enters this branch.
  if (v->end == v->capacityEnd) {
    JexSizeT size = JexVectorGetSize(v);
    if (!JexVectorSharedVoidPtrReserve(v, size == 0 ? 2 : 2 * size)) return false;
  }
  *v->end++ = *h;
  // The vector now owns the reference that h held. Emptying h without a release keeps a later
  // destruct of h from dropping that reference a second time.
  JexSharedPtrConstructDefault(h);
  return true;
}

// Moves every handle of from to the end of to (from left empty); the
// handles that do not fit stay in from.
void MoveAll(JexVector<JexSharedPtr>* to, JexVector<JexSharedPtr>* from) {
  JexSizeT n = JexVectorGetSize(from);
  // One reservation for the sum makes the move all or nothing. With 3 handles in to and 2 in from
  // it asks for 5; if that fails, from keeps both and the caller has to deal with them.
  if (n == 0 || !JexVectorSharedVoidPtrReserve(to, JexVectorGetSize(to) + n)) return;
  for (JexSharedPtr* it = from->begin; it != from->end; ++it) *to->end++ = *it;
  // The references went over bit by bit, so the old slots are only forgotten. Erasing them would
  // release handles that to now owns.
  from->end = from->begin;
}

// Releases every handle of a vector, last first, and empties it.
void ReleaseLastFirst(JexVector<JexSharedPtr>* v) {
  while (!JexVectorIsEmpty(v)) JexVectorSharedVoidPtrErase(v, v->end - 1);
}

// A strong copy of a token while its state is "exists", under lock.
JexSharedPtr* CopyToken(JexCriticalSection* lock, const uint32_t* state, const JexSharedPtr* token,
                        JexSharedPtr* out) {
  // The check and the copy share one hold of the lock, so ReleaseToken cannot swap the token out
  // between them. The copy then keeps the token alive even if it is released right afterwards.
  JexCriticalSectionEnter(lock);
  bool exists = *state == JEX_REMOTETOKEN_Exists;
  if (exists) JexSharedPtrConstructCopy(out, token);
  JexCriticalSectionLeave(lock);
  if (exists) return out;
  // out is constructed on both paths, so the caller can destruct it whatever was returned.
  JexSharedPtrConstructDefault(out);
  return nullptr;
}

// Builds a token for an object whose state word is at none: creating, the
// token built without the lock, then exists. Nothing in any other state,
// nor once *ended (the owner's end of the participant, read under the same
// lock) is set.
// The token holds the object and the object the token, so a release that
// came while it was being built (its start step runs the application, which
// may end the room inside it) is carried out once it is built: the token
// is let go (its end step runs) instead of kept, or the two would keep each
// other for good.
template <typename Build>
void RegisterToken(JexCriticalSection* lock, uint32_t* state, JexSharedPtr* token,
                   const bool* ended, Build build) {
  // Testing for none and moving to creating happen in one hold of the lock. Of two threads that
  // register at once, the second finds creating and returns, so build runs once.
  JexCriticalSectionEnter(lock);
  if (*state != JEX_REMOTETOKEN_None || (ended != nullptr && *ended)) {
    JexCriticalSectionLeave(lock);
    return;
  }
  *state = JEX_REMOTETOKEN_Creating;
  JexCriticalSectionLeave(lock);
  // The lock is free from here until the token is built, because the start step may call back into
  // methods that take it. Meanwhile the creating state keeps other registrations out and lets
  // ReleaseToken leave its request.
  JexSharedPtr built;
  build(&built);  // may leave it empty: then the object has no token
  JexCriticalSectionEnter(lock);
  // Still creating means that no release came in between. The member handle is empty in this
  // state, so the swap leaves built empty and the destruct below does nothing. An empty build also
  // ends in exists, so it is not tried again before a release.
  if (*state == JEX_REMOTETOKEN_Creating) {
    JexSharedPtrSwap(token, &built);
    *state = JEX_REMOTETOKEN_Exists;
  } else {
    *state = *state == JEX_REMOTETOKEN_CreatingReleased ? JEX_REMOTETOKEN_Released
                                                        : JEX_REMOTETOKEN_None;
  }
  JexCriticalSectionLeave(lock);
  // After a release during the build this drops the token, and its end step may run. That has to
  // happen after leaving the lock, since the end step may come back to this object.
  JexSharedPtrDestruct(&built);
}

// Moves a token out while its state is "exists" and releases it outside the
// lock (its end step may run); one being built is released once built. A
// final release of a token not built yet leaves it released, so that a
// registration that comes later (on another thread) builds none.
void ReleaseToken(JexCriticalSection* lock, uint32_t* state, JexSharedPtr* token,
                  uint32_t nextState) {
  // Starts empty, so the destruct at the end does nothing in the states where no token is taken
  // out.
  JexSharedPtr taken;
  JexSharedPtrConstructDefault(&taken);
  JexCriticalSectionEnter(lock);
  // Released is final and none can be registered again, so nextState decides whether the object
  // may get another token. With nextState none, an object already at none is left as it is.
  if (*state == JEX_REMOTETOKEN_None && nextState == JEX_REMOTETOKEN_Released) {
    *state = JEX_REMOTETOKEN_Released;
  } else if (*state == JEX_REMOTETOKEN_Exists) {
    *state = nextState;
    // The new state and the empty member are set in the same hold of the lock. A second release
    // therefore finds no token in exists and cannot release it twice.
    JexSharedPtrSwap(token, &taken);
  } else if (*state == JEX_REMOTETOKEN_Creating) {
    *state = nextState == JEX_REMOTETOKEN_Released ? JEX_REMOTETOKEN_CreatingReleased
                                                   : JEX_REMOTETOKEN_CreatingDropped;
  }
  JexCriticalSectionLeave(lock);
  JexSharedPtrDestruct(&taken);
}

// The media session holds its own handle to each registered source, and a source holds its
// participant. Without this step, letting go of the owner's handles would leave both objects
// alive. The participant's lock must not be held here.
void UnregisterFromSession(const JexVector<JexSharedPtr>* sources) {
  for (JexSharedPtr* it = sources->begin; it != sources->end; ++it) {
    JexRemoteSource* s = Source(it);
    // A source without a media session was never registered, so there is nothing to take back.
    if (s == nullptr || s->mediaSession == nullptr) continue;
    JexString id;
    // A merge may assign the description at the same time, so the id is copied under the source's
    // lock. The session is then called with the copy and without the lock.
    JexCriticalSectionEnter(&s->lock);
    bool copied = JexStringConstructCopy(&id, &s->source.id) != nullptr;
    JexCriticalSectionLeave(&s->lock);
    if (!copied) continue;
    JexClientMediaSessionUnregisterRemoteSource(s->mediaSession, &id);
    JexStringDestruct(&id);
  }
}

// Allocates, constructs and wraps a participant, then adds its sources.
JexSharedPtr* ConstructWithSources(JexSharedPtr* handle, int32_t trust, const JexString* id,
                                   const JexString* name, const JexString* scipId,
                                   const JexContact* contact, bool isLocal,
                                   const JexVector<JexSource>* sources,
                                   JexClientMediaSession* mediaSession,
                                   JexRemoteSourceController* controller, JexAllocator* allocator) {
  // Set first, so that each failure below returns a handle the caller can still destruct.
  JexSharedPtrConstructDefault(handle);
  if (id == nullptr || JexStringIsEmpty(id)) {
    JEX_LOG_ERROR(JexClient, "Remote participant without an id refused");
    return nullptr;
  }
  void* memory = JexAllocatorAllocate(allocator, sizeof(JexRemoteParticipant));
  if (memory == nullptr) return nullptr;
  auto* p = (JexRemoteParticipant*)memory;
  if (JexRemoteParticipantImplConstruct(p, trust, id, name, scipId, contact, isLocal, mediaSession,
                                        controller, allocator) == nullptr) {
    JexAllocatorDeallocate(allocator, memory, sizeof(JexRemoteParticipant));
    return nullptr;
  }
  // From here on the handle owns the participant. Until this succeeds a failure has to delete the
  // object by hand; afterwards the way out is to release the handle, as the fail label does.
  if (JexSharedPtrConstruct(handle, p, allocator, &DeleteParticipant) == nullptr) {
    DeleteParticipant(p, allocator);
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  if (sources == nullptr) return handle;
  // Reserving the whole list up front means a source that was built and registered with the
  // session always finds its place in the participant's list.
  if (!JexVectorSharedVoidPtrReserve(&p->sources, JexVectorGetSize(sources))) goto fail;
  for (const JexSource* d = sources->begin; d != sources->end; ++d) {
    JexSharedPtr source;
    // Each source keeps a strong copy of handle while the participant's list keeps the source.
    // This cycle is broken by emptying the list, not by dropping the participant's handle.
    if (JexRemoteSourceImplConstruct(&source, d, handle, allocator) == nullptr) goto fail;
    MovePush(&p->sources, &source);  // reserved: cannot fail
  }
  return handle;
// Destructing handle alone would free nothing, since the sources already built hold the
// participant. They are swapped out, unregistered from the session and released first, so that
// handle is the last reference and its destruct deletes the participant.
fail: {
  JexVector<JexSharedPtr> built;
  JexVectorSharedVoidPtrConstructDefault(&built, allocator);
  JexVectorSharedVoidPtrSwap(&built, &p->sources);
  UnregisterFromSession(&built);
  ReleaseLastFirst(&built);
  JexVectorSharedVoidPtrDestruct(&built);
  JexSharedPtrDestruct(handle);
  JexSharedPtrConstructDefault(handle);
  return nullptr;
}
}

}  // namespace

extern "C" {

// ---- Construction

JexRemoteParticipant* JexRemoteParticipantImplConstruct(
    JexRemoteParticipant* p, int32_t trust, const JexString* id, const JexString* name,
    const JexString* scipId, const JexContact* contact, bool isLocal,
    JexClientMediaSession* mediaSession, JexRemoteSourceController* controller,
    JexAllocator* allocator) {
  // The id is required because it is also the last fallback for the name. ConstructWithSources
  // makes the same test earlier, before it allocates anything.
  if (id == nullptr || JexStringIsEmpty(id)) return nullptr;
  if (JexCriticalSectionConstruct(&p->lock) == nullptr) return nullptr;
  // Each failure jumps to the label that undoes the parts already built, in reverse order. A new
  // part needs its own label at the matching place, and its own line in
  // JexRemoteParticipantImplDestruct.
  if (JexStringConstructCopy(&p->id, id) == nullptr) goto undoLock;
  if (JexStringConstructDefault(&p->name, allocator) == nullptr) goto undoId;
  if (JexStringConstructDefault(&p->botInfo, allocator) == nullptr) goto undoName;
  if (JexStringConstructDefault(&p->scipId, allocator) == nullptr) goto undoBotInfo;
  // Set before the copy, because the undo path and the destructor read it to know whether contact
  // was constructed. A failed copy jumps past the contact's destruct.
  p->hasContact = contact != nullptr;
  if (p->hasContact && JexContactConstructCopy(&p->contact, contact) == nullptr) goto undoScipId;
  {
    // The name is the first non-empty text of the given name, the contact's display name and the
    // id. With an empty name, no contact and id "u7" it becomes "u7", so it is never empty. The
    // block keeps this variable out of the scope that the gotos jump across.
    const JexString* resolved = name;
    if ((resolved == nullptr || JexStringIsEmpty(resolved)) && p->hasContact)
      resolved = JexContactGetDisplayName(&p->contact);
    if (resolved == nullptr || JexStringIsEmpty(resolved)) resolved = id;
    if (JexStringAssign(&p->name, resolved) == nullptr) goto undoContact;
  }
  // Without a text the member stays empty, which JexRemoteParticipantGetScipId reports as null.
  if (scipId != nullptr && JexStringAssign(&p->scipId, scipId) == nullptr) goto undoContact;
  JexVectorSharedVoidPtrConstructDefault(&p->sources, allocator);
  p->generation = JEX_REMOTEPARTICIPANT_GENERATION_NONE;
  p->isLocal = isLocal;
  p->trust = trust;
  p->recording = false;
  p->hidden = false;
  p->selectable = true;
  // Neither pointer is owned. The participant passes them on to its sources, which use the
  // controller even in their destructor, so both must outlive the last source.
  p->mediaSession = mediaSession;
  p->controller = controller;
  p->eventTokenState = JEX_REMOTETOKEN_None;
  JexSharedPtrConstructDefault(&p->eventToken);
  p->mediaTokenState = JEX_REMOTETOKEN_None;
  JexSharedPtrConstructDefault(&p->mediaToken);
  p->ended = false;
  p->applicationType = 0;
  p->clearanceType = 0;
  p->userData = nullptr;
  // These two defaults stay unless the participant is built from a room member, whose flags
  // replace them.
  p->announced = true;
  p->renderable = true;
  p->allocator = allocator;
  JEX_LOG_INFO(JexClient, "Created remote participant: %s", JexStringGetCStr(&p->name));
  return p;
undoContact:
  if (p->hasContact) JexContactDestruct(&p->contact);
undoScipId:
  JexStringDestruct(&p->scipId);
undoBotInfo:
  JexStringDestruct(&p->botInfo);
undoName:
  JexStringDestruct(&p->name);
undoId:
  JexStringDestruct(&p->id);
undoLock:
  JexCriticalSectionDestruct(&p->lock);
  return nullptr;
}

void JexRemoteParticipantImplDestruct(JexRemoteParticipant* p) {
  JEX_LOG_INFO(JexClient, "Destroying remote participant %s", JexStringGetCStr(&p->name));
  // A source in the list holds this participant, so the last handle can go only after a merge,
  // JexRemoteParticipantReleaseSources or a failed construction has emptied the list.
  ReleaseLastFirst(&p->sources);
  JexVectorSharedVoidPtrDestruct(&p->sources);
  JexSharedPtrDestruct(&p->eventToken);
  JexSharedPtrDestruct(&p->mediaToken);
  if (p->hasContact) JexContactDestruct(&p->contact);
  JexStringDestruct(&p->scipId);
  JexStringDestruct(&p->botInfo);
  JexStringDestruct(&p->name);
  JexStringDestruct(&p->id);
  JexCriticalSectionDestruct(&p->lock);
}

JexSharedPtr* JexRemoteParticipantConstruct(JexSharedPtr* handle, int32_t trust,
                                            const JexString* id, const JexString* name,
                                            const JexString* scipId, const JexContact* contact,
                                            bool isLocal, const JexVector<JexSource>* sources,
                                            JexClientMediaSession* mediaSession,
                                            JexRemoteSourceController* controller,
                                            JexAllocator* allocator) {
  return ConstructWithSources(handle, trust, id, name, scipId, contact, isLocal, sources,
                              mediaSession, controller, allocator);
}

JexSharedPtr* JexRemoteParticipantConstructFromCapabilities(
    JexSharedPtr* handle, int32_t trust, const JexString* id, const JexString* name,
    const JexString* scipId, const JexContact* contact, bool isLocal,
    const JexSessionCapabilities* capabilities, JexClientMediaSession* mediaSession,
    JexRemoteSourceController* controller, JexAllocator* allocator) {
  // Without a source list the participant starts with no sources, and a later merge can add them.
  if (capabilities == nullptr || !capabilities->sourcesPresent)
    return ConstructWithSources(handle, trust, id, name, scipId, contact, isLocal, nullptr,
                                mediaSession, controller, allocator);
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, allocator);
  JexSessionCapabilitiesGetSources(capabilities, &sources);
  JexSharedPtr* result = ConstructWithSources(handle, trust, id, name, scipId, contact, isLocal,
                                              &sources, mediaSession, controller, allocator);
  // Each remote source copied its own description, so the temporary list is freed whether or not
  // construction succeeded.
  JexVectorSourceDestruct(&sources);
  return result;
}

JexSharedPtr* JexRemoteParticipantConstructFromMember(JexSharedPtr* handle,
                                                      const JexRoomMember* member,
                                                      const JexVector<JexSource>* sources,
                                                      JexClientMediaSession* mediaSession,
                                                      JexRemoteSourceController* controller,
                                                      JexAllocator* allocator) {
  // Kinds 1 and 2 are kept and every other value becomes 0; a member with kind 3 gets trust 0.
  int32_t trust = member->trustKind == 1 || member->trustKind == 2 ? member->trustKind : 0;
  // The id replaces an empty name here already, so the fallback to the contact's display name in
  // the constructor does not apply to members.
  const JexString* name = JexStringIsEmpty(&member->name) ? &member->id : &member->name;
  const JexString* scipId = JexStringIsEmpty(&member->secondId) ? nullptr : &member->secondId;
  if (ConstructWithSources(handle, trust, &member->id, name, scipId,
                           member->hasContact ? &member->contact : nullptr, member->local, sources,
                           mediaSession, controller, allocator) == nullptr)
    return nullptr;
  // Indexed by the member's type: 1 gives 1, 2 gives 3 and 3 gives 4. The range check comes before
  // the index, so 0, negative values and values above 3 give 0.
  static const int32_t kApplicationTypes[4] = {0, 1, 3, 4};
  int32_t applicationType = member->applicationType >= 1 && member->applicationType <= 3
                                ? kApplicationTypes[member->applicationType]
                                : 0;
  JexRemoteParticipantSetApplicationType(handle, applicationType);
  JexRemoteParticipant* p = Participant(handle);
  p->clearanceType =
      member->clearanceType >= 1 && member->clearanceType <= 4 ? member->clearanceType : 0;
  // The sources are already registered with the session and hold the participant, so this failure
  // cannot just drop the handle. JexRemoteParticipantReleaseSources unregisters them and empties
  // the list, and only then is the handle the last one.
  if (JexStringAssign(&p->botInfo, &member->botInformation) == nullptr) {
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, allocator);
    JexRemoteParticipantReleaseSources(handle, &removed);
    JexVectorSharedVoidPtrDestruct(&removed);
    JexSharedPtrDestruct(handle);
    JexSharedPtrConstructDefault(handle);
    return nullptr;
  }
  p->announced = member->participantFlags[0];
  p->renderable = member->participantFlags[1];
  return handle;
}

JexSharedPtr* JexRemoteSourceImplConstruct(JexSharedPtr* handle, const JexSource* description,
                                           const JexSharedPtr* participant,
                                           JexAllocator* allocator) {
  JexSharedPtrConstructDefault(handle);
  JexRemoteParticipant* p = Participant(participant);
  auto* s = (JexRemoteSource*)JexAllocatorAllocate(allocator, sizeof(JexRemoteSource));
  if (s == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) goto undoMemory;
  if (JexSourceConstructCopy(&s->source, description) == nullptr) goto undoLock;
  // The strong copy keeps the participant alive as long as the source. The source's destructor
  // relies on it to read the participant's name and to pass the participant to the controller.
  JexSharedPtrConstructCopy(&s->participant, participant);
  s->mediaSession = p->mediaSession;
  s->controller = p->controller;
  s->eventTokenState = JEX_REMOTETOKEN_None;
  JexSharedPtrConstructDefault(&s->eventToken);
  s->userData = nullptr;
  s->allocator = allocator;
  if (JexSharedPtrConstruct(handle, s, allocator, &DeleteSource) == nullptr) {
    // Not logged as created: undo quietly, without the destroyed callback.
    JexSharedPtrDestruct(&s->participant);
    JexSourceDestruct(&s->source);
    goto undoLock;
  }
  JEX_LOG_INFO(JexClient, "Created remote source %s:%s (%s)", JexStringGetCStr(&p->name),
               JexStringGetCStr(&s->source.id), JexStringGetCStr(&s->source.name));
  // Without a session the source is not registered, and its receive statistics return false.
  if (s->mediaSession != nullptr) {
    // The media session keeps its own handle, in the source's allocator:
    // the owner's release hook gives it back there (the session's may be
    // another).
    auto* copy = (JexSharedPtr*)JexAllocatorAllocate(allocator, sizeof(JexSharedPtr));
    if (copy != nullptr) JexSharedPtrConstructCopy(copy, handle);
    if (copy == nullptr || !JexClientMediaSessionRegisterRemoteSource(
                               s->mediaSession, &s->source, JexStringGetCStr(&p->id), copy)) {
      // After a refused registration the copy is still owned here. It goes first, so that
      // releasing handle drops the last reference and runs the full destructor, including the
      // controller's sourceDestroyed call. Neither s nor its description may be used after that.
      if (copy != nullptr) {
        JexSharedPtrDestruct(copy);
        JexAllocatorDeallocate(allocator, copy, sizeof(JexSharedPtr));
      }
      JexSharedPtrDestruct(handle);
      JexSharedPtrConstructDefault(handle);
      return nullptr;
    }
  }
  return handle;
// Reached before the source counts as created, so the parts are undone by hand and sourceDestroyed
// is not called.
undoLock:
  JexCriticalSectionDestruct(&s->lock);
undoMemory:
  JexAllocatorDeallocate(allocator, s, sizeof(JexRemoteSource));
  return nullptr;
}

void JexRemoteSourceImplDestruct(JexRemoteSource* s) {
  JexRemoteParticipant* p = Participant(&s->participant);
  JEX_LOG_INFO(JexClient, "Destroying remote source %s:%s (%s)", JexStringGetCStr(&p->name),
               JexStringGetCStr(&s->source.id), JexStringGetCStr(&s->source.name));
  // The controller gets the participant and the source's user data but not the source, which has
  // no handle left. The call comes before the participant handle is released, so the participant
  // is still whole.
  if (s->controller != nullptr && s->controller->sourceDestroyed != nullptr)
    s->controller->sourceDestroyed(s->controller, &s->participant, s->userData);
  JexSharedPtrDestruct(&s->eventToken);
  // This may be the participant's last handle and destroy it, so p must not be read after this
  // line.
  JexSharedPtrDestruct(&s->participant);
  JexSourceDestruct(&s->source);
  JexCriticalSectionDestruct(&s->lock);
}

// ---- Participant accessors

void* JexRemoteParticipantGetUserData(const JexSharedPtr* h) { return Participant(h)->userData; }
// The pointer is stored as it is and not freed by the participant's destructor; whoever sets it
// keeps ownership. No lock is taken, so the caller has to order sets and reads.
void JexRemoteParticipantSetUserData(const JexSharedPtr* h, void* userData) {
  Participant(h)->userData = userData;
}
int32_t JexRemoteParticipantGetGeneration(const JexSharedPtr* h) {
  return Participant(h)->generation;
}
void JexRemoteParticipantSetGeneration(const JexSharedPtr* h, int32_t generation) {
  Participant(h)->generation = generation;
}
// The pointer leads into the participant and is valid while a handle is held. No method here
// changes the id or the name after construction, so they are read without the lock.
const JexString* JexRemoteParticipantGetId(const JexSharedPtr* h) { return &Participant(h)->id; }
const JexString* JexRemoteParticipantGetName(const JexSharedPtr* h) {
  return &Participant(h)->name;
}
bool JexRemoteParticipantIsLocal(const JexSharedPtr* h) { return Participant(h)->isLocal; }
int32_t JexRemoteParticipantGetTrust(const JexSharedPtr* h) { return Participant(h)->trust; }
int32_t JexRemoteParticipantGetApplicationType(const JexSharedPtr* h) {
  return Participant(h)->applicationType;
}
void JexRemoteParticipantSetApplicationType(const JexSharedPtr* h, int32_t value) {
  JexRemoteParticipant* p = Participant(h);
  if (p->applicationType != value) p->applicationType = value;
}
int32_t JexRemoteParticipantGetClearanceType(const JexSharedPtr* h) {
  return Participant(h)->clearanceType;
}
bool JexRemoteParticipantIsAnnounced(const JexSharedPtr* h) { return Participant(h)->announced; }
bool JexRemoteParticipantIsRenderable(const JexSharedPtr* h) {
  return Participant(h)->renderable;
}
const JexContact* JexRemoteParticipantGetContact(const JexSharedPtr* h) {
  JexRemoteParticipant* p = Participant(h);
  return p->hasContact ? &p->contact : nullptr;
}
// The text behind this pointer is replaced by JexRemoteParticipantSetBotInfo; read it while no
// setter runs.
const JexString* JexRemoteParticipantGetBotInfo(const JexSharedPtr* h) {
  return &Participant(h)->botInfo;
}
bool JexRemoteParticipantSetBotInfo(const JexSharedPtr* h, const JexString* text) {
  JexRemoteParticipant* p = Participant(h);
  JexString copy;
  // The copy is made before taking the lock, so running out of memory leaves the old text in place
  // and the lock covers just a swap. After the swap copy holds the old text, which is freed
  // outside the lock.
  if (JexStringConstructCopy(&copy, text) == nullptr) return false;
  JexCriticalSectionEnter(&p->lock);
  JexStringSwap(&p->botInfo, &copy);
  JexCriticalSectionLeave(&p->lock);
  JexStringDestruct(&copy);
  return true;
}
const JexString* JexRemoteParticipantGetScipId(const JexSharedPtr* h) {
  JexRemoteParticipant* p = Participant(h);
  return JexStringIsEmpty(&p->scipId) ? nullptr : &p->scipId;
}

namespace {
// The member pointer lets one locked read serve all three flags. Two separate calls may see values
// from before and after one JexRemoteParticipantSetMediaFlags.
bool ReadFlag(const JexSharedPtr* h, bool JexRemoteParticipant::*flag) {
  JexRemoteParticipant* p = Participant(h);
  JexCriticalSectionEnter(&p->lock);
  bool value = p->*flag;
  JexCriticalSectionLeave(&p->lock);
  return value;
}
}  // namespace

bool JexRemoteParticipantIsRecording(const JexSharedPtr* h) {
  return ReadFlag(h, &JexRemoteParticipant::recording);
}
bool JexRemoteParticipantIsHidden(const JexSharedPtr* h) {
  return ReadFlag(h, &JexRemoteParticipant::hidden);
}
bool JexRemoteParticipantIsSelectable(const JexSharedPtr* h) {
  return ReadFlag(h, &JexRemoteParticipant::selectable);
}

// Compares and stores in one hold of the lock, so one change is reported to one caller. Setting
// recording from false to true returns true; the same call repeated returns false.
bool JexRemoteParticipantSetMediaFlags(const JexSharedPtr* h, bool recording, bool hidden,
                                       bool selectable) {
  JexRemoteParticipant* p = Participant(h);
  JexCriticalSectionEnter(&p->lock);
  bool changed =
      p->recording != recording || p->hidden != hidden || p->selectable != selectable;
  p->recording = recording;
  p->hidden = hidden;
  p->selectable = selectable;
  JexCriticalSectionLeave(&p->lock);
  return changed;
}

// Appends to out without clearing it. When memory runs out the loop stops, and the handles
// appended so far stay in out for the caller to release.
bool JexRemoteParticipantGetSources(const JexSharedPtr* h, JexVector<JexSharedPtr>* out) {
  JexRemoteParticipant* p = Participant(h);
  bool ok = true;
  JexCriticalSectionEnter(&p->lock);
  for (JexSharedPtr* it = p->sources.begin; ok && it != p->sources.end; ++it)
    ok = JexVectorSharedVoidPtrPushBack(out, it);
  JexCriticalSectionLeave(&p->lock);
  return ok;
}

JexSharedPtr* JexRemoteParticipantGetEventToken(const JexSharedPtr* h, JexSharedPtr* out) {
  JexRemoteParticipant* p = Participant(h);
  return CopyToken(&p->lock, &p->eventTokenState, &p->eventToken, out);
}

JexSharedPtr* JexRemoteParticipantGetMediaToken(const JexSharedPtr* h, JexSharedPtr* out) {
  JexRemoteParticipant* p = Participant(h);
  return CopyToken(&p->lock, &p->mediaTokenState, &p->mediaToken, out);
}

// ---- Source accessors

void* JexRemoteSourceGetUserData(const JexSharedPtr* h) { return Source(h)->userData; }
void JexRemoteSourceSetUserData(const JexSharedPtr* h, void* userData) {
  Source(h)->userData = userData;
}
// Points at the live description, which a merge rewrites. Where a merge may run at the same time,
// use JexRemoteSourceCopyDescription, which copies under the source's lock.
const JexSource* JexRemoteSourceGetDescription(const JexSharedPtr* h) { return &Source(h)->source; }
bool JexRemoteSourceCopyDescription(const JexSharedPtr* h, JexSource* out) {
  JexRemoteSource* s = Source(h);
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexSourceConstructCopy(out, &s->source) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}
const JexSharedPtr* JexRemoteSourceGetParticipant(const JexSharedPtr* h) {
  return &Source(h)->participant;
}
JexSharedPtr* JexRemoteSourceGetEventToken(const JexSharedPtr* h, JexSharedPtr* out) {
  JexRemoteSource* s = Source(h);
  return CopyToken(&s->lock, &s->eventTokenState, &s->eventToken, out);
}

// False can mean that there is no controller, that it lacks this operation or that it declined.
// The controller is fixed at construction and is called without any lock; hide and camera control
// work the same way.
bool JexRemoteSourceShow(const JexSharedPtr* h, const JexShowParameters* params) {
  JexRemoteSourceController* c = Source(h)->controller;
  return c != nullptr && c->show != nullptr && c->show(c, h, params);
}
bool JexRemoteSourceHide(const JexSharedPtr* h) {
  JexRemoteSourceController* c = Source(h)->controller;
  return c != nullptr && c->hide != nullptr && c->hide(c, h);
}
bool JexRemoteSourceControlCamera(const JexSharedPtr* h, int32_t action) {
  JexRemoteSourceController* c = Source(h)->controller;
  return c != nullptr && c->cameraControl != nullptr && c->cameraControl(c, h, action);
}

bool JexRemoteSourceGetReceiveStats(const JexSharedPtr* h, JexClientStreamStats* out) {
  JexRemoteSource* s = Source(h);
  // The session finds the stream by the source's id. The id is copied under the lock, so the
  // session is not called while the lock is held.
  if (s->mediaSession == nullptr) return false;
  JexString id;
  JexCriticalSectionEnter(&s->lock);
  bool copied = JexStringConstructCopy(&id, &s->source.id) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!copied) return false;
  bool ok = JexClientMediaSessionGetClientReceiveStats(s->mediaSession, &id, out);
  JexStringDestruct(&id);
  return ok;
}

bool JexRemoteSourceGetReceiveStreamStats(const JexSharedPtr* h,
                                          std::vector<JexClientStreamStats>* out) {
  JexRemoteSource* s = Source(h);
  if (s->mediaSession == nullptr) return false;
  JexString id;
  JexCriticalSectionEnter(&s->lock);
  bool copied = JexStringConstructCopy(&id, &s->source.id) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!copied) return false;
  bool ok = JexClientMediaSessionGetClientReceiveStatsPerRunnel(s->mediaSession, &id, out);
  JexStringDestruct(&id);
  return ok;
}

bool JexRemoteSourceGetPausedOrMuted(const JexSharedPtr* h, bool* out) {
  JexRemoteSource* s = Source(h);
  bool found = false, value = false;
  JexCriticalSectionEnter(&s->lock);
  for (const JexStringPair* it = s->source.properties.begin; it != s->source.properties.end;
       ++it) {
    if (JexStringPairNameEqualCStr(it, "paused") || JexStringPairNameEqualCStr(it, "mute")) {
      found = true;
      // Only the exact text "true" counts as set; "1" gives false.
      value = JexStringCompareCStr(&it->second, "true") == 0;
      break;
    }
  }
  JexCriticalSectionLeave(&s->lock);
  // Without either property out is left untouched, so the caller must look at the result before
  // reading it.
  if (found) *out = value;
  return found;
}

// ---- Event registration

void JexRemoteParticipantRegisterEvents(const JexSharedPtr* h, const JexSharedPtr* parent,
                                        JexEventTokenStartHandler start,
                                        JexEventTokenEndHandler end, JexAllocator* allocator) {
  JexRemoteParticipant* p = Participant(h);
  // The lambda captures by reference, which works because RegisterToken runs it before returning.
  // Passing ended makes a registration after JexRemoteParticipantEnd do nothing.
  RegisterToken(&p->lock, &p->eventTokenState, &p->eventToken, &p->ended, [&](JexSharedPtr* token) {
    JexEventTokenConstruct(token, parent, h, nullptr, start, end, allocator);
  });
}

void JexRemoteParticipantUnregisterEvents(const JexSharedPtr* h) {
  JexRemoteParticipant* p = Participant(h);
  // Released is final: no later registration gives this participant another event token. The media
  // token is released to none instead, so media can be enabled again.
  ReleaseToken(&p->lock, &p->eventTokenState, &p->eventToken, JEX_REMOTETOKEN_Released);
}

void JexRemoteParticipantEnd(const JexSharedPtr* h) {
  JexRemoteParticipant* p = Participant(h);
  JexCriticalSectionEnter(&p->lock);
  // This only sets the flag; tokens and sources that exist stay until they are released. Set it
  // before releasing the sources, or a merge on another thread could fill the emptied list again.
  p->ended = true;
  JexCriticalSectionLeave(&p->lock);
}

bool JexRemoteParticipantIsEnded(const JexSharedPtr* h) {
  JexRemoteParticipant* p = Participant(h);
  JexCriticalSectionEnter(&p->lock);
  const bool ended = p->ended;
  JexCriticalSectionLeave(&p->lock);
  return ended;
}

void JexRemoteParticipantEnableMedia(const JexSharedPtr* h, const JexSharedPtr* parent,
                                     JexEventTokenStartHandler start, JexEventTokenEndHandler end,
                                     bool recording, bool hidden, bool selectable,
                                     JexAllocator* allocator) {
  JexRemoteParticipant* p = Participant(h);
  JexCriticalSectionEnter(&p->lock);
  // When media is already enabled or being enabled, the flags passed in are ignored;
  // JexRemoteParticipantSetMediaFlags changes them then.
  if (p->mediaTokenState != JEX_REMOTETOKEN_None) {
    JexCriticalSectionLeave(&p->lock);
    return;
  }
  // Stored before the token is built, so a start handler that reads the flags sees the new values.
  p->recording = recording;
  p->hidden = hidden;
  p->selectable = selectable;
  // RegisterToken takes this lock itself and tests the state again. If two threads both get this
  // far, one of them builds the token.
  JexCriticalSectionLeave(&p->lock);
  RegisterToken(&p->lock, &p->mediaTokenState, &p->mediaToken, &p->ended, [&](JexSharedPtr* token) {
    JexEventTokenConstruct(token, parent, h, nullptr, start, end, allocator);
  });
}

void JexRemoteParticipantDisableMedia(const JexSharedPtr* h) {
  JexRemoteParticipant* p = Participant(h);
  ReleaseToken(&p->lock, &p->mediaTokenState, &p->mediaToken, JEX_REMOTETOKEN_None);
}

void JexRemoteSourceRegisterEvents(const JexSharedPtr* h, const JexSharedPtr* parent,
                                   const JexSharedPtr* third, JexEventTokenStartHandler start,
                                   JexEventTokenEndHandler end, JexAllocator* allocator) {
  JexRemoteSource* s = Source(h);
  // A source has no ended flag, hence the null. What bars a late registration is the released
  // state set by JexRemoteSourceUnregisterEvents.
  RegisterToken(&s->lock, &s->eventTokenState, &s->eventToken, nullptr, [&](JexSharedPtr* token) {
    JexEventTokenConstruct(token, parent, h, third, start, end, allocator);
  });
}

void JexRemoteSourceUnregisterEvents(const JexSharedPtr* h) {
  JexRemoteSource* s = Source(h);
  ReleaseToken(&s->lock, &s->eventTokenState, &s->eventToken, JEX_REMOTETOKEN_Released);
}

// ---- Source sets

void JexRemoteParticipantMergeSources(const JexSharedPtr* h, const JexVector<JexSource>* sources,
                                      JexVector<JexSharedPtr>* added,
                                      JexVector<JexSharedPtr>* removed,
                                      JexVector<JexSharedPtr>* updated) {
  JexRemoteParticipant* p = Participant(h);
  JexVector<JexSharedPtr> old;
  JexVectorSharedVoidPtrConstructDefault(&old, p->allocator);
  JexCriticalSectionEnter(&p->lock);
  // The current list becomes old and the new one is built in the order of the report. With old
  // sources a and b and a report of b and c, b is updated, c is added and a stays in old as
  // removed.
  JexVectorSharedVoidPtrSwap(&old, &p->sources);
  // A failed reservation is not fatal, since each push below reports its own failure.
  JexVectorSharedVoidPtrReserve(&p->sources, sources == nullptr ? 0 : JexVectorGetSize(sources));
  // A null list counts as an empty one: the loop does not run and every current source is removed.
  for (const JexSource* d = sources == nullptr ? nullptr : sources->begin;
       d != nullptr && d != sources->end; ++d) {
    JexSharedPtr* match = nullptr;
    for (JexSharedPtr* it = old.begin; it != old.end; ++it) {
      // The id is read without the source's lock because descriptions are reassigned only in this
      // method, under the participant's lock held here.
      if (JexStringEqual(&Source(it)->source.id, &d->id)) {
        match = it;
        break;
      }
    }
    if (match != nullptr) {
      JexRemoteSource* s = Source(match);
      // The source's lock is taken inside the participant's. Keep this order: taking them the
      // other way round elsewhere could deadlock with a merge.
      JexCriticalSectionEnter(&s->lock);
      // The object stays and only its description changes, so its user data, event token and
      // handles held elsewhere remain valid.
      JexSourceAssign(&s->source, d);
      JexCriticalSectionLeave(&s->lock);
      if (JexVectorSharedVoidPtrPushBack(&p->sources, match)) {
        if (updated != nullptr) JexVectorSharedVoidPtrPushBack(updated, match);
        // Erased only once the new list holds the source. If the push failed it stays in old and
        // is treated as removed, so it is still unregistered. The erase comes last because it
        // invalidates match.
        JexVectorSharedVoidPtrErase(&old, match);
      }
      continue;
    }
    JexSharedPtr fresh;
    // An ended participant gets no new sources, though those it has are still updated. A source
    // that cannot be built is skipped and the rest of the report is still processed.
    if (p->ended || JexRemoteSourceImplConstruct(&fresh, d, h, p->allocator) == nullptr) continue;
    // added takes its own reference first, because MovePush leaves fresh empty.
    if (added != nullptr) JexVectorSharedVoidPtrPushBack(added, &fresh);
    if (!MovePush(&p->sources, &fresh)) JexSharedPtrDestruct(&fresh);
  }
  // The lock is left before the removed sources are unregistered and released, because their
  // destructors call the controller, which may come back to this participant.
  JexCriticalSectionLeave(&p->lock);
  UnregisterFromSession(&old);
  if (removed != nullptr) MoveAll(removed, &old);
  // Releases what was not handed over: all of old when removed is null or could not grow,
  // otherwise nothing.
  ReleaseLastFirst(&old);
  JexVectorSharedVoidPtrDestruct(&old);
}

void JexRemoteParticipantMergeCapabilities(const JexSharedPtr* h,
                                           const JexSessionCapabilities* capabilities,
                                           JexVector<JexSharedPtr>* added,
                                           JexVector<JexSharedPtr>* removed,
                                           JexVector<JexSharedPtr>* updated) {
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, Participant(h)->allocator);
  // With null capabilities the list stays empty, so the merge removes every source the participant
  // has.
  if (capabilities != nullptr) JexSessionCapabilitiesGetSources(capabilities, &sources);
  JexRemoteParticipantMergeSources(h, &sources, added, removed, updated);
  JexVectorSourceDestruct(&sources);
}

void JexRemoteParticipantReleaseSources(const JexSharedPtr* h, JexVector<JexSharedPtr>* removed) {
  JexRemoteParticipant* p = Participant(h);
  JexVector<JexSharedPtr> taken;
  JexVectorSharedVoidPtrConstructDefault(&taken, p->allocator);
  JexCriticalSectionEnter(&p->lock);
  // Taking the whole list in one step breaks the cycle between participant and sources, and a
  // second call finds nothing to do. The caller's handle must stay alive throughout, since the
  // sources may hold the other references.
  JexVectorSharedVoidPtrSwap(&taken, &p->sources);
  JexCriticalSectionLeave(&p->lock);
  // Done while taken still holds every source, before the handles move on to the caller.
  UnregisterFromSession(&taken);
  if (removed != nullptr) {
    MoveAll(removed, &taken);
    // Sources removed cannot take (no memory) have their events
    // unregistered here, as the owner does with the ones it takes: a
    // source's token holds the source, and the source its participant.
    for (const JexSharedPtr* it = taken.begin; it != taken.end; ++it)
      JexRemoteSourceUnregisterEvents(it);
  }
  ReleaseLastFirst(&taken);
  JexVectorSharedVoidPtrDestruct(&taken);
}

}  // extern "C"
