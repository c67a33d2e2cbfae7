// The protocol stack on real TCP on loopback: requests and responses
// between two stacks, batching while connecting, failures, time-outs,
// framing and parse errors from a raw peer, silent connections, a second
// connection claiming a connected peer's identity, and the redaction of
// secrets in message logs.
#include "jex/protocolstack/jexprotocolstack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexos.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/scip/jexscip.h"
#include "protocolstack/stackpeer.h"

namespace {

using stacktest::Frame;
using stacktest::Message;
using stacktest::Node;
using stacktest::Packet;
using stacktest::RawPeer;
using stacktest::RequestXml;

class ProtocolStackTest : public stacktest::StackSuite {};

JexTransactionTimeouts ShortTimeouts() {
  JexTransactionTimeouts t;
  JexTransactionTimeoutsConstructDefault(&t);
  t.requestTimeout = 200 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
  t.appResponseTimeout = 200 * JEX_TIME_NANOSECONDS_PER_MILLISECOND;
  return t;
}

TEST_F(ProtocolStackTest, RequestsAndResponsesBetweenTwoStacks) {
  Node server("server");
  Node client("client");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(client.Start());
  JexRemoteEntity* r = client.RemoteTo("server", server.Port());
  ASSERT_NE(r, nullptr);
  std::vector<uint32_t> ids;
  for (const char* label : {"a", "b", "c"}) {
    JexTransaction* t = client.Send(r, label);
    ASSERT_NE(t, nullptr);
    ids.push_back(JexTransactionGetId(t));
    ASSERT_TRUE(client.WaitResults(ids.size()));
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(client.Results(), (std::vector<std::string>{"re:a", "re:b", "re:c"}));
  // The server's handler notes a request after it has answered it, so the
  // client can hold the last answer before the server has noted it.
  ASSERT_TRUE(server.WaitRequests(3));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"a", "b", "c"}));
  JexTransactionStatistics s;
  JexRemoteEntityGetStatistics(r, &s);
  EXPECT_EQ(s.requestsSent, 3u);
  EXPECT_EQ(s.responsesReceived, 3u);
  EXPECT_EQ(s.requestsFailed, 0u);
  EXPECT_EQ(s.connections, 1u);
  // The server knows the client by the URI its envelope names.
  JexRemoteEntity* back =
      JexProtocolStackGetRemote(server.Stack(), "client", false, nullptr, nullptr, nullptr);
  ASSERT_NE(back, nullptr);
  // A response counts as sent once its write has completed on the server's
  // socket thread, which can be after the client has read it.
  for (int i = 0; i < 2000; ++i) {
    JexRemoteEntityGetStatistics(back, &s);
    if (s.responsesSent >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(s.requestsReceived, 3u);
  EXPECT_EQ(s.responsesSent, 3u);
  // A request from the server travels back over the client's connection.
  ASSERT_NE(server.Send(back, "push"), nullptr);
  ASSERT_TRUE(server.WaitResults(1));
  EXPECT_EQ(server.Results(), std::vector<std::string>{"re:push"});
  JexRemoteEntityRelease(back);
  JexRemoteEntityRelease(r);
}

TEST_F(ProtocolStackTest, RequestsSentWhileConnectingLeaveInOneEnvelope) {
  Node server("server");
  Node client("client");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(client.Start());
  JexRemoteEntity* r = client.RemoteTo("server", server.Port());
  ASSERT_NE(r, nullptr);
  // Holding the stack's lock keeps the connect completion back.
  JexCriticalSectionEnter(&client.Stack()->lock);
  for (const char* label : {"1", "2", "3"}) ASSERT_NE(client.Send(r, label), nullptr);
  EXPECT_EQ(JexRemoteEntityGetSendState(r), JEX_REMOTEENTITY_SEND_CONNECTING);
  JexCriticalSectionLeave(&client.Stack()->lock);
  ASSERT_TRUE(client.WaitResults(3));
  ASSERT_TRUE(server.WaitRequests(3));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(server.Proto().PacketSizes(), std::vector<size_t>{3});
  JexRemoteEntityRelease(r);
}

TEST_F(ProtocolStackTest, RequestToAPortWithoutListenerFailsWithNoResponse) {
  Node client("client");
  ASSERT_TRUE(client.Start());
  // A port held by a socket that does not listen: connecting is refused,
  // and no other process can take the port meanwhile.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
  JexRemoteEntity* r = client.RemoteTo("gone", ntohs(a.sin_port));
  ASSERT_NE(r, nullptr);
  if (client.Send(r, "x") != nullptr) {
    // The connect was under way: its failure fails the request.
    ASSERT_TRUE(client.WaitResults(1));
    EXPECT_EQ(client.Results(), std::vector<std::string>{"(none)"});
  } else {
    // The connect failed at once: the request fails without a callback.
    EXPECT_TRUE(client.Results().empty());
  }
  JexTransactionStatistics s;
  JexRemoteEntityGetStatistics(r, &s);
  EXPECT_EQ(s.requestsFailed, 1u);
  JexRemoteEntityRelease(r);
  close(held);
}

TEST_F(ProtocolStackTest, UnansweredRequestTimesOutOnBothSides) {
  JexTransactionTimeouts timeouts = ShortTimeouts();
  JexTestLogCapture log("all@JexProtocolStack");
  Node server("server", &timeouts);
  Node client("client", &timeouts);
  std::mutex m;
  std::condition_variable cv;
  JexTransaction* held = nullptr;
  JexRemoteEntity* heldRemote = nullptr;
  server.onRequest = [&](JexRemoteEntity* remote, JexTransaction* t, const std::string&) {
    std::lock_guard<std::mutex> l(m);
    held = t;  // answered only after the deadline
    heldRemote = remote;
    JexRemoteEntityAddReference(remote);
    cv.notify_all();
  };
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(client.Start());
  JexRemoteEntity* r = client.RemoteTo("server", server.Port());
  ASSERT_NE(client.Send(r, "slow"), nullptr);
  ASSERT_TRUE(client.WaitResults(1));
  EXPECT_EQ(client.Results(), std::vector<std::string>{"(none)"});
  JexTransactionStatistics s;
  JexRemoteEntityGetStatistics(r, &s);
  EXPECT_EQ(s.requestsTimedOut, 1u);
  ASSERT_TRUE(stacktest::WaitFor(m, cv, [&] { return held != nullptr; }));
  for (int i = 0; i < 2000 && JexTransactionGetState(held) != JEX_TRANSACTIONSTATE_Complete; ++i)
    JexThreadSleep(10 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(JexTransactionGetState(held), JEX_TRANSACTIONSTATE_Complete);
  // The late answer is still written.
  Message late(false, "late");
  EXPECT_TRUE(JexRemoteEntitySendResponse(heldRemote, late.Ref(), held));
  JexRemoteEntityGetStatistics(heldRemote, &s);
  EXPECT_EQ(s.requestsWithoutAppResponse, 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Application did not respond to request #1"), 1)
      << log.Dump();
  JexRemoteEntityRelease(heldRemote);
  JexRemoteEntityRelease(r);
}

TEST_F(ProtocolStackTest, BadFrameHeaderClosesTheConnection) {
  JexTestLogCapture log("all@JexProtocolStack");
  Node server("server");
  ASSERT_TRUE(server.Start());
  RawPeer peer(server.Port());
  peer.Write(std::string("JY\0\0\0\0\0\4", 8) + "oops");
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Framing error. Protocol stream is hosed"), 1)
      << log.Dump();
}

TEST_F(ProtocolStackTest, ParseErrorSkipsOneMessageOnly) {
  JexTestLogCapture log("all@JexProtocolStack");
  Node server("server");
  ASSERT_TRUE(server.Start());
  RawPeer peer(server.Port());
  peer.Write(Frame("<packet><unclosed></packet>"));
  // A message in two frames, the first ending inside a tag.
  std::string good = Packet("peer", "server", RequestXml(1, "ok"));
  peer.Write(Frame(good.substr(0, 20), false) + Frame(good.substr(20)));
  ASSERT_TRUE(server.WaitRequests(1));
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"ok"});
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Could not parse received message. Line 1"), 1)
      << log.Dump();
  std::string answer = peer.ReadFrame();
  EXPECT_NE(answer.find("<from>re:ok</from>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("srcUri=\"server\" dstUri=\"peer\""), std::string::npos) << answer;
}

TEST_F(ProtocolStackTest, SilentConnectionIsClosedAfterTheTimeOut) {
  JexTestLogCapture log("all@JexProtocolStack");
  Node server("server");
  JexProtocolStackSetNewConnectionTimeout(server.Stack(),
                                          100 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  ASSERT_TRUE(server.Start());
  RawPeer peer(server.Port());
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "No data received on connection from 127.0.0.1"), 1)
      << log.Dump();
  EXPECT_EQ(JexProtocolStackGetNewConnectionCount(server.Stack()), 0u);
}

