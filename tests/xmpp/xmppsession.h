// A signalling connection to a loopback server on its own test stack,
// recording what its listener and owner hear as lines ("result 0",
// "connected", "ping result", ...).
#ifndef TESTS_XMPP_XMPPSESSION_H
#define TESTS_XMPP_XMPPSESSION_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "xmpp/xmppteststack.h"

// A connection with its own stack, recording what its listener and owner
// hear.
class Session {
 public:
  // Delegates to the general constructor with an empty `beforeStart`, framing off and a factory
  // that asks the session's own stack for a remote to `port`; the port is captured by value, so
  // the factory does not depend on this parameter's lifetime.
  Session(const char* user, const char* secret, JexLoginType type, uint16_t port,
          const char* resource = "desk")
      : Session(
            user, secret, type, {}, [port](XmppTestStack& s) { return s.RemoteTo(port); }, false,
            resource) {}
  // A connection to the remote entity `remoteOf` makes on the session's
  // stack (with a reference), speaking the WebSocket framing when
  // `framing` is set; `beforeStart` prepares the stack (its listeners).
  Session(const char* user, const char* secret, JexLoginType type,
          const std::function<void(XmppTestStack&)>& beforeStart,
          const std::function<JexRemoteEntity*(XmppTestStack&)>& remoteOf, bool framing,
          const char* resource = "desk")
      : stack_(beforeStart) {
    listener_.base.ops = &kListenerOps;
    // The listener callbacks receive only the `base` pointer, so this back pointer is how Of_
    // finds the session to record into.
    listener_.self = this;
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, user, secret, type, "", JexMemoryGetAllocator());
    // The remote can be made only now: stack_ was built in the initializer list, after
    // `beforeStart` was handed to it.
    JexRemoteEntity* remote = remoteOf(stack_);
    // `this` goes in as the owner pointer, which the kOwnerOps callbacks cast back to Session; it
    // must stay the exact Session address. The result is kept in built_, since a failed
    // construction must not be followed by the connection's teardown.
    built_ = JexXmppSignalingConnectionConstruct(&c_, &kOwnerOps, this, remote, framing,
                                                 "localhost", &credentials, stack_.Timers(),
                                                 JexMemoryGetAllocator()) != nullptr;
    // Gives up the reference `remoteOf` returned, whether or not the construction succeeded; a
    // factory that made no remote leaves nothing to release.
    if (remote != nullptr) JexRemoteEntityRelease(remote);
    JexLoginCredentialsDestruct(&credentials);
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. The object therefore exists even after a failure, with built_ false.
    EXPECT_TRUE(built_);
    if (built_) {
      JexXmppSignalingConnectionSetListener(&c_, &listener_.base);
      JexXmppSignalingConnectionSetResource(&c_, resource);
    }
  }
  ~Session() {
    if (built_) {
      // As the service does: timers, then the stack (no socket callback
      // runs after its stop), then the connection.
      JexXmppSignalingConnectionSetListener(&c_, nullptr);
      JexXmppSignalingConnectionStopTimers(&c_);
      // The stop cannot be left to stack_'s own destructor: members die in reverse order of
      // declaration, so events_, cv_ and mutex_ are gone before stack_, and a late callback would
      // record into destroyed members.
      JexXmppSignalingStackStop(stack_.Stack());
      JexXmppSignalingConnectionDestruct(&c_);
    }
  }
  JexXmppSignalingConnection* C() { return &c_; }
  // Called on the socket thread before the line is recorded; set before
  // Connect.
  std::function<void(const JexSharedPtr*)> presenceHook;
  // Answers an incoming request by filling in the reply handle; without a hook the reply stays as
  // the connection passed it. It runs before "iq request" is recorded, so a test that has waited
  // for that line can rely on the hook having finished.
  std::function<void(const JexSharedPtr*, JexSharedPtr*)> iqHook;
  JexXmppSignalingStack* Stack() { return stack_.Stack(); }
  JexTimerManager* Timers() { return stack_.Timers(); }
  // Waits (20 s at most) until `count` events begin with `event`.
  bool WaitFor(const std::string& event, size_t count = 1) {
    // The predicate is checked before the first sleep and counts over the whole history, so an
    // event recorded earlier satisfies the wait and `count` is cumulative: after one "ping
    // result", waiting for a second answer needs a count of 2. Matching is by prefix: "result "
    // accepts any code, and "result 1" would also accept "result 11".
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] {
      size_t seen = 0;
      for (const std::string& e : events_)
        if (e.rfind(event, 0) == 0) ++seen;
      return seen >= count;
    });
  }
  std::string Dump() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    for (const std::string& e : events_) out += e + "\n";
    return out;
  }
  // The report is made before the clean-up returns the state to idle.
  JexXmppSignalingConnectionState SettledState() {
    // Polls while the state is Ended, 1000 times 10 ms, so about 10 s at most. If the clean-up
    // takes longer, the state read last is returned, which may still be Ended, and the caller's
    // comparison fails instead of hanging.
    for (int i = 0; i < 1000; ++i) {
      const JexXmppSignalingConnectionState st = JexXmppSignalingConnectionGetState(&c_);
      if (st != JEX_XMPPCONNECTIONSTATE_Ended) return st;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return JexXmppSignalingConnectionGetState(&c_);
  }
  // Pings a JID; the answer's type is recorded.
  bool Ping(const std::string& to) {
    JexSharedPtr iq, empty, payload;
    bool ok = JexXmppIqConstructCStr(&iq, "", JEX_XMPPIQATTRSTYPE_Get, JexMemoryGetAllocator()) !=
              nullptr;
    if (!ok) return false;
    // From here each handle is destructed only if its construction succeeded: `ok` stays false
    // when the address or the empty element fails, and the nested blocks then skip the handles
    // that were not built.
    ok = JexXmppIqSetToCStr(&iq, to.c_str()) &&
         JexXmppEmptyConstruct(&empty, JexMemoryGetAllocator());
    if (ok) {
      ok = JexXmppIqPayloadConstructPing(&payload, &empty, JexMemoryGetAllocator()) != nullptr;
      if (ok) {
        // The request is sent only once the payload is in it. True means that the send was
        // accepted, not that an answer came; the answer reaches OnPingAnswer_ later, with `this`
        // as its data.
        ok = JexXmppIqSetPayload(&iq, &payload) != nullptr &&
             JexXmppSignalingConnectionSendIq(&c_, &iq, &OnPingAnswer_, this) != nullptr;
        JexXmppIqPayloadDestruct(&payload);
      }
      JexXmppEmptyDestruct(&empty);
    }
    JexXmppIqDestruct(&iq);
    return ok;
  }
  std::string BoundJid() {
    JexString jid;
    JexStringConstructDefault(&jid, JexMemoryGetAllocator());
    // The text is copied into `out` before the JexString that holds it is destructed. "(none)"
    // stands for a connection without a bound JID, as after a sign-out.
    std::string out = JexXmppSignalingConnectionGetBoundJid(&c_, &jid) ? jid.text : "(none)";
    JexStringDestruct(&jid);
    return out;
  }

 private:
  // Runs on whichever thread delivers the event, while the test thread may be waiting in WaitFor;
  // the lock covers both sides and the notify makes the waiter count again.
  void Record(const std::string& e) {
    std::lock_guard<std::mutex> l(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  // `base` must stay the first member: Of_ casts the pointer to it straight back to a Listener.
  struct Listener {
    JexXmppSignalingConnectionListener base;
    Session* self;
  };
  static Session* Of_(JexXmppSignalingConnectionListener* l) {
    return reinterpret_cast<Listener*>(l)->self;
  }
  static void Result_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*,
                      int32_t code) {
    Of_(l)->Record("result " + std::to_string(code));
  }
  static void Disconnected_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*,
                            int32_t reason) {
    Of_(l)->Record("disconnected " + std::to_string(reason));
  }
  static void OnPingAnswer_(JexTransaction*, void* response, void* data) {
    const JexXmppResponse* r = static_cast<const JexXmppResponse*>(response);
    // A missing response, element or attribute set each ends as a null `a` and is recorded as
    // "ping unanswered", so a WaitFor("ping ") wakes for a failure as well as for an answer.
    const JexXmppIqElement* e = r != nullptr ? (const JexXmppIqElement*)r->iq->object : nullptr;
    const JexXmppIqAttrs* a = e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
    static_cast<Session*>(data)->Record(a == nullptr ? "ping unanswered"
                                                     : std::string("ping ") +
                                                           JexXmppIqAttrsTypeToString(a->type));
  }
  static void Connected_(void* owner) { static_cast<Session*>(owner)->Record("connected"); }
  static void Presence_(void* owner, const JexSharedPtr* presence) {
    if (static_cast<Session*>(owner)->presenceHook)
      static_cast<Session*>(owner)->presenceHook(presence);
    static_cast<Session*>(owner)->Record("presence");
  }
  static inline const JexXmppSignalingConnectionListenerOps kListenerOps = {
      .onConnectResult = &Result_,
      .onDisconnected = &Disconnected_,
  };
  static void IqRequest_(void* owner, const JexSharedPtr* request, JexSharedPtr* reply) {
    if (static_cast<Session*>(owner)->iqHook) static_cast<Session*>(owner)->iqHook(request, reply);
    static_cast<Session*>(owner)->Record("iq request");
  }
  static inline const JexXmppSignalingConnectionOwnerOps kOwnerOps = {
      .connected = &Connected_, .presenceReceived = &Presence_, .iqRequest = &IqRequest_};

  // Declared before the connection so that it is built first and destroyed last: the connection is
  // constructed with this stack's timers.
  XmppTestStack stack_;
  JexXmppSignalingConnection c_;
  bool built_ = false;
  Listener listener_;
  // Guards events_, which only grows; WaitFor's counts depend on no line being removed.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

#endif
