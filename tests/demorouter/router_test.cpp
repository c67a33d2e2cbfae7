// The demo's media router against outside peers: python3-aiortc clients
// doing ICE (controlling) and DTLS-SRTP (client) against the router's legs
// on loopback. One peer sends Opus and VP8 and another receives, decodes
// and reports frames and tone; a table of bad input is fed to a connected
// leg; a leg is removed while media flows. Peers report on descriptor 3
// (tests/demorouter/routerpeer.py) and die with the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "demo/router/zelkademorouter.h"
#include "demo/router/zelkademorouterinternal.h"
#include "transport/pythonpeer.h"

namespace {

const char kPeerScript[] = JEX_TEST_SOURCE_DIR "/tests/demorouter/routerpeer.py";
const char kDumpScript[] = JEX_TEST_SOURCE_DIR "/tests/demorouter/routerdump.py";

// Asked once per process: the modules do not come or go between cases, and
// each question starts an interpreter that imports all three (about 0.4 s of
// CPU).
bool HaveAiortc() {
  static const bool have =
      system("/usr/bin/python3 -c 'import aiortc, av, numpy' >/dev/null 2>&1") == 0;
  return have;
}

struct Offer {
  std::map<std::string, ZelkaDemoRouterTransport> transports;
  std::map<std::string, ZelkaDemoRouterMedia> media;  // the peer's own numbers
};

// Parses the peer's "transport", "cand" and "end" lines.
bool ReadOffer(JexTestPythonPeer& peer, Offer* offer) {
  std::string line;
  while (peer.ReadLine(&line, 30000)) {
    std::istringstream in(line);
    std::string what, kind;
    in >> what;
    if (what == "end") return !offer->transports.empty();
    in >> kind;
    if (what == "codec" || what == "ext") {
      ZelkaDemoRouterMedia& m = offer->media[kind];
      m.extensionsListed = true;
      if (what == "codec" && m.payloadTypeCount < ZELKA_DEMO_ROUTER_MAX_PAYLOAD_TYPES) {
        ZelkaDemoRouterPayloadType& p = m.payloadTypes[m.payloadTypeCount++];
        unsigned pt = 0, apt = 0;
        std::string name;
        in >> pt >> name >> p.clockRate >> p.channels >> apt;
        p.payloadType = (uint8_t)pt;
        p.associated = (uint8_t)apt;
        snprintf(p.name, sizeof p.name, "%s", name.c_str());
      } else if (what == "ext" && m.extensionCount < ZELKA_DEMO_ROUTER_MAX_EXTENSIONS) {
        ZelkaDemoRouterExtension& e = m.extensions[m.extensionCount++];
        unsigned id = 0;
        std::string uri;
        in >> id >> uri;
        e.id = (uint8_t)id;
        snprintf(e.uri, sizeof e.uri, "%s", uri.c_str());
      }
      continue;
    }
    ZelkaDemoRouterTransport& t = offer->transports[kind];
    if (what == "transport") {
      std::string ufrag, pwd, hash, print, setup;
      in >> ufrag >> pwd >> hash >> print >> setup;
      snprintf(t.ufrag, sizeof t.ufrag, "%s", ufrag.c_str());
      snprintf(t.pwd, sizeof t.pwd, "%s", pwd.c_str());
      snprintf(t.fingerprintHash, sizeof t.fingerprintHash, "%s", hash.c_str());
      snprintf(t.fingerprint, sizeof t.fingerprint, "%s", print.c_str());
      snprintf(t.setup, sizeof t.setup, "%s", setup.c_str());
      t.rtcpMux = true;
    } else if (what == "cand" && t.candidateCount < ZELKA_DEMO_ROUTER_MAX_CANDIDATES) {
      ZelkaDemoRouterCandidate& c = t.candidates[t.candidateCount++];
      std::string foundation, address, type;
      unsigned component = 0, port = 0;
      uint32_t priority = 0;
      in >> foundation >> component >> priority >> address >> port >> type;
      snprintf(c.foundation, sizeof c.foundation, "%s", foundation.c_str());
      c.component = component;
      snprintf(c.protocol, sizeof c.protocol, "udp");
      c.priority = priority;
      snprintf(c.address, sizeof c.address, "%s", address.c_str());
      c.port = (uint16_t)port;
      snprintf(c.type, sizeof c.type, "%s", type.c_str());
    }
  }
  return false;
}

struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;  // "leg/transport event"
  static void On(void* context, const char* leg, const char* transport, ZelkaDemoRouterEvent e) {
    Events* self = static_cast<Events*>(context);
    std::lock_guard<std::mutex> hold(self->mutex);
    self->seen.push_back(std::string(leg) + "/" + transport + " " + std::to_string((int)e));
    self->changed.notify_all();
  }
  bool WaitFor(const std::string& what, int seconds = 30) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
      for (const std::string& s : seen)
        if (s == what) return true;
      return false;
    });
  }
  bool Has(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex);
    for (const std::string& s : seen)
      if (s == what) return true;
    return false;
  }
};

