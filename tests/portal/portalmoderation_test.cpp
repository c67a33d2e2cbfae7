// Moderation of a portal room through JSON app messages: the requests each
// message becomes (a table), their answers as "moderationResult" messages,
// the sender check on relayed moderation messages (a table of senders), the
// portal's own mutes, lecture mode and dismissed hands, the moderator
// standing and the raised-hand poll; and the room property changes sent
// one at a time in their fixed order.
#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "jex/portal/jexportalresult.h"
#include "portal/portalmembershipfakes.h"
#include "portal/portaltestutil.h"
#include "jex/portal/jexportalsessionroomrequests.h"

#include <mutex>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Adds both ends of a moderation round trip to the shared fixture: Moderate feeds a request body
// in, and LastBody reads what the room was told last. What lies between is visible in posted_,
// which holds the requests still waiting, and Answer(code) plays the portal's reply to the waiting
// one.
class PortalModerationTest : public PortalMembershipFixture {
 protected:
  // Sends body as a moderation message from "app".
  bool Moderate(const char* body) {
    // A body that does not parse returns false before any request is made, the same value as a
    // refusal. A typing error in a table's JSON therefore looks like a refused message, so check
    // the text first when a row unexpectedly returns false.
    JexJson json;
    if (JexJsonConstruct(&json, body, allocator_.Get()) == nullptr) return false;
    // The result is kept in ok so that json is destructed on both outcomes. The sender "app" comes
    // back later, as the request's displayName and as the sender of the answer message.
    const bool ok = parseAndSendModerationAppMessage_(m_, "app", &json);
    JexJsonDestruct(&json);
    return ok;
  }
  // A member of the last app message's body ("" when absent).
  std::string LastBody(const char* name, std::string* category = nullptr) {
    if (room_.log.app.empty()) return "<none>";
    JexJson json;
    if (JexJsonConstruct(&json, room_.log.app.back().text.c_str(), allocator_.Get()) == nullptr)
      return "<bad json>";
    // Both texts are copied into std::string before json is destructed, so nothing handed back
    // refers to the parsed document.
    std::string out;
    JexJson* c = JexJsonObjectGet(&json, "category");
    if (category != nullptr) *category = c != nullptr ? JexJsonGetString(c)->text : "";
    JexJson* body = JexJsonObjectGet(&json, "body");
    JexJson* member = body != nullptr ? JexJsonObjectGet(body, name) : nullptr;
    if (member != nullptr && JexJsonIsString(member)) out = JexJsonGetString(member)->text;
    JexJsonDestruct(&json);
    return out;
  }
};

TEST_F(PortalModerationTest, MessagesBecomeTheirPortalRequests) {
  // Messages name the room's "User_7" while requests must carry the portal's "P7". The participant
  // column checks this translation, and the "User_99" row shows that a name with no entry is
  // refused.
  AddParticipant("User_7", "scip:u7@zr", "P7");
  // Without a participant, the same entity and action address the whole room. Microphone mute with
  // canUnmute becomes kind 33, plain mute becomes 32 with muteState 1, and unmute is again 32 with
  // muteState 0, so the kind alone does not tell the last two apart. For a single participant
  // canUnmute does not change the kind: it stays 30 and only remoteCanOverride goes from 0 to 1.
  const struct {
    const char* body;
    bool accepted;
    JexPortalSessionCommandType kind;  // 0: nothing posted
    const char* participant;
    int32_t muteState;    // -1: not read
    int32_t canOverride;  // -1: not read
  } cases[] = {
      {R"({"entity":"microphone","action":"mute","participant":"User_7"})", true, 30, "P7", -1, 0},
      {R"({"entity":"microphone","action":"mute","participant":"User_7","properties":"canUnmute"})",
       true, 30, "P7", -1, 1},
      {R"({"entity":"microphone","action":"unmute","participant":"User_7"})", true, 31, "P7", -1, -1},
      {R"({"entity":"camera","action":"mute","participant":"User_7"})", true, 34, "P7", -1, 0},
      {R"({"entity":"camera","action":"unmute","participant":"User_7"})", true, 35, "P7", -1, -1},
      {R"({"entity":"microphone","action":"mute","properties":"canUnmute"})", true, 33, "", -1, -1},
      {R"({"entity":"microphone","action":"mute"})", true, 32, "", 1, -1},
      {R"({"entity":"microphone","action":"unmute"})", true, 32, "", 0, -1},
      {R"({"entity":"camera","action":"mute","properties":"canUnmute"})", true, 37, "", -1, -1},
      {R"({"entity":"camera","action":"mute"})", true, 36, "", 1, -1},
      {R"({"entity":"LectureMode","action":"StartLecture"})", true, 12, "", -1, -1},
      {R"({"entity":"LectureMode","action":"StopLecture"})", true, 13, "", -1, -1},
      {R"({"entity":"LectureMode","action":"SetPresenter","participant":"User_7"})", true, 14, "P7",
       -1, -1},
      {R"({"entity":"LectureMode","action":"DismissAllRaisedHands","participant":"User_7"})", true,
       19, "P7", -1, -1},
      // Refused: nothing is asked.
      {R"({"entity":"microphone","action":"mute","participant":"User_99"})", false, 0, "", -1, -1},
      {R"({"entity":"microphone","action":"shout"})", false, 0, "", -1, -1},
      {R"({"entity":"LectureMode","action":"SetPresenter"})", false, 0, "", -1, -1},
      {R"({"entity":"LectureMode","action":"StartLecture","participant":"User_7"})", false, 0, "",
       -1, -1},
      {R"({"action":"mute"})", false, 0, "", -1, -1},
      {R"({"entity":"microphone"})", false, 0, "", -1, -1},
      {R"({"entity":42,"action":"mute"})", false, 0, "", -1, -1},
      // An entity without a portal request: nothing to do, accepted.
      {R"({"entity":"whiteboard","action":"wipe"})", true, 0, "", -1, -1},
  };
  // The PIN is set on the membership and appears in none of the messages, yet each posted request
  // must carry it.
  JexStringAssignCStr(&m_->moderatorPin, "2468");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Moderate(c.body), c.accepted);
    // Kind 0 covers both refused messages and accepted ones that ask for nothing, so only the
    // accepted column separates them: the whiteboard row returns true with posted_ still empty.
    if (c.kind == 0) {
      EXPECT_TRUE(posted_.empty());
      continue;
    }
    // This has to be an ASSERT, because the lines after it read posted_[0].
    ASSERT_EQ(posted_.size(), 1u);
    const JexPortalSessionCommand* p = posted_[0].command;
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(Str(p->request.conferenceId), "room-9");
    EXPECT_EQ(Str(p->request.participantId), c.participant);
    EXPECT_EQ(Str(p->request.moderatorPin), "2468");
    EXPECT_EQ(Str(p->request.displayName), "app");
    if (c.muteState >= 0) {
      EXPECT_EQ(p->request.muteState, c.muteState != 0);
    }
    if (c.canOverride >= 0) {
      EXPECT_EQ(p->arguments.mute.remoteCanOverride, c.canOverride);
    }
    // This test never calls Answer, so it destroys the waiting command itself and empties posted_.
    // Otherwise the next row would find two entries and fail its size check.
    JexPortalSessionCommandDestroy_(p->kind ? posted_[0].command : nullptr);
    posted_.clear();
  }
}

