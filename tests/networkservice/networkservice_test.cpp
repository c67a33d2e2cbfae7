// The network service against python3's http.server (plain and with TLS,
// the certificate made by openssl in the test's folder) and tinyproxy with
// Basic authentication for CONNECT: headers, ports, statuses, time-outs,
// credentials, the asynchronous limit and what the log may show.
#include "common/heap.h"
#include "common/loopbackport.h"
#include "jex/networkservice/jexnetworkservice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/http/jexweb.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"
#include "networkservice/httppeer.h"
#include "transport/pythonpeer.h"

namespace {

// One request as the server saw it.
struct Seen {
  // Method and target without the leading mark, such as "GET /404".
  std::string line;
  std::multimap<std::string, std::string> headers;
  std::string body;
  // Compares the name exactly, case included. The text for a missing header keeps it apart from
  // one sent with an empty value, a difference the Authorization check needs.
  std::string Header(const std::string& name) const {
    auto i = headers.find(name);
    return i != headers.end() ? i->second : "<absent>";
  }
};

class NetworkServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexRandomInitialize());
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexWebInitialize());
    ASSERT_TRUE(JexNetworkServiceInitialize());
  }
  static void TearDownTestSuite() {
    // Shuts the modules down in the reverse of the order they were set up in, so that a later one
    // can still use the earlier ones while it goes.
    JexNetworkServiceUninitialize();
    JexWebUninitialize();
    JexCsTlsUninitialize();
    JexRandomUninitialize();
  }
  void SetUp() override {
    // The stack is built from the bottom: the loop's engine drives TCP, and TLS runs on the TCP
    // plug-in. These objects take their memory from Heap() and not from allocator_, so allocator_
    // sees what the tests' services, headers and responses take, without the fixture's own share.
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), Heap()),
        nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, Heap()), nullptr);
    ASSERT_NE(
        JexCsTlsTransportConstruct(&tls_, "TLS", JexTcpTransportGetPlugIn(&tcp_), nullptr, Heap()),
        nullptr);
    // Both transports go to the default manager, since no test hands a transport to the service.
    JexTransportManager* m = JexTransportManagerGetDefault();
    ASSERT_TRUE(JexTransportManagerRegisterTransport(m, JexTcpTransportGetPlugIn(&tcp_)));
    ASSERT_TRUE(JexTransportManagerRegisterTransport(m, JexCsTlsTransportGetPlugIn(&tls_)));
    peer_ = new JexTestPythonPeer(JexTestHttpPeerProgram(temp_.Path()));
    std::string line;
    // Skips whatever comes before the ports. The server binds to port 0 and lets the system
    // choose, so this line is how the numbers become known. It is printed after openssl has
    // written the certificate, so server.crt can be read below.
    while (peer_->ReadLine(&line) && line.rfind("PORTS ", 0) != 0) {
    }
    std::istringstream(line.substr(6)) >> port_ >> securePort_;
    ASSERT_NE(port_, 0);
    // The certificate is self-signed, so the same PEM text serves as its authority in the https
    // tests.
    std::ifstream file(temp_ / "server.crt");
    std::stringstream pem;
    pem << file.rdbuf();
    ca_ = pem.str();
  }
  void TearDown() override {
    // The program waits for a line on its standard input, and the text of that line does not
    // matter.
    peer_->WriteLine("stop");
    delete peer_;
    // The default manager outlives the fixture, so the plug-ins are taken out of it before they
    // are destructed. TLS goes before the TCP transport it runs on, and the loop goes last.
    JexTransportManager* m = JexTransportManagerGetDefault();
    JexTransportManagerUnregisterTransport(m, JexCsTlsTransportGetPlugIn(&tls_));
    JexTransportManagerUnregisterTransport(m, JexTcpTransportGetPlugIn(&tcp_));
    JexCsTlsTransportDestruct(&tls_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    // A service, header or response that a test forgot to destruct shows up here.
    EXPECT_EQ(allocator_.Problems(), "");
  }

  // Reads the server's output up to END and returns one request. Requests wait in that output in
  // the order they were printed, so one that a test sends and does not read is what a later call
  // returns. If the output ends first, the result holds what was read so far.
  Seen NextRequest() {
    Seen seen;
    std::string line;
    while (peer_->ReadLine(&line)) {
      if (line.rfind("REQ ", 0) == 0) {
        seen.line = line.substr(4);
      } else if (line.rfind("H ", 0) == 0) {
        // The first colon followed by a space ends the name, so a value may hold colons itself. In
        // "H Host: a:80" colon is 6, the name is the 4 characters from position 2 and the value
        // starts at 8.
        const size_t colon = line.find(": ");
        seen.headers.emplace(line.substr(2, colon - 2),
                             colon + 2 <= line.size() ? line.substr(colon + 2) : "");
      } else if (line.rfind("BODY ", 0) == 0) {
        seen.body = line.substr(5);
      } else if (line == "END") {
        break;
      }
    }
    return seen;
  }

  std::string Url(const std::string& scheme, const std::string& path) {
    return scheme + "://127.0.0.1:" + std::to_string(scheme == "https" ? securePort_ : port_) +
           path;
  }

  // A synchronous request; the status of the answer in *status.
  int32_t Request(JexSharedPtr* service, const std::string& url, int32_t method, const char* user,
                  const char* password, uint32_t* status, std::string* body = nullptr) {
    // The tag and the 7-byte JSON body are the same for whatever method is asked, GET included.
    // The return value is the service's own result and not a verdict on the answer: a 404 counts
    // as Success, and so does a failed TLS handshake, which shows in the status.
    JexNetworkServiceRequestHeader h;
    EXPECT_NE(JexNetworkServiceRequestHeaderConstruct(&h, "tag-1", url.c_str(), method, "{\"a\":1}",
                                                      "application/json", nullptr, user, password,
                                                      allocator_.Get()),
              nullptr);
    JexHttpResponse response;
    JexHttpResponseConstruct(&response, allocator_.Get());
    const int32_t result = JexNetworkServiceHttpRequestSync(service, &response, &h, false, nullptr);
    *status = response.status;
    // Copied by length and before the response is destructed, as the bytes belong to it.
    if (body != nullptr) body->assign((const char*)response.body.data, response.body.length);
    JexHttpResponseDestruct(&response);
    JexNetworkServiceRequestHeaderDestruct(&h);
    return result;
  }

  JexTestTempFolder temp_{"networkservice"};
  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexCsTlsTransport tls_;
  JexTestPythonPeer* peer_ = nullptr;
  int port_ = 0, securePort_ = 0;
  std::string ca_;
};

