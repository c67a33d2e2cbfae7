// The client conference behind a local participant in conference mode: the
// join through the call manager's session, the roster, the selected list
// and its slot records, the 24-participant limit, events raised during a
// delivery delivered after it in order, and the leave that ends the call.
#include "jex/client/jexclientconference.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/scriptedcallmanager.h"
#include "jex/client/jexlocalparticipant.h"

// Plays the far side of a conference by script and checks what the participant and its conference
// report back. SetUp feeds an incoming call to the participant's call listener; the IncomingCall
// callback answers it, which leaves the conference waiting for its join result. Tests then call
// session_ for the replies and reports a server would send, while the callbacks turn each outcome
// into a string in log_. Those lists are mostly compared whole, so an extra, missing or reordered
// event fails a test. Roster and selection reports count only after the join, hence Join() at the
// start of most tests.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

using Strings = std::vector<std::string>;
using scriptedcall::Call;
using scriptedcall::ConferenceSession;
using scriptedcall::Manager;
using scriptedcall::Members;

std::string Name(const JexSharedPtr* p) { return JexStringGetCStr(JexRemoteParticipantGetId(p)); }

// Reached through the user data pointer of both the participant and the conference, so their
// events share one list and their relative order shows.
struct Log {
  Strings events;
  std::function<void(const std::string&)> hook;
  // The entry is stored before the hook runs, so whatever the hook causes is logged after it.
  void Add(const std::string& e) {
    events.push_back(e);
    if (hook) {
      // Copied out and cleared before the call: the hook raises further events that come back into
      // Add, and a hook still set would run again for each of them.
      auto h = hook;
      hook = nullptr;  // once
      h(e);
    }
  }
  static Log* Of(void* d) { return (Log*)d; }
};

class ClientConferenceTest : public ::testing::Test {
 protected:
  // Each flag is set only once its step has succeeded. A failed ASSERT returns from here, yet
  // gtest still runs TearDown, which then undoes just what was built.
  void SetUp() override {
    ASSERT_TRUE(module_ = JexClientInitialize());
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 16, 1, JexAllocatorGetDefault()), nullptr);
    timersBuilt_ = true;
    ASSERT_NE(JexLocalParticipantConstruct(&lp_, "me", "Me", &timers_, 30000000000LL, &log_,
                                           JexAllocatorGetDefault()),
              nullptr);
    built_ = true;
    auto& c = lp_.callbacks;
    // Answers from inside the callback, since SetUp expects the conference to exist as soon as
    // IncomingCall returns.
    c.IncomingCall = [](JexLocalParticipant* lp, const JexString*, const JexString*, bool, void*) {
      JexLocalParticipantAnswer(lp);
    };
    c.ParticipantJoined = [](JexLocalParticipant*, const JexSharedPtr* p, void* d) {
      Log::Of(d)->Add("Joined " + Name(p));
    };
    c.ParticipantLeft = [](JexLocalParticipant*, const JexSharedPtr* p, void* d) {
      Log::Of(d)->Add("Left " + Name(p));
    };
    c.ParticipantUpdated = [](JexLocalParticipant*, const JexSharedPtr* p, void* d) {
      Log::Of(d)->Add("Updated " + Name(p));
    };
    c.CallEnded = [](JexLocalParticipant*, uint8_t reason, void* d) {
      Log::Of(d)->Add("CallEnded " + std::to_string(reason));
    };
    ASSERT_TRUE(JexLocalParticipantSetConferenceMode(&lp_, true, 3, "alice@example.com"));
    manager_.session = &session_;
    JexLocalParticipantSetCallManager(&lp_, &manager_.head);
    call_.conferenceId = "conf-1";
    // The listener is a pointer to a function table, so a call goes through *l and passes l itself
    // as the object.
    LPL* l = &lp_.callListener;
    ASSERT_EQ((*l)->IncomingCall(l, &call_.head, true), 0);
    ASSERT_NE(lp_.conference, nullptr);
    // Can't be set earlier, because answering the call is what creates the conference. No join
    // result is missed: it comes only when a test calls session_.JoinResult.
    Conference()->userData = &log_;
    Conference()->callbacks.SelectedListChanged =
        [](JexClientConference*, const JexSharedPtr* p, const int32_t* oldSlots,
           const int32_t* newSlots, JexSizeT count, uint64_t selected, void* d) {
          // Writes the number selected, then one "name old->new" per slot record. The two counts
          // can differ: "Selected 1: b 0->24 a 1->0" has two records but one participant selected,
          // as 24 means no slot.
          std::string e = "Selected " + std::to_string(selected) + ":";
          for (JexSizeT i = 0; i < count; ++i)
            e += " " + Name(&p[i]) + " " + std::to_string(oldSlots[i]) + "->" +
                 std::to_string(newSlots[i]);
          Log::Of(d)->Add(e);
        };
    Conference()->callbacks.JoinResult = [](JexClientConference* c, int32_t v, void* d) {
      Log::Of(d)->Add("JoinResult " + std::to_string(v));
      (void)c;
    };
  }
  // Takes things down in the reverse order of SetUp, the participant before the timers it was
  // given.
  void TearDown() override {
    if (built_) JexLocalParticipantDestruct(&lp_);
    if (timersBuilt_) JexTimerManagerDestructExternal(&timers_);
    if (module_) JexClientUninitialize();
    // The one reference left is the fixture's own. The check has to follow the participant's
    // destruction, which is the last chance for the conference to give its reference back.
    EXPECT_EQ(session_.References(), 1) << "the conference kept its session";
  }
  // Read afresh on each call, as the participant may drop its conference when a call ends.
  JexClientConference* Conference() { return lp_.conference; }
  // Clears the log so that "JoinResult 0" doesn't show up in the lists a test compares.
  void Join() {
    session_.JoinResult(0);
    ASSERT_EQ(JexClientConferenceGetState(Conference()), JEX_CLIENTCONFERENCE_Joined);
    log_.events.clear();
  }

  bool module_ = false;
  JexTimerManager timers_;
  bool timersBuilt_ = false;
  JexLocalParticipant lp_;
  bool built_ = false;
  Log log_;
  Call call_;
  Manager manager_;
  ConferenceSession session_;
};

