// The remote camera's and window share's statistics say how many spatial
// layers the pictures shown from them have, where their decoder names them.
#include <gtest/gtest.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "jex/zelkaclient/devices/zelkaremotestats.h"

namespace zelkareceivelayers_test {
namespace {

// A remote source whose engine figures name layers.
struct LayeredSource {
  uint32_t spatial, temporal;
};

bool LayeredReceiveStats(void* o, ZelkaRemoteSourceReceiveStats* out) {
  auto* s = static_cast<LayeredSource*>(o);
  snprintf(out->codecName, sizeof out->codecName, "%s", "VP9");
  out->spatialLayers = s->spatial;
  out->temporalLayers = s->temporal;
  return true;
}

TEST(ZelkaReceiveLayers, TheDecodersSpatialLayersBecomeTheSourcesCodecLayers) {
  struct Case {
    uint32_t spatial, temporal;
    uint64_t before;    // what the record held
    uint64_t expected;  // codecLayers after the engine's figures
  };
  const Case cases[] = {
      {0, 0, 0, 0},  // a decoder without layers (VP8, H.264) leaves it
      {0, 0, 2, 2},
      {1, 1, 0, 1},
      {2, 3, 0, 2},
      {2, 3, 3, 2},  // a dropped top layer shows
  };
  ZelkaRemoteSourceOps operations{};
  operations.getReceiveStats = &LayeredReceiveStats;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spatial * 10 + c.before);
    auto* source = new LayeredSource{c.spatial, c.temporal};
    ZelkaRemoteSourceLink link{};
    ASSERT_NE(JexSharedVoidPtrConstruct(&link.source, source, JexMemoryGetAllocator(),
                                        [](void* p, JexAllocator*) {
                                          delete static_cast<LayeredSource*>(p);
                                        }),
              nullptr);
    link.operations = &operations;
    ZelkaRemoteSourceReceiveStats figures;
    ASSERT_TRUE(ZelkaRemoteSourceLinkGetReceiveStats(&link, &figures));
    EXPECT_EQ(figures.spatialLayers, c.spatial);
    EXPECT_EQ(figures.temporalLayers, c.temporal);
    ZelkaRemoteVideoSourceStats stats;
    ZelkaRemoteVideoSourceStatsConstructDefault(&stats, JexMemoryGetAllocator());
    stats.codecLayers = c.before;
    ASSERT_TRUE(ZelkaRemoteVideoSourceStatsSetReceive(&stats, &figures));
    EXPECT_EQ(stats.codecLayers, c.expected);
    EXPECT_STREQ(JexStringGetCStr(&stats.codecName), "VP9");
    ZelkaRemoteVideoSourceStatsDestruct(&stats);
    JexSharedVoidPtrDestruct(&link.source);
  }
}

// Without a source the figures are all 0, layers included.
TEST(ZelkaReceiveLayers, NoSourceNamesNoLayers) {
  ZelkaRemoteSourceReceiveStats figures;
  EXPECT_FALSE(ZelkaRemoteSourceLinkGetReceiveStats(nullptr, &figures));
  EXPECT_EQ(figures.spatialLayers, 0u);
  EXPECT_EQ(figures.temporalLayers, 0u);
}

}  // namespace
}  // namespace zelkareceivelayers_test

// The video record carries the stream's interarrival jitter in whole
// milliseconds, as the microphone's does; a stream without a clock rate
// (no jitter measured) reads 0.
TEST(ZelkaReceiveJitter, TheVideoRecordTakesTheStreamsJitterInMilliseconds) {
  const struct {
    uint64_t jitterNs;
    uint32_t expected;
  } cases[] = {{0, 0}, {999999, 0}, {6900000, 6}, {41000000, 41}, {UINT64_MAX, UINT32_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jitterNs);
    ZelkaRemoteSourceReceiveStats figures{};
    strcpy(figures.codecName, "VP8");
    figures.jitterNs = c.jitterNs;
    ZelkaRemoteVideoSourceStats stats;
    ZelkaRemoteVideoSourceStatsConstructDefault(&stats, JexMemoryGetAllocator());
    EXPECT_EQ(stats.receiveNetworkJitter, 0u);
    ASSERT_TRUE(ZelkaRemoteVideoSourceStatsSetReceive(&stats, &figures));
    EXPECT_EQ(stats.receiveNetworkJitter, c.expected);
    EXPECT_EQ(ZelkaRemoteVideoSourceStatsGetreceiveNetworkJitterNative(&stats), c.expected);
    ZelkaRemoteVideoSourceStatsDestruct(&stats);
  }
}
