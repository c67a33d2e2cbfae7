// Moderation, recording profiles and the user search through the connector,
// over the real user and room: a scripted signalling service behind the
// user, a scripted membership (with the role-change, presenter, recording
// and invitation entries) behind the room. Each operation's request as the
// membership sees it, the answers reaching the application's callbacks
// and listeners, and the refusals outside a conference.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/connector/zelkaconnectorroom.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroommoderation.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkausersearch.h"
#include "tests/common/heardlines.h"
#include "tests/common/logcapture.h"
#include "tests/common/scriptedmembership.h"
#include "tests/common/scriptedsignalling.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/common/lentblocks.h"

namespace connectormoderation_test {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

using Lines = heardlines::HeardLines;
using heardlines::ClearHeard;
using heardlines::Hear;
using heardlines::Heard;
using heardlines::WaitHeard;

// Each application callback below turns its answer into one text line through Hear, so a test can
// check which answers arrived, in what order and with which codes, by comparing a single Lines
// list.
void OnSuccess(const JexSharedVoidPtr*) { Hear("success"); }
void OnFailure(const JexSharedVoidPtr*, int32_t reason) {
  Hear("failure " + std::to_string(reason));
}
void OnDisconnected(const JexSharedVoidPtr*, int32_t reason) {
  Hear("disconnected " + std::to_string(reason));
}
void OnRole(const JexSharedVoidPtr*, int32_t result) { Hear("role " + std::to_string(result)); }
void OnRemoveRole(const JexSharedVoidPtr*, int32_t result) {
  Hear("unrole " + std::to_string(result));
}
void OnLock(const JexSharedVoidPtr*, int32_t result) { Hear("lock " + std::to_string(result)); }
void OnInvite(const JexSharedVoidPtr*, const JexString* invitee, int32_t result) {
  // The invitee's text is read through the exported accessor, as an application would read it, so
  // that accessor is exercised together with the callback.
  Hear("invite " + std::string(ZelkaConnectorOnInviteResultGetinviteeIdCStr(invitee)) + " " +
       std::to_string(result));
}
void OnProfiles(const JexSharedVoidPtr*, const JexVector<JexString>* profiles,
                const JexVector<JexString>* prefixes, int32_t result) {
  JexSizeT n = 0, m = 0;
  // Each native array is released below by its own Free function, with the length its getter
  // wrote. That length is also what the line reports: "profiles 0 0 2" means no profiles, no
  // prefixes and result 2.
  const char** names = ZelkaConnectorOnGetRecordingServiceProfilesGetprofilesArrayNative(profiles, &n);
  const char** starts =
      ZelkaConnectorOnGetRecordingServiceProfilesGetprefixesArrayNative(prefixes, &m);
  Hear("profiles " + std::to_string(n) + " " + std::to_string(m) + " " + std::to_string(result));
  ZelkaConnectorOnGetRecordingServiceProfilesFreeprofilesArrayNative(names, (int32_t)n);
  ZelkaConnectorOnGetRecordingServiceProfilesFreeprefixesArrayNative(starts, (int32_t)m);
}
// The line holds the text, the start, the result, the directory's total and then the ids on this
// page. For example, "search ann @20 0 25 ann@x anna@x" is a page of two contacts out of 25
// records; with a count of 0 the line ends after the total.
void OnSearch(const JexSharedVoidPtr*, const char* text, uint32_t start, int32_t result,
              const ZelkaContactInfo* const* contacts, uint32_t count, uint32_t numRecords) {
  std::string line = "search " + std::string(text) + " @" + std::to_string(start) + " " +
                     std::to_string(result) + " " + std::to_string(numRecords);
  for (uint32_t i = 0; i < count; ++i) line += " " + std::string(contacts[i]->id.text);
  Hear(line);
}
// A null participant is written as "-", so the fields of the line stay in the same places. The
// order is participant, result, action, request id.
void OnModerationResult(const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                        int32_t result, int32_t action, const JexString* requestId) {
  Hear("result " + std::string(participant != nullptr ? ZelkaParticipantGetId(participant) : "-") +
       " " + std::to_string(result) + " " + std::to_string(action) + " " +
       ZelkaConnectorOnModerationResultGetrequestIdCStr(requestId));
}

// The membership entries the scripted membership leaves out, and the boot
// operations.
struct Extra {
  // Role changes the room has asked for and the test has not answered yet. An answer is given by
  // calling the relay with its record and a code; whoever does so must also clear the entry,
  // because TearDown answers whatever is still here.
  std::vector<std::pair<JexRoomRoleChangeRelay, void*>> roleChanges;
  // The presenter the room is told about. GetPresenterEntry hands out the address of this string,
  // so it has to live until no worker can ask any more.
  JexString presenter{};
  ScriptedMembership* membership = nullptr;
};
// The membership entries are plain functions that get no fixture pointer, so they reach the
// running test's state through this one. SetUp sets it before the connector exists, and TearDown
// clears it after waiting for the library to stop.
Extra* extra = nullptr;

// The requests the room sent, recorded here under a lock of their own:
// the membership's own record also takes late calls of the media start
// from the transport's threads.
std::mutex sentMutex;
Lines sentRequests;
// Adds one line to the record under the lock, because an entry may run on a thread other than the
// one emptying the record in TakeSent.
void Sent(const std::string& line) {
  std::lock_guard<std::mutex> l(sentMutex);
  sentRequests.push_back(line);
}
// The scripted membership's own entries, saved by SetUp before it replaces them. The two wrappers
// below write their line first and then call these, so the scripted membership still sees each
// message and property write.
bool (*g_sendAppMessage)(JexRoomMembershipHandle*, const JexString*, const JexString*) = nullptr;
bool (*g_setProperties)(JexRoomMembershipHandle*, const JexRoomProperties*,
                        JexRoomPropertiesWriteResult, const JexWeakPtr*) = nullptr;
bool SendAppMessageEntry(JexRoomMembershipHandle* m, const JexString* target,
                         const JexString* payload) {
  Sent("SendAppMessage(" + std::string(target->text) + "," + payload->text + ")");
  return g_sendAppMessage(m, target, payload);
}
bool SetPropertiesEntry(JexRoomMembershipHandle* m, const JexRoomProperties* p,
                        JexRoomPropertiesWriteResult result, const JexWeakPtr* room) {
  // Only the fact of the write is noted, not its contents. The write's result is delivered later,
  // when a test calls AnswerProperties.
  Sent("SetProperties");
  return g_setProperties(m, p, result, room);
}

// Keeps the relay and its record instead of answering, so a test chooses when the answer comes and
// with which code, and can hold several requests open at once.
bool RequestRoleChangeEntry(JexRoomMembershipHandle*, const JexString* participant, int32_t role,
                            JexRoomRoleChangeRelay relay, void* record) {
  Sent("RequestRoleChange(" + std::string(participant->text) + "," + std::to_string(role) + ")");
  extra->roleChanges.emplace_back(relay, record);
  return true;
}
// Accepts the invitation without passing it on or answering it. A test plays the answer itself
// through the listener's InviteResult.
bool InviteEntry(JexRoomMembershipHandle*, const JexString* invitee, const JexString* text) {
  Sent("Invite(" + std::string(invitee->text) + "," + text->text + ")");
  return true;
}
bool CancelInviteEntry(JexRoomMembershipHandle*, const JexString* invitee) {
  Sent("CancelInvite(" + std::string(invitee->text) + ")");
  return true;
}
void* GetPresenterEntry(JexRoomMembershipHandle*) { return &extra->presenter; }
bool BootOne(const JexSharedPtr*, const JexString* a, const JexString* b, const JexString* c) {
  Sent("BootOne(" + std::string(a->text) + "," + b->text + "," + c->text + ")");
  return true;
}
// The number is written out as received, so the expected line "BootAll(0,,)" also checks that the
// room passes 0 and two empty strings when no reason is given.
bool BootAll(const JexSharedPtr*, int32_t zero, const JexString* a, const JexString* b) {
  Sent("BootAll(" + std::to_string(zero) + "," + a->text + "," + b->text + ")");
  return true;
}
const ZelkaRoomBootOps kBoot = {.bootOne = &BootOne, .bootAll = &BootAll};

// A user directory whose form has one text field.
bool Provider(ZelkaUser*, int32_t type, JexVector<JexSearchService>* out, void*) {
  JexSearchService s;
  // Type 1 is given the host rooms.test and every other type users.test; both get the same single
  // field, so the type affects nothing else in the form.
  JexSearchServiceConstruct(&s, type, type == 1 ? "rooms.test" : "users.test", Heap());
  JexSearchField field;
  JexSearchFieldConstruct(&field, "mail", "mail", 0, Heap());
  JexVectorSearchFieldPushBack(&s.fields, &field);
  JexSearchFieldDestruct(&field);
  JexVectorSearchServiceInsert(out, out->end, &s);
  JexSearchServiceDestruct(&s);
  return true;
}

// A directory answer: total and one record per jid.
struct Answer {
  JexSearchResult r;
  // The total is independent of the number of jids, as it is for one page of a longer result:
  // Answer(25, {"ann@x", "anna@x"}) reports 25 records but carries two items.
  Answer(uint64_t total, const std::vector<std::string>& jids) {
    JexSearchResultConstruct(&r, Heap());
    r.result = 0;
    r.count = total;
    for (const std::string& jid : jids) {
      // Each jid is wrapped from the inside out: a value list with the jid, a field named "jid"
      // holding it, a field list, and an item made from that list. The locals are destructed on
      // every pass, so after the loop the result alone keeps the items.
      JexSharedPtr field;
      JexXmppDataFieldConstructDefault(&field, Heap());
      JexXmppDataFieldSetVarCStr(&field, "jid");
      JexVector<JexString> values;
      JexVectorStringConstructDefault(&values, Heap());
      JexVectorStringAddCStr(&values, jid.c_str(), false);
      JexXmppDataFieldSetValues(&field, &values);
      JexVectorStringDestruct(&values);
      JexVector<JexSharedPtr> fields;
      JexVectorSharedVoidPtrConstructDefault(&fields, Heap());
      JexVectorSharedVoidPtrPushBack(&fields, &field);
      JexSharedPtrDestruct(&field);
      JexSharedPtr item;
      JexXmppDataItemConstruct(&item, &fields, Heap());
      JexVectorSharedVoidPtrPushBack(&r.items, &item);
      JexSharedPtrDestruct(&item);
      JexVectorSharedVoidPtrDestruct(&fields);
    }
  }
  // The result is released together with this object, so an Answer must stay in scope until the
  // completion it is handed to has returned.
  ~Answer() { JexSearchResultDestruct(&r); }
};

std::atomic<bool> drained{false};

// Runs a real connector, user and room over scripted ends. The hooks it installs are global to the
// process, so they are all in place before the connector is constructed and are withdrawn only
// after the library has stopped.
class ZelkaConnectorModerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearHeard();
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the next one makes the identity code read from it.
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ZelkaConnectorSetPeerOps(nullptr);  // the real user and room
    // The fixture travels as the factory's context, since the factory is a static function and has
    // no other way to find the scripted service.
    ZelkaUserSetServiceFactory_(&Factory, this);
    ZelkaUserSetSearchServiceProvider_(&Provider, nullptr);
    // The table is copied and the copy is changed, which leaves the scripted membership's original
    // table as it was. The handle is pointed at the copy once all entries are set.
    table_ = *membership_.Handle()->table;
    table_.RequestRoleChange = &RequestRoleChangeEntry;
    table_.GetPresenter = &GetPresenterEntry;
    table_.Invite = &InviteEntry;
    table_.CancelInvite = &CancelInviteEntry;
    // The originals must be saved before the wrappers are stored just below. In the other order
    // each wrapper would find itself in the saved pointer and call itself without end.
    g_sendAppMessage = table_.SendAppMessage;
    g_setProperties = table_.SetProperties;
    table_.SendAppMessage = &SendAppMessageEntry;
    table_.SetProperties = &SetPropertiesEntry;
    membership_.Handle()->table = &table_;
    extra_.membership = &membership_;
    JexStringConstructCStr(&extra_.presenter, "bob", Heap());
    extra = &extra_;
    ZelkaRoomSetBootOps_(&kBoot);
    service_.membership = membership_.Handle();
    // A search request is only collected here. The test answers it by calling its completion with
    // its userData, which lets it check what happens while the search is still waiting.
    service_.onSearchUsers = [this](const JexSearchRequest* r, int32_t, int32_t) {
      users_.push_back(r);
    };
    // Constructed last, so that the connector never runs without the hooks above.
    ASSERT_NE(ZelkaConnectorConstruct(&handle_, nullptr, 0, 8, nullptr, 0), nullptr);
    // Borrowed from handle_, which holds the reference; the pointer must not be used once TearDown
    // has destructed the handle.
    c_ = static_cast<ZelkaConnector*>(handle_.object);
  }
  void TearDown() override {
    membership_.ForgetConnections();
    // Answers role changes that a test left open, with 7, the code for a local failure.
    // RefusedUnlessConnected, for instance, ends with such a request. Entries a test has already
    // answered must have been cleared by then, or their relay would be called a second time.
    for (auto& r : extra_.roleChanges) r.first(r.second, 7);
    extra_.roleChanges.clear();
    // The room is torn down at once, and every worker that may still hold
    // it (and so the membership of this fixture) has ended before the
    // fixture goes.
    ZelkaConnectorDisable(c_);
    JexSharedVoidPtrDestruct(&handle_);
    // An expectation rather than an assertion, so that a failure here is reported but the hooks
    // below are still withdrawn and do not leak into the next test.
    EXPECT_TRUE(ZelkaTestAwaitLibraryStop());
    // The record is shared by all tests in the process, so it is emptied here, after the last
    // worker that could add to it has ended.
    TakeSent();  // what the room sent that the test did not look at
    ZelkaRoomSetBootOps_(nullptr);
    ZelkaUserSetSearchServiceProvider_(nullptr, nullptr);
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    JexStringDestruct(&extra_.presenter);
    extra = nullptr;
  }
  // Hands out the fixture's scripted service. The added reference belongs to the caller: when the
  // user releases the service, the fixture's own reference still keeps it alive.
  static JexUserService* Factory(const ZelkaUserServiceRequest*, void* context) {
    auto* self = static_cast<ZelkaConnectorModerationTest*>(context);
    JexRefCountAddRef(self->service_.Service()->refCount);
    return self->service_.Service();
  }
  // Waits until the endpoint's worker ran every job queued before.
  void Drain() {
    drained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&c_->endpoint, "test"),
                                          [](JexProperties*) { drained = true; }, nullptr));
    for (int i = 0; i < 2000 && !drained; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(drained.load());
  }
  // A conference with the local participant "me" and "bob" in a topic room.
  void Connect() {
    // The steps follow the order of a real join: login, the answer to the room's first property
    // read, then joined, reflector and media. The success callback is awaited before the state is
    // checked, and the members are added only once the connector is Connected.
    ASSERT_TRUE(ZelkaConnectorConnectToRoomWithId(c_, "chat.test", "alice", "pw", "room1",
                                                  nullptr, &OnSuccess, &OnFailure,
                                                  &OnDisconnected));
    service_.LoginResult(0, "alice");
    ASSERT_TRUE(membership_.AnswerRead(0));
    membership_.Joined();
    membership_.ReflectorAcquired();
    membership_.MediaStarted();
    ASSERT_EQ(WaitHeard(1), Lines{"success"});
    ASSERT_EQ(ZelkaConnectorGetState(c_), ZELKA_CONNECTORSTATE_Connected);
    // The second argument marks "me" as the local participant; "bob" is added without it and so is
    // a remote one.
    membership_.AddMembers({"me"}, true);
    membership_.AddMembers({"bob"});
    ASSERT_TRUE(ZelkaRoomSetType_(&c_->room, 2));
    // Both records are emptied so that a test compares only what its own calls cause, not the
    // success line or the requests sent while joining.
    ClearHeard();
    TakeSent();
  }
  JexSharedVoidPtr Participant(const char* id) {
    JexSharedVoidPtr p;
    JexTestLent lentP_{&p};  // handed to exports as a callback would
    JexSharedVoidPtrConstructDefault(&p);
    // A missing id is reported with its name but does not stop the test. The returned pointer
    // holds a reference that the caller must release with JexSharedVoidPtrDestruct.
    EXPECT_TRUE(ZelkaRoomFindParticipantById_(&c_->room, id, &p)) << id;
    return p;
  }
  // The requests the membership saw since the last call (application
  // messages, role changes, invitations, boots, property changes).
  Lines TakeSent() {
    std::lock_guard<std::mutex> l(sentMutex);
    Lines taken;
    // Swapping takes the lines and empties the record in one step under the lock, so a line added
    // by another thread lands either in this result or in the next one, never in both.
    taken.swap(sentRequests);
    return taken;
  }
  // Answers the pending property reads with OK and the write with code.
  void AnswerProperties(int32_t writeCode) {
    // Pending reads are answered before writes, and the loop looks again each time because an
    // answer can lead to a further request. The limit of 20 rounds ends the loop even if the room
    // keeps asking.
    for (int i = 0; i < 20 && (!membership_.reads.empty() || !membership_.writes.empty()); ++i) {
      if (!membership_.reads.empty())
        membership_.AnswerRead(0);
      else
        membership_.AnswerWrite(writeCode);
    }
  }

  JexTestTempFolder temp_{"zelkaconnectormoderation"};
  std::string machineIdPath_;
  JexTestScriptedService service_;
  ScriptedMembership membership_;
  // The changed copy of the membership's table. The handle points into this member, so the fixture
  // must outlive every worker that can still call the membership.
  JexRoomMembership table_{};
  Extra extra_;
  // Search requests in the order they arrived. The pointers are borrowed, and each request is
  // completed at most once by the tests.
  std::vector<const JexSearchRequest*> users_;
  JexSharedVoidPtr handle_;
  JexTestLent lentHandle_{&handle_};  // handed to exports as a callback would
  ZelkaConnector* c_ = nullptr;
};

