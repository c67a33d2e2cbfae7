// ICE remote candidates, candidate pairs, the check list and the valid list.
#include "jex/ice/jexicecandidatepair.h"

#include <stdio.h>
#include <string.h>

#include "jex/ice/jexice.h"
#include "jex/ice/jexicechecks.h"
#include "jex/ice/jexicemediastream_impl.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexlog.h"

namespace {

const char* Name_(const JexIceMediaStream* stream) { return JexStringGetCStr(&stream->name); }

// The callers in this file that go on to use the session check this for null first, so a stream
// whose session cannot be reached gets a null or false result, or no action.
JexIceMultimediaSession* SessionOf_(JexIceMediaStream* stream) {
  return JexIceMultimediaSessionGet(&stream->session);
}

JexIceStreamInstance* InstanceOf_(const JexSharedPtr* handle) {
  return handle == nullptr ? nullptr : static_cast<JexIceStreamInstance*>(JexSharedPtrGet(handle));
}

// The foundation of a candidate is kept in the host field of its transport address, which is also
// where AddRemotePeerReflexiveCandidate writes it. The returned text belongs to the address and
// goes away with it. Null means the address carries no foundation, so callers test for it before
// any strcmp.
const char* Foundation_(const JexTransportAddress* a) {
  const JexString* f = JexTransportAddressGetHost(a);
  return f != nullptr ? JexStringGetCStr(f) : nullptr;
}

// A missing priority counts as 0, so it sorts below any real one. Code that must tell "absent"
// from "zero" calls JexTransportAddressGetPriority itself, as JexIceMediaStreamSetRemoteAddresses
// does.
uint32_t Priority_(const JexTransportAddress* a) {
  const uint32_t* p = JexTransportAddressGetPriority(a);
  return p != nullptr ? *p : 0;
}

const char* TypeName_(const JexTransportAddress* a) {
  return a->plugIn != nullptr && (*a->plugIn)->getAddressType != nullptr
             ? (*a->plugIn)->getAddressType(a->plugIn)
             : "";
}

// Two different plug-in objects still match when they report the same type name. Plug-ins without
// getAddressType both yield "" and so match each other, but an address without a plug-in matches
// only another one without.
bool SameAddressType_(const JexTransportAddress* a, const JexTransportAddress* b) {
  if (a->plugIn == b->plugIn) return true;
  if (a->plugIn == nullptr || b->plugIn == nullptr) return false;
  return strcmp(TypeName_(a), TypeName_(b)) == 0;
}

bool IsLoopback_(const JexSocketAddress* a) { return JexSocketAddressIsLoopback(a); }

// Decides whether newly signaled remote parameters are a repeat of what the instance already
// holds. Without ICE the credentials may be null, so the early return also keeps them away from
// strcmp, and the lite flag is then ignored. An instance whose remote state was not set yet
// matches nothing.
bool SameRemoteState_(const JexIceStreamInstance* i, bool usesIce, bool lite, const char* ufrag,
                      const char* password) {
  if (!i->remoteIceStateSet || i->remoteUsesIce != usesIce) return false;
  if (!usesIce) return true;
  return i->remoteLite == lite && strcmp(JexStringGetCStr(&i->remoteUfrag), ufrag) == 0 &&
         strcmp(JexStringGetCStr(&i->remotePassword), password) == 0;
}

// Maps a state to the component counter that ChangeCheckState keeps for it. Invalid, pending and
// failed pairs have no counter and yield null, so moving into or out of those states changes just
// the other side's count.
uint64_t* CounterOf_(JexIceComponent* c, JexIcePairState state) {
  switch (state) {
    case JEX_ICEPAIRSTATE_FROZEN:
      return &c->frozenCount;
    case JEX_ICEPAIRSTATE_WAITING:
      return &c->waitingCount;
    case JEX_ICEPAIRSTATE_INPROGRESS:
      return &c->inProgressCount;
    case JEX_ICEPAIRSTATE_CONFIRMED:
      return &c->confirmedCount;
    case JEX_ICEPAIRSTATE_SELECTING:
      return &c->selectingCount;
    case JEX_ICEPAIRSTATE_SELECTED:
      return &c->selectedCount;
    default:
      return nullptr;
  }
}

// These three states share succeededCount. A pair going from confirmed to selecting to selected is
// taken out and put back at each step, which leaves that total unchanged.
bool Succeeded_(JexIcePairState s) {
  return s == JEX_ICEPAIRSTATE_CONFIRMED || s == JEX_ICEPAIRSTATE_SELECTING ||
         s == JEX_ICEPAIRSTATE_SELECTED;
}

// Pairs whose removal loses nothing that a running check or the selection
// still needs.
bool Prunable_(JexIcePairState s) {
  return s == JEX_ICEPAIRSTATE_FROZEN || s == JEX_ICEPAIRSTATE_WAITING ||
         s == JEX_ICEPAIRSTATE_PENDING || s == JEX_ICEPAIRSTATE_FAILED;
}

// Component ids start at 1 while the vector starts at 0, so id 1 is components[0]. Id 0 and ids
// beyond the vector give null instead of a stray element.
JexIceComponent* ComponentOf_(JexIceStreamInstance* instance, uint64_t componentId) {
  if (componentId == 0 || componentId > instance->componentVectorSize) return nullptr;
  return &instance->components[componentId - 1];
}

// Moves a pair out of the check list into the removed list (state 0).
void RemovePair_(JexIceComponent* c, JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  // Walking the links rather than the pairs lets the head be unlinked like any other entry. A pair
  // that is not on this list is left alone, with no count changed.
  for (JexIceCandidatePair** at = &c->checkList; *at != nullptr; at = &(*at)->next) {
    if (*at != pair) continue;
    *at = pair->next;
    // Going through ChangeCheckState takes the pair out of its state counter. The pair is not
    // freed here: it moves to removedPairs, so a pointer to it held elsewhere does not dangle at
    // this point.
    ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_INVALID);
    pair->next = c->removedPairs;
    c->removedPairs = pair;
    --c->checkListSize;
    return;
  }
}

