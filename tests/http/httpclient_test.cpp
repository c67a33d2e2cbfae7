// The HTTP client against a hostile python3 server on loopback: answers
// that cannot be read or are over the limit end each request in exactly one
// call, and the server's close afterwards adds none.
#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/heap.h"
#include "common/loopbacktcp.h"
#include "jex/http/jexhttpclient.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "transport/pythonpeer.h"

namespace {

// The end of each server below: listens on a free port of 127.0.0.1,
// prints it, and hands each connection to its serve(c) on a thread of its
// own until the test writes a line; request_path(c) reads a request head.
const char kServeEachConnection[] = R"PY(
def request_path(c):
    head = b""
    while b"\r\n\r\n" not in head:
        d = c.recv(4096)
        if not d: return None
        head += d
    return head.split(b" ")[1].decode()
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print(srv.getsockname()[1], file=results)
def loop():
    while True:
        c, _ = srv.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
threading.Thread(target=loop, daemon=True).start()
sys.stdin.readline()
)PY";

// Answers each connection's request by its path, then closes; prints its
// port, and "SENT <path>" once an answer has gone out (or the client has
// stopped reading it).
const char kServer[] = R"PY(
import socket, sys, threading
answers = {
    "/hugechunk": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n",
    "/badlength": b"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\nabc",
    "/overlimit": b"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n" + b"x" * 300000,
    "/longhead": b"HTTP/1.1 200 OK\r\nX: " + b"a" * 1100000,
    "/gzip": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
    "/badcrlf": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
    "/Chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
}
def serve(c):
    path = request_path(c)
    if path is None: return
    try:
        c.sendall(answers[path])
    except OSError:
        pass
    print("SENT " + path, file=results)
    c.close()
)PY";

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, std::string>> responses;
  int finals = 0;  // calls that were no progress call
};

void OnResponse(JexHttpClient*, JexHttpRequest*, JexHttpResponse* response,
                JexHttpConnectionHandle handle, void* user) {
  Calls* calls = (Calls*)user;
  const bool progress = JexHttpClientIsProgressCall(handle);
  std::lock_guard<std::mutex> lock(calls->mutex);
  if (!progress) ++calls->finals;
  calls->responses.emplace_back(
      response->status, std::string((const char*)response->body.data, response->body.length));
  calls->changed.notify_all();
}

class HttpClientTest : public JexTestLoopbackTcp {
 protected:
  // A client (whole or piecewise bodies) with one connection to the peer.
  bool Connect(JexHttpClient* client, JexHttpConnectionHandle* handle, uint32_t port,
               uint32_t bufferBody, Calls* calls) {
    if (JexHttpClientConstruct(client, PlugIn(), nullptr, &OnResponse, bufferBody, calls,
                               allocator_.Get()) == nullptr)
      return false;
    JexString host;
    JexStringWrapCStrLen(&host, "127.0.0.1", 9, Heap());
    return JexHttpClientCreateConnection(client, &host, port, handle);
  }
  // The port the peer prints first; 0 when it prints none.
  static uint32_t PortOf(JexTestPythonPeer* peer) {
    std::string line;
    return peer->ReadLine(&line) ? (uint32_t)std::stoul(line) : 0;
  }
  // Sends GET path to the peer; request and response stay the caller's.
  static bool Get(JexHttpClient* client, JexHttpConnectionHandle handle, uint32_t port,
                  const char* path, JexHttpRequest* request, JexHttpResponse* response) {
    const std::string target = "http://127.0.0.1:" + std::to_string(port) + path;
    if (JexHttpRequestConstruct(request, target.c_str(), "GET", Heap()) == nullptr) return false;
    JexHttpResponseConstruct(response, Heap());
    return JexHttpClientSendRequest(client, handle, request, response);
  }
};

