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
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print(srv.getsockname()[1], file=results)
def serve(c):
    head = b""
    while b"\r\n\r\n" not in head:
        d = c.recv(4096)
        if not d: return
        head += d
    path = head.split(b" ")[1].decode()
    try:
        c.sendall(answers[path])
    except OSError:
        pass
    print("SENT " + path, file=results)
    c.close()
def loop():
    while True:
        c, _ = srv.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
threading.Thread(target=loop, daemon=True).start()
sys.stdin.readline()
)PY";

struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, std::string>> responses;
};

void OnResponse(JexHttpClient*, JexHttpRequest*, JexHttpResponse* response, JexHttpConnectionHandle,
                void* user) {
  Calls* calls = (Calls*)user;
  std::lock_guard<std::mutex> lock(calls->mutex);
  calls->responses.emplace_back(
      response->status, std::string((const char*)response->body.data, response->body.length));
  calls->changed.notify_all();
}

class HttpClientTest : public JexTestLoopbackTcp {};

TEST_F(HttpClientTest, EveryRequestEndsInExactlyOneCall) {
  JexTestPythonPeer peer(kServer);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  const uint32_t port = (uint32_t)std::stoul(line);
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
    ASSERT_NE(JexHttpClientConstruct(&client, PlugIn(), nullptr,
                                     &OnResponse, 1, &calls, allocator_.Get()),
              nullptr);
    JexString host;
    JexStringWrapCStrLen(&host, "127.0.0.1", 9, Heap());
    JexHttpConnectionHandle handle;
    ASSERT_TRUE(JexHttpClientCreateConnection(&client, &host, port, &handle));
    const std::string target = "http://127.0.0.1:" + std::to_string(port) + k.path;
    JexHttpRequest request;
    ASSERT_NE(JexHttpRequestConstruct(&request, target.c_str(), "GET", Heap()), nullptr);
    JexHttpResponse response;
    JexHttpResponseConstruct(&response, Heap());
    ASSERT_TRUE(JexHttpClientSendRequest(&client, handle, &request, &response));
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
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print(srv.getsockname()[1], file=results)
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
        try:
            c.sendall(answers[head.split(b" ")[1].decode()])
        except OSError:
            return
def loop():
    while True:
        c, _ = srv.accept()
        threading.Thread(target=serve, args=(c,), daemon=True).start()
threading.Thread(target=loop, daemon=True).start()
sys.stdin.readline()
)PY";

// A connection carries the next request only when the answer before said
// it may (HTTP/1.1 without "Connection: close", HTTP/1.0 with keep-alive)
// and ended at its last byte; a reusable one answers the next request.
TEST_F(HttpClientTest, AConnectionIsReusableOnlyAfterAKeptAliveAnswer) {
  JexTestPythonPeer peer(kKeepAliveServer);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  const uint32_t port = (uint32_t)std::stoul(line);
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
    ASSERT_NE(JexHttpClientConstruct(&client, PlugIn(), nullptr, &OnResponse, 1, &calls,
                                     allocator_.Get()),
              nullptr);
    JexString host;
    JexStringWrapCStrLen(&host, "127.0.0.1", 9, Heap());
    JexHttpConnectionHandle handle;
    ASSERT_TRUE(JexHttpClientCreateConnection(&client, &host, port, &handle));
    EXPECT_FALSE(JexHttpClientIsReusable(&client, handle));  // nothing answered yet
    for (const char* path : {k.path, "/keep"}) {
      const std::string target = "http://127.0.0.1:" + std::to_string(port) + path;
      JexHttpRequest request;
      ASSERT_NE(JexHttpRequestConstruct(&request, target.c_str(), "GET", Heap()), nullptr);
      JexHttpResponse response;
      JexHttpResponseConstruct(&response, Heap());
      const size_t before = calls.responses.size();
      ASSERT_TRUE(JexHttpClientSendRequest(&client, handle, &request, &response));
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

}  // namespace
