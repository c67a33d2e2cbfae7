// What a portal membership learns of its room: rings (a new room, a known
// room, a gateway invite, a legacy endpoint's direct call) and their
// cancellation, the creation and lookup answers, the GetProperties chain
// and its report, the recording state; and far-end camera control (the
// camera list, control messages for the local cameras, nudges sent out).
#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalresponse.h"
#include "portal/portalmembershipfakes.h"
#include "portal/portaltestutil.h"

namespace {

// Differs from the base fixture in where a room is looked up: the find entry is replaced by the
// service's, so a membership made by a ring can be found again under its room id. The base set-up
// has to run first, and the changed table is handed over before the fixture's own membership is
// registered.
class PortalInviteTest : public PortalMembershipFixture {
 protected:
  void SetUp() override {
    PortalMembershipFixture::SetUp();
    // Rings go through the service's own registry.
    portal_.find = servicePortal_.find;
    JexPortalMembershipSetPortal_(&portal_);
    ASSERT_TRUE(JexPortalServiceAddMembership_(service_, m_));
  }
  // A successful lookup adds a reference, which the caller has to release. Holding it also keeps a
  // rung membership alive after the request that held it is done.
  JexPortalMembership* Registered(const char* roomId) {
    return JexPortalServiceGetMembership(service_, roomId);
  }
};

// The inviter id is 77, not 0, so there is an entity to ask for. The ring posts that request and
// reports nothing until the answer is in.
TEST_F(PortalInviteTest, RingForANewRoomAsksForTheInviterThenReportsTheCall) {
  JexPortalMembershipRingFromPortal_(&session_, "Ann", 30, "5150", false, "77", false, service_);
  JexPortalMembership* rung = Registered("5150");
  ASSERT_NE(rung, nullptr);
  JexString current;
  JexStringConstructDefault(&current, allocator_.Get());
  // A ring makes its room the current one as soon as it arrives, before the inviter is known.
  EXPECT_TRUE(JexPortalServiceGetCurrentRoomId(service_, &current));
  EXPECT_EQ(Str(current), "5150");
  JexStringDestruct(&current);
  // Nothing but the id is known of the room yet, so the id stands in for its name and web link as
  // well.
  EXPECT_EQ(Str(rung->roomProperties.name), "5150");
  EXPECT_EQ(Str(rung->roomProperties.webLink), "5150");
  EXPECT_EQ(Str(rung->roomEntity.entityId), "5150");
  EXPECT_TRUE(rung->entityValid);
  EXPECT_TRUE(calls_.empty());
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].command->kind, JEX_PORTALSESSION_COMMANDTYPE_GetEntity);
  EXPECT_EQ(Str(posted_[0].command->arguments.contact.contact.entityId), "77");
  // The test plays the portal by filling the posted command before it is answered. The report then
  // has to show Ann B from the answer and not Ann from the ring.
  JexStringAssignCStr(&posted_[0].command->arguments.contact.contact.displayName, "Ann B");
  // The request holds the ringing membership until its answer.
  EXPECT_EQ(JexPortalMembershipGetRefCount(rung), 2);
  Answer(200);
  EXPECT_EQ(calls_, std::vector<std::string>{"5150 Ann B: invited to conference by"});
  EXPECT_EQ(JexPortalMembershipGetRefCount(rung), 1);
  // A second ring for the same room makes nothing new.
  calls_.clear();
  JexPortalMembershipRingFromPortal_(&session_, "Ann", 30, "5150", false, "77", false, service_);
  // The membership is reused, but the inviter is asked for again: one new request stands in the
  // queue, which the earlier answer had emptied.
  ASSERT_EQ(posted_.size(), 1u);
  Answer(1008);  // no such entity: still reported
  EXPECT_EQ(calls_.size(), 1u);
  // The third ring differs from the second in the answer alone. The count stays at 1, which is the
  // report that followed the 1008.
  JexPortalMembershipRingFromPortal_(&session_, "Ann", 30, "5150", false, "77", false, service_);
  Answer(1044);  // any other answer: only logged
  EXPECT_EQ(calls_.size(), 1u);
  // The last reference is our lookup's: the membership goes with it.
  JexPortalMembershipRelease(rung);
  EXPECT_EQ(Registered("5150"), nullptr);
}

TEST_F(PortalInviteTest, GatewayInvitesAndLegacyDirectCalls) {
  // Inviter 0: a gateway invite reported at once with the inviter's text.
  JexPortalMembershipRingFromPortal_(&session_, "+1 555 0100", 30, "6000", false, "0", false,
                                     service_);
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(calls_, std::vector<std::string>{"6000 +1 555 0100: Invited to conference by +1 555 0100"});
  // Room 0: a direct call of a legacy endpoint, with a room id of its own.
  JexPortalMembershipRingFromPortal_(&session_, "Lobby", 30, "0", false, "0", true, service_);
  // The generated id is not handed back by the call; the session's pending invite is where the
  // test can read it.
  const std::string roomId = Str(session_->pendingInvite.conferenceId);
  // rfind with position 0 can match at the start only, so this is a test for the prefix. The
  // prefix is 17 characters long, which is where substr below begins.
  ASSERT_EQ(roomId.rfind("LegacyDirectCall_", 0), 0u) << roomId;
  const std::string hex = roomId.substr(17);
  EXPECT_FALSE(hex.empty());
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
  // The digits have to be upper case, at least one, and without a leading zero. If hex were empty,
  // hex[0] would still be defined and give the terminating null character.
  EXPECT_NE(hex[0], '0');
  // Nothing holds the rung membership once it is reported: it has left the
  // registry with its last reference.
  EXPECT_EQ(Registered(roomId.c_str()), nullptr);
  EXPECT_EQ(Registered("6000"), nullptr);
}

