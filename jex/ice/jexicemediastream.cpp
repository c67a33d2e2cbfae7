// ICE media streams, their instances, components and local candidates.
#include "jex/ice/jexicemediastream.h"

#include "jex/ice/jexicecandidatepair.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemediastream_impl.h"

#include <string.h>

#include "jex/ice/jexice.h"
#include "jex/ice/jexicechecks.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexlog.h"
#include "jex/stun/jexstunendpoint.h"
#include "jex/transport/jexhost.h"

namespace {

// The returned pointer is borrowed from the stream's own handle and takes no reference. It can be
// null, so public functions test it before they enter the session's lock.
JexIceMultimediaSession* StreamSession_(JexIceMediaStream* stream) {
  return JexIceMultimediaSessionGet(&stream->session);
}

// A null handle pointer and an empty handle both come out as a null instance, so callers need one
// test only. The result holds no reference: it stays usable while the handle lives, or while the
// lock keeps the stream's own handle from being replaced.
JexIceStreamInstance* StreamInstanceOf_(const JexSharedPtr* handle) {
  return handle == nullptr ? nullptr : static_cast<JexIceStreamInstance*>(JexSharedPtrGet(handle));
}

// Under the session lock: the active instance's selected pair of
// componentId; null without one or for an id out of range.
JexIceCandidatePair* ActiveSelectedPair_(JexIceMediaStream* stream, uint32_t componentId) {
  JexIceStreamInstance* active = StreamInstanceOf_(&stream->activeInstance);
  // Component ids start at 1 and index the array at id - 1, so id 0 has to be refused before the
  // subtraction. With two components, ids 1 and 2 reach entries 0 and 1, and id 3 gives null.
  if (active == nullptr || componentId < 1 || componentId > active->componentVectorSize)
    return nullptr;
  return active->components[componentId - 1].selectedPair;
}

const char* StreamName_(const JexIceStreamInstance* instance) {
  return instance->stream != nullptr ? JexStringGetCStr(&instance->stream->name) : "";
}

// The instance a handle names: NULL or empty gives the active instance when
// there is one, else the current one; another stream's instance gives NULL.
JexIceStreamInstance* Resolve_(JexIceMediaStream* stream, const JexSharedPtr* handle) {
  JexIceStreamInstance* instance = StreamInstanceOf_(handle);
  // Both handles can be replaced by JexIceMediaStreamResetInstance, so this has to run under the
  // session lock, and the result should be used before the lock is left. The active instance wins
  // over the current one, so a caller that passes no handle is answered from the active instance
  // while both exist.
  if (instance == nullptr) {
    instance = StreamInstanceOf_(&stream->activeInstance);
    if (instance == nullptr) instance = StreamInstanceOf_(&stream->currentInstance);
    return instance;
  }
  return instance->stream == stream ? instance : nullptr;
}

// Takes the candidate out of the counter that its present state put it in, so it must run before
// state or inProgress is changed. States other than valid and pending have no counter.
void Uncount_(JexIceComponent* c, const JexIceLocalCandidate* candidate) {
  switch (candidate->address.state) {
    case JEX_TRANSPORTADDRESSSTATE_VALID:
      --c->validCandidates;
      break;
    case JEX_TRANSPORTADDRESSSTATE_PENDING:
      if (candidate->inProgress)
        --c->inProgressCandidates;
      else
        --c->waitingCandidates;
      break;
    default:
      break;
  }
}

// The mirror of Uncount_, run after a change. A candidate is in at most one counter: when a
// pending one that is in progress turns valid, inProgressCandidates goes from 1 to 0 and
// validCandidates from 0 to 1.
void Count_(JexIceComponent* c, const JexIceLocalCandidate* candidate) {
  switch (candidate->address.state) {
    case JEX_TRANSPORTADDRESSSTATE_VALID:
      ++c->validCandidates;
      break;
    case JEX_TRANSPORTADDRESSSTATE_PENDING:
      if (candidate->inProgress)
        ++c->inProgressCandidates;
      else
        ++c->waitingCandidates;
      break;
    default:
      break;
  }
}

// Moves a whole list out under the lock so that it can be freed outside it.
JexIceLocalCandidate* TakeRemoved_(JexIceMultimediaSession* session, JexIceComponent* component) {
  // The list head is detached in one step, so a candidate removed by another thread meanwhile
  // starts a new list and isn't lost. The taken list belongs to the caller alone.
  JexCriticalSectionEnter(&session->lock);
  JexIceLocalCandidate* list = component->removedLocalCandidates;
  component->removedLocalCandidates = nullptr;
  JexCriticalSectionLeave(&session->lock);
  return list;
}

void FreeCandidate_(JexIceLocalCandidate* candidate, JexAllocator* allocator) {
  JexIceLocalCandidateDestruct(candidate);
  JexAllocatorDeallocate(allocator, candidate, sizeof(*candidate));
}

// The deleter that MakeInstance_ gives to the shared pointer: it runs when the last strong handle
// is dropped, on whichever thread drops it. That is why the stream's functions drop their handles
// after leaving the session lock.
void DeleteInstance_(void* object, JexAllocator* allocator) {
  JexIceStreamInstance* instance = static_cast<JexIceStreamInstance*>(object);
  JexIceStreamInstanceDestruct(instance);
  JexAllocatorDeallocate(allocator, instance, sizeof(*instance));
}

// The instance timers promote the instance and take its guard; the work of
// each timer arrives with the steps that start it, and every expiry ends by
// collecting the instance's garbage.
void InstanceTimerExpiry_(JexTimer* timer, void* data) {
  JexSharedPtr self;
  // The timer holds only a weak reference, so a timer that fires while the instance is being freed
  // fails to promote and does nothing. After a successful promotion the instance can't be freed
  // before self is destructed below.
  if (JexSharedPtrConstructFromWeakPtr(&self, static_cast<JexWeakPtr*>(data)) == nullptr) return;
  JexIceStreamInstance* instance = StreamInstanceOf_(&self);
  // The attempt fails once StopInstance_ has closed the guard or while a writer holds it. The
  // expiry is then dropped without waiting, as the writer may be about to destroy this very timer.
  if (instance != nullptr && JexRwLockTryReadLock(&instance->callbackGuard)) {
    // One function serves all four timers and tells them apart by address. The completion clean-up
    // and close timers match neither test, so their expiry only collects garbage.
    if (timer == &instance->checkingTimer) JexIceCheckingTimerExpiry(instance);
    if (timer == &instance->nominationTimer) JexIceNominationTimerExpiry(instance);
    for (JexSizeT i = 0; i < instance->componentVectorSize; ++i)
      JexIceComponentCollectGarbage(instance, &instance->components[i]);
    JexRwLockReadUnlock(&instance->callbackGuard);
  }
  // The handle goes after the guard is released, because it may be the last one: the instance's
  // destructor then takes the guard for writing, which could not succeed while this thread still
  // held it for reading.
  JexSharedPtrDestruct(&self);
}

// Makes an instance with the session's credentials and STUN server.
bool MakeInstance_(JexIceMediaStream* stream, JexSizeT componentCount, JexSharedPtr* handle) {
  // Reads the session's credentials and advances the stream's instance number, so
  // JexIceMediaStreamConstruct and JexIceMediaStreamResetInstance call it with the session lock
  // held. The handle must own nothing on entry, since it is constructed here and not assigned. On
  // failure it is left without an instance and everything allocated has been given back.
  JexIceMultimediaSession* session = StreamSession_(stream);
  JexAllocator* allocator = stream->allocator;
  JexIceStreamInstance* instance = static_cast<JexIceStreamInstance*>(
      JexAllocatorAllocate(allocator, sizeof(JexIceStreamInstance)));
  if (instance == nullptr) return false;
  // Zeroing gives the instance its starting state: empty lists, no selected pairs, stopped false
  // and no STUN server present. Fields that need another value are set explicitly further down.
  memset(instance, 0, sizeof(*instance));
  instance->allocator = allocator;
  instance->components = static_cast<JexIceComponent*>(
      JexAllocatorAllocateArray(allocator, componentCount, sizeof(JexIceComponent)));
  // step counts the parts that have been built, so a failure undoes exactly those in reverse
  // order. If the copy of localPassword fails, step is 2: localUfrag is destructed, then the
  // component array and the instance are freed, and the strings that were never constructed stay
  // untouched.
  int step = 0;
  bool ok = instance->components != nullptr && ++step &&
            JexStringConstructCopy(&instance->localUfrag, &session->localUfrag) != nullptr &&
            ++step &&
            JexStringConstructCopy(&instance->localPassword, &session->localPassword) != nullptr &&
            ++step && JexStringConstructDefault(&instance->remoteUfrag, allocator) != nullptr &&
            ++step && JexStringConstructDefault(&instance->remotePassword, allocator) != nullptr &&
            ++step && JexRwLockConstruct(&instance->callbackGuard, allocator) != nullptr &&
            ++step &&
            JexSharedPtrConstruct(handle, instance, allocator, &DeleteInstance_) != nullptr;
  if (!ok) {
    if (step >= 6) JexRwLockDestruct(&instance->callbackGuard);
    if (step >= 5) JexStringDestruct(&instance->remotePassword);
    if (step >= 4) JexStringDestruct(&instance->remoteUfrag);
    if (step >= 3) JexStringDestruct(&instance->localPassword);
    if (step >= 2) JexStringDestruct(&instance->localUfrag);
    if (step >= 1)
      JexAllocatorDeallocateArray(allocator, instance->components, componentCount,
                                  sizeof(JexIceComponent));
    JexAllocatorDeallocate(allocator, instance, sizeof(*instance));
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: could not construct ICE stream instance",
                  JexStringGetCStr(&stream->name));
    return false;
  }
  memset(instance->components, 0, componentCount * sizeof(JexIceComponent));
  // componentVectorSize is the allocated length, which bounds every index and is needed again to
  // free the array. componentCount is how many of the components are in use;
  // JexIceMediaStreamSetComponentCount may lower it without moving the array.
  instance->componentVectorSize = componentCount;
  instance->componentCount = componentCount;
  instance->tieBreaker = session->tieBreaker;
  instance->controlling = true;
  instance->remoteUsesIce = true;
  instance->stream = stream;
  // The number is drawn only after construction has succeeded, so a failed attempt uses none up.
  // The first instance of a stream gets 1.
  instance->instanceNumber = stream->nextInstanceNumber++;
  // The server addresses are copied by value, so an instance keeps the servers it was made with
  // even if the session's pointers change later. A null pointer leaves the matching Present flag
  // false.
  if (session->stunServerIpv4 != nullptr) {
    instance->stunServerIpv4 = *session->stunServerIpv4;
    instance->stunServerIpv4Present = true;
  }
  if (session->stunServerIpv6 != nullptr) {
    instance->stunServerIpv6 = *session->stunServerIpv6;
    instance->stunServerIpv6Present = true;
  }
  // The self reference is weak because a strong one would make the instance keep itself alive for
  // ever. It is built before the timers, which get its address as their callback data; it must
  // therefore stay in place until they have been destructed.
  JexWeakPtrConstructFromShared(&instance->selfReference, handle);
  JexTimerConstruct(&instance->checkingTimer, &InstanceTimerExpiry_, &instance->selfReference,
                    session->timerManager);
  JexTimerConstruct(&instance->nominationTimer, &InstanceTimerExpiry_, &instance->selfReference,
                    session->timerManager);
  JexTimerConstruct(&instance->completionCleanUpTimer, &InstanceTimerExpiry_,
                    &instance->selfReference, session->timerManager);
  JexTimerConstruct(&instance->closeTimer, &InstanceTimerExpiry_, &instance->selfReference,
                    session->timerManager);
  return true;
}

