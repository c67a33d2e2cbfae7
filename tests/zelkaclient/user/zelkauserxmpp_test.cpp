// Logins through the user's own XMPP service against a real Prosody with
// its WebSocket module on a loopback port.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/loopbackport.h"
#include "common/madeonce.h"
#include "jex/os/jexthread.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointanalytics.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"
#include "tests/transport/pythonpeer.h"

namespace zelkauserxmpp_test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_events;
void Add(const std::string& e) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_events.push_back(e);
}
std::vector<std::string> Events() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_events;
}
bool WaitForCount(size_t n) {
  for (int i = 0; i < 2000; ++i) {
    if (Events().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void OnComplete(JexSharedVoidPtr*, ZelkaUserLoginResult r, bool, const ZelkaTenantCapabilities*) {
  Add("complete " + std::to_string(r));
}
void OnLoggedOut(JexSharedVoidPtr*, ZelkaUserLogoutReason r) {
  Add("logged out " + std::to_string(r));
}
const ZelkaUserLoginCallbacks kCallbacks = {
    .onLoginComplete = &OnComplete,
    .onLoggedOut = &OnLoggedOut,
};

std::atomic<bool> g_drained{false};

// "t\0node@domain\0" "7\0" in base64: the account node_domain@<host>.
const char kTenantToken[] = "dABub2RlQGRvbWFpbgA3AA==";

// A monotonic clock that runs with the system's and that a test moves
// forward by hand: the sockets, TLS and streams keep their real pace while
// the login's time-out sees the jumps.
std::atomic<JexTime> g_clockOffset{0};
JexTime JumpingClock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (JexTime)ts.tv_sec * JEX_TIME_NANOSECONDS_PER_SECOND + ts.tv_nsec +
         g_clockOffset.load(std::memory_order_acquire);
}

class ZelkaUserXmppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> l(g_mutex);
      g_events.clear();
    }
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    machineIdPath_ = temp_ / "machine-id";
    std::ofstream(machineIdPath_) << "00112233445566778899aabbccddeeff\n";
    ZelkaIdentitySetMachineIdPath_(machineIdPath_.c_str());
    ZelkaEndpointSetWatchInterfaces_(false);
    ASSERT_NE(ZelkaEndpointConstruct(&endpoint_, nullptr, 0, 8, nullptr, Heap()), nullptr);
    ZelkaEndpointStopGoogleAnalyticsService(ZelkaEndpointGet(&endpoint_, "test"));
    ZelkaUserSetServiceFactory_(nullptr, nullptr);
    ASSERT_NE(ZelkaUserConstruct(&handle_, &endpoint_, Heap()), nullptr);
    user_ = ZelkaUserGet(&handle_, "test");
  }
  void TearDown() override {
    if (handle_.refCount != nullptr) JexSharedVoidPtrDestruct(&handle_);
    if (!disabled_) Drain();
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    ZelkaEndpointDisable(e);
    JexSharedVoidPtrDestruct(&endpoint_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointSetUserOps(nullptr);
    ZelkaEndpointSetWatchInterfaces_(true);
    ZelkaIdentitySetMachineIdPath_(nullptr);
    ZelkaTestAwaitLibraryStop();
    // Only once every thread of the library is gone: the clock goes back
    // by the test's jumps.
    if (clockReplaced_) JexTimeSetMonotonicClock(nullptr);
    g_clockOffset = 0;
  }
  void Drain() {
    g_drained = false;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(ZelkaEndpointGet(&endpoint_, "test"),
                                          [](JexProperties*) { g_drained = true; }, nullptr));
    for (int i = 0; i < 1000 && !g_drained; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_drained.load());
  }
  // Prosody with alice, its client port requiring STARTTLS, with a
  // certificate for "localhost" (made once for the process, copied here);
  // also XMPP over TLS from the first byte on the server's MorePort(0).
  JexTestProsodyOptions TlsServer() {
    const std::string dir = temp_.Path();
    if (!JexTestFilesMadeOnce("xmpp-localhost",
                              "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                              "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout server.key "
                              "-out server.crt >/dev/null 2>&1",
                              dir))
      return JexTestProsodyOptions{};
    JexTestProsodyOptions o;
    o.users = {{"alice", "s3cret"}, {"node_domain", kTenantToken}};
    o.ListenOn({"c2s_direct_tls"});
    o.extra = "ssl = { key = \"" + dir + "/server.key\", certificate = \"" + dir +
              "/server.crt\" }\n";
    o.tlsKey = dir + "/server.key";
    o.tlsCertificate = dir + "/server.crt";
    return o;
  }
  std::string Authority() {
    std::ifstream in(temp_ / "server.crt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Prosody with alice and its WebSocket endpoint at "/ws-xmpp" on the
  // server's MorePort(0).
  static JexTestProsodyOptions Server() {
    JexTestProsodyOptions o;
    o.modules.push_back("websocket");
    o.users = {{"alice", "s3cret"}};
    o.ListenOn({"http"});
    o.extra =
        "http_paths = { websocket = \"/ws-xmpp\" }\n"
        "consider_websocket_secure = true\ncross_domain_websocket = true\n";
    return o;
  }

  JexTestTempFolder temp_{"zelkauserxmpp"};
  std::string machineIdPath_;
  JexSharedVoidPtr endpoint_;
  JexSharedVoidPtr handle_;
  ZelkaUser* user_ = nullptr;
  bool disabled_ = false;
  bool clockReplaced_ = false;
};

// Over the WebSocket framing every stanza names its namespace (Prosody
// closes the stream at the first one that does not).
TEST_F(ZelkaUserXmppTest, LoginOverWebSocketLogoutAndAWrongPassword) {
  JexTestProsody prosody(Server());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", httpPort, "ws",
                             &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  EXPECT_EQ(Events(), (std::vector<std::string>{"complete 0"})) << prosody.Log();
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggedIn);
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(2));
  EXPECT_EQ(Events().back(), "logged out 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // A wrong password is reported once, and the user is idle again.
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "wrong", "127.0.0.1", httpPort, "ws",
                             &kCallbacks));
  ASSERT_TRUE(WaitForCount(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(Events().size(), 3u);
  EXPECT_NE(Events().back(), "complete 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
}

// The same over "wss": the WebSocket endpoint behind TLS with the
// certificate of the test's own authority.
TEST_F(ZelkaUserXmppTest, LoginOverSecureWebSocketAndAnUntrustedServer) {
  JexTestProsodyOptions o = TlsServer();
  if (o.users.empty()) GTEST_SKIP() << "openssl could not make the server's certificate";
  o.modules.push_back("websocket");
  o.ListenOn({"c2s_direct_tls", "https"});
  const std::string dir = temp_.Path();
  o.extra += "https_ssl = { key = \"" + dir + "/server.key\", certificate = \"" + dir +
             "/server.crt\" }\nhttp_paths = { websocket = \"/ws-xmpp\" }\n"
             "cross_domain_websocket = true\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpsPort = prosody.MorePort(1);
  // Without the test's authority the server is not trusted: one failure.
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", httpsPort, "wss",
                             &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  EXPECT_NE(Events().back(), "complete 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  ASSERT_TRUE(ZelkaUserSetCA(user_, Authority().c_str(), nullptr, nullptr));
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", httpsPort, "wss",
                             &kCallbacks));
  ASSERT_TRUE(WaitForCount(2)) << prosody.Log();
  EXPECT_EQ(Events().back(), "complete 0") << prosody.Log();
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggedIn);
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(3));
  EXPECT_EQ(Events().back(), "logged out 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
}

