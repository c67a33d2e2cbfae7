// The portal session object: construction and its workers, the accessors,
// the posting rule, state changes and their callbacks, the bind outcome
// with the login's follow-ups, and the generic user-service requests
// against the portal stand-in, a table row per request (written requests
// validated by xmllint).
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/portal/jexportalcacprotocol_gen.h"
#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexqrsp.h"
#include "jex/portal/jexportalsession.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "portal/portalstandin.h"
#include "portal/portaltestutil.h"

namespace portalsessionobject_test {

namespace {

using portaltest::Envelope;
using portaltest::Fault;
using portaltest::Guest;
using portaltest::User;
// A member used in several answers. Its displayName "Ann" differs from the name "before" that
// BuildersAgainstTheStandIn gives its own entity, which is how that test tells a replaced entity
// from an untouched one.
const char kEntity[] =
    "<Entity><entityID>7</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1007</extension></Entity>";

// What the owner's callbacks saw.
struct Seen {
  // Shared by the test thread and the session's command thread, which runs the done callbacks.
  // WaitFor and Done wait on changed with this same mutex, so a predicate runs with the lock
  // already held and must not take it again: std::mutex is not recursive.
  std::mutex lock;
  std::condition_variable changed;
  // One entry per callback call, in the order of the calls. Comparing a whole vector therefore
  // checks the codes and the number of calls together: an extra call fails the test just as a
  // wrong code does.
  std::vector<uint32_t> stateChanges, loggedOut, loginResults, mediaFailures, done;
  // Flattened to text so that one comparison covers all arguments of a call. A token is its type's
  // name, "=" and the secret, such as "AccessToken=..."; a lecture status is "on,p-9,mute".
  std::vector<std::string> tokens, lecture;
  bool loginHadProperties = false;
  // The MinimumPinLength found in the last login result that came with properties, or empty if
  // those properties lacked it. A login result without properties leaves the earlier value in
  // place.
  std::string capability;
  int continuations = 0;
  // Holds the command thread inside a done callback while set.
  bool hold = false;
  // Set by Done itself, as opposed to hold, which the test sets. It tells the test that the
  // command thread has really arrived in the callback and is not just about to be stopped there.
  bool holding = false;

  // Waits up to ten seconds for f and returns its last value, so a false result means a time-out.
  // Of the callbacks here, loggedOutCallback and Done notify changed; the others record silently.
  // A predicate on what those record would be looked at again only after an unrelated notification
  // or at the time-out.
  template <class F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, std::chrono::seconds(10), f);
  }
};

// Limits the capture to the session's own log category, so that the expected messages are searched
// for among what the session logs.
JexTestLogCaptureOptions Capture() {
  return {.filter = "all@all", .category = "JexPortalSession", .onlyCategory = true};
}
// Looks for text anywhere in a message, so the tests need not know what surrounds it. The search
// is by exact characters: expected texts have to match the logged spelling and spacing.
bool Has(JexTestLogCapture& log, const std::string& text) {
  for (const std::string& m : log.Messages())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// The callbacks are plain function pointers and can carry no state, so the record travels as the
// user data. Whoever sets Done on a command must also set request.userData to a Seen, because the
// cast here is unchecked.
Seen* Of(void* userData) { return (Seen*)userData; }

// The table is value-initialised, so each callback that is not assigned below is null. The lambdas
// capture nothing, which is what lets them convert to the function pointers the table holds.
JexPortalSessionCallbacks Callbacks() {
  JexPortalSessionCallbacks c{};
  c.stateChangedCallback = [](JexPortalSession*, uint32_t status, void* u) {
    std::lock_guard<std::mutex> l(Of(u)->lock);
    Of(u)->stateChanges.push_back(status);
  };
  c.loggedOutCallback = [](JexPortalSession*, uint32_t reason, void* u) {
    std::lock_guard<std::mutex> l(Of(u)->lock);
    Of(u)->loggedOut.push_back(reason);
    Of(u)->changed.notify_all();
  };
  // The properties may be null, and loginHadProperties records whether they were. The value is
  // copied into a std::string during the call, so the record does not depend on how long the
  // properties live.
  c.loginResultCallback = [](JexPortalSession*, uint32_t result, JexProperties* p, void* u) {
    std::lock_guard<std::mutex> l(Of(u)->lock);
    Of(u)->loginResults.push_back(result);
    Of(u)->loginHadProperties = p != nullptr;
    if (p != nullptr) {
      const JexString* v = JexPropertiesGetString(p, "MinimumPinLength");
      Of(u)->capability = v != nullptr ? v->text : "";
    }
  };
  c.tokensReceivedCallback = [](JexPortalSession*, const JexLoginCredentials* t, JexSizeT count,
                                void* u) {
    std::lock_guard<std::mutex> l(Of(u)->lock);
    for (JexSizeT i = 0; i < count; ++i)
      Of(u)->tokens.push_back(std::string(JexLoginTypeGetName(t[i].type)) + "=" + t[i].secret.text);
  };
  c.lectureModeStatusCallback = [](JexPortalSession*, bool enabled, const char* presenter,
                                   uint32_t mute, void* u) {
    std::lock_guard<std::mutex> l(Of(u)->lock);
    Of(u)->lecture.push_back(std::string(enabled ? "on" : "off") + "," + presenter + "," +
                             (mute ? "mute" : "talk"));
  };
  c.handDismissedCallback = [](JexPortalSession*, void* u) {
    std::lock_guard<std::mutex> l(Of(u)->lock);
    Of(u)->lecture.push_back("hand dismissed");
  };
  c.mediaEnableFailedCallback = [](JexPortalSession*, uint32_t reason, void* u) {
    Of(u)->mediaFailures.push_back(reason);
  };
  return c;
}

// The completion given to the tested commands. It records the result first and then blocks for as
// long as hold is set, which keeps the command thread from taking its next command. Some tests
// dispatch a command directly on their own thread, and Done then runs there: hold must be false in
// those tests, or the thread that should clear it would wait for itself.
void Done(JexPortalSessionImpl*, const JexPortalSessionCommand*, uint32_t result, void* u) {
  Seen* seen = Of(u);
  std::unique_lock<std::mutex> l(seen->lock);
  seen->done.push_back(result);
  // Set under the lock together with the result, before the notification, so a test that waits for
  // holding also finds the result recorded. With hold false the wait below returns at once.
  seen->holding = seen->hold;
  seen->changed.notify_all();
  // The wait releases the lock while it sleeps, which is what lets the test thread take it to
  // clear hold. It has no time limit.
  seen->changed.wait(l, [&] { return !seen->hold; });
  seen->holding = false;
}

class PortalSessionObjectTest : public PortalStandInTest {
 protected:
  // The base class comes first because the ports, the certificate authority, the timers and the
  // allocator used below are its members. When an ASSERT here fails, GoogleTest skips the test
  // body but still calls TearDown, so TearDown can meet a session that was not built.
  void SetUp() override {
    PortalStandInTest::SetUp();
    ASSERT_NE(JexPortalSessionConstruct(&session_, &timers_, "127.0.0.1", "EP-1", &seen_, nullptr,
                                        false, nullptr, nullptr, allocator_.Get()),
              nullptr);
    // Taken without JexPortalSessionAddRef_, so s_ is valid as long as the handle's own reference
    // lasts. A test that uses the object after JexPortalSessionStop has to take a reference of its
    // own first, as EventsAfterTheStopAreRefused does.
    s_ = session_;
    JexPortalSessionStopInterfaceWatch_(s_);  // the tests decide the interfaces
    // Written after the watch has been stopped, so that the watch cannot replace the value with
    // what it finds on the machine. PostPortalCmd_ reads this flag.
    s_->hasValidInterfaces = true;
    s_->callbacks = Callbacks();
    s_->securePort = (uint32_t)securePort_;
    s_->plainPort = (uint32_t)port_;
    s_->portalPort = (uint32_t)securePort_;
    ASSERT_TRUE(JexPortalHttpClientSetCertificateAuthority(&s_->httpClient, ca_.c_str()));
    ASSERT_TRUE(JexPortalHttpClientSetSecure(&s_->httpClient, true));
    // The credentials behind the Authorization header that the user-service tests expect to find.
    // The URL is generated last, for the user service; GuestOperations generates it again for the
    // guest service.
    JexStringAssignCStr(&s_->userName, "ann");
    JexStringAssignCStr(&s_->password, "pw");
    GeneratePortalUrl_(s_, "v1_1/ZelkaPortalUserService");
  }
  // The session is stopped before the base class takes down what it uses: its workers may still be
  // sending a request or calling back into seen_. After EventsAfterTheStopAreRefused this is the
  // second stop on the same handle.
  void TearDown() override {
    JexPortalSessionStop(&session_);
    PortalStandInTest::TearDown();
  }
  // Puts the session in Active without a log-in or a bind. The interface flag is set again as
  // well, because PostingRule leaves it as its last table row had it and a post needs both.
  void MakeActive() {
    s_->hasValidInterfaces = true;
    UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Active);
  }
  // The next request, its body checked against the schemas; action "ok"
  // unless the operation's word differs from its element's name.
  JexTestPortalSeen Checked(const char* action = "ok",
                            const char* schema = "jexportaluserprotocol.xsd") {
    JexTestPortalSeen seen = NextRequest();
    EXPECT_EQ(seen.action, action) << seen.body;
    EXPECT_EQ(seen.Header("QGUID"), "EP-1");
    EXPECT_TRUE(portaltest::Lint(seen.body, "jexportalsoap.xsd")) << seen.body;
    // Adding 1 steps past the "<" of "<Body>" itself, so that the search finds the payload's own
    // first tag. For "<Body><X/></Body>" the tag is found at 0, the search starts at 1 and gives
    // 6, the end tag is at 10, and the part from 6 with length 4 is "<X/>".
    const size_t start = seen.body.find("<", seen.body.find("<Body>") + 1);
    const size_t end = seen.body.find("</Body>");
    // The payload is cut out and checked on its own because its schema depends on the service,
    // while the envelope's schema is the same for all of them. Without the two positions there is
    // nothing to cut, and the envelope check above is what remains.
    if (start != std::string::npos && end != std::string::npos) {
      EXPECT_TRUE(portaltest::Lint(seen.body.substr(start, end - start), schema)) << seen.body;
    }
    return seen;
  }
  Seen seen_;
  JexPortalSession session_ = nullptr;
  JexPortalSessionImpl* s_ = nullptr;
};

