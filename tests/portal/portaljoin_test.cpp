// The portal membership's join end to end: the room's Join, the portal's
// join answer, the conference manager's join data through the portal
// session's router route (discovery, then the join request), the SCIP session
// over TLS to the media-router stand-in, the CMCP member accepted by the
// router's server member, MediaEnabled and the router's roster; then the
// end of media from each side (the router ends the conference, the
// conference manager asks to leave, the router terminates the session).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalserverroute.h"
#include "jex/portal/jexportalservice.h"
#include "jex/portal/jexportalsession.h"
#include "portal/portalrouterstandin.h"

namespace portaljoin_test {

template <typename F>
bool Until(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) JexThreadSleep(10 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  return done();
}

// A field of the membership, read under its lock.
template <typename T>
T Locked_(JexPortalMembership* m, T JexPortalMembership::*field) {
  JexCriticalSectionEnter(&m->lock);
  const T v = m->*field;
  JexCriticalSectionLeave(&m->lock);
  return v;
}

// The number of participants, read under the membership's lock.
size_t ParticipantCount_(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const size_t n = m->participants.size;
  JexCriticalSectionLeave(&m->lock);
  return n;
}

class PortalJoinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexRandomInitialize());
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexScipPlugInInitialize());
    ASSERT_TRUE(JexCmcpPlugInInitialize());
    ASSERT_TRUE(JexCsConfClientInitialize());
  }
  static void TearDownTestSuite() {
    JexCsConfClientUninitialize();
    JexCmcpPlugInUninitialize();
    JexScipPlugInUninitialize();
    JexCsTlsUninitialize();
    JexRandomUninitialize();
  }
  void SetUp() override {
    router_ = new PortalRouterStandIn();
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "PmJoin", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
    // The endpoint trusts the router's certificate (and checks its name).
    const std::string ca = router_->CaPem();
    service_ = JexPortalServiceCreate("portal.test", 443, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, ca.c_str(), &timers_, 0, 0, nullptr, "EP-1",
                                      nullptr, false, nullptr, nullptr, JexMemoryGetAllocator());
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    if (m_ != nullptr) JexPortalMembershipRelease(m_);
    JexPortalSessionJoinConfDataRelease(&(*JexPortalServiceGetSession(service_))->routerJoinData);
    JexPortalServiceStop(service_);
    JexPortalServiceRelease(service_);
    delete router_;
    JexTimerManagerStop(&timers_);
    JexTimerManagerDestruct(&timers_);
  }

  // The membership through the room's Join, then as GetReflector and
  // StartMedia leave it (the portal's join asked for, the local
  // capabilities given): those two need a signed-in portal session.
  void Joining() {
    JexRoomProperties p;
    JexRoomPropertiesConstructDefault(&p, JexMemoryGetAllocator());
    JexStringAssignCStr(&p.name, "room-1");
    m_ = JexPortalMembershipCreate(&p, service_, JexMemoryGetAllocator());
    JexRoomPropertiesDestruct(&p);
    ASSERT_NE(m_, nullptr);
    ASSERT_TRUE(JexPortalServiceAddMembership_(service_, m_));
    m_->listener = reinterpret_cast<JexRoomMembershipListenerPtr*>(&room_);
    states_.push_back(JexPortalMembershipGetState(m_));
    // The room's Join: JOINED_ROOM while the call is accepted on the
    // portal session (not observable from here), then IN_ROOM_NO_MEDIA and
    // Joined(0).
    ASSERT_TRUE(m_->handle.table->Join(&m_->handle, nullptr));
    states_.push_back(JexPortalMembershipGetState(m_));
    ASSERT_TRUE(room_.WaitFor("joined 0"));
    sciptest::Capabilities caps(1500);
    JexCriticalSectionEnter(&m_->lock);
    ASSERT_TRUE(JexPortalMembershipSetCapabilities(m_, caps.Get()));
    m_->state = JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_SETTINGUP_MEDIA_ROUTER;
    JexCriticalSectionLeave(&m_->lock);
    states_.push_back(JexPortalMembershipGetState(m_));
  }

  // From the portal's join answer to MediaEnabled and the roster.
  void JoinToMedia() {
    Joining();
    JexPortalMembershipAddRef(m_);  // the join command's reference
    JexPortalMembershipJoinAsyncDone_(nullptr, nullptr, 200, m_);
    states_.push_back(JexPortalMembershipGetState(m_));
    // The conference manager's join (as its JoinConf message gives it):
    // the portal session decides the route to the router, reports the
    // discovery and hands the join to the service's handler, the
    // membership's.
    JexPortalSessionImpl* s = *JexPortalServiceGetSession(service_);
    s->zmSecure = true;  // the manager was reached over TLS: so is the router
    ASSERT_NE(JexPortalSessionJoinConfDataConstruct(
                  &s->routerJoinData, router_->Uri().c_str(), "c-1@zelka.test",
                  "scip:ep@127.0.0.1;transport=TLS", "Ann", 0, 50000, 50100, 0,
                  JexMemoryGetAllocator()),
              nullptr);
    ASSERT_EQ(JexPortalServerRouteDetermineZelkaRouterRouteAll(s),
              JEX_PORTAL_SERVER_ROUTE_STATE_Finalized);
    ASSERT_TRUE(JexPortalSessionReportZelkaRouterDiscoveryResult(s));
    ASSERT_TRUE(JexPortalSessionConnectToZelkaRouter(s));
    states_.push_back(JexPortalMembershipGetState(m_));
    ASSERT_TRUE(room_.WaitFor("enabled")) << testing::PrintToString(room_.Events());
    states_.push_back(JexPortalMembershipGetState(m_));
  }

  PortalRouterStandIn* router_ = nullptr;
  JexTimerManager timers_;
  JexPortalService* service_ = nullptr;
  JexPortalMembership* m_ = nullptr;
  JexTestRoomHeard room_;
  std::vector<uint32_t> states_;
};

