// Host gathering, connectivity checks, nomination and the send path.
#include "jex/ice/jexicechecks.h"

#include <stdio.h>
#include <string.h>

#include "jex/ice/jexice.h"
#include "jex/ice/jexiceconnectivitycheck.h"
#include "jex/ice/jexicedatapath.h"
#include "jex/ice/jexicelocalcandidate.h"
#include "jex/ice/jexicemediastream_impl.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexlog.h"

namespace {

// Text for log lines. An instance without a stream logs an empty name, so callers need no check of
// their own before they log.
const char* InstanceName_(const JexIceStreamInstance* instance) {
  return instance->stream != nullptr ? JexStringGetCStr(&instance->stream->name) : "";
}

size_t Number_(const JexIceStreamInstance* instance) { return (size_t)instance->instanceNumber; }

// The foundation travels in the host text of a candidate's address. An address without one gives
// "", so the result can go straight into a %s or into UnfreezeChecksForFoundations. The text is
// borrowed from the address: use it before that address is changed or destructed.
const char* FoundationOrEmpty_(const JexTransportAddress* a) {
  const JexString* f = JexTransportAddressGetHost(a);
  return f != nullptr ? JexStringGetCStr(f) : "";
}

// Serves the log line of SendCheck_ alone. An address that carries no priority shows as 0 there,
// which cannot be told apart from a priority that was set to 0.
uint32_t AddressPriority_(const JexTransportAddress* a) {
  const uint32_t* p = JexTransportAddressGetPriority(a);
  return p != nullptr ? *p : 0;
}

// Compares family, port and the whole address array whatever the family, so two IPv4 addresses
// match only when the bytes behind the first four agree too. The zone (scopeId) is left out: a
// link-local answer still matches its destination when just one side carries the zone.
bool SameSocketAddress_(const JexSocketAddress* a, const JexSocketAddress* b) {
  return a->family == b->family && a->port == b->port &&
         memcmp(a->address, b->address, sizeof(a->address)) == 0;
}

// Two plug-ins count as the same when they are one object or report the same address type. A
// plug-in without getAddressType reports "", so two such plug-ins match each other. One null and
// one non-null plug-in do not match, two nulls do.
bool SamePlugIn_(const JexTransportAddress* a, const JexTransportAddress* b) {
  if (a->plugIn == b->plugIn) return true;
  if (a->plugIn == nullptr || b->plugIn == nullptr) return false;
  const char* ta = (*a->plugIn)->getAddressType != nullptr ? (*a->plugIn)->getAddressType(a->plugIn)
                                                           : "";
  const char* tb = (*b->plugIn)->getAddressType != nullptr ? (*b->plugIn)->getAddressType(b->plugIn)
                                                           : "";
  return strcmp(ta, tb) == 0;
}

JexIceMultimediaSession* SessionOfStream_(JexIceMediaStream* stream) {
  return JexIceMultimediaSessionGet(&stream->session);
}

// The instance a local candidate belongs to, promoted and with its guard
// read-locked; instance is NULL when it is gone or stopping.
struct Guarded_ {
  JexSharedPtr self;
  JexIceStreamInstance* instance = nullptr;
  // Promoting the weak reference keeps the instance alive for the whole callback. When promotion
  // fails, self is made an empty handle all the same, because the destructor destructs it on each
  // path.
  explicit Guarded_(JexIceLocalCandidate* candidate) {
    if (JexSharedPtrConstructFromWeakPtr(&self, &candidate->instance) == nullptr) {
      JexSharedPtrConstructDefault(&self);
      return;
    }
    auto* i = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&self));
    // Tries the guard and does not wait for it: when the guard cannot be had, instance stays null
    // and the callback returns without touching the instance. Callers must therefore test instance
    // before they use anything that hangs on it.
    if (i != nullptr && JexRwLockTryReadLock(&i->callbackGuard)) instance = i;
  }
  // The guard is released before the reference, since the guard lies inside the instance and
  // dropping the last reference may destroy it.
  ~Guarded_() {
    if (instance != nullptr) JexRwLockReadUnlock(&instance->callbackGuard);
    JexSharedPtrDestruct(&self);
  }
  Guarded_(const Guarded_&) = delete;
  Guarded_& operator=(const Guarded_&) = delete;
};

// The end of the checks of an instance, decided under the lock and
// reported after it.
struct Outcome_ {
  // Set by Evaluate_ when the checks end, and tested first by Report_. While it is false Report_
  // does nothing, so callers can pass each outcome on without looking at it.
  bool report = false;
  bool success = false;
  bool ended = false;  // the stream stops checking
  JexIceCheckingCallback callback = nullptr;
  void* userData = nullptr;
  // A strong reference to the instance that ended. It is handed to the owner's callback, so the
  // instance lives at least until the callback has returned and the outcome is destructed.
  JexSharedPtr handle;
  // The active instance this one replaced: released after the lock, since
  // the last handle destructs the instance, which waits for its timers.
  JexSharedPtr previous;
  // Both handles start empty so that the destructor works for outcomes that Evaluate_ left alone.
  // Declare the outcome before the lock is entered: its destructor then runs after the lock was
  // left, which previous depends on.
  Outcome_() {
    JexSharedPtrConstructDefault(&handle);
    JexSharedPtrConstructDefault(&previous);
  }
  ~Outcome_() {
    JexSharedPtrDestruct(&handle);
    JexSharedPtrDestruct(&previous);
  }
  Outcome_(const Outcome_&) = delete;
  Outcome_& operator=(const Outcome_&) = delete;
};

// The states of a pair whose own check got a valid answer. SELECTING counts as well: its
// nomination is still open, but the path is already proved. DoRequestActions_ uses it to select a
// nominated pair at once instead of checking it again.
bool PairSucceeded_(JexIcePairState s) {
  return s == JEX_ICEPAIRSTATE_CONFIRMED || s == JEX_ICEPAIRSTATE_SELECTING ||
         s == JEX_ICEPAIRSTATE_SELECTED;
}

// Marks the pair failed and forgets its outstanding request, so an answer that still comes finds
// kind NONE and is ignored. The connection stays open: a later triggered check reuses it. No
// fail-over goes on from here; callers that need that use FailCheckedPair_.
void FailPair_(JexIceStreamInstance* instance, JexIceCandidatePair* pair, const char* why) {
  pair->requestRecord.kind = JEX_ICEREQUEST_NONE;
  ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_FAILED);
  JEX_LOG_DEBUG(JexIceGetLogCategory(),
                "%s instance %zu: ICE connectivity check %s/%s of component %lu %s",
                InstanceName_(instance), Number_(instance),
                FoundationOrEmpty_(&pair->localCandidate->address),
                FoundationOrEmpty_(&pair->remoteCandidate->address),
                (unsigned long)pair->localCandidate->componentId, why);
}

// Times here are in nanoseconds: 100 * 1000000 is 100 ms. The longest retry wait, 1 s, doubles as
// the interval of the probes to a quiet peer. The floor of 10 ms is the shortest wait given to the
// keep-alive timer, also for a deadline that has passed.
const JexTime kConsentRetryFirst = 100 * 1000000LL;
const JexTime kConsentRetryLongest = 1000 * 1000000LL;
const JexTime kTimerFloor = 10 * 1000000LL;

// The wait before the next consent request after `failures` in a row
// could not be sent or went unanswered: 100 ms, doubling up to 1 s, so
// that a path back from a short outage is proved at once.
JexTime ConsentRetryDelay_(uint32_t failures) {
  // INT64_MAX means that no retry is due. Callers must not take a time away from it or add to it
  // as if it were a real wait: NextConsentDelay_ tests for it first, and the timer callback just
  // compares against it.
  if (failures == 0) return INT64_MAX;
  // One failure gives 100 ms, two 200, three 400, four 800; from five on the shift stays at 4,
  // which makes 1600 ms and is cut to 1 s. Holding the shift at 4 also keeps a long row of
  // failures from shifting the value out of range.
  JexTime d = kConsentRetryFirst << (failures > 4 ? 4 : failures - 1);
  return d < kConsentRetryLongest ? d : kConsentRetryLongest;
}

// Under the lock: when the selected pair's keep-alive timer must run
// next: the regular keep-alive, a retry, the early consent check after
// silence, the silent-path notice, or the consent time-out, whichever
// comes first.
JexTime NextConsentDelay_(const JexIceMultimediaSession* session, const JexIceCandidatePair* pair,
                          JexTime now) {
  // Two clocks matter. heard is the last sign of life of any kind, media included; consentTime
  // moves only with an answer to our own requests. Silence is measured from heard, the consent
  // time-out from consentTime.
  JexTime heard = pair->receivedTime > pair->consentTime ? pair->receivedTime : pair->consentTime;
  JexTime quiet = now - heard, tried = now - pair->consentSentTime;
  // Starts with the regular keep-alive and lets each later rule shorten the wait. Differences may
  // be negative when a deadline has passed; they are kept so, because they win the comparisons and
  // the floor at the end turns them into 10 ms.
  JexTime next = session->keepAliveInterval - tried;
  // While a request is out, its answer or failure decides; the timer only
  // looks again every second.
  bool pending = pair->requestRecord.kind != JEX_ICEREQUEST_NONE;
  JexTime retry = ConsentRetryDelay_(pair->consentFailures);
  // Example: with a keep-alive interval of 15 s, a request sent 50 ms ago and one failure, next
  // starts at 14.95 s and the retry gives 100 - 50 = 50 ms, which wins. With a request still out
  // the retry is skipped, as a pair has room for one request at a time.
  if (!pending && retry != INT64_MAX && retry - tried < next) next = retry - tried;
  // While the peer is heard, the timer is set for the moment its silence would reach the
  // consent-check delay. Once it has, the probes take over.
  if (quiet < session->consentCheckDelay) {
    if (session->consentCheckDelay - quiet < next) next = session->consentCheckDelay - quiet;
  } else {
    // With no request out, the next probe is due 1 s after the last one: sent 300 ms ago leaves
    // 700 ms. With one out, nothing can be sent yet, so the timer looks again after a full second.
    JexTime probe = pending ? kConsentRetryLongest : kConsentRetryLongest - tried;
    if (probe < next) next = probe;  // probing while the peer is quiet
  }
  // A pair marked silent that is heard again needs its timer at once, since the timer callback is
  // where the owner is told. Zero becomes the 10 ms floor below.
  if (quiet < session->silentPathDelay && pair->silent)
    next = 0;  // heard again: told at once
  else if (quiet < session->silentPathDelay && session->silentPathDelay - quiet < next)
    next = session->silentPathDelay - quiet;
  // Counted from the last answer, not from the last packet: a peer that sends media but leaves our
  // requests unanswered still runs into the time-out.
  if (session->consentTimeout - (now - pair->consentTime) < next)
    next = session->consentTimeout - (now - pair->consentTime);
  // Without the floor a deadline already passed would give a zero or negative wait, and the timer
  // could fire again and again without a pause.
  return next < kTimerFloor ? kTimerFloor : next;
}

// Under the lock: a pair just selected has the peer's consent from now
// and starts its keep-alives.
void StartConsent_(JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  // All three times start at now, so silence, retries and the time-out count from the selection,
  // not from the check. The first wait is then the shortest of keep-alive interval, consent-check
  // delay, silent-path delay and consent time-out. Clearing consentLost lets the pair carry media
  // again if it had been closed before.
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  JexTime now = JexTimeGetCurrentMonotonicTime();
  pair->consentTime = pair->receivedTime = pair->consentSentTime = now;
  pair->consentFailures = 0;
  pair->consentLost = false;
  pair->silent = false;
  // A timer that does not start is logged and no more: the pair stays selected and carries media,
  // but without its keep-alives.
  if (session != nullptr &&
      !JexTimerStart(&pair->keepAliveTimer, NextConsentDelay_(session, pair, now)))
    JEX_LOG_WARNING(JexIceGetLogCategory(),
                    "%s instance %zu: could not start keep-alive timer of component %lu",
                    InstanceName_(instance), Number_(instance),
                    (unsigned long)pair->localCandidate->componentId);
}

// Under the lock: whether the checks of the instance just ended, and how.
void Evaluate_(JexIceStreamInstance* instance, Outcome_* out) {
  // Call it under the lock after anything that may change a pair's state. It acts in the running
  // state alone and once per instance: checkingReported keeps later calls from reporting a second
  // end. The result goes to *out, for Report_ to deliver after the lock.
  if (instance->checkingState != JEX_ICE_STATE_INPROGRESS || instance->checkingReported) return;
  // An instance with no components must not count as a success, hence the test of the count.
  // allSelected and failed are separate answers: one dead component is enough for failed, while
  // allSelected needs a selected pair in each component.
  bool allSelected = instance->componentCount != 0, failed = false;
  for (JexSizeT i = 0; i < instance->componentCount && i < instance->componentVectorSize; ++i) {
    const JexIceComponent* c = &instance->components[i];
    if (c->selectedPair == nullptr) allSelected = false;
    // A component without a check list is not a failed one. It keeps allSelected false, but
    // candidates may still arrive for it; the case that no component has a pair is covered by
    // checkingGrace.
    if (c->selectedPair != nullptr || c->checkList == nullptr) continue;
    // A component is dead when its list holds failed pairs and nothing else. One frozen, waiting
    // or running pair keeps it alive.
    bool alive = false;
    for (const JexIceCandidatePair* p = c->checkList; p != nullptr && !alive; p = p->next)
      alive = p->state != JEX_ICEPAIRSTATE_FAILED;
    if (!alive) failed = true;
  }
  if (!allSelected) {
    // Nothing failed and pairs exist: the checks simply go on. Otherwise the end is held back by
    // the checking timer, as long as that has not run out.
    if (!failed && !instance->checkingGrace) return;
    // An early error answer or a peer that starts late must not end the
    // checks at once: the peer's checks still trigger ours until the
    // checking timer runs out.
    if (!instance->checkingExpired) {
      JexIceMultimediaSession* s = SessionOfStream_(instance->stream);
      // The timer is started only when it is not pending. Evaluate_ runs after each message, so a
      // restart here would push the deadline back with each one and a lost cause might not end.
      if (s != nullptr && !JexTimerIsPending(&instance->checkingTimer))
        JexTimerStart(&instance->checkingTimer, s->checkingTimeout);
      return;
    }
  }
  // Set before the owner hears anything, because callbacks run after the lock and another thread
  // may enter Evaluate_ in between; it then returns at the first test.
  instance->checkingReported = true;
  instance->checkingState = JEX_ICE_STATE_COMPLETE;
  out->report = true;
  out->ended = true;
  out->success = allSelected;
  out->callback = instance->checkingCallback;
  out->userData = instance->checkingUserData;
  // The callback moves from the instance to the outcome, so no other path can call it a second
  // time.
  instance->checkingCallback = nullptr;
  instance->checkingUserData = nullptr;
  // The handle was constructed empty by the outcome, so it is destructed before a new one is
  // constructed in its place. If the instance's own weak reference cannot be promoted, the
  // callback gets an empty handle.
  JexSharedPtrDestruct(&out->handle);
  if (JexSharedPtrConstructFromWeakPtr(&out->handle, &instance->selfReference) == nullptr)
    JexSharedPtrConstructDefault(&out->handle);
  JEX_LOG_INFO(JexIceGetLogCategory(), "%s instance %zu: connectivity checking %s",
               InstanceName_(instance), Number_(instance), allSelected ? "succeeded" : "failed");
  // A failed instance leaves the active one alone: media of an earlier instance goes on when an
  // ICE restart fails.
  if (!allSelected) return;
  JexIceMediaStream* stream = instance->stream;
  // The instance that completed carries the media from now on.
  if (JexSharedPtrGet(&stream->activeInstance) != instance) {
    // The swap moves the old active handle into the outcome and leaves the empty one behind, and
    // the assignment then puts this instance there. Assigning directly would drop the old handle
    // under the lock, which may be the last one.
    JexSharedPtrSwap(&out->previous, &stream->activeInstance);
    JexSharedPtrAssign(&stream->activeInstance, &out->handle);
    JexIceMediaStreamNotePathChange_(stream);
  }
  // Each component has a selected pair here, since allSelected was required above. Pairs selected
  // while the checks ran get their consent clock and keep-alives now, counted from completion.
  for (JexSizeT i = 0; i < instance->componentCount; ++i)
    StartConsent_(instance, instance->components[i].selectedPair);
  JexIceMultimediaSessionCompareSelectedFoundations(&stream->session, stream);
}

// After the lock: the owner learns the outcome; the session stops pacing
// the stream.
void Report_(JexIceMediaStream* stream, Outcome_* out) {
  // Call it without the session lock. Nothing is done for an outcome without a report.
  if (!out->report) return;
  // The stream's flags are cleared before the callback. An owner may start new checks from its
  // callback; were the order turned round, these calls would switch the new run off again.
  if (out->ended) {
    JexIceMultimediaSessionSetStreamChecking(&stream->session, stream, false);
    JexIceMultimediaSessionSetStreamCheckListActive(&stream->session, stream, false);
  }
  if (out->callback != nullptr) out->callback(stream, out->success, &out->handle, out->userData);
}

