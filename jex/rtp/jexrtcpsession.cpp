// The RTCP session: members, timing, start and stop, reception, feedback
// and compound assembly.
#include "jex/rtp/jexrtcpsession.h"

#include "jex/rtp/jexrtcpafb.h"
#include "jex/rtp/jexrtcppacket_impl.h"

using namespace jexrtcp;

namespace {

// Times are counted in nanoseconds, so this is one second and the other intervals here are built
// on the same unit.
const JexTime kSessionNanos = 1000000000;
const JexTime kProfile1Interval = 5 * kSessionNanos;
// Feedback that finds no slot waiting is sent this 5 ms later. What is queued in the meantime
// finds the timer pending and leaves in the same compound.
const JexTime kFeedbackDelay = 5000000;
// The largest gap AddOutstandingCcfb leaves between the report time and the earliest arrival it
// reports. The report time is moved back in steps of this span until the gap is within it.
const JexTime kAtoSpan = 7998046874LL;
// At 24 octets a block, a full sender report stays at 28 + 15 * 24 = 388 octets. Further remote
// senders go into additional receiver reports.
const JexSizeT kMaxReportBlocks = 15;
const JexSizeT kMaxChunks = 15;
const JexSizeT kMaxByeSources = 15;
// Sent feedback records kept for their storage: a few of each kind a busy
// leg sends (transport-wide feedback split over several records, REMB).
const JexSizeT kSpareRecords = 8;
// Records the compounds and the pending list hold room for from their
// first use on (reports, SDES and the feedback of a busy leg), so that a
// later packet with one more kind of feedback in it need not grow them.
const JexSizeT kCompoundRecords = 8;
// The network buffer's room from its first use on: a compound as large as
// one is sent (1300 octets and a record over), so that a larger report or
// answer later in a call need not grow it.
const JexSizeT kNetworkBufferBytes = 1536;
// pendingStart when no pending records were appended to the compound.
const JexSizeT kNoPending = ~(JexSizeT)0;
// Floor for the interval used in timing members out. A short configured report interval would
// otherwise make members disappear after brief pauses.
const JexTime kMinimumTimeoutInterval = 5 * kSessionNanos;
const JexSizeT kRemoteIndexBuckets = 17;
// A round trip needs a sender report and a receiver's block echoing it,
// which on the regular schedule go out two randomized intervals apart
// (5 s and more on profile 1): the first of each is sent at most 100 ms
// after it is due, in the first 10 s after a start.
const JexTime kEarlyPhase = 10 * kSessionNanos;
const JexTime kEarlyWake = 100000000;
// Transport-wide answers go out at most every 50 ms, each covering the
// arrivals since the last (at 1,000 packets a second, some 50 a record),
// as browsers answer: answered per packet burst they went out some 70
// times a second on a busy leg, each a compound and a send of its own.
// Sooner only when the unreported arrivals fill half the tracker's window.
const JexTime kTransportFeedbackInterval = 50000000;

const char* Name(const JexRtcpSession* s) { return s->name.text; }
JexTime Now() { return JexTimeGetCurrentMonotonicTime(); }
// Splits a time for the %lld.%09ld log format. The nanosecond part is made positive, because a
// negative remainder would print a second minus sign after the point.
void Split(JexTime t, long long* s, long* n) {
  *s = (long long)(t / kSessionNanos);
  *n = (long)(t % kSessionNanos);
  if (*n < 0) *n = -*n;
}

// Lock helpers.
void Lock(JexRtcpSession* s) { JexCriticalSectionEnter(s->lock); }
void Unlock(JexRtcpSession* s) { JexCriticalSectionLeave(s->lock); }

// rand(x) = x/2 + x * r / 65536 with a fresh 16-bit draw r.
JexTime Randomize(JexRtcpSession* s, JexTime x) {
  // The result lies from half of x up to just under one and a half times x: for 5 s, a draw of 0
  // gives 2.5 s and a draw of 32768 gives 5 s. The 128-bit product keeps a large x from
  // overflowing.
  if (x <= 0) return 0;
  uint64_t r = JexRandomLcgNext(&s->random) >> 16;
  return x / 2 + (JexTime)(((__int128)x * (__int128)r) / 65536);
}

// --- members ----------------------------------------------------------------

JexRtcpLocalMember* FindLocalMember(JexRtcpSession* s, uint32_t ssrc) {
  for (JexRtcpLocalMember** m = s->localMembers.begin; m != s->localMembers.end; ++m)
    if ((*m)->ssrc == ssrc) return *m;
  return nullptr;
}

JexRtcpRemoteMember* FindRemoteMember(JexRtcpSession* s, uint32_t ssrc) {
  // The index is keyed by signed integers, so an SSRC from 0x80000000 up becomes a negative key.
  // Insert, find and erase all have to use this same cast.
  int32_t key = (int32_t)ssrc;
  JexUnorderedMapNode<int32_t, JexVoidPtr>* n = JexUnorderedMapIntFind(&s->remoteIndex, &key);
  if (n == JexUnorderedMapEndNode(&s->remoteIndex)) return nullptr;
  return static_cast<JexRtcpRemoteMember*>(n->value);
}

JexRtcpLocalMember* GetOrAddLocalMember(JexRtcpSession* s, uint32_t ssrc) {
  JexRtcpLocalMember* m = FindLocalMember(s, ssrc);
  if (m != nullptr) return m;
  // Members are allocated one by one and the vector holds pointers, so a member keeps its address
  // when the vector grows or another member is removed.
  m = (JexRtcpLocalMember*)JexAllocatorAllocate(s->allocator, sizeof(JexRtcpLocalMember));
  if (m == nullptr) return nullptr;
  JexRtcpLocalMemberConstruct(m, ssrc, s->allocator);
  if (!VecPush(&s->localMembers, m)) {
    JexRtcpLocalMemberDestruct(m);
    JexAllocatorDeallocate(s->allocator, m, sizeof(*m));
    return nullptr;
  }
  return m;
}

void FreeLocalMember(JexRtcpSession* s, JexRtcpLocalMember* m) {
  JexRtcpLocalMemberDestruct(m);
  JexAllocatorDeallocate(s->allocator, m, sizeof(*m));
}

void FreeRemoteMember(JexRtcpSession* s, JexRtcpRemoteMember* m) {
  JexRtcpRemoteMemberDestruct(m);
  JexAllocatorDeallocate(s->allocator, m, sizeof(*m));
}

// The member of that SSRC, or a new one while the table has room. Null is
// logged here: an allocation failure each time, a full table once until a
// member leaves (a spray of new SSRCs would otherwise log per packet).
JexRtcpRemoteMember* GetOrAddRemoteMember(JexRtcpSession* s, uint32_t ssrc) {
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  if (m != nullptr) return m;
  if (JexVectorGetSize(&s->remoteMembers) >= JEX_RTCP_MAX_REMOTE_MEMBERS) {
    if (!s->remoteRefusalLogged)
      JEX_LOG_WARNING(JexRtcpLogCategory,
                      "%s: %lu remote members, the most kept: refusing source %u and further new "
                      "sources until members leave",
                      Name(s), (unsigned long)JexVectorGetSize(&s->remoteMembers), (unsigned)ssrc);
    s->remoteRefusalLogged = true;
    return nullptr;
  }
  m = (JexRtcpRemoteMember*)JexAllocatorAllocate(s->allocator, sizeof(JexRtcpRemoteMember));
  bool ok = m != nullptr;
  if (ok) {
    JexRtcpRemoteMemberConstruct(m, ssrc, 0, s->allocator);
    // A new member counts as heard from at its creation. One created only because a key frame was
    // asked of it would otherwise be open to the time-out at the next regular report.
    m->lastHeard = Now();
  }
  // With arrival tracking switched on for the session, each new member gets its own tracker.
  // Failing to build it fails the whole addition, as no member is kept without the tracking the
  // session asked for.
  if (ok && s->ccfbCapacity != 0) {
    ok = JexArrivalTrackerConstruct(&m->arrivalTracker, (JexSizeT)s->ccfbCapacity, s->allocator) !=
         nullptr;
    if (ok) m->hasArrivalTracker = true;
  }
  // The member has to be in both the vector and the index. When the index cannot take it, the
  // vector entry just pushed is taken off the end again before the member is freed.
  if (ok && !VecPush(&s->remoteMembers, m)) ok = false;
  if (ok) {
    int32_t key = (int32_t)ssrc;
    JexVoidPtr value = m;
    JexUnorderedMapInsertResult<int32_t, JexVoidPtr> inserted;
    JexUnorderedMapIntInsert(&inserted, &s->remoteIndex, &key, &value);
    if (inserted.node == nullptr) {
      --s->remoteMembers.end;
      ok = false;
    }
  }
  if (!ok) {
    if (m != nullptr) FreeRemoteMember(s, m);
    JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't get/add remote member %u", Name(s),
                  (unsigned)ssrc);
    return nullptr;
  }
  return m;
}

// GetOrAddRemoteMember for a source just heard from (RTP, or RTCP it sent).
JexRtcpRemoteMember* HeardRemoteMember(JexRtcpSession* s, uint32_t ssrc) {
  JexRtcpRemoteMember* m = GetOrAddRemoteMember(s, ssrc);
  if (m != nullptr) m->lastHeard = Now();
  return m;
}

template <typename T>
void EraseAt(JexVector<T*>* v, T** at) {
  // Closes the gap and keeps the order of the rest. Afterwards the same position names the next
  // element, which TimeOutRemoteMembers relies on while it walks the vector.
  memmove((void*)at, (const void*)(at + 1), (JexSizeT)(v->end - at - 1) * sizeof(T*));
  --v->end;
}

bool HasOutstandingNacks(const JexRtcpRemoteMember* m) {
  return m->hasNackTracker && m->nackTracker.hasSeen && m->nackTracker.neededCount > 0;
}
bool HasUnreported(const JexRtcpRemoteMember* m) {
  return m->hasArrivalTracker && JexArrivalTrackerHasUnreported(&m->arrivalTracker);
}

// The session counters hold the number of members with something outstanding, not the number of
// packets. A counter moves only when a member goes from none to some or back, so callers sample
// the state before and after a change.
void Move(uint64_t* counter, bool before, bool after) {
  if (!before && after) ++*counter;
  if (before && !after && *counter > 0) --*counter;
}

// INT64_MAX as request time means that no request has gone out yet. Checking the flag first makes
// repeated calls harmless to the session's count.
void ClearFirOf(JexRtcpSession* s, JexRtcpRemoteMember* m) {
  if (!m->firOutstanding) return;
  m->firOutstanding = false;
  m->firRequestTime = INT64_MAX;
  if (s->firCount > 0) --s->firCount;
}

// Lowers the counters for what a leaving member held.
void ForgetRequests(JexRtcpSession* s, JexRtcpRemoteMember* m) {
  // Must run while the member's trackers still hold their state, since that state decides which
  // counters go down.
  ClearFirOf(s, m);
  if (HasOutstandingNacks(m) && s->nackCount > 0) --s->nackCount;
  if (HasUnreported(m) && s->arrivalCount > 0) --s->arrivalCount;
}

// Empties the vector and the index together, so that no index entry points to a freed member. The
// request counters are left alone here; StopRtcp sets them to zero itself.
void ClearRemoteMembers(JexRtcpSession* s) {
  for (JexRtcpRemoteMember** m = s->remoteMembers.begin; m != s->remoteMembers.end; ++m)
    FreeRemoteMember(s, *m);
  s->remoteMembers.end = s->remoteMembers.begin;
  JexUnorderedMapIntClear(&s->remoteIndex);
  s->remoteRefusalLogged = false;
}

// Lowers the counters for what the member held and removes it from both
// tables (a BYE, a time-out).
void RemoveRemoteMember(JexRtcpSession* s, JexRtcpRemoteMember** at) {
  JexRtcpRemoteMember* m = *at;
  ForgetRequests(s, m);
  // The key is taken from the member and both tables are cleaned before the member is freed.
  // Leaving removes the cause of a refusal, so a full table may be logged again.
  int32_t key = (int32_t)m->ssrc;
  JexUnorderedMapIntEraseKey(&s->remoteIndex, &key);
  EraseAt(&s->remoteMembers, at);
  FreeRemoteMember(s, m);
  s->remoteRefusalLogged = false;
}

// Without an explicit choice the first local member becomes the receiver, and the choice is
// remembered so that later compounds carry the same SSRC. The result is null when there is no
// local member or the chosen one is not found.
JexRtcpLocalMember* GetLocalReceiver(JexRtcpSession* s) {
  if (s->localReceiverChosen) return FindLocalMember(s, s->localReceiverSsrc);
  if (!JexVectorIsEmpty(&s->localMembers)) {
    JexRtcpLocalMember* m = s->localMembers.begin[0];
    s->localReceiverSsrc = m->ssrc;
    s->localReceiverChosen = true;
    return m;
  }
  JEX_LOG_DEBUG(JexRtcpLogCategory, "%s: No local member available to be RTCP receiver", Name(s));
  return nullptr;
}

// --- timing -------------------------------------------------------------------

// The interval the average compound size and the session bandwidth allow.
JexTime BandwidthInterval(const JexRtcpSession* s) {
  if (s->sessionBandwidth == 0) return 0;
  // Adding 8 before the shift rounds to the nearest octet. A stored 1600 means 100 octets or 800
  // bits, which at a session bandwidth of 8000 bits a second gives an interval of 0.1 s.
  uint64_t bytes = (s->averageSize + 8) >> 4;  // the average is kept x 16
  return (JexTime)((__int128)bytes * 8 * kSessionNanos / (__int128)s->sessionBandwidth);
}

JexTime GetRtcpInterval(JexRtcpSession* s) {
  if (s->sessionBandwidth == 0) return 0;
  uint64_t bytes = (s->averageSize + 8) >> 4;
  JexTime interval = BandwidthInterval(s);
  // Only a warning: the longer interval is still returned, so the bandwidth keeps its say over the
  // schedule.
  if (interval > s->regularInterval) {
    long long a, b;
    long an, bn;
    Split(interval, &a, &an);
    Split(s->regularInterval, &b, &bn);
    JEX_LOG_WARNING(
        JexRtcpFeedbackLogCategory,
        "%s: RTCP feedback interval %lld.%09ld is greater than regular interval %lld.%09ld, "
        "avgRtcpBits=%lu, bw=%lu",
        Name(s), a, an, b, bn, (unsigned long)(bytes * 8), (unsigned long)s->sessionBandwidth);
  }
  return interval;
}

