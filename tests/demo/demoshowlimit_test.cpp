// The demo host's show limits: what the sender of a source without layers
// is asked for as its receivers show it.
#include "demo/host/zelkademoshowlimit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/signaling/jexsource.h"

namespace {

constexpr int64_t kSecond = 1000000000;

ZelkaDemoShowAsk Ask(uint32_t width, uint32_t height, uint32_t frameRate = 30) {
  JexShowParameters p{};
  p.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate;
  p.width = width;
  p.height = height;
  p.frameRate = frameRate;
  return ZelkaDemoShowAskOf(&p);
}

// A 640x360 window at 30 fps asking for a pixel rate.
ZelkaDemoShowAsk AskAt(uint32_t pixelRate) {
  JexShowParameters p{};
  p.flags =
      JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate | JEX_SHOWPARAMETERS_PixelRate;
  p.width = 640;
  p.height = 360;
  p.frameRate = 30;
  p.pixelRate = pixelRate;
  return ZelkaDemoShowAskOf(&p);
}

// The forwards due, one line each: "owner/source 640x360@30" or
// "owner/source lifted 640x360@30".
std::string Lines(ZelkaDemoShowLimits* limits, int64_t now, int64_t* next = nullptr) {
  std::string out;
  for (const ZelkaDemoShowForward& f : limits->Due(now, next)) {
    if (!out.empty()) out += "; ";
    out += f.owner + "/" + f.source + (f.limited ? " " : " lifted ") + std::to_string(f.width) +
           "x" + std::to_string(f.height) + "@" + std::to_string(f.frameRate);
  }
  return out;
}

}  // namespace

// Two receivers of a source ask 640x360 and 320x180: the sender is asked
// for 640x360; the first asks 320x180 too: 320x180; a hide by one: the
// other's ask holds; the other hides too: the limit goes (the largest
// window shown).
TEST(DemoShowLimitTest, TheSenderIsAskedForTheLargestOfItsReceivers) {
  ZelkaDemoShowLimits limits;
  limits.Release("a");
  const ZelkaDemoShowAsk large = Ask(640, 360), small = Ask(320, 180);
  limits.Show("b", "a", "cam", &large);
  limits.Show("c", "a", "cam", &small);
  EXPECT_EQ(Lines(&limits, 10 * kSecond), "a/cam 640x360@30");
  EXPECT_EQ(Lines(&limits, 12 * kSecond), "");  // nothing changed
  limits.Show("b", "a", "cam", &small);
  EXPECT_EQ(Lines(&limits, 14 * kSecond), "a/cam 320x180@30");
  limits.Show("b", "a", "cam", nullptr);
  EXPECT_EQ(Lines(&limits, 16 * kSecond), "");  // c still asks 320x180
  limits.Show("c", "a", "cam", nullptr);
  EXPECT_EQ(Lines(&limits, 18 * kSecond), "a/cam lifted 640x360@30");
}

// A receiver that shows without a size takes everything: no limit while it
// shows; its hide brings back the others' limit.
TEST(DemoShowLimitTest, AShowWithoutASizeLiftsTheLimit) {
  ZelkaDemoShowLimits limits;
  limits.Release("a");
  limits.Release("d");
  const ZelkaDemoShowAsk small = Ask(320, 180);
  const ZelkaDemoShowAsk any = ZelkaDemoShowAskOf(nullptr);
  limits.Show("b", "a", "cam", &small);
  EXPECT_EQ(Lines(&limits, 10 * kSecond), "a/cam 320x180@30");
  limits.Show("c", "a", "cam", &any);
  EXPECT_EQ(Lines(&limits, 12 * kSecond), "a/cam lifted 320x180@30");
  limits.Show("c", "a", "cam", nullptr);
  EXPECT_EQ(Lines(&limits, 14 * kSecond), "a/cam 320x180@30");
  // A source only ever shown without a size is never limited: nothing to send.
  limits.Show("b", "d", "cam", &any);
  limits.Show("b", "d", "cam", nullptr);
  EXPECT_EQ(Lines(&limits, 16 * kSecond), "");
}