// The priority the local candidate would have as a peer-reflexive one.
uint32_t PeerReflexivePriority_(JexIceMultimediaSession* session,
                                const JexIceLocalCandidate* local) {
  // The value goes out as the PRIORITY attribute of a check: a peer that learns a new address from
  // that check gives the learned candidate this priority, as DoRequestActions_ does on our side. A
  // relayed candidate without an address yet has index -1, which counts as 0 here.
  const JexTransportAddress* a = &local->address;
  bool datagram = a->plugIn != nullptr && (*a->plugIn)->isDatagram != nullptr &&
                  (*a->plugIn)->isDatagram(a->plugIn);
  bool modePresent = (a->flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0;
  return JexIceComputeCandidatePriority(
      session->interfaceIndexFirst, JEX_ICE_TYPEPREFERENCE_PRFLX, 0, datagram, a->connectionMode,
      modePresent, 0, (uint32_t)(local->addressIndex < 0 ? 0 : local->addressIndex),
      local->componentId);
}

// A Binding request with the attributes asked for, sent with the endpoint's
// retransmissions; status 4 when it could not be built.
bool SendBindingRequest_(JexIceStreamInstance* instance, JexStunEndpoint* endpoint,
                         JexStunConnection* connection, JexIceRequestRecord* record, int32_t kind,
                         void* owner, const char* username, const JexString* key, uint32_t priority,
                         bool addPriority, bool addUseCandidate, bool addRole, bool addFingerprint,
                         int32_t* status) {
  // The steps share one failure text. The first that fails sets it and the ones after are skipped,
  // so there is one log line and one place that frees the message. Integrity comes after the
  // attributes it must cover, and the fingerprint last, as STUN demands.
  JexAllocator* allocator = instance->allocator;
  *status = JEX_STUNENDPOINT_SEND_REFUSED;
  JexStunMessage message;
  if (JexStunMessageConstruct(&message, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request,
                              allocator) == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct STUN binding request",
                  InstanceName_(instance), Number_(instance));
    return false;
  }
  const char* failure = nullptr;
  JexStunAttribute attribute;
  // A null username leaves the attribute out. Requests to the STUN server pass neither username
  // nor key and ask for no attribute, so they go out as bare Binding requests; checks, nominations
  // and consent requests pass both.
  if (username != nullptr) {
    if (JexStunAttributeConstruct(&attribute, JEX_STUN_ATTRIBUTE_USERNAME, username,
                                  strlen(username), allocator) == nullptr) {
      failure = "could not construct STUN USERNAME attribute";
    } else {
      if (!JexStunMessageAddAttribute(&message, &attribute))
        failure = "could not add STUN USERNAME attribute to message";
      JexStunAttributeDestruct(&attribute);
    }
  }
  if (failure == nullptr && addPriority) {
    if (JexStunAttributeConstructPriority(&attribute, priority, allocator) == nullptr) {
      failure = "could not construct STUN PRIORITY attribute";
    } else {
      if (!JexStunMessageAddAttribute(&message, &attribute))
        failure = "could not add STUN PRIORITY attribute to message";
      JexStunAttributeDestruct(&attribute);
    }
  }
  // USE-CANDIDATE is a flag: its presence is the message, so it has no value and length 0.
  if (failure == nullptr && addUseCandidate) {
    if (JexStunAttributeConstruct(&attribute, JEX_STUN_ATTRIBUTE_USE_CANDIDATE, nullptr, 0,
                                  allocator) == nullptr) {
      failure = "could not construct STUN USE-CANDIDATE attribute";
    } else {
      if (!JexStunMessageAddAttribute(&message, &attribute))
        failure = "could not add STUN USE-CANDIDATE attribute to message";
      JexStunAttributeDestruct(&attribute);
    }
  }
  // The role is read when the request is built, so a request sent after a role conflict was
  // settled carries the new role. The tie-breaker lets the peer settle a conflict from its side.
  if (failure == nullptr && addRole) {
    JexStunAttribute* made =
        instance->controlling
            ? JexStunAttributeConstructIceControlling(&attribute, instance->tieBreaker, allocator)
            : JexStunAttributeConstructIceControlled(&attribute, instance->tieBreaker, allocator);
    if (made == nullptr) {
      failure = instance->controlling ? "could not construct STUN ICE-CONTROLLING attribute"
                                      : "could not construct STUN ICE-CONTROLLED attribute";
    } else {
      if (!JexStunMessageAddAttribute(&message, &attribute))
        failure = "could not add STUN ICE role attribute to message";
      JexStunAttributeDestruct(&attribute);
    }
  }
  // An empty key counts as no key: the request then has no integrity attribute, and the endpoint
  // is given none to check the answer with.
  bool keyed = key != nullptr && JexStringGetLength(key) != 0;
  if (failure == nullptr && keyed &&
      !JexStunMessageAddMessageIntegrity(&message, JexStringGetCStr(key), JexStringGetLength(key),
                                         allocator))
    failure = "could not add STUN MESSAGE-INTEGRITY attribute to message";
  if (failure == nullptr && addFingerprint && !JexStunMessageAddFingerprint(&message, allocator))
    failure = "could not add STUN FINGERPRINT attribute to message";
  bool sent = false;
  if (failure != nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s instance %zu: %s", InstanceName_(instance),
                  Number_(instance), failure);
  } else {
    // Filled in before the send, because the answer and failure callbacks get this record and read
    // kind and owner from it. The kind decides the type of owner: a pair for checks, nominations
    // and consent requests, a local candidate for the two requests to the STUN server.
    record->kind = kind;
    record->owner = owner;
    // Keeps the header with the transaction id, by which RetransmitCheck_ later finds the request
    // at the endpoint. The length is tested first since the copy has a fixed size.
    if (message.header.data != nullptr && message.header.length == JEX_STUN_TRANSACTION_HEADER_SIZE)
      memcpy(record->transaction, message.header.data, JEX_STUN_TRANSACTION_HEADER_SIZE);
    sent = JexStunEndpointSendRequest(endpoint, &message, connection,
                                      keyed ? JexStringGetCStr(key) : nullptr,
                                      keyed ? JexStringGetLength(key) : 0, false, record, status);
    // A request that did not go out must not look outstanding: kind other than NONE blocks later
    // keep-alives and renominations of the owner.
    if (!sent) record->kind = JEX_ICEREQUEST_NONE;
  }
  JexStunMessageDestruct(&message);
  return sent;
}

// Under the lock: sends the pair's check (kind 3) or nomination (kind 4).
bool SendCheck_(JexIceStreamInstance* instance, JexIceCandidatePair* pair, int32_t kind) {
  // Also sends a selected pair's consent requests, which differ from a check in the recorded kind
  // but not on the wire. It changes no pair state: on false the caller decides whether the pair
  // fails or, for consent, is tried again.
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  JexIceLocalCandidate* local = pair->localCandidate;
  const char* lf = FoundationOrEmpty_(&local->address);
  const char* rf = FoundationOrEmpty_(&pair->remoteCandidate->address);
  unsigned long componentId = (unsigned long)local->componentId;
  JexString username;
  JexStringConstructDefault(&username, instance->allocator);
  // The receiver's fragment comes first: remote "abcd" and local "wxyz" give "abcd:wxyz".
  // RequestReceived_ tests the mirror image on requests from the peer. The request is keyed with
  // the peer's password, the answer to it with the same one.
  if (!JexStringAppendCStr(&username, JexStringGetCStr(&instance->remoteUfrag)) ||
      !JexStringAppendCStr(&username, ":") ||
      !JexStringAppendCStr(&username, JexStringGetCStr(&instance->localUfrag))) {
    JexStringDestruct(&username);
    JEX_LOG_ERROR(
        JexIceGetLogCategory(),
        "%s instance %zu: could not construct ICE username for connectivity check %s/%s of component %lu",
        InstanceName_(instance), Number_(instance), lf, rf, componentId);
    return false;
  }
  // The priority sent is the one this candidate would have as a peer-reflexive one, not its own,
  // because the peer uses it for an address it learns from the check.
  uint32_t priority = PeerReflexivePriority_(session, local);
  int32_t status = 0;
  bool sent = SendBindingRequest_(
      instance, local->stunEndpoint, pair->connection, &pair->requestRecord, kind, pair,
      JexStringGetCStr(&username), &instance->remotePassword, priority, true,
      kind == JEX_ICEREQUEST_NOMINATION, true, session->fingerprint, &status);
  JexStringDestruct(&username);
  if (sent) {
    char lip[64] = "", rip[64] = "";
    JexSocketAddressToString(&local->address.socketAddress, lip, sizeof(lip));
    JexSocketAddressToString(&pair->remoteCandidate->address.socketAddress, rip, sizeof(rip));
    JEX_LOG_DEBUG(
        JexIceGetLogCategory(),
        "%s instance %zu: started ICE %s %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu [%s]",
        InstanceName_(instance), Number_(instance),
        kind == JEX_ICEREQUEST_NOMINATION ? "nomination"
        : kind == JEX_ICEREQUEST_CONSENT  ? "keep-alive"
                                          : "connectivity check",
        lf, rf, lip, rip, AddressPriority_(&local->address),
        AddressPriority_(&pair->remoteCandidate->address), componentId,
        instance->controlling ? "controlling" : "controlled");
    return true;
  }
  // A send refused by the network is an ordinary event, for example while an interface is going
  // away, and is logged as information. Other reasons are logged as errors.
  if (status == JEX_STUNENDPOINT_FAILURE_SEND)
    JEX_LOG_INFO(
        JexIceGetLogCategory(),
        "%s instance %zu: could not send binding request to ICE peer for connectivity check %s/%s of component %lu: network error",
        InstanceName_(instance), Number_(instance), lf, rf, componentId);
  else
    JEX_LOG_ERROR(
        JexIceGetLogCategory(),
        "%s instance %zu: could not send binding request to ICE peer for connectivity check %s/%s of component %lu: status %d",
        InstanceName_(instance), Number_(instance), lf, rf, componentId, (int)status);
  return false;
}

// Under the lock: opens the pair's connection when it has none and sends
// its check.
void StartConnectivityCheck_(JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  // Used for paced, triggered and fail-over checks alike. On return the pair is either in progress
  // or failed. It fails pairs with FailPair_, which does not go on to another pair, so that
  // FailOverComponent_ can call it in a loop and look at the state.
  JexIceLocalCandidate* local = pair->localCandidate;
  const char* lf = FoundationOrEmpty_(&local->address);
  const char* rf = FoundationOrEmpty_(&pair->remoteCandidate->address);
  if (pair->connectionState == JEX_ICEPAIRCONNECTION_CLOSED || local->stunEndpoint == nullptr) {
    FailPair_(instance, pair, "not started: connection already closed");
    return;
  }
  // Starts as connected so that a pair that already has its connection, such as a failed one
  // checked again, sends right away. Opening a new connection overwrites it.
  int32_t connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
  if (pair->connectionState == JEX_ICEPAIRCONNECTION_NONE) {
    JexTransportAddress destination;
    if (!JexIceBuildDestinationAddress(local, pair->remoteCandidate, &pair->nat64Prefix,
                                       &destination)) {
      JEX_LOG_ERROR(
          JexIceGetLogCategory(),
          "%s instance %zu: could not get destination transport address for connectivity check %s/%s of component %lu",
          InstanceName_(instance), Number_(instance), lf, rf, (unsigned long)local->componentId);
      FailPair_(instance, pair, "failed");
      return;
    }
    JexSocketStatus status = JEX_SOCKETSTATUS_OK;
    // The pair is the connection's user data, which is how CandidateConnectComplete finds the pair
    // to go on with.
    pair->connection = JexStunEndpointOpenConnection(local->stunEndpoint, &destination, nullptr,
                                                     pair, &connectState, &status);
    JexTransportAddressDestruct(&destination);
    if (pair->connection == nullptr) {
      JEX_LOG_ERROR(
          JexIceGetLogCategory(),
          "%s instance %zu: could not open connection to ICE Peer for connectivity check %s/%s of component %zu: status code %d",
          InstanceName_(instance), Number_(instance), lf, rf, (size_t)local->componentId,
          (int)status);
      // Marks the pair as closed for good: a later triggered check then fails at the first test,
      // and FailOverPair_ passes it over.
      pair->connectionState = JEX_ICEPAIRCONNECTION_CLOSED;
      FailPair_(instance, pair, "failed");
      return;
    }
    pair->connectionState = JEX_ICEPAIRCONNECTION_CHECKS;
    // Component ids count from 1, the array from 0. The same step appears wherever a candidate
    // leads to its component.
    JexIceComponent* c = &instance->components[local->componentId - 1];
    JexTransportConnection tc = pair->connection->connection;
    // A traffic class chosen for the component is put on the new connection before its first
    // packet. Without a class set, or without support in the transport, the connection keeps its
    // default.
    if (c->dscpClassSet && tc != nullptr && (*tc)->setPrecedence != nullptr)
      (*tc)->setPrecedence(tc, c->dscpClass);
  }
  ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_INPROGRESS);
  // Holds the start of the check for now. ResponseReceived_ replaces it by the time the answer
  // took, which MaybeNominate_ then reads as a round trip.
  pair->checkTime = JexTimeGetCurrentMonotonicTime();
  if (connectState != JEX_TRANSPORT_CONNECTSTATE_CONNECTED) {
    // A relayed candidate's connection is a channel that the TURN server
    // binds first: the check goes out when it is connected.
    pair->awaitingConnect = true;
    return;
  }
  if (!SendCheck_(instance, pair, JEX_ICEREQUEST_CONNECTIVITYCHECK))
    FailPair_(instance, pair, "failed");
}

// Under the lock: makes the pair the component's selected pair.
void Select_(JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  // Does nothing for the pair already selected, so a repeated nomination leaves its consent clock
  // alone.
  JexIceComponent* c = &instance->components[pair->localCandidate->componentId - 1];
  if (c->selectedPair == pair) return;
  // The old pair steps down before the new one is selected, so the component does not have two
  // selected pairs. It goes back to CONFIRMED, not to FAILED: its path was proved and it remains a
  // choice for a fail-over.
  if (c->selectedPair != nullptr)
    ChangeCheckState(c->selectedPair, instance, JEX_ICEPAIRSTATE_CONFIRMED);
  ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_SELECTED);
  JEX_LOG_INFO(JexIceGetLogCategory(), "%s instance %zu: selected pair %s/%s of component %lu",
               InstanceName_(instance), Number_(instance),
               FoundationOrEmpty_(&pair->localCandidate->address),
               FoundationOrEmpty_(&pair->remoteCandidate->address),
               (unsigned long)pair->localCandidate->componentId);
  // After completion (the peer nominated another pair) the new pair keeps
  // the peer's consent itself; before, completion starts it.
  if (instance->checkingState == JEX_ICE_STATE_COMPLETE) StartConsent_(instance, pair);
}

// Under the lock: a local candidate for a mapping a NAT made for the base
// (the address the peer saw the base's check come from); null when it
// cannot be made.
JexIceLocalCandidate* AddPeerReflexiveLocal_(JexIceStreamInstance* instance,
                                             JexIceLocalCandidate* base,
                                             const JexSocketAddress* mapped) {
  // The new candidate has no socket or endpoint of its own: packets go out through the base, and
  // the peer sees them come from the mapped address. Copying the base's address keeps its plug-in,
  // which LocalAt_ compares.
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  JexIceComponent* c = &instance->components[base->componentId - 1];
  JexTransportAddress address;
  if (JexTransportAddressConstructCopy(&address, &base->address) == nullptr) return nullptr;
  char foundation[24];
  // The running count of the component makes the foundation, so a count of 3 gives "P3". The
  // buffer holds the letter, the 20 digits of the largest 64-bit count and the terminator.
  snprintf(foundation, sizeof(foundation), "P%llu", (unsigned long long)c->totalCandidates);
  JexTransportAddressSetSocketAddress(&address, mapped);
  JexTransportAddressSetType(&address, JEX_TRANSPORTADDRESSTYPE_PRFLX);
  JexTransportAddressSetRelated(&address, &base->address.socketAddress);
  JexTransportAddressSetPriority(&address, PeerReflexivePriority_(session, base));
  // Valid from the start: the peer has already seen packets from this address. It also lets
  // LocalAt_ find the candidate when the same mapping is reported again, instead of a second one
  // being added.
  address.state = JEX_TRANSPORTADDRESSSTATE_VALID;
  JexIceLocalCandidate* candidate = nullptr;
  if (JexTransportAddressSetHostCStr(&address, foundation))
    candidate = AddLocalCandidate(instance, &address, base->componentId, false);
  JexTransportAddressDestruct(&address);
  if (candidate == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not add peer-reflexive local candidate",
                  InstanceName_(instance), Number_(instance));
    return nullptr;
  }
  // Set after the candidate was added, under the same lock. Relayed_ and OnInterfaces_ follow the
  // base to judge the candidate by the socket it really uses.
  candidate->base = base;
  candidate->addressIndex = base->addressIndex;
  char text[64] = "";
  JexSocketAddressToString(mapped, text, sizeof(text));
  JEX_LOG_DEBUG(JexIceGetLogCategory(),
                "%s instance %zu: learned peer-reflexive local candidate %s of component %lu",
                InstanceName_(instance), Number_(instance), text, (unsigned long)base->componentId);
  return candidate;
}

// Under the lock: the valid local candidate of the component at the
// address, on the plug-in of `like`; null when there is none.
JexIceLocalCandidate* LocalAt_(JexIceComponent* c, const JexTransportAddress* like,
                               const JexSocketAddress* address) {
  // The test for VALID matters: a server-reflexive candidate that waits for its answer still holds
  // a copy of its host's address and would match in its place.
  for (JexIceLocalCandidate* l = c->localCandidates; l != nullptr; l = l->next)
    if (l->address.state == JEX_TRANSPORTADDRESSSTATE_VALID && SamePlugIn_(&l->address, like) &&
        SameSocketAddress_(&l->address.socketAddress, address))
      return l;
  return nullptr;
}

// The address a Binding success response says the peer saw the request
// come from; null without one.
const JexSocketAddress* MappedAddress_(JexStunMessage* message) {
  // Prefers the XOR form, since some NATs rewrite plain addresses they find inside packets. The
  // plain attribute is the fallback for old servers and peers.
  const JexStunAttribute* m =
      JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS);
  if (m == nullptr) m = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_MAPPED_ADDRESS);
  return m != nullptr ? JexStunAttributeGetAddress(m) : nullptr;
}

// Under the lock: the peer's answer on a selected pair shows where it sees
// us. When that moved (our NAT gave the base a new mapping), the new
// address becomes the pair's valid local candidate (a peer-reflexive one)
// and a controlling agent nominates the pair again from there, so that a
// peer which changes its selection only on a nomination follows.
void CheckOwnMapping_(JexIceStreamInstance* instance, JexIceCandidatePair* pair,
                      JexStunMessage* message) {
  // Called with the answer to a consent request. It leaves early when the mapping is missing or
  // unchanged, which is the usual case, or when the pair has no valid pair to update.
  const JexSocketAddress* mapped = MappedAddress_(message);
  JexIceValidPair* valid = pair->validPair;
  if (mapped == nullptr || valid == nullptr || valid->validLocalCandidate == nullptr ||
      SameSocketAddress_(&valid->validLocalCandidate->address.socketAddress, mapped))
    return;
  JexIceComponent* c = &instance->components[pair->localCandidate->componentId - 1];
  // A mapping seen before is used again, so a NAT that switches between two addresses does not add
  // a candidate with each switch.
  JexIceLocalCandidate* local = LocalAt_(c, &pair->localCandidate->address, mapped);
  if (local == nullptr) local = AddPeerReflexiveLocal_(instance, pair->localCandidate, mapped);
  if (local == nullptr) return;
  valid->validLocalCandidate = local;
  char text[64] = "";
  JexSocketAddressToString(mapped, text, sizeof(text));
  JEX_LOG_INFO(
      JexIceGetLogCategory(), "%s instance %zu: own mapping of component %lu moved to %s%s",
      InstanceName_(instance), Number_(instance), (unsigned long)pair->localCandidate->componentId,
      text, instance->controlling ? ": renominating" : "");
  // The pair's record has room for one request, so a renomination goes out only when none is open.
  // The pair stays SELECTED meanwhile; ResponseReceived_ and CandidateStunRequestFailed treat such
  // a nomination apart, and neither fails the pair for it.
  if (instance->controlling && pair->requestRecord.kind == JEX_ICEREQUEST_NONE)
    SendCheck_(instance, pair, JEX_ICEREQUEST_NOMINATION);
}

// Under the lock: the pair that reaches the peer at its new address
// replaces the component's selected pair, with its own keep-alives.
void FollowPeer_(JexIceStreamInstance* instance, JexIceComponent* c, JexIceCandidatePair* pair) {
  // Cleared first, so that the pair does not take over a second time after another check.
  pair->followsPeer = false;
  Select_(instance, pair);
  // Select_ starts the keep-alives only once the checks are complete. While they still run the
  // pair needs them from here, because it replaces a pair that was already selected.
  if (c->selectedPair == pair && instance->checkingState != JEX_ICE_STATE_COMPLETE)
    StartConsent_(instance, pair);
}