// Adds a zeroed remote candidate at the tail of the component's list, holding its own copy of the
// address, so the caller keeps and must still destroy its own. Null means that allocating or
// copying failed, and then the list is unchanged. The search for an equal address is the caller's
// job.
JexIceRemoteCandidate* AppendRemote_(JexIceStreamInstance* instance, JexIceComponent* c,
                                     uint64_t componentId, const JexTransportAddress* address,
                                     bool learned) {
  JexIceRemoteCandidate* r = static_cast<JexIceRemoteCandidate*>(
      JexAllocatorAllocate(instance->allocator, sizeof(JexIceRemoteCandidate)));
  if (r == nullptr) return nullptr;
  memset(r, 0, sizeof(*r));
  if (JexTransportAddressConstructCopy(&r->address, address) == nullptr) {
    JexAllocatorDeallocate(instance->allocator, r, sizeof(*r));
    return nullptr;
  }
  r->componentId = componentId;
  r->learnedFromCheck = learned;
  // A weak reference, because the instance owns the candidate through its component lists. A
  // strong one would make a cycle that keeps both alive.
  JexWeakPtrConstructCopy(&r->instance, &instance->selfReference);
  JexIceRemoteCandidate** tail = &c->remoteCandidates;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = r;
  // The first candidate flagged as default wins; later flagged ones join the list without
  // replacing it.
  if ((address->flags & JEX_TRANSPORTADDRESS_DEFAULT) != 0 && c->defaultRemoteCandidate == nullptr)
    c->defaultRemoteCandidate = r;
  return r;
}

// Pairs two candidates and reports true when there was nothing to do or when the bounded list
// turned the pair away.
bool PairFor_(JexIceMediaStream* stream, JexIceStreamInstance* instance,
              JexIceLocalCandidate* local, JexIceRemoteCandidate* remote) {
  const JexSocketAddress* l = &local->address.socketAddress;
  const JexSocketAddress* r = &remote->address.socketAddress;
  if (l->family != r->family) return true;  // NAT64 pairs arrive with NAT64 prefixes
  // A pair dropped by the bounded list is no failure.
  JexIceComponent* c = ComponentOf_(instance, local->componentId);
  // AddCheck returns null both for a pair it turned away and for a real failure. It raises
  // prunedCount when the list was full, so a null result with an unchanged count means failure.
  uint64_t pruned = c->prunedCount;
  return AddCheck(stream, instance, local, remote, false, nullptr) != nullptr ||
         c->prunedCount != pruned;
}

// Compares candidate objects, not their addresses. That works because an updated remote candidate
// is changed in place and keeps its identity.
JexIceCandidatePair* FindPair_(JexIceComponent* c, const JexIceLocalCandidate* local,
                               const JexIceRemoteCandidate* remote) {
  for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next)
    if (p->localCandidate == local && p->remoteCandidate == remote) return p;
  return nullptr;
}

// Server- and peer-reflexive candidates are seen from outside; checks for them leave from their
// base, the host candidate. Pairing them as well would repeat the same check, so both pairing
// paths skip them.
bool IsDerived_(const JexIceLocalCandidate* local) {
  const int32_t* type = JexTransportAddressGetType(&local->address);
  return type != nullptr &&
         (*type == JEX_TRANSPORTADDRESSTYPE_SRFLX || *type == JEX_TRANSPORTADDRESSTYPE_PRFLX);
}

// Pairs a remote candidate that arrived while checking with the component's
// local candidates.
bool PairNewRemote_(JexIceMediaStream* stream, JexIceStreamInstance* instance, JexIceComponent* c,
                    JexIceRemoteCandidate* remote, bool wasLearned) {
  for (JexIceLocalCandidate* local = c->localCandidates; local != nullptr; local = local->next) {
    if (local->address.state != JEX_TRANSPORTADDRESSSTATE_VALID || IsDerived_(local) ||
        !SameAddressType_(&local->address, &remote->address))
      continue;
    // A candidate learned from a check may already have pairs, which must not be added twice since
    // AddCheck does not look for duplicates. A candidate that was just appended cannot have any,
    // so the search is skipped for it.
    JexIceCandidatePair* existing = wasLearned ? FindPair_(c, local, remote) : nullptr;
    if (existing != nullptr) {
      // The signaled address has replaced the learned one by now and brings its own priority, so
      // the pair's old value is out of date. The pair keeps its state and any running check.
      existing->priority = JexIceCandidatePairComputePriority(local, remote, instance);
      continue;
    }
    if (!PairFor_(stream, instance, local, remote)) return false;
  }
  return true;
}

}  // namespace

// Folds one measurement into the pair's smoothed round-trip time. INT64_MAX marks "none yet", and
// negative samples are dropped. A first or lower sample is taken as it is, so the estimate falls
// at once but rises slowly.
void JexIceCandidatePairAddRoundTrip(JexIceCandidatePair* pair, JexTime sample) {
  if (sample < 0) return;
  JexTime rtt = pair->roundTrip;
  if (rtt == INT64_MAX || sample <= rtt) {
    pair->roundTrip = sample;
    return;
  }
  // An answer to a retransmission counts the time before it too.
  if (sample > 2 * rtt) sample = 2 * rtt;
  // A higher sample moves the estimate by an eighth of the difference. With 80 stored and a sample
  // of 400, the sample is first cut to 160 and the result is 80 + 80 / 8 = 90.
  pair->roundTrip = rtt + (sample - rtt) / 8;
}

// Returns constant text for log lines. "invalid state" is what a pair has on the removed list and
// between its allocation and its first ChangeCheckState call.
const char* JexIcePairStateGetName(JexIcePairState state) {
  switch (state) {
    case JEX_ICEPAIRSTATE_INVALID:
      return "invalid state";
    case JEX_ICEPAIRSTATE_FROZEN:
      return "frozen";
    case JEX_ICEPAIRSTATE_WAITING:
      return "waiting";
    case JEX_ICEPAIRSTATE_PENDING:
      return "pending";
    case JEX_ICEPAIRSTATE_INPROGRESS:
      return "in progress";
    case JEX_ICEPAIRSTATE_CONFIRMED:
      return "confirmed";
    case JEX_ICEPAIRSTATE_FAILED:
      return "failed";
    case JEX_ICEPAIRSTATE_SELECTING:
      return "selecting";
    case JEX_ICEPAIRSTATE_SELECTED:
      return "selected";
    default:
      return "?";
  }
}

// Computes the ICE pair priority, which both agents must arrive at independently. A null remote
// counts as priority 0, which leaves 2 * hi plus the tie bit.
uint64_t JexIceCandidatePairComputePriority(const JexIceLocalCandidate* local,
                                            const JexIceRemoteCandidate* remote,
                                            const JexIceStreamInstance* instance) {
  uint64_t l = Priority_(&local->address);
  uint64_t r = remote != nullptr ? Priority_(&remote->address) : 0;
  // g is the controlling agent's candidate priority and d the controlled agent's, whichever side
  // this is. The peer has local and remote swapped but also the opposite role, so it gets the same
  // g and d.
  uint64_t g = instance->controlling ? l : r;
  uint64_t d = instance->controlling ? r : l;
  uint64_t lo = g < d ? g : d;
  uint64_t hi = g < d ? d : g;
  // The smaller priority dominates, then the larger one, and the last bit separates mirrored
  // pairs. With g = 5 and d = 3 this gives 3 * 2^32 + 10 + 1 = 12884901899; with g = 3 and d = 5
  // it gives one less.
  return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

// Pair priorities depend on instance->controlling, so stored values go stale when the role changes
// and this brings them up to date. The lists are not reordered: both stay in the order in which
// entries were appended. Pairs on the removed list are not touched.
void JexIceRecomputePairPriorities(JexIceStreamInstance* instance) {
  for (JexSizeT i = 0; i < instance->componentVectorSize; ++i) {
    JexIceComponent* c = &instance->components[i];
    for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next)
      p->priority =
          JexIceCandidatePairComputePriority(p->localCandidate, p->remoteCandidate, instance);
    for (JexIceValidPair* v = c->validList; v != nullptr; v = v->next)
      v->priority =
          JexIceCandidatePairComputePriority(v->validLocalCandidate, v->remoteCandidate, instance);
  }
}