// The "xmpp" path: the client port in the clear up to STARTTLS, then TLS
// on the same connection with the login's trust, and SCRAM-SHA-1 (the only
// mechanism the server offers) over it.
TEST_F(ZelkaUserXmppTest, LoginOverStartTlsLogoutAndAnUntrustedServer) {
  JexTestProsodyOptions o = TlsServer();
  if (o.users.empty()) GTEST_SKIP() << "openssl could not make the server's certificate";
  o.extra += "disable_sasl_mechanisms = { \"PLAIN\", \"DIGEST-MD5\" }\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  // Without the test's authority the server is not trusted: one failure.
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", prosody.Port(),
                             "xmpp", &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  EXPECT_NE(Events().back(), "complete 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // With it the login completes, and a logout ends it.
  ASSERT_TRUE(ZelkaUserSetCA(user_, Authority().c_str(), nullptr, nullptr));
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", prosody.Port(),
                             "xmpp", &kCallbacks));
  ASSERT_TRUE(WaitForCount(2)) << prosody.Log();
  EXPECT_EQ(Events().back(), "complete 0") << prosody.Log();
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggedIn);
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(3));
  EXPECT_EQ(Events().back(), "logged out 0");
  // A wrong password is reported once.
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "wrong", "localhost", prosody.Port(),
                             "xmpp", &kCallbacks));
  ASSERT_TRUE(WaitForCount(4));
  EXPECT_NE(Events().back(), "complete 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
}

// A relay between the client and the server that takes STARTTLS out of the
// server's features (offering SASL in the clear in its place), or answers
// it with a failure, or stands for a server that offers no TLS at all:
// every login fails, and nothing of the credentials crosses the relay. It
// reports "PORT <n>", and at each connection's end whether the client sent
// "<auth" or its password.
const char kStartTlsRelay[] = R"PY(
import re, socket, sys, threading
upstream, mode = int(sys.argv[1]), sys.argv[2]
offer = (b"<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
         b"<mechanism>SCRAM-SHA-1</mechanism></mechanisms>")
starttls = re.compile(rb"<starttls[^>]*?(/>|>.*?</starttls>)", re.S)
def serve(client):
    server = socket.create_connection(("127.0.0.1", upstream))
    sent = []
    def up():
        try:
            while True:
                d = client.recv(65536)
                if not d: break
                sent.append(d)
                if mode == "refuse" and b"<starttls" in d:
                    client.sendall(b"<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:stream>")
                    continue
                server.sendall(d)
        except OSError: pass
        try: server.shutdown(socket.SHUT_WR)
        except OSError: pass
    t = threading.Thread(target=up, daemon=True); t.start()
    buf, rewritten = b"", False
    try:
        while True:
            d = server.recv(65536)
            if not d: break
            if rewritten or mode == "refuse":
                client.sendall(d); continue
            buf += d
            if b"</stream:features>" not in buf: continue
            client.sendall(starttls.sub(offer, buf)); rewritten = True
    except OSError: pass
    t.join(5)
    client.close()
    everything = b"".join(sent)
    print("auth sent:", b"<auth" in everything, "password sent:", b"s3cret" in everything,
          file=results)
