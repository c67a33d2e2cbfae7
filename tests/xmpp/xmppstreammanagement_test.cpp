// Stream management (XEP-0198): the record's counting, bounds and
// resumption hand-over on their own, then a client stream against
// Prosody's mod_smacks through a TCP relay the test controls: a stream
// resumed on a new connection after the old one is cut, sending again
// exactly what the server had not received (no stanza lost, none twice),
// and a resumption the server refuses (it forgot the session) reported as
// the lost connection, after which a fresh sign-in works.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/heap.h"
#include "common/prosodyserver.h"
#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppstreammanagement.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/slixmpppeer.h"
#include "xmpp/xmppsession.h"

namespace {

JexString Text(const std::string& s) {
  JexString t;
  JexStringConstructCStrLen(&t, s.data(), s.size(), Heap());
  return t;
}

struct Sm {
  JexXmppStreamManagement sm;
  Sm() { EXPECT_NE(JexXmppStreamManagementConstruct(&sm, Heap()), nullptr); }
  ~Sm() { JexXmppStreamManagementDestruct(&sm); }
  bool Ack(const std::string& h) {
    JexString t = Text(h);
    const bool ok = JexXmppStreamManagementOnAck(&sm, &t);
    JexStringDestruct(&t);
    return ok;
  }
  bool Sent(const std::string& text) {
    return JexXmppStreamManagementOnSent(&sm, text.data(), text.size());
  }
  // The texts a resumption at h would send again, or "refused".
  std::vector<std::string> Take(const std::string& h) {
    JexString t = Text(h);
    JexString* texts = nullptr;
    JexSizeT taken = 0;
    std::vector<std::string> out;
    if (!JexXmppStreamManagementTakeUnacked(&sm, &t, &texts, &taken)) out.push_back("refused");
    for (JexSizeT i = 0; i < taken; ++i) out.push_back(texts[i].text);
    JexXmppStreamManagementFreeTaken(&sm, texts, taken);
    JexStringDestruct(&t);
    return out;
  }
  bool Enabled(const char* id, const char* resume) {
    JexXmppSmEnabledAttrs a{};
    JexStringConstructCStr(&a.id, id, Heap());
    JexStringConstructCStr(&a.resume, resume, Heap());
    const bool ok = JexXmppStreamManagementOnEnabled(&sm, &a);
    JexStringDestruct(&a.id);
    JexStringDestruct(&a.resume);
    return ok;
  }
};

TEST(XmppStreamManagementTest, CountersReadAsThirtyTwoBitsAndNothingElse) {
  const struct {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},          {"7", true, 7},           {"4294967295", true, 4294967295u},
      {"0000000001", true, 1}, {"4294967296", false, 0}, {"99999999999", false, 0},
      {"", false, 0},          {"-1", false, 0},         {" 1", false, 0},
      {"1 ", false, 0},        {"12a", false, 0},        {"0x10", false, 0},
  };
  for (const auto& row : cases) {
    JexString t = Text(row.text);
    uint32_t v = 12345;
    EXPECT_EQ(JexXmppStreamManagementReadCounter(&t, &v), row.ok) << "\"" << row.text << "\"";
    EXPECT_EQ(v, row.ok ? row.value : 12345u) << "\"" << row.text << "\"";
    JexStringDestruct(&t);
  }
}

