// Test helper: the media-router stand-in of the portal membership's join.
// A loopback SCIP stack of the library's own (the SCIP test peer's Network
// and Node: TLS on 127.0.0.1 with a certificate the openssl command makes)
// that takes every session the endpoint opens (answers with its own
// capabilities and accepts), serves the session's CMCP tunnel, and has the
// CMCP server member accept every conference join. While a member is in,
// the test can push a roster, ConfData documents as generic data without a
// source, end the conference, or drop the session.
//
//   PortalRouterStandIn router;            // after the SCIP and CMCP modules start
//   router.Uri()                           // "scip:zr@127.0.0.1:<port>;transport=TLS"
//   router.CaPem()                         // the certificate the endpoint must trust
//   router.WaitJoined()                    // a member joined (its conference id in Joins())
//   router.SendGenericData("ConfData", doc) // conference data to the joined member
//   router.NotifyJoined(ids)               // members joined to the roster
//   router.EndConference(reason)           // the server member leaves
//   router.SessionSources(i, &v)           // the sources the i-th session sends
//   router.AnnounceSources(i, id, &v)      // member id announces v to the i-th member
//   router.answer = f                      // f answers each session's offer (a media router)
//   router.ShowSources(i)                  // the i-th session is asked to send all it announces
#ifndef TESTS_PORTAL_PORTALROUTERSTANDIN_H
#define TESTS_PORTAL_PORTALROUTERSTANDIN_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cmcp/cmcproster.h"
#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsource.h"
#include "jex/cmcp/plugin/jexcmcpscip.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/cmcp/plugin/jexcmcpsignalingstack.h"
#include "scip/plugin/scippeer.h"
#include "scip/plugin/scipsessionpeer.h"

class PortalRouterStandIn {
 public:
  // The roster the router hands every member that subscribes.
  std::vector<std::string> roster = {"scip:ep@127.0.0.1", "scip:bob@127.0.0.1"};
  // How a session's offer is answered: the answer is built into the second
  // argument (constructed on true). Unset: capabilities of the router's own
  // without media connections. Set before the first session comes.
  std::function<bool(const JexSessionCapabilities* offer, JexSessionCapabilities* answer)> answer;

  PortalRouterStandIn() : node_(net_, "scip:zr@127.0.0.1", true, true) {
    JexRefCountConstruct(&handler_.ref, &NoDestroy_);
    handler_.self = this;
    join_.self = this;
    incoming_.self = this;
    node_.Stack()->ops->setSessionHandler(node_.Stack(), &incoming_.base);
    JexScipSignalingStackSetRegistrationHandler(node_.Stack(), registrar_.Get());
    EXPECT_TRUE(JexScipSignalingStackStart(node_.Stack()));
    cmcp_ = JexCmcpSignalingStackFromScip(node_.Stack());
    EXPECT_NE(cmcp_, nullptr);
    if (cmcp_ != nullptr) JexCmcpSignalingStackSetJoinListener(cmcp_, &join_.base);
  }
  ~PortalRouterStandIn() {
    std::vector<JexCmcpScipSessionOwner*> owners;
    std::vector<JexScipSession*> sessions;
    std::vector<JexCmcpServerMember*> members;
    {
      std::lock_guard<std::mutex> l(mutex_);
      owners.swap(owners_);
      sessions.swap(sessions_);
      members.swap(members_);
    }
    if (cmcp_ != nullptr) JexCmcpSignalingStackSetJoinListener(cmcp_, nullptr);
    for (JexCmcpServerMember* m : members) JexCmcpServerMemberRelease(m);
    for (JexCmcpScipSessionOwner* o : owners) {
      JexCmcpScipSessionOwnerDetach(o);
      JexCmcpScipSessionOwnerRelease(o);
    }
    for (JexScipSession* s : sessions) {
      JexScipSessionStop(s);
      JexScipSessionRelease(s);
    }
  }

  std::string Uri() const { return node_.Uri("zr"); }
  std::string CaPem() { return net_.Temp().ReadFile(net_.Temp() / "router.crt"); }
  sciptest::Network& Net() { return net_; }
  sciptest::SessionListener& SessionEvents() { return listener_; }