listener = socket.socket(); listener.bind(("127.0.0.1", 0)); listener.listen(4)
print("PORT %d" % listener.getsockname()[1], file=results)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

TEST_F(ZelkaUserXmppTest, StartTlsThatIsStrippedRefusedOrMissingFailsTheLogin) {
  // The server requires STARTTLS; the plain one offers no TLS at all.
  JexTestProsodyOptions o = TlsServer();
  if (o.users.empty()) GTEST_SKIP() << "openssl could not make the server's certificate";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  JexTestProsodyOptions plainOptions;
  plainOptions.users = {{"alice", "s3cret"}};
  JexTestProsody plain(plainOptions);
  if (!plain.Up()) GTEST_SKIP() << plain.Why();
  ASSERT_TRUE(ZelkaUserSetCA(user_, Authority().c_str(), nullptr, nullptr));
  struct Case {
    const char* mode;
    uint16_t upstream;
  } cases[] = {{"strip", prosody.Port()}, {"refuse", prosody.Port()}, {"strip", plain.Port()}};
  size_t count = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " " + std::to_string(k.upstream));
    JexTestPythonPeer relay(kStartTlsRelay, {std::to_string(k.upstream), k.mode});
    std::string line;
    ASSERT_TRUE(relay.ReadLine(&line));
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    const int port = atoi(line.c_str() + 5);
    ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", (uint16_t)port,
                               "xmpp", &kCallbacks));
    ASSERT_TRUE(WaitForCount(++count)) << prosody.Log();
    EXPECT_NE(Events().back(), "complete 0");
    EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
    ASSERT_TRUE(relay.ReadLine(&line));
    EXPECT_EQ(line, "auth sent: False password sent: False");
  }
}