TEST_F(NetworkServiceTest, HeadersPortsAndStatuses) {
  JexSharedPtr service;
  // The 1 is the number of requests the service may have open at once;
  // AsynchronousRequestsAndTheirLimit shows what happens beyond it.
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, nullptr, nullptr, "1.2.3", allocator_.Get()),
            nullptr);
  ASSERT_TRUE(JexNetworkServiceSetEndpointId(&service, "ep-1"));
  ASSERT_TRUE(JexNetworkServiceSetEndpointId(&service, ""));  // keeps ep-1
  uint32_t status = 0;
  std::string body;
  // "HTTP:" in any case, and the URL's own port
  std::string url = "HTTP://127.0.0.1:" + std::to_string(port_) + "/api?x=1";
  ASSERT_EQ(Request(&service, url, JEX_NETWORKSERVICEREQUESTMETHOD_Post, nullptr, nullptr, &status,
                    &body),
            JEX_NETWORKSERVICERESULT_Success);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(body, "answer");
  Seen seen = NextRequest();
  EXPECT_EQ(seen.line, "POST /api?x=1");
  // The port is not the default of the scheme, so HTTP wants it in Host.
  EXPECT_EQ(seen.Header("Host"), "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  // Compared as a prefix, so the text after the version is free.
  EXPECT_EQ(seen.Header("User-Agent").rfind("ZelkaClient Binary/1.2.3", 0), 0u)
      << seen.Header("User-Agent");
  EXPECT_EQ(seen.Header("QGUID"), "ep-1");
  EXPECT_EQ(seen.Header("Content-Length"), "7");
  EXPECT_EQ(seen.Header("Connection"), "Keep-Alive");
  // Without credentials the header is still sent, with an empty value. Had it been left out,
  // Header() would have given "<absent>".
  EXPECT_EQ(seen.Header("Authorization"), "");
  EXPECT_EQ(seen.body, "{\"a\":1}");

  // A 404 stays 404; each method name goes out as such.
  ASSERT_EQ(Request(&service, Url("http", "/404"), JEX_NETWORKSERVICEREQUESTMETHOD_Get, nullptr,
                    nullptr, &status),
            JEX_NETWORKSERVICERESULT_Success);
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(NextRequest().line, "GET /404");
  ASSERT_EQ(Request(&service, Url("http", "/p"), JEX_NETWORKSERVICEREQUESTMETHOD_Patch, nullptr,
                    nullptr, &status),
            JEX_NETWORKSERVICERESULT_Success);
  EXPECT_EQ(NextRequest().line, "PATCH /p");
  // A method number without a name is refused, and so is a scheme other than http and https below.
  // The bare 1 that other tests pass as the method is GET, as their request lines show.
  EXPECT_EQ(Request(&service, Url("http", "/p"), 9, nullptr, nullptr, &status),
            JEX_NETWORKSERVICERESULT_Failure);
  EXPECT_EQ(Request(&service, "ftp://127.0.0.1/x", 1, nullptr, nullptr, &status),
            JEX_NETWORKSERVICERESULT_Failure);
  JexSharedPtrDestruct(&service);
}