TEST_F(PortalInviteTest, ALegacyCallIsMarkedPeerToPeer) {
  // Inviter 31 in place of 0 makes the ring post a request. That request keeps the membership
  // alive, so the lookup below finds it, unlike in the test before.
  JexPortalMembershipRingFromPortal_(&session_, "Legacy", 30, "0", false, "31", true, service_);
  const std::string roomId = Str(session_->pendingInvite.conferenceId);
  JexPortalMembership* rung = Registered(roomId.c_str());
  ASSERT_NE(rung, nullptr);
  EXPECT_TRUE(rung->roomProperties.isPeertoPeerCallWithLegacy);
  // The value and its change mark are separate, and both have to be set.
  EXPECT_TRUE(JexRoomPropertiesHasChange(&rung->roomProperties,
                                         JEX_ROOMPROPERTIES_PEERTOPEERWITHLEGACY));
  // The inviter's id is used for the extension and for the owner, while the generated room id
  // doubles as the display name.
  EXPECT_EQ(Str(rung->roomEntity.extension), "31");
  EXPECT_EQ(Str(rung->roomEntity.ownerId), "31");
  EXPECT_EQ(Str(rung->roomEntity.displayName), roomId);
  // Answers the inviter request first, which drops the reference held for it. The release after it
  // then gives back the one from the lookup.
  Answer(200);
  JexPortalMembershipRelease(rung);
}

TEST_F(PortalInviteTest, CancelledRing) {
  // Besides find, this test needs the service's notion of the current room. Without it the room
  // set below would not be the one the cancelling code sees.
  portal_.current = servicePortal_.current;  // the service's current room
  JexPortalMembershipSetPortal_(&portal_);
  ASSERT_TRUE(JexPortalServiceSetCurrentRoomId(service_, "room-9"));
  // The pending invite is put in place by hand, so no ring, request or answer takes part in this
  // test. It names the same room as the current one.
  JexStringAssignCStr(&session_->pendingInvite.conferenceId, "room-9");
  session_->pendingInvite.present = true;
  JexPortalMembershipCancelRingFromPortal_(&session_, service_);
  EXPECT_FALSE(session_->pendingInvite.present);
  // In the ring reports the second field is the caller's name. No caller was given here, and the
  // room id appears in its place.
  EXPECT_EQ(calls_, std::vector<std::string>{
                        "cancelled room-9 room-9: Invitation to the conference has been cancelled"});
}

