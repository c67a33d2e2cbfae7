// The conference-server connection manager and its framed connections on
// loopback, against a python3 peer that speaks the framing and breaks it on
// request: split, joined and empty frames, a header cut between writes,
// malformed headers, an endless message and a dropped connection.
#include "jex/conferenceserver/connmgr/jexcsconnmgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "transport/pythonpeer.h"

namespace {

// Accepts one connection per case named on its input; reports the port and
// every message it receives (as "got <text>") on its results channel.
const char kJxPeer[] = R"(
import socket, struct, sys, time
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8)
print(srv.getsockname()[1], file=results)
def fr(p, flag=0): return b'JX\0' + bytes([flag]) + struct.pack('>I', len(p)) + p
def recvall(c, n):
    b = b''
    while len(b) < n:
        d = c.recv(n - len(b))
        if not d: return None
        b += d
    return b
end = fr(b'end')
cases = {
  'split3': [fr(b'ab', 1) + fr(b'cd', 1) + fr(b'ef') + end],
  'two': [fr(b'one') + fr(b'two') + end],
  'cutheader': [fr(b'hello')[:5], fr(b'hello')[5:] + end],
  'cutpayload': [fr(b'payload')[:11], fr(b'payload')[11:] + end],
  'zero': [fr(b'') + fr(b'x') + end],
  'magic': [b'JY\0\0\0\0\0\1z' + end],
  'flag2': [fr(b'z', 2) + end],
  'endless': [b'JX\0\0' + struct.pack('>I', 5 << 20)] + [b'a' * 65536] * 70,
  'drop': [],
}
for line in sys.stdin:
    case = line.strip()
    if case == 'quit': break
    c, _ = srv.accept()
    h = recvall(c, 8)
    if h is None: continue
    print('got ' + recvall(c, struct.unpack('>I', h[4:])[0]).decode(), file=results)
    try:
        for w in cases[case]:
            c.sendall(w); time.sleep(0.05)
    except OSError:
        pass
    if case != 'drop': sys.stdin.readline()
    c.close()
)";

// What the callbacks record and the tests wait for; the mutex guards the counters and lists. The
// callbacks read deleteOnClose, deleteOnMessage and mgr without it, so these must be set before a
// connection is established.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  int established = 0;
  int closed = 0;
  std::vector<std::string> messages;
  std::vector<JexCsConnMgrConn*> accepted;
  bool deleteOnClose = false;
  std::string deleteOnMessage;  // a message whose callback deletes the connection
  JexCsConnMgr* mgr = nullptr;

  // Waits up to 20 seconds and returns the last result of f. f runs with the mutex held, so it
  // reads the fields directly and must not lock again.
  template <typename F>
  bool WaitFor(F f) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), f);
  }
};

void OnEstablished(JexCsConnMgrConn*, void* user) {
  Events* e = static_cast<Events*>(user);
  std::lock_guard<std::mutex> lock(e->mutex);
  ++e->established;
  e->changed.notify_all();
}
// Deletes before it takes the mutex, so the manager isn't called with the lock held. Counting
// comes last: a test that sees closed at 1 knows that the delete has returned.
void OnClosed(JexCsConnMgrConn* conn, void* user) {
  Events* e = static_cast<Events*>(user);
  if (e->deleteOnClose) JexCsConnMgrDeleteConn(e->mgr, conn);
  std::lock_guard<std::mutex> lock(e->mutex);
  ++e->closed;
  e->changed.notify_all();
}
// Same order as OnClosed: once a test sees the message in the list, the delete it asked for is
// done.
void OnMessage(JexCsConnMgrConn* conn, void* user, const char* msg, JexSizeT length) {
  Events* e = static_cast<Events*>(user);
  if (!e->deleteOnMessage.empty() && e->deleteOnMessage == std::string(msg, length))
    JexCsConnMgrDeleteConn(e->mgr, conn);
  std::lock_guard<std::mutex> lock(e->mutex);
  e->messages.emplace_back(msg, length);
  e->changed.notify_all();
}
void OnNewConn(JexCsConnMgr*, void* user, JexCsConnMgrConn* conn) {
  Events* e = static_cast<Events*>(user);
  std::lock_guard<std::mutex> lock(e->mutex);
  e->accepted.push_back(conn);
}

