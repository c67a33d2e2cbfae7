// GStreamer's VP8 RTP payloader as a peer of the descriptor reader and the
// packet tracker: every packet rtpvp8pay makes (framed by rtpstreampay) parses; the stream tracks
// without a retransmission request; one packet held back is asked for once
// and withdrawn when it comes; and the frames reassembled from the packets
// decode with vpxdec to every picture the source made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/video/vp8/payload/jexvp8packettracker.h"

namespace vp8payloadgstreamer_test {

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty result, which the callers' size checks then catch.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RtpPacket {
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  Bytes payload;
};

// Finds the payload behind the 12 fixed bytes, 4 bytes per CSRC and an optional extension, whose
// length counts 32-bit words after its own 4-byte header. A first byte of 0x92 means version 2, an
// extension and two CSRCs: at is 20, and with an extension length of 1 it becomes 28.
bool ParseRtp(const Bytes& packet, RtpPacket* out) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return false;
  size_t at = 12 + 4 * (packet[0] & 15);
  if (packet[0] & 0x10) {
    if (packet.size() < at + 4) return false;
    at += 4 + 4 * (size_t)((packet[at + 2] << 8) | packet[at + 3]);
  }
  // An offset equal to the size is allowed and gives an empty payload.
  if (at > packet.size()) return false;
  out->marker = packet[1] & 0x80;
  out->seq = (uint16_t)((packet[2] << 8) | packet[3]);
  // The top byte is widened first, since shifting a promoted int by 24 could reach its sign bit.
  out->timestamp = (uint32_t)packet[4] << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
  out->payload.assign(packet.begin() + at, packet.end());
  return true;
}

const int kFrames = 30, kWidth = 320, kHeight = 180;

// Runs the pipeline to its end and returns the packets in sending order, or none if the command
// fails. The small mtu makes larger frames span several packets, which the held-back packet and
// the reassembly rely on.
std::vector<RtpPacket> PacketsFromGstreamer(const JexTestTempFolder& folder) {
  std::string command = "timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=" +
                        std::to_string(kFrames) + " ! video/x-raw,format=I420,width=" +
                        std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
                        " ! vp8enc keyframe-max-dist=10 ! rtpvp8pay picture-id-mode=15-bit "
                        "mtu=300 ! rtpstreampay ! filesink location=" + (folder / "stream.rtp") +
                        " > /dev/null 2>&1";
  std::vector<RtpPacket> packets;
  if (system(command.c_str()) != 0) return packets;
  // RFC 4571 framing: each packet behind its 16-bit length.
  Bytes bytes = ReadFile(folder / "stream.rtp");
  for (size_t at = 0; at + 2 <= bytes.size();) {
    size_t n = (size_t)(bytes[at] << 8 | bytes[at + 1]);
    at += 2;
    // The loop condition keeps at within the size here, so the subtraction can't wrap below zero.
    if (n > bytes.size() - at) {
      ADD_FAILURE() << "stream cut inside a packet";
      break;
    }
    RtpPacket p;
    EXPECT_TRUE(ParseRtp(Bytes(bytes.begin() + at, bytes.begin() + at + n), &p));
    packets.push_back(p);
    at += n;
  }
  return packets;
}

struct Reports {
  std::vector<uint16_t> needed;
  std::vector<std::pair<uint16_t, int>> notNeeded;
};

void Needed(JexVideoPacketTracker* t, uint16_t seq) {
  static_cast<Reports*>(t->owner)->needed.push_back(seq);
}

void NotNeeded(JexVideoPacketTracker* t, uint16_t seq, int reason) {
  static_cast<Reports*>(t->owner)->notNeeded.push_back({seq, reason});
}

// Appends v with the lowest byte first, as IVF wants it: 320 becomes 0x40, 0x01, 0, 0.
void Put32(Bytes* b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b->push_back((uint8_t)(v >> (8 * k)));
}

