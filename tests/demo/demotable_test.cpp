// The demo's closing table (demo/tools/zelka-demo-table) against the
// statistics JSON the library really writes: the endpoints' summaries carry
// documents made by the library's own writer from a snapshot, and the table
// finds the keys it reads there. The bit rate is the media received over
// UDP between the run's first and last statistics read; a run whose
// documents lack the counters, or whose counters went backwards, shows "-"
// rather than a wrong figure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkastatsjson.h"
#include "zelkaapi_gen.h"

namespace {

// The document the library writes for a snapshot with these UDP counters.
std::string TableStatsDocument(uint64_t received, uint64_t sent) {
  ZelkaEndpointStats stats;
  ZelkaEndpointStatsConstructDefault(&stats, JexMemoryGetAllocator());
  stats.bytesReceivedUdp = received;
  stats.bytesSentUdp = sent;
  JexJson object;
  std::string out;
  if (ZelkaEndpointStatsToJson(&stats, &object, JexMemoryGetAllocator()) != nullptr) {
    JexString text;
    JexStringConstructDefault(&text, JexMemoryGetAllocator());
    if (JexJsonSerialize(&object, &text)) out = JexStringGetCStr(&text);
    JexStringDestruct(&text);
    JexJsonDestruct(&object);
  }
  ZelkaEndpointStatsDestruct(&stats);
  return out;
}

// A document the library writes for an endpoint that receives a camera
// (id 42) and a microphone (id 44) from its peer with the client engine's
// figures, and sends a camera and a microphone whose streams measured
// round trips; the records are built through the exported accessors.
std::string LibraryStatsDocument(uint64_t rttVideo, uint64_t rttAudio, const char* videoCodec = "VP8",
                                 uint32_t layersSent = 0, uint32_t shedLevel = 0) {
  ZelkaRemoteVideoSourceStats* camera = ZelkaRemoteVideoSourceStatsConstructDefaultNative();
  ZelkaRemoteVideoSourceStatsSetidNative(camera, "42");
  ZelkaRemoteVideoSourceStatsSetcodecNameNative(camera, videoCodec);
  ZelkaRemoteVideoSourceStatsSetreceiveNetworkBitRateNative(camera, 612000);
  ZelkaRemoteVideoSourceStatsSetreceiveNetworkPacketsLostNative(camera, 9);
  ZelkaRemoteVideoSourceStatsSetreceiveNetworkPacketsConcealedNative(camera, 1);
  ZelkaRemoteVideoSourceStatsSetreceiveNetworkRecoveredWithFecNative(camera, 2);
  ZelkaRemoteVideoSourceStatsSetreceiveNetworkJitterNative(camera, 7);
  ZelkaRemoteMicrophoneStats* mic = ZelkaRemoteMicrophoneStatsConstructDefaultNative();
  ZelkaRemoteMicrophoneStatsSetidNative(mic, "44");
  ZelkaRemoteMicrophoneStatsSetcodecNameNative(mic, "OPUS RED");
  ZelkaRemoteMicrophoneStatsSetreceiveNetworkBitRateNative(mic, 48000);
  ZelkaRemoteMicrophoneStatsSetreceiveNetworkPacketsLostNative(mic, 0);  // a real zero
  ZelkaRemoteMicrophoneStatsSetreceiveNetworkJitterNative(mic, 4);
  ZelkaParticipantStats* participant = ZelkaParticipantStatsConstructDefaultNative();
  ZelkaParticipantStatsSetremoteCameraStatsNative(participant, &camera, 1);
  ZelkaParticipantStatsSetremoteMicrophoneStatsNative(participant, &mic, 1);
  ZelkaRoomStats* room = ZelkaRoomStatsConstructDefaultNative();
  ZelkaRoomStatsSetparticipantStatsNative(room, &participant, 1);
  ZelkaUserStats* user = ZelkaUserStatsConstructDefaultNative();
  ZelkaUserStatsSetroomStatsNative(user, &room, 1);
  ZelkaRemoteRendererStreamStats* videoOut = ZelkaRemoteRendererStreamStatsConstructDefaultNative();
  ZelkaRemoteRendererStreamStatsSetcodecNameNative(videoOut, videoCodec);
  ZelkaRemoteRendererStreamStatsSetcodecLayersNative(videoOut, layersSent);
  ZelkaRemoteRendererStreamStatsSetsendNetworkRttNative(videoOut, rttVideo);
  if (shedLevel != 0) {  // shed for the processor: half the size, twice changed
    ZelkaRemoteRendererStreamStatsSetoperatingPointWidthNative(videoOut, 320);
    ZelkaRemoteRendererStreamStatsSetoperatingPointHeightNative(videoOut, 180);
    ZelkaRemoteRendererStreamStatsSetoperatingPointLevelNative(videoOut, shedLevel);
    ZelkaRemoteRendererStreamStatsSetoperatingPointReasonNative(videoOut, "cpu");
    ZelkaRemoteRendererStreamStatsSetoperatingPointChangesNative(videoOut, 2);
  }
  ZelkaLocalVideoSourceStats* cameraOut = ZelkaLocalVideoSourceStatsConstructDefaultNative();
  ZelkaLocalVideoSourceStatsSetremoteRendererStreamsNative(cameraOut, &videoOut, 1);
  ZelkaRemoteSpeakerStreamStats* audioOut = ZelkaRemoteSpeakerStreamStatsConstructDefaultNative();
  ZelkaRemoteSpeakerStreamStatsSetcodecNameNative(audioOut, "OPUS RED");
  ZelkaRemoteSpeakerStreamStatsSetsendNetworkRttNative(audioOut, rttAudio);
  ZelkaLocalMicrophoneStats* micOut = ZelkaLocalMicrophoneStatsConstructDefaultNative();
  ZelkaLocalMicrophoneStatsSetremoteSpeakerStreamsNative(micOut, &audioOut, 1);
  ZelkaEndpointStats* stats = ZelkaEndpointStatsConstructDefaultNative();
  ZelkaEndpointStatsSetbytesReceivedUdpNative(stats, 100000);
  ZelkaEndpointStatsSetuserStatsNative(stats, &user, 1);
  ZelkaEndpointStatsSetvirtualVideoSourceStatsNative(stats, &cameraOut, 1);
  ZelkaEndpointStatsSetvirtualAudioSourceStatsNative(stats, &micOut, 1);
  std::string out;
  JexJson object;
  if (ZelkaEndpointStatsToJson(stats, &object, JexMemoryGetAllocator()) != nullptr) {
    JexString text;
    JexStringConstructDefault(&text, JexMemoryGetAllocator());
    if (JexJsonSerialize(&object, &text)) out = JexStringGetCStr(&text);
    JexStringDestruct(&text);
    JexJsonDestruct(&object);
  }
  ZelkaEndpointStatsDestructNative(stats);
  ZelkaLocalMicrophoneStatsDestructNative(micOut);
  ZelkaRemoteSpeakerStreamStatsDestructNative(audioOut);
  ZelkaLocalVideoSourceStatsDestructNative(cameraOut);
  ZelkaRemoteRendererStreamStatsDestructNative(videoOut);
  ZelkaUserStatsDestructNative(user);
  ZelkaRoomStatsDestructNative(room);
  ZelkaParticipantStatsDestructNative(participant);
  ZelkaRemoteMicrophoneStatsDestructNative(mic);
  ZelkaRemoteVideoSourceStatsDestructNative(camera);
  return out;
}

std::string TableQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A summary.json of the endpoint's shape: the peer's frames 0-9 received
// 20 ms after they were sent, and the two statistics documents.
std::string TableSummary(const std::string& name, const std::string& peer,
                         const std::string& first, double firstMs, const std::string& last,
                         double lastMs, const std::string& extra = "") {
  std::string sent, received;
  for (int i = 0; i < 10; ++i) {
    sent += std::string(i ? ", " : "") + "[" + std::to_string(i) + ", " +
            std::to_string(1000 + i * 66) + "]";
    received += std::string(i ? ", " : "") + "[" + std::to_string(i) + ", " +
                std::to_string(1020 + i * 66) + ", \"" + peer + "\"]";
  }
  return "{\"name\": \"" + name + "\", \"toneHz\": 440, \"pngs\": [],\n"
         "\"connect\": {\"success\": true, \"clean\": true, \"failureReason\": 0,"
         " \"disconnectReason\": 0, \"furthestState\": 6},\n"
         "\"sent\": {\"videoFrames\": 10, \"audioFrames\": 100, \"frames\": [" + sent + "]},\n"
         "\"received\": {\"frames\": [" + received + "]},\n"
         "\"levels\": {\"remote\": []},\n"
         "\"chat\": {\"sent\": [], \"received\": []},\n"
         "\"stats\": {\"reads\": 2, \"nonEmpty\": 2, \"firstMs\": " + std::to_string(firstMs) +
         ", \"first\": " + TableQuote(first) + ", \"lastMs\": " + std::to_string(lastMs) +
         ", \"last\": " + TableQuote(last) + "}" + extra + "}\n";
}

// A line of the table split into its columns (two or more spaces apart;
// a figure and its unit stand one apart).
std::vector<std::string> TableColumns(const std::string& line) {
  std::vector<std::string> columns;
  size_t at = 0;
  while (at < line.size()) {
    size_t gap = line.find("  ", at);
    std::string column = line.substr(at, gap == std::string::npos ? std::string::npos : gap - at);
    if (!column.empty()) columns.push_back(column);
    if (gap == std::string::npos) break;
    at = line.find_first_not_of(' ', gap);
    if (at == std::string::npos) break;
  }
  return columns;
}

// The table's row for `endpoint` receiving video (or `kind`, or with an
// empty kind its first row), split into its columns; empty when the table
// has none.
std::vector<std::string> VideoRow(const std::string& table, const std::string& endpoint,
                                  const std::string& kind = "video") {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(endpoint + " ", 0) != 0 ||
        (!kind.empty() && line.find(kind + " from") == std::string::npos))
      continue;
    return TableColumns(line);
  }
  return {};
}

