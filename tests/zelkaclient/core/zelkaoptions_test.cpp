// The process-wide options: the experimental options operation over a table
// of texts, the typed setters and getters, the audio-mode rule, the
// statistics rate and the masking of secrets in log lines.
#include "common/heap.h"
#include "jex/zelkaclient/core/zelkaoptions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtppcap.h"
#include "jex/zelkaclient/core/zelkaclient.h"

namespace zelkaoptions_test {

namespace {

class ZelkaOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  }
  void TearDown() override { ZelkaClientUninitialize(); }

  // Parses text, runs a setter on it, destructs it.
  int32_t Set(int32_t (*setter)(JexJson*, const char*), const char* text, const char* key) {
    JexJson parsed;
    EXPECT_NE(JexJsonConstruct(&parsed, text, Heap()), nullptr) << text;
    const int32_t result = setter(&parsed, key);
    JexJsonDestruct(&parsed);
    return result;
  }

  JexTestTempFolder temp_{"zelkaoptions"};
};

TEST_F(ZelkaOptionsTest, ExperimentalOptionsTable) {
  struct Case {
    const char* text;
    bool result;
    const char* key;        // a key to read back, or null
    const char* stored;     // its JSON value after the call ("absent" when missing)
  };
  const Case cases[] = {
      {"{}", false, nullptr, nullptr},
      {"{\"PTZ\":1}", false, "PTZ", "absent"},
      {"{\"PTZ\":true}", true, "PTZ", "true"},
      {"{\"unknown\":true}", false, nullptr, nullptr},
      {"{\"maxCropping\":5,\"orientation\":\"up\"}", true, "maxCropping", "5"},
      {"{\"maxCropping\":-1}", false, "maxCropping", "5"},
      {"{\"endpointId\":\"0123456789abcdef\"}", true, "endpointId", "\"0123456789abcdef\""},
      {"{\"numPreferred\":\"3\"}", false, "numPreferred", "absent"},
      // a refused key fails the call; the stored one stays
      {"{\"reconnectBackoff\":7,\"enableAutoReconnect\":\"yes\"}", false, "reconnectBackoff", "7"},
      {"{\"GoogleAnalyticsData\":{\"id\":\"G-1\",\"key\":\"k1\"}}", true, "id", "\"G-1\""},
      {"{\"GoogleAnalyticsData\":{\"id\":\"\",\"key\":\"k2\"}}", false, "key", "\"k1\""},
      {"not json", false, nullptr, nullptr},
      {"[1,2]", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZelkaClientSetExperimentalOptions(c.text), c.result);
    if (c.key == nullptr) continue;
    JexString value;
    JexStringConstructDefault(&value, Heap());
    std::string got = "absent";
    if (ZelkaOptionsGetString(c.key, &value)) {
      got = std::string("\"") + value.text + "\"";
    } else if (ZelkaOptionsHas(c.key)) {
      got = std::string(c.key) == "PTZ" ? (ZelkaOptionsGetBool(c.key) ? "true" : "false")
                                         : std::to_string(ZelkaOptionsGetUint64(c.key));
    }
    EXPECT_EQ(got, c.stored);
    JexStringDestruct(&value);
  }
  EXPECT_FALSE(ZelkaClientSetExperimentalOptions(nullptr));
}

TEST_F(ZelkaOptionsTest, RtpCaptureFollowsItsOption) {
  const std::string first = temp_ / "first.pcap", second = temp_ / "second.pcap";
  auto text = [](const std::string& path, const char* extra = "") {
    return "{\"rtpCaptureFile\":\"" + path + "\"" + extra + "}";
  };
  EXPECT_TRUE(
      ZelkaClientSetExperimentalOptions(text(first, ",\"rtpCaptureMaxBytes\":4096").c_str()));
  EXPECT_TRUE(JexRtpPcapIsActive());
  // a new file ends the capture into the first one
  EXPECT_TRUE(ZelkaClientSetExperimentalOptions(text(second).c_str()));
  EXPECT_TRUE(JexRtpPcapIsActive());
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 24);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    JexTestLogCapture log("all@all");
    EXPECT_FALSE(ZelkaClientSetExperimentalOptions(text(temp_ / "none/x.pcap").c_str()));
    EXPECT_FALSE(JexRtpPcapIsActive());
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "No such file or directory"), 1) << log.Dump();
  }
  EXPECT_FALSE(ZelkaClientSetExperimentalOptions("{\"rtpCaptureFile\":5}"));
  EXPECT_TRUE(ZelkaClientSetExperimentalOptions(text(second).c_str()));
  EXPECT_TRUE(ZelkaClientSetExperimentalOptions(text("").c_str()));
  EXPECT_FALSE(JexRtpPcapIsActive());
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 24);
}

