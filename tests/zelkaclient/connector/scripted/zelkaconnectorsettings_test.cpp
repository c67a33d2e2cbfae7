// The connector's settings: the guards over the states, the connection
// settings handed to the user at connect, TURN credentials through the
// endpoint's URI, product information, log levels and the mapped numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "jex/utils/jexuri.h"
#include "jex/zelkaclient/core/zelkaaudiosettings.h"
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkacpuprofile.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "tests/common/connectorfakes.h"
#include "tests/common/logcapture.h"
#include "tests/common/tempfolder.h"

namespace {

using namespace connectorfakes;

// A pointer to the running fixture's applied_, needed because the sink is a plain function pointer
// and can carry no context. SetUp fills it before installing the sink and TearDown clears it after
// removing the sink, so RecordFilter, which has no null check, never runs without a target.
std::vector<std::pair<int32_t, std::string>>* g_applied = nullptr;

bool RecordFilter(int32_t type, const char* filter) {
  g_applied->push_back({type, filter});
  return true;
}

class ZelkaConnectorSettingsTest : public ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    g_applied = &applied_;
    ZelkaConnectorSetLogFilterSink_(&RecordFilter);
  }
  // The sink and the DMI folder are set without naming a connector, so they would outlast the
  // test. Left in place, the sink would write through a pointer to a fixture that is gone, and the
  // folder would name a deleted temporary one.
  void TearDown() override {
    ZelkaConnectorSetLogFilterSink_(nullptr);
    ZelkaConnectorSetDmiFolder_(nullptr);
    g_applied = nullptr;
    ConnectorTest::TearDown();
  }
  // Puts the connector into a state directly, with none of the steps that normally lead there.
  // Nothing undoes it, so a test that forces Dead sets Ready again before it ends.
  void Force(int32_t state) { ZelkaConnectorSetState(c_, state, "test"); }
  std::vector<std::pair<int32_t, std::string>> applied_;
};

// Which operations each state accepts: R only in Ready, A anything but
// Idle, Disabling and Dead, N always.
TEST_F(ZelkaConnectorSettingsTest, GuardsOverTheStates) {
  struct Op {
    const char* name;
    char guard;
    bool (*call)(ZelkaConnector*);
  };
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer in
  // Op. The arguments are ones the operation accepts, so a false answer can only come from the
  // guard.
  const Op ops[] = {
      {"SetUDPTransport", 'R', [](ZelkaConnector* c) { return ZelkaConnectorSetUDPTransport(c, false); }},
      {"SetWebProxyTransportAddress", 'R',
       [](ZelkaConnector* c) { return ZelkaConnectorSetWebProxyTransportAddress(c, "p", 8080); }},
      {"SetCertificateAuthorityFile", 'R',
       [](ZelkaConnector* c) { return ZelkaConnectorSetCertificateAuthorityFile(c, "/ca.pem"); }},
      {"SetTURNServerCertificateRequired", 'R',
       [](ZelkaConnector* c) { return ZelkaConnectorSetTURNServerCertificateRequired(c, true); }},
      {"SetCpuTradeOffProfile", 'R', [](ZelkaConnector* c) { return ZelkaConnectorSetCpuTradeOffProfile(c, 1); }},
      {"SelectDefaultNetworkInterfaceForMedia", 'R',
       [](ZelkaConnector* c) { return ZelkaConnectorSelectDefaultNetworkInterfaceForMedia(c); }},
      {"SetAudioPacketInterval", 'A',
       [](ZelkaConnector* c) { return ZelkaConnectorSetAudioPacketInterval(c, 40); }},
      {"SetMinMicrophoneVolume", 'A', [](ZelkaConnector* c) { return ZelkaConnectorSetMinMicrophoneVolume(c, 50); }},
      {"SetLogLevel", 'A', [](ZelkaConnector* c) { return ZelkaConnectorSetLogLevel(c, 0, 0); }},
      {"SetConferenceNumber", 'A', [](ZelkaConnector* c) { return ZelkaConnectorSetConferenceNumber(c, "1234"); }},
      {"SetExperimentalOptions", 'N',
       [](ZelkaConnector* c) { return ZelkaConnectorSetExperimentalOptions(c, "{\"PTZ\":true}"); }},
  };
  // One state for each outcome: Ready accepts R, A and N, Connected accepts A and N, and Dead
  // accepts N alone.
  const int32_t states[] = {ZELKA_CONNECTORSTATE_Ready, ZELKA_CONNECTORSTATE_Connected,
                            ZELKA_CONNECTORSTATE_Dead};
  for (int32_t state : states) {
    Force(state);
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " in " + ZelkaConnectorStateName(state));
      // For example, in Connected SetUDPTransport (R) must give false and log one warning, while
      // SetLogLevel (A) must give true and log none. In Dead only SetExperimentalOptions is still
      // expected to succeed.
      bool expected = op.guard == 'N' || (op.guard == 'R' && state == ZELKA_CONNECTORSTATE_Ready) ||
                      (op.guard == 'A' && state != ZELKA_CONNECTORSTATE_Dead);
      // A new capture for each call, so the count below belongs to this operation alone.
      JexTestLogCapture log("warning@ZelkaConnector");
      EXPECT_EQ(op.call(c_), expected);
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "called while in state"), expected ? 0 : 1);
    }
  }
  // A getter has no way to report a refusal, so in Dead each one answers with a fixed value
  // instead. The statistic rate is unsigned, and its answer is the largest 32-bit value.
  Force(ZELKA_CONNECTORSTATE_Dead);
  EXPECT_EQ(ZelkaConnectorGetAudioMode(c_), 3);
  EXPECT_EQ(ZelkaConnectorGetMicrophoneMaxBoostLevel(c_), -1.0);
  EXPECT_EQ(ZelkaConnectorGetStatisticRate(c_), 4294967295u);
  EXPECT_EQ(ZelkaConnectorGetLogLevel(c_, 0), 2);
  Force(ZELKA_CONNECTORSTATE_Ready);
}