// These two open the message and stop right before the body's value. The row adds the body, and
// the closing brace of the whole message comes from the app helper in the test.
const std::string kMod = R"({"category":"moderation","body":)";
const std::string kAuth = R"({"category":"moderationAuthorization","body":)";
// Closes the body as well, so a row that uses it leaves its own body open. For "s1" the pieces
// join to
// {"category":"moderation","body":{"entity":"microphone","action":"mute","properties":"canUnmute"}}.
const std::string kSoft = R"(,"properties":"canUnmute"})";

// Every operation without a result of its own reaches the room as its
// request, with the request id the application gave (null: empty).
TEST_F(ZelkaConnectorModerationTest, EveryOperationSendsItsRequest) {
  // An ASSERT inside Connect only leaves Connect itself. This wrapper stops the test too, so that
  // it does not go on without a connection.
  ASSERT_NO_FATAL_FAILURE(Connect());
  JexSharedVoidPtr bob = Participant("bob");
  JexTestLent lentBob_{&bob};  // handed to exports as a callback would
  JexVector<JexSharedVoidPtr>* list = ZelkaConnectorVectorZelkaParticipantAllocateNative();
  const JexSharedVoidPtr* items[] = {&bob};
  ZelkaConnectorDismissRaisedHandSetparticipantsArrayNative(list, items, 1);
  struct Row {
    const char* name;
    std::function<bool()> call;
    Lines sent;
  };
  // Builds the expected line for an application message: the request id comes first, then the
  // category part, the body and the brace that closes the message.
  auto app = [](const char* id, const std::string& category, const std::string& body) {
    return "SendAppMessage(" + std::string(id) + "," + category + body + "})";
  };
  // Some bodies name a participant the caller did not pass: DismissAllRaisedHands names the local
  // "me", and RemovePresenter names "bob", which is what GetPresenterEntry reports and does not
  // depend on the SetPresenter row before it.
  const Row rows[] = {
      {"ApproveRaisedHand", [&] { return ZelkaConnectorApproveRaisedHand(c_, &bob, "r1"); },
       {app("r1", kMod, R"({"participant":"bob","entity":"microphone","action":"unmute"})")}},
      {"DismissRaisedHand", [&] { return ZelkaConnectorDismissRaisedHand(c_, list, "r2"); },
       {app("r2", kMod,
            R"({"participant":"bob","entity":"LectureMode","action":"DismissRaisedHand")" +
                kSoft)}},
      {"DismissAllRaisedHands", [&] { return ZelkaConnectorDismissAllRaisedHands(c_, "r3"); },
       {app("r3", kMod,
            R"({"participant":"me","entity":"LectureMode","action":"DismissAllRaisedHands"})")}},
      {"StartLectureMode", [&] { return ZelkaConnectorStartLectureMode(c_, nullptr); },
       {app("", kMod, R"({"entity":"LectureMode","action":"StartLecture"})")}},
      {"StopLectureMode", [&] { return ZelkaConnectorStopLectureMode(c_, "r4"); },
       {app("r4", kMod, R"({"entity":"LectureMode","action":"StopLecture"})")}},
      {"SetPresenter", [&] { return ZelkaConnectorSetPresenter(c_, &bob, "r5"); },
       {app("r5", kMod, R"({"participant":"bob","entity":"LectureMode","action":"SetPresenter"})")}},
      {"RemovePresenter", [&] { return ZelkaConnectorRemovePresenter(c_, "r6"); },
       {app("r6", kMod,
            R"({"participant":"bob","entity":"LectureMode","action":"RemovePresenter"})")}},
      {"DisableAudioForAll", [&] { return ZelkaConnectorDisableAudioForAll(c_, true, "a1"); },
       {app("a1", kMod, R"({"entity":"microphone","action":"mute"})")}},
      {"DisableAudioForAll(false)",
       [&] { return ZelkaConnectorDisableAudioForAll(c_, false, "a2"); },
       {app("a2", kMod, R"({"entity":"microphone","action":"unmute"})")}},
      {"DisableAudioForParticipant",
       [&] { return ZelkaConnectorDisableAudioForParticipant(c_, &bob, true, "a3"); },
       {app("a3", kMod, R"({"participant":"bob","entity":"microphone","action":"mute"})")}},
      {"DisableVideoForAll", [&] { return ZelkaConnectorDisableVideoForAll(c_, true, "v1"); },
       {app("v1", kMod, R"({"entity":"camera","action":"mute"})")}},
      {"DisableVideoForParticipant",
       [&] { return ZelkaConnectorDisableVideoForParticipant(c_, &bob, false, "v2"); },
       {app("v2", kMod, R"({"participant":"bob","entity":"camera","action":"unmute"})")}},
      {"DisableAudioSilenceForAll",
       [&] { return ZelkaConnectorDisableAudioSilenceForAll(c_, "s1"); },
       {app("s1", kMod, R"({"entity":"microphone","action":"mute")" + kSoft)}},
      {"DisableAudioSilenceForParticipant",
       [&] { return ZelkaConnectorDisableAudioSilenceForParticipant(c_, &bob, "s2"); },
       {app("s2", kMod, R"({"participant":"bob","entity":"microphone","action":"mute")" + kSoft)}},
      {"DisableVideoSilenceForAll",
       [&] { return ZelkaConnectorDisableVideoSilenceForAll(c_, "s3"); },
       {app("s3", kMod, R"({"entity":"camera","action":"mute")" + kSoft)}},
      {"DisableVideoSilenceForParticipant",
       [&] { return ZelkaConnectorDisableVideoSilenceForParticipant(c_, &bob, "s4"); },
       {app("s4", kMod, R"({"participant":"bob","entity":"camera","action":"mute")" + kSoft)}},
      {"SetModeratorPIN", [&] { return ZelkaConnectorSetModeratorPIN(c_, "4711", "p1"); },
       {app("p1", kAuth,
            R"({"role":"moderator","action":"SetModeratorPin",)"
            R"("authorizationType":"passCode","authorizationValue":"4711"})")}},
      {"RemoveModeratorPIN", [&] { return ZelkaConnectorRemoveModeratorPIN(c_, "p2"); },
       {app("p2", kAuth, R"({"role":"moderator","action":"RemoveModeratorPin"})")}},
      {"DropParticipant", [&] { return ZelkaConnectorDropParticipant(c_, &bob, "rude"); },
       {"BootOne(bob,rude,)"}},
      {"DropAllParticipants", [&] { return ZelkaConnectorDropAllParticipants(c_, nullptr); },
       {"BootAll(0,,)"}},
  };
  JexTestLogCapture log("all@ZelkaConnector");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.call());
    // TakeSent empties the record, so each row is compared with its own requests only, and an
    // extra request fails the row just as a missing one does.
    EXPECT_EQ(TakeSent(), r.sent);
  }
  // The moderator PIN never reaches the log.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "4711"), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "ZelkaConnectorSetPresenter called, participant bob, requestId : r5"),
            1);
  // Pinning needs a local renderer; the connector has none without a view.
  EXPECT_FALSE(ZelkaConnectorPinParticipant(c_, &bob, true));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Pin participant bob pin, ret: 0"), 1);
  ZelkaConnectorVectorZelkaParticipantDeallocateNative(list);
  JexSharedVoidPtrDestruct(&bob);
}