TEST_F(ZelkaOptionsTest, BeforeStartOnlyTheMemoryTrackerIsRead) {
  ZelkaClientUninitialize();
  const bool was = JexMemoryIsTrackingEnabled();
  EXPECT_TRUE(ZelkaClientSetExperimentalOptions("{\"enableMemoryTracker\": true}"));
  EXPECT_EQ(JexMemoryIsTrackingEnabled(), was);  // a blank after the colon is not read
  EXPECT_TRUE(ZelkaClientSetExperimentalOptions("{\"enableMemoryTracker\":false}"));
  EXPECT_FALSE(JexMemoryIsTrackingEnabled());
  EXPECT_TRUE(ZelkaClientSetExperimentalOptions("{\"PTZ\":1}"));  // not parsed
  JexMemorySetTrackingEnabled(was);
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
}

TEST_F(ZelkaOptionsTest, TypedSetters) {
  EXPECT_EQ(Set(&ZelkaOptionsSetString, "{\"preferredAudioCodec\":\"opus\"}", "preferredAudioCodec"),
            ZELKA_OPTION_REFUSED);
  EXPECT_EQ(Set(&ZelkaOptionsSetString, "{\"preferredAudioCodec\":\"OPUS\"}", "preferredAudioCodec"),
            ZELKA_OPTION_STORED);
  EXPECT_EQ(Set(&ZelkaOptionsSetString, "{}", "preferredAudioCodec"), ZELKA_OPTION_ABSENT);
  EXPECT_EQ(Set(&ZelkaOptionsSetBool, "{\"PTZ\":0}", "PTZ"), ZELKA_OPTION_REFUSED);
  EXPECT_EQ(Set(&ZelkaOptionsSetUint64, "{\"statRate\":15}", "statRate"), ZELKA_OPTION_STORED);
  EXPECT_EQ(Set(&ZelkaOptionsSetFloat64, "{\"microphoneMaxBoostLevel\":6.5}",
                "microphoneMaxBoostLevel"),
            ZELKA_OPTION_STORED);
  EXPECT_DOUBLE_EQ(ZelkaOptionsGetFloat64("microphoneMaxBoostLevel"), 6.5);
  JexString codec;
  JexStringConstructDefault(&codec, Heap());
  ASSERT_TRUE(ZelkaOptionsGetString("preferredAudioCodec", &codec));
  EXPECT_STREQ(codec.text, "OPUS");
  JexStringDestruct(&codec);
}

