// The HTTP message reader on its own, our client against our server over
// TCP on loopback, and our client against a python3 server that answers
// with chunked bodies.
#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/heap.h"
#include "common/logcapture.h"
#include "common/loopbacktcp.h"
#include "jex/http/jexhttpclient.h"
#include "jex/http/jexhttpserver.h"
#include "jex/http/jexweb.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportaddress.h"
#include "transport/pythonpeer.h"

namespace httpconnection_test {

namespace {

// --- the reader alone --------------------------------------------------------

struct Calls {
  // A response adds one entry each to bodies and statuses, a request one each to requestBodies and
  // targets, and either adds one to phases. On a reader of one side the same index therefore
  // belongs to the same call.
  std::vector<std::string> bodies;
  std::vector<int32_t> phases;
  std::vector<uint32_t> statuses;
  std::vector<std::string> requestBodies;
  std::vector<std::string> targets;
};

// Stands where the client or server would be told of a message. Side 1 is the server, whose news
// is the request; otherwise it is the response. The phase is noted as it is during the call, which
// is what tells a progress call from the final one.
void Record(JexHttpRequest* request, JexHttpResponse* response, void* owner, JexHttpConnection* c) {
  Calls* calls = (Calls*)owner;
  calls->phases.push_back(c->phase);
  if (c->side == 1) {
    // Built from the stated length, so a NUL inside a body would be kept and compared.
    calls->requestBodies.push_back(std::string(request->body.text, request->body.length));
    calls->targets.push_back(request->target.text);
  } else {
    calls->bodies.push_back(std::string((const char*)response->body.data, response->body.length));
    calls->statuses.push_back(response->status);
  }
}

// A connection without a socket: only the fields the reader needs are filled in, and Feed plays
// the network. Side 0 reads answers and side 1 reads requests; bufferBody 1 asks for whole bodies
// and 0 for pieces.
struct Reader {
  JexHttpConnection c;
  Calls calls;
  JexHttpRequest request;
  JexHttpResponse response;
  Reader(uint32_t side, uint32_t bufferBody) {
    // Whatever is not set below stays zero, so no request or response is pending until Expect.
    memset((void*)&c, 0, sizeof c);
    c.allocator = Heap();
    c.owner = &calls;
    c.dispatch = &Record;
    c.side = side;
    c.bufferBody = bufferBody;
    JexStringConstructDefault(&c.receiveBuffer, Heap());
    JexCriticalSectionConstruct(&c.lock);
    // The Reader owns these two; the connection only points to them once Expect has run.
    JexHttpRequestConstruct(&request, "http://h/", "GET", Heap());
    JexHttpResponseConstruct(&response, Heap());
  }
  // Puts the connection where a sent request leaves it. Without this call a client-side reader
  // treats incoming bytes as unsolicited and drops them.
  void Expect() {  // a client exchange is pending
    c.request = &request;
    c.response = &response;
    c.phase = JEX_HTTP_PHASE_RESPONSE_HEAD;
  }
  // One call is one delivery, so a test chooses where the blocks break by how it splits its text
  // over calls.
  void Feed(const std::string& s) {
    JexHttpConnectionDataReceived(&c, (const uint8_t*)s.data(), s.size());
  }
  // The reader's state is reset first, while the buffer and lock of the connection still exist.
  ~Reader() {
    JexHttpConnectionResetReader_(&c);
    JexStringDestruct(&c.receiveBuffer);
    JexCriticalSectionDestruct(&c.lock);
    JexHttpRequestDestruct(&request);
    JexHttpResponseDestruct(&response);
  }
};

// The first block stops after the data of the second chunk but before its CRLF, so nothing may be
// reported yet.
TEST(HttpReaderTest, ChunkedBodyIsJoinedAndCompletesAtTheLastChunk) {
  Reader r(0, 1);
  r.Expect();
  // Chunk sizes are hexadecimal and may carry an extension: "2;x=y" still means two bytes.
  r.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde");
  EXPECT_TRUE(r.calls.bodies.empty());
  // Ends the second chunk and starts the size line of the last one, without its LF. The answer is
  // already complete here: the reader does not wait for the rest of the ending.
  r.Feed("\r\n0\r");
  ASSERT_EQ(r.calls.bodies.size(), 1u);
  EXPECT_EQ(r.calls.bodies[0], "abcde");
  // No Content-Length was sent; the reader fills in the length of the joined body, 3 + 2 = 5.
  EXPECT_EQ(r.response.contentLength, 5u);
  EXPECT_EQ(r.c.phase, JEX_HTTP_PHASE_IDLE);
  // The connection lets go of the caller's request when the exchange ends, so the caller may free
  // it or send another.
  EXPECT_EQ(r.c.request, nullptr);
}

// Runs each answer through a reader of its own and expects one call, whether the answer reads or
// not. A failure is reported as a socket status in place of the HTTP status.
TEST(HttpReaderTest, ResponseHeadsAndBodies) {
  // bad is for an answer that cannot be read, big for a readable one over the limit. A
  // Content-Length of 2000000 is big, while 99999999999 counts as unreadable.
  const uint32_t bad = JEX_SOCKETSTATUS_MISCELLANEOUS, big = JEX_SOCKETSTATUS_MESSAGE_TOO_BIG;
  // The padding alone is as long as the message limit, so the head passes it whatever the status
  // line adds. The table cuts this text at 600000, and substr throws if the limit is ever lowered
  // so far that the text is shorter.
  const std::string longHead = "HTTP/1.1 200 OK\r\nX: " + std::string(JEX_HTTP_MAX_MESSAGE_SIZE, 'a');
  // FFFFF announces 1048575 bytes but only 60000 follow. The refusal must therefore come from the
  // announced size, not from the bytes collected.
  const std::string hugeChunk = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                std::string("FFFFF\r\n") + std::string(60000, 'b');
  // Each block is one delivery. bodies holds what the calls must carry and status belongs to the
  // single call expected; a failed answer still has one empty body.
  struct Case {
    std::vector<std::string> blocks;
    std::vector<std::string> bodies;
    uint32_t status;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r\nContent-Len", "gth: 5\r\n", "\r\nhel", "lo"}, {"hello"}, 200},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabEXTRA"}, {"ab"}, 200},
      {{"HTTP/1.1 204 No Content\r\n\r\n"}, {""}, 204},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nz"}, {"z"}, 200},
      // codings compare without regard to case and as lists
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 1\r\n\r\n",
        "1\r\nx\r\n0\r\n\r\n"},
       {"x"},
       200},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked , \r\n\r\n1 ;a=b\r\nw\r\n0\r\n\r\n"},
       {"w"},
       200},
      // every exchange that cannot be read ends in exactly one call, with an empty body
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\ny\r\n0\r\n\r\n"},
       {""},
       bad},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"},
       {""},
       bad},
      {{"HTTP/1.1 200\r\n\r\n"}, {""}, bad},
      {{"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"}, {""}, bad},
      {{"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n"}, {""}, bad},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}, {""}, bad},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"}, {""}, bad},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n"}, {""}, big},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, {""}, bad},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x10\r\n"}, {""}, bad},
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n"},
       {""},
       bad},
      // the two bytes after chunk data must be CRLF
      {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n"}, {""}, bad},
      {{hugeChunk}, {""}, big},
      {{longHead.substr(0, 600000), longHead.substr(600000)}, {""}, big},
  };
  for (const Case& c : cases) {
    Reader r(0, 1);
    r.Expect();
    for (const std::string& b : c.blocks) r.Feed(b);
    // a stopped reader says nothing more
    r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // Comparing the whole list checks the number of calls as well as their text. The message is
    // cut to 80 characters because some blocks are hundreds of thousands of bytes long.
    EXPECT_EQ(r.calls.bodies, c.bodies) << c.blocks[0].substr(0, 80);
    // Stops the test before the index below could reach into an empty list.
    ASSERT_EQ(r.calls.statuses.size(), 1u) << c.blocks[0].substr(0, 80);
    EXPECT_EQ(r.calls.statuses[0], c.status) << c.blocks[0].substr(0, 80);
    EXPECT_EQ(r.c.request, nullptr);
  }
}

