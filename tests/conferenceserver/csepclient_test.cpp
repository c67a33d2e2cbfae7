// The endpoint client and its EMCP client against the conference-manager
// stand-in on loopback, with the heartbeat timer and the request time-outs
// on a timer manager that the test drives on the test clock: registration
// to Running, each Join and Heartbeat answer as one table row, commands
// accepted or refused by state, the manager connecting in, a lost manager
// and the back-off tick by tick.
#include "jex/conferenceserver/epclient/jexcsepclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/conferenceserver/epclient/jexcsepclient_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"

namespace {

// JexTime is counted in nanoseconds, so time-outs written as n * kEpSecond compare directly with
// the client's own fields.
const JexTime kEpSecond = 1000000000LL;

// Holds one JexString for the length of a scope. The overloaded & gives the address of the inner
// string, so &id can be passed wherever the C interface wants a const JexString*. The string must
// outlive the call it is passed to.
struct EpText {
  explicit EpText(const std::string& s) {
    JexStringConstructCStrLen(&s_, s.data(), s.size(), JexMemoryGetAllocator());
  }
  ~EpText() { JexStringDestruct(&s_); }
  const JexString* operator&() const { return &s_; }
  JexString s_;
};

// What the owner saw; commands are answered as `accept` says.
struct Owner {
  // Guards events, which callbacks append to while the test thread searches it.
  std::mutex mutex;
  std::vector<std::string> events;
  // Not covered by the mutex above. OnStatus appends here while the client holds its own mutex, so
  // a reader would have to hold that one.
  std::vector<JexCsEpClientStatus> statuses;
  std::atomic<bool> accept{true};  // read on the socket thread
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Compares whole strings and ignores order and count. Events are never removed, so true means
  // "at some time since the fixture was made", not "since the last command".
  bool Saw(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& x : events)
      if (x == e) return true;
    return false;
  }
};
Owner* O(void* owner) { return static_cast<Owner*>(owner); }

void OnStartUpdates(JexCsEpClient*, void* o) { O(o)->Add("startUpdates"); }
// The event is recorded before the response goes out. A test that has seen the manager receive the
// response can therefore check Saw at once, without polling. The other answering callbacks keep
// the same order.
void OnJoinConf(JexCsEpClient* c, void* o, const JexCsEmcpCommandHandle* h, const JexString* conf,
                const JexString*, bool, const JexString*, const JexString*, const JexString*,
                const JexString*) {
  O(o)->Add(std::string("joinConf ") + JexStringGetCStr(conf));
  JexCsEpClientJoinConfResponse(c, h, O(o)->accept);
}
// There is no command handle here, so the owner can neither refuse nor delay the answer. The
// client responds by itself, and the event may be recorded before or after the manager sees that
// response.
void OnLeaveConf(JexCsEpClient*, void* o) { O(o)->Add("leaveConf"); }
void OnStartRing(JexCsEpClient* c, void* o, const JexCsEmcpCommandHandle* h, const JexString* src,
                 uint32_t duration, const JexString*) {
  O(o)->Add(std::string("startRing ") + JexStringGetCStr(src) + " " + std::to_string(duration));
  JexCsEmcpCommandHandle copy = *h;  // answered after the callback's own data is gone
  JexCsEpClientStartRingResponse(c, &copy, O(o)->accept);
}
void OnStopRing(JexCsEpClient*, void* o) { O(o)->Add("stopRing"); }
void OnStartAlert(JexCsEpClient* c, void* o, const JexCsEmcpCommandHandle* h, const JexString*,
                  const JexString*) {
  O(o)->Add("startAlert");
  JexCsEpClientStartAlertResponse(c, h, O(o)->accept);
}
void OnStopAlert(JexCsEpClient*, void* o, uint32_t reason) {
  O(o)->Add("stopAlert " + std::to_string(reason));
}
// Fills in the conference and the ringing flag and leaves the other outputs as the client passed
// them.
void OnEndpointStatus(JexCsEpClient*, void* o, JexString* conf, JexString*, bool* ringing,
                      uint32_t*, bool*, uint32_t*) {
  JexStringAssignCStr(conf, "c-7");
  *ringing = true;
  O(o)->Add("endpointStatus");
}
// The message is length-delimited, not a C string, so the length goes into the std::string. The
// same bytes are handed back as the content of the response.
void OnAppMsg(JexCsEpClient* c, void* o, const JexCsEmcpCommandHandle* h, const JexDataBuffer* m) {
  O(o)->Add("appMsg " + std::string(reinterpret_cast<const char*>(m->data), m->length));
  JexCsEpClientAppMsgResponse(c, h, O(o)->accept, m);
}
// Reports the outcome of an event this endpoint sent itself, so there is no handle and nothing to
// answer.
void OnEndpointChangedAck(JexCsEpClient*, void* o, void*, bool acknowledged) {
  O(o)->Add(std::string("endpointChangedAck ") + (acknowledged ? "yes" : "no"));
}
void OnAppEventAck(JexCsEpClient*, void* o, void*, bool acknowledged, bool accepted) {
  O(o)->Add(std::string("appEventAck ") + (acknowledged ? "yes" : "no") + (accepted ? " accepted" : ""));
}
void OnStatus(JexCsEpClient*, void* o, JexCsEpClientStatus status, JexCsEpClientState) {
  O(o)->statuses.push_back(status);  // under the client's mutex
}

