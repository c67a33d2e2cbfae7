// The room's moderation over a logged-in user (scripted service) and a
// scripted membership whose table gains the role-change and presenter
// entries: the requests' exact messages, the refusals, the service's
// commands and the results of this client's requests, lock and PIN as
// property changes, role changes, and the senders a room listens to.
#include "jex/zelkaclient/room/zelkaroommoderation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/room/zelkaroominvite.h"
#include "jex/zelkaclient/room/zelkaroomproperties.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "tests/common/conferencemicrophone.h"
#include "tests/common/logcapture.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/zelkaclient/capi_roomlive.h"
#include "tests/common/lentblocks.h"

namespace zelkaroommoderation_test {

// The strings, vectors and records the tests build come from this one allocator, so a value made
// by a Construct call here goes back to the same heap in its matching Destruct.
JexAllocator* ModerationHeap() { return JexMemoryGetAllocator(); }

using Lines = std::vector<std::string>;

// What the application's callbacks heard.
std::mutex heardMutex;
// Guarded by heardMutex: callbacks append through Hear, tests read through Heard, and SetUp
// empties it, so lines of one test don't reach the next. Tests that need a fresh start halfway
// through clear it under the same lock.
Lines heard;
void Hear(const std::string& line) {
  std::lock_guard<std::mutex> l(heardMutex);
  heard.push_back(line);
}
// Hands out a copy taken under the lock, so a test can compare or walk the lines while later
// callbacks go on appending. A second call may therefore return more lines than the first.
Lines Heard() {
  std::lock_guard<std::mutex> l(heardMutex);
  return heard;
}

// The callbacks turn their arguments into one line of text, so order and values can be checked in
// a single comparison. The state stays a number: a dismissal by the service is heard as "hand 3",
// an approval by its unmute as "hand 2".
void OnHand(const JexSharedVoidPtr*, int32_t state) { Hear("hand " + std::to_string(state)); }
// The device is written as its number, 1 for the microphone and 0 for the camera. A hard, not
// soft, mute of the microphone is thus heard as "command 1 hard mute".
void OnCommand(const JexSharedVoidPtr*, int32_t device, bool hard, bool mute) {
  Hear("command " + std::to_string(device) + (hard ? " hard" : " soft") +
       (mute ? " mute" : " unmute"));
}
// Writes participant, result, action and request id in that order, with "-" when the result names
// nobody in the room. "result 12 0 4 r9" is participant 12, ok, SetPresenter, request r9. The id
// written is the shown one, which under a tenant-token login differs from the roster id.
void OnResult(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant, int32_t result,
              int32_t action, const char* requestId) {
  Hear("result " + std::string(participant != nullptr ? ZelkaParticipantGetId(participant) : "-") +
       " " + std::to_string(result) + " " + std::to_string(action) + " " + requestId);
}
// Carries the request id as well as the result, since several role changes can be pending at once
// and be answered in another order than they were asked.
void OnRoleChange(const JexSharedVoidPtr*, int32_t result, const JexString* requestId) {
  Hear("role " + std::to_string(result) + " " + requestId->text);
}
void OnLock(const JexSharedVoidPtr*, int32_t result) { Hear("lock " + std::to_string(result)); }
void OnPin(const JexSharedVoidPtr*, int32_t result) { Hear("pin " + std::to_string(result)); }
// The participants arrive as an array of count handles. Their order is kept in the line, so a test
// also checks the order in which the hands are reported.
void OnHands(const JexSharedVoidPtr*, const JexSharedVoidPtr* participants, int32_t count) {
  std::string line = "hands";
  for (int32_t i = 0; i < count; ++i) line += " " + std::string(ZelkaParticipantGetId(&participants[i]));
  Hear(line);
}

// Does nothing, because SetUp drives the login itself: it asserts that ZelkaUserLogin took the
// request and then scripts the service's answer.
void OnLogin(JexSharedVoidPtr*, ZelkaUserLoginResult, bool, const ZelkaTenantCapabilities*) {}
const ZelkaUserLoginCallbacks kModerationLogin = {
    .onLoginComplete = &OnLogin,
};

// The membership entries the scripted membership leaves out: role changes
// (kept for the test to answer) and the designated presenter.
struct Extra {
  // Each pair is one unanswered request: the function to call and the record to hand it. A pair is
  // to be answered once, so a test that answers its own must clear the list, or TearDown would
  // answer them again.
  std::vector<std::pair<JexRoomRoleChangeRelay, void*>> roleChanges;
  // Built as "bob" in SetUp and destructed in TearDown. GetPresenterEntry lends out its address,
  // so it has to outlive the room's use of it.
  JexString presenter{};
  // Decides whether GetPresenterEntry returns the presenter above or null; the string itself
  // exists in both cases.
  bool hasPresenter = false;
  // What StartRecordingEntry returns. The call is recorded before the value is returned, so a
  // refused profile still shows up among the membership's calls.
  bool recordingResult = true;
  // What InviteEntry returns. With false, the test of InviteAll shows that single refusals don't
  // change the outcome of the whole.
  bool inviteResult = true;
  ScriptedMembership* membership = nullptr;
};
// The table entries are plain functions that get only a membership handle, so they reach the
// running test's state through this pointer. They use it unchecked: it must be set before the room
// can call them and stay set until the room is gone.
Extra* extra = nullptr;

// Accepts the request without answering it. Relay and record are kept, so the test picks the
// moment, the order and the code of each answer, and several requests can be left open together.
bool RequestRoleChangeEntry(JexRoomMembershipHandle*, const JexString* participant, int32_t role,
                            JexRoomRoleChangeRelay relay, void* record) {
  extra->membership->Record("RequestRoleChange(" + std::string(participant->text) + "," +
                            std::to_string(role) + ")");
  extra->roleChanges.emplace_back(relay, record);
  return true;
}
// Writes a missing profile as "null" and an empty one as nothing, so "StartRecording(null)" and
// "StartRecording()" remain two different calls for Count.
bool StartRecordingEntry(JexRoomMembershipHandle*, const JexString* profile) {
  extra->membership->Record("StartRecording(" +
                            std::string(profile != nullptr ? profile->text : "null") + ")");
  return extra->recordingResult;
}
bool InviteEntry(JexRoomMembershipHandle*, const JexString* invitee, const JexString* text) {
  extra->membership->Record("Invite(" + std::string(invitee->text) + "," + text->text + ")");
  return extra->inviteResult;
}
bool SetSubjectEntry(JexRoomMembershipHandle*, const JexString* subject) {
  extra->membership->Record("SetSubject(" + std::string(subject->text) + ")");
  return true;
}
// Builds the text from pointer and length, so the recorded line shows exactly the range that was
// handed over and doesn't depend on where a terminator stands.
bool SendMessageEntry(JexRoomMembershipHandle*, const JexString* text) {
  extra->membership->Record("SendMessage(" + std::string(text->text, text->length) + ")");
  return true;
}
bool CancelInviteEntry(JexRoomMembershipHandle*, const JexString* invitee) {
  extra->membership->Record("CancelInvite(" + std::string(invitee->text) + ")");
  return true;
}
// Returns the address of the string in Extra, not a copy. Null tells the room that there is no
// presenter, and ZelkaRoomRemovePresenter is then refused.
void* GetPresenterEntry(JexRoomMembershipHandle*) {
  return extra->hasPresenter ? &extra->presenter : nullptr;
}

// Set by the task that Drain queues. That lambda captures nothing, so the flag can't be a member
// of the fixture, and it is atomic because the task may run on another thread than the one
// waiting.
std::atomic<bool> moderationDrained{false};

// Each test starts with user alice logged in and room1 entered, while both the service and the
// membership are scripted objects of the fixture. Tests call the room's operations and read the
// recorded calls, or feed events to the membership's listener and read the heard lines. Nothing is
// answered by itself: property reads and writes wait for AnswerProperties, role changes for their
// relay.
class ZelkaRoomModerationTest : public ::testing::Test {
 protected:
  // Builds from the bottom up: endpoint, user, login, room. The service factory and the changed
  // membership table are in place before the login, and the room is entered and joined last. The
  // assertions stop SetUp at the first step that fails, since the later steps work on what the
  // earlier ones made.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(heardMutex);
      heard.clear();
    }
    // Changes the environment of the whole process; the last argument replaces a value that is
    // already there.
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before its path is handed on.
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    // The path is a member rather than a local, so the pointer stays valid until TearDown sets the
    // path back to null.
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, ModerationHeap()),
              nullptr);
    // The fixture travels as the context that Factory casts back, which is how a plain function
    // finds this test's scripted service.
    ZelkaUserSetServiceFactory_(&Factory, this);
    ASSERT_NE(ZelkaUserConstruct(&user_, &endpoint_, ModerationHeap()), nullptr);
    ZelkaUser* u = ZelkaUserGet(&user_, "test");
    ASSERT_NE(u, nullptr);
    // The scripted table with the two entries added.
    table_ = *membership_.Handle()->table;
    table_.RequestRoleChange = &RequestRoleChangeEntry;
    table_.GetPresenter = &GetPresenterEntry;
    table_.StartRecording = &StartRecordingEntry;
    table_.Invite = &InviteEntry;
    table_.SetSubject = &SetSubjectEntry;
    table_.CancelInvite = &CancelInviteEntry;
    table_.SendMessage = &SendMessageEntry;
    membership_.Handle()->table = &table_;
    extra_.membership = &membership_;
    JexStringConstructCStr(&extra_.presenter, "bob", ModerationHeap());
    // Set before the login and the room, because from then on an entry may be called and would go
    // through this pointer.
    extra = &extra_;
    service_.membership = membership_.Handle();
    ASSERT_TRUE(ZelkaUserLogin(u, "alice", "pw", "chat.test", 0, "WSS", &kModerationLogin));
    // The service's answer to the login just requested: code 0 and the user's id. Role changes
    // later name this user, as in "RequestRoleChange(alice,3)".
    service_.LoginResult(0, "alice");
    ASSERT_NE(ZelkaRoomImplConstructWithIdAfterSharedPtr(&room_, &user_, "room1@muc.test",
                                                         "token1", ModerationHeap()),
              nullptr);
    ASSERT_TRUE(ZelkaRoomEnter(&room_, nullptr, nullptr, nullptr));
    membership_.Joined();
    ZelkaRoomRegisterModerationCommandEventListener(&room_, &OnCommand);
    ZelkaRoomRegisterModerationResultEventListener(&room_, &OnResult);
    // Only the hands are listened to; the other lecture mode callback is passed as null, so
    // nothing else of lecture mode appears among the heard lines.
    ZelkaRoomRegisterLectureModeEventListener(&room_, nullptr, &OnHands);
    // The room's address as a membership would name it.
    ASSERT_TRUE(ZelkaRoomSetId_(&room_, "room1@muc.test"));
  }
  // Takes things down in the reverse order of SetUp. Open role changes are answered while the room
  // still exists, the room goes before its user, and the endpoint goes only after its queue has
  // been drained. The global hooks set in SetUp are put back, so the next test starts from the
  // defaults.
  void TearDown() override {
    membership_.ForgetConnections();
    // Gives each request still open its one answer. Code 7 is the one that maps to MiscLocalError.
    for (auto& r : extra_.roleChanges) r.first(r.second, 7);
    extra_.roleChanges.clear();
    JexSharedVoidPtrDestruct(&room_);
    JexSharedVoidPtrDestruct(&user_);
    // Runs after room and user have been released and before the endpoint is disabled, so that
    // what their release queued on the endpoint can still run there.
    Drain();
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointDisable(ZelkaEndpointGet(&endpoint_, "test"));
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    // Released only now, when room and user, which could ask for the presenter, are gone. The
    // pointer the table entries use is cleared after it.
    JexStringDestruct(&extra_.presenter);
    extra = nullptr;
    ZelkaTestAwaitLibraryStop();
  }
  // Ignores the request and hands out the same scripted service each time. The added reference
  // belongs to the receiver; without it the receiver's release would take away the fixture's own.
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaRoomModerationTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  // Queues a task on the endpoint and waits until it has run. A failing ASSERT leaves only this
  // function, so TearDown still goes on to its remaining steps.
  void Drain() {
    // Reset before the task is queued. Otherwise the true of an earlier test would end the wait at
    // once, or a reset after queueing could wipe out the new task's answer.
    moderationDrained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                          [](JexProperties*) { moderationDrained = true; },
                                          nullptr));
    // Polls up to 1000 times with 10 ms in between, so a queue that is stuck fails the test after
    // about ten seconds instead of hanging it.
    for (int i = 0; i < 1000 && !moderationDrained; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(moderationDrained.load());
  }
  // The application messages sent since the last call.
  Lines TakeSent() {
    Lines sent;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& c : membership_.calls) {
      // rfind with position 0 matches only at the start, so this is a prefix test. Calls such as
      // "SendMessage(" or "SetProperties" don't pass and are left out of the result.
      if (c.rfind("SendAppMessage(", 0) == 0 || c.rfind("RequestRoleChange(", 0) == 0) {
        sent.push_back(c);
      }
    }
    // Drops all recorded calls, including the ones not returned. A Count on the membership after
    // TakeSent therefore sees only what came later.
    membership_.calls.clear();
    return sent;
  }
  void ClearCalls() { membership_.calls.clear(); }
  // A participant handle of the room by id.
  JexSharedVoidPtr Participant(const char* id) {
    // The caller owns the returned handle and ends it with JexSharedVoidPtrDestruct. If the id is
    // unknown the expectation fails and names it, but the test continues with whatever the handle
    // then holds.
    JexSharedVoidPtr p;
    JexTestLent lentP_{&p};  // handed to exports as a callback would
    EXPECT_TRUE(ZelkaRoomFindParticipantById_(&room_, id, &p)) << id;
    return p;
  }
  // Answers the framework's properties requests: reads with OK, writes with
  // code (once), until none is pending.
  void AnswerProperties(int32_t writeCode) {
    // Only the first write gets writeCode; the ones after it get 0. AnswerProperties(3) thus
    // refuses a change once and lets a repeated attempt succeed.
    bool wrote = false;
    // Both queues are looked at anew in each round, because an answer can bring on the next
    // request. The limit of 20 ends the loop if requests keep coming. With nothing pending it does
    // nothing, so it may also follow a call that was refused.
    for (int i = 0; i < 20 && (!membership_.reads.empty() || !membership_.writes.empty()); ++i) {
      if (!membership_.reads.empty()) {
        membership_.AnswerRead(0);
      } else {
        membership_.AnswerWrite(wrote ? 0 : writeCode);
        wrote = true;
      }
    }
  }
  // AnswerProperties(0) for a C caller.
  static void Settle(void* self) { static_cast<ZelkaRoomModerationTest*>(self)->AnswerProperties(0); }
  // Plays a message arriving from the given sender, with its length passed explicitly. The tests
  // read Heard() right after it, so they count on the listeners having been called before this
  // returns.
  void App(const char* sender, const std::string& payload) {
    membership_.L()->AppMessage(membership_.listener, sender, payload.c_str(), payload.size());
  }

  // The first member declared and so the last destroyed: the folder outlasts the other members,
  // which may still have files in it.
  JexTestTempFolder temp_{"zelkaroommoderation"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexTestLent lentEndpoint_{&endpoint_};  // handed to exports as a callback would
  JexSharedVoidPtr user_;
  JexTestLent lentUser_{&user_};  // handed to exports as a callback would
  JexSharedVoidPtr room_;
  JexTestLent lentRoom_{&room_};  // handed to exports as a callback would
  JexTestScriptedService service_;
  ScriptedMembership membership_;
  // The membership's handle points at this copy from SetUp on, so it has to stay alive and in
  // place as long as the room can call the membership.
  JexRoomMembership table_{};
  Extra extra_;
  std::mutex lock_;
};