  bool WaitJoined(size_t n = 1) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return joins_.size() >= n; });
  }
  bool WaitSessions(size_t n) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return sessions_.size() >= n; });
  }
  bool WaitLeft(size_t n = 1) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return left_ >= n; });
  }
  size_t LeftCount() {
    std::lock_guard<std::mutex> l(mutex_);
    return left_;
  }
  std::vector<std::string> Joins() {
    std::lock_guard<std::mutex> l(mutex_);
    return joins_;
  }
  // The last member that joined, with a reference (release it), or null.
  JexCmcpServerMember* LastMember() {
    std::lock_guard<std::mutex> l(mutex_);
    if (members_.empty()) return nullptr;
    JexCmcpServerMemberAddRef(members_.back());
    return members_.back();
  }
  // The member that joined index-th, with a reference, or null.
  JexCmcpServerMember* Member(size_t index) {
    std::lock_guard<std::mutex> l(mutex_);
    if (index >= members_.size()) return nullptr;
    JexCmcpServerMemberAddRef(members_[index]);
    return members_[index];
  }
  JexScipSession* LastSession() {
    std::lock_guard<std::mutex> l(mutex_);
    if (sessions_.empty()) return nullptr;
    JexScipSessionAddReference(sessions_.back());
    return sessions_.back();
  }
  // Conference data to the last member, from the conference server (no
  // source).
  bool SendGenericData(const char* protocol, const std::string& document) {
    JexCmcpServerMember* m = LastMember();
    if (m == nullptr) return false;
    const bool ok = JexCmcpServerMemberSendGenericData(m, nullptr, nullptr, protocol, document.c_str());
    JexCmcpServerMemberRelease(m);
    return ok;
  }
  // Members joined to the roster (a roster change).
  bool NotifyJoined(const std::vector<std::string>& ids) {
    JexCmcpServerMember* m = LastMember();
    if (m == nullptr) return false;
    JexVector<JexRosterMember> v;
    JexVectorRosterMemberConstructDefault(&v, JexMemoryGetAllocator());
    const bool ok = CmcpFillRoster(ids, &v) &&
                    JexCmcpServerMemberNotifyRosterChange(m, &v, nullptr, nullptr);
    JexVectorRosterMemberDestruct(&v);
    JexCmcpServerMemberRelease(m);
    return ok;
  }
  // The same to the member that joined index-th (0 first).
  bool SendGenericDataTo(size_t index, const char* protocol, const std::string& document) {
    JexCmcpServerMember* m = Member(index);
    if (m == nullptr) return false;
    const bool ok = JexCmcpServerMemberSendGenericData(m, nullptr, nullptr, protocol, document.c_str());
    JexCmcpServerMemberRelease(m);
    return ok;
  }
  // The sources the index-th session (0 first) says it sends: those of its
  // latest capabilities, appended to out; false without such a session.
  bool SessionSources(size_t index, JexVector<JexSource>* out) {
    JexScipSession* s = nullptr;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (index >= sessions_.size()) return false;
      s = sessions_[index];
      JexScipSessionAddReference(s);
    }
    JexSessionCapabilities remote;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, JexMemoryGetAllocator());
    const bool ok = s->ops->getRemoteCapabilities(s, &remote);
    if (ok) JexSessionCapabilitiesGetSources(&remote, out);
    JexSessionCapabilitiesDestruct(&remote);
    JexScipSessionRelease(s);
    return ok;
  }
  // Asks the index-th session to send every source it announces (video at
  // 320x180 and 15 frames a second), as a router does for the sources
  // somebody shows; false without such a session or when one show fails.
  bool ShowSources(size_t index) {
    JexVector<JexSource> v;
    JexVectorSourceConstructDefault(&v, JexMemoryGetAllocator());
    bool ok = SessionSources(index, &v) && v.begin != v.end;
    JexScipSession* s = nullptr;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (index < sessions_.size()) {
        s = sessions_[index];
        JexScipSessionAddReference(s);
      }
    }
    for (const JexSource* source = v.begin; ok && s != nullptr && source != v.end; ++source) {
      JexShowParameters video = {};
      video.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate;
      video.width = 320;
      video.height = 180;
      video.frameRate = 15;
      const bool isVideo = source->type != JEX_SOURCETYPE_InteractiveAudio;
      ok = s->ops->showSource(s, JexStringGetCStr(&source->id), isVideo ? &video : nullptr);
    }
    if (s != nullptr) JexScipSessionRelease(s);
    JexVectorSourceDestruct(&v);
    return ok && s != nullptr;
  }
  // The roster change that a participant (rosterId) sends these sources
  // now, to the member that joined index-th: how the router announces a
  // participant's media to the others.
  bool AnnounceSources(size_t index, const std::string& rosterId,
                       const JexVector<JexSource>* announced) {
    JexCmcpServerMember* m = Member(index);
    if (m == nullptr) return false;
    JexVector<JexRosterMember> v;
    JexVectorRosterMemberConstructDefault(&v, JexMemoryGetAllocator());
    bool ok = CmcpFillRoster({rosterId}, &v) &&
              JexVectorSourceAssign(&v.begin->sources, announced) != nullptr &&
              JexCmcpServerMemberNotifyRosterChange(m, &v, nullptr, nullptr);
    JexVectorRosterMemberDestruct(&v);
    JexCmcpServerMemberRelease(m);
    return ok;
  }
  bool EndConferenceOf(size_t index, uint32_t reason) {
    JexCmcpServerMember* m = Member(index);
    if (m == nullptr) return false;
    const bool ok = JexCmcpServerMemberLeave(m, reason);
    JexCmcpServerMemberRelease(m);
    return ok;
  }
  bool EndConference(uint32_t reason) {
    JexCmcpServerMember* m = LastMember();
    if (m == nullptr) return false;
    const bool ok = JexCmcpServerMemberLeave(m, reason);
    JexCmcpServerMemberRelease(m);
    return ok;
  }
  bool TerminateSession() {
    JexScipSession* s = LastSession();
    if (s == nullptr) return false;
    const bool ok = s->ops->terminate(s);
    JexScipSessionRelease(s);
    return ok;
  }

 private:
  static void NoDestroy_(JexRefCount*) {}

  struct Incoming {
    JexScipIncomingSessionHandler base{&kOps};
    PortalRouterStandIn* self = nullptr;
    static int OnIncoming(JexScipIncomingSessionHandler* h, JexScipSession* s, bool) {
      PortalRouterStandIn* self = reinterpret_cast<Incoming*>(h)->self;
      JexScipSessionAddReference(s);
      // The tunnel is there before the endpoint's member can ask to join.
      JexCmcpScipSessionOwner* owner = JexCmcpScipSessionOwnerCreate(
          self->cmcp_, s, "cmcp:zr@127.0.0.1", "cmcp:ep@127.0.0.1", JexMemoryGetAllocator());
      EXPECT_NE(owner, nullptr);
      EXPECT_TRUE(s->ops->setListener(s, self->listener_.Get()));
      if (self->answer) {
        JexSessionCapabilities offer, local;
        JexSessionCapabilitiesConstruct(&offer, nullptr, nullptr, 0, false, JexMemoryGetAllocator());
        EXPECT_TRUE(s->ops->getRemoteCapabilities(s, &offer));
        const bool answered = self->answer(&offer, &local);
        EXPECT_TRUE(answered);
        if (answered) {
          local.bandwidth = 4000;
          local.focus = true;
          EXPECT_EQ(s->ops->setLocalCapabilities(s, &local), 1);
          JexSessionCapabilitiesDestruct(&local);
        }
        JexSessionCapabilitiesDestruct(&offer);
      } else {
        sciptest::Capabilities caps(4000, true);
        EXPECT_EQ(s->ops->setLocalCapabilities(s, caps.Get()), 1);
      }
      EXPECT_TRUE(s->ops->accept(s));
      std::lock_guard<std::mutex> l(self->mutex_);
      self->sessions_.push_back(s);
      if (owner != nullptr) self->owners_.push_back(owner);
      self->cv_.notify_all();
      return 0;
    }
    static constexpr JexScipIncomingSessionHandlerOps kOps = {.onIncomingSession = &OnIncoming};
  };

  struct Join {
    JexCmcpJoinListener base{&kOps};
    PortalRouterStandIn* self = nullptr;
    static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* m, const char* conference,
                           JexCmcpServerMemberHandler** out) {
      PortalRouterStandIn* self = reinterpret_cast<Join*>(l)->self;
      JexCmcpServerMemberAccept(m);
      JexRefCountAddRef(&self->handler_.ref);
      *out = &self->handler_.base;
      JexCmcpServerMemberAddRef(m);
      std::lock_guard<std::mutex> g(self->mutex_);
      self->members_.push_back(m);
      self->joins_.push_back(conference != nullptr ? conference : "");
      self->cv_.notify_all();
      return 0;
    }
    static constexpr JexCmcpJoinListenerOps kOps = {.onJoin = &OnJoin};
  };

  struct Handler {
    JexCmcpServerMemberHandler base{&kOps, {}};
    JexRefCount& ref = base.ref;
    PortalRouterStandIn* self = nullptr;
    static PortalRouterStandIn* Of(JexCmcpServerMemberHandler* h) {
      return reinterpret_cast<Handler*>(h)->self;
    }
    static bool Roster(JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                       JexVector<JexRosterMember>* out) {
      return CmcpFillRoster(Of(h)->roster, out);
    }
    static void Left(JexCmcpServerMemberHandler* h, JexCmcpServerMember*) {
      PortalRouterStandIn* self = Of(h);
      std::lock_guard<std::mutex> g(self->mutex_);
      ++self->left_;
      self->cv_.notify_all();
    }
    static void Terminated(JexCmcpServerMemberHandler* h, JexCmcpServerMember* m, uint32_t) {
      Left(h, m);
    }
    static constexpr JexCmcpServerMemberHandlerOps kOps = {
        .onTerminated = &Terminated,
        .onLeft = &Left,
        .getRoster = &Roster,
    };
  };

  sciptest::Network net_;
  sciptest::Node node_;
  sciptest::Registrar registrar_;
  sciptest::SessionListener listener_;
  JexCmcpSignalingStack* cmcp_ = nullptr;
  Incoming incoming_;
  Join join_;
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<JexScipSession*> sessions_;
  std::vector<JexCmcpScipSessionOwner*> owners_;
  std::vector<JexCmcpServerMember*> members_;
  std::vector<std::string> joins_;
  size_t left_ = 0;
};

