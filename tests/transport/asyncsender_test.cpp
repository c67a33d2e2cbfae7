// The asynchronous sender: bounded buffering, draining and immediate close,
// congestion under a python3 peer that stops reading, and send errors.
#include "jex/transport/jexasyncsender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexcrc32.h"
#include "transport/pythonpeer.h"

namespace {

const JexTime kSecond = 1000000000;

class AsyncSenderTest : public ::testing::Test {
 protected:
  // the transport module for the categories its records carry
  static void SetUpTestSuite() { ASSERT_TRUE(JexTransportInitialize()); }
  static void TearDownTestSuite() { JexTransportUninitialize(); }
};

struct Closed {
  JexSemaphore semaphore;
  std::atomic<int> count{0};
  std::atomic<JexSocketStatus> status{99};
  Closed() { JexSemaphoreConstruct(&semaphore); }
  ~Closed() { JexSemaphoreDestruct(&semaphore); }
  bool Wait() { return JexSemaphoreWaitTimeout(&semaphore, 20 * kSecond); }
};

void OnClose(JexAsyncSender*, JexSocketStatus status, void* owner) {
  Closed* c = (Closed*)owner;
  c->status = status;
  ++c->count;
  JexSemaphoreRelease(&c->semaphore);
}

TEST_F(AsyncSenderTest, BufferBoundAndStatesWithoutListener) {
  JexAsyncSender s;
  Closed closed;
  ASSERT_NE(JexAsyncSenderConstruct(&s, nullptr, &OnClose, &closed, JexMemoryGetAllocator()),
            nullptr);
  std::string big(JEX_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE, 'a');
  JexSocketBuffer b[] = {{big.data(), big.size() - 1}, {"x", 1}};
  EXPECT_TRUE(JexAsyncSenderSendMsg(&s, b, 1));
  {
    JexTestLogCapture log("all@all");
    JexSocketBuffer two[] = {{"x", 1}, {"y", 1}};
    EXPECT_FALSE(JexAsyncSenderSendMsg(&s, two, 2));  // 10,485,761 bytes
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                        "Send failed. Send buffer for async sender on socket -1 full"),
              1)
        << log.Dump();
  }
  EXPECT_EQ(JexAsyncSenderGetBufferedSize(&s), big.size() - 1);
  EXPECT_TRUE(JexAsyncSenderSendMsg(&s, b + 1, 1));  // exactly the maximum
  EXPECT_TRUE(JexAsyncSenderSetMaxBufferSize(&s, 100));
  EXPECT_EQ(JexAsyncSenderGetBufferedSize(&s), big.size());
  JexAsyncSenderClose(&s);  // bytes buffered: closing, no callback yet
  EXPECT_EQ(closed.count.load(), 0);
  EXPECT_FALSE(JexAsyncSenderSendMsg(&s, b + 1, 1));
  {
    JexTestLogCapture log("all@all");
    JexAsyncSenderCloseNow(&s);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "closed with 10485760 unsent bytes"), 1)
        << log.Dump();
  }
  EXPECT_EQ(closed.count.load(), 1);
  EXPECT_EQ(closed.status.load(), 0u);
  JexAsyncSenderDestruct(&s);
  EXPECT_EQ(closed.count.load(), 1);  // exactly once
}

TEST_F(AsyncSenderTest, ConstructUnderFailingAllocator) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexAsyncSender s;
    if (JexAsyncSenderConstruct(&s, nullptr, nullptr, nullptr, a) == nullptr) return false;
    JexSocketBuffer b = {"hello", 5};
    bool ok = JexAsyncSenderSendMsg(&s, &b, 1);
    if (ok) {
      EXPECT_EQ(JexAsyncSenderGetBufferedSize(&s), 5u);
    }
    JexAsyncSenderDestruct(&s);
    return ok;
  });
}

// A sender on a socket pair served by a loop.
struct LoopFixture {
  JexSocketTimerLoop loop;
  bool built = false;
  LoopFixture() {
    built = JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                        JexMemoryGetAllocator()) != nullptr;
  }
  ~LoopFixture() {
    if (built) JexSocketTimerLoopDestruct(&loop);
  }
};

