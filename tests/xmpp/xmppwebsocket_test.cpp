// The signalling connection over the WebSocket framing: a client stack
// signing in over "ws" to a Prosody server with its WebSocket module (bind,
// presence, a ping, the sign-out), and what the connection writes over
// each wire form to a scripted loopback server: every stanza names its
// namespace exactly once, so that a framed stanza is a document of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "common/heap.h"
#include "common/logcapture.h"
#include "common/loopbackport.h"
#include "common/prosodyserver.h"
#include "jex/http/jexwebsockettransport.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "xmpp/xmppsession.h"
#include "xmpp/xmppwebsocketremote.h"

namespace {

// Checks the client's XMPP WebSocket framing from two sides. One test drives a client stack
// through a whole session against a live Prosody server. The other runs the same client against a
// scripted loopback server, once per wire form, and then inspects the raw bytes it wrote. The
// scripted server plays its part on its own thread, appending what it reads to a buffer under a
// lock, while the test thread drives the session and takes copies of that buffer. In both tests a
// session reports progress as text events, so each step waits for its event before the next one
// relies on it.
const char kFramingNs[] = "urn:ietf:params:xml:ns:xmpp-framing";

TEST(XmppWebSocketTest, ClientSignsInOverWebSocketToProsody) {
  JexTestProsodyOptions o;
  o.modules.push_back("websocket");
  o.users = {{"alice", "s3cret"}};
  o.ListenOn({"http"});
  // The path set here has to match the one in remote.uri below, or the WebSocket request reaches
  // no handler.
  o.extra = "http_paths = { websocket = \"/ws-xmpp\" }\nconsider_websocket_secure = true\n";
  JexTestProsody prosody(o);
  // A host where the server cannot be brought up skips the test instead of failing it.
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t httpPort = prosody.MorePort(0);
  JexTestLogCapture log("warning@all");
  WebSocketRemote remote;
  remote.uri = "ws://127.0.0.1:" + std::to_string(httpPort) + "/ws-xmpp";
  // The callbacks hold remote by reference, and Prepare leaves the stack a teardown callback that
  // destructs remote.ws. So remote is declared before the session and outlives it.
  Session s(
      "alice@localhost", "s3cret", JEX_LOGINTYPE_Password,
      [&remote](XmppTestStack& st) { remote.Prepare(st); },
      [&remote](XmppTestStack& st) { return remote.Remote(st); }, true);
  // A return of 0 does not yet mean signed in; the outcome comes later as the "result 0" event
  // awaited next.
  ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0) << log.Dump();
  ASSERT_TRUE(s.WaitFor("result 0")) << s.Dump() << prosody.Log() << log.Dump();
  EXPECT_EQ(s.BoundJid(), "alice@localhost/desk");
  JexXmppPresence presence;
  ASSERT_NE(JexXmppPresenceConstruct(&presence, Heap()), nullptr);
  EXPECT_TRUE(JexXmppSignalingConnectionSendPresence(s.C(), &presence));
  JexXmppPresenceDestruct(&presence);
  EXPECT_TRUE(s.WaitFor("presence")) << s.Dump() << prosody.Log();
  ASSERT_TRUE(s.Ping("localhost"));
  EXPECT_TRUE(s.WaitFor("ping result")) << s.Dump() << prosody.Log();
  EXPECT_EQ(JexXmppSignalingConnectionDisconnect(s.C()), 0);
  ASSERT_TRUE(s.WaitFor("disconnected 0")) << s.Dump() << prosody.Log();
  EXPECT_EQ(s.SettledState(), JEX_XMPPCONNECTIONSTATE_Idle);
}

// A loopback server that plays one sign-in (ANONYMOUS, bind, session),
// answers every iq after it, and keeps all the client wrote. Its own
// stanzas name their namespace on the element over the framing and leave
// it to the stream header otherwise.
class ScriptedServer {
 public:
  // Binds to port 0 so that the kernel picks a free port, and already listens when the constructor
  // returns, so a client can connect before the thread reaches accept. The thread starts last
  // because Run uses the listener.
  explicit ScriptedServer(bool framing) : framing_(framing) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    // Reads back the port the kernel chose, since the address still holds the 0 it was bound with.
    socklen_t n = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The flag goes up before the join so that the waiting loops end early: they check it between
  // polls of at most 100 ms. The listener is closed only after the join because Run may still be
  // polling it.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return port_; }
  // Returns a copy, so the caller can search it without the lock while the thread goes on
  // appending.
  std::string Written() {
    std::lock_guard<std::mutex> l(mutex_);
    return written_;
  }