// A text argument for the room's operations.
struct Arg {
  explicit Arg(const char* text) { JexStringConstructCStr(&value, text, ModerationHeap()); }
  ~Arg() { JexStringDestruct(&value); }
  // Lets a test write &id where a const JexString* is wanted. The address of the Arg itself can't
  // be had this way, and a call that needs a plain JexString* takes &a.value instead.
  const JexString* operator&() const { return &value; }
  JexString value;
};

// The start of a moderation message up to its body. Whoever appends a body also has to close the
// outer object, which is why the expected texts end in one more brace than the body needs.
const char kBody[] = R"({"category":"moderation","body":)";

// ---- The room handle's exports.

TEST_F(ZelkaRoomModerationTest, HandleExportsCopyReleaseAndReadTheRoom) {
  EXPECT_EQ(ZelkaRoomGetUserDataNative(&room_), nullptr);
  int word = 0;
  // The data is kept with the room and not with the handle: the copy made below reads the same
  // pointer, and it is still there after the copy has been released.
  ZelkaRoomSetUserDataNative(&room_, &word);
  // A copy is a block of its own on the same room.
  JexSharedVoidPtr* copy = ZelkaRoomConstructCopyNative(&room_);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &room_);
  EXPECT_EQ(ZelkaRoomGetUserDataNative(copy), &word);
  EXPECT_EQ(ZelkaRoomGetUserNative(copy), ZelkaRoomGetUser(&room_));
  EXPECT_NE(ZelkaRoomGetUserNative(copy), nullptr);
  EXPECT_STREQ(ZelkaRoomGetIdNative(copy), ZelkaRoomGetId(&room_)->text != nullptr
                                               ? ZelkaRoomGetId(&room_)->text
                                               : "");
  EXPECT_EQ(ZelkaRoomGetTypeNative(copy), ZelkaRoomGetImpl_(&room_)->type);
  ZelkaRoomDestructNative(copy);
  // The room outlives the released copy.
  EXPECT_EQ(ZelkaRoomGetUserDataNative(&room_), &word);
  // The pointer refers to a local of this test while the room lives on until TearDown, so it is
  // taken out again.
  ZelkaRoomSetUserDataNative(&room_, nullptr);
  // What is not a live room is refused.
  JexSharedVoidPtr none;
  JexTestLent lentNone_{&none};  // handed to exports as a callback would
  // A constructed but empty handle. The exports answer it with null, an empty string or 0, and the
  // two that take a null pointer here accept that as well.
  JexSharedVoidPtrConstructDefault(&none);
  EXPECT_EQ(ZelkaRoomConstructCopyNative(&none), nullptr);
  EXPECT_EQ(ZelkaRoomConstructCopyNative(nullptr), nullptr);
  EXPECT_EQ(ZelkaRoomGetUserNative(&none), nullptr);
  EXPECT_STREQ(ZelkaRoomGetIdNative(&none), "");
  EXPECT_EQ(ZelkaRoomGetTypeNative(&none), 0);
  ZelkaRoomDestructNative(nullptr);
}