// Moves a pair to a new state while keeping the component's per-state counters, succeededCount and
// selectedPair in step. Writing pair->state directly would leave those wrong. Setting the state a
// pair already has does nothing, so no count changes twice.
void ChangeCheckState(JexIceCandidatePair* pair, JexIceStreamInstance* instance,
                      JexIcePairState state) {
  if (pair->state == state) return;
  JexIceComponent* c = ComponentOf_(instance, pair->localCandidate->componentId);
  // The old state is taken out of the counts before pair->state is overwritten below, since that
  // field is the only record of which counter the pair is in.
  if (uint64_t* old = CounterOf_(c, pair->state)) --*old;
  if (Succeeded_(pair->state)) --c->succeededCount;
  if (pair->state == JEX_ICEPAIRSTATE_SELECTED) {
    // selectedPair is cleared only if it still points at this pair. If another pair was selected
    // in the meantime, that newer choice must survive the old one being stepped down.
    if (c->selectedPair == pair) {
      c->selectedPair = nullptr;
      JexIceMediaStreamNotePathChange_(instance->stream);
    }
    const char* rf = pair->remoteCandidate != nullptr ? Foundation_(&pair->remoteCandidate->address)
                                                      : nullptr;
    const char* lf = Foundation_(&pair->localCandidate->address);
    JEX_LOG_DEBUG(
        JexIceGetLogCategory(),
        "%s instance %zu: changing state of selected pair %p (%s/%s) of component %lu to %s",
        Name_(instance->stream), (size_t)instance->instanceNumber, (void*)pair,
        lf != nullptr ? lf : "", rf != nullptr ? rf : "-",
        (unsigned long)pair->localCandidate->componentId, JexIcePairStateGetName(state));
  }
  pair->state = state;
  if (uint64_t* now = CounterOf_(c, state)) ++*now;
  if (Succeeded_(state)) ++c->succeededCount;
  if (state == JEX_ICEPAIRSTATE_SELECTED) {
    // The previously selected pair is not demoted here. It keeps its selected state and its place
    // in selectedCount until its own ChangeCheckState call.
    c->selectedPair = pair;
    JexIceMediaStreamNotePathChange_(instance->stream);
  }
}

// Creates a pair, appends it to the check list of the local candidate's component and gives it its
// first state. Null means it was not added, either because the full list had no room for it or
// because of an error. It does not check whether the two candidates are already paired, so callers
// avoid duplicates. triggered selects different rules for the first state.
JexIceCandidatePair* AddCheck(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                              JexIceLocalCandidate* local, JexIceRemoteCandidate* remote,
                              bool triggered, const JexHostNat64Prefix* nat64Prefix) {
  JexIceComponent* c = ComponentOf_(instance, local->componentId);
  JexIceMultimediaSession* session = SessionOf_(stream);
  if (c == nullptr || session == nullptr) return nullptr;
  uint64_t priority = JexIceCandidatePairComputePriority(local, remote, instance);
  // A full list makes room by dropping its lowest-priority prunable pair,
  // unless the new pair would be that one.
  if (c->checkListSize >= JEX_ICE_MAX_CHECK_LIST_SIZE) {
    // The list is not sorted, so the whole of it is searched. Among equal priorities the earliest
    // pair found is the one that goes.
    JexIceCandidatePair* lowest = nullptr;
    for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next)
      if (Prunable_(p->state) && (lowest == nullptr || p->priority < lowest->priority)) lowest = p;
    // Counted before the decision, whether the new pair or an old one loses. PairFor_ and
    // AddChecksForLocalCandidate compare this count to tell a full list from a failure.
    ++c->prunedCount;
    // On a tie the existing pair stays: if the lowest prunable priority is 50, a new pair with 50
    // is refused and one with 51 replaces it. When each pair is running a check or has succeeded,
    // nothing is prunable and the new pair is refused whatever its priority.
    if (lowest == nullptr || lowest->priority >= priority) {
      JEX_LOG_DEBUG(JexIceGetLogCategory(),
                    "%s instance %zu: check list of component %lu full: new pair not added",
                    Name_(stream), (size_t)instance->instanceNumber,
                    (unsigned long)local->componentId);
      return nullptr;
    }
    JEX_LOG_DEBUG(JexIceGetLogCategory(),
                  "%s instance %zu: check list of component %lu full: dropping pair %p",
                  Name_(stream), (size_t)instance->instanceNumber,
                  (unsigned long)local->componentId, (void*)lowest);
    RemovePair_(c, instance, lowest);
  }
  JexIceCandidatePair* pair = static_cast<JexIceCandidatePair*>(
      JexAllocatorAllocate(instance->allocator, sizeof(JexIceCandidatePair)));
  if (pair == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not insert ICE candidate pair into check list",
                  Name_(stream), (size_t)instance->instanceNumber);
    return nullptr;
  }
  memset(pair, 0, sizeof(*pair));
  // The lock comes first because it is the one member whose construction is checked for failure
  // here. At this point giving up takes no more than releasing the memory.
  if (JexRwLockConstruct(&pair->guard, instance->allocator) == nullptr) {
    JexAllocatorDeallocate(instance->allocator, pair, sizeof(*pair));
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s instance %zu: could not construct ICE candidate pair",
                  Name_(stream), (size_t)instance->instanceNumber);
    return nullptr;
  }
  // The timer gets the raw pair as its argument, so the pair must stay at this address until
  // JexIceCandidatePairDestroy has destroyed the timer.
  JexTimerConstruct(&pair->keepAliveTimer, &JexIcePairKeepaliveTimerExpiry, pair,
                    session->timerManager);
  JexSharedPtrConstructDefault(&pair->requestRecord.request);
  pair->requestRecord.owner = pair;
  pair->priority = priority;
  pair->checkTime = INT64_MAX;
  // INT64_MAX is the "no sample yet" mark that JexIceCandidatePairAddRoundTrip looks for. Leaving
  // the 0 from memset would pass for a measured time of zero.
  pair->roundTrip = INT64_MAX;
  pair->localCandidate = local;
  pair->remoteCandidate = remote;
  if (nat64Prefix != nullptr) {
    pair->nat64Prefix = *nat64Prefix;
  } else {
    pair->nat64Prefix.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
  }
  JexIceCandidatePair** tail = &c->checkList;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = pair;
  // RemovePair_ lowers checkListSize again but not pairCount, so the bound applies to pairs now
  // listed while pairCount still includes dropped ones.
  ++c->checkListSize;
  ++c->pairCount;

  char lip[64] = "", rip[64] = "";
  JexSocketAddressHostToString(&local->address.socketAddress, lip, sizeof(lip));
  JexSocketAddressHostToString(&remote->address.socketAddress, rip, sizeof(rip));
  const char* lf = Foundation_(&local->address);
  const char* rf = Foundation_(&remote->address);
  JEX_LOG_DEBUG(
      JexIceGetLogCategory(),
      "%s instance %zu: Construct pair for candidates local: %s %s [%s]:%d remote: %s %s [%s]:%d",
      Name_(stream), (size_t)instance->instanceNumber, TypeName_(&local->address),
      lf != nullptr ? lf : "", lip, (int)local->address.socketAddress.port,
      TypeName_(&remote->address), rf != nullptr ? rf : "", rip,
      (int)remote->address.socketAddress.port);

  // The pair still has the zero state from memset, which no counter covers. The choice below
  // therefore goes through ChangeCheckState at the end, which counts the pair for the first time.
  JexIcePairState initial;
  // A triggered pair skips the foundation rules. Once checking is complete or the component has a
  // selected pair it starts as failed, so it is recorded but not queued. If the remote address is
  // still pending, the pair is pending too.
  if (triggered) {
    if (instance->checkingState == JEX_ICE_STATE_COMPLETE || c->selectedPair != nullptr)
      initial = JEX_ICEPAIRSTATE_FAILED;
    else if (remote->address.state == JEX_TRANSPORTADDRESSSTATE_PENDING)
      initial = JEX_ICEPAIRSTATE_PENDING;
    else
      initial = JEX_ICEPAIRSTATE_WAITING;
  } else if (rf == nullptr || lf == nullptr) {
    initial = JEX_ICEPAIRSTATE_FROZEN;
  } else if (!JexIceMultimediaSessionIsFirstStreamForFoundations(&stream->session, stream, lf,
                                                                 rf)) {
    initial = JEX_ICEPAIRSTATE_FROZEN;
  } else if (rf[0] == '!') {
    initial = JEX_ICEPAIRSTATE_WAITING;
  } else {
    initial = JEX_ICEPAIRSTATE_WAITING;
    // Looks for the same two foundations in the lower-numbered components. If component 1 already
    // has a pair with local "1" and remote "2", a new pair with these foundations in component 2
    // starts frozen. The break ends just the inner loop; the test on initial ends the outer one.
    for (uint64_t k = 1; k < local->componentId && initial == JEX_ICEPAIRSTATE_WAITING; ++k)
      for (JexIceCandidatePair* p = instance->components[k - 1].checkList; p != nullptr;
           p = p->next) {
        const char* plf = Foundation_(&p->localCandidate->address);
        const char* prf = Foundation_(&p->remoteCandidate->address);
        if (plf != nullptr && prf != nullptr && strcmp(plf, lf) == 0 && strcmp(prf, rf) == 0) {
          initial = JEX_ICEPAIRSTATE_FROZEN;
          break;
        }
      }
  }
  ChangeCheckState(pair, instance, initial);
  return pair;
}