// Asks that flap reach the sender at most once a second per source, the
// latest state when the second is over; another source is not held back.
TEST(DemoShowLimitTest, ChangesArePacedPerSource) {
  ZelkaDemoShowLimits limits(kSecond);
  limits.Release("a");
  limits.Release("e");
  const ZelkaDemoShowAsk large = Ask(640, 360), small = Ask(320, 180), mid = Ask(480, 270);
  limits.Show("b", "a", "cam", &small);
  EXPECT_EQ(Lines(&limits, 10 * kSecond), "a/cam 320x180@30");
  int64_t next = 0;
  limits.Show("b", "a", "cam", &large);
  EXPECT_EQ(Lines(&limits, 10 * kSecond + 100000000, &next), "");
  EXPECT_EQ(next, 11 * kSecond);
  limits.Show("b", "a", "cam", &small);
  limits.Show("b", "a", "cam", &mid);
  limits.Show("b", "e", "cam", &small);
  EXPECT_EQ(Lines(&limits, 10 * kSecond + 200000000, &next), "e/cam 320x180@30");
  EXPECT_EQ(next, 11 * kSecond);
  EXPECT_EQ(Lines(&limits, 11 * kSecond, &next), "a/cam 480x270@30");
  EXPECT_EQ(next, INT64_MAX);
  // Back to what was sent within the second: nothing to send at all.
  limits.Show("b", "a", "cam", &large);
  limits.Show("b", "a", "cam", &mid);
  EXPECT_EQ(Lines(&limits, 12 * kSecond + 500000000), "");
  // A hide and a show within the second stay paced too.
  limits.Show("b", "a", "cam", nullptr);
  EXPECT_EQ(Lines(&limits, 13 * kSecond), "a/cam lifted 640x360@30");
  limits.Show("b", "a", "cam", &small);
  EXPECT_EQ(Lines(&limits, 13 * kSecond + 1, &next), "");
  EXPECT_EQ(Lines(&limits, 14 * kSecond), "a/cam 320x180@30");
}

// A pixel rate below the window's at its frame rate makes the ask smaller
// (same aspect, even sides); one above it, or none, leaves the window.
TEST(DemoShowLimitTest, APixelRateMakesTheAskSmaller) {
  struct Case {
    uint32_t pixelRate, width, height;
  } cases[] = {
      {46656000, 640, 360}, {6912000, 640, 360}, {3456000, 452, 254},
      {1728000, 320, 180},  {432000, 160, 90},   {1, 2, 2},
  };
  for (const Case& c : cases) {
    const ZelkaDemoShowAsk a = AskAt(c.pixelRate);
    EXPECT_EQ(a.width, c.width) << c.pixelRate;
    EXPECT_EQ(a.height, c.height) << c.pixelRate;
    EXPECT_EQ(a.frameRate, 30u);
    EXPECT_EQ(a.windowWidth, 640u);
  }
  JexShowParameters none{};
  none.flags = JEX_SHOWPARAMETERS_PixelRate;
  none.pixelRate = 1728000;
  EXPECT_EQ(ZelkaDemoShowAskOf(&none).width, 0u);  // no window: no size
}

// A participant that goes takes its asks and its sources' records with it.
TEST(DemoShowLimitTest, AParticipantThatGoesIsForgotten) {
  ZelkaDemoShowLimits limits;
  limits.Release("a");
  limits.Release("b");
  const ZelkaDemoShowAsk large = Ask(640, 360), small = Ask(320, 180);
  limits.Show("b", "a", "cam", &large);
  limits.Show("c", "a", "cam", &small);
  limits.Show("a", "b", "cam", &small);
  EXPECT_EQ(Lines(&limits, 10 * kSecond), "a/cam 640x360@30; b/cam 320x180@30");
  limits.Forget("b");  // its ask of a's source and its own source go
  EXPECT_EQ(Lines(&limits, 12 * kSecond), "a/cam 320x180@30");
  limits.Forget("a");
  EXPECT_EQ(Lines(&limits, 14 * kSecond), "");
}