// A C99 application handed the live room: copies, user data, every listener
// family, vectors and arrays, every record default; the PIN, pass code and
// password it hands the room never reach a log line.
TEST_F(ZelkaRoomModerationTest, AC99ApplicationDrivesTheLiveRoom) {
  // The second argument marks the local participant, without whom hands can't be raised. Bob is
  // added without it and is a remote one.
  membership_.AddMembers({"me"}, true);
  membership_.AddMembers({"bob"});
  JexSharedVoidPtr bob = Participant("bob");
  JexTestLent lentBob_{&bob};  // handed to exports as a callback would
  // The tests in which a single hand is dismissed report this mode first. DismissAllRaisedHands
  // goes out without it in the test of the composed messages.
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  ClearCalls();
  // The tenant's PIN lengths: 4 to 10.
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  ZelkaTenantCapabilities caps;
  ZelkaTenantCapabilitiesConstructDefault(&caps, ModerationHeap());
  caps.minimumRoomPinLength = 4;
  caps.maximumRoomPinLength = 10;
  // The user's capabilities are swapped for a record on this test's stack, under the lock that
  // guards the pointer. The old pointer has to be back before caps is destructed, or the user
  // would be left with a dangling one.
  JexCriticalSectionEnter(&u->loginLock);
  ZelkaTenantCapabilities* saved = u->tenantCapabilities;
  u->tenantCapabilities = &caps;
  JexCriticalSectionLeave(&u->loginLock);
  ZelkaCapiRoomLiveReport report{};
  report.context = this;
  // The C side can't call a member function, so it gets a static one and the fixture as its
  // context, to have pending property requests answered midway.
  report.settle = &Settle;
  std::vector<JexTestLogCapture::Line> lines;
  {
    JexTestLogCapture log("all@all");
    ZelkaCapiRoomLive(&room_, &bob, &report);
    // Answers what the C application left pending while the log is still being captured, so the
    // lines written for those answers are searched for the secrets too.
    AnswerProperties(0);
    lines = log.Lines();
  }
  JexCriticalSectionEnter(&u->loginLock);
  u->tenantCapabilities = saved;
  JexCriticalSectionLeave(&u->loginLock);
  ZelkaTenantCapabilitiesDestruct(&caps);
  EXPECT_EQ(report.failures, 0);
  EXPECT_EQ(report.connectionPropertiesHeard, 1);
  // No service operations are set here, so deletion and favourite end at once with these failures.
  // The test of both operations further down hears the same as numbers.
  EXPECT_EQ(report.deleteResult, ZELKA_ROOMDELETERESULT_MiscError);
  EXPECT_EQ(report.favoriteResult, ZELKA_ROOMSETFAVORITERESULT_MiscLocalError);
  // The vector's participant was dismissed.
  bool dismissed = false;
  for (const std::string& c : TakeSent()) {
    // The three texts must stand in the same message. The participant is searched for with its key
    // and quotes, so a longer id that merely contains bob doesn't count.
    if (c.find("capi-dismiss") != std::string::npos &&
        c.find(R"("participant":"bob")") != std::string::npos &&
        c.find("DismissRaisedHand") != std::string::npos)
      dismissed = true;
  }
  EXPECT_TRUE(dismissed);
  // Unregistered, and the hidden window kept its size.
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  EXPECT_EQ(impl->onPipEvent.load(), nullptr);
  EXPECT_EQ(impl->statisticsWidth.load(), 0.0);
  // Without this, a capture that recorded nothing would let the search below pass with nothing
  // searched.
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const char* secret : {ZELKA_CAPI_ROOMLIVE_PIN, ZELKA_CAPI_ROOMLIVE_PASSCODE,
                               ZELKA_CAPI_ROOMLIVE_PASSWORD}) {
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.function << ": "
                                                              << line.message;
    }
  }
  JexSharedVoidPtrDestruct(&bob);
}

void OnSubjectHeard(const JexSharedVoidPtr*, const char* subject) {
  Hear(std::string("subject ") + subject);
}
// The two flags follow name and description as digits without a space: members-only and
// password-protected both set give "11".
void OnPropertiesHeard(const JexSharedVoidPtr*, const ZelkaRoomProperties* p) {
  Hear(std::string("properties ") + p->name.text + " " + p->description.text + " " +
       std::to_string(p->isMembersOnly) + std::to_string(p->isPasswordProtected));
}

// What the room announces through its membership: the subject, and a
// configuration its owner pushed, reach the application's listeners.
TEST_F(ZelkaRoomModerationTest, TheSubjectAndAPushedConfigurationReachTheirListeners) {
  ASSERT_TRUE(ZelkaRoomRegisterSubjectEventListenerNative(&room_, &OnSubjectHeard));
  ASSERT_TRUE(ZelkaRoomRegisterRoomPropertiesEventListenerNative(&room_, &OnPropertiesHeard));
  Arg subject("Quarterly review");
  membership_.L()->SubjectChanged(membership_.listener, &subject);
  JexRoomProperties props;
  ASSERT_NE(JexRoomPropertiesConstructDefault(&props, ModerationHeap()), nullptr);
  JexStringAssignCStr(&props.name, "Planning");
  JexStringAssignCStr(&props.description, "Budget");
  props.isMembersOnly = true;
  props.isPasswordProtected = true;
  // The framework's record is destructed right after this call, so the listener must have taken
  // its values by then. It did so by writing them into the heard line.
  membership_.L()->Configuration(membership_.listener, &props);
  JexRoomPropertiesDestruct(&props);
  EXPECT_EQ(Heard(), (Lines{"subject Quarterly review", "properties Planning Budget 11"}));
  ASSERT_TRUE(ZelkaRoomUnregisterSubjectEventListenerNative(&room_));
  membership_.L()->SubjectChanged(membership_.listener, &subject);
  EXPECT_EQ(Heard().size(), 2u);
}

TEST_F(ZelkaRoomModerationTest, TheStatisticsWindowIsResizedOnlyWhileShown) {
  ZelkaRoomImpl* impl = ZelkaRoomGetImpl_(&room_);
  ZelkaRoomResizeStatisticsDialogNative(&room_, 800, 600);
  EXPECT_EQ(impl->statisticsWidth.load(), 0.0);
  // The state is set by hand, so Show has something to bring up without a window having been
  // created. The last line puts it back to None, so the teardown doesn't meet a window that isn't
  // there.
  impl->statisticsWindow.store(ZELKA_ROOMSTATISTICSWINDOW_Hidden);
  ZelkaRoomShowStatisticsDialogNative(&room_);
  ZelkaRoomResizeStatisticsDialogNative(&room_, 800, 600);
  EXPECT_EQ(impl->statisticsWidth.load(), 800.0);
  EXPECT_EQ(impl->statisticsHeight.load(), 600.0);
  ZelkaRoomHideStatisticsDialogNative(&room_);
  // The window is hidden again, so this 1 by 1 leaves the stored 800 by 600 as they were, just as
  // the first resize left them at 0.
  ZelkaRoomResizeStatisticsDialogNative(&room_, 1, 1);
  EXPECT_EQ(impl->statisticsWidth.load(), 800.0);
  impl->statisticsWindow.store(ZELKA_ROOMSTATISTICSWINDOW_None);
}

// Profiles in the application's storage, through the exports.
TEST_F(ZelkaRoomModerationTest, ParticipantProfilesAreBuiltInTheApplicationsStorage) {
  // The caller provides the memory, and the call returns that same address on success. Destroy
  // ends the contents but not the memory, which is why the same storage can be filled a second
  // time.
  ZelkaRoomParticipantProfile storage;
  ASSERT_EQ(ZelkaRoomCreateParticipantProfileNative(&room_, &storage, "bob", 0, 1, 2, 1),
            &storage);
  EXPECT_STREQ(storage.userId.text, "bob");
  // The four numbers after the id are the profile's settings. Of 0, 1, 2, 1 the second is the
  // camera and the third the window share, as the properties test also reads them back.
  EXPECT_EQ(storage.camera, 1);
  ZelkaRoomDestroyParticipantProfileNative(&room_, &storage);
  ASSERT_EQ(ZelkaRoomCreateParticipantProfileNative(&room_, &storage, nullptr, 2, 2, 2, 2),
            &storage);
  EXPECT_EQ(storage.userId.length, 0u);
  ZelkaRoomDestroyParticipantProfileNative(&room_, &storage);
  JexSharedVoidPtr none;
  JexTestLent lentNone_{&none};  // handed to exports as a callback would
  JexSharedVoidPtrConstructDefault(&none);
  EXPECT_EQ(ZelkaRoomCreateParticipantProfileNative(&none, &storage, "bob", 0, 0, 0, 0), nullptr);
}

// ---- Requests: each operation's exact message, sent with its request id.