// One session is filled step by step and then reset, so the order matters: the checks after the
// reset show something because the feature, the self entity and the version were put there before
// it.
TEST_F(PortalSessionObjectTest, AccessorsAndReset) {
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Idle);
  EXPECT_STREQ(JexPortalSessionGetStateName(&session_), "Idle");
  EXPECT_STREQ(s_->endpointId.text, "EP-1");
  // Features by name in any case; behaviour items as text.
  JexStringPair pair;
  JexStringConstructCStr(&pair.first, "LoginBanner", allocator_.Get());
  JexStringConstructCStr(&pair.second, "enabled", allocator_.Get());
  JexVectorStringPairPushBack(&s_->portalFeatures, &pair);
  // The pair is destroyed before the lookups, so they also show that the vector keeps its own copy
  // of both strings.
  JexStringDestruct(&pair.second);
  JexStringDestruct(&pair.first);
  EXPECT_TRUE(JexPortalSessionIsPortalFeatureEnabled(&session_, "loginbanner"));
  EXPECT_FALSE(JexPortalSessionIsPortalFeatureEnabled(&session_, "WelcomeBanner"));
  // A number is stored as its decimal text, sign included, in the same list as the text items.
  // Hence two entries, with "-480" in the first.
  JexPortalSessionAddEndpointBehaviorNumber(&session_, "WindowSizeHeight", -480);
  JexPortalSessionAddEndpointBehavior(&session_, "WelcomePage", "on");
  ASSERT_EQ(s_->endpointBehavior.end - s_->endpointBehavior.begin, 2);
  EXPECT_STREQ(s_->endpointBehavior.begin[0].second.text, "-480");
  // Pending media controls keep their order while the list grows.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(JexPortalSessionMediaControlListAppend(&s_->pendingMediaControls, i, 4 - i));
  EXPECT_EQ(s_->pendingMediaControls.end - s_->pendingMediaControls.begin, 5);
  // The two arguments run in opposite directions, so swapped fields would show: the fifth call has
  // i = 4 and passes command 4 and mediaType 4 - 4 = 0.
  EXPECT_EQ(s_->pendingMediaControls.begin[4].command, 4);
  EXPECT_EQ(s_->pendingMediaControls.begin[4].mediaType, 0);
  // A pending invite; the ring time-out ends it.
  s_->ringing = true;
  // No invite arrives in this test, so the ring and the pending invite are written by hand. The
  // conference id has to match as well as the present flag: C-2 is refused while C-1 is pending.
  s_->pendingInvite.present = true;
  JexStringAssignCStr(&s_->pendingInvite.conferenceId, "C-1");
  EXPECT_TRUE(JexPortalSessionIsPendingInvite(&session_, "C-1"));
  EXPECT_FALSE(JexPortalSessionIsPendingInvite(&session_, "C-2"));
  // The timer's handler is called directly, with the session as its user data, so that the test
  // does not wait for a real ring time-out. It has to clear both the ringing flag and the invite.
  JexPortalSessionRingTimerExpired_(&s_->ringTimer, s_);
  EXPECT_FALSE(JexPortalSessionIsRinging(&session_));
  EXPECT_FALSE(JexPortalSessionIsPendingInvite(&session_, "C-1"));
  // The self entity is one record, reused.
  JexPortalEntity entity;
  JexPortalEntityConstructDefault(&entity, allocator_.Get());
  ASSERT_TRUE(CreatePortalEntityAsSelf_(s_, &entity));
  JexPortalEntity* first = s_->selfEntity;
  // The second call writes into the entity that the first one filled, and the session must come
  // back to the same self record. A new record each time would leave pointers to the earlier one
  // behind.
  ASSERT_TRUE(CreatePortalEntityAsSelf_(s_, &entity));
  EXPECT_EQ(s_->selfEntity, first);
  JexPortalEntityDestruct(&entity);
  // Reset without an endpoint client: Idle, nothing kept.
  MakeActive();
  // Given a value so that the zero length after the reset means it was cleared. The feature list
  // still has its LoginBanner entry for the same reason.
  JexStringAssignCStr(&s_->portalVersion, "23.1");
  JexTestLogCapture log(Capture());
  JexPortalSessionDoReset_(s_);
  EXPECT_TRUE(Has(log, "The session has been logged out already."));
  EXPECT_EQ(s_->selfEntity, nullptr);
  EXPECT_EQ(s_->portalVersion.length, 0u);
  EXPECT_EQ(s_->portalFeatures.begin, s_->portalFeatures.end);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Idle);
  // Both calls return true, but the null session has no owner to tell: the record holds a single
  // 18, from the first call.
  EXPECT_TRUE(JexPortalSessionReportMediaEnableFailed(s_, 18));
  EXPECT_TRUE(JexPortalSessionReportMediaEnableFailed(nullptr, 18));
  EXPECT_EQ(seen_.mediaFailures, std::vector<uint32_t>{18});
}

TEST_F(PortalSessionObjectTest, GeneratedEndpointId) {
  JexString id;
  ASSERT_NE(ConstructAndGenerateEndpointId_(&id, allocator_.Get()), nullptr);
  // Copied out so that the string can be destroyed before the assertions. A failing ASSERT returns
  // from the test at once and would otherwise skip the destruction.
  const std::string text(id.text, id.length);
  JexStringDestruct(&id);
  const size_t hyphen = text.find('-');
  ASSERT_NE(hyphen, std::string::npos) << text;
  // The id consists of upper-case hexadecimal digits and hyphens, with something after the first
  // hyphen. A bare "A-" would fail the last check: the hyphen is at 1 and the size 2 is not
  // greater than 1 + 1.
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
  EXPECT_GT(text.size(), hyphen + 1) << text;
}

// Whether PostPortalCmd_ accepts a command depends on its type, the session's state, the
// interfaces and the length of the queue. The table varies the first three while the queue is far
// from full, and the end of the test fills the queue with the other conditions met.
TEST_F(PortalSessionObjectTest, PostingRule) {
  using K = JexPortalSessionCommandType;
  // The two log-in types are accepted in Idle without interfaces, since a session has to be able
  // to start from there. The other types in the table need a logged-in state and a valid
  // interface: LockRoom is refused in Active because the interfaces are missing and accepted in
  // InConference where they are present.
  const struct {
    JexPortalSessionState state;
    bool interfaces;
    K kind;
    bool accepted;
  } cases[] = {
      {JEX_PORTALSESSION_STATE_Idle, false, JEX_PORTALSESSION_COMMANDTYPE_Login, true},
      {JEX_PORTALSESSION_STATE_Idle, false, JEX_PORTALSESSION_COMMANDTYPE_LoginWithCac, true},
      {JEX_PORTALSESSION_STATE_Connecting, true, JEX_PORTALSESSION_COMMANDTYPE_Join, false},
      {JEX_PORTALSESSION_STATE_Idle, true, JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken, false},
      {JEX_PORTALSESSION_STATE_Idle, true, JEX_PORTALSESSION_COMMANDTYPE_GetPortalVersion, false},
      {JEX_PORTALSESSION_STATE_Active, false, JEX_PORTALSESSION_COMMANDTYPE_LockRoom, false},
      {JEX_PORTALSESSION_STATE_InConference, true, JEX_PORTALSESSION_COMMANDTYPE_LockRoom, true},
  };
  // The command thread is held in the first command's done callback, so
  // that nothing leaves the queue while the table runs.
  MakeActive();
  // Set before the post. If the command finished before hold was set, Done would let the command
  // thread go on and it would empty the queue during the table.
  seen_.hold = true;
  JexPortalSessionCommand* first = JexPortalSessionCommandCreate_(
      JEX_PORTALSESSION_COMMANDTYPE_RaiseHandRequest, allocator_.Get());
  first->request.done = &Done;
  first->request.userData = &seen_;
  // The answer has to be in place before the post, because the command thread may send the request
  // immediately.
  Answer("raiseHand", 200, Envelope(User("RaiseHandResponse", "<OK>OK</OK>")));
  ASSERT_TRUE(PostPortalCmd_(s_, first));
  // From here on the first command has left the queue and its thread is stuck in Done, so the
  // count below starts at 0 without it.
  ASSERT_TRUE(seen_.WaitFor([&] { return seen_.holding; }));
  int queued = 0;
  for (const auto& c : cases) {
    s_->hasValidInterfaces = c.interfaces;
    UpdateThePortalSessionCurrentState_(s_, c.state);
    JexTestLogCapture log(Capture());
    JexPortalSessionCommand* command = JexPortalSessionCommandCreate_(c.kind, allocator_.Get());
    const bool accepted = PostPortalCmd_(s_, command);
    EXPECT_EQ(accepted, c.accepted) << JexPortalSessionCommandTypeGetName(c.kind);
    // The refusal in Active has nothing to do with the state, so the message about an inactive
    // state is expected for the other refused rows.
    if (!c.accepted && c.state != JEX_PORTALSESSION_STATE_Active) {
      EXPECT_TRUE(Has(
          log,
          std::string("Commandtype ") + JexPortalSessionCommandTypeGetName(c.kind) +
              " failed as we are in an inactive state : " + JexPortalSessionStateGetName(c.state)));
    }
    // This includes the two accepted log-in rows: the missing interfaces are logged for them too,
    // although the command is queued.
    if (!c.interfaces) {
      EXPECT_TRUE(Has(log, "because there are no valid interfaces"));
    }
    // Ownership follows the answer. An accepted command belongs to the session from then on, while
    // a refused one stays with the caller, who has to destroy it.
    if (accepted)
      ++queued;
    else
      JexPortalSessionCommandDestroy_(command);
  }
  // Up to 32 queued; the 33rd is refused even while Active.
  MakeActive();
  // Three rows of the table were accepted, so this posts 29 more to reach 32.
  while (queued < 32) {
    JexPortalSessionCommand* c =
        JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_Logout, allocator_.Get());
    ASSERT_TRUE(PostPortalCmd_(s_, c));
    ++queued;
  }
  JexPortalSessionCommand* extra =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_Logout, allocator_.Get());
  // The session is Active with valid interfaces, so the full queue is the reason left for the
  // refusal. The command is still the test's and is destroyed below.
  EXPECT_FALSE(PostPortalCmd_(s_, extra));
  JexPortalSessionCommandDestroy_(extra);
  // Takes the request of the held command, the one that was sent before the queue was blocked.
  Checked();
  {
    // Changed under the lock that Done waits with, and notified afterwards, so the wake-up cannot
    // be missed. Without it the command thread would stay in Done for good.
    std::lock_guard<std::mutex> l(seen_.lock);
    seen_.hold = false;
  }
  seen_.changed.notify_all();
  // The rest drain (a stop destroys what is still queued).
}