TEST_F(ZelkaConnectorSettingsTest, ConnectionSettingsReachTheUserAtConnect) {
  ASSERT_TRUE(ZelkaConnectorSetUDPTransport(c_, false));
  ASSERT_TRUE(ZelkaConnectorSetCertificateAuthorityList(c_, "PEM"));
  ASSERT_TRUE(ZelkaConnectorSetWebProxyAddressCredentials(c_, "proxy.test", "pat", "s3cret"));
  ASSERT_TRUE(ZelkaConnectorSetWebProxyTransportAddress(c_, "proxy.test", 3128));
  ASSERT_TRUE(ConnectWithToken());
  // Comparing whole vectors checks the order of the settings as well as their content, and that
  // nothing else was handed over.
  EXPECT_EQ(user_->settings,
            (std::vector<std::string>{"transports:011", "ca:PEM:-", "proxy:proxy.test:pat",
                                      "explicit:proxy.test:3128"}));
  // A nonzero result ends this connect and brings the connector back to Ready, which the proxy
  // setters and the second connect below need.
  user_->callbacks.loginComplete(&c_->user, 1);
  ASSERT_EQ(State(), ZELKA_CONNECTORSTATE_Ready);

  // Proxy transport off turns discovery off; on again, both are on and the
  // address is no longer handed over as an explicit one.
  ASSERT_TRUE(ZelkaConnectorSetWebProxyTransport(c_, false));
  EXPECT_FALSE(c_->proxyAutomatic);
  ASSERT_TRUE(ZelkaConnectorSetWebProxyTransport(c_, true));
  EXPECT_TRUE(c_->proxyAutomatic);
  // Emptied so that the next comparison sees only what the second connect hands over. The
  // transports, the authority list and the proxy credentials are expected again although nobody
  // set them anew; only the explicit address has gone.
  user_->settings.clear();
  ASSERT_TRUE(ConnectWithToken());
  EXPECT_EQ(user_->settings,
            (std::vector<std::string>{"transports:011", "ca:PEM:-", "proxy:proxy.test:pat"}));

  // Refused while a connect runs: the stored value stays.
  user_->callbacks.loginComplete(&c_->user, 0);
  // The attempt asks for true while false is stored since the start of the test, so a setter that
  // wrote the value before checking its guard would be caught.
  EXPECT_FALSE(ZelkaConnectorSetUDPTransport(c_, true));
  EXPECT_FALSE(c_->udpTransport);
}

