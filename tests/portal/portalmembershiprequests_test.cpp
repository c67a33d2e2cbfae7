// The portal membership's requests checked at the session seam: a service
// whose session never logged in refuses every portal command, so each
// request's failure path and its state changes and room reports show; the
// chat requests reach a conference client whose documents are recorded; and
// the capabilities, properties, clearances and camera requests.
#include <gtest/gtest.h>

#include <regex>

#include "portal/portalmembershipfixture.h"

// Declared by hand, so it must be kept equal to the definition. C linkage does not encode the
// parameter types in the symbol, and the linker would accept a declaration that no longer matches.
extern "C" bool JexPortalMembershipSetClearances(JexPortalMembership* m, JexSizeT count,
                                                 int32_t clearance, const JexString* pin,
                                                 JexRoomRoleChangeRelay relay, void* record);

namespace {

// Counts relay calls and ignores the code: the test that uses it has to show that the relay is not
// called before the portal answers.
struct RoleSeenForPosts {
  int calls = 0;
  static bool Record(void* record, int32_t) {
    ++static_cast<RoleSeenForPosts*>(record)->calls;
    return true;
  }
};

using pmtest::MembershipTest;
using Item = MembershipTest::Item;

// Adds thin wrappers that build the Jex strings for a request, make the call and destroy the
// strings again, so the tests can pass plain text. The session setters write its fields directly,
// because no login ever brings the session into those states.
class PortalRequestsTest : public MembershipTest {
 protected:
  // The room's requests take the handle embedded in the membership, not the membership pointer.
  JexRoomMembershipHandle* H() { return &m_->handle; }
  void SetValidInterface(bool valid) {
    JexPortalSessionImpl* s = *JexPortalServiceGetSession(service_);
    // The lock is entered only if the session has built it; entering a critical section that was
    // not initialised is not allowed. The same test guards the leave below.
    if (s->interfaceLockBuilt) JexCriticalSectionEnter(&s->interfaceLock);
    s->hasValidInterfaces = valid;
    if (s->interfaceLockBuilt) JexCriticalSectionLeave(&s->interfaceLock);
  }
  void SetSessionState(JexPortalSessionState state) {
    JexPortalSessionImpl* s = *JexPortalServiceGetSession(service_);
    JexCriticalSectionEnter(&s->sessionLock);
    s->state = state;
    JexCriticalSectionLeave(&s->sessionLock);
  }
  // A conference with alice (User_11 at scip:alice@r).
  void InConference() {
    // A message needs both this client with its member and the InConference state set next;
    // MessagesNeedConferenceAndMember checks the two conditions one by one.
    BuildConfClient();
    SetSessionState(JEX_PORTALSESSION_STATE_InConference);
    // "t:1:11" makes her "User_11" with the portal participant id "1". The uri is the destination
    // that private documents and camera commands must show.
    ParticipantList({{JEX_CSCONFDATAPARSERITEMTYPE_Add, "", "t:1:11", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                      JEX_CSCONFDATA_CLEARANCE_NONE, "scip:alice@r"}});
  }
  bool Send(const std::string& text) {
    JexString t;
    // Built from pointer and length, so the bytes of text go in unchanged, including the
    // multi-byte characters of the length test.
    JexStringConstructCStrLen(&t, text.data(), text.size(), a_);
    const bool ok = JexPortalMembershipRoomMembershipSendMessage(H(), &t);
    JexStringDestruct(&t);
    return ok;
  }
  // The recipient is a participant id such as "User_11", not an address; the membership has to
  // look the address up.
  bool SendPrivate(const char* to, const std::string& text) {
    JexString t, r;
    JexStringConstructCStrLen(&t, text.data(), text.size(), a_);
    JexStringConstructCStr(&r, to, a_);
    const bool ok = JexPortalMembershipRoomMembershipSendPrivateMessage(H(), &r, &t);
    JexStringDestruct(&r);
    JexStringDestruct(&t);
    return ok;
  }
  bool AppMessage(const char* text) {
    JexString t, s;
    JexStringConstructCStr(&t, text, a_);
    // The sender is fixed, so the tests can look for this address in the log and in the posted
    // request.
    JexStringConstructCStr(&s, "scip:alice@r", a_);
    const bool ok = JexPortalMembershipRoomMembershipSendAppMessage(H(), &s, &t);
    JexStringDestruct(&s);
    JexStringDestruct(&t);
    return ok;
  }
};

// Colon-separated form that ends where the recipient's id is appended: kSpecial +
// "User_11:messageBody:psst" is a private "psst" for User_11.
const char kSpecial[] = "SpecialMessage::msgClass:MSGCLASS_TORVEN:msgType:MSGTYPE_PRIVATE:msgExtraData:";
// Semicolon-separated form without a recipient. The length test uses it to show that this prefix
// lifts the limit too.
const char kSpecial2[] = "SpecialMessage::msgClass:MSGCLASS_TORVEN;msgType:MSGTYPE_PRIVATE;";

// A join needs no answer from the portal: it reports 0 to the room at once and ends in the room
// without media, even though the session is not logged in.
TEST_F(PortalRequestsTest, JoinThenLeave) {
  JexString pin;
  JexStringConstructCStr(&pin, "1234", a_);
  EXPECT_TRUE(JexPortalMembershipRoomMembershipJoin(H(), &pin));
  // Destroyed before roomPin is compared, so the membership has to hold its own copy of the PIN.
  JexStringDestruct(&pin);
  EXPECT_EQ(JexPortalMembershipGetState(m_), (uint32_t)JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  EXPECT_EQ(pmtest::Str(&m_->roomPin), "1234");
  EXPECT_EQ(room_.events.joined, (std::vector<int>{0}));
  EXPECT_TRUE(JexPortalMembershipRoomMembershipLeave(H()));
  EXPECT_EQ(room_.events.left, 1);
  EXPECT_EQ(JexPortalMembershipGetState(m_), (uint32_t)JEX_PORTALMEMBERSHIPSTATE_IDLE);
  // No media step was under way when the room was left, so there is no failure to report.
  EXPECT_TRUE(room_.events.mediaFailed.empty());
}

TEST_F(PortalRequestsTest, JoinAndTerminateRejectARingForAnotherRoom) {
  JexPortalSessionImpl* s = *JexPortalServiceGetSession(service_);
  // Writes the session's flag under its lock, with no invite behind it. The ring therefore cannot
  // belong to this room, and the request has to reject it.
  auto setRinging = [&](bool ringing) {
    JexCriticalSectionEnter(&s->sessionLock);
    s->ringing = ringing;
    JexCriticalSectionLeave(&s->sessionLock);
  };
  setRinging(true);  // no pending invite names this room
  // A join without a PIN is allowed, and rejecting the foreign ring does not make it fail: the
  // room still gets its single 0.
  EXPECT_TRUE(JexPortalMembershipRoomMembershipJoin(H(), nullptr));
  EXPECT_FALSE(JexPortalSessionIsRinging(JexPortalServiceGetSession(service_)));
  EXPECT_EQ(room_.events.joined, (std::vector<int>{0}));
  // Terminate rejects a ring too, and forgets the room's listener.
  setRinging(true);
  JexPortalMembershipRoomMembershipTerminate(H());
  EXPECT_FALSE(JexPortalSessionIsRinging(JexPortalServiceGetSession(service_)));
  // From here on the membership has no room to report to, which matters because the room may be
  // gone after a terminate.
  EXPECT_EQ(m_->listener, nullptr);
}

// Leaving ends a media step that is still waiting, and the room must hear how it ended. A step
// that was enabling media reports MediaEnableFailed(0), a step that was disabling it reports
// MediaStopped(0). With media already started or with no room there is no waiting step and neither
// is sent. Left is reported once in each case.
TEST_F(PortalRequestsTest, LeaveReportsByState) {
  struct Case {
    uint32_t state;
    std::vector<int> failed, stopped;
  };
  const Case cases[] = {
      {JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER, {0}, {}},
      {JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS, {0}, {}},
      {JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA, {}, {0}},
      {JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED, {}, {}},
      {JEX_PORTALMEMBERSHIPSTATE_IDLE, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JexPortalMembershipStateGetName(c.state));
    // Events accumulate within a test, so each case starts from an empty record; otherwise left
    // would be 2 in the second round.
    room_.events = {};
    SetState(c.state);
    EXPECT_TRUE(JexPortalMembershipRoomMembershipLeave(H()));
    EXPECT_EQ(room_.events.mediaFailed, c.failed);
    EXPECT_EQ(room_.events.mediaStopped, c.stopped);
    EXPECT_EQ(room_.events.left, 1);
    EXPECT_EQ(JexPortalMembershipGetState(m_), (uint32_t)JEX_PORTALMEMBERSHIPSTATE_IDLE);
  }
}

// A dead membership answers false to each request and keeps its state. The null arguments are fine
// here because the refusal does not depend on them.
TEST_F(PortalRequestsTest, DeadRefusesRequests) {
  SetState(JEX_PORTALMEMBERSHIPSTATE_DEAD);
  EXPECT_FALSE(JexPortalMembershipRoomMembershipJoin(H(), nullptr));
  EXPECT_FALSE(JexPortalMembershipRoomMembershipGetReflector(H(), nullptr, nullptr));
  EXPECT_FALSE(JexPortalMembershipRoomMembershipStartMedia(H(), nullptr, nullptr));
  EXPECT_FALSE(JexPortalMembershipRoomMembershipGetProperties(H(), nullptr, nullptr));
  EXPECT_FALSE(JexPortalMembershipRoomMembershipSetMaxAudioSources(H(), 3));
  EXPECT_FALSE(JexPortalMembershipRoomMembershipRejectIncoming(H()));
  JexString who;
  JexStringConstructCStr(&who, "User_1", a_);
  EXPECT_FALSE(JexPortalMembershipRoomMembershipCancelInvite(H(), &who));
  JexStringDestruct(&who);
  // Leave still tells the room it left, but answers false.
  EXPECT_FALSE(JexPortalMembershipRoomMembershipLeave(H()));
  EXPECT_EQ(room_.events.left, 1);
  EXPECT_EQ(JexPortalMembershipGetState(m_), (uint32_t)JEX_PORTALMEMBERSHIPSTATE_DEAD);
  // The refused join shows in its return value alone; the room gets no join result for it.
  EXPECT_TRUE(room_.events.joined.empty());
}

// The three failures are provoked in the order in which the steps would follow in a call: no
// interface, a refused join of the media router, then a start without capabilities. The codes pile
// up in mediaFailed, so each check compares the whole list so far.
TEST_F(PortalRequestsTest, MediaRouteAndStartFailuresReachTheRoom) {
  SetState(JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  // No network interface: 7.
  SetValidInterface(false);
  EXPECT_FALSE(JexPortalMembershipRoomMembershipGetReflector(H(), nullptr, nullptr));
  EXPECT_EQ(room_.events.mediaFailed, (std::vector<int>{7}));
  // The session refuses the join (not logged in): 18, back to no media.
  SetValidInterface(true);
  // Same call as before, but it now gets past the interface check and fails at the session.
  EXPECT_FALSE(JexPortalMembershipRoomMembershipGetReflector(H(), nullptr, nullptr));
  EXPECT_EQ(room_.events.mediaFailed, (std::vector<int>{7, 18}));
  EXPECT_EQ(JexPortalMembershipGetState(m_), (uint32_t)JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  // The one reference left is the test's own. If the refused request kept the one taken for its
  // completion, the count would be 2 and the membership would outlive its release.
  EXPECT_EQ(JexPortalMembershipGetRefCount(m_), 1);  // the completion's reference given back
  // Start media without capabilities: 16, nothing kept.
  EXPECT_FALSE(JexPortalMembershipRoomMembershipStartMedia(H(), nullptr, nullptr));
  EXPECT_EQ(room_.events.mediaFailed, (std::vector<int>{7, 18, 16}));
  // Capabilities must not be remembered from a failed start, or a later step could take them for
  // valid.
  EXPECT_FALSE(m_->hasLocalCapabilities);
}

// Only started media has something to wait for, so that case stops in the disabling state and
// reports nothing yet. A router that is merely set up can be dropped at once, with
// MediaStopped(0). Stopping without media reports the same and leaves the state alone, while
// outside a room the request has no effect.
TEST_F(PortalRequestsTest, StopMediaByState) {
  struct Case {
    uint32_t from, to;
    bool disabled;
  };
  const Case cases[] = {
      // Neither member nor session to refuse: waits for their completions.
      {JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_DISABLING_MEDIA, false},
      {JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_ROUTER_SETUP_COMPLETED, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA, true},
      {JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA, JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA, true},
      {JEX_PORTALMEMBERSHIPSTATE_IDLE, JEX_PORTALMEMBERSHIPSTATE_IDLE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(JexPortalMembershipStateGetName(c.from));
    room_.events = {};
    SetState(c.from);
    JexPortalMembershipRoomMembershipStopMedia(H());
    EXPECT_EQ(JexPortalMembershipGetState(m_), c.to);
    EXPECT_EQ(room_.events.mediaStopped, c.disabled ? std::vector<int>{0} : std::vector<int>{});
    // The all-left report clears the selection with it.
    EXPECT_EQ(room_.events.selected.size(), c.disabled ? 1u : 0u);
  }
}

// Shows how the destination is chosen. The four accepted messages land in sent_ in order: "hi all"
// to everyone, "psst" to alice, "who" with an empty destination, "private" to alice.
TEST_F(PortalRequestsTest, RoomAndPrivateMessages) {
  InConference();
  // Joining the conference and adding a participant may have produced documents; clearing them
  // makes the indexes below start at 0.
  sent_.clear();
  EXPECT_TRUE(Send("hi all"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].destination, "");
  EXPECT_EQ(sent_[0].messageId, "ConfMsg");
  // A special private message for a known participant goes to its address,
  // without the prefix and ":messageBody:".
  EXPECT_TRUE(Send(std::string(kSpecial) + "User_11:messageBody:psst"));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].destination, "scip:alice@r");
  EXPECT_NE(sent_[1].document.find("psst"), std::string::npos);
  EXPECT_EQ(sent_[1].document.find("SpecialMessage"), std::string::npos);
  // An unknown participant: an empty destination.
  EXPECT_TRUE(Send(std::string(kSpecial) + "User_404:messageBody:who"));
  // Contrast with SendPrivate: the special text for an unknown participant is still accepted,
  // while the direct request for the same id answers false below.
  EXPECT_EQ(sent_[2].destination, "");
  EXPECT_TRUE(SendPrivate("User_11", "private"));
  EXPECT_EQ(sent_[3].destination, "scip:alice@r");
  EXPECT_FALSE(SendPrivate("User_404", "private"));
  // A participant the router has no address for gets nothing: a private
  // message is never sent to the whole conference instead.
  ParticipantList({{JEX_CSCONFDATAPARSERITEMTYPE_Add, "", "t:1:12", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_NONE, ""}});
  EXPECT_FALSE(SendPrivate("User_12", "private"));
  // Still four: neither refused private message left a document behind, under any destination.
  EXPECT_EQ(sent_.size(), 4u);
}

// The limit is 1024 characters, counted as UTF-8 characters and not as bytes. The 2048 bytes of
// utf1024 pass, and one more "x" makes 1025 characters and is refused. Texts with either special
// prefix are exempt, so 1025 characters after the prefix are sent.
TEST_F(PortalRequestsTest, MessageLengthRule) {
  InConference();
  const std::string long1025(1025, 'x');
  std::string utf1024;
  for (int i = 0; i < 1024; ++i) utf1024 += "\xC3\xA9";  // 2048 bytes, 1024 characters
  struct Case {
    std::string text;
    bool sent;
  };
  const Case cases[] = {
      {std::string(1024, 'x'), true},
      {long1025, false},
      {utf1024, true},
      {utf1024 + "x", false},
      {std::string(kSpecial2) + long1025, true},
      {std::string(kSpecial) + "User_11:" + long1025, true},
  };
  for (const Case& c : cases) {
    // Labels the case by its size in bytes, so the accepted two-byte text shows up as 2048.
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(Send(c.text), c.sent);
  }
}

// Adds one condition at a time, so each refusal has a single cause: first neither is there, then a
// member without a conference, then both.
TEST_F(PortalRequestsTest, MessagesNeedConferenceAndMember) {
  JexString t;
  JexStringConstructCStr(&t, "hi", a_);
  EXPECT_FALSE(JexPortalMembershipRoomMembershipSendMessage(H(), &t));  // no member
  BuildConfClient();
  EXPECT_FALSE(JexPortalMembershipRoomMembershipSendMessage(H(), &t));  // session not in a conference
  SetSessionState(JEX_PORTALSESSION_STATE_InConference);
  EXPECT_TRUE(JexPortalMembershipRoomMembershipSendMessage(H(), &t));
  JexStringDestruct(&t);
}

// Covers three outcomes: malformed or unprivileged messages are refused, nothing of their text is
// logged, and a privileged PIN request is posted to the portal.
TEST_F(PortalRequestsTest, ApplicationMessages) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Each row breaks one requirement: valid JSON, a category, a body, a known category, and enough
  // clearance of one's own. The last row is well formed, and the same text is accepted further
  // down once the clearance is raised to owner.
  const Case cases[] = {
      {"not json", false},
      {"{\"body\":{}}", false},
      {"{\"category\":\"moderation\"}", false},
      {"{\"category\":\"other\",\"body\":{}}", false},
      // Not privileged: own clearance 0.
      {"{\"category\":\"moderationAuthorization\",\"body\":{\"role\":\"moderator\","
       "\"action\":\"RemoveModeratorPin\"}}",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(AppMessage(c.text), c.ok) << c.text;
  {
    // The log names the sender but never the text: a moderation message
    // carries the moderator PIN.
    JexTestLogCapture log("error@all");
    EXPECT_FALSE(AppMessage("{\"category\":\"moderation\",\"pin\":\"secret-2468\"}"));
    const std::string logged = log.Dump();
    EXPECT_NE(logged.find("Misformed app message"), std::string::npos) << logged;
    EXPECT_NE(logged.find("scip:alice@r"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret-2468"), std::string::npos) << logged;
  }
  // Privileged: the moderator PIN request is posted, naming the action and
  // the sender for the answer.
  CapturePosts();
  // Written directly, since no portal answer arrives to grant it. It is the test's own clearance
  // that counts, not that of the message's sender.
  m_->ownClearance = JEX_PORTALCLEARANCE_Owner;
  EXPECT_TRUE(AppMessage("{\"category\":\"moderationAuthorization\",\"body\":{\"role\":\"moderator\","
                          "\"action\":\"SetModeratorPin\",\"authorizationType\":\"passCode\","
                          "\"authorizationValue\":\"9876\"}}"));
  // A set request without its value is not.
  EXPECT_FALSE(AppMessage("{\"category\":\"moderationAuthorization\",\"body\":{\"role\":\"moderator\","
                          "\"action\":\"SetModeratorPin\",\"authorizationType\":\"passCode\"}}"));
  EXPECT_TRUE(AppMessage("{\"category\":\"moderationAuthorization\",\"body\":{\"role\":\"moderator\","
                         "\"action\":\"RemoveModeratorPin\"}}"));
  // Three messages but two posts: the set request without its value was dropped before reaching
  // the portal.
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[0]->kind, JEX_PORTALSESSION_COMMANDTYPE_CreateModeratorPinRequest);
  EXPECT_EQ(pmtest::Str(&posted_[0]->request.pin), "9876");
  EXPECT_EQ(pmtest::Str(&posted_[0]->request.roomId), "4711");
  // These two request fields are used as carriers here: endpointId holds the action and
  // displayName the sender's address, and both are needed when the answer comes. Changing how they
  // are filled would break the reply.
  EXPECT_EQ(pmtest::Str(&posted_[0]->request.endpointId), "SetModeratorPin");
  EXPECT_EQ(pmtest::Str(&posted_[0]->request.displayName), "scip:alice@r");
  EXPECT_EQ(posted_[1]->kind, JEX_PORTALSESSION_COMMANDTYPE_RemoveModeratorPinRequest);
  // An operator may too; a moderator may not.
  m_->ownClearance = JEX_PORTALCLEARANCE_Moderator;
  EXPECT_FALSE(AppMessage("{\"category\":\"moderationAuthorization\",\"body\":{\"role\":\"moderator\","
                          "\"action\":\"RemoveModeratorPin\"}}"));
  // The refusal happens before posting, so the portal does not see the moderator's request.
  EXPECT_EQ(posted_.size(), 2u);
}

// With posts captured, the requests can be checked as the portal would receive them, which the
// refusing session does not allow.
TEST_F(PortalRequestsTest, ModeratorPinCheckAndDisconnectsArePosted) {
  CapturePosts();
  JexString pin;
  JexStringConstructCStr(&pin, "4321", a_);
  RoleSeenForPosts seen;
  EXPECT_TRUE(JexPortalMembershipSetClearances(m_, 1, JEX_ROOMCLEARANCE_MODERATOR, &pin,
                                               &RoleSeenForPosts::Record, &seen));
  ASSERT_EQ(posted_.size(), 1u);
  // The PIN is checked by sending it along with this query, so the kind alone does not reveal that
  // a clearance is being requested.
  EXPECT_EQ(posted_[0]->kind, JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants);
  EXPECT_EQ(pmtest::Str(&posted_[0]->request.moderatorPin), "4321");
  EXPECT_EQ(pmtest::Str(&m_->moderatorPin), "4321");
  EXPECT_EQ(seen.calls, 0);  // the portal's answer completes it
  EXPECT_NE(m_->setClearancesCompletion.relay, nullptr);
  // Nobody answers the captured command, so the pending completion is dropped by hand. It points
  // at seen, a local that ends with this test.
  m_->setClearancesCompletion = {};
  JexStringDestruct(&pin);
  // Disconnects: an unknown participant needs nothing; a known one is
  // asked for by the portal's participant id.
  ParticipantList({{JEX_CSCONFDATAPARSERITEMTYPE_Add, "", "t:555:11", JEX_CSCONFDATA_CLIENTTYPE_NONE,
                    JEX_CSCONFDATA_CLEARANCE_NONE, "scip:alice@r"}});
  JexString alice, nobody;
  JexStringConstructCStr(&alice, "User_11", a_);
  JexStringConstructCStr(&nobody, "User_404", a_);
  EXPECT_TRUE(JexPortalMembershipRoomMembershipDisconnectOne(H(), &nobody, nullptr));
  // True without a new post: someone who is not in the list counts as already disconnected.
  EXPECT_EQ(posted_.size(), 1u);
  EXPECT_TRUE(JexPortalMembershipRoomMembershipDisconnectOne(H(), &alice, nullptr));
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[1]->kind, JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceOneRequest);
  // Taken from the middle of "t:555:11". The caller knows the participant as "User_11", built from
  // the last part, so the membership has to translate between the two ids.
  EXPECT_EQ(pmtest::Str(&posted_[1]->request.participantId), "555");
  // The conference is addressed by the room's entity id, which SetUp put in.
  EXPECT_EQ(pmtest::Str(&posted_[1]->request.conferenceId), "4711");
  EXPECT_TRUE(JexPortalMembershipRoomMembershipDisconnectAll(H(), nullptr, nullptr));
  ASSERT_EQ(posted_.size(), 3u);
  EXPECT_EQ(posted_[2]->kind, JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAllRequest);
  JexStringDestruct(&nobody);
  JexStringDestruct(&alice);
}

// One read can be pending at a time, because there is one completion slot. The first half fills it
// by hand and expects a refusal; the second half expects a failed post to empty it.
TEST_F(PortalRequestsTest, GetPropertiesTwiceWithoutAnswer) {
  JexRoomPropertiesReadResult answer = [](const JexRoomProperties*, int32_t, const JexWeakPtr*) {};
  m_->getPropertiesCompletion.callback = answer;  // one already pending
  EXPECT_FALSE(JexPortalMembershipRoomMembershipGetProperties(H(), answer, nullptr));
  m_->getPropertiesCompletion = {};
  // Posting fails while not logged in: nothing is left pending.
  EXPECT_FALSE(JexPortalMembershipRoomMembershipGetProperties(H(), answer, nullptr));
  // If the callback stayed here after the failure, every later read would be refused as already
  // pending.
  EXPECT_EQ(m_->getPropertiesCompletion.callback, nullptr);
}

// A scheduled room has no id before the portal creates it, so the membership makes up a key, uses
// it as its room id at once and sends it with the request.
TEST_F(PortalRequestsTest, ScheduledRoomKey) {
  JexRoomProperties p;
  JexRoomPropertiesConstructDefault(&p, a_);
  p.type = JEX_ROOMTYPE_SCHEDULED;
  JexStringAssignCStr(&p.name, "Weekly");
  // A property takes part when its bit is in changeMask; setting the name alone would not mark it
  // as given.
  JexBitSetInsert(&p.changeMask, JEX_ROOMPROPERTIES_NAME);
  CapturePosts();
  EXPECT_TRUE(JexPortalMembershipCreateRoom(m_, &p));
  // Destroyed before the checks, so the name and key compared below must be the membership's own.
  JexRoomPropertiesDestruct(&p);
  const std::string key = pmtest::Str(&m_->roomId);
  // One to eight upper-case hex digits without a leading zero: "Scheduled__1A2F" matches,
  // "Scheduled__01A2" and "Scheduled__0" do not.
  EXPECT_TRUE(std::regex_match(key, std::regex("Scheduled__[1-9A-F][0-9A-F]{0,7}"))) << key;
  // Replaces the "4711" from SetUp, so requests that name the room by its entity id use the key
  // too.
  EXPECT_EQ(pmtest::Str(&m_->roomEntity.entityId), key);
  EXPECT_EQ(pmtest::Str(&m_->roomEntity.displayName), "Weekly");
  // The answer finds the membership by the key.
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0]->kind, JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom);
  EXPECT_EQ(pmtest::Str(&posted_[0]->request.roomId), key);
  // Works before the creation is answered: the room is already addressed by the key, as the posted
  // request shows.
  EXPECT_TRUE(JexPortalMembershipRoomMembershipDeleteRoom(H()));
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[1]->kind, JEX_PORTALSESSION_COMMANDTYPE_DestroyRoom);
  EXPECT_EQ(pmtest::Str(&posted_[1]->request.roomId), key);
}

// The type is left at its default, which takes the path without a generated key; the room's name
// travels in the request's displayName.
TEST_F(PortalRequestsTest, OtherRoomKindsCreatedByName) {
  CapturePosts();
  JexRoomProperties p;
  JexRoomPropertiesConstructDefault(&p, a_);
  JexStringAssignCStr(&p.name, "Team");
  JexBitSetInsert(&p.changeMask, JEX_ROOMPROPERTIES_NAME);
  EXPECT_TRUE(JexPortalMembershipCreateRoom(m_, &p));
  JexRoomPropertiesDestruct(&p);
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0]->kind, JEX_PORTALSESSION_COMMANDTYPE_CreateRoom);
  EXPECT_EQ(pmtest::Str(&posted_[0]->request.displayName), "Team");
}

