// ICE gathering: progress and completion, server-reflexive answers with
// duplicates, and local address queries.
#include "common/heap.h"
#include "jex/ice/jexicelocalcandidate.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "common/logcapture.h"
#include "ice/icesessionfixture.h"
#include "jex/ice/jexice.h"
#include "jex/ice/jexicemultimediasession.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"

namespace {

// Takes local candidates through gathering by hand. A candidate waits as pending, Start marks its
// request as under way, and Answer settles it as valid, duplicate or invalid. CheckGatherProgress
// then judges from the candidates whether the stream still needs pacing and whether gathering is
// complete, and Gathered stores what it reports. BeginGathering has to come before any progress
// check, since it sets the state and the callback. The helpers take the session lock, which the
// last test needs because the session's timer steps the same stream from its own thread.
struct Report {
  bool complete;
  bool success;
  int64_t instance;
};

class IceGatheringTest : public IceSessionFixture {
 protected:
  void SetUp() override {
    IceSessionFixture::SetUp();
    if (HasFatalFailure()) return;
    JexVector<JexTransportAddress> interfaces;
    ASSERT_TRUE(LoopbackInterfaces(&interfaces));
    // Two components, so that a test can leave one of them without a valid candidate and see
    // gathering complete without success.
    ASSERT_NE(JexIceMediaStreamConstruct(&stream_, 2, &handle_, &interfaces, nullptr, nullptr,
                                         nullptr, "audio", this, Heap()),
              nullptr);
    JexTransportAddressVectorDestruct(&interfaces);
    instance_ = static_cast<JexIceStreamInstance*>(JexSharedPtrGet(&stream_.currentInstance));
  }
  void TearDown() override {
    JexIceMediaStreamDestruct(&stream_);
    IceSessionFixture::TearDown();
  }
  // May run on the test's thread or on the pacing timer's, so the vector is changed under its own
  // mutex.
  static void Gathered(JexIceMediaStream* stream, bool complete, bool success,
                       const JexSharedPtr* instance, void* userData) {
    IceGatheringTest* self = static_cast<IceGatheringTest*>(userData);
    std::lock_guard<std::mutex> lock(self->reportsMutex_);
    self->reports_.push_back({complete, success, JexIceMediaStreamGetInstanceNumber(instance)});
    (void)stream;
  }
  // Adds a candidate already in the given state, so the component's counters start from that
  // state. Server-reflexive candidates name the host candidate they are derived from as base; host
  // candidates leave it null. The result belongs to the instance and is null if adding failed.
  JexIceLocalCandidate* Add(const char* text, int32_t type, int32_t state, uint32_t priority,
                            uint32_t componentId, JexIceLocalCandidate* base = nullptr) {
    JexTransportAddress a = plugIns_.Address(text);
    JexTransportAddressSetType(&a, type);
    JexTransportAddressSetPriority(&a, priority);
    a.state = state;
    JexCriticalSectionEnter(&session_->lock);
    JexIceLocalCandidate* c = AddLocalCandidate(instance_, &a, componentId, true);
    // Set under the same hold of the lock as the insertion, so no other holder of the lock sees
    // the candidate without its base.
    if (c != nullptr) c->base = base;
    JexCriticalSectionLeave(&session_->lock);
    JexTransportAddressDestruct(&a);
    return c;
  }
  // The state stays PENDING; the last argument marks the request as under way, which moves the
  // candidate from the waiting count to the in-progress count.
  void Start(JexIceLocalCandidate* c) {
    JexCriticalSectionEnter(&session_->lock);
    JexIceLocalCandidateSetState(instance_, c, JEX_TRANSPORTADDRESSSTATE_PENDING, true);
    JexCriticalSectionLeave(&session_->lock);
  }
  // Plays the server's answer. A null mapped address means that the request failed.
  void Answer(JexIceLocalCandidate* c, const char* mapped) {
    JexSocketAddress m;
    JexSocketAddressConstructFromString(&m, mapped);
    JexCriticalSectionEnter(&session_->lock);
    ServerReflexiveBindingAnswered(instance_, c, mapped != nullptr,
                                   mapped != nullptr ? &m : nullptr);
    JexCriticalSectionLeave(&session_->lock);
  }
  // Puts the instance into the gathering state directly, without starting the pacing timer.
  void BeginGathering() {
    JexCriticalSectionEnter(&session_->lock);
    instance_->gatheringState = JEX_ICE_STATE_INPROGRESS;
    instance_->gatheringCallback = &Gathered;
    instance_->gatheringUserData = this;
    JexCriticalSectionLeave(&session_->lock);
  }
  JexIceMediaStream stream_;
  JexIceStreamInstance* instance_ = nullptr;
  std::mutex reportsMutex_;  // the pacing timer's thread reports too
  std::vector<Report> reports_;
};

// Each answer, duplicates included, settles its candidate; gathering
// completes once, successfully, as soon as nothing waits.
TEST_F(IceGatheringTest, DuplicatesNeverKeepGatheringFromCompleting) {
  JexIceLocalCandidate* h1 = Add("127.0.0.1:5000", JEX_TRANSPORTADDRESSTYPE_HOST,
                                 JEX_TRANSPORTADDRESSSTATE_VALID, 0x7EFFFFFF, 1);
  JexIceLocalCandidate* h2 = Add("127.0.0.1:5001", JEX_TRANSPORTADDRESSTYPE_HOST,
                                 JEX_TRANSPORTADDRESSSTATE_VALID, 0x7EFFFFFE, 2);
  JexIceLocalCandidate* s1 = Add("0.0.0.0:0", JEX_TRANSPORTADDRESSTYPE_SRFLX,
                                 JEX_TRANSPORTADDRESSSTATE_PENDING, 0x64FFFFFF, 1, h1);
  JexIceLocalCandidate* s2 = Add("0.0.0.0:0", JEX_TRANSPORTADDRESSTYPE_SRFLX,
                                 JEX_TRANSPORTADDRESSSTATE_PENDING, 0x64FFFFFE, 2, h2);
  // A lower-priority valid candidate already holding the mapped address.
  JexIceLocalCandidate* low = Add("198.51.100.7:7000", JEX_TRANSPORTADDRESSTYPE_SRFLX,
                                  JEX_TRANSPORTADDRESSSTATE_VALID, 0x10, 2, h2);
  ASSERT_TRUE(h1 && h2 && s1 && s2 && low);
  BeginGathering();
  // Both server-reflexive candidates are pending and not started, so the stream stays active for
  // the pacing to start them.
  EXPECT_FALSE(CheckGatherProgress(&stream_, instance_, false));
  EXPECT_TRUE(stream_.gatheringActive);  // two candidates wait
  Start(s1);
  Start(s2);
  EXPECT_EQ(instance_->components[0].inProgressCandidates, 1u);
  // Nothing is left to start, so pacing may end, but two answers are still due and gathering is
  // not complete. Inactive and complete are separate conditions.
  EXPECT_FALSE(CheckGatherProgress(&stream_, instance_, false));
  EXPECT_FALSE(stream_.gatheringActive);

  // A mapped address equal to the base's adds no new way to reach the host, so the candidate
  // becomes a duplicate. It must still leave the in-progress count, or gathering would never
  // finish.
  Answer(s1, "127.0.0.1:5000");  // the base's own address
  EXPECT_EQ(s1->address.state, JEX_TRANSPORTADDRESSSTATE_DUPLICATE);
  EXPECT_EQ(instance_->components[0].inProgressCandidates, 0u);
  // Priority 0x64FFFFFE beats 0x10, so the new candidate takes the address and the one that held
  // it is demoted.
  Answer(s2, "198.51.100.7:7000");  // outranks the existing one
  EXPECT_EQ(s2->address.state, JEX_TRANSPORTADDRESSSTATE_VALID);
  EXPECT_EQ(low->address.state, JEX_TRANSPORTADDRESSSTATE_DUPLICATE);
  EXPECT_EQ(instance_->components[1].inProgressCandidates, 0u);

  EXPECT_TRUE(CheckGatherProgress(&stream_, instance_, false));
  EXPECT_EQ(instance_->gatheringState, JEX_ICE_STATE_COMPLETE);
  EXPECT_FALSE(CheckGatherProgress(&stream_, instance_, false));  // reported once
  // One report for each of the first three progress calls: candidates waiting, answers
  // outstanding, complete. The fourth call adds none.
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_FALSE(reports_[1].complete);
  EXPECT_TRUE(reports_[2].complete);
  EXPECT_TRUE(reports_[2].success);
  EXPECT_EQ(reports_[2].instance, 1);

  JexVector<JexTransportAddress> out;
  JexTransportAddressVectorConstructDefault(&out, Heap());
  // Component 2 holds the host, the new server-reflexive candidate and the demoted one. With true
  // the duplicate is left out, giving 2; with false all 3 are returned. The second call gives 3
  // and not 5, so the vector's old contents are replaced.
  ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&stream_, 2, nullptr, &out, true));
  EXPECT_EQ(JexVectorGetSize(&out), 2u);  // host and the new server-reflexive one
  ASSERT_TRUE(JexIceMediaStreamGetLocalAddresses(&stream_, 2, nullptr, &out, false));
  EXPECT_EQ(JexVectorGetSize(&out), 3u);
  // Component ids run from 1 to 2 for this stream.
  EXPECT_FALSE(JexIceMediaStreamGetLocalAddresses(&stream_, 0, nullptr, &out, false));
  EXPECT_FALSE(JexIceMediaStreamGetLocalAddresses(&stream_, 3, nullptr, &out, false));
  JexTransportAddressVectorDestruct(&out);
}