// The table of the folder's a.json and b.json (and the tool's `options`),
// as the tool prints it; empty (the failure reported) when the tool fails.
std::string RunTable(const JexTestTempFolder& folder, const std::string& options = "") {
  const std::string out = folder / "table.txt";
  const std::string command = "/usr/bin/python3 " JEX_TEST_SOURCE_DIR
                              "/demo/tools/zelka-demo-table " +
                              (folder / "a.json") + " " + (folder / "b.json") + options + " >" +
                              out + " 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << command;
  std::ifstream in(out);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DemoTable, BitRateComesFromTheUdpCountersOfTheLibrarysStatistics) {
  const std::string before = TableStatsDocument(100000, 5000);
  const std::string after = TableStatsDocument(100000 + 125000, 9000);
  ASSERT_FALSE(before.empty());
  // The keys the table reads are the library's.
  EXPECT_NE(before.find("\"bytesReceivedUdp\":100000"), std::string::npos) << before;
  JexTestTempFolder folder("demotable");
  // A: 125,000 bytes in 2 s, 500 kbit/s. B: counters that went backwards
  // (a new transport) and nothing to compare.
  std::ofstream(folder / "a.json") << TableSummary("A", "B", before, 1000, after, 3000);
  std::ofstream(folder / "b.json") << TableSummary("B", "A", after, 1000, before, 3000);
  const std::string table = RunTable(folder);
  // endpoint, stream, sent, received, freezes, p50, p95, RTT, bit rate, lost
  const std::vector<std::string> a = VideoRow(table, "A");
  const std::vector<std::string> b = VideoRow(table, "B");
  ASSERT_GE(a.size(), 10u) << table;
  ASSERT_GE(b.size(), 10u) << table;
  EXPECT_EQ(a[3], "10") << table;
  EXPECT_EQ(a[5], "20 ms") << table;
  EXPECT_EQ(a[8], "500 kbit/s") << table;
  EXPECT_EQ(b[8], "-") << table;
  // The documents carry no round-trip time or loss of any stream: only
  // the bit rate has a source, the UDP counters.
  EXPECT_EQ(a[7], "-") << table;
  EXPECT_EQ(a[9], "-") << table;
  EXPECT_EQ(a[12], "-U---") << table;
}