TEST_F(ZelkaOptionsTest, AudioModeRule) {
  struct Case {
    const char* text;
    int32_t result;
    int32_t mode;
  };
  const Case cases[] = {
      {"{\"audioExclusiveModeMic\":true}", ZELKA_OPTION_STORED & ZELKA_OPTION_ABSENT, 2},
      {"{\"audioExclusiveModeBoth\":true,\"audioExclusiveModeMic\":false}", ZELKA_OPTION_STORED, 1},
      {"{\"audioSharedModeBoth\":true}", ZELKA_OPTION_STORED, 0},
      {"{\"audioSharedModeBoth\":true,\"audioExclusiveModeMic\":true}", ZELKA_OPTION_REFUSED, 0},
      {"{\"audioSharedModeBoth\":false,\"audioExclusiveModeBoth\":false,"
       "\"audioExclusiveModeMic\":false}",
       ZELKA_OPTION_REFUSED, 0},
      {"{\"audioExclusiveModeBoth\":false,\"audioExclusiveModeMic\":false}", ZELKA_OPTION_STORED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JexJson parsed;
    ASSERT_NE(JexJsonConstruct(&parsed, c.text, Heap()), nullptr);
    EXPECT_EQ(ZelkaOptionsSetAudioMode(&parsed), c.result);
    EXPECT_EQ(ZelkaOptionsGetAudioMode(), c.mode);
    JexJsonDestruct(&parsed);
  }
}

TEST_F(ZelkaOptionsTest, StatisticsRateTakesOnlyItsSteps) {
  EXPECT_EQ(ZelkaOptionsGetStatisticsRate(), 10u);
  EXPECT_FALSE(ZelkaOptionsSetStatisticsRate(15));
  EXPECT_EQ(ZelkaOptionsGetStatisticsRate(), 10u);
  EXPECT_TRUE(ZelkaOptionsSetStatisticsRate(20));
  EXPECT_EQ(ZelkaOptionsGetStatisticsRate(), 20u);
  EXPECT_TRUE(ZelkaOptionsSetStatisticsRate(10));
}

TEST_F(ZelkaOptionsTest, LogLinesMaskSecrets) {
  JexTestLogCapture log("all@all");
  EXPECT_TRUE(ZelkaClientSetExperimentalOptions(
      "{\"GoogleAnalyticsData\":{\"id\":\"G-9\",\"key\":\"topsecretkey\"},"
      "\"proxyPassword\":\"hunter2\",\"authToken\":\"tok123\"}"));
  const std::string dump = log.Dump();
  EXPECT_EQ(dump.find("topsecretkey"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("hunter2"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("tok123"), std::string::npos) << dump;
  EXPECT_NE(dump.find("G-9"), std::string::npos) << dump;
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_FALSE(ZelkaOptionsMaskForLog("{\"key\":", &out));
  EXPECT_STREQ(out.text, "<unparsable>");
  JexStringDestruct(&out);
}

TEST_F(ZelkaOptionsTest, RemainInConferenceFlagFollowsTheVariable) {
  ZelkaOptionsSetRemainInConference(true);
  EXPECT_TRUE(ZelkaOptionsGetRemainInConference());
  EXPECT_STREQ(getenv("ZELKA_REMAIN_IN_CONF_UPON_NETWORKINTERFACE_INTERRUPTION"), "TRUE");
  ZelkaOptionsSetRemainInConference(false);
  EXPECT_FALSE(ZelkaOptionsGetRemainInConference());
}

TEST_F(ZelkaOptionsTest, ReadersAndWritersOnManyThreads) {
  // login, device and room threads read while the application writes
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([] {
      for (int j = 0; j < 200; ++j) {
        (void)ZelkaOptionsGetUint64("maxCropping");
        (void)ZelkaOptionsGetAudioMode();
      }
    });
  for (int j = 0; j < 200; ++j)
    EXPECT_TRUE(ZelkaClientSetExperimentalOptions(j % 2 ? "{\"maxCropping\":1}" : "{\"maxCropping\":2}"));
  for (auto& t : threads) t.join();
}

// What the endpoint's side saw.
struct FakeEndpoint {
  std::string conferenceNumber;
  uint32_t minVolume = 0;
  double boost = 0;
  std::vector<std::string> applied;
  std::string analytics;
  ZelkaLowBandwidthValues lowBandwidth = {false, 30, 5, 0, 200, 3};
  uint32_t orientation = 99;

  ZelkaOptionsEndpointOps Ops() {
    ZelkaOptionsEndpointOps ops = {};
    ops.context = this;
    ops.setConferenceNumber = [](void* c, const char* n) { Self(c)->conferenceNumber = n; };
    ops.getConferenceNumber = [](void* c) -> const char* {
      return Self(c)->conferenceNumber.empty() ? nullptr : Self(c)->conferenceNumber.c_str();
    };
    ops.applyMinMicrophoneVolume = [](void* c, uint32_t v) { Self(c)->minVolume = v; };
    ops.applyMicrophoneMaxBoostLevel = [](void* c, double v) { Self(c)->boost = v; };
    ops.applyBool = [](void* c, const char* key, bool v) {
      Self(c)->applied.push_back(std::string(key) + "=" + (v ? "true" : "false"));
      return true;
    };
    ops.applyNumber = [](void* c, const char* key, uint64_t v) {
      Self(c)->applied.push_back(std::string(key) + "=" + std::to_string(v));
      return true;
    };
    ops.applyOrientation = [](void* c, uint32_t o) {
      Self(c)->orientation = o;
      return true;
    };
    ops.restartAnalytics = [](void* c, const char* id, const char* key) {
      Self(c)->analytics = std::string(id) + "/" + key;
      return true;
    };
    ops.getReconnect = [](void*, bool* enabled, uint32_t* attempts, uint32_t* backoff) {
      *enabled = true;
      *attempts = 4;
      *backoff = 6;
    };
    ops.getLowBandwidth = [](void* c, ZelkaLowBandwidthValues* v) { *v = Self(c)->lowBandwidth; };
    ops.setLowBandwidth = [](void* c, const ZelkaLowBandwidthValues* v) {
      Self(c)->lowBandwidth = *v;
    };
    return ops;
  }
  static FakeEndpoint* Self(void* c) { return static_cast<FakeEndpoint*>(c); }
};

TEST_F(ZelkaOptionsTest, EndpointOptionsTable) {
  FakeEndpoint endpoint;
  const ZelkaOptionsEndpointOps ops = endpoint.Ops();
  struct Case {
    const char* text;
    bool result;
  };
  const Case cases[] = {
      {"{\"conferenceReferenceNumber\":\"4711\",\"minMicrophoneVolume\":30}", true},
      {"{\"microphoneMaxBoostLevel\":7.5}", true},
      {"{\"microphoneMaxBoostLevel\":\"high\"}", false},
      {"{\"preferredAudioCodec\":\"opus\"}", false},
      {"{\"preferredAudioCodec\":\"OPUS\"}", true},
      {"{\"statRate\":15}", false},
      {"{\"statRate\":20}", true},
      {"{\"enableAutoReconnect\":true,\"maxReconnectAttempts\":4}", true},
      {"{\"GoogleAnalyticsData\":{\"id\":\"G-2\",\"key\":\"k\"}}", true},
      {"{\"GoogleAnalyticsData\":{\"id\":\"G-3\"}}", false},
      {"{\"GoogleAnalyticsData\":7}", false},
      {"{}", false},
      {"{\"x\":", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZelkaOptionsSetEndpointOptions(c.text, &ops), c.result);
  }
  EXPECT_EQ(endpoint.conferenceNumber, "4711");
  EXPECT_EQ(endpoint.minVolume, 30u);
  EXPECT_DOUBLE_EQ(endpoint.boost, 7.5);
  EXPECT_EQ(endpoint.analytics, "G-2/k");
  EXPECT_EQ(endpoint.applied,
            (std::vector<std::string>{"enableAutoReconnect=true", "maxReconnectAttempts=4"}));
  EXPECT_EQ(ZelkaOptionsGetStatisticsRate(), 20u);
  // the analytics id and key of an endpoint are not stored process-wide
  EXPECT_FALSE(ZelkaOptionsHas("id"));

  const std::string options = ZelkaOptionsGetEndpointOptions(&ops);
  // the object's members come in its own order: compared as values
  const char* expected =
            "{\"conferenceReferenceNumber\":\"4711\",\"preferredAudioCodec\":\"OPUS\","
            "\"minMicrophoneVolume\":30,\"microphoneMaxBoostLevel\":7,"
            "\"audioSharedModeBoth\":true,\"audioExclusiveModeBoth\":false,"
            "\"audioExclusiveModeMic\":false,\"enableStaticShareSvc\":false,"
            "\"AudioPacketInterval\":40,\"AudioPacketLossPercentage\":10,"
            "\"AudioBitrateMultiplier\":2,\"statRate\":20,\"enableAutoReconnect\":true,"
            "\"maxReconnectAttempts\":4,\"reconnectBackoff\":6}";
  JexJson got, want;
  ASSERT_NE(JexJsonConstruct(&got, options.c_str(), Heap()), nullptr) << options;
  ASSERT_NE(JexJsonConstruct(&want, expected, Heap()), nullptr);
  EXPECT_TRUE(JexJsonEqual(&got, &want)) << options;
  JexJsonDestruct(&want);
  JexJsonDestruct(&got);
  ZelkaOptionsSetStatisticsRate(10);
}

TEST_F(ZelkaOptionsTest, AdvancedOptionsAndTheLowBandwidthGroup) {
  FakeEndpoint endpoint;
  const ZelkaOptionsEndpointOps ops = endpoint.Ops();
  // the flag alone keeps the endpoint's numbers
  ASSERT_TRUE(ZelkaOptionsSetAdvancedOptions("{\"disableVideoOnLowBw\":true}", &ops));
  EXPECT_TRUE(endpoint.lowBandwidth.enabled);
  EXPECT_EQ(endpoint.lowBandwidth.responseTime, 30u);
  EXPECT_EQ(endpoint.lowBandwidth.sampleTime, 5u);
  EXPECT_EQ(endpoint.lowBandwidth.recoveryTime, 0u);
  EXPECT_EQ(endpoint.lowBandwidth.threshold, 200u);
  ASSERT_TRUE(ZelkaOptionsSetAdvancedOptions(
      "{\"disableVideoOnLowBwSampleTime\":9,\"disableVideoOnLowBwAudioStreams\":7}", &ops));
  EXPECT_EQ(endpoint.lowBandwidth.sampleTime, 9u);
  EXPECT_EQ(endpoint.lowBandwidth.responseTime, 30u);
  EXPECT_EQ(endpoint.lowBandwidth.audioStreams, 3u);  // only 1 to 3 are taken
  ASSERT_TRUE(ZelkaOptionsSetAdvancedOptions(
      "{\"PTZ\":true,\"orientation\":\"left\",\"RemainInConfUponNetworkInterfaceInterruption\":true}",
      &ops));
  EXPECT_EQ(endpoint.orientation, 2u);
  EXPECT_TRUE(ZelkaOptionsGetRemainInConference());
  EXPECT_FALSE(ZelkaOptionsSetAdvancedOptions("{\"orientation\":\"sideways\"}", &ops));
  EXPECT_FALSE(ZelkaOptionsSetAdvancedOptions("{}", &ops));
  ZelkaOptionsSetRemainInConference(false);
}

}  // namespace

}  // namespace zelkaoptions_test
