// ICE multimedia session: credentials, STUN server resolution, the stream
// table and the pacing timer.
#include "common/heap.h"
#include "jex/ice/jexicemultimediasession.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "common/failingallocator.h"
#include "ice/icesessionfixture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicemediastream.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"

namespace {

// Exercises a live ICE session through its handle, comparing what the calls return with the fields
// of the session itself. The fixture supplies handle_, session_, timers_ and plugIns_, and tests
// that need streams register them on the session through MakeStream. A registered stream takes a
// slot, and the session's pacing timer then advances its gathering or checking step counter on
// another thread. Tests therefore wait for progress with WaitFor, which reads the counters under
// the session's lock. A stream has to be removed or destructed before the local variable that
// holds it goes out of scope.
class IceSessionTest : public IceSessionFixture {
 protected:
  // Waits (bounded) until the predicate holds under the session's lock.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    // Up to 2000 rounds of 5 ms, so about 10 s before giving up. The lock is released before each
    // sleep; holding it would keep out the thread whose progress is awaited.
    for (int i = 0; i < 2000; ++i) {
      JexCriticalSectionEnter(&session_->lock);
      bool done = pred();
      JexCriticalSectionLeave(&session_->lock);
      if (done) return true;
      JexThreadSleep(5 * 1000000);
    }
    return false;
  }

  // The && chain skips the stream's construction when the push fails, so after false the stream
  // must not be used or destructed. The address and the vector are destructed on both outcomes.
  bool MakeStream(JexIceMediaStream* stream, const char* name, JexAllocator* allocator = Heap()) {
    JexVector<JexTransportAddress> interfaces;
    JexTransportAddressVectorConstructDefault(&interfaces, Heap());
    JexTransportAddress a = plugIns_.Address("127.0.0.1:0");
    bool ok = JexTransportAddressVectorPushBack(&interfaces, &a) &&
              JexIceMediaStreamConstruct(stream, 2, &handle_, &interfaces, nullptr, nullptr,
                                         nullptr, name, nullptr, allocator) != nullptr;
    JexTransportAddressDestruct(&a);
    JexTransportAddressVectorDestruct(&interfaces);
    return ok;
  }
};

