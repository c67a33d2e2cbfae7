// The audio sync line on its own: frames pass at once without a target;
// with one, the decoder is asked for audio in pieces and the line holds
// back what it added before it hands the next frame on; asked for less,
// it comes down to the nearer whole frame.
#include "jex/client/jexclientavsync.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/heap.h"
#include "jex/audio/common/jexaudioframe.h"
#include "jex/utils/jexmediaframe.h"

namespace clientavsync_test {
namespace {

const int64_t kMs = 1000000;

// Pushes a 20 ms frame (8 kHz) at now and drops the frames handed on: how
// many there were.
uint32_t Push(JexClientAudioSyncLine* line, int64_t target, bool stretched, int64_t now) {
  JexSharedPtr out[JEX_CLIENT_AUDIOSYNC_FRAMES + 1];
  std::vector<int16_t> samples(160, 1);
  JexAudioFrame f;
  JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_IN16, samples.data(), 320, 160, 8000, 1,
                             nullptr, Heap());
  JexMediaFrameSetTimes(&f, 0, 0);
  uint32_t n = JexClientAudioSyncLinePush(line, &f, stretched, target, now, out,
                                          JEX_CLIENT_AUDIOSYNC_FRAMES + 1);
  JexAudioFrameDestruct(&f);
  for (uint32_t i = 0; i < n; ++i) JexSharedPtrDestruct(&out[i]);
  return n;
}

TEST(ClientAudioSyncLine, PassesFramesAtOnceWithoutATargetAndHoldsItsTargetOtherwise) {
  JexClientAudioSyncLine line;
  JexClientAudioSyncLineConstruct(&line);
  auto push = [&](int64_t target, bool stretched) { return Push(&line, target, stretched, 0); };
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

// A line that held back 20 ms of 20 ms frames for the first pictures and
// is then asked for less leaves a frame out once the time played pays for
// it, when that brings its delay nearer the target (asked for 3 ms: it
// ends at none, and every frame then passes at once); asked for 12 ms,
// the 20 ms it holds are the nearer and it keeps them.
TEST(ClientAudioSyncLine, LeavesOutAFrameWhenThatBringsItsDelayNearerALowerTarget) {
  for (int64_t lower : {3 * kMs, 12 * kMs}) {
    SCOPED_TRACE(lower / kMs);
    JexClientAudioSyncLine line;
    JexClientAudioSyncLineConstruct(&line);
    int64_t now = 1000 * kMs;
    auto push = [&](int64_t target, bool stretched) {
      uint32_t n = Push(&line, target, stretched, now);
      if (!stretched) now += 20 * kMs;  // a received frame a frame's length after the last
      return n;
    };
    // A decoder that adds audio when asked (its first question), then the
    // first pictures' 35 ms.
    EXPECT_EQ(push(0, false), 1u);
    EXPECT_EQ(JexClientAudioSyncLineStretchWanted(&line), 0);
    EXPECT_EQ(push(35 * kMs, false), 1u);
    EXPECT_EQ(JexClientAudioSyncLineStretchWanted(&line), 20 * kMs);
    EXPECT_EQ(push(35 * kMs, true), 0u);
    EXPECT_EQ(line.delay, 20 * kMs);
    // Two seconds of frames at the lower target: the budget pays for a
    // 20 ms frame after 200 ms of playing.
    uint32_t handedOn = 0;
    for (int i = 0; i < 100; ++i) handedOn += push(lower, false);
    if (lower == 3 * kMs) {
      EXPECT_EQ(line.delay, 0);
      EXPECT_EQ(line.held, 0);
      EXPECT_EQ(line.count, 0u);
      EXPECT_EQ(handedOn, 100u);  // one a frame pushed: the frame left out was one held
      EXPECT_EQ(JexClientAudioSyncLineStretchWanted(&line), 0);
    } else {
      EXPECT_EQ(line.delay, 20 * kMs);
      EXPECT_EQ(line.held, 20 * kMs);
      EXPECT_EQ(handedOn, 100u);
    }
    JexClientAudioSyncLineDestruct(&line);
  }
}

}  // namespace
}  // namespace clientavsync_test
