// Analytics events and statistics records posted to python3's http.server
// (the collector over TLS with its certificate, the push endpoint plain).
#include "common/heap.h"
#include "jex/analytics/jexanalytics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/http/jexweb.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/web/jexjson.h"
#include "networkservice/httppeer.h"
#include "transport/pythonpeer.h"

namespace {

// Runs a real analytics object against a Python HTTP peer on the loopback address and checks what
// arrives there, what is logged and what the object stores. The suite starts the modules once.
// Each test then builds its own socket loop, TCP and TLS transports, peer process and analytics
// object, and takes them down again. A test sets the collector or push address, starts a service,
// sends, and reads the request back from the peer's output through NextRequest. Requests come back
// in the order the peer printed them, so a test must read one before it can check the next.
class AnalyticsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexRandomInitialize());
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexWebInitialize());
    ASSERT_TRUE(JexNetworkServiceInitialize());
    ASSERT_TRUE(JexAnalyticsInitialize());
  }
  // Takes the modules down in the reverse of the order in which SetUpTestSuite started them.
  static void TearDownTestSuite() {
    JexAnalyticsUninitialize();
    JexNetworkServiceUninitialize();
    JexWebUninitialize();
    JexCsTlsUninitialize();
    JexRandomUninitialize();
  }
  void SetUp() override {
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    // The TCP transport gets an array of engines. Here it holds just the one engine of loop_, so
    // loop_ has to outlive tcp_.
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, Heap()), nullptr);
    // TLS is layered on the TCP plug-in, which is why tls_ is built after tcp_ and destructed
    // before it.
    ASSERT_NE(
        JexCsTlsTransportConstruct(&tls_, "TLS", JexTcpTransportGetPlugIn(&tcp_), nullptr, Heap()),
        nullptr);
    JexTransportManager* m = JexTransportManagerGetDefault();
    ASSERT_TRUE(JexTransportManagerRegisterTransport(m, JexTcpTransportGetPlugIn(&tcp_)));
    ASSERT_TRUE(JexTransportManagerRegisterTransport(m, JexCsTlsTransportGetPlugIn(&tls_)));
    peer_ = new JexTestPythonPeer(JexTestHttpPeerProgram(temp_.Path()));
    std::string line;
    // rfind with position 0 is a prefix test. Whatever the peer prints before its port line is
    // skipped, and the loop also ends when no more lines can be read.
    while (peer_->ReadLine(&line) && line.rfind("PORTS ", 0) != 0) {
    }
    // The six characters of the prefix are cut off and the rest is read as two numbers. "PORTS
    // 8080 8443" gives port_ 8080 for plain HTTP and securePort_ 8443 for TLS.
    std::istringstream(line.substr(6)) >> port_ >> securePort_;
    ASSERT_NE(port_, 0);
    std::ifstream file(temp_ / "server.crt");
    std::stringstream pem;
    pem << file.rdbuf();
    ca_ = pem.str();
    // Of the objects built here, only the analytics object uses allocator_; the transports take
    // Heap(). The check at the end of TearDown is therefore about analytics memory.
    ASSERT_NE(JexAnalyticsConstruct(&analytics_, "3.4.5", allocator_.Get()), nullptr);
  }
  void TearDown() override {
    // The analytics object goes first, while the peer, the transports and the loop it may be using
    // still exist.
    JexSharedPtrDestruct(&analytics_);
    // The settings are set without an analytics object, so they outlive analytics_ and would carry
    // over into the next test if they were not reset.
    JexAnalyticsResetSettings();
    peer_->WriteLine("stop");
    delete peer_;
    JexTransportManager* m = JexTransportManagerGetDefault();
    // Both transports leave the default manager before they are destructed, so the manager is not
    // left with plug-ins of dead objects.
    JexTransportManagerUnregisterTransport(m, JexCsTlsTransportGetPlugIn(&tls_));
    JexTransportManagerUnregisterTransport(m, JexTcpTransportGetPlugIn(&tcp_));
    JexCsTlsTransportDestruct(&tls_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    // This has to come after analytics_ is destructed, because memory it still held would
    // otherwise be outstanding at the check.
    EXPECT_EQ(allocator_.Problems(), "");
  }
  // The next request the server saw: its line and body.
  std::pair<std::string, std::string> NextRequest() {
    std::string line, request, body;
    // Reads up to the "END" line that closes one request. If the peer's output stops earlier, the
    // parts gathered so far are returned, and a missing part stays empty.
    while (peer_->ReadLine(&line)) {
      if (line.rfind("REQ ", 0) == 0) request = line.substr(4);
      if (line.rfind("BODY ", 0) == 0) body = line.substr(5);
      if (line == "END") break;
    }
    return {request, body};
  }
  // Gives the tests the stored fields that have no getter in use here. The pointer is good only
  // while analytics_ holds the object.
  JexAnalyticsImpl* Impl() { return (JexAnalyticsImpl*)JexSharedPtrGet(&analytics_); }

  JexTestTempFolder temp_{"analytics"};
  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexCsTlsTransport tls_;
  JexTestPythonPeer* peer_ = nullptr;
  int port_ = 0, securePort_ = 0;
  std::string ca_;
  JexSharedPtr analytics_;
};