// Null participants, contacts and PINs, and an empty participant list, are
// refused with nothing sent.
TEST_F(ZelkaConnectorModerationTest, MissingArgumentsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  JexVector<JexSharedVoidPtr>* empty = ZelkaConnectorVectorZelkaParticipantAllocateNative();
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorDisableAudioForParticipant(c_, nullptr, true, "x"));
  EXPECT_FALSE(ZelkaConnectorDisableVideoSilenceForParticipant(c_, nullptr, "x"));
  EXPECT_FALSE(ZelkaConnectorApproveRaisedHand(c_, nullptr, "x"));
  EXPECT_FALSE(ZelkaConnectorSetPresenter(c_, nullptr, "x"));
  EXPECT_FALSE(ZelkaConnectorDropParticipant(c_, nullptr, "x"));
  EXPECT_FALSE(ZelkaConnectorPinParticipant(c_, nullptr, true));
  // One warning for each of the six calls above, which shows that they were refused for the null
  // participant and not for some other reason.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaParticipant object is NULL."), 6);
  EXPECT_FALSE(ZelkaConnectorInviteParticipant(c_, nullptr, "hi", &OnInvite));
  EXPECT_FALSE(ZelkaConnectorCancelInviteParticipant(c_, nullptr));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "ZelkaContactInfo object is NULL."), 2);
  EXPECT_FALSE(ZelkaConnectorSetModeratorPIN(c_, nullptr, "x"));
  // The list itself exists here but has no elements; the next call passes no list at all. Both are
  // refused.
  EXPECT_FALSE(ZelkaConnectorDismissRaisedHand(c_, empty, "x"));
  EXPECT_FALSE(ZelkaConnectorDismissRaisedHand(c_, nullptr, "x"));
  // Refused for its missing callback. A null PIN alone is accepted, as the last call of
  // RoleRequestsAnswerOnceThroughTheirCallbacks shows.
  EXPECT_FALSE(ZelkaConnectorRequestModeratorRole(c_, nullptr, nullptr));
  EXPECT_FALSE(ZelkaConnectorSearchUsers(c_, nullptr, 0, 10, &OnSearch));
  EXPECT_EQ(TakeSent(), Lines{});
  EXPECT_TRUE(users_.empty());
  ZelkaConnectorVectorZelkaParticipantDeallocateNative(empty);
}