TEST_F(PortalModerationTest, UnknownParticipantIsRefusedWithAReasonUnlessThePresenterMatches) {
  // The room name User_5 and the portal id P5 both differ from "presenter-5"; only the user part
  // of the address equals it. The second half of the test therefore passes only if the presenter
  // is matched through the address.
  AddParticipant("User_5", "scip:presenter-5@zr", "P5");
  JexTestLogCapture log("all@all");
  EXPECT_FALSE(Moderate(R"({"entity":"microphone","action":"mute","participant":"Ghost"})"));
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "unknown participant Ghost"), 1) << log.Dump();
  // With a presenter known, a name outside the map is addressed to the
  // presenter's record.
  JexStringAssignCStr(&m_->roomProperties.designatedPresenter, "presenter-5");
  // The presenter is made known in two steps, the text and its bit in changeMask. Set both when
  // changing this setup.
  JexBitSetInsert(&m_->roomProperties.changeMask, JEX_ROOMPROPERTIES_DESIGNATEDPRESENTER);
  EXPECT_TRUE(Moderate(R"({"entity":"microphone","action":"mute","participant":"Ghost"})"));
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(Str(posted_[0].command->request.participantId), "P5");
}

TEST_F(PortalModerationTest, AnswersBecomeModerationResults) {
  AddParticipant("User_7", "scip:u7@zr", "P7");
  // Each row pairs a request with the portal code that answers it: 1020 is told to the room as
  // "invalidInput", 1044 as "miscServerError" and 1021 as "unauthorized". The participant is the
  // room's name again, User_7 and not P7, and is empty for requests that concern the whole room.
  const struct {
    const char* body;
    uint32_t result;
    const char* status;
    const char* participant;
  } cases[] = {
      {R"({"entity":"microphone","action":"mute","participant":"User_7"})", 200, "ok", "User_7"},
      {R"({"entity":"microphone","action":"mute"})", 200, "ok", ""},
      {R"({"entity":"camera","action":"unmute","participant":"User_7"})", 1020, "invalidInput",
       "User_7"},
      {R"({"entity":"LectureMode","action":"StartLecture"})", 1044, "miscServerError", ""},
      {R"({"entity":"LectureMode","action":"StopLecture"})", 1021, "unauthorized", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The 1021 answer clears this flag, so it is set again before each row; otherwise a row after
    // a refusal would start without the standing. Clearing the log lets the size check below count
    // this row's answer alone.
    m_->selfIsModerator = true;
    room_.log.app.clear();
    ASSERT_TRUE(Moderate(c.body));
    // Moderate only leaves the request in posted_. Answer completes it with the row's code, and
    // that completion is what writes the moderationResult message.
    Answer(c.result);
    ASSERT_EQ(room_.log.app.size(), 1u);
    EXPECT_EQ(room_.log.app[0].sender, "app");
    std::string category;
    EXPECT_EQ(LastBody("status", &category), c.status);
    EXPECT_EQ(category, "moderationResult");
    EXPECT_EQ(LastBody("participant"), c.participant);
    EXPECT_FALSE(LastBody("action").empty());
    // Of the codes in the table only 1021 takes the moderator standing away; 1020 and 1044 report
    // a failure but leave it true.
    EXPECT_EQ(m_->selfIsModerator, strcmp(c.status, "unauthorized") != 0);
  }
  // The disconnect answers never say "invalidInput".
  EXPECT_STREQ(JexPortalMembershipModerationStatus(1020, true), "miscServerError");
  EXPECT_STREQ(JexPortalMembershipModerationStatus(1009, true), "unauthorized");
  // An answer for a room that is gone does nothing.
  ASSERT_TRUE(Moderate(R"({"entity":"microphone","action":"mute"})"));
  // The request was posted while the room was still room-9. Changing the id between the post and
  // the answer makes the answer stale, so even a 200 must not produce a message.
  JexStringAssignCStr(&m_->roomEntity.entityId, "another");
  room_.log.app.clear();
  Answer(200);
  EXPECT_TRUE(room_.log.app.empty());
}

TEST_F(PortalModerationTest, ModerationReachesTheRoomOnlyFromTheServerOrTheRouter) {
  AddParticipant("User_7", "scip:u7@zr", "P7");
  // routerUri already holds a constructed value, so it is destructed before a new one is
  // constructed in the same place.
  JexUriDestruct(&m_->routerUri);
  ASSERT_NE(JexUriConstructStr(&m_->routerUri, "scip:router@zr.example", allocator_.Get()),
            nullptr);
  // The same secret sits in the moderation text and in the chat text, so one search of the log per
  // row covers messages that are relayed as well as those that are held back.
  const std::string secret = "pin-97531";
  const std::string moderation =
      R"({"category":"moderation","body":{"entity":"microphone","action":"mute","pin":")" +
      secret + R"("}})";
  const std::string chat = R"({"category":"chat","body":{"text":")" + secret + R"("}})";
  // A null and an empty sender both count as the server. A participant is recognised by address as
  // well as by room name, and an address that fits nobody is unknown. For moderation only the
  // server and the router get through; the chat row shows that the sender's kind alone does not
  // block a message.
  const struct {
    const char* sender;
    const std::string* text;
    bool reaches;
    JexPortalMembershipSender kind;
  } cases[] = {
      {nullptr, &moderation, true, JEX_PORTALMEMBERSHIPSENDER_SERVER},
      {"", &moderation, true, JEX_PORTALMEMBERSHIPSENDER_SERVER},
      {"scip:router@zr.example", &moderation, true, JEX_PORTALMEMBERSHIPSENDER_ROUTER},
      {"scip:u7@zr", &moderation, false, JEX_PORTALMEMBERSHIPSENDER_PARTICIPANT},
      {"User_7", &moderation, false, JEX_PORTALMEMBERSHIPSENDER_PARTICIPANT},
      {"scip:mallory@elsewhere", &moderation, false, JEX_PORTALMEMBERSHIPSENDER_UNKNOWN},
      // Other categories pass whoever sends them.
      {"scip:u7@zr", &chat, true, JEX_PORTALMEMBERSHIPSENDER_PARTICIPANT},
  };
  for (const auto& c : cases) {
    // A null pointer cannot be streamed as text, so the null sender gets a name of its own in the
    // trace.
    SCOPED_TRACE(c.sender != nullptr ? c.sender : "<null>");
    EXPECT_EQ(JexPortalMembershipClassifySender_(m_, c.sender), c.kind);
    room_.log.app.clear();
    // The capture is created inside the loop, so the warning counted below belongs to this row's
    // relay call and not to an earlier one.
    JexTestLogCapture log("all@all");
    JexPortalMembershipRelayAppMessage_(m_, c.sender, c.text->c_str(), c.text->size());
    EXPECT_EQ(room_.log.app.size(), c.reaches ? 1u : 0u);
    if (!c.reaches) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "only the conference server or the router"), 1)
          << log.Dump();
    }
    // The log never carries the body.
    EXPECT_EQ(log.Dump().find(secret), std::string::npos) << log.Dump();
  }
  // Text that is no JSON object is relayed as it is.
  room_.log.app.clear();
  // The length is passed separately from the text; "{not json" has 9 characters. The sender is a
  // participant whose moderation messages were refused above, so this shows that text without a
  // readable category is not treated as moderation.
  JexPortalMembershipRelayAppMessage_(m_, "scip:u7@zr", "{not json", 9);
  EXPECT_EQ(room_.log.app.size(), 1u);
}