std::string Connected(const char* leg, const char* kind) {
  return std::string(leg) + "/" + kind + " " + std::to_string(ZELKA_DEMO_ROUTER_CONNECTED);
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveAiortc()) GTEST_SKIP() << "python3-aiortc is not installed";
    ZelkaDemoRouterConfig config = {};
    config.bindAddress = "127.0.0.1";
    config.dumpDirectory = folder_.Path().c_str();
    config.onEvent = &Events::On;
    config.context = &events_;
    router_ = ZelkaDemoRouterCreate(&config);
    ASSERT_NE(router_, nullptr);
  }
  void TearDown() override { ZelkaDemoRouterDestroy(router_); }

  // Starts an aiortc peer and connects it to a new leg; with `mapped`, the
  // leg's transports get the peer's payload types and extensions (its own
  // numbers, or those of `renumber`: "opus=111,vp8=100,rtx=101"); with
  // `trickle`, each description goes without its candidates, which follow
  // as trickled ones (after one of another fragment, refused).
  std::unique_ptr<JexTestPythonPeer> Join(const char* leg, const char* role, int seconds,
                                          std::map<std::string, ZelkaDemoRouterTransport>* mine =
                                              nullptr,
                                          bool mapped = false, const char* renumber = "",
                                          bool trickle = false) {
    auto peer = std::make_unique<JexTestPythonPeer>(
        "import sys, runpy\n"
        "sys.argv = sys.argv[1:]\n"
        "runpy.run_path(sys.argv[0], init_globals={'results': results}, run_name='__main__')\n",
        std::vector<std::string>{kPeerScript, role, std::to_string(seconds), renumber});
    Offer offer;
    EXPECT_TRUE(ReadOffer(*peer, &offer)) << "no offer from the " << role << " peer";
    std::string answer;
    for (auto& [kind, remote] : offer.transports) {
      ZelkaDemoRouterTransport local;
      EXPECT_TRUE(ZelkaDemoRouterAddTransport(router_, leg, kind.c_str(), &local)) << kind;
      if (mapped) {
        EXPECT_TRUE(ZelkaDemoRouterSetMedia(router_, leg, kind.c_str(), &offer.media[kind]))
            << kind;
      }
      if (!trickle) {
        EXPECT_TRUE(ZelkaDemoRouterSetRemote(router_, leg, kind.c_str(), &remote)) << kind;
      } else {
        ZelkaDemoRouterTransport bare = remote;
        bare.candidateCount = 0;
        EXPECT_TRUE(ZelkaDemoRouterSetRemote(router_, leg, kind.c_str(), &bare)) << kind;
        char ufrag[sizeof remote.ufrag] = "";
        EXPECT_TRUE(ZelkaDemoRouterGetRemoteUfrag(router_, leg, kind.c_str(), ufrag, sizeof ufrag));
        EXPECT_STREQ(ufrag, remote.ufrag);
        ZelkaDemoRouterTransport other = remote;
        other.ufrag[0] = other.ufrag[0] == 'x' ? 'y' : 'x';
        EXPECT_FALSE(ZelkaDemoRouterAddRemoteCandidates(router_, leg, kind.c_str(), &other));
        EXPECT_TRUE(ZelkaDemoRouterAddRemoteCandidates(router_, leg, kind.c_str(), &remote));
      }
      if (mine != nullptr) (*mine)[kind] = local;
      answer += "transport " + kind + " " + local.ufrag + " " + local.pwd + " " +
                local.fingerprintHash + " " + local.fingerprint + " " + local.setup + "\n";
      for (uint32_t i = 0; i < local.candidateCount; ++i) {
        const ZelkaDemoRouterCandidate& c = local.candidates[i];
        answer += "cand " + kind + " " + c.foundation + " " + std::to_string(c.component) + " " +
                  std::to_string(c.priority) + " " + c.address + " " + std::to_string(c.port) +
                  " " + c.type + "\n";
      }
    }
    EXPECT_TRUE(peer->WriteLine(answer + "end"));
    return peer;
  }

  // Reads the peer's report lines up to "done", by their first word.
  static std::map<std::string, std::string> Report(JexTestPythonPeer& peer) {
    std::map<std::string, std::string> out;
    std::string line;
    while (peer.ReadLine(&line, 60000)) {
      std::string word = line.substr(0, line.find(' '));
      if (word == "done") break;
      if (word == "connected") word = line;
      out[word] = line;
    }
    return out;
  }

  // Checks a receiving peer's report: frames of the sent colour, the tone.
  static void ExpectMedia(const std::map<std::string, std::string>& report, int minimumFrames) {
    ASSERT_TRUE(report.count("video")) << "no video line";
    ASSERT_TRUE(report.count("audio")) << "no audio line";
    std::istringstream video(report.at("video"));
    std::string word;
    int frames = 0, width = 0, height = 0, y = 0, u = 0, v = 0;
    video >> word >> frames >> width >> height >> y >> u >> v;
    EXPECT_GE(frames, minimumFrames) << report.at("video");
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_NEAR(y, 180, 12) << report.at("video");
    EXPECT_NEAR(u, 60, 12) << report.at("video");
    EXPECT_NEAR(v, 200, 12) << report.at("video");
    std::istringstream audio(report.at("audio"));
    double at440 = 0, at880 = 0;
    audio >> word >> frames >> at440 >> at880;
    EXPECT_GE(frames, minimumFrames) << report.at("audio");
    EXPECT_GT(at440, at880 + 20) << report.at("audio");
  }

  JexTestTempFolder folder_{"router"};
  Events events_;
  ZelkaDemoRouter* router_ = nullptr;
};

