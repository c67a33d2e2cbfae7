// The application updater against a python3 portal stand-in (answers
// getClientVersion and serves the installer over https with a test CA made
// by openssl in the test's folder) and tinyproxy with Basic credentials, on
// the virtual clock: the same version waits 3 hours, a new one is written
// (sha256 checked by the stand-in) and reported on the worker, a stop in
// the middle of a download, a write error, an installer over plain http,
// the download's host-name check, proxy credentials awaited, and the object's end (its thread included),
// also when the last handle goes inside a callback.
#include "jex/zelkaclient/endpoint/zelkaapplication.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/tinyproxy.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimermanager.h"
#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalresult.h"
#include "jex/portal/jexportalsoap_gen.h"
#include "jex/utils/jexcontainers_gen.h"
#include "tests/common/zelkaendpointfixture.h"
#include "transport/pythonpeer.h"
#include "tests/common/lentblocks.h"

namespace zelkaapplicationtest {

const JexTime kSecond = 1000000000;

// The stand-in: argv folder, SOAP namespace, guest namespace. Reports on
// descriptor 3: "PORTS <plain> <tls>", "VERSION <SOAPAction> <User-Agent>"
// per version request, "GET <path>" per installer request, "SHA <hex>"
// after INSTALLER, "STALLED" when a stalled transfer has sent its first
// half, "CLOSED" when the client then closed, "FILESHA <hex|none>" after
// CHECK <path>, "OK" after every other command. Commands: "TAG <tag>",
// "URI <uri>", "INSTALLER <bytes>", "MODE whole|stall", "stop".
const char kStandIn[] = R"PY(
import hashlib, http.server, socket, ssl, subprocess, sys, threading
folder, soap, guest = sys.argv[1], sys.argv[2], sys.argv[3]
def run(*args):
    subprocess.run(list(args), check=True, capture_output=True)
ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
run("openssl", "req", "-x509", *ec, "-days", "1", "-subj", "/CN=Updater Test CA",
    "-keyout", folder + "/ca.key", "-out", folder + "/ca.crt")
run("openssl", "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", folder + "/server.key",
    "-out", folder + "/server.csr")
with open(folder + "/server.ext", "w") as f:
    f.write("subjectAltName=IP:127.0.0.1\n")
run("openssl", "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.crt",
    "-CAkey", folder + "/ca.key", "-CAcreateserial", "-days", "1",
    "-extfile", folder + "/server.ext", "-out", folder + "/server.crt")
lock = threading.Lock()
state = {"tag": "1.0", "uri": "", "installer": b"", "mode": "whole"}
release = threading.Event()
def report(line):
    with lock:
        print(line, file=results)
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(n)
        report("VERSION %s %s" % (self.headers.get("SOAPAction"), self.headers.get("User-Agent")))
        with lock:
            tag, uri = state["tag"], state["uri"]
        body = ('<?xml version="1.0"?><s:Envelope xmlns:s="%s"><s:Body><ClientVersionResponse '
                'xmlns="%s"><CurrentTag>%s</CurrentTag><InstallerURI>%s</InstallerURI>'
                '</ClientVersionResponse></s:Body></s:Envelope>' % (soap, guest, tag, uri)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        report("GET " + self.path)
        with lock:
            data, mode = state["installer"], state["mode"]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode != "stall":
            self.wfile.write(data)
            return
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()
        report("STALLED")
        self.connection.settimeout(20)
        try:
            closed = self.connection.recv(1) == b""
        except (socket.timeout, OSError, ssl.SSLError):
            closed = True
        if closed:
            report("CLOSED")
        self.close_connection = True
    def log_message(self, *a):
        pass
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder + "/server.crt", folder + "/server.key")
secure.socket = context.wrap_socket(secure.socket, server_side=True)
for s in (plain, secure):
    s.daemon_threads = True
    threading.Thread(target=s.serve_forever, daemon=True).start()
report("PORTS %d %d" % (plain.server_address[1], secure.server_address[1]))
for line in sys.stdin:
    words = line.split()
    if not words or words[0] == "stop":
        break
    with lock:
        if words[0] == "TAG":
            state["tag"] = words[1]
        elif words[0] == "URI":
            state["uri"] = words[1]
        elif words[0] == "MODE":
            state["mode"] = words[1]
        elif words[0] == "INSTALLER":
            n = int(words[1])
            state["installer"] = bytes((i * 7 + (i >> 8)) & 255 for i in range(n))
    if words[0] == "INSTALLER":
        report("SHA " + hashlib.sha256(state["installer"]).hexdigest())
    elif words[0] == "CHECK":
        try:
            with open(words[1], "rb") as f:
                report("FILESHA " + hashlib.sha256(f.read()).hexdigest())
        except OSError:
            report("FILESHA none")
    else:
        report("OK")
release.set()
)PY";

