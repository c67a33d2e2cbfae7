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
#include "jex/zelkaclient/zelkastatsjson.h"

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
                         double lastMs) {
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
         ", \"last\": " + TableQuote(last) + "}}\n";
}

// The table's row for `endpoint` receiving video, split into its columns
// (two or more spaces apart); empty when the table has none.
std::vector<std::string> VideoRow(const std::string& table, const std::string& endpoint) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(endpoint + " ", 0) != 0 || line.find("video from") == std::string::npos)
      continue;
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
  return {};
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
  const std::string out = folder / "table.txt";
  const std::string command = "/usr/bin/python3 " JEX_TEST_SOURCE_DIR
                              "/demo/tools/zelka-demo-table " +
                              (folder / "a.json") + " " + (folder / "b.json") + " >" + out +
                              " 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << command;
  std::ifstream in(out);
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // endpoint, stream, sent, received, freezes, p50, p95, RTT, bit rate, lost
  const std::vector<std::string> a = VideoRow(table, "A");
  const std::vector<std::string> b = VideoRow(table, "B");
  ASSERT_GE(a.size(), 10u) << table;
  ASSERT_GE(b.size(), 10u) << table;
  EXPECT_EQ(a[3], "10") << table;
  EXPECT_EQ(a[5], "20 ms") << table;
  EXPECT_EQ(a[8], "500 kbit/s") << table;
  EXPECT_EQ(b[8], "-") << table;
  // The documents carry no round-trip time or loss of any stream.
  EXPECT_EQ(a[7], "-") << table;
  EXPECT_EQ(a[9], "-") << table;
}

}  // namespace