TEST_F(PortalModerationTest, MediaControlFromThePortal) {
  // The rows build on each other, because the local user's profiles are not reset between them.
  // The camera row expects audio profile 0 since the row before it unmuted the microphone, and the
  // rows after it expect video profile 1 since the camera stays muted. Moving a row means working
  // out the two profile columns again.
  const struct {
    int32_t command, mediaType;
    const char* entity;  // null: nothing reported
    const char* action;
    const char* properties;
    int32_t audioProfile, videoProfile;  // the local user's entry afterwards; 2: not set
    // A report to the room and a property change are separate effects: command 3 reports a mute
    // but counts 0 changes, while media type 3 counts one change and reports nothing.
    int propertiesChanged;
  } cases[] = {
      {1, 1, "microphone", "mute", "", 1, 2, 1},
      {2, 1, "microphone", "unmute", "", 0, 2, 1},
      {1, 2, "camera", "mute", "", 0, 1, 1},
      {3, 1, "microphone", "mute", "canUnmute", 0, 1, 0},  // Silence leaves the profile
      {4, 1, nullptr, nullptr, nullptr, 0, 1, 0},          // Pause: nothing
      {1, 3, nullptr, nullptr, nullptr, 0, 1, 1},          // an unsupported media type
  };
  // ConstructSelfId writes into an existing string, so self is constructed first and destructed
  // after the loop.
  JexString self;
  JexStringConstructDefault(&self, allocator_.Get());
  ASSERT_TRUE(JexPortalMembershipConstructSelfId(m_, &self));
  EXPECT_EQ(Str(self), "User_42");
  for (const auto& c : cases) {
    // Packs both inputs into one number for the trace: command 3 on media type 1 shows as 31.
    SCOPED_TRACE(c.command * 10 + c.mediaType);
    // The whole log is replaced, not just its messages, so that propertiesChanged also starts
    // again from 0 for this row.
    room_.log = PmxRoomLog();
    JexPortalMembershipMediaControlFromPortal_(&session_, c.command, c.mediaType, service_);
    if (c.entity == nullptr) {
      EXPECT_TRUE(room_.log.app.empty());
    } else {
      ASSERT_EQ(room_.log.app.size(), 1u);
      EXPECT_EQ(room_.log.app[0].sender, "placeholder");
      std::string category;
      EXPECT_EQ(LastBody("entity", &category), c.entity);
      EXPECT_EQ(category, "moderation");
      EXPECT_EQ(LastBody("action"), c.action);
      EXPECT_EQ(LastBody("properties"), c.properties);
    }
    EXPECT_EQ(room_.log.propertiesChanged, c.propertiesChanged);
    std::vector<JexString> blocked;
    JexVector<JexString> audio, video;
    JexVectorStringConstructDefault(&audio, allocator_.Get());
    JexVectorStringConstructDefault(&video, allocator_.Get());
    // The lookup goes from profile to users: source 0 is asked for the audio profile and source 2
    // for the video profile. No other participant was added in this test, so a single hit is the
    // local user's entry. Profile 2 in the table means no entry exists yet, and the size check is
    // then skipped.
    JexRoomParticipantProfilesGetUsersWithSource(&m_->roomProperties.participantProfiles, 0,
                                                 c.audioProfile, &audio);
    JexRoomParticipantProfilesGetUsersWithSource(&m_->roomProperties.participantProfiles, 2,
                                                 c.videoProfile, &video);
    if (c.audioProfile != 2) {
      EXPECT_EQ(audio.end - audio.begin, 1);
    }
    if (c.videoProfile != 2) {
      EXPECT_EQ(video.end - video.begin, 1);
    }
    JexVectorStringDestruct(&audio);
    JexVectorStringDestruct(&video);
  }
  JexStringDestruct(&self);
  // While a ring is pending the control waits in the session.
  room_.log = PmxRoomLog();
  // The flag is raised only around the call. The control must end up in pendingMediaControls with
  // its command and media type unchanged, and clearing the flag by plain assignment does not
  // replay it, so the room's log is still empty afterwards.
  session_->ringing = true;
  JexPortalMembershipMediaControlFromPortal_(&session_, 1, 2, service_);
  session_->ringing = false;
  EXPECT_TRUE(room_.log.app.empty());
  ASSERT_EQ(session_->pendingMediaControls.end - session_->pendingMediaControls.begin, 1);
  EXPECT_EQ(session_->pendingMediaControls.begin[0].command, 1);
  EXPECT_EQ(session_->pendingMediaControls.begin[0].mediaType, 2);
}