void CalcNextRegularRtcpTime(JexRtcpSession* s) {
  JexTime now = Now();
  // INT64_MAX marks a session that has not sent yet since its start. The first compound is due at
  // once, without a lattice to place it on.
  if (s->lastRegularTime == INT64_MAX) {
    s->nextRegularTime = now;
    long long a;
    long an;
    Split(now, &a, &an);
    JEX_LOG_DEBUG(
        JexRtcpLogCategory,
        "%s: never sent RTCP, scheduling regular packet immediately, currentTime=%lld.%09ld",
        Name(s), a, an);
    return;
  }
  JexTime interval = GetRtcpInterval(s);
  JexTime randomizedRegular = Randomize(s, s->regularInterval);
  // Walks a lattice of random steps up to the first point at or past the cutoff. Example: last
  // report at 100 s, a randomized wait of 4 s and an interval of 1 s start the walk at 102; steps
  // of 0.9 and 1.2 reach 102.9 and 104.1, so the report is due at 104.1 and 102.9 is kept as the
  // point before it.
  JexTime cutoff = s->lastRegularTime + randomizedRegular;
  if (cutoff < now) cutoff = now;
  JexTime t = cutoff - 2 * interval;
  if (t < s->lastRegularTime) t = s->lastRegularTime;
  JexTime previous = t;
  do {
    previous = t;
    t += Randomize(s, interval);
  } while (t < cutoff);
  s->previousLatticeTime = previous;
  s->nextRegularTime = t;
}

// True when a local member has sent RTP that no sender report has covered yet, in which case a
// regular compound carries a sender report.
bool LocalSending(const JexRtcpSession* s) {
  for (JexRtcpLocalMember* const* m = s->localMembers.begin; m != s->localMembers.end; ++m)
    if ((*m)->sentSinceLastSr) return true;
  return false;
}

// Whether a compound now would carry the session's first sender report or
// its first echo of a remote sender's report.
bool EarlyReportWanted(const JexRtcpSession* s) {
  return (!s->earlySrSent && LocalSending(s)) || (!s->earlyEchoSent && s->remoteSrHeard);
}

// Callers work out sending before they build the compound, so the value describes the state the
// reports were made from.
void NoteCompoundSent(JexRtcpSession* s, bool sending) {
  if (sending) s->earlySrSent = true;
  if (s->remoteSrHeard) s->earlyEchoSent = true;
}

// Arms the regular timer for the next regular compound, or for the next
// early wake before it while the first reports may still be due.
void ArmRegular(JexRtcpSession* s, JexTime now) {
  // During the early phase the timer wakes every 100 ms until both first reports are out, but not
  // when the regular report comes sooner than that. The flag tells SendRegularRtcp that the wake
  // is not the regular one.
  JexTime at = s->nextRegularTime;
  if (now < s->earlyUntil && !(s->earlySrSent && s->earlyEchoSent) && now + kEarlyWake < at)
    at = now + kEarlyWake;
  s->earlyWakeArmed = at < s->nextRegularTime;
  if (!JexTimerStartAbsoluteWithCallback(&s->regularTimer, at, nullptr))
    JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Timer reset failed", Name(s));
}

void CalcNextFeedbackTime(JexRtcpSession* s) {
  JexTime interval = GetRtcpInterval(s);
  JexTime f = s->nextFeedbackTime;
  // The feedback just sent took the last lattice point before the regular report, or there is no
  // lattice yet. The regular report then moves on by one randomized interval, and regularPostponed
  // makes its timer callback arm again for the new time instead of sending.
  if (s->previousLatticeTime == INT64_MAX || f >= s->previousLatticeTime) {
    s->previousLatticeTime = s->nextRegularTime;
    s->regularPostponed = true;
    s->nextRegularTime += Randomize(s, interval);
    s->nextFeedbackTime = s->nextRegularTime;
    return;
  }
  // Otherwise the walk starts up to two intervals before the slot just used, but not before the
  // last report. It passes that slot and takes one more step, which keeps feedback slots about an
  // interval apart.
  JexTime e = f - 2 * interval;
  if (e < s->lastRegularTime) e = s->lastRegularTime;
  // With a zero interval the lattice collapses: the next slot is f itself.
  if (interval <= 0) {
    e = f;
  } else {
    while (e < f) e += Randomize(s, interval);
    e += Randomize(s, interval);
  }
  // Feedback is not scheduled beyond the regular report, which carries pending feedback anyway.
  s->nextFeedbackTime = e < s->nextRegularTime ? e : s->nextRegularTime;
}

// Removes the remote members heard from neither by RTP nor by RTCP for
// JEX_RTCP_MEMBER_TIMEOUT_INTERVALS deterministic report intervals (at least
// 5 s each), keeping the others in their order. Run before each regular
// report, so that departed or spoofed sources neither get report blocks
// nor hold the table.
void TimeOutRemoteMembers(JexRtcpSession* s) {
  // Takes the longest of the regular interval, the bandwidth interval and the 5 s floor.
  // BandwidthInterval is called directly, which avoids the warning GetRtcpInterval may log.
  JexTime interval = s->regularInterval;
  JexTime bandwidth = BandwidthInterval(s);
  if (bandwidth > interval) interval = bandwidth;
  if (interval < kMinimumTimeoutInterval) interval = kMinimumTimeoutInterval;
  JexTime cutoff = Now() - JEX_RTCP_MEMBER_TIMEOUT_INTERVALS * interval;
  JexSizeT removed = 0;
  for (JexRtcpRemoteMember** it = s->remoteMembers.begin; it != s->remoteMembers.end;) {
    // A member heard from exactly at the cutoff stays. The iterator moves on only for members that
    // are kept, because removal shifts the next one into its place.
    if ((*it)->lastHeard >= cutoff) {
      ++it;
      continue;
    }
    JEX_LOG_DEBUG(JexRtcpLogCategory, "%s: remote member %lu timed out", Name(s),
                  (unsigned long)(*it)->ssrc);
    RemoveRemoteMember(s, it);  // the next member moves to it
    ++removed;
  }
  if (removed != 0)
    JEX_LOG_INFO(JexRtcpLogCategory, "%s: %lu remote members timed out, %lu remain", Name(s),
                 (unsigned long)removed, (unsigned long)JexVectorGetSize(&s->remoteMembers));
}

// The time between two requests for the member's key frame: its round trip
// (the session's when its own is not known), at least the request interval.
JexTime KeyFrameRequestInterval(const JexRtcpSession* s, const JexRtcpRemoteMember* m) {
  // Both estimates are kept times 8, so a stored 640 ms means 80 ms. The session's value is loaded
  // atomically like its store, and with neither known the minimum request interval applies.
  JexTime rtt = m->roundTripEstimate;
  if (rtt == INT64_MAX) rtt = __atomic_load_n(&s->smoothedRtt, __ATOMIC_RELAXED);
  rtt = rtt == INT64_MAX ? 0 : rtt / 8;
  return rtt > JEX_RTCP_KEY_FRAME_REQUEST_INTERVAL ? rtt : JEX_RTCP_KEY_FRAME_REQUEST_INTERVAL;
}

// When the member's awaited key frame may next be asked for (INT64_MAX:
// not awaited, or nothing negotiated to ask with).
JexTime KeyFrameRequestTime(const JexRtcpSession* s, const JexRtcpRemoteMember* m) {
  // Three answers: INT64_MAX for not at all, 0 for a request that has not gone out and is due at
  // once, otherwise the last request plus the waiting interval.
  if (!m->firOutstanding || s->keyFrameRequests == 0) return INT64_MAX;
  if (m->firRequestTime == INT64_MAX) return 0;
  return m->firRequestTime + KeyFrameRequestInterval(s, m);
}

// The earliest time any awaited key frame may be asked for.
JexTime NextKeyFrameRequestTime(const JexRtcpSession* s) {
  // The counters spare the walk over the members in the usual case that no key frame is awaited.
  if (s->firCount == 0 || s->keyFrameRequests == 0) return INT64_MAX;
  JexTime next = INT64_MAX;
  for (JexRtcpRemoteMember* const* it = s->remoteMembers.begin; it != s->remoteMembers.end; ++it) {
    JexTime t = KeyFrameRequestTime(s, *it);
    if (t < next) next = t;
  }
  return next;
}

bool ScheduleFeedbackTime(JexRtcpSession* s) {
  JexTime now = Now();
  // A slot still ahead is kept and the answer says whether it comes before the regular report;
  // false means that the report will carry the feedback. A missing or past slot is replaced by one
  // 5 ms from now.
  if (s->nextFeedbackTime != INT64_MAX && s->nextFeedbackTime >= now) {
    return s->nextFeedbackTime < s->nextRegularTime;
  }
  s->nextFeedbackTime = now + kFeedbackDelay;
  return true;
}

// When the unreported transport-wide arrivals are due to be answered
// (INT64_MAX without any).
JexTime TransportFeedbackDueTime(const JexRtcpSession* s) {
  const JexArrivalTracker* t = &s->transportTracker;
  if (!JexArrivalTrackerHasUnreported(t)) return INT64_MAX;
  // INT64_MIN means due immediately: either half of the tracker's slots are unreported, such as
  // 100 of 200, or nothing has been answered so far. Testing the latter first also keeps INT64_MIN
  // out of the sum below.
  if (2 * JexArrivalTrackerGetUnreportedCount(t) >= JexVectorGetSize(&t->slots) ||
      s->lastTransportFeedback == INT64_MIN)
    return INT64_MIN;
  return s->lastTransportFeedback + kTransportFeedbackInterval;
}

bool HasPendingFeedback(JexRtcpSession* s) {
  // Answers whether a feedback compound sent now would have content. Transport-wide arrivals and
  // key-frame repetitions count only once they are due, unlike NACKs and arrivals of single
  // members, which count at once.
  return !JexVectorIsEmpty(&s->pending) || s->nackCount > 0 || s->arrivalCount > 0 ||
         TransportFeedbackDueTime(s) <= Now() || NextKeyFrameRequestTime(s) <= Now();
}

// The time the feedback timer is to be armed for unreported transport-wide
// arrivals: when they are due, not before the feedback schedule allows
// (the next feedback time becomes it); INT64_MAX when the timer is armed
// already, none are unreported or the regular report comes first and
// carries them.
JexTime TransportFeedbackArmTime(JexRtcpSession* s) {
  if (!s->started || JexTimerIsPending(&s->feedbackTimer)) return INT64_MAX;
  JexTime due = TransportFeedbackDueTime(s);
  if (due == INT64_MAX || !ScheduleFeedbackTime(s)) return INT64_MAX;
  // Takes the later of the due time and the feedback slot. The slot is moved only after the check
  // against the regular report, so a refusal here leaves the schedule alone apart from what
  // ScheduleFeedbackTime did.
  JexTime at = due > s->nextFeedbackTime ? due : s->nextFeedbackTime;
  if (at >= s->nextRegularTime) return INT64_MAX;
  s->nextFeedbackTime = at;
  return at;
}

// For callers that hold the lock. JexRtcpSessionTransportSeqReceived gets the time in the same way
// but starts the timer after letting the lock go.
void ArmTransportFeedbackLocked(JexRtcpSession* s) {
  JexTime at = TransportFeedbackArmTime(s);
  if (at != INT64_MAX && !JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, at, nullptr))
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Timer reset failed for feedback", Name(s));
}

// With nothing else pending, wakes the feedback timer when the next
// repetition of an awaited key frame's request is due (not before the
// feedback schedule allows; a regular report due first carries it).
void ArmKeyFrameRequestLocked(JexRtcpSession* s) {
  if (!s->started || JexTimerIsPending(&s->feedbackTimer)) return;
  JexTime at = NextKeyFrameRequestTime(s);
  if (at == INT64_MAX) return;
  JexTime now = Now();
  // An overdue request is moved up to now and then, if needed, to the next slot the schedule
  // allows. When that falls on or after the regular report no timer is set, since the report takes
  // the request along.
  if (at < now) at = now;
  if (s->nextFeedbackTime != INT64_MAX && at < s->nextFeedbackTime) at = s->nextFeedbackTime;
  if (at >= s->nextRegularTime) return;
  s->nextFeedbackTime = at;
  if (!JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, at, nullptr))
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Timer reset failed for feedback", Name(s));
}

bool ArmFeedbackLocked(JexRtcpSession* s) {
  // True also covers the two cases with nothing to arm: the timer is pending already, or the
  // regular report is due first. Only a timer that fails to start gives false.
  if (JexTimerIsPending(&s->feedbackTimer) || !ScheduleFeedbackTime(s)) return true;
  return JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, s->nextFeedbackTime, nullptr);
}

// Whether more than two take part in the session: this endpoint and
// remote sources of two CNAMEs or more (a source not yet named is taken
// to belong to one already heard of).
bool MoreThanTwoTakePart(const JexRtcpSession* s) {
  // Sources are told apart by CNAME rather than by SSRC, so an audio and a video stream with the
  // same CNAME count as one participant. The first name found is the reference, and one differing
  // name settles the question.
  const JexString* first = nullptr;
  for (JexRtcpRemoteMember* const* it = s->remoteMembers.begin; it != s->remoteMembers.end; ++it) {
    const JexString* cname = &(*it)->cname;
    if (cname->length == 0) continue;
    if (first == nullptr)
      first = cname;
    else if (cname->length != first->length || memcmp(cname->text, first->text, cname->length) != 0)
      return true;
  }
  return false;
}

// The wait before an early compound: none between two participants; with
// more, a random share of half the feedback interval, so that receivers
// who saw the same loss do not all answer at the same instant.
JexTime EarlyDither(JexRtcpSession* s) {
  if (!MoreThanTwoTakePart(s)) return 0;
  JexTime half = GetRtcpInterval(s) / 2;
  if (half <= 0) return 0;
  // The draw scales half of the interval: with an interval of 1 s and r = 16384 the wait is 0.5 s
  // / 4 = 125 ms. It stays below half the interval, as r is less than 65536.
  uint64_t r = JexRandomLcgNext(&s->random) >> 16;
  return (JexTime)(((__int128)half * (__int128)r) / 65536);
}

