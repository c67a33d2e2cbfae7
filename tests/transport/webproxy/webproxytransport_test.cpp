// The web-proxy transport over the TCP transport on loopback, against a
// python3 proxy stand-in (Basic and NTLM challenges, a relay to an echo
// server, scripted answers, and a proxy that never answers).
#include "common/loopbackport.h"
#include "jex/transport/webproxy/jexcswebproxytransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/failingallocator.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

// The stand-in: argv[1] the folder (writes "ports" with "proxy echo"),
// argv[2] the mode. The proxy relays a tunnel to the echo server.
const char kStandIn[] = R"PY(
import base64, os, socket, struct, sys, threading
folder, mode = sys.argv[1], sys.argv[2]
echo = socket.socket(); echo.bind(("127.0.0.1", 0)); echo.listen(8)
proxy = socket.socket(); proxy.bind(("127.0.0.1", 0)); proxy.listen(8)
log = open(os.path.join(folder, "requests"), "a")

def echo_loop():
    while True:
        c, _ = echo.accept()
        def serve(c):
            while True:
                b = c.recv(65536)
                if not b: break
                c.sendall(b)
            c.close()
        threading.Thread(target=serve, args=(c,), daemon=True).start()

def read_header(c):
    data = b""
    while b"\r\n\r\n" not in data:
        b = c.recv(1)
        if not b: return None
        data += b
    return data.decode("latin-1")

def auth(header):
    for line in header.split("\r\n"):
        if line.lower().startswith("proxy-authorization:"):
            return line.split(":", 1)[1].strip()
    return None

def relay(c, port):
    d = socket.create_connection(("127.0.0.1", port))
    def pump(a, b):
        try:
            while True:
                x = a.recv(65536)
                if not x: break
                b.sendall(x)
        except OSError: pass
        try: b.shutdown(socket.SHUT_WR)
        except OSError: pass
    threading.Thread(target=pump, args=(d, c), daemon=True).start()
    pump(c, d)

def challenge():
    flags = 0x00000001 | 0x00000200 | 0x00080000
    return b"NTLMSSP\0" + struct.pack("<I", 2) + b"\0" * 8 + struct.pack("<I", flags) + bytes(range(1, 9)) + b"\0" * 16

def deny(c, headers):
    body = b"denied, try again"
    c.sendall(("HTTP/1.1 407 Proxy Authentication Required\r\n" + headers +
               "Content-Length: %d\r\n\r\n" % len(body)).encode() + body)

def serve(c):
    if mode.startswith("tls"):
        import ssl
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
        try: c = ctx.wrap_socket(c, server_side=True)
        except (OSError, ssl.SSLError): c.close(); return
    while True:
        h = read_header(c)
        if h is None: break
        first = h.split("\r\n")[0]
        log.write(first + " | " + (auth(h) or "-").split(" ")[0] + "\n"); log.flush()
        port = int(first.split(" ")[1].rsplit(":", 1)[1])
        a = auth(h)
        if mode == "silent":
            threading.Event().wait(); return
        if mode.startswith("status"):
            c.sendall(("HTTP/1.1 %s Nope\r\nContent-Length: 0\r\n\r\n" % mode[6:]).encode()); break
        if mode == "nochallenge":
            deny(c, ""); break
        if mode == "extra":
            c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\nearly bytes"); relay(c, port); return
        if mode.startswith("basic") or mode == "tlsbasic":
            want = "Basic " + base64.b64encode(b"alice:secret").decode()
            if a == want and mode != "basicwrong":
                c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n"); relay(c, port); return
            deny(c, "Proxy-Authenticate: Basic realm=\"x\"\r\n"); break
        if mode == "ntlm":
            if a is None:
                deny(c, "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n"); break
            token = base64.b64decode(a.split(" ", 1)[1])
            kind = struct.unpack("<I", token[8:12])[0]
            if token[:8] != b"NTLMSSP\0": break
            if kind == 1:
                deny(c, "Proxy-Authenticate: NTLM " + base64.b64encode(challenge()).decode() + "\r\n"); continue
            if kind == 3:
                c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n"); relay(c, port); return
            break
    c.close()