TEST_F(PortalInviteTest, CreationLookupDeletionAndInvitationAnswers) {
  // Stands in for a round trip through the session: it makes a command, runs the completion
  // callback on it directly and destroys it. The three request ids are filled together, so one
  // helper serves callbacks for rooms and for invitations. The callback must not keep the command,
  // which is gone when the helper returns.
  auto answer = [&](JexPortalSessionCommandType kind, JexPortalSessionCommandDone done,
                    uint32_t result, const char* text) {
    JexPortalSessionCommand* c = JexPortalSessionCommandCreate_(kind, allocator_.Get());
    JexStringAssignCStr(&c->request.roomId, "room-9");
    JexStringAssignCStr(&c->request.conferenceId, "room-9");
    JexStringAssignCStr(&c->request.invitee, "User_5");
    if (text != nullptr) JexStringAssignCStr(&c->arguments.text.result, text);
    done(session_, c, result, nullptr);
    JexPortalSessionCommandDestroy_(c);
  };
  portal_.find = &Find;  // the fixture's membership
  JexPortalMembershipSetPortal_(&portal_);
  // One portal result is translated separately for creation, deletion and invitation. For example,
  // 1007 becomes 5 for a creation but 4 for the other two, and 1041 becomes 4, 4 and 7. Success,
  // 200, is 0 in all three.
  const struct {
    uint32_t result;
    int created, deleted, invite;
  } cases[] = {{200, 0, 0, 0}, {1006, 2, 2, 2}, {1007, 5, 4, 4}, {1048, 6, 4, 4},
               {1021, 4, 4, 2}, {1041, 4, 4, 7}, {1053, 4, 4, 6}, {1054, 4, 4, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // A fresh log for each result, so that comparing with a vector of one element proves both the
    // value and that there was exactly one report.
    room_.log = PmxRoomLog();
    answer(JEX_PORTALSESSION_COMMANDTYPE_CreateRoom, &JexPortalMembershipRoomCreatedCallback_,
           c.result, nullptr);
    answer(JEX_PORTALSESSION_COMMANDTYPE_DestroyRoom, &JexPortalMembershipRoomDeletedCallback_,
           c.result, nullptr);
    answer(JEX_PORTALSESSION_COMMANDTYPE_InviteToConference, &JexPortalMembershipInviteCallback_,
           c.result, nullptr);
    EXPECT_EQ(room_.log.created, std::vector<int>{c.created});
    EXPECT_EQ(room_.log.deleted, std::vector<int>{c.deleted});
    ASSERT_EQ(room_.log.invites.size(), 1u);
    EXPECT_EQ(room_.log.invites[0], std::make_pair(std::string("User_5"), c.invite));
  }
  // A test-call room: the room key of its URL is looked up.
  const struct {
    const char* url;
    const char* key;
  } urls[] = {{"https://portal.test/join/AbC12", "AbC12"},
              {"https://portal.test/flex.html?roomdirect&key=XyZ9&lang=en", "XyZ9"},
              {"plainkey", "plainkey"}};
  for (const auto& u : urls) {
    answer(JEX_PORTALSESSION_COMMANDTYPE_CreateTestCallRoom,
           &JexPortalMembershipTestCallRoomCreatedCallback_, 200, u.url);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(Str(posted_[0].command->arguments.roomKey.roomKey), u.key);
    // The key is cut out for the lookup only; the web link keeps the whole URL.
    EXPECT_EQ(Str(m_->roomProperties.webLink), u.url);
    // The lookup is left unanswered here, so the test destroys the command itself. Clearing the
    // queue lets the next URL again expect exactly one entry.
    JexPortalSessionCommandDestroy_(posted_[0].command);
    posted_.clear();
  }
}

TEST_F(PortalInviteTest, NewRoomsFromTheirAnswers) {
  // The session reads what a new room's answer says into the command.
  const struct {
    const char* action;
    std::string answer;
  } answers[] = {
      {"createPublicRoom",
       portaltest::Envelope(portaltest::User(
           "CreatePublicRoomResponse",
           "<roomID>r-55</roomID><extension>555</extension><roomURL>https://portal.test/join/Q5"
           "</roomURL><locked>true</locked><hasPIN>false</hasPIN>"))},
      {"createScheduledRoom",
       portaltest::Envelope(portaltest::User(
           "CreateScheduledRoomResponse",
           "<extension>777</extension><pin>9</pin><inviteContent>Come</inviteContent><roomURL>"
           "https://portal.test/flex.html?roomdirect&amp;key=S7x</roomURL><inviteSubject>Sub"
           "</inviteSubject><htmlContent>&lt;b&gt;</htmlContent>"))},
  };
  JexPortalSessionCommand* created =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_CreateRoom, allocator_.Get());
  JexPortalSessionCommand* scheduled = JexPortalSessionCommandCreate_(
      JEX_PORTALSESSION_COMMANDTYPE_CreateScheduledRoom, allocator_.Get());
  JexPortalSessionCommand* commands[] = {created, scheduled};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(JexPortalSessionParseSoapResponseBody(nullptr, commands[i], answers[i].action,
                                                      answers[i].answer.c_str(),
                                                      answers[i].answer.size(), allocator_.Get()))
        << answers[i].answer;
    // The request side names the room as room-9, which is how the callback gets to the membership.
    // The id from the answer, r-55, is kept apart in the arguments.
    JexStringAssignCStr(&commands[i]->request.roomId, "room-9");
  }
  EXPECT_EQ(Str(created->arguments.room.roomId), "r-55");
  EXPECT_TRUE(created->arguments.room.locked);
  EXPECT_EQ(Str(scheduled->arguments.room.inviteContent), "Come");
  EXPECT_EQ(Str(scheduled->arguments.room.htmlContent), "<b>");

  // A scheduled room: its URL and texts kept, the room looked up by its key.
  JexPortalMembershipScheduledRoomCreatedCallback_(session_, scheduled, 200, nullptr);
  EXPECT_EQ(Str(m_->roomProperties.calendarInviteSubject), "Sub");
  EXPECT_EQ(m_->inviteContentState, 2u);
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(Str(posted_[0].command->arguments.roomKey.roomKey), "S7x");
  // The lookup's answer: the room entity, Created 0, not locked.
  JexPortalEntity found;
  JexPortalEntityConstruct(&found, "room-9", 1, "777", "Planning", allocator_.Get());
  JexPortalEntityVectorAppend(&posted_[0].command->arguments.roomKey.entities, &found);
  JexPortalEntityDestruct(&found);
  // Set to true beforehand, so that the false below shows that the answer cleared it and not that
  // it was never set.
  m_->roomProperties.isMembersOnly = true;
  Answer(200);
  EXPECT_EQ(room_.log.created, std::vector<int>{0});
  EXPECT_EQ(Str(m_->roomEntity.displayName), "Planning");
  EXPECT_FALSE(m_->roomProperties.isMembersOnly);
  // A room created on the portal: its entity, then Created 0 under its id.
  room_.log.created.clear();
  JexPortalMembershipRoomCreatedCallback_(session_, created, 200, nullptr);
  EXPECT_EQ(room_.log.created, std::vector<int>{0});
  EXPECT_EQ(Str(m_->roomId), "r-55");
  EXPECT_EQ(Str(m_->roomEntity.extension), "555");
  EXPECT_TRUE(m_->roomEntity.isLocked);
  // The membership has to be reachable in the registry under its new id, and it has to be the same
  // object, not a second one.
  JexPortalMembership* again = Registered("r-55");
  EXPECT_EQ(again, m_);
  // EXPECT_EQ does not end the test, so a failed lookup can get here with null. A successful one
  // has to give back its reference.
  if (again != nullptr) JexPortalMembershipRelease(again);
  JexPortalSessionCommandDestroy_(created);
  JexPortalSessionCommandDestroy_(scheduled);
}