// The proxy settings the resolver reads: a proxy list, empty for none.
std::string g_proxyList;
bool ReadProxySettings(JexWebProxySource*, const JexUri*, JexWebProxySettings* settings) {
  return JexStringAssignCStr(&settings->proxyList, g_proxyList.c_str()) != nullptr;
}
JexWebProxySource g_proxySource = {
    .readSettings = &ReadProxySettings,
};

// How many threads of this process are named after the update worker.
int UpdateWorkers() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("Endpoint Check", 0) == 0) ++count;
  }
  closedir(tasks);
  return count;
}

class ZelkaApplicationTest;
ZelkaApplicationTest* g_test = nullptr;

class ZelkaApplicationTest : public ZelkaEndpointFixture {
 public:
  ZelkaApplicationTest() : ZelkaEndpointFixture("zelkaapplication") {}

  void SetUp() override {
    g_proxyList.clear();
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 8, 1, JexMemoryGetAllocator()), nullptr);
    ZelkaApplicationSetTimerManager_(&timers_);
    ZelkaApplicationSetWebProxySource_(&g_proxySource);
    JexTimeTestClockStart(1000 * kSecond);
    ZelkaEndpointFixture::SetUp();
    g_test = this;
    SetApplicationName("Zelka Desktop 5.2");
    peer_ = new JexTestPythonPeer(kStandIn, {temp_.Path(), JEX_PORTALSOAP_NAMESPACE,
                                             JEX_PORTALGUESTPROTOCOL_NAMESPACE});
    std::string line;
    ASSERT_TRUE(Expect("PORTS ", &line));
    std::istringstream(line.substr(6)) >> plainPort_ >> tlsPort_;
    ca_ = JexTestTempFolder::ReadFile(temp_ / "ca.crt");
    ASSERT_NE(ca_, "");
    ASSERT_NE(ZelkaApplicationConstruct(&app_, &endpoint_, JexMemoryGetAllocator()), nullptr);
    x_ = ZelkaApplicationGet(&app_, "test");
    ZelkaApplicationRegisterUpdaterEventListener(x_, &OnCompleted, &OnFailed);
    EXPECT_EQ(UpdateWorkers(), 1);
  }
  void TearDown() override {
    if (app_.object != nullptr) JexSharedVoidPtrDestruct(&app_);
    // The object and its worker end with the last handle (on a clean-up
    // thread when the worker held the last reference for a moment).
    EXPECT_TRUE(AwaitNoWorker());
    peer_->WriteLine("stop");
    delete peer_;
    ZelkaEndpointFixture::TearDown();
    g_test = nullptr;
    ZelkaApplicationSetWebProxySource_(nullptr);
    ZelkaApplicationSetTimerManager_(nullptr);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
  }

  static bool AwaitNoWorker() {
    for (int i = 0; i < 12000; ++i) {
      ZelkaExecutorJoinCleanUps(false);
      if (UpdateWorkers() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The next stand-in line that starts with prefix (others are skipped).
  bool Expect(const std::string& prefix, std::string* line = nullptr) {
    std::string got;
    while (peer_->ReadLine(&got)) {
      if (got.rfind(prefix, 0) == 0) {
        if (line != nullptr) *line = got;
        return true;
      }
      seen_.push_back(got);
    }
    return false;
  }
  void Command(const std::string& line) {
    ASSERT_TRUE(peer_->WriteLine(line));
    ASSERT_TRUE(Expect("OK"));
  }
  std::string Installer(size_t bytes) {
    EXPECT_TRUE(peer_->WriteLine("INSTALLER " + std::to_string(bytes)));
    std::string line;
    EXPECT_TRUE(Expect("SHA ", &line));
    return line.substr(4);
  }
  std::string FileSha(const std::string& path) {
    EXPECT_TRUE(peer_->WriteLine("CHECK " + path));
    std::string line;
    EXPECT_TRUE(Expect("FILESHA ", &line));
    return line.substr(8);
  }
  std::string Portal() { return "https://127.0.0.1:" + std::to_string(tlsPort_); }
  std::string InstallerUri(const char* name = "zelka-desktop.deb") {
    return Portal() + "/install/" + name;
  }

  // Waits (at most a minute, against a hang) until the worker has handled
  // everything posted and is in the state.
  bool AwaitState(uint32_t state) {
    for (int i = 0; i < 12000; ++i) {
      if (ZelkaApplicationIsSettled_(x_) && ZelkaApplicationGetState_(x_) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "state " << ZelkaApplicationGetState_(x_) << ", expected " << state;
    return false;
  }
  void Advance(JexTime nanoseconds) {
    JexTimeTestClockAdvance(nanoseconds);
    JexTimerManagerExecute(&timers_, 0);
  }
  bool Start(const std::string& version, const std::string& folder) {
    return ZelkaApplicationStartUpdateService(x_, version.c_str(), folder.c_str(), Portal().c_str(),
                                              ca_.c_str(), nullptr, nullptr);
  }
  // Start, discovery, and the check 30 s after it.
  void StartAndCheck(const std::string& version, const std::string& folder) {
    ASSERT_TRUE(Start(version, folder));
    ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_READY));
    Advance(30 * kSecond);
  }

  static void OnCompleted(const JexSharedVoidPtr*, const JexString* version, const JexString* file) {
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    g_test->Notify([&] {
      g_test->completed_.push_back(std::string(JexStringGetCStr(version)) + " " +
                                   JexStringGetCStr(file) + " on " + name);
    });
  }
  static void OnFailed(const JexSharedVoidPtr* self, uint32_t reason) {
    (void)self;
    if (g_test->releaseInCallback_) {
      // The application's last handle goes inside the callback.
      JexSharedVoidPtrDestruct(&g_test->app_);
      g_test->app_ = JexSharedVoidPtr{};
    }
    g_test->Notify([&] { g_test->failed_.push_back(reason); });
  }
  std::vector<std::string> Completed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
  }
  std::vector<uint32_t> Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  JexTimerManager timers_;
  JexTestPythonPeer* peer_ = nullptr;
  int plainPort_ = 0, tlsPort_ = 0;
  std::string ca_;
  JexSharedVoidPtr app_{};
  // The blocks the test hands to exports as a callback would.
  JexTestLent lentMembers_{&app_};
  ZelkaApplication* x_ = nullptr;
  std::vector<std::string> completed_, seen_;
  std::vector<uint32_t> failed_;
  std::atomic<bool> releaseInCallback_{false};
};

TEST(ZelkaApplicationVersionTest, ComparesFromTheFirstDigit) {
  const struct {
    const char* tag;
    const char* current;
    bool same;
  } cases[] = {
      {"2.0.1", "v2.0.1", true},     {"2.0.1", "2.0.1", true},   {"Release 2.0.1", "2.0.1", true},
      {"2.0.10", "2.0.1", false},    {"2.0.1", "2.0.10", false}, {"beta", "beta", false},
      {"", "", false},               {"2.0.1", "", false},       {"v2.0.1 ", "2.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZelkaApplicationSameVersion(c.tag, c.current), c.same) << c.tag << " / " << c.current;
}

TEST(ZelkaApplicationVersionTest, InstallerPathIsOneComponentInTheFolder) {
  const struct {
    const char* folder;
    const char* uri;
    const char* path;  // null: refused
  } cases[] = {
      {"/tmp/dl", "https://h/a/setup.deb", "/tmp/dl/setup.deb"},
      {"/tmp/dl/", "https://h/setup.deb", "/tmp/dl/setup.deb"},
      {"", "https://h/setup.deb", "setup.deb"},
      {"/tmp/dl", "https://h/a/", nullptr},
      {"/tmp/dl", "https://h/a/..", nullptr},
      {"/tmp/dl", "https://h/a/.", nullptr},
      {"/tmp/dl", "https://h/a\\..\\evil", nullptr},
      {"/tmp/dl", "https://h/a/set:up", nullptr},
      {"/tmp/dl", "https://h/a/setup.deb?x=1", nullptr},
      {"/tmp/dl", "nouri", nullptr},
  };
  for (const auto& c : cases) {
    JexString path;
    JexStringConstructDefault(&path, JexMemoryGetAllocator());
    const bool ok = ZelkaApplicationInstallerPath(c.folder, c.uri, &path);
    EXPECT_EQ(ok, c.path != nullptr) << c.uri;
    if (ok && c.path != nullptr) {
      EXPECT_STREQ(JexStringGetCStr(&path), c.path);
    }
    JexStringDestruct(&path);
  }
}

TEST(ZelkaApplicationVersionTest, FinalDestination) {
  const struct {
    const char* server;
    const char* destination;
  } cases[] = {{"portal.test", "https://portal.test"},
               {"http://portal.test", "http://portal.test"},
               {"https://portal.test:8443", "https://portal.test:8443"},
               {"portal.test/http", "portal.test/http"}};  // "http" anywhere, as specified
  for (const auto& c : cases) {
    JexString server, destination;
    JexStringConstructCStr(&server, c.server, JexMemoryGetAllocator());
    JexStringConstructDefault(&destination, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaApplicationConstructFinalDestinationFromServer(&server, &destination));
    EXPECT_STREQ(JexStringGetCStr(&destination), c.destination);
    JexStringDestruct(&server);
    JexStringDestruct(&destination);
  }
}

TEST_F(ZelkaApplicationTest, ExportsAndAnEmptyServer) {
  JexSharedVoidPtr* copy = ZelkaApplicationConstructCopyNative(&app_);
  ASSERT_NE(copy, nullptr);
  int word = 0;
  ZelkaApplicationSetUserDataNative(copy, &word);
  EXPECT_EQ(ZelkaApplicationGetUserDataNative(&app_), &word);
  EXPECT_TRUE(ZelkaApplicationRegisterUpdaterEventListenerNative(copy, &OnCompleted, &OnFailed));
  EXPECT_FALSE(ZelkaApplicationRegisterUpdaterEventListenerNative(nullptr, nullptr, nullptr));
  EXPECT_FALSE(ZelkaApplicationStartUpdateServiceNative(copy, "1", "/tmp", "", nullptr, nullptr,
                                                        nullptr));
  EXPECT_FALSE(ZelkaApplicationStartUpdateServiceNative(copy, "1", "/tmp", nullptr, nullptr,
                                                        nullptr, nullptr));
  EXPECT_EQ(ZelkaApplicationConstructNative(nullptr), nullptr);
  ZelkaApplicationDestructNative(copy);
  // Nothing was started: no timer pending, no request made.
  Advance(4 * 3600 * kSecond);
  EXPECT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_TRUE(ZelkaApplicationIsSettled_(x_));
}

TEST_F(ZelkaApplicationTest, TheSameVersionWaitsThreeHours) {
  Command("TAG 2.0.1");
  Command("URI " + InstallerUri());
  StartAndCheck("v2.0.1", temp_.Path());
  std::string line;
  ASSERT_TRUE(Expect("VERSION ", &line));
  EXPECT_EQ(line, "VERSION getClientVersion Zelka Desktop 5.2");
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  Advance(3 * 3600 * kSecond - kSecond);
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));  // not yet
  Advance(kSecond);                                        // discovered again, then checked
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_READY));
  Advance(30 * kSecond);
  ASSERT_TRUE(Expect("VERSION "));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_TRUE(Completed().empty());
  EXPECT_TRUE(Failed().empty());
  for (const std::string& l : seen_) EXPECT_EQ(l.rfind("GET ", 0), std::string::npos) << l;
}