TEST_F(PortalRequestsTest, InviteEmptyVectorAnswersTrue) {
  JexVector<JexString> none;
  JexVectorStringConstructDefault(&none, a_);
  // The session refuses every command, so true can only mean that nothing was sent: an empty
  // invitation has nothing that could fail.
  EXPECT_TRUE(JexPortalMembershipRoomMembershipInviteN(H(), &none, nullptr));
  JexVectorStringDestruct(&none);
}

// ---- capabilities, properties, clearances, camera

TEST_F(PortalRequestsTest, MemberRequestsBeforeMedia) {
  // In the room but without media there is no member yet to carry out these requests, and each
  // deals with that in its own way.
  SetState(JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  EXPECT_TRUE(JexPortalMembershipRoomMembershipSetMaxAudioSources(H(), 5));
  // Accepted and kept for later instead of being refused, so the caller need not repeat it once
  // there is a member.
  EXPECT_EQ(m_->deferredMemberValue, 5u);
  // Not kept for later: without a member this request simply fails.
  EXPECT_FALSE(JexPortalMembershipRoomMembershipSetDynamicVideo(H(), 1, 640, 360, 0, 4, 0));
  EXPECT_TRUE(JexPortalMembershipRoomMembershipSetLocalRendererMode(H(), 0));
  EXPECT_EQ(m_->memberParameter, 0u);
}

// code starts at -1, so a relay called with 0 can be told from one that was not called.
struct RoleSeen {
  int calls = 0;
  int32_t code = -1;
};
bool RecordRole(void* record, int32_t code) {
  auto* seen = static_cast<RoleSeen*>(record);
  ++seen->calls;
  seen->code = code;
  return true;
}

// Granting oneself a clearance takes exactly one user and a supported level, and for a moderator
// also a PIN. The rows go through these conditions one after another.
TEST_F(PortalRequestsTest, SetClearances) {
  JexString pin, empty;
  JexStringConstructCStr(&pin, "4321", a_);
  JexStringConstructDefault(&empty, a_);
  RoleSeen seen;
  struct Case {
    JexSizeT count;
    int32_t clearance;
    const JexString* pin;
    bool ok;
    int calls;
  };
  // calls is a running total, since seen is shared by all rows. The fourth row raises it to 1; the
  // fifth still expects 1, which shows that the relay is not called when the PIN check cannot be
  // posted.
  const Case cases[] = {
      {2, JEX_ROOMCLEARANCE_MODERATOR, &pin, false, 0},
      {1, JEX_ROOMCLEARANCE_MODERATOR, &empty, false, 0},
      {1, JEX_ROOMCLEARANCE_OWNER, &pin, false, 0},     // not supported, nothing pending
      {1, JEX_ROOMCLEARANCE_NONMEMBER, &empty, true, 1},  // completes at once with 0
      {1, JEX_ROOMCLEARANCE_MODERATOR, &pin, false, 1},  // the check cannot be posted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clearance);
    EXPECT_EQ(JexPortalMembershipSetClearances(m_, c.count, c.clearance, c.pin, &RecordRole, &seen), c.ok);
    EXPECT_EQ(seen.calls, c.calls);
    // Each row has to end with an empty completion slot. A relay left behind would make the next
    // row fail as pending instead of for its own reason.
    EXPECT_EQ(m_->setClearancesCompletion.relay, nullptr);
  }
  // This 0 comes from the fourth row, the only one that called the relay.
  EXPECT_EQ(seen.code, 0);
  // A pending request refuses another.
  m_->setClearancesCompletion.relay = &RecordRole;
  EXPECT_FALSE(JexPortalMembershipSetClearances(m_, 1, JEX_ROOMCLEARANCE_NONMEMBER, &empty, &RecordRole, &seen));
  m_->setClearancesCompletion = {};
  JexStringDestruct(&empty);
  JexStringDestruct(&pin);
}

// Static because the write result receives only a code and a weak pointer, so a lambda without
// captures has no other place to record. It outlives the test and must be cleared at the start of
// each one that uses it.
struct WriteSeen {
  static inline std::vector<int32_t> codes;
};

TEST_F(PortalRequestsTest, SetPropertiesPrivilegeAndPending) {
  WriteSeen::codes.clear();
  JexRoomPropertiesWriteResult result = [](int32_t code, const JexWeakPtr*) {
    WriteSeen::codes.push_back(code);
  };
  JexRoomProperties p;
  JexRoomPropertiesConstructDefault(&p, a_);
  JexStringAssignCStr(&m_->roomEntity.ownerId, "99");  // someone else's room
  EXPECT_FALSE(JexPortalMembershipRoomMembershipSetProperties(H(), &p, result, nullptr));
  JexBitSetInsert(&m_->pendingChanges, 0);
  // The room still belongs to "99", yet the code is 5 and not 3: a pending change is checked
  // before the privilege.
  EXPECT_FALSE(JexPortalMembershipRoomMembershipSetProperties(H(), &p, result, nullptr));
  JexBitSetErase(&m_->pendingChanges, 0);
  // Each refusal reports its code through the callback as well as answering false.
  EXPECT_EQ(WriteSeen::codes, (std::vector<int32_t>{3, 5}));
  // The owner may: locking the room is the one change.
  JexStringAssignCStr(&m_->roomEntity.ownerId, "7");
  // The bit is set on both sides: in the room's properties as a value that is present, and in p as
  // the one property to change.
  JexBitSetInsert(&m_->roomProperties.changeMask, JEX_ROOMPROPERTIES_MEMBERSONLY);
  p.isMembersOnly = true;
  JexBitSetInsert(&p.changeMask, JEX_ROOMPROPERTIES_MEMBERSONLY);
  EXPECT_TRUE(JexPortalMembershipRoomMembershipSetProperties(H(), &p, result, nullptr));
  JexRoomPropertiesDestruct(&p);
}

// The membership works out the test user's own clearance from the room's owner id. "User_7" is the
// prefix plus the "7" from SetUp.
TEST_F(PortalRequestsTest, OwnRoomClearance) {
  JexString self;
  JexStringConstructCStr(&self, "User_7", a_);
  JexStringAssignCStr(&m_->roomEntity.ownerId, "7");
  JexPortalMembershipUpdateRoomClearance(m_);
  EXPECT_EQ(JexRoomPropertiesGetClearance(&m_->roomProperties, &self), JEX_ROOMCLEARANCE_OWNER);
  // Not the owner, a room of this portal: a normal account is a member.
  JexStringAssignCStr(&m_->roomEntity.ownerId, "8");
  JexPortalMembershipUpdateRoomClearance(m_);
  // The earlier owner entry is replaced, not kept: each update follows the current owner id, so
  // losing the room lowers the clearance again.
  EXPECT_EQ(JexRoomPropertiesGetClearance(&m_->roomProperties, &self), JEX_ROOMCLEARANCE_MEMBER);
  JexStringDestruct(&self);
}

// A camera command goes as a conference document to one participant. It needs a participant that
// can be found, at least one command, and command types that are supported.
TEST_F(PortalRequestsTest, FarEndCameraCommands) {
  InConference();
  JexString alice, unknown, camera;
  JexStringConstructCStr(&alice, "User_11", a_);
  JexStringConstructCStr(&unknown, "User_404", a_);
  JexStringConstructCStr(&camera, "cam1", a_);
  JexPortalCameraCommand stop = {};
  stop.type = JEX_CAMERACOMMANDTYPE_RelativePanTilt;  // pan 0, tilt 0: a stop
  JexPortalCameraCommand move = {};
  move.type = JEX_CAMERACOMMANDTYPE_Move;
  JexPortalCameraCommand cmds[2] = {stop, move};
  // The vectors are laid by hand over the array on the stack, as allocator, begin, end and a last
  // pointer equal to end. They must not be grown or destructed, since the allocator does not own
  // that memory.
  JexVector<JexPortalCameraCommand> one = {a_, cmds, cmds + 1, cmds + 1};
  JexVector<JexPortalCameraCommand> both = {a_, cmds, cmds + 2, cmds + 2};
  JexVector<JexPortalCameraCommand> none = {a_, cmds, cmds, cmds};
  EXPECT_FALSE(JexPortalMembershipControlCamera(m_, &unknown, &camera, &one));
  // No commands means false here, unlike the empty invitation, which answers true.
  EXPECT_FALSE(JexPortalMembershipControlCamera(m_, &alice, &camera, &none));
  sent_.clear();
  EXPECT_TRUE(JexPortalMembershipControlCamera(m_, &alice, &camera, &one));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].destination, "scip:alice@r");
  // A relative pan and tilt of 0 and 0 asks for no movement, so it goes out as "Stop" and not as a
  // move by zero.
  EXPECT_NE(sent_[0].document.find("Stop"), std::string::npos) << sent_[0].document;
  // Move is not offered: the answer is the AND of all commands.
  EXPECT_FALSE(JexPortalMembershipControlCamera(m_, &alice, &camera, &both));
  JexStringDestruct(&camera);
  JexStringDestruct(&unknown);
  JexStringDestruct(&alice);
}

}  // namespace