// Feedback that should not wait for the next slot (a new key-frame
// request, NACKs after a gap): when no early compound went out since the
// last scheduled one, the feedback timer is to move to now (plus the
// dither) for an early compound; otherwise the feedback waits for its
// slot as any other. The timer is moved once the session's lock is let go
// (ArmFeedbackAt with the time this returns, INT64_MAX for none): moving a
// timer waits for its callback when that runs on another thread, and the
// callback waits for the lock.
JexTime EarlyFeedbackTimeLocked(JexRtcpSession* s, bool* ok) {
  *ok = true;
  if (!s->started) return INT64_MAX;
  // The allowance is used up, so the feedback goes into the ordinary schedule and the caller has
  // no timer to move. A failure to arm is passed back through ok.
  if (!s->allowEarly) {
    *ok = ArmFeedbackLocked(s);
    return INT64_MAX;
  }
  const JexTime at = Now() + EarlyDither(s);
  // A timer already set to fire by then is left as it is, and its compound does not count as
  // early. Otherwise earlyArmed records that the next feedback compound uses up the allowance.
  if (JexTimerIsPending(&s->feedbackTimer) && s->nextFeedbackTime <= at) return INT64_MAX;
  s->nextFeedbackTime = at;
  s->earlyArmed = true;
  JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory, "%s: early feedback compound", Name(s));
  return at;
}

// Has to be called without the session's lock. INT64_MAX counts as success, so callers can pass on
// the time they got without testing it.
bool ArmFeedbackAt(JexRtcpSession* s, JexTime at) {
  return at == INT64_MAX || JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, at, nullptr);
}

// --- compound assembly ----------------------------------------------------------

// Writes a record at position (assign or append) and advances it.
bool WriteAt(JexRtcpSession* s, JexSizeT* position, const JexRtcpPacket* record) {
  if (!JexRtcpPacketVectorSet(&s->compound, *position, record)) return false;
  ++*position;
  return true;
}

// Many compounds must begin with a report, and an empty one serves where there is nothing to
// report. The local record is destructed here because WriteAt takes a const record and leaves it
// with the caller.
bool BuildEmptyRr(JexRtcpSession* s, JexSizeT* position) {
  JexRtcpPacket rr;
  JexRtcpRrConstruct(&rr, s->allocator);
  rr.rr.ssrc = s->localReceiverSsrc;
  bool ok = WriteAt(s, position, &rr);
  JexRtcpPacketDestruct(&rr);
  return ok;
}

// The record is constructed before the first check, so the caller must destruct it on false as
// well as on true.
bool ConstructMinimalSdes(JexRtcpSession* s, JexRtcpPacket* sdes, JexRtcpLocalMember* m) {
  JexRtcpSdesConstruct(sdes, s->allocator);
  if (m == nullptr || !JexRtcpLocalMemberPopulateMinimalSdes(m, sdes)) {
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Local receiver does not have a CNAME", Name(s));
    return false;
  }
  return true;
}

// The session's kept report record of the kind, emptied (its storage kept).
JexRtcpPacket* EmptyReport(JexRtcpSession* s, bool sr) {
  JexRtcpPacket* p = sr ? &s->buildSr : &s->buildRr;
  if (sr) {
    // The vector and string are emptied but keep their storage, and the fields are reset so that
    // nothing from the last report shows through.
    VecClearPlain(&p->sr.reportBlocks);
    JexStringClear(&p->sr.extension);
    p->sr.ssrc = 0;
    p->sr.ntpTimestamp = 0;
    p->sr.rtpTimestamp = p->sr.packetCount = p->sr.octetCount = 0;
  } else {
    VecClearPlain(&p->rr.reportBlocks);
    JexStringClear(&p->rr.extension);
    p->rr.ssrc = 0;
  }
  return p;
}

bool BuildReportSrRr(JexRtcpSession* s, JexSizeT* position, JexRtcpLocalMember* r,
                     JexSizeT* remoteSenders) {
  // A member that has sent since its last sender report opens with a sender report, any other with
  // a receiver report. That first report is written even when there is no block to put in it.
  bool isSr = r->sentSinceLastSr;
  JexRtcpPacket* report = EmptyReport(s, isSr);
  if (isSr ? !JexRtcpLocalMemberPopulateSr(r, report, Now())
           : !JexRtcpLocalMemberPopulateRr(r, report))
    return false;
  bool open = true;
  bool ok = true;
  *remoteSenders = 0;
  JexTime now = Now();
  for (JexRtcpRemoteMember** it = s->remoteMembers.begin; ok && it != s->remoteMembers.end; ++it) {
    JexRtcpRemoteMember* m = *it;
    // A source silent since the last report gets no block, and what was being asked of it is
    // dropped: its key-frame request, its NACKs and its unreported arrivals. Each state is tested
    // before the reset so that the session counters go down once.
    if (!m->heardSinceLastReport) {
      ClearFirOf(s, m);
      if (HasOutstandingNacks(m)) {
        JexNackTrackerReset(&m->nackTracker);
        if (s->nackCount > 0) --s->nackCount;
      }
      if (HasUnreported(m)) {
        JexArrivalTrackerReset(&m->arrivalTracker);
        if (s->arrivalCount > 0) --s->arrivalCount;
      }
      continue;
    }
    ++*remoteSenders;
    // A full report has been written and another sender follows, so a new one is opened. It is a
    // receiver report even after a sender report, as the sender information has already gone out.
    if (!open) {
      report = EmptyReport(s, false);
      report->rr.ssrc = r->ssrc;
      isSr = false;
      open = true;
    }
    JexRtcpReportBlock block;
    JexRtcpRemoteMemberPopulateReportBlock(m, &block, now);
    JexVector<JexRtcpReportBlock>* blocks = isSr ? &report->sr.reportBlocks
                                                 : &report->rr.reportBlocks;
    ok = JexRtcpReportBlockPush(blocks, &block);
    // A full report is written at once and the next is opened only when needed. With 15 senders
    // there is one report and no empty one behind it; with 32 there are three, holding 15, 15 and
    // 2 blocks.
    if (ok && JexVectorGetSize(blocks) == kMaxReportBlocks) {
      ok = WriteAt(s, position, report);
      open = false;
    }
  }
  if (open && ok) ok = WriteAt(s, position, report);
  return ok;
}

bool BuildExtraLocalReports(JexRtcpSession* s, JexSizeT* position, JexRtcpLocalMember* r,
                            JexSizeT* extra) {
  *extra = 0;
  for (JexRtcpLocalMember** it = s->localMembers.begin; it != s->localMembers.end; ++it) {
    JexRtcpLocalMember* m = *it;
    // The receiver's own report was written by BuildReportSrRr. The others get a report only if
    // they have sent or have a report extension waiting, and it carries no blocks, since those
    // stand under the receiver's SSRC.
    if (m->ssrc == r->ssrc) continue;
    JexRtcpPacket report;
    bool ok;
    if (m->sentSinceLastSr) {
      JexRtcpSrConstruct(&report, s->allocator);
      ok = JexRtcpLocalMemberPopulateSr(m, &report, Now()) && WriteAt(s, position, &report);
      ++*extra;
    } else if (m->pendingReportExtension.length != 0) {
      JexRtcpRrConstruct(&report, s->allocator);
      ok = JexRtcpLocalMemberPopulateRr(m, &report) && WriteAt(s, position, &report);
    } else {
      continue;
    }
    JexRtcpPacketDestruct(&report);
    if (!ok) return false;
  }
  return true;
}

// Writes the first used chunks of the session's SDES record at position.
bool WriteSdes(JexRtcpSession* s, JexSizeT* position, JexSizeT used) {
  // Hides the chunks beyond used while the record is copied, then puts the end back. Without
  // restoring it the hidden chunks would be lost, along with the storage they own.
  JexRtcpSdes* sdes = &s->buildSdes.sdes;
  JexRtcpSdesChunk* end = sdes->chunks.end;
  sdes->chunks.end = sdes->chunks.begin + used;
  bool ok = WriteAt(s, position, &s->buildSdes);
  sdes->chunks.end = end;
  return ok;
}

// SDES sub-packets of the members chosen by include(), within the size and
// chunk limits. The chunks are refilled in the session's SDES record, whose
// chunks beyond those in use are kept for the next build.
template <typename Include, typename Populate>
bool BuildSdes(JexRtcpSession* s, JexSizeT* position, Include include, Populate populate) {
  // With the 28 octets of overhead set at construction, an SDES record may take 1292 - 28 = 1264
  // octets.
  JexSizeT limit = 1292 - s->overhead;
  JexRtcpSdes* sdes = &s->buildSdes.sdes;
  JexSizeT used = 0;
  bool ok = true;
  for (JexRtcpLocalMember** it = s->localMembers.begin; ok && it != s->localMembers.end; ++it) {
    JexRtcpLocalMember* m = *it;
    if (!include(m)) continue;
    // include() has checked that the member has what the chunk needs, so a
    // populate failure is an allocation failure.
    if (!populate(m, &s->buildSdes, used)) {
      ok = false;
      break;
    }
    ++used;
    // A chunk that is too large on its own still goes out, hence the test for more than one.
    // Otherwise the chunks before the last are written, and the last is swapped to the front; a
    // swap rather than a copy leaves each chunk's storage with a single owner.
    if (JexRtcpSdesGetLength(&s->buildSdes, used) > limit && used > 1) {
      // The last chunk opens the next packet.
      ok = WriteSdes(s, position, used - 1);
      JexRtcpSdesChunk last = sdes->chunks.begin[used - 1];
      sdes->chunks.begin[used - 1] = sdes->chunks.begin[0];
      sdes->chunks.begin[0] = last;
      used = 1;
    } else if (used == kMaxChunks) {
      // The record is full at 15 chunks and is written straight away. The chunks stay in place and
      // are refilled from index 0 for the next one.
      ok = WriteSdes(s, position, used);
      used = 0;
    }
  }
  if (ok && used != 0) ok = WriteSdes(s, position, used);
  return ok;
}

bool BuildSdesSubpackets(JexRtcpSession* s, JexSizeT* position) {
  // With more than 64 local members only those that have sent, and the receiver, are described,
  // which keeps the compound from growing with silent members. Members without SDES items are left
  // out in either case.
  bool many = JexVectorGetSize(&s->localMembers) > 64;
  uint32_t receiver = s->localReceiverSsrc;
  return BuildSdes(
      s, position,
      [&](JexRtcpLocalMember* m) {
        return !JexVectorIsEmpty(&m->sdesItems) &&
               (!many || m->sentSinceLastSr || m->ssrc == receiver);
      },
      [](JexRtcpLocalMember* m, JexRtcpPacket* p, JexSizeT index) {
        return JexRtcpLocalMemberRefillSdes(m, p, index, false);
      });
}

// Queues the key-frame requests that are due: one PLI per stream (naming
// it as the media source) where PLI was negotiated, else one FIR with an
// entry per stream, each keeping the sequence number of its request.
bool AddOutstandingFir(JexRtcpSession* s) {
  if (s->firCount == 0 || s->keyFrameRequests == 0) return true;
  const bool pli = (s->keyFrameRequests & JEX_RTCP_KEY_FRAME_PLI) != 0;
  // Constructed only when the first due stream is found, so firBuilt decides whether there is a
  // record to push and destruct.
  JexRtcpPacket fir;
  bool firBuilt = false;
  JexTime now = Now();
  bool ok = true;
  for (JexRtcpRemoteMember** it = s->remoteMembers.begin; ok && it != s->remoteMembers.end; ++it) {
    JexRtcpRemoteMember* m = *it;
    if (KeyFrameRequestTime(s, m) > now) continue;
    // The time is noted as the request is queued, which starts the wait before the next
    // repetition. Members whose request is not due, or who await nothing, report a later time and
    // were skipped above.
    m->firRequestTime = now;
    if (pli) {
      JexRtcpPacket request;
      ok = JexRtcpPsfbPliConstruct(&request, s->localReceiverSsrc, m->ssrc, s->allocator) !=
           nullptr;
      if (ok) {
        ok = JexRtcpPacketVectorPushBack(&s->pending, &request);
        JexRtcpPacketDestruct(&request);
      }
      continue;
    }
    if (!firBuilt) {
      JexRtcpFeedbackConstruct(&fir, JEX_RTCP_PSFB, 4, s->localReceiverSsrc, 0, s->allocator);
      firBuilt = true;
    }
    // The sequence number is only read here. It rises in JexRtcpSessionSendFir for a new request,
    // so a repetition can be recognised by its unchanged number.
    ok = VecPush(&fir.fir.entries, JexRtcpFirEntry{m->ssrc, m->firSequenceNumber});
  }
  if (firBuilt) {
    if (ok) ok = JexRtcpPacketVectorPushBack(&s->pending, &fir);
    JexRtcpPacketDestruct(&fir);
  }
  return ok;
}

// Each member's tracker writes its own NACK records into the pending list, with the local receiver
// as sender and the member as media source.
bool AddOutstandingNack(JexRtcpSession* s) {
  if (s->nackCount == 0) return true;
  for (JexRtcpRemoteMember** it = s->remoteMembers.begin; it != s->remoteMembers.end; ++it)
    if (HasOutstandingNacks(*it) &&
        !JexNackTrackerAppendNackPackets(&(*it)->nackTracker, s->localReceiverSsrc, (*it)->ssrc,
                                         &s->pending))
      return false;
  return true;
}

