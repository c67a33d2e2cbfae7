// The client statistics window: its figures and stream rows follow a
// scripted statistics source, rows of streams that went are deleted, and
// the layout follows the size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "jex/ui/jexstatisticsdialog.h"
#include "jex/ui/jexui.h"

namespace statisticsdialog_test {

namespace {

// A scripted client room.
struct Script {
  // The tests change these fields between refreshes. The callbacks below read them through the
  // context pointer, so the next refresh shows the change.
  JexStatisticsDialogBandwidth bandwidth{};
  std::vector<JexStatisticsDialogStream> encoded;
  std::vector<JexStatisticsDialogStream> decoded;
  // Counts the Release calls. TearDown expects exactly one for the dialog's whole life.
  int released = 0;

  // Copies the whole struct out and reports success, so a refresh in these tests has figures to
  // show.
  static bool Read(void* context, JexStatisticsDialogBandwidth* out) {
    *out = static_cast<Script*>(context)->bandwidth;
    return true;
  }
  // Hands the streams over one at a time by address. The addresses point into the vector, which
  // must not be changed while the loop runs.
  static void Encoded(void* context, JexStatisticsDialogAddStream add, void* sink) {
    for (const auto& s : static_cast<Script*>(context)->encoded) add(sink, &s);
  }
  static void Decoded(void* context, JexStatisticsDialogAddStream add, void* sink) {
    for (const auto& s : static_cast<Script*>(context)->decoded) add(sink, &s);
  }
  // Frees nothing, because the script belongs to the fixture. It records the call so that a
  // missing or doubled release shows up.
  static void Release(void* context) { static_cast<Script*>(context)->released++; }
  // The context is the script's own address, so the script must stay where it is for as long as
  // the dialog can call back.
  JexStatisticsDialogSource Source() { return {this, Read, Encoded, Decoded, Release}; }
};

// Builds one dialog on the scripted source for each test. A test sets script_, calls
// JexStatisticsDialogRefresh_ to pull it in on its own thread, then reads the dialog's controls
// and lists directly.
class StatisticsDialog : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    // This struct is gone when SetUp returns, but its context points at script_, which lives as
    // long as the fixture.
    const JexStatisticsDialogSource source = script_.Source();
    ASSERT_TRUE(JexStatisticsDialogConstruct(&dialog_, &source, 1.0f, JexAllocatorGetDefault()));
  }
  void TearDown() override {
    JexStatisticsDialogDestruct(&dialog_);
    // Checked after the destructor, so a release during the dialog's life and another at its end
    // would count as two and fail.
    EXPECT_EQ(script_.released, 1);
    JexUiUninitialize();
  }
  // The lookup result is used without a null check, so the id must be one the dialog has.
  std::string Text(int32_t id) { return JexStatisticsDialogFindControl_(&dialog_, id)->text; }
  // Copies the cells into strings, so a result can be compared whole and stays valid after a later
  // refresh. The row index is not checked here and must be below the list's rowCount.
  std::vector<std::string> Row(uint32_t list, uint32_t row) {
    std::vector<std::string> out;
    const JexStatisticsDialogList& l = dialog_.lists[list];
    for (uint32_t c = 0; c < l.columnCount; c++) out.push_back(l.rows[row].cells[c]);
    return out;
  }
  Script script_;
  JexStatisticsDialog dialog_;
};

// Fills the sender's and the receiver's fields alike, so one stream can go into either list. Each
// list shows just its own columns: 30/29 when encoded, 30/29/28 when decoded.
JexStatisticsDialogStream Video(const char* participant, const char* source) {
  JexStatisticsDialogStream s{};
  s.kind = JEX_STATISTICSDIALOG_VIDEO;
  s.participantName = participant;
  s.sourceName = source;
  s.streamName = "main";
  s.codecName = "VP8";
  s.width = 1280, s.height = 720;
  s.sampledFrameRate = 30, s.encodedFrameRate = 29;
  s.firCount = 1, s.nackCount = 7, s.intraFrames = 3;
  s.roundTripNs = 42000000;
  s.bitRate = 1500000;
  s.spatialLayers = 3, s.temporalLayers = 2;
  s.receivedFrameRate = 30, s.decodedFrameRate = 29, s.displayedFrameRate = 28;
  s.lostFraction = 0x40000000u;  // a quarter
  s.concealed = 5;
  // The decoder row shows the difference, 10 - 4 = 6.
  s.packetsReceivedOutOfOrder = 10, s.packetsRecovered = 4;
  s.fecRecovered = 2;
  return s;
}