// The manager needs all three; RefusesBadArguments checks that a table without connClosed is
// refused.
const JexCsConnMgrCallbacks kCallbacks = {
    .connEstablished = &OnEstablished, .connClosed = &OnClosed, .msgReceived = &OnMessage};

// Builds a manager for each test but doesn't start it, because one test checks what happens before
// the start. Each test calls JexCsConnMgrStart itself.
class CsConnMgrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsConnMgrInitialize()); }
  static void TearDownTestSuite() { JexCsConnMgrUninitialize(); }
  void SetUp() override {
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "CsConnTimer", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
    ASSERT_NE(JexCsConnMgrConstruct(&mgr_, &timers_, 2, JexThreadGetNormalPriority(), nullptr, 256,
                                    true, true, 0, &kCallbacks, &OnNewConn, &events_),
              nullptr);
    events_.mgr = &mgr_;
  }
  void TearDown() override {
    // The manager goes first, since it was built on the timers and may use them until then.
    JexCsConnMgrDestruct(&mgr_);
    JexTimerManagerDestruct(&timers_);
  }
  // Connects to the peer's port and waits until the connection is open.
  JexCsConnMgrConn* Connect(int port) {
    // The new connection carries a reference for the caller, who ends it with Release, or with
    // JexCsConnMgrConnDestroy alone if it is deleted some other way.
    JexCsConnMgrConn* conn = JexCsConnMgrNewConn(&mgr_, false, &events_);
    if (conn == nullptr) return nullptr;
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexString address;
    JexStringConstructCStr(&address, text.c_str(), JexMemoryGetAllocator());
    bool atOnce = false;
    // Times are in nanoseconds: the connect time-out is 10 seconds, well within the 20 that
    // WaitFor allows. The address string is needed only during the call.
    bool ok = JexCsConnMgrEstablishConn(&mgr_, conn, &address, 10000000000LL, 0, &atOnce);
    JexStringDestruct(&address);
    EXPECT_TRUE(ok);
    // When the connection opens during the call, no established report follows, so waiting for one
    // would run into the time limit. The predicate wants exactly 1, so the count has to be 0
    // beforehand.
    if (ok && !atOnce) {
      EXPECT_TRUE(events_.WaitFor([&] { return events_.established == 1; }));
    }
    return conn;
  }
  // Two separate steps: the delete takes the connection from the manager, the destroy gives back
  // the caller's reference.
  void Release(JexCsConnMgrConn* conn) {
    JexCsConnMgrDeleteConn(&mgr_, conn);
    JexCsConnMgrConnDestroy(conn);
  }

  JexTimerManager timers_;
  JexCsConnMgr mgr_;
  Events events_;
};

struct StreamCase {
  const char* name;
  std::vector<std::string> messages;  // delivered, in order
  bool closes;                        // the stream breaks the framing
};

