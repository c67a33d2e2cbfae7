// GStreamer as an independent implementation of retransmission (RTX) and
// ULPFEC, on loopback UDP, through a Python peer (gstrtxfecpeer.py) that
// wires rtpbin's retransmission elements:
// - our sender, answering NACKs from the packet cache with RTX packets,
//   feeds rtpbin with rtprtxreceive, whose jitter buffer NACKs the packets
//   we hold back and must deliver every packet, the held-back ones restored;
// - rtpbin with rtprtxsend answers the NACKs of our NACK tracker, and our
//   RTX receiver restores the packets we dropped on purpose;
// - our ULPFEC generator's packets, sent in the media stream, let
//   rtpulpfecdec rebuild the media packets we hold back.
// Packets are dropped by sequence number; the waits are bounded only so
// that a broken peer cannot hang the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jexmemory.h"
#include "jex/packetcache/jexrtppacketcache.h"
#include "jex/rtp/jexnacktracker.h"
#include "tests/rtp/rtptestutil.h"
#include "tests/transport/tls/processpeer.h"

namespace {

class MediaPayloadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(JexMediaPayloadInitialize()); }
  void TearDown() override { JexMediaPayloadUninitialize(); }
};

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

JexAllocator* A() { return JexMemoryGetAllocator(); }

const uint32_t kPktKey = JEX_MEDIA_PAYLOAD_KEY('#', 'P', 'K', 'T');
const uint8_t kMediaPt = 96;
const uint8_t kRtxPt = 97;
const uint8_t kFecPt = 122;
// Only against a peer that never finishes; never reached when things work.
const auto kGiveUp = std::chrono::seconds(60);

// The bytes of media packet `seq` (the peer's rtxsend mode makes the same).
Bytes PayloadOf(uint16_t seq) {
  Bytes b(200);
  for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)((seq * 31 + i) & 255);
  return b;
}

// A UDP socket on 127.0.0.1 with a port chosen by the system.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0) return;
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
  // One datagram if one is waiting; no wait.
  bool Take(Bytes* out) {
    out->resize(2048);
    ssize_t n = recv(fd, out->data(), out->size(), MSG_DONTWAIT);
    if (n < 0) return false;
    out->resize((size_t)n);
    return true;
  }
};

// Waits up to the time for any of the sockets to become readable.
void WaitForAny(std::initializer_list<const Udp*> sockets, int milliseconds) {
  std::vector<pollfd> p;
  for (const Udp* u : sockets) p.push_back({u->fd, POLLIN, 0});
  poll(p.data(), p.size(), milliseconds);
}

// The Python GStreamer peer in one mode; its own ports from its first line.
struct GstPeer {
  JexTestProcessPeer process;
  uint16_t rtpPort = 0, rtcpPort = 0;
  bool ok = false;
  explicit GstPeer(const std::vector<std::string>& arguments) : process(Command(arguments), true) {
    std::string line = process.WaitForLine("PORTS ", 30000);
    unsigned a = 0, b = 0;
    ok = sscanf(line.c_str(), "PORTS %u %u", &a, &b) == 2;
    rtpPort = (uint16_t)a;
    rtcpPort = (uint16_t)b;
  }
  // Everything the peer has reported so far (for failure messages).
  std::string Output() {
    std::string line;
    while (process.ReadLine(&line, 200)) {
    }
    return process.Output();
  }
  static std::vector<std::string> Command(const std::vector<std::string>& arguments) {
    // Debian's interpreter, which has the GStreamer bindings.
    std::vector<std::string> c = {"/usr/bin/python3",
                                  JEX_TEST_SOURCE_DIR "/tests/packetcache/gstrtxfecpeer.py"};
    c.insert(c.end(), arguments.begin(), arguments.end());
    return c;
  }
};