TEST_F(ZelkaApplicationTest, ANewVersionIsDownloadedAndReportedOnTheWorker) {
  const std::string sha = Installer(1500000);
  Command("TAG 2.0.10");
  Command("URI " + InstallerUri());
  StartAndCheck("2.0.1", temp_.Path());
  ASSERT_TRUE(Expect("GET ", nullptr));
  ASSERT_TRUE(WaitFor([&] { return !completed_.empty(); }));
  const std::string file = temp_ / "zelka-desktop.deb";
  EXPECT_EQ(Completed(), std::vector<std::string>{"2.0.10 " + file + " on Endpoint Check "});
  EXPECT_EQ(FileSha(file), sha);
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  // The portal's tag is now the current version: the next check finds no change.
  Advance(3 * 3600 * kSecond);
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_READY));
  Advance(30 * kSecond);
  ASSERT_TRUE(Expect("VERSION "));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_EQ(Completed().size(), 1u);
}

TEST_F(ZelkaApplicationTest, AStopInTheMiddleOfADownloadClosesIt) {
  const std::string sha = Installer(1000000);
  Command("MODE stall");
  Command("TAG 3.0");
  Command("URI " + InstallerUri());
  StartAndCheck("2.0", temp_.Path());
  ASSERT_TRUE(Expect("STALLED"));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_DOWNLOADING));
  // What the stand-in sent before it stalled may still be on its way: stop
  // once some of it is in the file.
  const std::string file = temp_ / "zelka-desktop.deb";
  ASSERT_TRUE(WaitFor([&] { return !JexTestTempFolder::ReadFile(file).empty(); }));
  ZelkaApplicationStopUpdateServiceNative(&app_);
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_TRUE(Expect("CLOSED"));  // the download's connection went
  const std::string partial = JexTestTempFolder::ReadFile(file);
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), 1000000u);
  EXPECT_NE(FileSha(file), sha);
  // The timer is stopped: nothing more happens.
  Advance(4 * 3600 * kSecond);
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_TRUE(Completed().empty());
  // A new start discovers and checks again.
  Command("MODE whole");
  StartAndCheck("2.0", temp_.Path());
  ASSERT_TRUE(WaitFor([&] { return !completed_.empty(); }));
  EXPECT_EQ(FileSha(file), sha);
}