TEST(XmppStreamManagementTest, AcksLetGoWhatTheServerHandledAcrossTheWrap) {
  Sm s;
  EXPECT_FALSE(s.Sent("<message>before enable</message>"));  // not counted
  JexXmppStreamManagementEnableSent(&s.sm);
  // Two stanzas short of the wrap.
  s.sm.sent = s.sm.acked = 4294967294u;
  EXPECT_TRUE(s.Sent("<m>1</m>"));  // the first asks for an ack
  EXPECT_FALSE(s.Sent("<m>2</m>"));  // one is out already
  EXPECT_FALSE(s.Sent("<m>3</m>"));
  EXPECT_FALSE(s.Sent("<m>4</m>"));
  EXPECT_EQ(s.sm.count, 4u);
  EXPECT_TRUE(s.Ack("0"));  // 4294967295 and 0: two handled
  EXPECT_EQ(s.sm.count, 2u);
  EXPECT_FALSE(s.sm.requested);
  EXPECT_FALSE(s.Ack("3"));  // more than was sent: refused, nothing changes
  EXPECT_FALSE(s.Ack("x"));
  EXPECT_EQ(s.sm.count, 2u);
  EXPECT_TRUE(s.Ack("0"));  // the same again: nothing more
  EXPECT_EQ(s.sm.count, 2u);
  // A resumption at h=1 sends the last one again and counts from 1.
  EXPECT_EQ(s.Take("1"), std::vector<std::string>{"<m>4</m>"});
  EXPECT_EQ(s.sm.sent, 1u);
  EXPECT_EQ(s.sm.count, 0u);
  EXPECT_EQ(s.Take("9"), std::vector<std::string>{"refused"});
}

TEST(XmppStreamManagementTest, EnabledNamesAResumableStreamWithinTheBound) {
  const struct {
    const char* name;
    bool enableSent;
    std::string id;
    const char* resume;
    bool accepted, resumable;
  } rows[] = {
      {"resumable", true, "a1b2", "true", true, true},
      {"resume 1", true, "a1b2", "1", true, true},
      {"no resumption", true, "a1b2", "false", true, false},
      {"no id", true, "", "true", true, false},
      {"id at the bound", true, std::string(JEX_XMPPSM_MAX_ID_LENGTH, 'i'), "true", true, true},
      {"id over the bound", true, std::string(JEX_XMPPSM_MAX_ID_LENGTH + 1, 'i'), "true", true,
       false},
      {"no enable sent", false, "a1b2", "true", false, false},
  };
  for (const auto& row : rows) {
    Sm s;
    if (row.enableSent) JexXmppStreamManagementEnableSent(&s.sm);
    EXPECT_EQ(s.Enabled(row.id.c_str(), row.resume), row.accepted) << row.name;
    EXPECT_EQ(JexXmppStreamManagementCanResume(&s.sm), row.resumable) << row.name;
  }
  Sm s;
  JexXmppStreamManagementEnableSent(&s.sm);
  ASSERT_TRUE(s.Enabled("id\"<&", "true"));
  JexXmppStreamManagementOnReceived(&s.sm);
  JexXmppStreamManagementOnReceived(&s.sm);
  JexString text;
  JexStringConstructDefault(&text, Heap());
  ASSERT_TRUE(JexXmppStreamManagementAppendResume(&s.sm, &text));
  EXPECT_STREQ(text.text, "<resume xmlns=\"urn:xmpp:sm:3\" h=\"2\" previd=\"id&quot;&lt;&amp;\"/>");
  JexStringDestruct(&text);
}

TEST(XmppStreamManagementTest, TooManyUnackedStanzasLetTheOldestGoAndEndResumability) {
  Sm s;
  JexXmppStreamManagementEnableSent(&s.sm);
  ASSERT_TRUE(s.Enabled("id", "true"));
  for (int i = 0; i < JEX_XMPPSM_MAX_UNACKED + 3; ++i) s.Sent("<m>" + std::to_string(i) + "</m>");
  EXPECT_EQ(s.sm.count, (JexSizeT)JEX_XMPPSM_MAX_UNACKED);
  EXPECT_FALSE(JexXmppStreamManagementCanResume(&s.sm));
  EXPECT_TRUE(s.Ack("1"));  // behind what was let go: taken, nothing more acked
  EXPECT_EQ(s.sm.count, (JexSizeT)JEX_XMPPSM_MAX_UNACKED);
  EXPECT_TRUE(s.Ack(std::to_string(JEX_XMPPSM_MAX_UNACKED + 3)));
  EXPECT_EQ(s.sm.count, 0u);
  // The byte bound too: a stanza that does not fit lets the older go.
  Sm big;
  JexXmppStreamManagementEnableSent(&big.sm);
  const std::string half(JEX_XMPPSM_MAX_UNACKED_BYTES / 2 + 1, 'x');
  big.Sent(half);
  big.Sent(half);
  EXPECT_EQ(big.sm.count, 1u);
  EXPECT_LE(big.sm.bytes, JEX_XMPPSM_MAX_UNACKED_BYTES);
}