// The reverse of the demotion case: the holder of the address has priority 0x64FFFFFF and the
// later answer belongs to 0x64FFFFF0, so the newcomer gives way. The order of the two answers is
// what makes the better candidate the existing one.
TEST_F(IceGatheringTest, AHigherExistingCandidateMakesTheAnswerDuplicate) {
  JexIceLocalCandidate* h1 = Add("127.0.0.1:5000", JEX_TRANSPORTADDRESSTYPE_HOST,
                                 JEX_TRANSPORTADDRESSSTATE_VALID, 0x7EFFFFFF, 1);
  JexIceLocalCandidate* s1 = Add("0.0.0.0:0", JEX_TRANSPORTADDRESSTYPE_SRFLX,
                                 JEX_TRANSPORTADDRESSSTATE_PENDING, 0x64FFFFFF, 1, h1);
  JexIceLocalCandidate* s2 = Add("0.0.0.0:0", JEX_TRANSPORTADDRESSTYPE_SRFLX,
                                 JEX_TRANSPORTADDRESSSTATE_PENDING, 0x64FFFFF0, 1, h1);
  JexIceLocalCandidate* h2 = Add("127.0.0.1:5001", JEX_TRANSPORTADDRESSTYPE_HOST,
                                 JEX_TRANSPORTADDRESSSTATE_VALID, 0x7EFFFFFE, 2);
  ASSERT_TRUE(h1 && s1 && s2 && h2);
  BeginGathering();
  Start(s1);
  Start(s2);
  Answer(s1, "203.0.113.9:4000");
  Answer(s2, "203.0.113.9:4000");
  EXPECT_EQ(s1->address.state, JEX_TRANSPORTADDRESSSTATE_VALID);
  EXPECT_EQ(s2->address.state, JEX_TRANSPORTADDRESSSTATE_DUPLICATE);
  // The last argument suppresses the callback, while the return value still tells that gathering
  // completed.
  EXPECT_TRUE(CheckGatherProgress(&stream_, instance_, true));
  EXPECT_TRUE(reports_.empty());  // quiet
}