// The video row's note names the frames that never came, in runs of
// counters: here B got A's frames 1-2, 4-6 and 8, not 0, 3, 7 and 9.
TEST(DemoTable, TheVideoRowNamesTheFramesThatNeverCame) {
  const std::string doc = TableStatsDocument(100000, 5000);
  JexTestTempFolder folder("demotable");
  std::string b = TableSummary("B", "A", doc, 1000, doc, 3000);
  for (int lost : {0, 3, 7, 9}) {
    const std::string frame = "[" + std::to_string(lost) + ", " + std::to_string(1020 + lost * 66) +
                              ", \"A\"]";
    size_t at = b.find(frame);
    ASSERT_NE(at, std::string::npos) << frame;
    b.erase(at, frame.size() + (lost == 9 ? 0 : 2));
  }
  if (size_t comma = b.find(", ]}"); comma != std::string::npos) b.erase(comma, 2);
  std::ofstream(folder / "a.json") << TableSummary("A", "B", doc, 1000, doc, 3000);
  std::ofstream(folder / "b.json") << b;
  const std::string table = RunTable(folder);
  const std::vector<std::string> row = VideoRow(table, "B");
  ASSERT_GE(row.size(), 4u) << table;
  EXPECT_EQ(row[3], "6") << table;
  EXPECT_NE(row.back().find("missed frames 0, 3, 7, 9"), std::string::npos) << table;
  EXPECT_EQ(VideoRow(table, "A").back().find("missed"), std::string::npos) << table;
}