TEST_F(ClientConferenceTest, JoinOpensTheSessionThroughTheCallManager) {
  // SetUp alone has caused these calls; the test has done nothing yet.
  EXPECT_EQ(manager_.calls, Strings{"OpenConferenceSession conf-1"});
  EXPECT_EQ(session_.calls,
            (Strings{"SetMode 2", "SetIdentity alice@example.com", "SetRole 3", "Start"}));
  EXPECT_EQ(JexClientConferenceGetState(Conference()), JEX_CLIENTCONFERENCE_JoinRequested);
  // Reports before the join are dropped.
  Members early({"x"});
  // "x" must leave no "Joined x" behind, neither now nor once the join succeeds.
  session_.Roster(&early.v);
  session_.JoinResult(0);
  EXPECT_EQ(log_.events, Strings{"JoinResult 0"});
  EXPECT_EQ(JexClientConferenceGetState(Conference()), JEX_CLIENTCONFERENCE_Joined);
  EXPECT_FALSE(JexClientConferenceJoin(Conference(), 0, nullptr));  // only once
}

TEST_F(ClientConferenceTest, TheSelectedListRecordsMovesAndLossesWithTheirSlots) {
  Join();
  JexClientConferenceSetMaxSelected(Conference(), 24);
  Members roster({"a", "b", "c"});
  session_.Roster(&roster.v);
  EXPECT_EQ(log_.events, (Strings{"Joined a", "Joined b", "Joined c"}));
  log_.events.clear();
  session_.Selected({"b", "a", "nobody"});
  // Slots follow the order of the selection, not of the roster, and "nobody" gets none because it
  // isn't in the roster.
  EXPECT_EQ(log_.events, Strings{"Selected 2: b 24->0 a 24->1"});
  log_.events.clear();
  // a moves from slot 1 to 0 (one record); b leaves, its record first.
  session_.Selected({"a"});
  EXPECT_EQ(log_.events, Strings{"Selected 1: b 0->24 a 1->0"});
  log_.events.clear();
  // a leaves the roster while selected: its slot goes in the same event.
  JexVector<JexString> removed;
  JexVectorStringConstructDefault(&removed, JexAllocatorGetDefault());
  JexString a;
  JexStringConstructCStr(&a, "a", JexAllocatorGetDefault());
  JexVectorStringPushBack(&removed, &a);
  Members changed({"c"});
  // The arguments are the participants added, changed and removed, as the resulting Joined,
  // Updated and Left events show. The lost slot is reported first, ahead of the roster events.
  session_.Changes(nullptr, &changed.v, &removed);
  EXPECT_EQ(log_.events, (Strings{"Selected 0: a 0->24", "Updated c", "Left a"}));
  JexStringDestruct(&a);
  JexVectorStringDestruct(&removed);
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, JexAllocatorGetDefault());
  EXPECT_TRUE(JexClientConferenceGetParticipants(Conference(), &all));
  // Three joined and a left. b still counts: losing its slot didn't take it off the roster.
  EXPECT_EQ(JexVectorGetSize(&all), 2u);
  JexVectorSharedVoidPtrDestruct(&all);
}