// C++ requires designated initializers to follow the declaration order of the struct, so a new
// callback has to go in at its declared place.
const JexCsEpClientCallbacks kEpCallbacks = {.startUpdates = &OnStartUpdates,
                                             .joinConf = &OnJoinConf,
                                             .leaveConf = &OnLeaveConf,
                                             .startRing = &OnStartRing,
                                             .stopRing = &OnStopRing,
                                             .startAlert = &OnStartAlert,
                                             .stopAlert = &OnStopAlert,
                                             .endpointStatus = &OnEndpointStatus,
                                             .appMsg = &OnAppMsg,
                                             .endpointChangedAck = &OnEndpointChangedAck,
                                             .appEventAck = &OnAppEventAck,
                                             .statusChanged = &OnStatus};

// The value FixedRandom hands out. Tests set it before they install that function on a client,
// which makes the random part of the back-off predictable.
uint32_t g_random = 0;
// Copies at most the four bytes of g_random. A shorter request gets its leading bytes, and in a
// longer one the bytes after the fourth stay untouched.
bool FixedRandom(void* buffer, JexSizeT count) {
  memcpy(buffer, &g_random, count < 4 ? count : 4);
  return true;
}

// Works with two kinds of time. Sockets run in real time on their own thread, so their effects are
// polled for. Heartbeats and time-outs follow the test clock and move when Tick is called. An
// Expect on the manager proves that a message arrived there, not that the client has handled the
// answer, hence the second wait on a client field or state in most tests.
class CsEpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsEpClientInitialize()); }
  static void TearDownTestSuite() { JexCsEpClientUninitialize(); }
  void SetUp() override {
    // The test clock is started before the timer manager and the client exist, so neither takes a
    // first time from the real clock.
    JexTimeTestClockStart(1000 * kEpSecond);
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 16, 1, JexMemoryGetAllocator()), nullptr);
    EpText id("ep-1"), name("Room 4");
    // No manager address is given. A test either sets one before the start, as Join does, or
    // starts without it and lands in WaitConnect. The 0 asks for the default heartbeat time-out,
    // which is 40 s.
    ASSERT_NE(JexCsEpClientConstructOnTimers(&ep_, &timers_, nullptr, &id, &name, nullptr, nullptr,
                                             nullptr, 0, nullptr, -1, false, &kEpCallbacks, &owner_),
              nullptr);
  }
  void TearDown() override {
    // The client goes first because its timers live in timers_. The clock is stopped last, when
    // nothing that reads it is left.
    JexCsEpClientDestruct(&ep_);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }
  // State and status come from one call and so belong to the same moment. Two separate calls could
  // straddle a change made on the socket thread.
  JexCsEpClientState State(JexCsEpClientStatus* status = nullptr) {
    JexCsEpClientState state = -1;
    JexCsEpClientStatus s = JexCsEpClientGetStatus(&ep_, &state);
    if (status != nullptr) *status = s;
    return state;
  }
  // Bounded wait for a state that the socket thread sets.
  bool WaitState(JexCsEpClientState want) {
    // 2000 rounds of 10 ms give about 20 s of real time before the wait fails. The test clock is
    // not moved meanwhile, so waiting here cannot bring on a request time-out. A state that comes
    // and goes between two polls is missed, so wait for states that last.
    for (int i = 0; i < 2000; ++i) {
      if (State() == want) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  // A field of the client read under its mutex.
  template <typename T>
  T Field(const T& field) {
    // The parameter is a reference so that the field is read here, inside the lock. Passed by
    // value, it would be copied by the caller before the mutex is taken.
    JexCriticalSectionEnter(&ep_.mutex);
    T value = field;
    JexCriticalSectionLeave(&ep_.mutex);
    return value;
  }
  // The same bound as WaitState, for any condition. No lock is held around f, so a condition on
  // client fields has to read them through Field.
  template <typename F>
  bool Until(F f) {
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  // Moves the clock, then runs what has come due on the calling thread, so the effect of a
  // time-out can be checked right after the call. The default of 10 s brings one heartbeat per
  // tick. A step of 9 s passes the 8 s request time-out without reaching that next tick.
  void Tick(JexTime by = 10 * kEpSecond) {
    JexTimeTestClockAdvance(by);
    JexTimerManagerExecute(&timers_, 0);
  }
  // Connect-out to the stand-in up to WaitStartUpdating.
  void Join(JexTestEmcpManager& zm, bool ipv6 = false) {
    EpText zmId("zm-1"), address(ipv6 ? zm.Address6() : zm.Address());
    // The address has to be set before the start. A client started without one waits for the
    // manager to connect in instead of connecting out.
    ASSERT_TRUE(JexCsEpClientChangeZmAddress(&ep_, &zmId, &address));
    ASSERT_TRUE(JexCsEpClientStart(&ep_));
    ASSERT_TRUE(zm.Expect("got Notification ConnCheck"));
    // The manager has the Join at this point, but its answer may still be on the way. Callers
    // therefore wait for the state or the log line they need.
    ASSERT_TRUE(zm.Expect("got Notification Join"));
  }
  void Run(JexTestEmcpManager& zm, bool ipv6 = false) {
    Join(zm, ipv6);
    ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_WaitStartUpdating));
    // The number is the command's id, and the response carries it back. Ids from 100 up are easy
    // to tell from the small numbers the client gives its own notifications.
    zm.Send(100, "<Command><StartUpdates/></Command>");
    ASSERT_TRUE(zm.Expect("got Response StartUpdates 100"));
    ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_Running));
  }
  // Plain library structs that SetUp and TearDown construct and destruct explicitly. That is why a
  // table test can call TearDown and SetUp in its loop and get a fresh client for each row.
  JexTimerManager timers_;
  JexCsEpClient ep_;
  // Not renewed by SetUp, so in a table test the events of earlier rows are still here.
  Owner owner_;
};

