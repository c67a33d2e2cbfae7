// Test support: a loopback SCIP peer that plays the media router's part,
// built from the library's own SCIP stack (its server-side dialogs and the
// protocol stack), and the client stack that talks to it, both over real
// TLS (or TCP) on 127.0.0.1 with certificates made by the openssl command
// in the test's own temporary folder. A test script decides what the router
// answers (refusals by code) and records every message both sides sent.
#ifndef TESTS_SCIP_PLUGIN_SCIPPEER_H
#define TESTS_SCIP_PLUGIN_SCIPPEER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexmemory.h"
#include "jex/scip/plugin/jexscipprotocol.h"
#include "jex/scip/plugin/jexscipsignalingstack.h"
#include "jex/scip/plugin/jexscipuri.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"

namespace sciptest {

// Waits (bounded: the bound only ends a test that would otherwise hang).
// The mutex is recursive so that predicates may use the locking getters.
template <typename F>
bool WaitFor(std::recursive_mutex& m, std::condition_variable_any& cv, F predicate) {
  std::unique_lock<std::recursive_mutex> l(m);
  return cv.wait_for(l, std::chrono::seconds(20), predicate);
}

// Every whole message the stacks wrote, from the SENT records.
inline std::vector<std::string> SentPackets(JexTestLogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.Lines())
    if (line.level == JEX_LOGLEVEL_SENT && line.message.rfind("<packet", 0) == 0)
      out.push_back(line.message);
  return out;
}

// The schema names elements by their long names: each recorded message
// (written with short names) is read back and written with long names
// before the schema check; the recorded text itself must be well formed.
inline std::string LongForm(const std::string& text) {
  JexScipPacket* p = JexScipPacketParse(text.data(), text.size(), 0, JexMemoryGetAllocator());
  if (p == nullptr) return "";
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  JexScipPacketWriteDocument(p, 0, &out);
  std::string result(JexStringGetCStr(&out), JexStringGetLength(&out));
  JexStringDestruct(&out);
  JexScipPacketDelete(p);
  return result;
}

inline bool Xmllint(JexTestTempFolder& temp, const std::vector<std::string>& packets) {
  std::string command = "xmllint --noout --schema " JEX_TEST_SOURCE_DIR
                        "/tests/scip/data/scip.xsd";
  std::string wellFormed = "xmllint --noout";
  for (size_t i = 0; i < packets.size(); ++i) {
    std::string recorded = temp / ("recorded-" + std::to_string(i) + ".xml");
    std::string file = temp / ("message-" + std::to_string(i) + ".xml");
    std::ofstream(recorded) << packets[i];
    std::string longForm = LongForm(packets[i]);
    EXPECT_FALSE(longForm.empty()) << packets[i];
    std::ofstream(file) << longForm;
    command += " " + file;
    wellFormed += " " + recorded;
  }
  wellFormed += " 2>" + (temp / "wellformed.err");
  if (system(wellFormed.c_str()) != 0) {
    ADD_FAILURE() << temp.ReadFile(temp / "wellformed.err");
    return false;
  }
  command += " 2>" + (temp / "xmllint.err");
  bool ok = system(command.c_str()) == 0;
  if (!ok) ADD_FAILURE() << temp.ReadFile(temp / "xmllint.err");
  return ok;
}
inline std::string Text(const JexString* s) {
  return s == nullptr ? std::string("(null)")
                      : std::string(JexStringGetCStr(s), JexStringGetLength(s));
}

