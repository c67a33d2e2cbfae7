// The contact manager against a python3 peer on loopback, with reconnects
// and request time-outs driven on the test clock through a timer manager
// that the test runs itself: reconnect limits, queueing while a reconnect
// waits, time-outs, and the end of a contact with requests pending.
#include "jex/conferenceserver/connmgr/jexcscontactmgr.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "transport/pythonpeer.h"

namespace cscontactmgr_test {

namespace {

// Accepts a connection on "accept", closes it on "close"; reports "accept"
// and every framed message it receives ("got <text>").
const char kPeer[] = R"(
import socket, struct, sys, threading
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8)
print(srv.getsockname()[1], file=results)
def reader(c):
    try:
        while True:
            h = c.recv(8, socket.MSG_WAITALL)
            if len(h) < 8: return
            p = c.recv(struct.unpack('>I', h[4:])[0], socket.MSG_WAITALL)
            print('got ' + p.decode(), file=results)
    except OSError:
        return
conn = None
for line in sys.stdin:
    cmd = line.strip()
    if cmd == 'accept':
        conn, _ = srv.accept()
        print('accept', file=results)
        threading.Thread(target=reader, args=(conn,), daemon=True).start()
    elif cmd == 'close':
        conn.shutdown(socket.SHUT_RDWR); conn.close()
    elif cmd == 'quit':
        break
)";

const JexTime kSecond = 1000000000LL;

struct Record {
  std::mutex mutex;
  std::vector<unsigned> timedOut;
  std::vector<std::string> messages;
};

void OnMsg(JexCsContactMgrContact*, void* owner, JexCsConnMgrConn*, const char* msg,
           JexSizeT length) {
  Record* r = static_cast<Record*>(owner);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->messages.emplace_back(msg, length);
}
void OnTimedOut(JexCsContactMgrContact*, void* owner, unsigned number, int, void*) {
  Record* r = static_cast<Record*>(owner);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->timedOut.push_back(number);
}
void OnConnMsg(JexCsContactMgr*, void*, JexCsConnMgrConn*, const char*, JexSizeT) {}

const JexCsContactMgrContactCallbacks kCallbacks = {.msgReceived = &OnMsg,
                                                    .transactionTimedOut = &OnTimedOut};

class CsContactMgrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsContactMgrInitialize()); }
  static void TearDownTestSuite() { JexCsContactMgrUninitialize(); }
  void SetUp() override {
    JexTimeTestClockStart(1000 * kSecond);
    ASSERT_NE(JexTimerManagerConstructExternal(&timers_, 16, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexCsContactMgrConstruct(&mgr_, &timers_, 1, JexThreadGetNormalPriority(), nullptr,
                                       256, false, &kCallbacks, &OnConnMsg, nullptr),
              nullptr);
    ASSERT_TRUE(JexCsContactMgrStart(&mgr_));
    ASSERT_TRUE(peer_.ReadLine(&port_));
  }
  void TearDown() override {
    JexCsContactMgrDestruct(&mgr_);
    JexTimerManagerDestructExternal(&timers_);
    JexTimeTestClockStop();
    peer_.WriteLine("quit");
  }
  JexCsContactMgrContact* NewContact(const char* id, Record* record) {
    JexString text;
    JexStringConstructCStr(&text, id, JexMemoryGetAllocator());
    JexCsContactMgrContact* c = JexCsContactMgrNewContact(&mgr_, &text, false, record);
    JexStringDestruct(&text);
    return c;
  }
  bool ConnectTo(JexCsContactMgrContact* c, bool limitRetries, unsigned maxRetries) {
    JexString address;
    JexStringConstructCStr(&address, ("127.0.0.1:" + port_).c_str(), JexMemoryGetAllocator());
    bool ok = JexCsContactMgrConnectToContact(&mgr_, c, &address, 5 * kSecond, limitRetries,
                                              maxRetries, false, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, false);
    JexStringDestruct(&address);
    return ok;
  }
  // Bounded polls of the contact's state, which the socket threads change.
  template <typename F>
  bool Until(JexCsContactMgrContact* c, F f) {
    for (int i = 0; i < 2000; ++i) {
      JexCriticalSectionEnter(&c->mutex);
      bool done = f();
      JexCriticalSectionLeave(&c->mutex);
      if (done) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  void Advance(JexTime delta) {
    JexTimeTestClockAdvance(delta);
    JexTimerManagerExecute(&timers_, 0);
  }
  bool Expect(const std::string& want) {
    std::string line;
    if (!peer_.ReadLine(&line)) return false;
    EXPECT_EQ(line, want);
    return line == want;
  }

  JexTestPythonPeer peer_{kPeer};
  std::string port_;
  JexTimerManager timers_;
  JexCsContactMgr mgr_;
};

TEST_F(CsContactMgrTest, ReconnectsWithinTheLimitAndSendsWhatWasQueued) {
  Record record;
  JexCsContactMgrContact* c = NewContact("peer", &record);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(peer_.WriteLine("accept"));
  ASSERT_TRUE(ConnectTo(c, true, 2));
  EXPECT_FALSE(ConnectTo(c, true, 2)) << "a connection exists";
  ASSERT_TRUE(Expect("accept"));
  ASSERT_TRUE(Until(c, [&] { return c->connected; }));
  for (unsigned loss = 1; loss <= 3; ++loss) {
    SCOPED_TRACE(loss);
    ASSERT_TRUE(peer_.WriteLine("close"));
    if (loss == 3) {
      // The limit is reached: no timer, no connection.
      ASSERT_TRUE(Until(c, [&] { return c->conn == nullptr; }));
      EXPECT_EQ(c->reconnectTimer, nullptr);
      break;
    }
    // The loss came at once after the attempt: the reconnect waits for the
    // rest of the delay, and a request sent meanwhile is queued.
    ASSERT_TRUE(Until(c, [&] { return c->reconnectTimer != nullptr; }));
    std::string msg = "request-" + std::to_string(loss);
    EXPECT_TRUE(JexCsContactMgrContactSendRequest(c, loss, 7, nullptr, 60 * kSecond, msg.data(),
                                                  msg.size()));
    Advance(4 * kSecond);
    EXPECT_NE(c->reconnectTimer, nullptr) << "not yet";
    ASSERT_TRUE(peer_.WriteLine("accept"));
    Advance(1 * kSecond);
    ASSERT_TRUE(Expect("accept"));
    ASSERT_TRUE(Expect("got " + msg));
    ASSERT_TRUE(Until(c, [&] { return c->connected; }));
  }
  // Request 1 is answered; request 2 times out; a late answer is refused.
  int type = 0;
  void* data = nullptr;
  EXPECT_TRUE(JexCsContactMgrContactRequestComplete(c, 1, &type, &data));
  EXPECT_EQ(type, 7);
  Advance(60 * kSecond);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.timedOut, std::vector<unsigned>{2});
  }
  EXPECT_FALSE(JexCsContactMgrContactRequestComplete(c, 2, &type, &data));
  EXPECT_TRUE(JexCsContactMgrDeleteContact(&mgr_, c));
  EXPECT_FALSE(JexCsContactMgrDeleteContact(&mgr_, c));
  JexCsContactMgrContactDestroy(c);
}