 private:
  // Plays the server's side in order, on the server thread. Each Expect resumes where the one
  // before stopped, so the chain of && both fixes the order and ends the script at the first step
  // that fails.
  void Run() {
    pollfd p = {listener_, POLLIN, 0};
    // Waits at most 200 rounds of 100 ms, about 20 seconds, for a client, so a test that never
    // connects still ends.
    for (int i = 0; i < 200 && !stop_ && poll(&p, 1, 100) <= 0; ++i) {
    }
    if (stop_ || (p.revents & POLLIN) == 0) return;
    fd_ = accept(listener_, nullptr, nullptr);
    if (fd_ < 0) return;
    // The stream prefix is declared on the features element itself, so it also resolves over the
    // framing, where no enclosing stream header declares it.
    const std::string features =
        "<stream:features xmlns:stream='http://etherx.jabber.org/streams'>";
    const std::string ns = framing_ ? " xmlns='jabber:client'" : "";
    // The version attribute is awaited twice because the client opens again after SASL succeeds.
    // The read position has moved past the first opening, so the second wait cannot match it. The
    // extra wait for ">" takes in the rest of the opening tag.
    bool ok = Expect("version=\"1.0\"") && Expect(">") &&
              Send(Opening() + features +
                   "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                   "<mechanism>ANONYMOUS</mechanism></mechanisms></stream:features>") &&
              Expect("</auth>") && Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>") &&
              Expect("version=\"1.0\"") && Expect(">") &&
              Send(Opening() + features +
                   "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                   "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>");
    std::string stanza;
    // Only answered iqs count. With the test below, bind and session bring iq to 2, presence and
    // message are read and passed over, and the ping brings it to 3 and ends the loop.
    for (int iq = 0; ok && iq < 3;) {
      ok = Next(&stanza);
      // When Next fails, the continue leads to the loop condition, which ends the loop because ok
      // is false.
      if (!ok || stanza.rfind("<iq", 0) != 0) continue;
      std::smatch id;
      if (!std::regex_search(stanza, id, std::regex("id=\"([0-9]+)\""))) break;
      const std::string bind =
          stanza.find("xmpp-bind") != std::string::npos
              ? "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>anon@localhost/desk</jid></bind>"
              : "";
      // The result must repeat the request's id, by which the client matches it. A bind gets the
      // full JID in its result; the other iqs get an empty one.
      ok = Send("<iq" + ns + " type='result' id='" + id[1].str() + "'>" + bind + "</iq>");
      ++iq;
    }
    const std::string close = framing_ ? "<close xmlns=\"" + std::string(kFramingNs) + "\"/>"
                                       : "</stream:stream>";
    // Answers the client's close in the same wire form, and only after the client has sent its
    // own.
    if (ok && Expect(close)) Send(close);
    ::close(fd_);
  }
  std::string Opening() const {
    return framing_ ? "<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' from='localhost' "
                      "id='s1' version='1.0'/>"
                    : "<stream:stream xmlns='jabber:client' "
                      "xmlns:stream='http://etherx.jabber.org/streams' from='localhost' id='s1' "
                      "version='1.0'>";
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
  // that would end the test program. A partial write counts as failure.
  bool Send(const std::string& s) {
    return send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
  }
  // Reads until `until` stands after the read position (10 s at most),
  // then moves the position past it.
  bool Expect(const std::string& until) {
    // Searches before it polls, because one received chunk may already hold several of the awaited
    // texts. A round that receives data counts toward the 100 as well.
    for (int i = 0; i < 100 && !stop_; ++i) {
      {
        // The lock covers only the search, not the poll below, so Written does not have to wait
        // out a poll.
        std::lock_guard<std::mutex> l(mutex_);
        const size_t at = written_.find(until, at_);
        if (at != std::string::npos) {
          at_ = at + until.size();
          return true;
        }
      }
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      std::lock_guard<std::mutex> l(mutex_);
      written_.append(chunk, (size_t)n);
    }
    return false;
  }
  // The next iq, message or presence the client wrote.
  bool Next(std::string* stanza) {
    // Finds the next "<" and reads the name behind it. An element of another name gives true with
    // an empty stanza, and the following call goes on from just inside it.
    if (!Expect("<")) return false;
    const size_t start = at_ - 1;
    std::string name;
    {
      std::lock_guard<std::mutex> l(mutex_);
      const size_t end = written_.find_first_of(" />", at_);
      if (end != std::string::npos) name = written_.substr(at_, end - at_);
    }
    if (name != "iq" && name != "message" && name != "presence") {
      *stanza = "";
      return true;
    }
    // Leaves at_ just past the end tag, so the text from start to at_ is the whole stanza with its
    // children.
    if (!Expect("</" + name + ">")) return false;
    std::lock_guard<std::mutex> l(mutex_);
    *stanza = written_.substr(start, at_ - start);
    return true;
  }

  const bool framing_;
  int listener_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string written_;
  // Used by the server thread alone, so it is read without the lock; written_ is what both threads
  // share.
  size_t at_ = 0;
};

TEST(XmppWebSocketTest, WrittenStanzasNameTheirNamespaceOnceOverEachWireForm) {
  struct Case {
    bool framing;
    const char* opening;  // the client's opening
    const char* absent;   // what the other wire form would write
    const char* close;
  } cases[] = {
      {false, "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\"", "<open ",
       "</stream:stream>"},
      {true, "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"", "<stream:stream",
       "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"/>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.framing ? "framed" : "stream");
    ScriptedServer server(k.framing);
    {
      const uint16_t port = server.Port();
      // Guest sign-in without a user or secret suits the script, which offers ANONYMOUS as its one
      // mechanism.
      Session s(
          "", "", JEX_LOGINTYPE_Guest, {}, [port](XmppTestStack& st) { return st.RemoteTo(port); },
          k.framing);
      ASSERT_EQ(JexXmppSignalingConnectionConnect(s.C()), 0);
      ASSERT_TRUE(s.WaitFor("result 0")) << s.Dump() << server.Written();
      JexXmppPresence presence;
      ASSERT_NE(JexXmppPresenceConstruct(&presence, Heap()), nullptr);
      EXPECT_TRUE(JexXmppSignalingConnectionSendPresence(s.C(), &presence));
      JexXmppPresenceDestruct(&presence);
      JexSharedPtr message;
      ASSERT_NE(JexXmppMessageConstructDefault(&message, Heap()), nullptr);
      JexXmppMessageSetToCStr(&message, "bob@localhost");
      EXPECT_TRUE(JexXmppSignalingConnectionSendMessage(s.C(), &message));
      JexXmppMessageDestruct(&message);
      ASSERT_TRUE(s.Ping("localhost"));
      ASSERT_TRUE(s.WaitFor("ping result")) << s.Dump() << server.Written();
      EXPECT_EQ(JexXmppSignalingConnectionDisconnect(s.C()), 0);
      ASSERT_TRUE(s.WaitFor("disconnected 0")) << s.Dump() << server.Written();
    }
    const std::string written = server.Written();
    // Searching backwards from position 0 can match only there, so this checks that the very first
    // bytes are the opening.
    EXPECT_EQ(written.rfind(k.opening, 0), 0u) << written;
    EXPECT_EQ(written.find(k.absent), std::string::npos) << written;
    EXPECT_NE(written.find(k.close), std::string::npos) << written;
    // Every stanza's start tag, and the namespaces it declares.
    const std::regex startTag("<(iq|message|presence)[ >][^>]*>");
    int stanzas = 0;
    for (std::sregex_iterator i(written.begin(), written.end(), startTag), end; i != end; ++i) {
      const std::string tag = i->str();
      ++stanzas;
      // Only the start tag is searched, so the namespace of a child such as bind does not count,
      // and neither would a prefixed "xmlns:x=" declaration.
      size_t declared = 0;
      for (size_t at = tag.find("xmlns="); at != std::string::npos; at = tag.find("xmlns=", at + 1))
        ++declared;
      EXPECT_EQ(declared, 1u) << tag;
      EXPECT_NE(tag.find("xmlns=\"jabber:client\""), std::string::npos) << tag;
    }
    // Bind, session, presence, message and ping.
    EXPECT_EQ(stanzas, 5) << written;
  }
}

}  // namespace
