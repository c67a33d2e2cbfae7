// Media through the demo's real router, driven at the API: Prosody, the
// conference host and the media router on this machine, and an endpoint
// that connects through the connector with a tenant token, with a virtual
// camera (a moving pattern, 320x180 at 15 fps) and a virtual microphone (a
// 440 Hz sine) fed by the test for 8 s. Every media transport of the
// endpoint's leg is connected by ICE and keyed by DTLS-SRTP with the router,
// the sources take the frames, the router's dump of the microphone's stream
// decodes with the tone heard and its RTP timeline covers the seconds fed,
// and the connector disconnects cleanly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "common/tempfolder.h"
#include "demo/host/zelkademohost.h"
#include "demo/router/zelkademorouter.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtpsession.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "zelkaapi_endpointmedia.h"
#include "zelkaapi_gen.h"
#include "zelkaapi_virtual.h"
#include "tests/common/lentblocks.h"

namespace {

constexpr const char* kRouterJid = "router@rooms.localhost/media";
constexpr const char kDumpScript[] = JEX_TEST_SOURCE_DIR "/tests/demorouter/routerdump.py";
// "t\0node@domain\0" "7\0": the account node_domain@localhost, the tenant
// room "demo_domain" for the resource id "demo".
constexpr const char kTenantToken[] = "dABub2RlQGRvbWFpbgA3AA==";

constexpr uint32_t kWidth = 320, kHeight = 180, kRate = 15, kSeconds = 8;
constexpr uint32_t kSampleRate = 48000, kAudioMs = 20;

// What the connector and the endpoint's families report, in order.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  JexSharedVoidPtr* camera = nullptr;
  JexSharedVoidPtr* microphone = nullptr;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex);
    lines.push_back(line);
    changed.notify_all();
  }
  bool WaitFor(const std::string& line, int seconds = 30) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, std::chrono::seconds(seconds), [&] {
      for (const std::string& x : lines)
        if (x == line) return true;
      return false;
    });
  }
  std::string Dump() {
    std::lock_guard<std::mutex> l(mutex);
    std::string out;
    for (const std::string& x : lines) out += x + "\n";
    return out;
  }
};
Reports* reports = nullptr;

void OnSuccess(const JexSharedVoidPtr*) { reports->Add("success"); }
void OnFailure(const JexSharedVoidPtr*, int32_t reason) {
  reports->Add(std::string("failure ") + ZelkaConnectorFailReasonName(reason));
}
void OnDisconnected(const JexSharedVoidPtr*, int32_t reason) {
  reports->Add(std::string("disconnected ") + ZelkaConnectorDisconnectReasonName(reason));
}
void OnVideoAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  std::lock_guard<std::mutex> l(reports->mutex);
  if (reports->camera == nullptr) reports->camera = ZelkaVirtualVideoSourceConstructCopyNative(source);
}
void OnAudioAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  std::lock_guard<std::mutex> l(reports->mutex);
  if (reports->microphone == nullptr)
    reports->microphone = ZelkaVirtualAudioSourceConstructCopyNative(source);
}
void OnRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr*) {}
void OnReconnecting(const JexSharedVoidPtr*, uint32_t attempt, uint32_t wait, int32_t reason) {
  reports->Add("reconnecting " + std::to_string(attempt) + " " + std::to_string(wait) + " " +
               std::to_string(reason));
}
void OnReconnected(const JexSharedVoidPtr*) { reports->Add("reconnected"); }
void OnConferenceLost(const JexSharedVoidPtr*, int32_t reason) {
  reports->Add("conference lost " + std::to_string(reason));
}

// The router's events reach the host while it exists.
std::mutex hostMutex;
ZelkaDemoHost* eventHost = nullptr;
void OnRouterEvent(void*, const char* leg, const char* transport, ZelkaDemoRouterEvent event) {
  if (reports != nullptr)
    reports->Add(std::string("router ") + transport + " " + std::to_string(event));
  std::lock_guard<std::mutex> g(hostMutex);
  if (eventHost != nullptr) ZelkaDemoHostRouterEvent(eventHost, leg, transport, event);
}