TEST_F(PortalModerationTest, LectureModeAndDismissedHands) {
  // The values after the session are lecture mode on, presenter User_5 and audio muted. Starting
  // from lecture mode off, this one call sets the presenter, switches the waiting room on and
  // reports a microphone mute, each counted once in a fresh log.
  JexPortalMembershipLectureModeStatusFromPortal_(&session_, true, "User_5", 1, service_);
  EXPECT_EQ(room_.log.presenterChanged, 1);
  EXPECT_EQ(room_.log.propertiesChanged, 1);
  ASSERT_EQ(room_.log.app.size(), 1u);
  EXPECT_EQ(LastBody("action"), "mute");
  EXPECT_EQ(LastBody("properties"), "");
  EXPECT_TRUE(m_->lectureModeOn);
  EXPECT_TRUE(m_->roomProperties.isWaitingRoomEnabled);
  EXPECT_EQ(Str(m_->roomProperties.designatedPresenter), "User_5");
  // The same presenter again: no PresenterChanged.
  JexPortalMembershipLectureModeStatusFromPortal_(&session_, true, "User_5", 1, service_);
  EXPECT_EQ(room_.log.presenterChanged, 1);
  // Off, audio not muted: unmuted.
  JexPortalMembershipLectureModeStatusFromPortal_(&session_, false, "", 0, service_);
  // Going from User_5 to an empty presenter counts as a change too, which raises the count from 1
  // to 2. The waiting room is switched off together with lecture mode, just as it was switched on
  // with it.
  EXPECT_EQ(room_.log.presenterChanged, 2);
  EXPECT_EQ(LastBody("action"), "unmute");
  EXPECT_FALSE(m_->lectureModeOn);
  EXPECT_FALSE(m_->roomProperties.isWaitingRoomEnabled);
  // Off again while not on locally: no report.
  const size_t reports = room_.log.app.size();
  // The arguments are the same as in the call before, which reported "unmute". What differs is
  // lectureModeOn, now already false, so the number of messages must stay the same.
  JexPortalMembershipLectureModeStatusFromPortal_(&session_, false, "", 0, service_);
  EXPECT_EQ(room_.log.app.size(), reports);

  // The call names no participant. The room hears of it as a message of entity LectureMode in
  // category "moderation", the same category as the mutes that come from the portal.
  JexPortalMembershipHandDismissedFromPortal(&session_, service_);
  std::string category;
  EXPECT_EQ(LastBody("action", &category), "dismissRaisedHand");
  EXPECT_EQ(LastBody("entity"), "LectureMode");
  EXPECT_EQ(category, "moderation");
  EXPECT_EQ(room_.log.app.back().sender, "placeholder");
}

TEST_F(PortalModerationTest, ModeratorStandingAndTheRaisedHandPoll) {
  // Gaining the standing does more than set the flag: it marks the PIN as given, starts the
  // raised-hand timer, raises the local user's clearance in the room properties and reports one
  // property change.
  setSelfAsModerator(m_, true);
  EXPECT_TRUE(m_->selfIsModerator);
  EXPECT_TRUE(m_->moderatorPinGiven);
  EXPECT_TRUE(JexTimerIsPending(&m_->handRaiseTimer));
  // Clearances are looked up by participant id, so the local user's own id is built here and kept
  // until the last clearance check.
  JexString self;
  JexStringConstructDefault(&self, allocator_.Get());
  JexPortalMembershipConstructSelfId(m_, &self);
  EXPECT_EQ(JexRoomPropertiesGetClearance(&m_->roomProperties, &self), JEX_ROOMCLEARANCE_MODERATOR);
  EXPECT_EQ(room_.log.propertiesChanged, 1);

  // The poll asks only in MEDIA_STARTED, and restarts itself in every state.
  LectureModeHandRaisedParticipantsTimeOut_(&m_->handRaiseTimer, m_);
  // The timer's handler is called by hand, so the test need not wait. Nothing is posted in this
  // state, but the timer must be pending again; if the handler returned without restarting it,
  // polling would never begin once media starts.
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(JexTimerIsPending(&m_->handRaiseTimer));
  m_->state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
  JexStringAssignCStr(&m_->moderatorPin, "2468");
  LectureModeHandRaisedParticipantsTimeOut_(&m_->handRaiseTimer, m_);
  ASSERT_EQ(posted_.size(), 1u);
  JexPortalSessionCommand* page = posted_[0].command;
  EXPECT_EQ(page->kind, JEX_PORTALSESSION_COMMANDTYPE_GetLectureModeParticipants);
  EXPECT_EQ(Str(page->request.moderatorPin), "2468");
  EXPECT_EQ(page->request.start, 0);
  // Only raised hands are reported, under room names. Entity id "7" becomes "User_7"; entity id
  // "0" has no user number, so the participant id is used and G3 becomes "Guest_G3". P8 has its
  // hand down and is left out.
  const struct {
    const char* entityId;
    const char* participantId;
    bool raised;
  } entries[] = {{"7", "P7", true}, {"0", "G3", true}, {"8", "P8", false}};
  for (const auto& e : entries) {
    // The entity is destructed right after it is appended, so the page's list must hold its own
    // copy by the time the answer is handled.
    JexPortalEntity entity;
    JexPortalEntityConstruct(&entity, e.entityId, 0, "", "", allocator_.Get());
    JexStringAssignCStr(&entity.participantId, e.participantId);
    entity.handRaised = e.raised;
    JexPortalEntityVectorAppend(&page->arguments.search.entities, &entity);
    JexPortalEntityDestruct(&entity);
  }
  // The completion reads the same command that was posted, so the entities had to be filled in
  // before this call. page is not used after it.
  Answer(200);
  ASSERT_EQ(room_.log.raisedHands.size(), 1u);
  EXPECT_EQ(room_.log.raisedHands[0], (std::vector<std::string>{"User_7", "Guest_G3"}));

  // Losing the standing stops the poll and the clearance.
  setSelfAsModerator(m_, false);
  EXPECT_FALSE(JexTimerIsPending(&m_->handRaiseTimer));
  EXPECT_EQ(JexRoomPropertiesGetClearance(&m_->roomProperties, &self), JEX_ROOMCLEARANCE_NONMEMBER);
  // An owner keeps the higher clearance (nothing reported).
  m_->ownClearance = JEX_PORTALCLEARANCE_Owner;
  // The count is taken before the call, so that the check below sees only what this call adds. The
  // owner's selfIsModerator still turns true; only the clearance change and its report are left
  // out.
  const int changes = room_.log.propertiesChanged;
  setSelfAsModerator(m_, true);
  EXPECT_EQ(room_.log.propertiesChanged, changes);
  EXPECT_TRUE(m_->selfIsModerator);
  JexStringDestruct(&self);
}