TEST_F(AnalyticsTest, EventsGoToTheCollectorOfTheSettings) {
  EXPECT_FALSE(JexAnalyticsGoogleSendAction(&analytics_, 13));  // not started: nothing sent
  // The collector is named without a scheme and with the TLS port, since events go there over TLS.
  const std::string host = "127.0.0.1:" + std::to_string(securePort_);
  ASSERT_TRUE(JexAnalyticsSetSettings(host.c_str(), nullptr, nullptr));
  JexAnalyticsSetCA(&analytics_, ca_.c_str(), nullptr);
  // A measurement id without its secret is refused. The two are given together, or both are left
  // out as in the next call, which leaves them to the settings.
  EXPECT_FALSE(JexAnalyticsStartGoogleService(&analytics_, "G-ABCDEFGHIJ", nullptr, "c-1"));
  ASSERT_TRUE(JexAnalyticsStartGoogleService(&analytics_, nullptr, nullptr, "c-1"));
  // A second start is refused while the service runs, even with the same arguments.
  EXPECT_FALSE(JexAnalyticsStartGoogleService(&analytics_, nullptr, nullptr, "c-1"));
  EXPECT_TRUE(JexAnalyticsIsGoogleServiceStarted(&analytics_));
  JexAnalyticsGoogleSetConferenceInfo(&analytics_, "Portal.Example.COM", "guest");
  JexAnalyticsSetApplicationInfo(&analytics_, "app", "2.0");
  {
    // No id or secret is built in: with neither named, nothing leaves.
    JexTestLogCapture log({.filter = "all@all", .category = "JexAnalytics", .onlyCategory = true});
    EXPECT_FALSE(JexAnalyticsGoogleSendAction(&analytics_, 13));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "No measurement id and secret are set"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "requestUrl"), 0) << log.Dump();
  }
  // The null host leaves the collector set earlier in place, as the next event still reaches the
  // peer. The running service picks up the new id and secret without a restart.
  ASSERT_TRUE(JexAnalyticsSetSettings(nullptr, "G-SETTINGS01", "settings-secret-012345"));
  {
    JexTestLogCapture log({.filter = "all@all", .category = "JexAnalytics", .onlyCategory = true});
    ASSERT_TRUE(JexAnalyticsGoogleSendAction(&analytics_, 13));
    auto seen = NextRequest();
    EXPECT_EQ(seen.first,
              "POST /mp/collect?measurement_id=G-SETTINGS01&api_secret=settings-secret-012345");
    JexJson json;
    ASSERT_NE(JexJsonConstruct(&json, seen.second.c_str(), Heap()), nullptr) << seen.second;
    EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(&json, "client_id"))->text, "c-1");
    JexJson* event = JexJsonArrayGetElement(JexJsonObjectGet(&json, "events"), 0);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(event, "name"))->text, "JoinConferenceSuccess");
    JexJson* params = JexJsonObjectGet(event, "params");
    struct Param {
      const char* name;
      const char* value;
    } expected[] = {{"event_category", "JoinConference"},
                    {"binary_name", "ZelkaClient Binary"},
                    {"binary_version", "3.4.5"},
                    {"host_url", "https://portal.example.com"},
                    {"user_type", "guest"},
                    {"application_name", "app"},
                    {"application_version", "2.0"}};
    for (const Param& p : expected)
      EXPECT_STREQ(JexJsonGetString(JexJsonObjectGet(params, p.name))->text, p.value) << p.name;
    JexJsonDestruct(&json);
    // The request is logged with the name of the secret's parameter but without its value: the
    // name is found once, the secret itself not at all.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "settings-secret-012345"), 0) << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "api_secret="), 1) << log.Dump();
  }
  // The application's own id and secret win over the settings.
  ASSERT_TRUE(JexAnalyticsStopGoogleService(&analytics_));
  // Stopping a service that is already stopped still counts as success.
  EXPECT_TRUE(JexAnalyticsStopGoogleService(&analytics_));
  ASSERT_TRUE(
      JexAnalyticsStartGoogleService(&analytics_, "G-ABCDEFGHIJ", "abcdefghijklmnopqrstuv", "c-2"));
  ASSERT_TRUE(JexAnalyticsGoogleSendAction(&analytics_, 27));
  EXPECT_EQ(NextRequest().first,
            "POST /mp/collect?measurement_id=G-ABCDEFGHIJ&api_secret=abcdefghijklmnopqrstuv");
  // Action 31 is refused although the service is running and has its id and secret; the action map
  // checked in ActionsByCategory holds 30 entries.
  EXPECT_FALSE(JexAnalyticsGoogleSendAction(&analytics_, 31));
}

