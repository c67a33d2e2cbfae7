// Test helper: a room membership whose every answer is scripted by the
// test. It fills all 55 entries of the membership table (the positions a
// room never calls stay null), records each call the room makes, answers
// with the results the test set, and keeps the properties callbacks the room
// hands it so the test can answer them later, in any order. The test drives
// the room through the listener the room attached:
//
//   ScriptedMembership m;
//   ... build the room over m.Handle() ...
//   m.Joined();                      // join result 0
//   m.AddMembers({"alice", "bob"});  // participants changed
//   m.Conference({{"alice", {"cam"}}});
//   m.Select({"bob", "alice"});
//   m.AnswerRead(0);                 // the oldest pending properties read
//
// Every report is a plain call on the test's thread: a delay is the test
// calling it later.
#ifndef TESTS_COMMON_SCRIPTEDMEMBERSHIP_H
#define TESTS_COMMON_SCRIPTEDMEMBERSHIP_H

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "jex/client/jexclientroom.h"
#include "jex/os/jexallocator.h"

class ScriptedMembership {
 public:
  // Results of the entries that answer a bool.
  bool joinResult = true;
  bool leaveResult = true;
  bool reflectorResult = true;
  bool startMediaResult = true;
  // Run inside StopMedia after it is recorded (a framework stopping at once).
  std::function<void()> onStopMedia;
  bool getPropertiesResult = true;
  // What the latest room built over the membership was given to create.
  int32_t initialType = -1;
  std::string initialStartTime;
  bool setPropertiesResult = true;
  bool appMessageResult = true;
  // The room's address as GetObject names it; empty: none (null).
  std::string address;
  // The designated presenter GetPresenter names (empty: none), and the
  // prefix that makes a member's SCIP id from its id (empty: no SCIP id).
  std::string presenter;
  std::string scipPrefix;

  // Entry names, in call order. The room may call in from the endpoint's
  // worker (a room whose last handle went inside a callback is destroyed
  // there) while the test thread calls too, so each record is taken under
  // a lock; read calls directly only once the room is quiet.
  std::vector<std::string> calls;
  void Record(std::string name) {
    std::lock_guard<std::mutex> guard(callsLock_);
    calls.push_back(std::move(name));
  }
  std::atomic<int> terminated{0};
  std::atomic<int> destroyed{0};  // the count block's destroy ran
  JexRoomMembershipListenerPtr* listener = nullptr;

  // A properties request the room made and the test has not answered.
  struct PendingRead {
    JexRoomPropertiesReadResult result;
    JexWeakPtr room;
  };
  struct PendingWrite {
    JexRoomPropertiesWriteResult result;
    JexWeakPtr room;
  };
  std::deque<PendingRead> reads;
  std::deque<PendingWrite> writes;
  // The media descriptions of the last local capabilities that carried any.
  std::vector<JexMediaDescription> localConnections;

  ScriptedMembership() {
    head_.self = this;
    head_.handle.refCount = &count_.count;
    head_.handle.table = &kTable;
    count_.self = this;
    JexRefCountConstruct(&count_.count, &Destroy);
  }
  ~ScriptedMembership() {
    KeepConnections(nullptr);
    for (auto& r : reads) JexWeakPtrDestruct(&r.room);
    for (auto& w : writes) {
      JexWeakPtrDestruct(&w.room);
    }
  }
  ScriptedMembership(const ScriptedMembership&) = delete;
  ScriptedMembership& operator=(const ScriptedMembership&) = delete;

  JexRoomMembershipHandle* Handle() { return &head_.handle; }
  // Read while a library thread may release one.
  int32_t References() const { return __atomic_load_n(&count_.count.count, __ATOMIC_ACQUIRE); }
  int Count(const std::string& name) const {
    std::lock_guard<std::mutex> guard(callsLock_);
    int n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
  }

  // ---- Reports to the room
  const JexRoomMembershipListener* L() const { return *listener; }
  void Joined(JexRoomJoinSession* session = nullptr) { L()->JoinResult(listener, 0, session); }
  void JoinFailed(int32_t code) { L()->JoinResult(listener, code, nullptr); }
  void Left() { L()->Left(listener); }
  void Removed(int32_t reason) { L()->Removed(listener, reason); }
  void ReflectorAcquired(int32_t value = 1) { L()->ReflectorAcquired(listener, value); }
  void MediaStarted() { L()->MediaStarted(listener); }
  void MediaEnableFailed(int32_t reason) { L()->MediaEnableFailed(listener, reason); }
  void MediaStopped(int32_t reason) { L()->MediaStopped(listener, reason); }
  void RemoteCapabilities(const JexSessionCapabilities* c) { L()->RemoteCapabilities(listener, c); }
  // Frees the kept descriptions: their addresses belong to transports that
  // may go before the membership does. Descriptions the room hands in
  // afterwards (a gathering that ends late, on a library thread) are not
  // kept.
  // Also frees the address text GetObject made (the library's allocator
  // must still be there).
  void ForgetConnections() {
    {
      std::lock_guard<std::mutex> guard(connectionsLock_);
      forgotten_ = true;
    }
    KeepConnections(nullptr);
    if (addressMade_) JexStringDestruct(&addressText_);
    addressMade_ = false;
    if (presenterMade_) JexStringDestruct(&presenterText_);
    presenterMade_ = false;
  }
  void MembershipAlive() { L()->MembershipAlive(listener); }
  void SessionAlive() { L()->SessionAlive(listener); }