TEST_F(NetworkServiceTest, HttpsWithTheServiceAuthoritiesAndBasicCredentials) {
  JexSharedPtr service;
  // ca_ is what makes the server's certificate acceptable; the second half of the test does
  // without it.
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, ca_.c_str(), nullptr, "1.0", allocator_.Get()),
            nullptr);
  uint32_t status = 0;
  ASSERT_EQ(Request(&service, Url("https", "/secure"), JEX_NETWORKSERVICEREQUESTMETHOD_Get, "alice",
                    "secret", &status),
            JEX_NETWORKSERVICERESULT_Success);
  EXPECT_EQ(status, 200u);
  Seen seen = NextRequest();
  EXPECT_EQ(seen.line, "GET /secure");
  // Base64 of user, colon and password: 12 bytes make exactly 16 characters, so there is no = at
  // the end.
  EXPECT_EQ(seen.Header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
  // Back to plain http on the same service, then https again.
  ASSERT_EQ(Request(&service, Url("http", "/plain"), 1, nullptr, nullptr, &status), 0);
  EXPECT_EQ(NextRequest().line, "GET /plain");
  ASSERT_EQ(Request(&service, Url("https", "/again"), 1, nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(NextRequest().line, "GET /again");
  JexSharedPtrDestruct(&service);

  // Without the authority the server is not trusted: a TLS failure status.
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, nullptr, nullptr, "1.0", allocator_.Get()),
            nullptr);
  // The call succeeds and the failure is in the status alone, so a caller has to look at both.
  // Which of the two statuses comes is left open.
  ASSERT_EQ(Request(&service, Url("https", "/untrusted"), 1, nullptr, nullptr, &status), 0);
  EXPECT_TRUE(status == JEX_NETWORKSERVICE_STATUS_TLS_FAILURE ||
              status == JEX_NETWORKSERVICE_STATUS_CERTIFICATE)
      << status;
  JexSharedPtrDestruct(&service);
}

TEST_F(NetworkServiceTest, BasicCredentialsNeverGoOverPlainHttp) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexNetworkService", .onlyCategory = true});
  JexSharedPtr service;
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, nullptr, nullptr, "1.0", allocator_.Get()),
            nullptr);
  uint32_t status = 0;
  // Base64 can be read by whoever sees the traffic, so the service refuses credentials for an http
  // URL before it sends the request. Over https the same pair is accepted.
  EXPECT_EQ(Request(&service, Url("http", "/creds"), 1, "alice", "secret", &status),
            JEX_NETWORKSERVICERESULT_Failure);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Basic credentials are not sent over plain http."), 1);
  // the server saw nothing: the next request it sees is this one
  ASSERT_EQ(Request(&service, Url("http", "/next"), 1, nullptr, nullptr, &status), 0);
  EXPECT_EQ(NextRequest().line, "GET /next");
  JexSharedPtrDestruct(&service);
}