TEST_F(PortalModerationTest, TheModeratorPinCheckAndFavouriteAnswers) {
  // The completion is a lambda without captures and gets a null context, so it can reach only
  // static storage. A static vector outlives the test body, hence the clear before use in case the
  // test is repeated in one process.
  static std::vector<int32_t> relayed;
  relayed.clear();
  // The first row gives the standing, so the 1021 row has one to lose and must also stop the
  // timer. The portal codes reach the completion translated: 200 as 0, 1021 as 3 and 1044 as 8.
  const struct {
    uint32_t result;
    bool moderator;
    int32_t mapped;
  } cases[] = {{200, true, 0}, {1021, false, 3}, {1044, false, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    m_->setClearancesCompletion = {[](void*, int32_t code) {
                                     relayed.push_back(code);
                                     return true;
                                   },
                                   nullptr};
    // This is the participant request the raised-hand poll also uses, but asked for the clearance:
    // its result code decides whether the PIN gives moderator standing, and the completion set
    // above receives the mapped code.
    ASSERT_TRUE(JexPortalMembershipAskLectureModeParticipants_(
        m_, JEX_PORTALMEMBERSHIP_PAGES_CLEARANCE, 0, true));
    Answer(c.result);
    EXPECT_EQ(m_->selfIsModerator, c.moderator);
    EXPECT_EQ(JexTimerIsPending(&m_->handRaiseTimer), c.moderator);
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed.back(), c.mapped);
  }
  EXPECT_EQ(relayed.size(), 3u);
  JexTimerStop(&m_->handRaiseTimer);
  // Favourites: added or removed, with the mapped result.
  for (int add : {1, 0}) {
    // The command is built by hand and passed straight to the result handler without being posted,
    // so the test owns it and destroys it. Adding with 200 is logged as {1, 0}, and removing with
    // 1018 as {0, 5}.
    JexPortalSessionCommand* c =
        JexPortalSessionCommandCreate_(JEX_PORTALSESSION_COMMANDTYPE_AddOrRemoveContact,
                                       allocator_.Get());
    JexStringAssignCStr(&c->request.entityId, "room-9");
    c->arguments.contact.add = add;
    JexPortalMembershipFavoriteResult_(session_, c, add ? 200 : 1018, nullptr);
    JexPortalSessionCommandDestroy_(c);
  }
  EXPECT_EQ(room_.log.favorites,
            (std::vector<std::pair<int, int>>{{1, 0}, {0, 5}}));
}

// The portal's events race the room's release of the membership: each
// event finds the membership through the service (a reference taken only
// from a live count), so the release either waits for the event's
// reference or the event finds nothing.
TEST_F(PortalModerationTest, PortalEventsRaceTheLastRelease) {
  // Only the two lookups are exchanged for the service's own, so that the events really go through
  // its membership table; the other entries of portal_ stay as the fixture set them.
  portal_.find = servicePortal_.find;
  portal_.current = servicePortal_.current;
  JexPortalMembershipSetPortal_(&portal_);
  // The events find the membership by way of the service's current room, so it must be added and
  // room-9 made current before the thread starts.
  ASSERT_TRUE(JexPortalServiceAddMembership_(service_, m_));
  ASSERT_TRUE(JexPortalServiceSetCurrentRoomId(service_, "room-9"));
  // go holds the thread back until the main thread is ready, and rounds tells the main thread how
  // far the events have come. Waiting for 20 rounds puts the release after events that did find a
  // live membership.
  std::atomic<bool> go{false};
  std::atomic<int> rounds{0};
  std::thread events([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 300; ++i) {
      // The inputs vary with i, so the events keep changing state: the command runs through 1, 2
      // and 3, and lecture mode is on with audio not muted for even i and off with audio muted for
      // odd i.
      JexPortalMembershipMediaControlFromPortal_(&session_, 1 + (i % 3), 1, service_);
      JexPortalMembershipLectureModeStatusFromPortal_(&session_, i % 2 == 0, "User_5", i % 2, service_);
      JexPortalMembershipHandDismissedFromPortal(&session_, service_);
      rounds.fetch_add(1);
    }
  });
  go.store(true);
  while (rounds.load() < 20) std::this_thread::yield();
  // m_ is emptied first, so that the release below is the only one made for the test's own
  // reference.
  JexPortalMembership* m = m_;
  m_ = nullptr;
  // The listener is cleared under the membership's lock because an event may be using it at this
  // moment. It has to happen before the release: an event that still holds a reference could
  // otherwise call into a room that has let go.
  JexCriticalSectionEnter(&m->lock);
  m->listener = nullptr;  // the room lets go of it
  JexCriticalSectionLeave(&m->lock);
  JexPortalMembershipRelease(m);
  // An event may hold the last reference after the release above, so the lookup is valid only once
  // the thread has ended. The join also keeps go and rounds alive for as long as the thread uses
  // them.
  events.join();
  EXPECT_EQ(JexPortalServiceGetMembership(service_, "room-9"), nullptr);
}

