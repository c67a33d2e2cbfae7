// ICE multimedia session: shared credentials, STUN server, stream table and
// the pacing timer.
#include "jex/ice/jexicemultimediasession.h"

#include <string.h>

#include "jex/ice/jexice.h"
#include "jex/ice/jexicemediastream.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"

namespace {

// JexTime values here count nanoseconds, so the 20 ms pacing interval set in the constructor is
// stored as 20000000.
constexpr JexTime kMillisecond = 1000000;
constexpr JexTime kSecond = 1000 * kMillisecond;

// Indexed by a 6-bit value, 0 to 63, so the array must keep exactly 64 characters in this order.
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Runs under the session lock, or from the destructor. The two address pointers point into
// stunServer, so they are cleared before the host is destructed. stunServerResolved tells whether
// a constructed host exists, which makes a repeated call harmless.
void ForgetStunServer_(JexIceMultimediaSession* s) {
  s->stunServerIpv4 = nullptr;
  s->stunServerIpv6 = nullptr;
  if (s->stunServerResolved) JexHostDestruct(&s->stunServer);
  s->stunServerResolved = false;
}

// The deleter handed to the shared pointer: it runs when the last strong handle goes, and frees
// the record with the allocator that made it.
void DeleteSession_(void* object, JexAllocator* allocator) {
  JexIceMultimediaSession* s = static_cast<JexIceMultimediaSession*>(object);
  JexIceMultimediaSessionDestruct(s);
  JexAllocatorDeallocate(allocator, s, sizeof(*s));
}

// Counts a change of the stream's activity. True when the last active
// stream went quiet: the caller then stops the timer outside the lock.
bool ChangeTimerA_(JexIceMultimediaSession* s, JexIceMediaStream* stream, bool wasActive) {
  // The caller has already written the new flag and passes the activity from before. A stream that
  // gathers and then also checks stays active throughout, so it is counted once, not twice.
  bool active = stream->gatheringActive || stream->checkingActive;
  if (active == wasActive) return false;
  if (active)
    ++s->activeStreams;
  else
    --s->activeStreams;
  if (s->activeStreams == 0) return true;
  // Inside a tick the timer is not started here, because IceSessionTimerExpiry re-arms it at its
  // end when activeStreams is not zero.
  if (!JexTimerIsPending(&s->pacingTimer) && !JexTimerIsExecutingInCurrentThread(&s->pacingTimer) &&
      !JexTimerStart(&s->pacingTimer, s->pacingInterval))
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: error resetting ICE session interval timer",
                  JexStringGetCStr(&s->name));
  return false;
}

// Call without the session lock: the guard comes first in the lock order, and a running tick needs
// the session lock to finish.
void StopTimer_(JexIceMultimediaSession* s) {
  // This thread holds the guard for reading when it is inside a tick. Asking for the write lock
  // would then wait for itself, so the timer is stopped directly; the tick re-arms it later only
  // if streams are active.
  if (JexRwLockIsReadLockedByCurrentThread(&s->callbackGuard)) {
    JexTimerStop(&s->pacingTimer);
    return;
  }
  // Getting the write lock means no tick is running, so none can re-arm the timer behind the stop.
  JexRwLockWriteLock(&s->callbackGuard);
  JexTimerStop(&s->pacingTimer);
  JexRwLockWriteUnlock(&s->callbackGuard);
  // A stream that became active between the count reaching zero and the
  // stop above found the timer still running and did not start it.
  JexCriticalSectionEnter(&s->lock);
  if (s->activeStreams != 0 && !JexTimerIsPending(&s->pacingTimer) &&
      !JexTimerStart(&s->pacingTimer, s->pacingInterval))
    JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: error resetting ICE session interval timer",
                  JexStringGetCStr(&s->name));
  JexCriticalSectionLeave(&s->lock);
}

enum Flag_ { kGathering, kChecking, kCheckList };