TEST_F(CsEpClientTest, RegistersRunsAndExits) {
  JexTestEmcpManager zm;
  Run(zm);
  EXPECT_TRUE(owner_.Saw("startUpdates"));
  JexString participant;
  ASSERT_NE(JexCsEpClientGetParticipantId(&ep_, &participant), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&participant), "p-1");
  JexStringDestruct(&participant);
  // A tick sends a heartbeat; its acknowledgement keeps the status OK.
  Tick();
  // The client numbers its notifications in one sequence: ConnCheck 0, Join 1, Heartbeat 2, then
  // 3, 4 and 5 below. The response to command 100 took no number from it. Sending one more
  // notification earlier in this test would shift each number after it.
  ASSERT_TRUE(zm.Expect("got Notification Heartbeat 2"));
  // Waits until the acknowledgement is back. Without this the status would be checked before the
  // answer could have had any effect on it.
  ASSERT_TRUE(Until([&] { return !Field(ep_.heartbeatPending); }));
  JexCsEpClientStatus status;
  EXPECT_EQ(State(&status), JEXCSEPCLIENT_State_Running);
  EXPECT_EQ(status, JEXCSEPCLIENT_Status_OK);
  // Events to the manager and their acknowledgements.
  EpText conf("c-1");
  ASSERT_TRUE(JexCsEpClientSendEndpointChanged(&ep_, nullptr, &conf, nullptr, true, 0, false, 0));
  ASSERT_TRUE(zm.Expect("got Notification EndpointChanged 3"));
  ASSERT_TRUE(Until([&] { return owner_.Saw("endpointChangedAck yes"); }));
  JexDataBuffer event;
  JexDataBufferConstructDefault(&event);
  // Reserve makes room but leaves the length alone, so the length is set by hand after the copy.
  ASSERT_TRUE(JexDataBufferReserve(&event, 2, JexMemoryGetAllocator()));
  memcpy(event.data, "hi", 2);
  event.length = 2;
  ASSERT_TRUE(JexCsEpClientSendAppEvent(&ep_, nullptr, &event));
  // The buffer is released before the manager is seen to receive the event, so the send must not
  // need it once it has returned.
  JexDataBufferDestruct(&event);
  ASSERT_TRUE(zm.Expect("got Notification AppEvent 4"));
  ASSERT_TRUE(Until([&] { return owner_.Saw("appEventAck yes accepted"); }));
  EXPECT_TRUE(JexCsEpClientExit(&ep_));
  ASSERT_TRUE(zm.Expect("got Notification Exit 5"));
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_Idle));
  // ExitAcked tells an answered exit from one that timed out. Both end in Idle, and the unanswered
  // one has ExitFailed.
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_ExitAcked);
  EXPECT_FALSE(JexCsEpClientExit(&ep_));  // not allowed in Idle
  EXPECT_EQ(zm.Invalid(), 0);  // every request matched the schema
}

// The same registration with the manager on the IPv6 loopback address.
TEST_F(CsEpClientTest, RegistersOverIpv6Loopback) {
  JexTestEmcpManager zm;
  if (!zm.Ipv6()) GTEST_SKIP() << "This machine has no IPv6 loopback (::1)";
  Run(zm, true);
  Tick();
  ASSERT_TRUE(zm.Expect("got Notification Heartbeat 2"));
  ASSERT_TRUE(Until([&] { return !Field(ep_.heartbeatPending); }));
  EXPECT_EQ(State(nullptr), JEXCSEPCLIENT_State_Running);
  EXPECT_TRUE(JexCsEpClientExit(&ep_));
  ASSERT_TRUE(zm.Expect("got Notification Exit"));
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_Idle));
  EXPECT_EQ(zm.Invalid(), 0);
}