void DestroyList_(JexIceLocalCandidate* list, JexAllocator* allocator) {
  while (list != nullptr) {
    // The link is read first because the node is gone after FreeCandidate_. An empty list is fine
    // and does nothing.
    JexIceLocalCandidate* next = list->next;
    FreeCandidate_(list, allocator);
    list = next;
  }
}

}  // namespace

// A stopped instance's guard stays write-locked for good by the thread
// that stopped it (perhaps not this one): it is closed already and is not
// taken or released here.
void JexIceStreamInstanceDestruct(JexIceStreamInstance* instance) {
  // No strong handle is left here, so no new callback can promote the instance. For one that was
  // never stopped, taking the guard for writing waits until any callback still inside has left.
  // Taking it when stopped is set would block for ever, as StopInstance_ never releases it.
  bool closeGuard = !instance->stopped;
  if (closeGuard) JexRwLockWriteLock(&instance->callbackGuard);
  JexTimerDestruct(&instance->checkingTimer);
  JexTimerDestruct(&instance->nominationTimer);
  JexTimerDestruct(&instance->completionCleanUpTimer);
  JexTimerDestruct(&instance->closeTimer);
  // Requests still outstanding name their pairs: the endpoints end them
  // (reported as stopped) before the pairs go.
  for (JexSizeT i = 0; i < instance->componentVectorSize; ++i)
    for (JexIceLocalCandidate* lists[2] = {instance->components[i].localCandidates,
                                           instance->components[i].removedLocalCandidates};
         JexIceLocalCandidate * l : lists)
      for (; l != nullptr; l = l->next) JexIceLocalCandidateStop(l);
  // Teardown goes from what refers to what is referred to: the valid list and pending requests,
  // then the pairs, then the remote and local candidates. Pairs point at candidates of both kinds,
  // so freeing the candidates first would leave those pointers dangling while the pairs are
  // destroyed.
  for (JexSizeT i = 0; i < instance->componentVectorSize; ++i) {
    JexIceComponent* c = &instance->components[i];
    JexIceValidListDestroy(c->validList, instance->allocator);
    JexIcePendingRequestListDestroy(c->pendingRequests, instance->allocator);
    // Both the live list and the removed one are walked, since an entry that was unlinked but not
    // yet collected is owned by the component just the same. Each next link is read before its
    // node is destroyed.
    for (JexIceCandidatePair* lists[2] = {c->checkList, c->removedPairs};
         JexIceCandidatePair * p : lists)
      while (p != nullptr) {
        JexIceCandidatePair* next = p->next;
        JexIceCandidatePairDestroy(p, instance->allocator);
        p = next;
      }
    for (JexIceRemoteCandidate* lists[2] = {c->remoteCandidates, c->removedRemoteCandidates};
         JexIceRemoteCandidate * r : lists)
      while (r != nullptr) {
        JexIceRemoteCandidate* next = r->next;
        JexIceRemoteCandidateDestroy(r, instance->allocator);
        r = next;
      }
    // Server connections live on their bases' endpoints, freed just below.
    for (JexIceLocalCandidate* l = c->localCandidates; l != nullptr; l = l->next)
      if (l->serverConnection != nullptr && l->base != nullptr &&
          l->base->stunEndpoint != nullptr) {
        JexStunEndpointCloseConnection(l->base->stunEndpoint, l->serverConnection);
        // Cleared so that nothing can close the same connection a second time. The connection is
        // closed through the base's endpoint, so this has to come before DestroyList_, which
        // destroys the bases along with the other local candidates.
        l->serverConnection = nullptr;
      }
    DestroyList_(c->localCandidates, instance->allocator);
    DestroyList_(c->removedLocalCandidates, instance->allocator);
  }
  // The array is freed with the allocated length and not with componentCount, which may have been
  // lowered since.
  JexAllocatorDeallocateArray(instance->allocator, instance->components,
                              instance->componentVectorSize, sizeof(JexIceComponent));
  JexWeakPtrDestruct(&instance->selfReference);
  // Only the thread that took the guard above may release it, hence the same condition. The lock
  // object itself is destructed in both cases.
  if (closeGuard) JexRwLockWriteUnlock(&instance->callbackGuard);
  JexRwLockDestruct(&instance->callbackGuard);
  JexStringDestruct(&instance->remotePassword);
  JexStringDestruct(&instance->remoteUfrag);
  JexStringDestruct(&instance->localPassword);
  JexStringDestruct(&instance->localUfrag);
}