// Outside a conference every operation is refused with the state's
// warning, and nothing reaches the room or the user.
TEST_F(ZelkaConnectorModerationTest, RefusedUnlessConnected) {
  JexSharedVoidPtr none;
  JexTestLent lentNone_{&none};  // handed to exports as a callback would
  JexSharedVoidPtrConstructDefault(&none);
  ZelkaContactInfo contact;
  ZelkaContactInfoConstructDefault(&contact, Heap());
  JexStringAssignCStr(&contact.id, "carol");
  // The arguments are filled in, callbacks included, so that the connector's state is the reason
  // for each refusal.
  const std::function<bool()> calls[] = {
      [&] { return ZelkaConnectorApproveRaisedHand(c_, &none, "r"); },
      [&] { return ZelkaConnectorDismissAllRaisedHands(c_, "r"); },
      [&] { return ZelkaConnectorStartLectureMode(c_, "r"); },
      [&] { return ZelkaConnectorStopLectureMode(c_, "r"); },
      [&] { return ZelkaConnectorRemovePresenter(c_, "r"); },
      [&] { return ZelkaConnectorDisableAudioForAll(c_, true, "r"); },
      [&] { return ZelkaConnectorDisableVideoSilenceForAll(c_, "r"); },
      [&] { return ZelkaConnectorDropAllParticipants(c_, "r"); },
      [&] { return ZelkaConnectorRequestModeratorRole(c_, "1", &OnRole); },
      [&] { return ZelkaConnectorRemoveModeratorRole(c_, &OnRole); },
      [&] { return ZelkaConnectorSetModeratorPIN(c_, "1", "r"); },
      [&] { return ZelkaConnectorRemoveModeratorPIN(c_, "r"); },
      [&] { return ZelkaConnectorInviteParticipant(c_, &contact, "hi", &OnInvite); },
      [&] { return ZelkaConnectorCancelInviteParticipant(c_, &contact); },
      [&] { return ZelkaConnectorGetRecordingServiceProfiles(c_, &OnProfiles); },
      [&] { return ZelkaConnectorSearchUsers(c_, "ann", 0, 10, &OnSearch); },
  };
  JexTestLogCapture log("warning@ZelkaConnector");
  for (const auto& call : calls) EXPECT_FALSE(call());
  // The expected count is taken from the array, so a call added to it must log its own state
  // warning as well.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Ready"),
            (int)(sizeof calls / sizeof calls[0]));
  EXPECT_EQ(TakeSent(), Lines{});
  // The slots were never taken: once connected, each is accepted.
  ASSERT_NO_FATAL_FAILURE(Connect());
  // A refused call that had kept its slot would make this one fail as still waiting for a previous
  // answer.
  EXPECT_TRUE(ZelkaConnectorRequestModeratorRole(c_, "1", &OnRole));
  EXPECT_TRUE(ZelkaConnectorGetRecordingServiceProfiles(c_, &OnProfiles));
  ZelkaContactInfoDestruct(&contact);
}

