// Test helper: a portal membership on a real portal service (beside the
// portal stand-in) whose session never logs in (so every portal command is refused at the session), a fake
// room listener that records what reaches the room, a conference client
// whose sent documents are recorded, and builders of conference-data
// participant lists and CMCP roster members.
#ifndef TESTS_PORTAL_PORTALMEMBERSHIPFIXTURE_H
#define TESTS_PORTAL_PORTALMEMBERSHIPFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/conferenceserver/confclient/jexcsconfclient.h"
#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalservice.h"
#include "portal/portalstandin.h"

namespace pmtest {

// What reached the room.
struct RoomEvents {
  // Plain id lists copied out of the callback's vectors, so a test can still compare them after
  // the call has ended. Both list reports fill it positionally as {added, updated, removed}, so
  // the field order matters.
  struct Members {
    std::vector<std::string> added, updated, removed;
  };
  std::vector<Members> participants;  // one per ParticipantsChanged
  // Every removed room member reported: "id|name|secondId|contact name".
  std::vector<std::string> removedTexts;
  std::vector<Members> roster;        // one per ConferenceNotification
  // One inner list per call, even when the call carries no ids: selected.size() counts the calls,
  // and an empty last entry means the selection was cleared.
  std::vector<std::vector<std::string>> selected;
  std::vector<std::string> chat;      // "from|senderName|body|type|fromSelf"
  std::vector<int> joined, mediaFailed, mediaStopped;
  int left = 0, propertiesChanged = 0;
  std::vector<std::string> owners;
  // Clearances seen in the last PropertiesChanged: user id -> clearance.
  std::vector<std::pair<std::string, int>> lastClearances;
};

// The fake room: its first field holds the listener table, as the room's does.
struct FakeRoom {
  // Must stay the first field: the address of the whole FakeRoom is handed out as the listener
  // pointer, so whoever follows that pointer reads the table here.
  const JexRoomMembershipListener* table;
  RoomEvents events;
  // Member vectors at the time of the call (ids, or ids with a suffix).
  std::vector<JexRoomMember> lastAdded;
};

// Copies by length, not up to a zero byte. Null and the empty string both come out as "", so a
// comparison with "" cannot tell them apart.
inline std::string Str(const JexString* s) { return s == nullptr ? "" : std::string(s->text, s->length); }

// Undoes the cast made in SetUp. It holds only for a listener that really is a FakeRoom.
inline FakeRoom* RoomOf(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<FakeRoom*>(l); }

// A null vector gives an empty list, so a recorded event does not show whether the membership
// passed null or a vector without elements.
inline std::vector<std::string> Ids(const JexVector<JexRoomMember>* v) {
  std::vector<std::string> out;
  if (v != nullptr)
    for (const JexRoomMember* m = v->begin; m != v->end; ++m) out.push_back(Str(&m->id));
  return out;
}
inline std::vector<std::string> Ids(const JexVector<JexRosterMember>* v) {
  std::vector<std::string> out;
  if (v != nullptr)
    for (const JexRosterMember* m = v->begin; m != v->end; ++m) out.push_back(Str(&m->id));
  return out;
}

// Built once, on first use, and kept for the life of the program, so each test's room can point at
// it. The recorders are lambdas without captures, since they have to convert to plain function
// pointers; whatever they record is reached through the listener argument instead.
inline const JexRoomMembershipListener* FakeRoomTable() {
  static const JexRoomMembershipListener t = [] {
    // Zeroed first, so an entry that gets no recorder below stays null.
    JexRoomMembershipListener x = {};
    x.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
      RoomOf(l)->events.joined.push_back(code);
    };
    x.Left = [](JexRoomMembershipListenerPtr* l) { ++RoomOf(l)->events.left; };
    x.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l, const JexVector<JexRoomMember>* a,
                               const JexVector<JexRoomMember>* u, const JexVector<JexRoomMember>* r) {
      RoomOf(l)->events.participants.push_back({Ids(a), Ids(u), Ids(r)});
      // Text is taken during the call, because the test cannot count on the removed members
      // existing later. A member "User_11" named "Al" with an empty second id and no contact gives
      // "User_11|Al||-".
      if (r != nullptr)
        for (const JexRoomMember* x = r->begin; x != r->end; ++x)
          RoomOf(l)->events.removedTexts.push_back(
              std::string(JexStringGetCStr(&x->id)) + "|" + JexStringGetCStr(&x->name) + "|" +
              JexStringGetCStr(&x->secondId) + "|" +
              (x->hasContact ? JexStringGetCStr(&x->contact.name) : "-"));
    };
    x.ConferenceNotification = [](JexRoomMembershipListenerPtr* l,
                                  const JexVector<JexRosterMember>* a,
                                  const JexVector<JexRosterMember>* u,
                                  const JexVector<JexRosterMember>* r) {
      RoomOf(l)->events.roster.push_back({Ids(a), Ids(u), Ids(r)});
    };
    x.SelectedParticipants = [](JexRoomMembershipListenerPtr* l, const JexString* ids, JexSizeT n) {
      std::vector<std::string> v;
      // With n == 0 the loop does not touch ids, which may then be null, and the empty list is
      // still recorded.
      for (JexSizeT i = 0; i < n; ++i) v.push_back(Str(&ids[i]));
      RoomOf(l)->events.selected.push_back(v);
    };
    // The unnamed number is left out of the recorded text, so a test cannot check it through
    // events.chat.
    x.MessageReceived = [](JexRoomMembershipListenerPtr* l, const JexString* from, int32_t,
                           const JexChatMessage* m) {
      RoomOf(l)->events.chat.push_back(Str(from) + "|" + Str(&m->sender.senderName) + "|" +
                                       Str(&m->body) + "|" + std::to_string(m->type) + "|" +
                                       (m->sender.fromSelf ? "self" : "other"));
    };
    x.MediaEnableFailed = [](JexRoomMembershipListenerPtr* l, int32_t r) {
      RoomOf(l)->events.mediaFailed.push_back(r);
    };
    x.MediaStopped = [](JexRoomMembershipListenerPtr* l, int32_t r) {
      RoomOf(l)->events.mediaStopped.push_back(r);
    };
    x.PropertiesChanged = [](JexRoomMembershipListenerPtr* l, const JexRoomProperties* p) {
      ++RoomOf(l)->events.propertiesChanged;
      auto& c = RoomOf(l)->events.lastClearances;
      // Replaced on each report, not added to: a test sees the last set of clearances alone.
      c.clear();
      // The walk takes a non-const map, while the properties arrive const; the cast is for reading
      // and nothing is changed through it.
      auto* members = const_cast<JexRoomClearanceMap*>(&p->members);
      for (auto* n = JexUnorderedMapBeginNode(members); n != JexUnorderedMapEndNode(members);
           n = JexUnorderedMapNextNode(n))
        c.push_back({Str(&n->key), (int)n->value});
    };
    x.OwnerIdReceived = [](JexRoomMembershipListenerPtr* l, const JexString* id) {
      RoomOf(l)->events.owners.push_back(Str(id));
    };
    return x;
  }();
  return &t;
}