TEST_F(CsEpClientTest, EachJoinAnswerGivesItsStateAndStatus) {
  // One scripted answer to Join and what it leads to. A row that stays in Joining keeps status OK
  // because a failed attempt is first held as a pending status, which becomes visible after 30 s.
  // WaitAuthorization is a rejection in form, yet the client moves on to WaitStartUpdating and
  // waits there to be authorized.
  struct Row {
    const char* how;
    JexCsEpClientState state;
    JexCsEpClientStatus status;
    const char* logged;  // the line that says the answer was handled
    bool timesOut = false;  // the line comes with the request's time-out (8 s)
  } rows[] = {
      {"ack", JEXCSEPCLIENT_State_WaitStartUpdating, JEXCSEPCLIENT_Status_OK, "waiting for StartUpdates"},
      {"reject:WaitAuthorization", JEXCSEPCLIENT_State_WaitStartUpdating, JEXCSEPCLIENT_Status_OK, "not yet authorized"},
      {"reject:BadVersion", JEXCSEPCLIENT_State_Idle, JEXCSEPCLIENT_Status_BadVersion, "bad version"},
      {"reject:BadSessionId", JEXCSEPCLIENT_State_Idle, JEXCSEPCLIENT_Status_BadSessionId, "bad session ID"},
      {"reject:ContactLost", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "contact lost"},
      {"reject:SystemError", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "ZelkaManager error"},
      {"error", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "is an error"},
      {"wrongid", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "spurious acknowledgement"},
      {"kind:Exit", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "Ack mismatch"},
      {"version:2.6", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "incompatible version"},
      {"sender:zm-9", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "bad sender id"},
      {"version:1.5.3", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "incompatible version"},
      {"reject:Maybe", JEXCSEPCLIENT_State_Idle, JEXCSEPCLIENT_Status_BadComms, "unknown error"},
      {"delay:300", JEXCSEPCLIENT_State_WaitStartUpdating, JEXCSEPCLIENT_Status_OK, "waiting for StartUpdates"},
      {"silence", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "no Join acknowledgement", true},
      {"close", JEXCSEPCLIENT_State_Joining, JEXCSEPCLIENT_Status_OK, "no Join acknowledgement", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    // The framework has already run SetUp once, so the first pass tears that client down unused.
    // The last row's client is left to the framework's own TearDown.
    TearDown();
    SetUp();
    JexTestLogCapture log("all@all");
    JexTestEmcpManager zm;
    // The script has to be in place before Join, because the answer goes out as soon as the
    // request arrives.
    zm.Answer("Join", row.how);
    Join(zm);
    if (row.timesOut) {
      // An answer that did come would arrive in real time, so it gets 200 ms to show up before the
      // clock is moved and the time-out ends the request.
      JexThreadSleep(200000000);  // nothing comes back in real time either
      Tick(9 * kEpSecond);
    }
    // The log line is the proof that the answer was handled. Joining is also the state before the
    // answer arrives, so checking the state alone would pass too early.
    ASSERT_TRUE(Until([&] {
      for (const std::string& m : log.Messages())
        if (m.find(row.logged) != std::string::npos) return true;
      return false;
    })) << log.Dump();
    JexCsEpClientStatus status;
    EXPECT_EQ(State(&status), row.state);
    EXPECT_EQ(status, row.status);
  }
}

TEST_F(CsEpClientTest, ContactLostBecomesTheStatusAfterThirtySeconds) {
  JexTestEmcpManager zm;
  zm.Answer("Join", "reject:ContactLost");
  Join(zm);
  // The rejection is stored as pending first. Waiting for joinPending to clear as well makes sure
  // the next tick finds the attempt finished and can start a new one.
  ASSERT_TRUE(Until([&] { return Field(ep_.pendingStatus) == JEXCSEPCLIENT_Status_ContactLost && !Field(ep_.joinPending); }));
  Tick();
  ASSERT_TRUE(zm.Expect("got Notification ConnCheck"));  // retried under the back-off
  ASSERT_TRUE(zm.Expect("got Notification Join"));
  ASSERT_TRUE(Until([&] { return !Field(ep_.joinPending); }));  // answered before the next tick
  Tick();
  // 20 s after the join start two more attempts have been made, but the pending status is not
  // shown yet.
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_OK);
  ASSERT_TRUE(zm.Expect("got Notification Join"));
  ASSERT_TRUE(Until([&] { return !Field(ep_.joinPending); }));
  Tick();  // 30 s after the join start
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_ContactLost);
  EXPECT_EQ(State(), JEXCSEPCLIENT_State_Joining);
}

