// The EMCP client on its own against the conference-manager stand-in: what
// it answers by itself (errors for commands it cannot take, the Connect
// rules of both modes), the address rules, and a late answer to a command
// whose connection has gone, and the manager connecting in to a listener.
#include "jex/conferenceserver/epclient/jexcsemcpclient.h"
#include "jex/conferenceserver/connmgr/jexcsconnmgr_impl.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"

namespace {

struct EmcpText {
  explicit EmcpText(const std::string& s) {
    JexStringConstructCStrLen(&s_, s.data(), s.size(), JexMemoryGetAllocator());
  }
  ~EmcpText() { JexStringDestruct(&s_); }
  const JexString* operator&() const { return &s_; }
  JexString s_;
};

struct EmcpOwner {
  std::mutex mutex;
  std::vector<std::string> calls;
  JexCsEmcpCommandHandle ring = {nullptr, 0};
  void Add(const std::string& c) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(c);
  }
  bool Saw(const std::string& c) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& x : calls)
      if (x == c) return true;
    return false;
  }
};
EmcpOwner* Ow(void* o) { return static_cast<EmcpOwner*>(o); }

void EHandle(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle*) { Ow(o)->Add("command"); }
void EJoinConf(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle*, const JexString*, const JexString*, bool,
               const JexString*, const JexString*, const JexString*, const JexString*) {
  Ow(o)->Add("joinConf");
}
void EStartRing(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle* h, const JexString*, uint32_t,
                const JexString*) {
  std::lock_guard<std::mutex> lock(Ow(o)->mutex);
  Ow(o)->ring = *h;  // answered later
  Ow(o)->calls.push_back("startRing");
}
void EStartAlert(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle*, const JexString*, const JexString*) {
  Ow(o)->Add("startAlert");
}
void ENumber(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle*, uint32_t) { Ow(o)->Add("number"); }
void EAppMsg(JexCsEmcpClient*, void* o, const JexCsEmcpCommandHandle*, const JexDataBuffer*) { Ow(o)->Add("appMsg"); }
void EJoinAck(JexCsEmcpClient*, void* o, void*, bool acknowledged, int32_t, const JexString*, const JexString*,
              const JexString*) {
  Ow(o)->Add(std::string("joinAck ") + (acknowledged ? "yes" : "no"));
}
void EAck(JexCsEmcpClient*, void* o, void*, bool acknowledged) {
  Ow(o)->Add(std::string("exitAck ") + (acknowledged ? "yes" : "no"));
}
void EAckCode(JexCsEmcpClient*, void* o, void*, bool acknowledged, int32_t) {
  Ow(o)->Add(std::string("ack ") + (acknowledged ? "yes" : "no"));
}
void EConnCheckAck(JexCsEmcpClient*, void* o, void*, bool acknowledged, const JexString*, const JexString*) {
  Ow(o)->Add(std::string("connCheckAck ") + (acknowledged ? "yes" : "no"));
}
void EConnect(JexCsEmcpClient*, void* o, const JexString* ep, const JexString* zm, const JexString*, bool accepted) {
  Ow(o)->Add("connect " + std::string(JexStringGetCStr(ep)) + " " + JexStringGetCStr(zm) +
             (accepted ? " accepted" : " refused"));
}

const JexCsEmcpClientCallbacks kEmcpCallbacks = {.startUpdates = &EHandle,
                                                 .joinConf = &EJoinConf,
                                                 .leaveConf = &EHandle,
                                                 .startRing = &EStartRing,
                                                 .stopRing = &EHandle,
                                                 .startAlert = &EStartAlert,
                                                 .stopAlert = &ENumber,
                                                 .endpointStatus = &EHandle,
                                                 .appMsg = &EAppMsg,
                                                 .reset = &ENumber,
                                                 .joinAck = &EJoinAck,
                                                 .exitAck = &EAck,
                                                 .heartbeatAck = &EAckCode,
                                                 .endpointChangedAck = &EAckCode,
                                                 .appEventAck = &EAckCode,
                                                 .connCheckAck = &EConnCheckAck,
                                                 .connect = &EConnect};

std::string EmcpDoc(const std::string& version, const std::string& sender, unsigned id, const std::string& content) {
  return "<EmcpMessage xmlns=\"" JEX_CSEMCPPARSER_NAMESPACE "\"><Version>" + version + "</Version><SenderId>" +
         sender + "</SenderId><MessageId>" + std::to_string(id) + "</MessageId>" + content + "</EmcpMessage>";
}

class CsEmcpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCsEmcpClientInitialize()); }
  static void TearDownTestSuite() { JexCsEmcpClientUninitialize(); }
  void SetUp() override {
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "EmcpTest", JexThreadGetNormalPriority(), 1,
                                       JexMemoryGetAllocator()),
              nullptr);
    EmcpText id("ep-1");
    ASSERT_NE(JexCsEmcpClientConstruct(&client_, nullptr, &id, &timers_, 1, JexThreadGetNormalPriority(),
                                       nullptr, -1, false, &kEmcpCallbacks, &owner_),
              nullptr);
    ASSERT_TRUE(JexCsEmcpClientStart(&client_));
  }
  void TearDown() override {
    if (conn_ != nullptr) JexCsConnMgrConnDestroy(conn_);
    JexCsEmcpClientDestruct(&client_);
    JexTimerManagerDestruct(&timers_);
  }
  // A connection to the manager on the client's connection manager that no
  // contact holds: what the manager's own connection looks like.
  void ConnectIn(JexTestEmcpManager& zm) {
    JexCsConnMgr* connMgr = JexCsContactMgrGetConnMgr(&client_.contactMgr);
    conn_ = JexCsConnMgrNewConn(connMgr, false, nullptr);
    ASSERT_NE(conn_, nullptr);
    EmcpText address(zm.Address());
    bool atOnce = false;
    ASSERT_TRUE(JexCsConnMgrEstablishConn(connMgr, conn_, &address, 10000000000LL, 0, &atOnce));
    ASSERT_TRUE(zm.Expect("accepted"));
  }
  template <typename F>
  bool Until(F f) {
    for (int i = 0; i < 2000; ++i) {
      if (f()) return true;
      JexThreadSleep(10000000);
    }
    return false;
  }
  JexTimerManager timers_;
  JexCsEmcpClient client_;
  EmcpOwner owner_;
  JexCsConnMgrConn* conn_ = nullptr;
};

TEST_F(CsEmcpClientTest, AnswersWhatItCannotTakeOnANewConnection) {
  JexTestEmcpManager zm;
  ConnectIn(zm);
  struct Row {
    std::string text;
    const char* answer;  // the stand-in's report, or "" for none
  } rows[] = {
      {EmcpDoc("1.6.2", "zm-1", 1, "<Command><StopRing/></Command>"), "got MessageError - 1 ConnectExpected"},
      {EmcpDoc("2.6", "zm-1", 2, "<Command><StopRing/></Command>"), "got MessageError - 2 BadVersion"},
      {EmcpDoc("1.6.2", "zm-1", 3, "<Response><StopRing/></Response>"), ""},
      {EmcpDoc("1.6.2", "zm-1", 4, "<Notification><Heartbeat/></Notification>"),
       "got MessageError - 4 NotificationUnexpected"},
      {"<EmcpMessage", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    zm.SendRaw(row.text);
    if (*row.answer != '\0') {
      std::string line;
      ASSERT_TRUE(zm.Expect("got", &line));
      EXPECT_EQ(line, row.answer);
    }
  }
  // Nothing was answered for the response or the broken text: the next
  // answer on the line is the next command's.
  zm.SendRaw(EmcpDoc("1.6.2", "zm-1", 5, "<Command><LeaveConf/></Command>"));
  std::string line;
  ASSERT_TRUE(zm.Expect("got", &line));
  EXPECT_EQ(line, "got MessageError - 5 ConnectExpected");
  EXPECT_EQ(zm.Invalid(), 0);
}

TEST_F(CsEmcpClientTest, ConnectOutModeRefusesTheManagersConnection) {
  JexTestEmcpManager zm;
  EmcpText zmId("zm-1"), address("127.0.0.1:9");
  ASSERT_TRUE(JexCsEmcpClientChangeZmAddress(&client_, &zmId, &address));
  ConnectIn(zm);
  zm.SendRaw(EmcpDoc("1.6.2", "zm-1", 1, "<Command><Connect><EndpointId>ep-1</EndpointId></Connect></Command>"));
  ASSERT_TRUE(zm.Expect("got MessageError - 1 BadConnection"));
  EXPECT_FALSE(owner_.Saw("connect ep-1 zm-1 accepted"));
}

TEST_F(CsEmcpClientTest, AddressRules) {
  JexTestLogCapture log("all@all");
  EmcpText zmId("zm-1"), address("127.0.0.1:9"), empty("");
  EXPECT_FALSE(JexCsEmcpClientSendHeartbeat(&client_, nullptr));  // no address, no contact
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "GetSendContact"), 0);
  ASSERT_TRUE(JexCsEmcpClientChangeZmAddress(&client_, &zmId, &address));
  EXPECT_FALSE(JexCsEmcpClientChangeZmAddress(&client_, nullptr, &address));
  EXPECT_TRUE(client_.hasAddress);  // the refused change left it
  ASSERT_TRUE(JexCsEmcpClientChangeZmAddressSecure(&client_, &zmId, &address, &address, nullptr, nullptr,
                                                   nullptr, nullptr, true));
  EXPECT_TRUE(client_.isSecure);
  EXPECT_STREQ(JexStringGetCStr(&client_.zmHostName), "127.0.0.1");
  ASSERT_TRUE(JexCsEmcpClientChangeZmAddress(&client_, nullptr, &empty));  // wait-for-connect
  EXPECT_FALSE(client_.hasAddress);
  EXPECT_FALSE(client_.isSecure);
  EXPECT_FALSE(client_.hasCaList);
}

