/*
 * Registers listeners and plug-ins on an endpoint and checks what reaches them. The listener tests
 * raise events through the endpoint's internal raise functions; captureless lambdas write text
 * lines through g_seen into the running test's list, which is compared right after the call, so
 * delivery must happen within it. Each of them raises again after unregistering to show that
 * nothing more arrives. The plug-in test reads its results from the test plug-in's shared state
 * and from the log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/zelkaclient/testplugin.h"
#include "zelkaapi_room.h"

namespace zelkaendpointlisteners_test {

namespace {

// The expected log texts are built with this, so it must print a pointer just as the endpoint's
// log lines do.
std::string PluginPointerText(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

std::vector<std::string>* g_seen = nullptr;

class ZelkaEndpointListenersTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointListenersTest() : ZelkaEndpointFixture("zelkaendpointlisteners") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_seen = &seen_;
    e_ = ZelkaEndpointGet(&endpoint_, "test");
  }
  // The fixture goes down while g_seen still points at seen_, so an event raised as the endpoint
  // ends still has a list to go to.
  void TearDown() override {
    ZelkaEndpointFixture::TearDown();
    g_seen = nullptr;
  }
  ZelkaEndpoint* e_ = nullptr;
  std::vector<std::string> seen_;
};

TEST_F(ZelkaEndpointListenersTest, ReconnectionReportsKeepKnownReasonsOnly) {
  const ZelkaEndpointReconnectCallbacks c = {
      .onReconnecting =
          [](const JexSharedVoidPtr*, uint32_t attempt, uint32_t timeout, int32_t reason) {
            g_seen->push_back("reconnecting " + std::to_string(attempt) + " " +
                              std::to_string(timeout) + " " + std::to_string(reason));
          },
      .onReconnected = [](const JexSharedVoidPtr*) { g_seen->push_back("reconnected"); },
      .onConferenceLost =
          [](const JexSharedVoidPtr*, int32_t reason) {
            g_seen->push_back("lost " + std::to_string(reason));
          }};
  ASSERT_TRUE(ZelkaEndpointRegisterReconnectEventListener(e_, &c));
  ZelkaEndpointRaiseReconnecting_(e_, 2, 30, ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost);
  ZelkaEndpointRaiseReconnected_(e_);
  // Neither 99 nor -1 is a known reason, and both arrive as 17, the number that UnknownError
  // itself has in the third call. The known MediaConnectionLost above keeps its 3.
  ZelkaEndpointRaiseConferenceLost_(e_, 99);
  ZelkaEndpointRaiseConferenceLost_(e_, -1);
  ZelkaEndpointRaiseConferenceLost_(e_, ZELKA_ROOMMEDIAFAILREASON_UnknownError);
  EXPECT_EQ(seen_, (std::vector<std::string>{"reconnecting 2 30 3", "reconnected", "lost 17",
                                             "lost 17", "lost 17"}));
  ASSERT_TRUE(ZelkaEndpointUnregisterReconnectEventListener(e_));
  ZelkaEndpointRaiseReconnected_(e_);
  // Still the five lines from above: the reconnect raised after unregistering added none.
  EXPECT_EQ(seen_.size(), 5u);
}

TEST_F(ZelkaEndpointListenersTest, TheFamiliesWithoutALockSeeTheLastPointers) {
  ASSERT_TRUE(ZelkaEndpointRegisterDisableVideoOnLowBwEventListener(
      e_, [](const JexSharedVoidPtr*) { g_seen->push_back("low started"); },
      [](const JexSharedVoidPtr*) { g_seen->push_back("low ended"); }));
  ASSERT_TRUE(ZelkaEndpointRegisterNGRResultEventListener(
      e_, [](const JexSharedVoidPtr*, int32_t action, bool success, const char* text) {
        g_seen->push_back("ngr " + std::to_string(action) + (success ? " ok " : " failed ") + text);
      }));
  ZelkaEndpointRaiseDisableVideoOnLowBw_(e_, true);
  ZelkaEndpointRaiseDisableVideoOnLowBw_(e_, false);
  // A null text reaches the listener as an empty one, so the line ends after "failed "; the lambda
  // appends it to a std::string, which a null pointer would not allow.
  ZelkaEndpointRaiseNGRResult_(e_, 3, false, nullptr);
  ASSERT_TRUE(ZelkaEndpointUnregisterDisableVideoOnLowBwEventListener(e_));
  ASSERT_TRUE(ZelkaEndpointUnregisterNGRResultEventListener(e_));
  // Both kinds are raised once more without a listener; the comparison of the whole list shows
  // that neither adds a line.
  ZelkaEndpointRaiseDisableVideoOnLowBw_(e_, true);
  ZelkaEndpointRaiseNGRResult_(e_, 3, true, "x");
  EXPECT_EQ(seen_, (std::vector<std::string>{"low started", "low ended", "ngr 3 failed "}));
}

TEST_F(ZelkaEndpointListenersTest, ACameraEffectErrorListenerIsRegisteredOnTheEffect) {
  EXPECT_TRUE(ZelkaEndpointRegisterCameraEffectErrorListener(
      e_, [](const JexSharedVoidPtr*, int32_t code) {
        g_seen->push_back("effect " + std::to_string(code));
      }));
  // The effect takes one relay: a second registration is refused.
  JexTestLogCapture log("warning@ZelkaCameraEffect");
  EXPECT_FALSE(ZelkaEndpointRegisterCameraEffectErrorListener(
      e_, [](const JexSharedVoidPtr*, int32_t) { g_seen->push_back("second"); }));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Fail to register callback, unregister previous one first."),
            1)
      << log.Dump();
  ZelkaEndpointRaiseCameraEffectError_(e_, 8);  // mapped for the application
  // Code 8 arrives as 7, and just once: the refused second listener has neither replaced the first
  // nor joined it.
  EXPECT_EQ(seen_, (std::vector<std::string>{"effect 7"}));
  EXPECT_TRUE(ZelkaEndpointUnregisterCameraEffectErrorListener(e_));
  ZelkaEndpointRaiseCameraEffectError_(e_, 8);
  EXPECT_EQ(seen_.size(), 1u);
  // Unregistering frees the place of the relay, so a new listener is accepted where the second was
  // refused above.
  EXPECT_TRUE(ZelkaEndpointRegisterCameraEffectErrorListener(
      e_, [](const JexSharedVoidPtr*, int32_t) {}));
}

// Plug-ins through the endpoint: registered once, unregistered once, and
// those still registered are told when the endpoint goes.
TEST_F(ZelkaEndpointListenersTest, PluginsRegisterOnceAndLeaveWithTheEndpoint) {
  // The plug-in's state is shared and may hold counts from an earlier use, so it is set back to
  // defaults first. The test picks the instance the plug-in answers with; two ints will do, as
  // their addresses alone are compared.
  TestPluginState* st = TestPluginGetState();
  *st = TestPluginState{};
  int first = 0, second = 0;
  st->instance = &first;
  JexTestLogCapture log("info@ZelkaEndpoint");
  EXPECT_EQ(ZelkaEndpointRegisterPlugin(e_, TestPluginDescriptor()), &first);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO,
                      "Register plugin " + PluginPointerText(TestPluginDescriptor())), 1)
      << log.Dump();
  // The same instance again is refused and the plug-in told.
  EXPECT_EQ(ZelkaEndpointRegisterPlugin(e_, TestPluginDescriptor()), nullptr);
  // The count runs through the whole test: 1 for the refused duplicate, 2 after the
  // unregistration, unchanged by the one that fails, and 3 when the endpoint goes.
  EXPECT_EQ(st->unregisters, 1);
  EXPECT_EQ(ZelkaEndpointRegisterPlugin(e_, nullptr), nullptr);
  EXPECT_TRUE(ZelkaEndpointUnregisterPlugin(e_, &first));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Unregister plugin " + PluginPointerText(&first)), 1);
  EXPECT_FALSE(ZelkaEndpointUnregisterPlugin(e_, &first));
  EXPECT_EQ(st->unregisters, 2);

  st->instance = &second;
  EXPECT_EQ(ZelkaEndpointRegisterPlugin(e_, TestPluginDescriptor()), &second);
  // Gives up the fixture's handle to make the endpoint go, then constructs it empty again, so that
  // the teardown does not meet a destructed handle. e_ would dangle from here on and is cleared.
  JexSharedVoidPtrDestruct(&endpoint_);
  JexSharedVoidPtrConstructDefault(&endpoint_);
  e_ = nullptr;
  EXPECT_EQ(st->unregisters, 3);
  EXPECT_EQ(st->lastUnregistered, &second);
  TestPluginReleaseTables();
}

}  // namespace

}  // namespace zelkaendpointlisteners_test