// Where the library's documents carry no per-stream figures, the router's
// report fills them: RTT is the sum of both legs' round trips, loss the
// receiver's reported count over the packets expected, jitter in ms of the
// stream's clock, "resent" the packets of the sender's retransmission
// stream. The tone: A (whose listener the library refused) falls back to
// the router's dump of B's audio; B checks the samples it got itself.
TEST(DemoTable, RouterFiguresAndToneChecksFillTheColumnsTheStatisticsLeaveEmpty) {
  const std::string doc = TableStatsDocument(100000, 5000);
  JexTestTempFolder folder("demotable");
  const std::string refused = ", \"audioReceived\": {\"listener\": \"refused\", \"blocks\": []}";
  // B hears A's 440 Hz in two blocks of three.
  const std::string heard =
      ", \"audioReceived\": {\"listener\": \"accepted\", \"frames\": 300, \"blocks\": "
      "[[1000, -20, -75, -20], [2000, -21, -70, -21], [3000, -60, -62, -58]]}";
  std::ofstream(folder / "a.json") << TableSummary("A", "B", doc, 1000, doc, 3000, refused);
  std::ofstream(folder / "b.json") << TableSummary("B", "A", doc, 1000, doc, 3000, heard);
  const std::string legA = "a_tenant.zelkaclient.invalid@demo/x", legB = "b_tenant.zelkaclient.invalid@demo/y";
  auto stream = [](const std::string& leg, const char* content, int ssrc, int pt, int packets,
                   int expected, const std::string& reporter, int lost, int jitter) {
    return "{\"leg\": \"" + leg + "\", \"content\": \"" + content + "\", \"reporter\": \"" +
           reporter + "\", \"ssrc\": " + std::to_string(ssrc) + ", \"payloadType\": " +
           std::to_string(pt) + ", \"packets\": " + std::to_string(packets) +
           ", \"bytes\": 250000, \"expected\": " + std::to_string(expected) +
           ", \"firstNs\": 1000000000, \"lastNs\": 3000000000, \"reports\": " +
           (reporter.empty() ? "0" : "4") + ", \"fractionLost\": 0, \"cumulativeLost\": " +
           std::to_string(lost) + ", \"extendedHighest\": 100, \"jitter\": " +
           std::to_string(jitter) + "}";
  };
  std::ofstream(folder / "router.json")
      << "{\"streams\": [" << stream(legB, "video", 42, 96, 98, 100, legA, 2, 900) << ", "
      << stream(legB, "video", 43, 97, 3, 3, "", 0, 0) << ", "
      << stream(legB, "audio", 44, 111, 400, 400, legA, 0, 480) << ", "
      << stream(legA, "audio", 45, 111, 400, 400, legB, 0, 480) << "],\n"
      << "\"roundTrips\": [{\"leg\": \"" << legA
      << "\", \"samples\": 5, \"meanMs\": 2.0, \"firstSampleNs\": 1500000000}, {\"leg\": \"" << legB
      << "\", \"samples\": 5, \"meanMs\": 3.0, \"firstSampleNs\": 1400000000}]}\n";
  // B's audio as the router forwarded it: 440 Hz 50 dB over 880 Hz (the
  // table's summaries all send 440 Hz).
  std::ofstream(folder / "tones.txt") << "44 400 -20.0 -70.0 8.00\n45 400 -80.0 -81.0 8.00\n";
  const std::string table = RunTable(
      folder, " --router " + (folder / "router.json") + " --router-tones " + (folder / "tones.txt"));
  ASSERT_FALSE(table.empty());
  // endpoint, stream, sent, received, freezes, p50, p95, RTT, bit rate,
  // lost, jitter, resent, from, tone, A/V offset, note
  const std::vector<std::string> video = VideoRow(table, "A");
  ASSERT_GE(video.size(), 13u) << table;
  EXPECT_EQ(video[7], "5 ms") << table;
  EXPECT_EQ(video[8], "2000 kbit/s") << "both streams' 250,000 bytes over 2 s\n" << table;
  EXPECT_EQ(video[9], "2.0% (2)") << table;
  EXPECT_EQ(video[10], "10.0 ms") << "900 ticks of 90 kHz\n" << table;
  EXPECT_EQ(video[11], "3") << table;
  EXPECT_EQ(video[12], "RRRRR") << table;
  const std::vector<std::string> audioA = VideoRow(table, "A", "audio");
  ASSERT_GE(audioA.size(), 16u) << table;
  EXPECT_EQ(audioA[10], "10.0 ms") << "480 ticks of 48 kHz\n" << table;
  EXPECT_EQ(audioA[13], "440 Hz yes") << table;
  EXPECT_EQ(audioA[14], "-") << "no A/V markers\n" << table;
  EXPECT_NE(audioA[15].find("at the router"), std::string::npos) << table;
  const std::vector<std::string> audioB = VideoRow(table, "B", "audio");
  ASSERT_GE(audioB.size(), 16u) << table;
  EXPECT_EQ(audioB[3], "300") << "frames the listener got\n" << table;
  EXPECT_EQ(audioB[13], "440 Hz yes") << table;
  EXPECT_NE(audioB[15].find("2/3 s on the samples received"), std::string::npos) << table;
  EXPECT_NE(table.find("from the media router's counters"), std::string::npos) << table;
}