// Expect is left out on purpose: with no request pending, early bytes must not stay in the buffer,
// or they would be read as the start of the next answer.
TEST(HttpReaderTest, UnsolicitedBytesOnAClientConnectionAreDropped) {
  Reader r(0, 1);
  r.Feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(r.calls.bodies.empty());
  EXPECT_EQ(r.c.receiveBuffer.length, 0u);
}

// Without buffering, each call hands over only what is new since the one before, so the receiver
// has to join the pieces itself.
TEST(HttpReaderTest, PiecewiseBodyComesInPiecesThenTheFinalOne) {
  Reader r(0, 0);
  r.Expect();
  // Three of the nine body bytes arrive with the head. They are not reported alone but come
  // together with the next block, as "abcdef".
  r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
  r.Feed("def");
  // Only three bytes are still due, so "ghi" ends the body and "JUNK" belongs to no answer.
  r.Feed("ghiJUNK");
  ASSERT_EQ(r.calls.bodies.size(), 2u);
  EXPECT_EQ(r.calls.bodies[0], "abcdef");
  EXPECT_EQ(r.calls.phases[0], JEX_HTTP_PHASE_RESPONSE_BODY);
  EXPECT_EQ(r.calls.bodies[1], "ghi");
  // The idle phase marks the final call, even though its body is just the last piece.
  EXPECT_EQ(r.calls.phases[1], JEX_HTTP_PHASE_IDLE);
}

