// Starting media in a room, end to end on a Prosody server the test
// starts: a component of ours hosts the room (it answers the start request
// and names the media router in a conference notice), another client
// service of ours plays the media router (it takes the Jingle session
// through the incoming-session callback and answers the conference join
// with a server member), and Alice's membership goes from IDLE through the
// media route, the Jingle offer and the join to CONNECTED, then back to
// IDLE by StopMedia or by leaving the room. A table then walks the ways
// starting media fails: the router refuses the session, refuses the join
// (with codes that map to reasons 18 and 19), stays silent on the offer or
// the join (the media watchdog, with a short period), or ends the
// conference (its end codes become the disable reasons).
//
// The room, the router and what a router must do: xmppcmcpmediaroom.h.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/logcapture.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "xmpp/xmppcmcpmediaroom.h"

namespace {

class XmppMediaCmcpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpPlugInInitialize()); }
  static void TearDownTestSuite() { JexCmcpPlugInUninitialize(); }
};

}  // namespace

TEST_F(XmppMediaCmcpTest, MediaConnectsThroughTheRouterAndEndsByStopOrLeave) {
  START_ROOM(room);
  ASSERT_TRUE(room.Route()) << room.host->Dump() << room.events.Dump();
  EXPECT_TRUE(room.events.WaitFor("route 0"));
  // Settings made before media connects are replayed to the member; the
  // renderer mode stays with the engine.
  EXPECT_TRUE(room.m->table->SetMaxAudioSources(room.m, 4));
  room.m->table->SetRoomOption(room.m, 1);
  EXPECT_TRUE(room.m->table->SetLocalRendererMode(room.m, 0));
  ASSERT_TRUE(room.StartMedia());
  EXPECT_TRUE(room.router->heard.WaitFor("session")) << room.router->heard.Dump();
  EXPECT_TRUE(room.router->heard.WaitFor("join c-1")) << room.router->heard.Dump();
  ASSERT_TRUE(room.events.WaitFor("started")) << room.events.Dump();
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Connected);
  // The accepted session's capabilities, then the conference's roster.
  EXPECT_TRUE(room.events.Has("capabilities")) << room.events.Dump();
  EXPECT_TRUE(room.events.WaitFor("roster router,alice")) << room.events.Dump();
  EXPECT_TRUE(room.router->heard.WaitFor("audio 4")) << room.router->heard.Dump();
  EXPECT_TRUE(room.router->heard.WaitFor("self view 1")) << room.router->heard.Dump();
  EXPECT_FALSE(room.router->heard.Has("dynamic view 1"));
  // The conference's sign of life is logged and changes nothing.
  {
    JexTestLogCapture log({.filter = "all@all"});
    JexXmppMembershipConfMembershipAlive(room.m);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "JexXmppMembershipConfMembershipAlive"), 1) << log.Dump();
    EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Connected);
  }
  // A second StartMedia changes nothing.
  EXPECT_TRUE(room.StartMedia());
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Connected);
  // Settings reach the connected member.
  EXPECT_TRUE(room.m->table->SetMaxAudioSources(room.m, 3));
  EXPECT_TRUE(room.router->heard.WaitFor("audio 3")) << room.router->heard.Dump();
  // Remote sources the engine shows and hides reach the conference.
  JexSource camera;
  XmppText cameraId("b-camera");
  ASSERT_NE(JexSourceConstruct(&camera, JEX_SOURCETYPE_InteractiveVideo, &cameraId, Heap()),
            nullptr);
  EXPECT_TRUE(room.m->table->RemoteSourceShow(room.m, &camera, nullptr));
  EXPECT_TRUE(room.router->heard.WaitFor("show")) << room.router->heard.Dump();
  // A show with the size the engine shows the source at carries it.
  JexShowParameters small{};
  small.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate;
  small.width = 160, small.height = 90, small.frameRate = 15;
  EXPECT_TRUE(room.m->table->RemoteSourceShow(room.m, &camera, &small));
  EXPECT_TRUE(room.router->heard.WaitFor("show 160x90")) << room.router->heard.Dump();
  EXPECT_TRUE(room.m->table->RemoteSourceHide(room.m, &camera));
  EXPECT_TRUE(room.router->heard.WaitFor("hide")) << room.router->heard.Dump();

  // StopMedia: the member leaves, the session ends, media is stopped (0).
  room.m->table->StopMedia(room.m);
  EXPECT_TRUE(room.events.WaitFor("stopped 0")) << room.events.Dump();
  EXPECT_TRUE(room.router->heard.WaitFor("terminated Left")) << room.router->heard.Dump();
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Idle);
  EXPECT_FALSE(room.events.Has("failed 0"));
  // Without media, nothing to show.
  EXPECT_FALSE(room.m->table->RemoteSourceShow(room.m, &camera, nullptr));
  JexSourceDestruct(&camera);

  // Again, ended by leaving the room.
  room.events.Clear();
  room.router->heard.Clear();
  ASSERT_TRUE(room.Route()) << room.host->Dump();
  ASSERT_TRUE(room.StartMedia());
  ASSERT_TRUE(room.events.WaitFor("started")) << room.events.Dump();
  // Left once the roster subscription stands (a leave before it starts:
  // MediaEndedRightAfterTheAcceptLeavesTheConference).
  ASSERT_TRUE(room.events.WaitFor("roster router,alice")) << room.events.Dump();
  ASSERT_TRUE(room.m->table->Leave(room.m));
  EXPECT_TRUE(room.events.WaitFor("stopped 0")) << room.events.Dump();
  EXPECT_TRUE(room.router->heard.WaitFor("terminated Left")) << room.router->heard.Dump();
  EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle));
}

