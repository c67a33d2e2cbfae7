// The local participant over a scripted call and call manager: answering
// inside and after the incoming-call callback, a second call refused, the
// end once with its reason, consecutive calls (finishing never waits for
// itself), the remote end codes, sequence numbers, messages, the manager's
// results.
#include "jex/client/jexlocalparticipant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/scriptedcallmanager.h"

// Drives one local participant through the listener table a call would use, and checks its state,
// what the owner heard and the references on the scripted call. The fixture brings up the module,
// the timer manager and then the participant. Each callback appends a line of text to the owner's
// log, so one list comparison covers both order and count. Tests enter through Listener(), through
// a scripted manager or through the participant's own functions.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace {

using Strings = std::vector<std::string>;
using scriptedcall::Call;
using scriptedcall::Manager;

// Reaches the callbacks as their untyped last argument. It is a fixture member, so it outlives the
// participant that TearDown destructs, and any callback up to that point still has a log to write
// to.
struct Owner {
  Strings log;
  bool answerInCallback = false;
  bool endInCallback = false;
  static Owner* Of(void* d) { return (Owner*)d; }
};

class LocalParticipantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assignment inside the assertion is intended: googletest runs TearDown even after a fatal
    // failure here, and the flag tells it whether there is anything to uninitialize.
    ASSERT_TRUE(module_ = JexClientInitialize());
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 16, 1, JexAllocatorGetDefault()), nullptr);
    timersBuilt_ = true;
    ASSERT_NE(JexLocalParticipantConstruct(&lp_, "me", "Me", &timers_, 30000000000LL, &owner_,
                                           JexAllocatorGetDefault()),
              nullptr);
    built_ = true;
    auto& c = lp_.callbacks;
    // The callbacks are captureless lambdas, which convert to plain function pointers, so the
    // owner can only come in through d.
    c.IncomingCall = [](JexLocalParticipant* lp, const JexString* identity, const JexString*,
                        bool media, void* d) {
      Of(d)->log.push_back(std::string("IncomingCall ") + JexStringGetCStr(identity) +
                           (media ? " media" : ""));
      // This answers while the listener's IncomingCall is still on the stack, which is the case
      // the delayed answer exists for.
      if (Of(d)->answerInCallback) JexLocalParticipantAnswer(lp);
    };
    c.CallConnected = [](JexLocalParticipant*, void* d) { Of(d)->log.push_back("CallConnected"); };
    c.CallEnded = [](JexLocalParticipant* lp, uint8_t reason, void* d) {
      // The state is read during the callback, so the logged text shows whether the participant
      // had already gone idle when the owner was told.
      Of(d)->log.push_back("CallEnded " + std::to_string(reason) + " in " +
                           JexLocalParticipantCallStateGetName(JexLocalParticipantCallState_(lp)));
    };
    c.RemoteParticipantAdded = [](JexLocalParticipant*, const JexSharedPtr* p, void* d) {
      Of(d)->log.push_back(std::string("RemoteParticipantAdded ") +
                           JexStringGetCStr(JexRemoteParticipantGetId(p)));
    };
    c.RemoteParticipantRemoved = [](JexLocalParticipant*, const JexSharedPtr*, void* d) {
      Of(d)->log.push_back("RemoteParticipantRemoved");
    };
    c.Message = [](JexLocalParticipant*, const JexString* value, void* d) {
      Of(d)->log.push_back(std::string("Message ") + JexStringGetCStr(value));
    };
    c.ManagerResult = [](JexLocalParticipant*, bool failed, int32_t value, void* d) {
      Of(d)->log.push_back("ManagerResult " + std::to_string(failed) + " " + std::to_string(value));
    };
  }
  void TearDown() override {
    // Taken down in reverse order, because the participant was given a pointer to the timer
    // manager. The flags skip whatever SetUp did not get to build.
    if (built_) JexLocalParticipantDestruct(&lp_);
    if (timersBuilt_) JexTimerManagerDestructExternal(&timers_);
    if (module_) JexClientUninitialize();
  }
  static Owner* Of(void* d) { return Owner::Of(d); }
  // The listener is embedded in the participant and starts with its function table, so its address
  // serves both to find a function and as that function's first argument.
  LPL* Listener() { return &lp_.callListener; }
  // Offers a call as the call manager side would. The tests expect 0 for a call that is taken and
  // 2 for one refused because another is active.
  int32_t Incoming(Call& call, bool media = true) {
    return (*Listener())->IncomingCall(Listener(), &call.head, media);
  }
  JexLocalParticipantCallState State() { return JexLocalParticipantCallState_(&lp_); }

  bool module_ = false;
  JexTimerManager timers_;
  bool timersBuilt_ = false;
  JexLocalParticipant lp_;
  bool built_ = false;
  Owner owner_;
};

