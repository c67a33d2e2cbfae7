// The RTP capture: two RTP sessions on loopback talk while a capture runs,
// and tshark reads the file back (the RTP packets with their SSRCs and
// sequence numbers, the RTCP reports, nothing malformed); the size bound;
// the file's owner-only mode; paths that cannot be opened.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/rtp/jexrtppcap.h"
#include "rtpsessiontestutil.h"
#include "testcrypto.h"

namespace rtppcap_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

bool HaveTshark() { return system("command -v tshark >/dev/null 2>&1") == 0; }

// What tshark prints for the command's arguments after the file, and its
// exit status.
std::string Tshark(const std::string& file, const std::string& arguments, int* status) {
  // The arguments are not quoted, so the shell splits them into separate options. Error output
  // joins the text, and a run cut off by the timeout gives a nonzero status.
  std::string command = "timeout 120 tshark -n -r '" + file + "' " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // Without a process there is no exit status; -1 makes the callers' check for 0 fail.
  if (pipe == nullptr) {
    *status = -1;
    return "";
  }
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  *status = pclose(pipe);
  // tshark's note when run by root is not part of its answer.
  const std::string note = "Running as user";
  size_t at = text.find(note);
  // The count takes in the line break: a note at 0 with its break at 40 erases 41 characters. A
  // blank line left behind would upset the comparison of lines with records.
  if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  // A separator at the very end adds no empty piece: "1" followed by a tab gives one piece, and
  // empty text gives none. The line and column counts below depend on this.
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) out.push_back(piece);
  return out;
}

// Decode-as arguments for the sessions' RTP and RTCP ports.
std::string DecodeAs(TestPeer* a, TestPeer* b) {
  std::string out;
  for (TestPeer* p : {a, b}) {
    out += " -d udp.port==" + std::to_string(p->Port(1)) + ",rtp";
    // A port of 0 gets no rule of its own, so the RTP rule is then the peer's only one.
    if (p->Port(2) != 0) out += " -d udp.port==" + std::to_string(p->Port(2)) + ",rtcp";
  }
  return out;
}

void SendBothWays(TestPeer* a, TestPeer* b, uint16_t first, uint16_t count) {
  // The sum is computed as int while seq is 16 bits wide, so first + count must stay at or below
  // 65535; otherwise seq wraps to 0 before reaching it and the loop does not end.
  for (uint16_t seq = first; seq < first + count; ++seq) {
    std::vector<uint8_t> payload(40, (uint8_t)seq);
    TestRtp p(0x11223344, seq, 96, seq * 3000u);
    ASSERT_TRUE(JexRtpSessionSendRtp(&a->session, &p.p, payload.data(), payload.size(), INT64_MAX));
    // The second direction differs in SSRC, sequence range and payload size (10 bytes, not 40), so
    // a record tells which peer sent it. Starting at 1000, it uses 6000 onwards.
    TestRtp q(0x55667788, (uint16_t)(seq + 5000), 0, seq);
    ASSERT_TRUE(JexRtpSessionSendRtp(&b->session, &q.p, payload.data(), 10, INT64_MAX));
  }
}

class RtpPcapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.ok); }
  // The capture functions take no handle, so one capture serves the whole process. Stopping it
  // here keeps a test that ended early from leaving it to the next, and happens before the
  // temporary folder is destroyed.
  void TearDown() override { JexRtpPcapStop(); }
  RtpSessionWorld world_;
  JexTestTempFolder temp_{"rtppcap"};
};

}  // namespace

