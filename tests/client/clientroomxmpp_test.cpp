// The engine's room over a real XMPP membership, end to end on a Prosody
// server the test starts (the room, the host and the media router of
// xmppcmcpmediaroom.h): the room enters talk@rooms.localhost, asks for its
// media route and, once the host's conference notice names the router,
// starts media through the membership (a Jingle offer the router accepts,
// then the conference-control join it answers) and reaches media enabled;
// leaving the room then disables media and exits cleanly. The media lines
// are the two loopback lines of the client tests; whether ICE connects
// afterwards does not matter here.
#include <gtest/gtest.h>

#include <string>

#include "common/clientconnections.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "xmpp/xmppcmcpmediaroom.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace clientroomxmpp_test {

namespace {

XmppLines* Lines(void* d) { return static_cast<XmppLines*>(d); }

// What the application hears from the engine's room.
JexRoomUserEvents EngineEvents() {
  JexRoomUserEvents e{};
  e.RoomEntered = [](const JexSharedPtr*, void* d) { Lines(d)->Add("RoomEntered"); };
  e.RoomExited = [](const JexSharedPtr*, int32_t reason, void* d) {
    Lines(d)->Add("RoomExited:" + std::to_string(reason));
  };
  e.EnterFailed = [](const JexSharedPtr*, int32_t result, void* d) {
    Lines(d)->Add("EnterFailed:" + std::to_string(result));
  };
  e.MediaReflectorAcquired = [](const JexSharedPtr*, int32_t v, void* d) {
    Lines(d)->Add("MediaReflectorAcquired:" + std::to_string(v));
  };
  e.MediaEnabled = [](const JexSharedPtr*, void* d) { Lines(d)->Add("MediaEnabled"); };
  e.MediaEnableFailed = [](const JexSharedPtr*, int32_t r, void* d) {
    Lines(d)->Add("MediaEnableFailed:" + std::to_string(r));
  };
  e.MediaDisabled = [](const JexSharedPtr*, int32_t r, void* d) {
    Lines(d)->Add("MediaDisabled:" + std::to_string(r));
  };
  return e;
}

class ClientRoomXmpp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpPlugInInitialize()); }
  static void TearDownTestSuite() { JexCmcpPlugInUninitialize(); }
  void SetUp() override {
    ASSERT_TRUE(JexClientInitialize());
    ASSERT_TRUE(world.ok);
    ASSERT_NE(JexUserConstruct(&user, &world.timers, nullptr, nullptr, &heard, Heap()), nullptr);
    built = true;
    events = EngineEvents();
    user.callbacks.roomEvents = &events;
    JexVector<JexConnection> d = ClientTestConnections(&world);
    for (JexConnection* c = d.begin; c != d.end; ++c)
      ASSERT_TRUE(JexVectorConnectionPushBack(&user.mediaConnections, c));
    JexVectorConnectionDestruct(&d);
  }
  void TearDown() override {
    if (!JexSharedPtrIsNull(&room)) {
      JexRoomTerminate(&room);
      JexSharedPtrDestruct(&room);
    }
    if (built) JexUserDestruct(&user);
    JexClientUninitialize();
  }

  // Waits at most 20 s for the room to hold this many roster members of
  // the conference that are not occupants.
  bool PendingMembers(size_t count) {
    JexRoomImpl* impl = JexRoomImplOf(&room);
    for (int i = 0; i < 2000; ++i) {
      JexCriticalSectionEnter(&impl->lock);
      const size_t pending = impl->pending.size;
      JexCriticalSectionLeave(&impl->lock);
      if (pending >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  RtpSessionWorld world;
  XmppLines heard;
  JexRoomUserEvents events;
  JexUser user;
  bool built = false;
  JexSharedPtr room{};
};

}  // namespace

TEST_F(ClientRoomXmpp, EntersGetsTheRouteStartsMediaAndLeaves) {
  MediaRoom xmpp;
  {
    bool skip;
    const std::string why = xmpp.Start(&skip, false);
    if (skip) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
  }
  ASSERT_NE(JexRoomConstructWithMembership(&room, &user, xmpp.m, 0, nullptr, nullptr, Heap()),
            nullptr);
  ASSERT_TRUE(JexRoomEnter(&room, nullptr));
  ASSERT_TRUE(heard.WaitFor("RoomEntered")) << heard.Dump();

  // Media asked for without a route: the room asks the membership for one,
  // the host answers with the conference notice naming the router, and the
  // start follows by itself.
  xmpp.host->Clear();
  ASSERT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
  ASSERT_TRUE(xmpp.host->WaitFor("start media ")) << xmpp.host->Dump();
  ASSERT_TRUE(xmpp.host->SendConference("talk@rooms.localhost", "alice@localhost/desk",
                                        "router@localhost/media", "c-1"));
  EXPECT_TRUE(xmpp.router->heard.WaitFor("session")) << xmpp.router->heard.Dump();
  EXPECT_TRUE(xmpp.router->heard.WaitFor("join c-1")) << xmpp.router->heard.Dump();
  ASSERT_TRUE(heard.WaitFor("MediaEnabled")) << heard.Dump();
  EXPECT_TRUE(xmpp.WaitState(JEX_XMPPMEDIASESSION_Connected)) << xmpp.State();
  EXPECT_FALSE(heard.Has("MediaEnableFailed:0")) << heard.Dump();

  // Leaving the room: the member leaves the conference, media is disabled
  // before the room is exited.
  // The member subscribes to the conference's roster once the router's
  // accept reached it; its members, not (yet) occupants of the room, wait
  // in the room's pending list. Left once they are there: a leave while
  // the subscription is still being made closes the member without
  // telling the router.
  EXPECT_TRUE(xmpp.router->heard.WaitFor("roster asked")) << xmpp.router->heard.Dump();
  EXPECT_TRUE(PendingMembers(2));
  ASSERT_TRUE(JexRoomLeave(&room));
  EXPECT_TRUE(heard.WaitForPart("RoomExited:")) << heard.Dump();
  EXPECT_TRUE(heard.WaitForPart("MediaDisabled:")) << heard.Dump();
  EXPECT_TRUE(xmpp.router->heard.WaitFor("terminated Left"))
      << xmpp.router->heard.Dump() << heard.Dump();
  EXPECT_TRUE(xmpp.WaitState(JEX_XMPPMEDIASESSION_Idle)) << xmpp.State();
  JexRoomTerminate(&room);
  JexSharedPtrDestruct(&room);
  JexSharedPtrConstructDefault(&room);
}

}  // namespace clientroomxmpp_test