// Under the lock: the controlling agent nominates the pair.
void Nominate_(JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  // The state changes before the send, because the answer selects the pair only when it finds it
  // in SELECTING. When the send fails the pair ends as FAILED, and callers learn that from its
  // state, as there is no return value.
  ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_SELECTING);
  if (!SendCheck_(instance, pair, JEX_ICEREQUEST_NOMINATION))
    FailPair_(instance, pair, "nomination not sent");
}

// Whether a local candidate is relayed, itself or through its base.
bool Relayed_(const JexIceLocalCandidate* l) {
  // A peer-reflexive candidate based on a relayed one uses the relay's socket too, so the base is
  // looked at as well.
  return l->relayed || (l->base != nullptr && l->base->relayed);
}

// Under the lock: whether a local candidate stands on one of the
// interfaces: its own address or its base's, ports aside. A relayed one
// never does.
bool OnInterfaces_(const JexIceLocalCandidate* l, const JexVector<JexTransportAddress>* interfaces) {
  if (Relayed_(l)) return false;
  // A reflexive candidate's own address belongs to a NAT and would match no interface; its base
  // tells which interface it uses. The port is not compared, since interface addresses name no
  // port of a candidate.
  const JexIceLocalCandidate* host = l->base != nullptr ? l->base : l;
  const JexSocketAddress* at = &host->address.socketAddress;
  for (const JexTransportAddress* a = interfaces->begin; a != interfaces->end; ++a)
    if (SamePlugIn_(a, &host->address) && a->socketAddress.family == at->family &&
        memcmp(a->socketAddress.address, at->address, sizeof at->address) == 0)
      return true;
  return false;
}

// Under the lock: the component's best pair on the stream's interfaces
// other than the selected one, a valid one before any other; null when
// there is none left.
JexIceCandidatePair* FailOverPair_(JexIceStreamInstance* instance, JexIceComponent* c) {
  const JexVector<JexTransportAddress>* interfaces = &instance->stream->interfaceAddresses;
  JexIceCandidatePair* best = nullptr;
  for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next) {
    // Skips what cannot help: the pair being left, failed and invalid ones, closed connections and
    // pairs on interfaces that are gone. Frozen, waiting and running pairs stay in the choice, as
    // they can still be checked.
    if (p == c->selectedPair || p->state == JEX_ICEPAIRSTATE_FAILED ||
        p->state == JEX_ICEPAIRSTATE_INVALID || p->connectionState == JEX_ICEPAIRCONNECTION_CLOSED ||
        !OnInterfaces_(p->localCandidate, interfaces))
      continue;
    bool valid = p->validPair != nullptr, bestValid = best != nullptr && best->validPair != nullptr;
    // Proof beats priority: a valid pair of priority 100 wins over an unproved one of priority
    // 900, because it can be nominated at once. Between two of the same kind the higher priority
    // wins.
    if (best == nullptr || (valid && !bestValid) ||
        (valid == bestValid && p->priority > best->priority))
      best = p;
  }
  return best;
}

// Under the lock, a controlling instance that completed its checks: the
// component moves to its best pair on the interfaces left, a valid one
// nominated at once, another checked first (ResponseReceived_ nominates it
// once valid). A pair that cannot even be tried hands on to the next.
// False when none is left.
bool FailOverComponent_(JexIceStreamInstance* instance, JexIceComponent* c) {
  // The loop ends because it comes round again only when the pair it tried is FAILED, and
  // FailOverPair_ skips those. Each round thus takes one pair out of the choice.
  for (;;) {
    JexIceCandidatePair* p = FailOverPair_(instance, c);
    if (p == nullptr) return false;
    // Set before the attempt, since the answer looks at it: ResponseReceived_ nominates a pair
    // after completion only when it is marked like this.
    p->failingOver = true;
    JEX_LOG_INFO(
        JexIceGetLogCategory(), "%s instance %zu: component %lu moves to pair %s/%s (%s)",
        InstanceName_(instance), Number_(instance), (unsigned long)p->localCandidate->componentId,
        FoundationOrEmpty_(&p->localCandidate->address),
        FoundationOrEmpty_(&p->remoteCandidate->address), JexIcePairStateGetName(p->state));
    // Three cases: a proved pair is nominated, an idle one is checked, and one with its check or
    // nomination already running is just marked, so that the answer under way carries the
    // fail-over on.
    if (p->state == JEX_ICEPAIRSTATE_CONFIRMED && p->validPair != nullptr)
      Nominate_(instance, p);
    else if (p->state != JEX_ICEPAIRSTATE_INPROGRESS && p->state != JEX_ICEPAIRSTATE_SELECTING)
      StartConnectivityCheck_(instance, p);
    // Nominate_ and StartConnectivityCheck_ report a failure through the state alone. They use
    // FailPair_, so this loop, not a nested call through HandOn_, picks the next pair.
    if (p->state != JEX_ICEPAIRSTATE_FAILED) return true;
    p->failingOver = false;
  }
}

// Under the lock: a pair the component was moving to failed; the next one
// on the interfaces left is tried. Without one the selected pair's consent
// checks decide (their loss restores the path).
void HandOn_(JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  // For failures that come later, from an answer or a time-out. The mark is cleared first, so one
  // failed pair hands on once. After a role change or a restart of the state it does nothing more,
  // as only a controlling instance with completed checks may nominate here.
  if (!pair->failingOver) return;
  pair->failingOver = false;
  if (instance->checkingState != JEX_ICE_STATE_COMPLETE || !instance->controlling) return;
  JexIceComponent* c = &instance->components[pair->localCandidate->componentId - 1];
  if (!FailOverComponent_(instance, c))
    JEX_LOG_INFO(JexIceGetLogCategory(),
                 "%s instance %zu: component %lu has no pair left on its interfaces",
                 InstanceName_(instance), Number_(instance),
                 (unsigned long)pair->localCandidate->componentId);
}

// Under the lock: a pair whose check or nomination failed; a fail-over it
// was part of goes on to the next pair.
void FailCheckedPair_(JexIceStreamInstance* instance, JexIceCandidatePair* pair, const char* why) {
  // The pair must be FAILED before the hand-on, or FailOverPair_ might choose the same pair again.
  FailPair_(instance, pair, why);
  HandOn_(instance, pair);
}

// True from the moment a nomination is sent until the pair fails, and for as long as a pair is
// selected. It keeps MaybeNominate_ from nominating two pairs of one component.
bool ComponentNominating_(const JexIceComponent* c) {
  for (const JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next)
    if (p->state == JEX_ICEPAIRSTATE_SELECTING || p->state == JEX_ICEPAIRSTATE_SELECTED)
      return true;
  return false;
}

// The shortest wait for better pairs: on a fast network, twice the round trip would give them
// hardly any time to finish.
const JexTime kNominationFloor = 400 * 1000000LL;

// Under the lock, controlling instances only: nominates the component's
// best pair once its check has succeeded. While a better pair is still
// being checked the component waits for it, but only until the nomination
// timer runs out (timerExpired): then the best pair that succeeded goes.
// True when a nomination is under way.
bool MaybeNominate_(JexIceStreamInstance* instance, uint32_t componentId, bool timerExpired) {
  // Called after each received message, after failures and from the nomination timer, so it must
  // be harmless to repeat. It does nothing for the controlled side, outside the running state and
  // for a component id out of range.
  if (!instance->controlling || instance->checkingState != JEX_ICE_STATE_INPROGRESS ||
      componentId == 0 || componentId > instance->componentCount)
    return false;
  JexIceComponent* c = &instance->components[componentId - 1];
  if (c->validList != nullptr) {
    if (ComponentNominating_(c)) return true;
    JexIceCandidatePair* best = nullptr;
    for (JexIceCandidatePair* p = c->checkList; p != nullptr; p = p->next) {
      // Before the timer has run out, unproved pairs compete as well. Example: A with priority 300
      // is in progress and B with 200 is confirmed. A is best but has no valid pair, so nothing is
      // nominated and the wait begins. If A fails, the next call finds B.
      if (p->state == JEX_ICEPAIRSTATE_FAILED || p->state == JEX_ICEPAIRSTATE_INVALID) continue;
      // After the timer, unproved pairs are passed over: in the same example A is skipped and B is
      // nominated although A might still succeed.
      if (timerExpired && p->validPair == nullptr) continue;
      if (best == nullptr || p->priority > best->priority) best = p;
    }
    if (best != nullptr && best->validPair != nullptr) {
      // The nomination goes out on the pair whose check produced the valid pair. It must still be
      // CONFIRMED; otherwise the return value below says that no nomination is under way.
      JexIceCandidatePair* generating = best->validPair->pair;
      if (generating == nullptr) generating = best;
      if (generating->state == JEX_ICEPAIRSTATE_CONFIRMED) Nominate_(instance, generating);
      return ComponentNominating_(c);
    }
  }
  // Nothing nominated: once every component has a valid pair, the timer
  // bounds the wait for the better ones.
  if (JexTimerIsPending(&instance->nominationTimer)) return false;
  JexTime longest = 0;
  bool waiting = false;
  for (JexSizeT i = 0; i < instance->componentCount; ++i) {
    const JexIceComponent* k = &instance->components[i];
    // As long as one component has no valid pair the wait is not started, for the instance as a
    // whole could not complete yet.
    if (k->validList == nullptr) return false;
    if (ComponentNominating_(k)) continue;
    waiting = true;
    for (const JexIceValidPair* v = k->validList; v != nullptr; v = v->next)
      if (v->pair != nullptr && v->pair->checkTime != INT64_MAX && v->pair->checkTime > longest)
        longest = v->pair->checkTime;
  }
  if (!waiting) return false;
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  JexTime ta = session != nullptr ? session->pacingInterval : 0;
  // Twice the larger of the slowest round trip and the pacing interval, but at least the floor. A
  // longest time of 250 ms gives 500 ms; 80 ms with a pacing of 50 ms gives 160 ms, which is
  // raised to 400 ms.
  JexTime delay = 2 * (longest > ta ? longest : ta);
  if (delay < kNominationFloor) delay = kNominationFloor;
  JEX_LOG_DEBUG(JexIceGetLogCategory(),
                "%s instance %zu: all components have a confirmed check.  Setting nomination timer "
                "to go off in %lld.%03ld s",
                InstanceName_(instance), Number_(instance), (long long)(delay / 1000000000),
                (long)(delay / 1000000 % 1000));
  JexTimerStart(&instance->nominationTimer, delay);
  return false;
}

// The source of a received message, constructed into *out.
bool SourceOf_(JexStunConnection* connection, JexTransportAddress* out) {
  // On true the caller owns *out and must destruct it; on false there is nothing to destruct. An
  // address that came back without a socket address is therefore destructed inside the condition
  // before it yields false.
  if (connection == nullptr || connection->connection == nullptr) return false;
  JexTransportConnectionPlugIn* table = *connection->connection;
  return table->getRemoteAddress != nullptr &&
         table->getRemoteAddress(connection->connection, out) &&
         ((out->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0 ||
          (JexTransportAddressDestruct(out), false));
}

// Under the lock: a response to the pair's check or nomination.
void ResponseReceived_(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                       JexIceCandidatePair* pair, int32_t kind, JexStunMessage* message,
                       JexStunConnection* connection) {
  // Frees the record first, because a nomination sent further down fills it again. That is why the
  // kind is passed in as an argument and not read from the record here.
  pair->requestRecord.kind = JEX_ICEREQUEST_NONE;
  JexStunMessageClass cls = JexStunMessageGetClass(message);
  if (kind == JEX_ICEREQUEST_NOMINATION && pair->state == JEX_ICEPAIRSTATE_SELECTED) {
    // A renomination of the selected pair: its answer is the peer's
    // consent; anything else leaves the pair to the consent checks.
    if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      pair->consentTime = pair->receivedTime = JexTimeGetCurrentMonotonicTime();
      pair->consentFailures = 0;
    }
    return;
  }
  if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
    const JexStunAttribute* e = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_ERROR_CODE);
    const JexStunErrorCode* code = e != nullptr ? JexStunAttributeGetErrorCode(e) : nullptr;
    // A role conflict is not a failure of the path, so the pair is not failed for it. A nomination
    // first goes back to a check in progress, as the role it was sent under no longer holds.
    if (code != nullptr && code->code == JEX_ICE_STUN_ERROR_ROLECONFLICT) {
      if (kind == JEX_ICEREQUEST_NOMINATION)
        ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_INPROGRESS);
      JexIceRoleConflictResponseReceived(instance, pair);
      return;
    }
    FailCheckedPair_(instance, pair, "failed: error response");
    return;
  }
  if (cls != JEX_STUNMESSAGECLASS_SuccessResponse) return;
  // Checks are symmetric: the answer must come from where the check went.
  JexTransportAddress source;
  JexSocketAddress expected;
  // The expected source is built the way the check's destination was: with a NAT64 prefix it is
  // the IPv6 address made from the peer's IPv4 one, not the candidate's own address. A source that
  // cannot be read counts as a mismatch.
  bool haveSource = SourceOf_(connection, &source);
  bool symmetric =
      haveSource &&
      JexIceBuildDestinationSocketAddress(&pair->localCandidate->address.socketAddress,
                                          &pair->remoteCandidate->address.socketAddress,
                                          &pair->nat64Prefix, &expected) &&
      SameSocketAddress_(&source.socketAddress, &expected);
  if (haveSource) JexTransportAddressDestruct(&source);
  if (!symmetric) {
    FailCheckedPair_(instance, pair, "failed: answer from another address");
    return;
  }
  const JexSocketAddress* mapped = MappedAddress_(message);
  // Without a mapped address the answer does not show how the peer sees us, so no valid local
  // candidate can be named and the pair fails.
  if (mapped == nullptr) {
    FailCheckedPair_(instance, pair, "failed: no mapped address");
    return;
  }
  // The nomination was accepted, which also ends a fail-over. If the pair has left SELECTING in
  // the meantime the answer selects nothing.
  if (kind == JEX_ICEREQUEST_NOMINATION) {
    pair->failingOver = false;
    if (pair->state == JEX_ICEPAIRSTATE_SELECTING) Select_(instance, pair);
    return;
  }
  // A check answered after its pair was failed or settled in another way changes nothing.
  if (pair->state != JEX_ICEPAIRSTATE_INPROGRESS) return;
  JexIceComponent* c = &instance->components[pair->localCandidate->componentId - 1];
  // The check's round-trip time, which bounds the wait for better pairs.
  JexTime now = JexTimeGetCurrentMonotonicTime();
  // Turns the start time into the round trip: started at 5.000 s and answered at 5.080 s leaves 80
  // ms in checkTime. The sample also goes into the pair's running estimate.
  if (pair->checkTime != INT64_MAX && now >= pair->checkTime) {
    pair->checkTime = now - pair->checkTime;
    JexIceCandidatePairAddRoundTrip(pair, pair->checkTime);
  }
  pair->consentTime = now;
  // The valid pair's local candidate is the one the mapped address names;
  // an address we do not know yet is a mapping a NAT made for the pair's
  // local candidate: a peer-reflexive candidate based on it, which is what
  // the peer reaches.
  JexIceLocalCandidate* validLocal = LocalAt_(c, &pair->localCandidate->address, mapped);
  if (validLocal == nullptr)
    validLocal = AddPeerReflexiveLocal_(instance, pair->localCandidate, mapped);
  // If the reflexive candidate cannot be made, the pair's own local candidate stands in, so that a
  // shortage of memory does not cost a path that works.
  if (validLocal == nullptr) validLocal = pair->localCandidate;
  ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_CONFIRMED);
  // A pair can succeed twice, for instance when a failed one is triggered again. It then keeps the
  // valid pair it has instead of adding another to the list.
  if (pair->validPair == nullptr)
    pair->validPair = AddValid(stream, instance, validLocal, pair->remoteCandidate, pair);
  JEX_LOG_DEBUG(JexIceGetLogCategory(),
                "%s instance %zu: ICE connectivity check %s/%s of component %lu succeeded",
                InstanceName_(instance), Number_(instance),
                FoundationOrEmpty_(&pair->localCandidate->address),
                FoundationOrEmpty_(&pair->remoteCandidate->address),
                (unsigned long)pair->localCandidate->componentId);
  // Pairs with the same foundations are likely to work as well, so one success releases them for
  // the pacing step.
  UnfreezeChecksForFoundations(stream, FoundationOrEmpty_(&pair->localCandidate->address),
                               FoundationOrEmpty_(&pair->remoteCandidate->address));
  // The four cases exclude each other and their order counts: a fail-over after completion first,
  // then a peer that moved, then the normal nomination by the controlling side, and last the
  // controlled side, which selects a pair the peer nominated while its check was still out.
  if (pair->failingOver && instance->controlling &&
      instance->checkingState == JEX_ICE_STATE_COMPLETE) {
    // The selected pair's interface went away and this one, on an
    // interface left, works: the peer follows its nomination.
    Nominate_(instance, pair);
    // Nominate_ fails a pair without handing on, so a nomination that could not be sent is passed
    // to the next pair here.
    if (pair->state == JEX_ICEPAIRSTATE_FAILED) HandOn_(instance, pair);
  } else if (pair->followsPeer && c->selectedPair != nullptr && c->selectedPair != pair &&
      c->selectedPair->localCandidate == pair->localCandidate) {
    // The peer's address changed (a NAT gave it a new mapping) and now
    // answers: media follows it.
    JEX_LOG_INFO(JexIceGetLogCategory(),
                 "%s instance %zu: peer of component %lu moved; following it",
                 InstanceName_(instance), Number_(instance),
                 (unsigned long)pair->localCandidate->componentId);
    FollowPeer_(instance, c, pair);
  } else if (instance->controlling) {
    MaybeNominate_(instance, (uint32_t)pair->localCandidate->componentId, false);
  } else if (pair->nominated) {
    // nominated was noted by DoRequestActions_ when USE-CANDIDATE came before our own check had
    // succeeded. The selection was put off until now, when the path is proved in both directions.
    Select_(instance, pair);
  }
}

// Under the lock: a check still waiting for its answer is sent again now
// that the peer proved the path towards us: the peer's requests get
// through, so ours, lost on the way, need not wait for the back-off
// (which, under heavy loss, leaves the controlled side unable to select
// the nominated pair for seconds). The transaction and its deadline stay.
void RetransmitCheck_(JexIceStreamInstance* instance, JexIceCandidatePair* pair) {
  static_assert(sizeof pair->requestRecord.transaction == JEX_STUN_TRANSACTION_HEADER_SIZE);
  JexStunEndpoint* endpoint = pair->localCandidate->stunEndpoint;
  // No request is open when the connection is still being made, which is expected and not logged;
  // other cases get a warning. In neither case is there anything to send again.
  if (pair->requestRecord.kind == JEX_ICEREQUEST_NONE || endpoint == nullptr) {
    if (!pair->awaitingConnect)
      JEX_LOG_WARNING(JexIceGetLogCategory(),
                      "%s instance %zu: connectivity check %s/%s of component %lu: state is in "
                      "progress, but no outstanding request.",
                      InstanceName_(instance), Number_(instance),
                      FoundationOrEmpty_(&pair->localCandidate->address),
                      FoundationOrEmpty_(&pair->remoteCandidate->address),
                      (unsigned long)pair->localCandidate->componentId);
    return;
  }
  // Wraps the saved header without copying it; no block is set, since the bytes belong to the
  // pair's record. The endpoint needs just the transaction id in it to find the request.
  JexDataBuffer header;
  header.block = nullptr;
  header.data = pair->requestRecord.transaction;
  header.length = JEX_STUN_TRANSACTION_HEADER_SIZE;
  header.bitLength = 0;
  (void)JexStunEndpointRetransmitRequest(endpoint, &header);
}