// Accepts the 64 characters of the standard alphabet but not the '=' of padding. An empty string
// passes, which the 0-bit case below relies on.
bool IsBase64(const JexString* s) {
  for (JexSizeT i = 0; i < JexStringGetLength(s); ++i) {
    char c = JexStringGetCStr(s)[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/'))
      return false;
  }
  return true;
}

TEST_F(IceSessionTest, ConstructionDefaults) {
  EXPECT_EQ(JexStringGetLength(&session_->localUfrag), 4u);
  EXPECT_EQ(JexStringGetLength(&session_->localPassword), 22u);
  EXPECT_TRUE(IsBase64(&session_->localUfrag));
  EXPECT_TRUE(IsBase64(&session_->localPassword));
  // Times are in nanoseconds: 20 ms pacing, 15 s keep-alive, 3 s linger and 8 s checking.
  EXPECT_EQ(session_->pacingInterval, 20 * 1000000LL);
  EXPECT_EQ(session_->keepAliveInterval, 15 * 1000000000LL);
  EXPECT_EQ(session_->lingerTime, 3 * 1000000000LL);
  EXPECT_EQ(session_->checkingTimeout, 8 * 1000000000LL);
  EXPECT_FALSE(session_->interfaceIndexFirst);
  EXPECT_TRUE(session_->nat64);
  EXPECT_TRUE(session_->fingerprint);
  EXPECT_FALSE(session_->stunServerResolved);
  EXPECT_EQ(session_->registeredStreams, 0u);
  EXPECT_STREQ(JexStringGetCStr(&session_->name), "session");

  JexSharedPtr other;
  ASSERT_NE(JexIceMultimediaSessionConstruct(&other, &timers_, "other", Heap()), nullptr);
  JexIceMultimediaSession* o = JexIceMultimediaSessionGet(&other);
  // Compares the long password rather than the ufrag, whose 24 bits could by chance come out equal
  // in two sessions.
  EXPECT_STRNE(JexStringGetCStr(&o->localPassword), JexStringGetCStr(&session_->localPassword));
  EXPECT_NE(o->tieBreaker, session_->tieBreaker);
  JexSharedPtrDestruct(&other);
}

TEST_F(IceSessionTest, RandomCredentialLengths) {
  // One character carries 6 bits and a remainder takes one more: 128 bits fill 21 characters with
  // 2 bits left over, hence 22, while 60 bits fit 10 exactly.
  const struct {
    uint32_t bits;
    JexSizeT characters;
  } cases[] = {{24, 4}, {128, 22}, {6, 1}, {7, 2}, {0, 0}, {60, 10}};
  for (const auto& c : cases) {
    JexString s;
    ASSERT_TRUE(JexIceRandomCredential(&s, c.bits, Heap())) << c.bits;
    EXPECT_EQ(JexStringGetLength(&s), c.characters) << c.bits;
    EXPECT_TRUE(IsBase64(&s));
    JexStringDestruct(&s);
  }
  // Many draws cover most of the alphabet, so every 6-bit group is used.
  std::set<char> seen;
  // 200 draws of 22 characters give 4400, about 69 for each of the 64 symbols. The bound of more
  // than 60 leaves room for up to three that never turn up.
  for (int i = 0; i < 200; ++i) {
    JexString s;
    ASSERT_TRUE(JexIceRandomCredential(&s, 128, Heap()));
    for (JexSizeT k = 0; k < JexStringGetLength(&s); ++k) seen.insert(JexStringGetCStr(&s)[k]);
    JexStringDestruct(&s);
  }
  EXPECT_GT(seen.size(), 60u);
}

TEST_F(IceSessionTest, RenewCredentials) {
  // Copied into std::string, so that the old values can still be compared once the session has
  // replaced its own.
  std::string ufrag = JexStringGetCStr(&session_->localUfrag);
  std::string password = JexStringGetCStr(&session_->localPassword);
  // Set by hand to make the reset visible: a refused renewal must leave the 1, a real one must
  // bring it back to 0.
  session_->credentialsInUse = 1;
  // Credentials that are no longer current change nothing.
  EXPECT_TRUE(JexIceMultimediaSessionRenewCredentialsIfCurrent(&handle_, "xxxx", password.c_str()));
  EXPECT_EQ(ufrag, JexStringGetCStr(&session_->localUfrag));
  EXPECT_EQ(session_->credentialsInUse, 1);
  uint64_t tieBreaker = session_->tieBreaker;
  EXPECT_TRUE(
      JexIceMultimediaSessionRenewCredentialsIfCurrent(&handle_, ufrag.c_str(), password.c_str()));
  EXPECT_NE(password, JexStringGetCStr(&session_->localPassword));
  EXPECT_NE(tieBreaker, session_->tieBreaker);
  EXPECT_EQ(session_->credentialsInUse, 0);
  EXPECT_EQ(JexStringGetLength(&session_->localUfrag), 4u);
  // Takes the renewed password as the new reference; against the first one, the next comparison
  // would pass even if the unconditional renewal did nothing.
  password = JexStringGetCStr(&session_->localPassword);
  EXPECT_TRUE(JexIceMultimediaSessionRenewCredentials(&handle_));
  EXPECT_NE(password, JexStringGetCStr(&session_->localPassword));

  // The caller constructs both strings before the copy and destructs them after it.
  JexString u, p;
  JexStringConstructDefault(&u, Heap());
  JexStringConstructDefault(&p, Heap());
  uint64_t t = 0;
  ASSERT_TRUE(JexIceMultimediaSessionCopyCredentials(&handle_, &u, &p, &t));
  EXPECT_STREQ(JexStringGetCStr(&u), JexStringGetCStr(&session_->localUfrag));
  EXPECT_STREQ(JexStringGetCStr(&p), JexStringGetCStr(&session_->localPassword));
  EXPECT_EQ(t, session_->tieBreaker);
  JexStringDestruct(&u);
  JexStringDestruct(&p);
}

TEST_F(IceSessionTest, StunServer) {
  // The rows run in order on one session, so each also checks what the row before left behind:
  // "::1" must clear the IPv4 server of the first row, and the failed lookup must clear the IPv6
  // one. Port 0 selects 3478, and a null host succeeds with no server set.
  const struct {
    const char* host;
    uint16_t port;
    bool ok;
    bool v4;
    bool v6;
    uint32_t expectPort;
  } cases[] = {
      {"127.0.0.1", 0, true, true, false, 3478},
      {"::1", 5000, true, false, true, 5000},
      {"no such host.invalid", 0, false, false, false, 0},
      {nullptr, 0, true, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
    EXPECT_EQ(JexIceMultimediaSessionSetStunServer(&handle_, c.host, c.port), c.ok);
    EXPECT_EQ(session_->stunServerIpv4 != nullptr, c.v4);
    EXPECT_EQ(session_->stunServerIpv6 != nullptr, c.v6);
    EXPECT_EQ(session_->stunServerResolved, c.v4 || c.v6);
    if (c.v4) {
      EXPECT_EQ(session_->stunServerIpv4->port, c.expectPort);
    }
    if (c.v6) {
      EXPECT_EQ(session_->stunServerIpv6->port, c.expectPort);
    }
  }
}

TEST_F(IceSessionTest, PacingTimerRunsWhileStreamsAreActive) {
  JexIceMediaStream a, b;
  ASSERT_TRUE(MakeStream(&a, "audio"));
  ASSERT_TRUE(MakeStream(&b, "video"));
  EXPECT_EQ(a.slot, 0u);
  EXPECT_EQ(b.slot, 1u);
  EXPECT_EQ(session_->registeredStreams, 2u);

  // Stream a carries both flags from here on but counts once, so activeStreams is 2 and not 3.
  JexIceMultimediaSessionSetStreamGathering(&handle_, &a, true);
  JexIceMultimediaSessionSetStreamChecking(&handle_, &a, true);  // gathering wins while set
  JexIceMultimediaSessionSetStreamChecking(&handle_, &b, true);
  EXPECT_EQ(session_->activeStreams, 2u);
  ASSERT_TRUE(WaitFor([&] { return a.gatheringSteps >= 3 && b.checkingSteps >= 3; }));
  EXPECT_EQ(a.checkingSteps, 0u);
  EXPECT_EQ(b.gatheringSteps, 0u);

  // The checking flag set earlier takes over as soon as gathering is cleared, without being set
  // again.
  JexIceMultimediaSessionSetStreamGathering(&handle_, &a, false);
  ASSERT_TRUE(WaitFor([&] { return a.checkingSteps >= 2; }));
  JexIceMultimediaSessionSetStreamChecking(&handle_, &a, false);
  JexIceMultimediaSessionSetStreamChecking(&handle_, &b, false);
  EXPECT_EQ(session_->activeStreams, 0u);
  EXPECT_FALSE(JexTimerIsPending(&session_->pacingTimer));
  uint64_t steps = a.checkingSteps + b.checkingSteps;
  // 60 ms is three pacing intervals of 20 ms, long enough for a timer that still ran to show up in
  // the counters.
  JexThreadSleep(60 * 1000000);
  EXPECT_EQ(a.checkingSteps + b.checkingSteps, steps);

  // A removed stream leaves a NULL slot that the timer skips.
  JexIceMultimediaSessionSetStreamChecking(&handle_, &a, true);
  JexIceMultimediaSessionSetStreamChecking(&handle_, &b, true);
  // Removed while still checking: the removal itself has to lower both the registered and the
  // active count.
  JexIceMultimediaSessionRemoveStream(&handle_, &a);
  EXPECT_EQ(session_->registeredStreams, 1u);
  EXPECT_EQ(session_->activeStreams, 1u);
  steps = a.checkingSteps;
  uint64_t bSteps = b.checkingSteps;
  // Three more steps of b prove that the timer kept running past a's slot; without them, a's
  // unchanged count would mean nothing.
  ASSERT_TRUE(WaitFor([&] { return b.checkingSteps >= bSteps + 3; }));
  EXPECT_EQ(a.checkingSteps, steps);
  JexIceMediaStream c;
  ASSERT_TRUE(MakeStream(&c, "data"));
  // Slot 0 is free again but is not reused: a new stream goes after the last slot.
  EXPECT_EQ(c.slot, 2u);
  // Only b was active, so its removal takes activeStreams from 1 to 0; c never started checking.
  JexIceMultimediaSessionRemoveStream(&handle_, &b);
  JexIceMultimediaSessionRemoveStream(&handle_, &c);
  EXPECT_EQ(session_->activeStreams, 0u);
  JexIceMediaStreamDestruct(&a);
  JexIceMediaStreamDestruct(&b);
  JexIceMediaStreamDestruct(&c);
}

TEST_F(IceSessionTest, StreamsKeepTheSessionAlive) {
  JexIceMediaStream a;
  ASSERT_TRUE(MakeStream(&a, "audio"));
  JexIceMultimediaSessionSetStreamChecking(&handle_, &a, true);
  JexSharedPtrDestruct(&handle_);
  // Leaves handle_ constructed and empty, not destructed, for whatever touches it next.
  JexSharedPtrConstructDefault(&handle_);
  // WaitFor goes through the raw session_ pointer, which is valid here only because the stream
  // holds a reference. Nothing may use session_ after the stream is destructed.
  ASSERT_TRUE(WaitFor([&] { return a.checkingSteps >= 2; }));
  JexIceMediaStreamDestruct(&a);  // last reference: the session goes here
}

TEST_F(IceSessionTest, ConstructUnderAllocationFailure) {
  // The callback returns true only when all three calls succeeded. A failed construction leaves
  // nothing to destruct, but a failure in either later call still has to release the session.
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    JexSharedPtr h;
    if (JexIceMultimediaSessionConstruct(&h, &timers_, "failing", al) == nullptr) return false;
    bool ok = JexIceMultimediaSessionSetStunServer(&h, "127.0.0.1", 0) &&
              JexIceMultimediaSessionRenewCredentials(&h);
    JexSharedPtrDestruct(&h);
    return ok;
  });
}

}  // namespace