// Through the real session to the portal stand-in: the session's command
// worker sends the SOAP request, reads the answer and runs the completion.
TEST_F(PortalModerationTest, RequestsAndAnswersCrossTheRealSessionToThePortalStandIn) {
  JexPortalMembershipSetPortal_(nullptr);  // the portal's own seam
  ASSERT_TRUE(JexPortalServiceAddMembership_(service_, m_));
  JexPortalSessionImpl* s = session_;
  // The watch is stopped before hasValidInterfaces is set by hand, so that it cannot change the
  // value during the test.
  JexPortalSessionStopInterfaceWatch_(s);
  s->hasValidInterfaces = true;
  s->securePort = s->portalPort = (uint32_t)securePort_;
  s->plainPort = (uint32_t)port_;
  ASSERT_TRUE(JexPortalHttpClientSetCertificateAuthority(&s->httpClient, ca_.c_str()));
  ASSERT_TRUE(JexPortalHttpClientSetSecure(&s->httpClient, true));
  JexStringAssignCStr(&s->userName, "ann");
  JexStringAssignCStr(&s->password, "pw");
  // Ports, certificate authority and credentials are filled in before the session becomes active,
  // and the state is written under sessionLock because the command worker runs on another thread.
  JexCriticalSectionEnter(&s->sessionLock);
  s->state = JEX_PORTALSESSION_STATE_Active;
  JexCriticalSectionLeave(&s->sessionLock);
  AddParticipant("User_7", "scip:u7@zr", "P7");
  JexStringAssignCStr(&m_->moderatorPin, "2468");
  // Answers arrive on the worker's thread, so the test polls: up to 500 tries 10 ms apart, about 5
  // seconds. The condition is evaluated once more at the end, and that value is returned.
  auto waitFor = [&](auto done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };

  // The qualified name is needed because the unqualified Answer in this fixture takes only a
  // result code. The reply is prepared before the message goes out, since the worker may send the
  // request at once.
  PortalStandInTest::Answer("muteAudio", 200, portaltest::Envelope(portaltest::User("MuteAudioResponse", "<OK>OK</OK>")));
  ASSERT_TRUE(Moderate(R"({"entity":"microphone","action":"mute","participant":"User_7"})"));
  JexTestPortalSeen seen = NextRequest();
  EXPECT_EQ(seen.Header("SOAPAction"), "muteAudio");
  EXPECT_EQ(seen.action, "ok") << seen.body;
  EXPECT_NE(seen.body.find(">P7<"), std::string::npos) << seen.body;
  EXPECT_NE(seen.body.find(">room-9<"), std::string::npos) << seen.body;
  EXPECT_NE(seen.body.find(">2468<"), std::string::npos) << seen.body;
  // The worker writes the room's log, so the condition reads it through Locked. Only once the
  // message is there can LastBody look at it.
  ASSERT_TRUE(waitFor([&] { return room_.Locked([](PmxRoomLog& l) { return !l.app.empty(); }); }));
  EXPECT_EQ(LastBody("status"), "ok");
  EXPECT_EQ(LastBody("participant"), "User_7");

  // The raised-hand poll: a page of lecture-mode participants.
  m_->state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
  // The page holds one raised hand, entity 7, and one that is down, G2, so only User_7 may be
  // reported.
  const std::string participant =
      "<LectureModeParticipant><entityID>7</entityID><participantID>P7</participantID>"
      "<EntityType>Member</EntityType><displayName>Ann</displayName><extension>7</extension>"
      "<handRaised>true</handRaised></LectureModeParticipant>"
      "<LectureModeParticipant><entityID>0</entityID><participantID>G2</participantID>"
      "<EntityType>Member</EntityType><displayName>Guest</displayName><extension></extension>"
      "<handRaised>false</handRaised></LectureModeParticipant>";
  PortalStandInTest::Answer("getLectureModeParticipants", 200,
         portaltest::Envelope(portaltest::User("GetLectureModeParticipantsResponse",
                                               "<total>2</total>" + participant)));
  JexTestLogCapture log("warning@all");
  // The handler posts because the state was set to MEDIA_STARTED above. It also restarts the
  // timer, which is why the timer is stopped after the check.
  LectureModeHandRaisedParticipantsTimeOut_(&m_->handRaiseTimer, m_);
  seen = NextRequest();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, ""), 0) << log.Dump();
  EXPECT_EQ(seen.Header("SOAPAction"), "getLectureModeParticipants");
  EXPECT_EQ(seen.action, "ok") << seen.body;
  // Cuts the request element out of the envelope for the schema check. The search for "<" starts
  // one character after the start of "<Body>", so it skips that tag and finds the next. In
  // "<Body><a/></Body>" it finds position 6, the closing tag is at 10, and the 4 characters "<a/>"
  // are checked.
  EXPECT_TRUE(portaltest::Lint(seen.body.substr(seen.body.find("<", seen.body.find("<Body>") + 1),
                                                seen.body.find("</Body>") -
                                                    seen.body.find("<", seen.body.find("<Body>") + 1)),
                               "jexportaluserprotocol.xsd"))
      << seen.body;
  ASSERT_TRUE(waitFor([&] { return room_.Locked([](PmxRoomLog& l) { return !l.raisedHands.empty(); }); }));
  EXPECT_EQ(room_.log.raisedHands[0], std::vector<std::string>{"User_7"});
  // A restarted poll could otherwise send another request, and NextRequest below might then return
  // that one in place of getInviteContent.
  JexTimerStop(&m_->handRaiseTimer);

  // The session's own posting operations: the invitation texts.
  struct Texts {
    // Held by the completion on the worker's thread and by the test whenever either touches seen.
    std::mutex lock;
    std::vector<std::string> seen;
  };
  static Texts texts;
  {
    // The inner block releases the lock before the request is posted; the completion needs the
    // same lock to store its result.
    std::lock_guard<std::mutex> hold(texts.lock);
    texts.seen.clear();
  }
  PortalStandInTest::Answer(
      "getInviteContent", 200,
      portaltest::Envelope(portaltest::User(
          "GetInviteContentResponse",
          "<content>Join us</content><subject>Meeting</subject><htmlContent>&lt;p&gt;</htmlContent>")));
  // The 200 returned here says only that the request was accepted. The portal's own result comes
  // later as the completion's result argument, which becomes the "200" at the start of the stored
  // text.
  EXPECT_EQ(JexPortalSessionGetInviteContent(
                &session_, "room-9", 1,
                [](JexPortalSessionImpl*, const JexPortalSessionCommand* c, uint32_t result, void*) {
                  std::lock_guard<std::mutex> hold(texts.lock);
                  texts.seen.push_back(std::to_string(result) + " " +
                                       Str(c->arguments.tokens.results[0]) + "|" +
                                       Str(c->arguments.tokens.results[1]) + "|" +
                                       Str(c->arguments.tokens.results[2]));
                },
                nullptr),
            200u);
  seen = NextRequest();
  EXPECT_EQ(seen.Header("SOAPAction"), "getInviteContent");
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> hold(texts.lock);
    return !texts.seen.empty();
  }));
  // The expected text shows the order of the results, content, subject, then HTML, and that the
  // escaped &lt;p&gt; arrives as <p>.
  std::lock_guard<std::mutex> hold(texts.lock);
  EXPECT_EQ(texts.seen, std::vector<std::string>{"200 Join us|Meeting|<p>"});
}