TEST_F(XmppMediaCmcpTest, FailuresToStartMediaAreReportedWithTheirReasons) {
  START_ROOM(room);
  struct Case {
    const char* name;
    Router::Session session;  // how the router takes the Jingle session
    uint32_t join;            // its join listener's answer
    bool accept;              // whether it accepts a join it took
    int32_t leave;            // >= 0: the router ends the conference with it once connected
    std::string report;       // what the membership reports
  };
  const std::vector<Case> cases = {
      {"the router refuses the session", Router::kRefuse, 0, true, -1, "failed 13"},
      {"the join is refused with 403", Router::kAccept, 5, true, -1, "failed 18"},
      {"the join is refused with 501", Router::kAccept, 10, true, -1, "failed 19"},
      {"the join is refused with 460", Router::kAccept, 4, true, -1, "failed 18"},
      {"the join is refused with 502", Router::kAccept, 1, true, -1, "failed 19"},
      {"the router never answers the offer", Router::kIgnore, 0, true, -1, "failed 14"},
      {"the router never accepts the join", Router::kAccept, 0, false, -1, "failed 14"},
      {"the conference ends: 901", Router::kAccept, 0, true, 0, "stopped 4"},
      {"the conference ends: 902", Router::kAccept, 0, true, 1, "stopped 5"},
      {"the conference ends: 903", Router::kAccept, 0, true, 2, "stopped 2"},
      {"the conference ends: 904", Router::kAccept, 0, true, 3, "stopped 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room.events.Clear();
    room.router->heard.Clear();
    room.router->session = c.session;
    room.router->join = c.join;
    room.router->accept = c.accept;
    const bool silent = c.session == Router::kIgnore || !c.accept;
    JexXmppMembershipSetMediaPeriod(room.m, silent ? 300000000LL : JEX_XMPPMEMBERSHIP_MEDIA_PERIOD);
    ASSERT_TRUE(room.Route()) << room.host->Dump() << room.events.Dump();
    ASSERT_TRUE(room.StartMedia());
    if (c.leave >= 0) {
      ASSERT_TRUE(room.events.WaitFor("started")) << room.events.Dump();
      JexCmcpServerMember* sm = room.router->Member();
      ASSERT_NE(sm, nullptr);
      EXPECT_TRUE(JexCmcpServerMemberLeave(sm, (uint32_t)c.leave));
      JexCmcpServerMemberRelease(sm);
    }
    EXPECT_TRUE(room.events.WaitFor(c.report)) << room.events.Dump() << room.router->heard.Dump();
    EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle)) << room.State();
    EXPECT_EQ(room.events.Has("started"), c.leave >= 0) << room.events.Dump();
  }
}