// Under the lock: what a valid request from the peer does: learns its
// source as a remote candidate, triggers the pair's check, and records a
// nomination.
void DoRequestActions_(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                       JexIceLocalCandidate* local, const JexTransportAddress* source,
                       uint32_t priority, bool useCandidate) {
  // Runs for requests that have passed the checks of RequestReceived_ and were already answered,
  // directly or replayed from the queue when the checks start. From here on it is about our own
  // side: which pair the request belongs to and whether it earns a check.
  JexIceComponent* c = &instance->components[local->componentId - 1];
  JexIceRemoteCandidate* remote = nullptr;
  for (JexIceRemoteCandidate* r = c->remoteCandidates; r != nullptr && remote == nullptr;
       r = r->next)
    if (SamePlugIn_(&r->address, &local->address) &&
        SameSocketAddress_(&r->address.socketAddress, &source->socketAddress))
      remote = r;
  // A request from an address the peer never used, on the socket of the
  // selected pair: the peer's NAT gave it a new mapping. Its triggered
  // check validates the address, and the pair then takes over.
  bool moved = remote == nullptr && c->selectedPair != nullptr &&
               c->selectedPair->localCandidate == local;
  if (remote == nullptr) {
    // Before or after the checks an unknown source is ignored, unless it came in on the selected
    // pair's local candidate, which is the sign of a peer with a new mapping.
    if (instance->checkingState != JEX_ICE_STATE_INPROGRESS && !moved) return;
    remote = AddRemotePeerReflexiveCandidate(stream, instance, local->componentId, source);
    if (remote == nullptr) return;
    // The priority comes from the request, as the peer did not signal this candidate. It is set
    // before AddCheck is reached below, so the pair is made from a remote candidate that has it.
    JexTransportAddressSetPriority(&remote->address, priority);
  }
  JexIceCandidatePair* pair = nullptr;
  for (JexIceCandidatePair* p = c->checkList; p != nullptr && pair == nullptr; p = p->next)
    if (p->localCandidate == local && p->remoteCandidate == remote) pair = p;
  // Outside the running state a known candidate without a pair gets one only for a good reason:
  // the peer moved or nominates it. A plain request has been answered, and that is enough.
  if (pair == nullptr && instance->checkingState != JEX_ICE_STATE_INPROGRESS && !moved &&
      !useCandidate)
    return;
  if (pair == nullptr) {
    // Null also covers the case that the full check list dropped the new pair itself, so there may
    // be nothing to check although no error occurred.
    pair = AddCheck(stream, instance, local, remote, true, nullptr);
    if (pair == nullptr) return;
  }
  // Only the controlled side obeys USE-CANDIDATE. The flag stays on the pair, so a nomination that
  // arrives before our check is answered is carried out by ResponseReceived_ later.
  if (useCandidate && !instance->controlling) {
    pair->nominated = true;
    if (PairSucceeded_(pair->state)) {
      Select_(instance, pair);
      return;
    }
  }
  if (moved) pair->followsPeer = true;
  // A nomination of a pair not yet valid here, also after completion (the
  // peer moved its media off an interface that went away): its triggered
  // check validates it, and it is selected then.
  bool nominatedHere = useCandidate && !instance->controlling;
  // Once the component has a selected pair or the checks have ended, ordinary requests trigger
  // nothing more. The exceptions are a pair that follows the peer and one the peer nominates.
  if (!pair->followsPeer && !nominatedHere &&
      (instance->checkingState != JEX_ICE_STATE_INPROGRESS || c->selectedPair != nullptr))
    return;
  // Triggered check: at once, ahead of the pacing.
  if (pair->state == JEX_ICEPAIRSTATE_FROZEN || pair->state == JEX_ICEPAIRSTATE_WAITING ||
      pair->state == JEX_ICEPAIRSTATE_FAILED) {
    // A failed pair gets a second chance, since the request shows that packets from the peer now
    // arrive. It passes through WAITING like a pair that has not been tried.
    if (pair->state == JEX_ICEPAIRSTATE_FAILED)
      ChangeCheckState(pair, instance, JEX_ICEPAIRSTATE_WAITING);
    StartConnectivityCheck_(instance, pair);
  } else if (pair->state == JEX_ICEPAIRSTATE_INPROGRESS) {
    // The check is already out; sending it again at once may get through now that the path is
    // known to work one way. Pairs in the remaining states need nothing.
    RetransmitCheck_(instance, pair);
  }
}

// Under the lock: a response (success with the source as XOR-MAPPED-ADDRESS,
// or an error) to a request, keyed with our password unless unauthenticated.
void Answer_(JexIceStreamInstance* instance, JexStunEndpoint* endpoint,
             JexStunConnection* connection, const JexStunMessage* request,
             const JexSocketAddress* source, int32_t errorCode, bool keyed) {
  // Failures are logged and not returned: the peer repeats a request that gets no answer, so a
  // later copy gets another try.
  JexAllocator* allocator = instance->allocator;
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  JexStunMessage response;
  JexStunMessageClass cls = errorCode == 0 ? JEX_STUNMESSAGECLASS_SuccessResponse
                                           : JEX_STUNMESSAGECLASS_ErrorResponse;
  if (JexStunMessageConstructResponse(&response, cls, request, allocator) == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct STUN binding response",
                  InstanceName_(instance), Number_(instance));
    return;
  }
  JexStunAttribute attribute;
  bool ok;
  // Code 0 stands for success and carries the address the request came from, which is what the
  // peer learns its own mapping from. Other codes make an error response without an address.
  if (errorCode == 0)
    ok = JexStunAttributeConstructXorAddress(&attribute, JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS,
                                             source, &response.header, allocator) != nullptr;
  else
    ok = JexStunAttributeConstructErrorCode(&attribute, errorCode, nullptr, (JexSizeT)-1,
                                            allocator) != nullptr;
  if (ok) {
    ok = JexStunMessageAddAttribute(&response, &attribute);
    JexStunAttributeDestruct(&attribute);
  }
  const JexString* key = &instance->localPassword;
  // Same order as for requests: integrity after the content, fingerprint last. The key is our own
  // password, the one the peer keyed its request with.
  if (ok && keyed)
    ok = JexStunMessageAddMessageIntegrity(&response, JexStringGetCStr(key),
                                           JexStringGetLength(key), allocator);
  if (ok && session->fingerprint) ok = JexStunMessageAddFingerprint(&response, allocator);
  if (!ok || !JexStunEndpointSendResponse(endpoint, &response, connection))
    JEX_LOG_INFO(JexIceGetLogCategory(), "%s instance %zu: could not send STUN binding %s",
                 InstanceName_(instance), Number_(instance),
                 errorCode == 0 ? "response" : "error response");
  JexStunMessageDestruct(&response);
}

// Under the lock: a request or indication from the peer on a local
// candidate's endpoint.
void RequestReceived_(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                      JexIceLocalCandidate* local, JexStunMessage* message,
                      const JexDataBuffer* rawBytes, JexStunConnection* connection) {
  // Indications are the peer's keep-alives: nothing to do.
  if (JexStunMessageGetClass(message) != JEX_STUNMESSAGECLASS_Request ||
      JexStunMessageGetMethod(message) != JEX_STUN_METHOD_BINDING)
    return;
  JexTransportAddress source;
  // Without a source there is no address to report back and none to learn, so the request is
  // dropped without an answer.
  if (!SourceOf_(connection, &source)) {
    JEX_LOG_WARNING(JexIceGetLogCategory(),
                    "%s instance %zu: could not get source address of connectivity check",
                    InstanceName_(instance), Number_(instance));
    return;
  }
  char from[96] = "";
  JexSocketAddressToString(&source.socketAddress, from, sizeof(from));
  const JexStunAttribute* user = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_USERNAME);
  const JexStunAttribute* prio = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_PRIORITY);
  const JexString* ufrag = &instance->localUfrag;
  // Example: with our fragment "abcd", "abcd:wxyz" passes, while "abcde:wxyz" fails because the
  // byte after the fourth is 'e' and not a colon. Requiring more bytes than the fragment has keeps
  // that read within the value.
  JexSizeT ufragLength = JexStringGetLength(ufrag);
  // USERNAME is "LFRAG:RFRAG" from the peer's side: our ufrag, a colon,
  // then the peer's.
  bool userOk = user != nullptr && user->rawValue.length > ufragLength &&
                memcmp(user->rawValue.data, JexStringGetCStr(ufrag), ufragLength) == 0 &&
                user->rawValue.data[ufragLength] == ':';
  const JexString* key = &instance->localPassword;
  // The tests run in order and stop at the first that fails: the username must name this instance,
  // the attribute must be there, and then the message is checked against our password.
  bool integrityOk = userOk &&
                     JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY) !=
                         nullptr &&
                     JexStunMessageCheckMessageIntegrity(message, rawBytes, JexStringGetCStr(key),
                                                         JexStringGetLength(key), false);
  // Nothing but the answer results from such a request: no candidate, no trigger, no nomination.
  // The answer carries no integrity, because the sender has not shown that it shares our password.
  if (!integrityOk) {
    JEX_LOG_INFO(JexIceGetLogCategory(),
                 "%s instance %zu: rejecting connectivity check from %s: %s",
                 InstanceName_(instance), Number_(instance), from,
                 userOk ? "bad message integrity" : "unknown username");
    Answer_(instance, local->stunEndpoint, connection, message, &source.socketAddress, 401, false);
    JexTransportAddressDestruct(&source);
    return;
  }
  const uint32_t* priority = prio != nullptr ? JexStunAttributeGetUint32(prio) : nullptr;
  // PRIORITY is required because a candidate learned from this request takes its priority from it.
  // The sender has proved the password by now, so the error is keyed.
  if (priority == nullptr) {
    JEX_LOG_INFO(JexIceGetLogCategory(),
                 "%s instance %zu: rejecting connectivity check from %s: no PRIORITY",
                 InstanceName_(instance), Number_(instance), from);
    Answer_(instance, local->stunEndpoint, connection, message, &source.socketAddress, 400, true);
    JexTransportAddressDestruct(&source);
    return;
  }
  const JexStunAttribute* controlling =
      JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_ICE_CONTROLLING);
  const JexStunAttribute* controlled =
      JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_ICE_CONTROLLED);
  // ICE-CONTROLLING is taken when both attributes are there. A request with neither skips the
  // conflict test and is handled under the present role.
  const JexStunAttribute* role = controlling != nullptr ? controlling : controlled;
  const uint64_t* tieBreaker = role != nullptr ? JexStunAttributeGetUint64(role) : nullptr;
  // Must come before anything that depends on the role. A rejected request leaves it to the peer
  // to change its role and try again, and has no further effect here.
  if (tieBreaker != nullptr &&
      JexIceResolveRoleConflict(instance, controlling != nullptr, *tieBreaker) ==
          JEX_ICE_ROLECONFLICT_REJECT) {
    Answer_(instance, local->stunEndpoint, connection, message, &source.socketAddress,
            JEX_ICE_STUN_ERROR_ROLECONFLICT, true);
    JexTransportAddressDestruct(&source);
    return;
  }
  // The answer goes out before our own triggered check, so the peer's check does not wait for the
  // work below.
  Answer_(instance, local->stunEndpoint, connection, message, &source.socketAddress, 0, true);
  JexIceNoteHeardFrom(&instance->components[local->componentId - 1], local,
                      &source.socketAddress);
  bool useCandidate = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_USE_CANDIDATE) !=
                      nullptr;
  // The peer can start before our side does, and before the start there are no pairs to trigger.
  // The request is answered now and its effects are kept until
  // JexIceMediaStreamStartConnectivityChecking replays them.
  if (instance->checkingState == JEX_ICE_STATE_STARTUP) {
    // Kept for the triggered checks of the start.
    auto* pending = static_cast<JexIcePendingRequest*>(
        JexAllocatorAllocate(instance->allocator, sizeof(JexIcePendingRequest)));
    if (pending == nullptr) {
      JEX_LOG_ERROR(JexIceGetLogCategory(),
                    "%s instance %zu: could not queue connectivity check from %s",
                    InstanceName_(instance), Number_(instance), from);
    } else {
      // Zeroing makes next null, so the entry is a list of one that
      // JexIcePendingRequestListDestroy can free, and it leaves source.plugIn null until the
      // source has been copied.
      memset(pending, 0, sizeof(*pending));
      // Points behind the colon, at the peer's fragment. For "abcd:wxyz" with our "abcd" the
      // offset is 5 and the rest 9 - 4 - 1 = 4 bytes. The value has no terminator, hence the copy
      // by length.
      const char* colon = reinterpret_cast<const char*>(user->rawValue.data) + ufragLength + 1;
      JexSizeT rest = user->rawValue.length - ufragLength - 1;
      JexStringConstructDefault(&pending->remoteUfrag, instance->allocator);
      if (JexTransportAddressConstructCopy(&pending->source, &source) == nullptr ||
          !JexStringAppendCStrLen(&pending->remoteUfrag, colon, rest)) {
        JexStringDestruct(&pending->remoteUfrag);
        // Either step of the condition may have failed. The plug-in tells whether there is a
        // source to destruct, while the string was constructed before and is destructed in both
        // cases.
        if (pending->source.plugIn != nullptr) JexTransportAddressDestruct(&pending->source);
        JexAllocatorDeallocate(instance->allocator, pending, sizeof(*pending));
        JEX_LOG_ERROR(JexIceGetLogCategory(),
                      "%s instance %zu: could not queue connectivity check from %s",
                      InstanceName_(instance), Number_(instance), from);
      } else {
        pending->localCandidate = local;
        pending->priority = *priority;
        pending->useCandidate = useCandidate;
        JexIceComponent* c = &instance->components[local->componentId - 1];
        // Walks to the end so that requests are replayed in the order they came, and counts them
        // on the way.
        JexIcePendingRequest** tail = &c->pendingRequests;
        JexSizeT queued = 0;
        while (*tail != nullptr) {
          tail = &(*tail)->next;
          ++queued;
        }
        // A peer cannot make us hold more requests than the check list holds
        // pairs.
        if (queued >= JEX_ICE_MAX_CHECK_LIST_SIZE) {
          JexIcePendingRequestListDestroy(pending, instance->allocator);
        } else {
          *tail = pending;
        }
      }
    }
  } else {
    // Also after completion: a request from a new address of the peer
    // must lead to the check that validates it.
    DoRequestActions_(stream, instance, local, &source, *priority, useCandidate);
  }
  JexTransportAddressDestruct(&source);
}

JexIceStreamInstance* InstanceOfHandle_(const JexSharedPtr* handle) {
  return static_cast<JexIceStreamInstance*>(JexSharedPtrGet(handle));
}

// Under the lock: a waiting server-reflexive candidate of the host
// candidate; the pacing step asks the STUN server for its address. A
// failure leaves the host candidate alone.
void AddServerReflexiveCandidate_(JexIceStreamInstance* instance, JexIceLocalCandidate* host,
                                  uint32_t index) {
  // Starts from a copy of the host's address, so the candidate has a plug-in and a family before
  // its real address is known. Until the answer it is PENDING, and StartNextCandidate sends its
  // request when its turn comes.
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  JexTransportAddress address;
  if (JexTransportAddressConstructCopy(&address, &host->address) == nullptr) {
    JEX_LOG_ERROR(
        JexIceGetLogCategory(),
        "%s instance %zu: could not construct ICE address for ICE server-reflexive candidate",
        InstanceName_(instance), Number_(instance));
    return;
  }
  char foundation[24];
  // The interface index makes the foundation: index 2 gives "S2" beside the host's "H2".
  // Components on the same index thus share a foundation, by which one success can unfreeze the
  // others.
  snprintf(foundation, sizeof(foundation), "S%u", index);
  bool datagram = true;
  JexTransportAddressSetType(&address, JEX_TRANSPORTADDRESSTYPE_SRFLX);
  JexTransportAddressSetRelated(&address, &host->address.socketAddress);
  JexTransportAddressSetPriority(
      &address,
      JexIceComputeCandidatePriority(session->interfaceIndexFirst, JEX_ICE_TYPEPREFERENCE_SRFLX, 0,
                                     datagram, 0, false, 0, index, host->componentId));
  address.state = JEX_TRANSPORTADDRESSSTATE_PENDING;
  if (!JexTransportAddressSetHostCStr(&address, foundation)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not set foundation for ICE server-reflexive candidate",
                  InstanceName_(instance), Number_(instance));
    JexTransportAddressDestruct(&address);
    return;
  }
  JexIceLocalCandidate* candidate = AddLocalCandidate(instance, &address, host->componentId, false);
  JexTransportAddressDestruct(&address);
  if (candidate == nullptr) return;
  // The base is what makes the candidate startable: StartNextCandidate needs its endpoint to send
  // from.
  candidate->base = host;
  candidate->addressIndex = (int32_t)index;
  candidate->requestRecord.owner = candidate;
}

// Under the lock: the server-reflexive candidate's connection to the STUN
// server is no longer needed.
void CloseServerConnection_(JexIceLocalCandidate* candidate) {
  // The connection was opened on the base's endpoint and must be closed there. The pointer is
  // cleared afterwards, so a second call does nothing.
  if (candidate->serverConnection != nullptr && candidate->base != nullptr &&
      candidate->base->stunEndpoint != nullptr)
    JexStunEndpointCloseConnection(candidate->base->stunEndpoint, candidate->serverConnection);
  candidate->serverConnection = nullptr;
}

// Under the lock: sends the Binding request of a waiting server-reflexive
// candidate to the STUN server.
void StartServerReflexiveCandidate_(JexIceStreamInstance* instance,
                                    JexIceLocalCandidate* candidate) {
  JexIceLocalCandidate* base = candidate->base;
  // The server must be of the base's address family, since the request leaves through the base's
  // socket. Without such a server the candidate is settled as invalid instead of staying pending.
  const JexSocketAddress* server = nullptr;
  if (base->address.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV4 &&
      instance->stunServerIpv4Present)
    server = &instance->stunServerIpv4;
  else if (base->address.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV6 &&
           instance->stunServerIpv6Present)
    server = &instance->stunServerIpv6;
  if (server == nullptr || base->stunEndpoint == nullptr) {
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
    return;
  }
  JexTransportAddress destination;
  if (JexTransportAddressConstructFromSocketAddress(&destination, base->address.plugIn, server) ==
      nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct transport address for STUN server",
                  InstanceName_(instance), Number_(instance));
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
    return;
  }
  int32_t connectState = 0;
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  // The connection is kept on the candidate, not closed after the answer: keep-alives go to the
  // server over it and refresh the same NAT binding.
  candidate->serverConnection = JexStunEndpointOpenConnection(
      base->stunEndpoint, &destination, nullptr, candidate, &connectState, &status);
  JexTransportAddressDestruct(&destination);
  if (candidate->serverConnection == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not open connection to STUN server: status code %d",
                  InstanceName_(instance), Number_(instance), (int)status);
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
    return;
  }
  int32_t sendStatus = 0;
  if (!SendBindingRequest_(instance, base->stunEndpoint, candidate->serverConnection,
                           &candidate->requestRecord, JEX_ICEREQUEST_SERVERREFLEXIVE, candidate,
                           nullptr, nullptr, 0, false, false, false, false, &sendStatus)) {
    if (sendStatus == JEX_STUNENDPOINT_FAILURE_SEND)
      JEX_LOG_INFO(JexIceGetLogCategory(),
                   "%s instance %zu: could not send binding request to STUN server: network error",
                   InstanceName_(instance), Number_(instance));
    else
      JEX_LOG_ERROR(JexIceGetLogCategory(),
                    "%s instance %zu: could not send binding request to STUN server: status %d",
                    InstanceName_(instance), Number_(instance), (int)sendStatus);
    // On a failed send the connection is closed before the candidate is settled, because nothing
    // would use it any more.
    CloseServerConnection_(candidate);
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
    return;
  }
  // Still pending, but now marked as in progress, so that the next pacing step passes it over and
  // takes another candidate.
  JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_PENDING, true);
}