TEST_F(PortalInviteTest, GetPropertiesForAnOrdinaryUserReportsAfterTheEntity) {
  // Static because the completion is a plain function pointer: its lambda cannot capture, but it
  // can use a static local. The vector outlives the test body, so it is cleared before use in case
  // the test is repeated.
  static std::vector<std::string> reports;
  reports.clear();
  m_->getPropertiesCompletion = {[](const JexRoomProperties* p, int32_t code, const JexWeakPtr*) {
                                   reports.push_back(std::to_string(code) + " " + p->name.text +
                                                     " " + p->language.text);
                                 },
                                 nullptr};
  JexPortalSessionCommand* c =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_GetEntity, allocator_.Get());
  JexStringAssignCStr(&c->request.entityId, "room-9");
  JexPortalEntity* e = &c->arguments.contact.contact;
  JexStringAssignCStr(&e->entityId, "room-9");
  JexStringAssignCStr(&e->displayName, "Team room");
  // User 8 is not the local user, who is 42 in this fixture. That makes this the short path: the
  // report follows the entity's answer directly.
  JexStringAssignCStr(&e->ownerId, "8");
  e->entityType = 1;
  // The number is an index into the language codes checked at the end of this test, where 3 is fr;
  // the report below shows that code.
  e->language = 3;
  JexPortalMembershipGetPropertiesGetEntityCompletedCallback_(session_, c, 200, nullptr);
  EXPECT_TRUE(posted_.empty());  // no moderator URL, texts or participants
  EXPECT_EQ(reports, std::vector<std::string>{"0 Team room fr"});
  EXPECT_EQ(room_.log.owners, std::vector<std::string>{"User_8"});
  JexString owner;
  JexStringConstructCStr(&owner, "User_8", allocator_.Get());
  // The clearance is stored under the full name User_8, the same form the owner report uses, and
  // not under the bare id 8.
  EXPECT_EQ(JexRoomPropertiesGetClearance(&m_->roomProperties, &owner), JEX_ROOMCLEARANCE_OWNER);
  JexStringDestruct(&owner);
  // A failed entity answer reports 3 (the completion is pending once more).
  m_->getPropertiesCompletion.callback = [](const JexRoomProperties*, int32_t code,
                                            const JexWeakPtr*) {
    reports.push_back(std::to_string(code));
  };
  // The command still carries the entity from the first call. The result code alone decides that
  // this is a failure.
  JexPortalMembershipGetPropertiesGetEntityCompletedCallback_(session_, c, 1044, nullptr);
  EXPECT_EQ(reports.back(), "3");
  JexPortalSessionCommandDestroy_(c);
  // Language codes.
  const char* codes[] = {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN", "en", "en"};
  // The last two indexes lie beyond zh_CN at 8 and fall back to en.
  for (uint32_t i = 0; i < 11; ++i) EXPECT_STREQ(JexPortalMembershipLanguageCode(i), codes[i]);
}