// A sender not released (its video may have layers, or it is not known
// yet) hears nothing; its receivers' asks are kept and sent once it is.
TEST(DemoShowLimitTest, AHeldSenderHearsNothingUntilReleased) {
  ZelkaDemoShowLimits limits;
  const ZelkaDemoShowAsk small = Ask(320, 180);
  limits.Show("b", "a", "cam", &small);
  limits.Show("c", "a", "cam", &small);
  int64_t next = 0;
  EXPECT_EQ(Lines(&limits, 10 * kSecond, &next), "");
  EXPECT_EQ(next, INT64_MAX);
  EXPECT_EQ(limits.Held(), std::vector<std::string>{"a"});
  limits.Release("a");
  EXPECT_TRUE(limits.Held().empty());
  EXPECT_EQ(Lines(&limits, 11 * kSecond), "a/cam 320x180@30");
  // A new session of the sender: held again, and without a limit.
  limits.Forget("a");
  limits.Show("b", "a", "cam", &small);
  EXPECT_EQ(Lines(&limits, 12 * kSecond), "");
  EXPECT_EQ(limits.Held(), std::vector<std::string>{"a"});
}

// Receivers that ask a pixel rate below their window's: the sender is shown
// the largest window with the largest of their pixel rates, so that it can
// send fewer frames before smaller ones; a receiver that takes its whole
// window lifts the pixel rate.
TEST(DemoShowLimitTest, TheSenderIsShownTheWindowWithTheLargestPixelRate) {
  ZelkaDemoShowLimits limits;
  limits.Release("a");
  const ZelkaDemoShowAsk half = AskAt(3456000), quarter = AskAt(1728000), whole = AskAt(46656000);
  EXPECT_EQ(quarter.pixelRate, 1728000u);
  EXPECT_EQ(whole.pixelRate, 0u);  // above the window's: no limit
  limits.Show("b", "a", "cam", &half);
  limits.Show("c", "a", "cam", &quarter);
  std::vector<ZelkaDemoShowForward> due = limits.Due(10 * kSecond, nullptr);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_TRUE(due[0].limited);
  EXPECT_EQ(due[0].pixelRate, 3456000u);
  EXPECT_EQ(due[0].windowWidth, 640u);
  EXPECT_EQ(due[0].windowHeight, 360u);
  EXPECT_EQ(due[0].frameRate, 30u);
  limits.Show("b", "a", "cam", &whole);
  due = limits.Due(12 * kSecond, nullptr);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].pixelRate, 0u);
  EXPECT_EQ(due[0].width, 640u);
  EXPECT_EQ(due[0].height, 360u);
}

// Most receivers fall behind and ask half the pixel rate: the sender is
// asked for it, though two still ask the whole window; while only two of
// five ask less, the sender keeps the whole window.
TEST(DemoShowLimitTest, TheSenderFollowsWhatMostOfItsReceiversTake) {
  ZelkaDemoShowLimits limits;
  limits.Release("a");
  const ZelkaDemoShowAsk half = AskAt(3456000), whole = Ask(640, 360);
  const char* receivers[] = {"b", "c", "d", "e", "f"};
  for (int i = 0; i < 5; ++i) limits.Show(receivers[i], "a", "cam", i < 2 ? &half : &whole);
  std::vector<ZelkaDemoShowForward> due = limits.Due(10 * kSecond, nullptr);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].pixelRate, 0u);
  EXPECT_EQ(due[0].width, 640u);
  limits.Show("d", "a", "cam", &half);
  due = limits.Due(12 * kSecond, nullptr);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].pixelRate, 3456000u);
  EXPECT_EQ(due[0].windowWidth, 640u);
  EXPECT_EQ(due[0].width, 452u);
}