// The first IPv4 address of an interface that is up and not loopback: the
// client gathers its candidates there, so the router must listen there
// too. Empty when the machine has none.
std::string MediaAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string found;
  for (ifaddrs* i = list; i != nullptr && found.empty(); i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN];
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr) found = text;
  }
  freeifaddrs(list);
  return found;
}

// A pattern that moves: a bright bar sweeping across a grey field, the
// chroma drifting with the frame number.
void Pattern(std::vector<uint8_t>* out, uint32_t frame) {
  out->assign(kWidth * kHeight * 3 / 2, 0);
  uint8_t* y = out->data();
  const uint32_t bar = (frame * 8) % kWidth;
  for (uint32_t r = 0; r < kHeight; ++r)
    for (uint32_t c = 0; c < kWidth; ++c)
      y[r * kWidth + c] = (c >= bar && c < bar + 24) ? 235 : static_cast<uint8_t>(60 + (r / 4));
  uint8_t* uv = y + kWidth * kHeight;
  for (uint32_t i = 0; i < kWidth * kHeight / 2; ++i) uv[i] = static_cast<uint8_t>(128 + frame % 32);
}

// The RTP timeline of a router dump (records of a 2-byte big-endian length
// and an RTP packet) at 48 kHz: packets, seconds from the first timestamp
// to the last, the smallest step between consecutive packets, and how
// many steps are not whole multiples of it.
struct AudioTimeline {
  uint32_t packets = 0;
  double seconds = 0;
  uint32_t step = 0;
  uint32_t unevenSteps = 0;
};
AudioTimeline ReadAudioTimeline(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> stamps;
  for (size_t at = 0; at + 2 <= data.size();) {
    const size_t n = (uint8_t)data[at] << 8 | (uint8_t)data[at + 1];
    if (at + 2 + n > data.size()) break;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at + 2);
    if (n >= 12 && p[0] >> 6 == 2)
      stamps.push_back((uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7]);
    at += 2 + n;
  }
  AudioTimeline t;
  t.packets = (uint32_t)stamps.size();
  if (stamps.size() < 2) return t;
  t.seconds = (double)(uint32_t)(stamps.back() - stamps.front()) / kSampleRate;
  std::vector<uint32_t> steps;
  for (size_t i = 1; i < stamps.size(); ++i) steps.push_back(stamps[i] - stamps[i - 1]);
  t.step = *std::min_element(steps.begin(), steps.end());
  for (uint32_t d : steps)
    if (t.step == 0 || d % t.step != 0) ++t.unevenSteps;
  return t;
}

class DemoMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reports = &reports_;
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ZelkaConnectorSetPeerOps(nullptr);  // the real user and room
  }
  void TearDown() override {
    if (reports_.camera != nullptr) ZelkaVirtualVideoSourceDestructNative(reports_.camera);
    if (reports_.microphone != nullptr) ZelkaVirtualAudioSourceDestructNative(reports_.microphone);
    lent_.Clear();
    if (handle_.object != nullptr) JexSharedVoidPtrDestruct(&handle_);
    ZelkaExecutorJoinCleanUps(true);
    {
      std::lock_guard<std::mutex> g(hostMutex);
      eventHost = nullptr;
    }
    ZelkaDemoHostDestroy(host_);
    ZelkaDemoRouterDestroy(router_);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    reports = nullptr;
  }

  // Prosody for "localhost": the token's account, TLS WebSocket at
  // "/ws-xmpp" on its first more port (the HTTPS port) with a certificate
  // of an authority made here, and the conference host's component
  // "rooms.localhost" on its second. Empty users when openssl cannot make
  // the certificates.
  JexTestProsodyOptions Server() {
    const std::string dir = temp_.Path();
    const std::string command =
        "cd '" + dir +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=TestAuthority "
        "-keyout ca.key -out ca.crt >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes "
        "-subj /CN=localhost -keyout server.key -out server.csr >/dev/null 2>&1 && "
        "printf 'subjectAltName=DNS:localhost\\n' > san.ext && openssl x509 -req -in server.csr "
        "-CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext -out server.crt "
        ">/dev/null 2>&1";
    JexTestProsodyOptions o;
    if (system(command.c_str()) != 0) return o;
    o.modules.push_back("websocket");
    o.users = {{"node_domain", kTenantToken}};
    o.morePorts = 2;
    o.listeners = [](const std::vector<uint16_t>& ports) {
      return "https_ports = { " + std::to_string(ports[0]) + " }\ncomponent_ports = { " +
             std::to_string(ports[1]) + " }\n";
    };
    o.extra = "https_interfaces = { \"127.0.0.1\" }\nhttps_ssl = { key = \"" + dir +
              "/server.key\", certificate = \"" + dir +
              "/server.crt\" }\nhttp_paths = { websocket = \"/ws-xmpp\" }\n"
              "cross_domain_websocket = true\ncomponent_interfaces = { \"127.0.0.1\" }\n";
    o.hosts = "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n"
              "  component_secret = \"r\"\n";
    return o;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The router and the host signed in at componentPort.
  bool StartHost(uint16_t componentPort, const std::string& mediaAddress) {
    ZelkaDemoRouterConfig rc = {};
    rc.bindAddress = mediaAddress.c_str();
    rc.dumpDirectory = dumps_.Path().c_str();
    rc.onEvent = &OnRouterEvent;
    router_ = ZelkaDemoRouterCreate(&rc);
    if (router_ == nullptr) return false;
    const std::string address = "127.0.0.1:" + std::to_string(componentPort);
    ZelkaDemoHostConfig hc = {};
    hc.serverAddress = address.c_str();
    hc.serverDomain = "localhost";
    hc.domain = "rooms.localhost";
    hc.secret = "r";
    hc.routerJid = kRouterJid;
    hc.router = router_;
    hc.answerWrongFingerprint = answerWrongFingerprint_;
    host_ = ZelkaDemoHostCreate(&hc);
    std::lock_guard<std::mutex> g(hostMutex);
    eventHost = host_;
    return host_ != nullptr;
  }
  // The dump of the first SSRC of a content ("audio", "video"), or empty.
  std::string DumpOf(const std::string& content) {
    std::string found;
    for (const std::string& n : dumps_.Names())
      if (n.rfind(content + "-", 0) == 0) found = dumps_ / n;
    return found;
  }

  // Prosody, the host and the router up, and the connector joined with a
  // virtual camera and microphone selected (skipped where a server cannot
  // run here); without awaitSuccess, the connect is only started.
  void Join(bool awaitSuccess = true) {
    if (access("/usr/bin/prosody", X_OK) != 0) GTEST_SKIP() << "prosody is not installed";
    JexTestProsodyOptions o = Server();
    if (o.users.empty()) GTEST_SKIP() << "openssl could not make the test's certificates";
    const std::string mediaAddress = MediaAddress();
    if (mediaAddress.empty()) GTEST_SKIP() << "no IPv4 interface but loopback for media";
    // Up only once Prosody itself listens on the HTTPS and component ports
    // too: a port taken by another process before Prosody's bind starts it
    // again on other ports.
    prosody_ = std::make_unique<JexTestProsody>(o);
    if (!prosody_->Up()) GTEST_SKIP() << prosody_->Why();
    const uint16_t httpsPort = prosody_->MorePort(0);
    const uint16_t componentPort = prosody_->MorePort(1);
    ASSERT_TRUE(StartHost(componentPort, mediaAddress)) << prosody_->Log();

    ASSERT_NE(ZelkaConnectorConstruct(&handle_, nullptr, 0, 8, nullptr, 0), nullptr);
    c_ = static_cast<ZelkaConnector*>(handle_.object);
    ZelkaConnector* c = c_;
    JexSharedVoidPtr* endpoint = &c->endpoint;
    lent_.Add(endpoint);  // the connector's endpoint, handed over as a callback would
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualVideoSourceEventListenerNative(endpoint, &OnVideoAdded,
                                                                           &OnRemoved, nullptr,
                                                                           nullptr));
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualAudioSourceEventListenerNative(
        endpoint, &OnAudioAdded, &OnRemoved, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSourceNative(
        endpoint, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera, "pattern", "Moving pattern"));
    ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSourceNative(
        endpoint, "Tone", "tone",
        "{\"format\":\"in16\",\"sampleRate\":48000,\"numberOfChannels\":1,\"frameInterval\":20}"));
    ASSERT_NE(reports_.camera, nullptr);
    ASSERT_NE(reports_.microphone, nullptr);
    ASSERT_TRUE(ZelkaEndpointSelectVirtualCameraNative(endpoint, reports_.camera));
    ASSERT_TRUE(ZelkaEndpointSelectVirtualMicrophoneNative(endpoint, reports_.microphone));

    ASSERT_TRUE(ZelkaConnectorSetCertificateAuthorityList(c, Read(temp_ / "ca.crt").c_str()));
    const std::string server = "localhost:" + std::to_string(httpsPort);
    ASSERT_TRUE(ZelkaConnectorConnect(c, server.c_str(), kTenantToken, "Alice", "demo", &OnSuccess,
                                      &OnFailure, &OnDisconnected));
    if (awaitSuccess) {
      ASSERT_TRUE(reports_.WaitFor("success", 60)) << reports_.Dump() << prosody_->Log();
    }
  }

  Reports reports_;
  std::unique_ptr<JexTestProsody> prosody_;
  ZelkaConnector* c_ = nullptr;
  JexTestTempFolder temp_{"demomedia"};
  JexTestTempFolder dumps_{"demomediadumps"};
  std::string machineIdPath_;
  ZelkaDemoRouter* router_ = nullptr;
  ZelkaDemoHost* host_ = nullptr;
  JexSharedVoidPtr handle_{};
  JexTestLent lent_;
  bool answerWrongFingerprint_ = false;
};