// A server reader needs no Expect: it starts idle and goes back to idle after each request, ready
// for the next.
TEST(HttpReaderTest, ServerRequestsAreReadWholeAndPipelinedInOrder) {
  Reader r(1, 1);
  // Nine bytes are announced and come in three deliveries. The request is reported once, when the
  // last has arrived.
  r.Feed("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nabc");
  r.Feed("def");
  r.Feed("ghi");
  // two requests in one block, the second split over two
  r.Feed("GET /y HTTP/1.1\r\n\r\nPOST /z HTTP/1.1\r\nContent-Length: 2\r\n\r\no");
  // The "k" completes the body "ok", and the next request starts at the very next byte of the same
  // block.
  r.Feed("kGET /w HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.calls.targets, (std::vector<std::string>{"/x", "/y", "/z", "/w"}));
  EXPECT_EQ(r.calls.requestBodies, (std::vector<std::string>{"abcdefghi", "", "ok", ""}));
  EXPECT_EQ(r.c.phase, JEX_HTTP_PHASE_IDLE);
  // Every byte was used by one of the four requests, so none is left to be taken for a fifth.
  EXPECT_EQ(r.c.receiveBuffer.length, 0u);
}

// Once a request is refused, nobody knows where the next one would start. The reader therefore has
// to stop for good, and text such as "GET /smuggled" inside a bad request must never come out as a
// request.
TEST(HttpReaderTest, RequestsThatDoNotReadAreRefusedOnceAndStopTheReader) {
  // The padding alone is as long as the limit for a request head, so the head is over it before
  // any blank line.
  const std::string bigHead = "GET / HTTP/1.1\r\nX: " + std::string(JEX_HTTP_MAX_REQUEST_HEAD_SIZE, 'a');
  // Texts with a NUL inside are built with an explicit length, 26 and 6 bytes, since a plain
  // literal would end at the NUL. The 6-byte one has no blank line, so it must be refused before
  // the head is complete.
  struct Case {
    std::string text;
    // A length that is no plain decimal number, such as 1e3 or 0x10, gives 400. A proper number
    // that is too large gives 413, even with 23 digits, and from the header alone, as no body
    // follows. An overlong head gives 431.
    uint32_t status;
  } cases[] = {
      {"GET\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 29\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1c\r\nGET /smuggled HTTP/1.1\r\n\r\n\r\n0\r\n\r\n", 400},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), 400},
      {std::string("GET /\0", 6), 400},
      {"GET / HTTP/1.1\r\nX : y\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: 1024000\r\n\r\n", 413},
      {bigHead, 431},
  };
  for (const Case& c : cases) {
    // Made anew for each case and before the reader, so its lines belong to this one refusal.
    JexTestLogCapture log({.filter = "warning@JexHttpServer", .category = "JexHttpServer"});
    Reader r(1, 1);
    r.Feed(c.text);
    // further blocks are dropped without a word
    for (int i = 0; i < 50; ++i) r.Feed(std::string(20000, 'x'));
    // A well-formed request after a million bytes of filler: it must be ignored just like the
    // filler.
    r.Feed("GET /after HTTP/1.1\r\n\r\n");
    const std::string what = c.text.substr(0, 60);
    EXPECT_TRUE(r.calls.targets.empty()) << what;
    // Finished, unlike idle, is a phase the reader does not leave for a later request.
    EXPECT_EQ(r.c.phase, JEX_HTTP_PHASE_FINISHED) << what;
    // Shows that the filler was dropped on arrival rather than collected.
    EXPECT_EQ(r.c.receiveBuffer.length, 0u) << what;
    // A refused request never reaches Record, so the log text is the only place where this test
    // can see the status. Changing the wording of that warning breaks the test.
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "Request refused with " + std::to_string(c.status) + ": "),
              1)
        << what << log.Dump();
    // One warning in total, so a peer that keeps sending after the refusal cannot fill the log.
    EXPECT_EQ(log.Lines().size(), 1u) << what << log.Dump();
  }
}