TEST_F(ZelkaRoomModerationTest, EveryRequestComposesItsMessage) {
  membership_.AddMembers({"me"}, true);
  membership_.AddMembers({"bob"});
  // RemovePresenter takes no participant; it asks the membership who presents and names that one.
  // That is why its expected message below holds bob.
  extra_.hasPresenter = true;
  JexSharedVoidPtr bob = Participant("bob");
  JexTestLent lentBob_{&bob};  // handed to exports as a callback would
  Arg id("r1"), bobId("bob");
  ZelkaRoleAuthorization withCode, without;
  ZelkaRoleAuthorizationConstructDefault(&withCode, ModerationHeap());
  ZelkaRoleAuthorizationConstructDefault(&without, ModerationHeap());
  withCode.hasPassCode = true;
  JexStringAssignCStr(&withCode.passCode, "4711");
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::string body;
  };
  // Ends with the body's closing brace, so the expected texts that append it leave theirs open.
  // Those without it close the body themselves and carry no properties at all.
  const std::string soft = R"(,"properties":"canUnmute"})";
  // The calls are kept as functions and run one by one in the loop, capturing by reference, so ids
  // and handles must live until it ends. RaiseHand stands before UnraiseHand, which lowers the
  // hand again. Each pair of a silence and a revoke differs only in the canUnmute property.
  const Case cases[] = {
      {"RaiseHand", [&] { return ZelkaRoomRaiseHand(&room_, &OnHand, &id); },
       R"({"participant":"me","entity":"LectureMode","action":"RaiseHand")" + soft},
      {"UnraiseHand", [&] { return ZelkaRoomUnraiseHand(&room_, &id); },
       R"({"participant":"me","entity":"LectureMode","action":"UnraiseHand")" + soft},
      {"DismissAll", [&] { return ZelkaRoomDismissAllRaisedHands(&room_, &id); },
       R"({"participant":"me","entity":"LectureMode","action":"DismissAllRaisedHands"})"},
      {"StartLecture", [&] { return ZelkaRoomStartLectureMode(&room_, &id); },
       R"({"entity":"LectureMode","action":"StartLecture"})"},
      {"StopLecture", [&] { return ZelkaRoomStopLectureMode(&room_, &id); },
       R"({"entity":"LectureMode","action":"StopLecture"})"},
      {"SetPresenter", [&] { return ZelkaRoomSetPresenter(&room_, &bob, &id); },
       R"({"participant":"bob","entity":"LectureMode","action":"SetPresenter"})"},
      {"RemovePresenter", [&] { return ZelkaRoomRemovePresenter(&room_, &id); },
       R"({"participant":"bob","entity":"LectureMode","action":"RemovePresenter"})"},
      {"AudioSilenceAll", [&] { return ZelkaRoomRequestAudioSilenceForAll(&room_, &id); },
       R"({"entity":"microphone","action":"mute")" + soft},
      {"AudioSilenceOne",
       [&] { return ZelkaRoomRequestAudioSilenceForParticipant(&room_, &bobId, &id); },
       R"({"participant":"bob","entity":"microphone","action":"mute")" + soft},
      {"VideoSilenceAll", [&] { return ZelkaRoomRequestVideoSilenceForAll(&room_, &id); },
       R"({"entity":"camera","action":"mute")" + soft},
      {"VideoSilenceOne",
       [&] { return ZelkaRoomRequestVideoSilenceForParticipant(&room_, &bobId, &id); },
       R"({"participant":"bob","entity":"camera","action":"mute")" + soft},
      {"RevokeAudioAll", [&] { return ZelkaRoomRevokeAudioForAll(&room_, true, &id); },
       R"({"entity":"microphone","action":"mute"})"},
      {"RestoreAudioAll", [&] { return ZelkaRoomRevokeAudioForAll(&room_, false, &id); },
       R"({"entity":"microphone","action":"unmute"})"},
      {"RevokeAudioOne",
       [&] { return ZelkaRoomRevokeAudioForParticipant(&room_, &bobId, true, &id); },
       R"({"participant":"bob","entity":"microphone","action":"mute"})"},
      {"RevokeVideoAll", [&] { return ZelkaRoomRevokeVideoForAll(&room_, true, &id); },
       R"({"entity":"camera","action":"mute"})"},
      {"RestoreVideoOne",
       [&] { return ZelkaRoomRevokeVideoForParticipant(&room_, &bobId, false, &id); },
       R"({"participant":"bob","entity":"camera","action":"unmute"})"},
  };
  ClearCalls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.call());
    // Compares the complete list, so a call that sent a second message would fail too. Of the
    // appended "})" the brace closes the message and the parenthesis the recorded call.
    EXPECT_EQ(TakeSent(), Lines{"SendAppMessage(r1," + std::string(kBody) + c.body + "})"});
  }
  // The moderator PIN: the pass code travels, the log never shows it.
  JexTestLogCapture log("all@ZelkaRoom");
  EXPECT_TRUE(ZelkaRoomSetRoleChangeAuthorization(&room_, 0, &withCode, &id));
  // Role 2 leads to the same "moderator" text as role 0. Without a pass code the type and value
  // fields are left out, rather than sent empty.
  EXPECT_TRUE(ZelkaRoomSetRoleChangeAuthorization(&room_, 2, &without, &id));
  EXPECT_TRUE(ZelkaRoomRemoveRoleChangeAuthorization(&room_, 0, &id));
  const std::string auth = R"(SendAppMessage(r1,{"category":"moderationAuthorization","body":)";
  EXPECT_EQ(TakeSent(),
            (Lines{auth + R"({"role":"moderator","action":"SetModeratorPin",)"
                          R"("authorizationType":"passCode","authorizationValue":"4711"}}))",
                   auth + R"({"role":"moderator","action":"SetModeratorPin"}}))",
                   auth + R"({"role":"moderator","action":"RemoveModeratorPin"}}))"}));
  for (const std::string& line : log.Messages()) EXPECT_EQ(line.find("4711"), std::string::npos);
  ZelkaRoleAuthorizationDestruct(&withCode);
  ZelkaRoleAuthorizationDestruct(&without);
  JexSharedVoidPtrDestruct(&bob);
}

TEST_F(ZelkaRoomModerationTest, RefusalsSendNothing) {
  Arg id("r");
  // Stays empty: a dismissal has to name at least one participant, so the empty list and the null
  // list are both refused below.
  JexVector<JexSharedPtr> none;
  JexVectorSharedVoidPtrConstructDefault(&none, ModerationHeap());
  ClearCalls();
  // No local participant yet.
  EXPECT_FALSE(ZelkaRoomRaiseHand(&room_, &OnHand, &id));
  EXPECT_FALSE(ZelkaRoomUnraiseHand(&room_, &id));
  EXPECT_FALSE(ZelkaRoomDismissAllRaisedHands(&room_, &id));
  membership_.AddMembers({"me"}, true);
  EXPECT_FALSE(ZelkaRoomDismissRaisedHand(&room_, &none, &id));
  EXPECT_FALSE(ZelkaRoomDismissRaisedHand(&room_, nullptr, &id));
  // Role 1 is refused by the authorization operations.
  EXPECT_FALSE(ZelkaRoomSetRoleChangeAuthorization(&room_, 1, nullptr, &id));
  EXPECT_FALSE(ZelkaRoomRemoveRoleChangeAuthorization(&room_, 1, &id));
  extra_.hasPresenter = false;
  EXPECT_FALSE(ZelkaRoomRemovePresenter(&room_, &id));
  EXPECT_EQ(TakeSent(), Lines{});
  // A raised hand refuses a second raise until it is lowered.
  EXPECT_TRUE(ZelkaRoomRaiseHand(&room_, &OnHand, &id));
  EXPECT_FALSE(ZelkaRoomRaiseHand(&room_, &OnHand, &id));
  EXPECT_TRUE(ZelkaRoomUnraiseHand(&room_, &id));
  EXPECT_TRUE(ZelkaRoomRaiseHand(&room_, &OnHand, &id));
  // Raise, unraise and raise again make three messages; the second raise in a row was refused
  // without sending one.
  EXPECT_EQ(TakeSent().size(), 3u);
  // A framework room that does not take the message: false.
  membership_.appMessageResult = false;
  EXPECT_FALSE(ZelkaRoomStartLectureMode(&room_, &id));
  JexVectorSharedVoidPtrDestruct(&none);
}

// ---- The service's commands

TEST_F(ZelkaRoomModerationTest, ServerCommandsReachTheEndpointAndTheListener) {
  struct Case {
    const char* entity;
    const char* action;
    const char* properties;
    const char* heard;  // "" when the command is refused
  };
  // A command is soft when its properties contain canUnmute anywhere, as in "x canUnmute y", and
  // hard when they are null, empty or without it. Unknown entities and actions are refused. The
  // last row shows that case counts: "DismissRaisedHand" isn't taken, while "dismissRaisedHand"
  // is, further down.
  const Case cases[] = {
      {"microphone", "mute", nullptr, "command 1 hard mute"},
      {"microphone", "mute", "x canUnmute y", "command 1 soft mute"},
      {"camera", "mute", "canUnmute", "command 0 soft mute"},
      {"camera", "unmute", "", "command 0 hard unmute"},
      {"speaker", "mute", nullptr, ""},
      {"camera", "pause", nullptr, ""},
      {"LectureMode", "DismissRaisedHand", nullptr, ""},
  };
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entity) + "/" + c.action);
    {
      std::lock_guard<std::mutex> l(heardMutex);
      heard.clear();
    }
    ZelkaRoomProcessServerModerationMessage(&room_, c.entity, c.action, c.properties);
    EXPECT_EQ(Heard(), c.heard[0] != '\0' ? Lines{c.heard} : Lines{});
  }
  // The last camera command that was taken is the unmute; the "pause" after it was refused and
  // left the flag alone.
  EXPECT_TRUE(e->devices.cameraModerationMute == false);
  // The hand: dismissed by "dismissRaisedHand", approved by an unmute.
  membership_.AddMembers({"me"}, true);
  Arg id("r");
  {
    std::lock_guard<std::mutex> l(heardMutex);
    heard.clear();
  }
  ASSERT_TRUE(ZelkaRoomRaiseHand(&room_, &OnHand, &id));
  ZelkaRoomProcessServerModerationMessage(&room_, "LectureMode", "dismissRaisedHand", nullptr);
  // Accepted only because the dismissal before it lowered the hand; a hand still up refuses a
  // second raise.
  ASSERT_TRUE(ZelkaRoomRaiseHand(&room_, &OnHand, &id));
  ZelkaRoomProcessServerModerationMessage(&room_, "microphone", "mute", nullptr);
  EXPECT_TRUE(e->devices.microphoneModerationMute);
  ZelkaRoomProcessServerModerationMessage(&room_, "microphone", "unmute", "canUnmute");
  EXPECT_FALSE(e->devices.microphoneModerationMute);
  // The mute in the middle leaves the raised hand alone. The unmute is told twice: first as the
  // approval of the hand, "hand 2", then as the command itself.
  EXPECT_EQ(Heard(), (Lines{"hand 3", "command 1 hard mute", "hand 2", "command 1 soft unmute"}));
}

TEST_F(ZelkaRoomModerationTest, OnlyTheRoomAndTheServiceModerate) {
  const std::string mute = R"({"category":"moderation","body":{"entity":"microphone","action":"mute"}})";
  JexTestLogCapture log("all@ZelkaRoom");
  // What counts is the sender's address, not the content: the same payload is dropped with a
  // warning when it comes from an occupant (the room's address plus a name), from a user or from
  // nobody. The bare room address and the service's domain are heard.
  App("room1@muc.test/bob", mute);  // an occupant
  App("bob@chat.test", mute);       // a user
  App("", mute);
  EXPECT_EQ(Heard(), Lines{});
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "dropped"), 3) << log.Dump();
  App("room1@muc.test", mute);  // the room
  App("muc.test", R"({"category":"moderation","body":{"entity":"camera","action":"mute",)"
                  R"("properties":"canUnmute"}})");  // the service
  // From here on the sender is accepted and the message itself is incomplete. The first has a body
  // without an action, the second no category, and each gives its own error line; the third can't
  // be parsed. None of them reaches the listener.
  App("muc.test", R"({"category":"moderation","body":{"entity":"audio"}})");
  App("muc.test", R"({"body":{}})");
  App("muc.test", "not json");
  EXPECT_EQ(Heard(), (Lines{"command 1 hard mute", "command 0 soft mute"}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "missing device/action"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "missing category/body"), 1) << log.Dump();
  // The service is recognised even when the room's own address is unknown; a missing sender is
  // refused whatever the room.
  EXPECT_TRUE(ZelkaRoomIsModerationSender_("muc.test", nullptr));
  EXPECT_FALSE(ZelkaRoomIsModerationSender_(nullptr, "room"));
}