// The password never shows in the log, and "&" or "%" in the credentials
// come back whole from the URI the endpoint builds.
TEST_F(ZelkaConnectorSettingsTest, TurnCredentialsRoundTrip) {
  struct Case {
    int32_t base;
    const char* prefix;
  };
  // 0 gives TLS over TCP, 1 plain TCP and 2 UDP. The last row shows that an unknown number is not
  // refused but treated like 0, the encrypted choice.
  const Case cases[] = {{0, "turns:turn.test:3478?transport=tcp"},
                        {1, "turn:turn.test:3478?transport=tcp"},
                        {2, "turn:turn.test:3478?transport=udp"},
                        {9, "turns:turn.test:3478?transport=tcp"}};
  auto* e = static_cast<ZelkaEndpoint*>(c_->endpoint.object);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.base);
    // Opened before the credentials are set and listening to every category, so a password written
    // by any layer on the way to the endpoint is found.
    JexTestLogCapture log("all@all");
    ASSERT_TRUE(ZelkaConnectorSetTURNAddressCredentials(c_, "turn.test", 3478, "u&=1",
                                                        "p&a%25ss=", k.base));
    EXPECT_EQ(log.Dump().find("p&a"), std::string::npos);
    std::string uri = e->turnServer.text;
    // Searching backwards from position 0 can match only there, which makes this a test for
    // "starts with".
    ASSERT_EQ(uri.rfind(k.prefix, 0), 0u) << uri;
    // Cuts one value out of the URI and decodes it. The value starts after "&", the key and "=",
    // so for "usr" 5 characters past the match, and runs to the next "&". For the last field that
    // search finds nothing and substr stops at the end of the text. An "&" left unescaped inside a
    // value would cut it short and fail the comparison.
    auto field = [&](const std::string& key) {
      size_t at = uri.find("&" + key + "=");
      EXPECT_NE(at, std::string::npos) << uri;
      size_t from = at + key.size() + 2;
      std::string raw = uri.substr(from, uri.find('&', from) - from);
      JexString decoded;
      JexStringConstructDefault(&decoded, JexMemoryGetAllocator());
      JexUriPercentDecodeAppend(&decoded, raw.c_str());
      // Copied out first, because the text belongs to decoded and goes away with it.
      std::string text = decoded.text;
      JexStringDestruct(&decoded);
      return text;
    };
    EXPECT_EQ(field("usr"), "u&=1");
    // The password itself contains the characters "%25". Its "%" must be escaped once more, to
    // "%2525", for a single decoding to give "%25" back; left as it was, it would decode to "%".
    EXPECT_EQ(field("pwd"), "p&a%25ss=");
  }
}

// Product information entries built through their record functions.
struct Entries {
  std::vector<ZelkaConnectorProductInformation> items;
  Entries(std::initializer_list<std::pair<int32_t, const char*>> list) {
    // Sized once before any record is constructed, so the records are built in their final place
    // and the vector never moves them. The destructor must then destruct each one, since the
    // vector does not know their record functions.
    items.resize(list.size());
    size_t i = 0;
    for (auto& [name, value] : list) {
      ZelkaConnectorProductInformationConstructDefault(&items[i], JexMemoryGetAllocator());
      items[i].propertyName = name;
      JexStringAssignCStr(&items[i].value, value);
      ++i;
    }
  }
  ~Entries() {
    for (auto& item : items) ZelkaConnectorProductInformationDestruct(&item);
  }
};

