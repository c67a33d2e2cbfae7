// Automatic reconnection's settings: kept by the endpoint, reached through
// the connector's rows and their exports, read together by the one-shot
// query, and refused by the connector's guard once it is disabled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "include/ZelkaClient.h"
#include "jex/zelkaclient/connector/zelkaconnectordevices.h"
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkareconnect.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace {

using namespace connectorfakes;

struct ReconnectAnswer {
  int calls = 0;
  bool enabled = false;
  uint32_t backOff = 0;
  uint32_t maxAttempts = 0;
  const void* connector = nullptr;  // the object behind the handle
};
ReconnectAnswer g_reconnectAnswer;
void ReconnectOnSetting(const JexSharedVoidPtr* connector, bool enabled, uint32_t backOff,
                        uint32_t maxAttempts) {
  g_reconnectAnswer.calls++;
  g_reconnectAnswer.enabled = enabled;
  g_reconnectAnswer.backOff = backOff;
  g_reconnectAnswer.maxAttempts = maxAttempts;
  g_reconnectAnswer.connector = connector != nullptr ? connector->object : nullptr;
}

// Asks again from inside the answer: the slot is free by then.
bool g_reconnectNestedAsk = false;
ZelkaConnector* g_reconnectConnector = nullptr;
void ReconnectOnSettingAskingAgain(const JexSharedVoidPtr* connector, bool enabled,
                                   uint32_t backOff, uint32_t maxAttempts) {
  ReconnectOnSetting(connector, enabled, backOff, maxAttempts);
  g_reconnectNestedAsk =
      ZelkaConnectorGetAutoReconnectSetting(g_reconnectConnector, &ReconnectOnSetting);
}

class ZelkaConnectorReconnectTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_reconnectAnswer = ReconnectAnswer();
    g_reconnectNestedAsk = false;
    g_reconnectConnector = c_;
  }
};

TEST_F(ZelkaConnectorReconnectTest, SettingsStartOffWithThreeAttemptsFiveSecondsApart) {
  EXPECT_FALSE(ZelkaConnectorGetAutoReconnect(c_));
  EXPECT_EQ(ZelkaConnectorGetAutoReconnectMaxAttempts(c_), 3u);
  EXPECT_EQ(ZelkaConnectorGetAutoReconnectAttemptBackOff(c_), 5u);
  ASSERT_TRUE(ZelkaConnectorGetAutoReconnectSetting(c_, &ReconnectOnSetting));
  EXPECT_EQ(g_reconnectAnswer.calls, 1);
  EXPECT_FALSE(g_reconnectAnswer.enabled);
  EXPECT_EQ(g_reconnectAnswer.backOff, 5u);
  EXPECT_EQ(g_reconnectAnswer.maxAttempts, 3u);
  EXPECT_EQ(g_reconnectAnswer.connector, c_);
}

// Every value is kept, also 0 and the largest; the three settings do not
// disturb each other, and the endpoint sees what the connector set.
TEST_F(ZelkaConnectorReconnectTest, EveryValueIsKeptAndReadBack) {
  struct Case {
    bool enabled;
    uint32_t maxAttempts;
    uint32_t backOff;
  };
  const Case cases[] = {
      {true, 0, 0}, {false, 1, 1}, {true, 10, 30}, {true, UINT32_MAX, UINT32_MAX}, {false, 3, 5},
  };
  ZelkaEndpoint* e = ZelkaConnectorEndpoint_(c_);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.enabled << " " << k.maxAttempts << " " << k.backOff);
    EXPECT_TRUE(ZelkaConnectorSetAutoReconnect(c_, k.enabled));
    EXPECT_TRUE(ZelkaConnectorSetAutoReconnectMaxAttempts(c_, k.maxAttempts));
    EXPECT_TRUE(ZelkaConnectorSetAutoReconnectAttemptBackOff(c_, k.backOff));
    EXPECT_EQ(ZelkaConnectorGetAutoReconnect(c_), k.enabled);
    EXPECT_EQ(ZelkaConnectorGetAutoReconnectMaxAttempts(c_), k.maxAttempts);
    EXPECT_EQ(ZelkaConnectorGetAutoReconnectAttemptBackOff(c_), k.backOff);
    EXPECT_EQ(ZelkaEndpointGetAutoReconnect(e), k.enabled);
    EXPECT_EQ(ZelkaEndpointGetAutoReconnectMaxAttempts(e), k.maxAttempts);
    EXPECT_EQ(ZelkaEndpointGetAutoReconnectAttemptBackOff(e), k.backOff);
    g_reconnectAnswer = ReconnectAnswer();
    ASSERT_TRUE(ZelkaConnectorGetAutoReconnectSetting(c_, &ReconnectOnSetting));
    EXPECT_EQ(g_reconnectAnswer.calls, 1);
    EXPECT_EQ(g_reconnectAnswer.enabled, k.enabled);
    EXPECT_EQ(g_reconnectAnswer.maxAttempts, k.maxAttempts);
    EXPECT_EQ(g_reconnectAnswer.backOff, k.backOff);
  }
}