TEST_F(RouterTest, OpusAndVp8FromOnePeerAreDecodedByTheOther) {
  auto sender = Join("A", "send", 8);
  auto receiver = Join("B", "receive", 8);
  for (const char* leg : {"A", "B"}) {
    for (const char* kind : {"audio", "video"}) {
      EXPECT_TRUE(events_.WaitFor(Connected(leg, kind))) << leg << "/" << kind;
    }
  }
  auto report = Report(*receiver);
  ExpectMedia(report, 30);
  Report(*sender);

  ZelkaDemoRouterLegStats a = {}, b = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLegStats(router_, "A", &a));
  ASSERT_TRUE(ZelkaDemoRouterGetLegStats(router_, "B", &b));
  EXPECT_GT(a.rtpIn, 100u);
  EXPECT_GT(b.rtpOut, 0u);
  EXPECT_LE(b.rtpOut, a.rtpIn);  // B joined later: what it got, A sent
  EXPECT_EQ(a.ssrcCount, 2u);  // one audio, one video (no retransmission yet)
  EXPECT_EQ(b.ssrcCount, 0u);
  EXPECT_EQ(a.unprotectFailures, 0u);

  // One dump per SSRC the sender sent, of whole RTP packets, which decoders
  // sharing no code with the router decode: vpxdec, and Opus through
  // ffmpeg's libraries and through opus-tools.
  std::string audio, video;
  for (const std::string& n : folder_.Names()) {
    if (n.rfind("audio-", 0) == 0) audio = folder_ / n;
    if (n.rfind("video-", 0) == 0) video = folder_ / n;
  }
  ASSERT_FALSE(audio.empty());
  ASSERT_FALSE(video.empty());
  JexTestTempFolder work("routerdump");
  auto decode = [&](const char* kind, const std::string& dump) {
    JexTestPeerRun run = JexTestRunPeer(std::string("/usr/bin/python3 ") + kDumpScript + " " +
                                        kind + " " + dump + " " + work.Path());
    EXPECT_EQ(run.status, 0) << run.log;
    return run.results;
  };
  std::istringstream vp8(decode("vp8", video));
  std::string word;
  int frames = 0, luma = 0;
  vp8 >> word >> frames >> luma;
  EXPECT_EQ(word, "vp8") << vp8.str();
  EXPECT_GE(frames, 30) << vp8.str();
  EXPECT_NEAR(luma, 180, 12) << vp8.str();
  std::istringstream opus(decode("opus", audio));
  double at440 = 0, at880 = 0;
  opus >> word >> frames >> at440 >> at880;
  EXPECT_EQ(word, "opus") << opus.str();
  EXPECT_GE(frames, 100) << opus.str();
  EXPECT_GT(at440, at880 + 20) << opus.str();
  // opus-tools' opusdec, from the same payloads in an Ogg Opus file, hears
  // the same frames and tone.
  std::istringstream ogg(decode("opusdec", audio));
  int oggFrames = 0;
  double ogg440 = 0, ogg880 = 0;
  ogg >> word >> oggFrames >> ogg440 >> ogg880;
  EXPECT_EQ(word, "opus") << ogg.str();
  EXPECT_EQ(oggFrames, frames) << ogg.str();
  EXPECT_NEAR(ogg440, at440, 3) << ogg.str();
}

// A sender that numbers its codecs as the library does (opus 111, VP8 100
// with rtx 101) and an outside receiver with its own (opus 96, VP8 97 with
// rtx 98): the router gives the receiver its numbers, and it decodes both
// (it drops a payload type it did not offer, so without the map it heard
// and saw nothing).
// Peers whose descriptions come without candidates (a standard client
// that trickles them) connect, their candidates taken as trickled ones.
TEST_F(RouterTest, PeersThatTrickleTheirCandidatesConnectAndDecode) {
  auto sender = Join("A", "send", 8, nullptr, false, "", true);
  auto receiver = Join("B", "receive", 8, nullptr, false, "", true);
  for (const char* leg : {"A", "B"})
    for (const char* kind : {"audio", "video"})
      EXPECT_TRUE(events_.WaitFor(Connected(leg, kind))) << leg << "/" << kind;
  ExpectMedia(Report(*receiver), 30);
}

TEST_F(RouterTest, AReceiverWithItsOwnPayloadNumbersDecodesTheSender) {
  auto sender = Join("A", "send", 8, nullptr, true, "opus=111,vp8=100,rtx=101");
  auto receiver = Join("B", "receive", 8, nullptr, true);
  for (const char* leg : {"A", "B"}) {
    for (const char* kind : {"audio", "video"}) {
      EXPECT_TRUE(events_.WaitFor(Connected(leg, kind))) << leg << "/" << kind;
    }
  }
  auto report = Report(*receiver);
  ExpectMedia(report, 30);
  auto sent = Report(*sender);
  EXPECT_EQ(sent["sent-audio"].substr(sent["sent-audio"].rfind(' ') + 1), "111")
      << "the sender used its own numbers";
  ZelkaDemoRouterCounters counters = {};
  ZelkaDemoRouterGetCounters(router_, &counters);
  EXPECT_EQ(counters.payloadUnmapped, 0u);
}