// What the engine's room hears from a membership (its listener table first,
// as the room's record has it), with a bounded wait.
struct JexTestRoomHeard {
  const JexRoomMembershipListener* table = Table();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> events;

  static JexTestRoomHeard* Of(JexRoomMembershipListenerPtr* l) {
    return reinterpret_cast<JexTestRoomHeard*>(l);
  }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(e);
    cv.notify_all();
  }
  bool WaitFor(const std::string& e) {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (const auto& x : events)
        if (x == e) return true;
      return false;
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mutex);
    return events;
  }
  void Take() {
    std::lock_guard<std::mutex> g(mutex);
    events.clear();
  }
  // The events without keep-alives and repeats in a row.
  std::vector<std::string> Heard() {
    std::vector<std::string> out;
    for (const std::string& e : Events())
      if (e != "alive" && (out.empty() || out.back() != e)) out.push_back(e);
    return out;
  }
  static const JexRoomMembershipListener* Table() {
    static const JexRoomMembershipListener t = [] {
      JexRoomMembershipListener x = {};
      x.MembershipAlive = [](JexRoomMembershipListenerPtr* l) { Of(l)->Add("alive"); };
      x.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
        Of(l)->Add("joined " + std::to_string(code));
      };
      x.Left = [](JexRoomMembershipListenerPtr* l) { Of(l)->Add("left"); };
      x.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l,
                                 const JexVector<JexRoomMember>* added,
                                 const JexVector<JexRoomMember>*,
                                 const JexVector<JexRoomMember>*) {
        std::string ids;
        for (const JexRoomMember* m = added != nullptr ? added->begin : nullptr;
             added != nullptr && m != added->end; ++m)
          ids += std::string(ids.empty() ? "" : ",") + JexStringGetCStr(&m->id);
        Of(l)->Add("participants " + ids);
      };
      x.RemoteCapabilities = [](JexRoomMembershipListenerPtr* l, const JexSessionCapabilities* c) {
        Of(l)->Add("remote " + std::to_string(c->bandwidth));
      };
      x.ReflectorAcquired = [](JexRoomMembershipListenerPtr* l, int32_t v) {
        Of(l)->Add("route " + std::to_string(v));
      };
      x.MediaStarted = [](JexRoomMembershipListenerPtr* l) { Of(l)->Add("enabled"); };
      x.MediaEnableFailed = [](JexRoomMembershipListenerPtr* l, int32_t r) {
        Of(l)->Add("failed " + std::to_string(r));
      };
      x.MediaStopped = [](JexRoomMembershipListenerPtr* l, int32_t r) {
        Of(l)->Add("disabled " + std::to_string(r));
      };
      x.ConferenceNotification = [](JexRoomMembershipListenerPtr* l,
                                    const JexVector<JexRosterMember>* added,
                                    const JexVector<JexRosterMember>*,
                                    const JexVector<JexRosterMember>*) {
        Of(l)->Add("roster " + CmcpRosterIds(added));
      };
      return x;
    }();
    return &t;
  }
};

