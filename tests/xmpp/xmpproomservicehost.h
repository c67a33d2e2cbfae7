// A small room host for the room-service tests: it records every listener
// call as a line, answers requests with results the test sets, and keeps
// a roster per room so that joins are accepted (or rejected), messages,
// subjects, chat states and receipts relayed, and kicks carried out through
// the room service's operation table.
#ifndef TESTS_XMPP_XMPPROOMSERVICEHOST_H
#define TESTS_XMPP_XMPPROOMSERVICEHOST_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"

// Stands in for the application behind a JexXmppRoomService: the service calls the listener's
// function table, and each static function there gets back to its RoomHost through Of. A typical
// callback records a line, changes or copies the roster, calls back into the service through its
// ops table, and returns the number the test stored for that slot. Test code drives the other
// side, setting answers first and then waiting for or reading the recorded lines. One mutex covers
// the lines, the rosters and the lookup of results. It is released before each call into the
// service, so a callback that arrives during such a call can take it again.
class RoomHost {
 public:
  // The service pointer is borrowed: nothing here destroys it. The binding stores this object's
  // address, which stays correct because the std::mutex member makes RoomHost neither copyable nor
  // movable.
  explicit RoomHost(JexXmppRoomService* s) : s_(s) {
    listener_.base.ops = &kOps;
    listener_.self = this;
  }
  // Drops the one reference that each roster entry holds. No lock is taken, so the service must
  // have stopped calling the listener by now.
  ~RoomHost() {
    for (auto& room : rosters_)
      for (JexSharedPtr& m : room.second) JexSharedPtrDestruct(&m);
  }
  // The pointer leads into this object, so it must not be used after the host is destroyed.
  JexXmppRoomServiceListener* Listener() { return &listener_.base; }

  // What the host answers.
  // Slot name -> result; set before the request or through SetResult while
  // the socket thread may be answering.
  std::map<std::string, int32_t> results;
  // Takes the same mutex as Result, so a change made while the socket thread answers is seen
  // whole. A slot name that no callback asks for is stored without any effect.
  void SetResult(const std::string& slot, int32_t result) {
    std::lock_guard<std::mutex> l(mutex_);
    results[slot] = result;
  }
  int32_t rejectReason = -1;               // >= 0: joins are rejected with it
  // When empty, the rejection applies to joins to every room.
  std::string rejectRoom;                  // only those to this room, when set
  bool anonymous = false;
  // A nick that is not listed joins with member clearance.
  std::map<std::string, int32_t> clearances;  // nick -> clearance of a joiner
  std::string uniqueRoom = "r-17@rooms.localhost";
  int32_t lockedState = 0;
  // Borrowed from the test and not released here. While it is null, getConfiguration leaves the
  // caller's properties as they were.
  JexRoomProperties* configuration = nullptr;  // handed out by getConfiguration
  bool noFields = false;  // the room directory's basic field list is empty