// Follows one request through its steps: entity, moderator URL, invitation texts, participant
// pages, and a single report at the end. Each answer posts the next command, so the queue shows
// how far the chain has come.
TEST_F(PortalInviteTest, GetPropertiesForTheOwnerWalksTheWholeChain) {
  // The values are copied into strings of the test's own while the callback runs, so the checks at
  // the end do not depend on the properties object it was handed.
  struct Report {
    int32_t code;
    std::string moderatorUrl, body, subject, html, webLink;
    uint32_t maxParticipants;
    bool hasModeratorPin;
    int type;
  };
  static std::vector<Report> reports;
  reports.clear();
  m_->getPropertiesCompletion = {[](const JexRoomProperties* p, int32_t code, const JexWeakPtr*) {
                                   reports.push_back({code, Str(p->moderatorUrl),
                                                      Str(p->calendarInviteBody),
                                                      Str(p->calendarInviteSubject),
                                                      Str(p->calendarInviteHTMLBody),
                                                      Str(p->webLink), p->maxParticipants,
                                                      p->hasModeratorPin, (int)p->type});
                                 },
                                 nullptr};
  m_->state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
  JexPortalSessionCommand* c =
      JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_GetEntity, allocator_.Get());
  JexStringAssignCStr(&c->request.entityId, "room-9");
  JexPortalEntity* e = &c->arguments.contact.contact;
  JexStringAssignCStr(&e->entityId, "room-9");
  // The owner being the local user is what sets the clearance to owner and leads to the further
  // requests. With another owner the chain ends after the entity, as in the test before.
  JexStringAssignCStr(&e->ownerId, "42");  // the local user
  e->entityType = 1;
  JexStringAssignCStr(&e->roomUrl, "https://portal.test/join/K1");
  e->canJoinMeeting = true;
  e->roomStatus = 1;
  e->hasModeratorPin = true;
  JexPortalMembershipGetPropertiesGetEntityCompletedCallback_(session_, c, 200, nullptr);
  // This command was made by the test and passed to the callback directly, so the test destroys
  // it. The ones that follow are posted by the membership and are completed through Answer.
  JexPortalSessionCommandDestroy_(c);
  EXPECT_EQ(m_->ownClearance, (uint32_t)JEX_PORTALCLEARANCE_Owner);
  // The moderator URL.
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].command->kind, JEX_PORTALSESSION_COMMANDTYPE_GetModeratorUrlWithToken);
  JexStringAssignCStr(&posted_[0].command->arguments.text.result, "https://portal.test/mod/1");
  Answer(200);
  EXPECT_EQ(m_->moderatorUrlState, 2u);
  // The invitation texts.
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].command->kind, JEX_PORTALSESSION_COMMANDTYPE_GetInviteContent);
  EXPECT_TRUE(posted_[0].command->request.htmlContent);
  // The order of the three results matters: body, subject, HTML body. The report's fields are
  // checked against the same order below.
  JexStringAssignCStr(&posted_[0].command->arguments.tokens.results[0], "Join us");
  JexStringAssignCStr(&posted_[0].command->arguments.tokens.results[1], "Meeting");
  JexStringAssignCStr(&posted_[0].command->arguments.tokens.results[2], "<p>Join</p>");
  Answer(200);
  // The participants, page by page.
  auto page = [&](int64_t total, std::initializer_list<const char*> ids) {
    ASSERT_EQ(posted_.size(), 1u);
    JexPortalSessionCommand* p = posted_[0].command;
    EXPECT_EQ(p->kind, JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants);
    EXPECT_EQ(Str(p->request.moderatorPin), "");
    p->arguments.search.total = total;
    for (const char* id : ids) {
      JexPortalEntity entity;
      JexPortalEntityConstruct(&entity, id, 0, "", id, allocator_.Get());
      // Every entry gets the participant id G1, but it matters for the entity id 0 alone: that one
      // is listed as Guest_G1, while 1 and 2 become User_1 and User_2.
      JexStringAssignCStr(&entity.participantId, "G1");
      JexPortalEntityVectorAppend(&p->arguments.search.entities, &entity);
      JexPortalEntityDestruct(&entity);
    }
    Answer(200);
  };
  page(5, {"1", "2"});
  ASSERT_EQ(posted_.size(), 1u);
  // The next request starts after the two entries already delivered.
  EXPECT_EQ(posted_[0].command->request.start, 2);
  page(5, {"2", "0"});  // one new (the guest)
  // The start moves on by the page's two entries, 2 + 2 = 4, although User_2 was known already and
  // three people are in the list. Repeats count for the position but not for the list.
  EXPECT_EQ(posted_[0].command->request.start, 4);
  page(5, {"1"});  // nobody new: the report, though 5 is not reached
  EXPECT_TRUE(posted_.empty());
  // None of the earlier answers reported on its own; there is one report, after the last page.
  ASSERT_EQ(reports.size(), 1u);
  const Report& r = reports[0];
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.moderatorUrl, "https://portal.test/mod/1");
  EXPECT_EQ(r.body, "Join us");
  EXPECT_EQ(r.subject, "Meeting");
  EXPECT_EQ(r.html, "<p>Join</p>");
  EXPECT_EQ(r.webLink, "https://portal.test/join/K1");
  EXPECT_EQ(r.maxParticipants, 1u);  // can join, room full
  EXPECT_TRUE(r.hasModeratorPin);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(m_->participants.size, 3u);  // User_1, User_2, Guest_G1
}

TEST_F(PortalInviteTest, RecordingStateReachesTheProperties) {
  JexStringAssignCStr(&session_->replayLibraryUrl, "https://replay.test/lib?t=x");
  JexStringAssignCStr(&m_->roomEntity.displayName, "Team room");
  // The false argument is the second and belongs to broadcasting. The first and third are both
  // true and show as logging enabled and logging paused.
  setRecordingAndWebcastingInfoInProperties(m_, true, false, true);
  // Several properties change in this call, yet the room hears of it once.
  EXPECT_EQ(room_.log.propertiesChanged, 1);
  const JexRoomProperties& p = m_->roomProperties;
  EXPECT_TRUE(p.isLoggingEnabled);
  EXPECT_TRUE(p.isLoggingPaused);
  EXPECT_FALSE(p.isBroadcastingEnabled);
  // The location is taken from the session's replay library URL and the name from the room entity,
  // both set above for this purpose.
  EXPECT_EQ(Str(p.loggingLocation), "https://replay.test/lib?t=x");
  EXPECT_EQ(Str(p.name), "Team room");
}

// ---- far-end camera control -------------------------------------------------------

class PortalCameraTest : public PortalMembershipFixture {};