TEST_F(ProtocolStackTest, SecondConnectionOfAPeerReplacesTheFirstOnlyAfterRegistration) {
  JexTestLogCapture log("all@JexProtocolStack");
  Node server("server");
  server.onRequest = [&](JexRemoteEntity* remote, JexTransaction* t, const std::string& label) {
    if (label == "register") JexRemoteEntityConfirmInbound(remote, t);
    Message answer(false, "re:" + label);
    JexRemoteEntitySendResponse(remote, answer.Ref(), t);
  };
  ASSERT_TRUE(server.Start());
  RawPeer first(server.Port());
  first.Write(Frame(Packet("peer", "server", RequestXml(1, "one"))));
  EXPECT_NE(first.ReadFrame().find("re:one"), std::string::npos);
  RawPeer second(server.Port());
  second.Write(Frame(Packet("peer", "server", RequestXml(1, "two"))));
  EXPECT_NE(second.ReadFrame().find("re:two"), std::string::npos);
  // The first connection still serves the peer.
  first.Write(Frame(Packet("peer", "server", RequestXml(2, "three"))));
  EXPECT_NE(first.ReadFrame().find("re:three"), std::string::npos);
  JexRemoteEntity* r =
      JexProtocolStackGetRemote(server.Stack(), "peer", false, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(JexRemoteEntityHasCandidate(r));
  second.Write(Frame(Packet("peer", "server", RequestXml(2, "register"))));
  EXPECT_NE(second.ReadFrame().find("re:register"), std::string::npos);
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_FALSE(JexRemoteEntityHasCandidate(r));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Connection of peer replaced"), 1) << log.Dump();
  // From now on the peer is reached on the second connection.
  ASSERT_NE(server.Send(r, "ping"), nullptr);
  EXPECT_NE(second.ReadFrame().find("<from>ping</from>"), std::string::npos);
  JexRemoteEntityRelease(r);
}

TEST_F(ProtocolStackTest, MessagesSentDuringAHandlerLeaveWhenItReturns) {
  Node server("server");
  Node client("client");
  // The handler sends a request of its own before it answers: the request
  // waits while the handler runs and leaves when it returns, with no other
  // traffic to carry it.
  server.onRequest = [&](JexRemoteEntity* remote, JexTransaction* t, const std::string& label) {
    ASSERT_NE(server.Send(remote, "during-" + label), nullptr);
    Message answer(false, "re:" + label);
    JexRemoteEntitySendResponse(remote, answer.Ref(), t);
  };
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(client.Start());
  JexRemoteEntity* r = client.RemoteTo("server", server.Port());
  ASSERT_NE(client.Send(r, "x"), nullptr);
  ASSERT_TRUE(client.WaitRequests(1));
  EXPECT_EQ(client.Requests(), std::vector<std::string>{"during-x"});
  ASSERT_TRUE(server.WaitResults(1));
  EXPECT_EQ(server.Results(), std::vector<std::string>{"re:during-x"});
  ASSERT_TRUE(client.WaitResults(1));
  EXPECT_EQ(client.Results(), std::vector<std::string>{"re:x"});
  JexRemoteEntityRelease(r);
}

TEST_F(ProtocolStackTest, SameRequestIdWhileAnsweredIsDropped) {
  JexTestLogCapture log("all@JexProtocolStack");
  Node server("server");
  std::vector<JexTransaction*> held;
  JexRemoteEntity* remote = nullptr;
  server.onRequest = [&](JexRemoteEntity* r, JexTransaction* t, const std::string&) {
    held.push_back(t);
    remote = r;
  };
  ASSERT_TRUE(server.Start());
  RawPeer peer(server.Port());
  peer.Write(Frame(Packet("peer", "server", RequestXml(5, "x"))));
  peer.Write(Frame(Packet("peer", "server", RequestXml(5, "x"))));
  peer.Write(Frame(Packet("peer", "server", RequestXml(6, "y"))));
  ASSERT_TRUE(server.WaitRequests(2));
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_WARNING,
                "Unexpected state ResponseWaitingForApp in JexTransactionOnRcvdRequest. ID=5"),
      1)
      << log.Dump();
  for (JexTransaction* t : held) JexRemoteEntitySendResponse(remote, nullptr, t);
}