// Pairs one local candidate with the signaled remote candidates of its component. A candidate that
// cannot start checks returns true, as that is no error; false means an unknown component or a
// pair that could not be created. With nat64Only set, the direct pairs are left out, so pairs for
// NAT64 prefixes can be added without duplicating direct ones.
bool AddChecksForLocalCandidate(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                                JexIceLocalCandidate* local, bool nat64Only) {
  if (local->address.state != JEX_TRANSPORTADDRESSSTATE_VALID || IsDerived_(local)) return true;
  bool localModePresent = (local->address.flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0;
  // A passive TCP candidate waits for the peer to connect, so no check starts from it.
  if (localModePresent && local->address.connectionMode == JEX_TRANSPORTCONNECTIONMODE_PASSIVE)
    return true;
  JexIceComponent* c = ComponentOf_(instance, local->componentId);
  if (c == nullptr) return false;
  for (JexIceRemoteCandidate* remote = c->remoteCandidates; remote != nullptr;
       remote = remote->next) {
    // A candidate learned from a check is skipped until signaling names the same address.
    // JexIceMediaStreamSetRemoteAddresses then clears the flag and pairs it.
    if (!SameAddressType_(&local->address, &remote->address) || remote->learnedFromCheck) continue;
    // A loopback address reaches nothing but its own host, so loopback pairs with loopback and
    // other addresses with each other.
    if (IsLoopback_(&local->address.socketAddress) != IsLoopback_(&remote->address.socketAddress))
      continue;
    bool remoteModePresent = (remote->address.flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0;
    // The connection mode marks a connection-oriented candidate. If one side has it and the other
    // does not, they cannot talk to each other.
    if (localModePresent != remoteModePresent) continue;
    if (localModePresent) {
      int32_t lm = local->address.connectionMode, rm = remote->address.connectionMode;
      // An active end needs a passive one to connect to, and simultaneous-open ends need each
      // other. Two active ends would both connect with nobody listening.
      bool match =
          (lm == JEX_TRANSPORTCONNECTIONMODE_ACTIVE && rm == JEX_TRANSPORTCONNECTIONMODE_PASSIVE) ||
          (lm == JEX_TRANSPORTCONNECTIONMODE_SO && rm == JEX_TRANSPORTCONNECTIONMODE_SO);
      if (!match) continue;
    }
    if (!nat64Only && local->address.socketAddress.family == remote->address.socketAddress.family) {
      uint64_t pruned = c->prunedCount;
      if (AddCheck(stream, instance, local, remote, false, nullptr) == nullptr &&
          c->prunedCount == pruned)
        return false;
    }
    // An IPv6 host candidate reaches an IPv4 remote candidate through each
    // of its NAT64 prefixes.
    if (local->address.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV6 &&
        remote->address.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV4 &&
        local->base == nullptr && !local->relayed)
      for (const JexHostNat64Prefix* prefix = local->nat64Prefixes.begin;
           prefix != nullptr && prefix != local->nat64Prefixes.end; ++prefix) {
        uint64_t pruned = c->prunedCount;
        if (AddCheck(stream, instance, local, remote, false, prefix) == nullptr &&
            c->prunedCount == pruned)
          return false;
      }
  }
  return true;
}

// Turns the source address of a peer's check into a remote candidate that signaling has not named.
// The result is marked as learned and belongs to the component's list. The caller's address is
// copied, not changed. No lock is taken here, although the session's counter and the list are both
// changed.
JexIceRemoteCandidate* AddRemotePeerReflexiveCandidate(JexIceMediaStream* stream,
                                                       JexIceStreamInstance* instance,
                                                       uint64_t componentId,
                                                       const JexTransportAddress* source) {
  JexIceMultimediaSession* session = SessionOf_(stream);
  JexIceComponent* c = ComponentOf_(instance, componentId);
  if (session == nullptr || c == nullptr) return nullptr;
  char foundation[32];
  // Counter 7 gives "*P7". The '*' is not allowed in a signaled ICE foundation, so the made-up
  // name cannot clash with a real one, and Consistent_ recognizes it by that character. The cast
  // limits the number to ten digits, which fits the buffer.
  snprintf(foundation, sizeof(foundation), "*P%lu",
           (unsigned long)(uint32_t)session->remotePeerReflexiveCounter);
  // Raised before anything can fail, so an unsuccessful call uses up its number and the next
  // candidate still gets a different foundation.
  ++session->remotePeerReflexiveCounter;
  JexTransportAddress address;
  if (JexTransportAddressConstructCopy(&address, source) == nullptr) {
    JEX_LOG_ERROR(
        JexIceGetLogCategory(),
        "%s instance %zu: could not construct transport address for ICE remote peer-reflexive candidate",
        Name_(stream), (size_t)instance->instanceNumber);
    return nullptr;
  }
  if (!JexTransportAddressSetHostCStr(&address, foundation)) {
    JexTransportAddressDestruct(&address);
    JEX_LOG_ERROR(
        JexIceGetLogCategory(),
        "%s instance %zu: could not set foundation for ICE remote peer-reflexive candidate",
        Name_(stream), (size_t)instance->instanceNumber);
    return nullptr;
  }
  JexTransportAddressSetType(&address, JEX_TRANSPORTADDRESSTYPE_PRFLX);
  // The related address and priority of the copied source do not describe this new candidate, so
  // their flags are cleared before AppendRemote_ copies it.
  address.flags &= ~(JEX_TRANSPORTADDRESS_RELATED | JEX_TRANSPORTADDRESS_PRIORITY);
  JexIceRemoteCandidate* r = AppendRemote_(instance, c, componentId, &address, true);
  JexTransportAddressDestruct(&address);
  if (r == nullptr)
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct ICE remote peer-reflexive candidate",
                  Name_(stream), (size_t)instance->instanceNumber);
  return r;
}

// Records a pair of addresses that a check proved to work. validLocal can differ from the local
// candidate of the checked pair, so the priority is computed anew from the valid one.
// pair->validPair is not set here; until it is, ReadSelection_ treats the pair as having no
// selection.
JexIceValidPair* AddValid(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                          JexIceLocalCandidate* validLocal, JexIceRemoteCandidate* remote,
                          JexIceCandidatePair* pair) {
  JexIceComponent* c = ComponentOf_(instance, validLocal->componentId);
  JexIceValidPair* v = static_cast<JexIceValidPair*>(
      JexAllocatorAllocate(instance->allocator, sizeof(JexIceValidPair)));
  // The memory is requested before the component is checked, so an unknown component has to give
  // it back.
  if (c == nullptr || v == nullptr) {
    if (v != nullptr) JexAllocatorDeallocate(instance->allocator, v, sizeof(*v));
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not insert ICE valid pair into valid list", Name_(stream),
                  (size_t)instance->instanceNumber);
    return nullptr;
  }
  v->next = nullptr;
  v->priority = JexIceCandidatePairComputePriority(validLocal, remote, instance);
  v->pair = pair;
  v->validLocalCandidate = validLocal;
  v->remoteCandidate = remote;
  JexIceValidPair** tail = &c->validList;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = v;
  ++c->validCount;
  return v;
}

