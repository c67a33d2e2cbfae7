// The audio debug window: clocks and buffer rows follow scripted device
// readings, bars take their colour from the thresholds, missing buffers
// clear their rows, and the window opens once however often it is shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jex/ui/jexaudiodebugdialog.h"
#include "jex/ui/jexui.h"

namespace {

// Drives the debug dialog with scripted readings, so clocks, texts and bars can be checked without
// audio hardware. The fixture publishes its script through a global before it constructs the
// dialog, and the reader functions handed over at construction answer from that script. Tests
// change the script, usually call the refresh themselves and then look at controls by id or at the
// bars. One test shows the window instead and waits for it to refresh on its own.
struct Script {
  uint32_t capturerClock = 48012;
  uint32_t playbackClock = 47990;
  std::vector<JexAudioDebugDialogBuffer> buffers;
};
// The reader signatures carry no user pointer, so the current script is reached through this
// global. SetUp must set it before anything can refresh.
Script* gScript;

uint32_t CapturerClock(JexAudioCapturer*) { return gScript->capturerClock; }
uint32_t PlaybackClock(JexAudioPlaybackDevice*) { return gScript->playbackClock; }
// Copies at most capacity entries and returns the number written, so a script longer than the
// caller's array is cut off at its end.
uint32_t Buffers(JexAudioPlaybackDevice*, JexAudioDebugDialogBuffer* out, uint32_t capacity,
                 JexAllocator*) {
  uint32_t n = 0;
  for (; n < capacity && n < gScript->buffers.size(); n++) out[n] = gScript->buffers[n];
  return n;
}
const JexAudioDebugDialogReaders kReaders = {
    .capturerClock = CapturerClock, .playbackClock = PlaybackClock, .buffers = Buffers};

// The level is in milliseconds but the other figures are in nanoseconds: 40000000 must show as 40.
// Only name and level vary between buffers.
JexAudioDebugDialogBuffer Buffer(const char* name, int64_t levelMs) {
  JexAudioDebugDialogBuffer b{};
  snprintf(b.name, sizeof(b.name), "%s", name);
  b.levelMs = levelMs;
  b.lowNs = 40000000, b.highNs = 120000000, b.maximumNs = 200000000;
  b.totalOverrunNs = 30000000, b.totalUnderrunNs = 70000000;
  return b;
}

class AudioDebugDialog : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    gScript = &script_;
    ASSERT_TRUE(JexAudioDebugDialogConstruct(&dialog_, nullptr, nullptr, &kReaders, 1.0f,
                                             JexAllocatorGetDefault()));
  }
  void TearDown() override {
    JexAudioDebugDialogDestruct(&dialog_);
    JexUiUninitialize();
  }
  // The id must belong to an existing control, since the result is dereferenced at once.
  std::string Text(int32_t id) { return JexAudioDebugDialogFindControl_(&dialog_, id)->text; }
  // Fake device handles: the scripted readers never look at them.
  JexAudioPlaybackDevice* Speaker() { return reinterpret_cast<JexAudioPlaybackDevice*>(&speaker_); }
  JexAudioCapturer* Microphone() { return reinterpret_cast<JexAudioCapturer*>(&microphone_); }

  Script script_;
  JexAudioDebugDialog dialog_;
  // Only the addresses matter: they give non-null handles.
  int speaker_ = 0, microphone_ = 0;
};

}  // namespace

TEST_F(AudioDebugDialog, WithoutDevicesTheClocksAreEmptyAndRowsStay) {
  JexAudioDebugDialogRefresh_(&dialog_);
  EXPECT_EQ(Text(202), "");
  EXPECT_EQ(Text(203), "");
  JexAudioDebugDialogSetPlayback(&dialog_, Speaker());
  JexAudioDebugDialogSetCapturer(&dialog_, Microphone());
  script_.buffers = {Buffer("remote", 80)};
  JexAudioDebugDialogRefresh_(&dialog_);
  EXPECT_EQ(Text(202), "47990");
  EXPECT_EQ(Text(203), "48012");
  // Unpaired: the clocks empty, the rows keep their values.
  JexAudioDebugDialogSetPlayback(&dialog_, nullptr);
  JexAudioDebugDialogSetCapturer(&dialog_, nullptr);
  JexAudioDebugDialogRefresh_(&dialog_);
  EXPECT_EQ(Text(202), "");
  EXPECT_EQ(Text(203), "");
  EXPECT_EQ(Text(204), "remote");
  EXPECT_EQ(Text(206), "80");
}