TEST_F(ZelkaUserXmppTest, TenantTokenLoginCompletesWithMediaDescriptions) {
  JexTestProsody prosody(TlsServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  ASSERT_TRUE(ZelkaUserSetCA(user_, Authority().c_str(), nullptr, nullptr));
  ASSERT_TRUE(ZelkaUserLoginWithTenantToken(user_, kTenantToken, "localhost", prosody.Port(), "xmpp",
                                            &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  EXPECT_EQ(Events(), (std::vector<std::string>{"complete 0"})) << prosody.Log();
  EXPECT_NE(user_->tenantCapabilities, nullptr);
  JexVector<JexConnection> connections;
  JexVectorConnectionConstructDefault(&connections, Heap());
  ASSERT_TRUE(JexUserCopyMediaConnections(&user_->clientUser, &connections));
  EXPECT_EQ(JexVectorGetSize(&connections), 3u);
  JexVectorConnectionDestruct(&connections);
}

// A token for the same account that the server does not know: one
// failure, and the user is idle again.
TEST_F(ZelkaUserXmppTest, AWrongTenantTokenIsReportedOnce) {
  JexTestProsody prosody(TlsServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  ASSERT_TRUE(ZelkaUserSetCA(user_, Authority().c_str(), nullptr, nullptr));
  // "t\0node@domain\0" "8\0": the account of kTenantToken, another secret.
  ASSERT_TRUE(ZelkaUserLoginWithTenantToken(user_, "dABub2RlQGRvbWFpbgA4AA==", "localhost",
                                            prosody.Port(), "xmpp", &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_NE(Events().back(), "complete 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // The right one still signs in.
  ASSERT_TRUE(ZelkaUserLoginWithTenantToken(user_, kTenantToken, "localhost", prosody.Port(),
                                            "xmpp", &kCallbacks));
  ASSERT_TRUE(WaitForCount(2)) << prosody.Log();
  EXPECT_EQ(Events().back(), "complete 0");
}

// How many established IPv4 TCP connections have the local port (the
// server's ends of its clients' connections).
int EstablishedOn(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int count = 0;
  while (std::getline(in, line)) {
    unsigned local = 0, state = 0;
    char address[16];
    if (sscanf(line.c_str(), " %*d: %8[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%*x %x", address, &local,
               &state) == 3 &&
        local == port && state == 1)
      ++count;
  }
  return count;
}

TEST_F(ZelkaUserXmppTest, AUserReleasedAfterTheEndpointWasDisabledStopsItsAgent) {
  JexTestProsody prosody(TlsServer());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  ASSERT_TRUE(ZelkaUserSetCA(user_, Authority().c_str(), nullptr, nullptr));
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", prosody.Port(),
                             "xmpp", &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  ASSERT_EQ(Events().back(), "complete 0");
  EXPECT_EQ(EstablishedOn(prosody.Port()), 1);
  // The worker takes no more jobs: the user is destroyed and its agent
  // stopped where the last handle goes.
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  ZelkaEndpointDisable(e);
  disabled_ = true;
  JexSharedVoidPtrDestruct(&handle_);
  JexSharedVoidPtrConstructDefault(&handle_);
  for (int i = 0; i < 1000 && ZelkaEndpointGetUserCount(e) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ZelkaEndpointGetUserCount(e), 0u);
  // The server's end of the client connection is closed too.
  for (int i = 0; i < 500 && EstablishedOn(prosody.Port()) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(EstablishedOn(prosody.Port()), 0);
}

// A host-meta server: python3's http.server behind ssl with a certificate
// for "localhost" only, made with openssl in the folder (hostmeta.crt, its
// own authority). It serves the good document, naming argv[2], at
// /.well-known/host-meta and the broken ones below; it reports "PORT <n>".
const char kHostMetaServer[] = R"PY(
import http.server, ssl, subprocess, sys, threading
folder, wss = sys.argv[1], sys.argv[2]
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-days", "1", "-subj", "/CN=hostmeta.test",
                "-addext", "subjectAltName=DNS:localhost",
                "-keyout", folder + "/hostmeta.key", "-out", folder + "/hostmeta.crt"],
               check=True, capture_output=True)
def xrd(*links):
    return ("<?xml version='1.0' encoding='utf-8'?>" +
            "<XRD xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'>" +
            "".join("<Link rel='%s' href='%s'/>" % l for l in links) + "</XRD>").encode()
ws = "urn:xmpp:alt-connections:websocket"
pages = {
    "/.well-known/host-meta": xrd(("urn:xmpp:alt-connections:xbosh", "https://localhost/bosh"),
                                  (ws, wss)),
    "/plain/host-meta": xrd((ws, "ws://localhost:5280/ws-xmpp")),
    "/nolink/host-meta": xrd(("urn:xmpp:alt-connections:xbosh", "https://localhost/bosh")),
    "/nohost/host-meta": xrd((ws, "wss:///ws-xmpp")),
    "/notxml/host-meta": b"{\"links\": []}",
    "/notxrd/host-meta": b"<html><body>moved</body></html>",
    "/empty/host-meta": b"",
    "/huge/host-meta": xrd(*[("urn:example:%d" % i, "https://localhost/x") for i in range(2000)]),
}
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = pages.get(self.path)
        self.send_response(404 if body is None else 200)
        body = body or b""
        self.send_header("Content-Type", "application/xrd+xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder + "/hostmeta.crt", folder + "/hostmeta.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("PORT %d" % server.server_address[1], file=results)
sys.stdin.readline()
)PY";

int StartHostMeta(JexTestPythonPeer* peer) {
  std::string line;
  if (!peer->ReadLine(&line) || line.rfind("PORT ", 0) != 0) return 0;
  return atoi(line.c_str() + 5);
}

// An "https" login reads the host's host-meta over TLS and signs in over
// the secure WebSocket it names (Prosody's, behind TLS); without the
// host-meta server's authority the login is refused before any stream.
TEST_F(ZelkaUserXmppTest, LoginThroughHostMetaDiscovery) {
  JexTestProsodyOptions o = TlsServer();
  if (o.users.empty()) GTEST_SKIP() << "openssl could not make the server's certificate";
  o.modules.push_back("websocket");
  o.ListenOn({"c2s_direct_tls", "https"});
  const std::string dir = temp_.Path();
  o.extra += "https_ssl = { key = \"" + dir + "/server.key\", certificate = \"" + dir +
             "/server.crt\" }\nhttp_paths = { websocket = \"/ws-xmpp\" }\n"
             "cross_domain_websocket = true\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpsPort = prosody.MorePort(1);
  JexTestPythonPeer peer(kHostMetaServer,
                         {dir, "wss://localhost:" + std::to_string(httpsPort) + "/ws-xmpp"});
  const int hostMetaPort = StartHostMeta(&peer);
  ASSERT_NE(hostMetaPort, 0);
  // Only Prosody's authority: the host-meta server is not trusted, and the
  // login is refused at once.
  ASSERT_TRUE(ZelkaUserSetCA(user_, Authority().c_str(), nullptr, nullptr));
  EXPECT_FALSE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", hostMetaPort,
                              "https", &kCallbacks));
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  // Both authorities: discovery, then the sign-in over wss.
  std::ifstream in(temp_ / "hostmeta.crt");
  const std::string hostMetaCa((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  const std::string both = Authority() + hostMetaCa;
  ASSERT_TRUE(ZelkaUserSetCA(user_, both.c_str(), nullptr, nullptr));
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "localhost", hostMetaPort,
                             "https", &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  EXPECT_EQ(Events().back(), "complete 0") << prosody.Log();
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggedIn);
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(2));
  EXPECT_EQ(Events().back(), "logged out 0");
  peer.WriteLine("stop");
}

// Every document that names no usable secure WebSocket, and every server
// that cannot be trusted, is a clear failure.
TEST_F(ZelkaUserXmppTest, HostMetaDiscoveryRefusesWhatItCannotUse) {
  const std::string dir = temp_.Path();
  JexTestPythonPeer peer(kHostMetaServer, {dir, "wss://localhost:5281/ws-xmpp"});
  const int port = StartHostMeta(&peer);
  ASSERT_NE(port, 0);
  JexSharedVoidPtr* shared = ZelkaClientGetSharedTransport();
  ASSERT_NE(shared, nullptr);
  JexTimerManager* timers = ZelkaTransportGetTimerManager(shared);
  ZelkaTransportTlsInfo trust;
  ASSERT_NE(ZelkaTransportTlsInfoConstruct(&trust, Heap()), nullptr);
  std::ifstream in(temp_ / "hostmeta.crt");
  ASSERT_NE(ZelkaTransportTlsInfoSetCaFileContent(
                &trust, std::string(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>())
                            .c_str()),
            nullptr);
  const std::string base = "https://localhost:" + std::to_string(port);
  struct Case {
    std::string uri;
    bool trusted;
    const char* found;  // null: refused
  };
  const Case cases[] = {
      {base + "/.well-known/host-meta", true, "wss://localhost:5281/ws-xmpp"},
      {base + "/.well-known/host-meta", false, nullptr},  // the default trust
      // The certificate names "localhost" only.
      {"https://127.0.0.1:" + std::to_string(port) + "/.well-known/host-meta", true, nullptr},
      {"http://localhost:" + std::to_string(port) + "/.well-known/host-meta", true, nullptr},
      {base + "/missing/host-meta", true, nullptr},
      {base + "/plain/host-meta", true, nullptr},
      {base + "/nolink/host-meta", true, nullptr},
      {base + "/nohost/host-meta", true, nullptr},
      {base + "/notxml/host-meta", true, nullptr},
      {base + "/notxrd/host-meta", true, nullptr},
      {base + "/empty/host-meta", true, nullptr},
      {base + "/huge/host-meta", true, nullptr},
      {"not a uri", true, nullptr},
  };
  for (const Case& c : cases) {
    JexString uri;
    JexStringConstructDefault(&uri, Heap());
    EXPECT_EQ(ZelkaUserXmppDiscoverWebSocket(c.uri.c_str(), c.trusted ? &trust : nullptr, timers,
                                             (JexTime)10000000000LL, &uri, Heap()),
              c.found != nullptr)
        << c.uri << " trusted " << c.trusted;
    EXPECT_STREQ(JexStringGetCStr(&uri), c.found != nullptr ? c.found : "") << c.uri;
    JexStringDestruct(&uri);
  }
  ZelkaTransportTlsInfoDestruct(&trust);
  peer.WriteLine("stop");
}

// The portal path builds the portal service (zelkauserportal_test.cpp signs
// in through it); a portal that does not answer fails the login once.
TEST_F(ZelkaUserXmppTest, ThePortalPathBuildsThePortalService) {
  const int closed = jextest::FreeLoopbackPort();
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice", "s3cret", "127.0.0.1", (uint32_t)closed, "v",
                             &kCallbacks));
  ASSERT_TRUE(WaitForCount(1));
  JexThreadSleep(100000000);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].rfind("complete ", 0), 0u);
  EXPECT_NE(Events()[0], "complete 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
}

// A server that takes the connection and never answers: the login times
// out once with ConnectionTimeout, and the user is idle again.
TEST_F(ZelkaUserXmppTest, ASilentServerTimesOutOnce) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);
  user_->login.timeout = 300000000;  // 300 ms instead of 45 s
  for (const char* scheme : {"xmpp", "ws"}) {
    SCOPED_TRACE(scheme);
    {
      std::lock_guard<std::mutex> l(g_mutex);
      g_events.clear();
    }
    ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", port, scheme,
                               &kCallbacks));
    ASSERT_TRUE(WaitForCount(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Events(), (std::vector<std::string>{"complete 3"}));
    EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  }
  close(listener);
}