// The transports both sides use: one socket loop, TCP, and TLS over it,
// registered with the transport manager as "TCP" and "TLS".
class Network {
 public:
  Network() : temp_("scippeer") {
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
        (temp_ / "router.key") + " -out " + (temp_ / "router.crt") +
        " -days 2 -subj /CN=router -addext subjectAltName=IP:127.0.0.1 2>" +
        (temp_ / "openssl.err");
    EXPECT_EQ(system(cmd.c_str()), 0) << temp_.ReadFile(temp_ / "openssl.err");
    EXPECT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    EXPECT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    EXPECT_NE(JexCsTlsTransportConstruct(&tls_, "TLS", JexTcpTransportGetPlugIn(&tcp_), nullptr,
                                         JexMemoryGetAllocator()),
              nullptr);
    // A process whose library is started has its own "TCP" and "TLS"
    // registered already: they stay, and the peer's nodes use the peer's
    // transports directly (every address here names its plug-in).
    JexTransportManager* m = JexTransportManagerGetDefault();
    registeredTcp_ = JexTransportManagerGetTransport(m, "TCP") == nullptr;
    if (registeredTcp_) {
      EXPECT_TRUE(JexTransportManagerRegisterTransport(m, Tcp()));
    }
    registeredTls_ = JexTransportManagerGetTransport(m, "TLS") == nullptr;
    if (registeredTls_) {
      EXPECT_TRUE(JexTransportManagerRegisterTransport(m, Tls()));
    }
    EXPECT_NE(JexTimerManagerConstruct(&timers_, "ScipTimer", JexThreadGetNormalPriority(), 2,
                                       JexMemoryGetAllocator()),
              nullptr);
  }
  ~Network() {
    JexTimerManagerStop(&timers_);
    JexTimerManagerDestruct(&timers_);
    JexTransportManager* m = JexTransportManagerGetDefault();
    if (registeredTls_) JexTransportManagerUnregisterTransport(m, Tls());
    if (registeredTcp_) JexTransportManagerUnregisterTransport(m, Tcp());
    JexCsTlsTransportDestruct(&tls_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexTransportPlugIn** Tcp() { return JexTcpTransportGetPlugIn(&tcp_); }
  JexTransportPlugIn** Tls() { return JexCsTlsTransportGetPlugIn(&tls_); }
  JexTimerManager* Timers() { return &timers_; }
  JexTestTempFolder& Temp() { return temp_; }

  // A local address on 127.0.0.1 with an own port: the router's with its
  // certificate and key, a client's trusting that certificate.
  bool Local(JexTransportAddress* a, bool tls, bool router) {
    if (JexTransportAddressConstructFromName(a, tls ? Tls() : Tcp(), "127.0.0.1:0", 11) == nullptr)
      return false;
    if (!tls) return true;
    JexString cert, key, ca;
    JexAllocator* al = JexMemoryGetAllocator();
    // The certificate and key by file, the trusted certificate as PEM text.
    std::string certPath = temp_ / "router.crt", keyPath = temp_ / "router.key";
    std::string certText = temp_.ReadFile(certPath);
    JexStringConstructCStr(&cert, certPath.c_str(), al);
    JexStringConstructCStr(&key, keyPath.c_str(), al);
    JexStringConstructCStrLen(&ca, certText.data(), certText.size(), al);
    bool ok = router ? JexCsTlsTransportAddressSetTlsInfo(a, &cert, &key, nullptr, nullptr, nullptr,
                                                          false, false)
                     : JexCsTlsTransportAddressSetTlsInfo(a, nullptr, nullptr, nullptr, nullptr,
                                                          &ca, false, true) &&
                           JexCsTlsTransportAddressSetVerification(a, true, false);
    JexStringDestruct(&ca);
    JexStringDestruct(&key);
    JexStringDestruct(&cert);
    return ok;
  }

 private:
  JexTestTempFolder temp_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  bool registeredTcp_ = false;  // the peer registered its own, and unregisters them
  bool registeredTls_ = false;
  JexCsTlsTransport tls_;
  JexTimerManager timers_;
};

// One SCIP stack with a listener on 127.0.0.1.
class Node {
 public:
  // requestTimeout: how long this node's requests wait for an answer (0:
  // the default).
  // relaying: the stack forwards requests between its registered users.
  Node(Network& net, const char* uri, bool tls, bool router, JexTime requestTimeout = 0,
       bool relaying = false)
      : net_(net) {
    stack_ = relaying
                 ? JexScipSignalingStackConstructRelaying(uri, net.Timers(), JexMemoryGetAllocator())
                 : JexScipSignalingStackConstruct(uri, net.Timers(), JexMemoryGetAllocator());
    EXPECT_NE(stack_, nullptr);
    if (stack_ != nullptr && requestTimeout > 0) stack_->core.timeouts.requestTimeout = requestTimeout;
    JexTransportAddress local;
    EXPECT_TRUE(net.Local(&local, tls, router));
    JexUri listenerUri;
    std::string name = std::string(uri) + (tls ? ";transport=TLS" : ";transport=TCP");
    EXPECT_NE(JexUriConstructStr(&listenerUri, name.c_str(), JexMemoryGetAllocator()), nullptr);
    JexTransportSocket* socket = JexScipSignalingStackAddListener(stack_, &listenerUri, &local);
    EXPECT_NE(socket, nullptr);
    JexTransportAddress bound;
    if (socket != nullptr && socket->plugIn->getLocalAddress(socket, &bound)) {
      port_ = bound.socketAddress.port;
      JexTransportAddressDestruct(&bound);
    }
    JexUriDestruct(&listenerUri);
    JexTransportAddressDestruct(&local);
    tls_ = tls;
  }
  ~Node() {
    if (stack_ != nullptr) {
      JexScipSignalingStackStop(stack_);
      JexScipSignalingStackRelease(stack_);
    }
  }
  JexScipSignalingStack* Stack() { return stack_; }
  uint16_t Port() const { return port_; }
  // The URI that reaches this node.
  std::string Uri(const char* user) const {
    return std::string("scip:") + user + "@127.0.0.1:" + std::to_string(port_) +
           (tls_ ? ";transport=TLS" : ";transport=TCP");
  }

 private:
  Network& net_;
  JexScipSignalingStack* stack_ = nullptr;
  uint16_t port_ = 0;
  bool tls_ = true;
};

// The router's registration handler, scripted by the test.
class Registrar {
 public:
  Registrar() : handle_{{&kOps}, this} {}
  JexScipRegistrationHandler* Get() { return &handle_.base; }
  // What Authorize answers (0 authorizes).
  int result = 0;
  struct Seen {
    std::string user;
    std::string secret;
    JexLoginType type;
  };
  std::vector<Seen> Authorized() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return seen_;
  }
  std::vector<std::string> Unregistered() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return unregistered_;
  }
  int PeerAlive() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return alive_;
  }
  JexScipServerRegistration* Last() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return last_;
  }
  template <typename F>
  bool Wait(F predicate) {
    return WaitFor(mutex_, cv_, predicate);
  }

 private:
  static Registrar* Self_(JexScipRegistrationHandler* h) {
    return reinterpret_cast<Handle_*>(h)->self;
  }
  static int Authorize_(JexScipRegistrationHandler* h, JexScipServerRegistration* r,
                        const JexLoginCredentials* c, JexString* userId, JexTokenPair* tokens) {
    Registrar* self = Self_(h);
    std::lock_guard<std::recursive_mutex> l(self->mutex_);
    self->seen_.push_back({Text(&c->userName), Text(&c->secret), c->type});
    self->last_ = r;
    self->cv_.notify_all();
    if (self->result != 0) return self->result;
    std::string id = "user-" + std::to_string(self->seen_.size());
    JexStringAssignCStr(userId, id.c_str());
    JexTokenPairSet(tokens, ("AT-" + id).c_str(), ("RT-" + id).c_str());
    return 0;
  }
  static void Unregistered_(JexScipRegistrationHandler* h, JexScipServerRegistration*,
                            const JexString* userId) {
    Registrar* self = Self_(h);
    std::lock_guard<std::recursive_mutex> l(self->mutex_);
    self->unregistered_.push_back(Text(userId));
    self->cv_.notify_all();
  }
  static void Alive_(JexScipRegistrationHandler* h, JexScipServerRegistration*, const JexString*) {
    Registrar* self = Self_(h);
    std::lock_guard<std::recursive_mutex> l(self->mutex_);
    self->alive_++;
    self->cv_.notify_all();
  }
  // Relays to the registered user the "to" text names.
  static bool FindTarget_(JexScipRegistrationHandler*, JexScipServerRegistration* r, const char*,
                          const char* to, JexScipServerRegistration** target) {
    JexString id;
    if (JexStringConstructCStr(&id, to, JexMemoryGetAllocator()) == nullptr) return false;
    *target = JexScipSignalingStackFindRegistration(r->stack, &id);
    JexStringDestruct(&id);
    return *target != nullptr;
  }
  static inline const JexScipRegistrationHandlerOps kOps = {.authorize = &Authorize_,
                                                            .onUnregistered = &Unregistered_,
                                                            .findRelayTarget = &FindTarget_,
                                                            .onPeerAlive = &Alive_};
  struct Handle_ {
    JexScipRegistrationHandler base;
    Registrar* self;
  } handle_;

  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<Seen> seen_;
  std::vector<std::string> unregistered_;
  int alive_ = 0;
  JexScipServerRegistration* last_ = nullptr;
};