// The moderator role: the clearance is asked for, the answer reaches the
// callback once in the connector's numbering, and the slot is free again.
TEST_F(ZelkaConnectorModerationTest, RoleRequestsAnswerOnceThroughTheirCallbacks) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(ZelkaConnectorRequestModeratorRole(c_, "4711", &OnRole));
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    // The first request has not been answered, so its slot is still taken and the second is
    // refused before it reaches the membership; that is why only two requests are counted further
    // down.
    EXPECT_FALSE(ZelkaConnectorRequestModeratorRole(c_, "4711", &OnRole));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "Waiting for previous call response for request moderator role."),
              1);
  }
  // Giving the role up has a slot of its own, so it is accepted while the request for the role is
  // still open.
  ASSERT_TRUE(ZelkaConnectorRemoveModeratorRole(c_, &OnRemoveRole));
  // The moderator clearance, then the ordinary one.
  Lines sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  // The recorded line ends with the clearance and a bracket, so its last three characters are
  // enough to check the number without fixing the participant's id.
  EXPECT_EQ(sent[0].substr(sent[0].size() - 3), ",3)") << sent[0];
  EXPECT_EQ(sent[1].substr(sent[1].size() - 3), ",1)") << sent[1];
  ASSERT_EQ(extra_.roleChanges.size(), 2u);
  // Both requests are in flight at once; each answer reaches its own
  // callback (framework codes: 3 unauthorized, 7 a local failure).
  extra_.roleChanges[0].first(extra_.roleChanges[0].second, 3);
  extra_.roleChanges[1].first(extra_.roleChanges[1].second, 7);
  // The relays have been called, so they are dropped here to keep TearDown from answering them
  // again.
  extra_.roleChanges.clear();
  EXPECT_EQ(WaitHeard(2), (Lines{"role 2", "unrole 11"}));
  EXPECT_TRUE(ZelkaConnectorRequestModeratorRole(c_, nullptr, &OnRole));
}