// The same with the real 45 s time-out on the user's timer lane, the
// clock jumped forward by hand: nothing before 45 s, exactly one
// ConnectionTimeout once the clock passes it.
void NothingToDo(JexTimer*, void*) {}

TEST_F(ZelkaUserXmppTest, ASilentServerTimesOutOnceWhenTheClockPasses45Seconds) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t port = ntohs(address.sin_port);
  ASSERT_EQ(user_->login.timeout, 45 * JEX_TIME_NANOSECONDS_PER_SECOND);
  g_clockOffset = 0;
  JexTimeSetMonotonicClock(&JumpingClock);
  clockReplaced_ = true;
  // The lane sleeps for what the real clock says is left: a timer due
  // before everything else on it (at the clock's first nanosecond) wakes it
  // to look at the jumped clock.
  JexTimer poke;
  ASSERT_NE(JexTimerConstruct(&poke, &NothingToDo, nullptr, &user_->timerManager), nullptr);
  auto jump = [&](JexTime by) {
    g_clockOffset.fetch_add(by);
    EXPECT_TRUE(JexTimerStartAbsolute(&poke, 1));
  };
  for (const char* scheme : {"xmpp", "ws"}) {
    SCOPED_TRACE(scheme);
    {
      std::lock_guard<std::mutex> l(g_mutex);
      g_events.clear();
    }
    ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", port, scheme,
                               &kCallbacks));
    jump(44 * JEX_TIME_NANOSECONDS_PER_SECOND);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggingIn);
    jump(2 * JEX_TIME_NANOSECONDS_PER_SECOND);
    ASSERT_TRUE(WaitForCount(1));
    // Later jumps find nothing more to report.
    jump(60 * JEX_TIME_NANOSECONDS_PER_SECOND);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Events(), (std::vector<std::string>{"complete 3"}));
    EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
  }
  JexTimerDestruct(&poke);
  close(listener);
}

