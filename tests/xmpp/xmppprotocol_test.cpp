// The XMPP stream protocol on a real protocol stack over TCP against a
// Prosody server it starts: the stream header, features, a SCRAM-SHA-1
// sign-in through the SASL client (challenge, success, the stream
// restart), resource binding and a ping as iq transactions matched by id,
// the end of the stream and a stream error.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppprotocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/prosodyserver.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppsasl_gen.h"
#include "jex/xmpp/plugin/jexxmppsaslclient.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "xmpp/xmppteststack.h"

namespace xmppprotocol_test {

namespace {

// A server with the one user alice@localhost, password "s3cret".
JexTestProsodyOptions AliceOnly() {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}};
  return o;
}

// Sent twice in a sign-in: by Connect, and again by Success_, because XMPP starts a new stream
// once SASL has succeeded. The element is left open on purpose; the tests end the stream by
// sending the closing tag themselves.
const char kHeader[] =
    "<?xml version='1.0'?><stream:stream to='localhost' version='1.0' xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams'>";

// An iq this side sends: its text with the stack's transaction id as "id".
struct IqOut {
  // Has to stay the first member. The stack knows an iq only by the address of this pointer, and
  // the three callbacks cast that address straight back to IqOut, so a member placed before it
  // would make them read the wrong memory.
  JexStackMessage* table;
  std::string format;  // "%u" stands for the id
  uint32_t id = 0;
  // Works on a copy, so the format keeps its placeholder. Only the first "%u" is replaced: with id
  // 7, "<iq id='%u'>" becomes "<iq id='7'>". A format without the placeholder goes out as it is,
  // and its answer could then not be matched by id.
  static bool Serialize_(JexStackMessage** m, JexString* out) {
    IqOut* self = reinterpret_cast<IqOut*>(m);
    std::string text = self->format;
    const size_t at = text.find("%u");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(self->id));
    return JexStringAppendCStrLen(out, text.data(), text.size()) != nullptr;
  }
  // The id has to be stored before Serialize_ runs; otherwise the text would go out with the
  // initial id 0.
  static void SetId_(JexStackMessage** m, uint32_t id, JexTransaction*) {
    reinterpret_cast<IqOut*>(m)->id = id;
  }
  static uint32_t GetId_(JexStackMessage** m) { return reinterpret_cast<IqOut*>(m)->id; }
  // One table serves every IqOut. The callbacks find the instance through the address of its table
  // pointer, not through the table itself.
  static inline JexStackMessage kTable = {
      .serialize = &Serialize_, .setTransactionId = &SetId_, .getTransactionId = &GetId_};
  explicit IqOut(std::string f) : table(&kTable), format(std::move(f)) {}
};

// An element may come without content, as a success without additional data does. That reads as an
// empty text here, so callers can pass the result on without a check of their own.
std::string SaslText(const JexSharedPtr* h) {
  const JexXmppSaslTextElement* e = (const JexXmppSaslTextElement*)h->object;
  const JexXmppSaslTextContent* c =
      e != nullptr ? (const JexXmppSaslTextContent*)e->content.object : nullptr;
  return c != nullptr ? std::string(c->text.text, c->text.length) : "";
}

std::string Text(const JexString* s) { return std::string(s->text, s->length); }

// A client stack with one remote entity for the server; the owner
// operations drive the sign-in the way the signalling connection does.
class Client {
 public:
  JexXmppProtocolOwner owner;  // first: the remote entity's ownerData points here

  // The SASL client is given a pointer to credentials_, so the credentials are constructed before
  // it and, in the destructor, released after it.
  explicit Client(JexLoginType type, const char* user, const char* password)
      : stack_() {
    owner.ops = &kOps;
    owner.component = false;
    JexLoginCredentialsConstruct(&credentials_, user, password, type, "", Heap());
    JexXmppSaslClientConstruct(&sasl_, &credentials_, "", false, Heap());
  }
  // The order matters: the callbacks use sasl_, mutex_ and events_, so the stack is stopped before
  // anything else goes. remote_ is null in a client that only accepts connections and never called
  // Connect.
  ~Client() {
    JexXmppSignalingStackStop(stack_.Stack());  // no socket callback runs after this
    if (remote_ != nullptr) JexRemoteEntityRelease(remote_);
    JexXmppSaslClientDestruct(&sasl_);
    JexLoginCredentialsDestruct(&credentials_);
  }
  uint16_t ListenerPort() { return stack_.ListenerPort(); }