// Moves the frozen pairs with these two foundations to waiting, in the current instance and only
// while it is checking. Missing foundations do nothing.
void UnfreezeChecksForFoundations(JexIceMediaStream* stream, const char* localFoundation,
                                  const char* remoteFoundation) {
  JexIceMultimediaSession* session = SessionOf_(stream);
  if (session == nullptr || localFoundation == nullptr || remoteFoundation == nullptr) return;
  // JexIceMultimediaSessionUnfreezeFoundations already holds this lock when it calls here, so the
  // critical section must allow the same thread to enter it again.
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = InstanceOf_(&stream->currentInstance);
  bool any = false;
  if (instance != nullptr && instance->checkingState == JEX_ICE_STATE_INPROGRESS &&
      remoteFoundation[0] != '!') {
    for (JexSizeT i = 0; i < instance->componentVectorSize; ++i) {
      JexIceComponent* c = &instance->components[i];
      for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next) {
        const char* lf = Foundation_(&p->localCandidate->address);
        const char* rf = Foundation_(&p->remoteCandidate->address);
        if (p->state == JEX_ICEPAIRSTATE_FROZEN && lf != nullptr && rf != nullptr &&
            strcmp(lf, localFoundation) == 0 && strcmp(rf, remoteFoundation) == 0)
          ChangeCheckState(p, instance, JEX_ICEPAIRSTATE_WAITING);
      }
      // Looks at what is left in the component, not at whether something was just unfrozen. A
      // component that has frozen or waiting pairs is enough to turn checking on for the stream.
      if (c->frozenCount != 0 || c->waitingCount != 0) any = true;
    }
  }
  JexCriticalSectionLeave(&session->lock);
  if (any) JexIceMultimediaSessionSetStreamChecking(&stream->session, stream, true);
}

// Answers from the current instance's check lists. Pairs count in whatever state they are, failed
// ones included. Once checking has finished, or before it starts, the answer is false. It takes no
// lock of its own.
bool JexIceMediaStreamHasPairWithFoundations(JexIceMediaStream* stream, const char* localFoundation,
                                             const char* remoteFoundation) {
  JexIceStreamInstance* instance = InstanceOf_(&stream->currentInstance);
  if (instance == nullptr || instance->checkingState != JEX_ICE_STATE_INPROGRESS ||
      localFoundation == nullptr || remoteFoundation == nullptr || remoteFoundation[0] == '!')
    return false;
  for (JexSizeT i = 0; i < instance->componentVectorSize; ++i)
    for (JexIceCandidatePair* p = instance->components[i].checkList; p != nullptr; p = p->next) {
      const char* lf = Foundation_(&p->localCandidate->address);
      const char* rf = Foundation_(&p->remoteCandidate->address);
      if (lf != nullptr && rf != nullptr && strcmp(lf, localFoundation) == 0 &&
          strcmp(rf, remoteFoundation) == 0)
        return true;
    }
  return false;
}