// A sent conference-client document.
struct Sent {
  std::string destination;  // "" for the whole conference
  std::string messageId;
  std::string document;
};

// Owns one service and one membership per test, wired to room_ by writing the membership's fields
// directly instead of joining through the portal. Tests call the request functions on m_ and then
// read room_, sent_ or posted_ to see what came out. SetUp builds service before membership, and
// TearDown releases them the other way round.
class MembershipTest : public PortalStandInTest {
 public:
  // Declared public so that a test file can name them from outside the class, as in "using Item =
  // MembershipTest::Item".
  struct Item;
  struct Roster;

 protected:
  void SetUp() override {
    PortalStandInTest::SetUp();
    a_ = allocator_.Get();
    // Has to come before any BuildConfClient; TearDown gives it back once the client is destroyed.
    ASSERT_TRUE(JexCsConfClientInitialize());
    // Captured so that a failed service creation can print the reason in the assertion below.
    JexTestLogCapture log("warning@all");
    service_ = JexPortalServiceCreate("portal.test", 443, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &timers_, 0, 0, nullptr, "EP-1", nullptr, false,
                                      nullptr, nullptr, a_);
    ASSERT_NE(service_, nullptr) << log.Dump();
    m_ = JexPortalMembershipCreate(nullptr, service_, a_);
    ASSERT_NE(m_, nullptr);
    room_.table = FakeRoomTable();
    m_->listener = reinterpret_cast<JexRoomMembershipListenerPtr*>(&room_);
    JexStringAssignCStr(&m_->localParticipantUri, "scip:me@router.test");
    JexStringAssignCStr(&m_->conferenceAddress, "room1@portal.test");
    JexStringAssignCStr(&m_->roomEntity.entityId, "4711");
    // The test's own user id. Ownership checks compare it with roomEntity.ownerId, and the same
    // user appears in clearances as "User_7".
    JexStringAssignCStr(&service_->userEntity.entityId, "7");
  }
  void TearDown() override {
    // Uninstalled first, because the installed table is this object's portal_ and must not be
    // reachable after the test.
    if (capturing_) JexPortalMembershipSetPortal_(nullptr);
    // The capturing post kept these commands without completing them, so the fixture has to
    // destroy them.
    for (JexPortalSessionCommand* c : posted_) JexPortalSessionCommandDestroy_(c);
    posted_.clear();
    // Null when an assertion in SetUp failed early; TearDown still runs in that case, hence this
    // check and the one on the service.
    if (m_ != nullptr) {
      JexCriticalSectionEnter(&m_->lock);
      m_->membership = nullptr;  // a stand-in pointer when a test set one
      // With no listener, the stop and release steps below have no room to report to.
      m_->listener = nullptr;
      if (m_->confClientBuilt) {
        JexCsConfClientDestruct(&m_->confClient);
        m_->confClientBuilt = false;
      }
      JexCriticalSectionLeave(&m_->lock);
      // Both timers are fields of the membership, so they are stopped before its reference is
      // given up.
      JexTimerStop(&m_->joinTimer);
      JexTimerStop(&m_->handRaiseTimer);
      JexPortalMembershipRelease(m_);
    }
    if (service_ != nullptr) {
      JexPortalServiceStop(service_);
      JexPortalServiceRelease(service_);
    }
    JexCsConfClientUninitialize();
    PortalStandInTest::TearDown();
  }

