// tshark, a second RTCP implementation, dissects the compounds we build:
// every kind is written into a pcap capture (raw IPv4/UDP records on
// loopback addresses) in the test's own folder, and the dissection must
// show no malformed packet and no expert warning or error.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "jex/rtp/jexrtcpafb.h"
#include "jex/rtp/jexrtcppacket.h"
#include "rtptestutil.h"
#include "tests/common/pcapfile.h"
#include "tests/common/tempfolder.h"

namespace rtcptshark_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// The records' destination port and tshark's decode-as rule both take this value; if they
// differed, tshark would have no instruction to read the datagrams as RTCP.
const uint16_t kRtcpPort = 5005;

// The datagrams as one capture, 127.0.0.1:5004 -> the RTCP port.
std::string Pcap(const std::vector<std::vector<uint8_t>>& datagrams) {
  // One record per datagram, in order, so frame i + 1 of the dissection belongs to datagrams[i].
  JexTestPcap pcap;
  for (const auto& d : datagrams) pcap.Add(5004, kRtcpPort, d);
  return pcap.bytes;
}

// Each record written as its own compound behind a receiver report, as a
// real compound starts.
struct Builder {
  // Add extends both lists together, so names[i] is the kind in datagrams[i]; the checks at the
  // end of the test rely on that pairing.
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<std::string> names;
  // Destructs p once it is written, which lets the test construct the next kind in the same
  // variable without a cleanup of its own. A null p leaves the receiver report alone in the
  // compound.
  void Add(const char* name, JexRtcpPacket* p) {
    Compound c;
    JexRtcpPacket rr;
    JexRtcpRrConstruct(&rr, Heap());
    rr.rr.ssrc = 0x11111111;
    EXPECT_TRUE(JexRtcpPacketVectorPushBack(&c.v, &rr));
    if (p != nullptr) {
      EXPECT_TRUE(JexRtcpPacketVectorPushBack(&c.v, p));
    }
    bool ok = false;
    std::vector<uint8_t> bytes = c.Write(&ok);
    EXPECT_TRUE(ok) << name;
    datagrams.push_back(bytes);
    names.push_back(name);
    JexRtcpPacketDestruct(&rr);
    if (p != nullptr) JexRtcpPacketDestruct(p);
  }
  // A kind read from its byte vector, then written by us.
  void AddParsed(const char* name, const char* hex) {
    Compound c(Hex(hex));
    EXPECT_TRUE(c.ok) << name;
    // EXPECT_TRUE records a failure but does not return, and c[0] needs a parsed packet.
    if (!c.ok) return;
    JexRtcpPacket p;
    // Add destructs the packet it is given, so it gets a copy and not the element that the
    // compound holds.
    ASSERT_NE(JexRtcpPacketConstructCopy(&p, &c[0]), nullptr);
    Add(name, &p);
  }
};

bool HaveTshark() { return system("command -v tshark >/dev/null 2>&1") == 0; }