TEST_F(RtpPcapTest, SessionTrafficReadsBackInTshark) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  TestCryptoPlugIn crypto;
  TestCryptoPlugInInit(&crypto);
  struct Case {
    const char* ip;
    bool protect;  // the packets travel protected; the capture holds them in the clear
  } cases[] = {{"127.0.0.1", false}, {"::1", false}, {"127.0.0.1", true}};
  for (const Case& c : cases) {
    const char* ip = c.ip;
    SCOPED_TRACE(std::string(ip) + (c.protect ? " protected" : ""));
    // Gives v4.pcap, v6.pcap and v4p.pcap, so each case has its own file.
    std::string file =
        temp_ / (std::string(strchr(ip, ':') ? "v6" : "v4") + (c.protect ? "p" : "") + ".pcap");
    // Made anew for each case, so the count of one stop message below refers to this case alone.
    JexTestLogCapture log("all@JexRtp");
    TestPeer a, b;
    RtpSessionStartPair(&world_, &a, &b, ip, false, c.protect, c.protect ? crypto.Get() : nullptr);
    if (c.protect) {
      ASSERT_NE(a.session.cryptoSession, nullptr);
      // Both sides must have reported connectivity before the capture starts and the packets are
      // sent.
      EXPECT_TRUE(a.Wait([&] { return !a.connectivity.empty(); }));
      EXPECT_TRUE(b.Wait([&] { return !b.connectivity.empty(); }));
    }
    std::string decode = DecodeAs(&a, &b);
    const uint32_t portA = a.Port(1), portB = b.Port(1);
    // A limit of 0 means no bound here: the capture takes all the traffic and must not report
    // itself full.
    ASSERT_TRUE(JexRtpPcapStart(file.c_str(), 0));
    EXPECT_TRUE(JexRtpPcapIsActive());
    SendBothWays(&a, &b, 1000, 20);
    ASSERT_TRUE(b.WaitRtp(20));
    ASSERT_TRUE(a.WaitRtp(20));
    // RTCP runs on its own schedule, so both sender reports are awaited; stopping earlier could
    // leave the file without them. The BYE is awaited for the same reason after the session stops.
    EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_SR));
    EXPECT_TRUE(a.WaitRtcp(JEX_RTCP_SR));
    JexRtpSessionStop(&a.session, "done");
    EXPECT_TRUE(b.WaitRtcp(JEX_RTCP_BYE));
    JexRtpPcapCounts counts = JexRtpPcapGetCounts();
    JexRtpPcapStop();
    EXPECT_FALSE(JexRtpPcapIsActive());
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_FALSE(counts.full);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "RTP capture stopped"), 1) << log.Dump();

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The byte count includes the file header, since it must equal the size on disk.
    EXPECT_EQ((uint64_t)st.st_size, counts.bytes);

    int status = 0;
    // The columns are numbered from 0 in the order of the -e options: ports in 0 and 1, RTP in 2
    // and 3, RTCP in 4 and 5, malformed in 6, UDP length in 7. The comma joins values that occur
    // several times in one compound.
    std::string fields = Tshark(file,
                                decode +
                                    " -T fields -E aggregator=, -e udp.srcport "
                                    "-e udp.dstport -e rtp.ssrc -e rtp.seq -e rtcp.pt "
                                    "-e rtcp.senderssrc -e _ws.malformed -e udp.length",
                                &status);
    ASSERT_EQ(status, 0) << fields.substr(0, 2000);
    // Every packet is in the file twice: as the sender sent it and as the
    // receiver received it, both between the same two ports.
    std::map<uint32_t, std::map<uint32_t, int>> rtp;  // ssrc -> sequence number -> records
    std::map<uint32_t, int> senderReports;            // sender SSRC -> SR records
    int byes = 0;
    std::vector<std::string> lines = Split(fields, '\n');
    EXPECT_EQ(lines.size(), counts.written);
    for (const std::string& line : lines) {
      std::vector<std::string> f = Split(line, '\t');
      // Guarantees that f[0] to f[7] exist, whatever number of pieces the line gave.
      f.resize(8);
      EXPECT_TRUE(f[6].empty()) << line;
      if (!f[2].empty()) {
        // Base 0 lets the prefix decide, so an SSRC printed as 0x... is read as hexadecimal.
        uint32_t ssrc = (uint32_t)std::stoul(f[2], nullptr, 0);
        EXPECT_EQ(std::stoul(f[0]), ssrc == 0x11223344u ? portA : portB) << line;
        EXPECT_EQ(std::stoul(f[1]), ssrc == 0x11223344u ? portB : portA) << line;
        rtp[ssrc][(uint32_t)std::stoul(f[3])]++;
        // Header and payload as sent, without a protection tag.
        EXPECT_EQ(std::stoul(f[7]), 8u + 12u + (ssrc == 0x11223344u ? 40u : 10u)) << line;
      }
      if (!f[4].empty()) {
        std::vector<std::string> types = Split(f[4], ',');
        std::vector<std::string> senders = Split(f[5], ',');
        for (size_t i = 0; i < types.size(); ++i) {
          // Types and sender SSRCs are matched by position, and the second list can be shorter
          // because not every RTCP type has a sender SSRC. A sender report leads its compound, so
          // both stand at index 0. 200 is a sender report, 203 a BYE.
          if (types[i] == "200" && i < senders.size())
            senderReports[(uint32_t)std::stoul(senders[i], nullptr, 0)]++;
          if (types[i] == "203") ++byes;
        }
      }
    }
    ASSERT_EQ(rtp.size(), 2u) << fields.substr(0, 2000);
    for (uint32_t ssrc : {0x11223344u, 0x55667788u}) {
      uint32_t first = ssrc == 0x11223344u ? 1000 : 6000;
      ASSERT_EQ(rtp[ssrc].size(), 20u) << std::hex << ssrc;
      for (uint32_t seq = first; seq < first + 20; ++seq) EXPECT_EQ(rtp[ssrc][seq], 2) << seq;
      // One report gives two records, sent and received. More may follow while the test waits,
      // hence a lower bound.
      EXPECT_GE(senderReports[ssrc], 2) << std::hex << ssrc;
    }
    EXPECT_GE(byes, 2);
  }
  // Compared after the loop, when the peers of every case have been destroyed and must have
  // released their crypto objects.
  EXPECT_EQ(crypto.constructed.load(), crypto.destructed.load());
}