// The reader reports the stream management elements on a TCP stream and
// between framing elements, with their attributes as they came.
TEST(XmppStreamManagementTest, TheReaderReportsTheElementsInBothForms) {
  struct Seen {
    std::vector<std::string> names;
    static void On(void* user, const char* name, const char* ns, const JexSharedPtr* h) {
      std::string line = std::string(ns) + " " + name;
      if (strcmp(name, "a") == 0) {
        const JexXmppSmAckElement* e = (const JexXmppSmAckElement*)h->object;
        line += std::string(" h=") + ((const JexXmppSmAckAttrs*)e->attributes.object)->h.text;
      }
      static_cast<Seen*>(user)->names.push_back(line);
    }
  };
  const std::string sm = "xmlns='urn:xmpp:sm:3'";
  const std::string feature = "<sm " + sm + "><optional/></sm>";
  const std::string rest = "<enabled " + sm + " id='x1' resume='true' max='60'/><r " + sm +
                           "/><a " + sm + " h='4294967295'/><resumed " + sm +
                           " h='7' previd='x1'/><failed " + sm +
                           " h='2'><item-not-found "
                           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></failed>";
  const std::vector<std::string> expected = {
      "http://etherx.jabber.org/streams features", "urn:xmpp:sm:3 enabled", "urn:xmpp:sm:3 r",
      "urn:xmpp:sm:3 a h=4294967295", "urn:xmpp:sm:3 resumed", "urn:xmpp:sm:3 failed"};
  for (const std::string& text :
       {"<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
        "version='1.0'><stream:features>" + feature + "</stream:features>" + rest,
        "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' version='1.0'/><features "
        "xmlns='http://etherx.jabber.org/streams'>" + feature + "</features>" + rest}) {
    Seen seen;
    JexXmppStreamParser p;
    ASSERT_NE(JexXmppStreamParserConstruct(&p, &Seen::On, &seen, Heap()), nullptr);
    EXPECT_TRUE(JexXmppStreamParserFeed(&p, text.data(), text.size())) << text;
    JexXmppStreamParserDestruct(&p);
    std::vector<std::string> got;
    for (const std::string& n : seen.names)
      if (n.find("framing") == std::string::npos) got.push_back(n);
    EXPECT_EQ(got, expected) << text;
  }
}

// -- Against Prosody ------------------------------------------------------------