// Under the lock: the server-reflexive candidate's keep-alives end; it
// becomes invalid and its connection to the STUN server closes.
void EndKeepalive_(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate,
                   const char* what) {
  // Ends the refresh for good: the record is free, the connection closed and the timer not started
  // again. The candidate stays in the list as invalid, since pairs and valid pairs may point to
  // it.
  candidate->requestRecord.kind = JEX_ICEREQUEST_NONE;
  CloseServerConnection_(candidate);
  if (candidate->address.state == JEX_TRANSPORTADDRESSSTATE_VALID) {
    JexIceComponent* c = &instance->components[candidate->componentId - 1];
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
    // A default candidate that is no longer valid is replaced by its base, so the component keeps
    // a default.
    if (c->defaultLocalCandidate == candidate) c->defaultLocalCandidate = candidate->base;
  }
  char where[80] = "";
  JexSocketAddressToString(&candidate->address.socketAddress, where, sizeof(where));
  JEX_LOG_DEBUG(JexIceGetLogCategory(),
                "%s instance %zu: %s for candidate %s of component %lu failed",
                InstanceName_(instance), Number_(instance), what, where,
                (unsigned long)candidate->componentId);
}

// Under the lock: the server's answer (mapped NULL: none) settles the
// candidate. A valid one keeps its connection to the server and refreshes
// its binding there every keep-alive interval.
void ServerReflexiveAnswered_(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate,
                              const JexSocketAddress* mapped) {
  // Shared by the answer and the failure path; the latter passes a null address. The record is
  // freed here so that the first keep-alive finds it unused.
  candidate->requestRecord.kind = JEX_ICEREQUEST_NONE;
  ServerReflexiveBindingAnswered(instance, candidate, mapped != nullptr, mapped);
  if (candidate->address.state != JEX_TRANSPORTADDRESSSTATE_VALID) {
    CloseServerConnection_(candidate);
    return;
  }
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  // The timer is made once and remembered, since constructing it a second time over a live one
  // would lose the first. The candidate is its user data.
  if (!candidate->keepAliveTimerMade &&
      JexTimerConstruct(&candidate->keepAliveTimer, &JexIceMediaStreamDoStunKeepalive, candidate,
                        session->timerManager) != nullptr)
    candidate->keepAliveTimerMade = true;
  // A candidate that cannot be refreshed is ended, as its NAT binding would expire without notice
  // and the address would lead nowhere.
  if (!candidate->keepAliveTimerMade ||
      !JexTimerStart(&candidate->keepAliveTimer, session->keepAliveInterval))
    EndKeepalive_(instance, candidate, "STUN keepalive");
}

// Under the lock: the STUN server's answer to a keep-alive (mapped NULL:
// none or a failed request).
void KeepaliveAnswered_(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate,
                        const JexSocketAddress* mapped) {
  // Ignores an answer that no longer belongs to an open keep-alive, for example one that comes
  // after EndKeepalive_ has freed the record.
  if (candidate->requestRecord.kind != JEX_ICEREQUEST_KEEPALIVE) return;
  candidate->requestRecord.kind = JEX_ICEREQUEST_NONE;
  if (candidate->address.state != JEX_TRANSPORTADDRESSSTATE_VALID) return;
  if (mapped == nullptr) {
    EndKeepalive_(instance, candidate, "STUN keepalive");
    return;
  }
  JEX_LOG_DEBUG(JexIceGetLogCategory(), "%s instance %zu: STUN binding keepalive successful",
                InstanceName_(instance), Number_(instance));
  const JexSocketAddress* own = &candidate->address.socketAddress;
  // Compares just the bytes the family uses: 4 for IPv4, otherwise 16. Bytes behind an IPv4
  // address play no part here.
  bool same = mapped->family == own->family && mapped->port == own->port &&
              memcmp(mapped->address, own->address,
                     mapped->family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 4 : 16) == 0;
  if (!same) {
    JEX_LOG_DEBUG(JexIceGetLogCategory(),
                  "%s instance %zu: STUN binding keepalive indicated changed address",
                  InstanceName_(instance), Number_(instance));
    // A changed mapping ends the candidate; its address is not updated in place, because pairs
    // were formed with the old one.
    EndKeepalive_(instance, candidate, "STUN keepalive");
    return;
  }
  // The next keep-alive is armed only once this one has been answered, so two are not out at the
  // same time.
  if (!JexTimerStart(&candidate->keepAliveTimer,
                     SessionOfStream_(instance->stream)->keepAliveInterval))
    EndKeepalive_(instance, candidate, "STUN keepalive");
}

// Under the lock: on an IPv6 host address that is neither loopback nor
// link-local, asks the name service for "ipv4only.arpa." (RFC 7050); the
// NAT64 prefixes of the answer let the candidate reach IPv4 peers. The
// candidate counts as resolving until the answer is in.
void StartNat64Discovery_(JexIceStreamInstance* instance, JexIceLocalCandidate* candidate) {
  const JexSocketAddress* a = &candidate->address.socketAddress;
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // Link-local addresses are those whose first ten bits are 1111111010: the first byte is 0xFE and
  // the top two bits of the second are 10. A second byte of 0xB1 gives 0xB1 & 0xC0 = 0x80 and
  // matches, 0xC0 does not.
  if (!SessionOfStream_(instance->stream)->nat64 || a->family != JEX_SOCKETADDRESS_FAMILY_IPV6 ||
      memcmp(a->address, kLoopback, 16) == 0 ||
      (a->address[0] == 0xFE && (a->address[1] & 0xC0) == 0x80))
    return;
  static const char kName[] = "ipv4only.arpa.";
  JexIceComponent* c = &instance->components[candidate->componentId - 1];
  JexHostService* service = JexHostServiceGetDefault();
  const JexHost* immediate = nullptr;
  JexHostRequest* request =
      service != nullptr ? JexHostServiceCreateRequest(
                               service, kName, 0, JEX_SOCKETADDRESS_FAMILY_IPV6,
                               &JexIceMediaStreamNat64ResolutionCompleted, candidate, &immediate)
                         : nullptr;
  if (request == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s instance %zu: unable to initiate DNS lookup for %s",
                  InstanceName_(instance), Number_(instance), kName);
    return;
  }
  // The name service may have the answer at hand. The prefixes are then taken on the spot, and the
  // candidate is not counted as resolving.
  if (immediate != nullptr) {
    JexHostFindNat64Prefixes(immediate, &candidate->nat64Prefixes);
    JexHostRequestDestroy(request);
    return;
  }
  // The candidate keeps the request until it is freed, so that a late
  // answer never reaches a freed candidate.
  candidate->nat64Request = request;
  // Counted before the request starts, because its completion takes one off again. If the start
  // fails, the count and the pointer are put back as they were.
  ++c->resolvingCandidates;
  if (!JexHostRequestInitiate(request)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s instance %zu: unable to initiate DNS lookup for %s",
                  InstanceName_(instance), Number_(instance), kName);
    --c->resolvingCandidates;
    candidate->nat64Request = nullptr;
    JexHostRequestDestroy(request);
  }
}

// Under the lock: a host candidate over a new socket; the socket is
// destroyed when the candidate cannot be made.
bool MakeHostCandidate_(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                        JexTransportPlugIn** plugIn, JexTransportSocket* socket,
                        uint32_t componentId, bool onDefaultInterface) {
  // The socket changes hands on the way. Until it is stored in the candidate, each failure here
  // must destroy it; after that, removing the candidate is enough, and destroying it here as well
  // would free it twice.
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  JexTransportAddress address;
  if (socket->plugIn->getLocalAddress == nullptr ||
      !socket->plugIn->getLocalAddress(socket, &address)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not get local address for ICE local candidate",
                  InstanceName_(instance), Number_(instance));
    (*plugIn)->destroySocket(plugIn, socket);
    return false;
  }
  uint32_t index = 0;
  // The index stands for the local address in the session. It goes into the foundation, so index 0
  // gives "H0", and into the priority, so that candidates of different interfaces rank
  // differently.
  JexIceMultimediaSessionGetAddressIndex(&stream->session, &address, &index);
  char foundation[24];
  snprintf(foundation, sizeof(foundation), "H%u", index);
  bool datagram = (*plugIn)->isDatagram != nullptr && (*plugIn)->isDatagram(plugIn);
  JexTransportAddressSetType(&address, JEX_TRANSPORTADDRESSTYPE_HOST);
  JexTransportAddressSetPriority(
      &address,
      JexIceComputeCandidatePriority(session->interfaceIndexFirst, JEX_ICE_TYPEPREFERENCE_HOST, 0,
                                     datagram, 0, false, 0, index, componentId));
  address.state = JEX_TRANSPORTADDRESSSTATE_VALID;
  if (!JexTransportAddressSetHostCStr(&address, foundation)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not set foundation for ICE host candidate",
                  InstanceName_(instance), Number_(instance));
    JexTransportAddressDestruct(&address);
    (*plugIn)->destroySocket(plugIn, socket);
    return false;
  }
  JexIceLocalCandidate* candidate =
      AddLocalCandidate(instance, &address, componentId, onDefaultInterface);
  JexTransportAddressDestruct(&address);
  if (candidate == nullptr) {
    (*plugIn)->destroySocket(plugIn, socket);
    return false;
  }
  // From here on the candidate owns the socket.
  candidate->socket = socket;
  candidate->addressIndex = (int32_t)index;
  auto* endpoint = static_cast<JexStunEndpoint*>(
      JexAllocatorAllocate(instance->allocator, sizeof(JexStunEndpoint)));
  const JexString* key = &instance->localPassword;
  // The endpoint gets the candidate as user data, by which the callbacks find their way back to
  // the instance. If construction fails the bare memory is freed here, since the candidate has not
  // been given the endpoint yet.
  if (endpoint == nullptr ||
      JexStunEndpointConstruct(endpoint, plugIn, socket, true, JexStringGetCStr(key),
                               JexStringGetLength(key), session->fingerprint,
                               &CandidateStunMessageReceived,
                               &JexIceMediaStreamNonStunPacketReceived, &CandidateStunRequestFailed,
                               nullptr, nullptr, nullptr, &CandidateConnectComplete, nullptr,
                               session->timerManager, candidate, instance->allocator) == nullptr) {
    if (endpoint != nullptr)
      JexAllocatorDeallocate(instance->allocator, endpoint, sizeof(JexStunEndpoint));
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct STUN endpoint for ICE host candidate",
                  InstanceName_(instance), Number_(instance));
    // The removed candidate frees its socket with garbage collection.
    JexIceLocalCandidateRemove(instance, candidate);
    return false;
  }
  candidate->stunEndpoint = endpoint;
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  // The endpoint is already stored in the candidate, so a failed start needs only the removal;
  // endpoint and socket go with it.
  if (!JexStunEndpointStart(endpoint, nullptr, &status)) {
    JEX_LOG_ERROR(
        JexIceGetLogCategory(),
        "%s instance %zu: could not start STUN endpoint for ICE host candidate: status code %d",
        InstanceName_(instance), Number_(instance), (int)status);
    JexIceLocalCandidateRemove(instance, candidate);
    return false;
  }
  // A server-reflexive candidate is made for IPv4 datagram sockets when an IPv4 STUN server is
  // set. Its failure does not affect the result: the host candidate is complete at this point.
  if (datagram && candidate->address.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV4 &&
      instance->stunServerIpv4Present)
    AddServerReflexiveCandidate_(instance, candidate, index);
  StartNat64Discovery_(instance, candidate);
  return true;
}

// Under the lock: a relayed host candidate over a new socket of a relayed
// plug-in (TURN). It waits, with its endpoint made but not started, until
// the pacing step starts its socket, which sets up the relay; its address
// is known once that start has completed.
bool MakeRelayedHostCandidate_(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                               JexTransportPlugIn** plugIn, JexTransportSocket* socket,
                               uint32_t componentId, bool onDefaultInterface) {
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  JEX_LOG_DEBUG(JexIceGetLogCategory(), "%s instance %zu: transport is relayed",
                InstanceName_(instance), Number_(instance));
  // The relay assigns the address only after its start, so the candidate begins with an empty
  // address, priority 0 and a placeholder foundation. FinishRelayedHostCandidate_ replaces all
  // three.
  JexTransportAddress address;
  if (JexTransportAddressConstructDefault(&address, plugIn) == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct transport address for pending ICE host "
                  "candidate",
                  InstanceName_(instance), Number_(instance));
    (*plugIn)->destroySocket(plugIn, socket);
    return false;
  }
  JexTransportAddressSetType(&address, JEX_TRANSPORTADDRESSTYPE_HOST);
  JexTransportAddressSetPriority(&address, 0);
  address.state = JEX_TRANSPORTADDRESSSTATE_PENDING;
  JexIceLocalCandidate* candidate = nullptr;
  if (JexTransportAddressSetHostCStr(&address, "-pending-"))
    candidate = AddLocalCandidate(instance, &address, componentId, onDefaultInterface);
  JexTransportAddressDestruct(&address);
  if (candidate == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not add ICE relayed local host candidate",
                  InstanceName_(instance), Number_(instance));
    (*plugIn)->destroySocket(plugIn, socket);
    return false;
  }
  candidate->socket = socket;
  candidate->relayed = true;
  // No index can be given without an address. PeerReflexivePriority_ reads a negative index as 0.
  candidate->addressIndex = -1;
  auto* endpoint = static_cast<JexStunEndpoint*>(
      JexAllocatorAllocate(instance->allocator, sizeof(JexStunEndpoint)));
  const JexString* key = &instance->localPassword;
  // Unlike a plain host candidate this one passes CandidateStartComplete, because the start of its
  // socket may end later. The endpoint is not started here: StartNextCandidate does that when the
  // pacing allows it.
  if (endpoint == nullptr ||
      JexStunEndpointConstruct(
          endpoint, plugIn, socket, true, JexStringGetCStr(key), JexStringGetLength(key),
          session->fingerprint, &CandidateStunMessageReceived,
          &JexIceMediaStreamNonStunPacketReceived, &CandidateStunRequestFailed,
          &CandidateStartComplete, nullptr, nullptr, &CandidateConnectComplete, nullptr,
          session->timerManager, candidate, instance->allocator) == nullptr) {
    if (endpoint != nullptr)
      JexAllocatorDeallocate(instance->allocator, endpoint, sizeof(JexStunEndpoint));
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not construct STUN endpoint for ICE host candidate",
                  InstanceName_(instance), Number_(instance));
    JexIceLocalCandidateRemove(instance, candidate);
    return false;
  }
  candidate->stunEndpoint = endpoint;
  return true;
}

// Under the lock: the relay's start ended; with success the candidate takes
// the relayed address and becomes valid.
void FinishRelayedHostCandidate_(JexIceMediaStream* stream, JexIceStreamInstance* instance,
                                 JexIceLocalCandidate* candidate, bool success,
                                 JexSocketStatus status) {
  // The end of the start can be reported by StartNextCandidate or by CandidateStartComplete. The
  // first report takes the candidate out of PENDING, so a second one stops here.
  if (candidate->address.state != JEX_TRANSPORTADDRESSSTATE_PENDING || !candidate->relayed) return;
  JexTransportPlugIn** plugIn = candidate->address.plugIn;
  const char* type = plugIn != nullptr && (*plugIn)->getAddressType != nullptr
                         ? (*plugIn)->getAddressType(plugIn)
                         : "";
  JexTransportAddress relayed;
  // ok gathers the result of three steps: the start itself, reading the relayed address and
  // setting its foundation. If one fails, the candidate is settled as invalid below.
  bool ok = success;
  if (!ok) {
    JEX_LOG_INFO(JexIceGetLogCategory(),
                 "%s instance %zu: relayed %s host candidate failed: status %d",
                 InstanceName_(instance), Number_(instance), type, (int)status);
  } else if (candidate->socket->plugIn->getLocalAddress == nullptr ||
             !candidate->socket->plugIn->getLocalAddress(candidate->socket, &relayed)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: could not get local address for relayed ICE host candidate",
                  InstanceName_(instance), Number_(instance));
    ok = false;
  } else {
    uint32_t index = 0;
    JexIceMultimediaSessionGetAddressIndex(&stream->session, &relayed, &index);
    char foundation[24];
    snprintf(foundation, sizeof(foundation), "H%u", index);
    JexTransportAddressSetType(&relayed, JEX_TRANSPORTADDRESSTYPE_HOST);
    JexTransportAddressSetPriority(
        &relayed, JexIceComputeCandidatePriority(SessionOfStream_(stream)->interfaceIndexFirst,
                                                 JEX_ICE_TYPEPREFERENCE_RELAYEDHOST, 0, true, 0,
                                                 false, 0, index, candidate->componentId));
    // Keeps the state as it is, PENDING, so that the change to VALID happens in
    // JexIceLocalCandidateSetState below and not unnoticed by the assignment.
    relayed.state = candidate->address.state;
    if (JexTransportAddressSetHostCStr(&relayed, foundation)) {
      // The new address is moved in: the old one is destructed, the struct is assigned, and
      // relayed must not be destructed afterwards, as the candidate now owns its content.
      JexTransportAddressDestruct(&candidate->address);
      candidate->address = relayed;
      candidate->addressIndex = (int32_t)index;
    } else {
      JEX_LOG_ERROR(JexIceGetLogCategory(),
                    "%s instance %zu: could not update local candidate address for ICE local "
                    "candidate",
                    InstanceName_(instance), Number_(instance));
      JexTransportAddressDestruct(&relayed);
      ok = false;
    }
  }
  if (!ok) {
    JexTransportAddressSetHostCStr(&candidate->address, "-failed-");
    JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
    return;
  }
  JexIceLocalCandidateSetState(instance, candidate, JEX_TRANSPORTADDRESSSTATE_VALID, false);
  JexIceComponent* c = &instance->components[candidate->componentId - 1];
  // A relayed candidate becomes the default only where the component has none yet.
  if (c->defaultLocalCandidate == nullptr) c->defaultLocalCandidate = candidate;
  // The checks may have started before the relay was ready. Its pairs are then formed now, as the
  // start of the checks has already passed this component.
  if (instance->checkingState == JEX_ICE_STATE_INPROGRESS)
    AddChecksForLocalCandidate(stream, instance, candidate, false);
}