TEST_F(RtpPcapTest, CaptureStopsAtItsSizeLimitAndSaysSoOnce) {
  std::string file = temp_ / "bounded.pcap";
  JexTestLogCapture log("all@JexRtp");
  TestPeer a, b;
  RtpSessionStartPair(&world_, &a, &b, "127.0.0.1", false);
  // The file header and room for about five records of 96 bytes.
  const uint64_t limit = 24 + 5 * 96 + 50;
  std::string decode = DecodeAs(&a, &b);
  ASSERT_TRUE(JexRtpPcapStart(file.c_str(), limit));
  SendBothWays(&a, &b, 1, 30);
  ASSERT_TRUE(b.WaitRtp(30));
  ASSERT_TRUE(a.WaitRtp(30));
  JexRtpPcapCounts counts = JexRtpPcapGetCounts();
  // Read before the stop call: the capture must have ended by itself when the limit was reached.
  EXPECT_TRUE(counts.full);
  EXPECT_FALSE(JexRtpPcapIsActive());
  JexRtpPcapStop();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "reached its limit"), 1) << log.Dump();
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_LE((uint64_t)st.st_size, limit);
  // Writing ends at a record that no longer fits, so the file may fall short of the limit, but by
  // less than 200 bytes: its size lies above 354 and at most at 554.
  EXPECT_GT((uint64_t)st.st_size, limit - 200);
  EXPECT_EQ((uint64_t)st.st_size, counts.bytes);
  // Returns instead of skipping, because the checks above have already run and hold without
  // tshark.
  if (!HaveTshark()) return;
  int status = 0;
  std::string text = Tshark(file, decode + " -T fields -e frame.number -e _ws.malformed", &status);
  ASSERT_EQ(status, 0) << text;
  std::vector<std::string> lines = Split(text, '\n');
  EXPECT_EQ(lines.size(), counts.written) << text;
  // An empty malformed column leaves just the frame number and a tab, which is one piece; a
  // malformed record would give two.
  for (const std::string& line : lines) EXPECT_EQ(Split(line, '\t').size(), 1u) << line;
}

TEST_F(RtpPcapTest, CaptureTruncatesAnExistingFileAndNarrowsItsMode) {
  std::string file = temp_ / "old.pcap";
  // The temporary stream is closed at the end of the statement, so the 5000 bytes are in the file
  // before the capture opens it.
  std::ofstream(file) << std::string(5000, 'x');
  // Sets the wider mode explicitly, so the starting point does not depend on the umask.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(JexRtpPcapStart(file.c_str(), 0));
  JexRtpPcapStop();
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Just the 24-byte pcap file header remains, with nothing of the old content.
  EXPECT_EQ(st.st_size, 24);
}

TEST_F(RtpPcapTest, StartFailsWithAReason) {
  std::string existing = temp_ / "existing.pcap";
  ASSERT_TRUE(JexRtpPcapStart(existing.c_str(), 0));
  {
    JexTestLogCapture log("all@all");
    EXPECT_FALSE(JexRtpPcapStart((temp_ / "second.pcap").c_str(), 0));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "capturing into"), 1) << log.Dump();
  }
  // The first capture must end here, or the cases below would be refused because of it and not for
  // their own reasons.
  JexRtpPcapStop();

  std::string target = temp_ / "target";
  std::ofstream(target) << "keep";
  std::string link = temp_ / "link.pcap";
  // The link points to an existing file, so following it would succeed and truncate "keep"; the
  // test reads the target back at the end.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    uint64_t limit;
    const char* reason;
  } cases[] = {
      {temp_ / "missing/folder.pcap", 0, "No such file or directory"},
      {temp_.Path(), 0, "Is a directory"},
      {link, 0, "Too many levels of symbolic links"},
      {"", 0, "no usable file path"},
      {temp_ / "tiny.pcap", 10, "cannot hold the file header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    JexTestLogCapture log("all@all");
    EXPECT_FALSE(JexRtpPcapStart(c.path.c_str(), c.limit));
    EXPECT_FALSE(JexRtpPcapIsActive());
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.reason), 1) << log.Dump();
  }
  std::ifstream in(target);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  EXPECT_FALSE(JexRtpPcapStart(nullptr, 0));
}