// Invitations by contact, the answer with the invitee; locking the room
// through its properties.
TEST_F(ZelkaConnectorModerationTest, InvitationsAndTheRoomLockAnswerTheirCallbacks) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ZelkaContactInfo carol;
  ZelkaContactInfoConstructDefault(&carol, Heap());
  JexStringAssignCStr(&carol.id, "carol");
  ASSERT_TRUE(ZelkaConnectorInviteParticipant(c_, &carol, "join us", &OnInvite));
  EXPECT_FALSE(ZelkaConnectorInviteParticipant(c_, &carol, "again", &OnInvite));
  ASSERT_TRUE(ZelkaConnectorCancelInviteParticipant(c_, &carol));
  // The second invitation was refused because the first still waited, and its text "again" is
  // missing from the record; cancelling went out in spite of the open invitation.
  EXPECT_EQ(TakeSent(), (Lines{"Invite(carol,join us)", "CancelInvite(carol)"}));
  JexString id;
  JexStringConstructCStr(&id, "carol", Heap());
  // The membership's listener is called directly, as the membership would do when the answer
  // arrives. This delivers result 0 and frees the slot.
  membership_.L()->InviteResult(membership_.listener, &id, 0);
  membership_.L()->InviteResult(membership_.listener, &id, 7);  // the slot is free: dropped
  JexStringDestruct(&id);
  ASSERT_TRUE(ZelkaConnectorLockRoom(c_, &OnLock));
  // Locking is a change of the room's properties, so its callback is answered only after the reads
  // and the write have been; code 0 for the write becomes "lock 0".
  AnswerProperties(0);
  EXPECT_EQ(WaitHeard(2), (Lines{"invite carol 0", "lock 0"}));
  EXPECT_TRUE(ZelkaConnectorInviteParticipant(c_, &carol, "once more", &OnInvite));
  ZelkaContactInfoDestruct(&carol);
}