namespace {

// Stops the instance for good: its guard stays closed, its candidates'
// sockets and endpoints stopped, and its timers (its own, its candidates'
// and its pairs') gone. A stopped instance may outlive the session's timer
// manager (a name lookup still under way holds it until its answer), so
// none of its timers may be left to destruct after that.
void StopInstance_(JexIceStreamInstance* instance) {
  if (instance == nullptr) return;
  JexIceMultimediaSession* session = JexIceMultimediaSessionGet(&instance->stream->session);
  JexCriticalSectionEnter(&session->lock);
  // Test and set under the lock let exactly one caller do the work, so a second stop, such as the
  // one made by JexIceMediaStreamDestruct after an explicit stop, returns at once instead of
  // waiting for a guard that is never released.
  bool first = !instance->stopped;
  // Set before the guard is closed: a gathering or checking step that already holds the guard for
  // reading looks at this flag under the lock and starts nothing new.
  instance->stopped = true;
  JexCriticalSectionLeave(&session->lock);
  if (!first) return;
  // Waits for the callbacks now inside and is deliberately not paired with an unlock. From here on
  // each attempt to enter through JexRwLockTryReadLock fails. The session lock must not be held
  // here, because a callback that is being waited for may need it to finish.
  JexRwLockWriteLock(&instance->callbackGuard);
  JexTimerDestruct(&instance->checkingTimer);
  JexTimerDestruct(&instance->nominationTimer);
  JexTimerDestruct(&instance->completionCleanUpTimer);
  JexTimerDestruct(&instance->closeTimer);
  for (JexSizeT i = 0; i < instance->componentVectorSize; ++i) {
    JexIceComponent* component = &instance->components[i];
    for (JexIceLocalCandidate* c = component->localCandidates; c != nullptr; c = c->next)
      JexIceLocalCandidateStop(c);
    for (JexIceLocalCandidate* lists[2] = {component->localCandidates,
                                           component->removedLocalCandidates};
         JexIceLocalCandidate * l : lists)
      for (; l != nullptr; l = l->next)
        if (l->keepAliveTimerMade) {
          JexTimerDestruct(&l->keepAliveTimer);
          // The flag tells JexIceLocalCandidateDestruct that the timer is already gone. The
          // removed candidates are covered as well, since they may not be collected before the
          // instance is freed.
          l->keepAliveTimerMade = false;
        }
    for (JexIceCandidatePair* lists[2] = {component->checkList, component->removedPairs};
         JexIceCandidatePair * p : lists)
      for (; p != nullptr; p = p->next) JexTimerDestruct(&p->keepAliveTimer);
  }
}

}  // namespace

bool JexIceMediaStreamMakeInstance_(JexIceMediaStream* stream, JexSizeT componentCount,
                                    const JexIceStreamInstance* model, JexSharedPtr* handle) {
  if (!MakeInstance_(stream, componentCount, handle)) return false;
  JexIceStreamInstance* made = StreamInstanceOf_(handle);
  // Carries the packet marking over from the model. The new components have no candidates yet, so
  // the call only records the value. Sizes may differ: with a model of two components and three
  // wanted, components 1 and 2 inherit and the third stays unset.
  if (model != nullptr)
    for (JexSizeT i = 0; i < componentCount && i < model->componentVectorSize; ++i)
      if (model->components[i].dscpClassSet)
        JexIceComponentSetPrecedence(&made->components[i], model->components[i].dscpClass);
  return true;
}

bool JexIceMediaStreamPushOldInstance_(JexIceMediaStream* stream, const JexSharedPtr* instance) {
  // Takes an additional strong reference, so the caller keeps its own handle. The handle must name
  // an instance, as it is dereferenced without a test. On a failed allocation nothing has changed.
  // The entry lives until the next JexIceMediaStreamCollectGarbage, which empties the list and
  // drops the reference.
  JexIceOldInstance* node = static_cast<JexIceOldInstance*>(
      JexAllocatorAllocate(stream->allocator, sizeof(JexIceOldInstance)));
  if (node == nullptr) return false;
  JexSharedPtrConstructCopy(&node->instance, instance);
  node->next = stream->oldInstances;
  stream->oldInstances = node;
  StreamInstanceOf_(instance)->inOldList = true;
  return true;
}

JexIceStreamInstance* JexIceMediaStreamResolveInstance_(JexIceMediaStream* stream,
                                                        const JexSharedPtr* handle) {
  return Resolve_(stream, handle);
}

uint32_t JexIceComputeCandidatePriority(bool interfaceIndexFirst, int32_t typePreference,
                                        int32_t typeOffset, bool datagram, int32_t connectionMode,
                                        bool connectionModePresent, uint32_t mappingIndex,
                                        uint32_t addressIndex, uint32_t componentId) {
  // The offset may push the sum out of the seven bits that the type field has, so it is clamped to
  // 0..127: 126 + 5 becomes 127 and does not spill into the field above.
  int32_t type = typePreference + typeOffset;
  if (type > 127) type = 127;
  if (type < 0) type = 0;
  uint32_t transport = datagram ? 15 : 6;
  uint32_t direction = 7;
  // The connection mode matters for stream transports only. Datagram candidates and those without
  // a mode keep 7, the top of the three-bit field.
  if (!datagram && connectionModePresent) {
    switch (connectionMode) {
      case JEX_TRANSPORTCONNECTIONMODE_ACTIVE:
        direction = 5;
        break;
      case JEX_TRANSPORTCONNECTIONMODE_PASSIVE:
        direction = 2;
        break;
      case JEX_TRANSPORTCONNECTIONMODE_SO:
        direction = 7;
        break;
      default:
        direction = 0;
        break;
    }
  }
  // Out-of-range indexes are clamped rather than allowed to borrow from the
  // neighbouring fields.
  uint32_t mapping = 7 - (mappingIndex > 7 ? 7 : mappingIndex);
  uint32_t address = 63 - (addressIndex > 63 ? 63 : addressIndex);
  uint32_t component = 256 - (componentId > 256 ? 256 : componentId);
  // In this layout the address index sits above the type, so interface order decides first: one
  // step is 1 << 25, more than all lower fields together. With type 126, datagram, all indexes 0
  // and component 1, the result is 0x7ffbffff.
  if (interfaceIndexFirst)
    return (address << 25) + ((uint32_t)type << 18) + (transport << 14) + (direction << 11) +
           (mapping << 8) + component;
  // Here the type comes first and the rest forms a 16-bit local preference. For type 126,
  // datagram, indexes 0 and component 1 the parts are 61440 + 3584 + 448 + 63 = 65535, and the
  // result is 0x7effffff. One step of type is worth 1 << 24, so no local preference can outweigh
  // it.
  uint32_t local = (transport << 12) + (direction << 9) + (mapping << 6) + address;
  return ((uint32_t)type << 24) + (local << 8) + component;
}