// The roster against a python3-slixmpp user on Prosody: alice (ours) adds
// bob, who takes the subscription and asks for alice's; his presence
// reaches alice; the current roster lists bob without alice; bob removed.
std::mutex g_rosterMutex;
std::vector<std::string> g_roster;
void RosterAdd(const std::string& e) {
  std::lock_guard<std::mutex> l(g_rosterMutex);
  g_roster.push_back(e);
}
bool RosterSaw(const std::string& e) {
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> l(g_rosterMutex);
      for (const std::string& s : g_roster)
        if (s == e) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
std::string RosterDump() {
  std::lock_guard<std::mutex> l(g_rosterMutex);
  std::string all;
  for (const std::string& s : g_roster) all += s + "\n";
  return all;
}
bool PresenceSeen(const std::string& id, const std::string& status) {
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> l(g_rosterMutex);
      for (const std::string& s : g_roster)
        if (s.rfind("contact " + id + " presence ", 0) == 0 &&
            s.find("'" + status + "'") != std::string::npos && s.find(" presence 0 ") == std::string::npos)
          return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
std::string ContactLine(const char* kind, const ZelkaContact* c) {
  return std::string(kind) + " " + ZelkaContactGetidNative(c) + " presence " +
         std::to_string(ZelkaContactGetpresenceStateNative(c)) + " '" +
         ZelkaContactGetpresenceStatusNative(c) + "' sub " +
         std::to_string(ZelkaContactGetsubscriptionStateNative(c));
}

const char kSlixmppBob[] = R"(
import asyncio, logging, sys
import slixmpp
logging.basicConfig(level=logging.CRITICAL)
class Bob(slixmpp.ClientXMPP):
    def __init__(self, password):
        super().__init__('bob@localhost/desk', password)
        self.auto_authorize = True
        self.auto_subscribe = True
        self.add_event_handler('session_start', self.start)
        self.add_event_handler('presence_subscribe', self.subscribe)
    async def start(self, event):
        self.send_presence(pshow='dnd', pstatus='in a meeting')
        await self.get_roster()
        results.write('ready\n')
    def subscribe(self, presence):
        results.write('subscribe %s\n' % presence['from'].bare)
bob = Bob(sys.argv[2])
bob['feature_mechanisms'].unencrypted_plain = True
bob.enable_starttls = False
bob.connect(('127.0.0.1', int(sys.argv[1])))
async def wait_for_stop():
    await asyncio.get_event_loop().run_in_executor(None, sys.stdin.readline)
    bob.disconnect()
    await asyncio.sleep(0.2)
    asyncio.get_event_loop().stop()
asyncio.ensure_future(wait_for_stop())
asyncio.get_event_loop().run_forever()
)";

TEST_F(ZelkaUserXmppTest, RosterWithASlixmppUser) {
  {
    std::lock_guard<std::mutex> l(g_rosterMutex);
    g_roster.clear();
  }
  JexTestProsodyOptions o = Server();
  o.users = {{"alice", "s3cret"}, {"bob", "b0b"}};
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  JexTestPythonPeer bob(kSlixmppBob, {std::to_string(prosody.Port()), "b0b"});
  std::string line;
  ASSERT_TRUE(bob.ReadLine(&line)) << prosody.Log();
  if (line.find("No module named") != std::string::npos) GTEST_SKIP() << line;
  ASSERT_EQ(line, "ready");
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", httpPort, "ws",
                             &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  ASSERT_EQ(Events(), (std::vector<std::string>{"complete 0"})) << prosody.Log();
  // alice is available, so bob's presence reaches her once he allows her.
  EXPECT_TRUE(ZelkaUserUpdatePresence(user_, 1, "here"));
  ASSERT_TRUE(ZelkaUserRegisterContactEventListener(
      user_, [](JexSharedVoidPtr*, const ZelkaContact* c) { RosterAdd(ContactLine("self", c)); },
      [](JexSharedVoidPtr*, const ZelkaContact* c) { RosterAdd(ContactLine("contact", c)); },
      [](JexSharedVoidPtr*, const JexString* uri) {
        RosterAdd(std::string("removed ") + JexStringGetCStr(uri));
      }));
  ZelkaContact* contact = ZelkaContactConstructDefaultNative();
  ZelkaContactSetidNative(contact, "bob@localhost");
  EXPECT_TRUE(ZelkaUserAddRosterContact(user_, contact));
  ZelkaContactDestructNative(contact);
  ASSERT_TRUE(bob.ReadLine(&line));
  EXPECT_EQ(line, "subscribe alice@localhost");
  // bob took the subscription and asked for alice's in return; his
  // presence (busy, "in a meeting") reaches her.
  EXPECT_TRUE(RosterSaw("contact bob@localhost presence 0 '' sub 3")) << RosterDump();
  EXPECT_TRUE(PresenceSeen("bob@localhost", "in a meeting")) << RosterDump();
  EXPECT_TRUE(ZelkaUserAllowSubscriber(user_, "bob@localhost"));
  static std::atomic<int> listed{-1};
  static std::atomic<bool> listedSelf{false};
  listed = -1;
  ASSERT_TRUE(ZelkaUserGetCurrentRoster(&handle_, [](JexSharedVoidPtr*, const JexVector<ZelkaContact>* r) {
    for (const ZelkaContact* c = r->begin; c != r->end; ++c)
      if (std::string(JexStringGetCStr(&c->id)) == "alice@localhost") listedSelf = true;
    listed = (int)JexVectorGetSize(r);
  }));
  for (int i = 0; i < 500 && listed.load() < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(listed.load(), 1) << RosterDump();
  EXPECT_FALSE(listedSelf.load());
  EXPECT_TRUE(ZelkaUserRemoveRosterContact(user_, "bob@localhost"));
  EXPECT_TRUE(RosterSaw("removed bob@localhost")) << RosterDump();
  ASSERT_TRUE(ZelkaUserUnregisterContactEventListener(user_));
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(2));
  bob.WriteLine("stop");
}

// Blocking against a python3-slixmpp user: alice and bob subscribe to each
// other; once alice blocks him, bob hears his subscription refused, his
// roster keeps only her subscription to him, her later presence no
// longer reaches him, and her record of him shows him unpublished. He
// reports every presence of alice's status and, when asked, his roster.
const char kSlixmppBlockedBob[] = R"(
import asyncio, logging, sys
import slixmpp
logging.basicConfig(level=logging.CRITICAL)
class Bob(slixmpp.ClientXMPP):
    def __init__(self, password):
        super().__init__('bob@localhost/desk', password)
        self.auto_authorize = True
        self.auto_subscribe = False
        self.add_event_handler('session_start', self.start)
        self.add_event_handler('presence_subscribe', self.subscribe)
        self.add_event_handler('presence_subscribed', self.subscribed)
        self.add_event_handler('presence_unsubscribed', self.unsubscribed)
        self.add_event_handler('presence', self.presence)
    async def start(self, event):
        self.send_presence(pstatus='at my desk')
        await self.get_roster()
        results.write('ready\n')
    def subscribe(self, presence):
        results.write('subscribe %s\n' % presence['from'].bare)
        self.send_presence(pto=presence['from'].bare, ptype='subscribe')
    def subscribed(self, presence):
        results.write('subscribed %s\n' % presence['from'].bare)
    def unsubscribed(self, presence):
        results.write('unsubscribed %s\n' % presence['from'].bare)
    def presence(self, presence):
        if presence['from'].bare == 'alice@localhost' and presence['type'] in ('available', 'chat', 'away', 'xa', 'dnd'):
            results.write('presence %s\n' % presence['status'])
bob = Bob(sys.argv[2])
bob['feature_mechanisms'].unencrypted_plain = True
bob.enable_starttls = False
bob.connect(('127.0.0.1', int(sys.argv[1])))
async def commands():
    loop = asyncio.get_event_loop()
    while True:
        line = (await loop.run_in_executor(None, sys.stdin.readline)).strip()
        if line == 'roster':
            await bob.get_roster()
            sub = bob.client_roster['alice@localhost']['subscription']
            results.write('roster %s\n' % (sub or 'none'))
        else:
            break
    bob.disconnect()
    await asyncio.sleep(0.2)
    loop.stop()
asyncio.ensure_future(commands())
asyncio.get_event_loop().run_forever()
)";