// --- over TCP ------------------------------------------------------------------

class HttpTcpTest : public JexTestLoopbackTcp {};

// Collects what one end saw; a test makes one for the server and one for the client. The callbacks
// may run on another thread than the test, so the lists and hold are guarded by the mutex, and
// changed is notified when a response comes in or hold is cleared.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<uint32_t, std::string>> responses;
  std::vector<std::string> remoteAddresses;
  std::vector<std::string> paths;
  bool hold = false;  // the server holds its answers back while set
  // Checks f with the mutex held, so f must not lock it again. Gives up with false after 20
  // seconds, which turns a lost answer into a failed test instead of a hang.
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};

// Copies the status and body before it returns, so a test can destroy its response as soon as
// WaitFor succeeds.
void OnResponse(JexHttpClient*, JexHttpRequest*, JexHttpResponse* response, JexHttpConnectionHandle,
                void* user) {
  Answers* a = (Answers*)user;
  std::lock_guard<std::mutex> lock(a->mutex);
  a->responses.emplace_back(response->status,
                            std::string((const char*)response->body.data, response->body.length));
  a->changed.notify_all();
}

// Answers with "target:body", so POST /a with the body "data" gives "/a:data". The request is
// recorded before any holding back, so the test can see it while its answer is still due.
void OnRequest(JexHttpServer*, JexHttpRequest* request, JexHttpResponse* response, void* user) {
  Answers* a = (Answers*)user;
  {
    std::lock_guard<std::mutex> lock(a->mutex);
    const char* remote = nullptr;
    for (const JexStringPair* p = request->properties.begin; p != request->properties.end; ++p)
      if (strcmp(p->first.text, "Remote-Address") == 0) remote = p->second.text;
    // An entry is added even when the property is missing, so that remoteAddresses and paths keep
    // the same indexes.
    a->remoteAddresses.push_back(remote != nullptr ? remote : "");
    a->paths.push_back(request->target.text);
  }
  {
    // Waiting releases the mutex, which lets the test take it to clear hold. After 20 seconds the
    // answer goes out anyway.
    std::unique_lock<std::mutex> lock(a->mutex);
    a->changed.wait_for(lock, std::chrono::seconds(20), [a] { return !a->hold; });
  }
  // Leaves the response untouched; the server has to make a 500 of that by itself.
  if (strcmp(request->target.text, "/unanswered") == 0) return;
  response->status = 200;
  JexString body;
  JexStringConstructFormatted(&body, Heap(), "%s:%s", request->target.text, request->body.text);
  JexHttpResponseSetContent(response, "text/plain", &body);
  JexStringDestruct(&body);
}