// A packet in pieces is one record; one longer than the snap length keeps
// its first bytes and says how long it was; addresses of two families, or
// of none, are written as 0.0.0.0:0.
TEST_F(RtpPcapTest, RecordsJoinPiecesAndCutLongPackets) {
  std::string file = temp_ / "records.pcap";
  ASSERT_TRUE(JexRtpPcapStart(file.c_str(), 0));
  // Together 3000 bytes, which must exceed the snap length for the cut to show. The different fill
  // bytes mark where the pieces join.
  std::vector<uint8_t> first(12, 0x80), second(2988, 0x11);
  JexSocketBuffer pieces[2] = {{first.data(), first.size()}, {second.data(), second.size()}};
  JexSocketAddress from = {JEX_SOCKETADDRESS_FAMILY_IPV4, {127, 0, 0, 1}, 5004, 0};
  JexSocketAddress to = {JEX_SOCKETADDRESS_FAMILY_IPV4, {127, 0, 0, 2}, 5006, 0};
  JexSocketAddress v6 = {JEX_SOCKETADDRESS_FAMILY_IPV6, {}, 7000, 0};
  JexRtpPcapWrite(&from, &to, pieces, 2);
  JexRtpPcapWrite(&from, &v6, pieces, 1);
  JexRtpPcapWrite(nullptr, nullptr, pieces, 1);
  EXPECT_EQ(JexRtpPcapGetCounts().written, 3u);
  JexRtpPcapStop();
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Record headers are read as little-endian and the IP and UDP fields as big-endian. The casts
  // come before the shifts so that a high byte does not move into the sign bit of an int.
  auto le32 = [&](size_t at) {
    return (uint32_t)bytes[at] | (uint32_t)bytes[at + 1] << 8 | (uint32_t)bytes[at + 2] << 16 |
           (uint32_t)bytes[at + 3] << 24;
  };
  auto be16 = [&](size_t at) { return (uint32_t)bytes[at] << 8 | bytes[at + 1]; };
  // Each record has 16 bytes of record header and 28 of IPv4 and UDP headers. The first adds the
  // snap length, the other two 12 payload bytes each.
  ASSERT_EQ(bytes.size(), 24u + 16 + 28 + JEX_RTPPCAP_SNAP_LENGTH + 2 * (16 + 28 + 12));
  EXPECT_EQ(le32(0), 0xa1b2c3d4u);
  EXPECT_EQ(le32(20), 101u);
  // First record: cut, the full length kept in the record header and in
  // the IP and UDP lengths.
  EXPECT_EQ(le32(24 + 8), 28u + JEX_RTPPCAP_SNAP_LENGTH);
  // Offset 8 of a record header holds the stored length, offset 12 the original one: 28 + 3000 =
  // 3028.
  EXPECT_EQ(le32(24 + 12), 28u + 3000);
  const size_t ip = 24 + 16;
  // Version 4 with a header of five words, 20 bytes, which puts the ports at ip + 20 and the
  // payload at ip + 28.
  EXPECT_EQ(bytes[ip], 0x45);
  EXPECT_EQ(be16(ip + 2), 28u + 3000);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + ip + 12, bytes.begin() + ip + 20),
            (std::vector<uint8_t>{127, 0, 0, 1, 127, 0, 0, 2}));
  EXPECT_EQ(be16(ip + 20), 5004u);
  EXPECT_EQ(be16(ip + 22), 5006u);
  EXPECT_EQ(be16(ip + 24), 8u + 3000);
  EXPECT_EQ(bytes[ip + 28], 0x80);
  // The second piece follows directly on the 12 bytes of the first.
  EXPECT_EQ(bytes[ip + 28 + 12], 0x11);
  // The others: mixed and missing families give zero addresses and ports.
  for (size_t at : {ip + 28 + JEX_RTPPCAP_SNAP_LENGTH, ip + 28 + JEX_RTPPCAP_SNAP_LENGTH + 56}) {
    EXPECT_EQ(le32(at + 8), 28u + 12);
    // Twelve bytes from offset 12 of the IP header cover both addresses and both ports: 4 + 4 + 2
    // + 2.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at + 16 + 12, bytes.begin() + at + 16 + 24),
              std::vector<uint8_t>(12, 0));
  }
}

TEST_F(RtpPcapTest, NoCaptureWritesNothing) {
  EXPECT_FALSE(JexRtpPcapIsActive());
  // The counts outlive the stop call, so the test compares with the earlier value and not with 0.
  const uint64_t before = JexRtpPcapGetCounts().written;  // the last capture's
  uint8_t bytes[12] = {0x80};
  JexSocketBuffer b = {bytes, sizeof bytes};
  JexSocketAddress from = {}, to = {};
  JexRtpPcapWrite(&from, &to, &b, 1);
  JexRtpPcapStop();
  EXPECT_EQ(JexRtpPcapGetCounts().written, before);
}

}  // namespace rtppcap_test
