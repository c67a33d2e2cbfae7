// The network service through its exports against a python3 https server
// whose certificate a test CA signs (both made by openssl in the test's
// folder), and through tinyproxy with Basic credentials: the method table,
// the authorities (PEM text, file, "default"), the results, the limit of
// requests in flight, responses of a released service, and the proxy's
// credentials staying with the request that carries them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZelkaClient.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "common/tinyproxy.h"
#include "jex/networkservice/jexnetworkservice.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkanetworkinterface.h"
#include "jex/zelkaclient/core/zelkanetworkservice.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/core/zelkatransport.h"
#include "transport/pythonpeer.h"
#include "tests/common/lentblocks.h"

namespace zelkanetworkservice_test {

namespace {

// An https server on 127.0.0.1 with a certificate of its own test CA
// (ca.crt). It prints "PORT <port>", then "REQ <method> <path> <QGUID or
// -> <body as hex or ->" for each request, and answers 200 with
// "answer\0two" as text/plain (no content for HEAD and CONNECT); "/silent"
// gets no answer and its connection closes after 3 s. A line on its
// standard input stops it.
std::string ServerProgram(const std::string& folder) {
  // The folder is pasted into a Python string literal, so it must not hold a single quote or a
  // backslash. The program makes its certificates before it prints PORT, so a caller that has read
  // that line can open ca.crt. It prints each REQ line before it answers, or sleeps for "/silent",
  // which lets a test know that a request has arrived while it is still unanswered. The name
  // results is not defined here and has to be supplied by whatever runs the program. The server
  // runs on a daemon thread and ends with the main thread.
  return "folder = '" + folder + "'\n" + R"PY(
import http.server, ssl, subprocess, sys, threading, time
def run(*args):
    subprocess.run(list(args), check=True, capture_output=True)
def write(name, text):
    with open(folder + "/" + name, "w") as f:
        f.write(text)
write("ca.cnf", "[req]\ndistinguished_name=dn\nx509_extensions=v3ca\nprompt=no\n"
      "[dn]\nCN=Zelka Test CA\n"
      "[v3ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
      "subjectKeyIdentifier=hash\n")
write("leaf.cnf", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
      "authorityKeyIdentifier=keyid\nextendedKeyUsage=serverAuth\n")
ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
run("openssl", "req", "-x509", *ec, "-days", "1", "-config", folder + "/ca.cnf",
    "-keyout", folder + "/ca.key", "-out", folder + "/ca.crt")
run("openssl", "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", folder + "/server.key",
    "-out", folder + "/server.csr")
run("openssl", "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.crt",
    "-CAkey", folder + "/ca.key", "-CAcreateserial", "-days", "1",
    "-extfile", folder + "/leaf.cnf", "-out", folder + "/server.crt")
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        print("REQ %s %s %s %s" % (self.command, self.path, self.headers.get("QGUID", "-"),
                                   body.hex() or "-"), file=results)
        if self.path == "/silent":
            time.sleep(3)
            self.close_connection = True
            return
        data = b"" if self.command in ("HEAD", "CONNECT") else b"answer\x00two"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_CONNECT = any
    do_OPTIONS = do_TRACE = do_PATCH = any
    def log_message(self, *a):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder + "/server.crt", folder + "/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("PORT %d" % server.server_address[1], file=results)
sys.stdin.readline()
)PY";
}

// What a response function saw.
struct Seen {
  std::string number;
  // -1 marks a number that was never filled in, so it can't be taken for a reported 0.
  int32_t errorCode = -1, status = -1, size = -1, proxyPort = -1;
  std::string content, contentType, proxyAddress;
  bool serviceHandle = false;
};

// Shared by the test's thread and the thread that runs the response function; the mutex guards the
// list and the condition tells of each addition.
struct Responses {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  // Waits until the list holds count entries in total, not count new ones. The condition is
  // checked before sleeping, so a response that came earlier isn't missed; false means that 30
  // seconds passed.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= count; });
  }
};

// Copies everything it needs out of the header during the call, so the test never reads the header
// after the function has returned.
void OnResponse(const JexSharedVoidPtr* service, const ZelkaNetworkServiceResponseHeader* h,
                void* userData) {
  auto* responses = static_cast<Responses*>(userData);
  Seen s;
  s.number = ZelkaNetworkServiceResponseHeaderGetrequestNumberNative(h);
  s.errorCode = ZelkaNetworkServiceResponseHeaderGeterrorCodeNative(h);
  s.status = ZelkaNetworkServiceResponseHeaderGethttpStatusCodeNative(h);
  s.size = ZelkaNetworkServiceResponseHeaderGethttpResponseContentSizeNative(h);
  // the content may hold NUL bytes: read it whole
  s.content.assign(h->httpResponseContent.text, h->httpResponseContent.length);
  s.contentType = ZelkaNetworkServiceResponseHeaderGethttpResponseContentTypeNative(h);
  s.proxyAddress = ZelkaNetworkServiceResponseHeaderGetwebProxyIPAddressNative(h);
  s.proxyPort = ZelkaNetworkServiceResponseHeaderGetwebProxyIPPortNative(h);
  // Service() stores the address of the fixture's Responses as the service's user data. Finding it
  // here shows that the handle passed in leads to the service that was asked.
  s.serviceHandle = ZelkaNetworkServiceGetUserDataNative(service) == responses;
  std::lock_guard<std::mutex> lock(responses->mutex);
  responses->seen.push_back(s);
  responses->changed.notify_all();
}

