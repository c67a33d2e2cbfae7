// The connector end to end against a real Prosody: a tenant token signs in
// over a secure WebSocket at a loopback port, with the certificate of the
// test's own authority; the service announces a room host (a python3-slixmpp
// component), the connector's room on it is entered, and the host's refusal
// of a media route unwinds the connect to Ready.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopbackport.h"
#include "common/madeonce.h"
#include "common/peerprocess.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorsettings.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/exports/zelkaconnectorexports_gen.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "tests/common/tempfolder.h"

namespace zelkaconnectorprosody_test {

namespace {

using Events = std::vector<std::string>;

std::mutex reportsMutex;
std::condition_variable reportsChanged;
Events reports;
void Report(const std::string& r) {
  std::lock_guard<std::mutex> l(reportsMutex);
  reports.push_back(r);
  reportsChanged.notify_all();
}
void OnSuccess(const JexSharedVoidPtr*) { Report("success"); }
void OnFailure(const JexSharedVoidPtr*, int32_t reason) {
  Report(std::string("failure ") + ZelkaConnectorFailReasonName(reason));
}
void OnDisconnected(const JexSharedVoidPtr*, int32_t reason) {
  Report(std::string("disconnected ") + ZelkaConnectorDisconnectReasonName(reason));
}

// A test that cannot run here is skipped with the reason; one whose set-up
// failed (no reason: the failure is recorded) ends.
#define SKIP_OR_END(reason)                          \
  do {                                               \
    if (!(reason).empty()) GTEST_SKIP() << (reason); \
    return;                                          \
  } while (0)

// The application's camera: a copy of the virtual source's handle.
JexSharedVoidPtr camera{};
void OnCameraAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
  if (camera.refCount == nullptr) JexSharedVoidPtrConstructCopy(&camera, source);
}

// A TCP relay on a loopback port in front of the server's: it carries the
// bytes of every connection both ways until Cut, which closes them all (the
// server cutting the stream) and every one that comes after.
class Relay {
 public:
  explicit Relay(uint16_t target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener_ < 0 || bind(listener_, (sockaddr*)&a, sizeof a) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, (sockaddr*)&a, &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) close(fd);
    if (listener_ >= 0) close(listener_);
  }
  uint16_t Port() const { return port_; }
  void Cut() { cut_ = true; }
  int Cuts() const { return cuts_; }
  // The bytes carried either way so far.
  size_t Carried() const { return carried_; }

 private:
  void Run() {
    char buffer[65536];
    while (!stop_) {
      if (cut_) {
        for (int fd : fds_) {
          shutdown(fd, SHUT_RDWR);
          close(fd);
          ++cuts_;
        }
        fds_.clear();
      }
      std::vector<pollfd> polled = {{listener_, POLLIN, 0}};
      for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
      if (poll(polled.data(), polled.size(), 20) <= 0) continue;
      if (polled[0].revents & POLLIN) {
        int client = accept(listener_, nullptr, nullptr);
        int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target_);
        if (client >= 0 && !cut_ && server >= 0 && connect(server, (sockaddr*)&a, sizeof a) == 0) {
          fds_.push_back(client);
          fds_.push_back(server);
        } else {
          if (client >= 0) close(client);
          if (server >= 0) close(server);
        }
        continue;  // the list changed
      }
      for (size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        const size_t index = i - 1, peer = index ^ 1u;
        const ssize_t n = read(fds_[index], buffer, sizeof buffer);
        bool ok = n > 0;
        for (ssize_t sent = 0; ok && sent < n;) {
          const ssize_t w = write(fds_[peer], buffer + sent, n - sent);
          ok = w > 0;
          sent += w > 0 ? w : 0;
        }
        carried_ += n > 0 ? static_cast<size_t>(n) : 0;
        if (!ok) {
          // One side went: the pair goes (the higher index first).
          const size_t first = index & ~size_t{1};
          close(fds_[first + 1]);
          close(fds_[first]);
          fds_.erase(fds_.begin() + first, fds_.begin() + first + 2);
        }
        break;  // the list may have changed
      }
    }
  }
  uint16_t target_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fds_;  // pairs: the client's side, then the server's
  std::atomic<bool> stop_{false}, cut_{false};
  std::atomic<int> cuts_{0};
  std::atomic<size_t> carried_{0};
  std::thread thread_;
};

// "t\0node@domain\0" "7\0": the account node_domain@localhost, the tenant
// resource "demo_domain" for the resource id "demo".
const char kTenantToken[] = "dABub2RlQGRvbWFpbgA3AA==";

class ZelkaConnectorProsodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(reportsMutex);
      reports.clear();
    }
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ZelkaConnectorSetPeerOps(nullptr);  // the real user and room
    ASSERT_NE(ZelkaConnectorConstruct(&handle_, nullptr, 0, 8, nullptr, 0), nullptr);
    c_ = static_cast<ZelkaConnector*>(handle_.object);
  }
  void TearDown() override {
    StopRoomHost();
    JexSharedVoidPtrDestruct(&handle_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
  }

  // Prosody for "localhost": the token's account, TLS WebSocket at
  // "/ws-xmpp" on the server's MorePort(0) with a certificate of an
  // authority (both made once for the process, copied here), and the
  // component "rooms.localhost" on its MorePort(1). Empty users when
  // openssl cannot make the certificates.
  JexTestProsodyOptions Server() {
    const std::string dir = temp_.Path();
    JexTestProsodyOptions o;
    if (!JexTestFilesMadeOnce(
            "prosody-authority",
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=TestAuthority "
            "-keyout ca.key -out ca.crt >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes "
            "-subj /CN=localhost -keyout server.key -out server.csr >/dev/null 2>&1 && "
            "printf 'subjectAltName=DNS:localhost\\n' > san.ext && openssl x509 -req -in "
            "server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext -out "
            "server.crt >/dev/null 2>&1",
            dir))
      return o;
    o.modules.push_back("websocket");
    o.users = {{"node_domain", kTenantToken}};
    o.ListenOn({"https", "component"});
    o.extra = "https_ssl = { key = \"" + dir + "/server.key\", certificate = \"" + dir +
              "/server.crt\" }\nhttp_paths = { websocket = \"/ws-xmpp\" }\n"
              "cross_domain_websocket = true\n";
    o.hosts =
        "VirtualHost \"localhost\"\nComponent \"rooms.localhost\"\n"
        "  component_secret = \"r00ms\"\n";
    return o;
  }
  // The server of Server(), with extra added to its configuration, and the
  // room host in the mode given, both listening (its HTTPS port the
  // server's MorePort(0)). Null, with the reason to skip in *skip (empty
  // after a failure it reported), when they are not.
  std::unique_ptr<JexTestProsody> ServerWithRoomHost(const char* mode, const std::string& extra,
                                                     std::string* skip) {
    if (access("/usr/bin/python3", X_OK) != 0 ||
        system("/usr/bin/python3 -c 'import slixmpp' >/dev/null 2>&1") != 0) {
      *skip = "python3-slixmpp is not installed";
      return nullptr;
    }
    JexTestProsodyOptions o = Server();
    if (o.users.empty()) {
      *skip = "openssl could not make the test's certificates";
      return nullptr;
    }
    o.extra += extra;
    auto prosody = std::make_unique<JexTestProsody>(o);
    if (!prosody->Up()) {
      *skip = prosody->Why();
      return nullptr;
    }
    if (!StartRoomHost(prosody->MorePort(1), mode)) {
      ADD_FAILURE() << "the room host did not sign in: " << Read(hostReports_ + ".log")
                    << prosody->Log();
      skip->clear();
      return nullptr;
    }
    return prosody;
  }
  std::string Authority() {
    std::ifstream in(temp_ / "ca.crt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The room host on componentPort in the mode given (connectorroomhost.py);
  // false when it does not sign in.
  bool StartRoomHost(uint16_t componentPort, const char* mode = "refuse") {
    hostReports_ = temp_ / "roomhost.txt";
    // A report of an earlier host is never read as this one's.
    unlink(hostReports_.c_str());
    host_ = JexTestForkPeer();
    if (host_ == 0) {
      int fd = open(hostReports_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 3);
      int log = open((hostReports_ + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, 1);
      dup2(log, 2);
      const std::string port = std::to_string(componentPort);
      execl("/usr/bin/python3", "python3",
            JEX_TEST_SOURCE_DIR "/tests/zelkaclient/connectorroomhost.py", port.c_str(),
            "rooms.localhost", "r00ms", mode, (char*)nullptr);
      _exit(127);
    }
    return !HostLine("ready").empty();
  }
  void StopRoomHost() {
    if (host_ > 0) {
      kill(host_, SIGKILL);
      waitpid(host_, nullptr, 0);
    }
    host_ = -1;
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The room host's first line that begins with start (bounded wait).
  std::string HostLine(const std::string& start) {
    for (int i = 0; i < 2000; ++i) {
      std::istringstream in(Read(hostReports_));
      for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }
  Events WaitReports(size_t n, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> l(reportsMutex);
    reportsChanged.wait_for(l, bound, [&] { return reports.size() >= n; });
    return reports;
  }
  int32_t State() { return ZelkaConnectorGetState(c_); }
  bool WaitState(int32_t state) {
    for (int i = 0; i < 3000 && State() != state; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return State() == state;
  }

  JexTestTempFolder temp_{"zelkaconnectorprosody"};
  std::string machineIdPath_;
  std::string hostReports_;
  pid_t host_ = -1;
  JexSharedVoidPtr handle_;
  ZelkaConnector* c_ = nullptr;
};

TEST_F(ZelkaConnectorProsodyTest, TenantTokenConnectEntersTheRoomOfTheAnnouncedRoomHost) {
  std::string skip;
  std::unique_ptr<JexTestProsody> server = ServerWithRoomHost("refuse", "", &skip);
  if (server == nullptr) SKIP_OR_END(skip);
  const uint16_t httpsPort = server->MorePort(0);
  JexTestProsody& prosody = *server;

  ASSERT_TRUE(ZelkaConnectorSetCertificateAuthorityList(c_, Authority().c_str()));
  const std::string host = "localhost:" + std::to_string(httpsPort);
  ASSERT_TRUE(ZelkaConnectorConnect(c_, host.c_str(), kTenantToken, "Alice", "demo", &OnSuccess,
                                    &OnFailure, &OnDisconnected));
  // Signed in, the room service found, the tenant's room entered.
  EXPECT_FALSE(HostLine("disco").empty()) << prosody.Log();
  EXPECT_FALSE(HostLine("join demo_domain@rooms.localhost/").empty())
      << Read(hostReports_) << prosody.Log();
  // The room host serves no conference: its refusal of the media route is
  // one onFailure, the room is left, the user logged out, the connector Ready.
  EXPECT_EQ(WaitReports(1), (Events{"failure ZELKA_CONNECTORFAILREASON_InvalidResourceId"}))
      << Read(hostReports_);
  EXPECT_FALSE(HostLine("leave demo_domain@rooms.localhost/").empty()) << Read(hostReports_);
  ASSERT_TRUE(WaitState(ZELKA_CONNECTORSTATE_Ready));
  for (int i = 0;
       i < 3000 && ZelkaUserGetState(ZelkaUserGet(&c_->user, "test")) != ZELKA_USERSTATE_Idle; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ZelkaUserGetState(ZelkaUserGet(&c_->user, "test")), ZELKA_USERSTATE_Idle);
  EXPECT_EQ(c_->room.object, nullptr);
  EXPECT_EQ(WaitReports(1).size(), 1u);

  // Ready again: the same connect goes the same road a second time.
  ASSERT_TRUE(ZelkaConnectorConnect(c_, host.c_str(), kTenantToken, "Alice", "demo", &OnSuccess,
                                    &OnFailure, &OnDisconnected));
  EXPECT_EQ(WaitReports(2), (Events{"failure ZELKA_CONNECTORFAILREASON_InvalidResourceId",
                                    "failure ZELKA_CONNECTORFAILREASON_InvalidResourceId"}))
      << Read(hostReports_);
  ASSERT_TRUE(WaitState(ZELKA_CONNECTORSTATE_Ready));
}

// A server whose certificate the connector has no authority for is
// refused: one onFailure, the connector Ready, nothing entered.
TEST_F(ZelkaConnectorProsodyTest, AnUntrustedServerFailsTheConnectOnce) {
  JexTestProsodyOptions o = Server();
  if (o.users.empty()) GTEST_SKIP() << "openssl could not make the test's certificates";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpsPort = prosody.MorePort(0);
  const std::string host = "localhost:" + std::to_string(httpsPort);
  ASSERT_TRUE(ZelkaConnectorConnect(c_, host.c_str(), kTenantToken, "Alice", "demo", &OnSuccess,
                                    &OnFailure, &OnDisconnected));
  Events got = WaitReports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("failure ", 0), 0u) << got[0];
  ASSERT_TRUE(WaitState(ZELKA_CONNECTORSTATE_Ready));
  EXPECT_EQ(c_->room.object, nullptr);
}

// The same road taken by a C99 client that uses only the connector's
// exports, run as a process of its own.
TEST_F(ZelkaConnectorProsodyTest, AC99ClientTakesTheSameRoad) {
#ifndef JEX_CONNECTOR_CLIENT
  GTEST_SKIP() << "this build makes no shared library for the C99 client";
#define JEX_CONNECTOR_CLIENT ""
#endif
  std::string skip;
  std::unique_ptr<JexTestProsody> server = ServerWithRoomHost("refuse", "", &skip);
  if (server == nullptr) SKIP_OR_END(skip);
  const uint16_t httpsPort = server->MorePort(0);

  const std::string out = temp_ / "client.txt";
  const std::string host = "localhost:" + std::to_string(httpsPort);
  const std::string authority = temp_ / "ca.crt";
  const pid_t client = JexTestForkPeer();
  if (client == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 3);
    int log = open((out + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 1);
    dup2(log, 2);
    execl(JEX_CONNECTOR_CLIENT, "connectorclient", host.c_str(), kTenantToken, "demo",
          authority.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = -1;
  for (int i = 0; i < 9000; ++i) {
    if (waitpid(client, &status, WNOHANG) == client) break;
    status = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status == -1) {
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(out + ".log");
  EXPECT_EQ(Read(out), "registered\nfailure " +
                           std::to_string(ZELKA_CONNECTORFAILREASON_InvalidResourceId) + "\ndone\n")
      << Read(out + ".log");
  EXPECT_FALSE(HostLine("join demo_domain@rooms.localhost/").empty()) << Read(hostReports_);
  EXPECT_FALSE(HostLine("leave demo_domain@rooms.localhost/").empty()) << Read(hostReports_);
}

// Where the test's side ends a connect before it is connected: the relay
// cuts the stream as the connection opens (the sign-in begun), once the
// service was asked for its rooms (signed in), once the room was entered,
// or the room host sends a notice of 7 MB after the join.
enum class CutPoint { kOpened, kSignedIn, kJoined, kHugeNotice };

struct CutRow {
  const char* name;
  CutPoint point;
};

// A connect cut at any point of its road, while a camera is selected, is
// answered exactly once, by onFailure (it never was connected, so no
// onDisconnected follows), and unwinds to Ready with the room let go.
TEST_F(ZelkaConnectorProsodyTest, AConnectCutAtAnyPointOfItsRoadIsAnsweredOnceByAFailure) {
  const CutRow rows[] = {
      {"the stream cut as it opens", CutPoint::kOpened},
      {"the stream cut once signed in", CutPoint::kSignedIn},
      {"the stream cut after the join", CutPoint::kJoined},
      {"a notice of 7 MB after the join", CutPoint::kHugeNotice},
  };
  // A camera of the application's, selected before the connects.
  ASSERT_TRUE(ZelkaConnectorRegisterVirtualVideoSourceEventListener(c_, &OnCameraAdded, nullptr,
                                                                    nullptr, nullptr));
  ASSERT_TRUE(ZelkaConnectorCreateVirtualVideoSource(c_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera, "cam",
                                                     "Camera"));
  ASSERT_NE(camera.refCount, nullptr);
  ASSERT_TRUE(ZelkaConnectorSelectVirtualCamera(c_, &camera));
  for (const CutRow& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> l(reportsMutex);
      reports.clear();
    }
    StopRoomHost();
    std::string skip;
    // The notice must reach us: the server takes large stanzas from the host.
    std::unique_ptr<JexTestProsody> server =
        ServerWithRoomHost(row.point == CutPoint::kHugeNotice ? "flood" : "silent",
                           "component_stanza_size_limit = 16*1024*1024\n", &skip);
    if (server == nullptr) SKIP_OR_END(skip);
    const uint16_t httpsPort = server->MorePort(0);
    JexTestProsody& prosody = *server;
    Relay relay(httpsPort);
    ASSERT_NE(relay.Port(), 0);
    ASSERT_TRUE(ZelkaConnectorSetCertificateAuthorityList(c_, Authority().c_str()));
    const std::string host = "localhost:" + std::to_string(relay.Port());
    ASSERT_TRUE(ZelkaConnectorConnect(c_, host.c_str(), kTenantToken, "Alice", "demo",
                                      &OnSuccess, &OnFailure, &OnDisconnected));
    switch (row.point) {
      case CutPoint::kOpened:
        for (int i = 0; i < 3000 && relay.Carried() == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
      case CutPoint::kSignedIn:
        EXPECT_FALSE(HostLine("disco").empty()) << prosody.Log();
        break;
      case CutPoint::kJoined:
        EXPECT_FALSE(HostLine("join demo_domain@rooms.localhost/").empty())
            << Read(hostReports_) << prosody.Log();
        break;
      case CutPoint::kHugeNotice:
        EXPECT_FALSE(HostLine("join demo_domain@rooms.localhost/").empty())
            << Read(hostReports_) << prosody.Log();
        EXPECT_FALSE(HostLine("flooded").empty()) << Read(hostReports_ + ".log");
        break;
    }
    if (row.point != CutPoint::kHugeNotice) relay.Cut();
    Events got = WaitReports(1);
    ASSERT_EQ(got.size(), 1u) << Read(hostReports_);
    EXPECT_EQ(got[0].rfind("failure ", 0), 0u) << got[0];
    relay.Cut();  // a stream the notice left up goes as well
    EXPECT_TRUE(WaitState(ZELKA_CONNECTORSTATE_Ready));
    EXPECT_EQ(c_->room.object, nullptr);
    // Nothing more comes: no onDisconnected for a connect never connected.
    EXPECT_EQ(WaitReports(2, std::chrono::seconds(3)), got);
  }
  ASSERT_TRUE(ZelkaConnectorDestroyVirtualVideoSource(c_, &camera));
  JexSharedVoidPtrDestruct(&camera);
  JexSharedVoidPtrConstructDefault(&camera);
}

}  // namespace

}  // namespace zelkaconnectorprosody_test
