// Component management between two components and a user of a Prosody
// server the test starts, each with its own connection: requests answered
// with replies, refused from a component that is not registered (an error
// with its condition), notifies from a user address accepted without
// registration and from an unregistered component refused, and monitoring
// of a registered component that does not exist.
#include "common/heap.h"
#include "jex/xmpp/plugin/jexxmppcomponentmanagement.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/prosodyserver.h"
#include "jex/utils/jexvectorstring.h"
#include "xmpp/xmppsession.h"

namespace xmppcomponentmanagement_test {

namespace {

// A connection with its component management, recording listener lines.
class Peer {
 public:
  Peer(const char* jid, const char* secret, uint16_t port)
      : session_(jid, secret, JEX_LOGINTYPE_Password, port) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and do
    // not compile in a constructor.
    EXPECT_NE(JexXmppComponentManagement2Construct(&m_, session_.C(), session_.Timers(), Heap()),
              nullptr);
    listener_.base.ops = &kOps;
    listener_.self = this;
    JexXmppComponentManagement2SetListener(&m_, &listener_.base);
    // The hook hands the session's incoming IQ requests to the management, which fills in the
    // reply. It is set in the constructor, so it is in place before SignIn and no early request is
    // missed.
    session_.iqHook = [this](const JexSharedPtr* request, JexSharedPtr* reply) {
      JexXmppComponentManagement2HandleIq(&m_, request, reply);
    };
  }
  // Timers and stack stop while m_ and the listener are still intact, since either could call into
  // them. Only then is m_ destructed; session_, declared first, goes last when the members are
  // destroyed.
  ~Peer() {
    JexXmppSignalingConnectionStopTimers(session_.C());
    JexXmppSignalingStackStop(session_.Stack());
    JexXmppComponentManagement2Destruct(&m_);
  }
  bool SignIn() {
    // A result of 0 only means that connecting has begun. The "connected" line in the session's
    // own record is what shows that sign-in finished.
    return JexXmppSignalingConnectionConnect(session_.C()) == 0 && session_.WaitFor("connected");
  }
  JexXmppComponentManagement2* M() { return &m_; }
  Session* S() { return &session_; }
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.push_back(line);
  }
  // Polls up to 2000 times with 10 ms pauses, so about 20 seconds before giving up. Lines are kept
  // for the life of the peer, so a line recorded before the call matches too. A caller waiting for
  // a second, similar event therefore needs a text that differs, such as another context.
  bool WaitFor(const std::string& line) {
    for (int i = 0; i < 2000; ++i) {
      {
        // The lock covers the scan but not the sleep below; otherwise Record would be blocked for
        // nearly the whole wait.
        std::lock_guard<std::mutex> l(mutex_);
        for (const std::string& x : lines_)
          if (x == line) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Dump() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    for (const std::string& x : lines_) out += x + "\n";
    return out;
  }

 private:
  // base has to stay the first member: the management knows only the address of base, and Of casts
  // that address back to the whole Listener to reach self.
  struct Listener {
    JexXmppComponentListener base;
    Peer* self;
  };
  static Peer* Of(JexXmppComponentListener* l) { return reinterpret_cast<Listener*>(l)->self; }
  static void Changed(JexXmppComponentListener* l, const JexXmppRemoteComponent* c) {
    Of(l)->Record("component " + std::string(c->jid.text) + " features " +
                  std::to_string(JexVectorGetSize(&c->features)));
  }
  static void Connectivity(JexXmppComponentListener* l, const JexXmppRemoteComponent* c,
                           bool unavailable) {
    Of(l)->Record("connectivity " + std::string(c->jid.text) + (unavailable ? " down" : " up"));
  }
  // Returning true together with a filled reply makes this an answered request: the asking peer
  // then records "ok pong". The line is recorded first, so a test can check both ends of the
  // exchange.
  static bool Request(JexXmppComponentListener* l, const char* from, const char* topic,
                      const char* content, JexString* reply) {
    Of(l)->Record(std::string("request from ") + from + " " + topic + " " + content);
    JexStringAssignCStr(reply, "pong");
    return true;
  }
  static bool Notify(JexXmppComponentListener* l, const char* from, const char* topic,
                     const char* content) {
    Of(l)->Record(std::string("notify from ") + from + " " + topic + " " + content);
    return true;
  }
  // content may be null, as in a refused request, and is then written as "(none)". context is read
  // as a C string, so each send has to pass a terminated one that is still alive when the answer
  // comes.
  static void Reply(JexXmppComponentListener* l, const char* target, const char* topic, bool ok,
                    const char* content, void* context) {
    Of(l)->Record(std::string("reply ") + target + " " + topic + (ok ? " ok " : " failed ") +
                  (content ? content : "(none)") + " " + static_cast<const char*>(context));
  }
  static void Acknowledged(JexXmppComponentListener* l, const char* target, const char* topic,
                           bool ok, void* context) {
    Of(l)->Record(std::string("ack ") + target + " " + topic + (ok ? " ok " : " failed ") +
                  static_cast<const char*>(context));
  }
  // One table serves every Peer; what differs between them is the self pointer next to base.
  static inline const JexXmppComponentListenerOps kOps = {.componentChanged = &Changed,
                                                          .connectivityChanged = &Connectivity,
                                                          .receiveRequest = &Request,
                                                          .receiveNotify = &Notify,
                                                          .reply = &Reply,
                                                          .notifyAcknowledged = &Acknowledged};
  // session_ comes before m_ because the management is built on the session's connection and
  // timers.
  Session session_;
  JexXmppComponentManagement2 m_;
  Listener listener_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(XmppComponentManagementTest, RequestsNotifiesAndMonitoring) {
  JexTestProsodyOptions o;
  o.users = {{"alice", "s3cret"}};
  // The component listener gets a port of its own, read back below with MorePort(0). Components
  // sign in there, while the user takes the ordinary client port.
  o.ListenOn({"component"});
  o.hosts =
      "VirtualHost \"localhost\"\nComponent \"svc.localhost\"\n  component_secret = \"a\"\n"
      "Component \"conf.localhost\"\n  component_secret = \"b\"\n";
  JexTestProsody prosody(o);
  if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
  const uint16_t componentPort = prosody.MorePort(0);
  // The second arguments must equal the component_secret values in the host configuration above,
  // or sign-in fails.
  Peer svc("svc.localhost", "a", componentPort), conf("conf.localhost", "b", componentPort);
  Peer alice("alice@localhost", "s3cret", prosody.Port());
  ASSERT_TRUE(svc.SignIn()) << svc.S()->Dump() << prosody.Log();
  ASSERT_TRUE(conf.SignIn()) << conf.S()->Dump();
  ASSERT_TRUE(alice.SignIn()) << alice.S()->Dump();
  JexTestLogCapture log("all@JexSignaling");
  // The contexts come back in the recorded lines, so every answer can be matched to its own send:
  // c1 and c3 belong to the same request made twice. They are arrays because a string literal does
  // not convert to a plain void pointer.
  char first[] = "c1", second[] = "c2", third[] = "c3", fourth[] = "c4";

  // conf does not know svc yet: the request is refused with bad-request.
  ASSERT_TRUE(svc.M()->ops->sendRequest(svc.M(), "conf.localhost", "status", "ping?", first));
  EXPECT_TRUE(svc.WaitFor("reply conf.localhost status failed (none) c1")) << svc.Dump();
  // The count is exact, so it is checked before anything else is sent that could be refused.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Component management SendRequest failed. error code: "
                      "1, componentIdFrom = conf.localhost, topic = status"),
            1)
      << log.Dump();
  // sendNotify returns true although the notify is going to be refused: the result tells that it
  // was sent, and the outcome arrives later through the acknowledgement.
  ASSERT_TRUE(svc.M()->ops->sendNotify(svc.M(), "conf.localhost", "event", "x", second));
  EXPECT_TRUE(svc.WaitFor("ack conf.localhost event failed c2")) << svc.Dump();

  // Once registered, the request is answered.
  JexVector<JexString> features;
  JexVectorStringConstructDefault(&features, Heap());
  JexVectorStringAddCStr(&features, "urn:xmpp:ping", false);
  // The receiver registers the sender: conf has to know svc before it takes svc's requests. svc
  // itself needs no entry for conf to send to it.
  ASSERT_NE(JexXmppComponentManagement2RegisterComponent(conf.M(), "svc.localhost", &features),
            nullptr);
  EXPECT_TRUE(conf.WaitFor("component svc.localhost features 1"));
  // Same target, topic and content as the first request, so the registration is what turns the
  // refusal into a reply.
  ASSERT_TRUE(svc.M()->ops->sendRequest(svc.M(), "conf.localhost", "status", "ping?", third));
  EXPECT_TRUE(conf.WaitFor("request from svc.localhost status ping?")) << conf.Dump();
  EXPECT_TRUE(svc.WaitFor("reply conf.localhost status ok pong c3")) << svc.Dump();

  // A user's notify needs no registration.
  ASSERT_TRUE(alice.M()->ops->sendNotify(alice.M(), "conf.localhost", "hand", "raised", fourth));
  // The sender is reported with its full JID, including the resource, although alice was created
  // with the bare one.
  EXPECT_TRUE(conf.WaitFor("notify from alice@localhost/desk hand raised")) << conf.Dump();
  EXPECT_TRUE(alice.WaitFor("ack conf.localhost hand ok c4")) << alice.Dump();

  // Monitoring: an unknown JID is refused; a registered component that does
  // not exist goes down.
  EXPECT_FALSE(svc.M()->ops->startMonitoring(svc.M(), "other.localhost", 20000000, 40000000));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Cannot find remote component other.localhost"), 1);
  ASSERT_NE(JexXmppComponentManagement2RegisterComponent(svc.M(), "gone.localhost", &features),
            nullptr);
  // Starting succeeds because the JID is registered; that nobody is there shows up later, through
  // the connectivity callback.
  ASSERT_TRUE(svc.M()->ops->startMonitoring(svc.M(), "gone.localhost", 20000000, 40000000));
  EXPECT_TRUE(svc.WaitFor("connectivity gone.localhost down")) << svc.Dump();
  // At least one rather than exactly one, as monitoring is still running while the log is counted.
  EXPECT_GE(log.Count(JEX_LOGLEVEL_WARNING, "Connectivity change on gone.localhost: unavailable"),
            1);
  svc.M()->ops->stopMonitoring(svc.M(), "gone.localhost");
  // The same features again change nothing.
  JexXmppComponentManagement2RegisterComponent(conf.M(), "svc.localhost", &features);
  JexVectorStringDestruct(&features);
}

TEST(XmppComponentManagementTest, FailingAllocatorLeavesNothingBehind) {
  XmppTestStack stack;
  JexRemoteEntity* remote = stack.RemoteTo(9);
  JexLoginCredentials credentials;
  JexLoginCredentialsConstruct(&credentials, "svc.localhost", "x", JEX_LOGINTYPE_Password, "",
                               Heap());
  JexXmppSignalingConnection c;
  ASSERT_NE(JexXmppSignalingConnectionConstruct(&c, nullptr, nullptr, remote, false, "localhost",
                                                &credentials, stack.Timers(), Heap()),
            nullptr);
  JexRemoteEntityRelease(remote);
  JexLoginCredentialsDestruct(&credentials);
  // The connection above uses the ordinary heap and is shared by all rounds, so the failures hit
  // the management alone. The lambda returns true once both construction and registration got all
  // their memory.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexXmppComponentManagement2 m;
    // A failed construction returns null and must not be followed by Destruct.
    if (JexXmppComponentManagement2Construct(&m, &c, stack.Timers(), a) == nullptr) return false;
    // The result is kept instead of returned at once, so that Destruct also runs after a failed
    // registration and frees what the construction took. Null features are accepted here.
    const bool ok = JexXmppComponentManagement2RegisterComponent(&m, "a.localhost", nullptr);
    JexXmppComponentManagement2Destruct(&m);
    return ok;
  });
  // The stack is stopped before the connection goes, so nothing is still running on it when it is
  // destructed.
  JexXmppSignalingStackStop(stack.Stack());
  JexXmppSignalingConnectionDestruct(&c);
}

}  // namespace

}  // namespace xmppcomponentmanagement_test