TEST_F(PortalModerationTest, TheSessionRefusesRoomRequestsWhileSignedOut) {
  JexPortalEntity room;
  JexPortalEntityConstruct(&room, "room-9", 1, "", "", allocator_.Get());
  // The session is never made active in this test. Refusal has two forms: the bool operations
  // return false, and those that return a code give 1010, where an accepted request gives 200.
  EXPECT_FALSE(JexPortalSessionGetEntity(&session_, &room, 1, nullptr, nullptr));
  EXPECT_FALSE(JexPortalSessionGetLectureModeParticipants(&session_, &room, nullptr, 0, 0, "1",
                                                          nullptr, nullptr));
  EXPECT_FALSE(JexPortalSessionGetEntityByRoomKey(&session_, "K", nullptr, nullptr));
  EXPECT_EQ(JexPortalSessionGetInviteContent(&session_, "room-9", 1, nullptr, nullptr), 1010u);
  EXPECT_EQ(JexPortalSessionMuteAudioServerAllRequest(&session_, "room-9", 1, "", nullptr, nullptr),
            1010u);
  EXPECT_EQ(JexPortalSessionMuteVideoServerAllRequest(&session_, "room-9", 0, "", nullptr, nullptr),
            1010u);
  EXPECT_FALSE(JexPortalSessionGetEntity(&session_, nullptr, 1, nullptr, nullptr));
  JexPortalEntityDestruct(&room);
}

// ---- room property changes -------------------------------------------------

class PortalPropertyChangesTest : public PortalMembershipFixture {
 protected:
  // The completion is a plain function pointer with a null context, so the codes go to a static
  // vector that all tests of this fixture share. SetUp must therefore empty it each time.
  static void Done(int32_t code, const JexWeakPtr*) { Results().push_back(code); }
  static std::vector<int32_t>& Results() {
    static std::vector<int32_t> results;
    return results;
  }
  void SetUp() override {
    // The base SetUp runs first because it creates the membership that the completion is stored
    // in.
    PortalMembershipFixture::SetUp();
    Results().clear();
    m_->setPropertiesCompletion = {&Done, nullptr};
  }
  // The numbers are bit positions in pendingChanges, not places in the sending order. Bit 0 is the
  // room lock, for example, yet with all bits set StopRecording goes out before it.
  void Pending(std::initializer_list<int> bits) {
    for (int b : bits) JexBitSetInsert(&m_->pendingChanges, (JexSizeT)b);
  }
  static void Push(JexVector<JexString>* list, const char* id) {
    JexString s;
    JexStringConstructCStr(&s, id, JexMemoryGetAllocator());
    JexVectorStringPushBack(list, &s);
    JexStringDestruct(&s);
  }
  // The kind (and participant) of the request now waiting.
  std::string Waiting() {
    // Anything but a single waiting request gives a text such as "posted 2", which matches no
    // expected name. This is how the tests notice two requests under way at once, and it keeps
    // posted_[0] from being read when nothing is waiting.
    if (posted_.size() != 1) return "posted " + std::to_string(posted_.size());
    const JexPortalSessionCommand* c = posted_[0].command;
    std::string s = JexPortalSessionCommandTypeGetName(c->kind);
    if (c->request.participantId.length != 0) s += ":" + Str(c->request.participantId);
    // Muting and unmuting everybody share one kind, so the state is appended to tell them apart,
    // as in "MuteAudioServerAllRequest=1" and "=0". Requests for one participant read like
    // "MuteAudioRequest:P2".
    if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_MuteAudioServerAllRequest ||
        c->kind == JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest)
      s += c->request.muteState ? "=1" : "=0";
    return s;
  }
};