TEST_F(ProtocolStackTest, TunnelNotConfiguredIsRefused) {
  JexTestLogCapture log("all@JexProtocolStack");
  Node node("node");
  EXPECT_EQ(JexProtocolStackGetRemoteByTunnel(node.Stack(), "x@y", nullptr), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Could not initiate connection to x@y. Tunnel mode not configured."),
            1);
}

TEST_F(ProtocolStackTest, ListenersAndTransportsOnlyWhileStopped) {
  Node node("node");
  ASSERT_TRUE(node.Start());
  EXPECT_FALSE(node.Start());
  EXPECT_FALSE(JexProtocolStackRegisterTransport(node.Stack(), node.Tcp(), nullptr));
  JexTransportAddress local;
  ASSERT_NE(JexTransportAddressConstructFromName(&local, node.Tcp(), "127.0.0.1:0", 11), nullptr);
  EXPECT_EQ(JexProtocolStackAddListener(node.Stack(), "late", node.Tcp(), &local), nullptr);
  JexTransportAddressDestruct(&local);
}

// A tunnel that keeps what it is given, for batching and table tests.
struct KeepTunnel {
  JexStackTunnel* table;
  JexRemoteEntity* remote;
  bool accept = true;
  std::vector<std::string> texts;
  std::vector<JexVector<JexVoidPtr>*> pending;
  static bool Send_(JexStackTunnel** t, const char* text, JexSizeT length,
                    JexVector<JexVoidPtr>* transactions) {
    KeepTunnel* self = reinterpret_cast<KeepTunnel*>(t);
    if (!self->accept) return false;
    self->texts.emplace_back(text, length);
    self->pending.push_back(transactions);
    return true;
  }
  static void Destruct_(JexStackTunnel** t) {
    KeepTunnel* self = reinterpret_cast<KeepTunnel*>(t);
    for (JexVector<JexVoidPtr>* v : self->pending)
      JexRemoteEntityTunnelSendComplete(self->remote, false, v);
    delete self;
  }
  static inline JexStackTunnel kTable = {.send = &Send_, .destruct = &Destruct_};
  static inline KeepTunnel* last = nullptr;
  static JexStackTunnel** Make_(JexRemoteEntity* remote, void*, JexAllocator*) {
    KeepTunnel* t = new KeepTunnel;
    t->table = &kTable;
    t->remote = remote;
    last = t;
    return &t->table;
  }
};