// Passes a foundation pair on to the session's other streams so that their frozen pairs can start.
// The given stream is skipped, as are empty slots and streams whose check list is not active.
void JexIceMultimediaSessionUnfreezeFoundations(const JexSharedPtr* handle,
                                                JexIceMediaStream* stream,
                                                const char* localFoundation,
                                                const char* remoteFoundation) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return;
  JexCriticalSectionEnter(&s->lock);
  for (JexSizeT slot = 0; slot < s->streamCount; ++slot) {
    JexIceMediaStream* other = s->streams[slot];
    if (other != nullptr && other != stream && other->checkListActive)
      UnfreezeChecksForFoundations(other, localFoundation, remoteFoundation);
  }
  JexCriticalSectionLeave(&s->lock);
}

// Stores the signaled remote candidates of one component and, for later additions during checking,
// pairs them with the local ones. On a bad or failing entry it stops and returns false, but the
// entries before it stay in place. An empty list is accepted with a warning.
bool JexIceMediaStreamSetRemoteAddresses(JexIceMediaStream* stream, uint64_t componentId,
                                         JexSharedPtr* handle,
                                         const JexVector<JexTransportAddress>* addresses) {
  JexIceMultimediaSession* session = SessionOf_(stream);
  if (session == nullptr || addresses == nullptr) return false;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* current = InstanceOf_(&stream->currentInstance);
  if (componentId == 0 || componentId > current->componentCount) {
    JEX_LOG_DEBUG(JexIceGetLogCategory(),
                  "%s: ignoring remote candidates for component %lu: max local component is %lu",
                  Name_(stream), (unsigned long)componentId,
                  (unsigned long)current->componentCount);
    JexCriticalSectionLeave(&session->lock);
    return false;
  }
  // The id was tested against the current instance above, but the handle may name another instance
  // whose component vector has a different size. The second test keeps the index below within that
  // vector.
  JexIceStreamInstance* instance = JexIceMediaStreamResolveInstance_(stream, handle);
  if (instance == nullptr || componentId > instance->componentVectorSize) {
    JexCriticalSectionLeave(&session->lock);
    return false;
  }
  if (JexVectorIsEmpty(addresses))
    JEX_LOG_WARNING(JexIceGetLogCategory(), "%s instance %zu: zero remote candidates",
                    Name_(stream), (size_t)instance->instanceNumber);
  // With checking finished, more candidates cannot change the outcome, so they are dropped and the
  // call still succeeds.
  if (instance->checkingState == JEX_ICE_STATE_COMPLETE) {
    JexCriticalSectionLeave(&session->lock);
    return true;
  }
  JexIceComponent* c = &instance->components[componentId - 1];
  bool ok = true;
  if (c->remoteCandidates == nullptr) {
    for (const JexTransportAddress* a = addresses->begin; a != addresses->end && ok; ++a) {
      // With ICE, each candidate needs a foundation and a priority to be grouped and ranked.
      // Without ICE these are plain addresses and may lack both.
      if (instance->remoteUsesIce &&
          (Foundation_(a) == nullptr || JexTransportAddressGetPriority(a) == nullptr)) {
        ok = false;
        break;
      }
      ok = AppendRemote_(instance, c, componentId, a, false) != nullptr;
    }
  } else {
    for (const JexTransportAddress* a = addresses->begin; a != addresses->end && ok; ++a) {
      if (Foundation_(a) == nullptr || JexTransportAddressGetPriority(a) == nullptr) {
        ok = false;
        break;
      }
      JexIceRemoteCandidate* found = nullptr;
      // A candidate is the same one if plug-in and socket address agree. Its foundation, priority
      // and type may differ and are then updated.
      for (JexIceRemoteCandidate* r = c->remoteCandidates; r != nullptr; r = r->next)
        if (r->address.plugIn == a->plugIn &&
            JexSocketAddressEqual(&r->address.socketAddress, &a->socketAddress)) {
          found = r;
          break;
        }
      if (found != nullptr) {
        JexTransportAddress copy;
        // The copy is made before the old address is destroyed, so a failed copy leaves the
        // existing candidate intact.
        if (JexTransportAddressConstructCopy(&copy, a) == nullptr) {
          ok = false;
          break;
        }
        bool wasLearned = found->learnedFromCheck;
        // A learned candidate has a made-up foundation, so a change is expected and not worth a
        // warning. For one that was signaled before, it means that the peer contradicts itself.
        if (!wasLearned) {
          char text[96] = "";
          JexSocketAddressToString(&a->socketAddress, text, sizeof(text));
          const char* of = Foundation_(&found->address);
          if (of == nullptr || strcmp(of, Foundation_(a)) != 0)
            JEX_LOG_WARNING(
                JexIceGetLogCategory(),
                "%s instance %zu: updated ICE remote candidate %s %s changed foundation from %s to %s",
                Name_(stream), (size_t)instance->instanceNumber, TypeName_(a), text,
                of != nullptr ? of : "", Foundation_(a));
          if (Priority_(&found->address) != Priority_(a))
            JEX_LOG_WARNING(
                JexIceGetLogCategory(),
                "%s instance %zu: updated ICE remote candidate %s %s changed priority from 0x%x to 0x%x",
                Name_(stream), (size_t)instance->instanceNumber, TypeName_(a), text,
                Priority_(&found->address), Priority_(a));
        }
        JexTransportAddressDestruct(&found->address);
        // Ownership of the copy's contents passes to the candidate by plain assignment, so copy
        // must not be destroyed. The candidate object stays the same, and pairs that point at it
        // see the new address.
        found->address = copy;
        // From here on the candidate counts as signaled, and AddChecksForLocalCandidate no longer
        // skips it.
        found->learnedFromCheck = false;
        if (wasLearned && instance->checkingState == JEX_ICE_STATE_INPROGRESS)
          ok = PairNewRemote_(stream, instance, c, found, true);
        continue;
      }
      JexIceRemoteCandidate* r = AppendRemote_(instance, c, componentId, a, false);
      ok = r != nullptr;
      if (ok && instance->checkingState == JEX_ICE_STATE_INPROGRESS)
        ok = PairNewRemote_(stream, instance, c, r, false);
    }
  }
  JexCriticalSectionLeave(&session->lock);
  return ok;
}