TEST_F(HttpClientTest, EveryRequestEndsInExactlyOneCall) {
  JexTestPythonPeer peer(std::string(kServer) + kServeEachConnection);
  const uint32_t port = PortOf(&peer);
  ASSERT_NE(port, 0u);
  const uint32_t bad = JEX_SOCKETSTATUS_MISCELLANEOUS, big = JEX_SOCKETSTATUS_MESSAGE_TOO_BIG;
  struct Case {
    const char* path;
    uint32_t status;
    const char* body;
  } cases[] = {
      {"/hugechunk", bad, ""}, {"/badlength", bad, ""}, {"/overlimit", big, ""},
      {"/longhead", big, ""},  {"/gzip", bad, ""},      {"/badcrlf", bad, ""},
      {"/Chunked", 200, "hello"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    Calls calls;
    JexHttpClient client;
    JexHttpConnectionHandle handle;
    ASSERT_TRUE(Connect(&client, &handle, port, 1, &calls));
    JexHttpRequest request;
    JexHttpResponse response;
    ASSERT_TRUE(Get(&client, handle, port, k.path, &request, &response));
    {
      std::unique_lock<std::mutex> lock(calls.mutex);
      ASSERT_TRUE(calls.changed.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return !calls.responses.empty(); }));
    }
    // The server has sent all and closed: its close brings no second call.
    std::string sent;
    while (peer.ReadLine(&sent) && sent != std::string("SENT ") + k.path) {
    }
    EXPECT_EQ(sent, std::string("SENT ") + k.path);
    JexHttpClientCloseConnection(&client, handle);
    JexHttpClientDestruct(&client);
    ASSERT_EQ(calls.responses.size(), 1u);
    EXPECT_EQ(calls.responses[0], std::make_pair(k.status, std::string(k.body)));
    JexHttpResponseDestruct(&response);
    JexHttpRequestDestruct(&request);
  }
  peer.WriteLine("done");
}

// Serves request after request on each connection, answering by path,
// until the client closes; prints its port.
const char kKeepAliveServer[] = R"PY(
import socket, sys, threading
answers = {
    "/keep": b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "/chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
    "/close": b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
    "/old": b"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "/oldkeep": b"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
    "/unframed": b"HTTP/1.1 200 OK\r\n\r\n",
    "/extra": b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\n",
    "/trailer": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: y\r\n\r\n",
}
def serve(c):
    data = b""
    while True:
        while b"\r\n\r\n" not in data:
            d = c.recv(4096)
            if not d:
                c.close()
                return
            data += d
        head, data = data.split(b"\r\n\r\n", 1)
        path = head.split(b" ")[1].decode()
        try:
            c.sendall(answers[path])
        except OSError:
            return
        if path == "/unframed":  # its body runs to the close
            c.close()
            return
)PY";