JexIceMediaStream* JexIceMediaStreamConstruct(
    JexIceMediaStream* stream, JexSizeT componentCount, const JexSharedPtr* session,
    const JexVector<JexTransportAddress>* interfaces, JexIceDataArrivalCallback dataArrival,
    JexIceDataReceivedCallback dataReceived,
    JexIceSelectedConnectionClosedCallback selectedConnectionClosed, const char* name,
    void* userData, JexAllocator* allocator) {
  // A usable session is required, since its lock, credentials and timer manager are all needed to
  // make the first instance. These checks come before the memset, so a refused call leaves the
  // caller's memory as it was.
  if (stream == nullptr || session == nullptr || JexIceMultimediaSessionGet(session) == nullptr)
    return nullptr;
  if (name == nullptr) name = "";
  if (componentCount == 0) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: zero components when constructing ICE media stream",
                  name);
    return nullptr;
  }
  if (interfaces == nullptr || JexVectorIsEmpty(interfaces)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: zero interfaces when constructing ICE media stream",
                  name);
    return nullptr;
  }
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(session);
  // The caller supplies the storage, and whatever it held is overwritten without being destructed.
  // The stream must therefore not be constructed twice without a destruct in between.
  memset(stream, 0, sizeof(*stream));
  stream->allocator = allocator;
  stream->slot = (JexSizeT)-1;
  stream->dataArrivalCallback = dataArrival;
  stream->dataReceivedCallback = dataReceived;
  stream->selectedConnectionClosedCallback = selectedConnectionClosed;
  stream->userData = userData;
  stream->nextInstanceNumber = 1;
  JexSharedPtrConstructDefault(&stream->currentInstance);
  JexSharedPtrConstructDefault(&stream->activeInstance);
  // The session handle is needed to make the first instance; registering
  // below takes its own copy.
  JexSharedPtrConstructDefault(&stream->session);
  if (JexTransportAddressVectorConstructCopy(&stream->interfaceAddresses, interfaces) == nullptr)
    return nullptr;
  if (JexStringConstructCStr(&stream->name, name, allocator) == nullptr) {
    JexTransportAddressVectorDestruct(&stream->interfaceAddresses);
    return nullptr;
  }
  JexCriticalSectionEnter(&s->lock);
  JexSharedPtrAssign(&stream->session, session);
  bool ok = MakeInstance_(stream, componentCount, &stream->currentInstance);
  JexCriticalSectionLeave(&s->lock);
  // The stream is registered only when its current instance exists, because several functions
  // dereference the current instance without a test. If registering fails, the instance is dropped
  // here, outside the lock, and the remaining parts are undone below.
  if (ok && !JexIceMultimediaSessionAddStream(session, stream)) {
    JexSharedPtrDestruct(&stream->currentInstance);
    ok = false;
  }
  if (!ok) {
    JexSharedPtrDestruct(&stream->session);
    JexStringDestruct(&stream->name);
    JexTransportAddressVectorDestruct(&stream->interfaceAddresses);
    return nullptr;
  }
  return stream;
}

void JexIceMediaStreamStop(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return;
  // Handles are copied under the lock; the guards are closed outside it, as
  // a closing guard waits for callbacks that take the lock.
  JexSharedPtr current, active;
  JexCriticalSectionEnter(&session->lock);
  JexSharedPtrConstructCopy(&current, &stream->currentInstance);
  JexSharedPtrConstructCopy(&active, &stream->activeInstance);
  JexCriticalSectionLeave(&session->lock);
  // The session flags are cleared before the instances are stopped, so that the session no longer
  // counts this stream as gathering, checking or having an active check list.
  JexIceMultimediaSessionSetStreamGathering(&stream->session, stream, false);
  JexIceMultimediaSessionSetStreamChecking(&stream->session, stream, false);
  JexIceMultimediaSessionSetStreamCheckListActive(&stream->session, stream, false);
  JexIceStreamInstance* c = StreamInstanceOf_(&current);
  JexIceStreamInstance* a = StreamInstanceOf_(&active);
  StopInstance_(c);
  // Current and active often name the same instance. The local handles keep both alive until their
  // guards are closed, even if another thread replaces the stream's handles meanwhile.
  if (a != c) StopInstance_(a);
  JexSharedPtrDestruct(&active);
  JexSharedPtrDestruct(&current);
  JexIceMediaStreamCollectGarbage(stream);
}

void JexIceMediaStreamSetPathStateCallback(JexIceMediaStream* stream,
                                           JexIcePathStateCallback callback) {
  if (stream != nullptr) stream->pathStateCallback = callback;
}

void JexIceMediaStreamDestruct(JexIceMediaStream* stream) {
  JexIceMediaStreamStop(stream);
  // The stream leaves the session while its session handle and instances are still whole. Only
  // then is its state taken apart.
  JexIceMultimediaSessionRemoveStream(&stream->session, stream);
  // The stop above has collected the list once, so this frees just what was pushed since. The
  // nodes come from the stream's allocator, and dropping a handle may free its instance.
  while (stream->oldInstances != nullptr) {
    JexIceOldInstance* o = stream->oldInstances;
    stream->oldInstances = o->next;
    JexSharedPtrDestruct(&o->instance);
    JexAllocatorDeallocate(stream->allocator, o, sizeof(*o));
  }
  JexSharedPtrDestruct(&stream->activeInstance);
  JexSharedPtrDestruct(&stream->currentInstance);
  // The session handle goes after all instance handles: an instance freed above without having
  // been stopped still has timers that were made with the session's timer manager.
  JexSharedPtrDestruct(&stream->session);
  JexTransportAddressVectorDestruct(&stream->interfaceAddresses);
  JexStringDestruct(&stream->name);
}

bool JexIceMediaStreamResetInstance(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return false;
  // The old instances are stopped first and without the lock, because closing a guard may wait for
  // callbacks that need it. If making the new instance then fails, the function returns false and
  // the stream keeps its old, now stopped, current instance.
  JexIceMediaStreamStop(stream);
  JexSharedPtr fresh, previous, active;
  JexSharedPtrConstructDefault(&fresh);
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* current = StreamInstanceOf_(&stream->currentInstance);
  // The new instance gets the full allocated size, not the count in use. A stream made with two
  // components and later lowered to one therefore has two again after a reset.
  if (!MakeInstance_(stream, current->componentVectorSize, &fresh)) {
    JexCriticalSectionLeave(&session->lock);
    return false;
  }
  JexIceStreamInstance* made = StreamInstanceOf_(&fresh);
  made->componentCount = current->componentVectorSize;
  for (JexSizeT i = 0; i < current->componentVectorSize; ++i)
    if (current->components[i].dscpClassSet)
      JexIceComponentSetPrecedence(&made->components[i], current->components[i].dscpClass);
  // The released handles are dropped outside the lock: the last one frees
  // an instance, which closes its guard and destroys its timers.
  previous = stream->currentInstance;
  // The handles are moved by plain assignment, with no change of reference counts: previous now
  // owns the old instance and the stream owns the new one. That is why fresh is not destructed,
  // and why activeInstance is constructed anew below instead of being assigned, which would
  // release the reference that active now holds.
  stream->currentInstance = fresh;
  active = stream->activeInstance;
  JexSharedPtrConstructDefault(&stream->activeInstance);
  JexIceMediaStreamNotePathChange_(stream);
  JexCriticalSectionLeave(&session->lock);
  JexSharedPtrDestruct(&previous);
  JexSharedPtrDestruct(&active);
  JexIceMediaStreamCollectGarbage(stream);
  return true;
}

