// The connection manager's stack with its proxy layers, against real peers
// on loopback: the media-proxy stand-in (plain, and behind stunnel4 with
// certificates made by the openssl CLI) and tinyproxy as a CONNECT proxy.
// A framed message goes to the stand-in's echo target and comes back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/logcapture.h"
#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "transport/pythonpeer.h"
#include "transport/zelkaproxy/tcpproxystandin.h"

namespace csconnmgrstack_test {

namespace {

struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  int established = 0;
  int closed = 0;
  std::string messages;
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};
void OnEstablished(JexCsConnMgrConn*, void* user) {
  Events* e = static_cast<Events*>(user);
  std::lock_guard<std::mutex> lock(e->mutex);
  ++e->established;
  e->changed.notify_all();
}
void OnClosed(JexCsConnMgrConn*, void* user) {
  Events* e = static_cast<Events*>(user);
  std::lock_guard<std::mutex> lock(e->mutex);
  ++e->closed;
  e->changed.notify_all();
}
void OnMessage(JexCsConnMgrConn*, void* user, const char* msg, JexSizeT length) {
  Events* e = static_cast<Events*>(user);
  std::lock_guard<std::mutex> lock(e->mutex);
  e->messages.append(msg, length);
  e->changed.notify_all();
}
void OnNew(JexCsConnMgr*, void*, JexCsConnMgrConn*) {}
const JexCsConnMgrCallbacks kCallbacks = {
    .connEstablished = &OnEstablished, .connClosed = &OnClosed, .msgReceived = &OnMessage};

// A server program of the system run on loopback until the test ends.
class Server {
 public:
  Server(std::vector<std::string> argv, int port) {
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(&a[0]);
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    for (int i = 0; i < 1000 && !up_; ++i) {
      up_ = jextest::LoopbackAccepts(port);
      if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Up() const { return up_; }

 private:
  pid_t pid_ = -1;
  bool up_ = false;
};

class CsConnMgrStackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsConnMgrInitialize()); }
  static void TearDownTestSuite() { JexCsConnMgrUninitialize(); }
  void SetUp() override {
    ASSERT_TRUE(standIn_.ReadLine(&proxyPort_));
    ASSERT_TRUE(standIn_.ReadLine(&echoPort_));
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "StackTimer", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    standIn_.WriteLine("quit");
    JexTimerManagerDestruct(&timers_);
  }
  // Connects through the stack that info describes; true when the echo of
  // a framed message came back. The stand-in is told to open the target
  // when it is in the road.
  bool RoundTrip(const JexCsProxyInfo& info, bool throughStandIn, bool expectOpen) {
    Events events;
    JexTestLogCapture log("warning@all");
    JexCsConnMgr mgr;
    if (JexCsConnMgrConstruct(&mgr, &timers_, 1, JexThreadGetNormalPriority(), &info, 256, false,
                              true, 0, &kCallbacks, &OnNew, nullptr) == nullptr)
      return false;
    JexCsConnMgrStart(&mgr);
    JexCsConnMgrConn* conn = JexCsConnMgrNewConn(&mgr, false, &events);
    JexString address;
    JexStringConstructCStr(&address, ("127.0.0.1:" + echoPort_).c_str(), JexMemoryGetAllocator());
    bool atOnce = false;
    bool ok = JexCsConnMgrEstablishConn(&mgr, conn, &address, 10000000000LL, 0, &atOnce);
    JexStringDestruct(&address);
    std::string line;
    if (ok && throughStandIn && expectOpen) {
      ok = standIn_.ReadLine(&line) && line == "open 2001 127.0.0.1:" + echoPort_;
      EXPECT_TRUE(ok) << "the proxy reported: " << line;
      if (ok) standIn_.WriteLine("accept");
    }
    if (ok)
      ok = events.WaitFor([&] { return events.established + events.closed > 0; }) &&
           events.established == 1;
    if (ok) ok = JexCsConnMgrConnSendMsg(conn, "hello", 5);
    if (ok) ok = events.WaitFor([&] { return events.messages == "hello"; });
    if (ok && throughStandIn) {
      // The stand-in saw the frame's two pieces (header, message) as one
      // TCP Data message each.
      ok = standIn_.ReadLine(&line) && line.compare(0, 12, "data 2002 JX") == 0;
      EXPECT_TRUE(ok) << "the proxy reported: " << line;
      ok = ok && standIn_.ReadLine(&line) && line == "data 2002 hello";
      EXPECT_TRUE(ok) << "the proxy reported: " << line;
    }
    JexCsConnMgrDeleteConn(&mgr, conn);
    JexCsConnMgrConnDestroy(conn);
    JexCsConnMgrDestruct(&mgr);
    if (throughStandIn && expectOpen) {
      standIn_.WriteLine("stay");  // no close from the proxy
      standIn_.WriteLine("next");
    }
    if (!expectOpen) {
      EXPECT_EQ(events.closed, 1) << "a failed connect is reported";
    }
    if (ok != expectOpen) ADD_FAILURE() << log.Dump();
    return ok;
  }
  JexString* Text(JexString* s, const std::string& text) {
    return JexStringConstructCStr(s, text.c_str(), JexMemoryGetAllocator());
  }

