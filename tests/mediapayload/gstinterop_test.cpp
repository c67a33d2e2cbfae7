// GStreamer as an independent implementation of the payload formats, on
// loopback UDP: its ULPFEC encoder's packets let our receiver rebuild media
// packets we drop on purpose; its RED encoder's payloads decode with their
// redundant blocks equal to earlier primaries; and our RED payloads go
// through its RED decoder back to plain PCMU packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/peerprocess.h"
#include "jex/mediapayload/jexredrtp.h"
#include "jex/mediapayload/jexulpfecreceiver.h"
#include "jex/os/jexmemory.h"

namespace {

using Bytes = std::vector<uint8_t>;

JexAllocator* A() { return JexMemoryGetAllocator(); }

// The shell chain exits with 0 only if all four elements are known to gst-inspect-1.0.
bool HaveGstreamer() {
  return system("gst-inspect-1.0 rtpulpfecenc >/dev/null 2>&1 && gst-inspect-1.0 rtpredenc "
                ">/dev/null 2>&1 && gst-inspect-1.0 rtpreddec >/dev/null 2>&1 && "
                "gst-inspect-1.0 vp8enc >/dev/null 2>&1") == 0;
}

// A UDP socket on 127.0.0.1 with a port chosen by the system.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Asks for 4 MiB, since pipelines with sync=false send in bursts faster than real time.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed sin_port lets the system pick a free port, which getsockname then reads back for
    // the pipelines to use.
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
  // Waits up to the given time for one datagram.
  bool Receive(Bytes* out, int milliseconds) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) != 1) return false;
    // Room for 2048 bytes, cut down below to the size received. A longer datagram would be
    // truncated, so pipelines must keep their packets under that.
    out->resize(2048);
    ssize_t n = recv(fd, out->data(), out->size(), 0);
    if (n < 0) return false;
    out->resize((size_t)n);
    return true;
  }
};

// gst-launch-1.0 with a pipeline, stopped by the destructor.
struct Gst {
  pid_t pid = -1;
  explicit Gst(const std::string& pipeline) {
    pid = JexTestForkPeer();
    if (pid == 0) {
      FILE* f = freopen("/dev/null", "w", stdout);
      (void)f;
      // The inner exec replaces the shell with gst-launch-1.0, so pid is the pipeline itself and
      // the destructor's signal reaches it directly.
      execl("/bin/sh", "sh", "-c", ("exec gst-launch-1.0 -q " + pipeline).c_str(), (char*)nullptr);
      // Reached only if execl fails. _exit skips the exit handlers the child inherited from the
      // test process.
      _exit(127);
    }
  }
  bool Running() { return JexTestPeerRunning(&pid); }
  ~Gst() { JexTestStopPeer(pid, 3, SIGINT); }
};

// Everything a pipeline sends until it has finished and the socket is quiet.
std::vector<Bytes> Collect(Udp* udp, Gst* gst) {
  std::vector<Bytes> packets;
  // A timeout counts as quiet only once the process has ended, so a slow start doesn't cut the
  // collection short. Four silent waits of 250 ms in a row finish it, and a late packet starts the
  // count again. The pipeline must end by itself, hence num-buffers in the callers.
  for (int quiet = 0; quiet < 4;) {
    Bytes b;
    if (udp->Receive(&b, 250)) {
      packets.push_back(b);
      quiet = 0;
    } else if (!gst->Running()) {
      ++quiet;
    }
    if (packets.size() > 100000) break;
  }
  return packets;
}

// Parses one datagram into header and payload and holds the buffers until it goes out of scope.
// Check ok before relying on the header. Payload() copies the bytes, so its result may outlive the
// object.
struct Parsed {
  JexRtpPacket header;
  JexDataBuffer whole, payload;
  bool ok;
  explicit Parsed(const Bytes& bytes) {
    JexRtpPacketConstruct(&header, A());
    JexDataBufferConstructDefault(&whole);
    JexDataBufferConstructDefault(&payload);
    whole.block = JexDataBufferBlockAllocate(bytes.size(), A());
    whole.data = JexDataBufferBlockGetBytes(whole.block);
    memcpy(whole.data, bytes.data(), bytes.size());
    whole.length = bytes.size();
    ok = JexRtpPacketParse(&header, &whole, 0, &payload);
  }
  ~Parsed() {
    JexDataBufferDestruct(&payload);
    JexDataBufferDestruct(&whole);
    JexRtpPacketDestruct(&header);
  }
  Bytes Payload() const { return Bytes(payload.data, payload.data + payload.length); }
};

// Payloads rebuilt by the receiver, by sequence number. Global because the callback is a plain
// function registered with a null user pointer; a test must clear it before use.
std::map<uint16_t, Bytes> g_recovered;

void OnRecovered(JexUlpFecReceiver*, void*, const JexRtpPacket* h, const JexDataBuffer* p) {
  g_recovered[h->sequenceNumber] = Bytes(p->data, p->data + p->length);
}

