// Test support for SCIP sessions: a recording session listener and the
// callee's incoming-session handler, scripted by the test (refuse with a
// code, answer and accept, answer only, accept first, or hold the initiate
// until the test lets it go).
#ifndef TESTS_SCIP_PLUGIN_SCIPSESSIONPEER_H
#define TESTS_SCIP_PLUGIN_SCIPSESSIONPEER_H

#include <algorithm>

#include "jex/scip/plugin/jexscipsessiondialog.h"
#include "scip/plugin/scippeer.h"

namespace sciptest {

// Session capabilities that name their bandwidth, so that each side can
// tell which one it holds; destructed with the holder.
struct Capabilities {
  JexSessionCapabilities c;
  explicit Capabilities(uint32_t bandwidth, bool focus = false) {
    JexSessionCapabilitiesConstruct(&c, nullptr, nullptr, bandwidth, focus,
                                    JexMemoryGetAllocator());
  }
  ~Capabilities() { JexSessionCapabilitiesDestruct(&c); }
  Capabilities(const Capabilities&) = delete;
  Capabilities& operator=(const Capabilities&) = delete;
  JexSessionCapabilities* Get() { return &c; }
};

// The SCEL form, for commands a test builds itself.
inline JexScelCapabilities ScelCapabilities(uint32_t bandwidth) {
  JexScelCapabilities c;
  EXPECT_NE(JexScelCapabilitiesConstruct(&c, JexMemoryGetAllocator()), nullptr);
  EXPECT_NE(JexScelCapabilitiesSetBandwidth(&c, bandwidth), nullptr);
  return c;
}

// Records every listener call as a line ("accepted", "terminated 6", ...).
class SessionListener {
 public:
  SessionListener() : handle_{{&kOps}, this} {}
  JexScipSessionListener* Get() { return &handle_.base; }
  // The refresh interval it reports (0: none).
  int64_t interval = 0;
  std::vector<std::string> Events() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return events_;
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return std::find(events_.begin(), events_.end(), e) != events_.end();
  }
  bool WaitFor(const std::string& e) {
    return sciptest::WaitFor(mutex_, cv_, [&] { return Has(e); });
  }

 private:
  static SessionListener* Self_(JexScipSessionListener* l) {
    return reinterpret_cast<Handle_*>(l)->self;
  }
  void Add_(const std::string& e) {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    events_.push_back(e);
    cv_.notify_all();
  }
  static void Accepted_(JexScipSessionListener* l, JexScipSession*) { Self_(l)->Add_("accepted"); }
  static void Terminated_(JexScipSessionListener* l, JexScipSession*,
                          JexSessionDialogEndReason reason) {
    Self_(l)->Add_("terminated " + std::to_string(reason));
  }
  static void TerminateCompleted_(JexScipSessionListener* l, JexScipSession*) {
    Self_(l)->Add_("terminate completed");
  }
  static void RemoteUpdated_(JexScipSessionListener* l, JexScipSession*, bool offer) {
    Self_(l)->Add_(std::string("remote updated ") + (offer ? "offer" : "answer"));
  }
  static void UpdateCompleted_(JexScipSessionListener* l, JexScipSession*, bool accepted) {
    Self_(l)->Add_(std::string("update completed ") + (accepted ? "true" : "false"));
  }
  // "show 3", with " fps 15" for a frame rate or " params" for other
  // parameters; " null" would break the promise of a record every time.
  static void Show_(JexScipSessionListener* l, JexScipSession*, const char* id,
                    const JexShowParameters* params) {
    std::string e = std::string("show ") + id;
    if (params == nullptr)
      e += " null";
    else if ((params->flags & JEX_SHOWPARAMETERS_FrameRate) != 0)
      e += " fps " + std::to_string(params->frameRate);
    else if (params->flags != 0)
      e += " params";
    Self_(l)->Add_(e);
  }
  static void Hide_(JexScipSessionListener* l, JexScipSession*, const char* id) {
    Self_(l)->Add_(std::string("hide ") + id);
  }
  static void Generic_(JexScipSessionListener* l, JexScipSession*, const char* protocol,
                       const char* content, JexSizeT length) {
    Self_(l)->Add_(std::string("generic ") + protocol + " " + std::string(content, length));
  }
  static int64_t Interval_(JexScipSessionListener* l, JexScipSession*) {
    return Self_(l)->interval;
  }
  static inline const JexScipSessionListenerOps kOps = {.accepted = &Accepted_,
                                                        .terminated = &Terminated_,
                                                        .terminateCompleted = &TerminateCompleted_,
                                                        .remoteUpdated = &RemoteUpdated_,
                                                        .updateCompleted = &UpdateCompleted_,
                                                        .showSource = &Show_,
                                                        .hideSource = &Hide_,
                                                        .genericCommand = &Generic_,
                                                        .getSessionInterval = &Interval_};
  struct Handle_ {
    JexScipSessionListener base;
    SessionListener* self;
  } handle_;
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<std::string> events_;
};