TEST_F(CsConnMgrTest, StreamsFromAPeerAreFramedOrClosedWithAReason) {
  // The names are keys of the peer's case table. In split3, flag 1 says that more follows, so
  // "ab", "cd" and "ef" arrive as "abcdef"; in zero, the empty frame delivers nothing. A header
  // has 8 bytes, so cutheader splits it after 5 and cutpayload splits behind "pay". The endless
  // case announces 5242880 bytes but sends at most 70 * 65536 = 4587520, so the close can't wait
  // for the whole message.
  const StreamCase cases[] = {
      {"split3", {"abcdef", "end"}, false},   {"two", {"one", "two", "end"}, false},
      {"cutheader", {"hello", "end"}, false}, {"cutpayload", {"payload", "end"}, false},
      {"zero", {"x", "end"}, false},          {"magic", {}, true},
      {"flag2", {}, true},                    {"endless", {}, true},
      {"drop", {}, true},
  };
  JexTestPythonPeer peer(kJxPeer);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  int port = std::stoi(line);
  ASSERT_TRUE(JexCsConnMgrStart(&mgr_));
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // One Events object serves all cases, and the waits compare with exact counts, so each case
      // starts from zero.
      std::lock_guard<std::mutex> lock(events_.mutex);
      events_.established = 0;
      events_.closed = 0;
      events_.messages.clear();
    }
    // The peer reads the case name before it accepts, so the name has to go first.
    ASSERT_TRUE(peer.WriteLine(c.name));
    JexCsConnMgrConn* conn = Connect(port);
    ASSERT_NE(conn, nullptr);
    std::string hello = std::string("hello-") + c.name;
    // The peer sends its stream only after it has read one framed message. Its echo also shows
    // that the outgoing framing is right.
    EXPECT_TRUE(JexCsConnMgrConnSendMsg(conn, hello.data(), hello.size()));
    ASSERT_TRUE(peer.ReadLine(&line));
    EXPECT_EQ(line, "got " + hello);
    if (c.closes) {
      EXPECT_TRUE(events_.WaitFor([&] { return events_.closed == 1; }));
      // The connection can still be asked after its close because the test holds a reference;
      // sending on it is refused.
      EXPECT_EQ(JexCsConnMgrConnGetState(conn), JEXCSCONNMGRCONN_State_Closed);
      EXPECT_FALSE(JexCsConnMgrConnSendMsg(conn, "late", 4));
    } else {
      // Each stream that keeps to the framing finishes with "end", so once it is there, all
      // earlier messages are too.
      EXPECT_TRUE(events_.WaitFor([&] {
        return !events_.messages.empty() && events_.messages.back() == "end";
      }));
      EXPECT_EQ(JexCsConnMgrConnGetState(conn), JEXCSCONNMGRCONN_State_Open);
    }
    {
      std::lock_guard<std::mutex> lock(events_.mutex);
      // In the closing cases the list must be empty: magic and flag2 send a valid "end" behind the
      // bad frame, and it must not be delivered.
      EXPECT_EQ(events_.messages, c.messages);
    }
    Release(conn);
    // The peer waits for a line before it closes its side. It skips that wait for drop, where an
    // extra line would be taken for the name of a case.
    if (std::string(c.name) != "drop") peer.WriteLine("next");
    std::lock_guard<std::mutex> lock(events_.mutex);
    // For the streams that stayed open, the count must still be 0 after Release.
    EXPECT_EQ(events_.closed, c.closes ? 1 : 0) << "no close report after the delete";
  }
  peer.WriteLine("quit");
}

// Messages that arrive in one read share one entry of the callback guard: a
// delete from inside the first one's callback ends the deliveries at once,
// and the close is not reported.
TEST_F(CsConnMgrTest, ADeleteInsideAMessageCallbackEndsTheDeliveriesOfItsRead) {
  JexTestPythonPeer peer(kJxPeer);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  int port = std::stoi(line);
  ASSERT_TRUE(JexCsConnMgrStart(&mgr_));
  // Set before the connection exists, because the callback reads it without the lock.
  events_.deleteOnMessage = "one";
  // This case sends "one", "two" and "end" in a single write, so they can arrive in one read.
  ASSERT_TRUE(peer.WriteLine("two"));
  JexCsConnMgrConn* conn = Connect(port);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(JexCsConnMgrConnSendMsg(conn, "hello", 5));
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_TRUE(events_.WaitFor([&] { return !events_.messages.empty(); }));
  // OnMessage deletes before it records, so the state is settled once the message is visible.
  EXPECT_EQ(JexCsConnMgrConnGetState(conn), JEXCSCONNMGRCONN_State_Deleted);
  peer.WriteLine("next");
  peer.WriteLine("quit");
  // Nothing signals that a message was not delivered, so the test gives late ones some time before
  // it looks.
  JexThreadSleep(100000000);  // what the peer still sends finds the connection gone
  std::lock_guard<std::mutex> lock(events_.mutex);
  EXPECT_EQ(events_.messages, std::vector<std::string>{"one"});
  EXPECT_EQ(events_.closed, 0);
  // The callback has already deleted the connection; only the test's own reference is left to give
  // back.
  JexCsConnMgrConnDestroy(conn);
}