// The service's mute, hard or soft, silences the virtual microphone towards
// the conference until the user takes the microphone back.
TEST_F(ZelkaRoomModerationTest, TheServicesMuteStopsTheVirtualMicrophoneReachingTheConference) {
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  JexTestConferenceMicrophone microphone;
  ASSERT_EQ(microphone.Start(e), "");
  struct Case {
    const char* properties;
    const char* heard;
  };
  // The second row starts from the state the first one left: the user has taken the microphone
  // back, so the silence seen there comes from the soft mute.
  for (const Case& c : {Case{"", "command 1 hard mute"}, Case{"canUnmute", "command 1 soft mute"}}) {
    SCOPED_TRACE(c.heard);
    {
      std::lock_guard<std::mutex> l(heardMutex);
      heard.clear();
    }
    App("muc.test", std::string(R"({"category":"moderation","body":{"entity":"microphone",)") +
                        R"("action":"mute","properties":")" + c.properties + R"("}})");
    EXPECT_EQ(Heard(), Lines{c.heard});
    EXPECT_TRUE(e->devices.microphoneModerationMute);
    // Hard and soft differ in what the listener hears, but both set the moderation flag and both
    // keep the sound from the conference.
    EXPECT_FALSE(microphone.Reaches());
    // The user unmutes: the conference hears the microphone again.
    ASSERT_TRUE(ZelkaEndpointSetMicrophonePrivacy(e, false));
    EXPECT_TRUE(microphone.Reaches());
  }
  EXPECT_TRUE(microphone.Stop());
}

// ---- Results

TEST_F(ZelkaRoomModerationTest, ResultsMapTheirStatusActionAndParticipant) {
  membership_.AddMembers({"me"}, true);
  // The longer id is added first on purpose. A search that took the first id containing "12" would
  // return "123", so the first row holds only if an exact match goes before a partial one.
  membership_.AddMembers({"123", "12"});
  struct Case {
    const char* participant;
    const char* status;
    const char* action;
    const char* heard;
  };
  // Participants are looked up by exact id, then by a part of it: "23" occurs only within "123".
  // An unknown, empty or null id gives "-", and the empty one doesn't match everybody. An action
  // that isn't known becomes 14, one past the last known one.
  const Case cases[] = {
      {"12", "ok", "mute", "result 12 0 0 q"},  // the exact id, not "123"
      {"23", "unauthorized", "unmute", "result 123 2 1 q"},  // a part of an id
      {nullptr, "invalidInput", "StartLecture", "result - 3 2 q"},
      {"nobody", "busy", "DisconnectOne", "result - 5 13 q"},
      {"", "ok", "Whatever", "result - 0 14 q"},
  };
  for (const Case& c : cases) {
    ZelkaRoomProcessModerationResultMessage(&room_, c.participant, c.status, c.action, "q");
  }
  Lines expected;
  for (const Case& c : cases) expected.push_back(c.heard);
  EXPECT_EQ(Heard(), expected);
  // Through the message road: the request id is the message's.
  App("muc.test", R"({"category":"result","requestId":"r9","body":{"participant":"12",)"
                  R"("action":"SetPresenter","status":"ok"}})");
  EXPECT_EQ(Heard().back(), "result 12 0 4 r9");
}

// A tenant-token login shows every occupant of one room under the same
// rewritten id; requests name a participant by the roster id the
// conference knows (they named the shared form, which no service can tell
// apart), and results naming that id find it again.
TEST_F(ZelkaRoomModerationTest, ATenantTokenParticipantIsNamedByItsRosterId) {
  // Set before the members are added, so that they get the ids of a tenant-token login.
  ZelkaUserGet(&user_, "test")->tenantLogin = true;
  membership_.AddMembers({"demo_t@rooms.test/me"}, true);
  membership_.AddMembers({"demo_t@rooms.test/ann", "demo_t@rooms.test/bob"});
  JexVector<JexSharedPtr> all;
  JexVectorSharedVoidPtrConstructDefault(&all, ModerationHeap());
  ASSERT_TRUE(ZelkaRoomGetParticipants_(&room_, &all));
  JexVector<JexSharedPtr> bob;
  JexVectorSharedVoidPtrConstructDefault(&bob, ModerationHeap());
  for (const JexSharedPtr* p = all.begin; p != all.end; ++p) {
    EXPECT_STREQ(ZelkaParticipantGetId(p), "demo@t");  // the shown form, shared
    // Both remote participants show the same id, so the one meant is picked by its conference id.
    // The vector must hold a handle of its own, because the list it was picked from is released
    // before it is used.
    if (strcmp(ZelkaParticipantGetConferenceId_(p), "demo_t@rooms.test/bob") == 0)
      JexVectorSharedVoidPtrPushBack(&bob, p);
  }
  JexVectorSharedVoidPtrDestruct(&all);
  ASSERT_EQ(bob.end - bob.begin, 1);
  Arg id("d");
  ClearCalls();
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  ASSERT_TRUE(ZelkaRoomDismissRaisedHand(&room_, &bob, &id));
  // The roster id's slash appears as \/ in the message: the JSON is written with slashes escaped,
  // which a JSON reader turns back into a plain slash.
  EXPECT_EQ(TakeSent(),
            Lines{"SendAppMessage(d," + std::string(kBody) +
                  R"({"participant":"demo_t@rooms.test\/bob","entity":"LectureMode",)"
                  R"("action":"DismissRaisedHand","properties":"canUnmute"}}))"});
  JexVectorSharedVoidPtrDestruct(&bob);
  ZelkaRoomProcessModerationResultMessage(&room_, "demo_t@rooms.test/bob", "ok", "mute", "q");
  // The result named the roster id and found its participant, but the line shows that
  // participant's displayed id, hence demo@t.
  EXPECT_EQ(Heard().back(), "result demo@t 0 0 q");
}

TEST_F(ZelkaRoomModerationTest, DismissalsGoOneAtATimeLastFirstAndStopWhenUnauthorized) {
  membership_.AddMembers({"me"}, true);
  membership_.AddMembers({"a", "b", "c"});
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, ModerationHeap());
  for (const char* id : {"a", "b", "c"}) {
    JexSharedVoidPtr p = Participant(id);
    JexTestLent lentP_{&p};  // handed to exports as a callback would
    JexVectorSharedVoidPtrPushBack(&list, &p);
    // Releases the local handle only; the list has one of its own and is used again and again
    // below.
    JexSharedVoidPtrDestruct(&p);
  }
  Arg id("d");
  ClearCalls();
  auto dismiss = [](const char* who) {
    return "SendAppMessage(d," + std::string(kBody) + R"({"participant":")" + who +
           R"(","entity":"LectureMode","action":"DismissRaisedHand","properties":"canUnmute"}}))";
  };
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  ASSERT_TRUE(ZelkaRoomDismissRaisedHand(&room_, &list, &id));
  // The list is a, b, c and only c has been sent. The next one goes out when the service's result
  // for the one before arrives, so a list in progress always has one message open.
  EXPECT_EQ(TakeSent(), Lines{dismiss("c")});
  // A second list waits for the first.
  EXPECT_FALSE(ZelkaRoomDismissRaisedHand(&room_, &list, &id));
  ZelkaRoomProcessModerationResultMessage(&room_, "c", "ok", "DismissRaisedHand", "d");
  EXPECT_EQ(TakeSent(), Lines{dismiss("b")});
  // The result unauthorized ends the list: a was still left, but no message for it follows, since
  // it could only be refused the same way.
  ZelkaRoomProcessModerationResultMessage(&room_, "b", "unauthorized", "DismissRaisedHand", "d");
  EXPECT_EQ(TakeSent(), Lines{});
  EXPECT_EQ(Heard(), (Lines{"result c 0 8 d", "result b 2 8 d"}));
  // The list is empty again: a new one is taken.
  EXPECT_TRUE(ZelkaRoomDismissRaisedHand(&room_, &list, &id));
  // A send that fails ends the list and reports a failure.
  membership_.appMessageResult = false;
  // The service says ok for c, which prompts the message for b. The membership doesn't take that
  // one, so the last line heard is a failure: c with 5 instead of 0.
  ZelkaRoomProcessModerationResultMessage(&room_, "c", "ok", "DismissRaisedHand", "d");
  EXPECT_EQ(Heard().back(), "result c 5 8 d");
  JexVectorSharedVoidPtrDestruct(&list);
}

TEST_F(ZelkaRoomModerationTest, AnApprovalDismissesTheHandWithoutReportingIt) {
  membership_.AddMembers({"me"}, true);
  membership_.AddMembers({"12", "123"});
  ZelkaRoomReportConferenceMode_(&room_, ZELKA_ROOMCONFERENCEMODE_Lobby);
  JexSharedVoidPtr p = Participant("12");
  JexTestLent lentP_{&p};  // handed to exports as a callback would
  // With an empty request id the room uses "ApproveRaisedHand" in its place, and by that id it
  // later recognises the results of the approval.
  Arg empty("");
  ClearCalls();
  ASSERT_TRUE(ZelkaRoomApproveRaisedHand(&room_, &p, &empty));
  EXPECT_EQ(TakeSent(), Lines{"SendAppMessage(ApproveRaisedHand," + std::string(kBody) +
                              R"({"participant":"12","entity":"microphone","action":"unmute"}}))"});
  // The approval has two steps: unmute the participant, and when that succeeds dismiss the hand.
  // This result of the first step is reported and sets off the second.
  ZelkaRoomProcessModerationResultMessage(&room_, "12", "ok", "unmute", "ApproveRaisedHand");
  // The hand of "12" (not "123") is dismissed with the same request id.
  EXPECT_EQ(TakeSent(),
            Lines{"SendAppMessage(ApproveRaisedHand," + std::string(kBody) +
                  R"({"participant":"12","entity":"LectureMode","action":"DismissRaisedHand",)"
                  R"("properties":"canUnmute"}}))"});
  // The result of the second step comes under the same request id and isn't reported, so the
  // application hears one result for its one call.
  ZelkaRoomProcessModerationResultMessage(&room_, "12", "ok", "DismissRaisedHand",
                                          "ApproveRaisedHand");
  EXPECT_EQ(Heard(), Lines{"result 12 0 1 ApproveRaisedHand"});
  JexSharedVoidPtrDestruct(&p);
}

// ---- Hands raised, owner id

