// tshark's VP8 dissector reads the descriptors our writer puts in front of
// VP8 payloads: a capture of RTP packets built with them is decoded, and
// every RFC 7741 field tshark shows equals what was written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/video/vp8/payload/jexvp8packettracker.h"

namespace vp8payloadtshark_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian, the order IP, UDP and RTP headers use. Put32 is built from two calls, high half
// first, so 0x1234 as 32 bits becomes 00 00 12 34.
void Put16(Bytes* b, uint16_t v) {
  b->push_back((uint8_t)(v >> 8));
  b->push_back((uint8_t)v);
}

void Put32(Bytes* b, uint32_t v) {
  Put16(b, (uint16_t)(v >> 16));
  Put16(b, (uint16_t)v);
}

// The capture file's own headers are written low byte first, unlike the packet headers inside it.
// The magic number goes through here too, and from its byte order a reader learns how to read the
// other fields.
void PutLe32(Bytes* b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b->push_back((uint8_t)(v >> (8 * k)));
}

// An IPv4/UDP datagram on loopback port 5004 around an RTP payload.
Bytes Datagram(uint16_t seq, const Bytes& payload) {
  // RTP version 2 with no padding, extension or contributing sources, then the marker bit over
  // payload type 96. The type must match the rtp.pt==96 mapping on the tshark command line, or the
  // payload is not decoded as VP8.
  Bytes rtp = {0x80, 0x80 | 96};
  Put16(&rtp, seq);
  Put32(&rtp, 3000u * seq);
  Put32(&rtp, 0x1234);
  rtp.insert(rtp.end(), payload.begin(), payload.end());
  Bytes ip = {0x45, 0};
  // The IP total length covers 20 bytes of IP header, 8 of UDP header and the RTP packet. The UDP
  // length further down leaves out the IP header and so adds only 8.
  Put16(&ip, (uint16_t)(28 + rtp.size()));
  // The rest of the IPv4 header: identification, fragment field, a time to live of 64, protocol 17
  // for UDP, a checksum left at 0, and the two loopback addresses.
  Bytes rest = {0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
  ip.insert(ip.end(), rest.begin(), rest.end());
  Put16(&ip, 5004);
  Put16(&ip, 5004);
  Put16(&ip, (uint16_t)(8 + rtp.size()));
  // Over IPv4 a UDP checksum of 0 means that none was computed.
  Put16(&ip, 0);
  ip.insert(ip.end(), rtp.begin(), rtp.end());
  return ip;
}

// One descriptor to write and the values expected back. A value whose presence flag is 0 is not
// compared later, so it can stay 0 in the table.
struct Case {
  uint8_t start, hasPictureId, longPictureId, hasTl0, hasTid, hasKeyIdx;
  uint16_t pictureId;
  uint8_t tl0, tid, y, keyIdx;
};

TEST(Vp8PayloadTshark, DissectorReadsOurDescriptors) {
  if (system("command -v tshark > /dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  const Case kCases[] = {
      {1, 1, 1, 1, 1, 1, 0x0123, 5, 1, 1, 10},  // the encoder's form: 6 bytes
      {0, 1, 0, 0, 0, 0, 0x55, 0, 0, 0, 0},      // 7-bit picture id
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 31},        // KEYIDX alone
      {0, 1, 1, 1, 1, 0, 0x7FFF, 255, 3, 0, 0},  // largest values
  };
  JexTestTempFolder folder("vp8tshark");
  Bytes pcap;
  PutLe32(&pcap, 0xa1b2c3d4);
  // Format version 2.4, as two little-endian 16-bit numbers.
  pcap.insert(pcap.end(), {2, 0, 4, 0});
  PutLe32(&pcap, 0);
  PutLe32(&pcap, 0);
  PutLe32(&pcap, 65535);
  PutLe32(&pcap, 101);  // raw IP
  uint16_t seq = 1;
  for (const Case& c : kCases) {
    JexVp8PayloadDescriptor d{};
    d.start = c.start;
    d.hasPictureId = c.hasPictureId;
    d.longPictureId = c.longPictureId;
    d.pictureId = c.pictureId;
    d.hasTl0PicIdx = c.hasTl0;
    d.tl0PicIdx = c.tl0;
    d.hasTid = c.hasTid;
    d.tid = c.tid;
    d.layerSync = c.y;
    d.hasKeyIdx = c.hasKeyIdx;
    d.keyIdx = c.keyIdx;
    uint8_t bytes[JEX_VP8_PD_MAX_LENGTH];
    JexVp8BitWriter w;
    JexVp8BitWriterConstruct(&w, bytes, sizeof(bytes));
    ASSERT_TRUE(JexVp8PayloadDescriptorWrite(&d, &w));
    // The writer counts bits, so its position is divided by 8. The first case gives 6 bytes: the
    // required byte, the extension byte, two of picture id, one of TL0PICIDX and one shared by
    // TID, Y and KEYIDX.
    Bytes payload(bytes, bytes + w.position / 8);
    // A key frame's tag, start code and 320x180 size, or partition bytes.
    Bytes frame = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xb4, 0x00};
    // Without the start bit the payload does not begin a frame, so plain filler replaces the key
    // frame header, and the width is not checked for such a case.
    if (!c.start) frame.assign(10, 0x33);
    payload.insert(payload.end(), frame.begin(), frame.end());
    payload.resize(payload.size() + 20, 0);
    Bytes packet = Datagram(seq++, payload);
    // Each record starts with seconds, microseconds, the captured length and the length on the
    // wire. The two lengths are equal because no packet is cut.
    PutLe32(&pcap, 0);
    PutLe32(&pcap, 0);
    PutLe32(&pcap, (uint32_t)packet.size());
    PutLe32(&pcap, (uint32_t)packet.size());
    pcap.insert(pcap.end(), packet.begin(), packet.end());
  }
  std::string capture = folder / "vp8.pcap", fields = folder / "fields.txt";
  {
    // The inner scope closes the stream, which flushes the capture to disk before tshark opens it.
    std::ofstream out(capture, std::ios::binary);
    out.write((const char*)pcap.data(), (std::streamsize)pcap.size());
  }
  // The order of the -e options fixes the columns: f[0] is the S bit and f[10] the key frame
  // width. Only the first occurrence of a field is printed, so a column holds one value.
  std::string command =
      "timeout 60 tshark -r " + capture +
      " -d udp.port==5004,rtp -d rtp.pt==96,vp8 -T fields -E separator=, -E occurrence=f"
      " -e vp8.pld.s -e vp8.pld.i -e vp8.pld.pictureid -e vp8.pld.l -e vp8.pld.tl0picidx"
      " -e vp8.pld.t -e vp8.pld.tid -e vp8.pld.y -e vp8.pld.k -e vp8.pld.keyidx"
      " -e vp8.keyframe.width > " + fields + " 2> " + (folder / "tshark.log");
  ASSERT_EQ(system(command.c_str()), 0) << "tshark failed";
  std::ifstream in(fields);
  std::string line;
  for (const Case& c : kCases) {
    ASSERT_TRUE(std::getline(in, line));
    SCOPED_TRACE(line);
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    // Splitting with getline yields no piece after a final comma, so a line ending in empty fields
    // comes out short. Padding to 11 keeps each index below valid.
    f.resize(11);
    // Accepts both ways a boolean may be printed. An empty field, as for an absent flag, counts as
    // 0.
    auto flag = [](const std::string& s) { return s == "1" || s == "True" ? 1 : 0; };
    EXPECT_EQ(flag(f[0]), c.start);
    EXPECT_EQ(flag(f[1]), c.hasPictureId);
    if (c.hasPictureId) {
      EXPECT_EQ(f[2], std::to_string(c.pictureId));
    }
    EXPECT_EQ(flag(f[3]), c.hasTl0);
    if (c.hasTl0) {
      EXPECT_EQ(f[4], std::to_string(c.tl0));
    }
    EXPECT_EQ(flag(f[5]), c.hasTid);
    if (c.hasTid) {
      EXPECT_EQ(f[6], std::to_string(c.tid));
      EXPECT_EQ(flag(f[7]), c.y);
    }
    EXPECT_EQ(flag(f[8]), c.hasKeyIdx);
    if (c.hasKeyIdx) {
      EXPECT_EQ(f[9], std::to_string(c.keyIdx));
    }
    if (c.start) {
      // The width is stored low byte first in the frame header: 0x40, 0x01 is 0x0140, or 320.
      EXPECT_EQ(f[10], "320");
    }
  }
}

}  // namespace

}  // namespace vp8payloadtshark_test