// The test's Prosody counts as up only once it listens on the ports of
// the test's own listeners too: a port another process took before
// Prosody's bind (here this process, listening on the component port the
// first start was given) starts it again on other ports, rather than
// leaving the test a server whose component port is someone else's.
TEST(DemoMediaProsodyTest, AListenerPortTakenBeforeProsodyBindsStartsItAgain) {
  if (access("/usr/bin/prosody", X_OK) != 0) GTEST_SKIP() << "prosody is not installed";
  int taken = -1;
  uint16_t takenPort = 0;
  int starts = 0;
  JexTestProsodyOptions o;
  o.morePorts = 1;
  o.listeners = [&](const std::vector<uint16_t>& ports) {
    if (++starts == 1) {
      takenPort = ports[0];
      // Not handed on to the server the helper forks next: its listening
      // socket would count as the server's own.
      taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(takenPort);
      if (taken < 0 || bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          listen(taken, 1024) != 0)  // never accepts: room for every look
        takenPort = 0;
    }
    return "component_ports = { " + std::to_string(ports[0]) +
           " }\ncomponent_interfaces = { \"127.0.0.1\" }\n";
  };
  o.hosts =
      "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n  component_secret = \"r\"\n";
  {
    JexTestProsody prosody(o);
    ASSERT_NE(takenPort, 0) << "the test could not listen on the first start's port";
    ASSERT_TRUE(prosody.Up()) << prosody.Why() << prosody.Log();
    EXPECT_GE(starts, 2);
    EXPECT_NE(prosody.MorePort(0), takenPort);
    EXPECT_TRUE(jextest::LoopbackAccepts(prosody.MorePort(0)));
  }
  if (taken >= 0) close(taken);
}

