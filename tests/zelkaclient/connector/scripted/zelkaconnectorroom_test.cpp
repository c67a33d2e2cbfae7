// Room operations through the connector over the room fake: the Connected
// guard, one-shot slots and their results, and the strong room copy.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "jex/zelkaclient/connector/zelkaconnectorroom.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace {

using namespace connectorfakes;

std::vector<int32_t> g_results;
void OnResult(const JexSharedVoidPtr*, int32_t result) { g_results.push_back(result); }

class ZelkaConnectorRoomTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_results.clear();
  }
};

TEST_F(ZelkaConnectorRoomTest, ModerationTable) {
  const int32_t expected[] = {0, 1, 6, 2, 3, 4, 5, 11, 12, 11, 11};
  for (int32_t value = 0; value <= 10; ++value)
    EXPECT_EQ(ZelkaConnectorModerationResultFromRoom(value), expected[value]) << value;
  EXPECT_EQ(ZelkaConnectorModerationResultFromRoom(-1), 11);
}

TEST_F(ZelkaConnectorRoomTest, OneShotSlotWaitsForItsResult) {
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorLockRoom(c_, &OnResult));
  {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_FALSE(ZelkaConnectorLockRoom(c_, &OnResult));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Waiting for previous call response for lock room."),
              1);
  }
  room()->result(&room_, 2);
  EXPECT_EQ(g_results, std::vector<int32_t>{6});
  room()->result(&room_, 0);  // a second answer finds the slot empty
  EXPECT_EQ(g_results.size(), 1u);
  EXPECT_TRUE(ZelkaConnectorLockRoom(c_, &OnResult));
  // A start the room refuses frees the slot at once.
  room()->acceptOps = false;
  EXPECT_FALSE(ZelkaConnectorUnlockRoom(c_, &OnResult));
  room()->acceptOps = true;
  EXPECT_TRUE(ZelkaConnectorUnlockRoom(c_, &OnResult));
  EXPECT_EQ(room()->sent, (std::vector<std::string>{"lock", "lock", "unlock"}));
}

TEST_F(ZelkaConnectorRoomTest, RaisedHandAndTheDisconnectFreeTheirSlots) {
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorRaiseHand(c_, &OnResult, "r1"));
  EXPECT_FALSE(ZelkaConnectorRaiseHand(c_, &OnResult, "r2"));
  ASSERT_TRUE(ZelkaConnectorUnraiseHand(c_, nullptr));
  ASSERT_TRUE(ZelkaConnectorRaiseHand(c_, &OnResult, "r3"));
  room()->result(&room_, 1);
  EXPECT_EQ(g_results, std::vector<int32_t>{1});
  ASSERT_TRUE(ZelkaConnectorStartRecording(c_, nullptr, &OnResult));
  EXPECT_EQ(room()->sent.back(), "record:(default)");
  // The result is lost with the room; the next connection may record again.
  ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
  room()->disabled(&room_, 0);
  room()->exited(&room_, 0);
  user_->callbacks.loggedOut(&c_->user, 0);
  ConnectFully();
  EXPECT_TRUE(ZelkaConnectorStartRecording(c_, "pre", &OnResult));
}

TEST_F(ZelkaConnectorRoomTest, OnlyWhileConnected) {
  ASSERT_TRUE(ConnectWithToken());
  user_->callbacks.loginComplete(&c_->user, 0);
  user_->created(&c_->user, &room_, 0);
  room()->entered(&room_, 0);
  room()->acquired(&room_);
  ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_EnablingMedia);
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorLockRoom(c_, &OnResult));
  EXPECT_FALSE(ZelkaConnectorSetRoomPIN(c_, "1234", &OnResult));
  EXPECT_FALSE(ZelkaConnectorRaiseHand(c_, &OnResult, nullptr));
  EXPECT_FALSE(ZelkaConnectorSendChatMessage(c_, "hi"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "called while in state ZELKA_CONNECTORSTATE_EnablingMedia"),
            4);
  EXPECT_TRUE(room()->sent.empty());
  room()->enabled(&room_);
  EXPECT_FALSE(ZelkaConnectorReportLocalParticipantOnJoined(c_, true));
}

// Chat runs on a strong copy of the room, never on the connector's own
// reference alone.
TEST_F(ZelkaConnectorRoomTest, ChatHoldsTheRoom) {
  ConnectFully();
  ASSERT_TRUE(ZelkaConnectorSendChatMessage(c_, "hello"));
  // The test's handle, the connector's, and the operation's copy.
  EXPECT_EQ(room()->useCountWhileSending, 3);
  JexSharedVoidPtr participant;
  JexSharedVoidPtrConstructDefault(&participant);
  participant.object = &participant;
  ASSERT_TRUE(ZelkaConnectorSendPrivateChatMessage(c_, &participant, "psst"));
  EXPECT_FALSE(ZelkaConnectorSendPrivateChatMessage(c_, nullptr, "psst"));
  EXPECT_EQ(room()->sent, (std::vector<std::string>{"chat:hello", "private:psst"}));
}

// A chat line XML cannot carry is refused by the connector itself, with
// one line that says why; the room is never asked.
TEST_F(ZelkaConnectorRoomTest, AChatLineXmlCannotCarryIsRefusedOnce) {
  ConnectFully();
  JexSharedVoidPtr participant;
  JexSharedVoidPtrConstructDefault(&participant);
  participant.object = &participant;
  for (const char* line : {"bell\x07", "\x1B[31mred", "nul\x01"}) {
    SCOPED_TRACE(line);
    JexTestLogCapture log("all@all");
    EXPECT_FALSE(ZelkaConnectorSendChatMessage(c_, line));
    EXPECT_FALSE(ZelkaConnectorSendPrivateChatMessage(c_, &participant, line));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "is no character XML can carry"), 2) << log.Dump();
  }
  ASSERT_TRUE(ZelkaConnectorSendChatMessage(c_, "tab\tand\nnew line"));
  EXPECT_EQ(room()->sent, (std::vector<std::string>{"chat:tab\tand\nnew line"}));
}

// Two callers racing for one slot: exactly one is accepted.
TEST_F(ZelkaConnectorRoomTest, RacingCallersClaimOneSlot) {
  ConnectFully();
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (ZelkaConnectorPauseRecording(c_, &OnResult)) accepted++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

}  // namespace