// Waits (bounded) until the object behind weak is gone and the clean-up
// thread that may have destroyed it has ended: a response that holds the
// last reference hands the service to such a thread. Releases weak.
bool WaitGone(JexWeakVoidPtr* weak) {
  // Tries up to 1000 times with 10 ms between, so it gives up after about ten seconds.
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    JexSharedVoidPtr probe;
    JexTestLent lentProbe_{&probe};  // handed to exports as a callback would
    // A weak reference yields a handle only while the object lives, so a null result means it is
    // gone.
    gone = JexSharedVoidPtrConstructFromWeakPtr(&probe, weak) == nullptr;
    if (!gone) {
      // The probe is itself a reference and would keep the object alive, so it must be released
      // before each sleep.
      JexSharedVoidPtrDestruct(&probe);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Done even when the wait gave up, so that clean-up threads have ended before the library is
  // stopped.
  ZelkaExecutorJoinCleanUps(true);
  JexWeakVoidPtrDestruct(weak);
  return gone;
}

// Both spellings are cleared, because a proxy set in the surrounding environment would otherwise
// take the requests meant for the local server.
const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                       "no_proxy",   "NO_PROXY",    "all_proxy",  "ALL_PROXY"};

// Starts the library and a Python https server for each test and makes services that trust the
// server's authority. Services are tracked by weak references, which don't prolong their lives but
// let TearDown check that each one is really gone before it gives back the library start.
class ZelkaNetworkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", temp_.Path().c_str(), 1);
    for (const char* name : kProxyVariables) unsetenv(name);
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    peer_ = new JexTestPythonPeer(ServerProgram(temp_.Path()));
    std::string line;
    // Skips other output until the port line. ReadLine fails when the output ends, and the
    // assertion below then reports a server that did not come up.
    while (peer_->ReadLine(&line) && line.rfind("PORT ", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << "the server did not start";
    // Cuts the five characters of "PORT ": the line "PORT 40123" gives 40123.
    port_ = std::stoi(line.substr(5));
    std::ifstream file(temp_ / "ca.crt");
    std::stringstream pem;
    pem << file.rdbuf();
    ca_ = pem.str();
  }
  void TearDown() override {
    if (peer_ != nullptr) {
      // A line on its input is what ends the server program; the peer is deleted after that.
      peer_->WriteLine("stop");
      delete peer_;
    }
    // Removes the https_proxy that the proxy test sets, so it can't steer the tests that follow.
    for (const char* name : kProxyVariables) unsetenv(name);
    // This has to come before the library is stopped, since a service released inside its own
    // response function may still be on its way out on a clean-up thread.
    for (JexWeakVoidPtr& weak : services_) EXPECT_TRUE(WaitGone(&weak));
    ZelkaClientUninitialize();
  }

  // A service trusting the given authorities (null: the test CA's PEM text).
  JexSharedVoidPtr* Service(const char* content = nullptr, const char* path = "") {
    ZelkaNetworkServiceCAInfo* info = ZelkaNetworkServiceCAInfoConstructDefaultNative();
    ZelkaNetworkServiceCAInfoSetcaFileContentNative(info,
                                                    content != nullptr ? content : ca_.c_str());
    ZelkaNetworkServiceCAInfoSetcaFilePathNative(info, path);
    JexSharedVoidPtr* service = ZelkaNetworkServiceConstructNative(info);
    // The info record can go as soon as the service is made; the requests sent later don't need
    // it.
    ZelkaNetworkServiceCAInfoDestructNative(info);
    if (service != nullptr) {
      ZelkaNetworkServiceSetUserDataNative(service, &responses_);
      services_.emplace_back();
      // The application's handle stands for a shared reference; the weak one is taken from the
      // block behind it.
      JexWeakVoidPtrConstructFromShared(&services_.back(), ZelkaApiHandleBlock_(service, "test"));
    }
    return service;
  }

  // Builds a request to the running server. The number comes back in the response, and the caller
  // has to destruct the header.
  ZelkaNetworkServiceRequestHeader* Header(const std::string& path, const char* number = "n-1") {
    ZelkaNetworkServiceRequestHeader* h = ZelkaNetworkServiceRequestHeaderConstructDefaultNative();
    const std::string url = "https://127.0.0.1:" + std::to_string(port_) + path;
    ZelkaNetworkServiceRequestHeaderSetrequestUrlNative(h, url.c_str());
    ZelkaNetworkServiceRequestHeaderSetrequestNumberNative(h, number);
    return h;
  }

  // Sends, waits for the response and returns it.
  Seen Exchange(JexSharedVoidPtr* service, ZelkaNetworkServiceRequestHeader* h) {
    // The count is taken before sending, because the response may arrive before the send call
    // returns. With three entries already there, this waits for a fourth and returns entry 3. It
    // relies on no other request for the same list being in flight.
    size_t before = 0;
    {
      // The lock ends with this block. Held any longer, it would block the response function, and
      // WaitFor, which takes the same mutex, could not go on.
      std::lock_guard<std::mutex> lock(responses_.mutex);
      before = responses_.seen.size();
    }
    EXPECT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(service, h, &OnResponse, &responses_),
              ZELKA_NETWORKSERVICE_RESULT_SENT);
    if (!responses_.WaitFor(before + 1)) {
      ADD_FAILURE() << "no response";
      // An empty Seen holds -1 in its numbers, so the caller's own checks fail as well.
      return Seen();
    }
    std::lock_guard<std::mutex> lock(responses_.mutex);
    return responses_.seen[before];
  }

  // The next request line the server reports.
  std::string ServerRequest() {
    // Lines come in the order in which the server got the requests, and each call uses one up. A
    // test that sends several requests must therefore read a line for each that reached the
    // server, and none for one that didn't.
    std::string line;
    while (peer_->ReadLine(&line)) {
      if (line.rfind("REQ ", 0) == 0) return line.substr(4);
    }
    return "<none>";
  }

  JexTestTempFolder temp_{"zelkanetworkservice"};
  JexTestPythonPeer* peer_ = nullptr;
  int port_ = 0;
  std::string ca_;
  Responses responses_;
  std::vector<JexWeakVoidPtr> services_;  // every service made, gone before the library stops
};