TEST_F(CsEpClientTest, EachHeartbeatAnswerInRunning) {
  // One scripted heartbeat answer and where it leaves a running client. NotAuthorized ends the
  // session here, while a client still in WaitStartUpdating puts up with it and keeps waiting.
  struct Row {
    const char* how;
    JexCsEpClientState state;
    JexCsEpClientStatus status;
  } rows[] = {
      {"status:OK", JEXCSEPCLIENT_State_Running, JEXCSEPCLIENT_Status_OK},
      {"status:NotAuthorized", JEXCSEPCLIENT_State_Idle, JEXCSEPCLIENT_Status_BadComms},
      {"status:Rejoin", JEXCSEPCLIENT_State_WaitStartUpdating, JEXCSEPCLIENT_Status_OK},  // joined again
      {"status:Sometimes", JEXCSEPCLIENT_State_Idle, JEXCSEPCLIENT_Status_BadComms},  // unknown
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    TearDown();
    SetUp();
    JexTestEmcpManager zm;
    Run(zm);
    // Set after Run, so the registration itself gets the normal answers and just the heartbeat
    // differs.
    zm.Answer("Heartbeat", row.how);
    Tick();
    ASSERT_TRUE(zm.Expect("got Notification Heartbeat"));
    ASSERT_TRUE(WaitState(row.state));
    // For the OK row the state wait above is met before any answer arrives. This wait makes the
    // check below look at the time after the answer.
    ASSERT_TRUE(Until([&] { return !Field(ep_.heartbeatPending); }));
    EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), row.status);
    if (row.state == JEXCSEPCLIENT_State_WaitStartUpdating) {
      // A new ConnCheck shows that the client registered again, rather than dropping back a state
      // on the old registration.
      EXPECT_TRUE(zm.Expect("got Notification ConnCheck"));
    }
  }
}

TEST_F(CsEpClientTest, CommandsAreAcceptedOrRefusedByState) {
  JexTestEmcpManager zm;
  Join(zm);
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_WaitStartUpdating));
  const std::string joinConf =
      "<Command><JoinConf><ConferenceId>c-1</ConferenceId><DisplayName>Room</DisplayName>"
      "<Resume>false</Resume><RouterId>r-1</RouterId></JoinConf></Command>";
  // Before StartUpdates: JoinConf refused, AppMsg and EndpointStatus
  // handed to the owner.
  zm.Send(200, joinConf);
  // The suffix "unknown" marks a refused command. The manager gets a response either way, so a
  // refusal is not an error message.
  ASSERT_TRUE(zm.Expect("got Response JoinConf 200 unknown"));
  zm.Send(201, "<Command><EndpointStatus/></Command>");
  ASSERT_TRUE(zm.Expect("got Response EndpointStatus 201"));
  // The payload travels as base64 and the owner gets the decoded bytes, which is why the event
  // below reads "appMsg hi".
  zm.Send(202, "<Command><AppMsg><AppMsg>aGk=</AppMsg></AppMsg></Command>");
  std::string line;
  ASSERT_TRUE(zm.Expect("got Response", &line));
  // Expect also accepts a line that goes on after the given text, so a refusal ending in "unknown"
  // would pass it. Comparing the whole line rules that out.
  EXPECT_EQ(line, "got Response AppMsg 202");
  EXPECT_TRUE(owner_.Saw("appMsg hi"));
  zm.Send(203, "<Command><StartUpdates/></Command>");
  ASSERT_TRUE(zm.Expect("got Response StartUpdates 203"));
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_Running));
  zm.Send(204, "<Command><StartUpdates/></Command>");  // again: answered, nothing changes
  ASSERT_TRUE(zm.Expect("got Response StartUpdates 204"));
  // Running: the conference commands reach the owner.
  zm.Send(205, joinConf);
  ASSERT_TRUE(zm.Expect("got Response JoinConf 205", &line));
  EXPECT_EQ(line, "got Response JoinConf 205");
  EXPECT_TRUE(owner_.Saw("joinConf c-1"));
  // From here the owner refuses. That shows for StartRing, whose callback passes the flag on. The
  // commands after it are answered normally, since their callbacks have no handle to refuse with.
  owner_.accept = false;
  zm.Send(206, "<Command><StartRing><Source>bob</Source><Duration>30</Duration></StartRing></Command>");
  ASSERT_TRUE(zm.Expect("got Response StartRing 206 unknown"));
  EXPECT_TRUE(owner_.Saw("startRing bob 30"));
  zm.Send(207, "<Command><StopRing/></Command>");
  ASSERT_TRUE(zm.Expect("got Response StopRing 207"));
  // The reason reaches the owner as a number: Busy is reported as "stopAlert 2".
  zm.Send(208, "<Command><StopAlert><ReasonCode>Busy</ReasonCode></StopAlert></Command>");
  ASSERT_TRUE(zm.Expect("got Response StopAlert 208"));
  zm.Send(209, "<Command><EndpointStatus/></Command>");
  ASSERT_TRUE(zm.Expect("got Response EndpointStatus 209"));
  zm.Send(210, "<Command><LeaveConf/></Command>");
  ASSERT_TRUE(zm.Expect("got Response LeaveConf 210"));
  // These callbacks do not send the response themselves, so having seen the responses does not
  // prove that the events are recorded yet.
  ASSERT_TRUE(Until([&] { return owner_.Saw("leaveConf") && owner_.Saw("stopAlert 2"); }));
  EXPECT_TRUE(owner_.Saw("stopRing"));
  // A command the model cannot read, a notification, and a response.
  zm.Send(211, "<Command><AppMsg><AppMsg>not base64!</AppMsg></AppMsg></Command>");
  ASSERT_TRUE(zm.Expect("got MessageError - 211 BadMessage"));
  // Notifications go from the endpoint to the manager, so one in the other direction is answered
  // with an error instead of being handled.
  zm.Send(212, "<Notification><Heartbeat/></Notification>");
  ASSERT_TRUE(zm.Expect("got MessageError - 212 NotificationUnexpected"));
  // Reset: answered first, then Idle with the status of its option.
  zm.Send(213, "<Command><Reset><ResetType>restart</ResetType></Reset></Command>");
  ASSERT_TRUE(zm.Expect("got Response Reset 213"));
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_Idle));
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_RestartRequested);
  // The connection is still open after the Reset, so the command is read and refused by state
  // instead of being lost.
  zm.Send(214, joinConf);  // Idle refuses
  ASSERT_TRUE(zm.Expect("got Response JoinConf 214 unknown"));
  EXPECT_EQ(zm.Invalid(), 0);  // every response and error matched the schema
}