TEST_F(NetworkServiceTest, NoAnswerInTimeIsAFailure) {
  JexSharedPtr service;
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, nullptr, nullptr, "1.0", allocator_.Get()),
            nullptr);
  // Has to run out before the 3 s after which the server closes the connection, or the test would
  // see that close instead of the time-out.
  JexNetworkServiceSetTimeout(&service, 300000000);
  uint32_t status = 0;
  EXPECT_EQ(Request(&service, Url("http", "/silent"), 1, nullptr, nullptr, &status),
            JEX_NETWORKSERVICERESULT_Failure);
  // The server prints a request before it starts to wait, so it can be read although no answer
  // came. Its thread sleeps on, and the next request is served by another one.
  EXPECT_EQ(NextRequest().line, "GET /silent");
  // the client is free again
  EXPECT_EQ(Request(&service, Url("http", "/after"), 1, nullptr, nullptr, &status), 0);
  EXPECT_EQ(status, 200u);
  JexSharedPtrDestruct(&service);
}

// Shared between the test and the service's callbacks. While requests are open the fields are used
// under the mutex, and changed wakes the test when an entry is added.
struct Completions {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, std::string>> done;  // status, tag
  int failed = 0;
};
// Runs at the end of an accepted request. context points to the test's Completions, which
// therefore has to live until the last callback. Status and tag are copied out here, so the test
// does not need the response or the header later. The service has to be alive still during the
// call.
void OnCompleted(JexSharedPtr* service, JexHttpResponse* response, const JexWebProxy*,
                 const JexNetworkServiceRequestHeader* header, uint8_t failed, void* context) {
  Completions* c = (Completions*)context;
  EXPECT_NE(JexSharedPtrGet(service), nullptr);
  std::lock_guard<std::mutex> lock(c->mutex);
  c->done.emplace_back(response->status, header->tag.text);
  // Adds the flag as a number, which gives a count as long as it is 0 or 1.
  c->failed += failed;
  c->changed.notify_all();
}

