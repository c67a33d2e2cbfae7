// The connector's analytics operations over its real endpoint: the
// collector's options and event table through the one-shot getters, the
// push service's URL, and the refusals of a dead connector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/zelkaclient/connector/zelkaconnectoranalytics.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"

namespace {

using namespace connectorfakes;

// The getters take plain function pointers, so the listeners leave their results in these globals
// for the test to read. Options are appended, not replaced, so the vector's length also shows how
// often the listener ran.
std::vector<std::string> g_options;
void OnOptions(const JexSharedVoidPtr*, const ZelkaConnectorGoogleAnalyticsOptions* options) {
  g_options.push_back(std::string(options->id.text) + "/" + options->key.text);
}

struct Entry {
  int32_t category, action;
  bool enable;
};
// Holds the last table only, while g_tables counts every delivery.
std::vector<Entry> g_table;
int g_tables = 0;
ZelkaConnector* g_connector = nullptr;
bool g_nestedAccepted = false;
void OnTable(const JexSharedVoidPtr*, const ZelkaConnectorGoogleAnalyticsEventTable* const* entries,
             JexSizeT count) {
  g_tables++;
  g_table.clear();
  // The fields are copied out, so the tests need none of the entry pointers once the listener has
  // returned.
  for (JexSizeT i = 0; i < count; ++i)
    g_table.push_back({entries[i]->eventCategory, entries[i]->eventAction, entries[i]->enable});
}
// Asks for the table again from inside the answer. The inner request names OnTable rather than
// this function, so the nesting stops after one level.
void OnTableAsksAgain(const JexSharedVoidPtr* c, const ZelkaConnectorGoogleAnalyticsEventTable* const* e,
                      JexSizeT count) {
  // The slot is free again when the answer arrives.
  g_nestedAccepted = ZelkaConnectorGetGoogleAnalyticsEventTable(g_connector, &OnTable);
  // OnTable clears g_table first, so the outer answer replaces what is there instead of doubling
  // the entries.
  OnTable(c, e, count);
}

class ZelkaConnectorAnalyticsTest : public ConnectorTest {
 protected:
  // The globals outlive each test and are reset here. g_connector is taken from c_ only after the
  // base set-up has run.
  void SetUp() override {
    ConnectorTest::SetUp();
    g_options.clear();
    g_table.clear();
    g_tables = 0;
    g_connector = c_;
    g_nestedAccepted = false;
  }
};

TEST_F(ZelkaConnectorAnalyticsTest, CollectorOptionsRoundTrip) {
  ZelkaConnectorGoogleAnalyticsOptions options;
  ASSERT_NE(ZelkaConnectorGoogleAnalyticsOptionsConstructDefault(&options, JexMemoryGetAllocator()),
            nullptr);
  // The strings are assigned only after the default construction has succeeded, and the options
  // are destructed once the start call has returned.
  JexStringAssignCStr(&options.id, "G-TEST1");
  JexStringAssignCStr(&options.key, "secret1");
  // The collector runs from the endpoint's start; a new id and key need a
  // fresh start.
  EXPECT_TRUE(ZelkaConnectorStopGoogleAnalyticsService(c_));
  EXPECT_TRUE(ZelkaConnectorStartGoogleAnalyticsService(c_, &options));
  ZelkaConnectorGoogleAnalyticsOptionsDestruct(&options);
  EXPECT_TRUE(ZelkaConnectorIsGoogleAnalyticsServiceEnabled(c_));
  ASSERT_TRUE(ZelkaConnectorGetGoogleAnalyticsOptions(c_, &OnOptions));
  // One element means one answer; OnOptions joins id and key with a slash.
  EXPECT_EQ(g_options, (std::vector<std::string>{"G-TEST1/secret1"}));
  // An empty slot shows that the answered request no longer holds its listener.
  EXPECT_EQ(c_->oneShot[ZELKA_CONNECTORONESHOT_AnalyticsOptions].load(), nullptr);
  EXPECT_TRUE(ZelkaConnectorStopGoogleAnalyticsService(c_));
  EXPECT_FALSE(ZelkaConnectorIsGoogleAnalyticsServiceEnabled(c_));
}

TEST_F(ZelkaConnectorAnalyticsTest, EventTableEntriesAreClampedAndTheSlotFreed) {
  // Both the outer and the nested answer are expected by the time this call returns, hence a count
  // of 2.
  ASSERT_TRUE(ZelkaConnectorGetGoogleAnalyticsEventTable(c_, &OnTableAsksAgain));
  EXPECT_TRUE(g_nestedAccepted);
  EXPECT_EQ(g_tables, 2);
  ASSERT_FALSE(g_table.empty());
  for (const Entry& e : g_table) {
    EXPECT_TRUE(e.category >= 0 && e.category <= 5) << e.category;
    EXPECT_TRUE(e.action >= 0 && e.action <= 31) << e.action;
  }
  // Switching an action off shows in the next table.
  const Entry first = g_table[0];
  // Sends the opposite of the entry's present setting, so the check works whichever way it starts.
  // It then reads entry 0 again, which relies on the table keeping its order between calls.
  ASSERT_TRUE(ZelkaConnectorGoogleAnalyticsControlEventAction(c_, first.category, first.action,
                                                              !first.enable));
  ASSERT_TRUE(ZelkaConnectorGetGoogleAnalyticsEventTable(c_, &OnTable));
  EXPECT_EQ(g_table[0].enable, !first.enable);
  EXPECT_FALSE(ZelkaConnectorGetGoogleAnalyticsEventTable(c_, nullptr));
}

TEST_F(ZelkaConnectorAnalyticsTest, PushServiceUrl) {
  EXPECT_FALSE(ZelkaConnectorStartNuvarisService(c_, ""));
  EXPECT_FALSE(ZelkaConnectorStartNuvarisService(c_, nullptr));
  ASSERT_TRUE(ZelkaConnectorStartNuvarisService(c_, "https://127.0.0.1:9/push"));
  EXPECT_TRUE(ZelkaConnectorIsNuvarisServiceEnabled(c_));
  // The service's push path is added to the server's address.
  EXPECT_EQ(std::string(ZelkaConnectorGetNuvarisServiceUrl(c_)).rfind("https://127.0.0.1:9/push", 0),
            0u);
  const char* params[] = {"a", "b"};
  EXPECT_TRUE(ZelkaConnectorNuvarisNotifyEvent(c_, "joined", params, 2));
  // A count of 2 without an array is refused, although the same event with its two parameters was
  // accepted just before.
  EXPECT_FALSE(ZelkaConnectorNuvarisNotifyEvent(c_, "joined", nullptr, 2));
  EXPECT_TRUE(ZelkaConnectorStopNuvarisService(c_));
  EXPECT_FALSE(ZelkaConnectorIsNuvarisServiceEnabled(c_));
}

TEST_F(ZelkaConnectorAnalyticsTest, DeadConnectorRefusesEverything) {
  ASSERT_TRUE(ZelkaConnectorDisable(c_));
  // Capturing starts after the disable, so only warnings from the calls below are counted.
  JexTestLogCapture log("warning@ZelkaConnector");
  EXPECT_FALSE(ZelkaConnectorStartGoogleAnalyticsService(c_, nullptr));
  // Category 9 and action 40 lie outside the 0 to 5 and 0 to 31 seen in the table, yet the dead
  // state is still what gets logged.
  EXPECT_FALSE(ZelkaConnectorGoogleAnalyticsControlEventAction(c_, 9, 40, true));
  EXPECT_FALSE(ZelkaConnectorGetGoogleAnalyticsOptions(c_, &OnOptions));
  EXPECT_FALSE(ZelkaConnectorGetGoogleAnalyticsEventTable(c_, &OnTable));
  EXPECT_EQ(ZelkaConnectorGetNuvarisServiceUrl(c_), nullptr);
  EXPECT_FALSE(ZelkaConnectorNuvarisNotifyEvent(c_, "x", nullptr, 0));
  // One warning for each of the six calls above, the URL getter included, which answers null
  // instead of false.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state ZELKA_CONNECTORSTATE_Dead"), 6);
  // A refused getter must not call its listener either.
  EXPECT_TRUE(g_options.empty());
  EXPECT_EQ(g_tables, 0);
}

}  // namespace