TEST_F(ProtocolStackTest, TunnelCarriesBatchesAndTablesGrow) {
  Node node("node");
  ASSERT_TRUE(JexProtocolStackAddTunnel(node.Stack(), "tunnel-name", nullptr, &KeepTunnel::Make_));
  ASSERT_TRUE(node.Start());
  JexRemoteEntity* r = JexProtocolStackGetRemoteByTunnel(node.Stack(), "far", nullptr);
  ASSERT_NE(r, nullptr);
  KeepTunnel* tunnel = KeepTunnel::last;
  EXPECT_EQ(JexTransactionManagerGetBucketCount(&r->transactions, true), 61u);
  for (int i = 0; i < 62; ++i) ASSERT_NE(node.Send(r, "m" + std::to_string(i)), nullptr);
  EXPECT_EQ(JexTransactionManagerGetCount(&r->transactions, true), 62u);
  EXPECT_EQ(JexTransactionManagerGetBucketCount(&r->transactions, true), 127u);
  ASSERT_EQ(tunnel->texts.size(), 62u);
  EXPECT_NE(tunnel->texts[0].find("srcUri=\"tunnel-name\" dstUri=\"far\""), std::string::npos);
  // A tunnel that cannot take a batch fails its request at once, no callback.
  tunnel->accept = false;
  EXPECT_EQ(node.Send(r, "refused"), nullptr);
  EXPECT_TRUE(node.Results().empty());
  // Undelivered batches fail their requests.
  for (JexVector<JexVoidPtr>* v : tunnel->pending) JexRemoteEntityTunnelSendComplete(r, false, v);
  tunnel->pending.clear();
  ASSERT_TRUE(node.WaitResults(62));
  EXPECT_EQ(JexTransactionManagerGetCount(&r->transactions, true), 0u);
  // The new URI goes into the envelope of what follows.
  JexString uri;
  JexStringConstructCStr(&uri, "me@here", JexMemoryGetAllocator());
  JexRemoteEntityUpdateSourceUri(r, &uri);
  JexStringDestruct(&uri);
  tunnel->accept = true;
  ASSERT_NE(node.Send(r, "after"), nullptr);
  EXPECT_NE(tunnel->texts.back().find("srcUri=\"me@here\""), std::string::npos);
  JexRemoteEntityRelease(r);
}