TEST_F(NetworkServiceTest, AsynchronousRequestsAndTheirLimit) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexNetworkService", .onlyCategory = true});
  JexSharedPtr service;
  ASSERT_NE(JexNetworkServiceConstruct(&service, 10, nullptr, nullptr, "1.0", allocator_.Get()),
            nullptr);
  // Shorter than the server's 3 s, so that the silent requests below normally end by their
  // time-out.
  JexNetworkServiceSetTimeout(&service, 1000000000);
  Completions completions;
  JexNetworkServiceRequestHeader h;
  ASSERT_NE(
      JexNetworkServiceRequestHeaderConstruct(&h, "one", Url("http", "/a").c_str(), 1, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, allocator_.Get()),
      nullptr);
  ASSERT_EQ(
      JexNetworkServiceHttpRequestASync(&service, &h, false, nullptr, &OnCompleted, &completions),
      JEX_NETWORKSERVICERESULT_Success);
  {
    std::unique_lock<std::mutex> lock(completions.mutex);
    // The predicate also covers a completion that came before the wait began. The 20 s are a limit
    // for a slow machine, not an expected time.
    ASSERT_TRUE(completions.changed.wait_for(lock, std::chrono::seconds(20),
                                             [&] { return completions.done.size() == 1; }));
  }
  EXPECT_EQ(completions.done[0], std::make_pair(200u, std::string("one")));
  EXPECT_EQ(NextRequest().line, "GET /a");
  // Destructed after its request has completed. h is then built anew, and that one header serves
  // the ten open requests until the last has ended.
  JexNetworkServiceRequestHeaderDestruct(&h);

  // Ten requests that get no answer fill the service; the eleventh is refused.
  ASSERT_NE(JexNetworkServiceRequestHeaderConstruct(&h, "slow", Url("http", "/silent").c_str(), 1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    allocator_.Get()),
            nullptr);
  // The calls return without waiting for an answer, so the ten are open together and use up the 10
  // given at construction.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(
        JexNetworkServiceHttpRequestASync(&service, &h, false, nullptr, &OnCompleted, &completions),
        JEX_NETWORKSERVICERESULT_Success);
  EXPECT_EQ(
      JexNetworkServiceHttpRequestASync(&service, &h, false, nullptr, &OnCompleted, &completions),
      JEX_NETWORKSERVICERESULT_MaxSimultaneousRequests);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Maximum simultaneous request reached, not able to process current request."),
            1);
  {
    std::unique_lock<std::mutex> lock(completions.mutex);
    // The answered request and the ten silent ones make 11. The refused one reports through its
    // return value and is not counted here.
    ASSERT_TRUE(completions.changed.wait_for(lock, std::chrono::seconds(30),
                                             [&] { return completions.done.size() == 11; }));
  }
  // Every silent request ends as a failure: its time-out (the usual end), or,
  // on a machine so loaded that the peer's close after 3 s comes first, the
  // transport's "Http send failure" status.
  int unsuccessful = 0;
  // Entry 0 is the request that was answered with 200.
  for (size_t i = 1; i < completions.done.size(); ++i)
    if (completions.done[i].first != 200) ++unsuccessful;
  // A time-out is known by the failed flag and the transport's failure by a status other than 200,
  // so the larger of the two counts has to cover the ten.
  EXPECT_EQ(std::max(completions.failed, unsuccessful), 10) << log.Dump();
  JexNetworkServiceRequestHeaderDestruct(&h);
  JexSharedPtrDestruct(&service);
}

// tinyproxy with Basic authentication (alice:secret) on a free port,
// stopped when the object goes.
struct Tinyproxy {
  int port = 0;
  pid_t pid = -1;
  // Stays false when the proxy does not accept connections in time, for instance because the
  // program is not installed. The tests assert it before they use the port.
  bool up = false;
  explicit Tinyproxy(const JexTestTempFolder& folder) {
    port = jextest::FreeLoopbackPort();
    const std::string conf = folder / "tinyproxy.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child starts to read it.
    std::ofstream(conf) << "Port " << port
                        << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 10\nAllow 127.0.0.1\n"
                        << "BasicAuth alice secret\nLogFile \"" << folder.Path()
                        << "/tinyproxy.log\"\n";
    pid = JexTestForkPeer();
    if (pid == 0) {
      // With -d tinyproxy stays in the foreground, so pid is the proxy itself and the kill in the
      // destructor reaches it.
      execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), (char*)nullptr);
      // Reached when execl fails. _exit ends the child without running the exit handlers or
      // flushing the stream buffers it got from the test program.
      _exit(127);
    }
    // 1000 tries with a pause of 10 ms give the proxy about 10 s to open its port; the loop ends
    // as soon as it accepts.
    for (int i = 0; i < 1000 && !up; ++i) {
      up = jextest::LoopbackAccepts(port);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Tinyproxy() {
    // The guard is needed: kill with -1, the initial value of pid, would signal every process the
    // user may signal. waitpid then collects the child, so that no zombie is left.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(NetworkServiceTest, ThroughTinyproxyWithAndWithoutCredentials) {
  Tinyproxy proxy(temp_);
  ASSERT_TRUE(proxy.up) << "tinyproxy did not start";
  const int port = proxy.port;
  JexSharedPtr service;
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, ca_.c_str(), nullptr, "1.0", allocator_.Get()),
            nullptr);
  JexNetworkServiceRequestHeader h;
  ASSERT_NE(JexNetworkServiceRequestHeaderConstruct(&h, nullptr, Url("http", "/proxied").c_str(), 1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    allocator_.Get()),
            nullptr);
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, allocator_.Get());
  // Address, port, user and password of the proxy. The credentials are null in the first round.
  JexNetworkServiceWebProxySettings settings = {"127.0.0.1", (uint32_t)port, nullptr, nullptr};
  // The proxy's refusal is an answer, so the call succeeds and the status tells of it. The request
  // does not get to the server, so the first line read in the loop below belongs to the http
  // round.
  ASSERT_EQ(JexNetworkServiceHttpRequestSync(&service, &response, &h, false, &settings), 0);
  EXPECT_EQ(response.status, (uint32_t)JEX_NETWORKSERVICE_STATUS_PROXY_AUTH_REQUIRED);
  JexHttpResponseDestruct(&response);
  // with the proxy's credentials, over http and over https
  settings.userName = "alice";
  settings.password = "secret";
  // Over http the proxy passes the request on itself. Over https it is asked for a CONNECT tunnel,
  // and the TLS handshake with the server, checked against ca_, runs inside it. The server sees
  // the same request line both times.
  for (const char* scheme : {"http", "https"}) {
    // h is still alive from before the loop or from the previous round, so it is destructed before
    // it is built again. The last one goes after the loop.
    JexNetworkServiceRequestHeaderDestruct(&h);
    ASSERT_NE(JexNetworkServiceRequestHeaderConstruct(&h, nullptr, Url(scheme, "/proxied").c_str(),
                                                      1, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, allocator_.Get()),
              nullptr);
    JexHttpResponseConstruct(&response, allocator_.Get());
    ASSERT_EQ(JexNetworkServiceHttpRequestSync(&service, &response, &h, false, &settings), 0);
    EXPECT_EQ(response.status, 200u) << scheme;
    EXPECT_EQ(NextRequest().line, "GET /proxied");
    JexHttpResponseDestruct(&response);
  }
  JexNetworkServiceRequestHeaderDestruct(&h);
  JexSharedPtrDestruct(&service);
}

