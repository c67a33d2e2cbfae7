// GStreamer's VP9 RTP payloader as a peer of the VP9 packet tracker: the
// packets rtpvp9pay makes (framed by rtpstreampay) track without a
// retransmission request, a packet held back is asked for once and
// withdrawn when it comes, and a repeated packet is told apart.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/video/vp9/payload/jexvp9packettracker.h"

namespace vp9packettrackergstreamer_test {

namespace {

using Bytes = std::vector<uint8_t>;

struct RtpPacket {
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  bool marker = false;
  Bytes payload;
};

// Runs the GStreamer pipeline into a file and cuts that file back into RTP packets. Each packet in
// the file follows a two-octet big-endian length. When the command fails the result is empty, so
// the caller's size check reports it.
std::vector<RtpPacket> PacketsFromGstreamer(const JexTestTempFolder& folder) {
  std::string path = folder / "stream.rtp";
  std::string command =
      "timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=20 ! "
      "video/x-raw,format=I420,width=320,height=180 ! vp9enc keyframe-max-dist=8 ! "
      "rtpvp9pay picture-id-mode=15-bit mtu=300 ! rtpstreampay ! filesink location=" + path +
      " > /dev/null 2>&1";
  std::vector<RtpPacket> packets;
  if (system(command.c_str()) != 0) return packets;
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at + 2 <= bytes.size();) {
    size_t n = (size_t)(bytes[at] << 8 | bytes[at + 1]);
    at += 2;
    // The loop condition guarantees two octets before the length is read, so this subtraction
    // cannot wrap. 12 is the fixed RTP header. Packets read before a bad length are still
    // returned.
    if (n > bytes.size() - at || n < 12) {
      ADD_FAILURE() << "stream cut inside a packet";
      break;
    }
    const uint8_t* p = &bytes[at];
    // The low four bits count 4-octet CSRC entries, and bit 0x10 adds an extension: 4 octets plus
    // its length in 32-bit words. A first octet of 0x90 with an extension length of 1 gives 12 + 4
    // + 4 = 20.
    size_t header = 12 + 4 * (p[0] & 15);
    if (p[0] & 0x10) header += 4 + 4 * (size_t)((p[header + 2] << 8) | p[header + 3]);
    RtpPacket r;
    r.marker = p[1] & 0x80;
    r.seq = (uint16_t)(p[2] << 8 | p[3]);
    r.timestamp = (uint32_t)p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7];
    r.payload.assign(p + header, p + n);
    packets.push_back(r);
    at += n;
  }
  return packets;
}

struct Reports {
  std::vector<uint16_t> needed;
  std::vector<std::pair<uint16_t, int>> notNeeded;
};

// The callbacks have no context argument, so they reach the test's Reports through the tracker's
// owner pointer.
void Needed(JexVideoPacketTracker* t, uint16_t seq) {
  static_cast<Reports*>(t->owner)->needed.push_back(seq);
}

void NotNeeded(JexVideoPacketTracker* t, uint16_t seq, int reason) {
  static_cast<Reports*>(t->owner)->notNeeded.push_back({seq, reason});
}

TEST(Vp9PacketTrackerGstreamer, PeerStreamTracks) {
  JexTestTempFolder folder("vp9trackergst");
  std::vector<RtpPacket> packets = PacketsFromGstreamer(folder);
  ASSERT_GT(packets.size(), 40u) << "gst-launch-1.0 with vp9enc and rtpvp9pay did not run";
  // More than 40 packets puts this index at 20 or above with a successor in the list, so the
  // branch for held + 1 below is reached.
  size_t held = packets.size() / 2;
  Reports reports;
  JexTestFailingAllocator allocator;
  JexVp9PacketTracker tracker{};
  ASSERT_NE(JexVp9PacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, &reports,
                                         allocator.Get()),
            nullptr);
  auto give = [&](const RtpPacket& p, bool expectAgain) {
    JexVp9PayloadDescriptor d;
    JexVp9PayloadDescriptorConstruct(&d);
    if (!JexVp9PayloadDescriptorParseBytes(&d, p.payload.data(), (uint32_t)p.payload.size())) {
      ADD_FAILURE() << "packet " << p.seq << " does not parse";
      return;
    }
    bool again = false;
    EXPECT_TRUE(JexVp9PacketTrackerPacketReceived(&tracker, p.seq, 0, p.timestamp, p.marker, &d,
                                                  &again))
        << "packet " << p.seq;
    EXPECT_EQ(again, expectAgain) << "packet " << p.seq;
  };
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i == held) continue;
    give(packets[i], false);
    if (i == held + 1) {
      // The request must exist as soon as the packet after the gap is in. The held packet then
      // counts as new the first time and as a repeat the second time.
      EXPECT_EQ(reports.needed, std::vector<uint16_t>{packets[held].seq});
      give(packets[held], false);
      give(packets[held], true);
    }
  }
  EXPECT_EQ(reports.needed, std::vector<uint16_t>{packets[held].seq});
  EXPECT_EQ(reports.notNeeded, (std::vector<std::pair<uint16_t, int>>{
                                   {packets[held].seq, JEX_VPT_RECEIVED}}));
  // Destruction comes before the last two checks so that they cover it too: one more NotNeeded
  // call would raise the count to 2.
  JexVp9PacketTrackerDestruct(&tracker);
  EXPECT_EQ(reports.notNeeded.size(), 1u);  // nothing left outstanding
  EXPECT_EQ(allocator.Problems(), "");
}

}  // namespace

}  // namespace vp9packettrackergstreamer_test