bool JexIceMediaStreamSetComponentCount(JexIceMediaStream* stream, const JexSharedPtr* handle,
                                        JexSizeT count) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = Resolve_(stream, handle);
  // The count can only change before checking starts. It may be lowered and raised again, but
  // never beyond the size allocated when the instance was made.
  bool ok = instance != nullptr && count >= 1 && count <= instance->componentVectorSize &&
            instance->checkingState == JEX_ICE_STATE_STARTUP;
  if (ok) instance->componentCount = count;
  JexCriticalSectionLeave(&session->lock);
  return ok;
}

bool JexIceComponentSetPrecedence(JexIceComponent* component, int32_t value) {
  // The value is stored before any socket is tried, so it survives a refusal and is there to be
  // copied to later instances.
  component->dscpClass = value;
  component->dscpClassSet = true;
  bool any = false, tried = false;
  for (JexIceLocalCandidate* c = component->localCandidates; c != nullptr; c = c->next) {
    if (c->socket == nullptr || c->socket->plugIn->setPrecedence == nullptr) continue;
    tried = true;
    if (c->socket->plugIn->setPrecedence(c->socket, value)) any = true;
  }
  // One socket that accepts is enough for success. With no socket able to take a value the answer
  // is also true, as the value is recorded; it is false only if at least one was asked and all
  // refused.
  return any || !tried;
}

bool JexIceMediaStreamSetPrecedence(JexIceMediaStream* stream, uint32_t componentId,
                                    int32_t value) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  bool ok = false;
  JexIceStreamInstance* current = StreamInstanceOf_(&stream->currentInstance);
  JexIceStreamInstance* active = StreamInstanceOf_(&stream->activeInstance);
  if (componentId >= 1 && componentId <= current->componentVectorSize)
    ok = JexIceComponentSetPrecedence(&current->components[componentId - 1], value);
  if (active != nullptr && active != current && componentId >= 1 &&
      componentId <= active->componentVectorSize)
    ok = JexIceComponentSetPrecedence(&active->components[componentId - 1], value) || ok;
  JexCriticalSectionLeave(&session->lock);
  return ok;
}

bool JexIceMediaStreamApplySocketBufferSizes_(const JexIceMediaStream* stream,
                                              JexTransportSocket* socket) {
  if (socket == nullptr || socket->plugIn == nullptr) return true;
  // Only ever enlarges: a socket that has the size already keeps its own.
  auto atLeast = [socket](uint32_t asked, JexTransportSocketGetSizeFunc get,
                          JexTransportSocketSetSizeFunc set) {
    // Success without a call covers three cases: no size was asked for (0), the plug-in can't set
    // one, or the socket reports enough already. Asking 65536 of a socket that reports 131072
    // changes nothing, while one that reports 8192 is set. If the size can't be read, setting is
    // tried anyway.
    uint32_t now = 0;
    if (asked == 0 || set == nullptr || (get != nullptr && get(socket, &now) && now >= asked))
      return true;
    return set(socket, asked);
  };
  const JexTransportSocketPlugIn* p = socket->plugIn;
  bool ok = atLeast(stream->receiveBufferSize, p->getReceiveBufferSize, p->setReceiveBufferSize);
  // The send size is applied even if the receive size was refused, since ok is tested last. The
  // result is true only when both succeeded.
  return atLeast(stream->sendBufferSize, p->getSendBufferSize, p->setSendBufferSize) && ok;
}

bool JexIceMediaStreamSetSocketBufferSizes(JexIceMediaStream* stream, uint32_t receive,
                                           uint32_t send) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  // Zero means "leave as it is", so one size can be changed alone. The sizes are kept in the
  // stream, and both are applied again to the existing sockets even if only one was given.
  if (receive != 0) stream->receiveBufferSize = receive;
  if (send != 0) stream->sendBufferSize = send;
  bool ok = true;
  JexIceStreamInstance* current = StreamInstanceOf_(&stream->currentInstance);
  JexIceStreamInstance* active = StreamInstanceOf_(&stream->activeInstance);
  // An active instance that is also the current one is replaced by null, so its sockets are not
  // handled twice. One refusal does not end the loop: the other sockets still get their sizes.
  JexIceStreamInstance* instances[2] = {current, active == current ? nullptr : active};
  for (JexIceStreamInstance* instance : instances) {
    if (instance == nullptr) continue;
    for (JexSizeT i = 0; i < instance->componentVectorSize; ++i)
      for (JexIceLocalCandidate* c = instance->components[i].localCandidates; c != nullptr;
           c = c->next)
        if (!JexIceMediaStreamApplySocketBufferSizes_(stream, c->socket)) ok = false;
  }
  JexCriticalSectionLeave(&session->lock);
  if (!ok)
    JEX_LOG_WARNING(JexIceGetLogCategory(), "%s: a socket refused the buffer sizes %u/%u",
                    JexStringGetCStr(&stream->name), (unsigned)receive, (unsigned)send);
  return ok;
}

bool JexIceMediaStreamGetSocketBufferSizes(JexIceMediaStream* stream, uint32_t componentId,
                                           uint32_t* receive, uint32_t* send) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr || componentId == 0) return false;
  JexCriticalSectionEnter(&session->lock);
  // This call enters the session lock again on the same thread, so the code depends on the lock
  // being re-entrant. Without a selected socket, the first local candidate of the current instance
  // that has one answers instead.
  JexTransportSocket* socket = JexIceMediaStreamGetSelectedSocket(stream, componentId);
  JexIceStreamInstance* current = StreamInstanceOf_(&stream->currentInstance);
  if (socket == nullptr && current != nullptr && componentId <= current->componentVectorSize)
    for (JexIceLocalCandidate* c = current->components[componentId - 1].localCandidates;
         c != nullptr && socket == nullptr; c = c->next)
      socket = c->socket;
  bool ok = socket != nullptr && socket->plugIn != nullptr;
  // Either output may be null and is then skipped. If the receive size is read but the send size
  // is not, the result is false although *receive has been written.
  if (ok && receive != nullptr)
    ok = socket->plugIn->getReceiveBufferSize != nullptr &&
         socket->plugIn->getReceiveBufferSize(socket, receive);
  if (ok && send != nullptr)
    ok = socket->plugIn->getSendBufferSize != nullptr &&
         socket->plugIn->getSendBufferSize(socket, send);
  JexCriticalSectionLeave(&session->lock);
  return ok;
}

bool JexIceMediaStreamGetInstance(JexIceMediaStream* stream, JexSharedPtr* handle) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  // The handle must be constructed and empty. One that already names an instance is refused and
  // keeps its reference.
  if (session == nullptr || handle == nullptr || !JexSharedPtrIsNull(handle)) return false;
  JexCriticalSectionEnter(&session->lock);
  JexSharedPtrAssign(handle, &stream->currentInstance);
  JexCriticalSectionLeave(&session->lock);
  return true;
}