// Common body of the three public flag setters: it changes the flag and the active count in one
// hold of the lock, then stops the timer after letting go.
void SetFlag_(const JexSharedPtr* handle, JexIceMediaStream* stream, Flag_ which, bool flag) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr || stream == nullptr) return;
  JexCriticalSectionEnter(&s->lock);
  bool* field = which == kGathering  ? &stream->gatheringActive
                : which == kChecking ? &stream->checkingActive
                                     : &stream->checkListActive;
  // An unchanged flag must not reach ChangeTimerA_, so repeated calls with the same value have no
  // effect on the count.
  if (*field == flag) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  // Read before the write below, since ChangeTimerA_ finds a change only by comparing old and new
  // activity.
  bool wasActive = stream->gatheringActive || stream->checkingActive;
  *field = flag;
  // The check list flag takes no part in pacing; it only matters to the lookups across streams by
  // foundation.
  bool stop = which != kCheckList && ChangeTimerA_(s, stream, wasActive);
  JexCriticalSectionLeave(&s->lock);
  if (stop) StopTimer_(s);
}

// One tick: pins the session, takes the guard, picks a stream under the lock, steps it without the
// lock, then re-arms the timer. The data pointer is the session's own weak reference.
void IceSessionTimerExpiry(JexTimer*, void* data) {
  JexSharedPtr self;
  // The strong handle keeps the session alive for the whole tick, even if its owner lets go during
  // the step. When no strong handle is left there is nothing to do.
  if (JexSharedPtrConstructFromWeakPtr(&self, static_cast<JexWeakPtr*>(data)) == nullptr) return;
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(&self);
  if (s == nullptr) {
    JexSharedPtrDestruct(&self);
    return;
  }
  // Trying instead of waiting keeps the timer thread from blocking on a stop or on destruction.
  // The tick then ends without re-arming; StopTimer_ itself restarts the timer if streams are
  // active by then.
  if (!JexRwLockTryReadLock(&s->callbackGuard)) {
    JexSharedPtrDestruct(&self);
    return;
  }
  JexCriticalSectionEnter(&s->lock);
  if (s->activeStreams != 0 && s->streamCount != 0) {
    JexIceMediaStream* chosen = nullptr;
    JexSizeT n = s->streamCount;
    for (JexSizeT i = 0; i < n; ++i) {
      // The cursor may equal the slot count, and the modulo wraps it. With 3 slots and a cursor of
      // 3, the slots are tried in the order 0, 1, 2; if slot 1 is chosen, the next search starts
      // at 2.
      JexSizeT slot = (s->roundRobinCursor + i) % n;
      JexIceMediaStream* candidate = s->streams[slot];
      if (candidate != nullptr && (candidate->gatheringActive || candidate->checkingActive)) {
        chosen = candidate;
        s->roundRobinCursor = slot + 1;
        break;
      }
    }
    if (chosen != nullptr) {
      // Read while the lock is held, as the flags may change once it is released. A stream that is
      // both gathering and checking gets a gathering step.
      bool gathering = chosen->gatheringActive;
      // Set before the lock is released, so that JexIceMultimediaSessionRemoveStream on another
      // thread sees the step and waits for it.
      s->steppingStream = chosen;
      JexCriticalSectionLeave(&s->lock);
      if (gathering)
        JexIceMediaStreamGatheringStep(chosen);
      else
        JexIceMediaStreamCheckingStep(chosen);
      // The step may have changed flags, added streams or removed the chosen one, so the stream is
      // not touched again after this point.
      JexCriticalSectionEnter(&s->lock);
      s->steppingStream = nullptr;
      JexConditionNotifyAll(&s->stepDone);
    }
    // The count is read afresh, because the step may have ended the last activity. The timer is
    // started once per tick, so skipping this ends the pacing.
    if (s->activeStreams != 0 && !JexTimerStart(&s->pacingTimer, s->pacingInterval))
      JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: error resetting ICE session interval timer",
                    JexStringGetCStr(&s->name));
  }
  JexCriticalSectionLeave(&s->lock);
  // The guard must be released before the handle: if this is the last handle, its release runs the
  // destructor, which takes the same guard for writing.
  JexRwLockReadUnlock(&s->callbackGuard);
  JexSharedPtrDestruct(&self);
}