// The client's login listener.
class LoginListener {
 public:
  LoginListener() : handle_{{&kOps}, this} {}
  JexScipSignalingConnectionListener* Get() { return &handle_.base; }
  std::vector<std::string> Events() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return events_;
  }
  bool WaitEvents(size_t n) {
    return WaitFor(mutex_, cv_, [&] { return events_.size() >= n; });
  }

 private:
  static LoginListener* Self_(JexScipSignalingConnectionListener* l) {
    return reinterpret_cast<Handle_*>(l)->self;
  }
  static void Login_(JexScipSignalingConnectionListener* l, JexScipSignalingConnection*, int result,
                     int) {
    LoginListener* self = Self_(l);
    std::lock_guard<std::recursive_mutex> g(self->mutex_);
    self->events_.push_back("login " + std::to_string(result));
    self->cv_.notify_all();
  }
  static void Logout_(JexScipSignalingConnectionListener* l, JexScipSignalingConnection*,
                      int result) {
    LoginListener* self = Self_(l);
    std::lock_guard<std::recursive_mutex> g(self->mutex_);
    self->events_.push_back("logout " + std::to_string(result));
    self->cv_.notify_all();
  }
  static inline const JexScipSignalingConnectionListenerOps kOps = {.onLoginComplete = &Login_,
                                                                    .onLogoutComplete = &Logout_};
  struct Handle_ {
    JexScipSignalingConnectionListener base;
    LoginListener* self;
  } handle_;

  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<std::string> events_;
};

}  // namespace sciptest

