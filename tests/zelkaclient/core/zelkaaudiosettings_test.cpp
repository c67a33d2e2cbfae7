// The endpoint's audio settings over the process-wide options.
#include "jex/zelkaclient/core/zelkaaudiosettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/tempfolder.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkaoptions.h"

namespace {

class ZelkaAudioSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  }
  void TearDown() override { ZelkaClientUninitialize(); }
  JexTestTempFolder temp_{"zelkaaudio"};
};

TEST_F(ZelkaAudioSettingsTest, DefaultsAndNumbers) {
  EXPECT_EQ(ZelkaEndpointGetAudioPacketInterval(nullptr), 40u);
  EXPECT_EQ(ZelkaEndpointGetAudioPacketLossPercentage(nullptr), 10u);
  EXPECT_EQ(ZelkaEndpointGetAudioBitrateMultiplier(nullptr), 2u);
  EXPECT_EQ(ZelkaEndpointGetMinMicrophoneVolume(nullptr), 50u);
  EXPECT_DOUBLE_EQ(ZelkaEndpointGetMicrophoneMaxBoostLevel(nullptr), 12.0);
  EXPECT_TRUE(ZelkaEndpointSetAudioPacketInterval(nullptr, 20));
  EXPECT_TRUE(ZelkaEndpointSetAudioPacketLossPercentage(nullptr, 3));
  EXPECT_TRUE(ZelkaEndpointSetAudioBitrateMultiplier(nullptr, 1));
  EXPECT_EQ(ZelkaEndpointGetAudioPacketInterval(nullptr), 20u);
  EXPECT_EQ(ZelkaEndpointGetAudioPacketLossPercentage(nullptr), 3u);
  EXPECT_EQ(ZelkaEndpointGetAudioBitrateMultiplier(nullptr), 1u);
  // 0 reads as the default
  EXPECT_TRUE(ZelkaEndpointStoreMinMicrophoneVolume(0));
  EXPECT_EQ(ZelkaEndpointGetMinMicrophoneVolume(nullptr), 50u);
  EXPECT_TRUE(ZelkaEndpointStoreMicrophoneMaxBoostLevel(0.0));
  EXPECT_DOUBLE_EQ(ZelkaEndpointGetMicrophoneMaxBoostLevel(nullptr), 12.0);
  EXPECT_TRUE(ZelkaEndpointStoreMicrophoneMaxBoostLevel(3.5));
  EXPECT_DOUBLE_EQ(ZelkaEndpointGetMicrophoneMaxBoostLevel(nullptr), 3.5);
}

TEST_F(ZelkaAudioSettingsTest, AudioModeTakesZeroToTwo) {
  EXPECT_EQ(ZelkaEndpointGetAudioMode(nullptr), (uint32_t)ZELKA_AUDIOMODE_SHARED);
  EXPECT_FALSE(ZelkaEndpointSetAudioMode(nullptr, 3));
  EXPECT_EQ(ZelkaEndpointGetAudioMode(nullptr), (uint32_t)ZELKA_AUDIOMODE_SHARED);
  ASSERT_TRUE(ZelkaEndpointSetAudioMode(nullptr, 2));
  EXPECT_EQ(ZelkaEndpointGetAudioMode(nullptr), (uint32_t)ZELKA_AUDIOMODE_EXCLUSIVEMIC);
  EXPECT_FALSE(ZelkaOptionsGetBool("audioSharedModeBoth"));
  EXPECT_FALSE(ZelkaOptionsGetBool("audioExclusiveModeBoth"));
  EXPECT_TRUE(ZelkaOptionsGetBool("audioExclusiveModeMic"));
}

TEST_F(ZelkaAudioSettingsTest, PreferredCodecSetAndGetAgree) {
  EXPECT_EQ(ZelkaEndpointGetPreferredAudioCodec(nullptr), (uint32_t)ZELKA_PREFERREDAUDIOCODEC_OPUSRED);
  for (uint32_t codec = 0; codec < 3; ++codec) {
    ASSERT_TRUE(ZelkaEndpointSetPreferredAudioCodec(nullptr, codec));
    EXPECT_EQ(ZelkaEndpointGetPreferredAudioCodec(nullptr), codec);
  }
  EXPECT_STREQ(ZelkaEndpointGetPreferredAudioCodecName(), "SPEEX RED");
  EXPECT_FALSE(ZelkaEndpointSetPreferredAudioCodec(nullptr, 3));
  EXPECT_EQ(ZelkaEndpointGetPreferredAudioCodec(nullptr), (uint32_t)ZELKA_PREFERREDAUDIOCODEC_SPEEXRED);
}

TEST_F(ZelkaAudioSettingsTest, StaticShareStateRefusesTheCurrentValue) {
  EXPECT_FALSE(ZelkaEndpointGetStaticShareSvcState(nullptr));
  EXPECT_FALSE(ZelkaEndpointSetStaticShareSvcState(nullptr, false));
  EXPECT_TRUE(ZelkaEndpointSetStaticShareSvcState(nullptr, true));
  EXPECT_TRUE(ZelkaEndpointGetStaticShareSvcState(nullptr));
  EXPECT_FALSE(ZelkaEndpointSetStaticShareSvcState(nullptr, true));
}

}  // namespace