TEST_F(ZelkaRoomModerationTest, RaisedHandsAndOwnerComeFromTheFrameworkRoom) {
  membership_.AddMembers({"a", "b"});
  JexVector<JexString> ids;
  JexVectorStringConstructDefault(&ids, ModerationHeap());
  // "x" isn't in the room and is left out of the report. The others keep the order of the ids and
  // not that of the members, so "hands b a" is expected.
  for (const char* id : {"b", "x", "a"}) {
    JexString s;
    JexStringConstructCStr(&s, id, ModerationHeap());
    JexVectorStringPushBack(&ids, &s);
    JexStringDestruct(&s);
  }
  membership_.L()->RaisedHands(membership_.listener, &ids);
  EXPECT_EQ(Heard(), Lines{"hands b a"});
  Arg owner("carol");
  membership_.L()->OwnerIdReceived(membership_.listener, &owner);
  JexString out;
  JexStringConstructDefault(&out, ModerationHeap());
  ASSERT_TRUE(ZelkaRoomGetOwnerId_(&room_, &out));
  EXPECT_STREQ(out.text, "carol");
  JexStringDestruct(&out);
  JexVectorStringDestruct(&ids);
}

// ---- Roles

TEST_F(ZelkaRoomModerationTest, RoleChangesAskForClearancesAndReportTheirRequestIds) {
  Arg first("one"), second("two");
  ClearCalls();
  ASSERT_TRUE(ZelkaRoomRequestRoleChange(&room_, 0, nullptr, &OnRoleChange, &first));
  ASSERT_TRUE(ZelkaRoomRequestRoleChange(&room_, 1, nullptr, &OnRoleChange, &second));
  // Role 0 is asked for as 3 and role 1 as 1, each for the signed-in user.
  EXPECT_EQ(TakeSent(), (Lines{"RequestRoleChange(alice,3)", "RequestRoleChange(alice,1)"}));
  // Both requests are open now and are answered in the opposite order. The heard ids come out
  // right only if each request carries its own id, rather than the room keeping the latest one.
  ASSERT_EQ(extra_.roleChanges.size(), 2u);
  // Membership codes as the framework passes them: 3 unauthorized, 0 OK.
  extra_.roleChanges[1].first(extra_.roleChanges[1].second, 3);
  extra_.roleChanges[0].first(extra_.roleChanges[0].second, 0);
  // Both have been answered, so TearDown mustn't find them in the list.
  extra_.roleChanges.clear();
  EXPECT_EQ(Heard(), (Lines{"role 2 two", "role 0 one"}));
  EXPECT_EQ(ZelkaRoomRequestRoleChangeResultFromFramework(7),
            ZELKA_ROOMREQUESTROLECHANGERESULT_MiscLocalError);
  EXPECT_EQ(ZelkaRoomRequestRoleChangeResultFromFramework(8),
            ZELKA_ROOMREQUESTROLECHANGERESULT_MiscRemoteError);
}

// ---- Lock and PIN

TEST_F(ZelkaRoomModerationTest, LockAndPinAreRoomPropertyChanges) {
  ZelkaUser* u = ZelkaUserGet(&user_, "test");
  ClearCalls();
  ASSERT_TRUE(ZelkaRoomLockRoom(&room_, &OnLock));
  AnswerProperties(0);
  ASSERT_TRUE(ZelkaRoomUnlockRoom(&room_, &OnLock));
  AnswerProperties(3);  // not owner of the room, after the framework's retries
  EXPECT_EQ(Heard().front(), "lock 0");
  EXPECT_EQ(membership_.Count("SetProperties") >= 2, true);
  // The PIN: tenant lengths 4 to 10 when the tenant says so.
  ZelkaTenantCapabilities caps;
  ZelkaTenantCapabilitiesConstructDefault(&caps, ModerationHeap());
  caps.minimumRoomPinLength = 4;
  caps.maximumRoomPinLength = 10;
  ZelkaTenantCapabilities* saved;
  JexCriticalSectionEnter(&u->loginLock);
  // The pointer is read and replaced within one hold of the lock, so no other thread can change it
  // in between. The saved one is put back at the end, before caps is destructed.
  saved = u->tenantCapabilities;
  u->tenantCapabilities = &caps;
  JexCriticalSectionLeave(&u->loginLock);
  JexTestLogCapture log("all@all");
  struct Case {
    const char* pin;
    bool taken;
  };
  // Both limits are tried from each side: with 4 to 10 allowed, three digits and eleven are
  // refused, four and ten are taken. The empty PIN is refused too; clearing a PIN is the job of
  // RemoveRoomPIN.
  const Case cases[] = {{"", false}, {"123", false}, {"1234", true}, {"1234567890", true},
                        {"12345678901", false}};
  for (const Case& c : cases) {
    Arg pin(c.pin);
    EXPECT_EQ(ZelkaRoomSetRoomPIN(&room_, &pin, &OnPin), c.taken) << c.pin;
    // Finishes the change of this row before the next row asks for another. After a refused PIN
    // nothing is pending.
    AnswerProperties(0);
  }
  EXPECT_FALSE(ZelkaRoomSetRoomPIN(&room_, nullptr, &OnPin));
  JexCriticalSectionEnter(&u->loginLock);
  // Without capabilities there are no lengths to keep to, so the three digits below are taken
  // although 4 was the minimum a moment ago.
  u->tenantCapabilities = nullptr;
  JexCriticalSectionLeave(&u->loginLock);
  Arg shortPin("987");
  EXPECT_TRUE(ZelkaRoomSetRoomPIN(&room_, &shortPin, &OnPin));
  AnswerProperties(0);
  EXPECT_TRUE(ZelkaRoomRemoveRoomPIN(&room_, &OnPin));
  AnswerProperties(0);
  int pins = 0;
  for (const auto& line : Heard()) pins += line == "pin 0";
  // Two PINs taken within the limits, the short one without limits, and the removal.
  EXPECT_EQ(pins, 4);
  // The network interface records list the machine's interfaces and
  // addresses, which other processes change (a test's namespaces and
  // bridges) and whose names and addresses may hold any digits.
  for (const JexTestLogCapture::Line& line : log.Lines()) {
    if (line.category == "JexNetworkInterface") continue;
    // This text is also the start of both longer PINs, so a log line showing any of the three
    // would be found.
    EXPECT_EQ(line.message.find("1234"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("987"), std::string::npos) << line.message;
  }
  JexCriticalSectionEnter(&u->loginLock);
  u->tenantCapabilities = saved;
  JexCriticalSectionLeave(&u->loginLock);
  ZelkaTenantCapabilitiesDestruct(&caps);
}

// ---- Recording

void OnRecordingFirst(const JexSharedVoidPtr*, int32_t r) { Hear("first " + std::to_string(r)); }
// Writes another word than OnRecordingFirst, so the heard lines tell which of the two callbacks
// was called.
void OnRecording(const JexSharedVoidPtr*, int32_t r) { Hear("recording " + std::to_string(r)); }

TEST_F(ZelkaRoomModerationTest, RecordingIsAPropertyChangeWhoseCallbackStays) {
  ClearCalls();
  // Both answers reach the latest start's callback.
  ASSERT_TRUE(ZelkaRoomStartRecording(&room_, "", &OnRecordingFirst));
  ASSERT_TRUE(ZelkaRoomStartRecording(&room_, nullptr, &OnRecording));
  AnswerProperties(0);
  EXPECT_EQ(membership_.Count("StartRecording()"), 1);
  EXPECT_EQ(membership_.Count("StartRecording(null)"), 1);
  ASSERT_TRUE(ZelkaRoomPauseRecording(&room_, &OnRecording));
  AnswerProperties(0);
  ASSERT_TRUE(ZelkaRoomResumeRecording(&room_, &OnRecording));
  AnswerProperties(0);
  ASSERT_TRUE(ZelkaRoomStopRecording(&room_, &OnRecording));
  AnswerProperties(0);
  // A single "first 0" would fail here: the callback of the first start must not be called once
  // the second start has replaced it, although the first was still unanswered then.
  for (const auto& line : Heard()) EXPECT_EQ(line, "recording 0");
  EXPECT_GE(Heard().size(), 4u);
  // A profile the membership does not take: refused, nothing changes.
  extra_.recordingResult = false;
  ClearCalls();
  JexTestLogCapture log("all@ZelkaRoom");
  EXPECT_FALSE(ZelkaRoomStartRecording(&room_, "gold", &OnRecording));
  // The profile is offered to the membership before any property is read, so a refusal leaves no
  // half-made change behind.
  EXPECT_EQ(membership_.Count("GetProperties"), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to activate the requested recording profile : gold"),
            1)
      << log.Dump();
}

// ---- Invitations, subject, favourite, deletion

void OnInvite(const JexSharedVoidPtr*, const JexString* invitee, int32_t r) {
  Hear("invite " + std::string(invitee->text) + " " + std::to_string(r));
}
// Writes "other" instead of "invite", so that a result reported through a replaced callback would
// be noticed.
void OnInviteOther(const JexSharedVoidPtr*, const JexString*, int32_t r) {
  Hear("other " + std::to_string(r));
}
void OnFavorite(const JexSharedVoidPtr*, bool favorite, int32_t r) {
  Hear(std::string("favorite ") + (favorite ? "1 " : "0 ") + std::to_string(r));
}
void OnDelete(const JexSharedVoidPtr*, int32_t r) { Hear("delete " + std::to_string(r)); }

// Set by the service operation below, which as a lambda without captures can't reach the test's
// locals. The assignment there also serves as its return value, true for a request that was taken.
bool favoriteTaken = false;
const ZelkaRoomServiceOps kTakingService = {
    .setFavorite = [](const JexSharedPtr*, bool) { return favoriteTaken = true; },
    .deleteRoom = [](const JexSharedPtr*) { return true; }};

TEST_F(ZelkaRoomModerationTest, InvitationsGoByRoomTypeAndReportThroughTheLatestCallback) {
  Arg bob("bob");
  struct Case {
    int32_t type;
    bool sent;
  };
  // Only the types 2 to 4 let an invitation through; for the others the call returns false and the
  // membership isn't asked at all.
  const Case cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(ZelkaRoomSetType_(&room_, c.type));
    ClearCalls();
    EXPECT_EQ(ZelkaRoomInvite(&room_, &bob, "hi", &OnInviteOther), c.sent) << c.type;
    EXPECT_EQ(membership_.Count("Invite(bob,hi)"), c.sent ? 1 : 0) << c.type;
  }
  // A refused invitation has still replaced the callback.
  ASSERT_TRUE(ZelkaRoomSetType_(&room_, 1));
  EXPECT_FALSE(ZelkaRoomInvite(&room_, &bob, "hi", &OnInvite));
  Arg carol("carol");
  membership_.L()->InviteResult(membership_.listener, &carol, 9);
  membership_.L()->InviteResult(membership_.listener, &carol, 7);
  // The callback is that of the refused call. The membership's 9 is told as 4, while 7 stays 7.
  EXPECT_EQ(Heard(), (Lines{"invite carol 4", "invite carol 7"}));
  // Everyone of a conversation but the signed-in user; true whatever the
  // single answers.
  const char* ids[] = {"bob", "alice", "carol"};
  JexVector<JexString> invitees;
  JexVectorStringConstructDefault(&invitees, ModerationHeap());
  for (const char* id : ids) {
    Arg a(id);
    JexVectorStringPushBack(&invitees, &a);
  }
  // The room has type 1 here, which refuses a single invitation but allows inviting all. With type
  // 2, set further down, it is the other way round. Alice is in the list, but as the signed-in
  // user she gets no invitation.
  ASSERT_TRUE(ZelkaRoomSetInvitees_(&room_, &invitees));
  extra_.inviteResult = false;
  ClearCalls();
  EXPECT_TRUE(ZelkaRoomInviteAll(&room_, "join", &OnInvite));
  EXPECT_EQ(membership_.calls, (Lines{"Invite(bob,join)", "Invite(carol,join)"}));
  ASSERT_TRUE(ZelkaRoomSetType_(&room_, 2));
  EXPECT_FALSE(ZelkaRoomInviteAll(&room_, "join", &OnInvite));
  EXPECT_TRUE(ZelkaRoomCancelInvite(&room_, &bob));
  EXPECT_TRUE(ZelkaRoomSetSubject(&room_, "news"));
  EXPECT_EQ(membership_.Count("CancelInvite(bob)"), 1);
  EXPECT_EQ(membership_.Count("SetSubject(news)"), 1);
  JexVectorStringDestruct(&invitees);
}