  void AddMembers(const std::vector<std::string>& ids, bool local = false) {
    Members(ids, local, 0);
  }
  void UpdateMembers(const std::vector<std::string>& ids) { Members(ids, false, 1); }
  void RemoveMembers(const std::vector<std::string>& ids) { Members(ids, false, 2); }

  // Conference information: participant id and its source ids (added,
  // updated or removed list).
  typedef std::vector<std::pair<std::string, std::vector<std::string>>> Roster;
  void Conference(const Roster& added, const Roster& updated = {}, const Roster& removed = {}) {
    JexVector<JexRosterMember> a, u, r;
    BuildRoster(&a, added);
    BuildRoster(&u, updated);
    BuildRoster(&r, removed);
    L()->ConferenceNotification(listener, &a, &u, &r);
    JexVectorRosterMemberDestruct(&a);
    JexVectorRosterMemberDestruct(&u);
    JexVectorRosterMemberDestruct(&r);
  }

  void Select(const std::vector<std::string>& ids) {
    std::vector<JexString> texts(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      JexStringConstructCStr(&texts[i], ids[i].c_str(), JexAllocatorGetDefault());
    }
    L()->SelectedParticipants(listener, texts.data(), texts.size());
    for (auto& t : texts) JexStringDestruct(&t);
  }

  // Answers the oldest pending read (with a name set in the properties) or
  // write; false when none is pending.
  bool AnswerRead(int32_t code, const char* name = "room") {
    if (reads.empty()) return false;
    PendingRead r = reads.front();
    reads.pop_front();
    JexRoomProperties p;
    JexRoomPropertiesConstructDefault(&p, JexAllocatorGetDefault());
    JexStringAssignCStr(&p.name, name);
    r.result(&p, code, &r.room);
    JexRoomPropertiesDestruct(&p);
    JexWeakPtrDestruct(&r.room);
    return true;
  }
  bool AnswerWrite(int32_t code) {
    if (writes.empty()) return false;
    PendingWrite w = writes.front();
    writes.pop_front();
    w.result(code, &w.room);
    JexWeakPtrDestruct(&w.room);
    return true;
  }

 private:
  struct Head {
    JexRoomMembershipHandle handle;  // first: the room's view of the membership
    ScriptedMembership* self;
  };
  struct CountBlock {
    JexRefCount count;  // first: the count block the room sees
    ScriptedMembership* self;
  };
  Head head_;
  CountBlock count_;
  mutable std::mutex callsLock_;
  std::mutex connectionsLock_;  // localConnections and forgotten_
  bool forgotten_ = false;      // ForgetConnections ran: nothing more is kept

  static ScriptedMembership* Of(JexRoomMembershipHandle* m) {
    return reinterpret_cast<Head*>(m)->self;
  }
  // Replaces the kept descriptions by those of local (none: just frees).
  // Under a lock of its own: a media start may come from a library thread
  // (a late gathering's end) while the test forgets the descriptions.
  void KeepConnections(const JexSessionCapabilities* local) {
    if (local != nullptr && !local->connectionsPresent) return;
    std::lock_guard<std::mutex> guard(connectionsLock_);
    for (auto& d : localConnections) JexMediaDescriptionDestruct(&d);
    localConnections.clear();
    if (local == nullptr || forgotten_) return;
    JexVector<JexMediaDescription> v;
    JexVectorMediaDescriptionConstructDefault(&v, JexAllocatorGetDefault());
    JexSessionCapabilitiesGetConnections(local, &v);
    for (const JexMediaDescription* d = v.begin; d != v.end; ++d) {
      localConnections.emplace_back();
      JexMediaDescriptionConstructCopy(&localConnections.back(), d);
    }
    JexVectorMediaDescriptionDestruct(&v);
  }
  static void Destroy(JexRefCount* count) {
    reinterpret_cast<CountBlock*>(count)->self->destroyed++;
  }