// Without an envelope every message is a write of its own (a message-
// framed connection carries one stanza per message): a request a handler
// sends and the answer it then gives leave as two writes, in that order,
// as do messages sent while the first write is under way.
TEST_F(ProtocolStackTest, WithoutAnEnvelopeEachMessageIsAWriteOfItsOwn) {
  Node node("node");
  node.Proto().envelope = false;
  ASSERT_TRUE(JexProtocolStackAddTunnel(node.Stack(), "tunnel-name", nullptr, &KeepTunnel::Make_));
  ASSERT_TRUE(node.Start());
  JexRemoteEntity* r = JexProtocolStackGetRemoteByTunnel(node.Stack(), "far", nullptr);
  ASSERT_NE(r, nullptr);
  KeepTunnel* tunnel = KeepTunnel::last;
  node.onRequest = [&](JexRemoteEntity* remote, JexTransaction* t, const std::string& label) {
    ASSERT_NE(node.Send(remote, "during-" + label), nullptr);
    Message answer(false, "re:" + label);
    JexRemoteEntitySendResponse(remote, answer.Ref(), t);
  };
  Message request(true, "x");
  request.id = 7;
  JexRemoteEntityProcessRequest(r, request.Ref());
  ASSERT_EQ(tunnel->texts.size(), 2u);
  EXPECT_NE(tunnel->texts[0].find("during-x"), std::string::npos) << tunnel->texts[0];
  EXPECT_EQ(tunnel->texts[0].find("re:x"), std::string::npos) << tunnel->texts[0];
  EXPECT_NE(tunnel->texts[1].find("re:x"), std::string::npos) << tunnel->texts[1];
  for (int i = 0; i < 3; ++i) ASSERT_NE(node.Send(r, "m" + std::to_string(i)), nullptr);
  ASSERT_EQ(tunnel->texts.size(), 5u);
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(tunnel->texts[2 + i].find("m" + std::to_string(i)), std::string::npos);
  JexRemoteEntityRelease(r);
}

TEST_F(ProtocolStackTest, ConstructionUndoesEveryStepOnFailure) {
  stacktest::Protocol protocol;
  JexTimerManager timers;
  ASSERT_NE(JexTimerManagerConstruct(&timers, "T", JexThreadGetNormalPriority(), 1,
                                     JexMemoryGetAllocator()),
            nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexProtocolStack stack;
    if (JexProtocolStackConstruct(&stack, protocol.Get(), &timers, nullptr, a) == nullptr)
      return false;
    JexProtocolStackDestruct(&stack);
    return true;
  });
  JexTimerManagerStop(&timers);
  JexTimerManagerDestruct(&timers);
}

TEST_F(ProtocolStackTest, SecretsAreRedactedInMessageLogs) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<reg><credentials type=\"accessToken\" key=\"s3cret\"/></reg>",
       "<reg><credentials type=\"accessToken\" key=\"***\"/></reg>"},
      {"<cred key='abc' type=\"x\"></cred>", "<cred key='***' type=\"x\"></cred>"},
      {"<registerAck><userId>u</userId><accessToken>AT</accessToken><refreshToken>RT"
       "</refreshToken></registerAck>",
       "<registerAck><userId>u</userId><accessToken>***</accessToken><refreshToken>***"
       "</refreshToken></registerAck>"},
      {"<s:atoken>x</s:atoken><rtoken>y</rtoken>", "<s:atoken>***</s:atoken><rtoken>***</rtoken>"},
      {"<keys><key>inline:AAAA</key><k>BBBB</k></keys>", "<keys><key>***</key><k>***</k></keys>"},
      {"<keyLength>128</keyLength><key/>", "<keyLength>128</keyLength><key/>"},
      {"plain text", "plain text"},
      {"<accessToken>unterminated", "<accessToken>***"},
      {"<credentials key=\"open", "<credentials key=\"***"},
  };
  for (const auto& c : cases) {
    JexString out;
    JexStringConstructDefault(&out, JexMemoryGetAllocator());
    JexProtocolStackRedact(c.in, strlen(c.in), &out);
    EXPECT_STREQ(JexStringGetCStr(&out), c.out) << c.in;
    JexStringDestruct(&out);
  }
}

