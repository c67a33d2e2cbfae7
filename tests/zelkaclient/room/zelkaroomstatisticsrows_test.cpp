// The statistics window's stream rows from the client engine's records: a
// table of sender and receiver records, each refreshed into the window,
// gives the row texts of its list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/ui/jexui.h"
#include "jex/utils/jexmediatype.h"
#include "jex/zelkaclient/room/zelkaroomstatisticsrows.h"

namespace zelkaroomstatisticsrows_test {

namespace {

typedef std::vector<std::string> Cells;

struct SentCase {
  const char* what;
  int32_t sourceType;
  const char* codec;  // null: the sender has none
  uint32_t clockRate, channels;
  uint64_t width, height;
  uint32_t inputFrameRate, frameRate, firs, nacks, intraFrames, bitRate;
  int64_t rttNs;
  uint32_t spatial, temporal;
  uint32_t list;
  Cells cells;
};

struct ReceivedCase {
  const char* what;
  int32_t sourceType;
  const char* codec;
  uint32_t clockRate, channels;
  uint64_t width, height, frameRate, decodedRate, mediaRate, firs, nacks;
  uint64_t expected, lost, lostAfterRepair, decoderConcealed, reordered, bitRate, fec;
  const char* rid;
  uint32_t list;
  Cells cells;
};

struct Script {
  std::vector<JexStatisticsDialogStream> encoded, decoded;
  static void Encoded(void* c, JexStatisticsDialogAddStream add, void* sink) {
    for (const auto& s : static_cast<Script*>(c)->encoded) add(sink, &s);
  }
  static void Decoded(void* c, JexStatisticsDialogAddStream add, void* sink) {
    for (const auto& s : static_cast<Script*>(c)->decoded) add(sink, &s);
  }
};

// The rows of one list after one refresh over the script.
std::vector<Cells> Rows(Script* script, uint32_t list) {
  const JexStatisticsDialogSource source = {
      .context = script,
      .forEachEncodedStream = Script::Encoded,
      .forEachDecodedStream = Script::Decoded,
  };
  JexStatisticsDialog dialog;
  std::vector<Cells> out;
  if (JexStatisticsDialogConstruct(&dialog, &source, 1.0f, JexAllocatorGetDefault()) == nullptr)
    return out;
  JexStatisticsDialogRefresh_(&dialog);
  const JexStatisticsDialogList& l = dialog.lists[list];
  for (uint32_t r = 0; r < l.rowCount; r++) {
    Cells cells;
    for (uint32_t c = 0; c < l.columnCount; c++) cells.push_back(l.rows[r].cells[c]);
    out.push_back(cells);
  }
  JexStatisticsDialogDestruct(&dialog);
  return out;
}

class ZelkaRoomStatisticsRows : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexUiInitialize()); }
  void TearDown() override { JexUiUninitialize(); }
};

JexSharedPtr Codec(const char* name, uint32_t clockRate, uint32_t channels, int32_t mediaType) {
  JexSharedPtr codec;
  JexSharedPtrConstructDefault(&codec);
  if (name == nullptr) return codec;
  EXPECT_NE(JexMediaCodecConstruct(&codec, mediaType, name, JexAllocatorGetDefault()), nullptr);
  JexMediaCodec* c = JexMediaCodecGet(&codec);
  c->clockRate = clockRate;
  c->channels = channels;
  return codec;
}

}  // namespace

TEST_F(ZelkaRoomStatisticsRows, SentStreamsBecomeTheirListsRows) {
  const SentCase cases[] = {
      {"camera", JEX_SOURCETYPE_InteractiveVideo, "VP9", 90000, 0, 1280, 720, 30, 29, 2, 7, 3,
       1234567, 41000000, 3, 2, JEX_STATISTICSDIALOG_VIDEO_ENCODERS,
       {"Camera (h)", "VP9", "1280 x 720", "30/29", "2/7", "3", "41", "1234", "3/2"}},
      // No report block yet: no round trip; no layered encoder: 0/0.
      {"camera before any report", JEX_SOURCETYPE_InteractiveVideo, "H264", 90000, 0, 640, 360,
       15, 15, 0, 0, 1, 999, INT64_MAX, 0, 0, JEX_STATISTICSDIALOG_VIDEO_ENCODERS,
       {"Camera (h)", "H264", "640 x 360", "15/15", "0/0", "1", "0", "0", "0/0"}},
      {"microphone", JEX_SOURCETYPE_InteractiveAudio, "opus", 48000, 2, 0, 0, 0, 50, 0, 0, 0,
       32000, 20000000, 0, 0, JEX_STATISTICSDIALOG_AUDIO_ENCODERS,
       {"Camera (h)", "opus", "48000/2", "32"}},
      // A sender without an encoder yet: no codec, so no clock either.
      {"microphone without encoder", JEX_SOURCETYPE_InteractiveAudio, nullptr, 0, 0, 0, 0, 0, 0,
       0, 0, 0, 0, INT64_MAX, 0, 0, JEX_STATISTICSDIALOG_AUDIO_ENCODERS,
       {"Camera (h)", "", "", "0"}},
      {"share", JEX_SOURCETYPE_NoninteractiveVideo, "VP8", 90000, 0, 1920, 1080, 5, 5, 1, 0, 2,
       2500000, 1000000, 1, 1, JEX_STATISTICSDIALOG_APPLICATION_ENCODERS,
       {"Camera (h)", "VP8", "1920 x 1080", "5/5", "1/0", "2", "1", "2500", "1/1"}},
  };
  for (const SentCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t kind = ZelkaRoomStatisticsKindOf_(c.sourceType);
    JexClientSenderStats r{};
    r.frameWidth = c.width, r.frameHeight = c.height, r.inputFrameRate = c.inputFrameRate;
    r.runnel.frameRate = c.frameRate, r.runnel.intraRequestsAccepted = c.firs;
    r.runnel.nacksReceived = c.nacks, r.runnel.intraStartsSent = c.intraFrames;
    r.runnel.bitRate = c.bitRate, r.runnel.lastRtt = c.rttNs;
    r.spatialLayers = c.spatial, r.temporalLayers = c.temporal;
    JexSharedPtr codec = Codec(c.codec, c.clockRate, c.channels, 0);
    Script script;
    JexStatisticsDialogStream s;
    ZelkaRoomStatisticsSentStream_(&r, kind, "Camera", "h",
                                   c.codec != nullptr ? JexMediaCodecGet(&codec) : nullptr, &s);
    script.encoded.push_back(s);
    const std::vector<Cells> rows = Rows(&script, c.list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.cells);
    JexSharedPtrDestruct(&codec);
  }
}