int64_t JexIceMediaStreamGetInstanceNumber(const JexSharedPtr* handle) {
  // No lock is needed: the number is set once when the instance is made, and the caller's handle
  // keeps the instance alive. An empty handle gives -1, which no real number equals as they start
  // at 1.
  JexIceStreamInstance* instance = StreamInstanceOf_(handle);
  return instance == nullptr ? -1 : (int64_t)instance->instanceNumber;
}

JexSizeT JexIceMediaStreamGetComponentCount(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return 0;
  JexCriticalSectionEnter(&session->lock);
  JexSizeT n = StreamInstanceOf_(&stream->currentInstance)->componentCount;
  JexCriticalSectionLeave(&session->lock);
  return n;
}

int32_t JexIceMediaStreamGetGatheringState(JexIceMediaStream* stream, const JexSharedPtr* handle) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return JEX_ICE_STATE_NOINSTANCE;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = Resolve_(stream, handle);
  int32_t state = instance != nullptr ? instance->gatheringState : JEX_ICE_STATE_NOINSTANCE;
  JexCriticalSectionLeave(&session->lock);
  return state;
}

int32_t JexIceMediaStreamGetCheckingState(JexIceMediaStream* stream, const JexSharedPtr* handle) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return JEX_ICE_STATE_NOINSTANCE;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = Resolve_(stream, handle);
  int32_t state = instance != nullptr ? instance->checkingState : JEX_ICE_STATE_NOINSTANCE;
  JexCriticalSectionLeave(&session->lock);
  return state;
}

bool JexIceMediaStreamGetLocalIceState(JexIceMediaStream* stream, const JexSharedPtr* handle,
                                       JexString* ufrag, JexString* password, bool* flag) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = Resolve_(stream, handle);
  // Both strings must already be constructed, as they are assigned to. If the second assignment
  // fails the result is false although ufrag has been changed. The flag is optional and is set to
  // false whether or not an instance was found.
  bool ok = instance != nullptr && JexStringAssign(ufrag, &instance->localUfrag) != nullptr &&
            JexStringAssign(password, &instance->localPassword) != nullptr;
  if (flag != nullptr) *flag = false;
  JexCriticalSectionLeave(&session->lock);
  return ok;
}

bool JexIceMediaStreamIsRemoteIceStateSet(JexIceMediaStream* stream, const JexSharedPtr* handle) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = Resolve_(stream, handle);
  bool set = instance != nullptr && instance->remoteIceStateSet;
  JexCriticalSectionLeave(&session->lock);
  return set;
}

JexIceLocalCandidate* AddLocalCandidate(JexIceStreamInstance* instance,
                                        const JexTransportAddress* address, uint32_t componentId,
                                        bool onDefaultInterface) {
  // The id is checked against the allocated size, so a candidate may be added for a component
  // beyond the count in use. Callers hold the session lock, since the list and its counters change
  // here.
  if (componentId == 0 || componentId > instance->componentVectorSize) return nullptr;
  JexIceLocalCandidate* node = static_cast<JexIceLocalCandidate*>(
      JexAllocatorAllocate(instance->allocator, sizeof(JexIceLocalCandidate)));
  if (node == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not insert ICE host candidate into candidate list",
                  StreamName_(instance), (size_t)instance->instanceNumber);
    return nullptr;
  }
  // The zeroed node starts with no socket, endpoint, timer or request and with inProgress false,
  // so a pending address is counted as waiting. The prefix vector needs its allocator even if it
  // stays empty, because JexIceLocalCandidateDestruct destructs it in any case.
  memset(node, 0, sizeof(*node));
  node->nat64Prefixes.allocator = instance->allocator;
  if (JexTransportAddressConstructCopy(&node->address, address) == nullptr) {
    JexAllocatorDeallocate(instance->allocator, node, sizeof(*node));
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct ICE local candidate", StreamName_(instance),
                  (size_t)instance->instanceNumber);
    return nullptr;
  }
  // The candidate refers to its instance weakly; the instance owns the candidate, and a strong
  // reference back would keep both alive for ever.
  JexWeakPtrConstructCopy(&node->instance, &instance->selfReference);
  node->componentId = componentId;
  node->onDefaultInterface = onDefaultInterface;
  node->addressIndex = 0;
  JexIceComponent* c = &instance->components[componentId - 1];
  // Walking a pointer to the link handles an empty list and a filled one alike. Appending at the
  // tail keeps the candidates in the order they were added.
  JexIceLocalCandidate** tail = &c->localCandidates;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  ++c->totalCandidates;
  Count_(c, node);
  JexIceMediaStreamDumpTransportAddress(instance, &node->address);
  // The first candidate that is already valid when added becomes the default. Later ones do not
  // displace it, and a pending one is not chosen here.
  if (c->defaultLocalCandidate == nullptr && node->address.state == JEX_TRANSPORTADDRESSSTATE_VALID)
    c->defaultLocalCandidate = node;
  return node;
}

void JexIceLocalCandidateSetState(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate,
                                  int32_t state, bool inProgress) {
  JexIceComponent* c = &instance->components[candidate->componentId - 1];
  // Uncounting, changing and counting again must stay in this order and under one hold of the
  // session lock, or another thread could see counters that don't match the list. inProgress is
  // kept only for the pending state, so a finished candidate can't be left marked as in progress.
  Uncount_(c, candidate);
  candidate->address.state = state;
  candidate->inProgress = state == JEX_TRANSPORTADDRESSSTATE_PENDING && inProgress;
  Count_(c, candidate);
  JexIceMediaStreamDumpTransportAddress(instance, &candidate->address);
}

void JexIceLocalCandidateRemove(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate) {
  JexIceComponent* c = &instance->components[candidate->componentId - 1];
  for (JexIceLocalCandidate** at = &c->localCandidates; *at != nullptr; at = &(*at)->next) {
    if (*at != candidate) continue;
    *at = candidate->next;
    // The successor has been linked past the candidate already, so its next field is free to chain
    // it to the removed list. The memory stays valid until garbage is collected, which lets this
    // run under the lock without closing sockets there. A candidate not in the list is left alone.
    candidate->next = c->removedLocalCandidates;
    c->removedLocalCandidates = candidate;
    if (c->defaultLocalCandidate == candidate) c->defaultLocalCandidate = nullptr;
    JexIceLocalCandidateSetState(instance, candidate, 0, false);
    JexIceMediaStreamNotePathChange_(instance->stream);
    return;
  }
}

void JexIceLocalCandidateStop(JexIceLocalCandidate* candidate) {
  // A template's socket and endpoint are left alone both here and in JexIceLocalCandidateDestruct.
  // For others the endpoint is stopped before the socket it works on. A plug-in need not offer a
  // stop function.
  if (candidate->isTemplate) return;
  if (candidate->stunEndpoint != nullptr) JexStunEndpointStop(candidate->stunEndpoint);
  if (candidate->socket != nullptr && candidate->socket->plugIn->stop != nullptr)
    candidate->socket->plugIn->stop(candidate->socket);
  candidate->inProgress = false;
}