TEST_F(PortalPropertyChangesTest, ChangesGoOutOneAtATimeInTheirFixedOrder) {
  AddParticipant("User_1", "u1", "P1");
  AddParticipant("User_2", "u2", "P2");
  // All 16 changes are pending, and 17 requests are expected: the audio mute list has two names
  // and gives two requests, while "Nobody" in the video start list gives none.
  Pending({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // The list is worked off from its end: User_2 is pushed last, and P2 is muted before P1.
  Push(&m_->muteAudioList, "User_1");
  Push(&m_->muteAudioList, "User_2");
  Push(&m_->unmuteAudioList, "User_1");
  Push(&m_->stopVideoList, "User_2");
  Push(&m_->startVideoList, "User_1");
  Push(&m_->startVideoList, "Nobody");  // not in the room: skipped
  m_->conferenceNumber = 77;
  JexStringAssignCStr(&m_->roomPin, "1357");
  const char* expected[] = {
      "StopRecording",       "LockRoom",           "UnlockRoom",
      "CreateRoomPinRequest", "RemoveRoomPinRequest", "MuteAudioServerAllRequest=1",
      "MuteAudioServerAllRequest=0", "MuteVideoServerAllRequest=1",
      "MuteVideoServerAllRequest=0", "UnmuteAudioRequest:P1", "MuteAudioRequest:P2",
      "MuteAudioRequest:P1", "StartVideoRequest:P1", "StopVideoRequest:P2", "StartRecording",
      "PauseRecording",      "ResumeRecording",
  };
  // Called only once. From here each Answer completes one request and posts the next, until no
  // change is left.
  JexPortalMembershipApplyNextChange(m_);
  for (const char* e : expected) {
    ASSERT_EQ(Waiting(), e);
    const JexPortalSessionCommand* c = posted_[0].command;
    if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_StopRecording) {
      EXPECT_EQ(c->request.recorderId, 77);
    }
    if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest) {
      EXPECT_EQ(Str(c->request.pin), "1357");
    }
    if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_LockRoom) {
      EXPECT_EQ(Str(c->request.roomId), "room-9");
    }
    // The completion must stay silent while a request is still waiting; it reports once for the
    // whole chain, after the last answer.
    EXPECT_TRUE(Results().empty());
    Answer(200);
  }
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(Results(), std::vector<int32_t>{0});
  EXPECT_TRUE(JexBitSetIsEmpty(&m_->pendingChanges));
  // What the answers changed.
  EXPECT_FALSE(m_->roomProperties.isMembersOnly);  // locked, then unlocked
  // Where both halves of a pair were pending, the later request decides: the PIN was created and
  // then removed, and the recording paused and then resumed.
  EXPECT_FALSE(m_->roomProperties.isPasswordProtected);
  EXPECT_TRUE(m_->roomProperties.isLoggingEnabled);
  EXPECT_FALSE(m_->roomProperties.isLoggingPaused);
}

TEST_F(PortalPropertyChangesTest, TheFirstFailureEndsTheChainAndEarlierChangesStay) {
  // Each row fails the third of five changes with another code. 1013 is reported as 0, like a
  // success, but it ends the chain all the same, so a 0 does not prove that every change was sent.
  const struct {
    uint32_t result;
    int32_t mapped;
  } cases[] = {{1021, 3}, {1013, 0}, {1018, 5}, {1043, 4}, {1002, 7}, {1099, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    Results().clear();
    m_->setPropertiesCompletion = {&Done, nullptr};
    // The lock of the row before left this flag true. Without the reset, the check at the end of
    // the row would pass even if LockRoom had changed nothing.
    m_->roomProperties.isMembersOnly = false;
    m_->roomProperties.isLoggingEnabled = false;
    // Five changes: lock, PIN, mute all, start recording, pause recording.
    Pending({0, 2, 4, 12, 14});
    JexPortalMembershipApplyNextChange(m_);
    ASSERT_EQ(Waiting(), "LockRoom");
    Answer(200);
    ASSERT_EQ(Waiting(), "CreateRoomPinRequest");
    Answer(200);
    ASSERT_EQ(Waiting(), "MuteAudioServerAllRequest=1");
    Answer(c.result);
    EXPECT_TRUE(posted_.empty());  // the last two are dropped
    EXPECT_EQ(Results(), std::vector<int32_t>{c.mapped});
    EXPECT_TRUE(JexBitSetIsEmpty(&m_->pendingChanges));
    // The lock and the PIN were answered with 200 before the failure and are not rolled back.
    // Recording was still waiting its turn, so it was never started.
    EXPECT_TRUE(m_->roomProperties.isMembersOnly);
    EXPECT_TRUE(m_->roomProperties.isPasswordProtected);
    EXPECT_FALSE(m_->roomProperties.isLoggingEnabled);
  }
  // Nothing pending: answered at once with 0.
  Results().clear();
  m_->setPropertiesCompletion = {&Done, nullptr};
  JexPortalMembershipApplyNextChange(m_);
  EXPECT_EQ(Results(), std::vector<int32_t>{0});
  // A refused post ends it too.
  Results().clear();
  m_->setPropertiesCompletion = {&Done, nullptr};
  refusePosts_ = true;
  // With posting refused no answer can ever arrive, so the completion has to be called from
  // ApplyNextChange itself; otherwise the caller would wait forever. The code is 8, the same as
  // for result 1099 above.
  Pending({13});
  JexPortalMembershipApplyNextChange(m_);
  EXPECT_EQ(Results(), std::vector<int32_t>{8});
}

TEST_F(PortalPropertyChangesTest, VideoAnswersMarkTheParticipants) {
  JexPortalParticipant* one = AddParticipant("User_1", "u1", "P1");
  JexPortalParticipant* two = AddParticipant("User_2", "u2", "P2");
  // Bit 6 concerns the whole room, so its single answer marks both participants. Bit 11 below
  // works from a list of names, and its answer clears the mark of User_2 alone.
  Pending({6});
  JexPortalMembershipApplyNextChange(m_);
  Answer(200);
  EXPECT_TRUE(one->videoStoppedByModerator && two->videoStoppedByModerator);
  Pending({11});
  Push(&m_->startVideoList, "User_2");
  JexPortalMembershipApplyNextChange(m_);
  ASSERT_EQ(Waiting(), "StartVideoRequest:P2");
  Answer(200);
  EXPECT_TRUE(one->videoStoppedByModerator);
  EXPECT_FALSE(two->videoStoppedByModerator);
  // A recording answer 1021 also takes the moderator standing away.
  m_->selfIsModerator = true;
  // The flag was set to true just before, so that its loss is visible once the answer to this
  // recording request comes in.
  Pending({12});
  JexPortalMembershipApplyNextChange(m_);
  Answer(1021);
  EXPECT_FALSE(m_->selfIsModerator);
}

}  // namespace