// The servers listen on port 0 and the system picks a free one, which is read back from the
// listening socket here. Returns 0 when the address cannot be read.
uint32_t BoundPort(JexHttpServer* server) {
  JexTransportAddress bound;
  if (!server->set.socket->plugIn->getLocalAddress(server->set.socket, &bound)) return 0;
  const uint32_t port = bound.socketAddress.port;
  JexTransportAddressDestruct(&bound);
  return port;
}

// Two requests over one connection: the first asks for keep-alive and the second does not, so the
// server must keep the connection after the first answer and close it after the second.
TEST_F(HttpTcpTest, ClientAgainstServerWithKeepAliveAndClose) {
  Answers serverSide, clientSide;
  JexTransportAddress listenAt;
  ASSERT_NE(JexTransportAddressConstructFromName(&listenAt, PlugIn(), "127.0.0.1:0", 11), nullptr);
  JexHttpServer server;
  ASSERT_NE(JexHttpServerConstruct(&server, PlugIn(), &listenAt, &OnRequest, &serverSide,
                                   allocator_.Get()),
            nullptr);
  JexTransportAddressDestruct(&listenAt);
  const uint32_t port = BoundPort(&server);
  ASSERT_NE(port, 0u);

  JexHttpClient client;
  ASSERT_NE(JexHttpClientConstruct(&client, PlugIn(), nullptr, &OnResponse, 1, &clientSide,
                                   allocator_.Get()),
            nullptr);
  JexString host;
  JexStringWrapCStrLen(&host, "127.0.0.1", 9, Heap());
  JexHttpConnectionHandle handle;
  ASSERT_TRUE(JexHttpClientCreateConnection(&client, &host, port, &handle));

  std::string target = "http://127.0.0.1:" + std::to_string(port) + "/a";
  JexHttpRequest request;
  ASSERT_NE(JexHttpRequestConstruct(&request, target.c_str(), "POST", Heap()), nullptr);
  // Without this header the server would close after the first answer and the second request could
  // not go out on the same handle.
  JexHttpRequestAddHeader(&request, "Connection", "keep-alive");
  // Has to match the four bytes of the body set below.
  JexHttpRequestAddHeader(&request, "Content-Length", "4");
  JexHttpRequestSetBodyData(&request, "data", 4);
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, Heap());
  // The server holds the first answer until the one-at-a-time rule has been
  // checked: on a loaded machine it could otherwise come back before.
  {
    std::lock_guard<std::mutex> lock(serverSide.mutex);
    serverSide.hold = true;
  }
  ASSERT_TRUE(JexHttpClientSendRequest(&client, handle, &request, &response));
  // The first request is surely unanswered here because the server is holding, so this refusal
  // comes from the pending exchange and not from timing.
  EXPECT_FALSE(JexHttpClientSendRequest(&client, handle, &request, &response));  // one at a time
  {
    std::lock_guard<std::mutex> lock(serverSide.mutex);
    serverSide.hold = false;
    serverSide.changed.notify_all();
  }
  ASSERT_TRUE(clientSide.WaitFor([&] { return clientSide.responses.size() == 1; }));
  EXPECT_EQ(clientSide.responses[0], std::make_pair(200u, std::string("/a:data")));
  // The header is looked up in lower case to check that names match without regard to case; the
  // value is compared exactly.
  EXPECT_STREQ(JexHttpResponseGetHeader(&response, "connection"), "Keep-Alive");
  JexHttpResponseDestruct(&response);

  // The same connection carries the next request; unanswered means 500, and
  // without keep-alive the server closes afterwards.
  JexHttpRequest second;
  std::string target2 = "http://127.0.0.1:" + std::to_string(port) + "/unanswered";
  ASSERT_NE(JexHttpRequestConstruct(&second, target2.c_str(), "GET", Heap()), nullptr);
  JexHttpResponseConstruct(&response, Heap());
  ASSERT_TRUE(JexHttpClientSendRequest(&client, handle, &second, &response));
  ASSERT_TRUE(clientSide.WaitFor([&] { return clientSide.responses.size() == 2; }));
  EXPECT_EQ(clientSide.responses[1].first, 500u);
  JexHttpResponseDestruct(&response);
  {
    std::lock_guard<std::mutex> lock(serverSide.mutex);
    ASSERT_EQ(serverSide.paths.size(), 2u);
    // rfind with position 0 tests for a prefix. The client's port is chosen by the system, so only
    // the address before it is known.
    EXPECT_EQ(serverSide.remoteAddresses[0].rfind("127.0.0.1:", 0), 0u)
        << serverSide.remoteAddresses[0];
  }
  // The peer's close finishes the connection: a later send is refused.
  JexHttpResponseConstruct(&response, Heap());
  // The close arrives at its own time, so the state is polled under the connection's lock for up
  // to 2000 times 10 ms, 20 seconds.
  bool refused = false;
  for (int i = 0; i < 2000 && !refused; ++i) {
    JexCriticalSectionEnter(&handle->connection->lock);
    refused = handle->connection->state == JEX_HTTP_STATE_CLOSED;
    JexCriticalSectionLeave(&handle->connection->lock);
    if (!refused) usleep(10000);
  }
  EXPECT_TRUE(refused);
  // A connection the peer closed after use refuses the send outright. Compare the next test, where
  // a failed connect accepts the request and answers it.
  EXPECT_FALSE(JexHttpClientSendRequest(&client, handle, &second, &response));
  JexHttpResponseDestruct(&response);
  // The connection goes before the requests, since it may hold pointers to them, and the client
  // goes before the server it talks to.
  JexHttpClientCloseConnection(&client, handle);
  JexHttpRequestDestruct(&second);
  JexHttpRequestDestruct(&request);
  JexHttpClientDestruct(&client);
  JexHttpServerDestruct(&server);
}