// The host's session-accept names a fingerprint one digit off the router's
// certificate: the connector's DTLS refuses the router, and the application
// hears the connect fail, once, as the header promises for a media failure;
// never onSuccess first and onDisconnected after it.
TEST_F(DemoMediaTest, ARouterWhoseCertificateIsNotTheSignalledOneFailsTheConnect) {
  answerWrongFingerprint_ = true;
  Join(false);
  if (IsSkipped() || HasFatalFailure()) return;
  std::string failure;
  {
    std::unique_lock<std::mutex> l(reports_.mutex);
    reports_.changed.wait_for(l, std::chrono::seconds(90), [&] {
      for (const std::string& x : reports_.lines)
        if (x.rfind("failure ", 0) == 0 || x == "success") return true;
      return false;
    });
  }
  // Anything that would follow a wrong answer (a disconnect after a
  // success) comes within a few seconds.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<std::string> heard;  // what the application heard (not the router's events)
  {
    std::lock_guard<std::mutex> l(reports_.mutex);
    for (const std::string& x : reports_.lines)
      if (x.rfind("router ", 0) != 0) heard.push_back(x);
  }
  ASSERT_EQ(heard.size(), 1u) << reports_.Dump();
  EXPECT_EQ(heard[0].rfind("failure ", 0), 0u) << reports_.Dump();
  printf("the connect answered: %s\n", heard[0].c_str());
}