TEST_F(IceGatheringTest, FailedAnswersCompleteWithoutSuccess) {
  JexTestLogCapture log("debug@JexIce");
  JexIceLocalCandidate* h1 = Add("127.0.0.1:5000", JEX_TRANSPORTADDRESSTYPE_HOST,
                                 JEX_TRANSPORTADDRESSSTATE_VALID, 0x7EFFFFFF, 1);
  // The one candidate of component 2. When its request fails, that component is left with nothing
  // valid although component 1 has its host.
  JexIceLocalCandidate* s2 = Add("0.0.0.0:0", JEX_TRANSPORTADDRESSTYPE_SRFLX,
                                 JEX_TRANSPORTADDRESSSTATE_PENDING, 0x64FFFFFE, 2, h1);
  ASSERT_TRUE(h1 && s2);
  BeginGathering();
  Start(s2);
  Answer(s2, nullptr);
  EXPECT_EQ(s2->address.state, JEX_TRANSPORTADDRESSSTATE_INVALID);
  // A failure settles a candidate just as a success does, so gathering completes; the missing
  // component shows in the success flag alone.
  EXPECT_TRUE(CheckGatherProgress(&stream_, instance_, false));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(reports_[0].complete);
  EXPECT_FALSE(reports_[0].success);  // component 2 has no valid candidate
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG,
                      "Address gathering for ICE stream complete: 0 candidates waiting"),
            1);
}