TEST_F(ZelkaRoomModerationTest, FavouriteAndDeletionWithoutAServiceAnswerAtOnce) {
  ZelkaRoomSetFavorite(&room_, true, &OnFavorite);
  ZelkaRoomDelete(&room_, &OnDelete);
  EXPECT_EQ(Heard(), (Lines{"favorite 1 6", "delete 4"}));
  ZelkaRoomSetServiceOps_(&kTakingService);
  ZelkaRoomSetFavorite(&room_, false, &OnFavorite);
  ZelkaRoomDelete(&room_, &OnDelete);
  EXPECT_TRUE(favoriteTaken);
  // A service that takes the request means the answer is still to come, so nothing new is heard
  // until the membership delivers the results below.
  EXPECT_EQ(Heard().size(), 2u);
  // The framework's answers: not owner (4) is a local error; 9 a misc error.
  membership_.L()->FavoriteResult(membership_.listener, 0, 4);
  membership_.L()->DeleteResult(membership_.listener, 9);
  membership_.L()->DeleteResult(membership_.listener, 2);
  // The operations are set without naming a room, so they would stay in force for the tests that
  // follow.
  ZelkaRoomSetServiceOps_(nullptr);
  EXPECT_EQ(Heard(), (Lines{"favorite 1 6", "delete 4", "favorite 0 6", "delete 4", "delete 2"}));
  EXPECT_EQ(ZelkaRoomSetFavoriteResultFromFramework(5), ZELKA_ROOMSETFAVORITERESULT_NotAcceptable);
  EXPECT_EQ(ZelkaRoomSetFavoriteResultFromFramework(8), ZELKA_ROOMSETFAVORITERESULT_MiscRemoteError);
  EXPECT_STREQ(ZelkaRoomInviteResultToString(12), "Unknown");
}

// ---- Connection properties

void OnConnection(const JexSharedVoidPtr*, const ZelkaRoomConnectionProperties* c) {
  Hear(std::string("connection ") + c->roomName.text + " " + std::to_string(c->recordingState) +
       std::to_string(c->webcastingState) + std::to_string(c->isRoomLocked) +
       std::to_string(c->hasModeratorPin) + std::to_string(c->hasRoomPin));
}

TEST_F(ZelkaRoomModerationTest, ConnectionPropertiesAreToldOnlyWhenTheirFiveValuesChange) {
  ZelkaRoomRegisterConnectionPropertiesEventListener(&room_, &OnConnection);
  {
    std::lock_guard<std::mutex> l(heardMutex);
    heard.clear();
  }
  struct Case {
    const char* description;
    bool recording, paused, broadcasting, locked, moderatorPin, roomPin;
    const char* heard;  // "" when nothing is told
  };
  // The rows build on each other, since each is compared with the one before. The five digits are
  // recording (0 off, 2 on, 1 paused), webcasting, locked, moderator PIN and room PIN. The first
  // row is told although all are 0, as there is nothing earlier to compare it with.
  const Case cases[] = {
      {"a", false, false, false, false, false, false, "connection room 00000"},
      {"b", false, false, false, false, false, false, ""},  // the description alone
      {"b", true, false, false, false, false, false, "connection room 20000"},
      {"b", true, true, false, false, false, false, "connection room 10000"},
      {"b", false, false, true, true, false, false, "connection room 01100"},
      {"b", false, false, true, true, true, true, "connection room 01111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heard);
    JexRoomProperties p;
    JexRoomPropertiesConstructDefault(&p, ModerationHeap());
    JexStringAssignCStr(&p.name, "room");
    JexStringAssignCStr(&p.description, c.description);
    p.isLoggingEnabled = c.recording;
    p.isLoggingPaused = c.paused;
    p.isBroadcastingEnabled = c.broadcasting;
    p.isMembersOnly = c.locked;
    p.hasModeratorPin = c.moderatorPin;
    p.isPasswordProtected = c.roomPin;
    // Only what this row adds is looked at, so a row that should be silent is checked by the count
    // staying the same.
    const size_t before = Heard().size();
    ZelkaRoomOnPropertiesChanged_(&room_, &p);
    const Lines now = Heard();
    if (c.heard[0] == '\0') {
      EXPECT_EQ(now.size(), before);
    } else {
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back(), c.heard);
    }
    JexRoomPropertiesDestruct(&p);
  }
  EXPECT_EQ(ZelkaRoomGetPropertiesResultFromFramework(2), ZELKA_ROOMGETPROPERTIESRESULT_Unauthorized);
  EXPECT_EQ(ZelkaRoomGetPropertiesResultFromFramework(6),
            ZELKA_ROOMGETPROPERTIESRESULT_MiscRemoteError);
}

// ---- Properties read and written

TEST_F(ZelkaRoomModerationTest, PropertiesSurviveTheFrameworkRecordAndBack) {
  ZelkaRoomProperties in, out;
  ASSERT_NE(ZelkaRoomPropertiesConstructDefault(&in, ModerationHeap()), nullptr);
  ASSERT_NE(ZelkaRoomPropertiesConstructDefault(&out, ModerationHeap()), nullptr);
  // The default differs from the 1 that is set below, so the value read back at the end can't be a
  // default that was never overwritten.
  EXPECT_EQ(in.defaultProfile.microphone, 2);
  JexStringAssignCStr(&in.name, "Room");
  JexStringAssignCStr(&in.description, "desc");
  JexStringAssignCStr(&in.language, "en");
  JexStringAssignCStr(&in.moderatorUrl, "https://m");
  JexStringAssignCStr(&in.loggingLocation, "loc");
  JexStringAssignCStr(&in.schedule.byDay, "MO");
  JexStringAssignCStr(&in.schedule.weekStartDay, "SU");
  // Pointers to members let one loop fill the five lists and a later one check them. Each list
  // gets a person of its own, so two lists exchanged on the way would show.
  JexVector<JexString> ZelkaRoomProperties::*lists[] = {
      &ZelkaRoomProperties::owners, &ZelkaRoomProperties::administrators,
      &ZelkaRoomProperties::moderators, &ZelkaRoomProperties::members,
      &ZelkaRoomProperties::outcasts};
  const char* people[] = {"o", "a", "m", "u", "x"};
  for (int i = 0; i < 5; ++i) {
    Arg a(people[i]);
    JexVectorStringPushBack(&(in.*lists[i]), &a.value);
  }
  bool ZelkaRoomProperties::*flags[] = {
      &ZelkaRoomProperties::isPublic, &ZelkaRoomProperties::isMembersOnly,
      &ZelkaRoomProperties::isModerated, &ZelkaRoomProperties::hasModeratorPin,
      &ZelkaRoomProperties::isLoggingSupported, &ZelkaRoomProperties::isLoggingEnabled,
      &ZelkaRoomProperties::isLoggingPaused, &ZelkaRoomProperties::isBroadcastingEnabled,
      &ZelkaRoomProperties::isPasswordProtected, &ZelkaRoomProperties::isRoleChangeAllowed,
      &ZelkaRoomProperties::isSecure, &ZelkaRoomProperties::isPeertoPeerCallWithLegacy};
  for (auto f : flags) in.*f = true;
  in.hasCalendarInviteText = true;
  JexStringAssignCStr(&in.calendarInviteBody, "body");
  JexStringAssignCStr(&in.calendarInviteSubject, "subject");
  JexStringAssignCStr(&in.calendarInviteHTMLBody, "<b>");
  in.maxParticipants = 42;
  in.creationTime = 1234567;
  in.defaultProfile.microphone = 1;
  in.defaultProfile.camera = 0;
  in.defaultProfile.windowShare = 1;
  in.defaultProfile.chat = 0;
  ZelkaRoomParticipantProfile p;
  ASSERT_NE(ZelkaRoomCreateParticipantProfile(&room_, &p, "bob", 0, 1, 2, 1), nullptr);
  JexVectorZelkaRoomParticipantProfilePushBack(&in.participantProfiles, &p);
  // The profile can go at once because the vector keeps a copy; its "bob" is still read back after
  // both conversions.
  ZelkaRoomDestroyParticipantProfile(&room_, &p);
  in.hasPassword = true;
  JexStringAssignCStr(&in.password, "5555");
  JexRoomProperties framework;
  ASSERT_NE(JexRoomPropertiesConstructDefault(&framework, ModerationHeap()), nullptr);
  ASSERT_TRUE(ZelkaRoomPropertiesToFramework_(&in, &framework));
  // The record notes which parts were set. The PIN and the calendar text are marked because
  // hasPassword and hasCalendarInviteText are true, and the password mark is missing in the second
  // conversion below.
  EXPECT_TRUE(JexRoomPropertiesHasChange(&framework, JEX_ROOMPROPERTIES_PASSWORD));
  EXPECT_TRUE(JexRoomPropertiesHasChange(&framework, JEX_ROOMPROPERTIES_CALENDARINVITE));
  ASSERT_TRUE(ZelkaRoomPropertiesFromFramework_(&framework, &out));
  EXPECT_STREQ(out.name.text, "Room");
  EXPECT_STREQ(out.description.text, "desc");
  EXPECT_STREQ(out.language.text, "en");
  EXPECT_STREQ(out.moderatorUrl.text, "https://m");
  EXPECT_STREQ(out.loggingLocation.text, "loc");
  EXPECT_STREQ(out.schedule.byDay.text, "MO");
  EXPECT_STREQ(out.schedule.weekStartDay.text, "SU");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ((out.*lists[i]).end - (out.*lists[i]).begin, 1) << i;
    EXPECT_STREQ((out.*lists[i]).begin->text, people[i]);
  }
  for (auto f : flags) EXPECT_TRUE(out.*f);
  EXPECT_TRUE(out.hasCalendarInviteText);
  EXPECT_STREQ(out.calendarInviteHTMLBody.text, "<b>");
  EXPECT_EQ(out.maxParticipants, 42u);
  EXPECT_EQ(out.creationTime, 1234567);
  EXPECT_EQ(out.defaultProfile.microphone, 1);
  EXPECT_EQ(out.defaultProfile.windowShare, 1);
  ASSERT_EQ(out.participantProfiles.end - out.participantProfiles.begin, 1);
  EXPECT_STREQ(out.participantProfiles.begin->userId.text, "bob");
  EXPECT_EQ(out.participantProfiles.begin->camera, 1);
  EXPECT_EQ(out.participantProfiles.begin->windowShare, 2);
  // The PIN travels as its derived key only: no text comes back.
  EXPECT_TRUE(out.hasPassword);
  EXPECT_STREQ(out.password.text, "");
  // Without hasPassword the PIN is left alone.
  JexRoomProperties other;
  // A fresh record, because the first one already carries the password mark and couldn't show that
  // this conversion leaves it out.
  JexRoomPropertiesConstructDefault(&other, ModerationHeap());
  in.hasPassword = false;
  ASSERT_TRUE(ZelkaRoomPropertiesToFramework_(&in, &other));
  EXPECT_FALSE(JexRoomPropertiesHasChange(&other, JEX_ROOMPROPERTIES_PASSWORD));
  JexRoomPropertiesDestruct(&other);
  JexRoomPropertiesDestruct(&framework);
  ZelkaRoomPropertiesDestruct(&in);
  ZelkaRoomPropertiesDestruct(&out);
}