TEST_F(AudioDebugDialog, BarsFollowLevelsAndThresholds) {
  JexAudioDebugDialogSetPlayback(&dialog_, Speaker());
  // With low 40, high 120 and maximum 200, 80 lies between the marks and is green; 30 and 130 lie
  // just outside and are yellow; 3 and 196 are close to empty and full and are red.
  const struct {
    int64_t level;
    uint8_t r, g, b;
  } cases[] = {{3, 255, 0, 0}, {130, 255, 255, 0}, {80, 0, 255, 0},
               {196, 255, 0, 0}, {30, 255, 255, 0}};
  script_.buffers.clear();
  for (const auto& c : cases) script_.buffers.push_back(Buffer("b", c.level));
  script_.buffers.push_back(Buffer("sixth", 80));  // beyond the five rows
  JexAudioDebugDialogRefresh_(&dialog_);
  for (int i = 0; i < 5; i++) {
    const JexAudioDebugDialogBar& bar = dialog_.bars[i];
    EXPECT_EQ(bar.color[0], cases[i].r) << cases[i].level;
    EXPECT_EQ(bar.color[1], cases[i].g) << cases[i].level;
    EXPECT_EQ(bar.color[2], cases[i].b) << cases[i].level;
    EXPECT_EQ(bar.rangeMax, 200);
    EXPECT_EQ(bar.position, cases[i].level);
    // Each row's ids lie 8 after those of the row above: the level of row 0 is 206, that of row 4
    // is 238.
    EXPECT_EQ(Text(206 + 8 * i), std::to_string(cases[i].level));
  }
  // Row 0's remaining texts, in id order: overrun, underrun, low, high and maximum, each converted
  // from nanoseconds, so 30000000 reads 30.
  EXPECT_EQ(Text(207), "30");
  EXPECT_EQ(Text(208), "70");
  EXPECT_EQ(Text(209), "40");
  EXPECT_EQ(Text(210), "120");
  EXPECT_EQ(Text(211), "200");
}

TEST_F(AudioDebugDialog, RowsOfBuffersThatWentAreCleared) {
  JexAudioDebugDialogSetPlayback(&dialog_, Speaker());
  script_.buffers = {Buffer("a", 80), Buffer("b", 80), Buffer("c", 80)};
  JexAudioDebugDialogRefresh_(&dialog_);
  EXPECT_EQ(Text(204 + 16), "c");
  script_.buffers = {Buffer("a", 80)};
  JexAudioDebugDialogRefresh_(&dialog_);
  for (int row : {1, 2}) {
    // 205 is left out because it is the row's bar, which is checked through its range and position
    // below.
    for (int id : {204, 206, 207, 208, 209, 210, 211}) EXPECT_EQ(Text(id + 8 * row), "") << id;
    // A cleared bar has range 1 and position 0, so it is empty without its range being zero.
    EXPECT_EQ(dialog_.bars[row].rangeMax, 1);
    EXPECT_EQ(dialog_.bars[row].position, 0);
  }
  EXPECT_EQ(Text(204), "a");
}

TEST_F(AudioDebugDialog, ShowingTwiceOpensOneWindowThatRefreshes) {
  JexAudioDebugDialogSetPlayback(&dialog_, Speaker());
  ASSERT_TRUE(JexAudioDebugDialogShow(&dialog_));
  ASSERT_TRUE(JexAudioDebugDialogShow(&dialog_));
  EXPECT_TRUE(dialog_.open);
  for (int i = 0; i < 2000; i++) {  // bounded wait for the first refresh
    // The counter is read under the dialog's lock because the shown window refreshes without this
    // test calling it.
    JexCriticalSectionEnter(&dialog_.lock);
    const uint32_t refreshes = dialog_.refreshes;
    JexCriticalSectionLeave(&dialog_.lock);
    if (refreshes) break;
    JexThreadSleep(1000000);
  }
  EXPECT_GE(dialog_.refreshes, 1u);
  JexAudioDebugDialogHide(&dialog_);
  EXPECT_FALSE(dialog_.open);
  ASSERT_TRUE(JexAudioDebugDialogShow(&dialog_));  // opens again
  EXPECT_TRUE(dialog_.open);
}

TEST_F(AudioDebugDialog, ControlsAtTheirPlaces) {
  // Row 2's bar has id 221 and its top is at 115: rows are 40 apart and the first bar starts at
  // 35.
  const JexRectangle bar = JexAudioDebugDialogFindControl_(&dialog_, 205 + 8 * 2)->rect;
  EXPECT_EQ(bar.left, 90);
  EXPECT_EQ(bar.top, 2 * 40 + 35);
  EXPECT_EQ(bar.right - bar.left, 180);
  EXPECT_EQ(Text(200), "Playback Clock:");
}