TEST_F(CsConnMgrTest, RefusedConnectReportsCloseAndDeleteFromTheCallbackIsSafe) {
  // A port that nobody listens on: bind one and close it.
  JexTestPythonPeer peer(R"(
import socket
s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1], file=results); s.close()
)");
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  ASSERT_TRUE(JexCsConnMgrStart(&mgr_));
  events_.deleteOnClose = true;
  JexCsConnMgrConn* conn = JexCsConnMgrNewConn(&mgr_, false, &events_);
  ASSERT_NE(conn, nullptr);
  JexString address;
  JexStringConstructCStr(&address, ("127.0.0.1:" + line).c_str(), JexMemoryGetAllocator());
  bool atOnce = true;
  bool ok = JexCsConnMgrEstablishConn(&mgr_, conn, &address, 10000000000LL, 0, &atOnce);
  JexStringDestruct(&address);
  // The refusal can show in the call's result or arrive later through the callback; only the
  // second needs a wait.
  if (ok) {
    EXPECT_TRUE(events_.WaitFor([&] { return events_.closed == 1; }));
  }
  EXPECT_EQ(JexCsConnMgrConnGetState(conn), JEXCSCONNMGRCONN_State_Deleted);
  // A delete succeeds once. The callback has done it, and the object remains readable only through
  // the test's reference.
  EXPECT_FALSE(JexCsConnMgrDeleteConn(&mgr_, conn)) << "already deleted";
  EXPECT_EQ(events_.established, 0);
  JexCsConnMgrConnDestroy(conn);
}

TEST_F(CsConnMgrTest, StartAfterStopBringsTheSocketEnginesBack) {
  JexTestPythonPeer peer(kJxPeer);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  int port = std::stoi(line);
  // Connections can be made only while the manager runs, so this gives null before the start and
  // again after the stop.
  EXPECT_EQ(JexCsConnMgrNewConn(&mgr_, false, &events_), nullptr) << "not started";
  ASSERT_TRUE(JexCsConnMgrStart(&mgr_));
  EXPECT_FALSE(JexCsConnMgrStart(&mgr_)) << "already started";
  JexCsConnMgrStop(&mgr_);
  // A second stop in a row is allowed and must not prevent the next start.
  JexCsConnMgrStop(&mgr_);
  EXPECT_EQ(JexCsConnMgrNewConn(&mgr_, false, &events_), nullptr) << "stopped";
  ASSERT_TRUE(JexCsConnMgrStart(&mgr_));
  ASSERT_TRUE(peer.WriteLine("two"));
  JexCsConnMgrConn* conn = Connect(port);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(JexCsConnMgrConnSendMsg(conn, "hi", 2));
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "got hi");
  // The "two" case delivers three messages: "one", "two" and "end".
  EXPECT_TRUE(events_.WaitFor([&] { return events_.messages.size() == 3; }));
  JexString text;
  ASSERT_NE(JexCsConnMgrConnGetRemoteAddressStr(conn, &text), nullptr);
  EXPECT_EQ(std::string(JexStringGetCStr(&text)), "127.0.0.1:" + std::to_string(port));
  JexStringDestruct(&text);
  JexCsConnMgrConnDestroy(conn);  // the caller's reference; the stop deletes it
  JexCsConnMgrStop(&mgr_);
  peer.WriteLine("next");
  peer.WriteLine("quit");
}