TEST_F(HttpTcpTest, ARequestAfterTheConnectFailedHearsTheFailure) {
  // A port nobody listens on: a server's, closed again.
  JexTransportAddress listenAt;
  ASSERT_NE(JexTransportAddressConstructFromName(&listenAt, PlugIn(), "127.0.0.1:0", 11), nullptr);
  Answers serverSide, clientSide;
  JexHttpServer server;
  ASSERT_NE(JexHttpServerConstruct(&server, PlugIn(), &listenAt, &OnRequest, &serverSide,
                                   allocator_.Get()),
            nullptr);
  JexTransportAddressDestruct(&listenAt);
  const uint32_t port = BoundPort(&server);
  // Once the server is gone its port refuses connections, which gives a connect that fails quickly
  // without leaving the machine.
  JexHttpServerDestruct(&server);
  ASSERT_NE(port, 0u);

  JexHttpClient client;
  ASSERT_NE(JexHttpClientConstruct(&client, PlugIn(), nullptr, &OnResponse, 1, &clientSide,
                                   allocator_.Get()),
            nullptr);
  JexString host;
  JexStringWrapCStrLen(&host, "127.0.0.1", 9, Heap());
  JexHttpConnectionHandle handle;
  // Succeeds although nobody listens: the connect runs on by itself and its outcome shows only in
  // the connection's state.
  ASSERT_TRUE(JexHttpClientCreateConnection(&client, &host, port, &handle));
  // Waits until the connect has failed, so that the request below is certain to come after the
  // failure and not during the attempt.
  bool closed = false;
  for (int i = 0; i < 2000 && !closed; ++i) {
    JexCriticalSectionEnter(&handle->connection->lock);
    closed = handle->connection->state == JEX_HTTP_STATE_CLOSED;
    JexCriticalSectionLeave(&handle->connection->lock);
    if (!closed) usleep(10000);
  }
  ASSERT_TRUE(closed);
  // Nobody was told while no request was pending; the request handed over
  // now is answered with the connect's failure, not left waiting.
  EXPECT_TRUE(clientSide.responses.empty());
  std::string target = "http://127.0.0.1:" + std::to_string(port) + "/late";
  JexHttpRequest request;
  ASSERT_NE(JexHttpRequestConstruct(&request, target.c_str(), "GET", Heap()), nullptr);
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, Heap());
  EXPECT_TRUE(JexHttpClientSendRequest(&client, handle, &request, &response));
  // There is no wait here: the failure must have been reported by the time the send returned.
  ASSERT_EQ(clientSide.responses.size(), 1u);
  // The exact socket status is left open; it only has to be a real status and not a success.
  EXPECT_NE(clientSide.responses[0].first, 0u);
  EXPECT_NE(clientSide.responses[0].first, 200u);
  JexHttpResponseDestruct(&response);
  JexHttpClientCloseConnection(&client, handle);
  JexHttpRequestDestruct(&request);
  JexHttpClientDestruct(&client);
}