// A null codec is allowed and gives a row with empty codec and clock cells.
JexStatisticsDialogStream Audio(const char* participant, const char* codec) {
  JexStatisticsDialogStream s{};
  s.kind = JEX_STATISTICSDIALOG_AUDIO;
  s.participantName = participant;
  s.sourceName = "Microphone";
  s.streamName = "voice";
  s.codecName = codec;
  s.clockRate = 48000, s.channels = 2;
  s.bitRate = 32000;
  s.packetsReceivedOutOfOrder = 1, s.packetsRecovered = 3;  // fewer than recovered: 0
  return s;
}

}  // namespace

TEST_F(StatisticsDialog, ModelAtConstruction) {
  EXPECT_EQ(Text(226), "Bandwidth");
  EXPECT_EQ(Text(201), "0");
  EXPECT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_VIDEO_ENCODERS].columnCount, 9u);
  EXPECT_STREQ(dialog_.lists[JEX_STATISTICSDIALOG_VIDEO_DECODERS].columns[4].title,
               "Rec/Dec/Disp");
  EXPECT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_AUDIO_DECODERS].columnCount, 7u);
  EXPECT_FALSE(dialog_.shown);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(JexStatisticsDialogGetSize(&dialog_, &w, &h));
  EXPECT_EQ(w, 646);
  // 459, with the control texts and columns above already in place before the first refresh.
  EXPECT_EQ(h, 487 - 28);
}

// A time above zero but under a millisecond reads 1, so it differs from a time of zero. From there
// on fractions are dropped: 42900000 ns reads 42, not 43.
TEST_F(StatisticsDialog, RoundTripBelowAMillisecondReadsOne) {
  const struct {
    int64_t ns;
    const char* text;
  } cases[] = {{0, "0"}, {400000, "1"}, {999999, "1"}, {1000000, "1"}, {42900000, "42"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    JexStatisticsDialogStream s = Video(nullptr, "Camera");
    s.roundTripNs = c.ns;
    // Replaces the previous stream instead of adding one, which is why the row count stays 1 in
    // each pass.
    script_.encoded = {s};
    JexStatisticsDialogRefresh_(&dialog_);
    ASSERT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_VIDEO_ENCODERS].rowCount, 1u);
    EXPECT_EQ(Row(JEX_STATISTICSDIALOG_VIDEO_ENCODERS, 0)[6], c.text);
  }
}

TEST_F(StatisticsDialog, RowsFollowTheScriptedRoom) {
  // The fourth and ninth values are totals: 1500000 + 64000 = 1564000 and 3000000 + 96000 =
  // 3096000. Figures are shown divided by 1000.
  script_.bandwidth = {1500000, 64000, 0, 1564000, 2000000, 3000000, 96000, 0, 3096000, 0xFFFFFFFFu};
  script_.encoded = {Video(nullptr, "Camera"), Audio(nullptr, "OPUS")};
  // Zed comes before Anna here, so the order expected below can come only from sorting.
  script_.decoded = {Video("Zed", "Cam"), Audio("Zed", "OPUS"), Video("Anna", "Cam"),
                     Audio("Anna", nullptr)};
  JexStatisticsDialogRefresh_(&dialog_);
  EXPECT_EQ(Text(201), "1500");
  EXPECT_EQ(Text(204), "1564");
  EXPECT_EQ(Text(208), "2000");
  EXPECT_EQ(Text(213), "3096");
  EXPECT_EQ(Text(209), "4294967");  // not known: 0xFFFFFFFF / 1000
  ASSERT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_VIDEO_ENCODERS].rowCount, 1u);
  EXPECT_EQ(Row(JEX_STATISTICSDIALOG_VIDEO_ENCODERS, 0),
            (std::vector<std::string>{"Camera (main)", "VP8", "1280 x 720", "30/29", "1/7", "3",
                                      "42", "1500", "3/2"}));
  EXPECT_EQ(Row(JEX_STATISTICSDIALOG_AUDIO_ENCODERS, 0),
            (std::vector<std::string>{"Microphone (voice)", "OPUS", "48000/2", "32"}));
  // Decoders sorted by participant name.
  ASSERT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_VIDEO_DECODERS].rowCount, 2u);
  // The loss cell joins the fraction as a percentage with the concealed count: 0x40000000 / 2^32 =
  // 0.25, shown as 25.0, then 5.
  EXPECT_EQ(Row(JEX_STATISTICSDIALOG_VIDEO_DECODERS, 0),
            (std::vector<std::string>{"Anna", "Cam (main)", "VP8", "1280 x 720", "30/29/28", "1/7",
                                      "25.0/5", "6", "1500", "2"}));
  EXPECT_EQ(Row(JEX_STATISTICSDIALOG_VIDEO_DECODERS, 1)[0], "Zed");
  ASSERT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_AUDIO_DECODERS].rowCount, 2u);
  // No codec: the codec and clock cells stay empty.
  EXPECT_EQ(Row(JEX_STATISTICSDIALOG_AUDIO_DECODERS, 0),
            (std::vector<std::string>{"Anna", "Microphone", "", "", "0.0/0", "0", "32"}));
  EXPECT_EQ(Row(JEX_STATISTICSDIALOG_AUDIO_DECODERS, 1)[3], "48000/2");

  // A participant leaves; an empty room empties the decoder lists.
  script_.decoded = {Video("Zed", "Cam")};
  // One video stream and no audio remain, so the two decoder lists must shrink independently, from
  // 2 rows to 1 and from 2 to 0.
  JexStatisticsDialogRefresh_(&dialog_);
  EXPECT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_VIDEO_DECODERS].rowCount, 1u);
  EXPECT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_AUDIO_DECODERS].rowCount, 0u);
  script_.decoded.clear();
  JexStatisticsDialogRefresh_(&dialog_);
  EXPECT_EQ(dialog_.lists[JEX_STATISTICSDIALOG_VIDEO_DECODERS].rowCount, 0u);
}