TEST_F(PortalCameraTest, ControlFlagsBecomeCapabilities) {
  // The flags are bits and can be combined. Either of the two lowest gives legacy control with
  // both kinds of nudge, and the value 2 adds Visca, so 3 gives the same as 2. The bits above them
  // grant single abilities: 0x4 allows pan and tilt nudges but no zoom. The last row shows bits
  // that change none of the listed abilities.
  const struct {
    uint32_t flags;
    bool ptNudge, zNudge, ptMove, zMove, photo, legacy, visca;
  } cases[] = {
      {1, true, true, false, false, false, true, false},
      {2, true, true, false, false, false, true, true},
      {3, true, true, false, false, false, true, true},
      {0x4, true, false, false, false, false, false, false},
      {0x8 | 0x40, false, false, true, true, false, false, false},
      {0x20 | 0x100, false, true, false, false, true, false, false},
      {0x10 | 0x80, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // Built anew for each row, so an ability granted by one set of flags cannot carry over into
    // the next.
    JexCameraControlCapabilities caps;
    JexCameraControlCapabilitiesConstructDefault(&caps, allocator_.Get());
    ASSERT_TRUE(JexPortalMembershipCameraCapabilities_(&caps, c.flags, nullptr, allocator_.Get()));
    EXPECT_EQ(caps.panTiltHasNudge, c.ptNudge);
    EXPECT_EQ(caps.zoomHasNudge, c.zNudge);
    EXPECT_EQ(caps.panTiltHasContinuousMove, c.ptMove);
    EXPECT_EQ(caps.zoomHasContinuousMove, c.zMove);
    EXPECT_EQ(caps.hasPhotoCapture, c.photo);
    EXPECT_EQ(caps.hasLegacyControl, c.legacy);
    EXPECT_EQ(caps.hasViscaSupport, c.visca);
    EXPECT_FALSE(caps.hasPresetSupport);
    JexCameraControlCapabilitiesDestruct(&caps);
  }
}

TEST_F(PortalCameraTest, ControlMessagesBecomeCommandsForTheLocalCameras) {
  // The handlers take each axis by pointer, with null for an axis the message does not have. A
  // zero is therefore a real value, which is why it needs a variable as well.
  const uint32_t zero = 0, one = 1, two = 2;
  JexString cam;
  JexStringConstructCStr(&cam, "cam-A", allocator_.Get());
  // Old form and camera-2 nudges: pan 1 right, any other left; tilt and
  // zoom 0 up/in (+1), anything else -1.
  JexPortalMembershipCameraDefaultControlStart_(nullptr, m_, "scip:u7@zr", &cam, &zero, &zero,
                                                nullptr, nullptr, 0);
  // Pan 1 gives +1, while tilt 2 and zoom 1 both give -1. The missing sender is recorded as a
  // dash.
  JexPortalMembershipCamera2DefaultControlNudge_(nullptr, m_, nullptr, &cam, &one, &two, &one,
                                                 nullptr);
  // A continuous move passes its numbers on unchanged, without the translation to +1 and -1 used
  // for nudges. The 500 goes to the pan/tilt part and to the zoom part alike.
  JexPortalMembershipCamera2DefaultControlStart_(nullptr, m_, "s", &cam, &one, &zero, &two,
                                                 nullptr, 500);
  JexPortalMembershipCamera2DefaultControlStart_(nullptr, m_, "s", &cam, &zero, &zero, &zero,
                                                 nullptr, 500);  // nothing to do
  // Stopping is sent on as a move with zeros throughout. That is why a start with three zeros is
  // dropped above: five calls give four commands.
  JexPortalMembershipCamera2DefaultControlStop_(nullptr, m_, "s", &cam);
  EXPECT_EQ(cameraCommands_,
            (std::vector<std::string>{"cam-A from scip:u7@zr pan-1 tilt1",
                                      "cam-A from - pan1 tilt-1 zoom-1",
                                      "cam-A from s pt(1,0,500) z(2,500)",
                                      "cam-A from s pt(0,0,0) z(0,0)"}));
  // "camera" stands for every controllable local camera.
  cameraCommands_.clear();
  JexSource a, b, c;
  JexString ida, idb, idc;
  JexStringConstructCStr(&ida, "a", allocator_.Get());
  JexStringConstructCStr(&idb, "b", allocator_.Get());
  JexStringConstructCStr(&idc, "c", allocator_.Get());
  JexSourceConstruct(&a, JEX_SOURCETYPE_InteractiveVideo, &ida, allocator_.Get());
  JexSourceConstruct(&b, JEX_SOURCETYPE_InteractiveVideo, &idb, allocator_.Get());
  JexSourceConstruct(&c, JEX_SOURCETYPE_InteractiveVideo, &idc, allocator_.Get());
  // Source b gets no ability and has to be passed over. Source c can only nudge its zoom, yet it
  // receives the pan nudge below: one ability makes a camera controllable, whatever axis the
  // message names.
  a.cameraControl.panTiltHasNudge = true;
  c.cameraControl.zoomHasNudge = true;
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, allocator_.Get());
  JexVectorSourcePushBack(&sources, &a);
  JexVectorSourcePushBack(&sources, &b);
  JexVectorSourcePushBack(&sources, &c);
  JexSessionCapabilities local;
  JexSessionCapabilitiesConstruct(&local, &sources, nullptr, 0, false, allocator_.Get());
  // The capabilities are set with the membership's lock held, and the lock is released again
  // before the handler is called.
  JexCriticalSectionEnter(&m_->lock);
  ASSERT_TRUE(JexPortalMembershipSetCapabilities(m_, &local));
  JexCriticalSectionLeave(&m_->lock);
  JexString all;
  JexStringConstructCStr(&all, "camera", allocator_.Get());
  JexPortalMembershipCamera2DefaultControlNudge_(nullptr, m_, "s", &all, &one, nullptr, nullptr,
                                                 nullptr);
  EXPECT_EQ(cameraCommands_, (std::vector<std::string>{"a from s pan1", "c from s pan1"}));
  JexSessionCapabilitiesDestruct(&local);
  JexVectorSourceDestruct(&sources);
  for (JexSource* s : {&a, &b, &c}) JexSourceDestruct(s);
  for (JexString* s : {&ida, &idb, &idc, &all, &cam}) JexStringDestruct(s);
}