TEST_F(LocalParticipantTest, AnAnswerAfterTheCallbackConnectsFromWaitLocalAnswer) {
  Call call;
  // The capture starts before the call comes in, otherwise the AUTHORIZING step would already be
  // over.
  JexTestLogCapture log("info@JexClient");
  EXPECT_EQ(Incoming(call), 0);
  EXPECT_EQ(State(), JEX_LOCALPARTICIPANT_WAITLOCALANSWER);
  // No Accept yet: until the owner answers, the call has only been told our capabilities.
  EXPECT_EQ(call.calls, Strings{"SetLocalCapabilities"});
  EXPECT_EQ(call.References(), 2);  // the current call's reference
  ASSERT_TRUE(JexLocalParticipantAnswer(&lp_));
  EXPECT_EQ(State(), JEX_LOCALPARTICIPANT_CONNECTED);
  // The remote participant is announced before CallConnected, so an owner already knows the other
  // side when it learns of the connection.
  EXPECT_EQ(owner_.log, (Strings{"IncomingCall sip:carol@example.com media",
                                 "RemoteParticipantAdded sip:carol@example.com", "CallConnected"}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "state = AUTHORIZING"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "state = WAITLOCALANSWER"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "state = CONNECTED"), 1) << log.Dump();
  EXPECT_FALSE(JexLocalParticipantAnswer(&lp_));  // nothing left to answer
}

TEST_F(LocalParticipantTest, AnAnswerInsideTheCallbackIsDelayedToTheEndOfTheStep) {
  owner_.answerInCallback = true;
  Call call;
  JexTestLogCapture log("info@JexClient");
  EXPECT_EQ(Incoming(call), 0);
  EXPECT_EQ(State(), JEX_LOCALPARTICIPANT_CONNECTED);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "state = DELAYANSWER"), 1) << log.Dump();
  // An early answer bypasses WAITLOCALANSWER altogether; the participant goes from DELAYANSWER to
  // connected before Incoming returns.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "state = WAITLOCALANSWER"), 0) << log.Dump();
  EXPECT_EQ(call.calls, (Strings{"SetLocalCapabilities", "Accept"}));
}

TEST_F(LocalParticipantTest, ASecondCallIsRefusedWhileOneIsActive) {
  Call first, second;
  EXPECT_EQ(Incoming(first), 0);
  EXPECT_EQ(Incoming(second), 2);
  // Only the test's own reference is left, so a refusal must not keep the call.
  EXPECT_EQ(second.References(), 1);
  EXPECT_TRUE(second.calls.empty());
  EXPECT_EQ(State(), JEX_LOCALPARTICIPANT_WAITLOCALANSWER);
}

TEST_F(LocalParticipantTest, EndingTwiceEndsOnceAndReportsInIdle) {
  Call call;
  ASSERT_EQ(Incoming(call), 0);
  ASSERT_TRUE(JexLocalParticipantAnswer(&lp_));
  owner_.log.clear();
  EXPECT_TRUE(JexLocalParticipantEnd(&lp_, 5));
  // The first reason wins. The second end returns false, and the log below shows 5, not 7.
  EXPECT_FALSE(JexLocalParticipantEnd(&lp_, 7));
  EXPECT_EQ(State(), JEX_LOCALPARTICIPANT_DISCONNECTING);  // the hang-up's release is pending
  (*Listener())->Released(Listener(), &call.head);
  EXPECT_EQ(State(), JEX_LOCALPARTICIPANT_IDLE);
  EXPECT_EQ(owner_.log, (Strings{"RemoteParticipantRemoved", "CallEnded 5 in IDLE"}));
  EXPECT_EQ(call.References(), 1);
  // The next call goes through the same steps: finishing did not wait on
  // its own release.
  call.hangUpResult = false;  // a refused hang-up finishes at once
  owner_.log.clear();
  ASSERT_EQ(Incoming(call), 0);
  ASSERT_TRUE(JexLocalParticipantAnswer(&lp_));
  (*Listener())->RemoteEnded(Listener(), &call.head, 7);
  EXPECT_EQ(State(), JEX_LOCALPARTICIPANT_IDLE);
  // Remote end code 7 becomes reason 5, as in the table of EndCodesMapToReasons.
  EXPECT_EQ(owner_.log.back(), "CallEnded 5 in IDLE");
  EXPECT_EQ(call.References(), 1);
}

TEST_F(LocalParticipantTest, EndCodesMapToReasons) {
  // Each row gives one code and its reason under the three mappings. Code 4, for example, becomes
  // 3 as a remote end, 9 as a conference result and 6 as a conference leave.
  struct {
    int32_t code;
    uint8_t remote, result, leave;
  } cases[] = {{0, 1, 2, 11}, {1, 2, 11, 2}, {2, 11, 5, 11}, {3, 4, 11, 4}, {4, 3, 9, 6},
               {5, 4, 10, 7}, {6, 4, 11, 8},  {7, 5, 11, 11}, {8, 2, 11, 11}, {9, 11, 11, 11}};
  for (auto c : cases) {
    EXPECT_EQ(JexLocalParticipantMapRemoteEnd(c.code), c.remote) << c.code;
    EXPECT_EQ(JexLocalParticipantMapConferenceResult(c.code), c.result) << c.code;
    EXPECT_EQ(JexLocalParticipantMapConferenceLeave(c.code), c.leave) << c.code;
  }
}

