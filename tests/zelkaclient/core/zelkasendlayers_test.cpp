// The sending stream's statistics say how many spatial layers its encoder
// sends, where the encoder names them.
#include <gtest/gtest.h>

#include "jex/client/jexcodecplugin.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexbitset.h"
#include "jex/rtp/jexmediacodec.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/video/vp9/plugin/client/jexvp9svcdecoderplugin.h"
#include "jex/video/vp9/plugin/client/jexvp9svcencoderplugin.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/core/zelkacodecs.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"

namespace zelkasendlayers_test {
namespace {

TEST(ZelkaSendLayers, TheEncodersSpatialLayersBecomeTheStreamsCodecLayers) {
  struct Case {
    uint32_t spatial, temporal;
    uint64_t before;    // the stream's operating-mode figure
    uint64_t expected;  // codecLayers after the sender's figures
  };
  const Case cases[] = {
      {0, 0, 0, 0},  // an encoder without layers (VP8, audio) leaves it
      {0, 0, 2, 2},  // ... and keeps the operating mode's figure
      {1, 1, 0, 1},
      {2, 3, 0, 2},
      {3, 3, 1, 3},  // what goes out wins over what was asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spatial * 10 + c.before);
    ZelkaRemoteRendererStreamStats stats;
    ZelkaRemoteRendererStreamStatsConstructDefault(&stats, JexMemoryGetAllocator());
    stats.codecLayers = (uint32_t)c.before;
    ZelkaLocalSourceSendStats figures{};
    snprintf(figures.codecName, sizeof figures.codecName, "%s", "preVP9");
    figures.spatialLayers = c.spatial;
    figures.temporalLayers = c.temporal;
    figures.roundTripNs = INT64_MAX;
    figures.nacksReceived = 40;
    figures.resendsRefused = 7;
    figures.retransmitted = 30;
    figures.fecPacketsSent = 12;
    ASSERT_TRUE(ZelkaRemoteRendererStreamStatsSetSend(&stats, &figures));
    EXPECT_EQ(stats.codecLayers, c.expected);
    EXPECT_EQ(stats.codecNacks, 40u);
    EXPECT_EQ(stats.resendsRefused, 7u) << "NACKs not answered are told apart";
    EXPECT_EQ(stats.packetsRetransmitted, 30u);
    EXPECT_EQ(stats.fecPacketsSent, 12u) << "FEC is told apart from the resends";
    EXPECT_STREQ(JexStringGetCStr(&stats.codecName), "preVP9");
    ZelkaRemoteRendererStreamStatsDestruct(&stats);
  }
}

}  // namespace
}  // namespace zelkasendlayers_test