TEST(Vp8PayloadGstreamer, PeerPacketsTrackReassembleAndDecode) {
  JexTestTempFolder folder("vp8gst");
  std::vector<RtpPacket> packets = PacketsFromGstreamer(folder);
  ASSERT_GT(packets.size(), (size_t)kFrames) << "gst-launch-1.0 with vp8enc and rtpvp8pay did not run";

  // One packet in the middle is held back and given after the next frame.
  size_t held = packets.size() / 2;
  while (held + 1 < packets.size() && packets[held].marker) ++held;
  Reports reports;
  JexTestFailingAllocator allocator;
  JexVp8PacketTracker tracker{};
  ASSERT_NE(JexVp8PacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, &reports,
                                         allocator.Get()),
            nullptr);
  // Parses one packet and hands it to the tracker. The held packet passes through here as well, so
  // coming late must not make it count as a retransmission.
  auto give = [&](const RtpPacket& p) {
    JexVp8PayloadDescriptor d;
    if (!JexVp8PayloadDescriptorReadBytes(&d, p.payload.data(), (uint32_t)p.payload.size())) {
      ADD_FAILURE() << "packet " << p.seq << " does not parse";
      return;
    }
    EXPECT_TRUE(d.hasPictureId && d.longPictureId);
    bool again = false;
    EXPECT_TRUE(JexVp8PacketTrackerPacketReceived(&tracker, p.seq, 0, p.timestamp, &d, p.marker,
                                                  &again)) << "packet " << p.seq;
    EXPECT_FALSE(again);
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i == held) continue;
    give(packets[i]);
    // The gap shows only when the packet after it arrives, so the request has to be there at this
    // point, before the held packet is given.
    if (i == held + 1) {
      EXPECT_EQ(reports.needed, std::vector<uint16_t>{packets[held].seq});
      give(packets[held]);
    }
  }
  EXPECT_EQ(reports.needed, std::vector<uint16_t>{packets[held].seq});
  EXPECT_EQ(reports.notNeeded, (std::vector<std::pair<uint16_t, int>>{
                                   {packets[held].seq, JEX_VPT_RECEIVED}}));
  JexVp8PacketTrackerDestruct(&tracker);
  // The one request was already withdrawn, so destruction has nothing left to report.
  EXPECT_EQ(reports.notNeeded.size(), 1u);
  EXPECT_EQ(allocator.Problems(), "");

  // Frames: from a partition-0 start to the marker.
  Bytes ivf = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0',
               (uint8_t)kWidth, (uint8_t)(kWidth >> 8), (uint8_t)kHeight, (uint8_t)(kHeight >> 8)};
  // These four values, rate, scale, frame count and an unused word, bring the 16 bytes above to
  // the 32 that the header states as its length.
  Put32(&ivf, 30);
  Put32(&ivf, 1);
  Put32(&ivf, kFrames);
  Put32(&ivf, 0);
  Bytes frame;
  int frames = 0, keys = 0;
  // This pass takes the packets in sending order, not in the order the tracker saw them, so plain
  // appending rebuilds each frame.
  for (const RtpPacket& p : packets) {
    JexVp8PayloadDescriptor d;
    ASSERT_NE(JexVp8PayloadDescriptorReadBytes(&d, p.payload.data(), (uint32_t)p.payload.size()),
              nullptr);
    // start alone is not enough, as it is also set where another partition begins, in the middle
    // of a frame.
    if (d.start && d.partitionId == 0) {
      EXPECT_TRUE(frame.empty()) << "frame before " << p.seq << " has no marker";
      frame.clear();
      if (!d.inter) ++keys;
    }
    // The descriptor belongs to the RTP payload format and not to the VP8 data, so its d.size
    // bytes are left out.
    frame.insert(frame.end(), p.payload.begin() + d.size, p.payload.end());
    if (p.marker) {
      // Each IVF frame has a 12-byte header: a 32-bit size and a 64-bit timestamp, written as the
      // frame number and a zero upper half.
      Put32(&ivf, (uint32_t)frame.size());
      Put32(&ivf, (uint32_t)frames);
      Put32(&ivf, 0);
      ivf.insert(ivf.end(), frame.begin(), frame.end());
      frame.clear();
      ++frames;
    }
  }
  EXPECT_EQ(frames, kFrames);
  // With at most 10 frames from one key frame to the next, 30 frames need at least three, at 0, 10
  // and 20 if none comes early.
  EXPECT_GE(keys, 3);  // keyframe-max-dist=10
  std::string ivfPath = folder / "stream.ivf", yuvPath = folder / "out.yuv";
  {
    // The inner scope closes the stream, so the whole file is written out before vpxdec opens it.
    std::ofstream out(ivfPath, std::ios::binary);
    out.write((const char*)ivf.data(), (std::streamsize)ivf.size());
  }
  std::string decode = "timeout 60 vpxdec --i420 -o " + yuvPath + " " + ivfPath + " > " +
                       (folder / "vpxdec.log") + " 2>&1";
  ASSERT_EQ(system(decode.c_str()), 0) << "vpxdec refused the reassembled frames";
  // I420 takes 3/2 bytes per pixel: 320 x 180 gives 86400 bytes a picture and 2592000 for all 30,
  // so a dropped picture shows in the size.
  EXPECT_EQ(ReadFile(yuvPath).size(), (size_t)kFrames * kWidth * kHeight * 3 / 2);
}

}  // namespace

}  // namespace vp8payloadgstreamer_test