// The callee's incoming-session handler (the media router's part). Keeps a
// reference on every session it saw until Clear.
class Callee {
 public:
  enum Mode {
    kAnswerAndAccept,  // SetLocalCapabilities, then Accept, inside the call
    kAcceptFirst,      // Accept, then SetLocalCapabilities, inside the call
    kAnswerOnly,       // SetLocalCapabilities; the test accepts later
    kNothing,          // the test answers and accepts later
  };
  Callee() : handle_{{&kOps}, this} {}
  ~Callee() { Clear(); }
  JexScipIncomingSessionHandler* Get() { return &handle_.base; }
  int result = 0;  // what the handler answers (0 takes the session)
  Mode mode = kAnswerAndAccept;
  bool hold = false;  // the handler waits for Release before it answers
  uint32_t bandwidth = 2000;
  SessionListener listener;

  JexScipSession* Last() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return sessions_.empty() ? nullptr : sessions_.back();
  }
  bool WaitSession() {
    return WaitFor(mutex_, cv_, [&] { return !sessions_.empty(); });
  }
  bool WaitHeld() {
    return WaitFor(mutex_, cv_, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  void Clear() {
    std::vector<JexScipSession*> taken;
    {
      std::lock_guard<std::recursive_mutex> l(mutex_);
      taken.swap(sessions_);
    }
    for (JexScipSession* s : taken) JexScipSessionRelease(s);
  }

 private:
  static int OnIncoming_(JexScipIncomingSessionHandler* h, JexScipSession* s, bool) {
    Callee* self = reinterpret_cast<Handle_*>(h)->self;
    {
      std::unique_lock<std::recursive_mutex> l(self->mutex_);
      JexScipSessionAddReference(s);
      self->sessions_.push_back(s);
      self->held_ = true;
      self->cv_.notify_all();
      if (self->hold)
        self->cv_.wait_for(l, std::chrono::seconds(20), [&] { return self->released_; });
    }
    if (self->result != 0) return self->result;
    EXPECT_TRUE(s->ops->setListener(s, self->listener.Get()));
    Capabilities c(self->bandwidth);
    switch (self->mode) {
      case kAnswerAndAccept:
        EXPECT_EQ(s->ops->setLocalCapabilities(s, c.Get()), 1);
        EXPECT_TRUE(s->ops->accept(s));
        break;
      case kAcceptFirst:
        EXPECT_TRUE(s->ops->accept(s));
        EXPECT_EQ(JexScipSessionGetState(s), JEX_SCIPSESSIONSTATE_DelayAccept);
        EXPECT_EQ(s->ops->setLocalCapabilities(s, c.Get()), 1);
        break;
      case kAnswerOnly:
        EXPECT_EQ(s->ops->setLocalCapabilities(s, c.Get()), 1);
        break;
      case kNothing:
        break;
    }
    return 0;
  }
  static inline const JexScipIncomingSessionHandlerOps kOps = {.onIncomingSession = &OnIncoming_};
  struct Handle_ {
    JexScipIncomingSessionHandler base;
    Callee* self;
  } handle_;
  std::recursive_mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<JexScipSession*> sessions_;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace sciptest

#endif