TEST_F(AnalyticsTest, SettingsKeepTheirForms) {
  EXPECT_FALSE(JexAnalyticsSetSettings(nullptr, "G-abcdefghij", nullptr));
  // Nine characters follow "G-" here, while the accepted ids have ten. The id before it has ten
  // but in lower case, and is refused for that.
  EXPECT_FALSE(JexAnalyticsSetSettings(nullptr, "G-ABCDEFGHI", nullptr));
  EXPECT_FALSE(JexAnalyticsSetSettings(nullptr, nullptr, "too short"));
  EXPECT_FALSE(JexAnalyticsSetSettings("", nullptr, nullptr));
  EXPECT_STREQ(JEX_ANALYTICS_DEFAULT_MEASUREMENT_ID, "");
  EXPECT_STREQ(JEX_ANALYTICS_DEFAULT_API_SECRET, "");
  EXPECT_TRUE(JexAnalyticsIsMeasurementId("G-SETTINGS01"));
  EXPECT_TRUE(JexAnalyticsIsApiSecret("settings-secret-012345"));
  // The secret covers the accepted characters: digits, letters of both cases, underscore and
  // hyphen, 22 in all like the other accepted secrets.
  EXPECT_TRUE(
      JexAnalyticsSetSettings("collector.example", "G-0123456789", "0123456789abcdef_-ABCD"));
}

TEST_F(AnalyticsTest, ActionsByCategory) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexAnalytics", .onlyCategory = true});
  ASSERT_TRUE(JexAnalyticsGoogleControlEventAction(
      &analytics_, JEX_ANALYTICSEVENTCATEGORY_JoinConference, JEX_ANALYTICSEVENTACTION_All, false));
  // One message is expected for each action of the category, here the nine from 13 to 21.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Action was enabled"), 9);
  JexMap<uint32_t, JexVoidPtr> map;
  ASSERT_TRUE(JexAnalyticsGetActions(&analytics_, &map));
  EXPECT_EQ(map.count, 30u);
  for (JexMapNode<uint32_t, JexVoidPtr>* n = JexMapUint32Begin(&map); n != JexMapUint32End(&map);
       n = JexMapUint32Next(n))
    EXPECT_EQ(n->value == nullptr, n->key >= 13 && n->key <= 21) << n->key;
  JexMapUint32Destruct(&map);
  ASSERT_TRUE(JexAnalyticsGoogleControlEventAction(
      &analytics_, JEX_ANALYTICSEVENTCATEGORY_JoinConference, JEX_ANALYTICSEVENTACTION_All, true));
  // The capture keeps counting from its construction, and switching the actions back on logs the
  // message again: 9 + 9 = 18.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Action was enabled"), 18);
  // Action 13 belongs to JoinConference, so naming it under Login changes nothing and logs an
  // error.
  EXPECT_FALSE(JexAnalyticsGoogleControlEventAction(&analytics_, JEX_ANALYTICSEVENTCATEGORY_Login,
                                                    13, false));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Event action doesn't correspond to the event category."),
            1);
  EXPECT_FALSE(JexAnalyticsGoogleControlEventAction(&analytics_, JEX_ANALYTICSEVENTCATEGORY_Unknown,
                                                    JEX_ANALYTICSEVENTACTION_All, false));
  EXPECT_FALSE(JexAnalyticsGoogleControlEventAction(&analytics_, JEX_ANALYTICSEVENTCATEGORY_Login,
                                                    JEX_ANALYTICSEVENTACTION_Invalid, false));
  // a disabled action is not sent
  const std::string host = "127.0.0.1:" + std::to_string(securePort_);
  ASSERT_TRUE(JexAnalyticsSetSettings(host.c_str(), "G-SETTINGS01", "settings-secret-012345"));
  ASSERT_TRUE(JexAnalyticsStartGoogleService(&analytics_, nullptr, nullptr, "c"));
  ASSERT_TRUE(JexAnalyticsGoogleControlEventAction(&analytics_, JEX_ANALYTICSEVENTCATEGORY_Login, 1,
                                                   false));
  // The service is started with a collector, id and secret set, so the disabled action is what
  // makes this send fail.
  EXPECT_FALSE(JexAnalyticsGoogleSendAction(&analytics_, 1));
}