TEST_F(ZelkaConnectorReconnectTest, SettersLogTheirValues) {
  JexTestLogCapture log("debug@ZelkaClient,info@ZelkaConnector");
  EXPECT_TRUE(ZelkaConnectorSetAutoReconnect(c_, true));
  EXPECT_TRUE(ZelkaConnectorSetAutoReconnect(c_, false));
  EXPECT_TRUE(ZelkaConnectorSetAutoReconnectMaxAttempts(c_, 7));
  EXPECT_TRUE(ZelkaConnectorSetAutoReconnectAttemptBackOff(c_, 12));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Enable auto-reconnect."), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Disable auto-reconnect."), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Set max attempts to 7."), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Set back off time to 12 sec."), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "ZelkaConnectorSetAutoReconnect called, enable : true"), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "ZelkaConnectorSetAutoReconnectMaxAttempts called, maxAttempts : 7"),
            1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "refused"), 0);
}

TEST_F(ZelkaConnectorReconnectTest, TheQueryNeedsACallbackAndFreesItsSlotBeforeAnswering) {
  JexTestLogCapture log("info@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorGetAutoReconnectSetting(c_, nullptr));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "no callback"), 1) << log.Dump();
  // The answer comes before the call returns, so a second request from
  // inside it is accepted and answered too.
  ASSERT_TRUE(ZelkaConnectorGetAutoReconnectSetting(c_, &ReconnectOnSettingAskingAgain));
  EXPECT_TRUE(g_reconnectNestedAsk);
  EXPECT_EQ(g_reconnectAnswer.calls, 2);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "already in progress"), 0);
  // The endpoint's own query takes no callback as a plain yes.
  EXPECT_TRUE(ZelkaEndpointGetAutoReconnectSetting(ZelkaConnectorEndpoint_(c_), nullptr));
}

// Callers on several threads each get their accepted request answered once.
TEST_F(ZelkaConnectorReconnectTest, RacingCallersAreEachAnsweredOnce) {
  static std::atomic<int> answers{0};
  answers = 0;
  std::atomic<int> accepted{0};
  auto onSetting = [](const JexSharedVoidPtr*, bool, uint32_t, uint32_t) { answers++; };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (ZelkaConnectorGetAutoReconnectSetting(c_, onSetting)) accepted++;
        ZelkaConnectorSetAutoReconnectMaxAttempts(c_, (uint32_t)i);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(answers.load(), accepted.load());
}

TEST_F(ZelkaConnectorReconnectTest, ADisabledConnectorRefusesEveryRow) {
  ASSERT_TRUE(ZelkaConnectorSetAutoReconnectMaxAttempts(c_, 9));
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  const std::pair<const char*, std::function<bool()>> rows[] = {
      {"SetAutoReconnect", [this] { return ZelkaConnectorSetAutoReconnect(c_, true); }},
      {"GetAutoReconnect", [this] { return ZelkaConnectorGetAutoReconnect(c_); }},
      {"SetAutoReconnectMaxAttempts",
       [this] { return ZelkaConnectorSetAutoReconnectMaxAttempts(c_, 4); }},
      {"GetAutoReconnectMaxAttempts",
       [this] { return ZelkaConnectorGetAutoReconnectMaxAttempts(c_) != 0; }},
      {"SetAutoReconnectAttemptBackOff",
       [this] { return ZelkaConnectorSetAutoReconnectAttemptBackOff(c_, 4); }},
      {"GetAutoReconnectAttemptBackOff",
       [this] { return ZelkaConnectorGetAutoReconnectAttemptBackOff(c_) != 0; }},
      {"GetAutoReconnectSetting",
       [this] { return ZelkaConnectorGetAutoReconnectSetting(c_, &ReconnectOnSetting); }},
  };
  for (const auto& row : rows) {
    JexTestLogCapture log("warning@ZelkaConnector");
    EXPECT_FALSE(row.second()) << row.first;
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, std::string("ZelkaConnector") + row.first +
                                                  "] called while in state ZELKA_CONNECTORSTATE_Dead"),
              1)
        << row.first << log.Dump();
  }
  EXPECT_EQ(g_reconnectAnswer.calls, 0);
  // The endpoint kept what it had.
  EXPECT_EQ(ZelkaEndpointGetAutoReconnectMaxAttempts(ZelkaConnectorEndpoint_(c_)), 9u);
}

// The exports reach the same settings; a null handle is refused.
TEST_F(ZelkaConnectorReconnectTest, ExportsReachTheSettings) {
  EXPECT_TRUE(ZelkaConnectorSetAutoReconnectNative(&handle_, true));
  EXPECT_TRUE(ZelkaConnectorSetAutoReconnectMaxAttemptsNative(&handle_, 6));
  EXPECT_TRUE(ZelkaConnectorSetAutoReconnectAttemptBackOffNative(&handle_, 8));
  EXPECT_TRUE(ZelkaConnectorGetAutoReconnectNative(&handle_));
  EXPECT_EQ(ZelkaConnectorGetAutoReconnectMaxAttemptsNative(&handle_), 6u);
  EXPECT_EQ(ZelkaConnectorGetAutoReconnectAttemptBackOffNative(&handle_), 8u);
  ASSERT_TRUE(ZelkaConnectorGetAutoReconnectSettingNative(&handle_, &ReconnectOnSetting));
  EXPECT_TRUE(g_reconnectAnswer.enabled);
  EXPECT_EQ(g_reconnectAnswer.backOff, 8u);
  EXPECT_EQ(g_reconnectAnswer.maxAttempts, 6u);
  EXPECT_FALSE(ZelkaConnectorSetAutoReconnectNative(nullptr, true));
  EXPECT_EQ(ZelkaConnectorGetAutoReconnectMaxAttemptsNative(nullptr), 0u);
}

}  // namespace