// Makes both credential texts first so that a failure changes nothing.
bool Renew_(JexIceMultimediaSession* s) {
  JexString ufrag, password;
  uint64_t tieBreaker = 0;
  if (!JexIceRandomCredential(&ufrag, JEX_ICE_UFRAG_BITS, s->allocator)) return false;
  if (!JexIceRandomCredential(&password, JEX_ICE_PASSWORD_BITS, s->allocator)) {
    JexStringDestruct(&ufrag);
    return false;
  }
  if (!JexRandomGetBytes(&tieBreaker, sizeof(tieBreaker))) {
    JexStringDestruct(&password);
    JexStringDestruct(&ufrag);
    return false;
  }
  // From here on no step reports failure. The swaps move the old texts into the local strings,
  // which are then destructed.
  JexStringSwap(&s->localUfrag, &ufrag);
  JexStringSwap(&s->localPassword, &password);
  s->tieBreaker = tieBreaker;
  // Drops the mark that the offerer role was set, so GetOfferer falls back to true until
  // SetOfferer is called again.
  s->credentialsInUse = 0;
  JexStringDestruct(&password);
  JexStringDestruct(&ufrag);
  return true;
}

}  // namespace

// On success the caller owns the constructed string; on failure there is nothing in it to
// destruct.
bool JexIceRandomCredential(JexString* out, uint32_t bits, JexAllocator* allocator) {
  // Both divisions round up: 24 bits give 4 characters from 3 bytes, and 128 bits give 22
  // characters from 17 bytes.
  JexSizeT characters = (bits + 5) / 6;
  JexSizeT bytes = (characters * 6 + 7) / 8;
  uint8_t random[64];
  // This limit also protects the text buffer: 64 bytes allow at most 85 characters, which fit in
  // its 96.
  if (bytes > sizeof(random)) return false;
  if (!JexRandomGetBytes(random, bytes)) {
    JEX_LOG_ERROR(JexIceGetLogCategory(), "Cannot draw random bytes for an ICE credential.");
    return false;
  }
  char text[96];
  for (JexSizeT i = 0; i < characters; ++i) {
    JexSizeT bit = i * 6;
    // Each character takes 6 bits from a 16-bit window of two neighbouring bytes. For i = 1 the
    // bit offset is 6, so the shift is 4 and the value joins the low 2 bits of byte 0 with the
    // high 4 bits of byte 1.
    uint32_t word = (uint32_t)random[bit / 8] << 8;
    // The last character may lie wholly in the last byte. With 3 bytes and i = 3 the offset is 18
    // and the shift is 8, so the missing low byte is not used.
    if (bit / 8 + 1 < bytes) word |= random[bit / 8 + 1];
    text[i] = kBase64Alphabet[(word >> (10 - bit % 8)) & 0x3F];
  }
  memset(random, 0, sizeof(random));
  return JexStringConstructCStrLen(out, text, characters, allocator) != nullptr;
}