// The owner hears of a change when it crosses between not logged in and logged in. Idle and
// Connecting lie on one side, Active and InConference on the other, so a move within a side is
// silent; coming from Dead to Active is reported too.
TEST_F(PortalSessionObjectTest, StateChangesTellTheOwnerAcrossGroups) {
  using S = JexPortalSessionState;
  const struct {
    S from, to;
    bool told;
  } cases[] = {
      {JEX_PORTALSESSION_STATE_Idle, JEX_PORTALSESSION_STATE_Connecting, false},
      {JEX_PORTALSESSION_STATE_Active, JEX_PORTALSESSION_STATE_InConference, false},
      {JEX_PORTALSESSION_STATE_Connecting, JEX_PORTALSESSION_STATE_Active, true},
      {JEX_PORTALSESSION_STATE_InConference, JEX_PORTALSESSION_STATE_Idle, true},
      {JEX_PORTALSESSION_STATE_Dead, JEX_PORTALSESSION_STATE_Active, true},
  };
  uint32_t status = 0;
  for (const auto& c : cases) {
    UpdateThePortalSessionCurrentState_(s_, c.from);
    // Cleared after the starting state has been set, so that the record holds what the change
    // under test reports and nothing from an earlier row.
    seen_.stateChanges.clear();
    // Each row passes a status of its own, which the callback must hand on unchanged: Connecting
    // to Active is the third row and expects exactly one 3.
    JexPortalSessionUpdateState(s_, c.to, ++status);
    EXPECT_EQ(seen_.stateChanges, c.told ? std::vector<uint32_t>{status} : std::vector<uint32_t>{})
        << JexPortalSessionStateGetName(c.from) << " -> " << JexPortalSessionStateGetName(c.to);
    // The state changes in the silent rows too; what differs is whether the owner is told.
    EXPECT_EQ(JexPortalSessionGetState(&session_), c.to);
  }
  EXPECT_EQ(JexPortalSessionSuppressContactList_(s_), 200u);
  EXPECT_TRUE(s_->contactListSuppressed);
  EXPECT_EQ(JexPortalSessionAllowContactList_(s_), 200u);
  EXPECT_FALSE(s_->contactListSuppressed);
}

// Each row goes from a command to its operation word, then to the written request, and from the
// prepared answer to a result code. JexPortalSessionSoapActionFor chooses the word from the type
// and arguments, and JexPortalSessionDoSoapRequest_ writes, sends and reads on the calling thread.
TEST_F(PortalSessionObjectTest, GenericRequestsAgainstTheStandIn) {
  const std::string ok = "<OK>OK</OK>";
  const std::string query = "<query>blue</query><queryField>name</queryField>";
  const std::string paging = "<start>0</start><limit>20</limit><sortBy>name</sortBy>"
                             "<sortDir>ASC</sortDir>";
  const std::string member =
      "<Member><entityID>2</entityID><name>B</name><description/><email/><enabled>true</enabled>"
      "<type>member</type><isInMyContacts>false</isInMyContacts><MemberStatus>Online"
      "</MemberStatus></Member>";
  const std::string room =
      "<Room><entityID>4</entityID><name>r</name><displayName>R</displayName><extension>4"
      "</extension><description/><ownerEntityID>o</ownerEntityID><ownerName>O</ownerName><type>"
      "public</type><pinned>false</pinned><locked>false</locked><enabled>true</enabled>"
      "<isInMyContacts>false</isInMyContacts></Room>";
  const struct {
    JexPortalSessionCommandType kind;
    // Can change the operation word itself: a mute command with 1 becomes muteAudioLocal and with
    // 0 muteAudio, and a contact command with 1 becomes addToMyContacts.
    int32_t flag;  // remoteCanOverride or add
    const char* pin;
    const char* invitee;
    int32_t searchKind;
    const char* action;    // the word sent
    // Searched for with "<" in front but without the closing bracket, so that a namespace
    // attribute may follow the name.
    const char* element;   // the request element
    const char* contains;  // in the body, or null
    const char* absent;    // not in the body, or null
    int status;
    std::string answer;
    // The session's own code, which is not the HTTP status. HTTP 200 with the expected element
    // gives 200, HTTP 200 with another operation's element 1011, a ConferenceLockedFault 1016 and
    // an HTTP 401 gives 1006.
    uint32_t result;
    // The total comes from the answer's total element and is not the number of entities read: the
    // room search reports 5 and carries one room. It stays 0 when the answer is not the expected
    // one.
    int64_t total;      // the searches: the answer's total
    const char* found;  // the searches: the first entity found, or null for none
  } cases[] = {
      {12, 0, "", nullptr, 0, "startLectureMode", "StartLectureModeRequest", "<moderatorPIN",
       nullptr, 200, Envelope(User("StartLectureModeResponse", ok)), 200, 0, nullptr},
      {53, 0, "", nullptr, 0, "lockRoom", "LockRoomRequest", "<roomID>R-1</roomID>", "moderatorPIN",
       200, Envelope(User("LockRoomResponse", ok)), 200, 0, nullptr},
      {53, 0, "1234", nullptr, 0, "lockRoom", "LockRoomRequest", "1234</", nullptr, 200,
       Envelope(User("UnlockRoomResponse", ok)), 1011, 0, nullptr},
      {30, 1, "", nullptr, 0, "muteAudioLocal", "MuteAudioLocalRequest", nullptr, nullptr, 200,
       Envelope(User("ParticipantStatusResponse",
                     "<ParticipantStatus><conferenceID>C-1</conferenceID><participantID>P-1"
                     "</participantID></ParticipantStatus>")),
       200, 0, nullptr},
      {30, 0, "", nullptr, 0, "muteAudio", "MuteAudioRequest", nullptr, nullptr, 500,
       Fault("x", "ConferenceLockedFault"), 1016, 0, nullptr},
      {29, 1, "", nullptr, 0, "addToMyContacts", "AddToMyContactsRequest", "<entityID>E-1", nullptr,
       200, Envelope(User("AddToMyContactsResponse", ok)), 200, 0, nullptr},
      // The member and room searches: the search readers fill the command.
      {65, 0, "", nullptr, 3, "searchRooms", "SearchRoomsRequest", "ownerName", nullptr, 200,
       Envelope(User("SearchRoomsResponse", query + paging + "<total>5</total>" + room)), 200, 5,
       "4"},
      {64, 0, "", nullptr, 0, "searchMembers", "SearchMembersRequest", "<memberType>Member",
       nullptr, 200,
       Envelope(User("SearchMembersResponse",
                     query + "<memberType>Member</memberType>" + paging + "<total>1</total>" +
                         member)),
       200, 1, "2"},
      {64, 0, "", nullptr, 0, "searchMembers", "SearchMembersRequest", nullptr, nullptr, 200,
       Envelope(User("SearchRoomsResponse", query + paging + "<total>1</total>")), 1011, 0,
       nullptr},
      {51, 0, "", nullptr, 0, "removeModeratorPIN", "RemoveModeratorPINRequest", "R-1", nullptr,
       401, "", 1006, 0, nullptr},
      {60, 0, "", nullptr, 0, "logoutAllOtherSessions", "LogoutAllOtherSessionsRequest", nullptr,
       nullptr, 200, Envelope(User("LogoutAllOtherSessionsResponse", ok)), 200, 0, nullptr},
      {57, 0, "", nullptr, 0, "generateAuthToken", "GenerateAuthTokenRequest", "<endpointId>EP-1",
       nullptr, 200, Envelope(User("GenerateAuthTokenResponse", "<authToken>a</authToken>")), 200,
       0, nullptr},
  };
  for (const auto& c : cases) {
    JexPortalSessionCommand* command = JexPortalSessionCommandCreate_(c.kind, allocator_.Get());
    ASSERT_NE(command, nullptr);
    // The flag column goes to a different argument depending on the command type; rows of other
    // types leave it unused.
    if (c.kind == JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact)
      command->arguments.contact.add = c.flag;
    if (c.kind == JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest)
      command->arguments.mute.remoteCanOverride = c.flag;
    JexPortalSessionRequestArguments* r = &command->request;
    // The same identifiers are filled in for all rows, whether the operation uses them or not.
    // Which of them reach the body is the request writer's decision, and that is what the contains
    // and absent columns look at.
    JexStringAssignCStr(&r->conferenceId, "C-1");
    JexStringAssignCStr(&r->participantId, "P-1");
    JexStringAssignCStr(&r->roomId, "R-1");
    JexStringAssignCStr(&r->entityId, "E-1");
    // An empty PIN is treated differently by operation: StartLectureMode still writes a
    // moderatorPIN element, while LockRoom leaves it out. With "1234" LockRoom writes it.
    JexStringAssignCStr(&r->moderatorPin, c.pin);
    JexStringAssignCStr(&r->query, "blue");
    JexStringAssignCStr(&r->endpointId, "EP-1");
    r->searchKind = c.searchKind;
    r->limit = 20;
    const char* action = JexPortalSessionSoapActionFor(command);
    ASSERT_NE(action, nullptr);
    EXPECT_STREQ(action, c.action);
    Answer(c.action, c.status, c.answer);
    EXPECT_EQ(JexPortalSessionDoSoapRequest_(s_, command, action), c.result) << c.action;
    const JexTestPortalSeen seen = Checked();
    EXPECT_EQ(seen.Header("SOAPAction"), c.action);
    EXPECT_NE(seen.body.find(std::string("<") + c.element), std::string::npos) << seen.body;
    EXPECT_NE(seen.Header("Authorization"), "<absent>");
    if (c.contains != nullptr) {
      EXPECT_NE(seen.body.find(c.contains), std::string::npos) << seen.body;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(seen.body.find(c.absent), std::string::npos) << seen.body;
    }
    if (c.kind == JEX_PORTALSESSION_COMMANDTYPE_SearchMembers ||
        c.kind == JEX_PORTALSESSION_COMMANDTYPE_SearchRooms) {
      // The search results are written into the command itself, so they have to be read before it
      // is destroyed.
      const JexVector<JexPortalEntity>* found = &command->arguments.search.entities;
      EXPECT_EQ(command->arguments.search.total, c.total) << c.action;
      EXPECT_EQ(JexVectorGetSize(found), c.found != nullptr ? 1u : 0u) << c.action;
      // The size is tested again because EXPECT_EQ does not end the test, and begin must not be
      // read in an empty list.
      if (c.found != nullptr && JexVectorGetSize(found) == 1) {
        EXPECT_STREQ(found->begin->entityId.text, c.found) << c.action;
      }
    }
    JexPortalSessionCommandDestroy_(command);
  }
  // Words without a request: nothing is sent, 1010.
  for (const char* word : {"MuteAudio", "getEntityByEntityID", "nonsense"}) {
    // The words are compared with their case: "MuteAudio" is refused although "muteAudio" was sent
    // above. The command is a valid mute command, so the refusal is due to the word alone.
    JexPortalSessionCommand* command = JexPortalSessionCommandCreate_(
        JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest, allocator_.Get());
    JexTestLogCapture log(Capture());
    EXPECT_EQ(JexPortalSessionDoSoapRequest_(s_, command, word), 1010u) << word;
    EXPECT_TRUE(Has(log, "Unsupported SOAP request")) << word;
    JexPortalSessionCommandDestroy_(command);
  }
  // SetEndpointDetails names this system, not another's.
  JexPortalSessionCommand* details = JexPortalSessionCommandCreate_(
      JEX_PORTALSESSION_COMMANDTYPE_SetEndpointDetails, allocator_.Get());
  Answer("setEndpointDetails", 200, Envelope(User("SetEndpointDetailsResponse", ok)));
  EXPECT_EQ(JexPortalSessionDoSoapRequest_(s_, details, "setEndpointDetails"), 200u);
  const JexTestPortalSeen seen = Checked();
  EXPECT_NE(seen.body.find("<applicationName>ZelkaConnect</applicationName>"), std::string::npos)
      << seen.body;
  EXPECT_EQ(seen.body.find("Windows"), std::string::npos) << seen.body;
  JexPortalSessionCommandDestroy_(details);
}