TEST_F(AsyncSenderTest, SendErrorClosesWithTheStatus) {
  LoopFixture f;
  ASSERT_TRUE(f.built);
  JexSocket pair[2];
  ASSERT_EQ(JexSocketConstructPair(pair), 0u);
  ASSERT_EQ(JexSocketSetNonBlocking(&pair[0]), 0u);
  JexSocketDestruct(&pair[1]);  // nobody reads: the write fails
  JexSocketListener listener;
  JexSocketListenerConstruct(&listener, &pair[0]);
  ASSERT_TRUE(JexSocketEngineAddListener(&f.loop.engine, &listener));
  JexAsyncSender s;
  Closed closed;
  ASSERT_NE(JexAsyncSenderConstruct(&s, &listener, &OnClose, &closed, JexMemoryGetAllocator()),
            nullptr);
  JexTestLogCapture log("all@all");
  JexSocketBuffer b = {"data", 4};
  ASSERT_TRUE(JexAsyncSenderSendMsg(&s, &b, 1));
  ASSERT_TRUE(closed.Wait());
  EXPECT_EQ(closed.status.load(), (JexSocketStatus)JEX_SOCKETSTATUS_SHUT_DOWN);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "Abnormal async sender close on socket"), 1)
      << log.Dump();
  EXPECT_FALSE(JexAsyncSenderSendMsg(&s, &b, 1));
  JexAsyncSenderDestruct(&s);
  EXPECT_EQ(closed.count.load(), 1);
  EXPECT_TRUE(JexSocketEngineRemoveListener(&f.loop.engine, &listener));
  JexSocketDestruct(&pair[0]);
}

// While nothing waits in the buffer, what the socket takes is written on
// the caller's thread at once (no loop runs here); once the socket is full
// the rest is buffered, and goes out behind what went first, in order.
TEST_F(AsyncSenderTest, WritesThroughWhileNothingWaits) {
  JexSocket pair[2];
  ASSERT_EQ(JexSocketConstructPair(pair), 0u);
  ASSERT_EQ(JexSocketSetNonBlocking(&pair[0]), 0u);
  ASSERT_EQ(JexSocketSetNonBlocking(&pair[1]), 0u);
  JexSocketListener listener;
  JexSocketListenerConstruct(&listener, &pair[0]);
  JexAsyncSender s;
  Closed closed;
  ASSERT_NE(JexAsyncSenderConstruct(&s, &listener, &OnClose, &closed, JexMemoryGetAllocator()),
            nullptr);
  JexSocketBuffer parts[] = {{"one ", 4}, {"two", 3}};
  ASSERT_TRUE(JexAsyncSenderSendMsg(&s, parts, 2));
  EXPECT_EQ(JexAsyncSenderGetBufferedSize(&s), 0u);
  char got[16] = {};
  JexSizeT n = 0;
  ASSERT_EQ(JexSocketReceive(&pair[1], got, sizeof got, 0, &n), 0u);
  EXPECT_EQ(std::string(got, n), "one two");
  // Fill the socket: what it does not take waits, and what comes after it
  // waits behind it.
  std::string block(1 << 20, 'a');
  for (size_t i = 0; i < block.size(); ++i) block[i] = (char)('a' + i % 23);
  JexSocketBuffer big = {block.data(), (JexSizeT)block.size()};
  ASSERT_TRUE(JexAsyncSenderSendMsg(&s, &big, 1));
  JexSizeT waiting = JexAsyncSenderGetBufferedSize(&s);
  EXPECT_GT(waiting, 0u);
  JexSocketBuffer tail = {"!", 1};
  ASSERT_TRUE(JexAsyncSenderSendMsg(&s, &tail, 1));
  EXPECT_EQ(JexAsyncSenderGetBufferedSize(&s), waiting + 1);
  // The loop writes the rest out.
  LoopFixture f;
  ASSERT_TRUE(f.built);
  ASSERT_TRUE(JexSocketEngineAddListener(&f.loop.engine, &listener));
  ASSERT_TRUE(JexAsyncSenderSetSocketListener(&s, &listener));
  std::string read;
  std::vector<char> buffer(65536);
  JexTime deadline = JexTimeGetCurrentMonotonicTime() + 20 * kSecond;
  while (read.size() < block.size() + 1 && JexTimeGetCurrentMonotonicTime() < deadline) {
    JexSizeT k = 0;
    if (JexSocketReceive(&pair[1], buffer.data(), buffer.size(), 0, &k) == 0 && k > 0)
      read.append(buffer.data(), k);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(read, block + "!");
  JexAsyncSenderDestruct(&s);
  EXPECT_TRUE(JexSocketEngineRemoveListener(&f.loop.engine, &listener));
  JexSocketDestruct(&pair[0]);
  JexSocketDestruct(&pair[1]);
}

// The peer stops reading until told to go on, then reads to the end and
// reports the count and the CRC-32 of what it got.
const char kSlowReader[] = R"(
import socket, sys, zlib
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], file=results)
c, _ = s.accept()
sys.stdin.readline()
n, crc = 0, 0
while True:
    d = c.recv(1 << 16)
    if not d:
        break
    n += len(d)
    crc = zlib.crc32(d, crc)