// Reads the peer's lines until one equals want (false at its end or after
// 20 s); every line read is appended to seen.
bool ReadUntil(JexTestPythonPeer* peer, const std::string& want, std::vector<std::string>* seen) {
  std::string line;
  while (peer->ReadLine(&line)) {
    seen->push_back(line);
    if (line == want) return true;
  }
  return false;
}

// Whether one of alice's records of bob from the index on ends with the
// text (waiting up to 5 s for it).
bool BobsRecordEndsWith(const std::string& end, size_t from) {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> l(g_rosterMutex);
      for (size_t k = from; k < g_roster.size(); ++k) {
        const std::string& r = g_roster[k];
        if (r.rfind("contact bob@localhost ", 0) == 0 && r.size() >= end.size() &&
            r.compare(r.size() - end.size(), end.size(), end) == 0)
          return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ZelkaUserXmppTest, ABlockedSubscriberNoLongerHearsOurPresence) {
  {
    std::lock_guard<std::mutex> l(g_rosterMutex);
    g_roster.clear();
  }
  JexTestProsodyOptions o = Server();
  o.users = {{"alice", "s3cret"}, {"bob", "b0b"}};
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  JexTestPythonPeer bob(kSlixmppBlockedBob, {std::to_string(prosody.Port()), "b0b"});
  std::string line;
  ASSERT_TRUE(bob.ReadLine(&line)) << prosody.Log();
  if (line.find("No module named") != std::string::npos) GTEST_SKIP() << line;
  ASSERT_EQ(line, "ready");
  // Blocking needs a login.
  EXPECT_FALSE(ZelkaUserBlockSubscriber(user_, "bob@localhost"));
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", httpPort, "ws",
                             &kCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  ASSERT_EQ(Events(), (std::vector<std::string>{"complete 0"})) << prosody.Log();
  EXPECT_TRUE(ZelkaUserUpdatePresence(user_, 1, "before"));
  ASSERT_TRUE(ZelkaUserRegisterContactEventListener(
      user_, [](JexSharedVoidPtr*, const ZelkaContact*) {},
      [](JexSharedVoidPtr*, const ZelkaContact* c) {
        RosterAdd(ContactLine("contact", c) + " pub " +
                  std::to_string(ZelkaContactGetpublicationStateNative(c)));
      },
      [](JexSharedVoidPtr*, const JexString*) {}));
  // alice subscribes to bob, who allows her and asks for hers in return.
  ZelkaContact* contact = ZelkaContactConstructDefaultNative();
  ZelkaContactSetidNative(contact, "bob@localhost");
  EXPECT_TRUE(ZelkaUserAddRosterContact(user_, contact));
  ZelkaContactDestructNative(contact);
  std::vector<std::string> seen;
  ASSERT_TRUE(ReadUntil(&bob, "subscribe alice@localhost", &seen)) << ::testing::PrintToString(seen);
  EXPECT_TRUE(ZelkaUserAllowSubscriber(user_, "bob@localhost"));
  ASSERT_TRUE(ReadUntil(&bob, "subscribed alice@localhost", &seen)) << ::testing::PrintToString(seen);
  ASSERT_TRUE(ReadUntil(&bob, "presence before", &seen)) << ::testing::PrintToString(seen);
  bob.WriteLine("roster");
  ASSERT_TRUE(ReadUntil(&bob, "roster both", &seen)) << ::testing::PrintToString(seen);
  EXPECT_TRUE(BobsRecordEndsWith(" sub 3 pub 3", 0)) << RosterDump();
  // The block: bob's subscription is refused, and alice's record of him
  // says so.
  size_t after;
  {
    std::lock_guard<std::mutex> l(g_rosterMutex);
    after = g_roster.size();
  }
  EXPECT_TRUE(ZelkaUserBlockSubscriber(user_, "bob@localhost"));
  ASSERT_TRUE(ReadUntil(&bob, "unsubscribed alice@localhost", &seen)) << ::testing::PrintToString(seen);
  EXPECT_TRUE(PresenceSeen("bob@localhost", "at my desk")) << RosterDump();
  EXPECT_TRUE(BobsRecordEndsWith(" pub 0", after)) << RosterDump();
  bob.WriteLine("roster");
  ASSERT_TRUE(ReadUntil(&bob, "roster from", &seen)) << ::testing::PrintToString(seen);
  // alice's next presence goes to her subscribers: bob is none of them.
  seen.clear();
  EXPECT_TRUE(ZelkaUserUpdatePresence(user_, 1, "after"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  bob.WriteLine("roster");
  ASSERT_TRUE(ReadUntil(&bob, "roster from", &seen)) << ::testing::PrintToString(seen);
  for (const std::string& s : seen) EXPECT_NE(s, "presence after");
  ASSERT_TRUE(ZelkaUserUnregisterContactEventListener(user_));
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(2));
  bob.WriteLine("stop");
}

}  // namespace

}  // namespace zelkauserxmpp_test

