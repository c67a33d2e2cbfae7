// What the XMPP service tests share: the lines listeners record (waited for
// with a bound), and the runtime services of a test run on (the signalling,
// random and XMPP modules, a socket loop, the TCP transport and timers).
#ifndef TESTS_XMPP_XMPPSERVICEFIXTURE_H
#define TESTS_XMPP_XMPPSERVICEFIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexstring.h"
#include "jex/os/jextimermanager.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

// Lines that listeners record from any thread.
class XmppLines {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // Waits at most 20 s for the line.
  bool WaitFor(const std::string& line) {
    return Wait([&](const std::string& s) { return s == line; });
  }
  // Waits at most 20 s for a line holding the text.
  bool WaitForPart(const std::string& part) {
    return Wait([&](const std::string& s) { return s.find(part) != std::string::npos; });
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex_);
    for (const std::string& s : lines_)
      if (s == line) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.clear();
  }
  std::string Dump() {
    std::lock_guard<std::mutex> l(mutex_);
    std::string out;
    for (const std::string& s : lines_) out += s + "\n";
    return out;
  }

 private:
  template <typename Match>
  bool Wait(Match match) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] {
      for (const std::string& s : lines_)
        if (match(s)) return true;
      return false;
    });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A framework string made from a C text, passed as its address.
class XmppText {
 public:
  explicit XmppText(const char* t) { JexStringConstructCStr(&s_, t, JexMemoryGetAllocator()); }
  ~XmppText() { JexStringDestruct(&s_); }
  XmppText(const XmppText&) = delete;
  XmppText& operator=(const XmppText&) = delete;
  const JexString* operator&() const { return &s_; }

 private:
  JexString s_;
};

inline const JexXmppServiceOps* XmppServiceTableOf(JexXmppService* s) {
  return reinterpret_cast<const JexXmppServiceOps*>(JexXmppServiceGetInterface(s)->table);
}

// Sends an iq get of one payload to a JID and records the answer:
// "result", "error <condition number>" or "no answer".
inline void XmppAskIq(JexXmppService* from, const std::string& to, JexSharedPtr* payload,
                      XmppLines* lines) {
  auto answered = [](JexTransaction*, void* response, void* data) {
    JexXmppIqAnswer answer;
    std::string line = "no answer";
    if (JexXmppIqAnswerRead(response, &answer) && answer.attributes != nullptr)
      line = answer.error != nullptr ? "error " + std::to_string(JexXmppIqAnswerGetCondition(&answer))
                                     : "result";
    static_cast<XmppLines*>(data)->Add(line);
  };
  ASSERT_NE(JexXmppSignalingConnectionSendIqPayload(JexXmppServiceGetConnection(from),
                                                    JEX_XMPPIQATTRSTYPE_Get, to.c_str(), payload,
                                                    answered, lines),
            nullptr);
}

// The modules, socket loop, TCP transport and timers the services of a test
// share; it outlives them (release every service before it goes).
class XmppServiceRuntime {
 public:
  XmppServiceRuntime() {
    JexAllocator* a = JexMemoryGetAllocator();
    JexSignalingInitialize();
    JexRandomInitialize();
    JexXmppInitialize();
    EXPECT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), a),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    EXPECT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, a), nullptr);
    EXPECT_NE(JexTimerManagerConstruct(&timers_, "ServiceTimer", JexThreadGetNormalPriority(), 1, a),
              nullptr);
  }
  ~XmppServiceRuntime() {
    JexTimerManagerStop(&timers_);
    JexTimerManagerDestruct(&timers_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    JexXmppUninitialize();
    JexRandomUninitialize();
    JexSignalingUninitialize();
  }
  XmppServiceRuntime(const XmppServiceRuntime&) = delete;
  XmppServiceRuntime& operator=(const XmppServiceRuntime&) = delete;
  JexTransportPlugIn** Tcp() { return JexTcpTransportGetPlugIn(&tcp_); }
  JexTimerManager* Timers() { return &timers_; }

  // A service of the type signing in as jid (a bare domain signs in as a
  // component) towards a loopback port of domain "localhost"; its timers on
  // the runtime's, or on the manager given (one the test runs).
  JexXmppService* Service(const char* jid, const char* secret, int32_t type, uint16_t port,
                          JexAllocator* a = JexMemoryGetAllocator(),
                          JexTimerManager* timers = nullptr) {
    const std::string server = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress address, local;
    JexTransportAddressConstructFromName(&address, Tcp(), server.c_str(), server.size());
    JexTransportAddressConstructFromName(&local, Tcp(), "127.0.0.1:0", 11);
    JexLoginCredentials credentials;
    JexLoginCredentialsConstruct(&credentials, jid, secret, JEX_LOGINTYPE_Password, "",
                                 JexMemoryGetAllocator());
    JexXmppServiceServer where = {&address, false, "localhost"};
    JexXmppService* s = JexXmppServiceCreate(&where, &local, &credentials, nullptr, "ZelkaUser",
                                             type, timers != nullptr ? timers : Timers(), a);
    JexLoginCredentialsDestruct(&credentials);
    JexTransportAddressDestruct(&local);
    JexTransportAddressDestruct(&address);
    return s;
  }

 private:
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexTimerManager timers_;
};

#endif  // TESTS_XMPP_XMPPSERVICEFIXTURE_H