// JexPortalSessionOnBindSuccess is also called with false, for a refused bind. Who is told depends
// on whether a login is waiting: if so, its login result callback gets the code, and if not, the
// logged-out callback gets the reason. An accepted bind goes on to the follow-ups, among them the
// access token, and their outcome decides the final state.
TEST_F(PortalSessionObjectTest, BindOutcome) {
  const std::string account = Envelope(User("MyAccountResponse", kEntity));
  const std::string token =
      Envelope(User("GenerateAuthTokenResponse", "<authToken>tok</authToken>"));
  Answer("myAccount", 200, account);
  Answer("generateAuthToken", 200, token);
  // Stored before the binds, so that a successful login can hand it to the owner: the properties
  // of the login result must contain the session's capabilities.
  JexPortalSessionSetTenantCapability_(s_, "MinimumPinLength", "4");
  struct Row {
    const char* name;
    bool guest;
    bool pending;
    // Decides what a failed token generation means. With kind 1 the login fails with 1006 and the
    // session falls back to Idle; with kind 4 the same 1006 is reported but the session remains
    // Active.
    int32_t kind;
    bool bound;
    int tokenStatus;
    JexPortalSessionState state;
    // An empty list means that the callback must not be called. Each row expects one of the two
    // callbacks and not the other, so the owner hears of an outcome once.
    std::vector<uint32_t> loginResults, loggedOut;
  };
  const Row rows[] = {
      {"refused while a login waits",
       false,
       true,
       1,
       false,
       200,
       JEX_PORTALSESSION_STATE_Idle,
       {1023},
       {}},
      {"refused later", false, false, 0, false, 200, JEX_PORTALSESSION_STATE_Idle, {}, {13}},
      {"password login", false, true, 1, true, 200, JEX_PORTALSESSION_STATE_Active, {200}, {}},
      {"token generation fails",
       false,
       true,
       1,
       true,
       401,
       JEX_PORTALSESSION_STATE_Idle,
       {1006},
       {}},
      {"external data, token fails",
       false,
       true,
       4,
       true,
       401,
       JEX_PORTALSESSION_STATE_Active,
       {1006},
       {}},
      {"guest", true, true, 1, true, 200, JEX_PORTALSESSION_STATE_Active, {200}, {}},
  };
  for (const Row& row : rows) {
    Answer("generateAuthToken", row.tokenStatus, row.tokenStatus == 200 ? token : "");
    // The state in which a bind arrives. It is set for each row because the previous row ended in
    // Idle.
    UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Connected);
    // The command thread may still run what the previous row's bind
    // posted: the row's fields change between its commands.
    JexCriticalSectionEnter(&s_->requestLock);
    s_->guest = row.guest;
    s_->loginPending = row.pending;
    s_->loginKind = row.kind;
    // A token made for an earlier row must not be carried into this one, where the token request
    // may be meant to fail.
    JexStringClear(&s_->authToken);
    JexCriticalSectionLeave(&s_->requestLock);
    {
      std::lock_guard<std::mutex> l(seen_.lock);
      seen_.loginResults.clear();
      seen_.loggedOut.clear();
      seen_.tokens.clear();
    }
    JexTestLogCapture log(Capture());
    JexPortalSessionOnBindSuccess(s_, row.bound);
    EXPECT_EQ(JexPortalSessionGetState(&session_), row.state) << row.name;
    EXPECT_EQ(seen_.loginResults, row.loginResults) << row.name;
    EXPECT_EQ(seen_.loggedOut, row.loggedOut) << row.name;
    // Whatever the outcome, no login is left pending: a later bind does
    // not run this login's follow-ups again.
    if (row.bound) {
      EXPECT_FALSE(s_->loginPending) << row.name;
    }
    // Checked for successful logins, whose result comes with the session's properties.
    if (row.bound && row.loginResults == std::vector<uint32_t>{200}) {
      EXPECT_EQ(seen_.capability, "4") << row.name;
    }
    // A guest has no tokens to hand out, and the session logs that in place of a delivery. The row
    // still expects a login result of 200.
    if (row.guest) {
      EXPECT_TRUE(Has(log, "Jwt token is not available, Refresh token is not available"));
    }
    // Drain what the bind sent or posted.
    UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Idle);
  }
  // A missing session must be tolerated; returning from the call is the whole check.
  JexPortalSessionOnBindSuccess(nullptr, true);
}

}  // namespace

namespace {

// Every allocation of the record's construction may fail: nothing is left.
// (Only the construction fails allocations: the web-proxy resolver's
// worker pool allocates while it stops.)
TEST_F(PortalSessionObjectTest, ConstructionUndoesEveryStep) {
  // Lets the n-th allocation fail, with a new allocator for each n, until a construction succeeds
  // without reaching the failure. If it made 5 allocations, n = 1 to 5 would each fail one step
  // and n = 6 would build the session and end the loop. The 1000 just bounds the loop.
  for (JexSizeT n = 1; n < 1000; ++n) {
    JexTestFailingAllocator fa;
    JexWebProxy proxy;
    // Built before the failure is armed, so that n counts against the session's construction and
    // not the proxy's.
    ASSERT_NE(JexWebProxyConstruct(&proxy, "proxy.corp", 8080, "u", "p", fa.Get()), nullptr);
    fa.FailAt(n);
    JexPortalSession session = nullptr;
    const bool built = JexPortalSessionConstruct(&session, &timers_, "portal.test", nullptr,
                                                 nullptr, &proxy, false, nullptr, nullptr,
                                                 fa.Get()) != nullptr;
    const bool hit = fa.FailureHit();
    fa.NeverFail();
    // The proxy is destroyed while a built session is still running, so the session may not keep
    // using the caller's object.
    JexWebProxyDestruct(&proxy);
    // Checks both directions: a failed allocation must make the construction fail and may not be
    // passed over, and without one the construction has to succeed.
    EXPECT_EQ(built, !hit) << "allocation " << n;
    if (built) JexPortalSessionStop(&session);
    // Asked after the session and the proxy are both gone, when the allocator should have nothing
    // left to report for a failed construction or a stopped session.
    EXPECT_EQ(fa.Problems(), "") << "allocation " << n;
    if (!hit) break;
  }
}

}  // namespace