  void Members(const std::vector<std::string>& ids, bool local, int which) {
    JexVector<JexRoomMember> list;
    JexVectorRoomMemberConstructN(&list, 0, nullptr, JexAllocatorGetDefault());
    JexVectorRoomMemberReserve(&list, ids.size());
    for (const auto& id : ids) {
      JexRoomMemberConstruct(list.end, id.c_str(), 0, JexAllocatorGetDefault());
      list.end->local = local;
      if (!scipPrefix.empty()) JexStringAssignCStr(&list.end->secondId, (scipPrefix + id).c_str());
      ++list.end;
    }
    if (which == 0) L()->ParticipantsChanged(listener, &list, nullptr, nullptr);
    if (which == 1) L()->ParticipantsChanged(listener, nullptr, &list, nullptr);
    if (which == 2) L()->ParticipantsChanged(listener, nullptr, nullptr, &list);
    JexVectorRoomMemberDestruct(&list);
  }

  static void BuildRoster(JexVector<JexRosterMember>* v, const Roster& roster) {
    JexVectorRosterMemberConstructDefault(v, JexAllocatorGetDefault());
    for (const auto& entry : roster) {
      JexRosterMember m;
      JexRosterMemberConstruct(&m, entry.first.c_str(), JexAllocatorGetDefault());
      for (const auto& sid : entry.second) {
        JexString text;
        JexStringConstructCStr(&text, sid.c_str(), JexAllocatorGetDefault());
        JexSource s;
        JexSourceConstruct(&s, (JexSourceType)2, &text, JexAllocatorGetDefault());
        // One stream (in place of the default one) whose SSRC the
        // participant and source ids decide.
        JexVectorSourceStreamDestruct(&s.streams);
        JexVectorSourceStreamConstructDefault(&s.streams, JexAllocatorGetDefault());
        uint32_t ssrc = 2166136261u;
        for (char c : entry.first + "/" + sid) ssrc = (ssrc ^ (uint8_t)c) * 16777619u;
        JexSourceStream stream;
        JexSourceStreamConstruct(&stream, ssrc | 1u, JexAllocatorGetDefault());
        JexVectorSourceStreamPushBack(&s.streams, &stream);
        JexSourceStreamDestruct(&stream);
        JexVectorSourcePushBack(&m.sources, &s);
        JexSourceDestruct(&s);
        JexStringDestruct(&text);
      }
      JexVectorRosterMemberPushBack(v, &m);
      JexRosterMemberDestruct(&m);
    }
  }

  // ---- The table
  static void AttachListener(JexRoomMembershipHandle* m, JexRoomMembershipListenerPtr* l) {
    Of(m)->Record("AttachListener");
    Of(m)->listener = l;
  }
  static void SetInitialProperties(JexRoomMembershipHandle* m, const JexRoomProperties* p) {
    Of(m)->Record("SetInitialProperties");
    if (p != nullptr) {
      Of(m)->initialType = p->type;
      Of(m)->initialStartTime = p->schedule.startTime.text != nullptr ? p->schedule.startTime.text : "";
    }
  }
  static bool Join(JexRoomMembershipHandle* m, const void*) {
    Of(m)->Record("Join");
    return Of(m)->joinResult;
  }
  static bool Leave(JexRoomMembershipHandle* m) {
    Of(m)->Record("Leave");
    return Of(m)->leaveResult;
  }
  static void Terminate(JexRoomMembershipHandle* m) {
    Of(m)->Record("Terminate");
    Of(m)->terminated++;
  }
  static bool GetReflector(JexRoomMembershipHandle* m, const JexVector<JexNetworkInterface>*,
                           void* reserved) {
    Of(m)->Record(reserved == nullptr ? "GetReflector" : "GetReflector(bad)");
    return Of(m)->reflectorResult;
  }
  static bool StartMedia(JexRoomMembershipHandle* m, const JexSessionCapabilities* local,
                         const JexReflectorContext* reflector) {
    std::string s = "StartMedia";
    if (reflector != nullptr) s += "(" + std::string(reflector->reflector.text) + ")";
    if (local == nullptr || local->marker != ~0ull || !local->markerFlag) s += "(bad)";
    Of(m)->Record(s);
    if (local != nullptr) Of(m)->KeepConnections(local);
    return Of(m)->startMediaResult;
  }
  static void StopMedia(JexRoomMembershipHandle* m) {
    Of(m)->Record("StopMedia");
    if (Of(m)->onStopMedia) Of(m)->onStopMedia();
  }
  static void SetLocalCapabilities(JexRoomMembershipHandle* m, const JexSessionCapabilities* local) {
    Of(m)->Record("SetLocalCapabilities");
    if (local != nullptr) Of(m)->KeepConnections(local);
  }
  static bool SetMaxAudioSources(JexRoomMembershipHandle* m, uint32_t n) {
    Of(m)->Record("SetMaxAudioSources(" + std::to_string(n) + ")");
    return true;
  }
  static bool SetProperties(JexRoomMembershipHandle* m, const JexRoomProperties* p,
                            JexRoomPropertiesWriteResult result, const JexWeakPtr* room) {
    ScriptedMembership* s = Of(m);
    s->Record("SetProperties");
    if (!s->setPropertiesResult) return false;
    PendingWrite w;
    w.result = result;
    JexWeakPtrConstructCopy(&w.room, room);
    (void)p;
    s->writes.push_back(w);
    return true;
  }
  static bool GetProperties(JexRoomMembershipHandle* m, JexRoomPropertiesReadResult result,
                            const JexWeakPtr* room) {
    ScriptedMembership* s = Of(m);
    s->Record("GetProperties");
    if (!s->getPropertiesResult) return false;
    PendingRead r;
    r.result = result;
    JexWeakPtrConstructCopy(&r.room, room);
    s->reads.push_back(r);
    return true;
  }
  static bool SendStatistics(JexRoomMembershipHandle* m, const JexString* kind,
                             const JexString* payload) {
    Of(m)->Record("SendStatistics(" + std::string(kind->text) + "," +
                  std::string(payload->text) + ")");
    return true;
  }
  static bool SendAppMessage(JexRoomMembershipHandle* m, const JexString* target,
                             const JexString* payload) {
    Of(m)->Record("SendAppMessage(" + std::string(target->text) + "," +
                           std::string(payload->text) + ")");
    return Of(m)->appMessageResult;
  }