JexSharedPtr* JexIceMultimediaSessionConstruct(JexSharedPtr* handle, JexTimerManager* timerManager,
                                               const char* name, JexAllocator* allocator) {
  if (handle == nullptr || timerManager == nullptr) return nullptr;
  JexIceMultimediaSession* s = static_cast<JexIceMultimediaSession*>(
      JexAllocatorAllocate(allocator, sizeof(JexIceMultimediaSession)));
  if (s == nullptr) return nullptr;
  // Zeroes give the starting state: no streams, no STUN server, no offerer role, an idle timer
  // count and no stream being stepped.
  memset(s, 0, sizeof(*s));
  s->allocator = allocator;
  // Counts the parts built so far, so that a failure undoes just those.
  int step = 0;
  // Each increment follows the success of one part and is never zero, so it does not break the
  // chain. The order here must match the numbered cleanup below: lock 1, name 2, guard 3,
  // condition 4, timer 5, ufrag 6, password 7.
  bool ok = JexCriticalSectionConstruct(&s->lock) != nullptr && ++step &&
            JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) != nullptr &&
            ++step && JexRwLockConstruct(&s->callbackGuard, allocator) != nullptr && ++step &&
            JexConditionConstruct(&s->stepDone, &s->lock) != nullptr && ++step &&
            JexTimerConstruct(&s->pacingTimer, &IceSessionTimerExpiry, &s->selfReference,
                              timerManager) != nullptr &&
            ++step && JexIceRandomCredential(&s->localUfrag, JEX_ICE_UFRAG_BITS, allocator) &&
            ++step && JexIceRandomCredential(&s->localPassword, JEX_ICE_PASSWORD_BITS, allocator) &&
            ++step && JexRandomGetBytes(&s->tieBreaker, sizeof(s->tieBreaker)) &&
            JexSharedPtrConstruct(handle, s, allocator, &DeleteSession_) != nullptr;
  // Undoes the parts in reverse order. If the ufrag fails, step is 5, so the timer, condition,
  // guard, name and lock are destructed and the two credentials are left alone.
  if (!ok) {
    if (step >= 7) JexStringDestruct(&s->localPassword);
    if (step >= 6) JexStringDestruct(&s->localUfrag);
    if (step >= 5) JexTimerDestruct(&s->pacingTimer);
    if (step >= 4) JexConditionDestruct(&s->stepDone);
    if (step >= 3) JexRwLockDestruct(&s->callbackGuard);
    if (step >= 2) JexStringDestruct(&s->name);
    if (step >= 1) JexCriticalSectionDestruct(&s->lock);
    JexAllocatorDeallocate(allocator, s, sizeof(*s));
    return nullptr;
  }
  // The timer is only constructed so far; it starts when a stream becomes active, by which time
  // these values are set.
  s->pacingInterval = 20 * kMillisecond;
  s->keepAliveInterval = 15 * kSecond;
  s->consentTimeout = 30 * kSecond;
  s->consentCheckDelay = 2500 * kMillisecond;
  s->silentPathDelay = 5 * kSecond;
  s->lingerTime = 3 * kSecond;
  s->checkingTimeout = 8 * kSecond;
  s->nat64 = true;
  s->fingerprint = true;
  s->timerManager = timerManager;
  // A weak reference, since a strong one held by the session itself would keep it alive for good.
  JexWeakPtrConstructFromShared(&s->selfReference, handle);
  return handle;
}

void JexIceMultimediaSessionDestruct(JexIceMultimediaSession* s) {
  // Waits for a running tick, and makes a tick that starts later give up at its try-lock. The
  // guard stays held until the timer has been destructed.
  JexRwLockWriteLock(&s->callbackGuard);
  ForgetStunServer_(s);
  JexStringDestruct(&s->localPassword);
  JexStringDestruct(&s->localUfrag);
  if (s->staticMappings != nullptr) {
    for (JexSizeT i = 0; i < s->staticMappingCount; ++i) {
      JexTransportAddressDestruct(&s->staticMappings[i].local);
      JexTransportAddressDestruct(&s->staticMappings[i].mapped);
    }
    JexAllocatorDeallocateArray(s->allocator, s->staticMappings, s->staticMappingCount,
                                sizeof(JexIceStaticMapping));
  }
  // Frees only the table; the streams it points to do not belong to the session.
  if (s->streams != nullptr)
    JexAllocatorDeallocateArray(s->allocator, s->streams, s->streamCapacity,
                                sizeof(JexIceMediaStream*));
  JexWeakPtrDestruct(&s->selfReference);
  JexTimerDestruct(&s->pacingTimer);
  JexRwLockWriteUnlock(&s->callbackGuard);
  JexConditionDestruct(&s->stepDone);
  JexRwLockDestruct(&s->callbackGuard);
  JexStringDestruct(&s->name);
  JexCriticalSectionDestruct(&s->lock);
}