bool AddOutstandingCcfb(JexRtcpSession* s) {
  const JexSizeT budget = 1300 - s->overhead;
  // One pass makes one record, and passes repeat until no member has unreported arrivals left.
  // Members that did not fit into a record are taken up by the next.
  while (s->arrivalCount > 0) {
    JexSizeT used = 8, counted = 0;
    JexTime earliest = INT64_MAX;
    for (JexRtcpRemoteMember** it = s->remoteMembers.begin; it != s->remoteMembers.end; ++it) {
      if (!HasUnreported(*it)) continue;
      if (used + 8 > budget) break;
      JexSizeT unreported = JexArrivalTrackerGetUnreportedCount(&(*it)->arrivalTracker);
      // A block costs 8 octets plus 2 for each arrival, rounded up to an even number: 5 arrivals
      // count as 6 and take 8 + 12 = 20 octets. This first walk finds how many members fit and the
      // earliest arrival among them.
      used += 8 + 2 * ((unreported + 1) & ~(JexSizeT)1);
      JexTime e = JexArrivalTrackerGetEarliestUnreportedArrival(&(*it)->arrivalTracker);
      if (e < earliest) earliest = e;
      ++counted;
      if (used >= budget) break;
    }
    if (counted == 0) {
      s->arrivalCount = 0;  // the counter disagreed with the members
      break;
    }
    // All blocks of the record share one report time. With the earliest arrival 20 s back, two
    // steps of about 7.998 s bring the time to roughly 4 s after that arrival, within the span.
    JexTime t = Now();
    if (earliest != INT64_MAX)
      while (t - earliest > kAtoSpan) t -= kAtoSpan;
    JexRtcpPacket ccfb;
    JexRtcpRtpfbCcfbConstruct(&ccfb, s->localReceiverSsrc, t, s->allocator);
    JexSizeT used2 = 8, done = 0;
    for (JexRtcpRemoteMember** it = s->remoteMembers.begin;
         it != s->remoteMembers.end && done < counted; ++it) {
      if (!HasUnreported(*it)) continue;
      ++done;
      used2 += 8;
      // Recomputes the space from what the earlier blocks really took, as a tracker may write
      // fewer entries than were estimated. The limit given to it is an even number of entries.
      JexSizeT room = budget > used2 ? budget - used2 : 0;
      JexSizeT maximum = ((room / 2) + 1) & ~(JexSizeT)1;
      if (!JexArrivalTrackerAppendCcfbReport(&(*it)->arrivalTracker, (*it)->ssrc, t, &ccfb,
                                             maximum)) {
        JexRtcpPacketDestruct(&ccfb);
        return false;
      }
      const JexRtcpCcfbBlock* b = ccfb.ccfb.blocks.end - 1;
      if (!JexVectorIsEmpty(&ccfb.ccfb.blocks)) used2 += 2 * JexVectorGetSize(&b->metrics);
      // The member leaves the count only when its tracker has nothing left. One that was cut off
      // by the limit stays counted and is continued in the next record.
      if (!HasUnreported(*it) && s->arrivalCount > 0) --s->arrivalCount;
    }
    bool ok = JexRtcpPacketVectorPushBack(&s->pending, &ccfb);
    JexRtcpPacketDestruct(&ccfb);
    if (!ok) return false;
  }
  return true;
}

bool AddOutstandingTransportCc(JexRtcpSession* s) {
  JexTime now = Now();
  // Not being due is success, not failure. Once it is due, the time is recorded so that the next
  // answer waits for the interval again; the tracker may build the records in the storage of spare
  // ones.
  if (TransportFeedbackDueTime(s) > now) return true;
  s->lastTransportFeedback = now;
  return JexArrivalTrackerAppendTransportFeedbackReusing(&s->transportTracker, s->localReceiverSsrc,
                                                         s->transportCcMediaSsrc, &s->pending, 1300,
                                                         &s->transportCcCount, &s->spare);
}

// Turns outstanding requests into pending records. The first failure ends it, and records queued
// before that remain in the pending list for a later compound.
bool AddOutstanding(JexRtcpSession* s) {
  if (!AddOutstandingFir(s)) {
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Couldn't add outstanding FIR packets", Name(s));
    return false;
  }
  if (!AddOutstandingNack(s)) {
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Couldn't add outstanding NACK packets", Name(s));
    return false;
  }
  if (!AddOutstandingCcfb(s)) {
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Couldn't add outstanding CCFB packets", Name(s));
    return false;
  }
  if (!AddOutstandingTransportCc(s)) {
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Couldn't add outstanding Transport CC packets",
                  Name(s));
    return false;
  }
  return true;
}

// The network buffer grown to its room once (a reserve reallocates); false
// when it cannot grow.
bool ReserveNetworkBuffer(JexRtcpSession* s) {
  return s->networkBuffer.capacity >= kNetworkBufferBytes ||
         JexStringReserve(&s->networkBuffer, kNetworkBufferBytes);
}

// Cuts the compound to n records, keeping the feedback records past n for
// their storage.
void CutCompound(JexRtcpSession* s, JexSizeT n) {
  JexRtcpPacketVectorCutInto(&s->compound, n, &s->spare, kSpareRecords);
}

// Moves the pending records behind the compound's reports.
bool AppendPending(JexRtcpSession* s) {
  // Remembers where reports end and feedback begins. ReleaseSentFeedback cuts at this index after
  // the send, so it has to be taken before the records are moved in.
  s->pendingStart = JexVectorGetSize(&s->compound);
  if (!JexRtcpPacketVectorReserve(&s->compound, s->pendingStart + kCompoundRecords)) return false;
  if (!JexRtcpPacketVectorMoveAppend(&s->compound, &s->pending)) return false;
  return true;
}

// After a send: the feedback records just sent go to the spare ones, the
// reports stay in place to be refilled.
void ReleaseSentFeedback(JexRtcpSession* s) {
  // The marker keeps a second call from cutting again and covers compounds to which no feedback
  // was added.
  if (s->pendingStart == kNoPending) return;
  CutCompound(s, s->pendingStart);
  s->pendingStart = kNoPending;
}

bool BuildRegularRtcpPacket(JexRtcpSession* s) {
  // Also settles which SSRC the reports and the feedback name as their sender, so it has to come
  // before the builders that read localReceiverSsrc.
  JexRtcpLocalMember* r = GetLocalReceiver(s);
  if (r == nullptr) return false;
  JexSizeT position = 0, remoteSenders = 0, extra = 0;
  if (!BuildReportSrRr(s, &position, r, &remoteSenders) ||
      !BuildExtraLocalReports(s, &position, r, &extra) || !BuildSdesSubpackets(s, &position))
    return false;
  // Removes leftovers of a longer compound built earlier. Without the cut, old records would stand
  // between the new reports and the feedback.
  CutCompound(s, position);
  if (!JexRtcpPacketVectorTruncateOrReserve(&s->compound, position)) return false;
  // Outstanding requests go to the pending list first and then, with whatever was queued already,
  // behind the reports. A regular compound therefore empties the pending list.
  if (!AddOutstanding(s) || !AppendPending(s)) return false;
  JEX_LOG_DEBUG(
      JexRtcpLogCategory,
      "%s: regular compound of %lu subpackets: %lu local members, %lu extra local senders, %lu remote "
      "members, %lu remote senders",
      Name(s), (unsigned long)JexVectorGetSize(&s->compound),
      (unsigned long)JexVectorGetSize(&s->localMembers), (unsigned long)extra,
      (unsigned long)JexVectorGetSize(&s->remoteMembers), (unsigned long)remoteSenders);
  return true;
}

bool BuildRtcpFeedbackPacket(JexRtcpSession* s) {
  JexRtcpLocalMember* r = GetLocalReceiver(s);
  if (r == nullptr) return false;
  JexSizeT position = 0;
  // With reduced size the compound consists of the feedback alone. Otherwise an empty receiver
  // report and an SDES naming the receiver have to stand in front.
  if (!s->reducedSize) {
    if (!BuildEmptyRr(s, &position)) return false;
    // After a send the feedback compound keeps its first two records, so the SDES is usually still
    // here and can be refilled. It is used only if it has exactly one chunk, the one that is
    // refilled.
    JexRtcpPacket* kept = position < JexVectorGetSize(&s->compound) ? s->compound.begin + position
                                                                    : nullptr;
    if (kept != nullptr && kept->packetType == JEX_RTCP_SDES &&
        JexVectorGetSize(&kept->sdes.chunks) == 1) {
      // The last feedback packet's SDES, refilled.
      if (!JexRtcpLocalMemberRefillSdes(r, kept, 0, true)) return false;
      ++position;
    } else {
      JexRtcpPacket sdes;
      bool ok = ConstructMinimalSdes(s, &sdes, r) && WriteAt(s, &position, &sdes);
      JexRtcpPacketDestruct(&sdes);
      if (!ok) return false;
    }
  }
  CutCompound(s, position);
  return AppendPending(s);
}

// Builds an empty report, the SDES of the leaving members that have a CNAME, and the BYE. Callers
// mark the members as leaving first and free them only after the send.
bool BuildByePacket(JexRtcpSession* s) {
  JexSizeT position = 0;
  if (!BuildEmptyRr(s, &position)) return false;
  if (!BuildSdes(
          s, &position,
          [](JexRtcpLocalMember* m) {
            return m->leaving && JexRtcpLocalMemberGetSdesItem(m, 1) != nullptr;
          },
          [](JexRtcpLocalMember* m, JexRtcpPacket* p, JexSizeT index) {
            return JexRtcpLocalMemberRefillSdes(m, p, index, true);
          }))
    return false;
  JexRtcpPacket bye;
  JexRtcpByeConstruct(&bye, s->allocator);
  bool ok = true;
  for (JexRtcpLocalMember** it = s->localMembers.begin; ok && it != s->localMembers.end; ++it) {
    JexRtcpLocalMember* m = *it;
    if (!m->leaving) continue;
    // Each BYE record carries one reason, taken from the first member listed in it. After a full
    // record the sources are empty again, so the next record takes its reason from its own first
    // member.
    if (JexVectorIsEmpty(&bye.bye.sources)) ok = JexRtcpByeSetReason(&bye, &m->byeReason);
    if (ok) ok = JexRtcpByeAddSource(&bye, m->ssrc);
    // A record is written when it has 15 sources. With 16 leaving members there are two, of 15 and
    // 1, and an exact 15 leaves nothing for the write after the loop.
    if (ok && JexVectorGetSize(&bye.bye.sources) == kMaxByeSources) {
      ok = WriteAt(s, &position, &bye);
      VecClearPlain(&bye.bye.sources);
    }
  }
  if (ok && !JexVectorIsEmpty(&bye.bye.sources)) ok = WriteAt(s, &position, &bye);
  JexRtcpPacketDestruct(&bye);
  // The compound may still hold records of a longer one, and these must not go out behind the BYE.
  if (ok && JexVectorGetSize(&s->compound) > position)
    JexRtcpPacketVectorResize(&s->compound, position);
  return ok;
}

// Sends the compound in as many packets as its size needs and updates the average size. The lock
// is held while the send callback runs, and the same network buffer is used for each packet in
// turn.
void SendRtcpPacket(JexRtcpSession* s) {
  JexSizeT limit = 1300 - s->overhead;
  if (!ReserveNetworkBuffer(s)) {
    JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't make room for an RTCP packet", Name(s));
    return;
  }
  JexSizeT size = JexVectorGetSize(&s->compound);
  JexSizeT next = 0;
  // The limit is 1300 octets less the overhead, 1272 with the initial 28. The call reports through
  // next the first record that did not fit.
  if (size == 0 || !JexRtcpPacketGetPartialNetworkPacket(&s->compound, &s->networkBuffer, 0, limit,
                                                         nullptr, &next)) {
    JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't build network packet for RTCP packet", Name(s));
    return;
  }
  s->send(s, &s->networkBuffer);
  // The overhead is added for each packet, so the total stands for what the whole compound costs
  // on the network.
  uint64_t total = s->networkBuffer.length + s->overhead;
  JexRtcpPacketVector prefix;
  JexRtcpPacketVectorConstruct(&prefix, s->allocator);
  while (next < size) {
    uint32_t pt = s->compound.begin[next].packetType;
    JexRtcpPacketVectorClear(&prefix);
    bool ok = true;
    // A further packet has to be a valid compound of its own. If its first record is not a report,
    // an empty receiver report goes in front, and unless that first record is an SDES, a minimal
    // SDES follows the report.
    if (!s->reducedSize && pt != JEX_RTCP_SR && pt != JEX_RTCP_RR) {
      JexRtcpPacket rr;
      JexRtcpRrConstruct(&rr, s->allocator);
      rr.rr.ssrc = s->localReceiverSsrc;
      ok = JexRtcpPacketVectorPushBack(&prefix, &rr);
      JexRtcpPacketDestruct(&rr);
      if (ok && pt != JEX_RTCP_SDES) {
        JexRtcpPacket sdes;
        ok = ConstructMinimalSdes(s, &sdes, GetLocalReceiver(s)) &&
             JexRtcpPacketVectorPushBack(&prefix, &sdes);
        JexRtcpPacketDestruct(&sdes);
      }
    }
    if (!ok) {
      JEX_LOG_ERROR(JexRtcpLogCategory,
                    "%s: Couldn't build prefix subpackets for followon RTCP packet", Name(s));
      JexRtcpPacketVectorDestruct(&prefix);
      return;
    }
    // Goes on from next and moves it forward; reaching the number of records ends the loop.
    if (!JexRtcpPacketGetPartialNetworkPacket(&s->compound, &s->networkBuffer, next, limit, &prefix,
                                              &next)) {
      JEX_LOG_ERROR(JexRtcpLogCategory,
                    "%s: Couldn't build network packet for followon RTCP packet", Name(s));
      JexRtcpPacketVectorDestruct(&prefix);
      return;
    }
    s->send(s, &s->networkBuffer);
    total += s->networkBuffer.length + s->overhead;
  }
  JexRtcpPacketVectorDestruct(&prefix);
  // A running average kept times 16, in which a new compound weighs one sixteenth. From 1600,
  // meaning 100 octets, a compound of 260 gives 1600 - 100 + 260 = 1760, meaning 110. The first
  // compound sets the average directly.
  if (s->averageSize == 0)
    s->averageSize = total * 16;
  else
    s->averageSize = s->averageSize - ((s->averageSize + 8) >> 4) + total;
}

// --- start and stop ---------------------------------------------------------