namespace {

// A room whose entityID 42 is the id that the room lookups in the test below ask for.
const char kRoom[] =
    "<Entity><entityID>42</entityID><EntityType>Room</EntityType><displayName>Blue</displayName>"
    "<extension>1042</extension></Entity>";

// The builders with answers of their own, a row per operation and answer.
TEST_F(PortalSessionObjectTest, BuildersAgainstTheStandIn) {
  enum Op { kSearch, kParticipants, kGetEntity, kRooms, kRoomsNoPrefix, kTestCall, kJoin };
  const struct {
    Op op;
    int32_t kind;
    // Serves twice: it selects the prepared answer, and it is the SOAPAction header that the
    // request has to carry.
    const char* key;  // the stand-in's answer key
    int status;
    std::string answer;
    // These builders do not share one code for an unexpected answer element: a search gives 1004
    // where the generic requests gave 1011. A lookup of one entity that is answered with two gives
    // 1008 and leaves the caller's entity as it was.
    uint32_t result;
    size_t found;          // entities appended, or 1 when the entity was replaced
    // "mismatch" is the expected verdict where the action word and the element are spelled
    // differently. The word getEntityByEntityId has "Id" while the element has "ID", and
    // createTestCallRoom has "Call" while the element has "Testcall".
    const char* action;    // the stand-in's SOAPAction check
    const char* contains;  // in the body, or null
    const char* absent;    // not in the body, or null
  } cases[] = {
      {kSearch, 0, "search", 200,
       Envelope(User("SearchResponse", std::string("<total>7</total>") + kEntity)), 200, 1, "ok",
       "<EntityType>Member</EntityType>", nullptr},
      {kSearch, 3, "search", 200, Envelope(User("SearchResponse", "<total>0</total>")), 200, 0,
       "ok", "<query>blue</query>", "EntityType"},
      {kSearch, 1, "search", 200, Envelope(User("LockRoomResponse", "<OK>OK</OK>")), 1004, 0, "ok",
       "<EntityType>Room</EntityType>", nullptr},
      {kSearch, 1, "search", 500, Fault("x", "ConferenceLockedFault"), 1016, 0, "ok", nullptr,
       nullptr},
      {kParticipants, 0, "getParticipants", 200,
       Envelope(
           User("GetParticipantsResponse", std::string("<total>2</total>") + kEntity + kEntity)),
       200, 2, "ok", "<conferenceID>C-1</conferenceID>", nullptr},
      {kGetEntity, 0, "getEntityByEntityId", 200,
       Envelope(User("GetEntityByEntityIDResponse", std::string("<total>1</total>") + kEntity)),
       200, 1, "mismatch", "<entityID>7</entityID>", nullptr},
      {kGetEntity, 0, "getEntityByEntityId", 200,
       Envelope(User("GetEntityByEntityIDResponse",
                     std::string("<total>2</total>") + kEntity + kEntity)),
       1008, 0, "mismatch", nullptr, nullptr},
      {kRooms, 0, "searchByEntityID", 200,
       Envelope(User("SearchByEntityIDResponse", std::string("<total>1</total>") + kRoom)), 200, 1,
       "ok", "<entityID>42</entityID>", nullptr},
      {kRoomsNoPrefix, 0, "getEntityByEntityId", 200,
       Envelope(User("GetEntityByEntityIDResponse", std::string("<total>1</total>") + kRoom)), 200,
       1, "mismatch", "<entityID>42</entityID>", nullptr},
      {kTestCall, 0, "createTestCallRoom", 200,
       Envelope(User("CreateTestcallRoomResponse",
                     "<extension>9</extension><roomKey>K-9</roomKey><roomURL>u</roomURL>")),
       200, 1, "mismatch", nullptr, nullptr},
      {kJoin, 0, "joinConference", 200, Envelope(User("JoinConferenceResponse", "<OK>OK</OK>")),
       200, 0, "ok", "<PIN>1234</PIN>", nullptr},
      {kJoin, 0, "joinConference", 500, Fault("x", "ConferenceLockedFault"), 1016, 0, "ok", nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    Answer(c.key, c.status, c.answer);
    JexVector<JexPortalEntity> entities;
    JexVectorPortalEntityConstruct(&entities, allocator_.Get());
    JexPortalEntity entity;
    // The name "before" marks the entity as untouched. The id is the one that the operation asks
    // for: 7 for the single lookup, 42 for the rooms.
    JexPortalEntityConstruct(&entity, c.op == kGetEntity ? "7" : "42", JEX_PORTALENTITY_TYPE_ROOM,
                             "", "before", allocator_.Get());
    JexString key;
    JexStringConstructDefault(&key, allocator_.Get());
    int64_t total = -1;
    uint32_t result = 0;
    size_t found = 0;
    switch (c.op) {
      case kSearch:
        // The kind selects the EntityType written into the request: 0 gives Member, 1 gives Room,
        // and 3 writes no EntityType, so the search is not narrowed by type.
        result = JexPortalSessionDoSearch_(s_, "blue", c.kind, 0, 20, &entities, &total);
        break;
      case kParticipants:
        result = JexPortalSessionDoGetRoomParticipants_(s_, "C-1", &entities);
        break;
      case kGetEntity:
        result = JexPortalSessionDoGetEntity_(s_, &entity);
        found = strcmp(entity.displayName.text, "Ann") == 0 ? 1 : 0;
        break;
      case kRooms:
      case kRoomsNoPrefix:
        // Selects the operation behind the same function: without the flag the room is looked up
        // with searchByEntityID, with it by getEntityByEntityId. Set for both cases, as the
        // session is shared by the rows.
        s_->noZmAddressPrefix = c.op == kRoomsNoPrefix;
        // This function returns a bool, which is mapped to 200 or 1 to fit the table's result
        // column.
        result = JexPortalSessionDoGetRooms_(s_, &entity, &entities) ? 200 : 1;
        if (entities.begin != entities.end) {
          EXPECT_EQ(entities.begin->entityType, JEX_PORTALENTITY_TYPE_ROOM);
        }
        break;
      case kTestCall:
        result = JexPortalSessionGetTestCallRoomKey(s_, &key);
        found = strcmp(key.text, "K-9") == 0 ? 1 : 0;
        break;
      case kJoin:
        // The join has to start from the waiting state, because the test also checks how the
        // session leaves it. The second join row would otherwise begin in InConference.
        UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_WaitJoinResponse);
        result = JexPortalSessionDoJoinConference_(s_, "C-1", "1234");
        // In the conference, or back from the wait after a failure.
        EXPECT_EQ(JexPortalSessionGetState(&session_), result == 200
                                                           ? JEX_PORTALSESSION_STATE_InConference
                                                           : JEX_PORTALSESSION_STATE_Active);
        break;
    }
    // The operations that fill the list have not set found yet, so its size is used. For a single
    // lookup that failed the list is empty and found remains 0.
    if (found == 0) found = (size_t)(entities.end - entities.begin);
    EXPECT_EQ(result, c.result) << c.key << " " << c.status;
    EXPECT_EQ(found, c.found) << c.key << " " << c.status;
    const JexTestPortalSeen seen = Checked(c.action);
    EXPECT_EQ(seen.Header("SOAPAction"), c.key);
    if (c.contains != nullptr) {
      EXPECT_NE(seen.body.find(c.contains), std::string::npos) << seen.body;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(seen.body.find(c.absent), std::string::npos) << seen.body;
    }
    JexStringDestruct(&key);
    JexPortalEntityDestruct(&entity);
    JexVectorPortalEntityDestruct(&entities);
  }
}

// The room behind a room key: the guest version request, then the room's
// details from the guest service, without credentials.
TEST_F(PortalSessionObjectTest, RoomKeyLookup) {
  // Two answers are needed because one lookup sends two requests, the version request first.
  Answer("getPortalVersion", 200,
         Envelope(Guest("GetPortalVersionResponse", "<portalVersion>23.4.1</portalVersion>")));
  Answer("getEntityDetailsByRoomKey", 200,
         Envelope(Guest("GetRoomDetailsByRoomKeyResponse",
                        "<entityID>42</entityID><name>blue</name><displayName>Blue room"
                        "</displayName><extension>1042</extension><description>d</description>"
                        "<type>Public</type><pinned>true</pinned><locked>false</locked>"
                        "<enabled>true</enabled>")));
  JexPortalEntity room;
  JexPortalEntityConstructDefault(&room, allocator_.Get());
  EXPECT_EQ(JexPortalSessionDoGetEntityDetailsByRoomKey_(s_, "K-1", &room), 200u);
  EXPECT_STREQ(room.entityId.text, "42");
  EXPECT_STREQ(room.displayName.text, "Blue room");
  EXPECT_STREQ(room.roomType.text, "Public");
  EXPECT_EQ(room.entityType, JEX_PORTALENTITY_TYPE_ROOM);
  // The PIN flag comes from the answer's pinned element and the lock flag from its locked element.
  // They have different values here, so mixing them up would show.
  EXPECT_TRUE(room.hasPin);
  EXPECT_FALSE(room.isLocked);
  // Takes the version request, leaving the details request for the next call. The order of the two
  // calls is the order in which the requests were sent.
  Checked("ok", "jexportalguestprotocol.xsd");
  const JexTestPortalSeen seen = Checked("mismatch", "jexportalguestprotocol.xsd");
  EXPECT_EQ(seen.Header("Authorization"), "<absent>");
  EXPECT_NE(seen.body.find("<roomKey>K-1</roomKey>"), std::string::npos) << seen.body;
  // The room is unknown: the fault's code.
  Answer("getEntityDetailsByRoomKey", 500, Fault("Room not found for roomKey = k", "GeneralFault"));
  // The fault's text matters as well as its name: this GeneralFault about an unknown room gives
  // 1045, while a GeneralFault with another text gives 1029 in the smart-card log-in.
  EXPECT_EQ(JexPortalSessionDoGetEntityDetailsByRoomKey_(s_, "K-2", &room), 1045u);
  JexPortalEntityDestruct(&room);
}

// Events after the stop are refused and destroyed.
TEST_F(PortalSessionObjectTest, EventsAfterTheStopAreRefused) {
  JexPortalSessionImpl* s = s_;
  // Keeps the object alive past the stop, which gives up the handle's reference. The release at
  // the end of the test pairs with it; without it s could dangle when the event is created.
  JexPortalSessionAddRef_(s);
  JexPortalSessionStop(&session_);
  JexTestLogCapture log(Capture());
  EXPECT_FALSE(JexPortalSessionCreateRestartEpClientEvent(
      s, JEX_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication));
  EXPECT_TRUE(Has(log, "Failed to post, event : RestartEpClient"));
  JexPortalSessionRelease_(s);
}

}  // namespace

namespace {

// The guest's own requests go to the guest service without credentials;
// what a user would run is refused with 1009.
TEST_F(PortalSessionObjectTest, GuestOperations) {
  // The state a guest log-in would leave behind is written by hand, and the URL is then generated
  // again so that requests go to the guest service.
  s_->guest = true;
  s_->guestId = 4711;
  JexStringAssignCStr(&s_->userName, "guest4711");
  JexStringAssignCStr(&s_->roomKey, "K-1");
  JexStringAssignCStr(&s_->roomName, "team");
  JexStringAssignCStr(&s_->roomDisplayName, "Team");
  s_->roomHasPin = true;
  GeneratePortalUrl_(s_, "ZelkaPortalGuestService");
  const std::string ok = "<OK>OK</OK>";
  enum Op { kJoin, kDetails, kRaise, kUnraise, kOther };
  const struct {
    Op op;
    const char* key;
    int status;
    std::string answer;
    // An answer for another operation gives 1011, as on the user service, and
    // EndpointNotBoundFault gives 1023. The operation without a guest request gives 1010 before
    // anything is sent.
    uint32_t result;
    const char* contains;
    bool sent;
  } cases[] = {
      {kJoin, "guestJoinConference", 200, Envelope(Guest("GuestJoinConferenceResponse", ok)), 200,
       "<guestID>4711</guestID>", true},
      {kJoin, "guestJoinConference", 500, Fault("x", "WrongPINFault"), 1015, "<pin>12</pin>", true},
      {kDetails, "setEndpointDetails", 200, Envelope(Guest("SetEndpointDetailsResponse", ok)), 200,
       "<EID>EP-1</EID>", true},
      {kDetails, "setEndpointDetails", 200, Envelope(Guest("RaiseHandResponse", ok)), 1011, nullptr,
       true},
      {kDetails, "setEndpointDetails", 500, Fault("x", "EndpointNotBoundFault"), 1023, nullptr,
       true},
      {kRaise, "raiseHand", 200, Envelope(Guest("RaiseHandResponse", ok)), 200,
       "<username>guest4711</username>", true},
      {kUnraise, "unraiseHand", 200, Envelope(Guest("UnraiseHandResponse", ok)), 200, nullptr,
       true},
      {kOther, "lockRoom", 200, "", 1010, nullptr, false},
  };
  for (const auto& c : cases) {
    Answer(c.key, c.status, c.answer);
    uint32_t result = 0;
    switch (c.op) {
      case kJoin:
        UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_WaitJoinResponse);
        // The PIN is optional. The successful row passes null, and the failing one passes "12" and
        // looks for it in the body.
        result = JexPortalSessionDoGuestJoinConference_(s_, c.status == 200 ? nullptr : "12");
        EXPECT_EQ(JexPortalSessionGetState(&session_), result == 200
                                                           ? JEX_PORTALSESSION_STATE_InConference
                                                           : JEX_PORTALSESSION_STATE_Active);
        break;
      case kDetails:
        // Reset for each row, so that the flag shows what this request did. It must be set for an
        // endpoint that is not bound (1023) and stay false for an unexpected answer (1011).
        s_->endpointDetailsFailed = false;
        result = JexPortalSessionDoGuestSetEndpointDetailsRequest_(s_, "setEndpointDetails");
        EXPECT_EQ(s_->endpointDetailsFailed, result == 1023u);
        break;
      case kRaise:
      case kOther:
        result = JexPortalSessionGuestDoSoapRequest_(s_, c.key);
        break;
      case kUnraise:
        result = JexPortalSessionGuestDoSoapRequest_(s_, c.key);
        break;
    }
    EXPECT_EQ(result, c.result) << c.key << " " << c.status;
    if (!c.sent) continue;
    const JexTestPortalSeen seen = Checked("ok", "jexportalguestprotocol.xsd");
    EXPECT_EQ(seen.line, "POST /services/ZelkaPortalGuestService");
    EXPECT_EQ(seen.Header("Authorization"), "<absent>");
    if (c.contains != nullptr) {
      EXPECT_NE(seen.body.find(c.contains), std::string::npos) << seen.body;
    }
    EXPECT_EQ(seen.body.find("Windows"), std::string::npos) << seen.body;
  }
  // The log-in's room for its own key only.
  struct Got {
    uint32_t result = 0;
    // Starts at a number that neither lookup produces, so a callback that did not run would fail
    // the check for 1.
    size_t count = 9;
    bool pin = false;
  };
  // Static so that the lambda can use it without a capture; a capturing lambda would not convert
  // to the function pointer that the lookup takes.
  static Got got;
  auto done = [](JexPortalSessionImpl*, const char*, const JexVector<JexPortalEntity>* e,
                 uint32_t result, void*) {
    got.result = result;
    got.count = (size_t)(e->end - e->begin);
    got.pin = got.count == 1 && e->begin->hasPin;
  };
  // The room is answered from the session's own fields, which is why no answer was prepared and
  // why hasPin follows roomHasPin. Another key gives 1006, and the callback still runs, with an
  // empty list.
  EXPECT_EQ(JexPortalSessionGetGuestEntity_(s_, "K-1", done), 200u);
  EXPECT_EQ(got.count, 1u);
  EXPECT_TRUE(got.pin);
  EXPECT_EQ(JexPortalSessionGetGuestEntity_(s_, "K-2", done), 1006u);
  EXPECT_EQ(got.count, 0u);
  // A user's command on a guest session: its done callback with 1009.
  JexPortalSessionCommand* lock =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_LockRoom, allocator_.Get());
  lock->request.done = &Done;
  lock->request.userData = &seen_;
  // Dispatched on the test's thread, so Done has run when the call returns. Dispatching does not
  // take the command over: the test destroys it afterwards.
  EXPECT_EQ(JexPortalSessionDispatchCommand_(s_, lock), 1009u);
  EXPECT_EQ(seen_.done, std::vector<uint32_t>{1009});
  JexPortalSessionCommandDestroy_(lock);
  // CancelOutboundCall has no report: logged, no callback.
  JexPortalSessionCommand* cancel = JexPortalSessionCommandCreate_(
      JEX_PORTALSESSION_COMMANDTYPE_CancelOutboundCall, allocator_.Get());
  cancel->request.done = &Done;
  cancel->request.userData = &seen_;
  JexTestLogCapture log(Capture());
  JexPortalSessionDispatchCommand_(s_, cancel);
  EXPECT_TRUE(Has(log, "Unknown command : CancelOutboundCall"));
  // Still the one entry from the LockRoom command above.
  EXPECT_EQ(seen_.done.size(), 1u);
  JexPortalSessionCommandDestroy_(cancel);
}

}  // namespace