void JexIceLocalCandidateDestruct(JexIceLocalCandidate* candidate) {
  if (candidate->keepAliveTimerMade) {
    JexTimerDestruct(&candidate->keepAliveTimer);
    candidate->keepAliveTimerMade = false;
  }
  if (candidate->nat64Request != nullptr) {
    // Afterwards its callback is not running and will not run.
    JexHostRequestCancel(candidate->nat64Request, nullptr);
    JexHostRequestDestroy(candidate->nat64Request);
    candidate->nat64Request = nullptr;
  }
  JexHostNat64PrefixVectorDestruct(&candidate->nat64Prefixes);
  if (!candidate->isTemplate) {
    JexIceLocalCandidateStop(candidate);
    if (candidate->stunEndpoint != nullptr) {
      // The allocator is read out first, because the endpoint that names it is destructed before
      // its memory is given back. The endpoint goes before the socket for the same reason as when
      // stopping.
      JexAllocator* allocator = candidate->stunEndpoint->allocator;
      JexStunEndpointDestruct(candidate->stunEndpoint);
      JexAllocatorDeallocate(allocator, candidate->stunEndpoint, sizeof(JexStunEndpoint));
      candidate->stunEndpoint = nullptr;
    }
    if (candidate->socket != nullptr && candidate->address.plugIn != nullptr) {
      JexTime start = JexTimeGetCurrentMonotonicTime();
      (*candidate->address.plugIn)->destroySocket(candidate->address.plugIn, candidate->socket);
      // The clock difference is divided by 1e6 to give milliseconds, so 25000000 becomes 25.0.
      // Above 10 ms the message is logged as an error, otherwise at debug level.
      double ms = (double)(JexTimeGetCurrentMonotonicTime() - start) / 1e6;
      const JexString* foundation = JexTransportAddressGetHost(&candidate->address);
      char where[80];
      JexSocketAddressToString(&candidate->address.socketAddress, where, sizeof(where));
      const char* type =
          (*candidate->address.plugIn)->getAddressType != nullptr
              ? (*candidate->address.plugIn)->getAddressType(candidate->address.plugIn)
              : "";
      JEX_LOG(ms > 10.0 ? JEX_LOGLEVEL_ERROR : JEX_LOGLEVEL_DEBUG, JexIceGetLogCategory(),
              "Destruct of %s ICE host socket %s on %s took %f ms", type,
              foundation != nullptr ? JexStringGetCStr(foundation) : "[no foundation]", where, ms);
      candidate->socket = nullptr;
    }
  }
  JexWeakPtrDestruct(&candidate->instance);
  // The address goes last because its plug-in destroys the socket and its host, type and socket
  // address are used in the message above.
  JexTransportAddressDestruct(&candidate->address);
}

void JexIceMediaStreamDumpTransportAddress(JexIceStreamInstance* instance,
                                           const JexTransportAddress* address) {
  // Leaves early so that the text conversions below cost nothing when debug logging is off. The
  // optional fields are fetched as pointers that may be null, and each has a fallback in the
  // message.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexIceGetLogCategory())) return;
  char ip[64] = "";
  JexSocketAddressHostToString(&address->socketAddress, ip, sizeof(ip));
  const JexString* foundation = JexTransportAddressGetHost(address);
  const int32_t* type = JexTransportAddressGetType(address);
  const uint32_t* priority = JexTransportAddressGetPriority(address);
  bool modePresent = (address->flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0;
  const char* plugIn = address->plugIn != nullptr && (*address->plugIn)->getAddressType != nullptr
                           ? (*address->plugIn)->getAddressType(address->plugIn)
                           : "";
  JEX_LOG_DEBUG(
      JexIceGetLogCategory(),
      "%s instance %zu: %s %s Local candidate [%s]:%d type %s state %s connMode %s priority 0x%x",
      StreamName_(instance), (size_t)instance->instanceNumber, plugIn,
      foundation != nullptr ? JexStringGetCStr(foundation) : "", ip,
      (int)address->socketAddress.port,
      type != nullptr ? JexTransportAddressTypeToString(*type) : "invalid",
      JexTransportAddressStateToString(address->state),
      modePresent ? JexTransportConnectionModeToString(address->connectionMode) : "invalid",
      priority != nullptr ? *priority : 0u);
}

void JexIceComponentCollectGarbage(JexIceStreamInstance* instance, JexIceComponent* component) {
  JexIceMultimediaSession* session = instance->stream != nullptr
                                         ? JexIceMultimediaSessionGet(&instance->stream->session)
                                         : nullptr;
  // Without a stream or session there is no lock to take the lists under. They are then left for
  // JexIceStreamInstanceDestruct, which frees the removed lists too.
  if (session == nullptr) return;
  // Each list is taken under the lock and freed outside it, and the loop repeats until it is found
  // empty, as more may be removed meanwhile. Pairs are collected before local and remote
  // candidates because they point at both.
  for (;;) {
    JexCriticalSectionEnter(&session->lock);
    JexIceCandidatePair* pairs = component->removedPairs;
    component->removedPairs = nullptr;
    JexCriticalSectionLeave(&session->lock);
    if (pairs == nullptr) break;
    while (pairs != nullptr) {
      JexIceCandidatePair* next = pairs->next;
      JexIceCandidatePairDestroy(pairs, instance->allocator);
      pairs = next;
    }
  }
  for (;;) {
    JexIceLocalCandidate* list = TakeRemoved_(session, component);
    if (list == nullptr) break;
    DestroyList_(list, instance->allocator);
  }
  for (;;) {
    JexCriticalSectionEnter(&session->lock);
    JexIceRemoteCandidate* remotes = component->removedRemoteCandidates;
    component->removedRemoteCandidates = nullptr;
    JexCriticalSectionLeave(&session->lock);
    if (remotes == nullptr) break;
    while (remotes != nullptr) {
      JexIceRemoteCandidate* next = remotes->next;
      JexIceRemoteCandidateDestroy(remotes, instance->allocator);
      remotes = next;
    }
  }
}

void JexIceMediaStreamCollectGarbage(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return;
  JexCriticalSectionEnter(&session->lock);
  JexIceOldInstance* old = stream->oldInstances;
  // Taking the whole list gives this call sole ownership of the nodes, so two collections at once
  // can't free the same one. The handle copies keep the current and active instances alive while
  // they are worked on without the lock.
  stream->oldInstances = nullptr;
  JexSharedPtr current, active;
  JexSharedPtrConstructCopy(&current, &stream->currentInstance);
  JexSharedPtrConstructCopy(&active, &stream->activeInstance);
  JexCriticalSectionLeave(&session->lock);
  auto collect = [](JexIceStreamInstance* instance) {
    if (instance == nullptr) return;
    for (JexSizeT i = 0; i < instance->componentVectorSize; ++i)
      JexIceComponentCollectGarbage(instance, &instance->components[i]);
  };
  for (JexIceOldInstance* o = old; o != nullptr; o = o->next)
    collect(StreamInstanceOf_(&o->instance));
  collect(StreamInstanceOf_(&current));
  if (StreamInstanceOf_(&active) != StreamInstanceOf_(&current))
    collect(StreamInstanceOf_(&active));
  while (old != nullptr) {
    JexIceOldInstance* next = old->next;
    // The old instances are collected above, while their handles still hold them, and released
    // here. If this was the last handle the instance is freed now, with the session lock not held.
    JexSharedPtrDestruct(&old->instance);
    JexAllocatorDeallocate(stream->allocator, old, sizeof(*old));
    old = next;
  }
  JexSharedPtrDestruct(&active);
  JexSharedPtrDestruct(&current);
}

// The steps count under the session's lock, as every change of stream state
// does.
void JexIceMediaStreamGatheringStep(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return;
  JexCriticalSectionEnter(&session->lock);
  ++stream->gatheringSteps;
  JexSharedPtr current;
  JexSharedPtrConstructCopy(&current, &stream->currentInstance);
  JexIceStreamInstance* instance = StreamInstanceOf_(&current);
  bool gathering = instance != nullptr && instance->gatheringState == JEX_ICE_STATE_INPROGRESS;
  JexCriticalSectionLeave(&session->lock);
  // The guard is taken before the lock, in the order that callbacks use, and after the first lock
  // has been left. As the instance may have been stopped in between, stopped is tested again under
  // the lock before a candidate is started.
  if (gathering && JexRwLockTryReadLock(&instance->callbackGuard)) {
    JexCriticalSectionEnter(&session->lock);
    if (!instance->stopped) StartNextCandidate(stream, instance);
    JexCriticalSectionLeave(&session->lock);
    JexRwLockReadUnlock(&instance->callbackGuard);
  }
  // Reporting progress also clears the stream's gathering flag once nothing
  // waits, which lets the pacing timer stop.
  if (gathering) CheckGatherProgress(stream, instance, false);
  JexSharedPtrDestruct(&current);
}

void JexIceMediaStreamCheckingStep(JexIceMediaStream* stream) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return;
  JexCriticalSectionEnter(&session->lock);
  ++stream->checkingSteps;
  JexSharedPtr current;
  JexSharedPtrConstructCopy(&current, &stream->currentInstance);
  JexIceStreamInstance* instance = StreamInstanceOf_(&current);
  JexCriticalSectionLeave(&session->lock);
  // The instance's guard first, then the lock, as every callback into it.
  if (instance != nullptr && JexRwLockTryReadLock(&instance->callbackGuard)) {
    JexCriticalSectionEnter(&session->lock);
    // The state is read only now, under the lock and inside the guard, so a stop or a change of
    // state since the handle was copied is respected. The step is counted above even if no check
    // is started.
    if (!instance->stopped && instance->checkingState == JEX_ICE_STATE_INPROGRESS)
      StartNextCheck(stream, instance);
    JexCriticalSectionLeave(&session->lock);
    JexRwLockReadUnlock(&instance->callbackGuard);
  }
  JexSharedPtrDestruct(&current);
}