// Gives an instance the peer's credentials, lite flag and the local role. A non-null but empty
// handle means that the caller names no instance: the method then works out whether this is a
// repeat, the answer for a waiting instance or a restart by the peer. Remote state is set once per
// instance; repeating it succeeds and changing it fails. Both credentials must be present for ICE
// to be used.
bool JexIceMediaStreamSetRemoteIceState(JexIceMediaStream* stream, const char* remoteUfrag,
                                        const char* remotePassword, bool remoteLite,
                                        bool controlling, JexSharedPtr* handle) {
  JexIceMultimediaSession* session = SessionOf_(stream);
  if (session == nullptr) return false;
  if (remoteUfrag != nullptr && remoteUfrag[0] == '\0')
    JEX_LOG_WARNING(JexIceGetLogCategory(), "%s: zero-length remote username fragment",
                    Name_(stream));
  if (remotePassword != nullptr && remotePassword[0] == '\0')
    JEX_LOG_WARNING(JexIceGetLogCategory(), "%s: zero-length remote password", Name_(stream));
  bool usesIce = remoteUfrag != nullptr && remotePassword != nullptr;
  // What must happen after the lock is released is collected here: the instance taken out of use
  // and the callbacks that end its gathering and checking.
  JexSharedPtr replaced;
  JexSharedPtrConstructDefault(&replaced);
  JexIceGatheringCallback gathering = nullptr;
  void* gatheringData = nullptr;
  JexIceCheckingCallback checking = nullptr;
  void* checkingData = nullptr;

  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = nullptr;
  if (handle != nullptr && JexSharedPtrIsNull(handle)) {
    JexIceStreamInstance* current = InstanceOf_(&stream->currentInstance);
    JexIceStreamInstance* active = InstanceOf_(&stream->activeInstance);
    // The active instance is compared first, because repeated signaling usually describes the one
    // in use. Until there is one, the current instance stands in.
    JexIceStreamInstance* known = active != nullptr ? active : current;
    if (SameRemoteState_(known, usesIce, remoteLite, remoteUfrag, remotePassword)) {
      instance = known;
    } else if (active == current || current->remoteIceStateSet) {
      // An ICE restart: new credentials and a new current instance.
      bool remoteInitiated = active != current;
      if (remoteInitiated) {
        if (current->gatheringState == JEX_ICE_STATE_INPROGRESS) {
          JEX_LOG_DEBUG(
              JexIceGetLogCategory(),
              "%s instance %zu: restarting ICE: closing previous instance. Terminating address gathering",
              Name_(stream), (size_t)current->instanceNumber);
          gathering = current->gatheringCallback;
          gatheringData = current->gatheringUserData;
          // The callback is taken out of the instance under the lock, so a later end of gathering
          // cannot report a second time. It is called below, once the lock is free.
          current->gatheringCallback = nullptr;
          current->gatheringState = JEX_ICE_STATE_COMPLETE;
        }
        if (current->checkingState == JEX_ICE_STATE_INPROGRESS) {
          checking = current->checkingCallback;
          checkingData = current->checkingUserData;
          current->checkingCallback = nullptr;
          current->checkingState = JEX_ICE_STATE_COMPLETE;
        }
      }
      JexSharedPtr fresh;
      JexSharedPtrConstructDefault(&fresh);
      bool ok =
          JexIceMultimediaSessionRenewCredentialsIfCurrent(
              &stream->session, JexStringGetCStr(&current->localUfrag),
              JexStringGetCStr(&current->localPassword)) &&
          JexIceMediaStreamMakeInstance_(stream, current->componentVectorSize, current, &fresh);
      if (ok && remoteInitiated)
        ok = JexIceMediaStreamPushOldInstance_(stream, &stream->currentInstance);
      if (!ok) {
        JexSharedPtrDestruct(&fresh);
        JexCriticalSectionLeave(&session->lock);
        return false;
      }
      if (remoteInitiated) JexSharedPtrAssign(&replaced, &stream->currentInstance);
      // After the swap, fresh holds the former current instance, and destroying it drops just that
      // reference. activeInstance or replaced still refers to the instance, depending on the case.
      JexSharedPtrSwap(&stream->currentInstance, &fresh);
      JexSharedPtrDestruct(&fresh);
      instance = InstanceOf_(&stream->currentInstance);
      // The peer started this restart, so the local side answers and takes the controlled role,
      // whatever the caller passed in. A lite peer still reverses this further down.
      controlling = false;
      session->offerer = 0;
      session->credentialsInUse = 1;
      JEX_LOG_INFO(
          JexIceGetLogCategory(),
          "%s: remote initiated an ICE-restart; remote ufrag: %s, new instance: %zu, new local ufrag: %s. Setting local as answerer",
          Name_(stream), remoteUfrag != nullptr ? remoteUfrag : "-",
          (size_t)instance->instanceNumber, JexStringGetCStr(&instance->localUfrag));
      // The caller's empty handle now names the new instance, so later calls can refer to it
      // directly.
      JexSharedPtrAssign(handle, &stream->currentInstance);
    } else {
      instance = current;
    }
  } else {
    instance = JexIceMediaStreamResolveInstance_(stream, handle);
  }
  bool ok = instance != nullptr;
  if (ok && instance->remoteIceStateSet) {
    if (SameRemoteState_(instance, usesIce, remoteLite, remoteUfrag, remotePassword)) {
      JEX_LOG_DEBUG(JexIceGetLogCategory(), "%s instance %zu: remote ICE state unchanged",
                    Name_(stream), (size_t)instance->instanceNumber);
    } else {
      JEX_LOG_ERROR(JexIceGetLogCategory(),
                    "%s instance %zu: attempt to change remote ICE state for specific instance",
                    Name_(stream), (size_t)instance->instanceNumber);
      ok = false;
    }
  } else if (ok) {
    instance->remoteUsesIce = usesIce;
    if (usesIce) {
      if (JexStringAssignCStr(&instance->remoteUfrag, remoteUfrag) == nullptr) {
        JEX_LOG_ERROR(JexIceGetLogCategory(),
                      "%s instance %zu: error assigning remote username fragment", Name_(stream),
                      (size_t)instance->instanceNumber);
        ok = false;
      } else if (JexStringAssignCStr(&instance->remotePassword, remotePassword) == nullptr) {
        JEX_LOG_ERROR(JexIceGetLogCategory(), "%s instance %zu: error assigning remote password",
                      Name_(stream), (size_t)instance->instanceNumber);
        ok = false;
      }
    } else {
      JexStringAssignCStr(&instance->remoteUfrag, "");
      JexStringAssignCStr(&instance->remotePassword, "");
    }
    if (ok) {
      // Set only after both strings were stored. A failed assignment leaves the flag clear, so the
      // call can be repeated for the same instance.
      instance->remoteIceStateSet = true;
      instance->remoteLite = remoteLite;
      // A lite agent sends no checks and so cannot control the session; the full agent must take
      // that role even if it answered.
      instance->controlling = controlling || remoteLite;
    }
  }
  JexCriticalSectionLeave(&session->lock);
  // Callbacks run after the lock is released, since they may call back into the session. replaced
  // keeps the old instance alive while they run.
  if (gathering != nullptr) gathering(stream, true, false, &replaced, gatheringData);
  if (checking != nullptr) checking(stream, false, &replaced, checkingData);
  if (JexIceStreamInstance* old = InstanceOf_(&replaced))
    JexTimerStart(&old->closeTimer, session->lingerTime);
  JexSharedPtrDestruct(&replaced);
  return ok;
}