// The proxy's credentials serve the request that names them: the service
// keeps the proxy's address, so the next request without them reaches the
// proxy again, without credentials, and is refused.
TEST_F(NetworkServiceTest, ProxyCredentialsStayWithTheirRequest) {
  Tinyproxy proxy(temp_);
  ASSERT_TRUE(proxy.up) << "tinyproxy did not start";
  JexSharedPtr service;
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, ca_.c_str(), nullptr, "1.0", allocator_.Get()),
            nullptr);
  JexNetworkServiceRequestHeader h;
  ASSERT_NE(JexNetworkServiceRequestHeaderConstruct(&h, nullptr, Url("https", "/own").c_str(), 1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    allocator_.Get()),
            nullptr);
  JexNetworkServiceWebProxySettings with = {"127.0.0.1", (uint32_t)proxy.port, "alice", "secret"};
  // A null address and port 0 name no proxy, which leaves the service with the one it kept from
  // the request before.
  JexNetworkServiceWebProxySettings without = {nullptr, 0, nullptr, nullptr};
  // The order matters: the middle request would get through if the first one's credentials had
  // stayed, and the third shows that a refusal does not spoil the service for a later request.
  for (const JexNetworkServiceWebProxySettings* settings : {&with, &without, &with}) {
    JexHttpResponse response;
    JexHttpResponseConstruct(&response, allocator_.Get());
    ASSERT_EQ(JexNetworkServiceHttpRequestSync(&service, &response, &h, false, settings), 0);
    // The pointer tells the rounds apart. In the refused round nothing gets past the proxy, so
    // there is no request line to read.
    if (settings == &with) {
      EXPECT_EQ(response.status, 200u);
      EXPECT_EQ(NextRequest().line, "GET /own");
    } else {
      EXPECT_EQ(response.status, (uint32_t)JEX_NETWORKSERVICE_STATUS_PROXY_AUTH_REQUIRED);
    }
    JexHttpResponseDestruct(&response);
  }
  // Looks into the service itself. The last request carried credentials, so empty strings here
  // mean that they were not kept after it.
  const JexNetworkServiceImpl* s = (const JexNetworkServiceImpl*)JexSharedPtrGet(&service);
  EXPECT_EQ(s->proxy.userName.length, 0u);
  EXPECT_EQ(s->proxy.password.length, 0u);
  JexNetworkServiceRequestHeaderDestruct(&h);
  JexSharedPtrDestruct(&service);
}