TEST_F(ZelkaApplicationTest, AWriteErrorSuppressesTheCompletion) {
  Installer(200000);
  Command("TAG 3.0");
  Command("URI " + InstallerUri());
  StartAndCheck("2.0", temp_ / "missing-folder");
  ASSERT_TRUE(Expect("GET "));
  ASSERT_TRUE(WaitFor([&] { return !failed_.empty(); }));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_TRUE(Completed().empty());
  EXPECT_NE(Failed().at(0), 0u);
  // The current version did not change: the next check downloads again.
  Advance(3 * 3600 * kSecond);
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_READY));
  Advance(30 * kSecond);
  ASSERT_TRUE(Expect("GET "));
}

TEST_F(ZelkaApplicationTest, AnInstallerOverPlainHttpIsRefused) {
  Installer(1000);
  Command("TAG 3.0");
  Command("URI http://127.0.0.1:" + std::to_string(plainPort_) + "/install/zelka-desktop.deb");
  StartAndCheck("2.0", temp_.Path());
  ASSERT_TRUE(WaitFor([&] { return !failed_.empty(); }));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_EQ(Failed().at(0), JEX_PORTALRESULT_ParseFailureForResponse);
  EXPECT_TRUE(Completed().empty());
  // The download itself refuses what is not https, unless the setting allows it.
  JexString uri;
  JexStringConstructCStr(&uri, ("http://127.0.0.1:" + std::to_string(plainPort_) + "/x.deb").c_str(),
                         JexMemoryGetAllocator());
  EXPECT_FALSE(ZelkaApplicationDownloadUpdate(x_, &uri));
  JexStringAssignCStr(&uri, "ftp://127.0.0.1/x.deb");
  ZelkaApplicationSetAllowPlainHttpInstaller(x_, true);
  EXPECT_FALSE(ZelkaApplicationDownloadUpdate(x_, &uri));
  JexStringAssignCStr(&uri, "https:/");
  EXPECT_FALSE(ZelkaApplicationDownloadUpdate(x_, &uri));
  JexStringDestruct(&uri);
  for (const std::string& l : seen_) EXPECT_EQ(l.rfind("GET ", 0), std::string::npos) << l;
}

