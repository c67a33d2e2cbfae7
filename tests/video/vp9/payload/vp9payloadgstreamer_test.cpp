// GStreamer's VP9 RTP payloader and depayloader as peers of the descriptor:
// the packets rtpvp9pay makes parse, reassemble into the encoder's frames
// and carry the key frame's size; those frames re-packetised by our writer
// parse back to the same bytes; and packets of vpxenc frames behind our
// descriptors, given to rtpvp9depay ! vp9dec, decode to vpxdec's pictures.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "video/vp9/codec/decoder/vp9streams.h"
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

// A UDP socket on 127.0.0.1; port 0 lets the system choose.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    port = ntohs(a.sin_port);
  }
  ~Udp() { close(fd); }
  void SendTo(uint16_t to, const Bytes& b) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    sendto(fd, b.data(), b.size(), 0, (sockaddr*)&a, sizeof a);
  }
};

// gst-launch-1.0 -e with a pipeline; Stop() ends it with an end of stream.
struct Gst {
  pid_t pid = -1;
  Gst(const std::string& pipeline, const std::string& log) {
    pid = JexTestForkPeer();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", ("exec gst-launch-1.0 -q -e " + pipeline + " > " + log + " 2>&1").c_str(),
            (char*)nullptr);
      _exit(127);
    }
  }
  bool Running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  // SIGINT makes gst-launch send an end of stream through the pipeline;
  // true when it then exits by itself (bounded wait).
  bool Stop() {
    if (pid <= 0) return false;
    kill(pid, SIGINT);
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      usleep(10000);
    }
    return false;
  }
  ~Gst() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// Whether some socket of this machine is bound to the UDP port (IPv4).
bool UdpPortBound(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char wanted[8];
  snprintf(wanted, sizeof wanted, ":%04X ", port);
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && line.find(wanted, colon + 1) == line.find(':', colon + 1)) return true;
  }
  return false;
}

size_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (size_t)st.st_size : 0;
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

// Our packets in the other direction, on loopback UDP: each vpxenc frame
// cut into payloads of at most 200 bytes behind our descriptor (picture id,
// B and E, the scalability structure with the size on the key frame), in
// RTP packets with the marker on a frame's last packet, sent to GStreamer's
// udpsrc ! rtpvp9depay ! vp9dec; the pictures equal vpxdec's.
TEST(Vp9PayloadGstreamer, OurPacketsDepayloadAndDecode) {
  JexTestTempFolder folder("vp9depay");
  const uint32_t width = 176, height = 144;
  std::vector<Vp9Bytes> frames = Vp9EncodeWithVpxenc("depay", width, height, 12, "--end-usage=q --cq-level=30");
  ASSERT_GE(frames.size(), 10u) << "vpxenc failed";
  const std::string reference = folder / "ref.yuv";
  std::string vpxdec = "vpxdec --i420 -o " + reference + " " + JexTestTempPath("depay.ivf") + " > /dev/null 2>&1";
  ASSERT_EQ(system(vpxdec.c_str()), 0);
  std::vector<Bytes> packets;
  uint16_t sequence = 4000;
  for (size_t f = 0; f < frames.size(); ++f) {
    const Vp9Bytes& frame = frames[f];
    for (size_t at = 0; at < frame.size(); at += 200) {
      JexVp9PayloadDescriptor d;
      JexVp9PayloadDescriptorConstruct(&d);
      d.I = true;
      d.pictureId = (uint16_t)(300 + f);
      d.P = f > 0;
      d.B = at == 0;
      d.E = at + 200 >= frame.size();
      if (f == 0 && at == 0) {
        d.V = true;
        d.spatialLayerCount = 1;
        d.y = true;
        d.width[0] = width;
        d.height[0] = height;
      }
      const uint32_t timestamp = 90000 + 3000 * (uint32_t)f;
      Bytes packet = {0x80, (uint8_t)((d.E ? 0x80 : 0) | 96), (uint8_t)(sequence >> 8), (uint8_t)sequence,
                      (uint8_t)(timestamp >> 24), (uint8_t)(timestamp >> 16), (uint8_t)(timestamp >> 8),
                      (uint8_t)timestamp, 0x12, 0x34, 0x56, 0x78};
      ++sequence;
      uint8_t descriptor[JEX_VP9_PD_MAX_LENGTH];
      JexVp9BitWriter w;
      JexVp9BitWriterConstruct(&w, descriptor, JEX_VP9_PD_MAX_LENGTH);
      ASSERT_TRUE(JexVp9PayloadDescriptorWrite(&d, &w));
      packet.insert(packet.end(), descriptor, descriptor + w.byteCount);
      packet.insert(packet.end(), frame.begin() + at, frame.begin() + std::min(frame.size(), at + 200));
      packets.push_back(packet);
    }
  }
  uint16_t gstPort;
  {
    Udp probe;  // a port the system chose, handed to GStreamer's udpsrc
    gstPort = probe.port;
  }
  const std::string decoded = folder / "gst.yuv", log = folder / "gst.log";
  Gst gst("udpsrc address=127.0.0.1 port=" + std::to_string(gstPort) +
              " caps=\"application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)VP9,"
              "payload=(int)96\" buffer-size=1048576 ! rtpvp9depay ! vp9dec ! video/x-raw,format=I420 ! "
              "filesink buffer-mode=unbuffered location=" + decoded,
          log);
  // Ready once the system lists a UDP socket on the port.
  bool ready = false;
  for (int i = 0; i < 1000 && !ready && gst.Running(); ++i) {
    ready = UdpPortBound(gstPort);
    if (!ready) usleep(10000);
  }
  ASSERT_TRUE(ready) << "udpsrc did not start: " << std::string((const char*)ReadFile(log).data(), ReadFile(log).size());
  // Paced by the receiver: a frame's packets go once the frame before has
  // been decoded and written, so a slow receiver on a loaded machine never
  // has more than one frame queued and loopback UDP drops none (each wait
  // is bounded; a lost frame shows as a difference below).
  Udp sender;
  const size_t frameBytes = width * height * 3 / 2;
  size_t frame = 0;
  for (const Bytes& packet : packets) {
    sender.SendTo(gstPort, packet);
    if ((packet[1] & 0x80) == 0) continue;  // not a frame's last packet
    ++frame;
    for (int i = 0; i < 2000 && FileSize(decoded) < frame * frameBytes && gst.Running(); ++i) usleep(10000);
  }
  EXPECT_TRUE(gst.Stop()) << std::string((const char*)ReadFile(log).data(), ReadFile(log).size());
  Bytes ours = ReadFile(decoded), theirs = ReadFile(reference);
  ASSERT_EQ(theirs.size(), frames.size() * frameBytes);
  EXPECT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == theirs);
}

}  // namespace