// The moderation results of requests this client sent reach the
// connector's moderation-result family.
TEST_F(ZelkaConnectorModerationTest, ResultsReachTheModerationResultFamily) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(ZelkaConnectorRegisterModerationResultEventListener(c_, &OnModerationResult));
  JexSharedVoidPtr bob = Participant("bob");
  JexTestLent lentBob_{&bob};  // handed to exports as a callback would
  // The request must go out first under the id "q1", because the result played below is matched to
  // a request this client sent.
  ASSERT_TRUE(ZelkaConnectorDisableAudioForParticipant(c_, &bob, true, "q1"));
  JexSharedVoidPtrDestruct(&bob);
  const std::string result = R"({"category":"result","requestId":"q1","body":{"participant":"bob",)"
                             R"("action":"mute","status":"ok"}})";
  membership_.L()->AppMessage(membership_.listener, "muc.test", result.c_str(), result.size());
  Lines got = WaitHeard(1);
  ASSERT_EQ(got.size(), 1u);
  // Only the start and the end of the line are checked. The status "ok" gives result 0 and the id
  // comes back unchanged, while the action's number between them is left open.
  EXPECT_EQ(got[0].rfind("result bob 0 ", 0), 0u) << got[0];
  EXPECT_EQ(got[0].substr(got[0].size() - 3), " q1");
}