TEST_F(ProtocolStackTest, SentAndReceivedLogsCarryNoSecrets) {
  JexTestLogCapture log("all@JexProtocolStack");
  Node server("server");
  ASSERT_TRUE(server.Start());
  RawPeer peer(server.Port());
  std::string body = RequestXml(1, "x");
  body.insert(body.find("</request>"), "<accessToken>TOPSECRET</accessToken>");
  peer.Write(Frame(Packet("peer", "server", body)));
  ASSERT_TRUE(server.WaitRequests(1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_RECEIVED, "<accessToken>***</accessToken>"), 1) << log.Dump();
  EXPECT_EQ(log.Dump().find("TOPSECRET"), std::string::npos);
  EXPECT_GE(log.Count(JEX_LOGLEVEL_SENT, "server->peer:"), 1) << log.Dump();
}

// A tunnel whose batch ends on another thread while Send still runs, that
// is before the send that handed it over has booked its write: the peer's
// side reports it delivered or undelivered, or the entity's transactions
// are stopped, as when the entity goes away.
struct RacingTunnel {
  enum Ending { kDelivered, kUndelivered, kStopped };
  JexStackTunnel* table;
  JexRemoteEntity* remote;
  Ending ending = kDelivered;
  static bool Send_(JexStackTunnel** t, const char*, JexSizeT,
                    JexVector<JexVoidPtr>* transactions) {
    RacingTunnel* self = reinterpret_cast<RacingTunnel*>(t);
    std::thread other([self, transactions] {
      if (self->ending == kStopped) JexTransactionManagerStop(&self->remote->transactions);
      JexRemoteEntityTunnelSendComplete(self->remote, self->ending == kDelivered, transactions);
    });
    other.join();
    return true;
  }
  static void Destruct_(JexStackTunnel** t) { delete reinterpret_cast<RacingTunnel*>(t); }
  static inline JexStackTunnel kTable = {.send = &Send_, .destruct = &Destruct_};
  static inline RacingTunnel* last = nullptr;
  static JexStackTunnel** Make_(JexRemoteEntity* remote, void*, JexAllocator*) {
    RacingTunnel* t = new RacingTunnel;
    t->table = &kTable;
    t->remote = remote;
    last = t;
    return &t->table;
  }
};

// Every request that a send hands out completes exactly once, and one that
// ended before its write was booked is refused by the send instead, so
// that its caller frees what it gave the callback.
TEST_F(ProtocolStackTest, ARequestEndingWhileItIsSentCompletesOnce) {
  const struct {
    RacingTunnel::Ending ending;
    bool handedOut;  // the send returns the transaction: one callback follows
  } rows[] = {
      {RacingTunnel::kDelivered, true},
      {RacingTunnel::kUndelivered, false},
      {RacingTunnel::kStopped, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ending);
    const JexTransactionTimeouts timeouts = ShortTimeouts();
    Node node("node");
    ASSERT_TRUE(JexProtocolStackAddTunnel(node.Stack(), "tunnel-name", &timeouts,
                                          &RacingTunnel::Make_));
    ASSERT_TRUE(node.Start());
    JexRemoteEntity* r = JexProtocolStackGetRemoteByTunnel(node.Stack(), "far", nullptr);
    ASSERT_NE(r, nullptr);
    RacingTunnel::last->ending = row.ending;
    JexTransaction* t = node.Send(r, "m");
    EXPECT_EQ(t != nullptr, row.handedOut);
    if (row.handedOut) {
      // Delivered without an answer: the deadline ends it, once.
      ASSERT_TRUE(node.WaitResults(1));
      EXPECT_EQ(node.Results(), std::vector<std::string>{"(none)"});
    } else {
      EXPECT_TRUE(node.Results().empty());
    }
    // The deadline's callback runs before the transaction leaves its
    // table: wait for the table to empty.
    for (int i = 0; i < 4000 && JexTransactionManagerGetCount(&r->transactions, true) != 0; ++i)
      JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
    EXPECT_EQ(JexTransactionManagerGetCount(&r->transactions, true), 0u);
    JexRemoteEntityRelease(r);
    JexProtocolStackStop(node.Stack());
    EXPECT_EQ(node.Results().size(), row.handedOut ? 1u : 0u);
  }
}

}  // namespace