void OnGot(const JexSharedVoidPtr*, int32_t result, const ZelkaRoomProperties* p) {
  Hear("got " + std::to_string(result) + " " + p->name.text);
}
void OnProfile(const JexSharedVoidPtr*, int32_t result) { Hear("profile " + std::to_string(result)); }

TEST_F(ZelkaRoomModerationTest, ProfileRequestsWaitForEachOther) {
  ZelkaRoomParticipantProfile p;
  ASSERT_NE(ZelkaRoomCreateParticipantProfile(&room_, &p, nullptr, 1, 1, 1, 1), nullptr);
  // An empty vector written out by hand: its allocator followed by three null pointers, the
  // storage being made by the first push.
  JexVector<ZelkaRoomParticipantProfile> list{ModerationHeap(), nullptr, nullptr, nullptr};
  JexVectorZelkaRoomParticipantProfilePushBack(&list, &p);
  ASSERT_TRUE(ZelkaRoomSetParticipantProfiles(&room_, &list, &OnProfile));
  // The first request is still unanswered, and it blocks both kinds of profile change, not only
  // its own. Once it is answered, the next change is accepted.
  EXPECT_FALSE(ZelkaRoomSetParticipantProfiles(&room_, &list, &OnProfile));
  EXPECT_FALSE(ZelkaRoomSetDefaultProfile(&room_, &p, &OnProfile));
  AnswerProperties(0);
  EXPECT_EQ(Heard(), Lines{"profile 0"});
  EXPECT_TRUE(ZelkaRoomSetDefaultProfile(&room_, &p, &OnProfile));
  AnswerProperties(0);
  ASSERT_TRUE(ZelkaRoomGetRoomProperties(&room_, &OnGot));
  AnswerProperties(0);
  // The room's name in the last line comes from the scripted read of the properties, so this also
  // shows that the answer's contents reach the callback.
  EXPECT_EQ(Heard(), (Lines{"profile 0", "profile 0", "got 0 room"}));
  JexVectorZelkaRoomParticipantProfileDestruct(&list);
  ZelkaRoomDestroyParticipantProfile(&room_, &p);
}

TEST_F(ZelkaRoomModerationTest, PinningWithoutRenderersPinsNothing) {
  membership_.AddMembers({"bob"});
  JexSharedVoidPtr bob = Participant("bob");
  JexTestLent lentBob_{&bob};  // handed to exports as a callback would
  EXPECT_FALSE(ZelkaRoomPinParticipant(&room_, &bob, true));
  EXPECT_FALSE(ZelkaRoomPinParticipant(&room_, nullptr, true));
  JexSharedVoidPtrDestruct(&bob);
}

// A chat line, a subject or a new room's name that holds a character XML
// cannot carry would make the server end the stream: each is refused at the
// call (false, one ERROR line that says why, nothing handed on). Tab, line
// feed and carriage return are characters XML carries and go out.
TEST_F(ZelkaRoomModerationTest, TextsXmlCannotCarryAreRefusedWithAReason) {
  // The rows cover both reasons for a refusal: control characters other than tab, line feed and
  // carriage return, and bytes that aren't UTF-8. The two bytes after "caf" form one valid
  // character, while 0xFF can't occur in UTF-8. The tab row is a tab followed by "here".
  struct Row {
    std::string text;
    bool sent;
  } const rows[] = {
      {"hello", true},
      {"tab\there", true},
      {"two\nlines\r\n", true},
      {"caf\xC3\xA9", true},
      {"bell\x07", false},
      {"\x01", false},
      {"escape \x1B[2J", false},
      {"backspace\x08", false},
      {"unit \x1F", false},
      {"vertical \x0B tab", false},
      {"form feed\x0C", false},
      {"no utf-8 \xFF", false},
  };
  const std::string refusal = "is no character XML can carry";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    JexTestLogCapture log("all@all");
    ClearCalls();
    EXPECT_EQ(ZelkaRoomSendMessage(&room_, r.text.c_str()), r.sent);
    EXPECT_EQ(membership_.Count("SendMessage(" + r.text + ")"), r.sent ? 1 : 0);
    EXPECT_EQ(ZelkaRoomSetSubject(&room_, r.text.c_str()), r.sent);
    EXPECT_EQ(membership_.Count("SetSubject(" + r.text + ")"), r.sent ? 1 : 0);
    if (r.sent) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, refusal), 0) << log.Dump();
      // Texts that are fine stop here; the topic room calls below are made only with a text that
      // has to be refused.
      continue;
    }
    // A topic room is refused before anything of it is made.
    EXPECT_FALSE(ZelkaUserCreateTopicRoom(&user_, r.text.c_str(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(ZelkaUserCreateTopicRoom(&user_, "Planning", r.text.c_str(), nullptr, nullptr));
    // One error for each refused call: the chat line, the subject, the topic room's name and its
    // second text.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, refusal), 4) << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "ZelkaRoomSendMessage: the chat line is not sent"), 1);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "ZelkaRoomSetSubject: the subject is not sent"), 1);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "ZelkaUserCreateTopicRoom: the room name is not sent"),
              1);
  }
}

TEST_F(ZelkaRoomModerationTest, ResultTables) {
  // Starts below the known codes and ends above them. 0 to 6 and 8 pass unchanged, while -1, 7 and
  // 9 all come out as 7, so a code that isn't known is told as a local error.
  for (int32_t code = -1; code <= 9; ++code) {
    const int32_t mapped = ZelkaRoomSetPropertiesResultFromFramework(code);
    EXPECT_EQ(mapped, (code >= 0 && code <= 6) || code == 8 ? code : 7) << code;
  }
  EXPECT_STREQ(ZelkaRoomSetPropertiesResultToString(4), "ZELKA_ROOMSETPROPERTIESRESULT_NotOwnerOfRoom");
  EXPECT_STREQ(ZelkaRoomSetPropertiesResultToString(42),
               "ZELKA_ROOMSETPROPERTIESRESULT_MiscLocalError");
  // Listed in the order of their numbers, so the index is the expected value: "DismissRaisedHand"
  // at 8 is the 8 in "result c 0 8 d" of the dismissal test. Moving an entry would change what
  // applications receive.
  const char* actions[] = {"mute", "unmute", "StartLecture", "StopLecture", "SetPresenter",
                           "RemovePresenter", "RaiseHand", "UnraiseHand", "DismissRaisedHand",
                           "DismissAllRaisedHands", "SetModeratorPin", "RemoveModeratorPin",
                           "DisconnectAll", "DisconnectOne"};
  for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(ZelkaRoomModerationActionFromText(actions[i]), i);
  // The comparison is exact, capitals included, and a missing action is treated like one that
  // isn't known.
  EXPECT_EQ(ZelkaRoomModerationActionFromText("Mute"), ZELKA_ROOMMODERATIONACTION_Unknown);
  EXPECT_EQ(ZelkaRoomModerationActionFromText(nullptr), ZELKA_ROOMMODERATIONACTION_Unknown);
}

}  // namespace zelkaroommoderation_test