// The send itself must be refused, before any byte of the header leaves in clear text.
TEST_F(HttpTcpTest, BasicCredentialsAreNotSentOverPlainHttp) {
  Answers clientSide;
  JexTransportAddress listenAt;
  ASSERT_NE(JexTransportAddressConstructFromName(&listenAt, PlugIn(), "127.0.0.1:0", 11), nullptr);
  JexHttpServer server;
  Answers serverSide;
  ASSERT_NE(JexHttpServerConstruct(&server, PlugIn(), &listenAt, &OnRequest, &serverSide,
                                   allocator_.Get()),
            nullptr);
  JexTransportAddressDestruct(&listenAt);
  JexHttpClient client;
  ASSERT_NE(JexHttpClientConstruct(&client, PlugIn(), nullptr, &OnResponse, 1, &clientSide,
                                   allocator_.Get()),
            nullptr);
  JexString host;
  JexStringWrapCStrLen(&host, "127.0.0.1", 9, Heap());
  JexHttpConnectionHandle handle;
  ASSERT_TRUE(JexHttpClientCreateConnection(&client, &host, BoundPort(&server), &handle));
  JexHttpRequest request;
  ASSERT_NE(JexHttpRequestConstruct(&request, "http://127.0.0.1/", "GET", Heap()), nullptr);
  JexHttpRequestAddHeader(&request, "Authorization", "Basic dXNlcjpwYXNz");
  JexHttpResponse response;
  JexHttpResponseConstruct(&response, Heap());
  // False means the request was not taken over, so no answer is waited for.
  EXPECT_FALSE(JexHttpClientSendRequest(&client, handle, &request, &response));
  JexHttpResponseDestruct(&response);
  JexHttpRequestDestruct(&request);
  JexHttpClientDestruct(&client);
  // Both ends are shut down before the check, so a request still on its way could not slip in
  // after it.
  JexHttpServerDestruct(&server);
  std::lock_guard<std::mutex> lock(serverSide.mutex);
  EXPECT_TRUE(serverSide.paths.empty());
}