TEST_F(StatisticsDialog, LongNamesAreCutAtFiftyCharacters) {
  const std::string name(70, 'x');
  script_.encoded = {Video(nullptr, name.c_str())};
  JexStatisticsDialogRefresh_(&dialog_);
  // The cut text has no room left for the "(main)" that follows a shorter source name.
  EXPECT_EQ(Row(JEX_STATISTICSDIALOG_VIDEO_ENCODERS, 0)[0], std::string(50, 'x'));
}

TEST_F(StatisticsDialog, ShownWindowRefreshesOnItsThread) {
  script_.bandwidth.sendTotal = 7000;
  JexStatisticsDialogShow(&dialog_);
  for (int i = 0; i < 2000; i++) {  // bounded wait for the first refresh
    // The window's thread updates the counter, so it is read under the dialog's lock. The lock is
    // given up before sleeping, or that thread could not get on.
    JexCriticalSectionEnter(&dialog_.lock);
    const uint32_t refreshes = dialog_.refreshes;
    JexCriticalSectionLeave(&dialog_.lock);
    if (refreshes) break;
    JexThreadSleep(1000000);
  }
  // Held over both checks, so the counter and the text belong to the same state. 7000 / 1000 gives
  // the 7.
  JexCriticalSectionEnter(&dialog_.lock);
  EXPECT_GE(dialog_.refreshes, 1u);
  EXPECT_EQ(Text(204), "7");
  JexCriticalSectionLeave(&dialog_.lock);
  JexStatisticsDialogHide(&dialog_);
  EXPECT_FALSE(dialog_.shown);
}

TEST_F(StatisticsDialog, LayoutFollowsTheSize) {
  // A width of zero is refused, even with a usable height.
  EXPECT_FALSE(JexStatisticsDialogResize(&dialog_, 0, 400));
  ASSERT_TRUE(JexStatisticsDialogResize(&dialog_, 1019, 935));
  const JexRectangle bandwidth = JexStatisticsDialogFindControl_(&dialog_, 226)->rect;
  EXPECT_EQ(bandwidth.left, 11);
  EXPECT_EQ(bandwidth.right - bandwidth.left, 1019 - 22);
  // The width left after 19 pixels is shared by two equal panels. The right one then starts at 500
  // + 14 = 514.
  const int32_t w = (1019 - 19) / 2;  // 500
  const JexRectangle tx = JexStatisticsDialogFindControl_(&dialog_, 229)->rect;
  const JexRectangle rx = JexStatisticsDialogFindControl_(&dialog_, 230)->rect;
  EXPECT_EQ(tx.right - tx.left, w);
  EXPECT_EQ(rx.left, w + 14);
  EXPECT_EQ(tx.bottom - tx.top, 935 - 135);
  // The 800 is the panel height checked above, 935 - 135. Three lists share what remains: 715 / 3
  // is 238 in whole pixels.
  const int32_t h = (800 - 85) / 3;  // 238
  const JexRectangle audio = JexStatisticsDialogFindControl_(&dialog_, 224)->rect;
  EXPECT_EQ(audio.top, h + 50);
  EXPECT_EQ(audio.bottom - audio.top, h);
  EXPECT_EQ(audio.right - audio.left, w - 21);
  const JexRectangle application = JexStatisticsDialogFindControl_(&dialog_, 222)->rect;
  // 238 + 50 + 238 + 19 = 545, one list height and a gap below the audio list's top at 288.
  EXPECT_EQ(application.top, h + 50 + h + 19);
  EXPECT_EQ(JexStatisticsDialogFindControl_(&dialog_, 236)->rect.right -
                JexStatisticsDialogFindControl_(&dialog_, 236)->rect.left,
            80);
}

}  // namespace statisticsdialog_test
