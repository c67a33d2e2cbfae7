// The HTTP server against a hostile python3 client on loopback: requests
// that do not read, smuggling attempts, pipelining, slow and idle
// connections, the connection limit and a restart on the same port.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/logcapture.h"
#include "common/loopbacktcp.h"
#include "jex/http/jexhttpserver.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jextransportaddress.h"
#include "transport/pythonpeer.h"

namespace httpserver_test {

namespace {

// Each input line "port hex" opens a connection, sends the bytes and reads
// until the server closes; the answer line is "RESULT <status,...> <how it
// ended> <close>", where close tells whether a "Connection: close" came.
// "HOLD port count" opens that many kept-alive connections, one request
// each, and keeps them; "HELD n" tells which of them the server has closed,
// once at least n are (or 20 s have passed).
const char kClient[] = R"PY(
import re, select, socket, sys, time
def drain(s, limit=20.0):
    data, how = b"", "EOF"
    s.settimeout(limit)
    try:
        while True:
            d = s.recv(65536)
            if not d: break
            data += d
    except socket.timeout: how = "TIMEOUT"
    except (ConnectionResetError, BrokenPipeError): how = "RESET"
    return data, how
def response(s):
    data = b""
    s.settimeout(20.0)
    while b"\r\n\r\n" not in data: data += s.recv(65536)
    n = int(re.search(rb"Content-Length: (\d+)", data).group(1))
    while len(data) < data.index(b"\r\n\r\n") + 4 + n: data += s.recv(65536)
held = []
for line in sys.stdin:
    w = line.split()
    if w[0] == "HOLD":
        for i in range(int(w[2])):
            s = socket.create_connection(("127.0.0.1", int(w[1])))
            s.sendall(b"GET /held%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: keep-alive\r\n\r\n"
                      % (i, int(w[1])))
            response(s)
            held.append(s)
        print("HELD", file=results)
        continue
    if w[0] == "HELD":
        # waits (bounded) until that many are closed, then tells which are
        closed, deadline = set(), time.time() + 20
        while len(closed) < int(w[1]) and time.time() < deadline:
            r, _, _ = select.select([s for s in held if held.index(s) not in closed], [], [], 0.1)
            for s in r:
                if s.recv(1) == b"": closed.add(held.index(s))
        print("CLOSED " + ",".join(str(i) for i in sorted(closed)), file=results)
        continue
    s = socket.create_connection(("127.0.0.1", int(w[0])))
    try:
        s.sendall(bytes.fromhex(w[1]) if len(w) > 1 else b"")
    except (ConnectionResetError, BrokenPipeError): pass
    data, how = drain(s)
    s.close()
    codes = ",".join(c.decode() for c in re.findall(rb"HTTP/1\.1 (\d{3}) ", data)) or "-"
    print("RESULT %s %s %d" % (codes, how, b"Connection: close" in data), file=results)
)PY";

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

struct Seen {
  std::mutex mutex;
  std::vector<std::string> paths;
};

void OnRequest(JexHttpServer*, JexHttpRequest* request, JexHttpResponse* response, void* user) {
  Seen* seen = (Seen*)user;
  {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->paths.push_back(request->target.text);
  }
  response->status = 200;
  JexString body;
  JexStringConstructFormatted(&body, Heap(), "%s", request->target.text);
  JexHttpResponseSetContent(response, "text/plain", &body);
  JexStringDestruct(&body);
}

class HttpServerTest : public JexTestLoopbackTcp {
 protected:
  void SetUp() override {
    JexTestLoopbackTcp::SetUp();
    ASSERT_TRUE(peer_.Started());
  }
  void TearDown() override {
    if (serving_) JexHttpServerDestruct(&server_);
    JexTestLoopbackTcp::TearDown();
  }
  // Starts the server on 127.0.0.1:port (0: a free one); the bound port.
  uint32_t Serve(uint32_t port = 0) {
    const std::string at = "127.0.0.1:" + std::to_string(port);
    JexTransportPlugIn** plugIn = PlugIn();
    JexTransportAddress listenAt;
    if (JexTransportAddressConstructFromName(&listenAt, plugIn, at.c_str(), at.size()) == nullptr)
      return 0;
    serving_ = JexHttpServerConstruct(&server_, plugIn, &listenAt, &OnRequest, &seen_,
                                      allocator_.Get()) != nullptr;
    JexTransportAddressDestruct(&listenAt);
    if (!serving_) return 0;
    JexTransportAddress bound;
    if (!server_.set.socket->plugIn->getLocalAddress(server_.set.socket, &bound)) return 0;
    port_ = bound.socketAddress.port;
    JexTransportAddressDestruct(&bound);
    return port_;
  }
  // The peer's answer to one line.
  std::string Ask(const std::string& line) {
    std::string answer;
    if (!peer_.WriteLine(line) || !peer_.ReadLine(&answer, 60000)) return "no answer";
    return answer;
  }
  std::string Send(const std::string& bytes) {
    return Ask(std::to_string(port_) + " " + Hex(bytes));
  }
  // The Host header line that names the server.
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