namespace zelkauserxmpp_test {
namespace {

// The endpoint disabled while the logout's last event still holds the
// user on the socket loop: the user goes where its last reference goes,
// and its XMPP agent stops cleanly there.
std::mutex g_outMutex;
std::condition_variable g_outChanged;
int g_outs = 0;
void OnLoggedOutAtOnce(JexSharedVoidPtr*, ZelkaUserLogoutReason) {
  std::lock_guard<std::mutex> l(g_outMutex);
  ++g_outs;
  g_outChanged.notify_all();
}
const ZelkaUserLoginCallbacks kAtOnceCallbacks = {
    .onLoginComplete = &OnComplete,
    .onLoggedOut = &OnLoggedOutAtOnce,
};

TEST_F(ZelkaUserXmppTest, TheEndpointDisabledRightAfterALogoutAndARelease) {
  JexTestProsody prosody(Server());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  g_outs = 0;
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", httpPort, "ws",
                             &kAtOnceCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  {
    std::unique_lock<std::mutex> l(g_outMutex);
    ASSERT_TRUE(g_outChanged.wait_for(l, std::chrono::seconds(20), [] { return g_outs > 0; }));
  }
  ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
  JexSharedVoidPtrDestruct(&handle_);
  JexSharedVoidPtrConstructDefault(&handle_);
  ZelkaEndpointDisable(e);
  disabled_ = true;
  for (int i = 0; i < 1000 && ZelkaEndpointGetUserCount(e) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ZelkaEndpointGetUserCount(e), 0u);
}

// An application that logs in again as soon as it hears of the logout: the
// new login, started inside the report, keeps its own agent, and the agent
// of the login that ended is the only one stopped.
ZelkaUser* g_againUser = nullptr;
uint16_t g_againPort = 0;
std::atomic<int> g_againStarted{0};
void OnLoggedOutLoginAgain(JexSharedVoidPtr*, ZelkaUserLogoutReason r);
const ZelkaUserLoginCallbacks kAgainCallbacks = {
    .onLoginComplete = &OnComplete,
    .onLoggedOut = &OnLoggedOutLoginAgain,
};
void OnLoggedOutLoginAgain(JexSharedVoidPtr*, ZelkaUserLogoutReason r) {
  Add("logged out " + std::to_string(r));
  if (g_againStarted++ == 0 &&
      !ZelkaUserLogin(g_againUser, "alice@localhost", "s3cret", "127.0.0.1", g_againPort, "ws",
                      &kAgainCallbacks))
    Add("login refused");
}

TEST_F(ZelkaUserXmppTest, ALoginStartedAsTheLogoutIsReportedKeepsItsAgent) {
  JexTestProsody prosody(Server());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  g_againUser = user_;
  g_againPort = httpPort;
  g_againStarted = 0;
  ASSERT_TRUE(ZelkaUserLogin(user_, "alice@localhost", "s3cret", "127.0.0.1", httpPort, "ws",
                             &kAgainCallbacks));
  ASSERT_TRUE(WaitForCount(1)) << prosody.Log();
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(3)) << prosody.Log();
  EXPECT_EQ(Events(), (std::vector<std::string>{"complete 0", "logged out 0", "complete 0"}))
      << prosody.Log();
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_LoggedIn);
  // The second login's agent still answers: a logout is heard.
  ASSERT_TRUE(ZelkaUserLogout(&handle_));
  ASSERT_TRUE(WaitForCount(4)) << prosody.Log();
  EXPECT_EQ(Events().back(), "logged out 0");
  EXPECT_EQ(ZelkaUserGetState(user_), ZELKA_USERSTATE_Idle);
}

}  // namespace
}  // namespace zelkauserxmpp_test