// Lock held on entry, released inside.
bool StopRtcp(JexRtcpSession* s) {
  s->started = false;
  ClearRemoteMembers(s);
  // The members are gone, so the counts of members with requests go to zero with them. Resetting
  // the times makes the next start send its first report at once.
  s->firCount = s->nackCount = s->arrivalCount = 0;
  s->averageSize = 0;
  s->lastRegularTime = s->nextRegularTime = s->previousLatticeTime = s->nextFeedbackTime =
      INT64_MAX;
  // One-shot feedback queued for a session that stops would otherwise grow
  // without bound while it stays stopped.
  JexRtcpPacketVectorClear(&s->pending);
  // The flag is set under the lock and the lock is released before waiting on the guard. A
  // callback in flight holds the guard and may be waiting for the lock, so waiting for the guard
  // with the lock held would block both.
  s->guardClosed = true;
  Unlock(s);
  // Waits until timer callbacks and RTCP reception in flight on other
  // threads have left; later ones see the closed flag and drop their event.
  JexRwLockWriteLock(&s->guard);
  JexRwLockWriteUnlock(&s->guard);
  // Comes after the wait, when no callback can start the timers again: later ones see the closed
  // flag and leave at once.
  JexTimerStop(&s->feedbackTimer);
  return JexTimerStop(&s->regularTimer);
}

// Callback entry: the RTCP guard for reading without blocking, then the lock.
bool Enter(JexRtcpSession* s) {
  // Only tries the guard, so a callback does not wait behind a thread that is stopping the
  // session. On true both guard and lock are held and Leave must follow; on false neither is.
  if (!JexRwLockTryReadLock(&s->guard)) return false;
  Lock(s);
  if (s->guardClosed) {
    Unlock(s);
    JexRwLockReadUnlock(&s->guard);
    return false;
  }
  return true;
}
void Leave(JexRtcpSession* s) {
  // Released in the opposite order to Enter.
  Unlock(s);
  JexRwLockReadUnlock(&s->guard);
}

void SendRegularRtcp(JexTimer*, void* data) {
  JexRtcpSession* s = (JexRtcpSession*)data;
  if (!Enter(s)) return;
  if (s->earlyWakeArmed) {
    s->earlyWakeArmed = false;
    const JexTime now = Now();
    // The wake came before the regular report. If a first report is wanted the compound goes out
    // now, outside the lattice: the regular times are not touched, and the timer is armed again
    // for the next wake or the report.
    if (s->started && now < s->nextRegularTime) {
      if (EarlyReportWanted(s)) {
        const bool sending = LocalSending(s);
        if (BuildRegularRtcpPacket(s)) {
          SendRtcpPacket(s);
          ReleaseSentFeedback(s);
          NoteCompoundSent(s, sending);
          JEX_LOG_DEBUG(JexRtcpLogCategory, "%s: early compound for the first round trip (%s)",
                        Name(s), sending ? "sender report" : "echo of a sender report");
        } else {
          JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't build RTCP packet", Name(s));
        }
      }
      ArmRegular(s, now);
      Leave(s);
      return;
    }
  }
  // Feedback took this slot and moved the regular report on, so the callback only arms the timer
  // for the new time. Clearing the flag lets the next call send.
  if (s->regularPostponed) {
    if (!JexTimerStartAbsoluteWithCallback(&s->regularTimer, s->nextRegularTime, nullptr))
      JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Timer reset failed", Name(s));
    s->regularPostponed = false;
    Leave(s);
    return;
  }
  if (!s->started) {
    Leave(s);
    return;
  }
  // Done before the build so that departed sources get no report block and no feedback is written
  // for them.
  TimeOutRemoteMembers(s);
  const bool sending = LocalSending(s);
  if (BuildRegularRtcpPacket(s)) {
    SendRtcpPacket(s);
    ReleaseSentFeedback(s);
    NoteCompoundSent(s, sending);
    // A scheduled report renews the allowance for one early feedback compound.
    s->allowEarly = true;
  } else
    JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't build RTCP packet", Name(s));
  CalcNextFeedbackTime(s);
  // Normally the report has taken the pending feedback with it. What remains, as after a failed
  // build, gets a timer of its own unless one is already set.
  if (HasPendingFeedback(s) && !JexTimerIsPending(&s->feedbackTimer) && ScheduleFeedbackTime(s) &&
      !JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, s->nextFeedbackTime, nullptr))
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Timer reset failed for feedback", Name(s));
  // Uses the scheduled time and not the current one, so that late timer calls do not push the
  // schedule back little by little. It must be set before the next time is calculated from it.
  s->lastRegularTime = s->nextRegularTime;
  CalcNextRegularRtcpTime(s);
  ArmRegular(s, Now());
  // These two run last because they compare against the new regular time and do nothing if the
  // feedback timer is already pending.
  ArmKeyFrameRequestLocked(s);
  ArmTransportFeedbackLocked(s);
  Leave(s);
}

// Feedback packets are built and sent in a compound of their own: the
// compound the builders and the sender work on is swapped for it meanwhile.
void SwapCompounds(JexRtcpSession* s) {
  // Swaps the vectors by their pointers, without copying records. Both compounds thereby keep
  // records of their own shape to refill, and calling it twice restores the first state.
  JexRtcpPacketVector regular = s->compound;
  s->compound = s->feedbackCompound;
  s->feedbackCompound = regular;
}

void SendRtcpFeedback(JexTimer*, void* data) {
  JexRtcpSession* s = (JexRtcpSession*)data;
  if (!Enter(s)) return;
  // The timer can fire with nothing left to send, for example after a regular report took the
  // pending records. It then only looks for the next repetition or transport-wide answer to wake
  // for.
  if (!s->started || !HasPendingFeedback(s) || !AddOutstanding(s)) {
    s->earlyArmed = false;
    ArmKeyFrameRequestLocked(s);
    ArmTransportFeedbackLocked(s);
    Leave(s);
    return;
  }
  SwapCompounds(s);
  if (!BuildRtcpFeedbackPacket(s)) {
    SwapCompounds(s);
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Couldn't build RTCP packet", Name(s));
    Leave(s);
    return;
  }
  // Releasing has to come before the compounds are swapped back, because pendingStart refers to
  // the feedback compound just sent.
  SendRtcpPacket(s);
  ReleaseSentFeedback(s);
  SwapCompounds(s);
  // An early compound uses up the allowance until the next scheduled one.
  s->allowEarly = !s->earlyArmed;
  s->earlyArmed = false;
  // Moves the feedback slot on before more is scheduled, so two feedback compounds in a row keep
  // the distance the bandwidth allows.
  CalcNextFeedbackTime(s);
  if (HasPendingFeedback(s) && ScheduleFeedbackTime(s) &&
      !JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, s->nextFeedbackTime, nullptr))
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Timer reset failed for feedback", Name(s));
  ArmKeyFrameRequestLocked(s);
  ArmTransportFeedbackLocked(s);
  Leave(s);
}

// Queues one record, keeping the pending list bounded.
bool DoSendFeedbackPacket(JexRtcpSession* s, const JexRtcpPacket* record) {
  JexSizeT n = JexVectorGetSize(&s->pending);
  // A warning only; records are still taken until the hard limit below.
  if (n > 100)
    JEX_LOG_WARNING(JexRtcpFeedbackLogCategory,
                    "%s: %lu pending RTCP feedback packets.  RTCP feedback stuck?", Name(s),
                    (unsigned long)n);
  // At the limit the oldest RTPFB record of format 30 makes room, as feedback of that kind is sent
  // afresh again and again. If there is none, the new record is refused and the list stays
  // unchanged.
  if (n >= JEX_RTCP_MAX_PENDING_FEEDBACK) {
    JexRtcpPacket* oldest = nullptr;
    for (JexRtcpPacket* p = s->pending.begin; p != s->pending.end && oldest == nullptr; ++p)
      if (p->packetType == JEX_RTCP_RTPFB && p->feedback.fmt == 30) oldest = p;
    if (oldest == nullptr) return false;
    JexRtcpPacketDestruct(oldest);
    // The destructed slot is overwritten by the records after it, which keep their order. The end
    // moves back without another destruct.
    memmove((void*)oldest, (const void*)(oldest + 1),
            (JexSizeT)(s->pending.end - oldest - 1) * sizeof(*oldest));
    --s->pending.end;
  }
  if (!JexRtcpPacketVectorReserve(&s->pending, kCompoundRecords) ||
      !JexRtcpPacketVectorPushBack(&s->pending, record))
    return false;
  return ArmFeedbackLocked(s);
}

// Queues a record built here, moving it into the pending list (destructed
// when it cannot be queued).
bool QueueFeedbackRecord(JexRtcpSession* s, JexRtcpPacket* record) {
  // Wraps the single record in a vector on the stack so that the move function can take it. It
  // owns no storage, so its allocator is null and it is not destructed.
  JexRtcpPacketVector one;
  one.allocator = nullptr;
  one.begin = record;
  one.end = one.capacityEnd = record + 1;
  // If the list is full or cannot grow, the record goes the ordinary way, which copies it and may
  // displace an old one. The original is still ours in that case and has to be destructed; after a
  // successful move it is not.
  if (JexVectorGetSize(&s->pending) >= JEX_RTCP_MAX_PENDING_FEEDBACK ||
      !JexRtcpPacketVectorReserve(&s->pending, kCompoundRecords) ||
      !JexRtcpPacketVectorMoveAppend(&s->pending, &one)) {
    bool ok = DoSendFeedbackPacket(s, record);
    JexRtcpPacketDestruct(record);
    return ok;
  }
  return ArmFeedbackLocked(s);
}

// Finds a queued record of PSFB format 15 with this subtype. Callers overwrite it with newer
// values, so that a delay in sending does not pile up outdated estimates.
JexRtcpPacket* FindPendingAfb(JexRtcpSession* s, uint32_t subtype) {
  for (JexRtcpPacket* p = s->pending.begin; p != s->pending.end; ++p)
    if (p->packetType == JEX_RTCP_PSFB && p->feedback.fmt == 15 && p->afb.subtype == subtype)
      return p;
  return nullptr;
}

bool DoSendShowAck(JexRtcpSession* s, uint32_t media, uint32_t sender, uint8_t sequence) {
  // Keeps one pending acknowledgment per media source. The acknowledgment is sent in that source's
  // name, which is why the search compares its sender SSRC.
  JexRtcpPacket* pending = nullptr;
  for (JexRtcpPacket* p = s->pending.begin; p != s->pending.end; ++p)
    if (p->packetType == JEX_RTCP_PSFB && p->feedback.fmt == 15 && p->afb.subtype == 4 &&
        p->showAck.head.senderSsrc == media)
      pending = p;
  if (pending == nullptr) {
    JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory, "%s: sending SHOW ACK mediaSource:%lu seq:%d",
                  Name(s), (unsigned long)media, (int)sequence);
    JexRtcpPacket ack;
    JexRtcpPsfbAfbShowAckConstruct(&ack, media, sender, sequence);
    return DoSendFeedbackPacket(s, &ack);
  }
  JexRtcpPsfbAfbShowAck* a = &pending->showAck;
  // Another sender's request replaces the one waiting, whatever the sequence numbers are, since
  // numbers of different senders cannot be compared.
  if (a->showSenderSsrc != sender) {
    JEX_LOG_INFO(
        JexRtcpLogCategory,
        "%s: acknowledging a SHOW for ssrc %lu from remote SHOW sender %lu (seq %d), when an ACK for a SHOW "
        "from sender %lu (seq %d) is already pending.  Ignoring old SHOW.",
        Name(s), (unsigned long)media, (unsigned long)sender, (int)sequence,
        (unsigned long)a->showSenderSsrc, (int)a->sequenceNumber);
    a->showSenderSsrc = sender;
    a->sequenceNumber = sequence;
    return true;
  }
  // Compares 8-bit numbers across the wrap: with 250 pending, 3 gives a difference of 9 and counts
  // as newer, while the reverse gives -9 and is ignored. An equal number is a repetition and
  // changes nothing.
  if ((int8_t)(uint8_t)(sequence - a->sequenceNumber) <= 0) {
    JEX_LOG_DEBUG(
        JexRtcpFeedbackLogCategory,
        "%s: not acknowledging a SHOW for ssrc %lu with seq %d, when an ACK for a SHOW with seq %d is "
        "already pending.",
        Name(s), (unsigned long)media, (int)sequence, (int)a->sequenceNumber);
    return true;
  }
  JEX_LOG_DEBUG(
      JexRtcpFeedbackLogCategory,
      "%s: sending acknowledgment for SHOW for ssrc %lu with seq %d, updating pending acknowledgment with "
      "seq %d.",
      Name(s), (unsigned long)media, (int)sequence, (int)a->sequenceNumber);
  a->sequenceNumber = sequence;
  return true;
}

void UpdateSessionRtt(JexRtcpSession* s, JexRtcpRemoteMember* reporter, const JexRtcpReportBlock* b,
                      JexTime a) {
  // Blocks about sources that are not local members say nothing about our round trip and are
  // skipped.
  JexRtcpLocalMember* local = FindLocalMember(s, b->ssrc);
  if (local == nullptr) return;
  JexTime rtt = JexRtcpLocalMemberCalculateRoundTripTime(local, b->lastSr, b->delaySinceLastSr, a);
  // INT64_MAX means that no round trip could be worked out. A valid one goes to the reporting
  // member and into the session's average, kept times 8: a first 80 ms is stored as 640, and a
  // following 160 ms gives 640 + 160 - 80 = 720, or 90 ms.
  if (rtt == INT64_MAX) return;
  JexRtcpRemoteMemberUpdateRoundTripTime(reporter, rtt);
  // Read without the session's lock by the media session's round-trip
  // time (an atomic load), so stored atomically.
  JexTime smoothed = s->smoothedRtt == INT64_MAX ? 8 * rtt : s->smoothedRtt + rtt - s->smoothedRtt / 8;
  __atomic_store_n(&s->smoothedRtt, smoothed, __ATOMIC_RELAXED);
  long long a1, a2;
  long n1, n2;
  Split(rtt, &a1, &n1);
  Split(s->smoothedRtt / 8, &a2, &n2);
  JEX_LOG_DEBUG(JexRtcpLogCategory,
                "%s: Updating round-trip time: new = %lld.%09ld, est = %lld.%09ld", Name(s), a1, n1,
                a2, n2);
}