TEST(RtcpTsharkTest, EveryKindDissectsCleanly) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  Builder b;
  JexRtcpPacket p;

  JexRtcpSrConstruct(&p, Heap());
  p.sr.ssrc = 0x22222222;
  p.sr.ntpTimestamp = 0xe8a1b2c300000000ull;
  p.sr.rtpTimestamp = 90000;
  p.sr.packetCount = 10;
  p.sr.octetCount = 12000;
  // 0xb2c30000 is the middle 32 bits of the NTP timestamp 0xe8a1b2c300000000 set above, the form
  // in which an RFC 3550 report block refers to a sender report.
  JexRtcpReportBlock block = {0x33333333, 12, 3, 0x10064, 40, 0xb2c30000, 0x8000};
  JexRtcpReportBlockPush(&p.sr.reportBlocks, &block);
  b.Add("SR", &p);

  // The leading receiver report is itself the kind under test, so no second packet is added.
  b.Add("RR", nullptr);

  JexRtcpSdesConstruct(&p, Heap());
  JexRtcpSdesAddItem(&p, 0x11111111, 1, "user@host", 9);
  JexRtcpSdesAddItem(&p, 0x11111111, 6, "tool", 4);
  b.Add("SDES", &p);

  JexRtcpByeConstruct(&p, Heap());
  JexRtcpByeAddSource(&p, 0x11111111);
  TestString reason(Hex("6c656176696e67"));
  JexRtcpByeSetReason(&p, &reason.s);
  b.Add("BYE", &p);

  JexRtcpAppConstruct(&p, Heap());
  p.app.ssrc = 0x11111111;
  JexStringAssignCStr(&p.app.name, "TEST");
  // The length is passed explicitly because the data is binary; RFC 3550 wants it in whole 32-bit
  // words, here one.
  JexStringAssignCStrLen(&p.app.data, "\x01\x02\x03\x04", 4);
  b.Add("APP", &p);

  JexRtcpRtpfbNackConstruct(&p, 0x11111111, 0x22222222, Heap());
  // RFC 4585 can carry both numbers in one entry: packet 100 as the base and 102 as bit 1 of the
  // mask, since 102 - 100 - 1 = 1.
  JexRtcpRtpfbNackAddSequenceNumber(&p, 100);
  JexRtcpRtpfbNackAddSequenceNumber(&p, 102);
  b.Add("NACK", &p);

  JexRtcpPsfbPliConstruct(&p, 0x11111111, 0x22222222, Heap());
  b.Add("PLI", &p);
  b.AddParsed("TMMBR", "82 cd 0004 11111111 00000000 22222222 0a0b0c0d");
  // Not here: this system's one-word RTPFB FMT 3 message, which RFC 5104
  // assigns to TMMBR with an 8-octet FCI; tshark reads it as a truncated
  // TMMBR by design of the assignment.
  b.AddParsed("SLI", "82 ce 0003 11111111 22222222 0140 0c45");
  // The byte 0x18 announces 24 padding bits, which are the three zero bytes at the end; the bit
  // string proper is abcdef.
  b.AddParsed("RPSI", "83 ce 0004 11111111 22222222 1860 abcdef 000000");

  JexRtcpFeedbackConstruct(&p, JEX_RTCP_PSFB, 4, 0x11111111, 0, Heap());
  {
    JexRtcpFirEntry fir = {0x22222222, 7};
    // Describes the single entry in place on the stack. Neither this vector nor src may be
    // destructed, since that would hand stack memory to the heap allocator.
    JexVector<JexRtcpFirEntry> one = {Heap(), &fir, &fir + 1, &fir + 1};
    JexRtcpPacket src;
    // The bytewise copy gives src the kind and SSRCs of p, so just the entries need replacing
    // before the assignment. It borrows whatever p owns; the one to be destructed is p, in Add.
    memcpy((void*)&src, (void*)&p, sizeof(p));
    src.fir.entries = one;
    EXPECT_NE(JexRtcpPacketAssign(&p, &src), nullptr);
  }
  b.Add("FIR", &p);

  JexRtcpFeedbackConstruct(&p, JEX_RTCP_PSFB, 5, 0x11111111, 0, Heap());
  {
    JexRtcpTstrEntry e = {0x22222222, 3, 17};
    JexVector<JexRtcpTstrEntry> one = {Heap(), &e, &e + 1, &e + 1};
    JexRtcpPacket src;
    memcpy((void*)&src, (void*)&p, sizeof(p));
    src.tstr.entries = one;
    EXPECT_NE(JexRtcpPacketAssign(&p, &src), nullptr);
  }
  b.Add("TSTR", &p);

  JexRtcpFeedbackConstruct(&p, JEX_RTCP_PSFB, 6, 0x11111111, 0, Heap());
  {
    JexRtcpTstrEntry e = {0x22222222, 3, 17};
    JexVector<JexRtcpTstrEntry> one = {Heap(), &e, &e + 1, &e + 1};
    JexRtcpPacket src;
    memcpy((void*)&src, (void*)&p, sizeof(p));
    src.tstn.entries = one;
    EXPECT_NE(JexRtcpPacketAssign(&p, &src), nullptr);
  }
  b.Add("TSTN", &p);

  JexVector<uint32_t> ssrcs = {Heap(), nullptr, nullptr, nullptr};
  uint32_t media = 0x22222222;
  ssrcs.begin = &media;
  ssrcs.end = ssrcs.capacityEnd = &media + 1;
  // 1500000 is 187500 x 2^3, and 187500 fits REMB's 18-bit mantissa, so the rate is carried
  // without rounding.
  ASSERT_NE(JexRtcpPsfbAfbRembConstruct(&p, 0x11111111, 1500000.0f, &ssrcs, Heap()), nullptr);
  b.Add("REMB", &p);

  JexRtcpRtpfbTransportCcConstruct(&p, 0x11111111, 0x22222222, 0, Heap());
  JexTime t = 5000000000LL;
  for (uint16_t s = 1; s <= 20; ++s) {
    if (s == 7) {
      JexRtcpRtpfbTransportCcAddPacket(&p, false, s, 0);
      continue;
    }
    // Times advance in transport-cc ticks of 250 microseconds. Two ticks fit a one-byte delta,
    // while the 300 before packets 5, 10, 15 and 20 exceed 255 and need two bytes. Packet 7 is
    // reported lost and does not advance the time.
    t += (s % 5 == 0 ? 300 : 2) * 250000;
    JexRtcpRtpfbTransportCcAddPacket(&p, true, s, t);
  }
  b.Add("transport-cc", &p);

  JexRtcpPsfbAfbAbafbConstruct(&p, 0x11111111, 1, 2, 3, 4, 5, 6, 7);
  b.Add("ABAFB", &p);
  JexRtcpPsfbAfbAlbrConstruct(&p, 0x11111111, 1000000);
  b.Add("ALBR", &p);
  JexRtcpPsfbAfbShowAckConstruct(&p, 0x22222222, 0x33333333, 4);
  b.Add("SHOW ACK", &p);
  JexRtcpPsfbAfbEntryListConstruct(&p, 0x11111111, 0x22222222, Heap());
  JexRtcpPsfbAfbEntryListAdd(&p, 1, 2, 3, "abc", 3);
  b.Add("entry list", &p);
  JexRtcpRtpfbOldAbafbConstruct(&p, 0x11111111, 1, 2, 3, 4, 5);
  b.Add("older ABA feedback", &p);
  JexRtcpRtpfbCcfbConstruct(&p, 0x11111111, 1700000000000000000LL, Heap());
  JexRtcpCcfbBlock* cb = JexRtcpRtpfbCcfbAddBlock(&p, 0x22222222);
  ASSERT_NE(cb, nullptr);
  // Three 16-bit reports are an odd number, so the block needs padding to reach a 32-bit boundary.
  JexRtcpRtpfbCcfbAddReport(cb, 10, true, 0, 100);
  JexRtcpRtpfbCcfbAddReport(cb, 11, false, 0, 0);
  JexRtcpRtpfbCcfbAddReport(cb, 12, true, 0, 90);
  b.Add("congestion-control feedback", &p);

  JexTestTempFolder temp("rtcptshark");
  std::string file = temp / "rtcp.pcap";
  {
    // The enclosing block closes the stream, so the bytes are written out before tshark opens the
    // file.
    std::ofstream out(file, std::ios::binary);
    out << Pcap(b.datagrams);
  }
  std::string command = "timeout 120 tshark -n -r '" + file +
                        "' -d udp.port==" + std::to_string(kRtcpPort) + ",rtcp -V 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  ASSERT_EQ(status, 0) << text.substr(0, 2000);
  // Split the dissection by frame, so that a problem names its kind.
  std::vector<std::string> perFrame;
  size_t start = text.find("Frame 1:");
  ASSERT_NE(start, std::string::npos) << text.substr(0, 2000);
  // Runs one past the last frame: with two datagrams, i = 2 cuts frame 1 off at "Frame 2:", and i
  // = 3 finds nothing and takes the rest of the text. The colon keeps "Frame 2:" from matching
  // "Frame 20:".
  for (size_t i = 2; i <= b.datagrams.size() + 1; ++i) {
    size_t next = text.find("Frame " + std::to_string(i) + ":", start);
    perFrame.push_back(
        text.substr(start, next == std::string::npos ? std::string::npos : next - start));
    if (next == std::string::npos) break;
    start = next;
  }
  ASSERT_EQ(perFrame.size(), b.datagrams.size());
  // The service's own application-layer messages ('Q', 'z' identifier) are
  // unknown to tshark by nature: it says so with one warning, which is the
  // only one allowed, and only for those kinds.
  const std::string ownAfb =
      "[Expert Info (Warning/Protocol): Unknown Application Layer Feedback Type]";
  const std::vector<std::string> ownKinds = {"ABAFB", "ALBR", "SHOW ACK", "entry list"};
  for (size_t i = 0; i < perFrame.size(); ++i) {
    std::string f = perFrame[i];
    if (std::find(ownKinds.begin(), ownKinds.end(), b.names[i]) != ownKinds.end()) {
      size_t at = f.find(ownAfb);
      EXPECT_NE(at, std::string::npos) << b.names[i];
      // Removes a single occurrence, so a second warning of the same text still fails the check
      // below.
      if (at != std::string::npos) f.erase(at, ownAfb.size());
    }
    // Without this, a frame that tshark never took for RTCP would pass the three checks for absent
    // text.
    EXPECT_NE(f.find("Real-time Transport Control Protocol"), std::string::npos)
        << b.names[i] << "\n"
        << f;
    EXPECT_EQ(f.find("Malformed"), std::string::npos) << b.names[i] << "\n" << f;
    EXPECT_EQ(f.find("Expert Info (Warning"), std::string::npos) << b.names[i] << "\n" << f;
    EXPECT_EQ(f.find("Expert Info (Error"), std::string::npos) << b.names[i] << "\n" << f;
  }
}

}  // namespace

}  // namespace rtcptshark_test