// Sends one request for each method text and compares both ends: what the response function got
// and what the server read.
TEST_F(ZelkaNetworkServiceTest, EachMethodTextGoesOutAsItsMethod) {
  JexSharedVoidPtr* service = Service();
  ASSERT_NE(service, nullptr);
  // the installation's id goes out as QGUID when the machine has one
  std::string endpointId = "-";
  // Without an id the expected value stays "-", which is also what the server prints when the
  // header is absent.
  JexString id;
  JexStringConstructDefault(&id, JexMemoryGetAllocator());
  if (ZelkaIdentityMakeEndpointId(&id)) endpointId = id.text;
  JexStringDestruct(&id);
  // The content field only tells whether a body is expected; the bytes compared are those of
  // answer below.
  struct Case {
    const char* method;
    const char* seen;  // null: refused before it is sent
    const char* content;
  };
  // The length is given because the text holds a NUL: 6 + 1 + 3 = 10 bytes. Built from the plain
  // literal it would stop after "answer".
  const std::string answer("answer\0two", 10);
  // An empty method goes out as POST. Texts are compared with case, so "get" is refused just like
  // the unknown "BREW".
  const Case cases[] = {
      {"", "POST", "answer"},       {"POST", "POST", "answer"},
      {"GET", "GET", "answer"},     {"HEAD", "HEAD", ""},
      {"PUT", "PUT", "answer"},     {"DELETE", "DELETE", "answer"},
      {"CONNECT", "CONNECT", ""},   {"OPTIONS", "OPTIONS", "answer"},
      {"TRACE", "TRACE", "answer"}, {"PATCH", "PATCH", "answer"},
      {"get", nullptr, ""},         {"BREW", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The method text doubles as the request number, so the check on the number shows that the
    // response belongs to this row.
    ZelkaNetworkServiceRequestHeader* h = Header("/m", c.method);
    ZelkaNetworkServiceRequestHeaderSetrequestMethodNative(h, c.method);
    ZelkaNetworkServiceRequestHeaderSetrequestPayloadNative(h, "{}");
    ZelkaNetworkServiceRequestHeaderSetrequestContentTypeNative(h, "application/json");
    const Seen s = Exchange(service, h);
    ZelkaNetworkServiceRequestHeaderDestructNative(h);
    EXPECT_EQ(s.number, c.method);
    EXPECT_TRUE(s.serviceHandle);
    if (c.seen == nullptr) {
      // A method that isn't known doesn't fail the send call: Exchange still expects the sent
      // result there, and the failure arrives through the response function.
      EXPECT_EQ(s.errorCode, ZELKA_NETWORKSERVICE_RESULT_FAILURE);
      // Nothing reached the server, so there is no request line; reading one would wait in vain.
      continue;
    }
    EXPECT_EQ(s.errorCode, ZELKA_NETWORKSERVICE_RESULT_SENT);
    EXPECT_EQ(s.status, 200);
    const std::string content = c.content[0] != 0 ? answer : "";
    EXPECT_EQ(s.content, content);
    EXPECT_EQ(s.size, (int32_t)content.size());
    EXPECT_EQ(s.contentType, "text/plain");
    EXPECT_EQ(s.proxyAddress, "");
    EXPECT_EQ(s.proxyPort, 0);
    // the method, the installation's id and the payload as the server saw them
    std::istringstream line(ServerRequest());
    // Splitting at spaces works because the server prints "-" for an absent id or an empty body,
    // so there are four fields each time.
    std::string method, path, id, body;
    line >> method >> path >> id >> body;
    EXPECT_EQ(method, c.seen);
    EXPECT_EQ(path, "/m");
    EXPECT_EQ(id, endpointId);
    EXPECT_EQ(body, "7b7d");  // "{}"
  }
  ZelkaNetworkServiceDestructNative(service);
}

// Shows where a service takes its authorities from, by looking at the text it stored and by trying
// the server's certificate against them.
TEST_F(ZelkaNetworkServiceTest, AuthoritiesFromTextFileOrTheSystem) {
  const std::string caFile = temp_ / "ca.crt";
  struct Case {
    const char* content;
    const char* path;
    int32_t status;
  };
  uint32_t count = 0;
  const char* roots = ZelkaTransportGetBuiltInCaCertificates(&count);
  ASSERT_NE(roots, nullptr) << "no system bundle (ca-certificates)";
  EXPECT_GT(count, 100u);
  // The service stores the system's roots with a newline added, so the expected text needs it too.
  const std::string system = std::string(roots) + "\n";
  const Case cases[] = {
      {nullptr, "", 200},  // the test CA's PEM text
      {"", caFile.c_str(), 200},
      // the system's roots, which do not know the test CA
      {"DEFAULT", "", ZELKA_NETWORKSERVICE_STATUS_CERTIFICATE},
      {"default", "", ZELKA_NETWORKSERVICE_STATUS_CERTIFICATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content != nullptr ? c.content : "PEM");
    JexSharedVoidPtr* service = Service(c.content, c.path);
    ASSERT_NE(service, nullptr);
    // Looks inside the request service that the client's service wraps, since the stored
    // authorities can't be told from a response.
    const auto* jex = static_cast<const JexNetworkServiceImpl*>(
        JexSharedPtrGet(&ZelkaNetworkServiceGet(service, "test")->service));
    const std::string given(jex->caContent.text, jex->caContent.length);
    // Three outcomes: PEM text is stored as given, a file leaves the text empty and sets just the
    // path, and "default" in either case is replaced by the system's roots.
    EXPECT_EQ(given, c.content == nullptr ? ca_ : c.status == 200 ? "" : system);
    EXPECT_EQ(std::string(jex->caFile.text), c.path);
    ZelkaNetworkServiceRequestHeader* h = Header("/ca");
    const Seen s = Exchange(service, h);
    ZelkaNetworkServiceRequestHeaderDestructNative(h);
    if (c.status == 200) {
      EXPECT_EQ(s.status, 200);
      // Read only for accepted certificates: after a failed handshake the server has no request to
      // report.
      EXPECT_EQ(ServerRequest().rfind("POST /ca ", 0), 0u);
    } else {
      // The TLS transport reports a failed verification as a failed
      // handshake, which the request service writes as the TLS status.
      EXPECT_TRUE(s.status == ZELKA_NETWORKSERVICE_STATUS_CERTIFICATE ||
                  s.status == ZELKA_NETWORKSERVICE_STATUS_TLS_FAILURE)
          << s.status;
    }
    ZelkaNetworkServiceDestructNative(service);
  }
}

// Goes through the requests that the send call itself turns down. Its return value is then the
// whole answer, and the response function must not be called.
TEST_F(ZelkaNetworkServiceTest, ResultsOfRefusedRequests) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "ZelkaNetworkService", .onlyCategory = true});
  JexSharedVoidPtr* service = Service();
  ASSERT_NE(service, nullptr);
  ZelkaNetworkServiceRequestHeader* h = Header("/r");
  // A default header has an empty URL, which counts as a mandatory value that is missing, like the
  // null response function further down.
  ZelkaNetworkServiceRequestHeader* empty =
      ZelkaNetworkServiceRequestHeaderConstructDefaultNative();
  // An interface travels in the same handle type as a service, so the compiler can't tell them
  // apart; the exports have to find out at run time.
  JexSharedVoidPtr other;
  JexTestLent lentOther_{&other};  // handed to exports as a callback would
  ASSERT_NE(ZelkaNetworkInterfaceConstructAny(&other, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(nullptr, h, &OnResponse, &responses_),
            ZELKA_NETWORKSERVICE_RESULT_INVALID_PARAMETERS);
  EXPECT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(service, nullptr, &OnResponse, &responses_),
            ZELKA_NETWORKSERVICE_RESULT_INVALID_PARAMETERS);
  // One message for the null service and one for the null header.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid parameters."), 2);
  EXPECT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(service, empty, &OnResponse, &responses_),
            ZELKA_NETWORKSERVICE_RESULT_MANDATORY_MISSING);
  EXPECT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(service, h, nullptr, &responses_),
            ZELKA_NETWORKSERVICE_RESULT_MANDATORY_MISSING);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Mandatory parameters missing for http request."), 2);
  // another object's handle is not read as a service
  EXPECT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(&other, h, &OnResponse, &responses_),
            ZELKA_NETWORKSERVICE_RESULT_FAILURE);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to get ZelkaNetworkService impl."), 1);
  EXPECT_EQ(ZelkaNetworkServiceConstructCopyNative(&other), nullptr);
  EXPECT_EQ(ZelkaNetworkServiceGetUserDataNative(&other), nullptr);
  JexSharedVoidPtrDestruct(&other);
  {
    // Taken because a wrongly sent request could still be adding its response from another thread.
    std::lock_guard<std::mutex> lock(responses_.mutex);
    EXPECT_TRUE(responses_.seen.empty());
  }
  ZelkaNetworkServiceRequestHeaderDestructNative(empty);
  ZelkaNetworkServiceRequestHeaderDestructNative(h);
  ZelkaNetworkServiceDestructNative(service);
}