TEST_F(DemoMediaTest, VirtualSourcesConnectAndKeyTheirMediaWithTheRouter) {
  if (system("/usr/bin/python3 -c 'import av, numpy' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-av is not installed";
  Join();
  if (IsSkipped() || HasFatalFailure()) return;
  ZelkaConnector* c = c_;
  JexSharedVoidPtr* endpoint = &c->endpoint;
  // DEMOMEDIA_LOG: a log filter whose lines (counted) the test prints, for
  // following the media path by hand.
  std::unique_ptr<JexTestLogCapture> trace;
  if (getenv("DEMOMEDIA_LOG") != nullptr)
    trace = std::make_unique<JexTestLogCapture>(getenv("DEMOMEDIA_LOG"));

  // The sources are fed in real time; every buffer lives until the end.
  std::deque<std::vector<uint8_t>> video;
  std::deque<std::vector<int16_t>> audio;
  uint32_t framesSent = 0, framesRefused = 0, audioSent = 0, audioRefused = 0;
  const uint32_t samplesPerFrame = kSampleRate * kAudioMs / 1000;
  const auto start = std::chrono::steady_clock::now();
  uint64_t sample = 0;
  for (uint32_t tick = 0; tick < kSeconds * 1000 / kAudioMs * 3; ++tick) {
    // Ticks of 20/3 ms: a video frame every 10 ticks (15 fps), audio every 3.
    const auto due = start + std::chrono::microseconds(tick * kAudioMs * 1000 / 3);
    std::this_thread::sleep_until(due);
    if (tick % 10 == 0) {
      video.emplace_back();
      Pattern(&video.back(), tick / 10);
      if (ZelkaVirtualVideoSourceSendFrameWithExternalDataNative(
              reports_.camera, ZELKA_MEDIAFORMAT_I420, video.back().data(),
              static_cast<uint32_t>(video.back().size()), kWidth, kHeight))
        ++framesSent;
      else
        ++framesRefused;
    }
    if (tick % 3 == 0) {
      audio.emplace_back(samplesPerFrame);
      for (int16_t& s : audio.back())
        s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(sample++) /
                                                 kSampleRate));
      if (ZelkaEndpointSendVirtualAudioSourceFrameWithExternalDataNative(
              endpoint, reports_.microphone, audio.back().data(), samplesPerFrame,
              static_cast<int64_t>(tick * kAudioMs / 3)))
        ++audioSent;
      else
        ++audioRefused;
    }
  }
  std::cerr << "fed: video " << framesSent << " sent, " << framesRefused << " refused; audio "
            << audioSent << " sent, " << audioRefused << " refused\n";

  if (trace) {
    std::map<std::string, int> seen;
    for (const std::string& m : trace->Messages()) ++seen[m.substr(0, 120)];
    for (auto& [m, n] : seen) std::cerr << "trace " << n << "x " << m << "\n";
  }
  ASSERT_TRUE(ZelkaConnectorDisconnect(c));
  EXPECT_TRUE(reports_.WaitFor("disconnected ZELKA_CONNECTORDISCONNECTREASON_Disconnected"))
      << reports_.Dump();

  // Every transport of the leg was connected (ICE and DTLS-SRTP keyed)
  // and closed with the disconnect.
  for (const char* content : {"audio", "video"}) {
    EXPECT_TRUE(reports_.WaitFor(std::string("router ") + content + " " +
                                 std::to_string(ZELKA_DEMO_ROUTER_CONNECTED)))
        << reports_.Dump();
    EXPECT_TRUE(reports_.WaitFor(std::string("router ") + content + " " +
                                 std::to_string(ZELKA_DEMO_ROUTER_CLOSED)))
        << reports_.Dump();
  }
  EXPECT_EQ(reports_.Dump().find("router audio " + std::to_string(ZELKA_DEMO_ROUTER_FAILED)),
            std::string::npos);
  // The router received the microphone's stream: its dump of the clear
  // RTP (Opus in redundancy blocks, the preferred audio codec), decoded by
  // libopus through python3-av (no code shared with the library), holds
  // most of the frames fed, and the tone.
  const std::string audioDump = DumpOf("audio");
  ASSERT_FALSE(audioDump.empty()) << reports_.Dump();
  JexTestTempFolder work("demomediadump");
  const JexTestPeerRun run = JexTestRunPeer(std::string("/usr/bin/python3 ") + kDumpScript +
                                            " opus-red " + audioDump + " " + work.Path());
  EXPECT_EQ(run.status, 0) << run.log;
  std::istringstream opus(run.results);
  std::string word;
  uint32_t frames = 0;
  double at440 = 0, at880 = 0, seconds = 0;
  opus >> word >> frames >> at440 >> at880 >> seconds;
  EXPECT_EQ(word, "opus") << run.results;
  // The decoded sound is shorter than what was fed: the microphone is a
  // voice source, whose Opus encoder sends no packets while its voice
  // detector takes the signal for background (discontinuous transmission),
  // and a steady tone soon looks like that. At least the tone's second.
  EXPECT_GE(seconds, 1.0) << run.results;
  std::cerr << "audio at the router: " << seconds << " s of sound of " << audioSent * kAudioMs / 1000.0
            << " s fed\n";
  // No samples are lost on the way from the source to the encoder: the
  // stream's RTP timeline covers what was fed (the media starts a little
  // after the first frames), and consecutive packets lie whole packets
  // apart, the ones the encoder held back being gaps of whole packets.
  const AudioTimeline timeline = ReadAudioTimeline(audioDump);
  ASSERT_GE(timeline.packets, 2u);
  std::cerr << "audio timeline: " << timeline.packets << " packets over " << timeline.seconds
            << " s, steps of " << timeline.step << " ticks\n";
  EXPECT_GE(timeline.seconds, audioSent * kAudioMs / 1000.0 * 0.8);
  EXPECT_TRUE(timeline.step == 960 || timeline.step == 1920) << timeline.step;
  EXPECT_EQ(timeline.unevenSteps, 0u);
  EXPECT_GT(at440, at880 + 20) << run.results;
  // The sources took every frame once media ran.
  EXPECT_GE(framesSent * 5, kSeconds * kRate * 4) << framesRefused << " refused";
  EXPECT_GE(audioSent * 5, kSeconds * 1000 / kAudioMs * 4) << audioRefused << " refused";
}