  // Commands the membership posts through its portal seam are kept here
  // (answered by nobody) instead of reaching the session.
  static MembershipTest*& Current() {
    // The post replacement cannot capture "this", so it finds the running test here. There is one
    // slot: the latest CapturePosts call takes it.
    static MembershipTest* current = nullptr;
    return current;
  }
  // Call this before the request under test; anything posted earlier goes to the session and is
  // refused there.
  void CapturePosts() {
    Current() = this;
    // Starts from a copy of the table in use, so every entry except post keeps its behaviour.
    portal_ = *JexPortalMembershipGetPortal_();
    portal_.post = [](JexPortalSessionImpl*, JexPortalSessionCommand* c, JexPortalSessionCommandDone done,
                      void*) -> uint32_t {
      c->request.done = done;
      Current()->posted_.push_back(c);
      // The requests under test take this value as "accepted" and answer true, which opens the
      // success paths that the session itself would refuse.
      return 200;
    };
    JexPortalMembershipSetPortal_(&portal_);
    capturing_ = true;
  }

  // Forces the state without running a transition, so no report reaches the room and no timer or
  // media step is started by it.
  void SetState(uint32_t s) {
    JexCriticalSectionEnter(&m_->lock);
    m_->state = s;
    JexCriticalSectionLeave(&m_->lock);
  }

  // A conference client whose documents are recorded; the member pointer is
  // a stand-in (never called by the requests under test).
  void BuildConfClient() {
    JexCsConfClientCallbacks cb = {};
    cb.sendGenericData = [](JexCsConfClient*, void* u, const char* destination, const char* id,
                            const char* doc) {
      // u is the address of sent_, given to the constructor below. Null texts become "", so a null
      // destination and an empty one look the same in a test.
      static_cast<std::vector<Sent>*>(u)->push_back(
          {destination ? destination : "", id ? id : "", doc ? doc : ""});
      return true;
    };
    JexString id;
    JexStringConstructCStr(&id, "scip:me@router.test", a_);
    ASSERT_NE(JexCsConfClientConstruct(&m_->confClient, &id, &cb, &sent_), nullptr);
    JexStringDestruct(&id);
    // Tells TearDown that there is a client to destroy; without it the client would be left as it
    // is.
    m_->confClientBuilt = true;
    // A non-null member is enough to pass the "has a member" check. It points at a single char, so
    // any code that used it as a real member would read past it.
    m_->membership = reinterpret_cast<JexCmcpMember*>(&memberStandIn_);
  }