  JexHttpServer server_;
  bool serving_ = false;
  uint32_t port_ = 0;
  Seen seen_;
  JexTestPythonPeer peer_{kClient};
};

TEST_F(HttpServerTest, RequestsThatDoNotReadAreAnsweredAndClosed) {
  ASSERT_NE(Serve(), 0u);
  const std::string bigHead =
      "GET / HTTP/1.1\r\nX: " + std::string(JEX_HTTP_MAX_REQUEST_HEAD_SIZE + 1 - 19, 'a');
  struct Case {
    std::string bytes;
    const char* result;
  } cases[] = {
      {"GET\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", "RESULT 413 EOF 1"},
      {std::string("GET /nul HTTP/1.1\r\nX: \0\r\n\r\n", 27), "RESULT 400 EOF 1"},
      {bigHead, "RESULT 431 EOF 1"},
      // smuggling: the body must never be read as a request of its own
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
       "RESULT 400 EOF 1"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1a\r\nGET /smuggled HTTP/1.1\r\n\r\n\r\n0\r\n\r\n",
       "RESULT 400 EOF 1"},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 28\r\n\r\n"
       "GET /smuggled HTTP/1.1\r\n\r\n",
       "RESULT 400 EOF 1"},
      // pipelined: served in order while kept alive, else one and close
      {"GET /a HTTP/1.1\r\n" + Host() + "Connection: keep-alive\r\n\r\nGET /b HTTP/1.1\r\n" +
           Host() + "\r\n",
       "RESULT 200,200 EOF 1"},
      {"GET /c HTTP/1.1\r\n" + Host() + "\r\nGET /d HTTP/1.1\r\n" + Host() + "\r\n",
       "RESULT 200 EOF 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.bytes), c.result) << c.bytes.substr(0, 60);
  std::lock_guard<std::mutex> lock(seen_.mutex);
  EXPECT_EQ(seen_.paths, (std::vector<std::string>{"/a", "/b", "/c"}));
}

// One Host that names the address the request came to, or 400 without the
// handler: no Host, two, a name rebound to this address, another port.
TEST_F(HttpServerTest, OnlyRequestsThatNameThisServerAreServed) {
  ASSERT_NE(Serve(), 0u);
  JexTestLogCapture log({.filter = "debug@JexHttpServer", .category = "JexHttpServer"});
  const std::string port = std::to_string(port_);
  struct Case {
    std::string bytes;
    const char* result;
  } cases[] = {
      {"GET /none HTTP/1.1\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /none HTTP/1.0\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /two HTTP/1.1\r\n" + Host() + Host() + "\r\n", "RESULT 400 EOF 1"},
      {"GET /two HTTP/1.1\r\n" + Host() + "Host: attacker.example\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /foreign?callback=steal HTTP/1.1\r\nHost: attacker.example\r\n\r\n",
       "RESULT 400 EOF 1"},
      {"GET /foreign HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /otherport HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_ % 65535 + 1) +
           "\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /noport HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /otheraddress HTTP/1.1\r\nHost: 127.0.0.2:" + port + "\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /junk HTTP/1.1\r\nHost: 127.0.0.1:" + port + "x\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET /v6 HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n", "RESULT 400 EOF 1"},
      {"GET http://attacker.example:" + port + "/abs HTTP/1.1\r\n" + Host() + "\r\n",
       "RESULT 400 EOF 1"},
      {"GET /right HTTP/1.1\r\n" + Host() + "\r\n", "RESULT 200 EOF 1"},
      {"GET /named HTTP/1.1\r\nhost:  LocalHost:" + port + " \r\n\r\n", "RESULT 200 EOF 1"},
      {"GET http://127.0.0.1:" + port + "/abs?q=1 HTTP/1.1\r\nHost: x\r\n\r\n",
       "RESULT 200 EOF 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.bytes), c.result) << c.bytes.substr(0, 60);
  JexHttpServerDestruct(&server_);
  serving_ = false;
  EXPECT_EQ(server_.hostRefusals, 12u);
  // the first refusal is a warning, the rest are counted
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Request refused with 400: "), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Request refused with 400: "), 11) << log.Dump();
  std::lock_guard<std::mutex> lock(seen_.mutex);
  EXPECT_EQ(seen_.paths, (std::vector<std::string>{"/right", "/named",
                                                   "http://127.0.0.1:" + port + "/abs?q=1"}));
}

TEST_F(HttpServerTest, SlowAndIdleConnectionsAreClosed) {
  ASSERT_NE(Serve(), 0u);
  const JexTime ms = JEX_TIME_NANOSECONDS_PER_MILLISECOND;
  JexHttpServerSetLimits(&server_, 200 * ms, 1000 * ms, 0);
  // idle from the start, a head that never ends, a body that never comes
  EXPECT_EQ(Send(""), "RESULT - EOF 0");
  EXPECT_EQ(Send("GET / HTTP/1.1\r\nHost: a"), "RESULT 408 EOF 1");
  EXPECT_EQ(Send("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"), "RESULT 408 EOF 1");
  std::lock_guard<std::mutex> lock(seen_.mutex);
  EXPECT_TRUE(seen_.paths.empty());
}

TEST_F(HttpServerTest, AtTheLimitTheOldestIdleConnectionsGiveWay) {
  ASSERT_NE(Serve(), 0u);
  JexHttpServerSetLimits(&server_, 0, 0, 8);
  // Twelve kept-alive connections against a limit of eight, then one more
  // request: it is served, and the five oldest have been closed for it.
  EXPECT_EQ(Ask("HOLD " + std::to_string(port_) + " 12"), "HELD");
  EXPECT_EQ(Send("GET /late HTTP/1.1\r\n" + Host() + "\r\n"), "RESULT 200 EOF 1");
  EXPECT_EQ(Ask("HELD 5"), "CLOSED 0,1,2,3,4");
}

TEST_F(HttpServerTest, ARestartBindsTheSamePortWhileClosedConnectionsLinger) {
  const uint32_t port = Serve();
  ASSERT_NE(port, 0u);
  // The server closes first, so its side of the connection lingers in TIME-WAIT.
  EXPECT_EQ(Send("GET /first HTTP/1.1\r\n" + Host() + "\r\n"), "RESULT 200 EOF 1");
  JexHttpServerDestruct(&server_);
  serving_ = false;
  // The last run's sockets close a moment after its end; TIME-WAIT lasts a
  // minute, so a bind refused for it would be refused throughout the wait.
  for (int i = 0; i < 100 && Serve(port) != port; ++i) usleep(50000);
  ASSERT_TRUE(serving_);
  EXPECT_EQ(Send("GET /second HTTP/1.1\r\n" + Host() + "\r\n"), "RESULT 200 EOF 1");
}

TEST_F(HttpServerTest, ConstructorUndoesEverythingWhenAllocationFails) {
  JexTestForEachAllocationFailure([this](JexAllocator* a) {
    JexTransportPlugIn** plugIn = PlugIn();
    JexTransportAddress listenAt;
    if (JexTransportAddressConstructFromName(&listenAt, plugIn, "127.0.0.1:0", 11) == nullptr)
      return false;
    JexHttpServer server;
    const bool ok = JexHttpServerConstruct(&server, plugIn, &listenAt, &OnRequest, &seen_, a) !=
                    nullptr;
    JexTransportAddressDestruct(&listenAt);
    if (ok) JexHttpServerDestruct(&server);
    return ok;
  });
}

}  // namespace

}  // namespace httpserver_test