// Runs under the lock before the owner sees the compound, so the member table is up to date when
// the owner's callback is called.
void ProcessReceived(JexRtcpSession* s, JexTime arrival) {
  for (JexRtcpPacket* p = s->received.begin; p != s->received.end; ++p) {
    switch (p->packetType) {
      case JEX_RTCP_SR: {
        JexRtcpRemoteMember* m = HeardRemoteMember(s, p->sr.ssrc);
        if (m == nullptr) break;
        // The NTP time and its arrival are kept with the member for the reports that go back to
        // it. Noting that a sender report was heard also makes an early echo possible.
        m->lastSrNtp = p->sr.ntpTimestamp;
        m->lastSrArrival = Now();
        s->remoteSrHeard = true;
        for (const JexRtcpReportBlock* b = p->sr.reportBlocks.begin; b != p->sr.reportBlocks.end;
             ++b)
          UpdateSessionRtt(s, m, b, arrival);
        break;
      }
      case JEX_RTCP_RR: {
        // An empty receiver report, such as the one that opens a feedback compound, does not
        // create a member or count as hearing from it.
        if (JexVectorIsEmpty(&p->rr.reportBlocks)) break;
        JexRtcpRemoteMember* m = HeardRemoteMember(s, p->rr.ssrc);
        if (m == nullptr) break;
        for (const JexRtcpReportBlock* b = p->rr.reportBlocks.begin; b != p->rr.reportBlocks.end;
             ++b)
          UpdateSessionRtt(s, m, b, arrival);
        break;
      }
      case JEX_RTCP_SDES: {
        bool skip = false;
        for (JexRtcpSdesChunk* c = p->sdes.chunks.begin; !skip && c != p->sdes.chunks.end; ++c) {
          JexRtcpRemoteMember* m = HeardRemoteMember(s, c->ssrc);
          if (m == nullptr) continue;
          for (JexRtcpSdesItem* i = c->items.begin; i != c->items.end; ++i) {
            // Only item type 1, the CNAME, is kept. The previous name is fetched for the log line,
            // as a change under the same SSRC can mean that two sources share it.
            if (i->type != 1) continue;
            JexString previous;
            JexStringConstructDefault(&previous, s->allocator);
            bool changed = false;
            if (!JexRtcpRemoteMemberSetCname(m, &i->text, &changed, &previous)) {
              JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't set remote member SDES", Name(s));
            } else if (changed) {
              JEX_LOG_WARNING(
                  JexRtcpLogCategory,
                  "%s: Remote member %lu changed CNAMEs (was %s, now %s) -- SSRC collision?",
                  Name(s), (unsigned long)m->ssrc, previous.text, m->cname.text);
            }
            JexStringDestruct(&previous);
          }
        }
        break;
      }
      case JEX_RTCP_BYE:
        for (const uint32_t* ssrc = p->bye.sources.begin; ssrc != p->bye.sources.end; ++ssrc) {
          JexRtcpRemoteMember* m = FindRemoteMember(s, *ssrc);
          // A BYE from an unknown source is ignored and does not create a member. The search finds
          // the vector position, which RemoveRemoteMember needs.
          if (m == nullptr) continue;
          for (JexRtcpRemoteMember** it = s->remoteMembers.begin; it != s->remoteMembers.end; ++it)
            if (*it == m) {
              RemoveRemoteMember(s, it);
              break;
            }
        }
        break;
      case JEX_RTCP_PSFB:
        // Of the feedback received only PSFB format 15 is acted on here, and of that subtypes 3
        // and 4. Other records still reach the owner through the delivered copy.
        if (p->feedback.fmt != 15) break;
        if (p->afb.subtype == 3) {
          // The answer names the stream asked about as its sender, so the media SSRC of the
          // request goes in first and the requester second.
          DoSendShowAck(s, p->show.head.mediaSsrc, p->show.head.senderSsrc, p->show.sequenceNumber);
        } else if (p->afb.subtype == 4) {
          JexRtcpRemoteMember* m = FindRemoteMember(s, p->showAck.head.senderSsrc);
          if (m == nullptr) {
            JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory,
                          "%s: Got SHOW ACK for unknown remote source %lu; ignoring.", Name(s),
                          (unsigned long)p->showAck.head.senderSsrc);
            break;
          }
          if (p->showAck.showSenderSsrc != s->localReceiverSsrc)
            JEX_LOG_INFO(
                JexRtcpFeedbackLogCategory,
                "%s: Received SHOW ACK with show sender %lu when local receiver is %lu.  Local receiver "
                "change?",
                Name(s), (unsigned long)p->showAck.showSenderSsrc,
                (unsigned long)s->localReceiverSsrc);
          JEX_LOG_DEBUG(
              JexRtcpFeedbackLogCategory,
              "%s: Got SHOW ACK for remote source %lu which is not sending show; ignoring.",
              Name(s), (unsigned long)m->ssrc);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

// --- construction -------------------------------------------------------------

JexRtcpSession* JexRtcpSessionConstruct(JexRtcpSession* s, uint32_t profile, uint32_t mode,
                                        JexRtcpSessionSendFunc send,
                                        JexRtcpSessionPacketReceivedFunc packetReceived,
                                        JexRtcpSessionSourceRemovedFunc localSourceRemoved,
                                        JexRtcpSessionSourceRemovedFunc remoteSourceRemoved,
                                        JexTimerManager* timerManager, JexTime regularInterval,
                                        bool reducedSize, uint64_t sessionBandwidth,
                                        const char* name, void* owner, JexCriticalSection* lock,
                                        JexAllocator* allocator) {
  // Checked before anything is constructed, so null here leaves nothing to clean up. The lock
  // belongs to the caller: the session uses it but does not destruct it.
  if ((profile != 1 && profile != 2) || mode != 1 || send == nullptr || lock == nullptr)
    return nullptr;
  s->allocator = allocator;
  if (JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  if (JexRwLockConstruct(&s->guard, allocator) == nullptr) {
    JexStringDestruct(&s->name);
    return nullptr;
  }
  JexRtcpPacketVectorConstruct(&s->compound, allocator);
  JexRtcpPacketVectorConstruct(&s->feedbackCompound, allocator);
  JexRtcpPacketVectorConstruct(&s->received, allocator);
  JexRtcpPacketVectorConstruct(&s->pending, allocator);
  JexRtcpPacketVectorConstruct(&s->spare, allocator);
  s->pendingStart = kNoPending;
  JexRtcpPacketVectorConstruct(&s->delivery, allocator);
  s->deliveryBusy = false;
  JexRtcpSrConstruct(&s->buildSr, allocator);
  JexRtcpRrConstruct(&s->buildRr, allocator);
  JexRtcpSdesConstruct(&s->buildSdes, allocator);
  JexStringConstructDefault(&s->networkBuffer, allocator);
  VecInit(&s->localMembers, allocator);
  VecInit(&s->remoteMembers, allocator);
  // From here on a step that fails destructs the timers, guard and name made before it, latest
  // first. A step added in between has to join the later failure branches.
  if (JexTimerConstruct(&s->regularTimer, SendRegularRtcp, s, timerManager) == nullptr) {
    JexRwLockDestruct(&s->guard);
    JexStringDestruct(&s->name);
    return nullptr;
  }
  if (JexTimerConstruct(&s->feedbackTimer, SendRtcpFeedback, s, timerManager) == nullptr) {
    JexTimerDestruct(&s->regularTimer);
    JexRwLockDestruct(&s->guard);
    JexStringDestruct(&s->name);
    return nullptr;
  }
  if (JexUnorderedMapIntConstruct(&s->remoteIndex, &JexUnorderedMapHashInt, kRemoteIndexBuckets,
                                  allocator, allocator) == nullptr) {
    JexTimerDestruct(&s->feedbackTimer);
    JexTimerDestruct(&s->regularTimer);
    JexRwLockDestruct(&s->guard);
    JexStringDestruct(&s->name);
    return nullptr;
  }
  s->remoteRefusalLogged = false;
  JexRandomLcgSeed(&s->random, (uint64_t)JexTimeGetCurrentMonotonicTime());
  JexArrivalTrackerConstruct(&s->transportTracker, 0, allocator);  // size 0 allocates nothing
  s->guardClosed = false;
  s->send = send;
  s->packetReceived = packetReceived;
  s->localSourceRemoved = localSourceRemoved;
  s->remoteSourceRemoved = remoteSourceRemoved;
  s->timerManager = timerManager;
  s->owner = owner;
  s->lock = lock;
  s->sessionBandwidth = sessionBandwidth;
  s->profile = profile;
  // Profile 1 has a fixed interval of 5 s and full compounds, whatever the caller passes. The
  // other two values are used only for profile 2.
  s->regularInterval = profile == 2 ? regularInterval : kProfile1Interval;
  s->reducedSize = profile == 2 ? reducedSize : false;
  // INT64_MAX stands for not set in the times and in the round trip. The scheduling functions test
  // for it before they calculate.
  s->lastRegularTime = s->nextRegularTime = s->previousLatticeTime = s->nextFeedbackTime =
      INT64_MAX;
  s->smoothedRtt = INT64_MAX;
  s->averageSize = 0;
  s->overhead = 28;
  s->localReceiverSsrc = 0;
  s->started = s->localReceiverChosen = s->regularPostponed = false;
  s->earlyUntil = 0;
  s->earlyWakeArmed = s->earlySrSent = s->earlyEchoSent = s->remoteSrHeard = false;
  s->allowEarly = true;
  s->earlyArmed = false;
  s->transportCcMediaSsrc = 0;
  s->transportCcCount = 0;
  // INT64_MIN marks that no transport-wide answer has been sent, which makes the first one due
  // immediately.
  s->lastTransportFeedback = INT64_MIN;
  s->ccfbCapacity = 0;
  s->firCount = s->nackCount = s->arrivalCount = 0;
  // FIR is assumed until JexRtcpSessionSetKeyFrameRequests says what was negotiated.
  s->keyFrameRequests = JEX_RTCP_KEY_FRAME_FIR;
  s->keyFrameSilenceLogged = false;
  s->refusedCompounds = 0;
  return s;
}

// Takes neither the lock nor the guard, so no other thread may still be using the session. Remote
// members are freed before their vector and index go, since clearing uses both.
void JexRtcpSessionDestruct(JexRtcpSession* s) {
  JexArrivalTrackerDestruct(&s->transportTracker);
  ClearRemoteMembers(s);
  VecDestructPlain(&s->remoteMembers);
  JexUnorderedMapIntDestruct(&s->remoteIndex);
  for (JexRtcpLocalMember** m = s->localMembers.begin; m != s->localMembers.end; ++m)
    FreeLocalMember(s, *m);
  s->localMembers.end = s->localMembers.begin;
  VecDestructPlain(&s->localMembers);
  JexTimerDestruct(&s->feedbackTimer);
  JexTimerDestruct(&s->regularTimer);
  JexRwLockDestruct(&s->guard);
  JexStringDestruct(&s->networkBuffer);
  JexRtcpPacketVectorDestruct(&s->pending);
  JexRtcpPacketVectorDestruct(&s->spare);
  JexRtcpPacketVectorDestruct(&s->delivery);
  JexRtcpPacketDestruct(&s->buildSr);
  JexRtcpPacketDestruct(&s->buildRr);
  JexRtcpPacketDestruct(&s->buildSdes);
  JexRtcpPacketVectorDestruct(&s->received);
  JexRtcpPacketVectorDestruct(&s->compound);
  JexRtcpPacketVectorDestruct(&s->feedbackCompound);
  JexStringDestruct(&s->name);
}

// --- operations -----------------------------------------------------------------

bool JexRtcpSessionStartRtcp(JexRtcpSession* s) {
  Lock(s);
  // Without bandwidth no interval can be calculated, so nothing is started and false is returned.
  // Setting a bandwidth later starts the session.
  if (s->sessionBandwidth == 0) {
    JEX_LOG_DEBUG(JexRtcpLogCategory, "%s: session bandwidth == 0, RTCP not started", Name(s));
    Unlock(s);
    return false;
  }
  // Starting twice is harmless: the running schedule is left as it is.
  if (s->started) {
    Unlock(s);
    return true;
  }
  // Reopens RTCP reception and the timers that the last stop closed.
  s->guardClosed = false;
  s->started = true;
  s->earlyUntil = Now() + kEarlyPhase;
  s->earlyWakeArmed = false;
  s->allowEarly = true;
  s->earlyArmed = false;
  // The last regular time is unset after construction or a stop, so the first report is scheduled
  // for now.
  CalcNextRegularRtcpTime(s);
  long long a;
  long an;
  Split(s->nextRegularTime, &a, &an);
  JEX_LOG_INFO(JexRtcpLogCategory, "%s: RTCP started, next regular RTCP=%lld.%09ld", Name(s), a,
               an);
  // Feedback queued before the start gets its timer here. Both times are copied while the lock is
  // held, since the timers are started only after it is released.
  bool arm = HasPendingFeedback(s) && ScheduleFeedbackTime(s);
  JexTime feedbackAt = s->nextFeedbackTime;
  JexTime regularAt = s->nextRegularTime;
  Unlock(s);
  bool ok = JexTimerStartAbsoluteWithCallback(&s->regularTimer, regularAt, nullptr);
  if (arm && !JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, feedbackAt, nullptr)) ok = false;
  return ok;
}

bool JexRtcpSessionStopRtcp(JexRtcpSession* s) {
  Lock(s);
  // StopRtcp releases the lock itself, so only the other branch may do so. Stopping a stopped
  // session succeeds.
  if (s->started)
    StopRtcp(s);
  else
    Unlock(s);
  return true;
}

bool JexRtcpSessionSetSessionBandwidth(JexRtcpSession* s, uint64_t b) {
  Lock(s);
  uint64_t old = s->sessionBandwidth;
  if (b == old) {
    Unlock(s);
    return true;
  }
  s->sessionBandwidth = b;
  // Only a change between zero and nonzero starts or stops RTCP. A change from one nonzero value
  // to another is just stored and takes effect when the next interval is calculated.
  if (b != 0 && old == 0) {
    JEX_LOG_INFO(JexRtcpLogCategory,
                 "%s: Starting RTCP session due to bandwidth change, old bw=%lu, new bw=%lu",
                 Name(s), (unsigned long)old, (unsigned long)b);
    bool ok = JexRtcpSessionStartRtcp(s);
    Unlock(s);
    return ok;
  }
  if (b != 0 || !s->started) {
    Unlock(s);
    return true;
  }
  JEX_LOG_INFO(JexRtcpLogCategory,
               "%s: Stopping RTCP sessiondue to bandwidth change, old bw=%lu, new bw=%lu", Name(s),
               (unsigned long)old, (unsigned long)b);
  // Returns with the lock already released, so no Unlock follows.
  StopRtcp(s);
  return true;
}

bool JexRtcpSessionSetLocalReceiver(JexRtcpSession* s, uint32_t ssrc) {
  Lock(s);
  // The receiver has to exist as a local member, because compounds are built from its record. It
  // is created here when needed, and the choice is changed only if that succeeds.
  bool ok = GetOrAddLocalMember(s, ssrc) != nullptr;
  if (ok) {
    s->localReceiverSsrc = ssrc;
    s->localReceiverChosen = true;
  }
  Unlock(s);
  return ok;
}

bool JexRtcpSessionSetLocalMemberSdesItem(JexRtcpSession* s, uint32_t ssrc, uint8_t type,
                                          const char* text) {
  Lock(s);
  JexRtcpLocalMember* m = GetOrAddLocalMember(s, ssrc);
  if (m == nullptr) {
    Unlock(s);
    return false;
  }
  JexString old;
  JexStringConstructDefault(&old, s->allocator);
  // Only a CNAME change is reported, so the old text is fetched for type 1 alone. It is copied
  // because the setter may replace the original and the log line is written after the lock is
  // released.
  const JexString* cname = type == 1 ? JexRtcpLocalMemberGetSdesItem(m, 1) : nullptr;
  if (cname != nullptr && JexStringAssign(&old, cname) == nullptr) {
    JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't construct JexString for old Cname", Name(s));
    JexStringDestruct(&old);
    Unlock(s);
    return false;
  }
  bool changed = false;
  bool ok = JexRtcpLocalMemberSetSdesItem(m, type, text, &changed);
  Unlock(s);
  if (ok && old.length != 0 && text != nullptr && changed)
    JEX_LOG_WARNING(JexRtcpLogCategory, "%s: local source %lu changed CNAME (was %s, now %s)",
                    Name(s), (unsigned long)ssrc, old.text, text);
  JexStringDestruct(&old);
  return ok;
}

bool JexRtcpSessionRemoveLocalMember(JexRtcpSession* s, uint32_t ssrc, const char* reason) {
  Lock(s);
  JexRtcpLocalMember** at = nullptr;
  for (JexRtcpLocalMember** it = s->localMembers.begin; it != s->localMembers.end; ++it)
    if ((*it)->ssrc == ssrc) at = it;
  if (at == nullptr) {
    Unlock(s);
    return false;
  }
  JexRtcpLocalMember* m = *at;
  // The reason is stored first. If that fails the member stays as it was and is not marked as
  // leaving.
  if (JexStringAssignCStr(&m->byeReason, reason) == nullptr) {
    Unlock(s);
    return false;
  }
  m->leaving = true;
  // The BYE goes out while the member is still in the list, as the builder finds it by its leaving
  // mark. A BYE that cannot be built does not stop the removal.
  if (s->started && BuildByePacket(s)) SendRtcpPacket(s);
  // Forgets the receiver choice if it was this member, so GetLocalReceiver picks another one for
  // the next compound.
  if (s->localReceiverChosen && s->localReceiverSsrc == ssrc) {
    s->localReceiverChosen = false;
    s->localReceiverSsrc = 0;
  }
  EraseAt(&s->localMembers, at);
  FreeLocalMember(s, m);
  if (s->localSourceRemoved != nullptr) s->localSourceRemoved(s, ssrc);
  // Without local members nobody is left to report, so RTCP stops. StopRtcp lets go of the lock,
  // hence the separate return.
  if (JexVectorIsEmpty(&s->localMembers)) {
    StopRtcp(s);
    return true;
  }
  Unlock(s);
  return true;
}

bool JexRtcpSessionRemoveAllLocalMembers(JexRtcpSession* s, const char* reason) {
  Lock(s);
  if (JexVectorIsEmpty(&s->localMembers)) {
    Unlock(s);
    return false;
  }
  // All members are marked before the BYE is built, so that they share its records. The loop that
  // frees them comes only after the send.
  for (JexRtcpLocalMember** it = s->localMembers.begin; it != s->localMembers.end; ++it) {
    if (JexStringAssignCStr(&(*it)->byeReason, reason) == nullptr) {
      Unlock(s);
      return false;
    }
    (*it)->leaving = true;
  }
  if (s->started && BuildByePacket(s)) SendRtcpPacket(s);
  s->localReceiverChosen = false;
  s->localReceiverSsrc = 0;
  for (JexRtcpLocalMember** it = s->localMembers.begin; it != s->localMembers.end; ++it)
    FreeLocalMember(s, *it);
  s->localMembers.end = s->localMembers.begin;
  // Releases the lock that was taken at the top.
  StopRtcp(s);
  return true;
}

void JexRtcpSessionRtpSent(JexRtcpSession* s, const JexRtpPacket* packet, const void* payload,
                           JexSizeT payloadLength, JexTime sampleTime, uint32_t clockRate) {
  (void)payload;
  Lock(s);
  // Sending is enough to become a local member; no earlier registration is needed.
  JexRtcpLocalMember* m = GetOrAddLocalMember(s, packet->ssrc);
  if (m == nullptr) {
    JEX_LOG_ERROR(JexRtcpLogCategory, "%s: Couldn't get/add local member %u", Name(s),
                  (unsigned)packet->ssrc);
    Unlock(s);
    return;
  }
  // Only logged, and the update still runs. The message is held back when the member already knows
  // a rate from earlier.
  if (clockRate == 0 && m->clockRate == 0)
    JEX_LOG_ERROR(JexRtpLogCategory, "Sending RTP for a packet with sample rate 0");
  JexRtcpLocalMemberUpdateFromRtp(m, packet, payloadLength, clockRate, sampleTime, Now());
  Unlock(s);
}

bool JexRtcpSessionRtpReceived(JexRtcpSession* s, const JexRtpPacket* packet,
                               const JexDataBuffer* payload, uint32_t clockRate,
                               const JexTransportReceiveTime* receiveTime, JexTime arrival) {
  Lock(s);
  JexRtcpRemoteMember* m = HeardRemoteMember(s, packet->ssrc);
  if (m == nullptr) {
    Unlock(s);
    return false;
  }
  // The two states are taken before the packet is processed and compared afterwards. A packet that
  // opens a first gap raises nackCount by one, and one that closes the last gap lowers it by one.
  bool nacksBefore = HasOutstandingNacks(m), arrivalsBefore = HasUnreported(m);
  bool ok = JexRtcpRemoteMemberRtpReceived(m, packet, payload, clockRate, receiveTime, arrival);
  Move(&s->nackCount, nacksBefore, HasOutstandingNacks(m));
  Move(&s->arrivalCount, arrivalsBefore, HasUnreported(m));
  if (s->started && (s->nackCount > 0 || s->arrivalCount > 0)) ok = ArmFeedbackLocked(s);
  Unlock(s);
  return ok;
}

JexSizeT JexRtcpSessionGetLocalMemberCount(JexRtcpSession* s) {
  Lock(s);
  JexSizeT n = JexVectorGetSize(&s->localMembers);
  Unlock(s);
  return n;
}

bool JexRtcpSessionGetLocalReceiverSsrc(JexRtcpSession* s, uint32_t* ssrc) {
  Lock(s);
  JexRtcpLocalMember* m = GetLocalReceiver(s);
  if (m != nullptr) *ssrc = m->ssrc;
  Unlock(s);
  return m != nullptr;
}

// --- reception --------------------------------------------------------------------

namespace {

// to becomes a copy of from, its records refilled in place where their
// kind matches.
bool CopyCompound(JexRtcpPacketVector* to, const JexRtcpPacketVector* from) {
  JexSizeT n = JexVectorGetSize(from);
  // Setting slot by slot lets each target record reuse its storage, and the resize at the end
  // removes surplus records from a longer compound. A failure part of the way leaves a mix, which
  // the caller does not deliver.
  for (JexSizeT i = 0; i < n; ++i)
    if (!JexRtcpPacketVectorSet(to, i, from->begin + i)) return false;
  return JexRtcpPacketVectorResize(to, n);
}

}  // namespace

void JexRtcpSessionRtcpReceived(JexRtcpSession* s, const JexDataBuffer* bytes,
                                const void* sourceAddress,
                                const JexTransportReceiveTime* receiveTime) {
  (void)sourceAddress;
  (void)receiveTime;
  // Round trips are measured at processing time: the transport's arrival
  // is the first trigger of a run of socket-engine passes, which a busy
  // media socket readable on every pass keeps for seconds (report blocks
  // then gave negative round trips through the media router).
  JexTime arrival = Now();
  if (!Enter(s)) return;
  bool parsed = false;
  // The owner gets its own copy of the sub-packets: another receive thread
  // may parse the next compound into the session's vector meanwhile. The
  // session's kept copy is refilled when no other reception holds it.
  JexRtcpPacketVector own;
  JexRtcpPacketVectorConstruct(&own, s->allocator);
  // Only the call that found the kept copy free may use it and give it back. A second reception
  // running meanwhile uses its own vector and leaves the busy flag alone.
  bool kept = !s->deliveryBusy;
  JexRtcpPacketVector* delivery = kept ? &s->delivery : &own;
  s->deliveryBusy = true;
  // Room from the first compound on.
  if (!JexRtcpPacketVectorReserve(&s->received, kCompoundRecords) ||
      (kept && !JexRtcpPacketVectorReserve(&s->delivery, kCompoundRecords)) ||
      !ReserveNetworkBuffer(s)) {
    JEX_LOG_DEBUG(JexRtcpLogCategory, "%s: Couldn't make room for an RTCP packet.", Name(s));
  } else if (JexStringAssignCStrLen(&s->networkBuffer, (const char*)bytes->data, bytes->length) ==
             nullptr) {
    JEX_LOG_DEBUG(JexRtcpLogCategory, "%s: Couldn't assign RTCP packet string.", Name(s));
  } else if (!JexRtcpPacketVectorAssignFromBuffer(&s->received, &s->networkBuffer)) {
    // The first refused packet is a warning and later ones are debug lines, so a stream of
    // malformed packets does not fill the log. The count can be read through
    // JexRtcpSessionGetRefusedCompoundCount.
    if (s->refusedCompounds++ == 0)
      JEX_LOG_WARNING(JexRtcpLogCategory,
                      "%s: RTCP packet of %lu octets refused as malformed: a record in it does "
                      "not hold what its header or chunks name (further ones are only counted)",
                      Name(s), (unsigned long)bytes->length);
    else
      JEX_LOG_DEBUG(JexRtcpLogCategory, "%s: RTCP packet failed to parse (%llu refused).", Name(s),
                    (unsigned long long)s->refusedCompounds);
    JexRtcpPacketVectorClear(&s->received);
  } else {
    // The session handles the records first, and the copy for the owner is made only if there is a
    // callback. Both happen before Leave, as the received vector is shared.
    ProcessReceived(s, arrival);
    parsed = s->packetReceived == nullptr || CopyCompound(delivery, &s->received);
  }
  Leave(s);
  // The callbacks run without lock and guard, so the owner can call back into the session from
  // them. The records stay valid only until this function returns or refills them.
  if (parsed && s->packetReceived != nullptr)
    for (const JexRtcpPacket* p = delivery->begin; p != delivery->end; ++p) s->packetReceived(s, p);
  JexRtcpPacketVectorDestruct(&own);
  // The session outlives the owner's callbacks (its owner's receive guard
  // is held around them), so the kept copy is given back here.
  if (kept) {
    Lock(s);
    s->deliveryBusy = false;
    Unlock(s);
  }
}

// --- feedback --------------------------------------------------------------------

void JexRtcpSessionSetKeyFrameRequests(JexRtcpSession* s, uint32_t kinds) {
  Lock(s);
  // Bits other than PLI and FIR are dropped. Requests already held are then scheduled with the new
  // kinds, which lets one made before the negotiation go out now.
  s->keyFrameRequests = kinds & (JEX_RTCP_KEY_FRAME_PLI | JEX_RTCP_KEY_FRAME_FIR);
  s->keyFrameSilenceLogged = false;
  JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory, "%s: key frames asked for with%s%s%s", Name(s),
                (s->keyFrameRequests & JEX_RTCP_KEY_FRAME_PLI) != 0 ? " PLI" : "",
                (s->keyFrameRequests & JEX_RTCP_KEY_FRAME_FIR) != 0 ? " FIR" : "",
                s->keyFrameRequests == 0 ? " nothing (none negotiated)" : "");
  ArmKeyFrameRequestLocked(s);
  Unlock(s);
}

bool JexRtcpSessionSendFir(JexRtcpSession* s, uint32_t ssrc) {
  // Profile 1 sends no feedback of this kind. The check needs no lock, as the profile is not
  // changed after construction.
  if (s->profile == 1) return false;
  Lock(s);
  JexRtcpRemoteMember* m = GetOrAddRemoteMember(s, ssrc);
  if (m == nullptr) {
    Unlock(s);
    return false;
  }
  if (m->firOutstanding) {
    // The request is held and repeated on its own schedule.
    Unlock(s);
    return true;
  }
  ++s->firCount;
  // A new number tells the peer that this is a new request. Calls made while one is outstanding
  // returned above without changing it.
  ++m->firSequenceNumber;
  m->firOutstanding = true;
  m->firRequestTime = INT64_MAX;
  JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory,
                "%s: key frame request for source %lu, seq %d, %lu outstanding", Name(s),
                (unsigned long)ssrc, (int)m->firSequenceNumber, (unsigned long)s->firCount);
  if (s->keyFrameRequests == 0 && !s->keyFrameSilenceLogged) {
    s->keyFrameSilenceLogged = true;
    JEX_LOG_INFO(JexRtcpFeedbackLogCategory,
                 "%s: the peer negotiated neither PLI nor FIR: key frames are not asked for",
                 Name(s));
  }
  bool ok = true;
  // With nothing negotiated the request stays recorded but no timer is set. Otherwise it asks for
  // an early compound, whose timer is started below once the lock is released.
  const JexTime at = s->keyFrameRequests == 0 ? INT64_MAX : EarlyFeedbackTimeLocked(s, &ok);
  Unlock(s);
  return ArmFeedbackAt(s, at) && ok;
}

bool JexRtcpSessionClearFir(JexRtcpSession* s, uint32_t ssrc) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  if (m != nullptr) {
    if (m->firOutstanding) {
      JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory, "%s: Got Intra, stopping FIR for source %lu",
                    Name(s), (unsigned long)ssrc);
      // Stops the repetitions. A request already written to the pending list is not taken back and
      // still goes out.
      ClearFirOf(s, m);
    } else {
      JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory, "%s: Got Intra, no FIR pending for source %lu",
                    Name(s), (unsigned long)ssrc);
    }
  }
  Unlock(s);
  return true;
}