threading.Thread(target=echo_loop, daemon=True).start()
with open(os.path.join(folder, "ports.tmp"), "w") as f:
    f.write("%d %d" % (proxy.getsockname()[1], echo.getsockname()[1]))
os.rename(os.path.join(folder, "ports.tmp"), os.path.join(folder, "ports"))
while True:
    c, _ = proxy.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

class StandIn {
 public:
  StandIn(const std::string& folder, const char* mode) : folder_(folder) {
    std::ofstream(folder + "/standin.py") << kStandIn;
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      std::string script = folder + "/standin.py";
      execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), mode, (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 1000 && proxyPort == 0; ++i) {
      std::ifstream in(folder + "/ports");
      if (!(in >> proxyPort >> echoPort)) proxyPort = 0;
      if (proxyPort == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~StandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Requests() {
    std::ifstream in(folder_ + "/requests");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int proxyPort = 0;
  int echoPort = 0;

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

struct Events {
  JexTransportReceiverPlugIn* table;
  std::mutex mutex;
  std::condition_variable changed;
  int connectComplete = 0;
  bool connectSuccess = false;
  JexSocketStatus connectStatus = 0;
  int closed = 0;
  std::string data;

  JexTransportReceiver Get() { return &table; }
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};

Events* E_(JexTransportReceiver r) { return (Events*)r; }

void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus status) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  E_(r)->connectComplete++;
  E_(r)->connectSuccess = success;
  E_(r)->connectStatus = status;
  E_(r)->changed.notify_all();
}
void OnClosed(JexTransportReceiver r, JexTransportConnection, void*, JexSocketStatus) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  E_(r)->closed++;
  E_(r)->changed.notify_all();
}
void OnData(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t* bytes,
            JexSizeT length, bool, const JexSocketPacketInfo*) {
  std::lock_guard<std::mutex> lock(E_(r)->mutex);
  E_(r)->data.append((const char*)bytes, length);
  E_(r)->changed.notify_all();
}
JexTransportReceiverPlugIn g_table = {
    .connectComplete = &OnConnect,
    .connectionClosed = &OnClosed,
    .processData = &OnData,
};

class WebProxyTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsWebProxyInitialize()); }
  static void TearDownTestSuite() { JexCsWebProxyUninitialize(); }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override {
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    EXPECT_EQ(allocator_.Problems(), "");
  }

  // One tunnel through the proxy of stand-in s: bytes sent before and after
  // the tunnel is up come back from the echo server in order.
  struct Run {
    bool success = false;
    JexSocketStatus status = 0;
    std::string data;
  };
  Run Connect(JexCsWebProxyTransport* t, StandIn& s, bool exchange,
              const std::string& expectData = "") {
    Run run;
    Events events;
    events.table = &g_table;
    JexTransportPlugIn** plugIn = JexCsWebProxyTransportGetPlugIn(t);
    JexTransportAddress local, remote;
    EXPECT_NE(JexTransportAddressConstructDefault(&local, plugIn), nullptr);
    std::string target = "127.0.0.1:" + std::to_string(s.echoPort);
    EXPECT_NE(JexTransportAddressConstructFromName(&remote, plugIn, target.c_str(), target.size()),
              nullptr);
    JexSocketStatus status = 0;
    JexTransportSocket* socket = (*plugIn)->createSocket(plugIn, &local, &status);
    EXPECT_NE(socket, nullptr) << status;
    if (socket == nullptr) return run;
    EXPECT_TRUE(JexTransportSocketStart(socket, events.Get(), &status));
    int32_t state = 0;
    JexTransportConnection c =
        socket->plugIn->createConnection(socket, &remote, this, &state, &status);
    EXPECT_NE(c, nullptr) << status;
    if (c != nullptr) {
      EXPECT_EQ(state, JEX_TRANSPORT_CONNECTSTATE_CONNECTING);
      if (exchange) {
        EXPECT_TRUE((*c)->send(c, "before ", 7));
      }
      EXPECT_TRUE(events.WaitFor([&] { return events.connectComplete > 0; }));
      run.success = events.connectSuccess;
      run.status = events.connectStatus;
      if (run.success && exchange) {
        EXPECT_EQ((*c)->getState(c), JEX_TRANSPORTCONNECTIONSTATE_CONNECTED);
        EXPECT_TRUE((*c)->send(c, "after", 5));
        EXPECT_TRUE(events.WaitFor([&] { return events.data.size() >= 12; }));
      }
      if (!expectData.empty()) {
        EXPECT_TRUE(events.WaitFor([&] { return events.data.size() >= expectData.size(); }));
      }
      {
        std::lock_guard<std::mutex> lock(events.mutex);
        run.data = events.data;
      }
      socket->plugIn->destroyConnection(socket, c);
    }
    socket->plugIn->stop(socket);
    (*plugIn)->destroySocket(plugIn, socket);
    JexTransportAddressDestruct(&remote);
    JexTransportAddressDestruct(&local);
    EXPECT_EQ(events.connectComplete, 1);
    return run;
  }
  std::string ProxyText(const StandIn& s) { return "127.0.0.1:" + std::to_string(s.proxyPort); }

  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexTestFailingAllocator allocator_;
  JexTestTempFolder folder_{"webproxytransport"};
};