// An application may make a service before it has started the library:
// the service starts what it stands on itself, sends and is answered, and
// its destruction gives that start back.
TEST_F(ZelkaNetworkServiceTest, AServiceMadeBeforeTheLibraryStartedStartsItAndWorks) {
  // Gives back the start made in SetUp, so that the library is truly down when the service is
  // made.
  ZelkaClientUninitialize();  // the fixture's start
  ASSERT_TRUE(ZelkaClientAwaitStop_(30000));
  // If something else in the process still holds a start, the case can't be set up. The start is
  // then taken again before the skip, because TearDown will give one back.
  if (ZelkaClientGetStartCount() != 0) {
    ASSERT_TRUE(ZelkaClientInitialize(nullptr));
    GTEST_SKIP() << "another start holds the library in this process";
  }
  // An empty allocator slot confirms that nothing of the library is running, so the service can't
  // lean on an earlier start.
  ASSERT_EQ(JexAllocatorGetDefault()->allocate, nullptr);  // the slot before the start
  JexSharedVoidPtr* service = Service();
  ASSERT_NE(service, nullptr);
  // This one start belongs to the service alone.
  EXPECT_EQ(ZelkaClientGetStartCount(), 1);
  ZelkaNetworkServiceRequestHeader* h = Header("/before-start");
  EXPECT_EQ(Exchange(service, h).status, 200);
  ZelkaNetworkServiceRequestHeaderDestructNative(h);
  ZelkaNetworkServiceDestructNative(service);
  // The start is given back with the service, but the stop may take a while to finish, so it is
  // awaited before the count is read.
  EXPECT_TRUE(ZelkaClientAwaitStop_(30000));
  EXPECT_EQ(ZelkaClientGetStartCount(), 0);
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));  // for the fixture's stop
}