namespace {

// A tunnel that notes, when it is destructed, whether that ran on its
// stack's own thread.
struct NotingTunnel {
  JexStackTunnel* table;
  JexProtocolStack* stack;
  static inline std::atomic<int> destructedOnOwnThread{-1};
  static bool Send_(JexStackTunnel**, const char*, JexSizeT, JexVector<JexVoidPtr>*) {
    return false;
  }
  static void Destruct_(JexStackTunnel** t) {
    NotingTunnel* self = reinterpret_cast<NotingTunnel*>(t);
    destructedOnOwnThread.store(JexProtocolStackIsOwnThread(self->stack) ? 1 : 0);
    delete self;
  }
  static inline JexStackTunnel kTable = {.send = &Send_, .destruct = &Destruct_};
  static JexStackTunnel** Make_(JexRemoteEntity* remote, void*, JexAllocator*) {
    NotingTunnel* t = new NotingTunnel;
    t->table = &kTable;
    t->stack = remote->stack;
    return &t->table;
  }
};

// What a call handed to a clean-up thread saw.
struct CleanUpCall {
  const JexProtocolStack* stack;
  std::atomic<bool> ran{false};
  std::atomic<bool> onCaller{true};
  std::atomic<bool> onOwnThread{true};
  std::string threadName;
  JexThread* caller;
  static void Run(void* data) {
    CleanUpCall* c = static_cast<CleanUpCall*>(data);
    c->threadName = JexThreadGetName(JexThreadGetCurrent());
    c->onCaller.store(JexThreadGetCurrent() == c->caller);
    c->onOwnThread.store(JexProtocolStackIsOwnThread(c->stack));
    c->ran.store(true);
  }
};

// The stack knows its own thread (the delete thread destructs released
// remote entities there, never elsewhere), and a call handed to a clean-up
// thread runs on a thread of its own, which a join with wait takes back:
// one, or several at once.
TEST_F(ProtocolStackTest, ItsOwnThreadAndTheCleanUpThreads) {
  const JexTransactionTimeouts timeouts = ShortTimeouts();
  Node node("node");
  ASSERT_TRUE(JexProtocolStackAddTunnel(node.Stack(), "tunnel-name", &timeouts,
                                        &NotingTunnel::Make_));
  ASSERT_TRUE(node.Start());
  EXPECT_FALSE(JexProtocolStackIsOwnThread(node.Stack()));
  NotingTunnel::destructedOnOwnThread.store(-1);
  JexRemoteEntity* r = JexProtocolStackGetRemoteByTunnel(node.Stack(), "far", nullptr);
  ASSERT_NE(r, nullptr);
  JexRemoteEntityRelease(r);
  for (int i = 0; i < 4000 && NotingTunnel::destructedOnOwnThread.load() < 0; ++i)
    JexThreadSleep(5 * JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  EXPECT_EQ(NotingTunnel::destructedOnOwnThread.load(), 1);

  JexProtocolStackJoinCleanUps(true);  // none of an earlier test left
  for (int count : {1, 3}) {
    SCOPED_TRACE(count);
    std::vector<std::unique_ptr<CleanUpCall>> calls;
    for (int i = 0; i < count; ++i) {
      calls.push_back(std::make_unique<CleanUpCall>());
      calls.back()->stack = node.Stack();
      calls.back()->caller = JexThreadGetCurrent();
      ASSERT_TRUE(JexProtocolStackRunOnCleanUpThread(&CleanUpCall::Run, calls.back().get()));
    }
    // A hand-over joins the ones ended before it: at most count here.
    EXPECT_LE(JexProtocolStackJoinCleanUps(true), (JexSizeT)count);
    EXPECT_EQ(JexProtocolStackJoinCleanUps(true), 0u);
    for (const auto& c : calls) {
      EXPECT_TRUE(c->ran.load());
      EXPECT_FALSE(c->onCaller.load());
      EXPECT_FALSE(c->onOwnThread.load());
      EXPECT_EQ(c->threadName, "StackCleanUp");
    }
  }
  JexProtocolStackStop(node.Stack());
}

}  // namespace