TEST_F(CsEpClientTest, LostManagerRestartsOnTheTestClock) {
  JexTestEmcpManager zm;
  Run(zm);
  // Set after Run, so the acknowledgements of the registration are the last ones the client gets.
  // The 40 s heartbeat time-out runs from there.
  zm.Answer("Heartbeat", "silence");
  // Each tick: the last heartbeat's 8 s time-out, then a new heartbeat.
  Tick();
  ASSERT_TRUE(zm.Expect("got Notification Heartbeat 2"));
  Tick();
  ASSERT_TRUE(zm.Expect("got Notification Heartbeat 3"));
  Tick();  // 30 s
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_OK);
  Tick();  // 40 s without an acknowledgement: NoComms, and the restart
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_NoComms);
  ASSERT_TRUE(zm.Expect("accepted"));  // a new contact, a new connection
  ASSERT_TRUE(zm.Expect("got Notification ConnCheck"));
  // Just the heartbeats are silenced. The restart's ConnCheck and Join are answered as usual,
  // which brings the client back and clears NoComms.
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_WaitStartUpdating));
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_OK);
}

TEST_F(CsEpClientTest, AddressChangeWhileRunningJoinsAgain) {
  JexTestEmcpManager zm, other;
  Run(zm);
  EpText zmId("zm-1"), address(other.Address());
  ASSERT_TRUE(JexCsEpClientChangeZmAddress(&ep_, &zmId, &address));
  // The new manager sees 2 as its first number: the sequence belongs to the client and goes on
  // after the 0 and 1 sent to the first manager.
  ASSERT_TRUE(other.Expect("got Notification ConnCheck 2"));
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_WaitStartUpdating));
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_OK);
  // An address without a zmId is refused and changes nothing.
  EXPECT_FALSE(JexCsEpClientChangeZmAddress(&ep_, nullptr, &address));
  EXPECT_EQ(State(), JEXCSEPCLIENT_State_WaitStartUpdating);
}

// Wait-for-connect: no address; the manager's connection arrives on the
// client's connection manager (made here by the test, since the library
// registers no listener) and its Connect makes the contact.
TEST_F(CsEpClientTest, ManagerConnectsInAndIsAcceptedOrRefused) {
  // The manager names the endpoint it wants in its Connect. The first name is this client's own
  // id, the second belongs to someone else.
  for (const char* named : {"ep-1", "ep-2"}) {
    SCOPED_TRACE(named);
    TearDown();
    SetUp();
    JexTestEmcpManager zm;
    ASSERT_TRUE(JexCsEpClientStart(&ep_));
    EXPECT_EQ(State(), JEXCSEPCLIENT_State_WaitConnect);
    EXPECT_FALSE(JexCsEpClientExit(&ep_));
    JexCsConnMgr* connMgr = JexCsContactMgrGetConnMgr(&ep_.emcp.contactMgr);
    JexCsConnMgrConn* conn = JexCsConnMgrNewConn(connMgr, false, nullptr);
    ASSERT_NE(conn, nullptr);
    EpText address(zm.Address());
    bool atOnce = false;
    ASSERT_TRUE(JexCsConnMgrEstablishConn(connMgr, conn, &address, 10 * kEpSecond, 0, &atOnce));
    ASSERT_TRUE(zm.Expect("accepted"));
    zm.Send(1, std::string("<Command><Connect><EndpointId>") + named + "</EndpointId></Connect></Command>");
    const bool ours = std::string(named) == "ep-1";
    ASSERT_TRUE(zm.Expect(std::string("got Response Connect 1 ") + (ours ? "true" : "false")));
    if (ours) {
      // After accepting the Connect the client still registers in the normal way, starting with
      // its first notification, number 0.
      ASSERT_TRUE(zm.Expect("got Notification ConnCheck 0"));
      ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_WaitStartUpdating));
    } else {
      ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_Idle));
      EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_BadConnect);
      // The id the manager asked for is kept after the refusal, so the owner can learn which
      // endpoint was expected here.
      EXPECT_STREQ(JexStringGetCStr(&ep_.expectedEndpointId), "ep-2");
      EXPECT_EQ(ep_.emcp.contact, nullptr);
    }
    // Has to come before the next TearDown, which destroys the client together with the connection
    // manager this connection belongs to.
    JexCsConnMgrConnDestroy(conn);
  }
}