// What passes the router, as a dissector sharing no code with it sees it:
// dumpcap captures loopback while one peer sends through the router to
// another, and tshark reads the legs' ports: STUN, DTLS and RTP are found,
// no packet is malformed or carries an expert warning, and every RTP packet
// has a payload type and SSRC the sender sent.
TEST_F(RouterTest, TsharkDissectsWhatPassesTheRouterCleanly) {
  if (access("/usr/bin/dumpcap", X_OK) != 0 || access("/usr/bin/tshark", X_OK) != 0)
    GTEST_SKIP() << "tshark is not installed";
  const std::string pcap = folder_ / "capture.pcapng";
  pid_t capture = JexTestForkPeer();
  if (capture == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execl("/usr/bin/dumpcap", "dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", pcap.c_str(),
          (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(capture, 0);
  // The capture runs once its file has a header; a dumpcap that cannot
  // capture here (no privilege, no loopback device) has ended by then.
  bool running = false;
  for (int i = 0; i < 100 && !running && JexTestPeerRunning(&capture); ++i) {
    struct stat st;
    running = stat(pcap.c_str(), &st) == 0 && st.st_size > 0;
    if (!running) usleep(100000);
  }
  if (!running) {
    JexTestStopPeer(capture, 0, SIGKILL);
    GTEST_SKIP() << "dumpcap cannot capture on loopback here";
  }
  usleep(500000);  // the filter is attached just after the header is written

  std::map<std::string, ZelkaDemoRouterTransport> a, b;
  auto sender = Join("A", "send", 6, &a);
  auto receiver = Join("B", "receive", 6, &b);
  for (const char* leg : {"A", "B"})
    for (const char* kind : {"audio", "video"})
      EXPECT_TRUE(events_.WaitFor(Connected(leg, kind))) << leg << "/" << kind;
  Report(*receiver);
  auto sent = Report(*sender);
  kill(capture, SIGINT);  // dumpcap writes what it holds and ends
  waitpid(capture, nullptr, 0);

  std::set<std::string> expected;  // "ssrc pt" pairs the sender sent
  for (const char* kind : {"sent-audio", "sent-video"}) {
    ASSERT_TRUE(sent.count(kind)) << kind;
    std::istringstream in(sent.at(kind));
    std::string word, ssrc, pt;
    in >> word >> ssrc >> pt;
    expected.insert(ssrc + " " + pt);
  }
  std::string ports;
  for (auto* legs : {&a, &b})
    for (auto& [kind, t] : *legs)
      for (uint32_t i = 0; i < t.candidateCount; ++i)
        ports += (ports.empty() ? "" : ", ") + std::to_string(t.candidates[i].port);
  // Only the protocols a leg carries are dissected: the legs' ports are the
  // system's choice, and one that another protocol registered (EtherNet/IP's
  // 44818, say) would otherwise be read as that protocol, malformed.
  const std::string tshark = "/usr/bin/tshark -n -r " + pcap +
                             " --disable-protocol ALL --enable-protocol"
                             " frame,eth,ethertype,ip,ipv6,udp,stun,dtls,rtp,rtcp,srtcp,data"
                             " --enable-heuristic rtp_udp --enable-heuristic rtcp_udp"
                             " -Y 'udp.port in {" + ports + "}' ";
  // Per packet: its protocols, whether it is malformed or warned about, and
  // the RTP payload type and SSRC (decimal) of an RTP packet.
  JexTestPeerRun run = JexTestRunPeer(
      tshark +
      "-T fields -E 'separator=|' -E 'aggregator=@' -e frame.protocols -e _ws.malformed -e _ws.expert.severity"
      " -e rtp.p_type -e rtp.ssrc -e _ws.expert.message > " + (folder_ / "packets.txt"));
  ASSERT_EQ(run.status, 0) << run.log;
  std::ifstream packets(folder_ / "packets.txt");
  int stun = 0, dtls = 0, rtp = 0, flagged = 0, strangers = 0;
  std::string line, first;
  while (std::getline(packets, line)) {
    if (first.size() < 2000) first += line + "\n";
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
    f.resize(6);
    const std::string& protocols = f[0];
    if (protocols.find(":stun") != std::string::npos) ++stun;
    if (protocols.find(":dtls") != std::string::npos) ++dtls;
    // Severity: 0x00600000 is a warning, 0x00800000 an error, each paired
    // with its message. SRTCP encrypts all but the first report's header:
    // tshark says so in a warning of its own, which is what encryption looks
    // like, not a fault; and a packet to a UDP port in traceroute's range
    // (ports are the system's choice) gets a "Possible traceroute" note.
    bool warned = false;
    std::vector<std::string> severities, messages;
    std::istringstream severityList(f[2]), messageList(f[5]);
    for (std::string x; std::getline(severityList, x, '@');) severities.push_back(x);
    for (std::string x; std::getline(messageList, x, '@');) messages.push_back(x);
    for (size_t i = 0; i < severities.size(); ++i) {
      const std::string message = i < messages.size() ? messages[i] : "";
      if (message == "Encrypted RTCP Payload - not dissected" ||
          message.rfind("Possible traceroute", 0) == 0)
        continue;
      warned = warned || (!severities[i].empty() &&
                          std::stoul(severities[i], nullptr, 0) >= 0x00600000);
    }
    if (!f[1].empty() || warned || protocols.find("malformed") != std::string::npos) {
      if (++flagged <= 5) ADD_FAILURE() << "flagged: " << line;
    }
    if (protocols.find(":rtp") != std::string::npos && !f[3].empty()) {
      ++rtp;
      const std::string pair = std::to_string(std::stoul(f[4], nullptr, 0)) + " " + f[3];
      if (!expected.count(pair) && ++strangers <= 5) ADD_FAILURE() << "not sent: " << pair;
    }
  }
  EXPECT_GT(stun, 4) << first;
  EXPECT_GT(dtls, 4);
  EXPECT_GT(rtp, 200) << first;
  EXPECT_EQ(flagged, 0);
  EXPECT_EQ(strangers, 0);
}

// Bad input at a connected leg: through its socket from a stranger, and at
// the packet entry point after ICE. Each case is dropped and counted or
// logged; the leg stays connected.
TEST_F(RouterTest, BadInputIsDroppedAndCounted) {
  std::map<std::string, ZelkaDemoRouterTransport> local;
  auto receiver = Join("B", "receive", 6, &local);
  ASSERT_TRUE(events_.WaitFor(Connected("B", "video")));
  ASSERT_TRUE(events_.WaitFor(Connected("B", "audio")));
  RouterTransport* video = ZelkaDemoRouterFindTransport(router_, "B", "video");
  ASSERT_NE(video, nullptr);

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(local["video"].candidates[0].port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

  typedef std::vector<uint8_t> Bytes;
  Bytes stun = {0x00, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                10, 11, 12,
                // USERNAME "bad:peer" and nothing else: no integrity
                0x00, 0x06, 0x00, 0x08, 'b', 'a', 'd', ':', 'p', 'e', 'e', 'r'};
  Bytes dtls = {0x16, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
  Bytes srtp = {0x80, 0x60, 0x00, 0x01, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78};
  srtp.resize(100, 0xAB);
  Bytes pli = {0x81, 206, 0x00, 0x02, 0, 0, 0, 1, 0xde, 0xad, 0xbe, 0xef};
  Bytes remb = {0x8f, 206, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 0,
                'R', 'E', 'M', 'B', 1, 0x0a, 0, 0, 0xca, 0xfe, 0xba, 0xbe};
  Bytes truncated = {0x81, 205, 0x00, 0x09, 0, 0, 0, 1};
  Bytes rtpShort = {0x80, 0x60, 0x00};
  struct Case {
    const char* name;
    bool throughSocket;  // else at the entry point
    bool rtcpClear;      // a clear RTCP compound at the forwarding entry
    Bytes bytes;
    uint64_t ZelkaDemoRouterCounters::*counter;
    uint64_t ZelkaDemoRouterLegStats::*legCounter;
  } cases[] = {
      {"garbage from a stranger", true, false, {0xff, 0x00, 0x01}, nullptr, nullptr},
      {"STUN with wrong credentials", true, false, stun, nullptr, nullptr},
      {"DTLS from an unexpected address", true, false, dtls, nullptr, nullptr},
      {"SRTP from an unexpected address", true, false, srtp, nullptr, nullptr},
      {"garbage after ICE", false, false, {0x00, 0x01, 0x02}, &ZelkaDemoRouterCounters::garbage,
       nullptr},
      {"empty datagram", false, false, {}, &ZelkaDemoRouterCounters::garbage, nullptr},
      {"SRTP that fails to authenticate", false, false, srtp, nullptr,
       &ZelkaDemoRouterLegStats::unprotectFailures},
      {"SRTP too short to unprotect", false, false, rtpShort, nullptr,
       &ZelkaDemoRouterLegStats::unprotectFailures},
      {"PLI naming an unknown SSRC", false, true, pli, &ZelkaDemoRouterCounters::feedbackUnknownSsrc,
       nullptr},
      {"REMB naming an unknown SSRC", false, true, remb,
       &ZelkaDemoRouterCounters::feedbackUnknownSsrc, nullptr},
      {"RTCP longer than its datagram", false, true, truncated, &ZelkaDemoRouterCounters::malformed,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelkaDemoRouterCounters before = {}, after = {};
    ZelkaDemoRouterLegStats legBefore = {}, legAfter = {};
    ZelkaDemoRouterGetCounters(router_, &before);
    ASSERT_TRUE(ZelkaDemoRouterGetLegStats(router_, "B", &legBefore));
    if (c.throughSocket) {
      for (int i = 0; i < 5; ++i)
        sendto(s, c.bytes.data(), c.bytes.size(), 0, (sockaddr*)&to, sizeof to);
      usleep(100000);
    } else if (c.rtcpClear) {
      ZelkaDemoRouterForwardRtcp(router_, video, c.bytes.data(), c.bytes.size());
    } else {
      ZelkaDemoRouterReceive(router_, video, 1, c.bytes.data(), c.bytes.size(), nullptr);
    }
    ZelkaDemoRouterGetCounters(router_, &after);
    ASSERT_TRUE(ZelkaDemoRouterGetLegStats(router_, "B", &legAfter));
    if (c.counter != nullptr) {
      EXPECT_EQ(after.*(c.counter), before.*(c.counter) + 1);
    }
    if (c.legCounter != nullptr) {
      EXPECT_EQ(legAfter.*(c.legCounter), legBefore.*(c.legCounter) + 1);
    }
    EXPECT_EQ(legAfter.rtpIn, legBefore.rtpIn);  // nothing reached forwarding as media
    EXPECT_EQ(after.feedbackRouted, before.feedbackRouted);
  }
  close(s);
  auto report = Report(*receiver);
  EXPECT_TRUE(report.count("connected video")) << "the peer lost its transport";
  EXPECT_FALSE(events_.Has("B/video " + std::to_string(ZELKA_DEMO_ROUTER_FAILED)));
}

TEST_F(RouterTest, ALegRemovedWhileMediaFlowsLeavesTheOthersFlowing) {
  auto sender = Join("A", "send", 9);
  auto gone = Join("B", "receive", 9);
  auto stays = Join("C", "receive", 9);
  for (const char* leg : {"A", "B", "C"}) {
    EXPECT_TRUE(events_.WaitFor(Connected(leg, "video"))) << leg;
  }
  ZelkaDemoRouterLegStats b = {};
  for (int i = 0; i < 300 && (b.rtpOut < 50); ++i) {
    usleep(50000);
    ASSERT_TRUE(ZelkaDemoRouterGetLegStats(router_, "B", &b));
  }
  EXPECT_GE(b.rtpOut, 50u) << "no media flowed to B";
  ZelkaDemoRouterRemoveLeg(router_, "B");
  EXPECT_FALSE(ZelkaDemoRouterGetLegStats(router_, "B", &b));
  EXPECT_TRUE(events_.WaitFor("B/video " + std::to_string(ZELKA_DEMO_ROUTER_CLOSED)));
  EXPECT_TRUE(events_.WaitFor("B/audio " + std::to_string(ZELKA_DEMO_ROUTER_CLOSED)));
  ZelkaDemoRouterRemoveLeg(router_, "B");  // unknown now: ignored
  ZelkaDemoRouterLegStats c1 = {}, c2 = {};
  ASSERT_TRUE(ZelkaDemoRouterGetLegStats(router_, "C", &c1));
  auto report = Report(*stays);
  ExpectMedia(report, 30);
  ASSERT_TRUE(ZelkaDemoRouterGetLegStats(router_, "C", &c2));
  EXPECT_GT(c2.rtpOut, c1.rtpOut);
  Report(*sender);
}

TEST(RouterApi, RefusesWhatItCannotUse) {
  JexTestLogCapture log({.filter = "warning@ZelkaDemoRouter",
                         .category = "ZelkaDemoRouter",
                         .description = "the demo's media router"});
  ZelkaDemoRouterConfig config = {};
  EXPECT_EQ(ZelkaDemoRouterCreate(&config), nullptr);  // no bind address
  config.bindAddress = "127.0.0.1";
  ZelkaDemoRouter* r = ZelkaDemoRouterCreate(&config);
  ASSERT_NE(r, nullptr);
  ZelkaDemoRouterTransport local, remote = {};
  ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, "L", "audio", &local));
  EXPECT_EQ(local.candidateCount, 1u);
  EXPECT_STREQ(local.setup, "passive");
  EXPECT_STREQ(local.fingerprintHash, "sha-256");
  EXPECT_EQ(strlen(local.fingerprint), 95u);
  EXPECT_TRUE(local.rtcpMux);
  EXPECT_FALSE(ZelkaDemoRouterAddTransport(r, "L", "audio", &local));  // taken
  EXPECT_FALSE(ZelkaDemoRouterAddTransport(r, "", "audio", &local));
  EXPECT_FALSE(ZelkaDemoRouterSetRemote(r, "L", "video", &remote));  // unknown
  EXPECT_FALSE(ZelkaDemoRouterSetRemote(r, "L", "audio", &remote));  // no mux
  remote.rtcpMux = true;
  EXPECT_FALSE(ZelkaDemoRouterSetRemote(r, "L", "audio", &remote));  // no credentials
  snprintf(remote.ufrag, sizeof remote.ufrag, "abcd");
  snprintf(remote.pwd, sizeof remote.pwd, "0123456789abcdefghijkl");
  EXPECT_FALSE(ZelkaDemoRouterSetRemote(r, "L", "audio", &remote));  // no candidates
  remote.candidateCount = 1;
  remote.candidates[0].component = 1;
  snprintf(remote.candidates[0].address, sizeof remote.candidates[0].address, "127.0.0.1");
  remote.candidates[0].port = 9;
  snprintf(remote.setup, sizeof remote.setup, "passive");
  EXPECT_FALSE(ZelkaDemoRouterSetRemote(r, "L", "audio", &remote));  // both passive
  ZelkaDemoRouterLegStats stats;
  EXPECT_TRUE(ZelkaDemoRouterGetLegStats(r, "L", &stats));
  EXPECT_FALSE(ZelkaDemoRouterGetLegStats(r, "M", &stats));
  ZelkaDemoRouterRemoveLeg(r, "M");
  ZelkaDemoRouterDestroy(r);
  EXPECT_GE(log.Messages().size(), 6u) << "every refusal is logged";

  // An address of no interface here: no socket, and no leg left behind.
  config.bindAddress = "192.0.2.1";
  r = ZelkaDemoRouterCreate(&config);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(ZelkaDemoRouterAddTransport(r, "L", "audio", &local));
  EXPECT_FALSE(ZelkaDemoRouterGetLegStats(r, "L", &stats));
  ZelkaDemoRouterDestroy(r);
}

TEST(RouterApi, TransportsTakePortsOfTheRange) {
  // A range high in the ephemeral ports; a port in use is passed over.
  ZelkaDemoRouterConfig config = {};
  config.bindAddress = "127.0.0.1";
  config.portLow = 41000 + (uint16_t)(getpid() % 1000) * 10;
  config.portHigh = config.portLow + 5;
  ZelkaDemoRouter* r = ZelkaDemoRouterCreate(&config);
  ASSERT_NE(r, nullptr);
  std::set<uint16_t> ports;
  for (const char* name : {"audio", "video", "data"}) {
    ZelkaDemoRouterTransport local;
    ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, "L", name, &local)) << name;
    uint16_t port = local.candidates[0].port;
    EXPECT_GE(port, config.portLow);
    EXPECT_LE(port, config.portHigh);
    ports.insert(port);
  }
  EXPECT_EQ(ports.size(), 3u);
  ZelkaDemoRouterDestroy(r);
}

}  // namespace

namespace {

// The content name and the leg id come from a participant: they may not
// steer a dump out of its folder. Dumps are per leg and SSRC and appended
// to: an SSRC that changes owner, or that its leg sends again after
// leaving, adds to the files instead of overwriting them.
TEST(RouterApi, DumpNamesStayInTheirFolderAndKeepEveryOwnersPackets) {
  JexTestTempFolder parent("routerdumps");
  std::string inner = parent / "dumps";
  ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
  ZelkaDemoRouterConfig config = {};
  config.bindAddress = "127.0.0.1";
  config.dumpDirectory = inner.c_str();
  ZelkaDemoRouter* r = ZelkaDemoRouterCreate(&config);
  ASSERT_NE(r, nullptr);
  uint8_t rtp[20] = {0x80, 96, 0, 1, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78};
  // (leg, packets sent): L, then M when L has left, then L again.
  const std::pair<const char*, int> turns[] = {{"../L-1", 2}, {"M", 1}, {"../L-1", 3}};
  for (const auto& [leg, packets] : turns) {
    ZelkaDemoRouterTransport local;
    ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, leg, "../x", &local));
    RouterTransport* t = ZelkaDemoRouterFindTransport(r, leg, "../x");
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < packets; ++i) ZelkaDemoRouterForwardRtp(r, t, rtp, sizeof rtp);
    ZelkaDemoRouterLegStats stats = {};
    ASSERT_TRUE(ZelkaDemoRouterGetLegStats(r, leg, &stats));
    EXPECT_EQ(stats.ssrcCount, 1u) << leg;
    ZelkaDemoRouterRemoveLeg(r, leg);
  }
  ZelkaDemoRouterDestroy(r);
  EXPECT_EQ(parent.Names(), (std::set<std::string>{"dumps"}));
  std::map<std::string, uintmax_t> sizes;
  for (const auto& e : std::filesystem::directory_iterator(inner))
    sizes[e.path().filename().string()] = e.file_size();
  const uintmax_t record = 2 + sizeof rtp;
  EXPECT_EQ(sizes, (std::map<std::string, uintmax_t>{{"___x-___L_1-305419896.rtp", 5 * record},
                                                     {"___x-M-305419896.rtp", record}}));
}

}  // namespace