// The limit is ten requests in flight for a service; the eleventh is turned down by the call and
// not queued.
TEST_F(ZelkaNetworkServiceTest, AnEleventhRequestInFlightIsRefused) {
  JexSharedVoidPtr* service = Service();
  ASSERT_NE(service, nullptr);
  // The server holds each "/silent" request for three seconds, which keeps the first ten open
  // while the eleventh is tried.
  ZelkaNetworkServiceRequestHeader* h = Header("/silent");
  // One header serves all ten requests, so a send doesn't use it up.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(service, h, &OnResponse, &responses_),
              ZELKA_NETWORKSERVICE_RESULT_SENT);
  EXPECT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(service, h, &OnResponse, &responses_),
            ZELKA_NETWORKSERVICE_RESULT_TOO_MANY_REQUESTS);
  // the server closes each connection without an answer: ten failures
  ASSERT_TRUE(responses_.WaitFor(10));
  // Read without the lock: all ten responses are in and no request is left that could add another.
  for (const Seen& s : responses_.seen) {
    // A connection closed without an answer may be reported either way, depending on where the
    // request notices it.
    EXPECT_TRUE(s.errorCode == ZELKA_NETWORKSERVICE_RESULT_FAILURE ||
                s.status == ZELKA_NETWORKSERVICE_STATUS_SEND_FAILURE)
        << s.errorCode << " " << s.status;
  }
  // and the service takes requests again
  ZelkaNetworkServiceRequestHeaderSetrequestUrlNative(
      h, ("https://127.0.0.1:" + std::to_string(port_) + "/after").c_str());
  // The ten failures are already in the list, so this exchange waits for the eleventh entry.
  EXPECT_EQ(Exchange(service, h).status, 200);
  ZelkaNetworkServiceRequestHeaderDestructNative(h);
  ZelkaNetworkServiceDestructNative(service);
}