// Where the router's report says what it sent each receiver again, the
// "resent" column of a receiver without per-stream statistics gives the
// router's resends of that stream toward it: the answers to its NACKs, and
// the tail probes beside them; another receiver's resends, and those of
// another stream, are not its. Without those figures the sender's RTX
// stream counts, as before.
TEST(DemoTable, TheResentColumnCountsTheRoutersResendsTowardTheReceiver) {
  const std::string doc = TableStatsDocument(100000, 5000);
  const std::string legA = "a_tenant.zelkaclient.invalid@demo/x";
  const std::string legB = "b_tenant.zelkaclient.invalid@demo/y";
  const std::string legC = "c_tenant.zelkaclient.invalid@demo/z";
  auto stream = [](const std::string& leg, int ssrc, int pt, int packets) {
    return "{\"leg\": \"" + leg + "\", \"content\": \"video\", \"reporter\": \"\", \"ssrc\": " +
           std::to_string(ssrc) + ", \"payloadType\": " + std::to_string(pt) +
           ", \"packets\": " + std::to_string(packets) + ", \"bytes\": 250000, \"expected\": " +
           std::to_string(packets) + ", \"firstNs\": 1000000000, \"lastNs\": 3000000000, " +
           "\"reports\": 0, \"fractionLost\": 0, \"cumulativeLost\": 0, " +
           "\"extendedHighest\": 100, \"jitter\": 0}";
  };
  auto resend = [](const std::string& receiver, const std::string& leg, int ssrc, int resent,
                   int probes) {
    return "{\"receiver\": \"" + receiver + "\", \"leg\": \"" + leg +
           "\", \"content\": \"video\", \"ssrc\": " + std::to_string(ssrc) +
           ", \"resent\": " + std::to_string(resent) + ", \"resentAsRtx\": " +
           std::to_string(resent) + ", \"held\": 1, \"tailProbes\": " + std::to_string(probes) +
           "}";
  };
  // B's video (42) with its RTX stream (43, 3 packets of B's own resends).
  const std::string streams = "\"streams\": [" + stream(legB, 42, 96, 98) + ", " +
                              stream(legB, 43, 97, 3) + "]";
  const struct {
    const char* name;
    std::string resends;  // the report's "resends" member, or none
    const char* column;
  } cases[] = {
      {"answers and probes", ", \"resends\": [" + resend(legA, legB, 42, 7, 120) + ", " +
                                 resend(legC, legB, 42, 50, 400) + ", " +
                                 resend(legA, legB, 99, 9, 9) + "]",
       "7 +120 probes"},
      {"answers alone", ", \"resends\": [" + resend(legA, legB, 42, 5, 0) + "]", "5"},
      {"none toward A", ", \"resends\": [" + resend(legC, legB, 42, 50, 400) + "]", "0"},
      {"a report without them", "", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JexTestTempFolder folder("demotable");
    std::ofstream(folder / "a.json") << TableSummary("A", "B", doc, 1000, doc, 3000);
    std::ofstream(folder / "b.json") << TableSummary("B", "A", doc, 1000, doc, 3000);
    std::ofstream(folder / "router.json") << "{" << streams << ", \"roundTrips\": []" << c.resends
                                          << "}\n";
    const std::string table = RunTable(folder, " --router " + (folder / "router.json"));
    ASSERT_FALSE(table.empty());
    const std::vector<std::string> video = VideoRow(table, "A");
    ASSERT_GE(video.size(), 13u) << table;
    EXPECT_EQ(video[11], c.column) << table;
    EXPECT_EQ(video[12].substr(4, 1), "R") << table;
  }
}

// Lips against voice: the peer fed A/V markers with its frames 0 and 5 (5
// frames a second, so tones 0 and 1); B heard the first 100 ms after it
// was fed and the second 20 ms after, while both frames were drawn 20 ms
// after they were fed: the audio was 80 ms and 0 ms late. A marker of a
// tone never fed, or heard before any of its tone was fed, counts for
// nothing.
TEST(DemoTable, TheAudioRowsGiveTheOffsetOfAudioAgainstVideoFromTheMarkers) {
  const std::string doc = TableStatsDocument(100000, 5000);
  JexTestTempFolder folder("demotable");
  auto marked = [](std::string summary) {
    const std::string at = "\"sent\": {\"videoFrames\": 10, \"audioFrames\": 100, ";
    size_t where = summary.find(at);
    if (where != std::string::npos)
      summary.insert(where + at.size(), "\"audioMarkers\": [[0, 1002], [5, 1332]], ");
    return summary;
  };
  const std::string heard =
      ", \"video\": {\"fps\": 5}, \"audioReceived\": {\"listener\": \"accepted\", \"frames\": "
      "300, \"blocks\": [], \"markers\": [[3, 1200], [0, 1000], [0, 1102], [1, 1352]]}";
  std::ofstream(folder / "a.json") << marked(TableSummary("A", "B", doc, 1000, doc, 3000, heard));
  std::ofstream(folder / "b.json") << marked(TableSummary("B", "A", doc, 1000, doc, 3000, heard));
  const std::string table = RunTable(folder);
  for (const char* who : {"A", "B"}) {
    const std::vector<std::string> audio = VideoRow(table, who, "audio");
    ASSERT_GE(audio.size(), 15u) << table;
    EXPECT_EQ(audio[14], "0 / 80 ms (median +0)") << table;
  }
}

// The library's own per-stream figures win over the router's, column by
// column, and the "from" column says so: A's row of B's video takes B's
// sending round trip, the receiver's bit rate, its loss before repair
// (9 of the router's 100) and after (1), the resends (9 - 1 - 2 FEC) and
// the jitter in ms (the router's 10 ms stays unused). B's audio: a lost
// count of 0 is the library's, not absent; its jitter is the library's ms;
// resends of audio are the router's. An endpoint whose
// documents carry no engine figures (B receiving) falls back whole.
TEST(DemoTable, TheLibrarysPerStreamFiguresComeFirstAndTheColumnsSaySo) {
  const std::string withFigures = LibraryStatsDocument(31, 29);
  const std::string plain = TableStatsDocument(100000, 5000);
  ASSERT_NE(withFigures.find("\"receiveNetworkPacketsConcealed\":1"), std::string::npos)
      << withFigures;
  ASSERT_NE(withFigures.find("\"sendNetworkRtt\":31"), std::string::npos) << withFigures;
  JexTestTempFolder folder("demotable");
  std::ofstream(folder / "a.json") << TableSummary("A", "B", withFigures, 1000, withFigures, 3000);
  std::ofstream(folder / "b.json") << TableSummary("B", "A", plain, 1000, plain, 3000);
  const std::string legA = "a_x@demo/x", legB = "b_y@demo/y";
  auto stream = [](const std::string& leg, const char* content, int ssrc, int pt, int expected,
                   const std::string& reporter, int lost, int jitter) {
    return "{\"leg\": \"" + leg + "\", \"content\": \"" + content + "\", \"reporter\": \"" +
           reporter + "\", \"ssrc\": " + std::to_string(ssrc) + ", \"payloadType\": " +
           std::to_string(pt) + ", \"packets\": " + std::to_string(expected) +
           ", \"bytes\": 250000, \"expected\": " + std::to_string(expected) +
           ", \"firstNs\": 1000000000, \"lastNs\": 3000000000, \"reports\": 4, "
           "\"fractionLost\": 0, \"cumulativeLost\": " + std::to_string(lost) +
           ", \"extendedHighest\": 100, \"jitter\": " + std::to_string(jitter) + "}";
  };
  std::ofstream(folder / "router.json")
      << "{\"streams\": [" << stream(legB, "video", 42, 96, 100, legA, 5, 900) << ", "
      << stream(legB, "audio", 44, 111, 400, legA, 3, 480) << ", "
      << stream(legA, "video", 46, 96, 100, legB, 4, 1800) << "],\n"
      << "\"roundTrips\": [{\"leg\": \"" << legA
      << "\", \"samples\": 5, \"meanMs\": 2.0, \"firstSampleNs\": 1500000000}, {\"leg\": \""
      << legB << "\", \"samples\": 5, \"meanMs\": 3.0, \"firstSampleNs\": 1400000000}]}\n";
  const std::string table = RunTable(folder, " --router " + (folder / "router.json"));
  ASSERT_FALSE(table.empty());
  // endpoint, stream, sent, received, freezes, p50, p95, RTT, bit rate,
  // lost, jitter, resent, from, tone, A/V offset, note
  const std::vector<std::string> video = VideoRow(table, "A");
  ASSERT_GE(video.size(), 13u) << table;
  EXPECT_EQ(video[7], "31 ms") << "A's own sending round trip (B's document has none)\n" << table;
  EXPECT_EQ(video[8], "612 kbit/s") << table;
  EXPECT_EQ(video[9], "9.0% (9), 1 after repair") << table;
  EXPECT_EQ(video[10], "7 ms") << table;
  EXPECT_EQ(video[11], "6") << table;
  EXPECT_EQ(video[12], "LLLLL") << table;
  const std::vector<std::string> audio = VideoRow(table, "A", "audio");
  ASSERT_GE(audio.size(), 13u) << table;
  EXPECT_EQ(audio[7], "29 ms") << table;
  EXPECT_EQ(audio[8], "48 kbit/s") << table;
  EXPECT_EQ(audio[9], "0.0% (0)") << table;
  EXPECT_EQ(audio[10], "4 ms") << table;
  EXPECT_EQ(audio[12], "LLLLR") << table;
  // B: no engine figures of its own; the RTT of A's video is A's, the rest
  // the router's.
  const std::vector<std::string> atB = VideoRow(table, "B");
  ASSERT_GE(atB.size(), 13u) << table;
  EXPECT_EQ(atB[7], "31 ms") << table;
  EXPECT_EQ(atB[9], "4.0% (4)") << table;
  EXPECT_EQ(atB[12], "LRRRR") << table;
  EXPECT_NE(table.find("L: from the library's statistics"), std::string::npos) << table;
  EXPECT_NE(table.find("\nA: video sent VP8, received VP8 (library statistics)\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("\nB: video sent -, received - (library statistics)\n"), std::string::npos)
      << table;
}

// The codec lines name layered VP9 and the spatial layers sent, from the
// library's statistics.
TEST(DemoTable, TheCodecLinesNameLayeredVp9AndTheSpatialLayersSent) {
  JexTestTempFolder folder("demotablevp9");
  const std::string a = LibraryStatsDocument(5, 5, "preVP9", 2);
  const std::string b = LibraryStatsDocument(5, 5, "preVP9", 1, 2);
  std::ofstream(folder / "a.json") << TableSummary("A", "B", a, 1000, a, 3000);
  std::ofstream(folder / "b.json") << TableSummary("B", "A", b, 1000, b, 3000);
  const std::string table = RunTable(folder);
  ASSERT_FALSE(table.empty());
  EXPECT_NE(table.find("\nA: video sent VP9 (layered), 2 spatial layers, received VP9 (layered) "
                       "(library statistics)\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("\nB: video sent VP9 (layered), 1 spatial layer, received VP9 (layered) "
                       "(library statistics)\n"),
            std::string::npos)
      << table;
  // B's encoder was shed for the processor: its operating point and why.
  EXPECT_NE(table.find("; operating point sent 320x180 L2 cpu (2 changes); reconnections 0, "
                       "conferences lost 0\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("\nA: shown B's video at "), std::string::npos) << table;
}

// A summary of a conference of many: the frames 0-9 sent, `got[peer]` of
// each peer's first frames received, the run's CPU and memory, the times
// of the connect's answer and of the roster's additions.
std::string ManySummary(const std::string& name, const std::vector<std::pair<std::string, int>>& got,
                        double connectedMs, const std::string& addedMs, const std::string& first,
                        const std::string& last) {
  std::string sent, received;
  for (int i = 0; i < 10; ++i)
    sent += std::string(i ? ", " : "") + "[" + std::to_string(i) + ", " +
            std::to_string(1000 + i * 66) + "]";
  for (const auto& [peer, count] : got)
    for (int i = 0; i < count; ++i)
      received += std::string(received.empty() ? "" : ", ") + "[" + std::to_string(i) + ", " +
                  std::to_string(1020 + i * 66) + ", \"" + peer + "\"]";
  return "{\"name\": \"" + name + "\", \"video\": {\"width\": 640, \"height\": 360, \"fps\": 30},\n"
         "\"connect\": {\"success\": true, \"clean\": true, \"connectedMs\": " +
         std::to_string(connectedMs) + ", \"startMs\": 1000, \"endMs\": 11000},\n"
         "\"sent\": {\"videoFrames\": 10, \"frames\": [" + sent + "]},\n"
         "\"received\": {\"frames\": [" + received + "]},\n"
         "\"cpu\": {\"runUserMs\": 600, \"runSystemMs\": 400},\n"
         "\"memory\": {\"residentKb\": 102400, \"peakResidentKb\": 112640},\n"
         "\"participants\": {\"added\": 2, \"addedMs\": [" + addedMs + "]},\n"
         "\"stats\": {\"firstMs\": 1000, \"first\": " + TableQuote(first) +
         ", \"lastMs\": 3000, \"last\": " + TableQuote(last) + "}}\n";
}

// One row per endpoint: the peers it got video from, the lowest and mean
// share of their frames, CPU over the run, memory, UDP rates both ways and
// the roster's entries after each join (matched in time order); a join the
// roster never added shows in the closing line, as does the host's CPU.
TEST(DemoTable, EndpointRowsGiveSharesCpuMemoryRatesAndRosterEntries) {
  const std::string before = TableStatsDocument(100000, 5000);
  const std::string after = TableStatsDocument(100000 + 125000, 5000 + 12500);
  ASSERT_FALSE(before.empty());
  JexTestTempFolder folder("demotablemany");
  std::ofstream(folder / "a.json")
      << ManySummary("A", {{"B", 10}, {"C", 5}}, 1000, "2300, 3500", before, after);
  std::ofstream(folder / "b.json")
      << ManySummary("B", {{"A", 10}, {"C", 10}}, 2000, "2100, 3200", before, after);
  // C's connector reconnected once and lost its conference once.
  std::string c = ManySummary("C", {{"B", 10}}, 3000, "3100", before, after);
  c.replace(c.rfind('}'), 1,
            ", \"callbacks\": [[4000, \"reconnecting 1 5 1\"], [9000, \"reconnected\"], "
            "[9500, \"conference lost 3\"]]}");
  std::ofstream(folder / "c.json") << c;
  const std::string out = folder / "table.txt";
  const std::string command = "/usr/bin/python3 " JEX_TEST_SOURCE_DIR
                              "/demo/tools/zelka-demo-table --endpoints --host-cpu 1000/100/50.0 "
                              "1100/100/60.0 " +
                              (folder / "a.json") + " " + (folder / "b.json") + " " +
                              (folder / "c.json") + " >" + out + " 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << command;
  std::ifstream in(out);
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // endpoint, video from, min, mean, CPU, memory, peak, in, out, roster,
  // latest, the slowest stream's frames a second shown (A got 5 of C's 10
  // frames sent over 0.594 s), the latest stream's p95, reconnections and
  // lost conferences, the operating point sent (none in these statistics)
  const std::vector<std::vector<std::string>> rows = {
      {"A", "2/2", "50.0 %", "75.0 %", "10 %", "100 MB", "110 MB", "500 kbit/s", "50 kbit/s",
       "2/2", "0.50 s", "8.4 fps", "20 ms", "0/0", "-"},
      {"B", "2/2", "100.0 %", "100.0 %", "10 %", "100 MB", "110 MB", "500 kbit/s", "50 kbit/s",
       "2/2", "0.20 s", "16.8 fps", "20 ms", "0/0", "-"},
      {"C", "1/2", "0.0 %", "50.0 %", "10 %", "100 MB", "110 MB", "500 kbit/s", "50 kbit/s",
       "1/2", "0.10 s", "0.0 fps", "20 ms", "1/1", "-"},
  };
  for (const auto& want : rows) EXPECT_EQ(VideoRow(table, want[0], ""), want) << table;
  EXPECT_NE(table.find("lowest share of a stream's frames 0.0 %"), std::string::npos) << table;
  EXPECT_NE(table.find("latest roster entry never (a join not seen)"), std::string::npos) << table;
  EXPECT_NE(table.find("CPU 10 % of a core while the endpoints ran"), std::string::npos) << table;
}

}  // namespace

// The audio row counts seconds, not frames: the sender feeds 10 ms frames
// and the library delivers frames of the codec's length, so 100 frames
// sent beside 50 received read as loss where none was. Only what arrived
// in the sender's run counts (the warm-up's and the hang-up's frames are
// left out); a real shortfall still shows.
TEST(DemoTable, TheAudioRowComparesSecondsOfTheSendersRun) {
  const std::string doc = TableStatsDocument(100000, 5000);
  JexTestTempFolder folder("demotable");
  auto summary = [&](const std::string& name, const std::string& peer, int tenths) {
    std::string s = TableSummary(name, peer, doc, 1000, doc, 3000);
    auto put = [&](const std::string& from, const std::string& to) {
      const size_t at = s.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      s.replace(at, from.size(), to);
    };
    put("\"furthestState\": 6}", "\"furthestState\": 6, \"startMs\": 1000, \"endMs\": 2000}");
    put("\"audioFrames\": 100,", "\"audioFrames\": 100, \"audioFrameMs\": 10,");
    // 20 ms frames of 48 kHz: 4,800 samples a tenth of a second, in the
    // peer's run from 1000 ms, and one tenth before and after it.
    std::string arrivals = "[0, 4800], [4000, 4800]";
    for (int i = 0; i < tenths; ++i) arrivals += ", [" + std::to_string(1000 + 100 * i) + ", 4800]";
    put("\"stats\":", "\"audioReceived\": {\"listener\": \"accepted\", \"frames\": " +
                          std::to_string(tenths * 5) + ", \"rate\": 48000, \"arrivals\": [" +
                          arrivals + "], \"blocks\": []},\n\"stats\":");
    return s;
  };
  std::ofstream(folder / "a.json") << summary("A", "B", 10);
  std::ofstream(folder / "b.json") << summary("B", "A", 5);
  const std::string table = RunTable(folder);
  const std::vector<std::string> a = VideoRow(table, "A", "audio");
  const std::vector<std::string> b = VideoRow(table, "B", "audio");
  ASSERT_GE(a.size(), 16u) << table;
  ASSERT_GE(b.size(), 16u) << table;
  EXPECT_EQ(a[2], "1.0 s") << table;
  EXPECT_EQ(a[3], "1.0 s") << "every second B fed arrived\n" << table;
  EXPECT_EQ(b[2], "1.0 s") << table;
  EXPECT_EQ(b[3], "0.5 s") << "half of what A fed arrived\n" << table;
  EXPECT_NE(a[15].find("seconds of audio in B's run (10 ms frames sent)"), std::string::npos)
      << table;
}

// Each endpoint's CPU over its run is printed beside the others': the
// library's process, and a browser participant's whole process tree
// (its summary counts the processes).
TEST(DemoTable, TheCpuLineGivesTheLibrarysProcessBesideTheBrowsersTree) {
  const std::string doc = TableStatsDocument(100000, 5000);
  JexTestTempFolder folder("demotable");
  auto summary = [&](const std::string& name, const std::string& peer, const std::string& cpu) {
    std::string s = TableSummary(name, peer, doc, 1000, doc, 3000);
    auto put = [&](const std::string& from, const std::string& to) {
      const size_t at = s.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      s.replace(at, from.size(), to);
    };
    put("\"furthestState\": 6}", "\"furthestState\": 6, \"startMs\": 1000, \"endMs\": 3000}");
    put("\"stats\":", "\"cpu\": " + cpu + ",\n\"stats\":");
    return s;
  };
  // 2 s of run: A 200 ms of CPU (10 %), B's ten processes 900 ms (45 %).
  std::ofstream(folder / "a.json") << summary("A", "B", "{\"runUserMs\": 150, \"runSystemMs\": 50}");
  std::ofstream(folder / "b.json")
      << summary("B", "A", "{\"runUserMs\": 700, \"runSystemMs\": 200, \"processes\": 10}");
  const std::string table = RunTable(folder);
  EXPECT_NE(table.find("CPU 10% of a core over the run ("), std::string::npos) << table;
  const size_t b = table.find("CPU 45% of a core over the run (");
  ASSERT_NE(b, std::string::npos) << table;
  EXPECT_NE(table.find("the browser's 10 processes)", b), std::string::npos) << table;
}