TEST_F(ZelkaApplicationTest, TheDownloadChecksTheServersName) {
  // The server's certificate names 127.0.0.1 only: the portal is reached,
  // the installer host "localhost" fails the host-name check.
  Installer(1000);
  Command("TAG 3.0");
  Command("URI https://localhost:" + std::to_string(tlsPort_) + "/install/zelka-desktop.deb");
  StartAndCheck("2.0", temp_.Path());
  ASSERT_TRUE(WaitFor([&] { return !failed_.empty(); }));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  EXPECT_TRUE(Completed().empty());
  EXPECT_NE(Failed().at(0), 0u);
  EXPECT_EQ(JexTestTempFolder::ReadFile(temp_ / "zelka-desktop.deb"), "");
  for (const std::string& l : seen_) EXPECT_EQ(l.rfind("GET ", 0), std::string::npos) << l;
}

TEST_F(ZelkaApplicationTest, AProxyWaitsForItsCredentials) {
  JexTestTinyproxy proxy(temp_);
  if (!proxy.up) GTEST_SKIP() << "tinyproxy did not start";
  g_proxyList = "127.0.0.1:" + std::to_string(proxy.port);
  // The resolver reads its source when a discovery runs.
  const std::string sha = Installer(300000);
  Command("TAG 3.0");
  Command("URI " + InstallerUri());
  StartAndCheck("2.0", temp_.Path());
  ASSERT_TRUE(WaitFor([&] { return !failed_.empty(); }));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_WAIT_CREDENTIALS));
  EXPECT_EQ(Failed().at(0), 0u);  // 0: credentials missing or refused
  ZelkaApplicationSetWebProxyCredentialsNative(&app_, "alice", "wrong");
  ASSERT_TRUE(WaitFor([&] { return failed_.size() == 2; }));
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_WAIT_CREDENTIALS));
  ZelkaApplicationSetWebProxyCredentialsNative(&app_, "alice", "secret");
  ASSERT_TRUE(WaitFor([&] { return !completed_.empty(); }));
  EXPECT_EQ(FileSha(temp_ / "zelka-desktop.deb"), sha);
  ASSERT_TRUE(AwaitState(ZELKA_APPLICATION_STATE_IDLE));
  // Both the check and the download went through the proxy.
  const std::string log = JexTestTempFolder::ReadFile(temp_ / "tinyproxy.log");
  EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(ZelkaApplicationTest, TheLastReleaseInsideACallbackEndsTheObject) {
  SetApplicationName("Another Product");  // no client type: the check fails at once
  releaseInCallback_ = true;
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructFromShared(&weak, &app_);
  StartAndCheck("2.0", temp_.Path());
  ASSERT_TRUE(WaitFor([&] { return !failed_.empty(); }));
  // The clean-up thread joins the worker and frees the object.
  EXPECT_TRUE(AwaitNoWorker());
  JexSharedVoidPtr strong{};
  EXPECT_EQ(JexSharedVoidPtrConstructFromWeakPtr(&strong, &weak), nullptr);
  JexWeakVoidPtrDestruct(&weak);
  EXPECT_EQ(Failed().at(0), JEX_PORTALRESULT_MiscConstructFailure);
}

}  // namespace zelkaapplicationtest
