// The process-wide options: the experimental options operation over a table
// of texts, the typed setters and getters, the audio-mode rule, the
// statistics rate and the masking of secrets in log lines.
#include "jex/zelkaclient/zelkaoptions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/zelkaclient.h"

namespace {

JexAllocator* Heap() { return JexMemoryGetAllocator(); }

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

}  // namespace
