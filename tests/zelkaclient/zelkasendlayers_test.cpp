// The sending stream's statistics say how many spatial layers its encoder
// sends, where the encoder names them.
#include <gtest/gtest.h>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/zelkarecords_gen.h"
#include "jex/zelkaclient/zelkaremotesource.h"
#include "jex/zelkaclient/zelkaremotestats.h"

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
    ASSERT_TRUE(ZelkaRemoteRendererStreamStatsSetSend(&stats, &figures));
    EXPECT_EQ(stats.codecLayers, c.expected);
    EXPECT_STREQ(JexStringGetCStr(&stats.codecName), "preVP9");
    ZelkaRemoteRendererStreamStatsDestruct(&stats);
  }
}

}  // namespace
}  // namespace zelkasendlayers_test