bool JexIceMultimediaSessionSetStunServer(const JexSharedPtr* handle, const char* host,
                                          uint16_t port) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  // The old server goes first, so a failed lookup leaves the session with no server rather than
  // the previous one.
  ForgetStunServer_(s);
  if (host == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    return true;
  }
  if (port == 0) port = JEX_ICE_DEFAULT_STUN_PORT;
  JexHostResult result = JEX_HOSTRESULT_OK;
  if (JexHostConstruct(&s->stunServer, host, port, JEX_HOSTFAMILY_ANY, s->allocator, &result) ==
      nullptr) {
    JEX_LOG_DEBUG(JexIceGetLogCategory(), "%s: name resolution of STUN server %s:%d failed: %s",
                  JexStringGetCStr(&s->name), host, (int)port, JexHostResultGetName(result));
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  // Keeps the first address of each family in the order the host lists them, and stops once both
  // are known.
  for (JexSizeT i = 0; i < JexHostGetSize(&s->stunServer); ++i) {
    const JexSocketAddress* a = JexHostGetAt(&s->stunServer, i);
    if (a->family == JEX_SOCKETADDRESS_FAMILY_IPV4 && s->stunServerIpv4 == nullptr)
      s->stunServerIpv4 = a;
    if (a->family == JEX_SOCKETADDRESS_FAMILY_IPV6 && s->stunServerIpv6 == nullptr)
      s->stunServerIpv6 = a;
    if (s->stunServerIpv4 != nullptr && s->stunServerIpv6 != nullptr) break;
  }
  if (s->stunServerIpv4 == nullptr && s->stunServerIpv6 == nullptr) {
    JEX_LOG_DEBUG(JexIceGetLogCategory(),
                  "%s: name resolution of STUN server %s:%d returned no addresses.",
                  JexStringGetCStr(&s->name), host, (int)port);
    // stunServerResolved is still false here, so ForgetStunServer_ would not destruct this host
    // later.
    JexHostDestruct(&s->stunServer);
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  s->stunServerResolved = true;
  JexCriticalSectionLeave(&s->lock);
  return true;
}

bool JexIceMultimediaSessionRenewCredentials(const JexSharedPtr* handle) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  bool ok = Renew_(s);
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool JexIceMultimediaSessionResetCredentials(const JexSharedPtr* handle) {
  // Renewing clears the offerer-set flag as well.
  return JexIceMultimediaSessionRenewCredentials(handle);
}

void JexIceMultimediaSessionSetOfferer(const JexSharedPtr* handle, bool offerer) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return;
  JexCriticalSectionEnter(&s->lock);
  s->offerer = offerer ? 1 : 0;
  // Despite its name, this field serves as the mark that the offerer flag has been set.
  s->credentialsInUse = 1;
  JexCriticalSectionLeave(&s->lock);
}

// A handle without a session also gives true, but without the warning.
bool JexIceMultimediaSessionGetOfferer(const JexSharedPtr* handle) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return true;
  JexCriticalSectionEnter(&s->lock);
  bool set = s->credentialsInUse != 0;
  bool offerer = !set || s->offerer != 0;
  JexCriticalSectionLeave(&s->lock);
  if (!set) JEX_LOG_WARNING(JexIceGetLogCategory(), "GetOfferer called when offerer not set");
  return offerer;
}