namespace {

// The selected pair of a component of the named instance, or NULL.
JexIceCandidatePair* Selected_(JexIceMediaStream* stream, uint32_t componentId,
                               const JexSharedPtr* handle) {
  JexIceStreamInstance* current = StreamInstanceOf_(&stream->currentInstance);
  // The id is first limited to the count in use of the current instance, even if the handle names
  // another one, and then to the allocated size of the instance that is read. Both tests are
  // needed because the two may differ in size.
  if (componentId == 0 || componentId > current->componentCount) return nullptr;
  JexIceStreamInstance* instance = Resolve_(stream, handle);
  if (instance == nullptr || componentId > instance->componentVectorSize) return nullptr;
  return instance->components[componentId - 1].selectedPair;
}

enum Which_ { kValidLocal, kBaseLocal, kValidRemote, kPairRemote };

bool CopySelected_(JexIceMediaStream* stream, uint32_t componentId, const JexSharedPtr* handle,
                   JexTransportAddress* out, Which_ which) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr || out == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  JexIceCandidatePair* pair = Selected_(stream, componentId, handle);
  const JexTransportAddress* source = nullptr;
  if (pair != nullptr) {
    switch (which) {
      case kValidLocal:
        // The valid pair may be missing even though a pair is selected; the lookup then fails
        // instead of falling back to the pair's own candidates.
        if (pair->validPair != nullptr) source = &pair->validPair->validLocalCandidate->address;
        break;
      case kBaseLocal:
        source = &pair->localCandidate->address;
        break;
      case kValidRemote:
        if (pair->validPair != nullptr) source = &pair->validPair->remoteCandidate->address;
        break;
      case kPairRemote:
        source = &pair->remoteCandidate->address;
        break;
    }
  }
  // The output is constructed, not assigned, so it must not hold a constructed address on entry,
  // and the caller has to destruct it after a true result. Copying under the lock means it stays
  // usable when the pair is removed later.
  bool ok = source != nullptr && JexTransportAddressConstructCopy(out, source) != nullptr;
  // Only the two local choices are retyped, and only in the copy; the candidate in the list keeps
  // its own type.
  if (ok && (which == kValidLocal || which == kBaseLocal) && out->plugIn != nullptr &&
      (*out->plugIn)->isRelayed != nullptr && (*out->plugIn)->isRelayed(out->plugIn))
    JexTransportAddressSetType(out, JEX_TRANSPORTADDRESSTYPE_RELAY);
  JexCriticalSectionLeave(&session->lock);
  return ok;
}

}  // namespace

bool JexIceMediaStreamGetSelectedLocalAddress(JexIceMediaStream* stream, uint32_t componentId,
                                              const JexSharedPtr* handle,
                                              JexTransportAddress* out) {
  return CopySelected_(stream, componentId, handle, out, kValidLocal);
}

bool JexIceMediaStreamGetSelectedLocalBaseAddress(JexIceMediaStream* stream, uint32_t componentId,
                                                  const JexSharedPtr* handle,
                                                  JexTransportAddress* out) {
  return CopySelected_(stream, componentId, handle, out, kBaseLocal);
}

bool JexIceMediaStreamGetSelectedRemoteAddress(JexIceMediaStream* stream, uint32_t componentId,
                                               const JexSharedPtr* handle,
                                               JexTransportAddress* out) {
  return CopySelected_(stream, componentId, handle, out, kValidRemote);
}

bool JexIceMediaStreamGetSelectedRemoteCandidateAddress(JexIceMediaStream* stream,
                                                        uint32_t componentId,
                                                        const JexSharedPtr* handle,
                                                        JexTransportAddress* out) {
  return CopySelected_(stream, componentId, handle, out, kPairRemote);
}

JexTime JexIceMediaStreamGetSelectedRoundTrip(JexIceMediaStream* stream, uint32_t componentId) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return INT64_MAX;
  JexCriticalSectionEnter(&session->lock);
  const JexIceCandidatePair* pair = ActiveSelectedPair_(stream, componentId);
  // No selected pair is reported as the largest value, so a caller looking for the smallest round
  // trip passes over it without a special test.
  JexTime rtt = pair != nullptr ? pair->roundTrip : INT64_MAX;
  JexCriticalSectionLeave(&session->lock);
  return rtt;
}

JexTransportSocket* JexIceMediaStreamGetSelectedSocket(JexIceMediaStream* stream,
                                                       uint32_t componentId) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return nullptr;
  JexCriticalSectionEnter(&session->lock);
  JexTransportSocket* socket = nullptr;
  JexIceCandidatePair* pair = ActiveSelectedPair_(stream, componentId);
  if (pair != nullptr) {
    JexIceLocalCandidate* local = pair->localCandidate;
    // A candidate without a socket of its own uses that of its base. The socket is returned
    // without a reference and after the lock is left, so the caller must make sure that its
    // candidate is not freed while it uses it.
    socket = local->socket != nullptr ? local->socket
             : local->base != nullptr ? local->base->socket
                                      : nullptr;
  }
  JexCriticalSectionLeave(&session->lock);
  return socket;
}

JexTransportConnection JexIceMediaStreamGetSelectedConnection(JexIceMediaStream* stream,
                                                              uint32_t componentId) {
  JexIceMultimediaSession* session = StreamSession_(stream);
  if (session == nullptr) return nullptr;
  JexCriticalSectionEnter(&session->lock);
  JexTransportConnection connection = nullptr;
  JexIceCandidatePair* pair = ActiveSelectedPair_(stream, componentId);
  // A selected pair need not have a connection, and null is returned then, just as without a pair.
  // Only the active instance is looked at, with no fallback to the current one.
  if (pair != nullptr && pair->connection != nullptr) connection = pair->connection->connection;
  JexCriticalSectionLeave(&session->lock);
  return connection;
}