TEST_F(LocalParticipantTest, SequenceNumbersStartAtOne) {
  EXPECT_EQ((*Listener())->NextSequence(Listener()), 1u);
  EXPECT_EQ((*Listener())->NextSequence(Listener()), 2u);
  // From the highest 32-bit value the next step would wrap to 0, which is skipped, so 1 comes out
  // again.
  lp_.sequence = 0xFFFFFFFFu;
  EXPECT_EQ((*Listener())->NextSequence(Listener()), 1u);  // 0 is never handed out
}

TEST_F(LocalParticipantTest, MessagesReachTheirHandlersAndTheOwner) {
  // Static so that the captureless handler can reach it, and cleared because it keeps its text
  // when the test is repeated in one process.
  static std::string seen;
  seen.clear();
  EXPECT_TRUE((*Listener())->Message(Listener(), "unknown", "x", 1));
  JexLocalParticipantSetMessageHandler(
      &lp_, "chat",
      [](const void* data, JexSizeT length, JexLocalParticipant*, void*) {
        seen.assign((const char*)data, length);
        return false;
      },
      nullptr);
  // The handler's own false comes back to the caller, while a name without a handler gave true
  // above.
  EXPECT_FALSE((*Listener())->Message(Listener(), "chat", "hello", 5));
  EXPECT_EQ(seen, "hello");
  // The message document reaches the owner only while connected.
  const std::string document = "<message><value>raise hand</value></message>";
  (*Listener())->XmlMessage(Listener(), document.data(), document.size());
  EXPECT_TRUE(owner_.log.empty());
  Call call;
  // Answering in the callback takes the participant to connected within the single Incoming call.
  owner_.answerInCallback = true;
  ASSERT_EQ(Incoming(call), 0);
  owner_.log.clear();
  (*Listener())->XmlMessage(Listener(), document.data(), document.size());
  // The value element is never closed, so this document must add nothing to the log.
  const std::string broken = "<message><value>x</message>";
  (*Listener())->XmlMessage(Listener(), broken.data(), broken.size());
  EXPECT_EQ(owner_.log, Strings{"Message raise hand"});
}

TEST_F(LocalParticipantTest, MessageDocumentsAreReadWithinTheirBounds) {
  // The value must be a direct child of the root: a deeper one or a root named value does not
  // count. With several, the first is taken, and entities are decoded.
  struct Case {
    std::string text;
    bool ok;
    std::string value;
  } cases[] = {
      {"<m><value>a &amp; b</value></m>", true, "a & b"},
      {"<m><other>x</other><value>y</value><value>z</value></m>", true, "y"},
      {"<m><x><value>deep</value></x></m>", false, ""},
      {"<value>top</value>", false, ""},
      {"<m><value>", false, ""},
      {"", false, ""},
      {std::string("<m><value>a\0b</value></m>", 24), false, ""},
  };
  for (const Case& c : cases) {
    JexString value;
    JexStringConstructDefault(&value, JexAllocatorGetDefault());
    EXPECT_EQ(JexLocalParticipantReadMessageValue(c.text.data(), c.text.size(), &value), c.ok)
        << c.text;
    // The text is compared only after success, but the string is destructed either way, so a
    // failed read must leave it destructible.
    if (c.ok) {
      EXPECT_STREQ(JexStringGetCStr(&value), c.value.c_str());
    }
    JexStringDestruct(&value);
  }
}

TEST_F(LocalParticipantTest, AFailedManagerResultDropsTheManager) {
  Manager manager;
  JexLocalParticipantSetCallManager(&lp_, &manager.head);
  // One reference is the test's and one the participant's; a failed result gives the second back
  // and unhooks the listener.
  EXPECT_EQ(manager.References(), 2);
  manager.Result(false, 3);
  EXPECT_EQ(lp_.managerState, 2);
  manager.Result(true, 4);
  EXPECT_EQ(manager.References(), 1);
  EXPECT_EQ(manager.listener, nullptr);
  EXPECT_EQ(owner_.log, (Strings{"ManagerResult 0 3", "ManagerResult 1 4"}));
}

TEST_F(LocalParticipantTest, GenericQueriesCountWithoutAnOwner) {
  JexVector<JexString> list;
  JexVectorStringConstructDefault(&list, JexAllocatorGetDefault());
  JexString a;
  JexStringConstructCStr(&a, "a", JexAllocatorGetDefault());
  JexVectorStringPushBack(&list, &a);
  JexVectorStringPushBack(&list, &a);
  // SetUp installs no query callback, so the answer is just the list's length. Equal entries count
  // separately, hence 2.
  EXPECT_EQ((*Listener())->GenericQuery(Listener(), &list), 2u);
  EXPECT_FALSE((*Listener())->Reserved21(Listener()));
  JexStringDestruct(&a);
  JexVectorStringDestruct(&list);
}

}  // namespace