 public:
  // History: whether the service keeps it, and the requests kept for
  // AnswerHistory.
  bool historySupported = true;
  std::vector<std::pair<JexRoomHistoryRelay, void*>> histories;
  void AnswerHistory(const JexHistoryResponse* response, int32_t code) {
    auto pending = histories;
    histories.clear();
    for (auto& h : pending) h.first(h.second, response, code);
  }

 private:
  static bool GetHistory(JexRoomMembershipHandle* m, const JexHistoryRequest* r,
                         JexRoomHistoryRelay relay, void* record) {
    Of(m)->Record("GetHistory(" + std::to_string(r->anchorKind) + "," + std::to_string(r->before) +
                  "," + std::to_string(r->after) + ")");
    Of(m)->histories.emplace_back(relay, record);
    return true;
  }
  static bool IsHistorySupported(JexRoomMembershipHandle* m) { return Of(m)->historySupported; }
  static void* GetObject(JexRoomMembershipHandle* m) {
    ScriptedMembership* s = Of(m);
    if (s->address.empty()) return nullptr;
    if (!s->addressMade_)
      s->addressMade_ = JexStringConstructDefault(&s->addressText_, JexAllocatorGetDefault()) != nullptr;
    JexStringAssignCStr(&s->addressText_, s->address.c_str());
    return &s->addressText_;
  }
  JexString addressText_{};
  bool addressMade_ = false;
  static void* GetPresenter(JexRoomMembershipHandle* m) {
    ScriptedMembership* s = Of(m);
    if (s->presenter.empty()) return nullptr;
    if (!s->presenterMade_)
      s->presenterMade_ =
          JexStringConstructDefault(&s->presenterText_, JexAllocatorGetDefault()) != nullptr;
    JexStringAssignCStr(&s->presenterText_, s->presenter.c_str());
    return &s->presenterText_;
  }
  JexString presenterText_{};
  bool presenterMade_ = false;
  static bool SendMessageTypingIndication(JexRoomMembershipHandle* m, int32_t state) {
    Of(m)->Record("ChatState(" + std::to_string(state) + ")");
    return true;
  }

  static constexpr JexRoomMembership kTable = [] {
    JexRoomMembership t{};
    t.AttachListener = AttachListener;
    t.SetInitialProperties = SetInitialProperties;
    t.Join = Join;
    t.Leave = Leave;
    t.Terminate = Terminate;
    t.GetReflector = GetReflector;
    t.StartMedia = StartMedia;
    t.StopMedia = StopMedia;
    t.SetLocalCapabilities = SetLocalCapabilities;
    t.SetMaxAudioSources = SetMaxAudioSources;
    t.SetProperties = SetProperties;
    t.GetProperties = GetProperties;
    t.SendAppMessage = SendAppMessage;
    t.SendStatistics = SendStatistics;
    t.GetHistory = GetHistory;
    t.IsHistorySupported = IsHistorySupported;
    t.GetObject = GetObject;
    t.GetPresenter = GetPresenter;
    t.SendMessageTypingIndication = SendMessageTypingIndication;
    return t;
  }();
};

#endif  // TESTS_COMMON_SCRIPTEDMEMBERSHIP_H