TEST_F(ZelkaRoomStatisticsRows, ReceivedStreamsBecomeTheirListsRows) {
  const ReceivedCase cases[] = {
      // 25 of 1000 lost: 2.5 %; 7 still missing after repair concealed.
      {"camera", JEX_SOURCETYPE_InteractiveVideo, "VP9", 90000, 0, 1280, 720, 30, 29, 28, 1, 12,
       1000, 25, 7, 99, 4, 1500000, 9, "h", JEX_STATISTICSDIALOG_VIDEO_DECODERS,
       {"Bob", "Camera (h)", "VP9", "1280 x 720", "30/29/28", "1/12", "2.5/7", "4", "1500", "9"}},
      // Nothing expected yet, no decoder yet: no codec; no rid: the SSRC.
      {"camera before its first packet", JEX_SOURCETYPE_InteractiveVideo, nullptr, 0, 0, 0, 0, 0,
       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", JEX_STATISTICSDIALOG_VIDEO_DECODERS,
       {"Bob", "Camera (4242)", "", "0 x 0", "0/0/0", "0/0", "0.0/0", "0", "0", "0"}},
      // Audio: the decoder's concealments, the source's name alone.
      {"microphone", JEX_SOURCETYPE_InteractiveAudio, "opus", 48000, 2, 0, 0, 50, 50, 50, 0, 0,
       1000, 2, 0, 3, 0, 41000, 0, "", JEX_STATISTICSDIALOG_AUDIO_DECODERS,
       {"Bob", "Camera", "opus", "48000/2", "0.2/3", "0", "41"}},
      // More lost than expected (duplicates and late packets): all lost.
      {"share", JEX_SOURCETYPE_NoninteractiveVideo, "VP8", 90000, 0, 1920, 1080, 5, 5, 5, 0, 0,
       10, 12, 2, 0, 0, 800000, 0, "", JEX_STATISTICSDIALOG_APPLICATION_DECODERS,
       {"Bob", "Camera (4242)", "VP8", "1920 x 1080", "5/5/5", "0/0", "100.0/2", "0", "800", "0"}},
  };
  for (const ReceivedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t kind = ZelkaRoomStatisticsKindOf_(c.sourceType);
    JexClientStreamStats r{};
    JexSourceStreamConstruct(&r.stream, 4242, JexAllocatorGetDefault());
    JexStringAssignCStr(&r.stream.rid, c.rid);
    r.codec = Codec(c.codec, c.clockRate, c.channels, 1);
    r.frameWidth = c.width, r.frameHeight = c.height, r.frameRate = c.frameRate;
    r.decodedRate = c.decodedRate, r.mediaRate = c.mediaRate, r.intraRequestsSent = c.firs;
    r.nacksSent = c.nacks, r.packetsExpected = c.expected, r.packetsLost = c.lost;
    r.packetsLostAfterRepair = c.lostAfterRepair, r.decoderCounter1 = c.decoderConcealed;
    r.packetsReordered = c.reordered, r.bitRate = c.bitRate, r.fecRecovered = c.fec;
    r.roundTripTime = INT64_MAX;
    const char* rid = JexStringGetCStr(&r.stream.rid);
    const std::string streamName = *rid != '\0' ? rid : std::to_string(r.stream.ssrc);
    Script script;
    JexStatisticsDialogStream s;
    ZelkaRoomStatisticsReceivedStream_(&r, kind, "Bob", "Camera", streamName.c_str(), &s);
    script.decoded.push_back(s);
    const std::vector<Cells> rows = Rows(&script, c.list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.cells);
    JexClientStreamStatsDestruct(&r);
  }
}

TEST_F(ZelkaRoomStatisticsRows, OnlyTheThreeListedSourceTypesHaveAList) {
  EXPECT_EQ(ZelkaRoomStatisticsKindOf_(JEX_SOURCETYPE_InteractiveVideo),
            JEX_STATISTICSDIALOG_VIDEO);
  EXPECT_EQ(ZelkaRoomStatisticsKindOf_(JEX_SOURCETYPE_InteractiveAudio),
            JEX_STATISTICSDIALOG_AUDIO);
  EXPECT_EQ(ZelkaRoomStatisticsKindOf_(JEX_SOURCETYPE_NoninteractiveVideo),
            JEX_STATISTICSDIALOG_APPLICATION);
  for (int32_t other : {1, 4, 5, -1, 99}) EXPECT_EQ(ZelkaRoomStatisticsKindOf_(other), -1) << other;
}

}  // namespace zelkaroomstatisticsrows_test