TEST_F(NetworkServiceTest, DiscoveryFindsTheProxyOfTheEnvironment) {
  Tinyproxy proxy(temp_);
  ASSERT_TRUE(proxy.up) << "tinyproxy did not start";
  const char* names[] = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
  // The machine's own settings must not take part: a no_proxy entry could exempt the loopback
  // address, and the other spelling could name a different proxy.
  for (const char* n : names) unsetenv(n);
  const std::string value = "http://127.0.0.1:" + std::to_string(proxy.port) + "/";
  setenv("http_proxy", value.c_str(), 1);
  JexSharedPtr service;
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, nullptr, nullptr, "1.0", allocator_.Get()),
            nullptr);
  JexNetworkServiceRequestHeader h;
  ASSERT_NE(JexNetworkServiceRequestHeaderConstruct(&h, nullptr, Url("http", "/found").c_str(), 1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr,
                                                    allocator_.Get()),
            nullptr);
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, allocator_.Get());
  // the proxy asks for its credentials: the request went through it
  ASSERT_EQ(JexNetworkServiceHttpRequestSync(&service, &response, &h, true, nullptr), 0);
  EXPECT_EQ(response.status, (uint32_t)JEX_NETWORKSERVICE_STATUS_PROXY_AUTH_REQUIRED);
  // The test passed no settings, so this port was taken from the URL in http_proxy, where it
  // stands before the final slash.
  EXPECT_EQ(((JexNetworkServiceImpl*)JexSharedPtrGet(&service))->proxy.port, (uint32_t)proxy.port);
  JexHttpResponseDestruct(&response);
  JexNetworkServiceRequestHeaderDestruct(&h);
  JexSharedPtrDestruct(&service);
  // The environment belongs to the whole process, and a value left behind could lead a later
  // discovery to a proxy that is gone.
  unsetenv("http_proxy");
}

TEST_F(NetworkServiceTest, ParametersAndResults) {
  JexTestLogCapture log(
      {.filter = "all@all", .category = "JexNetworkService", .onlyCategory = true});
  JexSharedPtr service;
  // 10 simultaneous requests are accepted in the asynchronous test, and 11 are refused with two
  // log lines. After the refusal there is nothing to destruct, and the variable is used again
  // below.
  EXPECT_EQ(JexNetworkServiceConstruct(&service, 11, nullptr, nullptr, "1.0", allocator_.Get()),
            nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid parameter."), 1);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Failed to construct JexNetworkService."), 1);
  ASSERT_NE(JexNetworkServiceConstruct(&service, 1, nullptr, nullptr, "1.0", allocator_.Get()),
            nullptr);
  int owner = 0;
  JexNetworkServiceSetOwner(&service, &owner);
  EXPECT_EQ(JexNetworkServiceGetOwner(&service), &owner);
  JexNetworkServiceRequestHeader h;
  // An empty URL can be put into a header and is found missing when the request is made. A null
  // URL, at the end of this test, already stops the construction.
  ASSERT_NE(JexNetworkServiceRequestHeaderConstruct(&h, nullptr, "", 1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr, allocator_.Get()),
            nullptr);
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, allocator_.Get());
  // A null service or response gives InvalidParameters, while the empty URL gives
  // MandatoryParametersMissing. In the last of these calls both apply, and the null service
  // decides the result.
  EXPECT_EQ(JexNetworkServiceHttpRequestSync(&service, nullptr, &h, false, nullptr),
            JEX_NETWORKSERVICERESULT_InvalidParameters);
  EXPECT_EQ(JexNetworkServiceHttpRequestSync(&service, &response, &h, false, nullptr),
            JEX_NETWORKSERVICERESULT_MandatoryParametersMissing);
  EXPECT_EQ(JexNetworkServiceHttpRequestASync(&service, &h, false, nullptr, nullptr, nullptr),
            JEX_NETWORKSERVICERESULT_MandatoryParametersMissing);
  EXPECT_EQ(JexNetworkServiceHttpRequestASync(nullptr, &h, false, nullptr, nullptr, nullptr),
            JEX_NETWORKSERVICERESULT_InvalidParameters);
  JexHttpResponseDestruct(&response);
  JexNetworkServiceRequestHeaderDestruct(&h);
  EXPECT_EQ(JexNetworkServiceRequestHeaderConstruct(&h, nullptr, nullptr, 1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr, allocator_.Get()),
            nullptr);
  JexSharedPtrDestruct(&service);
}

