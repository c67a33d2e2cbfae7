// GStreamer's VP9 RTP payloader as the peer of the descriptor parser: the
// packets rtpvp9pay makes parse, reassemble into the encoder's frames and
// carry the key frame's size; those frames re-packetised by our writer
// parse back to the same bytes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/tempfolder.h"
#include "jex/video/vp9/payload/jexvp9payloaddescriptor.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The payload of an RTP packet, empty when it is not one.
Bytes Payload(const Bytes& packet) {
  if (packet.size() < 12 || (packet[0] >> 6) != 2) return {};
  size_t at = 12 + 4 * (packet[0] & 15);
  if (packet[0] & 0x10) {
    if (packet.size() < at + 4) return {};
    at += 4 + 4 * (size_t)((packet[at + 2] << 8) | packet[at + 3]);
  }
  if (at > packet.size()) return {};
  return Bytes(packet.begin() + at, packet.end());
}

// The frames gst's payloader sent, reassembled by our parser.
std::vector<Bytes> FramesFromGstreamer(const JexTestTempFolder& folder, std::vector<JexVp9PayloadDescriptor>* firsts) {
  std::string command = "timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=8 ! "
                        "video/x-raw,format=I420,width=320,height=180 ! vp9enc ! "
                        "rtpvp9pay picture-id-mode=15-bit mtu=100 ! multifilesink location=" +
                        (folder / "g%04d") + " > /dev/null 2>&1";
  std::vector<Bytes> frames;
  if (system(command.c_str()) != 0) return frames;
  Bytes current;
  bool open = false;
  for (int i = 0;; ++i) {
    char name[16];
    snprintf(name, sizeof name, "g%04d", i);
    Bytes packet = ReadFile(folder / name);
    if (packet.empty()) break;
    Bytes payload = Payload(packet);
    JexVp9PayloadDescriptor d;
    JexVp9PayloadDescriptorConstruct(&d);
    EXPECT_NE(JexVp9PayloadDescriptorParseBytes(&d, payload.data(), (uint32_t)payload.size()), nullptr)
        << "packet " << i;
    // This payloader does not mark the end of a layer frame; the next
    // beginning closes it.
    if (d.B) {
      if (open) frames.push_back(current);
      current.clear();
      open = true;
      firsts->push_back(d);
    }
    EXPECT_TRUE(open) << "packet " << i;
    current.insert(current.end(), payload.begin() + d.length, payload.end());
  }
  if (open) frames.push_back(current);
  return frames;
}

TEST(Vp9PayloadGstreamer, PeerPacketsParse) {
  JexTestTempFolder folder("vp9gst");
  std::vector<JexVp9PayloadDescriptor> firsts;
  std::vector<Bytes> frames = FramesFromGstreamer(folder, &firsts);
  ASSERT_GE(frames.size(), 8u) << "gst-launch-1.0 with vp9enc and rtpvp9pay did not run";
  // The first frame is a key frame that carries the scalability structure.
  ASSERT_FALSE(firsts.empty());
  EXPECT_TRUE(firsts[0].V);
  EXPECT_EQ(firsts[0].width[0], 320);
  EXPECT_EQ(firsts[0].height[0], 180);
  EXPECT_EQ(firsts[0].frameInfo.frame_type, 0);
  EXPECT_EQ(firsts[0].frameInfo.width, 320u);
  EXPECT_EQ(firsts[0].frameInfo.height, 180u);
  EXPECT_EQ(firsts[0].pictureIdMask, 0x7FFF);

  // The frames reassembled from the peer's packets re-packetised by our
  // writer parse back to the same frames.
  std::vector<Bytes> again;
  for (size_t f = 0; f < frames.size(); ++f) {
    const Bytes& frame = frames[f];
    Bytes current;
    for (size_t at = 0; at < frame.size(); at += 120) {
      JexVp9PayloadDescriptor d;
      JexVp9PayloadDescriptorConstruct(&d);
      d.I = true;
      d.pictureId = (uint16_t)(1000 + f);
      d.P = f > 0;
      d.B = at == 0;
      d.E = at + 120 >= frame.size();
      uint8_t packet[JEX_VP9_PD_MAX_LENGTH + 120];
      JexVp9BitWriter w;
      JexVp9BitWriterConstruct(&w, packet, JEX_VP9_PD_MAX_LENGTH);
      ASSERT_TRUE(JexVp9PayloadDescriptorWrite(&d, &w));
      size_t end = std::min(frame.size(), at + 120);
      memcpy(packet + w.byteCount, frame.data() + at, end - at);
      JexVp9PayloadDescriptor back;
      JexVp9PayloadDescriptorConstruct(&back);
      ASSERT_NE(JexVp9PayloadDescriptorParseBytes(&back, packet, (uint32_t)(w.byteCount + end - at)), nullptr);
      EXPECT_EQ(back.pictureId, 1000 + f);
      EXPECT_EQ(back.B, d.B);
      EXPECT_EQ(back.E, d.E);
      current.insert(current.end(), packet + back.length, packet + w.byteCount + (end - at));
    }
    again.push_back(current);
  }
  EXPECT_TRUE(again == frames);
}

}  // namespace