TEST_F(ZelkaConnectorSettingsTest, ProductInformation) {
  JexTestTempFolder dmi("dmi");
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before it is read. The spaces and line break at the end are there to be trimmed: the model
  // expected below is "Zelka Labs Bench 7", both parts joined by one space.
  std::ofstream(dmi.Path() + "/sys_vendor") << "Zelka Labs  \n";
  std::ofstream(dmi.Path() + "/product_name") << "Bench 7\n";
  ZelkaConnectorSetDmiFolder_(dmi.Path().c_str());
  // Property 1 is the version and 0 the name. A list without a name is refused, whether it holds
  // only a version or nothing at all.
  Entries onlyVersion{{1, "1.0"}};
  EXPECT_FALSE(ZelkaConnectorSetProductInfo(c_, onlyVersion.items.data(), 1));
  EXPECT_FALSE(ZelkaConnectorSetProductInfo(c_, nullptr, 0));
  // The name is given twice on purpose: the later entry wins, so "Second" is expected.
  Entries items{{0, "First"}, {1, "2.5"}, {0, "Second"}};
  ASSERT_TRUE(ZelkaConnectorSetProductInfo(c_, items.items.data(), 3));
  auto* e = static_cast<ZelkaEndpoint*>(c_->endpoint.object);
  auto value = [&](const char* key) {
    const JexString* v = ZelkaProductInfoFind(&e->productInfo, key);
    return v != nullptr ? std::string(v->text) : std::string("<none>");
  };
  EXPECT_EQ(value("ApplicationName"), "Second");
  EXPECT_EQ(value("ApplicationVersion"), "2.5");
  // The rest of the value depends on the machine running the test, so only its start is compared.
  EXPECT_EQ(value("ApplicationOS").rfind("Linux ", 0), 0u) << value("ApplicationOS");
  EXPECT_EQ(value("DeviceModel"), "Zelka Labs Bench 7");

  // No readable model: the key is left out.
  std::string missing = dmi.Path() + "/missing";
  ZelkaConnectorSetDmiFolder_(missing.c_str());
  JexTestLogCapture log("error@ZelkaConnector");
  // Only the first two entries are passed, so the name is "First" this time. The model stored by
  // the earlier call must vanish too: a new call replaces the information and does not merge into
  // it.
  ASSERT_TRUE(ZelkaConnectorSetProductInfo(c_, items.items.data(), 2));
  EXPECT_EQ(value("ApplicationName"), "First");
  EXPECT_EQ(value("DeviceModel"), "<none>");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to get hardware model."), 1);
}

TEST_F(ZelkaConnectorSettingsTest, LogLevels) {
  JexString production, debug;
  JexStringConstructDefault(&production, JexMemoryGetAllocator());
  JexStringConstructDefault(&debug, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaConnectorLogLevelToStrFilter(0, nullptr, &production));
  ASSERT_TRUE(ZelkaConnectorLogLevelToStrFilter(1, nullptr, &debug));
  EXPECT_NE(std::string(debug.text).find("debug@ZelkaCameraEffect  debug@JexWindowCapturer"),
            std::string::npos);
  // 2 is what a logger without a level reads as, while logger 1 starts at level 0.
  EXPECT_EQ(ZelkaConnectorGetLogLevel(c_, 2), 2);
  EXPECT_EQ(ZelkaConnectorGetLogLevel(c_, 1), 0);

  struct Case {
    int32_t type, level;
    bool ok;
    int32_t stored;  // the level read back afterwards
  };
  const Case cases[] = {
      {1, 1, true, 1},   // file, debug
      {2, 2, false, 2},  // not a level: nothing stored
      {7, 1, false, 2},  // unknown logger: refused, nothing applied
      {3, 0, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    applied_.clear();
    EXPECT_EQ(ZelkaConnectorSetLogLevel(c_, k.type, k.level), k.ok);
    // The sink hears of a level exactly once when it is accepted and not at all when it is
    // refused.
    EXPECT_EQ(applied_.size(), k.ok ? 1u : 0u);
    EXPECT_EQ(ZelkaConnectorGetLogLevel(c_, k.type), k.stored);
  }
  applied_.clear();
  // No row above touched logger 0, so it is still at level 0 and its filter is the production
  // text. The extra options are appended to that text after a space and do not replace it.
  ASSERT_TRUE(ZelkaConnectorSetAdvancedLogOptions(c_, 0, "debug@JexIce"));
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].second, std::string(production.text) + " debug@JexIce");
  // The feedback logger never had a level: "Unknown Log level 2".
  EXPECT_FALSE(ZelkaConnectorSetAdvancedLogOptions(c_, 2, "x"));
  JexStringDestruct(&debug);
  JexStringDestruct(&production);
}