bool HaveGstreamerPython() {
  return system(
             "/usr/bin/python3 -c \"import gi; gi.require_version('Gst', '1.0'); "
             "from gi.repository import Gst; Gst.init(None); "
             "import sys; sys.exit(0 if all(Gst.ElementFactory.find(e) for e in "
             "['rtpbin', 'rtprtxsend', 'rtprtxreceive', 'rtpstorage', 'rtpjitterbuffer', "
             "'rtpulpfecdec', 'appsrc', 'udpsrc', 'udpsink']) else 1)\" >/dev/null 2>&1") == 0;
}

// A parsed RTP packet with its own copy of the bytes.
struct Parsed {
  JexRtpPacket header;
  JexDataBuffer whole, payload;
  bool ok;
  explicit Parsed(const Bytes& bytes) {
    JexRtpPacketConstruct(&header, A());
    JexDataBufferConstructDefault(&whole);
    JexDataBufferConstructDefault(&payload);
    whole.block = JexDataBufferBlockAllocate(bytes.empty() ? 1 : bytes.size(), A());
    whole.data = JexDataBufferBlockGetBytes(whole.block);
    if (!bytes.empty()) memcpy(whole.data, bytes.data(), bytes.size());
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

// Header and payload bytes as one datagram.
Bytes RtpBytes(const JexRtpPacket* header, const uint8_t* payload, size_t length) {
  Bytes out(JexRtpPacketGetHeaderLength(header) + length);
  uint8_t* end = JexRtpPacketWriteHeader(header, out.data());
  if (length != 0) memcpy(end, payload, length);
  return out;
}

struct Header {
  JexRtpPacket h;
  Header(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker) {
    JexRtpPacketConstruct(&h, A());
    h.payloadType = pt;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.ssrc = ssrc;
    h.marker = marker;
  }
  ~Header() { JexRtpPacketDestruct(&h); }
};

// A data buffer holding a copy of the bytes.
struct Buffer {
  JexDataBuffer b;
  explicit Buffer(const Bytes& bytes) {
    JexDataBufferConstructDefault(&b);
    JexDataBufferReserve(&b, bytes.size(), A());
    memcpy(b.data, bytes.data(), bytes.size());
    b.length = bytes.size();
  }
  ~Buffer() { JexDataBufferDestruct(&b); }
};

// The sequence numbers a compound's generic NACKs about the source ask for.
std::vector<uint16_t> NackedSequenceNumbers(const Bytes& datagram, uint32_t mediaSsrc) {
  std::vector<uint16_t> lost;
  Compound c;
  if (!c.Parse(datagram)) return lost;
  for (size_t i = 0; i < c.Size(); ++i) {
    const JexRtcpPacket& p = c[i];
    if (p.packetType != 205 || p.feedback.fmt != 1 || p.feedback.mediaSsrc != mediaSsrc) continue;
    JexRtcpRtpfbNackForEachLost(
        &p,
        [](const JexRtcpPacket*, uint16_t s, void* user) {
          ((std::vector<uint16_t>*)user)->push_back(s);
        },
        &lost);
  }
  return lost;
}

void ClearList(JexVector<JexSharedPtr>* v) {
  for (JexSharedPtr* p = v->begin; p != v->end; ++p) JexSharedPtrDestruct(p);
  if (v->begin != nullptr)
    JexAllocatorDeallocateArray(v->allocator, v->begin, JexVectorGetCapacity(v),
                                sizeof(JexSharedPtr));
  v->begin = v->end = v->capacityEnd = nullptr;
}

std::string List(const std::set<uint16_t>& s) {
  std::ostringstream out;
  for (uint16_t v : s) out << v << ' ';
  return out.str();
}

// Our send side of retransmission: every packet sent goes into the cache
// (payload under "#PKT"); a NACKed packet still cached goes out again as an
// RTX packet of its own source and sequence numbers.
struct RtxSender {
  JexRtpPacketCache cache;
  uint32_t rtxSsrc;
  uint16_t rtxSeq = 30000;
  std::set<uint16_t> retransmitted, notCached;
  RtxSender(uint32_t ssrc, JexSizeT size) : rtxSsrc(ssrc) {
    JexRtpPacketCacheConstruct(&cache, size, A());
  }
  ~RtxSender() { JexRtpPacketCacheDestruct(&cache); }

  bool Remember(const JexRtpPacket* header, const Bytes& payload, bool start) {
    JexMediaPayload media;
    JexMediaPayloadConstruct(&media, A());
    Buffer data(payload);
    JexMediaPayloadDescription d;
    JexMediaPayloadDescriptionConstruct(&d, kPktKey, &data.b);
    bool ok = JexMediaPayloadInsert(&media, kPktKey, &d) &&
              JexRtpPacketCacheAddEntry(&cache, header, &media, 1, start);
    JexMediaPayloadDescriptionDestruct(&d);
    JexMediaPayloadDestruct(&media);
    return ok;
  }

  // The RTX datagram for a NACKed packet; empty when it is not cached.
  Bytes Retransmission(uint16_t seq) {
    JexRtpPacketCacheEntry* e = JexRtpPacketCacheGetEntry(&cache, seq);
    JexMediaPayloadDescription* d = e == nullptr ||
                                            e->state != JEX_RTP_PACKET_CACHE_HEADER_AND_PAYLOAD
                                        ? nullptr
                                        : JexMediaPayloadFind(&e->payload, kPktKey);
    if (d == nullptr) {
      notCached.insert(seq);
      return {};
    }
    JexRtxPayload rtx;
    rtx.originalSequenceNumber = seq;
    rtx.payload = d->data;  // borrowed for the write only
    JexDataBuffer out;
    JexDataBufferConstructDefault(&out);
    Bytes datagram;
    if (JexRtxPayloadWrite(&rtx, &out, A())) {
      Header h(kRtxPt, rtxSeq++, e->header.timestamp, rtxSsrc, e->header.marker);
      datagram = RtpBytes(&h.h, out.data, out.length);
      retransmitted.insert(seq);
    }
    JexDataBufferDestruct(&out);
    return datagram;
  }
};

TEST(GstreamerRtxTest, OurRtxSenderRestoresHeldBackPacketsInGstreamerReceiver) {
  ASSERT_TRUE(HaveGstreamerPython())
      << "python3-gst-1.0 and GStreamer's RTP plug-ins are needed (scripts/packages.txt)";
  const uint32_t ssrc = 0x4321;
  const uint16_t first = 1000, count = 100;
  const std::set<uint16_t> held = {1020, 1040, 1041, 1060, 1077};
  Udp media, rtcp, out;
  GstPeer peer({"rtxreceive", std::to_string(out.port), std::to_string(rtcp.port)});
  ASSERT_TRUE(peer.ok) << peer.Output();
  RtxSender sender(0x9999, 256);
  std::set<uint16_t> nacked;
  std::map<uint16_t, Bytes> delivered;
  uint16_t n = 0;
  auto start = Clock::now(), next = start;
  while (delivered.size() < count && Clock::now() - start < kGiveUp) {
    if (n < count && Clock::now() >= next) {
      uint16_t seq = (uint16_t)(first + n);
      Header h(kMediaPt, seq, 900u * n, ssrc, true);
      Bytes payload = PayloadOf(seq);
      ASSERT_TRUE(sender.Remember(&h.h, payload, n == 0));
      if (held.count(seq) == 0)
        media.SendTo(peer.rtpPort, RtpBytes(&h.h, payload.data(), payload.size()));
      ++n;
      next += std::chrono::milliseconds(10);
    }
    WaitForAny({&rtcp, &out}, 5);
    Bytes b;
    while (rtcp.Take(&b)) {
      for (uint16_t s : NackedSequenceNumbers(b, ssrc)) {
        nacked.insert(s);
        // The jitter buffer also asks for packets it expects but that were
        // not sent yet: those are not in the cache and get no answer; every
        // packet already sent is answered.
        bool alreadySent = (int16_t)(uint16_t)(s - first) >= 0 &&
                           (int16_t)(uint16_t)(s - first) < n;
        Bytes rtx = sender.Retransmission(s);
        EXPECT_EQ(rtx.empty(), !alreadySent) << s;
        if (!rtx.empty()) media.SendTo(peer.rtpPort, rtx);
      }
    }
    while (out.Take(&b)) {
      Parsed p(b);
      if (!p.ok) continue;  // nothing of ours
      if (p.header.payloadType == kMediaPt && p.header.ssrc == ssrc)
        delivered[p.header.sequenceNumber] = p.Payload();
    }
  }
  // The held-back packets were asked for and answered from the cache; the
  // receiver delivered every packet in order of numbers, with its bytes.
  for (uint16_t s : held) {
    EXPECT_EQ(nacked.count(s), 1u) << s << "; NACKed: " << List(nacked);
    EXPECT_EQ(sender.retransmitted.count(s), 1u) << s;
  }
  for (uint16_t s = first; s < first + count; ++s) {
    ASSERT_EQ(delivered.count(s), 1u) << s << " missing; NACKed: " << List(nacked) << "\n"
                                      << peer.Output();
    EXPECT_EQ(delivered[s], PayloadOf(s)) << s;
  }
}

TEST(GstreamerRtxTest, GstreamerRtxSenderAnswersOurNacks) {
  ASSERT_TRUE(HaveGstreamerPython())
      << "python3-gst-1.0 and GStreamer's RTP plug-ins are needed (scripts/packages.txt)";
  const uint32_t ourSsrc = 0x5151, mediaSsrc = 0x1234;  // the peer's media source
  const uint16_t first = 1000, count = 100;
  const std::set<uint16_t> dropped = {1020, 1040, 1041, 1060, 1077};
  Udp rtp, rtcp, control;
  GstPeer peer({"rtxsend", std::to_string(rtp.port), std::to_string(rtcp.port)});
  ASSERT_TRUE(peer.ok) << peer.Output();
  JexNackTracker tracker;
  ASSERT_NE(JexNackTrackerConstruct(&tracker, 512, A()), nullptr);
  std::map<uint16_t, Bytes> received, restored;
  std::map<uint16_t, uint32_t> restoredTimestamp;
  std::map<uint16_t, uint32_t> rtxSsrcs;
  int nacksSent = 0;
  uint16_t highest = 0;
  bool haveHighest = false;
  auto start = Clock::now(), lastNack = start;
  auto have = [&](uint16_t s) { return received.count(s) + restored.count(s) != 0; };
  auto complete = [&] {
    for (uint16_t s = first; s < first + count; ++s)
      if (!have(s)) return false;
    return true;
  };
  while (!complete() && Clock::now() - start < kGiveUp) {
    WaitForAny({&rtp, &rtcp}, 20);
    Bytes b;
    while (rtcp.Take(&b)) {
    }
    while (rtp.Take(&b)) {
      Parsed p(b);
      if (!p.ok) continue;
      if (p.header.payloadType == kMediaPt) {
        if (p.header.ssrc != mediaSsrc) continue;  // not the peer's stream
        uint16_t s = p.header.sequenceNumber;
        if (dropped.count(s) != 0) continue;  // lost on the way
        received[s] = p.Payload();
        ASSERT_TRUE(JexNackTrackerPacketReceived(&tracker, s));
        // A gap in the numbers: the packets in it are asked for.
        if (haveHighest && (int16_t)(uint16_t)(s - highest) > 1) {
          for (uint16_t g = (uint16_t)(highest + 1); g != s; ++g)
            ASSERT_TRUE(JexNackTrackerSendNack(&tracker, g));
        }
        if (!haveHighest || (int16_t)(uint16_t)(s - highest) > 0) highest = s;
        haveHighest = true;
      } else if (p.header.payloadType == kRtxPt) {
        // Our RTX receiver: the original number in front of the payload,
        // the header otherwise the retransmission's, in the media source.
        JexRtxPayload rtx;
        if (p.header.ssrc == mediaSsrc || JexRtxPayloadParse(&rtx, &p.payload) == nullptr) continue;
        uint16_t s = rtx.originalSequenceNumber;
        rtxSsrcs[s] = p.header.ssrc;
        restored[s] = Bytes(rtx.payload.data, rtx.payload.data + rtx.payload.length);
        restoredTimestamp[s] = p.header.timestamp;
        JexDataBufferDestruct(&rtx.payload);
        ASSERT_TRUE(JexNackTrackerPacketReceived(&tracker, s));
      }
    }
    // NACK what is missing, again every 100 ms until it arrives.
    if (tracker.neededCount != 0 && Clock::now() - lastNack >= std::chrono::milliseconds(100)) {
      Compound c;
      JexRtcpPacket rr, sdes;
      JexRtcpRrConstruct(&rr, A());
      rr.rr.ssrc = ourSsrc;
      JexRtcpSdesConstruct(&sdes, A());
      ASSERT_TRUE(JexRtcpSdesAddItem(&sdes, ourSsrc, 1, "rtx@test", 8));
      ASSERT_TRUE(JexRtcpPacketVectorPushBack(&c.v, &rr));
      ASSERT_TRUE(JexRtcpPacketVectorPushBack(&c.v, &sdes));
      JexRtcpPacketDestruct(&rr);
      JexRtcpPacketDestruct(&sdes);
      ASSERT_TRUE(JexNackTrackerAppendNackPackets(&tracker, ourSsrc, mediaSsrc, &c.v));
      if (c.Size() > 2) {
        Bytes datagram = c.Write();
        ASSERT_FALSE(datagram.empty());
        control.SendTo(peer.rtcpPort, datagram);
        ++nacksSent;
      }
      lastNack = Clock::now();
    }
  }
  JexNackTrackerDestruct(&tracker);
  ASSERT_TRUE(complete()) << "NACKs sent: " << nacksSent << ", received " << received.size()
                          << ", restored " << restored.size() << "\n"
                          << peer.Output();
  for (uint16_t s : dropped) {
    ASSERT_EQ(restored.count(s), 1u) << s;
    EXPECT_EQ(rtxSsrcs[s], rtxSsrcs[*dropped.begin()]) << s;  // one retransmission stream
    EXPECT_EQ(restored[s], PayloadOf(s)) << s;
    EXPECT_EQ(restoredTimestamp[s], 900u * (uint32_t)(s - first)) << s;
  }
  for (const auto& r : received) EXPECT_EQ(r.second, PayloadOf(r.first)) << r.first;
  // Only what was missing was asked for again.
  for (const auto& r : restored) EXPECT_EQ(dropped.count(r.first), 1u) << r.first;
}

TEST(GstreamerUlpFecTest, OurFecPacketsRebuildHeldBackPacketsInGstreamerDecoder) {
  ASSERT_TRUE(HaveGstreamerPython())
      << "python3-gst-1.0 and GStreamer's RTP plug-ins are needed (scripts/packages.txt)";
  const uint32_t ssrc = 0x4321;
  Udp media, out;
  GstPeer peer({"fecdecode", std::to_string(out.port), std::to_string(ssrc)});
  ASSERT_TRUE(peer.ok) << peer.Output();
  // Frames of 4, 20 (more than the short mask's 16) and 3 packets, each
  // closed by its FEC packet, which takes the next number of the stream.
  // The second packet of every frame but the first is held back.
  struct Sent {
    Bytes payload;
    uint32_t timestamp;
    bool marker;
  };
  std::map<uint16_t, Sent> sent;
  std::set<uint16_t> held;
  std::vector<Bytes> datagrams;
  {
    JexUlpFecGenerator generator;
    JexUlpFecGeneratorConstruct(&generator, A());
    const int sizes[] = {4, 20, 3};
    uint16_t seq = 2000;
    for (int frame = 0; frame < 12; ++frame) {
      int size = sizes[frame % 3];
      // The media clock runs at about the sending pace (a datagram every 10 ms).
      uint32_t ts = 900u * (uint16_t)(seq - 2000);
      JexVector<JexSharedPtr> finished = {A(), nullptr, nullptr, nullptr};
      for (int k = 0; k < size; ++k) {
        bool last = k == size - 1;
        Header h(kMediaPt, seq, ts, ssrc, last);
        Bytes payload = PayloadOf(seq);
        payload.resize(100 + (size_t)(seq % 7) * 30);  // lengths differ within a frame
        Buffer data(payload);
        ASSERT_TRUE(
            JexUlpFecGeneratorAddPacket(&generator, &h.h, &data.b, last, nullptr, &finished));
        sent[seq] = {payload, ts, last};
        if (frame != 0 && k == 1)
          held.insert(seq);
        else
          datagrams.push_back(RtpBytes(&h.h, payload.data(), payload.size()));
        ++seq;
      }
      ASSERT_EQ(JexVectorGetSize(&finished), 1u);
      auto* fec = (JexUlpFecPacket*)JexSharedPtrGet(&finished.begin[0]);
      JexDataBuffer body;
      JexDataBufferConstructDefault(&body);
      ASSERT_TRUE(JexUlpFecPacketWrite(fec, &body, A()));
      Header h(kFecPt, seq++, ts, ssrc, false);
      datagrams.push_back(RtpBytes(&h.h, body.data, body.length));
      JexDataBufferDestruct(&body);
      ClearList(&finished);
    }
    JexUlpFecGeneratorDestruct(&generator);
  }
  // The decoder renumbers the media packets it passes on (it closes the
  // gaps of the FEC packets it takes out), so packets are told apart by
  // their bytes, which differ for every packet here.
  std::map<Bytes, std::pair<uint32_t, bool>> delivered;  // payload -> timestamp, marker
  size_t n = 0;
  auto start = Clock::now(), next = start;
  while (delivered.size() < sent.size() && Clock::now() - start < kGiveUp) {
    if (n < datagrams.size() && Clock::now() >= next) {
      media.SendTo(peer.rtpPort, datagrams[n++]);
      next += std::chrono::milliseconds(10);
    }
    WaitForAny({&out}, 5);
    Bytes b;
    while (out.Take(&b)) {
      Parsed p(b);
      if (!p.ok || p.header.payloadType != kMediaPt || p.header.ssrc != ssrc) continue;
      delivered[p.Payload()] = {p.header.timestamp, p.header.marker};
    }
  }
  ASSERT_EQ(held.size(), 11u);
  for (const auto& s : sent) {
    auto d = delivered.find(s.second.payload);
    ASSERT_TRUE(d != delivered.end())
        << s.first << (held.count(s.first) ? " (held back)" : "") << " missing; delivered "
        << delivered.size() << " of " << sent.size() << "\n"
        << peer.Output();
    EXPECT_EQ(d->second.first, s.second.timestamp) << s.first;
    EXPECT_EQ(d->second.second, s.second.marker) << s.first;
  }
  EXPECT_EQ(delivered.size(), sent.size());
  // The decoder's own count: every held-back packet rebuilt from our FEC.
  peer.process.CloseInput();
  std::string line = peer.process.WaitForLine("RECOVERED ", 20000);
  unsigned recovered = 0, unrecovered = 0;
  ASSERT_EQ(sscanf(line.c_str(), "RECOVERED %u UNRECOVERED %u", &recovered, &unrecovered), 2)
      << peer.Output();
  EXPECT_EQ(recovered, held.size());
  EXPECT_EQ(unrecovered, 0u);
}

}  // namespace