// Reads answers framed by another implementation, so a mistake shared by our own client and server
// would show here.
TEST_F(HttpTcpTest, ClientAgainstPythonServerWithChunkedAnswers) {
  // The handler states HTTP/1.1 because its base class answers as HTTP/1.0 by default, which would
  // close the connection after the first answer. The port is printed once the socket is bound, so
  // the client can connect as soon as it has read the line.
  JexTestPythonPeer peer(R"(
import http.server, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        if self.path == "/chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"hello ", b"chunked ", b"world"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        else:
            body = ("path " + self.path).encode()
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], file=results)
threading.Thread(target=s.serve_forever, daemon=True).start()
sys.stdin.readline()
)");
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  const uint32_t port = (uint32_t)std::stoul(line);
  Answers clientSide;
  JexHttpClient client;
  ASSERT_NE(JexHttpClientConstruct(&client, PlugIn(), nullptr, &OnResponse, 1, &clientSide,
                                   allocator_.Get()),
            nullptr);
  JexString host;
  JexStringWrapCStrLen(&host, "127.0.0.1", 9, Heap());
  JexHttpConnectionHandle handle;
  ASSERT_TRUE(JexHttpClientCreateConnection(&client, &host, port, &handle));
  // The first answer comes as three flushed chunks and the second with a Content-Length; the query
  // must reach the server as part of the path.
  const char* paths[] = {"/chunked", "/plain?q=1"};
  const char* expected[] = {"hello chunked world", "path /plain?q=1"};
  // Both requests use the same handle, so the chunked answer must be read to its exact end or the
  // second would start in its remains.
  for (int i = 0; i < 2; ++i) {
    std::string target = "http://127.0.0.1:" + std::to_string(port) + paths[i];
    JexHttpRequest request;
    ASSERT_NE(JexHttpRequestConstruct(&request, target.c_str(), "GET", Heap()), nullptr);
    JexHttpResponse response;
    JexHttpResponseConstruct(&response, Heap());
    ASSERT_TRUE(JexHttpClientSendRequest(&client, handle, &request, &response));
    // i + 1 answers in total are expected, as the list keeps the earlier ones.
    ASSERT_TRUE(clientSide.WaitFor([&] { return clientSide.responses.size() == (size_t)i + 1; }));
    EXPECT_EQ(clientSide.responses[i], std::make_pair(200u, std::string(expected[i])));
    EXPECT_STREQ(response.contentType.text, "text/plain");
    JexHttpResponseDestruct(&response);
    JexHttpRequestDestruct(&request);
  }
  JexHttpClientCloseConnection(&client, handle);
  JexHttpClientDestruct(&client);
  // The script is blocked reading a line and ends when it gets one; its server thread is a daemon
  // and does not keep it alive.
  peer.WriteLine("done");
}

// Builds a client and a connection on an allocator that fails, and takes everything down again on
// each path, so that whatever a failed constructor left behind shows as a leak.
TEST_F(HttpTcpTest, ConstructorsUndoEverythingWhenAllocationFails) {
  JexTestForEachAllocationFailure([this](JexAllocator* a) {
    Answers answers;
    JexHttpServer server;
    JexTransportAddress listenAt;
    if (JexTransportAddressConstructFromName(&listenAt, PlugIn(), "127.0.0.1:0", 11) == nullptr)
      return false;
    // The server's connections are allocated on the loop thread, where a
    // failure only refuses the peer: the server takes the test's heap.
    const bool built = JexHttpServerConstruct(&server, PlugIn(), &listenAt, &OnRequest, &answers,
                                              Heap()) != nullptr;
    JexTransportAddressDestruct(&listenAt);
    if (!built) return false;
    JexHttpClient client;
    // Only the client side uses the failing allocator a; ok tells whether construction got all the
    // way through.
    bool ok = JexHttpClientConstruct(&client, PlugIn(), nullptr, &OnResponse, 1, &answers, a) !=
              nullptr;
    if (ok) {
      JexString host;
      JexStringWrapCStrLen(&host, "127.0.0.1", 9, a);
      JexHttpConnectionHandle handle;
      // The handle is not closed here. Destructing the client must release the connection too,
      // whether or not creating it succeeded.
      ok = JexHttpClientCreateConnection(&client, &host, BoundPort(&server), &handle);
      JexHttpClientDestruct(&client);
    }
    // Runs whether the client was built or not, because the server was complete before it.
    JexHttpServerDestruct(&server);
    return ok;
  });
}

}  // namespace

namespace {

// The module counts its starts, so each initialize needs an uninitialize of its own.
TEST(WebModuleTest, StartsRegistersItsCategoriesAndStops) {
  ASSERT_TRUE(JexWebInitialize());
  // The lookup finds a category only after it is registered, which shows that starting the web
  // module also registered those of its HTTP client and websocket parts.
  EXPECT_NE(JexLogFindCategory("JexHttpClient"), JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexLogFindCategory("JexWebsocket"), JEX_LOGCATEGORY_INVALID);
  ASSERT_TRUE(JexWebInitialize());  // counted
  JexWebUninitialize();
  JexWebUninitialize();
}

}  // namespace

}  // namespace httpconnection_test