// One participant of a ConfData table: its alternative id, endpoint id,
// user ("tenant:N:<user id>") and router address.
struct JexTestConfDataParticipant {
  const char *alt, *endpoint, *user, *uri;
};

// A full ConfData participant table without a source, as the router sends
// it.
inline std::string JexTestConfDataParticipants(const std::vector<JexTestConfDataParticipant>& all) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, a);
  for (const JexTestConfDataParticipant& p : all) {
    JexString alt, ep, user, uri;
    JexStringConstructCStr(&alt, p.alt, a);
    JexStringConstructCStr(&ep, p.endpoint, a);
    JexStringConstructCStr(&user, p.user, a);
    JexStringConstructCStr(&uri, p.uri, a);
    const JexCsConfDataClientType type = JEX_CSCONFDATA_CLIENTTYPE_NONE;
    const JexCsConfDataClearance clearance = JEX_CSCONFDATA_CLEARANCE_NONE;
    const JexCsConfDataJob job = JEX_CSCONFDATA_JOB_NONE;
    const bool no = false;
    EXPECT_TRUE(JexCsConfDataMessageParticipantListAdd(&items, JEX_CSCONFDATAPARSERITEMTYPE_Add, &alt,
                                                       &ep, &user, &type, &clearance, &job, &no, &no,
                                                       &no, &uri));
    for (JexString* t : {&alt, &ep, &user, &uri}) JexStringDestruct(t);
  }
  JexCsConfDataMessage m;
  EXPECT_NE(JexCsConfDataMessageConstruct(&m, 1, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify), nullptr);
  EXPECT_TRUE(JexCsConfDataMessageAddParticipantTable(&m, true, &items));
  JexVectorSharedVoidPtrDestruct(&items);
  JexString out;
  std::string text;
  if (JexCsConfDataMessageEncodeToXml(&out, &m) != nullptr) {
    text.assign(JexStringGetCStr(&out), JexStringGetLength(&out));
    JexStringDestruct(&out);
  }
  JexSharedVoidPtrRelease(&m);
  return text;
}

// The endpoint ("EP-1") and Bob ("EP-2").
inline std::string JexTestConfDataTwoParticipants() {
  return JexTestConfDataParticipants({{"a1", "EP-1", "tenant:1:11", "scip:ep@127.0.0.1"},
                                      {"a2", "EP-2", "tenant:2:12", "scip:bob@127.0.0.1"}});
}

#endif  // TESTS_PORTAL_PORTALROUTERSTANDIN_H