// A connection carries the next request only when the answer before said
// it may (HTTP/1.1 without "Connection: close", HTTP/1.0 with keep-alive)
// and ended at its last byte; a reusable one answers the next request.
TEST_F(HttpClientTest, AConnectionIsReusableOnlyAfterAKeptAliveAnswer) {
  JexTestPythonPeer peer(std::string(kKeepAliveServer) + kServeEachConnection);
  const uint32_t port = PortOf(&peer);
  ASSERT_NE(port, 0u);
  const struct {
    const char* path;
    bool reusable;
  } cases[] = {
      {"/keep", true},     {"/chunked", true},   {"/oldkeep", true}, {"/close", false},
      {"/old", false},     {"/unframed", false}, {"/extra", false},  {"/trailer", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    Calls calls;
    JexHttpClient client;
    JexHttpConnectionHandle handle;
    ASSERT_TRUE(Connect(&client, &handle, port, 1, &calls));
    EXPECT_FALSE(JexHttpClientIsReusable(&client, handle));  // nothing answered yet
    for (const char* path : {k.path, "/keep"}) {
      JexHttpRequest request;
      JexHttpResponse response;
      const size_t before = calls.responses.size();
      ASSERT_TRUE(Get(&client, handle, port, path, &request, &response));
      {
        std::unique_lock<std::mutex> lock(calls.mutex);
        ASSERT_TRUE(calls.changed.wait_for(lock, std::chrono::seconds(20),
                                           [&] { return calls.responses.size() > before; }));
        EXPECT_EQ(calls.responses.back().first, 200u);
      }
      // Whatever else the server sent has arrived by now.
      JexThreadSleep(50 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
      const bool reusable = JexHttpClientIsReusable(&client, handle);
      JexHttpResponseDestruct(&response);
      JexHttpRequestDestruct(&request);
      EXPECT_EQ(reusable, path == k.path ? k.reusable : true);
      if (!reusable) break;
    }
    JexHttpClientCloseConnection(&client, handle);
    JexHttpClientDestruct(&client);
  }
  peer.WriteLine("done");
}

// Answers each connection's request by its path with raw bytes, then
// closes, resets or holds the connection as the path's mode says; prints
// its port.
const char kHostileServer[] = R"PY(
import socket, struct, sys, threading
answers = {
    "/obsfold": (b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n Transfer-Encoding: chunked\r\n\r\nhello", "hold"),
    "/barecr": (b"HTTP/1.1 200 OK\r\nX-A: b\rContent-Length: 5\r\n\r\nhello", "hold"),
    "/barelf": (b"HTTP/1.1 200 OK\r\nX-A: b\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello", "hold"),
    "/nul": (b"HTTP/1.1 200 OK\r\nX-A: b\0\r\nContent-Length: 5\r\n\r\nhello", "hold"),
    "/nulnohead": (b"HTTP/1.1 200 OK\r\nX-A: \0", "hold"),
    "/continue": (b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                  b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hold"),
    "/interims": (b"HTTP/1.1 102 Processing\r\n\r\n" * 17 + b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "hold"),
    "/unasked101": (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n", "hold"),
    "/http10": (b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nold body", "close"),
    "/closing": (b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the close", "close"),
    "/reset": (b"HTTP/1.1 200 OK\r\n\r\npartial", "reset"),
    "/nocontent": (b"HTTP/1.1 204 No Content\r\n\r\n", "hold"),
    "/2xx": (b"HTTP/1.1 2xx OK\r\nContent-Length: 5\r\n\r\nhello", "hold"),
    "/65736": (b"HTTP/1.1 65736 OK\r\nContent-Length: 5\r\n\r\nhello", "hold"),
    "/99": (b"HTTP/1.1 99 OK\r\nContent-Length: 5\r\n\r\nhello", "hold"),
    "/1000": (b"HTTP/1.1 1000 OK\r\nContent-Length: 5\r\n\r\nhello", "hold"),
}
def serve(c):
    path = request_path(c)
    if path is None: return
    answer, mode = answers[path]
    try:
        c.sendall(answer)
    except OSError:
        return
    if mode == "reset":
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif mode == "hold":
        while c.recv(4096):
            pass
    c.close()
)PY";

// Heads that smuggle a second reading (folded, bare CR or LF, NUL) or a
// status that is no status fail; interim answers are skipped; a body
// without a length runs to an orderly close, in whole and piecewise mode.
TEST_F(HttpClientTest, HostileResponsesAreReadAsTheProtocolSays) {
  JexTestPythonPeer peer(std::string(kHostileServer) + kServeEachConnection);
  const uint32_t port = PortOf(&peer);
  ASSERT_NE(port, 0u);
  const uint32_t bad = JEX_SOCKETSTATUS_MISCELLANEOUS;
  struct Case {
    const char* path;
    uint32_t bufferBody;
    uint32_t status;  // of the final call
    const char* body;  // the pieces joined
  } cases[] = {
      {"/obsfold", 1, bad, ""},
      {"/barecr", 1, bad, ""},
      {"/barelf", 1, bad, ""},
      {"/nul", 1, bad, ""},
      {"/nulnohead", 1, bad, ""},
      {"/continue", 1, 200, "hello"},
      {"/continue", 0, 200, "hello"},
      {"/interims", 1, bad, ""},
      {"/unasked101", 1, bad, ""},
      {"/http10", 1, 200, "old body"},
      {"/http10", 0, 200, "old body"},
      {"/closing", 1, 200, "to the close"},
      {"/closing", 0, 200, "to the close"},
      {"/reset", 1, JEX_SOCKETSTATUS_CONNECTION_RESET, ""},
      {"/nocontent", 1, 204, ""},
      {"/2xx", 1, bad, ""},
      {"/65736", 1, bad, ""},
      {"/99", 1, bad, ""},
      {"/1000", 1, bad, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.path) + (k.bufferBody != 0 ? " whole" : " piecewise"));
    Calls calls;
    JexHttpClient client;
    JexHttpConnectionHandle handle;
    ASSERT_TRUE(Connect(&client, &handle, port, k.bufferBody, &calls));
    JexHttpRequest request;
    JexHttpResponse response;
    ASSERT_TRUE(Get(&client, handle, port, k.path, &request, &response));
    // Progress calls come at phase 3; the final call ends the wait.
    bool finished = false;
    {
      std::unique_lock<std::mutex> lock(calls.mutex);
      finished = calls.changed.wait_for(lock, std::chrono::seconds(20),
                                        [&] { return calls.finals != 0; });
    }
    JexHttpClientCloseConnection(&client, handle);
    JexHttpClientDestruct(&client);
    EXPECT_TRUE(finished);
    ASSERT_FALSE(calls.responses.empty());
    std::string joined;
    for (const auto& r : calls.responses) joined += r.second;
    EXPECT_EQ(calls.responses.back().first, k.status);
    EXPECT_EQ(joined, k.body);
    EXPECT_EQ(calls.finals, 1);
    if (k.bufferBody != 0) {
      EXPECT_EQ(calls.responses.size(), 1u);
    }
    JexHttpResponseDestruct(&response);
    JexHttpRequestDestruct(&request);
  }
  peer.WriteLine("done");
}

}  // namespace