TEST_F(CsContactMgrTest, DeleteEndsEveryPendingRequestOnce) {
  Record record;
  JexCsContactMgrContact* c = NewContact("peer", &record);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(NewContact("peer", &record), nullptr) << "the id is taken";
  JexString id;
  JexStringConstructCStr(&id, "peer", JexMemoryGetAllocator());
  JexCsContactMgrContact* found = JexCsContactMgrGetContactById(&mgr_, &id);
  JexStringDestruct(&id);
  EXPECT_EQ(found, c);
  JexCsContactMgrContactDestroy(found);
  EXPECT_FALSE(JexCsContactMgrContactSendRequest(c, 1, 0, nullptr, kSecond, "x", 1))
      << "no connection asked for";
  ASSERT_TRUE(peer_.WriteLine("accept"));
  ASSERT_TRUE(ConnectTo(c, true, 10));
  ASSERT_TRUE(Expect("accept"));
  ASSERT_TRUE(Until(c, [&] { return c->connected; }));
  for (unsigned n = 1; n <= 3; ++n)
    EXPECT_TRUE(JexCsContactMgrContactSendRequest(c, n, 0, nullptr, 60 * kSecond, "r", 1));
  EXPECT_FALSE(JexCsContactMgrContactSendRequest(c, 2, 0, nullptr, 60 * kSecond, "r", 1))
      << "number 2 is pending";
  EXPECT_TRUE(JexCsContactMgrDeleteContact(&mgr_, c));
  Advance(120 * kSecond);
  {
    std::lock_guard<std::mutex> lock(record.mutex);
    EXPECT_EQ(record.timedOut, (std::vector<unsigned>{1, 2, 3})) << "each once, by the delete";
  }
  JexCsContactMgrContactDestroy(c);
}

TEST_F(CsContactMgrTest, AdoptingAConnectionIsRefusedToOutgoingAndSecureContacts) {
  Record record;
  JexCsContactMgrContact* c = NewContact("out", &record);
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(peer_.WriteLine("accept"));
  ASSERT_TRUE(ConnectTo(c, false, 0));
  ASSERT_TRUE(Expect("accept"));
  JexCsConnMgrConn* conn = JexCsConnMgrNewConn(JexCsContactMgrGetConnMgr(&mgr_), false, nullptr);
  ASSERT_NE(conn, nullptr);
  EXPECT_FALSE(JexCsContactMgrContactUseConn(c, JexCsContactMgrGetConnMgr(&mgr_), conn));
  JexString secureId;
  JexStringConstructCStr(&secureId, "secure", JexMemoryGetAllocator());
  JexCsContactMgrContact* secure = JexCsContactMgrNewContact(&mgr_, &secureId, true, &record);
  JexStringDestruct(&secureId);
  ASSERT_NE(secure, nullptr);
  EXPECT_FALSE(JexCsContactMgrContactUseConn(secure, JexCsContactMgrGetConnMgr(&mgr_), conn))
      << "a secure contact takes no plain connection";
  JexCsContactMgrContactDestroy(secure);
  JexCsContactMgrContact* plain = NewContact("in", &record);
  EXPECT_TRUE(JexCsContactMgrContactUseConn(plain, JexCsContactMgrGetConnMgr(&mgr_), conn));
  EXPECT_EQ(conn->userData, plain);
  JexCsConnMgrConnDestroy(conn);
  JexCsContactMgrContactDestroy(plain);
  JexCsContactMgrContactDestroy(c);  // the stop deletes both
}

TEST_F(CsContactMgrTest, ARefusedFirstConnectIsNotRetried) {
  Record record;
  JexCsContactMgrContact* c = NewContact("gone", &record);
  ASSERT_NE(c, nullptr);
  // A port that was just free: bound and closed by the peer script's twin.
  JexTestPythonPeer closed(R"(
import socket
s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1], file=results); s.close()
)");
  ASSERT_TRUE(closed.ReadLine(&port_));
  ASSERT_TRUE(ConnectTo(c, true, 10));
  ASSERT_TRUE(Until(c, [&] { return c->conn == nullptr; }));
  EXPECT_EQ(c->reconnectTimer, nullptr) << "never connected since the count restarted";
  EXPECT_FALSE(c->wasConnected);
  JexCsContactMgrContactDestroy(c);
}

}  // namespace

}  // namespace cscontactmgr_test