// Under the lock: a candidate over a new socket for every component on the
// interface's address (each component on its own port); the number made.
JexSizeT ConstructLocalCandidatesForInterface_(JexIceMediaStream* stream,
                                               JexIceStreamInstance* instance,
                                               const JexTransportAddress* interface,
                                               bool onDefaultInterface) {
  JexTransportPlugIn** plugIn = interface->plugIn;
  if (plugIn == nullptr || *plugIn == nullptr || (*plugIn)->createSocket == nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "Invalid transport (%p) plugin.", (void*)plugIn);
    return 0;
  }
  char text[96] = "";
  JexSocketAddressToString(&interface->socketAddress, text, sizeof(text));
  JEX_LOG_INFO(JexIceGetLogCategory(),
               "%s instance %zu: construct all local Candidates for %s interface %s",
               InstanceName_(instance), Number_(instance),
               onDefaultInterface ? "default" : "non-default", text);
  JexTransportAddress bind;
  if (JexTransportAddressConstructCopy(&bind, interface) == nullptr) return 0;
  // Port 0 lets the system choose, so each component gets a port of its own on the same address.
  bind.socketAddress.port = 0;
  bool relayed = (*plugIn)->isRelayed != nullptr && (*plugIn)->isRelayed(plugIn);
  JexSizeT made = 0;
  for (uint32_t id = 1; id <= instance->componentCount; ++id) {
    JexSocketStatus status = JEX_SOCKETSTATUS_OK;
    JexTransportSocket* socket = (*plugIn)->createSocket(plugIn, &bind, &status);
    if (socket == nullptr) {
      JEX_LOG_ERROR(JexIceGetLogCategory(),
                    "%s instance %zu: could not bind socket for interface (%s/%s) ICE component "
                    "%u: status code %d",
                    InstanceName_(instance), Number_(instance),
                    (*plugIn)->getName != nullptr ? (*plugIn)->getName(plugIn) : "", text, id,
                    (int)status);
      // One component that cannot bind does not stop the others. The caller sees the number made
      // and treats just 0 as a failure of the interface.
      continue;
    }
    JexIceMediaStreamApplySocketBufferSizes_(stream, socket);
    if (relayed
            ? MakeRelayedHostCandidate_(stream, instance, plugIn, socket, id, onDefaultInterface)
            : MakeHostCandidate_(stream, instance, plugIn, socket, id, onDefaultInterface))
      ++made;
  }
  JexTransportAddressDestruct(&bind);
  return made;
}

// Decides whether an interface handed in is one the stream already has. The plug-in must be the
// same object, and address and connection mode must agree both in being present and in value.
// Type, priority and foundation play no part.
bool SameInterface_(const JexTransportAddress* a, const JexTransportAddress* b) {
  if (a->plugIn != b->plugIn) return false;
  bool sa = (a->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0;
  bool sb = (b->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0;
  if (sa != sb || (sa && !JexSocketAddressEqual(&a->socketAddress, &b->socketAddress)))
    return false;
  bool ma = (a->flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0;
  bool mb = (b->flags & JEX_TRANSPORTADDRESS_CONNECTIONMODE) != 0;
  return ma == mb && (!ma || a->connectionMode == b->connectionMode);
}

}  // namespace

bool JexIceMediaStreamSetInterfaces(JexIceMediaStream* stream,
                                    const JexVector<JexTransportAddress>* interfaces, bool* added) {
  if (added != nullptr) *added = false;
  JexIceMultimediaSession* session = stream != nullptr ? SessionOfStream_(stream) : nullptr;
  if (session == nullptr) return false;
  // Sockets are opened here only while addresses are being gathered. Before that the list is just
  // stored for the start of gathering, and afterwards it is stored for later use.
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = InstanceOfHandle_(&stream->currentInstance);
  if (interfaces == nullptr || JexVectorIsEmpty(interfaces)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: zero interfaces when setting local ICE interfaces",
                  JexStringGetCStr(&stream->name),
                  instance != nullptr ? Number_(instance) : (size_t)0);
    JexCriticalSectionLeave(&session->lock);
    return false;
  }
  bool gathering = instance != nullptr && instance->gatheringState == JEX_ICE_STATE_INPROGRESS;
  bool ok = true;
  if (gathering) {
    // Adds candidates for interfaces not in the old list; known ones already have theirs.
    // Interfaces missing from the new list lose nothing here. The first interface that gives no
    // candidate stops the loop, and the stored list then stays as it was.
    for (const JexTransportAddress* a = interfaces->begin; a != interfaces->end && ok; ++a) {
      bool known = false;
      for (const JexTransportAddress* b = stream->interfaceAddresses.begin;
           b != stream->interfaceAddresses.end && !known; ++b)
        known = SameInterface_(a, b);
      if (!known) ok = ConstructLocalCandidatesForInterface_(stream, instance, a, false) != 0;
    }
  }
  JexVector<JexTransportAddress> copy;
  // The copy is made first and swapped in when complete, so a failed allocation leaves the old
  // list intact. After the swap copy holds the old list, which is what gets destructed.
  if (ok && JexTransportAddressVectorConstructCopy(&copy, interfaces) != nullptr) {
    JexTransportAddressVectorSwap(&copy, &stream->interfaceAddresses);
    JexTransportAddressVectorDestruct(&copy);
  } else {
    ok = false;
  }
  JexCriticalSectionLeave(&session->lock);
  // Tells the caller that the interfaces went into a running gathering, not that each of them was
  // new.
  if (ok && added != nullptr) *added = gathering;
  // New candidates may wait for the pacing timer or be complete already.
  if (gathering) CheckGatherProgress(stream, instance, false);
  JexIceMediaStreamCollectGarbage(stream);
  return ok;
}

bool JexIceMediaStreamFailOver(JexIceMediaStream* stream,
                               const JexVector<JexTransportAddress>* interfaces,
                               int32_t* outcome) {
  // The return value and the outcome say different things: false means bad input or no memory,
  // true means the interfaces were stored. Whether the media moves is in *outcome alone.
  if (outcome != nullptr) *outcome = JEX_ICE_FAILOVER_NONE;
  JexIceMultimediaSession* session = stream != nullptr ? SessionOfStream_(stream) : nullptr;
  if (session == nullptr) return false;
  if (interfaces == nullptr || JexVectorIsEmpty(interfaces)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: zero interfaces to fail over to",
                  JexStringGetCStr(&stream->name));
    return false;
  }
  JexVector<JexTransportAddress> copy;
  if (JexTransportAddressVectorConstructCopy(&copy, interfaces) == nullptr) return false;
  int32_t found = JEX_ICE_FAILOVER_NONE;
  JexCriticalSectionEnter(&session->lock);
  JexTransportAddressVectorSwap(&copy, &stream->interfaceAddresses);
  JexIceStreamInstance* active = InstanceOfHandle_(&stream->activeInstance);
  // A fail-over needs an instance that can nominate: active and current at once, controlling, with
  // its checks complete and no gathering running. In other cases the outcome stays NONE and the
  // caller has to find another way.
  if (active != nullptr && active == InstanceOfHandle_(&stream->currentInstance) &&
      !active->stopped && active->controlling && active->checkingState == JEX_ICE_STATE_COMPLETE &&
      active->gatheringState != JEX_ICE_STATE_INPROGRESS && active->componentCount != 0) {
    found = JEX_ICE_FAILOVER_NOTHING;
    // Starts from NOTHING, which holds when each selected pair is still on an interface left. One
    // component that has to move makes it STARTED. A component without a usable pair turns it into
    // NONE and ends the loop, even after another has begun to move.
    for (JexSizeT i = 0; i < active->componentCount && i < active->componentVectorSize; ++i) {
      JexIceComponent* c = &active->components[i];
      JexIceCandidatePair* selected = c->selectedPair;
      // A relayed pair has no interface address of its own to compare, so it cannot be judged
      // here.
      if (selected == nullptr || Relayed_(selected->localCandidate)) {
        found = JEX_ICE_FAILOVER_NONE;
        break;
      }
      if (OnInterfaces_(selected->localCandidate, &stream->interfaceAddresses)) continue;
      if (!FailOverComponent_(active, c)) {
        found = JEX_ICE_FAILOVER_NONE;
        break;
      }
      found = JEX_ICE_FAILOVER_STARTED;
    }
  }
  JexCriticalSectionLeave(&session->lock);
  // After the swap this is the old interface list, freed once the lock is left.
  JexTransportAddressVectorDestruct(&copy);
  if (outcome != nullptr) *outcome = found;
  return true;
}

bool JexIceBuildDestinationSocketAddress(const JexSocketAddress* local,
                                         const JexSocketAddress* remote,
                                         const JexHostNat64Prefix* prefix, JexSocketAddress* out) {
  *out = *remote;
  if (prefix != nullptr && prefix->prefixLength != 0) {
    // The remote IPv4 address embedded in the NAT64 prefix.
    JexSocketAddress prefixAddress;
    memset(&prefixAddress, 0, sizeof prefixAddress);
    prefixAddress.family = JEX_SOCKETADDRESS_FAMILY_IPV6;
    memcpy(prefixAddress.address, prefix->address, sizeof prefixAddress.address);
    // JexSocketAddressConstructNat64 takes the prefix as a socket address, whose port field here
    // carries the prefix length. It is not a port, which is why the real one is set again below.
    prefixAddress.port = prefix->prefixLength;
    if (JexSocketAddressConstructNat64(out, remote, &prefixAddress) == nullptr) return false;
    // The translator maps the address and leaves the port alone, so the peer's port is kept. A
    // synthesized address is a global one and needs no zone.
    out->port = remote->port;
    out->scopeId = 0;
    return true;
  }
  // The same test as in StartNat64Discovery_. The zone is filled in only when both ends are
  // link-local, ours has a zone and the peer's has none; one that is there already is left alone.
  auto linkLocal = [](const JexSocketAddress* a) {
    return a->family == JEX_SOCKETADDRESS_FAMILY_IPV6 && a->address[0] == 0xFE &&
           (a->address[1] & 0xC0) == 0x80;
  };
  // A link-local peer is reached through the local address's zone.
  if (linkLocal(local) && local->scopeId != 0 && linkLocal(remote) && remote->scopeId == 0)
    out->scopeId = local->scopeId;
  return true;
}

bool JexIceBuildDestinationAddress(const JexIceLocalCandidate* local,
                                   const JexIceRemoteCandidate* remote,
                                   const JexHostNat64Prefix* prefix, JexTransportAddress* out) {
  // The destination uses the local candidate's plug-in, since its socket sends to it. On true the
  // caller owns *out and must destruct it; on false it was not made.
  JexSocketAddress destination;
  if (local->address.plugIn == nullptr ||
      !JexIceBuildDestinationSocketAddress(&local->address.socketAddress,
                                           &remote->address.socketAddress, prefix, &destination) ||
      JexTransportAddressConstructFromSocketAddress(out, local->address.plugIn, &destination) ==
          nullptr) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "could not construct destination transport address");
    return false;
  }
  return true;
}

namespace {

// What a local restart took from the instance it replaced, reported once
// the lock is left.
struct Restart_ {
  // True when the restart gave the caller an instance to go on with, newly made or a fresh one
  // found as current. JexIceMediaStreamStartAddressGathering then takes the current instance
  // instead of resolving the caller's handle.
  bool made = false;
  JexIceGatheringCallback gathering = nullptr;
  void* gatheringData = nullptr;
  JexIceCheckingCallback checking = nullptr;
  void* checkingData = nullptr;
  JexSharedPtr replaced;
  Restart_() { JexSharedPtrConstructDefault(&replaced); }
  ~Restart_() { JexSharedPtrDestruct(&replaced); }
  Restart_(const Restart_&) = delete;
  Restart_& operator=(const Restart_&) = delete;
  // Call it after the lock was left. The replaced instance's callbacks are told first, while
  // replaced still holds it. Then its close timer starts, so it lingers for packets still on the
  // way, and the handle is let go. Everything is cleared, so a second call does nothing.
  void Report(JexIceMediaStream* stream, JexIceMultimediaSession* session) {
    if (gathering != nullptr) gathering(stream, true, false, &replaced, gatheringData);
    if (checking != nullptr) checking(stream, false, &replaced, checkingData);
    gathering = nullptr;
    checking = nullptr;
    if (JexIceStreamInstance* old = InstanceOfHandle_(&replaced))
      JexTimerStart(&old->closeTimer, session->lingerTime);
    JexSharedPtrDestruct(&replaced);
    JexSharedPtrConstructDefault(&replaced);
  }
};

// Under the lock: the local ICE restart of an empty handle. Unless the
// current instance is fresh (it has not started gathering and is not the
// one carrying media), a new instance with new credentials becomes
// current; the active instance goes on carrying media until the new one
// completes, and a current instance that was not active is replaced (its
// callbacks are taken to be told that it ended) and kept on the old list.
bool LocalRestart_(JexIceMediaStream* stream, Restart_* restart) {
  JexIceStreamInstance* current = InstanceOfHandle_(&stream->currentInstance);
  JexIceStreamInstance* active = InstanceOfHandle_(&stream->activeInstance);
  if (current == nullptr) return false;
  // A current instance that has not begun to gather has credentials nobody has used for candidates
  // yet, so it serves as the restarted one. Without this test two restarts in a row would leave an
  // unused instance behind.
  if (current != active && current->gatheringState == JEX_ICE_STATE_STARTUP) {
    JEX_LOG_INFO(JexIceGetLogCategory(),
                 "%s instance %zu: local initiated an ICE-restart, new local ufrag: %s.",
                 InstanceName_(current), Number_(current), JexStringGetCStr(&current->localUfrag));
    restart->made = true;
    return true;
  }
  // When the current instance is also the active one it stays in place as the active one and
  // nobody is told that it ended. Otherwise it loses its only role and must go to the old list.
  bool replacing = current != active;
  JexSharedPtr fresh;
  JexSharedPtrConstructDefault(&fresh);
  bool ok = JexIceMultimediaSessionRenewCredentialsIfCurrent(
                &stream->session, JexStringGetCStr(&current->localUfrag),
                JexStringGetCStr(&current->localPassword)) &&
            JexIceMediaStreamMakeInstance_(stream, current->componentVectorSize, current, &fresh);
  // Done before anything of the current instance is changed: if it cannot be kept on the old list,
  // the restart fails and the current instance goes on as before.
  if (ok && replacing) ok = JexIceMediaStreamPushOldInstance_(stream, &stream->currentInstance);
  if (!ok) {
    JexSharedPtrDestruct(&fresh);
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: local ICE restart failed",
                  JexStringGetCStr(&stream->name));
    return false;
  }
  if (replacing) {
    // The callbacks are taken over under the lock and called later by Report. Setting the states
    // to complete stops the pacing steps, timers and Evaluate_ from working on the instance or
    // reporting its end once more.
    if (current->gatheringState == JEX_ICE_STATE_INPROGRESS) {
      restart->gathering = current->gatheringCallback;
      restart->gatheringData = current->gatheringUserData;
      current->gatheringCallback = nullptr;
      current->gatheringState = JEX_ICE_STATE_COMPLETE;
    }
    if (current->checkingState == JEX_ICE_STATE_INPROGRESS) {
      restart->checking = current->checkingCallback;
      restart->checkingData = current->checkingUserData;
      current->checkingCallback = nullptr;
      current->checkingState = JEX_ICE_STATE_COMPLETE;
      current->checkingReported = true;
    }
    // Holds the old instance beyond the swap, so that Report can hand it to the callbacks.
    JexSharedPtrAssign(&restart->replaced, &stream->currentInstance);
  }
  JexSharedPtrSwap(&stream->currentInstance, &fresh);
  // The replaced handle is an active or old instance's too: never the last.
  JexSharedPtrDestruct(&fresh);
  JexIceStreamInstance* made = InstanceOfHandle_(&stream->currentInstance);
  // The new instance gathers for as many components as the old one had in use, which may be fewer
  // than the vector holds.
  made->componentCount = current->componentCount;
  restart->made = true;
  JEX_LOG_INFO(JexIceGetLogCategory(),
               "%s instance %zu: local initiated an ICE-restart, new local ufrag: %s.",
               InstanceName_(made), Number_(made), JexStringGetCStr(&made->localUfrag));
  return true;
}

}  // namespace

bool JexIceMediaStreamStartAddressGathering(JexIceMediaStream* stream, const JexSharedPtr* handle,
                                            JexIceGatheringCallback callback, void* userData,
                                            bool* complete) {
  if (complete != nullptr) *complete = false;
  JexIceMultimediaSession* session = stream != nullptr ? SessionOfStream_(stream) : nullptr;
  if (session == nullptr) return false;
  Restart_ restart;
  JexCriticalSectionEnter(&session->lock);
  // A null pointer and an empty handle mean different things: an empty handle asks for an ICE
  // restart, a null pointer is just passed on to be resolved.
  if (handle != nullptr && JexSharedPtrIsNull(handle) && !LocalRestart_(stream, &restart)) {
    JexCriticalSectionLeave(&session->lock);
    return false;
  }
  JexIceStreamInstance* instance = restart.made ? InstanceOfHandle_(&stream->currentInstance)
                                                : JexIceMediaStreamResolveInstance_(stream, handle);
  // After a restart the caller's handle is filled with the new instance, through the const
  // parameter. An empty handle passed in must therefore be an object that may be written.
  if (restart.made) JexSharedPtrAssign(const_cast<JexSharedPtr*>(handle), &stream->currentInstance);
  if (instance == nullptr) {
    JexCriticalSectionLeave(&session->lock);
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s: start address gathering called with an instance of another stream",
                  JexStringGetCStr(&stream->name));
    return false;
  }
  // An instance gathers once. A second run needs a restart, which makes a new instance.
  if (instance->gatheringState != JEX_ICE_STATE_STARTUP) {
    JexCriticalSectionLeave(&session->lock);
    JEX_LOG_ERROR(
        JexIceGetLogCategory(),
        "%s instance %zu: start address gathering called when instance not in startup state",
        InstanceName_(instance), Number_(instance));
    // By now the restart has already replaced an instance, so its owner must be told even though
    // this call fails.
    restart.Report(stream, session);
    return false;
  }
  JexSizeT made = 0;
  // The first interface of the list is the default one; its candidates are marked as such when
  // they are added.
  for (JexSizeT i = 0; i < JexVectorGetSize(&stream->interfaceAddresses); ++i)
    made += ConstructLocalCandidatesForInterface_(stream, instance,
                                                  &stream->interfaceAddresses.begin[i], i == 0);
  // One candidate on one interface is enough to go on. With none at all the instance stays in its
  // startup state, so the caller may set other interfaces and try again.
  if (made == 0) {
    JexCriticalSectionLeave(&session->lock);
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s instance %zu: address gathering failed: no interface gave a candidate",
                  InstanceName_(instance), Number_(instance));
    restart.Report(stream, session);
    JexIceMediaStreamCollectGarbage(stream);
    return false;
  }
  // The state changes in the same locked stretch that made the candidates, so an answer that comes
  // in early finds the instance gathering.
  instance->gatheringState = JEX_ICE_STATE_INPROGRESS;
  instance->gatheringCallback = callback;
  instance->gatheringUserData = userData;
  JexCriticalSectionLeave(&session->lock);
  restart.Report(stream, session);
  // Gathering may be over at once, for instance with host candidates alone. The caller learns that
  // through *complete.
  bool done = CheckGatherProgress(stream, instance, true);
  if (complete != nullptr) *complete = done;
  JexIceMediaStreamCollectGarbage(stream);
  return true;
}