namespace {

#define CAC_NS JEX_PORTALCACPROTOCOL_NAMESPACE

// The response has two levels: login holds the keys and limits inside LogInResponse, and tail
// holds the user name and token next to it. The namespace macro is joined to the text around it as
// adjacent string literals, so it has to expand to a literal.
std::string CacAnswer(const std::string& login, const std::string& tail) {
  return Envelope("<CACLoginResponse xmlns=\"" CAC_NS "\"><LogInResponse>" + login +
                  "</LogInResponse>" + tail + "</CACLoginResponse>");
}

// The smart-card log-in: over TLS on the secure port without credentials,
// whatever scheme the portal's address named; its answer's user, token,
// keys and capabilities.
TEST_F(PortalSessionObjectTest, SmartCardLogIn) {
  const std::string full =
      "<pak>p-1</pak><zmaddress>cm.example.net:17992</zmaddress><loctag>eu</loctag>"
      "<pak2>p-2</pak2><minimumPINLength>4</minimumPINLength>"
      "<maximumPINLength>10</maximumPINLength><minMediaPort>50000</minMediaPort>"
      "<maxMediaPort>50100</maxMediaPort><zrProxyConfig>tls:proxy.example.net:443"
      "</zrProxyConfig>";
  const struct {
    int status;
    std::string answer;
    // A log-in needs both a user name and a token: the row without a token and the row with an
    // empty name give 1004 although HTTP reports 200. HTTP 503 gives 1050, 401 gives 1006 and the
    // general fault 1029.
    uint32_t result;
    const char* maxPin;  // the capability afterwards, or null
  } cases[] = {
      {200,
       CacAnswer(full,
                 "<realUsername>ann</realUsername><authToken>t-1</authToken>"
                 "<portalVersion>23.4</portalVersion>"),
       200, "10"},
      {200, CacAnswer("<pak>p-1</pak>", "<realUsername>ann</realUsername>"), 1004, nullptr},
      {200, CacAnswer("<pak>p-1</pak>", "<realUsername></realUsername><authToken>t</authToken>"),
       1004, nullptr},
      {200,
       CacAnswer("<pak>p-1</pak><minimumPINLength>4</minimumPINLength>",
                 "<realUsername>ann</realUsername><authToken>t-1</authToken>"),
       200, nullptr},
      {503, "", 1050, nullptr},
      {401, "", 1006, nullptr},
      {500, Fault("x", "GeneralFault"), 1029, nullptr},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so that a value found afterwards must come from this row's answer and
    // not from an earlier one.
    JexVectorStringPairClear(&s_->tenantCapabilities);
    JexStringClear(&s_->authToken);
    JexStringClear(&s_->userName);
    // Undoes the fixture's TLS set-up in all three places: scheme, client and port. The log-in has
    // to move to the secure port by itself.
    JexStringAssignCStr(&s_->portalScheme, "http");
    ASSERT_TRUE(JexPortalHttpClientSetSecure(&s_->httpClient, false));
    s_->portalPort = s_->plainPort;
    Answer("cacLogIn", c.status, c.answer);
    JexTestLogCapture log(Capture());
    EXPECT_EQ(JexPortalSessionDoLogInWithCac_(s_), c.result) << c.status << " " << c.answer;
    const JexTestPortalSeen seen = Checked("mismatch", "jexportalcacprotocol.xsd");
    EXPECT_EQ(seen.line, "POST /services/ZelkaPortalCACService");
    EXPECT_EQ(seen.Header("SOAPAction"), "cacLogIn");
    EXPECT_EQ(seen.Header("Authorization"), "<absent>");
    EXPECT_NE(seen.body.find("<endpointId>EP-1</endpointId>"), std::string::npos);
    const char* maxPin = JexPortalSessionGetTenantCapability_(s_, "MaximumPinLength");
    // EXPECT_STREQ accepts two null pointers as equal and a null against a string as different, so
    // one check covers the rows with and without the capability.
    EXPECT_STREQ(maxPin, c.maxPin);
    if (c.result == 200) {
      EXPECT_STREQ(s_->userName.text, "ann");
      EXPECT_STREQ(s_->authToken.text, "t-1");
      EXPECT_STREQ(s_->pak.text, "p-1");
    }
    // A limit missing from the answer does not fail the log-in: the result is 200, the capability
    // stays unset and the gap is logged.
    if (c.result == 200 && c.maxPin == nullptr) {
      EXPECT_TRUE(Has(log, "Unable to parse MaximumPINLength from loginResponse"));
    }
    // The lengths are those of this row, 1 for the token "t" and 0 for the empty name. The message
    // is matched by its exact characters, including the spelling "lenth".
    if (c.answer.find("<realUsername></realUsername>") != std::string::npos) {
      EXPECT_TRUE(Has(log, "AuthToken lenth = 1 username length = 0"));
    }
    // The token is never logged.
    EXPECT_FALSE(Has(log, "t-1"));
  }
  EXPECT_STREQ(JexPortalSessionGetTenantCapability_(s_, "ZelkaRouterProxyConfig"), nullptr);
}

}  // namespace

namespace {

// The body must be a string literal, since the macro joins it to the root element's tags as
// adjacent literals.
#define QRSP_ROOT(body) "<Root xmlns=\"http://xml.zelkaclient.invalid/QRSP20.xsd\">" body "</Root>"

// The BindUser request inside a parsed message.
const JexSharedPtr* BindUserOf(const QRSP20Message* m) {
  // The parsed tree is nested: a shared pointer's object is itself a shared pointer, and that
  // one's object is the content. The casts are unchecked, so the message has to be a request.
  auto content = [](const JexSharedPtr* h) { return ((const JexSharedPtr*)h->object)->object; };
  auto* message = (const QRSP20MessageContent*)content(m);
  auto* choice = (const QRSP20MessageChoiceRecord*)message->Choice.object;
  auto* request = (const QRSP20RequestMessageContent*)content(&choice->Request);
  // Points into the message, so the result must not be used after QRSP20MessageDelete.
  return &((const QRSP20RequestChoiceRecord*)request->Request.object)->BindUser;
}

TEST(PortalSessionBandwidth, LimitsOfTheBindRequest) {
  // Three limits: Local with 1024, Remote without a Bitrate, and Remote with 9. The last one is
  // there to be passed over, because the first entry that matches decides.
  const std::string with = QRSP_ROOT(
      "<Request><RequestID>7</RequestID><BindUser><Username>ann</Username><Challenge>c</Challenge>"
      "<UserProfile><BitrateLimits><BitrateLimit><MediaChannel><MediaType>None</MediaType>"
      "<MediaSource>Local</MediaSource></MediaChannel><Bitrate>1024</Bitrate></BitrateLimit>"
      "<BitrateLimit><MediaChannel><MediaType>None</MediaType><MediaSource>Remote</MediaSource>"
      "</MediaChannel></BitrateLimit><BitrateLimit><MediaChannel><MediaType>None</MediaType>"
      "<MediaSource>Remote</MediaSource></MediaChannel><Bitrate>9</Bitrate></BitrateLimit>"
      "</BitrateLimits></UserProfile></BindUser></Request>");
  const std::string without = QRSP_ROOT(
      "<Request><RequestID>7</RequestID><BindUser><Username>ann</Username></BindUser></Request>");
  QRSP20Message* m = QRSP20MessageCreateFromXml(with.data(), with.size(), JexMemoryGetAllocator());
  ASSERT_NE(m, nullptr);
  // Here 1 selects the Local entries and 2 the Remote ones, and the last argument 0 matches the
  // media type None. With 1 as the last argument no entry matches and the result is null.
  const uint32_t* send = JexPortalSessionFindBandwidthLimit(BindUserOf(m), 1, 0);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(*send, 1024u);
  // The first receiving entry decides, and it has no value.
  EXPECT_EQ(JexPortalSessionFindBandwidthLimit(BindUserOf(m), 2, 0), nullptr);
  EXPECT_EQ(JexPortalSessionFindBandwidthLimit(BindUserOf(m), 1, 1), nullptr);
  QRSP20MessageDelete(m);
  // A bind request without a user profile, and below it no request at all, give null as well.
  m = QRSP20MessageCreateFromXml(without.data(), without.size(), JexMemoryGetAllocator());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(JexPortalSessionFindBandwidthLimit(BindUserOf(m), 1, 0), nullptr);
  EXPECT_EQ(JexPortalSessionFindBandwidthLimit(nullptr, 1, 0), nullptr);
  QRSP20MessageDelete(m);
}

}  // namespace