TEST_F(CsEpClientTest, ExitWithoutAnswerEndsInExitFailed) {
  JexTestEmcpManager zm;
  Run(zm);
  zm.Answer("Exit", "silence");
  ASSERT_TRUE(JexCsEpClientExit(&ep_));
  ASSERT_TRUE(zm.Expect("got Notification Exit"));
  // The state changes within the Exit call itself, so no polling is needed. With the answer
  // silenced, nothing but the time-out can end it.
  EXPECT_EQ(State(), JEXCSEPCLIENT_State_WaitExitAck);
  Tick(9 * kEpSecond);  // the request's 8 s time-out
  EXPECT_EQ(State(), JEXCSEPCLIENT_State_Idle);
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_ExitFailed);
}

TEST_F(CsEpClientTest, NotAuthorizedForLongBecomesLongAuthWait) {
  JexTestEmcpManager zm;
  zm.Answer("Join", "reject:WaitAuthorization");
  zm.Answer("Heartbeat", "status:NotAuthorized");
  Join(zm);
  ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_WaitStartUpdating));
  // Heartbeats already run while the client waits for authorization. At 10 s and 20 s the status
  // is still OK, and at 30 s the third tick turns it into LongAuthWait.
  for (int tick = 1; tick <= 3; ++tick) {
    Tick();
    ASSERT_TRUE(zm.Expect("got Notification Heartbeat"));
    ASSERT_TRUE(Until([&] { return !Field(ep_.heartbeatPending); }));
    EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr),
              tick < 3 ? JEXCSEPCLIENT_Status_OK : JEXCSEPCLIENT_Status_LongAuthWait);
  }
  zm.Answer("Heartbeat", "status:OK");  // authorization arrives
  Tick();
  // The heartbeat's OK sets the flag and also takes LongAuthWait back, without a new Join.
  ASSERT_TRUE(Until([&] { return Field(ep_.authorized); }));
  EXPECT_EQ(JexCsEpClientGetStatus(&ep_, nullptr), JEXCSEPCLIENT_Status_OK);
}

// Over TLS: the manager's certificate (made by the openssl CLI) is the
// authority list. A certificate for the address registers the endpoint;
// one for another name never gets a request through.
TEST_F(CsEpClientTest, SecureManagerIsVerified) {
  JexTestTempFolder temp;
  const std::string dir = temp.Path();
  for (const char* name : {"IP:127.0.0.1", "DNS:zm.invalid"}) {
    SCOPED_TRACE(name);
    // SetUp built a client without TLS. It is replaced by one constructed with the secure flag
    // set, and TearDown destroys the last of them.
    JexCsEpClientDestruct(&ep_);
    EpText id("ep-1");
    ASSERT_NE(JexCsEpClientConstructOnTimers(&ep_, &timers_, nullptr, &id, nullptr, nullptr, nullptr,
                                             nullptr, 0, nullptr, -1, true, &kEpCallbacks, &owner_),
              nullptr);
    // With -x509 the certificate is signed by its own key, so the same file serves as the
    // manager's certificate and as the authority list. The two rows differ in the subject
    // alternative name alone, which limits the second failure to the name check. The test needs
    // openssl on the path.
    std::string command = std::string("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=zm -addext "
                                      "subjectAltName=") + name + " -days 2 -keyout " + dir +
                          "/zm.key -out " + dir + "/zm.pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    JexTestEmcpManager zm({dir + "/zm.pem", dir + "/zm.key"});
    EpText zmId("zm-1"), address(zm.Address()), caList(dir + "/zm.pem");
    ASSERT_TRUE(JexCsEpClientChangeZmAddressSecure(&ep_, &zmId, &address, &caList, nullptr, nullptr,
                                                   nullptr, nullptr, true));
    ASSERT_TRUE(JexCsEpClientStart(&ep_));
    if (name[0] == 'I') {
      ASSERT_TRUE(zm.Expect("got Notification ConnCheck 0"));
      ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_WaitStartUpdating));
      zm.Send(100, "<Command><StartUpdates/></Command>");
      ASSERT_TRUE(zm.Expect("got Response StartUpdates 100"));
      ASSERT_TRUE(WaitState(JEXCSEPCLIENT_State_Running));
      EXPECT_TRUE(Field(ep_.emcp.verified));
    } else {
      // The handshake fails on the name; the ConnCheck times out unsent.
      Tick(9 * kEpSecond);
      ASSERT_TRUE(Until([&] { return !Field(ep_.joinPending); }));
      EXPECT_EQ(State(), JEXCSEPCLIENT_State_Joining);
      // The failure is still pending here: 9 s have passed on the test clock, and a failed join
      // becomes the visible status after 30 s.
      EXPECT_EQ(Field(ep_.pendingStatus), JEXCSEPCLIENT_Status_NoComms);
    }
  }
}