// Conference clients: "far" sends what SendFeccNudgeCommand asks for; the
// membership's own client receives documents (the camera list from the
// server, control messages from a participant) and hands them to the
// membership's handlers.
class PortalCameraWireTest : public PortalMembershipFixture {
 protected:
  void SetUp() override {
    PortalMembershipFixture::SetUp();
    // The client library is initialised before either client is constructed and shut down after
    // both are destructed.
    ASSERT_TRUE(JexCsConfClientInitialize());
    JexCsConfClientCallbacks far = {};
    far.sendGenericData = [](JexCsConfClient*, void* u, const char* destination, const char*,
                             const char* document) {
      // The user pointer is the one given when the client was constructed. For far_ that is this
      // fixture, so its outgoing documents end up in sent_.
      auto* self = (PortalCameraWireTest*)u;
      self->sent_.push_back({destination != nullptr ? destination : "", document});
      return true;
    };
    JexString id;
    JexStringConstructCStr(&id, "scip:far@zr", allocator_.Get());
    ASSERT_NE(JexCsConfClientConstruct(&far_, &id, &far, this), nullptr);
    JexCsConfClientCallbacks own = far;
    own.cameraListChanged = &JexPortalMembershipCameraListReceived;
    own.cameraDefaultControlStart = &JexPortalMembershipCameraDefaultControlStart_;
    own.camera2DefaultControlNudge = &JexPortalMembershipCamera2DefaultControlNudge_;
    own.camera2DefaultControlStart = &JexPortalMembershipCamera2DefaultControlStart_;
    own.camera2DefaultControlStop = &JexPortalMembershipCamera2DefaultControlStop_;
    JexStringAssignCStr(&id, "scip:me@zr");
    // The membership is the user pointer here because its handlers expect it as their second
    // argument, just as the direct calls in the tests above pass it.
    ASSERT_NE(JexCsConfClientConstruct(&own_, &id, &own, m_), nullptr);
    JexStringDestruct(&id);
  }
  void TearDown() override {
    // own_ refers to the membership, so the clients go first and the base fixture, which owns the
    // rest of the set-up, is torn down last.
    JexCsConfClientDestruct(&own_);
    JexCsConfClientDestruct(&far_);
    JexCsConfClientUninitialize();
    PortalMembershipFixture::TearDown();
  }
  // Builds the server's notice that one camera, cam-7, has been added. The owner links it to a
  // participant, the control text is a list of words separated by spaces, and presets is inserted
  // as it stands, so an empty string leaves the element out.
  static std::string CameraTable(const char* owner, const char* control, const char* presets) {
    return std::string("<ConfDataMessage xmlns=\"http://xml.zelkaclient.invalid/JexCsConfDataParser.xsd\">"
                       "<Version>1.0.1.0</Version><MessageId>3</MessageId><MessageType>Notify</MessageType>"
                       "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>o</AltId>"
                       "<CameraId>cam-7</CameraId><CameraName>Front</CameraName><CameraType>t</CameraType>"
                       "<CameraControl>") +
           control + "</CameraControl><CameraSource>s</CameraSource><CameraStatus>Ready</CameraStatus>" +
           "<ParticipantUri>" + owner + "</ParticipantUri>" + presets +
           "</Cameras></Updates></CameraTable></ConfDataMessage>";
  }
  struct Sent {
    std::string destination, document;
  };
  std::vector<Sent> sent_;
  JexCsConfClient far_, own_;
};