#include "jex/scip/plugin/jexscipsubscription.h"

namespace sciptest {

// The router's subscription handler: accepts the package "presence" and
// refuses any other as unknown (470).
class Subscriptions {
 public:
  Subscriptions() : handle_{{&kOps}, this} {}
  JexScipSubscriptionHandler* Get() { return &handle_.base; }
  JexScipServerSubscription* Last() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return last_;
  }
  std::vector<std::string> Ended() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return ended_;
  }
  template <typename F>
  bool Wait(F predicate) {
    return WaitFor(mutex_, cv_, predicate);
  }

 private:
  static Subscriptions* Self_(JexScipSubscriptionHandler* h) {
    return reinterpret_cast<Handle_*>(h)->self;
  }
  static int OnSubscribe_(JexScipSubscriptionHandler* h, JexScipServerSubscription* s, const char*,
                          const char* package, const JexSharedPtr*) {
    Subscriptions* self = Self_(h);
    std::lock_guard<std::recursive_mutex> l(self->mutex_);
    if (std::string(package) != "presence") return 2;
    self->last_ = s;
    self->cv_.notify_all();
    return 0;
  }
  static void OnEnded_(JexScipSubscriptionHandler* h, JexScipServerSubscription*, const char*,
                       const char* package, const JexVector<JexString>*) {
    Subscriptions* self = Self_(h);
    std::lock_guard<std::recursive_mutex> l(self->mutex_);
    self->ended_.push_back(package);
    self->cv_.notify_all();
  }
  static inline const JexScipSubscriptionHandlerOps kOps = {.onSubscribe = &OnSubscribe_,
                                                            .onSubscriptionEnded = &OnEnded_};
  struct Handle_ {
    JexScipSubscriptionHandler base;
    Subscriptions* self;
  } handle_;
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  JexScipServerSubscription* last_ = nullptr;
  std::vector<std::string> ended_;
};

// The client's subscription listener: records every call.
class SubscriptionListener {
 public:
  SubscriptionListener() : handle_{{&kOps}, this} {}
  JexScipSubscriptionListener* Get() { return &handle_.base; }
  std::vector<std::string> Events() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return events_;
  }
  bool WaitEvents(size_t n) {
    return WaitFor(mutex_, cv_, [&] { return events_.size() >= n; });
  }

 private:
  static SubscriptionListener* Self_(JexScipSubscriptionListener* l) {
    return reinterpret_cast<Handle_*>(l)->self;
  }
  void Add_(const std::string& e) {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  static int Notify_(JexScipSubscriptionListener* l, JexScipClientSubscription*,
                     const char* resource, const char* event) {
    Self_(l)->Add_(std::string("notify ") + resource + " " + event);
    return 0;
  }
  static void Ended_(JexScipSubscriptionListener* l, JexScipClientSubscription*, bool confirmed) {
    Self_(l)->Add_(std::string("ended ") + (confirmed ? "true" : "false"));
  }
  static void Failed_(JexScipSubscriptionListener* l, JexScipClientSubscription*, int reason) {
    Self_(l)->Add_("failed " + std::to_string(reason));
  }
  static inline const JexScipSubscriptionListenerOps kOps = {
      .onNotify = &Notify_, .onEnded = &Ended_, .onFailed = &Failed_};
  struct Handle_ {
    JexScipSubscriptionListener base;
    SubscriptionListener* self;
  } handle_;
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<std::string> events_;
};

}  // namespace sciptest

#endif
