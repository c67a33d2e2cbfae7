// The DTLS-SRTP session against real peers over UDP on loopback: the
// openssl command-line tool in both roles gives the same exported SRTP
// keying material as the peer reports, and a peer whose certificate does
// not match the announced fingerprint is refused; GStreamer's dtlssrtpenc
// and dtlssrtpdec exchange SRTP media with it both ways; a pyOpenSSL server
// that answers every ClientHello with a new cookie fails the handshake
// soon, and one that asks for a renegotiation is refused, its keys staying
// ours. Every failure reaches the owner with its reason: a time-out (a
// silent server, or one whose cookie check never passes), an endless
// cookie exchange, a certificate that is not the announced one, the
// server's alert, a ServerHello no client can read, a handshake without an
// SRTP profile. A peer reports on a file of its own in the test's folder
// and dies with the test process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tempfolder.h"
#include <openssl/err.h>
#include "cryptoplugins/srtptestutil.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"

namespace {

std::mutex g_mutex;
std::map<const DtlsSrtpSession*, Bytes> g_material;
void Keep(const DtlsSrtpSession* s, const uint8_t* bytes, JexSizeT length) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_material[s] = Bytes(bytes, bytes + length);
}

// An openssl peer process: stdin a pipe held open (so that it does not
// quit at end of input), stdout and stderr to a file.
struct Peer {
  pid_t pid = -1;
  int input = -1;
  std::string output;
  Peer(const std::vector<std::string>& args, const std::string& outputFile) : output(outputFile) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fds[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      close(fds[1]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
  }
  std::string Read() const {
    std::ifstream f(output);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The hex after "Keying material: ", or "".
  std::string Material() const {
    std::string text = Read();
    size_t at = text.find("Keying material: ");
    if (at == std::string::npos) return "";
    at += strlen("Keying material: ");
    size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, end - at);
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (input >= 0) close(input);
  }
};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

std::string Upper(const Bytes& b) {
  std::string s = ToHex(b);
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

int UdpSocket(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0) return -1;
  socklen_t n = sizeof(a);
  getsockname(fd, (sockaddr*)&a, &n);
  *port = ntohs(a.sin_port);
  return fd;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

uint16_t FreePort() {
  uint16_t port = 0;
  int fd = UdpSocket(&port);
  close(fd);
  return port;
}

class DtlsPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "DtlsOssl", JexThreadGetNormalPriority(), 1,
                                       JexAllocatorGetDefault()),
              nullptr);
    DtlsSrtpSetKeyingMaterialHook(&Keep);
    key_ = JexTestTempPath("peer.key");
    cert_ = JexTestTempPath("peer.crt");
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                          "-subj /CN=peer -days 1 -keyout " + key_ + " -out " + cert_ +
                          " > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    DtlsSrtpPlugInConstruct(&plugIn_, &timers_, JexAllocatorGetDefault());
    shared_ = (*P())->createSharedData(P(), 0);
    socket_ = UdpSocket(&port_);
    ASSERT_GE(socket_, 0);
  }
  void TearDown() override {
    if (session_ != nullptr) (*P())->destructSession(P(), session_);
    (*P())->releaseSharedData(P(), shared_);
    (*P())->destruct(P());
    close(socket_);
    DtlsSrtpSetKeyingMaterialHook(nullptr);
    JexTimerManagerDestruct(&timers_);
  }
  JexCryptoPlugIn* const* P() { return const_cast<JexCryptoPlugIn* const*>(&plugIn_.operations); }
  DtlsSrtpSession* S() { return reinterpret_cast<DtlsSrtpSession*>(session_); }
  // The session's state, read under its lock (timers change it).
  int32_t State() {
    JexCriticalSectionEnter(&S()->lock);
    const int32_t state = S()->state;
    JexCriticalSectionLeave(&S()->lock);
    return state;
  }

  // The peer certificate's fingerprint (or another certificate's).
  JexFingerprint PeerFingerprint(bool wrong) {
    JexFingerprint f;
    if (wrong) {
      JexFingerprintConstructCopy(&f, &((DtlsSrtpSessionSharedData*)JexSharedPtrGet(
                                            (JexSharedPtr*)shared_))->fingerprint);
      return f;
    }
    FILE* file = fopen(cert_.c_str(), "r");
    X509* c = PEM_read_X509(file, nullptr, nullptr, nullptr);
    fclose(file);
    JexFingerprintConstructForX509(&f, "sha-256", c, JexAllocatorGetDefault());
    X509_free(c);
    return f;
  }

  // Keys the session for DTLS with the peer in the given role.
  void Open(int32_t peerRole, bool wrongFingerprint) {
    session_ = (*P())->constructSession(P(), owner_.Get(), "ossl", shared_);
    ASSERT_NE(session_, nullptr);
    Description local(nullptr, nullptr, 0, nullptr, nullptr, 0, 0),
        remote(nullptr, nullptr, 0, nullptr, nullptr, 0, 0);
    local.d.dtlsOffered = remote.d.dtlsOffered = true;
    ASSERT_TRUE(session_->ops->setLocalConnection(session_, &local.d));
    JexFingerprint f = PeerFingerprint(wrongFingerprint);
    JexVectorFingerprintPushBack(&remote.d.fingerprints, &f);
    JexFingerprintDestruct(&f);
    remote.d.fingerprintsPresent = true;
    remote.d.setupRole = peerRole;
    remote.d.setupRolePresent = true;
    ASSERT_TRUE(session_->ops->setRemoteConnection(session_, &remote.d));
  }

  // Relays between the session and the peer until it is established or
  // failed, or 10 s have gone by; peer is the peer's address once known.
  void Relay(sockaddr_in* peer, bool peerKnown, const std::function<bool()>& done = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (peerKnown)
        for (auto& p : owner_.TakeSent())
          sendto(socket_, p.first.data(), p.first.size(), 0, (sockaddr*)peer, sizeof(*peer));
      int32_t state = State();
      if (done != nullptr) {
        if (done()) return;
      } else if (state == DTLSSRTP_STATE_ESTABLISHED || state == DTLSSRTP_STATE_FAILED) {
        // Let the peer finish its own side before it is asked for its report.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return;
      }
      pollfd pfd = {socket_, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      uint8_t buffer[4096];
      sockaddr_in from = {};
      socklen_t n = sizeof(from);
      ssize_t got = recvfrom(socket_, buffer, sizeof(buffer), 0, (sockaddr*)&from, &n);
      if (got <= 0) continue;
      if (!peerKnown) {
        *peer = from;
        peerKnown = true;
      }
      JexDataBuffer b;
      JexDataBufferConstructDefault(&b);
      b.block = JexDataBufferBlockAllocate((JexSizeT)got, JexAllocatorGetDefault());
      b.data = JexDataBufferBlockGetBytes(b.block);
      memcpy(b.data, buffer, (size_t)got);
      b.length = (JexSizeT)got;
      session_->ops->receive(session_, &b, 1, nullptr, nullptr);
      JexDataBufferDestruct(&b);
    }
  }

  std::vector<std::string> PeerArgs(bool server, uint16_t port) {
    std::vector<std::string> a = {"openssl", server ? "s_server" : "s_client", "-dtls"};
    if (server) {
      a.insert(a.end(), {"-accept", "127.0.0.1:" + std::to_string(port), "-verify", "1"});
    } else {
      a.insert(a.end(), {"-connect", "127.0.0.1:" + std::to_string(port)});
    }
    a.insert(a.end(), {"-cert", cert_, "-key", key_, "-use_srtp", "SRTP_AES128_CM_SHA1_80",
                       "-keymatexport", "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"});
    return a;
  }

  std::string Material() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_material.count(S()) ? Upper(g_material[S()]) : "";
  }

  JexTimerManager timers_;
  DtlsSrtpPlugIn plugIn_;
  void* shared_ = nullptr;
  Owner owner_;
  JexCryptoSession* session_ = nullptr;
  std::string key_, cert_;
  int socket_ = -1;
  uint16_t port_ = 0;
};