  JexTestPythonPeer standIn_{kJexTestTcpProxyStandIn, {""}};
  std::string proxyPort_, echoPort_;
  JexTimerManager timers_;
  JexTestTempFolder folder_;
};

TEST_F(CsConnMgrStackTest, PlainConnectionsGoThroughEveryProxyLayerBuilt) {
  int webPort = jextest::FreeLoopbackPort();
  std::string conf = folder_.Path() + "/tinyproxy.conf";
  std::ofstream(conf) << "Port " << webPort
                      << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\n"
                      << "LogFile \"" << folder_.Path() << "/tinyproxy.log\"\n";
  Server tinyproxy({"/usr/bin/tinyproxy", "-d", "-c", conf}, webPort);
  ASSERT_TRUE(tinyproxy.Up()) << "tinyproxy did not start";
  JexString host, none;
  Text(&host, "127.0.0.1");
  Text(&none, "");
  (void)none;
  const struct {
    const char* name;
    bool media;
    bool web;
  } cases[] = {{"media proxy", true, false}, {"web proxy", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JexCsProxyInfo info = {};
    if (c.media) {
      info.zelkaProxyAddress = &host;
      info.zelkaProxyPort = (uint16_t)std::stoi(proxyPort_);
    }
    if (c.web) {
      info.webProxyAddress = &host;
      info.webProxyPort = (uint16_t)webPort;
    }
    EXPECT_TRUE(RoundTrip(info, c.media, true));
  }
  JexStringDestruct(&none);
  JexStringDestruct(&host);
}

TEST_F(CsConnMgrStackTest, TlsToTheMediaProxyIsVerified) {
  const std::string dir = folder_.Path();
  auto make = [&](const std::string& name, const std::string& san, const std::string& days) {
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=proxy -addext "
                          "subjectAltName=" + san + " -days " + days + " -keyout " + dir + "/" +
                          name + ".key -out " + dir + "/" + name + ".pem >/dev/null 2>&1";
    return system(command.c_str()) == 0;
  };
  ASSERT_TRUE(make("good", "IP:127.0.0.1", "2"));
  ASSERT_TRUE(make("otherhost", "DNS:other.invalid", "2"));
  ASSERT_TRUE(make("stranger", "IP:127.0.0.1", "2"));
  // An expired certificate: self-signed by `openssl ca` for one day in 2020.
  std::ofstream(dir + "/ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndir = " << dir
                                 << "\ndatabase = " << dir << "/index.txt\nnew_certs_dir = " << dir
                                 << "\nserial = " << dir << "/serial\ndefault_md = sha256\n"
                                 << "policy = p\ncopy_extensions = copy\n[p]\n"
                                 << "commonName = supplied\n";
  std::ofstream(dir + "/index.txt");
  std::ofstream(dir + "/serial") << "01\n";
  std::string expired =
      "openssl req -new -newkey rsa:2048 -nodes -subj /CN=proxy -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " + dir + "/expired.key -out " + dir +
      "/expired.csr >/dev/null 2>&1 && openssl ca -batch -config " + dir +
      "/ca.cnf -selfsign -keyfile " + dir + "/expired.key -in " + dir +
      "/expired.csr -startdate 20200101000000Z -enddate 20200102000000Z -out " + dir +
      "/expired.pem >/dev/null 2>&1";
  bool haveExpired = system(expired.c_str()) == 0;
  const struct {
    const char* name;
    const char* served;   // the certificate stunnel presents
    const char* trusted;  // the CA list given
    bool opens;
  } cases[] = {
      {"valid", "good", "good", true},
      {"wrong host", "otherhost", "otherhost", false},
      {"self-signed, not trusted", "stranger", "good", false},
      {"expired", "expired", "expired", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.served) == "expired" && !haveExpired) {
      GTEST_LOG_(INFO) << "openssl cannot backdate a certificate here; expired case skipped";
      continue;
    }
    int tlsPort = jextest::FreeLoopbackPort();
    std::string conf = dir + "/stunnel-" + c.served + ".conf";
    std::ofstream(conf) << "foreground = yes\npid =\n[proxy]\naccept = 127.0.0.1:" << tlsPort
                        << "\nconnect = 127.0.0.1:" << proxyPort_ << "\ncert = " << dir << "/"
                        << c.served << ".pem\nkey = " << dir << "/" << c.served << ".key\n";
    Server stunnel({"/usr/bin/stunnel4", conf}, tlsPort);
    ASSERT_TRUE(stunnel.Up()) << "stunnel4 did not start";
    JexString host, ca;
    Text(&host, "127.0.0.1");
    Text(&ca, dir + "/" + c.trusted + ".pem");
    JexCsProxyInfo info = {};
    info.zelkaProxyAddress = &host;
    info.zelkaProxyPort = (uint16_t)tlsPort;
    info.zelkaProxyUseTls = true;
    info.zelkaProxyTls12Only = true;
    info.zelkaProxyCaList = &ca;
    EXPECT_EQ(RoundTrip(info, true, c.opens), c.opens);
    JexStringDestruct(&ca);
    JexStringDestruct(&host);
  }
}

}  // namespace

}  // namespace csconnmgrstack_test