 public:
  // One participant-list item.
  struct Item {
    JexCsConfDataParserItemType kind;
    const char* endpointId;
    // Must not be null, unlike endpointId and uri, which turn into "". The text has three parts:
    // "t:555:11" yields the participant "User_11", whose id at the portal is "555".
    const char* userId;
    JexCsConfDataClientType clientType;
    JexCsConfDataClearance clearance;
    const char* uri;
  };
  // Feeds the membership a participant list as if conference data had brought it. All items share
  // the alternate id "alt", no job and three false flags, so tests can vary just the fields of
  // Item.
  void ParticipantList(const std::vector<Item>& items) {
    JexVector<JexSharedPtr> list;
    JexVectorSharedVoidPtrConstructDefault(&list, a_);
    for (const Item& i : items) {
      JexString alt, ep, user, uri;
      JexStringConstructCStr(&alt, "alt", a_);
      JexStringConstructCStr(&ep, i.endpointId ? i.endpointId : "", a_);
      JexStringConstructCStr(&user, i.userId, a_);
      JexStringConstructCStr(&uri, i.uri ? i.uri : "", a_);
      JexCsConfDataJob job = JEX_CSCONFDATA_JOB_NONE;
      bool no = false;
      ASSERT_TRUE(JexCsConfDataMessageParticipantListAdd(&list, i.kind, &alt, &ep, &user, &i.clientType,
                                                         &i.clearance, &job, &no, &no, &no, &uri));
      JexStringDestruct(&uri);
      JexStringDestruct(&user);
      JexStringDestruct(&ep);
      JexStringDestruct(&alt);
    }
    // Runs on the test's thread: when ParticipantList returns, the new participants can already be
    // looked up by id.
    JexPortalMembershipParticipantListChanged_(nullptr, m_, false, &list);
    JexVectorSharedVoidPtrDestruct(&list);
  }

  // Roster members by uri (and name).
  struct Roster {
    JexVector<JexRosterMember> v;
    explicit Roster(JexAllocator* a) { JexVectorRosterMemberConstructDefault(&v, a); }
    ~Roster() { JexVectorRosterMemberDestruct(&v); }
    // Returns the roster itself, so members can be chained: Roster(a_).Add("scip:a@r",
    // "A").Add("scip:b@r", "B").
    Roster& Add(const char* uri, const char* name, int32_t kind = 0, const char* info = "") {
      JexRosterMember r;
      JexRosterMemberConstruct(&r, uri, v.allocator);
      JexStringAssignCStr(&r.name, name);
      JexStringAssignCStr(&r.information, info);
      r.kind = kind;
      JexVectorRosterMemberPushBack(&v, &r);
      JexRosterMemberDestruct(&r);
      return *this;
    }
  };

 protected:
  // Enters through the membership's own member listener, as the member's callback would. A null
  // roster is passed on as a null vector, not as an empty one, so both forms can be tested.
  void Modify(const Roster* added, const Roster* changed, const Roster* removed) {
    JexPortalMembershipMemberModifyRoster(&m_->memberListener, nullptr,
                                          added ? &added->v : nullptr, changed ? &changed->v : nullptr,
                                          removed ? &removed->v : nullptr);
  }
  // An empty list is passed as null with count 0. The strings stay alive until the handler has
  // returned and are destroyed right after, so the membership cannot rely on the array later.
  void Select(const std::vector<std::string>& ids) {
    std::vector<JexString> v(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) JexStringConstructCStr(&v[i], ids[i].c_str(), a_);
    JexPortalMembershipMemberSelectedParticipantsChanged(&m_->memberListener, nullptr,
                                                         v.empty() ? nullptr : v.data(), v.size());
    for (JexString& s : v) JexStringDestruct(&s);
  }
  std::string NameOf(const char* id) {
    JexString key, name;
    JexStringConstructCStr(&key, id, a_);
    JexStringConstructDefault(&name, a_);
    std::string out = JexPortalMembershipGetParticipantName(m_, &key, &name) ? Str(&name) : "<none>";
    JexStringDestruct(&name);
    JexStringDestruct(&key);
    return out;
  }
  // Reads without the lock, so call it when nothing else is changing the participants.
  JexSizeT ParticipantCount() { return m_->participants.size; }

  JexAllocator* a_ = nullptr;
  JexPortalService* service_ = nullptr;
  JexPortalMembership* m_ = nullptr;
  FakeRoom room_;
  std::vector<Sent> sent_;
  char memberStandIn_ = 0;
  // Has to live as long as the capture, since the seam is given its address and not a copy.
  JexPortalMembershipPortal portal_;
  bool capturing_ = false;
  std::vector<JexPortalSessionCommand*> posted_;
};

}  // namespace pmtest

#endif  // TESTS_PORTAL_PORTALMEMBERSHIPFIXTURE_H