TEST_F(CsEmcpClientTest, LateAnswerAfterTheContactWentIsNotSent) {
  JexTestEmcpManager zm;
  ConnectIn(zm);
  zm.SendRaw(EmcpDoc("1.6.2", "zm-1", 1, "<Command><Connect><EndpointId>ep-1</EndpointId></Connect></Command>"));
  ASSERT_TRUE(zm.Expect("got Response Connect 1 true"));
  ASSERT_TRUE(Until([&] { return owner_.Saw("connect ep-1 zm-1 accepted"); }));
  zm.SendRaw(EmcpDoc("1.6.2", "zm-1", 2, "<Command><StartRing><Source>bob</Source></StartRing></Command>"));
  ASSERT_TRUE(Until([&] { return owner_.Saw("startRing"); }));
  JexCsEmcpCommandHandle ring;
  {
    std::lock_guard<std::mutex> lock(owner_.mutex);
    ring = owner_.ring;
  }
  EXPECT_TRUE(JexCsEmcpClientStartRingResponse(&client_, &ring, 0));  // while the contact holds it
  ASSERT_TRUE(zm.Expect("got Response StartRing 2"));
  JexCsEmcpClientDisconnectZm(&client_);
  EXPECT_FALSE(JexCsEmcpClientStartRingResponse(&client_, &ring, 0));  // its connection has gone
  EXPECT_STREQ(JexCsEmcpRequestTypeGetName(6), "ConnCheck");
  EXPECT_STREQ(JexCsEmcpRequestTypeGetName(7), "UNKNOWN");
  EXPECT_STREQ(JexCsEmcpCommandTypeGetName(11), "Reset");
}

}  // namespace

namespace {

// Wait-for-connect as the library would meet it if it listened: the
// manager connects in to a listener of the client's own connection
// manager (added the test-only way), sends Connect, and the contact made on
// that connection carries the client's requests.
TEST_F(CsEmcpClientTest, TheManagerConnectsInToAListener) {
  JexTestEmcpManager zm;
  JexCsConnMgr* connMgr = JexCsContactMgrGetConnMgr(&client_.contactMgr);
  EmcpText local("127.0.0.1:0");
  JexCsConnMgrListener* listener = JexCsConnMgrAddListener_(connMgr, &local);
  ASSERT_NE(listener, nullptr);
  uint16_t port = JexCsConnMgrListenerGetPort_(listener);
  ASSERT_NE(port, 0u);
  ASSERT_TRUE(zm.Dial(port));
  zm.Send(1, "<Command><Connect><EndpointId>ep-1</EndpointId></Connect></Command>");
  ASSERT_TRUE(zm.Expect("got Response Connect 1 true"));
  ASSERT_TRUE(Until([&] { return owner_.Saw("connect ep-1 zm-1 accepted"); }));
  ASSERT_TRUE(JexCsEmcpClientSendHeartbeat(&client_, nullptr));
  ASSERT_TRUE(zm.Expect("got Notification Heartbeat"));
  EXPECT_TRUE(Until([&] { return owner_.Saw("ack yes"); }));
  // Another manager connecting in while the contact stands is refused.
  JexTestEmcpManager other;
  ASSERT_TRUE(other.Dial(port));
  other.SendRaw(EmcpDoc("1.6.2", "zm-2", 2, "<Command><Connect><EndpointId>ep-1</EndpointId></Connect></Command>"));
  EXPECT_TRUE(other.Expect("got MessageError - 2 BadSenderId"));
  EXPECT_EQ(zm.Invalid(), 0);
  // A listener address that cannot be read is refused.
  EmcpText bad("not an address");
  EXPECT_EQ(JexCsConnMgrAddListener_(connMgr, &bad), nullptr);
  EXPECT_EQ(JexCsConnMgrListenerGetPort_(nullptr), 0u);
}

}  // namespace