namespace {

// A router on loopback whose events go to `events`.
ZelkaDemoRouter* LoopbackRouter(Events* events) {
  ZelkaDemoRouterConfig config = {};
  config.bindAddress = "127.0.0.1";
  config.onEvent = &Events::On;
  config.context = events;
  return ZelkaDemoRouterCreate(&config);
}

// A peer that completes ICE but never starts its DTLS handshake fails the
// transport once the connect time-out has passed.
TEST(RouterApi, ATransportThatNeverConnectsFails) {
  Events events;
  ZelkaDemoRouter* r = LoopbackRouter(&events);
  ASSERT_NE(r, nullptr);
  ZelkaDemoRouterSetConnectTimeout(r, 300 * 1000000LL);
  ZelkaDemoRouterTransport local;
  ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, "L", "audio", &local));
  RouterTransport* t = ZelkaDemoRouterFindTransport(r, "L", "audio");
  std::string print;
  for (int i = 0; i < 32; ++i) print += i == 0 ? "AB" : ":AB";
  ASSERT_TRUE(ZelkaDemoRouterStartWithoutIce(r, t, "sha-256", print.c_str()));
  EXPECT_TRUE(events.WaitFor("L/audio " + std::to_string(ZELKA_DEMO_ROUTER_FAILED), 20));
  EXPECT_FALSE(events.Has("L/audio " + std::to_string(ZELKA_DEMO_ROUTER_CONNECTED)));
  ZelkaDemoRouterDestroy(r);
}