TEST_F(ZelkaNetworkServiceTest, ResponsesOfAReleasedServiceAreDropped) {
  JexSharedVoidPtr* service = Service();
  ASSERT_NE(service, nullptr);
  ZelkaNetworkServiceRequestHeader* h = Header("/silent");
  ASSERT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(service, h, &OnResponse, &responses_),
            ZELKA_NETWORKSERVICE_RESULT_SENT);
  // Reading this line makes sure the server has the request, so the service is destructed with a
  // request truly in flight and not before it was sent.
  EXPECT_EQ(ServerRequest().rfind("POST /silent", 0), 0u);
  // the destruction waits for the request, whose response finds no service
  ZelkaNetworkServiceDestructNative(service);
  // The destruction has returned, so a response that was going to be delivered would be in the
  // list by now.
  std::lock_guard<std::mutex> lock(responses_.mutex);
  EXPECT_TRUE(responses_.seen.empty());
  ZelkaNetworkServiceRequestHeaderDestructNative(h);
}

// The application gives its last handle back inside its response function,
// on the service's own worker: the service goes on a clean-up thread.
struct LastRelease {
  // The handle that the response function releases. The record is passed as user data in place of
  // a bare Responses, because the function needs both.
  JexSharedVoidPtr* service = nullptr;
  Responses responses;
};
// Releases the application's last handle while the service is still calling. It stays usable until
// the function returns: the header is read after the release.
void ReleaseInside(const JexSharedVoidPtr* service, const ZelkaNetworkServiceResponseHeader* h,
                   void* userData) {
  auto* last = static_cast<LastRelease*>(userData);
  // The handle passed in is a separate one but has to lead to the same service as the
  // application's own.
  EXPECT_EQ(service->object, ZelkaApiHandleBlock_(last->service, "test")->object);
  // Released before the response is recorded, so that when the test wakes up the last handle is
  // already gone.
  ZelkaNetworkServiceDestructNative(last->service);
  std::lock_guard<std::mutex> lock(last->responses.mutex);
  Seen s;
  s.number = ZelkaNetworkServiceResponseHeaderGetrequestNumberNative(h);
  last->responses.seen.push_back(s);
  // Notified with the lock still held: the waiting test can't get past its wait, and so can't let
  // this record leave the stack, until the call is done.
  last->responses.changed.notify_all();
}

TEST_F(ZelkaNetworkServiceTest, TheLastHandleMayGoInsideTheResponseFunction) {
  LastRelease last;
  last.service = Service();
  ASSERT_NE(last.service, nullptr);
  JexSharedVoidPtr* copy = ZelkaNetworkServiceConstructCopyNative(last.service);
  ASSERT_NE(copy, nullptr);
  // Releasing the copy must leave the service working, as the request below proves.
  ZelkaNetworkServiceDestructNative(copy);
  ZelkaNetworkServiceRequestHeader* h = Header("/inside", "inside");
  ASSERT_EQ(ZelkaNetworkServiceHttpRequestASyncNative(last.service, h, &ReleaseInside, &last),
            ZELKA_NETWORKSERVICE_RESULT_SENT);
  ASSERT_TRUE(last.responses.WaitFor(1));
  EXPECT_EQ(last.responses.seen[0].number, "inside");
  // the service goes once the worker has handed it on (the fixture waits)
  ZelkaNetworkServiceRequestHeaderDestructNative(h);
}

// Two requests to the same address differ only in their proxy credentials, and each gets its own
// outcome even though they use one service in turn.
TEST_F(ZelkaNetworkServiceTest, ProxyCredentialsServeOnlyTheRequestCarryingThem) {
  JexTestTinyproxy proxy(temp_);
  ASSERT_TRUE(proxy.up) << "tinyproxy did not start";
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port);
  // Set before the service is made; TearDown removes it again.
  setenv("https_proxy", address.c_str(), 1);
  JexSharedVoidPtr* service = Service();
  ASSERT_NE(service, nullptr);
  ZelkaNetworkServiceRequestHeader* with = Header("/proxied", "with");
  ZelkaNetworkServiceRequestHeaderSetwebProxyUserNameNative(with, "alice");
  ZelkaNetworkServiceRequestHeaderSetwebProxyUserPasswordNative(with, "secret");
  ZelkaNetworkServiceRequestHeader* without = Header("/proxied", "without");
  // The second round shows that the refusal in between doesn't spoil the credentials of the next
  // request that carries them, and that a second success doesn't lend them to the request without.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Seen s = Exchange(service, with);
    EXPECT_EQ(s.errorCode, ZELKA_NETWORKSERVICE_RESULT_SENT);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.proxyAddress, "127.0.0.1");
    EXPECT_EQ(s.proxyPort, proxy.port);
    // Read once a round, because the proxy refuses the other request before it gets to the server.
    EXPECT_EQ(ServerRequest().rfind("POST /proxied ", 0), 0u);
    // the next request names no credentials: the proxy asks for them
    s = Exchange(service, without);
    EXPECT_EQ(s.number, "without");
    EXPECT_EQ(s.status, ZELKA_NETWORKSERVICE_STATUS_PROXY_AUTH_REQUIRED);
  }
  ZelkaNetworkServiceRequestHeaderDestructNative(without);
  ZelkaNetworkServiceRequestHeaderDestructNative(with);
  ZelkaNetworkServiceDestructNative(service);
}