TEST_F(WebProxyTransportTest, BasicChallengeThenTunnelBothWays) {
  StandIn s(folder_.Path(), "basic");
  ASSERT_NE(s.proxyPort, 0);
  JexCsWebProxyTransport t;
  ASSERT_NE(JexCsWebProxyTransportConstruct(&t, "TCP", JexTcpTransportGetPlugIn(&tcp_), false,
                                            false, nullptr, nullptr, ProxyText(s).c_str(),
                                            "alice:secret", allocator_.Get()),
            nullptr);
  EXPECT_STREQ(
      (*JexCsWebProxyTransportGetPlugIn(&t))->getAddressType(JexCsWebProxyTransportGetPlugIn(&t)),
      "TCP");
  Run first = Connect(&t, s, true);
  EXPECT_TRUE(first.success) << std::hex << first.status;
  EXPECT_EQ(first.data, "before after");
  // The next connection starts with the scheme that got through.
  Run second = Connect(&t, s, true);
  EXPECT_TRUE(second.success) << std::hex << second.status;
  std::string target = "CONNECT 127.0.0.1:" + std::to_string(s.echoPort) + " HTTP/1.0";
  EXPECT_EQ(s.Requests(), target + " | -\n" + target + " | Basic\n" + target + " | Basic\n");
  JexCsWebProxyTransportDestruct(&t);
}

TEST_F(WebProxyTransportTest, NtlmExchangeSkipsNegotiateAndTunnels) {
  StandIn s(folder_.Path(), "ntlm");
  ASSERT_NE(s.proxyPort, 0);
  JexCsWebProxyTransport t;
  ASSERT_NE(JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), false,
                                            false, nullptr, nullptr, ProxyText(s).c_str(),
                                            "corp\\alice:secret", allocator_.Get()),
            nullptr);
  EXPECT_EQ(JexStringGetCStr(&t.domain), std::string("corp"));
  EXPECT_EQ(JexStringGetCStr(&t.user), std::string("alice"));
  Run first = Connect(&t, s, true);
  EXPECT_TRUE(first.success) << std::hex << first.status;
  EXPECT_EQ(first.data, "before after");
  Run second = Connect(&t, s, true);
  EXPECT_TRUE(second.success) << std::hex << second.status;
  std::string target = "CONNECT 127.0.0.1:" + std::to_string(s.echoPort) + " HTTP/1.0";
  EXPECT_EQ(s.Requests(), target + " | -\n" + target + " | NTLM\n" + target + " | NTLM\n" + target +
                              " | NTLM\n" + target + " | NTLM\n");
  JexCsWebProxyTransportDestruct(&t);
}

