// The connector's device operations and options over its real endpoint:
// the one-shot query of the active network interfaces, virtual source
// shares and frames, the endpoint's options and the version texts.
#include <gtest/gtest.h>

#include <string>

#include "jex/zelkaclient/connector/zelkaconnectordevices.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace zelkaconnectordevices_test {

namespace {

using namespace connectorfakes;

// The callbacks get no context argument, so their results are kept in globals, which SetUp resets
// for each test.
int g_answers = 0;
bool g_bothGiven = false;
ZelkaConnector* g_connector = nullptr;
bool g_nestedAccepted = false;
void OnActive(const JexSharedVoidPtr*, const JexSharedVoidPtr* media,
              const JexSharedVoidPtr* signaling) {
  g_answers++;
  // Overwritten by each answer, so after several answers it describes the last one.
  g_bothGiven = media != nullptr && signaling != nullptr;
}
void OnActiveAsksAgain(const JexSharedVoidPtr* c, const JexSharedVoidPtr* m,
                       const JexSharedVoidPtr* s) {
  // Asks again while the first answer is still being delivered. That can be accepted only if the
  // connector empties the slot before it calls the callback.
  g_nestedAccepted = ZelkaConnectorGetActiveNetworkInterface(g_connector, &OnActive);
  OnActive(c, m, s);
}

class ZelkaConnectorDevicesTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_answers = 0;
    g_bothGiven = false;
    g_connector = c_;
    g_nestedAccepted = false;
  }
};

TEST_F(ZelkaConnectorDevicesTest, ActiveInterfacesAnswerOnceAndFreeTheSlot) {
  // The answers arrive before the call returns: the nested request is answered by OnActive, then
  // the outer callback counts itself, which makes 1 + 1 = 2.
  ASSERT_TRUE(ZelkaConnectorGetActiveNetworkInterface(c_, &OnActiveAsksAgain));
  EXPECT_TRUE(g_nestedAccepted);
  EXPECT_EQ(g_answers, 2);
  EXPECT_TRUE(g_bothGiven);
  EXPECT_EQ(c_->oneShot[ZELKA_CONNECTORONESHOT_ActiveNetworkInterface].load(), nullptr);
  EXPECT_FALSE(ZelkaConnectorGetActiveNetworkInterface(c_, nullptr));
  // A request still waiting refuses the next one.
  JexTestLogCapture log("warning@ZelkaConnector");
  // Any non-null pointer in the slot marks a request as pending. Storing one by hand creates that
  // state, which the immediate answers would otherwise not leave behind.
  c_->oneShot[ZELKA_CONNECTORONESHOT_ActiveNetworkInterface].store(reinterpret_cast<void*>(&OnActive));
  EXPECT_FALSE(ZelkaConnectorGetActiveNetworkInterface(c_, &OnActive));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Waiting for previous call response for GetActiveNetworkInterface."),
            1);
  // The refused request must not call its callback, so the count stays at the two answers from
  // above.
  EXPECT_EQ(g_answers, 2);
}

TEST_F(ZelkaConnectorDevicesTest, VirtualSourceFramesNeedAFrame) {
  JexSharedVoidPtr empty;
  JexSharedVoidPtrConstructDefault(&empty);
  // The frame is missing in two ways, first as a null handle and then as a handle without an
  // object. The source handle is empty in both calls.
  EXPECT_FALSE(ZelkaConnectorSendVirtualAudioSourceFrame(c_, &empty, nullptr));
  EXPECT_FALSE(ZelkaConnectorSendVirtualAudioSourceFrame(c_, &empty, &empty));
}

TEST_F(ZelkaConnectorDevicesTest, OptionsGoToTheEndpoint) {
  // An unfinished JSON object is refused as a whole.
  EXPECT_FALSE(ZelkaConnectorSetOptions(c_, "{"));
  EXPECT_TRUE(ZelkaConnectorSetOptions(c_, R"({"conferenceReferenceNumber": "c-17"})"));
  // The option set as conferenceReferenceNumber is read back through the conference number getter.
  EXPECT_STREQ(ZelkaConnectorGetConferenceNumber(c_), "c-17");
  const char* options = ZelkaConnectorGetOptions(c_);
  ASSERT_NE(options, nullptr);
  // Checks only that the options come back as a JSON object, so new options do not disturb this
  // test.
  EXPECT_EQ(options[0], '{');
  EXPECT_STREQ(ZelkaConnectorGetVersion(), "26.1.3.2");
  EXPECT_STREQ(ZelkaConnectorGetVersionWithoutBuildNumber(), "26.1.3");
}

TEST_F(ZelkaConnectorDevicesTest, DeadConnectorRefuses) {
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorGetActiveNetworkInterface(c_, &OnActive));
  EXPECT_FALSE(ZelkaConnectorSelectVirtualSourceWindowShare(c_, nullptr));
  EXPECT_FALSE(ZelkaConnectorSelectVirtualAudioContentShare(c_, nullptr));
  EXPECT_FALSE(ZelkaConnectorSetOptions(c_, "{}"));
  EXPECT_EQ(ZelkaConnectorGetOptions(c_), nullptr);
  EXPECT_FALSE(ZelkaConnectorSetAdvancedOptions(c_, "{}"));
  // Six guarded calls give six warnings, one for each. The options getter refuses with null
  // because it returns a text; the version texts take no connector and still answer.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 6);
  EXPECT_STREQ(ZelkaConnectorGetVersion(), "26.1.3.2");
  EXPECT_EQ(g_answers, 0);
}

}  // namespace

}  // namespace zelkaconnectordevices_test