// A TCP relay on loopback to the server's port: what the client sends can
// be held (kept, not forwarded) and every connection cut at once, the way
// a path that goes away leaves both ends.
class TcpRelay {
 public:
  explicit TcpRelay(uint16_t upstream) : upstream_(upstream) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listen_ < 0 || bind(listen_, (sockaddr*)&a, sizeof a) != 0 || listen(listen_, 8) != 0 ||
        getsockname(listen_, (sockaddr*)&a, &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Pair& p : pairs_) Close(p);
    if (listen_ >= 0) close(listen_);
  }
  uint16_t Port() const { return port_; }
  void Hold(bool on) { hold_ = on; }
  // Closes every relayed connection (both ends); waits until done.
  void Cut() {
    cut_ = true;
    while (cut_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int Accepted() const { return accepted_; }

 private:
  struct Pair {
    int client, server;
    std::string held;  // client bytes not forwarded yet
  };
  static void Close(Pair& p) {
    close(p.client);
    close(p.server);
  }
  static bool Forward(int to, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = send(to, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= (size_t)n;
    }
    return true;
  }
  void Run() {
    while (!stop_) {
      if (cut_) {
        for (Pair& p : pairs_) Close(p);
        pairs_.clear();
        cut_ = false;
      }
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (Pair& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) < 0) continue;
      const size_t polled = pairs_.size();  // the pairs fds holds
      if (fds[0].revents & POLLIN) {
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(upstream_);
        if (client >= 0 && server >= 0 && connect(server, (sockaddr*)&a, sizeof a) == 0) {
          pairs_.push_back({client, server, std::string()});
          ++accepted_;
        } else {
          if (client >= 0) close(client);
          if (server >= 0) close(server);
        }
      }
      std::vector<size_t> dead;
      char buffer[16384];
      for (size_t i = 0; i < polled; ++i) {
        Pair& p = pairs_[i];
        bool alive = true;
        if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = recv(p.client, buffer, sizeof buffer, 0);
          if (n <= 0) alive = false;
          else p.held.append(buffer, (size_t)n);
        }
        if (alive && !hold_ && !p.held.empty()) {
          alive = Forward(p.server, p.held.data(), p.held.size());
          p.held.clear();
        }
        if (alive && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = recv(p.server, buffer, sizeof buffer, 0);
          alive = n > 0 && Forward(p.client, buffer, (size_t)n);
        }
        if (!alive) dead.push_back(i);
      }
      for (size_t k = dead.size(); k-- > 0;) {
        Close(pairs_[dead[k]]);
        pairs_.erase(pairs_.begin() + (long)dead[k]);
      }
    }
  }

  uint16_t upstream_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, hold_{false}, cut_{false};
  std::atomic<int> accepted_{0};
  std::vector<Pair> pairs_;
  std::thread thread_;
};

// A chat message to bob, parsed from its text.
bool SendChat(JexXmppSignalingConnection* c, const std::string& body) {
  struct Got {
    JexSharedPtr message{};
    static void Keep(void* user, const char*, const char*, const JexSharedPtr* h) {
      JexSharedPtrConstructCopy(&static_cast<Got*>(user)->message, h);
    }
  } got;
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &Got::Keep, &got, Heap()) == nullptr) return false;
  const std::string text = "<message xmlns=\"jabber:client\" to=\"bob@localhost/desk\" "
                           "type=\"chat\"><body>" + body + "</body></message>";
  const bool parsed = JexXmppStreamParserFeed(&p, text.data(), text.size());
  JexXmppStreamParserDestruct(&p);
  if (!parsed || got.message.object == nullptr) return false;
  const bool sent = JexXmppSignalingConnectionSendMessage(c, &got.message);
  JexSharedPtrDestruct(&got.message);
  return sent;
}