TEST_F(CsConnMgrTest, TheAutoCloseTimerClosesAnOpenConnection) {
  JexTestPythonPeer peer(kJxPeer);
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  ASSERT_TRUE(JexCsConnMgrStart(&mgr_));
  ASSERT_TRUE(peer.WriteLine("two"));
  // Connect isn't used here because it passes 0 as the auto-close time.
  JexCsConnMgrConn* conn = JexCsConnMgrNewConn(&mgr_, false, &events_);
  ASSERT_NE(conn, nullptr);
  JexString address;
  JexStringConstructCStr(&address, ("127.0.0.1:" + line).c_str(), JexMemoryGetAllocator());
  bool atOnce = false;
  // A connect time-out that the open connection outlives, and an auto-close
  // time of 50 ms.
  ASSERT_TRUE(JexCsConnMgrEstablishConn(&mgr_, conn, &address, 10000000000LL, 50000000LL, &atOnce));
  JexStringDestruct(&address);
  EXPECT_TRUE(events_.WaitFor([&] { return events_.closed == 1; }));
  // An opening during the call brings no established report, so the expected count depends on
  // atOnce.
  EXPECT_EQ(events_.established, atOnce ? 0 : 1);
  EXPECT_EQ(JexCsConnMgrConnGetState(conn), JEXCSCONNMGRCONN_State_Closed);
  // A closed connection still belongs to the manager until it is deleted, so this first delete
  // succeeds.
  EXPECT_TRUE(JexCsConnMgrDeleteConn(&mgr_, conn));
  JexCsConnMgrConnDestroy(conn);
  // No "next" is needed: the peer got no message, so it sees the closed connection while waiting
  // for a header and goes on to read the next line.
  peer.WriteLine("quit");
}

// Doesn't use the fixture, since it needs constructions that fail; it therefore initializes the
// library and builds the timers itself.
TEST(CsConnMgrConstructTest, RefusesBadArguments) {
  ASSERT_TRUE(JexCsConnMgrInitialize());
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "T", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  JexCsConnMgr mgr;
  const JexCsConnMgrCallbacks partial = {.connEstablished = &OnEstablished,
                                         .msgReceived = &OnMessage};
  // Refused for the 0 in third place; the accepted call below has 1 there. The next two calls are
  // refused for the -1 and for the incomplete callback table.
  EXPECT_EQ(JexCsConnMgrConstruct(&mgr, &timers, 0, 0, nullptr, 0, false, true, 0, &kCallbacks,
                                  &OnNewConn, nullptr),
            nullptr);
  EXPECT_EQ(JexCsConnMgrConstruct(&mgr, &timers, 1, 0, nullptr, 0, false, true, -1, &kCallbacks,
                                  &OnNewConn, nullptr),
            nullptr);
  EXPECT_EQ(JexCsConnMgrConstruct(&mgr, &timers, 1, 0, nullptr, 0, false, true, 0, &partial,
                                  &OnNewConn, nullptr),
            nullptr);
  ASSERT_NE(JexCsConnMgrConstruct(&mgr, &timers, 1, 0, nullptr, 255, false, true, 0, &kCallbacks,
                                  &OnNewConn, nullptr),
            nullptr);
  EXPECT_EQ(mgr.precedence, 255);
  ASSERT_TRUE(JexCsConnMgrStart(&mgr));
  // The null user pointer works only because this connection never opens: the callbacks would use
  // it as an Events object.
  JexCsConnMgrConn* conn = JexCsConnMgrNewConn(&mgr, true, nullptr);
  ASSERT_NE(conn, nullptr);
  JexString address;
  JexStringConstructCStr(&address, "127.0.0.1:1", JexMemoryGetAllocator());
  bool atOnce = false;
  // The manager was built without TLS, so a connection can be created as secure but not
  // established.
  EXPECT_FALSE(JexCsConnMgrEstablishConnSecure(&mgr, conn, &address, 0, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, false, &atOnce))
      << "no TLS transport built";
  // A connection that was never established refuses to send, just as a closed one does.
  EXPECT_FALSE(JexCsConnMgrConnSendMsg(conn, "x", 1)) << "idle";
  JexStringDestruct(&address);
  EXPECT_TRUE(JexCsConnMgrDeleteConn(&mgr, conn));
  EXPECT_FALSE(JexCsConnMgrDeleteConn(&mgr, conn));
  JexCsConnMgrConnDestroy(conn);
  JexCsConnMgrDestruct(&mgr);
  JexTimerManagerDestruct(&timers);
  JexCsConnMgrUninitialize();
}

}  // namespace