// The audio connection's path is lost under the joined endpoint (its
// consent lapses, as when the peer stops answering): its ICE restarts with
// new credentials, which reach the host in a transport-info; the router
// restarts that transport and answers with its own, the new generation is
// checked, and the application's connector listener hears reconnecting
// (attempt 1, no wait, media connection lost) then reconnected, with the
// conference going on.
TEST_F(DemoMediaTest, ALostMediaPathRestartsWithTheRouterAndIsReportedAsReconnected) {
  Join();
  if (IsSkipped() || HasFatalFailure()) return;
  // The application's listener, on the connector.
  ASSERT_TRUE(
      ZelkaConnectorRegisterReconnectEventListener(c_, &OnReconnecting, &OnReconnected, &OnConferenceLost));
  const std::string reconnecting =
      "reconnecting 1 0 " + std::to_string(ZelkaConnectorMediaFailReasonToFailReason(
                                ZELKA_ROOMMEDIAFAILREASON_MediaConnectionLost));
  const std::string connected = "router audio " + std::to_string(ZELKA_DEMO_ROUTER_CONNECTED);
  ASSERT_TRUE(reports_.WaitFor(connected)) << reports_.Dump();

  const JexSharedPtr* framework = ZelkaRoomGetJexRoom_(&c_->room);
  ASSERT_NE(framework, nullptr);
  JexClientMediaSession* session = JexRoomImplOf(framework)->mediaSession;
  JexMediaConnection* audio = nullptr;
  std::string before;
  JexCriticalSectionEnter(&session->connectionLock);
  for (JexClientMediaConnectionEntry& entry : session->registry->connections)
    if (audio == nullptr && JexClientMediaSessionConnectionKind(entry.connection) == 0)
      JexMediaConnectionConstructCopy(&audio, &entry.connection);
  JexCriticalSectionLeave(&session->connectionLock);
  ASSERT_NE(audio, nullptr);
  auto ufrag = [&] {
    JexVector<JexMediaDescription> local;
    JexVectorMediaDescriptionConstructDefault(&local, JexMemoryGetAllocator());
    std::string text;
    if (JexClientMediaSessionGetConnections(session, &local))
      for (const JexMediaDescription* d = local.begin; d != local.end; ++d)
        if (d->mediaKind == JEX_MEDIADESCRIPTION_KIND_Audio)
          text = JexStringGetCStr(&d->iceUserFragment);
    JexVectorMediaDescriptionDestruct(&local);
    return text;
  };
  // The endpoint's own checks of every connection done first.
  for (int i = 0; i < 3000 && JexClientMediaSessionIsIceActive(session); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(JexClientMediaSessionIsIceActive(session));
  before = ufrag();
  std::unique_ptr<JexTestLogCapture> trace;
  if (getenv("DEMOMEDIA_LOG") != nullptr)
    trace = std::make_unique<JexTestLogCapture>(getenv("DEMOMEDIA_LOG"));
  JexRtpSessionOnIceComponentClosed(&audio->session.ice, 1);
  EXPECT_TRUE(reports_.WaitFor(reconnecting)) << reports_.Dump();
  EXPECT_TRUE(reports_.WaitFor("reconnected", 30)) << reports_.Dump();
  EXPECT_NE(ufrag(), before);
  EXPECT_TRUE(audio->session.iceSuccess);
  if (trace)
    for (const std::string& m : trace->Messages(JexTestLogCapture::kFunctionMessage))
      std::cerr << "trace " << m.substr(0, 200) << "\n";
  JexMediaConnectionDestruct(&audio);
  {
    std::lock_guard<std::mutex> l(reports_.mutex);
    for (const std::string& line : reports_.lines) {
      EXPECT_EQ(line.find("conference lost"), std::string::npos) << line;
      EXPECT_NE(line, "router audio " + std::to_string(ZELKA_DEMO_ROUTER_FAILED));
    }
  }
  ASSERT_TRUE(ZelkaConnectorDisconnect(c_));
  EXPECT_TRUE(reports_.WaitFor("disconnected ZELKA_CONNECTORDISCONNECTREASON_Disconnected"))
      << reports_.Dump();
}

}  // namespace