TEST_F(NetworkServiceTest, RequestHeadersUnderFailingAllocations) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // The optional strings are all given, so that their allocations are among those that can fail.
    // The result is true when both the header and its copy came about, and each path destructs
    // just what was constructed: a failed copy still leaves h to release.
    JexNetworkServiceRequestHeader h, copy;
    if (JexNetworkServiceRequestHeaderConstruct(&h, "t", "http://x/", 0, "body", "text/plain",
                                                "Bearer x", "u", "p", a) == nullptr)
      return false;
    const bool ok = JexNetworkServiceRequestHeaderConstructCopy(&copy, &h) != nullptr;
    if (ok) {
      EXPECT_STREQ(copy.body.text, "body");
      JexNetworkServiceRequestHeaderDestruct(&copy);
    }
    JexNetworkServiceRequestHeaderDestruct(&h);
    return ok;
  });
}

TEST_F(NetworkServiceTest, StatusMapping) {
  struct Case {
    // Pairs of input and expected result. The cases from 101 to 599 come through unchanged; 600
    // and 0 lie outside the HTTP statuses and become 1002, as do 0x1000008 and 0x4000001. Several
    // inputs may share a result: 0x100000B and 0x100000C both give 1062.
    uint32_t in, out;
  } cases[] = {{200, 200},        {404, 404},        {101, 101},        {599, 599},
               {600, 1002},       {0, 1002},         {0x100000B, 1062}, {0x100000C, 1062},
               {0x100000D, 1057}, {0x100000E, 1057}, {0x100000F, 1061}, {0x1000008, 1002},
               {0x4000006, 1066}, {0x4000008, 1066}, {0x4000007, 1065}, {0x4000001, 1002}};
  for (const Case& c : cases) EXPECT_EQ(JexNetworkServiceMapStatus(c.in), c.out) << c.in;
}

TEST_F(NetworkServiceTest, LogTextsLeaveSecretsOut) {
  // The value of api_secret is emptied, while its name and the next parameter stay. The
  // Authorization line goes as a whole, whatever the case of its name. A body with a password or a
  // refresh token is replaced by its size, 22 bytes for the first and 20 for the second, and a
  // body without such a field, {"v":1}, is kept.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"POST /mp?api_secret=abc&x=1 HTTP/1.1\r\nHost: h\r\nAuthorization: Basic eA==\r\n"
       "Content-Type: a\r\n\r\n{\"v\":1}",
       "POST /mp?api_secret=&x=1 HTTP/1.1\r\nHost: h\r\nContent-Type: a\r\n\r\n{\"v\":1}"},
      {"POST /login HTTP/1.1\r\nHost: h\r\n\r\n{\"password\":\"hunter2\"}",
       "POST /login HTTP/1.1\r\nHost: h\r\n\r\n<22 bytes withheld>"},
      {"GET / HTTP/1.1\r\nauthorization: Bearer t\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
      {"POST /r HTTP/1.1\r\n\r\n{\"refreshToken\":\"x\"}",
       "POST /r HTTP/1.1\r\n\r\n<20 bytes withheld>"},
  };
  for (const Case& c : cases) {
    JexString in, out;
    JexStringConstructCStr(&in, c.in, Heap());
    // out starts empty and is filled by the call; it has its own memory, so both strings are
    // destructed.
    JexStringConstructDefault(&out, Heap());
    ASSERT_TRUE(JexNetworkServiceRedactForLog(&in, &out));
    EXPECT_STREQ(out.text, c.out);
    JexStringDestruct(&out);
    JexStringDestruct(&in);
  }
}

}  // namespace