TEST_F(ZelkaConnectorSettingsTest, MappedNumbers) {
  // Unknown numbers are treated differently by each setting: audio mode 7 is accepted and reads
  // back as 0, codec 4 is refused, and profile 5 is accepted and reads back as 1.
  ASSERT_TRUE(ZelkaConnectorSetAudioMode(c_, 7));
  EXPECT_EQ(ZelkaConnectorGetAudioMode(c_), 0);
  ASSERT_TRUE(ZelkaConnectorSetAudioMode(c_, 2));
  EXPECT_EQ(ZelkaConnectorGetAudioMode(c_), 2);
  ASSERT_TRUE(ZelkaConnectorSetAudioMode(c_, 0));
  ASSERT_TRUE(ZelkaConnectorSetPreferredAudioCodec(c_, 1));
  EXPECT_EQ(ZelkaConnectorGetPreferredAudioCodec(c_), 1);
  EXPECT_FALSE(ZelkaConnectorSetPreferredAudioCodec(c_, 4));
  ASSERT_TRUE(ZelkaConnectorSetPreferredAudioCodec(c_, 0));
  ASSERT_TRUE(ZelkaConnectorSetCpuTradeOffProfile(c_, 5));
  EXPECT_EQ(ZelkaConnectorGetCpuTradeOffProfile(c_), 1);
  ASSERT_TRUE(ZelkaConnectorSetCpuTradeOffProfile(c_, 2));
  EXPECT_EQ(ZelkaConnectorGetCpuTradeOffProfile(c_), 2);
  // Set on the endpoint, past the connector's own setter, which shows that the getter asks the
  // endpoint and maps its answer.
  ZelkaEndpointSetCpuTradeOffProfile(static_cast<ZelkaEndpoint*>(c_->endpoint.object), 3);
  EXPECT_EQ(ZelkaConnectorGetCpuTradeOffProfile(c_), 1);  // LowAlt reads as Medium
  ASSERT_TRUE(ZelkaConnectorSetCpuTradeOffProfile(c_, 1));
}

}  // namespace

namespace {

TEST_F(ZelkaConnectorSettingsTest, DebugServiceAndLoggerTypes) {
  EXPECT_EQ(ZelkaConnectorLoggerTypeToEndpointLoggerType(3), 3);
  // An unknown logger type falls back to 0 here, whereas ZelkaConnectorSetLogLevel refuses the
  // same 7.
  EXPECT_EQ(ZelkaConnectorLoggerTypeToEndpointLoggerType(7), 0);
  // Gives logger 3 a level first, so that the 2 read after debugging is disabled shows that the
  // level was taken away.
  ASSERT_TRUE(ZelkaConnectorSetLogLevel(c_, 3, 1));
  // 70000 does not fit in 16 bits and is refused even in Ready, while 0 with an empty string is
  // accepted.
  EXPECT_FALSE(ZelkaConnectorEnableDebug(c_, 70000, nullptr));
  ASSERT_TRUE(ZelkaConnectorEnableDebug(c_, 0, ""));
  // The endpoint's debug mode, ended with it.
  EXPECT_TRUE(ZelkaEndpointIsDebugEnabled(ZelkaConnectorEndpoint_(c_)));
  ASSERT_TRUE(ZelkaConnectorDisableDebug(c_));
  EXPECT_FALSE(ZelkaEndpointIsDebugEnabled(ZelkaConnectorEndpoint_(c_)));
  EXPECT_EQ(ZelkaConnectorGetLogLevel(c_, 3), 2);
  ZelkaConnectorSetState(c_, ZELKA_CONNECTORSTATE_Dead, "test");
  EXPECT_FALSE(ZelkaConnectorEnableDebug(c_, 0, nullptr));
  EXPECT_FALSE(ZelkaConnectorStartNextLogFile(c_));
  ZelkaConnectorSetState(c_, ZELKA_CONNECTORSTATE_Ready, "test");
}

}  // namespace