// Waits (bounded) until the peer's report has a line with the text.
bool WaitFor(const Peer& peer, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    if (peer.Read().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The value after the last "<word> " line of a report, or "".
std::string LastValue(const std::string& report, const std::string& word) {
  std::string text = ReadFile(report), value;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(word + " ", 0) == 0) value = line.substr(word.size() + 1);
  return value;
}

// The hostile pyOpenSSL server of data/dtlshostilepeer.py in a mode, with
// the peer certificate; its port once it reports one (0 when it does not).
uint16_t StartHostilePeer(std::unique_ptr<Peer>* peer, const std::string& mode,
                          const std::string& report, const std::string& cert,
                          const std::string& key) {
  // A report left by an earlier run of the test in this process (the same
  // path) would give that run's port and results.
  unlink(report.c_str());
  peer->reset(new Peer({"/usr/bin/python3",
                        std::string(JEX_TEST_SOURCE_DIR) + "/tests/cryptoplugins/data/dtlshostilepeer.py",
                        report, mode, cert, key},
                       report + ".out"));
  for (int i = 0; i < 200; ++i) {
    std::string port = LastValue(report, "port");
    if (!port.empty()) return (uint16_t)std::stoi(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool HasPyOpenSsl() {
  return system("/usr/bin/python3 -c 'from OpenSSL import SSL; SSL.DTLS_METHOD' > /dev/null 2>&1") ==
         0;
}

TEST_F(DtlsPeersTest, AsClientOfOpensslServerBothExportTheSameKeys) {
  uint16_t port = FreePort();
  Peer peer(PeerArgs(true, port), JexTestTempPath("s_server.out"));
  ASSERT_TRUE(WaitFor(peer, "ACCEPT")) << peer.Read();
  Open(JEX_DTLS_SETUP_PASSIVE, false);
  ASSERT_EQ(S()->role, JEX_DTLS_SETUP_ACTIVE);
  ASSERT_TRUE(session_->ops->start(session_));
  sockaddr_in to = Loopback(port);
  Relay(&to, true);
  ASSERT_EQ(State(), DTLSSRTP_STATE_ESTABLISHED) << peer.Read();
  ASSERT_TRUE(WaitFor(peer, "Keying material: ")) << peer.Read();
  EXPECT_EQ(peer.Material(), Material());
  EXPECT_NE(peer.Read().find("SRTP_AES128_CM_SHA1_80"), std::string::npos);
  EXPECT_EQ(owner_.established, 1);
}

TEST_F(DtlsPeersTest, AsServerOfOpensslClientBothExportTheSameKeys) {
  Open(JEX_DTLS_SETUP_ACTIVE, false);
  ASSERT_EQ(S()->role, JEX_DTLS_SETUP_PASSIVE);
  ASSERT_TRUE(session_->ops->start(session_));
  Peer peer(PeerArgs(false, port_), JexTestTempPath("s_client.out"));
  sockaddr_in from = {};
  Relay(&from, false);
  ASSERT_EQ(State(), DTLSSRTP_STATE_ESTABLISHED) << peer.Read();
  ASSERT_TRUE(WaitFor(peer, "Keying material: ")) << peer.Read();
  EXPECT_EQ(peer.Material(), Material());
}

TEST_F(DtlsPeersTest, AServerWhoseCertificateDoesNotMatchIsRefused) {
  uint16_t port = FreePort();
  Peer peer(PeerArgs(true, port), JexTestTempPath("s_server.out"));
  ASSERT_TRUE(WaitFor(peer, "ACCEPT")) << peer.Read();
  Open(JEX_DTLS_SETUP_PASSIVE, true);
  JexTestLogCapture log("all@SrtpPlugIn");
  session_->ops->start(session_);
  sockaddr_in to = Loopback(port);
  Relay(&to, true);
  EXPECT_EQ(State(), DTLSSRTP_STATE_FAILED);
  EXPECT_EQ(owner_.lost, 1);
  EXPECT_EQ(owner_.established, 0);
  EXPECT_TRUE(Logged(log, "ossl: no matching sha-256 fingerprint (best algorithm) seen for cert"))
      << log.Dump();
  const std::vector<JexCryptoFailure> failures = owner_.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kind, JEX_CRYPTOFAILURE_FingerprintMismatch) << failures[0].text;
  EXPECT_STREQ(failures[0].text, "the peer's certificate matches none of the announced fingerprints");
}

TEST_F(DtlsPeersTest, GStreamerDtlsSrtpPeerExchangesMediaBothWays) {
  if (system("gst-inspect-1.0 dtlssrtpenc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's dtlssrtpenc is not installed";
  std::string pem = JexTestTempPath("gst.pem");
  {
    std::ofstream out(pem);
    std::ifstream c(cert_), k(key_);
    out << c.rdbuf() << k.rdbuf();
  }
  std::string report = JexTestTempPath("gst.report");
  unlink(report.c_str());  // not an earlier run's
  // Debian's interpreter, where the GStreamer bindings live.
  Peer peer({"/usr/bin/python3", std::string(JEX_TEST_SOURCE_DIR) + "/tests/cryptoplugins/data/gstdtlspeer.py",
             report, std::to_string(port_), pem},
            JexTestTempPath("gst.out"));
  std::string port;
  for (int i = 0; i < 200 && port.empty(); ++i) {
    std::ifstream f(report);
    std::string word, value;
    if (f >> word >> value && word == "port") port = value;
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(port.empty()) << peer.Read();
  Open(JEX_DTLS_SETUP_ACTIVE, false);  // GStreamer's encoder is the client
  ASSERT_TRUE(session_->ops->start(session_));
  sockaddr_in to = Loopback((uint16_t)std::stoi(port));
  uint16_t seq = 100;
  auto received = [&]() {
    std::ifstream f(report);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.find("received 5\n") != std::string::npos;
  };
  // Once keyed, media goes out every round; done when each side has five.
  Relay(&to, true, [&]() {
    if (State() == DTLSSRTP_STATE_FAILED) return true;
    if (State() != DTLSSRTP_STATE_ESTABLISHED) return false;
    Bytes rtp = RtpPacket(seq++, 0x55667788, 1, 160);
    rtp[1] = 0;  // PCMU
    JexSocketBuffer piece = {rtp.data(), rtp.size()};
    session_->ops->protectRtp(session_, &piece, 1);
    std::lock_guard<std::mutex> hold(owner_.mutex);
    return owner_.rtp.size() >= 5 && received();
  });
  ASSERT_EQ(State(), DTLSSRTP_STATE_ESTABLISHED) << peer.Read();
  {
    std::lock_guard<std::mutex> hold(owner_.mutex);
    ASSERT_GE(owner_.rtp.size(), 5u);
    EXPECT_EQ(owner_.rtp[0][1] & 0x7f, 0);  // PCMU from the peer
    EXPECT_EQ(Be32(owner_.rtp[0].data() + 8), 287454020u);
  }
  EXPECT_TRUE(received()) << peer.Read();
}

// A server that answers every ClientHello with a HelloVerifyRequest
// carrying a new cookie: the client gives up after the HelloVerifyRequests
// a handshake takes, reports the failure, and the server has seen only a
// few ClientHellos (it used to see them for ever, 263,519 in 30 s).
TEST_F(DtlsPeersTest, AServerThatKeepsAskingForACookieFailsTheHandshake) {
  if (!HasPyOpenSsl()) GTEST_SKIP() << "Debian's python3-openssl (DTLS) is not installed";
  std::string report = JexTestTempPath("hvr.report");
  std::unique_ptr<Peer> peer;
  uint16_t port = StartHostilePeer(&peer, "hello-verify-loop", report, cert_, key_);
  ASSERT_NE(port, 0) << peer->Read();
  Open(JEX_DTLS_SETUP_PASSIVE, false);
  JexTestLogCapture log("error@SrtpPlugIn");
  session_->ops->start(session_);
  sockaddr_in to = Loopback(port);
  Relay(&to, true);
  EXPECT_EQ(State(), DTLSSRTP_STATE_FAILED) << ReadFile(report);
  EXPECT_EQ(owner_.lost, 1);
  EXPECT_EQ(owner_.established, 0);
  EXPECT_TRUE(Logged(log, "HelloVerifyRequests")) << log.Dump();
  const std::vector<JexCryptoFailure> failures = owner_.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kind, JEX_CRYPTOFAILURE_CookieExchange) << failures[0].text;
  EXPECT_EQ(std::string(failures[0].text),
            "the server sent " + std::to_string(DTLSSRTP_HELLO_VERIFY_REQUESTS + 1) +
                " HelloVerifyRequests, more than the " +
                std::to_string(DTLSSRTP_HELLO_VERIFY_REQUESTS) + " a handshake takes");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string hellos = LastValue(report, "hellos");
  ASSERT_FALSE(hellos.empty()) << ReadFile(report) << peer->Read();
  EXPECT_LE(std::stoi(hellos), (int)DTLSSRTP_HELLO_VERIFY_REQUESTS + 1) << ReadFile(report);
}

// OpenSSL's own stateless cookie exchange with a check that never passes:
// every ClientHello is answered and none goes on. The handshake fails at
// its deadline (2 s here, 30 s in use) instead of after OpenSSL's twelve
// time-outs.
TEST_F(DtlsPeersTest, AHandshakeThatNeverGoesOnFailsAtItsDeadline) {
  if (!HasPyOpenSsl()) GTEST_SKIP() << "Debian's python3-openssl (DTLS) is not installed";
  std::string report = JexTestTempPath("cookie.report");
  std::unique_ptr<Peer> peer;
  uint16_t port = StartHostilePeer(&peer, "stateless-cookie", report, cert_, key_);
  ASSERT_NE(port, 0) << peer->Read();
  DtlsSrtpSetHandshakeLimits(2 * (JexTime)1000000000, DTLSSRTP_HELLO_VERIFY_REQUESTS, true);
  Open(JEX_DTLS_SETUP_PASSIVE, false);
  JexTestLogCapture log("error@SrtpPlugIn");
  session_->ops->start(session_);
  sockaddr_in to = Loopback(port);
  const auto start = std::chrono::steady_clock::now();
  Relay(&to, true);
  const auto took = std::chrono::steady_clock::now() - start;
  DtlsSrtpSetHandshakeLimits(DTLSSRTP_HANDSHAKE_DEADLINE, DTLSSRTP_HELLO_VERIFY_REQUESTS, true);
  EXPECT_EQ(State(), DTLSSRTP_STATE_FAILED) << ReadFile(report);
  EXPECT_EQ(owner_.lost, 1);
  EXPECT_TRUE(Logged(log, "not complete 2000 ms after its start")) << log.Dump();
  EXPECT_FALSE(LastValue(report, "hellos").empty()) << ReadFile(report);
  const std::vector<JexCryptoFailure> failures = owner_.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kind, JEX_CRYPTOFAILURE_HandshakeTimeout) << failures[0].text;
  EXPECT_STREQ(failures[0].text, "not complete 2000 ms after its start");
  printf("handshake given up after %lld ms\n",
         (long long)std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

// Servers that fail the handshake each in their own way: the client's owner
// hears keysLost once, with the reason that tells them apart. (The deadline
// is 2 s here, 30 s in use.)
TEST_F(DtlsPeersTest, EachFailureReachesTheOwnerWithItsReason) {
  if (!HasPyOpenSsl()) GTEST_SKIP() << "Debian's python3-openssl (DTLS) is not installed";
  const struct {
    const char* mode;
    JexCryptoFailureKind kind;
    const char* text;  // the reason's text begins with it; null: OpenSSL's own reason
  } cases[] = {
      {"silent", JEX_CRYPTOFAILURE_HandshakeTimeout, "not complete 2000 ms after its start"},
      // OpenSSL's server answers the self-signed certificate its verify
      // callback refused with the alert for its verify error, unknown_ca.
      {"refuse-certificate", JEX_CRYPTOFAILURE_PeerAlert, "the peer sent the alert \"unknown CA\""},
      {"garbage", JEX_CRYPTOFAILURE_HandshakeError, nullptr},
      {"no-srtp", JEX_CRYPTOFAILURE_KeySetup, "the handshake selected no SRTP protection profile"},
  };
  DtlsSrtpSetHandshakeLimits(2 * (JexTime)1000000000, DTLSSRTP_HELLO_VERIFY_REQUESTS, true);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    std::string report = JexTestTempPath(std::string(k.mode) + ".report");
    std::unique_ptr<Peer> peer;
    uint16_t port = StartHostilePeer(&peer, k.mode, report, cert_, key_);
    ASSERT_NE(port, 0) << peer->Read();
    Open(JEX_DTLS_SETUP_PASSIVE, false);
    session_->ops->start(session_);
    sockaddr_in to = Loopback(port);
    Relay(&to, true);
    EXPECT_EQ(State(), DTLSSRTP_STATE_FAILED) << ReadFile(report);
    EXPECT_EQ(owner_.established, 0);
    const std::vector<JexCryptoFailure> failures = owner_.Failures();
    ASSERT_EQ(failures.size(), 1u) << ReadFile(report);
    EXPECT_EQ(failures[0].kind, k.kind)
        << JexCryptoFailureKindGetName(failures[0].kind) << ": " << failures[0].text;
    if (k.text != nullptr) {
      EXPECT_STREQ(failures[0].text, k.text);
    } else {
      // OpenSSL's reason for its own failure, with its packed code.
      EXPECT_EQ(ERR_GET_LIB(failures[0].code), ERR_LIB_SSL) << failures[0].code;
      EXPECT_STREQ(failures[0].text, ERR_reason_error_string(failures[0].code));
    }
    (*P())->destructSession(P(), session_);
    session_ = nullptr;
    owner_.lost = 0;
    std::lock_guard<std::mutex> hold(owner_.mutex);
    owner_.failures.clear();
  }
  DtlsSrtpSetHandshakeLimits(DTLSSRTP_HANDSHAKE_DEADLINE, DTLSSRTP_HELLO_VERIFY_REQUESTS, true);
}

// A server that asks for a renegotiation once the handshake is done: the
// client refuses it (the server reports the refusal, never a second
// handshake), stays established, and its SRTP keys are the server's.
TEST_F(DtlsPeersTest, AServerStartedRenegotiationIsRefused) {
  if (!HasPyOpenSsl()) GTEST_SKIP() << "Debian's python3-openssl (DTLS) is not installed";
  std::string report = JexTestTempPath("renegotiate.report");
  std::unique_ptr<Peer> peer;
  uint16_t port = StartHostilePeer(&peer, "renegotiate", report, cert_, key_);
  ASSERT_NE(port, 0) << peer->Read();
  Open(JEX_DTLS_SETUP_PASSIVE, false);
  ASSERT_TRUE(session_->ops->start(session_));
  sockaddr_in to = Loopback(port);
  Relay(&to, true, [&]() {
    if (State() == DTLSSRTP_STATE_FAILED) return true;
    const std::string text = ReadFile(report);
    return text.find("refused ") != std::string::npos ||
           text.find("renegotiated ") != std::string::npos;
  });
  const std::string text = ReadFile(report);
  EXPECT_NE(text.find("refused "), std::string::npos) << text << peer->Read();
  EXPECT_EQ(text.find("renegotiated "), std::string::npos) << text;
  EXPECT_EQ(State(), DTLSSRTP_STATE_ESTABLISHED);
  std::string keys = LastValue(report, "keys");
  for (char& c : keys) c = (char)toupper((unsigned char)c);
  EXPECT_EQ(keys, Material());
  EXPECT_EQ(owner_.lost, 0);
}

}  // namespace