TEST_F(XmppMediaCmcpTest, StoppingOrLeavingBeforeTheRouterAcceptsEndsOnceItDoes) {
  START_ROOM(room);
  room.router->session = Router::kHold;
  // StopMedia while the offer is out: the acceptance ends the session
  // instead of joining; media failed, stopped before it started (0).
  ASSERT_TRUE(room.Route()) << room.host->Dump();
  ASSERT_TRUE(room.StartMedia());
  ASSERT_TRUE(room.router->heard.WaitFor("session")) << room.router->heard.Dump();
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Initiating);
  room.m->table->StopMedia(room.m);
  EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Initiating);
  ASSERT_TRUE(room.router->AcceptHeld());
  EXPECT_TRUE(room.events.WaitFor("failed 0")) << room.events.Dump();
  EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle)) << room.State();
  EXPECT_FALSE(room.router->heard.Has("join c-1"));

  // Leaving the room while the offer is out withdraws it at once.
  room.events.Clear();
  room.router->heard.Clear();
  ASSERT_TRUE(room.Route()) << room.host->Dump();
  ASSERT_TRUE(room.StartMedia());
  ASSERT_TRUE(room.router->heard.WaitFor("session")) << room.router->heard.Dump();
  ASSERT_TRUE(room.m->table->Leave(room.m));
  EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle)) << room.State();
  EXPECT_TRUE(room.events.WaitFor("failed 0")) << room.events.Dump();
  EXPECT_FALSE(room.events.Has("started"));
}

// Media ended just as the router accepts the join, before the member's
// subscriptions start: the member still tells the router it leaves, so the
// conference does not learn of it only from the session's end.
TEST_F(XmppMediaCmcpTest, MediaEndedRightAfterTheAcceptLeavesTheConference) {
  START_ROOM(room);
  struct Case {
    const char* name;
    bool stopWhileJoining;  // StopMedia before the router accepts (else Leave once started)
    std::string report;
  };
  const std::vector<Case> cases = {
      {"stopped while the join is out", true, "failed 0"},
      {"the room left as media starts", false, "stopped 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room.events.Clear();
    room.router->heard.Clear();
    room.router->accept = !c.stopWhileJoining;
    JexXmppMembershipSetMediaPeriod(room.m, 300000000LL);
    ASSERT_TRUE(room.Route()) << room.host->Dump() << room.events.Dump();
    ASSERT_TRUE(room.StartMedia());
    if (c.stopWhileJoining) {
      ASSERT_TRUE(room.router->heard.WaitFor("join held")) << room.router->heard.Dump();
      ASSERT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Joining)) << room.State();
      room.m->table->StopMedia(room.m);
      JexCmcpServerMember* sm = room.router->Member();
      ASSERT_NE(sm, nullptr);
      // The accept's result makes the member leave at once.
      EXPECT_TRUE(JexCmcpServerMemberAccept(sm));
      JexCmcpServerMemberRelease(sm);
    } else {
      ASSERT_TRUE(room.events.WaitFor("started")) << room.events.Dump();
      ASSERT_TRUE(room.m->table->Leave(room.m));
    }
    EXPECT_TRUE(room.router->heard.WaitFor("terminated Left")) << room.router->heard.Dump();
    EXPECT_TRUE(room.events.WaitFor(c.report)) << room.events.Dump();
    EXPECT_TRUE(room.WaitState(JEX_XMPPMEDIASESSION_Idle)) << room.State();
  }
}

// The service stopped while media is attached, the membership never
// terminated: media ends with the stream (reported), and the membership
// goes with its last reference instead of holding itself through the
// session (the leak check at exit sees to that).
TEST_F(XmppMediaCmcpTest, StoppingTheServiceEndsMediaAndFreesAnUnterminatedMembership) {
  struct Case {
    const char* name;
    Router::Session session;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"media connected", Router::kAccept, "stopped 6"},
      {"the offer still out", Router::kHold, "failed 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    START_ROOM(room);
    room.router->session = c.session;
    ASSERT_TRUE(room.Route()) << room.host->Dump() << room.events.Dump();
    ASSERT_TRUE(room.StartMedia());
    if (c.session == Router::kAccept)
      ASSERT_TRUE(room.events.WaitFor("started")) << room.events.Dump();
    else
      ASSERT_TRUE(room.router->heard.WaitFor("session")) << room.router->heard.Dump();
    room.StopAlice();
    EXPECT_TRUE(room.events.WaitFor(c.report)) << room.events.Dump();
    EXPECT_EQ(room.State(), JEX_XMPPMEDIASESSION_Idle);
    JexXmppMembershipRelease(room.m);
    room.m = nullptr;
  }
}