// --- records, codes and the module, without a server ----------------------------

TEST(ZelkaNetworkServiceRecordsTest, DefaultsCopiesAndRefusals) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "ZelkaNetworkService", .onlyCategory = true});
  ZelkaNetworkServiceRequestHeader* request =
      ZelkaNetworkServiceRequestHeaderConstructDefaultNative();
  EXPECT_STREQ(ZelkaNetworkServiceRequestHeaderGetrequestMethodNative(request), "POST");
  EXPECT_STREQ(ZelkaNetworkServiceRequestHeaderGetrequestUrlNative(request), "");
  EXPECT_STREQ(ZelkaNetworkServiceRequestHeaderGetwebProxyUserPasswordNative(request), "");
  ZelkaNetworkServiceResponseHeader* response =
      ZelkaNetworkServiceResponseHeaderConstructDefaultNative();
  // A response starts with error code 1, the code that unknown results are also mapped to, so a
  // record nobody filled doesn't read as 0.
  EXPECT_EQ(ZelkaNetworkServiceResponseHeaderGeterrorCodeNative(response), 1);
  EXPECT_EQ(ZelkaNetworkServiceResponseHeaderGethttpStatusCodeNative(response), 0);
  EXPECT_EQ(ZelkaNetworkServiceResponseHeaderGetwebProxyIPPortNative(response), 0);
  // a payload with a NUL byte is copied whole
  JexStringAssignCStrLen(&request->requestPayload, "a\0b", 3);
  ZelkaNetworkServiceRequestHeader* copy =
      ZelkaNetworkServiceRequestHeaderConstructCopyNative(request);
  ASSERT_NE(copy, nullptr);
  // Compared by length: as a plain C string both sides would end after the "a" and a cut copy
  // would pass.
  EXPECT_EQ(std::string(copy->requestPayload.text, copy->requestPayload.length),
            std::string("a\0b", 3));
  ZelkaNetworkServiceRequestHeaderDestructNative(copy);
  ZelkaNetworkServiceRequestHeaderDestructNative(request);
  ZelkaNetworkServiceResponseHeaderDestructNative(response);

  // The constructions tried on info, and on header and answer below, are all refused. None of
  // these records comes to life, so none is destructed.
  ZelkaNetworkServiceCAInfo info;
  EXPECT_EQ(ZelkaNetworkServiceCAInfoConstructDefault(&info, nullptr), nullptr);
  EXPECT_EQ(ZelkaNetworkServiceCAInfoConstructDefault(nullptr, JexMemoryGetAllocator()), nullptr);
  // One message for the null allocator and one for the null record.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid arguments."), 2);
  EXPECT_EQ(ZelkaNetworkServiceCAInfoConstructCopy(&info, nullptr), nullptr);
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR, "Failed to construct copy ZelkaNetworkServiceCAInfo object."),
      1);
  ZelkaNetworkServiceRequestHeader header;
  EXPECT_EQ(ZelkaNetworkServiceRequestHeaderConstructDefault(&header, nullptr), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Failed to construct default ZelkaNetworkServiceRequestHeader object."),
            1);
  ZelkaNetworkServiceResponseHeader answer;
  EXPECT_EQ(ZelkaNetworkServiceResponseHeaderConstructCopy(&answer, nullptr), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Failed to construct copy ZelkaNetworkServiceResponseHeader object."),
            1);
}

// Walks the records through allocation failures. Each function returns true only when every step
// worked, and on the way out it destructs exactly those records whose construction succeeded.
TEST(ZelkaNetworkServiceRecordsTest, RecordsUnderFailingAllocations) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaNetworkServiceRequestHeader h, copy, assigned;
    if (ZelkaNetworkServiceRequestHeaderConstructDefault(&h, a) == nullptr) return false;
    JexStringAssignCStr(&h.webProxyUserPassword, "secret");
    // The failed string assignment shows as an empty text here, so the length is what tells that
    // the password was not stored.
    if (h.webProxyUserPassword.length == 0 ||
        ZelkaNetworkServiceRequestHeaderConstructCopy(&copy, &h) == nullptr) {
      ZelkaNetworkServiceRequestHeaderDestruct(&h);
      return false;
    }
    bool ok = ZelkaNetworkServiceRequestHeaderConstructDefault(&assigned, a) != nullptr;
    if (ok) {
      // Assignment needs a target that is already constructed, unlike the copy above, and it must
      // be destructed whether the assignment worked or not.
      ok = ZelkaNetworkServiceRequestHeaderAssign(&assigned, &copy) != nullptr;
      // a failed assignment leaves the record as it was
      EXPECT_STREQ(assigned.webProxyUserPassword.text, ok ? "secret" : "");
      ZelkaNetworkServiceRequestHeaderDestruct(&assigned);
    }
    ZelkaNetworkServiceRequestHeaderDestruct(&copy);
    ZelkaNetworkServiceRequestHeaderDestruct(&h);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaNetworkServiceResponseHeader r, copy;
    if (ZelkaNetworkServiceResponseHeaderConstructDefault(&r, a) == nullptr) return false;
    r.httpStatusCode = 404;
    const bool ok = ZelkaNetworkServiceResponseHeaderConstructCopy(&copy, &r) != nullptr;
    if (ok) {
      EXPECT_EQ(copy.httpStatusCode, 404);
      // The code was never set, so the copy has to carry the default 1 along with the changed
      // status.
      EXPECT_EQ(copy.errorCode, 1);
      ZelkaNetworkServiceResponseHeaderDestruct(&copy);
    }
    ZelkaNetworkServiceResponseHeaderDestruct(&r);
    return ok;
  });
}