// The user's queries: recording profiles and one page of the directory.
TEST_F(ZelkaConnectorModerationTest, UserQueriesAnswerOnce) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(ZelkaConnectorGetRecordingServiceProfiles(c_, &OnProfiles));
  EXPECT_FALSE(ZelkaConnectorGetRecordingServiceProfiles(c_, &OnProfiles));
  service_.RecordingProfiles(9);  // not in the table: 2
  EXPECT_EQ(WaitHeard(1), Lines{"profiles 0 0 2"});
  // Accepted again because the answer, although it was an error, has freed the slot.
  EXPECT_TRUE(ZelkaConnectorGetRecordingServiceProfiles(c_, &OnProfiles));

  // The user's limits: a text too short, too many records, a start too far.
  EXPECT_FALSE(ZelkaConnectorSearchUsers(c_, "a", 0, 10, &OnSearch));
  // One record more than the user allows in a page. Like the other two refusals here it is decided
  // before the directory is asked, so users_ stays empty.
  EXPECT_FALSE(ZelkaConnectorSearchUsers(c_, "ann", 0, 101, &OnSearch));
  EXPECT_FALSE(ZelkaConnectorSearchUsers(c_, "ann", 100, 10, &OnSearch));
  EXPECT_TRUE(users_.empty());
  ASSERT_TRUE(ZelkaConnectorSearchUsers(c_, "ann", 20, 10, &OnSearch));
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_FALSE(ZelkaConnectorSearchUsers(c_, "bob", 0, 10, &OnSearch));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Waiting for previous call response for user search."),
              1);
  }
  ASSERT_EQ(users_.size(), 1u);
  Answer answer(25, {"ann@x", "anna@x"});
  // Completes the search by hand with the page built above. The start of 20 in the heard line
  // comes from the request, while the total of 25 comes from the answer.
  users_[0]->completion(users_[0]->userData, &answer.r);
  // Nothing clears the heard lines in between, so the wait counts from the start of the test and
  // the profiles line is still the first of the two.
  EXPECT_EQ(WaitHeard(2), (Lines{"profiles 0 0 2", "search ann @20 0 25 ann@x anna@x"}));
  EXPECT_TRUE(ZelkaConnectorSearchUsers(c_, "bob", 0, 10, &OnSearch));
  ASSERT_EQ(users_.size(), 2u);
  // A completion without a result still answers the callback: the heard line carries result 3, a
  // total of 0 and no contacts.
  users_[1]->completion(users_[1]->userData, nullptr);
  EXPECT_EQ(WaitHeard(3).back(), "search bob @0 3 0");
}

// The participant vector of the exports holds one reference per element.
// The count is read atomically: the room's statistics job copies the
// participants on its own thread meanwhile.
int32_t ModerationUseCount(const JexSharedVoidPtr* p) {
  return __atomic_load_n(&p->refCount->useCount, __ATOMIC_SEQ_CST);
}

TEST_F(ZelkaConnectorModerationTest, ParticipantVectorsHoldTheirReferences) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  JexSharedVoidPtr bob = Participant("bob");
  JexTestLent lentBob_{&bob};  // handed to exports as a callback would
  int32_t before = ModerationUseCount(&bob);
  JexVector<JexSharedVoidPtr>* list = ZelkaConnectorVectorZelkaParticipantAllocateNative();
  const JexSharedVoidPtr* items[] = {&bob, &bob, &bob};
  // The same participant is given three times on purpose: the vector does not merge duplicates,
  // and each element takes its own reference, so the count rises by exactly 3.
  ZelkaConnectorDismissRaisedHandSetparticipantsArrayNative(list, items, 3);
  EXPECT_EQ(ModerationUseCount(&bob), before + 3);
  JexSizeT n = 0;
  const JexSharedVoidPtr** array = ZelkaConnectorDismissRaisedHandGetparticipantsArrayNative(list, &n);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(array[1]->object, bob.object);
  // The array is given back with the length its getter reported, before the list it was read from
  // goes away. Once both are released the count must be back at its first value.
  ZelkaConnectorDismissRaisedHandFreeparticipantsArrayNative(array, (int32_t)n);
  ZelkaConnectorVectorZelkaParticipantDeallocateNative(list);
  EXPECT_EQ(ModerationUseCount(&bob), before);
  JexSharedVoidPtrDestruct(&bob);
}

// Every mapping of the room's and the user's results.
TEST(ZelkaConnectorModerationTables, ResultsMapToTheConnectorsNumbering) {
  // The index is the room's result and the value the connector's, so 3 becomes 11. Both 4 and 5
  // give 12, and so does -1, a value outside the table.
  const int32_t role[] = {0, 1, 2, 11, 12, 12};
  for (int32_t v = 0; v < 6; ++v) EXPECT_EQ(ZelkaConnectorRoleChangeResultFromRoom(v), role[v]);
  EXPECT_EQ(ZelkaConnectorRoleChangeResultFromRoom(-1), 12);
  // The order changes here: 3 becomes 8, 5 becomes 9 and 7 becomes 10. The last entry, 8, and -1
  // both give 11, the same number as 4.
  const int32_t invite[] = {0, 1, 2, 8, 11, 9, 12, 10, 11};
  for (int32_t v = 0; v < 9; ++v) EXPECT_EQ(ZelkaConnectorInviteResultFromRoom(v), invite[v]);
  EXPECT_EQ(ZelkaConnectorInviteResultFromRoom(-1), 11);
  // Results 0 to 6 keep their number, and anything outside that range becomes 2. This is the rule
  // behind the 9 that is heard as 2 in UserQueriesAnswerOnce.
  for (int32_t v = 0; v <= 6; ++v) EXPECT_EQ(ZelkaConnectorRecordingProfilesResultFromUser(v), v);
  EXPECT_EQ(ZelkaConnectorRecordingProfilesResultFromUser(7), 2);
  EXPECT_EQ(ZelkaConnectorRecordingProfilesResultFromUser(-1), 2);
  for (int32_t v = 0; v <= 3; ++v) EXPECT_EQ(ZelkaConnectorSearchResultFromUser(v), v);
  EXPECT_EQ(ZelkaConnectorSearchResultFromUser(4), 4);
  // Values above 3 all end at 4, so 4 seems unchanged only because it is also the number used for
  // the rest.
  EXPECT_EQ(ZelkaConnectorSearchResultFromUser(99), 4);
}

}  // namespace connectormoderation_test