TEST_F(CsEpClientTest, BackoffAllowsAttemptsTickByTick) {
  // The pattern counts calls, not time. With random 0 the calls 1 to 6 pass, 7 to 18 pass every
  // second time and 19 to 42 every fourth. With random 1 each window loses one refusal after its
  // first call: "yn" shrinks to "y" and "ynnn" to "ynn", so the windows take 11 and 23 calls and
  // the pattern is 40 long.
  struct Row {
    uint32_t random;
    const char* pattern;  // one letter per attempt request: y allowed
  } rows[] = {
      // six free, then a window of 12 at every 2nd, then 24 at every 4th
      {0, "yyyyyy" "ynynynynynyn" "ynnnynnnynnnynnnynnnynnn"},
      // a random part of one spacing skipped after each window's first
      {1, "yyyyyy" "yynynynynyn" "ynn" "ynnnynnnynnnynnnynnn"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.random);
    g_random = row.random;
    // The client is not started in this test, so no other thread uses these fields and they can be
    // set without the mutex.
    ep_.randomBytes = &FixedRandom;
    ep_.backoffCount = 0;
    // The back-off applies while the status is not OK, so a failure status is set by hand.
    ep_.status = JEXCSEPCLIENT_Status_NoComms;
    std::string seen;
    for (size_t i = 0; i < strlen(row.pattern); ++i)
      seen += JexCsEpClientHeartbeatAttemptRequest(&ep_) ? 'y' : 'n';
    EXPECT_EQ(seen, row.pattern);
    // With status OK an attempt is allowed whatever the count was, and the count starts again from
    // zero for the next failure.
    ep_.status = JEXCSEPCLIENT_Status_OK;
    EXPECT_TRUE(JexCsEpClientHeartbeatAttemptRequest(&ep_));
    EXPECT_EQ(ep_.backoffCount, 0u);
  }
}

TEST_F(CsEpClientTest, NamesAndHeartbeatTimeouts) {
  EXPECT_STREQ(JexCsEpClientStateGetName(JEXCSEPCLIENT_State_Running), "JEXCSEPCLIENT_State_Running");
  // 9 and, below, 16 are values without a name. They give a fixed text rather than a null pointer,
  // so the result can go straight into a log line.
  EXPECT_STREQ(JexCsEpClientStateGetName(9), "JEXCSEPCLIENT_State_Undefined");
  EXPECT_STREQ(JexCsEpClientStatusGetName(JEXCSEPCLIENT_Status_ClearRequested),
               "JEXCSEPCLIENT_Status_ClearRequested");
  EXPECT_STREQ(JexCsEpClientStatusGetName(16), "JEXCSEPCLIENT_Status_Undefined");
  EXPECT_EQ(ep_.heartbeatTimeoutNs, 40 * kEpSecond);
  // Each pair is the time-out asked for and the one in effect, in seconds: 10 is raised to 20 and
  // 60 is kept. SetUp's 0 became the 40 checked above.
  for (auto row : {std::pair<uint32_t, JexTime>{10, 20}, {60, 60}}) {
    JexCsEpClient other;
    EpText id("ep-3");
    ASSERT_NE(JexCsEpClientConstructOnTimers(&other, &timers_, nullptr, &id, nullptr, nullptr,
                                             nullptr, nullptr, row.first, nullptr, -1, false,
                                             &kEpCallbacks, &owner_),
              nullptr);
    EXPECT_EQ(other.heartbeatTimeoutNs, row.second * kEpSecond);
    JexCsEpClientDestruct(&other);
  }
  EXPECT_TRUE(JexCsEpClientStart(&ep_));
  EXPECT_TRUE(JexCsEpClientStart(&ep_));  // a second start does nothing
}

// The library's own form: the "EpClient Timer Manager" thread of its own.
TEST_F(CsEpClientTest, OwnTimerThreadStartsAndStops) {
  JexCsEpClient own;
  EpText id("ep-4");
  // This form takes no timer manager and uses the one inside the client, as the pointer check
  // below shows. Tick has no effect on it, since it drives the fixture's timers.
  ASSERT_NE(JexCsEpClientConstruct(&own, nullptr, &id, nullptr, nullptr, nullptr, nullptr, 0, nullptr, -1,
                                   false, &kEpCallbacks, &owner_),
            nullptr);
  EXPECT_EQ(own.timers, &own.ownTimers);
  ASSERT_TRUE(JexCsEpClientStart(&own));
  JexCsEpClientState state;
  JexCsEpClientGetStatus(&own, &state);
  EXPECT_EQ(state, JEXCSEPCLIENT_State_WaitConnect);
  // Stopped is a state of its own, different from the Idle that an exit or a reset leads to. The
  // client still has to be destructed afterwards.
  JexCsEpClientStop(&own);
  JexCsEpClientGetStatus(&own, &state);
  EXPECT_EQ(state, JEXCSEPCLIENT_State_Stopped);
  JexCsEpClientDestruct(&own);
}

}  // namespace