namespace zelkasendlayers_test {
namespace {

// The layered list offers VP9 with its encoder first, so that a sender
// picks it, and VP8 after it; without layers VP9 is offered for receiving
// only, as the endpoint starts.
TEST(ZelkaSendLayers, TheLayeredListOffersVp9WithItsEncoderBeforeVp8) {
  for (bool layered : {false, true}) {
    SCOPED_TRACE(layered);
    JexVector<JexSharedPtr> list;
    ZelkaCodecListConstruct(&list, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaCodecListBuildVideoLayered(&list, layered, JexMemoryGetAllocator()));
    ASSERT_EQ(JexVectorGetSize(&list), 2u);
    const auto* vp9 = static_cast<const ZelkaVideoCodec*>(list.begin[0].object);
    const auto* vp8 = static_cast<const ZelkaVideoCodec*>(list.begin[1].object);
    EXPECT_STREQ(vp9->name.text, "preVP9");
    EXPECT_EQ(vp9->encoder, layered ? JexVp9SvcEncoderPlugInGetRecord() : nullptr);
    EXPECT_EQ(vp9->decoder, JexVp9SvcDecoderPlugInGetRecord());
    EXPECT_STREQ(vp8->name.text, "VP8");
    EXPECT_NE(vp8->encoder, nullptr);
    ZelkaCodecListDestruct(&list);
  }
}

// Only a layered encoder is given layers.
TEST(ZelkaSendLayers, OnlyALayeredEncoderIsGivenLayers) {
  EXPECT_FALSE(ZelkaUserStartLayeredEncoder_(nullptr));
  EXPECT_EQ(kZelkaLayeredSpatialLayers, 2u);
  EXPECT_EQ(kZelkaLayeredTemporalLayers, 3u);
}

// The resource manager's operating mode reaches a layered encoder as its
// complexity and frame-rate levels, left for its encoding thread (which
// rebuilds the encoder at them before its next picture); an update
// without a mode, levels the encoder refuses, or another encoder change
// nothing.
TEST(ZelkaSendLayers, TheOperatingModeSetsALayeredEncodersComplexity) {
  ASSERT_TRUE(JexVp9ClientPlugInInitialize());
  JexSharedPtr codec;
  JexMediaCodecConstruct(&codec, JEX_MEDIATYPE_Video, "preVP9", JexMemoryGetAllocator());
  JexMediaCodecGet(&codec)->clockRate = 90000;
  auto* encoder = static_cast<JexVp9SvcEncoderPlugIn*>(JexVp9SvcEncoderPlugInGetRecord()->construct(
      nullptr, &codec, nullptr, nullptr, JexMemoryGetAllocator()));
  ASSERT_NE(encoder, nullptr);
  ASSERT_TRUE(ZelkaUserStartLayeredEncoder_(encoder));
  EXPECT_EQ(encoder->config.speedLevel, 3u) << "medium complexity at first";
  struct Case {
    bool withMode;
    uint32_t complexity, framerate;
    bool applied;
    uint32_t leftComplexity, leftFramerate;  // the levels left for the encoder after it
  };
  const uint32_t low = JEX_VIDEOOPERATINGMODELEVEL_Low, med = JEX_VIDEOOPERATINGMODELEVEL_Med,
                 high = JEX_VIDEOOPERATINGMODELEVEL_High;
  const Case cases[] = {
      {true, low, high, true, low, high},
      {false, high, med, false, low, high},
      {true, 5, med, false, low, high},
      {true, high, med, true, high, med},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.complexity * 10 + c.framerate);
    JexVideoSourceConfigUpdate update;
    memset((void*)&update, 0, sizeof update);
    JexStringConstructCStr(&update.sourceId, "camera", JexMemoryGetAllocator());
    JexBitSetConstruct(&update.presence, JexMemoryGetAllocator());
    ASSERT_NE(
        JexVideoOperatingModeConstruct(&update.operatingMode, JEX_VIDEOOPERATINGMODELEVEL_Med, 2,
                                       JEX_VIDEOOPERATINGMODELEVEL_Med, JexMemoryGetAllocator()),
        nullptr);
    // The levels as the manager's record holds them (out of range too).
    auto* mode = static_cast<JexVideoOperatingModeRecord*>(update.operatingMode.object);
    auto* content = static_cast<JexVideoOperatingModeContentRecord*>(mode->content.object);
    content->complexity = (JexVideoOperatingModeLevel)c.complexity;
    content->framerate = (JexVideoOperatingModeLevel)c.framerate;
    if (c.withMode) {
      ASSERT_TRUE(JexBitSetInsert(&update.presence, JEX_VIDEOSOURCECONFIGUPDATE_OperatingMode));
    }
    EXPECT_EQ(ZelkaUserApplyOperatingMode_(encoder, &update), c.applied);
    EXPECT_EQ(encoder->complexity, c.leftComplexity);
    EXPECT_EQ(encoder->framerateLevel, c.leftFramerate);
    EXPECT_TRUE(encoder->levelsPending);
    EXPECT_EQ(encoder->config.numSpatialLayers, kZelkaLayeredSpatialLayers);
    EXPECT_EQ(encoder->config.numTemporalLayers, kZelkaLayeredTemporalLayers);
    EXPECT_FALSE(ZelkaUserApplyOperatingMode_(nullptr, &update));
    JexSharedPtrDestruct(&update.operatingMode);
    JexBitSetDestruct(&update.presence);
    JexStringDestruct(&update.sourceId);
  }
  JexCodecPlugInRelease(encoder);
  JexSharedPtrDestruct(&codec);
  JexVp9ClientPlugInUninitialize();
}

}  // namespace
}  // namespace zelkasendlayers_test