// Works in two passes over the same capture: the first picks which media packets to drop, the
// second replays the rest to the receiver in their captured order.
TEST(GstreamerInterop, UlpFecEncoderPacketsRecoverDroppedMedia) {
  ASSERT_TRUE(HaveGstreamer()) << "GStreamer's RTP plug-ins are needed (scripts/packages.txt)";
  Udp udp;
  std::vector<Bytes> packets;
  {
    Gst gst("videotestsrc num-buffers=40 pattern=ball ! video/x-raw,width=160,height=120,"
            "framerate=30/1 ! vp8enc deadline=1 ! rtpvp8pay pt=96 ssrc=4660 mtu=300 ! "
            "rtpulpfecenc pt=122 percentage=50 multipacket=true ! udpsink host=127.0.0.1 port=" +
            std::to_string(udp.port) + " sync=false");
    packets = Collect(&udp, &gst);
  }
  ASSERT_GT(packets.size(), 20u);
  // For each FEC packet whose protected packets are all still kept, one of
  // them is dropped: the FEC packet must bring it back.
  std::set<uint16_t> dropped;
  std::map<uint16_t, Bytes> originals;
  int fecCount = 0;
  for (const Bytes& b : packets) {
    Parsed p(b);
    ASSERT_TRUE(p.ok);
    if (p.header.payloadType == 96) {
      originals[p.header.sequenceNumber] = p.Payload();
      continue;
    }
    ASSERT_EQ(p.header.payloadType, 122);
    ++fecCount;
    JexUlpFecPacket fec;
    ASSERT_NE(JexUlpFecPacketConstructFromPayload(&fec, &p.payload, A()), nullptr);
    std::vector<uint16_t> protectedSeqs;
    // The highest of the 48 mask bits stands for the base sequence number: bits 47 and 45 set mean
    // base and base + 2. The cast lets the sum wrap from 65535 to 0.
    for (uint32_t k = 0; k < 48; ++k)
      if (fec.mask >> (47 - k) & 1) protectedSeqs.push_back((uint16_t)(fec.sequenceNumberBase + k));
    bool clear = !protectedSeqs.empty();
    // A parity packet can restore one missing packet, so a group qualifies only if none of its
    // members is dropped yet and all of them were captured earlier.
    for (uint16_t s : protectedSeqs) clear = clear && dropped.count(s) == 0 && originals.count(s);
    if (clear) dropped.insert(protectedSeqs.front());
    JexUlpFecPacketDestruct(&fec);
  }
  ASSERT_GT(fecCount, 0);
  ASSERT_FALSE(dropped.empty());
  g_recovered.clear();
  JexUlpFecReceiver r;
  // 4660 matches the ssrc given to rtpvp8pay in the pipeline.
  ASSERT_NE(JexUlpFecReceiverConstruct(&r, 4660, 256, &OnRecovered, nullptr, A()), nullptr);
  for (const Bytes& b : packets) {
    Parsed p(b);
    if (p.header.payloadType == 122) {
      EXPECT_TRUE(JexUlpFecReceiverFecPacketReceived(&r, &p.payload));
    } else if (dropped.count(p.header.sequenceNumber) == 0) {
      EXPECT_TRUE(JexUlpFecReceiverMediaPacketReceived(&r, &p.header, &p.payload));
    }
  }
  // Equality also catches a receiver that reports more recoveries than there were drops.
  EXPECT_EQ(r.recoveredCount, dropped.size());
  for (uint16_t s : dropped) {
    ASSERT_EQ(g_recovered.count(s), 1u) << s;
    EXPECT_EQ(g_recovered[s], originals[s]) << s;
  }
  JexUlpFecReceiverDestruct(&r);
}

TEST(GstreamerInterop, RedEncoderPayloadsDecode) {
  ASSERT_TRUE(HaveGstreamer());
  Udp udp;
  std::vector<Bytes> packets;
  {
    Gst gst("audiotestsrc num-buffers=20 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 "
            "! mulawenc ! rtppcmupay pt=0 min-ptime=20000000 max-ptime=20000000 ! rtpredenc "
            "pt=100 distance=2 allow-no-red-blocks=true ! udpsink host=127.0.0.1 port=" +
            std::to_string(udp.port) + " sync=false");
    packets = Collect(&udp, &gst);
  }
  ASSERT_GE(packets.size(), 10u);
  std::map<uint32_t, Bytes> primaries;  // by timestamp
  int redundant = 0;
  for (const Bytes& b : packets) {
    Parsed p(b);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.header.payloadType, 100);
    JexRedRtp red;
    JexRedRtpConstruct(&red, A());
    ASSERT_TRUE(JexRedRtpDecodeFromBuf(&red, &p.payload));
    JexSizeT n = JexVectorGetSize(&red.blocks);
    ASSERT_GE(n, 1u);
    // The primary block comes last in a RED payload; the blocks before it are redundant.
    const JexRedRtpBlock* primary = &red.blocks.begin[n - 1];
    EXPECT_EQ(primary->payloadType, 0);
    primaries[p.header.timestamp] = Bytes(primary->data.data, primary->data.data + primary->data.length);
    for (JexSizeT i = 0; i + 1 < n; ++i) {
      const JexRedRtpBlock* b2 = &red.blocks.begin[i];
      // The offset counts back from the packet's own timestamp. With 160 samples per packet, an
      // offset of 320 points two packets back: 480 - 320 = 160.
      uint32_t ts = p.header.timestamp - b2->timestampOffset;
      // No primary with that timestamp was captured, so there is nothing to compare with.
      if (primaries.count(ts) == 0) continue;
      ++redundant;
      EXPECT_EQ(Bytes(b2->data.data, b2->data.data + b2->data.length), primaries[ts]);
    }
    JexRedRtpDestruct(&red);
  }
  // Makes sure the comparison above really ran, as skipped blocks would otherwise let the test
  // pass unnoticed.
  EXPECT_GT(redundant, 5);
}

