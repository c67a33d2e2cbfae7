// The connector's SetMode: each mode reaches the endpoint, a refusal of the
// users' conferences answers false, and a dead connector refuses.
#include <gtest/gtest.h>

#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointmode.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace zelkaconnectormode_test {

using namespace connectorfakes;

class ZelkaConnectorModeTest : public ConnectorTest {};

TEST_F(ZelkaConnectorModeTest, ModesMapToTheEndpointsAndARefusalIsFalse) {
  ZelkaEndpoint* e = ZelkaConnectorEndpoint_(c_);
  ASSERT_NE(e, nullptr);
  const struct {
    int32_t mode;
    int32_t endpointMode;
    const char* line;  // the connector's own, or none
  } cases[] = {
      {2, ZELKA_ENDPOINTMODE_Background, "ZELKA_ENDPOINTMODE_Background"},
      {1, ZELKA_ENDPOINTMODE_Foreground, "ZELKA_ENDPOINTMODE_Foreground"},
      {2, ZELKA_ENDPOINTMODE_Background, "ZELKA_ENDPOINTMODE_Background"},
      {9, ZELKA_ENDPOINTMODE_Default, nullptr},
      {0, ZELKA_ENDPOINTMODE_Default, "ZELKA_CONNECTORMODE_Default"},
  };
  // Every user's conference answers.
  ZelkaEndpointSetUserBackgroundHook([](const JexSharedVoidPtr*, bool) { return true; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    JexTestLogCapture log("info@ZelkaConnector");
    EXPECT_TRUE(ZelkaConnectorSetMode(c_, c.mode));
    EXPECT_EQ(ZelkaEndpointGetMode_(e), c.endpointMode);
    if (c.line != nullptr) {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, c.line), 1) << log.Dump();
    }
  }
  EXPECT_TRUE(ZelkaConnectorSetMode(c_, 1));
  // Refused while Dead: false, with the guard's warning, and the endpoint
  // keeps its mode.
  ZelkaConnectorSetState(c_, ZELKA_CONNECTORSTATE_Dead, "test");
  JexTestLogCapture warnings("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorSetMode(c_, 2));
  EXPECT_EQ(warnings.Count(JEX_LOGLEVEL_WARNING, "called while in state"), 1);
  EXPECT_EQ(ZelkaEndpointGetMode_(e), ZELKA_ENDPOINTMODE_Foreground);
  ZelkaConnectorSetState(c_, ZELKA_CONNECTORSTATE_Ready, "test");
  // An endpoint whose users' conferences refuse answers false through it.
  ZelkaEndpointSetUserBackgroundHook([](const JexSharedVoidPtr*, bool) { return false; });
  EXPECT_EQ(ZelkaConnectorSetMode(c_, 2), ZelkaEndpointGetUserCount(e) == 0);
  ZelkaEndpointSetUserBackgroundHook(nullptr);
}

}  // namespace zelkaconnectormode_test
