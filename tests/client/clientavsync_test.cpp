// The audio sync line on its own: frames pass at once without a target;
// with one, the decoder is asked for audio in pieces and the line holds
// back what it added before it hands the next frame on.
#include "jex/client/jexclientavsync.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/heap.h"
#include "jex/audio/common/jexaudioframe.h"
#include "jex/utils/jexmediaframe.h"

namespace clientavsync_test {
namespace {

const int64_t kMs = 1000000;

TEST(ClientAudioSyncLine, PassesFramesAtOnceWithoutATargetAndHoldsItsTargetOtherwise) {
  JexClientAudioSyncLine line;
  JexClientAudioSyncLineConstruct(&line);
  JexSharedPtr out[JEX_CLIENT_AUDIOSYNC_FRAMES + 1];
  auto push = [&](int64_t target, bool stretched) {
    std::vector<int16_t> samples(160, 1);
    JexAudioFrame f;
    JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_IN16, samples.data(), 320, 160, 8000, 1,
                               nullptr, Heap());
    JexMediaFrameSetTimes(&f, 0, 0);
    uint32_t n = JexClientAudioSyncLinePush(&line, &f, stretched, target, 0, out,
                                            JEX_CLIENT_AUDIOSYNC_FRAMES + 1);
    JexAudioFrameDestruct(&f);
    for (uint32_t i = 0; i < n; ++i) JexSharedPtrDestruct(&out[i]);
    return n;
  };
  EXPECT_EQ(push(0, false), 1u);
  EXPECT_EQ(JexClientAudioSyncLineStretchWanted(&line), 0);
  // A target of 60 ms: the frame goes on (the line holds nothing back
  // yet), the decoder is asked for 20 ms at a time, and the line then
  // holds back what it added before it hands the next frame on.
  EXPECT_EQ(push(60 * kMs, false), 1u);
  EXPECT_EQ(JexClientAudioSyncLineStretchWanted(&line), 20 * kMs);
  EXPECT_EQ(push(60 * kMs, true), 0u);
  EXPECT_EQ(line.delay, 20 * kMs);
  EXPECT_EQ(push(60 * kMs, false), 1u);
  EXPECT_EQ(line.held, 20 * kMs);
  JexClientAudioSyncLineDestruct(&line);
}

}  // namespace
}  // namespace clientavsync_test