// The nine known methods have the codes 0 to 8, with an empty text counted as POST. Every other
// text gets 9, and lower-case "post" is one of them.
TEST(ZelkaNetworkServiceRecordsTest, MethodCodesAndResultMapping) {
  const std::pair<const char*, int32_t> methods[] = {
      {"", 0},        {"POST", 0},    {"GET", 1},   {"HEAD", 2},  {"PUT", 3},  {"DELETE", 4},
      {"CONNECT", 5}, {"OPTIONS", 6}, {"TRACE", 7}, {"PATCH", 8}, {"post", 9}, {"BREW", 9},
  };
  for (const auto& m : methods) {
    JexString text;
    ASSERT_NE(JexStringConstructCStr(&text, m.first, JexMemoryGetAllocator()), nullptr);
    EXPECT_EQ(ZelkaNetworkServiceMethodCode(&text), m.second) << m.first;
    JexStringDestruct(&text);
  }
  // A null text is treated like an empty one.
  EXPECT_EQ(ZelkaNetworkServiceMethodCode(nullptr), 0);
  // Results 0 to 5 pass unchanged. Anything outside that range becomes 1, as -1, 6 and 1066 show.
  const std::pair<int32_t, int32_t> results[] = {{-1, 1}, {0, 0}, {1, 1}, {2, 2},   {3, 3},
                                                 {4, 4},  {5, 5}, {6, 1}, {1066, 1}};
  for (const auto& r : results)
    EXPECT_EQ(ZelkaNetworkServiceMapResult(r.first), r.second) << r.first;
}

// Checks the module's place in the start table: it has to stand directly behind the entry for the
// dependent modules.
TEST(ZelkaNetworkServiceRecordsTest, TheModuleStartsAfterTheDependentModules) {
  JexSizeT count = 0;
  const JexInitTableEntry* table = ZelkaClientGetModuleTable(&count);
  // count serves as "not found", since no entry has that index; the assertion after the loop
  // depends on it.
  JexSizeT at = count;
  for (JexSizeT i = 0; i < count; ++i)
    if (strcmp(table[i].name, "ZelkaNetworkService") == 0) at = i;
  ASSERT_LT(at, count);
  // The index is unsigned, so at 0 the step back to the entry before it would wrap round.
  ASSERT_GT(at, 0u);
  EXPECT_STREQ(table[at - 1].name, "ZelkaClientDependent");
  // the running library has the category registered
  setenv("TMPDIR", JexTestProcessFolder().c_str(), 1);
  ASSERT_TRUE(ZelkaClientInitialize(nullptr));
  EXPECT_NE(JexLogFindCategory("ZelkaNetworkService"), JEX_LOGCATEGORY_INVALID);
  // The category found by name must be the very one the module logs with.
  EXPECT_EQ(JexLogFindCategory("ZelkaNetworkService"), ZelkaNetworkServiceGetLogCategory());
  ZelkaClientUninitialize();
}

TEST(ZelkaNetworkServiceRecordsTest, NetworkInterfaceHandlesAreCopiedAndGivenBack) {
  JexSharedVoidPtr any;
  JexTestLent lentAny_{&any};  // handed to exports as a callback would
  ASSERT_NE(ZelkaNetworkInterfaceConstructAny(&any, JexMemoryGetAllocator()), nullptr);
  // The copy is a handle of its own, given back with the exported destruct function, while the
  // local handle is destructed in place.
  JexSharedVoidPtr* copy = ZelkaNetworkInterfaceConstructCopyNative(&any);
  ASSERT_NE(copy, nullptr);
  JexSharedVoidPtrDestruct(&any);  // the copy keeps the interface
  EXPECT_STREQ(ZelkaNetworkInterfaceGetNameNative(copy), "any");
  ZelkaNetworkInterfaceDestructNative(copy);
  EXPECT_EQ(ZelkaNetworkInterfaceConstructCopyNative(nullptr), nullptr);
  // Returns nothing to check: a null handle just has to be accepted.
  ZelkaNetworkInterfaceDestructNative(nullptr);
}

}  // namespace

}  // namespace zelkanetworkservice_test