TEST_F(AnalyticsTest, HostUrls) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Portal.Example.COM", "https://portal.example.com"},
               {"HTTP://Portal.Example.com/x", "http://portal.example.com/x"},
               {"https://a", "https://a"},
               {nullptr, ""}};
  // All cases run on one object, so each call must replace what the case before it stored. A
  // missing scheme becomes https, a given one is kept, and scheme and host are put in lower case.
  for (const Case& c : cases) {
    JexAnalyticsGoogleSetConferenceInfo(&analytics_, c.in, nullptr);
    EXPECT_STREQ(Impl()->hostUrl.text, c.out);
    EXPECT_STREQ(Impl()->userType.text, "");
  }
}

TEST_F(AnalyticsTest, RecordsGoToThePushEndpoint) {
  EXPECT_FALSE(JexAnalyticsNuvarisSendData(&analytics_, "{}"));  // not started
  EXPECT_FALSE(JexAnalyticsNuvarisStartService(&analytics_, ""));
  const std::string base = "http://127.0.0.1:" + std::to_string(port_) + "/";
  ASSERT_TRUE(JexAnalyticsNuvarisStartService(&analytics_, base.c_str()));
  // The push path is appended to a base address that ends in a slash.
  EXPECT_STREQ(Impl()->nuvarisUrl.text, (base + "loki/api/v1/push").c_str());
  // Starting again with the address already in use succeeds, and the argument here is the object's
  // own stored string. A different address is refused while the service runs.
  EXPECT_TRUE(JexAnalyticsNuvarisStartService(&analytics_, Impl()->nuvarisUrl.text));
  EXPECT_FALSE(JexAnalyticsNuvarisStartService(&analytics_, "http://other/"));
  EXPECT_FALSE(JexAnalyticsNuvarisSendData(&analytics_, ""));
  ASSERT_TRUE(JexAnalyticsNuvarisSendData(&analytics_, "{\"streams\":[]}"));
  auto seen = NextRequest();
  EXPECT_EQ(seen.first, "POST /loki/api/v1/push");
  EXPECT_EQ(seen.second, "{\"streams\":[]}");
  // the client id lives while one back end runs
  ASSERT_TRUE(JexAnalyticsStartGoogleService(&analytics_, nullptr, nullptr, "c-9"));
  ASSERT_TRUE(JexAnalyticsStopGoogleService(&analytics_));
  EXPECT_STREQ(Impl()->clientId.text, "c-9");
  ASSERT_TRUE(JexAnalyticsNuvarisStopService(&analytics_));
  EXPECT_STREQ(Impl()->clientId.text, "");
  EXPECT_FALSE(JexAnalyticsIsNuvarisServiceStarted(&analytics_));
  // a URL that names the push path already is kept
  ASSERT_TRUE(JexAnalyticsNuvarisStartService(&analytics_, "http://h/loki/custom/"));
  EXPECT_STREQ(Impl()->nuvarisUrl.text, "http://h/loki/custom/");
}

}  // namespace