// The pacing timer steps a gathering stream until nothing waits, then
// stops.
TEST_F(IceGatheringTest, PacingStopsWhenNothingWaits) {
  JexIceLocalCandidate* h1 = Add("127.0.0.1:5000", JEX_TRANSPORTADDRESSTYPE_HOST,
                                 JEX_TRANSPORTADDRESSSTATE_VALID, 0x7EFFFFFF, 1);
  JexIceLocalCandidate* s1 = Add("0.0.0.0:0", JEX_TRANSPORTADDRESSTYPE_SRFLX,
                                 JEX_TRANSPORTADDRESSSTATE_PENDING, 0x64FFFFFF, 1, h1);
  Add("127.0.0.1:5001", JEX_TRANSPORTADDRESSTYPE_HOST, JEX_TRANSPORTADDRESSSTATE_VALID, 0x7EFFFFFE,
      2);
  ASSERT_NE(s1, nullptr);
  BeginGathering();
  // From here on the timer's thread works on the same stream, so conditions are polled under the
  // lock.
  JexIceMultimediaSessionSetStreamGathering(&handle_, &stream_, true);
  // Polls up to 2000 times with a pause of 5 ms, about ten seconds in all, and returns false if
  // the condition never held. The lock is released before sleeping so that the timer's thread can
  // get on.
  auto wait = [&](auto pred) {
    for (int i = 0; i < 2000; ++i) {
      JexCriticalSectionEnter(&session_->lock);
      bool done = pred();
      JexCriticalSectionLeave(&session_->lock);
      if (done) return true;
      JexThreadSleep(5 * 1000000);
    }
    return false;
  };
  // Since s1 is not started, something keeps waiting, and several steps must pass without the
  // stream going inactive.
  ASSERT_TRUE(wait([&] { return stream_.gatheringSteps >= 3; }));
  EXPECT_TRUE(stream_.gatheringActive);
  Start(s1);
  Answer(s1, "203.0.113.9:4000");
  ASSERT_TRUE(wait([&] { return !stream_.gatheringActive; }));
  EXPECT_EQ(instance_->gatheringState, JEX_ICE_STATE_COMPLETE);
  EXPECT_EQ(session_->activeStreams, 0u);
  // The report is waited for separately, because an inactive stream does not prove that the
  // callback has already run.
  ASSERT_TRUE(wait([&] {
    std::lock_guard<std::mutex> lock(reportsMutex_);
    return !reports_.empty() && reports_.back().complete;
  }));
  std::lock_guard<std::mutex> lock(reportsMutex_);
  EXPECT_TRUE(reports_.back().success);
}

}  // namespace