namespace {

// The answer as an independent implementation (python3's hmac) computes it.
std::string PythonAnswer(const std::string& key, const std::string& challenge) {
  // The answer is as long as the challenge and is made of HMAC-SHA256 blocks of 32 bytes, each
  // over the challenge followed by a four-byte big-endian counter from 0. A challenge of 16 bytes
  // needs (16 + 31) // 32 = 1 block cut to 16 bytes; one of 40 needs 71 // 32 = 2 blocks, 64 bytes
  // cut to 40.
  const std::string program =
      "import hmac,hashlib,sys\n"
      "k=bytes.fromhex(sys.argv[1]); c=bytes.fromhex(sys.argv[2])\n"
      "out=b''\n"
      "for n in range((len(c)+31)//32): out+=hmac.new(k,c+n.to_bytes(4,'big'),hashlib.sha256).digest()\n"
      "print(out[:len(c)].hex())\n";
  auto hex = [](const std::string& t) {
    std::string h;
    char b[3];
    // Taken as unsigned char, so that a byte above 127 is not sign-extended and still prints as
    // two digits, which with the terminator fill the three-character buffer.
    for (unsigned char ch : t) {
      snprintf(b, sizeof(b), "%02x", ch);
      h += b;
    }
    return h;
  };
  // The program is passed in double quotes and so contains single quotes only. The key and the
  // challenge go as hexadecimal digits, which the shell leaves alone whatever the bytes are.
  const std::string command =
      "/usr/bin/python3 -c \"" + program + "\" " + hex(key) + " " + hex(challenge);
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  char line[1024] = {0};
  // One line is enough, as the program prints one. If python3 does not run, the function returns
  // an empty string, which the caller's length check reports.
  const bool read = fgets(line, sizeof(line), p) != nullptr;
  pclose(p);
  std::string out = read ? line : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

QRSP20Message* ParseQrsp(const std::string& text) {
  return QRSP20MessageCreateFromXml(text.data(), text.size(), JexMemoryGetAllocator());
}
// Walks the same nested pointers as BindUserOf, and its result likewise points into m.
const JexSharedPtr* RequestOf(const QRSP20Message* m) {
  auto content = [](const JexSharedPtr* h) { return ((const JexSharedPtr*)h->object)->object; };
  auto* message = (const QRSP20MessageContent*)content(m);
  auto* choice = (const QRSP20MessageChoiceRecord*)message->Choice.object;
  auto* request = (const QRSP20RequestMessageContent*)content(&choice->Request);
  return &((const QRSP20RequestChoiceRecord*)request->Request.object)->BindUser;
}
// An empty buffer gives an empty string without its data pointer being read, as that may be null
// when nothing was written.
std::string ReplyText(const JexDataBuffer* reply) {
  return reply->length != 0 ? std::string((const char*)reply->data, reply->length) : "";
}

// ProcessQrspBindUserRequest_ is called without an endpoint client, and what it wrote to the reply
// buffer is compared with the answer computed by Python.
TEST_F(PortalSessionObjectTest, BindChallengeAnswers) {
  JexStringAssignCStr(&s_->pak, "key-one");
  JexStringAssignCStr(&s_->pak2, "the second key");
  const std::string c16 = "0123456789abcdef";
  const std::string c40 = "0123456789abcdef0123456789abcdef01234567";
  // Two keys are set and the challenge decides which one answers: in these rows the 16-character
  // challenge uses pak and the 40-character one pak2. With no challenge, or one of 300 characters,
  // the reply stays empty.
  const struct {
    std::string challenge;  // empty: none
    bool keyOne;            // which key answers
    bool answered;
  } cases[] = {
      {c16, true, true},
      {c40, false, true},
      {"", false, false},
      {std::string(300, 'x'), false, false},
  };
  for (const auto& c : cases) {
    const std::string doc =
        std::string(
            "<Root xmlns=\"http://xml.zelkaclient.invalid/QRSP20.xsd\">"
            "<Request><RequestID>7</RequestID><BindUser>") +
        "<Username>ann</Username>" +
        (c.challenge.empty() ? "" : "<Challenge>" + c.challenge + "</Challenge>") +
        "<UserProfile><DSCPValues><Signaling>24</Signaling><MediaVideo>34"
        "</MediaVideo><MediaAudio>46</MediaAudio><MediaData>10</MediaData>"
        "<OAM>16</OAM></DSCPValues></UserProfile></BindUser></Request></Root>";
    QRSP20Message* m = ParseQrsp(doc);
    ASSERT_NE(m, nullptr) << doc;
    JexDataBuffer reply;
    JexDataBufferConstructDefault(&reply);
    ProcessQrspBindUserRequest_(s_, nullptr, RequestOf(m), 7, &reply);
    const std::string text = ReplyText(&reply);
    if (c.answered) {
      const std::string key = c.keyOne ? "key-one" : "the second key";
      const std::string expected = PythonAnswer(key, c.challenge);
      // Two digits per byte: 32 for the 16-byte challenge and 80 for the 40-byte one. This also
      // stops the test when Python gave nothing, before an empty text is searched for.
      ASSERT_EQ(expected.size(), 2 * c.challenge.size());
      EXPECT_NE(text.find("<ChallengeResponse>" + expected + "</ChallengeResponse>"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("<RequestID>7</RequestID><ResponseCode>OK</ResponseCode>"),
                std::string::npos)
          << text;
      // The DSCP values of the bind request are kept as tenant capabilities under names that
      // differ from the elements: Signaling becomes DSCPSignaling and MediaData becomes mediaData.
      EXPECT_STREQ(JexPortalSessionGetTenantCapability_(s_, "DSCPSignaling"), "24");
      EXPECT_STREQ(JexPortalSessionGetTenantCapability_(s_, "mediaData"), "10");
      // The written answer reads back as a QRSP document.
      QRSP20Message* back = ParseQrsp(text);
      EXPECT_NE(back, nullptr) << text;
      QRSP20MessageDelete(back);
    } else {
      EXPECT_EQ(text, "") << c.challenge.size();
    }
    JexDataBufferDestruct(&reply);
    QRSP20MessageDelete(m);
  }
  JexString resized;
  JexStringConstructCStr(&resized, "abc", allocator_.Get());
  // Growing repeats the text from its start: "abc" brought to 8 characters is "abc", "abc", "ab".
  // Shrinking to 2 cuts it.
  EXPECT_TRUE(JexStringResizeRepeating(&resized, 8));
  EXPECT_STREQ(resized.text, "abcabcab");
  EXPECT_TRUE(JexStringResizeRepeating(&resized, 2));
  EXPECT_STREQ(resized.text, "ab");
  JexStringDestruct(&resized);
}

TEST_F(PortalSessionObjectTest, BindAcknowledgementAndUnbind) {
  // A refused bind after the login: the logged-out callback, reason 13.
  MakeActive();
  const std::string ack = QRSP_ROOT(
      "<Request><RequestID>8</RequestID><BindUserAck><bindSuccess>false</bindSuccess>"
      "</BindUserAck></Request>");
  QRSP20Message* m = ParseQrsp(ack);
  ASSERT_NE(m, nullptr);
  auto content = [](const JexSharedPtr* h) { return ((const JexSharedPtr*)h->object)->object; };
  auto* choice =
      (const QRSP20MessageChoiceRecord*)((const QRSP20MessageContent*)content(m))->Choice.object;
  auto* request = (const QRSP20RequestMessageContent*)content(&choice->Request);
  const JexSharedPtr* ackRequest =
      &((const QRSP20RequestChoiceRecord*)request->Request.object)->BindUserAck;
  JexDataBuffer reply;
  JexDataBufferConstructDefault(&reply);
  ProcessQrspBindUserAckRequest_(s_, nullptr, ackRequest, 8, &reply);
  EXPECT_NE(ReplyText(&reply).find("<BindUserAck"), std::string::npos) << ReplyText(&reply);
  // Waits for the record because the test does not rely on the callback having run when the
  // request returns; loggedOutCallback notifies for this.
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.loggedOut.empty(); }));
  EXPECT_EQ(seen_.loggedOut, std::vector<uint32_t>{13});
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Idle);
  QRSP20MessageDelete(m);
  // Unbind while Idle: answered, nobody told.
  ProcessQrspUnbindUserRequest_(s_, nullptr, nullptr, 9, &reply);
  EXPECT_NE(ReplyText(&reply).find("<UnbindUser"), std::string::npos) << ReplyText(&reply);
  // Still the single entry from the refused bind: the session was Idle, so there was no one to log
  // out.
  EXPECT_EQ(seen_.loggedOut.size(), 1u);
  // Unbind while Active: logged out elsewhere, then reset.
  MakeActive();
  ProcessQrspUnbindUserRequest_(s_, nullptr, nullptr, 10, &reply);
  {
    std::lock_guard<std::mutex> l(seen_.lock);
    // The second entry is the reason for the unbind, 0. The callback has run by the time the
    // request returns, while the reset follows later.
    EXPECT_EQ(seen_.loggedOut, (std::vector<uint32_t>{13, 0}));
  }
  // Polls for the reset at intervals of about a millisecond, up to 1000 times, and leaves the
  // verdict to the check below, so a reset that does not come fails the test and does not hang it.
  for (int i = 0; i < 1000 && JexPortalSessionGetState(&session_) != JEX_PORTALSESSION_STATE_Idle;
       ++i)
    JexThreadSleep(JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Idle);
  JexDataBufferDestruct(&reply);
}

}  // namespace