TEST_F(WebProxyTransportTest, FailedAnswersReachTheOwnerWithTheirStatus) {
  struct Case {
    const char* mode;
    const char* authInfo;
    JexSocketStatus status;
  } cases[] = {
      {"status403", nullptr, JEX_CSWEBPROXY_STATUS_UNEXPECTED},
      {"status401", nullptr, JEX_CSWEBPROXY_STATUS_AUTH_FAILED},
      {"nochallenge", "alice:secret", JEX_CSWEBPROXY_STATUS_NO_SCHEME},
      {"basic", nullptr, JEX_CSWEBPROXY_STATUS_AUTH_REQUIRED},
      {"basicwrong", "alice:secret", JEX_CSWEBPROXY_STATUS_AUTH_FAILED},
  };
  for (const Case& c : cases) {
    JexTestTempFolder folder("webproxycase");
    StandIn s(folder.Path(), c.mode);
    ASSERT_NE(s.proxyPort, 0) << c.mode;
    JexCsWebProxyTransport t;
    ASSERT_NE(JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), false,
                                              false, nullptr, nullptr, ProxyText(s).c_str(),
                                              c.authInfo, allocator_.Get()),
              nullptr);
    Run run = Connect(&t, s, false);
    EXPECT_FALSE(run.success) << c.mode;
    EXPECT_EQ(run.status, c.status) << c.mode << std::hex << " got " << run.status;
    JexCsWebProxyTransportDestruct(&t);
  }
}

TEST_F(WebProxyTransportTest, BytesAfterTheAnswerGoToTheOwner) {
  StandIn s(folder_.Path(), "extra");
  ASSERT_NE(s.proxyPort, 0);
  JexCsWebProxyTransport t;
  ASSERT_NE(JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), false,
                                            false, nullptr, nullptr, ProxyText(s).c_str(), nullptr,
                                            allocator_.Get()),
            nullptr);
  Run run = Connect(&t, s, false, "early bytes");
  EXPECT_TRUE(run.success);
  EXPECT_EQ(run.data, "early bytes");
  JexCsWebProxyTransportDestruct(&t);
}

TEST_F(WebProxyTransportTest, SilentProxyTimesOut) {
  StandIn s(folder_.Path(), "silent");
  ASSERT_NE(s.proxyPort, 0);
  JexCsWebProxyTransport t;
  ASSERT_NE(JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), false,
                                            false, nullptr, nullptr, ProxyText(s).c_str(), nullptr,
                                            allocator_.Get()),
            nullptr);
  JexCsWebProxyTransportSetConnectTimeout(&t, &loop_.timerManager, 200000000LL);
  Run run = Connect(&t, s, false);
  EXPECT_FALSE(run.success);
  EXPECT_EQ(run.status, JEX_CSWEBPROXY_STATUS_RECEIVE);
  JexCsWebProxyTransportDestruct(&t);
}