TEST_F(PortalCameraWireTest, ACameraListBeforeTheRosterIsAppliedWhenTheRosterArrives) {
  // The owner has no camera source yet: the camera waits.
  JexPortalParticipant* owner = AddParticipant("User_7", "scip:u7@zr", "P7");
  const std::string list = CameraTable("scip:u7@zr", "Camera Visca", "");
  // The kind ConfData marks a document about the conference, here the camera list. The nudge test
  // below uses ConfMsg for messages between participants.
  JexCsConfClientGenericDataReceived(&own_, nullptr, nullptr, "ConfData", list.c_str(), nullptr);
  // The roster change is reported at once even though the camera still waits; the entry shows no
  // camera id yet.
  EXPECT_EQ(room_.log.rosterChanged, std::vector<std::string>{"User_7"});
  EXPECT_EQ(m_->pendingCameras.size, 1u);
  // The roster entry with a camera source takes the capabilities.
  JexRosterMember member;
  JexRosterMemberConstruct(&member, "scip:u7@zr", allocator_.Get());
  JexString sid;
  JexStringConstructCStr(&sid, "video-1", allocator_.Get());
  JexSource video;
  JexSourceConstruct(&video, JEX_SOURCETYPE_InteractiveVideo, &sid, allocator_.Get());
  JexVectorSourcePushBack(&member.sources, &video);
  JexPortalMembershipSetRemoteControlCapabilities(m_, &member);
  // Checked on the element inside the member's vector, since that is what the call works on. The
  // local variable video is just the source it was filled from.
  EXPECT_EQ(Str(member.sources.begin[0].remoteControlId), "cam-7");
  EXPECT_TRUE(member.sources.begin[0].cameraControl.hasLegacyControl);
  // The two words Camera and Visca together give legacy control with Visca support.
  EXPECT_TRUE(member.sources.begin[0].cameraControl.hasViscaSupport);
  // Once the record has a camera source, a camera list goes onto it at once.
  JexVectorSourcePushBack(&owner->sources, &video);
  room_.log.rosterChanged.clear();
  JexCsConfClientGenericDataReceived(&own_, nullptr, nullptr, "ConfData",
                                     CameraTable("scip:u7@zr", "Camera PanTiltNudge ZoomNudge", "")
                                         .c_str(),
                                     nullptr);
  // The same participant is now reported with the camera id, in contrast to the bare User_7 of the
  // first list.
  EXPECT_EQ(room_.log.rosterChanged, std::vector<std::string>{"User_7|cam-7|-|-|0"});
  EXPECT_EQ(m_->pendingCameras.size, 0u);
  JexSourceDestruct(&video);
  JexStringDestruct(&sid);
  JexRosterMemberDestruct(&member);
}

// Sends a nudge from one client and feeds the document to the other, so the writing and the
// reading side have to agree on how directions are coded.
TEST_F(PortalCameraWireTest, NudgesGoOutInTheFormTheCameraKnowsAndComeBackAsCommands) {
  // Each row moves a single axis. The old form appears for zoom and for pan, and the received
  // command looks the same in both forms.
  const struct {
    int32_t pan, tilt, zoom;
    bool oldForm;
    const char* received;  // what the membership's own camera gets
  } cases[] = {
      {1, 0, 0, false, "cam-A from scip:far@zr pan1"},
      {-1, 0, 0, false, "cam-A from scip:far@zr pan-1"},
      {0, 1, 0, false, "cam-A from scip:far@zr tilt1"},
      {0, -1, 0, false, "cam-A from scip:far@zr tilt-1"},
      {0, 0, 1, false, "cam-A from scip:far@zr zoom1"},
      {0, 0, -1, true, "cam-A from scip:far@zr zoom-1"},
      {1, 0, 0, true, "cam-A from scip:far@zr pan1"},
  };
  JexString cam, me;
  JexStringConstructCStr(&cam, "cam-A", allocator_.Get());
  JexStringConstructCStr(&me, "scip:me@zr", allocator_.Get());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pan) + std::to_string(c.tilt) + std::to_string(c.zoom));
    sent_.clear();
    cameraCommands_.clear();
    // Clearing the structure leaves the type at 0, which is accepted as a nudge. The end of this
    // test shows another type being refused.
    JexPortalCameraCommand command = {};
    command.pan = c.pan;
    command.tilt = c.tilt;
    command.zoom = c.zoom;
    ASSERT_TRUE(SendFeccNudgeCommand(&far_, &command, &me, &cam, c.oldForm));
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].destination, "scip:me@zr");
    // The received command does not reveal which form was used, so the document itself is searched
    // for the mark of the old one.
    if (c.oldForm) {
      EXPECT_NE(sent_[0].document.find("330"), std::string::npos) << sent_[0].document;
    }
    // The document is passed on unchanged. The sender named here is what the resulting command
    // reports as its origin, while the camera id comes from the document.
    JexCsConfClientGenericDataReceived(&own_, nullptr, "scip:far@zr", "ConfMsg",
                                       sent_[0].document.c_str(), nullptr);
    EXPECT_EQ(cameraCommands_, std::vector<std::string>{c.received}) << sent_[0].document;
  }
  // Not a nudge, or no axis: refused, nothing sent.
  sent_.clear();
  // The two refusals are kept apart: first an accepted type without an axis, then a type that is
  // not a nudge although pan is set. Neither may leave a document in sent_.
  JexPortalCameraCommand none = {};
  EXPECT_FALSE(SendFeccNudgeCommand(&far_, &none, &me, &cam, false));
  none.type = 6;
  none.pan = 1;
  EXPECT_FALSE(SendFeccNudgeCommand(&far_, &none, &me, &cam, false));
  EXPECT_TRUE(sent_.empty());
  JexStringDestruct(&cam);
  JexStringDestruct(&me);
}

}  // namespace