// A router that falls behind reading its sockets (its loop held here, as a
// starved router's is) drops unread the media that waited in them past its
// bound, counted, and reads everything when the bound is off. The loop is
// held in the event of a transport that fails by its connect time-out,
// while RTP datagrams reach another transport's socket; nothing in the
// datagrams but their wait decides it.
TEST(RouterApi, MediaThatWaitedInTheRoutersSocketsIsDroppedUnread) {
  struct Stall {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, left = false;
    static void On(void* context, const char*, const char* transport, ZelkaDemoRouterEvent e) {
      Stall* self = static_cast<Stall*>(context);
      if (e != ZELKA_DEMO_ROUTER_FAILED || strcmp(transport, "audio") != 0) return;
      {
        std::lock_guard<std::mutex> hold(self->mutex);
        self->inside = true;
      }
      self->changed.notify_all();
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      std::lock_guard<std::mutex> hold(self->mutex);
      self->left = true;
      self->changed.notify_all();
    }
  };
  struct Case {
    int64_t bound;
    uint64_t dropped;
  } cases[] = {{50 * 1000000LL, 5}, {INT64_MAX, 0}};
  for (const Case& c : cases) {
    Stall stall;
    ZelkaDemoRouterConfig config = {};
    config.bindAddress = "127.0.0.1";
    config.onEvent = &Stall::On;
    config.context = &stall;
    config.staleBound = c.bound;
    ZelkaDemoRouter* r = ZelkaDemoRouterCreate(&config);
    ASSERT_NE(r, nullptr);
    ZelkaDemoRouterSetConnectTimeout(r, 200 * 1000000LL);
    ZelkaDemoRouterTransport audio, video;
    ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, "L", "video", &video));
    ASSERT_GT(video.candidateCount, 0u);
    ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, "L", "audio", &audio));
    std::string print;
    for (int i = 0; i < 32; ++i) print += i == 0 ? "AB" : ":AB";
    ASSERT_TRUE(ZelkaDemoRouterStartWithoutIce(r, ZelkaDemoRouterFindTransport(r, "L", "audio"),
                                               "sha-256", print.c_str()));
    {
      std::unique_lock<std::mutex> hold(stall.mutex);
      ASSERT_TRUE(stall.changed.wait_for(hold, std::chrono::seconds(20), [&] { return stall.inside; }))
          << "the transport never failed";
    }
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(video.candidates[0].port);
    for (uint8_t i = 0; i < 5; ++i) {
      const uint8_t rtp[20] = {0x80, 0x60, 0x00, i, 0, 0, 0, 0, 0x11, 0x11, 0x11, 0x11};
      EXPECT_EQ(sendto(sender, rtp, sizeof rtp, 0, (sockaddr*)&to, sizeof to), (ssize_t)sizeof rtp);
    }
    close(sender);
    {
      std::unique_lock<std::mutex> hold(stall.mutex);
      ASSERT_TRUE(stall.changed.wait_for(hold, std::chrono::seconds(20), [&] { return stall.left; }));
    }
    // The loop reads them once the event has returned.
    ZelkaDemoRouterCounters counts = {};
    for (int i = 0; i < 100; ++i) {
      ZelkaDemoRouterGetCounters(r, &counts);
      if (counts.staleDropped >= c.dropped && c.dropped > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(counts.staleDropped, c.dropped) << "bound " << c.bound;
    ZelkaDemoRouterDestroy(r);
  }
}