bool JexIceMediaStreamStartConnectivityChecking(JexIceMediaStream* stream,
                                                const JexSharedPtr* handle,
                                                JexIceCheckingCallback callback, void* userData) {
  JexIceMultimediaSession* session = stream != nullptr ? SessionOfStream_(stream) : nullptr;
  if (session == nullptr) return false;
  // Declared before the lock is entered, so that the handles it may hold are released after the
  // lock was left.
  Outcome_ outcome;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = JexIceMediaStreamResolveInstance_(stream, handle);
  const char* refusal = nullptr;
  if (instance == nullptr) {
    JexCriticalSectionLeave(&session->lock);
    JEX_LOG_ERROR(JexIceGetLogCategory(),
                  "%s: start connectivity checking called with an instance of another stream",
                  JexStringGetCStr(&stream->name));
    return false;
  }
  // The order decides which reason is logged. Checks need candidates on our side and credentials
  // from the peer, so gathering must have started, though not ended, and the remote ICE state must
  // be set.
  if (instance->checkingState != JEX_ICE_STATE_STARTUP)
    refusal = "start connectivity checking called when not in startup state.";
  else if (instance->gatheringState == JEX_ICE_STATE_STARTUP)
    refusal = "start connectivity checking called before address gathering was started.";
  else if (!instance->remoteIceStateSet)
    refusal = "start connectivity checking called when no remote ICE state";
  else if (!instance->remoteUsesIce)
    refusal = "start connectivity checking called for a peer without ICE: not supported";
  if (refusal != nullptr) {
    JexCriticalSectionLeave(&session->lock);
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s instance %zu: %s", InstanceName_(instance),
                  Number_(instance), refusal);
    return false;
  }
  instance->checkingCallback = callback;
  instance->checkingUserData = userData;
  JEX_LOG_INFO(JexIceGetLogCategory(),
               "%s instance %zu: starting connectivity checking, local ufrag %s, remote ufrag %s",
               InstanceName_(instance), Number_(instance), JexStringGetCStr(&instance->localUfrag),
               JexStringGetCStr(&instance->remoteUfrag));
  // Set before the queued requests are replayed and the first check is chosen: both
  // DoRequestActions_ and StartNextCheck do nothing for unknown addresses or pairs outside the
  // running state.
  instance->checkingState = JEX_ICE_STATE_INPROGRESS;
  bool ok = true;
  JexSizeT highest = 0;
  bool anyPair = false;
  for (JexSizeT i = 0; i < instance->componentVectorSize && ok; ++i) {
    JexIceComponent* c = &instance->components[i];
    if (c->remoteCandidates == nullptr) continue;
    // The number of components shrinks to the highest one the peer has candidates for. With two
    // gathered here and a peer that offers candidates for component 1 alone, the count becomes 1,
    // so component 2 cannot hold up the completion.
    highest = i + 1;
    for (JexIceLocalCandidate* l = c->localCandidates; l != nullptr && ok; l = l->next)
      ok = AddChecksForLocalCandidate(stream, instance, l, false);
    if (c->checkList != nullptr) anyPair = true;
  }
  // If the peer has given no candidates at all the count is kept, since they may still arrive for
  // each component.
  if (highest != 0) instance->componentCount = highest;
  // With no pair there is nothing that could fail. The flag makes Evaluate_ start the checking
  // timer in that case, so the checks end some time if nothing turns up.
  instance->checkingGrace = !anyPair;
  if (ok) {
    // Requests that arrived before the start get their triggered checks.
    for (JexSizeT i = 0; i < instance->componentVectorSize; ++i) {
      // The list is taken off the component before it is worked through. Requests for components
      // that dropped out above are freed without effect.
      JexIcePendingRequest* list = instance->components[i].pendingRequests;
      instance->components[i].pendingRequests = nullptr;
      for (JexIcePendingRequest* p = list; p != nullptr; p = p->next)
        if (i < instance->componentCount)
          DoRequestActions_(stream, instance, p->localCandidate, &p->source, p->priority,
                            p->useCandidate);
      JexIcePendingRequestListDestroy(list, instance->allocator);
    }
    // The first check goes out now instead of waiting for a pacing step.
    StartNextCheck(stream, instance);
    Evaluate_(instance, &outcome);
  } else {
    // The caller learns of the failure from the return value, so the callback is dropped and the
    // instance marked as reported: its owner is not told twice.
    instance->checkingCallback = nullptr;
    instance->checkingUserData = nullptr;
    instance->checkingReported = true;
  }
  JexCriticalSectionLeave(&session->lock);
  // The session starts pacing the stream only if the checks are still running, otherwise the flags
  // would be set after the end.
  if (ok && !outcome.ended) {
    JexIceMultimediaSessionSetStreamCheckListActive(&stream->session, stream, true);
    JexIceMultimediaSessionSetStreamChecking(&stream->session, stream, true);
  }
  Report_(stream, &outcome);
  return ok;
}

void StartNextCandidate(JexIceMediaStream* stream, JexIceStreamInstance* instance) {
  // One call starts at most one candidate, which is what spreads the requests over time. Settled
  // candidates and those in progress are passed over.
  if (instance->gatheringState != JEX_ICE_STATE_INPROGRESS) return;
  for (JexSizeT i = 0; i < instance->componentVectorSize; ++i) {
    JexIceComponent* c = &instance->components[i];
    if (c->waitingCandidates == 0) continue;
    for (JexIceLocalCandidate* l = c->localCandidates; l != nullptr; l = l->next) {
      if (l->address.state != JEX_TRANSPORTADDRESSSTATE_PENDING || l->inProgress) continue;
      if (l->relayed && l->stunEndpoint != nullptr) {
        // Starting the endpoint starts the relayed socket: the relay is set
        // up and the outcome arrives through CandidateStartComplete.
        bool started = false;
        // started tells apart a relay that is ready at once from one that needs time. The first is
        // finished here, the second stays pending until CandidateStartComplete.
        JexSocketStatus status = JEX_SOCKETSTATUS_OK;
        if (!JexStunEndpointStart(l->stunEndpoint, &started, &status)) {
          JEX_LOG_ERROR(JexIceGetLogCategory(),
                        "%s instance %zu: could not start STUN endpoint for ICE relayed host "
                        "candidate: status code %d",
                        InstanceName_(instance), Number_(instance), (int)status);
          JexIceLocalCandidateSetState(instance, l, JEX_TRANSPORTADDRESSSTATE_INVALID, false);
        } else if (started) {
          FinishRelayedHostCandidate_(stream, instance, l, true, JEX_SOCKETSTATUS_OK);
        } else if (l->address.state == JEX_TRANSPORTADDRESSSTATE_PENDING) {
          JexIceLocalCandidateSetState(instance, l, JEX_TRANSPORTADDRESSSTATE_PENDING, true);
        }
        return;
      }
      // Only a base with an endpoint can ask a server; candidates handed in
      // without one are answered by their owner.
      if (l->base != nullptr && l->base->stunEndpoint != nullptr) {
        StartServerReflexiveCandidate_(instance, l);
        return;
      }
    }
    return;
  }
}

void StartNextCheck(JexIceMediaStream* stream, JexIceStreamInstance* instance) {
  (void)stream;
  // Picks a single pair per call among all components. Pairs checked by a trigger have left the
  // waiting states already and are not taken twice.
  if (instance->checkingState != JEX_ICE_STATE_INPROGRESS) return;
  JexIceCandidatePair* best = nullptr;
  for (JexSizeT i = 0; i < instance->componentCount && i < instance->componentVectorSize; ++i)
    for (JexIceCandidatePair* p = instance->components[i].checkList; p != nullptr; p = p->next) {
      if (p->state != JEX_ICEPAIRSTATE_WAITING && p->state != JEX_ICEPAIRSTATE_FROZEN) continue;
      if (best == nullptr) {
        best = p;
      } else {
        bool pw = p->state == JEX_ICEPAIRSTATE_WAITING,
             bw = best->state == JEX_ICEPAIRSTATE_WAITING;
        // State comes before priority: a waiting pair of priority 100 goes ahead of a frozen one
        // of 900. Among pairs of the same state the higher priority goes first, and frozen pairs
        // get their turn when nothing is waiting.
        if ((pw && !bw) || (pw == bw && p->priority > best->priority)) best = p;
      }
    }
  if (best != nullptr) StartConnectivityCheck_(instance, best);
}

void CandidateStunMessageReceived(JexStunEndpoint* endpoint, JexStunMessage* message,
                                  const JexDataBuffer* rawBytes, JexStunConnection* connection,
                                  void* connectionUserData, void* transactionUserData,
                                  const JexSocketPacketInfo* packetInfo) {
  (void)connectionUserData;
  (void)packetInfo;
  auto* candidate = static_cast<JexIceLocalCandidate*>(endpoint->userData);
  if (candidate == nullptr) return;
  // Holds the instance for the rest of the function, beyond the lock, since the progress check and
  // the report at the end still use it.
  Guarded_ guarded(candidate);
  JexIceStreamInstance* instance = guarded.instance;
  if (instance == nullptr) return;
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  Outcome_ outcome;
  bool gathering = false;
  JexCriticalSectionEnter(&session->lock);
  if (!instance->stopped && candidate->componentId >= 1 &&
      candidate->componentId <= instance->componentVectorSize) {
    // User data marks an answer to one of our requests and is the record filled in by
    // SendBindingRequest_. Without it the message came from the peer on its own account.
    if (transactionUserData != nullptr) {
      auto* record = static_cast<JexIceRequestRecord*>(transactionUserData);
      // Read once, as the handlers reset it. A record whose request was given up has kind NONE and
      // matches none of the branches, so a late answer has no effect.
      int32_t kind = record->kind;
      if (kind == JEX_ICEREQUEST_CONNECTIVITYCHECK || kind == JEX_ICEREQUEST_NOMINATION) {
        ResponseReceived_(stream, instance, static_cast<JexIceCandidatePair*>(record->owner), kind,
                          message, connection);
      } else if (kind == JEX_ICEREQUEST_CONSENT) {
        auto* pair = static_cast<JexIceCandidatePair*>(record->owner);
        record->kind = JEX_ICEREQUEST_NONE;
        // Any answer that passed the integrity check is the peer's consent.
        if (JexStunMessageGetClass(message) == JEX_STUNMESSAGECLASS_SuccessResponse) {
          pair->consentTime = pair->receivedTime = JexTimeGetCurrentMonotonicTime();
          // The request went out at consentSentTime, so the difference is a round-trip sample.
          JexIceCandidatePairAddRoundTrip(pair, pair->consentTime - pair->consentSentTime);
          if (pair->consentFailures != 0)
            JEX_LOG_INFO(JexIceGetLogCategory(),
                         "%s instance %zu: the peer answers keep-alives of component %lu again",
                         InstanceName_(instance), Number_(instance),
                         (unsigned long)pair->localCandidate->componentId);
          pair->consentFailures = 0;
          // Called after the record was freed, because a changed mapping may lead to a new
          // nomination on the same record.
          CheckOwnMapping_(instance, pair, message);
          // A silent path that answers again is told without waiting.
          if (pair->state == JEX_ICEPAIRSTATE_SELECTED && !pair->consentLost)
            JexTimerStart(&pair->keepAliveTimer,
                          NextConsentDelay_(session, pair, JexTimeGetCurrentMonotonicTime()));
        }
      } else if (kind == JEX_ICEREQUEST_SERVERREFLEXIVE) {
        const JexStunAttribute* m = nullptr;
        if (JexStunMessageGetClass(message) == JEX_STUNMESSAGECLASS_SuccessResponse) {
          m = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS);
          if (m == nullptr)
            m = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_MAPPED_ADDRESS);
        }
        ServerReflexiveAnswered_(instance, static_cast<JexIceLocalCandidate*>(record->owner),
                                 m != nullptr ? JexStunAttributeGetAddress(m) : nullptr);
        // An answer may have settled the last open candidate. Progress is checked after the lock
        // was left.
        gathering = instance->gatheringState == JEX_ICE_STATE_INPROGRESS;
      } else if (kind == JEX_ICEREQUEST_KEEPALIVE) {
        const JexStunAttribute* m = nullptr;
        if (JexStunMessageGetClass(message) == JEX_STUNMESSAGECLASS_SuccessResponse) {
          m = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS);
          if (m == nullptr)
            m = JexStunMessageFindAttribute(message, JEX_STUN_ATTRIBUTE_MAPPED_ADDRESS);
        }
        KeepaliveAnswered_(instance, static_cast<JexIceLocalCandidate*>(record->owner),
                           m != nullptr ? JexStunAttributeGetAddress(m) : nullptr);
      }
    } else {
      RequestReceived_(stream, instance, candidate, message, rawBytes, connection);
    }
    // A message may have confirmed or failed the pair the component was waiting for, so the choice
    // is looked at again each time. For the controlled side it returns at once.
    MaybeNominate_(instance, candidate->componentId, false);
    Evaluate_(instance, &outcome);
  }
  JexCriticalSectionLeave(&session->lock);
  if (gathering) CheckGatherProgress(stream, instance, false);
  Report_(stream, &outcome);
}

void CandidateStunRequestFailed(JexStunEndpoint* endpoint, int32_t status,
                                void* transactionUserData) {
  // A stopped request belongs to an instance that is going away.
  if (transactionUserData != nullptr && status == JEX_STUNENDPOINT_FAILURE_STOPPED &&
      static_cast<JexIceRequestRecord*>(transactionUserData)->kind == JEX_ICEREQUEST_KEEPALIVE)
    JEX_LOG_DEBUG(JexIceGetLogCategory(), "ICE binding keepalive for candidate %p stopped",
                  static_cast<JexIceRequestRecord*>(transactionUserData)->owner);
  // Records without an owner and requests that were stopped need nothing, and the latter must not
  // fail pairs of an instance that is being taken down.
  if (status == JEX_STUNENDPOINT_FAILURE_STOPPED || transactionUserData == nullptr) return;
  auto* candidate = static_cast<JexIceLocalCandidate*>(endpoint->userData);
  if (candidate == nullptr) return;
  Guarded_ guarded(candidate);
  JexIceStreamInstance* instance = guarded.instance;
  if (instance == nullptr) return;
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  Outcome_ outcome;
  JexCriticalSectionEnter(&session->lock);
  auto* record = static_cast<JexIceRequestRecord*>(transactionUserData);
  bool gathering = false;
  // The owner is read as a pair only after the kind says so; for requests to the STUN server it is
  // a local candidate. A nomination on a pair that is already selected is a renomination and must
  // not fail the pair that carries the media.
  JexIceCandidatePair* renominated =
      record->kind == JEX_ICEREQUEST_NOMINATION &&
              static_cast<JexIceCandidatePair*>(record->owner)->state == JEX_ICEPAIRSTATE_SELECTED
          ? static_cast<JexIceCandidatePair*>(record->owner)
          : nullptr;
  if (!instance->stopped && renominated != nullptr) {
    // A renomination the peer did not answer: the consent checks decide.
    record->kind = JEX_ICEREQUEST_NONE;
    // Counts like an unanswered consent request, so the next one is due sooner.
    ++renominated->consentFailures;
  } else if (!instance->stopped && (record->kind == JEX_ICEREQUEST_CONNECTIVITYCHECK ||
                                    record->kind == JEX_ICEREQUEST_NOMINATION)) {
    FailCheckedPair_(instance, static_cast<JexIceCandidatePair*>(record->owner),
                     "failed: no answer");
    // The failed pair may have been the better one the component waited for. With it gone, a
    // confirmed pair can be nominated now instead of when the timer ends.
    MaybeNominate_(instance, candidate->componentId, false);
    Evaluate_(instance, &outcome);
  } else if (!instance->stopped && record->kind == JEX_ICEREQUEST_CONSENT) {
    // The consent time-out, not one lost request, decides; the next
    // request goes out soon instead of at the next keep-alive tick.
    record->kind = JEX_ICEREQUEST_NONE;
    auto* pair = static_cast<JexIceCandidatePair*>(record->owner);
    if (pair->state == JEX_ICEPAIRSTATE_SELECTED && !pair->consentLost) {
      // Raised before the delay is worked out, which makes the first failure ask for a retry after
      // 100 ms. A pair that is no longer selected or was closed gets no further request.
      ++pair->consentFailures;
      JexTime now = JexTimeGetCurrentMonotonicTime();
      JexTimerStart(&pair->keepAliveTimer, NextConsentDelay_(session, pair, now));
    }
  } else if (!instance->stopped && record->kind == JEX_ICEREQUEST_SERVERREFLEXIVE) {
    // No answer is treated like an answer without an address: the candidate is settled and
    // gathering can finish without it.
    ServerReflexiveAnswered_(instance, static_cast<JexIceLocalCandidate*>(record->owner), nullptr);
    gathering = instance->gatheringState == JEX_ICE_STATE_INPROGRESS;
  } else if (!instance->stopped && record->kind == JEX_ICEREQUEST_KEEPALIVE) {
    auto* c = static_cast<JexIceLocalCandidate*>(record->owner);
    if (c->requestRecord.kind == JEX_ICEREQUEST_KEEPALIVE) {
      c->requestRecord.kind = JEX_ICEREQUEST_NONE;
      EndKeepalive_(instance, c, "ICE binding keepalive");
    }
  }
  JexCriticalSectionLeave(&session->lock);
  if (gathering) CheckGatherProgress(stream, instance, false);
  Report_(stream, &outcome);
}

void JexIceCheckingTimerExpiry(JexIceStreamInstance* instance) {
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = stream != nullptr ? SessionOfStream_(stream) : nullptr;
  if (session == nullptr) return;
  Outcome_ outcome;
  JexCriticalSectionEnter(&session->lock);
  if (!instance->stopped && instance->checkingState == JEX_ICE_STATE_INPROGRESS) {
    JEX_LOG_DEBUG(JexIceGetLogCategory(), "%s instance %zu: checking timer expired",
                  InstanceName_(instance), Number_(instance));
    // Running out does not end the checks by itself. Evaluate_ ends them if a component has failed
    // or no pair existed at the start; if pairs are still alive it goes on, and the next failure
    // of a component then ends the checks without another wait.
    instance->checkingExpired = true;
    Evaluate_(instance, &outcome);
  }
  JexCriticalSectionLeave(&session->lock);
  Report_(stream, &outcome);
}

void JexIceNominationTimerExpiry(JexIceStreamInstance* instance) {
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = stream != nullptr ? SessionOfStream_(stream) : nullptr;
  if (session == nullptr) return;
  Outcome_ outcome;
  JexCriticalSectionEnter(&session->lock);
  if (!instance->stopped && instance->checkingState == JEX_ICE_STATE_INPROGRESS) {
    // The wait for better pairs is over: each component now nominates the best pair that has
    // succeeded. Components with a nomination under way are left as they are.
    for (JexSizeT i = 0; i < instance->componentCount; ++i)
      MaybeNominate_(instance, (uint32_t)(i + 1), true);
    Evaluate_(instance, &outcome);
  }
  JexCriticalSectionLeave(&session->lock);
  Report_(stream, &outcome);
}