// A free loopback port for a server that wants its port in a file.
TEST_F(WebProxyTransportTest, TinyproxyWithBasicAuthentication) {
  StandIn echo(folder_.Path(), "silent");  // only its echo server is used
  ASSERT_NE(echo.echoPort, 0);
  int port = jextest::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  std::string conf = folder_.Path() + "/tinyproxy.conf";
  std::ofstream(conf) << "Port " << port
                      << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\n"
                      << "BasicAuth alice secret\nLogFile \"" << folder_.Path()
                      << "/tinyproxy.log\"\n";
  pid_t pid = JexTestForkPeer();
  if (pid == 0) {
    execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), (char*)nullptr);
    _exit(127);
  }
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = jextest::LoopbackAccepts(port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (up) {
    JexCsWebProxyTransport t;
    std::string proxy = "127.0.0.1:" + std::to_string(port);
    ASSERT_NE(JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), false,
                                              false, nullptr, nullptr, proxy.c_str(),
                                              "alice:secret", allocator_.Get()),
              nullptr);
    Run run = Connect(&t, echo, true);
    EXPECT_TRUE(run.success) << std::hex << run.status;
    EXPECT_EQ(run.data, "before after");
    JexCsWebProxyTransportDestruct(&t);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(up) << "tinyproxy did not start";
}

TEST_F(WebProxyTransportTest, TlsToTheProxyIsVerified) {
  std::string dir = folder_.Path();
  std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -days 2 -keyout " +
      dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  StandIn s(dir, "tlsbasic");
  ASSERT_NE(s.proxyPort, 0);
  std::string ca = dir + "/cert.pem";
  for (bool trusted : {true, false}) {
    JexCsWebProxyTransport t;
    ASSERT_NE(
        JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), true, true,
                                        trusted ? ca.c_str() : nullptr, nullptr,
                                        ProxyText(s).c_str(), "alice:secret", allocator_.Get()),
        nullptr);
    Run run = Connect(&t, s, trusted);
    EXPECT_EQ(run.success, trusted) << std::hex << run.status;
    if (trusted) {
      EXPECT_EQ(run.data, "before after");
    } else {
      EXPECT_EQ(run.status, (JexSocketStatus)JEX_CSTLS_STATUS_HANDSHAKE_FAILED);
    }
    JexCsWebProxyTransportDestruct(&t);
  }
}

TEST_F(WebProxyTransportTest, AuthInfoWithoutColonFailsConstruction) {
  JexCsWebProxyTransport t;
  EXPECT_EQ(JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), false,
                                            false, nullptr, nullptr, "127.0.0.1:3128", "alice",
                                            allocator_.Get()),
            nullptr);
  EXPECT_EQ(JexCsWebProxyTransportConstruct(&t, nullptr, nullptr, false, false, nullptr, nullptr,
                                            "127.0.0.1:3128", nullptr, allocator_.Get()),
            nullptr);
  ASSERT_NE(JexCsWebProxyTransportConstruct(&t, nullptr, JexTcpTransportGetPlugIn(&tcp_), false,
                                            false, nullptr, nullptr, "127.0.0.1:3128", "alice:pw",
                                            allocator_.Get()),
            nullptr);
  EXPECT_EQ(JexStringGetCStr(&t.domain), std::string(""));
  JexCsWebProxyTransportDestruct(&t);
}

TEST_F(WebProxyTransportTest, ConstructorsUnderFailingAllocations) {
  JexTransportPlugIn** lower = JexTcpTransportGetPlugIn(&tcp_);
  for (bool tls : {false, true}) {
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexCsWebProxyTransport t;
      if (JexCsWebProxyTransportConstruct(&t, "TCP", lower, tls, false, nullptr, nullptr,
                                          "127.0.0.1:3128", "corp\\alice:pw", a) == nullptr)
        return false;
      JexTransportPlugIn** p = JexCsWebProxyTransportGetPlugIn(&t);
      JexTransportAddress address, copy;
      bool ok = JexTransportAddressConstructFromName(&address, p, "127.0.0.1:5", 11) != nullptr;
      if (ok) {
        ok = JexTransportAddressConstructCopy(&copy, &address) != nullptr;
        if (ok) {
          char text[64];
          ok = (*p)->addressToString(p, &copy, text, sizeof(text)) == 11;
          JexTransportAddressDestruct(&copy);
        }
        JexTransportAddressDestruct(&address);
      }
      JexCsWebProxyTransportDestruct(&t);
      return ok;
    });
  }
}

}  // namespace