bool JexRtcpSessionIsFirPending(JexRtcpSession* s, uint32_t ssrc) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  bool pending = m != nullptr && m->firOutstanding;
  Unlock(s);
  return pending;
}

bool JexRtcpSessionSendNack(JexRtcpSession* s, uint32_t ssrc, uint16_t sequenceNumber) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  if (m == nullptr) {
    Unlock(s);
    return false;
  }
  JEX_LOG_DEBUG(JexRtpNackLogCategory, "%s: Sending NACKs for source %lu packet %d", Name(s),
                (unsigned long)ssrc, (int)sequenceNumber);
  bool before = HasOutstandingNacks(m);
  // The number of wanted packets before the call shows whether this one is new. Asking again for a
  // packet already wanted does not bring about another early compound.
  const uint64_t neededBefore = m->hasNackTracker ? m->nackTracker.neededCount : 0;
  bool ok = m->hasNackTracker && JexNackTrackerSendNack(&m->nackTracker, sequenceNumber);
  Move(&s->nackCount, before, HasOutstandingNacks(m));
  // A packet newly asked for (the owner saw a gap) leaves at once.
  JexTime at = INT64_MAX;
  if (ok && HasOutstandingNacks(m) && m->nackTracker.neededCount > neededBefore)
    at = EarlyFeedbackTimeLocked(s, &ok);
  Unlock(s);
  return ArmFeedbackAt(s, at) && ok;
}