// Comparing and renewing happen in one hold of the lock, so when several callers pass the same old
// credentials only the first one renews. A mismatch or a null text still returns true; false means
// no session or a failed renewal.
bool JexIceMultimediaSessionRenewCredentialsIfCurrent(const JexSharedPtr* handle, const char* ufrag,
                                                      const char* password) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  bool ok = true;
  if (ufrag != nullptr && password != nullptr &&
      strcmp(ufrag, JexStringGetCStr(&s->localUfrag)) == 0 &&
      strcmp(password, JexStringGetCStr(&s->localPassword)) == 0)
    ok = Renew_(s);
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool JexIceMultimediaSessionCopyCredentials(const JexSharedPtr* handle, JexString* ufrag,
                                            JexString* password, uint64_t* tieBreaker) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  // The texts are assigned one after the other, so on failure ufrag may already hold the new
  // value; use the outputs only when this returns true.
  bool ok = JexStringAssign(ufrag, &s->localUfrag) != nullptr &&
            JexStringAssign(password, &s->localPassword) != nullptr;
  if (ok && tieBreaker != nullptr) *tieBreaker = s->tieBreaker;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool JexIceMultimediaSessionAddStream(const JexSharedPtr* handle, JexIceMediaStream* stream) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr || stream == nullptr) return false;
  JexCriticalSectionEnter(&s->lock);
  // The count includes slots emptied by removal, so the table grows with the number of streams
  // ever added: 2, then 4, then 8 slots.
  if (s->streamCount == s->streamCapacity) {
    JexSizeT capacity = s->streamCapacity == 0 ? 2 : s->streamCapacity * 2;
    JexIceMediaStream** table = static_cast<JexIceMediaStream**>(
        JexAllocatorAllocateArray(s->allocator, capacity, sizeof(JexIceMediaStream*)));
    // The old table is still in place here, so a failed allocation leaves the session as it was.
    if (table == nullptr) {
      JexCriticalSectionLeave(&s->lock);
      JEX_LOG_ERROR(JexIceGetLogCategory(), "%s: cannot grow the ICE stream table",
                    JexStringGetCStr(&s->name));
      return false;
    }
    if (s->streamCount != 0) memcpy(table, s->streams, s->streamCount * sizeof(JexIceMediaStream*));
    if (s->streams != nullptr)
      JexAllocatorDeallocateArray(s->allocator, s->streams, s->streamCapacity,
                                  sizeof(JexIceMediaStream*));
    s->streams = table;
    s->streamCapacity = capacity;
  }
  // The stream's copy of the handle is what keeps the session alive for as long as the stream
  // holds it.
  JexSharedPtrAssign(&stream->session, handle);
  // The slot is the stream's index for its whole registration; removal finds the stream by it, and
  // it also fixes the order used for foundations.
  stream->slot = s->streamCount;
  s->streams[s->streamCount++] = stream;
  ++s->registeredStreams;
  JexCriticalSectionLeave(&s->lock);
  return true;
}

void JexIceMultimediaSessionRemoveStream(const JexSharedPtr* handle, JexIceMediaStream* stream) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr || stream == nullptr) return;
  JexCriticalSectionEnter(&s->lock);
  // A stream that was never added, or was already removed, fails this test, so a second call
  // changes no counts.
  if (stream->slot < s->streamCount && s->streams[stream->slot] == stream) {
    s->streams[stream->slot] = nullptr;
    --s->registeredStreams;
    // A stream removed while active no longer counts towards the timer.
    bool wasActive = stream->gatheringActive || stream->checkingActive;
    stream->gatheringActive = false;
    stream->checkingActive = false;
    bool stop = ChangeTimerA_(s, stream, wasActive);
    // Inside a tick on this thread the wait would never end, because the same thread has to return
    // from the step to signal stepDone. On other threads the wait gives up the lock, which lets
    // the tick finish, and the loop checks again after each wake-up.
    if (!JexRwLockIsReadLockedByCurrentThread(&s->callbackGuard))
      while (s->steppingStream == stream) JexConditionWait(&s->stepDone);
    JexCriticalSectionLeave(&s->lock);
    // Done after the lock is released, as StopTimer_ takes the guard and then the lock.
    if (stop) StopTimer_(s);
    return;
  }
  JexCriticalSectionLeave(&s->lock);
}

void JexIceMultimediaSessionSetStreamGathering(const JexSharedPtr* handle,
                                               JexIceMediaStream* stream, bool flag) {
  SetFlag_(handle, stream, kGathering, flag);
}