TEST_F(ClientConferenceTest, AtMost24AreSelectedAndTheLocalEntryOnlyAlone) {
  Join();
  // Asks for more than the limit, so the 24 expected below comes from the conference's own cap and
  // not from this setting.
  JexClientConferenceSetMaxSelected(Conference(), 30);
  Strings ids;
  for (int i = 0; i < 30; ++i) ids.push_back("p" + std::to_string(i));
  ids.push_back("me");
  Members roster(ids);
  session_.Roster(&roster.v);
  log_.events.clear();
  Strings selected(ids.begin(), ids.begin() + 30);
  session_.Selected(selected);
  ASSERT_EQ(log_.events.size(), 1u);
  // rfind with position 0 tests for a prefix; the 24 slot records after it are not compared.
  EXPECT_EQ(log_.events[0].rfind("Selected 24:", 0), 0u) << log_.events[0];
  log_.events.clear();
  // The local user's own entry is left out unless it is the only candidate.
  session_.Selected({"me", "p3"});
  EXPECT_EQ(log_.events[0].rfind("Selected 1:", 0), 0u) << log_.events[0];
  log_.events.clear();
  session_.Selected({"me"});
  EXPECT_EQ(log_.events[0].rfind("Selected 1:", 0), 0u) << log_.events[0];
  // Searched for rather than compared whole, since the event may also carry the record of p3
  // losing its slot.
  EXPECT_NE(log_.events[0].find("me 24->0"), std::string::npos) << log_.events[0];
}

TEST_F(ClientConferenceTest, AnEventRaisedDuringADeliveryComesAfterIt) {
  Join();
  Members first({"a", "b"});
  Members second({"c"});
  // Fires on "Joined a", while b is still to be delivered. Delivering the change on the spot would
  // give a, c, b; the expected a, b, c shows that it waits its turn.
  log_.hook = [&](const std::string&) { session_.Changes(&second.v, nullptr, nullptr); };
  session_.Roster(&first.v);
  EXPECT_EQ(log_.events, (Strings{"Joined a", "Joined b", "Joined c"}));
}

TEST_F(ClientConferenceTest, EndingTheCallLeavesTheConference) {
  Join();
  Members roster({"a"});
  session_.Roster(&roster.v);
  log_.events.clear();
  EXPECT_TRUE(JexLocalParticipantEnd(&lp_, 11));
  EXPECT_EQ(session_.calls.back(), "Leave");
  // The participants leave at once, without waiting for the leave result. CallEnded is not in the
  // list yet: it comes after the call is released.
  EXPECT_EQ(log_.events, Strings{"Left a"});
  session_.LeaveResult(0);
  LPL* l = &lp_.callListener;
  (*l)->Released(l, &call_.head);
  // The reason given to JexLocalParticipantEnd is kept through the leave and reported here.
  EXPECT_EQ(log_.events.back(), "CallEnded 11");
  EXPECT_EQ(JexLocalParticipantCallState_(&lp_), JEX_LOCALPARTICIPANT_IDLE);
}

TEST_F(ClientConferenceTest, AFailedJoinEndsTheCall) {
  session_.JoinResult(4);
  // After the failure the participant may already have moved its conference to previousConference,
  // so the state is read from whichever pointer holds it.
  EXPECT_EQ(JexClientConferenceGetState(Conference() != nullptr ? Conference() : lp_.previousConference),
            JEX_CLIENTCONFERENCE_Ended);
  LPL* l = &lp_.callListener;
  (*l)->Released(l, &call_.head);
  // The owner hears reason 9, not the session's own result of 4.
  EXPECT_EQ(log_.events.back(), "CallEnded 9");
}

}  // namespace