// Frees one pair but does not unlink it or adjust any counter, so the caller must have taken it
// off its list or be discarding the whole list.
void JexIceCandidatePairDestroy(JexIceCandidatePair* pair, JexAllocator* allocator) {
  JexRwLockWriteLock(&pair->guard);
  JexTimerDestruct(&pair->keepAliveTimer);
  // Its local candidate (and endpoint) outlive the pair: pairs are freed
  // before the candidates they refer to.
  if (pair->connection != nullptr && pair->localCandidate != nullptr &&
      pair->localCandidate->stunEndpoint != nullptr)
    JexStunEndpointCloseConnection(pair->localCandidate->stunEndpoint, pair->connection);
  // The connection was closed through the local candidate's endpoint above, so the pointer is
  // dropped before the guard is released.
  pair->connection = nullptr;
  JexSharedPtrDestruct(&pair->requestRecord.request);
  // The guard is part of the pair, so it has to be unlocked before it is destroyed and the memory
  // given back.
  JexRwLockWriteUnlock(&pair->guard);
  JexRwLockDestruct(&pair->guard);
  JexAllocatorDeallocate(allocator, pair, sizeof(*pair));
}

// Undoes AppendRemote_ and uses the same allocator. The candidate is not unlinked, and pairs that
// still point at it would be left dangling, so they have to go first.
void JexIceRemoteCandidateDestroy(JexIceRemoteCandidate* candidate, JexAllocator* allocator) {
  JexWeakPtrDestruct(&candidate->instance);
  JexTransportAddressDestruct(&candidate->address);
  JexAllocatorDeallocate(allocator, candidate, sizeof(*candidate));
}

// Frees the entries alone; the pairs and candidates they refer to have other owners. A null list
// is fine. The next link is read before its entry is freed.
void JexIceValidListDestroy(JexIceValidPair* list, JexAllocator* allocator) {
  while (list != nullptr) {
    JexIceValidPair* next = list->next;
    JexAllocatorDeallocate(allocator, list, sizeof(*list));
    list = next;
  }
}

namespace {

// Borrowed views of a component's selected addresses and their foundations. They stay valid while
// the session lock keeps the candidates from changing. local is set after a successful
// ReadSelection_, but remote may be null.
struct Selection_ {
  const char* local;
  const char* remote;
  const JexTransportAddress* localAddress;
  const JexTransportAddress* remoteAddress;
};

// Reads the valid pair's candidates rather than those of the checked pair, because they are the
// addresses that were proven to work. False means no selection, no valid pair yet or no local
// foundation; Consistent_ relies on the last when it compares local without a test.
bool ReadSelection_(const JexIceComponent* c, Selection_* out) {
  const JexIceCandidatePair* p = c->selectedPair;
  if (p == nullptr || p->validPair == nullptr) return false;
  out->localAddress = &p->validPair->validLocalCandidate->address;
  out->remoteAddress = &p->validPair->remoteCandidate->address;
  out->local = Foundation_(out->localAddress);
  out->remote = Foundation_(out->remoteAddress);
  return out->local != nullptr;
}

bool Consistent_(const Selection_& a, const Selection_& b) {
  // With no remote foundation on the other side there is nothing to compare. This also means that
  // a mismatch reported by the caller has a non-null remote foundation on the other side, which
  // its log call prints untested.
  if (b.remote == nullptr) return true;
  if (a.remote != nullptr && strcmp(a.local, b.local) == 0 && strcmp(a.remote, b.remote) == 0)
    return true;
  // Learned remote candidates get a new number each time, so "*P1" and "*P4" may well be the same
  // kind of path. They are taken as matching.
  if (a.remote != nullptr && a.remote[0] == '*' && b.remote[0] == '*') return true;
  return a.local[0] == 'P' && b.local[0] == 'P' && strchr(a.local, '*') != nullptr &&
         strchr(b.local, '*') != nullptr;
}

}  // namespace

// Warns when components of the session have settled on different kinds of path. It only logs and
// changes no selection. The early return avoids the nested walk when warnings are off.
void JexIceMultimediaSessionCompareSelectedFoundations(const JexSharedPtr* handle,
                                                       JexIceMediaStream* stream) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr || stream == nullptr ||
      !JexLogIsEnabled(JEX_LOGLEVEL_WARNING, JexIceGetLogCategory()))
    return;
  JexCriticalSectionEnter(&s->lock);
  JexIceStreamInstance* si = InstanceOf_(&stream->currentInstance);
  for (JexSizeT d = 0; si != nullptr && d < si->componentCount; ++d) {
    Selection_ mine;
    if (!ReadSelection_(&si->components[d], &mine)) continue;
    for (JexSizeT slot = 0; slot < s->streamCount; ++slot) {
      JexIceMediaStream* t = s->streams[slot];
      JexIceStreamInstance* ti = t != nullptr ? InstanceOf_(&t->currentInstance) : nullptr;
      for (JexSizeT j = 0; ti != nullptr && j < ti->componentCount; ++j) {
        // Just the component itself is skipped; other components of the same stream are compared
        // too. Two mismatched components of one stream can thus be reported twice, once from each
        // side.
        if (t == stream && j == d) continue;
        Selection_ theirs;
        if (!ReadSelection_(&ti->components[j], &theirs) || Consistent_(mine, theirs)) continue;
        char ml[96] = "", mr[96] = "", tl[96] = "", tr[96] = "";
        JexSocketAddressToString(&mine.localAddress->socketAddress, ml, sizeof(ml));
        JexSocketAddressToString(&mine.remoteAddress->socketAddress, mr, sizeof(mr));
        JexSocketAddressToString(&theirs.localAddress->socketAddress, tl, sizeof(tl));
        JexSocketAddressToString(&theirs.remoteAddress->socketAddress, tr, sizeof(tr));
        JEX_LOG_WARNING(
            JexIceGetLogCategory(),
            "ICE multimedia session %s stream %lu component %lu selected candidate pair %s/%s (%s %s -> %s) "
            "does not match stream %lu (%p) component %lu selected candidate pair %s/%s (%s %s -> %s).",
            JexStringGetCStr(&s->name), (unsigned long)stream->slot, (unsigned long)(d + 1),
            mine.local, mine.remote != nullptr ? mine.remote : "", TypeName_(mine.localAddress), ml,
            mr, (unsigned long)slot, (void*)t, (unsigned long)(j + 1), theirs.local, theirs.remote,
            TypeName_(theirs.localAddress), tl, tr);
      }
    }
  }
  JexCriticalSectionLeave(&s->lock);
}