template <typename F>
bool Eventually(F f, int ms = 20000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool Resumable(JexXmppSignalingConnection* c) {
  JexCriticalSectionEnter(&c->sendLock);
  const bool ok = JexXmppStreamManagementCanResume(&c->sm);
  JexCriticalSectionLeave(&c->sendLock);
  return ok;
}

JexTestProsodyOptions SmacksOptions(int hibernation) {
  JexTestProsodyOptions o;
  o.modules = {"roster", "saslauth", "disco", "ping", "smacks"};
  o.users = {{"alice", "s3cret"}, {"bob", "b0b"}};
  o.extra = "smacks_hibernation_time = " + std::to_string(hibernation) + "\n";
  return o;
}

TEST(XmppStreamManagementProsodyTest, ACutConnectionIsResumedAndWhatTheServerMissedSentOnce) {
  JexTestProsody prosody(SmacksOptions(60));
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  TcpRelay relay(prosody.Port());
  ASSERT_NE(relay.Port(), 0);
  static int runs = 0;
  SlixmppPeer bob(prosody.Port(), JexTestTempPath("smbob" + std::to_string(++runs) + ".txt"));
  if (bob.WaitLine("ready").empty()) GTEST_SKIP() << "the slixmpp user did not sign in";
  Session alice("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, relay.Port());
  ASSERT_EQ(JexXmppSignalingConnectionConnect(alice.C()), 0);
  ASSERT_TRUE(alice.WaitFor("result 0")) << alice.Dump() << prosody.Log();
  ASSERT_TRUE(Eventually([&] { return Resumable(alice.C()); })) << "no resumable stream";

  ASSERT_TRUE(SendChat(alice.C(), "one"));
  ASSERT_FALSE(bob.WaitLine("<body>one</body>").empty());
  // "two" reaches the relay but not the server; then the path goes.
  relay.Hold(true);
  ASSERT_TRUE(SendChat(alice.C(), "two"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  relay.Cut();
  relay.Hold(false);
  // Taken while the stream is being resumed (or after): it leaves once.
  EXPECT_TRUE(SendChat(alice.C(), "three"));
  EXPECT_FALSE(bob.WaitLine("<body>two</body>").empty()) << alice.Dump() << prosody.Log();
  EXPECT_FALSE(bob.WaitLine("<body>three</body>").empty());
  EXPECT_TRUE(Eventually([&] {
    return JexXmppSignalingConnectionGetState(alice.C()) == JEX_XMPPCONNECTIONSTATE_Established;
  }));
  EXPECT_EQ(relay.Accepted(), 2);
  // The resumed stream carries requests and their answers.
  ASSERT_TRUE(alice.Ping("localhost"));
  EXPECT_TRUE(alice.WaitFor("ping result")) << alice.Dump();
  ASSERT_TRUE(SendChat(alice.C(), "four"));
  ASSERT_FALSE(bob.WaitLine("<body>four</body>").empty());
  const std::string seen = bob.Read();
  for (const char* body : {"one", "two", "three", "four"})
    EXPECT_EQ(Count(seen, std::string("<body>") + body + "</body>"), 1u) << body << "\n" << seen;
  // The listener heard of one sign-in and no loss.
  const std::string heard = alice.Dump();
  EXPECT_EQ(Count(heard, "result 0"), 1u) << heard;
  EXPECT_EQ(Count(heard, "disconnected"), 0u) << heard;
  EXPECT_EQ(Count(heard, "connected\n"), 1u) << heard;
}

TEST(XmppStreamManagementProsodyTest, AResumptionTheServerRefusesIsTheLostConnection) {
  JexTestProsody prosody(SmacksOptions(1));
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  TcpRelay relay(prosody.Port());
  ASSERT_NE(relay.Port(), 0);
  Session alice("alice@localhost", "s3cret", JEX_LOGINTYPE_Password, relay.Port());
  ASSERT_EQ(JexXmppSignalingConnectionConnect(alice.C()), 0);
  ASSERT_TRUE(alice.WaitFor("result 0")) << alice.Dump() << prosody.Log();
  ASSERT_TRUE(Eventually([&] { return Resumable(alice.C()); }));
  // The new connection's first bytes wait until the server has let the
  // hibernating session go.
  relay.Hold(true);
  relay.Cut();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  relay.Hold(false);
  ASSERT_TRUE(alice.WaitFor("disconnected 1")) << alice.Dump() << prosody.Log();
  EXPECT_EQ(alice.SettledState(), JEX_XMPPCONNECTIONSTATE_Idle);
  EXPECT_FALSE(SendChat(alice.C(), "after"));
  // Signed in afresh, with stream management again.
  ASSERT_EQ(JexXmppSignalingConnectionConnect(alice.C()), 0);
  ASSERT_TRUE(alice.WaitFor("result 0", 2)) << alice.Dump() << prosody.Log();
  EXPECT_TRUE(Eventually([&] { return Resumable(alice.C()); }));
}

}  // namespace