  // Returns a copy, so callers can walk the lines without the lock while the socket thread goes on
  // recording.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(mutex_);
    return lines_;
  }
  std::string Dump() {
    std::string out;
    // Locking is left to Lines(). Taking the mutex here as well would deadlock, since std::mutex
    // is not recursive.
    for (const std::string& x : Lines()) out += x + "\n";
    return out;
  }
  // Compares whole lines and does not wait, unlike WaitFor, which accepts a prefix.
  bool Has(const std::string& line) {
    for (const std::string& x : Lines())
      if (x == line) return true;
    return false;
  }
  // Returns true as soon as some recorded line starts with the prefix, or false after 20 seconds.
  // Lines already recorded count and are not used up, so a second wait for the same event needs
  // Clear first. Choose the prefix with care: "room search " is also met by a "room search fields
  // ..." line.
  bool WaitFor(const std::string& prefix) {
    std::unique_lock<std::mutex> l(mutex_);
    // The condition is tested before the first sleep, so a line recorded before the call is not
    // missed. It runs with the mutex held, which is why it reads lines_ directly instead of
    // calling Lines().
    return cv_.wait_for(l, std::chrono::seconds(20), [&] {
      for (const std::string& x : lines_)
        if (x.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // Forgets the recorded lines only; rosters, results and message ids carry on.
  void Clear() {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.clear();
  }
  // Puts a member (shared) into a room's roster.
  void AddOccupant(const std::string& room, const JexSharedPtr* member) {
    // No occupant is notified and duplicates are not checked, so adding the same member twice
    // gives two entries.
    std::lock_guard<std::mutex> l(mutex_);
    JexSharedPtr copy;
    // This copy is the reference the roster will own, while the caller keeps its own. It is
    // therefore not destructed here but in Leave, Forget or the destructor.
    JexSharedPtrConstructCopy(&copy, member);
    rosters_[room].push_back(copy);
  }
  size_t Occupants(const std::string& room) {
    std::lock_guard<std::mutex> l(mutex_);
    // Indexing the map creates an empty roster for an unknown room, so the answer is then 0.
    // Because even this query may insert, it needs the lock.
    return rosters_[room].size();
  }
  // A host that restarted: it no longer knows anyone in the room (nobody
  // is told).
  void Forget(const std::string& room) {
    std::lock_guard<std::mutex> l(mutex_);
    // The references are released by hand before the erase, because removing the handles from the
    // container does not release them.
    for (JexSharedPtr& m : rosters_[room]) JexSharedPtrDestruct(&m);
    rosters_.erase(room);
  }
  // Names the media router and the conference to a user in the room, the
  // way the service answers a start request (false: no such occupant or
  // not sent).
  bool SendConference(const std::string& room, const std::string& user, const char* reflector,
                      const char* conferenceId) {
    // Holds a reference of its own, so the occupant outlives a Leave or Forget that happens
    // between the unlock and the send.
    JexSharedPtr occupant;
    {
      std::lock_guard<std::mutex> l(mutex_);
      JexSharedPtr* m = Find(room, user);
      if (m == nullptr) return false;
      JexSharedPtrConstructCopy(&occupant, &JexXmppRoomServiceMemberGet(m)->occupant);
    }
    // Sent after the inner block has released the mutex. If the service called the listener from
    // here with the mutex held, Record would deadlock.
    const bool sent = JexXmppRoomServiceSendConference(s_, &occupant, reflector, conferenceId,
                                                       nullptr);
    JexSharedPtrDestruct(&occupant);
    return sent;
  }
  // A message the room itself sends to one user in it (from the room's
  // own JID, live): how the service hands out moderation commands and
  // results. False when there is no such occupant or it was not sent.
  bool SendRoomMessage(const std::string& room, const std::string& user, const char* body) {
    // Same pattern as SendConference: look up and copy under the lock, send without it.
    JexSharedPtr occupant;
    {
      std::lock_guard<std::mutex> l(mutex_);
      JexSharedPtr* m = Find(room, user);
      if (m == nullptr) return false;
      JexSharedPtrConstructCopy(&occupant, &JexXmppRoomServiceMemberGet(m)->occupant);
    }
    JexSharedPtr chat;
    JexChatMessageSharedPtrConstructService(&chat, JEX_MESSAGESENDER_ROOM, body, 0, nullptr,
                                            JexMemoryGetAllocator());
    const bool sent = JexXmppRoomServiceSendMessage(s_, &occupant, &chat, 1, 1);
    // Both local references are released whether or not the send succeeded. The early return above
    // comes before either exists.
    JexSharedPtrDestruct(&chat);
    JexSharedPtrDestruct(&occupant);
    return sent;
  }

 private:
  // base must stay the first member: the service hands back a pointer to it, and Of casts that
  // pointer to the whole Binding.
  struct Binding {
    JexXmppRoomServiceListener base;
    RoomHost* self;
  };
  // Valid only for a listener obtained from Listener(); any other pointer would be read as a
  // Binding that is not there.
  static RoomHost* Of(JexXmppRoomServiceListener* l) { return reinterpret_cast<Binding*>(l)->self; }
  // Must be called without the mutex held. The notify wakes a test thread blocked in WaitFor so it
  // can test its prefix against the new line.
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> l(mutex_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // A slot the test has not set answers 0. For example, after SetResult("kick", 5) Kick returns 5
  // and boots nobody, while the other slots still answer 0.
  int32_t Result(const char* slot) {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = results.find(slot);
    return it == results.end() ? 0 : it->second;
  }
  // Building a std::string from a null pointer is undefined, so null becomes visible text. This
  // also lets a recorded line tell null from empty.
  static std::string S(const char* text) { return text != nullptr ? text : "(null)"; }
  static std::string S(const JexString& text) { return JexStringGetCStr(&text); }
  // Returns a borrowed pointer, usable only while the member reference it came from is alive.
  static const JexXmppRoomOccupant* O(const JexSharedPtr& member) {
    return JexXmppRoomOccupantGet(&JexXmppRoomServiceMemberGet(&member)->occupant);
  }
  // The roster entry of a user in a room, or null.
  JexSharedPtr* Find(const std::string& room, const std::string& user) {
    // The caller must hold the mutex. The pointer returned leads into the roster's vector, so any
    // insertion or removal may invalidate it; callers copy what they need before unlocking. The
    // match is on the full JID, so two resources of one user are separate entries.
    for (JexSharedPtr& m : rosters_[room])
      if (S(O(m)->userFullJid) == user) return &m;
    return nullptr;
  }
  // Takes a snapshot with a new reference per member, which the caller must give to Release.
  // Callbacks loop over the snapshot rather than the roster, so they can call the service unlocked
  // even if the roster changes meanwhile.
  std::vector<JexSharedPtr> Copy(const std::string& room) {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<JexSharedPtr> out;
    for (JexSharedPtr& m : rosters_[room]) {
      JexSharedPtr c;
      JexSharedPtrConstructCopy(&c, &m);
      out.push_back(c);
    }
    return out;
  }
  static void Release(std::vector<JexSharedPtr>* v) {
    // The vector still contains the handles afterwards, but they no longer own anything and must
    // not be used.
    for (JexSharedPtr& m : *v) JexSharedPtrDestruct(&m);
  }

  static int32_t CreateRoom(JexXmppRoomServiceListener* l, JexXmppRoomService*,
                            const JexSharedPtr* placeholder) {
    const JexXmppRoomOccupant* o = JexXmppRoomOccupantGet(placeholder);
    // Only records the request: the creator enters the roster later, through JoinRequest.
    Of(l)->Record("create " + S(o->roomJid) + " " + S(o->nick) + " " + S(o->userBareJid) + " " +
                  S(o->userFullJid));
    return Of(l)->Result("create");
  }
  static void JoinRequest(JexXmppRoomServiceListener* l, JexXmppRoomService* s,
                          const JexSharedPtr* occupant, const JexSharedPtr* history,
                          const JexXmppRoomPinResponse* pin) {
    RoomHost* h = Of(l);
    const JexXmppRoomOccupant* o = JexXmppRoomOccupantGet(occupant);
    const JexMucHistoryOptions* opt = (const JexMucHistoryOptions*)history->object;
    // The given set tells whether a limit was sent at all, so an absent limit is recorded as "-"
    // and an explicit zero as "0".
    const bool stanzasGiven = JexBitSetContains(&opt->given, 1);
    h->Record("join " + S(o->roomJid) + " " + S(o->nick) + " " + S(o->userFullJid) +
              " maxstanzas=" + (stanzasGiven ? std::to_string(opt->maxStanzas) : "-") + " pin=" +
              (pin->given ? "1" : "0") + " props=" + (o->props.object != nullptr ? "1" : "0"));
    // Decided before the member is constructed, so a rejected join leaves the roster unchanged and
    // has nothing to release.
    if (h->rejectReason >= 0 && (h->rejectRoom.empty() || h->rejectRoom == S(o->roomJid))) {
      s->ops->reject(s, occupant, h->rejectReason);
      return;
    }
    auto it = h->clearances.find(S(o->nick));
    const int32_t clearance = it == h->clearances.end() ? JEX_ROOMCLEARANCE_MEMBER : it->second;
    JexSharedPtr member;
    // This reference ends up in the roster, so there is no matching destruct in this function.
    JexXmppRoomServiceMemberConstruct(&member, occupant, clearance, 0, "", JexMemoryGetAllocator());
    const std::string room = S(o->roomJid);
    // The joiner is accepted first, then the others hear of it. The mutex is free during both
    // steps.
    s->ops->accept(s, h, &member, nullptr);
    // Copied before the joiner is added, so it gets no join notice about itself.
    std::vector<JexSharedPtr> others = h->Copy(room);
    for (JexSharedPtr& m : others)
      s->ops->notifyJoined(s, &JexXmppRoomServiceMemberGet(&m)->occupant, &member,
                           h->anonymous ? 1 : 0);
    Release(&others);
    // Locked only now, because Copy above takes the same mutex itself.
    std::lock_guard<std::mutex> g(h->mutex_);
    h->rosters_[room].push_back(member);
  }
  static int32_t Leave(JexXmppRoomServiceListener* l, const char* room, const char* user) {
    RoomHost* h = Of(l);
    h->Record("leave " + S(room) + " " + S(user));
    // Zeroed so that a null object after the search means the user was not in the room.
    JexSharedPtr gone{};
    {
      std::lock_guard<std::mutex> g(h->mutex_);
      std::vector<JexSharedPtr>& r = h->rosters_[room];
      for (size_t i = 0; i < r.size(); ++i)
        if (S(O(r[i])->userFullJid) == user) {
          // The roster's reference passes to gone: the erase drops just the handle, and the
          // destruct at the end releases it.
          gone = r[i];
          r.erase(r.begin() + (long)i);
          // The erase shifts the later entries, so the loop stops here. Of duplicate entries, only
          // the first is removed.
          break;
        }
    }
    // Nobody is notified when the user was not in the room, and the service gets 1 instead of 0.
    if (gone.object == nullptr) return 1;
    // Copied after the removal, so the leaver is not among those notified. gone must stay alive
    // until that loop ends.
    std::vector<JexSharedPtr> others = h->Copy(room);
    for (JexSharedPtr& m : others)
      h->s_->ops->notifyLeft(h->s_, &JexXmppRoomServiceMemberGet(&m)->occupant, &gone,
                             h->anonymous ? 1 : 0);
    Release(&others);
    JexSharedPtrDestruct(&gone);
    return 0;
  }
  static void GetOccupants(JexXmppRoomServiceListener* l, void*, const char* user,
                           JexVector<JexSharedPtr>* members, uint8_t* anonymous) {
    RoomHost* h = Of(l);
    h->Record("occupants for " + S(user));
    std::lock_guard<std::mutex> g(h->mutex_);
    // No room name is passed in, so the members of every roster are listed. The user is recorded
    // but does not filter them.
    for (auto& room : h->rosters_)
      for (JexSharedPtr& m : room.second) JexXmppPresenceChildVectorPushBack(members, &m);
    *anonymous = h->anonymous ? 1 : 0;
  }
  static void JoinAccepted(JexXmppRoomServiceListener* l, void*, const char* user, void*) {
    Of(l)->Record("accepted " + S(user));
  }
  static int32_t GetHistory(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                            const JexSharedPtr* request, JexSharedPtr* result) {
    const JexHistoryRequest* q = (const JexHistoryRequest*)request->object;
    Of(l)->Record("history " + S(room) + " " + S(requester) + " kind=" +
                  std::to_string(q->anchorKind) + " anchor=" + std::to_string(q->anchor) +
                  " before=" + std::to_string(q->before) + " after=" + std::to_string(q->after));
    // The same two items, ids 41 and 42, are returned whatever range was asked for; the range can
    // be checked in the recorded line. They are filled in even when the "history" slot holds an
    // error.
    JexHistoryResponse* r = (JexHistoryResponse*)result->object;
    // The product is 1.7e18, which fits a signed 64-bit value (about 9.2e18 at most). The LL
    // suffixes keep the multiplication in 64 bits.
    const int64_t t = 1700000000LL * 1000000000LL;
    JexSharedPtr m;
    JexChatMessageSharedPtrConstruct(&m, "carol@localhost", false, "carol", nullptr, 0, "hi all", 0,
                                     &t, JexMemoryGetAllocator());
    JexChatMessageSetId(&m, 41);
    JexXmppPresenceChildVectorPushBack(&r->items, &m);
    // m is reused for the second item, so its reference must be released before it is constructed
    // again.
    JexSharedPtrDestruct(&m);
    JexChatMessageSharedPtrConstructService(&m, 1, "", JEX_CHATMESSAGE_MEDIASTART, &t,
                                            JexMemoryGetAllocator());
    JexChatMessageSetId(&m, 42);
    JexXmppPresenceChildVectorPushBack(&r->items, &m);
    JexSharedPtrDestruct(&m);
    r->value64 = 9;
    return Of(l)->Result("history");
  }
  static void PresenceChanged(JexXmppRoomServiceListener* l, const char* room, const char* user,
                              const JexXmppRoomPresence* p) {
    Of(l)->Record("presence " + S(room) + " " + S(user) + " " + std::to_string(p->state) + " " +
                  S(p->status));
  }
  static void SubjectSet(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                         const char* subject) {
    RoomHost* h = Of(l);
    h->Record("subject " + S(room) + " " + S(sender) + " " + S(subject));
    std::vector<JexSharedPtr> all = h->Copy(room);
    // Stays null when the sender is not in the roster; the subject is then still sent to everyone,
    // with a null sender.
    const JexSharedPtr* from = nullptr;
    for (JexSharedPtr& m : all)
      if (S(O(m)->userFullJid) == sender) from = &JexXmppRoomServiceMemberGet(&m)->occupant;
    // The sender receives the subject too. from points into a member held by all, so Release has
    // to come last.
    for (JexSharedPtr& m : all)
      h->s_->ops->sendSubject(h->s_, &JexXmppRoomServiceMemberGet(&m)->occupant, from, subject);
    Release(&all);
  }
  static void AppMessage(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                         const char* id, const char* body) {
    Of(l)->Record("app " + S(room) + " " + S(sender) + " id=" + S(id) + " " + S(body));
  }
  static void Message(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                      const char* body, int32_t, uint8_t active) {
    RoomHost* h = Of(l);
    h->Record("message " + S(room) + " " + S(sender) + " " + S(body) +
              " active=" + std::to_string(active));
    std::vector<JexSharedPtr> all = h->Copy(room);
    // Stays empty when the sender is not in the roster. The message is still relayed to the room,
    // but no acknowledgement is sent.
    std::string nick;
    const JexSharedPtr* from = nullptr;
    for (JexSharedPtr& m : all)
      if (S(O(m)->userFullJid) == sender) {
        nick = S(O(m)->nick);
        from = &JexXmppRoomServiceMemberGet(&m)->occupant;
      }
    JexSharedPtr chat;
    JexChatMessageSharedPtrConstruct(&chat, sender, false, nick.c_str(), nullptr, 0, body, 0,
                                     nullptr, JexMemoryGetAllocator());
    // The increment comes first, so with the counter starting at 100 the first relayed message has
    // id 101. The acknowledgement below carries the same number.
    JexChatMessageSetId(&chat, ++h->nextId_);
    // Every occupant gets the message, the sender included, before the sender gets its
    // acknowledgement.
    for (JexSharedPtr& m : all)
      h->s_->ops->sendMessage(h->s_, &JexXmppRoomServiceMemberGet(&m)->occupant, &chat, 1, 0);
    // The sender learns that the room has its message.
    for (JexSharedPtr& m : all)
      if (from != nullptr && S(O(m)->userFullJid) == sender)
        h->s_->ops->sendMessageAck(h->s_, from, from, h->nextId_);
    JexSharedPtrDestruct(&chat);
    Release(&all);
  }
  static void Receipt(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                      int64_t id) {
    Of(l)->Record("receipt " + S(room) + " " + S(sender) + " " + std::to_string(id));
  }
  static void ChatState(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                        int32_t state) {
    RoomHost* h = Of(l);
    h->Record("state " + S(room) + " " + S(sender) + " " + std::to_string(state));
    std::vector<JexSharedPtr> all = h->Copy(room);
    const JexSharedPtr* from = nullptr;
    for (JexSharedPtr& m : all)
      if (S(O(m)->userFullJid) == sender) from = &JexXmppRoomServiceMemberGet(&m)->occupant;
    // Unlike messages and subjects, a chat state is not echoed to its sender, and it goes to
    // nobody when the sender is not in the roster.
    for (JexSharedPtr& m : all)
      if (from != nullptr && S(O(m)->userFullJid) != sender)
        h->s_->ops->sendChatState(h->s_, &JexXmppRoomServiceMemberGet(&m)->occupant, from, state);
    Release(&all);
  }
  static int32_t SetConfiguration(JexXmppRoomServiceListener* l, const char* room,
                                  const char* requester, const JexRoomProperties* p) {
    // The properties are recorded by name but not stored, so a later get still hands out what the
    // test put in configuration.
    Of(l)->Record("set configuration " + S(room) + " " + S(requester) + " name=" + S(p->name));
    return Of(l)->Result("setConfiguration");
  }
  static int32_t GetConfiguration(JexXmppRoomServiceListener* l, const char* room,
                                  const char* requester, JexRoomProperties* p) {
    Of(l)->Record("get configuration " + S(room) + " " + S(requester));
    // Filled in regardless of the slot's result, so a test can pair a failure with filled
    // properties.
    if (Of(l)->configuration != nullptr) JexRoomPropertiesUpdate(p, Of(l)->configuration);
    return Of(l)->Result("getConfiguration");
  }
  static int32_t SetClearances(JexXmppRoomServiceListener* l, const char* room,
                               const char* requester,
                               const JexVector<JexXmppRoomClearanceEntry>* entries) {
    std::string line = "set clearances " + S(room) + " " + S(requester);
    // Each entry adds " jid=clearance" to the line; an empty list leaves just the room and
    // requester. The clearances map used for joins is not changed.
    for (const JexXmppRoomClearanceEntry* e = entries->begin; e != entries->end; ++e)
      line += " " + S(e->jid) + "=" + std::to_string(e->clearance);
    Of(l)->Record(line);
    return Of(l)->Result("setClearances");
  }
  static int32_t ListClearances(JexXmppRoomServiceListener* l, const char* room,
                                const char* requester, uint32_t mask,
                                JexVector<JexXmppRoomClearanceEntry>* entries) {
    Of(l)->Record("list clearances " + S(room) + " " + S(requester) +
                  " mask=" + std::to_string(mask));
    // The mask is only recorded: both entries are returned whatever it selects.
    JexXmppRoomClearanceListPushBack(entries, "dave@localhost", JEX_ROOMCLEARANCE_ADMIN);
    JexXmppRoomClearanceListPushBack(entries, "erin@localhost", JEX_ROOMCLEARANCE_MODERATOR);
    return Of(l)->Result("listClearances");
  }
  static int32_t CheckPin(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                          const JexXmppRoomPinResponse* pin, int32_t clearance) {
    // The response is not compared with any PIN. The verdict is whatever the "checkPin" slot
    // holds, and only the first element of the response is recorded.
    Of(l)->Record(
        "check pin " + S(room) + " " + S(requester) + " clearance=" + std::to_string(clearance) +
        " first=" + std::to_string(pin->response[0]) + " stamp=" + std::to_string(pin->timestamp));
    return Of(l)->Result("checkPin");
  }
  static int32_t GetLock(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                         int32_t* locked, uint32_t* sequence) {
    Of(l)->Record("get lock " + S(room) + " " + S(requester));
    *locked = Of(l)->lockedState;
    *sequence = 7;
    return Of(l)->Result("getLock");
  }
  static int32_t SetLock(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                         int32_t lock, uint32_t* sequence) {
    // The requested lock is recorded but lockedState keeps its value, so a test that wants GetLock
    // to report the change must set it. The sequence is 8 here and 7 in GetLock, which shows which
    // call supplied it.
    Of(l)->Record("set lock " + S(room) + " " + S(requester) + " " + std::to_string(lock));
    *sequence = 8;
    return Of(l)->Result("setLock");
  }
  static int32_t Kick(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                      const char* target, const char* reason) {
    RoomHost* h = Of(l);
    h->Record("kick " + S(room) + " " + S(requester) + " " + S(target) + " " + S(reason));
    const int32_t r = h->Result("kick");
    // A refusal returns before the roster is read, so nobody is booted.
    if (r != 0) return r;
    std::vector<JexSharedPtr> all = h->Copy(room);
    // The target may be a bare JID, a full JID or "room/nick". A bare JID can match several
    // entries, and each is booted. Entries are not removed from the roster here; that is left to
    // Leave. The answer is 0 even when nothing matched.
    for (JexSharedPtr& m : all)
      if (S(O(m)->userBareJid) == target || S(O(m)->userFullJid) == target ||
          S(O(m)->roomJid) + "/" + S(O(m)->nick) == target)
        h->s_->ops->boot(h->s_, &JexXmppRoomServiceMemberGet(&m)->occupant, nullptr, reason);
    Release(&all);
    return 0;
  }
  static int32_t MayInvite(JexXmppRoomServiceListener* l, const char* room, const char* inviter,
                           const char* invitee, JexString*) {
    Of(l)->Record("may invite " + S(room) + " " + S(inviter) + " " + S(invitee));
    return Of(l)->Result("mayInvite");
  }
  static int32_t MakeUniqueRoom(JexXmppRoomServiceListener* l, const char* requester,
                                JexString* room) {
    Of(l)->Record("unique " + S(requester));
    // The name is assigned even if the "unique" slot holds an error.
    JexStringAssignCStr(room, Of(l)->uniqueRoom.c_str());
    return Of(l)->Result("unique");
  }
  static int32_t GetCursors(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                            const JexVector<JexString>* participants,
                            JexVector<JexMessageCursorEntry>* cursors) {
    std::string line = "cursors " + S(room) + " " + S(requester);
    // A null list is recorded as "(all)", while an empty list adds nothing, so the two requests
    // can be told apart.
    if (participants == nullptr) line += " (all)";
    // The null test is repeated in the condition because there is no end to compare with when the
    // list is absent.
    for (const JexString* p = participants ? participants->begin : nullptr;
         participants && p != participants->end; ++p)
      line += " " + S(*p);
    Of(l)->Record(line);
    // One fixed cursor, carol at 12, is returned whoever was asked about. Its string is
    // constructed by hand and so must be destructed after the push.
    JexMessageCursorEntry e;
    JexStringConstructCStr(&e.participant, "carol@localhost", JexMemoryGetAllocator());
    e.position = 12;
    JexVectorMessageCursorEntryPushBack(cursors, &e);
    JexStringDestruct(&e.participant);
    return Of(l)->Result("cursors");
  }
  // A self-ping: answered for an occupant of the room under the nick.
  static int32_t SelfPing(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                          const char* nick) {
    RoomHost* h = Of(l);
    // The lock is held to the end because m points into the roster. Record and Result would lock
    // again, so this callback leaves no line and has no slot.
    std::lock_guard<std::mutex> g(h->mutex_);
    JexSharedPtr* m = h->Find(room, requester);
    // Answers 0 only if the requester's full JID is in the room under exactly this nick, and 5
    // otherwise, as for everyone after Forget.
    return m != nullptr && S(O(*m)->nick) == S(nick) ? 0 : 5;
  }
  static int32_t StartMedia(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                            const JexSharedPtr* start) {
    Of(l)->Record("start media " + S(room) + " " + S(requester) +
                  (start != nullptr ? " with start" : " without start"));
    return Of(l)->Result("startMedia");
  }
  // The room directory: two rooms, "talk" (Talk) and "plan" (Plan).
  // Basic fields: the room's id, its name, whether it is public (a
  // boolean) and its kind (with options); a search matches names holding
  // the "name" criterion. Advanced fields: id, topic (text) and kind (a
  // set), Name returnable and created for ordering; an advanced search
  // answers the public room with a yes-or-no column. Each call is
  // recorded with what it was asked.
  static std::string Ask(const JexXmppRoomSearchAsk* a) {
    // Gives the common start of the search lines: requester, scope and type. A missing scope
    // appears as "-", a missing requester as "(null)".
    return S(a->requester) + " " + (a->scope != nullptr ? a->scope : "-") + " " +
           std::to_string(a->searchType);
  }
  static bool AddField(JexSearchFieldsResult* r, const char* name, const char* label, int32_t type,
                       std::vector<const char*> options) {
    JexSearchField f;
    // A null return means there is no field to destruct, so this exit skips the cleanup below.
    if (JexSearchFieldConstruct(&f, name, label, type, JexMemoryGetAllocator()) == nullptr)
      return false;
    bool ok = true;
    // After one failure the remaining options and the push are skipped, but the field is still
    // destructed. The false result also stops the && chain in the caller.
    for (const char* o : options) ok = ok && JexVectorStringAddCStr(&f.options, o, false);
    ok = ok && JexVectorSearchFieldPushBack(&r->fields, &f);
    JexSearchFieldDestruct(&f);
    return ok;
  }
  // Serves two uses: column headings pass a label and no value, while the fields of a found room
  // pass a value and no label.
  static void PushDataField(JexVector<JexSharedPtr>* to, const char* var, const char* label,
                            bool boolean, const char* value) {
    JexSharedPtr f;
    JexXmppDataFieldConstructDefault(&f, JexMemoryGetAllocator());
    JexXmppDataFieldSetVarCStr(&f, var);
    if (label != nullptr) JexXmppDataFieldSetLabelCStr(&f, label);
    if (boolean) JexXmppDataFieldSetType(&f, JEX_XMPPDATAFIELDATTRSTYPE_Boolean);
    if (value != nullptr) {
      // The value is passed as a list of one string, released once the field has been given it.
      JexVector<JexString> values;
      JexVectorStringConstructDefault(&values, JexMemoryGetAllocator());
      JexVectorStringAddCStr(&values, value, false);
      JexXmppDataFieldSetValues(&f, &values);
      JexVectorStringDestruct(&values);
    }
    JexVectorSharedVoidPtrPushBack(to, &f);
    JexSharedPtrDestruct(&f);
  }
  static void PushDescription(JexVector<JexSharedPtr>* to, const char* name, const char* desc,
                              bool boolean) {
    JexSharedPtr d;
    JexXmppAdvancedSearchFieldDescriptionTypeConstructCStr(
        &d, name, desc, JEX_XMPPADVANCEDSEARCHFIELDDESCRIPTIONTYPEATTRSTYPE_Simple,
        JexMemoryGetAllocator());
    if (boolean) JexXmppAdvancedSearchFieldDescriptionTypeSetIsBool(&d, true);
    JexVectorSharedVoidPtrPushBack(to, &d);
    JexSharedPtrDestruct(&d);
  }
  static int32_t RoomSearchFields(JexXmppRoomServiceListener* l, const void* request, void* result) {
    Of(l)->Record("room search fields " + Ask(static_cast<const JexXmppRoomSearchAsk*>(request)));
    auto* r = static_cast<JexSearchFieldsResult*>(result);
    // With noFields set the list stays empty but the call still returns the slot's result. The &&
    // chain stops adding at the first failure, which does not alter that result.
    if (!Of(l)->noFields)
      AddField(r, "id", "Room", 0, {}) && AddField(r, "name", "Name", 0, {}) &&
          AddField(r, "public", "Public", 3, {}) && AddField(r, "kind", "Kind", 0, {"open", "closed"});
    return Of(l)->Result("roomSearchFields");
  }
  static int32_t RoomSearch(JexXmppRoomServiceListener* l, const void* request, void* result) {
    const auto* a = static_cast<const JexXmppRoomSearchAsk*>(request);
    std::string line = "room search " + Ask(a);
    // If several "name" criteria are given, the last one counts. With none it stays empty, and
    // since an empty string is found in any name, both rooms match.
    std::string wanted;
    for (const JexStringPair* p = a->criteria->begin; p != a->criteria->end; ++p) {
      line += " " + S(p->first) + "=" + S(p->second);
      if (S(p->first) == "name") wanted = S(p->second);
    }
    // The first and maximum values are recorded as "first/maximum" but do not limit the rooms
    // returned.
    Of(l)->Record(line + " " + std::to_string(a->first) + "/" + std::to_string(a->maximum));
    auto* r = static_cast<JexSearchResult*>(result);
    PushDataField(&r->reported, "id", "Room", false, nullptr);
    PushDataField(&r->reported, "name", "Name", false, nullptr);
    PushDataField(&r->reported, "public", "Public", true, nullptr);
    for (const auto& room : {std::pair<const char*, const char*>{"talk", "Talk"}, {"plan", "Plan"}}) {
      // A case-sensitive substring test on the display name: "al" finds just Talk, "a" finds both
      // rooms, and "plan" finds neither.
      if (std::string(room.second).find(wanted) == std::string::npos) continue;
      JexVector<JexSharedPtr> fields;
      JexVectorSharedVoidPtrConstructDefault(&fields, JexMemoryGetAllocator());
      // The joined string is a temporary that lives until this call ends, so its c_str() must not
      // be kept any longer.
      PushDataField(&fields, "id", nullptr, false, (std::string(room.first) + "@rooms.localhost").c_str());
      PushDataField(&fields, "name", nullptr, false, room.second);
      // Only the id "talk" begins with 't', so Talk is marked "1" and Plan "0".
      PushDataField(&fields, "public", nullptr, false, room.first[0] == 't' ? "1" : "0");
      JexSharedPtr item;
      JexXmppDataItemConstruct(&item, &fields, JexMemoryGetAllocator());
      JexVectorSharedVoidPtrPushBack(&r->items, &item);
      JexSharedPtrDestruct(&item);
      JexVectorSharedVoidPtrDestruct(&fields);
    }
    // The total is deliberately distinct from the number of items: two matches give 42, one gives
    // 41 and none gives 40.
    r->count = 40 + JexVectorGetSize(&r->items);
    return Of(l)->Result("roomSearch");
  }
  static int32_t AdvancedFields(JexXmppRoomServiceListener* l, const void* request, void* result) {
    // Sits in the table twice, as does AdvancedSearch, so both pairs of entries record the same
    // wording and share one result slot.
    Of(l)->Record("advanced fields " + Ask(static_cast<const JexXmppRoomSearchAsk*>(request)));
    auto* r = static_cast<JexSearchFieldsResult*>(result);
    AddField(r, "id", "Room", 0, {}) && AddField(r, "topic", "Topic", 1, {}) &&
        AddField(r, "kind", "Kind", 5, {"open", "closed"}) && AddField(r, "odd", "Odd", 9, {});
    PushDescription(&r->forms, "name", "Name", false);
    PushDescription(&r->advancedForms, "created", "Created", false);
    return Of(l)->Result("advancedFields");
  }
  static int32_t AdvancedSearch(JexXmppRoomServiceListener* l, const void* request, void* result) {
    const auto* a = static_cast<const JexXmppRoomSearchAsk*>(request);
    Of(l)->Record("advanced search " + Ask(a) + " " + std::to_string(a->first) + "/" +
                  std::to_string(a->maximum) + (a->search != nullptr ? " with search" : ""));
    auto* r = static_cast<JexSearchResult*>(result);
    // The column names "name" and "open" are the ones the record's fields use below, which ties
    // each value to its column.
    PushDescription(&r->reported, "name", "Room Name", false);
    PushDescription(&r->reported, "open", "Open", true);
    JexAllocator* m = JexMemoryGetAllocator();
    JexVector<JexSharedPtr> fields;
    JexVectorSharedVoidPtrConstructDefault(&fields, m);
    // Builds one single-valued field per pair. The field and its value list are both released on
    // each turn, before the next pair constructs its own.
    for (const auto& pair : {std::pair<const char*, const char*>{"name", "Talk"}, {"open", "true"}}) {
      JexSharedPtr f;
      JexVector<JexString> values;
      JexVectorStringConstructDefault(&values, m);
      JexVectorStringAddCStr(&values, pair.second, false);
      JexXmppAdvancedSearchRecordFieldTypeConstructCStr(&f, pair.first, m);
      JexXmppAdvancedSearchRecordFieldTypeSetValue(&f, &values);
      JexVectorSharedVoidPtrPushBack(&fields, &f);
      JexSharedPtrDestruct(&f);
      JexVectorStringDestruct(&values);
    }
    JexSharedPtr record;
    JexXmppAdvancedSearchRecordTypeConstruct(&record, m);
    JexXmppAdvancedSearchRecordTypeSetRecordfield(&record, &fields);
    JexVectorSharedVoidPtrPushBack(&r->items, &record);
    JexSharedPtrDestruct(&record);
    JexVectorSharedVoidPtrDestruct(&fields);
    // The total of 12 is fixed, although one record is returned whatever was searched for.
    r->count = 12;
    return Of(l)->Result("advancedSearch");
  }
  // The entries are matched by position, so their order must follow the struct. Several share a
  // signature, such as RoomSearchFields and RoomSearch, and swapping those would still compile.
  // One operation is left null, and the inner braces hold the six search functions.
  static inline const JexXmppRoomServiceListenerOps kOps = {
      &CreateRoom,
      &JoinRequest,
      &Leave,
      &GetOccupants,
      &JoinAccepted,
      &GetHistory,
      &PresenceChanged,
      &SubjectSet,
      &Message,
      &Receipt,
      &ChatState,
      &SetConfiguration,
      &GetConfiguration,
      &SetClearances,
      nullptr,
      &ListClearances,
      &CheckPin,
      &GetLock,
      &SetLock,
      &Kick,
      &MayInvite,
      &MakeUniqueRoom,
      {&RoomSearchFields, &RoomSearch, &AdvancedFields, &AdvancedSearch, &AdvancedFields,
       &AdvancedSearch},
      &GetCursors,
      &StartMedia,
      &AppMessage,
      &SelfPing};

  JexXmppRoomService* s_;
  Binding listener_;
  // Guards lines_, rosters_ and lookups in results. It is not recursive, so a function holding it
  // must not call Record, Result, Copy or Lines.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  // Room JID to members, in order of joining. Each handle owns one reference, which whoever
  // removes the entry must release or pass on.
  std::map<std::string, std::vector<JexSharedPtr>> rosters_;
  // One counter for all rooms, so ids do not restart from room to room.
  uint64_t nextId_ = 100;
};

#endif