namespace {

// The access token's refresh: a log-in asking for a token only; the new
// token goes to the owner as an access-token document.
TEST_F(PortalSessionObjectTest, AccessTokenRefresh) {
  const struct {
    int status;
    std::string answer;
    // An unexpected answer element and a fault both give 1004 and leave the login in place. A 401
    // gives 1006 and also logs the owner out, with reason 14.
    uint32_t result;
    bool delivered;
    std::vector<uint32_t> loggedOut;
  } cases[] = {
      {200,
       Envelope(User("LogInResponse", "<pak>p-9</pak><authToken>fresh</authToken>")),
       200,
       true,
       {}},
      {200, Envelope(User("LockRoomResponse", "<OK>OK</OK>")), 1004, false, {}},
      {500, Fault("x", "GeneralFault"), 1004, false, {}},
      {401, "", 1006, false, {14}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard<std::mutex> l(seen_.lock);
      seen_.tokens.clear();
      seen_.loggedOut.clear();
      seen_.done.clear();
    }
    // Set up again for each row, because the successful row replaces the token and empties the
    // password. The text "old" shows afterwards whether a failed refresh left the token alone.
    JexStringAssignCStr(&s_->authToken, "old");
    s_->authTokenReusable = true;
    JexStringAssignCStr(&s_->password, "pw");
    Answer("logIn", c.status, c.answer);
    JexPortalSessionCommand* refresh = JexPortalSessionCommandCreate_(
        JEX_PORTALSESSION_COMMANDTYPE_RefreshAccessToken, allocator_.Get());
    refresh->request.done = &Done;
    refresh->request.userData = &seen_;
    // Dispatched directly, past the posting rule: the fixture's session is Idle, and a posted
    // refresh would be refused there, as the end of this test shows.
    EXPECT_EQ(JexPortalSessionDispatchCommand_(s_, refresh), c.result) << c.status << c.answer;
    JexPortalSessionCommandDestroy_(refresh);
    EXPECT_EQ(seen_.done, std::vector<uint32_t>{c.result});
    EXPECT_EQ(seen_.loggedOut, c.loggedOut);
    const JexTestPortalSeen seen = Checked();
    EXPECT_EQ(seen.Header("SOAPAction"), "logIn");
    EXPECT_NE(seen.body.find("<returnAuthToken>true</returnAuthToken>"), std::string::npos)
        << seen.body;
    EXPECT_NE(seen.Header("Authorization"), "<absent>");
    // Still on TLS whatever the outcome.
    EXPECT_TRUE(s_->httpClient.secure);
    if (c.delivered) {
      ASSERT_EQ(seen_.tokens.size(), 1u);
      const std::string& t = seen_.tokens[0];
      // rfind with position 0 looks at the start of the text only, so this tests for a prefix.
      // What follows the prefix is the secret, a JSON document.
      EXPECT_EQ(t.rfind("AccessToken=", 0), 0u) << t;
      EXPECT_NE(t.find("\"authToken\":\"fresh\""), std::string::npos) << t;
      // The JSON writer escapes "/".
      EXPECT_NE(t.find("\"portal\":\"https:\\/\\/127.0.0.1\""), std::string::npos) << t;
      EXPECT_NE(t.find("\"reusable\":true"), std::string::npos) << t;
      // The answer's key replaces the session's, just as its token replaces the old one.
      EXPECT_STREQ(s_->pak.text, "p-9");
      EXPECT_EQ(s_->password.length, 0u);  // the token stands in for it now
    } else {
      EXPECT_TRUE(seen_.tokens.empty());
      EXPECT_STREQ(s_->authToken.text, "old");
    }
  }
  // Refused while the session is not logged in.
  JexTestLogCapture log(Capture());
  UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Idle);
  // The refusal comes as the return value, and the command's type is named in the log.
  EXPECT_FALSE(JexPortalSessionRefreshAccessToken(&session_, &Done, &seen_));
  EXPECT_TRUE(Has(log, "Failed to post, command : RefreshAccessToken"));
}

}  // namespace

namespace {

// The request is processed on the test's thread, so the record is complete when the call returns.
// A status update without Lecture and presenter elements reads as off with an empty presenter, and
// an update that holds no known notice calls nobody.
TEST_F(PortalSessionObjectTest, LectureModeRequests) {
  const struct {
    const char* body;
    const char* seen;  // null: nothing
  } cases[] = {
      {"<LectureStatusUpdate muteAudio=\"true\"><Lecture>true</Lecture><PresenterParticipantId>p-9"
       "</PresenterParticipantId></LectureStatusUpdate>",
       "on,p-9,mute"},
      {"<LectureStatusUpdate muteAudio=\"true\"></LectureStatusUpdate>", "off,,mute"},
      {"<UserStatusUpdate><HandDismissedNotification><Description>done</Description>"
       "</HandDismissedNotification></UserStatusUpdate>",
       "hand dismissed"},
      {"<UserStatusUpdate></UserStatusUpdate>", nullptr},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so that the last row's expected empty list shows that no callback ran.
    seen_.lecture.clear();
    const std::string doc =
        std::string(
            "<Root xmlns=\"http://xml.zelkaclient.invalid/QRSP20.xsd\"><Request><RequestID>"
            "17</RequestID><LectureMode>") +
        c.body + "</LectureMode></Request></Root>";
    QRSP20Message* m = ParseQrsp(doc);
    ASSERT_NE(m, nullptr) << doc;
    auto content = [](const JexSharedPtr* h) { return ((const JexSharedPtr*)h->object)->object; };
    auto* choice =
        (const QRSP20MessageChoiceRecord*)((const QRSP20MessageContent*)content(m))->Choice.object;
    auto* request = (const QRSP20RequestMessageContent*)content(&choice->Request);
    ProcessQrspLectureModeRequest_(
        s_, nullptr, &((const QRSP20RequestChoiceRecord*)request->Request.object)->LectureMode);
    EXPECT_EQ(seen_.lecture,
              c.seen != nullptr ? std::vector<std::string>{c.seen} : std::vector<std::string>{})
        << c.body;
    QRSP20MessageDelete(m);
  }
}

// The public posting operations: each sends its request with the fields
// it was given (checked against the schemas), reports through its
// completion, and refuses what cannot be sent.
TEST_F(PortalSessionObjectTest, PublicPostingOperations) {
  // The posting rule refuses these commands unless the session is logged in with valid interfaces.
  // The answers are prepared in advance because the command thread sends as soon as a command is
  // posted.
  MakeActive();
  const std::string ok = "<OK>OK</OK>";
  Answer("directCall", 200, Envelope(User("DirectCallResponse", ok)));
  Answer("searchMyContacts", 200,
         Envelope(User("SearchMyContactsResponse", "<total>1</total>" + std::string(kEntity))));
  Answer("createPublicRoom", 200,
         Envelope(User("CreatePublicRoomResponse",
                       "<roomID>r-1</roomID><extension>1234</extension><roomURL>u</roomURL>")));
  Answer("inviteToConference", 200, Envelope(User("InviteToConferenceResponse", ok)));
  Answer("addToMyContacts", 200, Envelope(User("AddToMyContactsResponse", ok)));
  Answer("createTestCallRoom", 200,
         Envelope(User("CreateTestcallRoomResponse",
                       "<extension>1</extension><roomKey>tk-1</roomKey><roomURL>u</roomURL>")));
  struct Row {
    const char* name;
    // Brings the two return styles together: some operations return a bool, others 200 once the
    // command is posted, and the lambdas turn both into true for posted.
    std::function<bool()> post;
    const char* action;
    const char* fragment;
  };
  // The invitee's prefix selects the request's element and is then removed: "dial:555" is sent as
  // an invite of 555 and "User_9" as the entityID 9.
  const Row rows[] = {
      {"call", [&] { return JexPortalSessionCallDirect(&session_, "7", &Done, &seen_); },
       "directCall", "<entityID>7</entityID>"},
      {"contacts",
       [&] {
         return JexPortalSessionGetContacts(&session_, "ann", 0, 0, 20, nullptr, nullptr, &Done,
                                            &seen_) == 200;
       },
       "searchMyContacts", "<query>ann</query>"},
      {"room", [&] { return JexPortalSessionCreateRoom(&session_, "Team", "", &Done, &seen_); },
       "createPublicRoom", "Team"},
      {"invite a number",
       [&] {
         return JexPortalSessionInviteToConference(&session_, "c-1", "dial:555", "m1", &Done,
                                                   &seen_) == 200;
       },
       "inviteToConference", "<invite>555</invite>"},
      {"invite a user",
       [&] {
         return JexPortalSessionInviteToConference(&session_, "c-1", "User_9", "m1", &Done,
                                                   &seen_) == 200;
       },
       "inviteToConference", "<entityID>9</entityID>"},
      {"add contact", [&] { return JexPortalSessionAddContact(&session_, "9", &Done, &seen_); },
       "addToMyContacts", "<entityID>9</entityID>"},
      {"test-call room", [&] { return JexPortalSessionCreateTestCallRoom(&session_, &Done, &seen_); },
       "createTestCallRoom", "CreateTestcallRoomRequest"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    {
      // Emptied before the post. A result left from the previous row would satisfy the wait below
      // before this command had finished.
      std::lock_guard<std::mutex> l(seen_.lock);
      seen_.done.clear();
    }
    ASSERT_TRUE(r.post());
    const JexTestPortalSeen seen = Checked(
        strcmp(r.action, "createTestCallRoom") == 0 ? "mismatch" : "ok");
    EXPECT_EQ(seen.Header("SOAPAction"), r.action);
    EXPECT_NE(seen.body.find(r.fragment), std::string::npos) << seen.body;
    // The return value of post only said that the command was queued; its real result arrives here
    // from the command thread.
    ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.done.empty(); }));
    EXPECT_EQ(seen_.done, std::vector<uint32_t>{200});
  }
  // An invitee without its prefix: 1010, nothing sent.
  {
    std::lock_guard<std::mutex> l(seen_.lock);
    seen_.done.clear();
  }
  // 200 means that the command was posted. The bad invitee is found when the command runs, so the
  // error arrives through the completion.
  ASSERT_EQ(JexPortalSessionInviteToConference(&session_, "c-1", "9", "m1", &Done, &seen_), 200u);
  ASSERT_TRUE(seen_.WaitFor([&] { return !seen_.done.empty(); }));
  EXPECT_EQ(seen_.done, std::vector<uint32_t>{1010});
  // Refused before posting.
  EXPECT_FALSE(JexPortalSessionAddContact(&session_, "9", nullptr, nullptr));
  // Acceptance needs a ringing call, and being Active is not enough.
  EXPECT_FALSE(JexPortalSessionAcceptCall(&session_));  // no ring
  EXPECT_FALSE(JexPortalSessionTerminate(&session_, 0));
  // Accepted although the session is Active and not in a conference; the same call is refused at
  // the end of the test, in Idle.
  EXPECT_TRUE(JexPortalSessionLeave(&session_));
  // No endpoint client: the join cannot tell the manager (1044) and the
  // session is Active again.
  EXPECT_EQ(JexPortalSessionJoinAsync(&session_, "room-1", nullptr, 1, &Done, &seen_), 1044u);
  EXPECT_EQ(JexPortalSessionGetState(&session_), JEX_PORTALSESSION_STATE_Active);
  // The recorder prefix the application sets goes with the next recording.
  ASSERT_TRUE(JexPortalSessionSetRecorderPrefix(&session_, "app-prefix"));
  Answer("startRecording", 200, Envelope(User("StartRecordingResponse", ok)));
  // The call passes null in place of a profile of its own, so the prefix set on the session has to
  // appear in the request.
  ASSERT_EQ(JexPortalSessionStartRecording(&session_, "c-1", nullptr, "", &Done, &seen_), 200u);
  const JexTestPortalSeen recording = Checked();
  EXPECT_NE(recording.body.find("app-prefix"), std::string::npos) << recording.body;
  // Null removes the prefix, which leaves the stored profile empty.
  ASSERT_TRUE(JexPortalSessionSetRecorderPrefix(&session_, nullptr));
  EXPECT_EQ(s_->recordingProfile.length, 0u);
  // Not logged in: nothing is posted.
  UpdateThePortalSessionCurrentState_(s_, JEX_PORTALSESSION_STATE_Idle);
  // The stored answers are still in place, so the false returned here is due to the state: Idle
  // refuses the post.
  EXPECT_FALSE(JexPortalSessionCallDirect(&session_, "7", &Done, &seen_));
  EXPECT_FALSE(JexPortalSessionLeave(&session_));
}

}  // namespace

}  // namespace portalsessionobject_test