TEST_F(PortalJoinTest, JoinThroughTheRouterToMediaEnabled) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexPortalMembership", .onlyCategory = true});
  JoinToMedia();
  EXPECT_EQ(states_, (std::vector<uint32_t>{0, 2, 3, 4, 5, 6}));
  // In order, leaving out the router's keep-alives and its repeated
  // capabilities: the route, the initiated session (the room restarts its
  // time-out), the router's capabilities, MediaEnabled, the roster.
  const std::vector<std::string> heard = room_.Heard();
  ASSERT_GE(heard.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 4),
            (std::vector<std::string>{"joined 0", "route 0", "remote 4000", "enabled"}));
  // The first roster (at subscription) names nobody the membership knows
  // yet: it is kept for the participant list, not reported.
  for (const std::string& e : heard) EXPECT_EQ(e.rfind("roster scip:", 0), std::string::npos) << e;
  EXPECT_EQ(room_.Events().at(2), "alive");
  EXPECT_EQ(router_->Joins(), std::vector<std::string>{"c-1@zelka.test"});
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "SCIP session initiated"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Join conference completed, result=0"), 1);
  // The router's participant list (conference data without a source) and
  // its roster, in whichever order they arrive: merged by uri, both
  // participants reported with their portal ids.
  const std::string table = JexTestConfDataTwoParticipants();
  ASSERT_FALSE(table.empty());
  ASSERT_TRUE(router_->SendGenericData("ConfData", table));
  ASSERT_TRUE(Until([&] { return ParticipantCount_(m_) == 2; }));
  EXPECT_TRUE(room_.WaitFor("participants User_11,User_12")) << testing::PrintToString(room_.Events());
  EXPECT_TRUE(room_.WaitFor("roster User_11,User_12")) << testing::PrintToString(room_.Events());
  // The router ends the conference: media ends with the mapped reason.
  ASSERT_TRUE(router_->EndConference(0));
  ASSERT_TRUE(room_.WaitFor("disabled 4")) << testing::PrintToString(room_.Events());
  EXPECT_EQ(JexPortalMembershipGetState(m_), JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  EXPECT_EQ(Locked_(m_, &JexPortalMembership::membership), nullptr);
}

TEST_F(PortalJoinTest, ConferenceManagerLeaveEndsMedia) {
  JoinToMedia();
  JexPortalMembershipLeaveRequestFromPortal_(JexPortalServiceGetSession(service_), 0, service_);
  EXPECT_TRUE(room_.WaitFor("disabled 2"));
  EXPECT_EQ(JexPortalMembershipGetState(m_), JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  EXPECT_EQ(Locked_(m_, &JexPortalMembership::session), nullptr);
  EXPECT_EQ(Locked_(m_, &JexPortalMembership::membership), nullptr);
}

TEST_F(PortalJoinTest, RouterTerminatesTheSession) {
  JoinToMedia();
  ASSERT_TRUE(router_->TerminateSession());
  ASSERT_TRUE(room_.WaitFor("disabled 1")) << testing::PrintToString(room_.Events());
  EXPECT_EQ(JexPortalMembershipGetState(m_), JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_NO_MEDIA);
  EXPECT_EQ(Locked_(m_, &JexPortalMembership::session), nullptr);
}

}  // namespace portaljoin_test