void JexIcePendingRequestListDestroy(JexIcePendingRequest* list, JexAllocator* allocator) {
  // Takes the rest of the list before it frees an entry. A null list is fine, and so is the single
  // entry that a full queue turned away.
  while (list != nullptr) {
    JexIcePendingRequest* next = list->next;
    JexTransportAddressDestruct(&list->source);
    JexStringDestruct(&list->remoteUfrag);
    JexAllocatorDeallocate(allocator, list, sizeof(*list));
    list = next;
  }
}

namespace {

// Whether media may go out on the pair now: it has its connection and
// endpoint, and (selected) the peer has not stopped answering on it.
bool CarriesMedia_(const JexIceCandidatePair* pair) {
  // Without the consent of the peer nothing more may be sent on the pair, even though it is still
  // the selected one until something replaces it.
  return pair != nullptr && pair->connection != nullptr &&
         pair->localCandidate->stunEndpoint != nullptr && !pair->consentLost;
}

// While the instance's checks run and the component has no selected pair
// yet: the pair to send on, the generating pair of the component's best
// valid pair (one the peer nominated first, then the highest priority),
// since a valid pair is a path both ways that the peer's checks proved.
// So a handshake that starts before the controlling agent's nomination
// reaches us is not held back by it. NULL without a valid pair.
JexIceCandidatePair* BestValid_(const JexIceStreamInstance* instance, uint32_t componentId) {
  if (instance == nullptr || instance->stopped ||
      instance->checkingState != JEX_ICE_STATE_INPROGRESS || !instance->remoteUsesIce ||
      componentId < 1 || componentId > instance->componentVectorSize)
    return nullptr;
  const JexIceComponent* component = &instance->components[componentId - 1];
  // Applies only before the selection. Once a pair is selected, sending follows it alone, also
  // when its consent is lost.
  if (component->selectedPair != nullptr || component->candidatesClosed) return nullptr;
  JexIceCandidatePair* best = nullptr;
  uint64_t bestPriority = 0;
  for (const JexIceValidPair* v = component->validList; v != nullptr; v = v->next) {
    JexIceCandidatePair* pair = v->pair;
    // The valid list keeps entries whose pair has failed since, so the state is tested again here.
    if (!CarriesMedia_(pair) ||
        (pair->state != JEX_ICEPAIRSTATE_CONFIRMED && pair->state != JEX_ICEPAIRSTATE_SELECTING))
      continue;
    // A nominated pair of priority 100 is preferred to one of 900 that is not nominated, as the
    // peer is about to use it. Among equals the priority of the valid pair decides.
    bool better = best == nullptr || (pair->nominated && !best->nominated) ||
                  (pair->nominated == best->nominated && v->priority > bestPriority);
    if (better) {
      best = pair;
      bestPriority = v->priority;
    }
  }
  return best;
}

// The pair to send on for the component, its guard read-locked: the
// selected pair of the active (else current) instance, else while the
// current instance checks its best valid pair; NULL without either.
JexIceCandidatePair* LockSendPair_(JexIceMediaStream* stream, uint32_t componentId) {
  // Finds the pair under the session lock but returns with just the pair's guard held, so packets
  // are sent without holding up the session. The caller must release the guard when it gets a
  // pair.
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  if (session == nullptr) return nullptr;
  JexCriticalSectionEnter(&session->lock);
  JexIceStreamInstance* instance = InstanceOfHandle_(&stream->activeInstance);
  // During a restart the active instance is the one replaced later, so media stays on it until the
  // new one completes. Before the first completion there is none, and the current instance is
  // used.
  if (instance == nullptr) instance = InstanceOfHandle_(&stream->currentInstance);
  JexIceCandidatePair* pair = nullptr;
  if (instance != nullptr && componentId >= 1 && componentId <= instance->componentVectorSize &&
      !instance->stopped)
    pair = instance->components[componentId - 1].selectedPair;
  // A pair the peer stopped answering on carries nothing more.
  if (!CarriesMedia_(pair)) pair = nullptr;
  bool selected = pair != nullptr;
  // The fallback looks at the current instance even when an active one exists: if the active pair
  // has lost its consent, a restart in progress can already carry the media.
  if (pair == nullptr) pair = BestValid_(InstanceOfHandle_(&stream->currentInstance), componentId);
  // A guard that cannot be had at once counts as no pair, so the sender does not block here.
  if (pair != nullptr && !JexRwLockTryReadLock(&pair->guard)) pair = nullptr;
  // Only the selected pair's keep-alive looks at what media went out.
  if (pair != nullptr && selected) pair->mediaSent = true;
  JexCriticalSectionLeave(&session->lock);
  return pair;
}

}  // namespace

bool JexIceMediaStreamSend(JexIceMediaStream* stream, uint32_t componentId, const void* bytes,
                           JexSizeT length) {
  // A single buffer is sent as a list of one. The bytes are not copied here, so they must stay
  // valid for the call.
  JexSocketBuffer buffer = {bytes, length};
  return JexIceMediaStreamSendMsg(stream, componentId, &buffer, 1);
}

bool JexIceMediaStreamSendMsg(JexIceMediaStream* stream, uint32_t componentId,
                              const JexSocketBuffer* buffers, JexSizeT count) {
  if (stream == nullptr) return false;
  // The guard is held over the send and released right after it, on success and on failure alike.
  // The pair's connection and endpoint are used in between.
  JexIceCandidatePair* pair = LockSendPair_(stream, componentId);
  if (pair == nullptr) {
    JEX_LOG_DEBUG(JexIceGetLogCategory(),
                  "%s: no selected or valid pair to send on for component %lu",
                  JexStringGetCStr(&stream->name), (unsigned long)componentId);
    return false;
  }
  bool sent = JexStunEndpointSendDataVector(pair->localCandidate->stunEndpoint, buffers, count,
                                            pair->connection);
  JexRwLockReadUnlock(&pair->guard);
  return sent;
}

void JexIcePairKeepaliveTimerExpiry(JexTimer* timer, void* data) {
  (void)timer;
  auto* pair = static_cast<JexIceCandidatePair*>(data);
  JexIceLocalCandidate* local = pair->localCandidate;
  Guarded_ guarded(local);
  JexIceStreamInstance* instance = guarded.instance;
  if (instance == nullptr) return;
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  bool closed = false, tell = false, answering = false;
  uint32_t componentId = local->componentId;
  JexCriticalSectionEnter(&session->lock);
  // A pair that was replaced, closed or stripped of its connection falls through, and its timer is
  // not started again.
  if (!instance->stopped && pair->state == JEX_ICEPAIRSTATE_SELECTED && !pair->consentLost &&
      pair->connection != nullptr && local->stunEndpoint != nullptr) {
    JexTime now = JexTimeGetCurrentMonotonicTime();
    // A pair that reached this point without a consent clock starts it now; counted from 0 it
    // would be closed at once.
    if (pair->consentTime == 0) pair->consentTime = pair->receivedTime = pair->consentSentTime = now;
    JexTime heard =
        pair->receivedTime > pair->consentTime ? pair->receivedTime : pair->consentTime;
    // Only the active instance carries the owner's media, so silence and loss are reported for its
    // pairs alone.
    bool media = InstanceOfHandle_(&stream->activeInstance) == instance;
    // Measured from the last answer to our requests. After this branch the timer is not set again,
    // which is why the owner is told of the loss once.
    if (now - pair->consentTime >= session->consentTimeout) {
      // Nothing came back for the consent time-out: the path is gone (a
      // NAT mapping changed or the peer left). Sends on it stop and the
      // owner hears that the selected connection closed, once.
      pair->consentLost = true;
      closed = media;
      JEX_LOG_INFO(JexIceGetLogCategory(),
                   "%s instance %zu: no answer from the peer on the selected pair of component "
                   "%lu for %lld s: closing it",
                   InstanceName_(instance), Number_(instance), (unsigned long)componentId,
                   (long long)(session->consentTimeout / 1000000000));
    } else {
      // The last condition covers the first probe of a quiet spell. Last heard at 10.0 s, last
      // request at 9.9 s and a check delay of 0.5 s: at 10.5 s just 0.6 s have passed since the
      // request, but none went out since the peer was heard, so one is due. The next follows after
      // 1 s.
      JexTime quiet = now - heard, tried = now - pair->consentSentTime;
      // A Binding request with the stream's credentials: every peer answers
      // it, so an answer proves the path and the peer's consent. It goes
      // out at the keep-alive interval, sooner after a request that could
      // not be sent or went unanswered, and as soon as the peer has been
      // quiet for the consent-check delay (then every second while quiet).
      bool due = tried >= session->keepAliveInterval ||
                 tried >= ConsentRetryDelay_(pair->consentFailures) ||
                 (quiet >= session->consentCheckDelay && tried >= kConsentRetryLongest) ||
                 (quiet >= session->consentCheckDelay && pair->consentSentTime <= heard);
      // A due request waits while another is open, since the record can follow one at a time. That
      // one's answer or failure sets the timer again.
      if (due && pair->requestRecord.kind == JEX_ICEREQUEST_NONE) {
        // Set before the send, so that a send that fails also counts as an attempt and the retry
        // wait runs from it.
        pair->consentSentTime = now;
        if (!SendCheck_(instance, pair, JEX_ICEREQUEST_CONSENT)) {
          if (pair->consentFailures++ == 0)
            JEX_LOG_INFO(JexIceGetLogCategory(),
                         "%s instance %zu: could not send keep-alive of component %lu; retrying",
                         InstanceName_(instance), Number_(instance), (unsigned long)componentId);
        }
      }
      // The mark is set together with the notice and cleared together with the next one, so the
      // owner hears each change once. A pair of an instance that is not active is not marked.
      if (quiet >= session->silentPathDelay && !pair->silent) {
        pair->silent = tell = media;
        JEX_LOG_INFO(JexIceGetLogCategory(),
                     "%s instance %zu: nothing from the peer on the selected pair of component "
                     "%lu for %lld ms: path silent",
                     InstanceName_(instance), Number_(instance), (unsigned long)componentId,
                     (long long)(quiet / 1000000));
      } else if (quiet < session->silentPathDelay && pair->silent) {
        pair->silent = false;
        tell = answering = true;
        JEX_LOG_INFO(JexIceGetLogCategory(),
                     "%s instance %zu: the peer is heard again on the selected pair of "
                     "component %lu",
                     InstanceName_(instance), Number_(instance), (unsigned long)componentId);
      }
      pair->mediaSent = false;
      // Worked out after the states above have changed, so the next wait starts from the new
      // failure count and silence mark.
      JexTimerStart(&pair->keepAliveTimer, NextConsentDelay_(session, pair, now));
    }
  }
  JexCriticalSectionLeave(&session->lock);
  // The owner is called after the lock was left, as it may call back into the stream. answering is
  // false for a path that went silent and true for one heard again.
  if (tell && stream->pathStateCallback != nullptr)
    stream->pathStateCallback(stream, componentId, answering);
  if (closed && stream->selectedConnectionClosedCallback != nullptr)
    stream->selectedConnectionClosedCallback(stream, componentId);
}

void JexIceMediaStreamDoStunKeepalive(JexTimer* timer, void* data) {
  (void)timer;
  auto* candidate = static_cast<JexIceLocalCandidate*>(data);
  Guarded_ guarded(candidate);
  JexIceStreamInstance* instance = guarded.instance;
  if (instance == nullptr) return;
  JexIceMultimediaSession* session = SessionOfStream_(instance->stream);
  if (session == nullptr) return;
  JexCriticalSectionEnter(&session->lock);
  JexIceLocalCandidate* base = candidate->base;
  // Goes out only for a valid candidate with its server connection and with no request open. The
  // timer is not started here: KeepaliveAnswered_ does that when the answer is in, and a failure
  // ends the candidate.
  if (!instance->stopped && candidate->address.state == JEX_TRANSPORTADDRESSSTATE_VALID &&
      candidate->serverConnection != nullptr && base != nullptr && base->stunEndpoint != nullptr &&
      candidate->requestRecord.kind == JEX_ICEREQUEST_NONE) {
    int32_t sendStatus = 0;
    if (!SendBindingRequest_(instance, base->stunEndpoint, candidate->serverConnection,
                             &candidate->requestRecord, JEX_ICEREQUEST_KEEPALIVE, candidate,
                             nullptr, nullptr, 0, false, false, false, false, &sendStatus)) {
      if (sendStatus == JEX_STUNENDPOINT_FAILURE_SEND)
        JEX_LOG_INFO(
            JexIceGetLogCategory(),
            "%s instance %zu: could not send binding keepalive to STUN server: network error",
            InstanceName_(instance), Number_(instance));
      else
        JEX_LOG_ERROR(JexIceGetLogCategory(),
                      "%s instance %zu: could not send binding keepalive to STUN server: status %d",
                      InstanceName_(instance), Number_(instance), (int)sendStatus);
      // A keep-alive that cannot be sent ends the candidate, as one without an answer does.
      EndKeepalive_(instance, candidate, "STUN keepalive");
    }
  }
  JexCriticalSectionLeave(&session->lock);
}

void CandidateStartComplete(JexStunEndpoint* endpoint, bool success, JexSocketStatus status) {
  auto* candidate = static_cast<JexIceLocalCandidate*>(endpoint->userData);
  if (candidate == nullptr) return;
  Guarded_ guarded(candidate);
  JexIceStreamInstance* instance = guarded.instance;
  if (instance == nullptr) return;
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  Outcome_ outcome;
  JexCriticalSectionEnter(&session->lock);
  bool gathering = false, checking = false;
  if (!instance->stopped) {
    // Handles success and failure. When checks are running and the relay is ready, it also forms
    // the candidate's pairs.
    FinishRelayedHostCandidate_(stream, instance, candidate, success, status);
    gathering = instance->gatheringState == JEX_ICE_STATE_INPROGRESS;
    checking = instance->checkingState == JEX_ICE_STATE_INPROGRESS;
    if (checking) Evaluate_(instance, &outcome);
  }
  JexCriticalSectionLeave(&session->lock);
  // The relay may have brought new pairs to a list the session no longer paced, so the check list
  // is marked active again.
  if (checking) JexIceMultimediaSessionSetStreamCheckListActive(&stream->session, stream, true);
  if (gathering) CheckGatherProgress(stream, instance, false);
  Report_(stream, &outcome);
}

void CandidateConnectComplete(JexStunEndpoint* endpoint, JexStunConnection* connection,
                              void* userData, bool success, JexSocketStatus status) {
  auto* candidate = static_cast<JexIceLocalCandidate*>(endpoint->userData);
  if (candidate == nullptr || userData == nullptr) return;
  Guarded_ guarded(candidate);
  JexIceStreamInstance* instance = guarded.instance;
  if (instance == nullptr) return;
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  Outcome_ outcome;
  JexCriticalSectionEnter(&session->lock);
  // The user data names a pair only while that pair is in its check list
  // with this connection.
  JexIceCandidatePair* pair = nullptr;
  // userData is compared as a bare address and not followed, so a pair that has left the list is
  // not touched. The connection must match as well, in case the address now belongs to another
  // pair.
  if (!instance->stopped && candidate->componentId >= 1 &&
      candidate->componentId <= instance->componentVectorSize)
    for (JexIceCandidatePair* p = instance->components[candidate->componentId - 1].checkList;
         p != nullptr && pair == nullptr; p = p->next)
      if (p == userData && p->connection == connection) pair = p;
  if (pair != nullptr && pair->awaitingConnect) {
    // Cleared before the check is sent, so a second completion does nothing and RetransmitCheck_
    // finds an ordinary check.
    pair->awaitingConnect = false;
    if (!success) {
      JEX_LOG_DEBUG(
          JexIceGetLogCategory(), "%s instance %zu: connection for check %s/%s failed: status %d",
          InstanceName_(instance), Number_(instance), FoundationOrEmpty_(&candidate->address),
          FoundationOrEmpty_(&pair->remoteCandidate->address), (int)status);
      FailPair_(instance, pair, "failed: connection not made");
    } else if (pair->state == JEX_ICEPAIRSTATE_INPROGRESS &&
               pair->requestRecord.kind == JEX_ICEREQUEST_NONE &&
               !SendCheck_(instance, pair, JEX_ICEREQUEST_CONNECTIVITYCHECK)) {
      // The pair may have changed while it waited, so a check goes out only if it is still in
      // progress and has no request open. If the send fails, so does the pair.
      FailPair_(instance, pair, "failed");
    }
    Evaluate_(instance, &outcome);
  }
  JexCriticalSectionLeave(&session->lock);
  Report_(stream, &outcome);
}

void JexIceMediaStreamNat64ResolutionCompleted(JexHostRequest* request, void* userData,
                                               JexHostResult result, const JexHost* host,
                                               bool flag) {
  (void)request;
  (void)flag;
  auto* candidate = static_cast<JexIceLocalCandidate*>(userData);
  if (candidate == nullptr) return;
  Guarded_ guarded(candidate);
  JexIceStreamInstance* instance = guarded.instance;
  if (instance == nullptr) return;
  JexIceMediaStream* stream = instance->stream;
  JexIceMultimediaSession* session = SessionOfStream_(stream);
  Outcome_ outcome;
  bool gathering = false, checking = false;
  JexCriticalSectionEnter(&session->lock);
  // The answer is taken once, so that the count of resolving candidates goes down once for it.
  if (!candidate->nat64Resolved && candidate->componentId >= 1 &&
      candidate->componentId <= instance->componentVectorSize) {
    candidate->nat64Resolved = true;
    JexIceComponent* c = &instance->components[candidate->componentId - 1];
    // Lowered whatever the result and also for a stopped instance, since a lookup that failed is
    // over too and gathering must not wait for it.
    if (c->resolvingCandidates != 0) --c->resolvingCandidates;
    // Result 0 is success. An answer without NAT64 prefixes is normal on a network that has none,
    // and the candidate simply goes on without them.
    if (!instance->stopped && result == 0 && host != nullptr &&
        JexHostFindNat64Prefixes(host, &candidate->nat64Prefixes)) {
      JEX_LOG_DEBUG(JexIceGetLogCategory(),
                    "%s instance %zu: NAT64 prefixes computed, %zu prefixes",
                    InstanceName_(instance), Number_(instance),
                    (size_t)JexVectorGetSize(&candidate->nat64Prefixes));
      // Before the checks start there is nothing to do, as pairs are formed from the stored
      // prefixes then. While they run, only the NAT64 pairs are added, because the candidate's
      // plain pairs exist already.
      if (instance->checkingState == JEX_ICE_STATE_INPROGRESS)
        AddChecksForLocalCandidate(stream, instance, candidate, true);
    }
    gathering = instance->gatheringState == JEX_ICE_STATE_INPROGRESS;
    checking = instance->checkingState == JEX_ICE_STATE_INPROGRESS;
    if (checking) Evaluate_(instance, &outcome);
  }
  JexCriticalSectionLeave(&session->lock);
  // New pairs may have come in after the list had run dry, so the session is asked to pace it
  // again. As in the other callbacks, this and the calls below run after the lock was left.
  if (checking) JexIceMultimediaSessionSetStreamCheckListActive(&stream->session, stream, true);
  if (gathering) CheckGatherProgress(stream, instance, false);
  Report_(stream, &outcome);
}