print(n, crc, file=results)
)";

// A timer that keeps the loop passing, as the library's own timers do.
std::atomic<bool> g_ticking{false};
void Tick(JexTimer* timer, void*) {
  if (g_ticking.load()) JexTimerStart(timer, 10000000);
}

// With a ticking timer the loop passes every 10 ms, as under the library's
// own timers; without one the loop is quiet and must still come round to
// see that the socket stays unwritable.
void SlowReaderCongestsThenDrainsBeforeTheClose(bool ticking) {
  JexTestPythonPeer peer(kSlowReader);
  ASSERT_TRUE(peer.Started());
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line)) << "the python3 peer did not start";
  JexSocketAddress server;
  ASSERT_NE(JexSocketAddressConstructFromString(&server, ("127.0.0.1:" + line).c_str()), nullptr);

  LoopFixture f;
  ASSERT_TRUE(f.built);
  JexTimer tick;
  ASSERT_NE(JexTimerConstruct(&tick, &Tick, nullptr, &f.loop.timerManager), nullptr);
  g_ticking = ticking;
  if (ticking) {
    ASSERT_TRUE(JexTimerStart(&tick, 10000000));
  }
  JexSocket socket;
  ASSERT_NE(JexSocketConstructTcp(&socket, JEX_SOCKETADDRESS_FAMILY_IPV4), nullptr);
  ASSERT_EQ(JexSocketSetSendBufferSize(&socket, 65536), 0u);
  ASSERT_EQ(JexSocketConnect(&socket, &server), 0u);  // blocking connect
  ASSERT_EQ(JexSocketSetNonBlocking(&socket), 0u);
  JexSocketListener listener;
  JexSocketListenerConstruct(&listener, &socket);
  ASSERT_TRUE(JexSocketEngineAddListener(&f.loop.engine, &listener));
  JexAsyncSender s;
  Closed closed;
  ASSERT_NE(JexAsyncSenderConstruct(&s, &listener, &OnClose, &closed, JexMemoryGetAllocator()),
            nullptr);

  JexTestLogCapture log("all@all");
  std::vector<uint8_t> chunk(256 * 1024);
  uint32_t crc = 0;
  size_t total = 0;
  for (int i = 0; i < 24; ++i) {
    for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = (uint8_t)(i * 131 + j * 7);
    JexSocketBuffer b = {chunk.data(), chunk.size()};
    ASSERT_TRUE(JexAsyncSenderSendMsg(&s, &b, 1));
    crc = JexCrc32Update(crc, chunk.data(), chunk.size());
    total += chunk.size();
  }
  // the socket stays unwritable: congestion is reported
  for (int i = 0; i < 2000 && log.Count(JEX_LOGLEVEL_WARNING, "congested") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "congested"), 1) << log.Dump();
  EXPECT_GT(JexAsyncSenderGetBufferedSize(&s), 0u);

  JexAsyncSenderClose(&s);  // closes once everything is written
  EXPECT_EQ(closed.count.load(), 0);
  ASSERT_TRUE(peer.WriteLine("read"));
  ASSERT_TRUE(closed.Wait());
  EXPECT_EQ(closed.status.load(), 0u);
  EXPECT_EQ(JexAsyncSenderGetBufferedSize(&s), 0u);
  EXPECT_EQ(JexSocketShutdown(&socket, JEX_SOCKET_SHUTDOWN_SEND), 0u);
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, std::to_string(total) + " " + std::to_string(crc));

  JexAsyncSenderDestruct(&s);
  EXPECT_EQ(closed.count.load(), 1);
  EXPECT_TRUE(JexSocketEngineRemoveListener(&f.loop.engine, &listener));
  JexSocketDestruct(&socket);
  g_ticking = false;
  JexTimerStop(&tick);  // waits for a running tick, which no longer restarts
  JexTimerStop(&tick);
  JexTimerDestruct(&tick);
}

TEST_F(AsyncSenderTest, SlowReaderCongestsThenDrainsBeforeTheClose) {
  SlowReaderCongestsThenDrainsBeforeTheClose(true);
}

TEST_F(AsyncSenderTest, QuietLoopReportsCongestion) {
  SlowReaderCongestsThenDrainsBeforeTheClose(false);
}

}  // namespace