  // ownerData is set before the header is sent, because the server's answer already arrives
  // through the owner operations. A failed assertion leaves only this function; the test body goes
  // on and finds out at its next WaitFor.
  void Connect(uint16_t port) {
    remote_ = stack_.RemoteTo(port);
    ASSERT_NE(remote_, nullptr);
    remote_->ownerData = &owner;
    Send(kHeader);
  }
  // Called from the test body and from within owner operations such as Features_ and Success_. A
  // refused send is recorded as a test failure but does not stop the flow, so the missing answer
  // shows up as a timeout too.
  void Send(const std::string& text) {
    JexString s;
    JexStringWrapCStrLen(&s, text.c_str(), text.size(), Heap());
    EXPECT_TRUE(JexRemoteEntitySendMessage(remote_, &s));
  }
  // The answer comes back through OnResponse_ with this client as its data. That callback gets the
  // response, not the iq, so nothing needs the request object after the call.
  void SendIq(const std::string& format) {
    IqOut* iq = new IqOut(format);
    EXPECT_NE(JexRemoteEntitySendRequest(remote_, &iq->table, &OnResponse_, this), nullptr);
    delete iq;  // serialised when sent
  }
  // Matches by prefix and looks through the whole history, not just new events: "bound " is met by
  // "bound alice@localhost/desk", and at once if that was recorded earlier. Waiting twice for the
  // same prefix therefore does not wait for a second event. Gives up with false after 20 seconds.
  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] {
      for (const std::string& e : events_)
        if (e.rfind(event, 0) == 0) return true;
      return false;
    });
  }
  // Returns a copy, as callbacks may still append while the caller reads.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> l(mutex_);
    return events_;
  }
  std::string Dump() {
    std::string out;
    for (const std::string& e : Events()) out += e + "\n";
    return out;
  }

 private:
  // The callbacks report through here, so the order of events_ is the order in which the stack
  // delivered things, and a waiting test wakes to check again after each one.
  void Record(const std::string& e) {
    std::lock_guard<std::mutex> l(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // The pointer is the address of owner, cast directly to Client. This holds only while owner sits
  // at the very start of the object; a virtual method would break it as surely as a member placed
  // ahead.
  static Client* Self_(void* owner) { return static_cast<Client*>(owner); }

  // Serves both the plain stream header and the framed "open". Only the presence of an id is
  // recorded, since its value is the server's choice and differs from run to run.
  static void Header_(void* o, const JexXmppStreamHeader* h) {
    Self_(o)->Record(std::string("header ") + (h->id.length > 0 ? "with id" : "without id"));
  }
  // Runs twice in a full sign-in: the first features offer SASL mechanisms, those of the restarted
  // stream offer resource binding. The features are written back to XML and told apart by the
  // namespace found in the text, SASL first. Features with neither are passed over without an
  // event.
  static void Features_(void* o, const JexSharedPtr* features) {
    Client* self = Self_(o);
    JexString text;
    JexStringConstructDefault(&text, Heap());
    JexXmppStreamsFeaturesWrite(features, 0, &text);
    const std::string f = Text(&text);
    JexStringDestruct(&text);
    if (f.find("xmpp-sasl") != std::string::npos) {
      std::vector<std::string> names;
      std::regex re("<mechanism>([^<]*)</mechanism>");
      for (auto it = std::sregex_iterator(f.begin(), f.end(), re); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
      // The pointers borrow the buffers of the strings in names, so they are taken only once names
      // is complete. Growing that vector later would move the strings and leave the pointers
      // dangling.
      std::vector<const char*> offered;
      for (const std::string& n : names) offered.push_back(n.c_str());
      const char* m = JexXmppSaslClientChoose(&self->sasl_, offered.data(), offered.size());
      // "mechanism none" ends the exchange from this side: nothing is sent, and the test only
      // waits for this event.
      self->Record(std::string("mechanism ") + (m ? m : "none"));
      if (m == nullptr) return;
      JexString auth;
      JexStringConstructDefault(&auth, Heap());
      JexXmppSaslClientStart(&self->sasl_, &auth);
      // An empty initial response is written as "=", which is how XMPP tells a zero-length
      // response from an absent one.
      self->Send(std::string("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='") + m +
                 "'>" + (auth.length ? Text(&auth) : "=") + "</auth>");
      JexStringDestruct(&auth);
    } else if (f.find("xmpp-bind") != std::string::npos) {
      self->Record("bind offered");
      self->SendIq("<iq type='set' id='%u'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                   "<resource>desk</resource></bind></iq>");
    }
  }
  // The event carries the step's number. A response goes out only for the respond step; with any
  // other step the server hears nothing more and the sign-in stands still, which the test sees as
  // a timeout with the number in its dump.
  static void Challenge_(void* o, const JexSharedPtr* challenge) {
    Client* self = Self_(o);
    JexString response;
    JexStringConstructDefault(&response, Heap());
    JexXmppSaslStep step =
        JexXmppSaslClientRespond(&self->sasl_, SaslText(challenge).c_str(), &response);
    self->Record("challenge " + std::to_string(step));
    if (step == JEX_XMPPSASLSTEP_Respond)
      self->Send("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>" + Text(&response) +
                 "</response>");
    JexStringDestruct(&response);
  }
  // In SCRAM the success text carries the server's own proof that it knows the password. Only when
  // that verifies is the stream restarted; a refused proof sends no header, so no binding follows.
  static void Success_(void* o, const JexSharedPtr* success) {
    Client* self = Self_(o);
    const bool ok = JexXmppSaslClientVerifySuccess(&self->sasl_, SaslText(success).c_str());
    self->Record(ok ? "success verified" : "success refused");
    if (ok) self->Send(kHeader);
  }
  static void Failure_(void* o, const JexSharedPtr*) { Self_(o)->Record("sasl failure"); }
  // A null error means an orderly end. Otherwise the event names the condition, as in "stream
  // error notWellFormed".
  static void Closed_(void* o, const JexSharedPtr* error) {
    Self_(o)->Record(error ? std::string("stream error ") + JexXmppStreamErrorDescribe(error)
                           : "stream closed");
  }
  static void Lost_(void* o) { Self_(o)->Record("connection lost"); }
  static void Presence_(void* o, const JexSharedPtr*) { Self_(o)->Record("presence"); }
  static void Message_(void* o, const JexSharedPtr*) { Self_(o)->Record("message"); }

  static void OnResponse_(JexTransaction*, void* response, void* data) {
    Client* self = static_cast<Client*>(data);
    // The transaction ended without a response, so there is no iq to write.
    if (response == nullptr) {
      self->Record("iq without answer");
      return;
    }
    const JexXmppResponse* r = static_cast<const JexXmppResponse*>(response);
    JexString text;
    JexStringConstructDefault(&text, Heap());
    JexXmppIqWriteClient(r->iq, 0, &text);
    const std::string t = Text(&text);
    JexStringDestruct(&text);
    std::smatch m;
    // Only the bind result holds a jid element, so it becomes "bound" and everything else "iq
    // answer" with the full text, errors included. A refused binding thus appears as an "iq
    // answer" in the dump while the wait for "bound " runs out.
    if (std::regex_search(t, m, std::regex("<jid>([^<]*)</jid>"))) {
      self->Record("bound " + m[1].str());
    } else {
      self->Record("iq answer " + t);
    }
  }
  static inline const JexXmppProtocolOwnerOps kOps = {
      .processStreamHeader = &Header_,
      .processOpen = &Header_,
      .processFeatures = &Features_,
      .processSaslChallenge = &Challenge_,
      .processSaslSuccess = &Success_,
      .processSaslFailure = &Failure_,
      .processMessage = &Message_,
      .processPresence = &Presence_,
      .onStreamClosed = &Closed_,
      .onConnectionLost = &Lost_,
  };

  // Members are destroyed in reverse order, so the stack object outlives the mutex and the event
  // list declared after it. That is why the destructor has to stop it explicitly first.
  XmppTestStack stack_;
  JexRemoteEntity* remote_ = nullptr;
  JexLoginCredentials credentials_;
  JexXmppSaslClient sasl_;
  // Guards events_ only.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

TEST(XmppProtocolTest, ScramSignInBindAndPingAgainstProsody) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  JexTestLogCapture log({.filter = "received@JexSignaling", .category = "JexSignaling",
                         .onlyCategory = true});
  Client client(JEX_LOGINTYPE_Password, "alice@localhost", "s3cret");
  client.Connect(prosody.Port());
  // The bound address is the last event of a sign-in, so once it is there the whole sequence
  // compared below has been recorded.
  ASSERT_TRUE(client.WaitFor("bound ")) << client.Dump() << prosody.Log();
  // The received log shows every element, the SASL texts as "***" only.
  const std::string received = log.Dump();
  EXPECT_NE(received.find("<challenge xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>***</challenge>"),
            std::string::npos)
      << received;
  EXPECT_NE(received.find(">***</success>"), std::string::npos) << received;
  // An ordinary element appears in clear, which shows that the log masks selectively and that the
  // checks above do not pass on an empty capture.
  EXPECT_NE(received.find("<jid>alice@localhost/desk</jid>"), std::string::npos) << received;
  const std::vector<std::string> events = client.Events();
  const std::vector<std::string> expected = {"header with id",   "mechanism SCRAM-SHA-1",
                                             "challenge 0",      "success verified",
                                             "header with id",   "bind offered",
                                             "bound alice@localhost/desk"};
  // Compares the complete list, order included. The second "header with id" is the restarted
  // stream, which must come after the verified success and before binding.
  EXPECT_EQ(events, expected) << client.Dump();
  client.SendIq("<iq type='get' to='localhost' id='%u'><ping xmlns='urn:xmpp:ping'/></iq>");
  ASSERT_TRUE(client.WaitFor("iq answer ")) << client.Dump();
  // Relies on the ping's answer being the latest event; nothing else has been asked of the server
  // since the binding.
  EXPECT_NE(client.Events().back().find("type=\"result\""), std::string::npos) << client.Dump();
  client.Send("</stream:stream>");
  ASSERT_TRUE(client.WaitFor("stream closed")) << client.Dump();
}

TEST(XmppProtocolTest, RoomPasswordsAndTokensNeverReachTheLogWhileTheStanzasGoThrough) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  // Unlike the sign-in test this capture is not restricted to one category, so a secret logged
  // elsewhere would be found as well.
  JexTestLogCapture log({.filter = "all@all"});
  Client client(JEX_LOGINTYPE_Password, "alice@localhost", "s3cret");
  client.Connect(prosody.Port());
  ASSERT_TRUE(client.WaitFor("bound ")) << client.Dump() << prosody.Log();
  // Each secret holds '~', which no other text of the exchange does. The
  // server answers each stanza, echoing the token query in its error.
  client.SendIq(
      "<iq type='set' to='localhost' id='%u'><items xmlns='erlang-solutions.com:xmpp:token-auth:0'>"
      "<access_token>at~1</access_token><refresh_token>rt~1</refresh_token></items></iq>");
  // The binding's answer was recorded as "bound", so this prefix can only be met by the answer to
  // the token query.
  ASSERT_TRUE(client.WaitFor("iq answer ")) << client.Dump();
  // Addressed to this client's own full address, so the server delivers it back and the password
  // passes the log in both directions.
  client.Send(
      "<message to='alice@localhost/desk'><x xmlns='jabber:x:conference' "
      "jid='talk@rooms.localhost' password='invite~1'/></message>");
  ASSERT_TRUE(client.WaitFor("message")) << client.Dump();
  client.Send(
      "<presence to='talk@nowhere.localhost/alice'><x xmlns='http://jabber.org/protocol/muc'>"
      "<password>room~1</password></x></presence>");
  ASSERT_TRUE(client.WaitFor("presence")) << client.Dump();
  const std::string dump = log.Dump();
  // One search covers at~1, rt~1, invite~1 and room~1. The checks after it make sure the stanzas
  // were logged at all, with only the secret parts replaced.
  EXPECT_EQ(dump.find('~'), std::string::npos) << dump;
  EXPECT_NE(dump.find("<access_token>***</access_token>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("password='***'"), std::string::npos) << dump;
  EXPECT_NE(dump.find("<password>***</password>"), std::string::npos) << dump;
  EXPECT_NE(dump.find("talk@nowhere.localhost/alice"), std::string::npos) << dump;
  client.Send("</stream:stream>");
  ASSERT_TRUE(client.WaitFor("stream closed")) << client.Dump();
}

TEST(XmppProtocolTest, WrongPasswordFailsAndNoMechanismIsNamed) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  {
    Client client(JEX_LOGINTYPE_Password, "alice@localhost", "wrong");
    client.Connect(prosody.Port());
    ASSERT_TRUE(client.WaitFor("sasl failure")) << client.Dump();
  }
  {
    // Tokens are never sent over an unencrypted stream: nothing fits.
    Client client(JEX_LOGINTYPE_AccessToken, "alice@localhost", "token");
    client.Connect(prosody.Port());
    ASSERT_TRUE(client.WaitFor("mechanism none")) << client.Dump();
  }
}

TEST(XmppProtocolTest, BrokenXmlGetsAStreamError) {
  JexTestProsody prosody(AliceOnly());
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  Client client(JEX_LOGINTYPE_Password, "alice@localhost", "s3cret");
  client.Connect(prosody.Port());
  // Sent once the stream is settled: sent while the sign-in still runs, it
  // could reach the server between its success and the restarted stream.
  ASSERT_TRUE(client.WaitFor("bound ")) << client.Dump() << prosody.Log();
  // The end tag does not match its start tag, so the server cannot go on parsing and has to end
  // the stream with an error.
  client.Send("<iq type='get' id='1'><a></b></iq>");
  ASSERT_TRUE(client.WaitFor("stream error")) << client.Dump();
  // Either condition is accepted. If the first is not the one recorded, its wait runs the full 20
  // seconds before the second is tried.
  EXPECT_TRUE(client.WaitFor("stream error notWellFormed") ||
              client.WaitFor("stream error badFormat"))
      << client.Dump();
}

// A raw TCP peer of an accepting stack.
class RawPeer {
 public:
  explicit RawPeer(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An expectation rather than an assertion, since a constructor cannot return a value and so
    // cannot use the fatal macros.
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~RawPeer() { close(fd_); }
  // MSG_NOSIGNAL turns a write to a closed connection into a failed expectation instead of a
  // SIGPIPE that would end the test process.
  void Write(const std::string& s) { EXPECT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  // What arrives until `until` is in it, the peer closes, or 10 s pass.
  std::string ReadUntil(const std::string& until) {
    // Each call starts empty. Bytes that arrive in the same chunk after the marker are returned
    // with it and not kept for the next call.
    std::string got;
    for (int i = 0; i < 100 && got.find(until) == std::string::npos; ++i) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      // Closed or failed: what has arrived so far is returned, so the caller's search for its
      // marker decides.
      if (n <= 0) break;
      got.append(chunk, (size_t)n);
    }
    return got;
  }

 private:
  int fd_ = -1;
};

// The stream header a raw peer opens an accepting stack's stream with.
const char kPeerStreamHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' to='example.org' "
    "from='peer@example.org' version='1.1'>";

TEST(XmppProtocolTest, AcceptingStreamAnswersAndRefusesWhatItCannotDo) {
  // Never connects; only its listener is used, and the login it is given plays no part in the
  // accepting role.
  Client server(JEX_LOGINTYPE_Guest, "", "");
  {
    RawPeer peer(server.ListenerPort());
    peer.Write(kPeerStreamHeader);
    const std::string answer = peer.ReadUntil("</stream:features>");
    // The addresses come back swapped: what the peer wrote as "to" is the answer's "from".
    EXPECT_NE(answer.find("from=\"example.org\" to=\"peer@example.org\" id=\""), std::string::npos)
        << answer;
    // The peer offered version 1.1 and gets the version this side speaks.
    EXPECT_NE(answer.find("version=\"1.0\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("<mechanism>PLAIN</mechanism>"), std::string::npos) << answer;
    peer.Write("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGEAYg==</auth>");
    // A failed sign-in leaves the stream open, as the starttls request below still gets its
    // answer.
    EXPECT_NE(peer.ReadUntil("</failure>").find("<not-authorized/>"), std::string::npos);
    peer.Write("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    // Read up to the closing tag, since refusing TLS also ends the stream. That way the search for
    // "proceed" covers everything the server said.
    const std::string refused = peer.ReadUntil("</stream:stream>");
    EXPECT_NE(refused.find("<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("proceed"), std::string::npos);
  }
  {
    // A framed peer gets an "open" in return.
    RawPeer peer(server.ListenerPort());
    peer.Write("<open xmlns='urn:ietf:params:xml:ns:xmpp-framing' to='example.org' version='1.0'/>");
    const std::string answer = peer.ReadUntil("</stream:features>");
    // rfind with position 0 matches only at the very start, so nothing, not even an XML
    // declaration, may come before the open element.
    EXPECT_EQ(answer.rfind("<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"example.org\" id=\"", 0), 0u)
        << answer;
  }
}

// A request whose payload does not read is answered, not dropped in
// silence: a stanza of garbage children gets bad-request, addressed back
// to its sender.
TEST(XmppProtocolTest, AnUnreadableRequestGetsBadRequest) {
  Client server(JEX_LOGINTYPE_Guest, "", "");
  RawPeer peer(server.ListenerPort());
  peer.Write(kPeerStreamHeader);
  // The request is sent only after the features, when the stream is known to be established.
  ASSERT_NE(peer.ReadUntil("</stream:features>").find("</stream:features>"), std::string::npos);
  peer.Write("<iq type='set' id='j1' from='peer@example.org/r' to='example.org'><jingle "
             "xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s'><content>"
             "<junk/><junk a='1'>text</junk></content></jingle></iq>");
  const std::string answer = peer.ReadUntil("</iq>");
  EXPECT_NE(answer.find("id=\"j1\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("type=\"error\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("to=\"peer@example.org/r\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("<bad-request xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\""), std::string::npos)
      << answer;
}

TEST(XmppProtocolTest, IqIdsReadAsTransactionIds) {
  // Only a whole decimal number that fits 32 bits counts. 4294967295 is the largest; one more
  // gives 0 instead of wrapping round, and "12x" is not read as 12. Zero therefore means both the
  // id "0" and no usable id.
  struct Case {
    const char* id;
    uint32_t expected;
  } cases[] = {{"17", 17}, {"0", 0}, {"abc", 0}, {"", 0}, {"12x", 0}, {"4294967295", 4294967295u},
               {"4294967296", 0}};
  // No stack is created in this test, so it initialises and releases the XMPP module itself.
  JexXmppInitialize();
  for (const Case& k : cases) {
    JexXmppIq iq;
    ASSERT_NE(JexXmppIqConstruct(&iq, Heap()), nullptr);
    JexXmppIqSetIdCStr(&iq, k.id);
    EXPECT_EQ(JexXmppIqGetTransactionId(&iq), k.expected) << k.id;
    JexXmppIqDestruct(&iq);
  }
  EXPECT_EQ(JexXmppIqGetTransactionId(nullptr), 0u);
  JexXmppUninitialize();
}

}  // namespace

}  // namespace xmppprotocol_test