// A peer restarts ICE on one of its transports that has not connected yet
// (what a WebRTC application does for a transport stuck under loss): the
// generation the restart replaces ends its checks, but the transport goes
// on checking the new one, and the leg's other transport is untouched.
// The peer's address is a socket that reads nothing, so no check is
// answered and only the restart could end either.
TEST(RouterApi, AnIceRestartOfATransportNotYetConnectedDoesNotFailIt) {
  const int silent = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  ASSERT_EQ(bind(silent, (sockaddr*)&at, sizeof at), 0);
  ASSERT_EQ(getsockname(silent, (sockaddr*)&at, &length), 0);
  Events events;
  ZelkaDemoRouter* r = LoopbackRouter(&events);
  ASSERT_NE(r, nullptr);
  auto peer = [&](const char* ufrag) {
    ZelkaDemoRouterTransport remote = {};
    remote.rtcpMux = true;
    snprintf(remote.ufrag, sizeof remote.ufrag, "%s", ufrag);
    snprintf(remote.pwd, sizeof remote.pwd, "%s-0123456789abcdefghijkl", ufrag);
    snprintf(remote.setup, sizeof remote.setup, "actpass");
    snprintf(remote.fingerprintHash, sizeof remote.fingerprintHash, "sha-256");
    for (int i = 0; i < 32; ++i)
      snprintf(remote.fingerprint + 3 * i, sizeof remote.fingerprint - 3 * i, i ? ":AB" : "AB");
    remote.candidateCount = 1;
    remote.candidates[0].component = 1;
    snprintf(remote.candidates[0].foundation, sizeof remote.candidates[0].foundation, "1");
    snprintf(remote.candidates[0].protocol, sizeof remote.candidates[0].protocol, "udp");
    snprintf(remote.candidates[0].type, sizeof remote.candidates[0].type, "host");
    remote.candidates[0].priority = 2130706431;
    snprintf(remote.candidates[0].address, sizeof remote.candidates[0].address, "127.0.0.1");
    remote.candidates[0].port = ntohs(at.sin_port);
    return remote;
  };
  ZelkaDemoRouterTransport audio, video, restarted;
  ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, "L", "audio", &audio));
  ASSERT_TRUE(ZelkaDemoRouterAddTransport(r, "L", "video1", &video));
  ZelkaDemoRouterTransport first = peer("first"), second = peer("second"), fresh = peer("fresh");
  ASSERT_TRUE(ZelkaDemoRouterSetRemote(r, "L", "audio", &first));
  ASSERT_TRUE(ZelkaDemoRouterSetRemote(r, "L", "video1", &second));
  ASSERT_TRUE(ZelkaDemoRouterRestartIce(r, "L", "video1", &fresh, &restarted));
  EXPECT_STRNE(restarted.ufrag, video.ufrag) << "the restart answers with new credentials";
  EXPECT_STREQ(restarted.fingerprint, video.fingerprint);
  const std::string failed = " " + std::to_string(ZELKA_DEMO_ROUTER_FAILED);
  EXPECT_FALSE(events.WaitFor("L/video1" + failed, 2)) << "the restarted transport failed";
  EXPECT_FALSE(events.Has("L/audio" + failed));
  ZelkaDemoRouterDestroy(r);
  close(silent);
}

}  // namespace