void JexIceMultimediaSessionSetStreamChecking(const JexSharedPtr* handle, JexIceMediaStream* stream,
                                              bool flag) {
  SetFlag_(handle, stream, kChecking, flag);
}

void JexIceMultimediaSessionSetStreamCheckListActive(const JexSharedPtr* handle,
                                                     JexIceMediaStream* stream, bool flag) {
  SetFlag_(handle, stream, kCheckList, flag);
}

bool JexIceMultimediaSessionGetAddressIndex(const JexSharedPtr* handle,
                                            const JexTransportAddress* address, uint32_t* index) {
  *index = 0;
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr || address == nullptr) return true;
  const JexSocketAddress* a = &address->socketAddress;
  JexCriticalSectionEnter(&s->lock);
  // One more than the highest index seen so far. Candidates with the indexes 0, 2 and 1 leave it
  // at 3, which is the answer when no address matches.
  uint32_t next = 0;
  bool found = false;
  for (JexSizeT slot = 0; slot < s->streamCount && !found; ++slot) {
    JexIceMediaStream* stream = s->streams[slot];
    if (stream == nullptr) continue;
    JexIceStreamInstance* instance =
        static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&stream->currentInstance));
    // An instance made before the last renewal still has the old credentials, so its indexes are
    // not counted and numbering can start again from 0.
    if (instance == nullptr ||
        strcmp(JexStringGetCStr(&instance->localUfrag), JexStringGetCStr(&s->localUfrag)) != 0 ||
        strcmp(JexStringGetCStr(&instance->localPassword), JexStringGetCStr(&s->localPassword)) !=
            0)
      continue;
    for (JexSizeT i = 0; i < instance->componentVectorSize && !found; ++i) {
      for (JexIceLocalCandidate* c = instance->components[i].localCandidates; c != nullptr;
           c = c->next) {
        const int32_t* type = JexTransportAddressGetType(&c->address);
        // A negative addressIndex means none is assigned; skipping it here keeps the casts to
        // unsigned below valid.
        if (type == nullptr || *type != JEX_TRANSPORTADDRESSTYPE_HOST ||
            c->address.state != JEX_TRANSPORTADDRESSSTATE_VALID || c->addressIndex < 0)
          continue;
        const JexSocketAddress* b = &c->address.socketAddress;
        // The scope id must match too, since the same link-local IPv6 address can exist on several
        // interfaces.
        if (c->address.plugIn == address->plugIn && a->family == b->family &&
            memcmp(a->address, b->address, sizeof(a->address)) == 0 && a->scopeId == b->scopeId) {
          *index = (uint32_t)c->addressIndex;
          found = true;
          break;
        }
        if ((uint32_t)c->addressIndex + 1 > next) next = (uint32_t)c->addressIndex + 1;
      }
    }
  }
  if (!found) *index = next;
  JexCriticalSectionLeave(&s->lock);
  return true;
}

bool JexIceMultimediaSessionIsFirstStreamForFoundations(const JexSharedPtr* handle,
                                                        JexIceMediaStream* stream,
                                                        const char* localFoundation,
                                                        const char* remoteFoundation) {
  JexIceMultimediaSession* s = JexIceMultimediaSessionGet(handle);
  if (s == nullptr) return true;
  JexCriticalSectionEnter(&s->lock);
  bool first = true;
  for (JexSizeT slot = 0; slot < s->streamCount; ++slot) {
    JexIceMediaStream* other = s->streams[slot];
    // Slots follow the order of adding, so stopping at the stream itself limits the search to
    // streams added before it.
    if (other == stream) break;
    // The pair lookup runs with the session lock held, which keeps the other stream's pairs from
    // changing under it.
    if (other != nullptr && other->checkListActive &&
        JexIceMediaStreamHasPairWithFoundations(other, localFoundation, remoteFoundation)) {
      first = false;
      break;
    }
  }
  JexCriticalSectionLeave(&s->lock);
  return first;
}