bool JexRtcpSessionClearNack(JexRtcpSession* s, uint32_t ssrc, uint16_t sequenceNumber) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  if (m == nullptr) {
    Unlock(s);
    return false;
  }
  if (!HasOutstandingNacks(m)) {
    JEX_LOG_DEBUG(JexRtpNackLogCategory, "%s: No active NACKs for source %lu", Name(s),
                  (unsigned long)ssrc);
    Unlock(s);
    return true;
  }
  JEX_LOG_DEBUG(JexRtpNackLogCategory, "%s: Clearing NACKs for source %lu packet %d", Name(s),
                (unsigned long)ssrc, (int)sequenceNumber);
  bool ok = JexNackTrackerClearNack(&m->nackTracker, sequenceNumber);
  // The member had outstanding NACKs on entry, so the count falls by one if this was its last one.
  Move(&s->nackCount, true, HasOutstandingNacks(m));
  Unlock(s);
  return ok;
}

bool JexRtcpSessionSetNackTracking(JexRtcpSession* s, uint32_t ssrc, uint64_t size) {
  if (s->profile == 1) return false;
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  if (m == nullptr) {
    Unlock(s);
    return false;
  }
  bool ok = true;
  bool before = HasOutstandingNacks(m);
  // A size above zero resizes or creates the tracker and zero removes it. The comparison of states
  // around this keeps nackCount right even when a tracker with wanted packets goes away.
  if (m->hasNackTracker) {
    if (size > 0) {
      ok = JexNackTrackerSetSize(&m->nackTracker, (JexSizeT)size);
    } else {
      JexNackTrackerDestruct(&m->nackTracker);
      m->hasNackTracker = false;
    }
  } else if (size > 0) {
    ok = JexNackTrackerConstruct(&m->nackTracker, (JexSizeT)size, s->allocator) != nullptr;
    m->hasNackTracker = ok;
  }
  Move(&s->nackCount, before, HasOutstandingNacks(m));
  Unlock(s);
  return ok;
}

bool JexRtcpSessionIsPacketNacked(JexRtcpSession* s, uint32_t ssrc, uint16_t sequenceNumber) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  bool nacked = m != nullptr && m->hasNackTracker &&
                JexNackTrackerIsNacked(&m->nackTracker, sequenceNumber);
  Unlock(s);
  return nacked;
}

uint32_t JexRtcpSessionGetLossFraction(JexRtcpSession* s, uint32_t ssrc) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  // The NACK tracker's figure is preferred where there is one, otherwise the fraction kept with
  // the member is used. An unknown source gives 0.
  uint32_t f = m == nullptr        ? 0
               : m->hasNackTracker ? JexNackTrackerGetLossFraction(&m->nackTracker)
                                   : m->lastFractionLost;
  Unlock(s);
  return f;
}

uint64_t JexRtcpSessionGetNackedPacketCount(JexRtcpSession* s, uint32_t ssrc) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  uint64_t n = m != nullptr && m->hasNackTracker ? m->nackTracker.nacksSentCount : 0;
  Unlock(s);
  return n;
}

uint64_t JexRtcpSessionGetRefusedCompoundCount(JexRtcpSession* s) {
  Lock(s);
  uint64_t n = s->refusedCompounds;
  Unlock(s);
  return n;
}

bool JexRtcpSessionClearFeedback(JexRtcpSession* s, uint32_t ssrc) {
  Lock(s);
  JexRtcpRemoteMember* m = FindRemoteMember(s, ssrc);
  if (m != nullptr) {
    ClearFirOf(s, m);
    if (m->hasNackTracker) {
      // The counter is adjusted before the reset, because afterwards the tracker no longer shows
      // that anything was wanted.
      if (HasOutstandingNacks(m) && s->nackCount > 0) --s->nackCount;
      JexNackTrackerReset(&m->nackTracker);
    }
    if (HasUnreported(m)) {
      JexArrivalTrackerReset(&m->arrivalTracker);
      if (s->arrivalCount > 0) --s->arrivalCount;
    }
  }
  Unlock(s);
  return true;
}

bool JexRtcpSessionSetArrivalTracking(JexRtcpSession* s, uint64_t capacity) {
  Lock(s);
  // Kept for members that join later, which get a tracker of this size when they are added. The
  // loop applies it to the members already there.
  s->ccfbCapacity = capacity;
  bool ok = true;
  for (JexRtcpRemoteMember** it = s->remoteMembers.begin; it != s->remoteMembers.end; ++it) {
    JexRtcpRemoteMember* m = *it;
    bool before = HasUnreported(m);
    if (m->hasArrivalTracker) {
      if (capacity > 0) {
        // A failure for one member does not stop the loop, so the others still get the new size
        // and the result tells that something went wrong.
        if (!JexArrivalTrackerSetSize(&m->arrivalTracker, (JexSizeT)capacity)) ok = false;
      } else {
        JexArrivalTrackerDestruct(&m->arrivalTracker);
        m->hasArrivalTracker = false;
      }
    } else if (capacity > 0) {
      if (JexArrivalTrackerConstruct(&m->arrivalTracker, (JexSizeT)capacity, s->allocator) !=
          nullptr)
        m->hasArrivalTracker = true;
      else
        ok = false;
    }
    Move(&s->arrivalCount, before, HasUnreported(m));
  }
  Unlock(s);
  return ok;
}

bool JexRtcpSessionTransportSeqReceived(JexRtcpSession* s, uint32_t mediaSsrc,
                                        uint16_t sequenceNumber,
                                        const JexTransportReceiveTime* receiveTime) {
  Lock(s);
  // Recording the arrival and working out the timer happen under the lock. The start itself waits
  // until the lock is free, since starting a timer can wait for a callback that needs it.
  bool ok = JexArrivalTrackerPacketReceived(&s->transportTracker, sequenceNumber, receiveTime);
  s->transportCcMediaSsrc = mediaSsrc;
  JexTime at = TransportFeedbackArmTime(s);
  Unlock(s);
  if (at != INT64_MAX && !JexTimerStartAbsoluteWithCallback(&s->feedbackTimer, at, nullptr))
    JEX_LOG_ERROR(JexRtcpFeedbackLogCategory, "%s: Timer reset failed for feedback", Name(s));
  return ok;
}

bool JexRtcpSessionSendAbaFeedback(JexRtcpSession* s, uint32_t timestamp, uint32_t delay,
                                   uint32_t rate, uint32_t loss, uint32_t abaRate,
                                   int32_t averageDelayDifference,
                                   uint32_t averageArrivalDifference) {
  if (s->profile == 1) return false;
  Lock(s);
  JEX_LOG_DEBUG(
      JexRtcpFeedbackLogCategory,
      "%s: sending ABAFB ts:%lu delay:%lu rate:%lu loss:%lu aba rate:%lu avg dd:%ld avg_arrival_diff:%lu",
      Name(s), (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate,
      (unsigned long)loss, (unsigned long)abaRate, (long)averageDelayDifference,
      (unsigned long)averageArrivalDifference);
  JexRtcpPacket record;
  // A delay of zero means not given; the record is then built from the current time instead.
  if (delay != 0)
    JexRtcpPsfbAfbAbafbConstruct(&record, s->localReceiverSsrc, timestamp, delay, rate, loss,
                                 abaRate, averageDelayDifference, averageArrivalDifference);
  else
    JexRtcpPsfbAfbAbafbConstructTimed(&record, s->localReceiverSsrc, timestamp, Now(), rate, loss,
                                      abaRate, averageDelayDifference, averageArrivalDifference);
  // A record still waiting is overwritten with the new values, so at most one of this kind is
  // added here and the peer gets the latest figures.
  JexRtcpPacket* pending = FindPendingAfb(s, 1);
  bool ok = true;
  if (pending != nullptr)
    pending->abafb = record.abafb;
  else
    ok = DoSendFeedbackPacket(s, &record);
  Unlock(s);
  return ok;
}

bool JexRtcpSessionSendOldAbaFeedback(JexRtcpSession* s, uint32_t timestamp, uint32_t delay,
                                      uint32_t rate, uint32_t loss, uint32_t bandwidth) {
  if (s->profile == 1) return false;
  Lock(s);
  JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory,
                "%s: sending Old ABAFB ts:%lu delay:%lu rate:%lu loss:%lu", Name(s),
                (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate,
                (unsigned long)loss);
  JexRtcpPacket record;
  if (delay != 0)
    JexRtcpRtpfbOldAbafbConstruct(&record, s->localReceiverSsrc, timestamp, delay, rate, loss,
                                  bandwidth);
  else
    JexRtcpRtpfbOldAbafbConstructTimed(&record, s->localReceiverSsrc, timestamp, Now(), rate, loss,
                                       bandwidth);
  // Unlike the newer form this one is appended each time. It is also the kind DoSendFeedbackPacket
  // gives up first when the list is full.
  bool ok = DoSendFeedbackPacket(s, &record);
  Unlock(s);
  return ok;
}

bool JexRtcpSessionSendAvailableLinkBitrate(JexRtcpSession* s, uint32_t bitrate) {
  if (s->profile == 1) return false;
  Lock(s);
  JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory, "%s: sending ALBR br:%lu", Name(s),
                (unsigned long)bitrate);
  JexRtcpPacket record;
  JexRtcpPsfbAfbAlbrConstruct(&record, s->localReceiverSsrc, bitrate);
  // The same replacement as for the ABA feedback, here for subtype 2: a bitrate that has not left
  // yet is replaced by the newer one.
  JexRtcpPacket* pending = FindPendingAfb(s, 2);
  bool ok = true;
  if (pending != nullptr)
    pending->albr = record.albr;
  else
    ok = DoSendFeedbackPacket(s, &record);
  Unlock(s);
  return ok;
}

bool JexRtcpSessionSendRemoteEstimatedBitrate(JexRtcpSession* s, float bitrate,
                                              const JexVector<uint32_t>* ssrcs) {
  return JexRtcpSessionSendRemoteEstimatedBitrateFor(s, bitrate, ssrcs->begin,
                                                     JexVectorGetSize(ssrcs));
}

bool JexRtcpSessionSendRemoteEstimatedBitrateFor(JexRtcpSession* s, float bitrate,
                                                 const uint32_t* ssrcs, JexSizeT n) {
  if (s->profile == 1) return false;
  Lock(s);
  JEX_LOG_DEBUG(JexRtcpFeedbackLogCategory, "%s: sending REMB br:%.0f for %lu sources", Name(s),
                (double)bitrate, (unsigned long)n);
  // A REMB still pending takes the new estimate; else the record is built
  // in a sent one's storage where one is kept.
  JexRtcpPacket* pending = FindPendingAfb(s, JEX_RTCP_AFB_REMB);
  bool ok;
  if (pending != nullptr) {
    ok = JexRtcpPsfbAfbRembRefill(pending, s->localReceiverSsrc, bitrate, ssrcs, n) != nullptr;
  } else {
    JexRtcpPacket record;
    // A spare record comes out of the list with its storage and belongs to this function until it
    // is queued.
    if (JexRtcpPacketVectorTakeSpare(&s->spare, JEX_RTCP_PSFB, 15, JEX_RTCP_AFB_REMB, &record)) {
      ok = JexRtcpPsfbAfbRembRefill(&record, s->localReceiverSsrc, bitrate, ssrcs, n) != nullptr;
    } else {
      // A view of the caller's array for the constructor, with no storage of its own. The const is
      // cast away only to fit the vector's type, and the view is not destructed.
      JexVector<uint32_t> list;
      list.allocator = nullptr;
      list.begin = const_cast<uint32_t*>(ssrcs);
      list.end = list.capacityEnd = list.begin + n;
      ok = JexRtcpPsfbAfbRembConstruct(&record, s->localReceiverSsrc, bitrate, &list,
                                       s->allocator) != nullptr;
    }
    if (!ok) {
      Unlock(s);
      return false;
    }
    // Ownership of the record passes on here: it is either moved into the pending list or
    // destructed, so nothing is cleaned up afterwards.
    ok = QueueFeedbackRecord(s, &record);
  }
  Unlock(s);
  return ok;
}