TEST(GstreamerInterop, OurRedPayloadsDecodeInGstreamer) {
  ASSERT_TRUE(HaveGstreamer());
  uint16_t gstPort;
  {
    Udp probe;  // a port the system chose, handed to GStreamer's udpsrc
    // The probe socket closes at the end of this scope, which frees the port for udpsrc to bind.
    gstPort = probe.port;
  }
  Udp sender, out;
  Gst gst("udpsrc port=" + std::to_string(gstPort) +
          " caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=100\" "
          "! rtpreddec pt=100 ! udpsink host=127.0.0.1 port=" + std::to_string(out.port) +
          " sync=false");
  // Frames of 160 bytes; each packet carries the previous frame as a
  // redundant block. Sent until GStreamer delivers (bounded).
  std::map<uint16_t, Bytes> sent;
  std::map<uint16_t, Bytes> got;
  JexRedRtp red;
  JexRedRtpConstruct(&red, A());
  auto frameOf = [](uint16_t seq) {
    Bytes frame(160);
    // The start value moves by 31 per sequence number, so neighbouring frames differ and a payload
    // delivered under the wrong number shows up.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = (uint8_t)(seq * 31 + i);
    return frame;
  };
  // A failing ASSERT in here leaves only the lambda, not the test.
  auto addBlock = [&](const Bytes& frame, uint16_t offset) {
    JexDataBuffer data;
    JexDataBufferConstructDefault(&data);
    ASSERT_TRUE(JexDataBufferReserve(&data, frame.size(), A()));
    memcpy(data.data, frame.data(), frame.size());
    data.length = frame.size();
    ASSERT_TRUE(JexRedRtpBlockConstruct(&red, 0, offset, &data));
    JexDataBufferDestruct(&data);
  };
  // Datagrams sent before udpsrc listens are lost, so sending goes on until 20 packets have come
  // back, with 400 as the limit.
  for (uint16_t seq = 1; seq <= 400 && got.size() < 20; ++seq) {
    sent[seq] = frameOf(seq);
    JexRedRtpClear(&red);
    // The redundant block must be added before the primary. Its offset of 160 is one frame of
    // samples, the same step as ts below; the first packet has no earlier frame to carry.
    if (seq > 1) addBlock(frameOf((uint16_t)(seq - 1)), 160);
    addBlock(sent[seq], 0);
    const JexDataBuffer* payload = JexRedRtpEncodeToBuf(&red, 2);
    ASSERT_NE(payload, nullptr);
    uint32_t ts = 160u * seq;
    // A bare 12-byte RTP header in network byte order: version 2, payload type 100 as in the
    // udpsrc caps, sequence number, timestamp and SSRC.
    Bytes packet = {0x80, 100, (uint8_t)(seq >> 8), (uint8_t)seq, (uint8_t)(ts >> 24),
                    (uint8_t)(ts >> 16), (uint8_t)(ts >> 8), (uint8_t)ts, 0, 0, 0x12, 0x34};
    packet.insert(packet.end(), payload->data, payload->data + payload->length);
    sender.SendTo(gstPort, packet);
    Bytes b;
    // Drains what has arrived until a wait times out. The first nine rounds wait 100 ms to give
    // the pipeline time to start, later ones 10 ms.
    while (out.Receive(&b, seq < 10 ? 100 : 10)) {
      Parsed p(b);
      // Payload type 0 is PCMU, so only packets already turned back from RED are kept.
      if (p.ok && p.header.payloadType == 0) got[p.header.sequenceNumber] = p.Payload();
    }
  }
  JexRedRtpDestruct(&red);
  // Half of the loop's goal is enough, which leaves room for a slow start.
  ASSERT_GE(got.size(), 10u);
  for (const auto& g : got) {
    ASSERT_EQ(sent.count(g.first), 1u) << g.first;
    EXPECT_EQ(g.second, sent[g.first]) << g.first;
  }
}

}  // namespace
